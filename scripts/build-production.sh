#!/usr/bin/env bash
# A release build of the production profile: its front end into <dir>/dist and the host into <dir>
# (default build/production), apart from the local profile's build. The settings the profile leaves
# to the build come from the environment (README, "Production builds"); without one it stops,
# naming it.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(realpath -m "${1:-build/production}")
(cd apps/app-native && MARVEK_PROFILE=production MARVEK_DIST_DIR="$out/dist" npx vite build --logLevel warn)
cmake -S . -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DNIMBO_AUTOMATION=OFF \
  -DMARVEK_PROFILE=production -DMARVEK_DIST_DIR="$out/dist" >/dev/null
cmake --build "$out" --target marvek -j"${JOBS:-4}"
echo "production host: $out/apps/app-native/src-nimbo/marvek"
