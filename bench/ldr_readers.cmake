# The loader's reader threads over the static client and infrastructure archives; the lineitem file
# generator, the load record and the memchr line count come from tests/support.
target_include_directories(bench_ldr_readers PRIVATE ${PROJECT_SOURCE_DIR}/tests)
target_link_libraries(bench_ldr_readers PRIVATE zorldr_static zorcli_static)
