// Connection handles: allocation and freeing, every attribute with its range and errors, the
// character-set ratios and statement invalidation.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "string/oxi_charset.h"

namespace {

class ConnTest : public CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        env_ = newEnv();
        conn_ = newConn(env_);
    }
    void TearDown() override
    {
        qacFreeConn(conn_);
        qacFreeEnv(env_);
        CliTest::TearDown();
    }
    QacResult set(CodInt32 attr, const void* value, QacInt32 len)
    {
        return qacSetConnAttr(conn_, static_cast<QacConnAttr>(attr), const_cast<void*>(value), len);
    }
    QacResult setU32(CodInt32 attr, CodUint32 value) { return set(attr, &value, sizeof(value)); }
    QacResult get(CodInt32 attr, void* value, QacInt32 len, QacInt32* outLen = nullptr)
    {
        return qacGetConnAttr(conn_, static_cast<QacConnAttr>(attr), value, len, outLen);
    }
    QacEnv* env_ = nullptr;
    QacConnection* conn_ = nullptr;
};

TEST_F(ConnTest, FreshHandle)
{
    EXPECT_EQ(conn_->type, QAC_HANDLE_DBC);
    EXPECT_EQ(conn_->env, env_);
    ASSERT_NE(conn_->stmts, nullptr);
    ASSERT_NE(conn_->updateKnlLobList, nullptr);
    EXPECT_EQ(conn_->stmtCount, 0u);
    EXPECT_EQ(conn_->chunkSize, 0xFFFF);
    EXPECT_FALSE(conn_->attr.connected);
    EXPECT_EQ(conn_->sslCtx, nullptr);
    EXPECT_EQ(conn_->tlcpCtx, nullptr);
}

TEST_F(ConnTest, WithoutAnEnvironmentTheDefaultServes)
{
    EXPECT_EQ(gClientEnv.encEngineRefCount, 1u);
    QacConnection* conn = nullptr;
    ASSERT_EQ(qacAllocConn(nullptr, &conn), 0);
    EXPECT_EQ(conn->env, &gClientEnv);
    EXPECT_EQ(gClientEnv.encEngineRefCount, 2u);
    qacFreeConn(conn);
    EXPECT_EQ(gClientEnv.encEngineRefCount, 2u);  // never given back
    EXPECT_EQ(qacAllocConn(env_, nullptr), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
}

TEST_F(ConnTest, HandleChecksInOrder)
{
    CodUint32 v = 1;
    EXPECT_EQ(qacSetConnAttr(nullptr, QAC_ATTR_AUTOCOMMIT, &v, 4), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    EXPECT_EQ(qacSetConnAttr(env_, QAC_ATTR_AUTOCOMMIT, &v, 4), -1);
    expectError(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected QAC_HANDLE_DBC");
    EXPECT_EQ(qacGetConnAttr(env_, QAC_ATTR_AUTOCOMMIT, &v, 4, nullptr), -1);
    expectError(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected QAC_HANDLE_DBC");
    EXPECT_EQ(set(99, &v, 0), -1);  // the length comes before the id
    expectError(ERR_QAC_ILLEGAL_ATTR_VALUE, "the value of bufLen is illegal");
    for (CodInt32 id : {0, 2, 4, 12, 13, 19, 22, 100}) {
        EXPECT_EQ(set(id, nullptr, 4), -1) << id;  // the id comes before the value
        expectError(ERR_QAC_UNKNOWN_ATTR, "unknown attribute id");
    }
    for (CodInt32 id : {1, 3, 5, 6, 7, 9, 10, 11, 18, 21}) {
        EXPECT_EQ(set(id, nullptr, 4), -1) << id;
        expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    }
    for (CodInt32 id : {14, 17, 20}) {
        EXPECT_EQ(set(id, &v, 4), -1) << id;
        expectError(ERR_QAC_ATTR_READONLY, "attribute is readonly");
    }
    char buf[16];
    for (CodInt32 id : {0, 2, 4, 8, 21, 22}) {
        EXPECT_EQ(get(id, buf, sizeof(buf)), -1) << id;
        expectError(ERR_QAC_UNKNOWN_ATTR, "unknown attribute id");
    }
    EXPECT_EQ(get(3, nullptr, 4), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    EXPECT_EQ(get(3, buf, 0), -1);
    expectError(ERR_QAC_ILLEGAL_ATTR_VALUE, "the value of bufLen is illegal");
}

TEST_F(ConnTest, PacketSizeRange)
{
    struct Case {
        CodUint32 size;
        bool ok;
    };
    for (Case c : {Case{65535, false}, Case{65536, true}, Case{33554432, true}, Case{33554433, false}, Case{0, false}}) {
        SCOPED_TRACE(c.size);
        conn_->attr.packetSize = 70000;
        if (c.ok) {
            ASSERT_EQ(setU32(QAC_ATTR_PACKET_SIZE, c.size), 0);
            EXPECT_EQ(conn_->attr.packetSize, c.size);
        } else {
            EXPECT_EQ(setU32(QAC_ATTR_PACKET_SIZE, c.size), -1);
            expectError(ERR_QAC_PACKET_SIZE_INVALID, "invalid packet size");
            EXPECT_EQ(conn_->attr.packetSize, 70000u);
        }
    }
    CodUint32 v = 65536;
    EXPECT_EQ(set(QAC_ATTR_PACKET_SIZE, &v, 2), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of attribute PACKET SIZE is too small");
    ASSERT_EQ(setU32(QAC_ATTR_PACKET_SIZE, 33554432), 0);
    CodUint32 got = 0;
    ASSERT_EQ(get(QAC_ATTR_PACKET_SIZE, &got, 4), 0);
    EXPECT_EQ(got, 33554432u);
}

struct IsolationCalls {
    int calls = 0;
    CodUint32 level = 0;
    bool fail = false;
};
IsolationCalls gIsolation;

QacResult fakeSetIsolation(QacConnection*, CodUint32 level)
{
    gIsolation.calls++;
    gIsolation.level = level;
    if (gIsolation.fail) {
        COD_RAISE(ERR_QAC_DISCONNECTION, "connection has been disconnected");
        return -1;
    }
    return 0;
}

TEST_F(ConnTest, IsolationLevel)
{
    gIsolation = IsolationCalls{};
    EXPECT_EQ(setU32(QAC_ATTR_TXN_ISOLATION, 3), -1);
    expectError(ERR_QAC_TXN_ISOLATION_INVALID, "invalid transaction isolation level");
    EXPECT_EQ(setU32(QAC_ATTR_TXN_ISOLATION, 1), -1);
    expectError(ERR_QAC_DISCONNECTION, "connection has been disconnected");

    conn_->attr.connected = COD_TRUE;
    EXPECT_EQ(setU32(QAC_ATTR_TXN_ISOLATION, 1), -1);  // no transaction code yet
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"transaction isolation level\" has not been implemented yet");

    gQacConnOps.qacSetTxnIsolation = fakeSetIsolation;
    ASSERT_EQ(setU32(QAC_ATTR_TXN_ISOLATION, 0), 0);  // the current level sends nothing
    EXPECT_EQ(gIsolation.calls, 0);
    ASSERT_EQ(setU32(QAC_ATTR_TXN_ISOLATION, 2), 0);
    EXPECT_EQ(gIsolation.calls, 1);
    EXPECT_EQ(gIsolation.level, 2u);
    gIsolation.fail = true;
    EXPECT_EQ(setU32(QAC_ATTR_TXN_ISOLATION, 1), -1);
    codCleanError();
    CodUint32 got = 9;
    ASSERT_EQ(get(QAC_ATTR_TXN_ISOLATION, &got, 4), 0);
    EXPECT_EQ(got, 2u);  // kept when the statement failed
    conn_->attr.connected = COD_FALSE;
}

TEST_F(ConnTest, SimpleValues)
{
    ASSERT_EQ(setU32(QAC_ATTR_AUTOCOMMIT, 7), 0);
    CodUint8 byte = 0;
    ASSERT_EQ(get(QAC_ATTR_AUTOCOMMIT, &byte, 1), 0);
    EXPECT_EQ(byte, 1);
    CodUint16 two = 1;
    EXPECT_EQ(set(QAC_ATTR_AUTOCOMMIT, &two, 2), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of attribute AUTOCOMMIT is too small");

    ASSERT_EQ(setU32(QAC_ATTR_NUMWIDTH, 42), 0);
    CodUint32 got = 0;
    ASSERT_EQ(get(QAC_ATTR_NUMWIDTH, &got, 4), 0);
    EXPECT_EQ(got, 42u);
    EXPECT_EQ(get(QAC_ATTR_NUMWIDTH, &got, 3), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of attribute NUMWIDTH SIZE is too small");

    ASSERT_EQ(setU32(QAC_ATTR_AUTOTRACE, 0x1207), 0);
    ASSERT_EQ(get(QAC_ATTR_AUTOTRACE, &got, 4), 0);
    EXPECT_EQ(got, 0x07u);  // the low byte

    CodUint8 credt = 1;
    ASSERT_EQ(set(QAC_ATTR_CREDT, &credt, 1), 0);
    ASSERT_EQ(get(QAC_ATTR_CREDT, &byte, 1), 0);
    EXPECT_EQ(byte, 1);

    int ctx = 0;
    ASSERT_EQ(set(16, &ctx, 1), 0);
    void* ptr = nullptr;
    ASSERT_EQ(get(16, &ptr, sizeof(ptr)), 0);
    EXPECT_EQ(ptr, &ctx);

    conn_->attr.xactStatus = QAC_XACT_OPEN;
    ASSERT_EQ(get(13, &got, 4), 0);
    EXPECT_EQ(got, 1u);
    conn_->attr.xactStatus = QAC_XACT_END;
    ASSERT_EQ(get(13, &got, 4), 0);
    EXPECT_EQ(got, 0u);
}

TEST_F(ConnTest, StatementCountIsReadOnly)
{
    conn_->stmtCount = 0;
    EXPECT_EQ(setU32(QAC_ATTR_STATEMENT_COUNT, 1000), -1);
    expectError(ERR_QAC_ATTR_READONLY, "attribute is readonly");
    EXPECT_EQ(conn_->stmtCount, 0u);
    CodUint32 got = 9;
    ASSERT_EQ(get(QAC_ATTR_STATEMENT_COUNT, &got, 4), 0);
    EXPECT_EQ(got, 0u);
}

TEST_F(ConnTest, LogonInfoAndTime)
{
    const char* info = "last login 2024-03-05";
    ASSERT_EQ(set(1, info, 8), 0);
    EXPECT_STREQ(conn_->attr.logonInfo, info);
    EXPECT_EQ(set(1, info, 4), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of attribute LOGONINFO is too small");
    const char* where = nullptr;
    ASSERT_EQ(get(1, &where, sizeof(where)), 0);
    EXPECT_EQ(where, conn_->attr.logonInfo);
    EXPECT_EQ(get(1, &where, 4), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of attribute LOGONINFO is too small");
    std::string tooLong(2048, 'i');
    EXPECT_EQ(set(1, tooLong.c_str(), 2048), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_COPY_DATA));
    codCleanError();
    EXPECT_STREQ(conn_->attr.logonInfo, info);

    char text[64];
    QacInt32 len = -1;
    ASSERT_EQ(get(19, text, sizeof(text), &len), 0);  // before any login
    EXPECT_STREQ(text, "");
    EXPECT_EQ(len, 0);
    // 2024-03-05 01:02:03.004 (19787 days after 1970-01-01)
    conn_->attr.lolgonTime = (19787LL * 86400 + 3723) * 1000000 + 4000;
    ASSERT_EQ(get(19, text, sizeof(text), &len), 0);
    EXPECT_STREQ(text, "2024-03-05 01:02:03.004");
    EXPECT_EQ(len, 23);
}

TEST_F(ConnTest, HeartbeatAndCompatVectorOnlyBeforeConnecting)
{
    CodUint8 on = 1;
    ASSERT_EQ(set(QAC_ATTR_HEARTBEAT_ENABLED, &on, 1), 0);
    EXPECT_TRUE(conn_->attr.isHbEnabled);
    ASSERT_EQ(qacSetServerCompatVector(conn_, "mysql"), 0);
    EXPECT_STREQ(conn_->attr.clientSetCompatVector, "mysql");
    ASSERT_EQ(qacSetServerCompatVector(conn_, "ZorVel"), 0);
    EXPECT_EQ(qacSetServerCompatVector(conn_, "ORACLE"), -1);
    expectError(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: invalid value of COMPAT_VECTOR");
    EXPECT_EQ(qacSetServerCompatVector(conn_, "MYSQLX"), -1);
    expectError(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: invalid value of COMPAT_VECTOR");
    std::string long68(68, 'M');
    EXPECT_EQ(qacSetServerCompatVector(conn_, long68.c_str()), -1);
    expectError(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: the size of COMPAT_VECTOR is too long");
    EXPECT_EQ(qacSetServerCompatVector(conn_, nullptr), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    EXPECT_STREQ(conn_->attr.clientSetCompatVector, "ZorVel");

    char buf[80];
    EXPECT_EQ(get(20, buf, sizeof(buf)), -1);
    expectError(ERR_QAC_DISCONNECTION, "connection has been disconnected");
    CodUint8 taf = 0;
    EXPECT_EQ(get(QAC_ATTR_TAF_ENABLED, &taf, 1), -1);
    expectError(ERR_QAC_DISCONNECTION, "connection has been disconnected");

    conn_->attr.connected = COD_TRUE;
    EXPECT_EQ(set(QAC_ATTR_HEARTBEAT_ENABLED, &on, 1), -1);
    expectError(ERR_QAC_INVALID_ATTR_SET_AFTER_CONNECTED, "invalid attr set after connected");
    EXPECT_EQ(qacSetServerCompatVector(conn_, "MYSQL"), -1);
    expectError(ERR_QAC_INVALID_ATTR_SET_AFTER_CONNECTED, "invalid attr set after connected");
    strcpy(conn_->attr.serverCompatVector, "ZORVEL");
    QacInt32 len = 0;
    EXPECT_EQ(get(20, buf, 6, &len), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of attribute COMPAT_VECTOR is too small");
    ASSERT_EQ(get(20, buf, 7, &len), 0);
    EXPECT_STREQ(buf, "ZORVEL");
    EXPECT_EQ(len, 6);
    conn_->connInfo.tafConfig.tafOn = COD_TRUE;
    conn_->connInfo.tafConfig.tafType = QAC_TAF_TYPE_SESSION;
    ASSERT_EQ(get(QAC_ATTR_TAF_ENABLED, &taf, 1), 0);
    EXPECT_EQ(taf, 1);
    conn_->connInfo.tafConfig.tafType = QAC_TAF_TYPE_NONE;
    ASSERT_EQ(get(QAC_ATTR_TAF_ENABLED, &taf, 1), 0);
    EXPECT_EQ(taf, 0);
    conn_->attr.connected = COD_FALSE;
}

QacTafResult tafCallback(QacHandle, QacHandle, QacPointer, QacTafType, QacTafEvent)
{
    return QAC_TAF_SUCCESS;
}

TEST_F(ConnTest, TafCallbackRecord)
{
    int ctx = 0;
    QacTafCallbackStruct cb = {tafCallback, &ctx};
    EXPECT_EQ(set(QAC_ATTR_TAF_CALLBACK, &cb, 8), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of attribute TAF CALLBACK is too small");
    ASSERT_EQ(set(QAC_ATTR_TAF_CALLBACK, &cb, sizeof(cb)), 0);
    QacTafCallbackStruct got = {};
    ASSERT_EQ(get(QAC_ATTR_TAF_CALLBACK, &got, sizeof(got)), 0);
    EXPECT_EQ(got.tafCallbackFunc, tafCallback);
    EXPECT_EQ(got.tafCtx, &ctx);
    ASSERT_EQ(set(QAC_ATTR_TAF_CALLBACK, nullptr, sizeof(cb)), 0);  // null clears
    EXPECT_EQ(conn_->tafCallback.tafCallbackFunc, nullptr);
    EXPECT_EQ(conn_->tafCallback.tafCtx, nullptr);
}

struct OutputSwitch {
    int calls = 0;
    bool lastOn = false;
};
OutputSwitch gOutputSwitch;

QacResult printLine(QacHandle, const QacChar*)
{
    return 0;
}

TEST_F(ConnTest, ServerOutputCallbackStoredEvenWhenTheSwitchFails)
{
    gOutputSwitch = OutputSwitch{};
    gQacConnOps.qacEnableServerOutput = [](QacConnection*, CodBool on) -> QacResult {
        gOutputSwitch.calls++;
        gOutputSwitch.lastOn = on;
        COD_RAISE(ERR_QAC_DISCONNECTION, "connection has been disconnected");
        return -1;
    };
    ASSERT_EQ(set(8, reinterpret_cast<void*>(printLine), 1), 0);
    EXPECT_EQ(conn_->attr.serverOutput, printLine);
    EXPECT_TRUE(gOutputSwitch.lastOn);
    EXPECT_EQ(codGetErrorCode(), 0u);
    ASSERT_EQ(set(8, nullptr, 1), 0);
    EXPECT_EQ(conn_->attr.serverOutput, nullptr);
    EXPECT_FALSE(gOutputSwitch.lastOn);
    EXPECT_EQ(gOutputSwitch.calls, 2);
}

TEST(CharsetRatio, WidestOverNarrowest)
{
    struct Case {
        CodUint16 client;
        CodUint16 server;
        CodUint32 ratio;
        CodUint32 nratio;   // server side UTF16
        CodUint32 reverse;  // qacGetMaxReverseCharsetRatio(server, client)
    };
    const Case cases[] = {
        {GBK, UTF8, 2, 1, 4},      // (2 - 1) / 1 + 1; reverse (4 - 1) / 1 + 1
        {UTF8, GBK, 4, 2, 2},      // (4 - 1) / 1 + 1; national (4 - 1) / 2 + 1
        {UTF8, UTF8, 1, 2, 1},
        {ASCII, UTF8, 1, 1, 4},    // one-byte client never grows
        {GB18030, ASCII, 4, 2, 1},
        {UTF16, UTF8, 2, 1, 2},    // reverse (4 - 1) / 2 + 1
    };
    QacEnv env = {};
    QacConnection conn = {};
    conn.env = &env;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.client) + " " + std::to_string(c.server));
        env.charset = c.client;
        conn.attr.serverCharset = c.server;
        EXPECT_EQ(qacGetMaxCharsetRatio(&conn), c.ratio);
        EXPECT_EQ(qacGetMaxNcharsetRatio(&conn), c.nratio);
        EXPECT_EQ(qacGetMaxReverseCharsetRatio(c.server, c.client), c.reverse);
    }
}

TEST_F(ConnTest, RatioAttributes)
{
    env_->charset = UTF8;
    conn_->attr.serverCharset = GBK;
    CodUint32 got = 0;
    ASSERT_EQ(get(QAC_ATTR_MAX_CHARSET_RATIO, &got, 4), 0);
    EXPECT_EQ(got, 4u);
    ASSERT_EQ(get(QAC_ATTR_MAX_NCHARSET_RATIO, &got, 4), 0);
    EXPECT_EQ(got, 2u);
}

// Stand-in statements: a record of a type word and a server id.
struct FakeStmt {
    QacHandleType type;
    CodUint16 serverId;
    bool freed;
    CodBool freedOnServer;
};

TEST_F(ConnTest, StatementsInvalidatedAndFreedWithTheConnection)
{
    gQacHandleOps.qacSetStmtServerId = [](QacHandle stmt, CodUint16 id) {
        static_cast<FakeStmt*>(stmt)->serverId = id;
    };
    gQacHandleOps.qacFreeStmt = [](QacHandle stmt, CodBool onServer) -> QacResult {
        static_cast<FakeStmt*>(stmt)->freed = true;
        static_cast<FakeStmt*>(stmt)->freedOnServer = onServer;
        return 0;
    };
    FakeStmt stmts[3] = {{QAC_HANDLE_STMT, 7, false, 1}, {QAC_HANDLE_STMT, 8, false, 1}, {QAC_HANDLE_STMT, 9, false, 1}};
    QacConnection* conn = newConn(env_);
    for (FakeStmt& s : stmts) {
        ASSERT_EQ(objArrayAdd(conn->stmts, &s), 0);
    }
    ASSERT_EQ(objArrayAdd(conn->stmts, nullptr), 0);  // a freed statement's slot
    conn->stmtCount = 4;
    qacDoDisconnect(conn);
    for (const FakeStmt& s : stmts) {
        EXPECT_EQ(s.serverId, 0xFFFF);
        EXPECT_FALSE(s.freed);
    }
    qacFreeConn(conn);
    for (const FakeStmt& s : stmts) {
        EXPECT_TRUE(s.freed);
        EXPECT_FALSE(s.freedOnServer);
    }
}

TEST_F(ConnTest, ConnectedHandleWithoutALinkIsFreedQuietly)
{
    static int removed;
    removed = 0;
    gQacConnOps.qacDeleteHeartBeat = [](QacConnection*, CodUint32) { removed++; };
    QacConnection* conn = newConn(env_);
    conn->attr.connected = COD_TRUE;
    qacFreeConn(conn);
    EXPECT_EQ(removed, 1);  // the disconnect released the heartbeat entry
    EXPECT_EQ(codGetErrorCode(), 0u);  // freeing never fails
}

// Looks at the record as it goes back to the caller's heap.
struct SecretCheck {
    QacConnection* conn = nullptr;
    bool checked = false;
    bool wiped = false;
};

TEST_F(ConnTest, SecretsAreWipedWhenTheHandleIsFreed)
{
    static SecretCheck check;
    check = SecretCheck{};
    auto alloc = [](QacPointer, CodSize size) -> QacPointer { return malloc(size); };
    auto realloc2 = [](QacPointer, QacPointer p, CodSize size) -> QacPointer { return realloc(p, size); };
    auto release = [](QacPointer, QacPointer p) {
        if (p == check.conn) {
            const QacConnectionInfo& info = check.conn->connInfo;
            check.checked = true;
            check.wiped = std::string(info.pwd, sizeof(info.pwd)) == std::string(sizeof(info.pwd), '\0') &&
                          std::string(info.uKeyPin, sizeof(info.uKeyPin)) == std::string(sizeof(info.uKeyPin), '\0');
        }
        free(p);
    };
    QacHandle env = nullptr;
    ASSERT_EQ(qacAllocEnvWithMemCb(&env, nullptr, alloc, realloc2, release), 0);
    QacConnection* conn = newConn(static_cast<QacEnv*>(env));
    strcpy(conn->connInfo.user, "scott");
    strcpy(conn->connInfo.pwd, "tiger-secret");
    strcpy(conn->connInfo.uKeyPin, "123456");
    check.conn = conn;
    qacFreeConn(conn);
    EXPECT_TRUE(check.checked);
    EXPECT_TRUE(check.wiped);
    qacFreeEnv(static_cast<QacEnv*>(env));
}

TEST_F(ConnTest, DigestCallbackAndResourceRelease)
{
    auto digest = [](QacChar*, QacUint16) -> QacResult { return 0; };
    qacSetDigestCallback(nullptr, digest);
    qacSetDigestCallback(env_, digest);  // not a connection: ignored
    EXPECT_EQ(env_->type, QAC_HANDLE_ENV);
    qacSetDigestCallback(conn_, digest);
    EXPECT_EQ(conn_->getDigest, static_cast<QacGetDigestCB>(digest));

    static int removed;
    removed = 0;
    gQacConnOps.qacDeleteHeartBeat = [](QacConnection*, CodUint32 mode) { removed += mode == 1 ? 1 : 100; };
    ASSERT_EQ(listCreateWithCb(qacAllocCb, qacFreeCb, &env_->memCallbacks, 256, &conn_->connInfo.tcpIpPorts), 0);
    CodPointer item = nullptr;
    ASSERT_EQ(listNew(conn_->connInfo.tcpIpPorts, &item), 0);
    strcpy(static_cast<char*>(item), "127.0.0.1:1688");
    qacReleaseConnResource(conn_);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(conn_->connInfo.tcpIpPorts, nullptr);
}

}  // namespace
