/*
 * qxt_protocol_internal.h
 *    The requests and replies exchanged with the external module: commands, the statement heads,
 *    column groups and the value encodings.
 */
#ifndef QXT_PROTOCOL_INTERNAL_H
#define QXT_PROTOCOL_INTERNAL_H

#include "qxt_conn_internal.h"

COD_EXTERN_C_BEGIN

typedef enum EnQxtSystemCmd {
    QXT_CMD_HEART_BEAT = 1,
    QXT_CMD_SHUTDOWN = 2,
} EnQxtSystemCmd;

typedef enum EnDblinkCmd {
    DBLINK_CMD_GET_KEY = 20,
    DBLINK_CMD_DESCRIBE2 = 21,
    DBLINK_CMD_QUERY = 22,
    DBLINK_CMD_EXECUTE_SQL = 23,
    DBLINK_CMD_FETCH = 24,
    DBLINK_CMD_CLOSE_QUERY = 25,
    DBLINK_CMD_XA_START = 26,
    DBLINK_CMD_XA_PREPARE = 27,
    DBLINK_CMD_COMMIT = 28,
    DBLINK_CMD_ROLLBACK = 29,
    DBLINK_CMD_INVALIDATE = 30,
    DBLINK_CMD_OBJ_STAT = 31,
    DBLINK_CMD_MEM_STAT = 32,
    DBLINK_CMD_EXECUTE_SQL2 = 33,
    DBLINK_CMD_FUNC_DESC = 34,
    DBLINK_CMD_LOB = 35,
    DBLINK_CMD_RELEASE = 36,
    DBLINK_CMD_XACT_STAT = 37,
} EnDblinkCmd;

typedef enum EnExtProcCmd {
    EXTPROC_CMD_CALL = 40,
    EXTPROC_CMD_FAST_CALL = 41,
    EXTPROC_CMD_DROP_LIBRARY = 42,
    EXTPROC_CMD_DROP_PROC = 43,
} EnExtProcCmd;

/* A request with an empty body: the 8-byte head alone. */
void qxtEncodeEmpty(CsPacket* packet, CodUint8 cmd);

COD_EXTERN_C_END

#endif /* QXT_PROTOCOL_INTERNAL_H */
