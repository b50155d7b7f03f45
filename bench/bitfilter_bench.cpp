// BIT_RLE_HYBRID blocks compared on their runs. BM_RleBlocks/<mix> (0 rle: long RLE runs, 1 packed:
// packed runs of widths 1 to 12, 2 width32: packed runs of width 32) over 64 K-value blocks, with
// the processor's packed-run path (AVX-512 VBMI, else AVX2; BM_RleBlocksScalar the scalar one),
// beside BM_MemcpyEncoded/<mix> of the same encoded bytes and BM_DecodeThenCompare/<mix> (unpack
// the runs to an array with the bit vector's batch pops, then a plain compare loop); bytes per
// second are encoded bytes. Goals: packed runs >= 0.5x memcpy and >= 3x decode-then-compare.
// The baseline does a decoder's work: every value, RLE runs included, is written out and then
// compared (the filter compares an RLE run once); it checks no run against the block's end, which
// only favours it. Its unpacking goes through the same group unpacker as the filter once did.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "bitops/oxi_bitpack.h"
#include "bitops/oxi_bitvec.h"
#include "filter/oxi_bitfilter.h"
#include "support/filter_test_block.h"
#include "support/rle_block.h"
#include "utils/oxi_simd.h"

namespace {

constexpr uint32_t kValues = 64 * 1024;

struct Mix {
    std::vector<uint32_t> values;
    std::vector<uint8_t> encoded;
    uint32_t target;
};

const Mix& mixOf(int kind)
{
    static Mix mixes[3];
    static bool made[3] = {};
    Mix& m = mixes[kind];
    if (made[kind]) {
        return m;
    }
    made[kind] = true;
    std::mt19937 rng(static_cast<unsigned>(kind) + 7);
    RleBlockWriter w;
    while (m.values.size() < kValues) {
        if (kind == 0) {
            const uint32_t count = std::min<uint32_t>(100 + rng() % 900, kValues - static_cast<uint32_t>(m.values.size()));
            const uint32_t v = rng() % 1000;
            w.rle(count, v);
            m.values.insert(m.values.end(), count, v);
        } else {
            const uint32_t width = kind == 1 ? 1 + rng() % 12 : 32;
            const uint32_t groups = std::min<uint32_t>(32 + rng() % 200, (kValues - static_cast<uint32_t>(m.values.size())) / 8);
            std::vector<uint32_t> run(groups * 8);
            for (auto& v : run) {
                v = width == 32 ? static_cast<uint32_t>(rng()) : static_cast<uint32_t>(rng() & ((1u << width) - 1));
            }
            w.packed(width, groups, run);
            m.values.insert(m.values.end(), run.begin(), run.end());
        }
    }
    m.encoded = w.bytes();
    // A target inside the narrow widths' range, so packed runs are compared value by value.
    m.target = kind == 2 ? 1u << 31 : 1;
    return m;
}

void rleBlocks(benchmark::State& state, X86AVXType type)
{
    codBitPackSetSimdType(getX86MachineSimdType());
    bitFilterSetSimdType(type);
    const Mix& m = mixOf(static_cast<int>(state.range(0)));
    std::vector<uint8_t> block = m.encoded;
    TestBlock meta(CODEC_BIT_RLE_HYBRID, TYPE_UINT32, nullptr, 0, 4);
    meta.setValueCount(kValues);
    meta.setRawBlock(block.data(), 0, static_cast<CodUint32>(block.size()));
    std::vector<CodUint64> bitmap(kValues / 64);
    uint32_t target = m.target;
    for (auto _ : state) {
        CodBitVec out;
        codBitVecInit(reinterpret_cast<CodUint8*>(bitmap.data()), kValues / 8, 0, &out);
        if (bitGtU32(meta.vector(), reinterpret_cast<CodUint8*>(&target), 4, &out) != COD_SUCCESS) {
            state.SkipWithError("the block was refused");
            return;
        }
        benchmark::DoNotOptimize(bitmap.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}

void BM_RleBlocks(benchmark::State& state)
{
    rleBlocks(state, getX86MachineSimdType());
}
BENCHMARK(BM_RleBlocks)->DenseRange(0, 2);

void BM_RleBlocksScalar(benchmark::State& state)
{
    rleBlocks(state, COD_AVX_NONE);
}
BENCHMARK(BM_RleBlocksScalar)->DenseRange(0, 2);

void BM_MemcpyEncoded(benchmark::State& state)
{
    const Mix& m = mixOf(static_cast<int>(state.range(0)));
    std::vector<uint8_t> to(m.encoded.size());
    for (auto _ : state) {
        std::memcpy(to.data(), m.encoded.data(), m.encoded.size());
        benchmark::DoNotOptimize(to.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * m.encoded.size()));
}
BENCHMARK(BM_MemcpyEncoded)->DenseRange(0, 2);

// Unpacks the (well-formed) runs to an array, then compares the array.
void BM_DecodeThenCompare(benchmark::State& state)
{
    codBitPackSetSimdType(getX86MachineSimdType());
    const Mix& m = mixOf(static_cast<int>(state.range(0)));
    std::vector<uint8_t> block = m.encoded;
    std::vector<uint32_t> values(kValues + 32);
    std::vector<CodUint64> bitmap(kValues / 64);
    for (auto _ : state) {
        CodBitVec in;
        codBitVecInit(block.data(), static_cast<CodUint32>(block.size()), static_cast<CodUint32>(block.size()), &in);
        uint32_t at = 0;
        while (at < kValues) {
            CodUint32 head;
            codBitVecPick32(&in, 8, &head);
            if (head & 1) {
                CodUint32 bitsNum;
                CodUint32 groups;
                codBitVecPop32(&in, 8, &bitsNum);
                codBitVecPop32(&in, 8, &groups);
                bitsNum >>= 1;
                for (uint32_t n = groups * 8; n > 0;) {
                    const uint32_t take = n < 32 ? n : 32;
                    at += codBitVecPopBatch32(&in, bitsNum, values.data() + at, take);
                    n -= take;
                }
            } else {
                CodUint32 word;
                CodUint32 v;
                codBitVecPop32(&in, 32, &word);
                codBitVecPop32(&in, 32, &v);
                std::fill(values.begin() + at, values.begin() + at + (word >> 1), v);
                at += word >> 1;
            }
        }
        for (uint32_t k = 0; k < kValues / 64; k++) {
            CodUint64 bits = 0;
            for (uint32_t j = 0; j < 64; j++) {
                bits |= static_cast<CodUint64>(values[64 * k + j] > m.target) << j;
            }
            bitmap[k] = bits;
        }
        benchmark::DoNotOptimize(bitmap.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * block.size()));
}
BENCHMARK(BM_DecodeThenCompare)->DenseRange(0, 2);

}  // namespace
