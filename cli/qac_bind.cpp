/*
 * qac_bind.cpp
 *    Binding of caller buffers to a statement's parameters (by position or name) and result
 *    columns, and the decision to upload a long input value as an implicit LOB.
 */
#include <cstring>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_stmt_internal.h"

namespace {

// The range test in checkParamType uses this bound. It lies below 256, so a parameter type that
// passes fits the one-byte bindType field without loss.
constexpr CodUint32 kMaxExtType = 199;
constexpr CodUint32 kNumericFloatType = 40;
// This is the largest size that still travels in the row: 65535 bytes stays an ordinary value, and
// 65536 is the first size treated as long.
constexpr CodUint32 kRowValueMax = 65535;
// A size of -2 says the value ends at its NUL. Cast to unsigned it becomes 4294967294, so any test
// for a large size has to exclude it by name.
constexpr CodInt32 kNulTerminated = -2;
constexpr CodInt32 kNoTotalMinLen = 8;

// Whether a parameter of extType has an encoder.
CodBool hasEncoder(CodUint32 extType)
{
    // QAC_SQLT_JSON is absent from this list, so binding a parameter of that type is refused,
    // although qacGetBindingTypeLen still gives it a slot width.
    switch (extType) {
        case QAC_SQLT_BOOL:
        case QAC_SQLT_TINYINT:
        case QAC_SQLT_SMALLINT:
        case QAC_SQLT_INTEGER:
        case QAC_SQLT_BIGINT:
        case QAC_SQLT_UTINYINT:
        case QAC_SQLT_USMALLINT:
        case QAC_SQLT_UINTEGER:
        case QAC_SQLT_UBIGINT:
        case QAC_SQLT_FLOAT:
        case QAC_SQLT_DOUBLE:
        case QAC_SQLT_NUMBER:
        case QAC_SQLT_DATE:
        case QAC_SQLT_SHORTTIME:
        case QAC_SQLT_TIMESTAMP:
        case QAC_SQLT_TIMESTAMP_LTZ:
        case QAC_SQLT_TIMESTAMP_TZ:
        case QAC_SQLT_YM_INTERVAL:
        case QAC_SQLT_DS_INTERVAL:
        case QAC_SQLT_CHAR:
        case QAC_SQLT_VARCHAR:
        case QAC_SQLT_BINARY:
        case QAC_SQLT_CLOB:
        case QAC_SQLT_BLOB:
        case QAC_SQLT_BIT:
        case QAC_SQLT_ROWID:
        case QAC_SQLT_NCLOB:
        case QAC_SQLT_CURSOR:
        case QAC_SQLT_XML:
        case QAC_SQLT_CHAR2:
        case QAC_SQLT_VARCHAR2:
        case QAC_SQLT_BINARY2:
        case QAC_SQLT_OBJSTRING:
        case QAC_SQLT_OBJRAW:
        case QAC_SQLT_NVARCHAR2:
            return COD_TRUE;
        default:
            return COD_FALSE;
    }
}

QacResult checkParamType(CodUint32 extType)
{
    if (extType > kMaxExtType || !hasEncoder(extType)) {
        COD_RAISE(ERR_CMM_UNKNOWN_TYPE, "invalid %s type: %u", "bind", extType);
        return -1;
    }
    return 0;
}

// Column ids count from 0, unlike parameter positions, so id must be below the count. Both the
// attribute and the list are tested because callers go on to fetch the entry from the list, which
// may be null.
QacResult checkColumnId(QacStatement* stmt, CodUint16 id)
{
    if (id >= stmt->attr.columnCount || stmt->columns == nullptr || id >= stmt->columns->count) {
        COD_RAISE(ERR_CMM_OUT_OF_INDEX, "index %u is out of [%u, %u]", static_cast<CodUint32>(id), 0U,
                  static_cast<CodUint32>(stmt->attr.columnCount) - 1U);
        return -1;
    }
    return 0;
}

// Only character and binary types can become an implicit LOB. A fixed-width type never qualifies,
// whatever size the caller names.
CodBool isLongCapable(CodUint32 type)
{
    return type == QAC_SQLT_CHAR || type == QAC_SQLT_VARCHAR || type == QAC_SQLT_BINARY || type == QAC_SQLT_CHAR2 ||
           type == QAC_SQLT_VARCHAR2 || type == QAC_SQLT_BINARY2;
}

}  // namespace

// Fixed-width types ignore the caller's size, the rest keep it: QAC_SQLT_INTEGER with size 100
// gives 4, while QAC_SQLT_VARCHAR with size 100 gives 100. Parameters and columns share this
// table, so a changed width affects both.
CodUint32 qacGetBindingTypeLen(CodUint8 bindType, CodUint32 originBindSize)
{
    switch (bindType) {
        case QAC_SQLT_BOOL:
        case QAC_SQLT_TINYINT:
            return 1;
        case QAC_SQLT_SMALLINT:
            return 2;
        case QAC_SQLT_INTEGER:
        case QAC_SQLT_FLOAT:
        case QAC_SQLT_YM_INTERVAL:
            return 4;
        case QAC_SQLT_BIGINT:
        case QAC_SQLT_DOUBLE:
        case QAC_SQLT_DATE:
        case QAC_SQLT_SHORTTIME:
        case QAC_SQLT_DS_INTERVAL:
        case QAC_SQLT_CLOB:
        case QAC_SQLT_BLOB:
        case QAC_SQLT_NCLOB:
        case QAC_SQLT_JSON:  // JSON and XML slots hold a locator pointer too, whatever size is named
        case QAC_SQLT_XML:
        case QAC_SQLT_OBJSTRING:
        case QAC_SQLT_OBJRAW:
            return 8;
        case QAC_SQLT_NUMBER:
        case kNumericFloatType:
            return 20;
        case QAC_SQLT_TIMESTAMP:
        case QAC_SQLT_TIMESTAMP_LTZ:
        case QAC_SQLT_TIMESTAMP_TZ:
            return 12;
        case QAC_SQLT_ROWID:
            return 16;
        default:
            return originBindSize;
    }
}

QacResult qacTryBindImplicitLob(QacStatement* stmt, QacParam* param, CodUint8 direction, CodUint32 type,
                                CodInt32 size)
{
    // Newer servers take long values as streams, but a batch insert's rows cannot carry streams:
    // its statement is made by the batch prepare before binding, and its long values still go up
    // as implicit LOBs.
    if (stmt->conn->connVer >= CONN_VER_4 && stmt->batInsInfo == nullptr) {
        // The flag is written on this path too, because a slot may be bound again and must not
        // keep the answer of an earlier bind.
        param->isImplicitLob = COD_FALSE;
        return 0;
    }
    // An input VARCHAR of 70000 bytes is long; the same value at 65535 bytes, or bound for output,
    // is not.
    CodBool isLong = isLongCapable(type) && static_cast<CodUint32>(size) > kRowValueMax && size != kNulTerminated &&
                     direction == QAC_PARAM_INPUT;
    // With more than one parameter set, a long value is refused here, before either flag changes.
    if (isLong && stmt->attr.paramsetSize > 1) {
        COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet",
                  "upload implicit lob in multi rows");
        return -1;
    }
    param->isImplicitLob = isLong;
    if (isLong) {
        // This statement-wide flag is only ever raised here. Rebinding the parameter with a short
        // value clears the parameter's own flag but not this one.
        stmt->attr.hasImplicitLob = COD_TRUE;
    }
    return 0;
}

// Binds by position, counted from 1. The slot's buffer fields change only after every check has
// passed, so a refused bind leaves the earlier buffer, type and size in place.
QacResult qacBindParameter(QacHandle handle, QacUint16 paramId, QacParamDirection direction, QacUint32 extType,
                           QacPointer value, QacInt32 size, QacInt32 bufLength, QacInt32* indicator)
{
    if (handle == nullptr) {
        COD_RAISE(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
        return -1;
    }
    if (paramId == 0) {
        COD_RAISE(ERR_QAC_BIND_PARAM_INVALID, "binding param id cannot be less than 1");
        return -1;
    }
    if (qacCheckStmtHandle(handle) != 0 || checkParamType(extType) != 0) {
        return -1;
    }
    QacStatement* stmt = static_cast<QacStatement*>(handle);
    // The list is made on the first bind and then stays with the statement, using the memory
    // callbacks of the connection's environment.
    if (stmt->params == nullptr &&
        listCreateWithCb(qacAllocCb, qacFreeCb, &stmt->conn->env->memCallbacks, sizeof(QacParam), &stmt->params) !=
            0) {
        return -1;
    }
    // Positions may be bound in any order. Binding 3 first adds slots 1, 2 and 3; binding 1 later
    // finds its slot and adds nothing. If an allocation fails, the slots already added stay, and
    // the next bind continues from there.
    while (stmt->params->count < paramId) {
        CodPointer item = nullptr;
        if (listNewWithCb(stmt->params, &item) != 0) {
            return -1;
        }
        // Slots that were merely skipped over must read as unbound, with a null buffer and zero
        // sizes.
        memset(item, 0, sizeof(QacParam));
    }
    QacParam* param = static_cast<QacParam*>(listGet(stmt->params, paramId - 1U));
    // This runs before the implicit LOB check, so it has taken effect even when that check refuses
    // the bind.
    qacParamPlanReset(stmt);
    if (qacTryBindImplicitLob(stmt, param, static_cast<CodUint8>(direction), extType, size) != 0) {
        return -1;
    }
    param->bindType = static_cast<CodUint8>(extType);
    param->direction = static_cast<CodUint8>(direction);
    // Only the address is kept, as with the indicator below. Both must stay valid for as long as
    // the statement may use them.
    param->bindPtr = value;
    param->bindSize = qacGetBindingTypeLen(static_cast<CodUint8>(extType), static_cast<CodUint32>(size));
    param->indicator = indicator;
    param->paramAssist.bindOffset = 0;
    // The recorded size comes from the type and size alone; the buffer length only bounds a
    // returned value whose binding has no size of its own.
    param->outRoom = bufLength > 0 ? static_cast<CodUint32>(bufLength) : 0;
    return 0;
}

// Finds parameters by name and hands each match to qacBindParameter. It never creates slots: the
// statement must have left the idle phase and already have its parameter list.
QacResult qacBindParameterByName(QacHandle handle, const QacChar* name, QacParamDirection direction,
                                 QacUint32 extType, QacPointer value, QacInt32 size, QacInt32 bufLength,
                                 QacInt32* indicator)
{
    if (handle == nullptr || name == nullptr) {
        COD_RAISE(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
        return -1;
    }
    if (qacCheckStmtHandle(handle) != 0) {
        return -1;
    }
    QacStatement* stmt = static_cast<QacStatement*>(handle);
    if (stmt->attr.phase == QAC_STMT_IDLE) {
        COD_RAISE(ERR_QAC_FUNCTION_SEQUENCE, "function sequence error");
        return -1;
    }
    if (stmt->params == nullptr) {
        COD_RAISE(ERR_CMM_POINTER_NULL, "null pointer");
        return -1;
    }
    if (checkParamType(extType) != 0) {
        return -1;
    }
    CodBool found = COD_FALSE;
    for (CodUint32 i = 0; i < stmt->params->count; i++) {
        QacParam* param = static_cast<QacParam*>(listGet(stmt->params, i));
        const CodChar* stored = param->name;
        // Leading colons are dropped from the stored name only, so a parameter stored as ":id"
        // matches "id" but not ":id". The comparison is case-sensitive.
        while (*stored == ':') {
            stored++;
        }
        if (strcmp(stored, name) != 0) {
            continue;
        }
        found = COD_TRUE;
        // Index i becomes position i + 1. The loop does not stop at the first match, so a name
        // used twice gets the same buffer at both places. If a later match fails, the earlier ones
        // stay bound.
        if (qacBindParameter(handle, static_cast<QacUint16>(i + 1), direction, extType, value, size, bufLength,
                             indicator) != 0) {
            return -1;
        }
    }
    if (!found) {
        COD_RAISE(ERR_QAC_PARAM_NOT_FOUND, "param name %s not found", name);
        return -1;
    }
    return 0;
}

// Binds a result column, counted from 0. The column must already exist, since nothing is added
// here, and the type is not held against the parameter encoder list.
QacResult qacBindColumn(QacHandle handle, QacUint16 id, QacUint32 extType, QacPointer value, QacInt32 bufLen,
                        QacInt32* indicator)
{
    if (qacCheckStmtHandle(handle) != 0) {
        return -1;
    }
    QacStatement* stmt = static_cast<QacStatement*>(handle);
    if (checkColumnId(stmt, id) != 0) {
        return -1;
    }
    QacColumn* column = static_cast<QacColumn*>(listGet(stmt->columns, id));
    column->bindPtr = value;
    // The low byte is what qacGetBindingTypeLen receives below as well, so the stored type and the
    // stored size always belong together.
    column->bindType = static_cast<CodUint8>(extType & 0xFF);
    // A negative length names no buffer: taken as unsigned it would let every value and every row
    // slot run past the caller's buffer. As in get-data, it leaves no room.
    column->bindSize =
        qacGetBindingTypeLen(static_cast<CodUint8>(extType), bufLen < 0 ? 0U : static_cast<CodUint32>(bufLen));
    column->indicator = indicator;
    return 0;
}

QacResult qacBindColumnAttrs(QacHandle handle, QacUint16 id, QacBindColAttr attr, QacPointer value, QacInt32 len)
{
    if (qacCheckStmtHandle(handle) != 0) {
        return -1;
    }
    QacStatement* stmt = static_cast<QacStatement*>(handle);
    if (checkColumnId(stmt, id) != 0) {
        return -1;
    }
    if (attr != QAC_BIND_COL_NO_TOTAL) {
        COD_RAISE(ERR_QAC_UNKNOWN_ATTR, "unknown attribute id");
        return -1;
    }
    // Lengths from 0 to 7 are refused and 8 or more passes. A negative length is not measured
    // against the minimum.
    if (len >= 0 && len < kNoTotalMinLen) {
        COD_RAISE(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of %s is too small", "attribute BIND COL NO TOTAL");
        return -1;
    }
    // The caller's address is stored, not a value read from it, so that memory must outlive its
    // use by the statement. A null value removes an earlier address.
    static_cast<QacColumn*>(listGet(stmt->columns, id))->dataNoTotal = static_cast<CodBool*>(value);
    return 0;
}
