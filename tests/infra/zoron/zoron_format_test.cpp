// The binary JSON format's shared routines: type names, varints, key order, the text check, the
// output buffer and the owned texts of the JSON parser.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "infra/collection/recording_alloc.h"
#include "infra/text_util.h"
#include "memory/oxi_allocator.h"
#include "number/oxi_number.h"
#include "zoron_fixture.h"

namespace {

// Exercises the binary format's building blocks one at a time, from stateless helpers to the
// routines that own memory. Tags, varints, key comparison and the text check are driven by tables
// of inputs and expected results. The buffer tests follow one block from reservation through
// pushes to a move into a document, with a recording allocator showing who frees it and what
// survives a failed allocation. The parser's owned texts come last: a borrowed text is first
// copied into its own block, and only then are code points appended to it.
class ZoronFormatTest : public ZoronTest {};

TEST_F(ZoronFormatTest, TypeNamesCoverEveryTag)
{
    // Indexed by tag value, so the entries must stay in tag order and number at least
    // _ZORON_TYPE_COUNT_, or the loop reads past the end. Index 0 is a tag without a name and is
    // expected to be invalid.
    const char* names[] = {nullptr,  "object", "array",  "string", "number",    "bool", "null", "tinyint", "smallint",
                           "integer", "bigint", "float", "double", "binary", "timestamp", "date", "time"};
    for (int t = 0; t < _ZORON_TYPE_COUNT_; t++) {
        const CodText* text = zoronTypeNameText(static_cast<ZoronType>(t));
        if (names[t] == nullptr) {
            EXPECT_EQ(text->str, nullptr);
            EXPECT_EQ(text->len, 0u);
            EXPECT_EQ(zoronTypeName(static_cast<ZoronType>(t)), nullptr);
            EXPECT_FALSE(zoronTypeIsValid(static_cast<ZoronType>(t)));
            continue;
        }
        EXPECT_EQ(str(*text), names[t]);
        EXPECT_STREQ(zoronTypeName(static_cast<ZoronType>(t)), names[t]);
        EXPECT_TRUE(zoronTypeIsValid(static_cast<ZoronType>(t)));
    }
    // The named tags end at 16, so 17 is the first value past them.
    EXPECT_FALSE(zoronTypeIsValid(static_cast<ZoronType>(17)));
    EXPECT_FALSE(zoronTypeIsValid(static_cast<ZoronType>(255)));
}

TEST_F(ZoronFormatTest, VarintsEncodeAndDecode)
{
    struct Case {
        CodUint32 value;
        Bytes bytes;
    };
    // Seven bits go into each byte, lowest first, and a set high bit says another byte follows.
    // 300 is 2 * 128 + 44, which gives 0x2c | 0x80 = 0xac and then 0x02. The pairs 127/128 and
    // 16383/16384 sit on either side of a length change, and 268435455 (2^28 - 1) is the largest
    // value four bytes hold.
    const Case cases[] = {
        {0, {0x00}},
        {127, {0x7f}},
        {128, {0x80, 0x01}},
        {300, {0xac, 0x02}},
        {16383, {0xff, 0x7f}},
        {16384, {0x80, 0x80, 0x01}},
        {268435455, {0xff, 0xff, 0xff, 0x7f}},
    };
    for (const Case& c : cases) {
        CodUint8 buf[8] = {};
        CodUint32 n = 0;
        zoronVarintEncode(c.value, buf, &n);
        EXPECT_EQ(Bytes(buf, buf + n), c.bytes) << c.value;
        Bytes padded = c.bytes;
        padded.push_back(0xee);  // a following byte is not part of it
        CodUint32 value = 0;
        CodUint32 taken = 0;
        ASSERT_EQ(zoronVarintDecode(padded.data(), static_cast<CodUint32>(padded.size()), &value, &taken), 0);
        EXPECT_EQ(value, c.value);
        EXPECT_EQ(taken, c.bytes.size());
    }
}

TEST_F(ZoronFormatTest, BrokenVarintsAreRefused)
{
    CodUint32 value;
    CodUint32 taken;
    // Four bytes in a row with the high bit set ask for a fifth, one more than the format allows.
    const CodUint8 tooLong[] = {0x80, 0x80, 0x80, 0x80, 0x01};
    expectFailure(zoronVarintDecode(tooLong, 5, &value, &taken), ERR_CMM_ZORON_INVALID_VARINT, "invalid varint in zoron");
    // The same bytes cut short fail differently: the input ends while the high bit still promises
    // more, which is a bounds error and not an invalid varint.
    expectFailure(zoronVarintDecode(tooLong, 2, &value, &taken), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(2, 2));
    expectFailure(zoronVarintDecode(tooLong, 0, &value, &taken), ERR_CMM_ZORON_INDEX_OUT_OF_BOUNDS, outOfBounds(0, 0));
}

TEST_F(ZoronFormatTest, KeysOrderByLengthThenBytes)
{
    struct Case {
        const char* left;
        const char* right;
        int sign;
    };
    // Length decides first, so "z" sorts before "aa"; bytes are compared only between keys of
    // equal length, as in "ab" and "ba".
    const Case cases[] = {
        {"z", "aa", -1}, {"ab", "ba", -1}, {"ba", "ab", 1}, {"aa", "z", 1}, {"", "a", -1}, {"abc", "abc", 0}, {"", "", 0},
    };
    for (const Case& c : cases) {
        CodText l = textOf(c.left);
        CodText r = textOf(c.right);
        CodInt32 got = zoronCompareKey(&l, &r);
        // Only the sign of the result is relied on, so it is reduced to -1, 0 or 1 before
        // comparing.
        EXPECT_EQ((got > 0) - (got < 0), c.sign) << c.left << " vs " << c.right;
    }
    // Bytes compare unsigned: 0xff sorts after 'a'.
    CodText high = textOf("\xff");
    CodText low = textOf("a");
    // Read as a signed char, 0xff would be -1 and sort before 'a' (97).
    EXPECT_GT(zoronCompareKey(&high, &low), 0);
}

TEST_F(ZoronFormatTest, TextCheckFollowsTheFormat)
{
    struct Case {
        std::string bytes;
        bool valid;
    };
    // The refused forms sit at the edges of the ranges: ED A0 80 and ED BF BF would decode to
    // U+D800 and U+DFFF, the two ends of the surrogates, and F4 90 80 80 to U+110000. This check
    // is looser than the JSON parser, which refuses the overlong C0 80 inside a string.
    const Case cases[] = {
        {"", true},
        {"plain ascii longer than eight bytes", true},
        {"caf\xc3\xa9", true},
        {"\xe2\x82\xac euro", true},
        {"\xc0\x80", true},                // overlong two-byte forms are kept
        {"\xf0\x9f\x98\x80", true},        // U+1F600: four-byte sequences pass
        {"\xf4\x8f\xbf\xbf", true},        // U+10FFFF, the last code point
        {"\xf4\x90\x80\x80", false},       // past U+10FFFF
        {"\xf8\x88\x80\x80\x80", false},   // five-byte lead
        {"\xed\xa0\x80", false},           // encoded surrogate
        {"\xed\xbf\xbf", false},
        {"\x80", false},                   // stray continuation
        {"\xc3", false},                   // cut off
        {"abcdefgh\xe2\x82", false},       // cut off after an ASCII run
        {"\xf0\x9f\x98", false},
        {"\xc3\x28", false},               // bad continuation
        {"\xe2\x28\xa1", false},
        {"\xf0\x9f\x28\x80", false},
    };
    for (const Case& c : cases) {
        CodResult rc = zoronCheckValidUTF8(reinterpret_cast<const CodUint8*>(c.bytes.data()),
                                           static_cast<CodUint32>(c.bytes.size()));
        if (c.valid) {
            EXPECT_EQ(rc, 0) << testing::PrintToString(c.bytes);
            // A failed expectation does not stop the loop, so any error it left is cleared before
            // the next case.
            codCleanError();
        } else {
            EXPECT_EQ(rc, -1) << testing::PrintToString(c.bytes);
            expectError(ERR_CMM_ZORON_INVALID_UNICODE, "invalid zoron string data");
        }
    }
}

TEST_F(ZoronFormatTest, BufferGrowsGeometricallyWithinTheLimit)
{
    // Declared before the buffer because the buffer keeps a pointer to this allocator as its
    // owner.
    RecordingMemAlloc rec;
    ZoronBuf buf = zoronBufNew(&rec.alloc);
    EXPECT_EQ(buf.ptr, nullptr);
    EXPECT_EQ(buf.capacity, 0u);
    ASSERT_EQ(zoronBufReserve(&buf, 5), 0);
    EXPECT_EQ(buf.capacity, 8u);  // rounded up to 8
    // The size passed to a reserve counts from len, not from the capacity. With len at 8, asking
    // for 9 more needs 17, which rounds to 24 and loses to the doubled 32; asking for 100 more
    // needs 108, which rounds to 112 and beats 64.
    buf.len = 8;
    ASSERT_EQ(zoronBufReserve(&buf, 1), 0);
    EXPECT_EQ(buf.capacity, 16u);
    ASSERT_EQ(zoronBufReserve(&buf, 8), 0);
    EXPECT_EQ(buf.capacity, 16u);  // already room
    ASSERT_EQ(zoronBufReserve(&buf, 9), 0);
    EXPECT_EQ(buf.capacity, 32u);  // doubling beats need rounded up (24)
    ASSERT_EQ(zoronBufReserve(&buf, 100), 0);
    EXPECT_EQ(buf.capacity, 112u);  // need rounded up beats doubling (64)

    CodUint8* before = buf.ptr;
    // With 8 bytes in use this asks for one byte more than ZORON_MAX_SIZE in total, and the
    // refusal must leave pointer, capacity and length alone.
    expectFailure(zoronBufReserve(&buf, ZORON_MAX_SIZE - 7), ERR_CMM_ZORON_EXCEEDS_MAX_SIZE,
                  "zoron exceeds max size(33554432)");
    EXPECT_EQ(buf.ptr, before);
    EXPECT_EQ(buf.capacity, 112u);
    EXPECT_EQ(buf.len, 8u);
    ASSERT_EQ(zoronBufReserve(&buf, ZORON_MAX_SIZE - 8), 0);  // exactly the limit
    zoronBufFree(&buf);
    EXPECT_EQ(buf.ptr, nullptr);
    EXPECT_EQ(buf.capacity, 0u);
    EXPECT_EQ(buf.len, 0u);
    // Freeing keeps the owner, whereas moving the buffer into a document clears it.
    EXPECT_EQ(buf.owner, &rec.alloc);
}

TEST_F(ZoronFormatTest, FailedGrowthLeavesTheBufferAsItWas)
{
    RecordingMemAlloc rec;
    ZoronBuf buf;
    ASSERT_EQ(zoronBufWithCapacity(&rec.alloc, 16, &buf), 0);
    EXPECT_EQ(buf.capacity, 16u);
    EXPECT_EQ(buf.len, 0u);
    std::memcpy(buf.ptr, "0123456789", 10);
    buf.len = 10;
    // Zero makes the next allocation fail; -1 further down lets them succeed again.
    rec.rec.failAfter = 0;
    CodUint8* before = buf.ptr;
    // 10 used plus 10 wanted is 20, over the capacity of 16, so this has to go to the allocator.
    EXPECT_EQ(zoronBufReserve(&buf, 10), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_ALLOC_MEMORY);  // the allocator's error stands
    codCleanError();
    EXPECT_EQ(buf.ptr, before);
    EXPECT_EQ(buf.capacity, 16u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.ptr), 10), "0123456789");

    // Starting from an empty buffer gives the checks below defined values whether or not the
    // failed call writes to it.
    ZoronBuf fresh = zoronBufNew(&rec.alloc);
    EXPECT_EQ(zoronBufWithCapacity(&rec.alloc, 64, &fresh), -1);
    codCleanError();
    EXPECT_EQ(fresh.ptr, nullptr);
    EXPECT_EQ(fresh.capacity, 0u);

    rec.rec.failAfter = -1;
    ASSERT_EQ(zoronBufReserve(&buf, 10), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.ptr), 10), "0123456789");  // kept by the extend
    zoronBufFree(&buf);
}

TEST_F(ZoronFormatTest, PushedPayloadsHaveTheFormatsBytes)
{
    ZoronBuf buf;
    // The four payloads take 211 bytes together, so 400 leaves room for all of them.
    ASSERT_EQ(zoronBufWithCapacity(codMemGetSystemAlloc(), 400, &buf), 0);
    CodText hi = textOf("hi");
    ASSERT_EQ(zoronBufPushString(&buf, &hi), 0);
    // 200 is past 127, so its length prefix takes two bytes: 0xc8 (72 | 0x80), then 0x01.
    std::string long200(200, 'x');
    CodText big = textOf(long200);
    ASSERT_EQ(zoronBufPushString(&buf, &big), 0);
    CodUint8 raw[] = {0xab, 0x00};
    CodBytes bin{raw, 2, 0};
    ASSERT_EQ(zoronBufPushBinary(&buf, &bin), 0);
    CodNumber n{};
    n.value.item64[0] = 300;
    ASSERT_EQ(zoronBufPushNumber(&buf, &n), 0);

    Bytes expected = {0x02, 'h', 'i', 0xc8, 0x01};
    expected.insert(expected.end(), long200.begin(), long200.end());
    // Each payload is a varint length and then its bytes, with no type tag in front. 300 is stored
    // low byte first as 0x2c 0x01, since 44 + 256 = 300.
    for (CodUint8 b : {0x02, 0xab, 0x00, 0x02, 0x2c, 0x01}) {
        expected.push_back(b);  // binary AB 00, then number 300 in its two-byte stored form
    }
    ASSERT_EQ(buf.len, expected.size());
    EXPECT_EQ(Bytes(buf.ptr, buf.ptr + buf.len), expected);

    // Too long: refused before anything is written.
    CodUint32 len = buf.len;
    // The null pointer works only because the length is checked before the bytes are read.
    // 268435456 is one more than a four-byte varint can express.
    CodText huge{nullptr, ZORON_MAX_VARINT_VALUE + 1, 0};
    expectFailure(zoronBufPushString(&buf, &huge), ERR_CMM_ZORON_STRING_TOO_LONG,
                  "zoron string is too long, length: 268435456");
    CodBytes hugeBin{nullptr, ZORON_MAX_VARINT_VALUE + 1, 0};
    expectFailure(zoronBufPushBinary(&buf, &hugeBin), ERR_CMM_ZORON_BINARY_TOO_LONG,
                  "zoron binary is too long, length: 268435456");
    EXPECT_EQ(buf.len, len);
    zoronBufFree(&buf);
}

TEST_F(ZoronFormatTest, MovingTheBufferHandsItsBytesToTheDocument)
{
    RecordingMemAlloc rec;
    ZoronBuf buf;
    ASSERT_EQ(zoronBufWithCapacity(&rec.alloc, 24, &buf), 0);
    // A lone 0x06 is a complete document, the JSON null, so the moved bytes can be queried below.
    buf.ptr[0] = 0x06;
    buf.len = 1;
    CodUint8* bytes = buf.ptr;
    Zoron doc;
    zoronInit(&doc);
    // Owner, pointer and length pass to the document and the buffer is emptied, so the block has
    // exactly one holder to free it.
    zoronBufMoveToZoron(&buf, &doc);
    EXPECT_EQ(buf.owner, nullptr);
    EXPECT_EQ(buf.ptr, nullptr);
    EXPECT_EQ(buf.capacity, 0u);
    EXPECT_EQ(buf.len, 0u);
    EXPECT_EQ(doc.owner, &rec.alloc);
    EXPECT_EQ(zoronGetDataPtr(&doc), bytes);
    EXPECT_EQ(zoronGetDataLength(&doc), 1u);
    // The document's aux takes the buffer's capacity, 24, not the single byte in use.
    EXPECT_EQ(doc.data.aux, 24u);
    CodBool isNull = COD_FALSE;
    ASSERT_EQ(zoronIsNull(&doc, &isNull), 0);
    EXPECT_TRUE(isNull);

    zoronBufFree(&buf);  // nothing left to free
    EXPECT_TRUE(rec.rec.freed.empty());
    zoronFree(&doc);
    ASSERT_EQ(rec.rec.freed.size(), 1u);
    EXPECT_EQ(rec.rec.freed[0], bytes);
    // The first free clears owner and pointer, which leaves the second one nothing to release.
    EXPECT_EQ(doc.owner, nullptr);
    EXPECT_EQ(doc.data.ptr, nullptr);
    zoronFree(&doc);  // a second free does nothing
    EXPECT_EQ(rec.rec.freed.size(), 1u);

    // A borrowing handle never frees.
    Bytes b = {0x06};
    Zoron borrowed = docOf(b);
    zoronFree(&borrowed);
    EXPECT_EQ(borrowed.data.ptr, b.data());
}

TEST_F(ZoronFormatTest, OwnedTextsCopyAndRoundTheirCapacity)
{
    RecordingMemAlloc rec;
    std::string input = "hello";
    CodText s = textOf(input);
    // Goes in as the least capacity wanted and comes out as the capacity allocated, a multiple of
    // 8 that also fits the text: 0 with five bytes gives 8, and 17 gives 24.
    CodUint32 cap = 0;
    ASSERT_EQ(jsonStringToOwned(&s, &rec.alloc, &cap), 0);
    EXPECT_EQ(cap, 8u);
    EXPECT_NE(s.str, input.data());
    EXPECT_EQ(str(s), "hello");
    EXPECT_EQ(s.aux, 255);
    ASSERT_EQ(rec.rec.sizes.size(), 1u);
    EXPECT_EQ(rec.rec.sizes[0], 8u);

    CodText t = textOf(input);
    cap = 17;
    ASSERT_EQ(jsonStringToOwned(&t, &rec.alloc, &cap), 0);
    EXPECT_EQ(cap, 24u);

    CodText empty{nullptr, 0, 0};
    cap = 0;
    ASSERT_EQ(jsonStringToOwned(&empty, &rec.alloc, &cap), 0);
    EXPECT_GE(cap, 1u);  // room to append to

    rec.rec.failAfter = 0;
    CodText u = textOf(input);
    cap = 0;
    EXPECT_EQ(jsonStringToOwned(&u, &rec.alloc, &cap), -1);
    codCleanError();
    // On failure the text still points at the caller's bytes, so it must not be freed as if it
    // were owned.
    EXPECT_EQ(u.str, input.data());
}

TEST_F(ZoronFormatTest, CodePointsAppendAsUtf8)
{
    struct Case {
        CodUint16 unicode;
        std::string bytes;
    };
    // 0x7ff is the last code point that fits two bytes and 0xffff the last that fits three; a
    // 16-bit value never needs four.
    const Case cases[] = {
        {0x41, "A"}, {0xe9, "\xc3\xa9"}, {0x7ff, "\xdf\xbf"}, {0x20ac, "\xe2\x82\xac"}, {0xffff, "\xef\xbf\xbf"},
    };
    for (const Case& c : cases) {
        std::string input = "x";
        CodText s = textOf(input);
        CodUint32 cap = 0;
        ASSERT_EQ(jsonStringToOwned(&s, codMemGetSystemAlloc(), &cap), 0);
        ASSERT_EQ(jsonStringPushUnicode(&s, codMemGetSystemAlloc(), c.unicode, &cap), 0);
        EXPECT_EQ(str(s), "x" + c.bytes);
        // Read from s.str after the push, since growing may have moved the block. It came from the
        // system allocator and goes back the same way.
        codSysFree(s.str);
    }
    CodText s{nullptr, 0, 0};
    CodUint32 cap = 0;
    ASSERT_EQ(jsonStringToOwned(&s, codMemGetSystemAlloc(), &cap), 0);
    // Surrogates are not characters on their own, so these are refused. The same text is used
    // again below with nothing expected in it yet, which shows that a refusal appends nothing.
    for (CodUint16 u : {0xd83d, 0xdc00, 0xdfff}) {
        expectFailure(jsonStringPushUnicode(&s, codMemGetSystemAlloc(), u, &cap), ERR_CMM_ZORON_INVALID_UNICODE_ESCAPE,
                      "input contains invalid unicode escape");
    }
    // Growth keeps what was appended: a full text doubles, multi-byte forms grow to fit.
    std::string expected;
    // Each round adds one byte and then three, 160 in all, so growth is reached from a text that
    // already holds earlier characters.
    for (int i = 0; i < 40; i++) {
        ASSERT_EQ(jsonStringPushUnicode(&s, codMemGetSystemAlloc(), 'a' + i % 26, &cap), 0);
        expected += static_cast<char>('a' + i % 26);
        ASSERT_EQ(jsonStringPushUnicode(&s, codMemGetSystemAlloc(), 0x20ac, &cap), 0);
        expected += "\xe2\x82\xac";
        ASSERT_LE(s.len, cap);
    }
    EXPECT_EQ(str(s), expected);
    codSysFree(s.str);
}

}  // namespace
