# The StreamVByte decoder is the published reference of the unpack benchmark only; scripts/bench.sh
# installs it.
find_library(STREAMVBYTE_LIBRARY streamvbyte REQUIRED)
find_path(STREAMVBYTE_INCLUDE_DIR streamvbyte.h REQUIRED)
target_include_directories(bench_bitpack PRIVATE ${STREAMVBYTE_INCLUDE_DIR})
target_link_libraries(bench_bitpack PRIVATE ${STREAMVBYTE_LIBRARY})
# The processor-level check is shared with the tests.
target_include_directories(bench_bitpack PRIVATE ${PROJECT_SOURCE_DIR}/tests)
