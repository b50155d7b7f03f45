// The PL debugger client without a server: CMD_DEBUG acknowledgements of both protocol layouts
// written by hand and taken by qacProcDebugAck, then read through the attribute getters; the
// handle, connection and status checks; the stored breakpoints.
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_debug_internal.h"
#include "string/oxi_charset.h"
#include "variant/var_defs.h"

namespace {

using Bytes = std::vector<char>;

// Appends the low width bytes of v, least significant first unless big is set. put(b, 0x0102, 2)
// adds 02 01; with big the first shift is 8 * (2 - 1 - 0) = 8, so it adds 01 02.
void put(Bytes& b, uint64_t v, int width, bool big = false)
{
    for (int i = 0; i < width; i++) {
        b.push_back(static_cast<char>(v >> (8 * (big ? width - 1 - i : i))));
    }
}

// A row is a length followed by its bytes. Up to 252 the length is a single byte; from 253 on it
// is the marker 253 and a two-byte little-endian length, which limits a row to 65535 bytes. A
// 200-byte name thus gets the single prefix byte 200.
void putRow(Bytes& b, const std::string& s)
{
    if (s.size() < 253) {
        b.push_back(static_cast<char>(s.size()));
    } else {
        b.push_back(static_cast<char>(253));
        put(b, s.size(), 2);
    }
    b.insert(b.end(), s.begin(), s.end());
}

// NULL is the single byte 255 with no length or data after it, which keeps it apart from an empty
// string, whose row is the single byte 0.
void putNullRow(Bytes& b)
{
    b.push_back(static_cast<char>(255));
}

// A frame record from CONN_VER_8 on.
void frame2(Bytes& b, uint64_t obj, uint16_t sub, uint16_t stack, uint32_t line, const std::string& cls,
            const std::string& method)
{
    // The four fixed fields take 8 + 2 + 2 + 4 = 16 bytes and are written little-endian, then come
    // the two names as rows. The order here is the wire order, with the object ahead of the stack
    // number, unlike the older record.
    put(b, obj, 8);
    put(b, sub, 2);
    put(b, stack, 2);
    put(b, line, 4);
    putRow(b, cls);
    putRow(b, method);
}

// A frame record below CONN_VER_8.
void frame1(Bytes& b, uint64_t obj, uint16_t sub, uint16_t stack, uint32_t line, uint8_t type,
            const std::string& cls, const std::string& method, bool big = false)
{
    // The older record has 29 fixed bytes: stack number at 0, sub id at 6, object id at 8, line at
    // 16, type at 24 and class name length at 28. Bytes not set stay zero. The scratch vector f
    // lets put choose the byte order before the field is copied to its offset.
    Bytes r(29, 0);
    Bytes f;
    put(f, stack, 2, big);
    memcpy(r.data(), f.data(), 2);
    f.clear();
    put(f, sub, 2, big);
    memcpy(r.data() + 6, f.data(), 2);
    f.clear();
    put(f, obj, 8, big);
    memcpy(r.data() + 8, f.data(), 8);
    f.clear();
    put(f, line, 4, big);
    memcpy(r.data() + 16, f.data(), 4);
    r[24] = static_cast<char>(type);
    // The class name has no row prefix in this layout. Its length sits in this single byte and the
    // raw characters follow the record directly, so a name must stay below 256 bytes.
    r[28] = static_cast<char>(cls.size());
    b.insert(b.end(), r.begin(), r.end());
    b.insert(b.end(), cls.begin(), cls.end());
    // The method row exists just for VARCHAR records. For another type the method argument is
    // ignored, as a row written there would be bytes the record does not announce.
    if (type == DTYPE_VARCHAR) {
        putRow(b, method);
    }
}

// Writes one variable in the layout from CONN_VER_8 on: an 8-byte fixed part, then the name and
// the value as rows. A null value pointer stands for SQL NULL and becomes the 255 row, while a
// pointer to an empty string gives an empty row.
void var2(Bytes& b, uint32_t block, uint8_t type, uint8_t global, const std::string& name, const std::string* value)
{
    put(b, block, 4);
    b.push_back(static_cast<char>(type));
    b.push_back(static_cast<char>(global));
    // Two zero bytes fill the fixed part up to 4 + 1 + 1 + 2 = 8 bytes before the name row.
    put(b, 0, 2);
    putRow(b, name);
    if (value != nullptr) {
        putRow(b, *value);
    } else {
        putNullRow(b);
    }
}

// Writes one variable below CONN_VER_8. The 29-byte record shares the type offset 24 and the name
// length offset 28 with frame1, but starts with the block number at 0 and the global flag at 4.
// The name follows raw and the value as a row; this helper writes numbers little-endian and has no
// way to express NULL.
void var1(Bytes& b, uint32_t block, uint8_t type, uint8_t global, const std::string& name, const std::string& value)
{
    Bytes r(29, 0);
    Bytes f;
    put(f, block, 4);
    memcpy(r.data(), f.data(), 4);
    r[4] = static_cast<char>(global);
    r[24] = static_cast<char>(type);
    r[28] = static_cast<char>(name.size());
    b.insert(b.end(), r.begin(), r.end());
    b.insert(b.end(), name.begin(), name.end());
    putRow(b, value);
}

// Gives the four bytes of v in the host's order, used as an INTEGER value and as a breakpoint id.
// On a little-endian host 7 becomes 07 00 00 00, and putRow then puts a 04 in front.
std::string int32Bytes(int32_t v)
{
    return std::string(reinterpret_cast<const char*>(&v), 4);
}

// Fixture that plays the server's part. feed builds an answer and passes it straight to
// qacProcDebugAck, which updates the debug state of stmt_; running, runningText and text then read
// that state through the public getters. The link is just a flag set by hand, so a test must not
// reach a call that would send.
class DebugAckTest : public CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        env_ = newEnv();
        conn_ = newConn(env_);
        // The statement entries of the handle table are filled in before qacAllocHandle is asked
        // for a statement below.
        gQacHandleOps.qacAllocStmt = qacAllocStmt;
        gQacHandleOps.qacFreeStmt = qacFreeStmt;
        gQacHandleOps.qacSetStmtServerId = qacSetStmtServerId;
        // A fatal failure here also makes googletest skip the test body, so the tests can rely on
        // handle_ and stmt_ being set.
        ASSERT_EQ(qacAllocHandle(QAC_HANDLE_STMT, conn_, &handle_), 0) << codGetLastErrorMsg();
        stmt_ = static_cast<QacStatement*>(handle_);
        // The default is the compact layout with a UTF8 server. A test that wants another layout
        // or character set changes these fields before it calls feed, since feed picks the head by
        // connVer.
        conn_->connVer = CONN_VER_9;
        conn_->attr.serverCharset = UTF8;
        // Connected as far as the checks look; nothing here sends.
        conn_->attr.connected = COD_TRUE;
    }
    void TearDown() override
    {
        // No real link stands behind the flag, so it is cleared before anything is freed. The
        // connection goes before the environment it was created from.
        conn_->attr.connected = COD_FALSE;
        qacFreeConn(conn_);
        qacFreeEnv(env_);
        CliTest::TearDown();
    }

    // The acknowledgement head of the connection's layout, then body.
    QacResult feed(uint8_t cmd, uint32_t varCount, const Bytes& body, QacPointer ackValue = nullptr,
                   bool big = false)
    {
        // The common head is 8 bytes, then the command and a zero byte. The compact layout adds a
        // 2-byte count, so the body starts at 12; the older one adds two zero bytes and a 4-byte
        // count, so it starts at 16. The body must be built for the same layout and byte order.
        Bytes p;
        put(p, 0, 8);
        p[4] = 24;  // CMD_DEBUG
        p.push_back(static_cast<char>(cmd));
        p.push_back(0);
        if (conn_->connVer >= CONN_VER_8) {
            put(p, varCount, 2, big);
        } else {
            put(p, 0, 2);
            put(p, varCount, 4, big);
        }
        p.insert(p.end(), body.begin(), body.end());
        // The size can be filled in only now that the body is known. It covers head and body but
        // not the spare room added below, which is what lets a test tell reading past the packet
        // from reading past the buffer.
        uint32_t size = static_cast<uint32_t>(p.size());
        memcpy(p.data(), &size, 4);
        // The elements are 64-bit, so the storage is larger than the p.size() + 8 handed on as
        // buffer size. The tail is zeroed. As a member, the buffer keeps packet_ pointing at live
        // memory after feed returns, until the next feed replaces it.
        buf_.assign(p.size() + 8, 0);  // 8-byte aligned head, as the library allocates it
        memcpy(buf_.data(), p.data(), p.size());
        csInitPacket(&packet_, reinterpret_cast<CodChar*>(buf_.data()), static_cast<CodUint32>(buf_.size()), big);
        return qacProcDebugAck(stmt_, &packet_, ackValue);
    }
    QacResult start()
    {
        // The frame is written in the compact layout, so this helper fits a connVer of CONN_VER_8
        // or above. Tests use it to switch debugging on before they look at frames or variables.
        Bytes b;
        frame2(b, 77, 3, 1, 12, "PKG_CLASS", "RUN");
        return feed(DBG_CMD_START, 0, b);
    }
    template <typename T>
    T running(QacUint32 attr)
    {
        // The buffer size passed is sizeof(T), so T has to be as wide as the attribute: CodUint64
        // for the object id, CodUint16 for the sub id, CodUint32 for status and line. If the
        // getter fails, the test goes on with the zero value and a recorded failure.
        T v{};
        EXPECT_EQ(qacPdbgGetRunningAttrs(handle_, attr, &v, sizeof(v), nullptr), 0) << codGetLastErrorMsg();
        return v;
    }
    std::string text(QacResult (*get)(QacHandle, QacUint32, QacUint32, QacPointer, QacInt32, QacInt32*),
                     QacUint32 index, QacUint32 attr)
    {
        // The getter is a parameter because the frame and variable getters share a signature. The
        // string is built from the reported length rather than up to a terminator, and a length
        // left at -1 by a failed call gives an empty string instead of a huge size.
        char buf[256] = {};
        QacInt32 len = -1;
        EXPECT_EQ(get(handle_, index, attr, buf, sizeof(buf), &len), 0) << codGetLastErrorMsg();
        return std::string(buf, len < 0 ? 0 : len);
    }
    std::string runningText(QacUint32 attr)
    {
        // The running getter takes no index, so it cannot go through text and needs its own copy
        // of the steps.
        char buf[256] = {};
        QacInt32 len = -1;
        EXPECT_EQ(qacPdbgGetRunningAttrs(handle_, attr, buf, sizeof(buf), &len), 0) << codGetLastErrorMsg();
        return std::string(buf, len < 0 ? 0 : len);
    }

    // Both are raw pointers owned by the fixture: created in SetUp and freed in TearDown.
    QacEnv* env_ = nullptr;
    QacConnection* conn_ = nullptr;
    QacHandle handle_ = nullptr;
    // The same object as handle_, typed so that a test can reach the debug state directly.
    QacStatement* stmt_ = nullptr;
    // Holds the bytes packet_ points into; 64-bit elements give the packet head its 8-byte
    // alignment.
    std::vector<uint64_t> buf_;
    CsPacket packet_{};
};

// The connection is a real handle of the wrong kind. Debugging is off here as well, so the
// expected handle error also shows that the kind of handle is checked before the debug status.
TEST_F(DebugAckTest, EveryFunctionWantsAStatementHandle)
{
    QacUint32 n = 0;
    char buf[8];
    // The lambdas bring functions with different parameters to one shape. Those with output
    // arguments capture n and buf, so the handle is the only thing wrong with the call.
    std::vector<std::function<QacResult(QacHandle)>> calls = {
        [](QacHandle h) { return qacPdbgStart(h, 1, 1); },
        [](QacHandle h) { return qacPdbgContinue(h); },
        [](QacHandle h) { return qacPdbgStepInto(h); },
        [](QacHandle h) { return qacPdbgStepNext(h); },
        [](QacHandle h) { return qacPdbgStepOut(h); },
        [](QacHandle h) { return qacPdbgAbort(h); },
        [](QacHandle h) { return qacPdbgCheckVersion(h, 1, 1, 1); },
        [&](QacHandle h) { return qacPdbgGetAllVars(h, &n); },
        [&](QacHandle h) { return qacPdbgGetAllFrames(h, &n); },
        [](QacHandle h) { return qacPdbgAddBreakpoint(h, 1, 1, 1); },
        [](QacHandle h) { return qacPdbgDeleteBreakpoint(h, 1, 1, 1); },
        [](QacHandle h) { return qacPdbgDeleteAllBreakpoints(h); },
        [&](QacHandle h) { return qacPdbgGetBreakpointsCount(h, &n); },
        [&](QacHandle h) { return qacPdbgGetRunningAttrs(h, 0, buf, sizeof(buf), nullptr); },
        [&](QacHandle h) { return qacPdbgGetFrameAttrs(h, 0, 0, buf, sizeof(buf), nullptr); },
        [&](QacHandle h) { return qacPdbgGetVarAttrs(h, 0, 0, buf, sizeof(buf), nullptr); },
        [&](QacHandle h) { return qacPdbgGetVarValue(h, 0, QAC_SQLT_INTEGER, buf, sizeof(buf), nullptr); },
        [&](QacHandle h) { return qacPdbgGetBreakpointAttrs(h, 0, 0, buf, sizeof(buf), nullptr); },
    };
    for (size_t i = 0; i < calls.size(); i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(calls[i](conn_), -1);
        expectError(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected QAC_HANDLE_STMT");
    }
}

TEST_F(DebugAckTest, StepsNeedAConnectionAndDebuggingOn)
{
    std::vector<QacResult (*)(QacHandle)> steps = {qacPdbgContinue, qacPdbgStepInto, qacPdbgStepNext,
                                                   qacPdbgStepOut, qacPdbgAbort};
    // Connected but with debugging off: the status error is the one reported.
    for (auto s : steps) {
        EXPECT_EQ(s(handle_), -1);
        expectError(ERR_QAC_DEBUG_STATUS_ERROR, "debug status is off");
    }
    EXPECT_EQ(qacPdbgCheckVersion(handle_, 1, 1, 1), -1);
    expectError(ERR_QAC_DEBUG_STATUS_ERROR, "debug status is off");
    // Now both conditions fail, and the disconnection is what gets reported, so the connection is
    // checked ahead of the status.
    conn_->attr.connected = COD_FALSE;
    for (auto s : steps) {
        EXPECT_EQ(s(handle_), -1);
        expectError(ERR_QAC_DISCONNECTION, "connection has been disconnected");
    }
    // Adding a breakpoint and starting are both allowed while debugging is off, so the missing
    // connection is the only reason for these refusals.
    EXPECT_EQ(qacPdbgAddBreakpoint(handle_, 1, 1, 1), -1);
    expectError(ERR_QAC_DISCONNECTION, "connection has been disconnected");
    EXPECT_EQ(qacPdbgStart(handle_, 1, 1), -1);
    expectError(ERR_QAC_DISCONNECTION, "connection has been disconnected");
    // Deleting only edits the stored list while debugging is off: no connection is needed.
    conn_->attr.connected = COD_TRUE;
    // Adding needs the connection flag even though debugging is off and the breakpoint just goes
    // into the stored list, so both are added before the flag is cleared again.
    ASSERT_EQ(qacPdbgAddBreakpoint(handle_, 1, 1, 1), 0);
    ASSERT_EQ(qacPdbgAddBreakpoint(handle_, 1, 1, 2), 0);
    conn_->attr.connected = COD_FALSE;
    EXPECT_EQ(qacPdbgDeleteBreakpoint(handle_, 1, 1, 1), 0) << codGetLastErrorMsg();
    QacUint32 count = 0;
    ASSERT_EQ(qacPdbgGetBreakpointsCount(handle_, &count), 0);
    EXPECT_EQ(count, 1u);
    EXPECT_EQ(qacPdbgDeleteAllBreakpoints(handle_), 0) << codGetLastErrorMsg();
    // Counting an empty list is a success with 0, unlike reading an attribute from it.
    ASSERT_EQ(qacPdbgGetBreakpointsCount(handle_, &count), 0);
    EXPECT_EQ(count, 0u);
}

TEST_F(DebugAckTest, CheckVersionNeedsTheCompactLayout)
{
    // Debugging is off here too, yet the error names the unsupported feature, so the layout is
    // checked before the debug status.
    conn_->connVer = CONN_VER_7;
    EXPECT_EQ(qacPdbgCheckVersion(handle_, 1, 1, 1), -1);
    expectError(ERR_QAC_FEATURE_NOT_SUPPORT, "this feature is not supported in the current version");
}

TEST_F(DebugAckTest, StartAnswerSetsThePosition)
{
    // The status can be read while debugging is off and before an answer has arrived; the other
    // running attributes need it on.
    EXPECT_EQ(running<CodUint32>(QAC_DBG_RUNNING_ATTR_STATUS), QAC_DBG_STATUS_OFF);
    ASSERT_EQ(start(), 0) << codGetLastErrorMsg();
    EXPECT_EQ(running<CodUint32>(QAC_DBG_RUNNING_ATTR_STATUS), QAC_DBG_STATUS_ON);
    EXPECT_EQ(running<CodUint64>(QAC_DBG_RUNNING_ATTR_OBJ_ID), 77u);
    EXPECT_EQ(running<CodUint16>(QAC_DBG_RUNNING_ATTR_SUB_ID), 3);
    EXPECT_EQ(running<CodUint32>(QAC_DBG_RUNNING_ATTR_LINE_NO), 12u);
    EXPECT_EQ(runningText(QAC_DBG_RUNNING_ATTR_CLASS_NAME), "PKG_CLASS");
    EXPECT_EQ(runningText(QAC_DBG_RUNNING_ATTR_METHOD_NAME), "RUN");
    // A second start while on is refused before anything is sent.
    EXPECT_EQ(qacPdbgStart(handle_, 1, 1), -1);
    expectError(ERR_QAC_DEBUG_STATUS_ERROR, "debug status is on");
}

TEST_F(DebugAckTest, FixedAndTextResultsNeedTheirSize)
{
    Bytes b;
    // Ten bytes of class name fit their field, while 200 bytes of method name do not; both lengths
    // are used below.
    frame2(b, 1, 2, 0, 3, "CLASS_NAME", std::string(200, 'm'));
    // No start answer came before this one: a step answer alone is enough to put debugging on and
    // set the position.
    ASSERT_EQ(feed(DBG_CMD_STEP_INTO, 0, b), 0);
    char buf[16];
    struct Case {
        QacUint32 attr;
        QacInt32 len;
        const char* what;
    };
    // The lengths are one below what is needed: 3 of 4, 7 of 8, 1 of 2, 3 of 4 and 9 of 10. The
    // method name gets the whole 16-byte buffer against its 136 stored bytes. An unsuitable buffer
    // is an error, not a shortened result.
    for (const Case& c : {Case{QAC_DBG_RUNNING_ATTR_STATUS, 3, "debug status"},
                          Case{QAC_DBG_RUNNING_ATTR_OBJ_ID, 7, "debug objId"},
                          Case{QAC_DBG_RUNNING_ATTR_SUB_ID, 1, "debug subId"},
                          Case{QAC_DBG_RUNNING_ATTR_LINE_NO, 3, "debug lineNo"},
                          Case{QAC_DBG_RUNNING_ATTR_CLASS_NAME, 9, "debug className"},
                          Case{QAC_DBG_RUNNING_ATTR_METHOD_NAME, 16, "debug methodName"}}) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(qacPdbgGetRunningAttrs(handle_, c.attr, buf, c.len, nullptr), -1);
        expectError(ERR_QAC_BUFFER_SIZE_SMALL, (std::string("the buffer size of ") + c.what + " is too small").c_str());
    }
    // A text needs its length, no more.
    char exact[10];
    QacInt32 len = 0;
    // With equal character sets on both sides the text goes out unconverted, so its stored length
    // is also the length the caller needs.
    conn_->attr.serverCharset = static_cast<CodUint16>(env_->charset);
    ASSERT_EQ(qacPdbgGetRunningAttrs(handle_, QAC_DBG_RUNNING_ATTR_CLASS_NAME, exact, 10, &len), 0)
        << codGetLastErrorMsg();
    // exact is filled to its last byte and has no room for a terminator, so the string must be
    // built from len.
    EXPECT_EQ(std::string(exact, len), "CLASS_NAME");
    // The method name was cut to its field.
    EXPECT_EQ(runningText(QAC_DBG_RUNNING_ATTR_METHOD_NAME), std::string(136, 'm'));
    // The buffer is large enough, so the id 6 itself is what gets refused.
    EXPECT_EQ(qacPdbgGetRunningAttrs(handle_, 6, buf, sizeof(buf), nullptr), -1);
    expectError(ERR_QAC_UNKNOWN_ATTR, "unknown attribute id");
}

TEST_F(DebugAckTest, TextsConvertedToTheClientsCharsetNeedTheirConvertedSize)
{
    // "中文" as the server's GBK (4 bytes) becomes 6 bytes of the client's UTF8.
    const std::string gbk = "\xD6\xD0\xCE\xC4";
    const std::string utf8 = "\xE4\xB8\xAD\xE6\x96\x87";
    // The expected 6 bytes hold only for a UTF8 client, so this is checked before the sizes are
    // relied on.
    ASSERT_EQ(env_->charset, static_cast<CodUint32>(UTF8));
    conn_->attr.serverCharset = GBK;
    Bytes b;
    frame2(b, 1, 2, 0, 3, "CLASS_NAME", gbk);
    ASSERT_EQ(feed(DBG_CMD_STEP_INTO, 0, b), 0) << codGetLastErrorMsg();
    struct Case {
        QacUint32 attr;
        QacInt32 bufLen;
        std::string expected;  // empty: too small
    };
    // ASCII keeps its 10 bytes after conversion. The method name is refused at 4, its size in GBK,
    // and at 5, and accepted at 6, its size in UTF8: the converted length decides, not the stored
    // one.
    for (const Case& c : {Case{QAC_DBG_RUNNING_ATTR_CLASS_NAME, 10, "CLASS_NAME"},
                          Case{QAC_DBG_RUNNING_ATTR_CLASS_NAME, 11, "CLASS_NAME"},
                          Case{QAC_DBG_RUNNING_ATTR_METHOD_NAME, 4, ""}, Case{QAC_DBG_RUNNING_ATTR_METHOD_NAME, 5, ""},
                          Case{QAC_DBG_RUNNING_ATTR_METHOD_NAME, 6, utf8},
                          Case{QAC_DBG_RUNNING_ATTR_METHOD_NAME, 7, utf8}}) {
        SCOPED_TRACE(c.bufLen);
        char buf[16];
        // The filler makes a write past the given length visible. The largest length is 11, so
        // buf[c.bufLen] stays inside the 16 bytes.
        memset(buf, 'x', sizeof(buf));
        QacInt32 len = -1;
        QacResult rc = qacPdbgGetRunningAttrs(handle_, c.attr, buf, c.bufLen, &len);
        if (c.expected.empty()) {
            EXPECT_EQ(rc, -1);
            expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of debug methodName is too small");
            continue;
        }
        ASSERT_EQ(rc, 0) << codGetLastErrorMsg();
        EXPECT_EQ(std::string(buf, len), c.expected);
        // A terminator only where the buffer has room for it; nothing is written past the buffer.
        EXPECT_EQ(buf[c.bufLen], 'x');
        if (c.bufLen > len) {
            EXPECT_EQ(buf[len], '\0');
        }
    }
}

// Names longer than their fields keep their leading whole characters: a character cut by the
// field's end would make the name unreadable in another character set and broken in the same one.
TEST_F(DebugAckTest, NamesCutToTheirFieldsKeepWholeCharacters)
{
    // The same character in both sets, two bytes in GBK and three in UTF8, so one expected text
    // serves the cases with either server character set.
    const std::string gbkZhong = "\xD6\xD0";
    const std::string utf8Zhong = "\xE4\xB8\xAD";
    // The single leading "a" shifts the characters so that the end of a field can fall inside one.
    // In GBK 1 + 33 * 2 = 67, and the 68th byte would be half a character.
    auto repeat = [](const std::string& unit, size_t n) {
        std::string s = "a";
        for (size_t i = 0; i < n; i++) {
            s += unit;
        }
        return s;
    };
    struct Case {
        CodUint32 connVer;
        CodUint16 serverCharset;
        // A reference, so the string must outlive the case; the two units are declared outside the
        // loop for that reason.
        const std::string& unit;
        size_t inClassField;   // whole characters within the 68-byte fields after "a"
        size_t inMethodField;  // and within the 136-byte method name field
    };
    // The counts follow from the field sizes. GBK: 1 + 33 * 2 = 67 of 68 and 1 + 67 * 2 = 135 of
    // 136, one byte left over in both. UTF8: 1 + 22 * 3 = 67 of 68, and 1 + 45 * 3 = 136, which
    // fills the method field exactly.
    for (const Case& c : {Case{CONN_VER_9, GBK, gbkZhong, 33, 67}, Case{CONN_VER_7, GBK, gbkZhong, 33, 67},
                          Case{CONN_VER_9, UTF8, utf8Zhong, 22, 45}}) {
        SCOPED_TRACE(std::to_string(c.connVer) + " " + std::to_string(c.serverCharset));
        conn_->connVer = c.connVer;
        conn_->attr.serverCharset = c.serverCharset;
        // Ten characters more than fit make sure the name is cut: 1 + 43 * 2 = 87 bytes in GBK and
        // 1 + 32 * 3 = 97 in UTF8, against 68.
        std::string shortName = repeat(c.unit, c.inClassField + 10);
        std::string longName = repeat(c.unit, c.inMethodField + 10);
        Bytes f;
        Bytes v;
        std::string value = "x";
        if (c.connVer >= CONN_VER_8) {
            frame2(f, 1, 2, 0, 3, shortName, longName);
            var2(v, 1, DTYPE_VARCHAR, 0, shortName, &value);
        } else {
            // The type has to be VARCHAR, because other older records carry no method name to cut.
            frame1(f, 0, 0, 0, 3, DTYPE_VARCHAR, shortName, longName);
            var1(v, 1, DTYPE_VARCHAR, 0, shortName, value);
        }
        // The step answer goes first because a step drops the lists; the variables fed after it
        // are still there for the checks below.
        ASSERT_EQ(feed(DBG_CMD_STEP_INTO, 0, f), 0) << codGetLastErrorMsg();
        ASSERT_EQ(feed(DBG_CMD_SHOW_VARS, 1, v), 0) << codGetLastErrorMsg();
        // The getters return the client's UTF8, so the expected text uses the UTF8 unit even when
        // the server sent GBK. The longest, 1 + 67 * 3 = 202 bytes, still fits the 256-byte buffer
        // of the helpers.
        std::string inClass = repeat(utf8Zhong, c.inClassField);
        EXPECT_EQ(runningText(QAC_DBG_RUNNING_ATTR_CLASS_NAME), inClass);
        EXPECT_EQ(runningText(QAC_DBG_RUNNING_ATTR_METHOD_NAME), repeat(utf8Zhong, c.inMethodField));
        EXPECT_EQ(text(qacPdbgGetVarAttrs, 0, QAC_DBG_VAR_ATTR_NAME), inClass);
    }
    // Bytes that are no character at all are not taken for a cut one: the field keeps them.
    conn_->connVer = CONN_VER_9;
    conn_->attr.serverCharset = UTF8;
    // FF cannot begin a UTF-8 character. The name is 80 bytes long, and the cut comes at exactly
    // 68 bytes with the odd byte kept.
    std::string odd = "\xFF" + std::string(79, 'n');
    Bytes f;
    frame2(f, 1, 2, 0, 3, odd, "M");
    ASSERT_EQ(feed(DBG_CMD_STEP_INTO, 0, f), 0) << codGetLastErrorMsg();
    EXPECT_EQ(runningText(QAC_DBG_RUNNING_ATTR_CLASS_NAME), odd.substr(0, 68));
}

TEST_F(DebugAckTest, OlderLayoutFramesInTheServersByteOrder)
{
    conn_->connVer = CONN_VER_7;
    for (bool big : {false, true}) {
        SCOPED_TRACE(big);
        // The first pass leaves debugging on, so the status is put back to off and both passes
        // take the start answer from the same state. The null check covers a statement that has no
        // debug state yet.
        stmt_->debug != nullptr ? (void)(stmt_->debug->runningInfo.status = QAC_DBG_STATUS_OFF) : (void)0;
        Bytes b;
        // The bytes within each number differ, so a swapped or misplaced field cannot give the
        // right value by chance. The same flag goes to the record and to feed, as both must use
        // one byte order. An INTEGER record has no method row, hence the empty name.
        frame1(b, 0x0102030405060708ULL, 0x0A0B, 2, 0x01020304, DTYPE_INTEGER, "OWNER.PKG", "", big);
        ASSERT_EQ(feed(DBG_CMD_START, 0, b, nullptr, big), 0) << codGetLastErrorMsg();
        EXPECT_EQ(running<CodUint64>(QAC_DBG_RUNNING_ATTR_OBJ_ID), 0x0102030405060708ULL);
        EXPECT_EQ(running<CodUint16>(QAC_DBG_RUNNING_ATTR_SUB_ID), 0x0A0B);
        EXPECT_EQ(running<CodUint32>(QAC_DBG_RUNNING_ATTR_LINE_NO), 0x01020304u);
        EXPECT_EQ(runningText(QAC_DBG_RUNNING_ATTR_CLASS_NAME), "OWNER.PKG");
        EXPECT_EQ(runningText(QAC_DBG_RUNNING_ATTR_METHOD_NAME), "");
    }
    // A VARCHAR record names an anonymous block: no object, and a method name follows.
    Bytes b;
    // The record does carry 9 for object and sub id. The zeros expected below show that these
    // fields are ignored for such a record, while its line number 5 is still taken.
    frame1(b, 9, 9, 0, 5, DTYPE_VARCHAR, "ANON", "BLOCK");
    ASSERT_EQ(feed(DBG_CMD_STEP_NEXT, 0, b), 0) << codGetLastErrorMsg();
    EXPECT_EQ(running<CodUint64>(QAC_DBG_RUNNING_ATTR_OBJ_ID), 0u);
    EXPECT_EQ(running<CodUint16>(QAC_DBG_RUNNING_ATTR_SUB_ID), 0);
    EXPECT_EQ(running<CodUint32>(QAC_DBG_RUNNING_ATTR_LINE_NO), 5u);
    EXPECT_EQ(runningText(QAC_DBG_RUNNING_ATTR_METHOD_NAME), "BLOCK");
}

TEST_F(DebugAckTest, FramesListAndItsIndex)
{
    ASSERT_EQ(start(), 0);
    char buf[8];
    // Debugging is on but no frames have been received, which is reported as its own error and not
    // as an empty range.
    EXPECT_EQ(qacPdbgGetFrameAttrs(handle_, 0, QAC_DBG_FRAME_ATTR_OBJ_ID, buf, sizeof(buf), nullptr), -1);
    expectError(ERR_QAC_DEBUG_FRAMES_NOT_EXIST, "debug frames information does not exist");
    Bytes b;
    // Object, line and names differ from frame to frame, so a result from the wrong index would
    // show.
    frame2(b, 10, 1, 0, 100, "A", "MA");
    frame2(b, 20, 2, 1, 200, "B", "MB");
    frame2(b, 30, 3, 2, 300, "C", "MC");
    ASSERT_EQ(feed(DBG_CMD_SHOW_FRAMES, 3, b), 0) << codGetLastErrorMsg();
    CodUint64 obj = 0;
    CodUint16 stack = 0;
    ASSERT_EQ(qacPdbgGetFrameAttrs(handle_, 2, QAC_DBG_FRAME_ATTR_OBJ_ID, &obj, 8, nullptr), 0);
    EXPECT_EQ(obj, 30u);
    ASSERT_EQ(qacPdbgGetFrameAttrs(handle_, 1, QAC_DBG_FRAME_ATTR_STACK_NO, &stack, 2, nullptr), 0);
    EXPECT_EQ(stack, 1);
    EXPECT_EQ(text(qacPdbgGetFrameAttrs, 1, QAC_DBG_FRAME_ATTR_METHOD_NAME), "MB");
    // With three frames the valid indexes are 0 to 2; an index equal to the count is already
    // outside.
    EXPECT_EQ(qacPdbgGetFrameAttrs(handle_, 3, QAC_DBG_FRAME_ATTR_OBJ_ID, &obj, 8, nullptr), -1);
    expectError(ERR_CMM_OUT_OF_INDEX, "index 3 is out of [0, 2]");
    EXPECT_EQ(qacPdbgGetFrameAttrs(handle_, 0, QAC_DBG_FRAME_ATTR_OBJ_ID, &obj, 7, nullptr), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of debug frame objId is too small");
    EXPECT_EQ(qacPdbgGetFrameAttrs(handle_, 0, 6, &obj, 8, nullptr), -1);
    expectError(ERR_QAC_UNKNOWN_ATTR, "unknown attribute id");
    // A step drops the lists.
    Bytes s;
    frame2(s, 10, 1, 0, 101, "A", "MA");
    ASSERT_EQ(feed(DBG_CMD_STEP_INTO, 0, s), 0);
    // Debugging is still on after the step, so the error is about the missing list and not about
    // the status.
    EXPECT_EQ(qacPdbgGetFrameAttrs(handle_, 0, QAC_DBG_FRAME_ATTR_OBJ_ID, &obj, 8, nullptr), -1);
    expectError(ERR_QAC_DEBUG_FRAMES_NOT_EXIST, "debug frames information does not exist");
    // Below CONN_VER_8 the frame answer holds one record whatever the count says.
    conn_->connVer = CONN_VER_7;
    Bytes old;
    // The body holds a single record although the count says 3. Trusting the count would run past
    // the end of the packet and fail the answer.
    frame1(old, 40, 4, 0, 400, DTYPE_INTEGER, "D", "");
    ASSERT_EQ(feed(DBG_CMD_SHOW_FRAMES, 3, old), 0) << codGetLastErrorMsg();
    EXPECT_EQ(stmt_->debug->frameCount, 1u);
}

TEST_F(DebugAckTest, VariablesWithTheirValues)
{
    ASSERT_EQ(start(), 0);
    std::string v42 = int32Bytes(42);
    std::string lob = "lob text";
    std::string longName(80, 'n');
    Bytes b;
    // The three cover a plain value, a global LOB and a NULL. The last has a global flag of 7 and
    // a name of 80 bytes, more than its 68-byte field.
    var2(b, 1, DTYPE_INTEGER, 0, "I", &v42);
    var2(b, 2, DTYPE_CLOB, 1, "C", &lob);
    var2(b, 0, DTYPE_VARCHAR, 7, longName, nullptr);
    ASSERT_EQ(feed(DBG_CMD_SHOW_VARS, 3, b), 0) << codGetLastErrorMsg();
    ASSERT_EQ(stmt_->debug->variantCount, 3u);

    CodUint8 type = 0;
    // Starts at a value that is not expected, so a getter that wrote nothing would be noticed.
    CodUint8 global = 9;
    CodUint32 block = 0;
    CodUint32 size = 0;
    ASSERT_EQ(qacPdbgGetVarAttrs(handle_, 1, QAC_DBG_VAR_ATTR_TYPE, &type, 1, nullptr), 0);
    EXPECT_EQ(type, DTYPE_VARCHAR);  // LOBs are read as their text
    // The server sent 7; a nonzero flag is reported as 1.
    ASSERT_EQ(qacPdbgGetVarAttrs(handle_, 2, QAC_DBG_VAR_ATTR_IS_GLOBAL, &global, 1, nullptr), 0);
    EXPECT_EQ(global, 1);
    ASSERT_EQ(qacPdbgGetVarAttrs(handle_, 1, QAC_DBG_VAR_ATTR_BLOCK_NO, &block, 4, nullptr), 0);
    EXPECT_EQ(block, 2u);
    ASSERT_EQ(qacPdbgGetVarAttrs(handle_, 0, QAC_DBG_VAR_ATTR_VALUE_SIZE, &size, 4, nullptr), 0);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(text(qacPdbgGetVarAttrs, 2, QAC_DBG_VAR_ATTR_NAME), std::string(68, 'n'));

    char s[16] = {};
    QacInt32 ind = 0;
    // Values are converted to the type the caller asks for: the same four-byte INTEGER is read
    // here as the text "42" and below as a 64-bit integer.
    ASSERT_EQ(qacPdbgGetVarValue(handle_, 0, QAC_SQLT_VARCHAR, s, sizeof(s), &ind), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(s, "42");
    CodInt64 wide = 0;
    ASSERT_EQ(qacPdbgGetVarValue(handle_, 0, QAC_SQLT_BIGINT, &wide, 8, &ind), 0) << codGetLastErrorMsg();
    EXPECT_EQ(wide, 42);
    memset(s, 0, sizeof(s));
    ASSERT_EQ(qacPdbgGetVarValue(handle_, 1, QAC_SQLT_VARCHAR, s, sizeof(s), &ind), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(s, "lob text");
    // Cleared so that the -1 must come from this call. A NULL value is a success, and the
    // indicator is what tells it from real data.
    ind = 0;
    ASSERT_EQ(qacPdbgGetVarValue(handle_, 2, QAC_SQLT_VARCHAR, s, sizeof(s), &ind), 0) << codGetLastErrorMsg();
    EXPECT_EQ(ind, -1);
    // A client type past 8 bits is no type: it is refused, not taken as the type of its low byte.
    memset(s, 'x', sizeof(s));
    // A value no successful call here leaves behind, so the checks below prove that a refused
    // conversion writes neither the buffer nor the indicator.
    ind = 7;
    EXPECT_EQ(qacPdbgGetVarValue(handle_, 0, QAC_SQLT_VARCHAR + 256, s, sizeof(s), &ind), -1);
    expectError(ERR_CMM_ILLEGAL_TYPECONV, "illegal conversion from INTEGER to DTYPE_INVALID");
    EXPECT_EQ(s[0], 'x');
    EXPECT_EQ(ind, 7);

    EXPECT_EQ(qacPdbgGetVarAttrs(handle_, 3, QAC_DBG_VAR_ATTR_TYPE, &type, 1, nullptr), -1);
    expectError(ERR_CMM_OUT_OF_INDEX, "index 3 is out of [0, 2]");
    EXPECT_EQ(qacPdbgGetVarAttrs(handle_, 0, 5, &type, 1, nullptr), -1);
    expectError(ERR_QAC_UNKNOWN_ATTR, "unknown attribute id");

    // The older layout: a fixed record, the name, the value.
    conn_->connVer = CONN_VER_7;
    Bytes old;
    var1(old, 5, DTYPE_JSON, 1, "J", "{}");
    var1(old, 6, DTYPE_XML, 0, "X", "<a/>");  // a LOB of the type catalogue, too
    ASSERT_EQ(feed(DBG_CMD_SHOW_VARS, 2, old), 0) << codGetLastErrorMsg();
    // JSON and XML are reported as VARCHAR here, the same treatment the CLOB got in the compact
    // layout.
    for (QacUint32 i : {0U, 1U}) {
        ASSERT_EQ(qacPdbgGetVarAttrs(handle_, i, QAC_DBG_VAR_ATTR_TYPE, &type, 1, nullptr), 0);
        EXPECT_EQ(type, DTYPE_VARCHAR) << i;
    }
    ASSERT_EQ(qacPdbgGetVarAttrs(handle_, 0, QAC_DBG_VAR_ATTR_BLOCK_NO, &block, 4, nullptr), 0);
    EXPECT_EQ(block, 5u);
    EXPECT_EQ(text(qacPdbgGetVarAttrs, 0, QAC_DBG_VAR_ATTR_NAME), "J");
}

TEST_F(DebugAckTest, BreakpointIdAnswers)
{
    // The answer's id is written through the ackValue pointer into this breakpoint, so bpId moves
    // from QAC_DBG_BP_ID_NONE to the 7 sent.
    QacDebugBreakpoint bp = {1, 1, 1, QAC_DBG_BP_ID_NONE};
    Bytes b;
    putRow(b, int32Bytes(7));
    ASSERT_EQ(feed(DBG_CMD_ADD_BP, 1, b, &bp), 0) << codGetLastErrorMsg();
    EXPECT_EQ(bp.bpId, 7u);
    conn_->connVer = CONN_VER_7;
    // Below CONN_VER_8 a 29-byte record precedes the id row. It is filled with 'x' to show that
    // its contents do not matter, just its length.
    Bytes old(29, 'x');
    putRow(old, int32Bytes(8));
    ASSERT_EQ(feed(DBG_CMD_ADD_BP, 1, old, &bp), 0) << codGetLastErrorMsg();
    EXPECT_EQ(bp.bpId, 8u);
    // These answers carry no variables and no body, and are accepted without an ackValue to fill.
    for (uint8_t cmd : {DBG_CMD_DEL_BP, DBG_CMD_CHECK_VERSION}) {
        EXPECT_EQ(feed(cmd, 0, {}), 0);
    }
}

TEST_F(DebugAckTest, MalformedAnswersCloseTheConnection)
{
    struct Case {
        const char* name;
        uint8_t cmd;
        uint32_t varCount;
        Bytes body;
        const char* reason;
    };
    Bytes cutFrame;
    frame2(cutFrame, 1, 1, 1, 1, "CLASS", "M");
    // Drops the method name's single character while its row still announces one byte, so the read
    // fails at the very end of the record.
    cutFrame.resize(cutFrame.size() - 1);
    // Ten bytes cannot hold the 16-byte fixed part of a frame.
    Bytes shortRecord(10, 0);
    // The row itself is a proper four-byte id, so the count of 2 is the only thing wrong in that
    // case.
    Bytes bpTwo;
    putRow(bpTwo, int32Bytes(1));
    // A well-formed row of two bytes where an id needs four.
    Bytes bpShort;
    putRow(bpShort, "ab");
    // Two kinds of refusal: a command, count or id size that makes no sense is an invalid packet,
    // while a body shorter than announced is a read past the packet. feed leaves zeroed spare room
    // behind the body, so the latter has to be judged by the size in the head, not by the buffer.
    std::vector<Case> cases = {
        {"unknown command", 12, 0, {}, "invalid debug packet"},
        {"command 0", 0, 0, {}, "invalid debug packet"},
        {"breakpoint answer of two", DBG_CMD_ADD_BP, 2, bpTwo, "invalid debug packet"},
        {"breakpoint id short", DBG_CMD_ADD_BP, 1, bpShort, "invalid debug packet"},
        {"frame record cut", DBG_CMD_START, 0, cutFrame, "reading bytes exceed the packet actual size"},
        {"frame record short", DBG_CMD_STEP_OUT, 0, shortRecord, "reading bytes exceed the packet actual size"},
        {"variables past the packet", DBG_CMD_SHOW_VARS, 2, {}, "reading bytes exceed the packet actual size"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The previous case ended with the connection marked as closed, so the flag is raised
        // again; otherwise the check at the end would prove nothing.
        conn_->attr.connected = COD_TRUE;
        EXPECT_EQ(feed(c.cmd, c.varCount, c.body), -1);
        expectError(ERR_CMM_UNKNOWN_PROTOCOL, (std::string("protocol error, ") + c.reason).c_str());
        EXPECT_FALSE(conn_->attr.connected);
    }
    // A head shorter than its layout.
    conn_->attr.connected = COD_TRUE;
    // Built by hand because feed writes a complete head. Ten bytes stop before the count, where
    // the compact head needs 12. The command byte is 0, which would be invalid too, but the length
    // error is reported, so the length is checked first.
    Bytes p(8 + 2, 0);
    uint32_t size = 10;
    memcpy(p.data(), &size, 4);
    buf_.assign(2, 0);
    memcpy(buf_.data(), p.data(), p.size());
    csInitPacket(&packet_, reinterpret_cast<CodChar*>(buf_.data()), 16, COD_FALSE);
    EXPECT_EQ(qacProcDebugAck(stmt_, &packet_, nullptr), -1);
    expectError(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, reading bytes exceed the packet actual size");
    EXPECT_FALSE(conn_->attr.connected);
}

TEST_F(DebugAckTest, StoredBreakpoints)
{
    char buf[8];
    EXPECT_EQ(qacPdbgGetBreakpointAttrs(handle_, 0, QAC_DBG_BP_ATTR_OBJ_ID, buf, 8, nullptr), -1);
    expectError(ERR_QAC_DEBUG_BP_NOT_EXIST, "debug breakpoints information does not exist");
    // Debugging is off throughout this test, so breakpoints stay in the local list. Adding the
    // same position again succeeds without a second entry: 1 + 1 + 20 gives the 22 counted below,
    // not 23.
    ASSERT_EQ(qacPdbgAddBreakpoint(handle_, 5, 1, 10), 0);
    ASSERT_EQ(qacPdbgAddBreakpoint(handle_, 5, 1, 10), 0);
    ASSERT_EQ(qacPdbgAddBreakpoint(handle_, 5, 2, 10), 0);
    for (QacUint32 line = 20; line < 40; line++) {
        ASSERT_EQ(qacPdbgAddBreakpoint(handle_, 6, 1, line), 0);
    }
    QacUint32 count = 0;
    ASSERT_EQ(qacPdbgGetBreakpointsCount(handle_, &count), 0);
    EXPECT_EQ(count, 22u);
    // Delete removes the first match; no match is a success.
    ASSERT_EQ(qacPdbgDeleteBreakpoint(handle_, 5, 1, 10), 0);
    // The first delete took the only matching entry, so this one finds nothing and the count stays
    // at 21.
    ASSERT_EQ(qacPdbgDeleteBreakpoint(handle_, 5, 1, 10), 0);
    ASSERT_EQ(qacPdbgGetBreakpointsCount(handle_, &count), 0);
    EXPECT_EQ(count, 21u);
    CodUint16 sub = 0;
    CodUint32 line = 0;
    CodUint64 obj = 0;
    ASSERT_EQ(qacPdbgGetBreakpointAttrs(handle_, 0, QAC_DBG_BP_ATTR_SUB_ID, &sub, 2, nullptr), 0);
    EXPECT_EQ(sub, 2);
    ASSERT_EQ(qacPdbgGetBreakpointAttrs(handle_, 20, QAC_DBG_BP_ATTR_LINE_NO, &line, 4, nullptr), 0);
    EXPECT_EQ(line, 39u);
    ASSERT_EQ(qacPdbgGetBreakpointAttrs(handle_, 1, QAC_DBG_BP_ATTR_OBJ_ID, &obj, 8, nullptr), 0);
    EXPECT_EQ(obj, 6u);
    EXPECT_EQ(qacPdbgGetBreakpointAttrs(handle_, 21, QAC_DBG_BP_ATTR_OBJ_ID, &obj, 8, nullptr), -1);
    expectError(ERR_CMM_OUT_OF_INDEX, "index 21 is out of [0, 20]");
    EXPECT_EQ(qacPdbgGetBreakpointAttrs(handle_, 0, QAC_DBG_BP_ATTR_LINE_NO, &line, 3, nullptr), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of debug bp lineNo is too small");
    EXPECT_EQ(qacPdbgGetBreakpointAttrs(handle_, 0, 3, &line, 4, nullptr), -1);
    expectError(ERR_QAC_UNKNOWN_ATTR, "unknown attribute id");
    ASSERT_EQ(qacPdbgDeleteAllBreakpoints(handle_), 0);
    ASSERT_EQ(qacPdbgGetBreakpointsCount(handle_, &count), 0);
    EXPECT_EQ(count, 0u);
    // An emptied list gives the same error as one that was never filled, rather than an index
    // error with an empty range.
    EXPECT_EQ(qacPdbgGetBreakpointAttrs(handle_, 0, QAC_DBG_BP_ATTR_OBJ_ID, &obj, 8, nullptr), -1);
    expectError(ERR_QAC_DEBUG_BP_NOT_EXIST, "debug breakpoints information does not exist");
    // The list starts again after being freed.
    ASSERT_EQ(qacPdbgAddBreakpoint(handle_, 7, 1, 3), 0);
    ASSERT_EQ(qacPdbgGetBreakpointAttrs(handle_, 0, QAC_DBG_BP_ATTR_OBJ_ID, &obj, 8, nullptr), 0);
    EXPECT_EQ(obj, 7u);
}

TEST_F(DebugAckTest, GettersNeedDebuggingOn)
{
    char buf[8];
    EXPECT_EQ(qacPdbgGetRunningAttrs(handle_, QAC_DBG_RUNNING_ATTR_LINE_NO, buf, 8, nullptr), -1);
    expectError(ERR_QAC_DEBUG_STATUS_ERROR, "debug status is off");
    // Neither variables nor frames exist yet, but the status error is what comes back, so the
    // status is checked before the lists.
    EXPECT_EQ(qacPdbgGetVarAttrs(handle_, 0, 0, buf, 8, nullptr), -1);
    expectError(ERR_QAC_DEBUG_STATUS_ERROR, "debug status is off");
    EXPECT_EQ(qacPdbgGetFrameAttrs(handle_, 0, 0, buf, 8, nullptr), -1);
    expectError(ERR_QAC_DEBUG_STATUS_ERROR, "debug status is off");
    ASSERT_EQ(start(), 0);
    // With debugging on, the same kind of call gets one step further and reports that no variables
    // have been received.
    EXPECT_EQ(qacPdbgGetVarValue(handle_, 0, QAC_SQLT_INTEGER, buf, 8, nullptr), -1);
    expectError(ERR_QAC_DEBUG_VARIANTS_NOT_EXIST, "debug variants information does not exist");
    // Size 8 would be enough, so the null buffer is the reason for the refusal. The test asks just
    // for some error code to be set.
    EXPECT_EQ(qacPdbgGetRunningAttrs(handle_, QAC_DBG_RUNNING_ATTR_LINE_NO, nullptr, 8, nullptr), -1);
    EXPECT_NE(codGetErrorCode(), 0);
    // Clears the error raised on purpose so that it does not linger after this check.
    codCleanError();
    // Status off again before the statement goes, so no abort is sent without a link.
    stmt_->debug->runningInfo.status = QAC_DBG_STATUS_OFF;
}

TEST_F(DebugAckTest, CommandsOutsideTheClientsRangeAreNotSent)
{
    // The client sends 2 to 11; anything else is refused before a byte goes out.
    for (CodUint8 cmd : {CodUint8(DBG_CMD_NONE), CodUint8(DBG_CMD_START), CodUint8(12), CodUint8(255)}) {
        SCOPED_TRACE(int(cmd));
        // Each refusal below marks the connection as closed, so the flag is raised again for the
        // next command.
        conn_->attr.connected = COD_TRUE;
        // DBG_CMD_START is refused here as a request, although qacProcDebugAck accepts it as the
        // command of an answer.
        EXPECT_EQ(qacRequestDebug(stmt_, cmd, nullptr, nullptr), -1);
        expectError(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, invalid debug packet");
        EXPECT_FALSE(conn_->attr.connected);
    }
}

TEST_F(DebugAckTest, VariableResultsNeedTheirSize)
{
    ASSERT_EQ(start(), 0);
    std::string v = int32Bytes(1);
    Bytes b;
    // The six-byte name gives the limits 5 and 6 used below, and the global flag of 1 is what the
    // last check reads.
    var2(b, 3, DTYPE_INTEGER, 1, "ABCDEF", &v);
    ASSERT_EQ(feed(DBG_CMD_SHOW_VARS, 1, b), 0) << codGetLastErrorMsg();
    struct Case {
        QacUint32 attr;
        QacInt32 small;
        QacInt32 enough;
    };
    // blockNo and the value size are u32, the type and the global flag one byte, the name its length.
    for (const Case& c : {Case{QAC_DBG_VAR_ATTR_BLOCK_NO, 3, 4}, Case{QAC_DBG_VAR_ATTR_VALUE_SIZE, 3, 4},
                          Case{QAC_DBG_VAR_ATTR_NAME, 5, 6}}) {
        SCOPED_TRACE(c.attr);
        char buf[8] = {};
        EXPECT_EQ(qacPdbgGetVarAttrs(handle_, 0, c.attr, buf, c.small, nullptr), -1);
        EXPECT_EQ(codGetErrorCode(), ERR_QAC_BUFFER_SIZE_SMALL);
        // Clears the expected error, so that a message printed for the next call belongs to that
        // call.
        codCleanError();
        EXPECT_EQ(qacPdbgGetVarAttrs(handle_, 0, c.attr, buf, c.enough, nullptr), 0) << codGetLastErrorMsg();
    }
    // The loop reads the type first and the global flag second into the same byte, so the final
    // check sees the flag; 9 would remain if nothing were written.
    CodUint8 one = 9;
    for (QacUint32 attr : {QAC_DBG_VAR_ATTR_TYPE, QAC_DBG_VAR_ATTR_IS_GLOBAL}) {
        ASSERT_EQ(qacPdbgGetVarAttrs(handle_, 0, attr, &one, 1, nullptr), 0) << codGetLastErrorMsg();
    }
    EXPECT_EQ(one, 1);
}

}  // namespace
