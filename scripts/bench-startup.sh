#!/usr/bin/env bash
# Start-up, memory and round trips of the host against a bare WebKitGTK window (custom scheme,
# inline page), started alternately in one run and observed by the same probe. The host is the
# optimised build that `make run` starts. Each figure is printed with its ratio host/bare.
#   PAIRS=7 PRESET=release [BENCH_DETAIL=1] scripts/bench-startup.sh
set -euo pipefail
cd "$(dirname "$0")/.."
PRESET=${PRESET:-release}
PAIRS=${PAIRS:-7}
PROFILE=${PROFILE:-local}
BUILD_DIR=build/$PRESET

if [ "$PRESET" != debug ] || [ ! -x "$BUILD_DIR/tools/bench/bare_window" ]; then
  cmake --preset "$PRESET" -DMARVEK_PROFILE="$PROFILE" >/dev/null
  cmake --build "$BUILD_DIR" -j4 --target marvek standin bare_window bench_probe_shim bench_probe_extension >/dev/null
fi
host=$BUILD_DIR/apps/app-native/src-nimbo/marvek
bare=$BUILD_DIR/tools/bench/bare_window

log=$(mktemp)
"$BUILD_DIR/tools/standin/standin" --cloud-port 6060 --idp-port 6443 --state-dir build/standin >"$log" 2>&1 &
standin=$!
trap 'kill $standin 2>/dev/null || true; rm -f "$log"' EXIT
for _ in $(seq 100); do grep -q '^standin ready' "$log" && break; sleep 0.1; done
grep -q '^standin ready' "$log" || { echo "bench-startup: the stand-ins did not start:"; cat "$log"; exit 1; }

scripts/with-display.sh node tools/bench/startup.mjs "$host" "$bare" "$BUILD_DIR/tools/bench" "$PAIRS"
