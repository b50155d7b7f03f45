#!/usr/bin/env bash
# Installs the build into a temporary prefix and moves the tree elsewhere (no file may name where
# it was installed or built). From that tree alone: the libraries carry versioned names and find
# each other, the programs start, and two tiny programs, a C one built through pkg-config and a C++
# one through find_package(zor), fetch a row from the installed zortestd. Every program runs with
# nothing in its environment but PATH, so no library is found through LD_LIBRARY_PATH.
# Arguments: the build folder and extra compile flags (the sanitizer flags of the build, so its
# libraries can be linked).
set -euo pipefail
build="$1"
flags="${2:-}"
here="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
source "$here/../../scripts/zortestd_run.sh"
cleanup() {
  zortestd_stop
  rm -rf "$work"
}
trap cleanup EXIT

# Sanitizer settings are no library path: they pass, everything else stays out.
clean_env=(env -i PATH="$PATH")
if [ -n "${ASAN_OPTIONS:-}" ]; then
  clean_env+=(ASAN_OPTIONS="$ASAN_OPTIONS")
fi

fail() {
  echo "install test: $*" >&2
  exit 1
}

cmake --install "$build" --prefix "$work/first" > "$work/install.log"
mv "$work/first" "$work/tree"
tree="$work/tree"
if grep -rlI -e "$work/first" -e "$build" "$tree" --include='*.pc' --include='*.cmake'; then
  fail "installed package files name a build-machine path"
fi
pcdir="$(dirname "$(find "$tree" -name zor_infra.pc | head -n 1)")"
libdir="$(dirname "$pcdir")"
pc() { PKG_CONFIG_PATH="$pcdir" pkg-config "$@"; }

# libNAME.so -> libNAME.so.MAJOR (the SONAME) -> libNAME.so.VERSION, the version of the project.
version="$(pc --modversion zor_infra)"
major="${version%%.*}"
for name in zor_infra zorcli; do
  [ "$(readlink "$libdir/lib$name.so")" = "lib$name.so.$major" ] || fail "lib$name.so does not link to lib$name.so.$major"
  [ "$(readlink "$libdir/lib$name.so.$major")" = "lib$name.so.$version" ] ||
    fail "lib$name.so.$major does not link to lib$name.so.$version"
  if [ ! -f "$libdir/lib$name.so.$version" ] || [ -L "$libdir/lib$name.so.$version" ]; then
    fail "no file lib$name.so.$version"
  fi
  readelf -d "$libdir/lib$name.so.$version" | grep -q "(SONAME) *Library soname: \[lib$name.so.$major\]" ||
    fail "lib$name.so.$version has not the SONAME lib$name.so.$major"
done

# Each library and program resolves the libraries of the tree from the tree itself.
resolves() {  # file, library soname
  local found
  found="$("${clean_env[@]}" ldd "$1" | awk -v lib="$2" '$1 == lib && $2 == "=>" { print $3 }')"
  if [ -z "$found" ] || [ "$(realpath -e "$found" 2>/dev/null)" != "$(realpath "$libdir/$2")" ]; then
    "${clean_env[@]}" ldd "$1" >&2
    fail "$1 does not find $2 in $libdir"
  fi
}
resolves "$libdir/libzorcli.so.$major" "libzor_infra.so.$major"
resolves "$tree/bin/zorsql" "libzorcli.so.$major"
resolves "$tree/bin/zorsql" "libzor_infra.so.$major"
resolves "$tree/bin/zortestd" "libzor_infra.so.$major"
"${clean_env[@]}" "$tree/bin/zorsql" -v > "$work/zorsql.out" || fail "the installed zorsql -v failed"
grep -q . "$work/zorsql.out" || fail "the installed zorsql -v printed nothing"

# The installed server with its installed demo database and users, on a port of its choosing.
zortestd_start "$work" "${clean_env[@]}" "$tree/bin/zortestd" --users "$tree/share/zor/zortestd/users.conf" \
  --fixture "$tree/share/zor/zortestd/demo.sql" || fail "the installed zortestd did not start"
port="$zortestd_port"
host="127.0.0.1:$port"

# The program names the non-system library folder it was built against as its own run path; the
# client library brings the infrastructure library from beside itself.
# shellcheck disable=SC2046,SC2086
cc $flags -o "$work/consumer_c" "$here/consumer.c" -I"$here" $(pc --cflags --libs zorcli) \
  -Wl,-rpath,"$(realpath "$(pc --variable=libdir zorcli)")"
readelf -d "$work/consumer_c" | grep -q "(NEEDED) *Shared library: \[libzorcli.so.$major\]" ||
  fail "consumer_c does not need libzorcli.so.$major"
"${clean_env[@]}" "$work/consumer_c" "$host"
# The client library's file names its dependency on the infrastructure library.
pc --print-requires zorcli | grep -qx zor_infra

mkdir -p "$work/cpp"
cp "$here/consumer.cpp" "$here/fetch_row.h" "$work/cpp/"
cp "$here/CMakeLists.txt.in" "$work/cpp/CMakeLists.txt"
cmake -S "$work/cpp" -B "$work/cpp/build" -G Ninja -DCMAKE_PREFIX_PATH="$tree" \
  -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" > "$work/cmake.log" || { cat "$work/cmake.log"; exit 1; }
cmake --build "$work/cpp/build" > "$work/build.log" || { cat "$work/build.log"; exit 1; }
"${clean_env[@]}" "$work/cpp/build/consumer_cpp" "$host"
