/*
 * var_oper_add.h
 *    Addition of typed values: the table gAddOpers, its entry and type deduction, and the
 *    evaluation procedures the server calls directly.
 *
 * Integer sums are exact in a result type wide enough for them, except BIGINT sums: without the
 * environment's promoteNumber they wrap in 64-bit two's complement (no error); with it they are
 * NUMBER. Unsigned results outside their range are error 12 "numeric overflow". In the second
 * dialect a DATE or TIMESTAMP meeting a number is its numeric image (20240305, 20240305102030.5).
 */
#ifndef VAR_OPER_ADD_H
#define VAR_OPER_ADD_H

#include "variant/var_oper.h"

COD_EXTERN_C_BEGIN

OXI_EXPORT extern const VariantOperator* const gAddOpers[__COMPAT_MODE_COUNT__][__DTYPE_COUNT__][__DTYPE_COUNT__];

OXI_EXPORT CodResult varAdd(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult);
OXI_EXPORT CodPointer varGetAddOper(CompatMode compatMode, DataType lType, DataType rType);
OXI_EXPORT CodResult varGetAddDataType(VariantEnv* vEnv, DataType lType, DataType rType, DataType* retType);
OXI_EXPORT CodResult varConcludeAddTypeDesc(VariantEnv* vEnv, TypeDesc* lType, TypeDesc* rType, TypeDesc* retType);
OXI_EXPORT void varRededuceAddDataType(const VariantEnv* vEnv, DataType srcType, CodBool isleftType, DataType target,
                                       DataType* retType);

/* NUMBER + CHAR/VARCHAR, NUMBER + NCHAR/NVARCHAR. */
OXI_EXPORT CodResult varAddNumberString(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult);
OXI_EXPORT CodResult varAddNumberNString(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult);
/* SHORTTIME, DATE and TIMESTAMP plus a DS_INTERVAL. */
OXI_EXPORT CodResult varAddShortTimeDSInterval(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult);
OXI_EXPORT CodResult varAddDateDSInterval(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult);
OXI_EXPORT CodResult varAddTimestampDSInterval(VariantEnv* vEnv, Variant* v1, Variant* v2, Variant* vResult);

COD_EXTERN_C_END

#endif /* VAR_OPER_ADD_H */
