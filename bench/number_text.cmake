# The _Decimal128 side (C, binary integer decimal in libgcc) is shared with bench_number.
target_sources(bench_number_text PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/number_dec128.c)
