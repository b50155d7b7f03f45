// Parameter values by the rules of each bind type: the room a fixed value needs, the NULL marker
// of every type, rows read from the caller's arrays at each type's stride, every text and byte
// kind in its short, long and stream form, streams cut by packet room and by piece in either byte
// order, which kinds are converted to the server's character set and how far, the implicit
// upload's room and refusals, and the code and message of every refused value.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "values_fixture.h"

namespace {

// Bodies of the packets sent (more data following) while streams were written.
std::vector<std::string> gPackets;

QacResult keepPacket(QacStatement*, CsPacket* req, CsPacket*, CodBool moreData, CodBool)
{
    EXPECT_TRUE(moreData);
    gPackets.emplace_back(req->buf + CS_PACKET_HEAD_SIZE, req->offset - CS_PACKET_HEAD_SIZE);
    csBeginWrite(req);
    return 0;
}

// n bytes of text without a zero byte, each position telling its place.
std::string pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        s[i] = static_cast<char>('!' + i % 90);
    }
    return s;
}

class ParamFormsTest : public ValuesTest {
protected:
    void SetUp() override
    {
        ValuesTest::SetUp();
        gQacConvOps.qacRequestExecute = keepPacket;
        gPackets.clear();
    }
    void bind(CodUint16 id, CodUint32 type, void* value, CodInt32 size, CodInt32* ind = nullptr)
    {
        ASSERT_EQ(qacBindParameter(stmt_, id, QAC_PARAM_INPUT, type, value, size, size, ind), 0)
            << codGetLastErrorMsg();
        if (stmt_->attr.paramCount < id) {
            stmt_->attr.paramCount = id;
        }
    }
    // The statement with this one parameter.
    void only(CodUint32 type, void* value, CodInt32 size, CodInt32* ind = nullptr)
    {
        stmt_->attr.paramCount = 0;
        bind(1, type, value, size, ind);
    }
    QacParam* param(CodUint32 i) { return static_cast<QacParam*>(listGet(stmt_->params, i)); }
    // As execute starts a parameter set.
    void fresh()
    {
        for (CodUint32 i = 0; i < stmt_->attr.paramCount; i++) {
            param(i)->paramAssist = QacParamAssist{};
        }
        id_ = 0;
        full_ = COD_FALSE;
    }
    QacResult put(PacketBuf& p, CodUint32 row, CodBool batch = COD_FALSE)
    {
        return qacPutParamRowEx(stmt_, &p.packet, row, &id_, &full_, batch);
    }
    CodUint16 id_ = 0;
    CodBool full_ = COD_FALSE;
};

struct FixedKind {
    CodUint32 type;
    CodInt32 element;  // bytes of the caller's element
    CodUint32 written; // bytes of its row value: the length byte and the value
};

const FixedKind kFixedKinds[] = {
    {QAC_SQLT_BOOL, 1, 2},          {QAC_SQLT_TINYINT, 1, 2},       {QAC_SQLT_UTINYINT, 1, 2},
    {QAC_SQLT_SMALLINT, 2, 3},      {QAC_SQLT_USMALLINT, 2, 3},     {QAC_SQLT_CURSOR, 2, 3},
    {QAC_SQLT_INTEGER, 4, 5},       {QAC_SQLT_UINTEGER, 4, 5},      {QAC_SQLT_FLOAT, 4, 5},
    {QAC_SQLT_YM_INTERVAL, 4, 5},   {QAC_SQLT_BIGINT, 8, 9},        {QAC_SQLT_UBIGINT, 8, 9},
    {QAC_SQLT_DOUBLE, 8, 9},        {QAC_SQLT_DATE, 8, 9},          {QAC_SQLT_SHORTTIME, 8, 9},
    {QAC_SQLT_DS_INTERVAL, 8, 9},   {QAC_SQLT_TIMESTAMP, 12, 9},    {QAC_SQLT_TIMESTAMP_LTZ, 12, 9},
    {QAC_SQLT_TIMESTAMP_TZ, 12, 11}, {QAC_SQLT_ROWID, 16, 17},
};

// A value that does not fit writes nothing and the row resumes at it; with its whole room it
// goes in. The NULL marker needs its one byte the same way.
TEST_F(ParamFormsTest, AFixedValueGoesInWholeOrNotAtAll)
{
    CodInt32 first = 7;
    for (const FixedKind& k : kFixedKinds) {
        SCOPED_TRACE(k.type);
        std::vector<CodUint8> value(k.element, 0x11);
        stmt_->attr.paramCount = 0;
        bind(1, QAC_SQLT_INTEGER, &first, 4);
        bind(2, k.type, value.data(), k.element);
        fresh();
        PacketBuf tight(CS_PACKET_HEAD_SIZE + 5 + k.written - 1);
        ASSERT_EQ(put(tight, 0), 0) << codGetLastErrorMsg();
        EXPECT_TRUE(full_);
        EXPECT_EQ(id_, 1);
        EXPECT_EQ(tight.bodyHex(), "0407000000");
        csBeginWrite(&tight.packet);
        ASSERT_EQ(put(tight, 0), 0);
        EXPECT_FALSE(full_);
        EXPECT_EQ(id_, 0);
        ASSERT_EQ(tight.body().size(), k.written);
        EXPECT_EQ(static_cast<CodUint8>(tight.body()[0]), k.written - 1);
        EXPECT_EQ(tight.body().substr(1), std::string(k.written - 1, '\x11'));

        CodInt32 null = QAC_IND_NULL;
        bind(2, k.type, value.data(), k.element, &null);
        fresh();
        PacketBuf none(CS_PACKET_HEAD_SIZE + 5);
        ASSERT_EQ(put(none, 0), 0);
        EXPECT_TRUE(full_);
        EXPECT_EQ(id_, 1);
        PacketBuf one(CS_PACKET_HEAD_SIZE + 6);
        fresh();
        ASSERT_EQ(put(one, 0), 0);
        EXPECT_FALSE(full_);
        EXPECT_EQ(one.bodyHex(), "0407000000FF");
    }
}

// Indicator -1 is NULL for every bind type, checked before the buffer is looked at; an output
// parameter contributes nothing, whatever its indicator.
TEST_F(ParamFormsTest, EveryBindTypeWritesTheNullMarker)
{
    const CodUint32 types[] = {
        QAC_SQLT_BOOL,        QAC_SQLT_TINYINT,     QAC_SQLT_SMALLINT,      QAC_SQLT_INTEGER,
        QAC_SQLT_BIGINT,      QAC_SQLT_UTINYINT,    QAC_SQLT_USMALLINT,     QAC_SQLT_UINTEGER,
        QAC_SQLT_UBIGINT,     QAC_SQLT_FLOAT,       QAC_SQLT_DOUBLE,        QAC_SQLT_NUMBER,
        QAC_SQLT_DATE,        QAC_SQLT_SHORTTIME,   QAC_SQLT_TIMESTAMP,     QAC_SQLT_TIMESTAMP_LTZ,
        QAC_SQLT_TIMESTAMP_TZ, QAC_SQLT_YM_INTERVAL, QAC_SQLT_DS_INTERVAL,  QAC_SQLT_CHAR,
        QAC_SQLT_VARCHAR,     QAC_SQLT_BINARY,      QAC_SQLT_CLOB,          QAC_SQLT_BLOB,
        QAC_SQLT_BIT,         QAC_SQLT_ROWID,       QAC_SQLT_NCLOB,         QAC_SQLT_CURSOR,
        QAC_SQLT_XML,         QAC_SQLT_CHAR2,       QAC_SQLT_VARCHAR2,      QAC_SQLT_BINARY2,
        QAC_SQLT_OBJSTRING,   QAC_SQLT_OBJRAW,      QAC_SQLT_NVARCHAR2,
    };
    for (CodUint32 type : types) {
        SCOPED_TRACE(type);
        CodInt32 inds[2] = {QAC_IND_NULL, QAC_IND_NULL};
        stmt_->attr.paramCount = 0;
        stmt_->attr.paramsetSize = 2;
        bind(1, type, nullptr, 8, inds);
        PacketBuf p(64);
        fresh();
        ASSERT_EQ(put(p, 0), 0) << codGetLastErrorMsg();
        ASSERT_EQ(put(p, 1), 0) << codGetLastErrorMsg();
        EXPECT_EQ(p.bodyHex(), "FFFF");

        ASSERT_EQ(qacBindParameter(stmt_, 1, QAC_PARAM_OUTPUT, type, nullptr, 8, 8, inds), 0);
        PacketBuf q(64);
        fresh();
        ASSERT_EQ(put(q, 0), 0);
        EXPECT_EQ(q.bodyHex(), "");
    }
}

// Row r of a set is element r of the caller's array at the stride of its type, whatever size the
// binding recorded (the unsigned kinds record the size given), or slot r of bindSize bytes.
TEST_F(ParamFormsTest, RowsAreReadAtTheStrideOfTheirType)
{
    struct Case {
        CodUint32 type;
        CodInt32 size;       // as bound
        CodUint32 stride;    // bytes from one row's element to the next
        CodUint32 valueLen;  // value bytes of a row
        CodUint8 lead;       // the row value's length byte
    } cases[] = {
        {QAC_SQLT_UTINYINT, 8, 1, 1, 1},        {QAC_SQLT_USMALLINT, 1, 2, 2, 2},
        {QAC_SQLT_UINTEGER, 1, 4, 4, 4},        {QAC_SQLT_UBIGINT, 1, 8, 8, 8},
        {QAC_SQLT_CURSOR, 1, 2, 2, 2},          {QAC_SQLT_YM_INTERVAL, 4, 4, 4, 4},
        {QAC_SQLT_DS_INTERVAL, 8, 8, 8, 8},     {QAC_SQLT_DATE, 8, 8, 8, 8},
        {QAC_SQLT_TIMESTAMP, 12, 12, 8, 8},     {QAC_SQLT_TIMESTAMP_TZ, 12, 12, 10, 10},
        {QAC_SQLT_ROWID, 16, 16, 16, 16},       {QAC_SQLT_BIT, 3, 3, 3, 3},
        {QAC_SQLT_BINARY2, 5, 5, 5, 5},         {QAC_SQLT_CHAR2, 3, 3, 3, 3},
        {QAC_SQLT_VARCHAR2, 6, 6, 6, 6},        {QAC_SQLT_NVARCHAR2, 4, 4, 4, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        std::string buf(c.stride * 3, '\0');
        for (size_t i = 0; i < buf.size(); i++) {
            buf[i] = static_cast<char>(0x21 + i);
        }
        stmt_->attr.paramsetSize = 3;
        only(c.type, buf.data(), c.size);
        for (CodUint32 row = 0; row < 3; row++) {
            PacketBuf p(64);
            fresh();
            ASSERT_EQ(put(p, row), 0) << codGetLastErrorMsg();
            EXPECT_EQ(p.body(), std::string(1, static_cast<char>(c.lead)) + buf.substr(row * c.stride, c.valueLen))
                << row;
        }
    }
}

struct TextKind {
    CodUint32 type;
    bool packed;  // read at bindOffset (CHAR, VARCHAR, BINARY), else from slot or object
};

const TextKind kTextKinds[] = {
    {QAC_SQLT_VARCHAR, true},   {QAC_SQLT_CHAR, true},      {QAC_SQLT_BINARY, true},
    {QAC_SQLT_CHAR2, false},    {QAC_SQLT_VARCHAR2, false}, {QAC_SQLT_BINARY2, false},
    {QAC_SQLT_NVARCHAR2, false}, {QAC_SQLT_OBJSTRING, false}, {QAC_SQLT_OBJRAW, false},
};

// Lengths up to 252 take the short form, 253 to 65534 the long one, 65535 and more the stream
// marker with the value after the row: chunks of at most 65534 bytes and an empty one.
TEST_F(ParamFormsTest, EveryTextAndByteKindTakesTheFormOfItsLength)
{
    struct Length {
        CodUint32 len;
        const char* lead;  // hex of the row value's first bytes
    } lengths[] = {{0, "00"}, {1, "01"}, {252, "FC"}, {253, "FDFD00"}, {65534, "FDFEFF"}, {65535, "FE"}};
    for (const TextKind& k : kTextKinds) {
        for (const Length& l : lengths) {
            SCOPED_TRACE(std::to_string(k.type) + " of " + std::to_string(l.len));
            std::string value = pattern(l.len);
            std::string buf = value + std::string(2, '\0');
            CodInt32 ind = static_cast<CodInt32>(l.len);
            QacString str = {env_, buf.data(), l.len, l.len};
            QacRaw raw = {env_, reinterpret_cast<CodUint8*>(buf.data()), l.len, l.len};
            void* object = k.type == QAC_SQLT_OBJSTRING ? static_cast<void*>(&str) : static_cast<void*>(&raw);
            if (k.type == QAC_SQLT_OBJSTRING || k.type == QAC_SQLT_OBJRAW) {
                only(k.type, &object, 8);
            } else if (k.type == QAC_SQLT_CHAR) {
                only(k.type, buf.data(), QAC_IND_NTS);  // measured up to its terminator
            } else {
                only(k.type, buf.data(), static_cast<CodInt32>(l.len + 1), &ind);
            }
            PacketBuf p(200000);
            fresh();
            ASSERT_EQ(put(p, 0), 0) << codGetLastErrorMsg();
            std::string lead = unhex(l.lead);
            std::string body = p.body();
            bool streamed = l.len > 65534;
            ASSERT_EQ(body.substr(0, lead.size()), lead);
            EXPECT_EQ(param(0)->paramAssist.isCurrRowStream != 0, streamed);
            if (!streamed) {
                EXPECT_TRUE(body.substr(lead.size()) == value);
            } else {
                EXPECT_EQ(body.size(), 1u);
                ASSERT_EQ(qacPutParamStreams(stmt_, &p.packet, &p.packet, 0, COD_FALSE), 0) << codGetLastErrorMsg();
                EXPECT_TRUE(gPackets.empty());
                std::string want = unhex("FE FDFEFF") + value.substr(0, 65534) + unhex("01") + value.substr(65534) +
                                   unhex("00");
                EXPECT_TRUE(p.body() == want);
            }
            // A packed value moves the read position past itself and its terminator (text) or
            // by its length (bytes), streamed or not; the others are found by their row.
            CodUint32 moved = !k.packed ? 0 : k.type == QAC_SQLT_BINARY ? l.len : l.len + 1;
            EXPECT_EQ(param(0)->paramAssist.bindOffset, moved);
        }
    }
}

// Chunks never cross a packet: each takes the packet's room less 3 while more than 3 bytes are
// left, and a new chunk starts at every 65534 bytes of the value; the empty chunk ends it.
TEST_F(ParamFormsTest, StreamChunksAreCutByPacketRoomAndByPiece)
{
    std::string value = pattern(65540);
    CodInt32 ind = static_cast<CodInt32>(value.size());
    only(QAC_SQLT_BINARY, value.data(), ind, &ind);
    PacketBuf p(CS_PACKET_HEAD_SIZE + 21);
    fresh();
    ASSERT_EQ(put(p, 0), 0);
    ASSERT_EQ(p.bodyHex(), "FE");
    ASSERT_EQ(qacPutParamStreams(stmt_, &p.packet, &p.packet, 0, COD_FALSE), 0) << codGetLastErrorMsg();
    // The row's packet: the marker and a 17-byte chunk; then 3639 packets of one 18-byte chunk
    // each, up to byte 65519 of the first piece; then its last 15 bytes and 2 of the next piece;
    // the packet still open holds the last 4 bytes and the end.
    ASSERT_EQ(gPackets.size(), 3641u);
    EXPECT_TRUE(gPackets[0] == unhex("FE 11") + value.substr(0, 17));
    size_t at = 17;
    for (size_t k = 1; k <= 3639; k++) {
        ASSERT_TRUE(gPackets[k] == unhex("12") + value.substr(at, 18)) << k;
        at += 18;
    }
    EXPECT_EQ(at, 65519u);
    EXPECT_TRUE(gPackets[3640] == unhex("0F") + value.substr(65519, 15) + unhex("02") + value.substr(65534, 2));
    EXPECT_TRUE(p.body() == unhex("04") + value.substr(65536, 4) + unhex("00"));
    EXPECT_EQ(param(0)->paramAssist.bindOffset, value.size());
}

// Lengths go in the server's byte order, in rows and in chunks alike.
TEST_F(ParamFormsTest, LengthsFollowTheServersByteOrder)
{
    std::string value = pattern(65535 + 253);
    CodInt32 inds[2] = {253, 65535};
    stmt_->attr.paramsetSize = 2;
    only(QAC_SQLT_BINARY, value.data(), 65535, inds);
    PacketBuf p(200000, true);
    fresh();
    ASSERT_EQ(put(p, 0), 0);
    ASSERT_EQ(put(p, 1), 0);
    ASSERT_EQ(qacPutParamStreams(stmt_, &p.packet, &p.packet, 1, COD_FALSE), 0) << codGetLastErrorMsg();
    std::string want = unhex("FD 00FD") + value.substr(0, 253) + unhex("FE FD FFFE") + value.substr(253, 65534) +
                       unhex("01") + value.substr(253 + 65534) + unhex("00");
    EXPECT_TRUE(p.body() == want);
}

// Only the text kinds are converted when the client's set is not UTF-16 and differs from the
// server's; bytes, national text and a UTF-16 client's text go as they are.
TEST_F(ParamFormsTest, OnlyTextKindsAreConvertedToTheServersSet)
{
    struct Case {
        CodUint32 client;
        CodUint16 server;
        CodUint32 type;
        std::string value;
        const char* want;
    } cases[] = {
        {GBK, UTF8, QAC_SQLT_VARCHAR, "\xD6\xD0", "03E4B8AD"},
        {GBK, UTF8, QAC_SQLT_CHAR, "\xD6\xD0", "03E4B8AD"},
        {GBK, UTF8, QAC_SQLT_CHAR2, "\xD6\xD0", "03E4B8AD"},
        {GBK, UTF8, QAC_SQLT_VARCHAR2, "\xD6\xD0", "03E4B8AD"},
        {GBK, UTF8, QAC_SQLT_OBJSTRING, "\xD6\xD0", "03E4B8AD"},
        {GBK, UTF8, QAC_SQLT_BINARY, "\xD6\xD0", "02D6D0"},
        {GBK, UTF8, QAC_SQLT_BINARY2, "\xD6\xD0", "02D6D0"},
        {GBK, UTF8, QAC_SQLT_OBJRAW, "\xD6\xD0", "02D6D0"},
        {GBK, UTF8, QAC_SQLT_BIT, "\xD6\xD0", "02D6D0"},
        {GBK, UTF8, QAC_SQLT_NVARCHAR2, std::string("\xE9\x00", 2), "02E900"},
        {UTF8, GBK, QAC_SQLT_VARCHAR2, "\xE4\xB8\xAD", "02D6D0"},
        {UTF8, GBK, QAC_SQLT_OBJSTRING, "\xE4\xB8\xAD", "02D6D0"},
        {UTF16, UTF8, QAC_SQLT_VARCHAR2, std::string("\xE9\x00", 2), "02E900"},
        {UTF16, GBK, QAC_SQLT_CHAR2, std::string("\x2D\x4E", 2), "022D4E"},
        {UTF16, GBK, QAC_SQLT_OBJSTRING, std::string("\xE9\x00", 2), "02E900"},
        {UTF8, UTF8, QAC_SQLT_VARCHAR, "\xD6\xD0", "02D6D0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.client) + " to " + std::to_string(c.server) + " as " + std::to_string(c.type));
        env_->charset = c.client;
        conn_->attr.serverCharset = c.server;
        std::string buf = c.value + std::string(2, '\0');
        CodInt32 ind = static_cast<CodInt32>(c.value.size());
        QacString str = {env_, buf.data(), static_cast<QacUint32>(ind), static_cast<QacUint32>(ind)};
        QacRaw raw = {env_, reinterpret_cast<CodUint8*>(buf.data()), static_cast<QacUint32>(ind),
                      static_cast<QacUint32>(ind)};
        void* object = c.type == QAC_SQLT_OBJSTRING ? static_cast<void*>(&str) : static_cast<void*>(&raw);
        if (c.type == QAC_SQLT_OBJSTRING || c.type == QAC_SQLT_OBJRAW) {
            only(c.type, &object, 8);
        } else if (c.type == QAC_SQLT_CHAR) {
            only(c.type, buf.data(), QAC_IND_NTS);
        } else {
            only(c.type, buf.data(), ind + 1, &ind);
        }
        PacketBuf p(64);
        fresh();
        ASSERT_EQ(put(p, 0), 0) << codGetLastErrorMsg();
        EXPECT_EQ(p.bodyHex(), c.want);
    }
}

// Converted text goes inline while its conversion fits 65534 bytes; past that it is streamed, each
// piece the next conversion of at most 65534 bytes. Text that cannot be converted is refused.
TEST_F(ParamFormsTest, ConvertedTextIsMeasuredAfterConversion)
{
    env_->charset = GBK;
    conn_->attr.serverCharset = UTF8;
    auto gbk = [](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; i++) {
            s += "\xD6\xD0";
        }
        return s;
    };
    auto utf8 = [](size_t n) {
        std::string s;
        for (size_t i = 0; i < n; i++) {
            s += "\xE4\xB8\xAD";
        }
        return s;
    };
    // 21844 characters are 65532 bytes converted: inline. One more is 65535: a stream.
    std::string fits = gbk(21844);
    only(QAC_SQLT_VARCHAR, fits.data(), QAC_IND_NTS);
    PacketBuf p(200000);
    fresh();
    ASSERT_EQ(put(p, 0), 0) << codGetLastErrorMsg();
    EXPECT_TRUE(p.body() == unhex("FD FCFF") + utf8(21844));

    std::string more = gbk(21845);
    only(QAC_SQLT_VARCHAR, more.data(), QAC_IND_NTS);
    PacketBuf q(200000);
    fresh();
    ASSERT_EQ(put(q, 0), 0) << codGetLastErrorMsg();
    ASSERT_EQ(q.bodyHex(), "FE");
    ASSERT_EQ(qacPutParamStreams(stmt_, &q.packet, &q.packet, 0, COD_FALSE), 0) << codGetLastErrorMsg();
    EXPECT_TRUE(q.body() == unhex("FE FDFCFF") + utf8(21844) + unhex("03 E4B8AD 00"));
    EXPECT_EQ(param(0)->paramAssist.bindOffset, more.size() + 1);

    // 40000 characters: 120000 bytes in pieces of 65532 and 54468.
    std::string many = gbk(40000);
    QacString str = {env_, many.data(), static_cast<QacUint32>(many.size()), static_cast<QacUint32>(many.size())};
    QacString* strs[1] = {&str};
    only(QAC_SQLT_OBJSTRING, strs, 8);
    PacketBuf r(200000);
    fresh();
    ASSERT_EQ(put(r, 0), 0) << codGetLastErrorMsg();
    ASSERT_EQ(qacPutParamStreams(stmt_, &r.packet, &r.packet, 0, COD_FALSE), 0) << codGetLastErrorMsg();
    EXPECT_TRUE(r.body() == unhex("FE FDFCFF") + utf8(21844) + unhex("FD C4D4") + utf8(18156) + unhex("00"));

    // A lead byte without its second byte, and a byte no GBK character starts with.
    for (const char* bad : {"\xD6\xD0\xD6", "a\xFF" "b"}) {
        SCOPED_TRACE(bad);
        std::string text = bad;
        only(QAC_SQLT_VARCHAR, text.data(), QAC_IND_NTS);
        PacketBuf b(64);
        fresh();
        EXPECT_EQ(put(b, 0), -1);
        EXPECT_EQ(codGetErrorCode(), ERR_CMM_CONVERT_STRING);
        EXPECT_STREQ(codGetLastErrorMsg(), "string conversion failed");
        codCleanError();
    }
}

struct Refusal {
    CodUint32 type;
    CodInt32 size;
    CodInt32 indicator;  // 0x7FFFFFFF: none
    std::string value;   // the caller's bytes
    CodUint32 code;      // 0: accepted
    const char* message; // or the accepted row value as hex
};

// Each length rule at its edge: the last length it takes and the first it refuses, with the
// code and message the refusal carries.
TEST_F(ParamFormsTest, LengthRulesAtTheirEdges)
{
    constexpr CodInt32 kNone = 0x7FFFFFFF;
    const std::string q29(29, 'q'), q30(30, 'q');
    const Refusal cases[] = {
        {QAC_SQLT_CHAR, 30, kNone, q29 + '\0', 0, nullptr},
        {QAC_SQLT_CHAR, 30, kNone, q30 + '\0', ERR_CMM_STRING_ERROR,
         "invalid string, reason: missing terminate character"},
        {QAC_SQLT_VARCHAR, 4, 3, "abc", 0, "03616263"},
        {QAC_SQLT_VARCHAR, 4, 4, "abcd", ERR_CMM_STRING_ERROR, "invalid string, reason: missing terminate character"},
        {QAC_SQLT_VARCHAR, 4, QAC_IND_NTS, "abc", ERR_CMM_STRING_ERROR,
         "invalid string, reason: missing terminate character"},
        {QAC_SQLT_BINARY, 4, 4, "\x01\x02\x03\x04", 0, "0401020304"},
        {QAC_SQLT_BINARY, 4, 5, "\x01\x02\x03\x04\x05", ERR_CMM_BYTES_ERROR,
         "length in indicators exceeds the binding size"},
        {QAC_SQLT_BINARY2, 4, 4, "\x01\x02\x03\x04", 0, "0401020304"},
        {QAC_SQLT_BINARY2, 4, 5, "\x01\x02\x03\x04\x05", ERR_CMM_BYTES_ERROR,
         "length in indicators exceeds the binding size"},
        {QAC_SQLT_BIT, 2, 2, "\xA5\x5A", 0, "02A55A"},
        {QAC_SQLT_BIT, 2, 3, std::string("\xA5\x5A\x00", 3), ERR_CMM_BYTES_ERROR, "length in indicators exceeds the binding size"},
        {QAC_SQLT_CHAR2, 4, 4, "wxyz", 0, "047778797A"},
        {QAC_SQLT_CHAR2, 4, 5, "wxyzz", ERR_QAC_INVALID_INDICATOR, "invalid indicator value 5"},
        {QAC_SQLT_VARCHAR2, 4, 9, "wxyzzzzzz", ERR_QAC_INVALID_INDICATOR, "invalid indicator value 9"},
        {QAC_SQLT_NVARCHAR2, 4, 4, std::string("w\0x\0", 4), 0, "0477007800"},
        {QAC_SQLT_NVARCHAR2, 4, 6, std::string("w\0x\0y\0", 6), ERR_QAC_INVALID_INDICATOR, "invalid indicator value 6"},
        {QAC_SQLT_CHAR2, 4, kNone, std::string("wx\0z", 4), 0, "04777800" "7A"},  // without an indicator: the whole slot
    };
    for (const Refusal& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " size " + std::to_string(c.size) + " indicator " +
                     std::to_string(c.indicator));
        std::string buf = c.value + std::string(4, '\0');
        CodInt32 ind = c.indicator;
        only(c.type, buf.data(), c.size, c.indicator == kNone ? nullptr : &ind);
        PacketBuf p(256);
        fresh();
        if (c.code == 0) {
            ASSERT_EQ(put(p, 0), 0) << codGetLastErrorMsg();
            if (c.message != nullptr) {
                EXPECT_EQ(p.bodyHex(), c.message);
            } else {
                EXPECT_TRUE(p.body() == std::string(1, static_cast<char>(c.value.size() - 1)) +
                                            c.value.substr(0, c.value.size() - 1));
            }
        } else {
            EXPECT_EQ(put(p, 0), -1);
            EXPECT_EQ(codGetErrorCode(), c.code);
            EXPECT_STREQ(codGetLastErrorMsg(), c.message);
            codCleanError();
        }
    }

    // Objects without a buffer, and a parameter without a value buffer.
    QacString str = {env_, nullptr, 3, 0};
    QacRaw raw = {env_, nullptr, 3, 0};
    void* objects[2] = {&str, &raw};
    const CodUint32 objectTypes[2] = {QAC_SQLT_OBJSTRING, QAC_SQLT_OBJRAW};
    for (int i = 0; i < 2; i++) {
        only(objectTypes[i], &objects[i], 8);
        PacketBuf p(64);
        fresh();
        EXPECT_EQ(put(p, 0), -1);
        EXPECT_EQ(codGetErrorCode(), ERR_QAC_INVALID_NULL_PTR);
        EXPECT_STREQ(codGetLastErrorMsg(), "invalid null pointer");
        codCleanError();
    }
    only(QAC_SQLT_VARCHAR, nullptr, 10);
    PacketBuf p(64);
    fresh();
    EXPECT_EQ(put(p, 0), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_NOT_ALL_BIND);
    EXPECT_STREQ(codGetLastErrorMsg(), "not all variables bounded");
}

// A caller's NUMBER goes out as the value it holds or not at all: an exponent past the one byte of
// the stored form is refused, in the first row of a set, in a later row written whole, and by the
// type's encoder itself. A zero is one byte whatever its exponent.
TEST_F(ParamFormsTest, ANumberWhoseExponentTheStoredFormCannotHoldIsRefused)
{
    struct Case {
        CodInt16 exp;
        CodUint64 coefficient;
        CodUint32 code;       // 0: accepted
        const char* expected; // the row value as hex, or the refusal's message
    };
    const Case cases[] = {
        {255, 1, 0, "0300FF01"},
        {-255, 1, 0, "0302FF01"},
        {256, 1, ERR_CMM_NUMERIC_OVERFLOW, "numeric overflow"},
        {300, 7, ERR_CMM_NUMERIC_OVERFLOW, "numeric overflow"},
        {-256, 1, ERR_CMM_NUMERIC_TOO_SMALL, "value is less than NUMBER allowed"},
        {INT16_MIN, 1, ERR_CMM_NUMERIC_TOO_SMALL, "value is less than NUMBER allowed"},
        {300, 0, 0, "0100"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("exponent " + std::to_string(c.exp));
        CodNumber rows[2] = {};
        for (CodNumber& n : rows) {
            n.value.item64[0] = c.coefficient;
            n.exp = c.exp;
        }
        only(QAC_SQLT_NUMBER, rows, 20);
        auto check = [&](QacResult ret, const PacketBuf& p) {
            if (c.code == 0) {
                ASSERT_EQ(ret, 0) << codGetLastErrorMsg();
                EXPECT_EQ(p.bodyHex(), c.expected);
            } else {
                EXPECT_EQ(ret, -1) << p.bodyHex();
                EXPECT_EQ(codGetErrorCode(), c.code);
                EXPECT_STREQ(codGetLastErrorMsg(), c.expected);
                codCleanError();
            }
        };
        for (CodBool batch : {COD_FALSE, COD_TRUE}) {
            fresh();
            for (CodUint32 row = 0; row < 2; row++) {
                SCOPED_TRACE("row " + std::to_string(row) + (batch ? " of a batch" : ""));
                PacketBuf p(256);
                check(put(p, row, batch), p);
                if (c.code != 0 && batch) {
                    EXPECT_EQ(p.bodyHex(), "");  // the batch row is taken back whole
                }
            }
        }
        PacketBuf p(256);
        fresh();
        check(gParamPutProcs[QAC_SQLT_NUMBER](stmt_, &p.packet, param(0), 0, COD_FALSE, &full_), p);
    }
}

// A batch row that fails is taken back and its packed values are stepped over so that the caller
// can go on with the next row; a value whose length its rules cannot give (a negative
// indicator) cannot be stepped over, and the row is refused for it instead.
TEST_F(ParamFormsTest, AFailedBatchRowIsSteppedOverOnlyWhereEachValueCanBe)
{
    env_->charset = GBK;
    conn_->attr.serverCharset = UTF8;
    struct Case {
        CodUint32 secondType;
        CodInt32 secondInd;
        CodUint32 code;
        const char* message;
        CodUint32 secondMoved;
    } cases[] = {
        {QAC_SQLT_VARCHAR, 2, ERR_CMM_CONVERT_STRING, "string conversion failed", 3},
        {QAC_SQLT_BINARY, 2, ERR_CMM_CONVERT_STRING, "string conversion failed", 2},
        {QAC_SQLT_VARCHAR, -3, ERR_CMM_STRING_ERROR, "invalid string, reason: missing terminate character", 0},
        {QAC_SQLT_CHAR, QAC_IND_NTS, ERR_CMM_STRING_ERROR, "invalid string, reason: missing terminate character",
         0},
        {QAC_SQLT_BINARY, -5, ERR_CMM_BYTES_ERROR, "length in indicators exceeds the binding size", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.secondType) + " " + std::to_string(c.secondInd));
        char bad[] = "\xFF\0";  // no GBK character starts with 0xFF
        CodInt32 badInd = 1;
        char second[] = "ab\0cd\0";
        CodInt32 secondInd = c.secondInd;
        stmt_->attr.paramCount = 0;
        bind(1, QAC_SQLT_VARCHAR, bad, 8, &badInd);
        bind(2, c.secondType, second, 8, &secondInd);
        PacketBuf p(64);
        fresh();
        EXPECT_EQ(put(p, 0, COD_TRUE), -1);
        EXPECT_EQ(codGetErrorCode(), c.code);
        EXPECT_STREQ(codGetLastErrorMsg(), c.message);
        codCleanError();
        EXPECT_EQ(p.bodyHex(), "");
        EXPECT_EQ(param(0)->paramAssist.bindOffset, 2u);
        EXPECT_EQ(param(1)->paramAssist.bindOffset, c.secondMoved);
    }
}

QacLobLocator gLoc;
std::string gLobData;
CodUint8 gLobType = 0;
int gUploads = 0;

QacResult keepUpload(QacConnection* conn, CodUint8 lobType, const CodUint8* data, CodUint32 len, QacLobLocator** out)
{
    gUploads++;
    memset(&gLoc, 0, sizeof gLoc);
    gLoc.lobType = lobType;
    gLoc.locLen = static_cast<CodUint8>(conn->connVer == CONN_VER_INIT ? QAC_LOB_LOCATOR_SIZE_INIT : QAC_LOB_LOCATOR_SIZE);
    memset(gLoc.locator, 0x4C, gLoc.locLen);
    gLobType = lobType;
    gLobData.assign(reinterpret_cast<const char*>(data), len);
    *out = &gLoc;
    return 0;
}

// Below the version that takes streams, binding marks long inputs for the implicit upload: the
// row needs room for the locator beyond the packet's offset, the value goes into a temporary LOB
// by its type's length rules and the row carries the locator.
TEST_F(ParamFormsTest, ImplicitUploadNeedsItsRoomAndTakesTheValueByItsRules)
{
    gQacConvOps.qacLobImplicitUpload = keepUpload;
    struct Case {
        CodUint32 version;
        CodUint32 type;
        CodInt32 indicator;  // 0x7FFFFFFF: none
        std::string value;
        std::string uploaded;  // empty: refused with code
        CodUint8 lobType;
        CodUint32 code;
        CodUint32 moved;  // the read position after the row
    } cases[] = {
        {CONN_VER_INIT, QAC_SQLT_VARCHAR, 0x7FFFFFFF, "abc", "abc", QAC_SQLT_CLOB, 0, 70000},
        {CONN_VER_3, QAC_SQLT_CHAR, 3, "abc", "abc", QAC_SQLT_CLOB, 0, 4},
        {CONN_VER_3, QAC_SQLT_CHAR2, QAC_IND_NTS, "xyz", "xyz", QAC_SQLT_CLOB, 0, 0},
        {CONN_VER_3, QAC_SQLT_VARCHAR2, 2, "xyz", "xy", QAC_SQLT_CLOB, 0, 0},
        {CONN_VER_3, QAC_SQLT_VARCHAR2, 70001, "xyz", "", 0, ERR_QAC_INVALID_INDICATOR, 0},
        {CONN_VER_INIT, QAC_SQLT_BINARY, 5, "\x01\x02\x03\x04\x05", "\x01\x02\x03\x04\x05", QAC_SQLT_BLOB, 0, 5},
        {CONN_VER_3, QAC_SQLT_BINARY2, 2, "\x01\x02", "\x01\x02", QAC_SQLT_BLOB, 0, 0},
        {CONN_VER_3, QAC_SQLT_BINARY2, 70001, "\x01\x02", "", 0, ERR_CMM_BYTES_ERROR, 0},
        {CONN_VER_3, QAC_SQLT_BINARY, 70001, "\x01\x02", "", 0, ERR_CMM_BYTES_ERROR, 0},
    };
    std::vector<char> buf(70000, '\0');
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.version) + " " + std::to_string(c.type) + " " + c.value);
        conn_->connVer = c.version;
        std::fill(buf.begin(), buf.end(), '\0');
        memcpy(buf.data(), c.value.data(), c.value.size());
        CodInt32 ind = c.indicator;
        only(c.type, buf.data(), 70000, c.indicator == 0x7FFFFFFF ? nullptr : &ind);
        ASSERT_TRUE(param(0)->isImplicitLob);
        CodUint32 locLen = c.version == CONN_VER_INIT ? 72 : 80;
        // The packet's offset plus the locator's room must stay below its size.
        gUploads = 0;
        PacketBuf tight(CS_PACKET_HEAD_SIZE + locLen);
        fresh();
        ASSERT_EQ(put(tight, 0), 0) << codGetLastErrorMsg();
        EXPECT_TRUE(full_);
        EXPECT_EQ(tight.bodyHex(), "");
        EXPECT_EQ(gUploads, 0);
        PacketBuf p(CS_PACKET_HEAD_SIZE + locLen + 1);
        fresh();
        stmt_->attr.hasImplicitLob = COD_FALSE;
        if (c.uploaded.empty()) {
            EXPECT_EQ(put(p, 0), -1);
            EXPECT_EQ(codGetErrorCode(), c.code);
            EXPECT_EQ(gUploads, 0);
            codCleanError();
            continue;
        }
        ASSERT_EQ(put(p, 0), 0) << codGetLastErrorMsg();
        EXPECT_FALSE(full_);
        EXPECT_TRUE(p.body() == std::string(1, static_cast<char>(locLen)) + std::string(locLen, '\x4C'));
        EXPECT_TRUE(gLobData == c.uploaded);
        EXPECT_EQ(gLobType, c.lobType);
        EXPECT_TRUE(stmt_->attr.hasImplicitLob);
        EXPECT_EQ(param(0)->implicitLoc, &gLoc);
        EXPECT_EQ(param(0)->paramAssist.bindOffset, c.moved);
        param(0)->implicitLoc = nullptr;
    }
    stmt_->attr.hasImplicitLob = COD_FALSE;
}

// Long values over several rows are refused at binding; a set size raised after it meets the
// same refusal at the second row, before a second temporary LOB would take the first one's place.
TEST_F(ParamFormsTest, ImplicitUploadOfASecondRowIsRefused)
{
    gQacConvOps.qacLobImplicitUpload = keepUpload;
    conn_->connVer = CONN_VER_3;
    std::vector<char> buf(2 * 70000, 'v');
    only(QAC_SQLT_BINARY, buf.data(), 70000);
    ASSERT_TRUE(param(0)->isImplicitLob);
    stmt_->attr.paramsetSize = 2;
    gUploads = 0;
    PacketBuf p(4096);
    fresh();
    ASSERT_EQ(put(p, 0), 0) << codGetLastErrorMsg();
    EXPECT_EQ(gUploads, 1);
    EXPECT_EQ(put(p, 1), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_NOT_IMPLEMENTED);
    EXPECT_STREQ(codGetLastErrorMsg(), "feature \"upload implicit lob in multi rows\" has not been implemented yet");
    EXPECT_EQ(gUploads, 1);
    EXPECT_EQ(param(0)->implicitLoc, &gLoc);
    codCleanError();
    param(0)->implicitLoc = nullptr;
    stmt_->attr.hasImplicitLob = COD_FALSE;
    stmt_->attr.paramsetSize = 1;
}

}  // namespace
