// Whose objects an import takes and as whom: the change of user against zortestd (a DBA acts as
// another user and back, others are refused, a closed connection never sends), the owner lists,
// the login user's rights and who gives a replayed grant.
#include <set>
#include <string>
#include <vector>

#include "cli/exec/exec_fixture.h"
#include "cli/pump/pump_server.h"
#include "error/oxi_qac_errors.h"
#include "infra/error_fixture.h"
#include "pump/import/imp_security_internal.h"

namespace {

// Checks the import's ownership rules at two levels. The first fixture logs in to the pump server,
// lets impChangeUser switch the live session and asks the server who it is acting as afterwards.
// The second passes no connection at all: it runs importCheckPrivs, setUserList and impGrantAction
// over plain names and flags, mostly from case tables. The DBA role row one test inserts is shared
// server state, so teardown removes it after each test.
class ImpSecurityTest : public ExecTest {
protected:
    void SetUp() override
    {
        ExecTest::SetUp();
        login(pumpServer());
    }
    void TearDown() override
    {
        // Done here and not at the end of the test, because a failed ASSERT returns early and
        // would leave DEMO a DBA, which the refusal test relies on it not being.
        run("DELETE FROM zts_cat_role_privs WHERE GRANTEE = 'DEMO' AND GRANTED_ROLE = 'DBA'");
        ExecTest::TearDown();
    }
    std::string actingUser() { return select("SELECT USERNAME FROM USER_USERS").at(0).at(0); }
};

TEST_F(ImpSecurityTest, ADbaActsAsAnotherUserAndBack)
{
    // The row goes in after SetUp has logged in, so the right must be found without a new login.
    run("INSERT INTO zts_cat_role_privs VALUES ('DEMO', 'DBA', 'NO')");
    ASSERT_EQ(impChangeUser(conn_, kNoReleaseUser), 0) << codGetLastErrorMsg();
    EXPECT_EQ(actingUser(), kNoReleaseUser);
    // This change is asked for while the session acts as kNoReleaseUser, though the inserted DBA
    // row names only DEMO.
    ASSERT_EQ(impChangeUser(conn_, "DEMO"), 0) << codGetLastErrorMsg();
    EXPECT_EQ(actingUser(), "DEMO");
}

TEST_F(ImpSecurityTest, RefusedChangesLeaveTheUserAsItWas)
{
    EXPECT_EQ(impChangeUser(conn_, kNoReleaseUser), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "insufficient privileges");
    // Cleared so that the next check cannot be met by this error.
    codCleanError();
    EXPECT_EQ(actingUser(), "DEMO");

    EXPECT_EQ(impChangeUser(conn_, std::string(256, 'U').c_str()), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_INVALID_PARAMETER));
    codCleanError();

    // No login is made on this connection, and the test frees it itself.
    QacConnection* closed = newConn(env_);
    EXPECT_EQ(impChangeUser(closed, "DEMO"), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_DISCONNECTION));
    EXPECT_STREQ(codGetLastErrorMsg(), "connection has been disconnected");
    codCleanError();
    qacFreeConn(closed);
}

}  // namespace

namespace {

class ImpOwnerRulesTest : public CleanErrorTest {};

TEST_F(ImpOwnerRulesTest, OtherUsersNeedDbaRights)
{
    struct Case {
        const char* fromUser;
        const char* toUser;
        bool dba;
        const char* refused;  // null: allowed
        bool other;
    } cases[] = {
        {nullptr, nullptr, false, nullptr, false},
        {"demo, DEMO", nullptr, false, nullptr, false},  // the login user in any case
        {"DEMO,A", nullptr, false, "non-dbas may not import other users", true},
        {"DEMO,A", nullptr, true, nullptr, true},
        {"DEMO", "B", false, "non-dbas may not import to other users", false},
        {"A", "B", true, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fromUser != nullptr ? c.fromUser : "(none)");
        // Starts false, so a true result must have been set by the call; it is compared only on
        // the allowed rows. "DEMO,A" with DBA rights gives true, "demo, DEMO" false.
        CodBool other = COD_FALSE;
        if (c.refused != nullptr) {
            EXPECT_EQ(importCheckPrivs(c.fromUser, c.toUser, "DEMO", c.dba, &other), -1);
            expectError(static_cast<CodError>(ERR_QAC_INVALID_PUMP_PRIV), c.refused);
        } else {
            EXPECT_EQ(importCheckPrivs(c.fromUser, c.toUser, "DEMO", c.dba, &other), 0);
            EXPECT_EQ(other != 0, c.other);
        }
    }
}

TEST_F(ImpOwnerRulesTest, UserListsAreDeduplicatedAndPairedByPosition)
{
    std::vector<ImpObjName> users;
    std::vector<ImpTouserPair> tousers;
    // Duplicates go before the pairing: "A, A,  B" becomes A and B, which take X and Y. Pairing
    // the raw entries would have given B a third, absent target.
    ASSERT_EQ(setUserList("A, A,  B", "X,Y", "DEMO", &users, &tousers), 0) << codGetLastErrorMsg();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_STREQ(users[0].name, "A");
    EXPECT_STREQ(users[1].name, "B");
    ASSERT_EQ(tousers.size(), 2u);
    EXPECT_STREQ(tousers[1].fromUser, "B");
    EXPECT_STREQ(tousers[1].toUser, "Y");

    // Both lists have three entries as written, but only two distinct users remain for three
    // targets, so the call fails.
    EXPECT_EQ(setUserList("A,A,B", "X,Y,Z", "DEMO", &users, &tousers), -1);
    expectError(static_cast<CodError>(ERR_QAC_INVALID_PUMP_PARAM_VALUE), "invalid value of parameter FROMUSER/TOUSER");

    // With no list the login user stands alone, and the vectors' earlier entries are replaced.
    ASSERT_EQ(setUserList(nullptr, nullptr, "DEMO", &users, &tousers), 0);
    ASSERT_EQ(users.size(), 1u);
    EXPECT_STREQ(users[0].name, "DEMO");
    // A name of 100 characters is cut to 67 and not refused.
    ASSERT_EQ(setUserList(std::string(100, 'N').c_str(), nullptr, "DEMO", &users, &tousers), 0);
    EXPECT_EQ(std::string(users[0].name), std::string(67, 'N'));
}

TEST_F(ImpOwnerRulesTest, GrantsAreGivenOnlyByUsersTheImportMayActAs)
{
    // Static storage lets the lambda below read the set without a capture, so it still converts to
    // a plain function pointer.
    static const std::set<std::string> brought = {"A", "B", "C"};
    auto mayActAs = [](void*, const CodChar* user) -> CodBool { return brought.count(user) != 0; };
    struct Case {
        const char* owner;
        const char* schema;
        bool dba;
        const char* grantor;
        const char* grantee;
        ImpGrantAction action;
        // Expected even where nothing is run: refused and dropped grants report the grantor. For
        // owner A mapped to DEMO, a grant by A is acted by DEMO, already the login user, hence RUN
        // and not RUN_AS.
        const char* acting;
    } cases[] = {
        {"A", "A", true, "DEMO", "X", IMP_GRANT_RUN, "DEMO"},
        {"A", "A", true, "B", "X", IMP_GRANT_RUN_AS, "B"},
        {"A", "A", true, "SYSDBA", "X", IMP_GRANT_REFUSE, "SYSDBA"},  // named by the dump alone
        {"A", "A", false, "B", "X", IMP_GRANT_DROP, "B"},
        {"A", "B", true, "A", "C", IMP_GRANT_RUN_AS, "B"},            // A mapped to B gives as B
        {"A", "B", true, "A", "B", IMP_GRANT_DROP, "A"},              // ...never to B itself
        {"A", "B", true, "C", "X", IMP_GRANT_DROP, "C"},              // ...and only A's own grants
        {"A", "DEMO", false, "A", "X", IMP_GRANT_RUN, "DEMO"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.owner) + "->" + c.schema + " " + c.grantor + ":" + c.grantee);
        ImpGrantScope scope = {"DEMO", c.owner, c.schema, c.dba, mayActAs, nullptr};
        const CodChar* acting = nullptr;
        EXPECT_EQ(impGrantAction(&scope, c.grantor, c.grantee, &acting), c.action);
        EXPECT_STREQ(acting, c.acting);
    }
}

}  // namespace
