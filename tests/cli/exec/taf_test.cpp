// What execute, direct execute and fetch do after a transparent failover reconnected the link in
// SELECT mode: the statement is prepared again with the caller's bindings, only queries are run a
// second time, and a fetch replays the execute and the fetches already made. The reconnect itself
// is stood in for by the request check hook: it fails one chosen request as a broken link would and
// raises the connection's failover flag, and the next request consumes the flag.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cli/exec/exec_fixture.h"
#include "error/oxi_qac_errors.h"

namespace {

// Requests seen by the hook, and how many go through before the one that meets the broken link
// (-1: none does).
std::vector<CodUint8> gRequests;
int gFailAfter = -1;

// Each request is recorded before its outcome is decided, so gRequests also holds the one that
// fails. With gFailAfter = 2, two requests pass (2 to 1, 1 to 0), the third fails and the count
// returns to -1: one setting breaks exactly one request.
QacResult failoverCheck(QacConnection* conn, CodUint8 cmd)
{
    gRequests.push_back(cmd);
    if (gFailAfter == 0) {
        gFailAfter = -1;
        // The flag goes up together with the failure, so the caller that gets -1 can tell a lost
        // link from a link that is already replaced.
        conn->attr.tafSucceed = COD_TRUE;  // the link broke and the failover reconnected
        COD_RAISE(ERR_QAC_DISCONNECTION, "connection has been disconnected");
        return -1;
    }
    if (gFailAfter > 0) {
        gFailAfter--;
    }
    // A request that passes takes the flag down again. A test whose broken request is followed by
    // no other has to clear the flag itself.
    conn->attr.tafSucceed = COD_FALSE;
    return 0;
}

// The numbers 1 to n as column v.
std::string series(int n)
{
    // The recursion adds v + 1 while v is below n, so series(6) gives 1 to 6 and series(1) the
    // single row 1. No order is promised: tests that depend on one add their own ORDER BY.
    return "WITH RECURSIVE s(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM s WHERE v < " + std::to_string(n) +
           ") SELECT v FROM s";
}

// The hook and its two globals are shared by the whole process, so SetUp and TearDown have to put
// them back around each test. The login here hides the one of ExecTest, and run and newStmt of the
// base then work on a connection set up for SELECT failover.
class TafTest : public ExecTest {
protected:
    void SetUp() override
    {
        ExecTest::SetUp();
        gRequests.clear();
        // A count left by an earlier test would otherwise break some request of this one.
        gFailAfter = -1;
    }
    void TearDown() override
    {
        // The hook is removed before the base closes down, so no request of the teardown is
        // recorded or failed.
        gQacConnOps.qacTafSucceedCheckReq = nullptr;
        ExecTest::TearDown();
    }
    // Logged in with failover in SELECT mode and the stand-in of the reconnect in place.
    void login(const ZorTestServer& server)
    {
        // At the first login of a test the hook goes in afterwards, so that login is neither
        // recorded nor broken. A later login in the same test finds the hook already in place.
        ExecTest::login(server);
        conn_->connInfo.tafConfig.tafType = QAC_TAF_TYPE_SELECT;
        gQacConnOps.qacTafSucceedCheckReq = failoverCheck;
    }
    // Gives the first column of the first row, or "<no row>" for an empty result. Its requests
    // pass through the hook too: they are added to gRequests and take down a raised flag, so
    // compare the recorded requests before calling it.
    std::string scalar(const std::string& sql)
    {
        QacStatement* s = newStmt();
        EXPECT_EQ(qacDirectExecute(s, sql.c_str(), -2), 0) << sql << ": " << codGetLastErrorMsg();
        Rows rows = fetchAll(s);
        EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
        return rows.empty() ? "<no row>" : rows[0][0];
    }
    // Fetches what is left through columns already bound as VARCHAR buffers of width bytes.
    static Rows drain(QacStatement* s, std::vector<std::vector<char>>& bufs, CodUint32 width, CodUint32 rowset)
    {
        Rows rows;
        for (;;) {
            CodUint32 got = 0;
            QacResult r = qacFetch(s, &got);
            EXPECT_GE(r, 0) << codGetLastErrorMsg();
            // A failed fetch ends the loop like the end of the rows does; the expectation above
            // has then marked the test failed, and the caller gets the rows read so far.
            if (r < 0 || got == 0) {
                return rows;
            }
            // The second bound keeps the read inside the buffers should a fetch ever report more
            // rows than they hold.
            for (CodUint32 i = 0; i < got && i < rowset; i++) {
                std::vector<std::string> row;
                for (const std::vector<char>& b : bufs) {
                    // Row i of a column starts i * width bytes into its buffer: with width 16, row
                    // 2 starts at byte 32. It is read as a C string up to its NUL, so width has to
                    // leave room for one.
                    row.emplace_back(&b[size_t(i) * width]);
                }
                rows.push_back(row);
            }
        }
    }
    // The statement keeps raw pointers into the returned buffers. Returning the outer vector
    // leaves the inner storage where it is, but the caller must hold the result, unresized, until
    // the last fetch. Columns are counted from 0 here, while parameters are counted from 1.
    static std::vector<std::vector<char>> bindColumns(QacStatement* s, CodUint16 n, CodUint32 width, CodUint32 rowset)
    {
        std::vector<std::vector<char>> bufs(n, std::vector<char>(size_t(width) * rowset));
        s->attr.rowsetSize = rowset;
        for (CodUint16 c = 0; c < n; c++) {
            EXPECT_EQ(qacBindColumn(s, c, QAC_SQLT_VARCHAR, bufs[c].data(), static_cast<CodInt32>(width), nullptr), 0);
        }
        return bufs;
    }
    // Looks only at what was recorded since gRequests was last cleared.
    static bool sent(CodUint8 cmd) { return std::find(gRequests.begin(), gRequests.end(), cmd) != gRequests.end(); }
};

// With 5 and "n6" bound, only (5, n5) of the six rows passes the filter. After the failover the
// same buffers hold 2 and "n4", which must give rows 2, 3, 5 and 6: that result is possible only
// if the second prepare kept the caller's pointers.
TEST_F(TafTest, ExecuteAfterFailoverPreparesAgainWithTheCallersBindings)
{
    login(littleServer());
    run("DROP TABLE IF EXISTS taf_keep");
    run("CREATE TABLE taf_keep (id INTEGER, name VARCHAR(20))");
    run("INSERT INTO taf_keep SELECT v, 'n' || v FROM (" + series(6) + ")");
    QacStatement* s = newStmt();
    ASSERT_EQ(qacPrepare(s, "SELECT id, name FROM taf_keep WHERE id >= ? AND name <> ? ORDER BY id", -2), 0)
        << codGetLastErrorMsg();
    CodInt32 from = 5;
    CodInt32 fromInd = 4;
    char skip[8] = "n6";
    ASSERT_EQ(qacBindParameter(s, 1, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, &from, 4, 4, &fromInd), 0);
    ASSERT_EQ(qacBindParameter(s, 2, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, skip, 8, 8, nullptr), 0);
    auto bufs = bindColumns(s, 2, 16, 4);
    ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
    EXPECT_EQ(drain(s, bufs, 16, 4), (Rows{{"5", "n5"}}));

    // Without the flag an execute prepares nothing.
    gRequests.clear();
    // The rows of this execute are left unread, so the execute after the failover also starts on a
    // statement with a pending result.
    ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
    EXPECT_FALSE(sent(CMD_PREPARE));

    // After the failover: prepared again first, the same buffers, indicator and direction in force.
    conn_->attr.tafSucceed = COD_TRUE;
    // Only the contents of the bound variables change; nothing is bound again.
    from = 2;
    strcpy(skip, "n4");
    gRequests.clear();
    ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
    // The prepare consumes the flag, so the execute behind it goes out once and does not prepare a
    // second time.
    EXPECT_EQ(gRequests, (std::vector<CodUint8>{CMD_PREPARE, CMD_EXECUTE}));
    EXPECT_FALSE(conn_->attr.tafSucceed);
    // Two entries, not four: the kept bindings replace those of the new description and are not
    // added to it.
    ASSERT_EQ(s->params->count, 2u);
    const QacParam* p0 = static_cast<QacParam*>(listGet(s->params, 0));
    EXPECT_EQ(p0->bindPtr, &from);
    EXPECT_EQ(p0->indicator, &fromInd);
    EXPECT_EQ(p0->direction, QAC_PARAM_INPUT);
    EXPECT_EQ(p0->bindType, QAC_SQLT_INTEGER);
    EXPECT_EQ(static_cast<QacParam*>(listGet(s->params, 1))->bindPtr, skip);
    EXPECT_EQ(static_cast<QacColumn*>(listGet(s->columns, 1))->bindPtr, bufs[1].data());
    EXPECT_EQ(drain(s, bufs, 16, 4), (Rows{{"2", "n2"}, {"3", "n3"}, {"5", "n5"}, {"6", "n6"}}));
}

TEST_F(TafTest, LongTextToAnOlderServerStillTravelsAsAnImplicitLobAfterThePrepareAgain)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--max-version", "0x1000008"}));
    login(server);
    // From CONN_VER_4 on the long value would take another way to the server, and the check for
    // CMD_LOB below would say nothing.
    ASSERT_LT(conn_->connVer, static_cast<CodUint32>(CONN_VER_4));
    run("CREATE TABLE taf_lob (id INTEGER, body CLOB)");
    QacStatement* s = newStmt();
    ASSERT_EQ(qacPrepare(s, "INSERT INTO taf_lob VALUES (?, ?)", -2), 0) << codGetLastErrorMsg();
    CodInt32 id = 1;
    std::string text(100000, 'x');
    CodInt32 ind = static_cast<CodInt32>(text.size());
    // One byte more than the 100000 of the text, for the NUL that std::string keeps behind its
    // characters.
    CodInt32 room = ind + 1;
    ASSERT_EQ(qacBindParameter(s, 1, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, &id, 4, 4, nullptr), 0);
    ASSERT_EQ(qacBindParameter(s, 2, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, text.data(), room, room, &ind), 0)
        << codGetLastErrorMsg();
    ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
    conn_->attr.tafSucceed = COD_TRUE;
    id = 2;
    gRequests.clear();
    ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
    // This server takes no streams: the value goes up as a temporary LOB before the execute.
    EXPECT_TRUE(sent(CMD_LOB));
    // Both executes must have stored the whole text, the one before the failover and the one after
    // it.
    EXPECT_EQ(scalar("SELECT count(*) FROM taf_lob WHERE length(body) = 100000"), "2");
}

// The statement is prepared for columns a and b, then the table changes underneath it. The raised
// flag makes the execute prepare again, and the new description has three columns or one. Bindings
// are carried over by position, as far as both descriptions reach.
TEST_F(TafTest, PreparedAgainOnlyTheColumnsBothDescriptionsHoldKeepTheirBindings)
{
    login(littleServer());
    struct Case {
        const char* change;
        CodUint16 columnsAfter;
        Rows rows;  // through the two bound buffers; an unbound or vanished column leaves "-"
    } cases[] = {
        {"ALTER TABLE taf_shape ADD COLUMN c INTEGER", 3, {{"1", "a"}}},
        {"ALTER TABLE taf_shape DROP COLUMN b", 1, {{"1", "-"}}},
    };
    for (const Case& k : cases) {
        run("DROP TABLE IF EXISTS taf_shape");
        run("CREATE TABLE taf_shape (a INTEGER, b VARCHAR(5))");
        run("INSERT INTO taf_shape VALUES (1, 'a')");
        QacStatement* s = newStmt();
        ASSERT_EQ(qacPrepare(s, "SELECT * FROM taf_shape", -2), 0) << codGetLastErrorMsg();
        auto bufs = bindColumns(s, 2, 8, 1);
        run(k.change);
        conn_->attr.tafSucceed = COD_TRUE;
        ASSERT_EQ(qacExecute(s), 0) << k.change << ": " << codGetLastErrorMsg();
        ASSERT_EQ(s->attr.columnCount, k.columnsAfter) << k.change;
        for (CodUint16 c = 0; c < k.columnsAfter; c++) {
            // After ADD COLUMN, columns 0 and 1 still point to the two buffers and column 2 has
            // none; after DROP COLUMN only column 0 is left to check.
            const void* want = c < 2 ? bufs[c].data() : nullptr;
            EXPECT_EQ(static_cast<QacColumn*>(listGet(s->columns, c))->bindPtr, want) << k.change << " " << c;
        }
        for (auto& b : bufs) {
            // drain reads both buffers whether or not their column still exists. The mark shows
            // that a fetch wrote nothing for the dropped one.
            strcpy(b.data(), "-");
        }
        EXPECT_EQ(drain(s, bufs, 8, 1), k.rows) << k.change;
        ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    }
}

TEST_F(TafTest, PrepareAgainThatFailsFailsTheExecute)
{
    login(littleServer());
    run("DROP TABLE IF EXISTS taf_gone");
    run("CREATE TABLE taf_gone (a INTEGER)");
    QacStatement* s = newStmt();
    ASSERT_EQ(qacPrepare(s, "SELECT a FROM taf_gone WHERE a > ?", -2), 0);
    CodInt32 a = 0;
    ASSERT_EQ(qacBindParameter(s, 1, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, &a, 4, 4, nullptr), 0);
    run("DROP TABLE taf_gone");
    conn_->attr.tafSucceed = COD_TRUE;
    gRequests.clear();
    EXPECT_EQ(qacExecute(s), -1);
    EXPECT_EQ(codGetErrorCode(), 2012u);  // the table is not found again
    // The execute request must not follow a prepare that failed, as no valid statement would stand
    // behind it.
    EXPECT_EQ(gRequests, (std::vector<CodUint8>{CMD_PREPARE}));
}

// A second run needs three things at once: a query, failover type SELECT and no open transaction.
// Each refused case breaks just one of them. The states IDLE and END both count as no open
// transaction.
TEST_F(TafTest, OnlyQueriesRunAgainAfterAFailedExecute)
{
    login(littleServer());
    run("DROP TABLE IF EXISTS taf_runs");
    run("CREATE TABLE taf_runs (a INTEGER)");
    run("INSERT INTO taf_runs VALUES (1)");
    struct Case {
        const char* sql;
        QacTafType tafType;
        CodUint8 xact;
        bool again;
    } cases[] = {
        {"SELECT count(*) FROM taf_runs", QAC_TAF_TYPE_SELECT, QAC_XACT_IDLE, true},
        {"WITH n AS (SELECT a FROM taf_runs) SELECT count(*) FROM n", QAC_TAF_TYPE_SELECT, QAC_XACT_END, true},
        {"INSERT INTO taf_runs VALUES (2)", QAC_TAF_TYPE_SELECT, QAC_XACT_IDLE, false},
        {"SELECT count(*) FROM taf_runs", QAC_TAF_TYPE_SESSION, QAC_XACT_IDLE, false},
        {"SELECT count(*) FROM taf_runs", QAC_TAF_TYPE_SELECT, QAC_XACT_OPEN, false},
    };
    for (const Case& k : cases) {
        QacStatement* s = newStmt();
        // The prepare goes out before the failure is armed, so the broken link is met by the
        // execute.
        ASSERT_EQ(qacPrepare(s, k.sql, -2), 0) << k.sql << ": " << codGetLastErrorMsg();
        conn_->connInfo.tafConfig.tafType = k.tafType;
        conn_->attr.xactStatus = k.xact;
        gRequests.clear();
        gFailAfter = 0;  // the execute meets the broken link
        QacResult r = qacExecute(s);
        std::string what = std::string(k.sql) + " type " + std::to_string(k.tafType) + " xact " +
                           std::to_string(k.xact);
        if (k.again) {
            EXPECT_EQ(r, 0) << what << ": " << codGetLastErrorMsg();
            // The first execute breaks, the prepare takes down the flag and the second execute
            // brings the result. The caller sees only success.
            EXPECT_EQ(gRequests, (std::vector<CodUint8>{CMD_EXECUTE, CMD_PREPARE, CMD_EXECUTE})) << what;
        } else {
            EXPECT_EQ(r, -1) << what;
            EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_DISCONNECTION)) << what;
            EXPECT_EQ(gRequests, (std::vector<CodUint8>{CMD_EXECUTE})) << what;
        }
        // A refused case sends nothing after its broken request, so its flag is still up here. The
        // transaction state was set by hand and has to go back as well before the next statement.
        conn_->attr.tafSucceed = COD_FALSE;
        conn_->attr.xactStatus = QAC_XACT_IDLE;
        conn_->connInfo.tafConfig.tafType = QAC_TAF_TYPE_SELECT;
        ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM taf_runs"), "1");  // the INSERT never ran
}

// No prepare has told the client what kind of statement this is, so the choice rests on the text.
// The second case shows that leading blanks and lower case do not matter.
TEST_F(TafTest, OnlySelectAndWithTextsAreDirectlyExecutedAgain)
{
    login(littleServer());
    run("DROP TABLE IF EXISTS taf_direct");
    run("CREATE TABLE taf_direct (a INTEGER)");
    run("INSERT INTO taf_direct VALUES (7)");
    struct Case {
        const char* sql;
        bool again;
    } cases[] = {
        {"SELECT a FROM taf_direct WHERE a = ?", true},
        {"  select a from taf_direct where a = ?", true},
        {"WITH n AS (SELECT a FROM taf_direct WHERE a = ?) SELECT a FROM n", true},
        {"INSERT INTO taf_direct VALUES (?)", false},
        {"UPDATE taf_direct SET a = a WHERE a = ?", false},
    };
    for (const Case& k : cases) {
        QacStatement* s = newStmt();
        CodInt32 v = 7;
        // The binding is made before any text is known to the statement, so no description can
        // restore it: it must survive the failed attempt in the statement itself.
        ASSERT_EQ(qacBindParameter(s, 1, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, &v, 4, 4, nullptr), 0);
        gRequests.clear();
        gFailAfter = 0;
        QacResult r = qacDirectExecute(s, k.sql, -2);
        if (k.again) {
            ASSERT_EQ(r, 0) << k.sql << ": " << codGetLastErrorMsg();
            // The text travels with the request, so the second attempt needs no prepare before it.
            EXPECT_EQ(gRequests, (std::vector<CodUint8>{CMD_DIRECT_EXECUTE, CMD_DIRECT_EXECUTE})) << k.sql;
            // The parameter bound before the first attempt went with the second.
            auto bufs = bindColumns(s, 1, 8, 2);
            EXPECT_EQ(drain(s, bufs, 8, 2), (Rows{{"7"}})) << k.sql;
        } else {
            EXPECT_EQ(r, -1) << k.sql;
            EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_DISCONNECTION)) << k.sql;
            EXPECT_EQ(gRequests, (std::vector<CodUint8>{CMD_DIRECT_EXECUTE})) << k.sql;
        }
        conn_->attr.tafSucceed = COD_FALSE;
        ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    }
    EXPECT_EQ(scalar("SELECT count(*) FROM taf_direct"), "1");
}

// Small packets make the client fetch many times. The first case sends 6000 rows of 60 text bytes,
// 360000 bytes or more than five packets of 65536. In the second a row has 50000 text bytes, so a
// packet has room for one row and a part of the next.
TEST_F(TafTest, FetchAfterFailoverReplaysTheExecuteAndTheFetchesAlreadyMade)
{
    struct Case {
        std::vector<std::string> server;
        int rows;
        CodUint32 textLen;
    } cases[] = {
        {{"--packet-size", "65536"}, 6000, 30},
        {{"--packet-size", "65536", "--split-rows"}, 40, 25000},  // rows cut between columns
    };
    for (const Case& k : cases) {
        ZorTestServer server;
        ASSERT_TRUE(server.start(k.server));
        login(server);
        run("CREATE TABLE taf_many (id INTEGER, t1 VARCHAR(30000), t2 VARCHAR(30000))");
        // For a textLen of 30 this is the format '%030d', which pads with zeros to 30 characters.
        // The sign of -v counts among them, and std::stol later reads the number back.
        std::string digits = "'%0" + std::to_string(k.textLen) + "d'";
        run("INSERT INTO taf_many SELECT v, printf(" + digits + ", v), printf(" + digits + ", -v) FROM (" +
            series(k.rows) + ")");
        for (int failAt : {0, 3}) {  // the first fetch after the execute, or a later one
            QacStatement* s = newStmt();
            ASSERT_EQ(qacPrepare(s, "SELECT id, t1, t2 FROM taf_many ORDER BY id", -2), 0) << codGetLastErrorMsg();
            // Two bytes more than the text: one for the NUL and one spare.
            const CodUint32 width = k.textLen + 2;
            // Seven rows rarely fill a packet evenly, so a failover can fall inside a rowset that
            // is partly filled.
            auto bufs = bindColumns(s, 3, width, 7);
            ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
            // Cleared after the execute, so the record starts with the first fetch and failAt
            // counts fetches only.
            gRequests.clear();
            gFailAfter = failAt;
            Rows rows = drain(s, bufs, width, 7);
            ASSERT_EQ(rows.size(), size_t(k.rows)) << failAt;
            for (size_t i = 0; i < rows.size(); i++) {
                ASSERT_EQ(rows[i][0], std::to_string(i + 1)) << failAt;
                ASSERT_EQ(std::stol(rows[i][1]), long(i + 1)) << failAt;
                ASSERT_EQ(std::stol(rows[i][2]), -long(i + 1)) << failAt;
            }
            CodUint64 total = 0;
            CodInt32 len = 0;
            // The replayed fetches pass over rows the caller already has, and these must not be
            // counted twice.
            ASSERT_EQ(qacGetStmtAttr(s, QAC_ATTR_ROWS_FETECHED, &total, sizeof total, &len), 0);
            EXPECT_EQ(total, CodUint64(k.rows)) << failAt;
            // The broken fetch, the statement prepared and executed again, failAt fetches replayed,
            // then the fetch that was asked for.
            ASSERT_GT(gRequests.size(), size_t(2 * failAt + 4));
            // For failAt 3 these are three good fetches, the broken one, PREPARE, EXECUTE, three
            // replayed fetches and the one asked for: 10, or 2 * 3 + 4. For failAt 0 they are
            // FETCH, PREPARE, EXECUTE, FETCH.
            std::vector<CodUint8> head(gRequests.begin(), gRequests.begin() + 2 * failAt + 4);
            std::vector<CodUint8> want(size_t(failAt) + 1, CMD_FETCH);
            want.push_back(CMD_PREPARE);
            want.push_back(CMD_EXECUTE);
            want.insert(want.end(), size_t(failAt) + 1, CMD_FETCH);
            EXPECT_EQ(head, want) << failAt;
            ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
        }
        // The next case logs the same connection in to a server of its own.
        qacDisconnect(conn_);
    }
}

TEST_F(TafTest, GetDataAfterAFailoverInsideARowsetReadsTheRowsOfThatRowset)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--packet-size", "65536"}));
    login(server);
    run("CREATE TABLE taf_get (id INTEGER, t VARCHAR(100))");
    // 3000 texts of 90 digits are 270000 bytes, more than four packets, so rows are still to be
    // fetched after the execute.
    run("INSERT INTO taf_get SELECT v, printf('%090d', v) FROM (" + series(3000) + ")");
    QacStatement* s = newStmt();
    ASSERT_EQ(qacPrepare(s, "SELECT id, t FROM taf_get ORDER BY id", -2), 0) << codGetLastErrorMsg();
    s->attr.getDataSupport = COD_TRUE;
    const CodUint32 rowset = 7;
    auto bufs = bindColumns(s, 2, 100, rowset);
    ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
    gFailAfter = 0;  // the first packet after the execute's rows comes through a failover
    CodUint32 seen = 0;
    bool crossed = false;
    for (;;) {
        size_t before = gRequests.size();
        CodUint32 got = 0;
        ASSERT_GE(qacFetch(s, &got), 0) << codGetLastErrorMsg();
        if (got == 0) {
            break;
        }
        // A prepare recorded during this one call means that the failover happened inside it.
        crossed = crossed || std::count(gRequests.begin() + long(before), gRequests.end(), CMD_PREPARE) > 0;
        for (CodUint32 r = 0; r < got; r++) {
            char id[16] = "";
            CodInt32 ind = 0;
            // The row number counts from 1 within the current rowset. With 14 rows seen before,
            // row 3 must hold id 17, also when the rowset was filled from packets on both sides of
            // the failover.
            ASSERT_EQ(qacGetData(s, 0, r + 1, QAC_SQLT_VARCHAR, id, sizeof id, &ind), 0)
                << "row " << r + 1 << " of a rowset after " << seen << ": " << codGetLastErrorMsg();
            ASSERT_EQ(std::string(id), std::to_string(seen + r + 1)) << "row " << r + 1;
        }
        seen += got;
    }
    // Without this check the test would also pass if the failover never happened.
    EXPECT_TRUE(crossed);
    EXPECT_EQ(seen, 3000u);
}

}  // namespace
