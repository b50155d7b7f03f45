// The import's change of user against zortestd: a DBA acts as another user and back; a user
// without DBA rights is refused by the server; a connection that is not connected never sends.
#include <string>

#include "cli/exec/exec_fixture.h"
#include "cli/pump/pump_server.h"
#include "error/oxi_qac_errors.h"
#include "pump/import/imp_security_internal.h"

namespace {

class ImpSecurityTest : public ExecTest {
protected:
    void SetUp() override
    {
        ExecTest::SetUp();
        login(pumpServer());
    }
    void TearDown() override
    {
        run("DELETE FROM zts_cat_role_privs WHERE GRANTEE = 'DEMO' AND GRANTED_ROLE = 'DBA'");
        ExecTest::TearDown();
    }
    std::string actingUser() { return select("SELECT USERNAME FROM USER_USERS").at(0).at(0); }
};

TEST_F(ImpSecurityTest, ADbaActsAsAnotherUserAndBack)
{
    run("INSERT INTO zts_cat_role_privs VALUES ('DEMO', 'DBA', 'NO')");
    ASSERT_EQ(impChangeUser(conn_, kNoReleaseUser), 0) << codGetLastErrorMsg();
    EXPECT_EQ(actingUser(), kNoReleaseUser);
    ASSERT_EQ(impChangeUser(conn_, "DEMO"), 0) << codGetLastErrorMsg();
    EXPECT_EQ(actingUser(), "DEMO");
}

TEST_F(ImpSecurityTest, RefusedChangesLeaveTheUserAsItWas)
{
    EXPECT_EQ(impChangeUser(conn_, kNoReleaseUser), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "insufficient privileges");
    codCleanError();
    EXPECT_EQ(actingUser(), "DEMO");

    EXPECT_EQ(impChangeUser(conn_, std::string(256, 'U').c_str()), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_INVALID_PARAMETER));
    codCleanError();

    QacConnection* closed = newConn(env_);
    EXPECT_EQ(impChangeUser(closed, "DEMO"), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_DISCONNECTION));
    EXPECT_STREQ(codGetLastErrorMsg(), "connection has been disconnected");
    codCleanError();
    qacFreeConn(closed);
}

}  // namespace
