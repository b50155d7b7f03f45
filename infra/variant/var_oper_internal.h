/*
 * var_oper_internal.h
 *    What the operator files share: the compile-time plan of a [dialect][left][right] table from a
 *    compact list of rules, and the operand and result conventions of the arithmetic.
 *
 * A rule places one cell kind with its result types on every pair of a left and a right set of
 * type ids in the dialects it names. The plan refuses (at compile time) a pair placed twice; the
 * operator files assert the number of cells of each dialect. Each cell's procedure is a template
 * on the kind and the two type ids, so operands are read by their fixed types without a switch.
 */
#ifndef VAR_OPER_INTERNAL_H
#define VAR_OPER_INTERNAL_H

#include <cmath>
#include <cstring>

#include "error/oxi_error_base.h"
#include "number/oxi_number.h"
#include "string/oxi_bytes.h"
#include "string/oxi_collation.h"
#include "utils/oxi_date.h"
#include "utils/oxi_date_calc.h"
#include "utils/oxi_interval.h"
#include "variant/var_compare_internal.h"
#include "variant/var_conv_datetime.h"
#include "variant/var_convert.h"
#include "variant/var_oper.h"
#include "variant/var_type_bits_internal.h"

namespace varop {

// ---- the procedures every operator shares (var_oper.cpp) ----

// usePromote: the operator's deduction takes resultType2 under promoteNumber (addition,
// subtraction, multiplication, modulo).

// The cell, or null when the pair has none or an id is above 40.
CodPointer varOperGetCell(VarOperTable* table, CompatMode compatMode, DataType lType, DataType rType);
// 0 for an UNKNOWN operand; error 7 without a cell.
CodResult varOperGetDataType(VarOperTable* table, const CodChar* word, CodBool usePromote, const VariantEnv* vEnv,
                             DataType lType, DataType rType, DataType* retType);
// Error 5258 for an id above 40, 7 without a cell; writes only retType->type.
CodResult varOperConcludeTypeDesc(VarOperTable* table, const CodChar* word, CodBool usePromote, const VariantEnv* vEnv,
                                  const TypeDesc* lType, const TypeDesc* rType, TypeDesc* retType);
// The lowest partner id whose cell's resultType is target (any cell when target is 0); 0 when
// none. srcType 0 gives target, or VARCHAR when target is 0 too.
void varOperRededuceDataType(VarOperTable* table, const VariantEnv* vEnv, DataType srcType, CodBool isleftType,
                             DataType target, DataType* retType);
// Records error 7 for the pair (type names of the catalogue); always -1.
CodResult varOperNoMethod(const CodChar* word, CodUint32 lType, CodUint32 rType);

// ---- the plan of a table ----

using vartype::bit;
using vartype::kIntegers;
using vartype::kSigned;
using vartype::kTexts;
using vartype::kUnsigned;

constexpr CodUint64 kNums = bit(DTYPE_NUMBER) | bit(DTYPE_NUMERIC_FLOAT);
constexpr CodUint64 kStr = bit(DTYPE_CHAR) | bit(DTYPE_VARCHAR);
constexpr CodUint64 kNStr = bit(DTYPE_NCHAR) | bit(DTYPE_NVARCHAR);
constexpr CodUint64 kStamps = bit(DTYPE_TIMESTAMP) | bit(DTYPE_TIMESTAMP_LTZ) | bit(DTYPE_TIMESTAMP_TZ);
constexpr CodUint64 kDates = bit(DTYPE_DATE) | kStamps;
constexpr CodUint64 kLobs = bit(DTYPE_CLOB) | bit(DTYPE_BLOB);

constexpr unsigned kNative = 1;
constexpr unsigned kMy = 2;
constexpr unsigned kBoth = 3;

// Shorthands of the rule lists.
constexpr CodUint8 ty(DataType t)
{
    return static_cast<CodUint8>(t);
}

constexpr CodUint64 b(DataType t)
{
    return bit(t);
}

constexpr CodUint8 kB = ty(DTYPE_BIGINT);
constexpr CodUint8 kN = ty(DTYPE_NUMBER);
constexpr CodUint8 kF = ty(DTYPE_FLOAT);
constexpr CodUint8 kD = ty(DTYPE_DOUBLE);
constexpr CodUint8 kDT = ty(DTYPE_DATE);
constexpr CodUint8 kUI = ty(DTYPE_UINTEGER);
constexpr CodUint8 kUB = ty(DTYPE_UBIGINT);
constexpr CodUint64 kT8 = b(DTYPE_TINYINT);
constexpr CodUint64 kT16 = b(DTYPE_SMALLINT);
constexpr CodUint64 kT32 = b(DTYPE_INTEGER);
constexpr CodUint64 kT64 = b(DTYPE_BIGINT);
constexpr CodUint64 kU16 = b(DTYPE_UTINYINT) | b(DTYPE_USMALLINT);
constexpr CodUint64 kU64 = b(DTYPE_UINTEGER) | b(DTYPE_UBIGINT);
constexpr CodUint64 kFlt = b(DTYPE_FLOAT);
constexpr CodUint64 kDbl = b(DTYPE_DOUBLE);
constexpr CodUint64 kNum = b(DTYPE_NUMBER);
constexpr CodUint64 kNumF = b(DTYPE_NUMERIC_FLOAT);
constexpr CodUint64 kDate = b(DTYPE_DATE);
constexpr CodUint64 kTime = b(DTYPE_SHORTTIME);
constexpr CodUint64 kTs = b(DTYPE_TIMESTAMP);
constexpr CodUint64 kZoned = b(DTYPE_TIMESTAMP_LTZ) | b(DTYPE_TIMESTAMP_TZ);
constexpr CodUint64 kYM = b(DTYPE_YM_INTERVAL);
constexpr CodUint64 kDS = b(DTYPE_DS_INTERVAL);
constexpr CodUint64 kRaw = b(DTYPE_RAW);
constexpr CodUint64 kBit = b(DTYPE_BIT);

struct Rule {
    unsigned modes;
    CodUint64 left;
    CodUint64 right;
    CodUint8 result;
    CodUint8 result2;
    CodUint8 kind;
};

struct PlanCell {
    bool present;
    CodUint8 result;
    CodUint8 result2;
    CodUint8 kind;
};

struct Plan {
    PlanCell cells[__COMPAT_MODE_COUNT__][__DTYPE_COUNT__][__DTYPE_COUNT__];
    unsigned count[__COMPAT_MODE_COUNT__];
    bool twice;
};

constexpr void place(Plan& plan, const Rule& rule)
{
    for (unsigned m = 0; m < __COMPAT_MODE_COUNT__; m++) {
        if ((rule.modes & (1u << m)) == 0) {
            continue;
        }
        // Bits first: clang bounds the steps of a constant evaluation.
        for (unsigned l = 0; l < __DTYPE_COUNT__; l++) {
            if ((rule.left & bit(l)) == 0) {
                continue;
            }
            for (unsigned r = 0; r < __DTYPE_COUNT__; r++) {
                if ((rule.right & bit(r)) == 0) {
                    continue;
                }
                PlanCell& c = plan.cells[m][l][r];
                plan.twice = plan.twice || c.present;
                c = PlanCell{true, rule.result, rule.result2, rule.kind};
                plan.count[m]++;
            }
        }
    }
}

template <unsigned N>
constexpr Plan makePlan(const Rule (&rules)[N])
{
    Plan plan{};
    for (const Rule& rule : rules) {
        place(plan, rule);
    }
    return plan;
}

// The integer pairs of addition, subtraction and multiplication: signed results wide enough
// (TINYINT with TINYINT is SMALLINT, up to SMALLINT INTEGER, with INTEGER BIGINT), BIGINT with a
// BIGINT side (NUMBER under promoteNumber), UINTEGER or UBIGINT with an unsigned side.
constexpr unsigned kWidenedIntegerRules = 13;

template <unsigned N>
constexpr Plan makePlanWithWidenedIntegers(CodUint8 kind, const Rule (&rules)[N])
{
    const Rule integers[kWidenedIntegerRules] = {
        {kBoth, kT8, kT8, ty(DTYPE_SMALLINT), 0, kind},
        {kBoth, kT8 | kT16, kT16, ty(DTYPE_INTEGER), 0, kind},
        {kBoth, kT16, kT8, ty(DTYPE_INTEGER), 0, kind},
        {kBoth, kT8 | kT16 | kT32, kT32, kB, 0, kind},
        {kBoth, kT32, kT8 | kT16, kB, 0, kind},
        {kBoth, kSigned, kT64, kB, kN, kind},
        {kBoth, kT64, kT8 | kT16 | kT32, kB, kN, kind},
        {kBoth, kT8 | kT16 | kU16, kU16, kUI, 0, kind},
        {kBoth, kU16, kT8 | kT16, kUI, 0, kind},
        {kBoth, kIntegers, kU64, kUB, 0, kind},
        {kBoth, kU64, kSigned | kU16, kUB, 0, kind},
        {kBoth, kT32 | kT64, kU16, kUB, 0, kind},
        {kBoth, kU16, kT32 | kT64, kUB, 0, kind},
    };
    Plan plan = makePlan(rules);
    for (const Rule& rule : integers) {
        place(plan, rule);
    }
    return plan;
}

template <const Plan& P, template <unsigned, unsigned, unsigned> class E, unsigned M, unsigned L, unsigned R>
struct CellRecord {
    static constexpr PlanCell kCell = P.cells[M][L][R];
    static constexpr VariantOperator kOper{static_cast<DataType>(kCell.result), static_cast<DataType>(kCell.result2),
                                           &E<kCell.kind, L, R>::run};
};

// The type whose cell serves a type's slots too: one cell for CHAR and VARCHAR, NCHAR and
// NVARCHAR, NUMBER and NUMERIC_FLOAT, CLOB and BLOB (the procedures read these pairs alike).
constexpr unsigned servingType(unsigned t)
{
    return t == DTYPE_VARCHAR         ? unsigned{DTYPE_CHAR}
           : t == DTYPE_NVARCHAR      ? unsigned{DTYPE_NCHAR}
           : t == DTYPE_NUMERIC_FLOAT ? unsigned{DTYPE_NUMBER}
           : t == DTYPE_BLOB          ? unsigned{DTYPE_CLOB}
                                      : t;
}

constexpr bool sameCell(const PlanCell& a, const PlanCell& b)
{
    return a.present && b.present && a.result == b.result && a.result2 == b.result2 && a.kind == b.kind;
}

// The slot whose record a slot points to: the serving types' slot when that holds the same cell,
// and the native slot when the second dialect evaluates the pair as the native one does.
template <const Plan& P, unsigned M, unsigned L, unsigned R>
struct Home {
    static constexpr const PlanCell& kCell = P.cells[M][L][R];
    static constexpr unsigned kL = sameCell(P.cells[M][servingType(L)][R], kCell) ? servingType(L) : L;
    static constexpr unsigned kR = sameCell(P.cells[M][kL][servingType(R)], kCell) ? servingType(R) : R;
    static constexpr unsigned kM = sameCell(P.cells[0][kL][kR], kCell) ? 0 : M;
};

// The slots of an operator table, for VAR_TABLE_MODE.
template <const Plan& P, template <unsigned, unsigned, unsigned> class E>
struct Slots {
    template <unsigned M, unsigned L, unsigned R>
    static constexpr const VariantOperator* at()
    {
        if constexpr (P.cells[M][L][R].present) {
            using H = Home<P, M, L, R>;
            return &CellRecord<P, E, H::kM, H::kL, H::kR>::kOper;
        } else {
            return nullptr;
        }
    }
};

// ---- the entry ----

// The NULL rule, then the cell of the env's dialect; inlined into each operator's entry so that
// dispatch is the two lookups and one indirect call.
inline CodResult evalCell(VarOperTable* table, const CodChar* word, VariantEnv* vEnv, Variant* v1, Variant* v2,
                          Variant* vResult)
{
    if (v1->isNull || v2->isNull) {
        const CodUint8 type = v1->type;
        vResult->vInt64 = 0;
        vResult->ctrl = 0;
        vResult->type = type;
        vResult->isNull = COD_TRUE;
        return 0;
    }
    vResult->isNull = COD_FALSE;
    const unsigned l = v1->type;
    const unsigned r = v2->type;
    const unsigned m = vEnv->compatMode;
    if (COD_LIKELY(l < __DTYPE_COUNT__ && r < __DTYPE_COUNT__ && m < __COMPAT_MODE_COUNT__)) {
        const VariantOperator* cell = (*table)[m][l][r];
        if (COD_LIKELY(cell != nullptr)) {
            return cell->exec(vEnv, v1, v2, vResult);
        }
    }
    return varOperNoMethod(word, l, r);
}

// ---- operand conventions ----

constexpr bool isSigned(unsigned t)
{
    return t >= DTYPE_TINYINT && t <= DTYPE_BIGINT;
}
constexpr bool isUnsigned(unsigned t)
{
    return t >= DTYPE_UTINYINT && t <= DTYPE_UBIGINT;
}
constexpr bool isInt(unsigned t)
{
    return isSigned(t) || isUnsigned(t);
}
constexpr bool isNum(unsigned t)
{
    return t == DTYPE_NUMBER || t == DTYPE_NUMERIC_FLOAT;
}
constexpr bool isText(unsigned t)
{
    return (kTexts & bit(t)) != 0;
}
constexpr bool isStamp(unsigned t)
{
    return (kStamps & bit(t)) != 0;
}

template <unsigned T>
inline CodInt64 signedOf(const Variant* v)
{
    static_assert(isSigned(T));
    if constexpr (T == DTYPE_TINYINT) {
        return v->vInt8;
    } else if constexpr (T == DTYPE_SMALLINT) {
        return v->vInt16;
    } else if constexpr (T == DTYPE_INTEGER) {
        return v->vInt32;
    } else {
        return v->vInt64;
    }
}

template <unsigned T>
inline CodUint64 unsignedOf(const Variant* v)
{
    static_assert(isUnsigned(T));
    if constexpr (T == DTYPE_UTINYINT) {
        return v->vUint8;
    } else if constexpr (T == DTYPE_USMALLINT) {
        return v->vUint16;
    } else if constexpr (T == DTYPE_UINTEGER) {
        return v->vUint32;
    } else {
        return v->vUint64;
    }
}

inline CodUint16 charsetOf(const VariantEnv* env, unsigned t)
{
    return (kNStr & bit(t)) != 0 ? env->nCharset : env->charset;
}

// Bytes of RAW read as text of the environment's character set.
inline CodText rawText(const Variant* v)
{
    CodText t{};
    t.str = reinterpret_cast<CodChar*>(v->vBytes.data);
    t.len = v->vBytes.size;
    return t;
}

inline CodResult passOn()
{
    guardErrorCode();
    return -1;
}

// The value area is only 4-aligned (Variant is packed to 4): a text or byte descriptor in it is
// copied field by field (varcmp::textOf, varcmp::bitsOf) before the services read it.

// A text that is not a number is blamed on the right operand whichever side it stood on.
inline CodResult textNumber(const VariantEnv* env, const Variant* v, CodNumber* n)
{
    const CodText t = varcmp::textOf(v);
    if (codNumberFromText(&t, nullptr, nullptr, n, charsetOf(env, v->type)) != 0) {
        codSetOperTag(OPER_ERROR_RIGHT);
        return passOn();
    }
    return 0;
}

// The exact decimal of an operand: integers, numbers, texts, a time of day as hhmmss.ffffff, and
// the second dialect's images of DATE (yyyymmdd) and TIMESTAMP (yyyymmddhhmiss.ffffff).
template <unsigned T>
inline CodResult decimalOf(const VariantEnv* env, const Variant* v, CodNumber* n)
{
    if constexpr (isSigned(T)) {
        codNumberFromInt64(n, signedOf<T>(v));
    } else if constexpr (isUnsigned(T)) {
        codNumberFromUint64(n, unsignedOf<T>(v));
    } else if constexpr (isNum(T)) {
        *n = v->vNumber;
    } else if constexpr (isText(T)) {
        return textNumber(env, v, n);
    } else if constexpr (T == DTYPE_SHORTTIME) {
        return convShortTimeNumber(v->vShortTime.stamp, n) != 0 ? passOn() : 0;
    } else if constexpr (T == DTYPE_DATE) {
        codNumberFromInt32(n, convMyDateToInt(v->vDate));
    } else if constexpr (T == DTYPE_TIMESTAMP) {
        return convMyTimestampToNumber(v->vTimestamp.stamp, n) != 0 ? passOn() : 0;
    } else if constexpr (T == DTYPE_BIT) {
        // The first byte is the least significant; a set top bit of eight bytes is negative.
        codNumberFromInt64(n, static_cast<CodInt64>(varcmp::bitsOf(v)));
    } else {
        static_assert(T == DTYPE_UNKNOWN, "no decimal form");
    }
    return 0;
}

// decimalOf without a copy for the number types: out points at the operand's own number or at tmp.
template <unsigned T>
inline CodResult decimalRef(const VariantEnv* env, const Variant* v, CodNumber* tmp, const CodNumber** out)
{
    if constexpr (isNum(T)) {
        *out = &v->vNumber;
        return 0;
    } else {
        *out = tmp;
        return decimalOf<T>(env, v, tmp);
    }
}

// The double of an operand (texts and RAW parsed, the date-time images as above).
template <unsigned T>
inline CodResult doubleOf(const VariantEnv* env, const Variant* v, CodDouble* d)
{
    if constexpr (isSigned(T)) {
        *d = static_cast<CodDouble>(signedOf<T>(v));
    } else if constexpr (isUnsigned(T)) {
        *d = static_cast<CodDouble>(unsignedOf<T>(v));
    } else if constexpr (T == DTYPE_FLOAT) {
        *d = v->vFloat;
    } else if constexpr (T == DTYPE_DOUBLE) {
        *d = v->vDouble;
    } else if constexpr (isNum(T)) {
        return codNumberToDouble(&v->vNumber, d) != 0 ? passOn() : 0;
    } else if constexpr (isText(T)) {
        const CodText t = varcmp::textOf(v);
        return codDoubleFromText(&t, d, charsetOf(env, T)) != 0 ? passOn() : 0;
    } else if constexpr (T == DTYPE_RAW) {
        const CodText t = rawText(v);
        return codDoubleFromText(&t, d, env->charset) != 0 ? passOn() : 0;
    } else if constexpr (T == DTYPE_SHORTTIME) {
        return convShortTimeDouble(v->vShortTime.stamp, d) != 0 ? passOn() : 0;
    } else if constexpr (T == DTYPE_DATE) {
        *d = convMyDateToInt(v->vDate);
    } else if constexpr (T == DTYPE_TIMESTAMP) {
        *d = convMyTimestampToDouble(v->vTimestamp.stamp);
    } else {
        static_assert(T == DTYPE_UNKNOWN, "no double form");
    }
    return 0;
}

template <unsigned T>
inline CodResult floatOf(const VariantEnv* env, const Variant* v, CodFloat* f)
{
    if constexpr (isSigned(T)) {
        *f = static_cast<CodFloat>(signedOf<T>(v));
    } else if constexpr (isUnsigned(T)) {
        *f = static_cast<CodFloat>(unsignedOf<T>(v));
    } else if constexpr (T == DTYPE_FLOAT) {
        *f = v->vFloat;
    } else if constexpr (isNum(T)) {
        return codNumberToFloat(&v->vNumber, f) != 0 ? passOn() : 0;
    } else if constexpr (isText(T)) {
        const CodText t = varcmp::textOf(v);
        return codFloatFromText(&t, f, charsetOf(env, T)) != 0 ? passOn() : 0;
    } else {
        static_assert(T == DTYPE_UNKNOWN, "no float form");
    }
    return 0;
}

// The factor or divisor of an interval as a decimal; FLOAT and DOUBLE by their decimal images.
template <unsigned T>
inline CodResult factorOf(const VariantEnv* env, const Variant* v, CodNumber* n)
{
    if constexpr (T == DTYPE_FLOAT) {
        return codNumberFromFloat(n, v->vFloat) != 0 ? passOn() : 0;
    } else if constexpr (T == DTYPE_DOUBLE) {
        return codNumberFromDouble(n, v->vDouble) != 0 ? passOn() : 0;
    } else {
        return decimalOf<T>(env, v, n);
    }
}

// ---- results ----

inline void putNumber(Variant* r, const CodNumber& n)
{
    r->vNumber = n;
    r->type = DTYPE_NUMBER;
}

// A zero result is +0 and a NaN the canonical quiet NaN; infinities pass.
inline CodDouble cleanDouble(CodDouble d)
{
    if (d == 0) {
        return 0.0;
    }
    if (std::isnan(d)) {
        const CodUint64 bits = 0x7FF8000000000000ull;
        std::memcpy(&d, &bits, sizeof d);
    }
    return d;
}

inline CodFloat cleanFloat(CodFloat f)
{
    if (f == 0) {
        return 0.0f;
    }
    if (std::isnan(f)) {
        const CodUint32 bits = 0x7FC00000u;
        std::memcpy(&f, &bits, sizeof f);
    }
    return f;
}

inline void putDouble(Variant* r, CodDouble d)
{
    r->vDouble = d;
    r->type = DTYPE_DOUBLE;
}

inline void putFloat(Variant* r, CodFloat f)
{
    r->vFloat = f;
    r->type = DTYPE_FLOAT;
}

// ---- binary operations on one reading of both operands ----

// NUMBER result of a decimal operation (codNumberAdd, codNumberDiv, ...).
template <unsigned L, unsigned R>
inline CodResult decimalOp(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res,
                           CodResult (*op)(const CodNumber*, const CodNumber*, CodNumber*))
{
    CodNumber tx;
    CodNumber ty;
    const CodNumber* x;
    const CodNumber* y;
    if (decimalRef<L>(env, a, &tx, &x) != 0 || decimalRef<R>(env, c, &ty, &y) != 0) {
        return -1;
    }
    if (op(x, y, &res->vNumber) != 0) {
        return passOn();
    }
    res->type = DTYPE_NUMBER;
    return 0;
}

// DOUBLE or FLOAT (V) result of f on both operands read as V.
template <typename V, unsigned L, unsigned R, typename F>
inline CodResult floatingOp(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res, F f)
{
    V x;
    V y;
    if constexpr (sizeof(V) == sizeof(CodDouble)) {
        if (doubleOf<L>(env, a, &x) != 0 || doubleOf<R>(env, c, &y) != 0) {
            return -1;
        }
        putDouble(res, f(x, y));
    } else {
        if (floatOf<L>(env, a, &x) != 0 || floatOf<R>(env, c, &y) != 0) {
            return -1;
        }
        putFloat(res, f(x, y));
    }
    return 0;
}

// ---- dates ----

constexpr CodInt64 kDateOffset = 210866803200000000LL;

// A DATE holds whole seconds: the value is cut to the second counting from the day origin, so it
// is floored from the origin on and rounded towards the origin before it. The origin is a whole
// second, so the cut is the value less its floored remainder, moved up one second before the
// origin; 64-bit, where the cut of the value plus the origin would need 128 (a division call).
inline CodDate truncDate(CodDate v)
{
    constexpr CodInt64 kSecond = 1000000;
    CodInt64 rem = v % kSecond;
    rem += rem < 0 ? kSecond : 0;
    if (v < -kDateOffset && rem != 0) {
        return v + (kSecond - rem);
    }
    return v - rem;
}

// Keeps the work stack's level across a conversion that may push.
class StackMark {
public:
    explicit StackMark(const VariantEnv* env) : stack_(env->stack), saved_(stack_ != nullptr ? stack_->pushOffset : 0) {}
    ~StackMark()
    {
        if (stack_ != nullptr) {
            stack_->pushOffset = saved_;
        }
    }
    StackMark(const StackMark&) = delete;
    StackMark& operator=(const StackMark&) = delete;

private:
    CodStack* stack_;
    CodUint32 saved_;
};

// varConvert of an operand; its error passes on.
inline CodResult convertTo(const VariantEnv* env, const Variant* v, Variant* out, DataType type)
{
    return varConvert(env, v, out, type) != 0 ? passOn() : 0;
}

// ---- integers ----

constexpr unsigned bitsOf(unsigned t)
{
    return t == DTYPE_TINYINT || t == DTYPE_UTINYINT ? 8 : t == DTYPE_SMALLINT || t == DTYPE_USMALLINT ? 16
                                                       : t == DTYPE_INTEGER || t == DTYPE_UINTEGER   ? 32
                                                                                                      : 64;
}

__attribute__((noinline, cold)) inline CodResult numericOverflow()
{
    COD_RAISE(ERR_CMM_NUMERIC_OVERFLOW, "numeric overflow");
    return -1;
}

// An exact result into UINTEGER (narrow) or UBIGINT, error 12 outside the type's range.
inline CodResult putUnsigned(Variant* res, __int128 v, bool narrow)
{
    if (narrow) {
        if (v < 0 || v > 0xFFFFFFFF) {
            return numericOverflow();
        }
        res->vUint32 = static_cast<CodUint32>(v);
        res->type = DTYPE_UINTEGER;
        return 0;
    }
    if (v < 0 || v > static_cast<__int128>(~0ull)) {
        return numericOverflow();
    }
    res->vUint64 = static_cast<CodUint64>(v);
    res->type = DTYPE_UBIGINT;
    return 0;
}

template <unsigned T>
inline __int128 wideOf(const Variant* v)
{
    if constexpr (isSigned(T)) {
        return signedOf<T>(v);
    } else {
        return unsignedOf<T>(v);
    }
}

// A signed result with a BIGINT side: 64-bit wrap (wrapped), or op on both as NUMBER under
// promoteNumber.
inline CodResult putBigInt(const VariantEnv* env, CodInt64 x, CodInt64 y, CodInt64 wrapped, Variant* res,
                           CodResult (*op)(const CodNumber*, const CodNumber*, CodNumber*))
{
    if (env->promoteNumber) {
        CodNumber a;
        CodNumber c;
        codNumberFromInt64(&a, x);
        codNumberFromInt64(&c, y);
        if (op(&a, &c, &res->vNumber) != 0) {
            return passOn();
        }
        res->type = DTYPE_NUMBER;
        return 0;
    }
    res->vInt64 = wrapped;
    res->type = DTYPE_BIGINT;
    return 0;
}

// Two's complement without the traps of signed overflow.
inline CodInt64 wrapAdd(CodInt64 x, CodInt64 y)
{
    return static_cast<CodInt64>(static_cast<CodUint64>(x) + static_cast<CodUint64>(y));
}

inline CodInt64 wrapSub(CodInt64 x, CodInt64 y)
{
    return static_cast<CodInt64>(static_cast<CodUint64>(x) - static_cast<CodUint64>(y));
}

// ---- date-time arithmetic shared by the sum and the difference ----

constexpr CodInt64 kUsPerMinute = 60000000;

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

__attribute__((noinline, cold)) inline CodResult intervalOutOfRange()
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", "the interval is out of range");
    return -1;
}

__attribute__((noinline, cold)) inline CodResult dateOverflow()
{
    COD_RAISE(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");
    return -1;
}

inline CodResult rangeChecked(const VariantEnv* env, CodDate* d, CodInt64 us)
{
    return codDateAddDSInterval(d, us, env->enableZeroDate, env->enableZeroInDate) != 0 ? passOn() : 0;
}

// DATE moved by a number of days (shift is codDateIncrease or codDateDecrease).
template <unsigned O>
inline CodResult dateDays(const VariantEnv* env, const Variant* date, const Variant* other, Variant* res,
                          CodResult (*shift)(CodDate*, CodDouble, CodBool, CodBool))
{
    CodDouble days;
    if (daysOf<O>(env, other, &days) != 0) {
        return -1;
    }
    CodDate d = truncDate(date->vDate);
    if (shift(&d, days, env->enableZeroDate, env->enableZeroInDate) != 0) {
        return passOn();
    }
    res->vDate = d;
    res->type = DTYPE_DATE;
    return 0;
}

// A time stamp's wall clock moved by a number of days, a DATE of whole seconds.
template <unsigned O>
inline CodResult stampDays(const VariantEnv* env, const Variant* stamp, const Variant* other, Variant* res,
                           CodResult (*shift)(CodDate*, CodDouble, CodBool, CodBool))
{
    CodDouble days;
    if (daysOf<O>(env, other, &days) != 0) {
        return -1;
    }
    CodDate d = stamp->vTimestamp.stamp;
    if (shift(&d, days, env->enableZeroDate, env->enableZeroInDate) != 0) {
        return passOn();
    }
    res->vDate = truncDate(d);
    res->type = DTYPE_DATE;
    return 0;
}

// DATE and a time of day (us may be negative): a TIMESTAMP.
inline CodResult dateTime(const VariantEnv* env, const Variant* date, CodInt64 us, Variant* res)
{
    CodDate d = truncDate(date->vDate);
    if (rangeChecked(env, &d, us) != 0) {
        return -1;
    }
    res->vTimestamp.stamp = d;
    res->vTimestamp.precision = 6;
    res->type = DTYPE_TIMESTAMP;
    return 0;
}

// A TIMESTAMP left operand keeps its precision; the other TIMESTAMP and LTZ results get 6.
template <unsigned S, bool KeepPrecision>
inline CodResult stampTime(const VariantEnv* env, const Variant* stamp, CodInt64 us, Variant* res)
{
    Variant out = *stamp;
    if (rangeChecked(env, &out.vTimestamp.stamp, us) != 0) {
        return -1;
    }
    if constexpr (S != DTYPE_TIMESTAMP_TZ && !KeepPrecision) {
        out.vTimestamp.precision = 6;
    }
    res->vTimestampZone = out.vTimestampZone;
    res->type = S;
    return 0;
}

inline CodResult dateYM(const VariantEnv* env, const Variant* date, CodYMInterval months, Variant* res)
{
    CodDate d = truncDate(date->vDate);
    if (codDateAddYMInterval(&d, months, env->enableZeroDate, env->enableZeroInDate) != 0) {
        return passOn();
    }
    res->vDate = truncDate(d);
    res->type = DTYPE_DATE;
    return 0;
}

inline CodResult dateDS(const VariantEnv* env, const Variant* date, CodDSInterval us, Variant* res)
{
    CodDate d = truncDate(date->vDate);
    if (rangeChecked(env, &d, us) != 0) {
        return -1;
    }
    res->vDate = truncDate(d);
    res->type = DTYPE_DATE;
    return 0;
}

template <unsigned S>
inline CodResult stampYM(const VariantEnv* env, const Variant* stamp, CodYMInterval months, Variant* res)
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
    if (codDateAddYMInterval(&d, months, env->enableZeroDate, env->enableZeroInDate) != 0) {
        return passOn();
    }
    if constexpr (S == DTYPE_TIMESTAMP_TZ) {
        // the month shift was checked at the UTC instant; the wall clock moved back to the zone
        // can still leave the date range (UTC 9999-12-31 20:00 is 10000-01-01 04:00 at +08:00)
        d += bias;
        if (bias != 0 && rangeChecked(env, &d, 0) != 0) {
            return -1;
        }
    }
    res->vTimestampZone = out.vTimestampZone;
    res->type = S;
    return 0;
}

template <unsigned S>
inline CodResult stampDS(const VariantEnv* env, const Variant* stamp, CodDSInterval us, Variant* res)
{
    Variant out = *stamp;
    if constexpr (S == DTYPE_TIMESTAMP_LTZ) {
        out.vTimestamp.precision = 6;
    }
    if (rangeChecked(env, &out.vTimestamp.stamp, us) != 0) {
        return -1;
    }
    res->vTimestampZone = out.vTimestampZone;
    res->type = S;
    return 0;
}

// The sum wraps into one day.
inline CodResult timeDS(const Variant* time, CodDSInterval us, Variant* res)
{
    CodShortTime t = time->vShortTime.stamp;
    const CodUint8 precision = time->vShortTime.precision;
    (void)codShortTimeAddDSInterval(&t, us);
    res->vShortTime.stamp = t;
    res->vShortTime.precision = precision;
    res->type = DTYPE_SHORTTIME;
    return 0;
}

inline CodResult ymYM(CodYMInterval x, CodYMInterval y, Variant* res)
{
    CodYMInterval out;
    if (codAddYMInterval(x, y, &out) != 0) {
        return passOn();
    }
    res->vYMInterval = out;
    res->type = DTYPE_YM_INTERVAL;
    return 0;
}

inline CodResult dsDS(CodDSInterval x, CodDSInterval y, Variant* res)
{
    CodDSInterval out;
    if (codAddDSInterval(x, y, &out) != 0) {
        return passOn();
    }
    res->vDSInterval = out;
    res->type = DTYPE_DS_INTERVAL;
    return 0;
}

// ---- the second dialect's text and LOB operands beside a DATE, a TIMESTAMP or RAW ----

// A text or LOB (read as VARCHAR) converted to DOUBLE beside the DATE image; f(left, right).
template <unsigned O, bool DateLeft, typename F>
inline CodResult myTextDate(const VariantEnv* env, const Variant* date, const Variant* other, Variant* res, F f)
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
    const CodDouble image = convMyDateToInt(date->vDate);
    putDouble(res, DateLeft ? f(image, d.vDouble) : f(d.vDouble, image));
    return 0;
}

// yyyymmddhhmiss (fraction dropped) beside a parsed text; f(left, right).
template <bool StampLeft, typename F>
inline CodResult myTextStamp(const VariantEnv* env, const Variant* stamp, const Variant* text, Variant* res, F f)
{
    CodDouble x;
    if (doubleOf<DTYPE_VARCHAR>(env, text, &x) != 0) {
        return -1;
    }
    const CodDouble image = static_cast<CodDouble>(convMyTimestampToInt64(stamp->vTimestamp.stamp));
    putDouble(res, StampLeft ? f(image, x) : f(x, image));
    return 0;
}

// LOB beside RAW: read as VARCHAR when it is the left operand, as RAW when it is the right; both
// end as parsed texts; f(left, right).
template <bool LobLeft, typename F>
inline CodResult myLobRaw(const VariantEnv* env, const Variant* lob, const Variant* raw, Variant* res, F f)
{
    StackMark mark(env);
    Variant conv{};  // zeroed: the compiler cannot follow the in-line conversion's writes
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
    putDouble(res, LobLeft ? f(x, y) : f(y, x));
    return 0;
}

// The three pair groups above in either order of their operands; f(left, right).
template <unsigned L, unsigned R, typename F>
inline CodResult myTextPair(const VariantEnv* env, const Variant* a, const Variant* c, Variant* res, F f)
{
    if constexpr (L == DTYPE_DATE) {
        return myTextDate<R, true>(env, a, c, res, f);
    } else if constexpr (R == DTYPE_DATE) {
        return myTextDate<L, false>(env, c, a, res, f);
    } else if constexpr (L == DTYPE_TIMESTAMP) {
        return myTextStamp<true>(env, a, c, res, f);
    } else if constexpr (R == DTYPE_TIMESTAMP) {
        return myTextStamp<false>(env, c, a, res, f);
    } else if constexpr (L == DTYPE_RAW) {
        return myLobRaw<false>(env, c, a, res, f);
    } else {
        return myLobRaw<true>(env, a, c, res, f);
    }
}

}  // namespace varop

// An exported operator table of both dialects from its plan and its cells' procedures.
#define VAROP_TABLE(table, plan, exec)                                                                     \
    using table##Slots = varop::Slots<plan, exec>;                                                         \
    constinit const VariantOperator* const table[__COMPAT_MODE_COUNT__][__DTYPE_COUNT__][__DTYPE_COUNT__] = { \
        VAR_TABLE_MODE(table##Slots, 0),                                                                   \
        VAR_TABLE_MODE(table##Slots, 1),                                                                   \
    };

// An operator's entry, cell lookup and data type over its table (every operator has them).
#define VAROP_ENTRY_PROCS(Op, table, word, promote)                                                        \
    CodResult var##Op(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult)                        \
    {                                                                                                      \
        return varop::evalCell(&table, word, vEnv, v1, v2, vResult);                                       \
    }                                                                                                      \
    CodPointer varGet##Op##Oper(CompatMode compatMode, DataType lType, DataType rType)                     \
    {                                                                                                      \
        return varop::varOperGetCell(&table, compatMode, lType, rType);                                           \
    }                                                                                                      \
    CodResult varGet##Op##DataType(VariantEnv* vEnv, DataType lType, DataType rType, DataType* retType)    \
    {                                                                                                      \
        return varop::varOperGetDataType(&table, word, promote, vEnv, lType, rType, retType);                     \
    }

// Every procedure of an operator over its table.
#define VAROP_PROCS(Op, table, word, promote) \
    VAROP_ENTRY_PROCS(Op, table, word, promote) \
    VAROP_DESC_PROCS(Op, table, word, promote)

// The descriptor conclusion and the re-deduction of an operator that has them.
#define VAROP_DESC_PROCS(Op, table, word, promote)                                                          \
    CodResult varConclude##Op##TypeDesc(VariantEnv* vEnv, TypeDesc* lType, TypeDesc* rType, TypeDesc* retType) \
    {                                                                                                       \
        return varop::varOperConcludeTypeDesc(&table, word, promote, vEnv, lType, rType, retType);                 \
    }                                                                                                       \
    void varRededuce##Op##DataType(const VariantEnv* vEnv, DataType srcType, CodBool isleftType, DataType target, \
                                   DataType* retType)                                                       \
    {                                                                                                       \
        varop::varOperRededuceDataType(&table, vEnv, srcType, isleftType, target, retType);                        \
    }

// The exported procedure of one cell (var_oper_cells.h): the very procedure its table slot holds,
// behind the entry's clearing of the null flag.
#define VAROP_CELL_PROC(plan, exec, name, mode, lType, rType)                                               \
    CodResult name(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult)                           \
    {                                                                                                      \
        static_assert(plan.cells[mode][lType][rType].present, #name " names no cell");                    \
        vResult->isNull = COD_FALSE;                                                                       \
        return exec<plan.cells[mode][lType][rType].kind, lType, rType>::run(vEnv, v1, v2, vResult);        \
    }

#endif /* VAR_OPER_INTERNAL_H */
