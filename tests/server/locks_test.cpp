// Sessions of zortestd side by side: an open write transaction of one session delays neither the
// logins nor the readers of the others, and a writer that meets it gets the lock error once the
// lock wait is over.
#include <gtest/gtest.h>

#include "server/protocol_client.h"
#include "support/zortestd_fixture.h"

namespace {

constexpr uint8_t kNoAutoCommit = 0;

TEST(ServerLocks, AnOpenTransactionHoldsBackOnlyOtherWriters)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--lock-timeout", "300"}));
    TestClient holder;
    ASSERT_TRUE(holder.login(server.port(), "DEMO", "demo"));
    ASSERT_EQ(holder.direct("CREATE TABLE held (id INTEGER PRIMARY KEY, note VARCHAR(20))").result, 0);
    ASSERT_EQ(holder.direct("INSERT INTO held VALUES (1, 'committed')").result, 0);
    ExecAck open = holder.direct("INSERT INTO held VALUES (2, 'pending')", kNoAutoCommit);
    ASSERT_EQ(open.result, 0);
    EXPECT_EQ(open.xact, 1);

    // The login is recorded while the transaction stays open.
    TestClient other;
    ASSERT_TRUE(other.login(server.port(), "SYSDBA", "demo_Pass1"));
    ExecAck audit = other.direct("SELECT ACTION, RETURN_CODE FROM USER_UNIFIED_AUDIT_TRAIL");
    ASSERT_EQ(audit.result, 0);
    ASSERT_EQ(audit.values.size(), 2u);
    EXPECT_EQ(other.text(audit.values[0]), "LOGON");

    // Readers see the committed rows only, at once.
    ExecAck read = other.direct("SELECT note FROM held ORDER BY id");
    ASSERT_EQ(read.result, 0);
    ASSERT_EQ(read.values.size(), 1u);
    EXPECT_EQ(other.text(read.values[0]), "committed");

    // Switching server output on writes nothing, in or out of a transaction: no lock wait.
    for (uint8_t flags : {uint8_t{1}, kNoAutoCommit}) {
        ExecAck output = other.direct("BEGIN DBMS_OUTPUT.ENABLE(NULL); END;", flags);
        EXPECT_EQ(output.result, 0) << int(flags);
    }

    // Writers wait for the lock, then give up with the lock error; their session goes on.
    struct Case {
        const char* sql;
        uint8_t flags;
    };
    const Case writes[] = {{"INSERT INTO held VALUES (3, 'blocked')", 1},
                           {"UPDATE held SET note = 'blocked' WHERE id = 1", kNoAutoCommit},
                           {"DELETE FROM held", 1}};
    for (const Case& w : writes) {
        ExecAck blocked = other.direct(w.sql, w.flags);
        ASSERT_EQ(blocked.result, -1) << w.sql;
        EXPECT_EQ(blocked.record->code, 2024u) << w.sql;
        EXPECT_EQ(blocked.record->msg, "lock timeout") << w.sql;
    }
    EXPECT_EQ(other.direct("SELECT 1 FROM dual").result, 0);
    EXPECT_EQ(other.call(8, {})[5], 0);  // rollback of what the refused update began

    EXPECT_EQ(holder.call(7, {})[5], 0);  // commit
    ExecAck after = other.direct("INSERT INTO held VALUES (3, 'after')");
    ASSERT_EQ(after.result, 0);
    ExecAck all = other.direct("SELECT note FROM held ORDER BY id");
    ASSERT_EQ(all.values.size(), 3u);
    EXPECT_EQ(other.text(all.values[1]), "pending");
}

TEST(ServerLocks, DefinitionsCommitOnTheirOwn)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start());
    {
        TestClient first;
        ASSERT_TRUE(first.login(server.port(), "DEMO", "demo"));
        ASSERT_EQ(first.direct("CREATE TABLE kept (note VARCHAR(10))", kNoAutoCommit).result, 0);
        ASSERT_EQ(first.direct("INSERT INTO kept VALUES ('first')", kNoAutoCommit).result, 0);
        // The definition commits the row before it; the one after it stays open and is rolled back.
        ASSERT_EQ(first.direct("CREATE TABLE also_kept (id INTEGER)", kNoAutoCommit).result, 0);
        ExecAck pending = first.direct("INSERT INTO kept VALUES ('second')", kNoAutoCommit);
        ASSERT_EQ(pending.result, 0);
        EXPECT_EQ(pending.xact, 1);
        EXPECT_EQ(first.call(8, {})[5], 0);  // rollback
    }

    TestClient second;
    ASSERT_TRUE(second.login(server.port(), "DEMO", "demo"));
    ExecAck rows = second.direct("SELECT note FROM kept");
    ASSERT_EQ(rows.result, 0);
    ASSERT_EQ(rows.values.size(), 1u);
    EXPECT_EQ(second.text(rows.values[0]), "first");
    EXPECT_EQ(second.direct("SELECT COUNT(*) FROM also_kept").result, 0);
    EXPECT_EQ(second.direct("DROP TABLE also_kept", kNoAutoCommit).result, 0);
    EXPECT_EQ(second.call(8, {})[5], 0);  // a rollback after DROP keeps it dropped
    EXPECT_EQ(second.direct("SELECT COUNT(*) FROM also_kept").result, -1);
}

TEST(ServerLocks, RollbackToASavepointKeepsTheWorkBeforeIt)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start());
    TestClient c;
    ASSERT_TRUE(c.login(server.port(), "DEMO", "demo"));
    ASSERT_EQ(c.direct("CREATE TABLE marked (note VARCHAR(10))").result, 0);
    for (const char* form : {"ROLLBACK TO a", "ROLLBACK TO SAVEPOINT a", "rollback to savepoint A"}) {
        ASSERT_EQ(c.direct("INSERT INTO marked VALUES ('before')", kNoAutoCommit).result, 0) << form;
        ASSERT_EQ(c.direct("SAVEPOINT a", kNoAutoCommit).result, 0) << form;
        ASSERT_EQ(c.direct("INSERT INTO marked VALUES ('after')", kNoAutoCommit).result, 0) << form;
        ExecAck back = c.direct(form, kNoAutoCommit);
        ASSERT_EQ(back.result, 0) << form;
        EXPECT_EQ(back.xact, 1) << form;  // the transaction is still open
        EXPECT_EQ(texts(c, c.direct("SELECT note FROM marked", kNoAutoCommit)), std::vector<std::string>{"before"})
            << form;
        ASSERT_EQ(c.call(8, {})[5], 0);  // rollback
        EXPECT_TRUE(texts(c, c.direct("SELECT note FROM marked", kNoAutoCommit)).empty()) << form;
    }
    // An unknown savepoint is an error and takes nothing back.
    ASSERT_EQ(c.direct("INSERT INTO marked VALUES ('kept')", kNoAutoCommit).result, 0);
    for (const char* bad : {"ROLLBACK TO nowhere", "ROLLBACK TO SAVEPOINT"}) {
        EXPECT_EQ(c.direct(bad, kNoAutoCommit).result, -1) << bad;
    }
    ASSERT_EQ(c.call(7, {})[5], 0);  // commit
    EXPECT_EQ(texts(c, c.direct("SELECT note FROM marked")), std::vector<std::string>{"kept"});
}

TEST(ServerLocks, LockWaitOptionRefusesBadValues)
{
    for (const char* bad : {"-1", "x", "99999999999"}) {
        ZorTestServer server;
        EXPECT_FALSE(server.start({"--lock-timeout", bad})) << bad;
    }
}

}  // namespace
