# The shell's code over the static client and infrastructure archives, with zortestd for the
# tests that connect.
target_link_libraries(${name} PRIVATE zsql_static zorcli_static)
include(${PROJECT_SOURCE_DIR}/tests/support/zortestd.cmake)
target_link_libraries(${name} PRIVATE util)
# The end-to-end tests run the real program from the build tree.
add_dependencies(${name} zorsql)
