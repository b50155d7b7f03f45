/*
 * var_oper_mul.h
 *    Multiplication of typed values: the table gMulOpers, its entry and type deduction.
 *
 * Signed products are exact in a wide enough type except BIGINT ones, which wrap without
 * promoteNumber and are NUMBER with it. A product with an unsigned operand is error 12 when the
 * signed one is negative (also beside 0) or the product exceeds 64 bits. FLOAT and DOUBLE products
 * store zero as +0 and NaN as the canonical quiet NaN. Intervals times a number are truncated
 * toward zero.
 */
#ifndef VAR_OPER_MUL_H
#define VAR_OPER_MUL_H

#include "variant/var_oper.h"
#include "variant/var_oper_cells.h"

COD_EXTERN_C_BEGIN

OXI_EXPORT extern const VariantOperator* const gMulOpers[__COMPAT_MODE_COUNT__][__DTYPE_COUNT__][__DTYPE_COUNT__];

OXI_EXPORT CodResult varMul(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult);
OXI_EXPORT CodPointer varGetMulOper(CompatMode compatMode, DataType lType, DataType rType);
OXI_EXPORT CodResult varGetMulDataType(VariantEnv* vEnv, DataType lType, DataType rType, DataType* retType);
OXI_EXPORT CodResult varConcludeMulTypeDesc(VariantEnv* vEnv, TypeDesc* lType, TypeDesc* rType, TypeDesc* retType);
OXI_EXPORT void varRededuceMulDataType(const VariantEnv* vEnv, DataType srcType, CodBool isleftType, DataType target,
                                       DataType* retType);

/*
 * Whether the pair's cell has a second type (the type under promoteNumber) and which, whatever the
 * environment's promoteNumber says; false and 0 when either id is 0; error 7 without a cell.
 */
OXI_EXPORT CodResult varMulNeedPromoteNum(VariantEnv* vEnv, DataType lType, DataType rType, CodBool* promote,
                                          DataType* retType);

/* varMulInt8Int8 and the other cells' procedures (var_oper_cells.h). */
VAR_MUL_CELLS(VAR_OPER_DECLARE_CELL)

COD_EXTERN_C_END

#endif /* VAR_OPER_MUL_H */
