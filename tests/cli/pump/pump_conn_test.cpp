// The pump's own connection against zortestd: its statements and parallel handlers, the check of
// the release the server names at login, and what a failed opening leaves for the release.
#include <string>
#include <vector>

#include "cli/pump/pump_server.h"
#include "cli/pump/pump_handle_fixture.h"
#include "error/oxi_qac_errors.h"
#include "pump/pump_internal.h"
#include "qac_conn_internal.h"
#include "qac_handle_internal.h"

namespace {

class PumpConnTest : public PumpHandleTest {
protected:
    void SetUp() override
    {
        PumpHandleTest::SetUp();
        host_ = hostOf(pumpServer());
    }
    QacPump* pump() const { return static_cast<QacPump*>(handle_); }
    static QacConnection* connOf(QacHandle h) { return static_cast<QacConnection*>(h); }
    std::vector<QacHandle> statements() const
    {
        return {pump()->hStmt1, pump()->hStmt2, pump()->hStmt3, pump()->hStmt4};
    }
    // The statement rows the server answers on a handle, as a proof that it is logged in.
    static std::string one(QacHandle stmt)
    {
        if (qacDirectExecute(stmt, "SELECT 1", -2) != 0) {
            return codGetLastErrorMsg();
        }
        return "ok";
    }
    void expectAllReleased() const
    {
        EXPECT_EQ(pump()->hConn, nullptr);
        for (QacHandle s : statements()) {
            EXPECT_EQ(s, nullptr);
        }
        EXPECT_EQ(pump()->parallelHandlers, nullptr);
        EXPECT_EQ(pump()->hOwnEnv, nullptr);
    }

    std::string host_;
};

TEST_F(PumpConnTest, OneConnectionWithFourStatementsAndHandlersOnlyAboveOne)
{
    for (CodUint16 count : {0, 1, 3}) {
        SCOPED_TRACE(count);
        ASSERT_EQ(pumpInit(pump(), count, host_.c_str(), "DEMO", "demo"), 0) << codGetLastErrorMsg();
        ASSERT_NE(pump()->hConn, nullptr);
        EXPECT_STREQ(connOf(pump()->hConn)->attr.clientSetCompatVector, "ZORVEL");
        std::vector<QacHandle> stmts = statements();
        for (size_t i = 0; i < stmts.size(); ++i) {
            ASSERT_NE(stmts[i], nullptr) << i;
            for (size_t k = 0; k < i; ++k) {
                EXPECT_NE(stmts[i], stmts[k]);
            }
        }
        EXPECT_EQ(pump()->parallelCount, count);
        if (count <= 1) {
            EXPECT_EQ(pump()->parallelHandlers, nullptr);
        } else {
            ASSERT_NE(pump()->parallelHandlers, nullptr);
            for (CodUint16 i = 0; i < count; ++i) {
                const PumpParallelHandler& h = pump()->parallelHandlers[i];
                ASSERT_NE(h.hConn, nullptr) << i;
                EXPECT_NE(h.hConn, pump()->hConn) << i;
                EXPECT_STREQ(connOf(h.hConn)->attr.clientSetCompatVector, "ZORVEL") << i;
                ASSERT_NE(h.hStmt, nullptr) << i;
                EXPECT_EQ(one(h.hStmt), "ok") << i;
            }
        }
        EXPECT_EQ(one(pump()->hStmt1), "ok");
        pumpRelease(pump());
        expectAllReleased();
        EXPECT_EQ(codGetErrorCode(), 0);
    }
}

// A statement allocation that fails at its nth call: what pumpInit made so far either stays in
// the handle for the release (the pump's own statements) or is freed at once (parallel handlers).
QacResult (*gRealAllocStmt)(QacHandle, QacHandle*) = nullptr;
int gAllocsLeft = 0;

QacResult failingAllocStmt(QacHandle conn, QacHandle* stmt)
{
    if (gAllocsLeft-- == 0) {
        COD_RAISE(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
        return -1;
    }
    return gRealAllocStmt(conn, stmt);
}

TEST_F(PumpConnTest, AFailedOpeningLeavesOnlyWhatTheReleaseFrees)
{
    struct Case {
        CodUint16 parallel;
        int okAllocs;      // statement allocations that succeed before the failing one
        int ownStatements; // of hStmt1..hStmt4 left in the handle
    };
    const Case cases[] = {
        {0, 0, 0},
        {0, 2, 2},
        {0, 3, 3},
        {3, 4, 4},  // the first handler's statement fails
        {3, 6, 4},  // the third handler's statement fails: the two before go with it
    };
    gRealAllocStmt = gQacHandleOps.qacAllocStmt;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.parallel << "/" << c.okAllocs);
        gAllocsLeft = c.okAllocs;
        gQacHandleOps.qacAllocStmt = failingAllocStmt;
        EXPECT_EQ(pumpInit(pump(), c.parallel, host_.c_str(), "DEMO", "demo"), -1);
        gQacHandleOps.qacAllocStmt = gRealAllocStmt;
        expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
        EXPECT_NE(pump()->hConn, nullptr);
        std::vector<QacHandle> stmts = statements();
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(stmts[i] != nullptr, i < c.ownStatements) << i;
        }
        EXPECT_EQ(pump()->parallelHandlers, nullptr);
        pumpRelease(pump());
        expectAllReleased();
    }
}

TEST_F(PumpConnTest, ALoginThatFailsStopsBeforeTheReleaseCheckAndTheStatements)
{
    EXPECT_EQ(pumpInit(pump(), 0, host_.c_str(), "DEMO", "wrong_Pass1"), -1);
    EXPECT_NE(codGetErrorCode(), 0);
    EXPECT_NE(codGetErrorCode(), static_cast<CodError>(ERR_QAC_VERSION_MISMATCH));
    codCleanError();
    for (QacHandle s : statements()) {
        EXPECT_EQ(s, nullptr);
    }
    pumpRelease(pump());
    expectAllReleased();
}

template <int N>
struct LogonTag;

// A server whose login information is the given text for every user.
template <int N>
ZorTestServer& logonServer(const char* info)
{
    return optionTestServer<LogonTag<N>>({"--logon-info", info});
}

TEST_F(PumpConnTest, TheReleaseTheServerNamesAtLoginIsComparedByBytes)
{
    struct Case {
        ZorTestServer* server;
        const char* user;
        const char* password;
        bool ok;
    };
    // The tool's release is "1.0.0.0".
    const Case cases[] = {
        {&pumpServer(), "DEMO", "demo", true},                           // "..., Release 1.0.0.0": equal
        {&pumpServer(), kNoReleaseUser, kNoReleasePassword, false},      // no release word at all
        {&logonServer<1>("Server DEBUG 1.0.0.1 (x86_64)"), "DEMO", "demo", true},
        {&logonServer<2>("Server release 0.99.0.0"), "DEMO", "demo", false},
        {&logonServer<3>("Server Release 1.0.0 build 7"), "DEMO", "demo", false},  // shorter sorts first
        {&logonServer<4>("Server Releases 9.0.0.0"), "DEMO", "demo", false},       // whole words only
    };
    for (const Case& c : cases) {
        std::string host = hostOf(*c.server);
        SCOPED_TRACE(host + " " + c.user);
        QacResult rc = pumpInit(pump(), 0, host.c_str(), c.user, c.password);
        if (c.ok) {
            EXPECT_EQ(rc, 0) << codGetLastErrorMsg();
            EXPECT_NE(pump()->hStmt1, nullptr);
        } else {
            EXPECT_EQ(rc, -1);
            expectError(ERR_QAC_VERSION_MISMATCH, "tool version mismatch");
            // The check comes before the statements; the connection stays for the release.
            EXPECT_NE(pump()->hConn, nullptr);
            for (QacHandle s : statements()) {
                EXPECT_EQ(s, nullptr);
            }
        }
        pumpRelease(pump());
        expectAllReleased();
    }
}

}  // namespace
