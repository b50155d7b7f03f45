/*
 * var_conv_number.h
 *    Conversions whose source is a number, boolean or bit type.
 */
#ifndef VAR_CONV_NUMBER_H
#define VAR_CONV_NUMBER_H

#include "oxi_types.h"
#include "variant/var_convert.h"

COD_EXTERN_C_BEGIN

/* INTEGER to BIGINT: widened, never fails. */
OXI_EXPORT extern const TypeConverter gConverterInt32Int64;
OXI_EXPORT CodResult varConvInt32Int64(const VariantEnv* env, const Variant* src, Variant* dst);
/* A stored INTEGER of 4 (or 2 or 1) bytes into 8; error 2 "invalid attach" for another size. */
OXI_EXPORT CodResult byteConvInt32Int64(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize);

COD_EXTERN_C_END

#endif /* VAR_CONV_NUMBER_H */
