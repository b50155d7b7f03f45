/*
 * qac_session.cpp
 *    After a login: the session parameters the client applies (formats, isolation level,
 *    national charset, zero-date rules, logon time, the server's compatibility vector) and the
 *    client information it tells the server.
 */
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "error/oxi_qac_errors.h"
#include "qac_request_internal.h"
#include "string/oxi_charset.h"
#include "string/oxi_string.h"
#include "thread/oxi_thread.h"

namespace {

bool nameIs(const CodText& name, const CodChar* s)
{
    size_t n = strlen(s);
    return name.len == n && strncasecmp(name.str, s, n) == 0;
}

bool bytesAre(const CodBytes& b, const CodChar* s)
{
    size_t n = strlen(s);
    return b.size == n && strncasecmp(reinterpret_cast<const CodChar*>(b.data), s, n) == 0;
}

// A format text of the server into the environment's own buffer. The conversion runs aside: one
// that fails half-way must not leave the environment's format holding part of the new text.
QacResult setFormat(QacConnection* conn, const CodBytes& value, CodChar* buf, CodText* format)
{
    CodText text = {reinterpret_cast<CodChar*>(value.data), value.size, 0};
    CodChar converted[QAC_FORMAT_BUF_SIZE] = {};
    CodUint32 len = 0;
    if (codTextConvert(&text, static_cast<CodUint16>(conn->env->charset), converted, sizeof(converted), &len,
                       conn->attr.serverCharset) != 0) {
        return -1;
    }
    // The same format as before stays untouched for the threads that convert with it meanwhile.
    if (format->str == buf && format->len == len && memcmp(buf, converted, sizeof(converted)) == 0) {
        return 0;
    }
    memcpy(buf, converted, sizeof(converted));
    format->str = buf;
    format->len = len;
    return 0;
}

// A setting of the environment takes the server's value only when it differs: other threads
// convert values with it while a connection of theirs logs in, and a login to the same server
// must leave it as they read it.
template <typename T>
void keepOrSet(T* field, T value)
{
    if (*field != value) {
        *field = value;
    }
}

// The zero-date rules: the flag is the byte XOR 1; a null value, like an absent one, gives 0.
void setZeroDateRule(const CodBytes& value, CodBool isNull, CodBool* flag)
{
    keepOrSet<CodBool>(flag, !isNull && value.size >= 1 && (value.data[0] ^ 1U) != 0);
}

QacResult applyParam(QacConnection* conn, const CodText& name, const CodBytes& value, CodBool isNull)
{
    QacVarEnv* v = &conn->env->varEnv;
    if (nameIs(name, "NCHARSET")) {
        CodUint16 ncharset = UTF16;
        if (!isNull && value.size >= 2) {
            memcpy(&ncharset, value.data, 2);  // as stored
        }
        keepOrSet(&v->ncharset, ncharset);
        return 0;
    }
    if (nameIs(name, "NO_ZERO_DATE")) {
        setZeroDateRule(value, isNull, &v->enableZeroDate);
        return 0;
    }
    if (nameIs(name, "NO_ZERO_IN_DATE")) {
        setZeroDateRule(value, isNull, &v->enableZeroInDate);
        return 0;
    }
    if (isNull) {
        return 0;  // counts as absent
    }
    if (nameIs(name, "DATE_FORMAT")) {
        return setFormat(conn, value, v->dateFormatBuffer, &v->dateFormat);
    }
    if (nameIs(name, "TIMESTAMP_FORMAT")) {
        return setFormat(conn, value, v->timestampFormatBuffer, &v->timestampFormat);
    }
    if (nameIs(name, "TIMESTAMP_TZ_FORMAT")) {
        return setFormat(conn, value, v->timestampTzFormatBuffer, &v->timestampTzFormat);
    }
    if (nameIs(name, "ISOLATION_LEVEL")) {
        conn->attr.isoLevel = bytesAre(value, "CURRENT COMMITTED") ? QAC_TXN_CURR_COMMITTED
                              : bytesAre(value, "SERIALIZABLE")    ? QAC_TXN_SERIALIZABLE
                                                                   : QAC_TXN_READ_COMMITTED;
        return 0;
    }
    if (nameIs(name, "LOGON_TIME") && value.size >= sizeof(CodDate)) {
        memcpy(&conn->attr.lolgonTime, value.data, sizeof(CodDate));  // as stored
        return 0;
    }
    if (nameIs(name, "COMPAT_VECTOR")) {
        // The field keeps 67 bytes; a longer vector is cut there.
        CodUint32 n = value.size < QAC_COMPAT_VECTOR_SIZE - 1 ? value.size : QAC_COMPAT_VECTOR_SIZE - 1;
        memcpy(conn->attr.serverCompatVector, value.data, n);
        conn->attr.serverCompatVector[n] = '\0';
    }
    return 0;
}

// The count parameters of the acknowledgement, each applied in its turn.
QacResult applyParams(QacConnection* conn, CsPacket* packet, CodUint16 count)
{
    for (CodUint16 i = 0; i < count; i++) {
        CodInt8 nameLen = 0;
        CodChar* name = nullptr;
        if (csReadInt8(packet, &nameLen) != 0) {
            return -1;
        }
        if (nameLen < 0 || csReadData(packet, static_cast<CodUint32>(nameLen), &name) != 0) {
            return csReadPastEnd();
        }
        CodBytes value = {nullptr, 0, 0};
        CodBool isNull = COD_FALSE;
        CodBool isStream = COD_FALSE;
        if (!csRowGetDataWithStream(packet, &value, &isNull, &isStream)) {
            return codGetErrorCode() == ERR_CMM_UNKNOWN_PROTOCOL ? -1 : csReadPastEnd();
        }
        CodText nameText = {name, static_cast<CodUint32>(nameLen), 0};
        if (applyParam(conn, nameText, value, isNull) != 0) {
            return -1;
        }
    }
    return 0;
}

// A name and value pair as two row texts; left out whole when it does not fit.
void putPair(CsPacket* packet, const CodChar* name, const CodChar* value)
{
    CodUint32 saved = packet->offset;
    if (!csRowPutData(packet, name, static_cast<CodUint32>(strlen(name))) ||
        !csRowPutData(packet, value, static_cast<CodUint32>(strlen(value)))) {
        packet->offset = saved;
    }
}

}  // namespace

QacResult qacInitConnAttrs(QacConnection* conn)
{
    if (qacLoadSessionParameters(conn) != 0) {
        return -1;
    }
    if (conn->connVer >= CONN_VER_9 && qacSendClientInfo(conn) != 0) {
        return -1;
    }
    return 0;
}

QacResult qacLoadSessionParameters(QacConnection* conn)
{
    CsPacket* packet = &conn->packet;
    // The request carries the bytes of the acknowledgement last read, in the server's order.
    if (packet->diffEndian) {
        packet->head->size = csReverseInt32(packet->head->size);
    }
    packet->head->moreData = 0;
    if (qacRequest(conn, conn->attr.csn, CMD_SESSION_PARAM, packet, packet, 0) < 0) {
        return -1;
    }
    CodUint16 count = 0;
    if (csReadUint16(packet, &count) != 0) {
        return -1;
    }
    conn->attr.lolgonTime = 0;
    // The formats, the national character set and the zero-date rules are the environment's, and
    // connections of one environment may connect on threads of their own at once: one of them
    // writes those settings at a time.
    QacEnv* env = conn->env;
    spinLock(&env->lock, SPINLOCK_OTHERS);
    QacResult rc = applyParams(conn, packet, count);
    spinUnlock(&env->lock);
    return rc;
}

QacResult qacSendClientInfo(QacConnection* conn)
{
    CodChar terminal[QAC_TERMINAL_BUF_SIZE];
    if (codGetTtyName(terminal, sizeof(terminal)) != 0) {
        int err = static_cast<int>(codGetSysErr());
        codCleanCurError();
        COD_RAISE(ERR_CMM_ENV_ERROR, "failed to get current environment \"%s\", %s", "terminal name",
                  codSysErrDesc(err));
        return -1;
    }
    CsPacket* packet = &conn->packet;
    csBeginWrite(packet);
    CodUint32 countAt = packet->offset;
    CodUint16 count = QAC_CLIENT_INFO_COUNT;  // as stored
    CodBool hasCount = csWriteData(packet, &count, 2);
    CodChar pid[24];
    snprintf(pid, sizeof(pid), "%lu", static_cast<unsigned long>(getpid()));
    putPair(packet, "SOFTWARE_VERSION", conn->env->softwareVersion);
    putPair(packet, "PROCESS", pid);
    putPair(packet, "TERMINAL", terminal);
    putPair(packet, "CLIENT_DRIVER", conn->env->clientDriver);
    putPair(packet, "COMPAT_VECTOR", conn->attr.clientSetCompatVector);
    if (hasCount) {
        memcpy(packet->buf + countAt, &count, 2);
    }
    csEndWrite(packet);
    return qacRequest(conn, conn->attr.csn, CMD_CLIENT_INFO, packet, packet, 0) < 0 ? -1 : 0;
}
