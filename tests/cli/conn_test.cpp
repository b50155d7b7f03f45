// Connection handles: allocation and freeing, every attribute with its range and errors, the
// character-set ratios and statement invalidation; how qacConnect reads its connect string and
// what it hands to the connect strategies.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <vector>

#include "cli_fixture.h"
#include "error/oxi_oxs_errors.h"
#include "string/oxi_charset.h"
#include "support/scripted_peer.h"

namespace {

// Gives a test a fresh environment and one unconnected handle on it. A test that sets
// attr.connected by hand on conn_ puts it back before it ends, because TearDown frees the handle
// and a connected one goes through a disconnect first.
class ConnTest : public CliTest {
protected:
    // The base set-up runs first and the environment comes before the connection, which is
    // allocated from it.
    void SetUp() override
    {
        CliTest::SetUp();
        env_ = newEnv();
        conn_ = newConn(env_);
    }
    // Runs in the reverse order of SetUp: the connection refers to its environment through
    // conn_->env, so the environment has to outlive it.
    void TearDown() override
    {
        qacFreeConn(conn_);
        qacFreeEnv(env_);
        CliTest::TearDown();
    }
    // Takes a plain number and casts it, so tests can also pass ids that have no attribute behind
    // them. The const_cast is there because the setter's value parameter is not const.
    QacResult set(CodInt32 attr, const void* value, QacInt32 len)
    {
        return qacSetConnAttr(conn_, static_cast<QacConnAttr>(attr), const_cast<void*>(value), len);
    }
    // Passes the address of its own parameter, which is gone after the return. It suits attributes
    // whose value is copied during the call; for id 16, which keeps the pointer itself, tests call
    // set directly.
    QacResult setU32(CodInt32 attr, CodUint32 value) { return set(attr, &value, sizeof(value)); }
    // With outLen left out the getter receives a null length pointer, so most reads here also show
    // that the returned length is optional.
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

// The expected counts are absolute: the test relies on the default environment's count standing at
// 1 when it starts. One allocation without an environment takes it to 2.
TEST_F(ConnTest, WithoutAnEnvironmentTheDefaultServes)
{
    EXPECT_EQ(gClientEnv.encEngineRefCount, 1u);
    QacConnection* conn = nullptr;
    ASSERT_EQ(qacAllocConn(nullptr, &conn), 0);
    EXPECT_EQ(conn->env, &gClientEnv);
    EXPECT_EQ(gClientEnv.encEngineRefCount, 2u);
    qacFreeConn(conn);
    EXPECT_EQ(gClientEnv.encEngineRefCount, 2u);  // never given back
    // The environment is valid here, so the error can come from the null result pointer alone.
    EXPECT_EQ(qacAllocConn(env_, nullptr), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
}

// Several calls are wrong in more than one way, so the error that comes back tells which check ran
// first. For the setter the order is handle, buffer length, attribute id, then value.
TEST_F(ConnTest, HandleChecksInOrder)
{
    CodUint32 v = 1;
    EXPECT_EQ(qacSetConnAttr(nullptr, QAC_ATTR_AUTOCOMMIT, &v, 4), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    // An environment is a real handle of the wrong kind; it passes the null check and fails on its
    // type.
    EXPECT_EQ(qacSetConnAttr(env_, QAC_ATTR_AUTOCOMMIT, &v, 4), -1);
    expectError(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected QAC_HANDLE_DBC");
    EXPECT_EQ(qacGetConnAttr(env_, QAC_ATTR_AUTOCOMMIT, &v, 4, nullptr), -1);
    expectError(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected QAC_HANDLE_DBC");
    EXPECT_EQ(set(99, &v, 0), -1);  // the length comes before the id
    expectError(ERR_QAC_ILLEGAL_ATTR_VALUE, "the value of bufLen is illegal");
    // Unknown here means unknown to the setter: 13 and 19 can be read, as later tests do, yet not
    // set. The null value would be an error too, so the id error shows the order.
    for (CodInt32 id : {0, 2, 4, 12, 13, 19, 22, 100}) {
        EXPECT_EQ(set(id, nullptr, 4), -1) << id;  // the id comes before the value
        expectError(ERR_QAC_UNKNOWN_ATTR, "unknown attribute id");
    }
    // Known ids with the same null value now reach the null check. Id 8 is left out of the list
    // because null is a legal value there: it removes the server output callback.
    for (CodInt32 id : {1, 3, 5, 6, 7, 9, 10, 11, 18, 21}) {
        EXPECT_EQ(set(id, nullptr, 4), -1) << id;
        expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    }
    // The value and length are good, so the refusal rests on the id alone.
    for (CodInt32 id : {14, 17, 20}) {
        EXPECT_EQ(set(id, &v, 4), -1) << id;
        expectError(ERR_QAC_ATTR_READONLY, "attribute is readonly");
    }
    char buf[16];
    // The getter has its own set of ids: 8 and 21 are known to the setter but cannot be read back.
    for (CodInt32 id : {0, 2, 4, 8, 21, 22}) {
        EXPECT_EQ(get(id, buf, sizeof(buf)), -1) << id;
        expectError(ERR_QAC_UNKNOWN_ATTR, "unknown attribute id");
    }
    // Id 3 is readable, so these two failures come from the null buffer and the zero length.
    EXPECT_EQ(get(3, nullptr, 4), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    EXPECT_EQ(get(3, buf, 0), -1);
    expectError(ERR_QAC_ILLEGAL_ATTR_VALUE, "the value of bufLen is illegal");
}

// Both limits are inclusive: 65536 and 33554432 pass, one below or one above fails, and so does 0.
TEST_F(ConnTest, PacketSizeRange)
{
    struct Case {
        CodUint32 size;
        bool ok;
    };
    for (Case c : {Case{65535, false}, Case{65536, true}, Case{33554432, true}, Case{33554433, false}, Case{0, false}}) {
        SCOPED_TRACE(c.size);
        // A valid size that none of the cases uses. After a refusal it must still be there, and
        // after a success it must be gone, so a leftover from the previous case cannot hide a
        // mistake.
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
    // 65536 is itself in range, so the error is about the two-byte buffer and not about the value.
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

// Counts and records before it looks at fail, so a refused call is still seen as a call.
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

// Walks through the checks in order: the range of the level, then the connection, then whether the
// level changes at all, and last the call that sends it.
TEST_F(ConnTest, IsolationLevel)
{
    gIsolation = IsolationCalls{};
    // The handle is not connected either, so getting the range error proves the level is checked
    // first. Level 1 in the next call is valid and gets as far as the connection check.
    EXPECT_EQ(setU32(QAC_ATTR_TXN_ISOLATION, 3), -1);
    expectError(ERR_QAC_TXN_ISOLATION_INVALID, "invalid transaction isolation level");
    EXPECT_EQ(setU32(QAC_ATTR_TXN_ISOLATION, 1), -1);
    expectError(ERR_QAC_DISCONNECTION, "connection has been disconnected");

    // Only the flag is set; there is no link behind it. It has to go back to false at the end, or
    // TearDown would free the handle as a connected one.
    conn_->attr.connected = COD_TRUE;
    EXPECT_EQ(setU32(QAC_ATTR_TXN_ISOLATION, 1), -1);  // no transaction code yet
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"transaction isolation level\" has not been implemented yet");

    gQacConnOps.qacSetTxnIsolation = fakeSetIsolation;
    // A fresh handle stands at level 0, so asking for 0 is no change and the call count stays 0.
    ASSERT_EQ(setU32(QAC_ATTR_TXN_ISOLATION, 0), 0);  // the current level sends nothing
    EXPECT_EQ(gIsolation.calls, 0);
    ASSERT_EQ(setU32(QAC_ATTR_TXN_ISOLATION, 2), 0);
    EXPECT_EQ(gIsolation.calls, 1);
    EXPECT_EQ(gIsolation.level, 2u);
    gIsolation.fail = true;
    // Level 1 is valid and differs from 2, so the call is made and refused. The attribute may
    // change only after the call succeeds, which the read below checks; got starts at 9 to show
    // that the getter wrote it.
    EXPECT_EQ(setU32(QAC_ATTR_TXN_ISOLATION, 1), -1);
    codCleanError();
    CodUint32 got = 9;
    ASSERT_EQ(get(QAC_ATTR_TXN_ISOLATION, &got, 4), 0);
    EXPECT_EQ(got, 2u);  // kept when the statement failed
    conn_->attr.connected = COD_FALSE;
}

TEST_F(ConnTest, SimpleValues)
{
    // Autocommit is kept as a truth value: 7 goes in and 1 comes back. The setter wants a
    // four-byte buffer, while the getter is content with one byte.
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
    // Three bytes is one short of the CodUint32 the attribute needs.
    EXPECT_EQ(get(QAC_ATTR_NUMWIDTH, &got, 3), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of attribute NUMWIDTH SIZE is too small");

    ASSERT_EQ(setU32(QAC_ATTR_AUTOTRACE, 0x1207), 0);
    ASSERT_EQ(get(QAC_ATTR_AUTOTRACE, &got, 4), 0);
    EXPECT_EQ(got, 0x07u);  // the low byte

    CodUint8 credt = 1;
    ASSERT_EQ(set(QAC_ATTR_CREDT, &credt, 1), 0);
    ASSERT_EQ(get(QAC_ATTR_CREDT, &byte, 1), 0);
    EXPECT_EQ(byte, 1);

    // Id 16 keeps the pointer it is given and not the bytes behind it, so a length of 1 is
    // accepted. Reading it needs room for a whole pointer, and the caller's address comes back
    // unchanged.
    int ctx = 0;
    ASSERT_EQ(set(16, &ctx, 1), 0);
    void* ptr = nullptr;
    ASSERT_EQ(get(16, &ptr, sizeof(ptr)), 0);
    EXPECT_EQ(ptr, &ctx);

    // The transaction status is written straight into the handle because the setter does not know
    // id 13.
    conn_->attr.xactStatus = QAC_XACT_OPEN;
    ASSERT_EQ(get(13, &got, 4), 0);
    EXPECT_EQ(got, 1u);
    conn_->attr.xactStatus = QAC_XACT_END;
    ASSERT_EQ(get(13, &got, 4), 0);
    EXPECT_EQ(got, 0u);
}

// The stored number has no tie to the real statements: 1000 is accepted on a handle to which none
// was added. TearDown then frees the handle with that count still in place, so the free must not
// rely on it to walk the list.
TEST_F(ConnTest, StatementCountIsStoredAsGiven)
{
    conn_->stmtCount = 0;
    ASSERT_EQ(setU32(QAC_ATTR_STATEMENT_COUNT, 1000), 0);
    CodUint32 got = 9;
    ASSERT_EQ(get(QAC_ATTR_STATEMENT_COUNT, &got, 4), 0);
    EXPECT_EQ(got, 1000u);
    CodUint16 two = 3;
    // A refused set must leave the earlier 1000 untouched.
    EXPECT_EQ(set(QAC_ATTR_STATEMENT_COUNT, &two, 2), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of attribute STATEMENT COUNT is too small");
    EXPECT_EQ(conn_->stmtCount, 1000u);
    EXPECT_EQ(get(QAC_ATTR_STATEMENT_COUNT, &got, 3), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of attribute STATEMENT COUNT is too small");
}

TEST_F(ConnTest, LogonInfoAndTime)
{
    const char* info = "last login 2024-03-05";
    // The length does not measure the text: 8 is accepted and the full 21 characters are stored,
    // while 4 is refused as too small.
    ASSERT_EQ(set(1, info, 8), 0);
    EXPECT_STREQ(conn_->attr.logonInfo, info);
    EXPECT_EQ(set(1, info, 4), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of attribute LOGONINFO is too small");
    // The getter hands out the address of the handle's own buffer and not a copy. The pointer is
    // good no longer than the handle, and a later set changes the text under it.
    const char* where = nullptr;
    ASSERT_EQ(get(1, &where, sizeof(where)), 0);
    EXPECT_EQ(where, conn_->attr.logonInfo);
    EXPECT_EQ(get(1, &where, 4), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of attribute LOGONINFO is too small");
    // 2048 characters need 2049 bytes with the terminator, which is more than the handle can keep.
    // The copy fails as a whole: the earlier text stays and no cut version replaces it.
    std::string tooLong(2048, 'i');
    EXPECT_EQ(set(1, tooLong.c_str(), 2048), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_COPY_DATA));
    codCleanError();
    EXPECT_STREQ(conn_->attr.logonInfo, info);

    // Without a login time the read still succeeds and gives an empty text. len starts at -1 so
    // that the 0 must have been written by the getter.
    char text[64];
    QacInt32 len = -1;
    ASSERT_EQ(get(19, text, sizeof(text), &len), 0);  // before any login
    EXPECT_STREQ(text, "");
    EXPECT_EQ(len, 0);
    // 2024-03-05 01:02:03.004 (19787 days after 1970-01-01)
    conn_->attr.lolgonTime = (19787LL * 86400 + 3723) * 1000000 + 4000;
    // The time is in microseconds: 3723 seconds are 1 hour, 2 minutes and 3 seconds, and 4000
    // microseconds show as .004. The length of 23 does not count the terminator.
    ASSERT_EQ(get(19, text, sizeof(text), &len), 0);
    EXPECT_STREQ(text, "2024-03-05 01:02:03.004");
    EXPECT_EQ(len, 23);
}

// Covers two kinds of attribute: those that may be set only before connecting, and those that can
// be read only while connected.
TEST_F(ConnTest, HeartbeatAndCompatVectorOnlyBeforeConnecting)
{
    CodUint8 on = 1;
    ASSERT_EQ(set(QAC_ATTR_HEARTBEAT_ENABLED, &on, 1), 0);
    EXPECT_TRUE(conn_->attr.isHbEnabled);
    // The name is compared without regard to case but stored in the caller's spelling, so mysql
    // and ZorVel come back exactly as written.
    ASSERT_EQ(qacSetServerCompatVector(conn_, "mysql"), 0);
    EXPECT_STREQ(conn_->attr.clientSetCompatVector, "mysql");
    ASSERT_EQ(qacSetServerCompatVector(conn_, "ZorVel"), 0);
    EXPECT_EQ(qacSetServerCompatVector(conn_, "ORACLE"), -1);
    expectError(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: invalid value of COMPAT_VECTOR");
    // A valid name with more behind it is refused, so the comparison must cover the whole text and
    // not just a prefix.
    EXPECT_EQ(qacSetServerCompatVector(conn_, "MYSQLX"), -1);
    expectError(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: invalid value of COMPAT_VECTOR");
    // This text is no valid name either; getting the size message shows that the length is checked
    // before the name.
    std::string long68(68, 'M');
    EXPECT_EQ(qacSetServerCompatVector(conn_, long68.c_str()), -1);
    expectError(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: the size of COMPAT_VECTOR is too long");
    EXPECT_EQ(qacSetServerCompatVector(conn_, nullptr), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    // None of the four refused calls replaced the last accepted value.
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
    // The server's vector is filled in by hand because no server is there to send it.
    strcpy(conn_->attr.serverCompatVector, "ZORVEL");
    QacInt32 len = 0;
    // ZORVEL needs seven bytes with its terminator: six are refused, seven are enough, and the
    // reported length is 6 without the terminator.
    EXPECT_EQ(get(20, buf, 6, &len), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of attribute COMPAT_VECTOR is too small");
    ASSERT_EQ(get(20, buf, 7, &len), 0);
    EXPECT_STREQ(buf, "ZORVEL");
    EXPECT_EQ(len, 6);
    // The attribute reads as 1 only if failover is on and its type is not NONE. tafOn stays true
    // for both reads below, so the drop from 1 to 0 comes from the type alone.
    conn_->connInfo.tafConfig.tafOn = COD_TRUE;
    conn_->connInfo.tafConfig.tafType = QAC_TAF_TYPE_SESSION;
    ASSERT_EQ(get(QAC_ATTR_TAF_ENABLED, &taf, 1), 0);
    EXPECT_EQ(taf, 1);
    conn_->connInfo.tafConfig.tafType = QAC_TAF_TYPE_NONE;
    ASSERT_EQ(get(QAC_ATTR_TAF_ENABLED, &taf, 1), 0);
    EXPECT_EQ(taf, 0);
    conn_->attr.connected = COD_FALSE;
}

// Serves as an address to store and compare; nothing in these tests calls it.
QacTafResult tafCallback(QacHandle, QacHandle, QacPointer, QacTafType, QacTafEvent)
{
    return QAC_TAF_SUCCESS;
}

TEST_F(ConnTest, TafCallbackRecord)
{
    int ctx = 0;
    QacTafCallbackStruct cb = {tafCallback, &ctx};
    // On a 64-bit build 8 bytes hold just one of the record's two pointers, so the callback would
    // arrive without its context.
    EXPECT_EQ(set(QAC_ATTR_TAF_CALLBACK, &cb, 8), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of attribute TAF CALLBACK is too small");
    ASSERT_EQ(set(QAC_ATTR_TAF_CALLBACK, &cb, sizeof(cb)), 0);
    // The record is copied in and out by value: got is a separate record and must carry both
    // pointers.
    QacTafCallbackStruct got = {};
    ASSERT_EQ(get(QAC_ATTR_TAF_CALLBACK, &got, sizeof(got)), 0);
    EXPECT_EQ(got.tafCallbackFunc, tafCallback);
    EXPECT_EQ(got.tafCtx, &ctx);
    ASSERT_EQ(set(QAC_ATTR_TAF_CALLBACK, nullptr, sizeof(cb)), 0);  // null clears
    EXPECT_EQ(conn_->tafCallback.tafCallbackFunc, nullptr);
    EXPECT_EQ(conn_->tafCallback.tafCtx, nullptr);
}

// What the server output switch was last asked to do, and how often it was called.
struct OutputSwitch {
    int calls = 0;
    bool lastOn = false;
};
// Global so that the lambda can reach it: a lambda must capture nothing to convert to the function
// pointer in gQacConnOps.
OutputSwitch gOutputSwitch;

// A callback to register; these tests compare its address and do not run it.
QacResult printLine(QacHandle, const QacChar*)
{
    return 0;
}

// Setting the callback both stores it and calls the switch. A failing switch must not fail the
// set, undo the stored callback or leave its error behind for the program to find.
TEST_F(ConnTest, ServerOutputCallbackStoredEvenWhenTheSwitchFails)
{
    gOutputSwitch = OutputSwitch{};
    gQacConnOps.qacEnableServerOutput = [](QacConnection*, CodBool on) -> QacResult {
        gOutputSwitch.calls++;
        gOutputSwitch.lastOn = on;
        COD_RAISE(ERR_QAC_DISCONNECTION, "connection has been disconnected");
        return -1;
    };
    // A callback asks for the output to be on, and the null further down asks for it to be off;
    // both count as a call of the switch.
    ASSERT_EQ(set(8, reinterpret_cast<void*>(printLine), 1), 0);
    EXPECT_EQ(conn_->attr.serverOutput, printLine);
    EXPECT_TRUE(gOutputSwitch.lastOn);
    EXPECT_EQ(codGetErrorCode(), 0u);
    ASSERT_EQ(set(8, nullptr, 1), 0);
    EXPECT_EQ(conn_->attr.serverOutput, nullptr);
    EXPECT_FALSE(gOutputSwitch.lastOn);
    EXPECT_EQ(gOutputSwitch.calls, 2);

    // A switch that puts the error record back itself: the program's earlier error stays the
    // newest, and nothing of the switch's is left above it.
    gQacConnOps.qacEnableServerOutput = [](QacConnection*, CodBool) -> QacResult {
        // The record is saved before the new error is raised and put back afterwards, so the
        // switch returns -1 with no trace of its own error.
        CodError code = codGetErrorCode();
        CodUint32 depth = codGetErrorStackDepth();
        CodTextPos pos = codGetErrorPos();
        COD_RAISE(ERR_QAC_DISCONNECTION, "connection has been disconnected");
        codRestoreError(code, depth, pos);
        return -1;
    };
    // Plants an earlier error of the program's own. If the setter took one more entry off after
    // the switch had already cleaned up, it would remove this one; the unchanged code, message and
    // depth rule that out.
    COD_RAISE(ERR_QAC_UNKNOWN_ATTR, "unknown attribute id");
    CodUint32 depth = codGetErrorStackDepth();
    ASSERT_EQ(set(8, reinterpret_cast<void*>(printLine), 1), 0);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_UNKNOWN_ATTR));
    EXPECT_STREQ(codGetLastErrorMsg(), "unknown attribute id");
    EXPECT_EQ(codGetErrorStackDepth(), depth);
}

// The ratio says how many times longer a text can get in conversion: the widest character of the
// source over the narrowest of the target, rounded up in whole numbers as (widest - 1) / narrowest
// + 1. Equal sets are an exception and give 1, where the formula would give 4 for UTF8. UTF16
// counts as two bytes wide, so UTF16 to UTF8 gives (2 - 1) / 1 + 1 = 2.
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
    // Zeroed records on the stack are enough: the functions are given just the two character sets
    // and the link from the connection to its environment.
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

// The same pair as the UTF8 to GBK row of CharsetRatio, now read through the attribute getter and
// on a handle that is not connected.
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
    // Starts as 1 in the test, so a 0 found later must have come from the call that freed the
    // statement.
    CodBool freedOnServer;
};

// The connection's list holds the statements it must look after. A disconnect marks them invalid
// but leaves them allocated; freeing the connection frees them too, without asking the server.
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
    // A handle of its own, because the test frees it itself and TearDown still frees conn_.
    QacConnection* conn = newConn(env_);
    for (FakeStmt& s : stmts) {
        ASSERT_EQ(objArrayAdd(conn->stmts, &s), 0);
    }
    ASSERT_EQ(objArrayAdd(conn->stmts, nullptr), 0);  // a freed statement's slot
    // The list now has four slots for three statements, so the count and the list length differ
    // from here on.
    conn->stmtCount = 3;
    qacDoDisconnect(conn);
    for (const FakeStmt& s : stmts) {
        EXPECT_EQ(s.serverId, 0xFFFF);
        EXPECT_FALSE(s.freed);
    }
    // A program may store any count; the walks still reach every statement and none beyond.
    for (CodUint32 count : {0u, 1u, 1000u}) {
        SCOPED_TRACE(count);
        for (FakeStmt& s : stmts) {
            // Puts a valid id back, so that the 0xFFFF checked below must come from this round's
            // walk.
            s.serverId = 7;
        }
        // 0 and 1 are below the three real statements and 1000 is beyond the four slots. A walk
        // bounded by this count would miss statements in the first two rounds and run past the
        // list in the last.
        ASSERT_EQ(qacSetConnAttr(conn, static_cast<QacConnAttr>(QAC_ATTR_STATEMENT_COUNT), &count, sizeof(count)), 0);
        qacSetStmtInvalid(conn);
        for (const FakeStmt& s : stmts) {
            EXPECT_EQ(s.serverId, 0xFFFF);
        }
    }
    // The count is still 1000 from the last round, so the free is checked against a wrong count as
    // well.
    qacFreeConn(conn);
    for (const FakeStmt& s : stmts) {
        EXPECT_TRUE(s.freed);
        EXPECT_FALSE(s.freedOnServer);
    }
}

// The flag says connected but no link exists, so the free still takes the disconnect path.
// Whatever goes wrong on that path must not show up as an error to the caller.
TEST_F(ConnTest, ConnectedHandleWithoutALinkIsFreedQuietly)
{
    // Static because the lambda may not capture; it is set to 0 separately so that a repeated run
    // in the same process starts afresh.
    static int removed;
    removed = 0;
    gQacConnOps.qacDeleteHeartBeat = [](QacConnection*, CodUint32) { removed++; };
    QacConnection* conn = newConn(env_);
    conn->attr.connected = COD_TRUE;
    qacFreeConn(conn);
    EXPECT_EQ(removed, 1);  // the disconnect released the heartbeat entry
    EXPECT_EQ(codGetErrorCode(), 0u);  // freeing never fails
}

TEST_F(ConnTest, FreeingAConnectedHandleLogsOutFirst)
{
    using scripted::packet;
    // The server's answer to the logout: an acknowledgement, or one whose result byte is no
    // known value; either way the handle goes quietly.
    for (int8_t result : {0, 5}) {
        SCOPED_TRACE(int(result));
        // Each round gets its own peer with a single scripted reply, so the two answers cannot
        // mix.
        scripted::ScriptedPeer peer(false, {{packet(CMD_LOGOUT, {}, false, result)}});
        QacConnection* conn = newConn(env_);
        std::vector<char> scratch;
        attachScriptedLink(conn, peer.port(), false, scratch);
        // The handle owns its packet buffer, as a connect leaves it.
        QacPointer mem = nullptr;
        // The memory comes from the handle's environment because the handle's free gives it back;
        // the test does not release it. This buffer takes the place of the one used while
        // attaching the link.
        ASSERT_EQ(qacAlloc(env_, 65536, &mem), 0);
        csInitPacket(&conn->packet, static_cast<CodChar*>(mem), 65536, false);
        qacFreeConn(conn);
        EXPECT_EQ(codGetErrorCode(), 0u) << codGetLastErrorMsg();
        // Stops here if nothing arrived, since front() on an empty list is undefined. The fifth
        // byte of the first request carries the command, which must be the logout.
        ASSERT_FALSE(peer.requests.empty());
        EXPECT_EQ(peer.requests.front()[4], static_cast<uint8_t>(CMD_LOGOUT));
    }
}

// Looks at the record as it goes back to the caller's heap.
struct SecretCheck {
    // The block to look for when memory is released, compared by address.
    QacConnection* conn = nullptr;
    // Tells a record that was looked at and found unwiped from one that did not come through the
    // release callback.
    bool checked = false;
    bool wiped = false;
};

// Uses an environment with its own memory callbacks, so the test sees the connection record at the
// last moment it may be read.
TEST_F(ConnTest, SecretsAreWipedWhenTheHandleIsFreed)
{
    // Static so that the release callback, which captures nothing, can reach it.
    static SecretCheck check;
    check = SecretCheck{};
    auto alloc = [](QacPointer, CodSize size) -> QacPointer { return malloc(size); };
    auto realloc2 = [](QacPointer, QacPointer p, CodSize size) -> QacPointer { return realloc(p, size); };
    auto release = [](QacPointer, QacPointer p) {
        // Other blocks pass through here too; only the connection record is inspected. This has to
        // happen before free, as its bytes may not be read afterwards.
        if (p == check.conn) {
            const QacConnectionInfo& info = check.conn->connInfo;
            check.checked = true;
            // Compares the full arrays and not the strings in them: a single zero at the front
            // would make the password look empty while the rest of it stayed in memory.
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
    // The callback setter is also called with a null handle and with an environment; neither may
    // crash or change the handle.
    qacSetDigestCallback(nullptr, digest);
    qacSetDigestCallback(env_, digest);  // not a connection: ignored
    EXPECT_EQ(env_->type, QAC_HANDLE_ENV);
    qacSetDigestCallback(conn_, digest);
    // The cast turns the lambda into the function pointer the handle stores, so that the two can
    // be compared.
    EXPECT_EQ(conn_->getDigest, static_cast<QacGetDigestCB>(digest));

    static int removed;
    removed = 0;
    // Adds 1 for mode 1 and 100 for any other mode, so a sum of exactly 1 proves one call with the
    // right mode.
    gQacConnOps.qacDeleteHeartBeat = [](QacConnection*, CodUint32 mode) { removed += mode == 1 ? 1 : 100; };
    // The list takes its memory from the environment's callbacks.
    ASSERT_EQ(listCreateWithCb(qacAllocCb, qacFreeCb, &env_->memCallbacks, 256, &conn_->connInfo.tcpIpPorts), 0);
    CodPointer item = nullptr;
    ASSERT_EQ(listNew(conn_->connInfo.tcpIpPorts, &item), 0);
    strcpy(static_cast<char*>(item), "127.0.0.1:1688");
    // Releases the heartbeat entry and the host list together. The list pointer must become null,
    // or the free in TearDown would meet a list that is already gone.
    qacReleaseConnResource(conn_);
    EXPECT_EQ(removed, 1);
    EXPECT_EQ(conn_->connInfo.tcpIpPorts, nullptr);
}

// What a connect strategy was handed. The stand-ins refuse, so no server is needed.
struct StrategyCall {
    std::string strategy;
    CodUint32 role = 0;
    std::vector<std::string> hosts;
    QacTafConfig taf = {};
    std::string uKeyName;
    std::string uKeyPin;
    std::string user;
    std::string password;
};
std::vector<StrategyCall> gStrategyCalls;

// Copies everything by value, since the host list is freed once the connect has failed. It then
// fails with the disconnection error, which the tests use as the sign that a strategy was reached;
// an error in the connect string has another code.
QacResult recordStrategy(const char* strategy, QacConnectionInfo* info, const CodText* user, const CodText* password,
                         QacDatabaseRole role)
{
    StrategyCall call;
    call.strategy = strategy;
    call.role = role;
    for (CodUint32 i = 0; i < info->tcpIpPorts->count; i++) {
        call.hosts.push_back(static_cast<const char*>(listGet(info->tcpIpPorts, i)));
    }
    call.taf = info->tafConfig;
    call.uKeyName = info->uKeyName;
    call.uKeyPin = info->uKeyPin;
    // An empty user or password may arrive with a null pointer, which a string must not be
    // assigned from.
    call.user.assign(user->str == nullptr ? "" : user->str, user->len);
    call.password.assign(password->str == nullptr ? "" : password->str, password->len);
    gStrategyCalls.push_back(call);
    COD_RAISE(ERR_QAC_DISCONNECTION, "connection has been disconnected");
    return -1;
}

// n hosts "h:1", each with its comma.
std::string hostRun(int n)
{
    // hostRun(2) gives "h:1,h:1,". The comma at the end means the caller must append a last host,
    // and each repeat adds exactly four bytes, so 60 of them make 240.
    std::string hosts;
    for (int i = 0; i < n; i++) {
        hosts += "h:1,";
    }
    return hosts;
}

class ConnectStringTest : public ConnTest {
protected:
    void SetUp() override
    {
        ConnTest::SetUp();
        gStrategyCalls.clear();
        gQacConnOps.qacHaConnect = [](QacConnection*, QacConnectionInfo* info, const CodText* user, CodText* pwd,
                                      QacDatabaseRole role) { return recordStrategy("ha", info, user, pwd, role); };
        gQacConnOps.qacLoadBalanceConnect = [](QacConnection*, QacConnectionInfo* info, const CodText* user,
                                               CodText* pwd, QacDatabaseRole role) {
            return recordStrategy("lb", info, user, pwd, role);
        };
    }
    // Connects through a stand-in strategy; the call it saw, or none.
    StrategyCall connectVia(const std::string& url, CodInt16 len = -2)
    {
        // Forgets earlier calls, so the size check below counts this connect alone.
        gStrategyCalls.clear();
        EXPECT_EQ(qacConnect(conn_, url.c_str(), len, "DEMO", -2, "demo", -2), -1);
        EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_DISCONNECTION)) << codGetLastErrorMsg();
        codCleanError();
        EXPECT_EQ(gStrategyCalls.size(), 1u);
        // The checks above do not stop the function, and ASSERT cannot be used where a value is
        // returned, so an empty record is given back rather than reading the end of an empty list.
        return gStrategyCalls.empty() ? StrategyCall{} : gStrategyCalls.back();
    }
};

TEST_F(ConnectStringTest, TextsServicesAndPrefixesChooseTheStrategy)
{
    // 12 + 240 + 3 bytes: the longest connect string, from a service or given directly.
    const std::string longString = "LOADBALANCE:" + hostRun(60) + "h:1";
    // The service file mixes the case of the name and of its prefix on purpose, and the long entry
    // is exactly 255 bytes.
    home_.write("client/zorc_service.ini", "# services\nMyDb = standby:h1:1,h2:2\nlong = " + longString + "\n");
    // The 60 hosts of the run plus the one appended after it.
    const std::vector<std::string> whole(61, "h:1");
    struct Case {
        std::string url;
        // An explicit length cuts the text: 16 covers the 12 bytes of "loadbalance:" and the four
        // of "h1:1", so the second host is not seen.
        CodInt16 len;
        const char* strategy;
        CodUint32 role;
        std::vector<std::string> hosts;
    };
    const Case cases[] = {
        // Two hosts without a prefix: high availability with the primary role.
        {"127.0.0.1:1688,127.0.0.2:1688", -2, "ha", ROLE_PRIMARY, {"127.0.0.1:1688", "127.0.0.2:1688"}},
        // -2 reads up to the zero byte, an explicit length only that much.
        {std::string("h1:1,h2:2\0,h3:3", 15), -2, "ha", ROLE_PRIMARY, {"h1:1", "h2:2"}},
        {"loadbalance:h1:1,h2:2", 16, "lb", ROLE_NONE, {"h1:1"}},
        {" loadbalance:h1:1,h2:2 ", -2, "lb", ROLE_NONE, {"h1:1", "h2:2"}},
        {"PrimaryLoadBalance:h:1", -2, "lb", ROLE_PRIMARY, {"h:1"}},
        {"STANDBYLOADBALANCE:h:1", -2, "lb", ROLE_STANDBY, {"h:1"}},
        {"Primary:h:1", -2, "ha", ROLE_PRIMARY, {"h:1"}},
        // Service names in any case; a name that is no service is the connect string itself.
        {"mydb", -2, "ha", ROLE_STANDBY, {"h1:1", "h2:2"}},
        {"MYDB", -2, "ha", ROLE_STANDBY, {"h1:1", "h2:2"}},
        {"standby:mydb:1", -2, "ha", ROLE_STANDBY, {"mydb:1"}},
        {"long", -2, "lb", ROLE_NONE, whole},
        {longString, -2, "lb", ROLE_NONE, whole},
        {"  " + longString + "\t ", -2, "lb", ROLE_NONE, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        StrategyCall call = connectVia(c.url, c.len);
        EXPECT_EQ(call.strategy, c.strategy);
        EXPECT_EQ(call.role, c.role);
        EXPECT_EQ(call.hosts, c.hosts);
        EXPECT_EQ(call.user, "DEMO");
        EXPECT_EQ(call.password, "demo");
        // A refused strategy must leave the handle unconnected, which also lets the next case use
        // it again.
        EXPECT_FALSE(conn_->attr.connected);
    }
}

TEST_F(ConnectStringTest, EveryConnectStartsFromTheParameterDefaults)
{
    // Parameters follow the question mark and are separated by &. Their names, and the word values
    // such as on and select, are read in any case.
    StrategyCall call = connectVia(
        "LOADBALANCE:h:1?failover=on&FAILOVER_TYPE=select&Failover_Method=Basic&FAILOVER_RETRIES=9"
        "&FAILOVER_DELAY=3&UKEY_NAME=key1&UKEY_PIN=123456");
    EXPECT_TRUE(call.taf.tafOn);
    EXPECT_EQ(call.taf.tafType, QAC_TAF_TYPE_SELECT);
    EXPECT_EQ(call.taf.tafMethod, QAC_TAF_METHOD_BASIC);
    EXPECT_EQ(call.taf.tafRetries, 9u);
    EXPECT_EQ(call.taf.tafDelay, 3u);
    EXPECT_EQ(call.uKeyName, "key1");
    EXPECT_EQ(call.uKeyPin, "123456");
    // The next connect names none of them: off, SESSION, BASIC, 5 retries, 1 second, no USB key.
    call = connectVia("LOADBALANCE:h:1");
    // Same handle as before, so a value that survived from the first connect would show up here.
    EXPECT_FALSE(call.taf.tafOn);
    EXPECT_EQ(call.taf.tafType, QAC_TAF_TYPE_SESSION);
    EXPECT_EQ(call.taf.tafMethod, QAC_TAF_METHOD_BASIC);
    EXPECT_EQ(call.taf.tafRetries, 5u);
    EXPECT_EQ(call.taf.tafDelay, 1u);
    EXPECT_EQ(call.uKeyName, "");
    EXPECT_EQ(call.uKeyPin, "");
    // The key name keeps 67 bytes and the PIN 127 (each string well inside the 255 of a connect string).
    call = connectVia("LOADBALANCE:h:1?FAILOVER_TYPE=NONE&UKEY_NAME=" + std::string(80, 'n'));
    // A key name or PIN that is too long is cut without an error, unlike a connect string that is
    // too long, which is refused.
    EXPECT_EQ(call.taf.tafType, QAC_TAF_TYPE_NONE);
    EXPECT_EQ(call.uKeyName, std::string(67, 'n'));
    call = connectVia("LOADBALANCE:h:1?UKEY_PIN=" + std::string(130, 'p'));
    EXPECT_EQ(call.uKeyPin, std::string(127, 'p'));
}

// Every case must fail while the string is being read, before a strategy is called, and leave no
// host list behind.
TEST_F(ConnectStringTest, BadConnectStringsFailBeforeAnyStrategy)
{
    // One byte over the longest connect string: cut, the last port would read 1 instead of 12.
    const std::string tooLong = "LOADBALANCE:" + hostRun(60) + "h:12";
    // The same 256-byte string is tried directly and through this service, so the limit has to
    // hold on both ways in.
    home_.write("client/zorc_service.ini", "toolong = " + tooLong + "\n");
    struct Case {
        std::string url;
        // 0 stands for an error whose code is not pinned down; the case then only has to fail with
        // something other than the strategy's disconnection error.
        CodError code;
        const char* message;  // none where the message is another layer's
    };
    const Case cases[] = {
        {"h:1,h:2?", ERR_QAC_INVALID_CONN_PARAM_FORMAT, "invalid connect param format: "},
        {"h:1,h:2?UKEY_NAME", ERR_QAC_INVALID_CONN_PARAM_FORMAT, "invalid connect param format: UKEY_NAME"},
        {"h:1,h:2?FAILOVER=ON&FAILOVER", ERR_QAC_INVALID_CONN_PARAM_FORMAT, "invalid connect param format: FAILOVER"},
        {"h:1,h:2?=ON", ERR_QAC_INVALID_CONN_PARAM_NAME, "invalid connect param name: "},
        {"h:1,h:2?FAILOVER=ON&TIMEOUT=3", ERR_QAC_INVALID_CONN_PARAM_NAME, "invalid connect param name: TIMEOUT"},
        {"h:1,h:2?FAILOVER=yes", ERR_QAC_INVALID_CONN_PARAM_VALUE, "invalid connect param value: yes for FAILOVER"},
        {"h:1,h:2?FAILOVER=", ERR_QAC_INVALID_CONN_PARAM_VALUE, "invalid connect param value:  for FAILOVER"},
        {"h:1,h:2?failover_type=Sessions", ERR_QAC_INVALID_CONN_PARAM_VALUE,
         "invalid connect param value: Sessions for FAILOVER_TYPE"},
        {"h:1,h:2?failover_method=preconnect", ERR_CMM_NOT_IMPLEMENTED,
         "feature \"taf support method PRECONNECT\" has not been implemented yet"},
        {"h:1,h:2?FAILOVER_RETRIES=-1", 0, nullptr},
        {"h:1,h:2?FAILOVER_DELAY=1s", 0, nullptr},
        {"h:1,,h:2", 0, nullptr},
        {"RDMA/somewhere", ERR_CMM_UNSUPPORT_LINK_TYPE, "unsupported link type 3"},
        {tooLong, ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit"},
        {"TooLong", ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit"},
        // The local-socket string is kept in 108 bytes with its terminator.
        {"UDS/" + std::string(104, 'u'), ERR_CMM_COPY_DATA, nullptr},
    };
    // In the last case the prefix counts towards the limit: 4 + 104 characters and the terminator
    // make 109 bytes, one more than the 108 available.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        gStrategyCalls.clear();
        EXPECT_EQ(qacConnect(conn_, c.url.c_str(), -2, "DEMO", -2, "demo", -2), -1);
        EXPECT_NE(codGetErrorCode(), 0u);
        // The disconnection code would mean that the string was accepted and a strategy was
        // called.
        EXPECT_NE(codGetErrorCode(), static_cast<CodError>(ERR_QAC_DISCONNECTION));
        if (c.code != 0) {
            EXPECT_EQ(codGetErrorCode(), c.code);
        }
        if (c.message != nullptr) {
            EXPECT_STREQ(codGetLastErrorMsg(), c.message);
        }
        codCleanError();
        EXPECT_TRUE(gStrategyCalls.empty());
        EXPECT_EQ(conn_->connInfo.tcpIpPorts, nullptr);  // freed on every failure
        EXPECT_FALSE(conn_->attr.connected);
    }
    // Operating-system credentials are refused over the network before the string is read.
    CodUint8 credt = 1;
    // Stays set on the handle, which is why this part comes after the table.
    ASSERT_EQ(set(QAC_ATTR_CREDT, &credt, 1), 0);
    // The first string is valid, and the second names an unknown parameter. Both give the login
    // error, so the refusal must come before the parameters are looked at.
    for (const char* url : {"h:1,h:2", "h:1?TIMEOUT=3"}) {
        SCOPED_TRACE(url);
        EXPECT_EQ(qacConnect(conn_, url, -2, "DEMO", -2, "demo", -2), -1);
        EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_OXK_USER_LOGIN_DENIED));
        EXPECT_STREQ(codGetLastErrorMsg(), "invalid username/password, login denied");
        codCleanError();
    }
    EXPECT_TRUE(gStrategyCalls.empty());
}

// A null text with length 0 counts as empty and not as a null pointer error; the connect still
// reaches the strategy.
TEST_F(ConnectStringTest, EmptyUserAndPasswordMayComeWithoutText)
{
    gStrategyCalls.clear();
    EXPECT_EQ(qacConnect(conn_, "h:1,h:2", -2, nullptr, 0, nullptr, 0), -1);
    codCleanError();
    // Must hold before the first entry is read, and shows that the refusal came from the strategy
    // and not from a check on the arguments.
    ASSERT_EQ(gStrategyCalls.size(), 1u);
    EXPECT_EQ(gStrategyCalls[0].user, "");
    EXPECT_EQ(gStrategyCalls[0].password, "");
}

}  // namespace
