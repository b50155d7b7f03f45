// Timed I/O of links: whole packets in both byte orders, head sizes refused before the body,
// peers that close or fall silent, the owner's check, encrypted-session hooks and byte vectors.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "infra/cs/link_fixture.h"

namespace {

using Clock = std::chrono::steady_clock;

// Lets a peer thread wait until the test is done with it.
class Gate {
public:
    // Sets the flag under the mutex, so a waiter cannot miss the notification between testing the
    // flag and falling asleep. The flag stays set, so a wait that starts after open returns at
    // once.
    void open()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    // Waits at most 30 seconds: if a failed assertion leaves the test before open is called, the
    // peer thread still ends and can be joined.
    void wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(30), [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Reads a packet of either order and sends it back unchanged.
void echoPackets(int fd, bool bigEndian)
{
    // 64 MiB, well above the largest packet sent here, which has a body of 4 MiB.
    std::vector<char> buf(64 << 20);
    for (;;) {
        uint32_t size;
        if (!loopback::readAll(fd, buf.data(), 8)) {
            return;
        }
        memcpy(&size, buf.data(), 4);
        // Only the local copy of the size is swapped; the bytes in buf go back as they came.
        if (bigEndian) {
            size = __builtin_bswap32(size);
        }
        // The lower bound must be tested first, since size - 8 is unsigned and would wrap to a
        // huge length for sizes below 8.
        if (size < 8 || size > buf.size() || !loopback::readAll(fd, buf.data() + 8, size - 8) ||
            !loopback::writeAll(fd, buf.data(), size)) {
            return;
        }
    }
}

class LinkIoTest : public LinkTest {};

TEST_F(LinkIoTest, PacketsMakeTheRoundTrip)
{
    for (CodBool swap : {COD_FALSE, COD_TRUE}) {
        loopback::Listener listener(AF_INET);
        loopback::Peer peer(listener, [swap](int fd) { echoPackets(fd, swap); });
        OpenLink link;
        ASSERT_TRUE(connect(tcpUrl(listener), link));
        // Link, packets and peer must agree on the byte order; the peer got the same flag when it
        // was created.
        link->diffEndian = swap;
        for (CodUint32 bodySize : {0U, 1U, 300U, 4U << 20}) {
            // The 64 extra bytes leave room for the 8-byte head, the 4-byte integer and any
            // padding after the data.
            TestPacket req(bodySize + 64, swap);
            req.p.head->cmd = 0x42;
            ASSERT_TRUE(csPutInt32(&req.p, (CodInt32)bodySize));
            std::string body(bodySize, 'z');
            for (CodUint32 i = 0; i < bodySize; i++) {
                // The pattern repeats only every 256 bytes, so bytes lost or shifted on the way
                // show up in the comparison.
                body[i] = (char)(i * 7);
            }
            ASSERT_TRUE(csWriteData(&req.p, body.data(), bodySize));
            csEndWrite(&req.p);
            ASSERT_EQ(link->sendPacket(&link.link, &req.p), 0) << codGetLastErrorMsg();

            TestPacket ack(bodySize + 64, swap);
            ASSERT_EQ(link->recvPacket(&link.link, &ack.p), 0) << codGetLastErrorMsg();
            // The 12 bytes are the 8 of the head and the 4 of the integer: a body of 300 gives
            // 312. A body of 1 gives 13, so padding is not counted.
            EXPECT_EQ(ack.p.head->size, bodySize + 12) << "the head's size is in local order";
            EXPECT_EQ(ack.p.head->cmd, 0x42);
            csBeginRead(&ack.p);
            CodInt32 echoed = -1;
            CodChar* data = nullptr;
            ASSERT_EQ(csReadInt32(&ack.p, &echoed), 0);
            EXPECT_EQ(echoed, (CodInt32)bodySize);
            ASSERT_EQ(csReadData(&ack.p, bodySize, &data), 0);
            EXPECT_EQ(std::string(data, bodySize), body);
            EXPECT_EQ(csReadEOF(&ack.p), 0);
        }
    }
}

TEST_F(LinkIoTest, HeadSizesRefusedBeforeTheBody)
{
    // Heads announcing 7 bytes, and one byte more than the buffer; the body bytes behind them
    // must stay unread.
    struct Case {
        CodUint32 size;
        bool swap;
    };
    // The smallest packet is its 8-byte head and the buffer holds 64, so 7 and 65 lie just outside
    // the range. 0xFFFFFFFF would be -1 if the size were taken as signed.
    const Case cases[] = {{7, false}, {0, false}, {65, false}, {65, true}, {0xFFFFFFFF, false}};
    for (const Case& c : cases) {
        loopback::Listener listener(AF_INET);
        Gate done;
        loopback::Peer peer(listener, [&c, &done](int fd) {
            // Swapped here so that the link, which swaps again, sees the size of the case: 65 is
            // 0x41 and travels as 0x41000000.
            uint32_t size = c.swap ? __builtin_bswap32(c.size) : c.size;
            unsigned char bytes[12] = {0, 0, 0, 0, 1, 0, 0, 0, 'b', 'o', 'd', 'y'};
            memcpy(bytes, &size, 4);
            loopback::writeAll(fd, bytes, sizeof(bytes));
            // Keeps the connection open, so the receive can fail only because of the size and not
            // because the peer closed.
            done.wait();
        });
        OpenLink link;
        ASSERT_TRUE(connect(tcpUrl(listener), link));
        link->diffEndian = c.swap;
        TestPacket ack(64);
        EXPECT_EQ(link->recvPacket(&link.link, &ack.p), -1) << c.size;
        expectError(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, incorrect packet head size");
        char rest[4];
        // Reading exactly "body" proves that the refused receive consumed the 8 bytes of the head
        // and no more, and that the link still works.
        ASSERT_EQ(link->recvBytes(&link.link, rest, 4), 0);
        EXPECT_EQ(std::string(rest, 4), "body");
        done.open();
    }
}

TEST_F(LinkIoTest, SendRefusesHeadsBeyondTheBuffer)
{
    loopback::Listener listener(AF_INET);
    loopback::Peer peer(listener, [](int fd) { loopback::answerPackets(fd, 64); });
    OpenLink link;
    ASSERT_TRUE(connect(tcpUrl(listener), link));
    TestPacket req(16);
    // Written straight into the head: 17 is one byte beyond the 16-byte buffer, and the 4 below is
    // less than the head itself.
    req.p.head->size = 17;
    EXPECT_EQ(link->sendPacket(&link.link, &req.p), -1);
    expectError(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, incorrect packet head size");
    req.p.head->size = 4;
    EXPECT_EQ(link->sendPacket(&link.link, &req.p), -1);
    codCleanError();
}

TEST_F(LinkIoTest, PeerClosing)
{
    // Closing at once, after half a head, and after a head whose body never comes.
    const std::vector<std::string> sent = {"", std::string("\x10\0\0", 3), std::string("\x10\0\0\0\1\0\0\0ab", 10)};
    // \x10 announces 16 bytes. The second case stops after 3 of the 8 head bytes, the third after
    // the head and 2 of the 8 body bytes. Lengths are passed explicitly because the strings
    // contain zero bytes.
    for (const std::string& bytes : sent) {
        loopback::Listener listener(AF_INET);
        loopback::Peer peer(listener, [&bytes](int fd) { loopback::writeAll(fd, bytes.data(), bytes.size()); });
        OpenLink link;
        ASSERT_TRUE(connect(tcpUrl(listener), link));
        TestPacket ack(64);
        EXPECT_EQ(link->recvPacket(&link.link, &ack.p), -1);
        expectError(ERR_CMM_CONNECT_CLOSED, "connection is closed");
    }
}

TEST_F(LinkIoTest, SendingToAClosedPeer)
{
    loopback::Listener listener(AF_INET);
    loopback::Peer peer(listener, [](int) {});
    OpenLink link;
    ASSERT_TRUE(connect(tcpUrl(listener), link));
    CodBool closed = COD_FALSE;
    // A close by the peer makes the socket readable, so this waits until the close has arrived
    // before anything is sent.
    ASSERT_EQ(link->waitForRecv(&link.link, 10000, &closed), 0);
    std::vector<char> block(1 << 16);
    CodResult r = 0;
    // The first sends may still succeed, because the kernel accepts bytes until the peer's reset
    // arrives. The loop therefore goes on until one fails, for at most 100 blocks of 64 KiB.
    for (int i = 0; i < 100 && r == 0; i++) {
        r = link->sendBytes(&link.link, block.data(), (CodUint32)block.size());
    }
    EXPECT_EQ(r, -1);
    CodError code = codGetErrorCode();
    // Which code appears depends on how the system reports the broken connection at that moment,
    // so both are accepted.
    EXPECT_TRUE(code == ERR_CMM_CONNECT_CLOSED || code == ERR_CMM_SEND_FAIL) << codGetLastErrorMsg();
    codCleanError();
}

TEST_F(LinkIoTest, SilenceEndsTheWaitAfterTheTimeout)
{
    loopback::Listener listener(AF_INET);
    Gate done;
    loopback::Peer peer(listener, [&done](int fd) {
        loopback::writeAll(fd, "\x20\0\0\0\1\0\0\0abc", 11);  // a 32-byte packet cut short
        done.wait();
    });
    // A copy, so the shared defaults stay unchanged for other tests.
    SocketAttr attr = gDefaultSocketAttr;
    attr.defaultTimeout = 1;
    OpenLink link;
    ASSERT_TRUE(connectWith(listener.port(), attr, link));
    TestPacket ack(64);
    Clock::time_point start = Clock::now();
    EXPECT_EQ(link->recvPacket(&link.link, &ack.p), -1);
    // The bound lies a little under the full second to allow for coarse timers; it still catches a
    // receive that gives up at once.
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(900)) << "the link bears a second of silence";
    expectError(ERR_CMM_SOCKET_TIMEOUT, "recv packet timeout");
    done.open();
}

TEST_F(LinkIoTest, ProgressRestartsTheTimeout)
{
    loopback::Listener listener(AF_INET);
    loopback::Peer peer(listener, [](int fd) {
        // 16 bytes, one every 250 ms: four seconds in all, never a second of silence.
        const char packet[16] = {16, 0, 0, 0, 9, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8};
        for (char b : packet) {
            std::this_thread::sleep_for(std::chrono::milliseconds(250));
            loopback::writeAll(fd, &b, 1);
        }
        // Blocks until the link closes, so the peer does not end the connection while the packet
        // is being read. The link is declared after the peer and is therefore destroyed first.
        char drain;
        loopback::readAll(fd, &drain, 1);
    });
    SocketAttr attr = gDefaultSocketAttr;
    attr.defaultTimeout = 1;
    OpenLink link;
    ASSERT_TRUE(connectWith(listener.port(), attr, link));
    TestPacket ack(64);
    // With a time-out of 1 second and a transfer of about 4, this succeeds only if each arriving
    // byte starts the count anew.
    ASSERT_EQ(link->recvPacket(&link.link, &ack.p), 0) << codGetLastErrorMsg();
    EXPECT_EQ(ack.p.head->cmd, 9);
}

TEST_F(LinkIoTest, SendTimeoutWhenThePeerStopsReading)
{
    loopback::Listener listener(AF_INET);
    Gate done;
    loopback::Peer peer(listener, [&done](int) { done.wait(); });
    SocketAttr attr = gDefaultSocketAttr;
    attr.defaultTimeout = 1;
    OpenLink link;
    ASSERT_TRUE(connectWith(listener.port(), attr, link));
    // 128 MiB are far more than socket buffers usually hold, so with a peer that reads nothing the
    // send must stall.
    std::vector<char> big(128 << 20);
    EXPECT_EQ(link->sendBytes(&link.link, big.data(), (CodUint32)big.size()), -1);
    expectError(ERR_CMM_SOCKET_TIMEOUT, "tcp send timeout");
    done.open();
}

// Steers countingCheck: failAt is the number of the first call that fails, and record tells
// whether that failure also raises an error.
struct CheckState {
    int calls = 0;
    int failAt = 3;
    bool record = true;
};

CodResult countingCheck(CodPointer ctx)
{
    auto* state = static_cast<CheckState*>(ctx);
    // The count goes up before the comparison, so with failAt 3 the calls 1 and 2 return 0 and the
    // third fails.
    if (++state->calls < state->failAt) {
        return 0;
    }
    if (state->record) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "cancelled");
    }
    return -1;
}

TEST_F(LinkIoTest, TheOwnersCheckEndsAWaitWithoutTimeout)
{
    loopback::Listener listener(AF_INET);
    Gate done;
    loopback::Peer peer(listener, [&done](int) { done.wait(); });
    OpenLink link;
    ASSERT_TRUE(connect(tcpUrl(listener), link));
    ASSERT_EQ(link->tcp.timeout, 0) << "no time-out: only the check ends the wait";
    CheckState state;
    link->checkCtx = &state;
    link->checkMethod = countingCheck;
    char buf[8];
    EXPECT_EQ(link->recvBytes(&link.link, buf, sizeof(buf)), -1);
    // The wait asks the check again and again while nothing arrives, and it stops at the first
    // failure without a further call.
    EXPECT_EQ(state.calls, 3);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: cancelled");

    // The count starts at 1, so the next call makes it 2 and fails at once, this time without
    // raising an error. The link must then supply one itself, so that no failure leaves the record
    // empty.
    state = CheckState{1, 1, false};
    EXPECT_EQ(link->recvBytes(&link.link, buf, sizeof(buf)), -1);
    expectError(ERR_CMM_INTERNAL_ERROR, "internal error: error code unset");

    link->checkMethod = nullptr;
    // The peer is still connected, so the error comes from this flag alone. It must be tested
    // before waiting: with neither a time-out nor a check, the receive would otherwise block until
    // the peer's gate gives up.
    link->connected = COD_FALSE;
    EXPECT_EQ(link->recvBytes(&link.link, buf, sizeof(buf)), -1);
    expectError(ERR_CMM_CONNECT_CLOSED, "connection is closed");
    done.open();
}

TEST_F(LinkIoTest, WaitsReportReadiness)
{
    loopback::Listener listener(AF_INET);
    Gate sent;
    Gate done;
    loopback::Peer peer(listener, [&](int fd) {
        sent.wait();
        loopback::writeAll(fd, "x", 1);
        done.wait();
    });
    OpenLink link;
    ASSERT_TRUE(connect(tcpUrl(listener), link));
    // Starts as true, so the false below shows that the call wrote its answer.
    CodBool ready = COD_TRUE;
    // A wait of 0 only looks and returns. The peer is held at its gate, so nothing can be
    // readable, while the empty send buffer makes the link ready to send.
    ASSERT_EQ(link->waitForRecv(&link.link, 0, &ready), 0);
    EXPECT_FALSE(ready);
    ASSERT_EQ(link->waitForSend(&link.link, 0, &ready), 0);
    EXPECT_TRUE(ready);
    sent.open();
    ASSERT_EQ(link->waitForRecv(&link.link, 10000, &ready), 0);
    EXPECT_TRUE(ready);
    done.open();
}

// A single receive as the socket's mode gives it: nothing at once on a non-blocking socket, a wait
// of the receive time-out on a blocking one, then what came, and the peer's close as an error.
TEST_F(LinkIoTest, SingleReceivesInEitherMode)
{
    loopback::Listener listener(AF_INET);
    Gate sent;
    Gate done;
    loopback::Peer peer(listener, [&](int fd) {
        sent.wait();
        loopback::writeAll(fd, "abc", 3);
        done.wait();
    });
    OpenLink link;
    ASSERT_TRUE(connect(tcpUrl(listener), link));
    char buf[16];
    // A connected link starts out non-blocking, so this returns 0 at once while the peer is still
    // held.
    EXPECT_EQ(tcpRecvSome(&link.link, buf, sizeof(buf)), 0);
    // A time-out above 0 clears O_NONBLOCK, and 0 sets it again further down.
    ASSERT_EQ(tcpSetBlockingRecv(&link.link.tcp, 20), 0);
    EXPECT_EQ(fcntl(link.link.tcp.fd, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(tcpRecvSome(&link.link, buf, sizeof(buf)), 0) << "the receive time-out passes without bytes";
    sent.open();
    CodInt64 n = 0;
    // A result of 0 means only that nothing came within the time-out, so the receive is repeated
    // until the bytes arrive or 500 tries are used up.
    for (int i = 0; i < 500 && n == 0; i++) {
        n = tcpRecvSome(&link.link, buf, sizeof(buf));
    }
    ASSERT_EQ(n, 3);
    EXPECT_EQ(std::string(buf, 3), "abc");
    // recv also returns 0 for an empty buffer, and that must not be mistaken for the peer's close,
    // which is reported as -1.
    EXPECT_EQ(tcpRecvSome(&link.link, buf, 0), 0);
    ASSERT_EQ(tcpSetBlockingRecv(&link.link.tcp, 0), 0);
    EXPECT_NE(fcntl(link.link.tcp.fd, F_GETFL) & O_NONBLOCK, 0);
    // Lets the peer return and close. The loop below skips the results of 0 that may come before
    // the close arrives.
    done.open();
    ASSERT_EQ(tcpSetBlockingRecv(&link.link.tcp, 20), 0);
    n = 0;
    for (int i = 0; i < 500 && n == 0; i++) {
        n = tcpRecvSome(&link.link, buf, sizeof(buf));
    }
    EXPECT_EQ(n, -1);
    expectError(ERR_CMM_CONNECT_CLOSED, "connection is closed");
}

TEST_F(LinkIoTest, ByteVectors)
{
    loopback::Listener listener(AF_INET);
    loopback::Peer peer(listener, [](int fd) {
        char buf[64];
        if (loopback::readAll(fd, buf, 11)) {
            loopback::writeAll(fd, buf, 11);
        }
    });
    OpenLink link;
    ASSERT_TRUE(connect(tcpUrl(listener), link));
    char a[] = "abc";
    char b[] = "";
    char c[] = "defghijk";
    // The empty vector in the middle must be passed over without ending the send: 3 + 0 + 8 make
    // the 11 bytes the peer waits for.
    CsIov out[] = {{a, 3}, {b, 0}, {c, 8}};
    ASSERT_EQ(link->sendIoVec(&link.link, out, 3), 0);
    char x[5] = {};
    char y[6] = {};
    // Cut into 5 and 6 instead of 3 and 8, since the receiver's vectors need not match the
    // sender's.
    CsIov in[] = {{x, 5}, {y, 6}};
    ASSERT_EQ(link->recvIoVec(&link.link, in, 2), 0);
    EXPECT_EQ(std::string(x, 5) + std::string(y, 6), "abcdefghijk");
}

// An encrypted session of the tests: every byte turned with 0x5A on the way.
struct FakeSession {
    // The hooks are plain functions without an object of their own, so what they count is static
    // and shared by all tests of the suite. The counters are atomic.
    static inline std::atomic<int> writes{0};
    static inline std::atomic<int> reads{0};
    static inline std::atomic<int> ended{0};
    static inline bool pendingBytes = false;

    // A link counts as encrypted as soon as sslLink is set; the hooks compare the pointer with
    // null and never follow it.
    static CodBool hasSession(const CsLink* link) { return link->tcps.sslLink != nullptr; }
    // Turns a copy, since the caller's buffer is const. MSG_NOSIGNAL makes a closed connection an
    // error result instead of a SIGPIPE that would end the process.
    static CodInt32 write(CsLink* link, const void* buf, CodUint32 size)
    {
        writes++;
        std::string turned(static_cast<const char*>(buf), size);
        for (char& ch : turned) {
            ch ^= 0x5A;
        }
        return (CodInt32)send(link->tcp.fd, turned.data(), size, MSG_NOSIGNAL);
    }
    // Applying the same XOR a second time restores the byte. With n at 0 or -1 the loop does not
    // run, and the result is passed on as recv gave it.
    static CodInt32 read(CsLink* link, void* buf, CodUint32 size)
    {
        reads++;
        ssize_t n = recv(link->tcp.fd, buf, size, 0);
        for (ssize_t i = 0; i < n; i++) {
            static_cast<char*>(buf)[i] ^= 0x5A;
        }
        return (CodInt32)n;
    }
    static CodBool pending(CsLink*) { return pendingBytes; }
    // Clears the pointer, so hasSession is false afterwards and a second disconnect finds no
    // session. The socket is left to the caller.
    static void disconnect(CsLink* link)
    {
        ended++;
        link->tcps.sslLink = nullptr;
    }
};

class SessionTest : public LinkTest {
protected:
    // Installs the hooks and resets the counters, which would otherwise carry over from an earlier
    // test in the same process.
    void SetUp() override
    {
        LinkTest::SetUp();
        CsTlsOps ops = {FakeSession::hasSession, FakeSession::write, FakeSession::read, FakeSession::pending,
                        FakeSession::disconnect, nullptr};
        csSetTlsOps(&ops);
        FakeSession::writes = 0;
        FakeSession::reads = 0;
        FakeSession::ended = 0;
        FakeSession::pendingBytes = false;
    }
    // Links declared in a test body are destroyed before this runs, so the hooks are still
    // installed while those links close.
    void TearDown() override
    {
        csSetTlsOps(nullptr);
        LinkTest::TearDown();
    }
};

TEST_F(SessionTest, EncryptedLinksGoThroughTheSession)
{
    loopback::Listener listener(AF_INET);
    loopback::Peer peer(listener, [](int fd) {
        // The peer speaks the turned bytes: a 9-byte packet in, an 8-byte answer out.
        unsigned char in[9];
        if (loopback::readAll(fd, in, 9)) {
            // Each byte is the wanted value XOR 0x5A: size 8 first, then zeros. in[8] is the
            // request's body byte, still turned, so 0x33 arrives as 0x69, goes back unchanged as
            // the command byte and is read as 0x33.
            unsigned char out[8] = {8 ^ 0x5A, 0x5A, 0x5A, 0x5A, in[8], 0x5A, 0x5A, 0x5A};
            loopback::writeAll(fd, out, 8);
        }
        char drain;
        loopback::readAll(fd, &drain, 1);
    });
    OpenLink link;
    ASSERT_TRUE(connect(tcpUrl(listener), link));
    int marker = 0;
    // The connection is made as plain TCP; the kind and the session are set only now, before the
    // first packet.
    link->type = CS_LINK_TCPS;
    link->tcps.sslLink = &marker;
    TestPacket req(64);
    // One byte after the 8-byte head gives the 9 bytes for which the peer waits.
    ASSERT_TRUE(csPutInt8(&req.p, 0x33));
    csEndWrite(&req.p);
    ASSERT_EQ(link->sendPacket(&link.link, &req.p), 0);
    TestPacket ack(64);
    ASSERT_EQ(link->recvPacket(&link.link, &ack.p), 0) << codGetLastErrorMsg();
    EXPECT_EQ(ack.p.head->size, 8U);
    EXPECT_EQ(ack.p.head->cmd, 0x33) << "both ways through the session";
    EXPECT_GE(FakeSession::writes.load(), 1);
    EXPECT_GE(FakeSession::reads.load(), 1);

    FakeSession::pendingBytes = true;
    CodBool ready = COD_FALSE;
    // The answer has been read completely and the wait is 0, so only the pending hook can make the
    // link ready.
    ASSERT_EQ(link->waitForRecv(&link.link, 0, &ready), 0);
    EXPECT_TRUE(ready) << "decrypted bytes in the session count without a poll";

    // Called here so that its effects can be checked; the destructor of OpenLink calls it once
    // more on a link that is already closed.
    csDisconnect(&link.link);
    EXPECT_EQ(FakeSession::ended.load(), 1);
    EXPECT_EQ(link->tcp.fd, -1);
    EXPECT_FALSE(link->connected);
}

TEST_F(SessionTest, PlainLinksAndLinksWithoutSessionStayPlain)
{
    loopback::Listener listener(AF_INET);
    loopback::Peer peer(listener, [](int fd) { loopback::answerPackets(fd, 64); });
    OpenLink link;
    ASSERT_TRUE(connect(tcpUrl(listener), link));
    link->type = CS_LINK_TCPS;  // kind 4, but no session yet
    // The peer understands only plain bytes, so the right answer shows that none were turned; kind
    // and session are both needed for the hooks.
    EXPECT_EQ(exchange(&link.link, 4), 4);
    EXPECT_EQ(FakeSession::writes.load(), 0);
}

TEST_F(SessionTest, DuplicateOfAnEncryptedLinkIsPlainTcp)
{
    loopback::Listener listener(AF_INET);
    // Two peers, because the duplicate opens a connection of its own. Both behave alike, so it
    // does not matter which one gets which link.
    loopback::Peer first(listener, [](int fd) { loopback::answerPackets(fd, 64); });
    loopback::Peer second(listener, [](int fd) { loopback::answerPackets(fd, 64); });
    OpenLink source;
    OpenLink copy;
    ASSERT_TRUE(connect(tcpUrl(listener), source));
    int marker = 0;
    source->type = CS_LINK_TCPS;
    source->tcps.sslLink = &marker;
    // Both session pointers are set, so a duplicate that simply copied the link's fields would be
    // noticed below.
    source->tcps.tlcpConn = &marker;
    ASSERT_EQ(csDupLink(&source.link, &copy.link), 0);
    EXPECT_EQ(copy->type, CS_LINK_TCP);
    EXPECT_EQ(copy->tcps.sslLink, nullptr) << "the session stays with the source";
    EXPECT_EQ(copy->tcps.tlcpConn, nullptr);
    EXPECT_EQ(tcpGetRemotePort(&copy.link), listener.port());
    // Receiving on a link that is not marked connected fails at once, so the mark must be there
    // before the exchange.
    copy->connected = COD_TRUE;
    EXPECT_EQ(exchange(&copy.link, 6), 6);
    EXPECT_EQ(FakeSession::writes.load(), 0);
    // Takes the marker away before source goes out of scope, so that closing it ends no session.
    source->tcps.sslLink = nullptr;
}

}  // namespace
