// Every bit routine against a plain std::vector<bool> model, with random offsets, lengths and
// widths: the bit pointer, the byte and word routines, the bitmap writer and the bit vector in
// both modes. It runs once per vector level the processor has, with the run kernels pinned to it
// and the batch pops through that level's unpack driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "bitops/oxi_bitmapwriter.h"
#include "bitops/oxi_bitpack.h"
#include "bitops/oxi_bitpointer.h"
#include "bitops/oxi_bitvec.h"
#include "bits/oxi_bits.h"
#include "bits/oxi_bits_internal.h"
#include "support/bit_runs.h"
#include "support/simd_level.h"

namespace {

using Model = std::vector<bool>;

// Model index i is bit i % 8 of byte i / 8, lowest bit first: 0x05 in byte 1 sets entries 8 and
// 10.
Model toModel(const uint8_t* bytes, size_t n)
{
    Model m(n * 8);
    for (size_t i = 0; i < m.size(); i++) {
        m[i] = ((bytes[i / 8] >> (i % 8)) & 1) != 0;
    }
    return m;
}

// Goes through the bytes in memory, so on a little-endian machine entry 32 of a uint32_t array is
// the lowest bit of its second word.
template <typename Word>
Model toModel(const std::vector<Word>& words)
{
    return toModel(reinterpret_cast<const uint8_t*>(words.data()), words.size() * sizeof(Word));
}

// The bit at pos becomes the lowest bit of the result: entries 1, 0, 1 read as 5. Width 0 gives 0
// and 64 is the limit. Each bit is widened before the shift, since a shift of an int by 32 or more
// is undefined.
uint64_t modelValue(const Model& m, uint64_t pos, uint32_t width)
{
    uint64_t v = 0;
    for (uint32_t b = 0; b < width; b++) {
        v |= (uint64_t)m[pos + b] << b;
    }
    return v;
}

// Pins one vector level for the length of a test and supplies its random input. GoogleTest builds
// a new fixture for each test, so the fixed seed gives the same rounds at every level and a
// failing round can be repeated.
class BitModel : public ::testing::TestWithParam<X86AVXType> {
protected:
    void SetUp() override
    {
        // Must come before the two settings below: kernels pinned to a level the processor lacks
        // would run instructions it cannot execute.
        if (!cpuRunsLevel(GetParam())) {
            GTEST_SKIP() << "no " << simdLevelName(GetParam()) << " on this CPU";
        }
        codBitPackSetSimdType(GetParam());
        bits::setRunKernelLevel(GetParam());
    }
    void TearDown() override
    {
        // The bit packing goes back to no vector level, while the run kernels go back to the best
        // one the machine offers.
        codBitPackSetSimdType(COD_AVX_NONE);
        bits::setRunKernelLevel(getX86MachineSimdType());
    }

    // Short runs for the heads and tails, long ones for the vector steps.
    uint32_t runLength(uint32_t limit) { return below(2) == 0 ? below(std::min(limit, 100u)) : below(limit); }

    // The bound itself is excluded, so callers add 1 where it should be reachable. below(0) gives
    // 0 instead of dividing by zero.
    uint32_t below(uint32_t n) { return n == 0 ? 0 : (uint32_t)(rng_() % n); }
    // The generator yields 32 bits per draw, so a 64-bit value takes two.
    uint64_t any64() { return ((uint64_t)rng_() << 32) | rng_(); }
    template <typename Word>
    std::vector<Word> randomWords(size_t n)
    {
        return randomArray<Word>(n, rng_);
    }

    std::mt19937 rng_{85};
};

TEST_P(BitModel, BitPointer)
{
    const uint32_t kWords = 200;
    for (int round = 0; round < 1000; round++) {
        std::vector<uint32_t> a = randomWords<uint32_t>(kWords);
        std::vector<uint32_t> b = randomWords<uint32_t>(kWords);
        Model ma = toModel(a);
        Model mb = toModel(b);
        // Pointers made from any byte of the first word and any bit offset.
        uint32_t aStart = below(200);
        uint32_t bStart = below(200);
        // The spare 32 bits have two uses: the starts may still be raised to as much as 24 further
        // down, and the probe may read the bit just after the range.
        uint32_t count = runLength(kWords * 32 - std::max(aStart, bStart) - 32);
        BitPtr pa;
        BitPtr pb;
        uint32_t aByte = below(4);
        uint32_t bByte = below(4);
        // Splits the start between a byte address and a bit offset. Start 50 with byte 3 leaves
        // offset 26. Start 10 with byte 3 leaves offset 0, and the start is then raised to 24
        // below.
        bitPtrNew(&pa, reinterpret_cast<CodUint8*>(a.data()) + aByte, aStart - std::min(aStart, aByte * 8));
        bitPtrNew(&pb, reinterpret_cast<CodUint8*>(b.data()) + bByte, bStart - std::min(bStart, bByte * 8));
        aStart = std::max(aStart, aByte * 8);
        bStart = std::max(bStart, bByte * 8);
        // However the position was split, bitPtrNew must settle on a word and an offset that add
        // up to the same absolute bit.
        ASSERT_EQ((pa.data - a.data()) * 32 + pa.offset, aStart);
        SCOPED_TRACE(::testing::Message() << "round " << round << " a " << aStart << " b " << bStart << " count " << count);

        uint32_t ones = 0;
        for (uint32_t i = 0; i < count; i++) {
            ones += ma[aStart + i];
        }
        ASSERT_EQ(bitPtrPopCount(pa, count), ones);
        // One element more than needed, preset to 9, catches a write past the last flag.
        std::vector<CodBool> flags(count + 1, 9);
        bitPtrTransferTo(flags.data(), pa, count);
        for (uint32_t i = 0; i < count; i++) {
            ASSERT_EQ(flags[i], ma[aStart + i] ? 1 : 0);
        }
        ASSERT_EQ(flags[count], 9);
        // May equal count, so reads and single writes also reach the bit just behind the range.
        uint32_t probe = below(count + 1);
        ASSERT_EQ(bitPtrGetBitVal(pa, probe), ma[aStart + probe] ? 1 : 0);

        // The rounds take turns at the four kinds of write to b, and each is repeated on its
        // model.
        switch (round % 4) {
            case 0:
                bitPtrFillFrom(pb, pa, count);
                for (uint32_t i = 0; i < count; i++) {
                    mb[bStart + i] = ma[aStart + i];
                }
                ASSERT_EQ(bitPtrCmp(pa, pb, count), COD_TRUE);
                if (count > 0) {
                    // One changed bit must make the full ranges differ, while the range that ends
                    // just before it stays equal. With flip 0 that shorter range is empty and
                    // still compares equal.
                    uint32_t flip = below(count);
                    bitPtrFillValue(pb, flip, mb[bStart + flip] ? COD_FALSE : COD_TRUE);
                    mb[bStart + flip] = !mb[bStart + flip];
                    ASSERT_EQ(bitPtrCmp(pa, pb, count), COD_FALSE);
                    ASSERT_EQ(bitPtrCmp(pa, pb, flip), COD_TRUE);
                }
                break;
            case 1:
                bitPtrFillWithTrue(pb, count);
                std::fill(mb.begin() + bStart, mb.begin() + bStart + count, true);
                break;
            case 2:
                bitPtrFillWithFalse(pb, count);
                std::fill(mb.begin() + bStart, mb.begin() + bStart + count, false);
                break;
            default:
                bitPtrFillValue(pb, probe, COD_TRUE);
                mb[bStart + probe] = true;
                break;
        }
        // Whole buffers are compared, so a write outside the range fails as well, and a must come
        // through every round unchanged.
        ASSERT_EQ(toModel(b), mb);
        ASSERT_EQ(toModel(a), ma);
    }
}

TEST_P(BitModel, ByteAndWordRoutines)
{
    const uint32_t kBytes = 640;
    for (int round = 0; round < 1000; round++) {
        std::vector<uint8_t> src = randomWords<uint8_t>(kBytes);
        std::vector<uint8_t> dst = randomWords<uint8_t>(kBytes);
        Model ms = toModel(src);
        Model md = toModel(dst);
        uint32_t srcPos = below(100);
        uint32_t dstPos = below(100);
        // Leaves 8 bits free at the end of the longer-reaching buffer, so a range never touches
        // the last byte's final bit.
        uint32_t num = runLength(kBytes * 8 - std::max(srcPos, dstPos) - 8);
        SCOPED_TRACE(::testing::Message() << "round " << round << " src " << srcPos << " dst " << dstPos << " num " << num);
        // Widths 0 to 8. The bits may straddle two bytes: position 7 with width 8 takes one bit
        // from the first byte and seven from the second.
        uint32_t width = below(9);
        ASSERT_EQ(codGetBits8(src.data(), srcPos, width), modelValue(ms, srcPos, width));
        if (round % 2 == 0) {
            codCopyBits(dst.data(), dstPos, src.data(), srcPos, num);
            for (uint32_t i = 0; i < num; i++) {
                md[dstPos + i] = ms[srcPos + i];
            }
        } else {
            codSetRangeBits(dst.data(), dstPos, num);
            std::fill(md.begin() + dstPos, md.begin() + dstPos + num, true);
        }
        ASSERT_EQ(toModel(dst), md);

        std::vector<uint64_t> words = randomWords<uint64_t>(8);
        Model mw = toModel(words);
        uint32_t items = below(7 * 64);
        codInitBitmap(words.data(), items);
        // codInitBitmap writes whole words. With 70 items, bits 0 to 69 are set, 70 to 127 are
        // cleared, and the words from bit 128 on keep their random content. With 0 items nothing
        // changes.
        uint32_t end = (items + 63) / 64 * 64;
        for (uint32_t i = 0; i < end; i++) {
            mw[i] = i < items;
        }
        ASSERT_EQ(toModel(words), mw);
        // Counted in 64-bit words, from 0 up to all 8, not in bits.
        uint32_t wordCount = below(9);
        ASSERT_EQ(codCalcCardinality(words.data(), wordCount),
                  (int32_t)std::count(mw.begin(), mw.begin() + wordCount * 64, true));
    }
}

TEST_P(BitModel, BitmapWriter)
{
    for (int round = 0; round < 300; round++) {
        uint32_t capacity = below(700);
        // One word for the header, then capacity / 8 + 8 bytes rounded up to words: capacity 100
        // needs 20 bytes, so 3 words and the header make 4. Using uint64_t also gives the
        // alignment for the cast below.
        std::vector<uint64_t> block(1 + (capacity / 8 + 8 + 7) / 8);
        CodBitmapWriter* w = reinterpret_cast<CodBitmapWriter*>(block.data());
        codCreateBitmap(w, capacity);
        Model m(capacity);
        // An empty bitmap has no valid position, so it gets no operations and only its area is
        // checked.
        for (int op = 0; op < 40 && capacity > 0; op++) {
            uint32_t pos = below(capacity);
            switch (below(4)) {
                case 0:
                    codSetBitmap(w, pos);
                    m[pos] = true;
                    break;
                case 1:
                    codUnsetBitmap(w, pos);
                    m[pos] = false;
                    break;
                case 2: {
                    // The added 1 lets a range end on the last bit of the bitmap; num may also be
                    // 0.
                    uint32_t num = below(capacity - pos + 1);
                    codSetRangeBitmap(w, pos, num);
                    std::fill(m.begin() + pos, m.begin() + pos + num, true);
                    // A range write does not count the bits it changes. It marks the cardinality
                    // stale, even for an empty range, and the next codCalcBitmapCardinality has to
                    // recount.
                    ASSERT_EQ(w->cardinality, COD_BITMAP_CARDINALITY_STALE);
                    break;
                }
                default:
                    break;
            }
            // Asked after every operation, including the one that writes nothing, so a repeated
            // count must also be right.
            ASSERT_EQ(codCalcBitmapCardinality(w), (uint32_t)std::count(m.begin(), m.end(), true));
        }
        // The bits start 8 bytes into the block, behind the header. Those past capacity must still
        // be zero, so the expected area is padded with false.
        Model area = toModel(reinterpret_cast<const uint8_t*>(w) + 8, capacity / 8 + 8);
        Model expected(area.size(), false);
        std::copy(m.begin(), m.end(), expected.begin());
        ASSERT_EQ(area, expected) << "round " << round;
    }
}

// A stream written by random appends, batches, runs and copies into a buffer that may run out,
// then read back by random seeks, skips, picks, pops and batch pops.
TEST_P(BitModel, BitVector)
{
    for (int round = 0; round < 400; round++) {
        SCOPED_TRACE(::testing::Message() << "round " << round);
        uint32_t capacity = 1 + below(600);
        std::vector<uint8_t> buf(capacity, 0);
        CodBitVec v;
        // A length of 0 opens the vector for writing; the reader further down passes the finished
        // length instead.
        codBitVecInit(buf.data(), capacity, 0, &v);
        Model m;
        const uint64_t room = (uint64_t)capacity * 8;
        for (int op = 0; op < 30; op++) {
            uint32_t width = below(65);
            uint64_t left = room - m.size();
            switch (below(6)) {
                case 0: {
                    uint64_t value = any64();
                    // A single append is all or nothing: if the value does not fit, the call
                    // returns false and the position stays. Width 0 fits even in a full buffer.
                    bool fits = width <= left;
                    ASSERT_EQ(codBitVecAppend64(&v, width, value), fits ? COD_TRUE : COD_FALSE);
                    for (uint32_t b = 0; fits && b < width; b++) {
                        m.push_back(((value >> b) & 1) != 0);
                    }
                    break;
                }
                case 1:
                case 2: {
                    uint32_t count = below(150);
                    std::vector<uint64_t> wide = randomWords<uint64_t>(count);
                    // A batch stores as many whole values as fit and returns their number: 100
                    // bits left at width 30 take 3 values and leave 10 bits unused. At width 0
                    // every value counts as stored.
                    uint32_t fit = width == 0 ? count : (uint32_t)std::min<uint64_t>(count, left / width);
                    uint32_t done;
                    if (width <= 32 && below(2) == 0) {
                        // Cutting the values to 32 bits does no harm, since the width is at most
                        // 32 and the model takes only the low width bits of wide.
                        std::vector<uint32_t> narrow(wide.begin(), wide.end());
                        done = codBitVecAppendBatch32(&v, width, narrow.data(), count);
                    } else {
                        done = codBitVecAppendBatch64(&v, width, wide.data(), count);
                    }
                    ASSERT_EQ(done, fit) << width << " " << count;
                    for (uint32_t i = 0; i < fit; i++) {
                        for (uint32_t b = 0; b < width; b++) {
                            m.push_back(((wide[i] >> b) & 1) != 0);
                        }
                    }
                    break;
                }
                case 3: {
                    uint32_t num = below(300);
                    bool value = below(2) == 0;
                    codBitVecAppendBools(&v, num, value ? COD_TRUE : COD_FALSE);
                    // A run that is too long is cut at the end of the buffer. The call reports
                    // nothing, so only the position and the content can show it.
                    m.insert(m.end(), (size_t)std::min<uint64_t>(num, left), value);
                    break;
                }
                case 4: {
                    std::vector<uint8_t> src = randomWords<uint8_t>(64);
                    Model ms = toModel(src);
                    uint32_t from = below(100);
                    uint32_t num = below(64 * 8 - from);
                    uint32_t n = (uint32_t)std::min<uint64_t>(num, left);
                    // Copies what fits and returns that number of bits, which may end in the
                    // middle of a byte.
                    ASSERT_EQ(codBitVecCopy(&v, src.data(), from, num), n);
                    m.insert(m.end(), ms.begin() + from, ms.begin() + from + n);
                    break;
                }
                default: {
                    CodUint32 length;
                    // Asking for the pointer closes the current byte: 13 bits become 16 with zero
                    // padding, and the length is 2. Later appends go on from that boundary, so the
                    // model is padded as well.
                    codBitVecAsPtr(&v, &length);
                    m.resize((m.size() + 7) / 8 * 8, false);
                    ASSERT_EQ(length, m.size() / 8);
                    ASSERT_EQ(toModel(buf.data(), length), m);
                    break;
                }
            }
            ASSERT_EQ((uint64_t)v.bytePos * 8 + v.bitPos, m.size());
        }
        codBitVecFinish(&v);
        m.resize((m.size() + 7) / 8 * 8, false);
        ASSERT_EQ(v.length, m.size() / 8);
        ASSERT_EQ(toModel(buf.data(), v.length), m);
        // Nothing was written, and a length of 0 would open the reader in write mode.
        if (v.length == 0) {
            continue;
        }

        CodBitVec r;
        codBitVecInit(buf.data(), capacity, v.length, &r);
        uint64_t pos = 0;
        // Counts the padding of the last byte too, so the reads below may run into it and must
        // find zeros.
        const uint64_t end = m.size();
        for (int op = 0; op < 40; op++) {
            uint32_t width = below(65);
            switch (below(5)) {
                case 0:
                    // The end itself is a valid target; from there only reads of width 0 succeed.
                    pos = below((uint32_t)end + 1);
                    codBitVecSeek(&r, (uint32_t)pos);
                    break;
                case 1:
                    if (pos + width <= end) {
                        codBitVecNext(&r, width);
                        pos += width;
                    }
                    break;
                case 2:
                    if (pos + width <= end) {
                        // Preset to all ones so that a read of width 0 must actually store 0. The
                        // pick leaves the position alone, so the pop after it has to return the
                        // same value.
                        CodUint64 picked = ~0ull;
                        CodUint64 popped = ~0ull;
                        codBitVecPick64(&r, width, &picked);
                        codBitVecPop64(&r, width, &popped);
                        ASSERT_EQ(popped, modelValue(m, pos, width)) << pos << " " << width;
                        ASSERT_EQ(picked, popped);
                        pos += width;
                    }
                    break;
                case 3:
                    width = width % 33;
                    if (pos + width <= end) {
                        CodUint32 picked = ~0u;
                        CodUint32 popped = ~0u;
                        codBitVecPick32(&r, width, &picked);
                        codBitVecPop32(&r, width, &popped);
                        ASSERT_EQ(popped, modelValue(m, pos, width)) << pos << " " << width;
                        ASSERT_EQ(picked, popped);
                        pos += width;
                    }
                    break;
                default: {
                    uint32_t count = below(200);
                    // A batch pop returns only whole values: 100 bits left at width 30 give 3, and
                    // the last 10 bits stay unread.
                    uint32_t whole = width == 0 ? count : (uint32_t)std::min<uint64_t>(count, (end - pos) / width);
                    // The extra element leaves a 7 to check behind the last value even when the
                    // full count is read.
                    std::vector<uint64_t> wide(count + 1, 7);
                    if (width <= 32 && below(2) == 0) {
                        std::vector<uint32_t> narrow(count + 1, 7);
                        ASSERT_EQ(codBitVecPopBatch32(&r, width, narrow.data(), count), whole);
                        // Brings the 32-bit results into wide, so the checks below serve both
                        // kinds of pop.
                        std::copy(narrow.begin(), narrow.end(), wide.begin());
                    } else {
                        ASSERT_EQ(codBitVecPopBatch64(&r, width, wide.data(), count), whole);
                    }
                    for (uint32_t i = 0; i < whole; i++) {
                        ASSERT_EQ(wide[i], modelValue(m, pos + (uint64_t)i * width, width)) << i << " of " << whole;
                    }
                    ASSERT_EQ(wide[whole], 7u);
                    pos += (uint64_t)whole * width;
                    break;
                }
            }
            // Checked after every operation: a short batch moves the position by its whole values
            // only, and a pick does not move it at all.
            ASSERT_EQ((uint64_t)r.bytePos * 8 + r.bitPos, pos);
        }
    }
}

// Each level becomes its own set of tests, and SetUp skips those the processor lacks. GoogleTest
// needs unique, plain alphanumeric names, which the function below supplies.
INSTANTIATE_TEST_SUITE_P(Levels, BitModel, ::testing::Values(COD_AVX_NONE, COD_AVX2, COD_AVX512),
                         [](const ::testing::TestParamInfo<X86AVXType>& info) {
                             return std::string(info.param == COD_AVX_NONE ? "Scalar"
                                                : info.param == COD_AVX2   ? "Avx2"
                                                                           : "Avx512");
                         });

}  // namespace
