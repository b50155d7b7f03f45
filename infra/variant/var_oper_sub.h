/*
 * var_oper_sub.h
 *    Subtraction of typed values: the table gSubOpers, its entry and type deduction, and DATE -
 *    DATE for the server's direct use.
 *
 * Integer differences follow the sums (var_oper_add.h): exact in a wide enough type, BIGINT
 * wrapping without promoteNumber, unsigned results below 0 error 12. DATE - DATE is a NUMBER of
 * days; differences of time stamps are day-second intervals, a zoned stamp first moved into the
 * session's time zone.
 */
#ifndef VAR_OPER_SUB_H
#define VAR_OPER_SUB_H

#include "variant/var_oper.h"

COD_EXTERN_C_BEGIN

OXI_EXPORT extern const VariantOperator* const gSubOpers[__COMPAT_MODE_COUNT__][__DTYPE_COUNT__][__DTYPE_COUNT__];

OXI_EXPORT CodResult varSub(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult);
OXI_EXPORT CodPointer varGetSubOper(CompatMode compatMode, DataType lType, DataType rType);
OXI_EXPORT CodResult varGetSubDataType(VariantEnv* vEnv, DataType lType, DataType rType, DataType* retType);
OXI_EXPORT CodResult varConcludeSubTypeDesc(VariantEnv* vEnv, TypeDesc* lType, TypeDesc* rType, TypeDesc* retType);
OXI_EXPORT void varRededuceSubDataType(const VariantEnv* vEnv, DataType srcType, CodBool isleftType, DataType target,
                                       DataType* retType);

/* DATE - DATE, both floored to the second: a NUMBER of days. */
OXI_EXPORT CodResult varSubDateDate(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult);

COD_EXTERN_C_END

#endif /* VAR_OPER_SUB_H */
