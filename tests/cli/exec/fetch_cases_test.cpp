// Fetch and get-data cases against zortestd: row statuses of cut and failed values, what a failed
// fetch leaves behind, get-data of kept rows in any order, and rows laid out by hand across
// packets and fed to the rowset loop.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cli/exec/exec_fixture.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_exec_internal.h"
#include "qac_handle_internal.h"

namespace {

using Bytes = std::vector<CodUint8>;

// A CLOB cut to fit its slot marks its row 1 and the call 1 when success-with-info is asked for;
// without it the cut is silent. Rows past the end are marked as no row.
TEST_F(ExecTest, CutLobValuesMarkTheirRowsAndTheCall)
{
    login(littleServer());
    run("DROP TABLE IF EXISTS fetch_cut");
    run("CREATE TABLE fetch_cut (id INTEGER, c CLOB)");
    run("INSERT INTO fetch_cut VALUES (1, 'ab')");
    run("INSERT INTO fetch_cut VALUES (2, 'abcdefghij')");
    run("INSERT INTO fetch_cut VALUES (3, 'cd')");
    const struct {
        CodBool withInfo;
        QacResult ret;
        QacRowStatus second;
    } cases[] = {
        {COD_TRUE, QAC_SUCCESS_WITH_INFO, QAC_ROW_SUCCESS_WITH_INFO},
        {COD_FALSE, 0, QAC_ROW_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.withInfo);
        env_->returnSuccessWithInfo = c.withInfo;
        QacStatement* q = newStmt();
        ASSERT_EQ(qacDirectExecute(q, "SELECT id, c FROM fetch_cut ORDER BY id", -2), 0) << codGetLastErrorMsg();
        CodInt32 ids[5] = {0};
        char text[5][5];
        CodInt32 ind[5] = {0};
        QacRowStatus status[5];
        q->attr.rowsetSize = 5;
        q->attr.rowStatus = status;
        ASSERT_EQ(qacBindColumn(q, 0, QAC_SQLT_INTEGER, ids, 4, nullptr), 0);
        ASSERT_EQ(qacBindColumn(q, 1, QAC_SQLT_VARCHAR, text, 5, ind), 0);
        CodUint32 got = 0;
        codCleanError();
        ASSERT_EQ(qacFetch(q, &got), c.ret) << codGetLastErrorMsg();
        if (c.withInfo) {
            EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_DATA_TRUNCATED));
            EXPECT_STREQ(codGetLastErrorMsg(), "the data has been right truncated");
        }
        ASSERT_EQ(got, 3u);
        const QacRowStatus expect[5] = {QAC_ROW_SUCCESS, c.second, QAC_ROW_SUCCESS, QAC_ROW_NO_ROW, QAC_ROW_NO_ROW};
        EXPECT_EQ(memcmp(status, expect, sizeof expect), 0);
        EXPECT_EQ(ids[1], 2);
        EXPECT_STREQ(text[0], "ab");
        EXPECT_STREQ(text[1], "abcd");
        EXPECT_EQ(ind[1], 4);
        EXPECT_STREQ(text[2], "cd");
        EXPECT_EQ(q->attr.totalRows, 3u);
        ASSERT_EQ(qacFetch(q, &got), 0);
        EXPECT_EQ(got, 0u);
        ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, q), 0);
    }
    qacDisconnect(conn_);
}

// A value that does not fit fails the fetch with the converter's error and marks its row -1; the
// rows before it stay in the buffers, and the next fetch goes on with the row after it, never
// with the rest of the failed row taken for a row.
TEST_F(ExecTest, AFailedConversionMarksItsRowAndTheNextFetchGoesOn)
{
    login(littleServer());
    run("DROP TABLE IF EXISTS fetch_fail");
    run("CREATE TABLE fetch_fail (id INTEGER, t VARCHAR(20), n INTEGER)");
    run("INSERT INTO fetch_fail VALUES (1, 'ab', 10)");
    run("INSERT INTO fetch_fail VALUES (2, 'abcdefghijkl', 20)");
    run("INSERT INTO fetch_fail VALUES (3, 'cd', 30)");
    run("INSERT INTO fetch_fail VALUES (4, 'ef', 40)");
    QacStatement* q = newStmt();
    ASSERT_EQ(qacDirectExecute(q, "SELECT id, t, n FROM fetch_fail ORDER BY id", -2), 0) << codGetLastErrorMsg();
    CodInt32 ids[3] = {0};
    char text[3][8];
    CodInt32 ns[3] = {0};
    QacRowStatus status[3] = {QAC_ROW_NO_ROW, QAC_ROW_NO_ROW, QAC_ROW_NO_ROW};
    q->attr.rowsetSize = 3;
    q->attr.rowStatus = status;
    ASSERT_EQ(qacBindColumn(q, 0, QAC_SQLT_INTEGER, ids, 4, nullptr), 0);
    ASSERT_EQ(qacBindColumn(q, 1, QAC_SQLT_VARCHAR, text, 8, nullptr), 0);
    ASSERT_EQ(qacBindColumn(q, 2, QAC_SQLT_INTEGER, ns, 4, nullptr), 0);
    CodUint32 got = 0;
    EXPECT_EQ(qacFetch(q, &got), -1);
    EXPECT_EQ(codGetErrorCode(), 213u);
    EXPECT_STREQ(codGetLastErrorMsg(), "source string's length(12) must less than the buffer size(8)");
    EXPECT_EQ(status[0], QAC_ROW_SUCCESS);
    EXPECT_EQ(status[1], QAC_ROW_ERROR);
    EXPECT_EQ(ids[0], 1);
    EXPECT_STREQ(text[0], "ab");
    EXPECT_EQ(ns[0], 10);
    EXPECT_TRUE(conn_->attr.connected);
    codCleanError();
    ASSERT_EQ(qacFetch(q, &got), 0) << codGetLastErrorMsg();
    ASSERT_EQ(got, 2u);
    EXPECT_EQ(ids[0], 3);
    EXPECT_STREQ(text[0], "cd");
    EXPECT_EQ(ns[0], 30);
    EXPECT_EQ(ids[1], 4);
    EXPECT_STREQ(text[1], "ef");
    EXPECT_EQ(ns[1], 40);
    const QacRowStatus expect[3] = {QAC_ROW_SUCCESS, QAC_ROW_SUCCESS, QAC_ROW_NO_ROW};
    EXPECT_EQ(memcmp(status, expect, sizeof expect), 0);
    ASSERT_EQ(qacFetch(q, &got), 0);
    EXPECT_EQ(got, 0u);
    ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, q), 0);
    qacDisconnect(conn_);
}

// A column bound with a negative length has no room: every value that needs its slot fails as one
// that does not fit, and nothing is written past the caller's buffer, whatever the rowset size.
TEST_F(ExecTest, AColumnBoundWithANegativeLengthHasNoRoom)
{
    login(littleServer());
    run("DROP TABLE IF EXISTS fetch_neg");
    run("CREATE TABLE fetch_neg (t VARCHAR(20), c CLOB)");
    run("INSERT INTO fetch_neg VALUES ('alpha', 'lob alpha')");
    run("INSERT INTO fetch_neg VALUES ('beta', 'lob beta')");
    const struct {
        CodUint16 column;
        CodUint32 type;
        CodInt32 len;
    } cases[] = {
        {0, QAC_SQLT_VARCHAR, -1},
        {0, QAC_SQLT_VARCHAR2, -64},
        {0, QAC_SQLT_CHAR, -1},
        {1, QAC_SQLT_VARCHAR, -3},
        {1, QAC_SQLT_NVARCHAR2, INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.column) + ":" + std::to_string(c.type) + ":" + std::to_string(c.len));
        QacStatement* q = newStmt();
        ASSERT_EQ(qacDirectExecute(q, "SELECT t, c FROM fetch_neg ORDER BY t", -2), 0) << codGetLastErrorMsg();
        std::vector<char> buf(64, 'z');
        CodInt32 ind[2] = {77, 77};
        q->attr.rowsetSize = 2;
        ASSERT_EQ(qacBindColumn(q, c.column, c.type, buf.data(), c.len, ind), 0);
        CodUint32 got = 9;
        EXPECT_EQ(qacFetch(q, &got), -1);
        EXPECT_EQ(codGetErrorCode(), 213u) << codGetLastErrorMsg();
        EXPECT_EQ(got, 0u);
        EXPECT_EQ(std::string(buf.data(), buf.size()), std::string(64, 'z'));
        EXPECT_TRUE(conn_->attr.connected);
        codCleanError();
        ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, q), 0);
    }
    qacDisconnect(conn_);
}

// A server error answering a later fetch request fails that fetch; the rows of the packet read
// before are not handed out again, nor mistaken for a broken packet that closes the connection.
TEST_F(ExecTest, AServerErrorOnALaterPacketLeavesTheConnectionUsable)
{
    login(littleServer());
    QacStatement* q = newStmt();
    ASSERT_EQ(qacDirectExecute(q,
                               "SELECT CASE WHEN v < 50000 THEN v ELSE length(zts_hex('zz')) END FROM (WITH "
                               "RECURSIVE s(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM s WHERE v < 100000) SELECT v "
                               "FROM s)",
                               -2),
              0)
        << codGetLastErrorMsg();
    constexpr CodUint32 kRowset = 100;
    CodInt32 values[kRowset] = {};
    q->attr.rowsetSize = kRowset;
    ASSERT_EQ(qacBindColumn(q, 0, QAC_SQLT_INTEGER, values, 4, nullptr), 0);
    CodInt32 next = 1;
    CodUint32 got = 0;
    QacResult r = 0;
    while ((r = qacFetch(q, &got)) >= 0 && got > 0) {
        for (CodUint32 i = 0; i < got; i++) {
            ASSERT_EQ(values[i], next++);
        }
    }
    ASSERT_EQ(r, -1);
    EXPECT_EQ(codGetErrorCode(), 223u);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid hex number");
    codCleanError();
    for (int again = 0; again < 2; again++) {
        r = qacFetch(q, &got);
        if (r >= 0) {
            EXPECT_EQ(got, 0u);  // rows already given are not given again
        } else {
            EXPECT_NE(codGetErrorCode(), static_cast<CodError>(ERR_CMM_UNKNOWN_PROTOCOL)) << codGetLastErrorMsg();
        }
    }
    EXPECT_TRUE(conn_->attr.connected);
    EXPECT_EQ(select("SELECT 5 FROM dual"), (Rows{{"5"}}));
    ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, q), 0);
    qacDisconnect(conn_);
}

// Get-data reads any column of any kept row, as often and in whatever order it is asked, each
// time into the buffer and type given then; a NULL gives indicator -1 and an emptied first byte;
// a CLOB is read through the LOB calls, and a cut one answers 0.
TEST_F(ExecTest, GetDataOfKeptRowsInAnyOrder)
{
    login(littleServer());
    run("DROP TABLE IF EXISTS fetch_gd");
    run("CREATE TABLE fetch_gd (id INTEGER, name VARCHAR(20), c CLOB)");
    run("INSERT INTO fetch_gd VALUES (7, 'seven', 'lob seven')");
    run("INSERT INTO fetch_gd VALUES (8, NULL, NULL)");
    env_->returnSuccessWithInfo = COD_TRUE;
    QacStatement* q = newStmt();
    ASSERT_EQ(qacDirectExecute(q, "SELECT id, name, c FROM fetch_gd ORDER BY id", -2), 0) << codGetLastErrorMsg();
    q->attr.getDataSupport = COD_TRUE;
    q->attr.rowsetSize = 5;
    CodUint32 got = 0;
    ASSERT_EQ(qacFetch(q, &got), 0) << codGetLastErrorMsg();
    ASSERT_EQ(got, 2u);
    const struct {
        QacUint16 column;
        QacUint32 row;
        QacUint32 type;
        CodInt32 len;
        const char* text;  // null: read as an integer
        CodInt32 ind;
        CodInt32 number;
    } cases[] = {
        {1, 1, QAC_SQLT_VARCHAR, 16, "seven", 5, 0},
        {1, 1, QAC_SQLT_VARCHAR, 16, "seven", 5, 0},  // the same column again
        {0, 1, QAC_SQLT_INTEGER, 4, nullptr, 4, 7},   // an earlier column after a later one
        {0, 1, QAC_SQLT_VARCHAR, 16, "7", 1, 0},      // the same column as another type
        {2, 1, QAC_SQLT_VARCHAR, 16, "lob seven", 9, 0},
        {2, 1, QAC_SQLT_VARCHAR, 5, "lob ", 4, 0},  // cut, yet the call answers 0
        {0, 2, QAC_SQLT_INTEGER, 4, nullptr, 4, 8},
        {1, 2, QAC_SQLT_VARCHAR, 16, "", -1, 0},
        {2, 2, QAC_SQLT_VARCHAR, 16, "", -1, 0},
        {1, 1, QAC_SQLT_VARCHAR, 16, "seven", 5, 0},  // back to the first row
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.row) + ":" + std::to_string(c.column) + ":" + std::to_string(c.len));
        char buf[16];
        memset(buf, 'z', sizeof buf);
        CodInt32 ind = 77;
        ASSERT_EQ(qacGetData(q, c.column, c.row, c.type, buf, c.len, &ind), 0) << codGetLastErrorMsg();
        EXPECT_EQ(ind, c.ind);
        if (c.text != nullptr) {
            EXPECT_STREQ(buf, c.text);
        } else {
            CodInt32 v = 0;
            memcpy(&v, buf, 4);
            EXPECT_EQ(v, c.number);
        }
    }
    // A text that does not fit fails with the converter's error; the kept rows stay readable.
    char small[4];
    CodInt32 ind = 0;
    EXPECT_EQ(qacGetData(q, 1, 1, QAC_SQLT_VARCHAR, small, sizeof small, &ind), -1);
    EXPECT_EQ(codGetErrorCode(), 213u);
    char buf[16];
    // A type past 8 bits names no type, even when its low byte would name VARCHAR.
    memset(buf, 'z', sizeof buf);
    ind = 77;
    EXPECT_EQ(qacGetData(q, 1, 1, 0x100 + QAC_SQLT_VARCHAR, buf, sizeof buf, &ind), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_ILLEGAL_TYPECONV));
    EXPECT_EQ(buf[0], 'z');
    EXPECT_EQ(ind, 77);
    ASSERT_EQ(qacGetData(q, 1, 1, QAC_SQLT_VARCHAR, buf, sizeof buf, &ind), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(buf, "seven");
    // The end of the result keeps nothing: get-data has no rows to read.
    ASSERT_EQ(qacFetch(q, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(qacGetData(q, 0, 1, QAC_SQLT_INTEGER, buf, 4, &ind), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_NO_RESULTSET_FOR_GET_DATA));
    EXPECT_STREQ(codGetLastErrorMsg(), "no resultset cached for qacGetData");
    ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, q), 0);
    qacDisconnect(conn_);
}

// ---- rows laid out by hand ----

// The packets that the next-packet routine hands out, one body each (after the 8-byte head).
std::vector<Bytes> gLaidPackets;
size_t gNextLaid = 0;

void layBody(CsPacket* packet, const Bytes& body)
{
    memcpy(packet->buf + CS_PACKET_HEAD_SIZE, body.data(), body.size());
    packet->head->size = static_cast<CodUint32>(CS_PACKET_HEAD_SIZE + body.size());
    packet->head->result = 0;
    packet->offset = CS_PACKET_HEAD_SIZE;
}

QacResult nextLaidPacket(QacStatement* stmt)
{
    if (gNextLaid >= gLaidPackets.size()) {
        COD_RAISE(ERR_QAC_FETCH_INVALID, "invalid fetch");
        return -1;
    }
    layBody(&stmt->rsPacket->data, gLaidPackets[gNextLaid++]);
    return qacProcessExecAck(stmt, &stmt->rsPacket->data);
}

// An execute acknowledgement head: batchRows, marginColumns and the more-rows bit.
Bytes head(CodUint32 batchRows, CodUint16 margin, bool more)
{
    Bytes out = {static_cast<CodUint8>(batchRows), 0, 0, 0, 0, 0, static_cast<CodUint8>(margin), 0};
    out.insert(out.end(), {0, 0, 0, 0, 0, static_cast<CodUint8>(more ? 0x10 : 0), 0, 0});
    return out;
}

// Appends text values in the row-value encoding.
Bytes operator+(Bytes out, const std::vector<std::string>& values)
{
    for (const std::string& v : values) {
        out.push_back(static_cast<CodUint8>(v.size()));
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

class LaidRowsTest : public ExecTest {
protected:
    // A statement of n text columns, each bound as VARCHAR, whose first packet is the first body.
    QacStatement* laid(CodUint16 n, std::vector<Bytes> packets)
    {
        login(littleServer());
        std::string sql = "SELECT ";
        for (CodUint16 c = 0; c < n; c++) {
            sql += (c > 0 ? ", 'v" : "'v") + std::to_string(c) + "'";
        }
        sql += " FROM dual WHERE 1 = 0";
        QacStatement* s = newStmt();
        EXPECT_EQ(qacDirectExecute(s, sql.c_str(), -2), 0) << codGetLastErrorMsg();
        gLaidPackets = std::move(packets);
        gNextLaid = 0;
        EXPECT_EQ(nextLaidPacket(s), 0) << codGetLastErrorMsg();
        s->attr.fetchedRows = 0;
        s->attr.isEof = COD_FALSE;
        s->attr.getDataSupport = COD_TRUE;
        s->attr.rowsetSize = kRowset;
        s->attr.rowStatus = status_;
        bufs_.assign(n, std::vector<char>(kRowset * kWidth, 0));
        for (CodUint16 c = 0; c < n; c++) {
            EXPECT_EQ(qacBindColumn(s, c, QAC_SQLT_VARCHAR, bufs_[c].data(), kWidth, nullptr), 0);
        }
        return s;
    }
    std::vector<std::string> row(CodUint32 slot) const
    {
        std::vector<std::string> out;
        for (const std::vector<char>& b : bufs_) {
            out.push_back(std::string(&b[slot * kWidth]));
        }
        return out;
    }
    static constexpr CodUint32 kRowset = 4;
    static constexpr CodUint32 kWidth = 8;
    QacRowStatus status_[kRowset];
    std::vector<std::vector<char>> bufs_;
};

// Rows the server cut across packets land each in one slot, in order, and get-data reads them
// joined: a 4-column row cut after 2 values, and a 5-column row over three packets whose middle
// one holds no row end (batchRows 0) and the row's values up to column 3.
TEST_F(LaidRowsTest, RowsCutAcrossPacketsLandInOneSlot)
{
    const struct {
        const char* what;
        CodUint16 columns;
        std::vector<Bytes> packets;
        std::vector<std::vector<std::string>> rows;
    } cases[] = {
        {"two packets",
         4,
         {head(1, 2, true) + std::vector<std::string>{"a1", "b1", "c1", "d1", "a2", "b2"},
          head(1, 0, false) + std::vector<std::string>{"c2", "d2"}},
         {{"a1", "b1", "c1", "d1"}, {"a2", "b2", "c2", "d2"}}},
        {"three packets",
         5,
         {head(1, 1, true) + std::vector<std::string>{"a1", "b1", "c1", "d1", "e1", "a2"},
          head(0, 3, true) + std::vector<std::string>{"b2", "c2"},
          head(2, 0, false) + std::vector<std::string>{"d2", "e2", "a3", "b3", "c3", "d3", "e3"}},
         {{"a1", "b1", "c1", "d1", "e1"}, {"a2", "b2", "c2", "d2", "e2"}, {"a3", "b3", "c3", "d3", "e3"}}},
        {"a packet that ends on a row's end",
         2,
         {head(1, 0, true) + std::vector<std::string>{"a1", "b1"},
          head(1, 0, false) + std::vector<std::string>{"a2", "b2"}},
         {{"a1", "b1"}, {"a2", "b2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QacStatement* s = laid(c.columns, c.packets);
        CodUint32 rows = 0;
        ASSERT_EQ(doFetchRows(s, &rows, nextLaidPacket), 0) << codGetLastErrorMsg();
        ASSERT_EQ(rows, c.rows.size());
        EXPECT_TRUE(s->attr.isEof);
        EXPECT_EQ(s->attr.totalRows, c.rows.size());
        for (CodUint32 i = 0; i < kRowset; i++) {
            EXPECT_EQ(status_[i], i < rows ? QAC_ROW_SUCCESS : QAC_ROW_NO_ROW) << i;
        }
        for (CodUint32 i = 0; i < rows; i++) {
            EXPECT_EQ(row(i), c.rows[i]) << i;
            for (CodUint16 col = 0; col < c.columns; col++) {
                char buf[8];
                CodInt32 ind = 0;
                ASSERT_EQ(qacGetData(s, col, i + 1, QAC_SQLT_VARCHAR, buf, sizeof buf, &ind), 0)
                    << codGetLastErrorMsg();
                EXPECT_EQ(std::string(buf), c.rows[i][col]) << i << ":" << col;
            }
        }
        ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
        qacDisconnect(conn_);
    }
}

// Row data that break their counts across packets fail with 410 and give the link up; the rows
// completed before stay in their slots with their statuses, the broken one is marked -1.
TEST_F(LaidRowsTest, RowsBrokenAcrossPacketsAreRefused)
{
    const struct {
        const char* what;
        std::vector<Bytes> packets;
    } cases[] = {
        // The server ends the result with a row begun and never finished.
        {"row left unfinished",
         {head(1, 2, true) + std::vector<std::string>{"a1", "b1", "c1", "a2", "b2"}, head(0, 0, false)}},
        // The next packet counts fewer of the row's values than the previous one had.
        {"margin going back",
         {head(1, 2, true) + std::vector<std::string>{"a1", "b1", "c1", "a2", "b2"},
          head(0, 1, true) + std::vector<std::string>{"x"}}},
        // The completing packet lacks the row's last value.
        {"rest of the row missing",
         {head(1, 2, true) + std::vector<std::string>{"a1", "b1", "c1", "a2", "b2"}, head(1, 0, false)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        QacStatement* s = laid(3, c.packets);
        CodUint32 rows = 0;
        EXPECT_EQ(doFetchRows(s, &rows, nextLaidPacket), -1);
        EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_UNKNOWN_PROTOCOL));
        EXPECT_STREQ(codGetLastErrorMsg(), "protocol error, invalid resultset packet");
        EXPECT_EQ(status_[0], QAC_ROW_SUCCESS);
        EXPECT_EQ(status_[1], QAC_ROW_ERROR);
        EXPECT_EQ(row(0), (std::vector<std::string>{"a1", "b1", "c1"}));
        EXPECT_FALSE(conn_->attr.connected);
        codCleanError();
        ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    }
}

// A value of a row cut across packets that does not convert fails the fetch, and the rest of
// that row, in the next packet, is not taken for the next row.
TEST_F(LaidRowsTest, AFailedValueOfACutRowLeavesTheNextRowWhole)
{
    QacStatement* s = laid(3, {head(1, 1, true) + std::vector<std::string>{"a1", "b1", "c1", "a-too-long"},
                               head(2, 0, false) + std::vector<std::string>{"b2", "c2", "a3", "b3", "c3"}});
    CodUint32 rows = 0;
    EXPECT_EQ(doFetchRows(s, &rows, nextLaidPacket), -1);
    EXPECT_EQ(codGetErrorCode(), 213u);
    EXPECT_EQ(status_[0], QAC_ROW_SUCCESS);
    EXPECT_EQ(status_[1], QAC_ROW_ERROR);
    EXPECT_EQ(row(0), (std::vector<std::string>{"a1", "b1", "c1"}));
    EXPECT_TRUE(conn_->attr.connected);
    codCleanError();
    rows = 0;
    ASSERT_EQ(doFetchRows(s, &rows, nextLaidPacket), 0) << codGetLastErrorMsg();
    ASSERT_EQ(rows, 1u);
    EXPECT_EQ(row(0), (std::vector<std::string>{"a3", "b3", "c3"}));
    EXPECT_TRUE(s->attr.isEof);
    ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    qacDisconnect(conn_);
}

}  // namespace
