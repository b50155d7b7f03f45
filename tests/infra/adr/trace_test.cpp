// Trace files: the writer's pieces, size limit and rotation, session trace names, the head and
// dump sections, identifiers, the SQL-context dump, the folder limit and the trace signal.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "infra/adr/diag_fixture.h"
#include "error/oxi_oxs_errors.h"

namespace {

namespace fs = std::filesystem;

using TraceTest = DiagTest;

// The writer names a session's file after the server, the date and the session id. The tests add
// ".trc", "_abc" or a rotation number such as "_6" to this base to find the files they expect.
const std::string kSession7 = "zorveldb_20240305_7";

// A third argument of 1000 is too small to share among several files, so rotation stays off and
// the value itself becomes the size limit. Past the limit the writer closes itself to further text
// and does not merely skip pieces that don't fit. The finished file has 909 bytes of text and a
// 55-byte limit line, 964 in all, so "y" and its newline would still fit below 1000 and is dropped
// all the same.
TEST_F(TraceTest, LimitedWriterWritesTheLimitLineOnceAndDropsTheRest)
{
    ScopedWriter s;
    ASSERT_EQ(oxiInitTraceEventsFile(7, nullptr, 1000, 0, &s.w), 0) << codGetLastErrorMsg();
    EXPECT_EQ(s.w.allowRotate, COD_FALSE);
    EXPECT_EQ(s.w.maxFileSize, 1000);
    std::string line(100, 'x');
    for (int i = 0; i < 15; i++) {
        s.put(line);
    }
    s.put("y");  // small enough by itself, still dropped
    // Text waits in the writer's buffer, so the file can be compared only after the close has
    // written it out.
    oxiTraceCloseLog(&s.w);
    // Nine pieces of 101 bytes fit; the tenth would reach 1000.
    std::string expected;
    for (int i = 0; i < 9; i++) {
        expected += line + "\n";
    }
    expected += "****** Trace file size is limited to 1000 BYTES ******\n";
    EXPECT_EQ(readAll(trace(kSession7 + ".trc")), expected);
}

// The cut counts characters, not bytes. 3000 ASCII letters give pieces of 1024, 1024 and 952,
// while 1500 two-byte characters give 1024 and 476, which is 2048 and 952 bytes, so no character
// is split between two pieces.
TEST_F(TraceTest, LongTextIsCutIntoPiecesOf1024Characters)
{
    struct Case {
        std::string text;
        bool notNewLine;
        std::string expected;
    };
    std::string ascii(3000, 'a');
    std::string wide;
    for (int i = 0; i < 1500; i++) {
        wide += "\xC3\xA9";  // two bytes each
    }
    const Case cases[] = {
        {ascii, false, std::string(1024, 'a') + "\n" + std::string(1024, 'a') + "\n" + std::string(952, 'a') + "\n"},
        {ascii, true, ascii},
        {wide, false, wide.substr(0, 2048) + "\n" + wide.substr(2048) + "\n"},
    };
    for (const Case& c : cases) {
        // Every case writes to the same session file, so the previous case's text has to go before
        // the whole content is compared.
        fs::remove(trace(kSession7 + ".trc"));
        ScopedWriter s;
        ASSERT_EQ(oxiInitTraceEventsFile(7, nullptr, 0, 0, &s.w), 0);
        s.w.notNewLine = c.notNewLine ? COD_TRUE : COD_FALSE;
        s.put(c.text);
        // fileSize counts one byte for a newline per piece even when notNewLine keeps it out of
        // the file. The three cases give 3003, 3003 and 3002, though the second file holds only
        // 3000 bytes. Code that reads fileSize as the exact length on disk would be wrong in that
        // mode.
        EXPECT_EQ(s.w.fileSize, static_cast<CodInt64>(c.expected.size() + (c.notNewLine ? 3 : 0)));
        oxiTraceCloseLog(&s.w);
        EXPECT_EQ(readAll(trace(kSession7 + ".trc")), c.expected);
    }
}

// Rotation renames the current file to the base name with the next number and starts a new one
// under the base name. Five files remain at most: number 1, the three newest numbers and the
// current file. That is why a 100 MiB allowance gives each file a fifth, 20971520 bytes.
TEST_F(TraceTest, RotationKeepsTheFirstAndTheThreeNewestFiles)
{
    ScopedWriter s;
    ASSERT_EQ(oxiInitTraceEventsFile(7, nullptr, 100ull << 20, 0, &s.w), 0);
    EXPECT_EQ(s.w.allowRotate, COD_TRUE);
    EXPECT_EQ(s.w.maxFileSize, 20971520);
    // The same rule on a small file, so that six rotations cost little.
    s.w.maxFileSize = 300;
    std::string piece(99, 'r');
    // fileIndex is the number the current file will get at its next rename, so it reaches 7 once
    // "_6" exists. The piece that triggers the sixth rotation goes to the new file, which is why
    // the last file holds one piece ahead of "last".
    while (s.w.fileIndex < 7) {
        s.put(piece);
    }
    s.put("last");
    oxiTraceCloseLog(&s.w);
    std::string base = trace(kSession7);
    // From index 6 on, a rotation to index n removes number n - 4: reaching 6 removes 2 and
    // reaching 7 removes 3. Number 1 is never chosen, so the start of the trace survives.
    for (int i : {1, 4, 5, 6}) {
        EXPECT_TRUE(fs::exists(base + "_" + std::to_string(i) + ".trc")) << i;
    }
    for (int i : {2, 3, 7}) {
        EXPECT_FALSE(fs::exists(base + "_" + std::to_string(i) + ".trc")) << i;
    }
    EXPECT_EQ(readAll(base + ".trc"), "Trace file " + base + ".trc\n****** Trace continued from file  " + base +
                                          "_6.trc ******\n" + piece + "\nlast\n");
}

// Files the folder limit or an administrator removed meanwhile: rotation goes on, no text is lost
// and the writer's caller is left no error.
TEST_F(TraceTest, RotationGoesOnWhenItsFilesWereRemoved)
{
    ScopedWriter s;
    ASSERT_EQ(oxiInitTraceEventsFile(7, nullptr, 100ull << 20, 0, &s.w), 0);
    s.w.maxFileSize = 300;
    std::string base = trace(kSession7);
    // 299 bytes: each rotates whatever the file already holds.
    std::string first = "first:" + std::string(293, 'f');
    // With its newline each text makes 300 bytes. The current file already holds something, so the
    // sum passes the limit of 300 and one put means exactly one rotation.
    std::string second = "second:" + std::string(292, 's');
    while (s.w.fileIndex < 5) {
        s.put(std::string(99, 'r'));
    }
    // The rotation that takes the index to 6 removes index 2.
    fs::remove(base + "_2.trc");
    s.put(first);
    ASSERT_EQ(s.w.fileIndex, 6u);
    EXPECT_EQ(codGetErrorCode(), 0) << codGetLastErrorMsg();
    // This writes the buffer out without closing, so the file can be read while the writer stays
    // usable for the next rotation.
    oxiWriteTraceCache(&s.w);
    std::string current = readAll(base + ".trc");
    // Only the end is compared, because the new file starts with its own heading lines. The extra
    // 1 is the newline after the text.
    EXPECT_EQ(current.substr(current.size() - first.size() - 1), first + "\n");
    // The current file is gone when the next rotation would rename it.
    fs::remove(base + ".trc");
    // The writer still has the deleted file open, but its name is gone and the rename finds
    // nothing. The index must advance all the same and the new text must start a fresh file.
    s.put(second);
    ASSERT_EQ(s.w.fileIndex, 7u);
    EXPECT_EQ(codGetErrorCode(), 0) << codGetLastErrorMsg();
    oxiTraceCloseLog(&s.w);
    // The heading names "_6" as the file before this one, although the rename had no file to turn
    // into "_6".
    EXPECT_EQ(readAll(base + ".trc"), "Trace file " + base + ".trc\n****** Trace continued from file  " + base +
                                          "_6.trc ******\n" + second + "\n");
    // The failed rename does not stop the clean-up that belongs to the same rotation: number 3
    // goes and number 1 stays.
    EXPECT_FALSE(fs::exists(base + "_3.trc"));
    EXPECT_TRUE(fs::exists(base + "_1.trc"));
}

// The head shows its time argument cut to milliseconds, not rounded: 045678 microseconds print as
// .045. Each dump section then carries the current time, a type and the optional lines that apply
// to it.
TEST_F(TraceTest, HeadAndDumpSections)
{
    ScopedWriter s;
    ASSERT_EQ(oxiInitTraceEventsFile(7, nullptr, 0, 0, &s.w), 0);
    // 2023-11-02 08:09:10.045678, taken as it is.
    oxiTraceLogFileHead(1698912550045678LL, 7, &s.w);
    // The dump text brings its own line breaks, so from here on the writer must not add one after
    // each piece.
    s.w.notNewLine = COD_TRUE;
    // The executing session id is kept in the shared trace file record, not in the writer. Only
    // the stack section prints it; the SQL context section that follows leaves it out.
    oxiGetTraceFile()->execSid = 12;
    trcWriteDumpInfo(&s.w, DUMP_BACK_TRACE, 4096);
    // TRACE_NO_SIZE leaves out the size line instead of printing the marker as a number.
    trcWriteDumpInfo(&s.w, DUMP_SQL_CONTEXT, TRACE_NO_SIZE);
    // A value outside the named types still produces a section, with a fixed text for its type.
    trcWriteDumpInfo(&s.w, static_cast<DumpType>(9), TRACE_NO_SIZE);
    oxiTraceCloseLog(&s.w);
    // This puts the shared record back to its idle values, so the 12 set above does not leak into
    // later dumps.
    trcRelease();
    std::string base = trace(kSession7);
    EXPECT_EQ(readAll(base + ".trc"), "Trace file " + base + ".trc\n"
                                      "ZorvelDB Server Release r63ed2o4r6\n"
                                      "Session ID: 7  (2023-11-02 08:09:10.045)\n"
                                      "\n"
                                      "*** 2024-03-05 14:07:09.123\n"
                                      "dump type : stack of this session\n"
                                      "exec session id : 12\n"
                                      "size : 4096bytes\n"
                                      "\n"
                                      "*** 2024-03-05 14:07:09.123\n"
                                      "dump type : sql context\n"
                                      "\n"
                                      "*** 2024-03-05 14:07:09.123\n"
                                      "dump type : unknown dump type\n"
                                      "\n");
}

// The length limit is inclusive: 32 characters pass and 33 fail. An empty identifier is accepted
// and means no suffix. Letters are ASCII only, so the two bytes of an accented character are
// refused, and so is the slash in "../etc".
TEST_F(TraceTest, IdentifiersAreCheckedAndNameTheFile)
{
    struct Case {
        std::string value;
        const char* reason;  // null: accepted
    };
    const Case cases[] = {
        {"", nullptr},
        {std::string(32, 'a'), nullptr},
        {"Ab9_.-z", nullptr},
        {std::string(33, 'a'), "the specified trace filename is too long"},
        {"a b", "can only contain [0-9a-zA-Z_.-]"},
        {"../etc", "can only contain [0-9a-zA-Z_.-]"},
        {"\xC3\xA9", "can only contain [0-9a-zA-Z_.-]"},
    };
    for (const Case& c : cases) {
        // Without this, the error of the previous case could satisfy the checks of the next one.
        codCleanError();
        CodText t = {const_cast<CodChar*>(c.value.data()), static_cast<CodUint32>(c.value.size()), 0};
        if (c.reason == nullptr) {
            EXPECT_EQ(trcCheckIdentifier("TRACEFILE_IDENTIFIER", &t), 0) << c.value;
            continue;
        }
        EXPECT_EQ(trcCheckIdentifier("TRACEFILE_IDENTIFIER", &t), -1) << c.value;
        EXPECT_EQ(codGetErrorCode(), ERR_OXS_PARAM_INVALID_VALUE);
        EXPECT_EQ(std::string(codGetLastErrorMsg()),
                  std::string("the value of parameter TRACEFILE_IDENTIFIER is invalid, ") + c.reason);
    }

    ScopedWriter s;
    CodText id = {const_cast<CodChar*>("abc"), 3, 0};
    ASSERT_EQ(oxiInitTraceEventsFile(7, &id, 0, 0, &s.w), 0);
    // logPath holds the path without ".trc".
    EXPECT_EQ(std::string(s.w.file.logPath), trace(kSession7 + "_abc"));
    // A bad identifier never reaches a path.
    CodText bad = {const_cast<CodChar*>("../../x"), 7, 0};
    // Opening checks the identifier again by itself, and the caller sees a general format error
    // instead of the parameter message. The handle ends as -1, so the writer has no file to write
    // to.
    EXPECT_EQ(oxiInitTraceEventsFile(7, &bad, 0, 0, &s.w), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_PL_INTERNAL_ERROR);
    EXPECT_EQ(std::string(codGetLastErrorMsg()), "PL/SQL internal error: build trace events file format fail");
    EXPECT_EQ(s.w.file.handle, -1);
}

// Closing trims the folder to two thirds of its limit, not just below it, which leaves room for
// later traces. Six old files make 24576 bytes and the bound is 2 * (12288 / 3) = 8192, so at
// least four of them have to go.
TEST_F(TraceTest, ClosingKeepsTheFolderUnderItsLimit)
{
    for (int i = 0; i < 6; i++) {
        dir_.write("trace/old_" + std::to_string(i) + ".trc", std::string(4096, 'o'));
    }
    ScopedWriter s;
    ASSERT_EQ(oxiInitTraceEventsFile(7, nullptr, 0, 12288, &s.w), 0);
    s.put("x");
    oxiTraceCloseLog(&s.w);
    CodInt64 total = 0;
    ASSERT_EQ(getDirTotalSize((dir_ / "trace").c_str(), &total), 0);
    EXPECT_LE(total, 2 * (12288 / 3));
}

TEST_F(TraceTest, OpenFileAppendsUnderTheTraceFolder)
{
    FILE* f = nullptr;
    // Whatever the umask, a trace is not readable by others.
    mode_t oldMask = umask(0);
    CodResult rc = trcOpenFile(path_.data(), const_cast<CodChar*>("dl"), &f);
    umask(oldMask);
    ASSERT_EQ(rc, 0);
    struct stat st;
    ASSERT_EQ(stat(trace("dl.trc").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    fputs("one\n", f);
    fclose(f);
    // A second open of the same name must add to the file and not empty it.
    ASSERT_EQ(trcOpenFile(path_.data(), const_cast<CodChar*>("dl"), &f), 0);
    fputs("two\n", f);
    fclose(f);
    EXPECT_EQ(readAll(trace("dl.trc")), "one\ntwo\n");
    // A base folder that does not exist is an error; the open does not create it.
    std::string missing = dir_ / "none";
    EXPECT_EQ(trcOpenFile(missing.data(), const_cast<CodChar*>("dl"), &f), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_OPEN_FILE);
}

TEST_F(TraceTest, OpenFileKeepsALongNameWhole)
{
    // Folder and name together pass the writer's name buffers; the file must still be the one named.
    std::string prefix(250, 'p');
    ASSERT_GT(path_.size() + prefix.size(), 256u);
    FILE* f = nullptr;
    ASSERT_EQ(trcOpenFile(path_.data(), prefix.data(), &f), 0) << codGetLastErrorMsg();
    fputs("long\n", f);
    fclose(f);
    EXPECT_EQ(readAll(trace(prefix + ".trc")), "long\n");
    // Listing the folder also catches a shortened name, which a check for the expected file alone
    // would not reveal.
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_ / "trace")) {
        names.push_back(e.path().filename());
    }
    EXPECT_EQ(names, std::vector<std::string>{prefix + ".trc"});
}

// The callback is a plain function without a context argument, so the test passes it the session
// id through this global.
CodUint16 gSqlSession = 9;
CodUint16 sessionOf(CodUint32, CodBool isTrace)
{
    EXPECT_EQ(isTrace, COD_TRUE);
    return gSqlSession;
}

void dumpSql(TraceLogFile* traceLog, CodUint16 sid, CodChar* sqlBuf)
{
    // The line brings its own newline. The blank line after it in the expected text comes from the
    // code under test.
    std::string line = "sid " + std::to_string(sid) + ": " + sqlBuf + "\n";
    CodText t = {line.data(), static_cast<CodUint32>(line.size()), 0};
    oxiTraceLog(traceLog, &t);
}

TEST_F(TraceTest, SqlContextGoesToTheSessionsTrace)
{
    BbxManager* m = bbxGetManger();
    char sql[] = "select 1";
    m->getSessionId = sessionOf;
    m->dumpHandler = dumpSql;
    m->sqlBuf = sql;
    // With 65535 as the session the call still returns 0, and session 9 has no file yet. The text
    // compared at the end therefore comes from the second call alone.
    gSqlSession = 65535;
    EXPECT_EQ(trcDumpSqlContext(), 0);
    EXPECT_FALSE(fs::exists(trace("zorveldb_20240305_9.trc")));
    gSqlSession = 9;
    EXPECT_EQ(trcDumpSqlContext(), 0);
    // The manager is shared by the whole process and sqlBuf points at a local array, so the
    // pointers must be cleared before this function returns.
    m->getSessionId = nullptr;
    m->dumpHandler = nullptr;
    m->sqlBuf = nullptr;
    EXPECT_EQ(readAll(trace("zorveldb_20240305_9.trc")),
              "*** 2024-03-05 14:07:09.123\ndump type : sql context\n\nsid 9: select 1\n\n");
}

TEST_F(TraceTest, NothingIsWrittenWithoutARepositoryPath)
{
    AdrManager* adr = oxiGetAdrManager();
    // A full copy is needed, because clearing the first byte below cuts the shared path, and later
    // tests depend on it being put back.
    std::string saved = adr->adrPath;
    adr->adrPath[0] = '\0';
    ScopedWriter s;
    EXPECT_EQ(oxiInitTraceEventsFile(7, nullptr, 0, 0, &s.w), -1);
    EXPECT_EQ(s.w.file.handle, -1);
    // Each way into the dump code has to refuse by itself. The last check confirms that none of
    // them created the black box folder before failing.
    EXPECT_EQ(bbxPrepare(COD_TRUE), -1);
    EXPECT_EQ(bbxInterErrorPrepare(), -1);
    EXPECT_EQ(bbxGetDumpFile(), nullptr);
    snprintf(adr->adrPath, sizeof(adr->adrPath), "%s", saved.c_str());
    EXPECT_FALSE(fs::exists(dir_ / "blackbox"));
}

// ---- the trace signal ----

void traceSignal(int)
{
    trcHandleSignal();
}

CodUint32 ownTid()
{
    // This is the kernel's thread id, the kind of number a signal to a single thread needs, and
    // not the pthread handle.
    return static_cast<CodUint32>(syscall(SYS_gettid));
}

// The request is data in the shared trace file record, and the signal only tells a thread to look
// at it. The thread dumps if the record names it and the status is TRACE_START, then sets
// TRACE_STOP to report that it is done.
TEST_F(TraceTest, TraceSignalWritesTheStackOfTheNamedThreadOnly)
{
    struct sigaction sa = {};
    struct sigaction old = {};
    sa.sa_handler = traceSignal;
    sigemptyset(&sa.sa_mask);
    ASSERT_EQ(sigaction(SIGUSR2, &sa, &old), 0);

    ScopedWriter s;
    ASSERT_EQ(oxiInitTraceEventsFile(3, nullptr, 0, 0, &s.w), 0);
    s.w.notNewLine = COD_TRUE;
    // Written before the request and not flushed yet: it stays ahead of the dump.
    s.put("session line\n");
    std::atomic<CodUint32> tid{0};
    std::atomic<bool> stop{false};
    std::thread target([&] {
        tid = ownTid();
        while (!stop) {
            usleep(1000);
        }
    });
    // The id stays 0 until the thread has stored it, and a request sent earlier would have no
    // thread to reach.
    while (tid == 0) {
        usleep(1000);
    }
    TraceFile* tf = oxiGetTraceFile();
    // The record is filled under its lock and the signal goes out afterwards, so the handler finds
    // all fields set. The signal goes to the target thread whatever pid says, which lets a request
    // name one thread and wake another. trcRelease clears the record, so each request opens the
    // map anew.
    auto request = [&](CodUint32 pid, TraceStatus status) {
        spinLock(&tf->lock, SPINLOCK_TRACE_FILE);
        tf->traceLog = &s.w;
        tf->proc = fopen("/proc/self/maps", "r");
        tf->execSid = 5;
        tf->pid = pid;
        tf->status = status;
        spinUnlock(&tf->lock);
        trcSendSignal(tid, SIGUSR2);
    };
    std::string path = trace("zorveldb_20240305_3.trc");

    // Named another thread, or not started: the thread writes nothing.
    request(ownTid(), TRACE_START);
    // That nothing happens can only be waited for, so the handler gets 50 ms to do something
    // wrong.
    usleep(50000);
    EXPECT_EQ(__atomic_load_n(&tf->status, __ATOMIC_ACQUIRE), TRACE_START);
    trcRelease();
    request(tid, TRACE_STOP);
    usleep(50000);
    trcRelease();
    EXPECT_EQ(readAll(path), "");
    // "session line" and its newline are 13 bytes. They are still in the buffer, so the ignored
    // signals neither added text nor flushed any.
    EXPECT_EQ(s.w.bufferLen, 13u);

    request(tid, TRACE_START);
    // The handler runs on the other thread. The acquire load makes what it wrote before setting
    // the status visible here.
    while (__atomic_load_n(&tf->status, __ATOMIC_ACQUIRE) != TRACE_STOP) {
        usleep(1000);
    }
    trcRelease();
    EXPECT_EQ(tf->pid, TRACE_NO_THREAD);
    EXPECT_EQ(tf->execSid, TRACE_NO_THREAD);
    EXPECT_EQ(tf->proc, nullptr);
    // The thread ends before the old signal action returns, so no signal of this test can meet
    // that action.
    stop = true;
    target.join();
    sigaction(SIGUSR2, &old, nullptr);

    // The writer has not been closed. The dump itself put the waiting line and its own text into
    // the file.
    std::string text = readAll(path);
    // The fill after each title is chosen so that every banner is 108 characters wide: 36 + 19 +
    // 53 here and 36 + 17 + 55 for the end line.
    std::string begin = std::string(36, '=') + " TRACE STACK BEGIN " + std::string(53, '=') + "\n";
    std::string end = std::string(36, '=') + " TRACE STACK END " + std::string(55, '=') + "\n";
    std::string procBegin = std::string(36, '=') + " TRACE PROC BEGIN " + std::string(54, '=') + "\nDump /proc/self/maps:\n";
    std::string procEnd = std::string(36, '=') + " TRACE PROC END " + std::string(56, '=') + "\n\n";
    EXPECT_EQ(begin.size(), 109u);
    // rfind with position 0 asks whether the text starts with this string. Two blank lines follow
    // the session id because no size was given.
    EXPECT_EQ(text.rfind("session line\n"
                         "*** 2024-03-05 14:07:09.123\ndump type : stack of this session\nexec session id : 5\n\n\n" +
                             begin,
                         0),
              0u)
        << text.substr(0, 300);
    // The frames differ from build to build, so only the markers around them are looked for.
    size_t stackEnd = text.find(end);
    size_t proc = text.find(procBegin);
    ASSERT_NE(stackEnd, std::string::npos);
    ASSERT_NE(proc, std::string::npos);
    EXPECT_LT(begin.size(), stackEnd);
    EXPECT_EQ(text.compare(stackEnd + end.size(), 1, "\n"), 0);
    // The kernel gives this name to the main thread's stack in the map, so finding it shows that
    // real map lines were copied.
    EXPECT_NE(text.find("[stack]", proc), std::string::npos);  // the map itself
    EXPECT_EQ(text.size() - procEnd.size(), text.rfind(procEnd));
}

}  // namespace
