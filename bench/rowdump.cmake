# The export benchmark runs rowDumpMain against zortestd's replayed tables, with libpq beside it
# for PostgreSQL's COPY TO.
include(${CMAKE_CURRENT_SOURCE_DIR}/libpq_zortestd.cmake)
zor_bench_zortestd_libpq(bench_rowdump)
target_link_libraries(bench_rowdump PRIVATE rowdump_static zorcli_static)
