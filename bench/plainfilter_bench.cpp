// The plain comparison kernels at each vector level the processor has, through the slots the
// level chooses: over a 256 MiB memory-resident column in 64 K-value blocks (BM_PlainMem) and over
// one L2-resident block (BM_PlainL2), beside a memcpy of the same 256 MiB (BM_MemcpyColumn) and a
// plain loop building the same words over the L2 block (BM_PlainLoop). Bytes per second are column
// bytes read, items per second values. Arguments: type, operation, level, percent of values matching.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "filter/oxi_plainfilter.h"
#include "utils/oxi_simd.h"

namespace {

constexpr CodUint64 kColumnBytes = 256ULL << 20;
constexpr CodUint32 kBlockValues = 64 * 1024;
constexpr CodUint32 kL2Values = 16 * 1024;

enum Type { kU32, kI32, kU64, kI64, kI128, kNumber, kTypes };
const char* const kTypeNames[] = {"U32", "I32", "U64", "I64", "I128", "Number"};
const CodUint32 kWidth[] = {4, 4, 8, 8, 16, 20};
const char* const kOpNames[] = {"Lt", "Le", "Eq", "Gt", "Ge"};

// Bucket b of 0..99 as a value of the type; the order of buckets is the order of values, and
// buckets below 50 are negative in the signed types.
void encode(Type type, int b, CodUint8* out)
{
    const CodInt64 v = (static_cast<CodInt64>(b) - 50) * 1000003;
    switch (type) {
        case kU32: {
            CodUint32 u = static_cast<CodUint32>(b) * 40000000u;
            std::memcpy(out, &u, 4);
            break;
        }
        case kI32: {
            CodInt32 i = static_cast<CodInt32>(v);
            std::memcpy(out, &i, 4);
            break;
        }
        case kU64: {
            CodUint64 u = static_cast<CodUint64>(b) * 180000000000000000ULL;
            std::memcpy(out, &u, 8);
            break;
        }
        case kI64: std::memcpy(out, &v, 8); break;
        case kI128: {
            CodInt128 x{static_cast<CodUint64>(v), v < 0 ? -1 : 0};
            std::memcpy(out, &x, 16);
            break;
        }
        default: {
            ColPlainNumber n{};
            n.intVal.item64[0] = static_cast<CodUint64>(v < 0 ? -v : v);
            n.intVal.item64[1] = static_cast<CodUint64>(b % 3);  // equal high words are common
            n.negative = v < 0 ? 1 : 0;
            std::memcpy(out, &n, sizeof(n));
        }
    }
}

// The bucket of the target under which pct percent of uniform buckets match; for EQ the column
// itself holds bucket 50 in pct percent of its values.
int targetBucket(int op, int pct)
{
    switch (op) {
        case FILTER_OP_LT: return pct;
        case FILTER_OP_LE: return pct - 1;
        case FILTER_OP_EQ: return 50;
        case FILTER_OP_GT: return 99 - pct;
        default: return 100 - pct;
    }
}

// One column at a time: the 256 MiB ones are rebuilt only when the type or the EQ share changes.
struct Column {
    Type type = kTypes;
    int eqPct = -1;
    CodUint64 values = 0;
    std::vector<CodUint8> bytes;
};

const Column& columnOf(Column& cache, Type type, int eqPct, CodUint64 values)
{
    if (cache.type == type && cache.eqPct == eqPct && cache.values == values) {
        return cache;
    }
    cache.type = type;
    cache.eqPct = eqPct;
    cache.values = values;
    cache.bytes.assign(values * kWidth[type], 0);
    std::mt19937 rng(87);
    for (CodUint64 i = 0; i < values; i++) {
        int b = static_cast<int>(rng() % 100);
        if (eqPct >= 0) {
            b = b < eqPct ? 50 : (b == 50 ? 51 : b);
        }
        encode(type, b, cache.bytes.data() + i * kWidth[type]);
    }
    return cache;
}

// Calls the slot of the type and operation on n values.
void runSlot(Type type, int op, const CodUint8* src, CodUint32 n, const CodUint8* target, CodBitVec* bv)
{
    switch (type) {
        case kU32: {
            const PlainU32CompareFunc f[] = {gPlainLtU32, gPlainLeU32, gPlainEqU32, gPlainGtU32, gPlainGeU32};
            CodUint32 t;
            std::memcpy(&t, target, 4);
            f[op]((CodUint32*)src, n, t, bv);
            break;
        }
        case kI32: {
            const PlainI32CompareFunc f[] = {gPlainLtI32, gPlainLeI32, gPlainEqI32, gPlainGtI32, gPlainGeI32};
            CodInt32 t;
            std::memcpy(&t, target, 4);
            f[op]((CodInt32*)src, n, t, bv);
            break;
        }
        case kU64: {
            const PlainU64CompareFunc f[] = {gPlainLtU64, gPlainLeU64, gPlainEqU64, gPlainGtU64, gPlainGeU64};
            CodUint64 t;
            std::memcpy(&t, target, 8);
            f[op]((CodUint64*)src, n, t, bv);
            break;
        }
        case kI64: {
            const PlainI64CompareFunc f[] = {gPlainLtI64, gPlainLeI64, gPlainEqI64, gPlainGtI64, gPlainGeI64};
            CodInt64 t;
            std::memcpy(&t, target, 8);
            f[op]((CodInt64*)src, n, t, bv);
            break;
        }
        case kI128: {
            const PlainI128CompareFunc f[] = {gPlainLtI128, gPlainLeI128, gPlainEqI128, gPlainGtI128, gPlainGeI128};
            f[op]((CodInt128*)src, n, (CodInt128*)target, bv);
            break;
        }
        default: {
            const int neg = target[18] != 0 ? 1 : 0;
            const PlainNumberCompareFunc f[] = {gPlainLtNumber[neg], gPlainLeNumber[neg], gPlainEqNumber,
                                                gPlainGtNumber[neg], gPlainGeNumber[neg]};
            f[op]((ColPlainNumber*)src, n, (ColPlainNumber*)target, bv);
        }
    }
}

void runPlain(benchmark::State& state, Type type, int op, int level, int pct, bool memoryResident)
{
    if (level > getX86MachineSimdType()) {
        state.SkipWithError("level not on this processor");
        return;
    }
    static Column cache;
    const CodUint64 values = memoryResident ? kColumnBytes / kWidth[type] : kL2Values;
    const Column& col = columnOf(cache, type, op == FILTER_OP_EQ ? pct : -1, values);
    plainFilterSetSimdType(static_cast<X86AVXType>(level));
    CodUint8 target[20];
    encode(type, targetBucket(op, pct), target);
    std::vector<CodUint64> result(kBlockValues / 64);
    CodBitVec bv{};
    bv.byteBuffer = reinterpret_cast<CodUint8*>(result.data());
    const CodUint32 w = kWidth[type];
    for (auto _ : state) {
        for (CodUint64 at = 0; at < values; at += kBlockValues) {
            const CodUint32 n = static_cast<CodUint32>(values - at < kBlockValues ? values - at : kBlockValues);
            runSlot(type, op, col.bytes.data() + at * w, n, target, &bv);
        }
        benchmark::DoNotOptimize(result.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * values * w));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * values));
    plainFilterSetSimdType(COD_AVX_NONE);
}

void BM_MemcpyColumn(benchmark::State& state)
{
    std::vector<CodUint8> from(kColumnBytes, 1);
    std::vector<CodUint8> to(kColumnBytes, 0);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kColumnBytes);
        benchmark::DoNotOptimize(to.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kColumnBytes));
}
BENCHMARK(BM_MemcpyColumn)->Unit(benchmark::kMillisecond);

// The same LT words by a loop at the baseline, over the L2-resident block with half the values matching.
template <typename T>
void plainLoop(benchmark::State& state, Type type)
{
    static Column cache;
    const Column& col = columnOf(cache, type, -1, kL2Values);
    CodUint8 tb[20];
    encode(type, 50, tb);
    T target;
    std::memcpy(&target, tb, sizeof(T));
    std::vector<CodUint32> words(kL2Values / 32);
    for (auto _ : state) {
        for (CodUint32 g = 0; g < kL2Values / 32; g++) {
            CodUint32 word = 0;
            for (CodUint32 j = 0; j < 32; j++) {
                T v;
                std::memcpy(&v, col.bytes.data() + (g * 32 + j) * sizeof(T), sizeof(T));
                word |= static_cast<CodUint32>(v < target) << j;
            }
            words[g] = word;
        }
        benchmark::DoNotOptimize(words.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kL2Values * sizeof(T)));
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kL2Values));
}

const int kPercents[] = {1, 50, 99};

int registerAll()
{
    for (int type = 0; type < kTypes; type++) {
        for (int op = 0; op < 5; op++) {
            for (int level = 0; level <= 2; level++) {
                for (int pct : kPercents) {
                    const std::string args = std::string(kTypeNames[type]) + "/" + kOpNames[op] + "/" +
                                             std::to_string(level) + "/" + std::to_string(pct);
                    const Type t = static_cast<Type>(type);
                    benchmark::RegisterBenchmark(("BM_PlainMem/" + args).c_str(),
                                                 [=](benchmark::State& s) { runPlain(s, t, op, level, pct, true); })
                        ->Unit(benchmark::kMillisecond);
                    benchmark::RegisterBenchmark(("BM_PlainL2/" + args).c_str(),
                                                 [=](benchmark::State& s) { runPlain(s, t, op, level, pct, false); });
                }
            }
        }
    }
    benchmark::RegisterBenchmark("BM_PlainLoop/U32", [](benchmark::State& s) { plainLoop<CodUint32>(s, kU32); });
    benchmark::RegisterBenchmark("BM_PlainLoop/I32", [](benchmark::State& s) { plainLoop<CodInt32>(s, kI32); });
    benchmark::RegisterBenchmark("BM_PlainLoop/U64", [](benchmark::State& s) { plainLoop<CodUint64>(s, kU64); });
    benchmark::RegisterBenchmark("BM_PlainLoop/I64", [](benchmark::State& s) { plainLoop<CodInt64>(s, kI64); });
    return 0;
}
const int kRegistered = registerAll();

}  // namespace
