# The block encoder comes from tests/support; CRoaring's bitset container is the reference of the
# bitmap operations only (scripts/bench.sh installs it).
target_include_directories(bench_numberfilter PRIVATE ${PROJECT_SOURCE_DIR}/tests)
find_library(ROARING_LIBRARY roaring REQUIRED)
find_path(ROARING_INCLUDE_DIR roaring/containers/bitset.h REQUIRED)
target_include_directories(bench_numberfilter PRIVATE ${ROARING_INCLUDE_DIR})
target_link_libraries(bench_numberfilter PRIVATE ${ROARING_LIBRARY})
