// An incident storm on tmpfs: oxiThrowIncident while the repository already holds N incidents of
// the last day (N = 10^3 and 10^5), with one key over and over (flood control drops nearly all)
// and with a new key each time (a record and a problem each). The time per incident at 10^5 is
// meant to stay within twice the time at 10^3.
#include <benchmark/benchmark.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "adr/oxi_adr.h"
#include "adr/oxi_log_base.h"
#include "error/oxi_error_base.h"
#include "utils/oxi_timer_internal.h"

namespace {

// 2024-03-05 14:07:09 UTC; each reading is a microsecond later, all within one day.
CodDate gClock = 1709647629000000LL;
CodDate benchClock()
{
    return gClock++;
}

void quiet(CodLogLevel, CodInt32, const CodChar*, const CodChar*, CodInt32, const CodChar*, ...) {}

struct Repository {
    std::string dir;

    explicit Repository(long held)
    {
        char tmpl[] = "/dev/shm/zor_adr_bench_XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            abort();
        }
        dir = tmpl;
        if (oxiInitAdr(dir.data(), nullptr, COD_TRUE, COD_FALSE) != 0) {
            abort();
        }
        for (long i = 0; i < held; i++) {
            char arg[32];
            snprintf(arg, sizeof(arg), "held%ld", i);
            if (!oxiThrowIncident(1, 101, arg, const_cast<CodChar*>("held"))) {
                abort();
            }
        }
    }
    ~Repository()
    {
        adrDestory();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

void BM_IncidentStorm(benchmark::State& state)
{
    codSetClockReader(benchClock);
    codSetLogCallback(quiet);
    bool sameKey = state.range(1) == 0;
    Repository repo(state.range(0));
    long n = 0;
    for (auto _ : state) {
        char arg[32];
        snprintf(arg, sizeof(arg), sameKey ? "storm" : "new%ld", n++);
        benchmark::DoNotOptimize(oxiThrowIncident(2, 101, arg, const_cast<CodChar*>("storm %ld"), n));
    }
    codCleanError();
    codSetClockReader(nullptr);
}

}  // namespace

BENCHMARK(BM_IncidentStorm)
    ->ArgNames({"held", "newKeys"})
    ->Args({1000, 0})
    ->Args({100000, 0})
    ->Args({1000, 1})
    ->Args({100000, 1})
    ->Iterations(20000)
    ->Unit(benchmark::kMicrosecond);
