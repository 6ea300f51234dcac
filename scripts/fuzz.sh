#!/usr/bin/env bash
# Builds the libFuzzer targets (preset "fuzz", clang) and runs each for a set time.
#   scripts/fuzz.sh [SECONDS] [TARGET...]     default: 10 seconds, every target
# Seeds come from fuzz/corpus/<target>/; what a run finds new goes to build/fuzz/corpus/<target>/
# and a crashing input to build/fuzz/artifacts/. Exits non-zero when a target crashes.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-10}
shift || true

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target fuzzers -j "$(nproc)"

targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
  mapfile -t targets < <(find build/fuzz/bin -maxdepth 1 -name '*_fuzzer' -type f -printf '%f\n' | sort)
fi
for target in "${targets[@]}"; do
  work=build/fuzz/corpus/$target
  mkdir -p "$work" build/fuzz/artifacts
  seeds=()
  [[ -d fuzz/corpus/$target ]] && seeds=("fuzz/corpus/$target")
  echo "== $target: ${seconds}s" >&2
  log=build/fuzz/$target.log
  status=0
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "build/fuzz/bin/$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix=build/fuzz/artifacts/ "$work" "${seeds[@]}" >"$log" 2>&1 || status=$?
  grep -a -E 'stat::number_of_executed_units|ERROR|SUMMARY' "$log" >&2 || true
  if [[ $status -ne 0 ]]; then
    tail -n 40 "$log" >&2
    echo "$target failed (exit $status); the input is in build/fuzz/artifacts/" >&2
    exit 1
  fi
done
