#!/usr/bin/env bash
# The updater on Windows against real HTTPS servers:
#   update_check.sh UPDATE_CHECK_TESTS_EXE TRUST_ROOT_EXE HTTPS_TEST_SERVER KESTOL_RELEASE_EXE
# Run inside tools/with-wine (a private 64-bit prefix).
#
# Makes a certificate authority and server certificates with openssl, a release key and signed
# packages with minisign, starts three servers on loopback (https with a certificate of that
# authority, https with one of an authority nobody trusts, plain http), writes their feeds, puts
# the authority into the prefix's Root store, and runs the test program and kestol-release.exe.
#
# On a failure the work folder stays (its path is printed) and what explains the failure is
# printed: each server's notes of its TLS handshakes and its request log, and what
# kestol-release.exe wrote, with its own records.
set -euo pipefail
tests="$1"
trust_root="$2"
server="$3"
release="$4"
[ -n "${WINEPREFIX:-}" ] || { echo "update_check.sh: run it inside tools/with-wine" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/kestol-update-check.XXXXXX")"
servers=()
failures=0
cleanup() {
  local status=$?
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null || true; done
  if [ "$status" = 0 ] && [ "$failures" = 0 ]; then
    rm -rf "$work"
  else
    explain
    echo "the work folder is kept: $work" >&2
  fi
}
trap cleanup EXIT
# What the servers and kestol-release.exe noted, for a failed run.
explain() {
  local name file
  for name in trusted untrusted plain; do
    for file in "$work/$name.err" "$work/$name.log"; do
      [ -s "$file" ] || continue
      echo "--- $(basename "$file")" >&2
      cat "$file" >&2
    done
  done
  for file in fetch.out fetch.err check.out check.err; do
    [ -e "$work/$file" ] || continue
    echo "--- kestol-release $file" >&2
    cat "$work/$file" >&2
  done
  [ -z "${fetch_times:-}" ] || echo "--- kestol-release fetch ran $fetch_times" >&2
}
# Seconds since the servers started, as their notes count them.
since_start() {
  local ms=$((($(date +%s%N) - servers_started) / 1000000))
  printf '%d.%03d' $((ms / 1000)) $((ms % 1000))
}
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

# --- Certificates ---------------------------------------------------------------------------
authority() { # name → $work/name.pem, $work/name.key
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
    -keyout "$work/$1.key" -out "$work/$1.pem" -days 2 -subj "/CN=$1" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign \
    2>/dev/null
}
certificate() { # name authority
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
    >"$work/$1.ext"
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/$1.key" \
    -out "$work/$1.csr" -subj "/CN=$1" 2>/dev/null
  openssl x509 -req -in "$work/$1.csr" -CA "$work/$2.pem" -CAkey "$work/$2.key" \
    -CAcreateserial -out "$work/$1.pem" -days 2 -extfile "$work/$1.ext" 2>/dev/null
}
authority "Kestol Test CA"
authority "Unknown CA"
certificate trusted "Kestol Test CA"
certificate untrusted "Unknown CA"

# --- Servers ----------------------------------------------------------------------------------
mkdir -p "$work/root"
start() { # name [--cert PEM --key PEM] → its port in $work/name.port
  local name="$1"
  shift
  "$server" --root "$work/root" --port-file "$work/$name.port" --log "$work/$name.log" "$@" \
    </dev/null >/dev/null 2>"$work/$name.err" &
  servers+=($!)
}
servers_started=$(date +%s%N)
start trusted --cert "$work/trusted.pem" --key "$work/trusted.key"
start untrusted --cert "$work/untrusted.pem" --key "$work/untrusted.key"
start plain
for name in trusted untrusted plain; do
  for _ in $(seq 1 100); do [ -f "$work/$name.port" ] && break; sleep 0.1; done
  [ -f "$work/$name.port" ] || { echo "the $name server did not start" >&2; cat "$work/$name.err" >&2; exit 1; }
done
# By name: Wine's certificate checks match host names, not the address entries of a certificate.
trusted="https://localhost:$(cat "$work/trusted.port")"
untrusted="https://localhost:$(cat "$work/untrusted.port")"
plain="http://localhost:$(cat "$work/plain.port")"

# --- Packages and feeds -----------------------------------------------------------------------
minisign -G -W -p "$work/release.pub" -s "$work/release.key" >/dev/null
sign() { # file → base64 of its .minisig
  minisign -S -s "$work/release.key" -m "$1" -t "timestamp:1	version:0.1.3" >/dev/null
  base64 -w0 "$1.minisig"
}
{ printf 'MZ'; head -c 300000 /dev/urandom; } >"$work/root/package.exe"
{ printf 'MZ'; head -c 1998 /dev/urandom; } >"$work/root/small.exe"
package_signature="$(sign "$work/root/package.exe")"
feed() { # name url signature
  printf '{"version":"0.1.3","platforms":{"windows-x86_64-nsis":{"url":"%s","signature":"%s"}}}' \
    "$2" "$3" >"$work/root/$1.json"
}
feed feed "$trusted/package.exe" "$package_signature"
feed redirect "$trusted/redirect?to=$plain/package.exe" "$package_signature"
feed oversize "$trusted/oversize" "$package_signature"
feed endless "$trusted/endless" "$package_signature"
feed stall "$trusted/stall" "$package_signature"
feed truncated "$trusted/truncated" "$package_signature"
feed slow "$trusted/slow/small.exe" "$(sign "$work/root/small.exe")"

# --- The authority into the prefix's Root store -------------------------------------------------
wine "$trust_root" "$(windows_path "$work/Kestol Test CA.pem")" </dev/null

# --- The updater's tests ------------------------------------------------------------------------
set +e
KESTOL_TEST_TRUSTED="$trusted" KESTOL_TEST_UNTRUSTED="$untrusted" KESTOL_TEST_PLAIN="$plain" \
  KESTOL_TEST_PUBKEY="$(base64 -w0 "$work/release.pub")" \
  KESTOL_TEST_PACKAGE="$(windows_path "$work/root/package.exe")" \
  KESTOL_TEST_PLAIN_LOG="$(windows_path "$work/plain.log")" \
  wine "$tests" </dev/null
[ $? = 0 ] || fail "update_check_tests"
set -e

# What the updater sent with the feed's and the package's requests.
grep -qxF "/feed.json	kestol-updater/0.1.2	application/json" "$work/trusted.log" ||
  fail "the feed was not asked for with the updater's user agent and Accept header"
grep -qxF "/package.exe	kestol-updater/0.1.2	application/octet-stream" "$work/trusted.log" ||
  fail "the package was not asked for with the updater's user agent and Accept header"

# --- kestol-release.exe -------------------------------------------------------------------------
set +e
fetch_started=$(since_start)
wine "$release" fetch --endpoint "$trusted/feed.json" \
  --pubkey-file "$(windows_path "$work/release.pub")" --current 0.1.2 --target windows \
  --arch x86_64 --bundle nsis --out "$(windows_path "$work/fetched.exe")" --verbose \
  </dev/null >"$work/fetch.out" 2>"$work/fetch.err"
status=$?
fetch_times="from $fetch_started s to $(since_start) s after the servers started"
set -e
[ "$status" = 0 ] || fail "kestol-release fetch: status $status (what it wrote is below)"
cmp -s "$work/fetched.exe" "$work/root/package.exe" || fail "kestol-release fetch: not the package"
grep -q '"version": "0.1.3"' "$work/fetch.out" || fail "kestol-release fetch: no update described"

set +e
wine "$release" check --endpoint "$untrusted/feed.json" \
  --pubkey-file "$(windows_path "$work/release.pub")" </dev/null >"$work/check.out" 2>"$work/check.err"
status=$?
set -e
expected="the secure connection to ${untrusted#https://} could not be made: the TLS handshake failed or the server's certificate was refused (WinHTTP error 12157)"
[ "$status" = 1 ] || fail "kestol-release check, untrusted: status $status"
tr -d '\r' <"$work/check.err" | grep -qxF -- "$expected" ||
  fail "kestol-release check, untrusted: $(cat "$work/check.err")"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all update check cases passed" >&2
