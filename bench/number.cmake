# The _Decimal128 side is C: GCC's decimal floating point is a C extension (software BID in libgcc).
target_sources(bench_number PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/number_dec128.c)
