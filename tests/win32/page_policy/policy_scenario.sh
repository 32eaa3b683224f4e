#!/usr/bin/env bash
# policy_scenario.sh DOUBLE_DIR PROGRAM DOUBLE NAME: runs a page-policy scenario against the
# program over the engine double (DOUBLE_DIR holds the double's run_scenario.sh and
# check_answers.py) and checks its answers. NAME "table" is made from the page policy's shared
# table of cases (policy_table.py); any other NAME is scenarios/NAME.jsonl with NAME.expect. The
# answers are printed first, so a failure shows them.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
double_dir="$1" program="$2" double="$3" name="$4"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
if [ "$name" = table ]; then
  scenario="$work/table.jsonl" expected="$work/table.expect"
  /usr/bin/python3 "$here/policy_table.py" "$here/../../shell/page_policy_cases.json" \
    "$scenario" "$expected" || exit 1
else
  scenario="$here/scenarios/$name.jsonl" expected="$here/scenarios/$name.expect"
fi
bash "$double_dir/run_scenario.sh" "$program" "$double" "$scenario" >"$work/answers"
status=$?
cat "$work/answers"
[ "$status" -eq 0 ] || { echo "FAIL: run_scenario.sh ended with status $status"; exit 1; }
/usr/bin/python3 "$double_dir/check_answers.py" "$work/answers" "$expected"
