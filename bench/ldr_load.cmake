# The real zorldr program into zortestd --discard-rows, beside PostgreSQL's COPY FROM through
# libpq; the lineitem file generator and the memchr line count come from tests/support.
include(${CMAKE_CURRENT_SOURCE_DIR}/libpq_zortestd.cmake)
zor_bench_zortestd_libpq(bench_ldr_load)
target_link_libraries(bench_ldr_load PRIVATE zorldr_static zorcli_static)
add_dependencies(bench_ldr_load zorldr)
target_compile_definitions(bench_ldr_load PRIVATE ZORLDR_PATH="$<TARGET_FILE:zorldr>")
