// The LOB request's compact and full forms and the LOB acknowledgement, byte for byte as written
// out by hand from the wire layout, for both server byte orders; the decoding of a LOB column
// value into a locator by protocol version; the read piece of a packet.
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "error/oxi_oxs_errors.h"
#include "qac_lob_internal.h"
#include "qac_lob_rw_internal.h"

namespace {

// Each byte becomes two upper-case digits, high nibble first, so 0x1D gives "1D". The cast to an
// unsigned byte comes before the shift because a negative character would index outside digits.
std::string hex(const CodChar* p, size_t n)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < n; i++) {
        CodUint8 c = CodUint8(p[i]);
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// The inverse of hex, taking two digits per byte. A lone digit at the end is dropped and an empty
// string gives no bytes; std::stoul throws if a pair does not start with a hex digit.
std::vector<CodUint8> unhex(const std::string& h)
{
    std::vector<CodUint8> out;
    for (size_t i = 0; i + 1 < h.size(); i += 2) {
        out.push_back(CodUint8(std::stoul(h.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// The count is in bytes, not digits: zeros(2) is "0000". Expected strings can therefore be added
// up in wire bytes.
std::string zeros(size_t bytes)
{
    return std::string(bytes * 2, '0');
}

// Holds one environment, one connection and one CLOB locator per test. Tests change the
// connection's version, byte order or packet size directly, then either prepare a request and
// compare body(), or place a reply with ack() and decode it into loc_.
class LobWireTest : public CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        env_ = newEnv();
        conn_ = newConn(env_);
        conn_->attr.packetSize = 4096;
        conn_->attr.csn = 1;
        conn_->connVer = CONN_VER_9;
        ASSERT_EQ(qacLobDescAlloc(conn_, QAC_SQLT_CLOB, &loc_), 0) << codGetLastErrorMsg();
    }
    void TearDown() override
    {
        // Released in the reverse of the order in SetUp: the locator was allocated on the
        // connection, and the connection was made from the environment.
        qacLobDescFree2(loc_);
        qacFreeConn(conn_);
        qacFreeEnv(env_);
        CliTest::TearDown();
    }
    // The body written into the LOB packet.
    std::string body() const { return hex(conn_->lobPacket->buf + 8, conn_->lobPacket->offset - 8); }
    // Puts an acknowledgement (body given in hex) into the LOB packet as the link leaves it.
    void ack(const std::string& bodyHex, CodUint8 cmd = CMD_LOB)
    {
        // A packet left by an earlier call is reused, so a test that changes the link settings and
        // wants a new packet must free the old one and null the pointer first.
        if (conn_->lobPacket == nullptr) {
            ASSERT_EQ(qacAllocPacket(conn_, &conn_->lobPacket), 0);
        }
        std::vector<CodUint8> b = unhex(bodyHex);
        CsPacket* p = conn_->lobPacket;
        csBeginWrite(p);
        memcpy(p->buf + 8, b.data(), b.size());
        // The size counts the 8 header bytes as well as the body, and it is what marks the end of
        // the reply: a 2-byte body gives 10. Setting offset to 8 then makes reading start at the
        // first body byte.
        p->head->size = CodUint32(8 + b.size());
        p->head->cmd = cmd;
        p->offset = 8;
    }

    QacEnv* env_ = nullptr;
    QacConnection* conn_ = nullptr;
    QacLobLocator* loc_ = nullptr;
};

// The number fields have distinct bytes, so a swap would show. Both diffEndian settings expect the
// same body, which shows that the request is not converted to the server's order.
TEST_F(LobWireTest, CompactFormCarriesTheLocatorsLengthOrZerosByVersionInTheClientsOrder)
{
    struct Case {
        CodUint32 connVer;
        bool diffEndian;
        CodUint8 locLen;  // 255: none received yet
        std::string expected;
    };
    // opr 2 (read), bits 0, type 29, locLen, reqLen 0x12345678, offset 0x0102030405060708.
    const std::string fields = "78563412" "0807060504030201";
    // With 255 the length byte comes from the version: 0x48 (72) for CONN_VER_INIT, 0x50 (80) for
    // the later two. A known length of 20 is sent as 0x14 with just 20 locator bytes, here AB and
    // 19 zeros.
    const Case cases[] = {
        {CONN_VER_9, false, 255, "02001D50" + fields + zeros(80)},
        {CONN_VER_9, true, 255, "02001D50" + fields + zeros(80)},
        {CONN_VER_INIT, false, 255, "02001D48" + fields + zeros(72)},
        {CONN_VER_2, false, 255, "02001D50" + fields + zeros(80)},
        {CONN_VER_9, false, 20, "02001D14" + fields + "AB" + zeros(19)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.connVer << " diffEndian " << c.diffEndian);
        qacFreePacket(conn_, conn_->lobPacket);
        conn_->lobPacket = nullptr;
        conn_->connVer = c.connVer;
        conn_->link.diffEndian = c.diffEndian;
        memset(loc_->locator, 0, sizeof(loc_->locator));
        loc_->locLen = c.locLen;
        if (c.locLen != 255) {
            loc_->locator[0] = 0xAB;
        }
        ASSERT_EQ(qacLobPacketPrepare(conn_, loc_, LOB_READ, 0x0102030405060708ULL, 0x12345678U, 0), 0);
        EXPECT_EQ(body(), c.expected);
        // 24 is the 8-byte header plus 16 bytes of fixed fields; the rest is the locator. An
        // 80-byte locator ends at 104, a 20-byte one at 44.
        EXPECT_EQ(conn_->lobPacket->offset, 24U + (c.expected.size() / 2 - 16));
    }
}

// Unlike the compact form, this one ignores the locator's own length: locLen is 72, yet the length
// byte is 0x50 and 80 bytes follow. The three flags map to bits 1, 2 and 4, so all set gives 07.
TEST_F(LobWireTest, FullFormAlwaysCarriesEightyLocatorBytesAndItsBits)
{
    struct Case {
        CodBool dataIsLob, isStream, isCharReq;
        std::string bits;
    };
    const Case cases[] = {{0, 0, 0, "00"}, {1, 0, 0, "01"}, {0, 1, 0, "02"}, {0, 0, 1, "04"}, {1, 1, 1, "07"}};
    loc_->locLen = 72;
    loc_->locator[0] = 1;
    loc_->locator[79] = 0xEE;  // beyond the locator's own length, still sent
    for (const Case& c : cases) {
        ASSERT_EQ(qacLobPacketPrepare2(conn_, loc_, LOB_WRITE, ~0ULL, 80, c.dataIsLob, c.isStream, c.isCharReq), 0);
        // The locator part is 01, 78 zeros and EE, which makes 80 bytes. The packet is not freed
        // between cases, so an unchanged body and offset also show that a new request starts over
        // rather than appending.
        EXPECT_EQ(body(), "04" + c.bits + "1D50" "50000000" "FFFFFFFFFFFFFFFF" "01" + zeros(78) + "EE");
        EXPECT_EQ(conn_->lobPacket->offset, 104U);
    }
}

// With no locator length received, the version 9 form needs 8 + 16 + 80 = 104 bytes, more than the
// 64 set here.
TEST_F(LobWireTest, RequestThatDoesNotFitThePacketIs410)
{
    conn_->attr.packetSize = 64;
    EXPECT_EQ(qacLobPacketPrepare(conn_, loc_, LOB_GET_LEN, 0, 0, 0), -1);
    EXPECT_EQ(codGetErrorCode(), 410u);
    EXPECT_STREQ(codGetLastErrorMsg(), "protocol error, writing bytes exceed the limit of packet size");
}

// Just the 4-byte data size and the 8-byte amount differ between the two bodies. The single bytes,
// the locator and the data are the same in either order.
TEST_F(LobWireTest, AcknowledgementInEitherServerOrder)
{
    const std::string locator = "01" "1D" "5A4C" + zeros(76);
    struct Case {
        bool diffEndian;
        std::string body;
    };
    // locator length 80, flags 1 (data follows), 2 unread bytes, data size 3, amount 10.
    const Case cases[] = {
        {false, "50" "01" "FFFF" "03000000" "0A00000000000000" + locator + "616263"},
        {true, "50" "01" "FFFF" "00000003" "000000000000000A" + locator + "616263"},
    };
    for (const Case& c : cases) {
        // Dropping the old packet makes ack() allocate another after diffEndian has been set for
        // this case.
        qacFreePacket(conn_, conn_->lobPacket);
        conn_->lobPacket = nullptr;
        conn_->link.diffEndian = c.diffEndian;
        ack(c.body);
        CodBytes data{};
        CodUint64 amt = 0;
        ASSERT_EQ(qacLobProcessAck(conn_, loc_, &data, &amt, LOB_WRITE), 0) << codGetLastErrorMsg();
        EXPECT_EQ(amt, 10u);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(data.data), data.size), "abc");
        // A write's acknowledgement replaces the locator.
        EXPECT_EQ(loc_->locLen, 80);
        EXPECT_EQ(loc_->innerType, 1);
        EXPECT_EQ(loc_->locator[2], 'Z');
    }
}

// The reply carries 72 bytes (0x48) on a version 9 connection, where 80 is the usual length, and
// is still accepted. The inner type comes from the locator's first byte, and csn from the
// connection's value of 1 set in SetUp.
TEST_F(LobWireTest, TemporaryCreationStoresTheLocatorOfAnyVersionLength)
{
    ack("48" "00" "0000" "00000000" "0000000000000000" "01" + zeros(71));
    // Starts at 1 so that the final check for 0 proves the amount was written from the reply.
    CodUint64 amt = 1;
    ASSERT_EQ(qacLobProcessAck(conn_, loc_, nullptr, &amt, LOB_TMP_CREATE), 0) << codGetLastErrorMsg();
    EXPECT_EQ(loc_->locLen, 72);
    EXPECT_TRUE(loc_->isValid);
    EXPECT_EQ(loc_->innerType, QAC_LOB_LOCATOR_TEMP);
    EXPECT_EQ(loc_->csn, 1u);
    EXPECT_EQ(amt, 0u);
}

TEST_F(LobWireTest, BadAcknowledgementsAreRefused)
{
    loc_->locLen = 80;
    loc_->locator[0] = 1;
    const std::string head = "0000000000000000";
    struct Case {
        const char* what;
        CodUint8 cmd;
        std::string body;
        CodUint8 opr;
        CodUint32 code;
        const char* message;
    };
    // Each body breaks one rule and is otherwise well formed, so the message identifies the check
    // that fired. The 81-byte locator (0x51) is present in full, for example, so it fails on
    // length and not on the packet's end. In the 2211 case the reply's locator starts with 02
    // while loc_ starts with 01.
    const Case cases[] = {
        {"another command", CMD_FETCH, "00000000" "00000000" + head, LOB_GET_LEN, 410,
         "protocol error, invalid lob packet"},
        {"locator past the packet", CMD_LOB, "50000000" "00000000" + head + "01", LOB_GET_LEN, 410,
         "protocol error, reading bytes exceed the packet actual size"},
        {"data past the packet", CMD_LOB, "00010000" "05000000" + head + "6162", LOB_READ, 410,
         "protocol error, reading bytes exceed the packet actual size"},
        {"body cut short", CMD_LOB, "0000", LOB_GET_LEN, 410,
         "protocol error, reading bytes exceed the packet actual size"},
        {"locator longer than 80 bytes", CMD_LOB, "51000000" "00000000" + head + zeros(81), LOB_WRITE, 410,
         "protocol error, invalid lob locator length"},
        {"another LOB named", CMD_LOB, "02000000" "00000000" + head + "0200", LOB_GET_LEN, 2211,
         "invalid lob locator"},
        {"temporary without a locator", CMD_LOB, "00000000" "00000000" + head, LOB_TMP_CREATE, 410,
         "protocol error, invalid lob locator length"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the previous case's error, so the code and message checked below belong to this
        // call.
        codCleanError();
        ack(c.body, c.cmd);
        CodUint64 amt = 0;
        CodBytes data{};
        EXPECT_EQ(qacLobProcessAck(conn_, loc_, &data, &amt, c.opr), -1);
        EXPECT_EQ(codGetErrorCode(), c.code);
        EXPECT_STREQ(codGetLastErrorMsg(), c.message);
        EXPECT_EQ(loc_->locator[0], 1);  // the locator stays as it was
    }
}

// loc_ is reused from case to case, so decoding has to overwrite what the previous value left,
// such as a length or an inner type.
TEST_F(LobWireTest, ColumnValueDecodesByProtocolVersion)
{
    // Length 0x1234 in bytes 72-79, little-endian as row values travel.
    std::string locator = "00" "1D" "5A4C" + zeros(68) + "3412000000000000";
    // The same locator with 03 as its first byte, the byte that innerType is read from.
    std::string inRow = "03" + locator.substr(2);
    struct Case {
        CodUint32 connVer;
        std::string value;  // prefetch length, locator length (client order), bytes
        CodUint64 length;
        CodUint8 locLen;
        CodUint8 innerType;
        CodUint8 flag;
    };
    // From CONN_VER_2 on, the length comes from the locator even when data is prefetched: 0x1234,
    // not 3. Under CONN_VER_INIT it stays unknown, even for an 80-byte locator, unless the inner
    // type is 3, where the prefetched size of 2 is used. Without a locator the prefetched size, 3,
    // is the length. In flag, 2 goes with prefetched data and 4 with a locator, so both give 6.
    const Case cases[] = {
        {CONN_VER_9, "0000" "5000" + locator, 0x1234, 80, 0, 4},
        {CONN_VER_2, "0300" "5000" "616263" + locator, 0x1234, 80, 0, 6},
        {CONN_VER_INIT, "0000" "4800" + locator.substr(0, 144), QAC_LOB_LENGTH_UNKNOWN, 72, 0, 4},
        {CONN_VER_INIT, "0200" "4800" "6162" + inRow.substr(0, 144), 2, 72, 3, 6},
        {CONN_VER_INIT, "0000" "5000" + locator, QAC_LOB_LENGTH_UNKNOWN, 80, 0, 4},
        {CONN_VER_9, "0300" "0000" "616263", 3, QAC_LOB_LOC_LEN_NONE, QAC_LOB_INNER_UNKNOWN, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.substr(0, 8));
        conn_->connVer = c.connVer;
        std::vector<CodUint8> v = unhex(c.value);
        ASSERT_EQ(qacLobDecodeColumn(conn_, v.data(), CodUint32(v.size()), QAC_SQLT_CLOB, loc_), 0)
            << codGetLastErrorMsg();
        EXPECT_TRUE(loc_->isValid);
        EXPECT_EQ(loc_->length, c.length);
        EXPECT_EQ(loc_->locLen, c.locLen);
        EXPECT_EQ(loc_->innerType, c.innerType);
        EXPECT_EQ(loc_->flag, c.flag);
        EXPECT_EQ(loc_->csn, 1u);
        EXPECT_EQ(loc_->chunkSize, 0xFFFF);
    }
}

TEST_F(LobWireTest, ColumnValueWithABadLocatorLengthIsRefusedAndChangesNothing)
{
    struct Case {
        CodUint32 connVer;
        std::string value;
        const char* message;
    };
    // The first four fail on the locator length although its bytes are present. The fifth
    // announces 5 prefetched bytes but holds 2, and the last ends halfway through the 2-byte
    // locator length.
    const Case cases[] = {
        {CONN_VER_9, "0000" "5100" + zeros(81), "protocol error, invalid lob locator length"},
        {CONN_VER_INIT, "0000" "5100" + zeros(81), "protocol error, invalid lob locator length"},
        // From CONN_VER_2 on the length lies in bytes 72-79: a shorter locator has none.
        {CONN_VER_2, "0000" "4800" + zeros(72), "protocol error, invalid lob locator length"},
        {CONN_VER_9, "0000" "0100" "00", "protocol error, invalid lob locator length"},
        {CONN_VER_9, "0500" "0000" "6162", "protocol error, reading bytes exceed the packet actual size"},
        {CONN_VER_9, "0000" "50", "protocol error, reading bytes exceed the packet actual size"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.substr(0, 8));
        codCleanError();
        conn_->connVer = c.connVer;
        std::vector<CodUint8> v = unhex(c.value);
        EXPECT_EQ(qacLobDecodeColumn(conn_, v.data(), CodUint32(v.size()), QAC_SQLT_CLOB, loc_), -1);
        EXPECT_EQ(codGetErrorCode(), 410u);
        EXPECT_STREQ(codGetLastErrorMsg(), c.message);
        // No case here decodes successfully, so these are still the values loc_ had after its
        // allocation in SetUp.
        EXPECT_FALSE(loc_->isValid);
        EXPECT_EQ(loc_->locLen, QAC_LOB_LOC_LEN_NONE);
        EXPECT_EQ(loc_->length, QAC_LOB_LENGTH_UNKNOWN);
    }
}

// The piece is the number of whole chunks in the packet less one, times the chunk size. If that is
// nothing, or more than the packet size less 104, the packet size less 104 is used; 104 is the
// 8-byte header, 16 bytes of fields and an 80-byte locator.
TEST_F(LobWireTest, ReadPieceIsWholeChunksLeavingOneChunkOfRoom)
{
    struct Case {
        CodUint32 packetSize;
        CodUint16 chunk;
        CodUint32 piece;
    };
    // 131072 / 8000 is 16 whole chunks, less one is 15. For a chunk of 64 the rule gives 2047 * 64
    // = 131008, above the limit of 130968, so the limit is taken. A chunk as large as the packet
    // leaves 1 - 1 = 0 chunks and takes the limit too.
    const Case cases[] = {
        {131072, 8192, 8192 * 15},
        {131072, 8000, 8000 * 15},
        {65536, 65534, 65536 - 104},  // no whole chunk would be left
        {131072, 64, 131072 - 104},   // would crowd out the acknowledgement's own fields
        {4096, 8192, 4096 - 104},     // a chunk larger than the packet
        {8192, 8192, 8192 - 104},
    };
    for (const Case& c : cases) {
        conn_->attr.packetSize = c.packetSize;
        EXPECT_EQ(qacLobPieceSize(conn_, c.chunk), c.piece);
    }
}

}  // namespace
