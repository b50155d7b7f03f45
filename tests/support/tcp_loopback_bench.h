// The blocking TCP socket pair on 127.0.0.1 as a benchmark: one thread writes total bytes in
// blocks of blockSize, another reads them into a buffer. Benchmarks that compare against it run it
// from here, each with its own byte count, registered with manual time: the transfer is timed, the
// connection's set-up and close are not, as the compared runs leave out theirs.
#ifndef TESTS_SUPPORT_TCP_LOOPBACK_BENCH_H
#define TESTS_SUPPORT_TCP_LOOPBACK_BENCH_H

#include <benchmark/benchmark.h>

#include "support/stream_baselines.h"

inline void runTcpLoopback(benchmark::State& state, const std::string& source, uint64_t total, size_t blockSize)
{
    for (auto _ : state) {
        double seconds = 0;
        if (!baseline::tcpMove(source, total, blockSize, &seconds)) {
            state.SkipWithError("TCP loopback transfer failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed((int64_t)(total * state.iterations()));
}

#endif  // TESTS_SUPPORT_TCP_LOOPBACK_BENCH_H
