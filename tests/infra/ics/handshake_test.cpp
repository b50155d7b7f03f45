// The accepting side's handshake checks over a socket pair, the connecting side's refusal, the
// receive deadline, address texts and the listener kinds.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <net/if.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>

#include "cs/oxi_tcp.h"
#include "ics/ics_handshake.h"
#include "ics_node_host.h"
#include "infra/error_fixture.h"
#include "support/ics_test_link.h"
#include "support/loopback_peer.h"

using icstest::NodeHost;

namespace {

// Checks how two nodes agree on a link or refuse one. The IcsCertify tests call the accepting side
// directly: goodRequest builds a request that passes, a test may alter it, feeds it through a
// SocketPairLink, then looks at the return value, the error and any answer. Several IcsHandshake
// tests run whole NodeHost nodes on loopback, with RawLink or a bare socket as a peer under the
// test's control. Requests and hosts must agree on cluster id, level count and links per level, so
// a changed NodeHost default has to be followed in the hand-built requests.
const char kKnownAddr[] = "127.0.0.1:7001";

class IcsCertify : public CleanErrorTest {
protected:
    // Node 8 gets a 1000 ms receive deadline, short enough for ShortRequestTimesOut to wait out.
    // Version 42 differs from NodeHost's default of 1 and from the request's 5, so an answer
    // carrying it can be told from both.
    IcsCertify()
        : host_(8, [](IcsProfile& p) {
              p.netTimeout = 1000;
              p.startupVersion = 42;
          })
    {
    }

    void SetUp() override
    {
        CleanErrorTest::SetUp();
        // Registers node 7 under the same address that goodRequest claims; the address refusals
        // depend on this match.
        ASSERT_EQ(icsAddNode(host_.mgr, 7, 7, kKnownAddr), 0);
    }

    // A request node 7 would send to node 8 over level 1.
    static IcsMsgHandshake goodRequest()
    {
        IcsMsgHandshake r;
        // Zeroing also leaves the SSL flag out of bits, which agrees with a host whose profile has
        // SSL off.
        memset(&r, 0, sizeof(r));
        r.magicNumber = ICS_HANDSHAKE_REQ_MAGIC;
        memcpy(r.clusterId, "cluster-one-0001", ICS_CLUSTER_ID_SIZE);
        // Level 1 is the last valid one of two levels, and the counts 2 and 1 repeat NodeHost's
        // linkLevels. The three link refusals each break one of these values.
        r.linkLevel = 1;
        r.linkMaxLevel = 2;
        r.linkLevels[0] = 2;
        r.linkLevels[1] = 1;
        r.srcNode = 7;
        r.dstNode = 8;
        r.srcNodeVersion = 5;
        strcpy(r.srcAddr, kKnownAddr);
        return r;
    }

    NodeHost host_;
};

// One altered request. The change is applied to a fresh goodRequest, so a case differs from a
// passing request in a single field.
struct RefusalCase {
    const char* name;
    void (*change)(IcsMsgHandshake&);
    CodUint32 result;
    bool versions;  // the answer carries the local versions
};

}  // namespace

TEST_F(IcsCertify, RefusalsAreAnsweredWithTheirResult)
{
    // The codes are those of the ResultTexts test, so 3 reads as "link setting error". The last
    // case fills srcAddr without a terminating zero and still expects the ordinary address
    // refusal.
    const RefusalCase cases[] = {
        {"magic", [](IcsMsgHandshake& r) { r.magicNumber = ICS_HANDSHAKE_ACK_MAGIC; }, 5, false},
        {"cluster", [](IcsMsgHandshake& r) { r.clusterId[15] ^= 1; }, 1, false},
        {"target", [](IcsMsgHandshake& r) { r.dstNode = 7; }, 2, false},
        {"level count", [](IcsMsgHandshake& r) { r.linkMaxLevel = 3; }, 3, false},
        {"level", [](IcsMsgHandshake& r) { r.linkLevel = 2; }, 3, false},
        {"links per level", [](IcsMsgHandshake& r) { r.linkLevels[1] = 2; }, 3, false},
        {"ssl", [](IcsMsgHandshake& r) { r.bits = ICS_HANDSHAKE_SSL_ON; }, 6, false},
        {"address", [](IcsMsgHandshake& r) { strcpy(r.srcAddr, "127.0.0.1:7002"); }, 4, true},
        {"unterminated address", [](IcsMsgHandshake& r) { memset(r.srcAddr, 'a', sizeof(r.srcAddr)); }, 4, true},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new socket pair for each case keeps unread bytes of an earlier case out of this one.
        SocketPairLink link;
        ASSERT_TRUE(link.ok());
        IcsMsgHandshake req = goodRequest();
        c.change(req);
        ASSERT_TRUE(link.feed(&req, sizeof(req)));
        CodUint16 nodeId = 0;
        CodUint16 level = 0;
        IcsMsgHandshake got;
        ASSERT_EQ(icsLsnrCertify(host_.mgr, &link.slot.cs, &nodeId, &level, &got), -1);
        // For the cluster case, result 1, this gives "failed to handshake, cluster error".
        std::string text = std::string("failed to handshake, ") + icsHandshakeResultText(c.result);
        expectError(ERR_CMM_HANDSHAKE_FAIL, text.c_str());
        IcsMsgHandshakeAck ack;
        ASSERT_TRUE(link.take(&ack, sizeof(ack)));
        EXPECT_EQ(ack.magicNumber, ICS_HANDSHAKE_ACK_MAGIC);
        EXPECT_EQ(ack.result, c.result);
        // The address cases answer with the host's version 42, the others with 0.
        EXPECT_EQ(ack.nodeVersion, c.versions ? 42u : 0u);
        EXPECT_EQ(ack.connVersion, 0u);
    }
}

TEST_F(IcsCertify, GoodRequestPassesWithoutAnAnswerYet)
{
    SocketPairLink link;
    IcsMsgHandshake req = goodRequest();
    strcpy(req.srcAddr, "127.0.0.1:7001");
    ASSERT_TRUE(link.feed(&req, sizeof(req)));
    CodUint16 nodeId = 0;
    CodUint16 level = 0;
    IcsMsgHandshake got;
    ASSERT_EQ(icsLsnrCertify(host_.mgr, &link.slot.cs, &nodeId, &level, &got), 0) << codGetLastErrorMsg();
    // Both values come from the request: srcNode 7 and linkLevel 1.
    EXPECT_EQ(nodeId, 7u);
    EXPECT_EQ(level, 1u);
    EXPECT_TRUE(icsIsNodeActiveOrPending(host_.mgr, 7));
}

TEST_F(IcsCertify, UnknownNodeIsRefusedWithoutAnswerUnlessApproved)
{
    SocketPairLink link;
    IcsMsgHandshake req = goodRequest();
    // SetUp registered node 7 alone and host_ has no approveNode callback, so node 9 fails with an
    // invalid destination error, and the node count must stay at 1.
    req.srcNode = 9;
    ASSERT_TRUE(link.feed(&req, sizeof(req)));
    link.endFeed();
    CodUint16 nodeId = 0;
    CodUint16 level = 0;
    IcsMsgHandshake got;
    ASSERT_EQ(icsLsnrCertify(host_.mgr, &link.slot.cs, &nodeId, &level, &got), -1);
    expectError(ERR_CMM_INVALID_DESTINATION, "invalid destination 9");
    EXPECT_EQ(icsGetNodeNum(host_.mgr), 1u);

    // No node is added to this host. The callback admits node 9 with the known address, and the
    // manager must then hold that node under the address taken from the request.
    NodeHost approving(8, [](IcsProfile& p) {
        p.approveNode = [](CodPointer, CodUint16 id, const CodChar* addr) -> CodBool {
            return id == 9 && strcmp(addr, kKnownAddr) == 0 ? COD_TRUE : COD_FALSE;
        };
    });
    SocketPairLink second;
    ASSERT_TRUE(second.feed(&req, sizeof(req)));
    ASSERT_EQ(icsLsnrCertify(approving.mgr, &second.slot.cs, &nodeId, &level, &got), 0) << codGetLastErrorMsg();
    EXPECT_EQ(nodeId, 9u);
    EXPECT_TRUE(icsNodeUrlIsEQ(approving.mgr, 9, "127.0.0.1:7001"));
}

TEST_F(IcsCertify, ShortRequestTimesOut)
{
    SocketPairLink link;
    IcsMsgHandshake req = goodRequest();
    // Fifty bytes are less than a whole request, so the receive goes on waiting until the 1000 ms
    // netTimeout. The 900 ms bound below leaves some slack for timing.
    ASSERT_TRUE(link.feed(&req, 50));
    CodUint16 nodeId = 0;
    CodUint16 level = 0;
    IcsMsgHandshake got;
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(icsLsnrCertify(host_.mgr, &link.slot.cs, &nodeId, &level, &got), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
    expectError(ERR_CMM_RECV_FAIL, "failed to receive, recv handshake timeout");
}

TEST(IcsHandshake, ConnectingSideSeesTheRefusal)
{
    NodeHost one(1);
    NodeHost two(2, [](IcsProfile& p) { memcpy(p.clusterId, "cluster-two-0002", ICS_CLUSTER_ID_SIZE); });
    // Pairing succeeds despite the different cluster ids, since it starts the nodes and records
    // addresses; the mismatch surfaces in icsStartNode.
    icstest::pair(one, two);
    // Drops anything the set-up left, so the code and text checked below come from icsStartNode.
    codCleanError();
    ASSERT_EQ(icsStartNode(one.mgr, 2), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_HANDSHAKE_FAIL);
    EXPECT_STREQ(codGetLastErrorMsg(), "failed to handshake, cluster error");
    codCleanError();
}

TEST(IcsHandshake, ResultTexts)
{
    const char* texts[] = {"success",       "cluster error",      "target node error", "link setting error",
                           "address error", "magic number error", "ssl error",         "unknown"};
    // The index is the result code itself: 0 to 6 have their own texts and 7 yields "unknown".
    for (CodUint32 i = 0; i < 8; i++) {
        EXPECT_STREQ(icsHandshakeResultText(i), texts[i]);
    }
}

TEST(IcsHandshake, AddressTexts)
{
    for (int family : {AF_INET, AF_INET6}) {
        loopback::Listener listener(family);
        if (!listener.ok()) {
            continue;  // no IPv6 on this machine
        }
        // An IPv6 literal contains colons, so brackets set it apart from the port, as in
        // [::1]:7001.
        std::string url = (family == AF_INET ? std::string("127.0.0.1:") : std::string("[::1]:")) +
                          std::to_string(listener.port());
        CsLink link;
        memset(&link, 0, sizeof(link));
        ASSERT_EQ(csConnect(url.c_str(), &link), 0) << codGetLastErrorMsg();
        CodChar text[ICS_ADDRESS_SIZE];
        // COD_FALSE asks for the remote end, so the text must equal the address just connected to.
        // COD_TRUE, used further down, asks for the local end.
        ASSERT_EQ(icsGetAddr(&link, text, COD_FALSE), 0);
        EXPECT_EQ(std::string(text), url);
        csDisconnect(&link);
    }
    // Peers as the socket layer records them: IPv4, and IPv6 with the scope's interface.
    CsLink v4;
    memset(&v4, 0, sizeof(v4));
    v4.tcp.remote.in4.sin_family = AF_INET;
    v4.tcp.remote.in4.sin_port = htons(1688);
    ASSERT_EQ(inet_pton(AF_INET, "10.1.2.3", &v4.tcp.remote.in4.sin_addr), 1);
    CodChar v4Text[ICS_ADDRESS_SIZE];
    ASSERT_EQ(icsGetAddr(&v4, v4Text, COD_FALSE), 0);
    EXPECT_STREQ(v4Text, "10.1.2.3:1688");
    // if_nametoindex returns 0 when no interface has that name; the scope check is then skipped.
    CodUint32 lo = if_nametoindex("lo");
    if (lo != 0) {
        CsLink v6;
        memset(&v6, 0, sizeof(v6));
        v6.tcp.local.in6.sin6_family = AF_INET6;
        v6.tcp.local.in6.sin6_port = htons(1688);
        // The scope id is an interface index, yet the expected text shows the interface's name
        // after the percent sign.
        v6.tcp.local.in6.sin6_scope_id = lo;
        ASSERT_EQ(inet_pton(AF_INET6, "fe80::1", &v6.tcp.local.in6.sin6_addr), 1);
        CodChar v6Text[ICS_ADDRESS_SIZE];
        ASSERT_EQ(icsGetAddr(&v6, v6Text, COD_TRUE), 0);
        EXPECT_STREQ(v6Text, "[fe80::1%lo]:1688");
    }
    // A zeroed link has address family 0, neither IPv4 nor IPv6, so the call must fail rather than
    // produce a text.
    CsLink empty;
    memset(&empty, 0, sizeof(empty));
    CodChar text[ICS_ADDRESS_SIZE];
    EXPECT_EQ(icsGetAddr(&empty, text, COD_TRUE), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_GET_ADDR_FAIL);
    codCleanError();
}

// The NodeHost constructor expects icsCreate to succeed for both profiles, so the listener kind is
// refused at icsStartup. The second host turns SSL on while its zeroed profile supplies no
// callback for it.
TEST(IcsHandshake, ListenerKinds)
{
    NodeHost rdma(1, nullptr, "RDMA/somewhere");
    EXPECT_EQ(icsStartup(rdma.mgr), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "feature \"startRdmaLsnr\" has not been implemented yet");
    codCleanError();

    NodeHost tls(1, [](IcsProfile& p) { p.sslProfile.sslOn = COD_TRUE; });
    EXPECT_EQ(icsStartup(tls.mgr), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_SSL_INIT);
    EXPECT_STREQ(codGetLastErrorMsg(), "failed to init ssl error: ics init ssl, callback is null pointer");
    codCleanError();
}

namespace {

// A peer of 127.0.0.1 asking the node at url for a level-0 link as node src; the socket stays
// open while the object lives.
class RawLink {
public:
    RawLink(const std::string& url, CodUint16 src, const char* srcAddr)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons((uint16_t)std::stoi(url.substr(url.rfind(':') + 1)));
        // A failed connect or write is remembered instead of asserted, and answered then returns
        // false without polling.
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0;
        IcsMsgHandshake r;
        memset(&r, 0, sizeof(r));
        r.magicNumber = ICS_HANDSHAKE_REQ_MAGIC;
        memcpy(r.clusterId, "cluster-one-0001", ICS_CLUSTER_ID_SIZE);
        // linkLevel stays 0 from the memset. The counts 1 and 1 match the host in
        // FullReceivePoolRefusesByPriority, not NodeHost's default of 2 and 1.
        r.linkMaxLevel = 2;
        r.linkLevels[0] = 1;
        r.linkLevels[1] = 1;
        r.srcNode = src;
        r.dstNode = 8;
        r.srcNodeVersion = 1;
        strcpy(r.srcAddr, srcAddr);
        connected_ = connected_ && loopback::writeAll(fd_, &r, sizeof(r));
    }
    ~RawLink() { close(fd_); }

    // True when a 16-byte answer came; false when the node closed the connection instead.
    bool answered(IcsMsgHandshakeAck* ack)
    {
        // poll also wakes when the node closes the connection; the read then meets the end of the
        // stream and fails. Twenty seconds of silence give false too.
        pollfd p = {fd_, POLLIN, 0};
        return connected_ && poll(&p, 1, 20000) == 1 && loopback::readAll(fd_, ack, sizeof(*ack));
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

}  // namespace

TEST(IcsHandshake, FullReceivePoolRefusesByPriority)
{
    // With one link on level 0, the first RawLink takes the slot and the second finds the pool
    // full.
    NodeHost host(8, [](IcsProfile& p) { p.linkLevels[0] = 1; });
    host.start();
    ASSERT_EQ(icsAddNode(host.mgr, 7, 7, "127.0.0.1:7001"), 0);
    ASSERT_EQ(icsAddNode(host.mgr, 9, 9, "127.0.0.1:7009"), 0);
    struct Case {
        CodUint16 src;
        const char* addr;
        bool waits;  // a requester of higher id is given about half a second for a slot to free
    } cases[] = {{7, "127.0.0.1:7001", false}, {9, "127.0.0.1:7009", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        // This object has to outlive the second attempt, because its destructor closes the socket
        // that occupies the slot.
        RawLink first(host.address(), c.src, c.addr);
        IcsMsgHandshakeAck ack;
        ASSERT_TRUE(first.answered(&ack));
        EXPECT_EQ(ack.result, 0u);
        EXPECT_EQ(ack.nodeVersion, 1u);
        // The clock starts before the second connect, so the whole exchange is measured. Requester
        // 7 is below host 8 and must be refused within 450 ms; requester 9 is above it and must
        // take at least 500 ms.
        auto start = std::chrono::steady_clock::now();
        RawLink second(host.address(), c.src, c.addr);
        EXPECT_FALSE(second.answered(&ack));
        auto took = std::chrono::steady_clock::now() - start;
        if (c.waits) {
            EXPECT_GE(took, std::chrono::milliseconds(500));
        } else {
            EXPECT_LT(took, std::chrono::milliseconds(450));
        }
    }
}

TEST(IcsHandshake, SilentPeerDoesNotHoldTheListener)
{
    NodeHost one(1);
    NodeHost two(2, [](IcsProfile& p) { p.netTimeout = 20000; });
    icstest::pair(one, two);
    // Connected and silent: its certification waits up to the 20 s deadline.
    int silent = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string url = two.address();
    a.sin_port = htons((uint16_t)std::stoi(url.substr(url.rfind(':') + 1)));
    ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    // The 10000 ms send limit is half the silent peer's 20000 ms deadline, so a listener that
    // certified one connection at a time would make this send fail.
    ASSERT_EQ(one.send(2, icstest::pattern(20, 1), 32, 10000), 0) << codGetLastErrorMsg();
    ASSERT_TRUE(two.waitMessages(1));
    // Closed only after the message has arrived, so the silent connection stays open throughout
    // the exchange.
    close(silent);
}
