/*
 * ldr_table.cpp
 *    The target table's description and the bind layout of the control text's columns.
 */
#include "ldr_table.h"

#include <stdio.h>
#include <string.h>
#include <strings.h>

#include <initializer_list>

#include "adr/oxi_log_base.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "qac_stmt_internal.h"
#include "string/oxi_string.h"
#include "variant/var_defs.h"
#include "ldr_load.h"

// Builds the description of the load's target table and works out which input field and bind
// parameters serve each column. ldrSetTableInfo runs the steps in order on one statement handle:
// names, table kind, column count, column attributes, then binds. Each step leaves its result in
// LdrTableInfo or in the prepared statement, and the next one relies on it, so the order matters.
// The array here is indexed by data type number and tells checkType which types can be loaded.
// Results live in the caller's allocator and are not freed here, even on failure.
const CodBool gLoadSupportType[__DTYPE_COUNT__] = {
    COD_FALSE,                                                                        /* 0 unknown */
    COD_TRUE,  COD_TRUE,  COD_TRUE,  COD_TRUE,  COD_TRUE,  COD_TRUE,  COD_TRUE,       /* 1-7 */
    COD_TRUE,  COD_TRUE,  COD_TRUE,  COD_TRUE,  COD_TRUE,  COD_TRUE,  COD_TRUE,       /* 8-14 */
    COD_TRUE,  COD_TRUE,  COD_TRUE,  COD_TRUE,  COD_TRUE,  COD_TRUE,                  /* 15-20 */
    COD_FALSE, COD_FALSE, COD_FALSE,                                                  /* 21-23 */
    COD_TRUE,  COD_TRUE,  COD_TRUE,  COD_TRUE,  COD_TRUE,                             /* 24-28 */
    COD_TRUE,  COD_TRUE,  COD_TRUE,  COD_TRUE,  COD_TRUE,                             /* 29-33 */
    COD_FALSE, COD_TRUE,                                                              /* cursor, JSON */
    COD_FALSE, COD_FALSE, COD_FALSE,                                                  /* UDT object, array, table */
    COD_TRUE,  COD_TRUE,                                                              /* XML, numeric float */
};

const LdrColFuncParam gSupportFunc[1] = {
    {"ST_GEOMFROMTEXT", "ST_GEOMETRYFROMTEXT", 1, 2},
};

namespace {

// The longest name in bytes that still leaves room for a NUL in a buffer of LDR_NAME_BUF_SIZE.
const CodUint32 kMaxName = LDR_NAME_BUF_SIZE - 1;

CodResult allocZero(MemAllocator* ma, CodUint32 size, CodPointer* out, const CodChar* name)
{
    return ldrMemAlloc0(ma, size, out, name);
}

// A copy of len bytes of src with a NUL, in the load's memory.
CodResult copyText(MemAllocator* ma, const CodChar* src, CodUint32 len, CodUint32 bufSize, const CodChar* name,
                   CodText* dst)
{
    CodPointer p = nullptr;
    if (allocZero(ma, bufSize, &p, name) != 0) {
        return -1;
    }
    // Only len bytes are written; the closing NUL is there because the buffer was allocated
    // zeroed. Callers must have checked that len is below bufSize.
    memcpy(p, src, len);
    dst->str = static_cast<CodChar*>(p);
    dst->len = len;
    return 0;
}

// Server names are refused, never cut, when the loader's fields cannot hold them.
CodResult checkServerName(CodUint32 len)
{
    if (len > kMaxName) {
        COD_LOG(COD_LOG_LEVEL_ERROR, ERR_CMM_COPY_DATA,
                "[CONTROLLER] source string's length(%u) must less than the buffer size(%u)", len,
                LDR_NAME_BUF_SIZE);
        COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)", len,
                  LDR_NAME_BUF_SIZE);
        return -1;
    }
    return 0;
}

// Copies the column descriptions out of the statement, which must still be the one ldrGetColCnt
// prepared. The copies are needed because the load goes on using them after the handle has moved
// to other work.
CodResult setColumns(QacHandle stmt, MemAllocator* ma, LdrTableInfo* info)
{
    CodPointer p = nullptr;
    if (allocZero(ma, info->colCnt * static_cast<CodUint32>(sizeof(LdrColumn)), &p, "col count") != 0) {
        return -1;
    }
    info->columns = static_cast<LdrColumn*>(p);
    auto* st = static_cast<QacStatement*>(stmt);
    // The position i follows the column order of the SELECT *, which is also the table column
    // index used by the bind mapping.
    for (CodUint32 i = 0; i < info->colCnt; i++) {
        auto* src = static_cast<QacColumn*>(listGet(st->columns, i));
        LdrColumn* col = &info->columns[i];
        if (checkServerName(src->nameLen) != 0) {
            return -1;
        }
        // No NUL is written: the zeroed array supplies it, and checkServerName has made sure at
        // least one byte stays free.
        memcpy(col->name, src->name, src->nameLen);
        col->nameLen = src->nameLen;
        if (src->udtNameLen > 0) {
            if (checkServerName(src->udtNameLen) != 0) {
                return -1;
            }
            memcpy(col->udtName, src->udtName, src->udtNameLen);
            col->udtNameLen = src->udtNameLen;
        }
        col->attr.type = src->attr.type;
        col->attr.isChar = src->attr.isChar;
        col->attr.size = src->attr.size;
        col->attr.precision = src->attr.precision;
        col->attr.scale = src->attr.scale;
        col->attr.id = src->attr.id;
        col->attr.nullable = src->attr.nullable;
        col->attr.invisible = src->attr.invisible;
        // For string columns declared in characters, the declared length moves to charLen and size
        // takes the value of qacGetColSize instead. A column described with size 10 thus ends with
        // charLen 10 and a size that may be larger.
        if (src->attr.isChar && (getTypeGroup(static_cast<DataType>(src->attr.type)) & TYPE_GROUP_ANY_STRING) != 0) {
            col->attr.size = static_cast<CodUint16>(qacGetColSize(stmt, static_cast<QacUint16>(i)));
            col->attr.charLen = src->attr.size;
        }
    }
    return 0;
}

LdrColumn* findColumn(LdrTableInfo* info, const LangText* name)
{
    for (CodUint32 i = 0; i < info->colCnt; i++) {
        LdrColumn* col = &info->columns[i];
        // The match is exact, byte for byte and case included, so the control text's name must
        // already be in the server's form.
        if (col->nameLen == name->value.len && memcmp(col->name, name->value.str, col->nameLen) == 0) {
            return col;
        }
    }
    return nullptr;
}

// Accepts a column if gLoadSupportType allows its type. User-defined objects are marked
// unsupported there, so ST_GEOMETRY is let through by its type name, in upper or lower case.
CodResult checkType(const LdrColumn* col)
{
    CodUint8 type = col->attr.type;
    if (type == DTYPE_UDT_OBJECT) {
        if (strcasecmp(col->udtName, "ST_GEOMETRY") == 0) {
            return 0;
        }
    } else if (type < __DTYPE_COUNT__ && gLoadSupportType[type]) {
        return 0;
    }
    COD_RAISE(ERR_OXL_SQLLDR_CLI_UNSUPPORT_DATATYPE, "datatype %s of column %s is unsupported yet",
              getTypeName(static_cast<DataType>(type)), col->name);
    return -1;
}

// Extra check for columns loaded by a LOB clause, run after checkType. A column of a non-LOB type
// is refused with the position of its name in the control text.
CodResult checkLobColumn(LoadColumnDef* def, const LdrColumn* col, LoadTableDef* table)
{
    CodUint8 type = col->attr.type;
    if (type > __DTYPE_COUNT__ || (getTypeGroup(static_cast<DataType>(type)) & TYPE_GROUP_LOB) == 0) {
        COD_RAISE(ERR_OXS_VERIFY_INVALID_DATATYPE, "invalid datatype");
        codSetPos(def->name.pos);
        return -1;
    }
    // JSON passes checkType and can be loaded as an ordinary field, but not through a LOB clause.
    if (type == DTYPE_JSON) {
        COD_LOG(COD_LOG_LEVEL_ERROR, ERR_CMM_NOT_IMPLEMENTED,
                "[CONTROLLER] loading json column by lob has not been implemented");
        COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet",
                  "zorldr loading json column by lob clause");
        return -1;
    }
    // Counted only once the column has passed both checks.
    table->outLineLobCnt++;
    return 0;
}

// Counts the function arguments that are bind parameters; other kinds of argument need no bound
// value. A call with one bind parameter and one other argument gives 1, and a function without
// arguments gives 0.
CodUint16 bindArgCount(const LoadColumnFunc* func)
{
    CodUint16 n = 0;
    for (CodUint32 i = 0; func->args != nullptr && i < func->args->count; i++) {
        if (static_cast<LoadFuncArg*>(objArrayGet(func->args, i))->type == LOAD_FUNC_ARG_BIND_PARAM) {
            n++;
        }
    }
    return n;
}

}  // namespace

// column->ref must already be set, which ldrSetColumnBinds does for table columns but not for
// LOAD_FILLER ones. It serves loadSetColMap as the callback that yields a column's server id.
CodUint32 ldrGetKnlColId(LoadColumnDef* column)
{
    return static_cast<LdrColumn*>(column->ref)->attr.id;
}

// Adds up the parameters of the table columns before colIndex, giving the zero-based index of that
// column's first parameter. If the columns need 1, 2 and 1 parameters, index 2 gives 3. Passing
// the column count gives the total, here 4. tabCol2LoadColMap must have been filled by
// loadSetColMap.
CodUint32 ldrColIndexToBindIndex(CodUint32 colIndex, LoadTableDef* table)
{
    CodUint32 bindIndex = 0;
    for (CodUint32 i = 0; i < colIndex; i++) {
        CodUint16 defIndex = table->tabCol2LoadColMap[i];
        // A table column absent from the control text still takes one parameter, so the ones after
        // it shift by one.
        bindIndex += defIndex == LOAD_NO_COLUMN
                         ? 1
                         : static_cast<LoadColumnDef*>(objArrayGet(table->columnDefs, defIndex))->bindParamCnt;
    }
    return bindIndex;
}

// Here each column has one bind position of its own, so the index is returned unchanged. The
// signature matches ldrColIndexToBindIndex.
CodUint32 ldrBatchColIdToBindId(CodUint32 colIndex, LoadTableDef*)
{
    return colIndex;
}

CodResult ldrSetTableNames(const LoadTableDef* table, const CodText* loginUser, CodUint16 charset, MemAllocator* ma,
                           LdrTableInfo* info)
{
    // Checked apart from checkServerName so that the log names the table. Passing this test also
    // keeps the copies below within their buffers.
    if (table->tabLen > kMaxName) {
        COD_LOG(COD_LOG_LEVEL_ERROR, ERR_CMM_COPY_DATA,
                "[CONTROLLER] source table name(%.*s) string's length(%u) must less than the buffer size(%u)",
                static_cast<int>(table->tabLen), table->tabName, table->tabLen, LDR_NAME_BUF_SIZE);
        COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)", table->tabLen,
                  LDR_NAME_BUF_SIZE);
        return -1;
    }
    // An owner written in the control text wins; otherwise the login user owns the table.
    const CodChar* owner = table->userLen > 0 ? table->user : loginUser->str;
    CodUint32 ownerLen = table->userLen > 0 ? table->userLen : loginUser->len;
    if (checkServerName(ownerLen) != 0) {
        return -1;
    }
    if (copyText(ma, owner, ownerLen, LDR_NAME_BUF_SIZE, "user name", &info->userName) != 0 ||
        copyText(ma, table->tabName, table->tabLen, LDR_NAME_BUF_SIZE, "table name", &info->tableName) != 0) {
        return -1;
    }
    CodPointer p = nullptr;
    if (allocZero(ma, LDR_USER_TABLE_BUF_SIZE, &p, "user table") != 0) {
        return -1;
    }
    auto* ut = static_cast<CodChar*>(p);
    // The joined name is built from the names as written, because ldrGetColCnt puts it into SQL
    // text where quotes still count. Owner scott and table emp give scott.emp with length 5 + 1 +
    // 3 = 9. At the longest names it needs 2 * LDR_NAME_BUF_SIZE bytes with the NUL.
    memcpy(ut, owner, ownerLen);
    ut[ownerLen] = '.';
    memcpy(ut + ownerLen + 1, table->tabName, table->tabLen);
    info->userTable.str = ut;
    info->userTable.len = ownerLen + 1 + table->tabLen;
    // The processed names stay in their own buffers, moved to the start and ended with a NUL.
    for (CodText* t : {&info->userName, &info->tableName}) {
        CodChar* buf = t->str;
        // The call may leave t->str pointing inside the buffer, which is why the start was saved
        // in buf. The result can overlap the start, so memmove is needed rather than memcpy.
        codProcQuoteOrUpper(t, charset);
        memmove(buf, t->str, t->len);
        buf[t->len] = '\0';
        t->str = buf;
    }
    return 0;
}

// Prepares and executes sql with first as :1 and second as :2. Callers must follow the order in
// their own text, since the two queries here place owner and table differently. Both names need a
// closing NUL, as the bound length counts it. The result columns are left for the caller to bind
// and fetch.
CodResult ldrExecuteWithNames(QacHandle stmt, const CodChar* sql, const CodText* first, const CodText* second)
{
    if (qacPrepare(stmt, sql, -2) != 0 ||
        qacBindParameter(stmt, 1, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, first->str, static_cast<QacInt32>(first->len + 1),
                         LDR_NAME_BUF_SIZE, nullptr) != 0 ||
        qacBindParameter(stmt, 2, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, second->str,
                         static_cast<QacInt32>(second->len + 1), LDR_NAME_BUF_SIZE, nullptr) != 0 ||
        qacExecute(stmt) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// Runs a query whose first column is a number. The count is zeroed beforehand and the fetched row
// number is not tested, so a query returning no row succeeds with 0.
CodResult ldrQueryGetCount(QacHandle stmt, const CodChar* sql, CodInt32* count)
{
    QacUint32 rows = 0;
    *count = 0;
    if (qacDirectExecute(stmt, sql, -2) != 0 ||
        qacBindColumn(stmt, 0, QAC_SQLT_INTEGER, count, sizeof(*count), nullptr) != 0 || qacFetch(stmt, &rows) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// Sets isPartVirtualCol when at least one partition key column has a COLUMN_ID above 20000. It
// reuses stmt, so a caller must be done with any earlier result on it.
CodResult ldrCheckPartTableVirtualCol(QacHandle stmt, LdrTableInfo* info)
{
    // The names travel as parameters: a quoted name holding a quote cannot change the statement.
    static const CodChar kSql[] =
        "SELECT COUNT(*) FROM ALL_PART_KEY_COLUMNS AP JOIN  ALL_TAB_COLS  AT ON AP.NAME = AT.TABLE_NAME AND "
        "AP.COLUMN_NAME = AT.COLUMN_NAME AND AP.OWNER = AT.OWNER WHERE AP.NAME = :1 AND AP.OWNER = :2  AND "
        "AT.COLUMN_ID > 20000";
    CodInt32 count = 0;
    QacUint32 rows = 0;
    // This query takes the table name first and the owner second, the reverse of the one in
    // ldrSetTableInfo.
    if (ldrExecuteWithNames(stmt, kSql, &info->tableName, &info->userName) != 0) {
        return -1;
    }
    if (qacBindColumn(stmt, 0, QAC_SQLT_INTEGER, &count, sizeof(count), nullptr) != 0 || qacFetch(stmt, &rows) != 0) {
        guardErrorCode();
        return -1;
    }
    info->isPartVirtualCol = rows > 0 && count != 0;
    return 0;
}

// Only prepares the SELECT, without executing it: the count comes from the statement's result
// description. The handle must stay on this statement until setColumns has read the columns.
CodResult ldrGetColCnt(QacHandle stmt, const CodText* userTable, CodUint32* colCnt)
{
    static const CodChar kHead[] = "SELECT * FROM ";
    static const CodChar kTail[] = " WHERE 1 = 2";
    CodChar sql[LDR_SQL_BUF_SIZE];
    // sizeof(kTail) includes the NUL, so the sum is the full space needed. A 9-byte name needs 14
    // + 9 + 13 = 36 bytes. Passing this test means snprintf cannot cut the text.
    if (sizeof(kHead) - 1 + userTable->len + sizeof(kTail) > sizeof(sql)) {
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        return -1;
    }
    int len = snprintf(sql, sizeof(sql), "%s%.*s%s", kHead, static_cast<int>(userTable->len), userTable->str, kTail);
    CodInt16 count = 0;
    if (qacPrepare(stmt, sql, len) != 0 || qacNumResultCols(stmt, &count) != 0) {
        guardErrorCode();
        return -1;
    }
    *colCnt = static_cast<CodUint32>(count);
    return 0;
}

// Walks the control text's columns in order, linking each to its table column and giving it an
// input field and a parameter count. For a plain column, a filler, a function with two bind
// arguments, a LOBFILE column and another plain one, the fields start at 1, 2, 3, none and 5, and
// the parameter counts are 1, 0, 2, 1 and 1.
CodResult ldrSetColumnBinds(LdrTableInfo* info, MemAllocator* ma)
{
    LoadTableDef* table = info->loadTable;
    // Fields are numbered from 1, which leaves 0 in csvOffset to mean that no field is set.
    CodUint16 field = 1;
    for (CodUint32 i = 0; i < table->columnDefs->count; i++) {
        auto* def = static_cast<LoadColumnDef*>(objArrayGet(table->columnDefs, i));
        // A filler uses up an input field but is never looked up in the table, so its name need
        // not exist there.
        if (def->lobFmt == LOAD_FILLER) {
            def->csvOffset = field++;
            def->bindParamCnt = 0;
            continue;
        }
        LdrColumn* col = findColumn(info, &def->name);
        if (col == nullptr) {
            COD_LOG(COD_LOG_LEVEL_ERROR, ERR_OXS_INVALID_IDENTIFIER, "[CONTROLLER] can not find column %s in table desc",
                    def->name.value.str);
            COD_RAISE(ERR_OXS_INVALID_IDENTIFIER, "invalid identifier %s", def->name.value.str);
            return -1;
        }
        if (checkType(col) != 0) {
            return -1;
        }
        def->ref = col;
        def->dataType = col->attr.type;
        if (def->lobFmt == LOAD_LLS || def->lobFmt == LOAD_LOBFILE) {
            if (checkLobColumn(def, col, table) != 0) {
                return -1;
            }
            // The column takes a parameter but no input field, so field does not advance. A
            // LOAD_LLS column goes on below and takes its field like any other.
            if (def->lobFmt == LOAD_LOBFILE) {
                def->bindParamCnt = 1;
                continue;
            }
        }
        if (def->func == nullptr) {
            def->csvOffset = field++;
            def->bindParamCnt = 1;
            continue;
        }
        def->bindParamCnt = bindArgCount(def->func);
        // A csvOffset that is already set is kept; otherwise the function starts at the next free
        // field. A function without bind arguments takes neither field nor parameter.
        if (def->bindParamCnt > 0 && def->csvOffset == 0) {
            def->csvOffset = field;
        }
        field = static_cast<CodUint16>(field + def->bindParamCnt);
    }
    // Must follow the loop, since the callback reads the ref links set there, and must precede the
    // total below, which reads the map.
    if (loadSetColMap(table, info->colCnt, ma, ldrGetKnlColId) != 0) {
        guardErrorCode();
        return -1;
    }
    info->bindParamCnt = ldrColIndexToBindIndex(info->colCnt, table);
    return 0;
}

// Entry point that fills info for the first table of the control text. On failure it returns at
// once, with info partly filled.
CodResult ldrSetTableInfo(QacHandle stmt, ZorLdrCtx* ctx, MemAllocator* ma, CodUint16 charset, LdrTableInfo* info)
{
    static const CodChar kKindSql[] =
        "SELECT DECODE(TEMPORARY, 'Y', 1, 0), DECODE(LOGGING, 'Y', 1, 0), DECODE(DUPLICATED, 'Y', 1, 0), "
        "DECODE(PARTITIONED, 'Y', 1, 0) FROM ALL_TABLES WHERE OWNER = :1 AND TABLE_NAME = :2";
    info->loadTable = static_cast<LoadTableDef*>(objArrayGet(ctx->context->tableDefs, 0));
    if (ldrSetTableNames(info->loadTable, &ctx->params.user, charset, ma, info) != 0) {
        return -1;
    }
    CodInt32 kind[4] = {0, 0, 0, 0};
    QacUint32 rows = 0;
    // The processed names are used here because the catalog views are compared by exact value.
    if (ldrExecuteWithNames(stmt, kKindSql, &info->userName, &info->tableName) != 0) {
        return -1;
    }
    for (QacUint16 i = 0; i < 4; i++) {
        if (qacBindColumn(stmt, i, QAC_SQLT_INTEGER, &kind[i], sizeof(kind[i]), nullptr) != 0) {
            guardErrorCode();
            return -1;
        }
    }
    if (qacFetch(stmt, &rows) != 0) {
        guardErrorCode();
        return -1;
    }
    // No row in ALL_TABLES is taken to mean a view. The other kind flags are then not written and
    // keep the values the caller passed in.
    if (rows == 0) {
        info->isView = COD_TRUE;
    } else {
        info->isTempTable = kind[0] == 1;
        info->isLogTable = kind[1] == 1;
        info->isDupTable = kind[2] == 1;
        info->isPartTable = kind[3] == 1;
        // The kind values are already in local variables, so the statement can be reused for this
        // second query, which is made only for partitioned tables.
        if (info->isPartTable && ldrCheckPartTableVirtualCol(stmt, info) != 0) {
            return -1;
        }
    }
    // The two calls must stay next to each other: setColumns reads the description that
    // ldrGetColCnt has just prepared and allocates by the count it returned.
    if (ldrGetColCnt(stmt, &info->userTable, &info->colCnt) != 0 || setColumns(stmt, ma, info) != 0) {
        return -1;
    }
    return ldrSetColumnBinds(info, ma);
}
