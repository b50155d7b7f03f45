/*
 * oxi_slowlog.cpp
 *    Formatting and writing the slow log's records.
 */
#include "adr/oxi_slowlog.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "adr/oxi_log.h"
#include "adr/oxi_sql_mask.h"
#include "cs/oxi_tcp.h"
#include "error/oxi_error_base.h"
#include "utils/oxi_date.h"

#include "cs/oxi_link.h"

namespace {

constexpr size_t kSmallRecord = 2200;
constexpr size_t kLargeRecord = 22200;
// An SQL text up to this long goes into the small record.
constexpr size_t kSmallSql = 2000;
// Bytes of a record per written line.
constexpr size_t kPieceSize = 1998;

LogFile gSlowLog = {-1, {PTHREAD_MUTEX_INITIALIZER}, "%s", nullptr, COD_FALSE, {}};

// A record being built: at most cap - 1 bytes, as a C string would hold them.
struct Record {
    std::string text;
    size_t cap;

    bool add(const char* data, size_t len)
    {
        if (text.size() + len >= cap) {
            COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
            return false;
        }
        text.append(data, len);
        return true;
    }
    bool add(const std::string& s) { return add(s.data(), s.size()); }
    bool add(const char* s) { return add(s, strlen(s)); }
};

// CR and LF become "\r" and "\n".
std::string escapeBreaks(const char* data, size_t len)
{
    std::string out;
    out.reserve(len);
    for (size_t i = 0; i < len; i++) {
        if (data[i] == '\r') {
            out += "\\r";
        } else if (data[i] == '\n') {
            out += "\\n";
        } else {
            out += data[i];
        }
    }
    return out;
}

// The length of data cut at len without the UTF-8 character that the cut left unfinished. Bytes that are
// no UTF-8 at all (a statement in another character set) stay: stopping at the first lost the rest.
CodUint32 wholeUtf8Prefix(const CodChar* data, CodUint32 len)
{
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (CodUint32 back = 1; back <= 3 && back <= len; back++) {
        unsigned char c = p[len - back];
        if ((c & 0xC0) == 0x80) {
            continue;
        }
        CodUint32 need = c >= 0xC2 && c <= 0xDF ? 2 : (c >= 0xE0 && c <= 0xEF ? 3 : (c >= 0xF0 && c <= 0xF4 ? 4 : 1));
        return need > back ? len - back : len;
    }
    return len;
}

std::string clientText(const SocketAddr* remote)
{
    if (remote == nullptr) {
        return {};
    }
    char buf[INET6_ADDRSTRLEN + IF_NAMESIZE + 2] = {};
    switch (remote->family) {
        case AF_INET:
            inet_ntop(AF_INET, &remote->in4.sin_addr, buf, sizeof(buf));
            return buf;
        case AF_INET6: {
            inet_ntop(AF_INET6, &remote->in6.sin6_addr, buf, sizeof(buf));
            std::string s = buf;
            if (remote->in6.sin6_scope_id != 0) {
                char scope[IF_NAMESIZE + 2] = {};
                tcpIdx2Interface(remote->in6.sin6_scope_id, scope, sizeof(scope));
                s += scope;
            }
            return s;
        }
        case AF_UNIX:
            return "localhost";
        default:
            return {};
    }
}

// A record the disk took only part of is cut off again: left there, the next record would carry on
// its torn last line and lose its own first one.
void writeAll(int fd, const char* data, size_t len)
{
    off_t start = lseek(fd, 0, SEEK_END);
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            COD_LOG(COD_LOG_LEVEL_ERROR, 0, "slow log file write failed, %s", codSysErrDesc(errno));
            if (start >= 0) {
                (void)ftruncate(fd, start);
            }
            return;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}

void writeRecord(const char* record, size_t maxSize)
{
    if (codThreadLock(&gSlowLog.lock) != 0) {
        COD_LOG(COD_LOG_LEVEL_ERROR, 0, "slow log file lock failed");
        return;
    }
    if (gSlowLog.logPath[0] == '\0' || createLogFile(&gSlowLog, gSlowLog.logPath) != 0) {
        COD_LOG(COD_LOG_LEVEL_ERROR, 0, "slow log file creat failed");
        codThreadUnlock(&gSlowLog.lock);
        return;
    }
    size_t len = strnlen(record, maxSize);
    std::string out;
    out.reserve(len + len / kPieceSize + 1);
    for (size_t done = 0; done < len || done == 0; done += kPieceSize) {
        size_t piece = len - done < kPieceSize ? len - done : kPieceSize;
        out.append(record + done, piece);
        out += '\n';
        if (len == 0) {
            break;
        }
    }
    writeAll(gSlowLog.handle, out.data(), out.size());
    codThreadUnlock(&gSlowLog.lock);
}

}  // namespace

CodResult oxiInitSlowLog(CodChar* path)
{
    if (path == nullptr || strlen(path) > COD_LOG_PATH_SIZE - 2) {
        COD_LOG(COD_LOG_LEVEL_ERROR, 0, "creat slow log file failed");
        return -1;
    }
    if (gSlowLog.handle != -1) {
        close(gSlowLog.handle);
        gSlowLog.handle = -1;
    }
    if (codThreadLockInit(&gSlowLog.lock) != 0) {
        COD_LOG(COD_LOG_LEVEL_ERROR, 0, "initialize slow log thread failed");
        return -1;
    }
    snprintf(gSlowLog.logPath, sizeof(gSlowLog.logPath), "%s", path);
    if (createLogFile(&gSlowLog, gSlowLog.logPath) != 0) {
        COD_LOG(COD_LOG_LEVEL_ERROR, 0, "creat slow log file failed");
        oxiCloseSlowLog();
        return -1;
    }
    return 0;
}

void trimLineBreak(CodText* text)
{
    while (text->len > 0 && text->str[0] == '\n') {
        text->str++;
        text->len--;
    }
}

CodResult doSlowLog(volatile SlowLogInfo* slowLogCtxt, CodUint32 maxSqlLen)
{
    CodUint64 rows = slowLogCtxt->executeRowsCount;
    CodDate optimizeTime = slowLogCtxt->optimizeTime;
    CodDate executeTime = slowLogCtxt->executeTime;
    CodDate startTime = slowLogCtxt->startTime;
    CodUint32 sqlLen = slowLogCtxt->sqlValuelen;
    const CodChar* dbName = slowLogCtxt->databaseName;
    CodChar* sql = slowLogCtxt->sqlValue;
    const CodChar* sqlId = slowLogCtxt->sqlId;
    CodChar* userStr = slowLogCtxt->userName.str;
    CodUint32 userLen = slowLogCtxt->userName.len;
    const SocketAddr* remote = slowLogCtxt->remote;

    Record rec{{}, kSmallRecord};
    rec.text.reserve(kSmallRecord);
    CodDateStruct ds;
    codGetDateStruct(startTime, &ds);
    char num[64];
    snprintf(num, sizeof(num), "%4u-%02u-%02u %02u:%02u:%02u.%03u", static_cast<unsigned>(ds.year),
             static_cast<unsigned>(ds.month), static_cast<unsigned>(ds.day), static_cast<unsigned>(ds.hour),
             static_cast<unsigned>(ds.minute), static_cast<unsigned>(ds.second),
             static_cast<unsigned>(ds.fraction / 1000));
    bool ok = rec.add("# TIME: ") && rec.add(num) && rec.add("\n# USER_HOST: ") &&
              rec.add(escapeBreaks(userStr != nullptr ? userStr : "", userStr != nullptr ? userLen : 0)) &&
              rec.add("@") && rec.add(clientText(remote)) && rec.add("\n# DB_NAME: ") &&
              rec.add(escapeBreaks(dbName != nullptr ? dbName : "", dbName != nullptr ? strlen(dbName) : 0));
    if (ok) {
        snprintf(num, sizeof(num), "%f", static_cast<double>(executeTime) / 1000000);
        ok = rec.add("\n# COST_EXECUTE_TIME: ") && rec.add(num);
    }
    if (ok) {
        snprintf(num, sizeof(num), "%f", static_cast<double>(optimizeTime) / 1000000);
        ok = rec.add("\n# COST_OPTIMIZE_TIME: ") && rec.add(num);
    }
    if (ok) {
        snprintf(num, sizeof(num), "%lu", static_cast<unsigned long>(rows));
        ok = rec.add("\n# ROWS_SENT: ") && rec.add(num) && rec.add("\n# SQL_ID: ") &&
             rec.add(sqlId != nullptr ? sqlId : "", sqlId != nullptr ? strnlen(sqlId, 13) : 0);
    }
    if (!ok) {
        guardErrorCode();
        return -1;
    }

    CodText text = {sql, sql != nullptr ? (sqlLen < maxSqlLen ? sqlLen : maxSqlLen) : 0, 0};
    if (text.len < sqlLen) {
        text.len = wholeUtf8Prefix(text.str, text.len);
    }
    trimLineBreak(&text);
    // A password set by the statement never reaches the file: the log is read by other people.
    std::string masked(2 * static_cast<size_t>(text.len) + 4, '\0');
    masked.resize(oxiMaskSqlSecrets(text.str, text.len, masked.data(), static_cast<CodUint32>(masked.size())));
    std::string escaped = escapeBreaks(masked.data(), masked.size());
    if (!rec.add("\nSQL: ")) {
        guardErrorCode();
        return -1;
    }
    // A short statement behind a long user or database name does not fit the small record: it goes
    // to the large one like a longer statement would, rather than being refused.
    if (escaped.size() <= kSmallSql && rec.text.size() + escaped.size() < kSmallRecord) {
        rec.add(escaped);
        writeRecord(rec.text.c_str(), kSmallRecord);
        return 0;
    }
    rec.cap = kLargeRecord;
    // The statement itself must fit the large record; only what escaping adds to it is cut off.
    if (rec.text.size() + masked.size() >= kLargeRecord) {
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        guardErrorCode();
        return -1;
    }
    size_t room = kLargeRecord - 1 - rec.text.size();
    if (escaped.size() > room) {
        escaped.resize(wholeUtf8Prefix(escaped.data(), static_cast<CodUint32>(room)));
    }
    rec.add(escaped);
    writeRecord(rec.text.c_str(), kLargeRecord);
    return 0;
}

void oxiCloseSlowLog(void)
{
    codThreadLock(&gSlowLog.lock);
    if (gSlowLog.handle != -1) {
        close(gSlowLog.handle);
        gSlowLog.handle = -1;
    }
    gSlowLog.logPath[0] = '\0';
    codThreadUnlock(&gSlowLog.lock);
    codThreadLockDestory(&gSlowLog.lock);
    gSlowLog.lock.mutex = PTHREAD_MUTEX_INITIALIZER;
}
