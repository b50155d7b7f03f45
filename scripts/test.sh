#!/usr/bin/env bash
# Installs what is missing, builds the libraries, programs, tests and fuzz targets once with clang,
# AddressSanitizer and UndefinedBehaviorSanitizer, runs the unit tests, runs the concurrent areas'
# tests under ThreadSanitizer, then each fuzz target for a short bounded time, and ends on one
# line of counts.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --test
jobs="$(nproc)"

# Each step's wall and CPU seconds (its processes' user + system time), printed at the end, so
# that every run (CI's included) shows what the test command costs and where.
step_rows=()
# `times` runs in this shell (a subshell would see none of its children), into a file.
cpu_file="$(mktemp)"
trap 'rm -f "$cpu_file"' EXIT
read_cpu() {
  times > "$cpu_file"
  cpu_now="$(awk 'NR == 2 { split($1, u, "m"); split($2, s, "m"); printf "%.0f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$cpu_file")"
}
step() {
  local name="$1" wall0=$SECONDS cpu0
  shift
  read_cpu
  cpu0=$cpu_now
  "$@"
  read_cpu
  step_rows+=("$name|$((SECONDS - wall0))|$((cpu_now - cpu0))")
}


source scripts/test_build.sh
step "sanitized build (libraries, programs, tests, fuzz targets)" cmake --build "$test_build_dir" -j "$jobs"
ctest_log="$test_build_dir/ctest-summary.txt"
ctest_status=0
# Each test binary (or shard of one) leaves its GoogleTest results here; the counts come from them.
results_dir="$test_build_dir/tests/results"
run_ctest() {
  rm -rf "$results_dir"
  ctest --test-dir "$test_build_dir" -j "$jobs" --output-on-failure --timeout 300 | tee "$ctest_log" || ctest_status=$?
}
step "ctest" run_ctest

# Every GoogleTest case counts as one (a skip apart, so that every test that did not pass shows; a
# test whose suite set-up failed fails, see tests/support/test_main.cpp), and each of the tree's
# other checks as one.
counts_status=0
python3 scripts/test_counts.py "$results_dir" "$ctest_log" || counts_status=$?
if [ "$ctest_status" -ne 0 ] || [ "$counts_status" -ne 0 ]; then
  exit 1
fi

# The concurrent areas once more under ThreadSanitizer: every test binary whose tests start threads
# (their own, or through the library they test), only those and what they link are built; any
# report fails the run. The binaries left out start no thread of their own: zortestd, which some of
# them start, is a process apart.
tsan_tests=(test_infra_lock test_infra_thread test_infra_time test_infra_adr test_infra_memory
  test_infra_memory_tc_alloc test_infra_concurrent test_infra_ipc test_infra_queue test_infra_worker
  test_infra_cs test_infra_ics test_infra_csv test_infra_collection test_infra_mm test_infra_io
  test_infra_utils test_infra_audit test_infra_error test_infra_io_qfs test_infra_io_s3 test_infra_loader
  test_infra_param test_infra_rescgroup test_infra_security test_infra_variant
  test_cli test_cli_session test_cli_exec test_cli_ha test_cli_batch test_cli_debug test_server test_tools_zsql
  test_tools_zorldr test_tools_exp_imp_rowdump test_external_client test_infra_channel)
CC=clang CXX=clang++ cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_TSAN=ON >/dev/null
step "ThreadSanitizer build (${#tsan_tests[@]} test binaries and what they link)" \
  cmake --build build/tsan -j "$jobs" --target "${tsan_tests[@]}"
# ThreadSanitizer runs a signal handler only when the thread it landed on enters an intercepted
# call: a shell idle in a restarted read() never sees its interrupt there, so the tests that signal
# the running shell stay with the sanitizer build above.
declare -A tsan_filter=([test_tools_zsql]="-*Interrupt*")
# The binaries run side by side, one per processor, as ctest runs them; each one's output is kept
# and shown only when it fails, so that a report reads whole.
run_tsan() {
  local logs t failed=0
  logs="$(mktemp -d)"
  for t in "${tsan_tests[@]}"; do
    while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do
      wait -n || true
    done
    # A hang fails the step instead of holding CI until its limit.
    # From the binaries' own folder, as ctest runs them: files a test leaves stay in the build tree.
    (
      cd build/tsan/tests
      rc=0
      TSAN_OPTIONS="allocator_may_return_null=1:halt_on_error=1:second_deadlock_stack=1" \
        timeout 900 "./$t" --gtest_brief=1 --gtest_filter="${tsan_filter[$t]:-*}" >"$logs/$t.log" 2>&1 || rc=$?
      echo "$rc" >"$logs/$t.rc"
    ) &
  done
  wait
  for t in "${tsan_tests[@]}"; do
    if [ "$(cat "$logs/$t.rc" 2>/dev/null || echo 1)" = 0 ]; then
      echo "tsan: $t passed"
    else
      echo "tsan: $t failed"
      cat "$logs/$t.log"
      failed=1
    fi
  done
  rm -rf "$logs"
  return "$failed"
}
step "ThreadSanitizer run" run_tsan

step "fuzz run" bash scripts/fuzz.sh

echo "ThreadSanitizer: ${#tsan_tests[@]} test binaries passed"
echo "cost of the test command on $jobs processors (seconds of wall time and of CPU, user + system):"
echo "| step | wall | CPU |"
echo "| --- | --- | --- |"
for row in "${step_rows[@]}"; do
  IFS='|' read -r name wall cpu <<<"$row"
  echo "| $name | $wall | $cpu |"
done
read_cpu
echo "| all, with configuring and installs | $SECONDS | $cpu_now |"
python3 scripts/test_counts.py "$results_dir" "$ctest_log"
