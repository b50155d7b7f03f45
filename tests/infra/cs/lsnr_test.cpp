// Listeners against real sockets: items and their errors, the poll thread handing accepted links
// to the callbacks, silent accept failures, and stopping.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>

#include "cs/oxi_lsnr.h"
#include "infra/cs/link_fixture.h"
#include "infra/temp_dir.h"
#include "support/loopback_peer.h"

namespace {

// The links the callbacks were given, copied as an owner would, with the index of the item.
class Accepted {
public:
    // The link is held by value, so whoever takes the entry also takes over its socket and has to
    // disconnect it.
    struct Entry {
        int item;
        CsLink link;
    };
    // Runs on the listener's poll thread while the test waits in next, so the entry is added under
    // the lock. The data pointer leads back to the collector and the item through the tag.
    static CodResult onAccept(CsLink* link, CodPointer data)
    {
        auto* tag = static_cast<Tag*>(data);
        std::lock_guard<std::mutex> lock(tag->owner->mutex_);
        tag->owner->entries_.push_back({tag->item, *link});
        tag->owner->changed_.notify_all();
        return 0;
    }
    // A callback receives a single data pointer, so the collector and the item index are bundled
    // for it.
    struct Tag {
        Accepted* owner;
        int item;
    };
    // The pointer is kept by the listener item for later callbacks. A deque does not move its
    // elements when one is added at the end, so tags given out earlier stay valid; a vector could
    // move them.
    Tag* tag(int item)
    {
        tags_.push_back({this, item});
        return &tags_.back();
    }
    // The next accepted link, waiting up to 10 s; false when none came.
    bool next(Entry* out)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is tested before waiting and after each wake-up, so an entry that arrived
        // before the call is found and a spurious wake-up does no harm.
        if (!changed_.wait_for(lock, std::chrono::seconds(10), [this] { return !entries_.empty(); })) {
            return false;
        }
        *out = entries_.front();
        entries_.pop_front();
        return true;
    }
    // Lets a test show, once the listener has been stopped, that no link arrived beyond those it
    // took.
    size_t pending()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return entries_.size();
    }
    ~Accepted()
    {
        // Only links that were not taken are left here; those handed out by next are closed by the
        // test that took them.
        for (Entry& e : entries_) {
            csDisconnect(&e.link);
        }
    }

private:
    // Guards the entries, which the poll thread adds and the test thread removes. The tags are
    // added by the test thread alone.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Entry> entries_;
    std::deque<Tag> tags_;
};

// A callback owns the link it is given, so even one with no interest in it has to disconnect it.
// In tests that do not start the listener it only serves as a pointer to compare.
CodResult ignoreAccept(CsLink* link, CodPointer)
{
    csDisconnect(link);
    return 0;
}

// Asks the kernel for the port, which is the only way to learn it when an item was added with port
// 0. The result is in host order, ready for connectTo.
CodUint16 boundPort(const TcpLsnrItem& item)
{
    SocketAddr a{};
    // The length of the larger IPv6 form gives room for either family.
    socklen_t len = sizeof(a.in6);
    getsockname(item.fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.in4.sin_family == AF_INET ? a.in4.sin_port : a.in6.sin6_port);
}

// A blocking client socket connected to the address, or -1.
int connectTo(int family, const std::string& host, CodUint16 port, const std::string& path = "")
{
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage ss{};
    socklen_t len;
    if (family == AF_INET) {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(port);
        inet_pton(AF_INET, host.c_str(), &a->sin_addr);
        len = sizeof(*a);
    } else if (family == AF_INET6) {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(port);
        inet_pton(AF_INET6, host.c_str(), &a->sin6_addr);
        len = sizeof(*a);
    } else {
        auto* a = reinterpret_cast<sockaddr_un*>(&ss);
        a->sun_family = AF_UNIX;
        // The copy stops one byte short and the storage was zeroed, so the path keeps its closing
        // null even when it is cut at 107 characters.
        strncpy(a->sun_path, path.c_str(), sizeof(a->sun_path) - 1);
        len = sizeof(*a);
    }
    // A connect succeeds once the kernel has queued the connection, before the poll thread accepts
    // it. A valid descriptor therefore does not yet mean that the listener kept the link.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// True when the peer closes the socket within 10 s.
bool closedByPeer(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    char c;
    // Both an orderly close and a reset wake the poll; recv then gives 0 or -1. Received data
    // gives 1 and counts as not closed.
    return poll(&p, 1, 10000) == 1 && recv(fd, &c, 1, 0) <= 0;
}

// Each test gets an initialised listener and a thread manager, but no running thread until it
// calls tcpStartLsnr.
class LsnrTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        tcpInit();
        tcpInitLsnr(&lsnr_);
        ASSERT_EQ(codInitThreadManager(&manager_), 0);
    }
    void TearDown() override
    {
        // The poll thread was started through the manager, so the listener is stopped before the
        // manager is closed and destroyed. Tests that have already stopped it are fine, as a
        // second stop changes nothing.
        tcpStopLsnr(&lsnr_);
        codCloseThreadManager(&manager_);
        codDestroyThreadManager(&manager_);
        CleanErrorTest::TearDown();
    }
    TcpLsnr lsnr_;
    CodThreadManager manager_;
};

TEST_F(LsnrTest, InitMarksEverySocketClosed)
{
    // The memory is filled with a pattern, so the values checked below must have been written by
    // the init and cannot be leftover zeros. No socket is open yet, so nothing is lost.
    memset(&lsnr_, 0x5A, sizeof(lsnr_));
    tcpInitLsnr(&lsnr_);
    EXPECT_EQ(lsnr_.count, 0u);
    EXPECT_FALSE(lsnr_.started);
    for (const TcpLsnrItem& item : lsnr_.items) {
        EXPECT_EQ(item.fd, -1);
    }
}

TEST_F(LsnrTest, ItemsOfEveryKindUpToSixteen)
{
    TempDir dir;
    SocketAttr attr = gDefaultSocketAttr;
    attr.sendBufferSize = 65536;
    // The remainder of i picks the kind, so items 0, 1 and 2 are local, IPv4 and IPv6. Sixteen
    // rounds give six local, five IPv4 and five IPv6 items.
    for (int i = 0; i < 16; i++) {
        if (i % 3 == 0) {
            ASSERT_EQ(udsLsnrAdd(&lsnr_, (dir / ("s" + std::to_string(i))).c_str(), ignoreAccept, nullptr), 0)
                << codGetLastErrorMsg();
        } else if (i % 3 == 1) {
            ASSERT_EQ(tcpLsnrAdd(&lsnr_, "127.0.0.1", 0, ignoreAccept, &attr, &attr), 0) << codGetLastErrorMsg();
        } else {
            ASSERT_EQ(tcpLsnrAdd2(&lsnr_, "[::1]:0", ignoreAccept, nullptr), 0) << codGetLastErrorMsg();
        }
    }
    EXPECT_EQ(lsnr_.count, 16u);
    EXPECT_EQ(tcpLsnrAdd(&lsnr_, "127.0.0.1", 0, ignoreAccept, nullptr, nullptr), -1);
    expectError(ERR_CMM_TOO_MANY_TCPLSNR, "tcp listener count 16 exceeds 16");
    EXPECT_EQ(udsLsnrAdd(&lsnr_, (dir / "more").c_str(), ignoreAccept, nullptr), -1);
    expectError(ERR_CMM_TOO_MANY_TCPLSNR, "tcp listener count 16 exceeds 16");
    EXPECT_EQ(lsnr_.count, 16u);
    // The full table is noticed before anything is bound, so no socket file was created for the
    // refused item.
    EXPECT_FALSE(std::filesystem::exists(dir / "more"));

    const TcpLsnrItem& local = lsnr_.items[0];
    EXPECT_STREQ(local.host, "UNIX DOMAIN SOCKET");
    EXPECT_EQ(local.addr.family, AF_UNIX);
    EXPECT_STREQ(local.addr.un.sun_path, (dir / "s0").c_str());
    // An item without settings of its own points at the shared defaults themselves, not at a copy.
    EXPECT_EQ(local.socketAttr, &gDefaultSocketAttr);
    int size = 0;
    socklen_t len = sizeof(size);
    getsockopt(local.fd, SOL_SOCKET, SO_SNDBUF, &size, &len);
    EXPECT_GE(size, 2097152);  // the kernel doubles what it is given, within its limit
    EXPECT_EQ(fcntl(local.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    // Non-blocking matters for the poll thread: if a waiting client has gone by the time of the
    // accept, the call returns instead of holding up the other items.
    EXPECT_EQ(fcntl(local.fd, F_GETFL) & O_NONBLOCK, O_NONBLOCK);

    const TcpLsnrItem& v4 = lsnr_.items[1];
    EXPECT_STREQ(v4.host, "127.0.0.1");
    EXPECT_EQ(v4.addr.family, AF_INET);
    EXPECT_EQ(v4.addr.saLen, 16u);
    // The item keeps the caller's pointer, so the settings must stay alive for as long as the
    // listener uses them.
    EXPECT_EQ(v4.socketAttr, &attr);
    EXPECT_EQ(v4.cbAccept, ignoreAccept);
    EXPECT_EQ(v4.cbData, &attr);
    getsockopt(v4.fd, SOL_SOCKET, SO_RCVBUF, &size, &len);
    // The kernel reports twice the size it was asked for: 65536 becomes 131072.
    EXPECT_EQ(size, 2 * 65536);
    int reuse = 0;
    getsockopt(v4.fd, SOL_SOCKET, SO_REUSEADDR, &reuse, &len);
    EXPECT_NE(reuse, 0);

    const TcpLsnrItem& v6 = lsnr_.items[2];
    EXPECT_STREQ(v6.host, "::1");
    EXPECT_EQ(v6.addr.family, AF_INET6);
    EXPECT_EQ(v6.addr.saLen, 28u);
    EXPECT_EQ(v6.socketAttr, &gDefaultSocketAttr);
}

TEST_F(LsnrTest, PortIsKeptInNetworkOrder)
{
    CodUint16 port;
    {
        // Opened only to be given a port number and closed at the end of the block, so that the
        // port is known and free for the item.
        loopback::Listener gone(AF_INET);
        port = gone.port();
    }
    ASSERT_EQ(tcpLsnrAdd(&lsnr_, "127.0.0.1", port, ignoreAccept, nullptr, nullptr), 0) << codGetLastErrorMsg();
    // On a little-endian machine port 5000, 0x1388, is held as 0x8813 and would read as 34835.
    // Code that shows or compares the field has to convert it first.
    EXPECT_EQ(lsnr_.items[0].port, htons(port));
    EXPECT_EQ(lsnr_.items[0].addr.in4.sin_port, htons(port));
    EXPECT_EQ(boundPort(lsnr_.items[0]), port);
}

TEST_F(LsnrTest, FailedAddsNameTheHostAndLeaveTheSlotFree)
{
    // These two stay open for the whole test, so that adding an item on their ports fails.
    loopback::Listener busy4(AF_INET);
    loopback::Listener busy6(AF_INET6);
    ASSERT_TRUE(busy4.ok() && busy6.ok());
    const std::string p4 = std::to_string(busy4.port());
    const std::string p6 = std::to_string(busy6.port());
    struct Case {
        std::string host;
        CodUint16 port;
        CodError code;
        std::string message;
    };
    // Text that is not an address fails as invalid, including localhost, since items do not
    // resolve names. A valid address that cannot be bound fails with a code for its family, and
    // the IPv6 message puts the host in brackets.
    const Case cases[] = {
        {"localhost", 1, ERR_CMM_INVALID_IPADDR, "address localhost is an invalid IP URL/Ip address/hostname"},
        {"", 1, ERR_CMM_INVALID_IPADDR, "address  is an invalid IP URL/Ip address/hostname"},
        {"10.0.0.300", 1, ERR_CMM_INVALID_IPADDR, "address 10.0.0.300 is an invalid IP URL/Ip address/hostname"},
        {"::g", 1, ERR_CMM_INVALID_IPADDR, "address ::g is an invalid IP URL/Ip address/hostname"},
        {"127.0.0.1", busy4.port(), ERR_CMM_LSNR_FAIL, "failed to create listener, host: 127.0.0.1:" + p4},
        {"::1", busy6.port(), ERR_CMM_LSNR_FAIL_V6, "failed to create listener, ipv6 host: [::1]:" + p6},
        // An address of no interface here cannot be bound.
        {"192.0.2.1", 1, ERR_CMM_LSNR_FAIL, "failed to create listener, host: 192.0.2.1:1"},
    };
    // All cases use the same listener. Each failure must leave the count at 0 and the first slot
    // without a socket, or it would affect the case after it.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(tcpLsnrAdd(&lsnr_, c.host.c_str(), c.port, ignoreAccept, nullptr, nullptr), -1);
        expectError(c.code, c.message.c_str());
        EXPECT_EQ(lsnr_.count, 0u);
        EXPECT_EQ(lsnr_.items[0].fd, -1);
    }
    // This form needs the port inside the text, so an address alone is refused. Its message says
    // IPV4 where the form with a separate port says IP.
    EXPECT_EQ(tcpLsnrAdd2(&lsnr_, "127.0.0.1", ignoreAccept, nullptr), -1);
    expectError(ERR_CMM_INVALID_IPADDR, "address 127.0.0.1 is an invalid IPV4 URL/Ip address/hostname");
    EXPECT_EQ(tcpLsnrAdd2(&lsnr_, ("[::1]:" + p6).c_str(), ignoreAccept, nullptr), -1);
    expectError(ERR_CMM_LSNR_FAIL_V6, ("failed to create listener, ipv6 host: [::1]:" + p6).c_str());
    EXPECT_EQ(lsnr_.count, 0u);
}

TEST_F(LsnrTest, LocalItemReplacesOnlyAnOldSocketFile)
{
    TempDir dir;
    const std::string stale = dir / "stale.sock";
    {
        // Closing a local socket does not delete its file, so leaving the block produces a socket
        // file that nobody listens on.
        loopback::Listener old(AF_UNIX, stale);
        ASSERT_TRUE(old.ok());
    }
    ASSERT_TRUE(std::filesystem::exists(stale));
    // With an empty mask, the 0600 checked below has to come from the add itself. The mask belongs
    // to the whole process, so it is put back right after the call.
    mode_t saved = umask(0);
    EXPECT_EQ(udsLsnrAdd(&lsnr_, stale.c_str(), ignoreAccept, nullptr), 0) << codGetLastErrorMsg();
    umask(saved);
    struct stat st;
    ASSERT_EQ(lstat(stale.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    const std::string plain = dir.write("plain", "keep me");
    // The slash and 107 letters make 108 characters, which leaves no room for the closing null in
    // the 108-byte path.
    const std::string tooLong = "/" + std::string(107, 'p');
    // Sockets still listened on, by another owner or by this listener's own item, are not old: the
    // add fails as a TCP port in use does, and their files stay (same inode) so they stay reachable.
    const std::string other = dir / "other.sock";
    loopback::Listener live(AF_UNIX, other);
    ASSERT_TRUE(live.ok());
    struct Case {
        std::string path;
        int err;
    };
    // A file that is not a socket is treated like an address in use and not replaced. The path
    // called stale fails now because the first item listens on it.
    const Case cases[] = {{plain, EADDRINUSE},     {other, EADDRINUSE},           {stale, EADDRINUSE},
                          {tooLong, ENAMETOOLONG}, {dir / "no/such/dir", ENOENT}, {"", ENOENT}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // Zeroed because lstat writes nothing for a path that does not exist. Both inode numbers
        // are then 0, and equality shows that the failed add created nothing.
        struct stat was {};
        (void)lstat(c.path.c_str(), &was);
        EXPECT_EQ(udsLsnrAdd(&lsnr_, c.path.c_str(), ignoreAccept, nullptr), -1);
        std::string message = "failed to create local listener, path " + c.path + ", " + codSysErrDesc(c.err);
        expectError(ERR_CMM_LOCAL_LSNR_FAIL, message.c_str());
        // The item added first is still there, and the slot after it stays free.
        EXPECT_EQ(lsnr_.count, 1u);
        EXPECT_EQ(lsnr_.items[1].fd, -1);
        struct stat now {};
        (void)lstat(c.path.c_str(), &now);
        EXPECT_EQ(now.st_ino, was.st_ino);
    }
    // An unchanged inode does not rule out that the file was emptied, so its content is read back
    // too.
    std::ifstream in(plain);
    std::string kept;
    std::getline(in, kept);
    EXPECT_EQ(kept, "keep me");
}

TEST_F(LsnrTest, PollThreadHandsEveryAcceptedLinkToItsItem)
{
    TempDir dir;
    Accepted accepted;
    const std::string path = dir / "lsnr.sock";
    // Each tag carries the index its item will get, so the number in an entry shows whether the
    // link reached the callback of the right item.
    ASSERT_EQ(tcpLsnrAdd(&lsnr_, "127.0.0.1", 0, Accepted::onAccept, accepted.tag(0), nullptr), 0);
    ASSERT_EQ(tcpLsnrAdd(&lsnr_, "::1", 0, Accepted::onAccept, accepted.tag(1), nullptr), 0);
    ASSERT_EQ(udsLsnrAdd(&lsnr_, path.c_str(), Accepted::onAccept, accepted.tag(2)), 0);
    ASSERT_EQ(tcpStartLsnr(&lsnr_, &manager_, "LSNR"), 0) << codGetLastErrorMsg();
    EXPECT_TRUE(lsnr_.started);

    struct Client {
        int family;
        const char* host;
        int item;
        LinkType type;
    };
    const Client clients[] = {{AF_INET, "127.0.0.1", 0, CS_LINK_TCP},
                              {AF_INET6, "::1", 1, CS_LINK_TCP},
                              {AF_UNIX, "", 2, CS_LINK_UDS}};
    for (const Client& c : clients) {
        SCOPED_TRACE(c.item);
        const TcpLsnrItem& item = lsnr_.items[c.item];
        // A local socket has no port to look up; it is reached by the path.
        int fd = connectTo(c.family, c.host, c.family == AF_UNIX ? 0 : boundPort(item), path);
        ASSERT_GE(fd, 0);
        Accepted::Entry e;
        ASSERT_TRUE(accepted.next(&e));
        EXPECT_EQ(e.item, c.item);
        CsLink& link = e.link;
        EXPECT_EQ(link.type, c.type);
        EXPECT_TRUE(link.connected);
        // The whole address is compared byte by byte: the link takes the item's address as its
        // local one.
        EXPECT_EQ(memcmp(&link.tcp.local, &item.addr, sizeof(item.addr)), 0);
        EXPECT_EQ(link.tcp.remote.family, item.addr.family);
        // The link points into the listener's item, so the listener has to outlive the links it
        // accepted.
        EXPECT_EQ(link.tcps.sslConfig, &item.sslConfig);
        EXPECT_EQ(link.sendBytes, tcpSendBytes);
        EXPECT_EQ(link.recvIoVec, tcpRecvIoVec);
        EXPECT_EQ(link.tcp.attr.sendBufferSize, gDefaultSocketAttr.sendBufferSize);
        // On Linux an accepted socket does not inherit these flags from the listening one, so they
        // have to be set for each link.
        EXPECT_EQ(fcntl(link.tcp.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        EXPECT_EQ(fcntl(link.tcp.fd, F_GETFL) & O_NONBLOCK, O_NONBLOCK);
        timeval tv{};
        socklen_t len = sizeof(tv);
        getsockopt(link.tcp.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len);
        EXPECT_EQ(tv.tv_sec, 100);
        if (c.family == AF_INET) {
            EXPECT_EQ(link.tcp.remote.in4.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
        }
        // The link talks to the client both ways through its operations.
        ASSERT_EQ(link.sendBytes(&link, "ping", 4), 0) << codGetLastErrorMsg();
        // There is no closing null in this buffer, so the strings below are built with an explicit
        // length of 4.
        char got[4];
        ASSERT_TRUE(loopback::readAll(fd, got, 4));
        EXPECT_EQ(std::string(got, 4), "ping");
        ASSERT_TRUE(loopback::writeAll(fd, "pong", 4));
        ASSERT_EQ(link.recvBytes(&link, got, 4), 0) << codGetLastErrorMsg();
        EXPECT_EQ(std::string(got, 4), "pong");
        csDisconnect(&link);
        close(fd);
    }

    // Read before the stop, which closes the socket and sets the descriptor to -1; afterwards the
    // kernel could not be asked.
    const CodUint16 port = boundPort(lsnr_.items[0]);
    tcpStopLsnr(&lsnr_);
    EXPECT_FALSE(lsnr_.started);
    // Stopping closes the sockets but keeps the count and the hosts of the items.
    EXPECT_EQ(lsnr_.count, 3u);
    for (const TcpLsnrItem& item : lsnr_.items) {
        EXPECT_EQ(item.fd, -1);
    }
    EXPECT_STREQ(lsnr_.items[0].host, "127.0.0.1");
    EXPECT_EQ(connectTo(AF_INET, "127.0.0.1", port), -1);
    tcpStopLsnr(&lsnr_);  // a second stop changes nothing
    EXPECT_EQ(accepted.pending(), 0u);
}

TEST_F(LsnrTest, FailedAcceptClosesThatSocketAndTheThreadGoesOn)
{
    // A keep-alive idle time of 0 is refused by the kernel when applied to the accepted socket.
    SocketAttr bad = gDefaultSocketAttr;
    bad.keepIdle = 0;
    Accepted accepted;
    ASSERT_EQ(tcpLsnrAdd(&lsnr_, "127.0.0.1", 0, Accepted::onAccept, accepted.tag(0), &bad), 0);
    ASSERT_EQ(tcpLsnrAdd(&lsnr_, "127.0.0.1", 0, Accepted::onAccept, accepted.tag(1), nullptr), 0);
    ASSERT_EQ(tcpStartLsnr(&lsnr_, &manager_, "LSNR"), 0);
    // Repeating the pair shows that the failing item is still served after a failure and that its
    // neighbour keeps working in between.
    for (int round = 0; round < 3; round++) {
        int refused = connectTo(AF_INET, "127.0.0.1", boundPort(lsnr_.items[0]));
        // The client's connect succeeds even on the failing item, because the settings are applied
        // only after the kernel has completed the connection. The failure shows as a close.
        ASSERT_GE(refused, 0);
        EXPECT_TRUE(closedByPeer(refused));
        close(refused);
        int fd = connectTo(AF_INET, "127.0.0.1", boundPort(lsnr_.items[1]));
        ASSERT_GE(fd, 0);
        Accepted::Entry e;
        ASSERT_TRUE(accepted.next(&e));
        EXPECT_EQ(e.item, 1);
        csDisconnect(&e.link);
        close(fd);
    }
    // With the listener stopped no more links can arrive, so a count of 0 is final: the refused
    // connections did not reach the callback.
    tcpStopLsnr(&lsnr_);
    EXPECT_EQ(accepted.pending(), 0u);
}

TEST_F(LsnrTest, ItemWithoutCallbackClosesItsConnections)
{
    // With no callback nobody could own the link, so the connection is accepted and then closed;
    // the client sees the end of the stream instead of waiting.
    ASSERT_EQ(tcpLsnrAdd(&lsnr_, "127.0.0.1", 0, nullptr, nullptr, nullptr), 0);
    ASSERT_EQ(tcpStartLsnr(&lsnr_, &manager_, "LSNR"), 0);
    int fd = connectTo(AF_INET, "127.0.0.1", boundPort(lsnr_.items[0]));
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(closedByPeer(fd));
    close(fd);
}

}  // namespace
