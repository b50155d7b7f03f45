/*
 * oxi_blackbox.cpp
 *    Crash folders, the fatal-signal handler body, fatal assertions and internal-error dumps.
 *
 * Everything the handler reaches is async-signal-safe: raw descriptors, the manager's buffers,
 * lines built in place (TrcLine), the zone offset and the unwinder readied beforehand. Failures
 * inside the handler go to standard error as raw lines; elsewhere to the log.
 */
#include "adr/oxi_blackbox.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "oxi_inc.h"
#include "adr/oxi_adr.h"
#include "adr/oxi_blackbox_internal.h"
#include "adr/oxi_log_base.h"
#include "adr/oxi_trace_internal.h"
#include "algorithm/oxi_hashfunc.h"
#include "error/oxi_error_base.h"
#include "thread/oxi_thread.h"
#include "utils/oxi_timer.h"

namespace {

// The last value the 32-bit arrival counter can hand out, and one bbxHandleSignal does not accept
// as a turn.
constexpr CodUint32 kNoArrival = 4294967295u;
// What readThreadCount returns when the number of threads cannot be learned.
constexpr CodUint32 kNoCount = 4294967295u;
// One hour in microseconds: 3600 s * 1000000.
constexpr CodDate kFloodWindowUs = 3600000000LL;
// The test is "more than 4", so five dumps of one place pass within the window and the sixth is
// refused.
constexpr CodUint32 kFloodMaxMatches = 4;
// Counted in sleeps of 1 ms without progress, so the wait for a silent thread lasts at least about
// ten seconds.
constexpr CodUint32 kWaitIdleLimit = 10000;
constexpr CodInt64 kNoLimit = 9223372036854775807LL;
constexpr CodUint16 kNoSession = 65535;

// Descriptor 0 is a valid file, so zeroed memory would look like an open dump; both descriptors
// are therefore set to -1 after the memset.
BbxManager makeManager()
{
    BbxManager m;
    memset(&m, 0, sizeof(m));
    m.traceFile = -1;
    m.tmpFile = -1;
    oxiTraceLogFileReset(&m.traceLog);
    oxiTraceLogFileReset(&m.panicLog);
    return m;
}

// Kept per thread, so a signal arriving in another thread cannot overwrite the values
// dumpTraceFile is about to print.
thread_local BbxRegisterSet gBbxRegister;
// Set on the first entry into bbxHandleSignal and not cleared afterwards, even when debug mode
// lets the handler return. A second signal in the same thread therefore meets the default action.
thread_local bool gBbxHandleIsCalled = false;
// True from an accepted bbxInterErrorPrepare until bbxInterError ends. A fault of this thread in
// between is not dumped but left to the default action.
thread_local bool gBbxInterErrCalled = false;
// The manager lock is not recursive: a thread that holds it and comes back in (a fault, a fatal
// assertion or an internal error raised from inside the locked part) must not wait for itself.
thread_local bool gBbxLockOwner = false;

}  // namespace

BbxManager gBbxManager = makeManager();

namespace {

BbxManager* mgr()
{
    return &gBbxManager;
}

// Inlined by force so that rsp and rbp are those of the calling function and not of a helper
// frame. The array takes 15 registers at offsets 0 to 112, eight bytes apart, and r15 is read on
// its own.
__attribute__((always_inline)) inline void saveRegisters(BbxRegisterSet* r)
{
    CodUint64 g[15];
    __asm__ volatile(
        "movq %%rax, 0(%0)\n\t"
        "movq %%rbx, 8(%0)\n\t"
        "movq %%rcx, 16(%0)\n\t"
        "movq %%rdx, 24(%0)\n\t"
        "movq %%rsi, 32(%0)\n\t"
        "movq %%rdi, 40(%0)\n\t"
        "movq %%rbp, 48(%0)\n\t"
        "movq %%rsp, 56(%0)\n\t"
        "movq %%r8, 64(%0)\n\t"
        "movq %%r9, 72(%0)\n\t"
        "movq %%r10, 80(%0)\n\t"
        "movq %%r11, 88(%0)\n\t"
        "movq %%r12, 96(%0)\n\t"
        "movq %%r13, 104(%0)\n\t"
        "movq %%r14, 112(%0)\n\t"
        :
        : "r"(g)
        : "memory");
    CodUint64 r15;
    __asm__ volatile("movq %%r15, %0" : "=r"(r15));
    CodUint16 cs, ss, ds, es, fs, gs;
    __asm__ volatile("movw %%cs, %0" : "=r"(cs));
    __asm__ volatile("movw %%ss, %0" : "=r"(ss));
    __asm__ volatile("movw %%ds, %0" : "=r"(ds));
    __asm__ volatile("movw %%es, %0" : "=r"(es));
    __asm__ volatile("movw %%fs, %0" : "=r"(fs));
    __asm__ volatile("movw %%gs, %0" : "=r"(gs));
    r->bbxRax = g[0];
    r->bbxRbx = g[1];
    r->bbxRcx = g[2];
    r->bbxRdx = g[3];
    r->bbxRsi = g[4];
    r->bbxRdi = g[5];
    r->bbxRbp = g[6];
    r->bbxRsp = g[7];
    // The index in bbxRn is the register's own number: g[8] is r8 and goes to bbxRn[8], g[14] is
    // r14 and goes to bbxRn[14].
    for (int i = 0; i < 7; i++) {
        r->bbxRn[8 + i] = g[8 + i];
    }
    r->bbxRn[15] = r15;
    r->bbxCs = cs;
    r->bbxSs = ss;
    r->bbxDs = ds;
    r->bbxEs = es;
    r->bbxFs = fs;
    r->bbxGs = gs;
}

// nanosleep writes the time left back into ts, so a sleep cut short by a signal goes on with the
// remainder instead of starting over. For 1 ms the request is 0 s and 1000000 ns.
void sleepMs(long ms)
{
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

// Parks a thread that must not return from the handler to the code it interrupted. An interrupted
// sleep just starts the next round.
__attribute__((noreturn)) void sleepForever()
{
    for (;;) {
        struct timespec ts = {1, 1};
        nanosleep(&ts, nullptr);
    }
}

// Takes the manager lock for a single read, so the caller must not hold it: the lock is not
// recursive. The value may be out of date on return, which suits the polling loops because
// dumpCount only grows here.
CodUint32 readCounter(CodUint32* counter)
{
    BbxManager* m = mgr();
    spinLock(&m->lock, SPINLOCK_HEALTH_MONITOR);
    CodUint32 v = *counter;
    spinUnlock(&m->lock);
    return v;
}

// Same rule as readCounter: call it without the manager lock. Raising dumpCount is what passes the
// turn to the next waiting thread.
void raiseCounter(CodUint32* counter)
{
    BbxManager* m = mgr();
    spinLock(&m->lock, SPINLOCK_HEALTH_MONITOR);
    (*counter)++;
    spinUnlock(&m->lock);
}

// A path built in place; ok is false once it did not fit.
struct PathBuf {
    FileName s;
    size_t len = 0;
    bool ok = true;

    PathBuf() { s[0] = '\0'; }
    // A part that does not fit together with its terminator is left out whole and ok stays false
    // from then on. A later, shorter part may still be appended, so the text can lack a piece in
    // the middle; test ok before using the path.
    PathBuf& add(const char* t)
    {
        size_t n = strlen(t);
        if (len + n >= sizeof(s)) {
            ok = false;
            return *this;
        }
        memcpy(s + len, t, n + 1);
        len += n;
        return *this;
    }
    // Pads with zeros on the left up to width: num(3, 2) appends "03". This gives folder names a
    // fixed length, so they sort by time.
    PathBuf& num(CodUint32 v, unsigned width)
    {
        char out[24];
        out[trcFormatUint(out, v, width, '0')] = '\0';
        return add(out);
    }
};

bool inHandler()
{
    return gBbxHandleIsCalled;
}

// Besides taking the lock this marks the thread as its owner. bbxPrepare, bbxInterErrorPrepare and
// bbxHandleSignal test the mark and turn back instead of waiting for a lock their own thread
// holds.
void lockManager()
{
    spinLock(&mgr()->lock, SPINLOCK_HEALTH_MONITOR);
    gBbxLockOwner = true;
}

void unlockManager()
{
    gBbxLockOwner = false;
    spinUnlock(&mgr()->lock);
}

// "[BLACKBOX] failed to <what> %s, errno %d": raw inside the handler, to the log elsewhere.
void logFileFailure(const char* what, const char* path, int err)
{
    if (inHandler()) {
        TrcLine l(STDERR_FILENO);
        l.str("[BLACKBOX] failed to ").str(what).ch(' ').str(path).str(", errno ").i64(err).ch('\n').flush();
        return;
    }
    COD_LOG(COD_LOG_LEVEL_ERROR, 0, "[BLACKBOX] failed to %s %s, errno %d", what, path, err);
}

// Reports the thread's current error record, so call it before that record is cleared.
void logFolderFailure(const char* what)
{
    if (inHandler()) {
        TrcLine l(STDERR_FILENO);
        l.str(what).str(" failed, error code: ").u64(codGetErrorCode()).str(", error message: ");
        l.str(codGetLastErrorMsg()).ch('\n').flush();
        return;
    }
    COD_LOG(COD_LOG_LEVEL_ERROR, codGetErrorCode(), "%s failed, error code: %u, error message: %s", what,
            static_cast<unsigned>(codGetErrorCode()), codGetLastErrorMsg());
}

// A folder of our own: made 0700, or one that is already a real folder (never a link).
bool ensureFolder(const char* path)
{
    if (mkdir(path, 0700) == 0) {
        return true;
    }
    // Saved at once because lstat may overwrite errno.
    int err = errno;
    struct stat st;
    if (err == EEXIST && lstat(path, &st) == 0 && S_ISDIR(st.st_mode)) {
        return true;
    }
    // When the name is taken by something that is not a folder, "exists" would mislead the reader
    // of the message, so the caller gets ENOTDIR. Other failures keep their own code.
    errno = err == EEXIST ? ENOTDIR : err;
    return false;
}

// Returns -1 in both branches so that makeFolder can report and leave in one statement. Inside the
// handler no error is raised, which leaves the error record as it was for the trace.
CodResult folderError(const char* path, int err)
{
    // The error record is thread-local and formatted in place; no allocation.
    if (inHandler()) {
        TrcLine l(STDERR_FILENO);
        l.str("[BLACKBOX] failed to create folder ").str(path).str(", errno ").i64(err).ch('\n').flush();
        return -1;
    }
    COD_RAISE(ERR_CMM_CREATE_FILE, "failed to create file %s, %s", path, codSysErrDesc(err));
    return -1;
}

// Makes "<repository>/blackbox/[inter_err_]YYYYMMDD_HHMMSS" into the manager's folder.
CodResult makeFolder(bool interErr)
{
    BbxManager* m = mgr();
    const char* adr = oxiGetAdrPath();
    PathBuf p;
    p.add(adr).add("/blackbox");
    if (!p.ok) {
        return folderError(adr, ENAMETOOLONG);
    }
    if (!ensureFolder(p.s)) {
        return folderError(p.s, errno);
    }
    CodDateStruct ds;
    trcLocalNow(&ds);
    p.add(interErr ? "/inter_err_" : "/").num(ds.year, 4).num(ds.month, 2).num(ds.day, 2).add("_");
    p.num(ds.hour, 2).num(ds.minute, 2).num(ds.second, 2);
    if (!p.ok) {
        return folderError(adr, ENAMETOOLONG);
    }
    if (!ensureFolder(p.s)) {
        return folderError(p.s, errno);
    }
    // Stored only after the folder exists, because bbxDumpMemory takes a non-empty name as a
    // folder it can write to. The length includes the terminator.
    memcpy(m->folder, p.s, p.len + 1);
    return 0;
}

// A file of the current folder: 0600, truncated, never through a link.
CodInt32 openFolderFile(const char* name, PathBuf* path)
{
    path->add(mgr()->folder).add("/").add(name);
    if (!path->ok) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int fd = open(path->s, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // A file left by an earlier dump in a reused folder keeps its mode otherwise.
        (void)fchmod(fd, 0600);
    }
    return fd;
}

// The descriptor and limits are set after the reset so that they are the values that stay. Both
// limits get the largest signed 64-bit number, which a dump cannot reach.
void resetWriter(TraceLogFile* t, CodInt32 fd)
{
    oxiTraceLogFileReset(t);
    t->file.handle = fd;
    t->notNewLine = COD_TRUE;
    t->maxFileSize = kNoLimit;
    t->maxDirSize = kNoLimit;
}

// The stream and panicLog share one descriptor, so closing the stream ends both; dropPanicFile
// therefore clears both together. Numbering of the memory files starts again at 1 for the new
// folder.
CodResult createPanicFile()
{
    BbxManager* m = mgr();
    PathBuf path;
    int fd = openFolderFile("panic.log", &path);
    FILE* f = fd >= 0 ? fdopen(fd, "w") : nullptr;
    if (f == nullptr) {
        // Kept before close, which may change errno.
        int err = errno;
        if (fd >= 0) {
            close(fd);
        }
        logFileFailure("create file", path.s, err);
        return -1;
    }
    // Unbuffered: whatever the asserting code wrote is in the file when the handler runs.
    setvbuf(f, nullptr, _IONBF, 0);
    m->panicFile = f;
    m->panicFileId = 1;
    resetWriter(&m->panicLog, fd);
    return 0;
}

// The handler cannot close a stream; the descriptor is enough, nothing is buffered.
void dropPanicFile(bool inSignal)
{
    BbxManager* m = mgr();
    if (m->panicFile == nullptr) {
        return;
    }
    if (inSignal) {
        close(fileno(m->panicFile));
    } else {
        fclose(m->panicFile);
    }
    m->panicFile = nullptr;
    m->panicLog.file.handle = -1;
}

// Reads the "Threads:" line of the process status with plain system calls: "Threads:\t12" gives
// 12. A failed open or read, a missing line or a missing number gives kNoCount. It uses the shared
// procBuf, so only the thread in charge of the dump may call it.
CodUint32 readThreadCount()
{
    BbxManager* m = mgr();
    int fd = open("/proc/self/status", O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return kNoCount;
    }
    ssize_t got = read(fd, m->procBuf, sizeof(m->procBuf) - 1);
    close(fd);
    if (got <= 0) {
        return kNoCount;
    }
    m->procBuf[got] = '\0';
    const char* at = strstr(m->procBuf, "Threads:");
    if (at == nullptr) {
        return kNoCount;
    }
    at += 8;
    while (*at == ' ' || *at == '\t') {
        at++;
    }
    if (*at < '0' || *at > '9') {
        return kNoCount;
    }
    CodUint64 v = 0;
    // The bound is tested before each digit, so the 64-bit v cannot overflow: at most it becomes
    // 4294967294 * 10 + 9.
    while (*at >= '0' && *at <= '9' && v < kNoCount) {
        v = v * 10 + static_cast<CodUint64>(*at++ - '0');
    }
    return v >= kNoCount ? kNoCount : static_cast<CodUint32>(v);
}

// Must run on the thread being described, because the session is looked up by the calling thread's
// id. Without the two callbacks or a session the section is left out.
void writeSqlSection(CodUint32 k)
{
    BbxManager* m = mgr();
    if (m->getSessionId == nullptr || m->dumpHandler == nullptr) {
        return;
    }
    CodUint16 sid = m->getSessionId(trcThreadId(), COD_FALSE);
    if (sid >= kNoSession) {
        return;
    }
    TrcLine l(m->traceFile);
    l.str("\nThread ").u64(k).str(", Sql info:\n").flush();
    m->dumpHandler(&m->traceLog, sid, m->sqlBuf);
    // The heading went straight to the descriptor while the handler writes through traceLog.
    // Emptying that cache here keeps this section ahead of the backtrace written next.
    oxiWriteTraceCache(&m->traceLog);
}

// Also describes the calling thread only. backtrace_symbols_fd writes to a descriptor without
// allocating, so the raw frames go to the temporary file and bbxWriteFrames copies them from
// there, leaving out the dump's own frames.
void writeBacktraceSection(CodUint32 k, bool signalFlag)
{
    BbxManager* m = mgr();
    TrcLine l(m->traceFile);
    l.str("\nThread ").u64(k).str(", LWP ").u64(trcThreadId()).str(":\n").flush();
    void* frames[TRACE_STACK_DEPTH];
    int count = backtrace(frames, TRACE_STACK_DEPTH);
    // The temporary file is reused by one thread after another. Without the truncation a short
    // stack would be followed by the tail of a longer one. If the file cannot be prepared, -1
    // makes bbxWriteFrames print just its warning.
    if (m->tmpFile < 0 || ftruncate(m->tmpFile, 0) != 0 || lseek(m->tmpFile, 0, SEEK_SET) != 0) {
        bbxWriteFrames(-1, m->traceFile, "", false);
        return;
    }
    backtrace_symbols_fd(frames, count, m->tmpFile);
    bbxWriteFrames(m->tmpFile, m->traceFile, signalFlag ? "bbxHandleSignal" : "bbxInterError", signalFlag);
}

// Run by the thread with number 0. Raising dumpCount to 1 lets thread 1 start; thread n raises it
// to n + 1 when done. With three threads, one of which blocks the signal, the count stops at 2,
// the first loop gives up after the idle limit, and the second ends at once because two threads
// arrived and two are done.
void waitOtherThreads()
{
    BbxManager* m = mgr();
    raiseCounter(&m->dumpCount);
    CodUint32 seen = 0;
    CodUint32 idle = 0;
    CodUint32 total = readThreadCount();
    while (total != kNoCount && total > seen && idle <= kWaitIdleLimit) {
        CodUint32 done = readCounter(&m->dumpCount);
        if (done == seen) {
            idle++;
            sleepMs(1);
        } else {
            idle = 0;
            // Threads may have started or ended meanwhile, so the total is read again after
            // progress, and the idle count starts afresh.
            total = readThreadCount();
            seen = readCounter(&m->dumpCount);
        }
    }
    // bbxHandleSignal tests this flag and draws its number under the same lock. Once it is set,
    // threadCount no longer grows and the loop below has a fixed goal.
    spinLock(&m->lock, SPINLOCK_HEALTH_MONITOR);
    m->preventThread = COD_TRUE;
    spinUnlock(&m->lock);
    while (readCounter(&m->dumpCount) < readCounter(&m->threadCount)) {
        sleepMs(1);
    }
}

// Waits for its turn, so that sections do not mix and the manager's shared buffers have one user
// at a time. The count is raised even when no trace file is open; otherwise later threads and
// waitOtherThreads would wait without end.
void otherThread(CodUint32 n)
{
    BbxManager* m = mgr();
    while (readCounter(&m->dumpCount) < n) {
        sleepMs(1);
    }
    if (m->traceFile >= 0) {
        writeSqlSection(n);
        writeBacktraceSection(n, true);
    }
    raiseCounter(&m->dumpCount);
}

// The path is cached by bbxInit or bbxFillDiagHooks ahead of a crash. readlink adds no terminator,
// and a failure stores an empty string, so the next call tries again.
const char* exePath()
{
    BbxManager* m = mgr();
    if (m->exePath[0] == '\0') {
        ssize_t n = readlink("/proc/self/exe", m->exePath, sizeof(m->exePath) - 1);
        m->exePath[n > 0 ? n : 0] = '\0';
    }
    return m->exePath;
}

// Needs a folder made by bbxPrepare or bbxInterErrorPrepare. A failure returns before
// waitOtherThreads is reached, and bbxHandleSignal then calls it itself. savedErrno is passed in
// because the steps up to here may have changed errno.
CodResult dumpTraceFile(bool coreDump, int savedErrno)
{
    BbxManager* m = mgr();
    PathBuf tracePath;
    int traceFd = openFolderFile("trace.log", &tracePath);
    if (traceFd < 0) {
        logFileFailure("create file", tracePath.s, errno);
        return -1;
    }
    // The raw frames go to a private file of the folder, gone as soon as it is made.
    PathBuf tmpPath;
    tmpPath.add(m->folder).add("/backtrace_XXXXXX");
    int tmpFd = tmpPath.ok ? mkstemp(tmpPath.s) : -1;
    if (tmpFd < 0) {
        logFileFailure("create file", tmpPath.s, errno);
        close(traceFd);
        return -1;
    }
    (void)unlink(tmpPath.s);
    m->traceFile = traceFd;
    m->tmpFile = tmpFd;
    resetWriter(&m->traceLog, traceFd);

    TrcLine l(traceFd);
    l.str("Dump begin: ").ch('\n').flush();
    l.str("# Notice: you can use the script 'stack_convert.py' to output the line number of the stack\n").flush();
    l.str(coreDump ? "-------------Core dump trace------------\n" : "-----------Internal error trace---------\n").flush();
    l.str("Database info:\n").flush();
    l.str("  version: ").u64(0).ch('.').u64(1).ch('.').u64(0).str(" Release ").str(oxiGetVersion()).ch('\n').flush();
    l.str("  signal: ").i64(m->signal).str(", system errno = ").u64(static_cast<CodUint32>(savedErrno));
    l.str(", error: code = ").u64(static_cast<CodUint32>(codGetErrorCode())).str(", message = \"");
    l.str(codGetLastErrorMsg()).str("\", location [").str(codGetErrorFile()).ch(':').u64(codGetErrorLine());
    l.str("]\n").flush();
    if (coreDump && m->panicPosFile != nullptr) {
        l.str("  coredump at panic: [").str(m->panicPosFile).ch(':').u64(m->panicPosLine).str("]\n").flush();
    }
    l.str("  exe: ").str(exePath()).ch('\n').flush();

    // Filled by saveRegisters on this same thread, at the start of bbxHandleSignal or of
    // bbxInterErrorPrepare.
    const BbxRegisterSet& r = gBbxRegister;
    l.str("\nRegister dump:\n").flush();
    l.str("  rax ").hex(r.bbxRax, 16).str("    rbx ").hex(r.bbxRbx, 16).str("    rcx ").hex(r.bbxRcx, 16);
    l.str("    rdx ").hex(r.bbxRdx, 16).ch('\n').flush();
    l.str("  rsi ").hex(r.bbxRsi, 16).str("    rdi ").hex(r.bbxRdi, 16).str("    rbp ").hex(r.bbxRbp, 16);
    l.str("    rsp ").hex(r.bbxRsp, 16).ch('\n').flush();
    l.str("  r8  ").hex(r.bbxRn[8], 16).str("    r9  ").hex(r.bbxRn[9], 16).str("    r10 ").hex(r.bbxRn[10], 16);
    l.str("    r11 ").hex(r.bbxRn[11], 16).ch('\n').flush();
    l.str("  r12 ").hex(r.bbxRn[12], 16).str("    r13 ").hex(r.bbxRn[13], 16).str("    r14 ").hex(r.bbxRn[14], 16);
    l.str("    r15 ").hex(r.bbxRn[15], 16).ch('\n').flush();
    l.str("  cs ").hex(r.bbxCs, 4).str("  ss ").hex(r.bbxSs, 4).str("  ds ").hex(r.bbxDs, 4).str("  es ");
    l.hex(r.bbxEs, 4).str("  fs ").hex(r.bbxFs, 4).str("  gs ").hex(r.bbxGs, 4).ch('\n').flush();

    writeSqlSection(0);
    writeBacktraceSection(0, coreDump);
    // Other threads are brought in only for a crash. An internal error leaves them running and
    // describes the calling thread alone.
    if (coreDump) {
        waitOtherThreads();
    }
    l.str("Dump end: ").ch('\n').flush();
    // Closed only after waitOtherThreads, since the other threads write to these same descriptors.
    // The fields then go back to -1, which writers test for.
    close(traceFd);
    close(tmpFd);
    m->traceFile = -1;
    m->tmpFile = -1;
    m->traceLog.file.handle = -1;
    return 0;
}

// /proc/self/environ holds values (passwords among them): only the names are kept.
void copyEnvironNames(int in, int out)
{
    BbxManager* m = mgr();
    TrcLine l(out);
    bool inName = true;
    bool any = false;
    for (;;) {
        ssize_t got = read(in, m->procBuf, sizeof(m->procBuf));
        if (got <= 0) {
            break;
        }
        for (ssize_t i = 0; i < got; i++) {
            char c = m->procBuf[i];
            if (c == '\0') {
                if (any) {
                    l.ch('\n');
                }
                inName = true;
                any = false;
            } else if (inName && c == '=') {
                inName = false;
            } else if (inName) {
                l.ch(c);
                any = true;
            }
        }
    }
    if (any) {
        l.ch('\n');
    }
    l.flush();
}

void dumpProcFiles()
{
    BbxManager* m = mgr();
    PathBuf path;
    int out = openFolderFile("proc.log", &path);
    if (out < 0) {
        logFileFailure("create file", path.s, errno);
        return;
    }
    static const char* const kFiles[] = {"/proc/self/maps", "/proc/self/status", "/proc/self/environ",
                                         "/proc/self/stat", "/proc/self/statm"};
    TrcLine l(out);
    for (const char* name : kFiles) {
        // Flushed before the contents, which are written directly to the descriptor and would
        // otherwise land ahead of their heading.
        l.str("\n\nDump ").str(name).str(":\n").flush();
        int in = open(name, O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            l.str("[BLACKBOX] failed to open ").str(name).str(", errno ").i64(errno).ch('\n').flush();
            continue;
        }
        if (strcmp(name, "/proc/self/environ") == 0) {
            copyEnvironNames(in, out);
        } else {
            // Files in /proc do not report a usable size, so they are copied until a read returns
            // nothing. A failed write ends this file, and the loop goes on to the next one.
            for (;;) {
                ssize_t got = read(in, m->procBuf, sizeof(m->procBuf));
                if (got <= 0 || !trcWriteAll(out, m->procBuf, static_cast<size_t>(got))) {
                    break;
                }
            }
        }
        close(in);
    }
    close(out);
}

// A region that was not registered has a null address and gets no file.
void dumpImage(const char* name, CodPointer data, CodUint64 size)
{
    if (data == nullptr) {
        return;
    }
    PathBuf path;
    int fd = openFolderFile(name, &path);
    if (fd < 0) {
        logFileFailure("create file", path.s, errno);
        return;
    }
    (void)trcWriteAll(fd, static_cast<const char*>(data), size);
    close(fd);
}

// After this a fault that repeats when the handler returns ends the process with the signal's
// default action instead of coming back here.
void restoreDefault(int sigNum)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof(sa));
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    sigaction(sigNum, &sa, nullptr);
}

// ---- the diagnostic hooks ----

CodResult hookTraceDumpSqlContext()
{
    return trcDumpSqlContext();
}

CodBool hookInterErrorNeedCoredump()
{
    return bbxInterErrorNeedCoredump();
}

// Null texts are printed as empty strings, because passing null for %s is undefined. Without an
// open panic.log nothing is written.
void writePlace(const CodChar* file, CodInt32 line, const CodChar* dumpInfo)
{
    FILE* f = mgr()->panicFile;
    if (f != nullptr) {
        fprintf(f, "dump info: %s\nat %s:%d\n", dumpInfo != nullptr ? dumpInfo : "", file != nullptr ? file : "",
                line);
    }
}

// Prepares the folder and panic.log, records the place, then faults on purpose so that the
// installed signal handler makes the dump. There bbxPrepare finds the folder already made and
// continues in it. If the preparation fails the fault still follows.
void hookPanic(const CodChar* file, CodInt32 line, const CodChar* dumpInfo)
{
    if (bbxPrepare(COD_TRUE) == 0) {
        writePlace(file, line, dumpInfo);
        panicDumpErrorcode();
    }
    bbxPanicLine(const_cast<CodChar*>(file != nullptr ? file : ""), static_cast<CodUint32>(line));
    bbxFault();
}

// A result of 0 leaves the manager locked by this thread: hookInterError must follow on the same
// thread to release it.
CodResult hookInterErrorPrepare()
{
    return bbxInterErrorPrepare();
}

void hookInterError(const CodChar* file, CodInt32 line, const CodChar* dumpInfo)
{
    // Comes first because bbxInterError closes panic.log.
    writePlace(file, line, dumpInfo);
    bbxInterError();
}

void hookWriteDump(const CodChar* text)
{
    FILE* f = mgr()->panicFile;
    if (f != nullptr && text != nullptr) {
        fputs(text, f);
    }
}

}  // namespace

// ---- shared ----

void bbxWriteFrames(CodInt32 inFd, CodInt32 outFd, const CodChar* marker, bool skipOne)
{
    BbxManager* m = mgr();
    // Two passes over the raw frames: where the marker stands, then the frames after it.
    CodInt64 start = 0;
    bool found = false;
    for (int pass = 0; pass < 2 && inFd >= 0; pass++) {
        if (lseek(inFd, 0, SEEK_SET) != 0) {
            break;
        }
        CodInt64 lineNo = 0;
        size_t len = 0;
        bool cut = false;
        CodUint32 written = 0;
        char chunk[256];
        for (;;) {
            ssize_t got = read(inFd, chunk, sizeof(chunk));
            if (got <= 0) {
                break;
            }
            for (ssize_t i = 0; i < got; i++) {
                char c = chunk[i];
                if (c != '\n') {
                    // Two bytes stay free for the line feed and the terminator added below; the
                    // rest of a longer line is dropped.
                    if (len < sizeof(m->buffer) - 2) {
                        m->buffer[len++] = c;
                    } else {
                        cut = true;
                    }
                    continue;
                }
                m->buffer[len] = '\n';
                m->buffer[len + 1] = '\0';
                if (pass == 0) {
                    // Only the first match counts. strstr finds an empty marker in every line, so
                    // the empty one is excluded.
                    if (!found && strstr(m->buffer, marker) != nullptr && marker[0] != '\0') {
                        found = true;
                        start = lineNo + 1 + (skipOne ? 1 : 0);
                    }
                } else if (lineNo >= start) {
                    TrcLine l(outFd);
                    l.str("  ").u64(written, 2, ' ', true);
                    if (written < 10) {
                        l.ch(' ');
                    }
                    l.ch(' ').mem(m->buffer, len + 1).flush();
                    written++;
                }
                lineNo++;
                len = 0;
                cut = false;
            }
        }
        (void)cut;
        // When nothing was copied, for instance because the marker stood on the last line, control
        // falls through to the warning.
        if (pass == 1 && written > 0) {
            return;
        }
    }
    TrcLine l(outFd);
    l.str("Warning: The stack has been truncated due to the presence of null pointer functions.\n").flush();
}

bool bbxInSignalHandler(void)
{
    return gBbxHandleIsCalled;
}

// The warm-up comes before the hooks are filled in, since work such as finding the program path
// should not be left to the moment of a crash. With on false the hooks are set to null.
void bbxFillDiagHooks(CodDiagHooks* hooks, bool on)
{
    if (on) {
        trcWarmUp();
        (void)exePath();
    }
    hooks->traceDumpSqlContext = on ? hookTraceDumpSqlContext : nullptr;
    hooks->interErrorNeedCoredump = on ? hookInterErrorNeedCoredump : nullptr;
    hooks->panic = on ? hookPanic : nullptr;
    hooks->interErrorPrepare = on ? hookInterErrorPrepare : nullptr;
    hooks->interError = on ? hookInterError : nullptr;
    hooks->writeDump = on ? hookWriteDump : nullptr;
}

// ---- exported ----

void bbxInit(CodPointer kernel, CodUint64 size, BbxPrepareCallback prepareCallback)
{
    BbxManager* m = mgr();
    m->kernel = kernel;
    m->kernelSize = size;
    m->prepareCallback = prepareCallback;
    trcWarmUp();
    (void)exePath();
}

BbxManager* bbxGetManger(void)
{
    return mgr();
}

// The first thread to arrive makes the dump; the others add their sections in order of arrival and
// then sleep. Each arriving thread sends the signal to the process again, which is how the next
// one is brought in. An internal-error dump running in another thread holds the lock taken here,
// so it finishes first.
void bbxHandleSignal(int sigNum)
{
    // Comes first, before further calls in this function change the registers.
    saveRegisters(&gBbxRegister);
    int savedErrno = errno;
    BbxManager* m = mgr();
    // A fault inside a dump of this same thread would wait for its own lock or repeat without end.
    // The default action is restored instead and takes the repeated fault.
    if (gBbxInterErrCalled || gBbxHandleIsCalled || gBbxLockOwner) {
        restoreDefault(sigNum);
        return;
    }
    gBbxHandleIsCalled = true;
    spinLock(&m->lock, SPINLOCK_HEALTH_MONITOR);
    if (m->preventThread) {
        spinUnlock(&m->lock);
        sleepForever();
    }
    // The old value is the thread's number: 0 makes the dump, n waits until dumpCount has reached
    // n.
    CodUint32 n = m->threadCount++;
    spinUnlock(&m->lock);
    // Drawing this number has wrapped threadCount to 0, so it cannot serve as a turn.
    if (n == kNoArrival) {
        sleepForever();
    }
    // Blocked here while the handler runs: another thread takes it and comes through in turn.
    kill(getpid(), sigNum);
    if (n > 0) {
        otherThread(n);
        sleepForever();
    }
    m->signal = sigNum;
    if (m->prepareCallback != nullptr) {
        (void)m->prepareCallback();
    }
    bool ok = bbxPrepare(COD_FALSE) == 0;
    // Done even when the preparation failed, because an assertion may have left panic.log open.
    dropPanicFile(true);
    if (ok) {
        ok = dumpTraceFile(true, savedErrno) == 0;
    }
    // The other threads are still waiting for their turns, so the count must be moved on even
    // though there is no trace to write.
    if (!ok) {
        waitOtherThreads();
    } else {
        dumpProcFiles();
        dumpImage("kernel.dump", m->kernel, m->kernelSize);
        dumpImage("qcs.dump", m->qcsInstance, m->qcsInstanceSize);
        if (m->dumpGrc != nullptr) {
            m->dumpGrc(m->folder);
        }
    }
    // In debug mode the interrupted code goes on, so it must find errno as it was.
    if (m->debug) {
        errno = savedErrno;
        return;
    }
    // This thread is already marked, so if the handler is entered again for this fault it restores
    // the default action, and the repeated store ends the process.
    bbxFault();
}

// The first success fixes the crash folder, and later calls return 0 without making another. In
// that case createPanic has no effect, so 0 does not promise an open panic.log.
CodResult bbxPrepare(CodBool createPanic)
{
    BbxManager* m = mgr();
    // Without a repository nothing is written, least of all at the root; inside an internal-error
    // dump of this thread the folder is that dump's, and the fault that follows ends the process.
    if (oxiGetAdrPath()[0] == '\0' || gBbxLockOwner) {
        return -1;
    }
    lockManager();
    if (m->isCreate) {
        unlockManager();
        return 0;
    }
    if (makeFolder(false) != 0) {
        logFolderFailure("create black box folder");
        unlockManager();
        return -1;
    }
    if (createPanic && createPanicFile() != 0) {
        unlockManager();
        return -1;
    }
    // Set only when every step succeeded, so a failed attempt can be repeated. From here on
    // bbxInterErrorPrepare refuses new dumps.
    m->isCreate = COD_TRUE;
    unlockManager();
    return 0;
}

// The first position is kept, since later ones may be consequences of it. Only the part after the
// last slash or backslash is stored, so "infra/adr/oxi_adr.cpp" becomes "oxi_adr.cpp", cut to the
// buffer if needed.
void bbxPanicLine(CodChar* file, CodUint32 line)
{
    BbxManager* m = mgr();
    if (m->panicPosFile != nullptr) {
        return;
    }
    const char* base = file != nullptr ? file : "";
    for (const char* p = base; *p != '\0'; p++) {
        if (*p == '/' || *p == '\\') {
            base = p + 1;
        }
    }
    size_t n = strlen(base);
    n = n < sizeof(m->panicPosBuf) - 1 ? n : sizeof(m->panicPosBuf) - 1;
    memcpy(m->panicPosBuf, base, n);
    m->panicPosBuf[n] = '\0';
    m->panicPosLine = line;
    // Assigned last: a non-null pointer is the sign that the text and the line are ready.
    m->panicPosFile = m->panicPosBuf;
}

// Writes the bytes to panic_1.dump, panic_2.dump and so on in the current folder, and does nothing
// before a folder has been made.
void bbxDumpMemory(CodPointer data, CodUint32 size)
{
    BbxManager* m = mgr();
    if (data == nullptr || m->folder[0] == '\0') {
        return;
    }
    char name[32];
    snprintf(name, sizeof(name), "panic_%u.dump", m->panicFileId);
    PathBuf path;
    int fd = openFolderFile(name, &path);
    if (fd < 0) {
        logFileFailure("create file", path.s, errno);
        return;
    }
    bool ok = pwrite(fd, data, size, 0) == static_cast<ssize_t>(size);
    // The call stands before "&& ok" so that fsync, and close below, run even after an earlier
    // failure; close must, or the descriptor would leak.
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    // The number moves on only after a complete write, so a failed file is overwritten by the next
    // dump.
    if (ok) {
        m->panicFileId++;
    }
}

// Null while no panic.log is open, and no longer valid once dropPanicFile has run.
FILE* bbxGetDumpFile(void)
{
    return mgr()->panicFile;
}

TraceLogFile* bbxGetDumpLog(void)
{
    return &mgr()->panicLog;
}

FILE* bbxGetDumpHole(void)
{
    return nullptr;
}

void bbxSetInterErrorCoredump(CodBool enable)
{
    mgr()->interErrNeedCore = enable;
}

CodBool bbxInterErrorNeedCoredump(void)
{
    return mgr()->interErrNeedCore;
}

// On 0 the lock stays held and panic.log is open until bbxInterError. On -1 nothing is held and
// bbxInterError must not be called. Registers are saved here because by the time of the dump they
// would have changed.
CodResult bbxInterErrorPrepare(void)
{
    saveRegisters(&gBbxRegister);
    BbxManager* m = mgr();
    if (oxiGetAdrPath()[0] == '\0' || gBbxLockOwner) {
        return -1;
    }
    lockManager();
    // Once a crash folder exists, the dump belongs to the crash and internal errors no longer get
    // a folder of their own.
    if (m->isCreate) {
        unlockManager();
        return -1;
    }
    gBbxInterErrCalled = true;
    // An accepted error uses up a flood slot here, even if creating the folder or the file fails
    // afterwards.
    bool refused = bbxInterErrFloodControl(m);
    if (!refused && makeFolder(true) != 0) {
        logFolderFailure("create black box folder for internal error");
        codCleanCurError();
        refused = true;
    }
    if (refused || createPanicFile() != 0) {
        gBbxInterErrCalled = false;
        unlockManager();
        return -1;
    }
    return 0;
}

// The second half of bbxInterErrorPrepare, on the same thread: it closes panic.log, writes the
// trace and process files, and releases the lock. The process then carries on, and isCreate is
// left alone so that a later crash can still make its folder.
void bbxInterError(void)
{
    dropPanicFile(false);
    if (dumpTraceFile(false, errno) == 0) {
        dumpProcFiles();
    }
    gBbxInterErrCalled = false;
    unlockManager();
}

CodBool bbxInterErrFloodControl(BbxManager* bbxm)
{
    const char* file = gErrorInfo.file != nullptr ? gErrorInfo.file : "";
    size_t fileLen = strnlen(file, 256);
    CodUint64 key = (static_cast<CodUint64>(codHashBytes2(file, static_cast<CodUint32>(fileLen), 0)) << 32) +
                    codGetErrorLine();
    CodDate now = codNow();
    InterErrStat* st = &bbxm->stat;
    int freeSlot = -1;
    CodUint32 matches = 0;
    for (int i = 0; i < BBX_FLOOD_SLOTS; i++) {
        // Expired slots are freed in the same pass and can be used at once. An entry exactly one
        // hour old still counts; a lineId of 0 marks a free slot.
        if (st->lineId[i] != 0 && now - st->time[i] > kFloodWindowUs) {
            st->lineId[i] = 0;
        }
        if (st->lineId[i] == 0) {
            freeSlot = freeSlot < 0 ? i : freeSlot;
        } else if (st->lineId[i] == key) {
            matches++;
        }
    }
    // A table full of unexpired entries also refuses, even for a place not seen before, so it
    // limits the dumps of all places together.
    if (matches > kFloodMaxMatches || freeSlot < 0) {
        COD_LOG(COD_LOG_LEVEL_DEBUG, 0, "[BLACKBOX] internal error is ignored because of flood control");
        return COD_TRUE;
    }
    st->lineId[freeSlot] = key;
    st->time[freeSlot] = now;
    return COD_FALSE;
}

// Shows both outputs of an assertion dump: a goes to panic.log as text, b and c to a memory file
// of their own.
void panicDemo(CodUint32 a, CodUint32 b, CodUint32 c)
{
    FILE* f = mgr()->panicFile;
    if (f != nullptr) {
        fprintf(f, "dump info: %u\n", a);
    }
    bbxDumpMemory(&b, sizeof(b));
    bbxDumpMemory(&c, sizeof(c));
}

void bbxFault(void)
{
    // A plain store to null would be caught by the undefined-behaviour checks before it faults.
    __asm__ volatile("movl $0, (%0)" : : "r"(static_cast<CodUint64>(0)) : "memory");
    // Reached only if the store did not stop the thread; the loop makes sure the function does not
    // return to its caller.
    for (;;) {
        abort();
    }
}
