// Client TLS and TLCP set-up: the settings file, the one-time library initialisation, the
// connection's contexts and the handshake driver, over a recording stand-in of the link layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_fixture.h"
#include "security/oxi_crypto.h"
#include "security/oxi_gmssl.h"

namespace {

// The part of a link the handshake touches.
struct FakeLink {
    // Written through the table's config setter. The tests compare this pointer with the address
    // of attr_.sslConfig or attr_.tlcpConfig to see which of the two settings the link was given.
    SSLConfig* config = nullptr;
    // Heap memory owned by the link once it is set: the connection clean-up entry frees it and
    // nulls the pointer, and whatever is still set at the end of a test is freed by the fixture.
    OXI_TLS_CONNECT tlcpConn = nullptr;
    // Differs from the -1 that LinkLayer::socket starts with, so finding 17 there shows that the
    // descriptor really travelled from the link to tlcpSetSocket.
    CodInt32 socket = 17;
};

// What the stand-in link layer was asked, and where it is told to fail.
struct LinkLayer {
    // Step names in call order. A step that is told to fail is listed too, because it is recorded
    // before the failure is decided.
    std::vector<std::string> calls;
    std::vector<std::string> roots;
    // Matched against the whole step name. Empty matches no step, so nothing fails by default.
    std::string failAt;
    bool gmsslLoads = true;
    // Kept apart from calls so that it goes on counting when a test clears that list between
    // connections.
    int ctxInits = 0;
    std::string caFile, certFile, keyFile, keyPass;
    CodInt32 socket = -1;
};

// The table entries are captureless lambdas, as plain function pointers require, so what they
// record has to live in a global. SetUp replaces it before each test.
LinkLayer gLayer;
// Only the addresses of these two tokens matter: they serve as opaque handles that tests can
// compare by identity.
char gCtxToken;
char gSessionToken;

// Common body of the table entries that can be watched: records the name, then fails with a raised
// error if failAt names it. A test that provokes a failure therefore has an error to check or to
// clear with codCleanError.
CodResult step(const std::string& name)
{
    gLayer.calls.push_back(name);
    if (gLayer.failAt == name) {
        COD_RAISE(ERR_CMM_TLCP_INIT, "failed to init tlcp error: %s", name.c_str());
        return -1;
    }
    return 0;
}

// Valid only because the links passed in these tests are FakeLink objects cast to CsLink. The code
// under test must reach them through the table alone; reading a CsLink member directly would hit
// the wrong memory.
FakeLink* asFake(CsLink* link)
{
    return reinterpret_cast<FakeLink*>(link);
}

// The initialiser is positional, so the entries must keep the member order of QacTlsOps. The
// compiler does not catch every swap: the two size entries, for instance, have the same signature.
const QacTlsOps kFakeOps = {
    [](SSLCallBackSet*) { return step("sslInit"); },
    [](OXI_SSL_CTX* out, CodBool, SSLCallBackSet*) {
        *out = &gCtxToken;
        return step("sslNewCtx");
    },
    [](OXI_SSL_CTX, const CodChar* root, SSLCallBackSet*) {
        gLayer.roots.push_back(root);
        return step("sslLoadVerifyLocation");
    },
    [](OXI_SSL_CTX, SSLCallBackSet*) { (void)step("sslDestroyCtx"); },
    [](OXI_SSL_CTX, OXI_SSL* out, SSLCallBackSet*, CodBool isServer, CodBool verify) {
        *out = &gSessionToken;
        // The arguments are folded into the recorded name. A server-side or unverified session
        // shows up as another string and breaks the expected call list, with no separate check
        // needed.
        return step(!isServer && verify ? "sslNewLink" : "sslNewLink(unverified)");
    },
    [](OXI_SSL, CsLink*, SSLCallBackSet*) { return step("sslConnect"); },
    [](OXI_SSL, SSLCallBackSet*) { (void)step("sslDestroyLink"); },
    [](CsLink*) { (void)step("sslReleaseMethod"); },
    []() -> CodResult {
        // A missing library is reported through the loaded flag, not the return code: with
        // gmsslLoads false this entry still returns 0, and the caller has to look at the flag.
        gGmCbSet.loaded = gLayer.gmsslLoads;
        return step("gmsslInit");
    },
    [](CodInt32* size) {
        *size = 600;
        return step("tlcpCtxSize");
    },
    [](CodInt32* size) {
        *size = 64000;
        return step("tlcpConnSize");
    },
    [](OXI_TLS_CTX, CodInt32 protocol, CodInt32 isClient) {
        gLayer.ctxInits++;
        // Wrong protocol or role changes the name, as with sslNewLink; the depth check below works
        // the same way.
        return step(protocol == 0x0101 && isClient == 1 ? "tlcpCtxInit" : "tlcpCtxInit(wrong)");
    },
    [](OXI_TLS_CTX, const CodChar* ca, CodInt32 depth) {
        gLayer.caFile = ca;
        return step(depth == 4 ? "tlcpSetCaCertFile" : "tlcpSetCaCertFile(wrong)");
    },
    [](OXI_TLS_CTX, const CodChar* chain, const CodChar* key, const CodChar* pass) {
        gLayer.certFile = chain;
        gLayer.keyFile = key;
        gLayer.keyPass = pass;
        return step("tlcpSetCerAndKey");
    },
    [](OXI_TLS_CONNECT, OXI_TLS_CTX) { return step("tlcpInit"); },
    [](OXI_TLS_CONNECT, CodInt32 socket) {
        gLayer.socket = socket;
        return step("tlcpSetSocket");
    },
    [](CsLink*) { return step("tlcpHandShake"); },
    [](CsLink* link) {
        (void)step("tlcpConnCleanUp");
        // Frees and nulls together, so TearDown does not free the same object again.
        codSysFree(asFake(link)->tlcpConn);
        asFake(link)->tlcpConn = nullptr;
    },
    [](OXI_TLS_CTX* ctx) {
        (void)step("tlcpCtxCleanUp");
        // Takes the address of the caller's pointer, which is how the connection's tlcpCtx becomes
        // null after a clean-up.
        codSysFree(*ctx);
        *ctx = nullptr;
    },
    [](CsLink* link, SSLConfig* config) { asFake(link)->config = config; },
    [](CsLink* link, OXI_TLS_CONNECT conn) { asFake(link)->tlcpConn = conn; },
    [](CsLink* link) { return asFake(link)->socket; },
};

class TlsTest : public CliTest {
protected:
    void SetUp() override
    {
        // The base set-up empties the operation tables, so the fake one can only be installed
        // after it.
        CliTest::SetUp();
        gLayer = LinkLayer{};
        gQacTlsOps = kFakeOps;
        // Both loaded flags are process-wide; they are saved here and put back in TearDown so that
        // other tests see them unchanged.
        savedGm_ = gGmCbSet.loaded;
        savedCrypto_ = gCbSet.loaded;
        gGmCbSet.loaded = COD_FALSE;
        // attr_ has no initialiser of its own. Zeroing it gives a free lock and cleared
        // "initialized" flags, the state of a process that has not yet set up either library.
        memset(static_cast<void*>(&attr_), 0, sizeof(attr_));
        env_ = newEnv();
        conn_ = newConn(env_);
    }
    void TearDown() override
    {
        // A successful TLCP handshake leaves its connection object on the link, and no disconnect
        // runs in these tests.
        if (link_.tlcpConn != nullptr) {
            codSysFree(link_.tlcpConn);
        }
        qacFreeConn(conn_);
        qacFreeEnv(env_);
        gGmCbSet.loaded = savedGm_;
        gCbSet.loaded = savedCrypto_;
        CliTest::TearDown();
    }
    CsLink* link() { return reinterpret_cast<CsLink*>(&link_); }
    // The TLS library as if already opened once in this process.
    void tlsLibraryOpen()
    {
        // With both flags set, qacInitSSL skips the library opening, so the recorded calls start
        // at sslNewCtx.
        attr_.sslInitialized = COD_TRUE;
        gCbSet.loaded = COD_TRUE;
    }

    QacSSLInitAttr attr_;
    FakeLink link_;
    QacEnv* env_ = nullptr;
    QacConnection* conn_ = nullptr;
    CodBool savedGm_ = COD_FALSE;
    CodBool savedCrypto_ = COD_FALSE;
};

TEST_F(TlsTest, TlcpSettingsFromTheSettingsFile)
{
    // Longer than the field: of 300 characters 255 are kept, so an over-long value is cut and the
    // load still succeeds.
    std::string cert300(300, 'c');
    // The keys are in mixed case on purpose, as names match regardless of case. CHARACTER_SET is a
    // setting of no concern to TLCP and must not disturb the load.
    writeSettings("# client certificates\n"
                  "tlcp_cacert_file = /pki/ca.pem\n"
                  "TLCP_CERT_FILE = " + cert300 + "\n"
                  "Tlcp_Client_Key_File = /pki/client.key\n"
                  "TLCP_CLIENT_KEY_PASS = s3cret\n"
                  "CHARACTER_SET = GBK\n");
    SSLConfig config = {};
    // Shows that a value from the file replaces what the field held before.
    strcpy(config.tlcpEncKeyFile, "/old");
    ASSERT_EQ(qacLoadTlcpConfig(&config), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(config.tlcpCaCertFile, "/pki/ca.pem");
    EXPECT_EQ(std::string(config.tlcpCertFile), std::string(255, 'c'));
    EXPECT_STREQ(config.tlcpEncKeyFile, "/pki/client.key");
    EXPECT_STREQ(config.tlcpEncPass, "s3cret");

    writeSettings("TLCP_CLIENT_KEY_FILE =\n");
    ASSERT_EQ(qacLoadTlcpConfig(&config), 0);
    EXPECT_STREQ(config.tlcpEncKeyFile, "");  // an empty value empties the field
}

TEST_F(TlsTest, KeyPasswordOnlyFromAPrivateFile)
{
    // Read permission for group and others, for group only, and for others only: each one alone is
    // enough to have the password left out. The load still returns 0 and the other items are
    // taken.
    for (mode_t mode : {0644, 0640, 0604}) {
        // The trace prints the mode in decimal: 0644 appears as 420, 0640 as 416 and 0604 as 388.
        SCOPED_TRACE(mode);
        writeSettings("TLCP_CLIENT_KEY_FILE = /pki/client.key\nTLCP_CLIENT_KEY_PASS = s3cret\n", mode);
        SSLConfig config = {};
        ASSERT_EQ(qacLoadTlcpConfig(&config), 0);
        EXPECT_STREQ(config.tlcpEncKeyFile, "/pki/client.key");
        EXPECT_STREQ(config.tlcpEncPass, "");
    }
}

TEST_F(TlsTest, MissingHomeOrFileReadsNothing)
{
    SSLConfig config = {};
    ASSERT_EQ(qacLoadTlcpConfig(&config), 0);  // no file
    ASSERT_EQ(qacLoadSSLConfig(&gCtxToken, nullptr), 0);
    {
        // The file written in this block does exist, but without ZORDB_HOME the loader has no
        // place to look for it and succeeds with nothing read.
        ScopedEnv noHome("ZORDB_HOME", nullptr);
        writeSettings("TLCP_CERT_FILE = /pki/c.pem\n");
        ASSERT_EQ(qacLoadTlcpConfig(&config), 0);
    }
    EXPECT_STREQ(config.tlcpCertFile, "");
    EXPECT_TRUE(gLayer.roots.empty());

    // The first line is well formed, yet the one without "=" makes the whole load fail.
    writeSettings("TLCP_CERT_FILE = /pki/c.pem\nnot an item\n");
    EXPECT_EQ(qacLoadTlcpConfig(&config), -1);  // a malformed file fails
    codCleanError();
}

TEST_F(TlsTest, RootCertificateLoadedIntoEachNewContext)
{
    writeSettings("ssl_root_cer = /pki/root.pem\n");
    ASSERT_EQ(qacLoadSSLConfig(&gCtxToken, nullptr), 0);
    ASSERT_EQ(gLayer.roots.size(), 1u);
    EXPECT_EQ(gLayer.roots[0], "/pki/root.pem");

    gLayer.failAt = "sslLoadVerifyLocation";
    EXPECT_EQ(qacLoadSSLConfig(&gCtxToken, nullptr), -1);
    codCleanError();
}

TEST_F(TlsTest, RefusedWithoutConnectionSettingsOrCrypto)
{
    EXPECT_EQ(qacInitSSL(link(), nullptr, &attr_, 3), -1);
    expectError(ERR_QAC_DISCONNECTION, "connection has been disconnected");
    EXPECT_EQ(qacInitSSL(link(), conn_, nullptr, 3), -1);
    expectError(ERR_QAC_DISCONNECTION, "connection has been disconnected");
    gCbSet.loaded = COD_FALSE;
    EXPECT_EQ(qacInitSSL(link(), conn_, &attr_, 2), -1);
    expectError(ERR_QAC_DISCONNECTION, "connection has been disconnected");
    // The crypto library is still marked as not loaded here, so the different error shows that an
    // unknown mode is reported as such and not as a disconnection.
    EXPECT_EQ(qacInitSSL(link(), conn_, &attr_, 5), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: encrypt mode");
    // All the refusals so far come before any link operation is asked for.
    EXPECT_TRUE(gLayer.calls.empty());

    // The crypto flag is set along with the empty table; otherwise the TLS call would stop at the
    // disconnection error seen above.
    gQacTlsOps = QacTlsOps{};  // no link layer
    gCbSet.loaded = COD_TRUE;
    EXPECT_EQ(qacInitSSL(link(), conn_, &attr_, 2), -1);
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"TLS on links\" has not been implemented yet");
    EXPECT_EQ(qacInitSSL(link(), conn_, &attr_, 3), -1);
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"TLCP on links\" has not been implemented yet");
}

TEST_F(TlsTest, TlsHandshakeMakesTheContextOnce)
{
    writeSettings("SSL_ROOT_CER = /pki/root.pem\n");
    tlsLibraryOpen();
    ASSERT_EQ(qacInitSSL(link(), conn_, &attr_, 2), 0) << codGetLastErrorMsg();
    EXPECT_EQ(link_.config, &attr_.sslConfig);
    EXPECT_EQ(conn_->sslCtx, &gCtxToken);
    EXPECT_EQ(gLayer.calls,
              (std::vector<std::string>{"sslNewCtx", "sslLoadVerifyLocation", "sslNewLink", "sslConnect"}));

    // Reconnecting the same handle reuses its context; the root file is not read again.
    gLayer.calls.clear();
    ASSERT_EQ(qacInitSSL(link(), conn_, &attr_, 2), 0);
    EXPECT_EQ(gLayer.calls, (std::vector<std::string>{"sslNewLink", "sslConnect"}));

    // A failed handshake gives the session and the I/O method back; the context stays.
    gLayer.calls.clear();
    gLayer.failAt = "sslConnect";
    EXPECT_EQ(qacInitSSL(link(), conn_, &attr_, 2), -1);
    codCleanError();
    EXPECT_EQ(gLayer.calls,
              (std::vector<std::string>{"sslNewLink", "sslConnect", "sslDestroyLink", "sslReleaseMethod"}));
    EXPECT_EQ(conn_->sslCtx, &gCtxToken);

    gLayer.calls.clear();
    qacReleaseSSLCtx(conn_, &attr_.callbackSet);
    EXPECT_EQ(gLayer.calls, (std::vector<std::string>{"sslDestroyCtx"}));
    EXPECT_EQ(conn_->sslCtx, nullptr);
    qacReleaseSSLCtx(nullptr, &attr_.callbackSet);
}

TEST_F(TlsTest, TlsContextDroppedWhenTheRootCannotLoad)
{
    writeSettings("SSL_ROOT_CER = /pki/missing.pem\n");
    tlsLibraryOpen();
    // Unlike a failed handshake, a failed root load destroys the new context. If it stayed on the
    // connection, the next attempt would reuse it without its root certificate.
    gLayer.failAt = "sslLoadVerifyLocation";
    EXPECT_EQ(qacInitSSL(link(), conn_, &attr_, 2), -1);
    codCleanError();
    EXPECT_EQ(conn_->sslCtx, nullptr);
    EXPECT_EQ(gLayer.calls.back(), "sslDestroyCtx");
}

TEST_F(TlsTest, TlcpHandshake)
{
    writeSettings("TLCP_CACERT_FILE = /pki/ca.pem\nTLCP_CERT_FILE = /pki/c.pem\n"
                  "TLCP_CLIENT_KEY_FILE = /pki/c.key\nTLCP_CLIENT_KEY_PASS = pw\n");
    ASSERT_EQ(qacInitSSL(link(), conn_, &attr_, 3), 0) << codGetLastErrorMsg();
    EXPECT_TRUE(attr_.tlcpInitialized);
    EXPECT_EQ(attr_.tlcpConfig.encrptType, ENC_TLCP);
    EXPECT_EQ(link_.config, &attr_.tlcpConfig);
    EXPECT_TRUE(attr_.tlcpConfig.tlcpConnNeedFree);
    EXPECT_NE(link_.tlcpConn, nullptr);
    EXPECT_NE(conn_->tlcpCtx, nullptr);
    // The FakeLink default, fetched through the table's socket getter.
    EXPECT_EQ(gLayer.socket, 17);
    EXPECT_EQ(gLayer.caFile, "/pki/ca.pem");
    EXPECT_EQ(gLayer.certFile, "/pki/c.pem");
    EXPECT_EQ(gLayer.keyFile, "/pki/c.key");
    EXPECT_EQ(gLayer.keyPass, "pw");
    // The context is complete, certificates included, before the connection object is sized and
    // initialised from it; the socket must be set before the handshake runs.
    EXPECT_EQ(gLayer.calls, (std::vector<std::string>{"gmsslInit", "tlcpCtxSize", "tlcpCtxInit", "tlcpSetCaCertFile",
                                                      "tlcpSetCerAndKey", "tlcpConnSize", "tlcpInit", "tlcpSetSocket",
                                                      "tlcpHandShake"}));

    // A second connection opens no library and reads no settings again, but has its own context.
    writeSettings("TLCP_CACERT_FILE = /pki/other.pem\n");
    QacConnection* second = newConn(env_);
    // A link of its own keeps the first link's connection object from being overwritten and
    // leaked.
    FakeLink secondLink;
    gLayer.calls.clear();
    ASSERT_EQ(qacInitSSL(reinterpret_cast<CsLink*>(&secondLink), second, &attr_, 3), 0);
    EXPECT_EQ(gLayer.calls.front(), "tlcpCtxSize");
    // The file now names other.pem, but the settings were stored in attr_ by the first handshake
    // and are shared by every connection using it.
    EXPECT_EQ(gLayer.caFile, "/pki/ca.pem");
    EXPECT_NE(second->tlcpCtx, conn_->tlcpCtx);
    EXPECT_EQ(gLayer.ctxInits, 2);
    // TearDown only looks after link_, so this object is freed by hand.
    codSysFree(secondLink.tlcpConn);

    gLayer.calls.clear();
    // No SSL callback set is needed to release a connection that holds only a TLCP context.
    qacReleaseSSLCtx(second, nullptr);
    EXPECT_EQ(second->tlcpCtx, nullptr);
    EXPECT_EQ(gLayer.calls, (std::vector<std::string>{"tlcpCtxCleanUp"}));
    qacFreeConn(second);
}

TEST_F(TlsTest, TlcpFailures)
{
    // GmSSL missing: 512, the lock is left free and a later attempt tries again.
    gLayer.gmsslLoads = false;
    EXPECT_EQ(qacInitSSL(link(), conn_, &attr_, 3), -1);
    expectError(ERR_CMM_INIT_LIB_FAILED, "failed to init dynamic library gmssl");
    // A lock still held after the failure would block the next attempt.
    EXPECT_EQ(attr_.lock, 0u);
    EXPECT_FALSE(attr_.tlcpInitialized);
    gLayer.gmsslLoads = true;
    gLayer.failAt = "tlcpSetCerAndKey";  // empty file names: the wrapper refuses them
    EXPECT_EQ(qacInitSSL(link(), conn_, &attr_, 3), -1);
    codCleanError();
    // Opening the library and building the context succeed or fail separately: the flag stays set
    // although this call failed, so the next attempt goes straight to the context.
    EXPECT_TRUE(attr_.tlcpInitialized);
    EXPECT_EQ(conn_->tlcpCtx, nullptr);  // the half-made context is cleaned up
    EXPECT_EQ(gLayer.calls.back(), "tlcpCtxCleanUp");

    // A failed handshake cleans the link's connection object; the context stays for a retry.
    gLayer.failAt = "tlcpHandShake";
    gLayer.calls.clear();
    // The previous attempt dropped its context, so this one builds a new one and gets as far as
    // the handshake.
    EXPECT_EQ(qacInitSSL(link(), conn_, &attr_, 3), -1);
    codCleanError();
    EXPECT_EQ(gLayer.calls.back(), "tlcpConnCleanUp");
    EXPECT_EQ(link_.tlcpConn, nullptr);
    EXPECT_NE(conn_->tlcpCtx, nullptr);
    gLayer.failAt.clear();
    gLayer.calls.clear();
    ASSERT_EQ(qacInitSSL(link(), conn_, &attr_, 3), 0);
    // Starting at the connection size proves that neither the library nor the context was set up
    // again for the retry.
    EXPECT_EQ(gLayer.calls.front(), "tlcpConnSize");
}

}  // namespace
