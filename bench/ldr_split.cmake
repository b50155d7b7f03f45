# The split runs the real zorldr against zortestd's multi-node mode; the lineitem file generator and
# the server fixture come from tests/support.
add_dependencies(bench_ldr_split zortestd zorldr)
target_include_directories(bench_ldr_split PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_compile_definitions(bench_ldr_split PRIVATE ZORTESTD_PATH="$<TARGET_FILE:zortestd>"
                                                   ZTS_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/server/fixtures"
                                                   ZORLDR_PATH="$<TARGET_FILE:zorldr>")
