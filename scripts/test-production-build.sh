#!/usr/bin/env bash
# The production profile builds only with its build settings: each missing one stops the build by
# name, and with test values (the stand-ins' update key, made-up telemetry identifiers) the host
# builds with them inside it.
set -uo pipefail
cd "$(dirname "$0")/.."
out=build/production
status=0
fail() {
  echo "production build: $*" >&2
  status=1
}

settings=(MARVEK_UPDATE_PUBKEY MARVEK_DATADOG_APPLICATION_ID MARVEK_DATADOG_CLIENT_TOKEN)
unset_all=()
for name in "${settings[@]}"; do unset_all+=(-u "$name" -u "${name}_FILE"); done

# Without settings: the front end's build names the first it needs, the host's configure too.
said=$(cd apps/app-native && env "${unset_all[@]}" MARVEK_PROFILE=production MARVEK_DIST_DIR="$PWD/../../$out/refused" \
  npx vite build --logLevel error 2>&1) && fail "the front end built without its settings"
grep -q "The build setting MARVEK_DATADOG_APPLICATION_ID is missing" <<<"$said" ||
  fail "the front end's refusal does not name MARVEK_DATADOG_APPLICATION_ID: $said"
said=$(env "${unset_all[@]}" cmake -S . -B "$out/refused" -G Ninja -DMARVEK_PROFILE=production 2>&1) &&
  fail "the host configured without its settings"
grep -q "The build setting MARVEK_UPDATE_PUBKEY is missing" <<<"$said" ||
  fail "the host's refusal does not name MARVEK_UPDATE_PUBKEY: $said"
# A placeholder identifier is no setting.
said=$(cd apps/app-native && env "${unset_all[@]}" MARVEK_PROFILE=production MARVEK_DIST_DIR="$PWD/../../$out/refused" \
  MARVEK_DATADOG_APPLICATION_ID=00000000-0000-4000-8000-000000000000 MARVEK_DATADOG_CLIENT_TOKEN=pub0123456789abcdef0123456789abcdef \
  npx vite build --logLevel error 2>&1) && fail "the front end built with an all-zero telemetry identifier"
grep -q "The build setting MARVEK_DATADOG_APPLICATION_ID is malformed" <<<"$said" ||
  fail "the all-zero identifier is not refused by name: $said"
rm -rf "$out/refused"

# With test values.
key=build/standin/minisign.pub
app_id=5f0c9d2e-7a41-4b8e-9c3d-2e6f1a0b7c48
export MARVEK_UPDATE_PUBKEY_FILE=$key MARVEK_DATADOG_APPLICATION_ID=$app_id \
  MARVEK_DATADOG_CLIENT_TOKEN=pub5f0c9d2e7a414b8e9c3d2e6f1a0b7c48
unset MARVEK_UPDATE_PUBKEY MARVEK_DATADOG_APPLICATION_ID_FILE MARVEK_DATADOG_CLIENT_TOKEN_FILE
if scripts/build-production.sh "$out"; then
  host=$out/apps/app-native/src-nimbo/marvek
  grep -qaF "$(tail -n 1 "$key")" "$host" || fail "the host does not hold the update-signing key"
  grep -qaF '"datadog_env": "prod"' "$host" || fail "the host was not built from the production profile"
  grep -qlF "$app_id" "$out"/dist/assets/*.js >/dev/null || fail "the front end does not hold the telemetry identifier"
  grep -qlF "00000000-0000-4000-8000-000000000000" "$out"/dist/assets/*.js && fail "the front end holds the placeholder identifier"
else
  fail "the build with test values failed"
fi
[ "$status" -eq 0 ] && echo "production build: refuses without its settings, builds with them"
exit "$status"
