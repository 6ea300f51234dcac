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

# The dev console and the web side of the bridge in Debian's chromium, against the debug build.
echo "== browser" >&2
(
  cd browser-tests
  npm ci --no-audit --no-fund --loglevel=error
  npx tsc -p .
  APP_BIN="$PWD/../build/debug/bin/app" node --test --test-concurrency=1 tests/
)
