/*
 * var_conv_datetime.h
 *    Conversions whose source is a date-time or interval type.
 */
#ifndef VAR_CONV_DATETIME_H
#define VAR_CONV_DATETIME_H

#include "oxi_types.h"
#include "variant/var_convert.h"

COD_EXTERN_C_BEGIN

/* DATE to TIMESTAMP (native dialect): the stamp; the value form writes the 8-byte stamp only. */
OXI_EXPORT extern const TypeConverter gConverterDateTimestamp;
OXI_EXPORT CodResult varConvDateTimestamp(const VariantEnv* env, const Variant* src, Variant* dst);
OXI_EXPORT CodResult byteConvDateTimestamp(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize);

COD_EXTERN_C_END

#endif /* VAR_CONV_DATETIME_H */
