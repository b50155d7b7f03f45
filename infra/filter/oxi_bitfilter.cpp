/*
 * oxi_bitfilter.cpp
 *    BIT_RLE_HYBRID comparisons on the runs: an RLE run is one comparison, a packed run too narrow
 *    to reach the target is one skip, other packed runs are compared in place (64 values to a
 *    result word; 16 to a register with AVX-512 VBMI), the values checked to lie inside the block
 *    first.
 */
#include <immintrin.h>

#include <cstring>

#include "filter/oxi_bitfilter.h"
#include "filter/oxi_filter_internal.h"
#include "filter/oxi_plainfilter_internal.h"
#include "string/oxi_string.h"
#include "utils/oxi_simd_internal.h"

namespace {

using plainfilter::decide;

// The bit vector keeps 32-bit bit positions.
constexpr CodUint32 kMaxEncodeSize = 1u << 29;

// The answer for a run whose every value is below the target.
constexpr CodUint32 unreachedAnswer(int o)
{
    return (o == plainfilter::kLt || o == plainfilter::kLe) ? 1 : 0;
}

// The block's fields come from disk: each refusal records internal error 2 with its text.
template <class... Args>
CodResult corrupt(const char* format, Args... args)
{
    CodChar text[8192];
    if (codStrFormat(text, sizeof(text), format, args...) != COD_SUCCESS) {
        return COD_ERROR;
    }
    FILTER_INTERNAL_ERROR(text);
    return COD_ERROR;
}

void appendSame(CodBitVec* result, CodUint32 count, CodUint32 bit)
{
    const CodUint64 bits = bit != 0 ? ~0ULL : 0;
    for (; count >= 64; count -= 64) {
        codBitVecAppend64(result, 64, bits);
    }
    if (count > 0) {
        codBitVecAppend64(result, count, bits);
    }
}

// The widest values the AVX-512 paths take in 16-bit and 32-bit lanes (and width 32); wider ones
// go the scalar way.
constexpr CodUint32 kLanes16MaxBits = 9;
constexpr CodUint32 kLanes32MaxBits = 25;

bool gUsePackedAvx512 = false;

inline CodUint32 streamByte(const CodBitVec& v)
{
    return v.bytePos + v.bitPos / 8;
}

inline CodUint64 lowMask(CodUint32 n)
{
    return n >= 64 ? ~0ULL : (1ULL << n) - 1;
}

// The result words of one run, stored straight into the result's buffer when the run's bits fit
// (what codBitVecAppend64 does, without a call per word), else appended one by one.
class WordSink {
public:
    WordSink(CodBitVec* result, CodUint32 n)
        : result_(result),
          direct_(static_cast<CodUint64>(result->bytePos) * 8 + result->bitPos + n <=
                  static_cast<CodUint64>(result->capacity) * 8),
          at_(result->bitPos),
          staged_(result->bitBuffer),
          out_(result->byteBuffer + result->bytePos)
    {
    }
    void put(CodUint64 word)
    {
        if (!direct_) {
            codBitVecAppend64(result_, 64, word);
            return;
        }
        const CodUint64 full = staged_ | word << at_;
        std::memcpy(out_, &full, sizeof(full));
        out_ += sizeof(full);
        // word >> (64 - at_), and 0 for at_ 0.
        staged_ = word >> (63 - at_) >> 1;
    }
    // The last bits, bitsNum (1 to 64) of them.
    void finish(CodUint32 bitsNum, CodUint64 word)
    {
        flush();
        // From here on the vector's own fields are the truth.
        direct_ = false;
        codBitVecAppend64(result_, bitsNum, word);
    }
    void flush()
    {
        if (direct_ && out_ != result_->byteBuffer + result_->bytePos) {
            result_->bytePos = static_cast<CodUint32>(out_ - result_->byteBuffer);
            result_->length = result_->bytePos;
            result_->bitBuffer = staged_;
        }
    }

private:
    CodBitVec* result_;
    bool direct_;
    CodUint32 at_;
    CodUint64 staged_;
    CodUint8* out_;
};

// n values of bitsNum (1 to 32) bits from p on, bytes long; 8-byte loads where they stay inside.
template <int O>
void comparePackedScalar(const CodUint8* p, CodUint32 bytes, CodUint32 bitsNum, CodUint32 n, CodUint32 target,
                         CodBitVec* result)
{
    const CodUint64 mask = lowMask(bitsNum);
    WordSink sink(result, n);
    CodUint64 bitAt = 0;
    for (CodUint32 j = 0; j < n;) {
        const CodUint32 take = n - j < 64 ? n - j : 64;
        CodUint64 word = 0;
        for (CodUint32 k = 0; k < take; k++, bitAt += bitsNum) {
            const CodUint64 at = bitAt >> 3;
            CodUint64 raw = 0;
            // A fixed-size copy is one load; a variable one is a call.
            if (COD_LIKELY(at + 8 <= bytes)) {
                std::memcpy(&raw, p + at, 8);
            } else {
                std::memcpy(&raw, p + at, bytes - at);
            }
            const auto v = static_cast<CodUint32>((raw >> (bitAt & 7)) & mask);
            word |= static_cast<CodUint64>(decide<O>(v, target)) << k;
        }
        if (take == 64) {
            sink.put(word);
        } else {
            sink.finish(take, word);
        }
        j += take;
    }
    sink.flush();
}

template <int O>
constexpr int cmpPredicate()
{
    switch (O) {
        case plainfilter::kLt: return _MM_CMPINT_LT;
        case plainfilter::kLe: return _MM_CMPINT_LE;
        case plainfilter::kEq: return _MM_CMPINT_EQ;
        case plainfilter::kGt: return _MM_CMPINT_NLE;
        default: return _MM_CMPINT_NLT;
    }
}

// The zero-masked forms with every lane kept: GCC 12's plain forms warn on their undefined source.
constexpr __mmask64 kAllBytes = ~0ULL;

#define BITFILTER_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi")))

// 16-bit lanes: two bytes hold a value of up to 9 bits at any bit offset, 32 values a register.
struct Lanes16 {
    static constexpr CodUint32 kValues = 32;
    static BITFILTER_AVX512 __m512i laneNumbers()
    {
        return _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10,
                                9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    }
    static BITFILTER_AVX512 __m512i times(__m512i a, CodUint32 b)
    {
        return _mm512_mullo_epi16(a, _mm512_set1_epi16(static_cast<short>(b)));
    }
    static BITFILTER_AVX512 __m512i splat(CodUint32 v) { return _mm512_set1_epi16(static_cast<short>(v)); }
    static BITFILTER_AVX512 __m512i shiftRight(__m512i a, __m512i by)
    {
        return _mm512_maskz_srlv_epi16(~0u, a, by);
    }
    static BITFILTER_AVX512 __m512i byteOf(__m512i bit)
    {
        // Bytes b and b + 1 of lane k, b = bit / 8.
        return _mm512_add_epi16(times(_mm512_maskz_srli_epi16(~0u, bit, 3), 0x0101), _mm512_set1_epi16(0x0100));
    }
    template <int O>
    static BITFILTER_AVX512 CodUint64 compare(__m512i v, __m512i t)
    {
        return _mm512_cmp_epu16_mask(v, t, cmpPredicate<O>());
    }
};

// 32-bit lanes: four bytes hold a value of up to 25 bits at any bit offset; width 32 lines up.
struct Lanes32 {
    static constexpr CodUint32 kValues = 16;
    static BITFILTER_AVX512 __m512i laneNumbers()
    {
        return _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    }
    static BITFILTER_AVX512 __m512i times(__m512i a, CodUint32 b)
    {
        return _mm512_mullo_epi32(a, _mm512_set1_epi32(static_cast<int>(b)));
    }
    static BITFILTER_AVX512 __m512i splat(CodUint32 v) { return _mm512_set1_epi32(static_cast<int>(v)); }
    static BITFILTER_AVX512 __m512i shiftRight(__m512i a, __m512i by)
    {
        return _mm512_maskz_srlv_epi32(0xFFFF, a, by);
    }
    static BITFILTER_AVX512 __m512i byteOf(__m512i bit)
    {
        return _mm512_add_epi32(times(_mm512_maskz_srli_epi32(0xFFFF, bit, 3), 0x01010101),
                                _mm512_set1_epi32(0x03020100));
    }
    template <int O>
    static BITFILTER_AVX512 CodUint64 compare(__m512i v, __m512i t)
    {
        return _mm512_cmp_epu32_mask(v, t, cmpPredicate<O>());
    }
};

// A register of values a step: the bytes of lane k's value moved into lane k by one permute,
// shifted down and masked. Full loads while they stay inside the block (the bytes past the run
// land only in bits the mask drops); the last steps load only the run's bytes.
template <int O, class L>
BITFILTER_AVX512 void comparePackedAvx512(const CodUint8* p, CodUint32 bytes, CodUint32 readable, CodUint32 bitsNum,
                                          CodUint32 n, CodUint32 target, CodBitVec* result)
{
    constexpr CodUint32 kSteps = 64 / L::kValues;
    const __m512i bit = L::times(L::laneNumbers(), bitsNum);
    const __m512i vShift = _mm512_and_si512(bit, L::splat(7));
    const __m512i vIndex = L::byteOf(bit);
    const __m512i vMask = L::splat(static_cast<CodUint32>(lowMask(bitsNum)));
    const __m512i vTarget = L::splat(target);
    const CodUint32 stepBytes = L::kValues * bitsNum / 8;
    auto step = [&](__m512i raw) BITFILTER_AVX512 {
        const __m512i lanes = _mm512_maskz_permutexvar_epi8(kAllBytes, vIndex, raw);
        return L::template compare<O>(_mm512_and_si512(L::shiftRight(lanes, vShift), vMask), vTarget);
    };
    WordSink sink(result, n);
    CodUint32 j = 0;
    CodUint32 at = 0;
    for (; n - j >= 64 && readable - at >= (kSteps - 1) * stepBytes + 64; j += 64, at += kSteps * stepBytes) {
        CodUint64 word = 0;
        for (CodUint32 s = 0; s < kSteps; s++) {
            word |= step(_mm512_loadu_si512(p + at + s * stepBytes)) << (s * L::kValues);
        }
        sink.put(word);
    }
    CodUint64 word = 0;
    CodUint32 inWord = 0;
    for (; j < n; j += L::kValues, at += stepBytes) {
        const CodUint32 avail = bytes - at;
        const __mmask64 loadMask = avail >= 64 ? ~0ULL : (1ULL << avail) - 1;
        const CodUint32 take = n - j < L::kValues ? n - j : L::kValues;
        word |= (step(_mm512_maskz_loadu_epi8(loadMask, p + at)) & lowMask(take)) << inWord;
        inWord += take;
        if (inWord == 64) {
            sink.put(word);
            word = 0;
            inWord = 0;
        }
    }
    if (inWord > 0) {
        sink.finish(inWord, word);
    }
    sink.flush();
}

#undef BITFILTER_AVX512

template <int O>
CodResult bitEntry(CodFilterVector* vector, const CodUint8* value, CodBitVec* result)
{
    if (vector->decodeContext.getSliceRawPtr == nullptr) {
        FILTER_INTERNAL_ERROR("unexpected null pointer");
        return COD_ERROR;
    }
    CodUint32 target;
    std::memcpy(&target, value, sizeof(target));
    const CodUint32 valueCount = vector->meta->valueCount;
    const CodUint32 encodeSize = vector->meta->encodeSize;
    if (valueCount == 0) {
        return COD_SUCCESS;
    }
    if (encodeSize >= kMaxEncodeSize) {
        return corrupt("data corrupted, invalid encodeSize %u", encodeSize);
    }
    CodUint8* block = vector->decodeContext.getSliceRawPtr(vector->extentData) + vector->blockOffset;
    CodBitVec data{};
    if (encodeSize > 0) {
        codBitVecInit(block, encodeSize, encodeSize, &data);
    }
    const CodUint64 endBit = static_cast<CodUint64>(encodeSize) * 8;
    CodUint32 decodeNum = 0;
    // Every field is checked against the block's end before it is read: the bit vector ends the
    // process on a read past its length.
    auto fits = [&](CodUint64 bits) { return static_cast<CodUint64>(data.bytePos) * 8 + data.bitPos + bits <= endBit; };
    auto pastEnd = [&] {
        return corrupt("data corrupted, run past block end, encodeSize %d decodeNum %d", static_cast<CodInt32>(encodeSize),
                       static_cast<CodInt32>(decodeNum));
    };
    while (decodeNum < valueCount) {
        if (!fits(8)) {
            return pastEnd();
        }
        CodUint32 head;
        codBitVecPick32(&data, 8, &head);
        if ((head & 1) != 0) {
            if (!fits(16)) {
                return pastEnd();
            }
            CodUint32 bitsNum;
            CodUint32 groups;
            codBitVecPop32(&data, 8, &bitsNum);
            bitsNum >>= 1;
            if (bitsNum > 32) {
                return corrupt("data corrupted, invalid bitsNum %d, valueCount %d decodeNum %d",
                               static_cast<CodInt32>(bitsNum), static_cast<CodInt32>(valueCount),
                               static_cast<CodInt32>(decodeNum));
            }
            codBitVecPop32(&data, 8, &groups);
            const CodUint32 left = valueCount - decodeNum;
            const CodUint32 n = 8 * groups < left ? 8 * groups : left;
            if (!fits(static_cast<CodUint64>(n) * bitsNum)) {
                return pastEnd();
            }
            if (bitsNum < 32 && (target >> bitsNum) != 0) {
                codBitVecNext(&data, n * bitsNum);
                appendSame(result, n, unreachedAnswer(O));
                decodeNum += n;
                continue;
            }
            // Runs start on a byte: the header is two bytes and every run before covers whole groups.
            const CodUint32 bytes = (n * bitsNum + 7) / 8;
            const CodUint8* values = data.byteBuffer + streamByte(data);
            const CodUint32 readable = encodeSize - streamByte(data);
            if (bitsNum == 0) {
                appendSame(result, n, decide<O>(0u, target) ? 1 : 0);
            } else if (gUsePackedAvx512 && bitsNum <= kLanes16MaxBits) {
                comparePackedAvx512<O, Lanes16>(values, bytes, readable, bitsNum, n, target, result);
            } else if (gUsePackedAvx512 && (bitsNum <= kLanes32MaxBits || bitsNum == 32)) {
                comparePackedAvx512<O, Lanes32>(values, bytes, readable, bitsNum, n, target, result);
            } else {
                comparePackedScalar<O>(values, bytes, bitsNum, n, target, result);
            }
            codBitVecNext(&data, n * bitsNum);
            decodeNum += n;
        } else {
            if (!fits(32)) {
                return pastEnd();
            }
            CodUint32 word;
            codBitVecPop32(&data, 32, &word);
            const CodUint32 rleNum = word >> 1;
            if (rleNum > valueCount - decodeNum) {
                return corrupt("data corrupted, invalid rleNum %d, valueCount %d decodeNum %d",
                               static_cast<CodInt32>(rleNum), static_cast<CodInt32>(valueCount),
                               static_cast<CodInt32>(decodeNum));
            }
            if (!fits(32)) {
                return pastEnd();
            }
            CodUint32 rleValue32;
            codBitVecPop32(&data, 32, &rleValue32);
            appendSame(result, rleNum, decide<O>(rleValue32, target) ? 1 : 0);
            decodeNum += rleNum;
        }
    }
    return COD_SUCCESS;
}

}  // namespace

#define BIT_ENTRY(NAME, O)                                                                 \
    CodResult NAME(CodFilterVector* vector, CodUint8* value, CodInt32, CodBitVec* resultBitVec) \
    {                                                                                      \
        return bitEntry<O>(vector, value, resultBitVec);                                   \
    }
BIT_ENTRY(bitLtU32, plainfilter::kLt)
BIT_ENTRY(bitLeU32, plainfilter::kLe)
BIT_ENTRY(bitEqU32, plainfilter::kEq)
BIT_ENTRY(bitGtU32, plainfilter::kGt)
BIT_ENTRY(bitGeU32, plainfilter::kGe)
#undef BIT_ENTRY

void bitFilterSetSimdType(X86AVXType type)
{
    gUsePackedAvx512 = type == COD_AVX512 && codCpuHasAvx512vbmi() != COD_FALSE;
}
