#!/usr/bin/env bash
# Transcription upload: a 1 GiB file through the host's own code path (the
# transcribe_audio_file command's core: argument decoding, checks, the file
# streamed from disk as one multipart part) to a loopback server that
# discards the body. Prints the upload's peak resident memory against the
# idle process, and its time against `curl -F audio=@file` to the same server.
#   SIZE_MIB=1024 PRESET=debug scripts/bench-upload.sh
set -euo pipefail
cd "$(dirname "$0")/.."
PRESET=${PRESET:-debug}
SIZE_MIB=${SIZE_MIB:-1024}
BUILD_DIR=build/$PRESET
BENCH=$BUILD_DIR/apps/app-native/src-nimbo/tests/upload_bench

if [ ! -x "$BENCH" ]; then
  cmake --build "$BUILD_DIR" --target upload_bench >/dev/null
fi

work=build/bench
mkdir -p "$work"
file=$work/upload-${SIZE_MIB}m.bin
want=$((SIZE_MIB * 1024 * 1024))
if [ ! -f "$file" ] || [ "$(stat -c %s "$file")" -ne "$want" ]; then
  echo "bench-upload: writing $file ($SIZE_MIB MiB of random bytes)"
  head -c "$want" /dev/urandom >"$file.tmp"
  mv "$file.tmp" "$file"
fi

# The sink serves until it is sent SIGTERM.
sink_out=$(mktemp)
"$BENCH" sink >"$sink_out" 2>/dev/null &
sink_pid=$!
cleanup() {
  kill -TERM "$sink_pid" 2>/dev/null || true
  wait "$sink_pid" 2>/dev/null || true
  rm -f "$sink_out"
}
trap cleanup EXIT
for _ in $(seq 100); do
  grep -q '^sink port=' "$sink_out" && break
  sleep 0.05
done
port=$(sed -n 's/^sink port=//p' "$sink_out")
[ -n "$port" ] || { echo "bench-upload: the sink did not start"; exit 1; }
url="http://127.0.0.1:$port/v1/transcriptions"

# Warm the page cache so both uploads read the file from memory.
cat "$file" >/dev/null

host_out=$("$BENCH" upload "$file" "$url")
idle=$(sed -n 's/^idle_hwm_kib=//p' <<<"$host_out")
peak=$(sed -n 's/^peak_hwm_kib=//p' <<<"$host_out")
host_s=$(sed -n 's/^seconds=//p' <<<"$host_out")
result=$(sed -n 's/^result=//p' <<<"$host_out")
[ "$result" = ok ] || { echo "bench-upload: the host's upload failed: $result"; exit 1; }

curl_log=$(mktemp)
start=$(date +%s.%N)
/usr/bin/time -f '%M' -o "$curl_log" curl -sS -o /dev/null -F "audio=@$file" "$url"
end=$(date +%s.%N)
curl_s=$(echo "$end - $start" | bc -l)
curl_peak=$(tail -1 "$curl_log")
rm -f "$curl_log"

printf 'upload of %d MiB to a loopback sink\n' "$SIZE_MIB"
printf '  host code path: peak RSS %.1f MiB (idle %.1f MiB, +%.1f MiB during the upload), %.2f s\n' \
  "$(echo "$peak / 1024" | bc -l)" "$(echo "$idle / 1024" | bc -l)" "$(echo "($peak - $idle) / 1024" | bc -l)" "$host_s"
printf '  curl -F:        peak RSS %.1f MiB, %.2f s\n' "$(echo "$curl_peak / 1024" | bc -l)" "$curl_s"
printf '  time ratio host/curl: %.2f\n' "$(echo "$host_s / $curl_s" | bc -l)"
