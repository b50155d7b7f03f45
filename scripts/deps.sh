#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those that are missing; extra
# package names given as arguments are installed the same way (scripts/bench.sh passes its own).
set -euo pipefail
# Grouped by use; add a package on a line of its own rather than to a shared one.
packages=(
  cmake ninja-build g++ make pkg-config ccache python3
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libssl3 openssl
  zlib1g libzstd1 liblz4-1
  liblz4-dev
  libssl-dev libsqlite3-dev # the substitute server
  unicode-data bzip2
  "$@"
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}"
fi
