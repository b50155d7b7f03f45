// The packet put and get functions: wire forms, the two 410 failures, and the length prefixes
// of a peer of the other byte order.
#include <gtest/gtest.h>

#include <vector>

#include "error/oxi_error_base.h"
#include "qxt_conn_internal.h"

namespace {

// The tests write values into a packet and compare its raw bytes, or turn it round and read the
// values back. The buffer starts with an 8-byte head, and the put and get functions move the
// packet's offset through the body behind it. Writers are bounded by the size given at
// construction, readers by the size stored in the head. Failures go through expect410, which also
// clears the error for the next step.
struct Packet {
    alignas(8) CodChar buf[256];
    CsPacket p;
    explicit Packet(CodUint32 size = sizeof(buf), CodBool diff = COD_FALSE)
    {
        // The filler makes any byte that a writer forgets to set visible, such as the head bytes
        // checked for zero after qxtEndRequest.
        memset(buf, 0xEE, sizeof(buf));
        csInitPacket(&p, buf, size, diff);
        qxtBeginRequest(&p);
    }
    std::vector<CodUint8> body() const { return std::vector<CodUint8>(buf + 8, buf + p.offset); }
    // Ready to read back what was written, as if received.
    void toRead()
    {
        // Stored in host order whatever the peer's order, since the readers compare against it
        // directly.
        p.head->size = p.offset;
        p.offset = 8;
    }
};

void expect410(CodResult rc, const char* what)
{
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(codGetErrorCode(), (CodError)ERR_CMM_UNKNOWN_PROTOCOL);
    EXPECT_EQ(std::string(codGetErrorMsg()), std::string("protocol error, ") + what);
    codCleanError();
}

TEST(QxtPacket, WireFormsAndRoundTrip)
{
    Packet w;
    char name[] = "ab";
    CodText text{name, 2, 0};
    CodUint8 raw[] = {9, 8, 7};
    CodBytes bytes{raw, 3, 0};
    ASSERT_EQ(qxtPutInt8(&w.p, -2), 0);
    ASSERT_EQ(qxtPutBool(&w.p, COD_TRUE), 0);
    ASSERT_EQ(qxtPutInt16(&w.p, 0x0102), 0);
    ASSERT_EQ(qxtPutInt32(&w.p, 0x03040506), 0);
    ASSERT_EQ(qxtPutInt64(&w.p, 0x0708090A0B0C0D0Ell), 0);
    ASSERT_EQ(qxtPutText(&w.p, &text), 0);
    ASSERT_EQ(qxtPutText2(&w.p, &text), 0);
    ASSERT_EQ(qxtPutBytes(&w.p, &bytes), 0);
    ASSERT_EQ(qxtPutData(&w.p, raw, 2), 0);
    // Integers are little-endian and -2 is 0xFE. The plain text has length 2 and no terminator,
    // while text2 counts its NUL and so has length 3 for the same "ab".
    std::vector<CodUint8> expect = {0xFE, 1, 0x02, 0x01, 0x06, 0x05, 0x04, 0x03, 0x0E, 0x0D, 0x0C, 0x0B,
                                    0x0A, 0x09, 0x08, 0x07, 2, 0, 0, 0, 'a', 'b', 3, 0, 0, 0, 'a', 'b', 0,
                                    3, 0, 0, 0, 9, 8, 7, 9, 8};
    EXPECT_EQ(w.body(), expect);
    qxtEndRequest(&w.p, 20);
    EXPECT_EQ(w.p.head->size, 8u + expect.size());
    EXPECT_EQ(w.p.head->cmd, 20);
    EXPECT_EQ(w.buf[5], 0);
    EXPECT_EQ(w.buf[6], 0);
    EXPECT_EQ(w.buf[7], 0);

    w.toRead();
    CodInt8 i8;
    CodBool b;
    CodInt16 i16;
    CodInt32 i32;
    CodInt64 i64;
    CodText t1, t2;
    CodBytes by;
    CodUint8 data[2];
    ASSERT_EQ(qxtGetInt8(&w.p, &i8), 0);
    ASSERT_EQ(qxtGetBool(&w.p, &b), 0);
    ASSERT_EQ(qxtGetInt16(&w.p, &i16), 0);
    ASSERT_EQ(qxtGetInt32(&w.p, &i32), 0);
    ASSERT_EQ(qxtGetInt64(&w.p, &i64), 0);
    ASSERT_EQ(qxtGetText(&w.p, &t1), 0);
    ASSERT_EQ(qxtGetText2(&w.p, &t2), 0);
    ASSERT_EQ(qxtGetBytes(&w.p, &by), 0);
    ASSERT_EQ(qxtGetData(&w.p, data, 2), 0);
    EXPECT_EQ(i8, -2);
    EXPECT_TRUE(b);
    EXPECT_EQ(i16, 0x0102);
    EXPECT_EQ(i32, 0x03040506);
    EXPECT_EQ(i64, 0x0708090A0B0C0D0Ell);
    EXPECT_EQ(std::string(t1.str, t1.len), "ab");
    // The NUL counted on the wire is taken off again, so the length read back is 2.
    EXPECT_EQ(std::string(t2.str, t2.len), "ab");
    EXPECT_EQ(by.size, 3u);
    EXPECT_EQ(by.data[2], 7);
    EXPECT_EQ(data[1], 8);
    // The reads have used up the whole body, so even a single byte more must fail.
    expect410(qxtGetInt8(&w.p, &i8), "reading bytes exceed the packet actual size");
}

TEST(QxtPacket, WritersStopAtTheBuffer)
{
    // Leaves 12 bytes of body behind the head. The 64-bit value takes 8 of them and puts the
    // offset at 16.
    Packet w(20);
    CodUint8 raw[8] = {};
    CodBytes bytes{raw, 8, 0};
    ASSERT_EQ(qxtPutInt64(&w.p, 1), 0);
    // Needs 4 + 8 = 12 bytes with only 4 left. The length prefix alone would fit, so the room for
    // the whole value has to be checked before the prefix is written.
    expect410(qxtPutBytes(&w.p, &bytes), "writing bytes exceed the limit of packet size");
    EXPECT_EQ(w.p.offset, 16u);  // nothing of the failed value written
    expect410(qxtPutInt64(&w.p, 1), "writing bytes exceed the limit of packet size");
    // Fills the buffer to exactly 20, which is still allowed; the next byte is not.
    ASSERT_EQ(qxtPutInt32(&w.p, 1), 0);
    expect410(qxtPutInt8(&w.p, 1), "writing bytes exceed the limit of packet size");
}

TEST(QxtPacket, ReadersStopAtTheReceivedSize)
{
    // The length 0xFFFFFFFF would wrap a 32-bit sum of offset and length to a small number and
    // seem to fit. A text2 of length 0 is refused because its length includes the NUL and so is at
    // least 1.
    struct Case {
        const char* name;
        std::vector<CodUint8> body;
        int reader;  // 0 text, 1 bytes, 2 text2, 3 int32, 4 key
    } cases[] = {
        {"prefix cut", {3, 0}, 0},
        {"text longer than the packet", {5, 0, 0, 0, 'a', 'b'}, 0},
        {"huge length", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}, 1},
        {"text2 without its NUL", {2, 0, 0, 0, 'a', 'b'}, 2},
        {"text2 of length 0", {0, 0, 0, 0}, 2},
        {"int32 cut", {1, 2, 3}, 3},
        {"key cut", {1, 2, 3, 4, 5, 6, 7}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Packet r;
        ASSERT_EQ(qxtPutData(&r.p, c.body.data(), (CodUint32)c.body.size()), 0);
        // Bytes beyond the received size are there in the buffer but must not be read.
        r.buf[r.p.offset] = 0;
        r.toRead();
        CodText text;
        CodBytes bytes;
        CodInt32 i32;
        QxtKey key;
        CodResult rc = c.reader == 0   ? qxtGetText(&r.p, &text)
                       : c.reader == 1 ? qxtGetBytes(&r.p, &bytes)
                       : c.reader == 2 ? qxtGetText2(&r.p, &text)
                       : c.reader == 3 ? qxtGetInt32(&r.p, &i32)
                                       : qxtGetKey(&r.p, &key);
        expect410(rc, "reading bytes exceed the packet actual size");
        // A failed read takes nothing, not even a length prefix that was itself complete.
        EXPECT_EQ(r.p.offset, 8u);
    }
}

TEST(QxtPacket, LengthPrefixesFollowThePeersOrder)
{
    Packet w(256, COD_TRUE);
    char name[] = "xyz";
    CodText text{name, 3, 0};
    ASSERT_EQ(qxtPutText(&w.p, &text), 0);
    ASSERT_EQ(qxtPutText2(&w.p, &text), 0);
    ASSERT_EQ(qxtPutInt32(&w.p, 5), 0);  // plain integers stay in host order
    std::vector<CodUint8> expect = {0, 0, 0, 3, 'x', 'y', 'z', 0, 0, 0, 4, 'x', 'y', 'z', 0, 5, 0, 0, 0};
    EXPECT_EQ(w.body(), expect);
    qxtEndRequest(&w.p, 1);
    // The body has 7 + 8 + 4 = 19 bytes, so the head holds 27 with its bytes swapped for the peer.
    EXPECT_EQ(w.p.head->size, __builtin_bswap32(8u + (CodUint32)expect.size()));

    // Replaces the swapped size by the host-order one the readers expect. The length prefixes in
    // the body stay swapped, and the readers must turn them back.
    w.p.head->size = 8 + (CodUint32)expect.size();
    w.p.offset = 8;
    CodText t1, t2;
    ASSERT_EQ(qxtGetText(&w.p, &t1), 0);
    ASSERT_EQ(qxtGetText2(&w.p, &t2), 0);
    EXPECT_EQ(std::string(t1.str, t1.len), "xyz");
    EXPECT_EQ(std::string(t2.str, t2.len), "xyz");
}

}  // namespace
