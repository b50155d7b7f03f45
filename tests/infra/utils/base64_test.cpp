// Base64 into caller buffers, base-32 identifiers and the lowest set bit.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "infra/error_fixture.h"
#include "error/oxi_error_base.h"
#include "infra/text_util.h"
#include "utils/oxi_base.h"
#include "utils/oxi_base64.h"
#include "utils/oxi_bitmap.h"

namespace {

// The helpers wrap the caller-buffer calls so that a test can pass and compare plain strings. Both
// start from an empty text of length 0, so the length they read back is exactly what the call
// under test appended.
class Base64Test : public CleanErrorTest {
protected:

    static std::string encode(const std::string& bin)
    {
        // Base64 needs four characters for each started group of three bytes, and this formula
        // stays above that at every size: one byte needs 4 and gets 10, 66 bytes need 88 and get
        // 140.
        std::string out(bin.size() * 2 + 8, '#');
        CodText text = {out.data(), 0, 0};
        // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function that
        // returns void.
        EXPECT_EQ(codBase64EncodeFromText(ptr(bin), &text, static_cast<CodUint32>(out.size())), 0);
        return str(text);
    }

    // Decodes into a text with the given room; the error code, or 0 and the bytes.
    static std::pair<CodError, std::string> decode(const std::string& b64, CodBool strict, CodUint32 cap = 64,
                                                   const char* skip = nullptr)
    {
        // Clears an error left by an earlier decode, so that the code returned below belongs to
        // this call.
        codCleanError();
        // The buffer holds 64 bytes whatever the caller passes as cap, so cap must not be larger
        // than 64.
        std::string out(64, '#');
        CodText text = {out.data(), 0, 0};
        Base64IgnoredChar ignored = {skip != nullptr ? static_cast<CodUint32>(strlen(skip)) : 0, skip};
        CodText in = textOf(b64);
        if (codBase64DecodeToTextStrict(&in, &text, cap, skip != nullptr ? &ignored : nullptr, strict) != 0) {
            EXPECT_EQ(text.len, 0u) << "a failed decode leaves the length";
            return {codGetErrorCode(), ""};
        }
        return {0, str(text)};
    }

    // The result points to one static object that the next call overwrites, so use it before
    // calling again and do not pass two results to one call.
    static const CodText* ptr(const std::string& s)
    {
        static CodText t;
        t = textOf(s);
        return &t;
    }
};

TEST_F(Base64Test, RfcVectors)
{
    struct Case {
        std::string bin;
        std::string b64;
    };
    // The last case gives its length explicitly, since the terminating zero would otherwise cut
    // off the final byte. Its bits split into 63, 63, 56 and 0, which covers the slash at the end
    // of the alphabet.
    const Case cases[] = {
        {"", ""},          {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {std::string("\xff\xfe\x00", 3), "//4A"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(encode(c.bin), c.b64);
        EXPECT_EQ(decode(c.b64, COD_TRUE), std::make_pair(CodError{0}, c.bin)) << c.b64;
        EXPECT_EQ(codBase64EncodeExpectSize(c.bin.size()), c.b64.size());
        CodText t = textOf(c.b64);
        // The expected size already allows for padding: "Zg==" is four characters long but
        // announces one byte.
        EXPECT_EQ(codBase64DecodeExpectSize(&t), c.bin.size());
    }
    // Two bytes: three alphabet characters and one "=", decoded with or without it.
    EXPECT_EQ(encode("hi"), "aGk=");
    EXPECT_EQ(decode("aGk", COD_TRUE), std::make_pair(CodError{0}, std::string("hi")));
    CodText noPad = textOf("aGk");
    EXPECT_EQ(codBase64DecodeExpectSize(&noPad), 2u);
}

TEST_F(Base64Test, RoundTripOfRandomBytes)
{
    // The fixed seed makes each run use the same bytes, so a failure can be repeated.
    std::mt19937 rng(3);
    for (int n = 0; n < 200; n++) {
        // Lengths run from 0 to 66 and each comes up at least twice, which covers the three
        // possible sizes of the last group.
        std::string bin(n % 67, '\0');
        for (char& c : bin) {
            c = static_cast<char>(rng());
        }
        std::vector<CodUint8> store(128);
        CodBytes bytes = {store.data(), 0, static_cast<CodUint32>(store.size())};
        std::string b64 = encode(bin);
        CodText in = textOf(b64);
        ASSERT_EQ(codBase64DecodeToBytesStrict(&in, &bytes, COD_TRUE), 0);
        ASSERT_EQ(std::string(reinterpret_cast<char*>(store.data()), bytes.size), bin);
    }
}

TEST_F(Base64Test, StrictModeAndLoneCharacters)
{
    // Three bytes followed by one more character.
    EXPECT_EQ(decode("Zm9vY", COD_TRUE).first, 209u);
    // The fifth character carries only six bits, too few for a byte. Strict mode refuses it, while
    // the lenient mode drops it and keeps the three bytes before it.
    EXPECT_EQ(decode("Zm9vY", COD_FALSE), std::make_pair(CodError{0}, std::string("foo")));
    codCleanError();
    CodText in = textOf("Zm9vY");
    char buf[8];
    CodText out = {buf, 0, 0};
    EXPECT_EQ(codBase64DecodeToTextStrict(&in, &out, sizeof(buf), nullptr, COD_TRUE), -1);
    EXPECT_STREQ(codGetLastErrorMsg(),
                 "invalid string '', reason: Cannot decode base64 in strict mode when the last block has only 1 "
                 "character.");

    // An "=" ends the input.
    EXPECT_EQ(decode("Zg==Zm9v", COD_TRUE), std::make_pair(CodError{0}, std::string("f")));
}

TEST_F(Base64Test, BadCharactersAndSkippedOnes)
{
    codCleanError();
    // The bad character follows a complete group, so the call has to fail even though "foo" could
    // already be decoded, and even in lenient mode.
    CodText in = textOf("Zm9v*mFy");
    char buf[8];
    CodText out = {buf, 0, 0};
    EXPECT_EQ(codBase64DecodeToTextStrict(&in, &out, sizeof(buf), nullptr, COD_FALSE), -1);
    EXPECT_EQ(codGetErrorCode(), 209u);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid string '', reason: base64 should only contain printable ASCII characters.");

    EXPECT_EQ(decode("Zm9v YmFy", COD_FALSE).first, 209u) << "a blank is a bad character unless skipped";
    EXPECT_EQ(decode("Zm9v YmFy", COD_FALSE, 64, " "), std::make_pair(CodError{0}, std::string("foobar")));
    // Here the skipped characters fall inside groups of four, so skipping one must not disturb the
    // position within the group.
    EXPECT_EQ(decode("Zm\n9v\r\nYm Fy", COD_FALSE, 64, " \r\n"), std::make_pair(CodError{0}, std::string("foobar")));
}

TEST_F(Base64Test, CapacityIsNeverPassed)
{
    EXPECT_EQ(decode("Zm9vYmFy", COD_TRUE, 6), std::make_pair(CodError{0}, std::string("foobar")));
    // The same input with one byte less room than its six bytes need.
    EXPECT_EQ(decode("Zm9vYmFy", COD_TRUE, 5).first, 215u);

    // Appending behind existing bytes counts them against the capacity.
    std::vector<CodUint8> store(8, 0xEE);
    // Three bytes are in use out of a capacity of six, while the store really has eight. A write
    // past the capacity would therefore land in byte 6 and show up there.
    CodBytes bytes = {store.data(), 3, 6};
    CodText in = textOf("Zm9v");
    EXPECT_EQ(codBase64DecodeToBytesStrict(&in, &bytes, COD_TRUE), 0);
    EXPECT_EQ(bytes.size, 6u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(store.data()) + 3, 3), "foo");
    EXPECT_EQ(codBase64DecodeToBytesStrict(&in, &bytes, COD_TRUE), -1);
    EXPECT_EQ(codGetErrorCode(), 215u);
    EXPECT_EQ(bytes.size, 6u);
    EXPECT_EQ(store[6], 0xEE) << "nothing written past the capacity";
    codCleanError();

    char buf[8] = "ab";
    CodText text = {buf, 2, 0};
    CodBytes bin = {reinterpret_cast<CodUint8*>(const_cast<char*>("xyz")), 3, 0};
    // Two characters are present and "xyz" encodes to four, so six are needed. The refused call
    // must leave the length at 2 for the next one to append in the right place.
    EXPECT_EQ(codBase64EncodeFromBytes(&bin, &text, 5), -1);
    EXPECT_EQ(codGetErrorCode(), 215u);
    EXPECT_STREQ(codGetLastErrorMsg(), "length of concat texts exceeds the buffer limit");
    EXPECT_EQ(text.len, 2u);
    EXPECT_EQ(codBase64EncodeFromBytes(&bin, &text, 6), 0);
    EXPECT_EQ(str(text), "abeHl6");
    CodBytes empty = {nullptr, 0, 0};
    EXPECT_EQ(codBase64EncodeFromBytes(&empty, &text, 6), 0);
    EXPECT_EQ(text.len, 6u);
    codCleanError();
    EXPECT_EQ(codBase64EncodeFromBytes(&empty, &text, 4), 0) << "no input appends nothing, so nothing overflows";
    EXPECT_EQ(text.len, 6u);
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
}

TEST(Base32Test, DigestIdentifiers)
{
    EXPECT_STREQ(gBase32Value, "0123456789abcdfghjkmnpqrstuvwxyz");
    struct Case {
        std::vector<CodUint8> bytes;
        const char* id;
    };
    // Each four bytes form a little-endian word, and the first word is the high half. Thirteen
    // digits of five bits make 65, one more than the 64 available, so the leading digit never
    // passes 15, written "g". 2^32 is 4 * 32^6, hence a 4 followed by six zeros.
    const Case cases[] = {
        {{0, 0, 0, 0, 0, 0, 0, 0}, "0000000000000"},
        {{0, 0, 0, 0, 1, 0, 0, 0}, "0000000000001"},  // w1 = 1
        {{1, 0, 0, 0, 0, 0, 0, 0}, "0000004000000"},  // w0 = 1: 2^32
        {{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, "gzzzzzzzzzzzz"},
    };
    for (const Case& c : cases) {
        // Thirteen digits and the terminator.
        char id[14] = {};
        EXPECT_EQ(codMd5Base32(c.bytes.data(), 8, id), 0);
        EXPECT_STREQ(id, c.id);
        EXPECT_TRUE(codBase32CharValid(id, 13));
    }
    char id[14] = {};
    codCleanError();
    EXPECT_EQ(codMd5Base32(cases[0].bytes.data(), 7, id), -1);
    EXPECT_EQ(codGetErrorCode(), 3u);
    codCleanError();

    EXPECT_TRUE(codBase32CharValid("", 0));
    EXPECT_FALSE(codBase32CharValid("abce", 4)) << "e is not a digit";
    EXPECT_FALSE(codBase32CharValid("0O", 2));
}

TEST(BitmapTest, LowestSetBit)
{
    EXPECT_EQ(bitmapFfsSlow(1), 1u);
    EXPECT_EQ(bitmapFfsSlow(0x80000000u), 32u);
    // Positions count from 1. Zero gives 32, the same as the top bit alone, so a caller that must
    // tell them apart has to test for zero first.
    EXPECT_EQ(bitmapFfsSlow(0), 32u);
    EXPECT_EQ(bitmapFfsSlow(0x0C), 3u);
}

}  // namespace
