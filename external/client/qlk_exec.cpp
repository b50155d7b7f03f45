/*
 * qlk_exec.cpp
 *    Database-link execution: parameter sets packed into the cursor's data set behind the
 *    descriptors and the SQL text, sent with EXECUTE_SQL whenever the buffer fills and at the end;
 *    and query texts run with EXECUTE_SQL2.
 */
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "variant/var_convert.h"
#include "variant/var_defs.h"
#include "qlk_internal.h"
#include "qxt_host_internal.h"

/* The empty LOB locator sent for a LOB parameter. */
#define QLK_LOB_LOCATOR_SIZE 24U

static CodResult qlkExecProtocolError(const CodChar* why)
{
    COD_RAISE(ERR_QXT_PROTOCOL_ERROR, "external module protocol error, reason: %s", why);
    return -1;
}

static CodResult qlkSqlTooLong(void)
{
    COD_RAISE(ERR_QXT_SQLTEXT_TOO_LONG, "the length of dblink sql text must less than %lu", (unsigned long)QLK_SQL_MAX_LEN);
    return -1;
}

/* The layout both forms share: descriptors, then the SQL area, the write position behind it. */
static CodResult qlkLayOut(QlkDataSet* set, CodUint16 paramCount, CodUint32 sqlBufLen)
{
    set->fixedCount = 0;
    if (sqlBufLen >= QLK_SQL_MAX_LEN) {
        return qlkSqlTooLong();
    }
    CodUint64 descBytes = (CodUint64)paramCount * sizeof(QlkParamCtrl);
    if (descBytes + sqlBufLen > set->bufSize) {
        return qlkExecProtocolError("protocol error");
    }
    set->params = set->buf;
    set->sqlBuf = reinterpret_cast<CodChar*>(set->buf + descBytes);
    set->sqlAreaSize = sqlBufLen;
    set->bufOffset = (CodUint32)(descBytes + sqlBufLen);
    set->paramOffset = (CodUint32)descBytes;
    set->paramsetEndOffset = (CodUint32)descBytes;
    set->leftDataItems = 0;
    set->leftDataSize = 0;
    set->outSize = 0;
    QlkParamCtrl unset = {0, QLK_PARAM_UNSET, QDBC_PARAM_INPUT, {0, 0, 0, 0}};
    for (CodUint32 i = 0; i < paramCount; i++) {
        memcpy(set->params + (CodUint64)i * sizeof(QlkParamCtrl), &unset, sizeof(unset));
    }
    set->fixedLimit = set->bufSize - 9;
    set->fixedCount = paramCount < QLK_FIXED_PARAMS ? paramCount : QLK_FIXED_PARAMS;
    for (CodUint32 i = 0; i < set->fixedCount; i++) {
        set->fixedParams[i] = QlkFixedParam{QLK_FIXED_NONE, 0, 0};
    }
    return 0;
}

CodResult qlkExecBegin(QxtEnv* hEnv, QlkCursor* cursor, const QlkExecInfo* info)
{
    (void)hEnv;
    QlkDataSet* set = cursor->dataSet;
    memset(&set->ctrl, 0, sizeof(set->ctrl));
    set->bufOffset = 0;
    set->isExecQuery = COD_FALSE;
    set->ctrl.exec.paramCount = info->paramCount;
    CodUint16 flags = 0;
    flags |= (info->flags & QLK_INFO_FIRST_BATCH) ? QLK_EXEC_FIRST_BATCH : 0;
    flags |= (info->flags & QLK_INFO_AUTO_COMMIT) ? QLK_EXEC_AUTO_COMMIT : 0;
    flags |= (info->flags & QLK_INFO_REUSE_CONN) ? QLK_EXEC_REUSE_CONN : 0;
    flags |= (info->flags & QLK_INFO_SAVEPOINT) ? QLK_EXEC_SAVEPOINT : 0;
    flags |= (info->flags & QLK_INFO_ROLLBACK_SAVEPOINT) ? QLK_EXEC_ROLLBACK_SAVEPOINT : 0;
    set->ctrl.exec.flags = flags;
    return qlkLayOut(set, info->paramCount, info->sqlBufLen);
}

CodResult qlkExecQueryBegin(QlkDataSet* dataSet, const QlkExecInfo* info, CodUint16 columnCount)
{
    memset(&dataSet->ctrl, 0, sizeof(dataSet->ctrl));
    dataSet->bufOffset = 0;
    dataSet->isExecQuery = COD_TRUE;
    dataSet->ctrl.execQuery.columnCount = columnCount;
    dataSet->ctrl.execQuery.colBegin = QLK_NEW_ID;
    return qlkLayOut(dataSet, info->paramCount, info->sqlBufLen);
}

static CodUint16 qlkParamCount(const QlkDataSet* set)
{
    return set->isExecQuery ? 0 : set->ctrl.exec.paramCount;
}

CodResult qlkConfirmSql(QlkCursor* cursor, const CodText* sql)
{
    QlkDataSet* set = cursor->dataSet;
    if (sql->len >= QLK_SQL_MAX_LEN) {
        return qlkSqlTooLong();
    }
    if (set->sqlBuf == NULL || sql->len > set->sqlAreaSize) {
        return qlkExecProtocolError("protocol error");
    }
    if (sql->str != set->sqlBuf && sql->len > 0) {
        memmove(set->sqlBuf, sql->str, sql->len);
    }
    if (set->isExecQuery) {
        set->ctrl.execQuery.sqlLen = sql->len;
    } else {
        set->ctrl.exec.sqlLen = sql->len;
    }
    CodUint32 start = (CodUint32)(qlkParamCount(set) * sizeof(QlkParamCtrl)) + sql->len;
    set->paramOffset = start;
    set->bufOffset = start;
    set->paramsetEndOffset = start;
    return 0;
}

void qlkParamsetBegin(QlkCursor* cursor)
{
    (void)cursor;
}

void qlkParamsetEnd(QlkCursor* cursor)
{
    QlkDataSet* set = cursor->dataSet;
    set->ctrl.exec.paramsetSize++;
    set->paramsetEndOffset = set->bufOffset;
}

static CodResult qlkUnsupported(CodUint8 type)
{
    COD_RAISE(ERR_QXT_UNSUPPORTED_DATATYPE, "unsupported data type %s used by %s", getTypeName((DataType)type),
              "dblink table");
    return -1;
}

static CodResult qlkValueTooLong(CodUint8 type)
{
    COD_RAISE(ERR_OXS_VARIANT_SIZE_TOO_LARGE, "%s size exceeding limit %u",
              type == DTYPE_RAW || type == DTYPE_BIT ? "bytes value" : "string value", QLK_MAX_VALUE_LEN);
    return -1;
}

/* Types a dblink value can carry, by id (the rest get 7310). */
static bool qlkCarried(CodUint8 type)
{
    switch (type) {
        case DTYPE_TIMESTAMP_LTZ:
        case DTYPE_TIMESTAMP_TZ:
        case DTYPE_UNKNOWN:
        case DTYPE_SHORTDATE:
        case DTYPE_UNUSED1:
        case DTYPE_UNUSED2:
        case DTYPE_UNUSED3:
        case DTYPE_CURSOR:
        case DTYPE_UDT_OBJECT:
        case DTYPE_UDT_ARRAY:
        case DTYPE_UDT_TABLE:
            return false;
        default:
            return type <= DTYPE_NUMERIC_FLOAT;
    }
}

CodResult qlkTrySendValue(CsPacket* packet, const Variant* value, CodBool* isSent)
{
    CodBool sent = COD_FALSE;
    if (value->isNull) {
        if (!qlkCarried(value->type)) {
            return qlkUnsupported(value->type);
        }
        *isSent = csRowPutNull(packet);
        return 0;
    }
    switch (value->type) {
        case DTYPE_BOOL:
        case DTYPE_TINYINT:
        case DTYPE_UTINYINT:
            sent = csRowPutInt8(packet, value->vInt8);
            break;
        case DTYPE_SMALLINT:
        case DTYPE_USMALLINT:
            sent = csRowPutInt16(packet, value->vInt16);
            break;
        case DTYPE_INTEGER:
        case DTYPE_UINTEGER:
        case DTYPE_YM_INTERVAL:
            sent = csRowPutInt32(packet, value->vInt32);
            break;
        case DTYPE_BIGINT:
        case DTYPE_UBIGINT:
        case DTYPE_DATE:
        case DTYPE_SHORTTIME:
        case DTYPE_DS_INTERVAL:
            sent = csRowPutInt64(packet, value->vInt64);
            break;
        case DTYPE_TIMESTAMP:
            sent = csRowPutInt64(packet, value->vTimestamp.stamp);
            break;
        case DTYPE_FLOAT:
            sent = csRowPutFloat(packet, value->vFloat);
            break;
        case DTYPE_DOUBLE:
            sent = csRowPutDouble(packet, value->vDouble);
            break;
        case DTYPE_CHAR:
        case DTYPE_NCHAR:
        case DTYPE_VARCHAR:
        case DTYPE_NVARCHAR:
            if (value->vText.len > QLK_MAX_VALUE_LEN) {
                return qlkValueTooLong(value->type);
            }
            sent = csRowPutData(packet, value->vText.str, value->vText.len);
            break;
        case DTYPE_RAW:
        case DTYPE_BIT:
            if (value->vBytes.size > QLK_MAX_VALUE_LEN) {
                return qlkValueTooLong(value->type);
            }
            sent = csRowPutData(packet, value->vBytes.data, value->vBytes.size);
            break;
        case DTYPE_CLOB:
        case DTYPE_BLOB:
        case DTYPE_NCLOB:
        case DTYPE_JSON:
        case DTYPE_XML: {
            CodUint8 locator[QLK_LOB_LOCATOR_SIZE] = {0};
            CodUint32 none = 0xFFFFFFFFU;
            locator[6] = 1;
            memcpy(locator + 8, &none, 4);
            sent = csRowPutFixed(packet, locator, QLK_LOB_LOCATOR_SIZE);
            break;
        }
        case DTYPE_NUMBER:
        case DTYPE_NUMERIC_FLOAT:
            sent = qxtHostSendNumber(packet, const_cast<Variant*>(value)) != 0;
            break;
        case DTYPE_ROWID:
            sent = qxtHostSendRowId(packet, const_cast<Variant*>(value)) != 0;
            break;
        default:
            return qlkUnsupported(value->type);
    }
    *isSent = sent;
    return 0;
}

/* Sends the complete sets: the descriptors, the SQL text and the sets up to paramsetEndOffset. */
static CodResult qlkRemoteExecute(QxtEnv* env, QlkCursor* cursor, CodPointer handler)
{
    QlkDataSet* set = cursor->dataSet;
    if (set->ctrl.exec.paramCount > 0 && set->ctrl.exec.paramsetSize == 0) {
        COD_RAISE(ERR_QXT_TOTAL_BINDING_SIZE, "the total binding size is too large");
        return -1;
    }
    QxtConn* conn;
    if (qlkGetCursorConn(env, cursor, &conn) != 0) {
        return -1;
    }
    QlkStmtReqHead head;
    memset(&head, 0, sizeof(head));
    head.linkKey = cursor->table->linkKey.value;
    head.maxDataSize = QLK_EXEC_MAX_DATA;
    head.type = QLK_STMT_REQ_EXEC;
    head.ctrl.exec = set->ctrl.exec;
    head.isDstbMode = set->isDstbMode ? 1 : 0;
    head.hasRemoteXact = qxtProfileGetXact(&env->profile, cursor->sid) ? 1 : 0;
    if (set->ctrl.exec.flags & QLK_EXEC_FIRST_BATCH) {
        head.connId = QLK_NEW_ID;
        head.stmtId = QLK_NEW_ID;
        head.xid = qxtProfileGetXid(&env->profile, cursor->sid);
    } else {
        head.connId = set->ackHead.connId;
        head.stmtId = set->ackHead.stmtId;
        head.xid = set->ackHead.xid;
    }
    CsPacket* req = qxtGetSendPacket(conn);
    qxtBeginRequest(req);
    CodResult rc = qlkPutStmtReqHead(req, &head);
    if (rc == 0) {
        /* The sets go out from where they lie: a copy into the send packet costs as much as the send. */
        qxtEndRequest(req, DBLINK_CMD_EXECUTE_SQL);
        rc = qxtCallWithBody(handler, conn, set->buf, set->paramsetEndOffset);
    }
    CsPacket* ack = qxtGetRecvPacket(conn);
    QlkStmtAckHead ackHead;
    if (rc == 0) {
        rc = qlkGetStmtAckHead(ack, &ackHead);
    }
    if (rc == 0) {
        set->ackHead = ackHead;
        /*
         * Every batch names the transaction its rows went into, not only the last: a statement
         * whose later batch fails leaves the earlier rows there, and the session's commit or
         * rollback must be able to name it.
         */
        qxtProfileSetXid(&env->profile, cursor->sid, ackHead.xid);
        qxtProfileSetXact(&env->profile, cursor->sid, ackHead.hasRemoteXact ? COD_TRUE : COD_FALSE);
        if (ackHead.hasOutParams) {
            CodBool fits = ackHead.dataSize > 0 && set->outSize < QLK_OUT_PARAMS_MAX &&
                           (CodUint64)set->outSize + ackHead.dataSize <= QLK_OUT_PARAMS_MAX &&
                           (CodUint64)ack->offset + ackHead.dataSize <= ack->head->size;
            if (fits && set->outBuf == NULL) {
                set->outBuf = static_cast<CodUint8*>(malloc(QLK_OUT_PARAMS_MAX));
                if (set->outBuf == NULL) {
                    COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", (long)QLK_OUT_PARAMS_MAX,
                              "dblink out params");
                    rc = -1;
                }
            }
            if (!fits) {
                rc = qlkExecProtocolError("invalid ack packet of out params");
            } else if (rc == 0) {
                memcpy(set->outBuf + set->outSize, ack->buf + ack->offset, ackHead.dataSize);
                set->outSize += ackHead.dataSize;
                set->leftDataItems += ackHead.dataItems;
                set->paramsetPtr = set->outBuf;
            }
        }
    }
    qxtReleaseConn(conn);
    return rc;
}

static CodUint32 qlkValueLength(const Variant* v)
{
    if (v->isNull) {
        return 0;
    }
    if (v->type == DTYPE_RAW || v->type == DTYPE_BIT) {
        return v->vBytes.size;
    }
    return v->vText.len;
}

/* The catalogue row's group bits, read directly: this runs for every bind value. */
static inline CodUint32 qlkGroup(CodUint8 type)
{
    return gTypeDeclSet.attrs[type < __DTYPE_COUNT__ ? type : DTYPE_INVALID_ROW].group;
}

/*
 * Row-value width of the fixed-width types no conversion or descriptor change can touch once the
 * descriptor has their type (none is a string, LOB, zoned or variable-length type), by type id
 * (all 256, so that any type byte indexes it); 0 for the rest. QLK_WIRE_SWAP: an integer,
 * reversed for a peer of the other byte order.
 */
#define QLK_WIRE_SWAP 0x80U
static constexpr struct QlkFixedWire {
    CodUint8 wire[256];
    constexpr QlkFixedWire() : wire{}
    {
        const CodUint8 swap = QLK_WIRE_SWAP;
        wire[DTYPE_BOOL] = 1;
        wire[DTYPE_TINYINT] = 1;
        wire[DTYPE_UTINYINT] = 1;
        wire[DTYPE_SMALLINT] = 2 | swap;
        wire[DTYPE_USMALLINT] = 2 | swap;
        wire[DTYPE_INTEGER] = 4 | swap;
        wire[DTYPE_UINTEGER] = 4 | swap;
        wire[DTYPE_YM_INTERVAL] = 4 | swap;
        wire[DTYPE_BIGINT] = 8 | swap;
        wire[DTYPE_UBIGINT] = 8 | swap;
        wire[DTYPE_DATE] = 8 | swap;
        wire[DTYPE_SHORTTIME] = 8 | swap;
        wire[DTYPE_DS_INTERVAL] = 8 | swap;
        wire[DTYPE_TIMESTAMP] = 8 | swap;
        wire[DTYPE_FLOAT] = 4;
        wire[DTYPE_DOUBLE] = 8;
    }
} kQlkFixedWire;
static_assert(offsetof(Variant, vTimestamp.stamp) == offsetof(Variant, vInt64), "a time stamp is read as vInt64");

/*
 * The value of every set after the first in a batch of such values: its type is the one its
 * descriptor settled, and fixed-width, so the descriptor stays as it is and the value goes in as
 * qlkTrySendValue would put it. False when this does not apply or fewer than nine bytes are left
 * (eight are stored whatever the width: those past the value lie past the write position and are
 * written over by the next); the general path then decides. What the descriptor allows is read
 * from the parameter's fixedParams entry alone.
 */
static inline bool qlkPutFixedValue(QlkDataSet* set, QlkFixedParam fixed, const Variant* v)
{
    CodUint32 at = set->bufOffset;
    if (at > set->fixedLimit) {
        return false;
    }
    CodUint32 width = fixed.width;
    CodUint64 x;
    if (width == 8) {
        x = v->vUint64;
    } else if (width == 4) {
        x = v->vUint32;
    } else if (width == 2) {
        x = v->vUint16;
    } else {
        x = v->vUint8;
    }
    if (fixed.swap) {
        x = csReverseInt64(x) >> (64 - 8 * width);
    }
    CodUint8* p = set->buf + at;
    p[0] = (CodUint8)width;
    memcpy(p + 1, &x, 8);
    set->bufOffset = at + 1 + width;
    return true;
}

/*
 * The short road's entry for a settled descriptor: open to values of its type when fixed-width,
 * reversed when an integer and the peer's byte order is the other.
 */
static QlkFixedParam qlkFixedParam(const QlkDataSet* set, const QlkParamCtrl* desc)
{
    CodUint32 wire = desc->size != 0 ? kQlkFixedWire.wire[desc->type] : 0;
    if (wire == 0) {
        return QlkFixedParam{QLK_FIXED_NONE, 0, 0};
    }
    CodBool swap = set->diffEndian && (wire & QLK_WIRE_SWAP) != 0;
    return QlkFixedParam{desc->type, (CodUint8)(wire & ~QLK_WIRE_SWAP), (CodUint8)(swap ? 1 : 0)};
}

/* Every value the fixed-width path leaves: the descriptor set, converted, sized, and sent when full. */
static __attribute__((noinline)) CodResult qlkSendParamValueSlow(QxtEnv* hEnv, const VariantEnv* varEnv,
                                                                 QlkCursor* cursor, const QlkParamMeta* paramMeta,
                                                                 const Variant* value, CodPointer handler)
{
    QlkDataSet* set = cursor->dataSet;
    if (paramMeta->paramId >= set->ctrl.exec.paramCount) {
        COD_RAISE(ERR_QXT_INVALID_ARG_ID, "invalid argument id: %d", (int)paramMeta->paramId);
        return -1;
    }
    CodUint32 group = value->type < __DTYPE_COUNT__ ? qlkGroup(value->type) : 0;
    if ((group & (TYPE_GROUP_LOB | TYPE_GROUP_TIMESTAMP_TZ)) != 0) {
        COD_RAISE(ERR_QXT_DRIVER_ERROR, "database driver error: %s", "unsupported lob/timezone type");
        return -1;
    }
    QlkParamCtrl desc;
    CodUint8* descAt = set->params + (CodUint64)paramMeta->paramId * sizeof(QlkParamCtrl);
    memcpy(&desc, descAt, sizeof(desc));
    const Variant* v = value;
    Variant converted;
    Variant asText;
    if (desc.type == QLK_PARAM_UNSET) {
        desc.type = value->isNull ? paramMeta->nullAdjustType : value->type;
        desc.direction = paramMeta->paramDir;
    } else if (!value->isNull && value->type != desc.type) {
        if (varConvert(varEnv, value, &converted, (DataType)desc.type) != 0) {
            guardErrorCode();
            return -1;
        }
        v = &converted;
        group = v->type < __DTYPE_COUNT__ ? qlkGroup(v->type) : 0;
    }
    CodBool isInput = paramMeta->paramDir == QDBC_PARAM_INPUT || paramMeta->paramDir == QDBC_PARAM_INOUT;
    if (isInput && (group & TYPE_GROUP_STRING) != 0 && v->type != DTYPE_VARCHAR) {
        if (v->isNull) {
            asText = *v;
        } else if (varConvert(varEnv, v, &asText, DTYPE_VARCHAR) != 0) {
            guardErrorCode();
            return -1;
        }
        asText.type = DTYPE_VARCHAR;
        v = &asText;
    }
    if (isInput && desc.type < __DTYPE_COUNT__ && (qlkGroup(desc.type) & TYPE_GROUP_STRING) != 0) {
        desc.type = DTYPE_VARCHAR;
    }
    if ((group & TYPE_GROUP_VAR_LEN) != 0) {
        CodUint32 len = qlkValueLength(v);
        if (len > QLK_MAX_VALUE_LEN) {
            return qlkValueTooLong(v->type);
        }
        desc.size = (CodUint16)(len > desc.size ? len : desc.size);
    } else if (desc.size == 0) {
        /* A fixed type keeps its descriptor type from the first set on, and so its size. */
        desc.size = getTypeEvalSize((DataType)desc.type);
    }

    /* A view of the data set at the write position; the buffer's first bytes stay untouched. */
    CsPacket packet;
    packet.head = reinterpret_cast<CsPacketHead*>(set->buf);
    packet.buf = reinterpret_cast<CodChar*>(set->buf);
    packet.bufSize = set->bufSize;
    packet.offset = set->bufOffset;
    packet.diffEndian = set->diffEndian;
    CodBool sent = COD_FALSE;
    if (qlkTrySendValue(&packet, v, &sent) != 0) {
        return -1;
    }
    if (!sent) {
        /* The unfinished set waits while the complete ones go, then starts the parameter area. */
        CodUint32 pending = set->bufOffset - set->paramsetEndOffset;
        if (qlkRemoteExecute(hEnv, cursor, handler) != 0) {
            return -1;
        }
        memmove(set->buf + set->paramOffset, set->buf + set->paramsetEndOffset, pending);
        set->paramsetEndOffset = set->paramOffset;
        set->bufOffset = set->paramOffset + pending;
        set->ctrl.exec.flags &= (CodUint16)~QLK_EXEC_FIRST_BATCH;
        set->ctrl.exec.paramsetSize = 0;
        packet.offset = set->bufOffset;
        if (qlkTrySendValue(&packet, v, &sent) != 0) {
            return -1;
        }
        if (!sent) {
            return qlkExecProtocolError("protocol error");
        }
    }
    set->bufOffset = packet.offset;
    memcpy(descAt, &desc, sizeof(desc));
    if (paramMeta->paramId < set->fixedCount) {
        set->fixedParams[paramMeta->paramId] = qlkFixedParam(set, &desc);
    }
    return 0;
}

/* A settled fixed-width value of another width than eight or reversed, else the general path. */
static __attribute__((noinline)) CodResult qlkSendOtherFixed(QxtEnv* hEnv, const VariantEnv* varEnv,
                                                             QlkCursor* cursor, const QlkParamMeta* paramMeta,
                                                             const Variant* value, CodPointer handler)
{
    QlkDataSet* set = cursor->dataSet;
    if (qlkPutFixedValue(set, set->fixedParams[paramMeta->paramId], value)) {
        return 0;
    }
    return qlkSendParamValueSlow(hEnv, varEnv, cursor, paramMeta, value, handler);
}

/*
 * This runs for every bind value: an eight-byte value in its settled type, the common case, costs
 * one look at its entry and the room; the other settled types one call more.
 */
CodResult qlkSendParamValue(QxtEnv* hEnv, const VariantEnv* varEnv, QlkCursor* cursor, const QlkParamMeta* paramMeta,
                            const Variant* value, CodPointer handler)
{
    QlkDataSet* set = cursor->dataSet;
    CodUint32 id = paramMeta->paramId;
    if (id < set->fixedCount) {
        QlkFixedParam fixed = set->fixedParams[id];
        /* The type and the NULL flag together: a NULL never matches a settled type. */
        QlkFixedParam plain8 = {(CodUint16)(value->type | ((CodUint32)(CodUint8)value->isNull << 8)), 8, 0};
        CodUint32 at = set->bufOffset;
        if (memcmp(&fixed, &plain8, sizeof(fixed)) == 0 && at <= set->fixedLimit) {
            set->bufOffset = at + 9;
            CodUint8* p = set->buf + at;
            p[0] = 8;
            memcpy(p + 1, &value->vUint64, 8);
            return 0;
        }
        if (fixed.typeAndNull == plain8.typeAndNull) {
            return qlkSendOtherFixed(hEnv, varEnv, cursor, paramMeta, value, handler);
        }
    }
    return qlkSendParamValueSlow(hEnv, varEnv, cursor, paramMeta, value, handler);
}

CodResult qlkExecEnd(QxtEnv* hEnv, QlkCursor* cursor, CodPointer handler)
{
    QlkDataSet* set = cursor->dataSet;
    if (set->ctrl.exec.paramCount > 0 && set->ctrl.exec.paramsetSize == 0) {
        return 0;
    }
    /* The write position goes back to 0 once the end went out: a second end sends nothing again. */
    if (set->sqlBuf == NULL || set->bufOffset == 0 || set->paramsetEndOffset == 0) {
        return 0;
    }
    set->ctrl.exec.flags |= QLK_EXEC_STMT_END;
    if (qlkRemoteExecute(hEnv, cursor, handler) != 0) {
        return -1;
    }
    set->bufOffset = 0;
    return 0;
}

CodResult qlkExecSeqEnd(QxtEnv* hEnv, QlkCursor* cursor, CodPointer handler)
{
    QlkDataSet* set = cursor->dataSet;
    if (set->sqlBuf == NULL || set->ctrl.execQuery.sqlLen == 0) {
        return 0;
    }
    QxtConn* conn;
    if (qlkGetCursorConn(hEnv, cursor, &conn) != 0) {
        return -1;
    }
    QlkStmtReqHead head;
    memset(&head, 0, sizeof(head));
    head.linkKey = cursor->table->linkKey.value;
    head.maxDataSize = QLK_EXEC_MAX_DATA;
    head.xid = qxtProfileGetXid(&hEnv->profile, cursor->sid);
    head.connId = QLK_NEW_ID;
    head.stmtId = QLK_NEW_ID;
    head.projColumnCount = cursor->attr == NULL ? 0 : cursor->attr->projColumnCount;
    head.isDstbMode = set->isDstbMode ? 1 : 0;
    head.hasRemoteXact = qxtProfileGetXact(&hEnv->profile, cursor->sid) ? 1 : 0;
    head.ctrl.execQuery = set->ctrl.execQuery;
    CsPacket* req = qxtGetSendPacket(conn);
    qxtBeginRequest(req);
    CodResult rc = qlkPutStmtReqHead(req, &head) == 0 && qxtPutData(req, set->sqlBuf, set->ctrl.execQuery.sqlLen) == 0
                       ? 0
                       : -1;
    set->leftDataSize = 0;
    set->leftDataItems = 0;
    if (qlkSendForRows(hEnv, cursor, conn, rc, DBLINK_CMD_EXECUTE_SQL2, handler) != 0) {
        return -1;
    }
    cursor->stmtType = QLK_STMT_QUERY;
    cursor->remoteEof = COD_FALSE;
    cursor->isEof = set->leftDataItems == 0 ? COD_TRUE : COD_FALSE;
    return 0;
}

/* The bytes after the current row or output block that are still unread. */
static const CodUint8* qlkReadEnd(const QlkDataSet* set)
{
    if (set->outBuf != NULL && set->paramsetPtr == set->outBuf) {
        return set->outBuf + set->outSize;
    }
    return set->buf + set->bufOffset + set->leftDataSize;
}

CodResult qlkGetNextColumnValue(QlkCursor* cursor, CodUint32* offset, CodBytes* value, CodBool* notNull)
{
    const QlkDataSet* set = cursor->dataSet;
    const CodUint8* end = qlkReadEnd(set);
    const CodUint8* at = set->paramsetPtr == NULL ? NULL : set->paramsetPtr + *offset;
    if (at == NULL || at >= end) {
        COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "reading bytes exceed the packet actual size");
        return -1;
    }
    CodUint32 avail = (CodUint32)(end - at);
    CodUint32 prefix = 1;
    CodUint32 len = at[0];
    CodBool isNull = at[0] == 255;
    if (isNull) {
        len = 0;
    } else if (at[0] >= 253) {
        CodUint16 wire;
        if (avail < 3) {
            COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "reading bytes exceed the packet actual size");
            return -1;
        }
        memcpy(&wire, at + 1, 2);
        prefix = 3;
        len = set->diffEndian ? csReverseInt16(wire) : wire;
        if (len > QLK_MAX_VALUE_LEN) {
            isNull = COD_TRUE;
            len = 0;
        }
    }
    if ((CodUint64)prefix + len > avail) {
        COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "reading bytes exceed the packet actual size");
        return -1;
    }
    value->data = isNull ? NULL : const_cast<CodUint8*>(at + prefix);
    value->size = len;
    value->reserved = 0;
    *notNull = isNull ? COD_FALSE : COD_TRUE;
    *offset += prefix + len;
    return 0;
}

void qlkUpdateDataset(QlkCursor* cursor, CodUint32 rowNum, CodUint32 offset, CodUint16 projCount)
{
    QlkDataSet* set = cursor->dataSet;
    CodUint32 bytes = offset < set->leftDataSize ? offset : set->leftDataSize;
    CodUint64 items = (CodUint64)projCount * rowNum;
    set->bufOffset += bytes;
    set->paramsetPtr = set->paramsetPtr == NULL ? NULL : set->paramsetPtr + bytes;
    set->leftDataSize -= bytes;
    set->leftDataItems = items < set->leftDataItems ? set->leftDataItems - (CodUint32)items : 0;
    set->rowOffset += rowNum;
}
