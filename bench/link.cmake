# The link benchmark's far end is the tests' loopback peer (tests/support).
target_include_directories(bench_link PRIVATE ${PROJECT_SOURCE_DIR}/tests)
