# zstd and LZ4 called directly are the references of the compression benchmark only (scripts/bench.sh
# installs their development files); the front end opens the same libraries at run time.
target_link_libraries(bench_compress PRIVATE zstd lz4)
include(${PROJECT_SOURCE_DIR}/tests/fakes/bitshuffle.cmake)
zor_bitshuffle_standin(zor_bench_bitshuffle ${CMAKE_CURRENT_BINARY_DIR}/compress_home/lib zor_bitshuffle)
add_dependencies(bench_compress zor_bench_bitshuffle)
target_compile_definitions(bench_compress PRIVATE ZOR_BENCH_HOME="${CMAKE_CURRENT_BINARY_DIR}/compress_home")
