#!/usr/bin/env bash
# Every test: native (CTest), front end (Vitest), and the whole program under
# Xvfb against the stand-ins. Exits non-zero when any layer fails.
set -uo pipefail
cd "$(dirname "$0")/.."
PRESET=${PRESET:-debug}
failed=()

echo "== native tests (ctest)"
ctest --test-dir "build/$PRESET" --output-on-failure -j"$(nproc)" || failed+=(native)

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
