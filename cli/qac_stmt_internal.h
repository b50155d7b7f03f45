/*
 * qac_stmt_internal.h
 *    The statement record with its column and parameter records, the prepare request and its
 *    description, and the local readers of SQL text (statement type, parameter markers).
 */
#ifndef QAC_STMT_INTERNAL_H
#define QAC_STMT_INTERNAL_H

#include "qac_request_internal.h"

COD_EXTERN_C_BEGIN

#define QAC_NAME_BUF_SIZE 136
#define QAC_REQ_FREE_STMT_SIZE 12U
#define QAC_ROW_DATA_U16_LEN 253
#define QAC_ROW_DATA_EMPTY 254
#define QAC_ROW_DATA_NULL 255

typedef enum EnQacStmtPhase {
    QAC_STMT_IDLE = 0,
    QAC_STMT_PREPARED = 1,
    QAC_STMT_EXCEUTED = 2,
} QacStmtPhase;

typedef enum EnCsSqlType {
    CS_SQLTYPE_UNKNOWN = 0,
    CS_SQLTYPE_QUERY = 1,
    CS_SQLTYPE_INSERT = 2,
    CS_SQLTYPE_UPDATE = 3,
    CS_SQLTYPE_DELETE = 4,
    CS_SQLTYPE_MERGE = 5,
    CS_SQLTYPE_WITH = 6,
    CS_SQLTYPE_ANONYMOUS_BLOCK = 7,
    CS_SQLTYPE_DML_CEIL = 10,
    CS_SQLTYPE_ALTER_SESSION = 37,
    CS_SQLTYPE_GRANT = 69,
    CS_SQLTYPE_REVOKE = 70,
    CS_SQLTYPE_COMMIT = 129,
    CS_SQLTYPE_ROLLBACK = 130,
    CS_SQLTYPE_CREATE = 144,
    CS_SQLTYPE_ALTER = 152,
    CS_SQLTYPE_DROP = 160,
    CS_SQLTYPE_REPLACE = 168,
    CS_SQLTYPE_TRANSPORT = 176,
    CS_SQLTYPE_OTHER_DML = 224,
    CS_SQLTYPE_OTHER_DDL = 232,
    CS_SQLTYPE_OTHER_DCL = 240,
    __CS_SQLTYPE_TYPE_COUNT__ = 255,
} CsSqlType;

typedef enum EnQacLocalSqlType {
    QAC_LOCAL_SQLTYPE_UNKNOWN = 0,
    QAC_LOCAL_SQLTYPE_SELECT = 1,
    QAC_LOCAL_SQLTYPE_UPDATE = 2,
    QAC_LOCAL_SQLTYPE_DELETE = 3,
    QAC_LOCAL_SQLTYPE_INSERT = 4,
    QAC_LOCAL_SQLTYPE_CREATE = 5,
    QAC_LOCAL_SQLTYPE_DROP = 6,
    QAC_LOCAL_SQLTYPE_ALTER = 7,
    QAC_LOCAL_SQLTYPE_BEGIN = 8,
    QAC_LOCAL_SQLTYPE_DECLARE = 9,
    QAC_LOCAL_SQLTYPE_CALL = 10,
    QAC_LOCAL_SQLTYPE_MERGE = 11,
    QAC_LOCAL_SQLTYPE_ROLLBACK = 12,
    QAC_LOCAL_SQLTYPE_COMMIT = 13,
    QAC_LOCAL_SQLTYPE_WITH = 14,
    __QAC_LOCAL_SQLTYPE_COUNT__ = 15,
} QacLocalSqlType;

typedef enum EnQacSQLType {
    QAC_SQLTYPE_UNKNOWN = 0,
    QAC_SQLTYPE_QUERY = 1,
    QAC_SQLTYPE_INSERT = 2,
    QAC_SQLTYPE_UPDATE = 3,
    QAC_SQLTYPE_DELETE = 4,
    QAC_SQLTYPE_MERGE = 5,
    QAC_SQLTYPE_CREATE = 11,
    QAC_SQLTYPE_ALTER = 30,
    QAC_SQLTYPE_DROP = 38,
    QAC_SQLTYPE_GRANT = 69,
    QAC_SQLTYPE_REVOKE = 70,
    QAC_SQLTYPE_COMMIT = 129,
    QAC_SQLTYPE_ROLLBACK = 130,
} QacSQLType;

/* A column's description as the server sends it (8 bytes). */
typedef struct StCsColumnAttr {
    union {
        struct {
            CodUint16 id;
            CodUint16 size; /* bytes, or characters when isChar */
            CodUint8 type;  /* DataType */
            CodUint8 precision;
            CodInt8 scale;
            CodUint8 nullable : 1;
            CodUint8 invisible : 1;
            CodUint8 isChar : 1;
            CodUint8 unused : 5;
        };
        CodUint64 value;
    };
} CsColumnAttr;

typedef struct StQacColumn {
    CodChar name[QAC_NAME_BUF_SIZE];
    CodBool isNullValue;
    CodUint8 nameLen;
    CodUint8 bindType; /* 0: unbound */
    CodUint32 bindSize;
    CodPointer bindPtr;
    CodInt32* indicator;
    CodBool* dataNoTotal;
    CodBytes value; /* points into a packet */
    CsColumnAttr attr;
    CodChar udtSchema[QAC_NAME_BUF_SIZE];
    CodChar udtName[QAC_NAME_BUF_SIZE];
    CodUint8 udtSchemaLen;
    CodUint8 udtNameLen;
} QacColumn;

typedef struct StQacParamAssist {
    CodUint32 bindOffset;
    CodUint32 preBindOffset;
    CodBool isCurrRowStream;
} QacParamAssist;

typedef struct StQacParam {
    CodChar name[QAC_NAME_BUF_SIZE];
    CodPointer bindPtr;
    CodInt32* indicator;
    CodPointer implicitLoc;
    CodUint8 bindType;
    CodUint8 direction;
    CodUint8 nameLen;
    CodBool isNullValue;
    CodBool isImplicitLob;
    CodUint32 bindSize;
    CodBytes value;
    QacParamAssist paramAssist;
    /* Room of the caller's buffer for a returned value when the bound size asks to measure the
       input (its end is the terminator, not the buffer's): the binding's buffer length. */
    CodUint32 outRoom;
} QacParam;

typedef struct StQacStatementAttr {
    CodUint16 id;
    CodUint16 serverId;
    CodUint16 columnCount;
    CodUint16 paramCount;
    CodBool isEof;
    CodUint8 phase; /* QacStmtPhase */
    CodUint8 csSqlType;
    CodBool isBatchErrors;
    CodBool isBatchRows;
    CodBool hasImplicitLob;
    CodBool isBulkLoad;
    CodBool isFirstExecReq;
    CodBool hasRowStream; /* a value of the row being written went out as a stream marker */
    CodBool getDataSupport;
    CodBool isDstbPart;
    CodBool isSinglePart;
    CodBool deduplicate;
    CodBool isDebug;
    CodPointer rowStatus;
    CodUint32 fetchedRows;
    CodUint32 paramsetSize;
    CodUint32 rowsetSize;
    CodUint64 totalRows;
    CodUint32 csn;
    CodUint64 partNum;
    CodUint64 cmdFetchCountForTAF;
    CodUint64 timeout;
} QacStatementAttr;

/* The head of every execute, direct-execute, fetch and cursor acknowledgement (16 bytes). */
typedef struct StAckExecute {
    union {
        struct {
            CodUint32 batchRows;     /* complete rows that end in this packet */
            CodUint16 outParams;     /* out-parameter values that follow */
            CodUint16 marginColumns; /* leading values of a row that continues in the next packet */
            CodUint64 affectedRows : 40;
            CodUint64 xactStatus : 2;
            CodUint64 xisoLevel : 2;
            CodUint64 hasMoreRows : 1;
            CodUint64 hasBatchRows : 1;
            CodUint64 hasBatchError : 1;
            CodUint64 moreStmt : 1;
            CodUint64 unused : 16;
        };
        struct {
            CodUint64 value1;
            CodUint64 value2;
        };
    };
} AckExecute;

/* Per-row counts (pointing into the acknowledgement, as sent) and the owned batch errors. */
typedef struct StAckBatch {
    CodUint32 batchRowsSize;
    CodUint32 errorsSize;
    const CodUint8* batchRows;
    QacBatchError* batchErrors;
} AckBatch;

/*
 * One row kept for get-data: a packet whose head is a copy of the fetch packet's head with its
 * size set to 8 plus the row bytes, followed by the row's raw column values.
 */
typedef CsPacket QacRowCached;

typedef struct StQacFetchedRows {
    List* rowsCachedList; /* QacRowCached* items */
} QacFetchedRows;

typedef struct StQacStatement QacStatement;
typedef struct StQacDebug QacDebug;

typedef struct StQacReturnResult {
    QacStatement* parentStmt; /* null for an ordinary statement */
    union {
        struct {
            ObjectArray* implicitRsStmt;
            CodInt32 implicitRsPos;
        };
        struct {
            List* cachePackets;
            CodUint32 fetchedCachePkts;
        };
    };
} QacReturnResult;

struct StQacStatement {
    QacHandleType type; /* QAC_HANDLE_STMT while alive */
    QacConnection* conn;
    List* params;  /* QacParam */
    List* columns; /* QacColumn */
    CodChar* sqlStr;
    ResultSetPacket* rsPacket;
    QacStatementAttr attr;
    QacReturnResult returnResult;
    AckExecute ackExec;
    AckBatch ackBatch;
    QacFetchedRows fetchedRows;
    struct StQacBatInsInfo* batInsInfo; /* a partition-aware batch insert, or null */
    QacDebug* debug; /* PL debugger state, made on first use */
    struct StQacParamPlan* paramPlan; /* the row writer's view of the binds, or null */
};

#define QAC_SQL_TYPE_MAP_SIZE 241
extern const CodUint32 gQacSqlTypeMap[QAC_SQL_TYPE_MAP_SIZE];

QacResult qacAllocStmt(QacHandle conn, QacHandle* stmt);
QacResult qacAllocStmtById(QacHandle conn, QacHandle* stmt, CodUint16 serverId);
QacResult qacFreeStmt(QacHandle stmt, CodBool freeOnServer);
/* Forgets the row writer's view of the binds; every change of a bind or of the list calls it. */
void qacParamPlanReset(QacStatement* stmt);
/* Frees the row writer's view of the binds. */
void qacParamPlanFree(QacStatement* stmt);
void qacSetStmtServerId(QacHandle stmt, CodUint16 serverId);
void qacReleaseStmtPacket(QacStatement* stmt);
void qacReleaseImpliciStmts(QacStatement* stmt);
QacResult qacDoPrepare(QacStatement* stmt, const CodChar* text, CodInt32 len);
CodBool isTAFSelectSucceed(QacStatement* stmt);
/* Writes ReqSqlLen and text, sending full packets; *first: no packet of the request went yet. */
QacResult qacPutSql(QacStatement* stmt, CsPacket* packet, CodText* text, CodUint8 cmd, CodBool* first);
/* 8045 for a null handle, 8015 naming "QAC_HANDLE_STMT" for a handle of another kind. */
QacResult qacCheckStmtHandle(QacHandle handle);
/* The text starts with the word "shutdown" (any case). */
CodBool qacIsShutdownText(const CodChar* text);
QacResult qacCacheSql(QacStatement* stmt, const CodChar* text, CodUint32 len);
/* The bytes of the whole characters that begin a name cut at len bytes in charset. */
CodUint32 qacWholeNameBytes(const CodChar* buf, CodUint32 len, CodUint16 charset);
QacResult qacReadRowData(QacStatement* stmt, CsPacket* packet, CodBytes* value, CodBool* isNull);
QacResult qacReadRowData2(QacStatement* stmt, CsPacket* packet, CodBytes* value, CodBool* isNull);
QacResult qacReadPrepColumn(QacStatement* stmt, CsPacket* packet, QacColumn* column);
/* Reads the statement head of a prepare acknowledgement (the caller checked its 8 bytes): sets the
 * server id, column count and SQL type; returns the parameter count. */
CodUint16 qacReadPrepareHead(QacStatement* stmt, CsPacket* packet);
QacResult qacGetPrepColumns(QacStatement* stmt, CsPacket* packet);
/* The size binding records for a type: its element size, or the caller's. */
CodUint32 qacGetBindingTypeLen(CodUint8 bindType, CodUint32 originBindSize);
QacResult qacTryBindImplicitLob(QacStatement* stmt, QacParam* param, CodUint8 direction, CodUint32 type,
                                CodInt32 bufLength);
/* Frees the statement's batch-insert state, if any (the batch insert's own file). */
void qacBatchFreeInsInfo(QacStatement* stmt);
QacResult qacLocalGetSqlType(const CodChar* text, CodUint32 len, CodUint16* type);
QacResult qacParseParamCount(const CodText* text, CodUint16* count);

COD_EXTERN_C_END

#endif /* QAC_STMT_INTERNAL_H */
