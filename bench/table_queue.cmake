# The row harness and the TCP baseline of the table queue benchmark live with the tests (tests/support).
target_include_directories(bench_table_queue PRIVATE ${PROJECT_SOURCE_DIR}/tests)
