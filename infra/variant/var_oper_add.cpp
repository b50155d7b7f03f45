/*
 * var_oper_add.cpp
 *    Addition of typed values: the cells of gAddOpers by pair group, and the evaluation of each
 *    group. Addition is commutative, so a group's procedure serves both orders of its pair.
 */
#include "variant/var_oper_add.h"

#include "variant/var_oper_internal.h"

namespace {

using namespace varop;

enum AddKind : CodUint8 {
    kIntInt = 1,    // integer pairs, in the width of the result
    kFloat,         // FLOAT sum
    kDouble,        // DOUBLE sum (texts, RAW, the time and date images read as doubles)
    kNumber,        // NUMBER sum (integers, numbers, texts, the time and date images as decimals)
    kTimeUnsigned,  // hhmmss + unsigned, UBIGINT
    kDateDays,      // DATE + days
    kStampDays,     // a time stamp + days, DATE
    kStampUnsigned, // yyyymmddhhmiss + unsigned, UBIGINT
    kDateTime,      // DATE + SHORTTIME, TIMESTAMP
    kStampTime,     // a time stamp + SHORTTIME
    kDateYM,
    kDateDS,
    kStampYM,
    kStampDS,
    kTimeDS,
    kYMYM,
    kDSDS,
    kMyIntDate,   // integer, BIT or DATE + the DATE image, integer result
    kMyTextDate,  // text or LOB + the DATE image, DOUBLE
    kMyTextStamp, // text + yyyymmddhhmiss, DOUBLE
    kMyLobRaw,    // LOB + RAW, both read as texts, DOUBLE
};

// By left operand, as the result tables read; the native cells first, then what the second
// dialect has of its own. A rule for kBoth is a cell of both dialects.
constexpr Rule kRules[] = {
    // integers with integers
    {kBoth, kT8, kT8, ty(DTYPE_SMALLINT), 0, kIntInt},
    {kBoth, kT8 | kT16, kT16, ty(DTYPE_INTEGER), 0, kIntInt},
    {kBoth, kT16, kT8, ty(DTYPE_INTEGER), 0, kIntInt},
    {kBoth, kT8 | kT16 | kT32, kT32, kB, 0, kIntInt},
    {kBoth, kT32, kT8 | kT16, kB, 0, kIntInt},
    {kBoth, kSigned, kT64, kB, kN, kIntInt},
    {kBoth, kT64, kT8 | kT16 | kT32, kB, kN, kIntInt},
    {kBoth, kT8 | kT16 | kU16, kU16, kUI, 0, kIntInt},
    {kBoth, kU16, kT8 | kT16, kUI, 0, kIntInt},
    {kBoth, kIntegers, kU64, kUB, 0, kIntInt},
    {kBoth, kU64, kSigned | kU16, kUB, 0, kIntInt},
    {kBoth, kT32 | kT64, kU16, kUB, 0, kIntInt},
    {kBoth, kU16, kT32 | kT64, kUB, 0, kIntInt},
    // integers with the rest
    {kBoth, kIntegers, kFlt, kF, 0, kFloat},
    {kBoth, kIntegers, kDbl, kD, 0, kDouble},
    {kBoth, kIntegers, kNum | kStr, kN, 0, kNumber},
    {kBoth, kSigned, kNumF | kTime | kNStr, kN, 0, kNumber},
    {kNative, kSigned, kDate, kDT, 0, kDateDays},
    {kNative, kSigned, kStamps, kDT, 0, kStampDays},
    {kBoth, kUnsigned, kTime, kUB, 0, kTimeUnsigned},
    {kBoth, kUnsigned, kTs, kUB, 0, kStampUnsigned},
    // FLOAT, DOUBLE
    {kBoth, kFlt, kIntegers | kFlt | kNums | kTexts, kF, 0, kFloat},
    {kBoth, kFlt, kDbl | kTime, kD, 0, kDouble},
    {kNative, kFlt | kDbl, kDate, kDT, 0, kDateDays},
    {kNative, kFlt | kDbl, kStamps, kDT, 0, kStampDays},
    {kBoth, kDbl, kIntegers | kFlt | kDbl | kNums | kTime | kTexts, kD, 0, kDouble},
    // NUMBER, NUMERIC_FLOAT
    {kBoth, kNum, kIntegers | kNums | kTime | kTexts, kN, 0, kNumber},
    {kBoth, kNumF, kSigned | kNums | kTime | kTexts, kN, 0, kNumber},
    {kBoth, kNums, kFlt, kF, 0, kFloat},
    {kBoth, kNums, kDbl, kD, 0, kDouble},
    {kNative, kNums, kDate, kDT, 0, kDateDays},
    {kNative, kNums, kStamps, kDT, 0, kStampDays},
    // DATE
    {kNative, kDate, kSigned | kFlt | kDbl | kNums | kStr, kDT, 0, kDateDays},
    {kBoth, kDate, kNStr, kDT, 0, kDateDays},
    {kBoth, kDate, kYM, kDT, 0, kDateYM},
    {kBoth, kDate, kDS, kDT, 0, kDateDS},
    {kNative, kDate, kTime, ty(DTYPE_TIMESTAMP), 0, kDateTime},
    // SHORTTIME
    {kBoth, kTime, kSigned | kNums | kTime, kN, 0, kNumber},
    {kBoth, kTime, kUnsigned, kUB, 0, kTimeUnsigned},
    {kBoth, kTime, kFlt | kDbl | kStr, kD, 0, kDouble},
    {kNative, kTime, kDate | kTs, ty(DTYPE_TIMESTAMP), 0, kDateTime},
    {kNative, kTime, b(DTYPE_TIMESTAMP_LTZ), ty(DTYPE_TIMESTAMP_LTZ), 0, kStampTime},
    {kNative, kTime, b(DTYPE_TIMESTAMP_TZ), ty(DTYPE_TIMESTAMP_TZ), 0, kStampTime},
    {kBoth, kTime, kDS, ty(DTYPE_SHORTTIME), 0, kTimeDS},
    // time stamps
    {kNative, kStamps, kSigned | kFlt | kDbl | kNums | kStr, kDT, 0, kStampDays},
    {kNative, kZoned, kNStr, kDT, 0, kStampDays},
    {kBoth, kTs, kNStr, kDT, 0, kStampDays},
    {kBoth, kTs, kUnsigned, kUB, 0, kStampUnsigned},
    {kNative, kTs, kTime, ty(DTYPE_TIMESTAMP), 0, kStampTime},
    {kBoth, kTs, kYM, ty(DTYPE_TIMESTAMP), 0, kStampYM},
    {kBoth, kTs, kDS, ty(DTYPE_TIMESTAMP), 0, kStampDS},
    {kNative, b(DTYPE_TIMESTAMP_LTZ), kTime, ty(DTYPE_TIMESTAMP_LTZ), 0, kStampTime},
    {kNative, b(DTYPE_TIMESTAMP_LTZ), kYM, ty(DTYPE_TIMESTAMP_LTZ), 0, kStampYM},
    {kNative, b(DTYPE_TIMESTAMP_LTZ), kDS, ty(DTYPE_TIMESTAMP_LTZ), 0, kStampDS},
    {kNative, b(DTYPE_TIMESTAMP_TZ), kTime, ty(DTYPE_TIMESTAMP_TZ), 0, kStampTime},
    {kNative, b(DTYPE_TIMESTAMP_TZ), kYM, ty(DTYPE_TIMESTAMP_TZ), 0, kStampYM},
    {kNative, b(DTYPE_TIMESTAMP_TZ), kDS, ty(DTYPE_TIMESTAMP_TZ), 0, kStampDS},
    // intervals
    {kBoth, kYM, kDate, kDT, 0, kDateYM},
    {kBoth, kYM, kTs, ty(DTYPE_TIMESTAMP), 0, kStampYM},
    {kNative, kYM, b(DTYPE_TIMESTAMP_LTZ), ty(DTYPE_TIMESTAMP_LTZ), 0, kStampYM},
    {kNative, kYM, b(DTYPE_TIMESTAMP_TZ), ty(DTYPE_TIMESTAMP_TZ), 0, kStampYM},
    {kBoth, kYM, kYM, ty(DTYPE_YM_INTERVAL), 0, kYMYM},
    {kBoth, kDS, kDate, kDT, 0, kDateDS},
    {kBoth, kDS, kTime, ty(DTYPE_SHORTTIME), 0, kTimeDS},
    {kBoth, kDS, kTs, ty(DTYPE_TIMESTAMP), 0, kStampDS},
    {kNative, kDS, b(DTYPE_TIMESTAMP_LTZ), ty(DTYPE_TIMESTAMP_LTZ), 0, kStampDS},
    {kNative, kDS, b(DTYPE_TIMESTAMP_TZ), ty(DTYPE_TIMESTAMP_TZ), 0, kStampDS},
    {kBoth, kDS, kDS, ty(DTYPE_DS_INTERVAL), 0, kDSDS},
    // texts
    {kBoth, kStr, kIntegers | kNums | kTexts, kN, 0, kNumber},
    {kBoth, kStr, kFlt, kF, 0, kFloat},
    {kBoth, kStr, kDbl | kTime, kD, 0, kDouble},
    {kNative, kStr, kDate, kDT, 0, kDateDays},
    {kNative, kStr, kStamps, kDT, 0, kStampDays},
    {kBoth, kNStr, kSigned | kNums | kTexts, kN, 0, kNumber},
    {kBoth, kNStr, kFlt, kF, 0, kFloat},
    {kBoth, kNStr, kDbl, kD, 0, kDouble},
    {kBoth, kNStr, kDate, kDT, 0, kDateDays},
    {kBoth, kNStr, kTs, kDT, 0, kStampDays},
    {kNative, kNStr, kZoned, kDT, 0, kStampDays},
    // the second dialect's own cells: dates as numeric images, RAW and LOB operands
    {kMy, kSigned & ~kT64, kDate, kB, 0, kMyIntDate},
    {kMy, kT64, kDate, kB, kN, kMyIntDate},
    {kMy, kU16, kDate, kUI, 0, kMyIntDate},
    {kMy, kU64, kDate, kUB, 0, kMyIntDate},
    {kMy, kSigned | kNum, kTs, kN, 0, kNumber},
    {kMy, kSigned | kFlt | kDbl, kRaw, kD, 0, kDouble},
    {kMy, kFlt | kDbl, kDate | kTs, kD, 0, kDouble},
    {kMy, kNum, kDate, kN, 0, kNumber},
    {kMy, kNum, kRaw, kD, 0, kDouble},
    {kMy, kDate, kSigned & ~kT64, kB, 0, kMyIntDate},
    {kMy, kDate, kDate, kB, 0, kMyIntDate},
    {kMy, kDate, kT64, kB, kN, kMyIntDate},
    {kMy, kDate, kU16, kUI, 0, kMyIntDate},
    {kMy, kDate, kU64 | kBit, kUB, 0, kMyIntDate},
    {kMy, kDate, kFlt | kDbl, kD, 0, kDouble},
    {kMy, kDate, kStr | kLobs, kD, 0, kMyTextDate},
    {kMy, kDate, kNum | kTime | kTs, kN, 0, kNumber},
    {kMy, kDate, kRaw, kDT, 0, kDateDays},
    {kMy, kTime, kDate | kTs, kN, 0, kNumber},
    {kMy, kTs, kSigned | kNum | kDate | kTime | kTs, kN, 0, kNumber},
    {kMy, kTs, kFlt | kDbl, kD, 0, kDouble},
    {kMy, kTs, kStr, kD, 0, kMyTextStamp},
    {kMy, kTs, kRaw, kDT, 0, kStampDays},
    {kMy, kStr, kDate, kD, 0, kMyTextDate},
    {kMy, kStr, kTs, kD, 0, kMyTextStamp},
    {kMy, kStr, kRaw, kD, 0, kDouble},
    {kMy, kRaw, kSigned | kFlt | kDbl | kNum | kStr | kRaw, kD, 0, kDouble},
    {kMy, kRaw, kLobs, kD, 0, kMyLobRaw},
    {kMy, kRaw, kDate, kDT, 0, kDateDays},
    {kMy, kRaw, kTs, kDT, 0, kStampDays},
    {kMy, kLobs, kDate, kD, 0, kMyTextDate},
    {kMy, kLobs, kRaw, kD, 0, kMyLobRaw},
    {kMy, kBit, kDate, kUB, 0, kMyIntDate},
};

constexpr Plan kPlan = makePlan(kRules);
static_assert(!kPlan.twice, "an addition cell is placed twice");
static_assert(kPlan.count[COMPAT_MODE_ZORVEL] == 393 && kPlan.count[COMPAT_MODE_MYSQL] == 374,
              "addition has 393 native and 374 second-dialect cells");

// ---- integers ----

constexpr unsigned bitsOf(unsigned t)
{
    return t == DTYPE_TINYINT || t == DTYPE_UTINYINT ? 8 : t == DTYPE_SMALLINT || t == DTYPE_USMALLINT ? 16
                                                       : t == DTYPE_INTEGER || t == DTYPE_UINTEGER   ? 32
                                                                                                      : 64;
}

__attribute__((noinline, cold)) CodResult overflow()
{
    COD_RAISE(ERR_CMM_NUMERIC_OVERFLOW, "numeric overflow");
    return -1;
}

// An exact sum into UINTEGER or UBIGINT, error 12 outside the type's range.
inline CodResult putUnsigned(Variant* res, __int128 sum, bool narrow)
{
    if (narrow) {
        if (sum < 0 || sum > 0xFFFFFFFF) {
            return overflow();
        }
        res->vUint32 = static_cast<CodUint32>(sum);
        res->type = DTYPE_UINTEGER;
        return 0;
    }
    if (sum < 0 || sum > static_cast<__int128>(~0ull)) {
        return overflow();
    }
    res->vUint64 = static_cast<CodUint64>(sum);
    res->type = DTYPE_UBIGINT;
    return 0;
}

// A signed sum with a BIGINT side: 64-bit wrap, or NUMBER under promoteNumber.
inline CodResult putBigSum(const VariantEnv* env, CodInt64 x, CodInt64 y, Variant* res)
{
    if (env->promoteNumber) {
        CodNumber a;
        CodNumber c;
        codNumberFromInt64(&a, x);
        codNumberFromInt64(&c, y);
        if (codNumberAdd(&a, &c, &res->vNumber) != 0) {
            return passOn();
        }
        res->type = DTYPE_NUMBER;
        return 0;
    }
    res->vInt64 = static_cast<CodInt64>(static_cast<CodUint64>(x) + static_cast<CodUint64>(y));
    res->type = DTYPE_BIGINT;
    return 0;
}

template <unsigned L>
inline __int128 wideOf(const Variant* v)
{
    if constexpr (isSigned(L)) {
        return signedOf<L>(v);
    } else {
        return unsignedOf<L>(v);
    }
}

template <unsigned L, unsigned R>
CodResult addInts(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    if constexpr (isSigned(L) && isSigned(R)) {
        const CodInt64 x = signedOf<L>(a);
        const CodInt64 y = signedOf<R>(c);
        if constexpr (L == DTYPE_BIGINT || R == DTYPE_BIGINT) {
            return putBigSum(env, x, y, res);
        } else if constexpr (L == DTYPE_TINYINT && R == DTYPE_TINYINT) {
            res->vInt16 = static_cast<CodInt16>(x + y);
            res->type = DTYPE_SMALLINT;
        } else if constexpr (bitsOf(L) <= 16 && bitsOf(R) <= 16) {
            res->vInt32 = static_cast<CodInt32>(x + y);
            res->type = DTYPE_INTEGER;
        } else {
            res->vInt64 = x + y;
            res->type = DTYPE_BIGINT;
        }
        return 0;
    } else {
        return putUnsigned(res, wideOf<L>(a) + wideOf<R>(c), bitsOf(L) <= 16 && bitsOf(R) <= 16);
    }
}

// ---- numbers ----

constexpr CodUint64 kFastHighLimit = 542101086242752217ull; // the high word of 10^37

// Integer plus an integral NUMBER in place; false when the NUMBER is not of that shape.
inline bool fastAdd(CodUint64 m, bool negative, const CodNumber& num, CodNumber* out)
{
    if (num.exp != 0 || num.value.item64[1] > kFastHighLimit) {
        return false;
    }
    CodUint64 lo = num.value.item64[0];
    CodUint64 hi = num.value.item64[1];
    CodInt8 sign = num.sign;
    if (negative == (sign == 1)) {
        const CodUint64 old = lo;
        lo += m;
        hi += lo < old ? 1 : 0;
    } else {
        const CodUint64 old = lo;
        lo -= m;
        if (old < m) {
            if (hi == 0) {
                lo = m - old;
                sign = sign == 1 ? 0 : 1;
            } else {
                hi--;
            }
        }
    }
    out->value.item64[0] = lo;
    out->value.item64[1] = hi;
    out->sign = lo == 0 && hi == 0 ? 0 : sign;
    out->exp = 0;
    out->unused = 0;
    return true;
}

template <unsigned I>
inline bool fastAddInt(const Variant* intV, const Variant* numV, Variant* res)
{
    CodUint64 m;
    bool negative = false;
    if constexpr (isSigned(I)) {
        const CodInt64 v = signedOf<I>(intV);
        negative = v < 0;
        m = negative ? 0 - static_cast<CodUint64>(v) : static_cast<CodUint64>(v);
    } else {
        m = unsignedOf<I>(intV);
    }
    if (!fastAdd(m, negative, numV->vNumber, &res->vNumber)) {
        return false;
    }
    res->type = DTYPE_NUMBER;
    return true;
}

template <unsigned L, unsigned R>
CodResult addNumbers(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    if constexpr (isInt(L) && isNum(R)) {
        if (fastAddInt<L>(a, c, res)) {
            return 0;
        }
    } else if constexpr (isNum(L) && isInt(R)) {
        if (fastAddInt<R>(c, a, res)) {
            return 0;
        }
    }
    return decimalOp<L, R>(env, a, c, res, codNumberAdd);
}

template <unsigned L, unsigned R>
CodResult addDoubles(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    return floatingOp<CodDouble, L, R>(env, a, c, res, [](CodDouble x, CodDouble y) { return x + y; });
}

template <unsigned L, unsigned R>
CodResult addFloats(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    return floatingOp<CodFloat, L, R>(env, a, c, res, [](CodFloat x, CodFloat y) { return x + y; });
}

// ---- dates ----

// The day count an operand stands for: numbers directly, anything else through varConvert.
template <unsigned T>
inline CodResult daysOf(const VariantEnv* env, const Variant* v, CodDouble* days)
{
    if constexpr (isSigned(T) || T == DTYPE_FLOAT || T == DTYPE_DOUBLE) {
        return doubleOf<T>(env, v, days);
    } else {
        Variant d;
        if (convertTo(env, v, &d, DTYPE_DOUBLE) != 0) {
            return -1;
        }
        *days = d.vDouble;
        return 0;
    }
}

template <unsigned O>
CodResult dateDays(const VariantEnv* env, const Variant* date, const Variant* other, Variant* res)
{
    CodDouble days;
    if (daysOf<O>(env, other, &days) != 0) {
        return -1;
    }
    CodDate d = truncDate(date->vDate);
    if (codDateIncrease(&d, days, env->enableZeroDate, env->enableZeroInDate) != 0) {
        return passOn();
    }
    res->vDate = d;
    res->type = DTYPE_DATE;
    return 0;
}

template <unsigned O>
CodResult stampDays(const VariantEnv* env, const Variant* stamp, const Variant* other, Variant* res)
{
    CodDouble days;
    if (daysOf<O>(env, other, &days) != 0) {
        return -1;
    }
    CodDate d = stamp->vTimestamp.stamp;
    if (codTimestampIncrease(&d, days, env->enableZeroDate, env->enableZeroInDate) != 0) {
        return passOn();
    }
    res->vDate = truncDate(d);
    res->type = DTYPE_DATE;
    return 0;
}

template <unsigned U>
CodResult timeUnsigned(const VariantEnv*, const Variant* time, const Variant* u, Variant* res)
{
    return putUnsigned(res, static_cast<__int128>(convShortTimeInt32(time->vShortTime.stamp)) + unsignedOf<U>(u),
                       false);
}

template <unsigned U>
CodResult stampUnsigned(const VariantEnv*, const Variant* stamp, const Variant* u, Variant* res)
{
    return putUnsigned(res, static_cast<__int128>(convMyTimestampToUint64(stamp->vTimestamp.stamp)) + unsignedOf<U>(u),
                       false);
}

__attribute__((noinline, cold)) CodResult dateOverflow()
{
    COD_RAISE(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");
    return -1;
}

inline CodResult rangeChecked(const VariantEnv* env, CodDate* d, CodInt64 us)
{
    return codDateAddDSInterval(d, us, env->enableZeroDate, env->enableZeroInDate) != 0 ? passOn() : 0;
}

CodResult dateTime(const VariantEnv* env, const Variant* date, const Variant* time, Variant* res)
{
    CodDate d = truncDate(date->vDate);
    if (rangeChecked(env, &d, time->vShortTime.stamp) != 0) {
        return -1;
    }
    res->vTimestamp.stamp = d;
    res->vTimestamp.precision = 6;
    res->type = DTYPE_TIMESTAMP;
    return 0;
}

// A TIMESTAMP left operand keeps its precision; the other TIMESTAMP and LTZ results get 6.
template <unsigned S, bool KeepPrecision>
CodResult stampTime(const VariantEnv* env, const Variant* stamp, const Variant* time, Variant* res)
{
    Variant out = *stamp;
    if (rangeChecked(env, &out.vTimestamp.stamp, time->vShortTime.stamp) != 0) {
        return -1;
    }
    if constexpr (S != DTYPE_TIMESTAMP_TZ && !KeepPrecision) {
        out.vTimestamp.precision = 6;
    }
    res->vTimestampZone = out.vTimestampZone;
    res->type = S;
    return 0;
}

CodResult dateYM(const VariantEnv* env, const Variant* date, const Variant* ym, Variant* res)
{
    CodDate d = truncDate(date->vDate);
    if (codDateAddYMInterval(&d, ym->vYMInterval, env->enableZeroDate, env->enableZeroInDate) != 0) {
        return passOn();
    }
    res->vDate = truncDate(d);
    res->type = DTYPE_DATE;
    return 0;
}

CodResult dateDS(const VariantEnv* env, const Variant* date, const Variant* ds, Variant* res)
{
    CodDate d = truncDate(date->vDate);
    if (rangeChecked(env, &d, ds->vDSInterval) != 0) {
        return -1;
    }
    res->vDate = truncDate(d);
    res->type = DTYPE_DATE;
    return 0;
}

constexpr CodInt64 kUsPerMinute = 60000000;

template <unsigned S>
CodResult stampYM(const VariantEnv* env, const Variant* stamp, const Variant* ym, Variant* res)
{
    Variant out = *stamp;
    CodDate& d = out.vTimestamp.stamp;
    CodInt64 bias = 0;
    if constexpr (S == DTYPE_TIMESTAMP_TZ) {
        bias = static_cast<CodInt64>(stamp->vTimestampZone.bias) * kUsPerMinute;
        // the UTC instant; a stamp so far out that it has none is out of the date range
        if (__builtin_sub_overflow(d, bias, &d)) {
            return dateOverflow();
        }
    } else if constexpr (S == DTYPE_TIMESTAMP_LTZ) {
        out.vTimestamp.precision = 6;
    }
    if (codDateAddYMInterval(&d, ym->vYMInterval, env->enableZeroDate, env->enableZeroInDate) != 0) {
        return passOn();
    }
    d += bias;
    res->vTimestampZone = out.vTimestampZone;
    res->type = S;
    return 0;
}

template <unsigned S>
CodResult stampDS(const VariantEnv* env, const Variant* stamp, const Variant* ds, Variant* res)
{
    Variant out = *stamp;
    if constexpr (S == DTYPE_TIMESTAMP_LTZ) {
        out.vTimestamp.precision = 6;
    }
    if (rangeChecked(env, &out.vTimestamp.stamp, ds->vDSInterval) != 0) {
        return -1;
    }
    res->vTimestampZone = out.vTimestampZone;
    res->type = S;
    return 0;
}

CodResult timeDS(const VariantEnv*, const Variant* time, const Variant* ds, Variant* res)
{
    CodShortTime t = time->vShortTime.stamp;
    const CodUint8 precision = time->vShortTime.precision;
    (void)codShortTimeAddDSInterval(&t, ds->vDSInterval);
    res->vShortTime.stamp = t;
    res->vShortTime.precision = precision;
    res->type = DTYPE_SHORTTIME;
    return 0;
}

CodResult ymYM(const Variant* a, const Variant* c, Variant* res)
{
    CodYMInterval out;
    if (codAddYMInterval(a->vYMInterval, c->vYMInterval, &out) != 0) {
        return passOn();
    }
    res->vYMInterval = out;
    res->type = DTYPE_YM_INTERVAL;
    return 0;
}

CodResult dsDS(const Variant* a, const Variant* c, Variant* res)
{
    CodDSInterval out;
    if (codAddDSInterval(a->vDSInterval, c->vDSInterval, &out) != 0) {
        return passOn();
    }
    res->vDSInterval = out;
    res->type = DTYPE_DS_INTERVAL;
    return 0;
}

// ---- the second dialect's images ----

template <unsigned O>
CodResult myIntDate(const VariantEnv* env, const Variant* date, const Variant* other, Variant* res)
{
    const CodInt64 image = convMyDateToInt(date->vDate);
    if constexpr (O == DTYPE_BIT) {
        Variant u;
        if (convertTo(env, other, &u, DTYPE_UBIGINT) != 0) {
            return -1;
        }
        return putUnsigned(res, static_cast<__int128>(image) + u.vUint64, false);
    } else if constexpr (O == DTYPE_DATE) {
        res->vInt64 = image + convMyDateToInt(other->vDate);
        res->type = DTYPE_BIGINT;
        return 0;
    } else if constexpr (O == DTYPE_BIGINT) {
        return putBigSum(env, other->vInt64, image, res);
    } else if constexpr (isSigned(O)) {
        res->vInt64 = image + signedOf<O>(other);
        res->type = DTYPE_BIGINT;
        return 0;
    } else {
        return putUnsigned(res, static_cast<__int128>(image) + unsignedOf<O>(other), bitsOf(O) <= 16);
    }
}

template <unsigned O>
CodResult myTextDate(const VariantEnv* env, const Variant* date, const Variant* other, Variant* res)
{
    StackMark mark(env);
    Variant text;
    const Variant* t = other;
    if constexpr (O == DTYPE_CLOB || O == DTYPE_BLOB) {
        if (convertTo(env, other, &text, DTYPE_VARCHAR) != 0) {
            return -1;
        }
        t = &text;
    }
    Variant d;
    if (convertTo(env, t, &d, DTYPE_DOUBLE) != 0) {
        return -1;
    }
    putDouble(res, d.vDouble + convMyDateToInt(date->vDate));
    return 0;
}

CodResult myTextStamp(const VariantEnv* env, const Variant* stamp, const Variant* text, Variant* res)
{
    CodDouble x;
    if (doubleOf<DTYPE_VARCHAR>(env, text, &x) != 0) {
        return -1;
    }
    putDouble(res, x + static_cast<CodDouble>(convMyTimestampToInt64(stamp->vTimestamp.stamp)));
    return 0;
}

// LOB + RAW reads the LOB as VARCHAR, RAW + LOB as RAW; both end as a sum of two parsed texts.
template <bool LobLeft>
CodResult myLobRaw(const VariantEnv* env, const Variant* lob, const Variant* raw, Variant* res)
{
    StackMark mark(env);
    Variant conv;
    CodDouble x;
    CodDouble y;
    if constexpr (LobLeft) {
        if (convertTo(env, lob, &conv, DTYPE_VARCHAR) != 0 || doubleOf<DTYPE_VARCHAR>(env, &conv, &x) != 0) {
            return -1;
        }
    } else {
        if (convertTo(env, lob, &conv, DTYPE_RAW) != 0 || doubleOf<DTYPE_RAW>(env, &conv, &x) != 0) {
            return -1;
        }
    }
    if (doubleOf<DTYPE_RAW>(env, raw, &y) != 0) {
        return -1;
    }
    putDouble(res, LobLeft ? x + y : y + x);
    return 0;
}

// ---- the cells ----

// Runs f with the operand of type First first: the groups below are written for one order.
#define VAROP_ORDERED(first, call)                       \
    if constexpr (first) {                               \
        return call<R>(env, a, c, res);                  \
    } else {                                             \
        return call<L>(env, c, a, res);                  \
    }

template <unsigned K, unsigned L, unsigned R>
struct AddExec {
    static CodResult run(VariantEnv* env, Variant* a, Variant* c, Variant* res)
    {
        if constexpr (K == kIntInt) {
            return addInts<L, R>(env, a, c, res);
        } else if constexpr (K == kFloat) {
            return addFloats<L, R>(env, a, c, res);
        } else if constexpr (K == kDouble) {
            return addDoubles<L, R>(env, a, c, res);
        } else if constexpr (K == kNumber) {
            return addNumbers<L, R>(env, a, c, res);
        } else if constexpr (K == kTimeUnsigned) {
            VAROP_ORDERED(L == DTYPE_SHORTTIME, timeUnsigned)
        } else if constexpr (K == kStampUnsigned) {
            VAROP_ORDERED(L == DTYPE_TIMESTAMP, stampUnsigned)
        } else if constexpr (K == kDateDays) {
            VAROP_ORDERED(L == DTYPE_DATE, dateDays)
        } else if constexpr (K == kStampDays) {
            VAROP_ORDERED(isStamp(L), stampDays)
        } else if constexpr (K == kDateTime) {
            if constexpr (L == DTYPE_SHORTTIME && R == DTYPE_TIMESTAMP) {
                return stampTime<DTYPE_TIMESTAMP, false>(env, c, a, res);
            } else if constexpr (L == DTYPE_DATE) {
                return dateTime(env, a, c, res);
            } else {
                return dateTime(env, c, a, res);
            }
        } else if constexpr (K == kStampTime) {
            if constexpr (isStamp(L)) {
                return stampTime<L, L == DTYPE_TIMESTAMP>(env, a, c, res);
            } else {
                return stampTime<R, false>(env, c, a, res);
            }
        } else if constexpr (K == kDateYM || K == kDateDS || K == kTimeDS) {
            constexpr auto fn = K == kDateYM ? dateYM : K == kDateDS ? dateDS : timeDS;
            if constexpr (L == DTYPE_DATE || L == DTYPE_SHORTTIME) {
                return fn(env, a, c, res);
            } else {
                return fn(env, c, a, res);
            }
        } else if constexpr (K == kStampYM) {
            if constexpr (isStamp(L)) {
                return stampYM<L>(env, a, c, res);
            } else {
                return stampYM<R>(env, c, a, res);
            }
        } else if constexpr (K == kStampDS) {
            if constexpr (isStamp(L)) {
                return stampDS<L>(env, a, c, res);
            } else {
                return stampDS<R>(env, c, a, res);
            }
        } else if constexpr (K == kYMYM) {
            return ymYM(a, c, res);
        } else if constexpr (K == kDSDS) {
            return dsDS(a, c, res);
        } else if constexpr (K == kMyIntDate) {
            if constexpr (R == DTYPE_DATE) {
                return myIntDate<L>(env, c, a, res);
            } else {
                return myIntDate<R>(env, a, c, res);
            }
        } else if constexpr (K == kMyTextDate) {
            VAROP_ORDERED(L == DTYPE_DATE, myTextDate)
        } else if constexpr (K == kMyTextStamp) {
            if constexpr (L == DTYPE_TIMESTAMP) {
                return myTextStamp(env, a, c, res);
            } else {
                return myTextStamp(env, c, a, res);
            }
        } else if constexpr (K == kMyLobRaw) {
            if constexpr (L == DTYPE_RAW) {
                return myLobRaw<false>(env, c, a, res);
            } else {
                return myLobRaw<true>(env, a, c, res);
            }
        } else {
            static_assert(K == 0, "an addition cell without its procedure");
            return -1;
        }
    }
};

#undef VAROP_ORDERED

}  // namespace

using AddSlots = Slots<kPlan, AddExec>;

constinit const VariantOperator* const gAddOpers[__COMPAT_MODE_COUNT__][__DTYPE_COUNT__][__DTYPE_COUNT__] = {
    VAR_TABLE_MODE(AddSlots, 0),
    VAR_TABLE_MODE(AddSlots, 1),
};

VAROP_ENTRY_PROCS(Add, gAddOpers, VAR_OPER_WORD_ADD, COD_TRUE)
VAROP_DESC_PROCS(Add, gAddOpers, VAR_OPER_WORD_ADD, COD_TRUE)

// Called without the entry, so they clear the result's NULL flag themselves.
CodResult varAddNumberString(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult)
{
    vResult->isNull = COD_FALSE;
    return AddExec<kNumber, DTYPE_NUMBER, DTYPE_VARCHAR>::run(vEnv, v1, v2, vResult);
}

CodResult varAddNumberNString(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult)
{
    vResult->isNull = COD_FALSE;
    return AddExec<kNumber, DTYPE_NUMBER, DTYPE_NVARCHAR>::run(vEnv, v1, v2, vResult);
}

CodResult varAddShortTimeDSInterval(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult)
{
    vResult->isNull = COD_FALSE;
    return AddExec<kTimeDS, DTYPE_SHORTTIME, DTYPE_DS_INTERVAL>::run(vEnv, v1, v2, vResult);
}

CodResult varAddDateDSInterval(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult)
{
    vResult->isNull = COD_FALSE;
    return AddExec<kDateDS, DTYPE_DATE, DTYPE_DS_INTERVAL>::run(vEnv, v1, v2, vResult);
}

CodResult varAddTimestampDSInterval(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult)
{
    vResult->isNull = COD_FALSE;
    return AddExec<kStampDS, DTYPE_TIMESTAMP, DTYPE_DS_INTERVAL>::run(vEnv, v1, v2, vResult);
}
