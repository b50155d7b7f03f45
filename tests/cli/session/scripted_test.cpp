// The loop and the session set-up against a peer that answers with acknowledgements written by
// hand: session-parameter lists and their edge cases, client information, server output before
// the answer, command versions, implicit result sets with and without a statement layer, the
// heartbeat's flag, the readers, the rest of a multi-packet answer and extra packets.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "error/oxi_cmm_errors.h"
#include "session_fixture.h"
#include "string/oxi_charset.h"
#include "support/scripted_peer.h"

namespace {

using scripted::Bytes;
using scripted::errorBody;
using scripted::packet;
using scripted::put;
using scripted::ScriptedPeer;

// Runs qacRequest and its helpers without a login: the link of conn_ is attached straight to a
// peer that holds one group of packets for each request it expects. What the client sent is kept
// in peer.requests, head included, so a test can check both directions byte by byte.
class ScriptedTest : public SessionTest {
protected:
    void open(ScriptedPeer& peer, bool big) { attachScriptedLink(conn_, peer.port(), big, buf_); }
    // Detaches first, while conn_ is still there. Many tests have already detached by this point,
    // so a second detach has to do no harm; it is needed for those that end early on a failed
    // ASSERT.
    void TearDown() override
    {
        detachScriptedLink(conn_);
        SessionTest::TearDown();
    }
    // Sends a bare head under the session's current serial number. The answer replaces the request
    // in conn_->packet, where the tests look for it.
    QacResult request(CodUint8 cmd, CodUint32 timeout = 0)
    {
        csBeginWrite(&conn_->packet);
        csEndWrite(&conn_->packet);
        return qacRequest(conn_, conn_->attr.csn, cmd, &conn_->packet, &conn_->packet, timeout);
    }
    std::vector<char> buf_;
};

// One entry of a parameter list: a length byte and the name, then a length byte and the value. The
// length 255 stands for null, so a real value may have at most 254 bytes, and an empty value
// (length 0) is not the same as null. NCHARSET with null takes 1 + 8 + 1 = 10 bytes.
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

// Takes the characters without a closing zero, since the lists carry lengths.
Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

TEST_F(ScriptedTest, SessionParametersAreAppliedInBothOrders)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        Bytes body;
        // The count must match the nine entries appended below. It is the part of this body that
        // follows the peer's byte order.
        put(body, 9, 2, big);
        Bytes date = text("DD.MM.YYYY");
        Bytes level = text("serializable");
        Bytes unknown = text("whatever");
        Bytes ts = text("YYYY-MM-DD HH24:MI:SS.FF3");
        Bytes one = {1};
        Bytes zero = {0};
        Bytes logon;
        // Little-endian in both rounds, because the reader takes these 8 bytes without swapping
        // them. The same time is expected from either peer.
        put(logon, 1700000000123456ULL, 8, false);  // as stored
        Bytes vector = text(std::string(80, 'v'));
        // The list mixes upper and lower case names and has an unknown one in the middle, which
        // must be skipped by its length so that the entries after it are still found.
        for (const Bytes& p : {param("DATE_FORMAT", &date), param("isolation_level", &level),
                               param("SOMETHING_NEW", &unknown), param("TIMESTAMP_FORMAT", &ts),
                               param("NCHARSET", nullptr), param("NO_ZERO_DATE", &one),
                               param("NO_ZERO_IN_DATE", &zero), param("LOGON_TIME", &logon),
                               param("COMPAT_VECTOR", &vector)}) {
            body.insert(body.end(), p.begin(), p.end());
        }
        ScriptedPeer peer(big, {{packet(CMD_SESSION_PARAM, body, big)}});
        open(peer, big);
        // Any value but 4 will do: the null NCHARSET entry has to change it to 4.
        env_->varEnv.ncharset = 1;
        // The request carries the bytes of the acknowledgement last read.
        Bytes last = packet(CMD_LOGIN, {1, 2, 3, 4}, big);
        memcpy(conn_->packet.buf, last.data(), last.size());
        // The copy above brought the size in the peer's order, which is wrong for a packet already
        // read. 12 is the 8-byte head and 4 bytes of body.
        conn_->packet.head->size = 12;  // as a read leaves it: local order
        ASSERT_EQ(qacLoadSessionParameters(conn_), 0) << codGetLastErrorMsg();
        EXPECT_EQ(std::string(env_->varEnv.dateFormat.str, env_->varEnv.dateFormat.len), "DD.MM.YYYY");
        EXPECT_EQ(std::string(env_->varEnv.timestampFormat.str, env_->varEnv.timestampFormat.len),
                  "YYYY-MM-DD HH24:MI:SS.FF3");
        EXPECT_EQ(conn_->attr.isoLevel, QAC_TXN_SERIALIZABLE);
        EXPECT_EQ(env_->varEnv.ncharset, 4);
        // The parameters forbid and the fields allow, so the sense is turned round: NO_ZERO_DATE =
        // 1 clears its flag and NO_ZERO_IN_DATE = 0 sets the other.
        EXPECT_FALSE(env_->varEnv.enableZeroDate);
        EXPECT_TRUE(env_->varEnv.enableZeroInDate);
        EXPECT_EQ(conn_->attr.lolgonTime, 1700000000123456LL);
        // 80 characters were sent and 67 are kept. A compatibility vector that is too long is cut,
        // whereas a date format that is too long is an error.
        EXPECT_EQ(std::string(conn_->attr.serverCompatVector), std::string(67, 'v'));
        // COD_FALSE leaves out the logout, for which the script has no answer and which would show
        // up as a second request. The link is closed before peer.requests is examined.
        qacDisconnectWithLogout(conn_, COD_FALSE);
        csDisconnect(&conn_->link);
        ASSERT_EQ(peer.requests.size(), 1u);
        Bytes expect = last;
        // The request repeats the last acknowledgement, with the size in the peer's order again.
        // Only byte 4, the command, differs.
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
    // Not zero, so that the reset by a list without LOGON_TIME can be seen. The format and the
    // isolation level are set for the opposite reason: they must survive.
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
    // Both flags start out true, so the checks below prove that loading cleared them. A value of 0
    // would have set them; a null does not.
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
    // All of these bytes are valid, so this case fails for want of room and not because of the
    // text.
    Bytes tooLong = text(std::string(100, 'Y'));
    const CodUint32 clientCharset = env_->charset;
    for (const Bytes& value : {invalid, tooLong}) {
        Bytes body = {1, 0};
        Bytes p = param("DATE_FORMAT", &value);
        body.insert(body.end(), p.begin(), p.end());
        ScriptedPeer peer(false, {{packet(CMD_SESSION_PARAM, body, false)}});
        open(peer, false);
        // Set again in each round, as the value that must survive the failed load.
        CodText fmt = {const_cast<CodChar*>("DD.MM.YYYY"), 10, 0};
        ASSERT_EQ(qacSetDataFormat(env_, &fmt), 0) << codGetLastErrorMsg();
        // The charsets are set apart only now, after the old format was stored under the client's
        // usual one.
        env_->charset = ISO88591;
        conn_->attr.serverCharset = UTF8;
        EXPECT_EQ(qacLoadSessionParameters(conn_), -1);
        EXPECT_NE(codGetErrorCode(), 0u);
        // Neither failure may leave a half-converted text behind: the old format stands in full,
        // with its old length.
        EXPECT_EQ(std::string(env_->varEnv.dateFormat.str, env_->varEnv.dateFormat.len), "DD.MM.YYYY");
        env_->charset = clientCharset;
        detachScriptedLink(conn_);
        codCleanError();
    }
}

TEST_F(ScriptedTest, MalformedParameterListsAreProtocolErrors)
{
    // One parameter whose name takes 200 bytes, followed by an empty value. The entry is complete,
    // so it is the length of the name that is refused.
    Bytes longName = {1, 0, 200};
    longName.resize(3 + 200, 'n');
    longName.push_back(0);
    // The count says two, but the body ends after one entry.
    Bytes cut = {2, 0};
    Bytes value = text("x");
    Bytes p = param("DATE_FORMAT", &value);
    cut.insert(cut.end(), p.begin(), p.end());  // the second parameter is missing
    Bytes tooLongFormat = {1, 0};
    // The list itself is well formed here; what is refused is a format of 65 bytes.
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
    // The set-up at version 8 uses up the first group alone. At version 9 it asks for the
    // parameters and then sends the client information, which takes the other two.
    ScriptedPeer peer(false, {{packet(CMD_SESSION_PARAM, none, false)},
                              {packet(CMD_SESSION_PARAM, none, false)},
                              {packet(CMD_CLIENT_INFO, {}, false)}});
    open(peer, false);
    conn_->connVer = CONN_VER_8;
    ASSERT_EQ(qacInitConnAttrs(conn_), 0) << codGetLastErrorMsg();
    conn_->connVer = CONN_VER_9;
    ASSERT_EQ(qacSetServerCompatVector(conn_, "MYSQL"), -1);  // only before connecting
    // Only the session's flag is cleared. The link stays open, because the second set-up still has
    // to send over it.
    conn_->attr.connected = COD_FALSE;
    ASSERT_EQ(qacSetServerCompatVector(conn_, "mysql"), 0);
    ASSERT_EQ(qacInitConnAttrs(conn_), 0) << codGetLastErrorMsg();
    csDisconnect(&conn_->link);
    ASSERT_EQ(peer.requests.size(), 3u);
    EXPECT_EQ(peer.requests[1][4], CMD_SESSION_PARAM);
    const Bytes& info = peer.requests[2];
    EXPECT_EQ(info[4], CMD_CLIENT_INFO);
    // The count of five pairs, low byte first. The whole body is compared, so the order of the
    // pairs below matters as much as their contents.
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
    // Lower case shows that the refused "MYSQL" left nothing behind.
    pair("COMPAT_VECTOR", "mysql");
    EXPECT_EQ(Bytes(info.begin() + 8, info.end()), expect);
}

TEST_F(ScriptedTest, OutputBeforeTheAnswerAndWarningsOnTheWay)
{
    static int cached;
    // The static outlives a run of the test, so the count has to start afresh.
    cached = 0;
    gQacConnOps.qacCacheOutput = [](QacConnection*, CsPacket*) -> QacResult {
        cached++;
        return 0;
    };
    Bytes warning = errorBody(false, 1001, "mind");
    // Three requests are scripted. The first gets two packets of output before its answer, the
    // second gets an answer whose result byte is 1 (a warning), and the third gets a result byte
    // of 2, which is not a valid one.
    ScriptedPeer peer(false, {{packet(CMD_OUTPUT, text("line one"), false), packet(CMD_OUTPUT, text("line two"), false),
                               packet(CMD_EXECUTE, {9, 9}, false)},
                              {packet(CMD_OUTPUT, text("x"), false), packet(CMD_EXECUTE, warning, false, 1)},
                              {packet(CMD_EXECUTE, {}, false, 2)}});
    open(peer, false);
    EXPECT_EQ(request(CMD_EXECUTE), 0);
    EXPECT_EQ(cached, 2);
    EXPECT_EQ(conn_->packet.head->cmd, CMD_EXECUTE);
    // 8 bytes of head and the two of the answer: the output packets were read into the same buffer
    // but do not remain there.
    EXPECT_EQ(conn_->packet.head->size, 10u);
    env_->returnSuccessWithInfo = COD_TRUE;
    EXPECT_EQ(request(CMD_EXECUTE), 1);
    EXPECT_EQ(codGetErrorCode(), 1001u);
    EXPECT_STREQ(codGetLastErrorMsg(), "mind");
    EXPECT_EQ(cached, 3);
    // The bad result byte is refused even though the command matches the request.
    EXPECT_EQ(request(CMD_EXECUTE), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "protocol error, invalid packet head");
}

TEST_F(ScriptedTest, WarningRecordRunningPastThePacketIsRefused)
{
    Bytes longMessage = errorBody(false, 1001, "mind");
    // The message length follows line, column and code, three numbers of 4 bytes, so its low byte
    // is at 12.
    longMessage[12] = 40;  // says 40 bytes of message, 4 follow
    // The first body stops after 6 bytes, in the middle of the column number; the second breaks
    // off inside the message.
    const Bytes cases[] = {Bytes{1, 0, 0, 0, 2, 0}, longMessage};
    // The record is checked whether or not the caller asked for warnings, so a broken one is not
    // passed over when the warning itself would be.
    for (bool withInfo : {false, true}) {
        for (const Bytes& body : cases) {
            SCOPED_TRACE(std::string(withInfo ? "with info, " : "") + std::to_string(body.size()) + " bytes");
            ScriptedPeer peer(false, {{packet(CMD_EXECUTE, body, false, 1)}});
            open(peer, false);
            env_->returnSuccessWithInfo = withInfo ? COD_TRUE : COD_FALSE;
            EXPECT_EQ(request(CMD_EXECUTE), -1);
            EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_UNKNOWN_PROTOCOL));
            EXPECT_STREQ(codGetLastErrorMsg(), "protocol error, reading bytes exceed the packet actual size");
            codCleanError();
            detachScriptedLink(conn_);
        }
    }
}

TEST_F(ScriptedTest, LobCommandVersionMustMatch)
{
    // The last argument is the command version in the answer. At CONN_VER_5 the LOB command has
    // version 2, so the first answer fits and the second does not. The third group answers the
    // logout that the mismatch brings about.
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
    // The exchange takes three steps: the execute request gets the first result set, the client's
    // more-data head brings some output and the second set, and another such head brings the real
    // answer. The error is returned only once all of that has been read.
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
    // The head gives a size of 8, so no body follows, and byte 6 is the more-data flag.
    for (size_t i : {1u, 2u}) {
        // A bare more-data head ends each result set.
        EXPECT_EQ(peer.requests[i], (Bytes{8, 0, 0, 0, CMD_MORE_DATA, 0, 1, 0}));
    }
}


TEST_F(ScriptedTest, CommandVersionIsStampedAndCheckedByProtocolVersion)
{
    struct Case {
        CodUint32 connVer;
        CodUint8 cmd;
        CodUint8 stamped;
        CodUint8 answered;
        bool ok;
    };
    const Case cases[] = {
        {CONN_VER_INIT, CMD_LOB, 0, 0, true},
        {CONN_VER_INIT, CMD_LOB, 0, 1, false},
        {CONN_VER_2, CMD_LOB, 1, 1, true},
        {CONN_VER_4, CMD_LOB, 1, 2, false},
        {CONN_VER_5, CMD_LOB, 2, 2, true},
        {0x1000000, CMD_LOB, 2, 2, true},  // below every known version
        {CONN_VER_9, CMD_EXECUTE, 0, 0, true},
        {CONN_VER_2, CMD_EXECUTE, 0, 1, false},  // only the LOB command has versions
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.connVer << " cmd " << int(c.cmd) << " answered "
                                        << int(c.answered));
        // The second group is used only when the versions differ; it answers the logout.
        ScriptedPeer peer(false, {{packet(c.cmd, {}, false, 0, c.answered)}, {packet(CMD_LOGOUT, {}, false)}});
        open(peer, false);
        conn_->connVer = c.connVer;
        EXPECT_EQ(request(c.cmd), c.ok ? 0 : -1);
        if (c.ok) {
            EXPECT_TRUE(conn_->link.connected);
        } else {
            EXPECT_STREQ(codGetLastErrorMsg(), "protocol error, command version is not compatible");
            EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_UNKNOWN_PROTOCOL));
            EXPECT_FALSE(conn_->attr.connected);
            EXPECT_FALSE(conn_->link.connected);
        }
        // Detached before the requests are counted, so nothing more can be sent in the meantime.
        detachScriptedLink(conn_);
        // Fatal, as the next lines read the first request by its index.
        ASSERT_GE(peer.requests.size(), 1u);
        EXPECT_EQ(peer.requests[0][4], c.cmd);
        EXPECT_EQ(peer.requests[0][7], c.stamped);
        if (!c.ok) {
            // The mismatch ends the session with a logout.
            ASSERT_EQ(peer.requests.size(), 2u);
            EXPECT_EQ(peer.requests[1][4], CMD_LOGOUT);
        }
        codCleanError();
    }
}

TEST_F(ScriptedTest, CancelErrorBecomesATimeOutOnlyAfterTheClientCancelled)
{
    // Answered at once: no cancel went out, so the server's own code stands whatever the time-out.
    for (CodUint32 timeout : {0u, 30u}) {
        SCOPED_TRACE(timeout);
        // The result byte -1 marks an error from the server. Its code has to come through
        // unchanged even with a time-out of 30 set, since that time-out never ran out.
        ScriptedPeer peer(false, {{packet(CMD_EXECUTE, errorBody(false, 2094, "cancelled"), false, -1)}});
        open(peer, false);
        EXPECT_EQ(request(CMD_EXECUTE, timeout), -1);
        EXPECT_EQ(codGetErrorCode(), 2094u);
        EXPECT_STREQ(codGetLastErrorMsg(), "cancelled");
        // A server error leaves the session usable.
        EXPECT_TRUE(conn_->attr.connected);
        EXPECT_TRUE(conn_->link.connected);
        detachScriptedLink(conn_);
        codCleanError();
    }
}

TEST_F(ScriptedTest, LinkFlaggedByTheHeartbeatSendsNothing)
{
    static CodUint8 seenCmd;
    struct Case {
        const char* name;
        QacResult (*failover)(QacConnection*, CodUint8);
        QacResult result;
    };
    const Case cases[] = {
        {"no failover", nullptr, -1},
        {"failover succeeds", [](QacConnection* c, CodUint8 cmd) -> QacResult {
             seenCmd = cmd;
             qacSetNetIoError(c, COD_FALSE);
             return 0;
         },
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seenCmd = 0;
        gQacConnOps.qacProcessNetIoErrorByHeartBeat = c.failover;
        // The script is empty, so a request that went out would show up in peer.requests and get
        // no answer.
        ScriptedPeer peer(false, {});
        open(peer, false);
        qacSetNetIoError(conn_, COD_TRUE);
        // With a hook in place its result becomes the request's own: 0 here, although the commit
        // was never sent.
        EXPECT_EQ(request(CMD_COMMIT), c.result);
        // Down in both cases: the hook cleared it in one, and closing the connection did in the
        // other.
        EXPECT_FALSE(qacNetIoError(conn_));
        if (c.failover == nullptr) {
            EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_DISCONNECTION));
            EXPECT_STREQ(codGetLastErrorMsg(), "connection has been disconnected");
            EXPECT_FALSE(conn_->attr.connected);
            EXPECT_FALSE(conn_->link.connected);
        } else {
            EXPECT_EQ(seenCmd, CMD_COMMIT);
        }
        detachScriptedLink(conn_);
        EXPECT_TRUE(peer.requests.empty());
        codCleanError();
    }
}

TEST_F(ScriptedTest, ReadersFailWhileTheHeartbeatFlagIsSetAndLeaveTheAnswerInPlace)
{
    struct Case {
        const char* name;
        std::function<QacResult(QacConnection*, CsPacket*)> read;
    };
    // Three ways to read the same answer. The CodBool says on entry whether a time-out applies,
    // and on return whether it still counts as having run out.
    const Case cases[] = {
        {"plain", [](QacConnection* c, CsPacket* a) { return qacReadAckPacket(c, a); }},
        {"no time-out",
         [](QacConnection* c, CsPacket* a) {
             CodBool set = COD_FALSE;
             return qacReadAckPacketWithTimeout(c, a, &set, 0);
         }},
        {"time-out",
         [](QacConnection* c, CsPacket* a) {
             CodBool set = COD_TRUE;
             QacResult r = qacReadAckPacketWithTimeout(c, a, &set, 30);
             EXPECT_FALSE(set);  // answered within the first step: no cancel
             return r;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedPeer peer(false, {{packet(CMD_PING, {7, 7, 7}, false)}});
        open(peer, false);
        csBeginWrite(&conn_->packet);
        csEndWrite(&conn_->packet);
        // The command is written by hand and the packet sent straight over the link, because
        // qacRequest would go on to read the answer itself.
        conn_->packet.head->cmd = CMD_PING;
        ASSERT_EQ(conn_->link.sendPacket(&conn_->link, &conn_->packet), 0);
        qacSetNetIoError(conn_, COD_TRUE);
        // The reader has to give up before it takes anything off the link. Otherwise the second
        // read below would find the answer gone.
        EXPECT_EQ(c.read(conn_, &conn_->packet), -1);
        qacSetNetIoError(conn_, COD_FALSE);
        ASSERT_EQ(c.read(conn_, &conn_->packet), 0) << codGetLastErrorMsg();
        EXPECT_EQ(conn_->packet.head->cmd, CMD_PING);
        EXPECT_EQ(conn_->packet.head->size, 11u);
        // A successful read leaves the offset just past the head, ready for the first byte of the
        // body.
        EXPECT_EQ(conn_->packet.offset, 8u);
        detachScriptedLink(conn_);
        codCleanError();
    }
}

TEST_F(ScriptedTest, OutputCachesResultIsTheRequestsUnlessAWarningCameFirst)
{
    static QacResult cacheResult;
    gQacConnOps.qacCacheOutput = [](QacConnection*, CsPacket*) -> QacResult { return cacheResult; };
    env_->returnSuccessWithInfo = COD_TRUE;
    struct Case {
        QacResult cache;
        bool warningFirst;
        QacResult result;
    };
    // A result of 1 from either side is enough to make the request return 1. The last row matters
    // most: a cache that returns 0 must not wipe out the warning that came before it.
    const Case cases[] = {{0, false, 0}, {1, false, 1}, {1, true, 1}, {0, true, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cache " << c.cache << (c.warningFirst ? " after a warning" : ""));
        cacheResult = c.cache;
        std::vector<Bytes> group;
        if (c.warningFirst) {
            // The warning sits on an output packet, so it arrives while the loop is still waiting
            // for the request's own answer.
            group.push_back(packet(CMD_OUTPUT, errorBody(false, 1001, "mind"), false, 1));
        }
        group.push_back(packet(CMD_OUTPUT, text("line"), false));
        group.push_back(packet(CMD_EXECUTE, {}, false));
        ScriptedPeer peer(false, {group});
        open(peer, false);
        EXPECT_EQ(request(CMD_EXECUTE), c.result);
        EXPECT_EQ(conn_->packet.head->cmd, CMD_EXECUTE);
        detachScriptedLink(conn_);
        codCleanError();
    }
}

TEST_F(ScriptedTest, RestOfAMultiPacketAnswerIsDiscarded)
{
    for (bool big : {false, true}) {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        Bytes first = packet(CMD_FETCH, {1, 1, 1, 1}, big);
        Bytes second = packet(CMD_FETCH, {2, 2}, big);
        first[6] = second[6] = 1;  // more packets of the same answer follow
        ScriptedPeer peer(big, {{first, second, packet(CMD_FETCH, {3}, big)}, {packet(CMD_PING, {4, 4, 4}, big)}});
        open(peer, big);
        ASSERT_EQ(request(CMD_FETCH), 0) << codGetLastErrorMsg();
        // 8 + 4 bytes: the request has read the first packet and left the other two on the link.
        EXPECT_EQ(conn_->packet.head->size, 12u);
        qacDiscardRemain(conn_, &conn_->packet);
        // Discarding reads on until a packet without the flag, and that one, 8 + 1 bytes, stays in
        // the buffer.
        EXPECT_EQ(conn_->packet.head->size, 9u);
        EXPECT_EQ(conn_->packet.head->moreData, 0);
        // The link is in step: the next request reads its own answer.
        ASSERT_EQ(request(CMD_PING), 0) << codGetLastErrorMsg();
        EXPECT_EQ(conn_->packet.head->size, 11u);
        // The first byte after the head belongs to the ping's answer and not to a leftover fetch
        // packet.
        EXPECT_EQ(conn_->packet.buf[8], 4);
        detachScriptedLink(conn_);
    }
}

// A statement layer stand-in for implicit result sets: records the server ids it is given and
// refuses those listed as having user-defined-type columns.
struct ReturnResultLog {
    static std::vector<CodUint16> ids;
    static std::vector<CodUint16> udt;
    // Notes the id before testing it, so a refused set shows up in ids too. For a set it accepts,
    // hasUdt keeps the value the caller gave it.
    static QacResult attach(QacConnection*, CodUint16 id, CodBool* hasUdt)
    {
        ids.push_back(id);
        if (std::find(udt.begin(), udt.end(), id) != udt.end()) {
            *hasUdt = COD_TRUE;
            COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "udt column");
            return -1;
        }
        return 0;
    }
};
std::vector<CodUint16> ReturnResultLog::ids;
std::vector<CodUint16> ReturnResultLog::udt;

TEST_F(ScriptedTest, ImplicitResultSetsAreAttachedInBothOrdersOrDrainedWhenTheyCarryUdts)
{
    static int cached;
    gQacConnOps.qacCacheOutput = [](QacConnection*, CsPacket*) -> QacResult {
        cached++;
        return 0;
    };
    gQacConnOps.qacAttachReturnResult = ReturnResultLog::attach;
    struct Case {
        bool big;
        std::vector<CodUint16> udt;
        QacResult result;
        std::vector<CodUint16> attached;
        int cachedOutputs;
    };
    const Case cases[] = {
        {false, {}, 0, {0x0103, 0x0204}, 1},
        {true, {}, 0, {0x0103, 0x0204}, 1},
        // The first set cannot be taken: the server is let through both, its output in between
        // is read and dropped, and the column test's error is the one reported.
        {false, {0x0103}, -1, {0x0103}, 0},
        {true, {0x0103}, -1, {0x0103}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.big ? "big" : "little") << " udt " << c.udt.size());
        // The log is static and would otherwise carry ids over from the previous case.
        ReturnResultLog::ids.clear();
        ReturnResultLog::udt = c.udt;
        cached = 0;
        Bytes id1, id2;
        // The two bytes of each id differ, so a missed swap would be noticed: 0x0103 would arrive
        // as 0x0301.
        put(id1, 0x0103, 2, c.big);
        put(id2, 0x0204, 2, c.big);
        // The third group is the answer to the execute request itself, reached only after a
        // more-data head for each of the two sets. The last one serves the ping that tests whether
        // the link is in step.
        ScriptedPeer peer(c.big, {{packet(CMD_RETURN_RESULT, id1, c.big)},
                                  {packet(CMD_OUTPUT, text("o"), c.big), packet(CMD_RETURN_RESULT, id2, c.big)},
                                  {packet(CMD_EXECUTE, {}, c.big)},
                                  {packet(CMD_PING, {}, c.big)}});
        open(peer, c.big);
        EXPECT_EQ(request(CMD_EXECUTE), c.result);
        if (c.result != 0) {
            EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_NOT_IMPLEMENTED));
            EXPECT_STREQ(codGetLastErrorMsg(), "feature \"udt column\" has not been implemented yet");
        }
        // After a refusal the second set is drained without being offered, so only the first id is
        // listed.
        EXPECT_EQ(ReturnResultLog::ids, c.attached);
        EXPECT_EQ(cached, c.cachedOutputs);
        // Either way the link stays in step.
        ASSERT_EQ(request(CMD_PING), 0) << codGetLastErrorMsg();
        EXPECT_EQ(conn_->packet.head->cmd, CMD_PING);
        detachScriptedLink(conn_);
        ASSERT_EQ(peer.requests.size(), 4u);
        // The size in the head follows the peer's order; the remaining fields are single bytes and
        // look the same in both.
        const Bytes bareHead =
            c.big ? Bytes{0, 0, 0, 8, CMD_MORE_DATA, 0, 1, 0} : Bytes{8, 0, 0, 0, CMD_MORE_DATA, 0, 1, 0};
        EXPECT_EQ(peer.requests[1], bareHead);
        EXPECT_EQ(peer.requests[2], bareHead);
        codCleanError();
    }
}

TEST_F(ScriptedTest, ImplicitResultSetOnADisconnectedSessionIsRefused)
{
    gQacConnOps.qacAttachReturnResult = ReturnResultLog::attach;
    ReturnResultLog::ids.clear();
    Bytes id;
    put(id, 5, 2, false);
    ScriptedPeer peer(false, {{packet(CMD_RETURN_RESULT, id, false)}});
    open(peer, false);
    // Only the session's flag is cleared, so the request still goes out and the result set
    // arrives, but it must not be attached to a session that counts as closed.
    conn_->attr.connected = COD_FALSE;
    EXPECT_EQ(request(CMD_EXECUTE), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_DISCONNECTION));
    EXPECT_STREQ(codGetLastErrorMsg(), "connection has been disconnected");
    EXPECT_TRUE(ReturnResultLog::ids.empty());
}

TEST_F(ScriptedTest, ExtraPacketsFollowTheLinksByteOrder)
{
    for (bool big : {false, true}) {
        ScriptedPeer peer(big, {});
        open(peer, big);
        // A new packet takes its buffer size from the session, so the value is fixed here to have
        // something to compare with.
        conn_->attr.packetSize = 4096;
        CsPacket* extra = nullptr;
        ASSERT_EQ(qacAllocPacket(conn_, &extra), 0) << codGetLastErrorMsg();
        EXPECT_EQ(extra->bufSize, 4096u);
        EXPECT_EQ(extra->diffEndian, big ? COD_TRUE : COD_FALSE);
        EXPECT_EQ(extra->offset, 8u);
        // The head is reached through the start of the buffer, so the buffer must be aligned for
        // it.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(extra->buf) % 8, 0u);
        // The whole buffer is the packet's own.
        memset(extra->buf, 0xAB, extra->bufSize);
        // Given back through the same connection that allocated it.
        qacFreePacket(conn_, extra);
        detachScriptedLink(conn_);
    }
    // An allocator that returns null plays the part of exhausted memory. It is taken out again
    // before the checks, so that the teardown does not run with it.
    env_->memCallbacks.malocFp = [](QacPointer, CodSize) -> QacPointer { return nullptr; };
    CsPacket* none = nullptr;
    EXPECT_EQ(qacAllocPacket(conn_, &none), -1);
    env_->memCallbacks.malocFp = nullptr;
    // A failed allocation leaves no pointer that the caller might use or free.
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_ALLOC_MEMORY));
    const std::string message = codGetLastErrorMsg();
    // rfind from position 0 tests for a prefix. The number of bytes between the two pieces of text
    // is left open, as the test does not fix it.
    EXPECT_EQ(message.rfind("cannot allocate ", 0), 0u) << message;
    EXPECT_NE(message.find(" bytes for new packet"), std::string::npos) << message;
}

}  // namespace
