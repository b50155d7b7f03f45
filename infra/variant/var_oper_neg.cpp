/*
 * var_oper_neg.cpp
 *    Negation and ROUND of typed values. Negation has no table: the operand's type alone decides.
 *    ROUND dispatches on the value's type with INTEGER digits through gRoundOper.
 */
#include "variant/var_oper_neg.h"

#include "error/oxi_oxs_errors.h"
#include "variant/var_oper_internal.h"

namespace {

using namespace varop;

// ---- negation ----

__attribute__((noinline, cold)) CodResult invalidNegative()
{
    COD_RAISE(ERR_OXS_VERIFY_INVALID_NEGATIVE, "invalid negative expression");
    return -1;
}

inline bool isZero(const CodNumber& n)
{
    return n.value.item64[0] == 0 && n.value.item64[1] == 0;
}

inline void negateNumber(CodNumber* n)
{
    if (!isZero(*n)) {
        n->sign = n->sign == 1 ? 0 : 1;
    }
}

// The type of -x, UNKNOWN when x has no negation.
DataType negType(const VariantEnv* env, unsigned type)
{
    switch (type) {
        case DTYPE_TINYINT: return DTYPE_SMALLINT;
        case DTYPE_SMALLINT: return DTYPE_INTEGER;
        case DTYPE_INTEGER: return DTYPE_BIGINT;
        case DTYPE_BIGINT: return env->promoteNumber ? DTYPE_NUMBER : DTYPE_BIGINT;
        case DTYPE_FLOAT: return DTYPE_FLOAT;
        case DTYPE_DOUBLE: return DTYPE_DOUBLE;
        case DTYPE_NUMBER:
        case DTYPE_NUMERIC_FLOAT:
        case DTYPE_CHAR:
        case DTYPE_VARCHAR:
        case DTYPE_NCHAR:
        case DTYPE_NVARCHAR: return DTYPE_NUMBER;
        default: return DTYPE_UNKNOWN;
    }
}

template <typename F, typename Bits>
inline F flipSign(F v)
{
    Bits bits;
    std::memcpy(&bits, &v, sizeof v);
    bits ^= static_cast<Bits>(Bits{1} << (sizeof(Bits) * 8 - 1));
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// ---- ROUND ----

enum RoundKind : CodUint8 {
    kRoundSigned = 1,
    kRoundUnsigned,
    kRoundFloat,
    kRoundNumber, // NUMBER and the texts, parsed
};

constexpr Rule kRules[] = {
    {kBoth, kT8, kT32, ty(DTYPE_SMALLINT), 0, kRoundSigned},
    {kBoth, kT16, kT32, ty(DTYPE_INTEGER), 0, kRoundSigned},
    {kBoth, kT32 | kT64, kT32, kB, 0, kRoundSigned},
    {kBoth, kUnsigned, kT32, kUB, 0, kRoundUnsigned},
    {kBoth, kFlt | kDbl, kT32, kD, 0, kRoundFloat},
    {kBoth, kNums | kTexts, kT32, kN, 0, kRoundNumber},
};

constexpr Plan kPlan = makePlan(kRules);
static_assert(!kPlan.twice, "a round cell is placed twice");
static_assert(kPlan.count[COMPAT_MODE_ZORVEL] == 16 && kPlan.count[COMPAT_MODE_MYSQL] == 16,
              "round has 16 cells in each dialect");

inline void putZero(Variant* res)
{
    std::memset(&res->vNumber, 0, sizeof res->vNumber);
    res->type = DTYPE_NUMBER;
}

// Half up at n fraction digits; a failure of the rounding is dropped and fallback is the result.
inline void roundOrKeep(CodNumber* n, CodInt32 digits, const CodNumber& fallback)
{
    if (codNumberRound(n, codGetLargeIntDigits(&n->value), digits) != 0) {
        codCleanCurError();
        *n = fallback;
    }
    if (isZero(*n)) {
        n->exp = 0;
        n->sign = 0;
    }
}

// An integer rounded as a decimal; n > 0 and a zero value keep the value.
inline void roundInteger(CodNumber* num, CodInt32 digits)
{
    CodNumber fallback;
    if (digits < 0) {
        std::memset(&fallback, 0, sizeof fallback);
    } else {
        fallback = *num;
    }
    roundOrKeep(num, digits, fallback);
}

template <unsigned L>
CodResult roundSigned(const VariantEnv* env, const Variant* a, CodInt32 digits, Variant* res)
{
    const CodInt64 v = signedOf<L>(a);
    CodNumber num;
    codNumberFromInt64(&num, v);
    if (v != 0 && digits <= 0) {
        roundInteger(&num, digits);
    }
    if constexpr (L == DTYPE_TINYINT) {
        if (codNumberToInt16(&num, &res->vInt16) != 0) {
            return passOn();
        }
        res->type = DTYPE_SMALLINT;
    } else if constexpr (L == DTYPE_SMALLINT) {
        if (codNumberToInt32(&num, &res->vInt32) != 0) {
            return passOn();
        }
        res->type = DTYPE_INTEGER;
    } else {
        if (L == DTYPE_BIGINT && env->promoteNumber) {
            putNumber(res, num);
            return 0;
        }
        // through a local: the value area is only 4-aligned, too little for a 64-bit store
        // through a pointer to its member
        CodInt64 out;
        if (codNumberToInt64(&num, &out) != 0) {
            return passOn();
        }
        res->vInt64 = out;
        res->type = DTYPE_BIGINT;
    }
    return 0;
}

// Negative digits round as for the signed integers, where a value of 0 for every input would be
// plainly wrong; a result above the type's range is the conversion's error.
template <unsigned L>
CodResult roundUnsigned(const Variant* a, CodInt32 digits, Variant* res)
{
    const CodUint64 v = unsignedOf<L>(a);
    if (v == 0 || digits >= 0) {
        res->vUint64 = v;
        res->type = DTYPE_UBIGINT;
        return 0;
    }
    CodNumber num;
    codNumberFromUint64(&num, v);
    roundInteger(&num, digits);
    CodUint64 out;  // through a local, as in roundSigned
    if (codNumberToUint64(&num, &out) != 0) {
        return passOn();
    }
    res->vUint64 = out;
    res->type = DTYPE_UBIGINT;
    return 0;
}

// The greatest digits + exponent of a NUMBER: 10^126 itself is past the type's range.
constexpr CodInt64 kNumberRangeDigits = 126;

// ROUND's NUMBER result. A carry to 10^126 (9.5e125 rounded at 10^126) leaves the number's range:
// numeric overflow, as for any other decimal result there.
inline CodResult putRounded(Variant* res, const CodNumber& n)
{
    if (!isZero(n) && static_cast<CodInt64>(codGetLargeIntDigits(&n.value)) + n.exp > kNumberRangeDigits) {
        return numericOverflow();
    }
    putNumber(res, n);
    return 0;
}

template <unsigned L>
CodResult roundFloat(const Variant* a, CodInt32 digits, Variant* res)
{
    CodNumber num;
    if constexpr (L == DTYPE_FLOAT) {
        const CodFloat v = a->vFloat;
        if (v == 0 || (digits < 0 && codIsFloatRoundZero(v, static_cast<CodUint32>(-static_cast<CodInt64>(digits))))) {
            putZero(res);
            return 0;
        }
        if (codNumberFromFloat(&num, v) != 0) {
            return passOn();
        }
    } else {
        const CodDouble v = a->vDouble;
        if (v == 0 || (digits < 0 && codIsDoubleRoundZero(v, static_cast<CodUint32>(-static_cast<CodInt64>(digits))))) {
            putZero(res);
            return 0;
        }
        if (codNumberFromDouble(&num, v) != 0) {
            return passOn();
        }
    }
    const CodNumber unrounded = num;
    roundOrKeep(&num, digits, unrounded);
    return putRounded(res, num);
}

// A text parsed without a tag; below half a unit of the rounding position is 0.
template <unsigned L>
CodResult roundNumber(const VariantEnv* env, const Variant* a, CodInt32 digits, Variant* res)
{
    CodNumber num;
    if constexpr (isNum(L)) {
        num = a->vNumber;
    } else {
        const CodText t = varcmp::textOf(a);
        if (codNumberFromText(&t, nullptr, nullptr, &num, charsetOf(env, L)) != 0) {
            return passOn();
        }
    }
    if (isZero(num)) {
        putZero(res);
        return 0;
    }
    const CodInt64 d = codGetLargeIntDigits(&num.value);
    if (d + num.exp + digits + (digits >= 0 ? 1 : 0) < 0) {
        putZero(res);
        return 0;
    }
    const CodNumber unrounded = num;
    roundOrKeep(&num, digits, unrounded);
    return putRounded(res, num);
}

template <unsigned K, unsigned L, unsigned R>
struct RoundExec {
    static CodResult run(VariantEnv* env, Variant* a, Variant* c, Variant* res)
    {
        const CodInt32 digits = c->vInt32;
        if constexpr (K == kRoundSigned) {
            return roundSigned<L>(env, a, digits, res);
        } else if constexpr (K == kRoundUnsigned) {
            return roundUnsigned<L>(a, digits, res);
        } else if constexpr (K == kRoundFloat) {
            return roundFloat<L>(a, digits, res);
        } else {
            return roundNumber<L>(env, a, digits, res);
        }
    }
};

inline void putNull(Variant* res, CodUint8 type)
{
    res->vInt64 = 0;
    res->ctrl = 0;
    res->type = type;
    res->isNull = COD_TRUE;
}

}  // namespace

VAROP_TABLE(gRoundOper, kPlan, RoundExec)

CodResult varNeg(VariantEnv* vEnv, Variant* v1, Variant* vResult)
{
    if (v1->isNull) {
        putNull(vResult, v1->type);
        return 0;
    }
    const unsigned type = v1->type;
    vResult->isNull = COD_FALSE;
    switch (type) {
        case DTYPE_TINYINT: vResult->vInt16 = static_cast<CodInt16>(-static_cast<CodInt16>(v1->vInt8)); break;
        case DTYPE_SMALLINT: vResult->vInt32 = -static_cast<CodInt32>(v1->vInt16); break;
        case DTYPE_INTEGER: vResult->vInt64 = -static_cast<CodInt64>(v1->vInt32); break;
        case DTYPE_BIGINT:
            if (vEnv->promoteNumber) {
                CodNumber n;
                codNumberFromInt64(&n, v1->vInt64);
                negateNumber(&n);
                vResult->vNumber = n;
            } else {
                vResult->vInt64 = wrapSub(0, v1->vInt64);
            }
            break;
        case DTYPE_FLOAT: vResult->vFloat = flipSign<CodFloat, CodUint32>(v1->vFloat); break;
        case DTYPE_DOUBLE: vResult->vDouble = flipSign<CodDouble, CodUint64>(v1->vDouble); break;
        case DTYPE_NUMBER:
        case DTYPE_NUMERIC_FLOAT: {
            CodNumber n = v1->vNumber;
            negateNumber(&n);
            vResult->vNumber = n;
            break;
        }
        case DTYPE_CHAR:
        case DTYPE_VARCHAR:
        case DTYPE_NCHAR:
        case DTYPE_NVARCHAR: {
            CodNumber n;
            const CodText t = varcmp::textOf(v1);
            if (codNumberFromText(&t, nullptr, nullptr, &n, charsetOf(vEnv, type)) != 0) {
                return passOn();
            }
            negateNumber(&n);
            vResult->vNumber = n;
            break;
        }
        default: return invalidNegative();
    }
    vResult->type = negType(vEnv, type);
    return 0;
}

CodResult varGetNegDataType(VariantEnv* vEnv, DataType rType, DataType* retType)
{
    const DataType t = negType(vEnv, rType);
    if (t == DTYPE_UNKNOWN) {
        return invalidNegative();
    }
    *retType = t;
    return 0;
}

CodResult varRoundNumber(VariantEnv* varEnv, Variant* v1, Variant* v2, Variant* retValue)
{
    if (v1->isNull) {
        putNull(retValue, v2->type);
        return 0;
    }
    if (v2->isNull) {
        // CHAR and NCHAR values are checked to be numbers first; VARCHAR and NVARCHAR are not
        if (v1->type == DTYPE_CHAR || v1->type == DTYPE_NCHAR) {
            CodNumber scratch;
            const CodText t = varcmp::textOf(v1);
            if (codNumberFromText(&t, nullptr, nullptr, &scratch, charsetOf(varEnv, v1->type)) != 0) {
                return passOn();
            }
        }
        putNull(retValue, v2->type);
        return 0;
    }
    retValue->isNull = COD_FALSE;
    const unsigned l = v1->type;
    const unsigned r = v2->type;
    const unsigned m = varEnv->compatMode;
    if (l < __DTYPE_COUNT__ && r < __DTYPE_COUNT__ && m < __COMPAT_MODE_COUNT__) {
        if (const VariantOperator* cell = gRoundOper[m][l][r]; cell != nullptr) {
            return cell->exec(varEnv, v1, v2, retValue);
        }
    }
    return varOperNoMethod(VAR_OPER_WORD_ROUND, l, r);
}
