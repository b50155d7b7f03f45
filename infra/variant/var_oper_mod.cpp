/*
 * var_oper_mod.cpp
 *    Modulo of typed values: the cells of gModOpers by pair group and the evaluation of each
 *    group. The dividend stays on the left in every procedure.
 */
#include "variant/var_oper_mod.h"

#include "variant/var_oper_internal.h"

namespace {

using namespace varop;

// Computes the truncated remainder of two typed values, with the algorithm chosen at compile time
// for each pair of types. The rules map a dialect, a left type and a right type to a result type
// and one of these kinds; makePlan turns them into kPlan, and ModExec maps each kind to its
// procedure. Integer procedures work in 128 bits, the others convert both operands to FLOAT,
// DOUBLE or NUMBER first. Each decides the zero divisor itself, since the outcome depends on
// whether an unsigned operand takes part. Kinds start at 1, which leaves 0 for no kind.
enum ModKind : CodUint8 {
    kIntInt = 1,    // integer pairs
    kFloat,         // FLOAT remainder (fmodf)
    kDouble,        // DOUBLE remainder (fmod)
    kStampDouble,   // a time stamp's exact decimal as a double with a text or RAW, DOUBLE
    kLobDouble,     // a LOB read as VARCHAR with DATE or RAW, DOUBLE
    kNumber,        // NUMBER remainder (codNumberMod)
    kImageUnsigned, // hhmmss or yyyymmddhhmiss with an unsigned
    kMyIntDate,     // the DATE image with an integer, BIT or DATE
};

constexpr CodUint8 kI = ty(DTYPE_INTEGER);

// Modulo is not commutative, so mirrored pairs need their own rows and may differ in type: an
// unsigned with a SHORTTIME gives UBIGINT, a SHORTTIME with an unsigned gives BIGINT. The result
// type is stated here and again in the integer procedures, so a change to one must be made in the
// other.
constexpr Rule kRules[] = {
    // integers with integers
    {kBoth, kT8, kT8, ty(DTYPE_SMALLINT), 0, kIntInt},
    {kBoth, kT8 | kT16, kT16, kI, 0, kIntInt},
    {kBoth, kT16, kT8, kI, 0, kIntInt},
    {kBoth, kT8 | kT16 | kT32, kT32, kB, 0, kIntInt},
    {kBoth, kT32, kT8 | kT16, kB, 0, kIntInt},
    {kBoth, kSigned, kT64, kB, kN, kIntInt},
    {kBoth, kT64, kT8 | kT16 | kT32, kB, kN, kIntInt},
    {kBoth, kT8 | kT16, kU16, kI, 0, kIntInt},
    {kBoth, kT8 | kT16, kU64, kB, 0, kIntInt},
    {kBoth, kT32 | kT64, kUnsigned, kB, 0, kIntInt},
    {kBoth, kU16, kT8 | kT16 | kU16, kUI, 0, kIntInt},
    {kBoth, kU16, kT32 | kT64 | kU64, kUB, 0, kIntInt},
    {kBoth, kU64, kIntegers, kUB, 0, kIntInt},
    // integers with the rest
    {kBoth, kIntegers, kFlt, kF, 0, kFloat},
    {kBoth, kIntegers, kDbl, kD, 0, kDouble},
    {kBoth, kIntegers, kNum | kStr, kN, 0, kNumber},
    {kBoth, kSigned, kNumF | kTime | kNStr, kN, 0, kNumber},
    {kBoth, kUnsigned, kTime | kTs, kUB, 0, kImageUnsigned},
    // FLOAT, DOUBLE, numbers
    {kBoth, kFlt, kIntegers | kFlt | kNums | kTexts, kF, 0, kFloat},
    {kBoth, kFlt, kDbl | kTime, kD, 0, kDouble},
    {kBoth, kDbl, kIntegers | kFlt | kDbl | kNums | kTime | kTexts, kD, 0, kDouble},
    {kBoth, kNum, kIntegers | kNums | kTime | kTexts, kN, 0, kNumber},
    {kBoth, kNumF, kSigned | kNums | kTime | kTexts, kN, 0, kNumber},
    {kBoth, kNums | kTexts, kFlt, kF, 0, kFloat},
    {kBoth, kNums | kTexts, kDbl, kD, 0, kDouble},
    // SHORTTIME, TIMESTAMP
    {kBoth, kTime, kSigned | kNums | kTime, kN, 0, kNumber},
    {kBoth, kTime, kUnsigned, kB, 0, kImageUnsigned},
    {kBoth, kTime, kFlt | kDbl | kStr, kD, 0, kDouble},
    {kBoth, kTs, kUnsigned, kB, 0, kImageUnsigned},
    // texts
    {kBoth, kStr, kIntegers | kNums | kTexts, kN, 0, kNumber},
    {kBoth, kStr, kTime, kD, 0, kDouble},
    {kBoth, kNStr, kSigned | kNums | kTexts, kN, 0, kNumber},
    // the second dialect's own cells
    {kMy, kSigned, kDate, kB, 0, kMyIntDate},
    {kMy, kSigned, kTs, kB, kN, kNumber},
    {kMy, kSigned | kFlt | kDbl | kNum | kStr, kRaw, kD, 0, kDouble},
    {kMy, kUnsigned, kDate, kUB, 0, kMyIntDate},
    {kMy, kFlt | kDbl, kDate | kTs, kD, 0, kDouble},
    {kMy, kNum, kDate | kTs, kN, 0, kNumber},
    {kMy, kNumF, kTs, kN, 0, kNumber},
    {kMy, kDate, kIntegers | kDate | kBit, kB, 0, kMyIntDate},
    {kMy, kDate, kFlt | kDbl | kStr, kD, 0, kDouble},
    {kMy, kDate, kNum, kN, 0, kNumber},
    {kMy, kDate, kTime, kI, kN, kNumber},
    {kMy, kDate, kTs, kB, kN, kNumber},
    {kMy, kDate, kLobs, kD, 0, kLobDouble},
    {kMy, kTime, kDate, kI, kN, kNumber},
    {kMy, kTime, kTs, kB, kN, kNumber},
    {kMy, kTs, kSigned | kDate | kTime | kTs, kB, kN, kNumber},
    {kMy, kTs, kNums, kN, 0, kNumber},
    {kMy, kTs, kFlt | kDbl, kD, 0, kDouble},
    {kMy, kTs, kStr | kRaw, kD, 0, kStampDouble},
    {kMy, kStr, kDate, kD, 0, kDouble},
    {kMy, kStr, kTs, kD, 0, kStampDouble},
    {kMy, kRaw, kSigned | kFlt | kDbl | kNum | kStr | kRaw, kD, 0, kDouble},
    {kMy, kRaw, kLobs, kD, 0, kLobDouble},
    {kMy, kLobs, kDate | kRaw, kD, 0, kLobDouble},
    {kMy, kBit, kDate, kB, 0, kMyIntDate},
};

constexpr Plan kPlan = makePlan(kRules);
// Rows may not overlap, also between kBoth and kMy: a pair covered by a kBoth row cannot be
// overridden for the second dialect by adding a kMy row.
static_assert(!kPlan.twice, "a modulo cell is placed twice");
// A kBoth row counts in both modes, so the kMy rows add 353 - 269 = 84 cells. Adding or removing a
// pair means updating these totals.
static_assert(kPlan.count[COMPAT_MODE_ZORVEL] == 269 && kPlan.count[COMPAT_MODE_MYSQL] == 353,
              "modulo has 269 native and 353 second-dialect cells");

// The NULL of a zero divisor: typed as the cell's result, the value not written.
inline CodResult putNullOf(Variant* res, DataType type)
{
    res->isNull = COD_TRUE;
    res->type = type;
    return 0;
}

// The narrowing casts lose nothing for a remainder, because it has the sign of the dividend and is
// never larger in magnitude, and the callers pass a type that holds the dividend. isNull is not
// written here, so a non-null result relies on the flag being clear beforehand.
inline void putInt(Variant* res, DataType type, __int128 v)
{
    switch (type) {
        case DTYPE_SMALLINT: res->vInt16 = static_cast<CodInt16>(v); break;
        case DTYPE_INTEGER: res->vInt32 = static_cast<CodInt32>(v); break;
        case DTYPE_UINTEGER: res->vUint32 = static_cast<CodUint32>(v); break;
        case DTYPE_UBIGINT: res->vUint64 = static_cast<CodUint64>(v); break;
        default: res->vInt64 = static_cast<CodInt64>(v); break;
    }
    res->type = type;
}

// x - y * trunc(x / y), exact for every 64-bit operand; a zero divisor gives x.
inline __int128 remainder(__int128 x, __int128 y)
{
    // The zero test must come first, as % by zero is undefined. The 128-bit width also covers the
    // smallest BIGINT with -1, whose quotient 2^63 overflows 64 bits; here the remainder is simply
    // 0.
    return y == 0 ? x : x % y;
}

// ---- integers ----

template <unsigned L, unsigned R>
CodResult modInts(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    constexpr bool narrow = bitsOf(L) <= 16 && bitsOf(R) <= 16;
    // Widening both sides keeps mixed signs right: -7 with an unsigned 3 gives -1, while
    // converting -7 to unsigned 64 bits first would give 0.
    const __int128 x = wideOf<L>(a);
    const __int128 y = wideOf<R>(c);
    if constexpr (isSigned(L) && isSigned(R)) {
        if constexpr (L == DTYPE_BIGINT || R == DTYPE_BIGINT) {
            // putBigInt receives the operands and codNumberMod besides the 64-bit remainder,
            // matching the rows that carry kN as a second result type. A zero divisor passes the
            // dividend on as the remainder.
            return putBigInt(env, static_cast<CodInt64>(x), static_cast<CodInt64>(y),
                             static_cast<CodInt64>(remainder(x, y)), res, codNumberMod);
        }
        constexpr DataType type = L == DTYPE_TINYINT && R == DTYPE_TINYINT ? DTYPE_SMALLINT
                                  : narrow                                   ? DTYPE_INTEGER
                                                                             : DTYPE_BIGINT;
        putInt(res, type, remainder(x, y));
        return 0;
    } else {
        // The dividend alone decides the signedness of the result, and the width is 32 bits only
        // if both operands have at most 16. INTEGER 7 with UBIGINT 0 is therefore a NULL of type
        // BIGINT.
        constexpr DataType type = isSigned(L) ? (narrow ? DTYPE_INTEGER : DTYPE_BIGINT)
                                              : (narrow ? DTYPE_UINTEGER : DTYPE_UBIGINT);
        if (y == 0) {
            return putNullOf(res, type);
        }
        // An unsigned dividend never yields a negative value, even beside a negative divisor: 7
        // with -3 gives 1.
        putInt(res, type, x % y);
        return 0;
    }
}

// hhmmss or yyyymmddhhmiss (fraction dropped) with an unsigned, in either order.
template <unsigned L, unsigned R>
CodResult imageUnsigned(const Variant* a, const Variant* c, Variant* res)
{
    constexpr bool timeSide = L == DTYPE_SHORTTIME || R == DTYPE_SHORTTIME;
    auto image = [](const Variant* v) -> __int128 {
        if constexpr (timeSide) {
            return convShortTimeInt32(v->vShortTime.stamp);
        } else {
            return convMyTimestampToUint64(v->vTimestamp.stamp);
        }
    };
    if constexpr (isUnsigned(L)) {
        const __int128 y = image(c);
        // Midnight has the hhmmss image 0, so an unsigned dividend with 00:00:00 becomes NULL.
        if (timeSide && y == 0) {
            return putNullOf(res, DTYPE_UBIGINT);
        }
        putInt(res, DTYPE_UBIGINT, remainder(wideOf<L>(a), y));
        return 0;
    } else {
        const __int128 y = wideOf<R>(c);
        if (y == 0) {
            return putNullOf(res, DTYPE_BIGINT);
        }
        // The time 13:45:07 has the image 134507, so with an unsigned 100 it gives 7.
        putInt(res, DTYPE_BIGINT, image(a) % y);
        return 0;
    }
}

// The second dialect's DATE as yyyymmdd beside an integer, a BIT (signed 64 bits) or a DATE.
template <unsigned T>
inline __int128 myIntOf(const Variant* v)
{
    if constexpr (T == DTYPE_DATE) {
        return convMyDateToInt(v->vDate);
    } else if constexpr (T == DTYPE_BIT) {
        // A pattern with bit 63 set becomes negative, so 64 one bits read as -1. Multiplication
        // differs: it converts the BIT to UBIGINT.
        return static_cast<CodInt64>(varcmp::bitsOf(v));
    } else {
        return wideOf<T>(v);
    }
}

template <unsigned L, unsigned R>
CodResult myIntDate(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    const __int128 x = myIntOf<L>(a);
    const __int128 y = myIntOf<R>(c);
    // BIGINT and BIT are picked out first because they go through putBigInt, where a zero divisor
    // gives the dividend; the unsigned branch below gives NULL instead.
    if constexpr (L == DTYPE_BIGINT || R == DTYPE_BIGINT || L == DTYPE_BIT || R == DTYPE_BIT) {
        return putBigInt(env, static_cast<CodInt64>(x), static_cast<CodInt64>(y),
                         static_cast<CodInt64>(remainder(x, y)), res, codNumberMod);
    } else if constexpr (isUnsigned(L) || isUnsigned(R)) {
        constexpr DataType type = isUnsigned(L) ? DTYPE_UBIGINT : DTYPE_BIGINT;
        if (y == 0) {
            return putNullOf(res, type);
        }
        // Dropping the divisor's sign leaves the result unchanged, since a truncated remainder
        // takes its sign from x alone.
        putInt(res, type, x % (y < 0 ? -y : y));
        return 0;
    } else {
        // Two dates are reduced as plain numbers: 2024-03-15 with 2024-03-01 is 20240315 %
        // 20240301 = 14, not a count of days.
        putInt(res, DTYPE_BIGINT, remainder(x, y));
        return 0;
    }
}

// ---- floating and decimal remainders ----

// An operand as V; a time stamp, where StampDecimal, through its exact decimal.
template <typename V, unsigned T, bool StampDecimal>
inline CodResult floatingOf(const VariantEnv* env, const Variant* v, V* out)
{
    // Only the time stamp operand takes the decimal route; its text or RAW partner in the same
    // cell still goes through doubleOf.
    if constexpr (StampDecimal && T == DTYPE_TIMESTAMP) {
        CodNumber n;
        if (decimalOf<T>(env, v, &n) != 0) {
            return -1;
        }
        return codNumberToDouble(&n, out) != 0 ? passOn() : 0;
    } else if constexpr (sizeof(V) == sizeof(CodDouble)) {
        return doubleOf<T>(env, v, out);
    } else {
        return floatOf<T>(env, v, out);
    }
}

// fmod or fmodf; a zero divisor gives x, or NULL for an unsigned dividend.
template <unsigned L, unsigned R, typename V, bool StampDecimal = false>
CodResult floatingRem(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    V x;
    V y;
    // The dividend is converted first, so its error wins if both would fail. A divisor that cannot
    // be converted is an error before any zero test.
    if (floatingOf<V, L, StampDecimal>(env, a, &x) != 0 || floatingOf<V, R, StampDecimal>(env, c, &y) != 0) {
        return -1;
    }
    if constexpr (sizeof(V) == sizeof(CodDouble)) {
        if (y == 0 && isUnsigned(L)) {
            return putNullOf(res, DTYPE_DOUBLE);
        }
        // The zero test is needed because fmod(x, 0) is NaN. Otherwise the sign follows x: -7.5
        // with 2 gives -1.5.
        putDouble(res, y == 0 ? x : std::fmod(x, y));
    } else {
        if (y == 0 && isUnsigned(L)) {
            return putNullOf(res, DTYPE_FLOAT);
        }
        putFloat(res, y == 0 ? x : fmodf(x, y));
    }
    return 0;
}

// A LOB is read as VARCHAR; the dividend stays left.
template <unsigned L, unsigned R>
CodResult lobRem(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    constexpr bool lobLeft = L == DTYPE_CLOB || L == DTYPE_BLOB;
    // The mark is set before the conversion. The result is a plain DOUBLE, so res keeps no
    // reference to the converted text after this scope ends.
    StackMark mark(env);
    Variant text;
    if (convertTo(env, lobLeft ? a : c, &text, DTYPE_VARCHAR) != 0) {
        return -1;
    }
    // The converted side must be passed on with the VARCHAR tag, as the template argument decides
    // how floatingRem reads the operand.
    if constexpr (lobLeft) {
        return floatingRem<DTYPE_VARCHAR, R, CodDouble>(env, &text, c, res);
    } else {
        return floatingRem<L, DTYPE_VARCHAR, CodDouble>(env, a, &text, res);
    }
}

// codNumberMod, whose zero divisor gives x; an unsigned dividend's zero divisor gives NULL.
template <unsigned L, unsigned R>
CodResult decimalRem(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    if constexpr (!isUnsigned(L)) {
        return decimalOp<L, R>(env, a, c, res, codNumberMod);
    } else {
        CodNumber x;
        CodNumber ty;
        // y is the divisor to read, and ty is local storage handed to decimalRef for it, so ty has
        // to live as long as y is used. The name ty hides the function used in the rules above.
        const CodNumber* y;
        codNumberFromUint64(&x, unsignedOf<L>(a));
        if (decimalRef<R>(env, c, &ty, &y) != 0) {
            return -1;
        }
        // A NUMBER zero is recognised by both 64-bit words being 0. This has to precede
        // codNumberMod, which would return the dividend instead of NULL.
        if (y->value.item64[0] == 0 && y->value.item64[1] == 0) {
            return putNullOf(res, DTYPE_NUMBER);
        }
        if (codNumberMod(&x, y, &res->vNumber) != 0) {
            return passOn();
        }
        // The type is set only after codNumberMod has succeeded, although the number was written
        // straight into res.
        res->type = DTYPE_NUMBER;
        return 0;
    }
}

// The branches are resolved at compile time, so a procedure is instantiated only for the type
// pairs its kind is used with. A new kind needs an enumerator, a row and a branch here.
template <unsigned K, unsigned L, unsigned R>
struct ModExec {
    static CodResult run(VariantEnv* env, Variant* a, Variant* c, Variant* res)
    {
        if constexpr (K == kIntInt) {
            return modInts<L, R>(env, a, c, res);
        } else if constexpr (K == kFloat) {
            return floatingRem<L, R, CodFloat>(env, a, c, res);
        } else if constexpr (K == kDouble) {
            return floatingRem<L, R, CodDouble>(env, a, c, res);
        } else if constexpr (K == kStampDouble) {
            return floatingRem<L, R, CodDouble, true>(env, a, c, res);
        } else if constexpr (K == kLobDouble) {
            return lobRem<L, R>(env, a, c, res);
        } else if constexpr (K == kNumber) {
            return decimalRem<L, R>(env, a, c, res);
        } else if constexpr (K == kImageUnsigned) {
            return imageUnsigned<L, R>(a, c, res);
        } else if constexpr (K == kMyIntDate) {
            return myIntDate<L, R>(env, a, c, res);
        } else {
            // The condition depends on K, so it is checked only for an instantiation that reaches
            // this branch: a kind left without a procedure stops the build, while kind 0 compiles
            // and returns -1.
            static_assert(K == 0, "a modulo cell without its procedure");
            return -1;
        }
    }
};

}  // namespace

// The table stands outside the unnamed namespace because the header declares it extern for other
// units.
VAROP_TABLE(gModOpers, kPlan, ModExec)

VAROP_PROCS(Mod, gModOpers, VAR_OPER_WORD_MOD, COD_TRUE)
