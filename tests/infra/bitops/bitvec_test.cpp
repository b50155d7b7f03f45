// The bit vector: the stream's bytes for appends, batches and copies, the reads across the staging
// word, the batch edges at the group drivers and the end of the process for a read past length.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "bit_stream_ref.h"
#include "bitops/oxi_bitpack.h"
#include "bitops/oxi_bitvec.h"
#include "support/fatal_line.h"
#include "support/guarded_bytes.h"

namespace {

// Ends the stream and returns a copy of its bytes. The vector is read-only afterwards, so
// appending again needs a new codBitVecInit.
std::vector<uint8_t> finished(CodBitVec* v)
{
    // Must come before the copy: the finish stores the staged bits and raises length, which bounds
    // the bytes taken below.
    codBitVecFinish(v);
    return std::vector<uint8_t>(v->byteBuffer, v->byteBuffer + v->length);
}

// Where the stream is, whatever byte the staging word starts at.
uint64_t streamPos(const CodBitVec& v)
{
    // Several field pairs name one position: (8, 6) and (5, 30) are both bit 70. The cast widens
    // bytePos before the multiplication.
    return (uint64_t)v.bytePos * 8 + v.bitPos;
}

// Checks the exact field pair, which is stricter than streamPos, where different pairs can give
// the same number.
void expectPos(const CodBitVec& v, uint32_t bytePos, uint32_t bitPos)
{
    EXPECT_EQ(v.bytePos, bytePos);
    EXPECT_EQ(v.bitPos, bitPos);
}

TEST(BitVecInit, LengthChoosesTheMode)
{
    std::vector<uint8_t> buf = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    CodBitVec v;
    // Fills the struct with a pattern first, so a field that codBitVecInit leaves unset cannot
    // pass as zero.
    memset(&v, 0x77, sizeof(v));
    codBitVecInit(buf.data(), 9, 0, &v);
    EXPECT_EQ(v.byteBuffer, buf.data());
    EXPECT_EQ(v.capacity, 9u);
    EXPECT_EQ(v.length, 0u);
    EXPECT_EQ(v.bitBuffer, 0u);
    expectPos(v, 0, 0);
    EXPECT_EQ(v.readOnly, COD_FALSE);

    memset(&v, 0x77, sizeof(v));
    // A length other than 0 selects read mode and loads the staging word at once, bounded by
    // length and not by the capacity of 9.
    codBitVecInit(buf.data(), 9, 5, &v);
    EXPECT_EQ(v.length, 5u);
    EXPECT_EQ(v.bitBuffer, 0x0504030201ull);  // the 5 bytes, zeros above though the buffer goes on
    expectPos(v, 0, 0);
    EXPECT_EQ(v.readOnly, COD_TRUE);
}

TEST(BitVecAppend, WorkedStreamAndTheStagingWord)
{
    std::vector<uint8_t> buf(16, 0xEE);
    CodBitVec v;
    codBitVecInit(buf.data(), 16, 0, &v);
    // Values go in from the low bit up: 5 in bits 0 to 2, 0x55 in bits 3 to 9 and 1 in bit 10. The
    // sum 0x005 + 0x2A8 + 0x400 is 0x6AD, stored low byte first as AD 06.
    EXPECT_TRUE(codBitVecAppend64(&v, 3, 5));
    EXPECT_TRUE(codBitVecAppend32(&v, 7, 0x55));
    EXPECT_TRUE(codBitVecAppend64(&v, 1, 1));
    EXPECT_EQ(v.length, 0u);  // nothing stored before the finish
    EXPECT_EQ(finished(&v), (std::vector<uint8_t>{0xAD, 0x06}));
    EXPECT_EQ(v.length, 2u);
    EXPECT_EQ(v.readOnly, COD_TRUE);
    // Eleven bits take two bytes, and the finish leaves the byte after them as it was.
    EXPECT_EQ(buf[2], 0xEE);

    // 255 at width 3 is three one bits; 3 staged bits become one byte with its high bits zero.
    codBitVecInit(buf.data(), 16, 0, &v);
    EXPECT_TRUE(codBitVecAppend32(&v, 3, 255));
    // Width 0 is accepted and adds nothing, whatever the value.
    EXPECT_TRUE(codBitVecAppend32(&v, 0, 255));
    EXPECT_EQ(finished(&v), (std::vector<uint8_t>{0x07}));

    // 64 bits at position 0 are stored at once and leave the staging word empty.
    codBitVecInit(buf.data(), 16, 0, &v);
    EXPECT_TRUE(codBitVecAppend64(&v, 64, 0x0807060504030201ull));
    EXPECT_EQ(v.length, 8u);
    expectPos(v, 8, 0);
    EXPECT_EQ(v.bitBuffer, 0u);
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 8), (std::vector<uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));

    // A value that fills the staging word keeps its overflow staged.
    codBitVecInit(buf.data(), 16, 0, &v);
    EXPECT_TRUE(codBitVecAppend64(&v, 60, 0));
    // The low 4 bits of 0xABC, 0xC, fill bits 60 to 63 and become the high half of byte 7. The
    // other 8 bits, 0xAB, open the next staging word, so the position is byte 8, bit 8.
    EXPECT_TRUE(codBitVecAppend64(&v, 12, 0xABC));
    EXPECT_EQ(v.length, 8u);
    expectPos(v, 8, 8);
    EXPECT_EQ(v.bitBuffer, 0xABu);
    EXPECT_EQ(finished(&v), (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 0xC0, 0xAB}));
}

TEST(BitVecAppend, CapacityRefusesWithoutChange)
{
    GuardedBytes area(8);
    CodBitVec v;
    codBitVecInit(area.data(), 8, 0, &v);
    // Fills the 8 bytes bit by bit, up to the last bit the capacity allows.
    for (int i = 0; i < 64; i++) {
        ASSERT_TRUE(codBitVecAppend32(&v, 1, 1)) << i;
    }
    CodBitVec before = v;
    EXPECT_FALSE(codBitVecAppend32(&v, 1, 1));
    EXPECT_FALSE(codBitVecAppend64(&v, 64, 0));
    // Zero bits fit even when the vector is full, so this append reports success while the two
    // above are refused.
    EXPECT_TRUE(codBitVecAppend64(&v, 0, 1));
    // Compares the struct only up to the first byte of readOnly, so any padding behind it does not
    // count.
    EXPECT_EQ(memcmp(&before, &v, offsetof(CodBitVec, readOnly) + 1), 0);
    EXPECT_EQ(finished(&v), std::vector<uint8_t>(8, 0xFF));

    codBitVecInit(area.data(), 8, 0, &v);
    EXPECT_TRUE(codBitVecAppend64(&v, 5, 0));
    // 5 + 60 = 65 bits exceed the 64 available. The value is refused whole instead of being cut,
    // and the position stays at bit 5.
    EXPECT_FALSE(codBitVecAppend64(&v, 60, 0));
    expectPos(v, 0, 5);
}

TEST(BitVecAsPtr, StoresStagedBitsAndAppendsGoOnAtTheNextByte)
{
    std::vector<uint8_t> buf(4, 0xFF);
    CodBitVec v;
    codBitVecInit(buf.data(), 4, 0, &v);
    codBitVecAppend32(&v, 3, 5);
    // Preset to a wrong length, so the check fails if the call does not write it.
    CodUint32 length = 99;
    // The three staged bits are stored as a whole byte with zeros above them, replacing the 0xFF
    // that was there. The vector stays writable.
    codBitVecAsPtr(&v, &length);
    EXPECT_EQ(length, 1u);
    EXPECT_EQ(v.readOnly, COD_FALSE);
    EXPECT_EQ(buf[0], 0x05);
    // The partial byte is closed, so this bit lands in bit 0 of byte 1 and not in bit 3 of byte 0.
    codBitVecAppend32(&v, 1, 1);
    EXPECT_EQ(finished(&v), (std::vector<uint8_t>{0x05, 0x01}));
    codBitVecAsPtr(&v, &length);
    EXPECT_EQ(length, 2u);
}

// A stream of 16 random bytes read from the start.
class BitVecRead : public ::testing::Test {
protected:
    void SetUp() override
    {
        bytes_ = randomBytes(16, 85);
        // A length of 16 puts the vector in read mode over all 128 bits. It reads from bytes_,
        // which therefore has to stay in place during the test.
        codBitVecInit(bytes_.data(), 16, 16, &v_);
    }
    // Reads the expected value one bit at a time, lowest bit first, straight from the bytes and
    // without a staging word. The caller keeps pos + width within 128.
    uint64_t ref(uint32_t pos, uint32_t width) const
    {
        uint64_t out = 0;
        for (uint32_t b = 0; b < width; b++) {
            out |= (uint64_t)((bytes_[(pos + b) / 8] >> ((pos + b) % 8)) & 1) << b;
        }
        return out;
    }
    std::vector<uint8_t> bytes_;
    CodBitVec v_;
    CodUint64 scratch_ = 0;
};

TEST_F(BitVecRead, PopAcrossTheStagingWord)
{
    // The four pops take 60 + 10 + 32 + 26 = 128 bits, so the last one ends exactly at the end of
    // the stream.
    CodUint64 value;
    codBitVecPop64(&v_, 60, &value);
    EXPECT_EQ(value, ref(0, 60));
    expectPos(v_, 0, 60);
    codBitVecPop64(&v_, 10, &value);  // 4 high bits of this word, 6 low bits of the next 8 bytes
    EXPECT_EQ(value, ref(60, 10));
    // Bit 70 is now held as byte 8, bit 6: crossing the staging word moves bytePos on by 8.
    expectPos(v_, 8, 6);
    CodUint32 small;
    codBitVecPop32(&v_, 32, &small);
    EXPECT_EQ(small, ref(70, 32));
    // Bits 38 to 63 of the staging word at byte 8 are the last ones. Using them up gives byte 16,
    // bit 0, with nothing left to load.
    codBitVecPop64(&v_, 26, &value);
    EXPECT_EQ(value, ref(102, 26));
    expectPos(v_, 16, 0);
}

TEST_F(BitVecRead, PickGivesTheFollowingPop)
{
    // Seeking to bit 40 starts the staging word at byte 5, so it covers bits 40 to 103 and not one
    // of the aligned 8-byte blocks.
    codBitVecSeek(&v_, 40);
    expectPos(v_, 5, 0);
    codBitVecPop64(&v_, 40, &scratch_);
    // bitPos 40 of the staging word at byte 5: 24 bits end exactly at its end.
    ASSERT_EQ(v_.bitPos, 40u);
    CodUint32 picked;
    codBitVecPick32(&v_, 24, &picked);
    expectPos(v_, 5, 40);
    CodUint32 popped;
    codBitVecPop32(&v_, 24, &popped);
    EXPECT_EQ(picked, popped);
    EXPECT_EQ(popped, ref(80, 24));

    // Every width at every bit of the first staging word.
    for (uint32_t start = 0; start < 64; start++) {
        for (uint32_t width = 0; width <= 64 && start + width <= 128; width++) {
            // Rewinds and pops start bits instead of seeking to start. A seek goes to the byte of
            // its target and would leave bitPos below 8; the pop leaves it at start.
            codBitVecSeek(&v_, 0);
            if (start > 0) {
                codBitVecPop64(&v_, start, &scratch_);
            }
            // Both results begin as all ones, so a high bit that is not cleared shows up in narrow
            // widths.
            CodUint64 pick = ~0ull;
            CodUint64 pop = ~0ull;
            codBitVecPick64(&v_, width, &pick);
            CodBitVec before = v_;
            // The repeated pick must leave every field as it was. That the first one did not move
            // the stream either follows below, where the pop still reads from start.
            codBitVecPick64(&v_, width, &pick);
            EXPECT_EQ(memcmp(&before, &v_, sizeof(v_)), 0);
            codBitVecPop64(&v_, width, &pop);
            ASSERT_EQ(pick, pop) << start << " " << width;
            ASSERT_EQ(pop, ref(start, width)) << start << " " << width;
        }
    }
}

TEST_F(BitVecRead, ZeroBitsGiveZeroAndDoNotMove)
{
    // Position 128 is the end of the stream: asking for zero bits is allowed there too.
    for (uint32_t pos : {0u, 13u, 64u, 128u}) {
        codBitVecSeek(&v_, pos);
        CodBitVec before = v_;
        // Preset to 99, so the zeros below have to be written by the calls.
        CodUint64 wide = 99;
        CodUint32 narrow = 99;
        codBitVecPop64(&v_, 0, &wide);
        codBitVecPick32(&v_, 0, &narrow);
        EXPECT_EQ(wide, 0u);
        EXPECT_EQ(narrow, 0u);
        codBitVecNext(&v_, 0);
        EXPECT_EQ(memcmp(&before, &v_, sizeof(v_)), 0) << pos;
    }
}

TEST_F(BitVecRead, SeekAndNextReloadTheStagingWord)
{
    // Bit 75 is byte 9, bit 3, as 9 * 8 + 3 = 75.
    codBitVecSeek(&v_, 75);
    expectPos(v_, 9, 3);
    uint64_t tail = 0;
    memcpy(&tail, bytes_.data() + 9, 7);
    EXPECT_EQ(v_.bitBuffer, tail);  // 7 bytes left: zeros above them
    // Moves from bit 75 to bit 96. Although that bit lies in the staging word loaded at byte 9,
    // the word is reloaded and the position becomes byte 12, bit 0.
    codBitVecNext(&v_, 21);
    expectPos(v_, 12, 0);
    CodUint64 value;
    codBitVecPop64(&v_, 32, &value);
    EXPECT_EQ(value, ref(96, 32));
}

TEST(BitVecPopBatch, OnlyWholeValuesLeftAreRead)
{
    const CodUint32 kLength = 40;
    std::vector<uint8_t> bytes = randomBytes(kLength, 851);
    CodBitVec v;
    codBitVecInit(bytes.data(), kLength, kLength, &v);
    CodUint64 skip;
    // 320 - 20 = 300 bits hold 60 values of width 5, so the batch of 100 below stops at 60.
    codBitVecPop64(&v, 20, &skip);  // 300 bits left
    std::vector<CodUint32> out(100, 0xABABABAB);
    EXPECT_EQ(codBitVecPopBatch32(&v, 5, out.data(), 100), 60u);
    for (uint32_t i = 0; i < 60; i++) {
        // The index counts values of width 5 from the start of the stream; the 20 skipped bits are
        // the first 4 of them.
        ASSERT_EQ(out[i], refValue(bytes.data(), 5, 4 + i)) << i;
    }
    EXPECT_EQ(out[60], 0xABABABABu);
    expectPos(v, kLength, 0);

    // Leaves 8 bits, one fewer than the 9-bit value asked for next. No partial value is read and
    // no field changes.
    codBitVecSeek(&v, kLength * 8 - 8);
    CodBitVec before = v;
    EXPECT_EQ(codBitVecPopBatch32(&v, 9, out.data(), 100), 0u);
    EXPECT_EQ(memcmp(&before, &v, sizeof(v)), 0);
    std::vector<CodUint64> wide(3, 7);
    EXPECT_EQ(codBitVecPopBatch64(&v, 33, wide.data(), 3), 0u);
    EXPECT_EQ(wide, std::vector<CodUint64>(3, 7));
}

// Batches that start with staged bits, take whole groups and end with single values, at every
// width, against values read one by one; the last batch ends at the very end of readable memory.
TEST(BitVecPopBatch, GroupsAndSingleValuesAgreeWithTheStream)
{
    for (uint32_t width = 0; width <= 64; width++) {
        const uint32_t values = 150;
        const uint32_t lead = 3;
        // Rounds up to whole bytes. At width 1, 3 + 150 bits take 20 bytes and leave 157 bits
        // after the lead, enough for the extra value asked for below.
        uint32_t bytes = (lead + values * width + 7) / 8;
        GuardedBytes area(bytes);
        std::vector<uint8_t> copy = randomBytes(bytes, width);
        memcpy(area.data(), copy.data(), bytes);
        CodBitVec v;
        codBitVecInit(area.data(), bytes, bytes, &v);
        CodUint64 skip;
        codBitVecPop64(&v, lead, &skip);
        std::vector<CodUint64> wide(values + 1, 5);
        std::vector<CodUint32> narrow(values + 1, 5);
        // A copy of the struct starts at the same staged position, so the 32-bit batch reads the
        // same values as the 64-bit one.
        CodBitVec again = v;
        // The last byte may hold a 151st value of the narrow widths.
        uint32_t whole = width == 0 ? values + 1 : std::min(values + 1, (bytes * 8 - lead) / width);
        // Asks for one value more than the stream was sized for. Width 0 uses no bits, so there
        // the full request of 151 is met.
        ASSERT_EQ(codBitVecPopBatch64(&v, width, wide.data(), values + 1), whole) << width;
        EXPECT_EQ(streamPos(v), lead + (uint64_t)whole * width);
        if (width <= 32) {
            ASSERT_EQ(codBitVecPopBatch32(&again, width, narrow.data(), values + 1), whole) << width;
        }
        for (uint32_t i = 0; i < whole; i++) {
            uint64_t expected = 0;
            // Rebuilds the value bit by bit from the copy, since the lead of 3 bits keeps values
            // off multiples of their width.
            for (uint32_t b = 0; b < width; b++) {
                uint32_t p = lead + i * width + b;
                expected |= (uint64_t)((copy[p / 8] >> (p % 8)) & 1) << b;
            }
            ASSERT_EQ(wide[i], expected) << width << " " << i;
            if (width <= 32) {
                ASSERT_EQ(narrow[i], expected) << width << " " << i;
            }
        }
    }
}

// The stream position has several (bytePos, bitPos) forms; a batch pop ends in the one of single
// pops until bitPos is back at 0, then whole groups, then single pops, whatever path it takes.
TEST(BitVecPopBatch, FieldsEndInTheFormOfSinglePopsThenGroups)
{
    // The last two fields are the position expected after the batch.
    struct Case {
        uint32_t lead, width, bytePos, bitPos;
    };
    // 150 values each: lead 16 is on a byte inside the staging word (the filter's run headers).
    const Case cases[] = {{0, 5, 88, 46}, {3, 5, 92, 17}, {16, 5, 92, 30}, {16, 6, 112, 20}, {3, 4, 72, 27}};
    const uint32_t values = 150;
    for (const Case& c : cases) {
        // The 8 extra bytes keep a full 8-byte word readable at the final bytePos, which the
        // staging word comparison below needs.
        const uint32_t bytes = (c.lead + values * c.width + 7) / 8 + 8;
        std::vector<uint8_t> copy = randomBytes(bytes, c.lead * 64 + c.width);
        CodBitVec v;
        codBitVecInit(copy.data(), bytes, bytes, &v);
        CodUint64 skip;
        codBitVecPop64(&v, c.lead, &skip);
        std::vector<CodUint32> out(values);
        ASSERT_EQ(codBitVecPopBatch32(&v, c.width, out.data(), values), values);
        for (uint32_t i = 0; i < values; i++) {
            uint32_t expected = 0;
            for (uint32_t b = 0; b < c.width; b++) {
                // With width 1 the index is a plain bit position, so values can start at a lead
                // that is not a multiple of their width.
                expected |= static_cast<uint32_t>(refValue(copy.data(), 1, c.lead + i * c.width + b)) << b;
            }
            ASSERT_EQ(out[i], expected) << c.lead << " " << c.width << " " << i;
        }
        // For {3, 5}, 25 single pops reach bit 128, where bitPos is 0. Three groups of 32 values
        // take 60 bytes, up to byte 76, and the remaining 29 values take 145 bits, which ends at
        // byte 92, bit 17.
        expectPos(v, c.bytePos, c.bitPos);
        CodUint64 staged;
        memcpy(&staged, copy.data() + v.bytePos, sizeof(staged));
        EXPECT_EQ(v.bitBuffer, staged) << c.lead << " " << c.width;
    }
}

// The same form for every start bit inside the staging word and every width, against the pops
// done one at a time up to bitPos 0, then the group driver, then one at a time.
TEST(BitVecPopBatch, FieldsOfEveryStartAndWidthMatchTheStepwisePath)
{
    // With 100 values a batch can hold up to three groups of 32 and still leave single values at
    // the end.
    const uint32_t values = 100;
    for (uint32_t width = 0; width <= 64; width++) {
        for (uint32_t lead = 0; lead < 64; lead++) {
            const uint32_t bytes = (lead + values * width + 7) / 8 + 8;
            std::vector<uint8_t> copy = randomBytes(bytes, width * 64 + lead);
            CodBitVec v;
            codBitVecInit(copy.data(), bytes, bytes, &v);
            CodUint64 skip;
            codBitVecPop64(&v, lead, &skip);
            // The model starts from the same fields as the vector under test and reaches the end
            // by single pops and a seek.
            CodBitVec model = v;
            uint32_t i = 0;
            CodUint64 value;
            // The bound on i is needed as well: at width 0, or with an odd lead and an even width,
            // bitPos never comes back to 0 and all the values are popped singly.
            while (model.bitPos > 0 && i < values) {
                codBitVecPop64(&model, width, &value);
                i++;
            }
            // Groups hold 32 values and exist for widths up to 32; wider values are popped singly
            // all the way.
            if (width <= 32 && values - i >= 32) {
                const uint32_t grouped = (values - i) / 32 * 32;
                // Values can be left here only if the loop stopped at bitPos 0, so bytePos * 8 is
                // the full position. A group of 32 values takes 4 * width bytes, so the seek lands
                // on a whole byte again.
                codBitVecSeek(&model, static_cast<CodUint32>(model.bytePos * 8 + grouped * width));
                i += grouped;
            }
            for (; i < values; i++) {
                codBitVecPop64(&model, width, &value);
            }
            std::vector<CodUint64> out(values);
            ASSERT_EQ(codBitVecPopBatch64(&v, width, out.data(), values), values);
            // The fields are compared one by one, because an equal stream position alone would
            // accept a different form.
            ASSERT_EQ(v.bytePos, model.bytePos) << width << " " << lead;
            ASSERT_EQ(v.bitPos, model.bitPos) << width << " " << lead;
            ASSERT_EQ(v.bitBuffer, model.bitBuffer) << width << " " << lead;
        }
    }
}

TEST(BitVecAppendBatch, GroupPathWritesTheBytesOfSingleAppends)
{
    std::mt19937 rng(852);
    for (uint32_t width = 0; width <= 64; width++) {
        for (uint32_t count : {32u, 33u, 64u, 65u, 100u}) {
            for (uint32_t lead : {0u, 7u, 64u}) {
                std::vector<CodUint64> wide(count);
                for (CodUint64& x : wide) {
                    // Fills all 64 bits, so for narrower widths the appends have to drop the bits
                    // above the width.
                    x = ((CodUint64)rng() << 32) | rng();
                }
                // Keeps the low 32 bits of each value, which is all that widths up to 32 use.
                std::vector<CodUint32> narrow(wide.begin(), wide.end());
                // The 8 spare bytes keep the capacity from cutting a batch short; that case has
                // its own test.
                size_t cap = (lead + count * width + 7) / 8 + 8;
                std::vector<uint8_t> one(cap, 0), batch(cap, 0), batch32(cap, 0);
                CodBitVec a, b, c;
                codBitVecInit(one.data(), (CodUint32)cap, 0, &a);
                codBitVecInit(batch.data(), (CodUint32)cap, 0, &b);
                codBitVecInit(batch32.data(), (CodUint32)cap, 0, &c);
                // The lead puts the start of the batch on an empty stream, at 7 staged bits, or
                // just after a full word has been stored. Its bits are ones, so damage to them is
                // visible.
                codBitVecAppend64(&a, lead, ~0ull);
                codBitVecAppend64(&b, lead, ~0ull);
                codBitVecAppend64(&c, lead, ~0ull);
                for (CodUint64 x : wide) {
                    // Single appends give the reference stream that both batches have to match.
                    codBitVecAppend64(&a, width, x);
                }
                ASSERT_EQ(codBitVecAppendBatch64(&b, width, wide.data(), count), count);
                if (width <= 32) {
                    ASSERT_EQ(codBitVecAppendBatch32(&c, width, narrow.data(), count), count);
                }
                // Compares positions and not fields, because single and batched appends may hold
                // the same position in different forms. It comes before finished(), which closes
                // the streams.
                EXPECT_EQ(streamPos(b), streamPos(a));
                std::vector<uint8_t> ra = finished(&a);
                ASSERT_EQ(finished(&b), ra) << width << " " << count << " " << lead;
                if (width <= 32) {
                    ASSERT_EQ(finished(&c), ra) << width << " " << count << " " << lead;
                }
            }
        }
    }
}

TEST(BitVecAppendBatch, ThirtyThreeAndThirtyTwoValuesOfWidthFour)
{
    std::vector<CodUint32> values(33);
    for (uint32_t i = 0; i < 33; i++) {
        // From i = 2 on the value, 17, no longer fits in 4 bits, so the batch must mask its input
        // just as the single append does.
        values[i] = i * 7 + 3;
    }
    std::vector<uint8_t> a(32, 0), b(32, 0);
    CodBitVec va, vb;
    codBitVecInit(a.data(), 32, 0, &va);
    codBitVecInit(b.data(), 32, 0, &vb);
    EXPECT_EQ(codBitVecAppendBatch32(&va, 4, values.data(), 33), 33u);
    // The second vector takes one whole group and then the last value singly, which must give the
    // same bytes as 33 values in one batch.
    EXPECT_EQ(codBitVecAppendBatch32(&vb, 4, values.data(), 32), 32u);
    EXPECT_TRUE(codBitVecAppend32(&vb, 4, values[32]));
    EXPECT_EQ(finished(&va), finished(&vb));
    // 33 * 4 = 132 bits round up to 17 bytes.
    EXPECT_EQ(va.length, 17u);

    // Two groups from codPack32 are the same 64 values appended one by one.
    std::vector<CodUint32> sixtyFour(64);
    for (uint32_t i = 0; i < 64; i++) {
        // The product wraps at 32 bits, which gives values with high bits set for the narrow
        // widths to cut off.
        sixtyFour[i] = i * 2654435761u;
    }
    for (uint32_t width = 0; width <= 32; width++) {
        // 32 values take 4 * width bytes, and there are two groups. The extra byte keeps the
        // buffer from being empty at width 0 and has to stay zero in both results.
        std::vector<uint8_t> packed(4 * width * 2 + 1, 0);
        ASSERT_EQ(codPack32(sixtyFour.data(), 64, width, packed.data()), 64u);
        std::vector<uint8_t> stream(4 * width * 2 + 1, 0);
        CodBitVec v;
        codBitVecInit(stream.data(), (CodUint32)stream.size(), 0, &v);
        for (CodUint32 x : sixtyFour) {
            codBitVecAppend32(&v, width, x);
        }
        codBitVecFinish(&v);
        // 64 values of width bits are 8 * width whole bytes, so the finish adds no padding.
        EXPECT_EQ(v.length, 8 * width);
        EXPECT_EQ(stream, packed) << width;
    }
}

// Less room than the batch asks, with and without staged bits: exactly the values that fit are
// appended and nothing is written past the capacity.
TEST(BitVecAppendBatch, StopsAtTheCapacity)
{
    for (uint32_t width : {1u, 4u, 9u, 32u, 33u, 64u}) {
        for (uint32_t lead : {0u, 5u}) {
            for (uint32_t capacity : {1u, 8u, 40u, 41u, 300u}) {
                // Whole values that fit after the lead: capacity 8, lead 5 and width 9 leave 59
                // bits, which is 6 values.
                uint32_t fit = (capacity * 8 - lead) / width;
                // Asks for 40 values too many, so more than a whole group of 32 is always left
                // over and the batch has to limit itself.
                uint32_t count = fit + 40;
                std::vector<CodUint64> wide(count, ~0ull);
                std::vector<CodUint32> narrow(count, ~0u);
                // The area has exactly the capacity in bytes, so a write past it would not go
                // unnoticed.
                GuardedBytes area(capacity);
                CodBitVec v;
                codBitVecInit(area.data(), capacity, 0, &v);
                codBitVecAppend64(&v, lead, 0);
                CodUint32 done = width <= 32 ? codBitVecAppendBatch32(&v, width, narrow.data(), count)
                                             : codBitVecAppendBatch64(&v, width, wide.data(), count);
                ASSERT_EQ(done, fit) << width << " " << lead << " " << capacity;
                codBitVecFinish(&v);
                ASSERT_LE(v.length, capacity);
                // Bit lead is the lowest bit of the first value. The lead is zeros and the values
                // are ones, so it is 1 once at least one value went in.
                EXPECT_EQ(refValue(area.data(), 1, lead), fit > 0 ? 1u : 0u);
            }
        }
    }
}

TEST(BitVecCopy, CopiesWhatFitsAndAppendsContinueInItsLastByte)
{
    const std::vector<uint8_t> src = {0xFF, 0x0F, 0xA5, 0x5A};
    GuardedBytes area(3);
    memset(area.data(), 0, 3);
    CodBitVec v;
    codBitVecInit(area.data(), 3, 0, &v);
    codBitVecAppend32(&v, 3, 0x2);  // 010 staged
    EXPECT_EQ(codBitVecCopy(&v, src.data(), 4, 10), 10u);  // bits 4..13 of src: 1111 1111 00
    // 3 staged and 10 copied bits make 13. The full first byte is already stored, hence length 1,
    // and the other 5 bits are staged at byte 1.
    expectPos(v, 1, 5);
    EXPECT_EQ(v.length, 1u);
    // Two zeros and a one fill bits 5 to 7 of byte 1. Above the copied 1, 1, 1, 0, 0 they make
    // 0x87.
    codBitVecAppend32(&v, 2, 0x0);
    codBitVecAppend32(&v, 1, 0x1);
    // 16 of the 24 bits are used, so the copy is cut to 8 bits and returns that count. These are
    // byte 2 of src, 0xA5.
    EXPECT_EQ(codBitVecCopy(&v, src.data(), 16, 32), 8u);  // only 8 bits left
    expectPos(v, 3, 0);
    // On a full vector a copy returns 0, and the append after it is refused.
    EXPECT_EQ(codBitVecCopy(&v, src.data(), 0, 1), 0u);
    EXPECT_FALSE(codBitVecAppend32(&v, 1, 1));
    EXPECT_EQ(finished(&v), (std::vector<uint8_t>{0xFA, 0x87, 0xA5}));
}

TEST(BitVecAppendBools, RunsOfOneBitUpToTheCapacity)
{
    for (uint32_t lead : {0u, 3u}) {
        for (uint32_t num : {0u, 1u, 63u, 64u, 65u, 128u, 200u, 1000u}) {
            const uint32_t capacity = 20;
            GuardedBytes area(capacity);
            // The area starts with a mix of ones and zeros, so bits that are never written do not
            // pass for the expected ones.
            memset(area.data(), 0xAA, capacity);
            CodBitVec v;
            codBitVecInit(area.data(), capacity, 0, &v);
            codBitVecAppend64(&v, lead, 0);
            codBitVecAppendBools(&v, num, COD_TRUE);
            // A run longer than the room left is cut: with lead 3, 200 ones become 157 of the 160
            // bits.
            uint32_t ones = std::min(num, capacity * 8 - lead);
            // The staging word is stored each time 64 bits are full, so bytePos moves in steps of
            // 8. For 160 bits that is byte 16, bit 32.
            expectPos(v, (lead + ones) / 64 * 8, (lead + ones) % 64);
            // Two zeros after the run show where it stops. When the run has filled the vector
            // there is no room for them.
            codBitVecAppendBools(&v, 2, COD_FALSE);
            codBitVecFinish(&v);
            for (uint32_t p = 0; p < v.length * 8; p++) {
                // Past the run, the two zeros and the padding of the last byte must read as 0, as
                // must the lead before it.
                bool on = p >= lead && p < lead + ones;
                ASSERT_EQ(refValue(area.data(), 1, p), on ? 1u : 0u) << lead << " " << num << " " << p;
            }
        }
    }
}

using BitVecDeathTest = ::testing::Test;

// Builds the message from the fields as they are before the refused read. The capacity is fixed at
// 16, which the vectors in the test below all use.
std::string outOfBound(int read, int bitPos, int bytePos, int length, int readOnly)
{
    return "bitVec read out of bound, read " + std::to_string(read) + " bits from vector, bitVec: { bitPos: " +
           std::to_string(bitPos) + ", bytePos: " + std::to_string(bytePos) +
           ", capacity: 16, length: " + std::to_string(length) + ", readOnly:" + std::to_string(readOnly) + " }";
}

TEST_F(BitVecDeathTest, ReadsPastLengthEndTheProcess)
{
    std::vector<uint8_t> bytes(16, 0x5A);
    CodBitVec v;
    // Length 10 is below the capacity of 16, so the limit tested is 80 bits and not the 128 bits
    // of the buffer.
    codBitVecInit(bytes.data(), 16, 10, &v);
    CodUint64 wide;
    CodUint32 narrow;
    // Leaves 20 bits, so a read of 21 is one bit too many although the buffer itself goes on.
    codBitVecPop64(&v, 60, &wide);
    // EXPECT_DEATH runs the call in a child process, so v keeps its fields here and the next check
    // starts from the same position.
    EXPECT_DEATH(codBitVecPop64(&v, 21, &wide), HasFatalLine("oxi_bitvec.cpp", outOfBound(21, 60, 0, 10, 1)));
    EXPECT_DEATH(codBitVecPick32(&v, 21, &narrow), HasFatalLine("oxi_bitvec.cpp", outOfBound(21, 60, 0, 10, 1)));
    codBitVecNext(&v, 20);  // exactly to the end
    expectPos(v, 10, 0);
    // At the end the position is held as byte 10, bit 0, and the message reports that form.
    EXPECT_DEATH(codBitVecNext(&v, 1), HasFatalLine("oxi_bitvec.cpp", outOfBound(1, 0, 10, 10, 1)));
    EXPECT_DEATH(codBitVecPop32(&v, 32, &narrow), HasFatalLine("oxi_bitvec.cpp", outOfBound(32, 0, 10, 10, 1)));
    EXPECT_DEATH(codBitVecPick64(&v, 64, &wide), HasFatalLine("oxi_bitvec.cpp", outOfBound(64, 0, 10, 10, 1)));
    // A vector in write mode has nothing to read.
    CodBitVec w;
    codBitVecInit(bytes.data(), 16, 0, &w);
    // The 5 staged bits show up as bitPos 5 in the message, but length is still 0, so not even one
    // of them can be read.
    codBitVecAppend32(&w, 5, 1);
    EXPECT_DEATH(codBitVecPop32(&w, 1, &narrow), HasFatalLine("oxi_bitvec.cpp", outOfBound(1, 5, 0, 0, 0)));
    // The whole line, word for word.
    EXPECT_EQ(outOfBound(1, 5, 0, 0, 0), "bitVec read out of bound, read 1 bits from vector, bitVec: { bitPos: 5, "
                                         "bytePos: 0, capacity: 16, length: 0, readOnly:0 }");
}

}  // namespace
