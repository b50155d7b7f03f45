/*
 * ldr_dstb.h
 *    Distributed loads: the route of each row to the data-node group that owns it, read once from
 *    the coordinator's dictionary, and the callbacks that decode a row for its group and open one
 *    connection per group.
 */
#ifndef LDR_DSTB_H
#define LDR_DSTB_H

#include "oxi_types.h"
#include "collection/oxi_stack.h"
#include "csv/oxi_csv.h"
#include "loader/oxi_loader.h"
#include "memory/oxi_allocator.h"
#include "qacli.h"
#include "variant/var_variant.h"
#include "ldr_conn.h"
#include "ldr_table.h"

COD_EXTERN_C_BEGIN

#define LDR_DSTB_ADDR_SIZE 128u
#define LDR_DSTB_NO_GROUP 65535u
#define LDR_DSTB_HASH_SEED 2166136261u
#define LDR_DSTB_HASH_PRIME 16777619u

typedef CodUint32 (*LdrColIdToBindIdFunc)(CodUint32 colId, LoadTableDef* table);

typedef struct StZorLdrDstbInfo {
    CodUint32 chunkCount;
    CodUint32 dnGroupCount;
    CodUint32 distKeyCount;
    CodUint32* distColId;   /* table column id of each key position */
    CodUint16* chunkRoute;  /* group number owning each chunk */
    CodChar* groupAddr;     /* LDR_DSTB_ADDR_SIZE bytes per group index, NUL-ended */
    CodUint16* dnGroupIds;  /* group number of each group index */
    CodUint16* dnGroupMap;  /* group number to group index, LDR_DSTB_NO_GROUP without chunks */
    CodUint32 dnGroupMapCount;
    LdrColIdToBindIdFunc distColId2BindId;
} ZorLdrDstbInfo;

struct StQacIconvContext;

/* Route table, primary data nodes and distribution key; 4887 or 4884 for an inconsistent answer. */
CodResult ldrSetDstbInfo(QacHandle stmt, MemAllocator* ma, const CodText* user, const CodText* table,
                         ZorLdrDstbInfo* dstbInfo);
CodResult ldrSetDistKeyInfo(QacHandle stmt, MemAllocator* ma, const CodText* user, const CodText* table,
                            ZorLdrDstbInfo* dstbInfo);
/* 4884 when the key names a column the table does not have. */
CodResult ldrDstbCheckDistKey(const ZorLdrDstbInfo* dstbInfo, const LdrTableInfo* tableInfo);
/* On a coordinator: the routing information read over stmt, and one node per data-node group. */
struct StZorLdr;
CodResult ldrSetDstbInstance(struct StZorLdr* loader, QacHandle stmt);
/* The group address of a group index. */
static inline const CodChar* ldrDstbGroupAddr(const ZorLdrDstbInfo* dstbInfo, CodUint32 groupIndex)
{
    return dstbInfo->groupAddr + static_cast<CodUint64>(groupIndex) * LDR_DSTB_ADDR_SIZE;
}
/* The group index owning a chunk. */
static inline CodUint32 ldrDstbChunkNode(const ZorLdrDstbInfo* dstbInfo, CodUint32 chunkId)
{
    return dstbInfo->dnGroupMap[dstbInfo->chunkRoute[chunkId]];
}
/*
 * The hash of one distribution key value once converted to its column's type (charset, type and
 * the column's own rounding, on the work stack of varEnv, left to the caller); -1: it does not
 * convert.
 */
CodResult ldrDstbKeyHash(VariantEnv* varEnv, const ColumnAttr* attr, const Variant* value,
                         struct StQacIconvContext* iconvCtx, CodUint32* hash);
/*
 * The same hash without converting anything, for the common key of a BIGINT or INTEGER column
 * given as a text of plain digits; false for any other value, which takes ldrDstbKeyHash.
 */
CodBool ldrDstbPlainKeyHash(const VariantEnv* varEnv, const ColumnAttr* attr, const Variant* value,
                            const struct StQacIconvContext* iconvCtx, CodUint32* hash);
/*
 * The chunk of a row by the hash of its distribution key values (rowValues indexed through
 * distColId2BindId); the work stack of varEnv is left as it was. -1: a value does not convert.
 */
CodResult ldrDstbCalcChunkId(VariantEnv* varEnv, const ZorLdrDstbInfo* dstbInfo, const LdrTableInfo* tableInfo,
                             Variant* rowValues, CodUint32* chunkId, struct StQacIconvContext* iconvCtx);

/*
 * Split mode: the target index of the cursor's line, from the key columns' values (values: one
 * Variant per table column, by column id); -1 makes the line bad.
 */
typedef CodResult (*LdrSplitKeyFunc)(struct StZorLdrReader* reader, CsvCursor* cursor, Variant* values,
                                     CodUint32* key);
/* By LoadSplitType: NONE, PART, NODE, NODE_PART. */
extern const LdrSplitKeyFunc gZorLdrBindKeys[4];
CodResult ldrSplitFileNotPart(struct StZorLdrReader* reader, CsvCursor* cursor, Variant* values, CodUint32* key);
CodResult ldrSplitFilePart(struct StZorLdrReader* reader, CsvCursor* cursor, Variant* values, CodUint32* key);
CodResult ldrSplitFileNode(struct StZorLdrReader* reader, CsvCursor* cursor, Variant* values, CodUint32* key);
CodResult ldrSplitFileNodePart(struct StZorLdrReader* reader, CsvCursor* cursor, Variant* values, CodUint32* key);
/*
 * The values of the listed columns from the line's fields, as texts that point into the line; a
 * field with doubled enclosures is collapsed in a copy on stack, the line stays as it was. A column
 * not loaded, an empty field, or a missing one under TRAILING NULLCOLS is null; a missing one
 * otherwise fails with 4859.
 */
CodResult ldrPrepareSplitColValues(const LoadTableDef* tableDef, CodStack* stack, CsvCursor* cursor, CodUint32 count,
                                   const CodUint32* columnIds, Variant* values);

extern const ZorLdrCallback gLdrCallBack; /* distributed */

void ldrGetDstbCallBack(ZorLdrCallback* out);
/* Decodes the line, then names the group index of its chunk. */
CodResult ldrDstbSetOneRow(struct StZorLdrDstbInfo* dstbInfo, struct StLdrTableInfo* tableInfo, CodPointer cursor,
                           CodPointer meta, CodUint32* nodeId, struct StZorLdrReader* reader);
/* One connection per data-node group, to its primary node's address; the first failure fails. */
CodResult ldrDstbInitConnEnv(const LdrParams* params, MemAllocator* ma, const struct StLdrLoadAttr* loadAttr,
                             const struct StLdrInstanceInfo* instance, ZorLdrEnv* env);
void ldrDstbFreeConnect(ZorLdrEnv* env, CodBool logout);

COD_EXTERN_C_END

#endif /* LDR_DSTB_H */
