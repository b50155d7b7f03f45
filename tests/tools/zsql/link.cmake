# The shell's code over the static client and infrastructure archives, with zortestd for the
# tests that connect.
target_link_libraries(${name} PRIVATE zsql_static zorcli_static)
include(${PROJECT_SOURCE_DIR}/tests/support/zortestd.cmake)
target_link_libraries(${name} PRIVATE util)
target_compile_definitions(${name} PRIVATE ZSQL_EXEC_TRANSCRIPTS=$<BOOL:${ZSQL_EXEC_TRANSCRIPTS}>)
