/*
 * var_oper.cpp
 *    The procedures every operator table shares: error 7 and the type deduction over a table (the
 *    entry itself is inlined into each operator, var_oper_internal.h).
 */
#include "variant/var_oper.h"

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "variant/var_oper_internal.h"

namespace varop {

namespace {

// Callers pass enum values as unsigned, so a negative id turns into a large number and fails the
// same test as one that is too big. The check must come before the index; null then means either a
// bad id or a pair without a method, and callers treat both alike.
inline const VariantOperator* cellAt(VarOperTable* table, unsigned mode, unsigned l, unsigned r)
{
    if (l >= __DTYPE_COUNT__ || r >= __DTYPE_COUNT__ || mode >= __COMPAT_MODE_COUNT__) {
        return nullptr;
    }
    return (*table)[mode][l][r];
}

// The cell must not be null. The second type counts only when the caller asks for promotion, the
// env has promoteNumber set and the cell names one.
inline DataType resultOf(const VariantOperator* cell, CodBool usePromote, const VariantEnv* vEnv)
{
    if (usePromote && vEnv->promoteNumber && cell->resultType2 != DTYPE_UNKNOWN) {
        return cell->resultType2;
    }
    return cell->resultType;
}

}  // namespace

// The result is always -1, so a caller can record the error and return in one statement.
__attribute__((noinline, cold)) CodResult varOperNoMethod(const CodChar* word, CodUint32 lType, CodUint32 rType)
{
    COD_RAISE(ERR_CMM_NO_OPERATOR_METHOD, "no %s method for %s %s", word, getTypeName(static_cast<DataType>(lType)),
              getTypeName(static_cast<DataType>(rType)));
    return -1;
}

// The const is cast away only to fit CodPointer; the cell is still constant data and must not be
// written through the result.
CodPointer varOperGetCell(VarOperTable* table, CompatMode compatMode, DataType lType, DataType rType)
{
    return const_cast<VariantOperator*>(cellAt(table, compatMode, lType, rType));
}

CodResult varOperGetDataType(VarOperTable* table, const CodChar* word, CodBool usePromote, const VariantEnv* vEnv,
                             DataType lType, DataType rType, DataType* retType)
{
    // An operand whose type is not known yet is no error: the result stays unknown and the table
    // is not read.
    if (lType == DTYPE_UNKNOWN || rType == DTYPE_UNKNOWN) {
        *retType = DTYPE_UNKNOWN;
        return 0;
    }
    const VariantOperator* cell = cellAt(table, vEnv->compatMode, lType, rType);
    if (cell == nullptr) {
        return varOperNoMethod(word, lType, rType);
    }
    *retType = resultOf(cell, usePromote, vEnv);
    return 0;
}

CodResult varOperConcludeTypeDesc(VarOperTable* table, const CodChar* word, CodBool usePromote, const VariantEnv* vEnv,
                                  const TypeDesc* lType, const TypeDesc* rType, TypeDesc* retType)
{
    // Tested before the lookup, because cellAt would turn such an id into null and error 7 would
    // be raised instead. DTYPE_UNKNOWN has no shortcut here, unlike in varOperGetDataType.
    if (lType->type >= __DTYPE_COUNT__ || rType->type >= __DTYPE_COUNT__) {
        COD_RAISE(ERR_PL_INVALID_UDT_VALUE, "invalid user define type value %s", "in compare");
        return -1;
    }
    const VariantOperator* cell = cellAt(table, vEnv->compatMode, lType->type, rType->type);
    if (cell == nullptr) {
        return varOperNoMethod(word, lType->type, rType->type);
    }
    // Only the type is set; the other fields of the descriptor keep what the caller put there.
    retType->type = static_cast<CodUint8>(resultOf(cell, usePromote, vEnv));
    return 0;
}

// Given one operand and the wanted result, finds a type for the other operand. No match is not an
// error: retType is then DTYPE_UNKNOWN.
void varOperRededuceDataType(VarOperTable* table, const VariantEnv* vEnv, DataType srcType, CodBool isleftType,
                             DataType target, DataType* retType)
{
    *retType = DTYPE_UNKNOWN;
    if (srcType == DTYPE_UNKNOWN) {
        *retType = target == DTYPE_UNKNOWN ? DTYPE_VARCHAR : target;
        return;
    }
    if (srcType >= __DTYPE_COUNT__) {
        return;
    }
    // The lowest matching id wins, so the order of DataType decides the choice. Only resultType is
    // compared, never the type under promoteNumber.
    for (unsigned p = 0; p < __DTYPE_COUNT__; p++) {
        const VariantOperator* cell =
            isleftType ? cellAt(table, vEnv->compatMode, srcType, p) : cellAt(table, vEnv->compatMode, p, srcType);
        if (cell != nullptr && (target == DTYPE_UNKNOWN || cell->resultType == target)) {
            *retType = static_cast<DataType>(p);
            return;
        }
    }
}

}  // namespace varop
