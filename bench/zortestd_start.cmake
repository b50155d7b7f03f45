# The start benchmark runs the zortestd of the same build.
add_dependencies(bench_zortestd_start zortestd)
target_compile_definitions(bench_zortestd_start PRIVATE ZORTESTD_PATH="$<TARGET_FILE:zortestd>"
                                                        ZTS_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/server/fixtures")
target_include_directories(bench_zortestd_start PRIVATE ${PROJECT_SOURCE_DIR}/tests)
