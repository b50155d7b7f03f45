#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and UndefinedBehaviorSanitizer,
# runs the unit tests, runs the concurrent areas' tests under ThreadSanitizer, then each fuzz target
# for a short bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs="$(nproc)"
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_SANITIZE=ON
cmake --build build/test -j "$jobs"
ctest --test-dir build/test -j "$jobs" --output-on-failure
# The concurrent areas once more under ThreadSanitizer (only their test binaries, to stay quick):
# any report fails the run.
tsan_tests=(test_infra_lock test_infra_thread test_infra_time test_infra_adr test_infra_memory
  test_infra_concurrent test_infra_ipc test_infra_queue test_infra_worker test_infra_csv test_cli)
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_TSAN=ON
cmake --build build/tsan -j "$jobs" --target "${tsan_tests[@]}"
for t in "${tsan_tests[@]}"; do
  echo "tsan: $t"
  TSAN_OPTIONS="allocator_may_return_null=1:halt_on_error=1:second_deadlock_stack=1" "build/tsan/tests/$t" --gtest_brief=1
done
bash scripts/fuzz.sh
