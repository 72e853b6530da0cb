#!/usr/bin/env bash
# Every test: native (CTest), front end (Vitest), and the whole program under
# Xvfb against the stand-ins. Exits non-zero when any layer fails.
set -uo pipefail
cd "$(dirname "$0")/.."
PRESET=${PRESET:-debug}
failed=()
# Each layer's output is also kept, so that the end of the run can say which
# tests failed (a CI log often shows only its last lines).
logs=build/test-logs
mkdir -p "$logs"
rm -f "$logs"/*.log
# layer NAME COMMAND...: runs one layer, its output shown and kept.
layer() {
  local name=$1
  shift
  "$@" 2>&1 | tee -a "$logs/$name.log"
  ((PIPESTATUS[0] == 0)) || failed+=("$name")
}

echo "== native tests (ctest)"
layer native ctest --test-dir "build/$PRESET" --output-on-failure -j"$(nproc)"

# The same native tests, and the replay of every fuzz target's corpus and
# past crashes, built with AddressSanitizer and UndefinedBehaviorSanitizer:
# a memory fault or undefined behaviour that happens to pass in the debug
# build fails here. SANITIZERS=0 leaves this layer out.
if [ "${SANITIZERS:-1}" != 0 ]; then
  echo "== native tests under ASan and UBSan"
  started=$SECONDS
  if cmake --preset sanitizers -DMARVEK_PROFILE="${MARVEK_PROFILE:-local}" >/dev/null &&
    cmake --build build/sanitizers -j"$(nproc)"; then
    # Leak reports would come from GTK's and WebKit's process-long caches.
    ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      layer sanitizers ctest --test-dir build/sanitizers --output-on-failure -j"$(nproc)"
  else
    failed+=(sanitizers)
  fi
  echo "(sanitizer layer took $((SECONDS - started)) s)"
fi

# Types, lint rules, formatting and the import graph (no circle between modules).
echo "== front-end checks (tsc, eslint, prettier, import circles)"
layer lint npm run lint --silent -w apps/app-native

echo "== front-end tests (vitest)"
layer front-end npm test --silent -w apps/app-native

echo "== page tests in a real browser (Chromium)"
layer browser npx vitest run --config tests/browser/vitest.config.ts

if [ -f tests/vitest.config.ts ]; then
  echo "== whole-program tests (real host under Xvfb)"
  layer whole-program scripts/with-display.sh npx vitest run --config tests/vitest.config.ts
fi

echo "== production build (test values)"
layer production-build scripts/test-production-build.sh

if ((${#failed[@]})); then
  for name in "${failed[@]}"; do
    [ -f "$logs/$name.log" ] || continue
    echo "-- what failed in $name (whole output: $logs/$name.log)"
    sed 's/\x1b\[[0-9;]*m//g' "$logs/$name.log" |
      grep -E '(^| )(FAIL|×) |\*\*\*(Failed|Exception)|\(Timeout\)|Error: |AssertionError' |
      awk '!seen[$0]++' | tail -n 30
  done
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test layers passed"
