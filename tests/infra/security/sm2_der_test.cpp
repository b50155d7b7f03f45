// SM2 ciphertexts and signatures in DER form, the ASN.1 readers and writers under them, and the
// hexadecimal and byte helpers. Expected bytes are written out by hand from the DER rules.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "infra/error_fixture.h"
#include "security/oxi_hex.h"
#include "security/oxi_sm2_der.h"

namespace {

using Bytes = std::string;

// Builds a 32-byte big-endian number: the given count of zero bytes, then first, then fill up to
// the end. field(0x05, 0x22, 2) is 00 00 05 followed by 29 bytes of 22. The count must stay below
// 32, as first is written at that index.
Bytes field(unsigned char first, unsigned char fill, size_t zeros = 0)
{
    Bytes f(32, static_cast<char>(fill));
    for (size_t i = 0; i < zeros; i++) {
        f[i] = 0;
    }
    f[zeros] = static_cast<char>(first);
    return f;
}

const CodUint8* u8(const Bytes& b)
{
    // The pointer borrows the string's memory, so the string must outlive each use of it and must
    // not be changed meanwhile.
    return reinterpret_cast<const CodUint8*>(b.data());
}

// The raw ciphertext record with its C2 behind it.
struct RawCipher {
    std::vector<CodUint8> storage;
    // The cipher text lies directly behind the fixed part, so the storage covers both. The vector
    // starts out as zeros, which lets two records be compared byte by byte as whole buffers.
    explicit RawCipher(size_t c2) : storage(sizeof(OxiSm2Ciphertext) + c2) {}
    OxiSm2Ciphertext* get() { return reinterpret_cast<OxiSm2Ciphertext*>(storage.data()); }
};

// Encodes in two passes. Without an output pointer the first call only reports the length; the
// second writes into a buffer of that size and must move the cursor exactly to its end.
Bytes toDer(const OxiSm2Ciphertext* c)
{
    CodSize len = 0;
    EXPECT_EQ(oxiSm2CiphertextToDer(c, nullptr, &len), 0);
    Bytes out(len, '\0');
    auto* cursor = reinterpret_cast<CodUint8*>(out.data());
    CodSize written = 0;
    EXPECT_EQ(oxiSm2CiphertextToDer(c, &cursor, &written), 0);
    EXPECT_EQ(written, len);
    EXPECT_EQ(cursor, reinterpret_cast<CodUint8*>(out.data()) + len);
    return out;
}

using Sm2DerTest = CleanErrorTest;

// A leading byte of 0x80 or more gets a 0x00 in front, as DER would otherwise read it as negative:
// 32 bytes become 33 (0x21). Leading zeros are dropped, so two of them leave 30 bytes (0x1E), but
// the number zero keeps one byte. 00 00 81 shows both rules: the zeros go and one comes back as
// the sign byte.
TEST_F(Sm2DerTest, IntegersInTheirShortestPositiveForm)
{
    struct Case {
        Bytes magnitude;
        Bytes der;
    } cases[] = {
        {field(0x80, 0x11), Bytes("\x02\x21\x00", 3) + field(0x80, 0x11)},
        {field(0x05, 0x22, 2), Bytes("\x02\x1E", 2) + field(0x05, 0x22, 2).substr(2)},
        {field(0x7F, 0x33), Bytes("\x02\x20", 2) + field(0x7F, 0x33)},
        {Bytes(32, '\0'), Bytes("\x02\x01\x00", 3)},
        {Bytes("\x00\x00\x81", 3), Bytes("\x02\x02\x00\x81", 4)},
    };
    for (const Case& c : cases) {
        // The longest encoding takes 35 bytes, a header of 2 and 33 of content, so 40 are enough.
        Bytes out(40, '#');
        auto* cursor = reinterpret_cast<CodUint8*>(out.data());
        CodSize len = 3;  // the running length is added to
        ASSERT_EQ(oxiAsn1Int32ToDerEx(OXI_ASN1_TAG_INTEGER, u8(c.magnitude), c.magnitude.size(), &cursor, &len), 1);
        EXPECT_EQ(len, 3 + c.der.size());
        EXPECT_EQ(out.substr(0, c.der.size()), c.der);
        CodSize dry = 0;
        // Without an output pointer the call still counts the bytes, and it must arrive at the
        // length of the real encoding.
        EXPECT_EQ(oxiAsn1Int32ToDerEx(OXI_ASN1_TAG_INTEGER, u8(c.magnitude), c.magnitude.size(), nullptr, &dry), 1);
        EXPECT_EQ(dry, c.der.size());
    }
    CodSize len = 0;
    // An integer without bytes has no DER form and is refused, and so is a call without a place
    // for the length.
    EXPECT_EQ(oxiAsn1Int32ToDerEx(OXI_ASN1_TAG_INTEGER, u8(cases[0].magnitude), 0, nullptr, &len), -1);
    EXPECT_EQ(oxiAsn1Int32ToDerEx(OXI_ASN1_TAG_INTEGER, u8(cases[0].magnitude), 32, nullptr, nullptr), -1);
    EXPECT_EQ(oxiAsn1HeaderToDer(OXI_ASN1_TAG_SEQUENCE, 1, nullptr, nullptr), -1);
}

// Lengths up to 127 fit in one byte. From 128 on the first byte is 0x80 plus the number of length
// bytes, which follow with the highest first: 65536 becomes 83 01 00 00. Each case lies at a
// border where the form changes.
TEST_F(Sm2DerTest, LengthForms)
{
    struct Case {
        CodSize len;
        Bytes header;
    } cases[] = {
        {0, Bytes("\x04\x00", 2)},
        {127, Bytes("\x04\x7F", 2)},
        {128, Bytes("\x04\x81\x80", 3)},
        {255, Bytes("\x04\x81\xFF", 3)},
        {256, Bytes("\x04\x82\x01\x00", 4)},
        {65535, Bytes("\x04\x82\xFF\xFF", 4)},
        {65536, Bytes("\x04\x83\x01\x00\x00", 5)},
        {0x1000000, Bytes("\x04\x84\x01\x00\x00\x00", 6)},
    };
    for (const Case& c : cases) {
        Bytes out(8, '#');
        auto* cursor = reinterpret_cast<CodUint8*>(out.data());
        CodSize len = 0;
        // Only the tag and the length are written. The last case can therefore announce 16 MB with
        // 8 bytes of room.
        ASSERT_EQ(oxiAsn1HeaderToDer(OXI_ASN1_TAG_OCTET_STRING, c.len, &cursor, &len), 1);
        EXPECT_EQ(out.substr(0, len), c.header) << c.len;
    }
    // An empty element may come without any content bytes at all.
    Bytes out(4, '#');
    auto* cursor = reinterpret_cast<CodUint8*>(out.data());
    CodSize len = 0;
    ASSERT_EQ(oxiAsn1TypeToDer(OXI_ASN1_TAG_OCTET_STRING, nullptr, 0, &cursor, &len), 1);
    EXPECT_EQ(out.substr(0, len), Bytes("\x04\x00", 2));
}

// The reader is more lenient than the writer: 81 02 and 82 00 01 are accepted, though a shorter
// form exists for both. It does refuse a length beyond the bytes that are left.
TEST_F(Sm2DerTest, LengthReader)
{
    struct Case {
        Bytes in;
        CodInt32 result;
        CodSize len;
        size_t consumed;
    } cases[] = {
        {Bytes("\x03xyz", 4), 1, 3, 1},
        {Bytes("\x81\x02xy", 4), 1, 2, 2},
        {Bytes("\x82\x00\x01x", 4), 1, 1, 3},
        {Bytes("\x04xyz", 4), -1, 0, 0},           // longer than what is left
        {Bytes("\x80xyz", 4), -1, 0, 0},           // indefinite form
        {Bytes("\x85\x00\x00\x00\x00\x01x", 7), -1, 0, 0},  // more than 4 length bytes
        {Bytes("\x82\x01", 2), -1, 0, 0},          // too few length bytes
        {Bytes(), -1, 0, 0},
    };
    for (const Case& c : cases) {
        const CodUint8* p = u8(c.in);
        CodSize left = c.in.size();
        CodSize len = 99;
        EXPECT_EQ(oxiAsn1LengthFromDer(&len, &p, &left), c.result) << c.in.size();
        if (c.result == 1) {
            EXPECT_EQ(len, c.len);
            // On success the cursor stands behind the length bytes and before the content. For 81
            // 02 that is 2 bytes on, with 2 left.
            EXPECT_EQ(p, u8(c.in) + c.consumed);
            EXPECT_EQ(left, c.in.size() - c.consumed);
        } else {
            // A refused length leaves the cursor where it was.
            EXPECT_EQ(p, u8(c.in));
        }
    }
}

// Three results are told apart: 1 for an integer that was read, 0 when the next element has
// another tag or there is no input, and -1 for the right tag with bad content. The magnitude comes
// back without its sign byte, so 00 80 gives 80.
TEST_F(Sm2DerTest, IntegerReader)
{
    struct Case {
        Bytes in;
        CodInt32 result;
        Bytes magnitude;
    } cases[] = {
        {Bytes("\x02\x02\x00\x80", 4), 1, Bytes("\x80", 1)},
        {Bytes("\x02\x01\x00", 3), 1, Bytes("\x00", 1)},
        {Bytes("\x02\x01\x7F", 3), 1, Bytes("\x7F", 1)},
        {Bytes("\x02\x02\x00\x7F", 4), -1, Bytes()},  // needless 0x00
        {Bytes("\x02\x01\x80", 3), -1, Bytes()},      // negative
        {Bytes("\x02\x00", 2), -1, Bytes()},          // empty
        {Bytes("\x04\x01\x01", 3), 0, Bytes()},       // another tag
        {Bytes(), 0, Bytes()},
    };
    for (const Case& c : cases) {
        const CodUint8* p = u8(c.in);
        CodSize left = c.in.size();
        // The outputs start with values that are neither null nor 0, so a result of 0 passes only
        // if the call itself has cleared them.
        const CodUint8* a = u8(c.in);
        CodSize alen = 77;
        EXPECT_EQ(oxiAsn1Int32FromDerEx(OXI_ASN1_TAG_INTEGER, &a, &alen, &p, &left), c.result);
        if (c.result == 1) {
            EXPECT_EQ(Bytes(reinterpret_cast<const char*>(a), alen), c.magnitude);
            EXPECT_EQ(left, 0u);
        } else if (c.result == 0) {
            EXPECT_EQ(a, nullptr);
            EXPECT_EQ(alen, 0u);
        }
    }
    const CodUint8* p = nullptr;
    CodSize left = 0;
    EXPECT_EQ(oxiAsn1TypeFromDer(OXI_ASN1_TAG_INTEGER, nullptr, nullptr, &p, &left), -1);
}

TEST_F(Sm2DerTest, CiphertextRoundTrip)
{
    // Both coordinates begin below 0x80 and so keep 32 bytes without a sign byte. The hash begins
    // with 0xAB but is an octet string, where no sign byte is added.
    Bytes x = field(0x01, 0x10);
    Bytes y = field(0x7F, 0x20);
    Bytes hash = field(0xAB, 0x30);
    Bytes c2(200, '\x5A');
    RawCipher raw(c2.size());
    memcpy(raw.get()->point.x, x.data(), 32);
    memcpy(raw.get()->point.y, y.data(), 32);
    memcpy(raw.get()->hash, hash.data(), 32);
    raw.get()->ciphertextSize = 200;
    memcpy(raw.get()->ciphertext, c2.data(), c2.size());

    // 34 + 34 + 34 + 203 content bytes; C2's length takes the one-byte long form.
    Bytes expected = Bytes("\x30\x82\x01\x31", 4) + Bytes("\x02\x20", 2) + x + Bytes("\x02\x20", 2) + y +
                     Bytes("\x04\x20", 2) + hash + Bytes("\x04\x81\xC8", 3) + c2;
    Bytes der = toDer(raw.get());
    EXPECT_EQ(der, expected);

    RawCipher back(c2.size());
    const CodUint8* p = u8(der);
    CodSize left = der.size();
    ASSERT_EQ(oxiSm2CiphertextFromDer(back.get(), &p, &left), 0);
    EXPECT_EQ(left, 0u);
    // Compares the complete records, the size field included, and not just the cipher text.
    EXPECT_EQ(back.storage, raw.storage);

    p = u8(der);
    left = der.size();
    CodSize size = 0;
    // The size of C2 can be read without a record to fill. In SM2 it equals the size of the plain
    // text, so a caller can reserve memory before decoding.
    ASSERT_EQ(oxiSm2GetPlainTextSizeFromDer(&p, &left, &size), 0);
    EXPECT_EQ(size, 200u);

    // Short coordinates come back right-aligned.
    Bytes shortDer = Bytes("\x30\x2D\x02\x01\x05\x02\x02\x00\x80\x04\x20", 11) + hash + Bytes("\x04\x02zz", 4);
    // The SEQUENCE holds 3 + 4 + 34 + 4 = 45 bytes (0x2D), and the record has room for the 2 bytes
    // of C2.
    RawCipher small(2);
    p = u8(shortDer);
    left = shortDer.size();
    ASSERT_EQ(oxiSm2CiphertextFromDer(small.get(), &p, &left), 0);
    // The single byte 05 is filled up with 31 zeros in front. The y coordinate 00 80 first loses
    // its sign byte and is then padded the same way.
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(small.get()->point.x), 32), Bytes(31, '\0') + "\x05");
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(small.get()->point.y), 32), Bytes(31, '\0') + "\x80");
    EXPECT_EQ(small.get()->ciphertextSize, 2u);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(small.get()->ciphertext), 2), "zz");
}

TEST_F(Sm2DerTest, MalformedCiphertextsAreRefused)
{
    Bytes hash = field(0xAB, 0x30);
    // A valid encoding from which the bad ones are made. Where an inner part changes size the
    // outer length is adjusted, 0x2C for the shorter hash and 0x2E for the extra byte, so that the
    // intended defect is what gets them refused.
    Bytes good = Bytes("\x30\x2D\x02\x01\x05\x02\x02\x00\x80\x04\x20", 11) + hash + Bytes("\x04\x02zz", 4);
    Bytes longX = Bytes("\x30\x4C\x02\x21\x01", 5) + Bytes(32, '\x01') + Bytes("\x02\x01\x05\x04\x20", 5) + hash +
                  Bytes("\x04\x02zz", 4);
    Bytes shortHash = Bytes("\x30\x2C\x02\x01\x05\x02\x02\x00\x80\x04\x1F", 11) + hash.substr(1) +
                      Bytes("\x04\x02zz", 4);
    Bytes trailingInside = Bytes("\x30\x2E\x02\x01\x05\x02\x02\x00\x80\x04\x20", 11) + hash +
                           Bytes("\x04\x02zz\x00", 5);
    const Bytes bad[] = {
        good + Bytes(1, '\0'),            // a byte after the SEQUENCE
        longX,                          // a coordinate of 33 bytes
        shortHash,                      // a hash of 31 bytes
        trailingInside,                 // a byte after C2
        good.substr(0, good.size() - 1),  // cut short
        Bytes("\x31") + good.substr(1),   // no SEQUENCE at all
        Bytes(),
    };
    for (const Bytes& in : bad) {
        // There is room for 8 bytes of C2 where the inputs carry at most 2, so a lack of memory
        // cannot be the reason for the refusal.
        RawCipher raw(8);
        const CodUint8* p = u8(in);
        CodSize left = in.size();
        EXPECT_EQ(oxiSm2CiphertextFromDer(raw.get(), &p, &left), -1);
        expectError(ERR_CMM_SECURITY_OPERATION,
                    "failed to convert cipher text from der format, error: invalid cipher");
        // The cursor has not moved after a failure, so the size reader below starts from the same
        // place.
        EXPECT_EQ(p, u8(in));
        CodSize size = 0;
        EXPECT_EQ(oxiSm2GetPlainTextSizeFromDer(&p, &left, &size), -1);
        codCleanError();
    }
}

TEST_F(Sm2DerTest, Signatures)
{
    OxiSm2Signature sig;
    // r begins with 0x9C and needs a sign byte, which makes 35 bytes with its header. s starts
    // with one zero byte, which is dropped, and takes 33. Together that is 68, the 0x44 of the
    // expected SEQUENCE.
    Bytes r = field(0x9C, 0x44);
    Bytes s = field(0x12, 0x55, 1);
    memcpy(sig.r, r.data(), 32);
    memcpy(sig.s, s.data(), 32);
    Bytes expected = Bytes("\x30\x44\x02\x21\x00", 5) + r + Bytes("\x02\x1F", 2) + s.substr(1);
    CodSize len = 0;
    ASSERT_EQ(oxiSm2SignatureToDer(&sig, nullptr, &len), 0);
    ASSERT_EQ(len, expected.size());
    Bytes der(len, '\0');
    auto* cursor = reinterpret_cast<CodUint8*>(der.data());
    len = 0;
    ASSERT_EQ(oxiSm2SignatureToDer(&sig, &cursor, &len), 0);
    EXPECT_EQ(der, expected);

    OxiSm2Signature back;
    // The filler shows that the reader writes every byte, above all the leading zero of s, which
    // is absent from the DER form.
    memset(&back, 0xEE, sizeof(back));
    const CodUint8* p = u8(der);
    CodSize left = der.size();
    ASSERT_EQ(oxiSm2SignatureFromDer(&back, &p, &left), 0);
    EXPECT_EQ(memcmp(&back, &sig, sizeof(sig)), 0);
    EXPECT_EQ(left, 0u);

    // The fourth entry is a complete signature with another element behind the SEQUENCE. In the
    // last one r has 33 bytes and s is empty.
    const Bytes bad[] = {
        der + "\x01",
        Bytes("\x04") + der.substr(1),  // not a SEQUENCE
        Bytes("\x30\x03\x02\x01\x01", 5),  // s missing
        Bytes("\x30\x06\x02\x01\x01\x02\x01\x01", 8) + Bytes("\x05\x00", 2),
        Bytes("\x30\x25\x02\x21\x01", 5) + Bytes(32, '\x01') + Bytes("\x02\x00", 2),
    };
    for (const Bytes& in : bad) {
        p = u8(in);
        left = in.size();
        EXPECT_EQ(oxiSm2SignatureFromDer(&back, &p, &left), -1);
        expectError(ERR_CMM_SECURITY_OPERATION, "failed to convert signature from der format, error: invalid signature");
    }
}

TEST_F(Sm2DerTest, HexAndBytes)
{
    const CodUint8 bytes[] = {0x0A, 0xFF};
    char out[8];
    // With the filler in place, the string comparison passes only if the call writes the
    // terminator. Two bytes therefore need 5 characters of room, and zero bytes still need one.
    memset(out, '#', sizeof(out));
    oxiConvertHex(bytes, out, 2);
    EXPECT_STREQ(out, "0AFF");
    oxiConvertHex(bytes, out, 0);
    EXPECT_STREQ(out, "");

    CodUint8 back[4] = {0x11, 0x22, 0x33, 0x44};
    // The last argument counts hex digits, not bytes: 4 digits fill two bytes and leave back[2]
    // alone. Lowercase and uppercase digits are both accepted.
    oxiConvertBin("0aff", back, 4);
    EXPECT_EQ(back[0], 0x0A);
    EXPECT_EQ(back[1], 0xFF);
    EXPECT_EQ(back[2], 0x33);
    oxiConvertBin("AbC", back, 3);  // the odd character is ignored
    EXPECT_EQ(back[0], 0xAB);
    EXPECT_EQ(back[1], 0xFF);
    // A single digit makes no whole byte, so nothing is written and 0xAB stays.
    oxiConvertBin("F", back, 1);
    EXPECT_EQ(back[0], 0xAB);

    const CodUint8 zeros[3] = {};
    EXPECT_TRUE(oxiIsBufferAllZero(zeros, 3));
    // An empty range counts as all zero, although the first byte here is not zero.
    EXPECT_TRUE(oxiIsBufferAllZero(bytes, 0));
    EXPECT_FALSE(oxiIsBufferAllZero(bytes, 1));

    CodUint32 rest = 0;
    // 35 is two blocks of 16 and 3 bytes over, so 32 can be processed now and 3 are the rest.
    EXPECT_EQ(oxiGetSecurityValidInputSize(35, &rest, 16), 32u);
    EXPECT_EQ(rest, 3u);
    EXPECT_EQ(oxiGetSecurityValidInputSize(32, &rest, 16), 32u);
    EXPECT_EQ(rest, 0u);
    // With a block size of 0 there is no block to fill: the result is 0 and the whole input is the
    // rest.
    EXPECT_EQ(oxiGetSecurityValidInputSize(35, &rest, 0), 0u);
    EXPECT_EQ(rest, 35u);
}

}  // namespace
