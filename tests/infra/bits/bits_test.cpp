// Bit ranges on byte arrays and word bitmaps: the edges of each routine by hand, and every small
// combination of positions and lengths against a bit-by-bit model.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "bits/oxi_bits.h"
#include "bits/oxi_bits_internal.h"
#include "support/bit_runs.h"
#include "support/guarded_bytes.h"
#include "support/simd_level.h"

namespace {

TEST(BitsGetBits8, TakesTheBitsFromOneOrTwoBytes)
{
    struct Case {
        uint32_t pos;
        uint32_t bitsNum;
        uint8_t expected;
    };
    // Byte 0 is 1000 0000 (bit 7 set), byte 1 is 0000 0010 (bit 1 set).
    const uint8_t bytes[] = {0x80, 0x02, 0xFF};
    const Case cases[] = {
        {6, 4, 0x0A},   // top two bits of byte 0, low two bits of byte 1
        {0, 8, 0x80},   // a whole byte
        {4, 4, 0x08},   // ends exactly at the byte's end
        {7, 1, 0x01},
        {7, 2, 0x01},
        {9, 1, 0x01},
        {3, 0, 0x00},
        {1, 8, 0x40},   // bit 7 of byte 0 lands in bit 6, byte 1's bit 0 in bit 7
        {10, 8, 0xC0},  // six zero bits of byte 1, two one bits of byte 2
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codGetBits8(bytes, c.pos, c.bitsNum), c.expected) << c.pos << " " << c.bitsNum;
    }
}

TEST(BitsGetBits8, ReadsTheNextByteOnlyWhenTheBitsReachIt)
{
    GuardedBytes area(1);
    area.data()[0] = 0xB5;
    EXPECT_EQ(codGetBits8(area.data(), 0, 8), 0xB5);
    EXPECT_EQ(codGetBits8(area.data(), 3, 5), 0x16);
    EXPECT_EQ(codGetBits8(area.data(), 7, 1), 0x01);
}

TEST(BitsCopyBits, EdgeCasesKeepTheNeighbouringBits)
{
    // One bit to position 7: only bit 7 changes, both ways.
    std::vector<uint8_t> dst = {0x00, 0x5A};
    const std::vector<uint8_t> one = {0x01};
    codCopyBits(dst.data(), 7, one.data(), 0, 1);
    EXPECT_EQ(dst, (std::vector<uint8_t>{0x80, 0x5A}));
    dst = {0xFF, 0x5A};
    const std::vector<uint8_t> zero = {0x00};
    codCopyBits(dst.data(), 7, zero.data(), 0, 1);
    EXPECT_EQ(dst, (std::vector<uint8_t>{0x7F, 0x5A}));

    // 20 bits from position 3 to position 0: two whole bytes and the low 4 bits of the third.
    const std::vector<uint8_t> src = {0xA8, 0x3D, 0xE6, 0x7F};
    dst = {0x00, 0x00, 0xF0, 0x11};
    codCopyBits(dst.data(), 0, src.data(), 3, 20);
    uint32_t srcWord = src[0] | src[1] << 8 | src[2] << 16 | (uint32_t)src[3] << 24;
    uint32_t run = (srcWord >> 3) & 0xFFFFF;
    EXPECT_EQ(dst, (std::vector<uint8_t>{(uint8_t)run, (uint8_t)(run >> 8), (uint8_t)(0xF0 | (run >> 16)), 0x11}));

    // num 0 writes nothing.
    dst = {0x12, 0x34};
    codCopyBits(dst.data(), 3, src.data(), 5, 0);
    EXPECT_EQ(dst, (std::vector<uint8_t>{0x12, 0x34}));
}

// Every destination and source position within two bytes and every length up to 80 bits, over
// random bytes: the run is copied and no other destination bit changes.
TEST(BitsCopyBits, EverySmallRunMatchesTheModel)
{
    std::mt19937 rng(85);
    for (uint32_t dstPos = 0; dstPos < 16; dstPos++) {
        for (uint32_t srcPos = 0; srcPos < 16; srcPos++) {
            for (uint32_t num = 0; num <= 80; num++) {
                std::vector<uint8_t> src = randomArray<uint8_t>(14, rng);
                std::vector<uint8_t> dst = randomArray<uint8_t>(14, rng);
                std::vector<uint8_t> expected = dst;
                for (uint32_t i = 0; i < num; i++) {
                    setBitOf(expected, dstPos + i, bitOf(src, srcPos + i));
                }
                codCopyBits(dst.data(), dstPos, src.data(), srcPos, num);
                ASSERT_EQ(dst, expected) << dstPos << " " << srcPos << " " << num;
            }
        }
    }
}

// Runs whose last bit is in the last byte of the memory, source and destination: nothing past
// that byte is read or written, by the plain shifted copy or, on runs long enough for their steps
// (32 bytes reading 8 ahead, 64 bytes reading 64 ahead), by each vector one the processor runs.
TEST(BitsCopyBits, RunsEndingAtTheLastByteStayInside)
{
    std::mt19937 rng(852);
    for (X86AVXType level : {COD_AVX_NONE, COD_AVX2, COD_AVX512}) {
        if (!cpuRunsLevel(level)) {
            continue;
        }
        bits::setRunKernelLevel(level);
        for (uint32_t num : {1u, 7u, 8u, 9u, 63u, 64u, 65u, 72u, 200u, 8u * 39, 8u * 40 + 3, 8u * 200, 8u * 300 + 5}) {
            for (uint32_t srcShift = 0; srcShift < 8; srcShift++) {
                for (uint32_t dstShift = 0; dstShift < 8; dstShift++) {
                    uint32_t srcBytes = (srcShift + num + 7) / 8;
                    uint32_t dstBytes = (dstShift + num + 7) / 8;
                    GuardedBytes src(srcBytes);
                    GuardedBytes dst(dstBytes);
                    std::vector<uint8_t> srcCopy = randomArray<uint8_t>(srcBytes, rng);
                    std::vector<uint8_t> expected = randomArray<uint8_t>(dstBytes, rng);
                    memcpy(src.data(), srcCopy.data(), srcBytes);
                    memcpy(dst.data(), expected.data(), dstBytes);
                    for (uint32_t i = 0; i < num; i++) {
                        setBitOf(expected, dstShift + i, bitOf(srcCopy, srcShift + i));
                    }
                    codCopyBits(dst.data(), dstShift, src.data(), srcShift, num);
                    ASSERT_EQ(std::vector<uint8_t>(dst.data(), dst.data() + dstBytes), expected)
                        << simdLevelName(level) << " " << num << " " << srcShift << " " << dstShift;
                    codSetRangeBits(dst.data(), dstShift, num);
                    EXPECT_NE(dst.data()[dstBytes - 1] & (1u << ((dstShift + num - 1) % 8)), 0u);
                }
            }
        }
    }
    bits::setRunKernelLevel(getX86MachineSimdType());
}

TEST(BitsSetRangeBits, EverySmallRangeMatchesTheModel)
{
    std::mt19937 rng(851);
    for (uint32_t pos = 0; pos < 24; pos++) {
        for (uint32_t num = 0; num <= 80; num++) {
            std::vector<uint8_t> dst = randomArray<uint8_t>(16, rng);
            std::vector<uint8_t> expected = dst;
            for (uint32_t i = 0; i < num; i++) {
                setBitOf(expected, pos + i, true);
            }
            codSetRangeBits(dst.data(), pos, num);
            ASSERT_EQ(dst, expected) << pos << " " << num;
        }
    }
}

TEST(BitsInitBitmap, FillsWholeWordsAndClearsThePartialOne)
{
    struct Case {
        uint32_t itemCount;
        std::vector<uint64_t> expected;
    };
    const uint64_t untouched = 0x5A5A5A5A5A5A5A5Aull;
    const Case cases[] = {
        {0, {untouched, untouched, untouched}},
        {1, {1, untouched, untouched}},
        {63, {0x7FFFFFFFFFFFFFFFull, untouched, untouched}},
        {64, {~0ull, untouched, untouched}},
        {65, {~0ull, 1, untouched}},
        {128, {~0ull, ~0ull, untouched}},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> words(3, untouched);
        codInitBitmap(words.data(), c.itemCount);
        EXPECT_EQ(words, c.expected) << c.itemCount;
        EXPECT_EQ(codCalcCardinality(words.data(), (c.itemCount + 63) / 64), (int32_t)c.itemCount);
    }
}

TEST(BitsCalcCardinality, CountsWholeWords)
{
    const uint64_t words[] = {0, ~0ull, 0x8000000000000001ull, 0xF0};
    EXPECT_EQ(codCalcCardinality(words, 0), 0);
    EXPECT_EQ(codCalcCardinality(words, 1), 0);
    EXPECT_EQ(codCalcCardinality(words, 4), 64 + 2 + 4);
}

}  // namespace
