// Unpacking packed groups of 32 values: per width 1 to 32 and level (0 scalar, 1 AVX2, 2 AVX-512),
// an L1-resident batch and a scan of a 256 MiB packed run into a reused 1024-value batch. Beside
// them: the StreamVByte decoder on 8-bit values, a 128-bit SSE unpack of the same layout written
// here, memcpy of the same 256 MiB, and scalar packing.
// Goals: AVX-512 >= 8e9 values/s L1-resident at every width and >= 2x BM_SseUnpack (AVX2 >= 1.2x);
// every level >= 5x StreamVByte; from memory at widths 16-32 the packed bytes consumed at >= 0.9x
// the memcpy rate.
#include <benchmark/benchmark.h>
#include <immintrin.h>
#include <streamvbyte.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "bitops/oxi_bitpack.h"
#include "support/simd_level.h"
#include "utils/oxi_simd.h"

namespace {

constexpr unsigned kBatch = 1024;
constexpr size_t kRunBytes = size_t{256} << 20;
// The SSE reference loads 16 bytes from a value's first byte and may read past the group.
constexpr size_t kSlack = 64;

std::vector<uint8_t> randomBytes(size_t n)
{
    std::vector<uint8_t> v(n);
    std::mt19937_64 rng(84);
    for (size_t i = 0; i + 8 <= n; i += 8) {
        uint64_t r = rng();
        memcpy(&v[i], &r, 8);
    }
    return v;
}

// Any bytes are a valid packed run of any width.
uint8_t* packedRun()
{
    static uint8_t* run = [] {
        auto* p = static_cast<uint8_t*>(aligned_alloc(4096, kRunBytes + kSlack));
        std::vector<uint8_t> seed = randomBytes(1 << 20);
        for (size_t off = 0; off < kRunBytes + kSlack; off += seed.size()) {
            memcpy(p + off, seed.data(), std::min(seed.size(), kRunBytes + kSlack - off));
        }
        return p;
    }();
    return run;
}

// ---- 128-bit SSE reference of the same layout ----------------------------------------------------

// Widths 1-25: four values per step; each lane gets the four bytes from the value's first byte,
// is multiplied so the value starts at bit 7, shifted down by 7 and masked. Widths 26-31: two values
// per 64-bit lane pair, each lane shifted by its own immediate, four values merged per store.
struct SsePlan {
    alignas(16) uint8_t shuffle[16][16];
    alignas(16) uint32_t mult[8][4];
    unsigned base[16];
    unsigned shift[32];
};

// Windows of perWindow values, each lane taking laneBytes bytes from its value's first byte.
constexpr void planWindows(SsePlan& p, unsigned n, unsigned perWindow, unsigned laneBytes)
{
    for (unsigned w = 0; w < 32 / perWindow; w++) {
        unsigned first = perWindow * w * n / 8;
        p.base[w] = first;
        for (unsigned k = 0; k < perWindow; k++) {
            unsigned j = perWindow * w + k;
            for (unsigned b = 0; b < laneBytes; b++) {
                p.shuffle[w][laneBytes * k + b] = (uint8_t)(j * n / 8 - first + b);
            }
            p.shift[j] = j * n % 8;
        }
    }
}

constexpr SsePlan makeSsePlan(unsigned n)
{
    SsePlan p{};
    if (n <= 25) {
        planWindows(p, n, 4, 4);
        for (unsigned j = 0; j < 32; j++) {
            p.mult[j / 4][j % 4] = 1u << (7 - p.shift[j]);
        }
    } else {
        planWindows(p, n, 2, 8);
    }
    return p;
}

template <unsigned N>
inline constexpr SsePlan kSsePlan = makeSsePlan(N);

template <unsigned N, unsigned T>
__attribute__((target("ssse3,sse4.1"), always_inline)) inline void sseStep4(const uint8_t* in, uint32_t* out)
{
    constexpr const SsePlan& p = kSsePlan<N>;
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p.base[T]));
    v = _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(p.shuffle[T])));
    v = _mm_mullo_epi32(v, _mm_load_si128(reinterpret_cast<const __m128i*>(p.mult[T])));
    v = _mm_and_si128(_mm_srli_epi32(v, 7), _mm_set1_epi32((int)((1u << N) - 1)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * T), v);
}

template <unsigned N, unsigned Q>
__attribute__((target("ssse3,sse4.1"), always_inline)) inline __m128i ssePair(const uint8_t* in)
{
    constexpr const SsePlan& p = kSsePlan<N>;
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p.base[Q]));
    v = _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i*>(p.shuffle[Q])));
    return _mm_blend_epi16(_mm_srli_epi64(v, p.shift[2 * Q]), _mm_srli_epi64(v, p.shift[2 * Q + 1]), 0xF0);
}

template <unsigned N, unsigned T>
__attribute__((target("ssse3,sse4.1"), always_inline)) inline void sseStep2x2(const uint8_t* in, uint32_t* out)
{
    __m128 a = _mm_castsi128_ps(ssePair<N, 2 * T>(in));
    __m128 b = _mm_castsi128_ps(ssePair<N, 2 * T + 1>(in));
    __m128i v = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * T), _mm_and_si128(v, _mm_set1_epi32((int)((1u << N) - 1))));
}

template <unsigned N, size_t... T>
__attribute__((target("ssse3,sse4.1"))) const uint8_t* sseUnpack(const uint8_t* in, uint32_t* out,
                                                                 std::index_sequence<T...>)
{
    if constexpr (N == 0) {
        memset(out, 0, 128);
    } else if constexpr (N == 32) {
        memcpy(out, in, 128);
    } else if constexpr (N <= 25) {
        (sseStep4<N, T>(in, out), ...);
    } else {
        (sseStep2x2<N, T>(in, out), ...);
    }
    return in + 4 * N;
}

template <unsigned N>
const uint8_t* sseUnpackWidth(const uint8_t* in, uint32_t* out)
{
    return sseUnpack<N>(in, out, std::make_index_sequence<8>());
}

template <size_t... N>
constexpr std::array<UnpackBit32, 33> makeSseTable(std::index_sequence<N...>)
{
    return {sseUnpackWidth<N>...};
}
constexpr std::array<UnpackBit32, 33> kSseUnpack = makeSseTable(std::make_index_sequence<33>());

// ---- levels ---------------------------------------------------------------------------------------

struct Level {
    Unpack32 driver;
    X86AVXType need;
    const char* missing;
};
const Level kLevels[] = {
    {codUnpack32Normal, COD_AVX_NONE, nullptr},
    {codUnpack32Simd256, COD_AVX2, "no AVX2 on this CPU"},
    {codUnpack32Simd512, COD_AVX512, "no AVX-512F on this CPU"},
};

// A variant that disagrees with the scalar kernels would measure nothing worth reporting.
bool sameAsScalar(Unpack32 driver, unsigned width)
{
    std::vector<uint8_t> in = randomBytes(kBatch / 8 * width + kSlack);
    std::vector<uint32_t> a(kBatch), b(kBatch);
    codUnpack32Normal(in.data(), width, a.data(), kBatch);
    driver(in.data(), width, b.data(), kBatch);
    return a == b;
}

void levelsAndWidths(benchmark::internal::Benchmark* b)
{
    for (int level = 0; level < 3; level++) {
        for (int width = 1; width <= 32; width++) {
            b->Args({level, width});
        }
    }
}

void BM_Unpack32(benchmark::State& state)
{
    const Level& level = kLevels[state.range(0)];
    auto width = (unsigned)state.range(1);
    if (!cpuRunsLevel(level.need)) {
        state.SkipWithError(level.missing);
        return;
    }
    if (!sameAsScalar(level.driver, width)) {
        state.SkipWithError("values differ from the scalar kernels");
        return;
    }
    std::vector<uint8_t> in = randomBytes(kBatch / 8 * width + kSlack);
    alignas(64) uint32_t out[kBatch];
    for (auto _ : state) {
        benchmark::DoNotOptimize(level.driver(in.data(), width, out, kBatch));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kBatch);
}
BENCHMARK(BM_Unpack32)->Apply(levelsAndWidths);

// A scan: the whole run unpacked a batch at a time into one reused batch.
void BM_Unpack32Mem(benchmark::State& state)
{
    const Level& level = kLevels[state.range(0)];
    auto width = (unsigned)state.range(1);
    if (!cpuRunsLevel(level.need)) {
        state.SkipWithError(level.missing);
        return;
    }
    const uint8_t* run = packedRun();
    size_t batchBytes = kBatch / 8 * width;
    size_t batches = kRunBytes / batchBytes;
    alignas(64) uint32_t out[kBatch];
    for (auto _ : state) {
        const uint8_t* p = run;
        for (size_t i = 0; i < batches; i++, p += batchBytes) {
            level.driver(p, width, out, kBatch);
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)(state.iterations() * batches * kBatch));
    state.SetBytesProcessed((int64_t)(state.iterations() * batches * batchBytes));
}
BENCHMARK(BM_Unpack32Mem)->Apply(levelsAndWidths)->Unit(benchmark::kMillisecond);

void BM_SseUnpack(benchmark::State& state)
{
    auto width = (unsigned)state.range(0);
    std::vector<uint8_t> in = randomBytes(kBatch / 8 * width + kSlack);
    std::vector<uint32_t> expected(kBatch);
    alignas(64) uint32_t out[kBatch];
    codUnpack32Normal(in.data(), width, expected.data(), kBatch);
    UnpackBit32 kernel = kSseUnpack[width];
    auto unpack = [&] {
        const uint8_t* p = in.data();
        for (unsigned g = 0; g < kBatch / 32; g++) {
            p = kernel(p, out + 32 * g);
        }
    };
    unpack();
    if (memcmp(out, expected.data(), sizeof(out)) != 0) {
        state.SkipWithError("values differ from the scalar kernels");
        return;
    }
    for (auto _ : state) {
        unpack();
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kBatch);
}
BENCHMARK(BM_SseUnpack)->DenseRange(1, 32);

void BM_StreamVByteDecode(benchmark::State& state)
{
    std::vector<uint32_t> values(kBatch);
    std::mt19937 rng(84);
    for (uint32_t& v : values) {
        v = rng() & 0xFF;
    }
    std::vector<uint8_t> encoded(streamvbyte_max_compressedbytes(kBatch));
    encoded.resize(streamvbyte_encode(values.data(), kBatch, encoded.data()));
    std::vector<uint32_t> out(kBatch);
    for (auto _ : state) {
        benchmark::DoNotOptimize(streamvbyte_decode(encoded.data(), out.data(), kBatch));
        benchmark::ClobberMemory();
    }
    if (out != values) {
        state.SkipWithError("decoded values differ");
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kBatch);
}
BENCHMARK(BM_StreamVByteDecode);

void BM_MemcpyPacked(benchmark::State& state)
{
    const uint8_t* run = packedRun();
    // Touched once, so that no iteration pays for first-touch page faults.
    static auto* copy = [] {
        auto* p = static_cast<uint8_t*>(aligned_alloc(4096, kRunBytes));
        memset(p, 0, kRunBytes);
        return p;
    }();
    for (auto _ : state) {
        memcpy(copy, run, kRunBytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * kRunBytes));
}
BENCHMARK(BM_MemcpyPacked)->Unit(benchmark::kMillisecond);

void BM_Pack32(benchmark::State& state)
{
    auto width = (unsigned)state.range(0);
    std::vector<uint32_t> values(kBatch);
    std::mt19937 rng(84);
    for (uint32_t& v : values) {
        v = rng();
    }
    std::vector<uint8_t> out(kBatch / 8 * width + kSlack);
    for (auto _ : state) {
        benchmark::DoNotOptimize(codPack32(values.data(), kBatch, width, out.data()));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed((int64_t)state.iterations() * kBatch);
}
BENCHMARK(BM_Pack32)->DenseRange(1, 32);

}  // namespace
