/*
 * oxi_bitfilter.cpp
 *    BIT_RLE_HYBRID comparisons on the runs: an RLE run is one comparison, a packed run too narrow
 *    to reach the target is one skip, other packed runs are compared in place (64 values to a
 *    result word; 64, 32 or 16 to a register with AVX-512 VBMI, 16 or 8 with AVX2), the values
 *    checked to lie inside the block first. Run headers are read straight from the block's bytes
 *    and the result words of the whole block go straight into the result's buffer when they all fit.
 *
 *    With AVX-512 the ordered comparisons of values up to 16 bits test value >= bound on lanes that
 *    hold each value in their top bits, and a run that every value or none reaches (bound 0 or
 *    2^width) is answered whole; a run whose values start a result word after its first few is
 *    stored a word at a time without shifts, and while the result ends on a byte each word of a run
 *    goes to the byte its bits start at. Their run loop is one of its own, for RLE runs and
 *    packed runs of widths 1 to 16 (the general loop takes a block's other runs and those after
 *    them), and the words of an RLE run or of a run answered whole go out in masked 64-byte stores.
 *    These paths give the scalar path's bits.
 */
#include <immintrin.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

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

// The largest bit offset inside its first byte that a value of width (1 to 32) starts at: offsets
// are multiples of the width's largest power-of-two divisor, at most 8.
constexpr CodUint32 maxBitOffset(CodUint32 width)
{
    return (width & (0u - width)) >= 8 ? 0 : 8 - (width & (0u - width));
}

// Whether a lane of laneBits bits holds a value of width at every offset it starts at: 16-bit lanes
// up to width 10 and at 12 and 16, 32-bit lanes up to 26 and at 28 and 32. Widths 27, 29, 30 and
// 31 go the scalar way.
constexpr bool fitsLane(CodUint32 width, CodUint32 laneBits)
{
    return width + maxBitOffset(width) <= laneBits;
}

static_assert(fitsLane(9, 16) && fitsLane(10, 16) && !fitsLane(11, 16) && fitsLane(12, 16) && !fitsLane(14, 16) &&
                  fitsLane(16, 16) && fitsLane(26, 32) && !fitsLane(27, 32) && fitsLane(28, 32) && !fitsLane(30, 32) &&
                  fitsLane(32, 32),
              "lane widths");

// The packed runs' kernels the processor takes: AVX-512 VBMI, else AVX2, else the scalar loop.
enum class PackedPath { kScalar, kAvx2, kAvx512 };
PackedPath gPackedPath = PackedPath::kScalar;

inline CodUint64 lowMask(CodUint32 n)
{
    return n >= 64 ? ~0ULL : (1ULL << n) - 1;
}

// BMI2 for the result words' shifts by a run's offset: every processor with AVX-512 has it.
#define BITFILTER_AVX512 __attribute__((target("avx512f,avx512bw,avx512vbmi,bmi2")))

// The place of a result whose bits all fit its buffer: the next word's bytes and the bits staged for
// it (at, 0 to 63, the bits above them 0). Loops that keep it in registers work on it by value.
struct DirectBits {
    CodUint8* out;
    CodUint64 staged;
    CodUint32 at;

    __attribute__((always_inline)) void store(CodUint64 word)
    {
        std::memcpy(out, &word, sizeof(word));
        out += sizeof(word);
    }
    // The staged bits and the low 64 - at bits of word make a word; none are staged after it.
    __attribute__((always_inline)) void putFirst(CodUint64 word)
    {
        store(staged | word << at);
        staged = 0;
        at = 0;
    }
    // With none staged: the low n (0 to 63) bits of word are staged.
    __attribute__((always_inline)) void stage(CodUint32 n, CodUint64 word)
    {
        staged = word & lowMask(n);
        at = n;
    }
    // n copies of one bit, the whole words in masked 64-byte stores: a run of up to 16 words (1,024
    // values) takes two stores and no loop, where a word loop's exit would be mispredicted on most
    // runs. The masks keep the stores to the run's own words.
    BITFILTER_AVX512 __attribute__((always_inline)) void fill(CodUint32 n, bool bit)
    {
        const CodUint64 bits = bit ? ~0ULL : 0;
        const CodUint64 total = static_cast<CodUint64>(at) + n;
        if (total < 64) {
            staged |= (bits & lowMask(n)) << at;
            at = static_cast<CodUint32>(total);
            return;
        }
        const CodUint64 words = total / 64;
        // The first k of a store's 8 words (all 8 for k of 8 or more).
        auto firstWords = [](CodUint64 k) { return static_cast<__mmask8>(k >= 8 ? 0xFF : (1u << k) - 1); };
        const __m512i copies = _mm512_set1_epi64(static_cast<long long>(bits));
        // The staged bits and the first copies make the first word.
        _mm512_mask_storeu_epi64(out, firstWords(words),
                                 _mm512_mask_set1_epi64(copies, 1, static_cast<long long>(staged | bits << at)));
        _mm512_mask_storeu_epi64(out + 64, firstWords(words > 8 ? words - 8 : 0), copies);
        for (CodUint64 k = 16; k < words; k += 8) {
            _mm512_mask_storeu_epi64(out + 8 * k, firstWords(words - k), copies);
        }
        out += 8 * words;
        at = static_cast<CodUint32>(total % 64);
        staged = bits & lowMask(at);
    }

    // The bits kept in the buffer itself while they end on a byte (compareRunsAtByteAvx512): those
    // up to byte at / 8 of the word at out are stored there, and a run's last word may leave bytes
    // past its bits in that word and the next. Those two words as they were before are kept aside
    // (Kept) and put back when the bits go back to staged, so that the buffer past the stored words
    // ends as the word appends leave it.
    struct Kept {
        CodUint64 word;
        CodUint64 next;
    };
    __attribute__((always_inline)) Kept enterBytes()
    {
        Kept kept;
        std::memcpy(&kept.word, out, sizeof(kept.word));
        std::memcpy(&kept.next, out + 8, sizeof(kept.next));
        std::memcpy(out, &staged, sizeof(staged));
        return kept;
    }
    BITFILTER_AVX512 __attribute__((always_inline)) void leaveBytes(const Kept& kept)
    {
        CodUint64 word;
        std::memcpy(&word, out, sizeof(word));
        std::memcpy(out, &kept.word, sizeof(kept.word));
        std::memcpy(out + 8, &kept.next, sizeof(kept.next));
        staged = _bzhi_u64(word, at);
    }
    // In the buffer: the byte the next bits start at, and a move past n more bits (a multiple of 8)
    // before they are stored. The words it reaches are kept first: stores reach at most 7 bytes past
    // the byte the bits end at, so the words from out + 16 on are still as they were, and the one at
    // out + 8 is kept already.
    CodUint8* nextByte() const { return out + at / 8; }
    __attribute__((always_inline)) void advanceBytes(CodUint32 n, Kept& kept)
    {
        const CodUint32 total = at + n;
        const CodUint32 words = total / 64;
        CodUint8* const to = out + 8 * words;
        if (words >= 2) {
            std::memcpy(&kept.word, to, sizeof(kept.word));
            std::memcpy(&kept.next, to + 8, sizeof(kept.next));
        } else if (words == 1) {
            kept.word = kept.next;
            std::memcpy(&kept.next, to + 8, sizeof(kept.next));
        }
        out = to;
        at = total % 64;
    }
    // n (a multiple of 8) copies of one bit at byte at of the buffer, in masked 64-byte stores that
    // stop at the run's last byte.
    BITFILTER_AVX512 __attribute__((always_inline)) static void fillBytes(CodUint8* at, CodUint32 n, bool bit)
    {
        const CodUint32 bytes = n / 8;
        const __m512i copies = _mm512_set1_epi8(bit ? static_cast<char>(0xFF) : 0);
        auto firstBytes = [](CodUint32 k) { return static_cast<__mmask64>(k >= 64 ? ~0ULL : (1ULL << k) - 1); };
        _mm512_mask_storeu_epi8(at, firstBytes(bytes), copies);
        _mm512_mask_storeu_epi8(at + 64, firstBytes(bytes > 64 ? bytes - 64 : 0), copies);
        for (CodUint32 k = 128; k < bytes; k += 64) {
            _mm512_mask_storeu_epi8(at + k, firstBytes(bytes - k), copies);
        }
    }
};

// The result bits of a block, stored straight into the result's buffer when all of them fit (what
// codBitVecAppend64 does, without a call per word), else appended one piece at a time as before.
// flush() leaves the vector's fields as those appends would. A small value: the kernels work on a
// copy and hand it back.
class ResultSink {
public:
    ResultSink(CodBitVec* result, CodUint32 bits)
        : result_(result),
          direct_(static_cast<CodUint64>(result->bytePos) * 8 + result->bitPos + bits <=
                  static_cast<CodUint64>(result->capacity) * 8),
          at_(result->bitPos),
          staged_(result->bitBuffer),
          out_(result->byteBuffer + result->bytePos)
    {
    }

    // 64 bits.
    __attribute__((always_inline)) void put(CodUint64 word)
    {
        if (!direct_) {
            codBitVecAppend64(result_, 64, word);
            return;
        }
        store(staged_ | word << at_);
        // word >> (64 - at_), and 0 for at_ 0.
        staged_ = word >> (63 - at_) >> 1;
    }
    // The low n (1 to 64) bits of word.
    __attribute__((always_inline)) void put(CodUint32 n, CodUint64 word)
    {
        if (!direct_) {
            codBitVecAppend64(result_, n, word);
            return;
        }
        word &= lowMask(n);
        staged_ |= word << at_;
        const CodUint32 was = at_;
        at_ += n;
        if (at_ >= 64) {
            store(staged_);
            at_ -= 64;
            // The bits of word past the stored ones: word >> (64 - was), none when at_ is 0.
            staged_ = at_ == 0 ? 0 : word >> (64 - was);
        }
    }
    // n copies of one bit, whole words at a time.
    void fill(CodUint32 n, bool bit)
    {
        const CodUint64 bits = bit ? ~0ULL : 0;
        if (!direct_) {
            for (; n >= 64; n -= 64) {
                put(bits);
            }
            if (n > 0) {
                put(n, bits);
            }
            return;
        }
        // The staged bits and the first copies make a word, every word after it is the copies
        // alone, and the last copies are staged. On a copy kept in registers: the run loops hand
        // this sink to calls, so it lives in memory.
        ResultSink sink = *this;
        CodUint64 total = static_cast<CodUint64>(sink.at_) + n;
        if (total >= 64) {
            sink.store(sink.staged_ | bits << sink.at_);
            for (total -= 64; total >= 64; total -= 64) {
                sink.store(bits);
            }
            sink.staged_ = bits & lowMask(static_cast<CodUint32>(total));
        } else {
            sink.staged_ |= (bits & lowMask(n)) << sink.at_;
        }
        sink.at_ = static_cast<CodUint32>(total);
        *this = sink;
    }
    // fill() with the whole words in 64-byte stores (DirectBits::fill).
    BITFILTER_AVX512 __attribute__((always_inline)) void fillWide(CodUint32 n, bool bit)
    {
        if (!direct_) {
            fill(n, bit);
            return;
        }
        DirectBits bits = place();
        bits.fill(n, bit);
        setPlace(bits);
    }
    // In direct mode: where the next words go and the bits staged for them.
    DirectBits place() const { return {out_, staged_, at_}; }
    void setPlace(const DirectBits& bits)
    {
        out_ = bits.out;
        staged_ = bits.staged;
        at_ = bits.at;
    }
    // Whether the words go straight into the result's buffer, and the bits staged there (0 to 63).
    bool direct() const { return direct_; }
    // The end of the result's buffer.
    CodUint8* end() const { return result_->byteBuffer + result_->capacity; }
    CodUint32 staged() const { return at_; }
    // The next 64 bits when none are staged, in direct mode: one store.
    __attribute__((always_inline)) void putWhole(CodUint64 word) { store(word); }
    void flush()
    {
        if (!direct_) {
            return;
        }
        if (out_ != result_->byteBuffer + result_->bytePos) {
            result_->bytePos = static_cast<CodUint32>(out_ - result_->byteBuffer);
            result_->length = result_->bytePos;
        }
        result_->bitPos = at_;
        result_->bitBuffer = staged_;
    }

private:
    __attribute__((always_inline)) void store(CodUint64 full)
    {
        std::memcpy(out_, &full, sizeof(full));
        out_ += sizeof(full);
    }

    CodBitVec* result_;
    bool direct_;
    CodUint32 at_;
    CodUint64 staged_;
    CodUint8* out_;
};

// n values of bitsNum (1 to 32) bits from p on, bytes long; 8-byte loads where they stay inside.
template <int O>
void comparePackedScalar(const CodUint8* p, CodUint32 bytes, CodUint32 bitsNum, CodUint32 n, CodUint32 target,
                         ResultSink& into)
{
    const CodUint64 mask = lowMask(bitsNum);
    // A copy of the sink's place, kept in registers: stores through its byte pointer could be
    // stores into the sink for all the compiler knows.
    ResultSink sink = into;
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
            sink.put(take, word);
        }
        j += take;
    }
    into = sink;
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

// Lanes filled by a permute that gathers the bytes of a group of values into each quadword and
// a multishift that moves each value's bits into its own lane of kLaneBits (8 or 16), masked.
template <CodUint32 kLaneBits>
struct MultishiftLanes {
    static constexpr CodUint32 kValues = 512 / kLaneBits;
    template <int O>
    BITFILTER_AVX512 CodUint64 compare(__m512i raw) const
    {
        const __m512i grouped = _mm512_maskz_permutexvar_epi8(kAllBytes, index_, raw);
        const __m512i values = _mm512_and_si512(_mm512_maskz_multishift_epi64_epi8(kAllBytes, shifts_, grouped), mask_);
        if constexpr (kLaneBits == 8) {
            return _mm512_cmp_epu8_mask(values, target_, cmpPredicate<O>());
        } else {
            return _mm512_cmp_epu16_mask(values, target_, cmpPredicate<O>());
        }
    }
    __m512i index_;
    __m512i shifts_;
    __m512i mask_;
    __m512i target_;
};

// 8-bit lanes, widths up to 8, 64 values a register: 8 values of such a width fill whole bytes, so
// the bytes of values 8i to 8i + 7 go into quadword i and value j of the quadword starts at bit
// j * width.
struct Lanes8 : MultishiftLanes<8> {
    BITFILTER_AVX512 Lanes8(CodUint32 bitsNum, CodUint32 target)
    {
        // Byte j of quadword i: byte i * width + j of the values; i * width stays below 64, so
        // 16-bit products of the byte pairs (i, i) carry nothing across bytes.
        const __m512i quad = _mm512_setr_epi64(0, 0x0101010101010101LL, 0x0202020202020202LL, 0x0303030303030303LL,
                                               0x0404040404040404LL, 0x0505050505050505LL, 0x0606060606060606LL,
                                               0x0707070707070707LL);
        index_ = _mm512_add_epi8(_mm512_mullo_epi16(quad, _mm512_set1_epi16(static_cast<short>(bitsNum))),
                                 _mm512_set1_epi64(0x0706050403020100LL));
        shifts_ = _mm512_set1_epi64(static_cast<long long>(bitsNum) * 0x0706050403020100LL);
        mask_ = _mm512_set1_epi8(static_cast<char>(lowMask(bitsNum)));
        target_ = _mm512_set1_epi8(static_cast<char>(target));
    }
};

// Lanes of kLaneBits (16 or 32) filled by a permute that moves the bytes of each value into its
// own lane; the value is masked where it lies there and compared with the target shifted to the
// same place (both sides times 2^offset, which keeps the order).
template <CodUint32 kLaneBits>
struct PlacedLanes {
    static constexpr CodUint32 kValues = 512 / kLaneBits;
    template <int O>
    BITFILTER_AVX512 CodUint64 compare(__m512i raw) const
    {
        const __m512i lanes = _mm512_and_si512(_mm512_maskz_permutexvar_epi8(kAllBytes, index_, raw), mask_);
        if constexpr (kLaneBits == 16) {
            return _mm512_cmp_epu16_mask(lanes, target_, cmpPredicate<O>());
        } else {
            return _mm512_cmp_epu32_mask(lanes, target_, cmpPredicate<O>());
        }
    }
    __m512i index_;
    __m512i mask_;
    __m512i target_;
};

// 16-bit lanes: two bytes hold a value of up to 9 bits at any bit offset, and of 10, 12 or 16 bits
// at the offsets those widths start at; 32 values a register.
struct Lanes16 : PlacedLanes<16> {
    BITFILTER_AVX512 Lanes16(CodUint32 bitsNum, CodUint32 target)
    {
        const __m512i lane = _mm512_set_epi16(31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14, 13,
                                              12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
        const __m512i bit = _mm512_mullo_epi16(lane, _mm512_set1_epi16(static_cast<short>(bitsNum)));
        const __m512i shift = _mm512_and_si512(bit, _mm512_set1_epi16(7));
        // Bytes b and b + 1 of lane k, b = bit / 8.
        index_ = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_maskz_srli_epi16(~0u, bit, 3), _mm512_set1_epi16(0x0101)),
                                  _mm512_set1_epi16(0x0100));
        // The target lies below 2^bitsNum (wider targets skip the run), so both stay inside the lane.
        mask_ = _mm512_maskz_sllv_epi16(~0u, _mm512_set1_epi16(static_cast<short>(lowMask(bitsNum))), shift);
        target_ = _mm512_maskz_sllv_epi16(~0u, _mm512_set1_epi16(static_cast<short>(target)), shift);
    }
};

// 16-bit lanes for the widths up to 15 that the lanes above do not take (11, 13, 14 and 15): the
// bytes of values 4i to 4i + 3 go into quadword i (they start at bit 0 or 4 of their first byte
// and take at most 64 bits) and each value's 16 bits into its own lane; 32 values a register.
struct Lanes16Shifted : MultishiftLanes<16> {
    BITFILTER_AVX512 Lanes16Shifted(CodUint32 bitsNum, CodUint32 target)
    {
        alignas(64) long long index[8];
        alignas(64) long long shifts[8];
        const auto w = static_cast<long long>(bitsNum);
        for (long long i = 0; i < 8; i++) {
            const long long first = 4 * i * w;  // the first bit of value 4i
            index[i] = 0x0706050403020100LL + (first >> 3) * 0x0101010101010101LL;
            // Bytes 2m and 2m + 1: bits first % 8 + m * width and 8 above, m = 0 to 3.
            shifts[i] = (first & 7) * 0x0101010101010101LL + w * 0x0303020201010000LL + 0x0800080008000800LL;
        }
        index_ = _mm512_load_si512(index);
        shifts_ = _mm512_load_si512(shifts);
        mask_ = _mm512_set1_epi16(static_cast<short>(lowMask(bitsNum)));
        target_ = _mm512_set1_epi16(static_cast<short>(target));
    }
};

// 32-bit lanes: four bytes hold a value of up to 25 bits at any bit offset, and of 26, 28 or 32
// bits at the offsets those widths start at; 16 values a register, as the 16-bit lanes do it.
struct Lanes32 : PlacedLanes<32> {
    BITFILTER_AVX512 Lanes32(CodUint32 bitsNum, CodUint32 target)
    {
        const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m512i bit = _mm512_mullo_epi32(lane, _mm512_set1_epi32(static_cast<int>(bitsNum)));
        const __m512i shift = _mm512_and_si512(bit, _mm512_set1_epi32(7));
        index_ = _mm512_add_epi32(
            _mm512_mullo_epi32(_mm512_maskz_srli_epi32(0xFFFF, bit, 3), _mm512_set1_epi32(0x01010101)),
            _mm512_set1_epi32(0x03020100));
        mask_ = _mm512_maskz_sllv_epi32(0xFFFF, _mm512_set1_epi32(static_cast<int>(lowMask(bitsNum))), shift);
        target_ = _mm512_maskz_sllv_epi32(0xFFFF, _mm512_set1_epi32(static_cast<int>(target)), shift);
    }
};

// The ordered comparisons as one test, value >= bound: GE and LT with the target as the bound, GT
// and LE with the target + 1; LT and LE take the complement.
template <int O>
constexpr bool complemented()
{
    return O == plainfilter::kLt || O == plainfilter::kLe;
}

template <int O>
constexpr CodUint64 boundOf(CodUint32 target)
{
    return (O == plainfilter::kGt || O == plainfilter::kLe) ? static_cast<CodUint64>(target) + 1 : target;
}

// The permute of two registers of 16-bit lanes that takes byte 2k + 1 of each lane, the first
// register's lanes first (bit 6 of an index picks the second register).
struct alignas(64) PairTops {
    CodUint8 bytes[64];
};

constexpr PairTops pairTops()
{
    PairTops t{};
    for (CodUint32 k = 0; k < 64; k++) {
        t.bytes[k] = static_cast<CodUint8>(2 * k + 1);
    }
    return t;
}

constexpr PairTops kPairTops = pairTops();

// Lanes of kLaneBits (8 or 16) that hold each value in their top bits, bits of its neighbours
// below: such a lane reaches bound << (kLaneBits - width) exactly when the value reaches bound, and
// then its rounded average with the lane's largest value less that has the top bit set. The sign
// bits are read on port 0, where the compare would take port 5 beside the permute and the
// multishift. The bound lies between 1 and 2^width - 1 (the others answer the run in one).
template <CodUint32 kLaneBits>
struct TopLanes {
    static constexpr CodUint32 kValues = 512 / kLaneBits;
    BITFILTER_AVX512 void setBound(CodUint32 bitsNum, CodUint64 bound)
    {
        const auto top = static_cast<CodUint32>(bound << (kLaneBits - bitsNum));
        if constexpr (kLaneBits == 8) {
            addend_ = _mm512_set1_epi8(static_cast<char>(0xFF - top));
        } else {
            addend_ = _mm512_set1_epi16(static_cast<short>(0xFFFF - top));
        }
    }
    template <int O>
    BITFILTER_AVX512 CodUint64 reached(__m512i lanes) const
    {
        CodUint64 bits;
        if constexpr (kLaneBits == 8) {
            bits = _mm512_movepi8_mask(_mm512_avg_epu8(lanes, addend_));
        } else {
            bits = _mm512_movepi16_mask(_mm512_avg_epu16(lanes, addend_));
        }
        // The complement of the register's bits only: a step's word is or-ed beside the others.
        return complemented<O>() ? bits ^ lowMask(kValues) : bits;
    }
    // 16-bit lanes: the 64 bits of two registers of lanes, the first one's low. The averages' top
    // bytes go into one register first, so that its sign bits are read once.
    template <int O>
    BITFILTER_AVX512 CodUint64 reachedPair(__m512i low, __m512i high) const
    {
        static_assert(kLaneBits == 16, "two registers of 16-bit lanes make a word");
        const __m512i index = _mm512_load_si512(kPairTops.bytes);
        const CodUint64 bits = _mm512_movepi8_mask(
            _mm512_permutex2var_epi8(_mm512_avg_epu16(low, addend_), index, _mm512_avg_epu16(high, addend_)));
        return complemented<O>() ? ~bits : bits;
    }
    __m512i addend_;
};

// The permute and multishift controls of the top-bit lanes, by width, made when compiling: a run
// loads them where working them out would hold up its first values.
struct alignas(64) TopControls {
    CodUint8 index[64];
    CodUint8 shifts[64];
};

template <CodUint32 kLaneBits>
constexpr TopControls topControls(CodUint32 width)
{
    TopControls c{};
    for (CodUint32 i = 0; i < 8; i++) {
        if constexpr (kLaneBits == 8) {
            // 8-bit lanes: the bytes of values 8i to 8i + 7 into quadword i; value j takes the 8 bits
            // that end with it, from bit j * width + width - 8, for value 0 wrapping around to the
            // quadword's top (+ 64 keeps the offsets positive, the multishift reads them modulo 64).
            for (CodUint32 k = 0; k < 8; k++) {
                c.index[8 * i + k] = static_cast<CodUint8>(i * width + k);
                c.shifts[8 * i + k] = static_cast<CodUint8>(k * width + width + 56);
            }
        } else {
            // 16-bit lanes: the bytes of values 4i to 4i + 3 (they start at bit 0 or 4 of their first
            // byte and take at most 64 bits) into quadword i; value 4i + m takes the 16 bits that end
            // with it, as two bytes.
            const CodUint32 first = 4 * i * width;
            for (CodUint32 k = 0; k < 8; k++) {
                c.index[8 * i + k] = static_cast<CodUint8>(first / 8 + k);
            }
            for (CodUint32 m = 0; m < 4; m++) {
                const CodUint32 end = first % 8 + (m + 1) * width;
                c.shifts[8 * i + 2 * m] = static_cast<CodUint8>(end + 48);
                c.shifts[8 * i + 2 * m + 1] = static_cast<CodUint8>(end + 56);
            }
        }
    }
    return c;
}

// The controls of every width below kWidths, made when compiling, by make(width).
template <class C, C (*make)(CodUint32), std::size_t... W>
constexpr std::array<C, sizeof...(W)> controlsByWidth(std::index_sequence<W...>)
{
    return {make(static_cast<CodUint32>(W))...};
}

template <class C, C (*make)(CodUint32), std::size_t kWidths>
constexpr std::array<C, kWidths> kControls = controlsByWidth<C, make>(std::make_index_sequence<kWidths>());

// 8-bit lanes for widths 1 to 8, 16-bit lanes for widths 9 to 16.
constexpr const std::array<TopControls, 9>& kTopControls8 = kControls<TopControls, topControls<8>, 9>;
constexpr const std::array<TopControls, 17>& kTopControls16 = kControls<TopControls, topControls<16>, 17>;

// Top-bit lanes whose values are gathered by a permute and a multishift: 64 values of width 1 to
// 8 or 32 of width 9 to 16 a register.
template <CodUint32 kLaneBits>
struct GatheredTopLanes : TopLanes<kLaneBits> {
    BITFILTER_AVX512 GatheredTopLanes(CodUint32 bitsNum, CodUint64 bound)
        : index_(_mm512_load_si512(controls(bitsNum).index)), shifts_(_mm512_load_si512(controls(bitsNum).shifts))
    {
        this->setBound(bitsNum, bound);
    }
    template <int O>
    BITFILTER_AVX512 CodUint64 compare(__m512i raw) const
    {
        return this->template reached<O>(lanes(raw));
    }
    // 16-bit lanes: the 64 values of two registers.
    template <int O>
    BITFILTER_AVX512 CodUint64 comparePair(__m512i low, __m512i high) const
    {
        return this->template reachedPair<O>(lanes(low), lanes(high));
    }
    static const TopControls& controls(CodUint32 bitsNum)
    {
        if constexpr (kLaneBits == 8) {
            return kTopControls8[bitsNum];
        } else {
            return kTopControls16[bitsNum];
        }
    }
    BITFILTER_AVX512 __m512i lanes(__m512i raw) const
    {
        const __m512i grouped = _mm512_maskz_permutexvar_epi8(kAllBytes, index_, raw);
        return _mm512_maskz_multishift_epi64_epi8(kAllBytes, shifts_, grouped);
    }
    __m512i index_;
    __m512i shifts_;
};

// Widths 8 and 16: the lanes are the values.
template <CodUint32 kLaneBits>
struct WholeLanes : TopLanes<kLaneBits> {
    BITFILTER_AVX512 WholeLanes(CodUint32 bitsNum, CodUint64 bound) { this->setBound(bitsNum, bound); }
    template <int O>
    BITFILTER_AVX512 CodUint64 compare(__m512i raw) const
    {
        return this->template reached<O>(raw);
    }
};

// A register of values a step, 64 values a result word. Full loads while they stay inside the
// block (the bytes past the run land only in bits the mask drops, and a last word of the run
// keeps only its values' bits); near the block's end the steps load only the run's bytes.
//
// When the result's staged bits and the run's first values fill a word and the rest of the run
// then starts on a byte (always so for runs of whole groups after such runs), those values go
// first, and the run's other words are stored as they come, without the shifts that would place
// each across two result words.
template <int O, class L>
BITFILTER_AVX512 __attribute__((always_inline)) inline void comparePackedAvx512(const CodUint8* p, CodUint32 bytes,
                                                                             CodUint32 readable, CodUint32 bitsNum,
                                                                             CodUint32 n, const L& lanes,
                                                                             ResultSink& into)
{
    // A copy of the sink's place, kept in registers (as in comparePackedScalar).
    ResultSink sink = into;
    constexpr CodUint32 kSteps = 64 / L::kValues;
    const CodUint32 stepBytes = L::kValues * bitsNum / 8;
    const CodUint32 wordBytes = kSteps * stepBytes;
    // A word loads up to lastLoad bytes from its start.
    const CodUint32 lastLoad = (kSteps - 1) * stepBytes + 64;
    auto wordAt = [&](const CodUint8* from) BITFILTER_AVX512 {
        CodUint64 word = 0;
        for (CodUint32 s = 0; s < kSteps; s++) {
            word |= lanes.template compare<O>(_mm512_loadu_si512(from + s * stepBytes)) << (s * L::kValues);
        }
        return word;
    };
    const CodUint32 head = (64 - sink.staged()) % 64;
    const bool aligned = sink.direct() && head < n && head * bitsNum % 8 == 0 && lastLoad <= readable;
    if (aligned && head > 0) {
        sink.put(head, wordAt(p));
        const CodUint32 skip = head * bitsNum / 8;
        p += skip;
        bytes -= skip;
        readable -= skip;
        n -= head;
    }
    // Only a run near the block's end has words whose loads would pass it.
    CodUint32 words = (n + 63) / 64;
    while (words > 0 && (words - 1) * wordBytes + lastLoad > readable) {
        words--;
    }
    const CodUint32 whole = n / 64 < words ? n / 64 : words;
    CodUint32 at = 0;
    if (aligned) {
        for (CodUint32 m = 0; m < whole; m++, at += wordBytes) {
            _mm_prefetch(reinterpret_cast<const char*>(p + at + 512), _MM_HINT_T0);
            sink.putWhole(wordAt(p + at));
        }
    } else {
        for (CodUint32 m = 0; m < whole; m++, at += wordBytes) {
            _mm_prefetch(reinterpret_cast<const char*>(p + at + 512), _MM_HINT_T0);
            sink.put(wordAt(p + at));
        }
    }
    CodUint32 j = whole * 64;
    if (words > whole) {
        // The run's last values, fewer than 64.
        sink.put(n - j, wordAt(p + at));
    } else if (j < n) {
        CodUint64 word = 0;
        CodUint32 inWord = 0;
        for (; j < n; j += L::kValues, at += stepBytes) {
            const CodUint32 avail = bytes - at;
            const __mmask64 loadMask = avail >= 64 ? ~0ULL : (1ULL << avail) - 1;
            const CodUint32 take = n - j < L::kValues ? n - j : L::kValues;
            word |= (lanes.template compare<O>(_mm512_maskz_loadu_epi8(loadMask, p + at)) & lowMask(take)) << inWord;
            inWord += take;
            if (inWord == 64) {
                sink.put(word);
                word = 0;
                inWord = 0;
            }
        }
        if (inWord > 0) {
            sink.put(inWord, word);
        }
    }
    into = sink;
}

// The 32-bit word at p, least significant byte first as the bit stream has it.
inline CodUint32 loadLe32(const CodUint8* p)
{
    return static_cast<CodUint32>(p[0]) | static_cast<CodUint32>(p[1]) << 8 | static_cast<CodUint32>(p[2]) << 16 |
           static_cast<CodUint32>(p[3]) << 24;
}

// Where the run loop stands: the byte of the next run's header and the values compared before it.
struct RunCursor {
    CodUint32 pos = 0;
    CodUint32 decodeNum = 0;
};

// n copies of one bit into the sink, a word at a time.
struct WordFill {
    __attribute__((always_inline)) void operator()(ResultSink& sink, CodUint32 n, bool bit) const { sink.fill(n, bit); }
};

// Where a run loop stops: at the block's end, or before the first packed run's header (at the
// block's end when there is none).
enum class RunsUntil { kBlockEnd, kPackedRun };

// The runs of a block from at, up to kUntil, at left after the last one; packed(values, bytes,
// readable, bitsNum, n, sink) compares a packed run of width 1 to 32 that the target can reach,
// fill(sink, n, bit) appends the bits of an RLE run or of a packed run answered whole. Inlined into
// each path's own function, so that the AVX-512 kernels inline into their run loop.
template <int O, RunsUntil kUntil, class Packed, class Fill = WordFill>
__attribute__((always_inline)) inline CodResult compareRunsWith(const CodUint8* block, CodUint32 encodeSize,
                                                               CodUint32 valueCount, CodUint32 target, ResultSink& sink,
                                                               RunCursor& at, Packed packed, Fill fill = Fill())
{
    const CodUint64 endBit = static_cast<CodUint64>(encodeSize) * 8;
    // Every run starts on a byte: a header is whole bytes and every packed run but the block's last
    // covers whole groups of 8 values.
    CodUint32 pos = at.pos;
    CodUint32 decodeNum = at.decodeNum;
    // Every field is checked against the block's end before it is read.
    auto fits = [&](CodUint64 bits) { return static_cast<CodUint64>(pos) * 8 + bits <= endBit; };
    auto pastEnd = [&] {
        return corrupt("data corrupted, run past block end, encodeSize %d decodeNum %d", static_cast<CodInt32>(encodeSize),
                       static_cast<CodInt32>(decodeNum));
    };
    while (decodeNum < valueCount) {
        if (!fits(8)) {
            return pastEnd();
        }
        const CodUint32 head = block[pos];
        if ((head & 1) != 0) {
            if constexpr (kUntil == RunsUntil::kPackedRun) {
                at = {pos, decodeNum};
                return COD_SUCCESS;
            }
            if (!fits(16)) {
                return pastEnd();
            }
            const CodUint32 bitsNum = head >> 1;
            if (bitsNum > 32) {
                return corrupt("data corrupted, invalid bitsNum %d, valueCount %d decodeNum %d",
                               static_cast<CodInt32>(bitsNum), static_cast<CodInt32>(valueCount),
                               static_cast<CodInt32>(decodeNum));
            }
            const CodUint32 groups = block[pos + 1];
            pos += 2;
            const CodUint32 left = valueCount - decodeNum;
            const CodUint32 n = 8 * groups < left ? 8 * groups : left;
            if (!fits(static_cast<CodUint64>(n) * bitsNum)) {
                return pastEnd();
            }
            if (bitsNum < 32 && (target >> bitsNum) != 0) {
                fill(sink, n, unreachedAnswer(O) != 0);
            } else if (bitsNum == 0) {
                fill(sink, n, decide<O>(0u, target));
            } else {
                packed(block + pos, (n * bitsNum + 7) / 8, encodeSize - pos, bitsNum, n, sink);
            }
            // Whole bytes, but for a last run cut short, after which the loop ends.
            pos += n * bitsNum / 8;
            decodeNum += n;
        } else {
            if (!fits(32)) {
                return pastEnd();
            }
            const CodUint32 rleNum = loadLe32(block + pos) >> 1;
            pos += 4;
            if (rleNum > valueCount - decodeNum) {
                return corrupt("data corrupted, invalid rleNum %d, valueCount %d decodeNum %d",
                               static_cast<CodInt32>(rleNum), static_cast<CodInt32>(valueCount),
                               static_cast<CodInt32>(decodeNum));
            }
            if (!fits(32)) {
                return pastEnd();
            }
            const CodUint32 rleValue32 = loadLe32(block + pos);
            pos += 4;
            fill(sink, rleNum, decide<O>(rleValue32, target));
            decodeNum += rleNum;
        }
    }
    at = {pos, decodeNum};
    return COD_SUCCESS;
}

template <int O>
CodResult compareRunsScalar(const CodUint8* block, CodUint32 encodeSize, CodUint32 valueCount, CodUint32 target,
                            ResultSink& sink)
{
    RunCursor at;
    return compareRunsWith<O, RunsUntil::kBlockEnd>(
        block, encodeSize, valueCount, target, sink, at,
        [target](const CodUint8* values, CodUint32 bytes, CodUint32, CodUint32 bitsNum, CodUint32 n, ResultSink& into) {
            comparePackedScalar<O>(values, bytes, bitsNum, n, target, into);
        });
}

// The RLE runs before a block's first packed run. The AVX2 path starts with it: a run loop with
// the packed kernels inlined keeps fewer of its own values in registers, which costs blocks of
// long RLE runs more than a packed run's kernel saves them.
template <int O>
__attribute__((noinline)) CodResult compareRleRunsUntilPacked(const CodUint8* block, CodUint32 encodeSize,
                                                              CodUint32 valueCount, CodUint32 target, ResultSink& sink,
                                                              RunCursor& at)
{
    return compareRunsWith<O, RunsUntil::kPackedRun>(
        block, encodeSize, valueCount, target, sink, at,
        [](const CodUint8*, CodUint32, CodUint32, CodUint32, CodUint32, ResultSink&) {});
}

// Flattened: the packed runs' kernels inline into the run loop, the sink stays in registers and a
// run costs no call.
template <int O>
BITFILTER_AVX512 __attribute__((flatten)) CodResult compareRunsEveryWayAvx512(const CodUint8* block,
                                                                              CodUint32 encodeSize,
                                                                              CodUint32 valueCount, CodUint32 target,
                                                                              ResultSink& sink, RunCursor at)
{
    auto packed = [target](const CodUint8* values, CodUint32 bytes, CodUint32 readable, CodUint32 bitsNum, CodUint32 n,
                           ResultSink& into) BITFILTER_AVX512 {
        if constexpr (O != plainfilter::kEq) {
            const CodUint64 bound = boundOf<O>(target);
            if (bound == 0 || (bound >> bitsNum) != 0) {
                // Every value reaches a bound of 0 and none one of 2^bitsNum.
                into.fillWide(n, (bound == 0) != complemented<O>());
                return;
            }
            if (bitsNum < 8) {
                comparePackedAvx512<O>(values, bytes, readable, bitsNum, n, GatheredTopLanes<8>(bitsNum, bound), into);
                return;
            }
            if (bitsNum == 8) {
                comparePackedAvx512<O>(values, bytes, readable, bitsNum, n, WholeLanes<8>(bitsNum, bound), into);
                return;
            }
            if (bitsNum == 16) {
                comparePackedAvx512<O>(values, bytes, readable, bitsNum, n, WholeLanes<16>(bitsNum, bound), into);
                return;
            }
            if (bitsNum < 16 && !fitsLane(bitsNum, 16)) {
                comparePackedAvx512<O>(values, bytes, readable, bitsNum, n, GatheredTopLanes<16>(bitsNum, bound), into);
                return;
            }
        }
        if (bitsNum <= 8) {
            comparePackedAvx512<O>(values, bytes, readable, bitsNum, n, Lanes8(bitsNum, target), into);
        } else if (fitsLane(bitsNum, 16)) {
            comparePackedAvx512<O>(values, bytes, readable, bitsNum, n, Lanes16(bitsNum, target), into);
        } else if (bitsNum <= 15) {
            comparePackedAvx512<O>(values, bytes, readable, bitsNum, n, Lanes16Shifted(bitsNum, target), into);
        } else if (fitsLane(bitsNum, 32)) {
            comparePackedAvx512<O>(values, bytes, readable, bitsNum, n, Lanes32(bitsNum, target), into);
        } else {
            comparePackedScalar<O>(values, bytes, bitsNum, n, target, into);
        }
    };
    // The run loop works on a copy of the sink's place, kept in registers.
    ResultSink local = sink;
    const CodResult rc = compareRunsWith<O, RunsUntil::kBlockEnd>(
        block, encodeSize, valueCount, target, local, at, packed,
        [](ResultSink& into, CodUint32 n, bool bit) BITFILTER_AVX512 { into.fillWide(n, bit); });
    sink = local;
    return rc;
}

// A packed run of width 1 to 16 (lanes of L) into a direct sink, when its first values complete the
// staged word (all 64 when none are staged) on a byte of the run and every load stays inside the
// block: that word, whole words stored as they come, the last values staged, and no branch but the
// loop's. False, with nothing appended, for the other runs.
template <int O, class L>
BITFILTER_AVX512 __attribute__((always_inline)) inline bool comparePackedWhole(const CodUint8* p, CodUint32 readable,
                                                                            CodUint32 bitsNum, CodUint32 n,
                                                                            const L& lanes, DirectBits& sink)
{
    constexpr CodUint32 kSteps = 64 / L::kValues;
    const CodUint32 wordBytes = 8 * bitsNum;
    const CodUint32 stepBytes = wordBytes / kSteps;
    const CodUint32 first = 64 - sink.at;
    const CodUint32 firstBits = first * bitsNum;
    if (first > n || firstBits % 8 != 0) {
        return false;
    }
    const CodUint32 words = (n - first) / 64;
    // The last word's loads reach lastLoad bytes past its start.
    const CodUint32 lastLoad = (kSteps - 1) * stepBytes + 64;
    if (static_cast<CodUint64>(words) * wordBytes + firstBits / 8 + lastLoad > readable) {
        return false;
    }
    auto wordAt = [&](const CodUint8* from) BITFILTER_AVX512 {
        if constexpr (kSteps == 2) {
            return lanes.template comparePair<O>(_mm512_loadu_si512(from), _mm512_loadu_si512(from + stepBytes));
        } else {
            return lanes.template compare<O>(_mm512_loadu_si512(from));
        }
    };
    sink.putFirst(wordAt(p));
    const CodUint8* at = p + firstBits / 8;
    for (CodUint32 m = 0; m < words; m++, at += wordBytes) {
        _mm_prefetch(reinterpret_cast<const char*>(at + 1024), _MM_HINT_T0);
        sink.store(wordAt(at));
    }
    sink.stage((n - first) % 64, wordAt(at));
    return true;
}

// A packed run of width 1 to 16 (lanes of L) and n values (a multiple of 8, at least 8) whose
// result bits start at byte to of the buffer: 64 values a word from the run's first on, each word
// stored at the byte its bits start at. The loads reach loadReach(bitsNum, n) bytes past p.
template <class L>
constexpr CodUint32 kLoadSteps = 64 / L::kValues;

template <class L>
__attribute__((always_inline)) inline CodUint64 loadReach(CodUint32 bitsNum, CodUint32 n)
{
    // The last word's loads reach (steps - 1) * step + 64 bytes past its start.
    return static_cast<CodUint64>((n - 1) / 64) * 8 * bitsNum + (kLoadSteps<L> - 1) * (8 * bitsNum / kLoadSteps<L>) +
           64;
}

template <int O, class L>
BITFILTER_AVX512 __attribute__((always_inline)) inline void comparePackedAtByte(const CodUint8* p, CodUint32 bitsNum,
                                                                             CodUint32 n, const L& lanes, CodUint8* to)
{
    constexpr CodUint32 kSteps = kLoadSteps<L>;
    const CodUint32 wordBytes = 8 * bitsNum;
    const CodUint32 stepBytes = wordBytes / kSteps;
    auto wordAt = [&](const CodUint8* from) BITFILTER_AVX512 {
        if constexpr (kSteps == 2) {
            return lanes.template comparePair<O>(_mm512_loadu_si512(from), _mm512_loadu_si512(from + stepBytes));
        } else {
            return lanes.template compare<O>(_mm512_loadu_si512(from));
        }
    };
    // The last word whole too: bytes past the run's bits land where the next run's bits go (or in
    // the words kept aside).
    CodUint8* const stop = to + 8 * ((n + 63) / 64);
    do {
        _mm_prefetch(reinterpret_cast<const char*>(p + 1024), _MM_HINT_T0);
        const CodUint64 word = wordAt(p);
        std::memcpy(to, &word, sizeof(word));
        p += wordBytes;
        to += 8;
    } while (to != stop);
}

// The runs of the ordered comparisons from at on into a direct sink whose bits end on a byte, for as
// long as they keep them there: RLE runs and packed runs of width 1 to 16 of whole groups whose
// loads stay inside the block. The bits are kept in the buffer meanwhile (DirectBits::enterBytes)
// and a packed run's words are stored at the byte its bits start at, one word a 64 values of the
// run, none for the values that complete the word before. Stops at any other run.
template <int O>
BITFILTER_AVX512 __attribute__((always_inline)) inline void compareRunsAtByteAvx512(const CodUint8* block,
                                                                                  CodUint32 encodeSize,
                                                                                  CodUint32 valueCount,
                                                                                  CodUint32 target, CodUint8* end,
                                                                                  DirectBits& bits, RunCursor& at)
{
    const CodUint64 bound = boundOf<O>(target);
    // Every value reaches a bound of 0 and none one of 2^bitsNum (a target past the width's values
    // included): runs of the widths set here (those below the bound's length) are answered whole,
    // with wholeBit.
    const CodUint64 wholeWidths = bound == 0 ? ~0ULL : lowMask(64 - static_cast<CodUint32>(__builtin_clzll(bound)));
    const bool wholeBit = (bound == 0) != complemented<O>();
    // The bits stay in the buffer while the word they end in and the next lie inside it.
    const auto lastOut = reinterpret_cast<std::uintptr_t>(end) - 16;
    auto roomFor = [&](CodUint32 n) {
        return reinterpret_cast<std::uintptr_t>(bits.out) + 8 * ((bits.at + n) / 64) <= lastOut;
    };
    const CodUint8* const blockEnd = block + encodeSize;
    const CodUint8* p = block + at.pos;
    CodUint32 left = valueCount - at.decodeNum;
    // Not for a block that starts with an RLE run of other than whole bytes (a block of such runs,
    // the usual RLE block): it would leave at once.
    const bool oddRleFirst = blockEnd - p >= 8 && (p[0] & 1) == 0 && (loadLe32(p) >> 1) % 8 != 0;
    if (bits.at % 8 != 0 || reinterpret_cast<std::uintptr_t>(bits.out) > lastOut || oddRleFirst) {
        return;
    }
    DirectBits::Kept kept = bits.enterBytes();
    while (left != 0 && blockEnd - p >= 2) {
        const CodUint32 head = p[0];
        if ((head & 1) == 0) {
            if (blockEnd - p < 8) {
                break;
            }
            const CodUint32 rleNum = loadLe32(p) >> 1;
            if (rleNum > left || rleNum % 8 != 0 || !roomFor(rleNum)) {
                break;
            }
            CodUint8* const to = bits.nextByte();
            bits.advanceBytes(rleNum, kept);
            DirectBits::fillBytes(to, rleNum, decide<O>(loadLe32(p + 4), target));
            p += 8;
            left -= rleNum;
            continue;
        }
        const CodUint32 bitsNum = head >> 1;
        // Whole groups only, at least one: a run cut short (the block's last) is left to the loops
        // after this one.
        const CodUint32 n = 8 * static_cast<CodUint32>(p[1]);
        if (bitsNum - 1 >= 16 || n - 1 >= left || !roomFor(n)) {
            break;
        }
        const CodUint8* const values = p + 2;
        const auto readable = static_cast<CodUint64>(blockEnd - values);
        CodUint8* const to = bits.nextByte();
        if (((wholeWidths >> bitsNum) & 1) != 0) {
            if (static_cast<CodUint64>(n) * bitsNum > readable * 8) {
                break;
            }
            bits.advanceBytes(n, kept);
            DirectBits::fillBytes(to, n, wholeBit);
        } else if (bitsNum <= 8) {
            // The loads reach past the run's values, so staying inside the block keeps the run inside it.
            if (loadReach<GatheredTopLanes<8>>(bitsNum, n) > readable) {
                break;
            }
            bits.advanceBytes(n, kept);
            comparePackedAtByte<O>(values, bitsNum, n, GatheredTopLanes<8>(bitsNum, bound), to);
        } else {
            if (loadReach<GatheredTopLanes<16>>(bitsNum, n) > readable) {
                break;
            }
            bits.advanceBytes(n, kept);
            comparePackedAtByte<O>(values, bitsNum, n, GatheredTopLanes<16>(bitsNum, bound), to);
        }
        p = values + n * bitsNum / 8;
        left -= n;
    }
    bits.leaveBytes(kept);
    at = {static_cast<CodUint32>(p - block), valueCount - left};
}

// The run loop of the ordered comparisons into a direct sink: compareRunsAtByteAvx512 while the
// result ends on a byte, then RLE runs, and packed runs of width 1 to 16 that comparePackedWhole
// takes. At any other run (a corrupt one included) the general loop takes over for the rest of the
// block. A block of many runs spends much of its time between their words, where each of the
// general loop's cases costs every run its tests and its registers.
template <int O>
BITFILTER_AVX512 CodResult compareRunsAvx512(const CodUint8* block, CodUint32 encodeSize, CodUint32 valueCount,
                                             CodUint32 target, ResultSink& sink, RunCursor at)
{
    if constexpr (O == plainfilter::kEq) {
        return compareRunsEveryWayAvx512<O>(block, encodeSize, valueCount, target, sink, at);
    } else {
        if (!sink.direct()) {
            return compareRunsEveryWayAvx512<O>(block, encodeSize, valueCount, target, sink, at);
        }
        DirectBits bits = sink.place();
        compareRunsAtByteAvx512<O>(block, encodeSize, valueCount, target, sink.end(), bits, at);
        const CodUint64 bound = boundOf<O>(target);
        const CodUint64 endBit = static_cast<CodUint64>(encodeSize) * 8;
        CodUint32 pos = at.pos;
        CodUint32 decodeNum = at.decodeNum;
        while (decodeNum < valueCount && static_cast<CodUint64>(pos) + 2 <= encodeSize) {
            const CodUint32 left = valueCount - decodeNum;
            const CodUint32 head = block[pos];
            if ((head & 1) == 0) {
                if (static_cast<CodUint64>(pos) + 8 > encodeSize) {
                    break;
                }
                const CodUint32 rleNum = loadLe32(block + pos) >> 1;
                if (rleNum > left) {
                    break;
                }
                bits.fill(rleNum, decide<O>(loadLe32(block + pos + 4), target));
                pos += 8;
                decodeNum += rleNum;
                continue;
            }
            const CodUint32 bitsNum = head >> 1;
            const CodUint32 groupValues = 8 * static_cast<CodUint32>(block[pos + 1]);
            const CodUint32 n = groupValues < left ? groupValues : left;
            if (bitsNum - 1 >= 16 ||
                static_cast<CodUint64>(pos + 2) * 8 + static_cast<CodUint64>(n) * bitsNum > endBit) {
                break;
            }
            const CodUint8* values = block + pos + 2;
            const CodUint32 readable = encodeSize - pos - 2;
            if (bound == 0 || (bound >> bitsNum) != 0) {
                // Every value reaches a bound of 0 and none one of 2^bitsNum (a target past the width's
                // values included).
                bits.fill(n, (bound == 0) != complemented<O>());
            } else if (bitsNum <= 8) {
                if (!comparePackedWhole<O>(values, readable, bitsNum, n, GatheredTopLanes<8>(bitsNum, bound), bits)) {
                    break;
                }
            } else if (!comparePackedWhole<O>(values, readable, bitsNum, n, GatheredTopLanes<16>(bitsNum, bound),
                                              bits)) {
                break;
            }
            pos += 2 + n * bitsNum / 8;
            decodeNum += n;
        }
        sink.setPlace(bits);
        if (decodeNum < valueCount) {
            return compareRunsEveryWayAvx512<O>(block, encodeSize, valueCount, target, sink, RunCursor{pos, decodeNum});
        }
        return COD_SUCCESS;
    }
}

#undef BITFILTER_AVX512

// Without VBMI's byte permute and multishift (AVX2, and AVX-512 before VBMI): eight values a step in
// 32-bit lanes. The 8 values of a group take exactly width bytes, so a group starts on a byte; a
// byte shuffle inside each 128-bit half moves the 4 bytes that hold a value into its lane, a shift
// by the lane's own count and a mask leave the value. Widths 27, 29, 30 and 31 do not fit a lane at
// every offset (fitsLane) and go the scalar way.
#define BITFILTER_AVX2 __attribute__((target("avx2")))

struct alignas(32) Avx2Controls {
    CodUint8 shuffle[32];
    CodUint32 shifts[8];
};

// Half h of a group holds values 4h to 4h + 3 from byte (4h * width) / 8 of the group on.
constexpr Avx2Controls avx2Controls(CodUint32 width)
{
    Avx2Controls c{};
    if (width == 0 || !fitsLane(width, 32)) {
        return c;
    }
    for (CodUint32 h = 0; h < 2; h++) {
        const CodUint32 base = 4 * h * width / 8 * 8;
        for (CodUint32 k = 0; k < 4; k++) {
            const CodUint32 bit = (4 * h + k) * width - base;
            for (CodUint32 b = 0; b < 4; b++) {
                c.shuffle[16 * h + 4 * k + b] = static_cast<CodUint8>(bit / 8 + b);
            }
            c.shifts[4 * h + k] = bit % 8;
        }
    }
    return c;
}

constexpr const std::array<Avx2Controls, 33>& kAvx2Controls = kControls<Avx2Controls, avx2Controls, 33>;

// Bytes a group reads from its first byte on: its second half's 16 bytes.
constexpr CodUint32 avx2GroupReach(CodUint32 width)
{
    return 4 * width / 8 + 16;
}

// The 8 comparison bits of the group at p, complemented for LE and GE (the caller flips them back).
template <int O>
BITFILTER_AVX2 __attribute__((always_inline)) inline CodUint32 compareGroupAvx2(const CodUint8* p, CodUint32 half,
                                                                               __m256i shuffle, __m256i shifts,
                                                                               __m256i mask, __m256i flip,
                                                                               __m256i target)
{
    const __m256i raw = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(p + half),
                                            reinterpret_cast<const __m128i*>(p));
    // A width of 32 compares with the sign bits flipped, the signed compare then orders as unsigned;
    // narrower values and their targets are below 2^31 and flip is 0.
    const __m256i v = _mm256_xor_si256(
        _mm256_and_si256(_mm256_srlv_epi32(_mm256_shuffle_epi8(raw, shuffle), shifts), mask), flip);
    __m256i bits;
    if constexpr (O == plainfilter::kEq) {
        bits = _mm256_cmpeq_epi32(v, target);
    } else if constexpr (O == plainfilter::kGt || O == plainfilter::kLe) {
        bits = _mm256_cmpgt_epi32(v, target);
    } else {
        bits = _mm256_cmpgt_epi32(target, v);
    }
    return static_cast<CodUint32>(_mm256_movemask_ps(_mm256_castsi256_ps(bits)));
}

// n values of bitsNum bits from p on, bytes long, readable bytes inside the block: the groups whose
// loads stay inside it eight at a time, the rest the scalar way.
template <int O>
BITFILTER_AVX2 __attribute__((always_inline)) inline void comparePackedAvx2(const CodUint8* p, CodUint32 bytes,
                                                                           CodUint32 readable, CodUint32 bitsNum,
                                                                           CodUint32 n, CodUint32 target,
                                                                           ResultSink& into)
{
    if (!fitsLane(bitsNum, 32) || readable < avx2GroupReach(bitsNum)) {
        comparePackedScalar<O>(p, bytes, bitsNum, n, target, into);
        return;
    }
    // Whole groups whose reads end inside the block.
    CodUint32 groups = n / 8;
    const CodUint32 reachable = (readable - avx2GroupReach(bitsNum)) / bitsNum + 1;
    groups = groups < reachable ? groups : reachable;
    const Avx2Controls& c = kAvx2Controls[bitsNum];
    const __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(c.shuffle));
    const __m256i shifts = _mm256_load_si256(reinterpret_cast<const __m256i*>(c.shifts));
    const __m256i mask = _mm256_set1_epi32(static_cast<int>(lowMask(bitsNum)));
    const CodUint32 signBit = bitsNum == 32 ? 0x80000000u : 0;
    const __m256i flip = _mm256_set1_epi32(static_cast<int>(signBit));
    const __m256i tv = _mm256_set1_epi32(static_cast<int>(target ^ signBit));
    const CodUint32 half = 4 * bitsNum / 8;
    constexpr bool kFlipped = O == plainfilter::kLe || O == plainfilter::kGe;
    ResultSink sink = into;
    CodUint32 g = 0;
    for (; g + 8 <= groups; g += 8) {
        const CodUint8* at = p + static_cast<CodUint64>(g) * bitsNum;
        CodUint64 word = 0;
        for (CodUint32 k = 0; k < 8; k++) {
            word |= static_cast<CodUint64>(compareGroupAvx2<O>(at + k * bitsNum, half, shuffle, shifts, mask, flip, tv))
                    << (8 * k);
        }
        sink.put(kFlipped ? ~word : word);
    }
    if (g < groups) {
        CodUint64 word = 0;
        const CodUint32 last = groups - g;
        for (CodUint32 k = 0; k < last; k++) {
            word |= static_cast<CodUint64>(compareGroupAvx2<O>(p + static_cast<CodUint64>(g + k) * bitsNum, half, shuffle,
                                                               shifts, mask, flip, tv))
                    << (8 * k);
        }
        sink.put(8 * last, kFlipped ? ~word : word);
        g = groups;
    }
    if (8 * g < n) {
        const CodUint32 skip = g * bitsNum;
        comparePackedScalar<O>(p + skip, bytes - skip, bitsNum, n - 8 * g, target, sink);
    }
    into = sink;
}

// Widths that fit a 16-bit lane at every offset (up to 10, 12 and 16): sixteen values a step, a group
// to each 128-bit half. A multiply by 2^(16 - width - offset) lifts each value to the top of its lane,
// the bits of its neighbours below it; the ordered comparisons then test value >= bound as lane >=
// bound << (16 - width) (a bound of 0 or 2^width answers the run whole), equality masks the top.
struct alignas(32) Avx2NarrowControls {
    CodUint8 shuffle[32];
    CodUint16 lift[16];
};

constexpr Avx2NarrowControls avx2NarrowControls(CodUint32 width)
{
    Avx2NarrowControls c{};
    if (width == 0 || !fitsLane(width, 16)) {
        return c;
    }
    for (CodUint32 h = 0; h < 2; h++) {
        for (CodUint32 k = 0; k < 8; k++) {
            const CodUint32 bit = k * width;
            c.shuffle[16 * h + 2 * k] = static_cast<CodUint8>(bit / 8);
            c.shuffle[16 * h + 2 * k + 1] = static_cast<CodUint8>(bit / 8 + 1);
            c.lift[8 * h + k] = static_cast<CodUint16>(1u << (16 - width - bit % 8));
        }
    }
    return c;
}

constexpr const std::array<Avx2NarrowControls, 17>& kAvx2NarrowControls =
    kControls<Avx2NarrowControls, avx2NarrowControls, 17>;

template <int O>
BITFILTER_AVX2 __attribute__((always_inline)) inline void comparePackedAvx2Narrow(const CodUint8* p, CodUint32 bytes,
                                                                                 CodUint32 readable, CodUint32 bitsNum,
                                                                                 CodUint32 n, CodUint32 target,
                                                                                 ResultSink& into)
{
    const CodUint32 shift = 16 - bitsNum;
    CodUint32 key;
    if constexpr (O == plainfilter::kEq) {
        key = target << shift;
    } else {
        const CodUint64 bound = boundOf<O>(target);
        if (bound == 0 || (bound >> bitsNum) != 0) {
            // Every value reaches a bound of 0 and none one of 2^bitsNum.
            into.fill(n, (bound == 0) != complemented<O>());
            return;
        }
        key = static_cast<CodUint32>(bound) << shift;
    }
    const Avx2NarrowControls& c = kAvx2NarrowControls[bitsNum];
    const __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(c.shuffle));
    const __m256i lift = _mm256_load_si256(reinterpret_cast<const __m256i*>(c.lift));
    const __m256i top = _mm256_set1_epi16(static_cast<short>(0xFFFFu << shift));
    const __m256i kv = _mm256_set1_epi16(static_cast<short>(key));
    // The 16 comparison words of groups at and after at, all ones where the value reaches the bound
    // (or equals the target).
    auto pair = [&](const CodUint8* at) BITFILTER_AVX2 {
        const __m256i raw = _mm256_loadu2_m128i(reinterpret_cast<const __m128i*>(at + bitsNum),
                                                reinterpret_cast<const __m128i*>(at));
        const __m256i lanes = _mm256_mullo_epi16(_mm256_shuffle_epi8(raw, shuffle), lift);
        if constexpr (O == plainfilter::kEq) {
            return _mm256_cmpeq_epi16(_mm256_and_si256(lanes, top), kv);
        } else {
            return _mm256_cmpeq_epi16(_mm256_max_epu16(lanes, kv), lanes);
        }
    };
    // 32 bits of four groups: the packs interleave the halves, the permute puts them back in order.
    auto quad = [&](const CodUint8* at) BITFILTER_AVX2 {
        const __m256i packed = _mm256_packs_epi16(pair(at), pair(at + 2 * bitsNum));
        return static_cast<CodUint32>(_mm256_movemask_epi8(_mm256_permute4x64_epi64(packed, 0xD8)));
    };
    // Words of 8 groups whose last load (group 7's 16 bytes) ends inside the block.
    CodUint32 words = n / 64;
    if (readable < 7 * bitsNum + 16) {
        words = 0;
    } else {
        const CodUint32 reachable = (readable - 7 * bitsNum - 16) / (8 * bitsNum) + 1;
        words = words < reachable ? words : reachable;
    }
    ResultSink sink = into;
    const CodUint8* at = p;
    for (CodUint32 m = 0; m < words; m++, at += 8 * bitsNum) {
        const CodUint64 word = quad(at) | static_cast<CodUint64>(quad(at + 4 * bitsNum)) << 32;
        sink.put(complemented<O>() ? ~word : word);
    }
    into = sink;
    if (64 * words < n) {
        const CodUint32 skip = words * 8 * bitsNum;
        comparePackedAvx2<O>(p + skip, bytes - skip, readable - skip, bitsNum, n - 64 * words, target, into);
    }
}

template <int O>
BITFILTER_AVX2 __attribute__((flatten)) CodResult compareRunsAvx2(const CodUint8* block, CodUint32 encodeSize,
                                                                  CodUint32 valueCount, CodUint32 target,
                                                                  ResultSink& sink, RunCursor at)
{
    auto packed = [target](const CodUint8* values, CodUint32 bytes, CodUint32 readable, CodUint32 bitsNum, CodUint32 n,
                           ResultSink& into) BITFILTER_AVX2 {
        if (fitsLane(bitsNum, 16)) {
            comparePackedAvx2Narrow<O>(values, bytes, readable, bitsNum, n, target, into);
        } else {
            comparePackedAvx2<O>(values, bytes, readable, bitsNum, n, target, into);
        }
    };
    ResultSink local = sink;
    const CodResult rc =
        compareRunsWith<O, RunsUntil::kBlockEnd>(block, encodeSize, valueCount, target, local, at, packed);
    sink = local;
    return rc;
}

#undef BITFILTER_AVX2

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
    const CodUint8* block = vector->decodeContext.getSliceRawPtr(vector->extentData) + vector->blockOffset;
    // One result bit a value at most. The bits of the runs before a corrupt one stay appended.
    ResultSink sink(result, valueCount);
    CodResult rc;
    if (gPackedPath == PackedPath::kAvx512) {
        rc = compareRunsAvx512<O>(block, encodeSize, valueCount, target, sink, RunCursor{});
    } else if (gPackedPath == PackedPath::kAvx2) {
        RunCursor at;
        rc = compareRleRunsUntilPacked<O>(block, encodeSize, valueCount, target, sink, at);
        if (rc == COD_SUCCESS && at.decodeNum < valueCount) {
            rc = compareRunsAvx2<O>(block, encodeSize, valueCount, target, sink, at);
        }
    } else {
        rc = compareRunsScalar<O>(block, encodeSize, valueCount, target, sink);
    }
    sink.flush();
    return rc;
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
    if (type == COD_AVX512 && codCpuHasAvx512vbmi() != COD_FALSE && __builtin_cpu_supports("bmi2")) {
        gPackedPath = PackedPath::kAvx512;
    } else if (type != COD_AVX_NONE && __builtin_cpu_supports("avx2")) {
        gPackedPath = PackedPath::kAvx2;
    } else {
        gPackedPath = PackedPath::kScalar;
    }
}
