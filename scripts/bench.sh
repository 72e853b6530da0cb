#!/usr/bin/env bash
# Benchmarks (never part of make test): each prints its own figures.
set -euo pipefail
cd "$(dirname "$0")/.."
for b in scripts/bench-*.sh; do
  [ -x "$b" ] || continue
  echo "== $b"
  "$b"
done
