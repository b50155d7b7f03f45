# The reader-to-cursor callbacks are shared with the CSV tests and fuzz target.
target_include_directories(bench_csv PRIVATE ${PROJECT_SOURCE_DIR}/tests)
