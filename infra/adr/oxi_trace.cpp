/*
 * oxi_trace.cpp
 *    The trace writer, session trace files, dump sections, the SQL-context dump and the trace
 *    signal.
 */
#include "adr/oxi_trace.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "oxi_inc.h"
#include "adr/oxi_adr.h"
#include "adr/oxi_blackbox.h"
#include "adr/oxi_blackbox_internal.h"
#include "adr/oxi_trace_internal.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "utils/oxi_timer.h"

// The one stack-dump request of the process. Its lock guards the request fields that
// trcHandleSignal reads and trcRelease clears; msgLock is separate and guards buf, so freeing the
// message buffer does not hold up a request.
TraceFile gTraceFile = {nullptr, nullptr, 0, 0, TRACE_NO_THREAD, TRACE_NO_THREAD, TRACE_STOP, nullptr};
// isAging lets one thread at a time shrink the trace folder; the lock is held only while the flag
// is claimed.
TraceController gTraceController = {0, COD_FALSE};

namespace {

constexpr CodInt64 kNoLimit = 9223372036854775807LL;
constexpr size_t kNameSize = COD_LOG_PATH_SIZE;
constexpr const char* kCurNameFmt = "%s.trc";

// Set while this thread writes its stack dump, so that a second signal arriving in the middle
// returns instead of starting a nested dump.
thread_local bool gTracing = false;
// Zone offset in minutes, taken outside any signal handler.
CodInt16 gZoneBias = 0;
bool gZoneBiasSet = false;

const char* const kDumpTypeNames[] = {"stack of this session", "private redo in memory", "logfile blocks",
                                      "datafile blocks",       "sql context",            "dead lock log"};

const char* dumpTypeName(DumpType type)
{
    // As unsigned, a negative type becomes a large number, so the one bound check covers both ends
    // of the table. The names stand in the order of the DumpType values.
    unsigned t = static_cast<unsigned>(type);
    return t < sizeof(kDumpTypeNames) / sizeof(kDumpTypeNames[0]) ? kDumpTypeNames[t] : "unknown dump type";
}

// Bytes of the first n UTF-8 characters of data (at most size).
size_t utf8Prefix(const char* data, size_t size, size_t n)
{
    size_t pos = 0;
    size_t chars = 0;
    while (pos < size) {
        // Only bytes that start a character are counted, and the scan stops at the start of
        // character n + 1, which keeps the last character whole. For the four bytes of "aéb" and n
        // = 2 it passes 'a' and both bytes of 'é', stops at 'b' and returns 3.
        if ((static_cast<unsigned char>(data[pos]) & 0xC0) != 0x80) {
            if (chars == n) {
                break;
            }
            chars++;
        }
        pos++;
    }
    return pos;
}

size_t utf8Chars(const char* data, size_t size)
{
    size_t chars = 0;
    for (size_t i = 0; i < size; i++) {
        chars += (static_cast<unsigned char>(data[i]) & 0xC0) != 0x80 ? 1 : 0;
    }
    return chars;
}

// Signal-handler side: raw messages to standard error, nothing else.
void rawError(const char* what, const char* path, int err)
{
    TrcLine l(STDERR_FILENO);
    l.str(what).str(" trace log file [").str(path).str(".trc] failed, errno:").i64(err).ch('\n').flush();
}

// The black box writes its crash trace through this writer from the fatal-signal handler, where
// the logger is out of reach: its lock may belong to a thread that the handler stopped for good.
void writeFailed(int err)
{
    if (bbxInSignalHandler()) {
        TrcLine l(STDERR_FILENO);
        l.str("failed to write trace log file, errno ").i64(err).ch('\n').flush();
        return;
    }
    COD_LOG(COD_LOG_LEVEL_ERROR, 0, "failed to write trace log file, errno %d\n", err);
}

void appendPiece(TraceLogFile* t, const char* data, size_t len)
{
    // The extra byte is for the line feed. The flush may leave the buffer as it was, when a write
    // to descriptor 0, 1 or 2 fails, so the code below checks the room again and drops a piece
    // that still does not fit.
    if (t->bufferLen + len + 1 > TRACE_BUFFER_SIZE - 1) {
        oxiWriteTraceCache(t);
    }
    if (len + 1 > TRACE_BUFFER_SIZE - 1) {
        // Only a piece of many multi-byte characters: it goes out on its own.
        if (t->bufferLen == 0 && !trcWriteAll(t->file.handle, data, len)) {
            writeFailed(errno);
        }
    } else if (t->bufferLen + len + 1 <= TRACE_BUFFER_SIZE) {
        memcpy(t->buffer + t->bufferLen, data, len);
        t->bufferLen = static_cast<CodUint16>(t->bufferLen + len);
    }
    // The bound matters after a failed flush, when the buffer can still be full.
    if (!t->notNewLine && t->bufferLen < TRACE_BUFFER_SIZE) {
        t->buffer[t->bufferLen++] = '\n';
    }
    // Counts text when it is queued, not when it is written, so the limit check in oxiTraceLog
    // also sees what is still in the buffer.
    t->fileSize += static_cast<CodInt64>(len) + 1;
}

void appendText(TraceLogFile* t, const char* text)
{
    appendPiece(t, text, strlen(text));
}

// Creates path (0640, exclusive) when missing and opens it for appending.
CodResult openTraceFile(const char* path, CodInt32* handle)
{
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    // An existing file is no error: it keeps its content and its mode, and the second open appends
    // to it.
    if (fd < 0 && errno != EEXIST) {
        COD_RAISE(ERR_CMM_CREATE_FILE, "failed to create file %s, %s", path, codSysErrDesc(errno));
        return -1;
    }
    if (fd >= 0) {
        close(fd);
    }
    fd = open(path, O_RDWR | O_APPEND | O_CLOEXEC);
    if (fd < 0) {
        COD_RAISE(ERR_CMM_OPEN_FILE, "failed to open file %s, %s", path, codSysErrDesc(errno));
        return -1;
    }
    *handle = fd;
    return 0;
}

// Moves the full file to a numbered name and starts a new one under the current name. The cached
// text is written first, because it belongs to the old file.
CodResult rotate(TraceLogFile* t)
{
    oxiWriteTraceCache(t);
    close(t->file.handle);
    // Every failure below leaves the handle at -1 unless the new file was opened, and oxiTraceLog
    // drops text for such a writer instead of using a closed descriptor.
    t->file.handle = -1;
    char cur[kNameSize + 8];
    // Room for the suffix: an underscore, up to 10 digits and ".trc" take 15 bytes beyond the
    // path.
    char old[kNameSize + 24];
    snprintf(cur, sizeof(cur), "%s.trc", t->file.logPath);
    CodUint32 index = t->fileIndex;
    snprintf(old, sizeof(old), "%s_%u.trc", t->file.logPath, index);
    if (renameFile(cur, old) != 0) {
        // A current file removed by hand has nothing left to keep: a new one is started all the same.
        if (fileExists(cur)) {
            guardErrorCode();
            return -1;
        }
        codCleanCurError();
    }
    t->fileSize = 0;
    if (openTraceFile(cur, &t->file.handle) != 0) {
        guardErrorCode();
        return -1;
    }
    char line[kNameSize + 64];
    snprintf(line, sizeof(line), "Trace file %s.trc", t->file.logPath);
    // Goes straight to appendPiece and not through oxiTraceLog, whose size check could call rotate
    // again.
    appendText(t, line);
    snprintf(line, sizeof(line), "****** Trace continued from file  %s_%u.trc ******", t->file.logPath, index);
    appendText(t, line);
    t->fileIndex++;
    // The fifth rotation renames to _5, raises fileIndex to 6 and removes _2; the sixth removes
    // _3. What stays is _1 with the start of the trace, the three newest numbered files and the
    // current one: five files, which is why oxiInitTraceEventsFile gives each a fifth of the
    // limit. index is at least 5 here, so index - 3 cannot wrap.
    if (t->fileIndex >= 6) {
        snprintf(old, sizeof(old), "%s_%u.trc", t->file.logPath, index - 3);
        // The folder limit ages the oldest files first: one already gone is what was wanted, and the
        // text that caused the rotation must not be lost for it.
        if (removeFile(old) != 0) {
            if (fileExists(old)) {
                guardErrorCode();
                return -1;
            }
            codCleanCurError();
        }
    }
    return 0;
}

void writeLimitLine(TraceLogFile* t)
{
    // The cache goes first, so that the limit line follows the text accepted before it.
    oxiWriteTraceCache(t);
    char line[96];
    // With a limit of 19 digits the line takes 70 bytes, so it is not cut and n is its true
    // length.
    int n = snprintf(line, sizeof(line), "****** Trace file size is limited to %lld BYTES ******\n",
                     static_cast<long long>(t->maxFileSize));
    if (!trcWriteAll(t->file.handle, line, static_cast<size_t>(n))) {
        writeFailed(errno);
    }
    // From here on oxiTraceLog returns early for this writer, so the line is not repeated for each
    // refused text.
    t->isLimited = COD_TRUE;
}

// Each line of a dump section goes out at once.
void traceLine(TraceLogFile* t, const char* text)
{
    // The cast is only for the type of CodText.str; oxiTraceLog reads the text and does not change
    // it.
    CodText piece = {const_cast<CodChar*>(text), static_cast<CodUint32>(strlen(text)), 0};
    oxiTraceLog(t, &piece);
    oxiWriteTraceCache(t);
}

void storeZoneBias()
{
    // Sessions open and stamp their traces side by side, and the signal handlers read the offset.
    __atomic_store_n(&gZoneBias, codGetTimeZoneBias(), __ATOMIC_RELAXED);
    __atomic_store_n(&gZoneBiasSet, true, __ATOMIC_RELAXED);
}

// For ordinary code only: it refreshes the stored zone offset first. A signal handler calls
// trcLocalNow, which just reads the offset stored last.
void localDateNow(CodDateStruct* ds)
{
    storeZoneBias();
    trcLocalNow(ds);
}

void copyProc(TraceLogFile* t, FILE* proc)
{
    if (proc == nullptr) {
        return;
    }
    // Reads through the descriptor and a stack buffer, because stdio may take locks or allocate,
    // which the signal handler that calls this must not do.
    int in = fileno(proc);
    char piece[TRACE_PIECE_SIZE];
    for (;;) {
        ssize_t got = read(in, piece, sizeof(piece));
        if (got <= 0) {
            return;
        }
        if (lseek(t->file.handle, 0, SEEK_END) < 0) {
            rawError("seek", t->file.logPath, errno);
            continue;
        }
        if (!trcWriteAll(t->file.handle, piece, static_cast<size_t>(got))) {
            rawError("write", t->file.logPath, errno);
        }
    }
}

}  // namespace

// ---- shared with the black box ----

size_t trcFormatUint(CodChar* out, CodUint64 v, unsigned width, CodChar pad)
{
    char digits[20];
    unsigned n = 0;
    do {
        digits[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v != 0);
    size_t k = 0;
    // Capping the width at 20, the digits of the largest 64-bit value, means out never needs more
    // than 20 bytes. No zero byte is added; the caller uses the returned length. For v = 7, width
    // 3 and pad '0' two zeros are stored, then the digit: "007", length 3.
    width = width > 20 ? 20 : width;
    while (k + n < width) {
        out[k++] = pad;
    }
    while (n > 0) {
        out[k++] = digits[--n];
    }
    return k;
}

// Continues after a short write and after an interrupted one. On false, errno is that of the
// failed write, and a first part of the data may already be in the file.
bool trcWriteAll(CodInt32 fd, const CodChar* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

TrcLine& TrcLine::mem(const CodChar* s, size_t n)
{
    while (n > 0) {
        // A full buffer is written only when more bytes follow, so text of any length passes
        // through the fixed buffer without an allocation. What remains waits for flush().
        if (len == sizeof(buf)) {
            failed |= !trcWriteAll(fd, buf, len);
            len = 0;
        }
        size_t take = sizeof(buf) - len < n ? sizeof(buf) - len : n;
        memcpy(buf + len, s, take);
        len += take;
        s += take;
        n -= take;
    }
    return *this;
}

TrcLine& TrcLine::str(const CodChar* s)
{
    return mem(s, s != nullptr ? strlen(s) : 0);
}

TrcLine& TrcLine::ch(CodChar c)
{
    return mem(&c, 1);
}

TrcLine& TrcLine::repeat(CodChar c, unsigned count)
{
    for (unsigned i = 0; i < count; i++) {
        ch(c);
    }
    return *this;
}

TrcLine& TrcLine::u64(CodUint64 v, unsigned width, CodChar pad, bool left)
{
    char digits[24];
    return mem(digits, trcFormatUint(digits, v, left ? 0 : width, pad));
}

TrcLine& TrcLine::i64(CodInt64 v)
{
    if (v < 0) {
        ch('-');
        // The negation is done in unsigned arithmetic, since the smallest 64-bit value has no
        // positive counterpart: -9223372036854775808 becomes 9223372036854775808, and -5 becomes
        // 5.
        return u64(static_cast<CodUint64>(0) - static_cast<CodUint64>(v));
    }
    return u64(static_cast<CodUint64>(v));
}

TrcLine& TrcLine::hex(CodUint64 v, unsigned width)
{
    char digits[16];
    unsigned n = 0;
    do {
        digits[n++] = "0123456789abcdef"[v & 15];
        v >>= 4;
    } while (v != 0);
    // The digits were collected from the lowest up, so the padding goes out first and then the
    // digits in reverse: 0xaf with width 4 gives "00af".
    if (width > n) {
        repeat('0', width - n);
    }
    while (n > 0) {
        ch(digits[--n]);
    }
    return *this;
}

TrcLine& TrcLine::stamp(const CodDateStruct& ds)
{
    u64(ds.year, 4).ch('-').u64(ds.month, 2, '0').ch('-').u64(ds.day, 2, '0').ch(' ');
    u64(ds.hour, 2, '0').ch(':').u64(ds.minute, 2, '0').ch(':').u64(ds.second, 2, '0').ch('.');
    // The fraction is cut to thousandths, not rounded: 123999 prints as 123.
    return u64(ds.fraction / 1000, 3, '0');
}

bool TrcLine::flush()
{
    if (len > 0) {
        failed |= !trcWriteAll(fd, buf, len);
        len = 0;
    }
    // failed is not reset here, so after one lost write later flushes of the same line object
    // report false as well.
    return !failed;
}

void trcLocalNow(CodDateStruct* ds)
{
    // The offset is in minutes and the time in microseconds: an offset of 120 adds 7200000000,
    // which is two hours. Before the first storeZoneBias the offset is 0.
    CodDate now = codNow() + static_cast<CodDate>(__atomic_load_n(&gZoneBias, __ATOMIC_RELAXED)) * 60000000LL;
    codGetDateStruct(now, ds);
}

void trcWarmUp(void)
{
    storeZoneBias();
    // The first backtrace loads the unwinder, which allocates: never let that happen in a handler.
    void* frames[4];
    (void)backtrace(frames, 4);
}

// The kernel's thread number, which is what tgkill in trcSendSignal expects and what
// trcHandleSignal compares with the pid of the request; a pthread_t would fit neither.
CodUint32 trcThreadId(void)
{
    return static_cast<CodUint32>(syscall(SYS_gettid));
}

// ---- the trace facility ----

CodResult oxiInitTrace(CodChar* path)
{
    // Runs before the checks that can fail, so the handlers find the zone offset and the unwinder
    // ready even when the directory is refused.
    trcWarmUp();
    char dir[kNameSize + 8];
    int n = snprintf(dir, sizeof(dir), "%s/trace", path != nullptr ? path : "");
    if (path == nullptr || path[0] == '\0' || n >= static_cast<int>(kNameSize)) {
        COD_RAISE(ERR_CMM_CREATE_FILE, "failed to create file %s, %s", dir, "the diagnostic directory is not usable");
        return -1;
    }
    if (!isDirectory(dir) && createDir(dir) != 0) {
        return -1;
    }
    // A repeated call keeps the buffer it finds; after oxiCloseTrace a new one is allocated.
    if (gTraceFile.buf == nullptr) {
        gTraceFile.buf = static_cast<CodChar*>(malloc(TRACE_MSG_BUFFER_SIZE));
        if (gTraceFile.buf == nullptr) {
            COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(TRACE_MSG_BUFFER_SIZE),
                      "trace buffer");
            return -1;
        }
    }
    return 0;
}

void oxiCloseTrace(void)
{
    // Whoever uses buf under msgLock finishes first. The pointer is cleared under the same lock,
    // so a second close frees null, which does nothing.
    spinLock(&gTraceFile.msgLock, SPINLOCK_TRACE_FILE);
    free(gTraceFile.buf);
    gTraceFile.buf = nullptr;
    spinUnlock(&gTraceFile.msgLock);
}

TraceFile* oxiGetTraceFile(void)
{
    return &gTraceFile;
}

void oxiTraceLogFileReset(TraceLogFile* traceLog)
{
    // Does not close an open file: call oxiTraceCloseLog first, or the descriptor is lost. The
    // handle needs its own value after the memset, because 0 is a valid descriptor.
    memset(traceLog, 0, sizeof(*traceLog));
    traceLog->file.handle = -1;
    traceLog->file.curNameFmt = kCurNameFmt;
    traceLog->fileIndex = 1;
    traceLog->maxFileSize = kNoLimit;
}

void oxiTraceLog(TraceLogFile* traceLog, CodText* text)
{
    TraceLogFile* t = traceLog;
    if (t->file.handle == -1) {
        return;
    }
    if (t->isLimited && !t->allowRotate) {
        return;
    }
    // Reaching the limit exactly already counts as full: with a limit of 1000 and 900 bytes so
    // far, a text of 100 is not added to this file. It goes to the next file when the writer
    // rotates and is dropped otherwise.
    if (t->fileSize + static_cast<CodInt64>(text->len) >= t->maxFileSize) {
        if (!t->allowRotate) {
            writeLimitLine(t);
            return;
        }
        if (rotate(t) != 0) {
            // Tracing never fails its caller: the failure is logged and taken off the thread's record.
            COD_LOG(COD_LOG_LEVEL_ERROR, codGetErrorCode(), "rotate trace log file [%s.trc] failed: %s",
                    t->file.logPath, codGetLastErrorMsg());
            codCleanCurError();
            return;
        }
    }
    const char* data = text->str;
    size_t left = text->len;
    // The bytes are compared here, but the loop below cuts by characters. A text of so few bytes
    // cannot have more characters than one piece allows. An empty text also takes this path and
    // yields just the line feed.
    if (left <= TRACE_PIECE_SIZE) {
        appendPiece(t, data, left);
        return;
    }
    while (left > 0) {
        // Each cut falls between two characters. In a writer without notNewLine, appendPiece ends
        // each piece with a line feed, so a long text spreads over several lines.
        size_t piece = utf8Prefix(data, left, TRACE_PIECE_SIZE);
        appendPiece(t, data, piece);
        data += piece;
        left -= piece;
    }
}

void oxiWriteTraceCache(TraceLogFile* traceLog)
{
    TraceLogFile* t = traceLog;
    if (t->file.handle < 0 || t->bufferLen == 0) {
        return;
    }
    // For a file of its own the cache is emptied even when the write fails, so one error loses
    // that text but does not block later text. For descriptors 0 to 2 there is a single attempt,
    // and a failure or short write keeps the cache.
    if (t->file.handle >= 3) {
        if (!trcWriteAll(t->file.handle, t->buffer, t->bufferLen)) {
            writeFailed(errno);
        }
    } else if (write(t->file.handle, t->buffer, t->bufferLen) != static_cast<ssize_t>(t->bufferLen)) {
        // Taken at once, since the calls that follow may change errno.
        int err = errno;
        codCleanCurError();
        if (bbxInSignalHandler()) {
            rawError("write", t->file.logPath, err);
            return;
        }
        COD_LOG(COD_LOG_LEVEL_ERROR, 0, "write trace log file [%s.trc] failed", t->file.logPath);
        return;
    }
    t->bufferLen = 0;
}

void oxiTraceCloseLog(TraceLogFile* traceLog)
{
    TraceLogFile* t = traceLog;
    if (t->file.handle == -1) {
        return;
    }
    oxiWriteTraceCache(t);
    // Standard input, output and error belong to the process: the writer lets go of them without
    // closing them.
    if (t->file.handle <= 2) {
        t->file.handle = -1;
        return;
    }
    if (fsync(t->file.handle) != 0) {
        COD_LOG(COD_LOG_LEVEL_ERROR, 0, "trc sync %s failed: %s", t->file.logPath, codSysErrDesc(errno));
    }
    close(t->file.handle);
    t->file.handle = -1;
    // Comes after the close, when the file has its final size. The failure is only logged, as the
    // trace itself is complete.
    if (trcEnsureDirSize(t->maxDirSize) != 0) {
        COD_LOG(COD_LOG_LEVEL_ERROR, codGetErrorCode(), "trc ensure data size failed: %s", codGetLastErrorMsg());
        codCleanCurError();
    }
}

CodResult oxiInitTraceEventsFile(CodUint16 sid, CodText* identifier, CodUint64 maxFileSize, CodUint64 maxDirSize,
                                 TraceLogFile* traceLog)
{
    TraceLogFile* t = traceLog;
    // Must come first: it flushes and closes the previous file under its own path and limits,
    // which the lines below replace. The writer must have gone through oxiTraceLogFileReset once,
    // or its handle is not meaningful.
    oxiTraceCloseLog(t);
    // Small limits give a single file that ends with the limit line, larger ones a set of rotating
    // files. Zero means no limit.
    if (maxFileSize <= TRACE_ROTATE_THRESHOLD) {
        t->allowRotate = COD_FALSE;
        t->maxFileSize = maxFileSize == 0 ? kNoLimit : static_cast<CodInt64>(maxFileSize);
    } else {
        t->allowRotate = COD_TRUE;
        t->maxFileSize = static_cast<CodInt64>(maxFileSize / 5);
    }
    // Without the clamp a value of 2^63 or more would turn negative, which trcEnsureDirSize treats
    // as no limit.
    t->maxDirSize = maxDirSize > static_cast<CodUint64>(kNoLimit) ? kNoLimit : static_cast<CodInt64>(maxDirSize);
    t->file.curNameFmt = kCurNameFmt;

    char name[kNameSize];
    if (trcBuildFileName(identifier, sid, name) != 0) {
        codCleanCurError();
        COD_RAISE(ERR_PL_INTERNAL_ERROR, "PL/SQL internal error: %s", "build trace events file format fail");
        return -1;
    }
    const char* adr = oxiGetAdrPath();
    char path[kNameSize];
    int n = snprintf(path, sizeof(path), "%s/trace/%s", adr, name);
    // Four bytes are held back for ".trc", so that the full name with its zero byte still fits
    // kNameSize.
    if (adr[0] == '\0' || n < 0 || n >= static_cast<int>(kNameSize) - 4) {
        COD_LOG(COD_LOG_LEVEL_ERROR, 0, "format trace log file [%s] failed", name);
        COD_RAISE(ERR_CMM_CREATE_FILE, "failed to create file %s, %s", name, "no usable diagnostic directory");
        return -1;
    }
    // Reopening the same trace keeps fileIndex, so later rotations go on numbering and do not
    // rename over earlier files. A different path starts again at 1.
    if (strcmp(path, t->file.logPath) != 0) {
        memcpy(t->file.logPath, path, static_cast<size_t>(n) + 1);
        t->fileIndex = 1;
    }
    char file[kNameSize + 8];
    snprintf(file, sizeof(file), "%s.trc", t->file.logPath);
    CodInt32 fd = -1;
    if (openTraceFile(file, &fd) != 0) {
        COD_LOG(COD_LOG_LEVEL_ERROR, codGetErrorCode(), "creat trace log file [%s.trc] failed", t->file.logPath);
        return -1;
    }
    t->file.handle = fd;
    t->bufferLen = 0;
    struct stat st;
    // The file may hold text from an earlier opening, and the limit covers the whole file.
    t->fileSize = fstat(fd, &st) == 0 ? static_cast<CodInt64>(st.st_size) : 0;
    // A single file that is still full keeps its isLimited flag, so a reopened writer does not add
    // the limit line a second time.
    if (!t->allowRotate && t->fileSize < t->maxFileSize) {
        t->isLimited = COD_FALSE;
    }
    return 0;
}

void oxiTraceLogFileHead(CodDate sessionTime, CodUint16 sid, TraceLogFile* traceLog)
{
    char line[512];
    snprintf(line, sizeof(line), "Trace file %s.trc", traceLog->file.logPath);
    CodText text = {line, static_cast<CodUint32>(strlen(line)), 0};
    oxiTraceLog(traceLog, &text);
    snprintf(line, sizeof(line), "ZorvelDB Server Release %s", oxiGetVersion());
    text.len = static_cast<CodUint32>(strlen(line));
    oxiTraceLog(traceLog, &text);
    CodDateStruct ds;
    codGetDateStruct(sessionTime, &ds);
    snprintf(line, sizeof(line), "Session ID: %d  (%4u-%02u-%02u %02u:%02u:%02u.%03u)", sid, ds.year, ds.month, ds.day,
             ds.hour, ds.minute, ds.second, ds.fraction / 1000);
    text.len = static_cast<CodUint32>(strlen(line));
    oxiTraceLog(traceLog, &text);
    // An empty text makes appendPiece add only its line feed, which leaves a blank line under the
    // head.
    text.len = 0;
    oxiTraceLog(traceLog, &text);
}

// The texts carry their own line feeds, which suits a writer with notNewLine set, such as that of
// trcDumpSqlContext. trcHandleSignal writes the same header lines through TrcLine, so a change of
// the layout belongs in both places.
void trcWriteDumpInfo(TraceLogFile* traceLog, DumpType type, CodUint64 size)
{
    CodDateStruct ds;
    localDateNow(&ds);
    char line[128];
    snprintf(line, sizeof(line), "*** %4u-%02u-%02u %02u:%02u:%02u.%03u\n", ds.year, ds.month, ds.day, ds.hour,
             ds.minute, ds.second, ds.fraction / 1000);
    traceLine(traceLog, line);
    snprintf(line, sizeof(line), "dump type : %s\n", dumpTypeName(type));
    traceLine(traceLog, line);
    if (type == DUMP_BACK_TRACE) {
        snprintf(line, sizeof(line), "exec session id : %u\n", gTraceFile.execSid);
        traceLine(traceLog, line);
    }
    if (size != TRACE_NO_SIZE) {
        snprintf(line, sizeof(line), "size : %llu%s\n", static_cast<unsigned long long>(size), "bytes");
        traceLine(traceLog, line);
    }
    traceLine(traceLog, "\n");
}

CodResult trcDumpSqlContext(void)
{
    BbxManager* m = bbxGetManger();
    BbxGetSessionId getSessionId = m->getSessionId;
    // A missing callback or a thread without a session means there is nothing to dump, which
    // counts as success.
    if (getSessionId == nullptr) {
        return 0;
    }
    CodUint16 sid = getSessionId(trcThreadId(), COD_TRUE);
    if (sid == TRACE_NO_SESSION) {
        return 0;
    }
    TraceLogFile* w = static_cast<TraceLogFile*>(malloc(sizeof(TraceLogFile)));
    if (w == nullptr) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(sizeof(TraceLogFile)),
                  "trace writer");
        return -1;
    }
    oxiTraceLogFileReset(w);
    w->notNewLine = COD_TRUE;
    // The two zeros mean no file limit and no ageing of the folder at close. On failure no file is
    // open, so freeing the writer is enough.
    if (oxiInitTraceEventsFile(sid, nullptr, 0, 0, w) != 0) {
        free(w);
        return -1;
    }
    trcWriteDumpInfo(w, DUMP_SQL_CONTEXT, TRACE_NO_SIZE);
    if (m->dumpHandler != nullptr) {
        m->dumpHandler(w, sid, m->sqlBuf);
    }
    traceLine(w, "\n");
    // Writes out the cache and closes the file, so it must come before the free.
    oxiTraceCloseLog(w);
    free(w);
    return 0;
}

void trcSendSignal(CodUint32 threadId, CodInt32 sigNum)
{
    // To that very thread: a signal to the process could be taken by any of its threads.
    (void)syscall(SYS_tgkill, getpid(), static_cast<pid_t>(threadId), sigNum);
}

void trcHandleSignal(void)
{
    // The interrupted code may be about to read errno after a call of its own, so every way out
    // restores it.
    int savedErrno = errno;
    TraceFile* tf = &gTraceFile;
    // Only a try: the interrupted code of this same thread may hold the lock, and waiting for it
    // here would never end.
    if (!spinTryLock(&tf->lock)) {
        errno = savedErrno;
        return;
    }
    // A signal that comes late, or reaches a thread the request does not name, fails one of these
    // tests and changes nothing.
    if (tf->pid != trcThreadId() || tf->status != TRACE_START || gTracing || tf->traceLog == nullptr ||
        tf->traceLog->file.handle < 0) {
        spinUnlock(&tf->lock);
        errno = savedErrno;
        return;
    }
    // Requesters poll the status without the lock.
    __atomic_store_n(&tf->status, TRACE_RUNNING, __ATOMIC_RELEASE);
    gTracing = true;
    // The fields are copied while the lock is held; the long dump then runs without it.
    TraceLogFile* t = tf->traceLog;
    CodUint32 execSid = tf->execSid;
    FILE* proc = tf->proc;
    spinUnlock(&tf->lock);

    int fd = t->file.handle;
    // What the asking session wrote before its request is still in its buffer and comes first.
    if (t->bufferLen > 0) {
        if (trcWriteAll(fd, t->buffer, t->bufferLen)) {
            t->bufferLen = 0;
        } else {
            rawError("write", t->file.logPath, errno);
        }
    }
    CodDateStruct ds;
    trcLocalNow(&ds);
    TrcLine l(fd);
    // Each line is flushed at once, because backtrace_symbols_fd and copyProc write to the
    // descriptor directly and would otherwise overtake text still held in l.
    l.str("*** ").stamp(ds).ch('\n').flush();
    l.str("dump type : ").str(dumpTypeName(DUMP_BACK_TRACE)).ch('\n').flush();
    l.str("exec session id : ").u64(execSid).ch('\n').flush();
    l.ch('\n').flush();
    l.ch('\n').flush();
    l.repeat('=', 36).str(" TRACE STACK BEGIN ").repeat('=', 53).ch('\n').flush();
    void* frames[TRACE_STACK_DEPTH];
    int count = backtrace(frames, TRACE_STACK_DEPTH);
    // Writes the symbols straight to the descriptor; backtrace_symbols would allocate its result,
    // which a signal handler must not do.
    backtrace_symbols_fd(frames, count, fd);
    l.repeat('=', 36).str(" TRACE STACK END ").repeat('=', 55).ch('\n').flush();
    l.ch('\n').flush();
    l.repeat('=', 36).str(" TRACE PROC BEGIN ").repeat('=', 54).flush();
    l.str("\nDump /proc/self/maps:\n").flush();
    copyProc(t, proc);
    l.repeat('=', 36).str(" TRACE PROC END ").repeat('=', 56).ch('\n').flush();
    l.ch('\n').flush();

    // The request was taken and must end; a lock held for good (by the code this handler
    // interrupted) is not waited for.
    bool locked = false;
    for (int i = 0; i < 100000 && !locked; i++) {
        locked = spinTryLock(&tf->lock);
    }
    // Stored after the last flush, with release order, so a requester that sees TRACE_STOP knows
    // that the dump has been written.
    __atomic_store_n(&tf->status, TRACE_STOP, __ATOMIC_RELEASE);
    gTracing = false;
    if (locked) {
        spinUnlock(&tf->lock);
    }
    errno = savedErrno;
}

// Called by ordinary code, since it waits for the lock and uses fclose. The handler goes on using
// proc after dropping the lock, so a running dump must have ended first. Clearing pid and status
// makes a signal that arrives later return without a dump.
void trcRelease(void)
{
    spinLock(&gTraceFile.lock, SPINLOCK_TRACE_FILE);
    if (gTraceFile.proc != nullptr) {
        fclose(gTraceFile.proc);
        gTraceFile.proc = nullptr;
    }
    __atomic_store_n(&gTraceFile.status, TRACE_STOP, __ATOMIC_RELEASE);
    gTraceFile.execSid = TRACE_NO_THREAD;
    gTraceFile.pid = TRACE_NO_THREAD;
    spinUnlock(&gTraceFile.lock);
}

CodResult trcOpenFile(CodChar* path, CodChar* namePrefix, FILE** file)
{
    // Built whole: a name cut to a buffer would append to some other file.
    std::string full = std::string(path) + "/trace/" + namePrefix + ".trc";
    const char* name = full.c_str();
    // A trace holds stacks and SQL text: created 0640 like every other trace, never by the umask alone.
    int fd = open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0640);
    FILE* f = fd >= 0 ? fdopen(fd, "a") : nullptr;
    if (f == nullptr) {
        // Saved before close, which may change errno. When fdopen fails the descriptor is still
        // open and has to be closed here; on success the stream owns it.
        int err = errno;
        if (fd >= 0) {
            close(fd);
        }
        COD_RAISE(ERR_CMM_OPEN_FILE, "failed to open file %s, %s", name, codSysErrDesc(err));
        return -1;
    }
    *file = f;
    return 0;
}

CodResult trcCheckIdentifier(const CodChar* itemName, const CodText* value)
{
    if (value == nullptr || value->len == 0) {
        return 0;
    }
    // Counts characters rather than bytes, so a long name in another script gets the message about
    // the alphabet unless it really has too many characters.
    if (utf8Chars(value->str, value->len) > TRACE_IDENTIFIER_MAX_LEN) {
        COD_RAISE(ERR_OXS_PARAM_INVALID_VALUE, "the value of parameter %s is invalid, %s", itemName,
                  "the specified trace filename is too long");
        return -1;
    }
    for (CodUint32 i = 0; i < value->len; i++) {
        unsigned char c = static_cast<unsigned char>(value->str[i]);
        // The slash is excluded, so the identifier cannot lead to another directory. Dots are
        // harmless there, because trcBuildFileName puts it behind a fixed prefix and ".." never
        // stands as a path part of its own.
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
                  c == '.' || c == '-';
        if (!ok) {
            COD_RAISE(ERR_OXS_PARAM_INVALID_VALUE, "the value of parameter %s is invalid, %s", itemName,
                      "can only contain [0-9a-zA-Z_.-]");
            return -1;
        }
    }
    return 0;
}

CodResult trcBuildFileName(CodText* identifier, CodUint16 sid, CodChar* traceFileFmt)
{
    // The identifier becomes part of a path: only the checked alphabet may reach it.
    if (trcCheckIdentifier("identifier", identifier) != 0) {
        return -1;
    }
    CodDateStruct ds;
    localDateNow(&ds);
    int n;
    if (identifier != nullptr && identifier->len > 0) {
        // The precision is needed because a CodText carries its length and need not end with a
        // zero byte. Session 12 with the identifier abc gives zorveldb_YYYYMMDD_12_abc with the
        // local date. traceFileFmt must have room for kNameSize bytes.
        n = snprintf(traceFileFmt, kNameSize, "zorveldb_%4u%02u%02u_%u_%.*s", ds.year, ds.month, ds.day, sid,
                     static_cast<int>(identifier->len), identifier->str);
    } else {
        n = snprintf(traceFileFmt, kNameSize, "zorveldb_%4u%02u%02u_%u", ds.year, ds.month, ds.day, sid);
    }
    if (n < 0 || n > static_cast<int>(kNameSize) - 2) {
        COD_RAISE(ERR_CMM_FORMAT_STR_OVERFLOW, "the formatted string length(%u) is longer than the buffer size(%u)",
                  static_cast<unsigned>(n), static_cast<unsigned>(kNameSize - 1));
        return -1;
    }
    return 0;
}

CodResult trcEnsureDirSize(CodInt64 maxSize)
{
    const char* adr = oxiGetAdrPath();
    if (maxSize <= 0 || adr[0] == '\0') {
        return 0;
    }
    char dir[kNameSize + 8];
    snprintf(dir, sizeof(dir), "%s/trace", adr);
    CodInt64 total = 0;
    if (getDirTotalSize(dir, &total) != 0) {
        return -1;
    }
    // A first look without the lock. A thread that finds the ageing under way returns success and
    // leaves the work to the other one.
    if (total <= maxSize || __atomic_load_n(&gTraceController.isAging, __ATOMIC_ACQUIRE)) {
        return 0;
    }
    spinLock(&gTraceController.lock, SPINLOCK_TRACE_FILE);
    // Asked again under the lock, as another thread may have set the flag since the first look.
    if (gTraceController.isAging) {
        spinUnlock(&gTraceController.lock);
        return 0;
    }
    __atomic_store_n(&gTraceController.isAging, COD_TRUE, __ATOMIC_RELEASE);
    spinUnlock(&gTraceController.lock);
    // Shrinks to two thirds of the limit, so that the next trace does not start the ageing again
    // at once: a limit of 900 leaves 600. Dividing first keeps the product from overflowing. The
    // lock is already free, so others are not kept spinning while files are deleted.
    CodResult rc = ensureDirSizeLimit(dir, 2 * (maxSize / 3));
    // Cleared on failure too, or the folder would never be aged again.
    __atomic_store_n(&gTraceController.isAging, COD_FALSE, __ATOMIC_RELEASE);
    return rc;
}
