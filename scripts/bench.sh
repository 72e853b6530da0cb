#!/usr/bin/env bash
# Benchmarks (never part of make test): each prints its own figures and fails when a target does
# not hold; every one runs, and the run fails at the end if any did.
set -uo pipefail
cd "$(dirname "$0")/.."
failed=()
for b in scripts/bench-*.sh; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b" || failed+=("$b")
done
if ((${#failed[@]})); then
  echo "== over target or failed: ${failed[*]}"
  exit 1
fi
