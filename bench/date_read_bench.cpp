// Reading date text by the default DATE model (model text and pre-parsed rows) side by side with the
// C library's strptime + timegm on the same texts, and parsing interval texts beside sscanf.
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
#include "utils/oxi_date_read.h"
#include "utils/oxi_interval.h"
#include "variant/var_defs.h"

namespace {

// Generates 4096 date texts and 4096 interval texts of each kind from fixed seeds, then times how
// fast they are parsed. The texts are built once, on first use and ahead of the timed loop, so the
// parsers compared on one kind read the same strings in the same order. Each loop takes the next
// text modulo kTexts, parses it and hands the result to DoNotOptimize. A failed parse ends the
// benchmark with an error instead of being counted.
constexpr size_t kTexts = 4096;

// "YYYY-MM-DD HH24:MI:SS" texts of instants from 1970 to 2100 (the C library's domain and ours).
const std::vector<std::string>& dateTexts()
{
    static std::vector<std::string> v = [] {
        std::mt19937_64 rng(7);
        std::vector<std::string> r(kTexts);
        for (std::string& s : r) {
            // The modulus is 2100-01-01 00:00:00 UTC in seconds since 1970, so the latest possible
            // text is 2099-12-31 23:59:59.
            time_t t = static_cast<time_t>(rng() % 4102444800ULL);
            struct tm tm;
            gmtime_r(&t, &tm);
            char buf[32];
            strftime(buf, sizeof(buf), "%Y-%m-%d %H:%M:%S", &tm);
            s = buf;
        }
        return r;
    }();
    return v;
}

// Day-to-second texts of intervals within +-100000 days, and year-to-month texts.
const std::vector<std::string>& intervalTexts(bool dayToSecond)
{
    static std::vector<std::string> ds;
    static std::vector<std::string> ym;
    std::vector<std::string>& v = dayToSecond ? ds : ym;
    if (v.empty()) {
        std::mt19937_64 rng(11);
        v.resize(kTexts);
        for (std::string& s : v) {
            char buf[48];
            CodText t = {buf, 0, 0};
            if (dayToSecond) {
                // Half the modulus is 100000 days in microseconds (100000 * 86400 * 1000000), so a
                // remainder of 0 gives -100000 days and the largest gives one microsecond short of
                // +100000 days. The cast to the signed type comes before the subtraction because
                // the unsigned remainder would wrap below zero.
                codDSInterval2Text(static_cast<CodDSInterval>(rng() % 17280000000000000ULL) - 8640000000000000LL, &t,
                                   sizeof(buf));
            } else {
                // 1200000 months are 100000 years, taken off after the cast for the same reason.
                codYMInterval2Text(static_cast<CodYMInterval>(rng() % 2400000) - 1200000, &t, sizeof(buf));
            }
            s.assign(t.str, t.len);
        }
    }
    return v;
}

void readDates(benchmark::State& state, bool preParsed)
{
    codInitDateEnv();
    const std::vector<std::string>& texts = dateTexts();
    DateTimeElmtInfo info;
    // Both modes verify the model and fill info before timing starts; they differ only in what the
    // loop passes on.
    if (codTimeFmtValidVerify(&gDefaultDateFormat, &info, COD_FALSE, DTYPE_DATE, nullptr) != 0) {
        state.SkipWithError("model refused");
        return;
    }
    size_t i = 0;
    for (auto _ : state) {
        const std::string& s = texts[i++ % kTexts];
        CodText text = {const_cast<CodChar*>(s.data()), static_cast<CodUint32>(s.size()), 0};
        // A fresh, zeroed member per text: without preParsed the element list stays empty and
        // codText2Date has only the model text to go by, so working that out counts as measured
        // time.
        DateTimeElmtMember m{};
        m.fmt = &gDefaultDateFormat;
        if (preParsed) {
            m.arrayElmtId = info.arrayElmtId;
            m.elmtCount = info.elmtCount;
        }
        CodDate d;
        if (codText2Date(&text, &m, &d) != 0) {
            state.SkipWithError("read failed");
            return;
        }
        benchmark::DoNotOptimize(d);
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_Text2DateModel(benchmark::State& state)
{
    readDates(state, false);
}
BENCHMARK(BM_Text2DateModel);

void BM_Text2DatePreParsed(benchmark::State& state)
{
    readDates(state, true);
}
BENCHMARK(BM_Text2DatePreParsed);

void BM_StrptimeTimegm(benchmark::State& state)
{
    const std::vector<std::string>& texts = dateTexts();
    size_t i = 0;
    for (auto _ : state) {
        const std::string& s = texts[i++ % kTexts];
        struct tm tm;
        // strptime need only set the fields its format names, so the rest must start from zero
        // before timegm reads the structure.
        memset(&tm, 0, sizeof(tm));
        if (strptime(s.c_str(), "%Y-%m-%d %H:%M:%S", &tm) == nullptr) {
            state.SkipWithError("strptime failed");
            return;
        }
        time_t t = timegm(&tm);
        benchmark::DoNotOptimize(t);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StrptimeTimegm);

void BM_Text2DSInterval(benchmark::State& state)
{
    const std::vector<std::string>& texts = intervalTexts(true);
    CodIntervalAssist shape = {DSI_DAY, DSI_SECOND, 9, 6};
    size_t i = 0;
    for (auto _ : state) {
        const std::string& s = texts[i++ % kTexts];
        CodText text = {const_cast<CodChar*>(s.data()), static_cast<CodUint32>(s.size()), 0};
        CodDSInterval v;
        if (codText2DSInterval(&text, UTF8, &shape, &v) != 0) {
            state.SkipWithError("parse failed");
            return;
        }
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Text2DSInterval);

// The same texts through sscanf, checking nothing: a floor for any parser of this form.
void BM_SscanfDSInterval(benchmark::State& state)
{
    const std::vector<std::string>& texts = intervalTexts(true);
    size_t i = 0;
    for (auto _ : state) {
        const std::string& s = texts[i++ % kTexts];
        char sign;
        unsigned d, h, m, sec, us;
        // %c takes the leading sign, which must be present or it would swallow the first digit of
        // the days; a return of 6 means that all conversions succeeded.
        if (sscanf(s.c_str(), "%c%u %u:%u:%u.%u", &sign, &d, &h, &m, &sec, &us) != 6) {
            state.SkipWithError("sscanf failed");
            return;
        }
        // Folds the fields into microseconds, widened first because 100000 days need about
        // 8.64e15. For example, +1 02:03:04.000005 is 93784 seconds and so gives 93784000005.
        // Adding us unscaled relies on a fraction of six digits.
        long long v = ((((static_cast<long long>(d) * 24 + h) * 60 + m) * 60 + sec) * 1000000 + us);
        benchmark::DoNotOptimize(sign == '-' ? -v : v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SscanfDSInterval);

void BM_Text2YMInterval(benchmark::State& state)
{
    const std::vector<std::string>& texts = intervalTexts(false);
    CodIntervalAssist shape = {YMI_YEAR, YMI_MONTH, 9, 6};
    size_t i = 0;
    for (auto _ : state) {
        const std::string& s = texts[i++ % kTexts];
        CodText text = {const_cast<CodChar*>(s.data()), static_cast<CodUint32>(s.size()), 0};
        CodYMInterval v;
        if (codText2YMInterval(&text, UTF8, &shape, &v) != 0) {
            state.SkipWithError("parse failed");
            return;
        }
        benchmark::DoNotOptimize(v);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Text2YMInterval);

}  // namespace
