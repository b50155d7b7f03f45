// TLCP on links over the GmSSL stand-in, whose tls_* calls carry framed plain bytes: the calling
// order on both sides, the socket modes around the handshake, buffered bytes seen without a poll,
// tear-down, every wrapper's error text and the version check.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "infra/fake_home.h"
#include "infra/security/tls_peer.h"
#include "infra/temp_dir.h"
#include "memory/oxi_allocator.h"
#include "security/oxi_gmssl.h"
#include "support/loopback_peer.h"

namespace {

// Loads a fake GmSSL for each test and looks up three probe functions in it. The probes point into
// the library opened by SetUp, so they hold only while that handle stays open; a test that closes
// the library must not call them afterwards.
class TlcpLinkTest : public ExtLibTest {
protected:
    void SetUp() override
    {
        ExtLibTest::SetUp();
        tcpInit();
        home_.install("gmssl_tlcp", "libgmssl.so.3.1");
        ASSERT_EQ(oxiLibGmsslInit(), 0);
        // oxiLibGmsslInit returns 0 even when it found no library, so the loaded flag is checked
        // on its own before the handle goes to dlsym.
        ASSERT_TRUE(oxiGmsslIsLoaded());
        void* lib = gExtLibDef[EXT_LIB_GMSSL].handle;
        calls_ = reinterpret_cast<const char* (*)()>(dlsym(lib, "zor_fake_gmssl_calls"));
        blocking_ = reinterpret_cast<int (*)()>(dlsym(lib, "zor_fake_gmssl_blocking"));
        reset_ = reinterpret_cast<void (*)()>(dlsym(lib, "zor_fake_gmssl_reset"));
        ASSERT_TRUE(calls_ && blocking_ && reset_);
        reset_();
        TlcpServerLink::writeFiles(dir_);
    }
    void TearDown() override
    {
        csSetTlsOps(nullptr);
        ExtLibTest::TearDown();
    }
    // With tlcpConnNeedFree set, the connection's memory is given to the link: the test that uses
    // this has no free of its own and expects csDisconnect to leave tlcpConn null.
    static SSLConfig tlcpConfig()
    {
        SSLConfig c{};
        c.encrptType = ENC_TLCP;
        c.tlcpConnNeedFree = COD_TRUE;
        return c;
    }
    // Asks size for the byte count, then returns that many zeroed bytes, or null when either step
    // fails, so callers check for null. A connection goes back through oxiTlsCleanup and
    // codSysFree; a context goes back through oxiTlcpCtxCleanUp, which also nulls the caller's
    // pointer.
    static CodPointer alloc(CodResult (*size)(CodInt32*))
    {
        CodInt32 n = 0;
        CodPointer p = nullptr;
        if (size(&n) != 0 || codSysAlloc(static_cast<CodSize>(n), &p) != 0) {
            return nullptr;
        }
        memset(p, 0, static_cast<size_t>(n));
        return p;
    }
    std::string path(const char* name) const { return dir_ / name; }

    FakeHome home_;
    TempDir dir_;
    const char* (*calls_)() = nullptr;
    int (*blocking_)() = nullptr;
    void (*reset_)() = nullptr;
};

TEST_F(TlcpLinkTest, ClientAndServerLinksOverTlcp)
{
    TlcpServerLink server(dir_.path(), [](CsLink* link) {
        std::vector<char> buf(100000);
        // The server takes the whole block before it answers, so the two ends do not both sit in a
        // large send with full socket buffers.
        if (link->recvBytes(link, buf.data(), 100000) == 0) {
            link->sendBytes(link, buf.data(), 100000);
        }
        link->sendBytes(link, "0123456789", 10);
        char done;
        // Holds the connection open until the client sends its "!". Closing earlier would make the
        // client's socket readable and spoil its check that nothing waits there.
        link->recvBytes(link, &done, 1);
    });
    CsLink link{};
    ASSERT_EQ(csConnect(server.url().c_str(), &link), 0);
    SSLConfig clientConfig = tlcpConfig();
    link.tcps.sslConfig = &clientConfig;
    OXI_TLS_CTX ctx = alloc(oxiGetTlcpCtxSize);
    ASSERT_NE(ctx, nullptr);
    // The context gets its certificates before the connection is initialised from it, and the
    // connection gets its socket before the handshake, which runs over that socket.
    ASSERT_EQ(oxiTlcpCtxInit(ctx, OXI_TLCP_PROTOCOL, 1), 0);
    ASSERT_EQ(oxiTlcpSetCaCertFile(ctx, path("ca.pem").c_str(), 4), 0);
    ASSERT_EQ(oxiTlcpSetCerAndKey(ctx, path("client.pem").c_str(), path("client.key").c_str(), "pw"), 0);
    link.tcps.tlcpConn = alloc(oxiGetTlcpConnSize);
    ASSERT_NE(link.tcps.tlcpConn, nullptr);
    ASSERT_EQ(oxiTlcpInit(link.tcps.tlcpConn, ctx), 0);
    ASSERT_EQ(oxiTlcpSetSocket(link.tcps.tlcpConn, link.tcp.fd), 0);
    ASSERT_EQ(oxiTlcpHandShake(&link), 0) << codGetLastErrorMsg();
    EXPECT_EQ(link.type, CS_LINK_TCPS);
    // The library saw a blocking socket during the handshake, while the next line finds it
    // non-blocking again. The receive time-out read below bounds a blocking read, so a silent peer
    // cannot hold the handshake for good.
    EXPECT_EQ(blocking_(), 1);
    EXPECT_NE(fcntl(link.tcp.fd, F_GETFL) & O_NONBLOCK, 0);
    struct timeval tv {};
    socklen_t len = sizeof(tv);
    ASSERT_EQ(getsockopt(link.tcp.fd, SOL_SOCKET, SO_RCVTIMEO, &tv, &len), 0);
    EXPECT_EQ(tv.tv_sec, 100);

    std::vector<char> out(100000);
    for (size_t i = 0; i < out.size(); i++) {
        // The cast keeps the low byte, so i = 20 gives 260 and stores 4. As 13 is odd, the values
        // repeat only after 256 bytes, and a shift by fewer bytes than that shows up in the
        // comparison.
        out[i] = static_cast<char>(i * 13);
    }
    ASSERT_EQ(link.sendBytes(&link, out.data(), 100000), 0) << codGetLastErrorMsg();
    std::vector<char> in(100000);
    ASSERT_EQ(link.recvBytes(&link, in.data(), 100000), 0) << codGetLastErrorMsg();
    EXPECT_EQ(in, out);

    // Four bytes of a ten-byte frame: the rest waits in the connection, not on the socket.
    char head[4];
    ASSERT_EQ(link.recvBytes(&link, head, 4), 0);
    EXPECT_EQ(oxiTlsConnDatalen(link.tcps.tlcpConn), 6u);
    EXPECT_TRUE(oxiSSLPending(&link));
    // Starts true, and ready below starts false, so each expected value must have been written by
    // the call.
    CodBool socketReady = COD_TRUE;
    ASSERT_EQ(sockWaitForRecv(link.tcp.fd, 0, &socketReady), 0);
    EXPECT_FALSE(socketReady);
    CodBool ready = COD_FALSE;
    ASSERT_EQ(link.waitForRecv(&link, 0, &ready), 0);
    EXPECT_TRUE(ready);
    char rest[6];
    ASSERT_EQ(link.recvBytes(&link, rest, 6), 0);
    EXPECT_EQ(std::string(rest, 6), "456789");
    EXPECT_FALSE(oxiSSLPending(&link));
    // Releases the server's last recvBytes, so that the join below can return.
    ASSERT_EQ(link.sendBytes(&link, "!", 1), 0);

    csDisconnect(&link);
    EXPECT_EQ(link.tcps.tlcpConn, nullptr);
    server.join();
    EXPECT_EQ(server.accepted(), 0);
    oxiTlcpCtxCleanUp(&ctx);
    EXPECT_EQ(ctx, nullptr);
    // Read after the join, so the server's calls are in the text too. The search tells only that a
    // name occurs, not on which side or in what order.
    std::string calls = calls_();
    // Each side: context, its suite, its certificates, connection, socket, handshake; both shut down and clean up.
    for (const char* call : {"tls_ctx_init", "tls_ctx_set_cipher_suites", "tls_ctx_set_ca_certificates",
                             "tls_ctx_set_certificate_and_key", "tls_ctx_set_tlcp_server_certificate_and_keys",
                             "tls_init", "tls_set_socket", "tls_do_handshake", "tls_shutdown", "tls_cleanup",
                             "tls_ctx_cleanup"}) {
        EXPECT_NE(calls.find(call), std::string::npos) << call << " in " << calls;
    }
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
}

// Each row makes one library call fail through an environment variable, or passes an empty
// argument that the wrapper itself must refuse, and expects -1 with the same error code and the
// row's own detail text.
TEST_F(TlcpLinkTest, EveryWrapperReportsItsFailure)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // Starts non-blocking, so that finding O_NONBLOCK after the failed handshake shows the mode
    // was put back.
    ASSERT_EQ(fcntl(pair[0], F_SETFL, O_NONBLOCK), 0);
    OXI_TLS_CTX ctx = alloc(oxiGetTlcpCtxSize);
    OXI_TLS_CONNECT conn = alloc(oxiGetTlcpConnSize);
    ASSERT_TRUE(ctx && conn);
    // Run again before each row over the same memory, so that a step one row left half done does
    // not reach the next.
    auto setUp = [&]() {
        return oxiTlcpCtxInit(ctx, OXI_TLCP_PROTOCOL, 1) == 0 && oxiTlcpInit(conn, ctx) == 0 &&
               oxiTlcpSetSocket(conn, pair[0]) == 0;
    };
    CsLink link{};
    link.type = CS_LINK_TCP;
    link.tcp.fd = pair[0];
    link.tcps.tlcpConn = conn;
    struct Case {
        const char* fail;
        std::function<CodResult()> step;
        const char* detail;
    } cases[] = {
        {"tls_ctx_init", [&] { return oxiTlcpCtxInit(ctx, OXI_TLCP_PROTOCOL, 1); }, "tlcp ctx init err"},
        {"tls_ctx_set_cipher_suites", [&] { return oxiTlcpCtxInit(ctx, OXI_TLCP_PROTOCOL, 1); },
         "set cipher suites err"},
        {"tls_ctx_set_ca_certificates", [&] { return oxiTlcpSetCaCertFile(ctx, path("ca.pem").c_str(), 4); },
         "set ca certificate err"},
        {"", [&] { return oxiTlcpSetCaCertFile(ctx, "", 4); }, "ca certificate empty"},
        {"tls_ctx_set_certificate_and_key",
         [&] { return oxiTlcpSetCerAndKey(ctx, path("client.pem").c_str(), path("client.key").c_str(), "pw"); },
         "set ca certificate err"},
        {"", [&] { return oxiTlcpSetCerAndKey(ctx, path("client.pem").c_str(), "", "pw"); }, "ca certificate empty"},
        {"", [&] { return oxiTlcpSetCerAndKey(ctx, path("client.pem").c_str(), path("client.key").c_str(), ""); },
         "ca certificate empty"},
        {"", [&] { return oxiTlcpSetServerCertAndKeys(ctx, "a", "b", "c", "d", ""); }, "ca certificate empty"},
        {"tls_init", [&] { return oxiTlcpInit(conn, ctx); }, "tlcp init err"},
        {"tls_set_socket", [&] { return oxiTlcpSetSocket(conn, pair[0]); }, "tlcp set socket err"},
        {"tls_do_handshake", [&] { return oxiTlcpHandShake(&link); }, "tlcp handshake err"},
        {"tls_send",
         [&] {
             size_t sent = 0;
             return oxiTlsSend(conn, reinterpret_cast<const CodUint8*>("x"), 1, &sent);
         },
         "tlcp send err"},
        {"tls_recv",
         [&] {
             CodUint8 b;
             size_t got = 0;
             return oxiTlsRecv(conn, &b, 1, &got);
         },
         "tlcp recv err"},
        {"tls_shutdown", [&] { return oxiTlsShutdown(conn); }, "tlcp shutdown err"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.detail + std::string(" ") + c.fail);
        {
            ScopedEnv none("ZOR_FAKE_GMSSL_FAIL", nullptr);
            ASSERT_TRUE(setUp());
        }
        // A row with an empty name leaves the variable unset, so its error has to come from the
        // argument check.
        ScopedEnv fail("ZOR_FAKE_GMSSL_FAIL", c.fail[0] != '\0' ? c.fail : nullptr);
        EXPECT_EQ(c.step(), -1);
        expectError(ERR_CMM_TLCP_INIT, (std::string("failed to init tlcp error: ") + c.detail).c_str());
        codCleanError();
    }
    // The failed handshake still left the socket non-blocking with the link's time-outs.
    EXPECT_NE(fcntl(pair[0], F_GETFL) & O_NONBLOCK, 0);
    EXPECT_EQ(blocking_(), 1);
    EXPECT_EQ(link.type, CS_LINK_TCP);
    {
        // A failing close notice is dropped.
        ScopedEnv fail("ZOR_FAKE_GMSSL_FAIL", "tls_shutdown");
        // The same library failure is an error from oxiTlsShutdown in the table above;
        // oxiTlcpShutDown must leave the error stack empty.
        oxiTlcpShutDown(conn);
        EXPECT_EQ(codGetErrorStackDepth(), 0u);
    }
    oxiTlsCleanup(conn);
    codSysFree(conn);
    oxiTlcpCtxCleanUp(&ctx);
    close(pair[0]);
    close(pair[1]);
}

TEST_F(TlcpLinkTest, VersionCheckAndMissingLibrary)
{
    CodInt32 size = 0;
    EXPECT_EQ(oxiGetTlcpCtxSize(&size), 0);
    EXPECT_EQ(size, 600);
    EXPECT_EQ(oxiGetTlcpConnSize(&size), 0);
    EXPECT_EQ(size, 64000);

    oxiGmsslClose();
    EXPECT_FALSE(oxiGmsslIsLoaded());
    // Closing clears the table entry, so no send can go through a pointer into the closed library.
    EXPECT_EQ(gGmCbSet.tls_send, nullptr);
    // This library has the same file name, so it loads without complaint; the size query is what
    // turns it down by version.
    home_.install("gmssl_tlcp_3_0", "libgmssl.so.3.1");
    ASSERT_EQ(oxiLibGmsslInit(), 0);
    ASSERT_TRUE(oxiGmsslIsLoaded());
    EXPECT_EQ(oxiGetTlcpConnSize(&size), -1);
    expectError(ERR_CMM_TLCP_INIT, "failed to init tlcp error: gmssl version not supported");
    codCleanError();

    // Without the library: loading "succeeds" with nothing loaded, and every TLCP step fails.
    oxiGmsslClose();
    NoHome noHome;
    EXPECT_EQ(oxiLibGmsslInit(), 0);
    EXPECT_FALSE(oxiGmsslIsLoaded());
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
    EXPECT_EQ(oxiGetTlcpCtxSize(&size), -1);
    expectError(ERR_CMM_TLCP_INIT, "failed to init tlcp error: gmssl version unknown");
    codCleanError();
    // The size query has just failed, so the buffer takes the fixed OXI_TLCP_CTX_SIZE instead.
    char room[OXI_TLCP_CTX_SIZE];
    EXPECT_EQ(oxiTlcpCtxInit(room, OXI_TLCP_PROTOCOL, 1), -1);
    expectError(ERR_CMM_TLCP_INIT, "failed to init tlcp error: tlcp ctx init err");
}

}  // namespace
