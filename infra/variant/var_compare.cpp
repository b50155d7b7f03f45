/*
 * var_compare.cpp
 *    Three-way comparison of typed values: the table of ordering procedures, its entry points and
 *    ordering under an explicit collation.
 */
#include "variant/var_compare.h"

#include "string/oxi_string.h"
#include "variant/var_compare_internal.h"

namespace {

// Wraps compareCell in a type whose static run has the signature of CompareProc, so that it can be
// passed to Slots as a template argument.
template <unsigned M, unsigned L, unsigned R>
struct CompareCell {
    static CodResult run(const VariantEnv* env, const Variant* left, const Variant* right, CodInt32* cmpResult)
    {
        return varcmp::compareCell<M, L, R>(env, left, right, cmpResult);
    }
};

bool hasAnyCell(CompatMode mode, DataType known, bool knownIsLeft)
{
    for (unsigned x = 0; x < __DTYPE_COUNT__; x++) {
        // The known type stays on its side while the other side runs through every type id. The
        // side matters because each order of a pair has its own cell.
        if (knownIsLeft ? varcmp::isCell(mode, known, x) : varcmp::isCell(mode, x, known)) {
            return true;
        }
    }
    return false;
}

}  // namespace

using CompareSlots = varcmp::Slots<CompareProc, CompareCell>;

const CompareProc gCompProcs[__COMPAT_MODE_COUNT__][__DTYPE_COUNT__][__DTYPE_COUNT__] = {
    VAR_TABLE_MODE(CompareSlots, 0),
    VAR_TABLE_MODE(CompareSlots, 1),
};

CodResult varCompare(const VariantEnv* env, const Variant* v1, const Variant* v2, CodInt32* cmpResult)
{
    // NULLs are settled before the types are looked at, so types without a cell still compare when
    // either value is NULL, and no procedure is handed one from here.
    if (v1->isNull) {
        *cmpResult = v2->isNull ? 0 : 1;
        return 0;
    }
    if (v2->isNull) {
        *cmpResult = -1;
        return 0;
    }
    const unsigned l = v1->type;
    const unsigned r = v2->type;
    // An id out of range and an empty cell both fall through to the same type error below.
    if (l < __DTYPE_COUNT__ && r < __DTYPE_COUNT__) {
        const CompareProc proc = gCompProcs[env->compatMode][l][r];
        if (proc != nullptr) {
            return proc(env, v1, v2, cmpResult);
        }
    }
    return varcmp::typeCompError(getTypeName(static_cast<DataType>(l)), getTypeName(static_cast<DataType>(r)));
}

CompareProc varGetCompareProc(CompatMode compatMode, DataType left, DataType right)
{
    return gCompProcs[compatMode][left][right];
}

CodBool varIsTypeInComp(VariantEnv* env, DataType left, DataType right)
{
    if (left >= __DTYPE_COUNT__ || right >= __DTYPE_COUNT__) {
        return COD_FALSE;
    }
    const auto mode = static_cast<CompatMode>(env->compatMode);
    if (left == DTYPE_UNKNOWN && right == DTYPE_UNKNOWN) {
        return COD_TRUE;
    }
    if (left == DTYPE_UNKNOWN) {
        return hasAnyCell(mode, right, false) ? COD_TRUE : COD_FALSE;
    }
    if (right == DTYPE_UNKNOWN) {
        return hasAnyCell(mode, left, true) ? COD_TRUE : COD_FALSE;
    }
    return gCompProcs[mode][left][right] != nullptr ? COD_TRUE : COD_FALSE;
}

CodBool varIsComparable(VariantEnv* env, DataType left, DataType right)
{
    return varIsTypeInComp(env, left, right);
}

CodBool varSetDateTimeFmt(VariantEnv* varEnv, DataType left, DataType right, DataType* retType, CodText** fmt)
{
    *retType = DTYPE_DATE;
    struct Choice {
        DataType type;
        CodText* fmt;
    };
    // The order is a precedence, as the first match on either side wins: DATE against TIMESTAMP
    // gives TIMESTAMP with timestampFormat. The format handed out points into varEnv and is not a
    // copy.
    const Choice order[] = {
        {DTYPE_TIMESTAMP_TZ, &varEnv->timestampTzFormat},
        {DTYPE_TIMESTAMP_LTZ, &varEnv->timestampFormat},
        {DTYPE_TIMESTAMP, &varEnv->timestampFormat},
        {DTYPE_DATE, &varEnv->dateFormat},
    };
    for (const Choice& c : order) {
        if (left == c.type || right == c.type) {
            *retType = c.type;
            *fmt = c.fmt;
            return COD_TRUE;
        }
    }
    return COD_FALSE;
}

CodResult varCompareByCollation(const VariantEnv* env, const Variant* v1, const Variant* v2, CodUint16 varCollation,
                                CodBool useCollationFunc, CodInt32* cmpResult)
{
    if (!useCollationFunc) {
        return varCompare(env, v1, v2, cmpResult);
    }
    // The NULL order of varCompare is repeated because this path does not go through it: 0 for two
    // NULLs, 1 when only v1 is NULL, -1 when only v2 is.
    if (v1->isNull || v2->isNull) {
        *cmpResult = v1->isNull ? (v2->isNull ? 0 : 1) : -1;
        return 0;
    }
    const CodUint32 saved = codStackSave(env->stack);
    CodText ta;
    CodText tb;
    const CodCollation* collation = nullptr;
    if (varcmp::textsUnderCollation(env, v1, v2, varCollation, &ta, &tb, &collation) != 0) {
        return -1;
    }
    *cmpResult = collation->compare(&ta, &tb);
    // The stack is wound back only after the comparison, since the two texts may lie in blocks
    // pushed after the mark was taken.
    codStackRestore(env->stack, saved);
    return 0;
}
