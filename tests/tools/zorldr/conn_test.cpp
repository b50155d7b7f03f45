// The loader's connections: the per-node handle array, the commit status, the work stack of a
// reader's typed-value context, and the standalone connection callbacks against zortestd.
#include <gtest/gtest.h>

#include <string>

#include "collection/oxi_stack.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "qac_conn_internal.h"
#include "ldr_conn.h"
#include "load_record_fixture.h"
#include "server/protocol_client.h"
#include "support/zortestd_fixture.h"

namespace {

class LoaderConn : public ldrtest::LoadRecordTest {
protected:
    void login(const std::string& user, const std::string& password)
    {
        url_ = "127.0.0.1:" + std::to_string(sharedTestServer().port());
        user_ = user;
        password_ = password;
        params().url = CodText{url_.data(), static_cast<CodUint32>(url_.size()), 0};
        params().user = CodText{user_.data(), static_cast<CodUint32>(user_.size()), 0};
        params().passwd = CodText{password_.data(), static_cast<CodUint32>(password_.size()), 0};
    }
    void login(const ZorTestServer& server, const std::string& user, const std::string& password)
    {
        login(user, password);
        url_ = "127.0.0.1:" + std::to_string(server.port());
        params().url = CodText{url_.data(), static_cast<CodUint32>(url_.size()), 0};
    }
    std::string url_, user_, password_;
};

TEST_F(LoaderConn, MemoryOfSizeZeroIsRefusedByName)
{
    CodPointer p = nullptr;
    EXPECT_EQ(ldrMemAlloc(ma(), 0, &p, "col count"), -1);
    EXPECT_EQ(error(), "ZOR-4883 invalid value, col count is 0");
    ASSERT_EQ(ldrMemAlloc0(ma(), 24, &p, "x"), 0);
    EXPECT_EQ(std::string(static_cast<char*>(p), 24), std::string(24, '\0'));
}

TEST_F(LoaderConn, HandlesPerNodeAndCommitStatus)
{
    ZorLdrEnv env{};
    ASSERT_EQ(ldrCreateLdrEnvHandles(&env, ma(), 3), 0);
    EXPECT_EQ(env.nodeCount, 3u);
    for (CodUint32 i = 0; i < 3; i++) {
        ZorLdrHandle* h = ldrGetNodeHandle(&env, i);
        EXPECT_EQ(h, &env.handles[i]);
        EXPECT_EQ(h->conn, nullptr);
        EXPECT_EQ(h->stat.committedRows, 0u);
    }
    ldrInitHandleCommitStatus(&env.handles[0], COD_TRUE);
    ldrInitHandleCommitStatus(&env.handles[1], COD_FALSE);
    EXPECT_EQ(env.handles[0].stat.commitStatus, COMMIT_NEVER);
    EXPECT_EQ(env.handles[1].stat.commitStatus, COMMIT_NOT_READY);
    EXPECT_EQ(ldrCreateLdrEnvHandles(&env, ma(), 0), -1);
    EXPECT_EQ(error(), "ZOR-4883 invalid value, ldr env handle is 0");
}

TEST_F(LoaderConn, WorkStackGrowsDownAndDatesAreNotPreParsed)
{
    VariantEnv varEnv{};
    varEnv.dateElmtInfo.elmtCount = 3; // a stale pre-parse must not survive
    ASSERT_EQ(ldrInitVarEnvStack(&varEnv, ma()), 0);
    ASSERT_NE(varEnv.stack, nullptr);
    EXPECT_EQ(varEnv.stack->size, LDR_VAR_ENV_STACK_SIZE);
    EXPECT_EQ(varEnv.stack->pushOffset, LDR_VAR_ENV_STACK_SIZE);
    CodPointer p = nullptr;
    ASSERT_EQ(codStackPush(varEnv.stack, 100, &p), 0);
    EXPECT_LT(varEnv.stack->pushOffset, LDR_VAR_ENV_STACK_SIZE);
    EXPECT_EQ(codStackPush(varEnv.stack, LDR_VAR_ENV_STACK_SIZE, &p), -1);
    // The conversions use a pre-parsed date model only when it has elements.
    EXPECT_EQ(varEnv.dateElmtInfo.elmtCount, 0u);
}

TEST_F(LoaderConn, StandaloneConnectionsOpenAndClose)
{
    ASSERT_TRUE(sharedTestServer().alive());
    ZorLdrCallback cb{};
    ldrGetSaCallBack(&cb);
    ASSERT_NE(cb.ldrInitConnEnv, nullptr);
    ASSERT_NE(cb.ldrFreeConn, nullptr);

    login("DEMO", "demo");
    LdrLoadAttr attr{};
    attr.isBulkLoad = COD_TRUE;
    LdrInstanceInfo instance{1, nullptr};
    ZorLdrEnv env{};
    ASSERT_EQ(cb.ldrInitConnEnv(&params(), ma(), &attr, &instance, &env), 0) << error();
    ZorLdrHandle* h = ldrGetNodeHandle(&env, 0);
    ASSERT_NE(h->stmt, nullptr);
    EXPECT_TRUE(static_cast<QacConnection*>(h->conn)->attr.connected);
    EXPECT_EQ(h->stat.commitStatus, COMMIT_NEVER);
    cb.ldrFreeConn(&env, COD_TRUE);
    EXPECT_EQ(h->env, nullptr);
    EXPECT_EQ(h->conn, nullptr);
    EXPECT_EQ(h->stmt, nullptr);

    // A refused login keeps the server's error and leaves nothing open in the handle.
    login("DEMO", "wrong");
    ZorLdrEnv failed{};
    codCleanError();
    EXPECT_EQ(cb.ldrInitConnEnv(&params(), ma(), &attr, &instance, &failed), -1);
    EXPECT_EQ(error(), "ZOR-2143 invalid username/password, login denied");
    ZorLdrHandle* f = ldrGetNodeHandle(&failed, 0);
    EXPECT_EQ(f->env, nullptr);
    EXPECT_EQ(f->conn, nullptr);
    EXPECT_EQ(f->stmt, nullptr);
    cb.ldrFreeConn(&failed, COD_FALSE); // closing again is harmless
}

// Whatever way a connect fails, the server lists no session of it afterwards: a refused login
// never had one, and one that failed after the login was ended.
TEST_F(LoaderConn, AFailedConnectLeavesNoSessionOpen)
{
    // On every link the third acknowledgement, the session parameters after the login, is broken.
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--fault", "bad-head", "--fault-after", "2"}));
    TestClient watcher;
    ASSERT_TRUE(watcher.login(server.port(), "DEMO", "demo"));
    ASSERT_EQ(watcher.direct("SELECT 1 FROM dual").result, 2);  // its own broken acknowledgement
    auto sessions = [&] {
        ExecAck a = watcher.direct("SELECT zts_session_count() FROM dual");
        return a.result == 0 && a.values.size() == 1 && a.values[0] ? readLe(a.values[0]->data(), 8) : 0;
    };
    ASSERT_EQ(sessions(), 1u);
    struct Case {
        const char* password;
        std::string error;
    } cases[] = {
        {"wrong", "ZOR-2143 invalid username/password, login denied"},
        {"demo", "ZOR-410 protocol error, invalid packet head"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.password);
        login(server, "DEMO", c.password);
        ZorLdrHandle h{};
        codCleanError();
        EXPECT_EQ(ldrInitParamNodeConnect(&params(), ma(), &h), -1);
        EXPECT_EQ(error(), c.error);
        EXPECT_EQ(h.conn, nullptr);
        EXPECT_EQ(sessions(), 1u);
    }
}

}  // namespace
