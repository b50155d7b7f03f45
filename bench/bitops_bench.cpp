// Bit runs and the bit vector: an unaligned copy of 64 K bits (offsets 3 -> 5) by codCopyBits and
// bitPtrFillFrom beside memmove of the same 8 KiB; counting 64 K bits by bitPtrPopCount beside
// CRoaring's bitset-container cardinality and a std::popcount word loop over the same bytes; the
// bit vector appending and popping mixed widths, and batch pops beside single pops.
// Goals: unaligned copy >= 0.5x memmove; pop count >= 0.9x CRoaring's cardinality; batch pop >= 5x
// single pops.
#include <benchmark/benchmark.h>
// The container header, unlike roaring.h, declares its functions without C linkage.
extern "C" {
#include <roaring/containers/bitset.h>
}

#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "bitops/oxi_bitpack.h"
#include "bitops/oxi_bitpointer.h"
#include "bitops/oxi_bitvec.h"
#include "bits/oxi_bits.h"
#include "utils/oxi_simd.h"

namespace {

constexpr uint32_t kBits = 64 * 1024;
constexpr size_t kBytes = kBits / 8;
// Room for the run past its unaligned start.
constexpr size_t kAreaBytes = kBytes + 16;

std::vector<uint64_t> randomWords(size_t n, uint64_t seed)
{
    std::mt19937_64 rng(seed);
    std::vector<uint64_t> v(n);
    for (uint64_t& w : v) {
        w = rng();
    }
    return v;
}

// Source and destination for the copies and memmove alike. The destination starts 2 KiB into its
// area, so that loads do not wait on stores 4 KiB apart that they only seem to depend on.
struct CopyAreas {
    CopyAreas() : src(randomWords(kAreaBytes / 8, 85)), dst(kAreaBytes / 8 + 256, 0) {}
    CodUint8* from() { return reinterpret_cast<CodUint8*>(src.data()); }
    CodUint8* to() { return reinterpret_cast<CodUint8*>(dst.data()) + 2048; }
    std::vector<uint64_t> src;
    std::vector<uint64_t> dst;
};

void BM_CopyBitsUnaligned(benchmark::State& state, bool bitPointer)
{
    CopyAreas areas;
    CodUint8* s = areas.from();
    CodUint8* d = areas.to();
    BitPtr from;
    BitPtr to;
    bitPtrNew(&from, s, 3);
    bitPtrNew(&to, d, 5);
    for (auto _ : state) {
        if (bitPointer) {
            bitPtrFillFrom(to, from, kBits);
        } else {
            codCopyBits(d, 5, s, 3, kBits);
        }
        benchmark::DoNotOptimize(d);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
}
BENCHMARK_CAPTURE(BM_CopyBitsUnaligned, codCopyBits, false);
BENCHMARK_CAPTURE(BM_CopyBitsUnaligned, bitPtrFillFrom, true);

void BM_Memmove(benchmark::State& state)
{
    CopyAreas areas;
    CodUint8* s = areas.from();
    CodUint8* d = areas.to();
    for (auto _ : state) {
        memmove(d, s, kBytes);
        benchmark::DoNotOptimize(d);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
}
BENCHMARK(BM_Memmove);

void BM_BitPtrPopCount(benchmark::State& state)
{
    std::vector<uint64_t> words = randomWords(kBytes / 8, 851);
    BitPtr p;
    bitPtrNew(&p, reinterpret_cast<CodUint8*>(words.data()), 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(bitPtrPopCount(p, kBits));
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
}
BENCHMARK(BM_BitPtrPopCount);

void BM_RoaringBitsetCardinality(benchmark::State& state)
{
    std::vector<uint64_t> words = randomWords(kBytes / 8, 851);
    bitset_container_t* bitset = bitset_container_create();
    memcpy(bitset->array, words.data(), kBytes);
    for (auto _ : state) {
        benchmark::DoNotOptimize(bitset);
        benchmark::DoNotOptimize(bitset_container_compute_cardinality(bitset));
    }
    bitset_container_free(bitset);
    state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
}
BENCHMARK(BM_RoaringBitsetCardinality);

void BM_PopcountWordLoop(benchmark::State& state)
{
    std::vector<uint64_t> words = randomWords(kBytes / 8, 851);
    for (auto _ : state) {
        const uint64_t* w = words.data();
        benchmark::DoNotOptimize(w);
        uint32_t count = 0;
        for (size_t i = 0; i < kBytes / 8; i++) {
            count += (uint32_t)std::popcount(w[i]);
        }
        benchmark::DoNotOptimize(count);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kBytes));
}
BENCHMARK(BM_PopcountWordLoop);

// Widths cycling over 1 to 64 bits: the staging word is crossed at every phase.
void BM_BitVecAppendPop(benchmark::State& state)
{
    constexpr uint32_t kValues = 4096;
    std::vector<uint64_t> values = randomWords(kValues, 852);
    std::vector<uint32_t> widths(kValues);
    uint64_t totalBits = 0;
    for (uint32_t i = 0; i < kValues; i++) {
        widths[i] = 1 + (i * 37) % 64;
        totalBits += widths[i];
    }
    std::vector<uint8_t> buf(totalBits / 8 + 8);
    for (auto _ : state) {
        CodBitVec v;
        codBitVecInit(buf.data(), (CodUint32)buf.size(), 0, &v);
        for (uint32_t i = 0; i < kValues; i++) {
            codBitVecAppend64(&v, widths[i], values[i]);
        }
        codBitVecFinish(&v);
        CodBitVec r;
        codBitVecInit(buf.data(), v.length, v.length, &r);
        uint64_t sum = 0;
        for (uint32_t i = 0; i < kValues; i++) {
            CodUint64 x;
            codBitVecPop64(&r, widths[i], &x);
            sum += x;
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * kValues));
    // Seconds per value appended and popped (printed with an SI prefix: "6n" is 6 ns).
    state.counters["per_value"] = benchmark::Counter(
        kValues, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_BitVecAppendPop);

// A stream of 64 K values of the width, read into a reused batch of 1024.
struct PopStream {
    explicit PopStream(uint32_t width) : values(64 * 1024), bytes(values * width / 8)
    {
        std::vector<uint64_t> words = randomWords(bytes / 8 + 1, 853);
        data.assign(reinterpret_cast<uint8_t*>(words.data()), reinterpret_cast<uint8_t*>(words.data()) + bytes);
    }
    uint32_t values;
    uint32_t bytes;
    std::vector<uint8_t> data;
};

// Reads the whole stream in batches of 1024 values, each through readBatch.
template <typename ReadBatch>
void popStream(benchmark::State& state, ReadBatch readBatch)
{
    uint32_t width = (uint32_t)state.range(0);
    PopStream stream(width);
    std::vector<CodUint32> batch(1024);
    for (auto _ : state) {
        CodBitVec r;
        codBitVecInit(stream.data.data(), stream.bytes, stream.bytes, &r);
        for (uint32_t done = 0; done < stream.values; done += 1024) {
            readBatch(&r, width, batch.data());
        }
        benchmark::DoNotOptimize(batch.data());
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * stream.values));
}

void BM_BitVecPopBatch32(benchmark::State& state)
{
    codBitPackSetSimdType(getX86MachineSimdType());
    popStream(state, [](CodBitVec* r, uint32_t width, CodUint32* batch) {
        benchmark::DoNotOptimize(codBitVecPopBatch32(r, width, batch, 1024));
    });
    codBitPackSetSimdType(COD_AVX_NONE);
}
BENCHMARK(BM_BitVecPopBatch32)->Arg(1)->Arg(7)->Arg(13)->Arg(24)->Arg(32);

void BM_BitVecPopSingle(benchmark::State& state)
{
    popStream(state, [](CodBitVec* r, uint32_t width, CodUint32* batch) {
        for (uint32_t i = 0; i < 1024; i++) {
            codBitVecPop32(r, width, &batch[i]);
        }
    });
}
BENCHMARK(BM_BitVecPopSingle)->Arg(1)->Arg(7)->Arg(13)->Arg(24)->Arg(32);

}  // namespace
