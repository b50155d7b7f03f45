/*
 * qacli.h
 *    The client call interface: environments, connections and their attributes, handles of
 *    every kind through one entry, the library's version texts and the last error.
 *
 * Every function returns QacResult (0, 1 for success with information, -1 with the reason in
 * the calling thread's error record, read with qacGetLastError or qacGetDiagRec) unless stated
 * otherwise. A handle is used by one thread at a time. Text lengths are signed 32-bit.
 */
#ifndef QACLI_H
#define QACLI_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef CodInt32 QacResult;
typedef CodInt32 QacInt32;
typedef CodUint32 QacUint32;
typedef CodUint16 QacUint16;
typedef CodChar QacChar;
typedef CodPointer QacPointer;
typedef void QacVoid;
typedef void* QacHandle;

#define QAC_SUCCESS 0
#define QAC_SUCCESS_WITH_INFO 1
#define QAC_ERROR (-1)

/* Every handle record starts with its 32-bit type. */
typedef enum EnQacHandleType {
    QAC_HANDLE_UNKNOWN = 0,
    QAC_HANDLE_ENV = 1,
    QAC_HANDLE_DBC = 2,
    QAC_HANDLE_STMT = 3,
} QacHandleType;

typedef struct StQacEnv QacEnv;
typedef struct StQacConnection QacConnection;

/* Line and column of an error in a SQL text. */
typedef struct StQacTextPos {
    QacInt32 line;
    QacInt32 column;
} QacTextPos;

/* Environment attributes; 60 (date format), 61 (charset name) and 63 (data path) have no name. */
typedef enum EnQacEnvAttr {
    QAC_ATTR_CHARSET_CODE = 62,
    QAC_ATTR_RETURN_SUCCESS_WITH_INFO = 64,
    QAC_ATTR_SOFTWARE_VERSION = 65,
    QAC_ATTR_CLIENT_DRIVER = 66,
} QacEnvAttr;

/*
 * Connection attributes. The others are addressed by number: 1 logon information, 5 statement
 * count, 8 server output callback, 9 number width, 10 autotrace, 13 transaction in progress,
 * 16 server output context, 19 logon time, 20 server compatibility vector, 21 the client's.
 */
typedef enum EnQacConnAttr {
    QAC_ATTR_AUTOCOMMIT = 3,
    QAC_ATTR_LOGIN_TIMEOUT = 4,
    QAC_ATTR_PACKET_SIZE = 6,
    QAC_ATTR_TXN_ISOLATION = 7,
    QAC_ATTR_CREDT = 11,
    QAC_ATTR_MAX_CHARSET_RATIO = 12,
    QAC_ATTR_TAF_ENABLED = 14,
    QAC_ATTR_TAF_CALLBACK = 15,
    QAC_ATTR_MAX_NCHARSET_RATIO = 17,
    QAC_ATTR_HEARTBEAT_ENABLED = 18,
} QacConnAttr;

typedef enum EnQacTxnIsolation {
    QAC_TXN_READ_COMMITTED = 0,
    QAC_TXN_CURR_COMMITTED = 1,
    QAC_TXN_SERIALIZABLE = 2,
} QacTxnIsolation;

/* Caller memory: all three or none; a null result is an allocation failure. */
typedef QacPointer (*QacMalocFunc)(QacPointer ctxp, CodSize size);
typedef QacPointer (*QacRalocFunc)(QacPointer ctxp, QacPointer ptr, CodSize newSize);
typedef void (*QacMfreeFunc)(QacPointer ctxp, QacPointer ptr);

/* Receives one server output line (NUL-terminated). */
typedef QacResult (*QacServerOutput)(QacHandle conn, const QacChar* text);
/* Supplies a password-change SQL text into buf when the server reports an expired password. */
typedef QacResult (*QacGetDigestCB)(QacChar* buf, QacUint16 bufSize);

typedef enum EnQacTafType {
    QAC_TAF_TYPE_NONE = 0,
    QAC_TAF_TYPE_SESSION = 1,
    QAC_TAF_TYPE_SELECT = 2,
} QacTafType;

typedef enum EnQacTafEvent {
    QAC_TAF_EVENT_BEGIN = 0,
    QAC_TAF_EVENT_END = 1,
    QAC_TAF_EVENT_ABORT = 2,
    QAC_TAF_EVENT_ERROR = 3,
} QacTafEvent;

typedef enum EnQacTafResult {
    QAC_TAF_ERROR = -1,
    QAC_TAF_SUCCESS = 0,
    QAC_TAF_RETRY = 25410,
} QacTafResult;

typedef QacTafResult (*QacTafCallback)(QacHandle conn, QacHandle env, QacPointer ctx, QacTafType type,
                                       QacTafEvent event);

/* Connection attribute 15: 16 bytes. */
typedef struct StQacTafCallbackStruct {
    QacTafCallback tafCallbackFunc;
    QacPointer tafCtx;
} QacTafCallbackStruct;

/* ---- handles ---- */

/*
 * Allocates a handle: 1 environment (input ignored), 2 connection (input: environment, null for
 * the process default), 3 statement (input: connection), 4 nothing (*output null), 5 data pump
 * (input: environment). Errors 8011 for a null output, 8001 for another type.
 */
OXI_EXPORT QacResult qacAllocHandle(QacHandleType type, QacHandle input, QacHandle* output);
/* Frees a handle by type; a null handle gives 0. Error 8007 for an unknown type. */
OXI_EXPORT QacResult qacFreeHandle(QacHandleType type, QacHandle handle);

/* ---- versions ---- */

/* The build tag, the same text in every library of one build. */
OXI_EXPORT const QacChar* qacGetVersion(void);
/* Edition, release and processor architecture. */
OXI_EXPORT const QacChar* qacGetSoftwareVersion(void);
/* The kind of client driver. */
OXI_EXPORT const QacChar* qacGetClientDriver(void);

/* ---- errors ---- */

/*
 * The calling thread's newest error: code, message (valid until the thread's next error call),
 * SQLSTATE and text position. Null outputs are not written; nothing is cleared.
 */
OXI_EXPORT void qacGetLastError(QacInt32* errCode, QacChar** message, const QacChar** sqlState, QacTextPos* pos);
/*
 * The same copied into caller buffers. The message length is stored in indicator first; a
 * message buffer without room for the NUL, or a SQLSTATE buffer below 6 bytes, is error 8004.
 */
OXI_EXPORT QacResult qacGetDiagRec(QacInt32* errCode, QacChar* message, QacInt32 bufLen, QacInt32* indicator,
                                   QacChar* sqlState, QacInt32 sqlStateBufLen, QacTextPos* pos);

/* ---- environment ---- */

/* An environment taking all its memory through the callbacks (all three or none: 8062). */
OXI_EXPORT QacResult qacAllocEnvWithMemCb(QacHandle* env, QacPointer ctxp, QacMalocFunc malocFp,
                                          QacRalocFunc ralocFp, QacMfreeFunc mfreeFp);
OXI_EXPORT QacResult qacAllocEnv(QacEnv** env);
/* Its connections must be freed first. */
OXI_EXPORT void qacFreeEnv(QacEnv* env);
OXI_EXPORT QacResult qacSetEnvAttr(QacHandle env, QacEnvAttr attr, QacVoid* value, QacInt32 len);
/* Only attribute 63 writes stringLength. */
OXI_EXPORT QacResult qacGetEnvAttr(QacHandle env, QacEnvAttr attr, QacVoid* value, QacInt32 bufLen,
                                   QacInt32* stringLength);
/* Copy a format text (at most 64 bytes, error 213) into the environment's date-time formats. */
OXI_EXPORT QacResult qacSetDataFormat(QacEnv* env, CodText* format);
OXI_EXPORT QacResult qacSetShortTimeFormat(QacEnv* env, CodText* format);
OXI_EXPORT QacResult qacSetTimeStampFormat(QacEnv* env, CodText* format);
OXI_EXPORT QacResult qacSetTimeStampTzFormat(QacEnv* env, CodText* format);

/* ---- connection ---- */

/* A connection under env, or under the process default environment when env is null. */
OXI_EXPORT QacResult qacAllocConn(QacEnv* env, QacConnection** conn);
/* Frees its statements, logs out when connected, frees the handle; null is ignored. */
OXI_EXPORT void qacFreeConn(QacConnection* conn);
OXI_EXPORT QacResult qacSetConnAttr(QacHandle conn, QacConnAttr attr, QacVoid* value, QacInt32 len);
OXI_EXPORT QacResult qacGetConnAttr(QacHandle conn, QacConnAttr attr, QacVoid* value, QacInt32 bufLen,
                                    QacInt32* stringLength);
/* Attribute 21 from a NUL-terminated text ("MYSQL" or "ZORVEL", any case). */
OXI_EXPORT QacResult qacSetServerCompatVector(QacHandle conn, const QacChar* mode);
/* Nothing for a null handle. */
OXI_EXPORT void qacSetDigestCallback(QacHandle conn, QacGetDigestCB cb);
/*
 * Connects and logs in. url: empty for the local socket under the data directory, a service name
 * of "?/client/zorc_service.ini", or a connect string: an optional mode prefix ("PRIMARY:",
 * "STANDBY:", "LOADBALANCE:", "PRIMARYLOADBALANCE:", "STANDBYLOADBALANCE:"), hosts "host:port" or
 * "[ipv6]:port" separated by ",", and "?name=value&..." parameters (FAILOVER, FAILOVER_TYPE,
 * FAILOVER_METHOD, FAILOVER_RETRIES, FAILOVER_DELAY, UKEY_NAME, UKEY_PIN). Lengths -2: up to the
 * text's NUL. A password of more than 127 bytes is error 215.
 */
OXI_EXPORT QacResult qacConnect(QacHandle conn, const QacChar* url, CodInt16 urlLength, const QacChar* user,
                                CodInt16 userLength, const QacChar* password, CodInt16 passwordLength);
/* Logs out and closes the link; nothing for a null or unconnected handle. */
OXI_EXPORT void qacDisconnect(QacHandle conn);
/*
 * Interrupts the request running on the connection from another thread, over a second link of
 * its own; the running request then fails with the server's error.
 */
OXI_EXPORT QacResult qacCancel(QacHandle conn);
/* Hands the cached server output to the connection's callback and empties the cache. */
OXI_EXPORT QacResult qacPrintOutput(QacHandle conn);

typedef enum EnQacExtType {
    QAC_SQLT_UNKNOWN = 0,
    QAC_SQLT_BOOL = 1,
    QAC_SQLT_TINYINT = 2,
    QAC_SQLT_SMALLINT = 3,
    QAC_SQLT_INTEGER = 4,
    QAC_SQLT_BIGINT = 5,
    QAC_SQLT_UTINYINT = 6,
    QAC_SQLT_USMALLINT = 7,
    QAC_SQLT_UINTEGER = 8,
    QAC_SQLT_UBIGINT = 9,
    QAC_SQLT_FLOAT = 10,
    QAC_SQLT_DOUBLE = 11,
    QAC_SQLT_NUMBER = 12,
    QAC_SQLT_DATE = 13,
    QAC_SQLT_SHORTTIME = 15,
    QAC_SQLT_TIMESTAMP = 16,
    QAC_SQLT_TIMESTAMP_LTZ = 17,
    QAC_SQLT_TIMESTAMP_TZ = 18,
    QAC_SQLT_YM_INTERVAL = 19,
    QAC_SQLT_DS_INTERVAL = 20,
    QAC_SQLT_CHAR = 24,
    QAC_SQLT_VARCHAR = 26,
    QAC_SQLT_BINARY = 28,
    QAC_SQLT_CLOB = 29,
    QAC_SQLT_BLOB = 30,
    QAC_SQLT_BIT = 31,
    QAC_SQLT_ROWID = 32,
    QAC_SQLT_NCLOB = 33,
    QAC_SQLT_CURSOR = 34,
    QAC_SQLT_JSON = 35,
    QAC_SQLT_XML = 39,
    QAC_SQLT_CHAR2 = 100,
    QAC_SQLT_VARCHAR2 = 101,
    QAC_SQLT_BINARY2 = 102,
    QAC_SQLT_OBJSTRING = 103,
    QAC_SQLT_OBJRAW = 104,
    QAC_SQLT_NVARCHAR2 = 105,
} QacExtType;

typedef enum EnQacParamDirection {
    QAC_PARAM_INPUT = 1,
    QAC_PARAM_OUTPUT = 2,
    QAC_PARAM_INOUT = 3,
} QacParamDirection;

typedef enum EnQacBindColAttr {
    QAC_BIND_COL_NO_TOTAL = 0,
} QacBindColAttr;

/* One element of the timestamp external types: microseconds, zone bias in minutes; 12 bytes. */
#pragma pack(push, 4)
typedef struct StQacTimestampInside {
    CodInt64 timestamp;
    CodInt16 tzBias;
    CodUint16 unused;
} QacTimestampInside;
#pragma pack(pop)

/* Prepares sql (length -2: up to its NUL) on the server; the statement's descriptions follow it. */
OXI_EXPORT QacResult qacPrepare(QacHandle stmt, const QacChar* sql, QacInt32 length);
/* The server's own statement type of the prepared statement. */
OXI_EXPORT QacResult qacGetInnerSqlType(QacHandle stmt, QacUint32* type);
/* The number of parameter markers in text (length -2: up to its NUL). */
OXI_EXPORT QacResult qacGetSqlParamCount(const QacChar* text, QacInt32 length, QacUint16* count);
/* The markers of text as written, in a list freed with qacFreeParamList. */
OXI_EXPORT QacResult qacParseSqlParams(QacEnv* env, QacPointer* paramList, const QacChar* text, QacInt32 length);
OXI_EXPORT QacResult qacGetParamListCount(QacPointer paramList, QacUint32* count);
/* Copies marker index (from 0) with its NUL into buf of bufLength bytes. */
OXI_EXPORT QacResult qacGetParamName(QacPointer paramList, QacUint16 index, QacChar* buf, QacInt32 bufLength,
                                     QacInt32* nameLength);
OXI_EXPORT QacResult qacFreeParamList(QacPointer paramList);

/* Binds the caller's buffer to parameter paramId (from 1); nothing is sent until execute. */
OXI_EXPORT QacResult qacBindParameter(QacHandle stmt, QacUint16 paramId, QacParamDirection direction,
                                      QacUint32 extType, QacPointer value, QacInt32 size, QacInt32 bufLength,
                                      QacInt32* indicator);
/* Binds every parameter prepared under name (without its leading colons). */
OXI_EXPORT QacResult qacBindParameterByName(QacHandle stmt, const QacChar* name, QacParamDirection direction,
                                            QacUint32 extType, QacPointer value, QacInt32 size, QacInt32 bufLength,
                                            QacInt32* indicator);
/* Binds result column id (from 0) to bufLen bytes per row. */
OXI_EXPORT QacResult qacBindColumn(QacHandle stmt, QacUint16 id, QacUint32 extType, QacPointer value, QacInt32 bufLen,
                                   QacInt32* indicator);
OXI_EXPORT QacResult qacBindColumnAttrs(QacHandle stmt, QacUint16 id, QacBindColAttr attr, QacPointer value,
                                        QacInt32 len);
/* How many client bytes one server byte can become (ordinary and national text). */
OXI_EXPORT QacUint32 qacGetMaxCharsetRatio(QacConnection* conn);
OXI_EXPORT QacUint32 qacGetMaxNcharsetRatio(QacConnection* conn);
/* How many server bytes one client byte can become. */
OXI_EXPORT QacUint32 qacGetMaxReverseCharsetRatio(QacUint16 serverCharset, QacUint16 clientCharset);

/* ---- execute, fetch and get-data ---- */

/* Per-row state written into the row-status array of a fetch. */
typedef enum EnQacRowStatus {
    QAC_ROW_ERROR = -1,
    QAC_ROW_SUCCESS = 0,
    QAC_ROW_SUCCESS_WITH_INFO = 1,
    QAC_ROW_NO_ROW = 2,
} QacRowStatus;

typedef enum EnQacResultType {
    QAC_RESULT_TYPE_SELECT = 0,
} QacResultType;

/* One failed row of a batch execute; msg holds at most 255 bytes and a NUL. */
typedef struct StQacBatchError {
    QacUint32 rowNum;
    QacUint32 errCode;
    QacUint32 msgLen;
    QacChar msg[256];
} QacBatchError;

/* Executes a prepared statement with its bound parameter rows; the parameters stay bound. */
OXI_EXPORT QacResult qacExecute(QacHandle stmt);
/* Sends sql (length -2: up to its NUL) and the bound parameters in one request; bindings are dropped. */
OXI_EXPORT QacResult qacDirectExecute(QacHandle stmt, const QacChar* sql, QacInt32 length);
/* The next implicit result set of a procedure call, in the order the server returned them. */
OXI_EXPORT QacResult qacStmtGetNextResult(QacHandle stmt, QacHandle* result, QacUint32* resultType);
/* Fills the bound columns with the next rowset; *rows 0 means the end of the result. */
OXI_EXPORT QacResult qacFetch(QacHandle stmt, QacUint32* rows);
/*
 * Converts column (from 0) of row (from 1) of the last rowset into buf as type; needs get-data
 * support set before the fetch.
 */
OXI_EXPORT QacResult qacGetData(QacHandle stmt, QacUint16 column, QacUint32 row, QacUint32 type, QacPointer buf,
                                QacInt32 bufLength, QacInt32* indicator);

COD_EXTERN_C_END

#endif /* QACLI_H */
