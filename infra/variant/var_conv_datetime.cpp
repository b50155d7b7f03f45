/*
 * var_conv_datetime.cpp
 *    Conversions from date-time and interval types.
 */
#include "variant/var_conv_datetime.h"

#include <cstring>

#include "error/oxi_error_base.h"

const TypeConverter gConverterDateTimestamp = {varConvDateTimestamp, byteConvDateTimestamp, COD_TRUE};

CodResult varConvDateTimestamp(const VariantEnv* env, const Variant* src, Variant* dst)
{
    (void)env;
    dst->vTimestamp.stamp = src->vDate;
    return 0;
}

CodResult byteConvDateTimestamp(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize)
{
    (void)env;
    (void)bufSize;
    if (src->size < sizeof(CodDate)) {
        COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", "incorrect date value");
        return -1;
    }
    memcpy(dst->data, src->data, sizeof(CodDate));
    dst->size = sizeof(CodDate);
    return 0;
}
