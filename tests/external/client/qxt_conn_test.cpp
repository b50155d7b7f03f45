// The connection pool and the remote call, against the stand-in module server.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <set>
#include <thread>
#include <vector>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "qxt_protocol_internal.h"
#include "qxt_test_host.h"

namespace {

// Tests how connections are handed out and how one request and its reply travel over them. The
// pool tests need no server; the call tests script one to answer, delay, fail or hang up. In a
// call, qxtGetConn yields a connected link, an encoder fills the send packet, the call sends it
// and reads the answer into the receive packet, and qxtReleaseConn gives the connection back. The
// tests also check after which failures the link is kept and after which it is dropped. A failure
// leaves a recorded error, which has to be cleared before the next check.
void expectError(CodResult rc, CodError code, const std::string& msg)
{
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(codGetErrorCode(), code);
    EXPECT_EQ(std::string(codGetLastErrorMsg()), msg);
    codCleanError();
}

TEST(QxtPool, ShapeStripesAndReservedConnection)
{
    // Pins the size of one stripe, so a field that makes it larger shows up here.
    EXPECT_EQ(sizeof(QxtConnPool), 128u);
    // Four connections are asked for and 16 are made. Nothing listens at this address, which does
    // not matter because qxtAllocConn only takes a connection from the pool and does not connect
    // it.
    QxtPoolEnv pool("UDS/nowhere", 4);
    ASSERT_NE(pool.env, nullptr);
    QxtConnMngr* mngr = &pool.env->connMngr;
    EXPECT_EQ(mngr->count, 16u);
    CodUint32 free = 0;
    for (CodUint32 s = 0; s < QXT_POOL_STRIPES; s++) {
        // Stripe s holds the ids congruent to s, connection 0 never.
        for (CodUint32 id = mngr->pools[s].list.head; id != QXT_NO_CONN; id = mngr->items[id].next) {
            // The free list is linked by ids, not pointers: head and next index into items, and
            // QXT_NO_CONN ends the list.
            EXPECT_EQ(id % QXT_POOL_STRIPES, s);
            EXPECT_NE(id, 0u);
            free++;
        }
        // Sixteen ids over eight stripes give two each. Stripe 0 has ids 0 and 8, and 0 is left
        // out, so 1 + 7 * 2 = 15 are free.
        EXPECT_EQ(mngr->pools[s].list.count, s == 0 ? 1u : 2u);
    }
    EXPECT_EQ(free, 15u);

    std::set<CodUint32> taken;
    std::vector<QxtConn*> held;
    for (CodUint32 sid = 0; sid < 15; sid++) {
        QxtConn* conn = nullptr;
        // All 15 requests must succeed although the session numbers do not match the free lists
        // exactly, so an empty stripe must not fail a request while another stripe still has a
        // connection.
        ASSERT_EQ(qxtAllocConn(pool.env, sid * 7 + 1, 0, &conn), 0);
        EXPECT_NE(conn->id, 0u);
        taken.insert(conn->id);
        held.push_back(conn);
    }
    // Fifteen different ids mean that no connection was handed out twice.
    EXPECT_EQ(taken.size(), 15u);

    // Every pooled connection busy: with a limit of 80 two passes and one 10-ms sleep.
    QxtConn* none = nullptr;
    auto start = std::chrono::steady_clock::now();
    expectError(qxtAllocConn(pool.env, 3, 80, &none), ERR_QXT_TIMEOUT,
                "external module timeout, reason: no idle connections");
    // Only the lower bound is checked, since a busy machine may sleep longer than asked.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(10));

    qxtReleaseConn(held[4]);
    QxtConn* again = nullptr;
    ASSERT_EQ(qxtAllocConn(pool.env, 0, 0, &again), 0);
    // This is the only free connection, so session 0 must get it whichever stripe it lies in.
    EXPECT_EQ(again, held[4]);
    // again and held[4] are the same connection, so this loop already releases it; a separate
    // release of again would be a second one.
    for (QxtConn* c : held) {
        qxtReleaseConn(c);
    }
    // Stripe 0 is back to one free connection and stripe 1 to two.
    EXPECT_EQ(mngr->pools[0].list.count + mngr->pools[1].list.count, 3u);
}

TEST(QxtPool, PoolThatCannotBeAllocatedIsRefused)
{
    // The environment is built by hand, all zero, so that conns can be set to a value of the
    // test's choice before the pool is created.
    QxtEnv* env = static_cast<QxtEnv*>(calloc(1, sizeof(QxtEnv)));
    ASSERT_NE(env, nullptr);
    env->profile.conns = 0xFFFFFFFFu;
    // The message must show the full 64-bit product. Computed in 32 bits it would wrap to a much
    // smaller number, and the allocation could then succeed with too little room.
    expectError(qxtCreateConnMngr(env), ERR_CMM_ALLOC_MEMORY,
                "cannot allocate " + std::to_string((long)(0xFFFFFFFFull * sizeof(QxtConn))) +
                    " bytes for connection pool");
    // Null items and a zero count are what let the destroy call below run on a pool that was never
    // built.
    EXPECT_EQ(env->connMngr.items, nullptr);
    EXPECT_EQ(env->connMngr.count, 0u);
    qxtDestroyConnMngr(env);  // nothing to free, nothing to disconnect
    free(env);
}

TEST(QxtPool, ManyThreadsShareTheStripes)
{
    // Each of the eight threads holds at most one connection and 19 can be handed out, so running
    // into the 10000 limit counts as a failure.
    QxtPoolEnv pool("UDS/nowhere", 20);
    ASSERT_NE(pool.env, nullptr);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    std::vector<std::atomic<int>> owners(pool.env->connMngr.count);
    for (int t = 0; t < 8; t++) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 2000; i++) {
                QxtConn* conn = nullptr;
                if (qxtAllocConn(pool.env, (CodUint32)(t + i), 10000, &conn) != 0) {
                    failures++;
                    continue;
                }
                // fetch_add returns the count before the addition, so anything but 0 means that
                // another thread holds this connection right now.
                if (owners[conn->id].fetch_add(1) != 0) {
                    failures++;  // two holders of one connection
                }
                conn->serverAge++;  // the holder's own state, written without a lock
                // The count must drop before the release. Afterwards another thread may take the
                // connection at once and would find the old holder still counted.
                owners[conn->id].fetch_sub(1);
                qxtReleaseConn(conn);
            }
        });
    }
    for (auto& th : threads) {
        th.join();
    }
    EXPECT_EQ(failures.load(), 0);
    CodUint32 free = 0;
    for (const QxtConnPool& p : pool.env->connMngr.pools) {
        free += p.list.count;
    }
    // 20 connections less the reserved one: none was lost or returned twice.
    EXPECT_EQ(free, 19u);
}

// Gives each test its own server and a pool of 16 connected to it. Tests change the server's
// behaviour through its script, which starts out empty.
class QxtCallTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fakeQxtHostReset();
        host.setScript("");
        // The server must be running before a test asks for a connection. If this fails, the test
        // body is skipped but TearDown still runs, so that has to cope with a pool that was never
        // made.
        ASSERT_TRUE(host.startServer());
        pool = std::make_unique<QxtPoolEnv>(host.url(), 16);
        ASSERT_NE(pool->env, nullptr);
    }
    void TearDown() override
    {
        fakeQxtHostReset();
        // The pool goes first, so its links are closed while the server is still there.
        pool.reset();
        host.stopServer();
    }

    // Returns null when no connection can be had, so callers check before using it. The fixed
    // default session matters: with nothing else taken, a release followed by another get yields
    // the same connection, and several tests rely on that.
    QxtConn* get(CodUint32 sid = 1)
    {
        QxtConn* conn = nullptr;
        EXPECT_EQ(qxtGetConn(pool->env, sid, 1000, &conn), 0) << codGetErrorMsg();
        return conn;
    }
    // Tells one socket from another. The descriptor number would not do, because a new socket may
    // get the number that the closed one had.
    static ino_t socketInode(QxtConn* conn)
    {
        struct stat st;
        return fstat(conn->link.tcp.fd, &st) == 0 ? st.st_ino : 0;
    }

    QxtHome host;
    std::unique_ptr<QxtPoolEnv> pool;
};

TEST_F(QxtCallTest, HeartbeatRoundTripAndReconnectAfterANewServerAge)
{
    QxtConn* conn = get();
    ASSERT_NE(conn, nullptr);
    qxtEncodeEmpty(qxtGetSendPacket(conn), QXT_CMD_HEART_BEAT);
    ASSERT_EQ(qxtCall(nullptr, conn, 1000), 0) << codGetErrorMsg();
    // The reply is a bare 8-byte head, and the read offset already stands behind it, where a body
    // would begin.
    EXPECT_EQ(qxtGetRecvPacket(conn)->head->size, 8u);
    EXPECT_EQ(qxtGetRecvPacket(conn)->offset, 8u);
    ino_t before = socketInode(conn);
    qxtReleaseConn(conn);

    // Same age: the connected link is handed out as it is.
    QxtConn* same = get();
    ASSERT_EQ(same, conn);
    EXPECT_EQ(socketInode(same), before);
    qxtReleaseConn(same);

    // Makes every link opened so far out of date. The next qxtGetConn must notice that its
    // connection carries the older age and connect it again.
    __atomic_add_fetch(&pool->env->serverAge, 1, __ATOMIC_RELEASE);
    QxtConn* renewed = get();
    ASSERT_EQ(renewed, conn);
    EXPECT_TRUE(renewed->link.connected);
    // The pool entry is the same but its socket is new, and the entry has taken over the current
    // age.
    EXPECT_NE(socketInode(renewed), before);
    EXPECT_EQ(renewed->serverAge, (CodUint32)pool->env->serverAge);
    qxtReleaseConn(renewed);

    // The reserved connection goes only to the supervision session.
    QxtConn* daemon = get(QXT_DAEMON_SID);
    ASSERT_NE(daemon, nullptr);
    // Connection 0 is in no free list, so ordinary sessions cannot use it up.
    EXPECT_EQ(daemon->id, 0u);
}

TEST_F(QxtCallTest, GetKeyRoundTrip)
{
    // Sends the same request each time except for the link name, so any difference between the
    // returned keys comes from that name.
    auto key = [this](const char* linkName) {
        QxtConn* conn = get();
        EXPECT_NE(conn, nullptr);
        // The length does not count the terminating zero. The cast is needed because CodText holds
        // a non-const pointer.
        CodText link{const_cast<CodChar*>(linkName), (CodUint32)strlen(linkName), 0};
        CodText user{const_cast<CodChar*>("scott"), 5, 0};
        CodText none{const_cast<CodChar*>(""), 0, 0};
        CodUint8 pw[3] = {1, 2, 3};
        CodBytes password{pw, 3, 0};
        CodBytes empty{nullptr, 0, 0};
        EXPECT_EQ(qxtEncodeGetKey(qxtGetSendPacket(conn), 100, &link, &user, &password, &none, &empty, &none), 0);
        EXPECT_EQ(qxtCall(nullptr, conn, 1000), 0) << codGetErrorMsg();
        QxtKey k{};
        EXPECT_EQ(qxtDecodeKeyReply(qxtGetRecvPacket(conn), &k), 0);
        qxtReleaseConn(conn);
        return k.value;
    };
    CodUint64 a = key("link_a");
    // Equal definitions must map to one key, even when asked for in separate calls.
    EXPECT_EQ(key("link_a"), a);
    EXPECT_NE(key("link_b"), a);
}

TEST_F(QxtCallTest, ConnectFailureReturnsTheConnection)
{
    host.stopServer();
    // Session 5 draws from stripe 5, so that is where a connection lost by the failed get would be
    // missed.
    CodUint32 freeBefore = pool->env->connMngr.pools[5].list.count;
    QxtConn* conn = nullptr;
    expectError(qxtGetConn(pool->env, 5, 1000, &conn), ERR_QXT_CONNECT_FAILED,
                "can't establish a connection to external module");
    // The caller got no connection that it could release, so qxtGetConn itself has to put it back.
    EXPECT_EQ(pool->env->connMngr.pools[5].list.count, freeBefore);
}

TEST(QxtPeer, ModuleOfAnotherUserIsRefused)
{
    if (getuid() != 0) {
        GTEST_SKIP() << "needs root to listen as another user";
    }
    QxtHome dir;
    std::string path = dir.home() + "/other.ipc";
    // The child creates its socket in this directory as another user, so that user needs write
    // access here.
    chmod(dir.home().c_str(), 0777);
    pid_t child = fork();
    if (child == 0) {
        // The group is changed first, because a process that has given up root may no longer
        // change it.
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(1);
        }
        int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
        if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(fd, 8) != 0) {
            _exit(1);
        }
        // The child accepts and keeps every connection, so the connect itself works and the
        // refusal can only come from the check of who is listening.
        for (;;) {
            int c = accept(fd, nullptr, nullptr);
            (void)c;
        }
    }
    ASSERT_GT(child, 0);
    bool up = QxtHome::waitFor([&] { return std::filesystem::exists(path); });
    QxtPoolEnv pool("UDS/" + path, 16);
    QxtConn* conn = nullptr;
    // When the socket never appeared, rc is just a filler: the assertion on up ends the test
    // before rc is looked at.
    CodResult rc = up ? qxtGetConn(pool.env, 2, 1000, &conn) : 0;
    // The child never ends by itself. It is killed and waited for before the assertions, since a
    // failing one returns at once and would leave it running.
    kill(child, SIGKILL);
    int status;
    waitpid(child, &status, 0);
    ASSERT_TRUE(up);
    expectError(rc, ERR_QXT_CONNECT_FAILED, "can't establish a connection to external module");
    // Both connections of stripe 2, ids 2 and 10, are free again, so the refused one was returned.
    EXPECT_EQ(pool.env->connMngr.pools[2].list.count, 2u);
    EXPECT_FALSE(pool.env->connMngr.items[2].link.connected);
}

TEST_F(QxtCallTest, ErrorRepliesAreRecordedAndWrapped)
{
    // Each code is tried through both calls: qxtDirectCall leaves the module's error as it is,
    // while qxtCall puts ERR_QXT_CALL_FAILED on top of some codes and passes others through.
    struct Case {
        CodInt32 code;
        bool wrapped;
    } cases[] = {{7312, true}, {2017, false}, {7308, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        // The number after the verb picks the request that the script acts on: 1 is used for heart
        // beats, and 20 further down for get-key requests.
        host.setScript("error 1 " + std::to_string(c.code) + " the module says no\n");
        QxtConn* conn = get();
        ASSERT_NE(conn, nullptr);
        qxtEncodeEmpty(qxtGetSendPacket(conn), QXT_CMD_HEART_BEAT);
        EXPECT_EQ(qxtDirectCall(nullptr, conn, 1000), -1);
        EXPECT_EQ(codGetErrorCode(), (CodError)c.code);
        EXPECT_STREQ(codGetErrorMsg(), "the module says no");
        codCleanError();
        EXPECT_TRUE(conn->link.connected);  // the link is kept

        // Nothing is encoded again: the request is still in the send packet, and the script
        // answers it with the same error.
        EXPECT_EQ(qxtCall(nullptr, conn, 1000), -1);
        if (c.wrapped) {
            EXPECT_EQ(codGetErrorCode(), (CodError)ERR_QXT_CALL_FAILED);
            EXPECT_STREQ(codGetLastErrorMsg(), "failed to call external module");
            // Wrapping hides nothing: the module's own code stays at the bottom of the recorded
            // errors.
            EXPECT_EQ(codGetBottomError(), (CodError)c.code);
        } else {
            EXPECT_EQ(codGetErrorCode(), (CodError)c.code);
        }
        codCleanError();
        qxtReleaseConn(conn);
    }
}

TEST_F(QxtCallTest, ShortErrorRepliesAreProtocolErrors)
{
    // Head, code and msgLen take 8 + 4 + 4 = 16 bytes. The 20-byte reply therefore has 4 bytes
    // left for a text said to be 100 long, and the 16-byte one has none for a text of 1.
    const char* replies[] = {
        "0c000000" "01ff0000" "f01c0000",                             // 12 bytes: no room for msgLen
        "14000000" "01ff0000" "f01c0000" "64000000" "41424300",       // msgLen 100 in a 20-byte reply
        "10000000" "01ff0000" "f01c0000" "01000000",                  // msgLen 1, no text at all
    };
    for (const char* reply : replies) {
        SCOPED_TRACE(reply);
        host.setScript(std::string("reply 1 ") + reply + "\n");
        QxtConn* conn = get();
        ASSERT_NE(conn, nullptr);
        qxtEncodeEmpty(qxtGetSendPacket(conn), QXT_CMD_HEART_BEAT);
        expectError(qxtDirectCall(nullptr, conn, 1000), ERR_CMM_UNKNOWN_PROTOCOL,
                    "protocol error, reading bytes exceed the packet actual size");
        csDisconnect(&conn->link);  // the stream is out of step after a raw reply
        qxtReleaseConn(conn);
    }
}

TEST_F(QxtCallTest, ErrorReplyWithoutACodeIsAProtocolError)
{
    // Code 0 is no error at all: a failed drop must not reach the server with nothing recorded.
    host.setScript("reply 1 14000000" "01ff0000" "00000000" "04000000" "41424300\n");
    QxtConn* conn = get();
    ASSERT_NE(conn, nullptr);
    qxtEncodeEmpty(qxtGetSendPacket(conn), QXT_CMD_HEART_BEAT);
    // The 20-byte reply is complete and its lengths agree; the zero code alone makes it an error.
    expectError(qxtDirectCall(nullptr, conn, 1000), ERR_CMM_UNKNOWN_PROTOCOL,
                "protocol error, error reply without an error code");
    EXPECT_TRUE(conn->link.connected);  // the whole reply was read
    qxtReleaseConn(conn);
}

TEST_F(QxtCallTest, PlacedBodyStaysInsideItsReply)
{
    // A 12-byte reply (body aabbccdd) with the next reply right behind it on the stream: bytes
    // placed elsewhere come from this reply's body only, never from the one after it.
    struct Case {
        // The body is 4 bytes, so a placer asking for 4 or 2 gets them. Asking for 5 or 8 would
        // reach into the next reply, so nothing is placed and the whole body stays in the packet.
        CodUint32 count;
        bool placed;
    } cases[] = {{4, true}, {2, true}, {5, false}, {8, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        host.setScript("reply 1 0c000000" "01000000" "aabbccdd" "08000000" "01000000\n");
        QxtConn* conn = get();
        ASSERT_NE(conn, nullptr);
        struct Target {
            CodUint8 bytes[8];
            CodUint32 count;
            CodUint32 rest;
        } target = {{0, 0, 0, 0, 0, 0, 0, 0}, c.count, 0};
        // A lambda without captures converts to a plain function pointer, so its state has to
        // travel through the context pointer at the end.
        QxtReplyPlacer placer = {0,
                                 [](CodPointer ctx, const CsPacket*, CodUint32 rest, CodUint32* count) {
                                     Target* t = static_cast<Target*>(ctx);
                                     // Notes how many body bytes the call says are left: 12 less
                                     // the 8-byte head is 4.
                                     t->rest = rest;
                                     *count = t->count;
                                     return t->bytes;
                                 },
                                 &target};
        qxtEncodeEmpty(qxtGetSendPacket(conn), QXT_CMD_HEART_BEAT);
        ASSERT_EQ(qxtCallPlaced(nullptr, conn, &placer), 0) << codGetErrorMsg();
        CsPacket* reply = qxtGetRecvPacket(conn);
        EXPECT_EQ(reply->head->size, 12u);
        EXPECT_EQ(target.rest, 4u);
        const CodUint8 body[4] = {0xaa, 0xbb, 0xcc, 0xdd};
        const CodUint8 none[8] = {};
        if (c.placed) {
            EXPECT_EQ(memcmp(target.bytes, body, c.count), 0);
            // With a count of 2 the target gets aa bb and six bytes stay zero, while cc dd land in
            // the packet at offset 10.
            EXPECT_EQ(memcmp(target.bytes + c.count, none, 8 - c.count), 0);
            // What the placer did not take lies in the packet where it would have lain.
            EXPECT_EQ(memcmp(reply->buf + 8 + c.count, body + c.count, 4 - c.count), 0);
        } else {
            // Asking for too much is not an error: the call succeeds, and the target must not have
            // been written to.
            EXPECT_EQ(memcmp(target.bytes, none, 8), 0);
            EXPECT_EQ(memcmp(reply->buf + 8, body, 4), 0);
        }
        csDisconnect(&conn->link);  // the second reply is still unread
        qxtReleaseConn(conn);
    }
}

// Bytes that wait on an idle link answer no request yet to be sent: a module that answered one
// request twice, or with more than its reply, must not hand the next caller an earlier answer.
TEST_F(QxtCallTest, BytesLeftOnAnIdleLinkAreNotTheNextReply)
{
    // Sends the same request every time, so answers from the real server can be compared with one
    // another.
    auto getKey = [](QxtConn* conn, QxtKey* key) {
        CodText link{const_cast<CodChar*>("link_a"), 6, 0};
        CodText none{const_cast<CodChar*>(""), 0, 0};
        CodBytes empty{nullptr, 0, 0};
        EXPECT_EQ(qxtEncodeGetKey(qxtGetSendPacket(conn), 100, &link, &none, &empty, &none, &empty, &none), 0);
        CodResult rc = qxtCall(nullptr, conn, 1000);
        return rc == 0 ? qxtDecodeKeyReply(qxtGetRecvPacket(conn), key) : rc;
    };
    QxtConn* conn = get();
    ASSERT_NE(conn, nullptr);
    QxtKey truth{};
    // The real server's key is fetched first, as the value that the later calls have to return
    // again.
    ASSERT_EQ(getKey(conn, &truth), 0) << codGetErrorMsg();
    qxtReleaseConn(conn);

    const std::string first = "10000000" "14000000" "1111111111111111";
    // Each tail would mislead in its own way: a valid reply with another key, an error that
    // belongs to no request, and a head that announces 100 bytes but brings only 12, on which a
    // reader would wait for the rest.
    struct Case {
        const char* what;
        std::string after;
    } cases[] = {
        {"a second reply", "10000000" "14000000" "2222222222222222"},
        {"an error reply", "15000000" "14ff0000" "941c0000" "05000000" "7374616c65"},
        {"the start of a reply", "64000000" "14000000" "33333333"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both parts go out as one answer, so the tail is waiting on the link once the first reply
        // has been read.
        host.setScript("reply 20 " + first + c.after + "\n");
        conn = get();
        ASSERT_NE(conn, nullptr);
        QxtKey key{};
        ASSERT_EQ(getKey(conn, &key), 0) << codGetErrorMsg();
        EXPECT_EQ(key.value, 0x1111111111111111ull);
        qxtReleaseConn(conn);

        // Back to normal answers, so a wrong key below can only come from the bytes left over.
        host.setScript("");
        QxtConn* next = get();
        ASSERT_EQ(next, conn);
        EXPECT_EQ(getKey(next, &key), 0) << codGetErrorMsg();
        codCleanError();
        // Neither the 1111 key nor anything from the tail may appear here, only the server's own
        // answer to this request.
        EXPECT_EQ(key.value, truth.value);
        qxtReleaseConn(next);
    }
}

TEST_F(QxtCallTest, TimeOutDropsTheLink)
{
    host.setScript("delay 1 3000\n");
    QxtConn* conn = get();
    ASSERT_NE(conn, nullptr);
    qxtEncodeEmpty(qxtGetSendPacket(conn), QXT_CMD_HEART_BEAT);
    // The server holds its answer back for 3000 while the caller waits only 30, so the limit ends
    // the call.
    expectError(qxtDirectCall(nullptr, conn, 30), ERR_QXT_TIMEOUT,
                "external module timeout, reason: the wait time too long");
    EXPECT_EQ(fakeQxtHostCancelChecks(), 0);  // no handler, no cancel to ask about
    // The late answer could still arrive. On a link that was kept, the next request would read it
    // as its own reply.
    EXPECT_FALSE(conn->link.connected);
    qxtReleaseConn(conn);
}

TEST_F(QxtCallTest, CancelEndsAnUnlimitedCall)
{
    host.setScript("delay 1 5000\n");
    QxtConn* conn = get();
    ASSERT_NE(conn, nullptr);
    // Only the address is used: a handler that is not null makes the call ask whether it was
    // cancelled.
    int handler = 0;
    qxtEncodeEmpty(qxtGetSendPacket(conn), QXT_CMD_HEART_BEAT);
    // Without a limit the call goes on waiting, asking about a cancel at every step, until one comes.
    CodResult rc = 0;
    CodError bottom = 0;
    // The error is read and cleared on the thread that made the call, and only its code is carried
    // over to the test.
    std::thread caller([&] {
        rc = qxtCall(&handler, conn, 0);
        bottom = codGetBottomError();
        codCleanError();
    });
    // Five checks show that the call keeps asking while it waits. This is no ASSERT because
    // returning early would destroy a thread not yet joined, which ends the program.
    EXPECT_TRUE(QxtHome::waitFor([] { return fakeQxtHostCancelChecks() >= 5; }));
    fakeQxtHostSetCancel(1);
    // rc and bottom are plain variables, so they may be read only after the join.
    caller.join();
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(bottom, 1013u);
    EXPECT_FALSE(conn->link.connected);
    qxtReleaseConn(conn);
}

// A module that sends part of a reply and then goes quiet: the call's time-out and cancel still
// end the call, as when nothing came at all.
TEST_F(QxtCallTest, ReplyThatStopsHalfwayEndsByTimeOutOrCancel)
{
    // One answer holds a whole reply and the first 12 of the 100 bytes of another; the module
    // then sits on the next request, so that half reply is all the next call ever gets.
    auto halfReplyWaiting = [&](QxtConn* conn) {
        // The first call uses up the complete 8-byte reply. What stays behind is a head announcing
        // 100 bytes and 4 bytes of its body.
        host.setScript("reply 1 08000000" "01000000" "64000000" "01000000" "aabbccdd\n");
        qxtEncodeEmpty(qxtGetSendPacket(conn), QXT_CMD_HEART_BEAT);
        EXPECT_EQ(qxtDirectCall(nullptr, conn, 1000), 0) << codGetErrorMsg();
        host.setScript("delay 1 600000\n");
        // The second request is only encoded here; the caller sends it with the kind of call it
        // wants to test. The connection is not released in between, so the half reply is still
        // waiting on the link.
        qxtEncodeEmpty(qxtGetSendPacket(conn), QXT_CMD_HEART_BEAT);
    };
    QxtConn* conn = get();
    ASSERT_NE(conn, nullptr);
    halfReplyWaiting(conn);
    expectError(qxtDirectCall(nullptr, conn, 30), ERR_QXT_TIMEOUT,
                "external module timeout, reason: the wait time too long");
    EXPECT_FALSE(conn->link.connected);

    // Without a limit, a cancel that is already there when the half reply is being read.
    ASSERT_EQ(qxtCheckConn(pool->env, conn), 0) << codGetErrorMsg();
    // The call before dropped the link, so the connection was brought up again first, and the half
    // reply is now set up anew.
    halfReplyWaiting(conn);
    int handler = 0;
    fakeQxtHostSetCancel(1);
    // With no limit, only the cancel can end this call. A read that waited for the missing 88
    // bytes without asking would hang here.
    EXPECT_EQ(qxtCall(&handler, conn, 0), -1);
    EXPECT_EQ(codGetErrorCode(), (CodError)ERR_QXT_CALL_FAILED);
    EXPECT_EQ(codGetBottomError(), 1013u);
    codCleanError();
    EXPECT_FALSE(conn->link.connected);

    // The same for a reply whose body is taken by a placer (the link queries' way).
    ASSERT_EQ(qxtCheckConn(pool->env, conn), 0) << codGetErrorMsg();
    halfReplyWaiting(conn);
    // Takes no bytes at all, so the body goes to the packet and the call reads through the
    // placer's path without a target.
    QxtReplyPlacer placer = {0,
                             [](CodPointer, const CsPacket*, CodUint32, CodUint32* count) -> CodUint8* {
                                 *count = 0;
                                 return nullptr;
                             },
                             nullptr};
    // The cancel set earlier still stands and ends this call as well.
    EXPECT_EQ(qxtCallPlaced(&handler, conn, &placer), -1);
    EXPECT_EQ(codGetBottomError(), 1013u);
    codCleanError();
    EXPECT_FALSE(conn->link.connected);
    qxtReleaseConn(conn);
}

TEST_F(QxtCallTest, DroppedLinkFailsTheCall)
{
    host.setScript("drop 1\n");
    QxtConn* conn = get();
    ASSERT_NE(conn, nullptr);
    qxtEncodeEmpty(qxtGetSendPacket(conn), QXT_CMD_HEART_BEAT);
    // A link closed by the server is reported as a failed call, well before the limit of 1000
    // matters.
    EXPECT_EQ(qxtCall(nullptr, conn, 1000), -1);
    EXPECT_EQ(codGetErrorCode(), (CodError)ERR_QXT_CALL_FAILED);
    codCleanError();
    // The connection is marked as not connected before it goes back, so the pool does not hand out
    // a dead link as a live one.
    EXPECT_FALSE(conn->link.connected);
    qxtReleaseConn(conn);
}

}  // namespace
