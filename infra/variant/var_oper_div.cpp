/*
 * var_oper_div.cpp
 *    Division and integer division of typed values. Division is not commutative: every procedure
 *    keeps the dividend on the left. Integer division has its own procedures for signed integer
 *    pairs and interval pairs and borrows the division's procedure for every other cell.
 */
#include "variant/var_oper_div.h"

#include <limits>
#include <type_traits>

#include "variant/var_oper_internal.h"

namespace {

using namespace varop;

// Value 0 is left free: DivExec compiles it to a plain failure. The order matters too, because
// DivTruncExec sends kinds from kTruncInt upward to OwnTruncExec and lower ones to DivExec, so a
// new division kind belongs before kTruncInt.
enum DivKind : CodUint8 {
    kQuot = 1,     // decimal quotient, NUMBER
    kFloatQ,       // FLOAT quotient
    kDoubleQ,      // DOUBLE quotient, cleaned
    kStampDouble,  // a TIMESTAMP's double image with FLOAT or DOUBLE, not cleaned
    kDateFloat,    // DATE / FLOAT in single precision, widened
    kStampText,    // yyyymmddhhmiss with a text
    kLobQ,         // a LOB with DATE (as VARCHAR) or RAW (as RAW), DOUBLE
    kYMQ,          // YM_INTERVAL / number
    kDSQ,          // DS_INTERVAL / number
    kTruncInt,     // integer division's own cells
    kTruncYM,
    kTruncDS,
};

// Division, by dividend; the second dialect's own cells last.
constexpr Rule kDivRules[] = {
    {kBoth, kSigned, kIntegers | kNums | kTime | kTexts, kN, 0, kQuot},
    {kBoth, kSigned | kUnsigned | kNums | kTexts, kFlt, kF, 0, kFloatQ},
    {kBoth, kSigned | kUnsigned | kNums | kTexts, kDbl, kD, 0, kDoubleQ},
    {kBoth, kUnsigned, kIntegers | kNum | kTime | kTs | kStr, kN, 0, kQuot},
    {kBoth, kFlt, kIntegers | kFlt | kNums | kTexts, kF, 0, kFloatQ},
    {kBoth, kFlt, kDbl | kTime, kD, 0, kDoubleQ},
    {kBoth, kDbl, kIntegers | kFlt | kDbl | kNums | kTime | kTexts, kD, 0, kDoubleQ},
    {kBoth, kNum, kIntegers | kNums | kTime | kTexts, kN, 0, kQuot},
    {kBoth, kNumF, kSigned | kNums | kTime | kTexts, kN, 0, kQuot},
    {kBoth, kTime, kIntegers | kNums | kTime, kN, 0, kQuot},
    {kBoth, kTime, kFlt | kDbl | kTexts, kD, 0, kDoubleQ},
    {kBoth, kTs, kUnsigned, kN, 0, kQuot},
    {kBoth, kYM, kSigned | kFlt | kDbl | kNums | kTexts, ty(DTYPE_YM_INTERVAL), 0, kYMQ},
    {kBoth, kDS, kSigned | kFlt | kDbl | kNums | kTexts, ty(DTYPE_DS_INTERVAL), 0, kDSQ},
    {kBoth, kStr, kIntegers | kNums | kTexts, kN, 0, kQuot},
    {kBoth, kNStr, kSigned | kNums | kTexts, kN, 0, kQuot},
    {kBoth, kTexts, kTime, kD, 0, kDoubleQ},
    {kMy, kSigned | kNum, kDate | kTs, kN, 0, kQuot},
    {kMy, kSigned | kFlt | kDbl | kNum | kStr, kRaw, kD, 0, kDoubleQ},
    {kMy, kUnsigned, kDate, kN, 0, kQuot},
    {kMy, kFlt | kDbl | kStr, kDate, kD, 0, kDoubleQ},
    {kMy, kFlt | kDbl, kTs, kD, 0, kStampDouble},
    {kMy, kNumF, kTs, kN, 0, kQuot},
    {kMy, kDate, kIntegers | kNum | kDate | kTime | kBit, kN, 0, kQuot},
    {kMy, kDate, kTs, kB, kN, kQuot},
    {kMy, kDate, kFlt, kD, 0, kDateFloat},
    {kMy, kDate, kDbl | kStr, kD, 0, kDoubleQ},
    {kMy, kDate, kLobs, kD, 0, kLobQ},
    {kMy, kTime, kDate | kTs, kN, 0, kQuot},
    {kMy, kTs, kSigned | kNums | kDate | kTime | kTs, kN, 0, kQuot},
    {kMy, kTs, kFlt | kDbl, kD, 0, kStampDouble},
    {kMy, kTs, kStr, kD, 0, kStampText},
    {kMy, kStr, kTs, kD, 0, kStampText},
    {kMy, kRaw, kSigned | kFlt | kDbl | kNum | kStr | kRaw, kD, 0, kDoubleQ},
    {kMy, kRaw, kLobs, kD, 0, kLobQ},
    {kMy, kLobs, kDate | kRaw, kD, 0, kLobQ},
    {kMy, kBit, kDate, kN, 0, kQuot},
};

// Built at compile time, so an overlap between two rules stops the build instead of letting one
// rule silently win. A new rule must therefore cover pairs that no other rule covers in the same
// dialect.
constexpr Plan kDivPlan = makePlan(kDivRules);
static_assert(!kDivPlan.twice, "a division cell is placed twice");
// These totals catch a mask that gained or lost a type by accident. When a rule is changed on
// purpose, recount and change the numbers with it.
static_assert(kDivPlan.count[COMPAT_MODE_ZORVEL] == 297 && kDivPlan.count[COMPAT_MODE_MYSQL] == 380,
              "division has 297 native and 380 second-dialect cells");

// Integer division: its own cells, then the division's pairs without the signed pairs and the
// interval dividends; ten of those are deduced apart from the value (FLOAT / SHORTTIME is FLOAT).
constexpr Rule kTruncRules[] = {
    {kBoth, kT8, kT8, ty(DTYPE_SMALLINT), 0, kTruncInt},
    {kBoth, kT8 | kT16, kT16, ty(DTYPE_INTEGER), 0, kTruncInt},
    {kBoth, kT16, kT8, ty(DTYPE_INTEGER), 0, kTruncInt},
    {kBoth, kT8 | kT16, kT32 | kT64, kB, 0, kTruncInt},
    {kBoth, kT32, kSigned, kB, 0, kTruncInt},
    {kBoth, kT64, kSigned, kN, 0, kTruncInt},
    {kBoth, kYM, kYM, kB, 0, kTruncYM},
    {kBoth, kDS, kDS, kB, 0, kTruncDS},
    {kBoth, kSigned, kUnsigned | kNums | kTime | kTexts, kN, 0, kQuot},
    {kBoth, kSigned | kUnsigned | kNums | kTexts, kFlt, kF, 0, kFloatQ},
    {kBoth, kSigned | kUnsigned | kNums | kTexts, kDbl, kD, 0, kDoubleQ},
    {kBoth, kUnsigned, kIntegers | kNum | kTime | kTs | kStr, kN, 0, kQuot},
    {kBoth, kFlt, kIntegers | kFlt | kNums | kTexts, kF, 0, kFloatQ},
    {kBoth, kFlt, kDbl, kD, 0, kDoubleQ},
    {kBoth, kFlt, kTime, kF, 0, kDoubleQ},
    {kBoth, kDbl, kIntegers | kFlt | kDbl | kNums | kTime | kTexts, kD, 0, kDoubleQ},
    {kBoth, kNum, kIntegers | kNums | kTime | kTexts, kN, 0, kQuot},
    {kBoth, kNumF, kSigned | kNums | kTime | kTexts, kN, 0, kQuot},
    {kBoth, kTime, kIntegers | kNums | kTime, kN, 0, kQuot},
    {kBoth, kTime, kFlt, kF, 0, kDoubleQ},
    {kBoth, kTime, kDbl, kD, 0, kDoubleQ},
    {kBoth, kTime, kTexts, kN, 0, kDoubleQ},
    {kBoth, kTs, kUnsigned, kN, 0, kQuot},
    {kBoth, kStr, kIntegers | kNums | kTexts, kN, 0, kQuot},
    {kBoth, kNStr, kSigned | kNums | kTexts, kN, 0, kQuot},
    {kBoth, kTexts, kTime, kN, 0, kDoubleQ},
};

constexpr Plan kTruncPlan = makePlan(kTruncRules);
static_assert(!kTruncPlan.twice, "an integer division cell is placed twice");
// Both totals are equal because the integer division rules are all kBoth. From the 297 native
// division cells, the 24 pairs of an interval with a number or text drop out and the 2 pairs of
// like intervals come in: 297 - 24 + 2 = 275.
static_assert(kTruncPlan.count[COMPAT_MODE_ZORVEL] == 275 && kTruncPlan.count[COMPAT_MODE_MYSQL] == 275,
              "integer division has 275 cells in each dialect");

// Raised by truncInts and truncInterval, which must test the divisor before using the C++ integer
// division. Kept out of line so that the error path adds little to the many instantiated
// procedures.
__attribute__((noinline, cold)) CodResult divByZero()
{
    COD_RAISE(ERR_CMM_DIVISION_BY_ZERO, "divided by zero");
    return -1;
}

// ---- division ----

template <unsigned L, unsigned R>
CodResult quotient(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    // decimalOp calls codNumberDiv on the two operands in the order given here, so swapping a and
    // c would invert the quotient.
    return decimalOp<L, R>(env, a, c, res, codNumberDiv);
}

// The lambda takes CodFloat operands, so a wider operand has already lost its extra digits before
// the division, and the quotient is cleaned in the same precision.
template <unsigned L, unsigned R>
CodResult floatQuotient(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    return floatingOp<CodFloat, L, R>(env, a, c, res, [](CodFloat x, CodFloat y) { return cleanFloat(x / y); });
}

// Clean is false only for kStampDouble cells. It is a template argument, so the choice costs
// nothing at run time, and the two forms are separate functions.
template <unsigned L, unsigned R, bool Clean>
CodResult doubleQuotient(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    return floatingOp<CodDouble, L, R>(env, a, c, res, [](CodDouble x, CodDouble y) { return Clean ? cleanDouble(x / y) : x / y; });
}

// Takes no types and checks none: it reads vDate and vFloat directly, so kDateFloat may be placed
// only on DATE / FLOAT. Nothing is parsed or converted through the environment, so it has no
// failure path.
CodResult dateFloat(const Variant* a, const Variant* c, Variant* res)
{
    // The eight-digit image can exceed the 24 bits of a float's significand, and the rounding is
    // part of the result: 20240305 becomes 20240304, so dividing by 2 gives 10120152, not
    // 10120152.5. Widening before the division would change such values.
    const CodFloat x = static_cast<CodFloat>(convMyDateToInt(a->vDate));
    putDouble(res, cleanDouble(static_cast<CodDouble>(x / c->vFloat)));
    return 0;
}

// The time stamp as yyyymmddhhmiss (fraction dropped) against a parsed text.
template <unsigned L, unsigned R>
CodResult stampText(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    CodDouble x;
    CodDouble y;
    // The stamp 2024-03-05 10:20:30.5 becomes 20240305102030, and divided by the text '2' gives
    // 10120152551015. Fourteen digits stay below 2^53, so the conversion to double is exact.
    if constexpr (L == DTYPE_TIMESTAMP) {
        x = static_cast<CodDouble>(convMyTimestampToInt64(a->vTimestamp.stamp));
        // A text that cannot be read ends the procedure here, before res is written.
        if (doubleOf<R>(env, c, &y) != 0) {
            return -1;
        }
    } else {
        // The mirrored case: the text is now the dividend and must land in x, since the division
        // below is shared by both branches.
        if (doubleOf<L>(env, a, &x) != 0) {
            return -1;
        }
        y = static_cast<CodDouble>(convMyTimestampToInt64(c->vTimestamp.stamp));
    }
    putDouble(res, cleanDouble(x / y));
    return 0;
}

// A LOB operand is read as VARCHAR beside a DATE and as RAW beside a RAW; the dividend stays left.
template <unsigned L, unsigned R>
CodResult lobQuotient(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    // kLobQ is placed only where exactly one side is a LOB, so testing the left side settles which
    // operand is converted and which is the partner.
    constexpr bool lobLeft = L == DTYPE_CLOB || L == DTYPE_BLOB;
    constexpr unsigned partner = lobLeft ? R : L;
    constexpr DataType target = partner == DTYPE_RAW ? DTYPE_RAW : DTYPE_VARCHAR;
    // Set before the conversion and destroyed only after the return expression has been evaluated,
    // so it spans both the conversion and the quotient that reads conv.
    StackMark mark(env);
    Variant conv{};  // zeroed: the compiler cannot follow the in-line conversion's writes
    if (convertTo(env, lobLeft ? a : c, &conv, target) != 0) {
        return -1;
    }
    // The converted side takes target as its type argument, so that conv is read as what it now
    // holds: BLOB / DATE runs as VARCHAR / DATE, and RAW / CLOB as RAW / RAW.
    if constexpr (lobLeft) {
        return doubleQuotient<target, R, true>(env, &conv, c, res);
    } else {
        return doubleQuotient<L, target, true>(env, a, &conv, res);
    }
}

// Only the divisor's type is a parameter, as the dividend is a YM_INTERVAL in each kYMQ cell.
// factorOf brings the divisor to a NUMBER first, so integers, floating values and texts share one
// interval division.
template <unsigned R>
CodResult ymQuotient(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    CodNumber n;
    CodYMInterval out;
    if (factorOf<R>(env, c, &n) != 0) {
        return -1;
    }
    // The quotient goes to a local, so res keeps its old content when the division is refused.
    // There is no zero test here; a failure reported by the library call is passed on.
    if (codYMIntervalNumricDiv(a->vYMInterval, &n, &out) != 0) {
        return passOn();
    }
    res->vYMInterval = out;
    res->type = DTYPE_YM_INTERVAL;
    return 0;
}

// Same steps as ymQuotient, on the DS_INTERVAL field and its own library division; a change to the
// error handling of one most likely belongs in both.
template <unsigned R>
CodResult dsQuotient(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    CodNumber n;
    CodDSInterval out;
    if (factorOf<R>(env, c, &n) != 0) {
        return -1;
    }
    if (codDSIntervalNumricDiv(a->vDSInterval, &n, &out) != 0) {
        return passOn();
    }
    res->vDSInterval = out;
    res->type = DTYPE_DS_INTERVAL;
    return 0;
}

// The kind is resolved at compile time, and only the chosen branch is instantiated for a pair. The
// helpers trust the kind to suit L and R, so a wrong kind in a rule can make them read the wrong
// field of the operand.
template <unsigned K, unsigned L, unsigned R>
struct DivExec {
    static CodResult run(VariantEnv* env, Variant* a, Variant* c, Variant* res)
    {
        if constexpr (K == kQuot) {
            return quotient<L, R>(env, a, c, res);
        } else if constexpr (K == kFloatQ) {
            return floatQuotient<L, R>(env, a, c, res);
        } else if constexpr (K == kDoubleQ) {
            return doubleQuotient<L, R, true>(env, a, c, res);
        } else if constexpr (K == kStampDouble) {
            return doubleQuotient<L, R, false>(env, a, c, res);
        } else if constexpr (K == kDateFloat) {
            return dateFloat(a, c, res);
        } else if constexpr (K == kStampText) {
            return stampText<L, R>(env, a, c, res);
        } else if constexpr (K == kLobQ) {
            return lobQuotient<L, R>(env, a, c, res);
        } else if constexpr (K == kYMQ) {
            return ymQuotient<R>(env, a, c, res);
        } else if constexpr (K == kDSQ) {
            return dsQuotient<R>(env, a, c, res);
        } else {
            // Kind 0 compiles to this failure return, while a kind with no branch above stops the
            // build.
            static_assert(K == 0, "a division cell without its procedure");
            return -1;
        }
    }
};

// ---- integer division ----

template <unsigned L, unsigned R>
CodResult truncInts(const Variant* a, const Variant* c, Variant* res)
{
    // The divisor is read and tested first because integer division by zero is undefined in C++.
    const CodInt64 y = signedOf<R>(c);
    if (y == 0) {
        return divByZero();
    }
    const CodInt64 x = signedOf<L>(a);
    if constexpr (L == DTYPE_BIGINT) {
        CodNumber q;
        // The one BIGINT quotient outside the signed range: -2^63 / -1 is 2^63, which overflows in
        // C++. It is built from the unsigned value 9223372036854775808, which NUMBER can hold.
        if (x == INT64_MIN && y == -1) {
            codNumberFromUint64(&q, 1ull << 63);
        } else {
            // C++ division drops the fraction toward zero, so -7 / 2 is -3, not -4. The other
            // branches round the same way.
            codNumberFromInt64(&q, x / y);
        }
        putNumber(res, q);
    } else if constexpr (L == DTYPE_TINYINT && R == DTYPE_TINYINT) {
        // One size wider than the operands because -128 / -1 is 128. The types written in these
        // branches must match those deduced in kTruncRules.
        res->vInt16 = static_cast<CodInt16>(x / y);
        res->type = DTYPE_SMALLINT;
    } else if constexpr ((L == DTYPE_TINYINT || L == DTYPE_SMALLINT) && (R == DTYPE_TINYINT || R == DTYPE_SMALLINT)) {
        // Here -32768 / -1 gives 32768, one more than a SMALLINT holds.
        res->vInt32 = static_cast<CodInt32>(x / y);
        res->type = DTYPE_INTEGER;
    } else {
        // A dividend of at most 32 bits: x / y fits 64 bits, -2147483648 / -1 included.
        res->vInt64 = x / y;
        res->type = DTYPE_BIGINT;
    }
    return 0;
}

// Month or microsecond counts; the one quotient that does not fit (minimum / -1) is refused.
template <typename T>
CodResult truncInterval(T x, T y, Variant* res)
{
    if (y == 0) {
        return divByZero();
    }
    // Must come before the division, since that overflow is undefined in C++.
    if (x == std::numeric_limits<T>::min() && y == -1) {
        return intervalOutOfRange();
    }
    // The result is a plain count without a unit: 25 months / 12 months is 2, and -25 / 12 is -2.
    res->vInt64 = x / y;
    res->type = DTYPE_BIGINT;
    return 0;
}

// The environment goes unused, as these operands need no parsing or conversion. The last branch
// takes any kind other than the first two, so a kind added after kTruncDS would be read as a
// DS_INTERVAL pair until it gets its own branch.
template <unsigned K, unsigned L, unsigned R>
struct OwnTruncExec {
    static CodResult run(VariantEnv*, Variant* a, Variant* c, Variant* res)
    {
        if constexpr (K == kTruncInt) {
            return truncInts<L, R>(a, c, res);
        } else if constexpr (K == kTruncYM) {
            return truncInterval<CodYMInterval>(a->vYMInterval, c->vYMInterval, res);
        } else {
            return truncInterval<CodDSInterval>(a->vDSInterval, c->vDSInterval, res);
        }
    }
};

// A borrowed cell's procedure is the division's own, not a wrapper around it.
template <unsigned K, unsigned L, unsigned R>
struct DivTruncExec : std::conditional_t<(K >= kTruncInt), OwnTruncExec<K, L, R>, DivExec<K, L, R>> {};

}  // namespace

// Where both tables give a pair the same kind, as for FLOAT / SHORTTIME, they reach the same
// DivExec function, so a change to a division helper also changes integer division.
VAROP_TABLE(gDivOpers, kDivPlan, DivExec)

VAROP_TABLE(gDivTruncOpers, kTruncPlan, DivTruncExec)

VAROP_PROCS(Div, gDivOpers, VAR_OPER_WORD_DIV, COD_FALSE)
// Integer division names itself "div" in error 7, as the division does.
VAROP_ENTRY_PROCS(DivTrunc, gDivTruncOpers, VAR_OPER_WORD_DIV, COD_FALSE)

#define VAR_DIV_CELL_PROC(name, mode, lType, rType) VAROP_CELL_PROC(kDivPlan, DivExec, name, mode, lType, rType)
VAR_DIV_CELLS(VAR_DIV_CELL_PROC)
#define VAR_DIV_TRUNC_CELL_PROC(name, mode, lType, rType) \
    VAROP_CELL_PROC(kTruncPlan, DivTruncExec, name, mode, lType, rType)
VAR_DIV_TRUNC_CELLS(VAR_DIV_TRUNC_CELL_PROC)
