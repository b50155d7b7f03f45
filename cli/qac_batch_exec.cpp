/*
 * qac_batch_exec.cpp
 *    Executing a batch insert: each bound row routed to its partition (range, list or hash, and
 *    again on the subpartition level) by its key values read in place from the bind buffers,
 *    written into that partition's own packet, and every packet streamed as one request; the
 *    acknowledgement lists the rows the server refused.
 */
#include <cstring>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "algorithm/oxi_hashfunc.h"
#include "qac_batch_internal.h"
#include "qac_exec_internal.h"
#include "qac_handle_internal.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "variant/var_compare.h"
#include "variant/var_convert.h"

namespace {

constexpr CodUint32 kFnvOffset = 0x811C9DC5U;
constexpr CodUint32 kFnvPrime = 16777619U;
constexpr CodUint32 kShownLen = 20;
constexpr CodUint32 kAckEntryFixed = 6;  // row number and code

QacResult noPartition()
{
    return qacBatchNoPartition();
}

QacResult badPartType()
{
    return qacBatchBadPartType();
}

CodBool isCharType(CodUint8 type)
{
    return type == DTYPE_CHAR || type == DTYPE_VARCHAR || type == DTYPE_NCHAR || type == DTYPE_NVARCHAR;
}

CodBool isPaddedType(CodUint8 type)
{
    return type == DTYPE_CHAR || type == DTYPE_NCHAR;
}

CodBool isNational(CodUint8 type)
{
    return type == DTYPE_NCHAR || type == DTYPE_NVARCHAR || type == DTYPE_NCLOB;
}

const Variant* boundAt(const QacBatMethodCtx* m, CodUint64 i)
{
    return static_cast<const Variant*>(listGet(m->boundValues, static_cast<CodUint32>(i)));
}

// Row tuple against bound tuple `index`: a NULL bound (MAXVALUE) is above every row, a NULL row
// value above every other value.
QacResult compareTuple(const QacBatMethodCtx* m, const QacBatchKeySource* src, CodUint64 index, CodInt32* result)
{
    *result = 0;
    for (CodUint32 k = 0; k < m->partKeyCnt; k++) {
        const Variant* b = boundAt(m, index * m->partKeyCnt + k);
        if (b == nullptr) {
            return noPartition();
        }
        if (b->isNull) {
            *result = -1;
            return 0;
        }
        CodInt32 cmp = 0;
        CodBool rowNull = COD_FALSE;
        if (src->compare(src->ctx, m->partKeyColIds[k], b, &cmp, &rowNull) != 0) {
            return -1;
        }
        if (rowNull) {
            *result = 1;
            return 0;
        }
        if (cmp != 0) {
            *result = cmp;
            return 0;
        }
    }
    return 0;
}

QacResult listValueEqual(const QacBatMethodCtx* m, const QacBatchKeySource* src, CodUint32 k, CodUint64 tuple,
                         CodBool* equal)
{
    const Variant* b = boundAt(m, m->boundStartPos + k + static_cast<CodUint64>(m->partKeyCnt) * tuple);
    if (b == nullptr) {
        return noPartition();
    }
    CodInt32 cmp = 1;
    CodBool rowNull = COD_FALSE;
    if (!b->isNull && src->compare(src->ctx, m->partKeyColIds[k], b, &cmp, &rowNull) != 0) {
        return -1;
    }
    if (b->isNull) {
        // The compare procedure never sees a NULL bound: only a NULL row value matches it.
        CodInt32 ignored = 0;
        if (src->compare(src->ctx, m->partKeyColIds[k], nullptr, &ignored, &rowNull) != 0) {
            return -1;
        }
        *equal = rowNull;
        return 0;
    }
    *equal = !rowNull && cmp == 0;
    return 0;
}

}  // namespace

QacResult qacBatchNoPartition(void)
{
    COD_RAISE(ERR_QAC_PARTITION_ID_INVALID, "partition key does not map to any partition");
    return -1;
}

QacResult qacBatchBadPartType(void)
{
    COD_RAISE(ERR_QAC_PARTITION_TYPE_INVALID, "invalid partition type");
    return -1;
}

/* ---- the searches ---- */

Variant* qacBatchKeyCacheFind(QacBatchKeyCache* cache, CodUint32 column)
{
    for (CodUint32 i = 0; i < cache->count; i++) {
        if (cache->columns[i] == column) {
            return &cache->values[i];
        }
    }
    return nullptr;
}

void qacBatchKeyCachePut(QacBatchKeyCache* cache, CodUint32 column, const Variant* value)
{
    if (cache->count < QAC_BATCH_KEY_CACHE) {
        cache->columns[cache->count] = column;
        cache->values[cache->count] = *value;
        cache->count++;
    }
}

void qacBatchTopMethod(const QacBatchPartCtx* ctx, QacBatMethodCtx* m)
{
    memset(m, 0, sizeof *m);
    m->hasDefault = ctx->hasDefault;
    m->partKeyCnt = ctx->partKeyCnt;
    m->partKeyColIds = ctx->partKeyColIds;
    m->boundValues = ctx->boundValues;
    m->listBoundNum = ctx->listBoundNum;
    m->listBoundAllCnt = ctx->listBoundAllCnt;
    m->start = 0;
    m->end = static_cast<CodInt64>(ctx->partCnt) - 1;
    m->boundStartPos = 0;
    m->boundEndPos = static_cast<CodUint32>(ctx->listBoundAllCnt - 1);
}

void qacBatchChildMethod(const QacBatchPartCtx* top, CodUint64 parent, QacBatMethodCtx* m)
{
    const QacBatchPartCtx* child = top->childPart;
    qacBatchTopMethod(child, m);
    m->isSubPart = COD_TRUE;
    m->start = static_cast<CodInt64>(top->subPartStart[parent]);
    m->end = static_cast<CodInt64>(top->subPartEnd[parent]);
    if (child->type == PART_LIST && top->listBoundStartPos != nullptr) {
        m->boundStartPos = static_cast<CodUint32>(top->listBoundStartPos[parent]);
        m->boundEndPos = parent + 1 < top->partCnt ? static_cast<CodUint32>(top->listBoundStartPos[parent + 1] - 1)
                                                   : static_cast<CodUint32>(child->listBoundAllCnt - 1);
    }
}

QacResult qacBatchRangeSearch(QacBatMethodCtx* m, const QacBatchKeySource* src, CodUint64* partId)
{
    CodUint64 found = QAC_BATCH_ALL_PARTS;
    while (m->start <= m->end) {
        CodInt64 mid = (m->start + m->end) >> 1;
        CodInt32 cmp = 0;
        if (compareTuple(m, src, static_cast<CodUint64>(mid), &cmp) != 0) {
            return -1;
        }
        if (cmp < 0) {
            found = static_cast<CodUint64>(mid);
            m->end = mid - 1;
        } else {
            m->start = mid + 1;
        }
    }
    if (found == QAC_BATCH_ALL_PARTS) {
        return noPartition();
    }
    *partId = found;
    return 0;
}

// The partition of tuple t of the scope, counted from its first partition.
static CodUint64 listTuplePart(const QacBatMethodCtx* m, CodUint64 tuple)
{
    CodUint64 sum = 0;
    for (CodInt64 p = m->start; p <= m->end; p++) {
        sum += m->listBoundNum[p] / m->partKeyCnt;
        if (sum > tuple) {
            return static_cast<CodUint64>(p);
        }
    }
    return QAC_BATCH_ALL_PARTS;
}

QacResult qacBatchListSearch(QacBatMethodCtx* m, const QacBatchKeySource* src, CodUint64* partId)
{
    if (m->partKeyCnt == 0) {
        return noPartition();
    }
    CodUint64 n = static_cast<CodUint32>(m->boundEndPos + 1U - m->boundStartPos) / m->partKeyCnt;
    CodUint64 found = QAC_BATCH_ALL_PARTS;
    CodUint64 t = 0;
    CodUint32 k = 0;
    while (k < m->partKeyCnt) {
        if (t >= n) {
            // hasDefault covers the whole level: on a subpartition level only some partitions have
            // a DEFAULT, and it is the one in scope that holds no values (DEFAULT stores none).
            if (!m->hasDefault || m->end < m->start || m->listBoundNum[m->end] != 0) {
                return noPartition();
            }
            *partId = static_cast<CodUint64>(m->end);
            return 0;
        }
        CodBool equal = COD_FALSE;
        if (listValueEqual(m, src, k, t, &equal) != 0) {
            return -1;
        }
        if (!equal) {
            k = 0;  // a later column missed: the next tuple starts over
            t++;
            continue;
        }
        found = listTuplePart(m, t);
        k++;
    }
    if (found == QAC_BATCH_ALL_PARTS) {
        return noPartition();
    }
    *partId = found;
    return 0;
}

CodUint64 qacBatchHashIndex(CodUint32 h, CodInt64 start, CodInt64 end, CodBool plainModulo)
{
    CodUint32 n = static_cast<CodUint32>(end - start + 1);
    if (n == 0) {
        return static_cast<CodUint64>(start);
    }
    if (plainModulo) {
        return static_cast<CodUint64>(start) + h % n;
    }
    CodUint32 index = 0;
    codCalcHashPart(h, n, &index);
    return static_cast<CodUint64>(start) + index;
}

QacResult qacBatchHashSearch(QacBatMethodCtx* m, const QacBatchKeySource* src, CodBool plainModulo,
                             CodUint64* partId)
{
    CodUint32 h = kFnvOffset;
    for (CodUint32 k = 0; k < m->partKeyCnt; k++) {
        h *= kFnvPrime;
        CodUint32 one = 0;
        if (src->hash(src->ctx, m->partKeyColIds[k], &one) != 0) {
            return -1;
        }
        h ^= one;
    }
    if (m->end < m->start) {
        return noPartition();
    }
    *partId = qacBatchHashIndex(h, m->start, m->end, plainModulo && !m->isSubPart);
    return 0;
}

QacResult qacBatchSearchKeys(CodUint8 type, QacBatMethodCtx* m, const QacBatchKeySource* src, CodStack* stack,
                             CodBool plainModulo, CodUint64* partId)
{
    CodUint32 saved = codStackSave(stack);
    QacResult r;
    switch (type) {
        case PART_RANGE:
            r = qacBatchRangeSearch(m, src, partId);
            break;
        case PART_HASH:
            r = qacBatchHashSearch(m, src, plainModulo, partId);
            break;
        case PART_LIST:
            r = qacBatchListSearch(m, src, partId);
            break;
        default:
            r = badPartType();
            break;
    }
    codStackRestore(stack, saved);
    return r;
}

/* ---- value checks ---- */

QacResult qacBatchSetValueTooLarge(const CodText* text, CodUint32 size, CodUint16 charset)
{
    CodChar shown[kShownLen + 8];
    if (text->len <= kShownLen) {
        memcpy(shown, text->str, text->len);
        shown[text->len] = '\0';
    } else {
        // The helper cuts only a text longer than its room: one of 21 to 23 bytes is lengthened
        // with blanks, which lie past the cut, so that it is cut like every longer one.
        CodChar head[kShownLen + 4];
        CodUint32 n = text->len < sizeof head ? text->len : static_cast<CodUint32>(sizeof head);
        memcpy(head, text->str, n);
        memset(head + n, ' ', sizeof head - n);
        CodText view = {head, static_cast<CodUint32>(sizeof head), 0};
        (void)codStrnTailEllipsis(&view, shown, kShownLen + 3, charset);
    }
    COD_RAISE(ERR_QAC_BOUND_TOO_LARGE,
              "partition bound value '%s' is invalid, expected size not more than %u, actual size is %u", shown, size,
              text->len);
    return -1;
}

QacResult qacBatchHashPartPadSpace(CodUint16 charset, CodUint16 envCharset, const QacColumn* column,
                                   CodChar* bytes, CodUint32 byteSize, const CodText* value, CodText* out)
{
    CodUint32 target = byteSize;
    if (column->attr.isChar) {
        CodUint32 allowed = column->attr.size;
        CodUint64 counted = codTextLength(value, charset);
        if (counted > allowed) {
            return qacBatchSetValueTooLarge(value, allowed, envCharset);
        }
        target = value->len + static_cast<CodUint32>(allowed - counted) * gMinCharWidth[charset];
    }
    if (target < value->len) {
        return qacBatchSetValueTooLarge(value, byteSize, envCharset);
    }
    if (target > QAC_BATCH_WORK_BUF_SIZE) {
        return qacBatchSetValueTooLarge(value, QAC_BATCH_WORK_BUF_SIZE, envCharset);
    }
    memmove(bytes, value->str, value->len);
    CodText t = {bytes, value->len, 0};
    codTextFill(&t, target, ' ', charset);
    t.len = target;
    *out = t;
    return 0;
}

// The server's hash of a row value for a key column of byteSize bytes; the work stack is the
// caller's to restore.
QacResult qacBatchHashKeyValue(VariantEnv* env, Variant* v, const QacColumn* column, CodUint32 byteSize,
                               CodUint32 connVer, CodUint16 serverCharset, CodUint16 msgCharset, CodChar* work,
                               CodUint32* hash)
{
    CodUint8 colType = column->attr.type;
    if (!v->isNull && v->type != colType && colType != DTYPE_NUMERIC_FLOAT) {
        Variant conv;
        memset(&conv, 0, sizeof conv);
        if (varConvert(env, v, &conv, static_cast<DataType>(colType)) != 0) {
            return -1;
        }
        varKeepStackAbstract(env->stack, &conv);
        *v = conv;
        if (qacBatchIsVarLenType(colType) && !v->isNull) {
            CodText text = {v->vText.str, v->vText.len, 0};
            if (text.len > byteSize) {
                return qacBatchSetValueTooLarge(&text, byteSize, msgCharset);
            }
            if (isPaddedType(colType)) {
                CodUint16 charset = isNational(colType) ? env->nCharset : serverCharset;
                CodText padded;
                if (qacBatchHashPartPadSpace(charset, msgCharset, column, work, byteSize, &text, &padded) != 0) {
                    return -1;
                }
                v->vText.str = padded.str;
                v->vText.len = padded.len;
            }
            *hash = varHash(v);
            return 0;
        }
    } else if (!v->isNull && qacBatchIsVarLenType(colType) && v->vBytes.size > byteSize) {
        CodText text = {v->vText.str, v->vText.len, 0};
        return qacBatchSetValueTooLarge(&text, byteSize, msgCharset);
    }
    if (qacConvertVarVal(connVer, serverCharset, env, v, column) != 0) {
        return -1;
    }
    *hash = varHash(v);
    return 0;
}

/* ---- row values from the bind buffers ---- */

namespace {

// One row's key values read from the bind buffers: the statement, the row, and the values
// already prepared for comparing in this search.
typedef struct StQacBatchParamRowAssist {
    QacStatement* stmt;
    CodUint32 row;
    QacBatchKeyCache cache;
} QacBatchParamRowAssist;

typedef QacResult (*ParamProc)(const QacParam* p, CodUint32 row, Variant* v);

void setFixed(Variant* v, CodUint8 type, const void* data, CodUint32 n)
{
    memset(v, 0, sizeof *v);
    memcpy(v->vArea, data, n);
    v->type = type;
}

// Element r of a fixed-size bind type, N bytes.
template <CodUint32 N>
QacResult procFixed(const QacParam* p, CodUint32 row, Variant* v)
{
    CodUint8 x[N];
    memcpy(x, static_cast<const CodUint8*>(p->bindPtr) + static_cast<CodSize>(p->bindSize) * row, N);
    setFixed(v, p->bindType, x, N);
    return 0;
}

constexpr ParamProc qacParamProcInt8 = procFixed<1>;
constexpr ParamProc qacParamProcInt16 = procFixed<2>;
constexpr ParamProc qacParamProcInt32 = procFixed<4>;
constexpr ParamProc qacParamProcInt64 = procFixed<8>;
constexpr ParamProc qacParamProcFloat = procFixed<4>;
constexpr ParamProc qacParamProcDouble = procFixed<8>;
constexpr ParamProc qacParamProcNumber = procFixed<20>;
constexpr ParamProc qacParamProcTimeStamp = procFixed<12>;
constexpr ParamProc qacParamProcYMInterval = procFixed<4>;
constexpr ParamProc qacParamProcDSInterval = procFixed<8>;
constexpr ParamProc qacParamProcRowId = procFixed<16>;

// The text the encoder reads for this row: at the running bind offset.
QacResult qacParamProcStr(const QacParam* p, CodUint32 row, Variant* v)
{
    memset(v, 0, sizeof *v);
    v->type = p->bindType;
    CodChar* text = static_cast<CodChar*>(p->bindPtr) + p->paramAssist.bindOffset;
    CodInt64 len = 0;
    if (p->bindSize == QAC_BIND_SIZE_NTS) {
        len = static_cast<CodInt64>(strlen(text));
    } else if (p->indicator != nullptr) {
        len = p->indicator[row];
        if (len >= static_cast<CodInt64>(p->bindSize)) {
            // The encoder refuses it too; compared first, it would be read past the buffer.
            COD_RAISE(ERR_CMM_STRING_ERROR, "invalid string, reason: %s", "missing terminate character");
            return -1;
        }
    } else {
        len = static_cast<CodInt64>(strnlen(text, p->bindSize));
    }
    if (len <= 0) {
        v->isNull = COD_TRUE;
        return 0;
    }
    v->vText.str = text;
    v->vText.len = static_cast<CodUint32>(len);
    return 0;
}

// RAW values packed as the encoder reads them, BIT values one slot a row.
QacResult qacParamProcBytes(const QacParam* p, CodUint32 row, Variant* v)
{
    memset(v, 0, sizeof *v);
    v->type = p->bindType;
    CodUint8* base = static_cast<CodUint8*>(p->bindPtr);
    v->vBytes.data = p->bindType == DTYPE_RAW ? base + p->paramAssist.bindOffset
                                              : base + static_cast<CodSize>(p->bindSize) * row;
    v->vBytes.size = p->indicator != nullptr ? static_cast<CodUint32>(p->indicator[row]) : p->bindSize;
    if (v->vBytes.size > p->bindSize) {
        v->vBytes.size = p->bindSize;
    }
    return 0;
}

// By bind type (a DataType id); the key procedures compare or hash what they read elsewhere.
constexpr ParamProc gParamProc[__DTYPE_COUNT__] = {
    nullptr,                /* 0 */
    qacParamProcInt8,       /* 1 BOOL */
    qacParamProcInt8,       /* 2 TINYINT */
    qacParamProcInt16,      /* 3 SMALLINT */
    qacParamProcInt32,      /* 4 INTEGER */
    qacParamProcInt64,      /* 5 BIGINT */
    nullptr,                /* 6 UTINYINT */
    nullptr,                /* 7 USMALLINT */
    nullptr,                /* 8 UINTEGER */
    nullptr,                /* 9 UBIGINT */
    qacParamProcFloat,      /* 10 FLOAT */
    qacParamProcDouble,     /* 11 DOUBLE */
    qacParamProcNumber,     /* 12 NUMBER */
    qacParamProcInt64,      /* 13 DATE */
    nullptr,                /* 14 */
    qacParamProcInt64,      /* 15 SHORTTIME */
    qacParamProcTimeStamp,  /* 16 TIMESTAMP */
    qacParamProcTimeStamp,  /* 17 TIMESTAMP_LTZ */
    qacParamProcTimeStamp,  /* 18 TIMESTAMP_TZ */
    qacParamProcYMInterval, /* 19 YM_INTERVAL */
    qacParamProcDSInterval, /* 20 DS_INTERVAL */
    nullptr,                /* 21 */
    nullptr,                /* 22 */
    nullptr,                /* 23 */
    qacParamProcStr,        /* 24 CHAR */
    qacParamProcStr,        /* 25 NCHAR */
    qacParamProcStr,        /* 26 VARCHAR */
    qacParamProcStr,        /* 27 NVARCHAR */
    qacParamProcBytes,      /* 28 RAW */
    nullptr,                /* 29 */
    nullptr,                /* 30 */
    qacParamProcBytes,      /* 31 BIT */
    qacParamProcRowId,      /* 32 ROWID */
    nullptr,                /* 33 */
    nullptr,                /* 34 */
    nullptr,                /* 35 */
    nullptr,                /* 36 */
    nullptr,                /* 37 */
    nullptr,                /* 38 */
    nullptr,                /* 39 */
    qacParamProcNumber,     /* 40 NUMERIC_FLOAT */
};
static_assert(DTYPE_BOOL == 1 && DTYPE_FLOAT == 10 && DTYPE_NUMBER == 12 && DTYPE_CHAR == 24 &&
                  DTYPE_NVARCHAR == 27 && DTYPE_RAW == 28 && DTYPE_BIT == 31 && DTYPE_ROWID == 32 &&
                  DTYPE_NUMERIC_FLOAT == 40 && __DTYPE_COUNT__ == 41,
              "the procedures' slots");

// A key of another type than its column is brought to the column first, as the server stores it
// and as the hash sees it: a DOUBLE 99.999 kept as bound would go below a bound of 100 that the
// stored 100.00 is not below, and an INTEGER 9 below a VARCHAR bound '10' that the stored '9' is above.
CodBool convertsBeforeCompare(CodUint8 bindType, const QacColumn* col)
{
    return bindType == DTYPE_NUMBER || bindType == DTYPE_NUMERIC_FLOAT || bindType == DTYPE_YM_INTERVAL ||
           bindType == DTYPE_DS_INTERVAL || isCharType(bindType) || (col != nullptr && col->attr.type != bindType);
}

QacResult badBindType(CodUint8 type)
{
    COD_RAISE(ERR_QAC_DATA_TYPE_INVALID, "invalid data type: %s",
              type == DTYPE_RECORD ? "RECORD" : getTypeName(static_cast<DataType>(type)));
    return -1;
}

// Row `row` of parameter `column` as a Variant of its bind type; *isNull for NULL.
QacResult qacBatchParseParamRow(const QacBatchParamRowAssist* a, CodUint32 column, QacParam** param, Variant* v, CodBool* isNull)
{
    QacParam* p = static_cast<QacParam*>(listGet(a->stmt->params, column));
    *param = p;
    if (p == nullptr || p->bindPtr == nullptr) {
        COD_RAISE(ERR_QAC_NOT_ALL_BIND, "not all variables bounded");
        return -1;
    }
    if (p->bindType >= __DTYPE_COUNT__ || gParamProc[p->bindType] == nullptr) {
        return badBindType(p->bindType);
    }
    *isNull = p->indicator != nullptr && p->indicator[a->row] == QAC_IND_NULL;
    if (*isNull) {
        return 0;
    }
    if (gParamProc[p->bindType](p, a->row, v) != 0) {
        return -1;
    }
    *isNull = v->isNull;
    return 0;
}

QacResult compareParam(CodPointer ctx, CodUint32 column, const Variant* bound, CodInt32* cmp, CodBool* rowIsNull)
{
    QacBatchParamRowAssist* a = static_cast<QacBatchParamRowAssist*>(ctx);
    QacStatement* stmt = a->stmt;
    VariantEnv* env = &stmt->batInsInfo->varEnv;
    Variant* kept = qacBatchKeyCacheFind(&a->cache, column);
    if (kept != nullptr) {
        *rowIsNull = kept->isNull;
        return *rowIsNull || bound == nullptr || varCompare(env, kept, bound, cmp) == 0 ? 0 : -1;
    }
    QacParam* p = nullptr;
    Variant v;
    if (qacBatchParseParamRow(a, column, &p, &v, rowIsNull) != 0) {
        return -1;
    }
    if (*rowIsNull || bound == nullptr) {
        return 0;
    }
    // Converted once a row: the results stay on the work stack until the row is routed.
    const QacColumn* col = static_cast<const QacColumn*>(listGet(stmt->columns, column));
    if (convertsBeforeCompare(p->bindType, col)) {
        if (isCharType(p->bindType) && bound->type == DTYPE_RAW) {
            Variant raw;
            memset(&raw, 0, sizeof raw);
            if (varConvert(env, &v, &raw, DTYPE_RAW) != 0) {
                return -1;
            }
            varKeepStackAbstract(env->stack, &raw);
            v = raw;
        } else {
            if (qacConvertVarValKeep(stmt->conn->connVer, stmt->conn->attr.serverCharset, env, &v, col) != 0) {
                return -1;
            }
        }
    }
    qacBatchKeyCachePut(&a->cache, column, &v);
    return varCompare(env, &v, bound, cmp) != 0 ? -1 : 0;
}

QacResult hashParam(CodPointer ctx, CodUint32 column, CodUint32* hash)
{
    const QacBatchParamRowAssist* a = static_cast<const QacBatchParamRowAssist*>(ctx);
    QacStatement* stmt = a->stmt;
    QacBatInsInfo* info = stmt->batInsInfo;
    QacParam* p = static_cast<QacParam*>(listGet(stmt->params, column));
    const QacColumn* col = static_cast<const QacColumn*>(listGet(stmt->columns, column));
    if (p == nullptr || col == nullptr) {
        COD_RAISE(ERR_QAC_NOT_ALL_BIND, "not all variables bounded");
        return -1;
    }
    Variant v;
    memset(&v, 0, sizeof v);
    v.type = col->attr.type;
    v.isNull = COD_TRUE;
    CodBool isNull = COD_TRUE;
    if (p->direction != QAC_PARAM_OUTPUT && qacBatchParseParamRow(a, column, &p, &v, &isNull) != 0) {
        return -1;
    }
    if (isNull) {
        v.isNull = COD_TRUE;
        *hash = varHash(&v);
        return 0;
    }
    VariantEnv* env = &info->varEnv;
    CodUint32 saved = codStackSave(env->stack);
    QacResult r = qacBatchHashKeyValue(env, &v, col, qacGetColSize(stmt, static_cast<QacUint16>(column)),
                                       stmt->conn->connVer, stmt->conn->attr.serverCharset,
                                       static_cast<CodUint16>(stmt->conn->env->charset),
                                       static_cast<CodChar*>(info->workBuffer), hash);
    codStackRestore(env->stack, saved);
    return r;
}

// One level's search over the keys of bound row `row`.
template <CodUint8 Type>
QacResult parseRow(QacStatement* stmt, QacBatMethodCtx* m, CodUint32 row, CodUint64* partId)
{
    QacBatchParamRowAssist assist;
    assist.stmt = stmt;
    assist.row = row;
    assist.cache.count = 0;
    QacBatchKeySource src = {&assist, compareParam, hashParam};
    return qacBatchSearchKeys(Type, m, &src, stmt->batInsInfo->varEnv.stack, stmt->attr.isDstbPart, partId);
}

}  // namespace

QacResult qacBatchParseRowRangePart(QacStatement* stmt, QacBatMethodCtx* method, CodUint32 row, CodUint64* partId)
{
    return parseRow<PART_RANGE>(stmt, method, row, partId);
}

QacResult qacBatchParseRowHashPart(QacStatement* stmt, QacBatMethodCtx* method, CodUint32 row, CodUint64* partId)
{
    return parseRow<PART_HASH>(stmt, method, row, partId);
}

QacResult qacBatchParseRowListPart(QacStatement* stmt, QacBatMethodCtx* method, CodUint32 row, CodUint64* partId)
{
    return parseRow<PART_LIST>(stmt, method, row, partId);
}

const QacBatchLevelProc<QacStatement, CodUint32> gRowPartParser[PART_REF] = {
    nullptr, qacBatchParseRowRangePart, qacBatchParseRowHashPart, qacBatchParseRowListPart};

namespace {

/* ---- packets ---- */

QacResult qacBatchAllocPacket(QacConnection* conn, CsPacket** packet)
{
    return qacAllocPacket(conn, packet);
}

QacResult qacBatchInitPacket(CsPacket* packet, QacStatement* stmt, CodUint64 partId)
{
    csBeginWrite(packet);
    if (packet->bufSize < QAC_BATCH_EXEC_HEAD) {
        return qacProtocolError("writing bytes exceed the limit of packet size");
    }
    CodUint8 flags = static_cast<CodUint8>((stmt->attr.isBulkLoad ? QAC_BATCH_FLAG_BULK_LOAD : 0U) |
                                           (stmt->attr.deduplicate ? QAC_BATCH_FLAG_DEDUP : 0U));
    (void)csPutInt16(packet, static_cast<CodInt16>(stmt->attr.serverId));
    (void)csPutInt8(packet, static_cast<CodInt8>(flags));
    (void)csPutInt8(packet, 0);
    (void)csPutInt32(packet, static_cast<CodInt32>(stmt->attr.paramCount));
    (void)csPutInt64(packet, static_cast<CodInt64>(partId));
    return qacPutParamAttrs(stmt, packet);
}

// Sends one packet of the request: the first as CMD_BATCH_EXECUTE, later ones as CMD_MORE_DATA.
QacResult sendPacket(QacStatement* stmt, CsPacket* packet, CodBool moreData, CodBool* first)
{
    QacConnection* conn = stmt->conn;
    csEndWrite(packet);
    packet->head->moreData = moreData ? 1 : 0;
    CodUint8 cmd = *first ? CMD_BATCH_EXECUTE : CMD_MORE_DATA;
    *first = COD_FALSE;
    return qacRequest(conn, stmt->attr.csn, cmd, packet, moreData ? packet : &conn->packet, 0) < 0 ? -1 : 0;
}

// The packets of one execution. They are kept on the statement for its next execution: making
// dozens of packets of the connection's size anew each time costs more than filling them.
struct PacketSet {
    QacConnection* conn;
    QacBatInsInfo* info;
    CsPacket** items = nullptr;
    CodUint64 count = 0;
    CodUint32 attrsEnd = 0;  // offset of the first row in a fresh packet
    ~PacketSet()
    {
        qacBatchFreePackets(conn, info);
        info->packets = items;
        info->packetCount = count;
    }
};

QacResult allocPackets(QacStatement* stmt, PacketSet* set, CodUint64 count)
{
    if (count == 0 || count > UINT32_MAX / sizeof(CsPacket*)) {
        return badPartType();
    }
    QacConnection* conn = stmt->conn;
    QacBatInsInfo* info = set->info;
    if (info->packets != nullptr && info->packetCount == count && info->packets[0]->bufSize == conn->attr.packetSize &&
        info->packets[0]->diffEndian == conn->link.diffEndian) {
        set->items = info->packets;
        set->count = count;
        info->packets = nullptr;
        info->packetCount = 0;
        return 0;
    }
    qacBatchFreePackets(conn, info);
    QacPointer mem = nullptr;
    CodUint32 size = static_cast<CodUint32>(count * sizeof(CsPacket*));
    if (qacAlloc(conn->env, size, &mem) != 0 || mem == nullptr) {
        codCleanCurError();
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(size), "batch insert");
        return -1;
    }
    memset(mem, 0, size);
    set->items = static_cast<CsPacket**>(mem);
    for (; set->count < count; set->count++) {
        if (qacBatchAllocPacket(conn, &set->items[set->count]) != 0) {
            return -1;
        }
    }
    return 0;
}

// Writes row `row` into packet; a full packet is sent and the row written into it again.
QacResult qacBatchPutParams(QacStatement* stmt, CsPacket* packet, CodBool* first, CodUint32 row, CodUint64 packetId,
                            CodUint32 attrsEnd, CodBool* failedConvert)
{
    for (;;) {
        CodUint16 id = 0;
        CodBool isFull = COD_FALSE;
        if (qacPutParamRowEx(stmt, packet, row, &id, &isFull, COD_TRUE) != 0) {
            if (failedConvert != nullptr) {
                *failedConvert = codGetErrorCode() == ERR_CMM_CONVERT_STRING;
            }
            return -1;
        }
        if (!isFull) {
            return 0;
        }
        if (packet->offset <= attrsEnd) {
            // Not even an empty packet takes the row: sending would go on for ever.
            return qacProtocolError("writing bytes exceed the limit of packet size");
        }
        if (sendPacket(stmt, packet, COD_TRUE, first) != 0 || qacBatchInitPacket(packet, stmt, packetId) != 0) {
            return -1;
        }
    }
}

void resetAssists(QacStatement* stmt)
{
    for (CodUint32 i = 0; stmt->params != nullptr && i < stmt->params->count; i++) {
        QacParam* param = static_cast<QacParam*>(listGet(stmt->params, i));
        memset(&param->paramAssist, 0, sizeof param->paramAssist);
    }
}

// The phase changes once the execution's implicit LOBs are freed: a failure leaves it as it was.
QacResult readAck(QacStatement* stmt)
{
    return qacBatchProcessExecAck(stmt, &stmt->conn->packet);
}

// The server numbers the rows it received; the rows kept back before sending left gaps in the
// caller's numbering, so without this a refused row would be reported as an earlier one.
void renumberAfterSkipped(QacStatement* stmt)
{
    List* skipped = stmt->batInsInfo->errors;
    if (skipped->count == 0) {
        return;
    }
    // Both lists run in ascending order as a rule: the kept-back rows passed so far carry over
    // to the next refused row, and only a row out of order starts the count again.
    CodUint32 k = 0;
    CodUint32 shift = 0;
    CodUint32 previous = 0;
    for (CodUint32 i = 0; i < stmt->ackBatch.errorsSize; i++) {
        CodUint32 row = stmt->ackBatch.batchErrors[i].rowNum;
        if (row < previous) {
            k = 0;
            shift = 0;
        }
        previous = row;
        row += shift;
        for (; k < skipped->count; k++, row++, shift++) {
            const QacPutErr* e = static_cast<const QacPutErr*>(listGet(skipped, k));
            // The row numbers of a set run to 65535: a kept-back row past 32767 is stored negative.
            if (static_cast<CodUint16>(e->rowId) > row) {
                break;
            }
        }
        stmt->ackBatch.batchErrors[i].rowNum = row;
    }
}

QacResult qacBatchExecuteSinglePart(QacStatement* stmt, CodUint64 partId)
{
    QacBatInsInfo* info = stmt->batInsInfo;
    PacketSet set{stmt->conn, stmt->batInsInfo};
    if (allocPackets(stmt, &set, 1) != 0) {
        return -1;
    }
    CsPacket* packet = set.items[0];
    if (qacBatchInitPacket(packet, stmt, partId) != 0) {
        return -1;
    }
    CodUint32 attrsEnd = packet->offset;
    CodBool first = COD_TRUE;
    for (CodUint32 r = 0; r < stmt->attr.paramsetSize; r++) {
        CodBool convertFailed = COD_FALSE;
        if (qacBatchPutParams(stmt, packet, &first, r, partId, attrsEnd, &convertFailed) == 0) {
            continue;
        }
        if (!convertFailed) {
            return -1;
        }
        // A value that cannot be converted costs its row only, kept for the caller.
        CodPointer item = nullptr;
        if (listNewWithCb(info->errors, &item) != 0) {
            return -1;
        }
        QacPutErr* e = static_cast<QacPutErr*>(item);
        e->rowId = static_cast<CodInt16>(r);
        const CodChar* msg = codGetErrorMsg();
        CodUint32 n = msg == nullptr ? 0 : static_cast<CodUint32>(strnlen(msg, QAC_PUT_ERR_MSG_SIZE - 1));
        memcpy(e->errorMsg, msg, n);
        e->errorMsg[n] = '\0';
        codCleanCurError();
    }
    if (sendPacket(stmt, packet, COD_FALSE, &first) != 0 || readAck(stmt) != 0) {
        return -1;
    }
    renumberAfterSkipped(stmt);
    return 0;
}

QacResult qacBatchFillAndSendPackets(QacStatement* stmt, PacketSet* set, const QacBatchPartCtx* ctx)
{
    stmt->attr.isEof = COD_FALSE;
    stmt->attr.fetchedRows = 0;
    stmt->attr.totalRows = 0;
    if (ctx->type < PART_RANGE || ctx->type > PART_LIST) {
        return badPartType();
    }
    CodBool first = COD_TRUE;
    for (CodUint32 r = 0; r < stmt->attr.paramsetSize; r++) {
        CodUint64 parent = 0;
        CodUint64 child = 0;
        if (qacBatchRouteBy(ctx, gRowPartParser, stmt, r, &parent, &child) != 0) {
            return -1;
        }
        QacBatId id = {parent, parent, QAC_BATCH_NO_SUBPART};
        if (ctx->childPart != nullptr) {
            id.packetId = child;
            id.subPartId = child - ctx->subPartStart[parent];
        }
        if (id.packetId >= set->count) {
            return noPartition();
        }
        if (qacBatchPutParams(stmt, set->items[id.packetId], &first, r, (id.partId << 32) | id.subPartId,
                              set->attrsEnd, nullptr) != 0) {
            return -1;
        }
    }
    for (CodUint64 i = 0; i < set->count; i++) {
        if (sendPacket(stmt, set->items[i], i + 1 < set->count, &first) != 0) {
            return -1;
        }
    }
    return readAck(stmt);
}

QacResult routedExecute(QacStatement* stmt)
{
    const QacBatchPartCtx* ctx = &stmt->batInsInfo->partCtx;
    CodUint64 count = ctx->childPart != nullptr ? ctx->childPart->partCnt : ctx->partCnt;
    PacketSet set{stmt->conn, stmt->batInsInfo};
    if (allocPackets(stmt, &set, count) != 0) {
        return -1;
    }
    CodUint64 n = 0;
    for (CodUint64 p = 0; p < ctx->partCnt; p++) {
        CodUint64 subs = ctx->childPart == nullptr ? 1 : ctx->subPartEnd[p] - ctx->subPartStart[p] + 1;
        for (CodUint64 j = 0; j < subs && n < count; j++, n++) {
            CodUint64 low = ctx->childPart == nullptr ? QAC_BATCH_NO_SUBPART : j;
            if (qacBatchInitPacket(set.items[n], stmt, (p << 32) | low) != 0) {
                return -1;
            }
        }
    }
    set.attrsEnd = set.items[0]->offset;
    qacReleaseStmtPacket(stmt);
    return qacBatchFillAndSendPackets(stmt, &set, ctx);
}

}  // namespace

void qacBatchFreePackets(QacConnection* conn, QacBatInsInfo* info)
{
    for (CodUint64 i = 0; info->packets != nullptr && i < info->packetCount; i++) {
        qacFreePacket(conn, info->packets[i]);
    }
    qacFree(conn->env, info->packets);
    info->packets = nullptr;
    info->packetCount = 0;
}

/* ---- the acknowledgement ---- */

namespace {

void freeAckErrors(QacStatement* stmt)
{
    if (stmt->ackBatch.batchErrors != nullptr) {
        qacFree(stmt->conn->env, stmt->ackBatch.batchErrors);
        stmt->ackBatch.batchErrors = nullptr;
    }
    stmt->ackBatch.errorsSize = 0;
}

QacResult readPastEnd()
{
    return qacProtocolError("reading bytes exceed the packet actual size");
}

// One entry at the packet's position into e.
QacResult readAckEntry(QacConnection* conn, CsPacket* ack, QacBatchError* e)
{
    CodUint16 row = 0;
    CodUint32 code = 0;
    if (!csPacketHolds(ack, kAckEntryFixed)) {
        return readPastEnd();
    }
    (void)csReadUint16(ack, &row);
    (void)csReadUint32(ack, &code);
    // Row numbers are unsigned: a parameter set holds up to 65535 rows.
    e->rowNum = row;
    e->errCode = code;
    if (ack->offset >= csPacketEnd(ack)) {
        return qacProtocolError("read bytes size error");
    }
    CodUint8 lead = 0;
    (void)csReadUint8(ack, &lead);
    CodUint32 len = lead;
    if (lead == QAC_ROW_DATA_U16_LEN) {
        CodUint16 len16 = 0;
        if (!csPacketHolds(ack, 2)) {
            return readPastEnd();
        }
        memcpy(&len16, ack->buf + ack->offset, 2);  // in the client's own order
        ack->offset += 2;
        len = len16;
    } else if (lead > QAC_ROW_DATA_U16_LEN) {
        len = 0;
    }
    CodChar* msg = nullptr;
    if (csReadData(ack, len, &msg) != 0) {
        return -1;
    }
    CodUint32 out = len;
    if (conn->attr.serverCharset != static_cast<CodUint16>(conn->env->charset) && len > 0) {
        CodText text = {msg, len, 0};
        CodUint32 written = 0;
        if (qacTextCharsetConvert(conn, &text, conn->convBuf, QAC_CONV_BUF_SIZE, &written, conn->attr.serverCharset,
                                  static_cast<CodUint16>(conn->env->charset)) != 0) {
            return -1;
        }
        msg = conn->convBuf;
        out = static_cast<CodUint32>(strnlen(msg, written));
    }
    if (out > QAC_BATCH_ERROR_MSG_MAX) {
        out = QAC_BATCH_ERROR_MSG_MAX;
    }
    memcpy(e->msg, msg, out);
    e->msg[out] = '\0';
    e->msgLen = out;
    return 0;
}

}  // namespace

QacResult qacBatchProcessExecAck(QacStatement* stmt, CsPacket* ack)
{
    QacConnection* conn = stmt->conn;
    if (conn->connVer < CONN_VER_7) {
        return 0;
    }
    if (csSkipInfo(ack) != 0) {
        qacDiscardRemain(conn, ack);
        return -1;
    }
    CodUint32 count = 0;
    if (csReadUint32(ack, &count) != 0) {
        codCleanCurError();
        qacDiscardRemain(conn, ack);
        return readPastEnd();
    }
    freeAckErrors(stmt);
    if (count == 0) {
        return 0;
    }
    // Each entry takes 7 bytes at least: more than the packets can carry is not believed.
    CodUint64 size = static_cast<CodUint64>(count) * sizeof(QacBatchError);
    QacPointer mem = nullptr;
    if (count > UINT16_MAX + 1U || qacAlloc(conn->env, static_cast<CodUint32>(size), &mem) != 0 || mem == nullptr) {
        codCleanCurError();
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(size),
                  "batch execute error");
        qacDiscardRemain(conn, ack);
        return -1;
    }
    memset(mem, 0, static_cast<CodSize>(size));
    stmt->ackBatch.batchErrors = static_cast<QacBatchError*>(mem);
    CodUint32 read = 0;
    for (; read < count; read++) {
        if (ack->offset >= csPacketEnd(ack)) {
            if (!ack->head->moreData) {
                break;
            }
            if (qacReadAckPacket(conn, ack) != 0) {
                stmt->ackBatch.errorsSize = read;
                return -1;
            }
        }
        if (readAckEntry(conn, ack, &stmt->ackBatch.batchErrors[read]) != 0) {
            stmt->ackBatch.errorsSize = read;
            qacDiscardRemain(conn, ack);
            return -1;
        }
    }
    stmt->ackBatch.errorsSize = read;
    qacDiscardRemain(conn, ack);
    return 0;
}

/* ---- the entry ---- */

namespace {

// A long value may go up only once per execution: its locator is kept in the parameter, so a
// second row would lose the first row's.
QacResult checkImplicitRows(QacStatement* stmt)
{
    if (!stmt->attr.hasImplicitLob || stmt->attr.paramsetSize <= 1 || stmt->params == nullptr) {
        return 0;
    }
    for (CodUint32 i = 0; i < stmt->params->count; i++) {
        if (static_cast<QacParam*>(listGet(stmt->params, i))->isImplicitLob) {
            COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet",
                      "upload implicit lob in multi rows");
            return -1;
        }
    }
    return 0;
}

// The temporary LOBs the long values went up in are this execution's alone. After a completed
// execution the server has read them and they are freed there too; after a failure the server's
// state is not known and its error must stay the caller's, so only the client's locators go
// (the server drops its temporaries with the session).
QacResult endImplicitLobs(QacStatement* stmt, QacResult executed)
{
    if (executed != 0) {
        qacDropImplicitLocs(stmt);
        return executed;
    }
    return qacFreeImplicitLobs(stmt);
}

QacResult executeRows(QacStatement* stmt)
{
    QacBatInsInfo* info = stmt->batInsInfo;
    if (info->partCtx.type == PART_NONE) {
        return qacBatchExecuteSinglePart(stmt, QAC_BATCH_ALL_PARTS);
    }
    if (stmt->attr.isSinglePart) {
        return qacBatchExecuteSinglePart(stmt, stmt->attr.partNum);
    }
    return routedExecute(stmt);
}

}  // namespace

QacResult qacBatchInsertExecute(QacHandle handle)
{
    QacStatement* stmt = nullptr;
    if (qacBatchCheckStmt(handle, &stmt) != 0) {
        return -1;
    }
    QacConnection* conn = stmt->conn;
    if (stmt->attr.phase == QAC_STMT_IDLE || stmt->batInsInfo == nullptr) {
        COD_RAISE(ERR_QAC_FUNCTION_SEQUENCE, "function sequence error");
        return -1;
    }
    if (stmt->attr.paramsetSize > UINT16_MAX) {
        // The acknowledgement numbers rows in 16 bits.
        COD_RAISE(ERR_QAC_ILLEGAL_ATTR_VALUE, "the value of %s is illegal", "paramsetSize");
        return -1;
    }
    if (checkImplicitRows(stmt) != 0) {
        return -1;
    }
    conn->curStmt = stmt;
    QacBatInsInfo* info = stmt->batInsInfo;
    List* fresh = nullptr;
    if (listCreateWithCb(qacAllocCb, qacFreeCb, &conn->env->memCallbacks, sizeof(QacPutErr), &fresh) != 0) {
        return -1;
    }
    listDestroyWithCb(info->errors);
    info->errors = fresh;
    resetAssists(stmt);
    if (endImplicitLobs(stmt, executeRows(stmt)) != 0) {
        return -1;
    }
    stmt->attr.phase = QAC_STMT_EXCEUTED;
    return 0;
}
