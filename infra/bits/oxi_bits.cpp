/*
 * oxi_bits.cpp
 *    Bit ranges on byte arrays and 64-bit-word bitmaps, and the shifted-copy and counting kernels
 *    they share with the bit pointer.
 */
#include "bits/oxi_bits.h"

#include <immintrin.h>

#include <bit>
#include <cstdint>
#include <cstring>

#include "bits/oxi_bits_internal.h"

namespace {

inline CodUint8 lowMask8(CodUint32 n)
{
    return static_cast<CodUint8>((1u << n) - 1u);
}

inline CodUint64 load64(const CodUint8* p)
{
    CodUint64 v;
    memcpy(&v, p, sizeof(v));
    return v;
}

inline void store64(CodUint8* p, CodUint64 v)
{
    memcpy(p, &v, sizeof(v));
}

// Destination byte i from source bytes i and i + 1, and eight of them from bytes i to i + 8.
inline void shiftedByte(CodUint8* dst, const CodUint8* src, CodUint32 shift, CodSize i)
{
    dst[i] = static_cast<CodUint8>((src[i] >> shift) | (src[i + 1] << (8 - shift)));
}

inline void shifted8(CodUint8* dst, const CodUint8* src, CodUint32 shift, CodSize i)
{
    store64(dst + i, (load64(src + i) >> shift) | (static_cast<CodUint64>(src[i + 8]) << (64 - shift)));
}

// Shifted bytes from byte i on, eight at a time while the ninth source byte is still in the run.
void copyShiftedScalar(CodUint8* dst, const CodUint8* src, CodUint32 shift, CodSize count, CodSize i)
{
    for (; i + 8 <= count; i += 8) {
        shifted8(dst, src, shift, i);
    }
    for (; i < count; i++) {
        shiftedByte(dst, src, shift, i);
    }
}

// Scalar steps until the destination is aligned to align bytes, so that no vector store splits a
// cache line; returns the next byte.
CodSize alignDestination(CodUint8* dst, const CodUint8* src, CodUint32 shift, CodSize count, uintptr_t align)
{
    CodSize i = 0;
    for (; i < count && (reinterpret_cast<uintptr_t>(dst + i) & 7) != 0; i++) {
        shiftedByte(dst, src, shift, i);
    }
    for (; i + 8 <= count && (reinterpret_cast<uintptr_t>(dst + i) & (align - 1)) != 0; i += 8) {
        shifted8(dst, src, shift, i);
    }
    return i;
}

// Each 64-bit lane joins the word at its byte with the word 8 bytes on. The second load of a step
// reaches 8 bytes past the step's end, so the steps stop while that byte is still in the run.
__attribute__((target("avx2"))) void copyShiftedAvx2(CodUint8* dst, const CodUint8* src, CodUint32 shift,
                                                     CodSize count)
{
    const __m128i right = _mm_cvtsi32_si128(static_cast<int>(shift));
    const __m128i left = _mm_cvtsi32_si128(static_cast<int>(64 - shift));
    CodSize i = alignDestination(dst, src, shift, count, 32);
    for (; i + 32 + 7 <= count; i += 32) {
        __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i));
        __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i + 8));
        __m256i out = _mm256_or_si256(_mm256_srl_epi64(lo, right), _mm256_sll_epi64(hi, left));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(dst + i), out);
    }
    copyShiftedScalar(dst, src, shift, count, i);
}

// One load per step: the word 8 bytes on comes from this step's and the next step's vectors. The
// zero-masked forms because GCC 12 warns of the plain ones as reading an uninitialised value.
__attribute__((target("avx512f"))) void copyShiftedAvx512(CodUint8* dst, const CodUint8* src, CodUint32 shift,
                                                          CodSize count)
{
    const __m128i right = _mm_cvtsi32_si128(static_cast<int>(shift));
    const __m128i left = _mm_cvtsi32_si128(static_cast<int>(64 - shift));
    CodSize i = alignDestination(dst, src, shift, count, 64);
    if (i + 128 <= count) {
        __m512i cur = _mm512_loadu_si512(src + i);
        for (; i + 128 <= count; i += 64) {
            __m512i next = _mm512_loadu_si512(src + i + 64);
            __m512i hi = _mm512_maskz_alignr_epi64(0xFF, next, cur, 1);
            __m512i out = _mm512_or_si512(_mm512_maskz_srl_epi64(0xFF, cur, right), _mm512_maskz_sll_epi64(0xFF, hi, left));
            _mm512_storeu_si512(dst + i, out);
            cur = next;
        }
    }
    copyShiftedScalar(dst, src, shift, count, i);
}

CodUint64 countBitsScalar(const CodUint8* p, CodSize words)
{
    CodUint64 count = 0;
    for (CodSize i = 0; i < words; i++) {
        count += static_cast<CodUint64>(std::popcount(load64(p + i * 8)));
    }
    return count;
}

// Four sums, so that the population counts do not wait on one another's additions.
__attribute__((target("popcnt"))) CodUint64 countBitsPopcnt(const CodUint8* p, CodSize words)
{
    CodUint64 c0 = 0;
    CodUint64 c1 = 0;
    CodUint64 c2 = 0;
    CodUint64 c3 = 0;
    CodSize i = 0;
    for (; i + 4 <= words; i += 4) {
        c0 += static_cast<CodUint64>(__builtin_popcountll(load64(p + i * 8)));
        c1 += static_cast<CodUint64>(__builtin_popcountll(load64(p + i * 8 + 8)));
        c2 += static_cast<CodUint64>(__builtin_popcountll(load64(p + i * 8 + 16)));
        c3 += static_cast<CodUint64>(__builtin_popcountll(load64(p + i * 8 + 24)));
    }
    for (; i < words; i++) {
        c0 += static_cast<CodUint64>(__builtin_popcountll(load64(p + i * 8)));
    }
    return c0 + c1 + c2 + c3;
}

bool havePopcnt()
{
    static const bool popcnt = __builtin_cpu_supports("popcnt");
    return popcnt;
}

void copyShiftedPlain(CodUint8* dst, const CodUint8* src, CodUint32 shift, CodSize count)
{
    copyShiftedScalar(dst, src, shift, count, 0);
}

struct RunKernels {
    void (*copyShifted)(CodUint8* dst, const CodUint8* src, CodUint32 shift, CodSize count);
    CodUint64 (*countBits)(const CodUint8* p, CodSize words);
};

RunKernels kernelsFor(X86AVXType level)
{
    RunKernels k = {copyShiftedPlain, countBitsScalar};
    if (level == COD_AVX512) {
        k.copyShifted = copyShiftedAvx512;
    } else if (level == COD_AVX2) {
        k.copyShifted = copyShiftedAvx2;
    }
    if (level != COD_AVX_NONE && havePopcnt()) {
        k.countBits = countBitsPopcnt;
    }
    return k;
}

RunKernels& kernels()
{
    static RunKernels k = kernelsFor(getX86MachineSimdType());
    return k;
}

}  // namespace

namespace bits {

void copyShiftedBytes(CodUint8* dst, const CodUint8* src, CodUint32 shift, CodSize count)
{
    if (shift == 0) {
        memmove(dst, src, count);
    } else {
        kernels().copyShifted(dst, src, shift, count);
    }
}

CodUint64 countBits64(const CodUint8* p, CodSize words)
{
    return kernels().countBits(p, words);
}

void setRunKernelLevel(X86AVXType level)
{
    kernels() = kernelsFor(level);
}

}  // namespace bits

void codSetRangeBits(CodUint8* dstBits, CodUint32 pos, CodUint32 num)
{
    if (num == 0) {
        return;
    }
    CodUint8* p = dstBits + (pos >> 3);
    CodUint32 s = pos & 7;
    if (s != 0) {
        CodUint32 head = 8 - s < num ? 8 - s : num;
        *p++ |= static_cast<CodUint8>(lowMask8(head) << s);
        num -= head;
        if (num == 0) {
            return;
        }
    }
    if (num > 8) {
        CodUint32 full = (num - 1) / 8;
        memset(p, 0xFF, full);
        p += full;
        num -= full * 8;
    }
    *p |= static_cast<CodUint8>((1u << num) - 1u);
}

CodUint8 codGetBits8(const CodUint8* bits, CodUint32 pos, CodUint32 bitsNum)
{
    const CodUint8* p = bits + (pos >> 3);
    CodUint32 s = pos & 7;
    CodUint32 first = static_cast<CodUint32>(*p) >> s;
    if (s + bitsNum < 8) {
        return static_cast<CodUint8>(first & lowMask8(bitsNum));
    }
    if (s + bitsNum == 8) {
        return static_cast<CodUint8>(first);
    }
    CodUint32 high = p[1] & lowMask8(s + bitsNum - 8);
    return static_cast<CodUint8>(first | (high << (8 - s)));
}

void codCopyBits(CodUint8* dstBits, CodUint32 dstBeginPos, const CodUint8* srcBits, CodUint32 srcBeginPos,
                 CodUint32 num)
{
    CodUint8* dst = dstBits + (dstBeginPos >> 3);
    CodUint32 d = dstBeginPos & 7;
    // A run that starts inside a destination byte first fills that byte up.
    if (d != 0 && num > 0) {
        CodUint32 head = 8 - d < num ? 8 - d : num;
        CodUint32 m = static_cast<CodUint32>(lowMask8(head)) << d;
        CodUint32 g = codGetBits8(srcBits, srcBeginPos, head);
        *dst = static_cast<CodUint8>((*dst & ~m) | (g << d));
        dst++;
        srcBeginPos += head;
        num -= head;
    }
    CodUint32 whole = num / 8;
    if (whole > 0) {
        bits::copyShiftedBytes(dst, srcBits + (srcBeginPos >> 3), srcBeginPos & 7, whole);
        dst += whole;
        srcBeginPos += whole * 8;
    }
    CodUint32 rest = num % 8;
    if (rest > 0) {
        CodUint8 m = lowMask8(rest);
        *dst = static_cast<CodUint8>((*dst & ~m) | codGetBits8(srcBits, srcBeginPos, rest));
    }
}

void codInitBitmap(CodUint64* bitmap, CodUint32 itemCount)
{
    CodUint32 full = itemCount / 64;
    for (CodUint32 i = 0; i < full; i++) {
        bitmap[i] = ~0ull;
    }
    CodUint32 rest = itemCount % 64;
    if (rest != 0) {
        bitmap[full] = (1ull << rest) - 1;
    }
}

CodInt32 codCalcCardinality(const CodUint64* bitmap, CodUint32 bitmapWordsNum)
{
    return static_cast<CodInt32>(bits::countBits64(reinterpret_cast<const CodUint8*>(bitmap), bitmapWordsNum));
}
