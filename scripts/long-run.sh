#!/usr/bin/env bash
# The long runs, which the test command leaves out: builds the release preset with every benchmark
# and runs them all at full size, each with the figures it is held to.
#   scripts/long-run.sh [BENCHMARK...]     default: every benchmark of bench/
# The Google Benchmark programs print their table (for template_bench the costliest fetches within
# the host's limits beside the service's template: at most 50 ms of CPU a fetch); memory_bench and
# pipeline_bench measure the whole program and exit 1 when a bound is missed. Exits non-zero when
# a benchmark fails.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release -DAPP_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build --preset release --target app benchmarks -j "$(nproc)"

benchmarks=("$@")
if [[ ${#benchmarks[@]} -eq 0 ]]; then
  mapfile -t benchmarks < <(find build/release/bin -maxdepth 1 -name '*_bench' -type f -printf '%f\n' | sort)
fi
for benchmark in "${benchmarks[@]}"; do
  echo "== $benchmark" >&2
  "build/release/bin/$benchmark"
done
