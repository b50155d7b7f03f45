# The worker pool is measured beside oneTBB's task arena (Debian libtbb-dev, installed by
# scripts/bench.sh).
find_package(TBB REQUIRED)
target_link_libraries(bench_worker PRIVATE TBB::tbb)
