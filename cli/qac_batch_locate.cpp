/*
 * qac_batch_locate.cpp
 *    Partition location for the bulk loader: the routing of a batch insert over typed row values
 *    in the loader's character set, one locate context per reader thread over one shared,
 *    read-only partition description.
 */
#include <cstring>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_batch_internal.h"
#include "string/oxi_charset.h"
#include "string/oxi_string.h"
#include "variant/var_compare.h"

namespace {

// Finds the partition, and for a subpartitioned table the subpartition, of one loader row held as
// typed values. qacBatchLocatePart hands the row to qacBatchRouteBy, which picks a search per
// level from gCalcRowPart; each search goes through calcRow, which wraps the row in a LocateRow
// and offers compareValue and hashValue as the key source. Both bring a key to the server's
// character set and column type before using it. Converted bytes live on the context's work stack,
// and hashing also uses its workBuffer, so threads must not share a context, only the partition
// description.
struct LocateRow {
    QacBatchLocatePartCtx* ctx;
    Variant* values;
    QacBatchKeyCache cache;
};

const QacColumn* columnAt(const QacBatchLocatePartCtx* ctx, CodUint32 c)
{
    return ctx->columns == nullptr ? nullptr : static_cast<const QacColumn*>(listGet(ctx->columns, c));
}

CodUint16 dstCharsetOf(const QacBatchLocatePartCtx* ctx)
{
    return ctx->iconvCtx != nullptr ? ctx->iconvCtx->dstCharset : ctx->varEnv.charset;
}

// The row's value of column c in the server's character set; results stay on the work stack.
QacResult convertedValue(const LocateRow* row, CodUint32 c, Variant* v)
{
    *v = row->values[c];
    if (v->isNull) {
        return 0;
    }
    // The conversion repoints only the copy in v, so the caller's row keeps its original text and
    // can be searched again for the child level.
    return row->ctx->iconvCtx == nullptr ? 0 : qacBatchConvertCharset(row->ctx->iconvCtx, v, row->ctx->varEnv.stack);
}

// Prepared once a row: the results stay on the work stack until the row is located.
QacResult compareValue(CodPointer p, CodUint32 c, const Variant* bound, CodInt32* cmp, CodBool* rowIsNull)
{
    LocateRow* row = static_cast<LocateRow*>(p);
    QacBatchLocatePartCtx* ctx = row->ctx;
    *rowIsNull = row->values[c].isNull;
    // A null bound asks only whether the row's value is NULL; *cmp is left unwritten in both
    // cases.
    if (*rowIsNull || bound == nullptr) {
        return 0;
    }
    Variant* kept = qacBatchKeyCacheFind(&row->cache, c);
    if (kept == nullptr) {
        Variant v;
        // The character set is converted first, because the column conversion is told the value is
        // already in the destination set.
        if (convertedValue(row, c, &v) != 0 ||
            qacConvertVarValKeep(ctx->connVersion, dstCharsetOf(ctx), &ctx->varEnv, &v, columnAt(ctx, c)) != 0) {
            return -1;
        }
        qacBatchKeyCachePut(&row->cache, c, &v);
        kept = qacBatchKeyCacheFind(&row->cache, c);
        // With QAC_BATCH_KEY_CACHE columns already kept, a 17th finds no room: it is compared from
        // the local copy and converted again for its next bound.
        if (kept == nullptr) {
            return varCompare(&ctx->varEnv, &v, bound, cmp) != 0 ? -1 : 0;
        }
    }
    return varCompare(&ctx->varEnv, kept, bound, cmp) != 0 ? -1 : 0;
}

QacResult hashValue(CodPointer p, CodUint32 c, CodUint32* hash)
{
    const LocateRow* row = static_cast<const LocateRow*>(p);
    QacBatchLocatePartCtx* ctx = row->ctx;
    const QacColumn* column = columnAt(ctx, c);
    // Without column descriptions there is no type or size to convert to, so the value is hashed
    // as it stands.
    if (column == nullptr) {
        *hash = varHash(&row->values[c]);
        return 0;
    }
    CodStack* stack = ctx->varEnv.stack;
    CodUint32 saved = codStackSave(stack);
    Variant v;
    CodUint16 dst = dstCharsetOf(ctx);
    CodUint16 src = ctx->iconvCtx != nullptr ? ctx->iconvCtx->srcCharset : dst;
    QacResult r = convertedValue(row, c, &v);
    if (r == 0) {
        r = qacBatchHashKeyValue(&ctx->varEnv, &v, column, qacBatchGetColSize(ctx->connVersion, dst, column),
                                 ctx->connVersion, dst, src, static_cast<CodChar*>(ctx->workBuffer), hash);
    }
    // Only the number in *hash outlives the call, so the converted bytes can go at once, on
    // failure too.
    codStackRestore(stack, saved);
    return r;
}

// One level's search over the keys of the loader's row.
template <CodUint8 Type>
QacResult calcRow(QacBatchLocatePartCtx* locateCtx, QacBatMethodCtx* m, Variant* rowValues, CodUint64* partId)
{
    LocateRow row;
    row.ctx = locateCtx;
    row.values = rowValues;
    // The cache starts empty for each level, since its values point into work stack room that is
    // dropped when a search ends.
    row.cache.count = 0;
    QacBatchKeySource src = {&row, compareValue, hashValue};
    return qacBatchSearchKeys(Type, m, &src, locateCtx->varEnv.stack, locateCtx->isDstbPart, partId);
}

}  // namespace

QacResult qacBatchCalcRowRangePart(QacBatchLocatePartCtx* locateCtx, QacBatMethodCtx* method, Variant* rowValues,
                                   CodUint64* partId)
{
    return calcRow<PART_RANGE>(locateCtx, method, rowValues, partId);
}

QacResult qacBatchCalcRowHashPart(QacBatchLocatePartCtx* locateCtx, QacBatMethodCtx* method, Variant* rowValues,
                                  CodUint64* partId)
{
    return calcRow<PART_HASH>(locateCtx, method, rowValues, partId);
}

QacResult qacBatchCalcRowListPart(QacBatchLocatePartCtx* locateCtx, QacBatMethodCtx* method, Variant* rowValues,
                                  CodUint64* partId)
{
    return calcRow<PART_LIST>(locateCtx, method, rowValues, partId);
}

// Indexed by EnPartType, so type 2 reaches the hash search; qacBatchRouteBy rejects types outside
// 1 to 3 before indexing.
const QacBatchLevelProc<QacBatchLocatePartCtx, Variant*> gCalcRowPart[PART_REF] = {
    nullptr, qacBatchCalcRowRangePart, qacBatchCalcRowHashPart, qacBatchCalcRowListPart};

QacResult qacBatchLocatePart(QacBatchLocatePartCtx* locateCtx, Variant* rowValues, CodUint64* parent,
                             CodUint64* child)
{
    if (locateCtx->partCtx == nullptr) {
        return qacBatchBadPartType();
    }
    return qacBatchRouteBy(locateCtx->partCtx, gCalcRowPart, locateCtx, rowValues, parent, child);
}

QacResult qacBatchConvertCharset(QacIconvContext* iconvCtx, Variant* value, CodStack* stack)
{
    if (iconvCtx == nullptr || iconvCtx->srcCharset == iconvCtx->dstCharset || value->isNull ||
        !(value->type == DTYPE_CHAR || value->type == DTYPE_VARCHAR || value->type == DTYPE_NCHAR ||
          value->type == DTYPE_NVARCHAR)) {
        return 0;
    }
    CodUint16 dst = iconvCtx->dstCharset < __CHARSET_COUNT__ ? iconvCtx->dstCharset : static_cast<CodUint16>(UTF8);
    // Worst-case room, multiplied in 64 bits so that it cannot wrap: 100 bytes at a maximum width
    // of 4 reserve 400.
    CodUint64 size = static_cast<CodUint64>(value->vText.len) * gMaxCharWidth[dst];
    if (size > UINT32_MAX - 8) {
        COD_RAISE(ERR_CMM_WORKSTACK_OVERFLOW, "work stack overflow, try to push %d bytes", INT32_MAX);
        return -1;
    }
    CodPointer block = nullptr;
    if (codStackPush(stack, static_cast<CodUint32>(size), &block) != 0) {
        return -1;
    }
    CodUint32 len = 0;
    CodText text = {value->vText.str, value->vText.len, 0};
    if (codTextConvertWithIconv(&text, iconvCtx->dstCharset, static_cast<CodChar*>(block),
                                static_cast<CodUint32>(size), &len, iconvCtx->srcCharset, iconvCtx->handle) != 0) {
        // value is still untouched here, so after a failure it keeps pointing at its source text.
        codStackPop(stack);
        return -1;
    }
    value->vText.str = static_cast<CodChar*>(block);
    value->vText.len = len;
    // The converted bytes stay reserved: the next push lands below them.
    codStackPop(stack);
    // No pop is left to match this room; the caller frees it by restoring a position saved
    // earlier, as hashValue does.
    stack->pushOffset = static_cast<CodUint32>(static_cast<CodChar*>(block) - stack->buffer);
    return 0;
}
