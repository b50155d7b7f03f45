// VARCHAR text converted to INTEGER, NUMBER, DOUBLE, DATE and TIMESTAMP through varConvert, each
// beside the C library reading the same 256 texts (strtoll, strtod, strptime); values per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "string/oxi_charset.h"
#include "utils/oxi_date_fmt.h"
#include "variant/var_convert.h"
#include "var_bench_env.h"

namespace {

constexpr int kValues = 256;

// Env stores pointers to the characters of these strings, so they must stay alive and unchanged
// for the whole run. They also describe what texts() prints for kDate and kStamp, so the two have
// to change together.
std::string gFormats[2] = {"YYYY-MM-DD HH24:MI:SS", "YYYY-MM-DD HH24:MI:SS.FF"};

struct Env : varbench::Env {
    Env()
    {
        codInitDateEnv();
        env.dateFormat = {gFormats[0].data(), static_cast<CodUint32>(gFormats[0].size()), 0};
        env.timestampFormat = {gFormats[1].data(), static_cast<CodUint32>(gFormats[1].size()), 0};
        // The date model is broken into elements once, before any conversion, while the time stamp
        // model is handed over as text only. There is no benchmark state here to carry an error,
        // so a refused model ends the process.
        if (codTimeFmtValidVerify(&env.dateFormat, &env.dateElmtInfo, COD_TRUE, DTYPE_DATE, nullptr) != 0) {
            abort();
        }
    }
};

Env& benchEnv()
{
    static Env e;
    return e;
}

enum Kind { kInt, kNumber, kDouble, kDate, kStamp };

// Fills the set of a kind on first use and returns that same vector afterwards. Once filled it is
// not touched again, which keeps the raw pointers that variants() takes into its strings valid.
const std::vector<std::string>& texts(Kind kind)
{
    static std::vector<std::string> sets[5];
    std::vector<std::string>& out = sets[kind];
    if (!out.empty()) {
        return out;
    }
    // The seed depends on the kind alone, 42 for kInt up to 46 for kStamp, so varConvert and its C
    // peer read identical texts in every run.
    std::mt19937_64 rng(42 + kind);
    char buf[64];
    for (int i = 0; i < kValues; i++) {
        switch (kind) {
            case kInt:
                snprintf(buf, sizeof(buf), "%d", static_cast<int>(rng()));
                break;
            case kNumber:
                // The whole part runs from -1000000 to 999999: draws of 5 and 7 give -999995.007.
                // A whole part of 0 prints without a sign, so no text lies between -1 and 0.
                snprintf(buf, sizeof(buf), "%lld.%03d", static_cast<long long>(rng() % 2000000) - 1000000,
                         static_cast<int>(rng() % 1000));
                break;
            case kDouble:
                // The quotients reach about 1023541.46, and the smallest above zero is about
                // 0.001, so %.15g stays in plain decimal form and no text has an exponent.
                snprintf(buf, sizeof(buf), "%.15g", static_cast<double>(rng() % 1000000007) / 977.0);
                break;
            case kDate:
            case kStamp: {
                int y = 1900 + static_cast<int>(rng() % 200);
                int mo = 1 + static_cast<int>(rng() % 12);
                // Days stop at 28, which exists in every month, so no drawn date is invalid.
                int d = 1 + static_cast<int>(rng() % 28);
                int h = static_cast<int>(rng() % 24);
                int mi = static_cast<int>(rng() % 60);
                int s = static_cast<int>(rng() % 60);
                int n = snprintf(buf, sizeof(buf), "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
                // n is 19, the length up to the seconds, so the fraction starts on the closing
                // NUL. The padding to six digits (42 becomes .000042) is what runStrptime relies
                // on.
                if (kind == kStamp) {
                    snprintf(buf + n, sizeof(buf) - n, ".%06d", static_cast<int>(rng() % 1000000));
                }
                break;
            }
        }
        out.emplace_back(buf);
    }
    return out;
}

std::vector<Variant> variants(Kind kind)
{
    std::vector<Variant> out;
    for (const std::string& t : texts(kind)) {
        Variant v{};
        v.type = DTYPE_VARCHAR;
        v.vText.str = const_cast<CodChar*>(t.data());
        v.vText.len = static_cast<CodUint32>(t.size());
        out.push_back(v);
    }
    return out;
}

void runVariant(benchmark::State& state, Kind kind, DataType target)
{
    Env& e = benchEnv();
    std::vector<Variant> src = variants(kind);
    // An untimed pass proves that each text converts. The timed loop looks at no result code, so a
    // failing conversion would otherwise be measured as if it were a fast one.
    for (const Variant& v : src) {
        Variant dst{};
        if (varConvert(&e.env, &v, &dst, target) != 0) {
            state.SkipWithError("conversion failed");
            return;
        }
    }
    for (auto _ : state) {
        for (const Variant& v : src) {
            Variant dst;
            benchmark::DoNotOptimize(varConvert(&e.env, &v, &dst, target));
            benchmark::DoNotOptimize(dst);
        }
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_VarcharToInteger(benchmark::State& state) { runVariant(state, kInt, DTYPE_INTEGER); }
void BM_VarcharToNumber(benchmark::State& state) { runVariant(state, kNumber, DTYPE_NUMBER); }
void BM_VarcharToDouble(benchmark::State& state) { runVariant(state, kDouble, DTYPE_DOUBLE); }
void BM_VarcharToDate(benchmark::State& state) { runVariant(state, kDate, DTYPE_DATE); }
void BM_VarcharToTimestamp(benchmark::State& state) { runVariant(state, kStamp, DTYPE_TIMESTAMP); }

void BM_Strtoll(benchmark::State& state)
{
    const std::vector<std::string>& t = texts(kInt);
    for (auto _ : state) {
        for (const std::string& s : t) {
            benchmark::DoNotOptimize(strtoll(s.c_str(), nullptr, 10));
        }
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void runStrtod(benchmark::State& state, Kind kind)
{
    const std::vector<std::string>& t = texts(kind);
    for (auto _ : state) {
        for (const std::string& s : t) {
            benchmark::DoNotOptimize(strtod(s.c_str(), nullptr));
        }
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_StrtodNumberTexts(benchmark::State& state) { runStrtod(state, kNumber); }
void BM_StrtodDoubleTexts(benchmark::State& state) { runStrtod(state, kDouble); }

// strptime and timegm give the seconds; a time stamp's fraction is read after them with strtol.
void runStrptime(benchmark::State& state, Kind kind)
{
    const std::vector<std::string>& t = texts(kind);
    for (auto _ : state) {
        for (const std::string& s : t) {
            // strptime writes the fields its format names, but timegm reads others as well, so the
            // structure is cleared for each text.
            struct tm tm = {};
            const char* end = strptime(s.c_str(), "%Y-%m-%d %H:%M:%S", &tm);
            long long us = static_cast<long long>(timegm(&tm)) * 1000000;
            if (kind == kStamp && end != nullptr && *end == '.') {
                // Six digits are microseconds as they stand, with no scaling. Adding is right
                // before 1970 too: 1969-12-31 23:59:59.250000 gives -1000000 + 250000 = -750000.
                us += strtol(end + 1, nullptr, 10);
            }
            benchmark::DoNotOptimize(us);
        }
    }
    state.SetItemsProcessed(state.iterations() * kValues);
}

void BM_StrptimeDate(benchmark::State& state) { runStrptime(state, kDate); }
void BM_StrptimeTimestamp(benchmark::State& state) { runStrptime(state, kStamp); }

}  // namespace

// Each pair side by side in one run.
BENCHMARK(BM_VarcharToInteger);
BENCHMARK(BM_Strtoll);
BENCHMARK(BM_VarcharToNumber);
BENCHMARK(BM_StrtodNumberTexts);
BENCHMARK(BM_VarcharToDouble);
BENCHMARK(BM_StrtodDoubleTexts);
BENCHMARK(BM_VarcharToDate);
BENCHMARK(BM_StrptimeDate);
BENCHMARK(BM_VarcharToTimestamp);
BENCHMARK(BM_StrptimeTimestamp);
