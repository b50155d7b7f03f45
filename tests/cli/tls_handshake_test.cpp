// The client's TLS and TLCP set-up end to end: a client link shaking hands through the link
// layer's real operations against a server link over loopback (TLS with certificates made at
// test time; TLCP over the GmSSL stand-in).
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "cli_fixture.h"
#include "infra/security/tls_peer.h"
#include "security/oxi_crypto.h"
#include "security/oxi_gmssl.h"
#include "security/oxi_ukey.h"

namespace {

// The tables as the library builds them; the fixture of the client tests empties them.
const QacTlsOps kLinkTlsOps = gQacTlsOps;
const QacEngineOps kEngineOps = gQacEngineOps;

class TlsHandshakeTest : public CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        pki_ = sharedPki();
        ASSERT_NE(pki_, nullptr);
        gQacTlsOps = kLinkTlsOps;
        tcpInit();
        ASSERT_EQ(oxiLibCryptoInit(), 0);
        ASSERT_EQ(oxiOpenExtLib(EXT_LIB_SSL, &serverTable_), 0);
        ASSERT_EQ(oxiSSLInit(&serverTable_), 0);
        memset(static_cast<void*>(&attr_), 0, sizeof(attr_));
        env_ = newEnv();
        conn_ = newConn(env_);
    }
    void TearDown() override
    {
        qacReleaseSSLCtx(conn_, &attr_.callbackSet);
        qacFreeConn(conn_);
        qacFreeEnv(env_);
        csSetTlsOps(nullptr);
        oxiGmsslClose();
        oxiCloseExtLib(EXT_LIB_SSL);
        oxiCryptoClose();
        CliTest::TearDown();
    }
    // Connects to the peer by host name and runs the client's set-up on the link.
    QacResult handshake(CsLink* link, const std::string& url, CodUint8 mode)
    {
        if (csConnect(url.c_str(), link) != 0) {
            return -1;
        }
        return qacInitSSL(link, conn_, &attr_, mode);
    }

    static const TestPki* pki_;
    SSLCallBackSet serverTable_{};
    QacSSLInitAttr attr_;
    QacEnv* env_ = nullptr;
    QacConnection* conn_ = nullptr;
};

const TestPki* TlsHandshakeTest::pki_ = nullptr;

TEST_F(TlsHandshakeTest, TheLibraryTablesHoldTheLinkLayer)
{
    EXPECT_EQ(kLinkTlsOps.oxiSSLConnect, oxiSSLConnect);
    EXPECT_EQ(kLinkTlsOps.oxiTlcpHandShake, oxiTlcpHandShake);
    EXPECT_EQ(kLinkTlsOps.oxiLibGmsslInit, oxiLibGmsslInit);
    EXPECT_EQ(kEngineOps.oxiLibUKeyClose, oxiLibUKeyClose);
}

TEST_F(TlsHandshakeTest, ClientLinkShakesHandsWithAServerLink)
{
    writeSettings("SSL_ROOT_CER = " + pki_->path("ca.pem") + "\n");
    ServerTls server(*pki_, &serverTable_);
    ASSERT_TRUE(server.loaded);
    auto echo = [](CsLink* link) {
        char buf[5];
        if (link->recvBytes(link, buf, sizeof(buf)) == 0) {
            link->sendBytes(link, buf, sizeof(buf));
        }
    };
    OXI_SSL_CTX first = nullptr;
    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        ServerLink peer(&server.config, echo);
        CsLink link{};
        ASSERT_EQ(handshake(&link, peer.url("localhost"), 2), 0) << codGetLastErrorMsg();
        EXPECT_EQ(link.type, CS_LINK_TCPS);
        EXPECT_EQ(link.tcps.sslConfig, &attr_.sslConfig);
        EXPECT_TRUE(attr_.sslInitialized);
        ASSERT_EQ(link.sendBytes(&link, "login", 5), 0);
        char answer[5];
        ASSERT_EQ(link.recvBytes(&link, answer, 5), 0);
        EXPECT_EQ(std::string(answer, 5), "login");
        // A later handshake of the same connection (a reconnect) reuses its context.
        if (round == 0) {
            first = conn_->sslCtx;
            EXPECT_NE(first, nullptr);
        } else {
            EXPECT_EQ(conn_->sslCtx, first);
        }
        csDisconnect(&link);
        peer.join();
        EXPECT_EQ(peer.accepted(), 0) << peer.message();
    }
}

TEST_F(TlsHandshakeTest, ServerOutsideTheTrustedRootsFailsTheConnect)
{
    writeSettings("SSL_ROOT_CER = " + pki_->path("ca2.pem") + "\n");
    ServerTls server(*pki_, &serverTable_);
    ASSERT_TRUE(server.loaded);
    ServerLink peer(&server.config, nullptr);
    CsLink link{};
    EXPECT_EQ(handshake(&link, peer.url("localhost"), 2), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_SSL_CONNECTION_FAILED);
    codCleanError();
    EXPECT_EQ(link.type, CS_LINK_TCP);
    EXPECT_EQ(link.tcps.bioMethod, nullptr);
    EXPECT_NE(conn_->sslCtx, nullptr);  // kept for a later attempt
    csDisconnect(&link);
    peer.join();

    // A root file that cannot be loaded fails the set-up and leaves no context behind.
    writeSettings("SSL_ROOT_CER = " + pki_->path("absent.pem") + "\n");
    qacReleaseSSLCtx(conn_, &attr_.callbackSet);
    EXPECT_EQ(conn_->sslCtx, nullptr);
    ServerLink again(&server.config, nullptr);
    CsLink second{};
    EXPECT_EQ(handshake(&second, again.url(), 2), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_SSL_CONNECTION_FAILED);
    codCleanError();
    EXPECT_EQ(conn_->sslCtx, nullptr);
    csDisconnect(&second);
    again.join();
}

TEST_F(TlsHandshakeTest, ClientLinkOverTlcp)
{
    std::filesystem::create_directories(home_ / "lib");
    std::filesystem::copy_file(std::string(ZOR_FAKE_LIB_DIR) + "/libfake_gmssl_tlcp.so", home_ / "lib/libgmssl.so.3.1",
                               std::filesystem::copy_options::overwrite_existing);
    TlcpServerLink::writeFiles(home_);
    writeSettings("TLCP_CACERT_FILE = " + (home_ / "ca.pem") + "\nTLCP_CERT_FILE = " + (home_ / "client.pem") +
                  "\nTLCP_CLIENT_KEY_FILE = " + (home_ / "client.key") + "\nTLCP_CLIENT_KEY_PASS = pw\n");

    // The server side loads GmSSL before it serves, as a server process does at start.
    ASSERT_EQ(oxiLibGmsslInit(), 0);
    ASSERT_TRUE(oxiGmsslIsLoaded());
    TlcpServerLink server(home_.path(), [](CsLink* link) {
        char buf[5];
        if (link->recvBytes(link, buf, 5) == 0) {
            link->sendBytes(link, buf, 5);
        }
    });
    CsLink link{};
    ASSERT_EQ(handshake(&link, server.url(), 3), 0) << codGetLastErrorMsg();
    EXPECT_EQ(link.type, CS_LINK_TCPS);
    EXPECT_TRUE(attr_.tlcpInitialized);
    EXPECT_STREQ(attr_.tlcpConfig.tlcpEncPass, "pw");
    EXPECT_NE(conn_->tlcpCtx, nullptr);
    ASSERT_EQ(link.sendBytes(&link, "hello", 5), 0);
    char answer[5];
    ASSERT_EQ(link.recvBytes(&link, answer, 5), 0) << codGetLastErrorMsg();
    EXPECT_EQ(std::string(answer, 5), "hello");
    csDisconnect(&link);
    EXPECT_EQ(link.tcps.tlcpConn, nullptr);
    server.join();
    EXPECT_EQ(server.accepted(), 0);
}

}  // namespace
