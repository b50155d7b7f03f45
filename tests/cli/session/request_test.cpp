// The request and acknowledgement loop against zortestd: errors with their position, warnings,
// server output, multi-packet requests, the statement time-out and its one cancel, bad heads,
// stale serial numbers, an abandoned request, and the error record's edge cases.
#include <cstring>
#include <functional>
#include <future>

#include "error/oxi_cmm_errors.h"
#include "session_fixture.h"
#include "string/oxi_charset.h"

namespace {

// Lets a caller choose a number of whole characters, so the byte length is times * piece.size(): a
// three-byte piece taken 4 times gives 12 bytes. Zero times gives an empty string.
std::string repeat(const std::string& piece, CodUint32 times)
{
    std::string out;
    for (CodUint32 i = 0; i < times; i++) {
        out += piece;
    }
    return out;
}

// The tests share one handle, conn_, so those that loop over several servers disconnect it before
// the next login.
class RequestTest : public SessionTest {
protected:
    // ASSERT_EQ returns from this helper alone. After a failed connect the calling test runs on
    // with a fatal failure recorded.
    void login(const ZorTestServer& server)
    {
        ASSERT_EQ(connect(hostOf(server), "DEMO", "demo"), 0) << codGetLastErrorMsg();
    }
    // Nothing is written between begin and end, so the request is a bare head. The same packet
    // takes the answer, which overwrites whatever the previous request left in conn_->packet.
    QacResult ping()
    {
        csBeginWrite(&conn_->packet);
        csEndWrite(&conn_->packet);
        return qacRequest(conn_, conn_->attr.csn, CMD_PING, &conn_->packet, &conn_->packet, 0);
    }
};

TEST_F(RequestTest, ServerErrorKeepsCodePositionMessageAndTheSession)
{
    for (ZorTestServer* server : {&littleServer(), &bigServer()}) {
        login(*server);
        EXPECT_EQ(directExec(conn_, "SELECT 1 FROM dual;\n  SELECT 2 FROM dual"), -1);
        EXPECT_EQ(codGetErrorCode(), 4440u);
        EXPECT_STREQ(codGetLastErrorMsg(), "one statement a request");
        // Where the second statement starts, converted from the server's order.
        EXPECT_EQ(codGetErrorPos().line, 1u);
        EXPECT_GT(codGetErrorPos().column, 1u);
        // The upper bound catches a missed swap: a column such as 20 left in the other byte order
        // would read as 335544320.
        EXPECT_LT(codGetErrorPos().column, 40u);
        // The error is not cleaned between these failures, so each expected code also shows that
        // the newest error is the one reported.
        EXPECT_EQ(directExec(conn_, "SELEKT 2 FROM dual"), -1);
        EXPECT_EQ(codGetErrorCode(), 4209u);
        EXPECT_NE(std::string(codGetLastErrorMsg()).find("syntax error"), std::string::npos);
        EXPECT_EQ(directExec(conn_, "SELECT * FROM no_such_table"), -1);
        EXPECT_EQ(codGetErrorCode(), 2012u);
        // The connection stays usable after a server error.
        EXPECT_EQ(ping(), 0);
        EXPECT_EQ(directExec(conn_, "SELECT 1 FROM dual"), 0);
        EXPECT_EQ(conn_->packet.head->cmd, CMD_DIRECT_EXECUTE);
        qacDisconnect(conn_);
    }
}

TEST_F(RequestTest, WarningsReturnAtOnceUnlessSuccessWithInfoIsAsked)
{
    login(littleServer());
    // Until returnSuccessWithInfo is set, the result is a plain 0, and a caller learns of the
    // warning only from the error code and text.
    EXPECT_EQ(directExec(conn_, "SELECT raise_warning(1234, 'careful') FROM dual"), 0);
    EXPECT_EQ(codGetErrorCode(), 1234u);
    EXPECT_STREQ(codGetLastErrorMsg(), "careful");
    // Without this the checks after the second call could pass on the 1234 left by the first.
    codCleanError();
    env_->returnSuccessWithInfo = COD_TRUE;
    EXPECT_EQ(directExec(conn_, "SELECT raise_warning(1234, 'careful') FROM dual"), 1);
    EXPECT_EQ(codGetErrorCode(), 1234u);
    EXPECT_EQ(conn_->packet.head->cmd, CMD_DIRECT_EXECUTE);
}

TEST_F(RequestTest, ServerOutputIsCachedAndTheRequestsOwnAnswerEndsTheLoop)
{
    // The hook lambda captures nothing, so what it records has to live in a static.
    static std::vector<std::string> lines;
    lines.clear();
    gQacConnOps.qacCacheOutput = [](QacConnection*, CsPacket* ack) -> QacResult {
        // head->size counts the head as well, so the text still unread is size - offset bytes
        // long: a size of 30 with the offset at 8 leaves 22.
        lines.emplace_back(ack->buf + ack->offset, ack->head->size - ack->offset);
        return 0;
    };
    for (ZorTestServer* server : {&littleServer(), &bigServer()}) {
        login(*server);
        lines.clear();
        // Flag bit 1 asks the server for its output.
        EXPECT_EQ(directExec(conn_, "SELECT put_line('first'), put_line('second') FROM dual", 0, 2), 0)
            << codGetLastErrorMsg();
        EXPECT_EQ(conn_->packet.head->cmd, CMD_DIRECT_EXECUTE);
        // Fatal, because the next lines index both entries.
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_NE(lines[0].find("first"), std::string::npos);
        EXPECT_NE(lines[1].find("second"), std::string::npos);
        qacDisconnect(conn_);
    }
    // A cache that fails closes the connection without a logout.
    login(littleServer());
    // The hook raises its own error before it returns -1. That result ends the request, and both
    // the session's and the link's connected flags must be down afterwards.
    gQacConnOps.qacCacheOutput = [](QacConnection*, CsPacket*) -> QacResult {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", 10L, "server output");
        return -1;
    };
    EXPECT_EQ(directExec(conn_, "SELECT put_line('x') FROM dual", 0, 2), -1);
    EXPECT_FALSE(conn_->attr.connected);
    EXPECT_FALSE(conn_->link.connected);
}

TEST_F(RequestTest, LongRequestGoesOutInMoreDataPackets)
{
    for (ZorTestServer* server : {&littleServer(), &bigServer()}) {
        login(*server);
        // First packet: the execute head and the first part of the text with the length's
        // continuation bit; the last packet is CMD_MORE_DATA with the rest. Only it is answered.
        std::string part1 = "SELECT 'abc' || ";
        std::string part2 = "'def' FROM dual";
        CsPacket* p = &conn_->packet;
        csBeginWrite(p);
        csPutInt16(p, static_cast<CodInt16>(0xFFFF));
        csPutInt8(p, 0);
        csPutInt8(p, 0);
        csPutInt16(p, 0);
        csPutInt16(p, 1);
        csPutInt32(p, 0);
        // The length is shifted left by one and its low bit says that more text follows. The 16
        // bytes of part1 give 16 * 2 + 1 = 33.
        csPutInt32(p, static_cast<CodInt32>((part1.size() << 1) | 1));
        csWriteData(p, part1.data(), static_cast<CodUint32>(part1.size()));
        csEndWrite(p);
        // This flag in the head marks the request as unfinished, so qacRequest returns 0 without
        // an answer and leaves moreDataPending set.
        p->head->moreData = 1;
        ASSERT_EQ(qacRequest(conn_, conn_->attr.csn, CMD_DIRECT_EXECUTE, p, p, 0), 0);
        EXPECT_TRUE(conn_->moreDataPending);
        csBeginWrite(p);
        // The low bit stays clear here, which ends the text: the 15 bytes of part2 give 30.
        csPutInt32(p, static_cast<CodInt32>(part2.size() << 1));
        csWriteData(p, part2.data(), static_cast<CodUint32>(part2.size()));
        csEndWrite(p);
        ASSERT_EQ(qacRequest(conn_, conn_->attr.csn, CMD_MORE_DATA, p, p, 0), 0) << codGetLastErrorMsg();
        EXPECT_FALSE(conn_->moreDataPending);
        // The answer names the command of the first packet and not CMD_MORE_DATA, which carried
        // the last part.
        EXPECT_EQ(p->head->cmd, CMD_DIRECT_EXECUTE);
        std::string body(p->buf, p->head->size);
        // Neither part holds these six letters in a row, so finding them shows that the server
        // joined both parts and ran the result.
        EXPECT_NE(body.find("abcdef"), std::string::npos);
        qacDisconnect(conn_);
    }
}

TEST_F(RequestTest, AbandonedMultiPacketRequestClosesTheLink)
{
    login(littleServer());
    CsPacket* p = &conn_->packet;
    csBeginWrite(p);
    csPutInt16(p, static_cast<CodInt16>(0xFFFF));
    csEndWrite(p);
    // Two bytes of the execute head are enough here, as the request is left unfinished on purpose
    // and the server is never asked to run it.
    p->head->moreData = 1;
    ASSERT_EQ(qacRequest(conn_, conn_->attr.csn, CMD_DIRECT_EXECUTE, p, p, 0), 0);
    // Any request but the continuation would be read as the rest of the first one.
    EXPECT_EQ(ping(), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_DISCONNECTION));
    EXPECT_FALSE(conn_->link.connected);
    EXPECT_FALSE(conn_->attr.connected);
    // The handle connects again.
    login(littleServer());
    // A ping is just what was refused above, so its success shows that the pending state ended
    // with the old link.
    EXPECT_EQ(ping(), 0);
}

TEST_F(RequestTest, StaleSerialNumberIsRefused)
{
    login(littleServer());
    // Stands for a caller that held on to the number of an earlier session while the handle was
    // connected anew.
    CodUint32 old = conn_->attr.csn;
    qacDisconnect(conn_);
    login(littleServer());
    csBeginWrite(&conn_->packet);
    csEndWrite(&conn_->packet);
    EXPECT_EQ(qacRequest(conn_, old, CMD_PING, &conn_->packet, &conn_->packet, 0), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_CONNECTION_RESET));
    EXPECT_STREQ(codGetLastErrorMsg(), "connection is reset");
    // The refusal leaves the current session alone: the same handle works at once with its present
    // number, without another login.
    EXPECT_EQ(ping(), 0);
}

TEST_F(RequestTest, StatementTimeOutSendsOneCancelOnASecondLink)
{
    for (const char* order : {"little", "big"}) {
        SCOPED_TRACE(order);
        // Each byte order gets a server of its own, so the trace read below holds this session and
        // not the packets of other tests.
        ZorTestServer server;
        ASSERT_TRUE(server.start(std::string(order) == "big" ? std::vector<std::string>{"--big-endian"}
                                                             : std::vector<std::string>{}));
        login(server);
        EXPECT_EQ(directExec(conn_, "SELECT zts_sleep(20000) FROM dual", 1), -1);
        EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_STMT_TIMEOUT));
        EXPECT_STREQ(codGetLastErrorMsg(), "stmt execute time out");
        // The cancel went over another link, so the session's own link has to be in step again and
        // able to answer the next request.
        EXPECT_EQ(ping(), 0);
        qacDisconnect(conn_);
        int cancels = 0;
        unsigned long long sessionLink = 0;
        // The packets are taken in trace order. The execute request sets sessionLink before the
        // cancel is compared with it; until then it is 0.
        for (const TracedPacket& t : readTrace(server)) {
            if (t.fromClient && t.cmd() == CMD_DIRECT_EXECUTE) {
                sessionLink = t.link;
            }
            if (t.fromClient && t.cmd() == CMD_CANCEL_CURR) {
                cancels++;
                EXPECT_NE(t.link, sessionLink);
                // sid and key as stored: the client's own order whatever the server's.
                CodUint16 sid = conn_->attr.sid;
                char expect[5];
                // Two hex digits stand for a byte, so position 16 in the trace's hex is the first
                // byte after the 8-byte head. The sid is spelt low byte first: 0x0102 gives
                // "0201". Four digits and the closing zero fill the five characters.
                snprintf(expect, sizeof(expect), "%02X%02X", sid & 0xFF, sid >> 8);
                EXPECT_EQ(t.hex.substr(16, 4), expect);
            }
        }
        EXPECT_EQ(cancels, 1);
    }
}

TEST_F(RequestTest, CancelOfASessionTheServerDoesNotKnowFails)
{
    login(littleServer());
    CodUint32 key = conn_->attr.sKey;
    // Flipping one bit gives a key that is certain to differ from the real one, while the sid
    // stays right.
    conn_->attr.sKey = key ^ 1;
    EXPECT_EQ(qacCancel(conn_), -1);
    EXPECT_EQ(codGetErrorCode(), 6012u);
    // The real key goes back before the next cancel, which has to be accepted even though no
    // statement is running.
    conn_->attr.sKey = key;
    EXPECT_EQ(qacCancel(conn_), 0);  // nothing runs: answered all the same
    EXPECT_EQ(ping(), 0);
    EXPECT_EQ(qacCancel(nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INVALID_NULL_PTR));
}

TEST_F(RequestTest, BadResultByteIsAProtocolError)
{
    // Challenge, login, session parameters and client information are answered normally.
    ZorTestServer server;
    // The first four answers are good, so the login succeeds and the ping gets the fifth, which is
    // the faulty one. The server is the test's own because the fault would upset others sharing
    // it.
    ASSERT_TRUE(server.start({"--fault", "bad-head", "--fault-after", "4"}));
    login(server);
    EXPECT_EQ(ping(), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_UNKNOWN_PROTOCOL));
    // Several protocol errors share this code, so the text is what tells a bad head from the rest.
    EXPECT_STREQ(codGetLastErrorMsg(), "protocol error, invalid packet head");
}

TEST_F(RequestTest, LostLinkClosesTheConnection)
{
    for (const char* fault : {"drop", "mid-packet", "oversize"}) {
        SCOPED_TRACE(fault);
        ZorTestServer server;
        ASSERT_TRUE(server.start({"--fault", fault, "--fault-after", "4"}));
        login(server);
        EXPECT_EQ(ping(), -1);
        // The three faults break the answer in different ways, so the test asks for some error and
        // not for one particular code.
        EXPECT_NE(codGetErrorCode(), 0u);
        EXPECT_FALSE(conn_->attr.connected);
        EXPECT_FALSE(conn_->link.connected);
        // An error left here would satisfy the non-zero check of the next fault.
        codCleanError();
    }
}

TEST_F(RequestTest, LogoutThatIsNeverAnsweredEndsAtTheLinksTimeOutWithTheLinkClosed)
{
    // Challenge, login, session parameters and client information are answered, nothing after.
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--fault", "silent", "--fault-after", "4"}));
    // The second case destroys its handle, so it needs one besides conn_, which the fixture still
    // uses.
    QacConnection* other = newConn(env_);
    struct Case {
        const char* how;
        QacConnection* conn;
        std::function<void()> close;
    } cases[] = {
        {"disconnect", conn_, [&] { qacDisconnect(conn_); }},
        {"free", other, [&] { qacFreeConn(other); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        ASSERT_EQ(qacConnect(c.conn, hostOf(server).c_str(), -2, "DEMO", -2, "demo", -2), 0) << codGetLastErrorMsg();
        // Set after the connect, so the short time-out governs the logout and not the login's own
        // exchanges.
        c.conn->link.tcp.timeout = 1;
        // The closing call runs on its own thread so that a wait without end fails the test.
        auto closing = std::async(std::launch::async, [&] {
            c.close();
            // Code and text are read on the closing thread right after the call and carried back
            // by value, so the checks below do not depend on what error state this thread sees.
            return std::make_pair(codGetErrorCode(), std::string(codGetLastErrorMsg()));
        });
        if (closing.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the logout waited on";
            // A future from std::async waits for its thread when it is destroyed. Returning with
            // the peer still open would therefore hang the test here instead of failing it.
            server.stop();  // the closed peer ends the wait
            closing.wait();
            return;
        }
        auto [code, message] = closing.get();
        // The other handle has been freed by now. Its address may be compared, but its fields must
        // not be read.
        if (c.conn == conn_) {
            EXPECT_EQ(code, static_cast<CodError>(ERR_CMM_SOCKET_TIMEOUT));
            EXPECT_EQ(message, "logout timeout");
            EXPECT_FALSE(conn_->attr.connected);
            EXPECT_FALSE(conn_->link.connected);
            EXPECT_EQ(conn_->ackWaitMs, 0u);
        } else {
            EXPECT_EQ(code, 0u);  // freeing never fails
        }
    }
}

// Error records written by hand into the connection's packet.
class ErrorRecordTest : public SessionTest {
protected:
    void SetUp() override
    {
        // The base comes first because conn_ and env_, used below, are its members.
        SessionTest::SetUp();
        csInitPacket(&packet_, reinterpret_cast<CodChar*>(buf_), sizeof(buf_), COD_FALSE);
        // With both charsets equal a message needs no conversion, unless a test sets them apart.
        conn_->attr.serverCharset = static_cast<CodUint16>(env_->charset);
    }
    // The body goes behind the 8-byte head, and the size counts both: 19 bytes of body give 27.
    // The size is written in local order even when diffEndian is set. Bytes of an earlier, longer
    // body stay in the buffer past the new size, and the copy has no bounds check, so a body may
    // have at most 16376 bytes.
    void fill(const std::vector<uint8_t>& body)
    {
        memcpy(buf_ + 8, body.data(), body.size());
        packet_.head->size = static_cast<CodUint32>(8 + body.size());
        packet_.offset = 8;
    }
    // Aligned because the packet's head is laid over these bytes and its size is written through
    // it.
    alignas(8) uint8_t buf_[16384] = {};
    CsPacket packet_{};
};

TEST_F(ErrorRecordTest, RecordsInBothOrdersAndTheirEdges)
{
    // line 3, column 7, code 4209, message "bad" in little-endian order.
    fill({3, 0, 0, 0, 7, 0, 0, 0, 0x71, 0x10, 0, 0, 3, 0, 0, 0, 'b', 'a', 'd'});
    // A record is four 4-byte numbers (line, column, code, message length) and then the text. The
    // bytes 71 10 00 00 are 0x1071, which is 4209. The result is -1 even for a well-formed record,
    // since what it reports is an error.
    EXPECT_EQ(qacProcessErrorInfo(conn_, &packet_), -1);
    EXPECT_EQ(codGetErrorCode(), 4209u);
    EXPECT_STREQ(codGetLastErrorMsg(), "bad");
    EXPECT_EQ(codGetErrorPos().line, 3u);
    EXPECT_EQ(codGetErrorPos().column, 7u);
    codCleanError();
    // The same from a big-endian server.
    packet_.diffEndian = COD_TRUE;
    // Only the four numbers change their order; the bytes of the message do not.
    fill({0, 0, 0, 3, 0, 0, 0, 7, 0, 0, 0x10, 0x71, 0, 0, 0, 3, 'b', 'a', 'd'});
    EXPECT_EQ(qacProcessErrorInfo(conn_, &packet_), -1);
    EXPECT_EQ(codGetErrorCode(), 4209u);
    EXPECT_STREQ(codGetLastErrorMsg(), "bad");
    EXPECT_EQ(codGetErrorPos().column, 7u);
    codCleanError();
    // The records below are little-endian again. Left set, the flag would turn DB 07 00 00 from
    // 2011 into 0xDB070000.
    packet_.diffEndian = COD_FALSE;
    // No message: the code alone.
    fill({0, 0, 0, 0, 0, 0, 0, 0, 0xDB, 0x07, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(qacProcessErrorInfo(conn_, &packet_), -1);
    EXPECT_EQ(codGetErrorCode(), 2011u);
    EXPECT_STREQ(codGetLastErrorMsg(), "");
    codCleanError();
    // A message longer than the packet: 410, then the server's code.
    fill({0, 0, 0, 0, 0, 0, 0, 0, 0xDB, 0x07, 0, 0, 200, 0, 0, 0, 'x'});
    EXPECT_EQ(qacProcessErrorInfo(conn_, &packet_), -1);
    EXPECT_EQ(codGetErrorCode(), 2011u);
    // Both errors are kept: the protocol error was raised first and lies at the bottom, and the
    // server's code on top is what the caller sees.
    EXPECT_EQ(codGetBottomError(), static_cast<CodError>(ERR_CMM_UNKNOWN_PROTOCOL));
    codCleanError();
    // An error without a code is no error the caller could see: a protocol error.
    fill({0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(qacProcessErrorInfo(conn_, &packet_), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "protocol error, invalid error record");
    codCleanError();
    // Fewer than 16 bytes.
    fill({1, 2, 3});
    // The size is 8 + 3 = 11, so even the first number runs past it. The buffer still holds older
    // bytes there, and only the check against the size keeps them from being read.
    EXPECT_EQ(qacProcessErrorInfo(conn_, &packet_), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_UNKNOWN_PROTOCOL));
    EXPECT_STREQ(codGetLastErrorMsg(), "protocol error, reading bytes exceed the packet actual size");
}

TEST_F(ErrorRecordTest, MessageIsConvertedToTheClientsCharsetAndCutToTheRoom)
{
    const CodUint32 clientCharset = env_->charset;
    const CodUint32 room = codGetCurErrMsgBufSize();
    // The table computes room - 2 in unsigned arithmetic, which would wrap for a smaller room.
    ASSERT_GT(room, 2u);
    struct Case {
        const char* name;
        CodUint16 server;
        CodUint32 client;
        std::string message;
        std::string expect;
        bool failAlloc;
    };
    // The room includes the closing zero, so at most room - 1 bytes fit. For a room of 2048, 683
    // three-byte characters are 2049 bytes, and 2047 / 3 = 682 of them, 2046 bytes, are kept. Text
    // that is not valid UTF-8 has no characters to respect and is cut by bytes.
    const Case cases[] = {
        {"utf-8 to latin-1", UTF8, ISO88591, "caf\xC3\xA9", "caf\xE9", false},
        {"latin-1 to utf-8", ISO88591, UTF8, "caf\xE9", "caf\xC3\xA9", false},
        {"not utf-8", UTF8, ISO88591, "bad \xFF", "convert server error failed", false},
        {"longer than the room, same set", UTF8, UTF8, std::string(room + 100, 'x'), std::string(room - 1, 'x'), false},
        {"longer than the room, converted", UTF8, ISO88591, std::string(room + 100, 'y'), std::string(room - 1, 'y'),
         false},
        {"no buffer", UTF8, UTF8, "lost", "", true},
        // A cut inside a character would hand the caller a message its charset cannot print.
        {"utf-8 longer than the room, same set", UTF8, UTF8, repeat("\xE4\xB8\xAD", room / 3 + 1),
         repeat("\xE4\xB8\xAD", (room - 1) / 3), false},
        {"gbk longer than the room, same set", GBK, GBK, repeat("\xD6\xD0", room / 2),
         repeat("\xD6\xD0", (room - 1) / 2), false},
        {"not utf-8 longer than the room, same set", UTF8, UTF8, "\xFF" + std::string(room, 'z'),
         "\xFF" + std::string(room - 2, 'z'), false},
        {"utf-8 to gbk longer than the room", UTF8, GBK, repeat("\xE4\xB8\xAD", room / 2 + 1),
         repeat("\xD6\xD0", (room - 1) / 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> body = {2, 0, 0, 0, 5, 0, 0, 0, 0x71, 0x10, 0, 0};
        const CodUint32 len = static_cast<CodUint32>(c.message.size());
        // Shifting writes the length low byte first on any host: 300 becomes 2C 01 00 00.
        for (int i = 0; i < 4; i++) {
            body.push_back(static_cast<uint8_t>(len >> (8 * i)));
        }
        body.insert(body.end(), c.message.begin(), c.message.end());
        ASSERT_LE(body.size() + 8, sizeof(buf_));
        fill(body);
        conn_->attr.serverCharset = c.server;
        env_->charset = c.client;
        if (c.failAlloc) {
            env_->memCallbacks.malocFp = [](QacPointer, CodSize) -> QacPointer { return nullptr; };
        }
        EXPECT_EQ(qacProcessErrorInfo(conn_, &packet_), -1);
        // The allocator and the charset go back right after the call, so neither the next case nor
        // the teardown runs with them changed.
        env_->memCallbacks.malocFp = nullptr;
        env_->charset = clientCharset;
        EXPECT_EQ(codGetErrorCode(), 4209u);
        EXPECT_EQ(codGetErrorStackDepth(), 1u);  // a conversion's own error is not left behind
        const std::string got = codGetLastErrorMsg();
        EXPECT_EQ(got.size(), c.expect.size());
        // A long message is reduced to its last 8 bytes in the failure text, which is where a
        // wrong cut shows.
        EXPECT_TRUE(got == c.expect) << (got.size() < 64 ? got : got.substr(got.size() - 8));
        EXPECT_EQ(codGetErrorPos().line, 2u);
        EXPECT_EQ(codGetErrorPos().column, 5u);
        codCleanError();
    }
}

TEST_F(ErrorRecordTest, ProtocolVersionOfTheLoginAcknowledgement)
{
    struct Case {
        std::vector<uint8_t> body;
        int result;
        CodUint32 version;
    };
    // The version is the second 4-byte number: 09 00 00 01 is 0x1000009. A value of 0x1000000 is
    // stored as CONN_VER_INIT, 0xFFFFFF is refused, and the last body ends one byte into the
    // number.
    const Case cases[] = {
        {{1, 0, 0, 0, 0x09, 0, 0, 1}, 0, 0x1000009},
        {{1, 0, 0, 0, 0, 0, 0, 1}, 0, CONN_VER_INIT},
        {{1, 0, 0, 0, 0x0C, 0, 0, 1}, 0, 0x100000C},
        {{1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0}, -1, 0},
        {{1, 0, 0, 0, 0x09}, -1, 0},
    };
    for (const Case& c : cases) {
        conn_->connVer = 0;
        fill(c.body);
        EXPECT_EQ(qacSetConnVer(conn_, &packet_), c.result);
        // Success or failure, the offset is left at the start of the body, so a later reader can
        // begin there.
        EXPECT_EQ(packet_.offset, 8u);
        if (c.result == 0) {
            EXPECT_EQ(conn_->connVer, c.version);
        }
        codCleanError();
    }
    fill({1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0});
    (void)qacSetConnVer(conn_, &packet_);
    EXPECT_STREQ(codGetLastErrorMsg(), "protocol error, unsupported protocal version");
}

TEST(LobCommandVersion, FollowsTheProtocolVersion)
{
    EXPECT_EQ(qacLobCmdVersion(CONN_VER_INIT), 0);
    EXPECT_EQ(qacLobCmdVersion(CONN_VER_2), 1);
    EXPECT_EQ(qacLobCmdVersion(CONN_VER_4), 1);
    EXPECT_EQ(qacLobCmdVersion(CONN_VER_5), 2);
    EXPECT_EQ(qacLobCmdVersion(CONN_VER_9), 2);
    // The raw value 0x1000000 is not CONN_VER_INIT, which gives 0 above. The login path maps the
    // one to the other before this function sees it.
    EXPECT_EQ(qacLobCmdVersion(0x1000000), 2);
}

}  // namespace
