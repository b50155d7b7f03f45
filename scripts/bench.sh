#!/usr/bin/env bash
# Builds the benchmarks (optimised, no sanitizers) and runs them; extra arguments go to each one.
# With --ratios first, runs scripts/bench_ratios.py instead (its arguments follow).
set -euo pipefail
cd "$(dirname "$0")/.."
# Comparison libraries of the benchmarks only, never dependencies of the libraries:
bench_packages=(
  libisal-dev       # CRC-32C
  libfast-float-dev # text to double
  libabsl-dev       # the hash map
  libsqlite3-dev    # the lexer
  libzstd-dev zstd lz4 # the compression front end
  libsimdjson-dev   # binary JSON
  libssl-dev        # direct EVP calls beside the security engine
  libmimalloc-dev   # the thread-caching allocator
  libjemalloc-dev   # the thread-caching allocator
  libtbb-dev        # the worker pool
  rapidjson-dev     # JSON text of binary JSON values
  postgresql libpq-dev # fetching rows through libpq
  libstreamvbyte-dev # unpacking packed groups
  libuv1-dev        # accepting connections beside the listener
  libmsgpack-dev    # packing beside the storage form of UDT values
  libroaring-dev    # counting the bits of a bitmap, combining result bitmaps
  libbenchmark-dev  # the benchmark framework
)
bash scripts/deps.sh "${bench_packages[@]}"
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOR_BUILD_TESTS=OFF -DZOR_BUILD_BENCH=ON
cmake --build build/bench -j "$(nproc)"
# The PostgreSQL side of the fetch and export benchmarks: a cluster of its own, gone when the
# script ends.
source scripts/bench_pg.sh
trap bench_pg_stop EXIT
bench_pg_start
if [ "${1:-}" = "--ratios" ]; then
  # Only the cases that carry a goal against a peer, each ratio from side-by-side medians.
  shift
  python3 scripts/bench_ratios.py "$@"
  exit
fi
for b in build/bench/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
