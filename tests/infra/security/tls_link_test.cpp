// TLS on links: link code on both ends and against the openssl tool, certificates made at test
// time; name and chain checks, TLS 1.1 refused both ways, decrypted bytes seen without a poll,
// server context loading and its DH safe-prime check.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audit/oxi_audit.h"
#include "cs/oxi_lsnr.h"
#include "infra/fake_home.h"
#include "infra/security/tls_peer.h"
#include "security/oxi_crypto.h"
#include "support/loopback_peer.h"
#include "utils/oxi_dl.h"

namespace {

// Gives each test a callback table filled from the TLS library and one client context, which
// clientHandshake makes on first use and keeps. Roots loaded into that context stay there, so a
// test that changes roots between handshakes destroys the context and sets clientCtx_ to null
// first.
class TlsLinkTest : public ExtLibTest {
protected:
    void SetUp() override
    {
        ExtLibTest::SetUp();
        pki_ = sharedPki();
        ASSERT_NE(pki_, nullptr);
        openTlsLibrary(&table_);
        memset(&clientConfig_, 0, sizeof(clientConfig_));
        clientConfig_.encrptType = ENC_TLS;
        clientConfig_.sslCallBackSet = &table_;
    }
    void TearDown() override
    {
        // Runs before the base class tears down, because it works through table_. In a test
        // without a client handshake clientCtx_ is still null, which oxiSSLDestroyCtx accepts.
        oxiSSLDestroyCtx(clientCtx_, &table_);
        csSetTlsOps(nullptr);
        ExtLibTest::TearDown();
    }

    // Connects url and shakes hands as a client; the link is kind 4 on success.
    CodResult clientHandshake(CsLink* link, const std::string& url, const char* root, bool verify)
    {
        // A return of -1 can leave the TCP connection open, since the failure paths below release
        // only TLS objects. Callers therefore run csDisconnect whether the handshake worked or
        // not.
        if (csConnect(url.c_str(), link) != 0) {
            return -1;
        }
        // The link keeps a pointer to the fixture's settings, so it has to be disconnected before
        // the fixture goes.
        link->tcps.sslConfig = &clientConfig_;
        if (clientCtx_ == nullptr && oxiSSLNewCtx(&clientCtx_, COD_FALSE, &table_) != 0) {
            return -1;
        }
        // Roots go into the context before the session is made from it. With root null nothing is
        // loaded, and a handshake that verifies has no root to end the chain at.
        if (root != nullptr && oxiSSLLoadVerifyLocation(clientCtx_, pki_->path(root).c_str(), &table_) != 0) {
            return -1;
        }
        OXI_SSL ssl = nullptr;
        if (oxiSSLNewLink(clientCtx_, &ssl, &table_, COD_FALSE, verify ? COD_TRUE : COD_FALSE) != 0) {
            return -1;
        }
        // On success the link takes over ssl, and csDisconnect frees it later. On failure ssl is
        // still owned here, and it goes before the link's BIO method, because freeing a BIO calls
        // into its method.
        if (oxiSSLConnect(ssl, link, &table_) != 0) {
            oxiSSLDestroyLink(ssl, &table_);
            oxiSSLReleaseMethod(link);
            return -1;
        }
        return 0;
    }

    static bool startsWith(const std::string& text, const std::string& prefix)
    {
        // Searching backwards from position 0 can match only at the very start, so the rest of a
        // long message is not scanned.
        return text.rfind(prefix, 0) == 0;
    }

    // Static, so that the lambda without captures in the context loading test can use it.
    static const TestPki* pki_;
    NoHome noHome_;
    SSLCallBackSet table_{};
    SSLConfig clientConfig_{};
    OXI_SSL_CTX clientCtx_ = nullptr;
};

const TestPki* TlsLinkTest::pki_ = nullptr;

// The openssl tool's side of a session: the default protocols, and TLS 1.1 (which needs the
// tool's lowest security level to be offered at all).
struct ToolProtocol {
    const char* args;
    bool connects;
};
// Both tests against the tool run these rows, so the TLS 1.1 refusal is seen with the link code as
// client and as server.
const ToolProtocol kToolProtocols[] = {{"", true}, {"-tls1_1 -cipher DEFAULT@SECLEVEL=0", false}};

// Sends one mebibyte each way. A TLS record carries at most 16384 bytes of data, so the block
// needs at least 64 records and both ends have to join many partial reads and writes.
TEST_F(TlsLinkTest, LinksCarryBytesBothWaysUnderTls)
{
    // Declared before peer, which holds a pointer to server.config, so that it is destroyed after
    // peer.
    ServerTls server(*pki_, &table_);
    ASSERT_TRUE(server.loaded) << codGetLastErrorMsg();
    const CodUint32 size = 1u << 20;
    ServerLink peer(&server.config, [](CsLink* link) {
        std::vector<char> buf(size);
        if (link->recvBytes(link, buf.data(), size) == 0) {
            for (char& c : buf) {
                // The bytes come back changed, so the client cannot pass by seeing its own data
                // again. Byte 1 goes out as 7 and returns as 0x07 ^ 0x5A = 0x5D.
                c = static_cast<char>(c ^ 0x5A);
            }
            link->sendBytes(link, buf.data(), size);
        }
    });
    for (const char* host : {"localhost"}) {
        CsLink link{};
        ASSERT_EQ(clientHandshake(&link, peer.url(host), "ca.pem", true), 0) << codGetLastErrorMsg();
        EXPECT_EQ(link.type, CS_LINK_TCPS);
        std::vector<char> out(size);
        for (CodUint32 i = 0; i < size; i++) {
            out[i] = static_cast<char>(i * 7);
        }
        ASSERT_EQ(link.sendBytes(&link, out.data(), size), 0) << codGetLastErrorMsg();
        std::vector<char> in(size);
        ASSERT_EQ(link.recvBytes(&link, in.data(), size), 0) << codGetLastErrorMsg();
        for (CodUint32 i = 0; i < size; i++) {
            ASSERT_EQ(in[i], static_cast<char>(out[i] ^ 0x5A)) << i;
        }
        csDisconnect(&link);
        // The descriptor and both pointers are reset as well as released, so a later clean-up of
        // the same link finds nothing to free twice.
        EXPECT_EQ(link.tcp.fd, -1);
        EXPECT_EQ(link.tcps.sslLink, nullptr);
        EXPECT_EQ(link.tcps.bioMethod, nullptr);
    }
    // The server's results are read only after its thread has ended.
    peer.join();
    EXPECT_EQ(peer.accepted(), 0) << peer.message();
    EXPECT_EQ(peer.kind(), CS_LINK_TCPS);
}

// One send of 100 bytes makes one record. The client takes 4 of them, and the other 96 must be
// reported as ready by the link although the socket has no more to give.
TEST_F(TlsLinkTest, DecryptedBytesAreReadyWithoutThePoll)
{
    ServerTls server(*pki_, &table_);
    ASSERT_TRUE(server.loaded);
    ServerLink peer(&server.config, [](CsLink* link) {
        char record[100];
        memset(record, 'r', sizeof(record));
        link->sendBytes(link, record, sizeof(record));
        char done = 0;
        // Waits for the client's last byte, so that no close reaches the client's socket while it
        // is expected to be quiet.
        link->recvBytes(link, &done, 1);
    });
    CsLink link{};
    ASSERT_EQ(clientHandshake(&link, peer.url(), "ca.pem", true), 0) << codGetLastErrorMsg();
    char head[4];
    ASSERT_EQ(link.recvBytes(&link, head, sizeof(head)), 0);
    // The rest of the record is decrypted and held; the socket itself has nothing to read.
    CodBool socketReady = COD_TRUE;
    ASSERT_EQ(sockWaitForRecv(link.tcp.fd, 0, &socketReady), 0);
    EXPECT_FALSE(socketReady);
    EXPECT_TRUE(oxiSSLPending(&link));
    CodBool ready = COD_FALSE;
    ASSERT_EQ(link.waitForRecv(&link, 0, &ready), 0);
    EXPECT_TRUE(ready);
    char rest[96];
    ASSERT_EQ(link.recvBytes(&link, rest, sizeof(rest)), 0);
    EXPECT_EQ(std::string(rest, sizeof(rest)), std::string(96, 'r'));
    EXPECT_FALSE(oxiSSLPending(&link));
    // Nothing waits: a single read gives back a retry, not a failure.
    char more;
    // Cleared first, so that a value left by an earlier call cannot pass for the retry.
    errno = 0;
    // Calls the single read directly, because recvBytes would wait for the byte to come.
    EXPECT_EQ(oxiSSLRead(&link, &more, 1), -1);
    EXPECT_TRUE(errno == EAGAIN || errno == EINPROGRESS) << errno;
    char done = 1;
    ASSERT_EQ(link.sendBytes(&link, &done, 1), 0);
    csDisconnect(&link);
}

TEST_F(TlsLinkTest, ClientRefusesUntrustedOrMisnamedServers)
{
    struct Case {
        const char* serverCert;
        const char* root;
        bool verify;
        bool connects;
    } cases[] = {
        {"server.pem", "ca2.pem", true, false},   // chain to a root not loaded
        {"server.pem", nullptr, true, false},     // no root at all
        {"other.pem", "ca.pem", true, false},     // trusted chain, another name
        {"other.pem", "ca.pem", false, true},     // the name is checked only with the chain
        {"server.pem", "ca.pem", true, true},     // 127.0.0.1 is named in the certificate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.serverCert) + " " + (c.root ? c.root : "none") + (c.verify ? " verify" : ""));
        // A fresh context for each row. Otherwise the second row, which has no root of its own,
        // would run with ca2.pem still loaded from the first.
        oxiSSLDestroyCtx(clientCtx_, &table_);
        clientCtx_ = nullptr;
        ServerTls server(*pki_, &table_, c.serverCert);
        ASSERT_TRUE(server.loaded);
        // With no handler the server side has nothing to do after the handshake.
        ServerLink peer(&server.config, nullptr);
        CsLink link{};
        CodResult rc = clientHandshake(&link, peer.url(), c.root, c.verify);
        if (c.connects) {
            EXPECT_EQ(rc, 0) << codGetLastErrorMsg();
            EXPECT_EQ(link.type, CS_LINK_TCPS);
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(codGetErrorCode(), ERR_CMM_SSL_CONNECTION_FAILED);
            EXPECT_TRUE(startsWith(codGetLastErrorMsg(), "failed to connect ssl : ")) << codGetLastErrorMsg();
            EXPECT_EQ(link.tcps.bioMethod, nullptr);
            // A refused handshake leaves the link as plain TCP, so the csDisconnect below has a
            // socket to close but no TLS session to end.
            EXPECT_EQ(link.type, CS_LINK_TCP);
            codCleanError();
        }
        csDisconnect(&link);
        peer.join();
    }
}

// The openssl tool as the far end, run on its own thread; its output lands in a file.
class OpensslPeer {
public:
    // Runs the tool through the shell in the certificate directory, so args can name files without
    // a path. The object keeps a reference to pki, which must outlive it.
    OpensslPeer(const TestPki& pki, const std::string& args) : pki_(pki)
    {
        // A peer nobody reaches gives up on its own.
        std::string cmd = "cd '" + pki.path("") + "' && rm -f peer.out && exec timeout 30 openssl " + args +
                          " >peer.out 2>peer.err";
        // Empties the old output before the thread starts. Otherwise waitFor could read the
        // previous run's "ACCEPT" before the new command has removed the file, and the client
        // would connect too early.
        pki.cli().write("peer.out", "");
        // The thread works with its own copy of the command but writes status_ through this, so
        // the object must stay in place until join. The destructor sees to that.
        thread_ = std::thread([cmd, this] { status_ = std::system(cmd.c_str()); });
    }
    ~OpensslPeer() { join(); }
    // May be called more than once: after the first join the thread is no longer joinable, so the
    // destructor's call does nothing.
    void join()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Waits until the tool's output holds text.
    bool waitFor(const std::string& text) const
    {
        // Looks up to 100 times with 50 ms between, so it gives up after about 5 seconds.
        for (int i = 0; i < 100; i++) {
            if (pki_.cli().read("peer.out").find(text) != std::string::npos) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }
    std::string output() const { return pki_.cli().read("peer.out"); }
    int status() const { return status_; }

private:
    const TestPki& pki_;
    std::thread thread_;
    std::atomic<int> status_{-1};
};

// Returns the port of a listener that lives only for this call. Nothing reserves the number
// afterwards, so the tool should be started on it at once.
CodUint16 freePort()
{
    loopback::Listener probe(AF_INET);
    return probe.port();
}

TEST_F(TlsLinkTest, ClientAgainstTheOpensslServer)
{
    for (const ToolProtocol& c : kToolProtocols) {
        SCOPED_TRACE(c.args);
        oxiSSLDestroyCtx(clientCtx_, &table_);
        clientCtx_ = nullptr;
        CodUint16 port = freePort();
        // With -naccept 1 the tool ends after one connection, which lets join return. With -rev it
        // sends each line back reversed.
        OpensslPeer server(*pki_, "s_server -accept 127.0.0.1:" + std::to_string(port) +
                                      " -cert server.pem -key server.key -naccept 1 -rev " + c.args);
        // The tool prints this once it listens; a connect before then would be refused.
        ASSERT_TRUE(server.waitFor("ACCEPT"));
        CsLink link{};
        CodResult rc = clientHandshake(&link, "127.0.0.1:" + std::to_string(port), "ca.pem", true);
        if (c.connects) {
            ASSERT_EQ(rc, 0) << codGetLastErrorMsg();
            // The tool works by lines, so the newline is needed to get an answer. It stays at the
            // end: "hello\n" returns as "olleh\n", six bytes both ways.
            ASSERT_EQ(link.sendBytes(&link, "hello\n", 6), 0);
            char answer[6];
            ASSERT_EQ(link.recvBytes(&link, answer, sizeof(answer)), 0) << codGetLastErrorMsg();
            EXPECT_EQ(std::string(answer, 6), "olleh\n");
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(codGetErrorCode(), ERR_CMM_SSL_CONNECTION_FAILED);
            codCleanError();
        }
        // Hangs up before the join, since the tool serves the connection until the client is gone.
        csDisconnect(&link);
        server.join();
    }
}

TEST_F(TlsLinkTest, ServerAgainstTheOpensslClient)
{
    for (const ToolProtocol& c : kToolProtocols) {
        SCOPED_TRACE(c.args);
        ServerTls server(*pki_, &table_);
        ASSERT_TRUE(server.loaded);
        ServerLink peer(&server.config, [](CsLink* link) {
            char hello[6];
            if (link->recvBytes(link, hello, sizeof(hello)) == 0) {
                link->sendBytes(link, "world\n", 6);
            }
        });
        pki_->cli().write("in.txt", "hello\n");
        // The option -ign_eof keeps the tool connected after in.txt is used up, so that it can
        // still receive "world". With -verify_return_error a failed certificate check ends the
        // handshake, which makes exit status 0 mean the chain was accepted.
        std::string cmd = "cd '" + pki_->path("") + "' && timeout 30 openssl s_client -connect " + peer.url() +
                          " -CAfile ca.pem -verify_return_error -ign_eof " + c.args +
                          " <in.txt >client.out 2>client.err";
        // Blocks this thread until the tool ends; the link code answers it from the peer's own
        // thread.
        int status = std::system(cmd.c_str());
        peer.join();
        if (c.connects) {
            EXPECT_EQ(status, 0) << pki_->cli().read("client.err");
            EXPECT_EQ(peer.accepted(), 0) << peer.message();
            EXPECT_NE(pki_->cli().read("client.out").find("world"), std::string::npos);
        } else {
            EXPECT_NE(status, 0);
            // The refusal has to show on both ends: the tool exits with an error and the server's
            // accept fails with its own message.
            EXPECT_NE(peer.accepted(), 0);
            EXPECT_TRUE(startsWith(peer.message(), "failed to connect ssl : ")) << peer.message();
        }
    }
}

TEST_F(TlsLinkTest, ServerContextLoadingNamesTheFailingStep)
{
    // A 1024-bit prime p whose (p - 1) / 2 is not prime, with generator 2.
    OpensslCli gen;
    ASSERT_TRUE(gen.run("prime -generate -bits 1024 -hex"));
    std::string p = gen.read("stdout.txt");
    // The line ending is cut off because the number is placed inside a line of the configuration
    // below.
    while (!p.empty() && (p.back() == '\n' || p.back() == '\r')) {
        p.pop_back();
    }
    // DH parameters are an ASN.1 sequence of the prime and the generator. The tool turns this
    // description into DER, and the base64 text between the two marker lines makes it a PEM file.
    gen.write("dh.cnf", "asn1=SEQUENCE:dh\n[dh]\np=INTEGER:0x" + p + "\ng=INTEGER:2\n");
    ASSERT_TRUE(gen.run("asn1parse -genconf dh.cnf -out dh.der -noout"));
    ASSERT_TRUE(gen.run("base64 -in dh.der -out dh.b64"));
    gen.write("weak_dh.pem", "-----BEGIN DH PARAMETERS-----\n" + gen.read("dh.b64") + "-----END DH PARAMETERS-----\n");

    // Files load in the order certificate, key, DH parameters. Each row keeps the files before the
    // bad one good, so the step named in the error is the first that can fail.
    struct Case {
        std::string cert, key, dh, step;
    } cases[] = {
        {"absent.pem", "server.key", "dh.pem", "load cert file"},
        {"server.pem", "absent.key", "dh.pem", "load key file"},
        {"server.pem", "ca.key", "dh.pem", "load key file"},  // the library checks the pair as it loads
        {"server.pem", "server.key", gen.path("weak_dh.pem"), "dh set"},
        {"server.pem", "server.key", "absent_dh.pem", "dh set"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        SSLConfig config{};
        config.sslCallBackSet = &table_;
        // An absolute name, such as the weak parameter file in gen's own directory, is used as it
        // is; other names are looked up among the shared certificates.
        auto inPki = [](const std::string& name) { return name[0] == '/' ? name : pki_->path(name); };
        snprintf(config.certFile, sizeof(config.certFile), "%s", inPki(c.cert).c_str());
        snprintf(config.keyFile, sizeof(config.keyFile), "%s", inPki(c.key).c_str());
        snprintf(config.dhParamFile, sizeof(config.dhParamFile), "%s", inPki(c.dh).c_str());
        OXI_SSL_CTX ctx = nullptr;
        ASSERT_EQ(oxiSSLNewCtx(&ctx, COD_TRUE, &table_), 0);
        EXPECT_EQ(oxiSSLLoadCtx(&config, ctx), -1);
        // A failed load does not hand the context to config, so the test still owns ctx and
        // destroys it below.
        EXPECT_EQ(config.sslCtx, nullptr);
        EXPECT_EQ(codGetErrorCode(), ERR_CMM_SSL_INIT);
        EXPECT_TRUE(startsWith(codGetLastErrorMsg(), "failed to init ssl error: " + c.step + ", "))
            << codGetLastErrorMsg();
        // A missing parameter file fails under the same step name, so only the extra text shows
        // that the prime itself was examined and refused.
        if (c.dh == gen.path("weak_dh.pem")) {
            EXPECT_NE(std::string(codGetLastErrorMsg()).find("not a safe prime"), std::string::npos);
        }
        oxiSSLDestroyCtx(ctx, &table_);
        codCleanError();
    }
}

// A server key under a password: the context has no password to give, so the load fails at once
// and reads nothing from standard input (the library's own prompt would wait there or on a terminal).
TEST_F(TlsLinkTest, ProtectedServerKeyFailsWithoutAPrompt)
{
    const std::string secret = "s3cret-Key-Pass";
    ASSERT_TRUE(pki_->cli().run("pkey -in server.key -out locked.key -aes256 -passout pass:" + secret));
    int feed[2];
    ASSERT_EQ(pipe(feed), 0);
    const std::string typed = secret + "\n";
    // The pipe holds the correct password. If the library did prompt, the load would succeed and
    // the pipe would be empty, and the checks below catch both. The line is short enough for the
    // pipe to take without a reader.
    ASSERT_EQ(write(feed[1], typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    SSLConfig config{};
    config.sslCallBackSet = &table_;
    snprintf(config.certFile, sizeof(config.certFile), "%s", pki_->path("server.pem").c_str());
    snprintf(config.keyFile, sizeof(config.keyFile), "%s", pki_->path("locked.key").c_str());
    snprintf(config.dhParamFile, sizeof(config.dhParamFile), "%s", pki_->path("dh.pem").c_str());
    OXI_SSL_CTX ctx = nullptr;
    ASSERT_EQ(oxiSSLNewCtx(&ctx, COD_TRUE, &table_), 0);
    // Standard input is the pipe from the dup2 below until it is restored. No assertion stands
    // between the load and the restore, since one that failed would return early and leave the
    // whole process on the pipe.
    int savedStdin = dup(0);
    ASSERT_GE(savedStdin, 0);
    ASSERT_EQ(dup2(feed[0], 0), 0);
    CodResult rc = oxiSSLLoadCtx(&config, ctx);
    // Copied before codCleanError clears the error and before other calls can replace it.
    std::string message = codGetLastErrorMsg();
    CodError code = codGetErrorCode();
    oxiSSLDestroyCtx(ctx, &table_);
    codCleanError();

    dup2(savedStdin, 0);
    close(savedStdin);
    // With the last write end closed, the read below returns 0 if the text was taken, instead of
    // waiting for more.
    close(feed[1]);
    // Nothing was taken from standard input.
    char left[64];
    ssize_t kept = read(feed[0], left, sizeof(left));
    close(feed[0]);
    EXPECT_EQ(std::string(left, kept > 0 ? static_cast<size_t>(kept) : 0), typed);
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(code, ERR_CMM_SSL_INIT);
    EXPECT_TRUE(startsWith(message, "failed to init ssl error: load key file, ")) << message;
    // The error text must not give away the password.
    EXPECT_EQ(message.find(secret), std::string::npos) << message;
    EXPECT_EQ(config.sslCtx, nullptr);
}

// After the handshake the server stops speaking TLS properly: the client's read ends at once with
// the link's own error, and a record the library refuses is not reported as "Success".
TEST_F(TlsLinkTest, BrokenRecordsAfterTheHandshakeFailTheRead)
{
    // An application-data record head with bytes no key made, and text from a peer that dropped TLS.
    static const char kForged[] = "\x17\x03\x03\x00\x20" "0123456789abcdef0123456789abcdef";
    // On Linux, errno 71 is EPROTO, and "Protocol error" is its system text.
    const std::string refused = "failed to send, errno 71, error message \"Protocol error\"";
    // The rows pair what the server does to the raw connection with the error the client must
    // report. In the first row the size leaves out the terminator: 5 head bytes plus the 32 that
    // the length field 0x0020 announces make 37.
    struct Case {
        const char* name;
        const char* raw;
        size_t rawSize;
        bool closeNotify;
        CodError code;
        std::string message;
    } cases[] = {
        {"forged record", kForged, sizeof(kForged) - 1, false, ERR_CMM_SEND_FAIL, refused},
        {"plain text", "hello there", 11, false, ERR_CMM_SEND_FAIL, refused},
        {"close without close notify", nullptr, 0, false, ERR_CMM_CONNECT_CLOSED, "connection is closed"},
        {"close notify", nullptr, 0, true, ERR_CMM_CONNECT_CLOSED, "connection is closed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerTls server(*pki_, &table_);
        ASSERT_TRUE(server.loaded);
        // Holds c by reference, which is valid because the peer is joined before the loop moves
        // on.
        ServerLink peer(&server.config, [&c](CsLink* link) {
            if (c.closeNotify) {
                oxiSSLDisconnect(link);
                // The TLS session has just ended, so the link is marked as plain TCP and later
                // clean-up does not treat it as encrypted.
                link->type = CS_LINK_TCP;
            } else if (c.raw != nullptr) {
                // Writes to the descriptor itself, past the TLS session, so the client receives
                // exactly these bytes.
                loopback::writeAll(link->tcp.fd, c.raw, c.rawSize);
            }
            // Ends only the sending direction. The client reads the raw bytes and then the end of
            // the stream, while a full close could reset the connection if unread data were
            // waiting.
            shutdown(link->tcp.fd, SHUT_WR);
            char end;
            (void)recv(link->tcp.fd, &end, 1, 0);  // until the client is gone
        });
        CsLink link{};
        ASSERT_EQ(clientHandshake(&link, peer.url(), "ca.pem", true), 0) << codGetLastErrorMsg();
        char buf[16];
        EXPECT_EQ(link.recvBytes(&link, buf, sizeof(buf)), -1);
        EXPECT_EQ(codGetErrorCode(), c.code);
        EXPECT_EQ(std::string(codGetLastErrorMsg()), c.message);
        codCleanError();
        csDisconnect(&link);
        peer.join();
    }
}

// The server asks for a TLS 1.2 renegotiation; the client's next send must read the server's
// handshake records first. A server that then answers lets the send through; one that stalls
// makes the send end with the link's time-out, never spin on the writable socket past it.
TEST_F(TlsLinkTest, SendDuringAServerRenegotiation)
{
    using SessionFn = int (*)(void*);
    using CtrlFn = long (*)(void*, int, long, void*);
    // These two calls are looked up in the loaded library by name, so they act on the same library
    // that made the sessions.
    auto renegotiate = reinterpret_cast<SessionFn>(
        codDynamicLibTryGetSym(gExtLibDef[EXT_LIB_SSL].handle, "SSL_renegotiate"));
    auto startHandshake = reinterpret_cast<SessionFn>(
        codDynamicLibTryGetSym(gExtLibDef[EXT_LIB_SSL].handle, "SSL_do_handshake"));
    ASSERT_NE(renegotiate, nullptr);
    ASSERT_NE(startHandshake, nullptr);
    struct Case {
        const char* name;
        bool answers;
    } cases[] = {{"server answers", true}, {"server stalls", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerTls server(*pki_, &table_);
        ASSERT_TRUE(server.loaded);
        // Only TLS 1.2 renegotiates.
        ASSERT_EQ(reinterpret_cast<CtrlFn>(table_.SSL_CTX_ctrl)(server.config.sslCtx, 124, 0x0303, nullptr), 1);
        ServerLink peer(&server.config, [&](CsLink* link) {
            // SSL_renegotiate only marks the session; SSL_do_handshake then sends the request
            // without waiting for the answer. The "x" goes out after it, so the client meets the
            // request on the way to that byte.
            if (renegotiate(link->tcps.sslLink) != 1 || startHandshake(link->tcps.sslLink) != 1 ||
                link->sendBytes(link, "x", 1) != 0) {
                return;
            }
            char in = 0;
            if (c.answers) {
                // This read also handles the client's handshake records, and only then gets to the
                // byte that it sends back.
                if (link->recvBytes(link, &in, 1) == 0) {
                    link->sendBytes(link, &in, 1);
                }
                return;
            }
            // Takes the client's records and answers none of them, until the client is gone.
            for (;;) {
                CodBool ready = COD_FALSE;
                char raw[4096];
                // Draining the socket keeps the client's side writable, the state in which a
                // careless send loop would spin. The loop ends when the wait fails or when recv
                // reports a closed or broken connection.
                if (sockWaitForRecv(link->tcp.fd, 1000, &ready) != 0 ||
                    (ready && recv(link->tcp.fd, raw, sizeof(raw), 0) <= 0)) {
                    return;
                }
            }
        });
        CsLink link{};
        ASSERT_EQ(clientHandshake(&link, peer.url(), "ca.pem", true), 0) << codGetLastErrorMsg();
        // Shortened only now, so that the handshake keeps the normal limit and the stalled send
        // ends soon.
        link.tcp.timeout = 1;
        char got = 0;
        // The read takes the renegotiation request with the byte and sends the client's hello.
        ASSERT_EQ(link.recvBytes(&link, &got, 1), 0) << codGetLastErrorMsg();
        EXPECT_EQ(got, 'x');
        // Runs on its own thread so that the test can limit the wait. The message is fetched in
        // the same task, on the thread where the error was raised.
        auto sent = std::async(std::launch::async, [&link] {
            CodResult rc = link.sendBytes(&link, "y", 1);
            return std::make_pair(rc, rc == 0 ? std::string() : std::string(codGetLastErrorMsg()));
        });
        if (sent.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
            ADD_FAILURE() << "the send outlived the link's time-out";
            // Without this a stuck send would also block sent.get() below, and the test would hang
            // instead of failing.
            shutdown(link.tcp.fd, SHUT_RDWR);  // lets it end
        }
        auto [rc, message] = sent.get();
        if (c.answers) {
            EXPECT_EQ(rc, 0) << message;
            ASSERT_EQ(link.recvBytes(&link, &got, 1), 0) << codGetLastErrorMsg();
            EXPECT_EQ(got, 'y');
        } else {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(message, "tcp send timeout");
        }
        codCleanError();
        // The stalling server leaves its loop when its recv returns 0, so this is also what lets
        // the join below return.
        shutdown(link.tcp.fd, SHUT_RDWR);
        csDisconnect(&link);
        peer.join();
    }
}

// What a listener's callback saw when it started TLS on the link it was given.
struct TlsCallback {
    // A promise takes one value, so each TlsCallback serves a single connection.
    std::promise<std::pair<int, LinkType>> done;
    // Receives an accepted link that is still plain TCP and starts TLS on it. data is the pointer
    // given to tcpLsnrAdd and must stay valid until the result is set; the callback disconnects
    // the link itself.
    static CodResult onAccept(CsLink* link, CodPointer data)
    {
        CodResult rc = oxiSSLCsAccept(link);
        char c;
        if (rc == 0 && link->recvBytes(link, &c, 1) == 0) {
            // Answers with the next letter, so 'a' returns as 'b' and the client knows the
            // callback produced the reply.
            c = static_cast<char>(c + 1);
            link->sendBytes(link, &c, 1);
        }
        // The link's type is read here, while the link is still connected; csDisconnect comes
        // after.
        static_cast<TlsCallback*>(data)->done.set_value({rc, link->type});
        csDisconnect(link);
        return rc;
    }
};

TEST_F(TlsLinkTest, ListenerCallbackStartsTlsOnTheAcceptedLink)
{
    ServerTls server(*pki_, &table_);
    ASSERT_TRUE(server.loaded) << codGetLastErrorMsg();
    CodThreadManager manager;
    ASSERT_EQ(codInitThreadManager(&manager), 0);
    TcpLsnr lsnr;
    tcpInitLsnr(&lsnr);
    TlsCallback callback;
    // Port 0 lets the system choose a free port. The socket is bound by the time this returns, so
    // getsockname below can read the number before the listener starts.
    ASSERT_EQ(tcpLsnrAdd(&lsnr, "127.0.0.1", 0, TlsCallback::onAccept, &callback, nullptr), 0);
    // The owner fills the item's settings; the context stays owned by server.
    lsnr.items[0].sslConfig = server.config;
    sockaddr_in bound{};
    socklen_t len = sizeof(bound);
    getsockname(lsnr.items[0].fd, reinterpret_cast<sockaddr*>(&bound), &len);
    ASSERT_EQ(tcpStartLsnr(&lsnr, &manager, "LSNR"), 0) << codGetLastErrorMsg();

    CsLink link{};
    // sin_port is in network byte order and has to be converted before it goes into the address
    // text.
    const std::string url = "localhost:" + std::to_string(ntohs(bound.sin_port));
    ASSERT_EQ(clientHandshake(&link, url, "ca.pem", true), 0) << codGetLastErrorMsg();
    EXPECT_EQ(link.type, CS_LINK_TCPS);
    char c = 'a';
    ASSERT_EQ(link.sendBytes(&link, &c, 1), 0) << codGetLastErrorMsg();
    ASSERT_EQ(link.recvBytes(&link, &c, 1), 0) << codGetLastErrorMsg();
    EXPECT_EQ(c, 'b');
    // Taking the future this late loses nothing: a value that is already set waits in the promise.
    // The limit of 10 seconds turns a callback that does not finish into a failure.
    auto seen = callback.done.get_future();
    ASSERT_EQ(seen.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    auto [rc, kind] = seen.get();
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(kind, CS_LINK_TCPS);
    csDisconnect(&link);
    // The listener is stopped before the manager it was started with is closed and destroyed.
    tcpStopLsnr(&lsnr);
    codCloseThreadManager(&manager);
    codDestroyThreadManager(&manager);
}

TEST_F(TlsLinkTest, PlainListenerItemAndNullHandles)
{
    SSLConfig plain{};
    // With sslOn false the server side skips TLS, so accepting still returns 0 but the link's kind
    // stays plain TCP.
    plain.sslOn = COD_FALSE;
    ServerLink peer(&plain, [](CsLink* link) {
        char c;
        if (link->recvBytes(link, &c, 1) == 0) {
            link->sendBytes(link, &c, 1);
        }
    });
    CsLink link{};
    ASSERT_EQ(csConnect(peer.url().c_str(), &link), 0);
    ASSERT_EQ(link.sendBytes(&link, "x", 1), 0);
    char c = 0;
    ASSERT_EQ(link.recvBytes(&link, &c, 1), 0);
    EXPECT_EQ(c, 'x');
    csDisconnect(&link);
    peer.join();
    EXPECT_EQ(peer.accepted(), 0);
    EXPECT_EQ(peer.kind(), CS_LINK_TCP);

    oxiSSLDestroyCtx(nullptr, &table_);
    oxiSSLDestroyLink(nullptr, &table_);
    oxiTlcpShutDown(nullptr);
    OXI_TLS_CTX none = nullptr;
    // Tries both forms of nothing: a pointer to a null context, then a null pointer. Neither may
    // leave an error behind.
    oxiTlcpCtxCleanUp(&none);
    oxiTlcpCtxCleanUp(nullptr);
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
}

}  // namespace

namespace {

std::vector<std::string>& linkAudit()
{
    static std::vector<std::string> log;
    return log;
}

// Writes an event as action, error code and object text, for example "101 0
// (TYPE=(LINK_ENCRYPT));(ALGORITHM=(SSL))". The object text is copied by its length, so it need
// not end in a zero byte.
void recordLinkAudit(CodPointer, CodUint32 action, CodPointer ctxp)
{
    auto* ctx = static_cast<OxiAuditEncryptCtx*>(ctxp);
    linkAudit().push_back(std::to_string(action) + " " + std::to_string(ctx->errCode) + " " +
                          std::string(ctx->objNameText.str, ctx->objNameText.len));
}

// Maps an action to its own number, so the log shows the value the caller used.
CodUint32 sameAction(OxiAuditAct action)
{
    return action;
}

CodBool auditOn(CodPointer)
{
    return COD_TRUE;
}

OxiAuditCbSet gLinkAuditCbs = {recordLinkAudit, sameAction, auditOn};
// Only its address is used, as a handler that is not null; recordLinkAudit ignores the argument.
int gLinkAuditHandler;

// Builds the exact text recordLinkAudit stores, so expected and recorded events compare as whole
// strings. Action 101 is common to the three link events, which differ in type and error code.
std::string linkEvent(int code, const char* type)
{
    return "101 " + std::to_string(code) + " (TYPE=(" + type + "));(ALGORITHM=(SSL))";
}

TEST_F(TlsLinkTest, EveryEncryptedTransferIsAudited)
{
    ServerTls server(*pki_, &table_);
    ASSERT_TRUE(server.loaded);
    ServerLink peer(&server.config, [](CsLink* link) {
        char c;
        if (link->recvBytes(link, &c, 1) == 0) {
            link->sendBytes(link, &c, 1);
            // Waits for the client's "b", so the reset comes only after the client has finished
            // its checks on the live session.
            link->recvBytes(link, &c, 1);
        }
        // Closing with linger 0 and no close notice resets the connection under the session.
        tcpSetNoLinger(&link->tcp);
        close(link->tcp.fd);
        // The descriptor is already closed, so later clean-up must not close the number again; it
        // may belong to another file by then.
        link->tcp.fd = -1;
    });
    CsLink link{};
    ASSERT_EQ(clientHandshake(&link, peer.url(), "ca.pem", true), 0) << codGetLastErrorMsg();
    // The log is emptied and the callbacks installed after the handshake, so the first entry is
    // the send below.
    linkAudit().clear();
    oxiInitAuditThreadCtx(&gLinkAuditHandler, &gLinkAuditCbs);
    ASSERT_EQ(link.sendBytes(&link, "a", 1), 0);
    char c = 0;
    ASSERT_EQ(link.recvBytes(&link, &c, 1), 0);
    errno = 0;
    EXPECT_EQ(oxiSSLRead(&link, &c, 1), -1);  // nothing waits: a retry, audited as no error
    ASSERT_EQ(link.sendBytes(&link, "b", 1), 0);
    peer.join();
    CodBool ready = COD_FALSE;
    // The server has ended, but its reset may still be on the way. Waiting up to 5 seconds keeps
    // the read below from finding an idle socket and returning a plain retry.
    ASSERT_EQ(sockWaitForRecv(link.tcp.fd, 5000, &ready), 0);
    CodInt32 rc = oxiSSLRead(&link, &c, 1);  // the reset
    // Saved at once, before the checks can make calls that change errno.
    int err = errno;
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(err, ECONNRESET);
    // Disconnects while auditing is still on, because the event for destroying the key is part of
    // what is checked. The callbacks are removed right after, so later tests do not add to the
    // log.
    csDisconnect(&link);
    oxiInitAuditThreadCtx(nullptr, nullptr);
    // A lower bound that also guards the index size() - 2 below. The order is checked at the ends:
    // the first send in front, then the reset and the key's destruction as the last two entries.
    ASSERT_GE(linkAudit().size(), 5u);
    EXPECT_EQ(linkAudit().front(), linkEvent(0, "LINK_ENCRYPT"));
    EXPECT_NE(std::find(linkAudit().begin(), linkAudit().end(), linkEvent(0, "LINK_DECRYPT")), linkAudit().end());
    EXPECT_EQ(linkAudit()[linkAudit().size() - 2], linkEvent(ERR_CMM_RECV_FAIL, "LINK_DECRYPT"));
    EXPECT_EQ(linkAudit().back(), linkEvent(0, "LINK_DESTORY_KEY"));
}

}  // namespace
