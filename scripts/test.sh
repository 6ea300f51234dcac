#!/usr/bin/env bash
# Sets up, builds and runs every test: the debug build, then the whole suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --with-tests

jobs=$(nproc)
for preset in debug asan; do
  echo "== $preset" >&2
  cmake --preset "$preset" -DAPP_WARNINGS_AS_ERRORS=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
