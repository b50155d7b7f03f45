# The test block and its decoder come from tests/support.
target_include_directories(bench_filter_search PRIVATE ${PROJECT_SOURCE_DIR}/tests)
