# jemalloc's renamed archive (benchmark only) is made by tc_alloc.cmake.
add_dependencies(bench_mem_cache zor_jemalloc_bench_lib)
target_link_libraries(bench_mem_cache PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/libjemalloc_bench.a ${CMAKE_DL_LIBS}
  Threads::Threads m)
