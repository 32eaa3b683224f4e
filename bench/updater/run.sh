#!/usr/bin/env bash
# Updater benchmarks, each against a baseline run in the same command:
#   verify:   `kestol-release verify` on a 256 MiB package against `minisign -V` on the same
#             file and signature, run by run; reports the time ratio (goal: at most 1.0).
#   download: `kestol-release fetch` of the same package from a loopback HTTPS server; reports
#             (peak RSS - idle tool RSS) / package size (goal: at most 1.1).
# Usage: bench/updater/run.sh [BUILD_DIR] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/../.."

build="${1:-build-updater}"
runs="${2:-5}"
size=$((256 * 1024 * 1024))

cmake --build "$build" --target kestol-release updater_bench_server -j2 >/dev/null
tool="$build/src/release/kestol-release"
server="$build/bench/updater/updater_bench_server"

work="$(mktemp -d)"
server_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  if [ -n "$server_pid" ]; then wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

echo "Preparing a $((size / 1024 / 1024)) MiB package, keys and certificates in $work"
head -c "$size" /dev/urandom > "$work/package.exe"
minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
minisign -S -s "$work/key.sec" -m "$work/package.exe" -x "$work/package.exe.minisig" \
  -t "version:9.0.0" >/dev/null
minisign -S -l -s "$work/key.sec" -m "$work/package.exe" -x "$work/package.exe.legacy.minisig" \
  -t "version:9.0.0" >/dev/null
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$work/ca.key" -out "$work/ca.pem" -days 1 -subj "/CN=Bench CA" \
  -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
  -keyout "$work/server.key" -out "$work/server.csr" -subj /CN=127.0.0.1 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n' > "$work/server.ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
  -CAcreateserial -out "$work/server.pem" -days 1 -extfile "$work/server.ext" 2>/dev/null

now_ns() { date +%s%N; }
median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# --- verify ---------------------------------------------------------------------------------
verify_bench() {
  local signature="$1" label="$2"
  local ours=() theirs=()
  # One unmeasured run of each warms the page cache.
  minisign -V -q -p "$work/key.pub" -x "$signature" -m "$work/package.exe"
  "$tool" verify --pubkey-file "$work/key.pub" --signature-file "$signature" "$work/package.exe" >/dev/null
  for ((i = 0; i < runs; i++)); do
    local order=(minisign kestol)
    ((i % 2)) && order=(kestol minisign)
    for side in "${order[@]}"; do
      local start end
      start=$(now_ns)
      if [ "$side" = minisign ]; then
        minisign -V -q -p "$work/key.pub" -x "$signature" -m "$work/package.exe"
      else
        "$tool" verify --pubkey-file "$work/key.pub" --signature-file "$signature" \
          "$work/package.exe" >/dev/null
      fi
      end=$(now_ns)
      if [ "$side" = minisign ]; then theirs+=($(((end - start) / 1000000))); else ours+=($(((end - start) / 1000000))); fi
    done
  done
  local ours_median theirs_median
  ours_median=$(printf '%s\n' "${ours[@]}" | median)
  theirs_median=$(printf '%s\n' "${theirs[@]}" | median)
  echo "verify ($label): kestol-release ${ours[*]} ms; minisign -V ${theirs[*]} ms"
  awk -v a="$ours_median" -v b="$theirs_median" \
    'BEGIN { printf "  median %s ms vs %s ms: time ratio %.3f (goal <= 1.0)\n", a, b, a / b }'
}
# Process start-up alone, to read the verification ratios by: the tool loads libcurl's
# dependencies (some forty shared libraries), minisign only libsodium.
startup_ours=() startup_theirs=()
for ((i = 0; i < runs; i++)); do
  start=$(now_ns); "$tool" --help >/dev/null; end=$(now_ns); startup_ours+=($(((end - start) / 1000000)))
  start=$(now_ns); minisign -v >/dev/null; end=$(now_ns); startup_theirs+=($(((end - start) / 1000000)))
done
echo "start-up: kestol-release --help ${startup_ours[*]} ms; minisign -v ${startup_theirs[*]} ms"
verify_bench "$work/package.exe.minisig" "prehashed ED"
verify_bench "$work/package.exe.legacy.minisig" "legacy Ed"

# --- download -------------------------------------------------------------------------------
"$tool" feed --version 9.0.0 --url "https://127.0.0.1:65535/package.exe" \
  --signature-file "$work/package.exe.minisig" > "$work/feed.template"
mkfifo "$work/control"
"$server" "$work/server.pem" "$work/server.key" "$work" < "$work/control" > "$work/port" &
server_pid=$!
exec 3>"$work/control"
until [ -s "$work/port" ]; do sleep 0.1; done
port="$(head -1 "$work/port")"
sed "s/:65535\//:$port\//" "$work/feed.template" > "$work/stable.json"

fetch_options=(--endpoint "https://127.0.0.1:$port/stable.json" --pubkey-file "$work/key.pub"
               --cafile "$work/ca.pem")
peak_kib() { /usr/bin/time -f %M -o "$work/rss" "$@" >/dev/null; cat "$work/rss"; }

idle=()
peak=()
for ((i = 0; i < runs; i++)); do
  idle+=($(peak_kib "$tool" check "${fetch_options[@]}" --current 9.0.0))
  peak+=($(peak_kib "$tool" fetch "${fetch_options[@]}" --out /dev/null))
done
idle_median=$(printf '%s\n' "${idle[@]}" | median)
peak_median=$(printf '%s\n' "${peak[@]}" | median)
echo "download: fetch peak RSS ${peak[*]} KiB; idle tool (no update) ${idle[*]} KiB"
awk -v p="$peak_median" -v i="$idle_median" -v s="$size" \
  'BEGIN { printf "  median (peak - idle) / package size = (%d - %d) KiB / %d KiB = %.3f (goal <= 1.1)\n", p, i, s / 1024, (p - i) * 1024 / s }'
