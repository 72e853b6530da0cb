#!/usr/bin/env bash
# Memory across recordings: the host (the test build, which WebKitWebDriver can drive like a
# user), signed in against the stand-ins, records ten 30-second consultations in a row in its real
# web view; the main window's web process is measured after a full collection after the first and
# the tenth (tools/bench/recordings.memory.ts).
#   RECORDINGS=10 RECORDING_SECONDS=30 scripts/bench-recordings.sh
set -euo pipefail
cd "$(dirname "$0")/.."
[ -x build/debug/tools/bench/libbench_probe_shim.so ] || [ -e build/debug/tools/bench/libbench_probe_shim.so ] ||
  cmake --build build/debug --target bench_probe_shim bench_probe_extension >/dev/null
scripts/with-display.sh npx vitest run --config tools/bench/vitest.config.ts
