/*
 * var_oper_bit.h
 *    Bitwise and, or and exclusive or of typed values: the tables gAndOpers, gOrOpers and
 *    gXorOpers (the same cells), their entries and type deduction.
 *
 * Both operands become 64-bit integers by their type and their partner's (numbers and texts
 * truncated, floating values rounded beside an unsigned integer), and the result is BIGINT, or
 * BIGINT UNSIGNED where an unsigned integer or a second-dialect DATE takes part. A text of blanks
 * only is error 209. The type of a pair with an UNKNOWN side is BIGINT.
 */
#ifndef VAR_OPER_BIT_H
#define VAR_OPER_BIT_H

#include "variant/var_oper.h"

COD_EXTERN_C_BEGIN

OXI_EXPORT extern const VariantOperator* const gAndOpers[__COMPAT_MODE_COUNT__][__DTYPE_COUNT__][__DTYPE_COUNT__];
OXI_EXPORT extern const VariantOperator* const gOrOpers[__COMPAT_MODE_COUNT__][__DTYPE_COUNT__][__DTYPE_COUNT__];
OXI_EXPORT extern const VariantOperator* const gXorOpers[__COMPAT_MODE_COUNT__][__DTYPE_COUNT__][__DTYPE_COUNT__];

OXI_EXPORT CodResult varAnd(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult);
OXI_EXPORT CodPointer varGetAndOper(CompatMode compatMode, DataType lType, DataType rType);
OXI_EXPORT CodResult varGetAndDataType(VariantEnv* vEnv, DataType lType, DataType rType, DataType* retType);
OXI_EXPORT CodResult varConcludeAndTypeDesc(VariantEnv* vEnv, TypeDesc* lType, TypeDesc* rType, TypeDesc* retType);
OXI_EXPORT void varRededuceAndDataType(const VariantEnv* vEnv, DataType srcType, CodBool isleftType, DataType target,
                                       DataType* retType);

OXI_EXPORT CodResult varOr(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult);
OXI_EXPORT CodPointer varGetOrOper(CompatMode compatMode, DataType lType, DataType rType);
OXI_EXPORT CodResult varGetOrDataType(VariantEnv* vEnv, DataType lType, DataType rType, DataType* retType);
OXI_EXPORT CodResult varConcludeOrTypeDesc(VariantEnv* vEnv, TypeDesc* lType, TypeDesc* rType, TypeDesc* retType);
OXI_EXPORT void varRededuceOrDataType(const VariantEnv* vEnv, DataType srcType, CodBool isleftType, DataType target,
                                      DataType* retType);

OXI_EXPORT CodResult varXor(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult);
OXI_EXPORT CodPointer varGetXorOper(CompatMode compatMode, DataType lType, DataType rType);
OXI_EXPORT CodResult varGetXorDataType(VariantEnv* vEnv, DataType lType, DataType rType, DataType* retType);
OXI_EXPORT CodResult varConcludeXorTypeDesc(VariantEnv* vEnv, TypeDesc* lType, TypeDesc* rType, TypeDesc* retType);
OXI_EXPORT void varRededuceXorDataType(const VariantEnv* vEnv, DataType srcType, CodBool isleftType, DataType target,
                                       DataType* retType);

COD_EXTERN_C_END

#endif /* VAR_OPER_BIT_H */
