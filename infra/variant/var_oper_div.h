/*
 * var_oper_div.h
 *    Division and integer division of typed values: the tables gDivOpers and gDivTruncOpers, their
 *    entries and type deduction.
 *
 * Decimal quotients carry 38 significant digits, the last rounded half up; a zero divisor of a
 * decimal or interval quotient is error 11 "divided by zero", while FLOAT and DOUBLE quotients
 * give an infinity or the canonical NaN without an error. Integer division truncates toward zero
 * for signed integer pairs and for two intervals of a kind; every other pair divides exactly as
 * the division does, and the deduced type of ten of those cells differs from the value's type
 * (FLOAT / SHORTTIME is deduced FLOAT, evaluated DOUBLE).
 */
#ifndef VAR_OPER_DIV_H
#define VAR_OPER_DIV_H

#include "variant/var_oper.h"
#include "variant/var_oper_cells.h"

COD_EXTERN_C_BEGIN

OXI_EXPORT extern const VariantOperator* const gDivOpers[__COMPAT_MODE_COUNT__][__DTYPE_COUNT__][__DTYPE_COUNT__];
OXI_EXPORT extern const VariantOperator* const gDivTruncOpers[__COMPAT_MODE_COUNT__][__DTYPE_COUNT__][__DTYPE_COUNT__];

OXI_EXPORT CodResult varDiv(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult);
OXI_EXPORT CodPointer varGetDivOper(CompatMode compatMode, DataType lType, DataType rType);
OXI_EXPORT CodResult varGetDivDataType(VariantEnv* vEnv, DataType lType, DataType rType, DataType* retType);
OXI_EXPORT CodResult varConcludeDivTypeDesc(VariantEnv* vEnv, TypeDesc* lType, TypeDesc* rType, TypeDesc* retType);
OXI_EXPORT void varRededuceDivDataType(const VariantEnv* vEnv, DataType srcType, CodBool isleftType, DataType target,
                                       DataType* retType);

/*
 * An interval dividend at its type's minimum divided by -1 of its kind does not fit and is error
 * 8 "type convert error : the interval is out of range".
 */
OXI_EXPORT CodResult varDivTrunc(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult);
OXI_EXPORT CodPointer varGetDivTruncOper(CompatMode compatMode, DataType lType, DataType rType);
OXI_EXPORT CodResult varGetDivTruncDataType(VariantEnv* vEnv, DataType lType, DataType rType, DataType* retType);

/* varDivInt8Uint8 and the other division cells' procedures; the integer division's own cells,
 * varDivTruncInt8Int8 to varDivTruncInt64Int64, varDivYMIntervalYMInterval and
 * varDivDSIntervalDSInterval (var_oper_cells.h). */
VAR_DIV_CELLS(VAR_OPER_DECLARE_CELL)
VAR_DIV_TRUNC_CELLS(VAR_OPER_DECLARE_CELL)

COD_EXTERN_C_END

#endif /* VAR_OPER_DIV_H */
