# For a test binary that starts zortestd through tests/support/zortestd_fixture.h.
add_dependencies(${name} zortestd)
target_compile_definitions(${name} PRIVATE ZORTESTD_PATH="$<TARGET_FILE:zortestd>"
                                           ZTS_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/server/fixtures")
