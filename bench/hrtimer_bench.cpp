// 10^5 timer starts and cancels on a running timer base: every timer is started far in the
// future (so none fires) and then cancelled, in the order a server's time-outs are set and
// cleared; the tree holds up to 10^5 timers in between.
#include <benchmark/benchmark.h>

#include <vector>

#include "utils/oxi_hrtimer.h"
#include "utils/oxi_timer.h"

namespace {

constexpr int kTimers = 100000;

CodBool never(OxiHrtimer*)
{
    return COD_FALSE;
}

void BM_HrtimerStartCancel(benchmark::State& state)
{
    OxiHrtimerBase base;
    hrtimerBaseStartup(&base, nullptr);
    std::vector<OxiHrtimer> timers(kTimers);
    for (auto& t : timers) {
        hrtimerInit(&t, &base, never);
    }
    CodDate later = static_cast<CodDate>(codGetMonotonicTime()) + 3600000000ll;
    for (auto _ : state) {
        for (int i = 0; i < kTimers; i++) {
            // Spread expiries so the tree is a real tree, not one long run of equal keys.
            hrtimerStart(&timers[i], later + (i * 7919) % kTimers);
        }
        for (auto& t : timers) {
            hrtimerCancel(&t);
        }
    }
    hrtimerBaseDestroy(&base);
    state.SetItemsProcessed(state.iterations() * kTimers * 2);
}
BENCHMARK(BM_HrtimerStartCancel)->Unit(benchmark::kMillisecond);

}  // namespace
