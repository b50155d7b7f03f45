// What a statement keeps between its calls: the SQL text's length words at a packet's very end,
// the rows kept for get-data across a prepare again, the transaction state a direct execute
// reports even when its descriptions cannot be read, and a LOB out value that comes back NULL.
#include <cstring>
#include <string>
#include <vector>

#include "cli/exec/exec_fixture.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_exec_internal.h"
#include "qac_lob_internal.h"
#include "qac_stmt_internal.h"

namespace {

CodUint32 lengthWordAt(const std::vector<char>& buf, CodUint32 at)
{
    CodUint32 word = 0;
    memcpy(&word, buf.data() + at, 4);
    return word;
}

TEST_F(ExecTest, SqlLengthWordTakesTheLastFourBytesOfAPacket)
{
    login(littleServer());
    QacStatement* s = newStmt();
    struct Case {
        const char* what;
        CodUint32 bufSize;
        CodUint32 used;  // body bytes written before the text
        const char* text;
        QacResult rc;
        CodUint32 word;  // len << 1 | hasMore, when accepted
    };
    const Case cases[] = {
        // An empty text needs its length word only, even when nothing else fits.
        {"empty text, four bytes left", 12, 0, "", 0, 0},
        {"empty text after a request head", 16, 4, "", 0, 0},
        {"text that fits exactly", 13, 0, "x", 0, 1u << 1},
        // A fresh packet that cannot take one byte of text would be sent on for ever.
        {"text into an empty packet with no room", 12, 0, "x", -1, 0},
        {"no room for the length word", 15, 4, "", -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<char> buf(c.bufSize + 4, 0x5A);  // bytes past bufSize must stay untouched
        CsPacket packet{};
        csInitPacket(&packet, buf.data(), c.bufSize, COD_FALSE);
        csBeginWrite(&packet);
        packet.offset += c.used;
        CodText text = {const_cast<CodChar*>(c.text), static_cast<CodUint32>(strlen(c.text)), 0};
        CodBool first = COD_TRUE;
        codCleanError();
        ASSERT_EQ(qacPutSql(s, &packet, &text, CMD_PREPARE, &first), c.rc);
        EXPECT_TRUE(first);  // nothing went out
        EXPECT_EQ(std::string(buf.data() + c.bufSize, 4), std::string(4, 0x5A));
        if (c.rc == 0) {
            EXPECT_EQ(lengthWordAt(buf, CS_PACKET_HEAD_SIZE + c.used), c.word);
            EXPECT_EQ(packet.offset, CS_PACKET_HEAD_SIZE + c.used + 4 + strlen(c.text));
        } else {
            EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_UNKNOWN_PROTOCOL));
            EXPECT_STREQ(codGetLastErrorMsg(), "protocol error, writing bytes exceed the limit of packet size");
        }
    }
    EXPECT_TRUE(conn_->attr.connected);
}

TEST_F(ExecTest, PrepareAgainDropsTheRowsKeptForGetData)
{
    login(littleServer());
    run("DROP TABLE IF EXISTS stmt_gd");
    run("CREATE TABLE stmt_gd (id INTEGER, name VARCHAR(20))");
    run("INSERT INTO stmt_gd VALUES (7, 'seven')");
    QacStatement* q = newStmt();
    ASSERT_EQ(qacDirectExecute(q, "SELECT id, name FROM stmt_gd", -2), 0) << codGetLastErrorMsg();
    q->attr.getDataSupport = COD_TRUE;
    q->attr.rowsetSize = 5;
    CodUint32 got = 0;
    ASSERT_EQ(qacFetch(q, &got), 0) << codGetLastErrorMsg();
    ASSERT_EQ(got, 1u);
    char buf[16] = {};
    CodInt32 ind = 0;
    ASSERT_EQ(qacGetData(q, 1, 1, QAC_SQLT_VARCHAR, buf, sizeof buf, &ind), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(buf, "seven");

    // The kept row belongs to the result the prepare gave up: the new description has no rows yet.
    ASSERT_EQ(qacPrepare(q, "SELECT name FROM stmt_gd", -2), 0) << codGetLastErrorMsg();
    EXPECT_EQ(q->fetchedRows.rowsCachedList, nullptr);
    EXPECT_EQ(qacGetData(q, 0, 1, QAC_SQLT_VARCHAR, buf, sizeof buf, &ind), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_NO_RESULTSET_FOR_GET_DATA));
    EXPECT_STREQ(codGetLastErrorMsg(), "no resultset cached for qacGetData");

    ASSERT_EQ(qacExecute(q), 0) << codGetLastErrorMsg();
    ASSERT_EQ(qacFetch(q, &got), 0) << codGetLastErrorMsg();
    ASSERT_EQ(got, 1u);
    ASSERT_EQ(qacGetData(q, 0, 1, QAC_SQLT_VARCHAR, buf, sizeof buf, &ind), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(buf, "seven");
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, q), 0);
}

TEST_F(ExecTest, DirectExecuteAckKeepsTheTransactionStateOfABrokenDescription)
{
    login(littleServer());
    QacStatement* s = newStmt();
    ASSERT_EQ(conn_->attr.xactStatus, QAC_XACT_IDLE);
    std::vector<char> buf(256, 0);
    CsPacket ack{};
    csInitPacket(&ack, buf.data(), static_cast<CodUint32>(buf.size()), COD_FALSE);
    // AckPrepare: id 5, one column, no parameters, a query.
    const std::vector<CodUint8> body = {5, 0, 1, 0, 0, 0, 1, 0,
                                        // AckExecute: affected 3, transaction open (bit 40).
                                        0, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 1, 0, 0,
                                        // A column description of 3 bytes, short of its 9.
                                        3, 1, 2, 3};
    memcpy(buf.data() + CS_PACKET_HEAD_SIZE, body.data(), body.size());
    ack.head->size = static_cast<CodUint32>(CS_PACKET_HEAD_SIZE + body.size());
    EXPECT_EQ(qacProcessDirectExecuteAck(s, &ack), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "protocol error, read bytes size error");
    EXPECT_EQ(s->attr.serverId, 5u);
    EXPECT_EQ(s->attr.columnCount, 1u);
    EXPECT_EQ(s->ackExec.affectedRows, 3u);
    EXPECT_EQ(conn_->attr.xactStatus, QAC_XACT_OPEN);
    conn_->attr.xactStatus = QAC_XACT_IDLE;
}

TEST_F(ExecTest, ANullOutValueLeavesTheBoundLocatorEmpty)
{
    login(littleServer());
    QacStatement* s = newStmt();
    QacLobLocator* loc = nullptr;
    ASSERT_EQ(qacLobDescAlloc(conn_, QAC_SQLT_CLOB, &loc), 0) << codGetLastErrorMsg();
    // As a value read before would leave it.
    loc->isValid = COD_TRUE;
    loc->lobCharLenValid = COD_TRUE;
    loc->length = 10;
    QacLobLocator* locs[1] = {loc};
    CodInt32 before = 0;
    CodInt32 ind = 5;
    ASSERT_EQ(qacBindParameter(s, 1, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, &before, 4, 4, nullptr), 0);
    ASSERT_EQ(qacBindParameter(s, 2, QAC_PARAM_OUTPUT, QAC_SQLT_CLOB, locs, 8, 8, &ind), 0) << codGetLastErrorMsg();
    s->attr.paramCount = 2;
    std::vector<char> buf(64, 0);
    CsPacket ack{};
    csInitPacket(&ack, buf.data(), static_cast<CodUint32>(buf.size()), COD_FALSE);
    // AckExecute with one out value, then that value: NULL.
    const std::vector<CodUint8> body = {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255};
    memcpy(buf.data() + CS_PACKET_HEAD_SIZE, body.data(), body.size());
    ack.head->size = static_cast<CodUint32>(CS_PACKET_HEAD_SIZE + body.size());
    ASSERT_EQ(qacProcessExecAck(s, &ack), 0) << codGetLastErrorMsg();
    EXPECT_EQ(ind, -1);
    EXPECT_FALSE(loc->isValid);
    EXPECT_FALSE(loc->lobCharLenValid);
    EXPECT_EQ(loc->length, 0u);
    EXPECT_EQ(loc->cache.len, 0u);
    EXPECT_EQ(loc->cache.readPos, 0u);
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    EXPECT_EQ(qacLobDescFree(loc, QAC_SQLT_CLOB), 0);
}

TEST_F(ExecTest, DirectExecuteFreesTheImplicitLobOfALongText)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--max-version", "0x1000008"}));
    login(server);
    ASSERT_LT(conn_->connVer, static_cast<CodUint32>(CONN_VER_4));
    run("CREATE TABLE direct_implicit_lob (id INTEGER, body CLOB)");
    QacStatement* s = newStmt();
    std::string text(100000, 'x');
    text[99999] = 'y';
    CodInt32 ind = static_cast<CodInt32>(text.size());
    CodInt32 room = ind + 1;
    ASSERT_EQ(qacBindParameter(s, 1, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, text.data(), room, room, &ind), 0)
        << codGetLastErrorMsg();
    ASSERT_EQ(qacDirectExecute(s, "INSERT INTO direct_implicit_lob VALUES (1, ?)", -2), 0) << codGetLastErrorMsg();
    // The temporary LOB is the execute's: it is freed on the server once the execute ended.
    bool executed = false;
    bool freedAfter = false;
    for (const TracedPacket& t : readTrace(server)) {
        if (!t.fromClient) {
            continue;
        }
        if (t.cmd() == CMD_DIRECT_EXECUTE) {
            executed = true;
            freedAfter = false;
        } else if (executed && t.cmd() == CMD_LOB) {
            freedAfter = true;
        }
    }
    EXPECT_TRUE(executed);
    EXPECT_TRUE(freedAfter);
    QacStatement* q = newStmt();
    ASSERT_EQ(qacDirectExecute(q, "SELECT LENGTH(body), SUBSTR(body, 99999, 2) FROM direct_implicit_lob", -2), 0)
        << codGetLastErrorMsg();
    EXPECT_EQ(fetchAll(q), (Rows{{"100000", "xy"}}));
}

}  // namespace
