# The hash map is measured against absl::flat_hash_map (Debian libabsl-dev, installed by bench.sh).
find_package(absl REQUIRED)
target_link_libraries(bench_hashmap PRIVATE absl::flat_hash_map absl::hash)
