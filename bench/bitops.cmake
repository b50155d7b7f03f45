# CRoaring's bitset container is the published reference of the pop-count benchmark only;
# scripts/bench.sh installs it.
find_library(ROARING_LIBRARY roaring REQUIRED)
find_path(ROARING_INCLUDE_DIR roaring/containers/bitset.h REQUIRED)
target_include_directories(bench_bitops PRIVATE ${ROARING_INCLUDE_DIR})
target_link_libraries(bench_bitops PRIVATE ${ROARING_LIBRARY})
