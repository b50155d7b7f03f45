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

/* ---- LOB locators ---- */

typedef struct StQacLobLocator QacLobLocator;

typedef enum EnQacAllocType {
    QAC_ALLOC_UNKNOWN = 0,
    QAC_ALLOC_LOB = 1,
} QacAllocType;

typedef enum EnQacTempLobType {
    QAC_TEMP_BLOB = 0,
    QAC_TEMP_CLOB = 1,
    QAC_TEMP_NCLOB = 2,
} QacTempLobType;

/* Where a server LOB lives: byte 0 of its server locator. */
typedef enum EnQacLobInnerType {
    QAC_LOB_LOCATOR_KNL = 0,
    QAC_LOB_LOCATOR_TEMP = 1,
    QAC_LOB_LOCATOR_MEM = 2,
    QAC_LOB_LOCATOR_KNL_IN_ROW = 3,
    QAC_LOB_LOCATOR_TEMP_IN_ROW = 4,
} QacLobInnerType;

/*
 * A locator for a LOB type (QAC_SQLT_CLOB, BLOB, NCLOB, JSON, XML; else 8009) on a connection,
 * empty until a temporary LOB is created for it or a fetch fills it.
 */
OXI_EXPORT QacResult qacLobDescAlloc(QacHandle hConn, QacUint32 type, QacLobLocator** desc);
/* A locator tied to an environment only. */
OXI_EXPORT QacResult qacLobDescAllocWithEnv(QacHandle hEnv, QacLobLocator** desc);
/* Frees a locator (never its server LOB); null gives 0; a type that is no LOB type: 8009. */
OXI_EXPORT QacResult qacLobDescFree(QacLobLocator* desc, QacUint32 type);
/* QAC_ALLOC_LOB: a locator without a LOB type into *desc; another kind: 8055. */
OXI_EXPORT QacResult qacDescAlloc(QacHandle hConn, QacPointer* desc, QacAllocType type);
/* QAC_ALLOC_LOB: frees the locator desc; another kind: 8054. */
OXI_EXPORT QacResult qacDescFree(QacHandle hConn, QacPointer desc, QacAllocType type);
OXI_EXPORT QacResult qacLobDescAlloc2(QacHandle hConn, QacLobLocator** desc);
OXI_EXPORT QacResult qacLobDescFree2(QacLobLocator* desc);

/* Length in bytes; 0 without a request for a locator that is not valid. */
OXI_EXPORT QacResult qacLobGetLengthb(QacHandle hConn, QacLobLocator* lob, CodUint64* length);
/* Length in characters for CLOB, NCLOB and XML, in bytes otherwise. */
OXI_EXPORT QacResult qacLobGetLength(QacHandle hConn, QacLobLocator* lob, CodUint64* length);
OXI_EXPORT QacResult qacLobGetChunkSize(QacHandle hConn, QacLobLocator* lob, QacUint16* chunkSize);
/* Creates a temporary LOB of the locator's type on the server. */
OXI_EXPORT QacResult qacLobCreateTemporary(QacHandle hConn, QacLobLocator* loc);
/* QAC_TEMP_BLOB or QAC_TEMP_CLOB; any other kind: 8009. */
OXI_EXPORT QacResult qacLobCreateTemporary2(QacHandle hConn, QacLobLocator* loc, QacTempLobType tempLobType);
/* Frees the server's temporary LOB; the locator becomes invalid and stays allocated. */
OXI_EXPORT QacResult qacLobFreeTemporary(QacHandle hConn, QacLobLocator* loc);
OXI_EXPORT QacResult qacLobIsTemporary(QacHandle hConn, QacLobLocator* loc, CodBool* isTemporary);
/* Records known lengths in bytes and characters. */
OXI_EXPORT QacResult qacLobSetLength(QacLobLocator* lob, CodUint64 length, CodUint64 charLength);
/* The character set of the LOB's data: the server's for CLOB, 4 for NCLOB, 255 otherwise. */
OXI_EXPORT QacResult qacLobCharSetId(QacHandle hEnv, QacLobLocator* loc, QacUint16* csid);
OXI_EXPORT QacResult qacLobIsEqual(QacHandle hEnv, QacLobLocator* loc1, QacLobLocator* loc2, CodBool* isEqual);

/*
 * Sequential read of up to *bytes bytes into buf (bufLen bytes) from where the last read stopped,
 * character data converted to the client character set; *bytes returns the bytes delivered.
 */
OXI_EXPORT QacResult qacLobRead(QacHandle hConn, QacLobLocator* loc, CodUint64* bytes, QacPointer buf,
                                CodUint64 bufLen);
/* The same delivering UTF-16. */
OXI_EXPORT QacResult qacLobReadUtf16(QacHandle hConn, QacLobLocator* loc, CodUint64* bytes, QacPointer buf,
                                     CodUint64 bufLen);
/* True when sequential reading reached the end, or the locator cannot be read. */
OXI_EXPORT CodBool qacLobReadIsEof(QacHandle hConn, QacLobLocator* loc);
/*
 * Reads from a 1-based offset (characters of character LOBs, else bytes): *charSize characters,
 * or when 0, *byteSize bytes; both return what was delivered. Needs CONN_VER_5 (8052).
 */
OXI_EXPORT QacResult qacLobRead2(QacHandle hConn, QacLobLocator* loc, CodUint64* byteSize, CodUint64* charSize,
                                 CodUint64 offset, QacPointer buf, CodUint64 bufLen);
/* Appends bufLen bytes of client data at the end; *bytes is not written. */
OXI_EXPORT QacResult qacLobWrite(QacHandle hConn, QacLobLocator* loc, CodUint64* bytes, const QacVoid* buf,
                                 CodUint64 bufLen);
/* Appends *charSize characters (CLOB, NCLOB; 0: whole characters within *byteSize) or *byteSize bytes. */
OXI_EXPORT QacResult qacLobWriteAppend(QacHandle hConn, QacLobLocator* loc, CodUint64* byteSize,
                                       CodUint64* charSize, const QacVoid* buf, CodUint64 bufLen);
/* As qacLobWriteAppend at a 1-based offset up to the length plus one. */
OXI_EXPORT QacResult qacLobWrite2(QacHandle hConn, QacLobLocator* loc, CodUint64* byteSize, CodUint64* charSize,
                                  CodUint64 offset, const QacVoid* buf, CodUint64 bufLen);
/* Cuts the LOB to *newlen characters or bytes. */
OXI_EXPORT QacResult qacLobTrim(QacHandle hConn, QacLobLocator* loc, CodUint64* newlen);
/* Appends the whole of srcLob to dstLob on the server; both of one LOB type (8052). */
OXI_EXPORT QacResult qacLobAppend(QacHandle hConn, QacLobLocator* dstLob, QacLobLocator* srcLob);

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
/*
 * Makes stmt a batch insert into tableName ([owner.]table, either part in double quotes): the
 * table's columns become the parameters, and its partitioning is read for routing rows.
 */
OXI_EXPORT QacResult qacBatchInsertPrepare(QacHandle stmt, const QacChar* tableName);
/* Sends the bound rows of a batch insert, each in its partition's packets. */
OXI_EXPORT QacResult qacBatchInsertExecute(QacHandle stmt);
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

/* ---- statement attributes and column descriptions ---- */

/* Statement attributes; 112 and 115 to 119 are set only, 102 to 105 and 108 to 111 read only. */
typedef enum EnQacStmtAttr {
    QAC_ATTR_PARAMSET_SIZE = 100,
    QAC_ATTR_ROWSET_SIZE = 101,
    QAC_ATTR_ROWS_FETECHED = 102,
    QAC_ATTR_ROWS_AFFECTED = 103,
    QAC_ATTR_CURSOR_EOF = 104,
    QAC_ATTR_SQLTYPE = 105,
    QAC_ATTR_IS_BATCH_ROWS = 106,
    QAC_ATTR_IS_BATCH_ERRORS = 107,
    QAC_ATTR_ACK_BATCH_ROWS_SIZE = 108,
    QAC_ATTR_ACK_BATCH_ERRORS_SIZE = 109,
    QAC_ATTR_ACK_BATCH_ROWS = 110,
    QAC_ATTR_ACK_BATCH_ERRORS = 111,
    QAC_ATTR_IS_BULK_LOAD = 112,
    QAC_ATTR_IMPLICIT_RESULT_COUNT = 113,
    QAC_ATTR_GET_DATA_SUPPORT = 114,
    QAC_ATTR_IS_DSTB_PART = 115,
    QAC_ATTR_IS_SINGLE_PART = 116,
    QAC_ATTR_ROWS_STATUS = 117,
    QAC_ATTR_IS_DEDUP = 118,
    QAC_ATTR_PART_NUM = 119,
    QAC_ATTR_TIMEOUT = 120,
} QacStmtAttr;

/* What qacColAttribute reports of a result column. */
typedef enum EnQacColAttr {
    QAC_COL_ATTR_DISPLAY_SIZE = 0,
    QAC_COL_ATTR_NAME = 1,
    QAC_COL_ATTR_SIZE = 2,
    QAC_COL_ATTR_TYPE = 3,
    QAC_COL_ATTR_PRECISION = 4,
    QAC_COL_ATTR_SCALE = 5,
    QAC_COL_ATTR_NULLABLE = 6,
    QAC_COL_ATTR_CHAR_SIZE = 7,
    QAC_COL_ATTR_CHAR_USED = 8,
    QAC_COL_ATTR_DISPLAY_CHAR_SIZE = 9,
} QacColAttr;

/* A result column; name stays valid until the statement is prepared again or freed. */
typedef struct StQacColumnDesc {
    const QacChar* name;
    QacUint32 size;
    CodUint8 type;
    CodUint8 precision;
    CodInt8 scale;
    CodUint8 nullable;
} QacColumnDesc;

OXI_EXPORT QacResult qacSetStmtAttr(QacHandle stmt, QacStmtAttr attr, QacPointer value, QacInt32 length);
/* stringLength is not written. */
OXI_EXPORT QacResult qacGetStmtAttr(QacHandle stmt, QacStmtAttr attr, QacPointer value, QacInt32 bufLen,
                                    QacInt32* stringLength);
/* A null count gives 0 and writes nothing. */
OXI_EXPORT QacResult qacNumResultCols(QacHandle stmt, CodInt16* count);
OXI_EXPORT QacResult qacNumParams(QacHandle stmt, QacUint16* count);
/* Column from 0; error 212 beyond the last. */
OXI_EXPORT QacResult qacDescribeCol2(QacHandle stmt, QacUint16 column, QacColumnDesc* desc);
/* An attribute above 9 writes nothing; the name's length goes to stringLength before its buffer is checked. */
OXI_EXPORT QacResult qacColAttribute(QacHandle stmt, QacUint16 column, QacColAttr attr, QacPointer value,
                                     QacInt32 bufLen, QacInt32* stringLength);
/* Bytes a buffer needs for the column; 0 for a column that does not exist. */
OXI_EXPORT QacUint32 qacGetColSize(QacHandle stmt, QacUint16 column);
/* The column's size in characters; 0 for a column that does not exist. */
OXI_EXPORT QacUint32 qacGetColCharSize(QacHandle stmt, QacUint16 column);
/* Display width in bytes, or in characters when charMeasure is set. */
OXI_EXPORT QacResult qacGetColMaxDisplaySize(QacHandle stmt, QacUint16 column, QacUint32* size, CodBool charMeasure);

/* ---- transactions and XA ---- */

/* An XA branch: data holds the global transaction id, then the branch qualifier (each at most 64 bytes). */
typedef struct StQacXid {
    QacUint32 formatId;
    CodUint8 gtridLength;
    CodUint8 bqualLength;
    QacChar data[128];
} QacXid;

/* XA flags, as transaction managers pass them. */
#define QAC_XA_NOFLAGS 0x00000000U
#define QAC_XA_JOIN 0x00200000U
#define QAC_XA_SUSPEND 0x02000000U
#define QAC_XA_SUCCESS 0x04000000U
#define QAC_XA_RESUME 0x08000000U
#define QAC_XA_FAIL 0x20000000U
#define QAC_XA_ONEPHASE 0x40000000U

/* Ends the connection's transaction on the server; also sent when none is open. */
OXI_EXPORT QacResult qacCommit(QacHandle conn);
OXI_EXPORT QacResult qacRollback(QacHandle conn);
/* Flags: none, join or resume (else 8077); timeout in seconds, 0 for none. */
OXI_EXPORT QacResult qacXaStart(QacHandle conn, QacXid xid, QacUint32 flags, QacUint32 timeout);
/* Flags: none, suspend, success or fail. */
OXI_EXPORT QacResult qacXaEnd(QacHandle conn, QacXid xid, QacUint32 flags, QacUint32 timeout);
/* Returns 1 with error 8076 when the branch did no updates; no commit is needed then. */
OXI_EXPORT QacResult qacXaPrepare(QacHandle conn, QacXid xid, QacUint32 flags);
OXI_EXPORT QacResult qacXaForget(QacHandle conn, QacXid xid, QacUint32 flags);
/* Flags: none or one-phase. */
OXI_EXPORT QacResult qacXaCommit(QacHandle conn, QacXid xid, QacUint32 flags);
OXI_EXPORT QacResult qacXaRollback(QacHandle conn, QacXid xid, QacUint32 flags);

/* ---- values in the server's forms ---- */

/* A decimal number: 128-bit coefficient (low 64 bits first), sign byte (1 negative), spare byte, i16 exponent. */
typedef struct StQacNumber {
    CodUint8 numberPart[20];
} QacNumber;

/* Microseconds of local wall-clock time since 1970-01-01 00:00:00. */
typedef CodInt64 QacDate;
/* Time of day in microseconds. */
typedef CodInt64 QacShortTime;
/* Months. */
typedef CodInt32 QacYMInterval;
/* Microseconds. */
typedef CodInt64 QacDSInterval;

/* A time stamp as QacTimestampInside: i64 microseconds, i16 zone bias in minutes, i16 unused. */
typedef struct StQacTimestamp {
    CodUint8 timestampPart[12];
} QacTimestamp;

/* u64 data object id; u32 with the file in its low 6 bits and the block above; u16 dir; u16 space. */
typedef struct StQacRowId {
    CodUint8 rowIdPart[16];
} QacRowId;

typedef struct StQacDateStruct {
    CodUint16 year;
    CodUint8 month;
    CodUint8 day;
    CodUint8 hour;
    CodUint8 minute;
    CodUint8 second;
    CodUint8 dayOfWeek; /* 0 = Sunday .. 6 = Saturday */
    CodUint8 weekName;  /* 1 = Sunday .. 7 = Saturday */
    CodUint16 dayOfYear;
    QacUint32 fraction; /* microseconds */
    QacUint32 secondOfDay;
} QacDateStruct;

/* Growable text: buf holds capacity bytes, the text is size bytes and a NUL. */
typedef struct StQacString {
    QacEnv* env;
    QacChar* buf;
    QacUint32 size;
    QacUint32 capacity;
} QacString;

/* Growable bytes: buf holds capacity bytes, the value is size bytes. */
typedef struct StQacRaw {
    QacEnv* env;
    CodUint8* buf;
    QacUint32 size;
    QacUint32 capacity;
} QacRaw;

/* Copies length bytes of text (null: empty) into *str, allocated under env when null. */
OXI_EXPORT QacResult qacStringAssignText(QacEnv* env, const QacChar* text, QacUint32 length, QacString** str);
OXI_EXPORT QacResult qacStringAssign(QacEnv* env, const QacString* src, QacString** dst);
/* Size 0 frees *str and nulls it; otherwise the capacity becomes at least newSize and the text is emptied. */
OXI_EXPORT QacResult qacStringResize(QacEnv* env, QacUint32 newSize, QacString** str);
OXI_EXPORT QacChar* qacStringPtr(QacEnv* env, const QacString* str);
OXI_EXPORT QacUint32 qacStringSize(QacEnv* env, const QacString* str);
OXI_EXPORT QacResult qacStringAllocSize(QacEnv* env, const QacString* str, QacUint32* allocSize);
OXI_EXPORT QacResult qacRawAssignBytes(QacEnv* env, const CodUint8* bytes, QacUint32 length, QacRaw** raw);
OXI_EXPORT QacResult qacRawAssign(QacEnv* env, const QacRaw* src, QacRaw** dst);
OXI_EXPORT QacResult qacRawResize(QacEnv* env, QacUint32 newSize, QacRaw** raw);
OXI_EXPORT CodUint8* qacRawPtr(QacEnv* env, const QacRaw* raw);
OXI_EXPORT QacUint32 qacRawSize(QacEnv* env, const QacRaw* raw);
OXI_EXPORT QacResult qacRawAllocSize(QacEnv* env, const QacRaw* raw, QacUint32* allocSize);

/* Integer flags of the number conversions. */
#define QAC_NUMBER_UNSIGNED 0U
#define QAC_NUMBER_SIGNED 2U

/* Nothing for a null number. */
OXI_EXPORT void qacNumberFromInt32(QacNumber* number, QacInt32 value);
/* An integer of length 1, 2, 4 or 8 bytes, signed or unsigned by flag. */
OXI_EXPORT QacResult qacNumberFromInt(const QacVoid* integer, QacUint32 length, QacUint32 flag, QacNumber* number);
/* Rounds half up; a value outside the width is error 8 "overflow error". */
OXI_EXPORT QacResult qacNumberToInt(const QacNumber* number, QacUint32 length, QacUint32 flag, QacVoid* integer);
/* length 4: float, 8: double. */
OXI_EXPORT QacResult qacNumberFromReal(const QacVoid* real, QacUint32 length, QacNumber* number);
OXI_EXPORT QacResult qacNumberToReal(const QacNumber* number, QacUint32 length, QacVoid* real);
/* By a number format model; nls is used when given with a length. */
OXI_EXPORT QacResult qacNumberFromText(const QacChar* text, QacUint32 textLength, const QacChar* format,
                                       QacUint32 formatLength, const QacChar* nls, QacUint32 nlsLength,
                                       QacNumber* number);
OXI_EXPORT QacResult qacNumberToText(const QacNumber* number, const QacChar* format, QacUint32 formatLength,
                                     const QacChar* nls, QacUint32 nlsLength, QacChar* buf, QacInt32 bufLength,
                                     QacInt32* length);
/* Half up to scale, then refused (error 25) when the integer digits exceed precision - scale. */
OXI_EXPORT QacResult qacNumberRound(QacNumber* number, QacInt32 precision, QacInt32 scale);

/* Outputs given as null are skipped. */
OXI_EXPORT QacResult qacGetDateStruct(QacDate date, QacDateStruct* ds);
OXI_EXPORT QacResult qacDateGetDate(QacDate date, CodInt16* year, CodUint8* month, CodUint8* day);
OXI_EXPORT QacResult qacShortTimeGetShortTime(QacShortTime time, CodUint8* hour, CodUint8* minute, CodUint8* second,
                                              QacUint32* fraction);
/* From the stamp; the zone bias is not applied. */
OXI_EXPORT QacResult qacTimestampGetTimestamp(QacTimestamp stamp, CodInt16* year, CodUint8* month, CodUint8* day,
                                              CodUint8* hour, CodUint8* minute, CodUint8* second,
                                              QacUint32* fraction);
/* A negative interval gives a negative year and a positive month. */
OXI_EXPORT QacResult qacYMIntervalGetYearMonth(QacYMInterval interval, QacInt32* year, QacInt32* month);
/* A negative interval gives a negative day and positive other parts. */
OXI_EXPORT QacResult qacDSIntervalGetDaySecond(QacDSInterval interval, QacInt32* day, QacInt32* hour,
                                               QacInt32* minute, QacInt32* second, QacInt32* fraction);
/* Fields out of their ranges are error 8. */
OXI_EXPORT QacResult qacDateSetDate(QacDate* date, CodInt16 year, CodUint8 month, CodUint8 day);
OXI_EXPORT QacResult qacShortTimeSetShortTime(QacShortTime* time, CodUint8 hour, CodUint8 minute, CodUint8 second,
                                              QacUint32 fraction);
/* Sets the stamp only. */
OXI_EXPORT QacResult qacTimestampSetTimestamp(QacTimestamp* stamp, CodInt16 year, CodUint8 month, CodUint8 day,
                                              CodUint8 hour, CodUint8 minute, CodUint8 second, QacUint32 fraction);
/* Negative when either part is negative; the magnitudes are combined. */
OXI_EXPORT QacResult qacYMIntervalSetYearMonth(QacYMInterval* interval, QacInt32 year, QacInt32 month);
OXI_EXPORT QacResult qacDSIntervalSetDaySecond(QacDSInterval* interval, QacInt32 day, QacInt32 hour, QacInt32 minute,
                                               QacInt32 second, QacInt32 fraction);
/* Day to second, in the environment's character set. */
OXI_EXPORT QacResult qacDSIntervalFromText(QacEnv* env, QacDSInterval* interval, const QacChar* text,
                                           QacUint32 length);
/* Year to month, UTF-8. */
OXI_EXPORT QacResult qacYMIntervalFromText(QacEnv* env, QacYMInterval* interval, const QacChar* text,
                                           QacUint32 length);
OXI_EXPORT QacResult qacText2DSInterval(const QacChar* text, QacDSInterval* interval);
OXI_EXPORT QacResult qacText2YMInterval(const QacChar* text, QacYMInterval* interval);
/*
 * Date-time texts by a format model (null or empty: the default layout). language: null or "EN"
 * in any case, else error 8047.
 */
OXI_EXPORT QacResult qacDateFromText(const QacChar* text, QacUint32 length, const QacChar* format,
                                     CodUint8 formatLength, const QacChar* language, CodUint8 languageLength,
                                     QacDate* date);
/* At most size - 1 characters and a NUL; *length without the NUL. */
OXI_EXPORT QacResult qacDateToText(QacDate date, const QacChar* format, CodUint8 formatLength,
                                   const QacChar* language, CodUint8 languageLength, QacChar* buf, QacUint32 size,
                                   QacUint32* length);
/* The bias becomes the process's current zone offset. */
OXI_EXPORT QacResult qacTimestampFromText(QacEnv* env, const QacChar* text, CodUint8 length, const QacChar* format,
                                          CodUint8 formatLength, const QacChar* language, CodUint8 languageLength,
                                          QacTimestamp* stamp);
OXI_EXPORT QacResult qacTimestampToText(QacEnv* env, QacTimestamp stamp, const QacChar* format, CodUint8 formatLength,
                                        const QacChar* language, CodUint8 languageLength, QacChar* buf,
                                        QacUint32 size, QacUint32* length);
/* NUL-terminated text and format; bias is not written. */
OXI_EXPORT QacResult qacText2Timestamp(const QacChar* text, const QacChar* format, CodDate* stamp, CodInt16* bias);
OXI_EXPORT QacResult qacText2ShortTime(const QacChar* text, const QacChar* format, QacShortTime* time);
/* Now in local time with the current zone offset. */
OXI_EXPORT QacResult qacTimestampSysTimestamp(QacEnv* env, QacTimestamp* stamp);
/* The bias as hours and minutes, both with its sign. */
OXI_EXPORT QacResult qacDateTimeGetTimeZoneOffset(QacEnv* env, QacTimestamp stamp, CodInt8* hours, CodInt8* minutes);
/* Now, local time. */
OXI_EXPORT QacDate qacNow(void);

/* "id:space:file:block:dir" into a buffer of at least 43 bytes (and room for the whole text). */
OXI_EXPORT QacResult qacRowIdToText(const QacRowId* rowId, QacChar* buf, QacInt32 bufLength, QacInt32* length);
OXI_EXPORT QacResult qacTextToRowId(const QacChar* text, QacInt32 length, QacRowId* rowId);

/* ---- data pump (handle type 5) ---- */

typedef enum EnQacPumpParam {
    QAC_EXP_FILE = 0,
    QAC_EXP_FULL = 1,
    QAC_EXP_OWNER = 2,
    QAC_EXP_TABLES = 3,
    QAC_EXP_ROWS = 4,
    QAC_EXP_LOG_PATH = 5,
    QAC_EXP_LOG_LEVEL = 6,
    QAC_EXP_SQL = 7,
    QAC_EXP_CHARACTER_SET = 8,
    QAC_IMP_FILE = 9,
    QAC_IMP_FROMUSER = 10,
    QAC_IMP_FULL = 11,
    QAC_IMP_TABLES = 12,
    QAC_IMP_IGNORE = 13,
    QAC_IMP_TOUSER = 14,
    QAC_IMP_ROWS = 15,
    QAC_IMP_DATA_ONLY = 16,
    QAC_IMP_TRUNCATE = 17,
    QAC_IMP_LOG_PATH = 18,
    QAC_IMP_LOG_LEVEL = 19,
    __QAC_PUMP_PARAM_COUNT__ = 20,
} QacPumpParam;

/* Receives every progress line, warning and error of a pump run, in the caller's character set. */
typedef void (*QacPumpMessageCB)(void* context, const QacChar* message);

/*
 * Sets one parameter: a text of len bytes (at most 8192) or an integer of len 1, 2, 4 or 8 bytes
 * (8: its low 32 bits); 8022 otherwise, the old value kept. An id of 20 or more stores nothing.
 */
OXI_EXPORT QacResult qacSetPumpParam(QacHandle hPump, QacPumpParam paramId, QacVoid* value, QacInt32 len,
                                     CodBool isUserSet);
OXI_EXPORT void qacSetMessageCallback(QacHandle hPump, QacPumpMessageCB cb, void* context);
/* True when the last run ended with warnings. */
OXI_EXPORT CodBool qacIsPumpWithWarning(QacHandle hPump);
/*
 * Writes the dump file named by QAC_EXP_FILE; 0 on success, -1 with the error recorded. A user
 * text not in double quotes is upper-cased in place, in the environment's character set.
 */
OXI_EXPORT QacResult qacExport(QacHandle hPump, const QacChar* url, QacChar* user, const QacChar* password);
/*
 * Replays the dump named by QAC_IMP_FILE on the server, or writes it as a SQL script beside it;
 * 0 on success (also with warnings), -1 with the error recorded.
 */
OXI_EXPORT QacResult qacImport(QacHandle hPump, const QacChar* url, const QacChar* user, const QacChar* password);

/* ---- PL debugger ---- */

/* Debugger commands; the client sends 2 to 11, 1 is the server's answer to a debugged execution. */
typedef enum EnDbgCmdType {
    DBG_CMD_NONE = 0,
    DBG_CMD_START = 1,
    DBG_CMD_CONTINUE = 2,
    DBG_CMD_STEP_INTO = 3,
    DBG_CMD_STEP_NEXT = 4,
    DBG_CMD_STEP_OUT = 5,
    DBG_CMD_ABORT = 6,
    DBG_CMD_ADD_BP = 7,
    DBG_CMD_DEL_BP = 8,
    DBG_CMD_SHOW_VARS = 9,
    DBG_CMD_SHOW_FRAMES = 10,
    DBG_CMD_CHECK_VERSION = 11,
} DbgCmdType;

#define QAC_DBG_STATUS_OFF 0U
#define QAC_DBG_STATUS_ON 1U

#define QAC_DBG_RUNNING_ATTR_STATUS 0U
#define QAC_DBG_RUNNING_ATTR_OBJ_ID 1U
#define QAC_DBG_RUNNING_ATTR_SUB_ID 2U
#define QAC_DBG_RUNNING_ATTR_LINE_NO 3U
#define QAC_DBG_RUNNING_ATTR_CLASS_NAME 4U
#define QAC_DBG_RUNNING_ATTR_METHOD_NAME 5U

#define QAC_DBG_FRAME_ATTR_OBJ_ID 0U
#define QAC_DBG_FRAME_ATTR_SUB_ID 1U
#define QAC_DBG_FRAME_ATTR_LINE_NO 2U
#define QAC_DBG_FRAME_ATTR_STACK_NO 3U
#define QAC_DBG_FRAME_ATTR_CLASS_NAME 4U
#define QAC_DBG_FRAME_ATTR_METHOD_NAME 5U

#define QAC_DBG_VAR_ATTR_BLOCK_NO 0U
#define QAC_DBG_VAR_ATTR_TYPE 1U
#define QAC_DBG_VAR_ATTR_IS_GLOBAL 2U
#define QAC_DBG_VAR_ATTR_NAME 3U
#define QAC_DBG_VAR_ATTR_VALUE_SIZE 4U

#define QAC_DBG_BP_ATTR_OBJ_ID 0U
#define QAC_DBG_BP_ATTR_SUB_ID 1U
#define QAC_DBG_BP_ATTR_LINE_NO 2U

/*
 * Runs the prepared call of a stored program under the server's debugger; it stops at the first
 * line. The stored breakpoints are sent again at every start.
 */
OXI_EXPORT QacResult qacPdbgStart(QacHandle stmt, CodUint64 objectId, CodUint16 subProgramId);
/* These need debugging on (8068); an answer that ends the program finishes the execution. */
OXI_EXPORT QacResult qacPdbgContinue(QacHandle stmt);
OXI_EXPORT QacResult qacPdbgStepInto(QacHandle stmt);
OXI_EXPORT QacResult qacPdbgStepNext(QacHandle stmt);
OXI_EXPORT QacResult qacPdbgStepOut(QacHandle stmt);
OXI_EXPORT QacResult qacPdbgAbort(QacHandle stmt);
OXI_EXPORT QacResult qacPdbgCheckVersion(QacHandle stmt, CodUint64 objectId, CodUint16 subProgramId,
                                         QacUint32 version);
/* Replace the statement's variable or frame list; the count of the new list. */
OXI_EXPORT QacResult qacPdbgGetAllVars(QacHandle stmt, QacUint32* count);
OXI_EXPORT QacResult qacPdbgGetAllFrames(QacHandle stmt, QacUint32* count);
/* Kept by the statement across executions; sent at once while debugging is on. */
OXI_EXPORT QacResult qacPdbgAddBreakpoint(QacHandle stmt, CodUint64 objectId, CodUint16 subProgramId,
                                          QacUint32 lineNo);
OXI_EXPORT QacResult qacPdbgDeleteBreakpoint(QacHandle stmt, CodUint64 objectId, CodUint16 subProgramId,
                                             QacUint32 lineNo);
OXI_EXPORT QacResult qacPdbgDeleteAllBreakpoints(QacHandle stmt);
OXI_EXPORT QacResult qacPdbgGetBreakpointsCount(QacHandle stmt, QacUint32* count);
/* Attribute getters: fixed results need their size, texts their length (returned in stringLength). */
OXI_EXPORT QacResult qacPdbgGetRunningAttrs(QacHandle stmt, QacUint32 attr, QacPointer value, QacInt32 bufLen,
                                            QacInt32* stringLength);
OXI_EXPORT QacResult qacPdbgGetFrameAttrs(QacHandle stmt, QacUint32 index, QacUint32 attr, QacPointer value,
                                          QacInt32 bufLen, QacInt32* stringLength);
OXI_EXPORT QacResult qacPdbgGetVarAttrs(QacHandle stmt, QacUint32 index, QacUint32 attr, QacPointer value,
                                        QacInt32 bufLen, QacInt32* stringLength);
/* The variable's value converted to a client type as a fetch converts a column; size 0 is NULL. */
OXI_EXPORT QacResult qacPdbgGetVarValue(QacHandle stmt, QacUint32 index, QacUint32 type, QacPointer value,
                                        QacInt32 bufLen, QacInt32* indicator);
OXI_EXPORT QacResult qacPdbgGetBreakpointAttrs(QacHandle stmt, QacUint32 index, QacUint32 attr, QacPointer value,
                                               QacInt32 bufLen, QacInt32* stringLength);

/* ---- external-procedure buffers ---- */

/*
 * An external procedure reads the arguments of one call from a flat input buffer and appends its
 * results to a flat output buffer (both in host byte order). Input: u16 argument count, u16
 * character set id, then per argument a u8 type (DataType), a u16 length (0xFFFF: NULL, no data)
 * and the data. Output: u16 count of values, then per value a u16 argument id, a u8 type, a u16
 * size (0xFFFF: NULL) and the data; one entry is at most 65536 bytes. Nothing is allocated and no
 * state is kept outside the handler.
 */
#define QEP_MAX_ARG_COUNT 4096

typedef struct StQepHandler {
    QacChar* output;
    QacChar* input;
    QacUint16* outputCount; /* the output buffer's first two bytes; written unaligned */
    QacUint32 argCount;
    QacUint32 inSize;
    QacUint32 outBufSize;
    QacUint32 outOffset;
    QacUint16 charsetId;
    CodUint8 types[QEP_MAX_ARG_COUNT];
    QacUint16 lens[QEP_MAX_ARG_COUNT];
    QacUint16 offsets[QEP_MAX_ARG_COUNT];
} QepHandler;

/* One argument as found; type is a DataType, size 0xFFFF and data null for NULL. */
typedef struct StQepValue {
    CodUint8 type;
    QacUint16 size;
    CodBool isNull;
    const QacChar* data;
} QepValue;

/*
 * Indexes in (inSize bytes) and empties out (outBufSize bytes, at least 2). Error 8048 when an
 * argument runs past the buffer or past offset 65536, or more than 4096 arguments are declared.
 */
OXI_EXPORT QacResult qepInitHandler(QepHandler* handler, QacChar* in, QacUint32 inSize, QacChar* out,
                                    QacUint32 outBufSize);
OXI_EXPORT QacResult qepGetCharsetId(QepHandler* hProc, QacUint16* charsetId);
/* Argument id from 0; 7325 outside the arguments. */
OXI_EXPORT QacResult qepGetArg(QepHandler* hProc, QacInt32 id, QepValue* value);
/*
 * Getters: lenOrInd (may be null) receives the result's length, or -1 for a NULL argument, which
 * sets numeric results to 0 and leaves string, byte and number results as they were. A source
 * type the getter cannot read is error 8.
 */
OXI_EXPORT QacResult qepGetBool(QepHandler* hProc, QacInt32 id, CodBool* value, QacInt32* lenOrInd);
OXI_EXPORT QacResult qepGetInt8(QepHandler* hProc, QacInt32 id, CodInt8* value, QacInt32* lenOrInd);
OXI_EXPORT QacResult qepGetInt16(QepHandler* hProc, QacInt32 id, CodInt16* value, QacInt32* lenOrInd);
OXI_EXPORT QacResult qepGetInt32(QepHandler* hProc, QacInt32 id, CodInt32* value, QacInt32* lenOrInd);
OXI_EXPORT QacResult qepGetInt64(QepHandler* hProc, QacInt32 id, CodInt64* value, QacInt32* lenOrInd);
OXI_EXPORT QacResult qepGetFloat(QepHandler* hProc, QacInt32 id, CodFloat* value, QacInt32* lenOrInd);
OXI_EXPORT QacResult qepGetDouble(QepHandler* hProc, QacInt32 id, CodDouble* value, QacInt32* lenOrInd);
OXI_EXPORT QacResult qepGetNumber(QepHandler* hProc, QacInt32 id, QacNumber* value, QacInt32* lenOrInd);
OXI_EXPORT QacResult qepGetDate(QepHandler* hProc, QacInt32 id, QacDate* value, QacInt32* lenOrInd);
/* Writes the 8-byte stamp only; the zone bias is left as it was. */
OXI_EXPORT QacResult qepGetTimestamp(QepHandler* hProc, QacInt32 id, QacTimestamp* value, QacInt32* lenOrInd);
OXI_EXPORT QacResult qepGetYMInterval(QepHandler* hProc, QacInt32 id, QacYMInterval* value, QacInt32* lenOrInd);
OXI_EXPORT QacResult qepGetDSInterval(QepHandler* hProc, QacInt32 id, QacDSInterval* value, QacInt32* lenOrInd);
/* A NUL-terminated text of the argument in str (bufSize bytes); lenOrInd without the NUL. */
OXI_EXPORT QacResult qepGetString(QepHandler* hProc, QacInt32 id, QacChar* str, QacUint32 bufSize,
                                  QacInt32* lenOrInd);
/* The argument's data as stored. */
OXI_EXPORT QacResult qepGetBytes(QepHandler* hProc, QacInt32 id, CodUint8* bytes, QacUint32 bufSize,
                                 QacInt32* lenOrInd);

/* Output values: one entry each; a failing call writes nothing. */
OXI_EXPORT QacResult qepOutputNull(QepHandler* hProc, QacInt32 id);
OXI_EXPORT QacResult qepOutputBool(QepHandler* hProc, QacInt32 id, CodBool value);
OXI_EXPORT QacResult qepOutputInt8(QepHandler* hProc, QacInt32 id, CodInt8 value);
OXI_EXPORT QacResult qepOutputInt16(QepHandler* hProc, QacInt32 id, CodInt16 value);
OXI_EXPORT QacResult qepOutputInt32(QepHandler* hProc, QacInt32 id, CodInt32 value);
OXI_EXPORT QacResult qepOutputInt64(QepHandler* hProc, QacInt32 id, CodInt64 value);
OXI_EXPORT QacResult qepOutputFloat(QepHandler* hProc, QacInt32 id, CodFloat value);
OXI_EXPORT QacResult qepOutputDouble(QepHandler* hProc, QacInt32 id, CodDouble value);
OXI_EXPORT QacResult qepOutputDate(QepHandler* hProc, QacInt32 id, QacDate value);
OXI_EXPORT QacResult qepOutputTimestamp(QepHandler* hProc, QacInt32 id, const QacTimestamp* value);
OXI_EXPORT QacResult qepOutputYMInterval(QepHandler* hProc, QacInt32 id, QacYMInterval value);
OXI_EXPORT QacResult qepOutputDSInterval(QepHandler* hProc, QacInt32 id, QacDSInterval value);
OXI_EXPORT QacResult qepOutputNumber(QepHandler* hProc, QacInt32 id, const QacNumber* value);
/* A NUL-terminated text, written without its NUL. */
OXI_EXPORT QacResult qepOutputString(QepHandler* hProc, QacInt32 id, const QacChar* value);
OXI_EXPORT QacResult qepOutputBytes(QepHandler* hProc, QacInt32 id, const CodUint8* bytes, QacUint32 size);

COD_EXTERN_C_END

#endif /* QACLI_H */
