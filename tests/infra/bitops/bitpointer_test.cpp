// The bit pointer: where a pointer lands, fills, both copy paths, counting, comparing and expanding,
// with the bits next to every run checked and runs that end at the last word of readable memory.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bitops/oxi_bitpointer.h"
#include "support/bit_runs.h"
#include "support/guarded_bytes.h"

namespace {

// Borrows the vector's storage, so the vector must outlive the pointer and must not be resized
// while it is in use. A bit index past 31 is carried into the word address: bit 37 gives word 1,
// offset 5.
BitPtr at(std::vector<uint32_t>& words, uint32_t bit)
{
    BitPtr p;
    bitPtrNew(&p, reinterpret_cast<CodUint8*>(words.data()), bit);
    return p;
}

TEST(BitPtrNew, RoundsTheByteAddressDownAndCarriesTheOffset)
{
    struct Case {
        uint32_t byteOffset;
        uint32_t bitOffset;
        uint32_t word;
        uint32_t offset;
    };
    const Case cases[] = {
        {3, 30, 1, 22},  // 3 * 8 + 30 - 32
        {0, 0, 0, 0},
        {0, 31, 0, 31},
        {0, 32, 1, 0},
        {1, 7, 0, 15},
        {2, 100, 3, 20},  // 16 + 100 = 116
        {4, 0, 1, 0},
    };
    std::vector<uint32_t> words(8, 0);
    for (const Case& c : cases) {
        BitPtr p;
        // The byte offset is added before the cast result reaches bitPtrNew, so it sees addresses
        // that are not on a word. For {1, 7}, one byte is 8 bits and 8 + 7 = 15 still lies in word
        // 0.
        bitPtrNew(&p, reinterpret_cast<CodUint8*>(words.data()) + c.byteOffset, c.bitOffset);
        EXPECT_EQ(p.data, words.data() + c.word) << c.byteOffset << " " << c.bitOffset;
        EXPECT_EQ(p.offset, c.offset) << c.byteOffset << " " << c.bitOffset;
    }
}

TEST(BitPtrBits, GetAndFillValueTouchOneBit)
{
    std::vector<uint32_t> words = {0x00000000, 0xFFFFFFFF};
    // Indexes below count from bit 30, so index 1 is the last bit of word 0 and index 2 already
    // crosses into word 1.
    BitPtr p = at(words, 30);
    bitPtrFillValue(p, 1, COD_TRUE);     // bit 31 of word 0
    bitPtrFillValue(p, 2, COD_FALSE);    // bit 0 of word 1
    bitPtrFillValue(p, 3, COD_FALSE);    // bit 1 of word 1
    EXPECT_EQ(words, (std::vector<uint32_t>{0x80000000, 0xFFFFFFFC}));
    EXPECT_EQ(bitPtrGetBitVal(p, 0), COD_FALSE);
    EXPECT_EQ(bitPtrGetBitVal(p, 1), COD_TRUE);
    EXPECT_EQ(bitPtrGetBitVal(p, 2), COD_FALSE);
    // Index 4 is bit 2 of word 1, the first bit above the two cleared ones.
    EXPECT_EQ(bitPtrGetBitVal(p, 4), COD_TRUE);
}

TEST(BitPtrFill, FillsOnlyTheRun)
{
    struct Case {
        uint32_t start;
        uint32_t count;
    };
    // Count 0, the top bit alone, a run inside one word, across words, whole words, long runs.
    const Case cases[] = {{0, 0}, {31, 1}, {5, 3}, {30, 4}, {32, 64}, {3, 200}, {0, 96}, {17, 111}};
    for (bool value : {true, false}) {
        for (const Case& c : cases) {
            // The words start as the opposite of the fill value, so a bit left out of the run and
            // a bit written outside it both show up in the comparison. Ten words are 320 bits,
            // while the longest run ends at bit 203.
            std::vector<uint32_t> words(10, value ? 0u : ~0u);
            std::vector<uint32_t> expected = words;
            for (uint32_t i = 0; i < c.count; i++) {
                // The expected words are built one bit at a time, independent of the word masks a
                // fill may use.
                setBitOf(expected, c.start + i, value);
            }
            if (value) {
                bitPtrFillWithTrue(at(words, c.start), c.count);
            } else {
                bitPtrFillWithFalse(at(words, c.start), c.count);
            }
            EXPECT_EQ(words, expected) << value << " " << c.start << " " << c.count;
        }
    }
    // Checked against a literal, so this result does not depend on setBitOf.
    std::vector<uint32_t> top(2, 0);
    bitPtrFillWithTrue(at(top, 31), 1);
    EXPECT_EQ(top, (std::vector<uint32_t>{0x80000000u, 0}));
}

// Source offset 5 to destination offset 13 keeps the phase within a byte (whole bytes); to offset
// 6 it does not (shifted words). Both write the run and only the run.
TEST(BitPtrFillFrom, SameAndCrossPhaseGiveTheSameBits)
{
    // A fixed seed makes a failing count repeat with the same words.
    std::mt19937 rng(85);
    for (uint32_t count : {0u, 1u, 3u, 8u, 27u, 32u, 33u, 64u, 100u, 257u}) {
        std::vector<uint32_t> src = randomArray<uint32_t>(12, rng);
        std::vector<uint32_t> base = randomArray<uint32_t>(12, rng);
        std::vector<uint32_t> runs[2];
        const uint32_t dstOffsets[] = {13, 6};
        for (int k = 0; k < 2; k++) {
            std::vector<uint32_t> dst = base;
            // Both copies start from the same random words, so the bits before and after the run
            // are compared as well, not just the run.
            std::vector<uint32_t> expected = base;
            for (uint32_t i = 0; i < count; i++) {
                setBitOf(expected, dstOffsets[k] + i, bitOf(src, 5 + i));
            }
            bitPtrFillFrom(at(dst, dstOffsets[k]), at(src, 5), count);
            EXPECT_EQ(dst, expected) << count << " to " << dstOffsets[k];
            // The run is lifted out of the destination because the two copies lie at different
            // offsets and their words cannot be compared directly.
            runs[k].resize(count);
            for (uint32_t i = 0; i < count; i++) {
                runs[k][i] = bitOf(dst, dstOffsets[k] + i);
            }
        }
        EXPECT_EQ(runs[0], runs[1]) << count;
    }
}

// Runs that end in the last word before an unreadable page: no word past them is touched.
TEST(BitPtrRuns, RunsEndingAtTheLastWordStayInside)
{
    std::mt19937 rng(851);
    for (uint32_t count : {1u, 31u, 32u, 33u, 95u, 160u}) {
        for (uint32_t srcOffset : {0u, 5u, 31u}) {
            for (uint32_t dstOffset : {0u, 6u, 13u, 29u}) {
                // Rounds up to the words the run touches, with no spare word: offset 31 and count
                // 33 end at bit 64, which gives 2 words.
                uint32_t srcWords = (srcOffset + count + 31) / 32;
                uint32_t dstWords = (dstOffset + count + 31) / 32;
                GuardedBytes srcArea(srcWords * 4);
                GuardedBytes dstArea(dstWords * 4);
                // The values are kept in ordinary vectors too, so the expected results are never
                // read back through the guarded areas.
                std::vector<uint32_t> src = randomArray<uint32_t>(srcWords, rng);
                std::vector<uint32_t> expected = randomArray<uint32_t>(dstWords, rng);
                memcpy(srcArea.data(), src.data(), srcWords * 4);
                memcpy(dstArea.data(), expected.data(), dstWords * 4);
                uint32_t ones = 0;
                for (uint32_t i = 0; i < count; i++) {
                    setBitOf(expected, dstOffset + i, bitOf(src, srcOffset + i));
                    // Counts the set bits of the run while copying it, as the model for
                    // bitPtrPopCount.
                    ones += bitOf(src, srcOffset + i);
                }
                BitPtr s;
                BitPtr d;
                bitPtrNew(&s, srcArea.data(), srcOffset);
                bitPtrNew(&d, dstArea.data(), dstOffset);
                bitPtrFillFrom(d, s, count);
                std::vector<uint32_t> got(dstWords);
                memcpy(got.data(), dstArea.data(), dstWords * 4);
                ASSERT_EQ(got, expected) << count << " " << srcOffset << " " << dstOffset;
                EXPECT_EQ(bitPtrPopCount(s, count), ones);
                // Compares runs whose offsets mostly differ, with both ending in their last
                // readable word.
                EXPECT_EQ(bitPtrCmp(d, s, count), COD_TRUE);
                // One flag more than the run, preset to 7. Neither flag value is 7, so a write
                // past the end is noticed below.
                std::vector<CodBool> flags(count + 1, 7);
                bitPtrTransferTo(flags.data(), s, count);
                for (uint32_t i = 0; i < count; i++) {
                    ASSERT_EQ(flags[i], bitOf(src, srcOffset + i) ? 1 : 0) << i;
                }
                EXPECT_EQ(flags[count], 7);
                // Setting every bit first means the zero count afterwards can only come from the
                // second fill, whatever the copied run held.
                bitPtrFillWithTrue(d, count);
                bitPtrFillWithFalse(d, count);
                EXPECT_EQ(bitPtrPopCount(d, count), 0u);
            }
        }
    }
}

TEST(BitPtrPopCount, CountsOnlyTheRun)
{
    std::vector<uint32_t> words = {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF};
    EXPECT_EQ(bitPtrPopCount(at(words, 30), 2), 2u);  // the top two bits of the first word
    // Word 0 has bits 0, 30 and 31 set and word 1 has bit 0. Two bits from 30 count 2, a third
    // reaches bit 32 and counts 3, and bits 1 to 29 between them count 0.
    words = {0xC0000001, 0x00000001, 0};
    EXPECT_EQ(bitPtrPopCount(at(words, 30), 2), 2u);
    EXPECT_EQ(bitPtrPopCount(at(words, 30), 3), 3u);
    EXPECT_EQ(bitPtrPopCount(at(words, 1), 29), 0u);
    EXPECT_EQ(bitPtrPopCount(at(words, 0), 0), 0u);
    EXPECT_EQ(bitPtrPopCount(at(words, 0), 96), 4u);
}

TEST(BitPtrCmp, NullRuleAndRunsAtDifferentOffsets)
{
    std::vector<uint32_t> a = {0xDEADBEEF, 0x12345678, 0};
    std::vector<uint32_t> b(4, 0);
    // Writes the 33 bits of a at offset 3 into b at offset 7. Both runs cross into a second word,
    // ending before bits 36 and 40.
    bitPtrFillFrom(at(b, 7), at(a, 3), 33);
    // Two null pointers compare equal even when their offsets differ; one null against real data
    // is unequal, whichever side it is on.
    BitPtr null = {nullptr, 0};
    BitPtr nullAt5 = {nullptr, 5};
    EXPECT_EQ(bitPtrCmp(null, nullAt5, 33), COD_TRUE);
    EXPECT_EQ(bitPtrCmp(null, at(a, 0), 33), COD_FALSE);
    EXPECT_EQ(bitPtrCmp(at(a, 0), null, 33), COD_FALSE);
    EXPECT_EQ(bitPtrCmp(at(a, 3), at(b, 7), 33), COD_TRUE);
    EXPECT_EQ(bitPtrCmp(at(a, 3), at(b, 7), 0), COD_TRUE);
    // A difference in the first, the 32nd and the 33rd bit.
    for (uint32_t flip : {0u, 31u, 32u}) {
        std::vector<uint32_t> c = b;
        // Inverts one bit inside the copied run and leaves the rest of b's contents alone.
        setBitOf(c, 7 + flip, !bitOf(c, 7 + flip));
        EXPECT_EQ(bitPtrCmp(at(a, 3), at(c, 7), 33), COD_FALSE) << flip;
        // A count equal to flip stops just before the changed bit, so the runs are still equal.
        // For flip 0 this is the empty run.
        EXPECT_EQ(bitPtrCmp(at(a, 3), at(c, 7), flip), COD_TRUE) << flip;
    }
}

}  // namespace
