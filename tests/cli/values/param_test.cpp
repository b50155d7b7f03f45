// Parameter rows as they go into an execute request: golden bytes of every encoder to a little-
// and a big-endian server, the text and byte lengths and their forms, long values streamed after
// the row across packets, rows continued in the next packet, the implicit upload and the errors.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "number/oxi_number.h"
#include "number/oxi_number_data.h"
#include "values_fixture.h"

namespace {

// The packets execute sent while a stream was written: body bytes and the more-data bit.
struct Sent {
    std::string body;
    bool more;
};

std::vector<Sent> gSent;

QacResult captureExecute(QacStatement*, CsPacket* req, CsPacket*, CodBool moreData, CodBool)
{
    gSent.push_back({std::string(req->buf + CS_PACKET_HEAD_SIZE, req->offset - CS_PACKET_HEAD_SIZE), moreData != 0});
    csBeginWrite(req);
    return 0;
}

class ParamTest : public ValuesTest {
protected:
    void SetUp() override
    {
        ValuesTest::SetUp();
        gQacConvOps.qacRequestExecute = captureExecute;
        gSent.clear();
    }
    // Binds parameter id (from 1) and counts it.
    void bind(CodUint16 id, CodUint32 type, void* value, CodInt32 size, CodInt32* ind = nullptr,
              QacParamDirection dir = QAC_PARAM_INPUT)
    {
        ASSERT_EQ(qacBindParameter(stmt_, id, dir, type, value, size, size, ind), 0) << codGetLastErrorMsg();
        if (stmt_->attr.paramCount < id) {
            stmt_->attr.paramCount = id;
        }
    }
    QacParam* param(CodUint32 i) { return static_cast<QacParam*>(listGet(stmt_->params, i)); }
    // Writes row `row` into p; the answer, with the resume position in id_ and the full flag in full_.
    QacResult put(PacketBuf& p, CodUint32 row, CodBool batch = COD_FALSE)
    {
        return qacPutParamRowEx(stmt_, &p.packet, row, &id_, &full_, batch);
    }
    // One row into a fresh packet of each byte order: its body as hexadecimal.
    std::string rowHex(bool bigEndian, CodUint32 row = 0)
    {
        PacketBuf p(4096, bigEndian);
        id_ = 0;
        for (CodUint32 i = 0; i < stmt_->params->count; i++) {
            param(i)->paramAssist = QacParamAssist{};  // as execute clears them
        }
        EXPECT_EQ(put(p, row), 0) << codGetLastErrorMsg();
        EXPECT_FALSE(full_);
        return p.bodyHex();
    }
    // Row r after rows 0 to r-1, so that each read position is where row r finds it, into a
    // packet of `room` bytes; the read positions after it into offsets.
    std::string rowAfterTheOthers(CodUint32 r, CodUint32 room, std::vector<CodUint32>* offsets)
    {
        CodUint32 count = stmt_->attr.paramCount;
        for (CodUint32 i = 0; i < count; i++) {
            param(i)->paramAssist = QacParamAssist{};
        }
        PacketBuf lead(65536);
        id_ = 0;
        for (CodUint32 k = 0; k < r; k++) {
            EXPECT_EQ(put(lead, k), 0) << codGetLastErrorMsg();
        }
        PacketBuf p(CS_PACKET_HEAD_SIZE + room);
        id_ = 0;
        EXPECT_EQ(put(p, r), 0) << codGetLastErrorMsg();
        EXPECT_FALSE(full_);
        offsets->clear();
        for (CodUint32 i = 0; i < count; i++) {
            offsets->push_back(param(i)->paramAssist.bindOffset);
        }
        return p.body();
    }
    // Rows 1 to rows-1 written into a packet with room for their longest form and into one of
    // exactly their bytes, where every value asks for its room: the same bytes and read positions.
    void expectOnceAsEach(CodUint32 rows)
    {
        for (CodUint32 r = 1; r < rows; r++) {
            SCOPED_TRACE(r);
            std::vector<CodUint32> onceOffsets;
            std::vector<CodUint32> eachOffsets;
            std::string once = rowAfterTheOthers(r, 8000, &onceOffsets);
            std::string each = rowAfterTheOthers(r, static_cast<CodUint32>(once.size()), &eachOffsets);
            EXPECT_EQ(hexOf(once), hexOf(each));
            EXPECT_EQ(onceOffsets, eachOffsets);
        }
    }
    CodUint16 id_ = 0;
    CodBool full_ = COD_FALSE;
};

TEST_F(ParamTest, FixedValuesInTheServersByteOrder)
{
    struct Case {
        CodUint32 type;
        std::string value;  // the caller's element, as the client holds it
        const char* little;
        const char* big;
    } cases[] = {
        {QAC_SQLT_BOOL, "\x01", "0101", "0101"},
        {QAC_SQLT_TINYINT, "\xFE", "01FE", "01FE"},
        {QAC_SQLT_UTINYINT, "\x80", "0180", "0180"},
        {QAC_SQLT_SMALLINT, "\x02\x01", "020201", "020102"},
        {QAC_SQLT_USMALLINT, "\x02\x01", "020201", "020102"},
        {QAC_SQLT_CURSOR, "\x07\x00", "020700", "020007"},
        {QAC_SQLT_INTEGER, std::string("\x01\x00\x00\x00", 4), "0401000000", "0400000001"},
        {QAC_SQLT_UINTEGER, std::string("\x01\x02\x03\x04", 4), "0401020304", "0404030201"},
        {QAC_SQLT_YM_INTERVAL, std::string("\x0C\x00\x00\x00", 4), "040C000000", "040000000C"},
        {QAC_SQLT_BIGINT, std::string("\x01\x00\x00\x00\x00\x00\x00\x00", 8), "080100000000000000",
         "080000000000000001"},
        {QAC_SQLT_UBIGINT, std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8), "080102030405060708",
         "080807060504030201"},
        {QAC_SQLT_DATE, std::string("\x01\x00\x00\x00\x00\x00\x00\x02", 8), "080100000000000002",
         "080200000000000001"},
        {QAC_SQLT_SHORTTIME, std::string("\x10\x00\x00\x00\x00\x00\x00\x00", 8), "081000000000000000",
         "080000000000000010"},
        {QAC_SQLT_DS_INTERVAL, std::string("\xFF\x00\x00\x00\x00\x00\x00\x00", 8), "08FF00000000000000",
         "0800000000000000FF"},
        // Floats travel as the client holds them, whatever the server's order.
        {QAC_SQLT_FLOAT, std::string("\x00\x00\x80\x3F", 4), "040000803F", "040000803F"},
        {QAC_SQLT_DOUBLE, std::string("\x00\x00\x00\x00\x00\x00\xF0\x3F", 8), "08000000000000F03F",
         "08000000000000F03F"},
        // Time stamps: the 64-bit stamp only; with a zone, the bias after it (11 bytes in all).
        {QAC_SQLT_TIMESTAMP, std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00", 12),
         "080100000000000000", "080000000000000001"},
        {QAC_SQLT_TIMESTAMP_LTZ, std::string("\x02\x00\x00\x00\x00\x00\x00\x00\x05\x00\x00\x00", 12),
         "080200000000000000", "080000000000000002"},
        {QAC_SQLT_TIMESTAMP_TZ, std::string("\x01\x00\x00\x00\x00\x00\x00\x00\xC4\xFF\x00\x00", 12),
         "0A0100000000000000C4FF", "0A0000000000000001FFC4"},
        {QAC_SQLT_ROWID,
         std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x02\x00\x00\x00\x00\x00\x00\x00", 16),
         "1001000000000000000200000000000000", "1000000000000000010000000000000002"},
    };
    for (const Case& c : cases) {
        std::string value = c.value;
        stmt_->attr.paramCount = 0;
        bind(1, c.type, value.data(), static_cast<CodInt32>(value.size()));
        EXPECT_EQ(rowHex(false), c.little) << c.type;
        EXPECT_EQ(rowHex(true), c.big) << c.type;
    }
}

TEST_F(ParamTest, NumbersLocatorsAndBits)
{
    CodNumber n;
    memset(&n, 0, sizeof n);
    CodUint64 coefficient = 123456789;
    memcpy(&n.value, &coefficient, 8);
    n.exp = -3;
    bind(1, QAC_SQLT_NUMBER, &n, 20);
    std::string body = unhex(rowHex(true));
    ASSERT_GE(body.size(), 2u);
    EXPECT_EQ(static_cast<CodUint8>(body[0]), body.size() - 1);
    CodBytes stored = {reinterpret_cast<CodUint8*>(body.data() + 1), static_cast<CodUint32>(body.size() - 1), 0};
    CodNumber back;
    ASSERT_EQ(codDecodeNumber(&stored, &back), 0);
    EXPECT_EQ(codNumberCompare(&back, &n), 0);

    QacLobLocator loc;
    memset(&loc, 0, sizeof loc);
    loc.locLen = 3;
    memcpy(loc.locator, "\x01\x02\x03", 3);
    QacLobLocator* locs[1] = {&loc};
    stmt_->attr.paramCount = 0;
    bind(1, QAC_SQLT_CLOB, locs, 8);
    EXPECT_EQ(rowHex(false), "03010203");
    loc.locLen = QAC_LOB_LOC_LEN_NONE;  // never filled: names no LOB
    PacketBuf p(64);
    EXPECT_EQ(put(p, 0), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_LOB_INVALID);
    locs[0] = nullptr;
    EXPECT_EQ(put(p, 0), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_INVALID_NULL_PTR);

    unsigned char bits[2] = {0xA5, 0x0F};
    stmt_->attr.paramCount = 0;
    bind(1, QAC_SQLT_BIT, bits, 2);
    EXPECT_EQ(rowHex(true), "02A50F");
}

TEST_F(ParamTest, TextLengthsChooseTheShortLongOrStreamForm)
{
    std::string v252(252, 'a'), v253(253, 'b');
    bind(1, QAC_SQLT_VARCHAR, v252.data(), 253);
    std::string body = unhex(rowHex(false));
    EXPECT_EQ(body.size(), 253u);
    EXPECT_EQ(static_cast<CodUint8>(body[0]), 252);
    bind(1, QAC_SQLT_VARCHAR, v253.data(), 254);
    body = unhex(rowHex(false));
    EXPECT_EQ(body.size(), 256u);
    EXPECT_EQ(body.substr(0, 3), unhex("FDFD00"));
    EXPECT_EQ(body.substr(3), v253);
    EXPECT_EQ(unhex(rowHex(true)).substr(0, 3), unhex("FD00FD"));  // the length in the server's order

    // The longest length a 16-bit length holds stays inline; one byte more is a stream's marker.
    std::string v65534(65534, 'c'), v65535(65535, 'd');
    bind(1, QAC_SQLT_VARCHAR, v65534.data(), QAC_IND_NTS);
    param(0)->paramAssist = QacParamAssist{};
    PacketBuf p(70000);
    id_ = 0;
    ASSERT_EQ(put(p, 0), 0) << codGetLastErrorMsg();
    body = p.body();
    ASSERT_EQ(body.size(), 65537u);
    EXPECT_EQ(body.substr(0, 3), unhex("FDFEFF"));
    EXPECT_FALSE(param(0)->paramAssist.isCurrRowStream);
    bind(1, QAC_SQLT_VARCHAR, v65535.data(), QAC_IND_NTS);
    param(0)->paramAssist = QacParamAssist{};
    PacketBuf q(70000);
    ASSERT_EQ(put(q, 0), 0) << codGetLastErrorMsg();
    EXPECT_EQ(q.bodyHex(), "FE");
    EXPECT_TRUE(param(0)->paramAssist.isCurrRowStream);
    EXPECT_EQ(param(0)->paramAssist.bindOffset, 0u);  // the stream moves it once written
}

TEST_F(ParamTest, LongValueIsStreamedAfterItsRowInChunksThatNeverSpanPackets)
{
    std::string longText(70000, 'x');
    for (size_t i = 0; i < longText.size(); i++) {
        longText[i] = static_cast<char>('a' + i % 26);
    }
    CodInt32 i32 = 9;
    bind(1, QAC_SQLT_VARCHAR, longText.data(), QAC_IND_NTS);
    bind(2, QAC_SQLT_INTEGER, &i32, 4);
    PacketBuf p(300);
    ASSERT_EQ(put(p, 0), 0);
    EXPECT_EQ(p.bodyHex(), "FE0409000000");  // the marker, then the rest of the row
    ASSERT_EQ(qacPutParamStreams(stmt_, &p.packet, &p.packet, 0, COD_FALSE), 0) << codGetLastErrorMsg();
    gSent.push_back({p.body(), false});
    // Reassemble: the first packet holds the row, every packet holds whole chunks, a 00 ends it.
    std::string value;
    bool ended = false;
    for (size_t k = 0; k < gSent.size(); k++) {
        const std::string& b = gSent[k].body;
        EXPECT_EQ(gSent[k].more, k + 1 < gSent.size());
        EXPECT_LE(b.size(), 300u - CS_PACKET_HEAD_SIZE);
        size_t at = k == 0 ? 6 : 0;
        while (at < b.size()) {
            ASSERT_FALSE(ended) << "bytes after the end of the stream";
            CodUint8 lead = static_cast<CodUint8>(b[at]);
            size_t n = lead;
            size_t skip = 1;
            if (lead == 0xFD) {
                CodUint16 len;
                memcpy(&len, b.data() + at + 1, 2);
                n = len;
                skip = 3;
            } else if (lead == 0) {
                ended = true;
            }
            ASSERT_LE(at + skip + n, b.size()) << "a chunk spans two packets";
            value.append(b, at + skip, n);
            at += skip + n;
        }
    }
    EXPECT_TRUE(ended);
    EXPECT_EQ(value, longText);
    EXPECT_GT(gSent.size(), 200u);
}

TEST_F(ParamTest, ChunksStopAtEveryPieceOf65534Bytes)
{
    std::string raw(65534 * 2 + 10, '\x5A');
    CodInt32 ind = static_cast<CodInt32>(raw.size());
    bind(1, QAC_SQLT_BINARY, raw.data(), static_cast<CodInt32>(raw.size()), &ind);
    PacketBuf p(200000);
    ASSERT_EQ(put(p, 0), 0);
    ASSERT_EQ(qacPutParamStreams(stmt_, &p.packet, &p.packet, 0, COD_FALSE), 0);
    EXPECT_TRUE(gSent.empty());
    std::string want = unhex("FE FDFEFF") + std::string(65534, '\x5A') + unhex("FDFEFF") + std::string(65534, '\x5A') +
                       unhex("0A") + std::string(10, '\x5A') + unhex("00");
    EXPECT_TRUE(p.body() == want);
    EXPECT_EQ(param(0)->paramAssist.bindOffset, raw.size());
}

TEST_F(ParamTest, IndicatorsPackValuesAndNullsTakeNoRoom)
{
    char buf[] = "a\0bc";  // five bytes with the final terminator
    CodInt32 inds[3] = {1, QAC_IND_NULL, 2};
    stmt_->attr.paramsetSize = 3;
    bind(1, QAC_SQLT_VARCHAR, buf, 10, inds);
    PacketBuf p(64);
    for (CodUint32 r = 0; r < 3; r++) {
        ASSERT_EQ(put(p, r), 0) << codGetLastErrorMsg();
    }
    EXPECT_EQ(p.bodyHex(), "0161FF026263");
    EXPECT_EQ(param(0)->paramAssist.bindOffset, 5u);

    // Without an indicator every row has a slot of bindSize bytes.
    char slots[] = "ab\0\0xyz\0";
    stmt_->attr.paramCount = 0;
    bind(1, QAC_SQLT_CHAR, slots, 4);
    PacketBuf q(64);
    ASSERT_EQ(put(q, 0), 0);
    ASSERT_EQ(put(q, 1), 0);
    EXPECT_EQ(q.bodyHex(), "0261620378797A");
}

TEST_F(ParamTest, BadLengthsAndMissingBuffersAreRefused)
{
    char thirty[40];
    memset(thirty, 'q', sizeof thirty);
    thirty[35] = 0;
    bind(1, QAC_SQLT_CHAR, thirty, 30);
    PacketBuf p(256);
    EXPECT_EQ(put(p, 0), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_STRING_ERROR);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid string, reason: missing terminate character");

    struct Case {
        CodUint32 type;
        CodInt32 indicator;
        CodUint32 code;
    } cases[] = {
        {QAC_SQLT_BINARY, 9, ERR_CMM_BYTES_ERROR},       {QAC_SQLT_BINARY2, 9, ERR_CMM_BYTES_ERROR},
        {QAC_SQLT_BIT, 9, ERR_CMM_BYTES_ERROR},          {QAC_SQLT_VARCHAR2, 9, ERR_QAC_INVALID_INDICATOR},
        {QAC_SQLT_CHAR2, 9, ERR_QAC_INVALID_INDICATOR},  {QAC_SQLT_NVARCHAR2, 10, ERR_QAC_INVALID_INDICATOR},
    };
    char buf[8] = {};
    for (const Case& c : cases) {
        CodInt32 ind = c.indicator;
        stmt_->attr.paramCount = 0;
        bind(1, c.type, buf, 8, &ind);
        EXPECT_EQ(put(p, 0), -1) << c.type;
        EXPECT_EQ(codGetErrorCode(), c.code) << c.type;
    }

    QacString* none = nullptr;
    stmt_->attr.paramCount = 0;
    bind(1, QAC_SQLT_OBJSTRING, &none, 8);
    EXPECT_EQ(put(p, 0), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_INVALID_NULL_PTR);

    bind(1, QAC_SQLT_INTEGER, nullptr, 4);
    EXPECT_EQ(put(p, 0), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_NOT_ALL_BIND);

    // Output parameters write nothing, even without a buffer.
    param(0)->direction = QAC_PARAM_OUTPUT;
    PacketBuf q(16);
    ASSERT_EQ(put(q, 0), 0);
    EXPECT_EQ(q.bodyHex(), "");
}

TEST_F(ParamTest, NationalAndObjectValues)
{
    char16_t empty[4] = {0, 0, 0, 0};
    CodInt32 nts = QAC_IND_NTS;
    bind(1, QAC_SQLT_NVARCHAR2, empty, 8, &nts);
    EXPECT_EQ(rowHex(false), "00");
    char16_t hi[4] = {u'h', u'i', 0, 0};
    bind(1, QAC_SQLT_NVARCHAR2, hi, 8, &nts);
    EXPECT_EQ(rowHex(false), "0468006900");

    char text[] = "hey";
    QacString str = {env_, text, 3, 4};
    QacString* strs[1] = {&str};
    bind(1, QAC_SQLT_OBJSTRING, strs, 8);
    EXPECT_EQ(rowHex(false), "03686579");
    CodUint8 bytes[2] = {0xC0, 0xDE};
    QacRaw raw = {env_, bytes, 2, 2};
    QacRaw* raws[1] = {&raw};
    bind(1, QAC_SQLT_OBJRAW, raws, 8);
    EXPECT_EQ(rowHex(false), "02C0DE");

    char two[6] = "ab\0cd";
    CodInt32 ind2 = QAC_IND_NTS;
    bind(1, QAC_SQLT_VARCHAR2, two, 6, &ind2);
    EXPECT_EQ(rowHex(false), "026162");
    bind(1, QAC_SQLT_BINARY2, two, 5);
    EXPECT_EQ(rowHex(false), "056162006364");
}

// A value measured by its terminator (indicator -2) must end within its slot: the slot's bytes
// alone would otherwise be stored as if they were the whole value.
TEST_F(ParamTest, MeasuredValuesEndWithinTheirSlot)
{
    struct Case {
        CodUint32 type;
        std::string slots;  // two slots of 4 bytes (8 for NVARCHAR2), then a terminator
        const char* row0;   // hex of row 0, or null for the error
        const char* row1;
    } cases[] = {
        {QAC_SQLT_VARCHAR2, std::string("abc\0wxyz", 8), "03616263", nullptr},
        {QAC_SQLT_CHAR2, std::string("abc\0wxyz", 8), "03616263", nullptr},
        {QAC_SQLT_VARCHAR2, std::string("abcdxyz\0", 8), nullptr, "0378797A"},
        {QAC_SQLT_VARCHAR2, std::string("\0bcdwx\0z", 8), "00", "027778"},
        {QAC_SQLT_NVARCHAR2, std::string("a\0b\0c\0\0\0w\0x\0y\0z\0", 16), "06610062006300", nullptr},
        {QAC_SQLT_NVARCHAR2, std::string("a\0b\0c\0d\0x\0y\0z\0\0\0", 16), nullptr, "06780079007A00"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + c.slots);
        std::string buf = c.slots + std::string(2, '\0');
        CodInt32 inds[2] = {QAC_IND_NTS, QAC_IND_NTS};
        CodInt32 slot = c.type == QAC_SQLT_NVARCHAR2 ? 8 : 4;
        stmt_->attr.paramCount = 0;
        stmt_->attr.paramsetSize = 2;
        bind(1, c.type, buf.data(), slot, inds);
        for (CodUint32 row = 0; row < 2; row++) {
            const char* want = row == 0 ? c.row0 : c.row1;
            PacketBuf p(64);
            id_ = 0;
            param(0)->paramAssist = QacParamAssist{};
            if (want != nullptr) {
                ASSERT_EQ(put(p, row), 0) << row << ": " << codGetLastErrorMsg();
                EXPECT_EQ(p.bodyHex(), want) << row;
            } else {
                EXPECT_EQ(put(p, row), -1) << row;
                EXPECT_EQ(codGetErrorCode(), ERR_QAC_INVALID_INDICATOR);
                EXPECT_STREQ(codGetLastErrorMsg(), "invalid indicator value 4294967294");
                codCleanError();
            }
        }
    }
}

// The writer looks the binds up once for a parameter set: each change of a bind, of the client's
// character set or of the statement's parameters between rows or executions must reach the bytes.
TEST_F(ParamTest, RowsFollowEveryChangeOfTheBinds)
{
    CodInt32 ints[2] = {1, 2};
    char slots[] = "ab\0\0xyz\0";
    stmt_->attr.paramsetSize = 2;
    bind(1, QAC_SQLT_INTEGER, ints, 4);
    bind(2, QAC_SQLT_CHAR, slots, 4);
    PacketBuf p(64);
    ASSERT_EQ(put(p, 0), 0) << codGetLastErrorMsg();
    ASSERT_EQ(put(p, 1), 0) << codGetLastErrorMsg();
    EXPECT_EQ(p.bodyHex(), "0401000000026162" "04020000000378797A");

    // Rebound in the middle of a set: the next row reads the new buffer, type and indicator.
    CodInt64 bigs[2] = {7, 8};
    CodInt32 inds[2] = {2, QAC_IND_NULL};
    bind(1, QAC_SQLT_BIGINT, bigs, 8);
    bind(2, QAC_SQLT_CHAR, slots, 4, inds);
    PacketBuf q(64);
    ASSERT_EQ(put(q, 1), 0) << codGetLastErrorMsg();
    EXPECT_EQ(q.bodyHex(), "080800000000000000FF");
    bind(2, QAC_SQLT_INTEGER, ints, 4);
    EXPECT_EQ(rowHex(true, 1), "08000000000000000804" "00000002");

    // Another client character set for the next execution converts the text it once copied.
    char gbk[] = "\xD6\xD0";
    stmt_->attr.paramCount = 0;
    bind(1, QAC_SQLT_VARCHAR, gbk, 3);
    EXPECT_EQ(rowHex(false), "02D6D0");
    env_->charset = GBK;
    EXPECT_EQ(rowHex(false), "03E4B8AD");
    env_->charset = UTF8;
    EXPECT_EQ(rowHex(false), "02D6D0");

    // Fewer parameters, then more again: the row has exactly the statement's parameters.
    bind(2, QAC_SQLT_INTEGER, ints, 4);
    EXPECT_EQ(rowHex(false, 1), "02D6D00402000000");
    stmt_->attr.paramCount = 1;
    EXPECT_EQ(rowHex(false, 1), "02D6D0");
    stmt_->attr.paramCount = 2;
    EXPECT_EQ(rowHex(false, 1), "02D6D00402000000");
}

// A later row of a set whose every parameter is planned is written after one room check for its
// longest form; a packet without that room takes every value's own check. Both give the same
// bytes, read positions, NULLs, long texts and errors, batch or not.
TEST_F(ParamTest, ARowCheckedOnceForRoomWritesWhatTheValueChecksWrite)
{
    constexpr CodUint32 kRows = 5;
    CodInt8 tiny[kRows] = {1, -2, 3, 4, 5};
    CodInt32 tinyInds[kRows] = {0, QAC_IND_NULL, 0, 0, 0};
    CodInt16 smalls[kRows] = {300, -1, 7, 8, 9};
    CodInt32 ints[kRows] = {1, 2, -3, 4, 5};
    CodInt64 bigs[kRows] = {10, 20, 30, 40, 50};
    CodInt32 bigInds[kRows] = {0, 0, QAC_IND_NULL, 0, 0};
    CodFloat floats[kRows] = {0.5f, 1.5f, 2.5f, 3.5f, 4.5f};
    CodDouble doubles[kRows] = {0.25, 1.25, 2.25, 3.25, 4.25};
    CodNumber numbers[kRows];
    QacTimestampInside stamps[kRows];
    for (CodUint32 r = 0; r < kRows; r++) {
        memset(&numbers[r], 0, sizeof(CodNumber));
        numbers[r].value.item64[0] = 1234567 + r * 1000003ULL;
        numbers[r].sign = r % 2;
        numbers[r].exp = static_cast<CodInt16>(-static_cast<CodInt16>(r));
        stamps[r] = QacTimestampInside{1700000000000000LL + r, 60, 0};
    }
    constexpr CodInt32 kSlot = 300;
    std::vector<char> slots(kRows * kSlot, '\0');
    const std::string slotTexts[kRows] = {"a", std::string(280, 'L'), "", "xyz", std::string(252, 'S')};
    for (CodUint32 r = 0; r < kRows; r++) {
        memcpy(&slots[r * kSlot], slotTexts[r].data(), slotTexts[r].size());
    }
    std::string packed;
    CodInt32 packedInds[kRows];
    const std::string packedTexts[kRows] = {"abc", "", std::string(260, 'P'), "", "q"};
    for (CodUint32 r = 0; r < kRows; r++) {
        packedInds[r] = r == 1 ? QAC_IND_NULL : static_cast<CodInt32>(packedTexts[r].size());
        if (r != 1) {
            packed += packedTexts[r] + '\0';
        }
    }
    stmt_->attr.paramsetSize = kRows;
    bind(1, QAC_SQLT_TINYINT, tiny, 1, tinyInds);
    bind(2, QAC_SQLT_SMALLINT, smalls, 2);
    bind(3, QAC_SQLT_INTEGER, ints, 4);
    bind(4, QAC_SQLT_BIGINT, bigs, 8, bigInds);
    bind(5, QAC_SQLT_FLOAT, floats, 4);
    bind(6, QAC_SQLT_DOUBLE, doubles, 8);
    bind(7, QAC_SQLT_NUMBER, numbers, 20);
    bind(8, QAC_SQLT_TIMESTAMP, stamps, 12);
    bind(9, QAC_SQLT_VARCHAR, slots.data(), kSlot);
    bind(10, QAC_SQLT_VARCHAR, packed.data(), 300, packedInds);

    expectOnceAsEach(kRows);
}

// Every fixed kind with and without indicators, NULLs among them, through the row checked once
// for room: the bytes each value's own check writes.
TEST_F(ParamTest, EveryFixedKindCheckedOnceForRoomWritesWhatTheValueChecksWrite)
{
    constexpr CodUint32 kRows = 12;
    struct Column {
        CodUint32 type;
        CodInt32 size;
        std::vector<CodUint8> data;
        std::vector<CodInt32> inds;
    };
    const std::pair<CodUint32, CodInt32> kinds[] = {
        {QAC_SQLT_TINYINT, 1}, {QAC_SQLT_SMALLINT, 2}, {QAC_SQLT_INTEGER, 4},  {QAC_SQLT_BIGINT, 8},
        {QAC_SQLT_FLOAT, 4},   {QAC_SQLT_DOUBLE, 8},   {QAC_SQLT_NUMBER, 20}, {QAC_SQLT_TIMESTAMP, 12},
    };
    std::vector<Column> columns;
    for (bool indicated : {false, true}) {
        for (const auto& [type, size] : kinds) {
            Column c{type, size, std::vector<CodUint8>(kRows * size), {}};
            for (CodUint32 b = 0; b < c.data.size(); b++) {
                c.data[b] = static_cast<CodUint8>(b * 37 + type);
            }
            if (type == QAC_SQLT_NUMBER) {
                for (CodUint32 r = 0; r < kRows; r++) {
                    CodNumber n;
                    memset(&n, 0, sizeof n);
                    n.value.item64[0] = 98765 + r * 1000003ULL;
                    n.exp = static_cast<CodInt16>(-static_cast<CodInt16>(r % 5));
                    memcpy(&c.data[r * size], &n, sizeof n);
                }
            }
            if (indicated) {
                c.inds.assign(kRows, 0);
                c.inds[(type + 3) % kRows] = QAC_IND_NULL;
                c.inds[kRows - 1 - type % 4] = QAC_IND_NULL;
            }
            columns.push_back(std::move(c));
        }
    }
    char slots[kRows * 8] = {};
    for (CodUint32 r = 0; r < kRows; r++) {
        memset(&slots[r * 8], 'a' + r, r % 8);
    }
    stmt_->attr.paramsetSize = kRows;
    CodUint16 id = 1;
    for (Column& c : columns) {
        bind(id++, c.type, c.data.data(), c.size, c.inds.empty() ? nullptr : c.inds.data());
    }
    bind(id, QAC_SQLT_VARCHAR, slots, 8);
    expectOnceAsEach(kRows);
}

// A batch row refused for a text without its terminator in its slot is taken back whole, and the
// slot and the packed texts after it are stepped over: the next row reads its own values, whether
// the row was checked once for room or value by value. (The slot's read position used to stay on
// the refused slot, so every later row of the set failed on it.)
TEST_F(ParamTest, AFailedBatchRowStepsOverAnUnterminatedSlot)
{
    CodInt32 ints[3] = {1, 2, 3};
    char slots[12] = {'a', 0, 0, 0, 'u', 'u', 'u', 'u', 'c', 0, 0, 0};
    char packed[] = "xy\0z\0w";
    CodInt32 inds[3] = {2, 1, 1};
    stmt_->attr.paramsetSize = 3;
    bind(1, QAC_SQLT_INTEGER, ints, 4);
    bind(2, QAC_SQLT_VARCHAR, slots, 4);
    bind(3, QAC_SQLT_VARCHAR, packed, 8, inds);
    for (CodUint32 room : {4000U, 16U}) {
        SCOPED_TRACE(room);
        for (CodUint32 i = 0; i < 3; i++) {
            param(i)->paramAssist = QacParamAssist{};
        }
        PacketBuf p(CS_PACKET_HEAD_SIZE + room);
        id_ = 0;
        ASSERT_EQ(put(p, 0, COD_TRUE), 0) << codGetLastErrorMsg();
        std::string first = p.bodyHex();
        EXPECT_EQ(put(p, 1, COD_TRUE), -1);
        EXPECT_EQ(codGetErrorCode(), ERR_CMM_STRING_ERROR);
        codCleanError();
        EXPECT_EQ(p.bodyHex(), first);
        EXPECT_EQ(param(1)->paramAssist.bindOffset, 8u);
        EXPECT_EQ(param(2)->paramAssist.bindOffset, 5u);
        csBeginWrite(&p.packet);
        ASSERT_EQ(put(p, 2, COD_TRUE), 0) << codGetLastErrorMsg();
        EXPECT_EQ(p.bodyHex(), "0403000000" "0163" "0177");
    }
}

TEST_F(ParamTest, ARowThatDoesNotFitContinuesAtTheParameterThatDidNot)
{
    CodInt32 a = 1, b = 2;
    bind(1, QAC_SQLT_INTEGER, &a, 4);
    bind(2, QAC_SQLT_INTEGER, &b, 4);
    PacketBuf p(CS_PACKET_HEAD_SIZE + 7);
    ASSERT_EQ(put(p, 0), 0);
    EXPECT_TRUE(full_);
    EXPECT_EQ(id_, 1);
    EXPECT_EQ(p.bodyHex(), "0401000000");
    csBeginWrite(&p.packet);
    ASSERT_EQ(put(p, 0), 0);
    EXPECT_FALSE(full_);
    EXPECT_EQ(id_, 0);
    EXPECT_EQ(p.bodyHex(), "0402000000");
}

TEST_F(ParamTest, ABatchRowMovesWholeToTheNextPacket)
{
    char texts[] = "ab\0cd";
    CodInt32 inds[2] = {2, 2};
    CodInt32 ints[2] = {1, 2};
    stmt_->attr.paramsetSize = 2;
    bind(1, QAC_SQLT_VARCHAR, texts, 8, inds);
    bind(2, QAC_SQLT_INTEGER, ints, 4);
    PacketBuf p(CS_PACKET_HEAD_SIZE + 12);
    ASSERT_EQ(put(p, 0, COD_TRUE), 0);
    EXPECT_FALSE(full_);
    ASSERT_EQ(put(p, 1, COD_TRUE), 0);
    EXPECT_TRUE(full_);
    EXPECT_EQ(id_, 0);
    EXPECT_EQ(p.bodyHex(), "0261620401000000");  // row 2's text was taken back
    EXPECT_EQ(param(0)->paramAssist.bindOffset, 3u);
    csBeginWrite(&p.packet);
    ASSERT_EQ(put(p, 1, COD_TRUE), 0);
    EXPECT_EQ(p.bodyHex(), "0263640402000000");
}

TEST_F(ParamTest, AFailedBatchRowIsSkippedSoTheNextRowReadsItsOwnValues)
{
    char texts[] = "ab\0cde\0f";
    CodInt32 textInds[3] = {2, 3, 1};
    char raws[] = "\x01\x02\x03\x04\x05\x06";
    CodInt32 rawInds[3] = {2, 2, 2};
    char bits[3] = {'\x11', '\x22', '\x33'};
    CodInt32 bitInds[3] = {1, 5, 1};  // row 2 claims more than its slot
    stmt_->attr.paramsetSize = 3;
    bind(1, QAC_SQLT_VARCHAR, texts, 8, textInds);
    bind(2, QAC_SQLT_BINARY, raws, 4, rawInds);
    bind(3, QAC_SQLT_BIT, bits, 1, bitInds);
    PacketBuf p(256);
    ASSERT_EQ(put(p, 0, COD_TRUE), 0);
    EXPECT_EQ(put(p, 1, COD_TRUE), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_BYTES_ERROR);
    EXPECT_EQ(p.bodyHex(), "0261620201020111");  // the failed row was taken back
    EXPECT_EQ(param(0)->paramAssist.bindOffset, 7u);
    EXPECT_EQ(param(1)->paramAssist.bindOffset, 4u);
    ASSERT_EQ(put(p, 2, COD_TRUE), 0);
    EXPECT_EQ(p.bodyHex(), "0261620201020111" "0166020506" "0133");
}

TEST_F(ParamTest, BatchValuesTooLongForALengthAreRefused)
{
    std::string big(70000, 'z');
    bind(1, QAC_SQLT_VARCHAR, big.data(), QAC_IND_NTS);
    PacketBuf p(100000);
    EXPECT_EQ(put(p, 0, COD_TRUE), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_MSG_BUFFER_OVERFLOW);
    EXPECT_EQ(p.packet.offset, CS_PACKET_HEAD_SIZE);
}

TEST_F(ParamTest, TextIsConvertedToTheServersCharacterSet)
{
    env_->charset = GBK;
    char gbk[] = "\xD6\xD0";
    bind(1, QAC_SQLT_VARCHAR, gbk, QAC_IND_NTS);
    EXPECT_EQ(rowHex(false), "03E4B8AD");
    // 40000 two-byte characters become 120000 bytes: more than a length can hold.
    std::string many;
    for (int i = 0; i < 40000; i++) {
        many += "\xD6\xD0";
    }
    bind(1, QAC_SQLT_VARCHAR, many.data(), QAC_IND_NTS);
    conn_->connVer = CONN_VER_4;
    PacketBuf p(70000);
    ASSERT_EQ(put(p, 0), 0) << codGetLastErrorMsg();
    EXPECT_EQ(p.bodyHex(), "FE");
    ASSERT_EQ(qacPutParamStreams(stmt_, &p.packet, &p.packet, 0, COD_FALSE), 0) << codGetLastErrorMsg();
    size_t total = 0;
    for (const Sent& s : gSent) {
        total += s.body.size();
    }
    total += p.packet.offset - CS_PACKET_HEAD_SIZE;
    EXPECT_GT(total, 120000u);
    // Below the version that takes streams the converted text must fit one length.
    conn_->connVer = CONN_VER_3;
    param(0)->paramAssist = QacParamAssist{};
    PacketBuf q(200000);
    EXPECT_EQ(put(q, 0), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_MSG_BUFFER_OVERFLOW);
    // Equal sets and a UTF-16 client send the bytes as they are.
    env_->charset = UTF8;
    char plain[] = "\xD6\xD0";
    bind(1, QAC_SQLT_VARCHAR, plain, QAC_IND_NTS);
    EXPECT_EQ(rowHex(false), "02D6D0");
}

TEST_F(ParamTest, AttributesCarryTheServerTypeAndDirection)
{
    CodInt32 v = 0;
    struct Case {
        CodUint32 bind;
        CodUint8 server;
    } cases[] = {{1, 1},    {13, 13},  {15, 15},  {20, 20},  {24, 24},  {26, 26}, {28, 28},
                 {29, 29},  {35, 35},  {39, 39},  {100, 24}, {101, 26}, {102, 28}, {103, 26},
                 {104, 28}, {105, 27}};
    for (const Case& c : cases) {
        EXPECT_EQ(qacParamServerType(static_cast<CodUint8>(c.bind), COD_FALSE), c.server) << c.bind;
    }
    for (CodUint8 none : {0, 14, 21, 22, 23, 25, 27, 36, 37, 38, 40, 99, 106, 199}) {
        EXPECT_EQ(qacParamServerType(none, COD_FALSE), 0) << int(none);
    }
    for (CodUint8 text : {24, 26, 100, 101}) {
        EXPECT_EQ(qacParamServerType(text, COD_TRUE), 29);
    }
    EXPECT_EQ(qacParamServerType(28, COD_TRUE), 30);
    EXPECT_EQ(qacParamServerType(102, COD_TRUE), 30);
    EXPECT_EQ(qacParamServerType(4, COD_TRUE), 4);

    bind(1, QAC_SQLT_INTEGER, &v, 4);
    bind(2, QAC_SQLT_CHAR2, &v, 4, nullptr, QAC_PARAM_OUTPUT);
    bind(3, QAC_SQLT_NVARCHAR2, &v, 4, nullptr, QAC_PARAM_INOUT);
    param(0)->isImplicitLob = COD_FALSE;
    PacketBuf p(64);
    ASSERT_EQ(qacPutParamAttrs(stmt_, &p.packet), 0);
    EXPECT_EQ(p.bodyHex(), "040118021B03");
    PacketBuf tight(CS_PACKET_HEAD_SIZE + 5);
    EXPECT_EQ(qacPutParamAttrs(stmt_, &tight.packet), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_UNKNOWN_PROTOCOL);
}

QacLobLocator gUploaded;
std::string gUploadedData;

QacResult fakeUpload(QacConnection*, CodUint8 lobType, const CodUint8* data, CodUint32 len, QacLobLocator** out)
{
    memset(&gUploaded, 0, sizeof gUploaded);
    gUploaded.lobType = lobType;
    gUploaded.locLen = 80;
    memset(gUploaded.locator, 0x4C, 80);
    gUploaded.locator[0] = QAC_LOB_LOCATOR_TEMP;
    gUploadedData.assign(reinterpret_cast<const char*>(data), len);
    *out = &gUploaded;
    return 0;
}

TEST_F(ParamTest, ImplicitUploadSendsTheTemporaryLobsLocator)
{
    gQacConvOps.qacLobImplicitUpload = fakeUpload;
    // The stub's locator is not the client's memory: freeing the statement must not free it.
    std::unique_ptr<QacStatement, void (*)(QacStatement*)> forget(stmt_, [](QacStatement* s) {
        if (s->params != nullptr && s->params->count > 0) {
            static_cast<QacParam*>(listGet(s->params, 0))->implicitLoc = nullptr;
        }
    });
    std::string big(70000, 'L');
    bind(1, QAC_SQLT_VARCHAR, big.data(), QAC_IND_NTS);
    param(0)->isImplicitLob = COD_TRUE;
    PacketBuf exact(CS_PACKET_HEAD_SIZE + 80);  // offset + 80 must stay below the buffer's size
    ASSERT_EQ(put(exact, 0), 0);
    EXPECT_TRUE(full_);
    EXPECT_EQ(exact.packet.offset, CS_PACKET_HEAD_SIZE);
    PacketBuf p(256);
    ASSERT_EQ(put(p, 0), 0) << codGetLastErrorMsg();
    EXPECT_FALSE(full_);
    std::string body = p.body();
    ASSERT_EQ(body.size(), 81u);
    EXPECT_EQ(static_cast<CodUint8>(body[0]), 80);
    EXPECT_EQ(body[1], QAC_LOB_LOCATOR_TEMP);
    EXPECT_EQ(gUploaded.lobType, QAC_SQLT_CLOB);
    EXPECT_EQ(gUploadedData, big);
    EXPECT_EQ(param(0)->implicitLoc, &gUploaded);
    EXPECT_TRUE(stmt_->attr.hasImplicitLob);
    EXPECT_EQ(param(0)->paramAssist.bindOffset, big.size() + 1);

    char bytes[4] = {1, 2, 3, 4};
    stmt_->attr.paramCount = 0;
    bind(1, QAC_SQLT_BINARY2, bytes, 4);
    param(0)->isImplicitLob = COD_TRUE;
    PacketBuf q(256);
    ASSERT_EQ(put(q, 0), 0);
    EXPECT_EQ(gUploaded.lobType, QAC_SQLT_BLOB);
    EXPECT_EQ(gUploadedData, std::string(bytes, 4));

    QacString* none = nullptr;
    bind(1, QAC_SQLT_OBJSTRING, &none, 8);
    param(0)->isImplicitLob = COD_TRUE;
    EXPECT_EQ(put(q, 0), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_DATA_TYPE_INVALID);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid data type: DTYPE_INVALID");
}

}  // namespace
