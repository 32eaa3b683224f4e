#!/usr/bin/env bash
# One user's whole update story under Wine, for each installer kind the feed can carry:
#   update_cycle.sh PROGRAMS VERSION NEXT DOUBLE TRUST_ROOT_EXE HTTPS_TEST_SERVER KESTOL_RELEASE_EXE
#                   RELEASE_KEY PORT PYTHON
# Run inside tools/with-wine (one prefix for every case).
#
# PROGRAMS holds the program built for each installer kind as VERSION and as NEXT
# (PROGRAMS/<kind>-<version>/kestol.exe), its feed at https://localhost:PORT/desktop/stable.json
# and its release key's secret half in RELEASE_KEY. Their packages are built here by
# packaging/windows/build-packages, with the engine double in the WebView2 loader's place (the
# runtime cannot run under Wine). In each case version 1 is installed by its own installer,
# started with arguments, and left open until it has staged the next version from the feed;
# closing the window runs the installer silently, the installer starts the next version with the
# same arguments, and the next version reports its version in its own feed request (its
# updater's user agent) while the double reports the arguments it was started with. Then the
# program is uninstalled, and the user's data stays.
#
# With version 1 of the NSIS package installed, two downloads that must come to nothing: a
# package whose bytes were changed after signing, and a server that ends in the middle of the
# download. Neither installs anything or leaves anything in the temporary folder, and version 1
# starts again after each. After each cycle the next version starts once more, and the update
# has left nothing in the temporary folder.
set -euo pipefail
programs="$1"
v1="$2"
v2="$3"
double="$4"
trust_root="$5"
server="$6"
release="$7"
release_key="$8"
port="$9"
python="${10}"
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
source "$here/script_support.sh" update_cycle.sh update-cycle

server_pid=""
program_pid=""
cleanup() {
  [ -z "$program_pid" ] || kill "$program_pid" 2>/dev/null || true
  [ -z "$server_pid" ] || kill "$server_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

installed_paths "$root"
temp="$user_dir/Temp"

# --- Helpers ------------------------------------------------------------------------------------
# wait_until SECONDS COMMAND...: polls COMMAND until it succeeds; status 1 after SECONDS.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.2
  done
}
has_line() { [ -f "$2" ] && grep -qF -- "$1" "$2"; }
# Where the run is, with the seconds since it began.
note() { echo "update_cycle.sh: [${SECONDS}s] $*" >&2; }

entry_of() { # KIND: the uninstall entry's key of that installer kind
  if [ "$1" = msi ]; then msi_key; else echo "$nsis_key"; fi
}

# Processes of this prefix whose command line matches the extended regular expression PATTERN
# (Wine shows a Windows process's command line as its own). pgrep reads the command lines; only
# the few that match have their environment read.
running_pids() {
  local pid
  for pid in $(pgrep -f -i -- "$1"); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null | grep -qxF "WINEPREFIX=$WINEPREFIX" &&
      echo "$pid"
  done
  return 0
}
programs_and_installers='kestol\.exe|-installer\.|msiexec|-setup\.exe'
# Nothing of the program or its installers runs any more.
all_ended() { [ -z "$(running_pids "$programs_and_installers")" ]; }
# What of them runs (for the notes).
what_runs() {
  local pid
  for pid in $(running_pids "$programs_and_installers"); do
    { tr '\0' ' ' <"/proc/$pid/cmdline"; } 2>/dev/null
    echo ";"
  done | tr -d '\n'
}

# The version block of a Windows program: its ProductVersion.
version_block() {
  "$python" - "$1" <<'PY'
import sys, pefile
pe = pefile.PE(sys.argv[1], fast_load=True)
pe.parse_data_directories([pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
for info in getattr(pe, "FileInfo", []):
    for entry in info:
        for table in getattr(entry, "StringTable", []):
            value = table.entries.get(b"ProductVersion")
            if value:
                print(value.decode())
                sys.exit(0)
sys.exit(1)
PY
}

# --- Certificates, the release key, the server ----------------------------------------------------
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/ca.key" \
  -out "$work/ca.pem" -days 2 -subj "/CN=Kestol Cycle Test CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' \
  >"$work/server.ext"
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/server.key" \
  -out "$work/server.csr" -subj "/CN=localhost" 2>/dev/null
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -out "$work/server.pem" -days 2 -extfile "$work/server.ext" 2>/dev/null
wine "$trust_root" "$(windows_path "$work/ca.pem")" </dev/null >/dev/null

mkdir -p "$work/root/desktop" "$work/root/tampered"
start_server() {
  rm -f "$work/server.port"
  "$server" --root "$work/root" --port-file "$work/server.port" --port "$port" \
    --cert "$work/server.pem" --key "$work/server.key" --log "$work/server.log" \
    </dev/null >/dev/null 2>"$work/server.err" &
  server_pid=$!
  wait_until 10 test -f "$work/server.port" ||
    { echo "update_cycle.sh: the feed server did not start on port $port: $(cat "$work/server.err")" >&2; exit 1; }
}
start_server

# --- Packages: each installer kind as version 1 and as the next --------------------------------
for kind in nsis msi; do
  for version in "$v1" "$v2"; do
    files="$work/files/$kind-$version"
    mkdir -p "$files"
    cp "$programs/$kind-$version/kestol.exe" "$programs/$kind-$version"/libsodium*.dll "$files/"
    cp "$double" "$files/WebView2Loader.dll"
    "$root/packaging/windows/build-packages" --files "$files" --main kestol.exe \
      --version "$version" --out "$work/packages/$kind" --only "$kind" >"$work/packaging.log" 2>&1 ||
      { cat "$work/packaging.log" >&2; exit 1; }
  done
done
setup() { echo "$work/packages/nsis/Kestol-$1-setup.exe"; }
msi() { echo "$work/packages/msi/Kestol-$1.msi"; }
cp "$(setup "$v2")" "$(msi "$v2")" "$work/root/"
"$python" - "$(setup "$v2")" "$work/root/Kestol-$v2-setup.zip" <<'PY'
import os, sys, zipfile
with zipfile.ZipFile(sys.argv[2], "w", zipfile.ZIP_DEFLATED) as archive:
    archive.write(sys.argv[1], os.path.basename(sys.argv[1]))
PY
# The tampered package: the NSIS installer with one byte changed after it was signed.
cp "$(setup "$v2")" "$work/root/tampered/"
tampered="$work/root/tampered/$(basename "$(setup "$v2")")"
# The byte is inverted, so that it differs whatever it was.
"$python" - "$tampered" <<'PY'
import os, sys
with open(sys.argv[1], "r+b") as package:
    package.seek(os.path.getsize(sys.argv[1]) // 2)
    byte = package.read(1)[0]
    package.seek(-1, os.SEEK_CUR)
    package.write(bytes([byte ^ 0xFF]))
PY
cmp -s "$tampered" "$(setup "$v2")" && { echo "update_cycle.sh: the tampered copy is unchanged" >&2; exit 1; }

for package in "Kestol-$v2-setup.exe" "Kestol-$v2.msi" "Kestol-$v2-setup.zip"; do
  minisign -S -s "$release_key" -m "$work/root/$package" -x "$work/$package.minisig" \
    -t "timestamp:1	version:$v2" >/dev/null </dev/null
done

# feed KIND PATH PACKAGE: the feed offers the next version for the program of installer kind KIND
# at PATH on the server, signed as PACKAGE was; written by kestol-release.
feed() {
  wine "$release" feed --version "$v2" --url "https://localhost:$port/$2" \
    --signature-file "$(windows_path "$work/$3.minisig")" --platform "windows-x86_64-$1" \
    </dev/null >"$work/root/desktop/stable.json" 2>"$work/feed.err" ||
    { echo "update_cycle.sh: kestol-release feed: $(cat "$work/feed.err")" >&2; exit 1; }
}

# --- Running the program --------------------------------------------------------------------------
# The scenario: the window stays open until the test makes the file close-window (the double
# removes it), then the double closes it as the user does. The next version runs the same one.
printf '{"wait_file": "%s"}\n' "$work/close-window" >"$work/scenario.jsonl"
close_window() { : >"$work/close-window"; }

# start_program LABEL ARGS...: version 1 as installed, with ARGS, its records in LABEL.err and
# the double's answers (of every program that starts from it) in LABEL.answers.
start_program() {
  local label="$1"
  shift
  rm -f "$work/close-window"
  KESTOL_DOUBLE_SCENARIO="$work/scenario.jsonl" KESTOL_DOUBLE_ANSWERS="$work/$label.answers" \
    wine "$installed_windows\\kestol.exe" "$@" </dev/null >"$work/$label.out" 2>"$work/$label.err" &
  program_pid=$!
}
# end_program LABEL: closes version 1's window and waits for it to end; its exit status.
end_program() {
  close_window
  local status=0
  wait "$program_pid" || status=$?
  program_pid=""
  return "$status"
}

temp_listing() { (cd "$temp" && ls -A | sort); }

# What an install left: the files of KIND's VERSION, the uninstall entry, the shortcut.
check_installed() { # WHAT KIND VERSION
  local what="$1" kind="$2" version="$3" file key
  local files="$work/files/${kind/zip/nsis}-$version"
  for file in $(cd "$files" && ls); do
    cmp -s "$installed/$file" "$files/$file" || fail "$what: $file is not that of $version"
  done
  key="$(entry_of "$kind")"
  if [ "$(printf '%s' "$key" | grep -c .)" != 1 ]; then
    fail "$what: not one uninstall entry: $key"
  else
    expect_value "$what" "$key" DisplayVersion "$version" Publisher kestol
  fi
  if [ -f "$shortcut" ]; then
    grep -aqF "$installed_windows\\kestol.exe" "$shortcut" ||
      fail "$what: the shortcut does not point at $installed_windows\\kestol.exe"
  else
    fail "$what: no Start menu shortcut"
  fi
}

install_v1() { # KIND
  case "$1" in
    msi) wine msiexec /i "$(windows_path "$(msi "$v1")")" /quiet </dev/null >/dev/null 2>&1 ;;
    *) wine "$(setup "$v1")" /S </dev/null >/dev/null 2>&1 ;;
  esac || fail "$1: installing $v1: status $?"
  check_installed "$1 install" "$1" "$v1"
}

uninstall() { # KIND
  local kind="$1" key quiet
  key="$(entry_of "$kind")"
  sha256sum "$placement" "$page_data" >"$work/user-data.sums"
  if [ "$kind" = msi ]; then
    wine msiexec /x "${key##*\\}" /quiet </dev/null >/dev/null 2>&1 || fail "$kind uninstall: status $?"
    [ -z "$(msi_key)" ] || fail "$kind uninstall: the uninstall entry is still there"
  else
    quiet="$(value "$key" QuietUninstallString || true)"
    [ -n "$quiet" ] || fail "$kind uninstall: no quiet uninstall string; the key now holds:" "$(key_now "$key")"
    wine "$(sed -n 's/^"\([^"]*\)" \/S$/\1/p' <<<"$quiet")" /S </dev/null >/dev/null 2>&1 ||
      fail "$kind uninstall: status $?"
    wait_until 60 key_gone "$key" || fail "$kind uninstall: the uninstall entry is still there"
  fi
  [ -e "$installed" ] && fail "$kind uninstall: the install folder is still there: $(ls -A "$installed")"
  [ -e "$shortcut" ] && fail "$kind uninstall: the shortcut is still there"
  sha256sum --quiet -c "$work/user-data.sums" >/dev/null 2>&1 ||
    fail "$kind uninstall: the user's data (placement, page data) was not kept"
}

# The page data of the web application, there before anything is installed; the placement file
# is the program's own, written when its window closes.
mkdir -p "$(dirname "$page_data")"
printf 'page data of the web application\n' >"$page_data"

# --- The two downloads that come to nothing ---------------------------------------------------------
# refused LABEL WHAT: after version 1 ran with a download that failed, nothing was installed
# and nothing was left in the temporary folder.
refused() {
  local label="$1" what="$2"
  wait_until 60 all_ended || fail "$what: a program or installer still runs"
  grep -qF "Executing updater" "$work/$label.err" && fail "$what: an installer was started"
  grep -qF "staged for installation" "$work/$label.err" && fail "$what: the update was staged"
  check_installed "$what" nsis "$v1"
  [ "$(temp_listing)" = "$(cat "$work/temp.before")" ] ||
    fail "$what: the temporary folder holds $(comm -13 "$work/temp.before" <(temp_listing) | tr '\n' ' ')"
}
# ran_as LABEL VERSION: the program's feed request named VERSION (its updater's user agent).
ran_as() { has_line "/desktop/stable.json	kestol-updater/$2	" "$work/server.log"; }

note "packages built, the feed server on port $port"
install_v1 nsis
note "nsis: $v1 installed"

# A package changed after it was signed: the signature check refuses it at the download.
feed nsis "tampered/Kestol-$v2-setup.exe" "Kestol-$v2-setup.exe"
temp_listing >"$work/temp.before"
: >"$work/server.log"
start_program tampered alpha
if wait_until 90 has_line "업데이트 받기 실패:" "$work/tampered.err"; then
  has_line "업데이트 받기 실패: The signature verification failed" "$work/tampered.err" ||
    fail "tampered: the download failed for another reason: $(grep -F "업데이트 받기 실패" "$work/tampered.err")"
else
  fail "tampered: no failed download recorded: $(tail -5 "$work/tampered.err")"
fi
end_program || fail "tampered: version 1 ended with status $?"
note "tampered: $(grep -F "업데이트 받기 실패" "$work/tampered.err" || true)"
ran_as tampered "$v1" || fail "tampered: version $v1 did not ask for the feed"
refused tampered "tampered"

# The server ends in the middle of the download; version 1 starts as before.
feed nsis "vanish/Kestol-$v2-setup.exe" "Kestol-$v2-setup.exe"
: >"$work/server.log"
start_program vanished alpha
wait_until 90 ran_as vanished "$v1" || fail "server gone: version $v1 did not start again"
if wait_until 150 has_line "업데이트 받기 실패:" "$work/vanished.err"; then
  # The server is gone, not just slow: its process has ended; the transfer ended short.
  kill -0 "$server_pid" 2>/dev/null && fail "server gone: the server still runs"
  has_line "업데이트 받기 실패: transfer closed with " "$work/vanished.err" ||
    fail "server gone: $(grep -F "업데이트 받기 실패" "$work/vanished.err")"
else
  fail "server gone: no failed download recorded: $(tail -5 "$work/vanished.err")"
fi
end_program || fail "server gone: version 1 ended with status $?"
note "server gone: $(grep -F "업데이트 받기 실패" "$work/vanished.err" || true)"
refused vanished "server gone"
wait "$server_pid" 2>/dev/null || true
server_pid=""
start_server

# --- The whole cycle, for each kind ------------------------------------------------------------------
# cycle KIND PACKAGE ARGS...: version 1 of KIND is installed (zip: by the NSIS installer); the
# feed offers PACKAGE; the next version must start with ARGS.
cycle() {
  local kind="$1" package="$2"
  shift 2
  local feed_kind="${kind/zip/nsis}" first second
  [ -e "$installed" ] || install_v1 "$kind"
  note "$kind: $v1 installed"
  feed "$feed_kind" "$package" "$package"
  temp_listing >"$work/temp.before"
  : >"$work/server.log"
  start_program "$kind" "$@"
  if ! wait_until 120 has_line "update $v2 staged for installation at exit" "$work/$kind.err"; then
    fail "$kind: version $v2 was not staged: $(tail -5 "$work/$kind.err")"
    end_program || true
    return
  fi
  note "$kind: $v2 staged"
  has_line "새 판 $v2 받는 중(지금 $v1)" "$work/$kind.err" ||
    fail "$kind: no record of the download of $v2 over $v1"
  end_program || fail "$kind: version 1 ended with status $?"
  has_line "Executing updater" "$work/$kind.err" || fail "$kind: no installer was started"

  # The next version runs: its own feed request names its version.
  if wait_until 180 ran_as "$kind" "$v2"; then
    note "$kind: $v2 runs"
    first="$(sed -n 1p <(grep '^{"arguments":' "$work/$kind.answers"))"
    second="$(sed -n 2p <(grep '^{"arguments":' "$work/$kind.answers"))"
    [ "$first" = "$("$python" -c '
import json, sys
print(json.dumps({"arguments": sys.argv[1:]}, separators=(",", ":"), ensure_ascii=False))' "$@")" ] ||
      fail "$kind: version 1 started with $first"
    [ "$second" = "$first" ] || fail "$kind: the next version started with '$second', not '$first'"
  else
    fail "$kind: version $v2 did not start (feed requests: $(cut -f1,2 "$work/server.log" | tr '\n' ' '))"
  fi
  close_window
  # Polled as wait_until polls, with a note of what still runs every ten seconds.
  local deadline=$((SECONDS + 150)) next_note=$SECONDS
  until all_ended || ((SECONDS > deadline)); do
    if ((SECONDS >= next_note)); then
      note "$kind: still running: $(what_runs)"
      next_note=$((SECONDS + 10))
    fi
    sleep 0.2
  done
  all_ended || fail "$kind: the next version or its installer still runs: $(what_runs)"
  [ -e "$work/close-window" ] && fail "$kind: the next version's window was not closed"
  check_installed "$kind update" "$kind" "$v2"
  [ "$(version_block "$installed/kestol.exe" || true)" = "$v2" ] ||
    fail "$kind: the installed program's version block says $(version_block "$installed/kestol.exe" || true)"
  # What the update leaves in the temporary folder: at most the folder the installer ran from
  # (the next version removes it at its start unless the installer still runs from it), never
  # the download.
  local left
  left="$(comm -13 "$work/temp.before" <(temp_listing))"
  [ "$(printf '%s' "$left" | grep -c .)" -le 1 ] && [[ -z "$left" || "$left" == *"-$v2-updater-"* ]] ||
    fail "$kind: the temporary folder holds $(echo $left)"
  [ -f "$placement" ] || fail "$kind: the program wrote no placement file"
  note "$kind: $v2 ended"
  # The next start, with the installer ended, leaves nothing of the update there; it has
  # cleared the folder by the time it asks for the feed.
  : >"$work/server.log"
  start_program "$kind-again"
  wait_until 120 ran_as "$kind-again" "$v2" || fail "$kind: $v2 did not start again"
  end_program || fail "$kind: $v2 ended with status $? when started again"
  left="$(comm -13 "$work/temp.before" <(temp_listing))"
  [ -z "$left" ] || fail "$kind: a later start left $(echo $left) in the temporary folder"
  uninstall "$kind"
  note "$kind: uninstalled"
}

# Arguments with a space reach the restarted program through NSIS; Wine's msiexec drops every
# quote of its command line, so the MSI case's arguments have none.
cycle nsis "Kestol-$v2-setup.exe" alpha "two words"
cycle msi "Kestol-$v2.msi" alpha --beta=1
cycle zip "Kestol-$v2-setup.zip" alpha "two words"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "all update cycle cases passed" >&2
