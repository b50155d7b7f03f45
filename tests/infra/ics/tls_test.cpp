// TLS between two managers on loopback: messages both ways over verified links; a peer whose
// certificate comes from another CA or names another node is refused both ways; a TLS node
// answers a clear peer with the ssl result; start-up refusals of incomplete settings.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "cs/oxi_tcp.h"
#include "ics/ics_handshake.h"
#include "ics_node_host.h"
#include "ics_tls_host.h"
#include "infra/error_fixture.h"
#include "infra/scoped_env.h"
#include "infra/security/openssl_cli.h"
#include "infra/security/tls_peer.h"
#include "oxi_inc.h"
#include "security/oxi_crypto.h"
#include "support/loopback_peer.h"

using icstest::NodeHost;

namespace {

CodResult failingLoader(SSLConfig*)
{
    COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "no certificate configured");
    return -1;
}

// True once the peer closed the socket, within a generous bound.
bool closedByPeer(int fd)
{
    for (;;) {
        struct pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 20000) != 1) {
            return false;
        }
        char buf[256];
        ssize_t n = recv(fd, buf, sizeof(buf), 0);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
            return true;
        }
    }
}

class IcsTls : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        pki_ = icstest::nodePki();
        ASSERT_NE(pki_, nullptr);
        openTlsLibrary(&table_);
    }
    void TearDown() override
    {
        csSetTlsOps(nullptr);
        EXPECT_EQ(oxiCloseExtLib(EXT_LIB_SSL), 0);
        oxiCryptoClose();
        CleanErrorTest::TearDown();
    }

    // A node with TLS on that trusts the CA file ca.
    std::function<void(IcsProfile&)> tls(const std::string& ca = "ca.pem")
    {
        return icstest::tlsProfile(pki_->path(""), &table_, ca);
    }

    void start(NodeHost& node, const std::string& cert) { icstest::startWithCert(node, pki_->path(""), cert); }

    void pairTls(NodeHost& a, const std::string& certA, NodeHost& b, const std::string& certB)
    {
        start(a, certA);
        start(b, certB);
        ASSERT_EQ(icsAddNode(a.mgr, b.profile.localId, b.profile.localId, b.address().c_str()), 0);
        ASSERT_EQ(icsAddNode(b.mgr, a.profile.localId, a.profile.localId, a.address().c_str()), 0);
    }

    const icstest::NodePki* pki_ = nullptr;
    ScopedEnv noHome_{"ZORDB_HOME", nullptr};  // the system's TLS library, not a home's
    SSLCallBackSet table_{};
};

}  // namespace

TEST_F(IcsTls, MessagesTravelBothWaysOverVerifiedLinks)
{
    NodeHost one(1, tls());
    NodeHost two(2, tls());
    pairTls(one, "n1", two, "n2");
    icstest::expectMessageArrives(one, two);

    std::vector<CodUint8> answer = icstest::pattern(70000, 9);
    ASSERT_EQ(two.send(1, answer, 33, 10000, 1), 0) << codGetLastErrorMsg();
    ASSERT_TRUE(one.waitMessages(1));
    EXPECT_EQ(one.messages()[0].body, answer);
}

// A peer whose certificate does not prove it is node 2 gets no link in either direction, and
// the refusal is a failure, never a message delivered.
TEST_F(IcsTls, PeerWithoutTheRightCertificateIsRefused)
{
    struct Case {
        const char* name;
        const char* certOfTwo;
    };
    const Case cases[] = {{"another CA", "n2other"}, {"another node's certificate", "n3"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NodeHost one(1, tls());
        NodeHost two(2, tls());
        pairTls(one, "n1", two, c.certOfTwo);
        EXPECT_EQ(one.send(2, icstest::pattern(8, 1), 32, 1000), -1);
        EXPECT_EQ(codGetErrorCode(), (CodInt32)ERR_CMM_SEND_TIMEOUT) << codGetLastErrorMsg();
        codCleanError();
        EXPECT_EQ(two.send(1, icstest::pattern(8, 1), 32, 1000), -1);
        EXPECT_EQ(codGetErrorCode(), (CodInt32)ERR_CMM_SEND_TIMEOUT) << codGetLastErrorMsg();
        codCleanError();
        EXPECT_TRUE(one.messages().empty());
        EXPECT_TRUE(two.messages().empty());
    }
}

TEST_F(IcsTls, ClearPeerIsAnsweredWithTheSslResult)
{
    NodeHost secure(2, tls());
    start(secure, "n2");
    NodeHost clear(1);
    clear.start();
    ASSERT_EQ(icsAddNode(secure.mgr, 1, 1, clear.address().c_str()), 0);
    ASSERT_EQ(icsAddNode(clear.mgr, 2, 2, secure.address().c_str()), 0);
    EXPECT_EQ(clear.send(2, icstest::pattern(8, 1), 32, 1000), -1);
    EXPECT_EQ(codGetErrorCode(), (CodInt32)ERR_CMM_SEND_TIMEOUT) << codGetLastErrorMsg();
    codCleanError();

    // The request of a clear node, by hand, to see the answer.
    CsLink cs{};
    ASSERT_EQ(csConnect(secure.address().c_str(), &cs), 0) << codGetLastErrorMsg();
    IcsMsgHandshake req{};
    req.magicNumber = ICS_HANDSHAKE_REQ_MAGIC;
    memcpy(req.clusterId, secure.profile.clusterId, ICS_CLUSTER_ID_SIZE);
    req.linkMaxLevel = secure.profile.linkMaxLevel;
    memcpy(req.linkLevels, secure.profile.linkLevels, ICS_MAX_LINK_LEVEL);
    req.srcNode = 1;
    req.dstNode = 2;
    snprintf(req.srcAddr, sizeof(req.srcAddr), "%s", clear.address().c_str());
    ASSERT_EQ(cs.sendBytes(&cs, &req, sizeof(req)), 0);
    IcsMsgHandshakeAck ack{};
    ASSERT_EQ(cs.recvBytes(&cs, &ack, sizeof(ack)), 0) << codGetLastErrorMsg();
    EXPECT_EQ(ack.magicNumber, ICS_HANDSHAKE_ACK_MAGIC);
    EXPECT_EQ(ack.result, (CodUint32)ICS_HANDSHAKE_FAIL_SSL);
    csDisconnect(&cs);

    // A peer that claims TLS and then speaks in clear gets its answer, then loses the link at
    // the first bytes, before anything reaches the host.
    ASSERT_EQ(csConnect(secure.address().c_str(), &cs), 0) << codGetLastErrorMsg();
    req.bits = ICS_HANDSHAKE_SSL_ON;
    ASSERT_EQ(cs.sendBytes(&cs, &req, sizeof(req)), 0);
    ASSERT_EQ(cs.recvBytes(&cs, &ack, sizeof(ack)), 0) << codGetLastErrorMsg();
    EXPECT_EQ(ack.result, (CodUint32)ICS_HANDSHAKE_SUCCESS);
    std::vector<CodChar> plain(ICS_MSG_HEAD_SIZE + 8);
    IcsMsgBuilder b;
    icsMsgBuilderInitFix(&b, plain.data(), (CodUint32)plain.size());
    b.msg->head->cmd = 32;
    b.msg->head->srcNode = 1;
    b.msg->head->dstNode = 2;
    IcsMsg* msg = icsMsgBuilderFinish(&b);
    ASSERT_EQ(::send(cs.tcp.fd, msg->buf, msg->head->size, MSG_NOSIGNAL), (ssize_t)msg->head->size);
    // Whatever alert comes back, the link ends; then no message can be pending for the host.
    EXPECT_TRUE(closedByPeer(cs.tcp.fd));
    csDisconnect(&cs);
    codCleanError();
    EXPECT_TRUE(secure.messages().empty());
}

TEST_F(IcsTls, IncompleteSettingsAreRefusedAtStartup)
{
    struct Case {
        const char* name;
        std::function<void(IcsProfile&)> change;
        const char* message;
    };
    std::string dir = pki_->path("");
    const Case cases[] = {
        {"no CA file", [](IcsProfile& p) { p.sslProfile.caFile[0] = '\0'; },
         "failed to init ssl error: ics init ssl, no CA file to verify peers"},
        {"loader fails", [](IcsProfile& p) { p.sslProfile.icsLoadSSLConfig = failingLoader; },
         "failed to init ssl error: ics init ssl, invalid parameter, reason: no certificate configured"},
        {"local socket", [dir](IcsProfile& p) { snprintf(p.address, sizeof(p.address), "UDS/%s/ics.sock", dir.c_str()); },
         "failed to init ssl error: ics init ssl, tls needs a TCP address"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto base = tls();
        NodeHost node(1, [&](IcsProfile& p) {
            base(p);
            c.change(p);
        });
        icstest::useCert(pki_->path(""), "n1");
        ASSERT_EQ(icsStartup(node.mgr), -1);
        EXPECT_EQ(codGetErrorCode(), (CodInt32)ERR_CMM_SSL_INIT);
        EXPECT_STREQ(codGetLastErrorMsg(), c.message);
        codCleanError();
    }
}
