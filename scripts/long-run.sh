#!/usr/bin/env bash
# The long runs, which the test command leaves out: builds the release preset with every benchmark
# and runs them all at full size, each with the figures it is held to, then the lifecycle stress
# test.
#   scripts/long-run.sh [BENCHMARK... | lifecycle_stress]
#                                   default: every benchmark of bench/, `console`, lifecycle_stress
# `console` is the dev console's browser benchmark (browser-tests/bench, needs Node.js 20 and
# Debian's chromium): the journal on disk with ENTRIES entries (default 1,000,000, written by
# bin/journal_fill) beside BASELINE (default 200), its newest page, a search and FRAMES frames of
# scrolling (default 600); `ENTRIES=2000 FRAMES=60 scripts/long-run.sh console` is a quick check.
# `lifecycle_stress` runs the lifecycle stress test for 100,000 interleavings (half over stdio,
# half over WebSocket) in ten programs at once, seeds APP_STRESS_SEED to APP_STRESS_SEED + 9
# (default: from the clock, printed first); about 15 minutes on two cores.
# The programs on the benchmark library print their table (for template_bench the costliest
# fetches within the host's limits beside the service's template: at most 50 ms of CPU a fetch);
# memory_bench and pipeline_bench measure the whole program and exit 1 when a bound is missed.
# Exits non-zero when a benchmark fails.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset release -DAPP_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build --preset release --target app benchmarks lifecycle_stress_test -j "$(nproc)"

benchmarks=()
stress=0
for name in "$@"; do
  if [[ $name == lifecycle_stress ]]; then stress=1; else benchmarks+=("$name"); fi
done
if [[ $# -eq 0 ]]; then
  mapfile -t benchmarks < <(find build/release/bin -maxdepth 1 -name '*_bench' -type f -printf '%f\n' | sort)
  benchmarks+=(console)
  stress=1
fi
for benchmark in "${benchmarks[@]}"; do
  echo "== $benchmark" >&2
  if [[ $benchmark == console ]]; then
    (
      cd browser-tests
      [[ -d node_modules ]] || npm ci --no-audit --no-fund
      APP_BIN="$PWD/../build/release/bin/app" npm run --silent bench
    )
  else
    "build/release/bin/$benchmark"
  fi
done
if [[ $stress -eq 1 ]]; then
  # Ten programs side by side, each with its own seed and 5,000 interleavings per transport: a
  # round mostly waits for the programs it starts, so ten take little longer than one.
  seed=${APP_STRESS_SEED:-$(date +%s)}
  echo "== lifecycle_stress: 10 x 2 x 5000 interleavings, APP_STRESS_SEED=$seed to $((seed + 9))" >&2
  logs=$(mktemp -d)
  pids=()
  for i in $(seq 0 9); do
    APP_STRESS_SEED=$((seed + i)) APP_STRESS_ROUNDS=5000 build/release/bin/lifecycle_stress_test \
      >"$logs/seed-$((seed + i)).txt" 2>&1 &
    pids+=($!)
  done
  failed=0
  for i in $(seq 0 9); do
    if ! wait "${pids[$i]}"; then
      failed=1
      echo "== lifecycle_stress: APP_STRESS_SEED=$((seed + i)) failed:" >&2
      cat "$logs/seed-$((seed + i)).txt" >&2
    fi
  done
  rm -rf "$logs"
  [[ $failed -eq 0 ]] || exit 1
  echo "== lifecycle_stress: 100000 interleavings passed" >&2
fi
