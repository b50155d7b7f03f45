// Byte strings: integers, binary and hexadecimal texts, comparisons and bytewise operators.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "infra/error_fixture.h"
#include "error/oxi_error_base.h"
#include "infra/text_util.h"
#include "string/oxi_bytes.h"

namespace {

using Bytes = std::vector<CodUint8>;

// A byte string over a vector with room for extra bytes behind its size.
struct Buf {
    Bytes store;
    // Points into store, so the bytes of a copied Buf would still refer to the original's memory.
    CodBytes bytes{};
    explicit Buf(Bytes init, size_t room = 16) : store(std::move(init))
    {
        // Taken before the resize, so that the spare room does not count as part of the value.
        CodUint32 size = static_cast<CodUint32>(store.size());
        // An empty start still gets storage: {} ends with 1 + 16 = 17 bytes. The pointer is set
        // afterwards because the resize may move the storage.
        store.resize(std::max(store.size(), size_t{1}) + room);
        bytes = {store.data(), size, 0};
    }
    Bytes value() const { return Bytes(bytes.data, bytes.data + bytes.size); }
};

using BytesTest = CleanErrorTest;

TEST_F(BytesTest, IntegersBothWays)
{
    struct Case {
        CodUint64 value;
        Bytes bytes;
    };
    // The least significant byte comes first, with no more bytes than needed: 256 is 0x0100,
    // stored as 00 01. Zero still takes one byte.
    const Case cases[] = {
        {0, {0x00}},
        {256, {0x00, 0x01}},
        {0x030201, {0x01, 0x02, 0x03}},
        {UINT64_MAX, Bytes(8, 0xFF)},
    };
    for (const Case& c : cases) {
        Buf b({});
        codBytesFromInteger(&b.bytes, c.value);
        EXPECT_EQ(b.value(), c.bytes) << c.value;
        // Not 0, so the zero case shows that the output is really written.
        CodUint64 back = 1;
        codBytesToInteger(&b.bytes, &back);
        EXPECT_EQ(back, c.value);
    }
    Buf nine({1, 0, 0, 0, 0, 0, 0, 0, 9});
    CodUint64 v = 0;
    codBytesToInteger(&nine.bytes, &v);
    EXPECT_EQ(v, 1u) << "bytes beyond the eighth add nothing";
    // An empty string reads as 0, though writing 0 gives one byte.
    Buf empty({});
    codBytesToInteger(&empty.bytes, &v);
    EXPECT_EQ(v, 0u);
}

TEST_F(BytesTest, BinaryTexts)
{
    struct Case {
        const char* text;
        Bytes bytes;
    };
    // The last digit is bit 0 of the first byte: "100000001" is 257, stored as 01 01.
    const Case cases[] = {
        {"101", {0x05}},
        {"100000001", {0x01, 0x01}},
        {"", {}},
        {"11111111", {0xFF}},
    };
    for (const Case& c : cases) {
        Buf b({});
        CodText text = textOf(c.text);
        EXPECT_EQ(codBytesFromBinText(&b.bytes, &text), 0) << c.text;
        EXPECT_EQ(b.value(), c.bytes) << c.text;
    }

    Buf bad({});
    CodText text = textOf("102");
    EXPECT_EQ(codBytesFromBinText(&bad.bytes, &text), -1);
    EXPECT_EQ(codGetErrorCode(), 209u);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid string '102', reason: binary string should only contain '0' or '1'");

    struct Out {
        Bytes bytes;
        const char* text;
    };
    // Leading zeros are dropped over the whole number: {01, 02} is 0x0201 = 513, ten digits. Empty
    // and all-zero strings both print as "0".
    const Out outs[] = {
        {{0x01, 0x02}, "1000000001"}, {{0x00, 0x00}, "0"}, {{0x80}, "10000000"}, {{}, "0"}, {{0x05, 0x00}, "101"},
    };
    for (const Out& o : outs) {
        Buf b(o.bytes);
        char buf[64];
        CodText out = {buf, 0, 0};
        codBytesToBinText(&b.bytes, &out);
        EXPECT_EQ(str(out), o.text);
    }

    char buf[8];
    CodText word = {buf, 0, 0};
    codBoolToBoolText(COD_TRUE, &word);
    EXPECT_EQ(str(word), "true");
    codBoolToBoolText(COD_FALSE, &word);
    EXPECT_EQ(str(word), "false");
}

TEST_F(BytesTest, RawAndBitOrder)
{
    struct Case {
        Bytes a;
        Bytes b;
        CodInt32 raw;
        CodInt32 bit;
    };
    // The raw order puts a longer string above a shorter one whatever the bytes, and at equal
    // length the last byte weighs most. The bit order compares integer values, so three zero bytes
    // rank above FF FF in the first and below it in the second.
    const Case cases[] = {
        {{0x01, 0x02}, {0x02, 0x01}, 1, 1},  // the last byte decides
        {{0x00, 0x00, 0x00}, {0xFF, 0xFF}, 1, -1},
        {{0x07}, {0x07}, 0, 0},
        {{0, 0, 0, 0, 0, 0, 0, 0x80}, {0x01}, 1, -1},  // 2^63 is negative as a signed value
    };
    for (const Case& c : cases) {
        Buf a(c.a);
        Buf b(c.b);
        // 9 is no possible answer, so an output left unwritten fails the check.
        CodInt32 result = 9;
        codBytesCompare(&a.bytes, &b.bytes, &result);
        EXPECT_EQ(result, c.raw);
        codBytesCompare(&b.bytes, &a.bytes, &result);
        EXPECT_EQ(result, -c.raw);
        codBitCompare(&a.bytes, &b.bytes, &result);
        EXPECT_EQ(result, c.bit);
    }
}

TEST_F(BytesTest, BitwiseOperators)
{
    const Bytes three = {0xF0, 0x0F, 0xAA};
    const Bytes two = {0x3C, 0xFF};

    Buf a(three);
    Buf b(two);
    // The result goes into the first operand and ends with the shorter one: F0 & 3C = 30, 0F & FF
    // = 0F, and AA is dropped.
    codBytesAnd(&a.bytes, &b.bytes);
    EXPECT_EQ(a.value(), (Bytes{0x30, 0x0F}));

    Buf c(two);
    Buf d(three);
    // Here c grows from two bytes to three, into the spare room of its Buf.
    codBytesOr(&c.bytes, &d.bytes);
    EXPECT_EQ(c.value(), (Bytes{0xFC, 0xFF, 0xAA})) << "a longer b2 gives its extra bytes";
    Buf e(three);
    Buf f(two);
    codBytesXor(&e.bytes, &f.bytes);
    EXPECT_EQ(e.value(), (Bytes{0xCC, 0xF0, 0xAA})) << "a longer b1 keeps its extra bytes";

    struct Align {
        void (*op)(CodBytes*, CodBytes*, CodBytes*);
        Bytes expected;
    };
    // With a separate output the tail of the longer operand is kept even for AND, whose
    // two-operand form above cut it off.
    const Align aligns[] = {
        {codBytesAndAlign, {0x30, 0x0F, 0xAA}},
        {codBytesOrAlign, {0xFC, 0xFF, 0xAA}},
        {codBytesXorAlign, {0xCC, 0xF0, 0xAA}},
    };
    for (const Align& al : aligns) {
        Buf x(three);
        Buf y(two);
        Buf out({});
        al.op(&x.bytes, &y.bytes, &out.bytes);
        EXPECT_EQ(out.value(), al.expected);
        al.op(&y.bytes, &x.bytes, &out.bytes);
        EXPECT_EQ(out.value(), al.expected) << "the extra bytes come from whichever operand is longer";
    }

    Buf g(two);
    Buf h({});
    codBytesComplement(&g.bytes, &h.bytes);
    EXPECT_EQ(h.value(), (Bytes{0xC3, 0x00}));
}

TEST_F(BytesTest, ConcatSubstringReverse)
{
    Buf a({1, 2});
    Buf b({3, 4, 5});
    codBytesConcat(&a.bytes, &b.bytes);
    EXPECT_EQ(a.value(), (Bytes{1, 2, 3, 4, 5}));

    Buf sub({});
    codBytesSubStr(&a.bytes, 1, 3, &sub.bytes);
    EXPECT_EQ(sub.value(), (Bytes{2, 3, 4}));
    // A start equal to the size is accepted when the length is 0.
    codBytesSubStr(&a.bytes, 5, 0, &sub.bytes);
    EXPECT_EQ(sub.bytes.size, 0u);

    Buf rev({});
    codBytesReverse(&a.bytes, &rev.bytes);
    EXPECT_EQ(rev.value(), (Bytes{5, 4, 3, 2, 1}));
    // With one buffer as input and output, a plain copy from back to front would overwrite bytes
    // still to be read.
    codBytesReverse(&rev.bytes, &rev.bytes);  // in place
    EXPECT_EQ(rev.value(), (Bytes{1, 2, 3, 4, 5}));
}

TEST_F(BytesTest, FirstDifferingPosition)
{
    struct Case {
        Bytes a;
        Bytes b;
        Bytes pad;
        CodUint32 position;
    };
    // Positions count from 1, and 0 means equal. The shorter string is read as if filled up with
    // the pad byte: {01} against {01, 00, 07} with pad 00 agrees at 2 and differs at 3.
    const Case cases[] = {
        {{0x01, 0x02}, {0x01}, {0x02}, 0},
        {{0x01, 0x02}, {0x01}, {0x00}, 2},
        {{0x01}, {0x03}, {0x00}, 1},
        {{0x01}, {0x01, 0x00, 0x07}, {0x00}, 3},
        {{0x01, 0x02}, {0x01, 0x02}, {}, 0},
        {{0x01, 0x02}, {0x01}, {}, 2},  // no pad byte: the shorter one ends there
    };
    for (const Case& c : cases) {
        Buf a(c.a);
        Buf b(c.b);
        Buf pad(c.pad);
        CodUint32 result = 99;
        codBytesComparePosition(&a.bytes, &b.bytes, &pad.bytes, &result);
        EXPECT_EQ(result, c.position);
        codBytesComparePosition(&b.bytes, &a.bytes, &pad.bytes, &result);
        EXPECT_EQ(result, c.position);
    }
}

TEST_F(BytesTest, HexadecimalTexts)
{
    CodUint8 data[] = {0xAB, 0x01, 0x5f};
    char hex[8];
    memset(hex, '#', sizeof(hex));
    EXPECT_EQ(codBytesGetHexStr(data, 2, hex), hex);
    EXPECT_EQ(std::string(hex, 5), "AB01#") << "no terminator";

    CodUint8 out[3] = {0, 0, 0};
    CodText text = textOf("ab01");
    EXPECT_EQ(codHex2Bytes(&text, out, 2), 0);
    EXPECT_EQ(out[0], 0xAB);
    EXPECT_EQ(out[1], 0x01);

    // Three output bytes need six digits and the text has four, so the sizes must match exactly.
    EXPECT_EQ(codHex2Bytes(&text, out, 3), -1);
    EXPECT_EQ(codGetErrorCode(), 4u);
    EXPECT_STREQ(codGetLastErrorMsg(), "feature \"hex size not match\" has not been implemented yet");
    codCleanError();

    // Four characters for two bytes pass the size check, so this error comes from the characters
    // themselves.
    text = textOf("a g0");
    EXPECT_EQ(codHex2Bytes(&text, out, 2), -1);
    EXPECT_EQ(codGetErrorCode(), 223u);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid hex number");
}

}  // namespace
