/*
 * qlk_seq.cpp
 *    Sequence look-ups through a database link: whether a remote sequence exists, and what a
 *    synonym of that name stands for. The names come from a user's SQL and go to the remote
 *    database inside SQL text, so their quotes are doubled.
 */
#include <string.h>

#include <string>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "variant/var_attach.h"
#include "variant/var_convert.h"
#include "variant/var_defs.h"
#include "qlk_internal.h"

void memDummyFree(CodPointer owner, CodPointer ptr)
{
    (void)owner;
    (void)ptr;
}

static void qlkAppendQuoted(std::string& sql, const CodText* name)
{
    for (CodUint32 i = 0; i < name->len; i++) {
        sql += name->str[i];
        if (name->str[i] == '\'') {
            sql += '\'';
        }
    }
}

/* A query of columnCount columns over the sequence's link, run to its first reply. */
typedef struct StQlkSeqQuery {
    QlkTable table;
    QlkCursor cursor;
} QlkSeqQuery;

static CodResult qlkRunSeqQuery(QlkDescriber* dscr, const QlkSequence* sequence, const std::string& sql,
                                CodUint16 columnCount, CodPointer handler, QlkSeqQuery* q)
{
    QxtEnv* env = dscr->hEnv;
    if (sql.size() >= QLK_SQL_MAX_LEN) {
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        return -1;
    }
    memset(q, 0, sizeof(*q));
    q->table.linkKey = sequence->linkKey;
    q->table.serverAge = sequence->serverAge;
    q->table.columnCount = columnCount;
    if (qlkOpenCursor(env, sequence->sid, &q->table, &q->cursor) != 0) {
        return -1;
    }
    MemAllocator alloc = {dscr->mem.owner, dscr->mem.alloc, memDummyFree};
    QlkExecInfo info = {0, 0, (CodUint32)sql.size()};
    CodText text = {const_cast<CodChar*>(sql.data()), (CodUint32)sql.size(), 0};
    if (qlkInitCursorWithWholeColumn(&alloc, &q->cursor) != 0 ||
        qlkExecQueryBegin(q->cursor.dataSet, &info, columnCount) != 0 || qlkConfirmSql(&q->cursor, &text) != 0 ||
        qlkExecSeqEnd(env, &q->cursor, handler) != 0) {
        qlkCloseCursor(env, &q->cursor, handler);
        return -1;
    }
    return 0;
}

/* The count of the first row, NULL read as 0, attached as the driver's number type. */
static CodResult qlkProcessDscrSeq(QxtEnv* env, QlkSeqQuery* q, const QlkSequence* sequence, const VariantEnv* varEnv,
                                   CodPointer handler, CodBool* isFound)
{
    *isFound = COD_FALSE;
    if (qlkFetch(env, &q->cursor, handler) != 0) {
        return -1;
    }
    if (q->cursor.isEof) {
        return 0;
    }
    CodBytes bytes;
    CodBool isNull;
    if (qlkGetColumnValue(&q->cursor, 0, &bytes, &isNull) != 0) {
        return -1;
    }
    if (isNull) {
        return 0;
    }
    DataType type = sequence->dbType == DRIVER_ORACLE ? DTYPE_NUMBER : DTYPE_BIGINT;
    VarAttach attach = reinterpret_cast<VarAttach>(gAttachArray.procs[type]);
    Variant count;
    Variant asBig;
    memset(&count, 0, sizeof(count));
    count.type = (CodUint8)type;
    if (attach == NULL || attach(&bytes, &count) != 0 || varConvert(varEnv, &count, &asBig, DTYPE_BIGINT) != 0) {
        guardErrorCode();
        return -1;
    }
    *isFound = !asBig.isNull && asBig.vInt64 == 1 ? COD_TRUE : COD_FALSE;
    return 0;
}

CodResult qlkDescribeSeq(QlkDescriber* dscr, QlkSequence* sequence, CodPointer handler, const VariantEnv* varEnv,
                         CodBool* isFound)
{
    std::string sql = "SELECT COUNT(*) FROM ALL_SEQUENCES WHERE SEQUENCE_NAME='";
    qlkAppendQuoted(sql, &sequence->name);
    sql += "' AND SEQUENCE_OWNER='";
    qlkAppendQuoted(sql, &sequence->user);
    sql += "'";
    QlkSeqQuery q;
    if (qlkRunSeqQuery(dscr, sequence, sql, 1, handler, &q) != 0) {
        return -1;
    }
    CodResult rc = qlkProcessDscrSeq(dscr->hEnv, &q, sequence, varEnv, handler, isFound);
    qlkCloseCursor(dscr->hEnv, &q.cursor, handler);
    return rc;
}

/* Columns of a synonym row: OWNER, TABLE_OWNER, TABLE_NAME, DB_LINK. */
#define QLK_SYN_COLUMNS 4U

/* Takes the user's own synonym when there is one, else the PUBLIC one. */
static CodResult qlkProcessDscrSeqSyn(QlkDescriber* dscr, QlkSeqQuery* q, QlkSequence* sequence, CodPointer handler,
                                      CodBool* isFound)
{
    QxtEnv* env = dscr->hEnv;
    *isFound = COD_FALSE;
    /* Copied at once: a later fetch may move the rows in the data set. */
    std::string chosen[QLK_SYN_COLUMNS];
    CodBool chosenNull[QLK_SYN_COLUMNS] = {COD_FALSE, COD_FALSE, COD_FALSE, COD_FALSE};
    for (;;) {
        if (qlkFetch(env, &q->cursor, handler) != 0) {
            return -1;
        }
        if (q->cursor.isEof) {
            break;
        }
        CodBytes row[QLK_SYN_COLUMNS];
        CodBool isNull[QLK_SYN_COLUMNS];
        for (CodUint32 i = 0; i < QLK_SYN_COLUMNS; i++) {
            if (qlkGetColumnValue(&q->cursor, i, &row[i], &isNull[i]) != 0) {
                return -1;
            }
        }
        CodBool isPublic = !isNull[0] && row[0].size == 6 && memcmp(row[0].data, "PUBLIC", 6) == 0;
        if (!*isFound || !isPublic) {
            for (CodUint32 i = 0; i < QLK_SYN_COLUMNS; i++) {
                chosen[i].assign(isNull[i] ? "" : reinterpret_cast<const char*>(row[i].data), isNull[i] ? 0 : row[i].size);
                chosenNull[i] = isNull[i];
            }
            *isFound = COD_TRUE;
        }
        if (!isPublic) {
            break;
        }
    }
    if (!*isFound) {
        return 0;
    }
    CodText user = {chosen[1].data(), (CodUint32)chosen[1].size(), 0};
    CodText name = {chosen[2].data(), (CodUint32)chosen[2].size(), 0};
    CodText link = {chosen[3].data(), (CodUint32)chosen[3].size(), 0};
    if (qlkCopyText(dscr, &user, &sequence->user) != 0 || qlkCopyText(dscr, &name, &sequence->name) != 0) {
        return -1;
    }
    sequence->hasRemoteLink = chosenNull[3] ? COD_FALSE : COD_TRUE;
    if (!chosenNull[3] && qlkCopyText(dscr, &link, &sequence->remoteLink) != 0) {
        return -1;
    }
    return 0;
}

CodResult qlkDescribeSeqAsSyn(QlkDescriber* dscr, QlkSequence* sequence, CodPointer handler, const VariantEnv* varEnv,
                              CodBool* isFound)
{
    (void)varEnv;
    std::string sql = "SELECT OWNER, TABLE_OWNER, TABLE_NAME, DB_LINK FROM ALL_SYNONYMS WHERE SYNONYM_NAME='";
    qlkAppendQuoted(sql, &sequence->name);
    sql += "' AND (OWNER = 'PUBLIC' OR OWNER = '";
    qlkAppendQuoted(sql, &sequence->user);
    sql += "')";
    QlkSeqQuery q;
    if (qlkRunSeqQuery(dscr, sequence, sql, QLK_SYN_COLUMNS, handler, &q) != 0) {
        return -1;
    }
    CodResult rc = qlkProcessDscrSeqSyn(dscr, &q, sequence, handler, isFound);
    qlkCloseCursor(dscr->hEnv, &q.cursor, handler);
    return rc;
}
