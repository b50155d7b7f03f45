/*
 * var_conv_string.h
 *    Conversions whose source is a character type, and the hexadecimal text helpers that other
 *    areas call directly.
 */
#ifndef VAR_CONV_STRING_H
#define VAR_CONV_STRING_H

#include "oxi_types.h"
#include "variant/var_convert.h"
#include "variant/var_variant.h"

COD_EXTERN_C_BEGIN

/*
 * Writes the bytes of src->vBytes as upper-case hexadecimal digits, high digit first, into
 * dst->vText.str, which must hold 2 x size bytes; no terminator, dst's length is not set. Never
 * fails.
 */
OXI_EXPORT CodResult varConvBytes2HexStr(const Variant* src, Variant* dst);
/*
 * Reads src as hexadecimal digits into dst->data, one byte per pair (an odd count makes the first
 * digit alone the first byte); dst->size is the room and is not changed. Error 223 for a
 * character that is no hexadecimal digit, 8 when the bytes do not fit the room.
 */
OXI_EXPORT CodResult byteConvHexStr2Bytes(const CodBytes* src, CodBytes* dst);

/* CHAR or VARCHAR to NUMBER or NUMERIC_FLOAT: the number text rules, in the session charset. */
OXI_EXPORT extern const TypeConverter gConverterStringNumber;
OXI_EXPORT CodResult varConvStringNumber(const VariantEnv* env, const Variant* src, Variant* dst);
/* The same into the 20-byte CodNumber form. */
OXI_EXPORT CodResult byteConvStringNumber(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize);

COD_EXTERN_C_END

#endif /* VAR_CONV_STRING_H */
