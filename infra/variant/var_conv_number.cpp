/*
 * var_conv_number.cpp
 *    Conversions from number, boolean and bit types.
 */
#include "variant/var_conv_number.h"

#include <cstring>

#include "error/oxi_error_base.h"
#include "variant/var_attach.h"

const TypeConverter gConverterInt32Int64 = {varConvInt32Int64, byteConvInt32Int64, COD_TRUE};

CodResult varConvInt32Int64(const VariantEnv* env, const Variant* src, Variant* dst)
{
    (void)env;
    dst->vInt64 = src->vInt32;
    return 0;
}

CodResult byteConvInt32Int64(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize)
{
    (void)env;
    (void)bufSize;
    Variant v;
    if (attachVarInt32(src, &v) != 0) {
        return -1;
    }
    CodInt64 wide = v.vInt32;
    memcpy(dst->data, &wide, sizeof(wide));
    dst->size = sizeof(wide);
    return 0;
}
