// The blocking TCP socket pair on 127.0.0.1 as a benchmark: one thread writes total bytes in
// blocks of blockSize, another reads them into a buffer. Benchmarks that compare against it run it
// from here, each with its own byte count.
#ifndef TESTS_SUPPORT_TCP_LOOPBACK_BENCH_H
#define TESTS_SUPPORT_TCP_LOOPBACK_BENCH_H

#include <benchmark/benchmark.h>

#include "support/stream_baselines.h"

inline void runTcpLoopback(benchmark::State& state, const std::string& source, uint64_t total, size_t blockSize)
{
    for (auto _ : state) {
        if (!baseline::tcpMove(source, total, blockSize)) {
            state.SkipWithError("TCP loopback transfer failed");
            return;
        }
    }
    state.SetBytesProcessed((int64_t)(total * state.iterations()));
}

#endif  // TESTS_SUPPORT_TCP_LOOPBACK_BENCH_H
