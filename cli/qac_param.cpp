/*
 * qac_param.cpp
 *    Parameter values into an execute request: the attribute list, one encoder per bind type,
 *    rows continued across packets, long values as chunk streams after their row, the implicit
 *    LOB upload, and the connection's character-set converter.
 */
#include <cstring>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "number/oxi_number_data.h"
#include "qac_conv_internal.h"
#include "qac_param_internal.h"
#include "string/oxi_charset.h"
#include "string/oxi_string.h"
#include "variant/var_defs.h"

namespace {

constexpr CodUint32 kConvPiece = QAC_PARAM_MAX_LONG_LEN;
constexpr CodUint32 kChunkOverhead = 3;
constexpr CodUint32 kNumberSize = 20;
constexpr CodUint32 kStoredNumberMax = 18;
constexpr CodInt32 kStoredExpMax = 255;
constexpr CodUint32 kTimestampSize = 12;
constexpr CodUint32 kRowIdSize = 16;

QacResult stringError()
{
    COD_RAISE(ERR_CMM_STRING_ERROR, "invalid string, reason: %s", "missing terminate character");
    return -1;
}

QacResult bytesError()
{
    COD_RAISE(ERR_CMM_BYTES_ERROR, "length in indicators exceeds the binding size");
    return -1;
}

QacResult indicatorError(CodUint32 value)
{
    COD_RAISE(ERR_QAC_INVALID_INDICATOR, "invalid indicator value %u", value);
    return -1;
}

QacResult nullPointer()
{
    COD_RAISE(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    return -1;
}

// A value a 16-bit length cannot carry, where the statement cannot stream it.
QacResult tooLong(CodUint32 len)
{
    COD_RAISE(ERR_CMM_MSG_BUFFER_OVERFLOW, "%s overflow, target %u limit %u", "parameter value", len,
              QAC_PARAM_MAX_LONG_LEN);
    return -1;
}

CodUint8* bound(const QacParam* param)
{
    return static_cast<CodUint8*>(param->bindPtr);
}

CodBool hasIndicator(const QacParam* param)
{
    return param->indicator != nullptr;
}

CodInt32 indicatorOf(const QacParam* param, CodUint32 row)
{
    return param->indicator[row];
}

template <typename T>
T element(const QacParam* param, CodUint32 row, CodUint32 stride = sizeof(T))
{
    T v;
    memcpy(&v, bound(param) + static_cast<CodSize>(stride) * row, sizeof(T));
    return v;
}

// Marks a full packet; the encoders' common end.
QacResult full(CodBool wrote, CodBool* isFull)
{
    *isFull = !wrote;
    return 0;
}

// ---- where a text or byte value lies ----

struct Value {
    const CodUint8* data = nullptr;
    CodUint32 len = 0;
};

CodBool isNts(CodUint32 bindSize)
{
    return bindSize == QAC_BIND_SIZE_NTS;
}

// The packed CHAR / VARCHAR value at bindOffset.
QacResult strValue(const QacParam* param, CodUint32 row, Value* v)
{
    const CodUint8* p = bound(param) + param->paramAssist.bindOffset;
    v->data = p;
    if (isNts(param->bindSize)) {
        v->len = static_cast<CodUint32>(strlen(reinterpret_cast<const CodChar*>(p)));
        return 0;
    }
    if (hasIndicator(param)) {
        v->len = static_cast<CodUint32>(indicatorOf(param, row));
    } else {
        v->len = static_cast<CodUint32>(strnlen(reinterpret_cast<const CodChar*>(p), param->bindSize));
    }
    // The value and its terminator must fit in bindSize.
    return v->len >= param->bindSize ? stringError() : 0;
}

CodUint32 strAdvance(const QacParam* param, CodUint32 len)
{
    return !hasIndicator(param) && !isNts(param->bindSize) ? param->bindSize : len + 1;
}

const CodUint8* slotOf(const QacParam* param, CodUint32 row)
{
    return bound(param) + static_cast<CodSize>(param->bindSize) * row;
}

// Bytes at data: the row's indicator, or bindSize without one, never more than bindSize.
QacResult sizedBytes(const QacParam* param, CodUint32 row, const CodUint8* data, Value* v)
{
    v->data = data;
    v->len = param->bindSize;
    if (hasIndicator(param)) {
        v->len = static_cast<CodUint32>(indicatorOf(param, row));
        if (v->len > param->bindSize) {
            return bytesError();
        }
    }
    return 0;
}

// The packed BINARY value at bindOffset.
QacResult rawValue(const QacParam* param, CodUint32 row, Value* v)
{
    return sizedBytes(param, row, bound(param) + param->paramAssist.bindOffset, v);
}

CodUint32 rawAdvance(const QacParam* param, CodUint32 len)
{
    return hasIndicator(param) ? len : param->bindSize;
}

// Bytes before the first zero 16-bit unit (aligned pairs from p); false when none lies within size.
bool utf16Len(const CodUint8* p, CodUint32 size, CodUint32* len)
{
    CodUint32 i = 0;
    while (i + 1 < size && (p[i] != 0 || p[i + 1] != 0)) {
        i += 2;
    }
    *len = i;
    return i + 1 < size;
}

// Slot r of CHAR2 / VARCHAR2 (utf16: the client's text is UTF-16).
QacResult str2Value(const QacParam* param, CodUint32 row, CodBool utf16, Value* v)
{
    v->data = slotOf(param, row);
    v->len = param->bindSize;
    if (!hasIndicator(param)) {
        return 0;
    }
    CodInt32 ind = indicatorOf(param, row);
    if (ind == QAC_IND_NTS) {
        // A value measured by its terminator must have one within its slot: the slot's bytes
        // alone would be stored as if they were the whole value.
        bool terminated = false;
        if (utf16) {
            terminated = utf16Len(v->data, param->bindSize, &v->len);
        } else {
            v->len = static_cast<CodUint32>(strnlen(reinterpret_cast<const CodChar*>(v->data), param->bindSize));
            terminated = v->len < param->bindSize;
        }
        return terminated ? 0 : indicatorError(static_cast<CodUint32>(ind));
    }
    v->len = static_cast<CodUint32>(ind);
    return v->len > param->bindSize ? indicatorError(v->len) : 0;
}

QacResult nstr2Value(const QacParam* param, CodUint32 row, Value* v)
{
    return str2Value(param, row, COD_TRUE, v);
}

// Slot r of BINARY2 or BIT.
QacResult raw2Value(const QacParam* param, CodUint32 row, Value* v)
{
    return sizedBytes(param, row, slotOf(param, row), v);
}

QacResult objStrValue(const QacParam* param, CodUint32 row, Value* v)
{
    QacString* s = element<QacString*>(param, row);
    if (s == nullptr || s->buf == nullptr) {
        return nullPointer();
    }
    v->data = reinterpret_cast<const CodUint8*>(s->buf);
    v->len = s->size;
    return 0;
}

QacResult objRawValue(const QacParam* param, CodUint32 row, Value* v)
{
    QacRaw* r = element<QacRaw*>(param, row);
    if (r == nullptr || r->buf == nullptr) {
        return nullPointer();
    }
    v->data = r->buf;
    v->len = r->size;
    return 0;
}

CodBool clientIsUtf16(const QacStatement* stmt)
{
    return stmt->conn->env->charset == UTF16;
}

// The value of row `row` by its type's rules.
QacResult valueOf(QacStatement* stmt, const QacParam* param, CodUint32 row, Value* v)
{
    switch (param->bindType) {
        case QAC_SQLT_CHAR:
        case QAC_SQLT_VARCHAR:
            return strValue(param, row, v);
        case QAC_SQLT_BINARY:
            return rawValue(param, row, v);
        case QAC_SQLT_CHAR2:
        case QAC_SQLT_VARCHAR2:
            return str2Value(param, row, clientIsUtf16(stmt), v);
        case QAC_SQLT_NVARCHAR2:
            return nstr2Value(param, row, v);
        case QAC_SQLT_BINARY2:
        case QAC_SQLT_BIT:
            return raw2Value(param, row, v);
        case QAC_SQLT_OBJSTRING:
            return objStrValue(param, row, v);
        case QAC_SQLT_OBJRAW:
            return objRawValue(param, row, v);
        default:
            COD_RAISE(ERR_QAC_DATA_TYPE_INVALID, "invalid data type: %s", qacTypeName(param->bindType));
            return -1;
    }
}

// Moves a packed value's bindOffset past it after it was written.
void advancePacked(QacParam* param, CodUint32 len)
{
    if (param->bindType == QAC_SQLT_CHAR || param->bindType == QAC_SQLT_VARCHAR) {
        param->paramAssist.bindOffset += strAdvance(param, len);
    } else if (param->bindType == QAC_SQLT_BINARY) {
        param->paramAssist.bindOffset += rawAdvance(param, len);
    }
}

CodBool isTextType(CodUint8 type)
{
    return type == QAC_SQLT_CHAR || type == QAC_SQLT_VARCHAR || type == QAC_SQLT_CHAR2 || type == QAC_SQLT_VARCHAR2 ||
           type == QAC_SQLT_OBJSTRING;
}

CodBool needsConversion(const QacStatement* stmt)
{
    CodUint32 client = stmt->conn->env->charset;
    return client != UTF16 && client != stmt->conn->attr.serverCharset;
}

CodBool putMarker(CsPacket* req)
{
    CodUint8 marker = QAC_PARAM_STREAM_MARKER;
    return csWriteData(req, &marker, 1);
}

// Writes a value inline, or the stream marker for one a 16-bit length cannot carry.
QacResult putInlineOrStream(QacStatement* stmt, CsPacket* req, QacParam* param, const CodUint8* data, CodUint32 len,
                            CodBool canStream, CodBool* isFull)
{
    if (len <= QAC_PARAM_MAX_LONG_LEN) {
        if (!csRowPutData(req, data, len)) {
            *isFull = COD_TRUE;
            return 0;
        }
        *isFull = COD_FALSE;
        return 0;
    }
    if (!canStream) {
        return tooLong(len);
    }
    if (!putMarker(req)) {
        *isFull = COD_TRUE;
        return 0;
    }
    param->paramAssist.isCurrRowStream = COD_TRUE;
    stmt->attr.hasRowStream = COD_TRUE;
    *isFull = COD_FALSE;
    return 0;
}

// Converted text: one piece of at most 65534 bytes inline, more as a stream where it may be one.
QacResult putConverted(QacStatement* stmt, CsPacket* req, QacParam* param, const Value& v, CodBool isBatch,
                       CodBool* isFull)
{
    QacConnection* conn = stmt->conn;
    CodUint16 client = static_cast<CodUint16>(conn->env->charset);
    CodUint16 server = conn->attr.serverCharset;
    CodText text = {reinterpret_cast<CodChar*>(const_cast<CodUint8*>(v.data)), v.len, 0};
    CodUint32 out = 0;
    if (text.len != 0 &&
        qacTextCharsetStreamConvert(conn, &text, conn->convBuf, kConvPiece, &out, client, server) != 0) {
        return -1;
    }
    if (text.len == 0) {
        return putInlineOrStream(stmt, req, param, reinterpret_cast<CodUint8*>(conn->convBuf), out, COD_FALSE,
                                 isFull);
    }
    if (conn->connVer >= CONN_VER_4 && !isBatch) {
        return putInlineOrStream(stmt, req, param, nullptr, QAC_PARAM_MAX_LONG_LEN + 1, COD_TRUE, isFull);
    }
    CodText whole = {reinterpret_cast<CodChar*>(const_cast<CodUint8*>(v.data)), v.len, 0};
    if (qacTextCharsetStreamConvert(conn, &whole, conn->convBuf, QAC_CONV_BUF_SIZE, &out, client, server) != 0) {
        return -1;
    }
    if (whole.len != 0 || out > QAC_PARAM_MAX_LONG_LEN) {
        return tooLong(whole.len != 0 ? QAC_CONV_BUF_SIZE : out);
    }
    return putInlineOrStream(stmt, req, param, reinterpret_cast<CodUint8*>(conn->convBuf), out, COD_FALSE, isFull);
}

// ---- implicit upload of a long value as a temporary LOB ----

QacResult putImplicit(QacStatement* stmt, CsPacket* req, QacParam* param, CodUint32 row, CodBool* isFull)
{
    QacConnection* conn = stmt->conn;
    if (row > 0) {
        // Binding refuses long values over several rows; a parameter set size raised after the
        // binding would upload one temporary LOB a row into the parameter's one place, and every
        // one but the last would never be freed.
        COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet",
                  "upload implicit lob in multi rows");
        return -1;
    }
    CodUint32 need = conn->connVer == CONN_VER_INIT ? QAC_IMPLICIT_LOC_LEN_INIT : QAC_IMPLICIT_LOC_LEN;
    if (!(req->offset + need < req->bufSize)) {
        *isFull = COD_TRUE;
        return 0;
    }
    CodUint8 lobType;
    switch (param->bindType) {
        case QAC_SQLT_CHAR:
        case QAC_SQLT_VARCHAR:
        case QAC_SQLT_CHAR2:
        case QAC_SQLT_VARCHAR2:
            lobType = QAC_SQLT_CLOB;
            break;
        case QAC_SQLT_BINARY:
        case QAC_SQLT_BINARY2:
            lobType = QAC_SQLT_BLOB;
            break;
        default:
            COD_RAISE(ERR_QAC_DATA_TYPE_INVALID, "invalid data type: %s", qacTypeName(param->bindType));
            return -1;
    }
    Value v;
    if (param->bindType == QAC_SQLT_CHAR2 || param->bindType == QAC_SQLT_VARCHAR2) {
        if (str2Value(param, row, COD_FALSE, &v) != 0) {
            return -1;
        }
    } else if (valueOf(stmt, param, row, &v) != 0) {
        return -1;
    }
    QacLobLocator* loc = nullptr;
    if (gQacConvOps.qacLobImplicitUpload(conn, lobType, v.data, v.len, &loc) != 0) {
        return -1;
    }
    param->implicitLoc = loc;
    CodUint32 locLen = loc->locLen <= QAC_LOB_LOCATOR_SIZE ? loc->locLen : QAC_LOB_LOCATOR_SIZE;
    if (!csRowPutData(req, loc->locator, locLen)) {
        *isFull = COD_TRUE;
        return 0;
    }
    stmt->attr.hasImplicitLob = COD_TRUE;
    advancePacked(param, v.len);
    *isFull = COD_FALSE;
    return 0;
}

// ---- encoders ----

// Text and bytes: inline, as a stream marker, or through an implicit LOB.
QacResult putVar(QacStatement* stmt, CsPacket* req, QacParam* param, CodUint32 row, CodBool isBatch, CodBool* isFull)
{
    if (param->isImplicitLob) {
        return putImplicit(stmt, req, param, row, isFull);
    }
    Value v;
    if (valueOf(stmt, param, row, &v) != 0) {
        return -1;
    }
    QacResult ret;
    if (isTextType(param->bindType) && needsConversion(stmt)) {
        ret = putConverted(stmt, req, param, v, isBatch, isFull);
    } else {
        ret = putInlineOrStream(stmt, req, param, v.data, v.len, !isBatch, isFull);
    }
    if (ret == 0 && !*isFull && !param->paramAssist.isCurrRowStream) {
        advancePacked(param, v.len);
    }
    return ret;
}

// CHAR and VARCHAR bound packed, neither converted nor uploaded: values too long for a 16-bit
// length take the general path.
QacResult putPlainText(QacStatement* stmt, CsPacket* req, QacParam* param, CodUint32 row, CodBool isBatch,
                       CodBool* isFull)
{
    Value v;
    if (strValue(param, row, &v) != 0) {
        return -1;
    }
    if (v.len > QAC_PARAM_MAX_LONG_LEN) {
        return putVar(stmt, req, param, row, isBatch, isFull);
    }
    if (!csRowPutData(req, v.data, v.len)) {
        *isFull = COD_TRUE;
        return 0;
    }
    *isFull = COD_FALSE;
    param->paramAssist.bindOffset += strAdvance(param, v.len);
    return 0;
}

// CHAR and VARCHAR bound packed: the common case written without asking the type again.
QacResult putStr(QacStatement* stmt, CsPacket* req, QacParam* param, CodUint32 row, CodBool isBatch,
                        CodBool* isFull)
{
    if (param->isImplicitLob || needsConversion(stmt)) {
        return putVar(stmt, req, param, row, isBatch, isFull);
    }
    return putPlainText(stmt, req, param, row, isBatch, isFull);
}

QacResult putBytes(QacStatement* stmt, CsPacket* req, QacParam* param, CodUint32 row, CodBool, CodBool* isFull)
{
    Value v;
    if (raw2Value(param, row, &v) != 0) {
        return -1;
    }
    return putInlineOrStream(stmt, req, param, v.data, v.len, COD_FALSE, isFull);
}

// Integers in the server's order, floats as the client holds them: the row-value writers decide.
template <typename T, CodBool (*Put)(CsPacket*, T)>
QacResult putFixed(QacStatement*, CsPacket* req, QacParam* param, CodUint32 row, CodBool, CodBool* isFull)
{
    return full(Put(req, element<T>(param, row)), isFull);
}

constexpr QacParamPutProc putInt8 = putFixed<CodInt8, csRowPutInt8>;
constexpr QacParamPutProc putInt16 = putFixed<CodInt16, csRowPutInt16>;
constexpr QacParamPutProc putInt32 = putFixed<CodInt32, csRowPutInt32>;
constexpr QacParamPutProc putInt64 = putFixed<CodInt64, csRowPutInt64>;
constexpr QacParamPutProc putFloat = putFixed<CodFloat, csRowPutFloat>;
constexpr QacParamPutProc putDouble = putFixed<CodDouble, csRowPutDouble>;
constexpr QacParamPutProc putYMInterval = putInt32;
constexpr QacParamPutProc putDSInterval = putInt64;

// The other text and byte kinds: each takes its value by its own rules in valueOf.
constexpr QacParamPutProc putRaw = putVar;
constexpr QacParamPutProc putStr2 = putVar;
constexpr QacParamPutProc putRaw2 = putVar;
constexpr QacParamPutProc putObjStr = putVar;
constexpr QacParamPutProc putObjRaw = putVar;
constexpr QacParamPutProc putNStr2 = putVar;

// The stored form keeps the exponent's size in one byte: a caller's number past it would go out
// as another value (1E300 as 1E44), so it goes out as nothing. A zero is one byte whatever its
// exponent.
inline CodBool numberStorable(const CodUint8* data)
{
    CodNumber num;
    memcpy(&num, data, sizeof num);
    return (num.exp >= -kStoredExpMax && num.exp <= kStoredExpMax) ||
           (num.value.item64[0] | num.value.item64[1]) == 0;
}

__attribute__((noinline)) QacResult numberOutOfRange(const CodUint8* data)
{
    CodNumber num;
    memcpy(&num, data, sizeof num);
    if (num.exp > 0) {
        COD_RAISE(ERR_CMM_NUMERIC_OVERFLOW, "numeric overflow");
    } else {
        COD_RAISE(ERR_CMM_NUMERIC_TOO_SMALL, "value is less than %s allowed", "NUMBER");
    }
    return -1;
}

// The stored form of the NUMBER at data as a row value.
inline CodBool putNumberAt(CsPacket* req, const CodUint8* data)
{
    CodNumber num;
    memcpy(&num, data, sizeof num);
    // Straight into the packet where the longest form fits: a copy through the stack would read
    // back bytes just stored one at a time, and wait for them.
    if (csPacketFits(req, 1U + kStoredNumberMax)) {
        CodUint8* at = reinterpret_cast<CodUint8*>(req->buf) + req->offset;
        CodBytes out = {at + 1, 0, 0};
        codEncodeNumber(&num, &out);
        at[0] = static_cast<CodUint8>(out.size);
        req->offset += 1U + out.size;
        return COD_TRUE;
    }
    CodUint8 stored[kNumberSize];
    CodBytes out = {stored, 0, 0};
    codEncodeNumber(&num, &out);
    return csRowPutFixed(req, stored, static_cast<CodUint8>(out.size));
}

QacResult putNumber(QacStatement*, CsPacket* req, QacParam* param, CodUint32 row, CodBool, CodBool* isFull)
{
    const CodUint8* data = bound(param) + static_cast<CodSize>(kNumberSize) * row;
    if (COD_UNLIKELY(!numberStorable(data))) {
        return numberOutOfRange(data);
    }
    return full(putNumberAt(req, data), isFull);
}

QacResult putTimeStamp(QacStatement*, CsPacket* req, QacParam* param, CodUint32 row, CodBool, CodBool* isFull)
{
    QacTimestampInside ts = element<QacTimestampInside>(param, row, kTimestampSize);
    return full(csRowPutTimestamp(req, ts.timestamp), isFull);
}

QacResult putTimeStampTz(QacStatement*, CsPacket* req, QacParam* param, CodUint32 row, CodBool, CodBool* isFull)
{
    QacTimestampInside ts = element<QacTimestampInside>(param, row, kTimestampSize);
    return full(csRowPutTimestampTz(req, ts.timestamp, ts.tzBias), isFull);
}

QacResult putRowId(QacStatement*, CsPacket* req, QacParam* param, CodUint32 row, CodBool, CodBool* isFull)
{
    CodUint64 words[2];
    memcpy(words, bound(param) + static_cast<CodSize>(kRowIdSize) * row, kRowIdSize);
    if (req->diffEndian) {
        words[0] = csReverseInt64(words[0]);
        words[1] = csReverseInt64(words[1]);
    }
    return full(csRowPutFixed(req, words, kRowIdSize), isFull);
}

QacResult putLob(QacStatement*, CsPacket* req, QacParam* param, CodUint32 row, CodBool, CodBool* isFull)
{
    QacLobLocator* loc = element<QacLobLocator*>(param, row);
    if (loc == nullptr) {
        return nullPointer();
    }
    // A locator that never received a server locator names no LOB.
    if (loc->locLen == QAC_LOB_LOC_LEN_NONE || loc->locLen > QAC_LOB_LOCATOR_SIZE) {
        COD_RAISE(ERR_QAC_LOB_INVALID, "invalid lob");
        return -1;
    }
    return full(csRowPutData(req, loc->locator, loc->locLen), isFull);
}

struct PutProcs {
    QacParamPutProc procs[QAC_EXT_TYPE_SLOTS];
};

constexpr PutProcs makePutProcs()
{
    PutProcs t{};
    t.procs[QAC_SQLT_BOOL] = putInt8;
    t.procs[QAC_SQLT_TINYINT] = putInt8;
    t.procs[QAC_SQLT_UTINYINT] = putInt8;
    t.procs[QAC_SQLT_SMALLINT] = putInt16;
    t.procs[QAC_SQLT_USMALLINT] = putInt16;
    t.procs[QAC_SQLT_CURSOR] = putInt16;
    t.procs[QAC_SQLT_INTEGER] = putInt32;
    t.procs[QAC_SQLT_UINTEGER] = putInt32;
    t.procs[QAC_SQLT_BIGINT] = putInt64;
    t.procs[QAC_SQLT_UBIGINT] = putInt64;
    t.procs[QAC_SQLT_DATE] = putInt64;
    t.procs[QAC_SQLT_SHORTTIME] = putInt64;
    t.procs[QAC_SQLT_FLOAT] = putFloat;
    t.procs[QAC_SQLT_DOUBLE] = putDouble;
    t.procs[QAC_SQLT_NUMBER] = putNumber;
    t.procs[QAC_SQLT_TIMESTAMP] = putTimeStamp;
    t.procs[QAC_SQLT_TIMESTAMP_LTZ] = putTimeStamp;
    t.procs[QAC_SQLT_TIMESTAMP_TZ] = putTimeStampTz;
    t.procs[QAC_SQLT_YM_INTERVAL] = putYMInterval;
    t.procs[QAC_SQLT_DS_INTERVAL] = putDSInterval;
    t.procs[QAC_SQLT_CHAR] = putStr;
    t.procs[QAC_SQLT_VARCHAR] = putStr;
    t.procs[QAC_SQLT_BINARY] = putRaw;
    t.procs[QAC_SQLT_CLOB] = putLob;
    t.procs[QAC_SQLT_BLOB] = putLob;
    t.procs[QAC_SQLT_NCLOB] = putLob;
    t.procs[QAC_SQLT_XML] = putLob;
    t.procs[QAC_SQLT_BIT] = putBytes;
    t.procs[QAC_SQLT_ROWID] = putRowId;
    t.procs[QAC_SQLT_CHAR2] = putStr2;
    t.procs[QAC_SQLT_VARCHAR2] = putStr2;
    t.procs[QAC_SQLT_BINARY2] = putRaw2;
    t.procs[QAC_SQLT_OBJSTRING] = putObjStr;
    t.procs[QAC_SQLT_OBJRAW] = putObjRaw;
    t.procs[QAC_SQLT_NVARCHAR2] = putNStr2;
    return t;
}

constexpr PutProcs kPutProcs = makePutProcs();

QacParam* paramAt(QacStatement* stmt, CodUint32 i)
{
    if (stmt->params == nullptr || i >= stmt->params->count) {
        return nullptr;
    }
    return static_cast<QacParam*>(listGet(stmt->params, i));
}

// Takes back the parameters [0, last] of a row that moves to the next packet.
void takeRowBack(QacStatement* stmt, CsPacket* req, CodUint32 start, CodUint32 last)
{
    req->offset = start;
    for (CodUint32 j = 0; j <= last; j++) {
        QacParam* p = paramAt(stmt, j);
        if (p != nullptr) {
            p->paramAssist.bindOffset = p->paramAssist.preBindOffset;
            p->paramAssist.isCurrRowStream = COD_FALSE;
        }
    }
}

// Moves the packed values of a failed batch row out of the way, so the next row reads its own.
// Returns the bind type of a value whose place cannot be known (0 when every value was placed).
CodUint8 skipFailedRow(QacStatement* stmt, CodUint32 row)
{
    CodUint8 unplaced = 0;
    for (CodUint32 j = 0; j < stmt->attr.paramCount; j++) {
        QacParam* p = paramAt(stmt, j);
        if (p == nullptr || p->bindPtr == nullptr || p->direction == QAC_PARAM_OUTPUT ||
            (p->indicator != nullptr && p->indicator[row] == QAC_IND_NULL)) {
            continue;
        }
        if (p->bindType != QAC_SQLT_CHAR && p->bindType != QAC_SQLT_VARCHAR && p->bindType != QAC_SQLT_BINARY) {
            continue;
        }
        // A negative indicator gives no length: stepping by it would move the read position back
        // (or far past the buffer) and every later row would read another row's bytes. Such a
        // value stays where it is and the row is refused for it, so the caller goes no further.
        bool measured = p->bindType != QAC_SQLT_BINARY && isNts(p->bindSize);
        if (!measured && p->indicator != nullptr && p->indicator[row] < 0) {
            unplaced = unplaced != 0 ? unplaced : p->bindType;
            continue;
        }
        // A value its other checks refuse is stepped over too: its length (a slot's size, else
        // its indicator) was read before the check; the caller keeps the row's error.
        Value v;
        if (p->bindType == QAC_SQLT_BINARY) {
            (void)rawValue(p, row, &v);
            p->paramAssist.bindOffset += rawAdvance(p, v.len);
        } else {
            (void)strValue(p, row, &v);
            p->paramAssist.bindOffset += strAdvance(p, v.len);
        }
    }
    return unplaced;
}

// Takes a failed batch row back and steps past its packed values, keeping the row's error unless
// a value could not be stepped over. Apart from the row writer: the saved error record would
// make every row's stack frame kilobytes deep.
__attribute__((noinline, cold)) void dropFailedBatchRow(QacStatement* stmt, CsPacket* req, CodUint32 start,
                                                        CodUint32 last, CodUint32 row)
{
    CodErrorInfo saved = gErrorInfo;
    takeRowBack(stmt, req, start, last);
    CodUint8 unplaced = skipFailedRow(stmt, row);
    gErrorInfo = saved;
    if (unplaced == QAC_SQLT_BINARY) {
        (void)bytesError();
    } else if (unplaced != 0) {
        (void)stringError();
    }
}

// Sends the packet when fewer than need bytes of room are left.
QacResult ensureRoom(QacStatement* stmt, CsPacket* req, CsPacket* ack, CodUint32 need, CodBool direct)
{
    if (csPacketFits(req, need)) {
        return 0;
    }
    return gQacConvOps.qacRequestExecute(stmt, req, ack, COD_TRUE, direct);
}

// One piece of a stream as chunks that never span two packets.
QacResult putPiece(QacStatement* stmt, CsPacket* req, CsPacket* ack, const CodUint8* data, CodUint32 len,
                   CodBool direct)
{
    while (len > 0) {
        if (ensureRoom(stmt, req, ack, kChunkOverhead + 1, direct) != 0) {
            return -1;
        }
        CodUint32 room = req->bufSize - req->offset - kChunkOverhead;
        CodUint32 n = len < room ? len : room;
        (void)csRowPutData(req, data, n);
        data += n;
        len -= n;
    }
    return 0;
}

QacResult putStream(QacStatement* stmt, CsPacket* req, CsPacket* ack, QacParam* param, CodUint32 row, CodBool direct)
{
    Value v;
    if (valueOf(stmt, param, row, &v) != 0) {
        return -1;
    }
    QacConnection* conn = stmt->conn;
    if (isTextType(param->bindType) && needsConversion(stmt)) {
        CodText text = {reinterpret_cast<CodChar*>(const_cast<CodUint8*>(v.data)), v.len, 0};
        CodUint16 client = static_cast<CodUint16>(conn->env->charset);
        while (text.len > 0) {
            CodUint32 out = 0;
            if (qacTextCharsetStreamConvert(conn, &text, conn->convBuf, kConvPiece, &out, client,
                                            conn->attr.serverCharset) != 0) {
                return -1;
            }
            if (out == 0) {
                COD_RAISE(ERR_CMM_CONVERT_STRING, "string conversion failed");
                return -1;
            }
            if (putPiece(stmt, req, ack, reinterpret_cast<CodUint8*>(conn->convBuf), out, direct) != 0) {
                return -1;
            }
        }
    } else {
        for (CodUint32 at = 0; at < v.len; at += kConvPiece) {
            CodUint32 n = v.len - at < kConvPiece ? v.len - at : kConvPiece;
            if (putPiece(stmt, req, ack, v.data + at, n, direct) != 0) {
                return -1;
            }
        }
    }
    if (ensureRoom(stmt, req, ack, 1, direct) != 0) {
        return -1;
    }
    CodUint8 end = QAC_PARAM_STREAM_END;
    (void)csWriteData(req, &end, 1);
    param->paramAssist.isCurrRowStream = COD_FALSE;
    advancePacked(param, v.len);
    return 0;
}

// ---- the row plan: the binds looked up once per parameter set ----

// What the row writer does with a parameter; kGeneral takes every check and the type's encoder.
enum PlanKind : CodUint8 {
    kGeneral,
    kInt8,
    kInt16,
    kInt32,
    kInt64,
    kFloat,
    kDouble,
    kNumber,
    kTimestamp,
    kPlainText,
};

// A planned kind whose parameter has indicators: only those rows read one.
constexpr CodUint8 kIndicated = 0x10;
// The row kind of the entry after the last, where the row writer stops.
constexpr CodUint8 kRowEnd = 0x20;
// The room of a plan whose rows go the long way: no packet has it.
constexpr CodUint32 kNoRowRoom = 0xFFFFFFFFU;

struct PlanEntry {
    const CodUint8* data;
    CodUint8 kind;
    CodUint8 rowKind;  // kind, with kIndicated when ind is there
    CodUint32 size;    // the bind size
    QacParam* param;
    const CodInt32* ind;
};

}  // namespace

// The entries, one a parameter, and one more of kind kRowEnd.
struct StQacParamPlan {
    List* params;  // the list the entries point into
    CodUint32 count;
    CodUint32 capacity;
    CodUint32 rowRoom;  // the longest row when valid and every parameter is planned, else kNoRowRoom
    CodBool valid;
};

namespace {

using QacParamPlan = StQacParamPlan;

PlanEntry* planEntries(const QacParamPlan* plan)
{
    return reinterpret_cast<PlanEntry*>(const_cast<QacParamPlan*>(plan) + 1);
}

CodBool planFits(const QacStatement* stmt)
{
    const QacParamPlan* plan = stmt->paramPlan;
    return plan != nullptr && plan->valid && plan->params == stmt->params && plan->count == stmt->attr.paramCount;
}

// The plan's kind of a parameter, read off its type's encoder so that both answer alike.
PlanKind kindOf(const QacStatement* stmt, const QacParam* p)
{
    if (p == nullptr || p->direction == QAC_PARAM_OUTPUT || p->bindPtr == nullptr ||
        p->bindType >= QAC_EXT_TYPE_SLOTS) {
        return kGeneral;
    }
    struct Known {
        QacParamPutProc proc;
        PlanKind kind;
    } const known[] = {
        {putInt8, kInt8},     {putInt16, kInt16},   {putInt32, kInt32},   {putInt64, kInt64},
        {putFloat, kFloat},   {putDouble, kDouble}, {putNumber, kNumber}, {putTimeStamp, kTimestamp},
    };
    QacParamPutProc proc = kPutProcs.procs[p->bindType];
    for (const Known& k : known) {
        if (proc == k.proc) {
            return k.kind;
        }
    }
    // Bounded by its bind size, packed text always fits a 16-bit length.
    if (proc == putStr && !p->isImplicitLob && !needsConversion(stmt) &&
        p->bindSize <= QAC_PARAM_MAX_LONG_LEN + 1) {
        return kPlainText;
    }
    return kGeneral;
}

// Bytes of the longest row value of a planned parameter (a NULL's one byte is shorter); 0 for the
// general kind.
CodUint32 longestValue(CodUint8 kind, const QacParam* p)
{
    switch (kind) {
        case kInt8:
            return 2;
        case kInt16:
            return 3;
        case kInt32:
        case kFloat:
            return 5;
        case kInt64:
        case kDouble:
        case kTimestamp:
            return 9;
        case kNumber:
            return 1 + kStoredNumberMax;
        case kPlainText:
            // Shorter than bindSize; past 252 bytes the lead and a 16-bit length.
            return p->bindSize + 2;
        default:
            return 0;
    }
}

// Looks the binds up for the rows to come; without memory for the plan the rows go the long way.
// Out of line, as the general path below: neither belongs in the row loop's frame.
__attribute__((noinline)) void buildPlan(QacStatement* stmt)
{
    QacParamPlan* plan = stmt->paramPlan;
    CodUint32 count = stmt->attr.paramCount;
    if (plan != nullptr) {
        plan->valid = COD_FALSE;
        plan->rowRoom = kNoRowRoom;
    }
    if (plan == nullptr || plan->capacity <= count) {
        QacEnv* env = stmt->conn->env;
        CodUint32 capacity = count < 8 ? 8 : count + 1;
        QacPointer mem = nullptr;
        if (qacAlloc(env, static_cast<CodUint32>(sizeof(QacParamPlan) + capacity * sizeof(PlanEntry)), &mem) != 0) {
            codCleanError();
            return;
        }
        qacFree(env, plan);
        plan = static_cast<QacParamPlan*>(mem);
        plan->capacity = capacity;
        stmt->paramPlan = plan;
    }
    PlanEntry* entries = planEntries(plan);
    CodUint64 rowRoom = 0;
    bool allPlanned = true;
    for (CodUint32 i = 0; i < count; i++) {
        QacParam* p = paramAt(stmt, i);
        entries[i].param = p;
        entries[i].data = p != nullptr ? bound(p) : nullptr;
        entries[i].ind = p != nullptr ? p->indicator : nullptr;
        entries[i].kind = kindOf(stmt, p);
        entries[i].rowKind = static_cast<CodUint8>(entries[i].kind | (entries[i].ind != nullptr ? kIndicated : 0));
        entries[i].size = p != nullptr ? p->bindSize : 0;
        allPlanned = allPlanned && entries[i].kind != kGeneral;
        rowRoom += longestValue(entries[i].kind, p);
    }
    entries[count] = PlanEntry{};
    entries[count].rowKind = kRowEnd;
    plan->rowRoom = allPlanned && rowRoom <= CS_ROW_MAX_LONG_LEN ? static_cast<CodUint32>(rowRoom) : kNoRowRoom;
    plan->params = stmt->params;
    plan->count = count;
    plan->valid = COD_TRUE;
}

// One bound parameter of a row by every rule: its checks, then its type's encoder.
__attribute__((noinline)) QacResult putParam(QacStatement* stmt, CsPacket* req, QacParam* p, CodUint32 offset,
                                             CodBool isBatch, CodBool* isFull)
{
    p->paramAssist.preBindOffset = p->paramAssist.bindOffset;
    p->paramAssist.isCurrRowStream = COD_FALSE;
    if (p->direction == QAC_PARAM_OUTPUT) {
        return 0;
    }
    if (p->indicator != nullptr && p->indicator[offset] == QAC_IND_NULL) {
        *isFull = !csRowPutNull(req);
        return 0;
    }
    if (p->bindPtr == nullptr) {
        COD_RAISE(ERR_QAC_NOT_ALL_BIND, "not all variables bounded");
        return -1;
    }
    if (p->bindType >= QAC_EXT_TYPE_SLOTS || gParamPutProcs[p->bindType] == nullptr) {
        COD_RAISE(ERR_QAC_DATA_TYPE_INVALID, "invalid data type: %s", qacTypeName(p->bindType));
        return -1;
    }
    return gParamPutProcs[p->bindType](stmt, req, p, offset, isBatch, isFull);
}

template <typename T>
T at(const CodUint8* data, CodUint32 row, CodUint32 stride = sizeof(T))
{
    T v;
    memcpy(&v, data + static_cast<CodSize>(stride) * row, sizeof(T));
    return v;
}

inline const CodUint8* numberAt(const PlanEntry* e, CodUint32 row)
{
    return e->data + static_cast<CodSize>(kNumberSize) * row;
}

// The row writers of the planned kinds without room checks: the caller found room for the row's
// longest form, in our byte order. Each stores at `at` and moves it on.
struct UncheckedPut {
    template <typename T>
    static void fixed(CodUint8*& at, T v)
    {
        at[0] = sizeof(T);
        memcpy(at + 1, &v, sizeof(T));
        at += 1U + sizeof(T);
    }
    static void null(CodUint8*& at)
    {
        at[0] = CS_ROW_NULL;
        at++;
    }
    static void number(CodUint8*& at, const CodUint8* data)
    {
        CodNumber num;
        memcpy(&num, data, sizeof num);
        CodBytes out = {at + 1, 0, 0};
        codEncodeNumber(&num, &out);
        at[0] = static_cast<CodUint8>(out.size);
        at += 1U + out.size;
    }
    // A text shorter than 65535 bytes, as csRowPutData writes it.
    static void data(CodUint8*& at, const CodUint8* data, CodUint32 len)
    {
        if (len <= CS_ROW_MAX_SHORT_LEN) {
            at[0] = static_cast<CodUint8>(len);
            csCopyShort(at + 1, data, len);
            at += 1U + len;
            return;
        }
        CodUint16 len16 = static_cast<CodUint16>(len);
        at[0] = CS_ROW_LONG;
        memcpy(at + 1, &len16, 2);
        memcpy(at + 3, data, len);
        at += 3U + len;
    }
};

// Parameters *i on of row `row` while the plan knows their kind, written through a copy of the
// packet's position: the packet's bytes alias everything, its copy stays in registers. Stops at a
// parameter of the general kind, the end of the row, a full packet (*isFull) or bad text; *i is
// where it stopped. Only packed text moves its read position, so only it keeps the position a row
// taken back needs.
QacResult putPlannedRun(CsPacket* req, const PlanEntry* entries, CodUint32 count, CodUint32 row, CodUint32* i,
                        CodBool* isFull)
{
    CsPacket pk = *req;
    CodBool wrote = COD_TRUE;
    QacResult ret = 0;
    CodUint32 n = *i;
    for (; n < count && entries[n].kind != kGeneral; n++) {
        const PlanEntry e = entries[n];
        if (e.kind == kPlainText) {
            e.param->paramAssist.preBindOffset = e.param->paramAssist.bindOffset;
            e.param->paramAssist.isCurrRowStream = COD_FALSE;
        }
        if (e.ind != nullptr && e.ind[row] == QAC_IND_NULL) {
            wrote = csRowPutNull(&pk);
        } else {
            switch (e.kind) {
                case kInt8:
                    wrote = csRowPutInt8(&pk, at<CodInt8>(e.data, row));
                    break;
                case kInt16:
                    wrote = csRowPutInt16(&pk, at<CodInt16>(e.data, row));
                    break;
                case kInt32:
                    wrote = csRowPutInt32(&pk, at<CodInt32>(e.data, row));
                    break;
                case kInt64:
                    wrote = csRowPutInt64(&pk, at<CodInt64>(e.data, row));
                    break;
                case kFloat:
                    wrote = csRowPutFloat(&pk, at<CodFloat>(e.data, row));
                    break;
                case kDouble:
                    wrote = csRowPutDouble(&pk, at<CodDouble>(e.data, row));
                    break;
                case kNumber: {
                    const CodUint8* data = e.data + static_cast<CodSize>(kNumberSize) * row;
                    if (COD_UNLIKELY(!numberStorable(data))) {
                        ret = numberOutOfRange(data);
                        break;
                    }
                    wrote = putNumberAt(&pk, data);
                    break;
                }
                case kTimestamp:
                    wrote = csRowPutTimestamp(&pk, at<QacTimestampInside>(e.data, row, kTimestampSize).timestamp);
                    break;
                default: {
                    Value v;
                    ret = strValue(e.param, row, &v);
                    if (ret != 0) {
                        break;
                    }
                    wrote = csRowPutData(&pk, v.data, v.len);
                    if (wrote) {
                        e.param->paramAssist.bindOffset += strAdvance(e.param, v.len);
                    }
                    break;
                }
            }
        }
        if (ret != 0 || !wrote) {
            break;
        }
    }
    req->offset = pk.offset;
    *i = n;
    *isFull = !wrote;
    return ret;
}

// Each value's code in the row writer starts on 32 bytes: without it the row's speed swung by a
// sixth with where other changes happened to move that code.
#if defined(__GNUC__) && !defined(__clang__)
#define QAC_ALIGN_JUMPS __attribute__((optimize("align-jumps=32")))
#else
#define QAC_ALIGN_JUMPS
#endif

// Row `row` whole: every parameter planned, room for the row's longest form and our byte order
// found by the caller. Each value takes the branch of its NULL and its kind, nothing else. Bad
// text fails the row at that parameter, the packet's position after the values before it; a
// batch row is taken back and stepped over.
__attribute__((noinline)) QAC_ALIGN_JUMPS QacResult putPlannedRow(QacStatement* stmt, CsPacket* req,
                                                                  const QacParamPlan* plan, CodUint32 row,
                                                                  CodBool isBatch)
{
    using Put = UncheckedPut;
    // Each value jumps to the next one's code itself: one jump a value, each from a place of its
    // own, which the branch predictor learns for the row's shape; a switch in a loop takes three.
    static_assert(kInt8 == 1 && kInt16 == 2 && kInt32 == 3 && kInt64 == 4 && kFloat == 5 && kDouble == 6 &&
                      kNumber == 7 && kTimestamp == 8 && kPlainText == 9 && kIndicated == 16 && kRowEnd == 32,
                  "the jump table's order");
#define QAC_KINDS(s)                                                                                          \
    &&s##Int8, &&s##Int16, &&s##Int32, &&s##Int64, &&s##Float, &&s##Double, &&s##Number, &&s##Timestamp, \
        &&s##PlainText
    static void* const kJump[kRowEnd + 1] = {
        &&unplanned, QAC_KINDS(plain), &&unplanned, &&unplanned, &&unplanned, &&unplanned, &&unplanned,
        &&unplanned, &&unplanned, QAC_KINDS(indicated), &&unplanned, &&unplanned, &&unplanned, &&unplanned,
        &&unplanned, &&unplanned, &&done};
#undef QAC_KINDS
    const PlanEntry* e = planEntries(plan);
    CodUint32 start = req->offset;
    CodUint8* const buf = reinterpret_cast<CodUint8*>(req->buf);
    CodUint8* out = buf + start;
#define QAC_NEXT        \
    e++;                \
    goto* kJump[e->rowKind]
    // Each planned kind twice: without indicators, and with them, where a NULL may come.
#define QAC_PLANNED(kind, put)                         \
    plain##kind : put;                                 \
    QAC_NEXT;                                          \
    indicated##kind : if (e->ind[row] == QAC_IND_NULL) \
    {                                                  \
        Put::null(out);                                \
        QAC_NEXT;                                      \
    }                                                  \
    put;                                               \
    QAC_NEXT;
    goto* kJump[e->rowKind];
    QAC_PLANNED(Int8, Put::fixed(out, at<CodInt8>(e->data, row)))
    QAC_PLANNED(Int16, Put::fixed(out, at<CodInt16>(e->data, row)))
    QAC_PLANNED(Int32, Put::fixed(out, at<CodInt32>(e->data, row)))
    QAC_PLANNED(Int64, Put::fixed(out, at<CodInt64>(e->data, row)))
    QAC_PLANNED(Float, Put::fixed(out, at<CodFloat>(e->data, row)))
    QAC_PLANNED(Double, Put::fixed(out, at<CodDouble>(e->data, row)))
    QAC_PLANNED(Number, if (COD_UNLIKELY(!numberStorable(numberAt(e, row)))) goto refusedNumber;
                Put::number(out, numberAt(e, row)))
    QAC_PLANNED(Timestamp,
                Put::fixed(out, at<CodInt64>(e->data + offsetof(QacTimestampInside, timestamp), row, kTimestampSize)))
#undef QAC_PLANNED
    // strValue and strAdvance of a plain text (its bind size is never NTS), in line.
plainPlainText : {
    // In slots: up to the terminator, the next value a slot on.
    QacParamAssist* a = &e->param->paramAssist;
    CodUint32 from = a->bindOffset;
    a->preBindOffset = from;
    a->isCurrRowStream = COD_FALSE;
    const CodUint8* text = e->data + from;
    CodUint32 len = static_cast<CodUint32>(strnlen(reinterpret_cast<const CodChar*>(text), e->size));
    if (COD_UNLIKELY(len >= e->size)) {
        goto refused;
    }
    Put::data(out, text, len);
    a->bindOffset = from + e->size;
    QAC_NEXT;
}
indicatedPlainText : {
    // Packed: the indicator's length, the next value past the terminator.
    QacParamAssist* a = &e->param->paramAssist;
    CodUint32 from = a->bindOffset;
    a->preBindOffset = from;
    a->isCurrRowStream = COD_FALSE;
    CodInt32 ind = e->ind[row];
    if (COD_UNLIKELY(ind == QAC_IND_NULL)) {
        Put::null(out);
        QAC_NEXT;
    }
    CodUint32 len = static_cast<CodUint32>(ind);
    if (COD_UNLIKELY(len >= e->size)) {
        goto refused;
    }
    Put::data(out, e->data + from, len);
    a->bindOffset = from + len + 1;
    QAC_NEXT;
}
#undef QAC_NEXT
unplanned:
    __builtin_unreachable();  // the plan has no general kind in such a row
refusedNumber:
    (void)numberOutOfRange(numberAt(e, row));
    goto failed;
refused:
    (void)stringError();
failed:
    req->offset = static_cast<CodUint32>(out - buf);
    if (isBatch) {
        dropFailedBatchRow(stmt, req, start, static_cast<CodUint32>(e - planEntries(plan)), row);
    }
    return -1;
done:
    req->offset = static_cast<CodUint32>(out - buf);
    return 0;
}

CodBool hasStreamWriter(CodUint8 type)
{
    return type == QAC_SQLT_CHAR || type == QAC_SQLT_VARCHAR || type == QAC_SQLT_BINARY ||
           (type >= QAC_SQLT_CHAR2 && type <= QAC_SQLT_NVARCHAR2);
}

}  // namespace

const QacParamPutProc gParamPutProcs[QAC_EXT_TYPE_SLOTS] = {
#define QAC_PROC1(i) kPutProcs.procs[i]
#define QAC_PROC10(b) QAC_PROC1(b), QAC_PROC1(b + 1), QAC_PROC1(b + 2), QAC_PROC1(b + 3), QAC_PROC1(b + 4), \
    QAC_PROC1(b + 5), QAC_PROC1(b + 6), QAC_PROC1(b + 7), QAC_PROC1(b + 8), QAC_PROC1(b + 9)
#define QAC_PROC100(b) QAC_PROC10(b), QAC_PROC10(b + 10), QAC_PROC10(b + 20), QAC_PROC10(b + 30), \
    QAC_PROC10(b + 40), QAC_PROC10(b + 50), QAC_PROC10(b + 60), QAC_PROC10(b + 70), QAC_PROC10(b + 80), \
    QAC_PROC10(b + 90)
    QAC_PROC100(0), QAC_PROC100(100)};

CodUint8 qacParamServerType(CodUint8 bindType, CodBool isImplicitLob)
{
    if (isImplicitLob) {
        switch (bindType) {
            case QAC_SQLT_CHAR:
            case QAC_SQLT_VARCHAR:
            case QAC_SQLT_CHAR2:
            case QAC_SQLT_VARCHAR2:
                return DTYPE_CLOB;
            case QAC_SQLT_BINARY:
            case QAC_SQLT_BINARY2:
                return DTYPE_BLOB;
            default:
                break;
        }
    }
    if ((bindType >= 1 && bindType <= 13) || (bindType >= 15 && bindType <= 20) || bindType == 24 ||
        bindType == 26 || (bindType >= 28 && bindType <= 35) || bindType == 39) {
        return bindType;
    }
    switch (bindType) {
        case QAC_SQLT_CHAR2:
            return DTYPE_CHAR;
        case QAC_SQLT_VARCHAR2:
        case QAC_SQLT_OBJSTRING:
            return DTYPE_VARCHAR;
        case QAC_SQLT_BINARY2:
        case QAC_SQLT_OBJRAW:
            return DTYPE_RAW;
        case QAC_SQLT_NVARCHAR2:
            return DTYPE_NVARCHAR;
        default:
            return 0;
    }
}

QacResult qacPutParamAttrs(QacStatement* stmt, CsPacket* packet)
{
    CodUint32 count = stmt->attr.paramCount;
    if (!csPacketFits(packet, count * 2U)) {
        COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "writing bytes exceed the limit of packet size");
        return -1;
    }
    for (CodUint32 i = 0; i < count; i++) {
        QacParam* p = paramAt(stmt, i);
        if (p == nullptr) {
            COD_RAISE(ERR_QAC_NOT_ALL_BIND, "not all variables bounded");
            return -1;
        }
        CodUint8 attr[2] = {qacParamServerType(p->bindType, p->isImplicitLob), p->direction};
        csPutRaw(packet, attr, 2);
    }
    return 0;
}

void qacParamPlanReset(QacStatement* stmt)
{
    if (stmt->paramPlan != nullptr) {
        stmt->paramPlan->valid = COD_FALSE;
        stmt->paramPlan->rowRoom = kNoRowRoom;
    }
}

void qacParamPlanFree(QacStatement* stmt)
{
    if (stmt->paramPlan != nullptr) {
        qacFree(stmt->conn->env, stmt->paramPlan);
        stmt->paramPlan = nullptr;
    }
}

CodBool qacParamIsBatchInsert(const QacStatement* stmt)
{
    return stmt->batInsInfo != nullptr;
}

QacResult qacPutParamRow(QacStatement* stmt, CsPacket* req, CodUint32 offset, CodUint16* id, CodBool* isFull)
{
    return qacPutParamRowEx(stmt, req, offset, id, isFull, qacParamIsBatchInsert(stmt));
}

namespace {

// A row by parameters: the plan's runs, the general ones one by one, a packet that fills.
__attribute__((noinline)) QacResult putParamRowGeneral(QacStatement* stmt, CsPacket* req, CodUint32 offset,
                                                       CodUint16* id, CodBool* isFull, CodBool isBatch)
{
    CodUint32 start = req->offset;
    CodUint32 count = stmt->attr.paramCount;
    *isFull = COD_FALSE;
    if (*id >= count) {
        *id = 0;
        return 0;
    }
    bool fits = planFits(stmt);
    if ((offset == 0 && *id == 0) || !fits) {
        buildPlan(stmt);
        fits = planFits(stmt);
    }
    const QacParamPlan* plan = stmt->paramPlan;
    const PlanEntry* entries = fits ? planEntries(plan) : nullptr;
    CodUint32 i = *id;
    while (i < count) {
        QacResult ret;
        if (entries != nullptr && entries[i].kind != kGeneral) {
            // Moves i to the general parameter that ended the run, the end of the row, or the
            // parameter that did not fit or failed.
            ret = putPlannedRun(req, entries, count, offset, &i, isFull);
        } else {
            QacParam* p = paramAt(stmt, i);
            if (p == nullptr) {
                COD_RAISE(ERR_QAC_NOT_ALL_BIND, "not all variables bounded");
                return -1;
            }
            ret = putParam(stmt, req, p, offset, isBatch, isFull);
            if (ret == 0 && !*isFull) {
                i++;
            }
        }
        if (ret != 0) {
            if (isBatch) {
                dropFailedBatchRow(stmt, req, start, i, offset);
                *id = 0;
            }
            return -1;
        }
        if (*isFull) {
            if (isBatch) {
                takeRowBack(stmt, req, start, i);
                *id = 0;
            } else {
                *id = static_cast<CodUint16>(i);
            }
            return 0;
        }
    }
    *id = 0;
    return 0;
}

}  // namespace

QacResult qacPutParamRowEx(QacStatement* stmt, CsPacket* req, CodUint32 offset, CodUint16* id, CodBool* isFull,
                           CodBool isBatch)
{
    // A later row of the set from its first parameter, its plan whole and room for its longest
    // form: one room check for the row. The first row of a set builds the plan the long way. A
    // plan not valid, or with a parameter of the general kind, has a room no packet has.
    const QacParamPlan* plan = stmt->paramPlan;
    if (plan != nullptr && offset != 0 && *id == 0 &&
        static_cast<CodUint64>(req->offset) + plan->rowRoom <= req->bufSize && plan->params == stmt->params &&
        plan->count == stmt->attr.paramCount && !req->diffEndian) {
        *isFull = COD_FALSE;
        return putPlannedRow(stmt, req, plan, offset, isBatch);
    }
    return putParamRowGeneral(stmt, req, offset, id, isFull, isBatch);
}

QacResult qacPutParamStreams(QacStatement* stmt, CsPacket* reqPacket, CsPacket* ackPacket, CodUint32 offset,
                             CodBool isDirectexecute)
{
    // Most rows stream nothing: they need no walk over their parameters.
    if (!stmt->attr.hasRowStream) {
        return 0;
    }
    for (CodUint32 i = 0; i < stmt->attr.paramCount; i++) {
        QacParam* p = paramAt(stmt, i);
        if (p == nullptr || !p->paramAssist.isCurrRowStream || !hasStreamWriter(p->bindType)) {
            continue;
        }
        if (putStream(stmt, reqPacket, ackPacket, p, offset, isDirectexecute) != 0) {
            return -1;
        }
    }
    stmt->attr.hasRowStream = COD_FALSE;
    return 0;
}

// ---- the connection's converter ----

CodBool qacIconvCharsetChanged(QacConnection* conn, CodUint16 src, CodUint16 dst)
{
    const QacIconvContext* ctx = &conn->iconvContext;
    return ctx->handle == nullptr || ctx->srcCharset != src || ctx->dstCharset != dst;
}

void qacIconvHandleClose(QacConnection* conn)
{
    if (conn->iconvContext.handle != nullptr) {
        codCloseIconvHandle(conn->iconvContext.handle);
        conn->iconvContext.handle = nullptr;
    }
}

QacResult qacIconvHandleInit(QacConnection* conn, CodUint16 src, CodUint16 dst)
{
    if (!qacIconvCharsetChanged(conn, src, dst)) {
        return 0;
    }
    qacIconvHandleClose(conn);
    CodPointer handle = nullptr;
    if (codOpenIconvHandle(src, dst, &handle) != 0) {
        return -1;
    }
    conn->iconvContext.handle = handle;
    conn->iconvContext.srcCharset = src;
    conn->iconvContext.dstCharset = dst;
    return 0;
}

QacResult qacTextCharsetStreamConvert(QacConnection* conn, CodText* text, CodChar* buf, CodUint32 bufSize,
                                      CodUint32* dstSize, CodUint16 src, CodUint16 dst)
{
    *dstSize = 0;
    if (text->len == 0 || bufSize == 0) {
        return 0;
    }
    if (src == dst) {
        CodUint32 n = text->len < bufSize ? text->len : bufSize;
        memcpy(buf, text->str, n);
        text->str += n;
        text->len -= n;
        *dstSize = n;
        return 0;
    }
    if (qacIconvHandleInit(conn, src, dst) != 0) {
        return -1;
    }
    return codTextStreamConvertWithIconv(text, dst, buf, bufSize, dstSize, src, conn->iconvContext.handle);
}

QacResult qacTextCharsetConvert(QacConnection* conn, const CodText* text, CodChar* buf, CodUint32 bufSize,
                                CodUint32* dstSize, CodUint16 src, CodUint16 dst)
{
    CodUint32 terminator = dst == UTF16 ? 2U : 1U;
    CodUint32 room = bufSize >= terminator ? bufSize - terminator : 0;
    *dstSize = 0;
    if (bufSize < terminator || (src == dst && text->len > room)) {
        COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)", text->len,
                  bufSize);
        return -1;
    }
    CodText rest = *text;
    CodUint32 out = 0;
    if (qacTextCharsetStreamConvert(conn, &rest, buf, room, &out, src, dst) != 0) {
        return -1;
    }
    if (rest.len != 0) {
        COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)", text->len,
                  bufSize);
        return -1;
    }
    for (CodUint32 i = 0; i < terminator; i++) {
        buf[out + i] = 0;
    }
    *dstSize = out;
    return 0;
}
