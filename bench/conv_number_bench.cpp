// INTEGER->VARCHAR, DOUBLE->VARCHAR, TIMESTAMP->VARCHAR and INTEGER->NUMBER through varConvert,
// each beside its peer doing the same work on the same 256 values (std::to_chars, snprintf
// "%.17g", gmtime_r + strftime with the fraction, a hand-written fill of the decimal record).
// For the two INTEGER pairs both sides make the same result: the peer checks NULL, writes the
// target's type into the same typed value and then the record, or the text made by to_chars into
// a scratch area and copied to the sink, which the value then points at (the library writes its
// digits into its work stack and points the value at them).
// Both run batch by batch in turn so that both see the same machine: the ratio is the figure
// (library time over peer time; below 1 the library is faster).
#include <benchmark/benchmark.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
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

std::string gTimestampFormat = "YYYY-MM-DD HH24:MI:SS.FF";

struct Env : varbench::Env {
    Env()
    {
        codInitDateEnv();
        env.timestampFormat = {gTimestampFormat.data(), static_cast<CodUint32>(gTimestampFormat.size()), 0};
    }
};

Env& benchEnv()
{
    static Env e;
    return e;
}

std::vector<Variant> values(DataType type)
{
    std::mt19937_64 rng(11);
    std::vector<Variant> out(kValues);
    for (Variant& v : out) {
        v = Variant{};
        v.type = static_cast<CodUint8>(type);
        switch (type) {
            case DTYPE_INTEGER:
                v.vInt32 = static_cast<CodInt32>(rng());
                break;
            case DTYPE_DOUBLE:
                v.vDouble = std::ldexp(static_cast<double>(rng() % 1000000007) - 5e8, static_cast<int>(rng() % 80) - 40);
                break;
            default:
                // 1900 to 2100, microseconds
                v.vTimestamp.stamp = static_cast<CodInt64>(rng() % 6311433600000000ULL) - 2208988800000000LL;
                v.vTimestamp.precision = 6;
                break;
        }
    }
    return out;
}

struct Sink {
    char text[kValues][40];
    CodNumber numbers[kValues];
};

// The peers: the same values to the same results without the typed-value layer.
CodResult peer(DataType src, DataType dst, const Variant& v, Variant& res, Sink& sink, int i)
{
    char* out = sink.text[i];
    if (src == DTYPE_INTEGER) {
        if (v.isNull) {
            res.vInt64 = 0;
            res.ctrl = 0;
            res.type = static_cast<CodUint8>(dst);
            res.isNull = COD_TRUE;
            return 0;
        }
        res.ctrl = dst;
        if (dst == DTYPE_NUMBER) {
            CodNumber& n = res.vNumber;
            CodInt64 x = v.vInt32;
            n.value.item64[0] = static_cast<CodUint64>(x < 0 ? -x : x);
            n.value.item64[1] = 0;
            n.sign = x < 0 ? 1 : 0;
            n.unused = 0;
            n.exp = 0;
            return 0;
        }
        char scratch[16];
        std::to_chars_result r = std::to_chars(scratch, scratch + sizeof(scratch), v.vInt32);
        if (r.ec != std::errc()) {
            return -1;
        }
        CodUint32 len = static_cast<CodUint32>(r.ptr - scratch);
        memcpy(out, scratch, len);
        res.vText.str = out;
        res.vText.len = len;
        return 0;
    }
    if (src == DTYPE_DOUBLE) {
        return snprintf(out, 40, "%.17g", v.vDouble) > 0 ? 0 : -1;
    }
    CodInt64 us = v.vTimestamp.stamp;
    CodInt64 sec = us >= 0 ? us / 1000000 : -((-us + 999999) / 1000000);
    time_t t = static_cast<time_t>(sec);
    struct tm tmv;
    gmtime_r(&t, &tmv);
    size_t n = strftime(out, 40, "%Y-%m-%d %H:%M:%S", &tmv);
    return snprintf(out + n, 40 - n, ".%06lld", static_cast<long long>(us - sec * 1000000)) > 0 ? 0 : -1;
}

template <bool Library>
bool batch(Env& e, DataType src, DataType dst, const std::vector<Variant>& in, std::vector<Variant>& out,
           Sink& sink)
{
    for (int i = 0; i < kValues; i++) {
        CodResult r = Library ? varConvert(&e.env, &in[i], &out[i], dst) : peer(src, dst, in[i], out[i], sink, i);
        if (r != 0) {
            return false;
        }
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::DoNotOptimize(&sink);
    benchmark::ClobberMemory();
    return true;
}

void sideBySide(benchmark::State& state, DataType src, DataType dst)
{
    using Clock = std::chrono::steady_clock;
    Env& e = benchEnv();
    std::vector<Variant> in = values(src);
    std::vector<Variant> out(kValues);
    static Sink sink;
    double library = 0;
    double direct = 0;
    bool libraryFirst = true;
    for (auto _ : state) {
        for (int k = 0; k < 2; k++) {
            bool lib = (k == 0) == libraryFirst;
            auto t0 = Clock::now();
            bool ok = lib ? batch<true>(e, src, dst, in, out, sink) : batch<false>(e, src, dst, in, out, sink);
            auto t1 = Clock::now();
            if (!ok) {
                state.SkipWithError("conversion failed");
                return;
            }
            (lib ? library : direct) += std::chrono::duration<double, std::nano>(t1 - t0).count();
        }
        libraryFirst = !libraryFirst;
    }
    double n = static_cast<double>(state.iterations()) * kValues;
    state.counters["varConvert_Mvals"] = n / library * 1e3;
    state.counters["peer_Mvals"] = n / direct * 1e3;
    state.counters["ratio"] = library / direct;
}

void BM_IntegerVarcharVsToChars(benchmark::State& s) { sideBySide(s, DTYPE_INTEGER, DTYPE_VARCHAR); }
void BM_DoubleVarcharVsSnprintf(benchmark::State& s) { sideBySide(s, DTYPE_DOUBLE, DTYPE_VARCHAR); }
void BM_TimestampVarcharVsStrftime(benchmark::State& s) { sideBySide(s, DTYPE_TIMESTAMP, DTYPE_VARCHAR); }
void BM_IntegerNumberVsFill(benchmark::State& s) { sideBySide(s, DTYPE_INTEGER, DTYPE_NUMBER); }

BENCHMARK(BM_IntegerVarcharVsToChars);
BENCHMARK(BM_DoubleVarcharVsSnprintf);
BENCHMARK(BM_TimestampVarcharVsStrftime);
BENCHMARK(BM_IntegerNumberVsFill);

}  // namespace
