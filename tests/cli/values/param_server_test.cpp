// Parameter rows end to end: rows written by the client's encoders into direct-execute requests to
// zortestd of either byte order, read by the server's own decoder and checked with SQL on the
// stored values; streamed values and rows across packets included.
#include <cstring>
#include <string>
#include <vector>

#include "number/oxi_number.h"
#include "values_fixture.h"

namespace {

// The fixture runs a parameterised INSERT against a live test server by building the execute
// request itself: execute() writes the head, the SQL, the parameter attributes and then the rows
// through the client's encoders. sendExecute() passes each packet on, and readAffected() takes the
// row count from the answer, which arrives in the connection's own packet. count() then checks the
// stored values with SQL on the server. gFirstPacket is shared state: execute() sets it before a
// statement and sendExecute() clears it after each send, so a request of three packets goes out as
// DIRECT_EXECUTE, MORE_DATA, MORE_DATA.
bool gFirstPacket = true;

// The execute request's sender as execute uses it: the first packet as DIRECT_EXECUTE, later ones
// as MORE_DATA, each but the last with the more-data bit.
QacResult sendExecute(QacStatement* stmt, CsPacket* req, CsPacket* ack, CodBool moreData, CodBool direct)
{
    req->head->moreData = moreData ? 1 : 0;
    csEndWrite(req);
    CodUint8 cmd = gFirstPacket ? (direct ? CMD_DIRECT_EXECUTE : CMD_EXECUTE) : CMD_MORE_DATA;
    QacResult ret = qacRequest(stmt->conn, stmt->conn->attr.csn, cmd, req, ack, 0);
    gFirstPacket = false;
    // execute() passes one packet as both request and answer. It is started afresh only when more
    // data follows; after the last packet it holds the answer, which readAffected() still has to
    // read.
    if (moreData) {
        csBeginWrite(req);
    }
    return ret;
}

class ParamServerTest : public ValuesTest {
protected:
    void SetUp() override
    {
        ValuesTest::SetUp();
        // The stream writer sends its full packets through this hook, while execute() calls
        // sendExecute directly for full rows. Both must use the same sender, or the command and
        // the more-data bit would not agree across one request.
        gQacConvOps.qacRequestExecute = sendExecute;
    }
    void login(ZorTestServer& server)
    {
        ASSERT_EQ(connect(hostOf(server), "DEMO", "demo"), 0) << codGetLastErrorMsg();
        env_->charset = UTF8;
    }
    void bind(CodUint16 id, CodUint32 type, void* value, CodInt32 size, CodInt32* ind = nullptr)
    {
        ASSERT_EQ(qacBindParameter(stmt_, id, QAC_PARAM_INPUT, type, value, size, size, ind), 0)
            << codGetLastErrorMsg();
        // The count only grows to the highest id bound, so a test that binds a new set on a used
        // statement has to set it to 0 first.
        if (stmt_->attr.paramCount < id) {
            stmt_->attr.paramCount = id;
        }
    }
    // Direct execution of sql with the bound parameters for `rows` rows; the affected rows.
    QacResult execute(const std::string& sql, CodUint16 rows, CodUint64* affected)
    {
        CsPacket* p = &conn_->packet;
        csBeginWrite(p);
        csPutInt16(p, static_cast<CodInt16>(0xFFFF));
        csPutInt8(p, 1);  // autocommit
        csPutInt8(p, 0);
        csPutInt16(p, static_cast<CodInt16>(stmt_->attr.paramCount));
        csPutInt16(p, static_cast<CodInt16>(rows));
        csPutInt32(p, 0);
        // The length goes out shifted left by one: a statement of 40 bytes writes 80 here, while
        // the text after it is still 40 bytes.
        csPutInt32(p, static_cast<CodInt32>(sql.size() << 1));
        if (!csWriteData(p, sql.data(), static_cast<CodUint32>(sql.size()))) {
            return -1;
        }
        // The flag outlives a statement and a test, so without this the second execution in the
        // process would open with MORE_DATA.
        gFirstPacket = true;
        // paramAssist keeps how far each bind's buffer has been read. It is cleared so that row 0
        // starts at the first value even when the same binds were executed before.
        for (CodUint32 i = 0; i < stmt_->attr.paramCount; i++) {
            static_cast<QacParam*>(listGet(stmt_->params, i))->paramAssist = QacParamAssist{};
        }
        if (qacPutParamAttrs(stmt_, p) != 0) {
            return -1;
        }
        for (CodUint32 r = 0; r < rows; r++) {
            // Holds the parameter at which a row stopped, counted from 0, and must survive the
            // inner loop: if the third value does not fit, id is 2 and the next call goes on from
            // there in an empty packet.
            CodUint16 id = 0;
            for (;;) {
                CodBool full = COD_FALSE;
                if (qacPutParamRow(stmt_, p, r, &id, &full) != 0) {
                    return -1;
                }
                if (!full) {
                    break;
                }
                // Sending with the more-data bit also restarts p, which gives the rest of the row
                // its room.
                if (sendExecute(stmt_, p, p, COD_TRUE, COD_TRUE) != 0) {
                    return -1;
                }
            }
            // A long value leaves only a marker in its row; its bytes follow here, after the whole
            // row and before the next one. Moving this out of the row loop would part the streams
            // from their rows.
            if (qacPutParamStreams(stmt_, p, p, r, COD_TRUE) != 0) {
                return -1;
            }
        }
        if (sendExecute(stmt_, p, p, COD_FALSE, COD_TRUE) != 0) {
            return -1;
        }
        return readAffected(affected);
    }
    // Direct execution without parameters; the affected rows.
    QacResult plain(const std::string& sql, CodUint64* affected = nullptr)
    {
        if (directExec(conn_, sql) != 0) {
            return -1;
        }
        return readAffected(affected);
    }
    QacResult readAffected(CodUint64* affected)
    {
        CsPacket* p = &conn_->packet;
        if (csSkipInfo(p) != 0) {
            return -1;
        }
        p->offset += 16;  // the prepare head, then batch rows, out values and margin columns
        CodUint64 word = 0;
        if (csReadUint64(p, &word) != 0) {
            return -1;
        }
        // The count is the low 40 bits of the word, so 0x10000000003 gives 3. A caller that does
        // not need it passes null.
        if (affected != nullptr) {
            *affected = word & 0xFFFFFFFFFFULL;
        }
        return 0;
    }
    // How many stored rows satisfy cond.
    CodUint64 count(const std::string& table, const std::string& cond)
    {
        CodUint64 n = 0;
        // Setting k to itself changes no value, yet the server counts each matching row as
        // affected, so no result set has to be fetched. EXPECT_EQ is used because ASSERT_EQ cannot
        // stand in a function that returns a value; after a failure n is still 0.
        EXPECT_EQ(plain("UPDATE " + table + " SET k = k WHERE " + cond, &n), 0) << codGetLastErrorMsg() << cond;
        return n;
    }
};

TEST_F(ParamServerTest, EveryFormReachesTheServerOfEitherByteOrder)
{
    for (ZorTestServer* server : {&littleServer(), &bigServer()}) {
        login(*server);
        std::string table = server == &littleServer() ? "pv_little" : "pv_big";
        ASSERT_EQ(plain("DROP TABLE IF EXISTS " + table), 0) << codGetLastErrorMsg();
        ASSERT_EQ(plain("CREATE TABLE " + table +
                        " (k INTEGER, i INTEGER, bi BIGINT, f DOUBLE, s VARCHAR(100), r RAW(16), n NVARCHAR(20), "
                        "c SMALLINT, t TINYINT, l VARCHAR(160000))"),
                  0)
            << codGetLastErrorMsg();

        CodInt32 ks[3] = {1, 2, 3};
        CodInt32 is[3] = {1, -7, 0};
        // 1099511627776 is 2^40, which shows that the upper half of the 64-bit value arrives in
        // the right order.
        CodInt64 bis[3] = {1099511627776LL, -1, 0};
        CodDouble fs[3] = {1.5, -0.25, 0};
        // With indicators the texts lie packed, each followed by its terminator, and a NULL takes
        // no room: row 1 reads 3 bytes at 0 and row 3 reads 6 bytes at 4.
        char texts[] = "abc\0h\xC3\xA9llo";
        CodInt32 textInds[3] = {3, QAC_IND_NULL, 6};
        // Packed like the texts but without terminators: row 1 takes 01 02, row 2 takes FF 00 7F,
        // the zero byte included.
        unsigned char raws[] = {0x01, 0x02, 0xFF, 0x00, 0x7F};
        CodInt32 rawInds[3] = {2, 3, QAC_IND_NULL};
        // National text has a fixed slot per row, here four units or 8 bytes, and is measured up
        // to its zero unit.
        char16_t nat[3][4] = {{u'h', u'\u00e9', 0, 0}, {u'x', 0, 0, 0}, {0, 0, 0, 0}};
        CodInt32 natInds[3] = {QAC_IND_NTS, QAC_IND_NTS, QAC_IND_NULL};
        CodInt16 cs[3] = {-2, 300, 0};
        CodInt8 ts[3] = {-1, 5, 0};
        std::string longs[3];
        std::string packed;
        CodInt32 longInds[3];
        for (int r = 0; r < 3; r++) {
            // The lengths are 70000, 110000 and 150000, all above the 65534 bytes a value may have
            // inline, so each row has a stream, of two, two and three pieces.
            longs[r].assign(70000 + r * 40000, static_cast<char>('a' + r));
            longs[r].replace(60000, 10, "0123456789");
            packed += longs[r] + '\0';
            longInds[r] = static_cast<CodInt32>(longs[r].size());
        }
        // On the second pass the count may still be 10 from the first server; the binds below
        // build it up again from nothing.
        stmt_->attr.paramCount = 0;
        stmt_->attr.paramsetSize = 3;
        bind(1, QAC_SQLT_INTEGER, ks, 4);
        bind(2, QAC_SQLT_INTEGER, is, 4);
        bind(3, QAC_SQLT_BIGINT, bis, 8);
        bind(4, QAC_SQLT_DOUBLE, fs, 8);
        bind(5, QAC_SQLT_VARCHAR, texts, 100, textInds);
        bind(6, QAC_SQLT_BINARY, raws, 16, rawInds);
        bind(7, QAC_SQLT_NVARCHAR2, nat, 8, natInds);
        bind(8, QAC_SQLT_SMALLINT, cs, 2);
        bind(9, QAC_SQLT_TINYINT, ts, 1);
        // The values are packed, so 200000 is only a size that no value exceeds, not the distance
        // between rows.
        bind(10, QAC_SQLT_VARCHAR, packed.data(), 200000, longInds);
        CodUint64 affected = 0;
        ASSERT_EQ(execute("INSERT INTO " + table + " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", 3, &affected), 0)
            << codGetLastErrorMsg();
        EXPECT_EQ(affected, 3u);

        EXPECT_EQ(count(table, "k = 1 AND i = 1 AND bi = 1099511627776 AND f = 1.5 AND s = 'abc' AND "
                               "r = x'0102' AND n = 'h\xC3\xA9' AND c = -2 AND t = -1"),
                  1u);
        EXPECT_EQ(count(table, "k = 2 AND i = -7 AND bi = -1 AND f = -0.25 AND s IS NULL AND r = x'FF007F' AND "
                               "n = 'x' AND c = 300 AND t = 5"),
                  1u);
        EXPECT_EQ(count(table, "k = 3 AND s = 'h\xC3\xA9llo' AND r IS NULL AND n IS NULL"), 1u);
        for (int r = 0; r < 3; r++) {
            // SQL positions start at 1, so the digits written at offset 60000 are found at 60001.
            // Length, first and last character together show that the stream was neither cut nor
            // mixed with another row's.
            std::string cond = "k = " + std::to_string(r + 1) + " AND length(l) = " + std::to_string(longs[r].size()) +
                               " AND substr(l, 60001, 10) = '0123456789' AND substr(l, 1, 1) = '" +
                               std::string(1, static_cast<char>('a' + r)) + "' AND substr(l, -1, 1) = '" +
                               std::string(1, static_cast<char>('a' + r)) + "'";
            EXPECT_EQ(count(table, cond), 1u) << cond;
        }
        // The next pass connects the same handle to the other server.
        qacDisconnect(conn_);
    }
}

TEST_F(ParamServerTest, StreamedAndInlineValuesAlternateRowByRow)
{
    login(littleServer());
    ASSERT_EQ(plain("DROP TABLE IF EXISTS pv_mix"), 0);
    ASSERT_EQ(plain("CREATE TABLE pv_mix (k INTEGER, l VARCHAR(90000), s VARCHAR(10))"), 0);
    // Packed values with indicators: streamed, inline, NULL, streamed, inline; each row's stream
    // must follow that row, and the rows without one must not take one.
    const std::vector<CodInt32> lens = {70000, 5, QAC_IND_NULL, 80000, 0};
    std::string packed;
    std::vector<CodInt32> inds;
    for (size_t r = 0; r < lens.size(); r++) {
        if (lens[r] == QAC_IND_NULL) {
            inds.push_back(QAC_IND_NULL);
            continue;  // a NULL takes no room in the packed buffer
        }
        // The letter follows the row index, so the fourth row is filled with 'd'. The rows start
        // at 0, 70001, 70007 and 150008; the NULL row has no start, and the empty last one is just
        // its terminator.
        packed += std::string(size_t(lens[r]), char('a' + r)) + '\0';
        inds.push_back(lens[r]);
    }
    std::vector<CodInt32> ks = {1, 2, 3, 4, 5};
    // Bound without an indicator, so row r is read from its own slot at r * 10.
    char slots[5][10] = {"one", "two", "three", "four", "five"};
    stmt_->attr.paramsetSize = 5;
    bind(1, QAC_SQLT_INTEGER, ks.data(), 4);
    bind(2, QAC_SQLT_VARCHAR, packed.data(), 100000, inds.data());
    bind(3, QAC_SQLT_VARCHAR, slots, 10);
    CodUint64 affected = 0;
    ASSERT_EQ(execute("INSERT INTO pv_mix VALUES (?, ?, ?)", 5, &affected), 0) << codGetLastErrorMsg();
    EXPECT_EQ(affected, 5u);
    // hex(zeroblob(35000)) is 70000 zeros, which replace() turns into the expected letter, so the
    // whole long value is compared without a literal of that size. The last condition also keeps
    // an empty text apart from NULL.
    const char* conds[] = {
        "k = 1 AND length(l) = 70000 AND l = replace(hex(zeroblob(35000)), '0', 'a') AND s = 'one'",
        "k = 2 AND l = 'bbbbb' AND s = 'two'",
        "k = 3 AND l IS NULL AND s = 'three'",
        "k = 4 AND length(l) = 80000 AND l = replace(hex(zeroblob(40000)), '0', 'd') AND s = 'four'",
        "k = 5 AND l = '' AND s = 'five'",
    };
    for (const char* cond : conds) {
        EXPECT_EQ(count("pv_mix", cond), 1u) << cond;
    }
}

// The slot, object, unsigned, number and bit kinds stored as sent, inline and streamed, and the
// text of a GBK client converted to the server's set while national text and bytes are not.
TEST_F(ParamServerTest, EveryKindIsStoredAsSent)
{
    login(littleServer());
    ASSERT_EQ(plain("DROP TABLE IF EXISTS pv_kinds"), 0);
    ASSERT_EQ(plain("CREATE TABLE pv_kinds (k INTEGER, n NUMBER, ui BIGINT, us INTEGER, b RAW(2), c2 VARCHAR(8), "
                    "v2 VARCHAR(8), r2 RAW(80000), os VARCHAR(80000), orw RAW(80000), nv NVARCHAR(80000), "
                    "g VARCHAR(200000))"),
              0)
        << codGetLastErrorMsg();
    CodInt32 ks[2] = {1, 2};
    CodNumber ns[2];
    memset(ns, 0, sizeof ns);
    // Coefficient and decimal exponent: 123456 with -3 is 123.456. The second number has its sign
    // set and is -7.
    ns[0].value.item64[0] = 123456;
    ns[0].exp = -3;
    ns[1].value.item64[0] = 7;
    ns[1].sign = 1;
    // Both first values lie above the signed range of their width and would come back negative if
    // they were sent as signed.
    CodUint32 uis[2] = {4000000000U, 1};
    CodUint16 uss[2] = {65535, 2};
    unsigned char bits[4] = {0xA5, 0x5A, 0x01, 0x02};
    // Two slots of 5 bytes, measured to the terminator inside each: "ab" and "wxyz".
    char c2[10] = {'a', 'b', 0, 0, 0, 'w', 'x', 'y', 'z', 0};
    CodInt32 c2Inds[2] = {QAC_IND_NTS, QAC_IND_NTS};
    // No terminators here: the indicator alone gives the length, so slot 1 yields "hij" and slot 2
    // an empty text.
    char v2[10] = {'h', 'i', 'j', 'k', 'l', 'm', 'n', 'o', 'p', 'q'};
    CodInt32 v2Inds[2] = {3, 0};
    // Two slots of 70000 bytes: row 1 fills its slot and is streamed, row 2 starts at 70000 and
    // takes the three bytes set below.
    std::vector<unsigned char> r2(140000, 0x5A);
    // A piece is 65534 bytes, so 01 02 end the first and 03 04 begin the second.
    memcpy(&r2[65532], "\x01\x02\x03\x04", 4);  // across the first piece's end
    r2[70000] = 0x00;
    r2[70001] = 0x01;
    r2[70002] = 0x02;
    CodInt32 r2Inds[2] = {70000, 3};
    std::string longText(70000, 'o');
    // The x is the last byte of the first piece, y and z open the second.
    longText.replace(65533, 3, "xyz");
    char shortText[] = "short";
    QacString strs[2] = {{env_, longText.data(), 70000, 70000}, {env_, shortText, 5, 6}};
    QacString* strPtrs[2] = {&strs[0], &strs[1]};
    std::vector<CodUint8> longRaw(66000, 0x33);
    CodUint8 shortRaw[3] = {0xDE, 0xAD, 0x00};
    // The long value is in row 2 here and in row 1 for the strings, so both rows carry streams,
    // but from different columns.
    QacRaw raws[2] = {{env_, shortRaw, 3, 3}, {env_, longRaw.data(), 66000, 66000}};
    QacRaw* rawPtrs[2] = {&raws[0], &raws[1]};
    // Each slot is 35000 units and a zero unit, 70002 bytes, which is the size bound below.
    std::vector<char16_t> nv(2 * 35001, 0);
    for (size_t i = 0; i < 35000; i++) {
        nv[i] = u'\u00e9';
    }
    CodInt32 nvInds[2] = {QAC_IND_NTS, QAC_IND_NULL};
    // 30000 characters are 60000 bytes in GBK, which would fit inline, but 90000 in UTF-8: the
    // form has to be chosen by the converted length.
    std::string gbk;
    for (int i = 0; i < 30000; i++) {
        gbk += "\xD6\xD0";
    }
    // The first value's terminator, then the second value of 4 bytes at offset 60001.
    gbk += std::string(1, '\0') + "\xD6\xD0\xCE\xC4" + std::string(1, '\0');
    CodInt32 gInds[2] = {60000, 4};

    stmt_->attr.paramsetSize = 2;
    bind(1, QAC_SQLT_INTEGER, ks, 4);
    bind(2, QAC_SQLT_NUMBER, ns, 20);
    bind(3, QAC_SQLT_UINTEGER, uis, 1);  // the recorded size is the one given; elements stay 4 bytes
    bind(4, QAC_SQLT_USMALLINT, uss, 1);
    bind(5, QAC_SQLT_BIT, bits, 2);
    bind(6, QAC_SQLT_CHAR2, c2, 5, c2Inds);
    bind(7, QAC_SQLT_VARCHAR2, v2, 5, v2Inds);
    bind(8, QAC_SQLT_BINARY2, r2.data(), 70000, r2Inds);
    bind(9, QAC_SQLT_OBJSTRING, strPtrs, 8);
    bind(10, QAC_SQLT_OBJRAW, rawPtrs, 8);
    bind(11, QAC_SQLT_NVARCHAR2, nv.data(), 70002, nvInds);
    bind(12, QAC_SQLT_VARCHAR, gbk.data(), 200000, gInds);
    env_->charset = GBK;
    CodUint64 affected = 0;
    QacResult ret = execute("INSERT INTO pv_kinds VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)", 2, &affected);
    // Put back before the assertion, so that the UTF-8 literals in the conditions below are used
    // under the matching character set.
    env_->charset = UTF8;
    ASSERT_EQ(ret, 0) << codGetLastErrorMsg();
    EXPECT_EQ(affected, 2u);
    const char* conds[] = {
        "k = 1 AND n = 123.456 AND ui = 4000000000 AND us = 65535 AND b = x'A55A' AND c2 = 'ab' AND v2 = 'hij'",
        "k = 1 AND length(r2) = 70000 AND hex(substr(r2, 65533, 4)) = '01020304'",
        "k = 1 AND hex(substr(r2, 1, 1)) = '5A' AND hex(substr(r2, 70000, 1)) = '5A'",
        "k = 1 AND length(os) = 70000 AND substr(os, 65534, 3) = 'xyz' AND substr(os, 70000, 1) = 'o'",
        "k = 1 AND orw = x'DEAD00'",
        "k = 1 AND length(nv) = 35000 AND substr(nv, 1, 1) = '\xC3\xA9' AND substr(nv, 35000, 1) = '\xC3\xA9'",
        "k = 1 AND length(g) = 30000 AND substr(g, 1, 1) = '\xE4\xB8\xAD' AND substr(g, 30000, 1) = '\xE4\xB8\xAD'",
        "k = 2 AND n = -7 AND ui = 1 AND us = 2 AND b = x'0102' AND c2 = 'wxyz' AND v2 = '' AND r2 = x'000102'",
        "k = 2 AND os = 'short' AND length(orw) = 66000 AND hex(substr(orw, 66000, 1)) = '33' AND nv IS NULL",
        "k = 2 AND g = '\xE4\xB8\xAD\xE6\x96\x87'",
    };
    for (const char* cond : conds) {
        EXPECT_EQ(count("pv_kinds", cond), 1u) << cond;
    }
}

TEST_F(ParamServerTest, ManyRowsContinueAcrossPackets)
{
    login(littleServer());
    ASSERT_EQ(plain("DROP TABLE IF EXISTS pv_rows"), 0);
    ASSERT_EQ(plain("CREATE TABLE pv_rows (k INTEGER, s VARCHAR(300))"), 0);
    // Must stay within 16 bits, the width of the row count in the request's head.
    constexpr CodUint16 kRows = 2000;
    std::vector<CodInt32> ks(kRows);
    // Slots of 301 bytes. A row takes 5 bytes for k and 303 for its text, 616000 for the set, to
    // carry it past the end of one packet.
    std::vector<char> texts(kRows * 301, 'q');
    for (CodUint16 r = 0; r < kRows; r++) {
        ks[r] = r;
        texts[r * 301 + 300] = '\0';
        // Copied without a terminator so that the text keeps its 300 characters: row 42 holds "42"
        // and then only q.
        memcpy(&texts[r * 301], std::to_string(r).c_str(), std::to_string(r).size());
    }
    stmt_->attr.paramsetSize = kRows;
    bind(1, QAC_SQLT_INTEGER, ks.data(), 4);
    bind(2, QAC_SQLT_VARCHAR, texts.data(), 301);
    CodUint64 affected = 0;
    ASSERT_EQ(execute("INSERT INTO pv_rows VALUES (?, ?)", kRows, &affected), 0) << codGetLastErrorMsg();
    EXPECT_EQ(affected, kRows);
    // Ties each text to the number in its own row: for k = 42 the first two characters must be
    // "42". The full count also shows that no row was lost where a packet ended.
    EXPECT_EQ(count("pv_rows", "length(s) = 300 AND substr(s, 1, length(k)) = CAST(k AS TEXT)"), kRows);
}

}  // namespace
