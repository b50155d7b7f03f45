/*
 * var_oper_bit.cpp
 *    Bitwise and, or and exclusive or: one rule list places the cells of all three tables; each
 *    procedure reads both operands as 64-bit integers by the pair and applies its operation.
 *    BIT with BIT combines every byte, and refuses a result that does not fit BIGINT.
 */
#include "variant/var_oper_bit.h"

#include <algorithm>

#include "variant/var_oper_internal.h"

namespace {

using namespace varop;

enum BitOp : unsigned { kAnd, kOr, kXor };

enum BitKind : CodUint8 {
    kSignedResult = 1, // written BIGINT
    kUnsignedResult,   // written BIGINT UNSIGNED
    kBits,             // BIT with BIT, byte by byte
};

constexpr CodUint64 kSignedLike = kSigned | kNums | kTexts | kBit;
constexpr CodUint64 kWithUnsigned = kFlt | kDbl | kNum | kTs | kStr | kBit;
constexpr CodUint64 kWithDate = kIntegers | kFlt | kDbl | kNum | kTime | kTs | kStr | kLobs | kBit;

constexpr Rule kRules[] = {
    {kBoth, kSignedLike & ~kBit, kSignedLike, kB, 0, kSignedResult},
    {kBoth, kBit, kSignedLike & ~kBit, kB, 0, kSignedResult},
    {kBoth, kBit, kBit, kB, 0, kBits},
    {kBoth, (kSignedLike & ~kBit) | kFlt | kDbl | kTime, kTime, kB, 0, kSignedResult},
    {kBoth, kTime, (kSignedLike & ~kBit) | kFlt | kDbl, kB, 0, kSignedResult},
    {kBoth, kUnsigned, kIntegers | kWithUnsigned, kUB, 0, kUnsignedResult},
    {kBoth, kSigned | kWithUnsigned, kUnsigned, kUB, 0, kUnsignedResult},
    // a time beside an unsigned integer is written BIGINT though deduced BIGINT UNSIGNED
    {kBoth, kUnsigned, kTime, kUB, 0, kSignedResult},
    {kBoth, kTime, kUnsigned, kUB, 0, kSignedResult},
    {kMy, kDate, kWithDate | kDate, kUB, 0, kUnsignedResult},
    {kMy, kWithDate, kDate, kUB, 0, kUnsignedResult},
    {kMy, kTime, kTs, kUB, 0, kUnsignedResult},
    {kMy, kTs, kTime, kUB, 0, kUnsignedResult},
};

constexpr Plan kPlan = makePlan(kRules);
static_assert(!kPlan.twice, "a bitwise cell is placed twice");
static_assert(kPlan.count[COMPAT_MODE_ZORVEL] == 258 && kPlan.count[COMPAT_MODE_MYSQL] == 297,
              "the bitwise operators have 258 native and 297 second-dialect cells");

constexpr CodUint64 kBit63 = 1ull << 63;
constexpr CodDouble kTwo63 = 9223372036854775808.0;

// Truncated to 64 bits taken as unsigned: 2^63 and above keep bit 63, a negative value its two's
// complement; NaN and below -2^63 give bit 63 alone, 2^64 and above 0.
inline CodUint64 unsignedPattern(CodDouble v)
{
    if (v >= kTwo63) {
        v -= kTwo63;
        return v >= kTwo63 ? 0 : static_cast<CodUint64>(v) | kBit63;
    }
    if (std::isnan(v) || v < -kTwo63) {
        return kBit63;
    }
    return static_cast<CodUint64>(static_cast<CodInt64>(v));
}

// Truncated to a signed 64-bit value; NaN and values outside it give bit 63 alone.
inline CodUint64 signedPattern(CodDouble v)
{
    if (std::isnan(v) || v >= kTwo63 || v < -kTwo63) {
        return kBit63;
    }
    return static_cast<CodUint64>(static_cast<CodInt64>(v));
}

__attribute__((noinline, cold)) CodResult blankText()
{
    COD_RAISE(ERR_CMM_INVALID_NUMBER, "invalid string '%s', reason: %s", "", "invalid binary string");
    return -1;
}

inline CodResult truncated(const CodNumber* n, CodUint64* out)
{
    CodInt64 v;
    if (codNumberToInt64Truncate(n, &v) != 0) {
        return passOn();
    }
    *out = static_cast<CodUint64>(v);
    return 0;
}

// Trimmed on a copy of the descriptor, so the operand keeps its text on every path.
inline CodResult textForm(const Variant* v, CodUint16 charset, CodUint64* out)
{
    CodText t = varcmp::textOf(v);
    codTextTrim(&t, charset);
    if (t.len == 0) {
        return blankText();
    }
    CodNumber n;
    if (codNumberFromText(&t, nullptr, nullptr, &n, charset) != 0) {
        return passOn();
    }
    return truncated(&n, out);
}

// The 64-bit form of an operand of type T beside a partner of type P.
template <unsigned Op, unsigned T, unsigned P>
inline CodResult formOf(const VariantEnv* env, const Variant* v, CodUint64* out)
{
    if constexpr (isSigned(T)) {
        *out = static_cast<CodUint64>(signedOf<T>(v));
    } else if constexpr (isUnsigned(T)) {
        *out = unsignedOf<T>(v);
    } else if constexpr (T == DTYPE_BIT) {
        *out = varcmp::bitsOf(v);
    } else if constexpr (isNum(T)) {
        if constexpr (P == DTYPE_DATE) {
            CodInt64 x;
            if (codNumberToInt64(&v->vNumber, &x) != 0) {
                return passOn();
            }
            *out = static_cast<CodUint64>(x);
            return 0;
        } else {
            return truncated(&v->vNumber, out);
        }
    } else if constexpr (T == DTYPE_FLOAT || T == DTYPE_DOUBLE) {
        if constexpr (isUnsigned(P)) {
            *out = unsignedPattern(T == DTYPE_FLOAT ? static_cast<CodDouble>(roundf(v->vFloat)) : round(v->vDouble));
        } else if constexpr (P == DTYPE_SHORTTIME || (P == DTYPE_DATE && Op == kXor && T == DTYPE_FLOAT)) {
            *out = signedPattern(T == DTYPE_FLOAT ? v->vFloat : v->vDouble);
        } else {
            *out = unsignedPattern(T == DTYPE_FLOAT ? v->vFloat : v->vDouble);
        }
    } else if constexpr (T == DTYPE_SHORTTIME) {
        *out = static_cast<CodUint64>(static_cast<CodInt64>(convShortTimeInt32(v->vShortTime.stamp)));
    } else if constexpr (T == DTYPE_TIMESTAMP) {
        if constexpr (isUnsigned(P)) {
            *out = convMyTimestampToUint64(v->vTimestamp.stamp);
        } else {
            *out = static_cast<CodUint64>(convMyTimestampToInt64(v->vTimestamp.stamp));
        }
    } else if constexpr (T == DTYPE_DATE) {
        *out = static_cast<CodUint64>(static_cast<CodInt64>(convMyDateToInt(v->vDate)));
    } else if constexpr (isText(T)) {
        return textForm(v, charsetOf(env, T), out);
    } else if constexpr (T == DTYPE_CLOB || T == DTYPE_BLOB) {
        StackMark mark(env);
        Variant n;
        if (convertTo(env, v, &n, DTYPE_NUMBER) != 0) {
            return -1;
        }
        return truncated(&n.vNumber, out);
    } else {
        static_assert(T == DTYPE_UNKNOWN, "no 64-bit form");
    }
    return 0;
}

template <unsigned Op>
constexpr CodUint64 apply(CodUint64 x, CodUint64 y)
{
    return Op == kAnd ? (x & y) : Op == kOr ? (x | y) : (x ^ y);
}

// A BIT value may be longer than the 8 bytes of the result: the bytes past the eighth are
// combined too, and any that is not zero leaves a value BIGINT cannot hold.
template <unsigned Op>
CodResult highBytesFit(const CodBytes& a, const CodBytes& c)
{
    CodUint32 end = Op == kAnd ? std::min(a.size, c.size) : std::max(a.size, c.size);
    for (CodUint32 i = 8; i < end; i++) {
        CodUint8 x = i < a.size ? a.data[i] : 0;
        CodUint8 y = i < c.size ? c.data[i] : 0;
        if (static_cast<CodUint8>(apply<Op>(x, y)) != 0) {
            COD_RAISE(ERR_CMM_NUMERIC_TOO_LARGE, "value is larger than %s allowed", "BIGINT");
            return passOn();
        }
    }
    return 0;
}

// BIT with BIT byte by byte: the right operand copied into a work-stack scratch of 8 bytes.
template <unsigned Op>
CodResult bitsBits(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res)
{
    // the descriptors copied field by field: the value area is only 4-aligned
    const CodBytes x{a->vBits.data, a->vBits.size, 0};
    const CodBytes y{c->vBits.data, c->vBits.size, 0};
    CodUint8 own[8];
    CodUint8* scratch = own;
    if (env->stack != nullptr) {
        CodPointer block;
        if (codStackPush(env->stack, 8, &block) != 0) {
            return passOn();
        }
        codStackPop(env->stack); // released at once; the bytes stay readable until the next push
        scratch = static_cast<CodUint8*>(block);
    }
    if (highBytesFit<Op>(x, y) != 0) {
        return -1;
    }
    CodBytes right{};
    right.data = scratch;
    right.size = y.size < 8 ? y.size : 8;
    if (right.size != 0) {
        std::memcpy(scratch, y.data, right.size);
    }
    CodBytes left = x;
    left.size = left.size < 8 ? left.size : 8;
    if constexpr (Op == kAnd) {
        codBytesAnd(&right, &left);
    } else if constexpr (Op == kOr) {
        codBytesOr(&right, &left);
    } else {
        codBytesXor(&right, &left);
    }
    CodUint64 bits;
    codBytesToInteger(&right, &bits);
    res->vInt64 = static_cast<CodInt64>(bits);
    res->type = DTYPE_BIGINT;
    return 0;
}

template <unsigned Op, unsigned K, unsigned L, unsigned R>
struct BitExec {
    static CodResult run(VariantEnv* env, Variant* a, Variant* c, Variant* res)
    {
        if constexpr (K == kBits) {
            return bitsBits<Op>(env, a, c, res);
        } else {
            CodUint64 x = 0;
            CodUint64 y = 0;
            if (formOf<Op, L, R>(env, a, &x) != 0 || formOf<Op, R, L>(env, c, &y) != 0) {
                return -1;
            }
            res->vUint64 = apply<Op>(x, y);
            res->type = K == kSignedResult ? DTYPE_BIGINT : DTYPE_UBIGINT;
            return 0;
        }
    }
};

template <unsigned K, unsigned L, unsigned R>
struct AndExec : BitExec<kAnd, K, L, R> {};
template <unsigned K, unsigned L, unsigned R>
struct OrExec : BitExec<kOr, K, L, R> {};
template <unsigned K, unsigned L, unsigned R>
struct XorExec : BitExec<kXor, K, L, R> {};

// An UNKNOWN side is BIGINT; promoteNumber plays no part.
CodResult bitDataType(VarOperTable* table, const CodChar* word, const VariantEnv* env, DataType l, DataType r,
                      DataType* out)
{
    if (l == DTYPE_UNKNOWN || r == DTYPE_UNKNOWN) {
        *out = DTYPE_BIGINT;
        return 0;
    }
    return varOperGetDataType(table, word, COD_FALSE, env, l, r, out);
}

}  // namespace

VAROP_TABLE(gAndOpers, kPlan, AndExec)
VAROP_TABLE(gOrOpers, kPlan, OrExec)
VAROP_TABLE(gXorOpers, kPlan, XorExec)

#define VAROP_BIT_PROCS(Op, table, word)                                                                \
    CodResult var##Op(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult)                     \
    {                                                                                                   \
        return varop::evalCell(&table, word, vEnv, v1, v2, vResult);                                    \
    }                                                                                                   \
    CodPointer varGet##Op##Oper(CompatMode compatMode, DataType lType, DataType rType)                  \
    {                                                                                                   \
        return varop::varOperGetCell(&table, compatMode, lType, rType);                                 \
    }                                                                                                   \
    CodResult varGet##Op##DataType(VariantEnv* vEnv, DataType lType, DataType rType, DataType* retType) \
    {                                                                                                   \
        return bitDataType(&table, word, vEnv, lType, rType, retType);                                  \
    }                                                                                                   \
    VAROP_DESC_PROCS(Op, table, word, COD_FALSE)

VAROP_BIT_PROCS(And, gAndOpers, VAR_OPER_WORD_AND)
VAROP_BIT_PROCS(Or, gOrOpers, VAR_OPER_WORD_OR)
VAROP_BIT_PROCS(Xor, gXorOpers, VAR_OPER_WORD_XOR)
