#!/usr/bin/env bash
# run_scenario.sh PROGRAM DOUBLE SCENARIO [--no-runtime]: runs the Windows program PROGRAM under
# Wine (in the prefix of the tools/with-wine around it) with the engine double DOUBLE as its
# WebView2Loader.dll, feeds it SCENARIO and prints on standard output, as JSON lines, what the
# program answered: first what the double observed, in order, then the program's records
# ({"record": ...}), the addresses it handed to the default browser ({"opened": ...}) and its
# exit status ({"exit": N}).
set -uo pipefail
program="$1"
double="$2"
scenario="$3"
no_runtime=0
[ "${4:-}" = "--no-runtime" ] && no_runtime=1
[ -n "${WINEPREFIX:-}" ] || { echo "run_scenario.sh: run it inside tools/with-wine" >&2; exit 2; }
[ -f "$scenario" ] || { echo "run_scenario.sh: no scenario at $scenario" >&2; exit 2; }

run=$(mktemp -d "${TMPDIR:-/tmp}/kestol-scenario.XXXXXX")
trap 'rm -rf "$run"' EXIT
# The program, the DLLs beside it but the loader, and the double in the loader's place.
mkdir "$run/app" "$run/bin"
cp "$program" "$run/app/"
for dll in "$(dirname "$program")"/*.dll; do
  [ "$(basename "$dll")" = WebView2Loader.dll ] || cp "$dll" "$run/app/"
done
cp "$double" "$run/app/WebView2Loader.dll"
# Stand-ins for xdg-open and xdg-email first in PATH: Wine's hand-offs to the browser and the
# mail program end there.
for tool in xdg-open xdg-email; do
  printf '#!/bin/sh\nprintf "%%s\\n" "$@" >> "$KESTOL_OPENED_FILE"\n' >"$run/bin/$tool"
  chmod +x "$run/bin/$tool"
done
# (tools/with-wine names xdg-email alone as Wine's mail program.)
: >"$run/answers"
: >"$run/opened"

export KESTOL_DOUBLE_SCENARIO="$(cd "$(dirname "$scenario")" && pwd)/$(basename "$scenario")"
export KESTOL_DOUBLE_ANSWERS="$run/answers"
export KESTOL_OPENED_FILE="$run/opened"
if [ "$no_runtime" = 1 ]; then export KESTOL_DOUBLE_NO_RUNTIME=1; else unset KESTOL_DOUBLE_NO_RUNTIME; fi
PATH="$run/bin:$PATH" timeout --kill-after=5 120 \
  wine "$run/app/$(basename "$program")" </dev/null >"$run/stdout" 2>"$run/stderr"
status=$?

# Hand-offs to the browser still on their way: wait for this run's winebrowser and xdg-open.
# pgrep reads every command line in one go; only the few that match have their environment read.
handing_off() {
  local pid
  for pid in $(pgrep -f -- 'winebrowser|xdg-open|xdg-email'); do
    { tr '\0' '\n' <"/proc/$pid/environ"; } 2>/dev/null |
      grep -qxF "KESTOL_OPENED_FILE=$run/opened" && return 0
  done
  return 1
}
for _ in $(seq 100); do handing_off || break; sleep 0.1; done

cat "$run/answers"
python3 - "$run/stderr" "$run/opened" "$status" <<'PY'
import json, sys
stderr, opened, status = sys.argv[1], sys.argv[2], int(sys.argv[3])
for line in open(stderr, encoding="utf-8", errors="replace").read().splitlines():
    if line.strip():
        print(json.dumps({"record": line}, ensure_ascii=False, separators=(",", ":")))
for line in open(opened, encoding="utf-8", errors="replace").read().splitlines():
    print(json.dumps({"opened": line}, ensure_ascii=False, separators=(",", ":")))
print(json.dumps({"exit": status}, separators=(",", ":")))
PY
