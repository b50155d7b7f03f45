// Server output delivered through the connection's callback, the cancel from another thread over a
// second link, ping, and the pool of result-set packets.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_handle_internal.h"
#include "session_fixture.h"
#include "string/oxi_charset.h"

namespace {

std::vector<std::string> gDelivered;
std::vector<const char*> gDeliveredPtr;

QacResult collect(QacHandle, const QacChar* text)
{
    gDelivered.emplace_back(text);
    gDeliveredPtr.push_back(text);
    return 0;
}

// Sockets this process holds open.
int openSockets()
{
    int count = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* e = readdir(dir)) {
        struct stat st;
        std::string path = std::string("/proc/self/fd/") + e->d_name;
        if (stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) {
            count++;
        }
    }
    closedir(dir);
    return count;
}

class OutputTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        gQacConnOps.qacCacheOutput = qacCacheOutput;
        gDelivered.clear();
        gDeliveredPtr.clear();
    }
    void login(const ZorTestServer& server)
    {
        ASSERT_EQ(connect(hostOf(server), "DEMO", "demo"), 0) << codGetLastErrorMsg();
    }
    // Caches line as the server's output acknowledgement would bring it.
    void cacheLine(const char* line)
    {
        alignas(8) CodChar buf[64];
        CsPacket ack;
        csInitPacket(&ack, buf, sizeof(buf), COD_FALSE);
        csBeginWrite(&ack);
        ASSERT_TRUE(csWriteData(&ack, line, static_cast<CodUint32>(strlen(line))));
        csEndWrite(&ack);
        ack.offset = CS_PACKET_HEAD_SIZE;
        ASSERT_EQ(qacCacheOutput(conn_, &ack), 0);
    }
    // Flag bit 1 asks the server for its output.
    QacResult putLines(const std::string& calls) { return directExec(conn_, "SELECT " + calls + " FROM dual", 0, 2); }
};

TEST_F(OutputTest, LinesAreDeliveredInOrderOnceAndOnlyWhileACallbackIsSet)
{
    for (ZorTestServer* server : {&littleServer(), &bigServer()}) {
        login(*server);
        // No callback: nothing is cached, also for later.
        ASSERT_EQ(putLines("put_line('lost')"), 0) << codGetLastErrorMsg();
        EXPECT_EQ(conn_->output, nullptr);
        ASSERT_EQ(qacSetConnAttr(conn_, static_cast<QacConnAttr>(QAC_ATTR_SERVER_OUTPUT),
                                 reinterpret_cast<QacVoid*>(&collect), sizeof(QacServerOutput)),
                  0);
        EXPECT_EQ(qacPrintOutput(conn_), 0);
        EXPECT_TRUE(gDelivered.empty());

        ASSERT_EQ(putLines("put_line('one'), put_line('two'), put_line('three')"), 0) << codGetLastErrorMsg();
        EXPECT_EQ(qacPrintOutput(conn_), 0);
        ASSERT_EQ(gDelivered.size(), 3u);
        EXPECT_EQ(gDelivered[0], "one");
        EXPECT_EQ(gDelivered[1], "two");
        EXPECT_EQ(gDelivered[2], "three");
        EXPECT_EQ(conn_->output, nullptr);
        EXPECT_EQ(qacPrintOutput(conn_), 0);
        EXPECT_EQ(gDelivered.size(), 3u);

        // A disconnect drops the callback; the lines cached before it are freed undelivered.
        ASSERT_EQ(putLines("put_line('left')"), 0);
        qacDisconnect(conn_);
        EXPECT_EQ(qacPrintOutput(conn_), 0);
        EXPECT_EQ(conn_->output, nullptr);
        EXPECT_EQ(gDelivered.size(), 3u);
        gDelivered.clear();
    }
    // Lines still cached when the connection is freed go with it (the leak check sees them).
    login(littleServer());
    conn_->attr.serverOutput = collect;
    ASSERT_EQ(putLines("put_line('left')"), 0);
    EXPECT_EQ(qacPrintOutput(nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INVALID_NULL_PTR));
}

// A callback that refuses a line (it records nothing) drops that line only, and the program's
// earlier error is still the newest one after the print.
TEST_F(OutputTest, ARefusedLineIsDroppedAndTheProgramsErrorStays)
{
    static std::vector<std::string> seen;
    seen.clear();
    conn_->attr.serverOutput = [](QacHandle, const QacChar* text) -> QacResult {
        seen.emplace_back(text);
        return seen.size() == 1 ? -1 : 0;
    };
    conn_->attr.serverCharset = static_cast<CodUint16>(env_->charset);
    for (const char* line : {"first", "second"}) {
        cacheLine(line);
    }
    COD_RAISE(ERR_QAC_UNKNOWN_ATTR, "unknown attribute id");
    CodUint32 depth = codGetErrorStackDepth();
    EXPECT_EQ(qacPrintOutput(conn_), 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"first", "second"}));
    EXPECT_EQ(conn_->output, nullptr);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_UNKNOWN_ATTR));
    EXPECT_EQ(codGetErrorStackDepth(), depth);
    conn_->attr.serverOutput = nullptr;
}

// A line that cannot be converted is dropped; its conversion error must not be left behind, also
// when the program holds four errors and the conversion's overwrote the fourth entry's text.
TEST_F(OutputTest, UnconvertibleLineLeavesAFullErrorRecordWhole)
{
    conn_->attr.serverOutput = collect;
    conn_->attr.serverCharset = UTF8;
    env_->charset = GBK;
    for (int held : {1, 4, 6}) {
        SCOPED_TRACE("errors held " + std::to_string(held));
        for (const char* line : {"\xFF\xFE", "ok"}) {
            cacheLine(line);
        }
        codCleanError();
        for (int i = 0; i < held; i++) {
            COD_RAISE(ERR_QAC_PACKET_SIZE_INVALID, "invalid packet size %d", i);
        }
        const std::string message = codGetLastErrorMsg();
        const CodUint32 depth = codGetErrorStackDepth();
        gDelivered.clear();
        EXPECT_EQ(qacPrintOutput(conn_), 0);
        EXPECT_EQ(gDelivered, std::vector<std::string>{"ok"});
        EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_PACKET_SIZE_INVALID));
        EXPECT_EQ(codGetErrorStackDepth(), depth);
        EXPECT_EQ(codGetLastErrorMsg(), message);
    }
    codCleanError();
    env_->charset = UTF8;
    conn_->attr.serverOutput = nullptr;
}

TEST_F(OutputTest, LinesReachTheCallbackInTheClientCharset)
{
    login(littleServer());
    conn_->attr.serverOutput = collect;
    ASSERT_EQ(conn_->attr.serverCharset, UTF8);
    // Equal charsets: the callback reads the cached text itself.
    ASSERT_EQ(env_->charset, static_cast<CodUint32>(UTF8));
    ASSERT_EQ(putLines("put_line('\xE4\xB8\xAD\xE6\x96\x87')"), 0) << codGetLastErrorMsg();
    ASSERT_NE(conn_->output, nullptr);
    const char* cached = static_cast<QacOutputLine*>(listGet(conn_->output, 0))->text;
    EXPECT_EQ(qacPrintOutput(conn_), 0);
    ASSERT_EQ(gDelivered.size(), 1u);
    EXPECT_EQ(gDeliveredPtr[0], cached);
    EXPECT_EQ(gDelivered[0], "\xE4\xB8\xAD\xE6\x96\x87");

    // A GBK client gets GBK bytes.
    env_->charset = GBK;
    gDelivered.clear();
    ASSERT_EQ(putLines("put_line('\xE4\xB8\xAD\xE6\x96\x87'), put_line('ab')"), 0) << codGetLastErrorMsg();
    EXPECT_EQ(qacPrintOutput(conn_), 0);
    ASSERT_EQ(gDelivered.size(), 2u);
    EXPECT_EQ(gDelivered[0], "\xD6\xD0\xCE\xC4");
    EXPECT_EQ(gDelivered[1], "ab");
    env_->charset = UTF8;
}

// A one-byte character of the server may take four bytes in the client's charset: such a line is
// delivered whole, never dropped for want of room.
TEST_F(OutputTest, LinesThatGrowFourfoldInTheClientCharsetAreDelivered)
{
    conn_->attr.serverOutput = collect;
    conn_->attr.serverCharset = ISO88591;
    env_->charset = GB18030;
    cacheLine("\xA1\xA1");
    EXPECT_EQ(qacPrintOutput(conn_), 0) << codGetLastErrorMsg();
    EXPECT_EQ(gDelivered, std::vector<std::string>{"\x81\x30\x84\x33\x81\x30\x84\x33"});
    env_->charset = UTF8;
    conn_->attr.serverCharset = UTF8;
    conn_->attr.serverOutput = nullptr;
}

TEST_F(OutputTest, AnEmptyLineIsStillALine)
{
    conn_->attr.serverOutput = collect;
    CsPacket ack;
    alignas(8) char buf[16] = {};
    csInitPacket(&ack, buf, sizeof(buf), COD_FALSE);
    ack.head->size = CS_PACKET_HEAD_SIZE;
    EXPECT_EQ(qacCacheOutput(conn_, &ack), 0);
    EXPECT_EQ(qacPrintOutput(conn_), 0);
    ASSERT_EQ(gDelivered.size(), 1u);
    EXPECT_EQ(gDelivered[0], "");
}

TEST_F(OutputTest, SwitchingOutputLeavesTheErrorRecordAsItWasWhenRefused)
{
    static QacHandle fakeStmt = reinterpret_cast<QacHandle>(0x1);
    static std::string ran;
    static int freed = 0;
    freed = 0;
    gQacHandleOps.qacAllocStmt = [](QacHandle, QacHandle* stmt) -> QacResult {
        *stmt = fakeStmt;
        return 0;
    };
    gQacHandleOps.qacFreeStmt = [](QacHandle, CodBool) -> QacResult {
        freed++;
        return 0;
    };
    gQacConnOps.qacDirectExecute = [](QacHandle, const CodChar* text, CodInt32 len) -> QacResult {
        EXPECT_EQ(len, -2);
        ran = text;
        if (ran.find("DISABLE") != std::string::npos) {
            COD_RAISE(ERR_CMM_SOCKET_TIMEOUT, "%s timeout", "refused");
            return -1;
        }
        return 0;
    };
    codCleanError();
    EXPECT_EQ(qacSetSrvOutPut(conn_, COD_TRUE), 0);
    EXPECT_EQ(ran, "BEGIN DBMS_OUTPUT.ENABLE(null); END; /* none */");
    EXPECT_EQ(qacSetSrvOutPut(conn_, COD_FALSE), -1);
    EXPECT_EQ(ran, "BEGIN DBMS_OUTPUT.DISABLE(); END;");
    EXPECT_EQ(codGetErrorCode(), 0u);
    EXPECT_EQ(freed, 2);
}

// A long-running program holds four errors; the refused switch then overwrites the fourth entry's
// text, and putting back the code alone would pair the program's code with the server's message.
TEST_F(OutputTest, RefusedSwitchLeavesAFullErrorRecordWhole)
{
    gQacHandleOps.qacAllocStmt = [](QacHandle, QacHandle* stmt) -> QacResult {
        *stmt = reinterpret_cast<QacHandle>(0x1);
        return 0;
    };
    gQacHandleOps.qacFreeStmt = [](QacHandle, CodBool) -> QacResult { return 0; };
    gQacConnOps.qacEnableServerOutput = qacSetSrvOutPut;
    gQacConnOps.qacDirectExecute = [](QacHandle, const CodChar*, CodInt32) -> QacResult {
        COD_RAISE(ERR_QAC_DISCONNECTION, "connection has been disconnected");
        return -1;
    };
    struct Case {
        const char* name;
        std::function<QacResult()> call;  // 0 when the switch was refused without a word
    };
    const Case switches[] = {
        {"switch off", [&] { return qacSetSrvOutPut(conn_, COD_FALSE) == -1 ? 0 : -1; }},
        {"callback attribute",
         [&] {
             return qacSetConnAttr(conn_, static_cast<QacConnAttr>(QAC_ATTR_SERVER_OUTPUT),
                                   reinterpret_cast<QacVoid*>(collect), 8);
         }},
    };
    for (const auto& [name, call] : switches) {
        for (int held : {1, 3, 4, 6}) {
            SCOPED_TRACE(std::string(name) + ", errors held " + std::to_string(held));
            codCleanError();
            for (int i = 0; i < held; i++) {
                COD_RAISE(ERR_QAC_PACKET_SIZE_INVALID, "invalid packet size %d", i);
            }
            const std::string message = codGetLastErrorMsg();
            const CodUint32 depth = codGetErrorStackDepth();
            EXPECT_EQ(call(), 0);
            EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_PACKET_SIZE_INVALID));
            EXPECT_EQ(codGetErrorStackDepth(), depth);
            EXPECT_EQ(codGetLastErrorMsg(), message);
        }
    }
    codCleanError();
    conn_->attr.serverOutput = nullptr;
}

TEST_F(OutputTest, CancelInterruptsAStatementOfAnotherThreadOverItsOwnLink)
{
    for (ZorTestServer* server : {&littleServer(), &bigServer()}) {
        login(*server);
        int before = openSockets();
        QacResult running = 0;
        CodError runningCode = 0;
        std::thread worker([&] {
            running = directExec(conn_, "SELECT zts_sleep(20000) FROM dual");
            runningCode = codGetErrorCode();
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        codCleanError();
        EXPECT_EQ(qacCancel(conn_), 0) << codGetLastErrorMsg();
        worker.join();
        EXPECT_EQ(running, -1);
        EXPECT_EQ(runningCode, 2094u);
        EXPECT_EQ(codGetErrorCode(), 0u);  // the cancelling thread's record stays clean
        EXPECT_EQ(openSockets(), before);
        EXPECT_EQ(qacPing(conn_, nullptr), 0);
        qacDisconnect(conn_);
    }
}

TEST_F(OutputTest, CancelThatIsNeverAnsweredEndsAtItsLimit)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--fault", "silent-cancel"}));
    login(server);
    int before = openSockets();
    CodUint32 saved = gQacCancelWaitLimitMs;
    gQacCancelWaitLimitMs = 300;
    EXPECT_EQ(qacCancel(conn_), -1);
    gQacCancelWaitLimitMs = saved;
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_SOCKET_TIMEOUT));
    EXPECT_STREQ(codGetLastErrorMsg(), "cancel timeout");
    EXPECT_EQ(openSockets(), before);
    EXPECT_EQ(qacPing(conn_, nullptr), 0);
}

// Waits until the connection's reader waits for the request's answer; false when it never did.
bool readerWaits(QacConnection* conn)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (__atomic_load_n(&conn->wait.waiting, __ATOMIC_ACQUIRE) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// The cancel limit for one test.
struct CancelLimit {
    explicit CancelLimit(CodUint32 ms) : saved(gQacCancelWaitLimitMs) { gQacCancelWaitLimitMs = ms; }
    ~CancelLimit() { gQacCancelWaitLimitMs = saved; }
    CodUint32 saved;
};

// A cancel that cannot reach the server within its limit gives the statement up: the waiting call
// ends with the closed link and the connection is closed, whether the server takes the cancel and
// never answers it or answers nothing at all.
TEST_F(OutputTest, CancelThatCannotReachTheServerGivesTheStatementUp)
{
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool pause;
    } cases[] = {
        {"cancel unanswered", {"--fault", "silent-cancel"}, false},
        {"server stopped", {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZorTestServer server;
        ASSERT_TRUE(server.start(c.options));
        login(server);
        int before = openSockets();
        QacResult running = 0;
        CodError runningCode = 0;
        std::string runningMsg;
        std::thread worker([&] {
            running = directExec(conn_, "SELECT zts_sleep(20000) FROM dual");
            runningCode = codGetErrorCode();
            runningMsg = codGetLastErrorMsg();
        });
        ASSERT_TRUE(readerWaits(conn_));
        if (c.pause) {
            ASSERT_TRUE(server.pause());
        }
        {
            CancelLimit limit(300);
            codCleanError();
            EXPECT_EQ(qacCancel(conn_), -1);
            EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_SOCKET_TIMEOUT)) << codGetLastErrorMsg();
        }
        server.resume();  // a statement still waiting would now get its answer instead
        worker.join();
        EXPECT_EQ(running, -1);
        EXPECT_EQ(runningCode, static_cast<CodError>(ERR_CMM_CONNECT_CLOSED));
        EXPECT_EQ(runningMsg, "connection is closed");
        EXPECT_FALSE(conn_->attr.connected);
        EXPECT_EQ(openSockets(), before - 1);
        // The next request finds the connection gone, as after a dropped link.
        EXPECT_EQ(directExec(conn_, "SELECT 1 FROM dual"), -1);
        EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_DISCONNECTION));
    }
}

// Asked a second time while the statement still waits, the cancel gives it up at once; the first
// cancel, still waiting for its answer, ends with it instead of running to its limit.
TEST_F(OutputTest, SecondCancelGivesTheStatementUp)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--fault", "silent-cancel"}));
    login(server);
    QacResult running = 0;
    CodError runningCode = 0;
    std::thread worker([&] {
        running = directExec(conn_, "SELECT zts_sleep(20000) FROM dual");
        runningCode = codGetErrorCode();
    });
    ASSERT_TRUE(readerWaits(conn_));
    CancelLimit limit(10000);
    QacResult first = 0;
    CodError firstCode = 0;
    std::thread canceller([&] {
        first = qacCancel(conn_);
        firstCode = codGetErrorCode();
    });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (__atomic_load_n(&conn_->wait.cancelFd, __ATOMIC_ACQUIRE) == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::yield();
    }
    codCleanError();
    EXPECT_EQ(qacCancel(conn_), 0) << codGetLastErrorMsg();
    worker.join();
    canceller.join();
    EXPECT_EQ(running, -1);
    EXPECT_EQ(runningCode, static_cast<CodError>(ERR_CMM_CONNECT_CLOSED));
    EXPECT_FALSE(conn_->attr.connected);
    EXPECT_EQ(first, -1);
    EXPECT_NE(firstCode, static_cast<CodError>(ERR_CMM_SOCKET_TIMEOUT));  // ended with the statement
}

// A statement time-out whose cancel is never answered ends the call the same way.
TEST_F(OutputTest, TimedOutStatementWhoseCancelIsUnansweredIsGivenUp)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--fault", "silent-cancel"}));
    login(server);
    CancelLimit limit(300);
    EXPECT_EQ(directExec(conn_, "SELECT zts_sleep(20000) FROM dual", 1), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_CONNECT_CLOSED)) << codGetLastErrorMsg();
    EXPECT_FALSE(conn_->attr.connected);
}

TEST_F(OutputTest, PingAnswersAndStopsWhenItsThreadIsClosed)
{
    for (ZorTestServer* server : {&littleServer(), &bigServer()}) {
        login(*server);
        CodThread thread;
        memset(&thread, 0, sizeof(thread));
        EXPECT_EQ(qacPing(conn_, &thread), 0);
        EXPECT_EQ(conn_->packet.head->cmd, CMD_PING);
        qacDisconnect(conn_);
    }
    // A server that stops answering after the login: only the closed flag ends the wait.
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--fault", "silent", "--fault-after", "4"}));
    login(server);
    CodThread thread;
    memset(&thread, 0, sizeof(thread));
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
        // The flag is shared with the pinging thread: set as the thread functions set it.
        __atomic_store_n(&thread.closed, COD_TRUE, __ATOMIC_RELEASE);
    });
    EXPECT_EQ(qacPing(conn_, &thread), 0);
    stopper.join();
}

TEST_F(OutputTest, ResultSetPacketsComeFromAPoolOfFour)
{
    login(littleServer());
    ResultSetPacket* p[5] = {};
    for (CodUint32 i = 0; i < 5; i++) {
        ASSERT_EQ(qacGetResultSetPacket(conn_, &p[i]), 0);
        EXPECT_EQ(p[i]->isFree, COD_FALSE);
        EXPECT_EQ(p[i]->data.bufSize, conn_->attr.packetSize);
        EXPECT_EQ(p[i]->data.offset, CS_PACKET_HEAD_SIZE);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p[i]->data.buf) % 8, 0u);
        memset(p[i]->data.buf, 0xAB, p[i]->data.bufSize);  // the whole buffer is the packet's
    }
    for (CodUint32 i = 0; i < 4; i++) {
        EXPECT_EQ(p[i]->id, i);
    }
    EXPECT_EQ(p[4]->id, QAC_RS_PACKET_OUTSIDE);
    EXPECT_EQ(conn_->rsPackets.count, 4u);
    qacReleaseResultSetPacket(conn_, p[4]);  // freed at once (the leak check sees it otherwise)
    qacReleaseResultSetPacket(conn_, p[2]);
    ResultSetPacket* again = nullptr;
    ASSERT_EQ(qacGetResultSetPacket(conn_, &again), 0);
    EXPECT_EQ(again, p[2]);
    ResultSetPacket* cache = nullptr;
    ASSERT_EQ(qacGetCacheRsPacket(conn_, &cache), 0);
    EXPECT_EQ(cache->id, QAC_RS_PACKET_OUTSIDE);
    qacReleaseResultSetPacket(conn_, cache);
    // Pooled packets still in use go with the connection.
}

}  // namespace
