/*
 * ldr_table.h
 *    The target table as the server describes it, tied to the control text's column list: which
 *    CSV field feeds which bind parameter, how many parameters a row has, which types can be
 *    loaded.
 */
#ifndef LDR_TABLE_H
#define LDR_TABLE_H

#include "oxi_types.h"
#include "loader/oxi_loader.h"
#include "memory/oxi_allocator.h"
#include "number/oxi_number_data.h"
#include "variant/var_defs.h"
#include "qacli.h"

COD_EXTERN_C_BEGIN

#define LDR_NAME_BUF_SIZE 68       /* a name and its NUL */
#define LDR_USER_TABLE_BUF_SIZE 136
#define LDR_SQL_BUF_SIZE 512
#define LDR_TYPE_RECORD 247

typedef struct StLdrColumn {
    CodChar name[LDR_NAME_BUF_SIZE];
    CodChar udtName[LDR_NAME_BUF_SIZE]; /* the column's user-defined type */
    CodUint8 nameLen;
    CodUint8 udtNameLen;
    ColumnAttr attr;
} LdrColumn;

typedef struct StLdrTableInfo {
    CodBool isDupTable;
    CodBool isTempTable;
    CodBool isLogTable;
    CodBool isPartTable;
    CodBool isPartVirtualCol;
    CodBool isView;            /* not in ALL_TABLES */
    CodUint32 colCnt;
    CodUint32 bindParamCnt;    /* bind parameters of one row */
    CodUint16* knlLobIds;      /* table column indexes of the outline LOB columns */
    CodText userTable;         /* owner.table as written: the form used in SQL */
    CodText userName;          /* processed (quotes dropped or upper-cased) */
    CodText tableName;
    LdrColumn* columns;        /* colCnt, in table order */
    LoadTableDef* loadTable;   /* the control text's first table clause */
} LdrTableInfo;

typedef struct StLdrColFuncParam {
    const CodChar* funcName;
    const CodChar* aliasName;
    CodUint32 minParamCnt;
    CodUint32 maxParamCnt;
} LdrColFuncParam;

extern const CodBool gLoadSupportType[__DTYPE_COUNT__];
extern const LdrColFuncParam gSupportFunc[1];

struct StZorLdrCtx;

/* Reads the table's kind and columns over stmt and fills the column definitions' bind layout. */
CodResult ldrSetTableInfo(QacHandle stmt, struct StZorLdrCtx* ctx, MemAllocator* ma, CodUint16 charset,
                          LdrTableInfo* info);
/* Steps of ldrSetTableInfo, each usable on its own. */
CodResult ldrSetTableNames(const LoadTableDef* table, const CodText* loginUser, CodUint16 charset, MemAllocator* ma,
                           LdrTableInfo* info);
CodResult ldrGetColCnt(QacHandle stmt, const CodText* userTable, CodUint32* colCnt);
CodResult ldrCheckPartTableVirtualCol(QacHandle stmt, LdrTableInfo* info);
/* Prepares sql and runs it with two names bound as :1 and :2 (each ended by its NUL). */
CodResult ldrExecuteWithNames(QacHandle stmt, const CodChar* sql, const CodText* first, const CodText* second);
CodResult ldrQueryGetCount(QacHandle stmt, const CodChar* sql, CodInt32* count);
/* Ties the definitions of info->loadTable to info->columns and counts the row's parameters. */
CodResult ldrSetColumnBinds(LdrTableInfo* info, MemAllocator* ma);
/* The table column a definition loads (its ref's id). */
CodUint32 ldrGetKnlColId(LoadColumnDef* column);
/* Bind position of a table column in BASIC mode, and in BATCH mode (one parameter per column). */
CodUint32 ldrColIndexToBindIndex(CodUint32 colIndex, LoadTableDef* table);
CodUint32 ldrBatchColIdToBindId(CodUint32 colIndex, LoadTableDef* table);

COD_EXTERN_C_END

#endif /* LDR_TABLE_H */
