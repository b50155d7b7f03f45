#!/usr/bin/env bash
# Installs the Debian packages that are missing, by use: with no argument what building and running
# the libraries, the shell and the substitute server need; --test adds the test and fuzz
# toolchain; other arguments are extra package names (scripts/bench.sh passes its own).
set -euo pipefail
# Grouped by use; add a package on a line of its own rather than to a shared one.
packages=(
  cmake ninja-build g++ make pkg-config ccache
  libssl3 openssl
  zlib1g libzstd1 liblz4-1
  liblz4-dev
  libssl-dev libsqlite3-dev # the substitute server and the stand-in module server
  unicode-data bzip2 # the code pages
)
for arg in "$@"; do
  if [ "$arg" = "--test" ]; then
    packages+=(
      clang libclang-rt-14-dev lld # one sanitized build for the tests and the fuzz targets
      libgtest-dev libgmock-dev
      python3 # the tree's own checks
    )
  else
    packages+=("$arg")
  fi
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "deps: packages missing (${missing[*]}); run this as root or install sudo first" >&2
      exit 1
    fi
    sudo_cmd="sudo"
  fi
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
