/*
 * qac_xact_internal.h
 *    The transaction requests of a connection: the isolation-level statement and the XA request.
 */
#ifndef QAC_XACT_INTERNAL_H
#define QAC_XACT_INTERNAL_H

#include "qac_conn_internal.h"

COD_EXTERN_C_BEGIN

typedef enum EnCsXaOperationCode {
    CS_XA_OPER_START = 1,
    CS_XA_OPER_END = 2,
    CS_XA_OPER_FORGET = 3,
    CS_XA_OPER_PREPARE = 4,
    CS_XA_OPER_COMMIT = 5,
    CS_XA_OPER_ROLLBACK = 6,
} CsXaOperationCode;

/* The CMD_XA body before the identifier bytes. */
#define QAC_XA_REQ_HEAD_SIZE 20U
/* The longest global transaction id and the longest branch qualifier. */
#define QAC_XA_PART_MAX 64U
/* The acknowledgement wait of every XA operation but start and end, in seconds. */
#define QAC_XA_WAIT_SECONDS 100

/* Runs "ALTER SESSION SET ISOLATION_LEVEL = ..." on a statement of its own; -1 keeps its error. */
QacResult qacSetTxnIsolation(QacConnection* conn, CodUint32 isoLevel);
/*
 * Writes and sends one CMD_XA request and waits timeout seconds (0: no limit) before cancelling.
 * 8064 when the xid's parts are longer than 64 bytes.
 */
QacResult qacRequestXa(QacConnection* conn, CodUint8 opCode, QacXid xid, CodInt32 flags, CodInt32 timeout);

COD_EXTERN_C_END

#endif /* QAC_XACT_INTERNAL_H */
