/*
 * qac_xact.cpp
 *    Commit and rollback, the isolation-level statement, and the six XA branch operations over
 *    CMD_XA.
 */
#include "qac_xact_internal.h"

#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "error/oxi_qac_errors.h"
#include "qac_handle_internal.h"
#include "qac_lob_internal.h"
#include "qac_request_internal.h"

namespace {

constexpr CodUint32 kIsolationTextSize = 100;

QacResult checkConnected(QacHandle handle)
{
    if (checkHandleOfType(handle, QAC_HANDLE_DBC, "QAC_HANDLE_DBC") != 0) {
        return -1;
    }
    if (!static_cast<QacConnection*>(handle)->attr.connected) {
        COD_RAISE(ERR_QAC_DISCONNECTION, "connection has been disconnected");
        return -1;
    }
    return 0;
}

QacResult endTransaction(QacHandle handle, CodUint8 cmd)
{
    if (checkConnected(handle) != 0) {
        return -1;
    }
    QacConnection* conn = static_cast<QacConnection*>(handle);
    CsPacket* packet = &conn->packet;
    csBeginWrite(packet);
    csEndWrite(packet);
    // A warning with the answer (1 when the environment asks for it) still ended the
    // transaction on the server: only a failure leaves the state and the locators as they were.
    if (qacRequest(conn, conn->attr.csn, cmd, packet, packet, 0) < 0) {
        return -1;
    }
    conn->attr.xactStatus = QAC_XACT_END;
    qacLobListEndTransaction(conn, cmd == CMD_COMMIT);
    return 0;
}

QacResult invalidFlag()
{
    COD_RAISE(ERR_QAC_XA_INVALID_FLAG, "XA: invalid flag");
    return -1;
}

// Checks the handle and that flags is one of the allowed values (none is always allowed).
QacResult checkXa(QacHandle handle, QacUint32 flags, std::initializer_list<QacUint32> allowed)
{
    if (checkConnected(handle) != 0) {
        return -1;
    }
    if (flags == QAC_XA_NOFLAGS) {
        return 0;
    }
    for (QacUint32 f : allowed) {
        if (flags == f) {
            return 0;
        }
    }
    return invalidFlag();
}

QacResult xaInvalidXid(const CodChar* reason)
{
    COD_RAISE(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: %s", reason);
    return -1;
}

}  // namespace

QacResult qacCommit(QacHandle conn)
{
    return endTransaction(conn, CMD_COMMIT);
}

QacResult qacRollback(QacHandle conn)
{
    return endTransaction(conn, CMD_ROLLBACK);
}

QacResult qacSetTxnIsolation(QacConnection* conn, CodUint32 isoLevel)
{
    static const CodChar* const kLevels[] = {"READ COMMITTED", "CURRENT COMMITTED", "SERIALIZABLE"};
    CodChar text[kIsolationTextSize];
    snprintf(text, sizeof(text), "ALTER SESSION SET ISOLATION_LEVEL = %s",
             isoLevel < sizeof(kLevels) / sizeof(kLevels[0]) ? kLevels[isoLevel] : "");
    if (gQacHandleOps.qacAllocStmt == nullptr) {
        return qacNotAvailable("statement handle");
    }
    if (gQacConnOps.qacDirectExecute == nullptr) {
        return qacNotAvailable("direct execution");
    }
    QacHandle stmt = nullptr;
    if (gQacHandleOps.qacAllocStmt(conn, &stmt) != 0) {
        return -1;
    }
    QacResult result = gQacConnOps.qacDirectExecute(stmt, text, -2) < 0 ? -1 : 0;
    // The execution's error is the caller's; freeing must not replace it.
    QacErrorState executed;
    qacSaveErrorState(&executed);
    if (gQacHandleOps.qacFreeStmt != nullptr) {
        (void)gQacHandleOps.qacFreeStmt(stmt, COD_TRUE);
    }
    if (result != 0) {
        qacRestoreErrorState(&executed);
    }
    return result;
}

QacResult qacRequestXa(QacConnection* conn, CodUint8 opCode, QacXid xid, CodInt32 flags, CodInt32 timeout)
{
    // The identifier's parts come from the caller; checked before data is read past them.
    if (xid.gtridLength > QAC_XA_PART_MAX) {
        return xaInvalidXid("the global transaction id of an xid is longer than 64 bytes");
    }
    if (xid.bqualLength > QAC_XA_PART_MAX) {
        return xaInvalidXid("the branch qualifier of an xid is longer than 64 bytes");
    }
    CodUint32 idLen = static_cast<CodUint32>(xid.gtridLength) + xid.bqualLength;
    CodUint8 body[QAC_XA_REQ_HEAD_SIZE] = {opCode, 0, xid.gtridLength, xid.bqualLength};
    CodInt32 zero = 0;
    // The body travels as the client stores it; only the head follows the server's order.
    memcpy(body + 4, &xid.formatId, 4);
    memcpy(body + 8, &flags, 4);
    memcpy(body + 12, &timeout, 4);
    memcpy(body + 16, &zero, 4);
    CsPacket* packet = &conn->packet;
    csBeginWrite(packet);
    if (!csWriteData(packet, body, sizeof(body)) || !csWriteData(packet, xid.data, idLen)) {
        return qacProtocolError("writing bytes exceed the limit of packet size");
    }
    csEndWrite(packet);
    CodUint32 wait = timeout > 0 ? static_cast<CodUint32>(timeout) : 0;
    // A warning is no failure: the branch operation was done.
    return qacRequest(conn, conn->attr.csn, CMD_XA, packet, packet, wait) < 0 ? -1 : 0;
}

QacResult qacXaStart(QacHandle conn, QacXid xid, QacUint32 flags, QacUint32 timeout)
{
    if (checkXa(conn, flags, {QAC_XA_JOIN, QAC_XA_RESUME}) != 0) {
        return -1;
    }
    return qacRequestXa(static_cast<QacConnection*>(conn), CS_XA_OPER_START, xid, static_cast<CodInt32>(flags),
                        static_cast<CodInt32>(timeout));
}

QacResult qacXaEnd(QacHandle conn, QacXid xid, QacUint32 flags, QacUint32 timeout)
{
    if (checkXa(conn, flags, {QAC_XA_SUSPEND, QAC_XA_SUCCESS, QAC_XA_FAIL}) != 0) {
        return -1;
    }
    return qacRequestXa(static_cast<QacConnection*>(conn), CS_XA_OPER_END, xid, static_cast<CodInt32>(flags),
                        static_cast<CodInt32>(timeout));
}

QacResult qacXaForget(QacHandle conn, QacXid xid, QacUint32 flags)
{
    if (checkXa(conn, flags, {}) != 0) {
        return -1;
    }
    return qacRequestXa(static_cast<QacConnection*>(conn), CS_XA_OPER_FORGET, xid, 0, QAC_XA_WAIT_SECONDS);
}

QacResult qacXaPrepare(QacHandle conn, QacXid xid, QacUint32 flags)
{
    if (checkXa(conn, flags, {}) != 0) {
        return -1;
    }
    QacConnection* c = static_cast<QacConnection*>(conn);
    if (qacRequestXa(c, CS_XA_OPER_PREPARE, xid, 0, QAC_XA_WAIT_SECONDS) != 0) {
        return -1;
    }
    CsPacket* ack = &c->packet;
    if (ack->head->result == CS_RESULT_WARNING) {
        // A warning's body is its error record, not the prepare's answer: the branch counts as
        // having updates, so that it is committed rather than taken for read-only and left.
        return 0;
    }
    ack->offset = CS_PACKET_HEAD_SIZE;
    CodUint8 readOnly = 0;
    if (csReadUint8(ack, &readOnly) != 0) {
        return -1;
    }
    if (readOnly != 0) {
        COD_RAISE(ERR_QAC_XA_PREPARE_READ_ONLY, "XA: transaction branch prepare returns read-only");
        return QAC_SUCCESS_WITH_INFO;
    }
    return 0;
}

QacResult qacXaCommit(QacHandle conn, QacXid xid, QacUint32 flags)
{
    if (checkXa(conn, flags, {QAC_XA_ONEPHASE}) != 0) {
        return -1;
    }
    return qacRequestXa(static_cast<QacConnection*>(conn), CS_XA_OPER_COMMIT, xid, static_cast<CodInt32>(flags),
                        QAC_XA_WAIT_SECONDS);
}

QacResult qacXaRollback(QacHandle conn, QacXid xid, QacUint32 flags)
{
    if (checkXa(conn, flags, {}) != 0) {
        return -1;
    }
    return qacRequestXa(static_cast<QacConnection*>(conn), CS_XA_OPER_ROLLBACK, xid, 0, QAC_XA_WAIT_SECONDS);
}
