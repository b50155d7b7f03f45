/*
 * qlk_internal.h
 *    The database-link client's data sets: one buffer per open cursor or statement, holding the
 *    rows or parameter sets of the current exchange with the module.
 */
#ifndef QLK_INTERNAL_H
#define QLK_INTERNAL_H

#include "qxt_env_internal.h"
#include "qxt_protocol_internal.h"

COD_EXTERN_C_BEGIN

#define QLK_MIN_CURSORS 32U
#define QLK_MIN_DATASET_SIZE 524288U
/*
 * A data set's rows arrive in one reply and its parameter sets leave in one request, each a packet
 * of the connection's buffer behind its head and statement head: a larger set could never be
 * filled or sent whole.
 */
#define QLK_MAX_DATASET_SIZE (QXT_PACKET_BUF_SIZE - CS_PACKET_HEAD_SIZE - (CodUint32)sizeof(QlkStmtReqHead))
#define QLK_NULL_LEN 0xFFFFU
#define QLK_MAX_VALUE_LEN 65534U
#define QLK_CURSOR_CONN_TIMEOUT_MS 10000U
#define QLK_SQL_MAX_LEN 262144U
#define QLK_EXEC_MAX_DATA 1048576U
#define QLK_OUT_PARAMS_MAX 524288U
#define QLK_PARAM_UNSET 255U
/* Rows of at most this many values have their shape kept for the next row's parse. */
#define QLK_SHAPE_MAX_ITEMS 64U

/* A fixed-width parameter's short road (see fixedParams), for the first parameters of a statement. */
#define QLK_FIXED_NONE 0xFFFFU
#define QLK_FIXED_PARAMS 1024U
typedef struct StQlkFixedParam {
    CodUint16 typeAndNull;
    CodUint8 width;
    CodUint8 swap;
} QlkFixedParam;

struct StQlkDataSet {
    CodUint32 id;
    CodUint32 next;
    CodUint32 bufSize;
    CodBool isFree;
    CodBool hasLobColumn;
    CodBool isDstbMode;
    CodBool diffEndian; /* of the module that sent the rows */
    CodUint32 rowOffset;
    CodUint32 paramsetEndOffset;
    CodUint32 paramOffset;
    CodUint32 bufOffset;
    CodUint32 leftDataItems;
    CodUint32 leftDataSize;
    QlkStmtAckHead ackHead;
    union {
        QlkExecCtrl exec;
        QlkQueryCtrl query;
        QlkExecQueryCtrl execQuery;
        CodUint8 bytes[16];
    } ctrl;
    CodUint8* paramsetPtr;
    CodUint16 lens[QLK_MAX_COLUMNS];
    CodUint32 offsets[QLK_MAX_COLUMNS];
    CodUint8* params;
    CodChar* sqlBuf;
    CodUint8* buf;
    CodUint32 sqlAreaSize; /* room for the SQL text behind the descriptors */
    CodUint32 outSize;     /* output values set aside in outBuf */
    CodUint8* outBuf;      /* QLK_OUT_PARAMS_MAX bytes, taken on the first reply with outputs */
    CodBool isExecQuery;   /* the control is the query-text form */
    /*
     * The shape of the last row parsed value by value, when each value had a one-byte lead (short
     * or NULL): where each lead lay, what it said, the offset and length the row's value got, and
     * the row's length; shapeItems 0 when none. A row whose leads say the same at the same places
     * parses the same, so the next row is checked against it instead of walked one length after
     * another.
     */
    CodUint32 shapeItems;
    CodUint32 shapeBytes;
    CodUint16 shapePos[QLK_SHAPE_MAX_ITEMS];
    CodUint16 shapeLen[QLK_SHAPE_MAX_ITEMS];
    CodUint8 shapeLead[QLK_SHAPE_MAX_ITEMS];
    /*
     * lens and offsets hold what the kept shape gives them under the projection as it was when
     * the current reply's rows came: a row of the same shape then has nothing to write there.
     */
    CodBool shapeApplied;
    /*
     * Per parameter of an execution, what its descriptor lets a later value take without looking
     * at the descriptor: the type and NULL flag such a value has (QLK_FIXED_NONE when none can),
     * its width on the wire and whether it is reversed (an integer, the peer's byte order the
     * other). Set whenever a value has settled the descriptor; cleared with the descriptors, and
     * of no use once the byte order changes. Kept for the first fixedCount parameters, the rest
     * always taking the general path; values go this way while the write position is at most
     * fixedLimit (nine bytes before the end).
     */
    CodUint32 fixedCount;
    CodUint32 fixedLimit;
    QlkFixedParam fixedParams[QLK_FIXED_PARAMS];
};

/* The data set behind a pool id, checking the id first (internal error 2 when corrupt). */
CodResult qlkCheckDataSet(QxtEnv* env, const QlkDataSet* dataSet);
/*
 * Takes a reply's rows in behind the unread ones: ack stored, its xid passed on. placed: the rows
 * were received there already, the packet holding only the rest of the reply.
 */
CodResult qlkTakeRows(QxtEnv* env, QlkCursor* cursor, CsPacket* ack, CodBool placed);
/*
 * Ends the request built on conn (built: 0 when it was), calls without time-out and takes the
 * reply's rows; a failed call marks the remote side ended. The connection goes back either way.
 */
CodResult qlkSendForRows(QxtEnv* env, QlkCursor* cursor, QxtConn* conn, CodResult built, CodUint8 cmd,
                         CodPointer handler);
/* The text copied into the describer's memory, NUL-terminated. */
CodResult qlkCopyText(QlkDescriber* dscr, const CodText* src, CodText* dst);
/* One row at the read position into lens and offsets; 410 when it runs past the rows. */
CodResult qlkLocalFetch(QlkCursor* cursor);
/* A function description at the packet's offset: its arguments placed in the data set (7302 when full). */
CodResult qlkDecodeFuncArgs(CsPacket* ack, QlkDataSet* set, QlkFuncDesc* funcDesc);
/* A connection for the cursor's table: 7308 when the table was described by an earlier module. */
CodResult qlkGetCursorConn(QxtEnv* env, QlkCursor* cursor, QxtConn** conn);
/* Internal error 2 "internal error: %s" with what, after the internal-error dump. */
CodResult qlkInternalError(const CodChar* file, CodInt32 line, const CodChar* what);

/* Columns of a synonym row: OWNER, TABLE_OWNER, TABLE_NAME, DB_LINK. */
#define QLK_SYN_COLUMNS 4U

/* A sequence look-up: a query text over the sequence's link, its columns typed by the client. */
typedef struct StQlkSeqQuery {
    QlkTable table;
    QlkColumnDesc columns[QLK_SYN_COLUMNS];
    QlkCursor cursor;
} QlkSeqQuery;

/*
 * The synonym rows of a look-up that ran: none, not found; else the first row, or the row after
 * it when the first is not PUBLIC and another is buffered. A column type above the catalogue is
 * internal error 2.
 */
CodResult qlkProcessDscrSeqSyn(QlkDescriber* dscr, QlkSeqQuery* q, QlkSequence* sequence, CodPointer handler,
                               CodBool* isFound);

COD_EXTERN_C_END

#endif /* QLK_INTERNAL_H */
