#!/usr/bin/env bash
# scenario_test.sh PROGRAM DOUBLE NAME [--no-runtime]: runs scenarios/NAME.jsonl against the
# program and checks what it answered against scenarios/NAME.expect. The answers are printed
# first, so a failure shows them.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="$1" double="$2" name="$3"
shift 3
answers=$(mktemp)
trap 'rm -f "$answers"' EXIT
bash "$here/run_scenario.sh" "$program" "$double" "$here/scenarios/$name.jsonl" "$@" >"$answers"
status=$?
cat "$answers"
[ "$status" -eq 0 ] || { echo "FAIL: run_scenario.sh ended with status $status"; exit 1; }
/usr/bin/python3 "$here/check_answers.py" "$answers" "$here/scenarios/$name.expect"
