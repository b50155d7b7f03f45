# The pump's stream and object manager are internal to the client library; the rows export runs
# against zortestd's replayed table beside pg_dump.
include(${CMAKE_CURRENT_SOURCE_DIR}/libpq_zortestd.cmake)
zor_bench_zortestd_libpq(bench_pump)
target_link_libraries(bench_pump PRIVATE zorcli_static)
