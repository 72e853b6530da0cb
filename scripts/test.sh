#!/usr/bin/env bash
# Every test: native (CTest), front end (Vitest), and the whole program under
# Xvfb against the stand-ins. Exits non-zero when any layer fails.
set -uo pipefail
cd "$(dirname "$0")/.."
PRESET=${PRESET:-debug}
failed=()

echo "== native tests (ctest)"
ctest --test-dir "build/$PRESET" --output-on-failure -j"$(nproc)" || failed+=(native)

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
      ctest --test-dir build/sanitizers --output-on-failure -j"$(nproc)" || failed+=(sanitizers)
  else
    failed+=(sanitizers)
  fi
  echo "(sanitizer layer took $((SECONDS - started)) s)"
fi

# Types, lint rules, formatting and the import graph (no circle between modules).
echo "== front-end checks (tsc, eslint, prettier, import circles)"
npm run lint --silent -w apps/app-native || failed+=(lint)

echo "== front-end tests (vitest)"
npm test --silent -w apps/app-native || failed+=(front-end)

echo "== page tests in a real browser (Chromium)"
npx vitest run --config tests/browser/vitest.config.ts || failed+=(browser)

if [ -f tests/vitest.config.ts ]; then
  echo "== whole-program tests (real host under Xvfb)"
  scripts/with-display.sh npx vitest run --config tests/vitest.config.ts || failed+=(whole-program)
fi

echo "== production build (test values)"
scripts/test-production-build.sh || failed+=(production-build)

if ((${#failed[@]})); then
  echo "FAILED: ${failed[*]}"
  exit 1
fi
echo "all test layers passed"
