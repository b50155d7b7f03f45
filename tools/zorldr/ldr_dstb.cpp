/*
 * ldr_dstb.cpp
 *    Routing of rows to the data-node groups of a distributed database.
 */
#include "ldr_dstb.h"

#include <string.h>

#include "adr/oxi_log.h"
#include "collection/oxi_stack.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "qac_batch_internal.h"
#include "queue/oxi_table_queue.h"
#include "string/oxi_charset.h"
#include "variant/var_convert.h"
#include "variant/var_part_bound.h"
#include "ldr_load.h"
#include "ldr_reader.h"
#include "ldr_row.h"

namespace {

// Routes each row of a load to the data-node group that owns its distribution key: the key columns
// are hashed to a chunk, and the chunk leads to a group. ldrSetDstbInstance first reads routes,
// addresses and key columns into one ZorLdrDstbInfo; ldrDstbInitConnEnv then opens a connection
// per group, and ldrDstbSetOneRow names the node of each decoded row. The split functions at the
// end work out the same node, a partition or both from a raw CSV line. Both paths must hash a key
// alike, or a line would be split to one group and loaded to another.
const CodUint32 kAddrFetchSize = 2 * LDR_DSTB_ADDR_SIZE;
// Group numbers stop one below LDR_DSTB_NO_GROUP, so neither a group number nor an index given out
// by readRoutes can be mistaken for the mark of an empty slot.
const CodUint32 kMaxGroupNumber = LDR_DSTB_NO_GROUP - 1;
// Column ids are 16-bit: a longer key cannot be a table's.
const CodInt32 kMaxKeyCount = 65535;

// Used both for routing data that contradicts itself and for nodes that are not up. It returns -1
// so that callers can log, raise and fail in one return statement.
CodResult abnormalNodes()
{
    COD_LOG(COD_LOG_LEVEL_ERROR, ERR_OXL_SQLLDR_CLI_ABNORMAL_DN_NODE, "[CONTROLLER] abnormal dn node exists");
    COD_RAISE(ERR_OXL_SQLLDR_CLI_ABNORMAL_DN_NODE, "abnormal dn node exists");
    return -1;
}

CodResult badDistKey()
{
    COD_LOG(COD_LOG_LEVEL_ERROR, ERR_OXL_SQLLDR_INVALID_TABLE_TYPE, "[CONTROLLER] invalid table type: %s",
            "distribute key parse failed");
    COD_RAISE(ERR_OXL_SQLLDR_INVALID_TABLE_TYPE, "invalid table type: %s", "distribute key parse failed");
    return -1;
}

// The end of the result is not a failure: the call returns 0 with *rows at 0, so loops have to
// test the result first and the row count second.
CodResult fetchOne(QacHandle stmt, QacUint32* rows)
{
    if (qacFetch(stmt, rows) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult execute(QacHandle stmt, const CodChar* sql)
{
    if (qacDirectExecute(stmt, sql, -2) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// Chunk numbers and group numbers come from the dictionary: each is checked before it indexes.
CodResult readRoutes(QacHandle stmt, ZorLdrDstbInfo* dstb)
{
    static const CodChar kSql[] = "SELECT CHUNK#,GROUP# FROM SYS.ROUTE$";
    CodInt32 chunk = 0;
    CodInt64 group = 0;
    QacUint32 rows = 0;
    if (execute(stmt, kSql) != 0 || qacBindColumn(stmt, 0, QAC_SQLT_INTEGER, &chunk, sizeof(chunk), nullptr) != 0 ||
        qacBindColumn(stmt, 1, QAC_SQLT_BIGINT, &group, sizeof(group), nullptr) != 0) {
        guardErrorCode();
        return -1;
    }
    // Groups get dense indexes in the order in which they first turn up. Rows with groups 5, 3, 5
    // give group 5 index 0 and group 3 index 1. chunkRoute keeps the dictionary's group number and
    // dnGroupMap turns it into the index, which is what addresses and handles are stored under.
    CodUint32 nextIndex = 0;
    for (;;) {
        if (fetchOne(stmt, &rows) != 0) {
            return -1;
        }
        if (rows == 0) {
            break;
        }
        if (chunk < 0 || static_cast<CodUint32>(chunk) >= dstb->chunkCount || group < 0 ||
            static_cast<CodUint64>(group) >= dstb->dnGroupMapCount) {
            return abnormalNodes();
        }
        dstb->chunkRoute[chunk] = static_cast<CodUint16>(group);
        if (dstb->dnGroupMap[group] == LDR_DSTB_NO_GROUP) {
            // The groups were counted by an earlier query, so the table may have changed since. An
            // extra group would get an index beyond the arrays that are sized by dnGroupCount.
            if (nextIndex >= dstb->dnGroupCount) {
                return abnormalNodes();
            }
            dstb->dnGroupMap[group] = static_cast<CodUint16>(nextIndex++);
        }
    }
    // Every chunk routed, and every counted group met.
    for (CodUint32 c = 0; c < dstb->chunkCount; c++) {
        // A chunk without a route still holds the 0xFF fill, 65535 as a 16-bit value. That is not
        // below dnGroupMapCount, so the first test catches it before it can index the map.
        if (dstb->chunkRoute[c] >= dstb->dnGroupMapCount || dstb->dnGroupMap[dstb->chunkRoute[c]] == LDR_DSTB_NO_GROUP) {
            return abnormalNodes();
        }
    }
    // Fewer groups than counted would leave indexes without a group behind them, and the
    // connection step opens one connection for each index.
    return nextIndex == dstb->dnGroupCount ? 0 : abnormalNodes();
}

// An early check on totals alone: with 3 groups and 2 matching node rows the load stops here. Two
// rows of one group could make up for a group with none, which is why readAddresses checks again
// group by group.
CodResult checkNodesUp(QacHandle stmt)
{
    CodInt32 groups = 0;
    CodInt32 up = 0;
    if (ldrQueryGetCount(stmt, "SELECT COUNT(DISTINCT GROUP_ID) FROM SYS.NODE_INFO$ where NODE_TYPE = 2", &groups) !=
            0 ||
        ldrQueryGetCount(stmt,
                         "SELECT COUNT(*) FROM SYS.NODE_INFO$ where NODE_TYPE = 2 AND ROLE = 2 AND STATE = 3",
                         &up) != 0) {
        return -1;
    }
    return up < groups ? abnormalNodes() : 0;
}

CodResult readAddresses(QacHandle stmt, ZorLdrDstbInfo* dstb)
{
    static const CodChar kSql[] =
        "SELECT GROUP_ID,LISTEN_ADDR FROM SYS.NODE_INFO$ WHERE NODE_TYPE = 2 AND ROLE = 2 AND STATE = 3";
    CodInt32 group = 0;
    // Twice the size of a stored slot, so an address too long for the slot arrives with its excess
    // length visible and can be told from one that just fits.
    CodChar addr[kAddrFetchSize];
    QacInt32 addrInd = 0;
    QacUint32 rows = 0;
    if (execute(stmt, kSql) != 0 || qacBindColumn(stmt, 0, QAC_SQLT_INTEGER, &group, sizeof(group), nullptr) != 0 ||
        qacBindColumn(stmt, 1, QAC_SQLT_VARCHAR, addr, sizeof(addr), &addrInd) != 0) {
        guardErrorCode();
        return -1;
    }
    for (;;) {
        // Cleared before each fetch so that the length measured below is that of this row's
        // address, without the tail of a longer one fetched before it.
        memset(addr, 0, sizeof(addr));
        if (fetchOne(stmt, &rows) != 0) {
            return -1;
        }
        if (rows == 0) {
            break;
        }
        // Nodes of a group that owns no chunk are passed over: no row can be routed to them, and
        // they have no index to be stored under.
        if (group < 0 || static_cast<CodUint32>(group) >= dstb->dnGroupMapCount ||
            dstb->dnGroupMap[group] == LDR_DSTB_NO_GROUP) {
            continue;
        }
        // An address cut to the slot would name another node: refused whole.
        size_t len = strnlen(addr, sizeof(addr));
        if (addrInd < 0 || len == 0 || len >= LDR_DSTB_ADDR_SIZE) {
            return abnormalNodes();
        }
        CodUint16 index = dstb->dnGroupMap[group];
        dstb->dnGroupIds[index] = static_cast<CodUint16>(group);
        // The length is below the slot size, so the terminator is within the buffer and is copied
        // too. If a group has several matching rows, the last one fetched stays.
        memcpy(dstb->groupAddr + static_cast<CodUint64>(index) * LDR_DSTB_ADDR_SIZE, addr, len + 1);
    }
    // A group that owns chunks but has no primary node up would lose its rows.
    for (CodUint32 g = 0; g < dstb->dnGroupCount; g++) {
        // The slots were allocated zeroed, so an empty first byte means that no row filled this
        // one.
        if (ldrDstbGroupAddr(dstb, g)[0] == '\0') {
            return abnormalNodes();
        }
    }
    return 0;
}

}  // namespace

// The steps depend on each other: the counts size the arrays, readRoutes gives out the group
// indexes, and readAddresses needs those indexes to place each address. The distribution key comes
// last. The arrays are taken from ma and dstbInfo only points to them, so it must not be used
// after ma's memory is gone.
CodResult ldrSetDstbInfo(QacHandle stmt, MemAllocator* ma, const CodText* user, const CodText* table,
                         ZorLdrDstbInfo* dstbInfo)
{
    static const CodChar kCountSql[] = "SELECT COUNT(*), MAX(GROUP#), COUNT(DISTINCT GROUP#) FROM SYS.ROUTE$";
    CodInt64 chunks = 0;
    CodInt64 maxGroup = 0;
    CodInt64 groups = 0;
    QacUint32 rows = 0;
    if (execute(stmt, kCountSql) != 0 ||
        qacBindColumn(stmt, 0, QAC_SQLT_BIGINT, &chunks, sizeof(chunks), nullptr) != 0 ||
        qacBindColumn(stmt, 1, QAC_SQLT_BIGINT, &maxGroup, sizeof(maxGroup), nullptr) != 0 ||
        qacBindColumn(stmt, 2, QAC_SQLT_BIGINT, &groups, sizeof(groups), nullptr) != 0) {
        guardErrorCode();
        return -1;
    }
    if (fetchOne(stmt, &rows) != 0) {
        return -1;
    }
    if (chunks < groups) {
        return abnormalNodes();
    }
    // Keeps the 32-bit sizes below from wrapping: at two bytes a chunk, at most 2147483647 chunks
    // are accepted. The group bound keeps maxGroup + 1 small and each group number within 16 bits.
    if (chunks > static_cast<CodInt64>(UINT32_MAX / sizeof(CodUint16)) || maxGroup < 0 || maxGroup > kMaxGroupNumber) {
        return abnormalNodes();
    }
    dstbInfo->chunkCount = static_cast<CodUint32>(chunks);
    dstbInfo->dnGroupCount = static_cast<CodUint32>(groups);
    // The map is indexed by group number, not by index, so it has to reach the highest number.
    // Groups 2 and 7 need 8 slots, of which two are filled.
    dstbInfo->dnGroupMapCount = static_cast<CodUint32>(maxGroup) + 1;
    CodPointer p = nullptr;
    if (ldrMemAlloc(ma, dstbInfo->chunkCount * static_cast<CodUint32>(sizeof(CodUint16)), &p, "dstb chunk count") !=
        0) {
        return -1;
    }
    dstbInfo->chunkRoute = static_cast<CodUint16*>(p);
    memset(p, 0xFF, dstbInfo->chunkCount * sizeof(CodUint16));
    if (ldrMemAlloc(ma, dstbInfo->dnGroupMapCount * static_cast<CodUint32>(sizeof(CodUint16)), &p, "dstb group map") !=
        0) {
        return -1;
    }
    dstbInfo->dnGroupMap = static_cast<CodUint16*>(p);
    // Slots that stay untouched must read as LDR_DSTB_NO_GROUP, since readRoutes takes that value
    // as a group it has not met yet and readAddresses as a group to skip.
    memset(p, 0xFF, dstbInfo->dnGroupMapCount * sizeof(CodUint16));
    if (readRoutes(stmt, dstbInfo) != 0 || checkNodesUp(stmt) != 0) {
        return -1;
    }
    if (ldrMemAlloc0(ma, dstbInfo->dnGroupCount * LDR_DSTB_ADDR_SIZE, &p, "dstb dn group count") != 0) {
        return -1;
    }
    dstbInfo->groupAddr = static_cast<CodChar*>(p);
    if (ldrMemAlloc0(ma, dstbInfo->dnGroupCount * static_cast<CodUint32>(sizeof(CodUint16)), &p,
                     "dstb dn group count") != 0) {
        return -1;
    }
    dstbInfo->dnGroupIds = static_cast<CodUint16*>(p);
    if (readAddresses(stmt, dstbInfo) != 0) {
        return -1;
    }
    return ldrSetDistKeyInfo(stmt, ma, user, table, dstbInfo);
}

// Reads the number of key columns first and then their ids, storing each at its position in the
// key rather than in fetch order. A key made of column 4 and then column 1 gives distColId {4, 1}.
// The position matters because the hash of several columns depends on their order.
CodResult ldrSetDistKeyInfo(QacHandle stmt, MemAllocator* ma, const CodText* user, const CodText* table,
                            ZorLdrDstbInfo* dstbInfo)
{
    static const CodChar kCountSql[] =
        "SELECT SYS.PARTOBJ$.COLS FROM SYS.PARTOBJ$,SYS.OBJ$,SYS.USER$ WHERE SYS.PARTOBJ$.OBJ# = SYS.OBJ$.OBJ# AND "
        "SYS.USER$.USER# = SYS.OBJ$.OWNER# AND SYS.USER$.NAME = :1 AND SYS.OBJ$.NAME = :2";
    static const CodChar kColSql[] =
        "SELECT SYS.PARTCOL$.POS#, SYS.PARTCOL$.COL# FROM SYS.PARTCOL$, SYS.OBJ$,SYS.USER$ WHERE "
        "SYS.PARTCOL$.OBJ# = SYS.OBJ$.OBJ# AND SYS.USER$.USER# = SYS.OBJ$.OWNER# AND SYS.USER$.NAME = :1 AND "
        "SYS.OBJ$.NAME = :2";
    CodInt32 keyCount = 0;
    QacUint32 rows = 0;
    if (ldrExecuteWithNames(stmt, kCountSql, user, table) != 0 ||
        qacBindColumn(stmt, 0, QAC_SQLT_INTEGER, &keyCount, sizeof(keyCount), nullptr) != 0) {
        guardErrorCode();
        return -1;
    }
    if (fetchOne(stmt, &rows) != 0) {
        return -1;
    }
    // No row means that the dictionary holds no partitioning entry for this owner and table, so
    // there is no key to route by.
    if (rows == 0 || keyCount <= 0 || keyCount > kMaxKeyCount) {
        return badDistKey();
    }
    dstbInfo->distKeyCount = static_cast<CodUint32>(keyCount);
    CodPointer p = nullptr;
    if (ldrMemAlloc(ma, dstbInfo->distKeyCount * static_cast<CodUint32>(sizeof(CodUint32)), &p,
                    "dstb dist key count") != 0) {
        return -1;
    }
    dstbInfo->distColId = static_cast<CodUint32*>(p);
    // A position that no row fills keeps the value 0xFFFFFFFF, which ldrDstbCheckDistKey refuses
    // because it is not below the table's column count.
    memset(p, 0xFF, dstbInfo->distKeyCount * sizeof(CodUint32));
    CodInt32 pos = 0;
    CodInt32 col = 0;
    if (ldrExecuteWithNames(stmt, kColSql, user, table) != 0 ||
        qacBindColumn(stmt, 0, QAC_SQLT_INTEGER, &pos, sizeof(pos), nullptr) != 0 ||
        qacBindColumn(stmt, 1, QAC_SQLT_INTEGER, &col, sizeof(col), nullptr) != 0) {
        guardErrorCode();
        return -1;
    }
    for (;;) {
        if (fetchOne(stmt, &rows) != 0) {
            return -1;
        }
        if (rows == 0) {
            break;
        }
        // The position is used as an array index, and a negative column id would turn into a huge
        // unsigned one, so both are tested before the cast.
        if (pos < 0 || static_cast<CodUint32>(pos) >= dstbInfo->distKeyCount || col < 0) {
            return badDistKey();
        }
        dstbInfo->distColId[pos] = static_cast<CodUint32>(col);
    }
    return 0;
}

// Has to pass before the first row is routed: ldrDstbCalcChunkId and plainChunk index the table's
// columns with these ids without testing them again.
CodResult ldrDstbCheckDistKey(const ZorLdrDstbInfo* dstbInfo, const LdrTableInfo* tableInfo)
{
    for (CodUint32 k = 0; k < dstbInfo->distKeyCount; k++) {
        if (dstbInfo->distColId[k] >= tableInfo->colCnt) {
            return badDistKey();
        }
    }
    return 0;
}

// A shortcut for integer keys given as plain digits, which needs neither the work stack nor a
// conversion call. COD_FALSE is not an error: it leaves *hash unset and sends the caller to the
// full conversion. A text accepted here must hash exactly as ldrDstbKeyHash would hash it, so
// widening the accepted forms is only right if both still agree.
CodBool ldrDstbPlainKeyHash(const VariantEnv* varEnv, const ColumnAttr* attr, const Variant* value,
                            const QacIconvContext* iconvCtx, CodUint32* hash)
{
    // Digits are the same bytes in every character set but the national one, where only a text
    // that is converted on its way could hold other ones.
    if (value->isNull || value->type != DTYPE_VARCHAR || varEnv->charset == UTF16 ||
        (iconvCtx != nullptr && iconvCtx->srcCharset != iconvCtx->dstCharset)) {
        return COD_FALSE;
    }
    // The limits make an overflow test needless: 18 digits reach at most 999999999999999999, which
    // fits 64 signed bits, and 9 digits at most 999999999, which fits 32. Any other column type
    // gets 0, so every text is turned down by the length test.
    CodUint32 maxDigits = attr->type == DTYPE_BIGINT ? 18 : attr->type == DTYPE_INTEGER ? 9 : 0;
    const CodChar* text = value->vText.str;
    CodUint32 len = value->vText.len;
    // No sign, blank or leading zero: every such text is the one number it reads as.
    if (len == 0 || len > maxDigits || (text[0] == '0' && len > 1)) {
        return COD_FALSE;
    }
    CodUint64 number = 0;
    for (CodUint32 i = 0; i < len; i++) {
        // The subtraction is unsigned, so one comparison covers both sides: a character below '0'
        // wraps to a huge number. For '-' it is 45 - 48, which becomes 4294967293 and fails the
        // test.
        CodUint32 digit = static_cast<CodUint8>(text[i]) - static_cast<CodUint32>('0');
        if (digit > 9) {
            return COD_FALSE;
        }
        number = number * 10 + digit;
    }
    Variant converted{};
    converted.type = attr->type;
    if (attr->type == DTYPE_BIGINT) {
        converted.vInt64 = static_cast<CodInt64>(number);
    } else {
        converted.vInt32 = static_cast<CodInt32>(number);
    }
    *hash = varHash(&converted);
    return COD_TRUE;
}

// The full route to a key's hash: character set first, then the column's data type, then the
// adjustment to the column's attributes, and the hash last, so that it is taken from the value in
// the column's own form. Working values may stay on varEnv's stack; ldrDstbCalcChunkId restores it
// after the last key column.
CodResult ldrDstbKeyHash(VariantEnv* varEnv, const ColumnAttr* attr, const Variant* value, QacIconvContext* iconvCtx,
                         CodUint32* hash)
{
    CodStack* stack = varEnv->stack;
    ColumnAttr column = *attr;
    // A copy: the row's own value is sent as it was decoded.
    PartColVal key{PART_COL_VARIANT, *value};
    Variant* v = &key.variant;
    if (qacBatchConvertCharset(iconvCtx, v, stack) != 0) {
        guardErrorCode();
        return -1;
    }
    // A null has no text to convert and goes on as it is, as does a value that already has the
    // column's type.
    if (!v->isNull && v->type != column.type) {
        Variant conv{};
        if (varConvert(varEnv, v, &conv, static_cast<DataType>(column.type)) != 0) {
            guardErrorCode();
            return -1;
        }
        *v = conv;
        varKeepStackAbstract(stack, v);
    }
    if (pbConvertColVal(varEnv, &key, &column) != 0) {
        guardErrorCode();
        return -1;
    }
    *hash = varHash(v);
    return 0;
}

// Expects rowValues in bind order and distribution columns already checked against the table. The
// stack is put back on success and on failure alike, so hashing a row leaves no working memory
// behind however many rows follow.
CodResult ldrDstbCalcChunkId(VariantEnv* varEnv, const ZorLdrDstbInfo* dstbInfo, const LdrTableInfo* tableInfo,
                             Variant* rowValues, CodUint32* chunkId, QacIconvContext* iconvCtx)
{
    CodStack* stack = varEnv->stack;
    CodUint32 saved = codStackSave(stack);
    CodUint32 h = LDR_DSTB_HASH_SEED;
    for (CodUint32 k = 0; k < dstbInfo->distKeyCount; k++) {
        CodUint32 colId = dstbInfo->distColId[k];
        const ColumnAttr* attr = &tableInfo->columns[colId].attr;
        // The key holds table column ids while the row holds bind positions; the two differ when
        // the load names its columns in another order, so the mode's mapping function translates.
        const Variant* value = &rowValues[dstbInfo->distColId2BindId(colId, tableInfo->loadTable)];
        CodUint32 keyHash = 0;
        // The full conversion runs only when the shortcut declines, and only its failure ends the
        // row.
        if (!ldrDstbPlainKeyHash(varEnv, attr, value, iconvCtx, &keyHash) &&
            ldrDstbKeyHash(varEnv, attr, value, iconvCtx, &keyHash) != 0) {
            codStackRestore(stack, saved);
            return -1;
        }
        // The product wraps at 32 bits, which is intended for a hash. Multiplying before mixing in
        // the next column makes the order of the columns count. The final remainder picks the
        // chunk: a hash of 1003 with 10 chunks gives chunk 3.
        h = (h * LDR_DSTB_HASH_PRIME) ^ keyHash;
    }
    codStackRestore(stack, saved);
    *chunkId = h % dstbInfo->chunkCount;
    return 0;
}

// The row is decoded first because the key is hashed from the decoded values. Node 0 is only the
// starting value: a discarded row returns 0 with it still in place, so isRowNull, not the node id,
// tells whether the row is to be sent.
CodResult ldrDstbSetOneRow(ZorLdrDstbInfo* dstbInfo, LdrTableInfo* tableInfo, CodPointer cursor, CodPointer meta,
                           CodUint32* nodeId, ZorLdrReader* reader)
{
    auto* m = static_cast<ZorLdrMeta*>(meta);
    *nodeId = 0;
    if (ldrSetOneRow(&reader->varEnv, tableInfo, m, static_cast<CsvCursor*>(cursor)) != 0) {
        return -1;
    }
    if (m->isRowNull) {
        return 0;  // discarded: it goes nowhere
    }
    CodUint32 chunk = 0;
    if (ldrDstbCalcChunkId(&reader->varEnv, dstbInfo, tableInfo, m->rowValue, &chunk, reader->iconvCtx) != 0) {
        return -1;
    }
    *nodeId = ldrDstbChunkNode(dstbInfo, chunk);
    return 0;
}

// Handle g belongs to group index g, the same number that ldrDstbSetOneRow returns as node id, so
// the order must not change. When one login fails, only that handle is emptied here; those
// connected before it stay open in env for ldrDstbFreeConnect.
CodResult ldrDstbInitConnEnv(const LdrParams* params, MemAllocator* ma, const LdrLoadAttr* loadAttr,
                             const LdrInstanceInfo* instance, ZorLdrEnv* env)
{
    const ZorLdrDstbInfo* dstb = instance->dstbInfo;
    if (ldrCreateLdrEnvHandles(env, ma, dstb->dnGroupCount) != 0) {
        return -1;
    }
    for (CodUint32 g = 0; g < dstb->dnGroupCount; g++) {
        ZorLdrHandle* handle = ldrGetNodeHandle(env, g);
        const CodChar* addr = ldrDstbGroupAddr(dstb, g);
        // The text refers to the slot in groupAddr without copying it. Its length stops at the
        // terminator, so the zero padding is not part of the address.
        CodText url{const_cast<CodChar*>(addr), static_cast<CodUint32>(strnlen(addr, LDR_DSTB_ADDR_SIZE)), 0};
        if (ldrConnect(handle, &url, &params->user, &params->passwd) != 0) {
            ldrDisconnect(handle, COD_FALSE);
            return -1;
        }
        ldrInitHandleCommitStatus(handle, loadAttr->isBulkLoad);
    }
    return 0;
}

void ldrDstbFreeConnect(ZorLdrEnv* env, CodBool logout)
{
    // The count covers handles that were not connected as well; they are still zeroed, and
    // ldrDisconnect finds nothing in them to free.
    for (CodUint32 g = 0; env->handles != nullptr && g < env->nodeCount; g++) {
        ldrDisconnect(ldrGetNodeHandle(env, g), logout);
    }
}

const ZorLdrCallback gLdrCallBack = {ldrDstbSetOneRow, ldrDstbInitConnEnv, ldrDstbFreeConnect};

void ldrGetDstbCallBack(ZorLdrCallback* out)
{
    *out = gLdrCallBack;
}

// Does nothing unless the load runs against RUNNING_CN. The table's names and columns must already
// be in tableInfo, since they select the key and bound its column ids. The instance is changed
// only after every check has passed, so a failure leaves its dstbInfo and nodeCount as they were.
CodResult ldrSetDstbInstance(ZorLdr* loader, QacHandle stmt)
{
    LdrExecCtx* exec = &loader->execCtx;
    if (exec->runningNode != RUNNING_CN) {
        return 0;
    }
    MemAllocator* ma = &loader->memCtx.memAlloc;
    CodPointer p = nullptr;
    if (ldrMemAlloc0(ma, sizeof(ZorLdrDstbInfo), &p, "dstb info") != 0) {
        return -1;
    }
    auto* dstb = static_cast<ZorLdrDstbInfo*>(p);
    LdrTableInfo* info = &exec->tableInfo;
    if (ldrSetDstbInfo(stmt, ma, &info->userName, &info->tableName, dstb) != 0 ||
        ldrDstbCheckDistKey(dstb, info) != 0) {
        return -1;
    }
    // Besides translating column ids, this pointer serves as a mark of the mode: plainChunk
    // compares it with ldrBatchColIdToBindId to decide whether its shortcut applies.
    dstb->distColId2BindId = exec->attr.mode == LDR_MODE_BATCH ? ldrBatchColIdToBindId : ldrColIndexToBindIndex;
    loader->instance.dstbInfo = dstb;
    loader->instance.nodeCount = dstb->dnGroupCount;
    return 0;
}

namespace {

// Any of these bits in a field's reserved word means that its text still contains doubled
// enclosures and cannot be used as it stands.
const CodUint32 kEmbeddedQuoteMask = 0xFF000000u;
// A field of this size is treated like an empty one, as null, and its bytes are not read.
const CodUint32 kNullFieldSize = 65535u;

/*
 * The chunk of the line straight from its fields when every key column is a field of the line,
 * not empty and without doubled enclosures, whose text hashes unconverted: the values that the
 * column values would hold and the hash they would give. False for any other line, and where a
 * key column is read from another place than its own (another mode than batch).
 */
bool plainChunk(ZorLdrReader* reader, const ZorLdrDstbInfo* dstb, const LdrTableInfo* info, CsvCursor* cursor,
                CodUint32* chunk)
{
    if (dstb->distColId2BindId != ldrBatchColIdToBindId) {
        return false;
    }
    const LoadTableDef* table = info->loadTable;
    CodUint32 h = LDR_DSTB_HASH_SEED;
    for (CodUint32 k = 0; k < dstb->distKeyCount; k++) {
        CodUint32 colId = dstb->distColId[k];
        CodUint16 defIndex = table->tabCol2LoadColMap[colId];
        if (defIndex == LOAD_NO_COLUMN) {
            return false;
        }
        // csvOffset counts from 1, and 0 means that the column has no field in the line: field 3
        // is read from locator column 2. A number above curColId lies beyond the fields found in
        // this line.
        CodUint32 fieldNo = static_cast<const LoadColumnDef*>(objArrayGet(table->columnDefs, defIndex))->csvOffset;
        if (fieldNo == 0 || fieldNo > cursor->status.curColId) {
            return false;
        }
        const CodBytes* field = matLocatorColumn(cursor->locator, fieldNo - 1);
        const CodUint32 size = field->size;
        // Nulls and texts with doubled enclosures are left to the slower path, which builds a
        // proper null or a cleaned copy before hashing.
        if (size == 0 || size == kNullFieldSize || (field->reserved & kEmbeddedQuoteMask) != 0) {
            return false;
        }
        Variant v{};
        v.type = DTYPE_VARCHAR;
        // Points into the line itself; nothing is copied, because the hash is taken before the
        // line is left.
        v.vText.str = reinterpret_cast<CodChar*>(field->data);
        v.vText.len = size;
        CodUint32 keyHash = 0;
        if (!ldrDstbPlainKeyHash(&reader->varEnv, &info->columns[colId].attr, &v, reader->iconvCtx, &keyHash)) {
            return false;
        }
        // Seed, prime and column order repeat those of ldrDstbCalcChunkId. A change to one must be
        // made in the other too, or the same key would land on two different chunks depending on
        // how its text is written.
        h = (h * LDR_DSTB_HASH_PRIME) ^ keyHash;
    }
    *chunk = h % dstb->chunkCount;
    return true;
}

// The chunk's group index of the line's distribution key.
CodResult nodeKey(ZorLdrReader* reader, CsvCursor* cursor, Variant* values, CodUint32* key)
{
    ZorLdr* loader = reader->loader;
    const ZorLdrDstbInfo* dstb = loader->instance.dstbInfo;
    LdrTableInfo* info = &loader->execCtx.tableInfo;
    CodUint32 plain = 0;
    if (plainChunk(reader, dstb, info, cursor, &plain)) {
        *key = ldrDstbChunkNode(dstb, plain);
        return 0;
    }
    // The array is reused from line to line and indexed by table column id, so the caller must
    // provide colCnt entries. Clearing it keeps the previous line's values out of this one.
    memset(values, 0, info->colCnt * sizeof(Variant));
    CodStack* stack = reader->varEnv.stack;
    CodUint32 saved = codStackSave(stack);
    CodUint32 chunk = 0;
    CodResult r = ldrPrepareSplitColValues(info->loadTable, stack, cursor, dstb->distKeyCount, dstb->distColId,
                                           values) == 0 &&
                          ldrDstbCalcChunkId(&reader->varEnv, dstb, info, values, &chunk, reader->iconvCtx) == 0
                      ? 0
                      : -1;
    // Restored only after the hash is done, because cleaned copies of quoted fields live on this
    // stack and the values point to them.
    codStackRestore(stack, saved);
    if (r == 0) {
        *key = ldrDstbChunkNode(dstb, chunk);
    }
    return r;
}

// The partition of the line and the number of partitions a group holds.
CodResult partKey(ZorLdrReader* reader, CsvCursor* cursor, Variant* values, CodUint32* key, CodUint32* parts)
{
    QacBatchLocatePartCtx* locate = reader->locatePartCtx;
    if (locate == nullptr || locate->partCtx == nullptr) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "no partition information to split by");
        return -1;
    }
    LdrTableInfo* info = &reader->loader->execCtx.tableInfo;
    memset(values, 0, info->colCnt * sizeof(Variant));
    CodStack* stack = reader->varEnv.stack;
    CodUint32 saved = codStackSave(stack);
    CodUint64 part = 0;
    CodUint64 subPart = 0;
    // Only the columns that decide the partition are filled in; the other entries stay zeroed. The
    // location runs only if those values could be prepared.
    CodResult r = ldrPrepareSplitColValues(info->loadTable, stack, cursor, locate->totalPartKeyCnt,
                                           locate->totalPartKeyColIds, values) == 0 &&
                          qacBatchLocatePart(locate, values, &part, &subPart) == 0
                      ? 0
                      : -1;
    codStackRestore(stack, saved);
    if (r != 0) {
        guardErrorCode();
        return -1;
    }
    // With subpartitions the key is the subpartition, and the count comes from that same level.
    // ldrSplitFileNodePart multiplies by this count, so the two must be taken from one level.
    const QacBatchPartCtx* child = locate->partCtx->childPart;
    *key = static_cast<CodUint32>(child != nullptr ? subPart : part);
    *parts = child != nullptr ? child->partCnt : locate->partCtx->partCnt;
    return 0;
}

}  // namespace

// Fills values[id] for each listed column with the field's text, unconverted, and leaves the other
// entries alone. The texts point into the line or onto the stack, so they last only until the line
// is replaced or the caller restores the stack.
CodResult ldrPrepareSplitColValues(const LoadTableDef* tableDef, CodStack* stack, CsvCursor* cursor, CodUint32 count,
                                   const CodUint32* columnIds, Variant* values)
{
    for (CodUint32 k = 0; k < count; k++) {
        Variant* v = &values[columnIds[k]];
        // Set to null before anything is looked up, so that each way of skipping a column below
        // leaves a well-formed null.
        v->type = DTYPE_VARCHAR;
        v->isNull = COD_TRUE;
        CodUint16 defIndex = tableDef->tabCol2LoadColMap[columnIds[k]];
        if (defIndex == LOAD_NO_COLUMN) {
            continue;
        }
        const auto* def = static_cast<const LoadColumnDef*>(objArrayGet(tableDef->columnDefs, defIndex));
        CodUint32 fieldNo = def->csvOffset;
        if (fieldNo == 0 || fieldNo > cursor->status.curColId) {
            // With isNullCols set, a column missing at the end of a short line counts as null;
            // without it the line is refused.
            if (tableDef->isNullCols) {
                continue;
            }
            COD_RAISE(ERR_OXL_SQLLDR_COLUMN_NUM_MISMATCH, "table column mismatch csv column");
            return -1;
        }
        // The field's parts are read one by one: the scanner has just stored them that way, and
        // one wide load of the whole view would wait for those stores to reach the cache.
        const CodBytes* field = matLocatorColumn(cursor->locator, fieldNo - 1);
        const CodUint32 size = field->size;
        if (size == 0 || size == kNullFieldSize) {
            continue;
        }
        CodBytes text;
        text.data = field->data;
        text.size = size;
        text.reserved = field->reserved;
        if ((text.reserved & kEmbeddedQuoteMask) != 0) {
            // The line itself goes to the split file as it was read.
            CodPointer copy = nullptr;
            // Removing doubled enclosures only shortens a text, so the field's own size is room
            // enough: with a double quote as enclosure, a""b takes 4 bytes and leaves the 3 bytes
            // a"b.
            if (codStackPush(stack, field->size, &copy) != 0) {
                return -1;
            }
            memcpy(copy, text.data, size);
            text.data = static_cast<CodUint8*>(copy);
            csvRemoveEmbeddedQuote(&text, cursor->ctrl->colEncloseChar);
        }
        v->vText.str = reinterpret_cast<CodChar*>(text.data);
        v->vText.len = text.size;
        v->vText.aux = 0;
        v->isNull = COD_FALSE;
    }
    return 0;
}

// With one key for every line, all of them go to the same split sequence, and the line is not
// looked at.
CodResult ldrSplitFileNotPart(ZorLdrReader*, CsvCursor*, Variant*, CodUint32* key)
{
    *key = 0;
    return 0;
}

CodResult ldrSplitFilePart(ZorLdrReader* reader, CsvCursor* cursor, Variant* values, CodUint32* key)
{
    CodUint32 parts = 0;
    // The partition count is needed only when groups and partitions are combined, so here it is
    // dropped.
    return partKey(reader, cursor, values, key, &parts);
}

CodResult ldrSplitFileNode(ZorLdrReader* reader, CsvCursor* cursor, Variant* values, CodUint32* key)
{
    return nodeKey(reader, cursor, values, key);
}

// Numbers the files group by group, each group taking a run as long as the partition count. With 4
// partitions, group 2 and partition 1 give 2 * 4 + 1 = 9, and group 2 as a whole takes keys 8 to
// 11.
CodResult ldrSplitFileNodePart(ZorLdrReader* reader, CsvCursor* cursor, Variant* values, CodUint32* key)
{
    CodUint32 node = 0;
    if (nodeKey(reader, cursor, values, &node) != 0) {
        return -1;
    }
    // Without partitions each group has the one file.
    if (reader->locatePartCtx == nullptr) {
        *key = node;
        return 0;
    }
    CodUint32 part = 0;
    CodUint32 parts = 0;
    if (partKey(reader, cursor, values, &part, &parts) != 0) {
        return -1;
    }
    *key = node * parts + part;
    return 0;
}

// The order is a code: 1 stands for splitting by partition and 2 for splitting by node, so index 3
// does both and index 0 neither. Reordering the entries would change what an index selects.
const LdrSplitKeyFunc gZorLdrBindKeys[4] = {ldrSplitFileNotPart, ldrSplitFilePart, ldrSplitFileNode,
                                            ldrSplitFileNodePart};
