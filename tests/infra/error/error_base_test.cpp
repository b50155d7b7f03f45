// The per-thread error record: recording, the stack rules, chains and quoting.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "adr/oxi_log_base.h"
#include "error/oxi_error_base.h"

namespace {

// The error record, the ignore switch and the diagnostic hooks outlive a test body, so they are
// reset on both sides of each test.
class ErrorRecordTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The switch has to be lifted first: while it is set, codCleanError leaves the record as
        // it is.
        codUnsetIgnoreError();
        codCleanError();
        codSetDiagHooks(nullptr);
    }
    void TearDown() override
    {
        codUnsetIgnoreError();
        codCleanError();
        codSetDiagHooks(nullptr);
    }
};

TEST_F(ErrorRecordTest, ChainOfThreeNewestFirst)
{
    COD_RAISE(313, "open file %s failed", "a.txt");
    COD_RAISE(302, "invalid file name %s", "b");
    COD_RAISE(2, "internal error: %s", "x");
    EXPECT_EQ(codGetErrorCode(), 2u);
    // The bottom error is the oldest entry, the one raised first.
    EXPECT_EQ(codGetBottomError(), 313u);
    EXPECT_EQ(codGetErrorStackDepth(), 3u);
    // Codes are padded to five digits, so 302 prints as ZOR-00302. The three getters differ in
    // their separator, and codGetErrorMsg also leaves the code off the newest entry.
    EXPECT_STREQ(codGetErrorMsg2(),
                 "ZOR-00002 internal error: x; ZOR-00302 invalid file name b; ZOR-00313 open file a.txt failed");
    EXPECT_STREQ(codGetErrorMsg(), "internal error: x\nZOR-00302 invalid file name b\nZOR-00313 open file a.txt failed");
    EXPECT_STREQ(codGetErrorMsg3(COD_TRUE, " | "),
                 "ZOR-00002 internal error: x | ZOR-00302 invalid file name b | ZOR-00313 open file a.txt failed");
    EXPECT_STREQ(codGetLastErrorMsg(), "internal error: x");
}

TEST_F(ErrorRecordTest, SingleErrorMessages)
{
    COD_RAISE(509, "failed to open dynamic library %s", "libx.so");
    EXPECT_STREQ(codGetErrorMsg(), "failed to open dynamic library libx.so");
    EXPECT_STREQ(codGetErrorMsg2(), "ZOR-00509 failed to open dynamic library libx.so");
}

TEST_F(ErrorRecordTest, FifthErrorReplacesFourthEntry)
{
    // The stack holds four entries. Error 500 takes the place of 400, while 100 to 300 keep
    // theirs, so the root cause is not lost.
    for (int code = 1; code <= 5; code++) {
        COD_RAISE(static_cast<CodError>(code * 100), "e%d", code);
    }
    EXPECT_EQ(codGetErrorStackDepth(), 4u);
    EXPECT_EQ(codGetErrorCode(), 500u);
    EXPECT_EQ(codGetBottomError(), 100u);
    EXPECT_STREQ(codGetErrorMsg2(), "ZOR-00500 e5; ZOR-00300 e3; ZOR-00200 e2; ZOR-00100 e1");
    // A sixth error keeps the same room: the fourth entry's offset never moves.
    CodUint32 fourthOffset = codGetSpecifiedError(3)->offset;
    COD_RAISE(600, "a much longer message for the sixth error");
    EXPECT_EQ(codGetSpecifiedError(3)->offset, fourthOffset);
    EXPECT_STREQ(codGetLastErrorMsg(), "a much longer message for the sixth error");
    EXPECT_EQ(codGetSpecifiedError(4), nullptr);
}

TEST_F(ErrorRecordTest, LongFirstMessageLeavesOnlyTheNulByte)
{
    std::string big(9000, 'm');
    COD_RAISE(1, "%s", big.c_str());
    // The buffer has 8192 bytes, so 8191 of the 9000 characters stay and the last byte holds the
    // terminator.
    EXPECT_EQ(strlen(codGetLastErrorMsg()), 8191u);
    EXPECT_EQ(codGetCurErrMsgBufSize(), 8192u);
    COD_RAISE(3, "second");
    EXPECT_STREQ(codGetLastErrorMsg(), "");
    EXPECT_EQ(codGetSpecifiedError(1)->offset, 8191u);
    // The size is what remains from the newest entry's offset: 8192 - 0 after the first raise,
    // 8192 - 8191 = 1 after the second.
    EXPECT_EQ(codGetCurErrMsgBufSize(), 1u);
    // The chain is cut at the buffer's end, still terminated.
    const CodChar* chain = codGetErrorMsg2();
    EXPECT_EQ(strlen(chain), 8191u);
    // The newest message is empty, so the separator follows its code directly. The 12 characters
    // here and the 10 of "ZOR-00001 " leave room for 8169 of the m's in the chain.
    EXPECT_EQ(std::string(chain, 12), "ZOR-00003 ; ");
}

TEST_F(ErrorRecordTest, CleanCurErrorPopsOrClears)
{
    COD_RAISE(7, "one");
    // With a single entry, dropping the newest one amounts to a full clear, code included.
    codCleanCurError();
    EXPECT_EQ(codGetErrorCode(), 0u);
    EXPECT_EQ(codGetErrorStackDepth(), 0u);

    COD_RAISE(11, "a");
    COD_RAISE(12, "b");
    COD_RAISE(13, "c");
    codCleanCurError();
    EXPECT_EQ(codGetErrorStackDepth(), 2u);
    // After the pop the current code must come from the entry below, not from the one removed.
    EXPECT_EQ(codGetErrorCode(), 12u);
    EXPECT_STREQ(codGetErrorMsg2(), "ZOR-00012 b; ZOR-00011 a");
}

TEST_F(ErrorRecordTest, CleanErrorKeepsFileLineAndEntries)
{
    // This is a position in the text being processed. It is separate from the C++ file and line of
    // the raise, which codGetErrorLine and codGetErrorFile return.
    codSetPos(CodTextPos{3, 4, 5});
    COD_RAISE(8, "x");
    // Saved before the clean so that the test does not depend on the line number of the raise.
    CodUint32 line = codGetErrorLine();
    codCleanError();
    EXPECT_EQ(codGetErrorCode(), 0u);
    EXPECT_EQ(codGetErrorPos().line, 0u);
    EXPECT_EQ(codGetErrorLine(), line);
    EXPECT_STREQ(codGetErrorFile(), "error_base_test.cpp");
    EXPECT_STREQ(codGetErrorMsg(), "");
}

TEST_F(ErrorRecordTest, IgnoreErrorFreezesTheRecord)
{
    COD_RAISE(20, "kept");
    codSetIgnoreError();
    COD_RAISE(21, "dropped");
    codSetErrorCode(22);
    EXPECT_EQ(codGetErrorCode(), 20u);
    EXPECT_EQ(codGetErrorStackDepth(), 1u);
    // Both ways of cleaning are blocked too, so an error recorded before the switch was set stays
    // readable.
    codCleanError();
    codCleanCurError();
    EXPECT_EQ(codGetErrorCode(), 20u);
    codUnsetIgnoreError();
    EXPECT_STREQ(codGetErrorMsg2(), "ZOR-00020 kept");
}

TEST_F(ErrorRecordTest, SetErrorKeepsPositionAndErrno)
{
    codSetPos(CodTextPos{2, 9, 14});
    // Set directly before the raise, because the record takes errno as its system error. The raise
    // must also leave errno itself untouched for the caller.
    errno = ENOENT;
    COD_RAISE(301, "file");
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(codGetSysErr(), static_cast<CodUint32>(ENOENT));
    EXPECT_EQ(codGetSpecifiedError(0)->sysErr, static_cast<CodUint32>(ENOENT));
    // The 9 is the second member of the position set above, so the raise has not overwritten it.
    EXPECT_EQ(codGetErrorPos().column, 9u);
}

TEST_F(ErrorRecordTest, SetErrorCodePushesEmptyMessage)
{
    COD_RAISE(30, "first");
    codSetErrorCode(31);
    EXPECT_EQ(codGetErrorCode(), 31u);
    EXPECT_STREQ(codGetLastErrorMsg(), "");
    COD_RAISE(32, "third");
    // The entry pushed by code alone keeps its place in the chain, with nothing between its code
    // and the separator.
    EXPECT_STREQ(codGetErrorMsg2(), "ZOR-00032 third; ZOR-00031 ; ZOR-00030 first");
}

TEST_F(ErrorRecordTest, SetErrorMsgPushesSavedError)
{
    // A null argument is ignored and pushes nothing.
    codSetErrorMsg(nullptr);
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
    CodErrorMsg saved{};
    saved.code = 404;
    memset(saved.message, 'z', sizeof(saved.message));  // unterminated on purpose
    codSetErrorMsg(&saved);
    // The terminator is written into the caller's own struct, so codSetErrorMsg changes its
    // argument; 1023 of the z's remain.
    EXPECT_EQ(saved.message[1023], '\0');
    EXPECT_EQ(codGetErrorCode(), 404u);
    EXPECT_EQ(strlen(codGetLastErrorMsg()), 1023u);
}

TEST_F(ErrorRecordTest, SoRaisedMarksNewestEntry)
{
    codSetErrorSoRaised();  // empty stack: nothing
    COD_RAISE(40, "a");
    codSetErrorSoRaised();
    EXPECT_TRUE(codGetSpecifiedError(0)->soRaised);
    COD_RAISE(41, "b");
    // The mark belongs to one entry: a later raise, here index 1, starts without it.
    EXPECT_FALSE(codGetSpecifiedError(1)->soRaised);
}

TEST_F(ErrorRecordTest, OperPosFollowsTag)
{
    struct Case {
        int tag;
        CodUint32 expectLine;
    } cases[] = {{OPER_ERROR_LEFT, 1}, {OPER_ERROR_MIDDLE, 2}, {OPER_ERROR_RIGHT, 3}, {0, 3}};
    for (const auto& c : cases) {
        codSetOperTag(static_cast<CodOperErrorTag>(c.tag));
        codSetOperPos(CodTextPos{1, 0, 0}, CodTextPos{2, 0, 0}, CodTextPos{3, 0, 0});
        EXPECT_EQ(codGetErrorPos().line, c.expectLine) << "tag " << c.tag;
    }
    // The fixture does not reset the tag, so the test must do it or later tests would inherit it.
    codSetOperTag(static_cast<CodOperErrorTag>(0));
}

TEST_F(ErrorRecordTest, SaveAndRestoreWholeError)
{
    COD_RAISE(50, "first");
    COD_RAISE(51, "second");
    // The explicit length matters: the buffer holds several terminated messages, and a copy up to
    // the first NUL would lose "second".
    std::string saved(codGetOriginErrMsg(), COD_ERROR_MSG_BUF_SIZE);
    CodError code = codGetErrorCode();
    CodUint32 depth = codGetErrorStackDepth();
    CodTextPos pos = codGetErrorPos();
    codCleanError();
    // Zeroing the buffer proves that the text read at the end comes from the saved copy and not
    // from leftovers.
    std::string zeros(COD_ERROR_MSG_BUF_SIZE, '\0');
    codSetOriginErrMsg(zeros.data());
    EXPECT_STREQ(codGetErrorMsg2(), "");
    codSetOriginErrMsg(saved.data());
    // Just the newest code, the depth and the position are handed back. The older code 50 shows up
    // again because codCleanError left the entries in place.
    codRestoreError(code, depth, pos);
    EXPECT_EQ(codGetErrorCode(), 51u);
    EXPECT_STREQ(codGetErrorMsg2(), "ZOR-00051 second; ZOR-00050 first");
}

TEST_F(ErrorRecordTest, ErrorFileBaseName)
{
    // The name is what follows the last slash, so a path ending in a slash gives an empty string.
    struct Case {
        const char* file;
        const char* expected;
    } cases[] = {{"/a/b/c/oxi_x.cpp", "oxi_x.cpp"}, {"oxi_y.cpp", "oxi_y.cpp"}, {"/dir/", ""}, {"", ""}};
    for (const auto& c : cases) {
        codSetError(c.file, 1, "f", 1, "m");
        EXPECT_STREQ(codGetErrorFile(), c.expected) << c.file;
    }
    // The field is set by hand to cover a record without a file, which must read as an empty
    // string and not as null.
    gErrorInfo.file = nullptr;
    EXPECT_STREQ(codGetErrorFile(), "");
}

TEST_F(ErrorRecordTest, Quoting)
{
    std::string big(2000, 'q');
    CodText t{big.data(), 2000, 0};
    const CodChar* quoted = codErrT2SWithDoubleQuotes(&t);
    // Both quotes count towards the 1023 characters, so 1021 q's remain and the closing quote is
    // not cut off.
    ASSERT_EQ(strlen(quoted), 1023u);
    EXPECT_EQ(quoted[0], '"');
    EXPECT_EQ(quoted[1022], '"');
    EXPECT_EQ(strlen(codErrT2S(&t)), 1023u);

    // Both texts are unterminated views into one array, so the right result depends on the length
    // being respected.
    char abc[] = "abcdef";
    CodText a{abc, 3, 0};
    CodText b{abc + 3, 3, 0};
    CodText empty{nullptr, 0, 0};
    const CodChar* qa = codErrT2S(&a);
    // The Ex variant writes to a second buffer, so two texts can be converted for one message
    // without the later call overwriting the earlier result.
    const CodChar* qb = codErrT2SEx(&b);
    EXPECT_STREQ(qa, "abc");
    EXPECT_STREQ(qb, "def");
    EXPECT_EQ(qa, codGetErrT2SBuf());
    EXPECT_EQ(qb, codGetErrT2SExBuf());
    EXPECT_STREQ(codErrT2S(&empty), "");
    // An empty text gets no quotes at all, not an empty pair.
    EXPECT_STREQ(codErrT2SWithDoubleQuotes(&empty), "");
    EXPECT_STREQ(codErrT2SWithDoubleQuotes(&a), "\"abc\"");
}

TEST_F(ErrorRecordTest, SysErrDesc)
{
    // The expected wording is that of the Linux C library, where ENOENT is 2.
    EXPECT_EQ(std::string(codSysErrDesc(ENOENT)), "errno 2, error message \"No such file or directory\"");
}

TEST_F(ErrorRecordTest, GuardErrorCode)
{
    COD_RAISE(313, "open failed");
    // An error that is already recorded must be left alone. The guard acts when the code is still
    // 0, as the second half shows.
    guardErrorCode();
    EXPECT_EQ(codGetErrorCode(), 313u);
    EXPECT_EQ(codGetErrorStackDepth(), 1u);

    codCleanError();
    guardErrorCode();
    EXPECT_EQ(codGetErrorCode(), 2u);
    EXPECT_STREQ(codGetErrorMsg2(), "ZOR-00002 internal error: error code unset");
}

// Serves both ways: the hooks add to the counters and the dump, and they read needCore and the two
// results to decide what to return.
struct HookLog {
    int traceDumps = 0;
    int panics = 0;
    int interErrors = 0;
    bool needCore = false;
    CodResult traceResult = 0;
    CodResult prepareResult = 0;
    std::string dump;
};
// Global because the hooks are captureless lambdas and cannot carry a test's state.
HookLog gHookLog;

CodDiagHooks makeHooks()
{
    CodDiagHooks h{};
    h.traceDumpSqlContext = [] {
        gHookLog.traceDumps++;
        // A failing trace hook raises an error of its own, which lets the test check that this
        // error does not stay in the record.
        if (gHookLog.traceResult != 0) {
            COD_RAISE(301, "trace file unavailable");
        }
        return gHookLog.traceResult;
    };
    h.interErrorNeedCoredump = [] { return static_cast<CodBool>(gHookLog.needCore); };
    h.panic = [](const CodChar*, CodInt32, const CodChar*) { gHookLog.panics++; };
    h.interErrorPrepare = [] { return gHookLog.prepareResult; };
    h.interError = [](const CodChar*, CodInt32, const CodChar*) { gHookLog.interErrors++; };
    h.writeDump = [](const CodChar* text) { gHookLog.dump += text; };
    return h;
}

TEST_F(ErrorRecordTest, GuardErrorCodeAsksTheDiagnostics)
{
    // Static because codSetDiagHooks is given its address, and TearDown takes the hooks out only
    // after the test body's locals are gone.
    static const CodDiagHooks hooks = makeHooks();
    codSetDiagHooks(&hooks);

    struct Case {
        bool needCore;
        CodResult traceResult;
        CodResult prepareResult;
        int panics, interErrors;
    } cases[] = {
        {false, 0, 0, 0, 1},   // internal-error dump
        {false, 0, -1, 0, 0},  // flood control said no
        {true, 0, 0, 1, 0},    // core dump demanded
        {false, -1, 0, 0, 1},  // the trace dump failed: its error is dropped
    };
    for (const auto& c : cases) {
        // The reset comes before the settings, since it would otherwise wipe them.
        gHookLog = HookLog{};
        gHookLog.needCore = c.needCore;
        gHookLog.traceResult = c.traceResult;
        gHookLog.prepareResult = c.prepareResult;
        codCleanError();
        guardErrorCode();
        EXPECT_EQ(gHookLog.traceDumps, 1);
        EXPECT_EQ(gHookLog.panics, c.panics);
        EXPECT_EQ(gHookLog.interErrors, c.interErrors);
        // The same text is expected in each case, so the 301 raised by the failing trace hook must
        // be gone.
        EXPECT_STREQ(codGetErrorMsg2(), "ZOR-00002 internal error: error code unset");
    }

    // The hooks installed above are still active here, and writeDump gathers its text in the fresh
    // log.
    gHookLog = HookLog{};
    codCleanError();
    COD_RAISE(5, "invalid %s type: %u", "data", 77u);
    panicDumpErrorcode();
    EXPECT_EQ(gHookLog.dump, "error msg ZOR-00005 invalid data type: 77\n");
}

TEST_F(ErrorRecordTest, RecordIsPerThread)
{
    COD_RAISE(60, "main thread");
    std::thread other([] {
        EXPECT_EQ(codGetErrorCode(), 0u);
        EXPECT_EQ(codGetErrorStackDepth(), 0u);
        COD_RAISE(61, "other thread");
    });
    // Joining first makes sure that 61 has been recorded before the main thread's chain is read.
    other.join();
    EXPECT_STREQ(codGetErrorMsg2(), "ZOR-00060 main thread");
}

struct DebugCapture {
    int calls = 0;
    CodLogLevel level{};
    CodInt32 code = 0;
    std::string func;
    std::string text;
};
// Global because the log callback is a plain function with no argument for user data.
DebugCapture gDebug;

void captureLog(CodLogLevel level, CodInt32 errcode, const CodChar*, const CodChar* funcName, CodInt32,
                const CodChar* fmt, ...)
{
    gDebug.calls++;
    gDebug.level = level;
    gDebug.code = errcode;
    gDebug.func = funcName;
    va_list ap;
    va_start(ap, fmt);
    // A longer message would be cut to 255 characters, which is ample for the text used here.
    char buf[256];
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    gDebug.text = buf;
}

TEST_F(ErrorRecordTest, DebugLevelLogsEveryRecordedError)
{
    // The fixture restores neither the log level nor the callback, so the test saves the level and
    // puts both back at its end.
    CodLogLevel oldLevel = codGetLogLevel();
    codSetLogCallback(captureLog);
    gDebug = DebugCapture{};
    COD_RAISE(70, "quiet at level ERROR");
    EXPECT_EQ(gDebug.calls, 0);
    codSetLogLevel(COD_LOG_LEVEL_DEBUG);
    // The function name is passed by hand, so the callback can be checked against a fixed string.
    COD_RAISE_IN("someFunction", 71, "seen %d", 1);
    EXPECT_EQ(gDebug.calls, 1);
    EXPECT_EQ(gDebug.level, COD_LOG_LEVEL_DEBUG);
    EXPECT_EQ(gDebug.code, 71);
    EXPECT_EQ(gDebug.func, "someFunction");
    EXPECT_EQ(gDebug.text, "seen 1");
    codSetLogLevel(oldLevel);
    codResetLogCallback();
}

}  // namespace
