// Execute, direct execute, implicit result sets, fetch and get-data against zortestd (its replayed
// result too), and the execute acknowledgement read from packets written out by hand.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/exec/exec_fixture.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_exec_internal.h"
#include "qac_handle_internal.h"
#include "qac_xact_internal.h"
#include "utils/oxi_date.h"
#include "variant/var_defs.h"

namespace {

// Client packets on the trace: command and more-data bit.
std::vector<std::pair<unsigned, bool>> clientPackets(const ZorTestServer& server)
{
    std::vector<std::pair<unsigned, bool>> out;
    for (const TracedPacket& t : readTrace(server)) {
        // The trace holds two hexadecimal digits a byte, so 16 digits are the 8-byte packet head.
        // Anything shorter has no flag byte to read and is skipped.
        if (t.fromClient && t.hex.size() >= 16) {
            // Digits 12 and 13 are byte 6 of the head, and its lowest bit says that more packets
            // of the same request follow.
            out.push_back({t.cmd(), (std::stoul(t.hex.substr(12, 2), nullptr, 16) & 1) != 0});
        }
    }
    return out;
}

// Eleven rows are read with a rowset of ten, so the first fetch fills every slot and the second
// leaves nine unused. This covers full and partial rowsets, the end of the result and a second
// execution through the same bindings.
TEST_F(ExecTest, PreparedQueryFillsRowsetsInOrderWithStatuses)
{
    for (ZorTestServer* server : {&littleServer(), &bigServer()}) {
        login(*server);
        QacStatement* s = newStmt();
        ASSERT_EQ(qacPrepare(s, "SELECT empno, ename, comm FROM emp ORDER BY empno", -2), 0) << codGetLastErrorMsg();
        ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
        EXPECT_EQ(s->attr.phase, QAC_STMT_EXCEUTED);
        // Every array needs one element for each row of the rowset set below. The text columns are
        // two-dimensional, and the bound size 16 is also the step from one row to the next.
        CodInt64 empno[10];
        char ename[10][16];
        CodInt32 enameInd[10];
        CodInt32 commInd[10];
        char comm[10][16];
        QacRowStatus status[10];
        s->attr.rowsetSize = 10;
        s->attr.rowStatus = status;
        ASSERT_EQ(qacBindColumn(s, 0, QAC_SQLT_BIGINT, empno, 8, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 1, QAC_SQLT_VARCHAR, ename, 16, enameInd), 0);
        ASSERT_EQ(qacBindColumn(s, 2, QAC_SQLT_VARCHAR, comm, 16, commInd), 0);
        CodUint32 rows = 0;
        ASSERT_EQ(qacFetch(s, &rows), 0) << codGetLastErrorMsg();
        ASSERT_EQ(rows, 10u);
        EXPECT_EQ(empno[0], 7369);
        EXPECT_STREQ(ename[0], "SMITH");
        EXPECT_EQ(enameInd[0], 5);
        EXPECT_EQ(commInd[0], -1);  // SMITH has no commission
        EXPECT_STREQ(comm[1], "300");
        EXPECT_EQ(empno[9], 7902);
        for (QacRowStatus st : status) {
            EXPECT_EQ(st, QAC_ROW_SUCCESS);
        }
        // The eleventh row goes into slot 0, over the first row of the previous rowset.
        ASSERT_EQ(qacFetch(s, &rows), 0) << codGetLastErrorMsg();
        ASSERT_EQ(rows, 1u);
        EXPECT_EQ(empno[0], 7934);
        EXPECT_STREQ(ename[0], "MILLER");
        // A short rowset still gets a status for all ten slots. The unused ones are marked as
        // having no row, rather than keeping the success of the fetch before.
        const QacRowStatus expect[10] = {QAC_ROW_SUCCESS, QAC_ROW_NO_ROW, QAC_ROW_NO_ROW, QAC_ROW_NO_ROW,
                                         QAC_ROW_NO_ROW,  QAC_ROW_NO_ROW, QAC_ROW_NO_ROW, QAC_ROW_NO_ROW,
                                         QAC_ROW_NO_ROW,  QAC_ROW_NO_ROW};
        EXPECT_EQ(memcmp(status, expect, sizeof expect), 0);
        EXPECT_TRUE(s->attr.isEof);
        // The count runs on over the fetches, 10 + 1, while rows gives just the last rowset.
        EXPECT_EQ(s->attr.totalRows, 11u);
        // At the end every further call answers no rows.
        ASSERT_EQ(qacFetch(s, &rows), 0);
        EXPECT_EQ(rows, 0u);
        // Executing again starts the result over.
        ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
        // No column is bound again: the bindings outlive both the end of the result and the new
        // execute.
        ASSERT_EQ(qacFetch(s, &rows), 0);
        EXPECT_EQ(rows, 10u);
        EXPECT_EQ(empno[0], 7369);
        qacDisconnect(conn_);
    }
}

// Here a single fetch both delivers rows and finds the end, so isEof is already set after it. The
// next call still succeeds and answers zero rows.
TEST_F(ExecTest, RowsetLargerThanTheResult)
{
    login(littleServer());
    QacStatement* s = newStmt();
    ASSERT_EQ(qacDirectExecute(s, "SELECT deptno FROM dept WHERE deptno < 40 ORDER BY deptno", -2), 0)
        << codGetLastErrorMsg();
    CodInt32 deptno[10] = {0};
    QacRowStatus status[10];
    s->attr.rowsetSize = 10;
    s->attr.rowStatus = status;
    ASSERT_EQ(qacBindColumn(s, 0, QAC_SQLT_INTEGER, deptno, 4, nullptr), 0);
    // 99 is no possible count here, so it shows whether the fetch sets the variable.
    CodUint32 rows = 99;
    ASSERT_EQ(qacFetch(s, &rows), 0) << codGetLastErrorMsg();
    EXPECT_EQ(rows, 3u);
    EXPECT_EQ(deptno[0], 10);
    EXPECT_EQ(deptno[2], 30);
    const QacRowStatus expect[10] = {QAC_ROW_SUCCESS, QAC_ROW_SUCCESS, QAC_ROW_SUCCESS, QAC_ROW_NO_ROW,
                                     QAC_ROW_NO_ROW,  QAC_ROW_NO_ROW,  QAC_ROW_NO_ROW,  QAC_ROW_NO_ROW,
                                     QAC_ROW_NO_ROW,  QAC_ROW_NO_ROW};
    EXPECT_EQ(memcmp(status, expect, sizeof expect), 0);
    EXPECT_TRUE(s->attr.isEof);
    ASSERT_EQ(qacFetch(s, &rows), 0);
    EXPECT_EQ(rows, 0u);
}

TEST_F(ExecTest, ParameterSetsAcrossPacketsAndDirectExecuteWithMarkers)
{
    // A private server is needed for the packet size option, and its trace starts out without the
    // requests of other tests.
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--packet-size", "65536"}));
    login(server);
    run("CREATE TABLE pset (id INTEGER, note VARCHAR(30000))");
    QacStatement* s = newStmt();
    ASSERT_EQ(qacPrepare(s, "INSERT INTO pset VALUES (?, ?)", -2), 0) << codGetLastErrorMsg();
    // Three rows of 30000 bytes need two packets of 64 KiB.
    CodInt32 ids[3] = {1, 2, 3};
    // Each value has 30001 bytes, its text and a terminator, and that is also the distance between
    // rows in the bound array. The lengths in lens tell the client how much of each slot counts.
    std::vector<char> notes(3 * 30001, '\0');
    for (int r = 0; r < 3; r++) {
        // Every row has its own letter, a, b or c, so a value put together from the wrong packet
        // or row would show in the query at the end.
        memset(&notes[size_t(r) * 30001], 'a' + r, 30000);
    }
    CodInt32 lens[3] = {30000, 30000, 30000};
    ASSERT_EQ(qacBindParameter(s, 1, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, ids, 4, 4, nullptr), 0);
    ASSERT_EQ(qacBindParameter(s, 2, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, notes.data(), 30001, 30001, lens), 0);
    s->attr.paramsetSize = 3;
    // The login, the CREATE and the prepare are on the trace already. Their number is remembered
    // so that the packets of the execute can be cut out.
    size_t before = clientPackets(server).size();
    ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
    EXPECT_EQ(s->ackExec.affectedRows, 3u);
    std::vector<std::pair<unsigned, bool>> sent = clientPackets(server);
    sent.erase(sent.begin(), sent.begin() + long(before));
    ASSERT_GE(sent.size(), 2u);
    // The request opens as an execute with the more-data bit set and ends with a more-data packet
    // whose bit is clear, which is how the server knows that the values are complete.
    EXPECT_EQ(sent[0], std::make_pair(unsigned(CMD_EXECUTE), true));
    EXPECT_EQ(sent.back(), std::make_pair(unsigned(CMD_MORE_DATA), false));
    // The bindings survive the execute.
    ASSERT_NE(s->params, nullptr);

    // Direct execution with markers takes the parameters bound before it, then drops them.
    QacStatement* q = newStmt();
    CodInt32 wanted = 2;
    // The marker is bound before the statement text is known to the handle; the direct execute
    // then prepares and executes in one call with it.
    ASSERT_EQ(qacBindParameter(q, 1, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, &wanted, 4, 4, nullptr), 0);
    ASSERT_EQ(qacDirectExecute(q, "SELECT id, length(note), substr(note, 1, 3) FROM pset WHERE id >= ? ORDER BY id",
                               -2),
              0)
        << codGetLastErrorMsg();
    EXPECT_EQ(q->params, nullptr);
    EXPECT_EQ(fetchAll(q), (Rows{{"2", "30000", "bbb"}, {"3", "30000", "ccc"}}));
}

TEST_F(ExecTest, OutParametersTakeTheirValuesInParameterOrder)
{
    for (ZorTestServer* server : {&littleServer(), &bigServer()}) {
        login(*server);
        QacStatement* s = newStmt();
        // Markers are counted by place, not by name: :b occurs twice and counts twice, which makes
        // six parameters in the order a, b, c, d, e, b.
        const char* block = "BEGIN SELECT :a + 1 INTO :b; SELECT :c || 'y' INTO :d; SELECT 'z', NULL INTO :e, :b; END";
        ASSERT_EQ(qacPrepare(s, block, -2), 0) << codGetLastErrorMsg();
        ASSERT_EQ(s->attr.paramCount, 6u);
        CodInt32 a = 41;
        CodInt32 b = 0;
        char c[8] = "x";
        char d[8] = "old";
        char e[8] = "";
        CodInt32 bInd = 0;
        CodInt32 dInd = 0;
        CodInt32 eInd = 0;
        CodInt32 b2Ind = 0;
        CodInt32 b2 = 5;
        ASSERT_EQ(qacBindParameter(s, 1, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, &a, 4, 4, nullptr), 0);
        ASSERT_EQ(qacBindParameter(s, 2, QAC_PARAM_OUTPUT, QAC_SQLT_INTEGER, &b, 4, 4, &bInd), 0);
        ASSERT_EQ(qacBindParameter(s, 3, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, c, 8, 8, nullptr), 0);
        ASSERT_EQ(qacBindParameter(s, 4, QAC_PARAM_INOUT, QAC_SQLT_VARCHAR, d, 8, 8, &dInd), 0);
        ASSERT_EQ(qacBindParameter(s, 5, QAC_PARAM_OUTPUT, QAC_SQLT_VARCHAR, e, 8, 8, &eInd), 0);
        // The second :b has a variable of its own. The NULL selected into it therefore marks b2Ind
        // and leaves the 42 in b alone.
        ASSERT_EQ(qacBindParameter(s, 6, QAC_PARAM_OUTPUT, QAC_SQLT_INTEGER, &b2, 4, 4, &b2Ind), 0);
        ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
        // Four of the six parameters give a value back: the ones at places 2, 4, 5 and 6, the
        // INOUT one among them.
        EXPECT_EQ(s->ackExec.outParams, 4u);
        EXPECT_EQ(b, 42);
        // For a fixed-size type the indicator holds the byte size of the value, 4 for an INTEGER;
        // for the texts below it holds their length without the terminator.
        EXPECT_EQ(bInd, 4);
        EXPECT_STREQ(d, "xy");
        EXPECT_EQ(dInd, 2);
        EXPECT_STREQ(e, "z");
        EXPECT_EQ(eInd, 1);
        EXPECT_EQ(b2Ind, -1);  // a NULL out value
        // Executing again with a new input gives new outputs through the same bindings.
        a = 1;
        ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
        EXPECT_EQ(b, 2);
        qacDisconnect(conn_);
    }
}

// The same INSERT is run with and without the batch flags. With them a failing row is reported and
// the others are stored; without them the first failing row makes the whole call fail.
TEST_F(ExecTest, BatchRowCountsAndRowErrors)
{
    login(littleServer());
    run("CREATE TABLE batch_t (id INTEGER PRIMARY KEY)");
    QacStatement* s = newStmt();
    ASSERT_EQ(qacPrepare(s, "INSERT INTO batch_t VALUES (?)", -2), 0) << codGetLastErrorMsg();
    // The second 1 violates the primary key. It is followed by good rows, so the counts show that
    // execution went on after the error.
    CodInt32 ids[4] = {1, 1, 2, 3};
    ASSERT_EQ(qacBindParameter(s, 1, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, ids, 4, 4, nullptr), 0);
    s->attr.paramsetSize = 4;
    s->attr.isBatchRows = COD_TRUE;
    s->attr.isBatchErrors = COD_TRUE;
    // The call succeeds although a row failed; a caller who sets isBatchErrors has to look at
    // ackBatch to find out.
    ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
    EXPECT_EQ(s->ackExec.affectedRows, 3u);
    ASSERT_EQ(s->ackBatch.batchRowsSize, 4u);
    const CodUint32 counts[4] = {1, 0, 1, 1};
    for (CodUint32 i = 0; i < 4; i++) {
        CodUint32 v;
        // The counts lie in a byte buffer, four bytes each, and are copied out so that no aligned
        // pointer is needed.
        memcpy(&v, s->ackBatch.batchRows + 4 * i, 4);
        EXPECT_EQ(v, counts[i]) << i;
    }
    ASSERT_EQ(s->ackBatch.errorsSize, 1u);
    // Rows are numbered from 0 here, so 1 is the second value of the array.
    EXPECT_EQ(s->ackBatch.batchErrors[0].rowNum, 1u);
    EXPECT_EQ(s->ackBatch.batchErrors[0].errCode, 2030u);
    EXPECT_EQ(s->ackBatch.batchErrors[0].msgLen, strlen(s->ackBatch.batchErrors[0].msg));
    // Without the batch flags the first failing row fails the execute.
    s->attr.isBatchRows = COD_FALSE;
    s->attr.isBatchErrors = COD_FALSE;
    CodInt32 again[2] = {7, 7};
    // The marker is bound to a new array and the set size lowered with it. With the old size of 4
    // the execute would read past the two values.
    ASSERT_EQ(qacBindParameter(s, 1, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, again, 4, 4, nullptr), 0);
    s->attr.paramsetSize = 2;
    EXPECT_EQ(qacExecute(s), -1);
    EXPECT_EQ(codGetErrorCode(), 2030u);
    EXPECT_EQ(s->attr.phase, QAC_STMT_EXCEUTED);  // as it was before the call
}

// One block returns three results, and each becomes a statement handle of its own. They are taken
// from the parent after the execute, in the order in which the block returned them, and then read
// like the result of a query.
TEST_F(ExecTest, ImplicitResultSetsArriveInOrder)
{
    for (ZorTestServer* server : {&littleServer(), &bigServer()}) {
        login(*server);
        QacStatement* s = newStmt();
        // The third result spans several packets: they are all taken before the block goes on.
        const char* block =
            "BEGIN DBMS_SQL.RETURN_RESULT(SELECT ename FROM emp WHERE deptno + 0 = :d ORDER BY ename); "
            "DBMS_OUTPUT.PUT_LINE('between'); "
            "DBMS_SQL.RETURN_RESULT(SELECT dname, loc FROM dept ORDER BY deptno); "
            "DBMS_SQL.RETURN_RESULT(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 20000) "
            "SELECT i, 'row ' || i FROM n); END";
        CodInt32 dept = 10;
        ASSERT_EQ(qacPrepare(s, block, -2), 0) << codGetLastErrorMsg();
        ASSERT_EQ(qacBindParameter(s, 1, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, &dept, 4, 4, nullptr), 0);
        ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
        QacHandle first = nullptr;
        QacHandle second = nullptr;
        QacHandle third = nullptr;
        QacUint32 type = 99;
        ASSERT_EQ(qacStmtGetNextResult(s, &first, &type), 0);
        EXPECT_EQ(type, static_cast<QacUint32>(QAC_RESULT_TYPE_SELECT));
        ASSERT_EQ(qacStmtGetNextResult(s, &second, nullptr), 0);
        ASSERT_EQ(qacStmtGetNextResult(s, &third, nullptr), 0);
        QacHandle none = nullptr;
        // The three children have been handed out, so a further call fails instead of giving the
        // last one again.
        EXPECT_EQ(qacStmtGetNextResult(s, &none, nullptr), -1);
        EXPECT_EQ(qacStmtGetNextResult(first, &none, nullptr), -1);  // a child has no children
        // The children are read after all of them were taken, so fetching from one must not
        // disturb the rows of another.
        EXPECT_EQ(fetchAll(static_cast<QacStatement*>(first)), (Rows{{"CLARK"}, {"KING"}, {"MILLER"}}));
        EXPECT_EQ(fetchAll(static_cast<QacStatement*>(second)),
                  (Rows{{"ACCOUNTING", "NEW YORK"}, {"RESEARCH", "DALLAS"}, {"SALES", "CHICAGO"},
                        {"OPERATIONS", "BOSTON"}}));
        QacStatement* big = static_cast<QacStatement*>(third);
        // The packets of the long result were stored with the child during the execute. More than
        // one shows that the fetches below cross from one stored packet to the next.
        EXPECT_GT(big->returnResult.cachePackets->count, 1u);
        Rows rows = fetchAll(big, 1000);
        ASSERT_EQ(rows.size(), 20000u);
        for (size_t i = 0; i < rows.size(); i++) {
            ASSERT_EQ(rows[i][0], std::to_string(i + 1));
            ASSERT_EQ(rows[i][1], "row " + std::to_string(i + 1));
        }
        // The connection stays usable.
        QacStatement* q = newStmt();
        ASSERT_EQ(qacDirectExecute(q, "SELECT 1 FROM dual", -2), 0) << codGetLastErrorMsg();
        EXPECT_EQ(fetchAll(q), (Rows{{"1"}}));
        qacDisconnect(conn_);
    }
}

// The packets a connection keeps for result sets and cursors follow the packet size of the server
// it is connected to now, in both directions.
TEST_F(ExecTest, KeptPacketsTakeTheNewServersPacketSizeAfterAReconnect)
{
    const char* block = "BEGIN DBMS_SQL.RETURN_RESULT(SELECT dname FROM dept ORDER BY deptno); END";
    // Rows of 40000 bytes: one acknowledgement of the larger server holds several of them.
    const char* wide = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40) "
                       "SELECT i, replace(hex(zeroblob(20000)), '0', char(96 + i % 26)) FROM n";
    // One step goes from a small to a large packet size, where a kept buffer would be too short
    // for the new answers, and the other goes from large to small.
    struct Step {
        const char* first;
        const char* second;
    } steps[] = {{"65536", "1048576"}, {"1048576", "65536"}};
    for (const Step& st : steps) {
        // Both servers run for the whole step, and the same conn_ logs in to one after the other,
        // so what the connection keeps from the first is what the second one meets.
        ZorTestServer one;
        ZorTestServer two;
        ASSERT_TRUE(one.start({"--packet-size", st.first}));
        ASSERT_TRUE(two.start({"--packet-size", st.second}));
        for (ZorTestServer* server : {&one, &two}) {
            login(*server);
            QacStatement* s = newStmt();
            ASSERT_EQ(qacPrepare(s, block, -2), 0) << codGetLastErrorMsg();
            ASSERT_EQ(qacExecute(s), 0) << st.second << ": " << codGetLastErrorMsg();
            QacHandle cursor = nullptr;
            ASSERT_EQ(qacStmtGetNextResult(s, &cursor, nullptr), 0);
            EXPECT_EQ(fetchAll(static_cast<QacStatement*>(cursor)).size(), 4u);
            ASSERT_NE(conn_->cursorPacket, nullptr);
            // The implicit result above made the connection allocate its cursor packet. After the
            // second login it has to have the size agreed with the second server.
            EXPECT_EQ(conn_->cursorPacket->bufSize, conn_->attr.packetSize);
            QacStatement* q = newStmt();
            ASSERT_EQ(qacDirectExecute(q, wide, -2), 0) << st.second << ": " << codGetLastErrorMsg();
            // The width is the 40000 characters of a value and its terminator. 20000 zero bytes
            // give 40000 digits '0', and replace() turns each into the row's letter.
            Rows rows = fetchAll(q, 3, 40001);
            ASSERT_EQ(rows.size(), 40u) << st.first << " then " << st.second;
            // In row 40 the letter is 96 + 40 % 26 = 110, which is 'n'. The last row is the one
            // furthest into the packets.
            EXPECT_EQ(rows[39][1], std::string(40000, char(96 + 40 % 26)));
            for (CodUint32 i = 0; i < conn_->rsPackets.count; i++) {
                EXPECT_EQ(conn_->rsPackets.items[i]->data.bufSize, conn_->attr.packetSize);
            }
            // Their packets go back to the pool for the next login to take.
            ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, q), 0);
            ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
            qacDisconnect(conn_);
        }
    }
}

TEST_F(ExecTest, PacketSizeIsRefusedWhileConnectedAndTheAgreedSizeStays)
{
    login(sharedTestServer());
    // The size settled at login. Every check in the loop compares with it, so a refused change
    // that still altered the attribute would be seen.
    const CodUint32 agreed = conn_->attr.packetSize;
    // Rows wider than the smaller size: each answer fills packets of the agreed size.
    const char* wide = "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 8) "
                       "SELECT i, replace(hex(zeroblob(20000)), '0', char(96 + i)) FROM n";
    for (CodUint32 size : {65536u, 33554432u}) {
        SCOPED_TRACE(size);
        // The attribute is refused while the connection is up, whatever the new value: the same
        // error is expected for both sizes.
        EXPECT_EQ(qacSetConnAttr(conn_, QAC_ATTR_PACKET_SIZE, &size, 4), -1);
        EXPECT_EQ(codGetErrorCode(), ERR_QAC_INVALID_ATTR_SET_AFTER_CONNECTED);
        EXPECT_STREQ(codGetLastErrorMsg(), "invalid attr set after connected");
        codCleanError();
        CodUint32 got = 0;
        ASSERT_EQ(qacGetConnAttr(conn_, QAC_ATTR_PACKET_SIZE, &got, 4, nullptr), 0);
        EXPECT_EQ(got, agreed);
        QacStatement* q = newStmt();
        // The query after each refusal shows that the receive buffers still fit the server's
        // packets, beyond the attribute merely reading the same.
        ASSERT_EQ(qacDirectExecute(q, wide, -2), 0) << codGetLastErrorMsg();
        Rows rows = fetchAll(q, 3, 40001);
        ASSERT_EQ(rows.size(), 8u);
        // Row 8 is filled with the character 96 + 8 = 104, which is 'h'.
        EXPECT_EQ(rows[7][1], std::string(40000, 'h'));
        ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, q), 0);
        EXPECT_TRUE(conn_->attr.connected);
    }
    // Disconnected, the size may be chosen again for the next connect.
    qacDisconnect(conn_);
    CodUint32 size = 65536;
    ASSERT_EQ(qacSetConnAttr(conn_, QAC_ATTR_PACKET_SIZE, &size, 4), 0) << codGetLastErrorMsg();
}

TEST_F(ExecTest, SessionStatementsReloadTheSettingsInBothByteOrders)
{
    // The fixture's SetUp does not fill this hook. The isolation-level attribute below is set
    // through it, so the test puts the function in before the first login.
    gQacConnOps.qacSetTxnIsolation = qacSetTxnIsolation;
    for (ZorTestServer* server : {&littleServer(), &bigServer()}) {
        SCOPED_TRACE(server == &bigServer() ? "big-endian" : "little-endian");
        login(*server);
        // Directly executed, prepared, and run for the isolation-level attribute.
        run("ALTER SESSION SET DATE_FORMAT = 'DD/MM/YYYY'");
        // The format is kept as a pointer and a length, so the string is built from both instead
        // of looking for a terminator.
        EXPECT_EQ(std::string(env_->varEnv.dateFormat.str, env_->varEnv.dateFormat.len), "DD/MM/YYYY");
        QacStatement* s = newStmt();
        ASSERT_EQ(qacPrepare(s, "ALTER SESSION SET TIMESTAMP_FORMAT = 'DD.MM.YYYY HH24:MI'", -2), 0)
            << codGetLastErrorMsg();
        // The new setting must arrive with the execute. The prepare alone sends the text but does
        // not run the ALTER.
        ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
        EXPECT_EQ(std::string(env_->varEnv.timestampFormat.str, env_->varEnv.timestampFormat.len),
                  "DD.MM.YYYY HH24:MI");
        ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
        CodUint32 level = QAC_TXN_SERIALIZABLE;
        ASSERT_EQ(qacSetConnAttr(conn_, QAC_ATTR_TXN_ISOLATION, &level, 4), 0) << codGetLastErrorMsg();
        CodUint32 got = 0;
        // Reading the attribute back shows the level on the client's side after the server
        // accepted the change.
        ASSERT_EQ(qacGetConnAttr(conn_, QAC_ATTR_TXN_ISOLATION, &got, 4, nullptr), 0);
        EXPECT_EQ(got, level);
        ASSERT_TRUE(conn_->attr.connected);
        // After three changes of settings the session must still answer an ordinary query. Its
        // text depends on the changed format, so just the row count is checked.
        Rows rows = select("select date '2024-05-06' + 0 from dual");
        ASSERT_EQ(rows.size(), 1u);
        qacDisconnect(conn_);
    }
}

// With split rows a row may begin in one packet and end in a later one, and the client has to join
// the pieces. The test checks the joined values, then the trace to be sure that cuts took place,
// and at last the joined rows that are kept for qacGetData.
TEST_F(ExecTest, RowsSplitAcrossTwoAndThreePackets)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--packet-size", "65536", "--split-rows"}));
    login(server);
    QacStatement* s = newStmt();
    // Rows of five 30000-byte values: each spans two or three packets of 64 KiB.
    const char* sql =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6) "
        "SELECT i, replace(hex(zeroblob(15000)), '0', char(96 + i)), replace(hex(zeroblob(15000)), '0', 'x'), "
        "replace(hex(zeroblob(15000)), '0', 'y'), i * 10 FROM n";
    ASSERT_EQ(qacDirectExecute(s, sql, -2), 0) << codGetLastErrorMsg();
    s->attr.getDataSupport = COD_TRUE;  // the rows are kept as they are joined
    // A rowset of 4 over six rows gives one full and one partial rowset, so joined rows occur in
    // both.
    Rows rows = fetchAll(s, 4, 30001);
    ASSERT_EQ(rows.size(), 6u);
    for (size_t i = 0; i < rows.size(); i++) {
        EXPECT_EQ(rows[i][0], std::to_string(i + 1));
        // The second column has the letter of its row, so a piece joined to the wrong row would
        // break the run of 30000 equal characters.
        EXPECT_EQ(rows[i][1], std::string(30000, char('a' + i)));
        EXPECT_EQ(rows[i][2], std::string(30000, 'x'));
        EXPECT_EQ(rows[i][3], std::string(30000, 'y'));
        EXPECT_EQ(rows[i][4], std::to_string((i + 1) * 10));
    }
    // The packets did carry rows cut in two and in three.
    bool twoWay = false;
    bool threeWay = false;
    for (const TracedPacket& t : readTrace(server)) {
        // 48 digits are 24 bytes: the 8-byte packet head and the 16-byte head of the
        // acknowledgement. The counts read below lie within them.
        if (!t.fromClient && t.cmd() == CMD_FETCH && t.hex.size() >= 48) {
            // Byte 8 is the low byte of the number of complete rows and byte 14 that of the
            // columns of a cut row. One byte is enough for six rows of five columns.
            unsigned batch = std::stoul(t.hex.substr(16, 2), nullptr, 16);
            unsigned margin = std::stoul(t.hex.substr(28, 2), nullptr, 16);
            // Complete rows together with a cut one mean that a row starts in this packet and goes
            // on in the next. A cut row without any complete one means that no row was finished
            // here at all.
            twoWay = twoWay || (batch > 0 && margin > 0);
            threeWay = threeWay || (batch == 0 && margin > 0);
        }
    }
    EXPECT_TRUE(twoWay);
    EXPECT_TRUE(threeWay);
    // Once more with nothing bound: the kept rows of the last rowset are rows 5 and 6, each joined
    // from its packets.
    ASSERT_EQ(qacDirectExecute(s, sql, -2), 0) << codGetLastErrorMsg();
    s->attr.getDataSupport = COD_TRUE;
    // Six rows in rowsets of 4 leave rows 5 and 6 as the last rowset, and those are the ones
    // qacGetData can reach.
    s->attr.rowsetSize = 4;
    CodUint32 got = 0;
    ASSERT_EQ(qacFetch(s, &got), 0) << codGetLastErrorMsg();
    ASSERT_EQ(got, 4u);
    ASSERT_EQ(qacFetch(s, &got), 0) << codGetLastErrorMsg();
    ASSERT_EQ(got, 2u);
    char buf[16];
    CodInt32 ind = 0;
    // Columns count from 0 and rows of the rowset from 1: column 4 of row 2 is i * 10 of the sixth
    // row, 60.
    ASSERT_EQ(qacGetData(s, 4, 2, QAC_SQLT_VARCHAR, buf, sizeof buf, &ind), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(buf, "60");
    std::vector<char> big(30001);
    // Row 1 of the rowset is the fifth row, whose letter is 96 + 5 = 101, 'e'. This value is large
    // enough to have been cut between packets.
    ASSERT_EQ(qacGetData(s, 1, 1, QAC_SQLT_VARCHAR, big.data(), 30001, &ind), 0) << codGetLastErrorMsg();
    EXPECT_EQ(std::string(big.data()), std::string(30000, 'e'));
}

// The texts alone come to more than a million bytes, so packets of 64 KiB need many round trips.
// Every row is compared with a running number, which would reveal a lost, doubled or swapped row
// at once.
TEST_F(ExecTest, HundredThousandRowsOverSmallPacketsArriveCompleteAndInOrder)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--packet-size", "65536"}));
    login(server);
    QacStatement* s = newStmt();
    ASSERT_EQ(qacPrepare(s,
                         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
                         "SELECT i, 'value ' || i FROM n",
                         -2),
              0)
        << codGetLastErrorMsg();
    ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
    // 999 does not divide 100000: a hundred full rowsets are followed by one of 100 rows, so
    // rowset ends fall at changing places in the packets.
    constexpr CodUint32 kRowset = 999;
    std::vector<CodInt64> ids(kRowset);
    // 20 bytes a row are enough for the longest text, "value 100000", with its 12 characters and
    // the terminator.
    std::vector<char> texts(kRowset * 20);
    s->attr.rowsetSize = kRowset;
    ASSERT_EQ(qacBindColumn(s, 0, QAC_SQLT_BIGINT, ids.data(), 8, nullptr), 0);
    ASSERT_EQ(qacBindColumn(s, 1, QAC_SQLT_VARCHAR, texts.data(), 20, nullptr), 0);
    CodInt64 next = 1;
    for (;;) {
        CodUint32 rows = 0;
        ASSERT_EQ(qacFetch(s, &rows), 0) << codGetLastErrorMsg();
        if (rows == 0) {
            break;
        }
        for (CodUint32 i = 0; i < rows; i++, next++) {
            ASSERT_EQ(ids[i], next);
            ASSERT_EQ(std::string(&texts[size_t(i) * 20]), "value " + std::to_string(next));
        }
    }
    // next is one past the last row compared, so 100001 means that exactly 100000 rows arrived.
    EXPECT_EQ(next, 100001);
    EXPECT_EQ(s->attr.totalRows, 100000u);
    EXPECT_GT(s->attr.cmdFetchCountForTAF, 10u);
}

// Goes through the conditions in the order in which they are needed: the support flag, then a
// result with a fetched rowset, then indexes inside that rowset.
TEST_F(ExecTest, GetDataReadsTheLastRowsetOnly)
{
    login(littleServer());
    QacStatement* s = newStmt();
    char buf[32];
    CodInt32 ind = 0;
    // The flag is still off, and this is reported before the lack of a result, which the next call
    // meets once the flag is on.
    EXPECT_EQ(qacGetData(s, 0, 1, QAC_SQLT_VARCHAR, buf, sizeof buf, &ind), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_UNSUPPORTED_GET_DATA));
    s->attr.getDataSupport = COD_TRUE;
    EXPECT_EQ(qacGetData(s, 0, 1, QAC_SQLT_VARCHAR, buf, sizeof buf, &ind), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_NO_RESULTSET_FOR_GET_DATA));
    ASSERT_EQ(qacDirectExecute(s, "SELECT deptno, dname FROM dept ORDER BY deptno", -2), 0) << codGetLastErrorMsg();
    s->attr.getDataSupport = COD_TRUE;
    s->attr.rowsetSize = 2;
    CodUint32 rows = 0;
    ASSERT_EQ(qacFetch(s, &rows), 0) << codGetLastErrorMsg();  // nothing bound: rows are only kept
    ASSERT_EQ(rows, 2u);
    // Column 1 is dname, counted from 0, and row 2 is the second row of the rowset, counted from
    // 1.
    ASSERT_EQ(qacGetData(s, 1, 2, QAC_SQLT_VARCHAR, buf, sizeof buf, &ind), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(buf, "RESEARCH");
    EXPECT_EQ(ind, 8);
    CodInt32 deptno = 0;
    // The kept rows can be read in any order, and a column may be converted to another type than
    // the text used before.
    ASSERT_EQ(qacGetData(s, 0, 1, QAC_SQLT_INTEGER, &deptno, 4, &ind), 0) << codGetLastErrorMsg();
    EXPECT_EQ(deptno, 10);
    EXPECT_EQ(qacGetData(s, 0, 1, QAC_SQLT_INTEGER, nullptr, 4, &ind), 0);  // no buffer: nothing converted
    // The bound is the number of rows in the last rowset, not in the result: a third department
    // exists but has not been fetched yet.
    EXPECT_EQ(qacGetData(s, 1, 3, QAC_SQLT_VARCHAR, buf, sizeof buf, &ind), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_OUT_OF_INDEX));
    EXPECT_STREQ(codGetLastErrorMsg(), "index 3 is out of [1, 2]");
    // Row 0 is below the first valid row, although 0 is a valid column.
    EXPECT_EQ(qacGetData(s, 0, 0, QAC_SQLT_VARCHAR, buf, sizeof buf, &ind), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_OUT_OF_INDEX));
    EXPECT_EQ(qacGetData(s, 2, 1, QAC_SQLT_VARCHAR, buf, sizeof buf, &ind), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "index 2 is out of [0, 1]");
    // The next fetch replaces the kept rows.
    ASSERT_EQ(qacFetch(s, &rows), 0);
    // Row 1 now means the third department. The first two can no longer be reached.
    ASSERT_EQ(qacGetData(s, 1, 1, QAC_SQLT_VARCHAR, buf, sizeof buf, &ind), 0);
    EXPECT_STREQ(buf, "SALES");
}

// One statement handle is taken through its states, and each wrong call must name its own reason.
// The order matters, since every check depends on the state that the calls before it left.
TEST_F(ExecTest, RefusedCallsAndServerErrors)
{
    login(littleServer());
    QacStatement* s = newStmt();
    CodUint32 rows = 0;
    EXPECT_EQ(qacExecute(nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INVALID_NULL_PTR));
    // The handle is valid but of another kind. The kind is checked before anything else is read
    // from it as a statement.
    EXPECT_EQ(qacExecute(conn_), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid input handle, expected QAC_HANDLE_STMT");
    // The handle is new, so there is no prepared text to execute; qacFetch below meets the same
    // sequence error for want of an execute.
    EXPECT_EQ(qacExecute(s), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_FUNCTION_SEQUENCE));
    EXPECT_EQ(qacDirectExecute(s, nullptr, -2), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INVALID_NULL_PTR));
    EXPECT_EQ(qacFetch(s, &rows), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_FUNCTION_SEQUENCE));
    // Parameters that were never bound.
    ASSERT_EQ(qacPrepare(s, "SELECT ? FROM dual", -2), 0);
    EXPECT_EQ(qacExecute(s), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_NOT_ALL_BIND));
    // A statement without rows cannot be fetched from.
    ASSERT_EQ(qacDirectExecute(s, "CREATE TABLE refused_t (a INTEGER)", -2), 0) << codGetLastErrorMsg();
    EXPECT_EQ(qacFetch(s, &rows), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_FETCH_INVALID));
    EXPECT_EQ(qacFetch(s, nullptr), -1);
    // The server's error comes back unchanged and the statement is left as it was.
    EXPECT_EQ(qacDirectExecute(s, "SELECT * FROM no_such_table", -2), -1);
    EXPECT_EQ(codGetErrorCode(), 2012u);
    // The same handle runs a good query right after the server's error, without being freed or
    // prepared again.
    ASSERT_EQ(qacDirectExecute(s, "SELECT 1 FROM dual", -2), 0);
    qacDisconnect(conn_);
    // The query above had a row waiting, but the lost connection is reported instead. The handle
    // itself can still be passed to the calls.
    EXPECT_EQ(qacFetch(s, &rows), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_DISCONNECTION));
    EXPECT_EQ(qacExecute(s), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_DISCONNECTION));
}

// Selects one row with a column of each type and checks two things: the type the client records
// for each column and the value it writes into a variable of the matching type. The big-endian
// pass shows that numbers are turned into the client's byte order.
TEST_F(ExecTest, ColumnTypesOfTheServerReachBoundTypes)
{
    for (ZorTestServer* server : {&littleServer(), &bigServer()}) {
        login(*server);
        run("CREATE TABLE IF NOT EXISTS typed (b BOOL, ti TINYINT, si SMALLINT, i INT, bi BIGINT, ut UTINYINT, "
            "us USMALLINT, ui UINTEGER, ub UBIGINT, f BINARY_FLOAT, d BINARY_DOUBLE, n NUMBER(20,4), dt DATE, "
            "ts TIMESTAMP, tz TIMESTAMP WITH TIME ZONE, lt TIMESTAMP WITH LOCAL TIME ZONE, tm TIME, "
            "ym INTERVAL YEAR, ds INTERVAL DAY, c CHAR(3), v VARCHAR(10), r RAW(4), rid ROWID)");
        // The table may have been left by an earlier run. Emptying it keeps the result at the
        // single row that is asserted below.
        run("DELETE FROM typed");
        run("INSERT INTO typed VALUES (1, -5, -300, -70000, -5000000000, 200, 60000, 4000000000, 42, 1.5, 2.25, "
            "12345.6789, '2024-02-29', '2024-02-29 13:14:15.5', '2024-02-29 13:14:15+02:00', '2024-02-29 01:02:03', "
            "'10:11:12.25', 14, 90061000000, 'abc', 'hello', x'DEADBEEF', x'00112233445566778899AABBCCDDEEFF')");
        QacStatement* s = newStmt();
        ASSERT_EQ(qacDirectExecute(s, "SELECT * FROM typed", -2), 0) << codGetLastErrorMsg();
        const CodUint8 types[] = {DTYPE_BOOL,      DTYPE_TINYINT,       DTYPE_SMALLINT,     DTYPE_INTEGER,
                                  DTYPE_BIGINT,    DTYPE_UTINYINT,      DTYPE_USMALLINT,    DTYPE_UINTEGER,
                                  DTYPE_UBIGINT,   DTYPE_FLOAT,         DTYPE_DOUBLE,       DTYPE_NUMBER,
                                  DTYPE_DATE,      DTYPE_TIMESTAMP,     DTYPE_TIMESTAMP_TZ, DTYPE_TIMESTAMP_LTZ,
                                  DTYPE_SHORTTIME, DTYPE_YM_INTERVAL,   DTYPE_DS_INTERVAL,  DTYPE_CHAR,
                                  DTYPE_VARCHAR,   DTYPE_RAW,           DTYPE_ROWID};
        // Each type takes one byte in the array, so sizeof gives the number of entries, and these
        // must match the columns one for one.
        ASSERT_EQ(s->attr.columnCount, sizeof types);
        for (CodUint16 c = 0; c < s->attr.columnCount; c++) {
            EXPECT_EQ(static_cast<QacColumn*>(listGet(s->columns, c))->attr.type, types[c]) << c;
        }
        // Each column into its own client type: the bytes as the server meant them.
        CodInt8 ti = 0;
        CodInt16 si = 0;
        CodInt32 i = 0;
        CodInt64 bi = 0;
        CodUint8 ut = 0;
        CodUint16 us = 0;
        CodUint32 ui = 0;
        CodUint64 ub = 0;
        CodFloat f = 0;
        CodDouble d = 0;
        QacTimestampInside tz = {0, 0, 0};
        CodInt32 ym = 0;
        CodInt64 ds = 0;
        char v[16];
        CodUint8 r[8];
        CodUint8 rid[16];
        CodInt32 rInd = 0;
        // The position is that of the column in the table, from 0. Columns whose value is not
        // checked here, such as the BOOL at 0 or the NUMBER at 11, are left unbound, and the fetch
        // has to step over them.
        ASSERT_EQ(qacBindColumn(s, 1, QAC_SQLT_TINYINT, &ti, 1, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 2, QAC_SQLT_SMALLINT, &si, 2, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 3, QAC_SQLT_INTEGER, &i, 4, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 4, QAC_SQLT_BIGINT, &bi, 8, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 5, QAC_SQLT_UTINYINT, &ut, 1, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 6, QAC_SQLT_USMALLINT, &us, 2, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 7, QAC_SQLT_UINTEGER, &ui, 4, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 8, QAC_SQLT_UBIGINT, &ub, 8, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 9, QAC_SQLT_FLOAT, &f, 4, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 10, QAC_SQLT_DOUBLE, &d, 8, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 14, QAC_SQLT_TIMESTAMP_TZ, &tz, 12, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 17, QAC_SQLT_YM_INTERVAL, &ym, 4, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 18, QAC_SQLT_DS_INTERVAL, &ds, 8, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 20, QAC_SQLT_VARCHAR, v, sizeof v, nullptr), 0);
        // A binary slot gets the bytes without a terminator, so the length has to come from rInd:
        // 4 of the 8 bytes are used.
        ASSERT_EQ(qacBindColumn(s, 21, QAC_SQLT_BINARY, r, sizeof r, &rInd), 0);
        ASSERT_EQ(qacBindColumn(s, 22, QAC_SQLT_ROWID, rid, 16, nullptr), 0);
        CodUint32 rows = 0;
        ASSERT_EQ(qacFetch(s, &rows), 0) << codGetLastErrorMsg();
        ASSERT_EQ(rows, 1u);
        EXPECT_EQ(ti, -5);
        EXPECT_EQ(si, -300);
        EXPECT_EQ(i, -70000);
        EXPECT_EQ(bi, -5000000000LL);
        EXPECT_EQ(ut, 200u);
        EXPECT_EQ(us, 60000u);
        EXPECT_EQ(ui, 4000000000u);
        EXPECT_EQ(ub, 42u);
        EXPECT_EQ(f, 1.5f);
        EXPECT_EQ(d, 2.25);
        // The zone travels with the value, in minutes: +02:00 is 120.
        EXPECT_EQ(tz.tzBias, 120);
        // Both intervals were inserted as plain integers and must come back as the same numbers,
        // one in 4 bytes and one in 8.
        EXPECT_EQ(ym, 14);
        EXPECT_EQ(ds, 90061000000LL);
        EXPECT_STREQ(v, "hello");
        EXPECT_EQ(rInd, 4);
        EXPECT_EQ(memcmp(r, "\xDE\xAD\xBE\xEF", 4), 0);
        // The last of 16 bytes; it shows that the row id was copied to its end.
        EXPECT_EQ(rid[15], 0xFF);
        qacDisconnect(conn_);
    }
}

/* ---- the replayed result ---- */

constexpr CodUint32 kReplayRowset = 333;

// One rowset of the ten columns: numbers and times native, the rest as text.
struct ReplayRowset {
    // One array a column, with the values of a row at the same index in all of them. The size of
    // an element must equal the size given in bind(), because the fetch steps by that size.
    CodInt64 id[kReplayRowset];
    CodInt32 qty[kReplayRowset];
    char amount[kReplayRowset][24];
    char name[kReplayRowset][32];
    CodInt64 created[kReplayRowset];
    QacTimestampInside updated[kReplayRowset];
    CodDouble rate[kReplayRowset];
    char code[kReplayRowset][12];
    CodInt16 flag[kReplayRowset];
    char note[kReplayRowset][32];
    // Only note gets an indicator, since it is the column that the test expects to be NULL in some
    // rows.
    CodInt32 noteInd[kReplayRowset];

    void bind(QacStatement* s)
    {
        // Must not exceed the length of the arrays: the fetch writes up to this many elements into
        // each of them.
        s->attr.rowsetSize = kReplayRowset;
        ASSERT_EQ(qacBindColumn(s, 0, QAC_SQLT_BIGINT, id, 8, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 1, QAC_SQLT_INTEGER, qty, 4, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 2, QAC_SQLT_VARCHAR, amount, 24, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 3, QAC_SQLT_VARCHAR, name, 32, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 4, QAC_SQLT_DATE, created, 8, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 5, QAC_SQLT_TIMESTAMP, updated, 12, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 6, QAC_SQLT_DOUBLE, rate, 8, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 7, QAC_SQLT_VARCHAR, code, 12, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 8, QAC_SQLT_SMALLINT, flag, 2, nullptr), 0);
        ASSERT_EQ(qacBindColumn(s, 9, QAC_SQLT_VARCHAR, note, 32, noteInd), 0);
    }
};

// Turns a stamp into a text of fixed layout with six digits of a second, so that it can be
// compared with the hand-written rows as a plain string.
std::string stampText(CodInt64 stamp)
{
    CodDateStruct ds{};
    codGetDateStruct(stamp, &ds);
    char buf[40];
    snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u.%06u", ds.year, ds.month, ds.day, ds.hour, ds.minute,
             ds.second, ds.fraction);
    return buf;
}

// Rows whose every value is written out by hand, by k = id % 1000.
struct HandRow {
    // The values repeat every 1000 rows, so one entry serves several ids: k = 59 stands for 59,
    // 1059 and 2059, and k = 0 for 1000 and 2000.
    unsigned k;
    const char* amount;
    const char* name;
    const char* created;
    const char* updated;
    const char* code;
};
// These columns are compared with written-out values instead of a formula repeated in the test.
// The entries include both ends of the cycle, a 29 February and the first day of a year.
const HandRow kHandRows[] = {
    {1, "-39876.5433", "customer name number 1", "2020-01-02 00:00:00.000000", "2020-01-01 01:02:03.456789",
     "K00001"},
    {59, "-32716.0547", "customer name number 59", "2020-02-29 00:00:00.000000", "2020-01-03 13:01:23.950551",
     "K00059"},
    {366, "5185.1522", "customer name number 366", "2021-01-01 00:00:00.000000", "2020-01-16 18:33:05.184774",
     "K00366"},
    {999, "83333.2433", "customer name number 999", "2022-09-26 00:00:00.000000", "2020-02-13 01:15:33.332211",
     "K00999"},
    {0, "-40000", "customer name number 0", "2020-01-01 00:00:00.000000", "2020-01-01 00:00:00.000000", "K00000"},
};

// The replayed result of zortestd: every row in order, each value as the server's own formula
// makes it, over packets that hold a whole cycle, part of one, or less.
TEST_F(ExecTest, ReplayedRowsArriveInOrderWithTheirValues)
{
    struct Case {
        CodUint64 rows;
        const char* packetSize;
        bool big;
        bool prepared;
    };
    // Neither row count is a multiple of 1000, so the last cycle is cut short; the empty result
    // checks that the end is reached without any row. Both ways of executing are covered.
    const Case cases[] = {
        {2500, "131072", false, false},  // a cycle a packet, the last one cut
        {2345, "65536", true, true},     // two packets a cycle, server order big-endian
        {0, "131072", false, true},      // no rows at all
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        ZorTestServer server;
        std::vector<std::string> opts = {"--replay-rows", std::to_string(c.rows), "--packet-size", c.packetSize};
        if (c.big) {
            opts.push_back("--big-endian");
        }
        ASSERT_TRUE(server.start(opts));
        login(server);
        QacStatement* s = newStmt();
        // The odd line break, the mixed case and the trailing blank are on purpose: the server has
        // to recognise the query in this form as well.
        const char* sql = "select *\n  from Zts_Replay ";
        if (c.prepared) {
            ASSERT_EQ(qacPrepare(s, sql, -2), 0) << codGetLastErrorMsg();
            ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
        } else {
            ASSERT_EQ(qacDirectExecute(s, sql, -2), 0) << codGetLastErrorMsg();
        }
        ASSERT_EQ(s->attr.columnCount, 10);
        // The arrays take some 48 KB together, so they live on the heap and not on the stack.
        auto rs = std::make_unique<ReplayRowset>();
        // Bound once for the whole result; each fetch overwrites the same arrays, so their rows
        // are checked before the next one.
        rs->bind(s);
        // The id expected next, carried across rowsets. All other expected values are derived from
        // it, so a missing row shows immediately.
        CodUint64 next = 1;
        size_t handSeen = 0;
        for (;;) {
            CodUint32 got = 0;
            ASSERT_EQ(qacFetch(s, &got), 0) << codGetLastErrorMsg();
            if (got == 0) {
                break;
            }
            for (CodUint32 r = 0; r < got; r++, next++) {
                unsigned k = unsigned(next % 1000);
                ASSERT_EQ(rs->id[r], CodInt64(next));
                // For k = 59 this is 59 * 37 - 5000 = -2817, so both signs occur within a cycle.
                ASSERT_EQ(rs->qty[r], CodInt32(k) * 37 - 5000);
                ASSERT_EQ(std::string(rs->name[r]), "customer name number " + std::to_string(k));
                // Eighths have an exact binary form, so the doubles can be compared for equality.
                ASSERT_EQ(rs->rate[r], k / 8.0);
                ASSERT_EQ(rs->flag[r], CodInt16(k % 100) - 50);
                // Every tenth note is NULL. Its slot may still hold the text of an earlier rowset,
                // so just the indicator is looked at.
                if (k % 10 == 0) {
                    ASSERT_EQ(rs->noteInd[r], -1) << next;
                } else {
                    ASSERT_EQ(std::string(rs->note[r]), "note " + std::to_string(k));
                }
                for (const HandRow& h : kHandRows) {
                    if (h.k == k) {
                        EXPECT_STREQ(rs->amount[r], h.amount) << next;
                        EXPECT_EQ(stampText(rs->created[r]), h.created) << next;
                        EXPECT_EQ(stampText(rs->updated[r].timestamp), h.updated) << next;
                        EXPECT_STREQ(rs->code[r], h.code) << next;
                        handSeen++;
                    }
                }
            }
        }
        EXPECT_EQ(next - 1, c.rows);
        EXPECT_EQ(s->attr.totalRows, c.rows);
        size_t handRows = 0;
        // Counts how often the hand-written rows must have come up, so that the checks above
        // cannot pass by never being reached. For 2500 rows it is 13: three times each for k = 1,
        // 59 and 366, and twice each for 999 and 0.
        for (CodUint64 i = 1; i <= c.rows; i++) {
            for (const HandRow& h : kHandRows) {
                handRows += h.k == i % 1000 ? 1 : 0;
            }
        }
        EXPECT_EQ(handSeen, handRows);
        qacDisconnect(conn_);
    }
}

// The shared server runs without the replay option. The table name is then an ordinary unknown one
// and gives the same error 2012 as any missing table.
TEST_F(ExecTest, WithoutReplayTheReplayedTableDoesNotExist)
{
    login(littleServer());
    QacStatement* s = newStmt();
    EXPECT_NE(qacDirectExecute(s, "SELECT * FROM zts_replay", -2), 0);
    EXPECT_EQ(codGetErrorCode(), 2012u);
}

/* ---- acknowledgements written out by hand ---- */

// Below the version that takes long values as streams, a long text goes up first as a temporary
// LOB and travels as its locator; the server reads the value through the locator.
TEST_F(ExecTest, LongTextToAnOlderServerTravelsAsAnImplicitLob)
{
    ZorTestServer server;
    // Caps the version this server agrees to, which makes the client take the path for older
    // servers.
    ASSERT_TRUE(server.start({"--max-version", "0x1000008"}));
    login(server);
    // Guards the purpose of the test: with a newer agreed version the text would go another way
    // and the checks on the LOB packets would mean nothing.
    ASSERT_LT(conn_->connVer, static_cast<CodUint32>(CONN_VER_4));
    run("CREATE TABLE implicit_lob (id INTEGER, body CLOB)");
    QacStatement* s = newStmt();
    ASSERT_EQ(qacPrepare(s, "INSERT INTO implicit_lob VALUES (1, ?)", -2), 0) << codGetLastErrorMsg();
    std::string text(100000, 'x');
    // The last character differs from the rest, so the query at the end can tell whether the value
    // arrived up to its very end.
    text[99999] = 'y';
    CodInt32 ind = static_cast<CodInt32>(text.size());
    CodInt32 room = ind + 1;  // a bound text keeps room for its terminator
    ASSERT_EQ(qacBindParameter(s, 1, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, text.data(), room, room, &ind), 0)
        << codGetLastErrorMsg();
    ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
    EXPECT_EQ(static_cast<QacParam*>(listGet(s->params, 0))->implicitLoc, nullptr);  // freed after execute
    bool lobSent = false;
    // The stored text would look the same whichever way it was sent. A LOB command from the client
    // on the trace shows that the long value did go up as one.
    for (const TracedPacket& t : readTrace(server)) {
        lobSent = lobSent || (t.fromClient && t.cmd() == CMD_LOB);
    }
    EXPECT_TRUE(lobSent);
    QacStatement* q = newStmt();
    // Positions count from 1, so the two characters from 99999 on are the last 'x' and the final
    // 'y'.
    ASSERT_EQ(qacDirectExecute(q, "SELECT LENGTH(body), SUBSTR(body, 99999, 2) FROM implicit_lob", -2), 0)
        << codGetLastErrorMsg();
    EXPECT_EQ(fetchAll(q), (Rows{{"100000", "xy"}}));
}

// Feeds acknowledgements built byte by byte to qacProcessExecAck, which allows contents a real
// server would not send. A real login still stands behind it, because the parser changes the state
// of the connection and of the statement. Each test calls lay() with the bytes after the packet
// head and then runs the parser on ack_.
class AckTest : public ExecTest {
protected:
    void SetUp() override
    {
        ExecTest::SetUp();
        login(littleServer());
        stmt_ = newStmt();
        // Sized before csInitPacket, which makes ack_ refer to this memory. The vector must not
        // grow afterwards, or ack_ would point to freed storage.
        packet_.assign(4096, 0);
        csInitPacket(&ack_, reinterpret_cast<CodChar*>(packet_.data()), 4096, COD_FALSE);
    }
    // Lays bytes after the 8-byte head and sets the head's size.
    void lay(const std::vector<CodUint8>& body)
    {
        // The body must fit the 4088 bytes that remain after the head; nothing here checks it.
        memcpy(packet_.data() + 8, body.data(), body.size());
        // The size limits what the parser may read. Bytes of an earlier, longer body may still lie
        // behind it and must not be taken as part of this one.
        ack_.head->size = static_cast<CodUint32>(8 + body.size());
        // Parsing moves the offset, so it is put back behind the head for each new body.
        ack_.offset = 8;
    }
    // Appends a number with its low byte first, as the little-endian server would send it: 2030 is
    // 0x7EE and becomes EE 07 00 00.
    static void le32(std::vector<CodUint8>& out, CodUint32 v)
    {
        for (int i = 0; i < 4; i++) {
            out.push_back(static_cast<CodUint8>(v >> (8 * i)));
        }
    }
    QacStatement* stmt_ = nullptr;
    std::vector<CodUint8> packet_;
    CsPacket ack_{};
};

TEST_F(AckTest, ExecuteHeadFieldsAndFortyBitAffectedRows)
{
    // batchRows 2, outParams 0, marginColumns 3; affected 0x12_3456_789A, transaction open (bit 40),
    // isolation 2 (bits 42-43), more rows (bit 44).
    lay({0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x9A, 0x78, 0x56, 0x34, 0x12, 0x19, 0x00, 0x00});
    ASSERT_EQ(qacProcessExecAck(stmt_, &ack_), 0) << codGetLastErrorMsg();
    EXPECT_EQ(stmt_->ackExec.batchRows, 2u);
    EXPECT_EQ(stmt_->ackExec.marginColumns, 3u);
    // The five bytes 9A 78 56 34 12 form the number, low byte first. It needs more than 32 bits,
    // so a count cut to 32 bits would fail here.
    EXPECT_EQ(stmt_->ackExec.affectedRows, 0x123456789Aull);
    // The next byte is 0x19, binary 00011001: its lowest bit is the open transaction, bits 2 and 3
    // give the isolation 2, and bit 4 says that more rows follow.
    EXPECT_EQ(stmt_->ackExec.xactStatus, 1u);
    EXPECT_EQ(stmt_->ackExec.xisoLevel, 2u);
    EXPECT_EQ(stmt_->ackExec.hasMoreRows, 1u);
    EXPECT_EQ(stmt_->ackExec.hasBatchRows, 0u);
    EXPECT_EQ(conn_->attr.xactStatus, QAC_XACT_OPEN);
    // The 8-byte packet head and the 16-byte acknowledgement head have been read, so whatever
    // follows is parsed from here on.
    EXPECT_EQ(ack_.offset, 24u);
    // Fifteen bytes are not a head: the link is given up.
    lay(std::vector<CodUint8>(15, 0));
    EXPECT_EQ(qacProcessExecAck(stmt_, &ack_), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "protocol error, reading bytes exceed the packet actual size");
    // After a malformed head the position in the stream can no longer be relied on, so the
    // connection is marked as closed.
    EXPECT_FALSE(conn_->attr.connected);
}

TEST_F(AckTest, BatchErrorMessagesAreCutTo255Bytes)
{
    // Head with hasBatchRows (bit 45) and hasBatchError (bit 46): byte 13 = 0x60.
    std::vector<CodUint8> body = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x60, 0, 0};
    // The counts come first: their number, then one 32-bit count for each row. The errors follow
    // in the same way.
    le32(body, 2);  // two counts
    le32(body, 1);
    le32(body, 0);
    le32(body, 2);  // two errors
    // An error is its row, its code, the length of its message and then the message itself. This
    // one is longer than the 255 bytes the client keeps.
    le32(body, 1);
    le32(body, 2030);
    le32(body, 300);
    body.insert(body.end(), 300, 'm');
    // The second error comes right behind the 300 bytes. It is read correctly only if the parser
    // skips the whole message and not just the part it keeps. Its own message has length 0.
    le32(body, 0);
    le32(body, 7);
    le32(body, 0);
    lay(body);
    ASSERT_EQ(qacProcessExecAck(stmt_, &ack_), 0) << codGetLastErrorMsg();
    ASSERT_EQ(stmt_->ackBatch.batchRowsSize, 2u);
    ASSERT_EQ(stmt_->ackBatch.errorsSize, 2u);
    EXPECT_EQ(stmt_->ackBatch.batchErrors[0].rowNum, 1u);
    EXPECT_EQ(stmt_->ackBatch.batchErrors[0].errCode, 2030u);
    EXPECT_EQ(stmt_->ackBatch.batchErrors[0].msgLen, 255u);
    EXPECT_EQ(std::string(stmt_->ackBatch.batchErrors[0].msg), std::string(255, 'm'));
    EXPECT_EQ(stmt_->ackBatch.batchErrors[1].msgLen, 0u);
    EXPECT_EQ(stmt_->ackBatch.batchErrors[1].msg[0], '\0');
    // A message running past the packet.
    body.resize(body.size() - 12);
    le32(body, 0);
    le32(body, 7);
    le32(body, 50);
    lay(body);
    EXPECT_EQ(qacProcessExecAck(stmt_, &ack_), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "protocol error, reading bytes exceed the packet actual size");
    // The first error of this packet was well formed, yet nothing of the list is left behind when
    // the second one fails.
    EXPECT_EQ(stmt_->ackBatch.batchErrors, nullptr);
}

TEST_F(AckTest, OutValuesBeyondTheParametersOrThePacketAreRefused)
{
    CodInt32 out = 0;
    ASSERT_EQ(qacBindParameter(stmt_, 1, QAC_PARAM_OUTPUT, QAC_SQLT_INTEGER, &out, 4, 4, nullptr), 0);
    // The statement was never prepared, so the number of parameters is set by hand; the binding
    // alone does not supply it.
    stmt_->attr.paramCount = 1;
    // One value for the one out parameter: 4 bytes.
    lay({0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0x2A, 0, 0, 0});
    ASSERT_EQ(qacProcessExecAck(stmt_, &ack_), 0) << codGetLastErrorMsg();
    // Byte 4 of the body announces one out value. After the 16-byte head it is a length byte, 4,
    // and the bytes 2A 00 00 00, which are 42.
    EXPECT_EQ(out, 42);
    // A value of 2 bytes for a 4-byte type is not read past.
    lay({0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0x2A, 0});
    // Here the packet agrees with itself, but its length is too short for the bound INTEGER.
    // Without a check the conversion would take two bytes that do not belong to the value.
    EXPECT_EQ(qacProcessExecAck(stmt_, &ack_), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_UNKNOWN_PROTOCOL));
    // Two values for one out parameter.
    lay({0, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 1, 0, 0, 0, 4, 2, 0, 0, 0});
    // Both values are well formed; the second has no out parameter left to go to.
    EXPECT_EQ(qacProcessExecAck(stmt_, &ack_), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "protocol error, invalid out params packet");
    // Gives the last case a live connection again. stmt_ and its binding are used on as they are.
    login(littleServer());
    // A value running past the packet.
    lay({0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 1, 0});
    // The length byte says 4, but the packet ends after two of them.
    EXPECT_EQ(qacProcessExecAck(stmt_, &ack_), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "protocol error, invalid out params packet");
}

// Out values take the direct converters only: an unsigned bind type has none for its own server
// type, so its value is refused, while its NULL still only marks the slot.
TEST_F(AckTest, OutValuesOfABindTypeWithoutADirectConverterAreRefused)
{
    // Both start values differ from what a conversion would leave, so the checks below can tell an
    // untouched slot from a written one.
    CodUint8 out = 7;
    CodInt32 ind = 0;
    ASSERT_EQ(qacBindParameter(stmt_, 1, QAC_PARAM_OUTPUT, QAC_SQLT_UTINYINT, &out, 1, 1, &ind), 0)
        << codGetLastErrorMsg();
    stmt_->attr.paramCount = 1;
    lay({0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0x2A});
    EXPECT_EQ(qacProcessExecAck(stmt_, &ack_), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_NOT_IMPLEMENTED));
    EXPECT_STREQ(codGetLastErrorMsg(), "feature \"unsupported binding type\" has not been implemented yet");
    // A refused value leaves both the slot and its indicator as they were.
    EXPECT_EQ(out, 7);
    EXPECT_EQ(ind, 0);
    // The packet itself was well formed, so this error concerns the binding and the connection
    // stays up, unlike after a protocol error.
    EXPECT_TRUE(conn_->attr.connected);
    codCleanError();
    // A length byte of 255 stands for NULL and has no bytes behind it.
    lay({0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255});
    ASSERT_EQ(qacProcessExecAck(stmt_, &ack_), 0) << codGetLastErrorMsg();
    EXPECT_EQ(ind, -1);
    // The slot does change with a NULL: it is cleared to 0, so the indicator is what tells NULL
    // from a real zero.
    EXPECT_EQ(out, 0);
}

TEST_F(AckTest, RowDataThatDoesNotMatchItsCountsIsRefused)
{
    struct Case {
        const char* what;
        std::vector<CodUint8> body;
    };
    // Statement of 4 columns; every case's rows are malformed for it.
    const std::vector<Case> cases = {
        {"margin without more rows", {0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'a'}},
        {"fewer values than the row count", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'a', 1, 'b'}},
        {"value past the end", {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 'a', 1, 'b', 1, 'c', 9, 'd'}},
        {"margin above the column count",
         {0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0, 0x10, 0, 0, 1, 'a', 1, 'b', 1, 'c', 1, 'd', 1, 'e'}},
    };
    // Taken in turn: a cut row without the flag for more rows; one row of four columns with two
    // values; a last value that claims 9 bytes where one follows; and a cut row of 5 columns in a
    // result of 4.
    for (const Case& c : cases) {
        // A refused packet closes the connection, so each case after it needs a new login and,
        // below, a statement of its own.
        if (!conn_->attr.connected) {
            login(littleServer());
        }
        QacStatement* s = newStmt();
        // A real query without rows gives the statement its four columns and its own receive
        // packet, which is then overwritten with the hand-made body.
        ASSERT_EQ(qacDirectExecute(s, "SELECT 1, 2, 3, 4 FROM dual WHERE 1 = 0", -2), 0) << codGetLastErrorMsg();
        CsPacket* packet = &s->rsPacket->data;
        memcpy(packet->buf + 8, c.body.data(), c.body.size());
        packet->head->size = static_cast<CodUint32>(8 + c.body.size());
        packet->offset = 8;
        // The head alone is accepted in every case. The row values are checked only when a fetch
        // walks through them.
        ASSERT_EQ(qacProcessExecAck(s, packet), 0) << c.what;
        // Undoes what the empty result left behind. With isEof still set the fetch would answer
        // zero rows and never look at the bad ones.
        s->attr.fetchedRows = 0;
        s->attr.isEof = COD_FALSE;
        QacRowStatus status[2];
        s->attr.rowStatus = status;
        s->attr.rowsetSize = 2;
        CodUint32 rows = 0;
        EXPECT_EQ(qacFetch(s, &rows), -1) << c.what;
        EXPECT_STREQ(codGetLastErrorMsg(), "protocol error, invalid resultset packet") << c.what;
        // The slot being filled is marked as failed, so a caller who reads the statuses does not
        // take its contents for a row.
        EXPECT_EQ(status[0], QAC_ROW_ERROR) << c.what;
        EXPECT_FALSE(conn_->attr.connected) << c.what;
    }
}

}  // namespace
