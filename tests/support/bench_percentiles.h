// Round-trip percentiles of a benchmark: p50, p99 and p99.9 of the measured microseconds as counters.
#ifndef TESTS_SUPPORT_BENCH_PERCENTILES_H
#define TESTS_SUPPORT_BENCH_PERCENTILES_H

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

inline void reportPercentiles(benchmark::State& state, std::vector<double>* micros)
{
    if (micros->empty()) {
        return;
    }
    std::sort(micros->begin(), micros->end());
    state.counters["p50_us"] = (*micros)[micros->size() / 2];
    state.counters["p99_us"] = (*micros)[std::min(micros->size() - 1, micros->size() * 99 / 100)];
    state.counters["p999_us"] = (*micros)[std::min(micros->size() - 1, micros->size() * 999 / 1000)];
}

#endif  // TESTS_SUPPORT_BENCH_PERCENTILES_H
