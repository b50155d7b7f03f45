// Breaking down time stamps and writing them by a format model, side by side with the C library
// (gmtime_r, and gmtime_r + strftime with the microseconds appended).
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "utils/oxi_date.h"
#include "utils/oxi_date_fmt.h"
#include "variant/var_defs.h"

namespace {

// A power of two, so the unsigned i++ % kValues in the timed loops reduces to a bit mask instead
// of a division. Cycling through many values also keeps branches from being learned from one date.
constexpr size_t kValues = 4096;

// Time stamps from 1970 to 2100 (the C library's domain and ours), with microseconds.
const std::vector<CodDate>& stamps()
{
    static std::vector<CodDate> v = [] {
        std::mt19937_64 rng(7);
        std::vector<CodDate> r(kValues);
        for (CodDate& d : r) {
            // The bound itself is excluded and no value is negative. That lets the C peers split a
            // stamp with plain / and %, which round toward zero and would give a negative fraction
            // before 1970.
            d = static_cast<CodDate>(rng() % 4102444800000000ULL);
        }
        return r;
    }();
    return v;
}

const char kModel[] = "YYYY-MM-DD HH24:MI:SS.FF";

void BM_GetDateStruct(benchmark::State& state)
{
    const std::vector<CodDate>& v = stamps();
    size_t i = 0;
    CodDateStruct ds;
    for (auto _ : state) {
        codGetDateStruct(v[i++ % kValues], &ds);
        benchmark::DoNotOptimize(ds);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GetDateStruct);

void BM_GmtimeR(benchmark::State& state)
{
    const std::vector<CodDate>& v = stamps();
    size_t i = 0;
    struct tm tm;
    for (auto _ : state) {
        // The division is timed too, since gmtime_r takes whole seconds; the microseconds are
        // dropped on this side.
        time_t t = static_cast<time_t>(v[i++ % kValues] / 1000000);
        gmtime_r(&t, &tm);
        benchmark::DoNotOptimize(tm);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GmtimeR);

// Times codTimestamp2Text with or without the model parsed beforehand. The model is verified once
// outside the loop in both cases; preParsed only decides whether the resulting elements are passed
// on. Without them the call gets just the model's text, so the gap between the two benchmarks
// shows what the elements save.
void runModel(benchmark::State& state, bool preParsed)
{
    codInitDateEnv();
    const std::vector<CodDate>& v = stamps();
    CodText fmt = {const_cast<CodChar*>(kModel), sizeof(kModel) - 1, 0};
    DateTimeElmtInfo info;
    if (codTimeFmtValidVerify(&fmt, &info, COD_FALSE, DTYPE_TIMESTAMP, nullptr) != 0) {
        state.SkipWithError("model refused");
        return;
    }
    char buf[64];
    CodText out = {buf, 0, 0};
    size_t i = 0;
    for (auto _ : state) {
        // Built anew in each iteration, so nothing a call may have stored in it reaches the next
        // one. The elements it borrows belong to info, which outlives the loop.
        DateTimeElmtMember m{};
        m.fmt = &fmt;
        if (preParsed) {
            m.arrayElmtId = info.arrayElmtId;
            m.elmtCount = info.elmtCount;
        }
        if (codTimestamp2Text(v[i++ % kValues], &m, &out, sizeof(buf)) != 0) {
            state.SkipWithError("write failed");
            return;
        }
        benchmark::DoNotOptimize(out.len);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Timestamp2Text(benchmark::State& state)
{
    runModel(state, false);
}
BENCHMARK(BM_Timestamp2Text);

void BM_Timestamp2TextPreParsed(benchmark::State& state)
{
    runModel(state, true);
}
BENCHMARK(BM_Timestamp2TextPreParsed);

void BM_GmtimeStrftime(benchmark::State& state)
{
    const std::vector<CodDate>& v = stamps();
    char buf[64];
    size_t i = 0;
    struct tm tm;
    for (auto _ : state) {
        CodDate d = v[i++ % kValues];
        time_t t = static_cast<time_t>(d / 1000000);
        gmtime_r(&t, &tm);
        size_t n = strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
        // The remainder is padded to six digits, so a stamp of 1500042 ends in .500042. It is
        // written at offset n, over the NUL that strftime left.
        n += static_cast<size_t>(snprintf(buf + n, sizeof(buf) - n, ".%06d", static_cast<int>(d % 1000000)));
        benchmark::DoNotOptimize(n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_GmtimeStrftime);

}  // namespace
