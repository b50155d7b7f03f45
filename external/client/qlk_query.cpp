/*
 * qlk_query.cpp
 *    Database-link descriptions and queries: remote tables and functions described into the
 *    describer's memory, and cursors whose rows arrive in their data set, a row possibly split
 *    between two replies. Every length in the rows is checked against the bytes that arrived.
 */
#include <string.h>
#include <strings.h>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "qlk_internal.h"
#include "qxt_host_internal.h"

static CodResult qlkProtocolError(const CodChar* what)
{
    COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", what);
    return -1;
}

static CodResult qlkAlloc(QlkDescriber* dscr, CodUint64 size, CodPointer* out)
{
    if (size > 0xFFFFFFFFull || dscr->mem.alloc(dscr->mem.owner, (CodUint32)(size == 0 ? 1 : size), out) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult qlkCopyText(QlkDescriber* dscr, const CodText* src, CodText* dst)
{
    CodPointer p;
    if (qlkAlloc(dscr, (CodUint64)src->len + 1, &p) != 0) {
        return -1;
    }
    if (src->len > 0) {
        memcpy(p, src->str, src->len);
    }
    static_cast<CodChar*>(p)[src->len] = '\0';
    dst->str = static_cast<CodChar*>(p);
    dst->len = src->len;
    dst->aux = 0;
    return 0;
}

CodResult qlkAllocTable(QlkDescriber* dscr, const CodText* name, const CodText* alias, QlkTable** table)
{
    CodPointer p;
    if (qlkAlloc(dscr, sizeof(QlkTable), &p) != 0) {
        return -1;
    }
    QlkTable* t = static_cast<QlkTable*>(p);
    memset(t, 0, sizeof(*t));
    CodText none = {NULL, 0, 0};
    if (qlkCopyText(dscr, name, &t->name) != 0 || qlkCopyText(dscr, alias == NULL ? &none : alias, &t->alias) != 0) {
        return -1;
    }
    *table = t;
    return 0;
}

/* Exact byte order of names, shorter first on a common prefix. */
static int qlkCompareNames(const CodText* a, const CodText* b)
{
    CodUint32 n = a->len < b->len ? a->len : b->len;
    int c = n == 0 ? 0 : memcmp(a->str, b->str, n);
    if (c != 0) {
        return c;
    }
    return a->len < b->len ? -1 : (a->len > b->len ? 1 : 0);
}

/* Where name belongs among the first count slots. */
static CodUint32 qlkSlotSearch(const QlkTable* table, CodUint32 count, const CodText* name, CodBool* found)
{
    CodUint32 lo = 0;
    CodUint32 hi = count;
    *found = COD_FALSE;
    while (lo < hi) {
        CodUint32 mid = lo + (hi - lo) / 2;
        int c = qlkCompareNames(&table->columns[table->slots[mid]].name, name);
        if (c == 0) {
            *found = COD_TRUE;
            return mid;
        }
        if (c < 0) {
            lo = mid + 1;
        } else {
            hi = mid;
        }
    }
    return lo;
}

static CodUint32 qlkStmtXid(const QxtEnv* env, CodUint32 sid)
{
    return qxtProfileGetXid(&env->profile, sid);
}

CodResult qlkDescribeTable2(QlkDescriber* dscr, QlkTable* table, CodPointer handler)
{
    QxtEnv* env = dscr->hEnv;
    QxtConn* conn;
    if (qxtGetConn(env, dscr->sid, QLK_CURSOR_CONN_TIMEOUT_MS, &conn) != 0) {
        return -1;
    }
    CsPacket* req = qxtGetSendPacket(conn);
    QlkStmtReqHead head;
    memset(&head, 0, sizeof(head));
    head.linkKey = table->linkKey.value;
    head.xid = qlkStmtXid(env, dscr->sid);
    head.connId = QLK_NEW_ID;
    head.stmtId = QLK_NEW_ID;
    head.type = QLK_STMT_REQ_DESR;
    head.isDstbMode = dscr->isDstbMode ? 1 : 0;
    head.hasRemoteXact = qxtProfileGetXact(&env->profile, dscr->sid) ? 1 : 0;
    qxtBeginRequest(req);
    CodResult rc = qlkPutStmtReqHead(req, &head) == 0 && qxtPutText2(req, &table->name) == 0 ? 0 : -1;
    if (rc == 0) {
        qxtEndRequest(req, DBLINK_CMD_DESCRIBE2);
        rc = qxtCall(handler, conn, 0);
    }
    CsPacket* ack = qxtGetRecvPacket(conn);
    CodUint32 total = 0;
    QlkStmtAckHead ackHead;
    if (rc == 0) {
        rc = qlkGetStmtAckHead(ack, &ackHead);
    }
    if (rc == 0) {
        /* The transaction the module names is in force whether or not the description is usable. */
        qxtProfileSetXid(&env->profile, dscr->sid, ackHead.xid);
        /* The count is read again by the decoder; here it only sizes the columns. */
        CodUint32 at = CS_PACKET_HEAD_SIZE + sizeof(QlkStmtAckHead);
        if (ack->head->size < at + 4) {
            rc = qlkProtocolError("reading bytes exceed the packet actual size");
        } else {
            memcpy(&total, ack->buf + at, 4);
            total = ack->diffEndian ? csReverseInt32(total) : total;
            if (total == 0 || total > QLK_MAX_COLUMNS) {
                rc = qlkProtocolError("invalid table description");
            }
        }
    }
    CodPointer cols = NULL;
    CodPointer slots = NULL;
    CodUint32 count = 0;
    if (rc == 0) {
        rc = qlkAlloc(dscr, (CodUint64)total * sizeof(QlkColumnDesc), &cols) == 0 &&
                     qlkAlloc(dscr, (CodUint64)total * sizeof(CodUint16), &slots) == 0
                 ? 0
                 : -1;
    }
    if (rc == 0) {
        rc = qlkDecodeDescribeReply(ack, &ackHead, static_cast<QlkColumnDesc*>(cols), total, &count);
    }
    if (rc == 0) {
        QlkColumnDesc* columns = static_cast<QlkColumnDesc*>(cols);
        for (CodUint32 i = 0; i < count && rc == 0; i++) {
            CodText inPacket = columns[i].name;
            rc = qlkCopyText(dscr, &inPacket, &columns[i].name);
        }
    }
    CodUint32 age = conn->serverAge;
    qxtReleaseConn(conn);
    QlkColumnGroup* groups = NULL;
    if (rc == 0) {
        rc = qlkGroupColumns(&dscr->mem, static_cast<QlkColumnDesc*>(cols), count, &groups);
    }
    if (rc != 0) {
        return -1;
    }
    table->columnGroups = groups;
    table->columns = static_cast<QlkColumnDesc*>(cols);
    table->slots = static_cast<CodUint16*>(slots);
    table->columnCount = (CodUint16)count;
    table->serverAge = age;
    for (CodUint32 i = 0; i < count; i++) {
        CodBool found;
        CodUint32 at = qlkSlotSearch(table, i, &table->columns[i].name, &found);
        memmove(table->slots + at + 1, table->slots + at, (i - at) * sizeof(CodUint16));
        table->slots[at] = (CodUint16)i;
    }
    return 0;
}

const QlkColumnDesc* qlkGetColumnDesc(const QlkTable* table, CodUint32 id)
{
    return id < table->columnCount ? &table->columns[id] : NULL;
}

CodUint32 qlkFindColumn(const QlkTable* table, const CodText* name, const QlkColumnDesc** desc)
{
    CodBool found;
    CodUint32 at = qlkSlotSearch(table, table->columnCount, name, &found);
    if (!found) {
        return QLK_NO_COLUMN;
    }
    CodUint32 id = table->slots[at];
    if (desc != NULL) {
        *desc = &table->columns[id];
    }
    return id;
}

CodUint32 calcQlkFuncHash(const QlkFunc* fn)
{
    if (fn == NULL) {
        return 0;
    }
    CodUint32 h1 = 0;
    for (CodUint32 i = 0; i < fn->name.len; i++) {
        h1 = (h1 * 16777619U) ^ (CodUint8)fn->name.str[i];
    }
    CodUint32 h2 = 2166136261U;
    for (CodUint32 i = 0; i < 8; i++) {
        h2 = (h2 * 16777619U) ^ (CodUint8)(fn->remoteKey >> (8 * i));
    }
    return h1 + h2;
}

CodBool isSameQlkFunc(const QlkFunc* f1, const QlkFunc* f2)
{
    if (f1 == NULL || f2 == NULL || f1->name.len != f2->name.len) {
        return COD_FALSE;
    }
    return f1->name.len == 0 || strncasecmp(f1->name.str, f2->name.str, f1->name.len) == 0 ? COD_TRUE : COD_FALSE;
}

CodResult qlkGetCursorConn(QxtEnv* env, QlkCursor* cursor, QxtConn** conn)
{
    if (qxtGetConn(env, cursor->sid, QLK_CURSOR_CONN_TIMEOUT_MS, conn) != 0) {
        return -1;
    }
    if ((*conn)->serverAge != cursor->table->serverAge) {
        qxtReleaseConn(*conn);
        COD_RAISE(ERR_QXT_OBJECT_INVALIDATED, "external object is invalidated");
        return -1;
    }
    return 0;
}

CodResult qlkOpenCursor(QxtEnv* hEnv, CodUint32 sid, QlkTable* table, QlkCursor* cursor)
{
    memset(cursor, 0, sizeof(*cursor));
    if (qlkAllocDataSet(hEnv, &cursor->dataSet) != 0) {
        return -1;
    }
    cursor->table = table;
    cursor->sid = sid;
    cursor->stmtType = QLK_STMT_UNKNOWN;
    cursor->remoteEof = COD_FALSE;
    cursor->isEof = COD_TRUE;
    return 0;
}

CodResult qlkInitCursorWithWholeColumn(const MemAllocator* allocator, QlkCursor* cursor)
{
    CodUint16 count = cursor->table->columnCount;
    CodPointer attr;
    CodPointer ids;
    if (allocator->alloc(allocator->owner, sizeof(QlkCursorAttr), &attr) != 0 ||
        allocator->alloc(allocator->owner, count == 0 ? 2U : count * 2U, &ids) != 0) {
        guardErrorCode();
        return -1;
    }
    QlkCursorAttr* a = static_cast<QlkCursorAttr*>(attr);
    memset(a, 0, sizeof(*a));
    a->projColumnIds = static_cast<CodUint16*>(ids);
    for (CodUint16 i = 0; i < count; i++) {
        a->projColumnIds[i] = i;
    }
    a->projColumnMap = a->projColumnIds;
    a->projColumnCount = count;
    cursor->attr = a;
    return 0;
}

static CodUint16 qlkProjCount(const QlkCursor* cursor)
{
    return cursor->attr == NULL ? 0 : cursor->attr->projColumnCount;
}

/* The statement head every request of a cursor starts from. */
static void qlkCursorHead(QxtEnv* env, const QlkCursor* cursor, CodUint32 type, QlkStmtReqHead* head)
{
    const QlkDataSet* set = cursor->dataSet;
    memset(head, 0, sizeof(*head));
    head->linkKey = cursor->table->linkKey.value;
    head->maxDataSize = env->profile.lnDataSetSize;
    head->xid = qlkStmtXid(env, cursor->sid);
    head->connId = set->ackHead.connId;
    head->stmtId = set->ackHead.stmtId;
    head->type = type;
    head->projColumnCount = qlkProjCount(cursor);
    head->isDstbMode = set->isDstbMode ? 1 : 0;
    head->hasRemoteXact = qxtProfileGetXact(&env->profile, cursor->sid) ? 1 : 0;
}

CodResult qlkTakeRows(QxtEnv* env, QlkCursor* cursor, CsPacket* ack, CodBool placed)
{
    QlkDataSet* set = cursor->dataSet;
    QlkStmtAckHead head;
    if (qlkGetStmtAckHead(ack, &head) != 0) {
        return -1;
    }
    if ((CodUint64)ack->offset + head.dataSize > ack->head->size) {
        return qlkProtocolError("reading bytes exceed the packet actual size");
    }
    if ((CodUint64)set->leftDataSize + head.dataSize > set->bufSize) {
        COD_RAISE(ERR_QXT_SIZE_TOO_LARGE, "the size of qxt packet is too large");
        return -1;
    }
    set->ackHead = head;
    if (set->diffEndian != ack->diffEndian) {
        set->fixedCount = 0; /* the short road's entries reverse for the order they were made in */
    }
    set->diffEndian = ack->diffEndian;
    qxtProfileSetXid(&env->profile, cursor->sid, head.xid);
    if (head.dataSize > 0 && !placed) {
        memcpy(set->buf + set->leftDataSize, ack->buf + ack->offset, head.dataSize);
    }
    set->leftDataSize += head.dataSize;
    set->leftDataItems += head.dataItems;
    set->bufOffset = 0;
    set->rowOffset = 0;
    set->shapeApplied = COD_FALSE;
    return 0;
}

typedef struct StQlkRowsPlace {
    QlkDataSet* set;
    CodBool placed;
} QlkRowsPlace;

/*
 * The rows of a reply straight behind the unread ones, when qlkTakeRows will take them: the ack
 * head says they are all in the reply and they fit. Else they stay in the packet, for
 * qlkTakeRows to refuse as it would.
 */
static CodUint8* qlkPlaceRows(CodPointer ctx, const CsPacket* ack, CodUint32 rest, CodUint32* count)
{
    QlkRowsPlace* place = static_cast<QlkRowsPlace*>(ctx);
    QlkDataSet* set = place->set;
    QlkStmtAckHead head;
    memcpy(&head, ack->buf + CS_PACKET_HEAD_SIZE, sizeof(head));
    if (head.dataSize > rest || (CodUint64)set->leftDataSize + head.dataSize > set->bufSize) {
        return NULL;
    }
    place->placed = COD_TRUE;
    *count = head.dataSize;
    return set->buf + set->leftDataSize;
}

CodResult qlkSendForRows(QxtEnv* env, QlkCursor* cursor, QxtConn* conn, CodResult built, CodUint8 cmd,
                         CodPointer handler)
{
    CodResult rc = built;
    /* Rows come in where they are read from: a copy through the packet costs as much as the receive. */
    QlkRowsPlace place = {cursor->dataSet, COD_FALSE};
    QxtReplyPlacer placer = {(CodUint32)sizeof(QlkStmtAckHead), qlkPlaceRows, &place};
    if (rc == 0) {
        qxtEndRequest(qxtGetSendPacket(conn), cmd);
        if (qxtCallPlaced(handler, conn, &placer) != 0) {
            cursor->remoteEof = COD_TRUE;
            rc = -1;
        }
    }
    if (rc == 0) {
        rc = qlkTakeRows(env, cursor, qxtGetRecvPacket(conn), place.placed);
    }
    qxtReleaseConn(conn);
    return rc;
}

CodResult qlkQuery(QxtEnv* hEnv, QlkCursor* cursor, const CodText* filter, CodPointer handler)
{
    QlkDataSet* set = cursor->dataSet;
    QlkTable* table = cursor->table;
    CodUint16 proj = qlkProjCount(cursor);
    for (CodUint16 i = 0; i < proj; i++) {
        if (cursor->attr->projColumnIds[i] >= table->columnCount) {
            COD_RAISE(ERR_QXT_INVALID_ARG_ID, "invalid argument id: %d", (int)cursor->attr->projColumnIds[i]);
            return -1;
        }
    }
    QxtConn* conn;
    if (qlkGetCursorConn(hEnv, cursor, &conn) != 0) {
        return -1;
    }
    set->ctrl.query.columnCount = table->columnCount;
    set->ctrl.query.colBegin = QLK_NEW_ID;
    set->ackHead.connId = QLK_NEW_ID;
    set->ackHead.stmtId = QLK_NEW_ID;
    set->ackHead.colEnd = QLK_NEW_ID;
    set->ackHead.moreData = 0;
    set->leftDataSize = 0;
    set->leftDataItems = 0;
    QlkStmtReqHead head;
    qlkCursorHead(hEnv, cursor, QLK_STMT_REQ_QUERY, &head);
    head.ctrl.query = set->ctrl.query;
    CsPacket* req = qxtGetSendPacket(conn);
    qxtBeginRequest(req);
    CodText none = {NULL, 0, 0};
    CodResult rc = qlkPutStmtReqHead(req, &head) == 0 &&
                           qlkPutColumnGroups(req, table->columnGroups, QLK_COLUMN_GROUPS(table->columnCount)) == 0 &&
                           qxtPutText(req, &table->name) == 0 && qxtPutText(req, &table->alias) == 0 &&
                           qxtPutText(req, filter == NULL ? &none : filter) == 0 &&
                           qxtPutData(req, proj == 0 ? NULL : cursor->attr->projColumnIds, proj * 2U) == 0
                       ? 0
                       : -1;
    if (qlkSendForRows(hEnv, cursor, conn, rc, DBLINK_CMD_QUERY, handler) != 0) {
        return -1;
    }
    cursor->filter = filter == NULL ? none : *filter;
    set->hasLobColumn = set->ackHead.hasLobColumn ? COD_TRUE : COD_FALSE;
    cursor->stmtType = QLK_STMT_QUERY;
    cursor->remoteEof = COD_FALSE;
    cursor->isEof = set->leftDataItems == 0 ? COD_TRUE : COD_FALSE;
    return 0;
}

static CodResult qlkFetchLeftItems(QxtEnv* env, QlkCursor* cursor, CodPointer handler)
{
    QlkDataSet* set = cursor->dataSet;
    CodUint32 rowItems = qlkProjCount(cursor) == 0 ? 1 : qlkProjCount(cursor);
    if (cursor->isEof || set->leftDataItems >= rowItems) {
        return 0;
    }
    /* A row may run over several replies: ask until one is whole or the module has no more. */
    while (set->ackHead.moreData && set->leftDataItems < rowItems) {
        if (set->leftDataSize > 0 && set->bufOffset > 0) {
            memmove(set->buf, set->buf + set->bufOffset, set->leftDataSize);
        }
        set->bufOffset = 0;
        QxtConn* conn;
        if (qlkGetCursorConn(env, cursor, &conn) != 0) {
            return -1;
        }
        QlkStmtReqHead head;
        qlkCursorHead(env, cursor, QLK_STMT_REQ_QUERY, &head);
        head.maxDataSize = set->bufSize - set->leftDataSize;
        head.ctrl.query.columnCount = set->ctrl.query.columnCount;
        head.ctrl.query.colBegin = set->ackHead.colEnd;
        CsPacket* req = qxtGetSendPacket(conn);
        qxtBeginRequest(req);
        CodUint32 before = set->leftDataItems;
        if (qlkSendForRows(env, cursor, conn, qlkPutStmtReqHead(req, &head), DBLINK_CMD_FETCH, handler) != 0) {
            return -1;
        }
        /* A reply that brings nothing would only be asked for again: the row stays incomplete. */
        if (set->leftDataItems == before) {
            break;
        }
    }
    if (set->leftDataItems == 0) {
        cursor->isEof = COD_TRUE;
        if (set->hasLobColumn) {
            return qlkCloseRemoteQuery(env, cursor, handler);
        }
    }
    return 0;
}

/* One value at p within avail bytes: the prefix size, the value length and whether it is NULL. */
static CodResult qlkPeekValue(const QlkDataSet* set, const CodUint8* p, CodUint32 avail, CodUint32* prefix,
                              CodUint32* len, CodBool* isNull)
{
    if (avail < 1) {
        return qlkProtocolError("reading bytes exceed the packet actual size");
    }
    *isNull = COD_FALSE;
    if (p[0] == 255) {
        *prefix = 1;
        *len = 0;
        *isNull = COD_TRUE;
        return 0;
    }
    if (p[0] < 253) {
        *prefix = 1;
        *len = p[0];
    } else {
        if (avail < 3) {
            return qlkProtocolError("reading bytes exceed the packet actual size");
        }
        CodUint16 wire;
        memcpy(&wire, p + 1, 2);
        *prefix = 3;
        *len = set->diffEndian ? csReverseInt16(wire) : wire;
        /* A length no value can have reads as NULL, as the module's own encoder never writes it. */
        if (*len > QLK_MAX_VALUE_LEN) {
            *isNull = COD_TRUE;
            *len = 0;
            return 0;
        }
    }
    if ((CodUint64)*prefix + *len > avail) {
        return qlkProtocolError("reading bytes exceed the packet actual size");
    }
    return 0;
}

/*
 * Whether the row's leads say what the kept shape's say at the same places, all within the bytes
 * left. Each lead is read where the shape puts it, so the reads do not wait on one another.
 */
static bool qlkSameShape(const QlkDataSet* set, const CodUint8* row, CodUint32 rowItems)
{
    if (set->shapeItems != rowItems || set->shapeBytes > set->leftDataSize) {
        return false;
    }
    CodUint32 differ = 0;
    for (CodUint32 i = 0; i < rowItems; i++) {
        differ |= (CodUint32)(row[set->shapePos[i]] ^ set->shapeLead[i]);
    }
    return differ == 0;
}

/*
 * The row at the read position walked value by value into lens and offsets; its layout kept when
 * every value had a one-byte lead. The bytes the row took, or -1.
 */
static __attribute__((noinline)) CodInt64 qlkWalkRow(QlkCursor* cursor, CodUint8* row, CodUint32 rowItems,
                                                     CodUint16 proj)
{
    QlkDataSet* set = cursor->dataSet;
    CodBool keep = rowItems <= QLK_SHAPE_MAX_ITEMS;
    CodUint32 at = 0;
    set->shapeItems = 0;
    set->shapeApplied = COD_FALSE;
    for (CodUint32 i = 0; i < rowItems; i++) {
        CodUint32 prefix;
        CodUint32 len;
        CodBool isNull;
        if (qlkPeekValue(set, row + at, set->leftDataSize - at, &prefix, &len, &isNull) != 0) {
            return -1;
        }
        if (proj > 0) {
            CodUint16 id = cursor->attr->projColumnIds[i];
            set->offsets[id] = at + prefix;
            set->lens[id] = isNull ? (CodUint16)QLK_NULL_LEN : (CodUint16)len;
        }
        keep = keep && prefix == 1;
        if (keep) {
            set->shapePos[i] = (CodUint16)at;
            set->shapeLead[i] = row[at];
            set->shapeLen[i] = isNull ? (CodUint16)QLK_NULL_LEN : (CodUint16)len;
        }
        at += prefix + len;
    }
    if (keep) {
        set->shapeItems = rowItems;
        set->shapeBytes = at;
        set->shapeApplied = COD_TRUE;
    }
    return at;
}

CodResult qlkLocalFetch(QlkCursor* cursor)
{
    QlkDataSet* set = cursor->dataSet;
    CodUint16 proj = qlkProjCount(cursor);
    CodUint32 rowItems = proj == 0 ? 1 : proj;
    if (set->leftDataItems < rowItems) {
        return qlkProtocolError("reading bytes exceed the packet actual size");
    }
    CodUint8* row = set->buf + set->bufOffset;
    CodUint32 at;
    if (qlkSameShape(set, row, rowItems)) {
        /* Rows of one shape leave the same lengths and offsets: only the first writes them. */
        if (!set->shapeApplied) {
            /* A cursor without a projection has no projection record to read ids from. */
            for (CodUint32 i = 0; i < proj; i++) {
                CodUint16 id = cursor->attr->projColumnIds[i];
                set->offsets[id] = set->shapePos[i] + 1U;
                set->lens[id] = set->shapeLen[i];
            }
            set->shapeApplied = COD_TRUE;
        }
        at = set->shapeBytes;
    } else {
        CodInt64 took = qlkWalkRow(cursor, row, rowItems, proj);
        if (took < 0) {
            return -1;
        }
        at = (CodUint32)took;
    }
    set->paramsetPtr = row;
    set->bufOffset += at;
    set->leftDataSize -= at;
    set->leftDataItems -= rowItems;
    return 0;
}

/* A fetch that needs more than the rows at hand: asks the module, or finds the end. */
static __attribute__((noinline)) CodResult qlkFetchMore(QxtEnv* hEnv, QlkCursor* cursor, CodPointer handler)
{
    if (qlkFetchLeftItems(hEnv, cursor, handler) != 0) {
        return -1;
    }
    if (cursor->isEof) {
        return 0;
    }
    cursor->dataSet->rowOffset++;
    return qlkLocalFetch(cursor);
}

CodResult qlkFetch(QxtEnv* hEnv, QlkCursor* cursor, CodPointer handler)
{
    /* A whole row at hand, the common case, goes straight to the row's read. */
    QlkDataSet* set = cursor->dataSet;
    CodUint32 rowItems = qlkProjCount(cursor) == 0 ? 1 : qlkProjCount(cursor);
    if (!cursor->isEof && set->leftDataItems >= rowItems) {
        set->rowOffset++;
        return qlkLocalFetch(cursor);
    }
    return qlkFetchMore(hEnv, cursor, handler);
}

CodResult qlkGetColumnValue(QlkCursor* cursor, CodUint32 id, CodBytes* bytes, CodBool* isNull)
{
    const QlkDataSet* set = cursor->dataSet;
    if (id >= QLK_MAX_COLUMNS || set->paramsetPtr == NULL) {
        COD_RAISE(ERR_QXT_INVALID_ARG_ID, "invalid argument id: %d", (int)id);
        return -1;
    }
    bytes->reserved = 0;
    if (set->lens[id] == QLK_NULL_LEN) {
        *isNull = COD_TRUE;
        bytes->data = NULL;
        bytes->size = 0;
        return 0;
    }
    *isNull = COD_FALSE;
    bytes->data = set->paramsetPtr + set->offsets[id];
    bytes->size = set->lens[id];
    return 0;
}

typedef struct StQlkLobTarget {
    QlkLobValueOpr opr;
    CodPointer value;
} QlkLobTarget;

static CodResult qlkAppendLobPiece(CodPointer ctx, const CodUint8* data, CodUint32 size)
{
    const QlkLobTarget* target = static_cast<const QlkLobTarget*>(ctx);
    if (target->opr(target->value, data, size) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult qlkGetLobValue(QxtEnv* hEnv, QlkCursor* cursor, CodPointer handler, CodUint16 columnId, CodPointer value)
{
    QlkDataSet* set = cursor->dataSet;
    QlkLobTarget target = {cursor->lobValueOpr, value};
    CodUint32 byteOffset = 0;
    CodUint32 charOffset = 0;
    for (;;) {
        QxtConn* conn;
        if (qlkGetCursorConn(hEnv, cursor, &conn) != 0) {
            return -1;
        }
        QlkStmtReqHead head;
        qlkCursorHead(hEnv, cursor, QLK_STMT_REQ_LOB, &head);
        head.ctrl.lobCtrl.lobByteOffset = byteOffset;
        head.ctrl.lobCtrl.lobCharOffset = charOffset;
        head.ctrl.lobCtrl.rowOffset = set->rowOffset - 1;
        head.ctrl.lobCtrl.columnId = columnId;
        head.ctrl.lobCtrl.lobOpr = LOB_READ;
        CsPacket* req = qxtGetSendPacket(conn);
        qxtBeginRequest(req);
        CodResult rc = qlkPutStmtReqHead(req, &head);
        if (rc == 0) {
            qxtEndRequest(req, DBLINK_CMD_LOB);
            if (qxtCall(handler, conn, 0) != 0) {
                cursor->remoteEof = COD_TRUE;
                rc = -1;
            }
        }
        QlkStmtAckHead ack;
        QlkLobAck lob;
        if (rc == 0) {
            rc = qlkDecodeLobReply(qxtGetRecvPacket(conn), &ack, &lob, qlkAppendLobPiece, &target);
        }
        qxtReleaseConn(conn);
        if (rc != 0) {
            return -1;
        }
        if (!ack.moreData) {
            return 0;
        }
        /* The offsets where they were would ask the same again, and a module that answers alike never ends. */
        if (lob.nextByteOffset == byteOffset && lob.nextCharOffset == charOffset) {
            return qlkProtocolError("LOB read does not advance");
        }
        byteOffset = lob.nextByteOffset;
        charOffset = lob.nextCharOffset;
    }
}

CodResult qlkCloseRemoteQuery(QxtEnv* hEnv, QlkCursor* cursor, CodPointer handler)
{
    QlkDataSet* set = cursor->dataSet;
    if (!set->ackHead.moreData) {
        return 0;
    }
    QxtConn* conn;
    if (qxtGetConn(hEnv, cursor->sid, QLK_CURSOR_CONN_TIMEOUT_MS, &conn) != 0) {
        return -1;
    }
    QlkStmtReqHead head;
    qlkCursorHead(hEnv, cursor, QLK_STMT_REQ_QUERY, &head);
    CsPacket* req = qxtGetSendPacket(conn);
    qxtBeginRequest(req);
    CodResult rc = qlkPutStmtReqHead(req, &head);
    if (rc == 0) {
        qxtEndRequest(req, DBLINK_CMD_CLOSE_QUERY);
        rc = qxtCall(handler, conn, 0);
    }
    qxtReleaseConn(conn);
    set->ackHead.moreData = 0;
    cursor->remoteEof = COD_TRUE;
    return rc;
}

void qlkCloseCursor(QxtEnv* hEnv, QlkCursor* cursor, CodPointer handler)
{
    if (cursor->attr != NULL && cursor->attr->dataset != NULL) {
        qxtHostDatasetRelease(cursor->attr->dataset, cursor, handler);
        cursor->attr->dataset = NULL;
    }
    if (cursor->dataSet == NULL) {
        return;
    }
    if (cursor->stmtType == QLK_STMT_QUERY && !cursor->remoteEof) {
        (void)qlkCloseRemoteQuery(hEnv, cursor, handler);
    }
    (void)qlkReleaseDataSet(hEnv, cursor->dataSet);
    cursor->dataSet = NULL;
}

/* Room for size bytes at the data set's write position, 8-aligned; 7302 when the buffer is full. */
static CodResult qlkPlace(QlkDataSet* set, CodUint64 size, CodUint8** out)
{
    CodUint64 at = ((CodUint64)set->bufOffset + 7U) & ~(CodUint64)7U;
    if (at + size > set->bufSize) {
        COD_RAISE(ERR_QXT_PROTOCOL_ERROR, "external module protocol error, reason: %s", "protocol error");
        return -1;
    }
    *out = set->buf + at;
    set->bufOffset = (CodUint32)(at + size);
    return 0;
}

static CodResult qlkReadFuncArgs(QxtEnv* env, QlkCursor* cursor, CsPacket* ack, QlkFuncDesc* funcDesc)
{
    QlkDataSet* set = cursor->dataSet;
    QlkStmtAckHead head;
    if (qlkGetStmtAckHead(ack, &head) != 0) {
        return -1;
    }
    set->ackHead = head;
    qxtProfileSetXid(&env->profile, cursor->sid, head.xid);
    qxtProfileSetXact(&env->profile, cursor->sid, head.hasRemoteXact ? COD_TRUE : COD_FALSE);
    return qlkDecodeFuncArgs(ack, set, funcDesc);
}

CodResult qlkDecodeFuncArgs(CsPacket* ack, QlkDataSet* set, QlkFuncDesc* funcDesc)
{
    CodUint8 objType;
    CodUint32 argc;
    if (qxtGetData(ack, &objType, 1) != 0 || qxtGetInt32(ack, (CodInt32*)&argc) != 0) {
        return -1;
    }
    argc = (ack->diffEndian ? csReverseInt32(argc) : argc) & 0xFFFFU;
    funcDesc->objType = objType;
    funcDesc->argsCount = 0;
    funcDesc->args = NULL;
    if (objType == 0 || argc == 0) {
        return 0;
    }
    CodUint8* place;
    if (qlkPlace(set, (CodUint64)argc * sizeof(QlkArg*), &place) != 0) {
        return -1;
    }
    QlkArg** args = reinterpret_cast<QlkArg**>(place);
    for (CodUint32 i = 0; i < argc; i++) {
        CodText name;
        QlkColumnAttr attr;
        CodUint16 pos;
        CodUint8 direct;
        CodUint8 hasDefault;
        if (qxtGetText(ack, &name) != 0 || qxtGetData(ack, &attr, sizeof(attr)) != 0 ||
            qxtGetInt16(ack, (CodInt16*)&pos) != 0 || qxtGetData(ack, &direct, 1) != 0 ||
            qxtGetData(ack, &hasDefault, 1) != 0) {
            return -1;
        }
        if (qlkPlace(set, (CodUint64)sizeof(QlkArg) + name.len, &place) != 0) {
            return -1;
        }
        QlkArg* arg = reinterpret_cast<QlkArg*>(place);
        CodChar* text = reinterpret_cast<CodChar*>(place + sizeof(QlkArg));
        if (name.len > 0) {
            memcpy(text, name.str, name.len);
        }
        arg->name.str = text;
        arg->name.len = name.len;
        arg->name.aux = 0;
        arg->attr = attr;
        arg->pos = pos;
        arg->direct = direct;
        arg->hasDefault = hasDefault ? COD_TRUE : COD_FALSE;
        args[i] = arg;
    }
    funcDesc->argsCount = argc;
    funcDesc->args = args;
    return 0;
}

CodResult qlkDescribeFunc(QlkDescriber* dscr, QlkCursor* cursor, const CodText* funcName, CodUint16 callArgsCount,
                          QlkFuncDesc* funcDesc, CodPointer handler)
{
    QxtEnv* env = dscr->hEnv;
    QxtConn* conn;
    if (qxtGetConn(env, cursor->sid, QLK_CURSOR_CONN_TIMEOUT_MS, &conn) != 0) {
        return -1;
    }
    QlkStmtReqHead head;
    qlkCursorHead(env, cursor, QLK_STMT_REQ_FUNC, &head);
    head.connId = QLK_NEW_ID;
    head.stmtId = QLK_NEW_ID;
    head.isDstbMode = dscr->isDstbMode ? 1 : 0;
    CsPacket* req = qxtGetSendPacket(conn);
    qxtBeginRequest(req);
    CodResult rc = qlkPutStmtReqHead(req, &head) == 0 && qxtPutText2(req, funcName) == 0 &&
                           qxtPutInt16(req, (CodInt16)callArgsCount) == 0
                       ? 0
                       : -1;
    if (rc == 0) {
        qxtEndRequest(req, DBLINK_CMD_FUNC_DESC);
        rc = qxtCall(handler, conn, 0);
    }
    if (rc == 0) {
        /* Earlier descriptions in the data set stay valid; a failed one gives its room back. */
        CodUint32 start = cursor->dataSet->bufOffset;
        rc = qlkReadFuncArgs(env, cursor, qxtGetRecvPacket(conn), funcDesc);
        if (rc != 0) {
            cursor->dataSet->bufOffset = start;
        }
    }
    qxtReleaseConn(conn);
    return rc;
}
