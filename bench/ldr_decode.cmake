# The loader's row decoder over the static client and infrastructure archives; the lineitem file
# generator and the cursor's in-memory lines come from tests/support.
target_include_directories(bench_ldr_decode PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_ldr_decode PRIVATE zorldr_static zorcli_static)
