// The loop and the session set-up against a peer that answers with acknowledgements written by
// hand: session-parameter lists and their edge cases, client information, server output before
// the answer, command versions, implicit result sets without a statement layer.
#include <atomic>
#include <cstring>
#include <thread>

#include "session_fixture.h"
#include "string/oxi_charset.h"
#include "support/scripted_peer.h"

namespace {

using scripted::Bytes;
using scripted::errorBody;
using scripted::packet;
using scripted::put;
using scripted::ScriptedPeer;

class ScriptedTest : public SessionTest {
protected:
    void open(ScriptedPeer& peer, bool big) { attachScriptedLink(conn_, peer.port(), big, buf_); }
    void TearDown() override
    {
        detachScriptedLink(conn_);
        SessionTest::TearDown();
    }
    QacResult request(CodUint8 cmd, CodUint32 timeout = 0)
    {
        csBeginWrite(&conn_->packet);
        csEndWrite(&conn_->packet);
        return qacRequest(conn_, conn_->attr.csn, cmd, &conn_->packet, &conn_->packet, timeout);
    }
    std::vector<char> buf_;
};

Bytes param(const std::string& name, const Bytes* value)
{
    Bytes b;
    b.push_back(uint8_t(name.size()));
    b.insert(b.end(), name.begin(), name.end());
    if (value == nullptr) {
        b.push_back(255);
    } else {
        b.push_back(uint8_t(value->size()));
        b.insert(b.end(), value->begin(), value->end());
    }
    return b;
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

TEST_F(ScriptedTest, SessionParametersAreAppliedInBothOrders)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        Bytes body;
        put(body, 9, 2, big);
        Bytes date = text("DD.MM.YYYY");
        Bytes level = text("serializable");
        Bytes unknown = text("whatever");
        Bytes ts = text("YYYY-MM-DD HH24:MI:SS.FF3");
        Bytes one = {1};
        Bytes zero = {0};
        Bytes logon;
        put(logon, 1700000000123456ULL, 8, false);  // as stored
        Bytes vector = text(std::string(80, 'v'));
        for (const Bytes& p : {param("DATE_FORMAT", &date), param("isolation_level", &level),
                               param("SOMETHING_NEW", &unknown), param("TIMESTAMP_FORMAT", &ts),
                               param("NCHARSET", nullptr), param("NO_ZERO_DATE", &one),
                               param("NO_ZERO_IN_DATE", &zero), param("LOGON_TIME", &logon),
                               param("COMPAT_VECTOR", &vector)}) {
            body.insert(body.end(), p.begin(), p.end());
        }
        ScriptedPeer peer(big, {{packet(CMD_SESSION_PARAM, body, big)}});
        open(peer, big);
        env_->varEnv.ncharset = 1;
        // The request carries the bytes of the acknowledgement last read.
        Bytes last = packet(CMD_LOGIN, {1, 2, 3, 4}, big);
        memcpy(conn_->packet.buf, last.data(), last.size());
        conn_->packet.head->size = 12;  // as a read leaves it: local order
        ASSERT_EQ(qacLoadSessionParameters(conn_), 0) << codGetLastErrorMsg();
        EXPECT_EQ(std::string(env_->varEnv.dateFormat.str, env_->varEnv.dateFormat.len), "DD.MM.YYYY");
        EXPECT_EQ(std::string(env_->varEnv.timestampFormat.str, env_->varEnv.timestampFormat.len),
                  "YYYY-MM-DD HH24:MI:SS.FF3");
        EXPECT_EQ(conn_->attr.isoLevel, QAC_TXN_SERIALIZABLE);
        EXPECT_EQ(env_->varEnv.ncharset, 4);
        EXPECT_FALSE(env_->varEnv.enableZeroDate);
        EXPECT_TRUE(env_->varEnv.enableZeroInDate);
        EXPECT_EQ(conn_->attr.lolgonTime, 1700000000123456LL);
        EXPECT_EQ(std::string(conn_->attr.serverCompatVector), std::string(67, 'v'));
        qacDisconnectWithLogout(conn_, COD_FALSE);
        csDisconnect(&conn_->link);
        ASSERT_EQ(peer.requests.size(), 1u);
        Bytes expect = last;
        expect[4] = CMD_SESSION_PARAM;
        EXPECT_EQ(peer.requests[0], expect);
    }
}

TEST_F(ScriptedTest, EmptyListKeepsEverythingButTheLogonTime)
{
    Bytes none = {0, 0};
    ScriptedPeer peer(false, {{packet(CMD_SESSION_PARAM, none, false)}});
    open(peer, false);
    CodText fmt = {const_cast<CodChar*>("YYYY"), 4, 0};
    ASSERT_EQ(qacSetDataFormat(env_, &fmt), 0);
    conn_->attr.isoLevel = QAC_TXN_CURR_COMMITTED;
    conn_->attr.lolgonTime = 42;
    ASSERT_EQ(qacLoadSessionParameters(conn_), 0) << codGetLastErrorMsg();
    EXPECT_EQ(std::string(env_->varEnv.dateFormat.str, env_->varEnv.dateFormat.len), "YYYY");
    EXPECT_EQ(conn_->attr.isoLevel, QAC_TXN_CURR_COMMITTED);
    EXPECT_EQ(conn_->attr.lolgonTime, 0);
}

TEST_F(ScriptedTest, NullZeroDateRulesCountAsAbsent)
{
    Bytes body = {2, 0};
    for (const Bytes& p : {param("NO_ZERO_DATE", nullptr), param("no_zero_in_date", nullptr)}) {
        body.insert(body.end(), p.begin(), p.end());
    }
    ScriptedPeer peer(false, {{packet(CMD_SESSION_PARAM, body, false)}});
    open(peer, false);
    env_->varEnv.enableZeroDate = COD_TRUE;
    env_->varEnv.enableZeroInDate = COD_TRUE;
    ASSERT_EQ(qacLoadSessionParameters(conn_), 0) << codGetLastErrorMsg();
    EXPECT_FALSE(env_->varEnv.enableZeroDate);
    EXPECT_FALSE(env_->varEnv.enableZeroInDate);
}

TEST_F(ScriptedTest, FormatThatFailsToConvertLeavesTheOldFormat)
{
    // The server speaks UTF-8 and the client ISO-8859-1: a byte that is no UTF-8 and a format
    // beyond the buffer both stop the conversion after some of the text was converted.
    Bytes invalid = text("YYYY-MM-DD HH24:MI:SS");
    invalid.push_back(0xFF);
    Bytes tooLong = text(std::string(100, 'Y'));
    const CodUint32 clientCharset = env_->charset;
    for (const Bytes& value : {invalid, tooLong}) {
        Bytes body = {1, 0};
        Bytes p = param("DATE_FORMAT", &value);
        body.insert(body.end(), p.begin(), p.end());
        ScriptedPeer peer(false, {{packet(CMD_SESSION_PARAM, body, false)}});
        open(peer, false);
        CodText fmt = {const_cast<CodChar*>("DD.MM.YYYY"), 10, 0};
        ASSERT_EQ(qacSetDataFormat(env_, &fmt), 0) << codGetLastErrorMsg();
        env_->charset = ISO88591;
        conn_->attr.serverCharset = UTF8;
        EXPECT_EQ(qacLoadSessionParameters(conn_), -1);
        EXPECT_NE(codGetErrorCode(), 0u);
        EXPECT_EQ(std::string(env_->varEnv.dateFormat.str, env_->varEnv.dateFormat.len), "DD.MM.YYYY");
        env_->charset = clientCharset;
        detachScriptedLink(conn_);
        codCleanError();
    }
}

TEST_F(ScriptedTest, MalformedParameterListsAreProtocolErrors)
{
    Bytes longName = {1, 0, 200};
    longName.resize(3 + 200, 'n');
    longName.push_back(0);
    Bytes cut = {2, 0};
    Bytes value = text("x");
    Bytes p = param("DATE_FORMAT", &value);
    cut.insert(cut.end(), p.begin(), p.end());  // the second parameter is missing
    Bytes tooLongFormat = {1, 0};
    Bytes fmt = text(std::string(65, 'Y'));
    p = param("DATE_FORMAT", &fmt);
    tooLongFormat.insert(tooLongFormat.end(), p.begin(), p.end());
    for (const Bytes& body : {longName, cut, tooLongFormat}) {
        ScriptedPeer peer(false, {{packet(CMD_SESSION_PARAM, body, false)}});
        open(peer, false);
        EXPECT_EQ(qacLoadSessionParameters(conn_), -1);
        EXPECT_NE(codGetErrorCode(), 0u);
        qacDisconnectWithLogout(conn_, COD_FALSE);
        csDisconnect(&conn_->link);
        codCleanError();
    }
}

TEST_F(ScriptedTest, ClientInformationFromVersionNineOn)
{
    Bytes none = {0, 0};
    ScriptedPeer peer(false, {{packet(CMD_SESSION_PARAM, none, false)},
                              {packet(CMD_SESSION_PARAM, none, false)},
                              {packet(CMD_CLIENT_INFO, {}, false)}});
    open(peer, false);
    conn_->connVer = CONN_VER_8;
    ASSERT_EQ(qacInitConnAttrs(conn_), 0) << codGetLastErrorMsg();
    conn_->connVer = CONN_VER_9;
    ASSERT_EQ(qacSetServerCompatVector(conn_, "MYSQL"), -1);  // only before connecting
    conn_->attr.connected = COD_FALSE;
    ASSERT_EQ(qacSetServerCompatVector(conn_, "mysql"), 0);
    ASSERT_EQ(qacInitConnAttrs(conn_), 0) << codGetLastErrorMsg();
    csDisconnect(&conn_->link);
    ASSERT_EQ(peer.requests.size(), 3u);
    EXPECT_EQ(peer.requests[1][4], CMD_SESSION_PARAM);
    const Bytes& info = peer.requests[2];
    EXPECT_EQ(info[4], CMD_CLIENT_INFO);
    Bytes expect = {5, 0};
    auto pair = [&](const std::string& name, const std::string& value) {
        expect.push_back(uint8_t(name.size()));
        expect.insert(expect.end(), name.begin(), name.end());
        expect.push_back(uint8_t(value.size()));
        expect.insert(expect.end(), value.begin(), value.end());
    };
    CodChar tty[256];
    ASSERT_EQ(codGetTtyName(tty, sizeof(tty)), 0);
    pair("SOFTWARE_VERSION", env_->softwareVersion);
    pair("PROCESS", std::to_string(getpid()));
    pair("TERMINAL", tty);
    pair("CLIENT_DRIVER", env_->clientDriver);
    pair("COMPAT_VECTOR", "mysql");
    EXPECT_EQ(Bytes(info.begin() + 8, info.end()), expect);
}

TEST_F(ScriptedTest, OutputBeforeTheAnswerAndWarningsOnTheWay)
{
    static int cached;
    cached = 0;
    gQacConnOps.qacCacheOutput = [](QacConnection*, CsPacket*) -> QacResult {
        cached++;
        return 0;
    };
    Bytes warning = errorBody(false, 1001, "mind");
    ScriptedPeer peer(false, {{packet(CMD_OUTPUT, text("line one"), false), packet(CMD_OUTPUT, text("line two"), false),
                               packet(CMD_EXECUTE, {9, 9}, false)},
                              {packet(CMD_OUTPUT, text("x"), false), packet(CMD_EXECUTE, warning, false, 1)},
                              {packet(CMD_EXECUTE, {}, false, 2)}});
    open(peer, false);
    EXPECT_EQ(request(CMD_EXECUTE), 0);
    EXPECT_EQ(cached, 2);
    EXPECT_EQ(conn_->packet.head->cmd, CMD_EXECUTE);
    EXPECT_EQ(conn_->packet.head->size, 10u);
    env_->returnSuccessWithInfo = COD_TRUE;
    EXPECT_EQ(request(CMD_EXECUTE), 1);
    EXPECT_EQ(codGetErrorCode(), 1001u);
    EXPECT_STREQ(codGetLastErrorMsg(), "mind");
    EXPECT_EQ(cached, 3);
    EXPECT_EQ(request(CMD_EXECUTE), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "protocol error, invalid packet head");
}

TEST_F(ScriptedTest, LobCommandVersionMustMatch)
{
    ScriptedPeer peer(false, {{packet(CMD_LOB, {}, false, 0, 2)},
                              {packet(CMD_LOB, {}, false, 0, 1)},
                              {packet(CMD_LOGOUT, {}, false)}});
    open(peer, false);
    conn_->connVer = CONN_VER_5;
    EXPECT_EQ(request(CMD_LOB), 0);
    EXPECT_EQ(request(CMD_LOB), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "protocol error, command version is not compatible");
    EXPECT_FALSE(conn_->attr.connected);
    EXPECT_FALSE(conn_->link.connected);
    // The requests went out with version 2, and the mismatch ended the session with a logout.
    ASSERT_EQ(peer.requests.size(), 3u);
    EXPECT_EQ(peer.requests[0][7], 2);
    EXPECT_EQ(peer.requests[2][4], CMD_LOGOUT);
}

TEST_F(ScriptedTest, ImplicitResultSetWithoutAStatementLayerIsDrainedThenRefused)
{
    Bytes stmt;
    put(stmt, 3, 2, false);
    ScriptedPeer peer(false, {{packet(CMD_RETURN_RESULT, stmt, false)},
                              {packet(CMD_OUTPUT, text("o"), false), packet(CMD_RETURN_RESULT, stmt, false)},
                              {packet(CMD_EXECUTE, {}, false)}});
    open(peer, false);
    EXPECT_EQ(request(CMD_EXECUTE), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "feature \"implicit result sets\" has not been implemented yet");
    // The link stayed in step: the next request gets its own answer.
    EXPECT_TRUE(conn_->link.connected);
    csDisconnect(&conn_->link);
    ASSERT_EQ(peer.requests.size(), 3u);
    for (size_t i : {1u, 2u}) {
        // A bare more-data head ends each result set.
        EXPECT_EQ(peer.requests[i], (Bytes{8, 0, 0, 0, CMD_MORE_DATA, 0, 1, 0}));
    }
}

}  // namespace
