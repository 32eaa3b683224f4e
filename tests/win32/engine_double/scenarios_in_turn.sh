#!/usr/bin/env bash
# scenarios_in_turn.sh PROGRAM DOUBLE NAME...: runs the scenarios NAME... one after another in the
# same Wine prefix (what one run leaves behind, the next one finds), each checked as
# scenario_test.sh checks it; the first that fails ends the test.
set -uo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
program="$1" double="$2"
shift 2
for name in "$@"; do
  echo "== $name"
  bash "$here/scenario_test.sh" "$program" "$double" "$name" || exit 1
done
