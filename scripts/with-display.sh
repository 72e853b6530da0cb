#!/usr/bin/env bash
# Runs a command with an X display, a window manager and a session bus:
# the caller's display when there is one, else a private Xvfb.
set -euo pipefail
if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  exec dbus-run-session -- "$@"
fi
# Xvfb picks the display number itself and takes its lock atomically: two
# runs that chose the same free number would otherwise end up sharing one
# server (the loser's Xvfb fails, and its clients reach the winner's), each
# test's windows, focus and pointer disturbed by the other's.
wm=""
numbers=$(mktemp)
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$numbers" >/dev/null 2>&1 &
xvfb=$!
trap 'kill $wm $xvfb 2>/dev/null || true; rm -f "$numbers"' EXIT
for _ in $(seq 100); do [ -s "$numbers" ] && break; sleep 0.1; done
disp=":$(head -n1 "$numbers")"
for _ in $(seq 50); do DISPLAY=$disp xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
export DISPLAY=$disp
openbox >/dev/null 2>&1 &
wm=$!
sleep 0.3
dbus-run-session -- "$@"
