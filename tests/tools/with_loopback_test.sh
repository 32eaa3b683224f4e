#!/usr/bin/env bash
# tools/with-loopback: a command in it sees one interface, its own loopback, up; two commands in
# it hold the same fixed loopback port at the same time; without a command it says how to use it.
#   with_loopback_test.sh WITH_LOOPBACK PORT
set -uo pipefail
with_loopback=$1 port=$2
work=$(mktemp -d)
holder=""
trap '[ -z "$holder" ] || kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

links=$("$with_loopback" ip -o link show | awk -F': ' '{ print $2 }')
[ "$links" = lo ] || fail "the namespace has other interfaces than its loopback: $links"
"$with_loopback" ip -o link show lo | grep -q '[<,]UP[,>]' || fail "the loopback is not up"

# listen.py PORT READY: listens on 127.0.0.1:PORT, writes READY, and holds the port until killed.
cat >"$work/listen.py" <<'PY'
import socket, sys, time
s = socket.socket()
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen()
open(sys.argv[2], "w").close()
time.sleep(120)
PY
"$with_loopback" python3 "$work/listen.py" "$port" "$work/first" &
holder=$!
for _ in $(seq 100); do [ -e "$work/first" ] && break; sleep 0.1; done
if [ -e "$work/first" ]; then
  # The first holds the port in its namespace; a second namespace's port is free, and a connection
  # there reaches no one.
  "$with_loopback" python3 -c '
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", int(sys.argv[1])))
s.listen()
c = socket.socket()
c.connect(("127.0.0.1", int(sys.argv[1])))
' "$port" || fail "a second namespace could not listen on port $port beside the first"
  "$with_loopback" python3 -c '
import socket, sys
try:
    socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=5)
except ConnectionRefusedError:
    sys.exit(0)
sys.exit(1)
' "$port" || fail "a connection in another namespace reached the first one's server"
else
  fail "the first namespace's server did not start"
fi

"$with_loopback" >/dev/null 2>"$work/usage"
status=$?
[ "$status" = 2 ] && grep -q '^usage: with-loopback COMMAND' "$work/usage" ||
  fail "without a command: status $status, $(cat "$work/usage")"

echo "$failures failed"
[ "$failures" = 0 ]
