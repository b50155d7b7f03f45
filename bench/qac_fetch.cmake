# The fetch benchmark reads zortestd's replayed result, with libpq beside it.
include(${CMAKE_CURRENT_SOURCE_DIR}/libpq_zortestd.cmake)
zor_bench_zortestd_libpq(bench_qac_fetch)
target_link_libraries(bench_qac_fetch PRIVATE zorcli_static)
