#!/usr/bin/env bash
# Installs the Debian packages that the build and the tests need, when some are missing.
# As root it installs them itself; otherwise it prints the one apt-get line to run.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev libboost-json1.81-dev libssl-dev libre2-dev libhowardhinnant-date-dev tzdata
  libmimalloc-dev libsqlite3-dev
  libgtest-dev libgmock-dev libbenchmark-dev
)
if [[ "${1:-}" == "--with-tests" ]]; then
  packages+=(clang clang-format libclang-rt-14-dev chromium nodejs)
  # The layer check (scripts/check_layers.py).
  packages+=(python3)
  # The portable core's builds: aarch64 under qemu-user, clang 14 with libc++, GoogleTest's sources.
  packages+=(g++-aarch64-linux-gnu qemu-user clang-14 libc++-14-dev libc++abi-14-dev googletest)
  # The browser tests: a nodejs from elsewhere brings its own npm, Debian's is a package.
  command -v npm >/dev/null || packages+=(npm)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

# playwright-core needs Node.js 20 or newer; Debian 12's own nodejs package is older.
check_node() {
  [[ "${1:-}" == "--with-tests" ]] || return 0
  if ! node -e 'process.exit(Number(process.versions.node.split(".")[0]) >= 20 ? 0 : 1)'; then
    echo "The browser tests need Node.js 20 or newer; this machine has $(node --version)." >&2
    return 1
  fi
}

if [[ ${#missing[@]} -eq 0 ]]; then
  check_node "${1:-}"
  exit
fi

if [[ $(id -u) -ne 0 ]]; then
  echo "Missing packages. Install them with:" >&2
  echo "  sudo apt-get install -y ${missing[*]}" >&2
  exit 1
fi
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${missing[@]}"
check_node "${1:-}"
