// Writing and reading "%Y-%m-%d %H:%i:%s" by the percent-token formats, side by side with the C
// library (gmtime_r + strftime, and strptime + timegm).
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "string/oxi_charset.h"
#include "utils/oxi_date.h"
#include "utils/oxi_date_fmt.h"
#include "utils/oxi_date_my.h"

namespace {

constexpr size_t kValues = 4096;
// Both formats describe the same 19 characters; only the minutes and seconds are spelled
// differently, %i and %s here against %M and %S for the C library. A change to one needs the same
// change in the other.
const char kFormat[] = "%Y-%m-%d %H:%i:%s";
const char kCFormat[] = "%Y-%m-%d %H:%M:%S";

// Whole-second time stamps from 1970 to 2100, the C library's domain and ours.
const std::vector<CodDate>& stamps()
{
    static std::vector<CodDate> v = [] {
        std::mt19937_64 rng(11);
        std::vector<CodDate> r(kValues);
        for (CodDate& d : r) {
            // Scaling whole seconds leaves the microseconds at zero. The formats have no fraction,
            // so writing a stamp and reading it back loses nothing.
            d = static_cast<CodDate>(rng() % 4102444800ULL) * 1000000;
        }
        return r;
    }();
    return v;
}

// The same values as text.
const std::vector<std::string>& texts()
{
    // Text k is stamp k, because the loop follows the order of stamps(). The C library writes
    // them, so the input of the read benchmarks does not depend on the percent-token writer being
    // measured.
    static std::vector<std::string> v = [] {
        std::vector<std::string> r;
        for (CodDate d : stamps()) {
            time_t t = static_cast<time_t>(d / 1000000);
            struct tm tm;
            gmtime_r(&t, &tm);
            char buf[32];
            strftime(buf, sizeof(buf), kCFormat, &tm);
            r.emplace_back(buf);
        }
        return r;
    }();
    return v;
}

void BM_WritePercentFormat(benchmark::State& state)
{
    codInitDateEnv();
    const std::vector<CodDate>& v = stamps();
    CodText fmt = {const_cast<CodChar*>(kFormat), sizeof(kFormat) - 1, 0};
    char buf[64];
    CodText out = {buf, 0, 0};
    size_t i = 0;
    for (auto _ : state) {
        // The format goes in as plain text on each call, and sizeof(buf) is the room available in
        // out. A failure ends the benchmark, so no error path enters the figure.
        if (codTimestamp2TextByFmt(v[i++ % kValues], 0, &fmt, &out, sizeof(buf), COD_FALSE, COD_FALSE) != 0) {
            state.SkipWithError("write failed");
            return;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WritePercentFormat);

void BM_WriteStrftime(benchmark::State& state)
{
    const std::vector<CodDate>& v = stamps();
    char buf[64];
    size_t i = 0;
    for (auto _ : state) {
        time_t t = static_cast<time_t>(v[i++ % kValues] / 1000000);
        struct tm tm;
        gmtime_r(&t, &tm);
        size_t n = strftime(buf, sizeof(buf), kCFormat, &tm);
        benchmark::DoNotOptimize(n);
        benchmark::DoNotOptimize(buf);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WriteStrftime);

void BM_ReadPercentFormat(benchmark::State& state)
{
    codInitDateEnv();
    const std::vector<std::string>& v = texts();
    CodText fmt = {const_cast<CodChar*>(kFormat), sizeof(kFormat) - 1, 0};
    MyShortTimeElmt o{ASCII, COD_FALSE, COD_FALSE};
    size_t i = 0;
    for (auto _ : state) {
        const std::string& s = v[i++ % kValues];
        CodText text = {const_cast<CodChar*>(s.data()), static_cast<CodUint32>(s.size()), 0};
        // Cleared for each text: the format names no fraction, so a field the reader leaves alone
        // is zero and not a leftover that codGetDate would pick up.
        CodDateStruct ds = {};
        if (convMyDateTextToDateWithFmt(&text, &fmt, &ds, &o) != 0) {
            state.SkipWithError("read failed");
            return;
        }
        CodDate value;
        // Joins the separate fields into one CodDate, the counterpart of timegm in the peer, so
        // both read benchmarks end with a single time value.
        codGetDate(&value, &ds);
        benchmark::DoNotOptimize(value);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadPercentFormat);

void BM_ReadStrptime(benchmark::State& state)
{
    const std::vector<std::string>& v = texts();
    size_t i = 0;
    for (auto _ : state) {
        const std::string& s = v[i++ % kValues];
        struct tm tm = {};
        const char* end = strptime(s.c_str(), kCFormat, &tm);
        // timegm takes the fields as UTC, matching the gmtime_r that wrote the texts. mktime would
        // apply the local time zone, giving other values and adding zone rules to the measured
        // time.
        time_t t = timegm(&tm);
        benchmark::DoNotOptimize(end);
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ReadStrptime);

}  // namespace
