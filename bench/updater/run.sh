#!/usr/bin/env bash
# Updater benchmarks, each against a baseline run in the same command:
#   verify:  the check a download makes after its last byte (the hash was made as the bytes
#            streamed), on a 256 MiB package, as a ratio to `minisign -V` on the same file and
#            signature (goal: below 0.1); and the check made again from the staged file before
#            installing, as a ratio to the same baseline (for information).
#   memory:  peak RSS of `kestol-release fetch` and of the program (kestol-e2e, in its window on a
#            headless display) while they download a 1 GiB package and an endless body, against
#            each one's idle peak (a check that finds no update); goal: peak - idle < 32 MiB.
# The program's part binds the e2e update port and mounts the bench authority over the system
# certificate bundle in a mount namespace of its own, as the window tests do (needs root).
# Usage: bench/updater/run.sh [BUILD_DIR] [RUNS] [PARTS]   (PARTS: any of "verify tool program",
# all three when not given)
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${1:-build}"
runs="${2:-5}"
parts="${3:-verify tool program}"
part() { [[ " $parts " == *" $1 "* ]]; }
verify_size=$((256 * 1024 * 1024))
large_size=$((1024 * 1024 * 1024))

cmake --build "$build" --target kestol-release kestol-e2e updater_bench_server updater_verify_bench \
  -j2 >/dev/null
tool="$build/src/release/kestol-release"
program="$build/src/kestol-e2e"
server="$build/bench/updater/updater_bench_server"
verify_bench="$build/bench/updater/updater_verify_bench"
e2e_key="$build/e2e-release-key/minisign.key"
e2e_pub="$build/e2e-release-key/minisign.pub"
e2e_port="$(sed -n 's/^KESTOL_E2E_UPDATE_PORT:STRING=//p' "$build/CMakeCache.txt")"

work="$(mktemp -d)"
server_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  if [ -n "$server_pid" ]; then wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

now_us() { echo $(($(date +%s%N) / 1000)); }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "Preparing packages, keys and certificates in $work"
head -c "$verify_size" /dev/urandom > "$work/verify.exe"
head -c "$large_size" /dev/urandom > "$work/large.exe"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$work/verify.exe" -x "$work/verify.exe.minisig" -t "version:9.0.0" >/dev/null
minisign -S -l -s "$work/key.sec" -m "$work/verify.exe" -x "$work/verify.exe.legacy.minisig" -t "version:9.0.0" >/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$work/ca.key" -out "$work/ca.pem" -days 1 -subj "/CN=Bench CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$work/server.key" -out "$work/server.csr" -subj /CN=127.0.0.1 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > "$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -out "$work/server.pem" -days 1 -extfile "$work/server.ext" 2>/dev/null

# --- verify ---------------------------------------------------------------------------------
verify_ratio() {
  local signature="$1" label="$2"
  local after=() again=() baseline=()
  minisign -V -q -p "$work/key.pub" -x "$signature" -m "$work/verify.exe"  # warms the page cache
  for ((i = 0; i < runs; i++)); do
    local start end out
    start=$(now_us)
    minisign -V -q -p "$work/key.pub" -x "$signature" -m "$work/verify.exe"
    end=$(now_us)
    baseline+=($((end - start)))
    out="$("$verify_bench" "$work/key.pub" "$signature" "$work/verify.exe" 9.0.0)"
    after+=($(awk '/^after_download_us/ { print $2 }' <<<"$out"))
    again+=($(awk '/^again_from_file_us/ { print $2 }' <<<"$out"))
  done
  local b a g
  b=$(printf '%s\n' "${baseline[@]}" | median)
  a=$(printf '%s\n' "${after[@]}" | median)
  g=$(printf '%s\n' "${again[@]}" | median)
  echo "verify, 256 MiB, $label: minisign -V ${baseline[*]} us"
  echo "  after download ${after[*]} us; again from the file ${again[*]} us"
  awk -v a="$a" -v g="$g" -v b="$b" 'BEGIN {
    printf "  median ratio to minisign -V: after download %.5f (goal < 0.1); again from the file %.3f\n", a / b, g / b }'
}
if part verify; then
  verify_ratio "$work/verify.exe.minisig" "prehashed ED"
  verify_ratio "$work/verify.exe.legacy.minisig" "legacy Ed"
fi

# --- memory ---------------------------------------------------------------------------------
# Starts the server on port $1 (0: any free one) and sets $port. Not to be run in a subshell: the
# server ends when this shell closes its control pipe.
start_server() {
  rm -f "$work/control" "$work/port"
  mkfifo "$work/control"
  "$server" "$work/server.pem" "$work/server.key" "$work" "$1" < "$work/control" > "$work/port" &
  server_pid=$!
  exec 3>"$work/control"
  until [ -s "$work/port" ]; do sleep 0.1; done
  port="$(head -1 "$work/port")"
}
stop_server() {
  exec 3>&-
  wait "$server_pid" 2>/dev/null || true
  server_pid=""
}
# A feed offering VERSION at PATH on PORT, signed by KEY; written to $work/stable.json.
publish() {
  local version="$1" path="$2" port="$3" key="$4"
  minisign -S -s "$key" -m "$work/large.exe" -x "$work/large.exe.minisig" -t "version:$version" \
    </dev/null >/dev/null 2>&1
  "$tool" feed --version "$version" --url "https://127.0.0.1:$port/$path" \
    --signature-file "$work/large.exe.minisig" > "$work/stable.json"
}
mib() { awk -v k="$1" 'BEGIN { printf "%.1f", k / 1024 }'; }
report() {
  local who="$1" idle="$2" large="$3" endless="$4"
  echo "memory, $who: idle peak $(mib "$idle") MiB; 1 GiB package $(mib "$large") MiB; endless body $(mib "$endless") MiB"
  awk -v i="$idle" -v l="$large" -v e="$endless" 'BEGIN {
    printf "  peak - idle: 1 GiB package %.1f MiB, endless body %.1f MiB (goal < 32 MiB)\n", (l - i) / 1024, (e - i) / 1024 }'
}

# The release tool.
if part tool; then
start_server 0
publish 9.0.0 large.exe "$port" "$work/key.sec"
options=(--endpoint "https://127.0.0.1:$port/stable.json" --pubkey-file "$work/key.pub" --cafile "$work/ca.pem")
peak_kib() { /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null 2>"$work/err" || true; cat "$work/rss" | tail -1; }
idle="$(peak_kib "$tool" check "${options[@]}" --current 9.0.0)"
large="$(peak_kib "$tool" fetch "${options[@]}" --out /dev/null)"
grep -q . "$work/err" && { echo "fetch of the 1 GiB package failed: $(cat "$work/err")"; exit 1; }
sed "s|/large.exe|/endless|" "$work/stable.json" > "$work/endless.json"
mv "$work/endless.json" "$work/stable.json"
endless="$(peak_kib "$tool" fetch "${options[@]}" --out /dev/null)"
echo "  the endless body ended with: $(tail -1 "$work/err")"
report "kestol-release" "$idle" "$large" "$endless"
stop_server
fi

# The program, in its window. Its update feed is fixed at build time to the e2e port, its key to
# the build tree's e2e release key, and it trusts the system bundle only.
part program || exit 0
cat /etc/ssl/certs/ca-certificates.crt "$work/ca.pem" > "$work/bundle.crt"
mkdir -p "$work/tmp" "$work/home"
start_server "$e2e_port"
# Runs the program until `done_when` holds, and prints its own peak RSS (VmHWM) in KiB.
program_peak() {
  local done_when="$1"
  rm -rf "$work/tmp"/* "$work/program.err"
  tools/with-display bash -c '
    work="$1" program="$2" done_when="$3"
    TMPDIR="$work/tmp" XDG_CONFIG_HOME="$work/home" XDG_DATA_HOME="$work/home" \
      XDG_CACHE_HOME="$work/home" unshare --mount sh -c \
      "mount --bind \"\$0\" /etc/ssl/certs/ca-certificates.crt && exec \"\$1\"" \
      "$work/bundle.crt" "$program" 2>"$work/program.err" &
    pid=$!
    for ((t = 0; t < 1200; t++)); do
      if eval "$done_when"; then break; fi
      sleep 0.25
    done
    sleep 1
    awk "/^VmHWM/ { print \$2 }" "/proc/$pid/status"
    kill "$pid"
    wait "$pid" 2>/dev/null || true
  ' _ "$work" "$program" "$done_when" 3>&-
}
mkdir -p "$work/desktop"
# Idle: the feed offers the running version; measured after as long a run as a 1 GiB download
# takes here, so that the window's own growth over time is in both figures.
publish 0.1.2 large.exe "$port" "$e2e_key"
mv "$work/stable.json" "$work/desktop/stable.json"
idle="$(program_peak 'grep -q "parsed release response" "$work/program.err" 2>/dev/null && sleep 30')"
# 1 GiB: done once the staged package holds every byte.
publish 0.1.3 large.exe "$port" "$e2e_key"
mv "$work/stable.json" "$work/desktop/stable.json"
large="$(program_peak '[ "$(stat -c %s "$work"/tmp/*/package 2>/dev/null | head -1)" = '"$large_size"' ]')"
grep "kestol_desktop_lib: 업데이트" "$work/program.err" || true
# Endless: done once the download has failed.
sed "s|/large.exe|/endless|" "$work/desktop/stable.json" > "$work/endless.json"
mv "$work/endless.json" "$work/desktop/stable.json"
endless="$(program_peak 'grep -q "업데이트 받기 실패" "$work/program.err" 2>/dev/null')"
echo "  the endless body ended with: $(grep "업데이트 받기 실패" "$work/program.err" || echo "no failure record")"
report "the program (kestol-e2e)" "$idle" "$large" "$endless"
stop_server
