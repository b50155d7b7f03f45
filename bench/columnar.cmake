# CRoaring is the published reference of the row-id bitmap reads; scripts/bench.sh installs it.
find_library(ROARING_LIBRARY roaring REQUIRED)
find_path(ROARING_INCLUDE_DIR roaring/roaring.h REQUIRED)
target_include_directories(bench_columnar PRIVATE ${ROARING_INCLUDE_DIR})
target_link_libraries(bench_columnar PRIVATE ${ROARING_LIBRARY})
