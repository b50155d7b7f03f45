/*
 * qac_conv.cpp
 *    Server values into bound client types: the direct converters and their table, the LOB
 *    converters and theirs, the decoding of LOB column values, and the fallback through the
 *    typed-value conversions.
 */
#include <cstring>
#include <initializer_list>

#include "cs/oxi_protocol.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_oxs_errors.h"
#include "error/oxi_qac_errors.h"
#include "number/oxi_number_data.h"
#include "qac_conv_internal.h"
#include "qac_exec_internal.h"
#include "qac_param_internal.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_digit_pairs_internal.h"
#include "string/oxi_string.h"
#include "utils/oxi_date_fmt.h"
#include "utils/oxi_zoron_decode.h"
#include "variant/var_conv_number.h"
#include "variant/var_convert.h"
#include "variant/var_defs.h"
#include "variant/var_sci_format.h"
#include "zoron/oxi_zoron_check.h"

QacConvOps gQacConvOps = {
    qacLobDecodeColumn, qacLobRead,     qacLobReadIsEof,   qacLobGetLength,   qacLobDoFreeTemporary,
    qacLobFreeCache,    qacLobImplicitUpload, qacFetchCursor, qacCheckUdtColumn, qacRequestExecute,
};

namespace {

constexpr CodUint32 kNumberSize = 20;
constexpr CodUint32 kTimestampSize = 12;
constexpr CodUint32 kCursorSlotSize = 8;
constexpr CodUint32 kNullSize = 65535;

QacResult badValueSize()
{
    COD_RAISE(ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, %s", "invalid column value size");
    return -1;
}

QacResult doesNotFit(CodUint32 valueSize, CodUint32 slotSize)
{
    COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)", valueSize,
              slotSize);
    return -1;
}

QacResult nullPointer()
{
    COD_RAISE(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    return -1;
}

void setIndicator(CodInt32* indicator, CodUint32 value)
{
    if (indicator != nullptr) {
        *indicator = static_cast<CodInt32>(value);
    }
}

// A set of type codes below 64 as one word: a test a value costs one shift.
constexpr CodUint64 typeBits(std::initializer_list<CodUint32> types)
{
    CodUint64 bits = 0;
    for (CodUint32 t : types) {
        bits |= 1ULL << t;
    }
    return bits;
}

constexpr CodUint64 kLobTypes = typeBits({DTYPE_CLOB, DTYPE_BLOB, DTYPE_NCLOB, DTYPE_JSON, DTYPE_XML});

constexpr CodBool isLobType(CodUint32 type)
{
    return type < 64 && ((kLobTypes >> type) & 1) != 0;
}

// A cut LOB value: heard of only when the environment asks for it.
QacResult reportCut(QacStatement* stmt)
{
    if (!stmt->conn->env->returnSuccessWithInfo) {
        return 0;
    }
    COD_RAISE(ERR_QAC_DATA_TRUNCATED, "the data has been right truncated");
    return 1;
}

// The object a pointer slot of the caller's binding holds (the slot may be unaligned).
template <class T>
T* slotObject(CodPointer dst)
{
    T* object = nullptr;
    memcpy(&object, dst, sizeof(object));
    return object;
}

// ---- direct converters ----

template <CodUint32 N>
QacResult convFixed(QacStatement*, const CodBytes* value, CodPointer dst, CodUint32 dstSize, CodInt32* indicator)
{
    if (value->size != N) {
        return badValueSize();
    }
    if (dstSize < N) {
        return doesNotFit(N, dstSize);
    }
    memcpy(dst, value->data, N);
    setIndicator(indicator, N);
    return 0;
}

QacResult convNumber(QacStatement*, const CodBytes* value, CodPointer dst, CodUint32 dstSize, CodInt32* indicator)
{
    if (dstSize < kNumberSize) {
        return doesNotFit(kNumberSize, dstSize);
    }
    CodNumber num;
    if (codDecodeNumber(value, &num) != 0) {
        return -1;
    }
    memcpy(dst, &num, kNumberSize);
    setIndicator(indicator, kNumberSize);
    return 0;
}

template <CodUint32 N>
QacResult convTimestamp(QacStatement*, const CodBytes* value, CodPointer dst, CodUint32 dstSize, CodInt32* indicator)
{
    if (value->size != N) {
        return badValueSize();
    }
    if (dstSize < kTimestampSize) {
        return doesNotFit(kTimestampSize, dstSize);
    }
    QacTimestampInside ts{};
    memcpy(&ts.timestamp, value->data, 8);
    if (N == 10) {
        memcpy(&ts.tzBias, value->data + 8, 2);
    }
    memcpy(dst, &ts, kTimestampSize);
    setIndicator(indicator, kTimestampSize);
    return 0;
}

QacResult textInto(QacStatement* stmt, const CodBytes* value, CodChar* dst, CodUint32 dstSize, CodUint16 dstCharset,
                   CodUint32* len)
{
    QacConnection* conn = stmt->conn;
    CodText text = {reinterpret_cast<CodChar*>(value->data), value->size, 0};
    return qacTextCharsetConvert(conn, &text, dst, dstSize, len, conn->attr.serverCharset, dstCharset);
}

QacResult convText(QacStatement* stmt, const CodBytes* value, CodPointer dst, CodUint32 dstSize, CodInt32* indicator)
{
    // The same set on both sides: the bytes and a terminator, when they fit (else refused below).
    CodUint16 charset = static_cast<CodUint16>(stmt->conn->env->charset);
    if (charset == stmt->conn->attr.serverCharset && charset != UTF16 && value->size < dstSize) {
        CodChar* out = static_cast<CodChar*>(dst);
        if (value->size != 0) {
            memcpy(out, value->data, value->size);
        }
        out[value->size] = 0;
        setIndicator(indicator, value->size);
        return 0;
    }
    CodUint32 len = 0;
    if (textInto(stmt, value, static_cast<CodChar*>(dst), dstSize, static_cast<CodUint16>(stmt->conn->env->charset),
                 &len) != 0) {
        return -1;
    }
    setIndicator(indicator, len);
    return 0;
}

QacResult convTextObj(QacStatement* stmt, const CodBytes* value, CodPointer dst, CodUint32, CodInt32* indicator)
{
    QacString* s = slotObject<QacString>(dst);
    if (s == nullptr || s->buf == nullptr) {
        return nullPointer();
    }
    CodUint32 len = 0;
    if (textInto(stmt, value, s->buf, s->capacity, static_cast<CodUint16>(stmt->conn->env->charset), &len) != 0) {
        return -1;
    }
    s->size = len;
    setIndicator(indicator, len);
    return 0;
}

QacResult convTextNational(QacStatement* stmt, const CodBytes* value, CodPointer dst, CodUint32 dstSize,
                           CodInt32* indicator)
{
    CodUint32 len = 0;
    if (textInto(stmt, value, static_cast<CodChar*>(dst), dstSize, UTF16, &len) != 0) {
        return -1;
    }
    setIndicator(indicator, len);
    return 0;
}

QacResult convNational(QacStatement*, const CodBytes* value, CodPointer dst, CodUint32 dstSize, CodInt32* indicator)
{
    if (dstSize < 2 || value->size > dstSize - 2) {
        return doesNotFit(value->size, dstSize);
    }
    CodUint8* out = static_cast<CodUint8*>(dst);
    if (value->size != 0) {
        memcpy(out, value->data, value->size);
    }
    out[value->size] = 0;
    out[value->size + 1] = 0;
    setIndicator(indicator, value->size);
    return 0;
}

QacResult convBytes(QacStatement*, const CodBytes* value, CodPointer dst, CodUint32 dstSize, CodInt32* indicator)
{
    if (value->size > dstSize) {
        return doesNotFit(value->size, dstSize);
    }
    if (value->size != 0) {
        memcpy(dst, value->data, value->size);
    }
    setIndicator(indicator, value->size);
    return 0;
}

QacResult convBytesObj(QacStatement*, const CodBytes* value, CodPointer dst, CodUint32, CodInt32* indicator)
{
    QacRaw* r = slotObject<QacRaw>(dst);
    if (r == nullptr || r->buf == nullptr) {
        return nullPointer();
    }
    if (value->size > r->capacity) {
        return doesNotFit(value->size, r->capacity);
    }
    if (value->size != 0) {
        memcpy(r->buf, value->data, value->size);
    }
    r->size = value->size;
    setIndicator(indicator, value->size);
    return 0;
}

template <CodUint8 LobType>
QacResult convLob(QacStatement* stmt, const CodBytes* value, CodPointer dst, CodUint32, CodInt32* indicator)
{
    QacLobLocator* loc = slotObject<QacLobLocator>(dst);
    if (loc == nullptr) {
        return nullPointer();
    }
    if (qacDecodeLob(stmt, value, LobType, loc) != 0) {
        return -1;
    }
    setIndicator(indicator, value->size);
    return 0;
}

QacResult convCursor(QacStatement* stmt, const CodBytes* value, CodPointer dst, CodUint32 dstSize,
                     CodInt32* indicator)
{
    if (dstSize < kCursorSlotSize) {
        return doesNotFit(value->size, dstSize);
    }
    if (value->size != 2) {
        return badValueSize();
    }
    CodUint16 id;
    memcpy(&id, value->data, 2);
    QacHandle cursor = nullptr;
    if (qacAllocStmtById(stmt->conn, &cursor, id) != 0) {
        return -1;
    }
    if (gQacConvOps.qacFetchCursor(static_cast<QacStatement*>(cursor)) != 0 ||
        gQacConvOps.qacCheckUdtColumn(static_cast<QacStatement*>(cursor)) != 0) {
        CodErrorInfo saved = gErrorInfo;
        (void)qacFreeStmt(cursor, COD_TRUE);
        gErrorInfo = saved;
        return -1;
    }
    memcpy(dst, &cursor, sizeof(cursor));
    setIndicator(indicator, kCursorSlotSize);
    return 0;
}

// ---- the tables, built from where each converter is placed ----

constexpr CodUint32 kServerTypes = QAC_CONV_SERVER_TYPES;
constexpr CodUint32 kClientTypes = QAC_CONV_CLIENT_TYPES;
constexpr CodUint32 kCells = kServerTypes * kClientTypes;

struct SetDataCells {
    QacSetDataConv cells[kCells];
};

constexpr SetDataCells makeSetDataCells()
{
    SetDataCells t{};
    auto put = [&t](CodUint32 server, CodUint32 client, QacSetDataConv conv) { t.cells[server * kClientTypes + client] = conv; };
    put(DTYPE_BOOL, QAC_SQLT_BOOL, convFixed<1>);
    put(DTYPE_TINYINT, QAC_SQLT_TINYINT, convFixed<1>);
    put(DTYPE_SMALLINT, QAC_SQLT_SMALLINT, convFixed<2>);
    put(DTYPE_INTEGER, QAC_SQLT_INTEGER, convFixed<4>);
    put(DTYPE_BIGINT, QAC_SQLT_BIGINT, convFixed<8>);
    put(DTYPE_FLOAT, QAC_SQLT_FLOAT, convFixed<4>);
    put(DTYPE_DOUBLE, QAC_SQLT_DOUBLE, convFixed<8>);
    put(DTYPE_NUMBER, QAC_SQLT_NUMBER, convNumber);
    put(DTYPE_DATE, QAC_SQLT_DATE, convFixed<8>);
    put(DTYPE_SHORTTIME, QAC_SQLT_SHORTTIME, convFixed<8>);
    put(DTYPE_TIMESTAMP, QAC_SQLT_TIMESTAMP, convTimestamp<8>);
    put(DTYPE_TIMESTAMP_LTZ, QAC_SQLT_TIMESTAMP_LTZ, convTimestamp<8>);
    put(DTYPE_TIMESTAMP_TZ, QAC_SQLT_TIMESTAMP_TZ, convTimestamp<10>);
    put(DTYPE_YM_INTERVAL, QAC_SQLT_YM_INTERVAL, convFixed<4>);
    put(DTYPE_DS_INTERVAL, QAC_SQLT_DS_INTERVAL, convFixed<8>);
    for (CodUint32 server : {DTYPE_CHAR, DTYPE_VARCHAR}) {
        for (CodUint32 client : {QAC_SQLT_CHAR, QAC_SQLT_VARCHAR, QAC_SQLT_CHAR2, QAC_SQLT_VARCHAR2}) {
            put(server, client, convText);
        }
        put(server, QAC_SQLT_OBJSTRING, convTextObj);
        put(server, QAC_SQLT_NVARCHAR2, convTextNational);
    }
    put(DTYPE_NCHAR, QAC_SQLT_NVARCHAR2, convNational);
    put(DTYPE_NVARCHAR, QAC_SQLT_NVARCHAR2, convNational);
    put(DTYPE_RAW, QAC_SQLT_BINARY, convBytes);
    put(DTYPE_RAW, QAC_SQLT_BINARY2, convBytes);
    put(DTYPE_RAW, QAC_SQLT_OBJRAW, convBytesObj);
    put(DTYPE_CLOB, QAC_SQLT_CLOB, convLob<DTYPE_CLOB>);
    put(DTYPE_BLOB, QAC_SQLT_BLOB, convLob<DTYPE_BLOB>);
    put(DTYPE_BIT, QAC_SQLT_BIT, convBytes);
    put(DTYPE_ROWID, QAC_SQLT_ROWID, convFixed<16>);
    put(DTYPE_NCLOB, QAC_SQLT_CLOB, convLob<DTYPE_NCLOB>);
    put(DTYPE_NCLOB, QAC_SQLT_NCLOB, convLob<DTYPE_NCLOB>);
    put(DTYPE_CURSOR, QAC_SQLT_CURSOR, convCursor);
    put(DTYPE_JSON, QAC_SQLT_JSON, convLob<DTYPE_JSON>);
    put(DTYPE_XML, QAC_SQLT_XML, convLob<DTYPE_CLOB>);
    return t;
}

struct LobCells {
    QacLobConv cells[kCells];
};

constexpr LobCells makeLobCells()
{
    LobCells t{};
    auto put = [&t](CodUint32 lob, CodUint32 client, QacLobConv conv) { t.cells[lob * kClientTypes + client] = conv; };
    auto strings = [&put](CodUint32 lob, QacLobConv str, QacLobConv obj, QacLobConv nstr) {
        for (CodUint32 client : {QAC_SQLT_CHAR, QAC_SQLT_VARCHAR, QAC_SQLT_CHAR2, QAC_SQLT_VARCHAR2}) {
            put(lob, client, str);
        }
        put(lob, QAC_SQLT_OBJSTRING, obj);
        put(lob, QAC_SQLT_NVARCHAR2, nstr);
    };
    strings(DTYPE_CLOB, qacClob2String, qacClob2ObjString, qacClob2NString);
    strings(DTYPE_XML, qacClob2String, qacClob2ObjString, qacClob2NString);
    strings(DTYPE_NCLOB, qacNClob2String, qacNClob2ObjString, qacNClob2NString);
    strings(DTYPE_BLOB, qacBlob2String, qacBlob2ObjString, qacBlob2NString);
    strings(DTYPE_JSON, qacJson2String, qacJson2ObjString, qacJson2NString);
    put(DTYPE_BLOB, QAC_SQLT_BINARY, qacBlob2Binary);
    put(DTYPE_BLOB, QAC_SQLT_BINARY2, qacBlob2Binary);
    put(DTYPE_BLOB, QAC_SQLT_OBJRAW, qacBlob2ObjRaw);
    return t;
}

constexpr SetDataCells kSetDataCells = makeSetDataCells();
constexpr LobCells kLobCells = makeLobCells();

// ---- the typed-value fallback ----

// The error state as it stands, to be put back after a call whose failure is answered otherwise.
struct ErrorMark {
    CodError code = codGetErrorCode();
    CodUint32 depth = codGetErrorStackDepth();
    CodTextPos pos = codGetErrorPos();
    void restore() const { codRestoreError(code, depth, pos); }
};

// Models the conversions write straight, without the element writer's steps.
enum UsualModel : CodUint8 {
    kModelOther = 0,
    kModelSeconds = 1,  // YYYY-MM-DD HH24:MI:SS
    kModelMicros = 2,   // YYYY-MM-DD HH24:MI:SS.FF
    kModelDay = 3,      // YYYY-MM-DD
};

// The typed-value context of the conversions, kept per thread: building it, and reading its
// date-time models afresh, for every value cost more than most conversions themselves. It is
// built again whenever the environment's formats, character set or zero-date rules differ.
struct ConvContext {
    VariantEnv v;
    DateTimeElmtInfo dateRows;   // its DATE and TIMESTAMP models split into element rows
    DateTimeElmtInfo stampRows;
    CodUint8 dateModel;          // a UsualModel
    CodUint8 stampModel;
    CodBool built;
};

thread_local ConvContext tConvContext;

// Equal bytes, compared a word at a time: a model is a few words long and is compared for every
// date-time value, where a library call costs more than the comparison.
inline CodBool sameBytes(const CodChar* a, const CodChar* b, CodUint32 n)
{
    if (n < 8) {
        for (CodUint32 i = 0; i < n; i++) {
            if (a[i] != b[i]) {
                return COD_FALSE;
            }
        }
        return COD_TRUE;
    }
    CodUint64 x;
    CodUint64 y;
    for (CodUint32 i = 0; i + 8 <= n; i += 8) {
        memcpy(&x, a + i, 8);
        memcpy(&y, b + i, 8);
        if (x != y) {
            return COD_FALSE;
        }
    }
    // The last word ends with the text, overlapping the one before it.
    memcpy(&x, a + n - 8, 8);
    memcpy(&y, b + n - 8, 8);
    return x == y;
}

CodBool sameModel(const CodText& kept, const CodText& now)
{
    return kept.len == now.len && (kept.str == nullptr) == (now.str == nullptr) &&
           (now.len == 0 || sameBytes(kept.str, now.str, now.len));
}

void copyModel(CodText* kept, DateTimeFormat* buffer, const CodText& now)
{
    *kept = now;
    if (now.str != nullptr && now.len <= sizeof(buffer->str)) {
        kept->str = buffer->str;
        memcpy(buffer->str, now.str, now.len);
    }
}

// A model split into element rows; count 0 leaves the model to be read by the writer itself (a
// quoted literal, an overlong or bad model).
void splitModel(const CodText& model, DateTimeElmtInfo* rows)
{
    rows->elmtCount = 0;
    rows->arrayElmtId[0] = DATE_ELEMENT_ROW_NONE;
    if (model.len == 0) {
        return;
    }
    ErrorMark mark;
    CodUint8 count = 0;
    if (codDateTimeConstFmtFetch(&model, rows->arrayElmtId, &count, DATE_ELMT_INFO_MAX - 1) != 0) {
        mark.restore();
        rows->arrayElmtId[0] = DATE_ELEMENT_ROW_NONE;
        return;
    }
    rows->elmtCount = count;
    rows->arrayElmtId[count] = DATE_ELEMENT_ROW_NONE;
}

CodBool sameRows(const DateTimeElmtInfo& a, const DateTimeElmtInfo& b)
{
    return a.elmtCount != 0 && a.elmtCount == b.elmtCount && memcmp(a.arrayElmtId, b.arrayElmtId, a.elmtCount) == 0;
}

// Rows are compared, not texts: a row stands for its element's spelling (an ISO year is a row of
// its own), letter case aside, which changes none of these digits.
UsualModel usualModel(const DateTimeElmtInfo& rows)
{
    static const CodText kSeconds = {const_cast<CodChar*>("YYYY-MM-DD HH24:MI:SS"), 21, 0};
    static const CodText kMicros = {const_cast<CodChar*>("YYYY-MM-DD HH24:MI:SS.FF"), 24, 0};
    DateTimeElmtInfo usual;
    splitModel(kSeconds, &usual);
    if (sameRows(rows, usual)) {
        return kModelSeconds;
    }
    splitModel(kMicros, &usual);
    if (sameRows(rows, usual)) {
        return kModelMicros;
    }
    static const CodText kDay = {const_cast<CodChar*>("YYYY-MM-DD"), 10, 0};
    splitModel(kDay, &usual);
    return sameRows(rows, usual) ? kModelDay : kModelOther;
}

CodBool isDateTimeType(CodUint32 type)
{
    return type >= DTYPE_DATE && type <= DTYPE_DS_INTERVAL;
}

// The context for a conversion; the models are compared only when it reads them, that is when
// one side is a date-time or an interval: the others read none.
ConvContext* convContext(const QacEnv* env, CodBool readsModels)
{
    ConvContext* c = &tConvContext;
    VariantEnv* v = &c->v;
    const QacVarEnv& e = env->varEnv;
    if (c->built && v->charset == static_cast<CodUint16>(env->charset) && v->enableZeroDate == e.enableZeroDate &&
        v->enableZeroInDate == e.enableZeroInDate &&
        (!readsModels ||
         (sameModel(v->dateFormat, e.dateFormat) && sameModel(v->timestampFormat, e.timestampFormat) &&
          sameModel(v->shortTimeFormat, e.shortTimeFormat) && sameModel(v->timestampTzFormat, e.timestampTzFormat)))) {
        return c;
    }
    memset(v, 0, sizeof(*v));
    copyModel(&v->dateFormat, &v->dateFormatBuffer, e.dateFormat);
    copyModel(&v->shortTimeFormat, &v->shortTimeFormatBuffer, e.shortTimeFormat);
    copyModel(&v->timestampFormat, &v->timestampFormatBuffer, e.timestampFormat);
    copyModel(&v->timestampTzFormat, &v->timestampTzFormatBuffer, e.timestampTzFormat);
    v->charset = static_cast<CodUint16>(env->charset);
    v->nCharset = UTF16;  // national text travels as UTF-16
    v->enableZeroDate = e.enableZeroDate;
    v->enableZeroInDate = e.enableZeroInDate;
    v->compatMode = COMPAT_MODE_ZORVEL;
    splitModel(v->dateFormat, &c->dateRows);
    splitModel(v->timestampFormat, &c->stampRows);
    c->dateModel = usualModel(c->dateRows);
    // A DATE model with a fraction is refused by the writer: left to it.
    if (c->dateModel == kModelMicros) {
        c->dateModel = kModelOther;
    }
    c->stampModel = usualModel(c->stampRows);
    c->built = COD_TRUE;
    return c;
}

// The thread's context for writing a DATE or TIMESTAMP straight, when it holds the session's model
// of that type, character set and zero-date rules; null otherwise. The other models are not
// compared: this writing reads none of them, and every other conversion compares them all.
const ConvContext* stampContext(const QacEnv* env, CodUint8 serverType)
{
    const ConvContext* c = &tConvContext;
    const VariantEnv* v = &c->v;
    const QacVarEnv& e = env->varEnv;
    if (!c->built || v->charset != static_cast<CodUint16>(env->charset) || v->enableZeroDate != e.enableZeroDate ||
        v->enableZeroInDate != e.enableZeroInDate) {
        return nullptr;
    }
    CodBool same = serverType == DTYPE_DATE ? sameModel(v->dateFormat, e.dateFormat)
                                            : sameModel(v->timestampFormat, e.timestampFormat);
    return same ? c : nullptr;
}

[[gnu::always_inline]] inline void putDigits(CodChar* out, CodUint64 value, CodUint32 width)
{
    CodUint32 i = width;
    for (; i >= 2 && value > 0xFFFFFFFFULL; i -= 2) {
        memcpy(out + i - 2, kDigitPairs + (value % 100) * 2, 2);
        value /= 100;
    }
    // The rest in 32 bits, whose division by 100 is the cheaper multiplication.
    CodUint32 low = static_cast<CodUint32>(value);
    for (; i >= 2; i -= 2) {
        memcpy(out + i - 2, kDigitPairs + (low % 100) * 2, 2);
        low /= 100;
    }
    if (i == 1) {
        out[0] = static_cast<CodChar>('0' + low % 10);
    }
}

// The two digits of a value below 100.
[[gnu::always_inline]] inline void putPair(CodChar* out, CodUint32 value)
{
    memcpy(out, kDigitPairs + value * 2, 2);
}

// The digits of u in decimal: its bit length gives the count or one less, a power of ten tells which.
CodUint32 decimalDigits(CodUint64 u)
{
    static constexpr CodUint64 kPowers[20] = {1ULL,
                                              10ULL,
                                              100ULL,
                                              1000ULL,
                                              10000ULL,
                                              100000ULL,
                                              1000000ULL,
                                              10000000ULL,
                                              100000000ULL,
                                              1000000000ULL,
                                              10000000000ULL,
                                              100000000000ULL,
                                              1000000000000ULL,
                                              10000000000000ULL,
                                              100000000000000ULL,
                                              1000000000000000ULL,
                                              10000000000000000ULL,
                                              100000000000000000ULL,
                                              1000000000000000000ULL,
                                              10000000000000000000ULL};
    CodUint32 t = static_cast<CodUint32>((64 - __builtin_clzll(u | 1)) * 1233) >> 12;
    CodUint32 count = t + 1 - (u < kPowers[t] ? 1 : 0);
    return count == 0 ? 1 : count;
}

// A value of years 1 to 9999 in a usual model, as the element writer spells it; 0 when the value
// or the room is not for this writer. The calendar is the proleptic Gregorian one of the stamps,
// counted in days from 0001-01-01 by eras of 400 years: split here rather than through
// codGetShortDateStruct, whose Julian-day path costs about a fifth of a text row's time.
CodUint32 writeUsual(CodDate v, CodUint8 model, CodChar* out, CodUint32 limit)
{
    constexpr CodUint64 kUsPerDay = 86400000000ULL;
    CodUint32 len = model == kModelMicros ? 26 : model == kModelDay ? 10 : 19;
    if (model == kModelOther || v < COD_DATE_MIN_VALUE || v >= COD_DATE_END_VALUE || limit < len) {
        return 0;
    }
    CodUint64 us = static_cast<CodUint64>(v - COD_DATE_MIN_VALUE);
    CodUint32 days = static_cast<CodUint32>(us / kUsPerDay);
    CodUint64 clock = us % kUsPerDay;
    // Days from 0000-03-01, so that a leap day ends its year; centuries, years and months then come
    // from multiplications and shifts (each division here is by a constant).
    CodUint32 n1 = 4 * (days + 306) + 3;
    CodUint32 century = n1 / 146097;
    CodUint32 n2 = (n1 % 146097) | 3;
    CodUint64 p2 = 2939745ULL * n2;
    CodUint32 dayOfYear = static_cast<CodUint32>(p2) / 11758980;  // from March 1
    CodUint32 n3 = 2141 * dayOfYear + 197913;
    CodUint32 afterDecember = dayOfYear >= 306 ? 1 : 0;
    CodUint32 year = 100 * century + static_cast<CodUint32>(p2 >> 32) + afterDecember;
    CodUint32 month = (n3 >> 16) - 12 * afterDecember;
    CodUint32 day = (n3 & 0xFFFF) / 2141 + 1;
    CodUint32 seconds = static_cast<CodUint32>(clock / 1000000);
    putPair(out, year / 100);
    putPair(out + 2, year % 100);
    out[4] = '-';
    putPair(out + 5, month);
    out[7] = '-';
    putPair(out + 8, day);
    if (model == kModelDay) {
        return len;
    }
    out[10] = ' ';
    putPair(out + 11, seconds / 3600);
    out[13] = ':';
    putPair(out + 14, seconds / 60 % 60);
    out[16] = ':';
    putPair(out + 17, seconds % 60);
    if (model == kModelMicros) {
        out[19] = '.';
        CodUint32 micros = static_cast<CodUint32>(clock % 1000000);
        putPair(out + 20, micros / 10000);
        putPair(out + 22, micros / 100 % 100);
        putPair(out + 24, micros % 100);
    }
    return len;
}

// An integer of the fixed-size integer types in decimal, as the typed values write it, when the
// text and a byte spare fit limit (their rule); false to leave it to them.
CodBool integerIntoText(CodUint16 charset, CodUint8 serverType, const CodBytes* value, CodChar* out, CodUint32 limit,
                        CodUint32* len)
{
    if (charset == UTF16) {
        return COD_FALSE;
    }
    if (serverType < DTYPE_TINYINT || serverType > DTYPE_UBIGINT) {
        return COD_FALSE;
    }
    // TINYINT to BIGINT, then their unsigned kinds: 1, 2, 4 and 8 bytes, little-endian.
    CodUint32 bytes = 1U << ((serverType - DTYPE_TINYINT) % 4);
    // Loaded at their own width: a copy of a variable width into a wider word stalls its load.
    const CodUint8* p = value->data;
    CodUint64 u = p[0];
    if (bytes == 8) {
        memcpy(&u, p, 8);
    } else if (bytes == 4) {
        CodUint32 x;
        memcpy(&x, p, 4);
        u = x;
    } else if (bytes == 2) {
        CodUint16 x;
        memcpy(&x, p, 2);
        u = x;
    }
    CodUint32 sign = 0;
    if (serverType < DTYPE_UTINYINT) {
        CodUint32 shift = 64 - 8 * bytes;
        CodInt64 v = static_cast<CodInt64>(u << shift) >> shift;
        sign = v < 0 ? 1 : 0;
        u = v < 0 ? 0 - static_cast<CodUint64>(v) : static_cast<CodUint64>(v);
    }
    // The length is known before a byte is written: a slot too small is left untouched.
    CodUint32 count = decimalDigits(u);
    CodUint32 n = sign + count;
    if (n + 1 > limit) {
        return COD_FALSE;
    }
    out[0] = '-';
    putDigits(out + sign, u, count);
    *len = n;
    return COD_TRUE;
}

/*
 * FLOAT, DOUBLE and NUMBER values into VARCHAR by the writers the typed values call, without their
 * dispatch: the same text in the same room. False, with the error state as it was, when a writer
 * refuses the value: the typed-value conversion then gives the answer and its error.
 */
CodBool numberIntoText(CodUint16 charset, CodUint8 serverType, const CodBytes* value, CodChar* out,
                       CodUint32 limit, CodUint32* len)
{
    CodUint32 n = VAR_SCI_FORMAT_FAILED;
    if (serverType == DTYPE_DOUBLE || serverType == DTYPE_FLOAT) {
        if (serverType == DTYPE_DOUBLE) {
            CodDouble v;
            memcpy(&v, value->data, sizeof(v));
            n = varConvSciFormatDouble(out, limit, v, charset);
        } else {
            CodFloat v;
            memcpy(&v, value->data, sizeof(v));
            n = varConvSciFormatFloat(out, limit, v, charset);
        }
        if (n == VAR_SCI_FORMAT_FAILED || n > limit) {
            return COD_FALSE;
        }
        *len = n;
        return COD_TRUE;
    }
    if (serverType != DTYPE_NUMBER) {
        return COD_FALSE;
    }
    ErrorMark mark;
    CodNumber num;
    if (codDecodeNumber(value, &num) != 0 || varNumberIntoRoom(&num, charset, out, limit, len) != 0) {
        mark.restore();
        return COD_FALSE;
    }
    return COD_TRUE;
}

/*
 * DATE and TIMESTAMP values into text by the session's models, from their element rows: the
 * typed-value conversion reads the model afresh for every value it stores, which costs more than
 * the writing. False, with the error state as it was, when the writer refuses the value (it does
 * not fit, it is out of range): the typed-value conversion then gives the answer and its error.
 */
CodBool stampIntoText(const ConvContext* c, CodUint8 serverType, const CodBytes* value, CodChar* out,
                      CodUint32 limit, CodUint32* len)
{
    CodBool isDate = serverType == DTYPE_DATE;
    CodDate v;
    memcpy(&v, value->data, sizeof(v));
    *len = writeUsual(v, isDate ? c->dateModel : c->stampModel, out, limit);
    if (*len != 0) {
        return COD_TRUE;
    }
    const DateTimeElmtInfo& rows = isDate ? c->dateRows : c->stampRows;
    DateTimeElmtMember m;
    memset(&m, 0, sizeof(m));
    m.fmt = isDate ? &c->v.dateFormat : &c->v.timestampFormat;
    m.enableZeroDate = c->v.enableZeroDate;
    m.enableZeroInDate = c->v.enableZeroInDate;
    if (rows.elmtCount != 0) {
        m.arrayElmtId = const_cast<CodUint8*>(rows.arrayElmtId);
        m.elmtCount = rows.elmtCount;
    }
    CodText t = {out, 0, 0};
    ErrorMark mark;
    if ((isDate ? codDate2Text(v, &m, &t, limit) : codTimestamp2Text(v, &m, &t, limit)) != 0) {
        mark.restore();
        return COD_FALSE;
    }
    *len = t.len;
    return COD_TRUE;
}

QacResult illegalConversion(CodUint32 server, CodUint32 client, const CodChar* where)
{
    COD_RAISE_IN(where, ERR_CMM_ILLEGAL_TYPECONV, "illegal conversion from %s to %s", qacTypeName(server),
                 qacTypeName(client));
    return -1;
}

// Bind types whose slot holds a pointer or a handle, never a converted value.
CodBool isHandleSlot(CodUint32 bindType)
{
    constexpr CodUint64 kHandles =
        kLobTypes | typeBits({QAC_SQLT_CURSOR, DTYPE_UDT_OBJECT, DTYPE_UDT_ARRAY, DTYPE_UDT_TABLE});
    return bindType < 64 && ((kHandles >> bindType) & 1) != 0;
}

// The size a fixed-size value of a server type has on the wire; 0 for the others. The catalogue
// gives it, but for a zone's stamp, which the wire carries without the catalogue's padding.
CodUint32 wireSize(CodUint32 type)
{
    if (type == DTYPE_TIMESTAMP_TZ) {
        return 10;
    }
    bool fixed = (type >= DTYPE_BOOL && type < DTYPE_CHAR && type != DTYPE_NUMBER && type != DTYPE_SHORTDATE &&
                  type < DTYPE_UNUSED1) ||
                 type == DTYPE_ROWID || type == DTYPE_CURSOR;
    return fixed ? gTypeDeclSet.attrs[type].size : 0;
}

// Server types whose text writers count the terminator in the room they are given.
CodBool writesOwnTerminator(CodUint32 type)
{
    return (type >= DTYPE_TINYINT && type <= DTYPE_UBIGINT) || type == DTYPE_NUMBER || type == DTYPE_FLOAT ||
           type == DTYPE_DOUBLE;
}

QacResult convertGeneric(QacStatement* stmt, CodUint8 serverType, const CodBytes* value, CodUint8 bindType,
                         CodPointer dst, CodUint32 dstSize, CodInt32* indicator, CodBool* dataNoTotal)
{
    if (isHandleSlot(bindType)) {
        return illegalConversion(serverType, bindType, "qacSetColumnBinding");
    }
    CodUint32 wire = wireSize(serverType);
    if (wire != 0 && value->size != wire) {
        return badValueSize();
    }
    DataType target = static_cast<DataType>(bindType);
    CodChar* out = static_cast<CodChar*>(dst);
    CodUint32 room = dstSize;
    QacString* str = nullptr;
    QacRaw* raw = nullptr;
    switch (bindType) {
        case QAC_SQLT_CHAR2:
            target = DTYPE_CHAR;
            break;
        case QAC_SQLT_VARCHAR2:
            target = DTYPE_VARCHAR;
            break;
        case QAC_SQLT_BINARY2:
            target = DTYPE_RAW;
            break;
        case QAC_SQLT_NVARCHAR2:
            target = DTYPE_NVARCHAR;
            break;
        case QAC_SQLT_OBJSTRING:
            str = slotObject<QacString>(dst);
            if (str == nullptr || str->buf == nullptr) {
                return nullPointer();
            }
            target = DTYPE_VARCHAR;
            out = str->buf;
            room = str->capacity;
            break;
        case QAC_SQLT_OBJRAW:
            raw = slotObject<QacRaw>(dst);
            if (raw == nullptr || raw->buf == nullptr) {
                return nullPointer();
            }
            target = DTYPE_RAW;
            out = reinterpret_cast<CodChar*>(raw->buf);
            room = raw->capacity;
            break;
        default:
            break;
    }
    // The terminator keeps its place: a text that fills the slot is refused, never cut by a byte.
    CodUint32 terminator = target == DTYPE_CHAR || target == DTYPE_VARCHAR ? 1U : target == DTYPE_NVARCHAR ? 2U : 0U;
    if (room < terminator) {
        return doesNotFit(value->size, room);
    }
    CodBool stamp = terminator == 1 && (serverType == DTYPE_DATE || serverType == DTYPE_TIMESTAMP);
    const ConvContext* context = stamp ? stampContext(stmt->conn->env, serverType) : nullptr;
    if (context == nullptr) {
        context = convContext(stmt->conn->env,
                              isDateTimeType(serverType) || isDateTimeType(static_cast<CodUint32>(target)));
    }
    CodBytes src = *value;
    // A zone's stamp and bias arrive in 10 bytes; the typed values keep them in 12.
    CodUint8 zoned[kTimestampSize] = {};
    if (serverType == DTYPE_TIMESTAMP_TZ) {
        memcpy(zoned, value->data, wire);
        src = {zoned, kTimestampSize, 0};
    }
    // The number writers keep a byte for the terminator themselves: they get the whole slot, or a
    // column of NUMWIDTH would show one digit less than it holds.
    CodUint32 writerRoom = terminator == 1 && writesOwnTerminator(serverType) ? room : room - terminator;
    CodBytes produced = {reinterpret_cast<CodUint8*>(out), writerRoom, 0};
    CodUint32 written = 0;
    CodBool direct = COD_FALSE;
    if (stamp) {
        direct = stampIntoText(context, serverType, &src, out, room - terminator, &written);
        if (!direct) {
            // The typed values are given a context whose every model is the session's.
            context = convContext(stmt->conn->env, COD_TRUE);
        }
    } else if (terminator == 1 && serverType >= DTYPE_TINYINT && serverType <= DTYPE_UBIGINT) {
        direct = integerIntoText(context->v.charset, serverType, &src, out, writerRoom, &written);
    } else if (target == DTYPE_VARCHAR) {
        direct = numberIntoText(context->v.charset, serverType, &src, out, writerRoom, &written);
    }
    if (direct) {
        produced.size = written;
    } else if (varConvertBytes(&context->v, &src, static_cast<DataType>(serverType), &produced, target,
                               writerRoom) != 0) {
        return -1;
    }
    if (produced.size == kNullSize) {
        setIndicator(indicator, static_cast<CodUint32>(-1));
    } else {
        if (produced.size > room - terminator) {
            return doesNotFit(produced.size, room);
        }
        setIndicator(indicator, produced.size);
        if (str != nullptr) {
            str->size = produced.size;
        } else if (raw != nullptr) {
            raw->size = produced.size;
        }
        // The typed values give a stamp without zone in 8 bytes; the caller's element has a bias and a
        // spare word after it, which would otherwise keep whatever the buffer held.
        if ((bindType == QAC_SQLT_TIMESTAMP || bindType == QAC_SQLT_TIMESTAMP_LTZ) && produced.size == 8 &&
            room >= kTimestampSize) {
            memset(out + 8, 0, kTimestampSize - 8);
        }
        for (CodUint32 i = 0; i < terminator; i++) {
            out[produced.size + i] = 0;
        }
    }
    if (dataNoTotal != nullptr) {
        *dataNoTotal = COD_FALSE;
    }
    return 0;
}

// Out of line: its locator on the stack would give every conversion that frame.
[[gnu::noinline]] QacResult convertLob(QacStatement* stmt, CodUint8 serverType, const CodBytes* value,
                                       CodUint8 bindType, CodPointer dst, CodUint32 dstSize, CodInt32* indicator,
                                       CodBool* dataNoTotal)
{
    QacLobLocator loc;
    memset(&loc, 0, sizeof(loc));
    loc.env = stmt->conn->env;
    if (qacDecodeLob(stmt, value, serverType, &loc) != 0) {
        gQacConvOps.qacLobFreeCache(loc.env, &loc.cache);
        return -1;
    }
    QacLobConv conv = qacGetLobConv(loc.lobType, bindType);
    if (conv == nullptr) {
        gQacConvOps.qacLobFreeCache(loc.env, &loc.cache);
        return illegalConversion(serverType, bindType, "qacSetColumnBindingLob");
    }
    CodUint32 reserve = 1;
    if (bindType == QAC_SQLT_BINARY || bindType == QAC_SQLT_BINARY2 || bindType == QAC_SQLT_OBJRAW) {
        reserve = 0;
    } else if (bindType == QAC_SQLT_NVARCHAR2) {
        reserve = 2;
    }
    CodUint32 len = dstSize > reserve ? dstSize - reserve : 0;
    if (len == 0 && reserve != 0 && bindType != QAC_SQLT_OBJSTRING && dstSize < reserve) {
        gQacConvOps.qacLobFreeCache(loc.env, &loc.cache);
        return doesNotFit(value->size, dstSize);
    }
    QacResult ret = conv(stmt, &loc, dst, &len);
    gQacConvOps.qacLobFreeCache(loc.env, &loc.cache);
    gQacConvOps.qacLobFreeCache(loc.env, &loc.convCache);
    if (ret < 0) {
        return -1;
    }
    setIndicator(indicator, len);
    if (dataNoTotal != nullptr) {
        *dataNoTotal = ret == 1;
    }
    return ret;
}

// ---- values into CHAR and VARCHAR slots, a row at a time ----

// How a value of a server type reaches a CHAR or VARCHAR slot: by the table's converter, by one of
// the direct writers below, or through convertGeneric. Fixed by the two types alone, so a row
// reads it from here rather than walking convertGeneric's choices again for every column.
enum TextWay : CodUint8 {
    kWayGeneric = 0,
    kWayTable = 1,
    kWayInteger = 2,  // TINYINT to UBIGINT
    kWayStamp = 3,    // DATE and TIMESTAMP
    kWayNumber = 4,   // FLOAT, DOUBLE and NUMBER into VARCHAR
    kWayText = 5,     // CHAR and VARCHAR: the table's convText, its copy in the same set made here
};

struct TextWays {
    CodUint8 way[2][kServerTypes];  // [0] CHAR, [1] VARCHAR
};

constexpr TextWays makeTextWays()
{
    TextWays t{};
    for (CodUint32 v = 0; v < 2; v++) {
        CodUint32 client = v == 0 ? QAC_SQLT_CHAR : QAC_SQLT_VARCHAR;
        for (CodUint32 server = 0; server < kServerTypes; server++) {
            CodUint8 way = kWayGeneric;
            if (kSetDataCells.cells[server * kClientTypes + client] == convText) {
                way = kWayText;
            } else if (kSetDataCells.cells[server * kClientTypes + client] != nullptr) {
                way = kWayTable;
            } else if (isLobType(server)) {
                way = kWayGeneric;
            } else if (server >= DTYPE_TINYINT && server <= DTYPE_UBIGINT) {
                way = kWayInteger;
            } else if (server == DTYPE_DATE || server == DTYPE_TIMESTAMP) {
                way = kWayStamp;
            } else if (client == QAC_SQLT_VARCHAR &&
                       (server == DTYPE_FLOAT || server == DTYPE_DOUBLE || server == DTYPE_NUMBER)) {
                way = kWayNumber;
            }
            t.way[v][server] = way;
        }
    }
    return t;
}

constexpr TextWays kTextWays = makeTextWays();

// The size a direct writer reads of a fixed-size value (the catalogue's, which convertGeneric checks
// first); 0 for NUMBER, whose size its decoder checks.
inline CodUint32 directSize(CodUint8 way, CodUint8 serverType)
{
    if (way == kWayInteger) {
        return 1U << ((serverType - DTYPE_TINYINT) % 4);
    }
    if (way == kWayStamp) {
        return 8;
    }
    return serverType == DTYPE_DOUBLE ? 8U : serverType == DTYPE_FLOAT ? 4U : 0U;
}

/*
 * A non-null value into a CHAR or VARCHAR slot by the direct writer convertGeneric would use, with
 * the same text, room and terminator; false, with the error state as it was, wherever
 * convertGeneric would take another step (a wrong size, a slot too small, a value the writer
 * refuses, a context to build): convertGeneric then answers as before, the bytes a refusing writer
 * left in the slot written again the same by its own call of that writer.
 */
[[gnu::always_inline]] inline CodBool textDirect(const QacEnv* env, CodUint16 charset, CodUint8 way,
                                                 CodUint8 serverType, const CodBytes* value, CodChar* out,
                                                 CodUint32 room, CodUint32* written)
{
    CodUint32 size = directSize(way, serverType);
    if ((size != 0 && value->size != size) || room == 0) {
        return COD_FALSE;
    }
    CodBool done = COD_FALSE;
    if (way == kWayInteger) {
        done = integerIntoText(charset, serverType, value, out, room, written);
    } else if (way == kWayNumber) {
        done = numberIntoText(charset, serverType, value, out, room, written);
    } else {
        const ConvContext* context = stampContext(env, serverType);
        done = context != nullptr && stampIntoText(context, serverType, value, out, room - 1, written);
    }
    return done && *written < room && *written != kNullSize;
}

// ---- LOB reading helpers ----

QacResult lobRead(QacStatement* stmt, QacLobLocator* loc, CodPointer buf, CodUint32 want, CodUint32* got)
{
    CodUint64 bytes = want;
    *got = 0;
    if (want == 0) {
        return 0;
    }
    if (gQacConvOps.qacLobRead(stmt->conn, loc, &bytes, buf, want) != 0) {
        // A buffer too short for the next character holds none of it: a cut value, not a failure.
        if (codGetErrorCode() != ERR_CMM_COPY_DATA) {
            return -1;
        }
        codCleanError();
        bytes = 0;
    }
    *got = static_cast<CodUint32>(bytes < want ? bytes : want);
    return 0;
}

// Reads until want bytes arrived or the LOB ends.
QacResult lobReadAll(QacStatement* stmt, QacLobLocator* loc, CodUint8* buf, CodUint32 want, CodUint32* got)
{
    *got = 0;
    while (*got < want) {
        CodUint32 n = 0;
        if (lobRead(stmt, loc, buf + *got, want - *got, &n) != 0) {
            return -1;
        }
        if (n == 0) {
            break;
        }
        *got += n;
    }
    return 0;
}

CodBool lobUsedUp(QacStatement* stmt, QacLobLocator* loc)
{
    return gQacConvOps.qacLobReadIsEof(stmt->conn, loc);
}

// The end of the whole characters at the start of len bytes; every byte when they cannot be told.
// Only a read that stopped before the LOB's end can have split a character: after the last byte, a
// sequence that cannot be counted is the LOB's own and stays.
CodUint32 wholeCharsEnd(const CodChar* buf, CodUint32 len, CodUint16 charset, CodBool readWasCut)
{
    CodText text = {const_cast<CodChar*>(buf), len, 0};
    CodUint32 pos = 0;
    CodUint32 widest = gMaxCharWidth[charset & 0xFF] != 0 ? gMaxCharWidth[charset & 0xFF] : 1U;
    while (pos < len) {
        CodInt32 n = 0;
        if (codNextCharLengthB(&text, pos, &n, charset) != 0 || n <= 0) {
            codCleanError();
            // A character begun too near the end is a cut one; anything else cannot be counted.
            // Lengths below -1 say the character needs more bytes than are left: a UTF-16
            // surrogate pair (4 bytes, twice the set's widest unit) or a lone last byte.
            return readWasCut && (n < -1 || len - pos < widest) ? pos : len;
        }
        if (static_cast<CodUint32>(n) > len - pos) {
            return pos;
        }
        pos += static_cast<CodUint32>(n);
    }
    return pos;
}

QacResult combine(QacResult a, QacResult b)
{
    return a < 0 || b < 0 ? -1 : (a == 1 || b == 1 ? 1 : 0);
}

// Runs a character converter with the client character set taken as UTF-16, then ends the text
// with its second terminator byte.
QacResult asNational(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len, QacLobConv conv)
{
    QacEnv* env = stmt->conn->env;
    CodUint32 charset = env->charset;
    CodUint16 varCharset = env->varEnv.charset;
    CodUint16 varNCharset = env->varEnv.ncharset;
    env->charset = UTF16;
    env->varEnv.charset = UTF16;
    QacResult ret = conv(stmt, loc, dst, len);
    env->charset = charset;
    env->varEnv.charset = varCharset;
    env->varEnv.ncharset = varNCharset;
    if (ret >= 0) {
        static_cast<CodChar*>(dst)[*len + 1] = 0;
    }
    return ret;
}

QacResult intoString(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len, QacLobConv conv)
{
    QacString* s = slotObject<QacString>(dst);
    if (s == nullptr || s->buf == nullptr || s->capacity == 0) {
        return nullPointer();
    }
    CodUint32 room = s->capacity - 1;
    QacResult ret = conv(stmt, loc, s->buf, &room);
    if (ret >= 0) {
        s->size = room;
        *len = room;
    }
    return ret;
}

void toHex(CodUint8* buf, CodUint32 n, CodUint32 unit)
{
    static const CodChar kDigits[] = "0123456789ABCDEF";
    // Backwards, so that each byte is read before its digits overwrite it.
    for (CodUint32 i = n; i-- > 0;) {
        CodUint8 b = buf[i];
        CodUint8* out = buf + i * 2 * unit;
        if (unit == 1) {
            out[0] = static_cast<CodUint8>(kDigits[b >> 4]);
            out[1] = static_cast<CodUint8>(kDigits[b & 0xF]);
        } else {
            CodUint16 hi = static_cast<CodUint16>(kDigits[b >> 4]);
            CodUint16 lo = static_cast<CodUint16>(kDigits[b & 0xF]);
            memcpy(out, &hi, 2);
            memcpy(out + 2, &lo, 2);
        }
    }
}

QacResult blobToHex(QacStatement* stmt, QacLobLocator* loc, CodPointer buf, CodUint32* len, CodUint32 unit)
{
    CodUint8* out = static_cast<CodUint8*>(buf);
    CodUint32 got = 0;
    if (lobRead(stmt, loc, out, *len / (2 * unit), &got) != 0) {
        return -1;
    }
    QacResult cut = lobUsedUp(stmt, loc) ? 0 : reportCut(stmt);
    toHex(out, got, unit);
    *len = got * 2 * unit;
    for (CodUint32 i = 0; i < unit; i++) {
        out[*len + i] = 0;
    }
    return cut;
}

QacResult jsonLimit()
{
    COD_RAISE(ERR_OXS_JSON_BINARY_BEYOND_MAX_SIZE, "json binary data exceeds limit %lu", QAC_JSON_BINARY_LIMIT);
    return -1;
}

// Renders a validated binary JSON document into out (at most room bytes); *cut when it did not fit.
QacResult renderJson(CodBytes* doc, CodChar* out, CodUint32 room, CodUint32* written, CodBool* cut)
{
    *written = 0;
    if (zoronBinaryDecode(doc, out, room, written) != 0) {
        if (codGetErrorCode() != ERR_CMM_MEMORY_OVERFLOW) {
            return -1;
        }
        codCleanError();
        *cut = COD_TRUE;
    }
    if (*written > room) {
        *written = room;
    }
    return 0;
}

}  // namespace

// Brace elision spreads each flat list over [41][200], on purpose.
#define QAC_CELL1(t, i) t.cells[i]
#define QAC_CELL10(t, b) QAC_CELL1(t, b), QAC_CELL1(t, b + 1), QAC_CELL1(t, b + 2), QAC_CELL1(t, b + 3), \
    QAC_CELL1(t, b + 4), QAC_CELL1(t, b + 5), QAC_CELL1(t, b + 6), QAC_CELL1(t, b + 7), QAC_CELL1(t, b + 8), \
    QAC_CELL1(t, b + 9)
#define QAC_CELL100(t, b) QAC_CELL10(t, b), QAC_CELL10(t, b + 10), QAC_CELL10(t, b + 20), QAC_CELL10(t, b + 30), \
    QAC_CELL10(t, b + 40), QAC_CELL10(t, b + 50), QAC_CELL10(t, b + 60), QAC_CELL10(t, b + 70), \
    QAC_CELL10(t, b + 80), QAC_CELL10(t, b + 90)
#define QAC_CELL1000(t, b) QAC_CELL100(t, b), QAC_CELL100(t, b + 100), QAC_CELL100(t, b + 200), \
    QAC_CELL100(t, b + 300), QAC_CELL100(t, b + 400), QAC_CELL100(t, b + 500), QAC_CELL100(t, b + 600), \
    QAC_CELL100(t, b + 700), QAC_CELL100(t, b + 800), QAC_CELL100(t, b + 900)
#define QAC_CELLS(t) QAC_CELL1000(t, 0), QAC_CELL1000(t, 1000), QAC_CELL1000(t, 2000), QAC_CELL1000(t, 3000), \
    QAC_CELL1000(t, 4000), QAC_CELL1000(t, 5000), QAC_CELL1000(t, 6000), QAC_CELL1000(t, 7000), \
    QAC_CELL100(t, 8000), QAC_CELL100(t, 8100)

static_assert(kCells == 8200);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-braces"
const QacSetDataConv gQacSetDataConvs[QAC_CONV_SERVER_TYPES][QAC_CONV_CLIENT_TYPES] = {QAC_CELLS(kSetDataCells)};
const QacLobConv gQacLobConvs[QAC_CONV_SERVER_TYPES][QAC_CONV_CLIENT_TYPES] = {QAC_CELLS(kLobCells)};
#pragma GCC diagnostic pop

QacSetDataConv qacGetSetDataConv(CodUint8 serverType, CodUint8 bindType)
{
    if (serverType >= QAC_CONV_SERVER_TYPES || bindType >= QAC_CONV_CLIENT_TYPES) {
        return nullptr;
    }
    return gQacSetDataConvs[serverType][bindType];
}

QacLobConv qacGetLobConv(CodUint8 lobType, CodUint8 bindType)
{
    if (lobType >= QAC_CONV_SERVER_TYPES || bindType >= QAC_CONV_CLIENT_TYPES) {
        return nullptr;
    }
    return gQacLobConvs[lobType][bindType];
}

const CodChar* qacTypeName(CodUint32 type)
{
    return getTypeName(type <= 0xFF ? static_cast<DataType>(type) : static_cast<DataType>(DTYPE_INVALID_ROW));
}

void qacSetNullBinding(CodUint8 bindType, CodPointer dst, CodInt32* indicator)
{
    if (indicator != nullptr) {
        *indicator = -1;
    }
    if (dst == nullptr) {
        return;
    }
    if (isLobType(bindType)) {
        QacLobLocator* loc = slotObject<QacLobLocator>(dst);
        if (loc != nullptr) {
            loc->isValid = COD_FALSE;
            loc->lobCharLenValid = COD_FALSE;
            loc->length = 0;
            loc->cache.len = 0;
            loc->cache.readPos = 0;
        }
    } else if (bindType == QAC_SQLT_OBJSTRING) {
        // The slot holds the caller's object: empty the object, keep the pointer.
        QacString* s = slotObject<QacString>(dst);
        if (s != nullptr) {
            s->size = 0;
            if (s->buf != nullptr && s->capacity != 0) {
                s->buf[0] = 0;
            }
        }
    } else if (bindType == QAC_SQLT_OBJRAW) {
        QacRaw* r = slotObject<QacRaw>(dst);
        if (r != nullptr) {
            r->size = 0;
        }
    } else {
        *static_cast<CodChar*>(dst) = 0;
    }
}

QacResult qacConvertValue(QacStatement* stmt, CodUint8 serverType, const CodBytes* value, CodBool isNull,
                          CodUint8 bindType, CodPointer dst, CodUint32 dstSize, CodInt32* indicator,
                          CodBool* dataNoTotal)
{
    if (isNull) {
        qacSetNullBinding(bindType, dst, indicator);
        return 0;
    }
    QacSetDataConv conv = qacGetSetDataConv(serverType, bindType);
    if (conv != nullptr) {
        QacResult ret = conv(stmt, value, dst, dstSize, indicator);
        if (dataNoTotal != nullptr) {
            *dataNoTotal = ret == 1;
        }
        return ret;
    }
    if (isLobType(serverType)) {
        return convertLob(stmt, serverType, value, bindType, dst, dstSize, indicator, dataNoTotal);
    }
    return convertGeneric(stmt, serverType, value, bindType, dst, dstSize, indicator, dataNoTotal);
}

namespace {

// The session's character sets, read once for a row's columns.
struct RowSets {
    const QacEnv* env;
    CodUint16 charset;  // the client's
    CodBool sameText;   // server text is the client's as it is: the same set, and not UTF-16
};

inline RowSets rowSets(const QacStatement* stmt)
{
    const QacEnv* env = stmt->conn->env;
    CodUint16 charset = static_cast<CodUint16>(env->charset);
    return {env, charset, charset == stmt->conn->attr.serverCharset && charset != UTF16};
}

// Copies n bytes without a call for the short texts most columns hold.
inline void copyText(CodChar* out, const CodUint8* in, CodUint32 n)
{
    if (n <= 255) {
        csCopyShort(reinterpret_cast<CodUint8*>(out), in, n);
    } else {
        memcpy(out, in, n);
    }
}

// Inlined into the row loop below: a call a column costs a row more than most of its conversions.
[[gnu::always_inline]] inline QacResult setColumnBinding(QacStatement* stmt, const RowSets& sets, QacColumn* column,
                                                         CodUint32 row)
{
    CodPointer dst = static_cast<CodChar*>(column->bindPtr) + static_cast<CodSize>(column->bindSize) * row;
    CodInt32* indicator = column->indicator != nullptr ? column->indicator + row : nullptr;
    CodBool* dataNoTotal = column->dataNoTotal != nullptr ? column->dataNoTotal + row : nullptr;
    CodUint8 serverType = column->attr.type;
    CodUint8 bindType = column->bindType;
    if (!column->isNullValue && (bindType == QAC_SQLT_VARCHAR || bindType == QAC_SQLT_CHAR) &&
        serverType < kServerTypes) {
        CodUint8 way = kTextWays.way[bindType == QAC_SQLT_VARCHAR ? 1 : 0][serverType];
        if (way == kWayText && sets.sameText && column->value.size < column->bindSize) {
            // convText's copy: the bytes and a terminator.
            CodChar* out = static_cast<CodChar*>(dst);
            copyText(out, column->value.data, column->value.size);
            out[column->value.size] = 0;
            setIndicator(indicator, column->value.size);
            if (dataNoTotal != nullptr) {
                *dataNoTotal = COD_FALSE;
            }
            return 0;
        }
        if (way == kWayTable || way == kWayText) {
            QacResult ret = gQacSetDataConvs[serverType][bindType](stmt, &column->value, dst, column->bindSize,
                                                                  indicator);
            if (dataNoTotal != nullptr) {
                *dataNoTotal = ret == 1;
            }
            return ret;
        }
        CodUint32 written = 0;
        if (way != kWayGeneric &&
            textDirect(sets.env, sets.charset, way, serverType, &column->value, static_cast<CodChar*>(dst),
                       column->bindSize, &written)) {
            setIndicator(indicator, written);
            static_cast<CodChar*>(dst)[written] = 0;
            if (dataNoTotal != nullptr) {
                *dataNoTotal = COD_FALSE;
            }
            return 0;
        }
    }
    return qacConvertValue(stmt, column->attr.type, &column->value, column->isNullValue, column->bindType, dst,
                           column->bindSize, indicator, dataNoTotal);
}

}  // namespace

QacResult qacSetColumnBinding(QacStatement* stmt, QacColumn* column, CodUint32 row)
{
    return setColumnBinding(stmt, rowSets(stmt), column, row);
}

namespace {

// The slots of a statement's columns 0 to end - 1 when its list keeps them in one block (up to
// a few dozen columns), else null: the row loop then reads them without the list's walk.
inline CodPointer* columnSlots(List* columns, CodUint16 end)
{
    if (end > columns->count) {
        return nullptr;
    }
    switch (columns->array.type) {
        case OBJ_ARRAY_INIT:
            return objArrayInitItemAddr(&columns->array, 0);
        case OBJ_ARRAY_HALF_EXTENT:
            return objArrayHalfItemAddr(&columns->array, 0);
        default:
            return nullptr;
    }
}

}  // namespace

QacResult qacFetchColumns(QacStatement* stmt, CsPacket* packet, CodUint32 row, CodUint16 first, CodUint16 end)
{
    QacResult result = 0;
    // Read once: nothing the loop writes moves them.
    List* columns = stmt->columns;
    CodPointer* slots = columnSlots(columns, end);
    CodBool diffEndian = packet->diffEndian;
    const RowSets sets = rowSets(stmt);
    for (CodUint16 c = first; c < end; c++) {
        QacColumn* column = static_cast<QacColumn*>(slots != nullptr ? slots[c] : listGet(columns, c));
        // False at the packet's end too, with no error recorded.
        if (!csRowGetData(packet, &column->value, &column->isNullValue)) {
            codCleanCurError();
            return QAC_FETCH_BROKEN_ROW;
        }
        if (diffEndian) {
            qacConvertLobHead(packet, column->attr.type, &column->value, column->isNullValue);
        }
        if (column->bindPtr != nullptr) {
            QacResult converted = setColumnBinding(stmt, sets, column, row);
            if (converted < 0) {
                return -1;
            }
            if (converted == 1) {
                result = 1;
            }
        }
    }
    return result;
}

QacResult qacDecodeLob(QacStatement* stmt, const CodBytes* value, CodUint8 lobType, QacLobLocator* loc)
{
    return gQacConvOps.qacLobDecodeColumn(stmt->conn, value->data, value->size, lobType, loc);
}

// ---- LOB converters ----

QacResult qacClob2String(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len)
{
    CodChar* out = static_cast<CodChar*>(dst);
    CodUint32 got = 0;
    if (lobRead(stmt, loc, out, *len, &got) != 0) {
        return -1;
    }
    CodBool usedUp = lobUsedUp(stmt, loc);
    QacResult cut = usedUp ? 0 : reportCut(stmt);
    CodUint32 whole = wholeCharsEnd(out, got, static_cast<CodUint16>(stmt->conn->env->charset), !usedUp);
    out[whole] = 0;
    *len = whole;
    if (whole < got) {
        cut = combine(cut, reportCut(stmt));
    }
    return cut;
}

QacResult qacNClob2String(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len)
{
    CodChar* out = static_cast<CodChar*>(dst);
    CodUint32 got = 0;
    if (lobRead(stmt, loc, out, *len, &got) != 0) {
        return -1;
    }
    QacResult cut = lobUsedUp(stmt, loc) ? 0 : reportCut(stmt);
    out[got] = 0;
    *len = got;
    return cut;
}

QacResult qacClob2NString(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len)
{
    return asNational(stmt, loc, dst, len, qacClob2String);
}

QacResult qacNClob2NString(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len)
{
    return qacClob2NString(stmt, loc, dst, len);
}

QacResult qacBlob2Binary(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len)
{
    CodUint32 got = 0;
    if (lobRead(stmt, loc, dst, *len, &got) != 0) {
        return -1;
    }
    *len = got;
    return lobUsedUp(stmt, loc) ? 0 : reportCut(stmt);
}

QacResult qacBlob2String(QacStatement* stmt, QacLobLocator* loc, CodPointer buf, CodUint32* len)
{
    return blobToHex(stmt, loc, buf, len, 1);
}

QacResult qacBlob2NString(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len)
{
    return blobToHex(stmt, loc, dst, len, 2);
}

QacResult qacJson2String(QacStatement* stmt, QacLobLocator* loc, CodPointer buf, CodUint32* len)
{
    QacConnection* conn = stmt->conn;
    QacEnv* env = conn->env;
    CodChar* out = static_cast<CodChar*>(buf);
    CodUint32 room = *len;
    CodUint64 length = 0;
    if (gQacConvOps.qacLobGetLength(conn, loc, &length) != 0) {
        return -1;
    }
    if (length == 0) {
        out[0] = 0;
        *len = 0;
        return 0;
    }
    if (length > QAC_JSON_BINARY_LIMIT) {
        return jsonLimit();
    }
    CodUint8* doc = nullptr;
    if (qacAllocFor(env, static_cast<CodUint32>(length), "json", reinterpret_cast<QacPointer*>(&doc)) != 0) {
        return -1;
    }
    CodUint32 got = 0;
    CodBool cut = COD_FALSE;
    CodChar* text = nullptr;
    CodUint32 written = 0;
    QacResult ret = lobReadAll(stmt, loc, doc, static_cast<CodUint32>(length), &got);
    if (ret == 0) {
        // The server's bytes are outside input: checked whole before any of them is rendered.
        Zoron check = {nullptr, {doc, got, 0}};
        ret = zoronCheckData(&check);
    }
    CodBytes bytes = {doc, got, 0};
    if (ret == 0 && env->charset == UTF8) {
        ret = renderJson(&bytes, out, room, &written, &cut);
    } else if (ret == 0) {
        CodUint32 ratio = qacGetMaxReverseCharsetRatio(UTF8, static_cast<QacUint16>(env->charset));
        CodUint64 textRoom64 = static_cast<CodUint64>(room) * ratio;
        CodUint32 textRoom = textRoom64 > QAC_JSON_BINARY_LIMIT * 4ULL ? static_cast<CodUint32>(QAC_JSON_BINARY_LIMIT * 4ULL)
                                                                        : static_cast<CodUint32>(textRoom64);
        ret = textRoom == 0 ? 0 : qacAlloc(env, textRoom, reinterpret_cast<QacPointer*>(&text));
        if (ret != 0) {
            codCleanError();
            COD_RAISE_IN("qacJsonDecodeAndConvert", ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s",
                         static_cast<long>(textRoom), "json");
        }
        CodUint32 textLen = 0;
        if (ret == 0 && textRoom != 0) {
            ret = renderJson(&bytes, text, textRoom, &textLen, &cut);
        } else if (ret == 0) {
            // A document of some bytes has some text: none of it fits.
            cut = COD_TRUE;
        }
        if (ret == 0) {
            CodText from = {text, textLen, 0};
            CodUint32 consumed = 0;
            ret = textLen == 0 ? 0
                               : codTextStreamConvertWithTrunc(&from, static_cast<CodUint16>(env->charset), out, room,
                                                               &written, &consumed, UTF8);
            if (ret == 0 && consumed < textLen) {
                cut = COD_TRUE;
            }
        }
    }
    if (text != nullptr) {
        qacFree(env, text);
    }
    qacFree(env, doc);
    if (ret != 0) {
        return -1;
    }
    out[written] = 0;
    *len = written;
    QacResult answer = cut ? reportCut(stmt) : 0;
    if (loc->innerType == QAC_LOB_LOCATOR_MEM && gQacConvOps.qacLobDoFreeTemporary(conn, loc) != 0) {
        return -1;
    }
    return answer;
}

QacResult qacJson2NString(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len)
{
    return asNational(stmt, loc, dst, len, qacJson2String);
}

QacResult qacClob2ObjString(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len)
{
    return intoString(stmt, loc, dst, len, qacClob2String);
}

QacResult qacNClob2ObjString(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len)
{
    return intoString(stmt, loc, dst, len, qacNClob2String);
}

QacResult qacBlob2ObjString(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len)
{
    return intoString(stmt, loc, dst, len, qacBlob2String);
}

QacResult qacJson2ObjString(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len)
{
    return intoString(stmt, loc, dst, len, qacJson2String);
}

QacResult qacBlob2ObjRaw(QacStatement* stmt, QacLobLocator* loc, CodPointer dst, CodUint32* len)
{
    QacRaw* r = slotObject<QacRaw>(dst);
    if (r == nullptr || r->buf == nullptr) {
        return nullPointer();
    }
    CodUint32 room = r->capacity;
    QacResult ret = qacBlob2Binary(stmt, loc, r->buf, &room);
    if (ret >= 0) {
        r->size = room;
        *len = room;
    }
    return ret;
}
