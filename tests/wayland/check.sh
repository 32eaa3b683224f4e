#!/usr/bin/env bash
# check.sh PROGRAM: the program under Wayland. Starts weston with its headless backend (the pixman
# renderer, on a private socket and runtime folder), starts PROGRAM there with GDK_BACKEND=wayland
# and no X display, waits for its app page to finish loading, and checks a screenshot of the
# output (weston-screenshooter, which weston allows with --debug): the window, its page and the
# drawn title bar with its label and buttons, at 1280 x 820.
#
# Headless weston has no input devices (no seat), so nothing here presses, drags or closes: the
# window's moves, resizes and closing go through GDK's calls (gtk_window_begin_move_drag,
# gtk_window_begin_resize_drag, gtk_window_close), which the X11 window tests drive.
set -euo pipefail
program=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"
socket=kestol-test
weston --backend=headless-backend.so --use-pixman --debug --socket=$socket --idle-time=0 \
  --width=1600 --height=1000 >"$work/weston.log" 2>&1 &
pids+=($!)
for _ in $(seq 200); do [ -S "$XDG_RUNTIME_DIR/$socket" ] && break; sleep 0.05; done
[ -S "$XDG_RUNTIME_DIR/$socket" ] || { cat "$work/weston.log"; echo "weston did not start" >&2; exit 1; }

env -u DISPLAY WAYLAND_DISPLAY=$socket GDK_BACKEND=wayland \
  XDG_CACHE_HOME="$work/cache" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" \
  TMPDIR="$work" "$program" >"$work/program.log" 2>&1 &
pids+=($!)
loaded="INFO kestol_desktop_lib: 페이지 Finished: kestol://localhost/index.html"
for _ in $(seq 1200); do
  grep -qxF "$loaded" "$work/program.log" && break
  kill -0 "${pids[1]}" 2>/dev/null || break
  sleep 0.05
done
if ! grep -qxF "$loaded" "$work/program.log"; then
  cat "$work/program.log"
  echo "the app page did not load under Wayland" >&2
  exit 1
fi
# The page's first paint follows its load: take screenshots until one shows the window whole.
mkdir "$work/shots"
for attempt in $(seq 20); do
  rm -f "$work"/shots/*.png
  (cd "$work/shots" && WAYLAND_DISPLAY=$socket weston-screenshooter >/dev/null 2>&1) || true
  shot=$(ls "$work"/shots/*.png 2>/dev/null | head -1)
  if [ -n "$shot" ] && python3 "$here/screenshot.py" "$shot" >"$work/result" 2>&1; then
    cat "$work/result"
    exit 0
  fi
  sleep 0.5
done
cat "$work/result" 2>/dev/null || true
echo "no screenshot showed the window with its title bar" >&2
exit 1
