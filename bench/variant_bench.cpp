// varConvert on the hot pairs (INTEGER->BIGINT, NUMBER->NUMBER with a scale change, VARCHAR->
// VARCHAR, VARCHAR->NUMBER, DATE->TIMESTAMP) beside a hand-written switch doing the same work
// (NULL and same-type checks, then the conversion and the target's applier), over 256 values.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "number/oxi_number.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "variant/var_convert.h"
#include "var_bench_env.h"

namespace {

// Size of every input and output vector, and the divisor that turns a batch's time into time per
// value.
constexpr int kValues = 256;

using Env = varbench::Env;

Env& benchEnv()
{
    // Built on the first call and shared by all the benchmarks here, so setting up the work stack
    // is never part of a timed loop.
    static Env e;
    return e;
}

// The same work written out by hand: what varConvert plus the applier replace.
__attribute__((noinline)) CodResult switchConvert(const VariantEnv* env, const Variant* src, Variant* dst,
                                                  DataType dstType, ConvDesc* desc)
{
    // Tested before the types, so a null converts to any target, even a pair the switch below
    // refuses, and the applier is not reached.
    if (src->isNull) {
        dst->vInt64 = 0;
        dst->ctrl = 0;
        dst->type = static_cast<CodUint8>(dstType);
        dst->isNull = COD_TRUE;
        return 0;
    }
    // A plain structure copy: for a text the target shares the source's characters, which must
    // therefore stay alive as long as the target is read.
    if (src->type == dstType) {
        *dst = *src;
    } else {
        dst->ctrl = 0;
        dst->type = static_cast<CodUint8>(dstType);
        // Only the pairs measured here are handled; any other combination gives -1, which batch
        // turns into a failed run.
        switch (src->type) {
            case DTYPE_INTEGER:
                switch (dstType) {
                    case DTYPE_BIGINT:
                        dst->vInt64 = src->vInt32;
                        break;
                    default:
                        return -1;
                }
                break;
            case DTYPE_VARCHAR:
                switch (dstType) {
                    case DTYPE_NUMBER:
                        if (codNumberFromText(&src->vText, nullptr, nullptr, &dst->vNumber, env->charset) != 0) {
                            return -1;
                        }
                        break;
                    default:
                        return -1;
                }
                break;
            case DTYPE_DATE:
                switch (dstType) {
                    case DTYPE_TIMESTAMP:
                        // A DATE has no precision: six digits with a fraction, else none.
                        dst->vTimestamp.stamp = src->vDate;
                        // The dates from fillFixed are multiples of 5,400,000,000, that is
                        // 86,400,000,000 / 16, so the remainder is 0 and this benchmark takes the
                        // branch with precision 0.
                        dst->vTimestamp.precision = src->vDate % 1000000 != 0 ? 6 : 0;
                        break;
                    default:
                        return -1;
                }
                break;
            default:
                return -1;
        }
    }
    // batch passes null when the pair has apply off, which ends the work after the conversion.
    if (desc == nullptr) {
        return 0;
    }
    switch (dstType) {
        case DTYPE_NUMBER:
            // A scale of -128 leaves the number unrounded. descOf sets precision 20 and scale 2,
            // so the benchmark does take the rounding path.
            return desc->typeDesc.extraVals.scale == -128
                       ? 0
                       : codNumberRound(&dst->vNumber, desc->typeDesc.extraVals.precision, desc->typeDesc.extraVals.scale);
        case DTYPE_VARCHAR: {
            // The applier's checks: character semantics, the limit, a number source to re-render.
            if (desc->typeDesc.isChar && gMaxCharWidth[env->charset] > 1) {
                return -1;
            }
            // The limit is 65534 while the size is pending, else the declared size. With descOf's
            // 100, an eight-character text such as -1234.56 passes.
            CodUint32 limit = desc->isPendingSize ? 65534 : desc->typeDesc.size;
            if (dst->vText.len > limit) {
                return -1;
            }
            // A text shorter than the limit is refused only when the descriptor names a number
            // source and ignoreFill is off. descOf names VARCHAR for a VARCHAR target, so here
            // short texts are accepted.
            bool numberSource = desc->srcType == DTYPE_NUMBER || desc->srcType == DTYPE_NUMERIC_FLOAT;
            return dst->vText.len == limit || desc->ignoreFill || !numberSource ? 0 : -1;
        }
        default:
            return 0;
    }
}

// apply tells whether the descriptor step follows the conversion, in both the library's and the
// hand-written way.
struct Pair {
    DataType srcType;
    DataType dstType;
    bool apply;
};

// The text variants point into texts, so the caller must keep that vector alive and unchanged
// while it uses the result.
std::vector<Variant> values(DataType type, std::vector<std::string>& texts)
{
    // The fixed seed gives both ways the same 256 inputs in every run.
    std::mt19937 rng(7);
    std::vector<Variant> out(kValues);
    // Sized before the loop, because growing it later could move the strings and leave the str
    // pointers already taken dangling.
    texts.resize(kValues);
    for (int i = 0; i < kValues; i++) {
        Variant& v = out[i];
        // Maps the generator's output to -1,000,000 through 999,999, so both signs occur.
        CodInt32 r = static_cast<CodInt32>(rng() % 2000000) - 1000000;
        // For a text type fillFixed returns false, but it has already cleared v and set its type,
        // so only the characters and length remain to be filled in.
        if (varbench::fillFixed(v, type, r)) {
            continue;
        }
        char buf[32];
        // The remainder is made positive so that the sign is printed once: 123456 becomes 1234.56
        // and -1234 becomes -12.34.
        snprintf(buf, sizeof(buf), "%d.%02d", r / 100, (r < 0 ? -r : r) % 100);
        texts[i] = buf;
        v.vText.str = texts[i].data();
        v.vText.len = static_cast<CodUint32>(texts[i].size());
    }
    return out;
}

ConvDesc descOf(DataType dstType)
{
    ConvDesc d{};
    d.typeDesc.type = static_cast<CodUint8>(dstType);
    // Overridden below for a NUMBER target. BIGINT and TIMESTAMP targets also get a descriptor,
    // but their pairs have apply off and never use it.
    d.srcType = DTYPE_VARCHAR;
    if (dstType == DTYPE_NUMBER) {
        d.srcType = DTYPE_NUMBER;
        d.typeDesc.size = 20;
        d.typeDesc.extraVals.precision = 20;
        d.typeDesc.extraVals.scale = 2;
    } else {
        d.typeDesc.size = 100;
    }
    return d;
}

// One batch of conversions; false when one failed.
template <bool Library>
bool batch(Env& e, Pair pair, const std::vector<Variant>& src, std::vector<Variant>& dst, ConvDesc& desc)
{
    for (int i = 0; i < kValues; i++) {
        CodResult r;
        // Resolved at compile time, so choosing the way costs nothing inside the timed loop.
        if constexpr (Library) {
            r = varConvert(&e.env, &src[i], &dst[i], pair.dstType);
            if (pair.apply && r == 0) {
                r = varApplyConvDesc(&e.env, &dst[i], &desc);
            }
        } else {
            r = switchConvert(&e.env, &src[i], &dst[i], pair.dstType, pair.apply ? &desc : nullptr);
        }
        if (r != 0) {
            return false;
        }
    }
    // These two make the compiler treat the results as read, so it cannot drop the conversions as
    // dead stores.
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
    return true;
}

// Both ways batch by batch in turn, so that both see the same machine: the ratio is the figure.
void sideBySide(benchmark::State& state, Pair pair)
{
    using Clock = std::chrono::steady_clock;
    Env& e = benchEnv();
    std::vector<std::string> texts;
    std::vector<Variant> src = values(pair.srcType, texts);
    std::vector<Variant> dst(kValues);
    ConvDesc desc = descOf(pair.dstType);
    double library = 0;
    double direct = 0;
    bool libraryFirst = true;
    for (auto _ : state) {
        for (int k = 0; k < 2; k++) {
            // The order flips with every iteration: first library then switch, next time switch
            // then library. Neither way always gains from caches the other has just warmed.
            bool lib = (k == 0) == libraryFirst;
            // The clock is read around a whole batch, which spreads its own cost over 256
            // conversions.
            auto t0 = Clock::now();
            bool ok = lib ? batch<true>(e, pair, src, dst, desc) : batch<false>(e, pair, src, dst, desc);
            auto t1 = Clock::now();
            if (!ok) {
                state.SkipWithError("conversion failed");
                return;
            }
            (lib ? library : direct) += std::chrono::duration<double, std::nano>(t1 - t0).count();
        }
        libraryFirst = !libraryFirst;
    }
    // Both sums are in nanoseconds over the same number of values. A ratio below 1 means
    // varConvert was the faster way.
    double values = static_cast<double>(state.iterations()) * kValues;
    state.counters["varConvert_ns"] = library / values;
    state.counters["switch_ns"] = direct / values;
    state.counters["ratio"] = library / direct;
}

// Measures one way alone with the framework's timer; inputs and descriptor are built before the
// loop and stay out of the figure.
template <bool Library>
void run(benchmark::State& state, Pair pair)
{
    Env& e = benchEnv();
    std::vector<std::string> texts;
    std::vector<Variant> src = values(pair.srcType, texts);
    std::vector<Variant> dst(kValues);
    ConvDesc desc = descOf(pair.dstType);
    for (auto _ : state) {
        if (!batch<Library>(e, pair, src, dst, desc)) {
            state.SkipWithError("conversion failed");
            return;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * kValues);
}

constexpr Pair kIntBig = {DTYPE_INTEGER, DTYPE_BIGINT, false};
// Source and target type are equal, so the conversion step is a copy and the rounding comes from
// the descriptor step, hence apply.
constexpr Pair kNumScale = {DTYPE_NUMBER, DTYPE_NUMBER, true};
constexpr Pair kVcVc = {DTYPE_VARCHAR, DTYPE_VARCHAR, true};
constexpr Pair kVcNum = {DTYPE_VARCHAR, DTYPE_NUMBER, false};
constexpr Pair kDateTs = {DTYPE_DATE, DTYPE_TIMESTAMP, false};

void BM_VarConvertIntegerBigint(benchmark::State& s) { run<true>(s, kIntBig); }
void BM_SwitchIntegerBigint(benchmark::State& s) { run<false>(s, kIntBig); }
void BM_VarConvertNumberScale(benchmark::State& s) { run<true>(s, kNumScale); }
void BM_SwitchNumberScale(benchmark::State& s) { run<false>(s, kNumScale); }
void BM_VarConvertVarcharVarchar(benchmark::State& s) { run<true>(s, kVcVc); }
void BM_SwitchVarcharVarchar(benchmark::State& s) { run<false>(s, kVcVc); }
void BM_VarConvertVarcharNumber(benchmark::State& s) { run<true>(s, kVcNum); }
void BM_SwitchVarcharNumber(benchmark::State& s) { run<false>(s, kVcNum); }
void BM_VarConvertDateTimestamp(benchmark::State& s) { run<true>(s, kDateTs); }
void BM_SwitchDateTimestamp(benchmark::State& s) { run<false>(s, kDateTs); }

void BM_SideBySideIntegerBigint(benchmark::State& s) { sideBySide(s, kIntBig); }
void BM_SideBySideNumberScale(benchmark::State& s) { sideBySide(s, kNumScale); }
void BM_SideBySideVarcharVarchar(benchmark::State& s) { sideBySide(s, kVcVc); }
void BM_SideBySideVarcharNumber(benchmark::State& s) { sideBySide(s, kVcNum); }
void BM_SideBySideDateTimestamp(benchmark::State& s) { sideBySide(s, kDateTs); }

// The framework's own time for these covers both ways together; the figures to read are the three
// counters.
BENCHMARK(BM_SideBySideIntegerBigint);
BENCHMARK(BM_SideBySideNumberScale);
BENCHMARK(BM_SideBySideVarcharVarchar);
BENCHMARK(BM_SideBySideVarcharNumber);
BENCHMARK(BM_SideBySideDateTimestamp);
BENCHMARK(BM_VarConvertIntegerBigint);
BENCHMARK(BM_SwitchIntegerBigint);
BENCHMARK(BM_VarConvertNumberScale);
BENCHMARK(BM_SwitchNumberScale);
BENCHMARK(BM_VarConvertVarcharVarchar);
BENCHMARK(BM_SwitchVarcharVarchar);
BENCHMARK(BM_VarConvertVarcharNumber);
BENCHMARK(BM_SwitchVarcharNumber);
BENCHMARK(BM_VarConvertDateTimestamp);
BENCHMARK(BM_SwitchDateTimestamp);

}  // namespace
