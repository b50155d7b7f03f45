#!/usr/bin/env bash
# Fresh Debian 12 machine: installs what is missing, builds the release and installs it under
# ./install (override with PREFIX=...).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
prefix="${PREFIX:-$PWD/install}"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOR_BUILD_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX="$prefix"
cmake --build build/release
cmake --install build/release
echo "installed under $prefix"
