# ISA-L is the reference of the CRC-32C benchmark only; scripts/bench.sh installs it.
find_library(ISAL_LIBRARY isal REQUIRED)
find_path(ISAL_INCLUDE_DIR isa-l/crc.h REQUIRED)
target_include_directories(bench_crc32c PRIVATE ${ISAL_INCLUDE_DIR})
target_link_libraries(bench_crc32c PRIVATE ${ISAL_LIBRARY})
