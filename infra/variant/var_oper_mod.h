/*
 * var_oper_mod.h
 *    Modulo of typed values: the table gModOpers, its entry and type deduction.
 *
 * The remainder is truncated: it has the sign of the dividend and the magnitude |x| mod |y|. A zero
 * divisor never fails: it gives the dividend, or a NULL typed as the cell's result where an
 * unsigned integer meets a zero (an unsigned dividend, or an unsigned divisor of a signed, time,
 * time stamp or second-dialect DATE dividend).
 */
#ifndef VAR_OPER_MOD_H
#define VAR_OPER_MOD_H

#include "variant/var_oper.h"

COD_EXTERN_C_BEGIN

OXI_EXPORT extern const VariantOperator* const gModOpers[__COMPAT_MODE_COUNT__][__DTYPE_COUNT__][__DTYPE_COUNT__];

OXI_EXPORT CodResult varMod(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult);
OXI_EXPORT CodPointer varGetModOper(CompatMode compatMode, DataType lType, DataType rType);
OXI_EXPORT CodResult varGetModDataType(VariantEnv* vEnv, DataType lType, DataType rType, DataType* retType);
OXI_EXPORT CodResult varConcludeModTypeDesc(VariantEnv* vEnv, TypeDesc* lType, TypeDesc* rType, TypeDesc* retType);
OXI_EXPORT void varRededuceModDataType(const VariantEnv* vEnv, DataType srcType, CodBool isleftType, DataType target,
                                       DataType* retType);

COD_EXTERN_C_END

#endif /* VAR_OPER_MOD_H */
