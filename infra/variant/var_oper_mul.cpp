/*
 * var_oper_mul.cpp
 *    Multiplication of typed values: the cells of gMulOpers by pair group and the evaluation of
 *    each group. Multiplication is commutative: a group's procedure takes its operands in one
 *    order and the mirrored cells exchange them.
 */
#include "variant/var_oper_mul.h"

#include "variant/var_oper_internal.h"

namespace {

using namespace varop;

enum MulKind : CodUint8 {
    kIntInt = 1,    // integer pairs
    kFloat,         // FLOAT product, cleaned
    kDouble,        // DOUBLE product, cleaned
    kDoubleRaw,     // DOUBLE product of a time's or a time stamp's double image, not cleaned
    kNumber,        // NUMBER product
    kTimeUnsigned,  // hhmmss with an unsigned, UBIGINT
    kStampUnsigned, // yyyymmddhhmiss with an unsigned, UBIGINT
    kYMTimes,       // YM_INTERVAL with a number
    kDSTimes,       // DS_INTERVAL with a number
    kMyIntDate,     // the DATE image with an integer, BIT or DATE
    kMyTextDate,    // text or LOB with the DATE image, DOUBLE
    kMyTextStamp,   // text with yyyymmddhhmiss, DOUBLE
    kMyLobRaw,      // LOB with RAW, DOUBLE
};

constexpr CodUint8 kYMI = ty(DTYPE_YM_INTERVAL);
constexpr CodUint8 kDSI = ty(DTYPE_DS_INTERVAL);

constexpr Rule kRules[] = {
    // integers with the rest
    {kBoth, kIntegers, kFlt, kF, 0, kFloat},
    {kBoth, kIntegers, kDbl, kD, 0, kDouble},
    {kBoth, kIntegers, kNum | kStr, kN, 0, kNumber},
    {kBoth, kSigned, kNumF | kTime | kNStr, kN, 0, kNumber},
    {kBoth, kSigned, kYM, kYMI, 0, kYMTimes},
    {kBoth, kSigned, kDS, kDSI, 0, kDSTimes},
    {kBoth, kUnsigned, kTime, kUB, 0, kTimeUnsigned},
    {kBoth, kUnsigned, kTs, kUB, 0, kStampUnsigned},
    // FLOAT, DOUBLE, numbers
    {kBoth, kFlt, kIntegers | kFlt | kNums | kTexts, kF, 0, kFloat},
    {kBoth, kFlt, kDbl, kD, 0, kDouble},
    {kBoth, kFlt | kDbl, kTime, kD, 0, kDoubleRaw},
    {kBoth, kDbl, kIntegers | kFlt | kDbl | kNums | kTexts, kD, 0, kDouble},
    {kBoth, kFlt | kDbl | kNums | kTexts, kYM, kYMI, 0, kYMTimes},
    {kBoth, kFlt | kDbl | kNums | kTexts, kDS, kDSI, 0, kDSTimes},
    {kBoth, kNum, kIntegers | kNums | kTime | kTexts, kN, 0, kNumber},
    {kBoth, kNumF, kSigned | kNums | kTime | kTexts, kN, 0, kNumber},
    {kBoth, kNums | kNStr, kFlt, kF, 0, kFloat},
    {kBoth, kNums | kNStr, kDbl, kD, 0, kDouble},
    // SHORTTIME, TIMESTAMP, intervals
    {kBoth, kTime, kSigned | kNums | kTime, kN, 0, kNumber},
    {kBoth, kTime, kUnsigned, kUB, 0, kTimeUnsigned},
    {kBoth, kTime, kFlt | kDbl, kD, 0, kDoubleRaw},
    {kBoth, kTime, kStr, kD, 0, kDouble},
    {kBoth, kTs, kUnsigned, kUB, 0, kStampUnsigned},
    {kBoth, kYM, kSigned | kFlt | kDbl | kNums | kTexts, kYMI, 0, kYMTimes},
    {kBoth, kDS, kSigned | kFlt | kDbl | kNums | kTexts, kDSI, 0, kDSTimes},
    // texts
    {kBoth, kStr, kIntegers | kNums | kTexts, kN, 0, kNumber},
    {kBoth, kStr, kFlt, kF, 0, kFloat},
    {kBoth, kStr, kDbl, kD, 0, kDouble},
    {kBoth, kStr, kTime, kD, 0, kDouble},
    {kBoth, kNStr, kSigned | kNums | kTexts, kN, 0, kNumber},
    // the second dialect's own cells
    {kMy, kSigned, kDate, kB, 0, kMyIntDate},
    {kMy, kSigned, kTs, kB, kN, kNumber},
    {kMy, kSigned | kFlt | kDbl | kNum | kStr, kRaw, kD, 0, kDouble},
    {kMy, kUnsigned, kDate, kUB, 0, kMyIntDate},
    {kMy, kFlt | kDbl, kDate, kD, 0, kDouble},
    {kMy, kFlt | kDbl, kTs, kD, 0, kDoubleRaw},
    {kMy, kNum, kDate | kTs, kN, 0, kNumber},
    {kMy, kNumF, kTs, kN, 0, kNumber},
    {kMy, kDate, kSigned | kDate, kB, 0, kMyIntDate},
    {kMy, kDate, kUnsigned | kBit, kUB, 0, kMyIntDate},
    {kMy, kDate, kFlt | kDbl, kD, 0, kDouble},
    {kMy, kDate, kNum, kN, 0, kNumber},
    {kMy, kDate, kTime | kTs, kB, kN, kNumber},
    {kMy, kTime, kDate | kTs, kB, kN, kNumber},
    {kMy, kDate, kStr | kLobs, kD, 0, kMyTextDate},
    {kMy, kTs, kSigned | kDate | kTime | kTs, kB, kN, kNumber},
    {kMy, kTs, kNums, kN, 0, kNumber},
    {kMy, kTs, kFlt | kDbl, kD, 0, kDoubleRaw},
    {kMy, kTs, kStr, kD, 0, kMyTextStamp},
    {kMy, kStr, kDate, kD, 0, kMyTextDate},
    {kMy, kStr, kTs, kD, 0, kMyTextStamp},
    {kMy, kRaw, kSigned | kFlt | kDbl | kNum | kStr | kRaw, kD, 0, kDouble},
    {kMy, kRaw, kLobs, kD, 0, kMyLobRaw},
    {kMy, kLobs, kDate, kD, 0, kMyTextDate},
    {kMy, kLobs, kRaw, kD, 0, kMyLobRaw},
    {kMy, kBit, kDate, kUB, 0, kMyIntDate},
};

constexpr Plan kPlan = makePlanWithWidenedIntegers(kIntInt, kRules);
static_assert(!kPlan.twice, "a multiplication cell is placed twice");
static_assert(kPlan.count[COMPAT_MODE_ZORVEL] == 317 && kPlan.count[COMPAT_MODE_MYSQL] == 400,
              "multiplication has 317 native and 400 second-dialect cells");

constexpr auto kTimes = [](CodDouble x, CodDouble y) { return cleanDouble(x * y); };

// ---- integers ----

inline CodInt64 wrapMul(CodInt64 x, CodInt64 y)
{
    return static_cast<CodInt64>(static_cast<CodUint64>(x) * static_cast<CodUint64>(y));
}

// Whether the product of two unsigned 64-bit factors exceeds 2^64 - 1 (a zero factor never does);
// otherwise *p is the product. The answer is that of comparing a with the integer part of
// (2^64 - 1) / b, without a decimal division per product.
inline bool checkMulIsOverflow(CodUint64 a, CodUint64 b, CodUint64* p)
{
    return __builtin_mul_overflow(a, b, p);
}

// UTINYINT and USMALLINT with each other: exact in 32 bits, UINTEGER.
inline CodResult doVarMulUint32Uint32(Variant* res, CodUint32 x, CodUint32 y)
{
    res->vUint32 = x * y;
    res->type = DTYPE_UINTEGER;
    return 0;
}

// TINYINT or SMALLINT with UTINYINT or USMALLINT: UINTEGER set first; a negative signed factor is
// error 12, also beside 0.
inline CodResult doVarMulInt32Uint32(Variant* res, CodInt32 s, CodUint32 u)
{
    res->type = DTYPE_UINTEGER;
    if (s < 0) {
        return numericOverflow();
    }
    return doVarMulUint32Uint32(res, static_cast<CodUint32>(s), u);
}

// The other unsigned pairs: UBIGINT, error 12 above 2^64 - 1.
inline CodResult doVarMulUint64Uint64(Variant* res, CodUint64 a, CodUint64 b)
{
    res->type = DTYPE_UBIGINT;
    CodUint64 p;
    if (checkMulIsOverflow(a, b, &p)) {
        return numericOverflow();
    }
    res->vUint64 = p;
    return 0;
}

// The other signed pairs with an unsigned factor: UBIGINT; a negative signed factor is error 12
// (tested first, also beside 0), else the unsigned product.
inline CodResult doVarMulInt64Uint64(Variant* res, CodInt64 s, CodUint64 u)
{
    res->type = DTYPE_UBIGINT;
    if (s < 0) {
        return numericOverflow();
    }
    return doVarMulUint64Uint64(res, static_cast<CodUint64>(s), u);
}

template <unsigned L, unsigned R>
CodResult mulInts(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    constexpr bool narrow = bitsOf(L) <= 16 && bitsOf(R) <= 16;
    if constexpr (isSigned(L) && isSigned(R)) {
        const CodInt64 x = signedOf<L>(a);
        const CodInt64 y = signedOf<R>(c);
        if constexpr (L == DTYPE_BIGINT || R == DTYPE_BIGINT) {
            return putBigInt(env, x, y, wrapMul(x, y), res, codNumberMul);
        } else if constexpr (L == DTYPE_TINYINT && R == DTYPE_TINYINT) {
            res->vInt16 = static_cast<CodInt16>(x * y);
            res->type = DTYPE_SMALLINT;
        } else if constexpr (narrow) {
            res->vInt32 = static_cast<CodInt32>(x * y);
            res->type = DTYPE_INTEGER;
        } else {
            res->vInt64 = x * y;
            res->type = DTYPE_BIGINT;
        }
        return 0;
    } else if constexpr (isUnsigned(L) && isUnsigned(R)) {
        if constexpr (narrow) {
            return doVarMulUint32Uint32(res, static_cast<CodUint32>(unsignedOf<L>(a)),
                                        static_cast<CodUint32>(unsignedOf<R>(c)));
        } else {
            return doVarMulUint64Uint64(res, unsignedOf<L>(a), unsignedOf<R>(c));
        }
    } else {
        constexpr unsigned S = isSigned(L) ? L : R;
        constexpr unsigned U = isSigned(L) ? R : L;
        const CodInt64 s = signedOf<S>(isSigned(L) ? a : c);
        const CodUint64 u = unsignedOf<U>(isSigned(L) ? c : a);
        if constexpr (narrow) {
            return doVarMulInt32Uint32(res, static_cast<CodInt32>(s), static_cast<CodUint32>(u));
        } else {
            return doVarMulInt64Uint64(res, s, u);
        }
    }
}

// hhmmss or yyyymmddhhmiss (fraction dropped) with an unsigned, UBIGINT.
template <unsigned I, unsigned U>
CodResult imageUnsigned(const Variant* image, const Variant* u, Variant* res)
{
    if constexpr (I == DTYPE_SHORTTIME) {
        return doVarMulInt64Uint64(res, convShortTimeInt32(image->vShortTime.stamp), unsignedOf<U>(u));
    } else {
        return doVarMulUint64Uint64(res, convMyTimestampToUint64(image->vTimestamp.stamp), unsignedOf<U>(u));
    }
}

// ---- intervals ----

template <unsigned I, unsigned F>
CodResult intervalProduct(const VariantEnv* env, const Variant* interval, const Variant* factor, Variant* res)
{
    CodNumber n;
    if (factorOf<F>(env, factor, &n) != 0) {
        return -1;
    }
    if constexpr (I == DTYPE_YM_INTERVAL) {
        CodYMInterval out;
        if (codYMIntervalNumricMul(interval->vYMInterval, &n, &out) != 0) {
            return passOn();
        }
        res->vYMInterval = out;
    } else {
        CodDSInterval out;
        if (codDSIntervalNumricMul(interval->vDSInterval, &n, &out) != 0) {
            return passOn();
        }
        res->vDSInterval = out;
    }
    res->type = I;
    return 0;
}

// ---- the second dialect's DATE image ----

template <unsigned O>
CodResult myIntDate(const VariantEnv* env, const Variant* date, const Variant* other, Variant* res)
{
    const CodInt64 image = convMyDateToInt(date->vDate);
    if constexpr (O == DTYPE_BIT) {
        Variant u;
        if (convertTo(env, other, &u, DTYPE_UBIGINT) != 0) {
            return -1;
        }
        return doVarMulInt64Uint64(res, image, u.vUint64);
    } else if constexpr (O == DTYPE_BIGINT) {
        return putBigInt(env, image, other->vInt64, wrapMul(image, other->vInt64), res, codNumberMul);
    } else if constexpr (isUnsigned(O)) {
        return doVarMulInt64Uint64(res, image, unsignedOf<O>(other));
    } else {
        // yyyymmdd times at most 32 bits fits 64
        if constexpr (O == DTYPE_DATE) {
            res->vInt64 = image * convMyDateToInt(other->vDate);
        } else {
            res->vInt64 = image * signedOf<O>(other);
        }
        res->type = DTYPE_BIGINT;
        return 0;
    }
}

// ---- the cells ----

template <unsigned K, unsigned L, unsigned R>
struct MulExec {
    static CodResult run(VariantEnv* env, Variant* a, Variant* c, Variant* res)
    {
        if constexpr (K == kIntInt) {
            return mulInts<L, R>(env, a, c, res);
        } else if constexpr (K == kFloat) {
            return floatingOp<CodFloat, L, R>(env, a, c, res, [](CodFloat x, CodFloat y) { return cleanFloat(x * y); });
        } else if constexpr (K == kDouble) {
            return floatingOp<CodDouble, L, R>(env, a, c, res, kTimes);
        } else if constexpr (K == kDoubleRaw) {
            return floatingOp<CodDouble, L, R>(env, a, c, res, [](CodDouble x, CodDouble y) { return x * y; });
        } else if constexpr (K == kNumber) {
            return decimalOp<L, R>(env, a, c, res, codNumberMul);
        } else if constexpr (K == kTimeUnsigned || K == kStampUnsigned) {
            if constexpr (isUnsigned(L)) {
                return imageUnsigned<R, L>(c, a, res);
            } else {
                return imageUnsigned<L, R>(a, c, res);
            }
        } else if constexpr (K == kYMTimes || K == kDSTimes) {
            constexpr unsigned I = K == kYMTimes ? DTYPE_YM_INTERVAL : DTYPE_DS_INTERVAL;
            if constexpr (L == I) {
                return intervalProduct<I, R>(env, a, c, res);
            } else {
                return intervalProduct<I, L>(env, c, a, res);
            }
        } else if constexpr (K == kMyIntDate) {
            if constexpr (L == DTYPE_DATE) {
                return myIntDate<R>(env, a, c, res);
            } else {
                return myIntDate<L>(env, c, a, res);
            }
        } else if constexpr (K == kMyTextDate || K == kMyTextStamp || K == kMyLobRaw) {
            return myTextPair<L, R>(env, a, c, res, kTimes);
        } else {
            static_assert(K == 0, "a multiplication cell without its procedure");
            return -1;
        }
    }
};

}  // namespace

VAROP_TABLE(gMulOpers, kPlan, MulExec)

VAROP_PROCS(Mul, gMulOpers, VAR_OPER_WORD_MUL, COD_TRUE)

#define VAR_MUL_CELL_PROC(name, mode, lType, rType) VAROP_CELL_PROC(kPlan, MulExec, name, mode, lType, rType)
VAR_MUL_CELLS(VAR_MUL_CELL_PROC)

CodResult varMulNeedPromoteNum(VariantEnv* vEnv, DataType lType, DataType rType, CodBool* promote, DataType* retType)
{
    if (lType == DTYPE_UNKNOWN || rType == DTYPE_UNKNOWN) {
        *promote = COD_FALSE;
        *retType = DTYPE_UNKNOWN;
        return 0;
    }
    const auto* cell =
        static_cast<const VariantOperator*>(varGetMulOper(static_cast<CompatMode>(vEnv->compatMode), lType, rType));
    if (cell == nullptr) {
        return varOperNoMethod(VAR_OPER_WORD_MUL, lType, rType);
    }
    *promote = cell->resultType2 != DTYPE_UNKNOWN;
    *retType = cell->resultType2;
    return 0;
}
