// Packets: the head's bytes, row values in both byte orders, writers that run out of room and
// readers that must never read past the received bytes. Expected bytes are written out by hand.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cs/oxi_protocol.h"
#include "infra/error_fixture.h"

namespace {

using Bytes = std::vector<CodUint8>;

// A packet over an 8-byte-aligned buffer of exactly size bytes.
struct Pkt {
    // Words of 64 bits give the buffer the alignment of the head, which is also accessed as one
    // 64-bit value. The storage is rounded up with a word to spare, but the packet is told the
    // exact size, so that is the limit the writers must respect. Since p points into store, a
    // copied Pkt would still refer to the first one's buffer.
    explicit Pkt(CodUint32 size, CodBool diffEndian = COD_FALSE) : store((size + 7) / 8 + 1)
    {
        csInitPacket(&p, reinterpret_cast<CodChar*>(store.data()), size, diffEndian);
        csBeginWrite(&p);
    }
    // The packet's bytes from offset 8 to the write position.
    Bytes body() const { return Bytes(p.buf + 8, p.buf + p.offset); }
    // Puts bytes after the head and sets the head's size for reading.
    void load(const Bytes& body)
    {
        // Copies without a check, so the body must fit in the size given to the constructor less
        // 8.
        memcpy(p.buf + 8, body.data(), body.size());
        // The size goes in with this machine's byte order even when diffEndian is set, and the
        // readers take it that way; just the body carries the peer's order.
        p.head->size = (CodUint32)(8 + body.size());
        csBeginRead(&p);
    }
    std::vector<CodUint64> store;
    CsPacket p{};
};

class ProtocolTest : public CleanErrorTest {};

TEST_F(ProtocolTest, HeadLayout)
{
    static_assert(sizeof(CsPacketHead) == 8);
    Pkt k(64, COD_FALSE);
    // All bits set, so the zero seen after csBeginWrite can come from nothing but its clearing of
    // the head. The head fields must therefore be filled in after that call.
    k.p.head->value = ~0ULL;
    csBeginWrite(&k.p);
    EXPECT_EQ(k.p.head->value, 0U) << "one store clears the head";
    k.p.head->cmd = 0x21;
    k.p.head->result = -1;
    k.p.head->moreData = 1;
    k.p.head->cmdVer = 3;
    ASSERT_TRUE(csPutInt32(&k.p, 0x01020304));
    csEndWrite(&k.p);
    // The size is 12, 8 for the head and 4 for the integer, and csEndWrite stores it once the body
    // is complete. Then come the command, the result -1 as 0xFF, moreData as bit 0 of its byte and
    // the version. The hand-written bytes assume a little-endian machine.
    Bytes expected = {12, 0, 0, 0, 0x21, 0xFF, 0x01, 3, 0x04, 0x03, 0x02, 0x01};
    EXPECT_EQ(Bytes(k.p.buf, k.p.buf + 12), expected);

    Pkt b(64, COD_TRUE);
    ASSERT_TRUE(csPutInt32(&b.p, 0x01020304));
    csEndWrite(&b.p);
    Bytes swapped = {0, 0, 0, 12, 0, 0, 0, 0, 0x01, 0x02, 0x03, 0x04};
    EXPECT_EQ(Bytes(b.p.buf, b.p.buf + 12), swapped) << "size and integers in the peer's order";
}

TEST_F(ProtocolTest, InitPacket)
{
    alignas(8) CodChar buf[32];
    memset(buf, 0x5A, sizeof(buf));
    // Left uninitialised on purpose of the check: the values read below must have been set by
    // csInitPacket.
    CsPacket p;
    csInitPacket(&p, buf, sizeof(buf), COD_TRUE);
    EXPECT_EQ(reinterpret_cast<CodChar*>(p.head), buf);
    EXPECT_EQ(p.bufSize, 32U);
    EXPECT_EQ(p.offset, 8U);
    EXPECT_TRUE(p.diffEndian);
    EXPECT_EQ(p.head->cmdVer, 0);
    // The rest of the head keeps its old contents until csBeginWrite clears it, so initialising a
    // packet alone does not make it ready to send.
    EXPECT_EQ((CodUint8)buf[4], 0x5A) << "only the command version is touched";
}

TEST_F(ProtocolTest, PlainWriters)
{
    for (CodBool swap : {COD_FALSE, COD_TRUE}) {
        Pkt k(64, swap);
        ASSERT_TRUE(csPutInt8(&k.p, -2));
        ASSERT_TRUE(csPutInt16(&k.p, 0x0102));
        ASSERT_TRUE(csPutInt64(&k.p, 0x0102030405060708LL));
        ASSERT_TRUE(csWriteData(&k.p, "ab", 2));
        // Plain values carry no length byte, so the reader must know the sequence of types.
        // Integers are turned when the byte orders differ; raw data and single bytes are not.
        Bytes little = {0xFE, 0x02, 0x01, 8, 7, 6, 5, 4, 3, 2, 1, 'a', 'b'};
        Bytes big = {0xFE, 0x01, 0x02, 1, 2, 3, 4, 5, 6, 7, 8, 'a', 'b'};
        EXPECT_EQ(k.body(), swap ? big : little);
    }
}

struct RowCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture anything; each compares
    // the writer's CodBool with 0 to give a bool.
    bool (*write)(CsPacket*);
    Bytes little;  // same byte order as the peer
    Bytes big;     // diffEndian
};

// A row value is a length byte followed by that many bytes, and 0xFF alone stands for null. The
// timestamp with zone has length 10: eight bytes of time, then the offset in two, where -480 is
// 0xFE20 and so 20 FE or FE 20. An empty value is the length 0, which keeps it distinct from null,
// and its data pointer may be null.
const RowCase kRowCases[] = {
    {"null", [](CsPacket* p) { return oxiRowPutNull(p) != 0; }, {0xFF}, {0xFF}},
    {"int8", [](CsPacket* p) { return oxiRowPutInt8(p, -1) != 0; }, {1, 0xFF}, {1, 0xFF}},
    {"int16", [](CsPacket* p) { return oxiRowPutInt16(p, 0x0102) != 0; }, {2, 0x02, 0x01}, {2, 0x01, 0x02}},
    {"int32", [](CsPacket* p) { return oxiRowPutInt32(p, 1) != 0; }, {4, 1, 0, 0, 0}, {4, 0, 0, 0, 1}},
    {"int64", [](CsPacket* p) { return oxiRowPutInt64(p, 0x0102030405060708LL) != 0; },
     {8, 8, 7, 6, 5, 4, 3, 2, 1}, {8, 1, 2, 3, 4, 5, 6, 7, 8}},
    // 1.0f is 0x3F800000, 1.0 is 0x3FF0000000000000: stored, never turned.
    {"float", [](CsPacket* p) { return oxiRowPutFloat(p, 1.0f) != 0; }, {4, 0, 0, 0x80, 0x3F}, {4, 0, 0, 0x80, 0x3F}},
    {"double", [](CsPacket* p) { return oxiRowPutDouble(p, 1.0) != 0; }, {8, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F},
     {8, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
    {"timestamp", [](CsPacket* p) { return csRowPutTimestamp(p, -2) != 0; },
     {8, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {8, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE}},
    {"timestamp tz", [](CsPacket* p) { return csRowPutTimestampTz(p, 0x0102, -480) != 0; },
     {10, 0x02, 0x01, 0, 0, 0, 0, 0, 0, 0x20, 0xFE}, {10, 0, 0, 0, 0, 0, 0, 0x01, 0x02, 0xFE, 0x20}},
    {"empty bytes", [](CsPacket* p) { CodBytes b = {nullptr, 0, 0}; return oxiRowPutBytes(p, &b) != 0; }, {0},
     {0}},
    {"text", [](CsPacket* p) { CodText t = {(CodChar*)"xyz", 3, 0}; return csRowPutText(p, &t) != 0; },
     {3, 'x', 'y', 'z'}, {3, 'x', 'y', 'z'}},
};

TEST_F(ProtocolTest, RowValueForms)
{
    for (const RowCase& c : kRowCases) {
        for (CodBool swap : {COD_FALSE, COD_TRUE}) {
            // A fresh packet for each form, because body() returns everything written since offset
            // 8.
            Pkt k(64, swap);
            ASSERT_TRUE(c.write(&k.p)) << c.name;
            EXPECT_EQ(k.body(), swap ? c.big : c.little) << c.name << (swap ? " (swapped)" : "");
        }
    }
}

TEST_F(ProtocolTest, ShortAndLongByteStrings)
{
    // 252 is the longest value with a one-byte length, since the first bytes 0xFD, 0xFE and 0xFF
    // have other meanings in a row. From 253 on the value starts with 0xFD and a two-byte length.
    std::string s252(252, 'a');
    std::string s253(253, 'b');
    for (CodBool swap : {COD_FALSE, COD_TRUE}) {
        Pkt k(1024, swap);
        CodBytes b = {(CodUint8*)s252.data(), 252, 0};
        ASSERT_TRUE(oxiRowPutBytes(&k.p, &b));
        EXPECT_EQ(k.p.offset, 8U + 253U);
        EXPECT_EQ((CodUint8)k.p.buf[8], 252);
        b = {(CodUint8*)s253.data(), 253, 0};
        ASSERT_TRUE(oxiRowPutBytes(&k.p, &b));
        // The short value took 1 + 252 bytes and the long one 3 + 253.
        EXPECT_EQ(k.p.offset, 8U + 253U + 256U);
        Bytes prefix(k.p.buf + 8 + 253, k.p.buf + 8 + 253 + 3);
        // The length 253 is 0x00FD, so its two bytes are FD 00, or 00 FD when turned. The first FD
        // is the marker and stays in front in both orders.
        EXPECT_EQ(prefix, swap ? Bytes({0xFD, 0x00, 0xFD}) : Bytes({0xFD, 0xFD, 0x00}));
    }
}

// Every short length, into a packet ending right after the value: the bytes land as given, and
// the word-wise copy touches nothing before or after them.
TEST_F(ProtocolTest, ShortValuesOfEveryLength)
{
    // Room for the longest value of 252 bytes plus the offset of 3 at which the copy starts.
    Bytes src(255);
    for (CodUint32 i = 0; i < src.size(); i++) {
        // Neighbouring bytes differ and no value repeats within the 255, so a copy shifted by any
        // distance is noticed.
        src[i] = static_cast<CodUint8>(i * 7 + 1);
    }
    for (CodUint32 n = 0; n <= 252; n++) {
        SCOPED_TRACE(n);
        // Head, length byte, n bytes of value and one guard byte. The packet is told one byte less
        // than the storage, so the guard lies just past its end.
        std::vector<CodUint8> store(8 + 1 + n + 1, 0xEE);
        CsPacket p;
        csInitPacket(&p, reinterpret_cast<CodChar*>(store.data()), 8 + 1 + n, COD_FALSE);
        csBeginWrite(&p);
        // Starting at offset 3 keeps the source off a word boundary, which a word-wise copy has to
        // cope with.
        ASSERT_TRUE(csRowPutData(&p, src.data() + 3, n));
        EXPECT_EQ(p.offset, 8 + 1 + n);
        EXPECT_EQ(store[8], n);
        EXPECT_EQ(Bytes(store.begin() + 9, store.begin() + 9 + n), Bytes(src.begin() + 3, src.begin() + 3 + n));
        EXPECT_EQ(store[9 + n], 0xEE);
        // Even an empty value needs its length byte, so a full packet refuses it.
        EXPECT_FALSE(csRowPutData(&p, src.data(), 0));  // full: nothing more
        EXPECT_EQ(store[9 + n], 0xEE);
    }
}

TEST_F(ProtocolTest, WritersWithoutRoomChangeNothing)
{
    struct Case {
        const char* name;
        // Bytes the value takes in the packet, with its length prefix where it has one: 3 for a
        // row int16, but 2 for a plain one.
        CodUint32 need;
        bool (*write)(CsPacket*);
    };
    // Static, so the lambdas can use the strings without capturing them and still convert to plain
    // function pointers.
    static const std::string s300(300, 'c');
    static const std::string s252(252, 'e');
    static const std::string s253(253, 'f');
    const Case cases[] = {
        {"null", 1, [](CsPacket* p) { return oxiRowPutNull(p) != 0; }},
        {"int8", 2, [](CsPacket* p) { return oxiRowPutInt8(p, 7) != 0; }},
        {"int16", 3, [](CsPacket* p) { return oxiRowPutInt16(p, 7) != 0; }},
        {"int64", 9, [](CsPacket* p) { return oxiRowPutInt64(p, 7) != 0; }},
        {"float", 5, [](CsPacket* p) { return oxiRowPutFloat(p, 2.5f) != 0; }},
        {"timestamp", 9, [](CsPacket* p) { return csRowPutTimestamp(p, 7) != 0; }},
        {"text", 4, [](CsPacket* p) { CodText t = {(CodChar*)"xyz", 3, 0}; return csRowPutText(p, &t) != 0; }},
        {"252 bytes, short form", 253,
         [](CsPacket* p) { CodBytes b = {(CodUint8*)s252.data(), 252, 0}; return oxiRowPutBytes(p, &b) != 0; }},
        {"253 bytes, long form", 256,
         [](CsPacket* p) { CodBytes b = {(CodUint8*)s253.data(), 253, 0}; return oxiRowPutBytes(p, &b) != 0; }},
        {"prepared 3 bytes", 4, [](CsPacket* p) { CodChar* at; return csRowPrepareBuf(p, 3, &at) != 0; }},
        {"plain int8", 1, [](CsPacket* p) { return csPutInt8(p, 1) != 0; }},
        {"plain int16", 2, [](CsPacket* p) { return csPutInt16(p, 1) != 0; }},
        {"plain int32", 4, [](CsPacket* p) { return csPutInt32(p, 1) != 0; }},
        {"int32", 5, [](CsPacket* p) { return oxiRowPutInt32(p, 7) != 0; }},
        {"double", 9, [](CsPacket* p) { return oxiRowPutDouble(p, 2.5) != 0; }},
        {"timestamp tz", 11, [](CsPacket* p) { return csRowPutTimestampTz(p, 1, 1) != 0; }},
        {"short bytes", 6, [](CsPacket* p) { CodBytes b = {(CodUint8*)"hello", 5, 0}; return oxiRowPutBytes(p, &b) != 0; }},
        {"long bytes", 303, [](CsPacket* p) { CodBytes b = {(CodUint8*)s300.data(), 300, 0}; return oxiRowPutBytes(p, &b) != 0; }},
        {"plain int64", 8, [](CsPacket* p) { return csPutInt64(p, 1) != 0; }},
        {"raw", 4, [](CsPacket* p) { return csWriteData(p, "abcd", 4) != 0; }},
    };
    for (const Case& c : cases) {
        // A value that fills the packet to its last byte must be accepted; one byte less, below,
        // must be refused.
        Pkt exact(8 + c.need);
        EXPECT_TRUE(c.write(&exact.p)) << c.name;
        EXPECT_EQ(exact.p.offset, 8 + c.need) << c.name;

        Pkt k(8 + c.need - 1);
        // The pattern shows whether a refused writer touched the body. In particular the length
        // byte must not be written before the room for the whole value is known.
        memset(k.p.buf + 8, 0x77, c.need - 1);
        EXPECT_FALSE(c.write(&k.p)) << c.name;
        EXPECT_EQ(k.p.offset, 8U) << c.name;
        EXPECT_EQ(Bytes(k.p.buf + 8, k.p.buf + 8 + c.need - 1), Bytes(c.need - 1, 0x77)) << c.name;
        // A false return is all the caller learns from these writers, unlike csAllocBuffer, which
        // raises an error when the room runs out.
        EXPECT_EQ(codGetErrorCode(), 0U) << "writers record nothing";
    }
    std::vector<CodUint8> huge(65536, 1);
    Pkt k(70000);
    CodBytes b = {huge.data(), 65536, 0};
    // The packet has room for the value, so the refusal comes from the two-byte length, whose
    // largest value is 65535.
    EXPECT_FALSE(oxiRowPutBytes(&k.p, &b)) << "no row value carries more than 65535 bytes";
    EXPECT_EQ(k.p.offset, 8U);
}

TEST_F(ProtocolTest, AllocAndPrepareBuffers)
{
    // Twelve body bytes, used up step by step: 4 allocated, 1 + 3 prepared, 4 consumed.
    Pkt k(20);
    CodChar* at = nullptr;
    ASSERT_EQ(csAllocBuffer(&k.p, 4, &at), 0);
    EXPECT_EQ(at, k.p.buf + 8);
    // Eight bytes are left at this point. The failed call must not move the offset, because the
    // steps below go on from 12.
    EXPECT_EQ(csAllocBuffer(&k.p, 9, &at), -1);
    expectError(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, writing bytes exceed the limit of packet size");
    EXPECT_EQ(k.p.offset, 12U);
    // Writes the length byte at 12 and returns the address behind it. The offset moves past all 4
    // bytes at once, so the caller still has to fill in the 3 data bytes.
    ASSERT_TRUE(csRowPrepareBuf(&k.p, 3, &at));
    EXPECT_EQ((CodUint8)k.p.buf[12], 3);
    EXPECT_EQ(at, k.p.buf + 13);
    EXPECT_EQ(k.p.offset, 16U);
    // Four bytes are left, and 4 bytes of data need 5 with the length.
    EXPECT_FALSE(csRowPrepareBuf(&k.p, 4, &at)) << "one byte short";
    EXPECT_EQ(csConsumeBuffer(&k.p, 4), 0);
    EXPECT_EQ(csConsumeBuffer(&k.p, 1), -1);
    codCleanError();
    EXPECT_EQ(k.p.offset, 20U);

    Pkt big(1024);
    // Refused for its length, not for lack of room: the length byte is written before the data and
    // can state 252 at most.
    EXPECT_FALSE(csRowPrepareBuf(&big.p, 253, &at)) << "only the short form";
}

TEST_F(ProtocolTest, BytesWithTrunc)
{
    std::string data(600, 'd');
    for (CodUint32 c = 0; c < data.size(); c++) {
        data[c] = (char)('a' + c % 26);
    }
    // The same rest is passed to one packet after another. Each call moves its data pointer and
    // reduces its size by what it wrote, here 97, 397 and 106 bytes, which add up to 600.
    CodBytes rest = {(CodUint8*)data.data(), 600, 0};
    // 3 bytes of room: nothing.
    Pkt tiny(11);
    EXPECT_FALSE(csRowPutBytesWithTrunc(&tiny.p, &rest));
    EXPECT_EQ(rest.size, 600U);
    // 100 bytes of room: 97 bytes in the short form.
    Pkt a(108);
    // Three bytes are set aside for the longest prefix, so 97 of the 100 are taken. As 97 fits the
    // short form, just one prefix byte is used and two bytes at the end stay free.
    ASSERT_TRUE(csRowPutBytesWithTrunc(&a.p, &rest));
    EXPECT_EQ((CodUint8)a.p.buf[8], 97);
    EXPECT_EQ(a.p.offset, 8U + 98U);
    EXPECT_EQ(rest.size, 503U);
    EXPECT_EQ(rest.data, (CodUint8*)data.data() + 97);
    // 400 bytes of room: 397 in the long form.
    Pkt b(408);
    ASSERT_TRUE(csRowPutBytesWithTrunc(&b.p, &rest));
    // 397 is 0x018D, stored as 8D 01 after the marker. Here the prefix does use all three reserved
    // bytes, so the packet is filled exactly.
    EXPECT_EQ(Bytes(b.p.buf + 8, b.p.buf + 11), Bytes({0xFD, 397 & 0xFF, 397 >> 8}));
    EXPECT_EQ(b.p.offset, 408U);
    EXPECT_EQ(rest.size, 106U);
    // Plenty of room: the rest, exactly.
    Pkt c(1024);
    ASSERT_TRUE(csRowPutBytesWithTrunc(&c.p, &rest));
    EXPECT_EQ((CodUint8)c.p.buf[8], 106);
    // The data continues at 494, which is 97 + 397, so nothing was lost or repeated between the
    // packets.
    EXPECT_EQ(std::string(c.p.buf + 9, 106), data.substr(494));
    EXPECT_EQ(rest.size, 0U);
    // A 32 MiB packet still cuts at the longest row value.
    std::vector<CodUint8> huge(70000, 9);
    CodBytes h = {huge.data(), 70000, 0};
    Pkt d(1 << 20);
    ASSERT_TRUE(csRowPutBytesWithTrunc(&d.p, &h));
    EXPECT_EQ(Bytes(d.p.buf + 8, d.p.buf + 11), Bytes({0xFD, 0xFF, 0xFF}));
    // The 4465 bytes left over have to go in a further value, even though this packet still has
    // plenty of room.
    EXPECT_EQ(h.size, 70000U - 65535U);
}

// The cut around the room left: 4 bytes is the least that takes anything, 255 the most that
// stays in the short form, 256 the least that needs the long form.
TEST_F(ProtocolTest, BytesWithTruncAtTheFormBoundaries)
{
    struct Case {
        CodUint32 room;
        CodUint32 size;
        Bytes prefix;
        CodUint32 taken;
    };
    // The amount taken is the smaller of the size and the room less 3. A room of 255 gives 252 and
    // the short form, 256 gives 253 and the long form. An empty value still writes its length 0
    // and succeeds.
    const Case cases[] = {
        {4, 600, {1}, 1},
        {5, 1, {1}, 1},
        {255, 600, {252}, 252},
        {256, 252, {252}, 252},
        {256, 253, {0xFD, 253, 0}, 253},
        {256, 600, {0xFD, 253, 0}, 253},
        {50, 0, {0}, 0},
    };
    std::string data(600, 0);
    for (CodUint32 i = 0; i < data.size(); i++) {
        data[i] = (char)('A' + i % 50);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "room " << c.room << ", " << c.size << " bytes");
        // Eight guard bytes follow the end of the packet, filled with the same pattern as the
        // unwritten body.
        std::vector<CodUint8> store(8 + c.room + 8, 0x77);
        CsPacket p;
        csInitPacket(&p, reinterpret_cast<CodChar*>(store.data()), 8 + c.room, COD_FALSE);
        csBeginWrite(&p);
        CodBytes rest = {(CodUint8*)data.data(), c.size, 0};
        ASSERT_TRUE(csRowPutBytesWithTrunc(&p, &rest));
        CodUint32 len = (CodUint32)c.prefix.size() + c.taken;
        EXPECT_EQ(p.offset, 8 + len);
        EXPECT_EQ(Bytes(store.begin() + 8, store.begin() + 8 + c.prefix.size()), c.prefix);
        EXPECT_EQ(std::string((char*)store.data() + 8 + c.prefix.size(), c.taken), data.substr(0, c.taken));
        // Covers both the free bytes inside the packet and the guard behind it, so a copy that
        // writes whole words past the value is caught.
        EXPECT_EQ(Bytes(store.begin() + 8 + len, store.end()), Bytes(store.size() - 8 - len, 0x77));
        EXPECT_EQ(rest.data, (CodUint8*)data.data() + c.taken);
        EXPECT_EQ(rest.size, c.size - c.taken);
    }
}

TEST_F(ProtocolTest, PlainReaders)
{
    for (CodBool swap : {COD_FALSE, COD_TRUE}) {
        Pkt k(64, swap);
        // The leading single byte puts the wider values at odd offsets, so the readers must not
        // rely on alignment. The sizes 1, 2, 4, 8 and 1 add up to the 16 bytes loaded.
        k.load({0xFE, 0x01, 0x02, 0x01, 0x02, 0x03, 0x04, 1, 2, 3, 4, 5, 6, 7, 8, 0x80});
        CodInt8 i8;
        CodUint16 u16;
        CodUint32 u32;
        CodUint64 u64;
        CodUint8 u8;
        ASSERT_EQ(csReadInt8(&k.p, &i8), 0);
        EXPECT_EQ(i8, -2);
        ASSERT_EQ(csReadUint16(&k.p, &u16), 0);
        // The bytes 01 02 read as they stand give 0x0201 on a little-endian machine; turned they
        // give 0x0102.
        EXPECT_EQ(u16, swap ? 0x0102 : 0x0201);
        ASSERT_EQ(csReadUint32(&k.p, &u32), 0);
        EXPECT_EQ(u32, swap ? 0x01020304U : 0x04030201U);
        ASSERT_EQ(csReadUint64(&k.p, &u64), 0);
        EXPECT_EQ(u64, swap ? 0x0102030405060708ULL : 0x0807060504030201ULL);
        ASSERT_EQ(csReadUint8(&k.p, &u8), 0);
        EXPECT_EQ(u8, 0x80);
        // Succeeds because the reads above have used up the whole body.
        EXPECT_EQ(csReadEOF(&k.p), 0);
    }
}

TEST_F(ProtocolTest, ReadersStopAtTheEnd)
{
    // Three body bytes: every wider read fails with 410 and leaves offset alone.
    struct Case {
        const char* name;
        CodResult (*read)(CsPacket*);
    };
    const Case cases[] = {
        {"int32", [](CsPacket* p) { CodInt32 v; return csReadInt32(p, &v); }},
        {"uint32", [](CsPacket* p) { CodUint32 v; return csReadUint32(p, &v); }},
        {"int64", [](CsPacket* p) { CodInt64 v; return csReadInt64(p, &v); }},
        {"uint64", [](CsPacket* p) { CodUint64 v; return csReadUint64(p, &v); }},
        {"data 4", [](CsPacket* p) { CodChar* d; return csReadData(p, 4, &d); }},
        {"data huge", [](CsPacket* p) { CodChar* d; return csReadData(p, 0xFFFFFFFFU, &d); }},
    };
    for (const Case& c : cases) {
        Pkt k(64);
        k.load({1, 2, 3});
        EXPECT_EQ(c.read(&k.p), -1) << c.name;
        expectError(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, reading bytes exceed the packet actual size");
        EXPECT_EQ(k.p.offset, 8U) << c.name;
    }
    Pkt k(64);
    k.load({1, 2, 3});
    CodInt16 v16;
    CodChar* d;
    // After the refusals above, the same three bytes can be read as 2 and 1, and the next read
    // fails with the offset still at 11.
    EXPECT_EQ(csReadInt16(&k.p, &v16), 0);
    EXPECT_EQ(csReadData(&k.p, 1, &d), 0);
    EXPECT_EQ(*d, 3);
    CodInt8 v8;
    EXPECT_EQ(csReadInt8(&k.p, &v8), -1);
    codCleanError();
    EXPECT_EQ(k.p.offset, 11U);

    // A head that claims more than the buffer: reads stop at the buffer.
    Pkt lying(16);
    // The buffer holds 8 body bytes, whatever the head says. The limit has to be the smaller of
    // the two sizes.
    lying.p.head->size = 1000;
    csBeginRead(&lying.p);
    EXPECT_EQ(csReadData(&lying.p, 8, &d), 0);
    EXPECT_EQ(csReadInt8(&lying.p, &v8), -1);
    codCleanError();
    // A head below 8: nothing to read, nothing wraps.
    Pkt shortHead(64);
    // A size of 3 less the 8 bytes of the head would wrap to a huge unsigned number and let reads
    // run far past the packet.
    shortHead.p.head->size = 3;
    csBeginRead(&shortHead.p);
    EXPECT_EQ(csReadInt8(&shortHead.p, &v8), -1);
    codCleanError();
    CodBytes b;
    CodBool isNull;
    EXPECT_FALSE(csRowGetData(&shortHead.p, &b, &isNull));
}

TEST_F(ProtocolTest, ReadEOF)
{
    Pkt k(64);
    k.load({1, 2});
    CodInt8 v;
    ASSERT_EQ(csReadInt8(&k.p, &v), 0);
    // Fails while a byte is unread, but does not consume it: the next read still gets the second
    // byte.
    EXPECT_EQ(csReadEOF(&k.p), -1);
    expectError(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, packet EOF expected but missing");
    ASSERT_EQ(csReadInt8(&k.p, &v), 0);
    EXPECT_EQ(csReadEOF(&k.p), 0);
}

TEST_F(ProtocolTest, RowReaders)
{
    // 3 "abc", NULL, stream, long form of 2 bytes (length as stored), empty, int32 1.
    Pkt k(64, COD_TRUE);
    // In a diffEndian packet, so it shows which lengths and values the row readers turn: none of
    // them.
    k.load({3, 'a', 'b', 'c', 0xFF, 0xFE, 0xFD, 2, 0, 'x', 'y', 0, 4, 0, 0, 0, 1});
    CodBytes b;
    // Both flags start as true, so the reader has to clear them and cannot just leave them alone.
    CodBool isNull = COD_TRUE;
    CodBool isStream = COD_TRUE;
    ASSERT_TRUE(csRowGetDataWithStream(&k.p, &b, &isNull, &isStream));
    EXPECT_EQ(std::string((char*)b.data, b.size), "abc");
    EXPECT_FALSE(isNull);
    EXPECT_FALSE(isStream);
    // No copy is made, so the bytes are valid for as long as the packet's buffer lives and is not
    // overwritten.
    EXPECT_EQ(b.data, (CodUint8*)k.p.buf + 9) << "points into the packet";
    ASSERT_TRUE(csRowGetDataWithStream(&k.p, &b, &isNull, &isStream));
    EXPECT_TRUE(isNull);
    EXPECT_FALSE(isStream);
    ASSERT_TRUE(csRowGetDataWithStream(&k.p, &b, &isNull, &isStream));
    EXPECT_FALSE(isNull);
    EXPECT_TRUE(isStream);
    EXPECT_EQ(b.size, 0U);
    ASSERT_TRUE(csRowGetData(&k.p, &b, &isNull));
    // Stored as 02 00 and read as 2. Had the length been turned, it would be 512 and run past the
    // packet.
    EXPECT_EQ(std::string((char*)b.data, b.size), "xy") << "the long form's length is taken as stored";
    ASSERT_TRUE(csRowGetData(&k.p, &b, &isNull));
    EXPECT_EQ(b.size, 0U);
    EXPECT_FALSE(isNull);
    ASSERT_TRUE(csRowGetData(&k.p, &b, &isNull));
    // The four bytes come back in the peer's order, so the caller has to turn integers from a row
    // itself.
    EXPECT_EQ(Bytes(b.data, b.data + b.size), Bytes({0, 0, 0, 1})) << "row values are used as received";
    // False has two meanings: the end of the packet, with no error recorded, or a cut value, with
    // one. A caller has to look at the error code to tell them apart.
    EXPECT_FALSE(csRowGetData(&k.p, &b, &isNull)) << "end of packet";
    EXPECT_EQ(codGetErrorCode(), 0U) << "the end is no error";
    EXPECT_EQ(csReadEOF(&k.p), 0);
}

TEST_F(ProtocolTest, RowReadersRefuseCutValues)
{
    const Bytes cut[] = {
        {5, 'a', 'b'},     // short form longer than the rest
        {0xFD},            // long form without its length
        {0xFD, 0x01},      // half a length
        {0xFD, 3, 0, 'a'}, // long form longer than the rest
    };
    for (const Bytes& body : cut) {
        Pkt k(64);
        k.load(body);
        CodBytes b;
        CodBool isNull;
        EXPECT_FALSE(csRowGetData(&k.p, &b, &isNull));
        expectError(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, reading bytes exceed the packet actual size");
        // The offset goes back to the start of the value, although its first byte had to be read
        // to find the length.
        EXPECT_EQ(k.p.offset, 8U);
    }
}

TEST_F(ProtocolTest, WrittenRowsReadBack)
{
    std::string s253(253, 'q');
    Pkt k(1024);
    CodBytes in = {(CodUint8*)s253.data(), 253, 0};
    ASSERT_TRUE(oxiRowPutBytes(&k.p, &in));
    ASSERT_TRUE(oxiRowPutNull(&k.p));
    // Stores the size that csBeginRead takes its limit from. Without this step the head would
    // still hold the zero left by csBeginWrite and nothing could be read.
    csEndWrite(&k.p);
    csBeginRead(&k.p);
    CodBytes out;
    CodBool isNull;
    ASSERT_TRUE(csRowGetData(&k.p, &out, &isNull));
    EXPECT_EQ(std::string((char*)out.data, out.size), s253);
    ASSERT_TRUE(csRowGetData(&k.p, &out, &isNull));
    EXPECT_TRUE(isNull);
    EXPECT_EQ(csReadEOF(&k.p), 0);
}

TEST_F(ProtocolTest, SkipInfo)
{
    // Warning acknowledgement: line 1, column 2, code 3, message "hello", then a body byte.
    Bytes record = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 5, 0, 0, 0, 'h', 'e', 'l', 'l', 'o', 0x42};
    Pkt k(64);
    k.load(record);
    k.p.head->result = 1;
    // An arbitrary position, to show that the skip is counted from the start of the body and not
    // from where reading stopped.
    k.p.offset = 30;
    ASSERT_EQ(csSkipInfo(&k.p), 0);
    EXPECT_EQ(k.p.offset, 29U);

    Pkt swapped(64, COD_TRUE);
    Bytes big = record;
    // Turns just the message length, bytes 12 to 15. The other three integers have no bearing on
    // the skip, so they keep their order.
    big[12] = 0;
    big[15] = 5;
    swapped.load(big);
    swapped.p.head->result = 1;
    ASSERT_EQ(csSkipInfo(&swapped.p), 0);
    EXPECT_EQ(swapped.p.offset, 29U) << "the message length is turned";

    Pkt plain(64);
    plain.load(record);
    // The result is 0 here, so the same bytes are not taken as a record and the offset returns to
    // 8.
    plain.p.offset = 20;
    ASSERT_EQ(csSkipInfo(&plain.p), 0);
    EXPECT_EQ(plain.p.offset, 8U) << "success: the body starts at 8";

    Pkt error(64);
    error.load(record);
    // A failed result carries no warning record either. The call still succeeds and leaves the
    // body to be read from the start.
    error.p.head->result = -1;
    ASSERT_EQ(csSkipInfo(&error.p), 0);
    EXPECT_EQ(error.p.offset, 8U);

    Bytes lying = record;
    // The message claims 200 bytes while 6 follow the length. The call must fail and leave the
    // offset at 13, although it looks at the record from offset 8.
    lying[12] = 200;
    Pkt bad(64);
    bad.load(lying);
    bad.p.head->result = 1;
    bad.p.offset = 13;
    EXPECT_EQ(csSkipInfo(&bad.p), -1);
    expectError(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, reading bytes exceed the packet actual size");
    EXPECT_EQ(bad.p.offset, 13U);

    Pkt shortRecord(64);
    // Ten bytes are fewer than the 16 that come before the message, so the length itself cannot be
    // read.
    shortRecord.load(Bytes(record.begin(), record.begin() + 10));
    shortRecord.p.head->result = 1;
    EXPECT_EQ(csSkipInfo(&shortRecord.p), -1);
    codCleanError();
}

TEST_F(ProtocolTest, ReverseHelpers)
{
    // These reverse the bytes whatever the packet's order is; testing diffEndian is left to the
    // callers.
    EXPECT_EQ(csReverseInt16(0x0102), 0x0201);
    EXPECT_EQ(csReverseInt32(0x01020304U), 0x04030201U);
    EXPECT_EQ(csReverseInt64(0x0102030405060708ULL), 0x0807060504030201ULL);
}

}  // namespace
