// The PL debugger client end to end against zortestd's scripted debugger
// (tests/server/fixtures/debug_programs.txt), at the protocol version the including binary's
// server allows: the requests and answers are read back from the server's packet trace.
// Included by one source file of a test binary, which defines debugServerOptions().
#ifndef TESTS_CLI_DEBUG_DEBUG_SERVER_TESTS_H
#define TESTS_CLI_DEBUG_DEBUG_SERVER_TESTS_H

#include <cstring>
#include <string>
#include <vector>

#include "cli/exec/exec_fixture.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_oxs_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_debug_internal.h"
#include "variant/var_defs.h"

// The extra options of the binary's one server.
std::vector<std::string> debugServerOptions();

namespace {

constexpr unsigned kCmdExecute = 4;
constexpr unsigned kCmdMoreData = 10;
constexpr unsigned kCmdDebug = 24;
constexpr const char* kAddOne = "BEGIN DEMO_PKG.ADD_ONE; END;";
constexpr CodUint64 kAddOneObj = 4097;
constexpr CodUint64 kHelperObj = 4098;

struct DebugServerTag;

ZorTestServer& debugServer()
{
    std::vector<std::string> options = {"--debug-script", std::string(ZTS_FIXTURE_DIR) + "/debug_programs.txt"};
    std::vector<std::string> extra = debugServerOptions();
    options.insert(options.end(), extra.begin(), extra.end());
    return optionTestServer<DebugServerTag>(options);
}

std::vector<uint8_t> bytesOf(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// One traced packet, decoded; the server's order is little-endian here.
struct Seen {
    bool fromClient;
    unsigned cmd;
    bool moreData;
    std::vector<uint8_t> body;
};

class DebugServerTest : public ExecTest {
protected:
    void SetUp() override
    {
        ExecTest::SetUp();
        ASSERT_TRUE(debugServer().alive());
        loginAsDba();
    }
    // The older layout's version check reads DBA_SOURCE, which only a DBA may read.
    void loginAsDba()
    {
        ASSERT_EQ(connect(hostOf(debugServer()), "SYSDBA", "demo_Pass1"), 0) << codGetLastErrorMsg();
        conn_->attr.autoCommit = COD_TRUE;
    }
    void TearDown() override
    {
        if (stmt_ != nullptr) {
            (void)qacFreeHandle(QAC_HANDLE_STMT, stmt_);
        }
        ExecTest::TearDown();
    }
    bool compact() const { return conn_->connVer >= CONN_VER_8; }
    QacStatement* prepareCall(const char* sql)
    {
        stmt_ = newStmt();
        EXPECT_EQ(qacPrepare(stmt_, sql, -2), 0) << codGetLastErrorMsg();
        return stmt_;
    }
    // Packets traced from now on.
    void mark() { mark_ = readTrace(debugServer()).size(); }
    std::vector<Seen> traced() const
    {
        std::vector<TracedPacket> all = readTrace(debugServer());
        std::vector<Seen> out;
        for (size_t i = mark_; i < all.size(); i++) {
            std::vector<uint8_t> b = bytesOf(all[i].hex);
            if (b.size() >= 8) {
                out.push_back({all[i].fromClient, b[4], (b[6] & 1) != 0, {b.begin() + 8, b.end()}});
            }
        }
        return out;
    }
    // The debugger commands the client sent since the mark, in order.
    std::vector<unsigned> sentCommands() const
    {
        std::vector<unsigned> out;
        for (const Seen& s : traced()) {
            if (s.fromClient && s.cmd == kCmdDebug && s.body.size() >= 3) {
                out.push_back(s.body[2]);
            }
        }
        return out;
    }
    // The request head as the client wrote it: statement id as stored and command, then either
    // the count byte (compact) or nine zero bytes.
    std::vector<uint8_t> head(unsigned cmd, uint8_t count = 0) const
    {
        uint16_t id = stmt_->attr.serverId;
        std::vector<uint8_t> h = {uint8_t(id), uint8_t(id >> 8), uint8_t(cmd)};
        if (compact()) {
            h.push_back(count);
        } else {
            h.insert(h.end(), 9, 0);
        }
        return h;
    }
    static void le(std::vector<uint8_t>& b, uint64_t v, size_t n)
    {
        for (size_t i = 0; i < n; i++) {
            b.push_back(uint8_t(v >> (8 * i)));
        }
    }
    // The request argument: stored as one 16-byte record, or as three converted fields.
    std::vector<uint8_t> context(CodUint64 oid, CodUint16 sub, CodUint32 var) const
    {
        std::vector<uint8_t> b;
        le(b, oid, 8);
        le(b, sub, 2);
        if (compact()) {
            le(b, 0, 2);
        }
        le(b, var, 4);
        return b;
    }
    CodUint32 status()
    {
        CodUint32 v = 9;
        EXPECT_EQ(qacPdbgGetRunningAttrs(stmt_, QAC_DBG_RUNNING_ATTR_STATUS, &v, 4, nullptr), 0);
        return v;
    }
    CodUint32 line()
    {
        CodUint32 v = 0;
        EXPECT_EQ(qacPdbgGetRunningAttrs(stmt_, QAC_DBG_RUNNING_ATTR_LINE_NO, &v, 4, nullptr), 0)
            << codGetLastErrorMsg();
        return v;
    }
    CodUint64 object()
    {
        CodUint64 v = 0;
        EXPECT_EQ(qacPdbgGetRunningAttrs(stmt_, QAC_DBG_RUNNING_ATTR_OBJ_ID, &v, 8, nullptr), 0);
        return v;
    }
    std::string runningText(QacUint32 attr)
    {
        char buf[160] = {};
        QacInt32 len = -1;
        EXPECT_EQ(qacPdbgGetRunningAttrs(stmt_, attr, buf, sizeof buf, &len), 0) << codGetLastErrorMsg();
        return std::string(buf, len < 0 ? 0 : size_t(len));
    }
    std::string varName(QacUint32 i)
    {
        char buf[80] = {};
        QacInt32 len = -1;
        EXPECT_EQ(qacPdbgGetVarAttrs(stmt_, i, QAC_DBG_VAR_ATTR_NAME, buf, sizeof buf, &len), 0);
        return std::string(buf, len < 0 ? 0 : size_t(len));
    }
    std::string varText(QacUint32 i, QacInt32* ind = nullptr)
    {
        char buf[80] = {};
        QacInt32 indicator = 0;
        EXPECT_EQ(qacPdbgGetVarValue(stmt_, i, QAC_SQLT_VARCHAR, buf, sizeof buf, &indicator), 0)
            << codGetLastErrorMsg();
        if (ind != nullptr) {
            *ind = indicator;
        }
        return indicator < 0 ? "NULL" : std::string(buf);
    }
    void start(const char* sql, CodUint64 obj)
    {
        prepareCall(sql);
        ASSERT_EQ(qacPdbgStart(stmt_, obj, 1), 0) << codGetLastErrorMsg();
        ASSERT_EQ(status(), QAC_DBG_STATUS_ON);
    }
    // A malformed answer: 410 with reason, and the connection is closed.
    void expectBroken(const char* reason)
    {
        EXPECT_EQ(codGetErrorCode(), ERR_CMM_UNKNOWN_PROTOCOL);
        EXPECT_EQ(std::string(codGetLastErrorMsg()), std::string("protocol error, ") + reason);
        codCleanError();
        EXPECT_FALSE(conn_->attr.connected);
    }

    QacStatement* stmt_ = nullptr;
    size_t mark_ = 0;
};

// A walk through ADD_ONE: into HELPER and out again, over lines, to a breakpoint, to the end.
TEST_F(DebugServerTest, StepsWalkTheProgramToItsEnd)
{
    prepareCall(kAddOne);
    ASSERT_EQ(qacPdbgAddBreakpoint(stmt_, kAddOneObj, 1, 13), 0);
    ASSERT_EQ(qacPdbgAddBreakpoint(stmt_, kAddOneObj, 1, 13), 0);  // stored once
    mark();
    ASSERT_EQ(qacPdbgStart(stmt_, kAddOneObj, 1), 0) << codGetLastErrorMsg();
    ASSERT_EQ(status(), QAC_DBG_STATUS_ON);
    EXPECT_TRUE(stmt_->attr.isDebug);
    EXPECT_EQ(object(), kAddOneObj);
    EXPECT_EQ(line(), 10u);
    EXPECT_EQ(runningText(QAC_DBG_RUNNING_ATTR_CLASS_NAME), "DEMO_PKG");
    EXPECT_EQ(runningText(QAC_DBG_RUNNING_ATTR_METHOD_NAME), compact() ? "ADD_ONE" : "");
    EXPECT_EQ(stmt_->debug->breakpoints[0].bpId, 1u);  // the server counts from 1

    ASSERT_EQ(qacPdbgStepNext(stmt_), 0) << codGetLastErrorMsg();
    EXPECT_EQ(line(), 11u);
    ASSERT_EQ(qacPdbgStepInto(stmt_), 0) << codGetLastErrorMsg();
    EXPECT_EQ(object(), kHelperObj);
    EXPECT_EQ(line(), 5u);
    ASSERT_EQ(qacPdbgStepNext(stmt_), 0) << codGetLastErrorMsg();
    EXPECT_EQ(line(), 6u);
    ASSERT_EQ(qacPdbgStepOut(stmt_), 0) << codGetLastErrorMsg();
    EXPECT_EQ(object(), kAddOneObj);
    EXPECT_EQ(line(), 12u);
    ASSERT_EQ(qacPdbgContinue(stmt_), 0) << codGetLastErrorMsg();
    EXPECT_EQ(line(), 13u);  // the breakpoint
    ASSERT_EQ(qacPdbgContinue(stmt_), 0) << codGetLastErrorMsg();
    EXPECT_EQ(status(), QAC_DBG_STATUS_OFF);
    EXPECT_FALSE(stmt_->attr.isDebug);
    EXPECT_EQ(qacPdbgStepInto(stmt_), -1);
    expectError(ERR_QAC_DEBUG_STATUS_ERROR, "debug status is off");

    std::vector<unsigned> expected = {DBG_CMD_ADD_BP,  DBG_CMD_STEP_NEXT, DBG_CMD_STEP_INTO, DBG_CMD_STEP_NEXT,
                                      DBG_CMD_STEP_OUT, DBG_CMD_CONTINUE, DBG_CMD_CONTINUE};
    if (!compact()) {
        expected.insert(expected.begin(), DBG_CMD_CHECK_VERSION);
    }
    EXPECT_EQ(sentCommands(), expected);
    // Every debug request is answered by its own command but the last: the program's end.
    std::vector<Seen> seen = traced();
    std::vector<unsigned> answers;
    bool debugFlagSeen = false;
    for (size_t i = 0; i < seen.size(); i++) {
        if (seen[i].fromClient && seen[i].cmd == kCmdExecute && seen[i].body.size() > 2) {
            debugFlagSeen = debugFlagSeen || (seen[i].body[2] & 0x80) != 0;
        }
        if (!seen[i].fromClient && i > 0 && seen[i - 1].fromClient && seen[i - 1].cmd == kCmdDebug) {
            answers.push_back(seen[i].cmd == kCmdDebug ? seen[i].body.at(0) : 100 + seen[i].cmd);
        }
    }
    EXPECT_TRUE(debugFlagSeen);
    expected.back() = 100 + kCmdExecute;
    EXPECT_EQ(answers, expected);
    for (const Seen& s : seen) {
        if (s.fromClient && s.cmd == kCmdDebug && s.body[2] == DBG_CMD_ADD_BP) {
            std::vector<uint8_t> want = head(DBG_CMD_ADD_BP, 1);
            std::vector<uint8_t> ctx = context(kAddOneObj, 1, 13);
            want.insert(want.end(), ctx.begin(), ctx.end());
            EXPECT_EQ(s.body, want);
        } else if (s.fromClient && s.cmd == kCmdDebug && s.body[2] == DBG_CMD_STEP_OUT) {
            EXPECT_EQ(s.body, head(DBG_CMD_STEP_OUT));
        }
    }
}

// The variables of the first stop, converted as a fetch converts them.
TEST_F(DebugServerTest, VariablesAreReadWithTheirValues)
{
    start(kAddOne, kAddOneObj);
    mark();
    QacUint32 count = 0;
    ASSERT_EQ(qacPdbgGetAllVars(stmt_, &count), 0) << codGetLastErrorMsg();
    ASSERT_EQ(count, 5u);
    EXPECT_EQ(varName(0), "N");
    EXPECT_EQ(varName(4), "EMPTY");
    CodInt32 n = 0;
    ASSERT_EQ(qacPdbgGetVarValue(stmt_, 0, QAC_SQLT_INTEGER, &n, 4, nullptr), 0) << codGetLastErrorMsg();
    EXPECT_EQ(n, 41);
    EXPECT_EQ(varText(0), "41");
    EXPECT_EQ(varText(1), "hello there");
    double total = 0;
    ASSERT_EQ(qacPdbgGetVarValue(stmt_, 2, QAC_SQLT_DOUBLE, &total, 8, nullptr), 0) << codGetLastErrorMsg();
    EXPECT_EQ(total, 2.5);
    CodUint8 global = 9, type = 0;
    ASSERT_EQ(qacPdbgGetVarAttrs(stmt_, 2, QAC_DBG_VAR_ATTR_IS_GLOBAL, &global, 1, nullptr), 0);
    EXPECT_EQ(global, 1);
    CodUint32 block = 9;
    ASSERT_EQ(qacPdbgGetVarAttrs(stmt_, 2, QAC_DBG_VAR_ATTR_BLOCK_NO, &block, 4, nullptr), 0);
    EXPECT_EQ(block, 0u);
    // The CLOB reaches the client as text.
    ASSERT_EQ(qacPdbgGetVarAttrs(stmt_, 3, QAC_DBG_VAR_ATTR_TYPE, &type, 1, nullptr), 0);
    EXPECT_EQ(type, DTYPE_VARCHAR);
    EXPECT_EQ(varText(3), "{\"a\":1}");
    QacInt32 ind = 0;
    EXPECT_EQ(varText(4, &ind), "NULL");
    EXPECT_EQ(ind, -1);
    EXPECT_EQ(qacPdbgGetVarAttrs(stmt_, 5, QAC_DBG_VAR_ATTR_BLOCK_NO, &block, 4, nullptr), -1);
    expectError(ERR_CMM_OUT_OF_INDEX, "index 5 is out of [0, 4]");

    // A step drops the list; the next stop has its own.
    ASSERT_EQ(qacPdbgStepNext(stmt_), 0) << codGetLastErrorMsg();
    EXPECT_EQ(qacPdbgGetVarAttrs(stmt_, 0, QAC_DBG_VAR_ATTR_BLOCK_NO, &block, 4, nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_DEBUG_VARIANTS_NOT_EXIST);
    codCleanError();
    ASSERT_EQ(qacPdbgGetAllVars(stmt_, &count), 0) << codGetLastErrorMsg();
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(varText(0), "42");

    std::vector<uint8_t> showVars = head(DBG_CMD_SHOW_VARS);
    if (compact()) {
        showVars.insert(showVars.end(), 4, 0);
    }
    for (const Seen& s : traced()) {
        if (s.fromClient && s.cmd == kCmdDebug && s.body[2] == DBG_CMD_SHOW_VARS) {
            EXPECT_EQ(s.body, showVars);
        }
    }

    // An abort is answered by the program's own execute acknowledgement.
    mark();
    ASSERT_EQ(qacPdbgAbort(stmt_), 0) << codGetLastErrorMsg();
    EXPECT_EQ(status(), QAC_DBG_STATUS_OFF);
    std::vector<Seen> seen = traced();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].body, head(DBG_CMD_ABORT));
    EXPECT_EQ(seen[1].cmd, kCmdExecute);
}

// The call stack inside HELPER: all three frames from version 8 on, the current one below it.
TEST_F(DebugServerTest, FramesOfTheCallStack)
{
    start(kAddOne, kAddOneObj);
    ASSERT_EQ(qacPdbgStepNext(stmt_), 0);
    ASSERT_EQ(qacPdbgStepInto(stmt_), 0);
    QacUint32 count = 0;
    ASSERT_EQ(qacPdbgGetAllFrames(stmt_, &count), 0) << codGetLastErrorMsg();
    ASSERT_EQ(count, compact() ? 3u : 1u);
    CodUint64 obj = 0;
    CodUint32 frameLine = 0;
    ASSERT_EQ(qacPdbgGetFrameAttrs(stmt_, 0, QAC_DBG_FRAME_ATTR_OBJ_ID, &obj, 8, nullptr), 0);
    ASSERT_EQ(qacPdbgGetFrameAttrs(stmt_, 0, QAC_DBG_FRAME_ATTR_LINE_NO, &frameLine, 4, nullptr), 0);
    EXPECT_EQ(obj, kHelperObj);
    EXPECT_EQ(frameLine, 5u);
    EXPECT_EQ(qacPdbgGetFrameAttrs(stmt_, count, QAC_DBG_FRAME_ATTR_LINE_NO, &frameLine, 4, nullptr), -1);
    expectError(ERR_CMM_OUT_OF_INDEX, ("index " + std::to_string(count) + " is out of [0, " +
                                       std::to_string(count - 1) + "]").c_str());
    if (compact()) {
        CodUint16 stackNo = 9;
        ASSERT_EQ(qacPdbgGetFrameAttrs(stmt_, 1, QAC_DBG_FRAME_ATTR_LINE_NO, &frameLine, 4, nullptr), 0);
        ASSERT_EQ(qacPdbgGetFrameAttrs(stmt_, 1, QAC_DBG_FRAME_ATTR_STACK_NO, &stackNo, 2, nullptr), 0);
        EXPECT_EQ(frameLine, 11u);
        EXPECT_EQ(stackNo, 1u);
        // The anonymous block: no object, no class, its method name.
        char name[40] = {};
        QacInt32 len = -1;
        ASSERT_EQ(qacPdbgGetFrameAttrs(stmt_, 2, QAC_DBG_FRAME_ATTR_OBJ_ID, &obj, 8, nullptr), 0);
        EXPECT_EQ(obj, 0u);
        ASSERT_EQ(qacPdbgGetFrameAttrs(stmt_, 2, QAC_DBG_FRAME_ATTR_CLASS_NAME, name, sizeof name, &len), 0);
        EXPECT_EQ(len, 0);
        ASSERT_EQ(qacPdbgGetFrameAttrs(stmt_, 2, QAC_DBG_FRAME_ATTR_METHOD_NAME, name, sizeof name, &len), 0);
        EXPECT_EQ(std::string(name, size_t(len)), "ANONYMOUS_BLOCK");
    }
}

// Thousands of variables: the answer spans packets by the layout's more-data rule.
TEST_F(DebugServerTest, ManyVariablesSpanPackets)
{
    start("BEGIN DEMO_PKG.MANY_VARS; END;", 4200);
    mark();
    QacUint32 count = 0;
    ASSERT_EQ(qacPdbgGetAllVars(stmt_, &count), 0) << codGetLastErrorMsg();
    ASSERT_EQ(count, 8000u);
    EXPECT_EQ(varName(7999), "V8000");
    EXPECT_EQ(varText(7999), "8000");
    EXPECT_EQ(varName(4000), "V4001");
    EXPECT_EQ(varText(4000), "4001");
    size_t answers = 0, flagged = 0, pulls = 0;
    for (const Seen& s : traced()) {
        if (s.fromClient) {
            pulls += s.cmd == kCmdMoreData ? 1 : 0;
        } else if (s.cmd == kCmdDebug) {
            answers++;
            flagged += s.moreData ? 1 : 0;
        }
    }
    EXPECT_GE(answers, 2u);
    if (compact()) {
        EXPECT_EQ(flagged, answers - 1);  // every packet but the last says more follows
        EXPECT_EQ(pulls, 0u);
    } else {
        EXPECT_EQ(flagged, 0u);
        EXPECT_EQ(pulls, answers - 1);  // the client asks for each further packet
    }
}

// Breakpoints added and deleted while debugging: ids from the server, deletes by id.
TEST_F(DebugServerTest, BreakpointsWhileDebugging)
{
    start(kAddOne, kAddOneObj);
    mark();
    ASSERT_EQ(qacPdbgAddBreakpoint(stmt_, kAddOneObj, 1, 12), 0) << codGetLastErrorMsg();
    ASSERT_EQ(qacPdbgAddBreakpoint(stmt_, kAddOneObj, 1, 13), 0) << codGetLastErrorMsg();
    EXPECT_EQ(stmt_->debug->breakpoints[0].bpId, 1u);
    EXPECT_EQ(stmt_->debug->breakpoints[1].bpId, 2u);
    ASSERT_EQ(qacPdbgDeleteBreakpoint(stmt_, kAddOneObj, 1, 12), 0) << codGetLastErrorMsg();
    ASSERT_EQ(qacPdbgDeleteBreakpoint(stmt_, kAddOneObj, 1, 99), 0);  // no match: nothing sent
    QacUint32 count = 0;
    ASSERT_EQ(qacPdbgGetBreakpointsCount(stmt_, &count), 0);
    EXPECT_EQ(count, 1u);
    // Line 12 is no longer a breakpoint: continue stops at 13.
    ASSERT_EQ(qacPdbgContinue(stmt_), 0) << codGetLastErrorMsg();
    EXPECT_EQ(line(), 13u);
    ASSERT_EQ(qacPdbgDeleteAllBreakpoints(stmt_), 0) << codGetLastErrorMsg();
    EXPECT_EQ(sentCommands(), (std::vector<unsigned>{DBG_CMD_ADD_BP, DBG_CMD_ADD_BP, DBG_CMD_DEL_BP,
                                                     DBG_CMD_CONTINUE, DBG_CMD_DEL_BP}));
    std::vector<std::vector<uint8_t>> deletes;
    for (const Seen& s : traced()) {
        if (s.fromClient && s.cmd == kCmdDebug && s.body[2] == DBG_CMD_DEL_BP) {
            deletes.push_back(s.body);
        }
    }
    ASSERT_EQ(deletes.size(), 2u);
    for (uint32_t id : {1u, 2u}) {
        std::vector<uint8_t> want = head(DBG_CMD_DEL_BP, 1);
        le(want, id, 4);
        EXPECT_EQ(deletes[id - 1], want);
    }
    ASSERT_EQ(qacPdbgContinue(stmt_), 0) << codGetLastErrorMsg();
    EXPECT_EQ(status(), QAC_DBG_STATUS_OFF);
}

// The version check: below version 8 the start reads DBA_SOURCE and checks it; from 8 on the
// caller checks, and a wrong version is the server's error, which ends debugging.
TEST_F(DebugServerTest, VersionOfTheProgram)
{
    if (!compact()) {
        prepareCall(kAddOne);
        mark();
        EXPECT_EQ(qacPdbgStart(stmt_, 777, 1), -1);
        expectError(ERR_PL_CONCURRENCY_DDL, "stored-object has been dropped or altered");
        EXPECT_EQ(status(), QAC_DBG_STATUS_OFF);
        EXPECT_TRUE(sentCommands().empty());
        ASSERT_EQ(qacPdbgStart(stmt_, kAddOneObj, 1), 0) << codGetLastErrorMsg();
        std::vector<uint8_t> want = head(DBG_CMD_CHECK_VERSION);
        std::vector<uint8_t> ctx = context(kAddOneObj, 1, 3);
        want.insert(want.end(), ctx.begin(), ctx.end());
        std::vector<Seen> seen = traced();
        size_t checks = 0;
        for (const Seen& s : seen) {
            if (s.fromClient && s.cmd == kCmdDebug) {
                EXPECT_EQ(s.body, want);
                checks++;
            }
        }
        EXPECT_EQ(checks, 1u);
        EXPECT_EQ(qacPdbgCheckVersion(stmt_, kAddOneObj, 1, 3), -1);
        expectError(ERR_QAC_FEATURE_NOT_SUPPORT, "this feature is not supported in the current version");
        return;
    }
    start(kAddOne, kAddOneObj);
    mark();
    ASSERT_EQ(qacPdbgCheckVersion(stmt_, kAddOneObj, 1, 3), 0) << codGetLastErrorMsg();
    EXPECT_EQ(status(), QAC_DBG_STATUS_ON);
    EXPECT_EQ(qacPdbgCheckVersion(stmt_, kAddOneObj, 1, 2), -1);
    expectError(ERR_PL_CONCURRENCY_DDL, "stored-object has been dropped or altered");
    EXPECT_EQ(status(), QAC_DBG_STATUS_OFF);
    std::vector<uint8_t> want = head(DBG_CMD_CHECK_VERSION);
    std::vector<uint8_t> ctx = context(kAddOneObj, 1, 3);
    want.insert(want.end(), ctx.begin(), ctx.end());
    EXPECT_EQ(traced().at(0).body, want);
}

// Freeing the statement while debugging aborts first; the program's answer ends it.
TEST_F(DebugServerTest, FreeingTheStatementAborts)
{
    start(kAddOne, kAddOneObj);
    mark();
    std::vector<uint8_t> abortHead = head(DBG_CMD_ABORT);
    ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, stmt_), 0) << codGetLastErrorMsg();
    stmt_ = nullptr;
    std::vector<Seen> seen = traced();
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen[0].cmd, kCmdDebug);
    EXPECT_EQ(seen[0].body, abortHead);
    EXPECT_EQ(seen[1].cmd, kCmdExecute);
    EXPECT_TRUE(conn_->attr.connected);
}

// A statement that calls no scripted program runs to its end at once.
TEST_F(DebugServerTest, CallOfNoScriptedProgramRunsThrough)
{
    prepareCall("BEGIN NULL; END;");
    ASSERT_EQ(qacPdbgStart(stmt_, 1, 1), compact() ? 0 : -1) << codGetLastErrorMsg();
    if (!compact()) {
        expectError(ERR_PL_CONCURRENCY_DDL, "stored-object has been dropped or altered");
    }
    EXPECT_EQ(status(), QAC_DBG_STATUS_OFF);
    EXPECT_FALSE(stmt_->attr.isDebug);
}

// Malformed answers of the script's fault programs: 410, the connection closed, and debugging
// over with it: no stale position is served and a new start is not refused as running.
TEST_F(DebugServerTest, MalformedAnswersCloseTheConnection)
{
    struct Case {
        const char* call;
        CodUint64 obj;
        const char* reason;
    } cases[] = {
        {"BEGIN DEMO_PKG.FAULT_SHORT; END;", 4301, "reading bytes exceed the packet actual size"},
        {"BEGIN DEMO_PKG.FAULT_COUNT; END;", 4302, "invalid debug packet"},
        {"BEGIN DEMO_PKG.FAULT_CMD; END;", 4303, "invalid debug packet"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.call);
        if (!conn_->attr.connected) {
            (void)qacFreeHandle(QAC_HANDLE_STMT, stmt_);
            stmt_ = nullptr;
            loginAsDba();
        }
        start(c.call, c.obj);
        QacUint32 count = 0;
        QacResult rc = c.obj == 4301   ? qacPdbgGetAllVars(stmt_, &count)
                       : c.obj == 4302 ? qacPdbgAddBreakpoint(stmt_, c.obj, 1, 2)
                                       : qacPdbgStepNext(stmt_);
        EXPECT_EQ(rc, -1);
        expectBroken(c.reason);
        EXPECT_EQ(status(), QAC_DBG_STATUS_OFF);
        EXPECT_FALSE(stmt_->attr.isDebug);
        EXPECT_EQ(stmt_->debug->frameCount + stmt_->debug->variantCount, 0u);
    }
}

}  // namespace

#endif  // TESTS_CLI_DEBUG_DEBUG_SERVER_TESTS_H
