/*
 * qac_ha.cpp
 *    Several servers of one database: the role and session-count probes, the first connect by
 *    role or by load, and the transparent failover of a connection whose link broke.
 */
#include "qac_ha_internal.h"

#include <cstring>

#include "algorithm/oxi_algorithm.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_stmt_internal.h"
#include "utils/oxi_utilities.h"

CodUint32 (*gQacHaRandom)(void) = codRandomGetUint32;

namespace {

constexpr CodUint32 kNoCount = 0xFFFFFFFF;

constexpr const CodChar* kRoleProbes[] = {
    "SELECT DECODE(ROLE,'PRIMARY',1,0) FROM DATABASE_ROLE WHERE STATUS IS NULL OR STATUS = 'OPEN'",
    "SELECT DECODE(ROLE,'PRIMARY',1,0) FROM DATABASE_ROLE",
    "SELECT DECODE(DATABASE_ROLE,'PRIMARY',1,0) FROM V$DATABASE",
};
constexpr const CodChar* kCountProbes[] = {
    "SELECT COUNT FROM SESSION_COUNT_USER",
    "SELECT COUNT(*) FROM V$SESSION WHERE TYPE!='BACKGROUND'",
};

// After a failed probe call: true when its link is gone. A call the server left unanswered past the
// wait may still be answered, and that answer taken for the next request's: its link is closed too.
bool probeStalled(QacConnection* conn)
{
    if (conn->link.connected && codGetErrorCode() == ERR_CMM_SOCKET_TIMEOUT) {
        qacDoDisconnect(conn);
    }
    return !conn->link.connected;
}

// Runs the first text that runs and fetches column 0 of its first row into buf; false when none
// ran or no row came. A broken link here never fails over: the caller is choosing a server. The
// probe's answers say nothing of the caller's transaction, which a failover must still see open.
template <size_t N>
bool runProbe(QacConnection* conn, const CodChar* const (&texts)[N], QacUint32 type, QacPointer buf, QacInt32 len,
              QacInt32* ind)
{
    CodBool wasConnected = conn->attr.connected;
    CodBool wasInTaf = conn->attr.inTafProcess;
    CodUint8 xactStatus = conn->attr.xactStatus;
    conn->attr.connected = COD_TRUE;
    conn->attr.inTafProcess = COD_TRUE;
    // Still part of the connect: a server that logs in but never answers the probe must not hold
    // the caller for ever.
    CodInt32 saved = qacBeginLoginWait(conn);
    bool got = false;
    QacHandle stmt = nullptr;
    if (qacAllocHandle(QAC_HANDLE_STMT, conn, &stmt) == 0) {
        bool ran = false;
        for (size_t i = 0; i < N && !ran; i++) {
            ran = qacDirectExecute(stmt, texts[i], -2) >= 0;
            if (!ran && probeStalled(conn)) {
                break;
            }
        }
        QacUint32 rows = 0;
        if (ran && qacBindColumn(stmt, 0, type, buf, len, ind) == 0) {
            if (qacFetch(stmt, &rows) >= 0) {
                got = rows > 0;
            } else {
                (void)probeStalled(conn);
            }
        }
        if (qacFreeHandle(QAC_HANDLE_STMT, stmt) != 0) {
            (void)probeStalled(conn);
        }
    }
    qacEndLoginWait(conn, saved);
    conn->attr.xactStatus = xactStatus;
    conn->attr.inTafProcess = wasInTaf;
    conn->attr.connected = wasConnected;
    return got;
}

const CodChar* hostAt(const QacConnectionInfo* info, CodUint32 i)
{
    List* hosts = info->tcpIpPorts;
    return hosts != nullptr && i < hosts->count ? static_cast<const CodChar*>(listGet(hosts, i)) : nullptr;
}

CodUint32 hostCount(const QacConnectionInfo* info)
{
    return info->tcpIpPorts == nullptr ? 0 : info->tcpIpPorts->count;
}

QacResult connectTo(QacConnection* conn, const CodChar* host, const CodText* user, CodText* password)
{
    return host == nullptr ? -1 : qacDoConnect(conn, host, user, password);
}

// A reconnected link joins its server's heartbeat and gets its session settings; any failure
// leaves nothing behind but a clean error record.
QacResult settleReconnect(QacConnection* conn, const CodChar* host, const CodText* user, CodText* password)
{
    if (qacAddHeartBeat(conn, host, user, password) != 0) {
        qacDoDisconnect(conn);
        codCleanError();
        return -1;
    }
    CodInt32 saved = qacBeginLoginWait(conn);
    QacResult setUp = qacInitConnAttrs(conn);
    qacEndLoginWait(conn, saved);
    if (setUp != 0) {
        // The entry just joined, not the one of curTcpConnId, which still names the lost server.
        qacDeleteHeartBeatOf(conn, host, QAC_HB_CHAIN_REMOVE_SELF);
        qacDoDisconnect(conn);
        codCleanError();
        return -1;
    }
    return 0;
}

QacResult firstConnectFailed(QacConnectionInfo* info)
{
    qacFreeTcpIpPortList(info);
    return -1;
}

// The first connect found its server and is logged in to it.
QacResult firstConnectDone(QacConnection* conn, QacConnectionInfo* info, CodUint32 id, const CodText* user,
                           CodText* password)
{
    if (qacAddHeartBeat(conn, hostAt(info, id), user, password) != 0) {
        qacLogoutAndClose(conn);
        return firstConnectFailed(info);
    }
    qacKeepLogin(info, id, user, password);
    return 0;
}

QacDatabaseRole roleOfMode(ConnMode mode)
{
    switch (mode) {
        case QAC_PRIMARY_CONN_MODE:
        case QAC_PRIMARY_LOAD_BALANCE_CONN_MODE:
            return ROLE_PRIMARY;
        case QAC_STANDBY_CONN_MODE:
        case QAC_STANDBY_LOAD_BALANCE_CONN_MODE:
            return ROLE_STANDBY;
        default:
            return ROLE_NONE;
    }
}

bool neverFailsOver(CodUint8 cmd)
{
    return cmd == CMD_LOGIN || cmd == CMD_LOGOUT || cmd == CMD_CANCEL_CURR || cmd == CMD_DIGEST ||
           cmd == CMD_PING || cmd == CMD_SIGN;
}

// Only a connected handle outside a failover may fail over: a connect or a failover in progress
// that meets a broken link just fails.
bool mayFailOver(const QacConnection* conn, CodUint8 cmd)
{
    const QacTafConfig& taf = conn->connInfo.tafConfig;
    return !neverFailsOver(cmd) && taf.tafOn && taf.tafType != QAC_TAF_TYPE_NONE && conn->attr.connected &&
           !conn->attr.inTafProcess;
}

QacResult disconnectedError()
{
    COD_RAISE(ERR_QAC_DISCONNECTION, "connection has been disconnected");
    return -1;
}

QacResult tafFailed()
{
    COD_RAISE(ERR_QAC_TAF_CONNECT_FAILED, "TAF connect failed: connect failed");
    return -1;
}

// A lost link fails over when it may; else the connection is closed, with 8012 when the heartbeat
// found it lost and the link's own error otherwise.
QacResult failOverOrClose(QacConnection* conn, CodUint8 cmd, CodUint32 hbMode, bool byHeartBeat)
{
    qacDeleteHeartBeat(conn, hbMode);
    qacSetNetIoError(conn, COD_FALSE);
    if (mayFailOver(conn, cmd)) {
        return qacProcessTaf(conn);
    }
    if (conn->attr.inTafProcess) {
        // A server being chosen or reconnected to: its lost link is closed, which the walk sees.
        qacDoDisconnect(conn);
    }
    qacDisconnectWithLogout(conn, COD_FALSE);
    return byHeartBeat ? disconnectedError() : -1;
}

}  // namespace

CodBool qacCheckConnDatabaseRole(QacConnection* conn, QacDatabaseRole role)
{
    CodUint8 value = 0;
    QacInt32 ind = 0;
    if (!runProbe(conn, kRoleProbes, QAC_SQLT_BOOL, &value, 1, &ind)) {
        return COD_TRUE;
    }
    if (ind == -1) {
        return COD_FALSE;
    }
    bool primary = value != 0;
    return (role == ROLE_STANDBY ? !primary : primary) ? COD_TRUE : COD_FALSE;
}

CodUint32 qacGetNodeConnCount(QacConnection* conn)
{
    CodUint32 count = kNoCount;
    QacInt32 ind = 0;
    if (!runProbe(conn, kCountProbes, QAC_SQLT_INTEGER, &count, sizeof(count), &ind) || ind == -1) {
        return kNoCount;
    }
    return count;
}

QacResult qacHaConnect(QacConnection* conn, QacConnectionInfo* info, const CodText* user, CodText* password,
                       QacDatabaseRole role)
{
    CodUint32 n = hostCount(info);
    for (CodUint32 i = 0; i < n; i++) {
        if (connectTo(conn, hostAt(info, i), user, password) != 0) {
            continue;
        }
        CodBool accepted = qacCheckConnDatabaseRole(conn, role);
        if (!conn->link.connected) {
            continue;  // lost or stalled at the probe: no more reached than a server that refused the link
        }
        if (accepted) {
            return firstConnectDone(conn, info, i, user, password);
        }
        COD_RAISE(ERR_QAC_ALL_CONNECTION_WITH_STANDBY, "invalid connection, primary mode connect to standby");
        qacDoDisconnect(conn);
    }
    return firstConnectFailed(info);
}

QacResult qacLoadBalanceConnect(QacConnection* conn, QacConnectionInfo* info, const CodText* user,
                                CodText* password, QacDatabaseRole role)
{
    CodUint32 r = gQacHaRandom();
    CodUint32 n = hostCount(info);
    CodUint32 best = 0;
    CodUint32 bestCount = kNoCount;
    bool refused = false;
    for (CodUint32 k = 0; k < n; k++) {
        CodUint32 id = static_cast<CodUint32>((static_cast<CodUint64>(r) + k) % n);
        if (connectTo(conn, hostAt(info, id), user, password) != 0) {
            continue;
        }
        if (role != ROLE_NONE && !qacCheckConnDatabaseRole(conn, role)) {
            refused = true;
        } else {
            CodUint32 count = qacGetNodeConnCount(conn);
            if (count < bestCount) {
                bestCount = count;
                best = id;
            }
        }
        qacDoDisconnect(conn);
    }
    if (bestCount == kNoCount) {
        if (refused && codGetErrorCode() == 0) {
            // Every server reached had the other role: say so rather than fail without an error.
            COD_RAISE(ERR_QAC_ALL_CONNECTION_WITH_STANDBY, "invalid connection, primary mode connect to standby");
        }
        return firstConnectFailed(info);
    }
    if (connectTo(conn, hostAt(info, best), user, password) != 0) {
        return firstConnectFailed(info);
    }
    return firstConnectDone(conn, info, best, user, password);
}

QacResult qacTafHaConnect(QacConnection* conn, CodUint32* tcpConnIdOut, const CodText* user, CodText* password,
                          QacDatabaseRole role)
{
    const QacConnectionInfo* info = &conn->connInfo;
    CodUint32 n = hostCount(info);
    CodUint32 cur = info->curTcpConnId;
    for (CodUint32 k = 1; k <= n; k++) {
        CodUint32 id = static_cast<CodUint32>((static_cast<CodUint64>(cur) + k) % n);
        const CodChar* host = hostAt(info, id);
        if (connectTo(conn, host, user, password) != 0) {
            continue;
        }
        if (!qacCheckConnDatabaseRole(conn, role) || !conn->link.connected) {
            qacDoDisconnect(conn);
            continue;
        }
        if (settleReconnect(conn, host, user, password) != 0) {
            return -1;
        }
        *tcpConnIdOut = id;
        codCleanError();
        return 0;
    }
    codCleanError();
    return -1;
}

QacResult qacTafLoadBalanceConnect(QacConnection* conn, CodUint32* tcpConnIdOut, const CodText* user,
                                   CodText* password, QacDatabaseRole role)
{
    CodUint32 r = gQacHaRandom();
    const QacConnectionInfo* info = &conn->connInfo;
    CodUint32 n = hostCount(info);
    CodUint32 cur = info->curTcpConnId;
    CodUint32 target = cur;
    if (n > 1) {
        CodUint32 best = 0;
        CodUint32 bestCount = kNoCount;
        for (CodUint32 k = 0; k + 1 < n; k++) {
            CodUint32 id = static_cast<CodUint32>((static_cast<CodUint64>(cur) + 1 + k) % n);
            if (connectTo(conn, hostAt(info, id), user, password) != 0) {
                continue;
            }
            if (role == ROLE_NONE || qacCheckConnDatabaseRole(conn, role)) {
                CodUint32 count = qacGetNodeConnCount(conn);
                if (count < bestCount || (count == bestCount && count != kNoCount && (r & 1U) == 0)) {
                    bestCount = count;
                    best = id;
                }
            }
            qacDoDisconnect(conn);
        }
        target = bestCount != kNoCount ? best : cur;
    }
    const CodChar* host = hostAt(info, target);
    if (connectTo(conn, host, user, password) != 0 || settleReconnect(conn, host, user, password) != 0) {
        qacDoDisconnect(conn);
        codCleanError();
        return -1;
    }
    *tcpConnIdOut = target;
    codCleanError();
    return 0;
}

QacResult doTafConnect(QacConnection* conn, CodUint32* tcpConnIdOut)
{
    QacConnectionInfo* info = &conn->connInfo;
    if (info->tcpIpPorts == nullptr) {
        return -1;
    }
    CodText user = {info->user, static_cast<CodUint32>(strnlen(info->user, QAC_USER_SIZE)), 0};
    // A login that must change an expired password writes into the text it is given.
    CodChar pwd[QAC_PWD_SIZE] = {};
    CodUint32 pwdLen = static_cast<CodUint32>(strnlen(info->pwd, QAC_PWD_SIZE - 1));
    memcpy(pwd, info->pwd, pwdLen);
    CodText password = {pwd, pwdLen, 0};
    QacResult result = -1;
    switch (info->connMode) {
        case QAC_STAND_ALONE_CONN_MODE: {
            *tcpConnIdOut = 0;
            const CodChar* host = hostAt(info, 0);
            if (connectTo(conn, host, &user, &password) != 0) {
                qacDoDisconnect(conn);
                codCleanError();
            } else {
                result = settleReconnect(conn, host, &user, &password);
            }
            break;
        }
        case QAC_PRIMARY_CONN_MODE:
        case QAC_STANDBY_CONN_MODE:
            result = qacTafHaConnect(conn, tcpConnIdOut, &user, &password, roleOfMode(info->connMode));
            break;
        case QAC_LOAD_BALANCE_CONN_MODE:
        case QAC_PRIMARY_LOAD_BALANCE_CONN_MODE:
        case QAC_STANDBY_LOAD_BALANCE_CONN_MODE:
            result = qacTafLoadBalanceConnect(conn, tcpConnIdOut, &user, &password, roleOfMode(info->connMode));
            break;
        default:
            break;
    }
    explicit_bzero(pwd, sizeof(pwd));
    return result;
}

QacTafResult qacCallTafCallback(QacConnection* conn, QacTafCallbackStruct* cb, QacTafEvent event,
                                QacTafResult* sumCbRes)
{
    QacTafResult r = cb->tafCallbackFunc(conn, conn->env, cb->tafCtx, QAC_TAF_TYPE_SESSION, event);
    if (r == QAC_TAF_ERROR) {
        *sumCbRes = QAC_TAF_ERROR;
    }
    return r;
}

QacResult qacDoTaf(QacConnection* conn, CodBool* tafSucceed)
{
    *tafSucceed = COD_FALSE;
    CodUint32 id = 0;
    QacTafCallbackStruct* cb = &conn->tafCallback;
    if (cb->tafCallbackFunc != nullptr) {
        QacTafResult sum = QAC_TAF_SUCCESS;
        (void)qacCallTafCallback(conn, cb, QAC_TAF_EVENT_BEGIN, &sum);
        while (doTafConnect(conn, &id) != 0) {
            if (qacCallTafCallback(conn, cb, QAC_TAF_EVENT_ERROR, &sum) != QAC_TAF_RETRY) {
                (void)qacCallTafCallback(conn, cb, QAC_TAF_EVENT_ABORT, &sum);
                return tafFailed();
            }
        }
        (void)qacCallTafCallback(conn, cb, QAC_TAF_EVENT_END, &sum);
        if (sum == QAC_TAF_ERROR) {
            COD_RAISE(ERR_QAC_TAF_CONNECT_SUCCEED_WITH_CB_ERROR, "TAF connect succeed: callback func return error");
        } else {
            COD_RAISE(ERR_QAC_TAF_CONNECT_SUCCEED, "TAF connect succeed: please reuse this interface");
        }
    } else {
        const QacTafConfig& taf = conn->connInfo.tafConfig;
        if (taf.tafRetries == 0xFFFFFFFF) {
            return tafFailed();
        }
        CodUint64 delayMs = static_cast<CodUint64>(taf.tafDelay) * 1000U;
        CodUint32 failures = 0;
        while (doTafConnect(conn, &id) != 0) {
            failures++;
            codSleep(delayMs < 0xFFFFFFFFU ? static_cast<CodUint32>(delayMs) : 0xFFFFFFFFU);
            if (failures == taf.tafRetries + 1) {
                return tafFailed();
            }
        }
        COD_RAISE(ERR_QAC_TAF_CONNECT_SUCCEED, "TAF connect succeed: please reuse this interface");
    }
    conn->attr.csn++;
    conn->connInfo.curTcpConnId = id;
    for (CodUint32 i = 0; conn->stmts != nullptr && i < conn->stmts->count; i++) {
        QacStatement* stmt = static_cast<QacStatement*>(objArrayGet(conn->stmts, i));
        if (stmt != nullptr) {
            stmt->attr.csn++;
        }
    }
    *tafSucceed = COD_TRUE;
    return -1;
}

QacResult qacProcessTaf(QacConnection* conn)
{
    qacDoDisconnect(conn);
    conn->attr.inTafProcess = COD_TRUE;
    QacResult result = qacDoTaf(conn, &conn->attr.tafSucceed);
    conn->attr.inTafProcess = COD_FALSE;
    if (conn->attr.tafSucceed) {
        return result;
    }
    conn->attr.connected = COD_FALSE;
    qacReleaseConnResource(conn);
    return disconnectedError();
}

QacResult qacProcessNetIoErrorBySelf(QacConnection* conn, CodUint8 cmd)
{
    // The others watched with this connection learn of the lost server at once.
    return failOverOrClose(conn, cmd, QAC_HB_CHAIN_DESTORY_WITH_IOERROR, false);
}

QacResult qacProcessNetIoErrorByHeartBeat(QacConnection* conn, CodUint8 cmd)
{
    return failOverOrClose(conn, cmd, QAC_HB_CHAIN_NO_REMOVE, true);
}

QacResult qacTafSucceedCheckReq(QacConnection* conn, CodUint8 cmd)
{
    if (!conn->attr.tafSucceed) {
        return 0;
    }
    conn->attr.tafSucceed = COD_FALSE;
    CodUint8 xact = conn->attr.xactStatus;
    if (xact != QAC_XACT_IDLE && xact != QAC_XACT_END && cmd != CMD_ROLLBACK) {
        // The transaction was open on the lost server and cannot go on.
        qacDisconnectWithLogout(conn, COD_TRUE);
        return disconnectedError();
    }
    return 0;
}
