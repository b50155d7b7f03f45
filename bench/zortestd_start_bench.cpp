// zortestd's start in a new data folder, from the fork until its port file appears: alone (its
// dictionary, catalogue and demo fixture made from the start-up script) and with 64 data-node
// groups (65 databases). The target of a lone start is 300 ms on an idle machine with a release
// build; with 64 groups, a few seconds. Counter: milliseconds per start.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/zortestd_fixture.h"

namespace {

// One start in a new data folder: the wall time until the port file is there (the fixture looks
// every 2 ms), or a negative number when the server did not come up.
double startOnce(const std::vector<std::string>& extra)
{
    ZorTestServer server;
    auto begin = std::chrono::steady_clock::now();
    bool up = server.start(extra);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    return up ? ms : -1;
}

void run(benchmark::State& state, const std::vector<std::string>& extra)
{
    double total = 0;
    for (auto _ : state) {
        double ms = startOnce(extra);
        if (ms < 0) {
            state.SkipWithError("zortestd ended before it wrote its port file");
            return;
        }
        total += ms;
    }
    state.counters["ms_per_start"] = total / double(state.iterations());
}

void BM_ZortestdStart(benchmark::State& state)
{
    run(state, {});
}
BENCHMARK(BM_ZortestdStart)->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_ZortestdStartDnGroups64(benchmark::State& state)
{
    run(state, {"--dn-groups", "64"});
}
BENCHMARK(BM_ZortestdStartDnGroups64)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
