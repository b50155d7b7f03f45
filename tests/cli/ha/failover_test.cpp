// Connect strings with several servers against real zortestd instances: the first connect by
// database role or by load, and transparent failover when a server is killed (reconnection by
// mode, retries, the callback, open transactions, and the SELECT-mode re-runs).
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "cli/ha/ha_fixture.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"

namespace {

// The text the client sends to ask for the role, looked up in the server's log. It answers 1 for a
// primary and 0 for another role, and gives no row when the status is set to something other than
// OPEN.
constexpr const char* kRoleProbe =
    "SELECT DECODE(ROLE,'PRIMARY',1,0) FROM DATABASE_ROLE WHERE STATUS IS NULL OR STATUS = 'OPEN'";
constexpr const char* kCountProbe = "SELECT COUNT FROM SESSION_COUNT_USER";

// The error stack, newest first.
std::vector<CodUint32> errorCodes()
{
    std::vector<CodUint32> out;
    // The depth counts entries while the index starts at 0: a depth of 2 reads entry 1, then entry
    // 0. Entries that cannot be read are left out, so the list may be shorter than the depth.
    for (CodUint32 d = codGetErrorStackDepth(); d > 0; d--) {
        const CodErrorMsg2* e = codGetSpecifiedError(d - 1);
        if (e != nullptr) {
            out.push_back(e->code);
        }
    }
    return out;
}

// Tests compare connInfo.curTcpConnId, the position of the host in the connect string counted from
// 0, to see which server was chosen. Errors are compared through errorCodes, so most tests clean
// the stack just before the call under test.
class FailoverTest : public HaTest {
protected:
    // The number of rows of a query, through qacFetch with a small rowset.
    static int countRows(QacStatement* s, std::vector<int>* values = nullptr)
    {
        constexpr CodUint32 kRowset = 16;
        // Column 0 stays bound to this local array after the return. Fetch from the same statement
        // again only through this method or after binding another buffer.
        CodInt32 buf[kRowset] = {};
        s->attr.rowsetSize = kRowset;
        EXPECT_EQ(qacBindColumn(s, 0, QAC_SQLT_INTEGER, buf, sizeof(CodInt32), nullptr), 0);
        int n = 0;
        for (;;) {
            CodUint32 got = 0;
            QacResult r = qacFetch(s, &got);
            EXPECT_GE(r, 0) << codGetLastErrorMsg();
            // A failed fetch also ends the count; the expectation above has then marked the test
            // failed.
            if (r < 0 || got == 0) {
                return n;
            }
            for (CodUint32 i = 0; i < got && values != nullptr; i++) {
                values->push_back(buf[i]);
            }
            n += static_cast<int>(got);
        }
    }
};

// The hosts are tried from left to right and the first with the wanted role is kept. In "STANDBY:"
// with the primary first, host 0 is refused and host 1 taken; with the standby first, host 0 is
// taken at once.
TEST_F(FailoverTest, ConnectByRoleWalksTheHostsInOrder)
{
    ZorTestServer& primary = server();
    ZorTestServer& standby = server({"--role", "standby"});
    ZorTestServer& standby2 = server({"--role", "standby"});
    ZorTestServer& noRoles = server({"--role", "none"});
    struct Case {
        std::string url;
        int id;  // the host chosen; -1: the connect fails with 8066
    } cases[] = {
        {"PRIMARY:" + hosts({&standby, &primary}), 1},
        {hosts({&standby, &primary}), 1},  // several hosts without a prefix: by role primary
        {"STANDBY:" + hosts({&primary, &standby}), 1},
        {"STANDBY:" + hosts({&standby, &primary}), 0},
        {"PRIMARY:" + hosts({&noRoles, &primary}), 0},  // no role views: accepted
        {"PRIMARY:" + hosts({&standby, &standby2}), -1},
    };
    for (const Case& k : cases) {
        codCleanError();
        QacConnection* c = newConnOf(env_, false);
        QacResult r = login(c, k.url);
        if (k.id < 0) {
            EXPECT_EQ(r, -1) << k.url;
            EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_ALL_CONNECTION_WITH_STANDBY)) << k.url;
            EXPECT_STREQ(codGetLastErrorMsg(), "invalid connection, primary mode connect to standby");
            // A connect that found no host also gives up its host list, so nothing is left to
            // reconnect with.
            EXPECT_EQ(c->connInfo.tcpIpPorts, nullptr);
            EXPECT_FALSE(c->link.connected);
            continue;
        }
        ASSERT_EQ(r, 0) << k.url << ": " << codGetLastErrorMsg();
        EXPECT_EQ(codGetErrorCode(), 0u) << k.url;  // a refused host leaves no error behind
        EXPECT_EQ(c->connInfo.curTcpConnId, static_cast<CodUint32>(k.id)) << k.url;
        EXPECT_STREQ(c->connInfo.user, "DEMO");
        qacDisconnect(c);
    }
    EXPECT_TRUE(readServerLog(standby).sent(kRoleProbe));
    // The server without role views was asked all three texts.
    ServerLog none = readServerLog(noRoles);
    EXPECT_TRUE(none.sent("SELECT DECODE(DATABASE_ROLE,'PRIMARY',1,0) FROM V$DATABASE"));
}

TEST_F(FailoverTest, ARoleProbeWithoutARowAcceptsTheServer)
{
    ZorTestServer& odd = server({"--role", "standby"});
    ZorTestServer& primary = server();
    QacConnection* admin = open(hostOf(odd));
    ASSERT_NE(admin, nullptr);
    // With STATUS = 'MOUNT' the condition of the role probe matches no row, so the server's role
    // cannot be read.
    ASSERT_EQ(exec(admin, "UPDATE DATABASE_ROLE SET STATUS = 'MOUNT'"), 0) << codGetLastErrorMsg();
    QacConnection* c = open("PRIMARY:" + hosts({&odd, &primary}));
    ASSERT_NE(c, nullptr);
    // Host 0 is a standby, but the empty answer is not taken as a refusal, so the walk never
    // reaches the real primary.
    EXPECT_EQ(c->connInfo.curTcpConnId, 0u);
    // Switched to primary by an update, the same server is taken for its role.
    ASSERT_EQ(exec(admin, "UPDATE DATABASE_ROLE SET STATUS = 'OPEN', ROLE = 'PRIMARY'"), 0);
    codCleanError();
    // Both servers now answer as primaries, so a connect that wants a standby finds none. It
    // reports the same error code as the opposite case.
    EXPECT_EQ(login(newConnOf(env_, false), "STANDBY:" + hosts({&odd, &primary})), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_ALL_CONNECTION_WITH_STANDBY));
}

// The walk starts at the random number modulo the number of hosts, and a later host wins only with
// a smaller count. For 2 the order is fourB, ten, fourA: fourB leads with 4 sessions, and the
// equal fourA does not replace it. For 0 the order is ten, fourA, fourB, and fourA wins.
TEST_F(FailoverTest, LoadBalancingTakesTheLeastLoadedServerMetFirstFromTheRandomStart)
{
    ZorTestServer& ten = server({"--user-sessions", "10"});
    ZorTestServer& fourA = server({"--user-sessions", "4"});
    ZorTestServer& fourB = server({"--user-sessions", "4"});
    const std::string url = "LOADBALANCE:" + hosts({&ten, &fourA, &fourB});
    struct Case {
        CodUint32 random;
        CodUint32 id;
    } cases[] = {{0, 1}, {1, 1}, {2, 2}, {5, 2}, {0xFFFFFFFF, 1}};  // 0xFFFFFFFF mod 3 is 0
    for (const Case& k : cases) {
        // A fixed random number makes the start of the walk, and so the chosen host, repeatable.
        gFixedRandom = k.random;
        QacConnection* c = open(url);
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->connInfo.curTcpConnId, k.id) << k.random;
        qacDisconnect(c);
    }
    EXPECT_TRUE(readServerLog(ten).sent(kCountProbe));
}

// Host 0 is lost, and the walk over the other two meets host 1, then host 2, with 4 sessions each.
// An odd random number keeps host 1, an even one takes host 2.
TEST_F(FailoverTest, LoadBalancedFailoverChoosesBetweenEqualServersByTheRandomNumbersLowBit)
{
    struct Case {
        CodUint32 random;
        CodUint32 id;  // of the two servers with 4 sessions, walked from the one after the lost
    } cases[] = {{0, 2}, {1, 1}, {2, 2}, {3, 1}};
    for (const Case& k : cases) {
        gFixedRandom = k.random;
        // Every round kills this server, so every round starts new ones. With 1 session it is the
        // least loaded, so the first connect lands on it wherever the walk starts.
        ZorTestServer& least = server({"--user-sessions", "1"});
        ZorTestServer& fourA = server({"--user-sessions", "4"});
        ZorTestServer& fourB = server({"--user-sessions", "4"});
        QacConnection* c =
            open("LOADBALANCE:" + hosts({&least, &fourA, &fourB}) + "?FAILOVER=ON&FAILOVER_DELAY=0");
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->connInfo.curTcpConnId, 0u);
        ASSERT_TRUE(least.kill());
        codCleanError();
        // A statement that is no query and changes nothing: it meets the broken link, and the
        // error it returns tells that the failover worked.
        EXPECT_EQ(exec(c, "DELETE FROM dual WHERE 1 = 0"), -1);
        EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_TAF_CONNECT_SUCCEED)) << k.random;
        EXPECT_EQ(c->connInfo.curTcpConnId, k.id) << k.random;
        qacDisconnect(c);
    }
}

// The standby has the fewest sessions, so the first case can only give host 2 if the role is
// checked as well as the load. Among the primaries 3 sessions beat 5. A server without the views
// has no count to compare and is passed over.
TEST_F(FailoverTest, LoadBalancingByRoleSkipsTheOtherRoleAndServersThatCannotCount)
{
    ZorTestServer& standby = server({"--role", "standby", "--user-sessions", "1"});
    ZorTestServer& busy = server({"--user-sessions", "5"});
    ZorTestServer& idle = server({"--user-sessions", "3"});
    ZorTestServer& noViews = server({"--role", "none"});
    struct Case {
        std::string url;
        CodUint32 id;
    } cases[] = {
        {"PRIMARYLOADBALANCE:" + hosts({&standby, &busy, &idle}), 2},
        {"STANDBYLOADBALANCE:" + hosts({&standby, &busy, &idle}), 0},
        {"LOADBALANCE:" + hosts({&noViews, &busy}), 1},
    };
    for (const Case& k : cases) {
        QacConnection* c = open(k.url);
        ASSERT_NE(c, nullptr) << k.url;
        EXPECT_EQ(c->connInfo.curTcpConnId, k.id) << k.url;
        qacDisconnect(c);
    }
    // No server that can count: the connect fails.
    QacConnection* c = newConnOf(env_, false);
    // The only host is passed over, so no candidate is left, and the host list is released as
    // after any connect that fails.
    EXPECT_EQ(login(c, "LOADBALANCE:" + hosts({&noViews})), -1);
    EXPECT_NE(codGetErrorCode(), 0u);
    EXPECT_EQ(c->connInfo.tcpIpPorts, nullptr);
}

// In session mode the call that meets the lost link fails with a note that the failover worked,
// and the caller makes it again. Prepared statements stay usable: the client prepares them on the
// new server by itself.
TEST_F(FailoverTest, SessionFailoverReconnectsToTheNewPrimaryAndStatementsArePreparedAgain)
{
    ZorTestServer& a = server();
    ZorTestServer& b = server({"--role", "standby"});
    QacConnection* c = open("PRIMARY:" + hosts({&a, &b}) + "?FAILOVER=ON&FAILOVER_DELAY=0");
    ASSERT_NE(c, nullptr);
    QacStatement* s = stmtOf(c);
    ASSERT_EQ(qacPrepare(s, "SELECT 7 FROM dual", -2), 0);
    ASSERT_EQ(qacExecute(s), 0);
    EXPECT_EQ(countRows(s), 1);

    QacConnection* admin = open(hostOf(b));
    // The connection asks for a primary. Were b still a standby, the reconnection would have no
    // host to accept.
    ASSERT_EQ(exec(admin, "UPDATE DATABASE_ROLE SET ROLE = 'PRIMARY'"), 0);
    CodUint32 csn = c->attr.csn;
    ASSERT_TRUE(a.kill());
    codCleanError();
    EXPECT_EQ(qacExecute(s), -1);
    // One entry only: the error of the broken link must not stay below the note of success.
    EXPECT_EQ(errorCodes(), (std::vector<CodUint32>{ERR_QAC_TAF_CONNECT_SUCCEED}));
    EXPECT_STREQ(codGetLastErrorMsg(), "TAF connect succeed: please reuse this interface");
    EXPECT_EQ(c->connInfo.curTcpConnId, 1u);
    EXPECT_EQ(c->attr.csn, csn + 1);
    // The connection's number went up by one with the reconnection, and the statement has already
    // taken over the new value.
    EXPECT_EQ(s->attr.csn, c->attr.csn);
    EXPECT_TRUE(c->attr.connected);
    EXPECT_FALSE(c->attr.inTafProcess);

    // The call made again runs on the other server, the statement prepared there first.
    std::vector<int> values;
    // No prepare is called here. The text found in b's log below shows that the client sent it
    // there itself.
    ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
    EXPECT_EQ(countRows(s, &values), 1);
    EXPECT_EQ(values, (std::vector<int>{7}));
    EXPECT_TRUE(readServerLog(b).sent("SELECT 7 FROM dual"));
    EXPECT_EQ(scalar(c, "SELECT ROLE FROM DATABASE_ROLE"), "PRIMARY");
}

TEST_F(FailoverTest, RetriesAndDelayBoundTheFailover)
{
    ZorTestServer& a = server();
    // One attempt and one delay, then 8059 under 8012 and a closed connection.
    QacConnection* c = open(hostOf(a) + "?FAILOVER=ON&FAILOVER_RETRIES=0&FAILOVER_DELAY=1");
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(a.kill());
    auto begin = std::chrono::steady_clock::now();
    codCleanError();
    EXPECT_EQ(exec(c, "SELECT 1 FROM dual"), -1);
    auto waited = std::chrono::steady_clock::now() - begin;
    // Newest first: the disconnection the caller sees stands on top of the failed failover that
    // caused it.
    EXPECT_EQ(errorCodes(), (std::vector<CodUint32>{ERR_QAC_DISCONNECTION, ERR_QAC_TAF_CONNECT_FAILED}));
    EXPECT_GE(waited, std::chrono::seconds(1));
    EXPECT_FALSE(c->attr.connected);
    EXPECT_EQ(c->connInfo.tcpIpPorts, nullptr);

    // 4294967295 retries: no attempt at all, even to a server that is back.
    ASSERT_TRUE(a.restart());
    // Together with the case above this fits a 32-bit count of retries plus one: 0 gives one
    // attempt, and 4294967295 wraps round to none.
    QacConnection* d = open(hostOf(a) + "?FAILOVER=ON&FAILOVER_RETRIES=4294967295");
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(a.kill());
    // The server is back before the call is made, so an attempt would succeed. Only the absence of
    // attempts explains the failure and the unchanged number of logins.
    ASSERT_TRUE(a.restart());
    int logins = readServerLog(a).userLogins;
    codCleanError();
    EXPECT_EQ(exec(d, "SELECT 1 FROM dual"), -1);
    std::vector<CodUint32> codes = errorCodes();
    // Should the stack hold fewer than two errors, resize fills up with zeros and the comparison
    // fails as it should.
    codes.resize(2);  // the link's own error lies below
    EXPECT_EQ(codes, (std::vector<CodUint32>{ERR_QAC_DISCONNECTION, ERR_QAC_TAF_CONNECT_FAILED}));
    EXPECT_EQ(readServerLog(a).userLogins, logins);
}

// What the failover callback saw, and how it answers.
struct CallbackLog {
    // Each call adds one entry to events and one to types, so the two lists always have the same
    // length.
    std::vector<QacTafEvent> events;
    std::vector<QacTafType> types;
    QacHandle conn = nullptr;
    QacHandle env = nullptr;
    ZorTestServer* restartOnError = nullptr;  // brought back at the first ERROR event
    QacTafResult onBegin = QAC_TAF_SUCCESS;
    QacTafResult onError = QAC_TAF_RETRY;
};

// The context is the address given when the callback was set, so the log must live as long as the
// connection may still fail over. The answer matters at BEGIN and ERROR; for the other events a
// plain success is returned.
QacTafResult recordEvent(QacHandle conn, QacHandle env, QacPointer ctx, QacTafType type, QacTafEvent event)
{
    CallbackLog* log = static_cast<CallbackLog*>(ctx);
    log->events.push_back(event);
    log->types.push_back(type);
    log->conn = conn;
    log->env = env;
    if (event == QAC_TAF_EVENT_BEGIN) {
        return log->onBegin;
    }
    if (event == QAC_TAF_EVENT_ERROR) {
        if (log->restartOnError != nullptr) {
            // The server is back before the answer is returned, so a retry finds it running. The
            // pointer is then cleared, so that later errors restart nothing.
            EXPECT_TRUE(log->restartOnError->restart());
            log->restartOnError = nullptr;
        }
        return log->onError;
    }
    return QAC_TAF_SUCCESS;
}

// The one allowed attempt fails on the killed server, which raises ERROR, and the callback
// restarts the server. RETRY leads to another round that succeeds and raises END. An error
// answered at BEGIN does not stop the failover but changes the final code. Any other answer than
// RETRY in the last case ends in ABORT, although the server is running again.
TEST_F(FailoverTest, TheCallbackDecidesWhetherToTryAgain)
{
    struct Case {
        const char* what;
        QacTafResult onBegin;
        QacTafResult onError;
        std::vector<QacTafEvent> events;
        std::vector<CodUint32> codes;
    } cases[] = {
        {"retry until the server is back", QAC_TAF_SUCCESS, QAC_TAF_RETRY,
         {QAC_TAF_EVENT_BEGIN, QAC_TAF_EVENT_ERROR, QAC_TAF_EVENT_END}, {ERR_QAC_TAF_CONNECT_SUCCEED}},
        {"an error answer is reported", QAC_TAF_ERROR, QAC_TAF_RETRY,
         {QAC_TAF_EVENT_BEGIN, QAC_TAF_EVENT_ERROR, QAC_TAF_EVENT_END}, {ERR_QAC_TAF_CONNECT_SUCCEED_WITH_CB_ERROR}},
        {"no retry aborts", QAC_TAF_SUCCESS, QAC_TAF_SUCCESS,
         {QAC_TAF_EVENT_BEGIN, QAC_TAF_EVENT_ERROR, QAC_TAF_EVENT_ABORT},
         {ERR_QAC_DISCONNECTION, ERR_QAC_TAF_CONNECT_FAILED}},
    };
    for (const Case& k : cases) {
        ZorTestServer& a = server();
        QacConnection* c = open(hostOf(a) + "?FAILOVER=ON&FAILOVER_TYPE=SELECT&FAILOVER_RETRIES=0");
        ASSERT_NE(c, nullptr);
        CallbackLog log;
        log.onBegin = k.onBegin;
        log.onError = k.onError;
        log.restartOnError = &a;
        QacTafCallbackStruct cb = {recordEvent, &log};
        ASSERT_EQ(qacSetConnAttr(c, QAC_ATTR_TAF_CALLBACK, &cb, sizeof(cb)), 0);
        ASSERT_TRUE(a.kill());
        codCleanError();
        // Not a query: no SELECT-mode run of its own hides the result.
        EXPECT_EQ(exec(c, "DELETE FROM dual WHERE 1 = 0"), -1) << k.what;
        EXPECT_EQ(errorCodes(), k.codes) << k.what;
        EXPECT_EQ(log.events, k.events) << k.what;
        // The callback is told SESSION although the connect string asks for SELECT.
        EXPECT_EQ(log.types, std::vector<QacTafType>(k.events.size(), QAC_TAF_TYPE_SESSION)) << k.what;
        EXPECT_EQ(log.conn, c);
        EXPECT_EQ(log.env, env_);
        // The last event tells how the failover ended: END leaves a connection that can be used,
        // ABORT a closed one.
        bool reconnected = k.events.back() == QAC_TAF_EVENT_END;
        EXPECT_EQ(c->attr.connected, reconnected) << k.what;
        if (reconnected) {
            EXPECT_EQ(scalar(c, "SELECT 5 FROM dual"), "5") << k.what;
        }
    }
}

TEST_F(FailoverTest, ATransactionOpenAtTheFailureLetsOnlyARollbackThrough)
{
    // By role the reconnection runs the probes, whose answers must not hide the open transaction.
    for (bool byRole : {false, true}) {
        // The commit and the rollback each need a fresh failover, because the first request after
        // it uses up the check.
        for (bool commit : {true, false}) {
            const std::string what =
                std::string(byRole ? "by role, " : "stand-alone, ") + (commit ? "commit" : "rollback");
            ZorTestServer& a = server();
            ZorTestServer& b = server();
            QacConnection* admin = open(hostOf(b));
            // The table is also created on b, which does not share a's data, so that the count at
            // the end can run there after a failover by role.
            ASSERT_EQ(exec(admin, "CREATE TABLE taf_x (v INTEGER)"), 0) << codGetLastErrorMsg();
            std::string url = byRole ? "PRIMARY:" + hosts({&a, &b}) : hostOf(a);
            QacConnection* c = open(url + "?FAILOVER=ON&FAILOVER_DELAY=0");
            ASSERT_NE(c, nullptr);
            ASSERT_EQ(exec(c, "CREATE TABLE taf_x (v INTEGER)"), 0) << codGetLastErrorMsg();
            // Switched off after the table was created, so that only the INSERT belongs to the
            // open transaction.
            c->attr.autoCommit = COD_FALSE;
            ASSERT_EQ(exec(c, "INSERT INTO taf_x VALUES (1)"), 0) << codGetLastErrorMsg();
            ASSERT_EQ(c->attr.xactStatus, QAC_XACT_OPEN);
            ASSERT_TRUE(a.kill());
            if (!byRole) {
                // A stand-alone connection knows one host only, so that host has to be back before
                // the failover starts.
                ASSERT_TRUE(a.restart());
            }
            ZorTestServer& next = byRole ? b : a;
            codCleanError();
            // This call only reports the failover; its row is not inserted. The row 1 was lost
            // with the old session.
            EXPECT_EQ(exec(c, "INSERT INTO taf_x VALUES (2)"), -1) << what;
            EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_TAF_CONNECT_SUCCEED)) << what;
            codCleanError();
            if (commit) {
                // The new session knows nothing of the lost work, so a commit must not report
                // success. It is refused and the connection closed.
                EXPECT_EQ(qacCommit(c), -1) << what;
                EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_DISCONNECTION)) << what;
                EXPECT_FALSE(c->attr.connected) << what;
            } else {
                size_t before = readServerLog(next).texts.size();
                // A rollback asks for what the lost session already brought about, so it may pass
                // and the connection goes on.
                EXPECT_EQ(qacRollback(c), 0) << what << ": " << codGetLastErrorMsg();
                EXPECT_TRUE(c->attr.connected) << what;
                EXPECT_GT(readServerLog(next).texts.size(), before) << what;  // sent to the new server
                // Neither row is there: 1 was never committed and 2 was never run.
                EXPECT_EQ(scalar(c, "SELECT COUNT(*) FROM taf_x"), "0") << what;
            }
        }
    }
}

// A new session on a handle whose earlier session had a transaction open starts without one: a
// stale open state would show a transaction in progress and close the session at its first failover.
TEST_F(FailoverTest, ATransactionOfAnEarlierSessionDoesNotOutliveItsConnect)
{
    struct Case {
        const char* what;
        bool failover;  // the earlier session fails over and its commit is refused; else it is lost
    } cases[] = {{"closed by a commit after a failover", true}, {"lost without a failover", false}};
    for (const Case& k : cases) {
        ZorTestServer& a = server();
        ZorTestServer& b = server();
        const std::string url = "PRIMARY:" + hosts({&a, &b}) + "?FAILOVER=ON&FAILOVER_DELAY=0";
        // In the second case the earlier session is opened without failover, so the failed INSERT
        // itself ends the connection.
        QacConnection* c = open(k.failover ? url : "PRIMARY:" + hosts({&a, &b}));
        ASSERT_NE(c, nullptr) << k.what;
        ASSERT_EQ(exec(c, "CREATE TABLE taf_s (v INTEGER)"), 0) << codGetLastErrorMsg();
        c->attr.autoCommit = COD_FALSE;
        ASSERT_EQ(exec(c, "INSERT INTO taf_s VALUES (1)"), 0) << codGetLastErrorMsg();
        ASSERT_TRUE(a.kill());
        codCleanError();
        EXPECT_EQ(exec(c, "INSERT INTO taf_s VALUES (2)"), -1) << k.what;
        if (k.failover) {
            EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_TAF_CONNECT_SUCCEED)) << k.what;
            EXPECT_EQ(qacCommit(c), -1) << k.what;
            EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_DISCONNECTION)) << k.what;
        }
        ASSERT_FALSE(c->attr.connected) << k.what;

        ASSERT_TRUE(a.restart());
        // The same handle logs in again, now with failover in both cases, as the steps below need
        // it.
        ASSERT_EQ(login(c, url), 0) << k.what << ": " << codGetLastErrorMsg();
        ASSERT_EQ(c->connInfo.curTcpConnId, 0u) << k.what;
        // A value other than 0 to start with, so the 0 checked below must come from the call.
        CodUint32 inProgress = 7;
        ASSERT_EQ(qacGetConnAttr(c, static_cast<QacConnAttr>(13), &inProgress, sizeof(inProgress), nullptr), 0);
        EXPECT_EQ(inProgress, 0u) << k.what;

        QacStatement* s = stmtOf(c);
        ASSERT_EQ(qacPrepare(s, "SELECT 4 FROM dual", -2), 0) << codGetLastErrorMsg();
        ASSERT_TRUE(a.kill());
        codCleanError();
        // The new session has no transaction open, so its failover must behave like a first one:
        // this execute reports it, and the next one runs on host 1. A state left over from the
        // earlier session would have the second execute refused.
        EXPECT_EQ(qacExecute(s), -1) << k.what;
        EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_TAF_CONNECT_SUCCEED)) << k.what;
        std::vector<int> values;
        ASSERT_EQ(qacExecute(s), 0) << k.what << ": " << codGetLastErrorMsg();
        EXPECT_EQ(countRows(s, &values), 1) << k.what;
        EXPECT_EQ(values, (std::vector<int>{4})) << k.what;
        EXPECT_TRUE(c->attr.connected) << k.what;
        EXPECT_EQ(c->connInfo.curTcpConnId, 1u) << k.what;
    }
}

// A statement whose time-out runs out on a primary that stopped answering (paused), and whose
// cancel cannot reach it either, has lost its link: a connection set to fail over does so.
TEST_F(FailoverTest, AStatementTimedOutOnAServerThatCannotBeCancelledFailsOver)
{
    // The same time-out ends in three ways: without failover the connection is closed, in session
    // mode the call reports the reconnection, and in SELECT mode it succeeds on the other server.
    struct Case {
        const char* params;
        QacResult result;
        CodError code;
        bool connected;
    } cases[] = {
        {"", -1, ERR_CMM_CONNECT_CLOSED, false},
        {"?FAILOVER=ON&FAILOVER_DELAY=0", -1, ERR_QAC_TAF_CONNECT_SUCCEED, true},
        {"?FAILOVER=ON&FAILOVER_DELAY=0&FAILOVER_TYPE=SELECT", 0, 0, true},  // run again by itself
    };
    // The paused server never answers the cancel, so the wait for it is cut to 300 ms to keep the
    // test short.
    ScopedSetting<CodUint32> cancelLimit(gQacCancelWaitLimitMs, 300);
    for (const Case& k : cases) {
        ZorTestServer& a = server();
        ZorTestServer& b = server();
        QacConnection* c = open("PRIMARY:" + hosts({&a, &b}) + k.params);
        ASSERT_NE(c, nullptr) << k.params;
        QacStatement* s = stmtOf(c);
        CodInt64 seconds = 1;
        ASSERT_EQ(qacSetStmtAttr(s, QAC_ATTR_TIMEOUT, &seconds, sizeof(seconds)), 0);
        // Paused, not killed: the link stays open and no error arrives, so only the one-second
        // limit of the statement can end the wait.
        ASSERT_TRUE(a.pause());
        codCleanError();
        EXPECT_EQ(qacDirectExecute(s, "SELECT 4 FROM dual", -2), k.result) << k.params;
        EXPECT_EQ(codGetErrorCode(), k.code) << k.params << ": " << codGetLastErrorMsg();
        EXPECT_EQ(c->attr.connected, k.connected) << k.params;
        if (k.connected) {
            EXPECT_EQ(c->connInfo.curTcpConnId, 1u) << k.params;
            if (k.result == 0) {
                std::vector<int> values;
                // In SELECT mode the result is already there. The statement was paused on a, so
                // its row comes from host 1.
                EXPECT_EQ(countRows(s, &values), 1) << k.params;
                EXPECT_EQ(values, (std::vector<int>{4})) << k.params;
            }
            EXPECT_EQ(scalar(c, "SELECT 5 FROM dual"), "5") << k.params;
        }
        qacFreeHandle(QAC_HANDLE_STMT, s);
        ASSERT_TRUE(a.resume());
    }
}

// A server that logs the client in and then answers nothing more holds a connect, or a failover,
// no longer than a login may wait: one that stalls at the role probe, or drops the link there, is
// passed over like one that cannot be reached; one that stalls at the session settings fails that
// reconnection.
TEST_F(FailoverTest, AServerThatStopsAnsweringAfterTheLoginHoldsNoConnectForEver)
{
    // The hosts are silent, sound for a first connect and first, silent, sound for a failover, so
    // the sound server is host 1 or host 2. Host 0 is never the expected one, which lets an id of
    // 0 stand for no connection at the end.
    struct Case {
        const char* what;
        const char* fault;        // silent: answers nothing more; drop: closes the link
        const char* silentAfter;  // answers on a link before the fault
        bool failover;            // reached by a failover from a first server; else by the first connect
        bool soundLast;           // a server that answers follows the silent one
        std::vector<CodUint32> codes;
        CodUint32 id;  // the host in use afterwards
    } cases[] = {
        {"first connect, silent at the probe", "silent", "2", false, true, {}, 1},
        {"first connect, silent at freeing the probe", "silent", "3", false, true, {}, 1},
        {"first connect, link dropped at the probe", "drop", "2", false, true, {}, 1},
        {"failover, silent at the probe", "silent", "2", true, true, {ERR_QAC_TAF_CONNECT_SUCCEED}, 2},
        {"failover, link dropped at the probe", "drop", "2", true, true, {ERR_QAC_TAF_CONNECT_SUCCEED}, 2},
        {"failover, silent at the session settings", "silent", "4", true, false,
         {ERR_QAC_DISCONNECTION, ERR_QAC_TAF_CONNECT_FAILED}, 0},
    };
    // Three seconds for a login against 60 for the watchdog: the gap is wide enough that only a
    // wait without its proper limit wakes the watchdog.
    ScopedSetting<CodUint32> loginWait(gQacLoginWaitMs, 3000);
    for (const Case& k : cases) {
        ZorTestServer& first = server();
        ZorTestServer& silent = server({"--fault", k.fault, "--fault-after", k.silentAfter});
        ZorTestServer& sound = server();
        std::string list = k.failover ? hosts({&first, &silent}) : hostOf(silent);
        if (k.soundLast) {
            list += "," + hostOf(sound);
        }
        // Should the call still wait long after the login's limit, the silent server is ended to let
        // it return, and the test fails.
        std::mutex m;
        std::condition_variable cv;
        bool returned = false;
        bool rescued = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(m);
            // The predicate covers a notification sent before the wait began and a wake-up without
            // cause. The result is false only if the 60 seconds ran out with the call still open.
            if (!cv.wait_for(lock, std::chrono::seconds(60), [&] { return returned; })) {
                rescued = true;
                silent.kill();
            }
        });
        // Until the join no ASSERT may be used: it would return from the test with the thread
        // still joinable, and the destructor of std::thread would then end the whole process.
        QacConnection* c = nullptr;
        QacResult r = -1;
        if (k.failover) {
            c = open("PRIMARY:" + list + "?FAILOVER=ON&FAILOVER_RETRIES=0&FAILOVER_DELAY=0");
            if (c != nullptr && first.kill()) {
                codCleanError();
                r = exec(c, "DELETE FROM dual WHERE 1 = 0");
            }
        } else {
            c = newConnOf(env_, false);
            codCleanError();
            r = login(c, "PRIMARY:" + list);
        }
        // Taken at once, before another call can change the error stack.
        std::vector<CodUint32> codes = errorCodes();
        {
            // The flag is set under the mutex, so the watchdog cannot miss it between testing the
            // predicate and going to sleep.
            std::lock_guard<std::mutex> lock(m);
            returned = true;
        }
        cv.notify_all();
        watchdog.join();
        ASSERT_NE(c, nullptr) << k.what;
        // Read after the join, so no lock is needed.
        EXPECT_FALSE(rescued) << k.what;
        // A failover that worked still gives -1, because the DELETE is not run again; a first
        // connect that passed over the silent server gives 0.
        EXPECT_EQ(r, k.failover ? -1 : 0) << k.what;
        EXPECT_EQ(codes, k.codes) << k.what << ": " << codGetLastErrorMsg();
        EXPECT_EQ(c->attr.connected, k.id != 0) << k.what;
        if (c->attr.connected) {
            EXPECT_EQ(c->connInfo.curTcpConnId, k.id) << k.what;
            EXPECT_EQ(scalar(c, "SELECT 6 FROM dual"), "6") << k.what;
        }
    }
}

// Commands that open, close or test a session, or cancel in it, must not start a failover of their
// own. The last two cases send the same execute, and only FAILOVER_TYPE=NONE stops the second.
TEST_F(FailoverTest, OnlyCommandsThatMayFailOverDoSo)
{
    ZorTestServer& a = server();
    ZorTestServer& b = server();
    struct Case {
        CodUint8 cmd;
        const char* params;
        bool failsOver;
    } cases[] = {
        {CMD_LOGIN, "", false},  {CMD_LOGOUT, "", false}, {CMD_CANCEL_CURR, "", false},
        {CMD_DIGEST, "", false}, {CMD_PING, "", false},   {CMD_SIGN, "", false},
        {CMD_EXECUTE, "", true}, {CMD_EXECUTE, "&FAILOVER_TYPE=NONE", false},
    };
    for (const Case& k : cases) {
        QacConnection* c = open("PRIMARY:" + hosts({&a, &b}) + "?FAILOVER=ON&FAILOVER_DELAY=0" + k.params);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(c->connInfo.curTcpConnId, 0u);
        codCleanError();
        // As the request loop calls it when the link of cmd broke.
        EXPECT_EQ(qacProcessNetIoErrorBySelf(c, k.cmd), -1) << int(k.cmd);
        EXPECT_EQ(c->attr.connected, k.failsOver) << int(k.cmd) << k.params;
        if (k.failsOver) {
            EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_TAF_CONNECT_SUCCEED));
            // Server a is still running, yet host 1 is chosen: the walk begins after the host
            // whose link was lost.
            EXPECT_EQ(c->connInfo.curTcpConnId, 1u);
        }
        qacDisconnect(c);
    }
}

// The server is killed at three points: after 1000 rows were read, between prepare and execute,
// and before a direct execute. In each case the caller must get all rows from the other server and
// never see an error.
TEST_F(FailoverTest, SelectModeRunsTheQueryAgainWithoutAnError)
{
    constexpr int kRows = 200000;
    // The outer ORDER BY gives both servers the same row order. A replay that skips the rows
    // already delivered depends on it.
    const std::string query = "SELECT v FROM (WITH RECURSIVE s(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM s "
                              "WHERE v < " +
                              std::to_string(kRows) + ") SELECT v FROM s) ORDER BY v";
    enum Step { FetchInTheMiddle, Execute, DirectExecute };
    for (Step step : {FetchInTheMiddle, Execute, DirectExecute}) {
        ZorTestServer& a = server();
        ZorTestServer& b = server();
        QacConnection* c = open("PRIMARY:" + hosts({&a, &b}) + "?FAILOVER=ON&FAILOVER_TYPE=SELECT&FAILOVER_DELAY=0");
        ASSERT_NE(c, nullptr);
        QacStatement* s = stmtOf(c);
        std::vector<int> values;
        if (step == DirectExecute) {
            ASSERT_TRUE(a.kill());
            ASSERT_EQ(qacDirectExecute(s, query.c_str(), -2), 0) << codGetLastErrorMsg();
        } else {
            ASSERT_EQ(qacPrepare(s, query.c_str(), -2), 0);
            if (step == Execute) {
                ASSERT_TRUE(a.kill());
            }
            ASSERT_EQ(qacExecute(s), 0) << step << ": " << codGetLastErrorMsg();
        }
        constexpr CodUint32 kRowset = 100;
        CodInt32 buf[kRowset] = {};
        s->attr.rowsetSize = kRowset;
        ASSERT_EQ(qacBindColumn(s, 0, QAC_SQLT_INTEGER, buf, sizeof(CodInt32), nullptr), 0);
        // For the other two steps the server is already dead when the loop starts.
        bool killed = step != FetchInTheMiddle;
        for (;;) {
            // With rowsets of 100 this falls after ten full fetches at the earliest, while most of
            // the 200000 rows are still to come.
            if (!killed && values.size() >= 1000) {
                ASSERT_TRUE(a.kill());
                killed = true;
            }
            CodUint32 got = 0;
            QacResult r = qacFetch(s, &got);
            ASSERT_GE(r, 0) << step << ": " << codGetLastErrorMsg();
            if (got == 0) {
                break;
            }
            values.insert(values.end(), buf, buf + std::min(got, kRowset));
        }
        ASSERT_EQ(values.size(), static_cast<size_t>(kRows)) << step;
        for (int i = 0; i < kRows; i++) {
            // Comparing each position shows a row delivered twice as well as a row left out at the
            // failover.
            ASSERT_EQ(values[i], i + 1) << step;
        }
        EXPECT_EQ(c->connInfo.curTcpConnId, 1u) << step;
        EXPECT_TRUE(readServerLog(b).sent("WITH RECURSIVE")) << step;
    }
}

// The connection's failover flag is taken down by the first request that follows, so it cannot
// serve the second statement. That one must find out by itself that it was prepared in a session
// that is gone.
TEST_F(FailoverTest, EveryStatementIsPreparedAgainNotOnlyTheOneUsedFirstAfterTheFailover)
{
    ZorTestServer& a = server();
    ZorTestServer& b = server();
    QacConnection* c = open("PRIMARY:" + hosts({&a, &b}) + "?FAILOVER=ON&FAILOVER_DELAY=0");
    ASSERT_NE(c, nullptr);
    QacStatement* first = stmtOf(c);
    QacStatement* later = stmtOf(c);
    ASSERT_EQ(qacPrepare(first, "SELECT 1 FROM dual", -2), 0);
    ASSERT_EQ(qacPrepare(later, "SELECT 2 FROM dual", -2), 0);
    ASSERT_TRUE(a.kill());
    EXPECT_EQ(qacExecute(first), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_TAF_CONNECT_SUCCEED));
    ASSERT_EQ(qacExecute(first), 0) << codGetLastErrorMsg();
    EXPECT_EQ(countRows(first), 1);
    std::vector<int> values;
    ASSERT_EQ(qacExecute(later), 0) << codGetLastErrorMsg();
    // The second statement needs no failed call of its own: the failover was already reported
    // through the first.
    EXPECT_EQ(countRows(later, &values), 1);
    EXPECT_EQ(values, (std::vector<int>{2}));
}

TEST_F(FailoverTest, ACursorLostInSessionModeIsNeitherReadAgainNorTheNewSessionsEnd)
{
    // The fetch that met the lost link fails over; the rows of the packet it had been reading are
    // not handed out a second time, the new connection stays up, and an execute starts over.
    constexpr int kRows = 200000;
    const std::string query = "SELECT v FROM (WITH RECURSIVE s(v) AS (SELECT 1 UNION ALL SELECT v + 1 FROM s "
                              "WHERE v < " +
                              std::to_string(kRows) + ") SELECT v FROM s) ORDER BY v";
    ZorTestServer& a = server();
    ZorTestServer& b = server();
    QacConnection* c = open("PRIMARY:" + hosts({&a, &b}) + "?FAILOVER=ON&FAILOVER_DELAY=0");
    ASSERT_NE(c, nullptr);
    QacStatement* s = stmtOf(c);
    ASSERT_EQ(qacPrepare(s, query.c_str(), -2), 0);
    ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
    constexpr CodUint32 kRowset = 100;
    CodInt32 buf[kRowset] = {};
    s->attr.rowsetSize = kRowset;
    ASSERT_EQ(qacBindColumn(s, 0, QAC_SQLT_INTEGER, buf, sizeof(CodInt32), nullptr), 0);
    CodUint32 got = 0;
    QacResult r = 0;
    int seen = 0;
    while (seen < 1000 && (r = qacFetch(s, &got)) >= 0 && got > 0) {
        seen += static_cast<int>(got);
    }
    ASSERT_GE(r, 0) << codGetLastErrorMsg();
    ASSERT_TRUE(a.kill());
    // Rows that had arrived before the kill are still handed out. The loop ends when a fetch has
    // to ask the dead server for more.
    while ((r = qacFetch(s, &got)) >= 0 && got > 0) {
    }
    ASSERT_EQ(r, -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_TAF_CONNECT_SUCCEED));

    codCleanError();
    // Starts at 7 so that the check below shows the failed fetch setting the count to 0.
    got = 7;
    EXPECT_EQ(qacFetch(s, &got), -1);
    EXPECT_EQ(got, 0u);
    // A protocol error here would mean that the old cursor had been asked for in the new session,
    // or that the rest of the old packet had been read again.
    EXPECT_NE(codGetErrorCode(), static_cast<CodError>(ERR_CMM_UNKNOWN_PROTOCOL)) << codGetLastErrorMsg();
    EXPECT_TRUE(c->attr.connected);

    ASSERT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
    std::vector<int> values;
    // The execute starts a new result, so all 200000 rows are counted again from 1, not only those
    // after the break. countRows also replaces the column binding made above.
    EXPECT_EQ(countRows(s, &values), kRows);
    ASSERT_FALSE(values.empty());
    EXPECT_EQ(values.front(), 1);
    EXPECT_EQ(values.back(), kRows);
}

TEST_F(FailoverTest, AWatchedConnectionFlaggedByItsHeartbeatFailsOverToTheOtherServer)
{
    ZorTestServer& a = server();
    ZorTestServer& b = server();
    QacConnection* c = open("PRIMARY:" + hosts({&a, &b}) + "?FAILOVER=ON&FAILOVER_DELAY=0", true);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(a.kill());
    // No request is sent here: the heartbeat alone must notice the dead server and mark the
    // connection.
    ASSERT_TRUE(eventually([&] { return qacNetIoError(c); }));
    codCleanError();
    EXPECT_EQ(exec(c, "SELECT 1 FROM dual"), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_TAF_CONNECT_SUCCEED));
    EXPECT_EQ(c->connInfo.curTcpConnId, 1u);
    // Watched now under the new server's entry; the lost one's was retired.
    std::vector<QacHeartBeat*> live = liveEntries(env_);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_STREQ(live[0]->ipPort, hostOf(b).c_str());
    // The list holds pointers to connections, so an entry has to be dereferenced once more to
    // compare it with c.
    EXPECT_EQ(*static_cast<QacConnection**>(listGet(live[0]->conns, 0)), c);
    EXPECT_EQ(scalar(c, "SELECT 6 FROM dual"), "6");
    qacDisconnect(c);
    // The last connection to leave takes its heartbeat entry with it.
    EXPECT_TRUE(liveEntries(env_).empty());
}

// The login, digest and role probe on b succeed, so the connection has joined b's heartbeat when
// the session parameters fail. That membership has to be undone, or an entry and its thread would
// stay behind for a connection that is closed.
TEST_F(FailoverTest, AReconnectionThatFailsAfterJoiningLeavesTheNewServersHeartbeat)
{
    ZorTestServer& a = server();
    // Answers the greeting, login, digest, probe and its free; not the session parameters.
    ZorTestServer& b = server({"--fault", "drop", "--fault-after", "5"});
    QacConnection* c = open("PRIMARY:" + hosts({&a, &b}) + "?FAILOVER=ON&FAILOVER_RETRIES=0&FAILOVER_DELAY=0", true);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(a.kill());
    codCleanError();
    EXPECT_EQ(exec(c, "DELETE FROM dual WHERE 1 = 0"), -1);
    EXPECT_EQ(errorCodes(), (std::vector<CodUint32>{ERR_QAC_DISCONNECTION, ERR_QAC_TAF_CONNECT_FAILED}));
    EXPECT_EQ(readServerLog(b).heartbeatLogins, 1);  // it had joined b's heartbeat
    // curTcpConnId still names the lost server: the entry left is b's.
    EXPECT_TRUE(liveEntries(env_).empty());
    EXPECT_TRUE(heartbeatThreadsBecome({}));
}

TEST_F(FailoverTest, ReconnectionByRoleTriesTheServersAfterTheLostOneFirst)
{
    ZorTestServer& a = server({"--role", "standby"});
    ZorTestServer& b = server();
    ZorTestServer& c = server();
    QacConnection* conn = open("PRIMARY:" + hosts({&a, &b, &c}) + "?FAILOVER=ON&FAILOVER_DELAY=0");
    ASSERT_NE(conn, nullptr);
    // Host 0 is still a standby at this point, so the first connect passes it over.
    ASSERT_EQ(conn->connInfo.curTcpConnId, 1u);
    QacConnection* admin = open(hostOf(a));
    ASSERT_NE(admin, nullptr);
    ASSERT_EQ(exec(admin, "UPDATE DATABASE_ROLE SET ROLE = 'PRIMARY'"), 0) << codGetLastErrorMsg();
    // Every server left is a primary now: the walk order alone decides, the lost server last.
    struct Step {
        ZorTestServer* lost;
        CodUint32 id;
    } steps[] = {{&b, 2}, {&c, 0}};
    for (const Step& k : steps) {
        ASSERT_TRUE(k.lost->kill());
        codCleanError();
        EXPECT_EQ(exec(conn, "DELETE FROM dual WHERE 1 = 0"), -1);
        EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_TAF_CONNECT_SUCCEED)) << k.id;
        EXPECT_EQ(conn->connInfo.curTcpConnId, k.id);
    }
    EXPECT_EQ(scalar(conn, "SELECT ROLE FROM DATABASE_ROLE"), "PRIMARY");
}

TEST_F(FailoverTest, LoadBalancedFailoverWithNoOtherServerGoesBackToTheLostOne)
{
    struct Case {
        const char* what;
        bool twoHosts;
    } cases[] = {{"a single host", false}, {"the other host down as well", true}};
    for (const Case& k : cases) {
        // The smaller session count makes a the host of the first connect, which is the one the
        // test then kills.
        ZorTestServer& a = server({"--user-sessions", "1"});
        ZorTestServer& b = server({"--user-sessions", "5"});
        std::string list = k.twoHosts ? hosts({&a, &b}) : hostOf(a);
        QacConnection* c = open("LOADBALANCE:" + list + "?FAILOVER=ON&FAILOVER_RETRIES=0&FAILOVER_DELAY=0");
        ASSERT_NE(c, nullptr) << k.what;
        ASSERT_EQ(c->connInfo.curTcpConnId, 0u) << k.what;
        ASSERT_TRUE(a.kill());
        // The restart does not bring the old link back, so the next statement still fails over,
        // but the server accepts a new login.
        ASSERT_TRUE(a.restart());
        if (k.twoHosts) {
            ASSERT_TRUE(b.kill());
        }
        codCleanError();
        EXPECT_EQ(exec(c, "DELETE FROM dual WHERE 1 = 0"), -1) << k.what;
        EXPECT_EQ(errorCodes(), (std::vector<CodUint32>{ERR_QAC_TAF_CONNECT_SUCCEED})) << k.what;
        // The lost host is the last choice, not an excluded one: with FAILOVER_RETRIES=0 it must
        // be reached within a single attempt.
        EXPECT_EQ(c->connInfo.curTcpConnId, 0u) << k.what;
        EXPECT_EQ(scalar(c, "SELECT 8 FROM dual"), "8") << k.what;
        qacDisconnect(c);
    }
}

// Calls the check directly, with the flag and the transaction state set by hand. A request is
// refused only if a failover has just happened, a transaction was open or in PHASE1, and the
// command is not a rollback.
TEST_F(FailoverTest, OnlyTheFirstRequestAfterAFailoverChecksTheOpenTransaction)
{
    ZorTestServer& a = server();
    struct Case {
        bool tafSucceed;
        CodUint8 xact;
        CodUint8 cmd;
        bool refused;  // 8012 and the connection closed
    } cases[] = {
        {false, QAC_XACT_OPEN, CMD_COMMIT, false},  // no failover happened
        {true, QAC_XACT_IDLE, CMD_COMMIT, false},
        {true, QAC_XACT_END, CMD_EXECUTE, false},
        {true, QAC_XACT_OPEN, CMD_ROLLBACK, false},
        {true, QAC_XACT_PHASE1, CMD_ROLLBACK, false},
        {true, QAC_XACT_OPEN, CMD_COMMIT, true},
        {true, QAC_XACT_OPEN, CMD_EXECUTE, true},
        {true, QAC_XACT_PHASE1, CMD_COMMIT, true},
    };
    for (const Case& k : cases) {
        const std::string what = std::to_string(k.tafSucceed) + "/" + std::to_string(k.xact) + "/" +
                                 std::to_string(k.cmd);
        QacConnection* c = open(hostOf(a));
        ASSERT_NE(c, nullptr);
        c->attr.tafSucceed = k.tafSucceed ? COD_TRUE : COD_FALSE;
        c->attr.xactStatus = k.xact;
        codCleanError();
        EXPECT_EQ(qacTafSucceedCheckReq(c, k.cmd), k.refused ? -1 : 0) << what;
        // The flag goes down whether the request passed or was refused, so the check applies once
        // per failover.
        EXPECT_FALSE(c->attr.tafSucceed) << what;
        EXPECT_EQ(c->attr.connected, !k.refused) << what;
        if (k.refused) {
            EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_DISCONNECTION)) << what;
            EXPECT_STREQ(codGetLastErrorMsg(), "connection has been disconnected") << what;
            EXPECT_FALSE(c->link.connected) << what;
        } else {
            EXPECT_EQ(codGetErrorCode(), 0u) << what;
            // The state was only pretended, and the server has no such transaction. It is set back
            // before a real query uses the connection.
            c->attr.xactStatus = QAC_XACT_IDLE;
            EXPECT_EQ(scalar(c, "SELECT 9 FROM dual"), "9") << what;
        }
        qacDisconnect(c);
    }
}

TEST_F(FailoverTest, ReconnectionFailsAtOnceWithoutAHostListOrAKnownMode)
{
    ZorTestServer& a = server();
    QacConnection* c = open(hostOf(a));
    ASSERT_NE(c, nullptr);
    // The loop below changes this mode by hand, so the test first makes sure which one it has to
    // restore.
    ASSERT_EQ(c->connInfo.connMode, QAC_STAND_ALONE_CONN_MODE);
    // Modes without a reconnection strategy never reach a server.
    for (int mode : {static_cast<int>(QAC_UNKNOWN_CONN_MODE), 7}) {
        c->connInfo.connMode = static_cast<ConnMode>(mode);
        int logins = readServerLog(a).userLogins;
        CodUint32 id = 42;
        // The server is up, so the unchanged login count shows that the mode is refused before any
        // connect is tried.
        EXPECT_EQ(doTafConnect(c, &id), -1) << mode;
        EXPECT_EQ(readServerLog(a).userLogins, logins) << mode;
    }
    c->connInfo.connMode = QAC_STAND_ALONE_CONN_MODE;
    // The host list released: nothing to reconnect to.
    List* kept = c->connInfo.tcpIpPorts;
    c->connInfo.tcpIpPorts = nullptr;
    int logins = readServerLog(a).userLogins;
    CodUint32 id = 42;
    EXPECT_EQ(doTafConnect(c, &id), -1);
    EXPECT_EQ(readServerLog(a).userLogins, logins);
    c->connInfo.tcpIpPorts = kept;
    // The refused reconnections left the working link alone.
    EXPECT_EQ(scalar(c, "SELECT 1 FROM dual"), "1");
}

// A server that drops the link after k answers, at each step of a connect or a failover in turn:
// every outcome is a clear result, and nothing of the heartbeat outlives the connection.
TEST_F(FailoverTest, ALinkLostAtAnyStepLeavesAClearErrorAndNothingBehind)
{
    // Each round moves the break one answer further, so the link is lost in turn during the
    // greeting, the login and the steps behind it, and at last perhaps only in the first query.
    for (int k = 1; k <= 7; k++) {
        const std::string after = std::to_string(k);
        ZorTestServer& lossy = server({"--fault", "drop", "--fault-after", after});
        ZorTestServer& sound = server();
        // The first connect meets the lossy server first.
        QacConnection* c = newConnOf(env_, true);
        codCleanError();
        // Both outcomes are allowed: a break may be passed over in favour of the sound server or
        // may fail the connect. A failed connect must leave an error and a closed link.
        if (login(c, "PRIMARY:" + hosts({&lossy, &sound})) == 0) {
            // The lossy server may still drop the link at this query.
            codCleanError();
            std::string one = scalar(c, "SELECT 1 FROM dual");
            EXPECT_TRUE(one == "1" || (one == "<error>" && codGetErrorCode() != 0)) << after << one;
        } else {
            EXPECT_NE(codGetErrorCode(), 0u) << after;
            EXPECT_FALSE(c->link.connected) << after;
        }
        qacDisconnect(c);
        // Whatever the outcome, the disconnect must leave no heartbeat entry and no heartbeat
        // thread behind.
        EXPECT_TRUE(liveEntries(env_).empty()) << after;
        EXPECT_TRUE(heartbeatThreadsBecome({})) << after;

        // A failover to the lossy server.
        ZorTestServer& first = server();
        // One attempt without delay and only the lossy server left running, so this failover
        // either gets through on it or fails for good.
        QacConnection* d =
            open("PRIMARY:" + hosts({&first, &lossy}) + "?FAILOVER=ON&FAILOVER_RETRIES=0&FAILOVER_DELAY=0", true);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(first.kill());
        codCleanError();
        EXPECT_EQ(exec(d, "DELETE FROM dual WHERE 1 = 0"), -1) << after;
        CodError code = codGetErrorCode();
        // Only two results are accepted: reconnected with the link up, or failed with exactly the
        // two errors of a lost connection and the link down.
        if (code == ERR_QAC_TAF_CONNECT_SUCCEED) {
            EXPECT_TRUE(d->attr.connected) << after;
        } else {
            EXPECT_EQ(errorCodes(), (std::vector<CodUint32>{ERR_QAC_DISCONNECTION, ERR_QAC_TAF_CONNECT_FAILED}))
                << after;
            EXPECT_FALSE(d->attr.connected) << after;
        }
        qacDisconnect(d);
        EXPECT_TRUE(liveEntries(env_).empty()) << after;
        EXPECT_TRUE(heartbeatThreadsBecome({})) << after;
    }
}

}  // namespace
