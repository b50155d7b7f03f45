#!/usr/bin/env bash
# Configures build/test, the one sanitized build that the tests and the fuzz targets share: clang
# with AddressSanitizer, UndefinedBehaviorSanitizer and the fuzzer's coverage hooks on every object.
# Sourced by scripts/test.sh and scripts/fuzz.sh.
test_build_dir=build/test
# A tree configured with another compiler cannot be switched in place.
if [ -f "$test_build_dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_CXX_COMPILER:[A-Z]*=.*clang++' "$test_build_dir/CMakeCache.txt"; then
  rm -rf "$test_build_dir"
fi
CC=clang CXX=clang++ cmake -S . -B "$test_build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZOR_BUILD_FUZZ=ON -DZOR_BUILD_TESTS=ON >/dev/null
