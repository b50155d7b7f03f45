// NUMBER-codec blocks and result bitmaps. BM_NumberBlock/<W>/<op>/<level>: one kernel over 64 K-value
// blocks taken in turn from 256 MiB of them (memory-resident), level 0 scalar and 2 AVX-512, beside
// BM_MemcpyBlocks/<W> of the same bytes; bytes per second are the block bytes once. The Cached twins
// take one block over and over (cache-resident), where memory bandwidth does not cap the kernels.
// BM_FilterAnd and BM_FilterOr /<level>/<bytes> (levels 0 plain, 1 AVX2, 2 AVX-512; 8 KiB and
// 256 MiB bitmaps) beside CRoaring's bitset-container and/or on 8 KiB and BM_MemcpyBitmap of 256 MiB;
// bytes per second count every byte read and written (3x the bitmap; memcpy 2x).
// Goals: bitmap operations at levels 1 and 2 >= 0.9x memcpy memory-resident and >= 1.0x CRoaring
// L1-resident; scalar kernels for W <= 8 >= 0.3x memcpy of the block bytes; AVX-512 kernels >= 4x
// scalar and, memory-resident, >= 0.8x memcpy.
#include <benchmark/benchmark.h>
// The container header, unlike roaring.h, declares its functions without C linkage.
extern "C" {
#include <roaring/containers/bitset.h>
}

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "filter/oxi_filter.h"
#include "filter/oxi_numberfilter.h"
#include "support/number_block.h"
#include "utils/oxi_simd.h"
#include "utils/oxi_simd_internal.h"

namespace {

constexpr uint32_t kValues = 64 * 1024;
constexpr size_t kResident = 256u << 20;

// 256 MiB of blocks of one width, made once per width.
struct Blocks {
    uint32_t w = 0;
    size_t blockBytes = 0;
    size_t count = 0;
    std::vector<uint8_t> bytes;
    NumberValue scalar;
};

const Blocks& blocksOf(uint32_t w)
{
    static Blocks blocks;
    if (blocks.w == w) {
        return blocks;
    }
    blocks = Blocks{};
    blocks.w = w;
    std::mt19937_64 rng(w);
    const unsigned __int128 top =
        w == 16 ? ~static_cast<unsigned __int128>(0) : (static_cast<unsigned __int128>(1) << (8 * w)) - 1;
    std::vector<NumberValue> values(kValues);
    for (auto& v : values) {
        const unsigned __int128 m = ((static_cast<unsigned __int128>(rng()) << 64) | rng()) & top;
        v.low = static_cast<uint64_t>(m);
        v.high = static_cast<uint64_t>(m >> 64);
        v.negative = (rng() & 3) == 0;
    }
    const std::vector<uint8_t> one = encodeNumberBlock(values, w);
    blocks.blockBytes = one.size();
    blocks.count = kResident / one.size();
    blocks.bytes.resize(blocks.count * one.size());
    for (size_t b = 0; b < blocks.count; b++) {
        std::memcpy(blocks.bytes.data() + b * one.size(), one.data(), one.size());
    }
    blocks.scalar = values[kValues / 2];
    blocks.scalar.negative = false;
    return blocks;
}

#define OP_TABLES(V, OP) {g##V##NumberCmp##OP##PosLow, g##V##NumberCmp##OP##PosLowHigh}
struct Tables {
    const NumberCmpLowFunc* low;
    const NumberCmpLowHighFunc* lowHigh;
};
const Tables kTables[2][FILTER_OP_BUTT] = {
    {OP_TABLES(Normal, Lt), OP_TABLES(Normal, Le), OP_TABLES(Normal, Eq), OP_TABLES(Normal, Gt), OP_TABLES(Normal, Ge)},
    {OP_TABLES(Avx512, Lt), OP_TABLES(Avx512, Le), OP_TABLES(Avx512, Eq), OP_TABLES(Avx512, Gt), OP_TABLES(Avx512, Ge)},
};

bool levelRuns(int level)
{
    switch (level) {
        case 0: return true;
        case 1: return getX86MachineSimdType() != COD_AVX_NONE;
        default: return codCpuHasAvx512bw() != COD_FALSE;
    }
}

// walk: blocks in turn from the 256 MiB (memory-resident); otherwise the first block again and
// again (64 K values, 1 MiB at W 16: cache-resident), to show what the kernels do apart from memory.
void numberBlock(benchmark::State& state, bool walk)
{
    const uint32_t w = static_cast<uint32_t>(state.range(0));
    const int op = static_cast<int>(state.range(1));
    const int level = static_cast<int>(state.range(2));
    if (!levelRuns(level)) {
        state.SkipWithError("this processor lacks the level's instructions");
        return;
    }
    const Blocks& blocks = blocksOf(w);
    const Tables& t = kTables[level == 2 ? 1 : 0][op];
    ColPlainNumber scalar{};
    scalar.intVal.item64[0] = blocks.scalar.low;
    scalar.intVal.item64[1] = blocks.scalar.high;
    std::vector<CodUint64> bitmap(kValues / 64);
    size_t b = 0;
    for (auto _ : state) {
        auto* block = const_cast<CodUint8*>(blocks.bytes.data() + b * blocks.blockBytes);
        auto* sign = reinterpret_cast<CodUint64*>(block + static_cast<size_t>(kValues) * w);
        if (w <= 8) {
            t.low[w](block, sign, kValues, &scalar, bitmap.data());
        } else {
            t.lowHigh[w - 9](reinterpret_cast<CodUint64*>(block), block + 8 * static_cast<size_t>(kValues), sign,
                             kValues, &scalar, bitmap.data());
        }
        benchmark::DoNotOptimize(bitmap.data());
        b = !walk || b + 1 == blocks.count ? 0 : b + 1;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocks.blockBytes));
}

void BM_NumberBlock(benchmark::State& state)
{
    numberBlock(state, true);
}

void BM_NumberBlockCached(benchmark::State& state)
{
    numberBlock(state, false);
}

void numberArgs(benchmark::internal::Benchmark* b)
{
    for (int w : {1, 2, 3, 4, 6, 8, 9, 10, 11, 12, 14, 16}) {
        for (int op = 0; op < FILTER_OP_BUTT; op++) {
            for (int level : {0, 2}) {
                b->Args({w, op, level});
            }
        }
    }
}
BENCHMARK(BM_NumberBlock)->Apply(numberArgs);
BENCHMARK(BM_NumberBlockCached)->Apply(numberArgs);

void memcpyBlocks(benchmark::State& state, bool walk)
{
    const Blocks& blocks = blocksOf(static_cast<uint32_t>(state.range(0)));
    std::vector<uint8_t> to(blocks.blockBytes);
    size_t b = 0;
    for (auto _ : state) {
        std::memcpy(to.data(), blocks.bytes.data() + b * blocks.blockBytes, blocks.blockBytes);
        benchmark::DoNotOptimize(to.data());
        b = !walk || b + 1 == blocks.count ? 0 : b + 1;
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * blocks.blockBytes));
}

void BM_MemcpyBlocks(benchmark::State& state)
{
    memcpyBlocks(state, true);
}

void BM_MemcpyBlocksCached(benchmark::State& state)
{
    memcpyBlocks(state, false);
}
BENCHMARK(BM_MemcpyBlocks)->DenseRange(1, 4)->Arg(6)->Arg(8)->DenseRange(9, 12)->Arg(14)->Arg(16);
BENCHMARK(BM_MemcpyBlocksCached)->DenseRange(1, 4)->Arg(6)->Arg(8)->DenseRange(9, 12)->Arg(14)->Arg(16);

// ---- result bitmaps ----

std::vector<CodUint64> randomWords(size_t n, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::vector<CodUint64> v(n);
    for (auto& w : v) {
        w = rng();
    }
    return v;
}

const FilterLogicalCal kAnd[] = {filterAndNormal, filterAndSimd256, filterAndSimd512};
const FilterLogicalCal kOr[] = {filterOrNormal, filterOrSimd256, filterOrSimd512};

void logical(benchmark::State& state, const FilterLogicalCal* fns)
{
    const int level = static_cast<int>(state.range(0));
    const size_t bytes = static_cast<size_t>(state.range(1));
    // The bitmap operations need AVX-512F alone.
    if (level == 2 ? getX86MachineSimdType() != COD_AVX512 : !levelRuns(level)) {
        state.SkipWithError("this processor lacks the level's instructions");
        return;
    }
    std::vector<CodUint64> a = randomWords(bytes / 8, 1);
    std::vector<CodUint64> b = randomWords(bytes / 8, 2);
    for (auto _ : state) {
        fns[level](a.data(), b.data(), static_cast<CodInt32>(bytes / 8));
        benchmark::DoNotOptimize(a.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes * 3));
}

void BM_FilterAnd(benchmark::State& state)
{
    logical(state, kAnd);
}
void BM_FilterOr(benchmark::State& state)
{
    logical(state, kOr);
}
BENCHMARK(BM_FilterAnd)->ArgsProduct({{0, 1, 2}, {8192, 268435456}});
BENCHMARK(BM_FilterOr)->ArgsProduct({{0, 1, 2}, {8192, 268435456}});

template <int (*Op)(const bitset_container_t*, const bitset_container_t*, bitset_container_t*)>
void roaring(benchmark::State& state)
{
    bitset_container_t* a = bitset_container_create();
    bitset_container_t* b = bitset_container_create();
    std::vector<CodUint64> wa = randomWords(1024, 1);
    std::vector<CodUint64> wb = randomWords(1024, 2);
    std::memcpy(a->array, wa.data(), 8192);
    std::memcpy(b->array, wb.data(), 8192);
    for (auto _ : state) {
        Op(a, b, a);
        benchmark::DoNotOptimize(a->array);
    }
    bitset_container_free(a);
    bitset_container_free(b);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * 8192 * 3));
}

void BM_RoaringBitsetAnd(benchmark::State& state)
{
    roaring<bitset_container_and_nocard>(state);
}
void BM_RoaringBitsetOr(benchmark::State& state)
{
    roaring<bitset_container_or_nocard>(state);
}
BENCHMARK(BM_RoaringBitsetAnd);
BENCHMARK(BM_RoaringBitsetOr);

void BM_MemcpyBitmap(benchmark::State& state)
{
    std::vector<CodUint64> from = randomWords(kResident / 8, 3);
    std::vector<CodUint64> to(kResident / 8);
    for (auto _ : state) {
        std::memcpy(to.data(), from.data(), kResident);
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kResident * 2));
}
BENCHMARK(BM_MemcpyBitmap);

}  // namespace
