#!/usr/bin/env bash
# Fuzzes each native parser that reads what comes from outside the process,
# for FUZZ_SECONDS each (clang's libFuzzer, with ASan and UBSan). Inputs found
# are added to a working corpus under build/fuzz-corpus (the committed seeds in
# fuzz/corpus stay as they are); an input that crashes a target is written to
# build/fuzz-crashes/<target>/. Commit such an input to fuzz/crashes/<target>/
# once the fault is mended, so that `make test` replays it from then on.
# FUZZ_TARGETS picks targets (default: all).
set -uo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-4}
all=(callback_query transcription_answer update_manifest minisign_signature command_args allow_list single_instance)
read -r -a targets <<<"${FUZZ_TARGETS:-${all[*]}}"

cmake --preset fuzz >/dev/null || exit 1
cmake --build build/fuzz -j"$jobs" --target fuzz_targets || exit 1

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
failed=()
for t in "${targets[@]}"; do
  work="build/fuzz-corpus/$t"
  crashes="build/fuzz-crashes/$t"
  mkdir -p "$work" "$crashes"
  echo "== fuzzing $t for ${seconds}s"
  if ! "build/fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
      -artifact_prefix="$crashes/" -print_final_stats=1 "$work" "fuzz/corpus/$t" "fuzz/crashes/$t" \
      >"build/fuzz-crashes/$t.log" 2>&1; then
    failed+=("$t")
    tail -n 40 "build/fuzz-crashes/$t.log"
  fi
  grep -E '^(stat::number_of_executed_units|stat::new_units_added)|^#[0-9]+ *DONE' "build/fuzz-crashes/$t.log" | tr '\n' ' '
  echo
done
if ((${#failed[@]})); then
  echo "fuzzing found faults in: ${failed[*]} (inputs in build/fuzz-crashes/)"
  exit 1
fi
echo "no faults found"
