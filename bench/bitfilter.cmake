# The run encoder comes from tests/support.
target_include_directories(bench_bitfilter PRIVATE ${PROJECT_SOURCE_DIR}/tests)
