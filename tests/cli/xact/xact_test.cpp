// Commit, rollback, the isolation-level statement and the XA branch operations against zortestd:
// the requests byte for byte as the trace shows them, the flag and identifier checks, the
// read-only prepare, and what the server's XA journal recorded.
#include <fstream>
#include <functional>
#include <sstream>

#include "cli/session/session_fixture.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_lob_internal.h"
#include "qac_stmt_internal.h"
#include "support/scripted_peer.h"
#include "qac_xact_internal.h"

namespace {

// The statement layer's direct execution, as the isolation-level statement needs it.
QacResult execOnStmt(QacHandle stmt, const CodChar* text, CodInt32 len)
{
    QacStatement* s = static_cast<QacStatement*>(stmt);
    // A length of -2 means the text runs up to its NUL; a different value is used as a byte count,
    // and the cast makes a size_t of it, so it must not be negative.
    return directExec(s->conn, len == -2 ? std::string(text) : std::string(text, static_cast<size_t>(len)));
}

// The two identifiers go into data back to back with no separator; only the two lengths tell where
// one ends. "abc" and "de" give lengths 3 and 2 and the bytes "abcde". Together they must fit the
// data area, and each size must fit the 8-bit length field.
QacXid makeXid(CodUint32 formatId, const std::string& gtrid, const std::string& bqual)
{
    QacXid xid;
    // Zeroes the fields and data bytes not set below, so that two calls with the same arguments
    // build the same identifier.
    memset(&xid, 0, sizeof(xid));
    xid.formatId = formatId;
    xid.gtridLength = static_cast<CodUint8>(gtrid.size());
    xid.bqualLength = static_cast<CodUint8>(bqual.size());
    memcpy(xid.data, gtrid.data(), gtrid.size());
    memcpy(xid.data + gtrid.size(), bqual.data(), bqual.size());
    return xid;
}

// Tests drive the client calls against a live server and then read back what the server wrote
// down: the helpers fetch requests from its packet trace and branch operations from its journal
// file.
class XactTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        useStatementHandles();
        // These two assignments come after the fixture's own set-up, so they are the ones that
        // stand when the test body starts. The second lets the isolation-level statement travel as
        // an ordinary direct execution, which the trace can then show.
        gQacConnOps.qacSetTxnIsolation = qacSetTxnIsolation;
        gQacConnOps.qacDirectExecute = execOnStmt;
    }
    void login(const ZorTestServer& server)
    {
        // A failed ASSERT returns from this helper only. The calling test goes on with a
        // connection that is not open, so look at this failure first when later checks fail too.
        ASSERT_EQ(connect(hostOf(server), "DEMO", "demo"), 0) << codGetLastErrorMsg();
    }
    // The newest request of cmd the client sent to server, in hex.
    static std::string lastSent(const ZorTestServer& server, unsigned cmd)
    {
        std::string hex;
        // Reads the trace afresh and overwrites the result at each match, so the last matching
        // packet wins. Without a match the result is an empty string, which no expected request
        // equals.
        for (const TracedPacket& t : readTrace(server)) {
            if (t.fromClient && t.cmd() == cmd) {
                hex = t.hex;
            }
        }
        return hex;
    }
    // The count covers whatever the trace holds, earlier tests' requests included. Callers
    // therefore take it before and after an action and compare the two.
    static size_t countSent(const ZorTestServer& server, unsigned cmd)
    {
        size_t n = 0;
        for (const TracedPacket& t : readTrace(server)) {
            // The condition binds tighter than the ?:, so this adds 1 only when the packet is both
            // the client's and of this command.
            n += t.fromClient && t.cmd() == cmd ? 1 : 0;
        }
        return n;
    }
    // The journal lines of one global transaction id.
    static std::vector<std::string> journal(const ZorTestServer& server, const std::string& gtrid)
    {
        std::ifstream in(server.dataDir() + "/xa_journal");
        std::vector<std::string> out;
        std::string line;
        while (std::getline(in, line)) {
            // The blanks around the hex keep one id from matching another that begins with it: "g"
            // is 67, which would otherwise also be found in the 67696431 of "gid1".
            if (line.find(" gtrid=" + hexOf(gtrid) + " ") != std::string::npos) {
                // Drops what stands before "op=", so that lines can be compared as fixed text.
                // Were " op=" absent, npos + 1 would wrap to 0 and the whole line would be kept.
                out.push_back(line.substr(line.find(" op=") + 1));
            }
        }
        return out;
    }
    // Checks both the code and the exact text of the error reported last. These are EXPECTs, so a
    // mismatch does not stop the test.
    void expectError(CodError code, const char* message)
    {
        EXPECT_EQ(codGetErrorCode(), code);
        EXPECT_STREQ(codGetLastErrorMsg(), message);
    }
};

TEST_F(XactTest, CommitAndRollbackSendTheBareHeadAndEndTheTransaction)
{
    struct Case {
        ZorTestServer* server;
        const char* commitHead;
        const char* rollbackHead;
    };
    // Size 8 in the server's order, command 7 or 8, nothing else.
    const Case cases[] = {{&littleServer(), "0800000007000000", "0800000008000000"},
                          {&bigServer(), "0000000807000000", "0000000808000000"}};
    // Both rounds use the same connection handle, which is why each one must end with a disconnect
    // before the next login.
    for (const Case& c : cases) {
        login(*c.server);
        // No transaction is open: the request still goes out.
        size_t before = countSent(*c.server, CMD_COMMIT);
        // The status is set by hand, so that finding it ended afterwards proves that the commit
        // changed it.
        conn_->attr.xactStatus = QAC_XACT_OPEN;
        ASSERT_EQ(qacCommit(conn_), 0) << codGetLastErrorMsg();
        // An equal commit request may already be in the trace from an earlier call, so the bytes
        // alone would not prove that this call sent one. The count does.
        EXPECT_EQ(countSent(*c.server, CMD_COMMIT), before + 1);
        EXPECT_EQ(lastSent(*c.server, CMD_COMMIT), c.commitHead);
        EXPECT_EQ(conn_->attr.xactStatus, QAC_XACT_END);

        ASSERT_EQ(directExec(conn_, "INSERT INTO dept VALUES (901, 'XACT', 'NOWHERE')"), 0) << codGetLastErrorMsg();
        conn_->attr.xactStatus = QAC_XACT_OPEN;
        ASSERT_EQ(qacRollback(conn_), 0) << codGetLastErrorMsg();
        EXPECT_EQ(lastSent(*c.server, CMD_ROLLBACK), c.rollbackHead);
        EXPECT_EQ(conn_->attr.xactStatus, QAC_XACT_END);
        // The rolled-back row is gone: inserting it again does not collide.
        ASSERT_EQ(directExec(conn_, "INSERT INTO dept VALUES (901, 'XACT', 'NOWHERE')"), 0) << codGetLastErrorMsg();
        // Takes the second insert back as well, which leaves dept as the test found it.
        ASSERT_EQ(qacRollback(conn_), 0);
        qacDisconnect(conn_);
    }
}

TEST_F(XactTest, CommitAndRollbackRefuseBadHandlesAndLeaveStateOnFailure)
{
    using EndFn = QacResult (*)(QacHandle);
    // The two functions share one signature and must make their checks in the same order: null
    // pointer, then kind of handle, then connection state. env_ is a real handle of the wrong
    // kind; conn_ is of the right kind but not logged in until after the loop.
    for (EndFn fn : {&qacCommit, &qacRollback}) {
        EXPECT_EQ(fn(nullptr), -1);
        expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
        EXPECT_EQ(fn(env_), -1);
        expectError(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected QAC_HANDLE_DBC");
        EXPECT_EQ(fn(conn_), -1);
        expectError(ERR_QAC_DISCONNECTION, "connection has been disconnected");
    }
    // A request that cannot go out (a message's continuation is pending) leaves the state as it was.
    login(littleServer());
    conn_->attr.xactStatus = QAC_XACT_OPEN;
    conn_->moreDataPending = COD_TRUE;
    EXPECT_EQ(qacCommit(conn_), -1);
    // The server was never asked, so its transaction may still be open. Marking it ended here
    // would make the client forget work that is neither committed nor rolled back.
    EXPECT_EQ(conn_->attr.xactStatus, QAC_XACT_OPEN);
    qacDisconnect(conn_);
}

// A server that answers with a warning has done what was asked: with success-with-info on, the
// request loop reports 1, and the transaction must still end and the branch operation succeed.
TEST_F(XactTest, WarningAnswersStillEndTheTransaction)
{
    using scripted::errorBody;
    using scripted::packet;
    using scripted::ScriptedPeer;
    const scripted::Bytes warning = errorBody(false, 1001, "mind");
    // A warning record whose first byte is not zero, where a prepare's answer has its read-only flag.
    scripted::Bytes atLine = warning;
    atLine[0] = 1;
    // The peer has one answer per request and the calls below must come in the same order: commit,
    // rollback, then prepare, one-phase commit and rollback of a branch, which all three travel as
    // CMD_XA.
    ScriptedPeer peer(false, {{packet(CMD_COMMIT, warning, false, 1)},
                              {packet(CMD_ROLLBACK, warning, false, 1)},
                              {packet(CMD_XA, atLine, false, 1)},
                              {packet(CMD_XA, warning, false, 1)},
                              {packet(CMD_XA, warning, false, 1)}});
    std::vector<char> buf;
    attachScriptedLink(conn_, peer.port(), false, buf);
    env_->returnSuccessWithInfo = COD_TRUE;
    QacLobLocator loc;
    memset(&loc, 0, sizeof(loc));
    loc.updated = COD_TRUE;
    loc.isValid = COD_TRUE;
    CodPointer item = nullptr;
    // The list holds pointers to locators, not locators: the new entry is a slot that receives the
    // address of loc, a variable on this test's stack.
    ASSERT_EQ(listNewWithCb(conn_->updateKnlLobList, &item), 0);
    *static_cast<QacLobLocator**>(item) = &loc;

    conn_->attr.xactStatus = QAC_XACT_OPEN;
    // The 1 from the request loop must not reach the caller: commit and rollback turn it into 0
    // and still do their work on the status and the locators.
    EXPECT_EQ(qacCommit(conn_), 0) << codGetLastErrorMsg();
    EXPECT_EQ(conn_->attr.xactStatus, QAC_XACT_END);
    // Commit only clears the mark that the locator was updated; the locator itself stays usable.
    // Rollback, further down, is what makes it invalid.
    EXPECT_FALSE(loc.updated);
    EXPECT_TRUE(loc.isValid);

    // The locator is marked again but not listed again: the entry outlives the commit, and the
    // rollback reaches the locator through it.
    loc.updated = COD_TRUE;
    conn_->attr.xactStatus = QAC_XACT_OPEN;
    EXPECT_EQ(qacRollback(conn_), 0) << codGetLastErrorMsg();
    EXPECT_EQ(conn_->attr.xactStatus, QAC_XACT_END);
    EXPECT_FALSE(loc.isValid);

    QacXid xid = makeXid(1, "g", "b");
    // The answer is a warning record that begins with 1. Taken for a prepare's own answer, that
    // byte would mean read-only, so the result must be 0 and the read-only error must not be set.
    EXPECT_EQ(qacXaPrepare(conn_, xid, 0), 0) << codGetLastErrorMsg();
    EXPECT_NE(codGetErrorCode(), static_cast<CodError>(ERR_QAC_XA_PREPARE_READ_ONLY));
    EXPECT_EQ(qacXaCommit(conn_, xid, QAC_XA_ONEPHASE), 0) << codGetLastErrorMsg();
    EXPECT_EQ(qacXaRollback(conn_, xid, 0), 0) << codGetLastErrorMsg();
    // The list still points at loc, which ends with this test. It is destroyed and the field
    // cleared, so the connection keeps no pointer to a dead variable and no list to destroy a
    // second time.
    listDestroyWithCb(conn_->updateKnlLobList);
    conn_->updateKnlLobList = nullptr;
    detachScriptedLink(conn_);
}

TEST_F(XactTest, IsolationLevelRunsTheSessionStatement)
{
    struct Case {
        CodUint32 level;
        const char* text;
    };
    // READ COMMITTED comes last on purpose of the checks after the loop: it is the level the
    // failing call must leave in place.
    const Case cases[] = {{QAC_TXN_CURR_COMMITTED, "ALTER SESSION SET ISOLATION_LEVEL = CURRENT COMMITTED"},
                          {QAC_TXN_SERIALIZABLE, "ALTER SESSION SET ISOLATION_LEVEL = SERIALIZABLE"},
                          {QAC_TXN_READ_COMMITTED, "ALTER SESSION SET ISOLATION_LEVEL = READ COMMITTED"}};
    login(littleServer());
    for (const Case& c : cases) {
        CodUint32 level = c.level;
        ASSERT_EQ(qacSetConnAttr(conn_, QAC_ATTR_TXN_ISOLATION, &level, sizeof(level)), 0) << codGetLastErrorMsg();
        EXPECT_EQ(conn_->attr.isoLevel, c.level);
        // The request carries more than the statement, so the text's hex is searched for inside it
        // and not compared with the whole.
        EXPECT_NE(lastSent(littleServer(), CMD_DIRECT_EXECUTE).find(hexOf(c.text)), std::string::npos) << c.text;
    }
    // A failing execution keeps its error and leaves the level as it was.
    gQacConnOps.qacDirectExecute = [](QacHandle, const CodChar*, CodInt32) -> QacResult {
        COD_RAISE(ERR_QAC_FUNCTION_SEQUENCE, "function sequence error");
        return -1;
    };
    CodUint32 level = QAC_TXN_SERIALIZABLE;
    EXPECT_EQ(qacSetConnAttr(conn_, QAC_ATTR_TXN_ISOLATION, &level, sizeof(level)), -1);
    expectError(ERR_QAC_FUNCTION_SEQUENCE, "function sequence error");
    EXPECT_EQ(conn_->attr.isoLevel, QAC_TXN_READ_COMMITTED);
    // The level is set through a statement handle made for the purpose. A count of 0 shows that it
    // was freed on the failing path as well as on the successful ones.
    EXPECT_EQ(conn_->stmtCount, 0u);
    qacDisconnect(conn_);
}

// Freeing the statement after a refused level must not replace the refusal, also when the program
// already holds four errors and a new one overwrites the fourth entry's text.
TEST_F(XactTest, RefusedIsolationKeepsItsErrorWhateverTheRecordHolds)
{
    login(littleServer());
    gQacConnOps.qacDirectExecute = [](QacHandle, const CodChar*, CodInt32) -> QacResult {
        COD_RAISE(ERR_QAC_FUNCTION_SEQUENCE, "function sequence error");
        return -1;
    };
    // The replacement really frees the statement and then reports failure with an error of its
    // own. Nothing leaks, yet there is a newer error that could take the refusal's place.
    gQacHandleOps.qacFreeStmt = [](QacHandle stmt, CodBool) -> QacResult {
        (void)qacFreeStmt(stmt, COD_FALSE);
        COD_RAISE(ERR_CMM_SOCKET_TIMEOUT, "%s timeout", "free");
        return -1;
    };
    // With 0 or 2 errors held there is room for both the refusal and the free's error. With 3 the
    // refusal takes the fourth entry, which the free's error would then overwrite. With 5 raised
    // the record is full before the refusal arrives.
    for (int held : {0, 2, 3, 5}) {
        SCOPED_TRACE("errors held " + std::to_string(held));
        // The record is emptied for each round, otherwise the errors of the round before would add
        // to the number held.
        codCleanError();
        for (int i = 0; i < held; i++) {
            COD_RAISE(ERR_QAC_PACKET_SIZE_INVALID, "invalid packet size %d", i);
        }
        CodUint32 level = QAC_TXN_SERIALIZABLE;
        EXPECT_EQ(qacSetConnAttr(conn_, QAC_ATTR_TXN_ISOLATION, &level, sizeof(level)), -1);
        expectError(ERR_QAC_FUNCTION_SEQUENCE, "function sequence error");
        // No level was set with success in this test, so this is the one the connection began
        // with.
        EXPECT_EQ(conn_->attr.isoLevel, QAC_TXN_READ_COMMITTED);
    }
    codCleanError();
    qacDisconnect(conn_);
}

TEST_F(XactTest, XaRequestsAreWrittenByteForByte)
{
    // formatId 0x01020304, gtrid "abc", bqual "de": a request of 28 + 5 bytes. The body travels as
    // the client stores it (little-endian), the head's size in the server's order.
    const std::string body = "00"        // reserved byte after the operation
                             "0302"      // gtridLength 3, bqualLength 2
                             "04030201"  // formatId
                             "%s"        // flags
                             "%s"        // time-out
                             "00000000"  // reserved word
                             "6162636465";
    auto expected = [&](const char* head, const char* op, const char* flags, const char* timeout) {
        std::string b = body;
        // The first search finds the flags' place, and only once that is filled does the second
        // find the time-out's. Swapping the two lines would swap the fields.
        b.replace(b.find("%s"), 2, flags);
        b.replace(b.find("%s"), 2, timeout);
        return std::string(head) + op + b;
    };
    struct Case {
        ZorTestServer* server;
        // 8 bytes of head, 20 of fixed fields and 5 of identifiers make 33, hex 21. Only this word
        // changes its byte order between the servers.
        const char* head;  // size 33, CMD_XA 27
    };
    for (const Case& c : {Case{&littleServer(), "210000001B000000"}, Case{&bigServer(), "000000211B000000"}}) {
        login(*c.server);
        // The four bytes of the format id all differ, so the stored order 04030201 cannot be
        // mistaken for another.
        QacXid xid = makeXid(0x01020304, "abc", "de");
        ASSERT_EQ(qacXaStart(conn_, xid, QAC_XA_NOFLAGS, 30), 0) << codGetLastErrorMsg();
        // The time-out of 30 seconds is hex 1E and stands in the lowest byte first, as do the
        // flags in the checks below.
        EXPECT_EQ(lastSent(*c.server, CMD_XA), expected(c.head, "01", "00000000", "1E000000"));
        ASSERT_EQ(qacXaEnd(conn_, xid, QAC_XA_SUCCESS, 7), 0) << codGetLastErrorMsg();
        EXPECT_EQ(lastSent(*c.server, CMD_XA), expected(c.head, "02", "00000004", "07000000"));
        // Nothing was changed: the branch answers read-only, which is success with information.
        EXPECT_EQ(qacXaPrepare(conn_, xid, QAC_XA_NOFLAGS), QAC_SUCCESS_WITH_INFO);
        expectError(ERR_QAC_XA_PREPARE_READ_ONLY, "XA: transaction branch prepare returns read-only");
        // Prepare, forget, rollback and commit wait 100 seconds.
        EXPECT_EQ(lastSent(*c.server, CMD_XA), expected(c.head, "04", "00000000", "64000000"));
        // The branch is over on the server: forget finds nothing and says so.
        EXPECT_EQ(qacXaForget(conn_, xid, QAC_XA_NOFLAGS), -1);
        EXPECT_EQ(codGetErrorCode(), 2718u);
        EXPECT_EQ(lastSent(*c.server, CMD_XA), expected(c.head, "03", "00000000", "64000000"));
        // The branch is gone, so the rollback and the commit fail as well. The requests are still
        // sent, and their bytes are all that matters here.
        EXPECT_EQ(qacXaRollback(conn_, xid, QAC_XA_NOFLAGS), -1);
        EXPECT_EQ(lastSent(*c.server, CMD_XA), expected(c.head, "06", "00000000", "64000000"));
        EXPECT_EQ(qacXaCommit(conn_, xid, QAC_XA_ONEPHASE), -1);
        // The one-phase flag is 0x40000000, written lowest byte first as 00000040.
        EXPECT_EQ(lastSent(*c.server, CMD_XA), expected(c.head, "05", "00000040", "64000000"));
        qacDisconnect(conn_);
    }
    // An empty qualifier: 28 + 4 bytes, the identifier is the global id alone.
    login(littleServer());
    QacXid xid = makeXid(7, "gid1", "");
    ASSERT_EQ(qacXaStart(conn_, xid, QAC_XA_NOFLAGS, 0), 0) << codGetLastErrorMsg();
    // The size is 32, hex 20. Then come operation 1, the reserved byte, global id length 4 and
    // qualifier length 0, and after the fixed fields the four bytes of "gid1" with nothing behind
    // them.
    EXPECT_EQ(lastSent(littleServer(), CMD_XA), "200000001B000000" "01000400" "07000000" "00000000" "00000000"
                                                "00000000" "67696431");
    ASSERT_EQ(qacXaEnd(conn_, xid, QAC_XA_NOFLAGS, 0), 0);
    // This branch was ended but not prepared, so it is still there and its rollback succeeds,
    // unlike the one after the read-only prepare above.
    ASSERT_EQ(qacXaRollback(conn_, xid, QAC_XA_NOFLAGS), 0) << codGetLastErrorMsg();
    qacDisconnect(conn_);
}

TEST_F(XactTest, BranchWithUpdatesIsPreparedAndCommittedAndTheJournalShowsIt)
{
    login(littleServer());
    ASSERT_EQ(directExec(conn_, "CREATE TABLE xa_rows (a INTEGER)", 0, 1), 0) << codGetLastErrorMsg();

    QacXid xid = makeXid(1, "two-phase", "b1");
    ASSERT_EQ(qacXaStart(conn_, xid, QAC_XA_NOFLAGS, 0), 0) << codGetLastErrorMsg();
    ASSERT_EQ(directExec(conn_, "INSERT INTO xa_rows VALUES (1)"), 0) << codGetLastErrorMsg();
    ASSERT_EQ(qacXaEnd(conn_, xid, QAC_XA_SUCCESS, 0), 0) << codGetLastErrorMsg();
    // The branch has inserted a row, so prepare gives plain success and not the read-only answer,
    // and the branch stays in being until the commit.
    ASSERT_EQ(qacXaPrepare(conn_, xid, QAC_XA_NOFLAGS), 0) << codGetLastErrorMsg();
    ASSERT_EQ(qacXaCommit(conn_, xid, QAC_XA_NOFLAGS), 0) << codGetLastErrorMsg();

    QacXid one = makeXid(1, "one-phase", "");
    ASSERT_EQ(qacXaStart(conn_, one, QAC_XA_NOFLAGS, 0), 0) << codGetLastErrorMsg();
    ASSERT_EQ(directExec(conn_, "INSERT INTO xa_rows VALUES (2)"), 0) << codGetLastErrorMsg();
    ASSERT_EQ(qacXaEnd(conn_, one, QAC_XA_NOFLAGS, 0), 0);
    // One-phase commit without prepare; a second start of a live id is the server's error.
    ASSERT_EQ(qacXaCommit(conn_, one, QAC_XA_ONEPHASE), 0) << codGetLastErrorMsg();

    QacXid twice = makeXid(1, "twice", "");
    ASSERT_EQ(qacXaStart(conn_, twice, QAC_XA_NOFLAGS, 0), 0);
    EXPECT_EQ(qacXaStart(conn_, twice, QAC_XA_NOFLAGS, 0), -1);
    EXPECT_EQ(codGetErrorCode(), 2105u);
    // The refused second start does no harm to the first: the branch can still be ended, here
    // marked as failed, and rolled back.
    ASSERT_EQ(qacXaEnd(conn_, twice, QAC_XA_FAIL, 0), 0);
    ASSERT_EQ(qacXaRollback(conn_, twice, QAC_XA_NOFLAGS), 0);
    qacDisconnect(conn_);

    // The journal prints flags as a number, so the end's 04000000 is what the request carries as
    // 00000004. Start and end show the caller's time-out of 0, prepare and commit the client's
    // fixed 100.
    std::vector<std::string> expected = {
        "op=start format=1 gtrid=74776F2D7068617365 bqual=6231 flags=00000000 timeout=0 result=ok",
        "op=end format=1 gtrid=74776F2D7068617365 bqual=6231 flags=04000000 timeout=0 result=ok",
        "op=prepare format=1 gtrid=74776F2D7068617365 bqual=6231 flags=00000000 timeout=100 result=ok",
        "op=commit format=1 gtrid=74776F2D7068617365 bqual=6231 flags=00000000 timeout=100 result=ok"};
    EXPECT_EQ(journal(littleServer(), "two-phase"), expected);
    std::vector<std::string> onePhase = journal(littleServer(), "one-phase");
    // Start, end and commit: the missing fourth line is the proof that no prepare was sent or made
    // up for a one-phase commit.
    ASSERT_EQ(onePhase.size(), 3u);
    EXPECT_EQ(onePhase[2], "op=commit format=1 gtrid=6F6E652D7068617365 bqual= flags=40000000 timeout=100 result=ok");
    std::vector<std::string> twiceLines = journal(littleServer(), "twice");
    // The refused start has a line too, with the server's error code as its result, so start,
    // start, end and rollback make four.
    ASSERT_EQ(twiceLines.size(), 4u);
    EXPECT_EQ(twiceLines[1], "op=start format=1 gtrid=7477696365 bqual= flags=00000000 timeout=0 result=2105");

    // Both rows were committed.
    login(littleServer());
    ASSERT_EQ(directExec(conn_, "DELETE FROM xa_rows WHERE a IN (1, 2)", 0, 1), 0) << codGetLastErrorMsg();
    CsPacket* ack = &conn_->packet;
    // The answer to the DELETE is still in the connection's own packet, so the read position is
    // simply moved to the word wanted. Another request before this point would overwrite it.
    ack->offset = CS_PACKET_HEAD_SIZE + 16;  // the prepare head, then the affected-rows word
    CodUint64 word = 0;
    ASSERT_EQ(csReadUint64(ack, &word), 0);
    // Only the low 40 bits are compared. The value 2 means that the delete found the rows of both
    // branches, and it ran in a new session, so both had been committed.
    EXPECT_EQ(word & 0xFFFFFFFFFFull, 2u);
    ASSERT_EQ(directExec(conn_, "DROP TABLE xa_rows", 0, 1), 0) << codGetLastErrorMsg();
    qacDisconnect(conn_);
}

TEST_F(XactTest, FlagsOutsideTheAllowedSetAreRefusedBeforeAnythingIsSent)
{
    login(littleServer());
    QacXid xid = makeXid(9, "flags", "");
    using Call = std::function<QacResult(QacUint32)>;
    struct Case {
        const char* name;
        // The lambdas give the five calls one shape, because start and end also take a time-out.
        // They hold xid by reference, so it must outlive the table.
        Call call;
        std::vector<QacUint32> refused;
    };
    const std::vector<QacUint32> all = {QAC_XA_JOIN, QAC_XA_SUSPEND, QAC_XA_SUCCESS, QAC_XA_RESUME,
                                        QAC_XA_FAIL, QAC_XA_ONEPHASE, 1u,         QAC_XA_JOIN | QAC_XA_RESUME};
    // Each list leaves out what its call accepts: join and resume for start, suspend, success and
    // fail for end, one-phase for commit. Join and resume together are refused even by start,
    // which takes either alone.
    const Case cases[] = {
        {"start", [&](QacUint32 f) { return qacXaStart(conn_, xid, f, 0); },
         {QAC_XA_SUSPEND, QAC_XA_SUCCESS, QAC_XA_FAIL, QAC_XA_ONEPHASE, 1u, QAC_XA_JOIN | QAC_XA_RESUME}},
        {"end", [&](QacUint32 f) { return qacXaEnd(conn_, xid, f, 0); },
         {QAC_XA_JOIN, QAC_XA_RESUME, QAC_XA_ONEPHASE, 1u, QAC_XA_JOIN | QAC_XA_RESUME}},
        {"prepare", [&](QacUint32 f) { return qacXaPrepare(conn_, xid, f); }, all},
        {"forget", [&](QacUint32 f) { return qacXaForget(conn_, xid, f); }, all},
        {"rollback", [&](QacUint32 f) { return qacXaRollback(conn_, xid, f); }, all},
        {"commit", [&](QacUint32 f) { return qacXaCommit(conn_, xid, f); },
         {QAC_XA_JOIN, QAC_XA_SUSPEND, QAC_XA_SUCCESS, QAC_XA_RESUME, QAC_XA_FAIL, 1u, QAC_XA_JOIN | QAC_XA_RESUME}},
    };
    size_t sent = countSent(littleServer(), CMD_XA);
    for (const Case& c : cases) {
        for (QacUint32 f : c.refused) {
            EXPECT_EQ(c.call(f), -1) << c.name << " " << f;
            expectError(ERR_QAC_XA_INVALID_FLAG, "XA: invalid flag");
        }
    }
    // An unchanged count shows that the client itself refused these flags; the server saw none of
    // them.
    EXPECT_EQ(countSent(littleServer(), CMD_XA), sent);
    // Join and resume are sent (the server knows no such branch).
    EXPECT_EQ(qacXaStart(conn_, xid, QAC_XA_JOIN, 0), -1);
    EXPECT_EQ(codGetErrorCode(), 2718u);
    EXPECT_EQ(qacXaStart(conn_, xid, QAC_XA_RESUME, 0), -1);
    EXPECT_EQ(codGetErrorCode(), 2718u);
    EXPECT_EQ(countSent(littleServer(), CMD_XA), sent + 2);
    qacDisconnect(conn_);
}

TEST_F(XactTest, XaRefusesBadHandlesAndOverlongIdentifiers)
{
    QacXid xid = makeXid(1, "x", "y");
    // The handle is judged before anything else, in the same order as for commit and rollback:
    // null, then kind, then connected. conn_ has not logged in yet when the third check runs.
    EXPECT_EQ(qacXaStart(nullptr, xid, 0, 0), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    EXPECT_EQ(qacXaPrepare(env_, xid, 0), -1);
    expectError(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected QAC_HANDLE_DBC");
    EXPECT_EQ(qacXaCommit(conn_, xid, 0), -1);
    expectError(ERR_QAC_DISCONNECTION, "connection has been disconnected");

    login(littleServer());
    size_t sent = countSent(littleServer(), CMD_XA);
    struct Case {
        CodUint8 gtrid;
        CodUint8 bqual;
        const char* reason;
    };
    // 64 is the longest length allowed, so 65 is the first refused. When both lengths are too
    // long, the global id is the one reported.
    const Case cases[] = {
        {65, 0, "invalid parameter, reason: the global transaction id of an xid is longer than 64 bytes"},
        {255, 255, "invalid parameter, reason: the global transaction id of an xid is longer than 64 bytes"},
        {1, 65, "invalid parameter, reason: the branch qualifier of an xid is longer than 64 bytes"},
    };
    for (const Case& c : cases) {
        QacXid bad = xid;
        // Only the lengths are falsified; the data still holds "xy". The client must therefore
        // judge the lengths themselves.
        bad.gtridLength = c.gtrid;
        bad.bqualLength = c.bqual;
        EXPECT_EQ(qacXaStart(conn_, bad, 0, 0), -1);
        expectError(ERR_QAC_INVALID_PARAMETER, c.reason);
    }
    EXPECT_EQ(countSent(littleServer(), CMD_XA), sent);
    // The server checks the lengths of its own: a body that claims 65 bytes is refused, the link stays.
    CsPacket* p = &conn_->packet;
    csBeginWrite(p);
    // The request is built by hand because qacXaStart would refuse it. These are the 20 fixed
    // bytes: operation 1, reserved 0, lengths 65 and 0, and the rest zero.
    const CodUint8 head[20] = {1, 0, 65, 0};
    ASSERT_TRUE(csWriteData(p, head, sizeof(head)));
    ASSERT_TRUE(csWriteData(p, std::string(65, 'g').data(), 65));
    csEndWrite(p);
    EXPECT_EQ(qacRequest(conn_, conn_->attr.csn, CMD_XA, p, p, 0), -1);
    expectError(410, "protocol error, invalid XA request");
    // 64 + 64 bytes, the whole data area, is allowed.
    QacXid full = makeXid(3, std::string(64, 'g'), std::string(64, 'q'));
    ASSERT_EQ(qacXaStart(conn_, full, 0, 0), 0) << codGetLastErrorMsg();
    // 28 bytes of head and fixed fields plus 128 of identifiers are 156 bytes, and the trace's hex
    // has two digits for each, 312 in all.
    EXPECT_EQ(lastSent(littleServer(), CMD_XA).size(), (28u + 128u) * 2);
    ASSERT_EQ(qacXaEnd(conn_, full, 0, 0), 0);
    ASSERT_EQ(qacXaRollback(conn_, full, 0), 0);
    qacDisconnect(conn_);
}

}  // namespace
