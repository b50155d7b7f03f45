# The baselines of the channel benchmark live with the tests (tests/support).
target_include_directories(bench_channel PRIVATE ${PROJECT_SOURCE_DIR}/tests)
