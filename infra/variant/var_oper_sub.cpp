/*
 * var_oper_sub.cpp
 *    Subtraction of typed values: the cells of gSubOpers by pair group and the evaluation of each
 *    group. Subtraction is not commutative: a group written for one order of its operands takes
 *    the order as a template flag and keeps the minuend on the left.
 */
#include "variant/var_oper_sub.h"

#include "variant/var_compare_internal.h"
#include "variant/var_oper_div.h"
#include "variant/var_oper_internal.h"

namespace {

using namespace varop;

enum SubKind : CodUint8 {
    kIntInt = 1,    // integer pairs, in the width of the result
    kFloat,         // FLOAT difference
    kDouble,        // DOUBLE difference (texts, RAW, the time and date images read as doubles)
    kNumber,        // NUMBER difference (integers, numbers, texts, the time and date images as decimals)
    kTimeUnsigned,  // hhmmss with an unsigned, UBIGINT
    kStampUnsigned, // yyyymmddhhmiss with an unsigned, UBIGINT
    kDateDays,      // DATE - days
    kStampDays,     // a time stamp - days, DATE
    kDateDate,      // DATE - DATE, NUMBER of days
    kDateTime,      // DATE - SHORTTIME, TIMESTAMP
    kStampTime,     // a time stamp - SHORTTIME
    kStampDiff,     // DATE or a time stamp - DATE or a time stamp, DS_INTERVAL
    kTimeTime,      // SHORTTIME - SHORTTIME, DS_INTERVAL
    kDateYM,
    kDateDS,
    kStampYM,
    kStampDS,
    kTimeDS,
    kYMYM,
    kDSDS,
    kMyIntDate,   // the DATE image with an integer, BIT or DATE, integer result
    kMyTimeDate,  // the time's image - the DATE image, INTEGER or NUMBER
    kMyTextDate,  // text or LOB with the DATE image, DOUBLE
    kMyTextStamp, // text with yyyymmddhhmiss, DOUBLE
    kMyLobRaw,    // LOB with RAW, both read as texts, DOUBLE
};

constexpr CodUint8 kTS = ty(DTYPE_TIMESTAMP);
constexpr CodUint8 kDSI = ty(DTYPE_DS_INTERVAL);

// By minuend, as the result tables read; the native cells first, then the second dialect's own.
constexpr Rule kRules[] = {
    // integers with the rest
    {kBoth, kIntegers, kFlt, kF, 0, kFloat},
    {kBoth, kIntegers, kDbl, kD, 0, kDouble},
    {kBoth, kIntegers, kNums | kStr, kN, 0, kNumber},
    {kBoth, kSigned, kTime | kNStr, kN, 0, kNumber},
    {kBoth, kUnsigned, kTime, kUB, 0, kTimeUnsigned},
    {kBoth, kUnsigned, kTs, kUB, 0, kStampUnsigned},
    // FLOAT, DOUBLE, NUMBER
    {kBoth, kFlt, kIntegers | kFlt | kNums | kTexts, kF, 0, kFloat},
    {kBoth, kFlt, kDbl | kTime, kD, 0, kDouble},
    {kBoth, kDbl, kIntegers | kFlt | kDbl | kNums | kTime | kTexts, kD, 0, kDouble},
    {kBoth, kNums, kIntegers | kNums | kTime | kTexts, kN, 0, kNumber},
    {kBoth, kNums, kFlt, kF, 0, kFloat},
    {kBoth, kNums, kDbl, kD, 0, kDouble},
    // DATE
    {kNative, kDate, kSigned | kFlt | kDbl | kNum | kStr, kDT, 0, kDateDays},
    {kBoth, kDate, kNumF | kNStr, kDT, 0, kDateDays},
    {kBoth, kDate, kYM, kDT, 0, kDateYM},
    {kBoth, kDate, kDS, kDT, 0, kDateDS},
    {kNative, kDate, kDate, kN, 0, kDateDate},
    {kNative, kDate, kTime, kTS, 0, kDateTime},
    {kNative, kDate, kStamps, kDSI, 0, kStampDiff},
    // SHORTTIME
    {kBoth, kTime, kSigned | kNums, kN, 0, kNumber},
    {kBoth, kTime, kUnsigned, kUB, 0, kTimeUnsigned},
    {kBoth, kTime, kFlt | kDbl | kStr, kD, 0, kDouble},
    {kNative, kTime, kTime, kDSI, 0, kTimeTime},
    {kBoth, kTime, kDS, ty(DTYPE_SHORTTIME), 0, kTimeDS},
    // time stamps
    {kNative, kStamps, kSigned | kFlt | kDbl | kNums | kStr, kDT, 0, kStampDays},
    {kNative, kZoned, kNStr, kDT, 0, kStampDays},
    {kBoth, kTs, kNStr, kDT, 0, kStampDays},
    {kBoth, kTs, kUnsigned, kUB, 0, kStampUnsigned},
    {kNative, kStamps, kDates, kDSI, 0, kStampDiff},
    {kNative, kTs, kTime, kTS, 0, kStampTime},
    {kBoth, kTs, kYM, kTS, 0, kStampYM},
    {kBoth, kTs, kDS, kTS, 0, kStampDS},
    {kNative, b(DTYPE_TIMESTAMP_LTZ), kTime, ty(DTYPE_TIMESTAMP_LTZ), 0, kStampTime},
    {kNative, b(DTYPE_TIMESTAMP_LTZ), kYM, ty(DTYPE_TIMESTAMP_LTZ), 0, kStampYM},
    {kNative, b(DTYPE_TIMESTAMP_LTZ), kDS, ty(DTYPE_TIMESTAMP_LTZ), 0, kStampDS},
    {kNative, b(DTYPE_TIMESTAMP_TZ), kTime, ty(DTYPE_TIMESTAMP_TZ), 0, kStampTime},
    {kNative, b(DTYPE_TIMESTAMP_TZ), kYM, ty(DTYPE_TIMESTAMP_TZ), 0, kStampYM},
    {kNative, b(DTYPE_TIMESTAMP_TZ), kDS, ty(DTYPE_TIMESTAMP_TZ), 0, kStampDS},
    // intervals
    {kBoth, kYM, kYM, ty(DTYPE_YM_INTERVAL), 0, kYMYM},
    {kBoth, kDS, kDS, kDSI, 0, kDSDS},
    // texts
    {kBoth, kStr, kIntegers | kNums | kTexts, kN, 0, kNumber},
    {kBoth, kStr, kFlt, kF, 0, kFloat},
    {kBoth, kStr, kDbl | kTime, kD, 0, kDouble},
    {kBoth, kNStr, kSigned | kNums | kTexts, kN, 0, kNumber},
    {kBoth, kNStr, kFlt, kF, 0, kFloat},
    {kBoth, kNStr, kDbl, kD, 0, kDouble},
    // the second dialect's own cells: dates as numeric images, RAW and LOB operands
    {kMy, kSigned, kDate, kB, 0, kMyIntDate},
    {kMy, kSigned | kNums, kTs, kN, 0, kNumber},
    {kMy, kSigned | kFlt | kDbl, kRaw, kD, 0, kDouble},
    {kMy, kU16, kDate, kUI, 0, kMyIntDate},
    {kMy, kU64, kDate, kUB, 0, kMyIntDate},
    {kMy, kFlt | kDbl, kDate | kTs, kD, 0, kDouble},
    {kMy, kNum, kDate, kN, 0, kNumber},
    {kMy, kNum, kRaw, kD, 0, kDouble},
    {kMy, kDate, (kSigned & ~kT64) | kDate, kB, 0, kMyIntDate},
    {kMy, kDate, kT64, kB, kN, kMyIntDate},
    {kMy, kDate, kU16, kUI, 0, kMyIntDate},
    {kMy, kDate, kU64 | kBit, kUB, 0, kMyIntDate},
    {kMy, kDate, kFlt | kDbl, kD, 0, kDouble},
    {kMy, kDate, kStr | kLobs, kD, 0, kMyTextDate},
    {kMy, kDate, kNum | kTime | kTs, kN, 0, kNumber},
    {kMy, kTime, kTime | kTs, kN, 0, kNumber},
    {kMy, kTime, kDate, ty(DTYPE_INTEGER), kN, kMyTimeDate},
    {kMy, kTs, kSigned | kNums | kDate | kTime | kTs, kN, 0, kNumber},
    {kMy, kTs, kFlt | kDbl, kD, 0, kDouble},
    {kMy, kTs, kStr, kD, 0, kMyTextStamp},
    {kMy, kStr, kDate, kD, 0, kMyTextDate},
    {kMy, kStr, kTs, kD, 0, kMyTextStamp},
    {kMy, kStr, kRaw, kD, 0, kDouble},
    {kMy, kRaw, kSigned | kFlt | kDbl | kNum | kStr | kRaw, kD, 0, kDouble},
    {kMy, kRaw, kLobs, kD, 0, kMyLobRaw},
    {kMy, kLobs, kDate, kD, 0, kMyTextDate},
    {kMy, kLobs, kRaw, kD, 0, kMyLobRaw},
    {kMy, kBit, kDate, kUB, 0, kMyIntDate},
};

constexpr Plan kPlan = makePlanWithWidenedIntegers(kIntInt, kRules);
static_assert(!kPlan.twice, "a subtraction cell is placed twice");
static_assert(kPlan.count[COMPAT_MODE_ZORVEL] == 356 && kPlan.count[COMPAT_MODE_MYSQL] == 372,
              "subtraction has 356 native and 372 second-dialect cells");

// Negated amounts without a trap; the one value without a negation is out of every interval's range.
inline CodInt64 negated(CodInt64 x)
{
    return wrapSub(0, x);
}

constexpr auto kMinus = [](CodDouble x, CodDouble y) { return x - y; };

// ---- numbers ----

template <unsigned L, unsigned R>
CodResult subInts(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    if constexpr (isSigned(L) && isSigned(R)) {
        const CodInt64 x = signedOf<L>(a);
        const CodInt64 y = signedOf<R>(c);
        if constexpr (L == DTYPE_BIGINT || R == DTYPE_BIGINT) {
            return putBigInt(env, x, y, wrapSub(x, y), res, codNumberSub);
        } else if constexpr (L == DTYPE_TINYINT && R == DTYPE_TINYINT) {
            res->vInt16 = static_cast<CodInt16>(x - y);
            res->type = DTYPE_SMALLINT;
        } else if constexpr (bitsOf(L) <= 16 && bitsOf(R) <= 16) {
            res->vInt32 = static_cast<CodInt32>(x - y);
            res->type = DTYPE_INTEGER;
        } else {
            res->vInt64 = x - y;
            res->type = DTYPE_BIGINT;
        }
        return 0;
    } else {
        return putUnsigned(res, wideOf<L>(a) - wideOf<R>(c), bitsOf(L) <= 16 && bitsOf(R) <= 16);
    }
}

// hhmmss or yyyymmddhhmiss (fraction dropped) with an unsigned, either order, as UBIGINT.
template <unsigned L, unsigned R>
CodResult imageUnsigned(const Variant* a, const Variant* c, Variant* res)
{
    auto image = [](const Variant* v) -> __int128 {
        if constexpr (L == DTYPE_SHORTTIME || R == DTYPE_SHORTTIME) {
            return convShortTimeInt32(v->vShortTime.stamp);
        } else {
            return convMyTimestampToUint64(v->vTimestamp.stamp);
        }
    };
    if constexpr (isUnsigned(L)) {
        return putUnsigned(res, wideOf<L>(a) - image(c), false);
    } else {
        return putUnsigned(res, image(a) - wideOf<R>(c), false);
    }
}

// ---- dates ----

// The raw stamp of a DATE or a time stamp (a zoned one's own wall clock).
template <unsigned T>
inline CodDate rawStampOf(const Variant* v)
{
    if constexpr (T == DTYPE_DATE) {
        return v->vDate;
    } else if constexpr (T == DTYPE_TIMESTAMP_TZ) {
        return v->vTimestampZone.stamp;
    } else {
        return v->vTimestamp.stamp;
    }
}

// The instant of a DATE (floored to the second) or a time stamp, a zoned one in the session's
// zone. A stamp of no valid date is refused: the zone move and the difference would wrap it into
// a plausible interval.
template <unsigned T>
inline CodResult instantOf(const VariantEnv* env, const Variant* v, CodDate* out)
{
    const CodDate raw = rawStampOf<T>(v);
    if (raw < COD_DATE_ZERO_VALUE || raw >= COD_DATE_END_VALUE) {
        return dateOverflow();
    }
    if constexpr (T == DTYPE_DATE) {
        *out = truncDate(raw);
    } else {
        *out = varcmp::stampOf<T>(env, v);
    }
    return 0;
}

CodResult dateDate(VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    CodDate x = 0;
    CodDate y = 0;
    if (instantOf<DTYPE_DATE>(env, a, &x) != 0 || instantOf<DTYPE_DATE>(env, c, &y) != 0) {
        return -1;
    }
    // microseconds to days by the division's NUMBER / BIGINT
    Variant us;
    Variant perDay;
    codNumberFromInt64(&us.vNumber, x - y);
    us.type = DTYPE_NUMBER;
    us.isNull = COD_FALSE;
    perDay.vInt64 = 86400000000LL;
    perDay.type = DTYPE_BIGINT;
    perDay.isNull = COD_FALSE;
    return gDivOpers[COMPAT_MODE_ZORVEL][DTYPE_NUMBER][DTYPE_BIGINT]->exec(env, &us, &perDay, res);
}

// ---- the second dialect's images ----

template <unsigned O, bool DateLeft>
CodResult myIntDate(const VariantEnv* env, const Variant* date, const Variant* other, Variant* res)
{
    const CodInt64 image = convMyDateToInt(date->vDate);
    if constexpr (O == DTYPE_DATE) {
        res->vInt64 = image - convMyDateToInt(other->vDate);
        res->type = DTYPE_BIGINT;
        return 0;
    } else if constexpr (O == DTYPE_BIGINT) {
        const CodInt64 y = other->vInt64;
        if constexpr (DateLeft) {
            return putBigInt(env, image, y, wrapSub(image, y), res, codNumberSub);
        } else {
            res->vInt64 = wrapSub(y, image);
            res->type = DTYPE_BIGINT;
            return 0;
        }
    } else if constexpr (isSigned(O)) {
        const CodInt64 y = signedOf<O>(other);
        res->vInt64 = DateLeft ? image - y : y - image;
        res->type = DTYPE_BIGINT;
        return 0;
    } else {
        __int128 u;
        if constexpr (O == DTYPE_BIT) {
            u = varcmp::bitsOf(other);
        } else {
            u = unsignedOf<O>(other);
        }
        return putUnsigned(res, DateLeft ? image - u : u - image, bitsOf(O) <= 16);
    }
}

// A time with a fraction stays a NUMBER; a whole one is hhmmss as INTEGER.
CodResult myTimeDate(const Variant* time, const Variant* date, Variant* res)
{
    CodNumber t;
    if (convShortTimeNumber(time->vShortTime.stamp, &t) != 0) {
        return passOn();
    }
    const CodInt32 image = convMyDateToInt(date->vDate);
    if (t.exp != 0) {
        CodNumber d;
        codNumberFromInt32(&d, image);
        if (codNumberSub(&t, &d, &res->vNumber) != 0) {
            return passOn();
        }
        res->type = DTYPE_NUMBER;
        return 0;
    }
    CodInt32 hms;
    if (codNumberToInt32(&t, &hms) != 0) {
        return passOn();
    }
    res->vInt32 = hms - image;
    res->type = DTYPE_INTEGER;
    return 0;
}

// ---- the cells ----

template <unsigned K, unsigned L, unsigned R>
struct SubExec {
    static CodResult run(VariantEnv* env, Variant* a, Variant* c, Variant* res)
    {
        if constexpr (K == kIntInt) {
            return subInts<L, R>(env, a, c, res);
        } else if constexpr (K == kFloat) {
            return floatingOp<CodFloat, L, R>(env, a, c, res, [](CodFloat x, CodFloat y) { return x - y; });
        } else if constexpr (K == kDouble) {
            return floatingOp<CodDouble, L, R>(env, a, c, res, kMinus);
        } else if constexpr (K == kNumber) {
            return decimalOp<L, R>(env, a, c, res, codNumberSub);
        } else if constexpr (K == kTimeUnsigned || K == kStampUnsigned) {
            return imageUnsigned<L, R>(a, c, res);
        } else if constexpr (K == kDateDays) {
            return dateDays<R>(env, a, c, res, codDateDecrease);
        } else if constexpr (K == kStampDays) {
            return stampDays<R>(env, a, c, res, codTimestampDecrease);
        } else if constexpr (K == kDateDate) {
            return dateDate(env, a, c, res);
        } else if constexpr (K == kDateTime) {
            return dateTime(env, a, negated(c->vShortTime.stamp), res);
        } else if constexpr (K == kStampTime) {
            return stampTime<L, L == DTYPE_TIMESTAMP>(env, a, negated(c->vShortTime.stamp), res);
        } else if constexpr (K == kStampDiff) {
            // two valid stamps, even moved by a zone, differ by far less than 2^63 microseconds
            CodDate x = 0;
            CodDate y = 0;
            if (instantOf<L>(env, a, &x) != 0 || instantOf<R>(env, c, &y) != 0) {
                return -1;
            }
            res->vDSInterval = x - y;
            res->type = DTYPE_DS_INTERVAL;
            return 0;
        } else if constexpr (K == kTimeTime) {
            res->vDSInterval = wrapSub(a->vShortTime.stamp, c->vShortTime.stamp);
            res->type = DTYPE_DS_INTERVAL;
            return 0;
        } else if constexpr (K == kDateYM || K == kStampYM || K == kYMYM) {
            if (c->vYMInterval == INT32_MIN) {
                return intervalOutOfRange();
            }
            const CodYMInterval months = -c->vYMInterval;
            if constexpr (K == kDateYM) {
                return dateYM(env, a, months, res);
            } else if constexpr (K == kStampYM) {
                return stampYM<L>(env, a, months, res);
            } else {
                return ymYM(a->vYMInterval, months, res);
            }
        } else if constexpr (K == kDateDS) {
            return dateDS(env, a, negated(c->vDSInterval), res);
        } else if constexpr (K == kStampDS) {
            return stampDS<L>(env, a, negated(c->vDSInterval), res);
        } else if constexpr (K == kTimeDS) {
            // the sum wraps into one day, so the interval's remainder of a day is negated: the
            // interval itself may be the one value without a negation
            return timeDS(a, -(c->vDSInterval % COD_USECS_PER_DAY), res);
        } else if constexpr (K == kDSDS) {
            if (c->vDSInterval == INT64_MIN) {
                return intervalOutOfRange();
            }
            return dsDS(a->vDSInterval, -c->vDSInterval, res);
        } else if constexpr (K == kMyIntDate) {
            if constexpr (L == DTYPE_DATE) {
                return myIntDate<R, true>(env, a, c, res);
            } else {
                return myIntDate<L, false>(env, c, a, res);
            }
        } else if constexpr (K == kMyTimeDate) {
            return myTimeDate(a, c, res);
        } else if constexpr (K == kMyTextDate || K == kMyTextStamp || K == kMyLobRaw) {
            return myTextPair<L, R>(env, a, c, res, kMinus);
        } else {
            static_assert(K == 0, "a subtraction cell without its procedure");
            return -1;
        }
    }
};

}  // namespace

VAROP_TABLE(gSubOpers, kPlan, SubExec)

VAROP_PROCS(Sub, gSubOpers, VAR_OPER_WORD_SUB, COD_TRUE)

// Called without the entry, so it clears the result's NULL flag itself.
CodResult varSubDateDate(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult)
{
    vResult->isNull = COD_FALSE;
    return SubExec<kDateDate, DTYPE_DATE, DTYPE_DATE>::run(vEnv, v1, v2, vResult);
}
