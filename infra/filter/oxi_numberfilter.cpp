/*
 * oxi_numberfilter.cpp
 *    The NUMBER-codec entries, the scalar kernels and their tables, and the choice of variant.
 *    The AVX-512 kernels live in their own source.
 */
#include <emmintrin.h>

#include <cstring>

#include "filter/oxi_filter_internal.h"
#include "filter/oxi_numberfilter.h"
#include "filter/oxi_numberfilter_internal.h"
#include "utils/oxi_simd_internal.h"

using namespace numberfilter;

namespace {

// 32 flag bytes of 0 or 1 into a 32-bit mask, first byte lowest.
inline CodUint32 moveI8SignMask32(const CodUint8* flags)
{
    const __m128i one = _mm_set1_epi8(1);
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(flags + 16));
    const CodUint32 lo = static_cast<CodUint32>(_mm_movemask_epi8(_mm_cmpeq_epi8(a, one)));
    const CodUint32 hi = static_cast<CodUint32>(_mm_movemask_epi8(_mm_cmpeq_epi8(b, one)));
    return lo | (hi << 16);
}

// Lanes of W (1 or 2) bytes against the scalar in every lane, both with the top bit flipped so
// the signed compares order them as unsigned: each lane all ones where R holds.
template <int R, int W>
inline __m128i relateLanes(__m128i v, __m128i t)
{
    const __m128i flip = W == 1 ? _mm_set1_epi8(static_cast<char>(0x80)) : _mm_set1_epi16(static_cast<short>(0x8000));
    const __m128i a = _mm_xor_si128(v, flip);
    const __m128i b = _mm_xor_si128(t, flip);
    auto above = [](__m128i x, __m128i y) { return W == 1 ? _mm_cmpgt_epi8(x, y) : _mm_cmpgt_epi16(x, y); };
    const __m128i ones = _mm_set1_epi8(-1);
    switch (R) {
        case kLt: return above(b, a);
        case kLe: return _mm_xor_si128(above(a, b), ones);
        case kEq: return W == 1 ? _mm_cmpeq_epi8(v, t) : _mm_cmpeq_epi16(v, t);
        case kGt: return above(a, b);
        default: return _mm_xor_si128(above(b, a), ones);
    }
}

// The magnitude mask of 32 values of W (1 or 2) bytes from p: exactly their 32 W bytes are read.
template <int R, int W>
inline CodUint32 narrowGroup(const CodUint8* p, __m128i t)
{
    auto at = [p](int k) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k)); };
    if (W == 1) {
        const auto lo = static_cast<CodUint32>(_mm_movemask_epi8(relateLanes<R, 1>(at(0), t)));
        const auto hi = static_cast<CodUint32>(_mm_movemask_epi8(relateLanes<R, 1>(at(1), t)));
        return lo | hi << 16;
    }
    // Words of 0 or -1 narrow to bytes of 0 or -1, in order.
    const __m128i a = _mm_packs_epi16(relateLanes<R, 2>(at(0), t), relateLanes<R, 2>(at(1), t));
    const __m128i b = _mm_packs_epi16(relateLanes<R, 2>(at(2), t), relateLanes<R, 2>(at(3), t));
    return static_cast<CodUint32>(_mm_movemask_epi8(a)) | static_cast<CodUint32>(_mm_movemask_epi8(b)) << 16;
}

template <int O, bool Negative, int W>
void lowKernel(CodUint8* low, CodUint64* sign, CodUint32 n, ColPlainNumber* target, CodUint64* bitmap)
{
    constexpr int R = magnitudeOp(O, Negative);
    const CodUint64 t = target->intVal.item64[0];
    const CodUint32 groups = n / 32;
    // One and two bytes compare 16 or 8 to a register, the scalar narrowed when it fits (a wider
    // one goes the general way below, with the same bits).
    if constexpr (W <= 2) {
        if (t < (1ULL << (8 * W))) {
            const __m128i tv = W == 1 ? _mm_set1_epi8(static_cast<char>(t)) : _mm_set1_epi16(static_cast<short>(t));
            // Two groups a step with their two sign words as one; an odd last group alone.
            CodUint32 g = 0;
            for (; g + 2 <= groups; g += 2) {
                const CodUint8* p = low + static_cast<CodSize>(g) * 32 * W;
                const CodUint64 r = narrowGroup<R, W>(p, tv) | static_cast<CodUint64>(narrowGroup<R, W>(p + 32 * W, tv)) << 32;
                storePair(bitmap, g, withSign<O, Negative>(r, signPair(sign, g)));
            }
            if (g < groups) {
                const CodUint32 r = narrowGroup<R, W>(low + static_cast<CodSize>(g) * 32 * W, tv);
                store32(bitmap, g, withSign<O, Negative>(r, signWord(sign, g)));
            }
            numberTail<O, Negative>(groups * 32, n, sign, bitmap,
                                    [&](CodUint32 i) { return relate<R>(loadPart<W>(low, i), t); });
            return;
        }
    }
    alignas(16) CodUint8 flags[32];
    for (CodUint32 g = 0; g < groups; g++) {
        const CodUint64 first = static_cast<CodUint64>(g) * 32;
        for (CodUint32 j = 0; j < 32; j++) {
            flags[j] = relate<R>(loadPart<W>(low, first + j), t);
        }
        store32(bitmap, g, withSign<O, Negative>(moveI8SignMask32(flags), signWord(sign, g)));
    }
    numberTail<O, Negative>(groups * 32, n, sign, bitmap, [&](CodUint32 i) { return relate<R>(loadPart<W>(low, i), t); });
}

template <int O, bool Negative, int W>
void lowHighKernel(CodUint64* low, CodUint8* high, CodUint64* sign, CodUint32 n, ColPlainNumber* target,
                   CodUint64* bitmap)
{
    constexpr int R = magnitudeOp(O, Negative);
    const CodUint8* lowBytes = reinterpret_cast<const CodUint8*>(low);
    const CodUint64 tl = target->intVal.item64[0];
    const CodUint64 th = target->intVal.item64[1];
    const CodUint32 groups = n / 32;
    alignas(16) CodUint8 above[32];
    alignas(16) CodUint8 equal[32];
    alignas(16) CodUint8 lower[32];
    for (CodUint32 g = 0; g < groups; g++) {
        const CodUint64 first = static_cast<CodUint64>(g) * 32;
        for (CodUint32 j = 0; j < 32; j++) {
            const CodUint64 mh = loadPart<W - 8>(high, first + j);
            const CodUint64 ml = load64(lowBytes + 8 * (first + j));
            above[j] = relate<R>(mh, th);
            equal[j] = mh == th;
            lower[j] = relate<R>(ml, tl);
        }
        const CodUint32 a = moveI8SignMask32(above);
        const CodUint32 e = moveI8SignMask32(equal);
        const CodUint32 l = moveI8SignMask32(lower);
        // Eq: the high relation is equality, so this is e AND l.
        const CodUint32 r = a ^ ((l ^ a) & e);
        store32(bitmap, g, withSign<O, Negative>(r, signWord(sign, g)));
    }
    numberTail<O, Negative>(groups * 32, n, sign, bitmap, [&](CodUint32 i) {
        return relate2<R>(loadPart<W - 8>(high, i), load64(lowBytes + 8 * static_cast<CodUint64>(i)), th, tl);
    });
}

}  // namespace

// ---- the 120 kernels and their tables ----

#define NUMBER_LOW_KERNEL(OP, O, SIGN, NEG, W)                                                                \
    static void number##OP##SIGN##W##Byte(CodUint8* low, CodUint64* sign, CodUint32 n, ColPlainNumber* target, \
                                          CodUint64* bitmap)                                                  \
    {                                                                                                         \
        lowKernel<O, NEG, W>(low, sign, n, target, bitmap);                                                   \
    }
#define NUMBER_LOWHIGH_KERNEL(OP, O, SIGN, NEG, W)                                                            \
    static void number##OP##SIGN##W##Byte(CodUint64* low, CodUint8* high, CodUint64* sign, CodUint32 n,       \
                                          ColPlainNumber* target, CodUint64* bitmap)                          \
    {                                                                                                         \
        lowHighKernel<O, NEG, W>(low, high, sign, n, target, bitmap);                                         \
    }
NUMBER_KERNELS(NUMBER_LOW_KERNEL, NUMBER_LOWHIGH_KERNEL)
#undef NUMBER_LOWHIGH_KERNEL
#undef NUMBER_LOW_KERNEL

NUMBER_TABLES(Normal, number)

// The scalar kernels until a processor level is chosen: a filter run before start-up's choice
// still compares rather than calling through an empty slot.
#define NUMBER_ACTIVE(OP, O)                                                                              \
    const NumberCmpLowFunc* gNumberCmp##OP##Low[2] = {gNormalNumberCmp##OP##PosLow,                       \
                                                      gNormalNumberCmp##OP##NegLow};                      \
    const NumberCmpLowHighFunc* gNumberCmp##OP##LowHigh[2] = {gNormalNumberCmp##OP##PosLowHigh,           \
                                                              gNormalNumberCmp##OP##NegLowHigh};
NUMBER_FOR_OPS(NUMBER_ACTIVE)
#undef NUMBER_ACTIVE

namespace {

// Encoded lengths a block may have; the tables hold other kernels in the slots of 5, 7, 13 and 15.
constexpr bool servedEncodeLen(CodUint32 w)
{
    return (w >= 1 && w <= 4) || w == 6 || w == 8 || (w >= 9 && w <= 12) || w == 14 || w == 16;
}

CodUint32 bitLength(CodUint64 v)
{
    return 64 - static_cast<CodUint32>(__builtin_clzll(v));
}

// The magnitude bytes the scalar needs (a zero needs one).
CodUint32 scalarNeed(const ColPlainNumber& s)
{
    if (s.intVal.item64[1] != 0) {
        return 8 + (bitLength(s.intVal.item64[1]) + 7) / 8;
    }
    if (s.intVal.item64[0] != 0) {
        return (bitLength(s.intVal.item64[0]) + 7) / 8;
    }
    return 1;
}

// The byte every value's bit takes when the scalar is wider than any magnitude of the block.
constexpr CodUint8 fillOf(int o, bool negative)
{
    if (o == kEq) {
        return 0;
    }
    const bool below = o == kLt || o == kLe;
    return below != negative ? 0xFF : 0x00;
}

template <int O>
CodResult numberEntry(CodFilterVector* vector, CodUint8* value, CodBitVec* bitVec,
                      const NumberCmpLowFunc* const* lowTables, const NumberCmpLowHighFunc* const* lowHighTables)
{
    const CosDecodeContext& ctx = vector->decodeContext;
    if (ctx.numberEncodeLen == nullptr || ctx.getSliceRawPtr == nullptr || lowTables[0] == nullptr) {
        FILTER_INTERNAL_ERROR("unexpected null pointer");
        return COD_ERROR;
    }
    const CodUint32 w = ctx.numberEncodeLen(vector->meta);
    // W comes from stored metadata and indexes the tables.
    if (!servedEncodeLen(w)) {
        codReportInternalError(__FILE__, __LINE__, "data corrupted");
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: data corrupted, invalid number encode length %u", w);
        return COD_ERROR;
    }
    const CodUint32 n = vector->meta->valueCount;
    // The kernels read the magnitudes and 4 * ceil(n / 32) sign bytes in place: a count the block
    // cannot hold would send them past its end.
    const CodUint64 reach = static_cast<CodUint64>(n) * w + 4 * ((static_cast<CodUint64>(n) + 31) / 32);
    if (reach > vector->meta->encodeSize) {
        codReportInternalError(__FILE__, __LINE__, "data corrupted");
        COD_RAISE(ERR_CMM_INTERNAL_ERROR,
                  "internal error: data corrupted, number block past block end, valueCount %u encodeLen %u "
                  "encodeSize %u",
                  n, w, vector->meta->encodeSize);
        return COD_ERROR;
    }
    if (n == 0) {
        return COD_SUCCESS;
    }
    ColPlainNumber scalar;
    std::memcpy(&scalar, value, sizeof(scalar));
    // The sign byte is a flag, never an index as it stands.
    const int negative = scalar.negative != 0 ? 1 : 0;
    if (w < scalarNeed(scalar)) {
        std::memset(bitVec->byteBuffer, fillOf(O, negative != 0), (n + 7) / 8);
        return COD_SUCCESS;
    }
    CodUint8* block = ctx.getSliceRawPtr(vector->extentData) + vector->blockOffset;
    CodUint64* sign = reinterpret_cast<CodUint64*>(block + n * w);
    CodUint64* bitmap = reinterpret_cast<CodUint64*>(bitVec->byteBuffer);
    if (w <= 8) {
        lowTables[negative][w](block, sign, n, &scalar, bitmap);
    } else {
        lowHighTables[negative][w - 9](reinterpret_cast<CodUint64*>(block), block + 8 * n, sign, n, &scalar, bitmap);
    }
    return COD_SUCCESS;
}

}  // namespace

void filterNumberSetSimdType(X86AVXType type)
{
    // The AVX-512 kernels shuffle bytes, which the AVX-512 level alone does not promise.
    const bool avx512 = type == COD_AVX512 && codCpuHasAvx512bw() != COD_FALSE;
#define NUMBER_SET(OP, O)                                                                              \
    gNumberCmp##OP##Low[0] = avx512 ? gAvx512NumberCmp##OP##PosLow : gNormalNumberCmp##OP##PosLow;     \
    gNumberCmp##OP##Low[1] = avx512 ? gAvx512NumberCmp##OP##NegLow : gNormalNumberCmp##OP##NegLow;     \
    gNumberCmp##OP##LowHigh[0] = avx512 ? gAvx512NumberCmp##OP##PosLowHigh : gNormalNumberCmp##OP##PosLowHigh; \
    gNumberCmp##OP##LowHigh[1] = avx512 ? gAvx512NumberCmp##OP##NegLowHigh : gNormalNumberCmp##OP##NegLowHigh;
    NUMBER_FOR_OPS(NUMBER_SET)
#undef NUMBER_SET
}

#define NUMBER_ENTRY(OP, O)                                                                              \
    CodResult number##OP(CodFilterVector* vector, CodUint8* value, CodInt32, CodBitVec* bitVec)          \
    {                                                                                                    \
        return numberEntry<O>(vector, value, bitVec, gNumberCmp##OP##Low, gNumberCmp##OP##LowHigh);      \
    }
NUMBER_FOR_OPS(NUMBER_ENTRY)
#undef NUMBER_ENTRY

const SpecVectorFastOpScalarProc gNumberOpProc[FILTER_OP_BUTT] = {numberLt, numberLe, numberEq, numberGt, numberGe};
