#!/usr/bin/env bash
# Builds the benchmarks (optimised, no sanitizers) and runs them; extra arguments go to each one.
set -euo pipefail
cd "$(dirname "$0")/.."
# ISA-L (CRC-32C) and Abseil (hash map) are the references of the benchmarks only, never a
# dependency of the libraries.
bash scripts/deps.sh libisal-dev libabsl-dev
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOR_BUILD_TESTS=OFF -DZOR_BUILD_BENCH=ON
cmake --build build/bench -j "$(nproc)"
for b in build/bench/bench/bench_*; do
  [ -x "$b" ] || continue
  echo "== $(basename "$b")"
  "$b" "$@"
done
