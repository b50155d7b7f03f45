// The PL debugger client against a peer answering with acknowledgements written by hand: the
// requests of both layouts byte for byte, breakpoints sent at start and while on, answers that
// span packets by either more-data rule, the program's end, a server error, and the abort sent
// when a debugged statement is freed.
#include <cstring>
#include <string>
#include <vector>

#include "cli/cli_fixture.h"
#include "error/oxi_oxs_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_debug_internal.h"
#include "support/scripted_peer.h"
#include "variant/var_defs.h"

namespace {

using scripted::Bytes;
using scripted::errorBody;
using scripted::packet;
using scripted::put;
using scripted::ScriptedPeer;

// The two bytes differ on purpose of the comparisons: the id appears in requests as 05 01, so a
// swapped id would show up as 01 05.
constexpr uint16_t kStmtId = 0x0105;
// Commands sit in byte 4 of the 8-byte packet head, which is why the tests compare them with
// r[i][4].
constexpr uint8_t kDebug = 24;
constexpr uint8_t kExecute = 4;

// A row is one length byte and then the bytes: "PKG" becomes 3, 'P', 'K', 'G', and an empty value
// is a lone 0. The length is cut to a byte, so v has to stay shorter than 256 bytes.
void putRow(Bytes& b, const Bytes& v)
{
    b.push_back(uint8_t(v.size()));
    b.insert(b.end(), v.begin(), v.end());
}

Bytes text(const std::string& s)
{
    return Bytes(s.begin(), s.end());
}

// The compact answer head takes 4 bytes: command, a zero, and a 2-byte count. A SHOW_VARS answer
// with two variables starts with the command, 0, 2, 0.
Bytes head2(uint8_t cmd, uint16_t varCount, bool big = false)
{
    Bytes b = {cmd, 0};
    put(b, varCount, 2, big);
    return b;
}

// The older answer head takes 8 bytes: the command, three zeros, and a 4-byte count in the
// server's byte order.
Bytes head1(uint8_t cmd, uint32_t varCount, bool big)
{
    Bytes b = {cmd, 0, 0, 0};
    put(b, varCount, 4, big);
    return b;
}

// The fixed part is 16 bytes (8 + 2 + 2 zero bytes + 4) and the class and method names follow as
// rows, so this frame is 16 + 4 + 5 = 25 bytes long.
Bytes frame2(uint64_t obj, uint16_t sub, uint32_t line)
{
    Bytes b;
    put(b, obj, 8, false);
    put(b, sub, 2, false);
    put(b, 0, 2, false);
    put(b, line, 4, false);
    putRow(b, text("PKG"));
    putRow(b, text("PROC"));
    return b;
}

// Eight fixed bytes come first, then the name and the value as rows. The value is four
// little-endian bytes, so -1 ends the record with 4, FF, FF, FF, FF.
Bytes var2(const std::string& name, int32_t value)
{
    Bytes b;
    put(b, 1, 4, false);
    b.push_back(DTYPE_INTEGER);
    b.push_back(0);
    put(b, 0, 2, false);
    putRow(b, text(name));
    Bytes v;
    put(v, uint32_t(value), 4, false);
    putRow(b, v);
    return b;
}

// The older record has 29 fixed bytes: the block number at 0, the type at 24 and the name's length
// at 28. The name therefore follows without a length byte of its own, while the value is a normal
// row. For "X" that makes 29 + 1 + 4 = 34 bytes.
Bytes var1(const std::string& name, uint32_t block, bool big)
{
    Bytes r(29, 0);
    Bytes f;
    put(f, block, 4, big);
    memcpy(r.data(), f.data(), 4);
    r[24] = DTYPE_VARCHAR;
    r[28] = uint8_t(name.size());
    r.insert(r.end(), name.begin(), name.end());
    putRow(r, text("v-" + name));
    return r;
}

Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes& p : parts) {
        all.insert(all.end(), p.begin(), p.end());
    }
    return all;
}

// The flag is bit 0 of byte 6 counted from the packet head, so p has to be a finished packet and
// not a bare body. The parameter is a copy; the caller's packet keeps its flags.
Bytes withMoreData(Bytes p)
{
    p[6] |= 1;
    return p;
}

// The program's end: an execute acknowledgement without rows.
Bytes execAck(bool big)
{
    // The first byte of the 16 is the row count's low byte on a little-endian link; left at zero,
    // it announces no rows.
    return packet(kExecute, Bytes(16, 0), big);
}

// The -1 marks the packet as failed, where the warning tests pass 1 and then append a normal
// answer to the error body.
Bytes errorAck(uint8_t cmd, uint32_t code, const std::string& msg, bool big)
{
    Bytes b = errorBody(big, code, msg);
    b.push_back(0);
    return packet(cmd, b, big, -1);
}

// Cuts off the 8-byte packet head. The request must hold at least those 8 bytes, or the first
// iterator would lie past the end.
Bytes body(const Bytes& request)
{
    return Bytes(request.begin() + 8, request.end());
}

// The version query's prepare answer: one INTEGER column "VERSION", one parameter.
Bytes versionPrepareAck()
{
    Bytes prep;
    put(prep, 9, 2, false);
    put(prep, 1, 2, false);
    put(prep, 1, 2, false);
    prep.push_back(1);  // a query
    prep.push_back(0);
    Bytes col = {0, 0, 4, 0, DTYPE_INTEGER, 10, 0, 1};
    // This is the length of "VERSION" and has to change along with the name. The column
    // description then totals 8 + 1 + 7 = 16 bytes and is itself wrapped in a row.
    col.push_back(7);
    Bytes name = text("VERSION");
    col.insert(col.end(), name.begin(), name.end());
    putRow(prep, col);
    putRow(prep, text("1"));
    return prep;
}

// Fixture for one statement on a connection whose server is a script. SetUp creates the
// environment and connection without a link; each test then builds its peer, calls open(), and
// either runs qacPdbgStart or feeds a start answer to the client directly. After the calls, the
// recorded requests are compared with bytes built here. The expected statement ids are
// little-endian, so the tests count on a little-endian client.
class DebugScriptedTest : public CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        gQacHandleOps.qacAllocStmt = qacAllocStmt;
        gQacHandleOps.qacFreeStmt = qacFreeStmt;
        gQacHandleOps.qacSetStmtServerId = qacSetStmtServerId;
        env_ = newEnv();
        conn_ = newConn(env_);
    }
    void TearDown() override
    {
        // The link is detached while the connection still exists, and the connection is freed
        // before the environment it was made from.
        detachScriptedLink(conn_);
        qacFreeConn(conn_);
        qacFreeEnv(env_);
        CliTest::TearDown();
    }
    // A statement prepared on the server as kStmtId, linked to peer.
    void open(ScriptedPeer& peer, bool big, CodUint32 connVer) { open(peer.port(), big, connVer); }
    // The statement is marked as prepared by hand, so no prepare request reaches the peer and
    // scripts begin with the first request of the test itself. A failed ASSERT leaves just this
    // function, not the calling test.
    void open(uint16_t port, bool big, CodUint32 connVer)
    {
        attachScriptedLink(conn_, port, big, buf_);
        conn_->connVer = connVer;
        ASSERT_EQ(qacAllocHandle(QAC_HANDLE_STMT, conn_, &stmt_), 0) << codGetLastErrorMsg();
        QacStatement* s = static_cast<QacStatement*>(stmt_);
        // Each expected request head starts with this id, so it has to be set before the first
        // debugger call.
        s->attr.serverId = kStmtId;
        s->attr.phase = QAC_STMT_PREPARED;
        s->attr.csSqlType = CS_SQLTYPE_ANONYMOUS_BLOCK;
    }
    QacStatement* stmt() { return static_cast<QacStatement*>(stmt_); }
    // Debugging on, as the execute path starts it: the first answer taken from a packet of its own.
    void takeStart(const Bytes& start)
    {
        // Whole 64-bit words give the packet head an aligned buffer, and the division rounds up:
        // an older start answer of 8 + 8 + 29 = 45 bytes gets 6 words, or 48 bytes. The packet
        // points into raw, which therefore has to live until the answer is processed.
        std::vector<uint64_t> raw((start.size() + 7) / 8);
        memcpy(raw.data(), start.data(), start.size());
        CsPacket p;
        csInitPacket(&p, reinterpret_cast<CodChar*>(raw.data()), uint32_t(start.size()), conn_->link.diffEndian);
        // The size in the copied head can be too small, because older start answers get 29 bytes
        // appended after packet() has built them. It is replaced by the full length in the
        // client's own byte order.
        p.head->size = uint32_t(start.size());
        ASSERT_EQ(qacProcDebugAck(stmt(), &p, nullptr), 0) << codGetLastErrorMsg();
        ASSERT_EQ(status(), QAC_DBG_STATUS_ON);
    }
    CodUint32 status()
    {
        // The odd start value keeps a call that writes nothing from returning a plausible 0. The
        // check below is an EXPECT because ASSERT cannot be used in a function that returns a
        // value.
        CodUint32 v = 9;
        EXPECT_EQ(qacPdbgGetRunningAttrs(stmt_, QAC_DBG_RUNNING_ATTR_STATUS, &v, 4, nullptr), 0);
        return v;
    }
    // The head of requests from CONN_VER_8 on: statement id as stored, command, count.
    static Bytes req2(uint8_t cmd, uint8_t varCount)
    {
        Bytes b;
        put(b, kStmtId, 2, false);
        b.push_back(cmd);
        b.push_back(varCount);
        return b;
    }
    // The older request head is 12 bytes: the id, the command and nine zeros. The id stays
    // little-endian even when the peer is big-endian; the arguments after it are what gets
    // converted.
    static Bytes req1(uint8_t cmd)
    {
        Bytes b;
        put(b, kStmtId, 2, false);
        b.push_back(cmd);
        b.insert(b.end(), 9, 0);
        return b;
    }

    QacEnv* env_ = nullptr;
    QacConnection* conn_ = nullptr;
    QacHandle stmt_ = nullptr;
    std::vector<char> buf_;
};

TEST_F(DebugScriptedTest, CompactLayoutSession)
{
    Bytes ctxStored;
    // The compact breakpoint argument is one 16-byte record, 8 + 2 + 2 zero bytes + 4. All eight
    // bytes of the object id differ, so a misplaced or swapped byte would show.
    put(ctxStored, 0x1122334455667788ULL, 8, false);
    put(ctxStored, 3, 2, false);
    put(ctxStored, 0, 2, false);
    put(ctxStored, 40, 4, false);
    // Each inner list holds the packets sent in answer to one request, so the entries must stay in
    // the order of the calls below. The list of variables is one entry with two packets, since the
    // client sends nothing between them.
    ScriptedPeer peer(false, {
        {packet(kDebug, cat({head2(DBG_CMD_START, 0), frame2(0x99, 1, 2)}), false)},
        {packet(kDebug, cat({head2(DBG_CMD_ADD_BP, 1), Bytes{4, 9, 0, 0, 0}}), false)},
        {packet(kDebug, cat({head2(DBG_CMD_STEP_NEXT, 0), frame2(0x99, 1, 3)}), false)},
        // The variables span two packets: the first carries the more-data flag.
        {withMoreData(packet(kDebug, cat({head2(DBG_CMD_SHOW_VARS, 2), var2("A", 42)}), false)),
         packet(kDebug, var2("B", -1), false)},
        {packet(kDebug, cat({head2(DBG_CMD_ADD_BP, 1), Bytes{4, 10, 0, 0, 0}}), false)},
        {packet(kDebug, head2(DBG_CMD_DEL_BP, 0), false)},
        {packet(kDebug, head2(DBG_CMD_CHECK_VERSION, 0), false)},
        {execAck(false)},
    });
    open(peer, false, CONN_VER_9);
    // Before the start, breakpoints are just stored and nothing is sent. Adding the same one twice
    // keeps one entry, so a single ADD_BP request follows the execute.
    ASSERT_EQ(qacPdbgAddBreakpoint(stmt_, 0x1122334455667788ULL, 3, 40), 0);
    ASSERT_EQ(qacPdbgAddBreakpoint(stmt_, 0x1122334455667788ULL, 3, 40), 0);
    EXPECT_EQ(status(), QAC_DBG_STATUS_OFF);

    ASSERT_EQ(qacPdbgStart(stmt_, 0x99, 1), 0) << codGetLastErrorMsg();
    EXPECT_EQ(status(), QAC_DBG_STATUS_ON);
    // The id comes from the answer's row 4, 9, 0, 0, 0: four bytes holding a little-endian 9.
    EXPECT_EQ(stmt()->debug->breakpoints[0].bpId, 9u);
    ASSERT_EQ(qacPdbgStepNext(stmt_), 0) << codGetLastErrorMsg();
    CodUint32 line = 0;
    ASSERT_EQ(qacPdbgGetRunningAttrs(stmt_, QAC_DBG_RUNNING_ATTR_LINE_NO, &line, 4, nullptr), 0);
    EXPECT_EQ(line, 3u);
    QacUint32 count = 0;
    ASSERT_EQ(qacPdbgGetAllVars(stmt_, &count), 0) << codGetLastErrorMsg();
    EXPECT_EQ(count, 2u);
    CodInt32 value = 0;
    // Index 1 is the variable carried by the second packet, so reading -1 shows that both packets
    // were joined into one list.
    ASSERT_EQ(qacPdbgGetVarValue(stmt_, 1, QAC_SQLT_INTEGER, &value, 4, nullptr), 0) << codGetLastErrorMsg();
    EXPECT_EQ(value, -1);
    ASSERT_EQ(qacPdbgAddBreakpoint(stmt_, 0x99, 1, 7), 0) << codGetLastErrorMsg();
    ASSERT_EQ(qacPdbgDeleteBreakpoint(stmt_, 0x99, 1, 7), 0) << codGetLastErrorMsg();
    ASSERT_EQ(qacPdbgCheckVersion(stmt_, 0x99, 1, 5), 0) << codGetLastErrorMsg();
    // The program runs to its end: the execution finishes and debugging is off.
    ASSERT_EQ(qacPdbgContinue(stmt_), 0) << codGetLastErrorMsg();
    EXPECT_EQ(status(), QAC_DBG_STATUS_OFF);
    EXPECT_FALSE(stmt()->attr.isDebug);
    EXPECT_EQ(stmt()->attr.phase, QAC_STMT_EXCEUTED);
    EXPECT_EQ(qacPdbgStepInto(stmt_), -1);
    expectError(ERR_QAC_DEBUG_STATUS_ERROR, "debug status is off");
    QacUint32 bps = 0;
    ASSERT_EQ(qacPdbgGetBreakpointsCount(stmt_, &bps), 0);
    EXPECT_EQ(bps, 1u);

    // Execute, add, step, variables, add, delete, version check and continue make eight. The
    // refused step into after the program's end adds none, as it fails in the client.
    ASSERT_EQ(peer.requests.size(), 8u);
    const auto& r = peer.requests;
    EXPECT_EQ(r[0][4], kExecute);
    EXPECT_EQ(r[0][8 + 2] & 0x80, 0x80);  // the execute asks for the debugger
    for (size_t i = 1; i < r.size(); i++) {
        EXPECT_EQ(r[i][4], kDebug) << i;
    }
    EXPECT_EQ(body(r[1]), cat({req2(DBG_CMD_ADD_BP, 1), ctxStored}));
    EXPECT_EQ(body(r[2]), req2(DBG_CMD_STEP_NEXT, 0));
    EXPECT_EQ(body(r[3]), cat({req2(DBG_CMD_SHOW_VARS, 0), Bytes(4, 0)}));
    // The delete names the breakpoint by the server's id from the second add answer, 10, and not
    // by its object and line.
    Bytes id10;
    put(id10, 10, 4, false);
    EXPECT_EQ(body(r[5]), cat({req2(DBG_CMD_DEL_BP, 1), id10}));
    Bytes version;
    put(version, 0x99, 8, false);
    put(version, 1, 2, false);
    put(version, 0, 2, false);
    put(version, 5, 4, false);
    EXPECT_EQ(body(r[6]), cat({req2(DBG_CMD_CHECK_VERSION, 0), version}));
    EXPECT_EQ(body(r[7]), req2(DBG_CMD_CONTINUE, 0));
}

TEST_F(DebugScriptedTest, OlderLayoutInTheServersByteOrder)
{
    bool big = true;
    // The id row is little-endian although this peer is big-endian, and the client is expected to
    // take it as stored. Converting it would turn 11 into 0x0B000000.
    Bytes idStored = {11, 0, 0, 0};
    Bytes addBp = cat({head1(DBG_CMD_ADD_BP, 1, big), Bytes(29, 0)});
    putRow(addBp, idStored);
    ScriptedPeer peer(big, {
        {packet(kDebug, addBp, big)},
        // Below CONN_VER_8 the client asks for the rest with CMD_MORE_DATA.
        {packet(kDebug, cat({head1(DBG_CMD_SHOW_VARS, 2, big), var1("X", 0x01020304, big)}), big)},
        {packet(kDebug, var1("Y", 7, big), big)},
        {packet(kDebug, cat({head1(DBG_CMD_SHOW_FRAMES, 5, big), Bytes(29, 0), Bytes{}}), big)},
        {errorAck(kDebug, 901, "debugger gone", big)},
    });
    open(peer, big, CONN_VER_7);
    // The debugged execution's first answer, as the execute path hands it over.
    Bytes start = cat({packet(kDebug, head1(DBG_CMD_START, 0, big), big), Bytes(29, 0)});
    uint32_t size = uint32_t(start.size());
    std::vector<uint64_t> raw((start.size() + 7) / 8);
    memcpy(raw.data(), start.data(), start.size());
    CsPacket p;
    // The last argument says whether the byte orders differ; passing big for it fits a
    // little-endian client.
    csInitPacket(&p, reinterpret_cast<CodChar*>(raw.data()), size, big);
    p.head->size = size;
    ASSERT_EQ(qacProcDebugAck(stmt(), &p, nullptr), 0) << codGetLastErrorMsg();
    ASSERT_EQ(status(), QAC_DBG_STATUS_ON);

    ASSERT_EQ(qacPdbgAddBreakpoint(stmt_, 0x0102030405060708ULL, 0x0A0B, 0x0C0D0E0F), 0) << codGetLastErrorMsg();
    EXPECT_EQ(stmt()->debug->breakpoints[0].bpId, 11u);
    QacUint32 count = 0;
    ASSERT_EQ(qacPdbgGetAllVars(stmt_, &count), 0) << codGetLastErrorMsg();
    ASSERT_EQ(count, 2u);
    CodUint32 block = 0;
    // The answer holds the block number as 01 02 03 04; without conversion it would read as
    // 0x04030201.
    ASSERT_EQ(qacPdbgGetVarAttrs(stmt_, 0, QAC_DBG_VAR_ATTR_BLOCK_NO, &block, 4, nullptr), 0);
    EXPECT_EQ(block, 0x01020304u);
    char name[8] = {};
    QacInt32 len = 0;
    ASSERT_EQ(qacPdbgGetVarAttrs(stmt_, 1, QAC_DBG_VAR_ATTR_NAME, name, sizeof(name), &len), 0);
    EXPECT_EQ(std::string(name, len), "Y");
    // The answer's head claims 5 frames but a single 29-byte record follows. The older layout
    // reports just the current frame, so the count is 1 and no further packet is asked for.
    ASSERT_EQ(qacPdbgGetAllFrames(stmt_, &count), 0) << codGetLastErrorMsg();
    EXPECT_EQ(count, 1u);
    // A server error ends debugging and drops the lists.
    EXPECT_EQ(qacPdbgStepOut(stmt_), -1);
    EXPECT_EQ(codGetErrorCode(), 901);
    codCleanError();
    EXPECT_EQ(status(), QAC_DBG_STATUS_OFF);
    EXPECT_EQ(stmt()->debug->variantCount, 0u);
    EXPECT_EQ(stmt()->debug->frameCount, 0u);

    const auto& r = peer.requests;
    ASSERT_EQ(r.size(), 5u);
    // The older argument has no padding: 8 + 2 + 4 = 14 bytes, each field in the server's order,
    // against 16 bytes in the compact layout.
    Bytes ctx;
    put(ctx, 0x0102030405060708ULL, 8, big);
    put(ctx, 0x0A0B, 2, big);
    put(ctx, 0x0C0D0E0F, 4, big);
    EXPECT_EQ(body(r[0]), cat({req1(DBG_CMD_ADD_BP), ctx}));
    EXPECT_EQ(body(r[1]), req1(DBG_CMD_SHOW_VARS));
    EXPECT_EQ(r[2][4], 10);  // CMD_MORE_DATA
    EXPECT_EQ(body(r[3]), req1(DBG_CMD_SHOW_FRAMES));
    EXPECT_EQ(body(r[4]), req1(DBG_CMD_STEP_OUT));
}

// Below CONN_VER_8 the rest of an answer is asked for: a server error in its place fails the list
// request, and like any failed request it ends debugging.
TEST_F(DebugScriptedTest, OlderLayoutErrorForTheRestOfAnAnswerEndsDebugging)
{
    ScriptedPeer peer(false, {
        {packet(kDebug, cat({head1(DBG_CMD_SHOW_VARS, 2, false), var1("X", 1, false)}), false)},
        {errorAck(kDebug, 901, "debugger gone", false)},
    });
    open(peer, false, CONN_VER_7);
    takeStart(cat({packet(kDebug, head1(DBG_CMD_START, 0, false), false), Bytes(29, 0)}));

    QacUint32 count = 7;
    EXPECT_EQ(qacPdbgGetAllVars(stmt_, &count), -1);
    expectError(901, "debugger gone");
    EXPECT_EQ(status(), QAC_DBG_STATUS_OFF);
    EXPECT_FALSE(stmt()->attr.isDebug);
    EXPECT_EQ(stmt()->debug->variantCount, 0u);
    CodUint32 line = 0;
    // With debugging off, the position is refused while the status can still be read. The refusal
    // sends nothing, so the peer has seen two requests.
    EXPECT_EQ(qacPdbgGetRunningAttrs(stmt_, QAC_DBG_RUNNING_ATTR_LINE_NO, &line, 4, nullptr), -1);
    expectError(ERR_QAC_DEBUG_STATUS_ERROR, "debug status is off");
    ASSERT_EQ(peer.requests.size(), 2u);
    EXPECT_EQ(peer.requests[1][4], 10);  // CMD_MORE_DATA
}

// From CONN_VER_8 on the rest of an answer follows by itself: a link lost before it comes fails the
// list request and ends debugging, though no request of its own failed.
TEST_F(DebugScriptedTest, LinkLostInTheMiddleOfAnAnswerEndsDebugging)
{
    loopback::Listener listener(AF_INET);
    Bytes request;
    Bytes first = withMoreData(packet(kDebug, cat({head2(DBG_CMD_SHOW_VARS, 2), var2("A", 42)}), false));
    // The peer reads one request, sends a packet that promises more, and returns without sending
    // the rest. The request is stored before the answer is written, so the test may look at it
    // once the client has worked through that answer.
    loopback::Peer peer(listener, [&](int fd) {
        uint8_t head[8];
        if (loopback::readAll(fd, head, 8)) {
            // The size is little-endian and includes the 8 head bytes: this request is 8 + 4 + 4 =
            // 16 bytes, leaving 8 to read. The top byte is widened before the shift because 0x80
            // or more shifted by 24 would overflow a signed int.
            uint32_t size = head[0] | head[1] << 8 | head[2] << 16 | uint32_t(head[3]) << 24;
            request.assign(head, head + 8);
            request.resize(size);
            if (size > 8 && loopback::readAll(fd, request.data() + 8, size - 8)) {
                loopback::writeAll(fd, first.data(), first.size());
            }
        }
    });
    open(listener.port(), false, CONN_VER_9);
    takeStart(packet(kDebug, cat({head2(DBG_CMD_START, 0), frame2(0x99, 1, 2)}), false));

    QacUint32 count = 7;
    EXPECT_EQ(qacPdbgGetAllVars(stmt_, &count), -1);
    codCleanError();
    EXPECT_EQ(status(), QAC_DBG_STATUS_OFF);
    EXPECT_FALSE(stmt()->attr.isDebug);
    EXPECT_EQ(stmt()->debug->variantCount, 0u);
    EXPECT_EQ(body(request), cat({req2(DBG_CMD_SHOW_VARS, 0), Bytes(4, 0)}));
}

TEST_F(DebugScriptedTest, FreeingADebuggedStatementAbortsFirst)
{
    // No breakpoints are stored, so the start is one request and the second answer belongs to the
    // abort: the execute acknowledgement that ends the program.
    ScriptedPeer peer(false, {
        {packet(kDebug, cat({head2(DBG_CMD_START, 0), frame2(1, 1, 1)}), false)},
        {execAck(false)},
    });
    open(peer, false, CONN_VER_9);
    ASSERT_EQ(qacPdbgStart(stmt_, 1, 1), 0) << codGetLastErrorMsg();
    ASSERT_EQ(status(), QAC_DBG_STATUS_ON);
    ASSERT_EQ(qacFreeStmt(stmt_, COD_FALSE), 0) << codGetLastErrorMsg();
    stmt_ = nullptr;
    // The lower bound leaves room for requests the free may send after the abort; the abort has to
    // be the one right after the execute.
    ASSERT_GE(peer.requests.size(), 2u);
    EXPECT_EQ(body(peer.requests[1]), req2(DBG_CMD_ABORT, 0));
}

TEST_F(DebugScriptedTest, OlderLayoutStartReadsTheProgramsVersionFirst)
{
    Bytes prep = versionPrepareAck();
    // The prepare and execute answers belong to the client's own version query. With no row there
    // is no version to check, so the start fails before the debugged statement is executed.
    ScriptedPeer peer(false, {
        {packet(3, prep, false)},
        // No row: the object is gone.
        {packet(kExecute, Bytes(16, 0), false)},
        {packet(5, Bytes(16, 0), false)},
        {packet(6, Bytes{}, false)},
    });
    open(peer, false, CONN_VER_7);
    EXPECT_EQ(qacPdbgStart(stmt_, 0x42, 2), -1);
    expectError(ERR_PL_CONCURRENCY_DDL, "stored-object has been dropped or altered");
    EXPECT_EQ(status(), QAC_DBG_STATUS_OFF);
    ASSERT_GE(peer.requests.size(), 2u);
    const Bytes& sql = peer.requests[0];
    std::string sent(sql.begin(), sql.end());
    EXPECT_NE(sent.find("select VERSION from DBA_SOURCE where OBJ# = ?"), std::string::npos);
    // The debugged statement itself never ran.
    for (const Bytes& r : peer.requests) {
        EXPECT_NE(r[4], kDebug);
    }
}

TEST_F(DebugScriptedTest, OlderLayoutStartChecksTheVersionThenSendsBreakpoints)
{
    // The row count goes into the first of the 16 head bytes, and the row's one column follows as
    // 4, 5, 0, 0, 0. That version 5 must come back in the CHECK_VERSION request below.
    Bytes row(16, 0);
    row[0] = 1;  // one row follows
    Bytes version;
    put(version, 5, 4, false);
    putRow(row, version);
    Bytes addBp = cat({head1(DBG_CMD_ADD_BP, 1, false), Bytes(29, 0)});
    putRow(addBp, Bytes{12, 0, 0, 0});
    // The order is the point here: the version query comes first, then the debugged execute, the
    // version check, and last the breakpoint that was stored before the start.
    ScriptedPeer peer(false, {
        {packet(3, versionPrepareAck(), false)},
        {packet(kExecute, row, false)},
        {packet(6, Bytes{}, false)},
        {packet(kDebug, cat({head1(DBG_CMD_START, 0, false), Bytes(29, 0)}), false)},
        {packet(kDebug, head1(DBG_CMD_CHECK_VERSION, 0, false), false)},
        {packet(kDebug, addBp, false)},
    });
    open(peer, false, CONN_VER_7);
    ASSERT_EQ(qacPdbgAddBreakpoint(stmt_, 0x42, 2, 30), 0);
    ASSERT_EQ(qacPdbgStart(stmt_, 0x42, 2), 0) << codGetLastErrorMsg();
    EXPECT_EQ(status(), QAC_DBG_STATUS_ON);
    EXPECT_EQ(stmt()->debug->breakpoints[0].bpId, 12u);
    const auto& r = peer.requests;
    ASSERT_EQ(r.size(), 6u);
    // The object id goes to the query as a parameter.
    std::string exec(r[1].begin(), r[1].end());
    // The explicit length keeps the zero bytes; without it the string would end after the first
    // byte. It is 0x42 as eight little-endian bytes.
    std::string oid("\x42\0\0\0\0\0\0\0", 8);
    EXPECT_NE(exec.find(oid), std::string::npos);
    EXPECT_EQ(r[3][8 + 2] & 0x80, 0x80);
    Bytes check;
    put(check, 0x42, 8, false);
    put(check, 2, 2, false);
    put(check, 5, 4, false);
    EXPECT_EQ(body(r[4]), cat({req1(DBG_CMD_CHECK_VERSION), check}));
    Bytes bp;
    put(bp, 0x42, 8, false);
    put(bp, 2, 2, false);
    put(bp, 30, 4, false);
    EXPECT_EQ(body(r[5]), cat({req1(DBG_CMD_ADD_BP), bp}));
}

// Below CONN_VER_8 a packet may end right after a record's fixed bytes: the name that follows is
// asked for with CMD_MORE_DATA, for variables and frames alike.
TEST_F(DebugScriptedTest, OlderLayoutNameOpensTheNextPacket)
{
    // The record announces a 4-byte name at offset 28 and then stops, so the packet ends exactly
    // where the name should begin.
    auto record = [](uint8_t type) {
        Bytes r(29, 0);
        r[24] = type;
        r[28] = 4;
        return r;
    };
    // The name comes without a length byte, since the record has already given it; the value after
    // it is a row again: 'V', 'N', 'A', 'M', 1, 'v'.
    Bytes varRest = text("VNAM");
    putRow(varRest, text("v"));
    ScriptedPeer peer(false, {
        {packet(kDebug, cat({head1(DBG_CMD_SHOW_VARS, 1, false), record(DTYPE_VARCHAR)}), false)},
        {packet(kDebug, varRest, false)},
        {packet(kDebug, cat({head1(DBG_CMD_SHOW_FRAMES, 1, false), record(DTYPE_INTEGER)}), false)},
        {packet(kDebug, text("FNAM"), false)},
    });
    open(peer, false, CONN_VER_7);
    Bytes start = cat({packet(kDebug, head1(DBG_CMD_START, 0, false), false), Bytes(29, 0)});
    std::vector<uint64_t> raw((start.size() + 7) / 8);
    memcpy(raw.data(), start.data(), start.size());
    CsPacket p;
    csInitPacket(&p, reinterpret_cast<CodChar*>(raw.data()), uint32_t(start.size()), false);
    p.head->size = uint32_t(start.size());
    ASSERT_EQ(qacProcDebugAck(stmt(), &p, nullptr), 0) << codGetLastErrorMsg();

    // Variables and frames have list and attribute functions of the same shape, so one loop covers
    // both. The cases have to run in the order of the script, variables first.
    struct Case {
        const char* name;
        QacResult (*show)(QacHandle, QacUint32*);
        QacResult (*get)(QacHandle, QacUint32, QacUint32, QacPointer, QacInt32, QacInt32*);
        QacUint32 attr;
        const char* expected;
    };
    for (const Case& c : {Case{"variables", qacPdbgGetAllVars, qacPdbgGetVarAttrs, QAC_DBG_VAR_ATTR_NAME, "VNAM"},
                          Case{"frames", qacPdbgGetAllFrames, qacPdbgGetFrameAttrs, QAC_DBG_FRAME_ATTR_CLASS_NAME,
                               "FNAM"}}) {
        SCOPED_TRACE(c.name);
        QacUint32 count = 0;
        ASSERT_EQ(c.show(stmt_, &count), 0) << codGetLastErrorMsg();
        EXPECT_EQ(count, 1u);
        char name[8] = {};
        QacInt32 len = 0;
        ASSERT_EQ(c.get(stmt_, 0, c.attr, name, sizeof(name), &len), 0) << codGetLastErrorMsg();
        EXPECT_EQ(std::string(name, len), c.expected);
    }
    // A packet ending between a record and its name is a normal split, so the client must not
    // treat it as a malformed answer and drop the connection.
    EXPECT_TRUE(conn_->attr.connected);
    const auto& r = peer.requests;
    ASSERT_EQ(r.size(), 4u);
    EXPECT_EQ(body(r[0]), req1(DBG_CMD_SHOW_VARS));
    EXPECT_EQ(r[1][4], 10);  // CMD_MORE_DATA
    EXPECT_EQ(body(r[2]), req1(DBG_CMD_SHOW_FRAMES));
    EXPECT_EQ(r[3][4], 10);
    // Nothing answers an abort here: the session is ended by hand before the statement goes.
    stmt()->debug->runningInfo.status = QAC_DBG_STATUS_OFF;
}

// A debugged execution that stops at its first line with a warning has started: the call succeeds
// and the stored breakpoints still go out.
TEST_F(DebugScriptedTest, StartAnsweredWithAWarningStillStarts)
{
    Bytes warning = errorBody(false, 1001, "mind");
    // The warning body stands in front of the normal answer, and the packet's result is 1. The
    // client has to read past the warning to find the START head and the frame behind it.
    ScriptedPeer peer(false, {
        {packet(kDebug, cat({warning, head2(DBG_CMD_START, 0), frame2(0x99, 1, 2)}), false, 1)},
        {packet(kDebug, cat({head2(DBG_CMD_ADD_BP, 1), Bytes{4, 9, 0, 0, 0}}), false)},
    });
    open(peer, false, CONN_VER_9);
    env_->returnSuccessWithInfo = COD_TRUE;
    ASSERT_EQ(qacPdbgAddBreakpoint(stmt_, 0x99, 1, 5), 0);
    EXPECT_EQ(qacPdbgStart(stmt_, 0x99, 1), 0) << codGetLastErrorMsg();
    codCleanError();
    EXPECT_EQ(status(), QAC_DBG_STATUS_ON);
    EXPECT_EQ(stmt()->debug->breakpoints[0].bpId, 9u);
    ASSERT_EQ(peer.requests.size(), 2u);
    // The compact head takes 4 bytes and the stored breakpoint 16, so the request shows that the
    // breakpoint was sent in full after the warning.
    EXPECT_EQ(body(peer.requests[1]).size(), 4u + 16u);
    EXPECT_EQ(body(peer.requests[1])[2], DBG_CMD_ADD_BP);
    // Nothing answers an abort here: the session is ended by hand before the statement goes.
    stmt()->debug->runningInfo.status = QAC_DBG_STATUS_OFF;
}

// With success-with-info asked for, a request answered with a warning has still been carried out:
// the step moves, the list is read, and debugging stays on with the warning recorded.
TEST_F(DebugScriptedTest, RequestsAnsweredWithAWarningKeepDebugging)
{
    Bytes warning = errorBody(false, 1001, "mind");
    ScriptedPeer peer(false, {
        {packet(kDebug, cat({warning, head2(DBG_CMD_STEP_NEXT, 0), frame2(0x99, 1, 3)}), false, 1)},
        {packet(kDebug, cat({warning, head2(DBG_CMD_SHOW_VARS, 1), var2("A", 42)}), false, 1)},
        {packet(kDebug, cat({head2(DBG_CMD_STEP_NEXT, 0), frame2(0x99, 1, 4)}), false)},
    });
    open(peer, false, CONN_VER_9);
    env_->returnSuccessWithInfo = COD_TRUE;
    takeStart(packet(kDebug, cat({head2(DBG_CMD_START, 0), frame2(0x99, 1, 2)}), false));

    EXPECT_EQ(qacPdbgStepNext(stmt_), 0);
    expectError(1001, "mind");
    ASSERT_EQ(status(), QAC_DBG_STATUS_ON);
    CodUint32 line = 0;
    ASSERT_EQ(qacPdbgGetRunningAttrs(stmt_, QAC_DBG_RUNNING_ATTR_LINE_NO, &line, 4, nullptr), 0);
    EXPECT_EQ(line, 3u);
    QacUint32 count = 0;
    EXPECT_EQ(qacPdbgGetAllVars(stmt_, &count), 0);
    expectError(1001, "mind");
    EXPECT_EQ(count, 1u);
    ASSERT_EQ(qacPdbgStepNext(stmt_), 0) << codGetLastErrorMsg();
    ASSERT_EQ(qacPdbgGetRunningAttrs(stmt_, QAC_DBG_RUNNING_ATTR_LINE_NO, &line, 4, nullptr), 0);
    EXPECT_EQ(line, 4u);
    EXPECT_EQ(peer.requests.size(), 3u);
    // Nothing answers an abort here: the session is ended by hand before the statement goes.
    stmt()->debug->runningInfo.status = QAC_DBG_STATUS_OFF;
}

}  // namespace
