/*
 * var_compare_internal.h
 *    The cells of the ordering and equality tables and the per-pair ordering rules, shared by the
 *    two tables: equality applies the ordering rule of a cell wherever it does not differ.
 *
 * Every rule is a template on the dialect and the two type ids, so that the procedure of a cell of
 * fixed-size types is a few instructions and the table is constant data built at compile time.
 */
#ifndef VAR_COMPARE_INTERNAL_H
#define VAR_COMPARE_INTERNAL_H

#include <cmath>

#include "collection/oxi_stack.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "number/oxi_number.h"
#include "string/oxi_bytes.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "utils/oxi_date_read.h"
#include "utils/oxi_interval.h"
#include "utils/oxi_timer.h"
#include "variant/var_compare.h"
#include "variant/var_convert.h"
#include "variant/var_type_bits_internal.h"

namespace varcmp {

// ---- the cells ----

using vartype::bit;
using vartype::kIntegers;
using vartype::kSigned;
using vartype::kTexts;
using vartype::kUnsigned;
constexpr CodUint64 kFloats = bit(DTYPE_FLOAT) | bit(DTYPE_DOUBLE);
constexpr CodUint64 kStamps =
    bit(DTYPE_DATE) | bit(DTYPE_TIMESTAMP) | bit(DTYPE_TIMESTAMP_LTZ) | bit(DTYPE_TIMESTAMP_TZ);
// Types of the native dialect the second dialect has no values of.
constexpr CodUint64 kNativeOnly = bit(DTYPE_TIMESTAMP_LTZ) | bit(DTYPE_TIMESTAMP_TZ) | bit(DTYPE_NUMERIC_FLOAT);

// Right types with a cell in the native dialect, by left type.
constexpr CodUint64 nativeRow(unsigned left)
{
    // The row shared by CHAR and VARCHAR. The national texts take the same row without the
    // unsigned integers, so the unsigned rows name CHAR and VARCHAR one by one instead of using
    // kTexts.
    constexpr CodUint64 charRow = bit(DTYPE_BOOL) | kIntegers | kFloats | bit(DTYPE_NUMBER) | kStamps |
                                  bit(DTYPE_SHORTTIME) | bit(DTYPE_YM_INTERVAL) | bit(DTYPE_DS_INTERVAL) | kTexts |
                                  bit(DTYPE_RAW) | bit(DTYPE_BIT) | bit(DTYPE_ROWID) | bit(DTYPE_NUMERIC_FLOAT);
    // The rows must stay symmetric: if the row of A lists B, the row of B has to list A. The rules
    // in compareCell are mostly written for one operand order and reach the other through
    // mirrored, which instantiates the swapped cell, and a missing swapped cell stops the build at
    // the static_assert there.
    switch (left) {
        case DTYPE_BOOL:
            return bit(DTYPE_BOOL) | kIntegers | kTexts | bit(DTYPE_BIT);
        case DTYPE_TINYINT:
        case DTYPE_SMALLINT:
        case DTYPE_INTEGER:
        case DTYPE_BIGINT:
            return bit(DTYPE_BOOL) | kIntegers | kFloats | bit(DTYPE_NUMBER) | kTexts | bit(DTYPE_BIT) |
                   bit(DTYPE_NUMERIC_FLOAT);
        case DTYPE_UTINYINT:
        case DTYPE_USMALLINT:
        case DTYPE_UINTEGER:
        case DTYPE_UBIGINT:
            // Unlike the signed row, this one has TIMESTAMP but neither the national texts nor
            // NUMERIC_FLOAT. The counterparts are kUnsigned in the TIMESTAMP row, kSigned in the
            // NUMERIC_FLOAT row and the mask on the national text row, so a change here has to be
            // made there as well.
            return bit(DTYPE_BOOL) | kIntegers | kFloats | bit(DTYPE_NUMBER) | bit(DTYPE_TIMESTAMP) |
                   bit(DTYPE_CHAR) | bit(DTYPE_VARCHAR) | bit(DTYPE_BIT);
        case DTYPE_FLOAT:
        case DTYPE_DOUBLE:
            return kIntegers | kFloats | bit(DTYPE_NUMBER) | kTexts | bit(DTYPE_NUMERIC_FLOAT);
        case DTYPE_NUMBER:
            return kIntegers | kFloats | bit(DTYPE_NUMBER) | kTexts | bit(DTYPE_BIT) | bit(DTYPE_NUMERIC_FLOAT);
        case DTYPE_NUMERIC_FLOAT:
            // Signed integers alone, because the unsigned rows have no NUMERIC_FLOAT cell.
            return kSigned | kFloats | bit(DTYPE_NUMBER) | kTexts | bit(DTYPE_BIT) | bit(DTYPE_NUMERIC_FLOAT);
        case DTYPE_DATE:
        case DTYPE_TIMESTAMP_LTZ:
        case DTYPE_TIMESTAMP_TZ:
            return kStamps | kTexts;
        case DTYPE_SHORTTIME:
        case DTYPE_DS_INTERVAL:
            return bit(DTYPE_SHORTTIME) | bit(DTYPE_DS_INTERVAL) | kTexts;
        case DTYPE_TIMESTAMP:
            return kUnsigned | kStamps | kTexts;
        case DTYPE_YM_INTERVAL:
            return bit(DTYPE_YM_INTERVAL) | kTexts;
        case DTYPE_CHAR:
        case DTYPE_VARCHAR:
            return charRow;
        case DTYPE_NCHAR:
        case DTYPE_NVARCHAR:
            return charRow & ~kUnsigned;
        case DTYPE_RAW:
        case DTYPE_ROWID:
            return kTexts | bit(DTYPE_RAW) | bit(DTYPE_ROWID);
        case DTYPE_BIT:
            return bit(DTYPE_BOOL) | kIntegers | bit(DTYPE_NUMBER) | kTexts | bit(DTYPE_BIT) |
                   bit(DTYPE_NUMERIC_FLOAT);
        case DTYPE_UDT_OBJECT:
            return bit(DTYPE_UDT_OBJECT);
        case DTYPE_UDT_ARRAY:
        case DTYPE_UDT_TABLE:
            return bit(DTYPE_UDT_ARRAY) | bit(DTYPE_UDT_TABLE);
        default:
            return 0;
    }
}

// Cells the second dialect adds to the native ones (both orders): its numeric dates.
constexpr CodUint64 mysqlExtraRow(unsigned left)
{
    const CodUint64 l = bit(left);
    CodUint64 row = 0;
    if ((l & kIntegers) != 0) {
        row |= bit(DTYPE_DATE) | bit(DTYPE_SHORTTIME);
    }
    // Limited to the signed types because nativeRow already pairs the unsigned ones with
    // TIMESTAMP. Those pairs keep the native rule, which compares through UBIGINT.
    if ((l & kSigned) != 0) {
        row |= bit(DTYPE_TIMESTAMP);
    }
    if ((l & (kFloats | bit(DTYPE_NUMBER))) != 0) {
        row |= bit(DTYPE_DATE) | bit(DTYPE_TIMESTAMP);
    }
    // The other halves of the cells added above, so that this table is symmetric too. For
    // instance, DATE lists BIT here and BIT lists DATE.
    switch (left) {
        case DTYPE_DATE:
            row |= kIntegers | kFloats | bit(DTYPE_NUMBER) | bit(DTYPE_SHORTTIME) | bit(DTYPE_BIT);
            break;
        case DTYPE_SHORTTIME:
            row |= kIntegers | bit(DTYPE_DATE);
            break;
        case DTYPE_TIMESTAMP:
            row |= kSigned | kFloats | bit(DTYPE_NUMBER);
            break;
        case DTYPE_BIT:
            row |= bit(DTYPE_DATE);
            break;
        default:
            break;
    }
    return row;
}

// Tells at compile time whether a pair has an ordering rule. compareCell asserts it and Slots uses
// it to choose between a procedure and nullptr, so the tables and the rules rest on the same
// answer.
constexpr bool isCell(unsigned mode, unsigned left, unsigned right)
{
    // The range test comes first so that the masks below are built from known type ids alone.
    if (left >= __DTYPE_COUNT__ || right >= __DTYPE_COUNT__ || mode >= __COMPAT_MODE_COUNT__) {
        return false;
    }
    if (mode == COMPAT_MODE_ZORVEL) {
        return (nativeRow(left) & bit(right)) != 0;
    }
    // Needed because the native rows are reused for the second dialect and still contain these
    // types: the native DATE row, for example, includes TIMESTAMP_TZ. Testing both sides removes
    // the whole row as well as the column.
    if (((bit(left) | bit(right)) & kNativeOnly) != 0) {
        return false;
    }
    return ((nativeRow(left) | mysqlExtraRow(left)) & bit(right)) != 0;
}

// Counts ordered pairs, so a pair of two different types adds two cells, one for each operand
// order.
constexpr unsigned cellCount(unsigned mode)
{
    unsigned n = 0;
    for (unsigned l = 0; l < __DTYPE_COUNT__; l++) {
        for (unsigned r = 0; r < __DTYPE_COUNT__; r++) {
            n += isCell(mode, l, r) ? 1 : 0;
        }
    }
    return n;
}

// The totals pin both tables down: an accidental change to a row stops the build. After an
// intended change, adjust the number by the cells added or removed, usually two for a new pair of
// different types and one for a type against itself.
static_assert(cellCount(COMPAT_MODE_ZORVEL) == 398, "native ordering cells");
static_assert(cellCount(COMPAT_MODE_MYSQL) == 401, "second dialect ordering cells");

// ---- operand groups ----

enum class Kind {
    None,
    Bool,
    Signed,
    Unsigned,
    Float,
    Double,
    Number,
    Date,
    Time,
    Stamp,  // TIMESTAMP, TIMESTAMP_LTZ
    StampTz,
    YMInterval,
    DSInterval,
    Text,   // CHAR, VARCHAR
    NText,  // NCHAR, NVARCHAR
    Raw,
    Bit,
    RowId,
    Object,
    Collection,
};

// Groups the type ids that share a rule. NUMERIC_FLOAT is handled as NUMBER and TIMESTAMP_LTZ as
// TIMESTAMP, while FLOAT and DOUBLE stay apart because the precision of a comparison depends on
// which of them takes part. A new type with cells needs a kind here, or compareCell has nothing to
// choose its rule by.
constexpr Kind kindOf(unsigned type)
{
    switch (type) {
        case DTYPE_BOOL:
            return Kind::Bool;
        case DTYPE_TINYINT:
        case DTYPE_SMALLINT:
        case DTYPE_INTEGER:
        case DTYPE_BIGINT:
            return Kind::Signed;
        case DTYPE_UTINYINT:
        case DTYPE_USMALLINT:
        case DTYPE_UINTEGER:
        case DTYPE_UBIGINT:
            return Kind::Unsigned;
        case DTYPE_FLOAT:
            return Kind::Float;
        case DTYPE_DOUBLE:
            return Kind::Double;
        case DTYPE_NUMBER:
        case DTYPE_NUMERIC_FLOAT:
            return Kind::Number;
        case DTYPE_DATE:
            return Kind::Date;
        case DTYPE_SHORTTIME:
            return Kind::Time;
        case DTYPE_TIMESTAMP:
        case DTYPE_TIMESTAMP_LTZ:
            return Kind::Stamp;
        case DTYPE_TIMESTAMP_TZ:
            return Kind::StampTz;
        case DTYPE_YM_INTERVAL:
            return Kind::YMInterval;
        case DTYPE_DS_INTERVAL:
            return Kind::DSInterval;
        case DTYPE_CHAR:
        case DTYPE_VARCHAR:
            return Kind::Text;
        case DTYPE_NCHAR:
        case DTYPE_NVARCHAR:
            return Kind::NText;
        case DTYPE_RAW:
            return Kind::Raw;
        case DTYPE_BIT:
            return Kind::Bit;
        case DTYPE_ROWID:
            return Kind::RowId;
        case DTYPE_UDT_OBJECT:
            return Kind::Object;
        case DTYPE_UDT_ARRAY:
        case DTYPE_UDT_TABLE:
            return Kind::Collection;
        default:
            return Kind::None;
    }
}

// The kinds whose value intOf can read as a 64-bit integer. BOOL and BIT belong here, so they
// follow the same rules as the integer types wherever they have a cell.
constexpr bool isIntegral(Kind k)
{
    return k == Kind::Bool || k == Kind::Signed || k == Kind::Unsigned || k == Kind::Bit;
}

constexpr bool isFloating(Kind k)
{
    return k == Kind::Float || k == Kind::Double;
}

constexpr bool isAnyText(Kind k)
{
    return k == Kind::Text || k == Kind::NText;
}

// A date-time value compared by its stamp: DATE, TIMESTAMP, TIMESTAMP_LTZ, TIMESTAMP_TZ.
constexpr bool isStampKind(Kind k)
{
    return k == Kind::Date || k == Kind::Stamp || k == Kind::StampTz;
}

// ---- small helpers ----

template <typename T>
inline CodInt32 sign3(T a, T b)
{
    // Two comparisons instead of a subtraction, so no operand values can overflow: 3 against 5
    // gives 0 - 1 = -1. Unordered operands such as NaN would give 0, which is why floating values
    // go through floatCompare.
    return static_cast<CodInt32>(a > b) - static_cast<CodInt32>(a < b);
}

inline CodInt32 signOf(CodInt32 c)
{
    // Reduces a comparison result of any size to its sign: -7 gives 0 - 1 = -1.
    return static_cast<CodInt32>(c > 0) - static_cast<CodInt32>(c < 0);
}

// NaN equals NaN and orders after every other value.
template <typename F>
inline CodInt32 floatCompare(F a, F b)
{
    const bool aNan = std::isnan(a);
    const bool bNan = std::isnan(b);
    // Has to come before sign3, where both comparisons with a NaN are false and it would count as
    // equal to every number. Here NaN against 5.0 gives 1 - 0 = 1, and NaN against NaN gives 1 - 1
    // = 0.
    if (aNan || bNan) {
        return static_cast<CodInt32>(aNan) - static_cast<CodInt32>(bNan);
    }
    return sign3(a, b);
}

// Rule of mixed integers: a negative signed value orders before every unsigned one.
inline CodInt32 intCompare(CodInt64 a, CodInt64 b)
{
    return sign3(a, b);
}
inline CodInt32 intCompare(CodUint64 a, CodUint64 b)
{
    return sign3(a, b);
}
// The sign is tested before the cast. Without it, -1 would turn into 2^64 - 1 and order after 5
// instead of before it.
inline CodInt32 intCompare(CodInt64 a, CodUint64 b)
{
    return a < 0 ? -1 : sign3(static_cast<CodUint64>(a), b);
}
// The overload is picked by the types intOf returns, so a caller need not know which side is
// signed. This one swaps the operands and negates the answer.
inline CodInt32 intCompare(CodUint64 a, CodInt64 b)
{
    return -intCompare(b, a);
}

// A view on the characters of the value, not a copy: it can be used as long as the value's own
// text is in place.
inline CodText textOf(const Variant* v)
{
    CodText t;
    t.str = v->vText.str;
    t.len = v->vText.len;
    t.aux = 0;
    return t;
}

// Lets the text comparison run over the bytes of a RAW. The bytes are not copied.
inline CodText bytesAsText(const Variant* v)
{
    CodText t;
    t.str = reinterpret_cast<CodChar*>(v->vBytes.data);
    t.len = v->vBytes.size;
    t.aux = 0;
    return t;
}

// Reads the bit string of a BIT value as an unsigned 64-bit integer; intOf decides afterwards
// whether it is taken as signed.
inline CodUint64 bitsOf(const Variant* v)
{
    CodBytes b;
    b.data = v->vBits.data;
    b.size = v->vBits.size;
    b.reserved = 0;
    CodUint64 value = 0;
    codBytesToInteger(&b, &value);
    return value;
}

constexpr bool isUnsignedType(unsigned type)
{
    // The bound is checked before bit(type) is formed, since the masks have 64 positions.
    return type < 64 && (bit(type) & kUnsigned) != 0;
}

// The integer of an integral operand: BOOL as unsigned 0 or 1, BIT signed except against the
// unsigned types.
template <unsigned T, unsigned Other>
inline auto intOf(const Variant* v)
{
    // The other operand decides how the top bit is read. A BIT with all 64 bits set is 2^64 - 1
    // against a UBIGINT, but -1 against a BIGINT, a NUMBER or another BIT. The signed or unsigned
    // return type then selects the intCompare or numberOf overload.
    if constexpr (T == DTYPE_BIT) {
        const CodUint64 u = bitsOf(v);
        if constexpr (isUnsignedType(Other)) {
            return u;
        } else {
            return static_cast<CodInt64>(u);
        }
    } else if constexpr (T == DTYPE_BOOL) {
        // Any nonzero stored value counts as 1, so two true values are equal even when their
        // stored forms differ.
        return static_cast<CodUint64>(v->vBool != 0);
    } else if constexpr (T == DTYPE_TINYINT) {
        return static_cast<CodInt64>(v->vInt8);
    } else if constexpr (T == DTYPE_SMALLINT) {
        return static_cast<CodInt64>(v->vInt16);
    } else if constexpr (T == DTYPE_INTEGER) {
        return static_cast<CodInt64>(v->vInt32);
    } else if constexpr (T == DTYPE_BIGINT) {
        return static_cast<CodInt64>(v->vInt64);
    } else if constexpr (T == DTYPE_UTINYINT) {
        return static_cast<CodUint64>(v->vUint8);
    } else if constexpr (T == DTYPE_USMALLINT) {
        return static_cast<CodUint64>(v->vUint16);
    } else if constexpr (T == DTYPE_UINTEGER) {
        return static_cast<CodUint64>(v->vUint32);
    } else {
        static_assert(T == DTYPE_UBIGINT, "not an integral type");
        return static_cast<CodUint64>(v->vUint64);
    }
}

// An exact number of an integer: the full 64-bit magnitude, exponent 0.
inline CodNumber numberOf(CodUint64 magnitude, bool negative)
{
    // Taking magnitude and sign separately reaches values whose magnitude does not fit a signed
    // 64-bit integer, up to 2^64 - 1 on either side of zero.
    CodNumber n;
    codNumberFromUint64(&n, magnitude);
    n.sign = negative ? 1 : 0;
    return n;
}
inline CodNumber numberOf(CodUint64 v)
{
    CodNumber n;
    codNumberFromUint64(&n, v);
    return n;
}
inline CodNumber numberOf(CodInt64 v)
{
    CodNumber n;
    codNumberFromInt64(&n, v);
    return n;
}

// The common exit after a called routine has failed: whatever nonzero code it gave, the caller
// returns -1. Used where the failure is not to be tied to the right operand; rightOperandFailed is
// the form that does so.
inline CodResult passOn()
{
    guardErrorCode();
    return -1;
}

// A text that does not read as the other operand's type names the right operand, whichever side
// holds it.
inline CodResult rightOperandFailed()
{
    guardErrorCode();
    codSetOperTag(OPER_ERROR_RIGHT);
    return -1;
}

// The national character set applies to NCHAR and NVARCHAR; every other type gets the database set
// of the environment.
template <unsigned T>
inline CodUint16 charsetOf(const VariantEnv* env)
{
    return kindOf(T) == Kind::NText ? env->nCharset : env->charset;
}

// ---- date-time values ----

// Wall clock of the session zone for a stamp of the zone bias.
inline CodDate toSessionZone(const VariantEnv* env, CodDate stamp, CodInt16 bias)
{
    // Both biases are minutes and are widened before the subtraction. With a session bias of 480
    // and a value bias of 60, delta is 420, and 420 * 60000000 moves the stamp forward by
    // 25200000000 microseconds, which is 7 hours.
    const CodInt64 delta = static_cast<CodInt64>(env->sessionTzBias) - static_cast<CodInt64>(bias);
    // wrapping: a stamp of no valid date must not trap
    return delta == 0 ? stamp
                      : static_cast<CodDate>(static_cast<CodUint64>(stamp) + static_cast<CodUint64>(delta * 60000000LL));
}

// Brings the four stamp types to one scale, so that two of them can be compared as plain 64-bit
// integers. A TIMESTAMP_TZ is moved to the session's wall clock; the others are taken as stored.
template <unsigned T>
inline CodDate stampOf(const VariantEnv* env, const Variant* v)
{
    if constexpr (T == DTYPE_DATE) {
        return v->vDate;
    } else if constexpr (T == DTYPE_TIMESTAMP_TZ) {
        return toSessionZone(env, v->vTimestampZone.stamp, v->vTimestampZone.bias);
    } else {
        return v->vTimestamp.stamp;
    }
}

// Builds the settings for one read of a date-time text. The format is kept as a pointer into the
// environment, which must stay alive during the read. The element list starts empty; the caller
// fills in a prepared one if it has it.
inline DateTimeElmtMember sessionMember(const VariantEnv* env, const CodText* fmt)
{
    DateTimeElmtMember m;
    m.fmt = fmt;
    m.arrayElmtId = nullptr;
    m.nlsParam = nullptr;
    m.bias = 0;
    m.isAllowFmtT = COD_FALSE;
    m.elmtCount = 0;
    m.isAllowTimezone = COD_FALSE;
    m.isDate = COD_FALSE;
    m.enableZeroDate = env->enableZeroDate;
    m.enableZeroInDate = env->enableZeroInDate;
    return m;
}

// Reads a text under the session's format of date-time type T into the stamp compared (a
// TIMESTAMP_TZ moved to the session zone) or, for SHORTTIME, the microseconds of the day.
template <unsigned T>
inline CodResult textToDateTime(const VariantEnv* env, const CodText* text, bool national, CodInt64* out)
{
    CodResult rc;
    // Each branch starts from a zero value and stores it in out even when the read failed, so out
    // is meaningful only after a return of 0. National texts go through their own readers, which
    // are given the database character set and not the national one.
    if constexpr (T == DTYPE_DATE) {
        DateTimeElmtMember m = sessionMember(env, &env->dateFormat);
        // The environment may carry the date format already split into elements, and a nonzero
        // count tells that it does. The cast drops const because the member field takes a plain
        // pointer.
        if (env->dateElmtInfo.elmtCount != 0) {
            m.arrayElmtId = const_cast<CodUint8*>(env->dateElmtInfo.arrayElmtId);
            m.elmtCount = env->dateElmtInfo.elmtCount;
        }
        CodDate d = 0;
        rc = national ? codNText2Date(text, env->charset, &m, &d) : codText2Date(text, &m, &d);
        *out = d;
    } else if constexpr (T == DTYPE_SHORTTIME) {
        DateTimeElmtMember m = sessionMember(env, &env->shortTimeFormat);
        CodShortTime t = 0;
        rc = national ? codNText2ShortTime(text, env->charset, &m, &t) : codText2ShortTime(text, &m, &t);
        *out = t;
    } else if constexpr (T == DTYPE_TIMESTAMP_TZ) {
        DateTimeElmtMember m = sessionMember(env, &env->timestampTzFormat);
        m.bias = env->sessionTzBias;
        CodDate d = 0;
        // Preset to the session's bias: if the reader leaves it as it is, toSessionZone finds a
        // delta of 0 and returns the stamp unchanged.
        CodInt16 bias = env->sessionTzBias;
        rc = national ? codNText2TimestampTz(text, env->charset, &m, &d, &bias)
                      : codText2TimestampTz(text, &m, &d, &bias);
        *out = toSessionZone(env, d, bias);
    } else {
        DateTimeElmtMember m = sessionMember(env, &env->timestampFormat);
        CodDate d = 0;
        rc = national ? codNText2Timestamp(text, env->charset, &m, &d) : codText2Timestamp(text, &m, &d);
        *out = d;
    }
    return rc == 0 ? 0 : rightOperandFailed();
}

// ---- the second dialect's numbers of date-time values (through the conversion table) ----

// The value converted to the target type of the current dialect's conversion table.
inline CodResult convertTo(const VariantEnv* env, const Variant* src, DataType type, Variant* out)
{
    // Note the order of arguments: varConvert takes the target type last. The numeric forms below
    // depend on the conversion table of the current dialect, so these helpers belong to the second
    // dialect's rules.
    return varConvert(env, src, out, type) == 0 ? 0 : passOn();
}

// YYYYMMDD of a DATE.
inline CodResult myDateInt(const VariantEnv* env, const Variant* v, CodInt32* out)
{
    Variant n;
    if (convertTo(env, v, DTYPE_INTEGER, &n) != 0) {
        return -1;
    }
    *out = n.vInt32;
    return 0;
}

// YYYYMMDDHHMMSS of a TIMESTAMP.
inline CodResult myStampInt(const VariantEnv* env, const Variant* v, CodInt64* out)
{
    Variant n;
    if (convertTo(env, v, DTYPE_BIGINT, &n) != 0) {
        return -1;
    }
    *out = n.vInt64;
    return 0;
}

// YYYYMMDDHHMMSS.ffffff of a TIMESTAMP.
inline CodResult myStampDouble(const VariantEnv* env, const Variant* v, CodDouble* out)
{
    Variant n;
    if (convertTo(env, v, DTYPE_DOUBLE, &n) != 0) {
        return -1;
    }
    *out = n.vDouble;
    return 0;
}

// HHMMSS of a SHORTTIME, negative for a negative time: the unsigned form of its magnitude.
inline CodResult myTimeInt(const VariantEnv* env, const Variant* v, CodInt32* out)
{
    // Works on a copy so that the caller's value keeps its sign. The conversion target is
    // unsigned, so the magnitude is converted and the sign put back on the result: minus 01:02:03
    // becomes 10203 and then -10203.
    Variant magnitude = *v;
    const bool negative = v->vShortTime.stamp < 0;
    if (negative) {
        magnitude.vShortTime.stamp = -v->vShortTime.stamp;
    }
    Variant n;
    if (convertTo(env, &magnitude, DTYPE_UINTEGER, &n) != 0) {
        return -1;
    }
    *out = negative ? -static_cast<CodInt32>(n.vUint32) : static_cast<CodInt32>(n.vUint32);
    return 0;
}

// ---- texts ----

// Blank-padded order of CHAR texts (unitBytes 1) or national texts (unitBytes 2), as if the
// shorter were filled with blanks. A national unit is read high byte first, so that it meets
// the blank 0x20 0x00 as 0x2000.
inline CodInt32 paddedTail(const CodText* longer, CodUint32 from, unsigned unitBytes)
{
    // from is a byte offset, the length of the shorter text. The result is the order of the longer
    // text relative to blanks, so a caller that has the longer text on the right must negate it.
    const auto* p = reinterpret_cast<const CodUint8*>(longer->str);
    for (CodUint32 k = from; k < longer->len; k += unitBytes) {
        CodUint32 unit = p[k];
        CodUint32 blank = 0x20;
        if (unitBytes == 2) {
            // The length check keeps the read inside the text when an odd byte is left at the end;
            // the missing second byte counts as 0.
            unit = unit * 256 + (k + 1 < longer->len ? p[k + 1] : 0);
            blank = 0x2000;
        }
        // The first unit that is not a blank decides. A tab, 0x09, gives -1 because it is below
        // 0x20, so "ab" plus a tab orders before "ab"; the letter c, 0x63, gives 1. If only blanks
        // are left, the texts are equal.
        if (unit != blank) {
            return unit < blank ? -1 : 1;  // the longer text orders after a blank when its unit is higher
        }
    }
    return 0;
}

inline CodInt32 paddedCompare(const CodText* a, const CodText* b, CodUint16 charset, unsigned unitBytes)
{
    if (a->len == b->len) {
        return codTextCompare(a, b, CASE_SENS, charset);
    }
    if (a->len < b->len) {
        // The longer text is cut to the length of the shorter through a copied descriptor, and its
        // tail is looked at when the common part is equal. Here the longer one is the right
        // operand, so both results are negated. "ab" against "abc": the prefixes match, the tail
        // gives 1 for c, and the answer is -1.
        CodText prefix = *b;
        prefix.len = a->len;
        const CodInt32 d = codTextCompare(&prefix, a, CASE_SENS, charset);
        if (d != 0) {
            return -d;
        }
        return -paddedTail(b, a->len, unitBytes);
    }
    CodText prefix = *a;
    prefix.len = b->len;
    const CodInt32 d = codTextCompare(&prefix, b, CASE_SENS, charset);
    if (d != 0) {
        return d;
    }
    return paddedTail(a, b->len, unitBytes);
}

// A CHAR text in the national set, in a block of twice its length pushed on the work stack; the
// caller pops it.
inline CodResult pushNational(const VariantEnv* env, const CodText* text, CodText* out)
{
    // Measured in bytes, and also passed to the conversion as the limit of the output. If the
    // conversion fails, the block is popped here, so the caller has something to pop only after a
    // return of 0.
    const CodUint32 size = 2 * text->len;
    CodPointer block = nullptr;
    if (codStackPush(env->stack, size, &block) != 0) {
        return -1;
    }
    out->str = static_cast<CodChar*>(block);
    out->len = 0;
    out->aux = 0;
    if (codText2NText(text, env->charset, out, env->nCharset, size) != 0) {
        codStackPop(env->stack);
        return passOn();
    }
    return 0;
}

// ---- the ordering rules ----

template <unsigned M, unsigned L, unsigned R>
CodResult compareCell(const VariantEnv* env, const Variant* l, const Variant* r, CodInt32* res);

// Integral operand against an exact number.
template <unsigned T>
inline CodNumber integralNumber(const Variant* v)
{
    // Naming NUMBER as the other type makes a BIT operand signed here.
    return numberOf(intOf<T, DTYPE_NUMBER>(v));
}

// A number operand (NUMBER, or text read as one, or an integral value made exact).
template <unsigned T>
inline CodResult exactOf(const VariantEnv* env, const Variant* v, bool tagText, CodNumber* out)
{
    // Reading a text is the one way this can fail; the number and integral branches return 0. With
    // tagText set, a failed read is reported against the right operand, otherwise the error is
    // passed on without that tag.
    constexpr Kind k = kindOf(T);
    if constexpr (k == Kind::Number) {
        *out = v->vNumber;
    } else if constexpr (isIntegral(k)) {
        *out = integralNumber<T>(v);
    } else {
        static_assert(isAnyText(k), "not a number operand");
        const CodText t = textOf(v);
        if (codNumberFromText(&t, nullptr, nullptr, out, charsetOf<T>(env)) != 0) {
            return tagText ? rightOperandFailed() : passOn();
        }
    }
    return 0;
}

// FLOAT or DOUBLE (F) on the left against a NUMBER on the right: rule of the NaN test first.
template <typename F>
inline CodResult floatAgainstNumber(F f, const CodNumber* n, CodInt32* res)
{
    // Decided before the conversion, so a NaN orders after the number without the number having to
    // fit the floating type. With the number on the left and a FLOAT on the right, compareCell
    // converts first and can fail instead.
    if (std::isnan(f)) {
        *res = 1;
        return 0;
    }
    F other;
    CodResult rc;
    // The number is brought to the precision of the floating operand, not the other way round, so
    // the comparison takes place in F.
    if constexpr (sizeof(F) == sizeof(CodFloat)) {
        rc = codNumberToFloat(n, &other);
    } else {
        rc = codNumberToDouble(n, &other);
    }
    if (rc != 0) {
        return passOn();
    }
    *res = floatCompare(f, other);
    return 0;
}

template <unsigned T>
inline auto floatOf(const Variant* v)
{
    if constexpr (T == DTYPE_FLOAT) {
        return v->vFloat;
    } else {
        return v->vDouble;
    }
}

// Evaluates the cell with the operands swapped and negates the answer, so a rule exists in one
// order. The swapped cell must have a rule of its own and not be mirrored back, or the two would
// call each other without end. On failure res is left untouched.
template <unsigned M, unsigned L, unsigned R>
inline CodResult mirrored(const VariantEnv* env, const Variant* l, const Variant* r, CodInt32* res)
{
    CodInt32 c = 0;
    if (compareCell<M, R, L>(env, r, l, &c) != 0) {
        return -1;
    }
    *res = -c;
    return 0;
}

// The second dialect's numeric dates; L is DATE, TIMESTAMP or SHORTTIME.
template <unsigned L, unsigned R>
inline CodResult myNumericDate(const VariantEnv* env, const Variant* l, const Variant* r, CodInt32* res)
{
    constexpr Kind kr = kindOf(R);
    if constexpr (L == DTYPE_DATE) {
        if constexpr (R == DTYPE_DATE) {
            CodInt32 a = 0;
            CodInt32 b = 0;
            // Both dates are reduced to YYYYMMDD, so two values of the same day are equal whatever
            // time of day they hold. The general stamp rule would tell them apart.
            if (myDateInt(env, l, &a) != 0 || myDateInt(env, r, &b) != 0) {
                return -1;
            }
            *res = sign3(a, b);
        } else if constexpr (R == DTYPE_SHORTTIME) {
            constexpr CodInt64 offset = 210866803200000000LL;
            constexpr CodInt64 day = 86400000000LL;
            CodInt64 shifted = l->vDate + offset;
            // Rounds down to a whole day. Division truncates toward zero, so a negative remainder
            // takes off one more day: a shifted value of -1 gives 0 - 1 = -1. The offset is itself
            // 2440588 whole days, so adding and removing it does not move the day boundary.
            CodInt64 days = shifted / day - ((shifted % day) < 0 ? 1 : 0);
            const CodDate midnight = days * day - offset;
            CodDate today = 0;
            codShortTime2CurrDate(r->vShortTime.stamp, &today);
            *res = sign3<CodInt64>(midnight, today);
        } else if constexpr (R == DTYPE_TIMESTAMP) {
            CodInt32 a = 0;
            CodDouble b = 0;
            // The date is scaled to the form of the time stamp with a zero time. 2024-03-05 gives
            // 20240305 * 1000000 = 20240305000000, which orders before a stamp one second past
            // that midnight, 20240305000001.
            if (myDateInt(env, l, &a) != 0 || myStampDouble(env, r, &b) != 0) {
                return -1;
            }
            *res = floatCompare(static_cast<CodDouble>(a) * 1000000.0, b);
        } else if constexpr (kr == Kind::Text) {
            Variant date;
            // The text is turned into a DATE and handed to the rule for two dates, so its time of
            // day is ignored as well. National texts do not come here: isMyNumericDate leaves them
            // out, and they are read under the session's date format instead.
            if (convertTo(env, r, DTYPE_DATE, &date) != 0) {
                return -1;
            }
            return myNumericDate<DTYPE_DATE, DTYPE_DATE>(env, l, &date, res);
        } else {
            // The date becomes YYYYMMDD and is compared in the domain of the other operand: as an
            // integer, in FLOAT or DOUBLE precision, or as an exact number. A BIT operand is read
            // as signed, because DATE is not an unsigned type.
            CodInt32 a = 0;
            if (myDateInt(env, l, &a) != 0) {
                return -1;
            }
            if constexpr (isIntegral(kr)) {
                *res = intCompare(static_cast<CodInt64>(a), intOf<R, DTYPE_DATE>(r));
            } else if constexpr (kr == Kind::Float) {
                *res = floatCompare(static_cast<CodFloat>(a), r->vFloat);
            } else if constexpr (kr == Kind::Double) {
                *res = floatCompare(static_cast<CodDouble>(a), r->vDouble);
            } else {
                static_assert(kr == Kind::Number, "no numeric date rule");
                const CodNumber n = numberOf(static_cast<CodInt64>(a));
                *res = codNumberCompare(&n, &r->vNumber);
            }
        }
    } else if constexpr (L == DTYPE_TIMESTAMP) {
        // Signed integers are compared with the whole-second form YYYYMMDDHHMMSS. Floating and
        // exact numbers can have a fraction, so those are compared as DOUBLE with the fraction of
        // the second included.
        if constexpr (kr == Kind::Signed) {
            CodInt64 a = 0;
            if (myStampInt(env, l, &a) != 0) {
                return -1;
            }
            *res = intCompare(a, intOf<R, DTYPE_TIMESTAMP>(r));
        } else {
            CodDouble a = 0;
            if (myStampDouble(env, l, &a) != 0) {
                return -1;
            }
            if constexpr (kr == Kind::Float) {
                *res = floatCompare(a, static_cast<CodDouble>(r->vFloat));
            } else if constexpr (kr == Kind::Double) {
                *res = floatCompare(a, r->vDouble);
            } else {
                static_assert(kr == Kind::Number, "no numeric time stamp rule");
                CodDouble b = 0;
                if (codNumberToDouble(&r->vNumber, &b) != 0) {
                    return passOn();
                }
                *res = floatCompare(a, b);
            }
        }
    } else {
        static_assert(L == DTYPE_SHORTTIME && isIntegral(kr), "no numeric time rule");
        CodInt32 a = 0;
        if (myTimeInt(env, l, &a) != 0) {
            return -1;
        }
        *res = intCompare(static_cast<CodInt64>(a), intOf<R, DTYPE_SHORTTIME>(r));
    }
    return 0;
}

// Which operand order a rule is written for; the other order is its mirror.
template <unsigned M, unsigned L, unsigned R>
constexpr bool isMyNumericDate()
{
    // Names the operand order in which myNumericDate has a rule and does not check that the cell
    // exists; compareCell asserts that. For two different types it must hold in one order at most,
    // because compareCell mirrors the other: DATE against TIMESTAMP is true, TIMESTAMP against
    // DATE is false.
    if (M != COMPAT_MODE_MYSQL) {
        return false;
    }
    constexpr Kind kr = kindOf(R);
    if (L == DTYPE_DATE) {
        return R == DTYPE_DATE || R == DTYPE_SHORTTIME || R == DTYPE_TIMESTAMP || isIntegral(kr) ||
               isFloating(kr) || kr == Kind::Number || R == DTYPE_CHAR || R == DTYPE_VARCHAR;
    }
    if (L == DTYPE_TIMESTAMP) {
        return kr == Kind::Signed || isFloating(kr) || kr == Kind::Number;
    }
    if (L == DTYPE_SHORTTIME) {
        return isIntegral(kr);
    }
    return false;
}

// The rule of one cell, chosen at compile time; the first matching branch wins, so the order of
// the branches matters. Returns 0 with the order in res, or -1 on failure. Some branches pass on
// the value of codTextCompare as it is, so callers should rely on the sign of res and not on its
// size.
template <unsigned M, unsigned L, unsigned R>
CodResult compareCell(const VariantEnv* env, const Variant* l, const Variant* r, CodInt32* res)
{
    constexpr Kind kl = kindOf(L);
    constexpr Kind kr = kindOf(R);
    static_assert(isCell(M, L, R), "no such cell");

    if constexpr (isMyNumericDate<M, L, R>()) {
        // Tested ahead of the general rules, since several of these pairs would match one of them
        // too: two DATE values would otherwise be compared by their full stamps.
        return myNumericDate<L, R>(env, l, r, res);
    } else if constexpr (isMyNumericDate<M, R, L>()) {
        return mirrored<M, L, R>(env, l, r, res);
    } else if constexpr (isIntegral(kl) && isIntegral(kr)) {
        *res = intCompare(intOf<L, R>(l), intOf<R, L>(r));
    } else if constexpr (kl == Kind::Number && kr == Kind::Number) {
        *res = codNumberCompare(&l->vNumber, &r->vNumber);
    } else if constexpr (kl == Kind::Number && isIntegral(kr)) {
        const CodNumber b = integralNumber<R>(r);
        *res = codNumberCompare(&l->vNumber, &b);
    } else if constexpr (isIntegral(kl) && kr == Kind::Number) {
        return mirrored<M, L, R>(env, l, r, res);
    } else if constexpr (isFloating(kl) && isFloating(kr)) {
        // Two FLOAT values are compared as they are; as soon as one side is DOUBLE, both are
        // widened to it.
        if constexpr (kl == Kind::Float && kr == Kind::Float) {
            *res = floatCompare(l->vFloat, r->vFloat);
        } else {
            *res = floatCompare(static_cast<CodDouble>(floatOf<L>(l)), static_cast<CodDouble>(floatOf<R>(r)));
        }
    } else if constexpr (isFloating(kl) && isIntegral(kr)) {
        using F = decltype(floatOf<L>(l));
        *res = floatCompare(floatOf<L>(l), static_cast<F>(intOf<R, L>(r)));
    } else if constexpr (isIntegral(kl) && isFloating(kr)) {
        return mirrored<M, L, R>(env, l, r, res);
    } else if constexpr (isFloating(kl) && kr == Kind::Number) {
        return floatAgainstNumber(floatOf<L>(l), &r->vNumber, res);
    } else if constexpr (kl == Kind::Number && kr == Kind::Double) {
        return mirrored<M, L, R>(env, l, r, res);
    } else if constexpr (kl == Kind::Number && kr == Kind::Float) {
        // the number is converted before the float's NaN test
        CodFloat a = 0;
        if (codNumberToFloat(&l->vNumber, &a) != 0) {
            return passOn();
        }
        *res = floatCompare(a, r->vFloat);
    } else if constexpr (isAnyText(kl) && isAnyText(kr)) {
        // Blank padding applies when both sides are fixed-length, CHAR or NCHAR. A VARCHAR or
        // NVARCHAR on either side leads to a plain comparison of the texts as they stand.
        CodText a = textOf(l);
        CodText b = textOf(r);
        if constexpr (L == DTYPE_CHAR && R == DTYPE_CHAR) {
            *res = paddedCompare(&a, &b, env->charset, 1);
        } else if constexpr (L == DTYPE_NCHAR && R == DTYPE_NCHAR) {
            *res = paddedCompare(&a, &b, env->nCharset, 2);
        } else if constexpr ((L == DTYPE_CHAR && R == DTYPE_NCHAR) || (L == DTYPE_NCHAR && R == DTYPE_CHAR)) {
            // The CHAR side is brought to the national set and the NCHAR side stays as it is. The
            // converted text lives in the block on the work stack, so the pop has to follow the
            // comparison.
            CodText converted;
            if (pushNational(env, L == DTYPE_CHAR ? &a : &b, &converted) != 0) {
                return -1;
            }
            *res = L == DTYPE_CHAR ? paddedCompare(&converted, &b, env->nCharset, 2)
                                   : paddedCompare(&a, &converted, env->nCharset, 2);
            codStackPop(env->stack);
        } else if constexpr (kl == Kind::Text && kr == Kind::Text) {
            *res = codTextCompare(&a, &b, CASE_SENS, env->charset);
        } else if constexpr (kl == Kind::NText && kr == Kind::NText) {
            *res = codTextCompare(&a, &b, CASE_SENS, env->nCharset);
        } else {
            // A pair of mixed sets with at least one variable-length side: the non-national text
            // is converted to NVARCHAR and the two are compared under the national set.
            Variant converted;
            if (convertTo(env, kl == Kind::Text ? l : r, DTYPE_NVARCHAR, &converted) != 0) {
                return -1;
            }
            CodText c = textOf(&converted);
            *res = kl == Kind::Text ? codTextCompare(&c, &b, CASE_SENS, env->nCharset)
                                    : codTextCompare(&a, &c, CASE_SENS, env->nCharset);
        }
    } else if constexpr (isAnyText(kl) && kr == Kind::Bool) {
        // The text is read as a boolean and both sides are compared as unsigned 0 or 1, so false
        // orders before true.
        const CodText t = textOf(l);
        CodBool b = COD_FALSE;
        if (codBoolFromBoolText(&t, &b, charsetOf<L>(env)) != 0) {
            return passOn();
        }
        *res = intCompare(static_cast<CodUint64>(b != 0), intOf<R, L>(r));
    } else if constexpr (isAnyText(kl) && kr == Kind::Bit) {
        // Same comparison as for the other integral types below, except that a text that is not a
        // number is reported without the right operand tag.
        CodNumber a;
        if (exactOf<L>(env, l, false, &a) != 0) {
            return -1;
        }
        const CodNumber b = integralNumber<R>(r);
        *res = codNumberCompare(&a, &b);
    } else if constexpr (isAnyText(kl) && (isIntegral(kr) || kr == Kind::Number)) {
        // Both sides become exact numbers, so the fraction of the text counts: '1.5' against the
        // integer 1 gives 1, where reading the text as an integer would lose the difference.
        CodNumber a;
        if (exactOf<L>(env, l, true, &a) != 0) {
            return -1;
        }
        // The result of exactOf can be dropped because the right operand is not a text here, and
        // the other branches return 0.
        CodNumber b;
        (void)exactOf<R>(env, r, false, &b);
        *res = codNumberCompare(&a, &b);
    } else if constexpr (isAnyText(kl) && isFloating(kr)) {
        const CodText t = textOf(l);
        using F = decltype(floatOf<R>(r));
        // The text is read directly in the precision of the right operand, FLOAT or DOUBLE, and
        // floatCompare then applies the NaN order.
        F a = 0;
        CodResult rc;
        if constexpr (kr == Kind::Float) {
            rc = codFloatFromText(&t, &a, charsetOf<L>(env));
        } else {
            rc = codDoubleFromText(&t, &a, charsetOf<L>(env));
        }
        if (rc != 0) {
            return passOn();
        }
        *res = floatCompare(a, floatOf<R>(r));
    } else if constexpr (isAnyText(kl) && (isStampKind(kr) || kr == Kind::Time)) {
        const CodText t = textOf(l);
        // The type of the right operand picks the session format the text is read under. The value
        // is a stamp, or the microseconds of the day for SHORTTIME, to match what it is compared
        // with below.
        CodInt64 a = 0;
        if (textToDateTime<R>(env, &t, kl == Kind::NText, &a) != 0) {
            return -1;
        }
        if constexpr (kr == Kind::Time) {
            *res = sign3<CodInt64>(a, r->vShortTime.stamp);
        } else {
            *res = sign3<CodInt64>(a, stampOf<R>(env, r));
        }
    } else if constexpr (isAnyText(kl) && kr == Kind::YMInterval) {
        const CodText t = textOf(l);
        // Lets the text span the fields from year to month; the branch for day-second intervals
        // does the same from day to second.
        CodIntervalAssist assist = {YMI_YEAR, YMI_MONTH, 9, 0};
        CodYMInterval a = 0;
        if (codText2YMInterval(&t, charsetOf<L>(env), &assist, &a) != 0) {
            return passOn();
        }
        *res = sign3<CodInt32>(a, r->vYMInterval);
    } else if constexpr (isAnyText(kl) && kr == Kind::DSInterval) {
        const CodText t = textOf(l);
        CodIntervalAssist assist = {DSI_DAY, DSI_SECOND, 9, 6};
        CodDSInterval a = 0;
        if (codText2DSInterval(&t, charsetOf<L>(env), &assist, &a) != 0) {
            return passOn();
        }
        *res = sign3<CodInt64>(a, r->vDSInterval);
    } else if constexpr (isAnyText(kr) && kl != Kind::Raw && kl != Kind::RowId) {
        // Text on the right is turned round to meet one of the rules above. RAW and ROWID are kept
        // out because their rules further down are written with the text on the right; mirroring
        // them here as well would send the two orders back and forth.
        return mirrored<M, L, R>(env, l, r, res);
    } else if constexpr (isStampKind(kl) && isStampKind(kr)) {
        *res = sign3<CodInt64>(stampOf<L>(env, l), stampOf<R>(env, r));
    } else if constexpr ((kl == Kind::Time || kl == Kind::DSInterval) && (kr == Kind::Time || kr == Kind::DSInterval)) {
        // a time of day and a day-second interval are both microseconds
        *res = sign3<CodInt64>(l->vDSInterval, r->vDSInterval);
    } else if constexpr (kl == Kind::YMInterval && kr == Kind::YMInterval) {
        *res = sign3<CodInt32>(l->vYMInterval, r->vYMInterval);
    } else if constexpr (L == DTYPE_TIMESTAMP && kr == Kind::Unsigned) {
        // Applies in both dialects. The stamp is converted to UBIGINT by the current conversion
        // table, and both sides are then compared as unsigned.
        Variant n;
        if (convertTo(env, l, DTYPE_UBIGINT, &n) != 0) {
            return -1;
        }
        *res = sign3<CodUint64>(n.vUint64, intOf<R, L>(r));
    } else if constexpr (kl == Kind::Unsigned && R == DTYPE_TIMESTAMP) {
        return mirrored<M, L, R>(env, l, r, res);
    } else if constexpr (kl == Kind::Raw && kr == Kind::Raw) {
        // The bytes are compared as text with character set 0 instead of one of the environment's
        // sets.
        const CodText a = bytesAsText(l);
        const CodText b = bytesAsText(r);
        *res = codTextCompare(&a, &b, CASE_SENS, 0);
    } else if constexpr (kl == Kind::Raw && isAnyText(kr)) {
        // The RAW is converted to a text of the same family as the other side, national or not,
        // and the two texts are compared with character set 0.
        Variant converted;
        if (convertTo(env, l, kr == Kind::NText ? DTYPE_NVARCHAR : DTYPE_VARCHAR, &converted) != 0) {
            return -1;
        }
        const CodText a = textOf(&converted);
        const CodText b = textOf(r);
        *res = codTextCompare(&a, &b, CASE_SENS, 0);
    } else if constexpr (kl == Kind::RowId && kr == Kind::RowId) {
        const VarRowId& a = l->vRowId;
        const VarRowId& b = r->vRowId;
        // The parts are compared from the most significant to the least, and the first difference
        // decides. With object, space and file equal, block 7 with dir 9 orders before block 8
        // with dir 0, since dir is not reached.
        CodInt32 c = sign3<CodUint64>(a.dataObjectId, b.dataObjectId);
        if (c == 0) {
            c = sign3<CodUint32>(a.space, b.space);
        }
        if (c == 0) {
            c = sign3<CodUint32>(a.file, b.file);
        }
        if (c == 0) {
            c = sign3<CodUint32>(a.block, b.block);
        }
        if (c == 0) {
            c = sign3<CodUint32>(a.dir, b.dir);
        }
        *res = c;
    } else if constexpr (kl == Kind::RowId) {
        // A text or RAW on the other side is converted to a ROWID, and the rule for two row ids is
        // used. A value that does not convert is an error, not an inequality.
        Variant converted;
        if (convertTo(env, r, DTYPE_ROWID, &converted) != 0) {
            return -1;
        }
        return compareCell<M, DTYPE_ROWID, DTYPE_ROWID>(env, l, &converted, res);
    } else if constexpr (kr == Kind::RowId) {
        return mirrored<M, L, R>(env, l, r, res);
    } else if constexpr (isAnyText(kl) && kr == Kind::Raw) {
        return mirrored<M, L, R>(env, l, r, res);
    } else if constexpr (kl == Kind::Object) {
        // Objects have a cell, but ordering them here ends in this error for any values. The same
        // holds for collections below, with their own error.
        COD_RAISE(ERR_PL_OBJTYPE_MAP_ORDER_NULL, "cannot ORDER objects without MAP or ORDER method");
        return -1;
    } else if constexpr (kl == Kind::Collection) {
        COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "compare collection");
        return -1;
    } else {
        // Stops the build when a cell is added for a type with a kind but no branch above handles
        // it. Two types that both have Kind::None would get past this check, so a new type must be
        // entered in kindOf first.
        static_assert(kl == Kind::None && kr == Kind::None, "a cell without an ordering rule");
        return -1;
    }
    return 0;
}

// Error 9 with the two type names.
inline CodResult typeCompError(const char* left, const char* right)
{
    COD_RAISE(ERR_CMM_TYPECOMP_ERROR, "invalid comparison between %s and %s", left, right);
    return -1;
}

/*
 * Both values as VARCHAR texts (kept on the work stack) and the collation they are ordered or
 * matched under; on failure the stack is back at its offset on entry and the error is recorded
 * (an unknown collation id is "Unknown collation: <id>").
 */
inline CodResult textsUnderCollation(const VariantEnv* env, const Variant* v1, const Variant* v2, CodUint16 collationId,
                                     CodText* t1, CodText* t2, const CodCollation** collation)
{
    // The offset every failure below returns to. On success the stack is not restored, because t1
    // and t2 point at the converted texts; the caller must restore its own offset once it has
    // finished with them.
    const CodUint32 saved = codStackSave(env->stack);
    Variant a;
    Variant b;
    if (varConvert(env, v1, &a, DTYPE_VARCHAR) != 0) {
        codStackRestore(env->stack, saved);
        return passOn();
    }
    // The first text must be kept before the second conversion, which works on the same stack.
    varKeepStackAbstract(env->stack, &a);
    if (varConvert(env, v2, &b, DTYPE_VARCHAR) != 0) {
        codStackRestore(env->stack, saved);
        return passOn();
    }
    varKeepStackAbstract(env->stack, &b);
    *collation = collationId < __COLLATION_COUNT__ ? gCollationMap[collationId] : nullptr;
    // Covers both an id beyond the table, which the bound keeps from being used as an index, and
    // an id within it whose slot is empty. Both are reported as unknown.
    if (*collation == nullptr) {
        codStackRestore(env->stack, saved);
        CodChar id[68];
        if (codStrFormat(id, sizeof(id), "%u", static_cast<unsigned>(collationId)) != 0) {
            return passOn();
        }
        COD_RAISE(ERR_MYSQL_INVALID_COLLATION, "Unknown collation: %s", id);
        return -1;
    }
    *t1 = textOf(&a);
    *t2 = textOf(&b);
    return 0;
}

// The slots of a table from a cell template (nullptr where the pair has none), for VAR_TABLE_MODE.
template <typename Proc, template <unsigned, unsigned, unsigned> class Cell>
struct Slots {
    template <unsigned M, unsigned L, unsigned R>
    static constexpr Proc at()
    {
        // With if constexpr, the Cell of a pair without a rule is not instantiated; naming it
        // would run into the static_assert of compareCell. Cell must provide a static run whose
        // address converts to Proc.
        if constexpr (isCell(M, L, R)) {
            return &Cell<M, L, R>::run;
        } else {
            return nullptr;
        }
    }
};

}  // namespace varcmp

#endif /* VAR_COMPARE_INTERNAL_H */
