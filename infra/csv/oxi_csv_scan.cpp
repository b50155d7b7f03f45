/*
 * oxi_csv_scan.cpp
 *    The 64-byte match and classify kernels of the CSV reader's byte searches: SSE2 on every x86-64
 *    processor, AVX2 and AVX-512 where the processor and the OS have them, chosen once.
 */
#include <immintrin.h>

#include "csv/oxi_csv_scan_internal.h"
#include "utils/oxi_simd.h"
#include "utils/oxi_simd_internal.h"

namespace csv {

namespace {

constexpr CodUint32 kLeaf7EbxAvx2 = 1u << 5;
constexpr CodUint32 kLeaf7EbxAvx512Bw = 1u << 30;

CodUint64 match64Sse2(const CodChar* p, CodChar a, CodChar b, CodChar c)
{
    __m128i va = _mm_set1_epi8(a);
    __m128i vb = _mm_set1_epi8(b);
    __m128i vc = _mm_set1_epi8(c);
    return (CodUint64)match16(p, va, vb, vc) | (CodUint64)match16(p + 16, va, vb, vc) << 16 |
           (CodUint64)match16(p + 32, va, vb, vc) << 32 | (CodUint64)match16(p + 48, va, vb, vc) << 48;
}

__attribute__((target("avx2"))) inline CodUint32 match32Avx2(const CodChar* p, __m256i a, __m256i b, __m256i c)
{
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i hit =
        _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(v, a), _mm256_cmpeq_epi8(v, b)), _mm256_cmpeq_epi8(v, c));
    return (CodUint32)_mm256_movemask_epi8(hit);
}

__attribute__((target("avx2"))) CodUint64 match64Avx2(const CodChar* p, CodChar a, CodChar b, CodChar c)
{
    __m256i va = _mm256_set1_epi8(a);
    __m256i vb = _mm256_set1_epi8(b);
    __m256i vc = _mm256_set1_epi8(c);
    return (CodUint64)match32Avx2(p, va, vb, vc) | (CodUint64)match32Avx2(p + 32, va, vb, vc) << 32;
}

__attribute__((target("avx512f,avx512bw"))) CodUint64 match64Avx512(const CodChar* p, CodChar a, CodChar b, CodChar c)
{
    __m512i v = _mm512_loadu_si512(p);
    return _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(a)) | _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(b)) |
           _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(c));
}

inline CodUint32 eq16(__m128i v, __m128i x)
{
    return (CodUint32)_mm_movemask_epi8(_mm_cmpeq_epi8(v, x));
}

void classify64Sse2(const CodChar* p, CodChar sep, CodChar encl, WindowClasses* out)
{
    __m128i q = _mm_set1_epi8(encl);
    __m128i lf = _mm_set1_epi8('\n');
    __m128i s = _mm_set1_epi8(sep);
    __m128i cr = _mm_set1_epi8('\r');
    *out = WindowClasses{0, 0, 0, 0};
    for (int i = 0; i < 4; i++) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * i));
        out->quotes |= (CodUint64)eq16(v, q) << (16 * i);
        out->lineFeeds |= (CodUint64)eq16(v, lf) << (16 * i);
        out->seps |= (CodUint64)eq16(v, s) << (16 * i);
        out->crs |= (CodUint64)eq16(v, cr) << (16 * i);
    }
}

__attribute__((target("avx2"))) inline CodUint64 eq32Pair(__m256i lo, __m256i hi, __m256i x)
{
    return (CodUint32)_mm256_movemask_epi8(_mm256_cmpeq_epi8(lo, x)) |
           (CodUint64)(CodUint32)_mm256_movemask_epi8(_mm256_cmpeq_epi8(hi, x)) << 32;
}

__attribute__((target("avx2"))) void classify64Avx2(const CodChar* p, CodChar sep, CodChar encl, WindowClasses* out)
{
    __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
    out->quotes = eq32Pair(lo, hi, _mm256_set1_epi8(encl));
    out->lineFeeds = eq32Pair(lo, hi, _mm256_set1_epi8('\n'));
    out->seps = eq32Pair(lo, hi, _mm256_set1_epi8(sep));
    out->crs = eq32Pair(lo, hi, _mm256_set1_epi8('\r'));
}

__attribute__((target("avx512f,avx512bw"))) void classify64Avx512(const CodChar* p, CodChar sep, CodChar encl,
                                                                   WindowClasses* out)
{
    __m512i v = _mm512_loadu_si512(p);
    out->quotes = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(encl));
    out->lineFeeds = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\n'));
    out->seps = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8(sep));
    out->crs = _mm512_cmpeq_epi8_mask(v, _mm512_set1_epi8('\r'));
}

Classify64Func classifierOf(ScanKernel kernel)
{
    switch (kernel) {
        case ScanKernel::Avx512:
            return classify64Avx512;
        case ScanKernel::Avx2:
            return classify64Avx2;
        default:
            return classify64Sse2;
    }
}

Match64Func kernelOf(ScanKernel kernel)
{
    switch (kernel) {
        case ScanKernel::Avx512:
            return match64Avx512;
        case ScanKernel::Avx2:
            return match64Avx2;
        default:
            return match64Sse2;
    }
}

ScanKernel chooseKernel()
{
    for (ScanKernel k : {ScanKernel::Avx512, ScanKernel::Avx2}) {
        if (scanKernelAvailable(k)) {
            return k;
        }
    }
    return ScanKernel::Sse2;
}

// The first search chooses the kernel for every later one.
CodUint64 match64First(const CodChar* p, CodChar a, CodChar b, CodChar c)
{
    Match64Func k = kernelOf(chooseKernel());
    gMatch64.store(k, std::memory_order_relaxed);
    return k(p, a, b, c);
}

void classify64First(const CodChar* p, CodChar sep, CodChar encl, WindowClasses* out)
{
    Classify64Func k = classifierOf(chooseKernel());
    gClassify64.store(k, std::memory_order_relaxed);
    k(p, sep, encl, out);
}

}  // namespace

std::atomic<Match64Func> gMatch64{match64First};
std::atomic<Classify64Func> gClassify64{classify64First};

bool scanKernelAvailable(ScanKernel kernel)
{
    if (kernel == ScanKernel::Sse2) {
        return true;
    }
    X86AVXType level = getX86MachineSimdType();
    CodCpuIdRegs r7;
    codCpuId(7, 0, &r7);
    if (kernel == ScanKernel::Avx2) {
        return (level == COD_AVX2 || level == COD_AVX512) && (r7.ebx & kLeaf7EbxAvx2) != 0;
    }
    return level == COD_AVX512 && (r7.ebx & kLeaf7EbxAvx512Bw) != 0;
}

bool useScanKernel(ScanKernel kernel)
{
    if (!scanKernelAvailable(kernel)) {
        return false;
    }
    gMatch64.store(kernelOf(kernel), std::memory_order_relaxed);
    gClassify64.store(classifierOf(kernel), std::memory_order_relaxed);
    return true;
}

}  // namespace csv
