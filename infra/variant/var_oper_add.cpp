/*
 * var_oper_add.cpp
 *    Addition of typed values: the cells of gAddOpers by pair group, and the evaluation of each
 *    group. Addition is commutative, so a group's procedure serves both orders of its pair.
 */
#include "variant/var_oper_add.h"

#include "variant/var_oper_internal.h"

namespace {

using namespace varop;

// Kinds start at 1 because AddExec accepts 0 in its last branch as no kind at all. A new kind
// needs a rule in kRules and a branch in AddExec::run.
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
    // From here to kStampDS the kinds pair a date or time with an interval, and the rules place
    // them for both operand orders; the two kinds after kTimeDS pair an interval with its own
    // type.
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

// kRules has no row for two integers: those cells come from the kIntInt argument, with a result
// widened by operand type.
constexpr Plan kPlan = makePlanWithWidenedIntegers(kIntInt, kRules);
// Rules for one dialect must not overlap. That is why kSigned & ~kT64 leaves kT64 to a row of its
// own, the one that also names a second result type.
static_assert(!kPlan.twice, "an addition cell is placed twice");
// A rule added, removed or widened changes these totals, so they have to be updated together with
// kRules; an unexpected difference shows a mask that covers more or fewer types than meant.
static_assert(kPlan.count[COMPAT_MODE_ZORVEL] == 393 && kPlan.count[COMPAT_MODE_MYSQL] == 374,
              "addition has 393 native and 374 second-dialect cells");

// ---- integers ----

template <unsigned L, unsigned R>
CodResult addInts(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    // Both types are known at compile time, so each pair keeps just one of these branches and the
    // width of the result never depends on the values.
    if constexpr (isSigned(L) && isSigned(R)) {
        const CodInt64 x = signedOf<L>(a);
        const CodInt64 y = signedOf<R>(c);
        if constexpr (L == DTYPE_BIGINT || R == DTYPE_BIGINT) {
            // Two 64-bit values can leave the range, and signed overflow is undefined in C++,
            // hence wrapAdd. putBigInt gets the operands beside the wrapped sum, since the sum
            // alone does not show an overflow, and codNumberAdd for adding them as decimals.
            return putBigInt(env, x, y, wrapAdd(x, y), res, codNumberAdd);
        } else if constexpr (L == DTYPE_TINYINT && R == DTYPE_TINYINT) {
            // The extremes are -128 + -128 = -256 and 127 + 127 = 254, so SMALLINT holds each sum
            // and the cast loses nothing.
            res->vInt16 = static_cast<CodInt16>(x + y);
            res->type = DTYPE_SMALLINT;
        } else if constexpr (bitsOf(L) <= 16 && bitsOf(R) <= 16) {
            // At most 16 bits a side: the sum lies between -65536 and 65534, which INTEGER holds.
            res->vInt32 = static_cast<CodInt32>(x + y);
            res->type = DTYPE_INTEGER;
        } else {
            // With no BIGINT in the pair the operands have at most 32 bits, so the 64-bit addition
            // cannot overflow: 2147483647 + 2147483647 = 4294967294.
            res->vInt64 = x + y;
            res->type = DTYPE_BIGINT;
        }
        return 0;
    } else {
        // At least one side is unsigned. The sum is formed in the wide type, so -5 + 3 reaches
        // putUnsigned as -2 and not as a huge wrapped value. The flag is true when both sides have
        // at most 16 bits and picks the narrower result; otherwise it is UBIGINT.
        return putUnsigned(res, wideOf<L>(a) + wideOf<R>(c), bitsOf(L) <= 16 && bitsOf(R) <= 16);
    }
}

// ---- numbers ----

constexpr CodUint64 kFastHighLimit = 542101086242752217ull; // the high word of 10^37

// Integer plus an integral NUMBER in place; false when the NUMBER is not of that shape.
inline bool fastAdd(CodUint64 m, bool negative, const CodNumber& num, CodNumber* out)
{
    // A scaled NUMBER would need its digits aligned first, so only exp 0 is taken. The limit on
    // the high word keeps the magnitude near 10^37 at most; adding a 64-bit m then cannot overflow
    // the 128 bits. A refusal leaves out untouched.
    if (num.exp != 0 || num.value.item64[1] > kFastHighLimit) {
        return false;
    }
    // The words and the sign are copied before out is written, so out may be the same object as
    // num.
    CodUint64 lo = num.value.item64[0];
    CodUint64 hi = num.value.item64[1];
    CodInt8 sign = num.sign;
    // Sign 1 marks a negative NUMBER. Equal signs add the magnitudes and keep the sign: -7 and -5
    // give 12 with sign 1.
    if (negative == (sign == 1)) {
        const CodUint64 old = lo;
        lo += m;
        // An unsigned sum smaller than its first operand has wrapped, which is the carry: a low
        // word of 2^64 - 1 plus 2 leaves 1 and raises the high word by one.
        hi += lo < old ? 1 : 0;
    } else {
        const CodUint64 old = lo;
        lo -= m;
        // The low word was too small and the subtraction wrapped, so either the high word lends
        // one or the integer is the larger magnitude.
        if (old < m) {
            if (hi == 0) {
                // With no high word the integer outweighs the NUMBER: the difference is taken the
                // other way round and the sign flips. For 3 + -5, m - old is 2 and sign 0 becomes
                // 1, giving -2.
                lo = m - old;
                sign = sign == 1 ? 0 : 1;
            } else {
                // The wrapped low word is already right once the high word gives up one, and the
                // sign stays.
                hi--;
            }
        }
    }
    out->value.item64[0] = lo;
    out->value.item64[1] = hi;
    // Zero must carry sign 0. Without this, 5 added to the NUMBER -5 would keep sign 1 and leave a
    // negative zero.
    out->sign = lo == 0 && hi == 0 ? 0 : sign;
    out->exp = 0;
    out->unused = 0;
    return true;
}

// Splits the integer into magnitude and sign for fastAdd. The integer and the NUMBER come as
// separate parameters, so the caller puts them in this order whichever side they stood on.
template <unsigned I>
inline bool fastAddInt(const Variant* intV, const Variant* numV, Variant* res)
{
    CodUint64 m;
    bool negative = false;
    if constexpr (isSigned(I)) {
        const CodInt64 v = signedOf<I>(intV);
        negative = v < 0;
        // Negating in unsigned arithmetic also works for the lowest 64-bit value, whose magnitude
        // 2^63 does not fit a signed 64-bit integer; -v would overflow there.
        m = negative ? 0 - static_cast<CodUint64>(v) : static_cast<CodUint64>(v);
    } else {
        m = unsignedOf<I>(intV);
    }
    // On false res has not been changed, so the caller can still take the general way.
    if (!fastAdd(m, negative, numV->vNumber, &res->vNumber)) {
        return false;
    }
    res->type = DTYPE_NUMBER;
    return true;
}

// Tries the cheap 128-bit addition for an integer with a number and falls back to the decimal
// service. Pairs without such a shape, texts among them, go to decimalOp at once.
template <unsigned L, unsigned R>
CodResult addNumbers(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    if constexpr (isInt(L) && isNum(R)) {
        if (fastAddInt<L>(a, c, res)) {
            return 0;
        }
    } else if constexpr (isNum(L) && isInt(R)) {
        // The operands are swapped to put the integer first; the sum does not depend on the order.
        if (fastAddInt<R>(c, a, res)) {
            return 0;
        }
    }
    // Here a and c stand in their original order, matching L and R, because decimalOp reads each
    // operand by its template type.
    return decimalOp<L, R>(env, a, c, res, codNumberAdd);
}

template <unsigned L, unsigned R>
CodResult addDoubles(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    return floatingOp<CodDouble, L, R>(env, a, c, res, [](CodDouble x, CodDouble y) { return x + y; });
}

// Both operands are brought to CodFloat before the sum, so digits beyond its precision are lost
// even when the other side is an exact type: the INTEGER 16777217 counts as 16777216.
template <unsigned L, unsigned R>
CodResult addFloats(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    return floatingOp<CodFloat, L, R>(env, a, c, res, [](CodFloat x, CodFloat y) { return x + y; });
}

// ---- dates ----

template <unsigned U>
CodResult timeUnsigned(const Variant* time, const Variant* u, Variant* res)
{
    // The time counts as the plain number hhmmss, so nothing carries at 60: 12:34:56 + 10 is
    // 123466. The sum is made in 128 bits because the time may be negative and the other side may
    // fill 64 bits; putUnsigned thus sees the true value.
    return putUnsigned(res, static_cast<__int128>(convShortTimeInt32(time->vShortTime.stamp)) + unsignedOf<U>(u),
                       false);
}

template <unsigned U>
CodResult stampUnsigned(const Variant* stamp, const Variant* u, Variant* res)
{
    // Same scheme with the yyyymmddhhmiss image: 2023-12-31 23:59:59 + 1 gives 20231231235960, a
    // number and no longer a time stamp.
    return putUnsigned(res, static_cast<__int128>(convMyTimestampToUint64(stamp->vTimestamp.stamp)) + unsignedOf<U>(u),
                       false);
}

// ---- the second dialect's images ----

template <unsigned O>
CodResult myIntDate(const VariantEnv* env, const Variant* date, const Variant* other, Variant* res)
{
    // The date must be the first argument, and O names the type of the other one. The sum is on
    // the image, not on the calendar: 2023-12-31 counts as 20231231, and adding 1 gives 20231232.
    const CodInt64 image = convMyDateToInt(date->vDate);
    if constexpr (O == DTYPE_BIT) {
        Variant u;
        // A BIT operand has to be converted before it can be added as an integer; a failed
        // conversion ends the cell with the error already recorded.
        if (convertTo(env, other, &u, DTYPE_UBIGINT) != 0) {
            return -1;
        }
        return putUnsigned(res, static_cast<__int128>(image) + u.vUint64, false);
    } else if constexpr (O == DTYPE_DATE) {
        // Both images are small beside the 64-bit range, so a plain sum is enough: 20231231 +
        // 20240101 = 40471332.
        res->vInt64 = image + convMyDateToInt(other->vDate);
        res->type = DTYPE_BIGINT;
        return 0;
    } else if constexpr (O == DTYPE_BIGINT) {
        // BIGINT is the one signed operand that can push the sum out of range, so it is handled as
        // in addInts. This is the pair whose rule also names kN as result under promoteNumber.
        return putBigInt(env, other->vInt64, image, wrapAdd(other->vInt64, image), res, codNumberAdd);
    } else if constexpr (isSigned(O)) {
        // The remaining signed types have at most 32 bits, so adding the image cannot overflow.
        res->vInt64 = image + signedOf<O>(other);
        res->type = DTYPE_BIGINT;
        return 0;
    } else {
        // The width test has to agree with the rules for kU16 and kU64, which promise a narrower
        // unsigned result for the first and UBIGINT for the second.
        return putUnsigned(res, static_cast<__int128>(image) + unsignedOf<O>(other), bitsOf(O) <= 16);
    }
}

// ---- the cells ----

constexpr auto kPlus = [](CodDouble x, CodDouble y) { return x + y; };

// Picks the procedure of a cell at compile time from its kind and operand types. L and R must be
// the real types of a and c, since the procedures read the value's field by them. NULL operands
// are not looked at here; the entry deals with them first.
template <unsigned K, unsigned L, unsigned R>
struct AddExec {
    static CodResult run(VariantEnv* env, Variant* a, Variant* c, Variant* res)
    {
        // the operand of the named kind first: each group is written for one order
        constexpr bool lTime = L == DTYPE_SHORTTIME;
        constexpr bool lDate = L == DTYPE_DATE;
        constexpr bool lStamp = isStamp(L);
        if constexpr (K == kIntInt) {
            return addInts<L, R>(env, a, c, res);
        } else if constexpr (K == kFloat) {
            return addFloats<L, R>(env, a, c, res);
        } else if constexpr (K == kDouble) {
            return addDoubles<L, R>(env, a, c, res);
        } else if constexpr (K == kNumber) {
            return addNumbers<L, R>(env, a, c, res);
        } else if constexpr (K == kTimeUnsigned) {
            // The pattern for the mixed kinds below: the template argument is the type of the
            // operand that is not the date, time or stamp, and a and c are swapped when that one
            // stands on the left.
            if constexpr (lTime) {
                return timeUnsigned<R>(a, c, res);
            } else {
                return timeUnsigned<L>(c, a, res);
            }
        } else if constexpr (K == kStampUnsigned) {
            if constexpr (L == DTYPE_TIMESTAMP) {
                return stampUnsigned<R>(a, c, res);
            } else {
                return stampUnsigned<L>(c, a, res);
            }
        } else if constexpr (K == kDateDays) {
            // The days may be any type the rules allow, from integers to texts, so dateDays gets
            // their type; codDateIncrease is the step that makes this an addition.
            if constexpr (lDate) {
                return dateDays<R>(env, a, c, res, codDateIncrease);
            } else {
                return dateDays<L>(env, c, a, res, codDateIncrease);
            }
        } else if constexpr (K == kStampDays) {
            if constexpr (lStamp) {
                return stampDays<R>(env, a, c, res, codTimestampIncrease);
            } else {
                return stampDays<L>(env, c, a, res, codTimestampIncrease);
            }
        } else if constexpr (K == kDateTime) {
            // SHORTTIME + TIMESTAMP shares this kind with the DATE pairs, because its rule covers
            // kDate and kTs together. It must be tested first: the last branch would read the
            // TIMESTAMP as a DATE.
            if constexpr (L == DTYPE_SHORTTIME && R == DTYPE_TIMESTAMP) {
                return stampTime<DTYPE_TIMESTAMP, false>(env, c, a->vShortTime.stamp, res);
            } else if constexpr (lDate) {
                return dateTime(env, a, c->vShortTime.stamp, res);
            } else {
                return dateTime(env, c, a->vShortTime.stamp, res);
            }
        } else if constexpr (K == kStampTime) {
            if constexpr (lStamp) {
                // The second template argument is true only for a TIMESTAMP on the left. SHORTTIME
                // + TIMESTAMP passes false above, so these two orders do not run the same
                // instantiation.
                return stampTime<L, L == DTYPE_TIMESTAMP>(env, a, c->vShortTime.stamp, res);
            } else {
                return stampTime<R, false>(env, c, a->vShortTime.stamp, res);
            }
        } else if constexpr (K == kDateYM) {
            // The interval is handed over by value, so dateYM needs only the date operand and no
            // type for the other side.
            if constexpr (lDate) {
                return dateYM(env, a, c->vYMInterval, res);
            } else {
                return dateYM(env, c, a->vYMInterval, res);
            }
        } else if constexpr (K == kDateDS) {
            if constexpr (lDate) {
                return dateDS(env, a, c->vDSInterval, res);
            } else {
                return dateDS(env, c, a->vDSInterval, res);
            }
        } else if constexpr (K == kTimeDS) {
            if constexpr (lTime) {
                return timeDS(a, c->vDSInterval, res);
            } else {
                return timeDS(c, a->vDSInterval, res);
            }
        } else if constexpr (K == kStampYM) {
            // The stamp's own type is the template argument, as the result has the type of the
            // stamp: zoned stamps stay zoned.
            if constexpr (lStamp) {
                return stampYM<L>(env, a, c->vYMInterval, res);
            } else {
                return stampYM<R>(env, c, a->vYMInterval, res);
            }
        } else if constexpr (K == kStampDS) {
            if constexpr (lStamp) {
                return stampDS<L>(env, a, c->vDSInterval, res);
            } else {
                return stampDS<R>(env, c, a->vDSInterval, res);
            }
        } else if constexpr (K == kYMYM) {
            // Both operands have the same type, so there is no order to settle, and the env is not
            // needed.
            return ymYM(a->vYMInterval, c->vYMInterval, res);
        } else if constexpr (K == kDSDS) {
            return dsDS(a->vDSInterval, c->vDSInterval, res);
        } else if constexpr (K == kMyIntDate) {
            // R is tested, not L, so DATE + DATE also comes this way, with DATE as the type of the
            // other operand. Swapping is harmless there because the two images are simply added.
            if constexpr (R == DTYPE_DATE) {
                return myIntDate<L>(env, c, a, res);
            } else {
                return myIntDate<R>(env, a, c, res);
            }
        } else if constexpr (K == kMyTextDate || K == kMyTextStamp || K == kMyLobRaw) {
            // Text pairs are not reordered: myTextPair takes both types and reads each side by its
            // own, and kPlus does the sum on doubles.
            return myTextPair<L, R>(env, a, c, res, kPlus);
        } else {
            // The condition depends on K, so it fires only when a cell is built with a kind that
            // has no branch above. Kind 0 passes and would give -1 without recording an error.
            static_assert(K == 0, "an addition cell without its procedure");
            return -1;
        }
    }
};


}  // namespace

// kPlan decides which slots are filled and with what result types, AddExec supplies the code. The
// two must agree, because type deduction answers from the cell without running it.
VAROP_TABLE(gAddOpers, kPlan, AddExec)

VAROP_PROCS(Add, gAddOpers, VAR_OPER_WORD_ADD, COD_TRUE)

// Called without the entry, so they clear the result's NULL flag themselves.
CodResult varAddNumberString(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult)
{
    vResult->isNull = COD_FALSE;
    // Runs the cell directly, so the operands must already be non-NULL and exactly NUMBER and
    // VARCHAR: no type id is checked on this path. The text keeps addNumbers off the integer
    // shortcut, and decimalOp does the work.
    return AddExec<kNumber, DTYPE_NUMBER, DTYPE_VARCHAR>::run(vEnv, v1, v2, vResult);
}

// Same contract as varAddNumberString, but the text must be NVARCHAR, since the template type
// decides how it is read.
CodResult varAddNumberNString(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult)
{
    vResult->isNull = COD_FALSE;
    return AddExec<kNumber, DTYPE_NUMBER, DTYPE_NVARCHAR>::run(vEnv, v1, v2, vResult);
}

// The time must be v1 and the interval v2; the swapped order is a different instantiation. The env
// is not used by this kind.
CodResult varAddShortTimeDSInterval(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult)
{
    vResult->isNull = COD_FALSE;
    return AddExec<kTimeDS, DTYPE_SHORTTIME, DTYPE_DS_INTERVAL>::run(vEnv, v1, v2, vResult);
}

CodResult varAddDateDSInterval(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult)
{
    // Cleared before the cell runs, so the flag is also off when the call fails; only the return
    // value tells whether vResult holds a sum.
    vResult->isNull = COD_FALSE;
    return AddExec<kDateDS, DTYPE_DATE, DTYPE_DS_INTERVAL>::run(vEnv, v1, v2, vResult);
}

// For plain TIMESTAMP only. The zoned stamps have cells of their own, built with their own type,
// and must not be passed here.
CodResult varAddTimestampDSInterval(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult)
{
    vResult->isNull = COD_FALSE;
    return AddExec<kStampDS, DTYPE_TIMESTAMP, DTYPE_DS_INTERVAL>::run(vEnv, v1, v2, vResult);
}
