#!/usr/bin/env bash
# Transcription upload: a 1 GiB file through the host's own code path (the
# transcribe_audio_file command's core: argument decoding, checks, the file
# streamed from disk as one multipart part) to a loopback server that
# discards the body and counts it. Prints the upload's peak resident memory
# against the idle process, and its time against `curl -F audio=@file` to the
# same server, both timed as whole processes; fails unless the sink received
# each file whole.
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

# The sink serves until it is sent SIGTERM; at the end it names the body size of each request.
sink_out=$(mktemp)
sink_err=$(mktemp)
"$BENCH" sink >"$sink_out" 2>"$sink_err" &
sink_pid=$!
cleanup() {
  kill -TERM "$sink_pid" 2>/dev/null || true
  wait "$sink_pid" 2>/dev/null || true
  rm -f "$sink_out" "$sink_err"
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

# Both uploads are timed the same way: the whole process, from exec to exit, and its peak RSS.
timed() {
  local log start end
  log=$(mktemp)
  start=$(date +%s.%N)
  /usr/bin/time -f '%M' -o "$log" "$@"
  end=$(date +%s.%N)
  echo "wall=$(echo "$end - $start" | bc -l)"
  echo "peak_kib=$(tail -1 "$log")"
  rm -f "$log"
}

host_out=$(timed "$BENCH" upload "$file" "$url")
idle=$(sed -n 's/^idle_hwm_kib=//p' <<<"$host_out")
result=$(sed -n 's/^result=//p' <<<"$host_out")
[ "$result" = ok ] || { echo "bench-upload: the host's upload failed: $result"; exit 1; }
host_s=$(sed -n 's/^wall=//p' <<<"$host_out")
host_peak=$(sed -n 's/^peak_kib=//p' <<<"$host_out")

curl_out=$(timed curl -sS -o /dev/null -F "audio=@$file" "$url")
curl_s=$(sed -n 's/^wall=//p' <<<"$curl_out")
curl_peak=$(sed -n 's/^peak_kib=//p' <<<"$curl_out")

# What the sink received: the file and the multipart framing around it, for each upload.
kill -TERM "$sink_pid"
wait "$sink_pid" || true
mapfile -t received < <(sed -n 's/^sink received \([0-9]*\) body bytes$/\1/p' "$sink_err")
((${#received[@]} == 2)) || { echo "bench-upload: the sink saw ${#received[@]} uploads, not 2"; exit 1; }
for i in 0 1; do
  extra=$((received[i] - want))
  if ((extra < 0 || extra > 1024)); then
    echo "bench-upload: upload $((i + 1)) delivered ${received[i]} body bytes for a file of $want"
    exit 1
  fi
done

printf 'upload of %d MiB to a loopback sink (whole processes, exec to exit)\n' "$SIZE_MIB"
printf '  host code path: %.2f s, peak RSS %.1f MiB (+%.1f MiB over the idle process), sink received %d bytes\n' \
  "$host_s" "$(echo "$host_peak / 1024" | bc -l)" "$(echo "($host_peak - $idle) / 1024" | bc -l)" "${received[0]}"
printf '  curl -F:        %.2f s, peak RSS %.1f MiB, sink received %d bytes\n' \
  "$curl_s" "$(echo "$curl_peak / 1024" | bc -l)" "${received[1]}"
printf '  time ratio host/curl: %.2f\n' "$(echo "$host_s / $curl_s" | bc -l)"
