// The login against a peer that answers with packets written by hand, in both byte orders and
// without a security engine, so that every byte the client sends can be checked: the login
// request, the answer, the login acknowledgement and its faults, the USB-key challenge and the
// greeting's time-out.
#include <cstring>
#include <string>

#include "security/oxi_auth.h"
#include "session_fixture.h"
#include "support/scripted_peer.h"

namespace {

using scripted::Bytes;
using scripted::errorBody;
using scripted::packet;
using scripted::put;
using scripted::ScriptedPeer;

// Little-endian, this version travels as 09 00 00 01, which is why the acknowledgement body 9, 0,
// 0, 0, 9, 0 further down ends halfway through it.
constexpr uint32_t kVersion9 = 0x01000009;

Bytes bytesOf(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// The challenge: digest scheme, answer cipher with its flags, salt and key material.
Bytes challenge(bool big, uint32_t transVersion, const std::string& key = "server-key")
{
    const std::string salt = "pepper";
    Bytes b;
    put(b, 1, 4, big);  // SHA-256
    put(b, transVersion, 4, big);
    // Both lengths are two bytes in the server's order, written just before the bytes they count;
    // with the key "key" the whole body is 4 + 4 + 2 + 6 + 2 + 3 = 21 bytes.
    put(b, salt.size(), 2, big);
    b.insert(b.end(), salt.begin(), salt.end());
    put(b, key.size(), 2, big);
    b.insert(b.end(), key.begin(), key.end());
    return b;
}

// The login acknowledgement: sid, reserved, version, session key, then the info bytes as given.
Bytes loginAck(bool big, uint16_t sid, uint32_t key, const std::string& info)
{
    Bytes b;
    put(b, sid, 2, big);
    put(b, 0, 2, big);
    put(b, kVersion9, 4, big);
    put(b, key, 4, big);
    // The info goes in without a terminator of its own. A caller that wants a well-formed
    // acknowledgement appends the NUL itself, and the faulty cases simply leave it out.
    b.insert(b.end(), info.begin(), info.end());
    return b;
}

Bytes bodyOf(const Bytes& request)
{
    // Skips the 8-byte packet head, so the request must hold at least that much.
    return Bytes(request.begin() + 8, request.end());
}

// Drives conn_ without a greeting: a test scripts a peer, calls open() to connect and set what a
// greeting would have set, then login(). Tests that loop close the link at the end of each round,
// because open() connects the same conn_->link again.
class LoginScriptTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        // No security engine: the answer is computed without one, so its bytes are known.
        qacFreeConn(conn_);
        qacFreeEnv(env_);
        // The engine table is replaced after the old environment is gone and before the new one is
        // made, so that newEnv() already runs with the fake functions.
        gQacEngineOps = QacEngineOps{fakeEngineInit, fakeEngineClose, fakeEngineTypeByName, nullptr};
        env_ = newEnv();
        conn_ = newConn(env_);
        // The expected answers hold the password in clear, which is true only without an engine. A
        // failure here keeps the test body from running.
        ASSERT_FALSE(oxiEngineIsLoaded());
    }
    void TearDown() override
    {
        // Closes the link when a failed assertion left a test early; after a normal run it is a
        // second disconnect of the same link.
        csDisconnect(&conn_->link);
        SessionTest::TearDown();
    }
    // The link of a greeting already read: byte order, packet size and charset known.
    void open(const ScriptedPeer& peer, bool big)
    {
        ASSERT_EQ(csConnect(("127.0.0.1:" + std::to_string(peer.port())).c_str(), &conn_->link), 0);
        // The flag says that the peer's order differs from this machine's, so setting it from big
        // assumes a little-endian host.
        conn_->link.diffEndian = big;
        conn_->attr.packetSize = 65536;
        conn_->attr.serverCharset = static_cast<CodUint16>(env_->charset);
        // The login request offers this version as the first four bytes of its body.
        conn_->connVer = CONN_VER_9;
    }
    QacResult login(const std::string& user, const std::string& pwd)
    {
        CodText u = {const_cast<CodChar*>(user.c_str()), static_cast<CodUint32>(user.size()), 0};
        // The buffer is cleared first so that a short password leaves nothing of a longer earlier
        // one and is followed by a NUL. The password must therefore be shorter than QAC_PWD_SIZE;
        // the length passed on does not count the NUL.
        memset(pwd_, 0, sizeof(pwd_));
        memcpy(pwd_, pwd.data(), pwd.size());
        CodText p = {pwd_, static_cast<CodUint32>(pwd.size()), 0};
        return qacInitConnection(conn_, &u, &p, CS_LOGIN_DIGEST);
    }
    CodChar pwd_[QAC_PWD_SIZE] = {};
};

TEST_F(LoginScriptTest, LoginRequestAnswerAndAcknowledgementInBothOrders)
{
    struct Case {
        bool big;
        bool heartbeat;
    } cases[] = {{false, false}, {true, false}, {true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.big ? "big" : "little") + (c.heartbeat ? " heartbeat" : ""));
        // The prefix "Last login: " is 12 characters, so the text is 2047 long and fills 2048
        // bytes with its NUL. One character more is the failing "info of 2048 bytes" case below.
        const std::string info = "Last login: " + std::string(2047 - 12, 'i');  // the most logonInfo holds
        // Each inner list answers one request: the challenge for the login, the acknowledgement
        // for the digest. The numbers have unlike bytes, so a sid read in the wrong order would
        // show as 0x3412.
        ScriptedPeer peer(c.big, {{packet(CMD_LOGIN, challenge(c.big, SYM_ENCRY_VERSION_PLAIN), c.big)},
                                  {packet(CMD_DIGEST, loginAck(c.big, 0x1234, 0xA1B2C3D4, info + '\0'), c.big)}});
        open(peer, c.big);
        conn_->attr.isHbConn = c.heartbeat;
        ASSERT_EQ(login("DEMO", "demo"), 0) << codGetLastErrorMsg();
        EXPECT_EQ(conn_->attr.sid, 0x1234);
        EXPECT_EQ(conn_->attr.serverVersion, kVersion9);
        EXPECT_EQ(conn_->attr.sKey, 0xA1B2C3D4u);
        EXPECT_EQ(conn_->connVer, kVersion9);
        EXPECT_EQ(std::string(conn_->attr.logonInfo), info);
        // The recorded requests are looked at after the link is closed, an order the other tests
        // that read them keep too.
        csDisconnect(&conn_->link);
        ASSERT_EQ(peer.requests.size(), 2u);
        // Version in the server's order, digest method 1, role 0, the mode and the heartbeat flag,
        // then the user as a u8-prefixed text.
        const Bytes& req = peer.requests[0];
        EXPECT_EQ(req[4], CMD_LOGIN);
        Bytes head;
        put(head, CONN_VER_9, 4, c.big);
        // A heartbeat connection sets both the mode and the flag to 1. The closing 4 is the length
        // prefix of "DEMO".
        head.insert(head.end(), {1, 0, uint8_t(c.heartbeat ? 1 : 0), uint8_t(c.heartbeat ? 1 : 0), 4});
        Bytes user = bytesOf("DEMO");
        head.insert(head.end(), user.begin(), user.end());
        // Guards the slice on the next line. Only the start of the body is compared, since the
        // request may go on after the user.
        ASSERT_GE(req.size(), 8 + head.size());
        EXPECT_EQ(Bytes(req.begin() + 8, req.begin() + 8 + long(head.size())), head);
        // The answer: its u16 length as stored whatever the server's order, then the password in
        // clear with its terminator.
        EXPECT_EQ(peer.requests[1][4], CMD_DIGEST);
        // The length 5 is four letters and the NUL. In the big-endian rounds it is still 5, 0 and
        // not 0, 5.
        EXPECT_EQ(bodyOf(peer.requests[1]), (Bytes{5, 0, 'd', 'e', 'm', 'o', 0}));
    }
}

TEST_F(LoginScriptTest, AnswerWithoutAnEngineInEachCipher)
{
    struct Case {
        uint32_t transVersion;
        Bytes answer;
    } cases[] = {
        {SYM_ENCRY_VERSION_PLAIN, {5, 0, 'd', 'e', 'm', 'o', 0}},
        {SYM_ENCRY_VERSION_AES, {5, 0, 'd', 'e', 'm', 'o', 0}},
        // SM4: the server's key material under the digest, copied as it is without an engine.
        {SYM_ENCRY_VERSION_SM4, {4, 0, 'k', 'e', 'y', 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.transVersion);
        // The acknowledgement is fixed, so the login succeeds whatever the client answered, and
        // the cipher's effect is judged from the recorded bytes. A lone NUL is an empty but
        // complete info.
        ScriptedPeer peer(false, {{packet(CMD_LOGIN, challenge(false, c.transVersion, "key"), false)},
                                  {packet(CMD_DIGEST, loginAck(false, 1, 2, std::string(1, '\0')), false)}});
        open(peer, false);
        ASSERT_EQ(login("DEMO", "demo"), 0) << codGetLastErrorMsg();
        csDisconnect(&conn_->link);
        ASSERT_EQ(peer.requests.size(), 2u);
        EXPECT_EQ(bodyOf(peer.requests[1]), c.answer);
    }
}

TEST_F(LoginScriptTest, FaultyLoginAcknowledgementsLeaveTheSessionFieldsAlone)
{
    const char* pastEnd = "protocol error, reading bytes exceed the packet actual size";
    // The cut bodies stop at different fields: six bytes are the sid, the reserved pair and half
    // the version; nine bytes reach the first of the session key's four. A null message means that
    // the text is not compared.
    struct Case {
        const char* what;
        Bytes body;
        CodError code;
        const char* message;
    } cases[] = {
        {"info without its end", loginAck(false, 9, 9, "welcome"), ERR_CMM_UNKNOWN_PROTOCOL, pastEnd},
        {"no info at all", loginAck(false, 9, 9, ""), ERR_CMM_UNKNOWN_PROTOCOL, pastEnd},
        {"cut inside the version", Bytes{9, 0, 0, 0, 9, 0}, ERR_CMM_UNKNOWN_PROTOCOL, pastEnd},
        {"cut inside the session key", Bytes{9, 0, 0, 0, 9, 0, 0, 1, 7}, ERR_CMM_UNKNOWN_PROTOCOL, pastEnd},
        {"info of 2048 bytes", loginAck(false, 9, 9, std::string(2048, 'i') + '\0'), ERR_CMM_COPY_DATA, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer(false, {{packet(CMD_LOGIN, challenge(false, SYM_ENCRY_VERSION_PLAIN), false)},
                                  {packet(CMD_DIGEST, c.body, false)}});
        open(peer, false);
        // These values differ from those in the bodies and from zero, so both a field taken from a
        // bad acknowledgement and a field reset on failure would be noticed.
        conn_->attr.sid = 77;
        conn_->attr.sKey = 78;
        conn_->attr.serverVersion = 79;
        strcpy(conn_->attr.logonInfo, "before");
        EXPECT_EQ(login("DEMO", "demo"), -1);
        EXPECT_EQ(codGetErrorCode(), c.code);
        if (c.message != nullptr) {
            EXPECT_STREQ(codGetLastErrorMsg(), c.message);
        }
        EXPECT_EQ(conn_->attr.sid, 77);
        EXPECT_EQ(conn_->attr.sKey, 78u);
        EXPECT_EQ(conn_->attr.serverVersion, 79u);
        EXPECT_STREQ(conn_->attr.logonInfo, "before");
        csDisconnect(&conn_->link);
        // Clears the error so that the next case cannot pass on the code left by this one.
        codCleanError();
    }
}

TEST_F(LoginScriptTest, LoginAcknowledgementAfterAWarningIsReadFromItsBody)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big" : "little");
        // The warning's record first, then the login acknowledgement itself.
        Bytes body = errorBody(big, 2240, "password will expire soon");
        Bytes ack = loginAck(big, 0x0102, 0x0A0B0C0D, std::string("hello") + '\0');
        body.insert(body.end(), ack.begin(), ack.end());
        // The last argument is the packet's result: 1 comes with a warning and the login still
        // succeeds, while the USB-key test uses -1 for an error.
        ScriptedPeer peer(big, {{packet(CMD_LOGIN, challenge(big, SYM_ENCRY_VERSION_PLAIN), big)},
                                {packet(CMD_DIGEST, body, big, 1)}});
        open(peer, big);
        // open() has already set a version 9 here; zero makes the check after the login prove that
        // the version was read from behind the warning.
        conn_->connVer = 0;
        ASSERT_EQ(login("DEMO", "demo"), 0) << codGetLastErrorMsg();
        EXPECT_EQ(conn_->connVer, kVersion9);
        EXPECT_EQ(conn_->attr.serverVersion, kVersion9);
        EXPECT_EQ(conn_->attr.sid, 0x0102);
        EXPECT_EQ(conn_->attr.sKey, 0x0A0B0C0Du);
        EXPECT_STREQ(conn_->attr.logonInfo, "hello");
        // The warning stays readable as the last error although the login returned 0.
        EXPECT_EQ(codGetErrorCode(), 2240u);
        EXPECT_STREQ(codGetLastErrorMsg(), "password will expire soon");
        csDisconnect(&conn_->link);
        codCleanError();
    }
}

TEST_F(LoginScriptTest, UsbKeyChallengeIsCheckedBeforeTheKeyIsTouched)
{
    // The added bit asks for the USB key; the rest still names the plain cipher.
    const uint32_t needUKey = SYM_ENCRY_VERSION_PLAIN | 0x100;
    // A u16 length of 40, then 40 bytes of server random. Anything in extra lies beyond the
    // counted bytes and must be refused.
    auto random = [](bool big, const std::string& extra) {
        Bytes b;
        put(b, 40, 2, big);
        b.insert(b.end(), 40, 'r');
        b.insert(b.end(), extra.begin(), extra.end());
        return b;
    };
    // The acknowledgement is a whole packet rather than a body, because the cases also vary its
    // command and its result.
    struct Case {
        const char* what;
        bool big;
        Bytes ack;
        const char* name;
        const char* pin;
        CodError code;
        const char* message;
    } cases[] = {
        {"acknowledged as another command", false, packet(CMD_LOGIN, random(false, ""), false), "key1", "123456",
         ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, invalid digest packet"},
        {"bytes after the server random", false, packet(CMD_DIGEST, random(false, "x"), false), "key1", "123456",
         ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, packet EOF expected but missing"},
        {"no PIN", false, packet(CMD_DIGEST, random(false, ""), false), "key1", "",
         ERR_QAC_AUTH_NEED_UKEY_INFO_ERROR,
         "current user needs ukey to login, please input ukey information: UKEY_NAME UKEY_PIN"},
        {"no PIN, big-endian", true, packet(CMD_DIGEST, random(true, ""), true), "key1", "",
         ERR_QAC_AUTH_NEED_UKEY_INFO_ERROR,
         "current user needs ukey to login, please input ukey information: UKEY_NAME UKEY_PIN"},
        {"no name", false, packet(CMD_DIGEST, random(false, ""), false), "", "123456",
         ERR_QAC_AUTH_NEED_UKEY_INFO_ERROR,
         "current user needs ukey to login, please input ukey information: UKEY_NAME UKEY_PIN"},
        // An expired password of a USB-key user is not renewed at the answer: the login fails.
        {"expired at the answer", false,
         packet(CMD_DIGEST, errorBody(false, 2239, "the password has expired"), false, -1), "key1", "123456", 2239,
         "the password has expired"},
    };
    // Static, because a lambda can reach it without a capture and so still convert to a plain
    // function pointer. It outlives the test, hence the reset for repeated runs.
    static int callbacks;
    callbacks = 0;
    // The callback would supply a valid new password, so a count of zero at the end shows that it
    // was not asked, even in the expired case.
    qacSetDigestCallback(conn_, [](QacChar* buf, QacUint16) -> QacResult {
        callbacks++;
        strcpy(buf, "new_Pass8");
        return 0;
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedPeer peer(c.big, {{packet(CMD_LOGIN, challenge(c.big, needUKey), c.big)}, {c.ack}});
        open(peer, c.big);
        strcpy(conn_->connInfo.uKeyName, c.name);
        strcpy(conn_->connInfo.uKeyPin, c.pin);
        EXPECT_EQ(login("UKEYUSER", "key_Pass9"), -1);
        EXPECT_EQ(codGetErrorCode(), c.code);
        EXPECT_STREQ(codGetLastErrorMsg(), c.message);
        // Still false means that each refusal came before the key was set up, even where both name
        // and PIN were given.
        EXPECT_FALSE(gClientEnv.uKeyInitialized);
        csDisconnect(&conn_->link);
        // Nothing is signed or sent after the refused challenge.
        EXPECT_EQ(peer.requests.size(), 2u);
        codCleanError();
    }
    EXPECT_EQ(callbacks, 0);
}

TEST_F(LoginScriptTest, SilentPeerTimesTheGreetingOut)
{
    // With an empty script the peer takes the connection and sends nothing.
    ScriptedPeer peer(false, {});
    // A link of the test's own, which TearDown does not know; it has to be closed here.
    CsLink link;
    memset(&link, 0, sizeof(link));
    ASSERT_EQ(csConnect(("127.0.0.1:" + std::to_string(peer.port())).c_str(), &link), 0);
    CodUint32 size = 0;
    EXPECT_EQ(qacHandShakeWithin(&link, &size, conn_, 20), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_SOCKET_TIMEOUT));
    EXPECT_STREQ(codGetLastErrorMsg(), "wait for receive timeout");
    EXPECT_EQ(size, 0u);
    csDisconnect(&link);
}

}  // namespace
