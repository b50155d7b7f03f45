/*
 * qlk_seq.cpp
 *    Sequence look-ups through a database link: whether a remote sequence exists, and what a
 *    synonym of that name stands for. The names come from a user's SQL and go to the remote
 *    database inside SQL text, so they are escaped as that database reads a literal.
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

/*
 * The name as the inside of a quoted literal of the remote database: quotes doubled, and for a
 * MySQL database backslashes too, since there a backslash would escape the closing quote.
 */
static void qlkAppendQuoted(std::string& sql, const CodText* name, CodUint8 dbType)
{
    for (CodUint32 i = 0; i < name->len; i++) {
        sql += name->str[i];
        if (name->str[i] == '\'' || (name->str[i] == '\\' && dbType == DRIVER_MYSQL)) {
            sql += name->str[i];
        }
    }
}

/* A query of columns typed as given over the sequence's link, run to its first reply. */
static CodResult qlkRunSeqQuery(QlkDescriber* dscr, const QlkSequence* sequence, const std::string& sql,
                                const DataType* types, CodUint16 columnCount, CodPointer handler, QlkSeqQuery* q)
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
    q->table.columns = q->columns;
    for (CodUint16 i = 0; i < columnCount; i++) {
        q->columns[i].attr.type = (CodUint8)types[i];
        q->columns[i].attr.id = i;
    }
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

/* A column of the current row attached as its column type; the value aliases the data set. */
static CodResult qlkSeqColumn(QlkSeqQuery* q, CodUint32 id, Variant* value)
{
    CodUint8 type = q->table.columns[id].attr.type;
    if (type >= __DTYPE_COUNT__) {
        return qlkInternalError(__FILE__, __LINE__, "unexpected datatype");
    }
    CodBytes bytes;
    CodBool isNull;
    if (qlkGetColumnValue(&q->cursor, id, &bytes, &isNull) != 0) {
        return -1;
    }
    memset(value, 0, sizeof(*value));
    value->type = type;
    value->isNull = isNull;
    if (isNull) {
        return 0;
    }
    VarAttach attach = reinterpret_cast<VarAttach>(gAttachArray.procs[type]);
    if (attach == NULL) {
        return qlkInternalError(__FILE__, __LINE__, "unexpected datatype");
    }
    if (attach(&bytes, value) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

/* The count of the first row, NULL read as 0, attached as the driver's number type. */
static CodResult qlkProcessDscrSeq(QxtEnv* env, QlkSeqQuery* q, const VariantEnv* varEnv, CodPointer handler,
                                   CodBool* isFound)
{
    *isFound = COD_FALSE;
    if (qlkFetch(env, &q->cursor, handler) != 0) {
        return -1;
    }
    if (q->cursor.isEof) {
        return 0;
    }
    Variant count;
    Variant asBig;
    if (qlkSeqColumn(q, 0, &count) != 0) {
        return -1;
    }
    if (count.isNull) {
        return 0;
    }
    if (varConvert(varEnv, &count, &asBig, DTYPE_BIGINT) != 0) {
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
    qlkAppendQuoted(sql, &sequence->name, sequence->dbType);
    sql += "' AND SEQUENCE_OWNER='";
    qlkAppendQuoted(sql, &sequence->user, sequence->dbType);
    sql += "'";
    DataType type = sequence->dbType == DRIVER_ORACLE ? DTYPE_NUMBER : DTYPE_BIGINT;
    QlkSeqQuery q;
    if (qlkRunSeqQuery(dscr, sequence, sql, &type, 1, handler, &q) != 0) {
        return -1;
    }
    CodResult rc = qlkProcessDscrSeq(dscr->hEnv, &q, varEnv, handler, isFound);
    qlkCloseCursor(dscr->hEnv, &q.cursor, handler);
    return rc;
}

static CodBool qlkIsPublicOwner(const Variant* owner)
{
    return !owner->isNull && owner->vText.len == 6 && memcmp(owner->vText.str, "PUBLIC", 6) == 0 ? COD_TRUE
                                                                                                 : COD_FALSE;
}

CodResult qlkProcessDscrSeqSyn(QlkDescriber* dscr, QlkSeqQuery* q, QlkSequence* sequence, CodPointer handler,
                               CodBool* isFound)
{
    QxtEnv* env = dscr->hEnv;
    QlkCursor* cursor = &q->cursor;
    *isFound = COD_FALSE;
    if (qlkFetch(env, cursor, handler) != 0) {
        return -1;
    }
    if (cursor->isEof) {
        return 0;
    }
    Variant row[QLK_SYN_COLUMNS];
    for (CodUint32 i = 0; i < QLK_SYN_COLUMNS; i++) {
        if (qlkSeqColumn(q, i, &row[i]) != 0) {
            return -1;
        }
    }
    /* Only a row already in the data set counts: no further reply is asked for. */
    CodUint32 rowItems = cursor->attr->projColumnCount;
    if (!qlkIsPublicOwner(&row[0]) && cursor->dataSet->leftDataItems >= rowItems) {
        if (qlkFetch(env, cursor, handler) != 0) {
            return -1;
        }
        for (CodUint32 i = 0; i < QLK_SYN_COLUMNS; i++) {
            if (qlkSeqColumn(q, i, &row[i]) != 0) {
                return -1;
            }
        }
    }
    *isFound = COD_TRUE;
    CodText none = {NULL, 0, 0};
    if (qlkCopyText(dscr, row[1].isNull ? &none : &row[1].vText, &sequence->user) != 0 ||
        qlkCopyText(dscr, row[2].isNull ? &none : &row[2].vText, &sequence->name) != 0) {
        return -1;
    }
    sequence->hasRemoteLink = row[3].isNull ? COD_FALSE : COD_TRUE;
    if (!row[3].isNull && qlkCopyText(dscr, &row[3].vText, &sequence->remoteLink) != 0) {
        return -1;
    }
    return 0;
}

CodResult qlkDescribeSeqAsSyn(QlkDescriber* dscr, QlkSequence* sequence, CodPointer handler, const VariantEnv* varEnv,
                              CodBool* isFound)
{
    (void)varEnv;
    std::string sql = "SELECT OWNER, TABLE_OWNER, TABLE_NAME, DB_LINK FROM ALL_SYNONYMS WHERE SYNONYM_NAME='";
    qlkAppendQuoted(sql, &sequence->name, sequence->dbType);
    sql += "' AND (OWNER = 'PUBLIC' OR OWNER = '";
    qlkAppendQuoted(sql, &sequence->user, sequence->dbType);
    sql += "')";
    const DataType types[QLK_SYN_COLUMNS] = {DTYPE_VARCHAR, DTYPE_VARCHAR, DTYPE_VARCHAR, DTYPE_VARCHAR};
    QlkSeqQuery q;
    if (qlkRunSeqQuery(dscr, sequence, sql, types, QLK_SYN_COLUMNS, handler, &q) != 0) {
        return -1;
    }
    CodResult rc = qlkProcessDscrSeqSyn(dscr, &q, sequence, handler, isFound);
    qlkCloseCursor(dscr->hEnv, &q.cursor, handler);
    return rc;
}
