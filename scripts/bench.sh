#!/usr/bin/env bash
# Builds the benchmarks (optimised, no sanitizers) and runs them; extra arguments go to each one.
set -euo pipefail
cd "$(dirname "$0")/.."
# Comparison libraries of the benchmarks only (ISA-L for CRC-32C, fast_float for text to double,
# Abseil for the hash map, SQLite for the lexer, zstd and LZ4 for the compression front end, oneTBB
# for the worker pool), never dependencies of the libraries.
bash scripts/deps.sh libisal-dev libfast-float-dev libabsl-dev libsqlite3-dev libzstd-dev zstd lz4 libtbb-dev
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOR_BUILD_TESTS=OFF -DZOR_BUILD_BENCH=ON
cmake --build build/bench -j "$(nproc)"
for b in build/bench/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
