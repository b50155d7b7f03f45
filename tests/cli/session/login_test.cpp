// Greeting, login in every digest and answer scheme, the USB-key signature, the expired password,
// logout, session parameters and client information, against zortestd in both byte orders.
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>

#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "infra/scoped_env.h"
#include "security/oxi_ukey.h"
#include "session_fixture.h"
#include "support/loopback_peer.h"

namespace {

struct Account {
    const char* user;
    const char* password;
};

// One user of each scheme of users.conf: digest scheme and answer cipher.
const Account kAccounts[] = {
    {"SYSDBA", "demo_Pass1"},   // SHA-256, AES
    {"DEMO", "demo"},           // SHA-256, AES
    {"GUOMI", "sm_Pass2"},      // SM3, SM4
    {"SHAONE", "old_Pass3"},    // SHA-1, AES
    {"PLAINUSER", "plain_Pass4"},  // plain, plain
    {"SM4SHA", "four_Pass5"},   // SHA-256, SM4
    {"PLAINSYM", "sym_Pass6"},  // SHA-256, plain
};

class LoginTest : public SessionTest {};

TEST_F(LoginTest, EverySchemeLogsInAndOutInBothByteOrders)
{
    for (ZorTestServer* server : {&littleServer(), &bigServer()}) {
        for (const Account& a : kAccounts) {
            SCOPED_TRACE(std::string(a.user) + (server == &bigServer() ? " big-endian" : " little-endian"));
            CodUint32 csn = conn_->attr.csn;
            ASSERT_EQ(connect(hostOf(*server), a.user, a.password), 0) << codGetLastErrorMsg();
            EXPECT_TRUE(conn_->attr.connected);
            EXPECT_EQ(conn_->link.diffEndian, server == &bigServer());
            EXPECT_EQ(conn_->attr.csn, csn + 1);
            EXPECT_EQ(conn_->connVer, static_cast<CodUint32>(CONN_VER_9));
            EXPECT_EQ(conn_->attr.packetSize, 131072u);
            EXPECT_EQ(conn_->attr.serverCharset, 2);
            EXPECT_NE(conn_->attr.sid, 0);
            EXPECT_EQ(std::string(conn_->attr.logonInfo),
                      std::string("Connected to the substitute test server as ") + a.user + ", Release 1.0.0.0");
            // Session parameters: the server's formats and its logon time.
            EXPECT_EQ(std::string(env_->varEnv.dateFormat.str, env_->varEnv.dateFormat.len), "YYYY-MM-DD HH24:MI:SS");
            EXPECT_EQ(std::string(env_->varEnv.timestampTzFormat.str, env_->varEnv.timestampTzFormat.len),
                      "YYYY-MM-DD HH24:MI:SS.FF TZH:TZM");
            EXPECT_EQ(conn_->attr.isoLevel, QAC_TXN_READ_COMMITTED);
            EXPECT_EQ(env_->varEnv.ncharset, 4);
            EXPECT_TRUE(env_->varEnv.enableZeroDate);
            EXPECT_GT(conn_->attr.lolgonTime, 1700000000000000LL);
            // A ping goes through the loop once logged in.
            csBeginWrite(&conn_->packet);
            csEndWrite(&conn_->packet);
            EXPECT_EQ(qacRequest(conn_, conn_->attr.csn, CMD_PING, &conn_->packet, &conn_->packet, 0), 0);
            qacDisconnect(conn_);
            EXPECT_FALSE(conn_->attr.connected);
            EXPECT_FALSE(conn_->link.connected);
        }
    }
    // Each login ended with a logout, and each session told the server who the client is.
    int logouts = 0;
    int infos = 0;
    for (const TracedPacket& t : readTrace(littleServer())) {
        if (t.fromClient && t.cmd() == CMD_LOGOUT) {
            logouts++;
        }
        if (t.fromClient && t.cmd() == CMD_CLIENT_INFO) {
            infos++;
            // The count 5 as stored, then SOFTWARE_VERSION as a row text.
            EXPECT_EQ(t.hex.substr(16, 4), "0500");
            EXPECT_EQ(t.hex.substr(20, 2 + 32), "10" + hexOf("SOFTWARE_VERSION"));
            EXPECT_NE(t.hex.find(hexOf("PROCESS")), std::string::npos);
            EXPECT_NE(t.hex.find(hexOf("TERMINAL")), std::string::npos);
            EXPECT_NE(t.hex.find(hexOf("CLIENT_DRIVER")), std::string::npos);
            EXPECT_NE(t.hex.find(hexOf("COMPAT_VECTOR")), std::string::npos);
        }
    }
    EXPECT_GE(logouts, 7);
    EXPECT_GE(infos, 7);
}

TEST_F(LoginTest, Sha1AnswerHoldingAZeroByteStillKeysTheSessionCipher)
{
    // SHA-1 and AES; the 20-byte answer to this password's challenge is 70 00 01 33 ..., and all
    // its first 16 bytes key the session secret, the zero byte too.
    std::string users = home_.write("users.conf", "ZEROKEY SHA1 AES H:00FE875090A4528A559AAD75191BA663444591F7\n");
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--users", users}));
    ASSERT_EQ(connect(hostOf(server), "ZEROKEY", "zero_Key3"), 0) << codGetLastErrorMsg();
    qacDisconnect(conn_);
    EXPECT_EQ(connect(hostOf(server), "ZEROKEY", "zero_Key4"), -1);
    EXPECT_EQ(codGetErrorCode(), 2143u);
}

TEST_F(LoginTest, LoginRequestCarriesVersionUserAndHost)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--big-endian"}));
    ASSERT_EQ(connect(hostOf(server), "demo", "demo"), 0) << codGetLastErrorMsg();
    qacDisconnect(conn_);
    char host[256] = {};
    gethostname(host, sizeof(host) - 1);
    for (const TracedPacket& t : readTrace(server)) {
        if (t.fromClient && t.cmd() == CMD_LOGIN) {
            // Big-endian head and version; digest method 1, role 0, shared mode 0, no flags;
            // the user as typed, then the OS user, the host and the program.
            EXPECT_EQ(t.hex.substr(16, 16), "0100000901000000");
            EXPECT_EQ(t.hex.substr(32, 10), "0464656D6F");
            EXPECT_NE(t.hex.find(hexOf(std::string(1, char(strlen(host))) + host)), std::string::npos);
        }
    }
    // The program goes by its file name; the folders it was started from stay on this machine.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string name = std::filesystem::path(self).filename().string();
    std::string log = server.readLog();
    EXPECT_NE(log.find(std::string(host) + " (" + name + ")\n"), std::string::npos) << log;
    EXPECT_EQ(log.find(self), std::string::npos) << log;
}

TEST_F(LoginTest, WrongPasswordAndUnknownUserAreRefusedAlike)
{
    for (const Account& a : {Account{"SYSDBA", "nope"}, Account{"NOBODY", "demo"}, Account{"GUOMI", "x"}}) {
        EXPECT_EQ(connect(hostOf(littleServer()), a.user, a.password), -1);
        EXPECT_EQ(codGetErrorCode(), 2143u);
        EXPECT_STREQ(codGetLastErrorMsg(), "invalid username/password, login denied");
        EXPECT_FALSE(conn_->attr.connected);
        EXPECT_FALSE(conn_->link.connected);
    }
}

TEST_F(LoginTest, WithoutASecurityEngineThePasswordTravelsPlain)
{
    qacFreeConn(conn_);
    qacFreeEnv(env_);
    gQacEngineOps = QacEngineOps{fakeEngineInit, fakeEngineClose, fakeEngineTypeByName, nullptr};
    env_ = newEnv();
    conn_ = newConn(env_);
    ZorTestServer server;
    ASSERT_TRUE(server.start());
    ASSERT_FALSE(oxiEngineIsLoaded());
    ASSERT_EQ(connect(hostOf(server), "PLAINSYM", "sym_Pass6"), 0) << codGetLastErrorMsg();
    ASSERT_EQ(connect(hostOf(server), "PLAINUSER", "plain_Pass4"), 0) << codGetLastErrorMsg();
    // A SHA-256 user with an AES answer cannot be answered without the engine.
    EXPECT_EQ(connect(hostOf(server), "DEMO", "demo"), -1);
    int answers = 0;
    for (const TracedPacket& t : readTrace(server)) {
        if (t.fromClient && t.cmd() == CMD_DIGEST && answers++ == 0) {
            // The u16 length as stored, the password and its NUL.
            EXPECT_EQ(t.hex.substr(16), "0A00" + hexOf("sym_Pass6") + "00");
        }
    }
    EXPECT_EQ(answers, 3);
}

TEST_F(LoginTest, OlderServerIsLoggedIntoWithTheInitialVersionAndGetsNoClientInformation)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--max-version", "0x1000008"}));
    ASSERT_EQ(connect(hostOf(server), "DEMO", "demo"), 0) << codGetLastErrorMsg();
    EXPECT_EQ(conn_->connVer, static_cast<CodUint32>(CONN_VER_INIT));
    EXPECT_EQ(codGetErrorCode(), 0u);  // the first refusal is hidden by the retry
    qacDisconnect(conn_);
    std::vector<std::string> versions;
    for (const TracedPacket& t : readTrace(server)) {
        EXPECT_FALSE(t.fromClient && t.cmd() == CMD_CLIENT_INFO);
        if (t.fromClient && t.cmd() == CMD_LOGIN) {
            versions.push_back(t.hex.substr(16, 8));
        }
    }
    EXPECT_EQ(versions, (std::vector<std::string>{"09000001", "01000001"}));
}

// The SM2 scalar of the fixture key whose public half users.conf registers for UKEYUSER.
std::string fixtureScalar()
{
    FILE* f = fopen(ZTS_FIXTURE_DIR "/ukey_sm2.key", "r");
    EVP_PKEY* key = f != nullptr ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr) : nullptr;
    if (f != nullptr) {
        fclose(f);
    }
    BIGNUM* bn = nullptr;
    std::string hex;
    if (key != nullptr && EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &bn) == 1) {
        char* text = BN_bn2hex(bn);
        hex = text;
        OPENSSL_free(text);
    }
    BN_free(bn);
    EVP_PKEY_free(key);
    return std::string(64 - std::min<size_t>(64, hex.size()), '0') + hex;
}

class UKeyLoginTest : public LoginTest {
protected:
    void SetUp() override
    {
        LoginTest::SetUp();
        gQacEngineOps.oxiLibUKeyClose = oxiLibUKeyClose;
        std::filesystem::create_directories(home_ / "lib");
        // The key labelled "key1", user PIN 123456, holding the fixture's pair.
        home_.write("skf_state.txt", "dev1|key1|CERTPIN-0123456|1|admin|123456|1|" + fixtureScalar() + "\n");
    }
    void installLibrary() const
    {
        std::filesystem::copy_file(std::string(ZOR_FAKE_LIB_DIR) + "/libfake_skf.so", home_ / "lib/libgm3000.1.0.so",
                                   std::filesystem::copy_options::overwrite_existing);
    }
    ScopedEnv state_{"ZOR_FAKE_SKF_STATE", (home_ / "skf_state.txt").c_str()};
};

TEST_F(UKeyLoginTest, UsbKeyUserSignsTheServerRandom)
{
    installLibrary();
    const std::string host = hostOf(littleServer());
    // The key's name and PIN are asked for before any key is touched.
    EXPECT_EQ(connect(host + "?UKEY_NAME=key1", "UKEYUSER", "key_Pass9"), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_AUTH_NEED_UKEY_INFO_ERROR));
    EXPECT_STREQ(codGetLastErrorMsg(),
                 "current user needs ukey to login, please input ukey information: UKEY_NAME UKEY_PIN");
    EXPECT_FALSE(gClientEnv.uKeyInitialized);
    ASSERT_EQ(connect(host + "?UKEY_NAME=KEY1&UKEY_PIN=123456", "UKEYUSER", "key_Pass9"), 0) << codGetLastErrorMsg();
    EXPECT_TRUE(gClientEnv.uKeyInitialized);
    EXPECT_EQ(std::string(conn_->attr.logonInfo), "Connected to the substitute test server as UKEYUSER, Release 1.0.0.0");
    qacDisconnect(conn_);
    // A wrong PIN fails at the key, a wrong password before it, an unknown key at the search.
    EXPECT_EQ(connect(host + "?UKEY_NAME=key1&UKEY_PIN=000000", "UKEYUSER", "key_Pass9"), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "uKey verify pin failed");
    EXPECT_EQ(connect(host + "?UKEY_NAME=key1&UKEY_PIN=123456", "UKEYUSER", "bad"), -1);
    EXPECT_EQ(codGetErrorCode(), 2143u);
    EXPECT_EQ(connect(host + "?UKEY_NAME=other&UKEY_PIN=123456", "UKEYUSER", "key_Pass9"), -1);
    EXPECT_NE(codGetErrorCode(), 0u);
    EXPECT_FALSE(conn_->link.connected);
}

TEST_F(UKeyLoginTest, MissingKeyLibraryFailsTheLogin)
{
    EXPECT_EQ(connect(hostOf(littleServer()) + "?UKEY_NAME=key1&UKEY_PIN=123456", "UKEYUSER", "key_Pass9"), -1);
    EXPECT_NE(codGetErrorCode(), 0u);
    EXPECT_FALSE(gClientEnv.uKeyInitialized);
    EXPECT_FALSE(conn_->link.connected);
}

TEST_F(LoginTest, GreetingSwitchesTheLinkToTls)
{
    gQacTlsOps = kLinkTlsOps;
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--tls", "--cert", ZTS_FIXTURE_DIR "/tls_server.crt", "--key",
                              ZTS_FIXTURE_DIR "/tls_server.key"}));
    writeSettings("SSL_ROOT_CER = " ZTS_FIXTURE_DIR "/tls_server.crt\n");
    // The certificate names "localhost": an address would not match it.
    const std::string url = "localhost:" + std::to_string(server.port());
    EXPECT_EQ(connect(hostOf(server), "DEMO", "demo"), -1);
    EXPECT_FALSE(conn_->link.connected);
    ASSERT_EQ(connect(url, "DEMO", "demo"), 0) << codGetLastErrorMsg();
    EXPECT_EQ(conn_->link.type, CS_LINK_TCPS);
    EXPECT_EQ(directExec(conn_, "SELECT 1 FROM dual"), 0) << codGetLastErrorMsg();
    // The cancel's second link passes the same greeting and switches to TLS as well.
    EXPECT_EQ(directExec(conn_, "SELECT zts_sleep(20000) FROM dual", 1), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_STMT_TIMEOUT));
    qacDisconnect(conn_);
    int cancels = 0;
    for (const TracedPacket& t : readTrace(server)) {
        cancels += t.fromClient && t.cmd() == CMD_CANCEL_CURR ? 1 : 0;
    }
    EXPECT_EQ(cancels, 1);
}

// The statement layer of these tests: a statement record and direct execution by hand.
struct FakeStmtLayer {
    static inline QacConnection* conn = nullptr;
    static inline std::string executed;
    static inline int frees = 0;
    static void install()
    {
        executed.clear();
        frees = 0;
        gQacHandleOps.qacAllocStmt = [](QacHandle c, QacHandle* out) -> QacResult {
            conn = static_cast<QacConnection*>(c);
            *out = c;
            return 0;
        };
        gQacHandleOps.qacFreeStmt = [](QacHandle, CodBool) -> QacResult {
            frees++;
            return 0;
        };
        gQacConnOps.qacDirectExecute = [](QacHandle, const CodChar* text, CodInt32) -> QacResult {
            executed = text;
            EXPECT_TRUE(conn->attr.connected);
            return directExec(conn, text);
        };
    }
};

TEST_F(LoginTest, ExpiredPasswordIsReplacedThroughTheCallback)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start());
    const std::string host = hostOf(server);
    // Without a callback the server's error reaches the caller.
    EXPECT_EQ(connect(host, "EXPIRED", "old_Pass7"), -1);
    EXPECT_EQ(codGetErrorCode(), 2239u);
    EXPECT_STREQ(codGetLastErrorMsg(), "the password has expired");

    FakeStmtLayer::install();
    qacSetDigestCallback(conn_, [](QacChar* buf, QacUint16 size) -> QacResult {
        EXPECT_EQ(size, 128);
        strcpy(buf, "new_Pass8");
        return 0;
    });
    ASSERT_EQ(connect(host, "EXPIRED", "old_Pass7"), 0) << codGetLastErrorMsg();
    EXPECT_EQ(FakeStmtLayer::executed, "new_Pass8");
    EXPECT_EQ(FakeStmtLayer::frees, 1);
    EXPECT_TRUE(conn_->attr.connected);
    // Later reconnections use the new password.
    EXPECT_STREQ(conn_->connInfo.pwd, "new_Pass8");
    EXPECT_EQ(std::string(conn_->attr.logonInfo), "Connected to the substitute test server as EXPIRED, Release 1.0.0.0");
    qacDisconnect(conn_);
    EXPECT_EQ(connect(host, "EXPIRED", "new_Pass8"), 0) << codGetLastErrorMsg();
}

TEST_F(LoginTest, ExpiredPasswordCallbackFailuresFailTheLogin)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start());
    FakeStmtLayer::install();
    // A text that fills the whole buffer has no room for its end: 215, nothing sent.
    qacSetDigestCallback(conn_, [](QacChar* buf, QacUint16 size) -> QacResult {
        memset(buf, 'x', size);
        return 0;
    });
    EXPECT_EQ(connect(hostOf(server), "EXPIRED", "old_Pass7"), -1);
    EXPECT_EQ(codGetErrorCode(), 215u);
    EXPECT_TRUE(FakeStmtLayer::executed.empty());
    qacSetDigestCallback(conn_, [](QacChar*, QacUint16) -> QacResult { return -1; });
    EXPECT_EQ(connect(hostOf(server), "EXPIRED", "old_Pass7"), -1);
    EXPECT_EQ(codGetErrorCode(), 2239u);
    EXPECT_FALSE(conn_->attr.connected);
}

// A peer that sends the given greeting and then waits for the client to go.
void serveGreeting(loopback::Listener& l, const std::vector<uint8_t>& greeting)
{
    int fd = l.accept();
    if (fd >= 0) {
        loopback::writeAll(fd, greeting.data(), greeting.size());
        char c;
        while (recv(fd, &c, 1, 0) > 0) {
        }
        close(fd);
    }
}

std::vector<uint8_t> greeting(uint8_t big, uint8_t mode, uint32_t packetSize, const char* identify = "ZORDBSRV")
{
    std::vector<uint8_t> g(16, 0);
    g[0] = big;
    g[1] = mode;
    g[2] = big ? 0 : 2;
    g[3] = big ? 2 : 0;
    for (int i = 0; i < 4; i++) {
        g[4 + i] = uint8_t(packetSize >> (big ? 24 - 8 * i : 8 * i));
    }
    memcpy(g.data() + 8, identify, 8);
    return g;
}

TEST_F(LoginTest, GreetingIsCheckedBeforeAnyLogin)
{
    struct Case {
        std::vector<uint8_t> greeting;
        CodError code;
        const char* message;
    };
    const Case cases[] = {
        {greeting(0, 4, 131072), 410, "protocol error, unsupported encryption protocol"},
        {greeting(0, 0, 131072, "ZORDBSRX"), 410, "protocol error, mismatched server identify number"},
        // Packet sizes outside the range every buffer of the connection allows.
        {greeting(0, 0, 65535), 410, "protocol error, invalid packet size"},
        {greeting(1, 0, 33554433), 410, "protocol error, invalid packet size"},
        {greeting(0, 0, 0), 410, "protocol error, invalid packet size"},
        // TLS is asked for while the links cannot carry it yet.
        {greeting(0, 2, 131072), ERR_CMM_NOT_IMPLEMENTED, nullptr},
    };
    for (const Case& c : cases) {
        loopback::Listener l(AF_INET);
        ASSERT_TRUE(l.ok());
        std::thread peer(serveGreeting, std::ref(l), c.greeting);
        EXPECT_EQ(connect("127.0.0.1:" + std::to_string(l.port()), "DEMO", "demo"), -1);
        EXPECT_EQ(codGetErrorCode(), c.code);
        if (c.message != nullptr) {
            EXPECT_STREQ(codGetLastErrorMsg(), c.message);
        }
        EXPECT_FALSE(conn_->link.connected);  // the link is closed, so the peer ends
        peer.join();
    }
}

TEST_F(LoginTest, GreetingIsReadInTheServersOrderAndStartsNoTlsUnlessAsked)
{
    struct Case {
        uint8_t big;
        uint8_t mode;  // 0 none, 1 login security: neither switches the link
    } cases[] = {{1, 0}, {0, 1}, {1, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.big) + "/" + std::to_string(c.mode));
        loopback::Listener l(AF_INET);
        ASSERT_TRUE(l.ok());
        std::thread peer(serveGreeting, std::ref(l), greeting(c.big, c.mode, 0x00030000));
        CsLink link;
        memset(&link, 0, sizeof(link));
        ASSERT_EQ(csConnect(("127.0.0.1:" + std::to_string(l.port())).c_str(), &link), 0);
        CodUint32 size = 0;
        conn_->attr.serverCharset = 0;
        // The links of these tests cannot carry TLS: a switch would fail the greeting.
        ASSERT_EQ(qacHandShake(&link, &size, conn_), 0) << codGetLastErrorMsg();
        EXPECT_EQ(link.diffEndian, c.big == 1);
        EXPECT_EQ(link.type, CS_LINK_TCP);
        EXPECT_EQ(size, 0x00030000u);
        EXPECT_EQ(conn_->attr.serverCharset, 2);
        csDisconnect(&link);
        peer.join();
    }
}

std::vector<uint8_t> ackPacket(uint8_t cmd, int8_t result, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> p(8, 0);
    uint32_t size = static_cast<uint32_t>(8 + body.size());
    memcpy(p.data(), &size, 4);
    p[4] = cmd;
    p[5] = uint8_t(result);
    p.insert(p.end(), body.begin(), body.end());
    return p;
}

// An error record: line, column, code, message length, message.
std::vector<uint8_t> errorBody(uint32_t code, const std::string& msg)
{
    std::vector<uint8_t> b(16, 0);
    uint32_t len = static_cast<uint32_t>(msg.size());
    memcpy(b.data() + 8, &code, 4);
    memcpy(b.data() + 12, &len, 4);
    b.insert(b.end(), msg.begin(), msg.end());
    return b;
}

// A peer that greets, answers the client's requests in turn with the packets given for each,
// and tells whether the client sends anything after its last answer.
void serveScript(loopback::Listener& l, const std::vector<std::vector<std::vector<uint8_t>>>& answers, size_t* after)
{
    int fd = l.accept();
    if (fd < 0) {
        return;
    }
    std::vector<uint8_t> g = greeting(0, 0, 131072);
    bool ok = loopback::writeAll(fd, g.data(), g.size());
    for (const auto& packets : answers) {
        uint8_t head[8];
        uint32_t size = 0;
        ok = ok && loopback::readAll(fd, head, 8);
        memcpy(&size, head, 4);
        std::vector<uint8_t> rest(size > 8 ? size - 8 : 0);
        ok = ok && (rest.empty() || loopback::readAll(fd, rest.data(), rest.size()));
        for (const std::vector<uint8_t>& p : packets) {
            ok = ok && loopback::writeAll(fd, p.data(), p.size());
        }
    }
    // Anything more is a request that is never answered: the link is closed on it.
    char c;
    *after = ok && recv(fd, &c, 1, 0) > 0 ? 1 : 0;
    close(fd);
}

void serveChallenge(loopback::Listener& l, const std::vector<uint8_t>& body, size_t* after)
{
    serveScript(l, {{ackPacket(CMD_LOGIN, 0, body)}}, after);
}

std::vector<uint8_t> challenge(uint16_t saltLen, uint16_t keyLen)
{
    std::vector<uint8_t> b = {1, 0, 0, 0, 2, 0, 0, 0};  // SHA-256, plain answer
    b.push_back(uint8_t(saltLen));
    b.push_back(uint8_t(saltLen >> 8));
    b.insert(b.end(), saltLen, 's');
    b.push_back(uint8_t(keyLen));
    b.push_back(uint8_t(keyLen >> 8));
    b.insert(b.end(), keyLen, 'k');
    return b;
}

TEST_F(LoginTest, ChallengeFieldsLongerThanAnyServerSendsAreRefusedBeforeAnAnswer)
{
    // The answer is computed in fixed buffers: a peer's oversized salt or key material is no
    // challenge of a server, and no part of the password goes back to it.
    for (auto lens : {std::pair<uint16_t, uint16_t>{512, 16}, {16, 512}, {4000, 4000}}) {
        SCOPED_TRACE(std::to_string(lens.first) + "/" + std::to_string(lens.second));
        loopback::Listener l(AF_INET);
        ASSERT_TRUE(l.ok());
        size_t after = 0;
        std::thread peer(serveChallenge, std::ref(l), challenge(lens.first, lens.second), &after);
        EXPECT_EQ(connect("127.0.0.1:" + std::to_string(l.port()), "DEMO", "demo"), -1);
        EXPECT_EQ(codGetErrorCode(), 410u);
        EXPECT_STREQ(codGetLastErrorMsg(), "protocol error, invalid login challenge");
        EXPECT_FALSE(conn_->link.connected);
        peer.join();
        EXPECT_EQ(after, 0u);
    }
}

TEST_F(LoginTest, ARefusalInPlaceOfTheLoginAcknowledgementAfterANewPasswordFailsTheLogin)
{
    // The new password's statement is taken by the statement layer; the packet after it is the
    // server's refusal, which must not pass for a login acknowledgement.
    FakeStmtLayer::install();
    gQacConnOps.qacDirectExecute = [](QacHandle, const CodChar* text, CodInt32) -> QacResult {
        FakeStmtLayer::executed = text;
        return 0;
    };
    qacSetDigestCallback(conn_, [](QacChar* buf, QacUint16) -> QacResult {
        strcpy(buf, "new_Pass8");
        return 0;
    });
    loopback::Listener l(AF_INET);
    ASSERT_TRUE(l.ok());
    size_t after = 0;
    std::thread peer(serveScript, std::ref(l),
                     std::vector<std::vector<std::vector<uint8_t>>>{
                         {ackPacket(CMD_LOGIN, 0, challenge(0, 1))},
                         {ackPacket(CMD_DIGEST, -1, errorBody(2239, "the password has expired")),
                          ackPacket(CMD_DIRECT_EXECUTE, -1, errorBody(2143, "invalid username/password, login denied"))},
                     },
                     &after);
    EXPECT_EQ(connect("127.0.0.1:" + std::to_string(l.port()), "EXPIRED", "old_Pass7"), -1);
    EXPECT_EQ(codGetErrorCode(), 2143u);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid username/password, login denied");
    EXPECT_EQ(FakeStmtLayer::executed, "new_Pass8");
    EXPECT_FALSE(conn_->attr.connected);
    EXPECT_FALSE(conn_->link.connected);
    peer.join();
    EXPECT_EQ(after, 0u);
}

TEST_F(LoginTest, NewPasswordThatIsNeverAnsweredEndsTheLoginWithATimeOut)
{
    FakeStmtLayer::install();
    qacSetDigestCallback(conn_, [](QacChar* buf, QacUint16) -> QacResult {
        strcpy(buf, "new_Pass8");
        return 0;
    });
    CodUint32 saved = gQacLoginWaitMs;
    gQacLoginWaitMs = 1000;
    // Challenge and the expired password answered; then the new password's statement, or the
    // login acknowledgement that follows it, never is.
    for (const char* after : {"2", "3"}) {
        SCOPED_TRACE(after);
        ZorTestServer server;
        ASSERT_TRUE(server.start({"--fault", "silent", "--fault-after", after}));
        auto login = std::async(std::launch::async, [&] {
            QacResult r = connect(hostOf(server), "EXPIRED", "old_Pass7");
            return std::make_tuple(r, codGetErrorCode(), std::string(codGetLastErrorMsg()));
        });
        if (login.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the login waited on";
            server.stop();  // the closed peer ends the wait
            login.wait();
            break;
        }
        auto [result, code, message] = login.get();
        EXPECT_EQ(result, -1);
        EXPECT_EQ(code, static_cast<CodError>(ERR_CMM_SOCKET_TIMEOUT));
        EXPECT_EQ(message, "login timeout");
        EXPECT_EQ(FakeStmtLayer::executed, "new_Pass8");
        EXPECT_FALSE(conn_->attr.connected);
        EXPECT_FALSE(conn_->link.connected);
        codCleanError();
    }
    gQacLoginWaitMs = saved;
}

}  // namespace
