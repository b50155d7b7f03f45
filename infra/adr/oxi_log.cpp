/*
 * oxi_log.cpp
 *    The run log: line format, size rotation and thinning of the rotated files.
 *
 * Nothing here records an error: every failure is printed on standard output and the line is
 * dropped or cut. Lines are built on the stack without a lock; one thread lock serialises making
 * the file ready, writing, measuring and rotating. Thinning runs after the lock is released.
 */
#include "adr/oxi_log.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string_view>

#include "error/oxi_error_base.h"
#include "thread/oxi_thread.h"
#include "utils/oxi_date.h"

LogFile g_runLog = {-1, {PTHREAD_MUTEX_INITIALIZER}, COD_RUN_LOG_NAME_FMT, COD_RUN_LOG_ROTATE_FMT, COD_FALSE, {}};
CodChar g_logPath[COD_LOG_PATH_SIZE];
CodTimer* g_logTimer;
CodUint64 g_logSize = COD_RUN_LOG_DEFAULT_SIZE;
CodUint32 g_logCount = COD_RUN_LOG_DEFAULT_COUNT;
__thread CodBool g_logOff;
__thread CodInt64 g_logThreadId;
__thread CodBool g_logBlockTime;

namespace {

// Paths use at most 254 of their 256 bytes.
constexpr int kMaxPathChars = COD_LOG_PATH_SIZE - 2;
// A rotated name may fill its buffer: the room opening keeps beyond the directory is exactly that.
constexpr int kMaxRotatedChars = COD_LOG_PATH_SIZE - 1;
// Room the rotated names need beyond the directory.
constexpr size_t kRotatedNameRoom = 23;
constexpr CodDate kBlockTimeUs = 100000;
// A second rotation within the same second gets "_000001" and so on before ".log".
constexpr CodUint32 kMaxRotateSuffix = 999999;
constexpr size_t kRotateSuffixChars = 7;
constexpr size_t kStampDigits = 14;

// The local wall-clock time of the log: the program's clock when it runs, else the system's.
CodDate logLocalTime()
{
    CodTimer* timer = g_logTimer;
    CodDate cached = timer != nullptr ? codTimerNow(timer) : 0;
    if (cached > 0) {
        return codLocalTime(cached);
    }
    return codNow() + static_cast<CodDate>(codGetTimeZoneBias()) * 60000000;
}

CodDate timerNow()
{
    CodTimer* timer = g_logTimer;
    return timer != nullptr ? codTimerNow(timer) : 0;
}

int levelOf(const CodChar* levelName)
{
    if (levelName == nullptr) {
        return 0;
    }
    for (int level = COD_LOG_LEVEL_TRACE; level <= COD_LOG_OFF; level++) {
        if (strcasecmp(levelName, codGetLogLevelDesc(static_cast<CodLogLevel>(level))) == 0) {
            return level;
        }
    }
    return strcasecmp(levelName, "ALL") == 0 ? COD_LOG_ALL : 0;
}

// Appends to a line of at most COD_LOG_LINE_SIZE - 1 bytes; the rest is cut.
void appendLine(char* buf, size_t* len, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
void appendLine(char* buf, size_t* len, const char* fmt, ...)
{
    if (*len >= COD_LOG_LINE_SIZE - 1) {
        return;
    }
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + *len, COD_LOG_LINE_SIZE - *len, fmt, ap);
    va_end(ap);
    if (n > 0) {
        *len = *len + static_cast<size_t>(n) < COD_LOG_LINE_SIZE - 1 ? *len + static_cast<size_t>(n)
                                                                      : COD_LOG_LINE_SIZE - 1;
    }
}

// False when the path does not fit; the caller reports it (the texts differ in their line feed).
bool formatPath(char* path, int maxChars, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
bool formatPath(char* path, int maxChars, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(path, COD_LOG_PATH_SIZE, fmt, ap);
    va_end(ap);
    return n >= 0 && n <= maxChars;
}

/*
 * The names thinning counts: the rotated format's name part split around its date fields,
 * e.g. "run-" and ".log". A format of another shape falls back to the run log's own.
 */
struct RotatedPattern {
    std::string_view prefix;
    std::string_view suffix;
};

RotatedPattern rotatedPattern(const char* fmt)
{
    std::string_view f = fmt != nullptr ? fmt : "";
    std::string_view dir = "%s/";
    if (f.substr(0, dir.size()) == dir) {
        std::string_view name = f.substr(dir.size());
        size_t first = name.find('%');
        size_t last = name.rfind('%');
        size_t end = last == std::string_view::npos ? last : name.find_first_not_of("0123456789", last + 1);
        bool fieldsOnly = first != std::string_view::npos && end != std::string_view::npos && name[end] == 'u' &&
                          name.substr(0, first).find('/') == std::string_view::npos &&
                          name.substr(first, end - first).find_first_not_of("%0123456789u") == std::string_view::npos;
        if (fieldsOnly) {
            return {name.substr(0, first), name.substr(end + 1)};
        }
    }
    return {"run-", ".log"};
}

bool allDigits(std::string_view s)
{
    return s.find_first_not_of("0123456789") == std::string_view::npos;
}

// prefix, 14 digits of the time, optionally "_" and 6 digits, suffix.
bool isRotatedName(std::string_view name, const RotatedPattern& p)
{
    if (name.size() < p.prefix.size() + kStampDigits + p.suffix.size() || name.substr(0, p.prefix.size()) != p.prefix ||
        name.substr(name.size() - p.suffix.size()) != p.suffix) {
        return false;
    }
    std::string_view middle = name.substr(p.prefix.size(), name.size() - p.prefix.size() - p.suffix.size());
    if (middle.size() == kStampDigits + kRotateSuffixChars && middle[kStampDigits] == '_') {
        return allDigits(middle.substr(0, kStampDigits)) && allDigits(middle.substr(kStampDigits + 1));
    }
    return middle.size() == kStampDigits && allDigits(middle);
}

/*
 * Renames without replacing: a name already taken by an earlier rotation in the same second gets
 * the next free "_NNNNNN" before its ".log". -1 with errno on failure.
 */
int renameKeepingOthers(const char* from, const char* rotated)
{
    char candidate[COD_LOG_PATH_SIZE];
    size_t len = strlen(rotated);
    size_t stem = len >= 4 && strcmp(rotated + len - 4, ".log") == 0 ? len - 4 : len;
    for (CodUint32 n = 0; n <= kMaxRotateSuffix; n++) {
        if (n == 0) {
            snprintf(candidate, sizeof(candidate), "%s", rotated);
        } else if (snprintf(candidate, sizeof(candidate), "%.*s_%06u%s", static_cast<int>(stem), rotated, n,
                            rotated + stem) > kMaxRotatedChars) {
            // No room for the mark: replacing the earlier file of this second still rotates.
            return rename(from, rotated);
        }
        int rc = renameat2(AT_FDCWD, from, AT_FDCWD, candidate, RENAME_NOREPLACE);
        if (rc != 0 && errno == EINVAL) {
            // A file system without the no-replace rename: test, then rename.
            if (access(candidate, F_OK) == 0) {
                continue;
            }
            rc = rename(from, candidate);
        }
        if (rc == 0 || errno != EEXIST) {
            return rc;
        }
    }
    errno = EEXIST;
    return -1;
}

/*
 * Under the lock: moves the current file aside and starts a new one. False when a path does not
 * fit: then nothing is moved and nothing is thinned.
 */
bool rotateLocked(LogFile* logFile, const char* dir)
{
    char current[COD_LOG_PATH_SIZE];
    char rotated[COD_LOG_PATH_SIZE];
    if (!formatPath(current, kMaxPathChars, logFile->curNameFmt, dir)) {
        printf("log with the path %s is too long", current);
        return false;
    }
    CodDateStruct ds;
    codGetDateStruct(logLocalTime(), &ds);
    if (!formatPath(rotated, kMaxRotatedChars, logFile->rotateNameFmt, dir, static_cast<unsigned>(ds.year),
                    static_cast<unsigned>(ds.month), static_cast<unsigned>(ds.day), static_cast<unsigned>(ds.hour),
                    static_cast<unsigned>(ds.minute), static_cast<unsigned>(ds.second))) {
        printf("rotate log with the path %s is too long", rotated);
        return false;
    }
    close(logFile->handle);
    logFile->handle = -1;
    if (renameKeepingOthers(current, rotated) == 0) {
        logFile->rotateFail = COD_FALSE;
    } else {
        if (!logFile->rotateFail) {
            printf("rename log file %s to %s failed, errno %d\n", current, rotated, errno);
        }
        logFile->rotateFail = COD_TRUE;
    }
    createLogFile(logFile, dir);
    return true;
}

// Removes the oldest rotated files until at most logCount - 1 remain.
void thinRotatedLogs(const char* dir, const RotatedPattern& pattern, CodUint32 logCount)
{
    char path[COD_LOG_PATH_SIZE];
    int dirLen = snprintf(path, sizeof(path), "%s", dir);
    if (dirLen <= 0 || dirLen >= kMaxPathChars) {
        return;
    }
    if (path[dirLen - 1] != '/') {
        path[dirLen++] = '/';
        path[dirLen] = '\0';
    }
    for (;;) {
        DIR* d = opendir(path);
        if (d == nullptr) {
            return;
        }
        CodUint32 count = 0;
        char oldest[COD_LOG_PATH_SIZE] = {};
        for (struct dirent* e = readdir(d); e != nullptr; e = readdir(d)) {
            bool isDir = e->d_type == DT_DIR;
            if (e->d_type == DT_UNKNOWN) {
                struct stat st;
                size_t room = sizeof(path) - static_cast<size_t>(dirLen);
                bool fits = strlen(e->d_name) < room;
                if (fits) {
                    memcpy(path + dirLen, e->d_name, strlen(e->d_name) + 1);
                }
                isDir = fits && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
                path[dirLen] = '\0';
            }
            if (isDir || !isRotatedName(e->d_name, pattern)) {
                continue;
            }
            count++;
            if (oldest[0] == '\0' || strcmp(e->d_name, oldest) < 0) {
                snprintf(oldest, sizeof(oldest), "%s", e->d_name);
            }
        }
        closedir(d);
        if (count == 0 || count < logCount) {
            return;
        }
        if (logFileRemove(path, static_cast<CodUint32>(dirLen), oldest) != 0 || count <= logCount) {
            return;
        }
        path[dirLen] = '\0';
    }
}

}  // namespace

// ---- log files ----

CodResult createLogFile(LogFile* logFile, const CodChar* basePath)
{
    char path[COD_LOG_PATH_SIZE];
    if (!formatPath(path, kMaxPathChars, logFile->curNameFmt, basePath)) {
        printf("log with the path %s is too long\n", path);
        return -1;
    }
    if (access(path, F_OK) != 0) {
        int fd = open(path, O_RDWR | O_CREAT | O_EXCL, 0640);
        if (fd < 0 && errno != EEXIST) {
            printf("create file %s failed, %s\n", path, codSysErrDesc(errno));
            return -1;
        }
        if (fd >= 0) {
            close(fd);
        }
        // The descriptor of a file that vanished under us writes nowhere anyone reads.
        if (logFile->handle != -1) {
            close(logFile->handle);
            logFile->handle = -1;
        }
    } else if (logFile->handle != -1) {
        return 0;
    }
    int fd = open(path, O_RDWR | O_APPEND | O_SYNC);
    if (fd < 0) {
        printf("open file %s failed, %s", path, codSysErrDesc(errno));
        return -1;
    }
    logFile->handle = fd;
    return 0;
}

void writeLogFile(CodInt32 handle, CodChar* buf, CodUint32 size)
{
    if (size == 0) {
        return;
    }
    buf[size - 1] = '\0';
    size_t len = strlen(buf);
    buf[len] = '\n';
    size_t total = len + 1;
    size_t done = 0;
    while (done < total) {
        ssize_t n = write(handle, buf + done, total - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            printf("failed to write log file, errno %d\n", errno);
            return;
        }
        done += static_cast<size_t>(n);
    }
}

CodResult logFileRemove(CodChar* path, CodUint32 dirLen, const CodChar* name)
{
    snprintf(path + dirLen, COD_LOG_PATH_SIZE - dirLen, "%s", name);
    if (remove(path) != 0) {
        printf("failed to remove log file %s, errno %d\n", path, errno);
        return -1;
    }
    return 0;
}

// ---- the run log ----

CodResult oxiInitRunLog(const CodChar* path, CodTimer* timer)
{
    size_t len = strlen(path);
    if (len >= COD_LOG_PATH_SIZE) {
        printf("log with the path %s is too long\n", path);
        return -1;
    }
    memcpy(g_logPath, path, len + 1);
    if (len > 1 && g_logPath[len - 1] == '/') {
        g_logPath[--len] = '\0';
    }
    if (len + kRotatedNameRoom >= COD_LOG_PATH_SIZE) {
        printf("log with the path %s is too long\n", path);
        return -1;
    }
    g_logTimer = timer;
    // Opened again in another directory: the old file is not the one to append to.
    if (g_runLog.handle != -1) {
        close(g_runLog.handle);
        g_runLog.handle = -1;
    }
    if (codThreadLockInit(&g_runLog.lock) != 0) {
        return -1;
    }
    if (createLogFile(&g_runLog, g_logPath) != 0) {
        oxiCloseRunLog();
        return -1;
    }
    codSetLogCallback(runLogCallback);
    return 0;
}

void oxiSetRunLogNameFmt(const CodChar* curNameFmt, const CodChar* routeNameFmt)
{
    g_runLog.curNameFmt = curNameFmt;
    g_runLog.rotateNameFmt = routeNameFmt;
}

void oxiSetRunLogSize(CodUint64 logSize)
{
    g_logSize = logSize;
}

void oxiSetRunLogCount(CodUint32 logCount)
{
    g_logCount = logCount;
}

CodResult oxiSetRunLogLevel(const CodChar* levelName)
{
    int level = levelOf(levelName);
    if (level == 0) {
        return -1;
    }
    codSetLogLevel(static_cast<CodLogLevel>(level));
    return 0;
}

CodBool oxiIsRunLogLevelValid(const CodChar* levelName)
{
    return levelOf(levelName) != 0;
}

void oxiSetLogOff(CodBool logOff)
{
    g_logOff = logOff;
}

void oxiEnableLogBlockTime(void)
{
    g_logBlockTime = COD_TRUE;
}

void oxiCloseRunLog(void)
{
    if (g_runLog.handle != -1) {
        close(g_runLog.handle);
        g_runLog.handle = -1;
    }
    codThreadLockDestory(&g_runLog.lock);
}

void oxiRunLogBase(CodLogLevel level, CodInt32 errcode, const CodChar* fileName, const CodChar* funcName,
                   CodInt32 lineNo, const CodChar* fmt, va_list valist)
{
    (void)fileName;
    (void)funcName;
    (void)lineNo;
    if (g_logOff) {
        return;
    }
    CodDate stampTime = timerNow();
    CodDateStruct ds;
    codGetDateStruct(logLocalTime(), &ds);
    if (g_logThreadId == 0) {
        g_logThreadId = codSimpleThreadId();
    }

    char buf[COD_LOG_LINE_SIZE] = {};
    size_t len = 0;
    appendLine(buf, &len, "%4u-%02u-%02u %02u:%02u:%02u.%03u %ld ", static_cast<unsigned>(ds.year),
               static_cast<unsigned>(ds.month), static_cast<unsigned>(ds.day), static_cast<unsigned>(ds.hour),
               static_cast<unsigned>(ds.minute), static_cast<unsigned>(ds.second),
               static_cast<unsigned>(ds.fraction / 1000), static_cast<long>(g_logThreadId));
    if (errcode != 0) {
        appendLine(buf, &len, "[%s][errno=%05d]: ", codGetLogLevelDesc(level), errcode);
    } else {
        appendLine(buf, &len, "[%s] ", codGetLogLevelDesc(level));
    }
    if (len < COD_LOG_LINE_SIZE - 1) {
        va_list ap;
        va_copy(ap, valist);
        int n = vsnprintf(buf + len, COD_LOG_LINE_SIZE - len, fmt, ap);
        va_end(ap);
        if (n > 0) {
            len = len + static_cast<size_t>(n) < COD_LOG_LINE_SIZE - 1 ? len + static_cast<size_t>(n)
                                                                       : COD_LOG_LINE_SIZE - 1;
        }
    }

    if (codThreadLock(&g_runLog.lock) != 0) {
        printf("run log lock failed");
        return;
    }
    if (createLogFile(&g_runLog, g_logPath) != 0) {
        codThreadUnlock(&g_runLog.lock);
        return;
    }
    // The clock thread stalls with the process: a late clock shows how long this line waited.
    CodDate writeTime = timerNow();
    if (stampTime > 0 && writeTime > 0 && writeTime - stampTime > kBlockTimeUs) {
        appendLine(buf, &len, "(block time: %lu ms)", static_cast<unsigned long>((writeTime - stampTime) / 1000));
    }
    writeLogFile(g_runLog.handle, buf, sizeof(buf));

    struct stat st;
    bool rotate = fstat(g_runLog.handle, &st) == 0 && static_cast<CodUint64>(st.st_size) > g_logSize;
    if (!rotate) {
        codThreadUnlock(&g_runLog.lock);
        return;
    }
    char dir[COD_LOG_PATH_SIZE];
    snprintf(dir, sizeof(dir), "%s", g_logPath);
    RotatedPattern pattern = rotatedPattern(g_runLog.rotateNameFmt);
    bool rotated = rotateLocked(&g_runLog, dir);
    CodUint32 logCount = g_logCount;
    codThreadUnlock(&g_runLog.lock);
    if (rotated) {
        thinRotatedLogs(dir, pattern, logCount);
    }
}

void runLogCallback(CodLogLevel level, CodInt32 errcode, const CodChar* fileName, const CodChar* funcName,
                    CodInt32 lineNo, const CodChar* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    oxiRunLogBase(level, errcode, fileName, funcName, lineNo, fmt, ap);
    va_end(ap);
}
