// Decimal text to double against fast_float and glibc's strtod, side by side on the same texts:
// shortest round-trip texts of random doubles, short fixed-point data values, and the mix of
// hard cases of the unit test. The first benchmark checks 10^6 inputs bit for bit against strtod
// (ZOR_STRTOD_CASES overrides the count) and fails the run on any difference. The last one times
// the 768-digit decimal alone, which the conversion keeps for what the second stage cannot bound.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#ifdef ZOR_HAVE_FAST_FLOAT
#include <fast_float/fast_float.h>
#endif

#include "charset/oxi_strtod.h"
#include "charset/oxi_strtod_internal.h"
#include "infra/charset/strtod_cases.h"

namespace {

// Times several decimal-to-double conversions over the same in-memory texts, after a first
// benchmark has compared the results with strtod. Three makers build 10000 texts each from fixed
// seeds, and inputs() keeps them for the whole run, so each converter sees identical data. A
// timing loop converts a whole set per iteration and adds up the results to keep the work alive;
// finish() then turns the set's text count and byte total into rates.
struct Inputs {
    std::vector<std::string> texts;
    size_t bytes = 0;
};

Inputs makeShortest()
{
    Inputs in;
    std::mt19937_64 rng(99);
    char buf[64];
    // Loops on the number of texts kept, not on draws, because infinities and NaNs are skipped and
    // the set must still reach 10000.
    while (in.texts.size() < 10000) {
        CodUint64 bits = rng();
        double d;
        // Random bits rather than a random value spread the doubles over the whole exponent range,
        // very small and very large ones included.
        memcpy(&d, &bits, 8);
        if (!std::isfinite(d)) {
            continue;
        }
        // The shortest text that reads back to d.
        for (int p = 1; p <= 17; p++) {
            // 17 significant digits identify any double, so the loop ends with a text that reads
            // back. 0.1 stops at p = 1, while 1.0 / 3 needs 16 digits.
            snprintf(buf, sizeof(buf), "%.*g", p, d);
            if (strtod(buf, nullptr) == d) {
                break;
            }
        }
        in.texts.emplace_back(buf);
        in.bytes += in.texts.back().size();
    }
    return in;
}

Inputs makeDataValues()
{
    Inputs in;
    std::mt19937_64 rng(7);
    char buf[64];
    for (int i = 0; i < 10000; i++) {
        // Prices, measurements: up to 9 integer digits and 0 to 4 decimals.
        int decimals = static_cast<int>(rng() % 5);
        // Gives 0 to 9999999.99. A draw of 123456789 becomes 1234567.89, printed as 1234567.9 with
        // one decimal and 1234567.8900 with four.
        double v = static_cast<double>(rng() % 1000000000) / 100.0;
        snprintf(buf, sizeof(buf), "%.*f", decimals, v);
        in.texts.emplace_back(buf);
        in.bytes += in.texts.back().size();
    }
    return in;
}

Inputs makeHard()
{
    Inputs in;
    zor::test::StrtodCaseGen gen(0xBE11C4);
    std::string s;
    for (int i = 0; i < 10000; i++) {
        gen.next(s);
        in.texts.push_back(s);
        in.bytes += s.size();
    }
    return in;
}

const Inputs& inputs(int which)
{
    // The first call builds all three sets, whichever is asked for. Benchmarks call this before
    // their loop, so that cost stays out of the timing.
    static const Inputs shortest = makeShortest();
    static const Inputs data = makeDataValues();
    static const Inputs hard = makeHard();
    return which == 0 ? shortest : which == 1 ? data : hard;
}

void finish(benchmark::State& state, const Inputs& in)
{
    // One iteration converts the whole set, so the totals are iterations times its size: 3
    // iterations over 10000 texts are 30000 items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * in.texts.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.bytes));
}

void BM_StrtodCorrectness(benchmark::State& state)
{
    long count = 1000000;
    if (const char* env = getenv("ZOR_STRTOD_CASES")) {
        count = strtol(env, nullptr, 10);
    }
    long mismatches = 0;
    for (auto _ : state) {
        zor::test::StrtodCaseGen gen(0x5712D0D);
        std::string s;
        for (long i = 0; i < count; i++) {
            gen.next(s);
            double ours;
            strtodResult r = codStrtoDouble(s.data(), s.data() + s.size(), &ours, FORMAT_GENERAL);
            double theirs = strtod(s.c_str(), nullptr);
            // Comparing bytes tells 0.0 from -0.0, which == would treat as equal. The error code
            // is tested first, so ours is not looked at after a failed conversion.
            if (r.ec != 0 || memcmp(&ours, &theirs, 8) != 0) {
                // Every mismatch is counted, but only the first five are printed.
                if (++mismatches <= 5) {
                    fprintf(stderr, "mismatch: %s\n", s.c_str());
                }
            }
        }
    }
    state.counters["inputs"] = static_cast<double>(count);
    state.counters["mismatches"] = static_cast<double>(mismatches);
    if (mismatches != 0) {
        state.SkipWithError("codStrtoDouble differs from strtod");
    }
}
BENCHMARK(BM_StrtodCorrectness)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CodStrtoDouble(benchmark::State& state)
{
    const Inputs& in = inputs(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        double sum = 0;
        for (const auto& t : in.texts) {
            double v;
            codStrtoDouble(t.data(), t.data() + t.size(), &v, FORMAT_GENERAL);
            // The sum only makes each result needed; its value means nothing and may overflow to
            // infinity with the shortest set.
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    finish(state, in);
}
BENCHMARK(BM_CodStrtoDouble)->Arg(0)->Arg(1)->Arg(2)->ArgName("shortest/data/hard");

#ifdef ZOR_HAVE_FAST_FLOAT
void BM_FastFloat(benchmark::State& state)
{
    const Inputs& in = inputs(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        double sum = 0;
        for (const auto& t : in.texts) {
            double v;
            fast_float::from_chars(t.data(), t.data() + t.size(), v);
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
    }
    finish(state, in);
}
BENCHMARK(BM_FastFloat)->Arg(0)->Arg(1)->Arg(2)->ArgName("shortest/data/hard");
#endif

void BM_Strtod(benchmark::State& state)
{
    const Inputs& in = inputs(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        double sum = 0;
        for (const auto& t : in.texts) {
            // strtod finds the end by the terminating zero, so it gets c_str(), where the other
            // converters get an end pointer.
            sum += strtod(t.c_str(), nullptr);
        }
        benchmark::DoNotOptimize(sum);
    }
    finish(state, in);
}
BENCHMARK(BM_Strtod)->Arg(0)->Arg(1)->Arg(2)->ArgName("shortest/data/hard");

void BM_DecimalFallback(benchmark::State& state)
{
    const Inputs& in = inputs(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CodUint64 sum = 0;
        for (const auto& t : in.texts) {
            CodDecimal d;
            parseDecimal(t.data(), t.data() + t.size(), &d);
            CodAdjustedMantissa am = decimalCompute(&d);
            // Adds the raw mantissa and exponent without building a double, so only the decimal
            // path is timed. A negative power2 wraps in the unsigned sum, which is well defined.
            sum += am.mantissa + static_cast<CodUint64>(am.power2);
        }
        benchmark::DoNotOptimize(sum);
    }
    finish(state, in);
}
// The arguments are the set numbers of inputs(): 0 is shortest and 2 is hard; the data set is not
// run here.
BENCHMARK(BM_DecimalFallback)->Arg(0)->Arg(2)->ArgName("shortest/data/hard");

}  // namespace
