#!/usr/bin/env bash
# Builds the libFuzzer targets in the tests' sanitized build (scripts/test_build.sh) and runs them
# within one time budget: FUZZ_TOTAL_SECONDS (default 240) split evenly over the targets, at least
# 5 s each; FUZZ_SECONDS sets the time of each target instead.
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
source scripts/test_build.sh
cmake --build "$test_build_dir" -j "$(nproc)" --target zor_fuzz_targets
root="$PWD"
for src in "${targets[@]}"; do
  name="$(basename "$src" .cpp)"
  corpus="$root/fuzz/corpus/$name"
  work="$root/$test_build_dir/fuzz/corpus-$name"
  mkdir -p "$work"
  args=("$work")
  [ -d "$corpus" ] && args+=("$corpus")
  echo "fuzz: $name for ${seconds}s"
  # Inside the build tree: a target that writes files (the shell's SPOOL) leaves them there, and
  # a crash input lands beside them.
  (cd "$root/$test_build_dir/fuzz" &&
    "./$name" -max_total_time="$seconds" -print_final_stats=0 "${args[@]}" 2>&1 | tail -n 3
    exit "${PIPESTATUS[0]}") || { echo "fuzz: $name failed"; exit 1; }
done
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a finding"
