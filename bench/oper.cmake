# The _Decimal128 side is C, as in the decimal benchmark.
target_sources(bench_oper PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/number_dec128.c)
