/*
 * oxi_alert.cpp
 *    The alert log and the line writer it shares with the listener log.
 */
#include "adr/oxi_alert.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "adr/oxi_log_base.h"
#include "adr/oxi_log_file_internal.h"
#include "error/oxi_error_base.h"
#include "io/oxi_file.h"
#include "memory/oxi_memory_internal.h"
#include "utils/oxi_date.h"

AlertDef gAlertDBEvent[ALERT_EVENT_COUNT] = {
    {0, "DeadLock", "lockType=%u|found %s dead lock, more info in %s"},
    {1, "SpaceFull", "|tablespace %s is full"},
    {2, "StandbyDisconnect", "|%s failed to connect with standby"},
    {3, "vgdFull", "|insert buffer is full"},
    {4, "Incident", "|the incident was controlled by flood, problem id=%u, last incident id=%lu"},
    {5, "CursorExhausted", "|dict cursor is exhausted"},
    {6, "LockExhausted", "|lock pool is exhausted"},
    {7, "SessionExhausted", "|session pool is exhausted"},
    {8, "MemoryPoolExhausted", "|%s memory pool is exhausted"},
    {9, "DataBucketExhausted", "|the dataBuckets of tablespace %s is exhausted"},
    {10, "AllocatorExhausted", "|allocator: %s will be exhausted"},
    {11, "DistributeNodeDisconnect", "|the distribute node of %u is disconnect"},
    {12, "DatabaseIsAbnormal", "|database is set to read-only, the reason: %s"},
    {13, "DatabaseForceExit", "|database will be forced to exit, the reason: %s"},
    {14, "AnalyzeDataForward", "|analyze table: %s data forward cn fail, the reason: %s"},
    {15, "QcsDbFenced", "|database is fenced, running IO num: %u"},
    {16, "ExceedIdleTime", "|session killed because exceed profile limit idle_time, sid=(%d, %d), inst = %d"},
    {17, "RsrcPlanNotExists", "|plan %s of resource manager does not exist"},
    {18, "RsrcDropActivePlan", "|plan %s is active but dropped"},
    {19, "ConditionFailover", "|database condition failover is triggered, and the database will be shutdown abort"},
};
AlertDef* gAlertEvent = gAlertDBEvent;

namespace {

constexpr size_t kMaxBasePath = COD_LOG_PATH_SIZE - 2;

LogFile gAlertLog = {-1, {PTHREAD_MUTEX_INITIALIZER}, COD_ALERT_LOG_NAME_FMT, nullptr, COD_FALSE, {}};
CodTimer* gAlertTimer;

CodDate alertLocalNow()
{
    CodTimer* timer = __atomic_load_n(&gAlertTimer, __ATOMIC_ACQUIRE);
    CodDate now = timer != nullptr ? codTimerNow(timer) : 0;
    return codLocalTime(now > 0 ? now : codNow());
}

}  // namespace

// ---- the line writer ----

namespace {

// The folders between the base path and the file (the name pattern after its leading "%s/") are
// made when missing, as the repository makes its own; the base path itself must exist.
CodResult makeLogFolders(const LogFile* logFile, const CodChar* path, const CodChar* what)
{
    const CodChar* rest = logFile->curNameFmt;
    if (strncmp(rest, "%s/", 3) != 0) {
        return 0;
    }
    rest += 3;
    char dir[COD_LOG_PATH_SIZE];
    for (const CodChar* slash = strchr(rest, '/'); slash != nullptr; slash = strchr(slash + 1, '/')) {
        int n = snprintf(dir, sizeof(dir), "%s/%.*s", path, static_cast<int>(slash - rest), rest);
        if (n < 0 || static_cast<size_t>(n) > kMaxBasePath) {
            printf("%s with the path %s is too long\n", what, path);
            return -1;
        }
        if (isDirectory(dir)) {
            continue;
        }
        CodUint32 depth = codGetErrorStackDepth();
        CodError code = codGetErrorCode();
        CodTextPos pos = codGetErrorPos();
        if (createDir(dir) != 0) {
            if (!isDirectory(dir)) {
                printf("create folder %s failed, %s\n", dir, codGetLastErrorMsg());
                return -1;
            }
            // Another process made it between the look and the creation: the open goes on, and
            // the failed creation's error must not stay behind as if the open had failed.
            codRestoreError(code, depth, pos);
        }
    }
    return 0;
}

// A line feed or carriage return inside a text would start a record of its own in the file: each
// is written as a backslash followed by 'n' or 'r'. The result is cut to the line size like the
// text itself.
void escapeLineBreaks(const CodChar* in, CodChar* out, size_t size)
{
    size_t o = 0;
    for (size_t i = 0; in[i] != '\0' && o + 1 < size; i++) {
        CodChar c = in[i];
        if (c != '\n' && c != '\r') {
            out[o++] = c;
            continue;
        }
        if (o + 2 >= size) {
            break;
        }
        out[o++] = '\\';
        out[o++] = c == '\n' ? 'n' : 'r';
    }
    out[o] = '\0';
}

}  // namespace

CodResult logFileOpen(LogFile* logFile, const CodChar* path, const CodChar* what)
{
    if (path == nullptr || strlen(path) > kMaxBasePath) {
        printf("%s with the path %s is too long\n", what, path != nullptr ? path : "(null)");
        return -1;
    }
    if (logFile->handle != -1) {
        close(logFile->handle);
        logFile->handle = -1;
    }
    if (codThreadLockInit(&logFile->lock) != 0) {
        printf("%s lock init failed\n", what);
        return -1;
    }
    snprintf(logFile->logPath, sizeof(logFile->logPath), "%s", path);
    if (makeLogFolders(logFile, logFile->logPath, what) != 0 || createLogFile(logFile, logFile->logPath) != 0) {
        logFileClose(logFile);
        return -1;
    }
    return 0;
}

void logFileWriteLine(LogFile* logFile, CodChar* buf, CodUint32 size)
{
    if (size == 0) {
        return;
    }
    if (codThreadLock(&logFile->lock) != 0) {
        printf("log lock failed\n");
        return;
    }
    // A log that was never opened, or was closed, has no base path: the line would land elsewhere.
    if (logFile->logPath[0] == '\0') {
        codThreadUnlock(&logFile->lock);
        return;
    }
    if (createLogFile(logFile, logFile->logPath) == 0) {
        char line[COD_LOG_LINE_SIZE];
        buf[size - 1] = '\0';
        escapeLineBreaks(buf, line, sizeof(line));
        writeLogFile(logFile->handle, line, sizeof(line));
    }
    codThreadUnlock(&logFile->lock);
}

void logFileClose(LogFile* logFile)
{
    codThreadLock(&logFile->lock);
    if (logFile->handle != -1) {
        close(logFile->handle);
        logFile->handle = -1;
    }
    logFile->logPath[0] = '\0';
    codThreadUnlock(&logFile->lock);
    codThreadLockDestory(&logFile->lock);
    // Left usable: a late line takes the lock, finds no base path and is dropped.
    logFile->lock.mutex = PTHREAD_MUTEX_INITIALIZER;
}

// ---- the alert log ----

CodResult oxiInitAlert(CodChar* path, CodTimer* timer, AlertDef* alertDef)
{
    if (alertDef != nullptr) {
        gAlertEvent = alertDef;
    }
    __atomic_store_n(&gAlertTimer, timer, __ATOMIC_RELEASE);
    if (logFileOpen(&gAlertLog, path, "alert log") != 0) {
        return -1;
    }
    codSetMpoolAlertHook(doAlert);
    return 0;
}

void alterSetTimer(CodTimer* timer)
{
    __atomic_store_n(&gAlertTimer, timer, __ATOMIC_RELEASE);
}

AlertDef* oxiGetAlertDef(CodUint32 alertType)
{
    if (gAlertEvent == gAlertDBEvent && alertType >= ALERT_EVENT_COUNT) {
        return nullptr;
    }
    return &gAlertEvent[alertType];
}

void doAlert(CodInt32 alertEvent, CodUint8 action, CodUint16 sid, CodUint64 oid, const CodChar* fmt, ...)
{
    AlertDef* def = alertEvent >= 0 ? oxiGetAlertDef(static_cast<CodUint32>(alertEvent)) : nullptr;
    if (def == nullptr) {
        COD_LOG(COD_LOG_LEVEL_WARN, 0, "alert event %d is unknown", alertEvent);
        return;
    }
    char line[COD_LOG_LINE_SIZE] = {};
    CodDateStruct ds;
    codGetDateStruct(alertLocalNow(), &ds);
    int n = snprintf(line, sizeof(line), "%4u-%02u-%02u %02u:%02u:%02u.%03u|%u|%s|%lu|%u|",
                     static_cast<unsigned>(ds.year), static_cast<unsigned>(ds.month), static_cast<unsigned>(ds.day),
                     static_cast<unsigned>(ds.hour), static_cast<unsigned>(ds.minute),
                     static_cast<unsigned>(ds.second), static_cast<unsigned>(ds.fraction / 1000),
                     static_cast<unsigned>(sid), def->name, static_cast<unsigned long>(oid),
                     static_cast<unsigned>(action));
    if (n > 0 && static_cast<size_t>(n) < sizeof(line) - 1) {
        va_list ap;
        va_start(ap, fmt);
        vsnprintf(line + n, sizeof(line) - static_cast<size_t>(n), fmt, ap);
        va_end(ap);
    }
    logFileWriteLine(&gAlertLog, line, sizeof(line));
}

CodBool alertCleanable(CodBool alerted, CodUint32 totalCount, CodUint32 freeCount)
{
    if (!alerted || totalCount == 0) {
        return COD_FALSE;
    }
    return freeCount * 100u / totalCount >= 30u;
}

void oxiCloseAlert(void)
{
    CodMpoolAlertHook old = codSetMpoolAlertHook(nullptr);
    if (old != doAlert) {
        codSetMpoolAlertHook(old);
    }
    logFileClose(&gAlertLog);
}
