// Implicit result sets read after the block that returned them has ended.
#include <string>

#include "cli/exec/exec_fixture.h"
#include "qac_conn_internal.h"

namespace {

CodUint32 transactionInProgress(QacConnection* conn)
{
    CodUint32 open = 99;
    EXPECT_EQ(qacGetConnAttr(conn, static_cast<QacConnAttr>(QAC_ATTR_TRANSACTION_IN_PROGRESS), &open, 4, nullptr), 0)
        << codGetLastErrorMsg();
    return open;
}

// The packets of a result were taken while the block ran, inside its transaction: reading them
// later must not bring back the transaction state of that time.
TEST_F(ExecTest, ReadingAnImplicitResultKeepsTheTransactionStateOfNow)
{
    for (ZorTestServer* server : {&littleServer(), &bigServer()}) {
        login(*server);
        run("CREATE TABLE implicit_xact (id INTEGER)");
        conn_->attr.autoCommit = COD_FALSE;
        QacStatement* s = newStmt();
        const char* block =
            "BEGIN INSERT INTO implicit_xact VALUES (1); "
            "DBMS_SQL.RETURN_RESULT(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
            "SELECT i FROM n); END";
        ASSERT_EQ(qacPrepare(s, block, -2), 0) << codGetLastErrorMsg();
        ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
        EXPECT_EQ(transactionInProgress(conn_), 1u);
        QacHandle child = nullptr;
        ASSERT_EQ(qacStmtGetNextResult(s, &child, nullptr), 0);
        ASSERT_GT(static_cast<QacStatement*>(child)->returnResult.cachePackets->count, 1u);
        ASSERT_EQ(qacCommit(conn_), 0) << codGetLastErrorMsg();
        EXPECT_EQ(transactionInProgress(conn_), 0u);
        Rows rows = fetchAll(static_cast<QacStatement*>(child), 1000);
        EXPECT_EQ(rows.size(), 20000u);
        EXPECT_EQ(transactionInProgress(conn_), 0u);
        EXPECT_EQ(select("SELECT count(*) FROM implicit_xact"), (Rows{{"1"}}));
        run("DROP TABLE implicit_xact");
        qacDisconnect(conn_);
    }
}

// A result the server refuses to open fails the execute with the server's error; the rest of the
// block's answer is read, so the session goes on in step.
TEST_F(ExecTest, AnImplicitResultThatCannotBeOpenedFailsTheExecuteAndTheSessionGoesOn)
{
    struct Case {
        const char* block;
        bool direct;
    };
    const Case cases[] = {
        {"BEGIN DBMS_SQL.RETURN_RESULT(SELECT json('{bad') FROM dual); END", true},
        {"BEGIN DBMS_SQL.RETURN_RESULT(SELECT dname FROM dept); DBMS_OUTPUT.PUT_LINE('between'); "
         "DBMS_SQL.RETURN_RESULT(SELECT json('{bad') FROM dual); DBMS_SQL.RETURN_RESULT(SELECT 2 FROM dual); END",
         false},
    };
    for (ZorTestServer* server : {&littleServer(), &bigServer()}) {
        login(*server);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.block);
            QacStatement* s = newStmt();
            if (c.direct) {
                EXPECT_EQ(qacDirectExecute(s, c.block, -2), -1);
            } else {
                ASSERT_EQ(qacPrepare(s, c.block, -2), 0) << codGetLastErrorMsg();
                EXPECT_EQ(qacExecute(s), -1);
            }
            EXPECT_EQ(codGetErrorCode(), 4440u);
            EXPECT_STREQ(codGetLastErrorMsg(), "malformed JSON");
            codCleanError();
            EXPECT_TRUE(conn_->attr.connected);
            EXPECT_EQ(select("SELECT 1 FROM dual"), (Rows{{"1"}}));
            ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0) << codGetLastErrorMsg();
        }
        qacDisconnect(conn_);
    }
}

}  // namespace
