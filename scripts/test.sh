#!/usr/bin/env bash
# Installs what is missing, builds the libraries, programs, tests and fuzz targets once with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer, runs the unit tests, runs the concurrent areas'
# tests under ThreadSanitizer, then each fuzz target for a short bounded time, and ends on one
# line of counts.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test
jobs="$(nproc)"
source scripts/test_build.sh
cmake --build "$test_build_dir" -j "$jobs"
ctest_log="$test_build_dir/ctest-summary.txt"
ctest --test-dir "$test_build_dir" -j "$jobs" --output-on-failure --timeout 300 | tee "$ctest_log"

# The concurrent areas once more under ThreadSanitizer: only their test binaries and what they
# link are built; any report fails the run.
tsan_tests=(test_infra_lock test_infra_thread test_infra_time test_infra_adr test_infra_memory
  test_infra_memory_tc_alloc test_infra_concurrent test_infra_ipc test_infra_queue test_infra_worker
  test_infra_cs test_infra_ics test_infra_csv test_infra_collection test_infra_mm test_infra_io
  test_infra_utils
  test_cli test_cli_session test_cli_ha test_cli_batch test_server test_tools_zsql test_tools_zorldr
  test_tools_exp_imp_rowdump test_external_client test_infra_channel)
CC=clang CXX=clang++ cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_TSAN=ON >/dev/null
cmake --build build/tsan -j "$jobs" --target "${tsan_tests[@]}"
# ThreadSanitizer runs a signal handler only when the thread it landed on enters an intercepted
# call: a shell idle in a restarted read() never sees its interrupt there, so the tests that signal
# the running shell stay with the sanitizer build above.
declare -A tsan_filter=([test_tools_zsql]="-*Interrupt*")
for t in "${tsan_tests[@]}"; do
  echo "tsan: $t"
  # A hang fails the step instead of holding CI until its limit.
  # From the binaries' own folder, as ctest runs them: files a test leaves stay in the build tree.
  (cd build/tsan/tests && TSAN_OPTIONS="allocator_may_return_null=1:halt_on_error=1:second_deadlock_stack=1" \
    timeout 900 "./$t" --gtest_brief=1 --gtest_filter="${tsan_filter[$t]:-*}")
done

bash scripts/fuzz.sh

# ctest's own summary line ("100% tests passed, 0 tests failed out of N") as counts.
summary="$(grep -E 'tests passed, [0-9]+ tests failed out of [0-9]+' "$ctest_log" | tail -n 1)"
failed="$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<<"$summary")"
total="$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<<"$summary")"
echo "ThreadSanitizer: ${#tsan_tests[@]} test binaries passed"
echo "tests: $((total - failed)) passed, $failed failed"
