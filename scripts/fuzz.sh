#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs them within one time budget: FUZZ_TOTAL_SECONDS
# (default 240) split evenly over the targets, at least 5 s each; FUZZ_SECONDS sets the time of each
# target instead.
set -euo pipefail
cd "$(dirname "$0")/.."
shopt -s nullglob
targets=(fuzz/*_fuzz.cpp)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz: no targets"
  exit 0
fi
total="${FUZZ_TOTAL_SECONDS:-240}"
seconds="${FUZZ_SECONDS:-$(( total / ${#targets[@]} ))}"
[ "$seconds" -ge 5 ] || seconds=5
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZOR_BUILD_TESTS=OFF -DZOR_BUILD_FUZZ=ON
cmake --build build/fuzz -j "$(nproc)"
for src in "${targets[@]}"; do
  name="$(basename "$src" .cpp)"
  corpus="fuzz/corpus/$name"
  work="build/fuzz/corpus-$name"
  mkdir -p "$work"
  args=("$work")
  [ -d "$corpus" ] && args+=("$corpus")
  echo "fuzz: $name for ${seconds}s"
  "build/fuzz/fuzz/$name" -max_total_time="$seconds" -print_final_stats=0 "${args[@]}" 2>&1 | tail -n 3
  [ "${PIPESTATUS[0]}" -eq 0 ] || { echo "fuzz: $name failed"; exit 1; }
done
