#!/usr/bin/env bash
# Starts the stand-in services, then the app under the local profile; stops
# the stand-ins when the app ends. Without a display the app runs under Xvfb.
set -euo pipefail
cd "$(dirname "$0")/.."
host=${MARVEK_HOST:-build/marvek}
standin_bin=${MARVEK_STANDIN:-build/standin-bin}

standin_pid=""
cleanup() { [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null || true; }
trap cleanup EXIT

if [ -x "$standin_bin" ]; then
  log=build/standin/standin.log
  mkdir -p build/standin
  "$standin_bin" --cloud-port 6060 --idp-port 6443 --state-dir build/standin >"$log" 2>&1 &
  standin_pid=$!
  for _ in $(seq 100); do grep -q '^standin ready' "$log" 2>/dev/null && break; sleep 0.1; done
  grep -q '^standin ready' "$log" || { echo "run: the stand-in services did not start (see $log)"; exit 1; }
fi

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
  if [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ]; then "$host" "$@"; else dbus-run-session -- "$host" "$@"; fi
else
  echo "run: no display; starting the app under Xvfb"
  scripts/with-display.sh "$host" "$@"
fi
