/*
 * qac_batch_internal.h
 *    The partition-aware batch insert: the partition description read at prepare time, the
 *    search state of one level, the packet ids of a routed row, and the locate entry the bulk
 *    loader calls from its reader threads.
 *
 * A prepared description is only read after the prepare, so any number of threads may route
 * rows over it at once, each with its own value context, work stack and work buffer.
 */
#ifndef QAC_BATCH_INTERNAL_H
#define QAC_BATCH_INTERNAL_H

#include "qac_param_internal.h"
#include "variant/var_defs.h"
#include "variant/var_part_bound.h"

COD_EXTERN_C_BEGIN

typedef enum EnPartType {
    PART_NONE = 0,
    PART_RANGE = 1,
    PART_HASH = 2,
    PART_LIST = 3,
    PART_REF = 4,
} EnPartType;

/* Scratch room of the hashing conversions, and of one bound value being parsed. */
#define QAC_BATCH_WORK_BUF_SIZE 8001U
/* Own work stack of a statement's value context. */
#define QAC_BATCH_STACK_SIZE 65536U
/* All ones: no subpartition, or a table without partitions. */
#define QAC_BATCH_NO_SUBPART 0xFFFFFFFFULL
#define QAC_BATCH_ALL_PARTS 0xFFFFFFFFFFFFFFFFULL
/* Bytes of a batch-execute packet before its parameter attributes. */
#define QAC_BATCH_EXEC_HEAD 24U
#define QAC_BATCH_FLAG_BULK_LOAD 0x01U
#define QAC_BATCH_FLAG_DEDUP 0x02U
/* Longest table name the request's length byte carries. */
#define QAC_BATCH_NAME_MAX 255U
#define QAC_PUT_ERR_MSG_SIZE 256U

typedef struct StQacBatchPartCtx {
    CodUint8 type; /* EnPartType */
    CodBool hasDefault;
    CodUint32 partKeyCnt;
    CodUint32 partCnt; /* child: all subpartitions of the table */
    CodUint64 listBoundAllCnt;
    CodUint64* listBoundStartPos; /* [partCnt], top level over a LIST child */
    CodUint64* subPartStart;      /* [partCnt], top level of a subpartitioned table */
    CodUint64* subPartEnd;
    CodUint32* partKeyColIds; /* [partKeyCnt] */
    CodUint64* listBoundNum;  /* [partCnt], LIST */
    List* boundValues;        /* Variant items */
    struct StQacBatchPartCtx* childPart;
} QacBatchPartCtx;

typedef struct StQacBatInsInfo {
    QacBatchPartCtx partCtx;
    CodChar* schema;
    CodChar* table;
    CodPointer workBuffer; /* QAC_BATCH_WORK_BUF_SIZE bytes, partitioned tables only */
    CodUint32 totalPartKeyCnt;
    CodUint32* totalPartKeyColIds;
    List* errors; /* QacPutErr items of the last single-partition execution */
    /* The statement's own value context, with its work stack. */
    VariantEnv varEnv;
    CodChar* stackBuf;
    /* The packets of the last execution, kept for the next. */
    CsPacket** packets;
    CodUint64 packetCount;
} QacBatInsInfo;

typedef struct StQacBatMethodCtx {
    CodBool isBoundEnd;
    CodBool hasDefault;
    CodBool isSubPart;
    CodUint32 partKeyCnt;
    const CodUint32* partKeyColIds;
    List* boundValues;
    const CodUint64* listBoundNum;
    CodUint64 listBoundAllCnt;
    CodInt64 start;
    CodInt64 end;
    CodUint32 boundStartPos;
    CodUint32 boundEndPos;
} QacBatMethodCtx;

typedef struct StQacBatId {
    CodUint64 packetId;
    CodUint64 partId;
    CodUint64 subPartId;
} QacBatId;

typedef struct StQacPutErr {
    CodInt16 rowId;
    CodChar errorMsg[QAC_PUT_ERR_MSG_SIZE];
} QacPutErr;

typedef struct StQacBatchLocatePartCtx {
    CodBool isDstbPart;
    CodUint32 connVersion;
    QacBatchPartCtx* partCtx;
    List* columns; /* QacColumn items of the prepared statement */
    VariantEnv varEnv;
    CodUint32 totalPartKeyCnt;
    CodUint32* totalPartKeyColIds;
    CodPointer workBuffer;
    QacIconvContext* iconvCtx;
} QacBatchLocatePartCtx;

/* ---- prepare ---- */

/* The statement of a batch-insert call: 8045 / 8015 for a bad handle, 8012 when disconnected. */
QacResult qacBatchCheckStmt(QacHandle handle, QacStatement** stmt);

/* The bytes a column takes on the server (national types doubled, characters widened). */
CodUint32 qacBatchGetColSize(CodUint32 connVer, CodUint16 serverCharset, const QacColumn* column);
/* Brings var to the column's declaration as the server stores it; the stack position is kept. */
QacResult qacConvertVarVal(CodUint32 connVer, CodUint16 serverCharset, VariantEnv* env, Variant* var,
                           const QacColumn* column);
/* qacConvertVarVal that leaves its results pushed on the work stack, for the caller to restore. */
QacResult qacConvertVarValKeep(CodUint32 connVer, CodUint16 serverCharset, VariantEnv* env, Variant* var,
                               const QacColumn* column);
/* Places fixed-size bytes of type into var (8021 for a type without a fixed size). */
QacResult qacBatInsPutFixLenValue(Variant* var, CodUint8 type, const CodUint8* bytes);
/* Partition `current` (0-based) is being filled; a row of the 1-based position arrives. */
void qacBatchCalcSubPart(CodUint64* current, CodUint64 position, QacBatchPartCtx* parent);
/* One text bound of a level into its values (`index`: the 0-based partition). */
QacResult qacParsePartBoundValue(QacStatement* stmt, QacBatchPartCtx* level, const CodText* text, CodUint64 index);
/* A LIST text bound: "default" (any case) only marks the DEFAULT partition. position is 1-based. */
QacResult qacParseListBound(QacStatement* stmt, QacBatchPartCtx* level, const CodText* text, CodUint64 position);
/* One binary bound (PartBound records) of a level. */
QacResult qacParsePartBoundValue2(QacStatement* stmt, const CodBytes* bytes, CodBool isNull, CodUint64 index,
                                  QacBatchPartCtx* level);
/* The columns of one PartBound record into new values of the level; *added counts them. */
QacResult qacParsePartBound2(QacStatement* stmt, PartBound* bound, QacBatchPartCtx* level, CodUint64* added);
/* Frees a level's arrays, owned bound buffers and child. */
void qacBatchFreePartCtx(QacEnv* env, QacBatchPartCtx* ctx, CodBool freeSelf);
/* Frees the statement's batch-insert state, if any. */
void qacBatchFreeInsInfo(QacStatement* stmt);

/* ---- execution ---- */

/* Frees the packets kept from the last execution. */
void qacBatchFreePackets(QacConnection* conn, QacBatInsInfo* info);

/* Reads a batch-execute acknowledgement into the statement's batch errors. */
QacResult qacBatchProcessExecAck(QacStatement* stmt, CsPacket* ack);
/* Always 8046 for text of size bytes against the allowed size. */
QacResult qacBatchSetValueTooLarge(const CodText* text, CodUint32 size, CodUint16 charset);
/* Pads value (of column, in charset) with blanks to the column's size into out. */
QacResult qacBatchHashPartPadSpace(CodUint16 charset, CodUint16 envCharset, const QacColumn* column,
                                   CodChar* bytes, CodUint32 byteSize, const CodText* value, CodText* out);

/* ---- location for the loader ---- */

OXI_EXPORT QacResult qacBatchLocatePart(QacBatchLocatePartCtx* locateCtx, Variant* rowValues, CodUint64* parent,
                                        CodUint64* child);
OXI_EXPORT QacResult qacBatchConvertCharset(QacIconvContext* iconvCtx, Variant* value, CodStack* stack);

/* ---- the searches, shared by execution and location ---- */

/*
 * Where the key values of one row come from. compare: the row's value of column `column` against
 * a non-NULL bound value (*cmp negative, 0, positive: row below, equal, above), or *rowIsNull for
 * a NULL row value. hash: the hash of the row's value of the column as the server computes it.
 */
typedef struct StQacBatchKeySource {
    CodPointer ctx;
    QacResult (*compare)(CodPointer ctx, CodUint32 column, const Variant* bound, CodInt32* cmp, CodBool* rowIsNull);
    QacResult (*hash)(CodPointer ctx, CodUint32 column, CodUint32* hash);
} QacBatchKeySource;

/* The search state of the top level, and of the child for partition parent. */
void qacBatchTopMethod(const QacBatchPartCtx* ctx, QacBatMethodCtx* method);
void qacBatchChildMethod(const QacBatchPartCtx* top, CodUint64 parent, QacBatMethodCtx* method);
/* The lowest partition in scope whose bound is above the row; 8019 when there is none. */
QacResult qacBatchRangeSearch(QacBatMethodCtx* method, const QacBatchKeySource* src, CodUint64* partId);
/* The partition whose list holds the row's tuple, else DEFAULT; 8019 when there is none. */
QacResult qacBatchListSearch(QacBatMethodCtx* method, const QacBatchKeySource* src, CodUint64* partId);
/* The FNV-1 fold of the key hashes and its partition in scope. */
QacResult qacBatchHashSearch(QacBatMethodCtx* method, const QacBatchKeySource* src, CodBool plainModulo,
                             CodUint64* partId);
/* The partition of h among n partitions from start: plain modulo, or the server's linear hash. */
CodUint64 qacBatchHashIndex(CodUint32 h, CodInt64 start, CodInt64 end, CodBool plainModulo);
/*
 * The search of a level of the given type over one row's keys from src; the keys it prepares on
 * stack are dropped when it ends, also when it fails.
 */
QacResult qacBatchSearchKeys(CodUint8 type, QacBatMethodCtx* method, const QacBatchKeySource* src, CodStack* stack,
                             CodBool plainModulo, CodUint64* partId);
/* 8019 "partition key does not map to any partition" and 8018 "invalid partition type". */
QacResult qacBatchNoPartition(void);
QacResult qacBatchBadPartType(void);
/*
 * The server's hash of a row value for a key column of byteSize bytes: brought to the column's
 * type (padded for CHAR), length-checked (8046, named in msgCharset). Leaves results on the work
 * stack for the caller to restore.
 */
QacResult qacBatchHashKeyValue(VariantEnv* env, Variant* v, const QacColumn* column, CodUint32 byteSize,
                               CodUint32 connVer, CodUint16 serverCharset, CodUint16 msgCharset, CodChar* work,
                               CodUint32* hash);
/*
 * The key values of one row once prepared for comparing, by column, so that a search converts each
 * value once; they live on the work stack until the row is done.
 */
#define QAC_BATCH_KEY_CACHE 16U
typedef struct StQacBatchKeyCache {
    CodUint32 count;
    CodUint32 columns[QAC_BATCH_KEY_CACHE];
    Variant values[QAC_BATCH_KEY_CACHE];
} QacBatchKeyCache;
/* The prepared value of column, or null. */
Variant* qacBatchKeyCacheFind(QacBatchKeyCache* cache, CodUint32 column);
/* Keeps a prepared value when there is room. */
void qacBatchKeyCachePut(QacBatchKeyCache* cache, CodUint32 column, const Variant* value);
/* Whether values of type are held as pointer and length. */
CodBool qacBatchIsVarLenType(CodUint8 type);

COD_EXTERN_C_END

#ifdef __cplusplus
/*
 * The procedures of a level's search by EnPartType (slot 0 empty), for one row of the owner's:
 * the bound parameters of a statement (gRowPartParser) or the loader's values (gCalcRowPart).
 */
template <typename Owner, typename Row>
using QacBatchLevelProc = QacResult (*)(Owner* owner, QacBatMethodCtx* method, Row row, CodUint64* partId);

/* A bound row `row` of the statement's parameter set, per level. */
QacResult qacBatchParseRowRangePart(QacStatement* stmt, QacBatMethodCtx* method, CodUint32 row, CodUint64* partId);
QacResult qacBatchParseRowHashPart(QacStatement* stmt, QacBatMethodCtx* method, CodUint32 row, CodUint64* partId);
QacResult qacBatchParseRowListPart(QacStatement* stmt, QacBatMethodCtx* method, CodUint32 row, CodUint64* partId);
extern const QacBatchLevelProc<QacStatement, CodUint32> gRowPartParser[PART_REF];
/* The loader's row values (indexed by column number), per level. */
QacResult qacBatchCalcRowRangePart(QacBatchLocatePartCtx* locateCtx, QacBatMethodCtx* method, Variant* rowValues,
                                   CodUint64* partId);
QacResult qacBatchCalcRowHashPart(QacBatchLocatePartCtx* locateCtx, QacBatMethodCtx* method, Variant* rowValues,
                                  CodUint64* partId);
QacResult qacBatchCalcRowListPart(QacBatchLocatePartCtx* locateCtx, QacBatMethodCtx* method, Variant* rowValues,
                                  CodUint64* partId);
extern const QacBatchLevelProc<QacBatchLocatePartCtx, Variant*> gCalcRowPart[PART_REF];

/*
 * Partition, and for a subpartitioned table global subpartition, of one row through procs:
 * the top level's search, then the child's within the partition found. parent and child are
 * written only on success, child only for a subpartitioned table.
 */
template <typename Owner, typename Row>
QacResult qacBatchRouteBy(const QacBatchPartCtx* top, const QacBatchLevelProc<Owner, Row>* procs, Owner* owner,
                          Row row, CodUint64* parent, CodUint64* child)
{
    if (top->type < PART_RANGE || top->type > PART_LIST) {
        return qacBatchBadPartType();
    }
    QacBatMethodCtx method;
    qacBatchTopMethod(top, &method);
    CodUint64 p = 0;
    if (procs[top->type](owner, &method, row, &p) != 0) {
        return -1;
    }
    if (p >= top->partCnt) {
        return qacBatchNoPartition();
    }
    if (top->childPart != nullptr) {
        if (top->childPart->type < PART_RANGE || top->childPart->type > PART_LIST) {
            return qacBatchBadPartType();
        }
        qacBatchChildMethod(top, p, &method);
        CodUint64 c = 0;
        if (procs[top->childPart->type](owner, &method, row, &c) != 0) {
            return -1;
        }
        *child = c;
    }
    *parent = p;
    return 0;
}
#endif

#endif /* QAC_BATCH_INTERNAL_H */
