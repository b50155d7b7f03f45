// The black box: crash folders written by the fatal-signal handler in forked children (the
// test installs the handler there; the library installs none), fatal assertions, internal-error
// dumps with flood control, the backtrace filter and the place of the first assertion.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "infra/adr/diag_fixture.h"
#include "adr/oxi_blackbox_internal.h"
#include "infra/log_capture.h"

namespace {

namespace fs = std::filesystem;

// The folder names come from the diagnostic clock, to the second. While the clock stands still,
// each dump of a kind goes to the same folder, so tests that dump repeatedly remove it or expect
// it to be reused.
const char* const kCrashFolder = "blackbox/20240305_140709";
const char* const kInterFolder = "blackbox/inter_err_20240305_140709";

class BlackboxTest : public DiagTest {
protected:
    void SetUp() override
    {
        DiagTest::SetUp();
        // The manager is one object for the whole process and outlives a test. Old flood counts
        // could refuse a dump that the next test expects, and an old panic place would win over a
        // new one, since the first place is kept.
        BbxManager* m = bbxGetManger();
        memset(&m->stat, 0, sizeof(m->stat));
        m->panicPosFile = nullptr;
        // The bodies run in the child are plain function pointers and cannot capture the fixture,
        // so the folder reaches them through static members.
        gDir = path_;
        snprintf(gDirText, sizeof(gDirText), "%s", gDir.c_str());
    }
    std::string folder(const char* name) const { return dir_ / name; }

public:
    static std::string gDir;
    // The folder as a plain text, for the callbacks that run inside the signal handler.
    static char gDirText[4096];
};

std::string BlackboxTest::gDir;
char BlackboxTest::gDirText[4096];

// Joins two texts into buf without allocating: the callbacks below run inside a signal handler.
const char* joinPath(char* buf, size_t size, const char* dir, const char* name)
{
    // One byte of buf is set aside for the terminator, and the name gets what the folder leaves
    // over. With a size of 4200 and a folder of 4095 characters, 104 remain for the name; anything
    // longer is cut without notice.
    size_t d = strnlen(dir, size - 1);
    size_t n = strnlen(name, size - 1 - d);
    memcpy(buf, dir, d);
    memcpy(buf + d, name, n);
    buf[d + n] = '\0';
    return buf;
}

// Uses lstat, so a symbolic link is judged itself and not its target. The mask 07777 keeps the
// set-id and sticky bits, so an unexpected one fails the comparison. A missing file gives 0.
unsigned modeOf(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

std::vector<std::string> filesIn(const std::string& dir)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    // A directory is listed in no fixed order, so the names are sorted before they are compared
    // with the expected lists. Those lists must be written in sorted order too.
    std::sort(names.begin(), names.end());
    return names;
}

// "  rax <16 hex>    rbx ..." and the segment line, as the dump lays them out.
bool looksLikeRegisters(const std::string& text)
{
    // The names are padded to three characters ("r8 "), as in the dump, so that the hex columns
    // line up.
    const char* const names[4][4] = {
        {"rax", "rbx", "rcx", "rdx"}, {"rsi", "rdi", "rbp", "rsp"}, {"r8 ", "r9 ", "r10", "r11"}, {"r12", "r13", "r14", "r15"}};
    // Builds a pattern in which h stands for one lower-case hex digit. This works because neither
    // the heading nor any register name contains an h.
    std::string expected = "\nRegister dump:\n";
    for (const auto& row : names) {
        for (int i = 0; i < 4; i++) {
            expected += std::string(i == 0 ? "  " : "    ") + row[i] + " " + std::string(16, 'h');
        }
        expected += "\n";
    }
    for (const char* seg : {"cs", "ss", "ds", "es", "fs", "gs"}) {
        expected += std::string("  ") + seg + " hhhh";
    }
    expected += "\n";
    // Only the beginning of the text has to match, so a longer text is fine, but a shorter one
    // must be refused before the loop indexes into it.
    if (text.size() < expected.size()) {
        return false;
    }
    for (size_t i = 0; i < expected.size(); i++) {
        bool hex = (text[i] >= '0' && text[i] <= '9') || (text[i] >= 'a' && text[i] <= 'f');
        // At an h the character must be a hex digit; anywhere else it must equal the pattern
        // exactly, spaces and line feeds included.
        if (expected[i] == 'h' ? !hex : expected[i] != text[i]) {
            return false;
        }
    }
    return true;
}

// Leaves a fresh internal error in the calling thread whose place is the given file and line.
// Flood control tells errors apart by that place, so tests choose it to make two errors count as
// the same or as different.
void raiseAt(const char* file, CodUint32 line)
{
    codCleanError();
    codSetError(file, line, "f", ERR_CMM_INTERNAL_ERROR, "internal error: %s", "boom");
}

// ---- crashes in forked children ----

void fatalSignal(int sig)
{
    bbxHandleSignal(sig);
}

// Runs body in a child with the fatal-signal handler installed for SIGSEGV and for sig; the
// child's wait status. A child that hangs in the handler is ended by SIGALRM.
int inChild(void (*body)(), int sig = SIGSEGV)
{
    // Text still waiting in the stdio buffers would be copied by fork and could then appear twice.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    if (pid == 0) {
        alarm(60);
        // The children die by a signal on purpose; a core limit of 0 keeps them from leaving core
        // files.
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        struct sigaction sa;
        memset(&sa, 0, sizeof(sa));
        sa.sa_handler = fatalSignal;
        sigemptyset(&sa.sa_mask);
        // SIGSEGV is handled whatever sig is, because a fault can also come from bbxFault or from
        // inside the dump. With the default argument the second call merely repeats the first.
        sigaction(SIGSEGV, &sa, nullptr);
        sigaction(sig, &sa, nullptr);
        body();
        // Reached only when body returns, that is, when the expected crash did not happen. 99
        // passes neither the SIGSEGV check nor a check for exit code 0. _exit also keeps the child
        // from running the exit handlers of the test program.
        _exit(99);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return status;
}

// A normal exit does not count, nor does another signal: a child ended by SIGALRM after hanging
// fails here.
bool diedBySegv(int status)
{
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV;
}

std::atomic<int> gStarted{0};

void* sleeper(void*)
{
    gStarted++;
    // pause returns once a signal handler has run, so without the loop the thread could end in the
    // middle of a dump.
    for (;;) {
        pause();
    }
    return nullptr;
}

// Two more threads that wait for ever: the dump must reach them too.
void startSleepers()
{
    for (int i = 0; i < 2; i++) {
        pthread_t t;
        pthread_create(&t, nullptr, sleeper, nullptr);
    }
    // Waits until both threads really run; a crash before that could find fewer threads than the
    // test counts. The sleepers are started only in forked children, so the counter begins at 0 in
    // each of them.
    while (gStarted < 2) {
        usleep(1000);
    }
}

// Handed to bbxInit as a callback. It leaves an empty file beside the crash folder, by which the
// test sees that it was called. It keeps to open and close because it may run inside the signal
// handler.
CodResult prepared()
{
    char path[4200];
    close(open(joinPath(path, sizeof(path), BlackboxTest::gDirText, "/prepared"), O_CREAT | O_WRONLY, 0600));
    return 0;
}

// The host's hook for files of its own. It receives the crash folder as a path and must make do
// with plain system calls, as it runs during the dump.
void hostFiles(CodChar* folder)
{
    char path[4200];
    int fd = open(joinPath(path, sizeof(path), folder, "/host.txt"), O_CREAT | O_WRONLY, 0600);
    (void)write(fd, "grc", 3);
    close(fd);
}

// The visible text is 16 characters long, and 16 is the size passed to bbxInit, so the dump is
// compared without the terminating zero. gQcs is passed with size 3 for the same reason.
char gKernel[] = "KERNEL-IMAGE-123";
char gQcs[] = "QCS";

void crashWithThreads()
{
    bbxInit(gKernel, 16, prepared);
    BbxManager* m = bbxGetManger();
    m->qcsInstance = gQcs;
    m->qcsInstanceSize = 3;
    m->dumpGrc = hostFiles;
    startSleepers();
    // The fault on this thread enters the installed handler, which writes the folder and then lets
    // the process die by SIGSEGV. Everything the dump needs must be registered before this call.
    bbxFault();
}

TEST_F(BlackboxTest, FatalSignalWritesTheCrashFolderWithEveryThread)
{
    // An ASSERT, because without the crash the folder would be missing and listing it would throw.
    ASSERT_TRUE(diedBySegv(inChild(crashWithThreads)));
    std::string dir = folder(kCrashFolder);
    EXPECT_TRUE(fs::exists(dir_ / "prepared"));
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(filesIn(dir),
              (std::vector<std::string>{"host.txt", "kernel.dump", "proc.log", "qcs.dump", "trace.log"}));
    // host.txt is left out of this loop because the test's own callback makes it, not the black
    // box.
    for (const char* f : {"kernel.dump", "proc.log", "qcs.dump", "trace.log"}) {
        EXPECT_EQ(modeOf(dir + "/" + f), 0600u) << f;
    }
    EXPECT_EQ(readAll(dir + "/kernel.dump"), "KERNEL-IMAGE-123");
    EXPECT_EQ(readAll(dir + "/qcs.dump"), "QCS");

    std::string t = readAll(dir + "/trace.log");
    // rfind with position 0 can match only at the start, so this is a prefix test. It stops before
    // the errno value, which is not fixed. Signal 11 is SIGSEGV.
    EXPECT_EQ(t.rfind("Dump begin: \n"
                      "# Notice: you can use the script 'stack_convert.py' to output the line number of the stack\n"
                      "-------------Core dump trace------------\n"
                      "Database info:\n"
                      "  version: 0.1.0 Release r63ed2o4r6\n"
                      "  signal: 11, system errno = ",
                      0),
              0u)
        << t.substr(0, 400);
    EXPECT_EQ(t.find("coredump at panic"), std::string::npos);
    // The register lines: each name, then a hex field of its width.
    size_t regs = t.find("\nRegister dump:\n");
    ASSERT_NE(regs, std::string::npos);
    EXPECT_TRUE(looksLikeRegisters(t.substr(regs))) << t.substr(regs, 400);
    // Each thread once, in arrival order, each with its frames.
    size_t at = 0;
    // Three threads are expected: the crashing one and two sleepers. The search goes on from the
    // last hit, so the numbers must also appear in rising order.
    for (int k = 0; k < 3; k++) {
        std::string head = "\nThread " + std::to_string(k) + ", LWP ";
        at = t.find(head, at);
        ASSERT_NE(at, std::string::npos) << k << "\n" << t;
        at += head.size();
        size_t colon = t.find(":\n", at);
        ASSERT_NE(colon, std::string::npos);
        // The first character that is not a digit must be the colon, so the thread id is a plain
        // number. Behind ":\n" the first frame has to follow at once, numbered 0 in a field of
        // five characters.
        EXPECT_EQ(t.find_first_not_of("0123456789", at), colon);
        EXPECT_EQ(t.compare(colon + 2, 5, "  0  "), 0) << t.substr(colon, 80);
    }
    EXPECT_EQ(t.find("\nThread 3,"), std::string::npos);
    EXPECT_EQ(t.substr(t.size() - 11), "Dump end: \n");

    std::string proc = readAll(dir + "/proc.log");
    for (const char* f : {"maps", "status", "environ", "stat", "statm"}) {
        EXPECT_NE(proc.find(std::string("\n\nDump /proc/self/") + f + ":\n"), std::string::npos) << f;
    }
    // The environment's names only: never a value.
    size_t env = proc.find("Dump /proc/self/environ:\n");
    // The environment section is cut out between its own heading and the next one, because other
    // sections may contain an equals sign quite properly.
    size_t envEnd = proc.find("\n\nDump /proc/self/stat:\n");
    std::string names = proc.substr(env, envEnd - env);
    EXPECT_NE(names.find("\nPATH\n"), std::string::npos) << names;
    EXPECT_EQ(names.find('='), std::string::npos) << names;
    // Looks through the whole file, not just this section, for the value of PATH as it stands in
    // the parent, which the child inherited.
    EXPECT_EQ(proc.find(getenv("PATH")), std::string::npos);
}

void assertTwice()
{
    // Prepares the folder first, so the assertion at the end has to go on with that folder and the
    // files panicDemo has put there. The place given to bbxPanicLine comes before that of
    // codFatalAssert and is the one trace.log must show.
    ASSERT_EQ(bbxPrepare(COD_TRUE), 0);
    panicDemo(5, 6, 7);
    bbxPanicLine(const_cast<CodChar*>("src/a/first.cpp"), 10);
    codCleanError();
    codFatalAssert("src/b/second.cpp", 20, "second");
}

TEST_F(BlackboxTest, FatalAssertionKeepsItsFolderAndFirstPlace)
{
    ASSERT_TRUE(diedBySegv(inChild(assertTwice)));
    std::string dir = folder(kCrashFolder);
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"panic.log", "panic_1.dump", "panic_2.dump", "proc.log",
                                                      "trace.log"}));
    EXPECT_EQ(modeOf(dir + "/panic.log"), 0600u);
    std::string panic = readAll(dir + "/panic.log");
    // panic.log gathers what both steps wrote: the 5 from panicDemo, then the text and place of
    // the assertion. The later place appears here although the trace keeps the first.
    EXPECT_EQ(panic.rfind("dump info: 5\ndump info: second\nat src/b/second.cpp:20\nerror msg ", 0), 0u) << panic;
    // The second number, 6, is dumped as its four raw bytes, lowest first. The length 4 has to be
    // given, since the literal contains zeros and would otherwise end after one byte.
    EXPECT_EQ(readAll(dir + "/panic_1.dump"), std::string("\x06\x00\x00\x00", 4));
    EXPECT_EQ(readAll(dir + "/panic_2.dump"), std::string("\x07\x00\x00\x00", 4));
    std::string t = readAll(dir + "/trace.log");
    EXPECT_NE(t.find("\n  coredump at panic: [first.cpp:10]\n  exe: "), std::string::npos) << t.substr(0, 600);
    EXPECT_NE(t.find("\nThread 0, LWP "), std::string::npos);
}

void interErrorAfterCrashPrepare()
{
    if (bbxPrepare(COD_FALSE) != 0) {
        _exit(2);
    }
    // The exit code carries the result to the parent: 0 when the internal error was refused, 1
    // when it was accepted, and 2 when the crash folder could not even be prepared.
    _exit(bbxInterErrorPrepare() == -1 ? 0 : 1);
}

TEST_F(BlackboxTest, InternalErrorIsRefusedOnceACrashFolderIsPrepared)
{
    int status = inChild(interErrorAfterCrashPrepare);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The folder must exist, since listing a missing one would throw, but it is empty: preparing
    // makes only the folder.
    EXPECT_TRUE(filesIn(folder(kCrashFolder)).empty());
    EXPECT_FALSE(fs::exists(folder(kInterFolder)));
}

// Set in the parent before the fork and read by the thread in the child, because the body passed
// to inChild takes no arguments.
int gCrashSignal = 0;

void* crashWithSignal(void*)
{
    if (gCrashSignal == SIGFPE) {
        // A real division fault: a division by zero in C++ would be caught by the sanitizer first.
        int zero = 0;
        // Divides the 64-bit value edx:eax, here 1, by zero. The processor raises the divide
        // error, which Linux delivers as SIGFPE to this very thread. The instructions are x86
        // only.
        __asm__ volatile("xorl %%edx, %%edx\n\tmovl $1, %%eax\n\tdivl %0" : : "r"(zero) : "eax", "edx");
    } else if (gCrashSignal == SIGABRT) {
        // When a handler for SIGABRT returns, abort ends the process by SIGABRT after all. Death
        // by SIGSEGV thus shows that the handler did not return.
        abort();
    } else {
        raise(gCrashSignal);
    }
    return nullptr;
}

void crashOnAnotherThread()
{
    startSleepers();
    pthread_t t;
    pthread_create(&t, nullptr, crashWithSignal, nullptr);
    // The main thread has to stay alive and idle: with two sleepers and the crashing thread that
    // makes four threads, numbered 0 to 3 in the dump.
    for (;;) {
        pause();
    }
}

// Whatever the signal and whichever thread takes it, the dump holds every thread and the process
// ends by the fault at address 0.
TEST_F(BlackboxTest, EachFatalSignalOnAnotherThreadIsDumpedAndEndsBySegv)
{
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGABRT}) {
        SCOPED_TRACE(strsignal(sig));
        // The clock does not move between the rounds, so each signal would use the same folder.
        // Removing it makes sure the trace read below belongs to this round.
        fs::remove_all(folder("blackbox"));
        gCrashSignal = sig;
        int status = inChild(crashOnAnotherThread, sig);
        EXPECT_TRUE(diedBySegv(status)) << std::hex << status;
        std::string t = readAll(folder(kCrashFolder) + "/trace.log");
        EXPECT_NE(t.find("\n  signal: " + std::to_string(sig) + ", system errno = "), std::string::npos)
            << t.substr(0, 400);
        EXPECT_NE(t.find("\nThread 3, LWP "), std::string::npos);
        EXPECT_EQ(t.find("\nThread 4,"), std::string::npos);
        ASSERT_GE(t.size(), 11u);
        EXPECT_EQ(t.substr(t.size() - 11), "Dump end: \n");
    }
}

void crashWithoutFolder()
{
    // A plain file takes the name of the parent folder, so no crash folder can be made under it.
    // The handler still has to end the process, and the file must stay empty.
    close(open((BlackboxTest::gDir + "/blackbox").c_str(), O_CREAT | O_WRONLY, 0600));
    crashWithThreads();
}

TEST_F(BlackboxTest, CrashFolderThatCannotBeMadeStillEndsTheProcess)
{
    EXPECT_TRUE(diedBySegv(inChild(crashWithoutFolder)));
    EXPECT_TRUE(fs::is_regular_file(folder("blackbox")));
    EXPECT_EQ(readAll(folder("blackbox")), "");
}

// A log callback that crashes. It turns the first line logged inside the black box into a second
// fault, at a moment when the black box is in the middle of its own work.
void faultingLog(CodLogLevel, CodInt32, const CodChar*, const CodChar*, CodInt32, const CodChar*, ...)
{
    bbxFault();
}

// The crash folder cannot be made and the log line that says so faults: the manager lock is held.
void assertWithFaultingLog()
{
    close(open((BlackboxTest::gDir + "/blackbox").c_str(), O_CREAT | O_WRONLY, 0600));
    codSetLogCallback(faultingLog);
    codFatalAssert("src/x/assert.cpp", 2, "log faults");
}

void assertInsideInternalError()
{
    raiseAt("src/x/outer.cpp", 1);
    // A successful prepare begins the dump and keeps the manager lock until bbxInterError. Exit
    // code 3 tells a dump that never began from the case under test.
    if (bbxInterErrorPrepare() != 0) {
        _exit(3);
    }
    codFatalAssert("src/x/assert.cpp", 2, "inside");
}

void internalErrorInsideInternalError()
{
    raiseAt("src/x/outer.cpp", 1);
    if (bbxInterErrorPrepare() != 0) {
        _exit(3);
    }
    // The error of the outer dump is cleared so that guardErrorCode finds no code and raises an
    // internal error of its own, nested in the one being dumped.
    codCleanError();
    guardErrorCode();
    // The code is read before bbxInterError completes the outer dump, so it shows what the nested
    // error left behind. Exit code 4 means that it was not recorded.
    bool recorded = codGetErrorCode() == ERR_CMM_INTERNAL_ERROR;
    bbxInterError();
    _exit(recorded ? 0 : 4);
}

// A thread that comes back into the black box while it holds the manager lock must not wait for
// itself: a fault ends the process, a nested internal error is recorded without a dump.
TEST_F(BlackboxTest, ComingBackInWhileHoldingTheLockNeverHangs)
{
    struct Case {
        const char* what;
        void (*body)();
        bool segv;
    };
    const Case cases[] = {
        {"log line faults while the folder is prepared", assertWithFaultingLog, true},
        {"fatal assertion inside an internal-error dump", assertInsideInternalError, true},
        {"internal error inside an internal-error dump", internalErrorInsideInternalError, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Wiped before each case and not after it, so the folder of the last case is still there
        // for the checks below the loop.
        fs::remove_all(folder("blackbox"));
        int status = inChild(c.body);
        if (c.segv) {
            EXPECT_TRUE(diedBySegv(status)) << std::hex << status;
        } else {
            // This child has to go on living: a nested internal error may cost its own dump but
            // not the process.
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << std::hex << status;
        }
    }
    // The outer internal-error dump of the last case is whole.
    std::string t = readAll(folder(kInterFolder) + "/trace.log");
    EXPECT_NE(t.find("-----------Internal error trace---------\n"), std::string::npos) << t.substr(0, 600);
    ASSERT_GE(t.size(), 11u);
    EXPECT_EQ(t.substr(t.size() - 11), "Dump end: \n");
}

// The logger's lock, held by the crashing thread: a log line from inside the handler never returns.
pthread_mutex_t gLoggerLock = PTHREAD_MUTEX_INITIALIZER;

void lockedLog(CodLogLevel, CodInt32, const CodChar*, const CodChar*, CodInt32, const CodChar*, ...)
{
    // The mutex is a default one, so a thread that already holds it would block here for good. The
    // child would then be ended by its alarm, and the SIGSEGV check would fail.
    pthread_mutex_lock(&gLoggerLock);
    pthread_mutex_unlock(&gLoggerLock);
}

CodUint16 sessionSeven(CodUint32, CodBool)
{
    return 7;
}

// Twice the file limit used below, so the SQL text alone is enough to run into it.
char gSqlText[6000];

void dumpLongSql(TraceLogFile* t, CodUint16, CodChar*)
{
    // The last byte is the terminating zero and does not belong to the text, so the length is
    // 5999.
    CodText text = {gSqlText, sizeof(gSqlText) - 1, 0};
    oxiTraceLog(t, &text);
}

// Writes stop at 3000 bytes (a disk that fills up during the dump) while the logger is held.
void crashOnFullDiskHoldingTheLogger()
{
    memset(gSqlText, 'S', sizeof(gSqlText) - 1);
    codSetLogCallback(lockedLog);
    bbxInit(gKernel, 16, nullptr);
    BbxManager* m = bbxGetManger();
    m->getSessionId = sessionSeven;
    m->dumpHandler = dumpLongSql;
    // The default action of SIGXFSZ would kill the process at the first write past the limit. When
    // it is ignored, such a write fails with an error, which is what a full disk looks like to the
    // writer.
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {3000, 3000};
    setrlimit(RLIMIT_FSIZE, &limit);
    // Taken as the last step, since any line logged during the preparation above would block on it
    // as well.
    pthread_mutex_lock(&gLoggerLock);
    bbxFault();
}

TEST_F(BlackboxTest, WriteFailuresInsideTheHandlerNeverWaitForTheLogger)
{
    EXPECT_TRUE(diedBySegv(inChild(crashOnFullDiskHoldingTheLogger)));
    std::string t = readAll(folder(kCrashFolder) + "/trace.log");
    // The file is filled exactly to the limit: the write that crosses it is taken up to byte 3000,
    // and the handler still reaches the end of the process.
    EXPECT_EQ(t.size(), 3000u);
    EXPECT_NE(t.find("\nThread 0, Sql info:\nSSSS"), std::string::npos) << t.substr(0, 1000);
}

void faultingHostFiles(CodChar*)
{
    bbxFault();
}

// A second fault in the dumping thread (here in the host's own files, the last step) ends the
// process at once; what was written before it stays.
TEST_F(BlackboxTest, SecondFaultWhileDumpingEndsTheProcessKeepingTheFolder)
{
    // A lambda without captures converts to the plain function pointer that inChild wants.
    int status = inChild([] {
        bbxGetManger()->dumpGrc = faultingHostFiles;
        bbxInit(gKernel, 16, nullptr);
        startSleepers();
        bbxFault();
    });
    EXPECT_TRUE(diedBySegv(status)) << std::hex << status;
    std::string dir = folder(kCrashFolder);
    // Neither host.txt nor qcs.dump is expected: the callback faults instead of writing, and this
    // child sets no qcs instance. The trace is already closed off with its end line by then.
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"kernel.dump", "proc.log", "trace.log"}));
    std::string t = readAll(dir + "/trace.log");
    EXPECT_NE(t.find("\nThread 2, LWP "), std::string::npos);
    ASSERT_GE(t.size(), 11u);
    EXPECT_EQ(t.substr(t.size() - 11), "Dump end: \n");
}

// ---- internal errors in this process ----

TEST_F(BlackboxTest, InternalErrorDumpsTheCallingThread)
{
    raiseAt("src/x/inter.cpp", 42);
    // The order is fixed: the error is raised first because the dump reports it, prepare makes the
    // folder, panicDemo writes into it, and bbxInterError writes the trace and ends the dump. All
    // of it runs in the test process, which must survive.
    ASSERT_EQ(bbxInterErrorPrepare(), 0);
    panicDemo(1, 2, 3);
    bbxInterError();
    std::string dir = folder(kInterFolder);
    EXPECT_EQ(modeOf(dir), 0700u);
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"panic.log", "panic_1.dump", "panic_2.dump", "proc.log",
                                                      "trace.log"}));
    // Only the first number goes into the log as text; the other two become the raw dumps checked
    // below.
    EXPECT_EQ(readAll(dir + "/panic.log"), "dump info: 1\n");
    EXPECT_EQ(readAll(dir + "/panic_1.dump"), std::string("\x02\x00\x00\x00", 4));
    EXPECT_EQ(readAll(dir + "/panic_2.dump"), std::string("\x03\x00\x00\x00", 4));
    std::string t = readAll(dir + "/trace.log");
    EXPECT_EQ(t.rfind("Dump begin: \n"
                      "# Notice: you can use the script 'stack_convert.py' to output the line number of the stack\n"
                      "-----------Internal error trace---------\n"
                      "Database info:\n"
                      "  version: 0.1.0 Release r63ed2o4r6\n"
                      "  signal: 0, system errno = ",
                      0),
              0u)
        << t.substr(0, 400);
    // The place is shown with the file name alone, so src/x/inter.cpp becomes inter.cpp.
    EXPECT_NE(t.find("error: code = 2, message = \"internal error: boom\", location [inter.cpp:42]\n"),
              std::string::npos);
    EXPECT_NE(t.find("\nThread 0, LWP "), std::string::npos);
    // Unlike a crash, an internal error dumps just the thread that raised it. Afterwards no dump
    // file may stay open.
    EXPECT_EQ(t.find("\nThread 1,"), std::string::npos);
    EXPECT_EQ(t.substr(t.size() - 11), "Dump end: \n");
    EXPECT_EQ(bbxGetDumpFile(), nullptr);
}

void prepareWithoutRepository()
{
    _exit(bbxPrepare(COD_TRUE) == -1 && bbxGetDumpFile() == nullptr ? 0 : 1);
}

// Once the repository is closed, or when another process holds it, the black box writes nothing
// into its folder: neither a crash folder nor an internal-error dump.
TEST_F(BlackboxTest, NothingIsWrittenWithoutAnOpenRepository)
{
    struct Case {
        const char* what;
        bool heldByAnother;
    };
    for (const Case& c : {Case{"closed", false}, Case{"held by another process", true}}) {
        SCOPED_TRACE(c.what);
        // The fixture starts with an open repository, so it is closed first in both cases. The
        // second case then takes the lock before the repository can be opened again.
        adrDestory();
        int holder = -1;
        if (c.heldByAnother) {
            // A flock belongs to the open file description, not to the process. A second open of
            // the same file therefore conflicts just as one from another process would, and no
            // helper process is needed.
            holder = open((dir_ / "adr.pid").c_str(), O_RDWR);
            ASSERT_GE(holder, 0);
            ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
            EXPECT_EQ(oxiInitAdr(path_.data(), nullptr, COD_TRUE, COD_FALSE), -1);
            codCleanError();
        }
        raiseAt("src/x/closed.cpp", 7);
        // Should the prepare succeed against expectation, the dump is ended properly, so that one
        // failure does not leave the manager lock held for the steps that follow.
        if (bbxInterErrorPrepare() == 0) {
            ADD_FAILURE() << "an internal-error dump was begun";
            bbxInterError();
        }
        int status = inChild(prepareWithoutRepository);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "a crash folder was prepared";
        EXPECT_FALSE(fs::exists(folder("blackbox")));
        if (holder != -1) {
            // Closing the last descriptor releases the flock. The child that inherited a copy has
            // already been waited for, so the repository can be opened again below for the next
            // case.
            close(holder);
        }
        codCleanError();
        ASSERT_EQ(oxiInitAdr(path_.data(), nullptr, COD_TRUE, COD_FALSE), 0) << codGetLastErrorMsg();
    }
}

TEST_F(BlackboxTest, GuardWithoutErrorCodeLeavesAnInternalErrorFolder)
{
    codCleanError();
    // With no error code set, the guard supplies the internal error itself and runs the whole
    // dump, from prepare to trace, in one call.
    guardErrorCode();
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_INTERNAL_ERROR);
    std::string panic = readAll(folder(kInterFolder) + "/panic.log");
    EXPECT_EQ(panic.rfind("dump info: error code unset\nat ", 0), 0u) << panic;
    EXPECT_TRUE(fs::exists(folder(kInterFolder) + "/trace.log"));
}

TEST_F(BlackboxTest, FloodControlAllowsFiveDumpsOfOnePlaceAnHour)
{
    LogCapture log(COD_LOG_LEVEL_DEBUG);
    BbxManager* m = bbxGetManger();
    raiseAt("src/x/flood.cpp", 7);
    // Calling the check is also what counts: five calls for one place pass, and the sixth within
    // the hour is refused.
    for (int i = 0; i < 5; i++) {
        EXPECT_EQ(bbxInterErrFloodControl(m), COD_FALSE) << i;
    }
    EXPECT_EQ(bbxInterErrFloodControl(m), COD_TRUE);
    EXPECT_TRUE(log.contains("[BLACKBOX] internal error is ignored because of flood control"));
    // Another line of the same file is another place.
    raiseAt("src/x/flood.cpp", 8);
    EXPECT_EQ(bbxInterErrFloodControl(m), COD_FALSE);
    // An hour later the slots have expired.
    diagClock() += kDiagHour + 1;
    raiseAt("src/x/flood.cpp", 7);
    EXPECT_EQ(bbxInterErrFloodControl(m), COD_FALSE);

    // 256 places fill every slot: the next is refused.
    memset(&m->stat, 0, sizeof(m->stat));
    for (CodUint32 line = 1; line <= BBX_FLOOD_SLOTS; line++) {
        raiseAt("src/x/many.cpp", line);
        ASSERT_EQ(bbxInterErrFloodControl(m), COD_FALSE) << line;
    }
    raiseAt("src/x/many.cpp", 1000);
    EXPECT_EQ(bbxInterErrFloodControl(m), COD_TRUE);
}

TEST_F(BlackboxTest, SixthInternalErrorOfOnePlaceWritesNothing)
{
    int dumps = 0;
    for (int i = 0; i < 6; i++) {
        raiseAt("src/x/six.cpp", 3);
        // The sixth round is refused here, so it neither writes nor needs a closing bbxInterError.
        if (bbxInterErrorPrepare() == 0) {
            panicDemo(static_cast<CodUint32>(i), 0, 0);
            bbxInterError();
            dumps++;
        }
    }
    EXPECT_EQ(dumps, 5);
    // The five dumps share one folder because the clock stands still. Only the line of the last
    // accepted round, i = 4, is left, so each dump starts panic.log anew.
    EXPECT_EQ(readAll(folder(kInterFolder) + "/panic.log"), "dump info: 4\n");
    diagClock() += kDiagHour + 1;
    raiseAt("src/x/six.cpp", 3);
    ASSERT_EQ(bbxInterErrorPrepare(), 0);
    bbxInterError();
    // The clock now reads an hour later, 15:07:09, so the dump gets a folder of its own.
    EXPECT_TRUE(fs::exists(folder("blackbox/inter_err_20240305_150709") + "/trace.log"));
}

TEST_F(BlackboxTest, FirstPanicPlaceWins)
{
    struct Case {
        const char* file;
        const char* base;
    };
    // Both kinds of slash separate folders, and the last one of either kind counts: "a\\b/c" gives
    // "c". A path that ends in a slash leaves an empty name, which still counts as a place that
    // has been set.
    const Case cases[] = {
        {"src/a/b.cpp", "b.cpp"}, {"c:\\x\\y.cpp", "y.cpp"}, {"dir/", ""}, {"plain.cpp", "plain.cpp"}, {"a\\b/c", "c"},
    };
    BbxManager* m = bbxGetManger();
    for (const Case& c : cases) {
        // Cleared for each case, because a place that is already set would make the first call
        // below without effect.
        m->panicPosFile = nullptr;
        bbxPanicLine(const_cast<CodChar*>(c.file), 5);
        bbxPanicLine(const_cast<CodChar*>("later/other.cpp"), 6);
        ASSERT_NE(m->panicPosFile, nullptr);
        EXPECT_EQ(std::string(m->panicPosFile), c.base) << c.file;
        EXPECT_EQ(m->panicPosLine, 5u);
    }
    // Leaves no place behind in the shared manager.
    m->panicPosFile = nullptr;
}

// ---- the backtrace filter ----

TEST_F(BlackboxTest, FramesAfterTheMarkerAreNumbered)
{
    struct Case {
        std::string raw;
        const char* marker;
        bool skipOne;
        std::string expected;
    };
    const std::string warning =
        "Warning: The stack has been truncated due to the presence of null pointer functions.\n";
    // Eleven frames take the numbering into two digits. The number field stays five characters
    // wide, so "  9  " is followed by "  10 " with one blank less behind it.
    std::string many = "x(bbxInterError+0x1)\n";
    std::string manyOut;
    for (int i = 0; i < 11; i++) {
        many += "f" + std::to_string(i) + "\n";
        manyOut += (i < 10 ? "  " + std::to_string(i) + "  " : "  " + std::to_string(i) + " ") + "f" +
                   std::to_string(i) + "\n";
    }
    // Frames up to and including the one that names the marker are dropped; skipOne drops one
    // more, the signal trampoline that lies between the handler and the interrupted code. If
    // nothing is left, or the input is empty, the warning takes the place of the frames.
    const Case cases[] = {
        {"h\nlib(bbxHandleSignal+0x10)\n[trampoline]\nmain+1\nstart\n", "bbxHandleSignal", true,
         "  0  main+1\n  1  start\n"},
        {"h\nlib(bbxInterError+0x10)\ncaller\n", "bbxInterError", false, "  0  caller\n"},
        // No frame names at all (a program without exported symbols): every frame.
        {"a\nb\n", "bbxHandleSignal", true, "  0  a\n  1  b\n"},
        {"h\nlib(bbxHandleSignal+0x10)\n[trampoline]\n", "bbxHandleSignal", true, warning},
        {"", "bbxHandleSignal", true, warning},
        {many, "bbxInterError", false, manyOut},
    };
    for (const Case& c : cases) {
        std::string in = dir_.write("raw", c.raw);
        std::string out = dir_ / "out";
        int inFd = open(in.c_str(), O_RDONLY);
        int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        // Works on two open descriptors, which the caller owns and closes. The output is truncated
        // at each open, so a shorter result cannot keep the tail of the case before.
        bbxWriteFrames(inFd, outFd, c.marker, c.skipOne);
        close(inFd);
        close(outFd);
        EXPECT_EQ(readAll(out), c.expected) << c.raw;
    }
}

TEST_F(BlackboxTest, LongFrameLineIsKeptToTheLineBuffer)
{
    std::string in = dir_.write("raw", "m(bbxInterError)\n" + std::string(600, 'L') + "\n");
    std::string out = dir_ / "out";
    int inFd = open(in.c_str(), O_RDONLY);
    int outFd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    bbxWriteFrames(inFd, outFd, "bbxInterError", false);
    close(inFd);
    close(outFd);
    // A frame of 600 characters must come out whole, on one line and with a single number.
    EXPECT_EQ(readAll(out), "  0  " + std::string(600, 'L') + "\n");
}


}  // namespace
