#!/usr/bin/env bash
# Installs the build into a temporary prefix, moves the tree elsewhere (the files must not name
# where they were installed), then builds and runs two tiny programs against that tree alone: a C
# one through pkg-config and a C++ one through find_package(zor). Arguments: the build folder and
# extra compile flags (the sanitizer flags of the build, so its libraries can be linked).
set -euo pipefail
build="$1"
flags="${2:-}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/first" > "$work/install.log"
mv "$work/first" "$work/tree"
if grep -rlI -e "$work/first" -e "$build" "$work/tree" --include='*.pc' --include='*.cmake'; then
  echo "installed package files name a build-machine path"
  exit 1
fi
pcdir="$(dirname "$(find "$work/tree" -name zor_infra.pc | head -n 1)")"
libdir="$(dirname "$pcdir")"

# shellcheck disable=SC2046,SC2086
cc $flags -o "$work/consumer_c" "$here/consumer.c" \
  $(PKG_CONFIG_PATH="$pcdir" pkg-config --cflags --libs zor_infra) -Wl,-rpath,"$libdir"
"$work/consumer_c"
# The client library's file names its dependency on the infrastructure library.
PKG_CONFIG_PATH="$pcdir" pkg-config --print-requires zorcli | grep -qx zor_infra

mkdir -p "$work/cpp"
cp "$here/consumer.cpp" "$work/cpp/"
cp "$here/CMakeLists.txt.in" "$work/cpp/CMakeLists.txt"
cmake -S "$work/cpp" -B "$work/cpp/build" -G Ninja -DCMAKE_PREFIX_PATH="$work/tree" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" > "$work/cmake.log" || { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/cpp/build" > "$work/build.log" || { cat "$work/build.log"; exit 1; }
"$work/cpp/build/consumer_cpp"
