/*
 * oxi_csv_scan.cpp
 *    The 64-byte match kernels of the CSV reader's byte searches: SSE2 on every x86-64 processor,
 *    AVX2 and AVX-512 where the processor and the OS have them, chosen once.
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

Match64Func chooseKernel()
{
    for (ScanKernel k : {ScanKernel::Avx512, ScanKernel::Avx2}) {
        if (scanKernelAvailable(k)) {
            return kernelOf(k);
        }
    }
    return match64Sse2;
}

// The first search chooses the kernel for every later one.
CodUint64 match64First(const CodChar* p, CodChar a, CodChar b, CodChar c)
{
    Match64Func k = chooseKernel();
    gMatch64.store(k, std::memory_order_relaxed);
    return k(p, a, b, c);
}

}  // namespace

std::atomic<Match64Func> gMatch64{match64First};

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
    return true;
}

}  // namespace csv
