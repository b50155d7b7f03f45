// Opening, duplicating and closing links over TCP on loopback and over local sockets, with the
// socket settings they get and the errors of addresses nobody answers on.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

#include "cs/oxi_tcp_internal.h"
#include "infra/cs/link_fixture.h"
#include "infra/temp_dir.h"

namespace {

// The value starts at -1, so a getsockopt that fails and writes nothing returns a number that none
// of the tests expect. EXPECT rather than ASSERT is needed because the function returns a value.
int intOption(int fd, int level, int name)
{
    int value = -1;
    socklen_t len = sizeof(value);
    EXPECT_EQ(getsockopt(fd, level, name, &value, &len), 0);
    return value;
}

// O_NONBLOCK is a status flag of the open socket and is read with F_GETFL, whereas FD_CLOEXEC
// belongs to the descriptor and needs F_GETFD, as the tests below do.
bool nonBlocking(int fd)
{
    return (fcntl(fd, F_GETFL) & O_NONBLOCK) != 0;
}

class LinkOpenTest : public LinkTest {};

TEST_F(LinkOpenTest, TcpLinkWithDefaultSettings)
{
    loopback::Listener listener(AF_INET);
    ASSERT_TRUE(listener.ok());
    // The peer uses the listener, so it is declared after it: locals are destroyed in reverse
    // order and the peer goes first.
    loopback::Peer peer(listener, [](int fd) { loopback::answerPackets(fd, 1024); });
    OpenLink link;
    // A check that is not null is planted first, so a null pointer after the connect can only have
    // been written by the connect.
    link->checkMethod = [](CodPointer) -> CodResult { return -1; };
    ASSERT_TRUE(connect(tcpUrl(listener), link));
    EXPECT_EQ(link->type, CS_LINK_TCP);
    EXPECT_TRUE(link->connected);
    EXPECT_EQ(link->checkMethod, nullptr) << "a connect clears the owner's check";
    EXPECT_EQ(link->sendPacket, tcpSendPacket);
    EXPECT_EQ(link->recvIoVec, tcpRecvIoVec);
    EXPECT_EQ(tcpGetRemotePort(&link.link), listener.port());
    EXPECT_EQ(link->tcp.remote.family, AF_INET);
    EXPECT_EQ(link->tcp.timeout, 0);

    int fd = link->tcp.fd;
    EXPECT_TRUE(nonBlocking(fd));
    EXPECT_EQ((fcntl(fd, F_GETFD) & FD_CLOEXEC), FD_CLOEXEC);
    // Together these settings give up on a silent peer after about 120 + 3 * 10 = 150 seconds: 120
    // idle, then three probes 10 seconds apart.
    EXPECT_EQ(intOption(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 120);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 10);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 3);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 1);
    struct linger linger = {};
    socklen_t len = sizeof(linger);
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_LINGER, &linger, &len), 0);
    EXPECT_EQ(linger.l_onoff, 1);
    EXPECT_EQ(linger.l_linger, 3);
    struct timeval tv = {};
    // getsockopt writes the size it used back into len, which now holds the size of the linger
    // struct. Without this reset a larger timeval would be cut short.
    len = sizeof(tv);
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
    EXPECT_EQ(tv.tv_sec, 100);

    // Two exchanges with different values show that the link stays usable after the first, and
    // that the second answer is not the first one read again.
    EXPECT_EQ(exchange(&link.link, 0x11), 0x11);
    EXPECT_EQ(exchange(&link.link, 0x12), 0x12);

    // With linger on and a time of 0, closing drops unsent data and resets the connection instead
    // of waiting up to the 3 seconds set by the connect.
    tcpSetNoLinger(&link->tcp);
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_LINGER, &linger, &len), 0);
    EXPECT_EQ(linger.l_linger, 0);
    csDisconnect(&link.link);
    EXPECT_EQ(link->tcp.fd, -1);
    EXPECT_FALSE(link->connected);
    EXPECT_EQ(codGetErrorCode(), 0U);
}

TEST_F(LinkOpenTest, OtherTcpUrls)
{
    // An empty host is the loopback address; IPv6 in brackets; a host name.
    struct Case {
        // The family serves twice: the listener is opened with it, and the connected link must
        // report it as its remote family.
        int family;
        std::string prefix;
    };
    const Case cases[] = {{AF_INET, ":"}, {AF_INET6, "[::1]:"}, {AF_INET, "localhost:"}, {AF_INET6, "::1:"}};
    for (const Case& c : cases) {
        loopback::Listener listener(c.family);
        ASSERT_TRUE(listener.ok());
        loopback::Peer peer(listener, [](int fd) { loopback::answerPackets(fd, 64); });
        OpenLink link;
        std::string url = c.prefix + std::to_string(listener.port());
        if (c.prefix == "::1:") {
            // Without brackets the host ends at the first ":".
            EXPECT_FALSE(connect(url, link));
            // This failure is expected and its error is not examined, so it is cleared before the
            // next connect.
            codCleanError();
            // The bracketed form of the same address and port does connect. That shows the
            // listener was reachable all along, and it gives the peer a connection to serve.
            OpenLink unblock;
            ASSERT_TRUE(connect("[::1]:" + std::to_string(listener.port()), unblock));
            continue;
        }
        ASSERT_TRUE(connect(url, link));
        EXPECT_EQ(link->tcp.remote.family, c.family) << url;
        EXPECT_EQ(exchange(&link.link, 7), 7) << url;
    }
}

TEST_F(LinkOpenTest, SettingsOfTheCaller)
{
    loopback::Listener listener(AF_INET);
    loopback::Peer peer(listener, [](int fd) { loopback::answerPackets(fd, 64); });
    // The test changes a copy, so the shared defaults stay as they are for the other tests. The
    // checked values differ from the defaults 120, 10, 3 and 1, so finding them on the socket
    // proves they came from the caller.
    SocketAttr attr = gDefaultSocketAttr;
    attr.keepIdle = 30;
    attr.keepIntvl = 5;
    attr.keepCount = 7;
    attr.nodelay = 0;
    attr.lingerOn = 0;
    attr.defaultTimeout = 9;
    // The local end is bound to this address before connecting. The link records it, which is why
    // its local family is checked below.
    attr.bindAddr = "127.0.0.1";
    OpenLink link;
    ASSERT_TRUE(connectWith(listener.port(), attr, link));
    int fd = link->tcp.fd;
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPIDLE), 30);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPINTVL), 5);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_KEEPCNT), 7);
    EXPECT_EQ(intOption(fd, IPPROTO_TCP, TCP_NODELAY), 0);
    // The link's timeout is taken from defaultTimeout; with the default settings it was 0.
    EXPECT_EQ(link->tcp.timeout, 9);
    EXPECT_EQ(link->tcp.attr.keepCount, 7);
    EXPECT_EQ(link->tcp.local.family, AF_INET);
    EXPECT_EQ(exchange(&link.link, 1), 1);

    // 300 does not fit in one byte of an IPv4 address, so the text cannot be parsed and the
    // attempt ends with no socket left in the link.
    attr.bindAddr = "127.0.0.300";
    OpenLink bad;
    EXPECT_FALSE(connectWith(listener.port(), attr, bad));
    EXPECT_EQ(codGetErrorCode(), (CodError)ERR_CMM_INVALID_IPADDR);
    EXPECT_EQ(bad->tcp.fd, -1);
}

TEST_F(LinkOpenTest, LocalSocketLink)
{
    // Declared first so that it is destroyed last, after the link, peer and listener that use a
    // file inside it.
    TempDir dir;
    std::string path = dir / "s.ipc";
    loopback::Listener listener(AF_UNIX, path);
    ASSERT_TRUE(listener.ok());
    loopback::Peer peer(listener, [](int fd) { loopback::answerPackets(fd, 64); });
    OpenLink link;
    // The prefix is written in lower case here and in upper case in the refusal test; both select
    // a local socket.
    ASSERT_TRUE(connect("uds/" + path, link)) << "the path is all that follows the prefix";
    EXPECT_EQ(link->type, CS_LINK_UDS);
    EXPECT_EQ(link->tcp.remote.family, AF_UNIX);
    // The length is that of the whole sockaddr_un, not of the path in use: 2 bytes of family plus
    // 108 bytes of path make 110.
    EXPECT_EQ(link->tcp.remote.saLen, 110U);
    EXPECT_STREQ(link->tcp.remote.un.sun_path, path.c_str());
    EXPECT_TRUE(nonBlocking(link->tcp.fd));
    EXPECT_EQ(exchange(&link.link, 3), 3);
    // A local socket address has no port, so the answer is 0 rather than an error.
    EXPECT_EQ(tcpGetRemotePort(&link.link), 0);
}

TEST_F(LinkOpenTest, LocalSocketRefusals)
{
    TempDir dir;
    OpenLink link;
    EXPECT_FALSE(connect("UDS/" + (dir / "missing.ipc"), link));
    // The system's part of the message is built with the same codSysErrDesc, so the test does not
    // depend on the wording of one platform.
    std::string expected = "failed to connect socket, " + std::string(codSysErrDesc(ENOENT));
    expectError(ERR_CMM_SOCKET_ERROR, expected.c_str());
    EXPECT_EQ(link->tcp.fd, -1);

    // The path buffer has 108 bytes and one is needed for the closing null, so 107 characters is
    // the longest path that fits. With 108 the copy is refused.
    std::string longPath(108, 'p');
    EXPECT_FALSE(connect("UDS/" + longPath, link));
    expectError(ERR_CMM_COPY_DATA, "source string's length(108) must less than the buffer size(108)");
    EXPECT_EQ(link->tcp.fd, -1);
}

TEST_F(LinkOpenTest, RefusedKindsAndPeers)
{
    // One link goes through all three refusals. This works because a failed connect leaves it
    // without a socket and ready for another attempt.
    OpenLink link;
    EXPECT_FALSE(connect("RDMA/10.0.0.1:5000", link));
    expectError(ERR_CMM_UNSUPPORT_LINK_TYPE, "unsupported link type 3");
    EXPECT_EQ(link->tcp.fd, -1);

    // Loopback answers at once for a port without a listener, so this attempt ends in a refusal
    // and not in a timeout.
    EXPECT_FALSE(connect("127.0.0.1:" + std::to_string(closedPort()), link));
    std::string refused = "failed to connect socket, " + std::string(codSysErrDesc(ECONNREFUSED));
    expectError(ERR_CMM_SOCKET_ERROR, refused.c_str());
    EXPECT_EQ(link->tcp.fd, -1);
    EXPECT_FALSE(link->connected);

    // The brackets are complete but no port follows them. The error quotes the URL as given, and
    // the bracket makes it an IPV6 message.
    EXPECT_FALSE(connect("[::1]", link));
    expectError(ERR_CMM_INVALID_IPADDR, "address [::1] is an invalid IPV6 URL/Ip address/hostname");
}

// The resolver's stand-in: a list of addresses built by the test.
struct FakeResolver {
    // These statics are shared by all tests of the process, so the fixture resets the list and the
    // failure code before each test.
    static inline std::vector<sockaddr_storage> addrs;
    static inline int failWith = 0;
    static inline std::atomic<int> calls{0};

    // It has the shape of getaddrinfo but ignores host, service and hints. The addresses it hands
    // out carry port 0, so the port of the URL has to be filled in by the connecting code.
    static int resolve(const char*, const char*, const addrinfo*, addrinfo** result)
    {
        calls++;
        // A failure returns before anything is allocated and leaves the result pointer untouched,
        // so there is no list to release.
        if (failWith != 0) {
            return failWith;
        }
        addrinfo* head = nullptr;
        // Each node is put in front of the list, so walking backwards keeps the order of addition:
        // for A, B, C the list grows as C, then B C, then A B C.
        for (auto it = addrs.rbegin(); it != addrs.rend(); ++it) {
            auto* ai = new addrinfo{};
            ai->ai_family = it->ss_family;
            ai->ai_socktype = SOCK_STREAM;
            ai->ai_addrlen = it->ss_family == AF_INET ? sizeof(sockaddr_in)
                             : it->ss_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                         : sizeof(sockaddr_un);
            // Allocated as a full sockaddr_storage whatever the family, because release deletes it
            // through that same type.
            ai->ai_addr = reinterpret_cast<sockaddr*>(new sockaddr_storage(*it));
            ai->ai_next = head;
            head = ai;
        }
        *result = head;
        return 0;
    }
    // These nodes come from new, so the list must come back here and not to the system's
    // freeaddrinfo; the two functions are installed as a pair. An empty list is accepted.
    static void release(addrinfo* list)
    {
        while (list != nullptr) {
            // The next pointer is read before its node is deleted.
            addrinfo* next = list->ai_next;
            delete reinterpret_cast<sockaddr_storage*>(list->ai_addr);
            delete list;
            list = next;
        }
    }
};

class ResolverTest : public LinkTest {
protected:
    void SetUp() override
    {
        LinkTest::SetUp();
        FakeResolver::addrs.clear();
        FakeResolver::failWith = 0;
        tcpSetResolver(FakeResolver::resolve, FakeResolver::release);
    }
    void TearDown() override
    {
        // The fake is taken out after each test, so later tests do not get their addresses from
        // it.
        tcpSetResolver(nullptr, nullptr);
        LinkTest::TearDown();
    }
    // Appends one address in the order the connect will try them. For AF_UNIX the text is not
    // read, so it may be null, and the address holds nothing but its family.
    static void add(int family, const char* ip)
    {
        sockaddr_storage ss = {};
        ss.ss_family = (sa_family_t)family;
        if (family == AF_INET) {
            inet_pton(AF_INET, ip, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr);
        } else if (family == AF_INET6) {
            inet_pton(AF_INET6, ip, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr);
        }
        FakeResolver::addrs.push_back(ss);
    }
};

TEST_F(ResolverTest, FallsBackToTheNextAddress)
{
    loopback::Listener listener(AF_INET);
    loopback::Peer peer(listener, [](int fd) { loopback::answerPackets(fd, 64); });
    add(AF_UNIX, nullptr);    // a family links do not speak
    add(AF_INET6, "::1");     // nobody listens there
    add(AF_INET, "127.0.0.1");
    // An older error is planted so that the test can tell restoring from clearing: the two failed
    // attempts must remove their own errors and leave this one, with the stack at the same depth.
    COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "before");
    CodUint32 depth = codGetErrorStackDepth();
    OpenLink link;
    ASSERT_TRUE(connect("db.test:" + std::to_string(listener.port()), link));
    EXPECT_EQ(link->tcp.remote.family, AF_INET);
    EXPECT_EQ(codGetErrorCode(), (CodError)ERR_CMM_INTERNAL_ERROR) << "failed attempts leave no error behind";
    EXPECT_EQ(codGetErrorStackDepth(), depth);
    EXPECT_STREQ(codGetLastErrorMsg(), "internal error: before");
    // The planted error has done its work and is removed before the exchange.
    codCleanError();
    EXPECT_EQ(exchange(&link.link, 5), 5);
}

TEST_F(ResolverTest, LastAttemptsErrorStands)
{
    // The first attempt is refused and the second has an unsupported family. The order matters,
    // because only the error of the last attempt is reported.
    add(AF_INET, "127.0.0.1");
    add(AF_UNIX, nullptr);
    OpenLink link;
    EXPECT_FALSE(connect("db.test:" + std::to_string(closedPort()), link));
    expectError(ERR_CMM_SOCKET_ERROR, "failed to set address family, current address family is not supported");
    EXPECT_EQ(link->tcp.fd, -1);

    FakeResolver::addrs.clear();
    // The number in the message is the resolver's own return code, explained by gai_strerror,
    // although the text calls it errno.
    FakeResolver::failWith = EAI_NONAME;
    EXPECT_FALSE(connect("db.test:1", link));
    std::string expected = "failed to translate host name to address, errno " + std::to_string(EAI_NONAME) +
                           ", error message \"" + gai_strerror(EAI_NONAME) + "\"";
    expectError(ERR_CMM_SOCKET_ERROR, expected.c_str());
}

TEST_F(LinkOpenTest, DuplicatesOpenTheirOwnSocket)
{
    TempDir dir;
    loopback::Listener tcp(AF_INET);
    loopback::Listener uds(AF_UNIX, dir / "d.ipc");
    // The same steps run for both kinds of listener. Both peers run the same handler, so it does
    // not matter which of them serves the original and which the duplicate.
    for (loopback::Listener* listener : {&tcp, &uds}) {
        // Two connections: the original and its duplicate.
        loopback::Peer first(*listener, [](int fd) { loopback::answerPackets(fd, 64); });
        loopback::Peer second(*listener, [](int fd) { loopback::answerPackets(fd, 64); });
        OpenLink source;
        OpenLink copy;
        std::string url = listener == &tcp ? tcpUrl(tcp) : "UDS/" + (dir / "d.ipc");
        ASSERT_TRUE(connect(url, source));
        source->diffEndian = COD_FALSE;
        ASSERT_EQ(csDupLink(&source.link, &copy.link), 0) << codGetLastErrorMsg();
        EXPECT_NE(copy->tcp.fd, source->tcp.fd);
        EXPECT_FALSE(copy->connected) << "its owner marks it after its own greeting";
        EXPECT_EQ(copy->type, source->type);
        EXPECT_FALSE(nonBlocking(copy->tcp.fd)) << "a duplicate gets no settings";
        // The test acts as the owner here and marks the duplicate as connected before using it.
        copy->connected = COD_TRUE;
        // The duplicate talks first and the source afterwards, with different values, so an answer
        // arriving on the wrong socket would be noticed.
        EXPECT_EQ(exchange(&copy.link, 9), 9);
        EXPECT_EQ(exchange(&source.link, 8), 8);
    }
}

TEST_F(LinkOpenTest, DuplicateRefusals)
{
    CsLink source = {};
    // The copy starts zeroed, so its descriptor is 0, a valid number. The -1 expected after the
    // refusal must therefore be written by csDupLink itself.
    CsLink copy = {};
    source.type = CS_LINK_RDMA;
    source.tcp.fd = -1;
    EXPECT_EQ(csDupLink(&source, &copy), -1);
    expectError(ERR_CMM_UNSUPPORT_LINK_TYPE, "unsupported link type 3");
    EXPECT_EQ(copy.tcp.fd, -1);

    // The source was never connected: its type and remote address are enough for the duplicate to
    // get as far as connecting, where the closed port refuses it.
    source.type = CS_LINK_TCP;
    ASSERT_EQ(sockHost2Addr("127.0.0.1", closedPort(), &source.tcp.remote), 0);
    EXPECT_EQ(csDupLink(&source, &copy), -1);
    EXPECT_EQ(codGetErrorCode(), (CodError)ERR_CMM_SOCKET_ERROR);
    // Reading the code does not remove the error, so it is cleared by hand.
    codCleanError();
    EXPECT_EQ(copy.tcp.fd, -1);
}

}  // namespace

namespace {

// A listener whose queue is full: further connects stay in progress.
bool fillQueue(const loopback::Listener& listener, std::vector<int>* fds)
{
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(listener.port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The number of attempts is limited, so a system whose queue never fills ends the loop with
    // false.
    for (int i = 0; i < 64; i++) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        // Stored before the connect, so the caller can close each one. They must stay open until
        // the test is done, because they are what fills the queue.
        fds->push_back(fd);
        if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
            continue;
        }
        // A connect still in progress after 200 ms without becoming writable means the handshake
        // gets no answer, so the queue is full. errno is looked at before poll can change it.
        pollfd p = {fd, POLLOUT, 0};
        if (errno == EINPROGRESS && poll(&p, 1, 200) == 0) {
            return true;
        }
    }
    return false;
}

TEST_F(LinkOpenTest, ConnectWaitEnds)
{
    // The backlog is 0 and no peer is created, so nothing accepts and the queue stays full once it
    // has been filled.
    loopback::Listener listener(AF_INET, std::string(), 0);
    std::vector<int> fds;
    bool full = fillQueue(listener, &fds);
    if (full) {
        OpenLink link;
        link->fastConnect = COD_TRUE;
        EXPECT_FALSE(connect(tcpUrl(listener), link));
        expectError(ERR_CMM_SOCKET_TIMEOUT, "connect to server timeout");
        EXPECT_EQ(link->tcp.fd, -1);
    }
    // The sockets are closed before the skip, because GTEST_SKIP returns from the test.
    for (int fd : fds) {
        close(fd);
    }
    if (!full) {
        GTEST_SKIP() << "this system's listen queue never fills";
    }
}

}  // namespace

namespace {

TEST_F(LinkOpenTest, SettingFailuresNameTheSetting)
{
    TcpLink closed = {};
    // With a descriptor of -1 each system call fails with EBADF, so the message names the first
    // setting that was tried.
    closed.fd = -1;
    closed.remote.family = AF_INET;
    std::string badFd = codSysErrDesc(EBADF);
    // Null settings stand for the defaults, as the idle time of 120 recorded below shows.
    EXPECT_EQ(tcpSetNetworkAttr(&closed, nullptr), -1);
    expectError(ERR_CMM_SET_SOCKET, ("failed to set send_buffer_size, " + badFd).c_str());
    EXPECT_EQ(closed.timeout, 0) << "the settings are taken before the first step";
    EXPECT_EQ(closed.attr.keepIdle, 120);
    EXPECT_EQ(tcpSetIoTimeout(&closed, 5), -1);
    expectError(ERR_CMM_SET_SOCKET, ("failed to set send_timeout, " + badFd).c_str());
    tcpSetNoLinger(&closed);  // nothing to do, nothing recorded
    EXPECT_EQ(codGetErrorCode(), 0U);

    TcpLink fresh = {};
    fresh.fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fresh.fd, 0);
    EXPECT_EQ(tcpBindLocalAddr(&fresh, "192.0.2.1"), -1) << "not an address of this machine";
    expectError(ERR_CMM_SOCKET_ERROR, ("failed to bind socket, " + std::string(codSysErrDesc(EADDRNOTAVAIL))).c_str());
    EXPECT_EQ(tcpBindLocalAddr(&fresh, nullptr), 0);
    EXPECT_EQ(fresh.local.family, 0) << "cleared";
    ASSERT_EQ(tcpBindLocalAddr(&fresh, "127.0.0.1"), 0);
    // The kernel is asked for the bound address, so the check does not rest on what the link
    // recorded.
    sockaddr_in bound = {};
    socklen_t len = sizeof(bound);
    ASSERT_EQ(getsockname(fresh.fd, reinterpret_cast<sockaddr*>(&bound), &len), 0);
    EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    close(fresh.fd);
}

}  // namespace
