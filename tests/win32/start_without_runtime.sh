#!/usr/bin/env bash
# start_without_runtime.sh WITH_WINE KESTOL_EXE: the Windows program on a system without the
# WebView2 runtime ends with status 101 and one line on standard error that says so, and
# writes nothing else.
set -uo pipefail
with_wine="$1"
program="$2"
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT

"$with_wine" "$program" >"$out" 2>"$err"
status=$?

failed=0
fail() { echo "FAIL: $*"; failed=1; }
[ "$status" -eq 101 ] || fail "status $status, expected 101"
[ -s "$out" ] && fail "standard output is not empty: $(cat "$out")"
[ "$(wc -l <"$err")" -eq 1 ] || fail "standard error holds $(wc -l <"$err") lines: $(cat "$err")"
line=$(head -n1 "$err")
prefix="케스톨 데스크톱을 띄우지 못했다: "
[[ "$line" == "$prefix"* ]] || fail "standard error does not start with '$prefix': $line"
[[ "$line" == *"WebView2 runtime is not installed"* ]] || fail "the message does not name the missing runtime: $line"
[ "$failed" -eq 0 ] && echo "ok: $line"
exit "$failed"
