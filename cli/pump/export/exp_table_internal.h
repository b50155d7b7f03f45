/*
 * exp_table_internal.h
 *    The table record: the fetched table, its column list, comments and rows, the tables mode
 *    sequence, and the view statement that shares the column and comment writers.
 */
#ifndef EXP_TABLE_INTERNAL_H
#define EXP_TABLE_INTERNAL_H

#include "exp_object_internal.h"

COD_EXTERN_C_BEGIN

/* One row of a table query; hasLobCol, hasUdtCol and isEncrypted are set by the column writer. */
typedef struct StExpTableDesc {
    CodChar owner[DUMP_NAME_SIZE];
    CodChar name[DUMP_NAME_SIZE];
    CodChar space[DUMP_NAME_SIZE];
    CodChar tableType[9];
    CodChar columComp[13];
    CodChar columCompLevel[7];
    CodChar encrypting[18];
    CodInt32 iniTrans;
    CodInt32 maxTrans;
    CodInt32 pctFree;
    CodInt32 partitioned;
    CodInt32 sharded;
    CodInt32 noLogging;
    CodInt32 segDeferred;
    CodInt32 duplicated;
    CodInt64 blocks;
    CodInt64 mcolTTL; /* seconds, -1 for none */
    CodInt32 isGtt;
    CodInt32 preserveRows;
    CodBool hasLobCol;
    CodBool hasUdtCol;
    CodBool isEncrypted;
    CodInt32 mcolEnable;
    CodInt32 transform;
    CodInt32 compact;
    CodInt32 buildAc;
    CodInt32 degree;
} ExpTableDesc;

/* The column definitions of the table, without the surrounding parentheses. */
CodResult exportTableColumns(ExpContext* ctx, ExpTableDesc* table);
/* One COMMENT ON TABLE statement per comment of the table or view. */
CodResult doExportComments(ExpContext* ctx, const CodChar* owner, const CodChar* name, CodBool isView);
/* One COMMENT ON COLUMN statement per commented column. */
CodResult doExportColComments(ExpContext* ctx, const CodChar* owner, const CodChar* name);
/* The view's column list "(...)"; nothing when the view has no column rows. */
CodResult exportViewColumns(ExpContext* ctx, ExpObject* view, const CodChar* owner);
/* The column comments of a view, then its own comment. */
CodResult exportCommentsOfView(ExpContext* ctx, ExpObject* view, const CodChar* owner);
/* The CREATE FORCE VIEW record; no text row writes nothing. */
CodResult exportView(ExpContext* ctx, ExpObject* view, CodBool* written);

/* Bytes the row buffers hold for a column of the described size and type. */
CodUint32 getColumnBindSize(CodUint32 size, CodUint8 type);
/* Row buffers with a bind buffer of bindSize bytes; 101 when they cannot be allocated. */
CodResult createRowAssist(ExpRowAssist* assist, CodUint32 bindSize);
void destroyRowAssist(ExpRowAssist* assist);
/* Binds the prepared row query on hStmt2, writes the descriptors, every row and the end byte. */
CodResult doExportTableRows(ExpContext* ctx, ExpTableDesc* table, CodInt16 count);
/* Shows the current error as a warning about the table, marks the export and drops the error. */
void expHandleWarnErrWithTab(ExpContext* ctx, const ExpTableDesc* table);
/*
 * Reads the next piece of a character large object into the row buffer (*bytes 0 at its end);
 * a piece holding a NUL byte fails with 3 naming what: the dump ends a text at its zero byte.
 */
CodResult expReadTextPiece(ExpContext* ctx, QacLobLocator* locator, CodUint64* bytes, const CodChar* what);
/* Appends a large object's content unchanged. */
CodResult exportLobString(ExpContext* ctx, QacLobLocator* locator);
/* 4008 naming the object when the statement text written since start is more than the import reads back. */
CodResult expCheckStatementSize(ExpContext* ctx, CodInt64 start, const CodChar* name);
/* Appends a character large object's content with its single quotes doubled. */
CodResult exportSqlMapLobCol(ExpContext* ctx, QacLobLocator* locator);

/* The tag-7 record of the tablespaces; fills the object manager's tablespace set. */
CodResult exportTablespaces(ExpContext* ctx);
/* One table record per row of sql (the 24 table columns) run on hStmt1. */
CodResult doExportTables(ExpContext* ctx, const CodChar* sql);
/* The tables mode: the tables of QAC_EXP_TABLES with their constraints and indexes. */
CodResult exportWithTables(ExpContext* ctx);

/* The partition piece: byte 10, the partitioning, every partition, the zero byte. */
CodResult exportTablePartDef(ExpContext* ctx, const ExpTableDesc* table);
/* The NESTED TABLE clauses of the table, recursing into nested tables. */
CodResult exportTableNestClause(ExpContext* ctx, const CodChar* owner, const CodChar* table);

/* " ENABLE" or " DISABLE", then " VALIDATE" or " NOVALIDATE". */
CodResult exportConstraintStates(ExpContext* ctx, const CodChar* status, const CodChar* validated);
/* "(" the constraint's quoted columns separated by "," ")" (on hStmt2). */
CodResult exportConsColumns(ExpContext* ctx, const CodChar* owner, const CodChar* consName);
/* One tag-8 record per row of sql that is not a constraint's index. */
CodResult doExportIndexes(ExpContext* ctx, const CodChar* sql);
/* One tag-9 record per check or unique constraint row of sql. */
CodResult doExportTableConstraints(ExpContext* ctx, const CodChar* sql);
CodResult doExportPrimaryKeys(ExpContext* ctx, const CodChar* sql);
CodResult doExportForeignKeys(ExpContext* ctx, const CodChar* sql);
/* One tag-12 record per sequence row of sql. */
CodResult doExportSequences(ExpContext* ctx, const CodChar* sql);
/* One tag-12 record per synonym row, or tag 26 with the export mode for type dependencies. */
CodResult doExportSynonyms(ExpContext* ctx, const CodChar* sql, CodBool typeDependencies);
/* One tag-30 record per database link row of sql. */
CodResult doExportDblinks(ExpContext* ctx, const CodChar* sql);
/* The create_job call of a scheduler job; a job of a materialized view writes nothing. */
CodResult doExportJob(ExpContext* ctx, ExpObject* job, CodBool* written);
/* The CREATE MATERIALIZED VIEW record; no row writes nothing. */
CodResult doExportMView(ExpContext* ctx, ExpObject* view, CodBool* written);
/* One tag-17 record per privilege on the object, in grant order. */
CodResult exportObjectObjPrivs(ExpContext* ctx, ExpObject* object, const CodChar* typeText);
/* The object pass: every listed object in dependency order, a view with its grants and comments. */
CodResult expExportObjectPass(ExpContext* ctx);
/* The users mode: the objects of QAC_EXP_OWNER's users, or of the login user. */
CodResult exportUsers(ExpContext* ctx);

/* One tag-29 record per access constraint row of sql. */
CodResult doExportAcs(ExpContext* ctx, const CodChar* sql);

COD_EXTERN_C_END

#endif /* EXP_TABLE_INTERNAL_H */
