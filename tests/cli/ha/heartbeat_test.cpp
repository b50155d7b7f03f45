// Heartbeat threads against real servers: one thread and one heartbeat login per server and
// environment, pings on the heartbeat's own link only, lost servers flagged on every watched
// connection, and the entries given back as connections leave.
#include <thread>

#include "cli/ha/ha_fixture.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"

namespace {

using HeartbeatTest = HaTest;

// The expected names show how threads are numbered: the first server's thread is 1 and the
// second's is 2, while a server added after the first has left also gets 2. The number therefore
// doesn't identify a list position and may repeat, which is why the names are compared as
// multisets.
TEST_F(HeartbeatTest, OneThreadPerServerAndItsEntryIsReusedOnceTheLastConnectionLeaves)
{
    ZorTestServer& a = server();
    ZorTestServer& b = server();
    ZorTestServer& c = server();
    QacConnection* a1 = open(hostOf(a), true);
    // The same server written in another case shares the entry.
    QacConnection* a2 = open("127.0.0.1:" + std::to_string(a.port()), true);
    ASSERT_NE(a1, nullptr);
    ASSERT_NE(a2, nullptr);
    // Waiting for the thread id comes first because a thread that hasn't started running doesn't
    // yet carry its HEART_BEAT name and would be missing from the names read from /proc.
    waitThreadsNamed(env_);
    EXPECT_TRUE(heartbeatThreadsBecome({"HEART_BEAT:1"}));
    QacConnection* b1 = open(hostOf(b), true);
    ASSERT_NE(b1, nullptr);
    waitThreadsNamed(env_);
    EXPECT_TRUE(heartbeatThreadsBecome({"HEART_BEAT:1", "HEART_BEAT:2"}));
    ServerLog logA = readServerLog(a);
    // Both connections to this server are open by now, so one heartbeat login against two user
    // logins shows that the second connection joined the existing entry.
    EXPECT_EQ(logA.heartbeatLogins, 1);
    EXPECT_EQ(logA.userLogins, 2);

    // The second connection still holds the entry, so the first disconnect must leave both entries
    // and both threads. The thread ends with the last connection, not with the one that started
    // it.
    qacDisconnect(a1);
    EXPECT_EQ(liveEntries(env_).size(), 2u);
    EXPECT_EQ(heartbeatThreads().size(), 2u);
    qacDisconnect(a2);
    EXPECT_TRUE(heartbeatThreadsBecome({"HEART_BEAT:2"}));
    ASSERT_EQ(liveEntries(env_).size(), 1u);

    QacConnection* c1 = open(hostOf(c), true);
    ASSERT_NE(c1, nullptr);
    EXPECT_EQ(env_->heartBeats.heartBeatList->count, 2u);  // the freed entry was taken again
    // Entries come back in list order. Finding the third server at index 0 shows that it took the
    // first server's freed slot ahead of the second server's entry, rather than being appended.
    std::vector<QacHeartBeat*> live = liveEntries(env_);
    ASSERT_EQ(live.size(), 2u);
    EXPECT_STREQ(live[0]->ipPort, hostOf(c).c_str());
    waitThreadsNamed(env_);
    EXPECT_TRUE(heartbeatThreadsBecome({"HEART_BEAT:2", "HEART_BEAT:2"}));
    qacDisconnect(b1);
    qacDisconnect(c1);
    EXPECT_TRUE(heartbeatThreadsBecome({}));
    EXPECT_TRUE(liveEntries(env_).empty());
}

// Each case breaks one condition for a heartbeat and leaves the others in place, and the connect
// and a query must still work. Being left unwatched is no error for the caller.
TEST_F(HeartbeatTest, ConnectionsThatAreNotToBeWatchedGetNoHeartbeat)
{
    ZorTestServer& current = server();
    ZorTestServer& old = server({"--max-version", "0x1000004"});
    const std::string instance = home_.path() + "/instance";
    ZorTestServer& local = server({"--ipc", "--data", instance});
    // One way of not being watched: the server to use, whether the connection belongs to the
    // process default environment, and whether the heartbeat attribute is switched on.
    struct Case {
        const char* what;
        ZorTestServer* server;
        bool defaultEnv;
        bool watched;
        std::string url;  // empty: the server's TCP address
    } cases[] = {
        {"attribute 18 not set", &current, false, false, ""},
        {"protocol version 0x1000004", &old, false, true, ""},
        {"process default environment", &current, true, true, ""},
        {"local socket", &local, false, true, "UDS/" + instance + "/zordb.ipc"},
    };
    for (const Case& k : cases) {
        // A null environment selects the process default one. The entry check below looks at the
        // test's own environment, so for that case the thread names and the server's login count
        // are what show that no heartbeat was started.
        QacConnection* c = newConnOf(k.defaultEnv ? nullptr : env_, k.watched);
        ASSERT_EQ(login(c, k.url.empty() ? hostOf(*k.server) : k.url), 0) << k.what << ": " << codGetLastErrorMsg();
        EXPECT_EQ(scalar(c, "SELECT 1 FROM dual"), "1") << k.what;
        EXPECT_TRUE(liveEntries(env_).empty()) << k.what;
        EXPECT_TRUE(heartbeatThreadsBecome({})) << k.what;
        // The trace accumulates over the server's life. Two cases share one server, so the zero
        // expected in the later case covers the earlier one too.
        EXPECT_EQ(readServerLog(*k.server).heartbeatLogins, 0) << k.what;
        qacDisconnect(c);
    }
}

// Three watched connections share one server. If pings went out per connection, or over a user's
// link, the trace would show links other than the one whose login carried the heartbeat flag.
TEST_F(HeartbeatTest, PingsGoOverTheHeartbeatLinkOnlyWhateverTheNumberOfConnections)
{
    ZorTestServer& a = server();
    std::vector<QacConnection*> cs;
    for (int i = 0; i < 3; i++) {
        cs.push_back(open(hostOf(a), true));
        ASSERT_NE(cs.back(), nullptr);
    }
    // Without at least three pings in the trace, the loop over the ping links could pass with
    // nothing to compare.
    ASSERT_TRUE(eventually([&] { return readServerLog(a).pingLinks.size() >= 3; }));
    ServerLog log = readServerLog(a);
    ASSERT_EQ(log.heartbeatLinks.size(), 1u);
    for (unsigned long long link : log.pingLinks) {
        EXPECT_EQ(link, *log.heartbeatLinks.begin());
    }
    for (QacConnection* c : cs) {
        EXPECT_EQ(scalar(c, "SELECT 2 FROM dual"), "2");
        EXPECT_FALSE(qacNetIoError(c));
    }
}

// Follows a loss in two stages: the heartbeat thread flags the connections, then the next call on
// each one reports the error and closes it. A second server in the same environment must stay
// untouched throughout.
TEST_F(HeartbeatTest, AKilledServerFailsEveryWatchedConnectionWith8012AndNoOtherServer)
{
    ZorTestServer& a = server();
    ZorTestServer& b = server();
    QacConnection* a1 = open(hostOf(a), true);
    QacConnection* a2 = open(hostOf(a), true);
    QacConnection* b1 = open(hostOf(b), true);
    ASSERT_TRUE(a1 && a2 && b1);
    ASSERT_TRUE(a.kill());
    // The flags are set by the heartbeat thread at a moment of its own, so they are polled for.
    // Both connections must be flagged, although neither has made a request since the kill.
    ASSERT_TRUE(eventually([&] { return qacNetIoError(a1) && qacNetIoError(a2); }));
    EXPECT_FALSE(qacNetIoError(b1));
    for (QacConnection* c : {a1, a2}) {
        // The error is cleared first so that the code checked after the statement comes from that
        // statement. exec() keeps it across freeing the handle.
        codCleanError();
        EXPECT_EQ(exec(c, "SELECT 1 FROM dual"), -1);
        EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_DISCONNECTION));
        // The failed call consumes the flag: the connection is now marked as not connected and the
        // I/O error mark is gone, so the loss is reported through the connection state from here
        // on.
        EXPECT_FALSE(c->attr.connected);
        EXPECT_FALSE(qacNetIoError(c));
    }
    // The given-up entry was retired by the next call; the other server's stays.
    std::vector<QacHeartBeat*> live = liveEntries(env_);
    ASSERT_EQ(live.size(), 1u);
    EXPECT_STREQ(live[0]->ipPort, hostOf(b).c_str());
    EXPECT_EQ(scalar(b1, "SELECT 3 FROM dual"), "3");
    waitThreadsNamed(env_);
    EXPECT_TRUE(heartbeatThreadsBecome({"HEART_BEAT:2"}));
}

// A paused server differs from a killed one in that its sockets stay open, so the loss can show
// only through a ping that gets no answer in time.
TEST_F(HeartbeatTest, AServerThatStopsAnsweringIsFlaggedOnceThePingWaitRunsOut)
{
    // Shortened from the fixture's wait before the connection opens, so that the heartbeat thread
    // works with 300 ms from its start. SetUp puts the usual test values back for the next test.
    gQacHbWaits.pingAnswerMs = 300;
    ZorTestServer& a = server();
    QacConnection* a1 = open(hostOf(a), true);
    ASSERT_NE(a1, nullptr);
    // A first ping in the trace shows that the heartbeat was running before the pause, so what
    // follows tests a lost answer and not a failed start.
    ASSERT_TRUE(eventually([&] { return !readServerLog(a).pingLinks.empty(); }));
    ASSERT_TRUE(a.pause());
    EXPECT_TRUE(eventually([&] { return qacNetIoError(a1); }));
    // The server can answer again before the statement is sent, yet the statement must still fail:
    // once set, the flag isn't withdrawn because the server has come back.
    ASSERT_TRUE(a.resume());
    codCleanError();
    EXPECT_EQ(exec(a1, "SELECT 1 FROM dual"), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_DISCONNECTION));
}

// A shutdown sent by one client retires the heartbeat on purpose, so the other connection must not
// be told that its server was lost. The last query shows that its link still works.
TEST_F(HeartbeatTest, ShutdownStopsTheServersHeartbeatWithoutFlaggingTheOthers)
{
    ZorTestServer& a = server();
    QacConnection* a1 = open(hostOf(a), true);
    QacConnection* a2 = open(hostOf(a), true);
    ASSERT_TRUE(a1 && a2);
    waitThreadsNamed(env_);
    ASSERT_TRUE(heartbeatThreadsBecome({"HEART_BEAT:1"}));
    QacStatement* s = stmtOf(a1);
    // The statement is written in mixed case and goes through prepare and execute separately, so
    // recognising a shutdown can't depend on upper case or on the direct execution path.
    ASSERT_EQ(qacPrepare(s, "Shutdown immediate", -2), 0) << codGetLastErrorMsg();
    EXPECT_EQ(qacExecute(s), 0) << codGetLastErrorMsg();
    qacFreeHandle(QAC_HANDLE_STMT, s);
    EXPECT_TRUE(heartbeatThreadsBecome({}));
    EXPECT_TRUE(liveEntries(env_).empty());
    EXPECT_FALSE(qacNetIoError(a2));
    EXPECT_EQ(scalar(a2, "SELECT 4 FROM dual"), "4");
}

// Calls the heartbeat entry point directly with an address where nothing listens any more. The
// failed attempt must leave no entry or thread for that address and must not disturb the one the
// connection already has for its own server.
TEST_F(HeartbeatTest, AServerTheHeartbeatCannotReachLeavesNothingBehind)
{
    ZorTestServer& a = server();
    ZorTestServer& gone = server();
    QacConnection* a1 = open(hostOf(a), true);
    ASSERT_NE(a1, nullptr);
    std::string lost = hostOf(gone);
    ASSERT_TRUE(gone.kill());
    CodText user = {const_cast<CodChar*>("DEMO"), 4, 0};
    CodText pwd = {const_cast<CodChar*>("demo"), 4, 0};
    EXPECT_EQ(qacAddHeartBeat(a1, lost.c_str(), &user, &pwd), -1);
    EXPECT_NE(codGetErrorCode(), 0u);
    std::vector<QacHeartBeat*> live = liveEntries(env_);
    // A half-built entry for the lost server would show up as a second live one, since liveEntries
    // counts each entry not marked free.
    ASSERT_EQ(live.size(), 1u);
    EXPECT_STREQ(live[0]->ipPort, hostOf(a).c_str());
    waitThreadsNamed(env_);
    EXPECT_TRUE(heartbeatThreadsBecome({"HEART_BEAT:1"}));
}

// Eight connects race to create the entry for one server. Several may log in a heartbeat
// connection before they see each other's entry, so the checks look at what remains afterwards,
// not at how many heartbeat logins were made.
TEST_F(HeartbeatTest, ConnectionsMadeAtOnceShareOneHeartbeat)
{
    ZorTestServer& a = server();
    constexpr int kThreads = 8;
    std::vector<QacConnection*> cs;
    // The handles are made on the main thread because newConnOf appends to the fixture's unguarded
    // vector. Only the logins run in parallel.
    for (int i = 0; i < kThreads; i++) {
        cs.push_back(newConnOf(env_, true));
    }
    std::vector<QacResult> results(kThreads, -1);
    std::vector<std::thread> threads;
    const std::string url = hostOf(a);
    for (int i = 0; i < kThreads; i++) {
        // The index is captured by value because the loop changes it while threads are starting.
        // Each thread writes its own element of the results, so no lock is needed, and an element
        // that was never written would stay at -1 and fail.
        threads.emplace_back([&, i] { results[i] = login(cs[i], url); });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (QacResult r : results) {
        EXPECT_EQ(r, 0);
    }
    ASSERT_EQ(liveEntries(env_).size(), 1u);
    waitThreadsNamed(env_);
    EXPECT_TRUE(heartbeatThreadsBecome({"HEART_BEAT:1"}));
    // Heartbeat connections that lost the race were closed: one stays logged in.
    EXPECT_EQ(readServerLog(a).userLogins, kThreads);
    // Polled because the server may still list the sessions of the losing connections for a moment
    // after they are closed. The query runs on a user connection, which this filter is expected to
    // leave out of the count.
    EXPECT_TRUE(eventually([&] {
        return scalar(cs[0], "SELECT COUNT(*) FROM V$SESSION WHERE TYPE='BACKGROUND'") == "1";
    }));
    List* slots = liveEntries(env_)[0]->conns;
    int watched = 0;
    // A slot is a pointer to a connection and may be null once its connection has left, so the
    // list's length alone doesn't tell how many are watched. listGet returns the slot's address,
    // hence the extra dereference.
    for (CodUint32 i = 0; i < slots->count; i++) {
        watched += *static_cast<QacConnection**>(listGet(slots, i)) != nullptr ? 1 : 0;
    }
    EXPECT_EQ(watched, kThreads);
}

TEST_F(HeartbeatTest, AConnectWhoseSessionSetupFailsLeavesTheHeartbeatItJoined)
{
    // The greeting, the login and its digest are answered; the session parameters get an answer
    // the client refuses, on a link that stays up.
    ZorTestServer& a = server({"--fault", "bad-head", "--fault-after", "3"});
    // The heartbeat's own link meets the fault at its first ping, after its three login answers:
    // a ping before the connect ends would flag the connection lost first (slow machines).
    gQacHbWaits.firstPingMs = 600000;
    QacConnection* c = newConnOf(env_, true);
    EXPECT_EQ(login(c, hostOf(a)), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_UNKNOWN_PROTOCOL)) << codGetLastErrorMsg();
    // One heartbeat login proves that the connect had reached the heartbeat before it failed. The
    // empty entry list below therefore means that the entry was given back, not that it was never
    // made.
    EXPECT_EQ(readServerLog(a).heartbeatLogins, 1);
    // Kept in the entry, the freed handle would be written to once the heartbeat gives up.
    EXPECT_TRUE(liveEntries(env_).empty());
    EXPECT_TRUE(heartbeatThreadsBecome({}));
}

// Checks that freeing an environment ends the heartbeat threads even when no connection is left to
// retire their entries, and that their sessions close on the servers too.
TEST_F(HeartbeatTest, FreeingAnEnvironmentStopsTheThreadsItStillRuns)
{
    ZorTestServer& a = server();
    ZorTestServer& b = server();
    QacEnv* env = newEnv();
    std::vector<QacConnection*> cs;
    for (ZorTestServer* s : {&a, &b}) {
        // Made with newConn and not newConnOf, because this test frees its connections itself and
        // TearDown would otherwise free them a second time.
        QacConnection* c = newConn(env);
        CodUint8 on = 1;
        ASSERT_EQ(qacSetConnAttr(c, QAC_ATTR_HEARTBEAT_ENABLED, &on, 1), 0);
        ASSERT_EQ(login(c, hostOf(*s)), 0) << codGetLastErrorMsg();
        cs.push_back(c);
    }
    waitThreadsNamed(env);
    ASSERT_TRUE(heartbeatThreadsBecome({"HEART_BEAT:1", "HEART_BEAT:2"}));
    // The connections go without leaving their entries, whose threads then still run.
    for (QacHeartBeat* e : liveEntries(env)) {
        *static_cast<QacConnection**>(listGet(e->conns, 0)) = nullptr;
    }
    for (QacConnection* c : cs) {
        qacFreeConn(c);
    }
    ASSERT_TRUE(heartbeatThreadsBecome({"HEART_BEAT:1", "HEART_BEAT:2"}));
    qacFreeEnv(env);
    EXPECT_TRUE(heartbeatThreadsBecome({}));
    // Their heartbeat sessions end on the servers.
    for (ZorTestServer* s : {&a, &b}) {
        // This connection isn't watched, so it adds no heartbeat session of its own and the
        // expected background count is zero.
        QacConnection* c = open(hostOf(*s));
        ASSERT_NE(c, nullptr);
        EXPECT_TRUE(eventually([&] {
            return scalar(c, "SELECT COUNT(*) FROM V$SESSION WHERE TYPE='BACKGROUND'") == "0";
        }));
    }
}

// Nothing waits for the flag between the pause and the statement, so the request may already be
// waiting for its answer when the heartbeat gives up. The server resumes only after the checks, so
// the error can't have come from a late reply.
TEST_F(HeartbeatTest, ARequestWaitingOnAServerThatStoppedAnsweringEndsAtItsNextPoll)
{
    gQacHbWaits.pingAnswerMs = 300;
    ZorTestServer& a = server();
    QacConnection* c = open(hostOf(a), true);
    ASSERT_NE(c, nullptr);
    ASSERT_TRUE(eventually([&] { return !readServerLog(a).pingLinks.empty(); }));
    ASSERT_TRUE(a.pause());
    // The read waits in steps of QAC_ACK_WAIT_MS and looks at the flag between them.
    codCleanError();
    EXPECT_EQ(exec(c, "SELECT 1 FROM dual"), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_DISCONNECTION)) << codGetLastErrorMsg();
    EXPECT_FALSE(c->attr.connected);
    ASSERT_TRUE(a.resume());
}

TEST_F(HeartbeatTest, EachRemoveModeTreatsTheServersEntryAsItsNameSays)
{
    ZorTestServer& a = server();
    // What must hold after one remove mode: whether the entry is still live, whether the leaving
    // connection is still in its list, and whether the other connection on the same server is
    // flagged as lost.
    struct Case {
        CodUint32 mode;
        bool entryStays;
        bool leaverKeepsSlot;
        bool otherFlagged;
    } cases[] = {
        {QAC_HB_CHAIN_NO_REMOVE, true, true, false},
        {QAC_HB_CHAIN_REMOVE_SELF, true, false, false},
        {QAC_HB_CHAIN_DESTORY_WITH_IOERROR, false, false, true},
        {QAC_HB_CHAIN_DESTORY_WITHOUT_IOERROR, false, false, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.mode);
        QacConnection* leaver = open(hostOf(a), true);
        QacConnection* other = open(hostOf(a), true);
        ASSERT_TRUE(leaver && other);
        ASSERT_EQ(liveEntries(env_).size(), 1u);
        waitThreadsNamed(env_);
        // Called directly, without a disconnect, so that the effect of the mode is seen alone. The
        // flags are read straight after it without polling, so the call itself must have set them
        // before returning.
        qacDeleteHeartBeat(leaver, k.mode);
        EXPECT_EQ(qacNetIoError(other), k.otherFlagged);
        EXPECT_FALSE(qacNetIoError(leaver));
        std::vector<QacHeartBeat*> live = liveEntries(env_);
        ASSERT_EQ(live.size(), k.entryStays ? 1u : 0u);
        if (k.entryStays) {
            std::set<QacConnection*> watched;
            for (CodUint32 i = 0; i < live[0]->conns->count; i++) {
                watched.insert(*static_cast<QacConnection**>(listGet(live[0]->conns, i)));
            }
            EXPECT_EQ(watched.count(leaver), k.leaverKeepsSlot ? 1u : 0u);
            EXPECT_EQ(watched.count(other), 1u);
            EXPECT_TRUE(heartbeatThreadsBecome({"HEART_BEAT:1"}));
        } else {
            EXPECT_TRUE(heartbeatThreadsBecome({}));
        }
        // Both connections leave whatever the mode did, including the one whose entry is already
        // gone. The next round needs an empty list, or its thread wouldn't be number 1 again.
        qacDisconnect(leaver);
        qacDisconnect(other);
        EXPECT_TRUE(liveEntries(env_).empty());
        EXPECT_TRUE(heartbeatThreadsBecome({}));
    }
}

// Fails the allocation of one size once it is armed.
struct FailingAlloc {
    // Compared for equality, so while armed, each request for exactly this many bytes fails and
    // requests of other sizes go through.
    size_t size = 0;
    bool armed = false;
};
// Global because the allocation callbacks below capture nothing and so need a place outside the
// test body to read their state from.
inline FailingAlloc gFailingAlloc;

TEST_F(HeartbeatTest, AnAllocationThatFailsFailsTheConnectAndLeavesNothingBehind)
{
    ZorTestServer& a = server();
    auto alloc = [](QacPointer, CodSize size) -> QacPointer {
        return gFailingAlloc.armed && size == gFailingAlloc.size ? nullptr : malloc(size);
    };
    auto grow = [](QacPointer, QacPointer p, CodSize size) -> QacPointer { return realloc(p, size); };
    auto release = [](QacPointer, QacPointer p) { free(p); };
    // The login count tells how far the connect got before memory ran out: the environment-sized
    // allocation fails before the heartbeat logs in, the thread context after it has.
    struct Case {
        size_t size;
        const char* what;
        int heartbeatLogins;
    } cases[] = {
        {sizeof(QacEnv), "allocating heartBeat ENV handle", 0},
        {sizeof(QacHeartBeatThreadCtx), "allocating heart beat thread", 1},
    };
    // The first connect of each strategy: stand-alone, by role and by load.
    const std::string urls[] = {hostOf(a), "PRIMARY:" + hosts({&a, &a}), "LOADBALANCE:" + hosts({&a, &a})};
    for (const std::string& url : urls) {
        for (const Case& k : cases) {
            SCOPED_TRACE(url + ": " + k.what);
            QacHandle env = nullptr;
            ASSERT_EQ(qacAllocEnvWithMemCb(&env, nullptr, alloc, grow, release), 0);
            QacConnection* c = newConn(static_cast<QacEnv*>(env));
            CodUint8 on = 1;
            ASSERT_EQ(qacSetConnAttr(c, QAC_ATTR_HEARTBEAT_ENABLED, &on, 1), 0);
            // One server serves all six rounds, three addresses with two sizes each, and its trace
            // keeps growing, so the logins of a round are the difference from this count.
            int before = readServerLog(a).heartbeatLogins;
            // Armed only once the environment and the connection exist, because the first case
            // matches the size of an environment record and must hit the allocation made during
            // the connect.
            gFailingAlloc = FailingAlloc{k.size, true};
            codCleanError();
            EXPECT_EQ(login(c, url), -1);
            // Disarmed before the checks and the clean-up, so that later allocations, including
            // the next round's environment, succeed.
            gFailingAlloc.armed = false;
            EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_ALLOC_MEMORY));
            EXPECT_EQ(std::string(codGetLastErrorMsg()),
                      "cannot allocate " + std::to_string(k.size) + " bytes for " + k.what);
            EXPECT_EQ(readServerLog(a).heartbeatLogins - before, k.heartbeatLogins);
            EXPECT_TRUE(liveEntries(static_cast<QacEnv*>(env)).empty());
            EXPECT_TRUE(heartbeatThreadsBecome({}));
            // The session that was logged in is closed, not left open behind a failed connect.
            EXPECT_FALSE(c->link.connected);
            EXPECT_FALSE(c->attr.connected);
            EXPECT_EQ(c->connInfo.tcpIpPorts, nullptr);
            // The connection goes before its environment, and both are freed here because neither
            // is registered with the fixture.
            qacFreeConn(c);
            qacFreeEnv(static_cast<QacEnv*>(env));
        }
    }
}

}  // namespace
