#!/usr/bin/env bash
# Memory across recordings: the optimised host, signed in against the stand-ins, records ten
# 30-second consultations in a row in its real web view (WebKit's mock microphone); the main
# window's web process is measured after a full collection after the first and the tenth.
#   RECORDINGS=10 RECORDING_SECONDS=30 PRESET=release scripts/bench-recordings.sh
set -euo pipefail
cd "$(dirname "$0")/.."
PRESET=${PRESET:-release}
PROFILE=${PROFILE:-local}
BUILD_DIR=build/$PRESET

if [ "$PRESET" != debug ] || [ ! -x "$BUILD_DIR/tools/bench/bare_window" ]; then
  cmake --preset "$PRESET" -DMARVEK_PROFILE="$PROFILE" >/dev/null
  cmake --build "$BUILD_DIR" -j4 --target marvek standin bench_probe_shim bench_probe_extension >/dev/null
fi

log=$(mktemp)
"$BUILD_DIR/tools/standin/standin" --cloud-port 6060 --idp-port 6443 --state-dir build/standin >"$log" 2>&1 &
standin=$!
trap 'kill $standin 2>/dev/null || true; rm -f "$log"' EXIT
for _ in $(seq 100); do grep -q '^standin ready' "$log" && break; sleep 0.1; done
grep -q '^standin ready' "$log" || { echo "bench-recordings: the stand-ins did not start:"; cat "$log"; exit 1; }

scripts/with-display.sh node tools/bench/recordings.mjs "$BUILD_DIR/apps/app-native/src-nimbo/marvek" \
  "$BUILD_DIR/tools/bench" "${RECORDINGS:-10}" "${RECORDING_SECONDS:-30}"
