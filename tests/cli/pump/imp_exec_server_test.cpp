// The import's statement runners against zortestd, on a pump's own connection: an existing
// table is silent under IGNORE and a warning with its statement otherwise (its objects then
// skipped), and a lost connection ends the import as "importing broken".
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "cli/exec/exec_fixture.h"
#include "cli/pump/imp_dump_builder.h"
#include "cli/pump/pump_server.h"
#include "error/oxi_qac_errors.h"
#include "infra/temp_dir.h"
#include "pump/import/imp_context_internal.h"
#include "pump/import/imp_exec_internal.h"
#include "qac_conn_internal.h"

namespace {

class ImpExecServerTest : public ExecTest {
protected:
    void SetUp() override
    {
        ExecTest::SetUp();
        login(pumpServer());
        run("DROP TABLE IF EXISTS \"XT_E\"");
        run("DROP TABLE IF EXISTS \"XT_E2\"");
        run("CREATE TABLE \"XT_E\" (\"ID\" INTEGER)");
        gQacHandleOps.qacAllocPump = qacAllocPump;
        gQacHandleOps.qacFreePump = qacFreePump;
        ASSERT_EQ(qacAllocHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), env_, &handle_), 0);
        lines_.clear();
        qacSetMessageCallback(handle_, [](void*, const QacChar* m) { lines_.push_back(m); }, nullptr);
        ctx_.pump = static_cast<QacPump*>(handle_);
        ASSERT_EQ(pumpInit(ctx_.pump, 0, hostOf(pumpServer()).c_str(), "DEMO", "demo"), 0) << codGetLastErrorMsg();
    }
    void TearDown() override
    {
        // The pump's connection goes first: its open transaction would hold the table.
        EXPECT_EQ(qacFreeHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), handle_), 0);
        run("DROP TABLE IF EXISTS \"XT_E\"");
        run("DROP TABLE IF EXISTS \"XT_E2\"");
        ExecTest::TearDown();
    }

    QacHandle handle_ = nullptr;
    ImpContext ctx_{};
    static std::vector<std::string> lines_;
};

std::vector<std::string> ImpExecServerTest::lines_;

TEST_F(ImpExecServerTest, AnExistingTableIsSilentUnderIgnoreAndAWarningOtherwise)
{
    const char* create = "CREATE TABLE \"XT_E\" (\"ID\" INTEGER)";
    ImpTableDesc desc = {};
    CodBool skip = COD_TRUE;
    ctx_.ignore = COD_TRUE;
    ASSERT_EQ(execTableDefSQL(&ctx_, create, &desc, &skip), 0) << codGetLastErrorMsg();
    EXPECT_FALSE(skip);
    EXPECT_TRUE(lines_.empty());
    EXPECT_FALSE(ctx_.pump->termWithWarning);
    EXPECT_EQ(codGetErrorCode(), 0);

    ctx_.ignore = COD_FALSE;
    ASSERT_EQ(execTableDefSQL(&ctx_, create, &desc, &skip), 0);
    EXPECT_TRUE(skip);
    EXPECT_TRUE(ctx_.pump->termWithWarning);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0].rfind("  ZOR-", 0), 0u) << lines_[0];
    EXPECT_NE(lines_[0].find(std::string(". sql:") + create + "\n"), std::string::npos) << lines_[0];
    EXPECT_EQ(codGetErrorCode(), 0);

    // Other statements go on after a warning as well.
    ASSERT_EQ(execSQL(&ctx_, "THIS IS NO STATEMENT"), 0);
    EXPECT_EQ(lines_.size(), 2u);
    ASSERT_EQ(execSQL(&ctx_, "INSERT INTO \"XT_E\" VALUES (1)"), 0);
    EXPECT_EQ(lines_.size(), 2u);
}

TEST_F(ImpExecServerTest, ALostConnectionBreaksTheImport)
{
    qacDisconnect(ctx_.pump->hConn);
    EXPECT_EQ(execSQL(&ctx_, "INSERT INTO \"XT_E\" VALUES (1)"), -1);
    expectError(static_cast<CodError>(ERR_QAC_IMPORTING_BROKEN), "importing broken");
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], "ZOR-08012, connection has been disconnected.\n");
}

// The TRUNCATE before a table's rows breaks the import like any statement: the last table of a
// dump does not turn the break into a warning and the import into a success.
TEST_F(ImpExecServerTest, ALostConnectionAtTheTruncateBeforeTheRowsEndsTheImport)
{
    DumpBuilder d;
    d.owner("DEMO");
    d.object(DUMP_TAG_TABLE).str("XT_E").str("USERS").u8(0).u8(0);
    d.stmt("CREATE TABLE \"XT_E\"(\"ID\" INTEGER)").u8(DUMP_TAG_ROWS).end();
    TempDir dir;
    std::vector<CodChar> sqlBuf(IMP_SQL_BUF_SIZE);
    ctx_.sqlBuf = sqlBuf.data();
    ctx_.objectId = 0xFFFFFFFFu;
    ctx_.mode = IMP_MODE_FULL;
    ctx_.dataOnly = COD_TRUE;
    ctx_.rows = COD_TRUE;
    ctx_.ignore = COD_TRUE;
    std::strcpy(ctx_.loginUser, "DEMO");
    ctx_.callback = &gExecuteModeCallBack;
    CodInt32 one = 1;
    ASSERT_EQ(qacSetPumpParam(handle_, QAC_IMP_TRUNCATE, &one, 4, COD_TRUE), 0);
    ASSERT_EQ(impCreateStream(&ctx_.stream), 0);
    ASSERT_EQ(impOpenStream(&ctx_.stream, dir.write("t.dmp", d.bytes()).c_str()), 0);
    qacDisconnect(ctx_.pump->hConn);
    CodResult rc = impReadSummary(&ctx_.stream, &ctx_.summary) != 0 ? -1 : importFile(&ctx_);
    impDestroyStream(&ctx_.stream);
    EXPECT_EQ(rc, -1);
    expectError(static_cast<CodError>(ERR_QAC_IMPORTING_BROKEN), "importing broken");
    EXPECT_FALSE(ctx_.pump->termWithWarning);
    ASSERT_EQ(lines_.size(), 1u);
    EXPECT_EQ(lines_[0], "ZOR-08012, connection has been disconnected.\n");
}

TEST_F(ImpExecServerTest, TheWalkRunsTheDumpAndActsOnlyAsUsersItBrings)
{
    DumpBuilder d;
    d.owner("DEMO");
    d.object(DUMP_TAG_TABLE).str("XT_E2").str("USERS").u8(0).u8(0);
    d.stmt("CREATE TABLE \"XT_E2\"(\"ID\" INTEGER)").u8(DUMP_TAG_ROWS).end();
    d.object(DUMP_TAG_OBJECT_PRIV).str("DEMO").str("PLAINUSER").stmt("GRANT SELECT ON \"XT_E2\" TO \"PLAINUSER\"").end();
    d.object(DUMP_TAG_OBJECT_PRIV).str("SYSDBA").str("PLAINUSER").stmt("GRANT INSERT ON \"XT_E2\" TO \"PLAINUSER\"").end();
    TempDir dir;
    std::vector<CodChar> sqlBuf(IMP_SQL_BUF_SIZE);
    ctx_.sqlBuf = sqlBuf.data();
    ctx_.objectId = 0xFFFFFFFFu;
    ctx_.mode = IMP_MODE_FULL;
    ctx_.hasDBAPriv = COD_TRUE;
    ctx_.importOther = COD_TRUE;
    std::strcpy(ctx_.loginUser, "DEMO");
    ctx_.callback = &gExecuteModeCallBack;
    ASSERT_EQ(impCreateStream(&ctx_.stream), 0);
    ASSERT_EQ(impOpenStream(&ctx_.stream, dir.write("e.dmp", d.bytes()).c_str()), 0);
    CodResult rc = impReadSummary(&ctx_.stream, &ctx_.summary) != 0 ? -1 : importFile(&ctx_);
    impDestroyStream(&ctx_.stream);
    ASSERT_EQ(rc, 0) << codGetLastErrorMsg();

    EXPECT_EQ(select("SELECT TABLE_NAME FROM USER_TABLES WHERE TABLE_NAME = 'XT_E2'").size(), 1u);
    std::string shown;
    for (const std::string& l : lines_) {
        shown += l;
    }
    EXPECT_NE(shown.find("Switch to owner DEMO\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("  Importing table XT_E2...\n"), std::string::npos) << shown;
    EXPECT_NE(shown.find("  ZOR-08029, the dump may not act as other users. sql:GRANT INSERT ON \"XT_E2\" TO "
                         "\"PLAINUSER\"\n"),
              std::string::npos)
        << shown;
    EXPECT_TRUE(ctx_.pump->termWithWarning);
}

// The outcome of each kind of failed statement as the user sees it: an existing object under
// IGNORE leaves no trace, other errors are shown with their statement and the import goes on (an
// unknown type named by the type catalogue), and a lost connection shows the error and breaks the
// import.
TEST_F(ImpExecServerTest, FailedStatementsAreSilentWarnedOrBreakTheImport)
{
    const char* sql = "CREATE TABLE \"XT_E3\" (\"R\" REC_T)";
    struct Case {
        const char* what;
        CodUint32 code;
        const char* message;
        CodBool ignore;
        CodResult rc;
        const char* line;  // nullptr: nothing shown
        bool warned;
    } cases[] = {
        {"existing object under ignore", 2013, "name is already used by an existing object", COD_TRUE, 0, nullptr,
         false},
        {"duplicate under ignore", 210, "duplicate index found", COD_TRUE, 0, nullptr, false},
        {"existing object without ignore", 2013, "name is already used by an existing object", COD_FALSE, 0,
         "  ZOR-02013, name is already used by an existing object. sql:CREATE TABLE \"XT_E3\" (\"R\" REC_T)\n", true},
        {"record type", 5, "invalid bind type: 247", COD_TRUE, 0,
         "  ZOR-00005, import RECORD has not been implemented yet. sql:CREATE TABLE \"XT_E3\" (\"R\" REC_T)\n", true},
        {"connection closed", 406, "connection is closed", COD_TRUE, -1, "ZOR-00406, connection is closed.\n", false},
        {"read-only database", 6023, "database is set to read-only because of database abnormal", COD_FALSE, -1,
         "ZOR-06023, database is set to read-only because of database abnormal.\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        lines_.clear();
        ctx_.pump->termWithWarning = COD_FALSE;
        ctx_.ignore = c.ignore;
        COD_RAISE(static_cast<CodError>(c.code), "%s", c.message);
        EXPECT_EQ(impHandleErr(&ctx_, sql), c.rc);
        if (c.line == nullptr) {
            EXPECT_TRUE(lines_.empty());
        } else {
            ASSERT_EQ(lines_.size(), 1u);
            EXPECT_EQ(lines_[0], c.line);
        }
        EXPECT_EQ(ctx_.pump->termWithWarning != 0, c.warned);
        if (c.rc == 0) {
            EXPECT_EQ(codGetErrorCode(), 0);
        } else {
            expectError(static_cast<CodError>(ERR_QAC_IMPORTING_BROKEN), "importing broken");
        }
    }
}

// Puts under the connection a socket whose peer reset it, as a server that died with the
// client's bytes unread leaves it: the next send fails with "failed to send" (407), not with
// "connection is closed".
void resetUnder(QacHandle hConn)
{
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    int client = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    int peer = accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    linger abort = {1, 0};
    ASSERT_EQ(setsockopt(peer, SOL_SOCKET, SO_LINGER, &abort, sizeof(abort)), 0);
    close(peer);
    close(listener);
    pollfd reset = {client, POLLIN, 0};
    ASSERT_EQ(poll(&reset, 1, 10000), 1);
    ASSERT_GE(dup2(client, static_cast<QacConnection*>(hConn)->link.tcp.fd), 0);
    close(client);
}

// A reset connection fails with a code of its own, but closes the connection as surely as any
// lost one: a statement or a table's rows failing so at the end of the dump break the import
// instead of ending it as a success with a warning.
TEST_F(ImpExecServerTest, AResetConnectionBreaksTheImportEvenAtTheDumpsLastRecord)
{
    constexpr CodUint8 kInteger = 4;
    std::string dump = DumpBuilder()
                           .owner("DEMO")
                           .object(DUMP_TAG_TABLE)
                           .str("XT_E")
                           .str("USERS")
                           .u8(0)
                           .u8(0)
                           .stmt("CREATE TABLE \"XT_E\"(\"ID\" INTEGER)")
                           .u8(DUMP_TAG_ROWS)
                           .u8(DUMP_TAG_COLUMNS)
                           .u8(1)
                           .u8(0)
                           .u8(kInteger)
                           .u8(4)
                           .u8(0)
                           .u8(kInteger)
                           .u32(7)
                           .u8(DUMP_ROWS_END)
                           .end()
                           .bytes();
    // The table's CREATE, or with DATA_ONLY its rows, is the first thing sent.
    struct Case {
        const char* what;
        CodBool dataOnly;
    } cases[] = {{"create table", COD_FALSE}, {"rows", COD_TRUE}};
    std::vector<CodChar> sqlBuf(IMP_SQL_BUF_SIZE);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case on a pump of its own: the reset leaves the connection closed.
        EXPECT_EQ(qacFreeHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), handle_), 0);
        ASSERT_EQ(qacAllocHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), env_, &handle_), 0);
        qacSetMessageCallback(handle_, [](void*, const QacChar* m) { lines_.push_back(m); }, nullptr);
        ctx_ = ImpContext{};
        ctx_.pump = static_cast<QacPump*>(handle_);
        ASSERT_EQ(pumpInit(ctx_.pump, 0, hostOf(pumpServer()).c_str(), "DEMO", "demo"), 0) << codGetLastErrorMsg();
        lines_.clear();
        TempDir dir;
        ctx_.sqlBuf = sqlBuf.data();
        ctx_.objectId = 0xFFFFFFFFu;
        ctx_.mode = IMP_MODE_FULL;
        ctx_.dataOnly = c.dataOnly;
        ctx_.rows = COD_TRUE;
        std::strcpy(ctx_.loginUser, "DEMO");
        ctx_.callback = &gExecuteModeCallBack;
        ASSERT_EQ(impCreateStream(&ctx_.stream), 0);
        ASSERT_EQ(impOpenStream(&ctx_.stream, dir.write("r.dmp", dump).c_str()), 0);
        resetUnder(ctx_.pump->hConn);
        CodResult rc = impReadSummary(&ctx_.stream, &ctx_.summary) != 0 ? -1 : importFile(&ctx_);
        impDestroyStream(&ctx_.stream);
        std::free(ctx_.bindBuf);
        ctx_.bindBuf = nullptr;
        EXPECT_EQ(rc, -1);
        expectError(static_cast<CodError>(ERR_QAC_IMPORTING_BROKEN), "importing broken");
        EXPECT_FALSE(ctx_.pump->termWithWarning);
        ASSERT_EQ(lines_.size(), 1u);
        EXPECT_EQ(lines_[0].rfind("ZOR-00407, failed to send", 0), 0u) << lines_[0];
    }
}

}  // namespace
