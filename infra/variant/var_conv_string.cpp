/*
 * var_conv_string.cpp
 *    Conversions from character types, and the hexadecimal text helpers.
 */
#include "variant/var_conv_string.h"

#include <cstring>

#include "error/oxi_error_base.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"

CodResult varConvBytes2HexStr(const Variant* src, Variant* dst)
{
    const CodUint8* in = src->vBytes.data;
    CodChar* out = dst->vText.str;
    for (CodUint32 i = 0; i < src->vBytes.size; i++) {
        out[2 * i] = oxiDecimal2HexChar(static_cast<CodUint8>(in[i] >> 4));
        out[2 * i + 1] = oxiDecimal2HexChar(in[i]);
    }
    return 0;
}

CodResult byteConvHexStr2Bytes(const CodBytes* src, CodBytes* dst)
{
    CodUint32 digits = src->size;
    CodUint32 bytes = digits / 2 + digits % 2;
    if (bytes > dst->size) {
        COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", "conversion buffer overflow");
        return -1;
    }
    for (CodUint32 i = 0; i < digits; i++) {
        CodUint8 c = src->data[i];
        if (!gNumChars[c] && gHexCharDecimals[c] == 0) {
            COD_RAISE(ERR_CMM_INVALID_HEX_NUMBER, "invalid hex number");
            return -1;
        }
    }
    // An odd count reads as if a '0' stood in front.
    CodUint32 in = 0;
    CodUint32 out = 0;
    if (digits % 2 != 0) {
        dst->data[out++] = gHexCharDecimals[src->data[in++]];
    }
    for (; in < digits; in += 2) {
        dst->data[out++] = static_cast<CodUint8>((gHexCharDecimals[src->data[in]] << 4) | gHexCharDecimals[src->data[in + 1]]);
    }
    return 0;
}

const TypeConverter gConverterStringNumber = {varConvStringNumber, byteConvStringNumber, COD_TRUE};

CodResult varConvStringNumber(const VariantEnv* env, const Variant* src, Variant* dst)
{
    if (codNumberFromText(&src->vText, nullptr, nullptr, &dst->vNumber, env->charset) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult byteConvStringNumber(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize)
{
    (void)bufSize;
    CodText text = {reinterpret_cast<CodChar*>(src->data), src->size, 0};
    CodNumber n;
    if (codNumberFromText(&text, nullptr, nullptr, &n, env->charset) != 0) {
        guardErrorCode();
        return -1;
    }
    memcpy(dst->data, &n, sizeof(n));
    dst->size = sizeof(n);
    return 0;
}
