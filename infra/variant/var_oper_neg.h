/*
 * var_oper_neg.h
 *    Negation of a typed value and ROUND(value, digits): the table gRoundOper (cells for INTEGER
 *    digits only, the same in both dialects) and the two entries.
 *
 * A negated signed integer widens (-TINYINT is SMALLINT), except BIGINT, which wraps without
 * promoteNumber; unsigned, date-time and interval values have no negation (error 4337). ROUND
 * keeps integers integers (ROUND(INTEGER 1250, -2) is BIGINT 1300) and gives floating values and
 * texts as NUMBER; a NULL value or NULL digits give a NULL typed as the digits.
 */
#ifndef VAR_OPER_NEG_H
#define VAR_OPER_NEG_H

#include "variant/var_oper.h"

COD_EXTERN_C_BEGIN

OXI_EXPORT extern const VariantOperator* const gRoundOper[__COMPAT_MODE_COUNT__][__DTYPE_COUNT__][__DTYPE_COUNT__];

OXI_EXPORT CodResult varNeg(VariantEnv* vEnv, Variant* v1, Variant* vResult);
OXI_EXPORT CodResult varGetNegDataType(VariantEnv* vEnv, DataType rType, DataType* retType);
OXI_EXPORT CodResult varRoundNumber(VariantEnv* varEnv, Variant* v1, Variant* v2, Variant* retValue);

COD_EXTERN_C_END

#endif /* VAR_OPER_NEG_H */
