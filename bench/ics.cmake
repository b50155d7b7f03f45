# The inter-node benchmark's plain-socket side uses the tests' loopback peer (tests/support).
target_include_directories(bench_ics PRIVATE ${PROJECT_SOURCE_DIR}/tests)
