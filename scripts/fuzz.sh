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
# The targets run side by side, one per core, and share the budget in wall time.
jobs="$(nproc)"
seconds="${FUZZ_SECONDS:-$(( total * jobs / ${#targets[@]} ))}"
[ "$seconds" -ge 2 ] || seconds=2
source scripts/test_build.sh
cmake --build "$test_build_dir" -j "$jobs" --target zor_fuzz_targets
root="$PWD"
export root seconds test_build_dir
run_target() {
  name="$(basename "$1" .cpp)"
  corpus="$root/fuzz/corpus/$name"
  work="$root/$test_build_dir/fuzz/corpus-$name"
  mkdir -p "$work"
  args=("$work")
  [ -d "$corpus" ] && args+=("$corpus")
  # Inside the build tree: a target that writes files (the shell's SPOOL) leaves them there, and
  # a crash input lands beside them. Each target's output is printed whole once it ends. An input
  # that hangs fails its target after a minute rather than holding the step.
  out="$(cd "$root/$test_build_dir/fuzz" &&
    "./$name" -max_total_time="$seconds" -timeout=60 -print_final_stats=0 "${args[@]}" 2>&1)"
  status=$?
  if [ "$status" -ne 0 ]; then
    printf 'fuzz: %s failed\n%s\n' "$name" "$out"
    return 1
  fi
  printf 'fuzz: %s ran %ss\n%s\n' "$name" "$seconds" "$(printf '%s\n' "$out" | tail -n 1)"
}
export -f run_target
set +e
printf '%s\n' "${targets[@]}" | xargs -P "$jobs" -I{} bash -c 'run_target "$1"' _ {}
status=$?
set -e
if [ "$status" -ne 0 ]; then
  echo "fuzz: a target failed"
  exit 1
fi
echo "fuzz: ${#targets[@]} targets ran ${seconds}s each without a finding"
