#!/usr/bin/env bash
# Sets up, builds and runs every test, after the fast checks: the C++ sources follow .clang-format
# and keep the layers of the README's layout table (scripts/check_layers.py), and the JavaScript of
# web/, testing/js/, examples/ and browser-tests/ passes ESLint and keeps Prettier's layout (with
# the root package.json's pinned tools). Then:
#   1. the whole C++ suite (unit and end-to-end) under AddressSanitizer and UndefinedBehaviorSanitizer,
#   2. the same suite under ThreadSanitizer, and the program built with clang's thread-safety
#      analysis (-Wthread-safety; built only: the other presets run the tests),
#      then platform/, plugins/ and app/ with their tests on the phone's toolchain family: built for
#      aarch64 and run under qemu-user, and built with clang 14 and libc++,
#      then the release build of the program and of every benchmark (built, not run, so that no
#      benchmark rots); every build treats warnings as errors,
#   3. the type check of web/ and the browser tests in Debian's chromium, against the ASan build,
#   4. the test kit's own tests (testing/js/) and the example app's tests (examples/news/), written
#      with the kit, against the ASan build,
#   5. a short run of every fuzz target (scripts/fuzz.sh; FUZZ_SECONDS per target, default 10).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh --with-tests

echo "== format" >&2
git ls-files '*.cc' '*.h' | xargs clang-format --dry-run --Werror

echo "== lint" >&2
npm ci --no-audit --no-fund --loglevel=error
npx eslint .
npx prettier --check .

echo "== layers" >&2
python3 scripts/check_layers_test.py -q
# The targets' links are read from the asan build's configuration, which the next step uses too.
cmake --preset asan -DAPP_WARNINGS_AS_ERRORS=ON >/dev/null
python3 scripts/check_layers.py --build-dir build/asan

jobs=$(nproc)
for preset in asan tsan aarch64 libcxx; do
  echo "== $preset" >&2
  cmake --preset "$preset" -DAPP_WARNINGS_AS_ERRORS=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

echo "== thread-safety" >&2
cmake --preset thread-safety -DAPP_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build --preset thread-safety -j "$jobs" --target app

echo "== release" >&2
cmake --preset release -DAPP_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build --preset release -j "$jobs" --target app benchmarks

echo "== browser" >&2
(
  cd browser-tests
  npm ci --no-audit --no-fund --loglevel=error
  npx tsc -p .
  APP_BIN="$PWD/../build/asan/bin/app" node --test --test-concurrency=1 tests/
)

echo "== test kit and example" >&2
export APP_HOST_BIN="$PWD/build/asan/bin/app"
npx tsc -p testing/js
node --test --test-concurrency=1 testing/js/test/*.test.js
(
  cd examples/news
  npm ci --no-audit --no-fund --loglevel=error
  npx tsc -p .
  node --test --test-concurrency=1 tests/
)

echo "== fuzz" >&2
scripts/fuzz.sh "${FUZZ_SECONDS:-10}"
