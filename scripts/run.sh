#!/usr/bin/env bash
# Sets up, builds and runs the application (the host with the dev console).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target app
exec build/release/bin/app "$@"
