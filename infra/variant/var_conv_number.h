/*
 * var_conv_number.h
 *    Conversions whose source is BOOL, an integer, FLOAT, DOUBLE, NUMBER (NUMERIC_FLOAT shares its
 *    cells) or BIT, and the few such conversions called outside the table.
 *
 * Every cell has a value form (Variant to Variant; text, bytes and LOB results lie on the work
 * stack) and a stored-bytes form (the stored source in, the target's stored form out into the
 * caller's buffer of bufSize bytes, never past it). Range problems are 12 "numeric overflow",
 * 13 "value is larger than %s allowed" or 24 "value is less than %s allowed" naming the target;
 * the names differ between the two forms where callers of each expect their own. A stored-bytes
 * form to a LOB target, and from NUMBER or BOOL to an unsigned type, is refused with error 4.
 */
#ifndef VAR_CONV_NUMBER_H
#define VAR_CONV_NUMBER_H

#include "oxi_types.h"
#include "variant/var_convert.h"

/* The declarations generated from the table sit inside this block together with the hand-written
   ones, so a converter added as a row is declared on the same terms as the others and needs no
   separate prototype. */
COD_EXTERN_C_BEGIN

/* FLOAT or DOUBLE to BIGINT cut toward zero (not rounded); the range errors of the cells. */
OXI_EXPORT CodResult varConvFloatInt64Trunc(const VariantEnv* env, const Variant* src, Variant* dst);
/* Examples for both: 2.9 gives 2 and -2.9 gives -2, where the table's cells give 3 and -3. NaN is
   refused as "not a valid number". The upper bound is exclusive at 2^63: 9223372036854775808 is
   too large, while the nearest double below it, 9223372036854774784, converts. The lower bound
   -2^63 is itself accepted. The result goes into the value's union in dst; env is not used. */
OXI_EXPORT CodResult varConvDoubleInt64Trunc(const VariantEnv* env, const Variant* src, Variant* dst);
/* A BIGINT as the binary digits of its BIT bytes ("0" for zero, 64 digits when negative). */
OXI_EXPORT CodResult varConvInt64BinString(const VariantEnv* env, const Variant* src, Variant* dst);
/*
 * A NUMBER as the text a stored VARCHAR of room bytes holds: the width is what the room holds as
 * characters of the charset, one byte kept spare. The length in *len; error 8 "conversion buffer
 * overflow" when no character fits, or the formatter's error.
 */
OXI_EXPORT CodResult varNumberIntoRoom(const CodNumber* n, CodUint16 charset, CodChar* out, CodUint32 room,
                                       CodUint32* len);

/* value form, stored-bytes form, cell, source word, target word, castDefault */
#define VAR_CONV_NUMBER_CELLS(X) \
    X(varConvBoolBool, byteConvBoolBool, gConverterBoolBool, Bool, Bool, COD_TRUE)                       \
    X(varConvBoolInt8, byteConvBoolInt8, gConverterBoolInt8, Bool, Int8, COD_TRUE)                       \
    X(varConvBoolInt16, byteConvBoolInt16, gConverterBoolInt16, Bool, Int16, COD_TRUE)                   \
    X(varConvBoolInt32, byteConvBoolInt32, gConverterBoolInt32, Bool, Int32, COD_TRUE)                   \
    X(varConvBoolInt64, byteConvBoolInt64, gConverterBoolInt64, Bool, Int64, COD_TRUE)                   \
    X(varConvBoolUint8, byteConvBoolUint8, gConverterBoolUint8, Bool, Uint8, COD_TRUE)                   \
    X(varConvBoolUint16, byteConvBoolUint16, gConverterBoolUint16, Bool, Uint16, COD_TRUE)               \
    X(varConvBoolUint32, byteConvBoolUint32, gConverterBoolUint32, Bool, Uint32, COD_TRUE)               \
    X(varConvBoolUint64, byteConvBoolUint64, gConverterBoolUint64, Bool, Uint64, COD_TRUE)               \
    X(varConvBoolNumber, byteConvBoolNumber, gConverterBoolNumber, Bool, Number, COD_TRUE)               \
    X(varConvBoolString, byteConvBoolString, gConverterBoolString, Bool, String, COD_FALSE)              \
    X(varConvBoolNString, byteConvBoolNString, gConverterBoolNString, Bool, NString, COD_FALSE)          \
    X(varConvBoolBit, byteConvBoolBit, gConverterBoolBit, Bool, Bit, COD_FALSE)                          \
    X(varMyConvBoolDouble, byteMyConvBoolDouble, gMyConverterBoolDouble, Bool, Double, COD_TRUE)         \
    X(varConvInt8Bool, byteConvInt8Bool, gConverterInt8Bool, Int8, Bool, COD_TRUE)                       \
    X(varConvInt8Int8, byteConvInt8Int8, gConverterInt8Int8, Int8, Int8, COD_TRUE)                       \
    X(varConvInt8Int16, byteConvInt8Int16, gConverterInt8Int16, Int8, Int16, COD_TRUE)                   \
    X(varConvInt8Int32, byteConvInt8Int32, gConverterInt8Int32, Int8, Int32, COD_TRUE)                   \
    X(varConvInt8Int64, byteConvInt8Int64, gConverterInt8Int64, Int8, Int64, COD_TRUE)                   \
    X(varConvInt8Uint8, byteConvInt8Uint8, gConverterInt8Uint8, Int8, Uint8, COD_TRUE)                   \
    X(varConvInt8Uint16, byteConvInt8Uint16, gConverterInt8Uint16, Int8, Uint16, COD_TRUE)               \
    X(varConvInt8Uint32, byteConvInt8Uint32, gConverterInt8Uint32, Int8, Uint32, COD_TRUE)               \
    X(varConvInt8Uint64, byteConvInt8Uint64, gConverterInt8Uint64, Int8, Uint64, COD_TRUE)               \
    X(varConvInt8Float, byteConvInt8Float, gConverterInt8Float, Int8, Float, COD_TRUE)                   \
    X(varConvInt8Double, byteConvInt8Double, gConverterInt8Double, Int8, Double, COD_TRUE)               \
    X(varConvInt8Number, byteConvInt8Number, gConverterInt8Number, Int8, Number, COD_TRUE)               \
    X(varConvInt8String, byteConvInt8String, gConverterInt8String, Int8, String, COD_FALSE)              \
    X(varConvInt8NString, byteConvInt8NString, gConverterInt8NString, Int8, NString, COD_FALSE)          \
    X(varConvInt8Clob, byteConvInt8Clob, gConverterInt8Clob, Int8, Clob, COD_FALSE)                      \
    X(varConvInt8NClob, byteConvInt8NClob, gConverterInt8NClob, Int8, NClob, COD_FALSE)                  \
    X(varConvInt8Bit, byteConvInt8Bit, gConverterInt8Bit, Int8, Bit, COD_FALSE)                          \
    X(varConvInt16Bool, byteConvInt16Bool, gConverterInt16Bool, Int16, Bool, COD_TRUE)                   \
    X(varConvInt16Int8, byteConvInt16Int8, gConverterInt16Int8, Int16, Int8, COD_TRUE)                   \
    X(varConvInt16Int16, byteConvInt16Int16, gConverterInt16Int16, Int16, Int16, COD_TRUE)               \
    X(varConvInt16Int32, byteConvInt16Int32, gConverterInt16Int32, Int16, Int32, COD_TRUE)               \
    X(varConvInt16Int64, byteConvInt16Int64, gConverterInt16Int64, Int16, Int64, COD_TRUE)               \
    X(varConvInt16Uint8, byteConvInt16Uint8, gConverterInt16Uint8, Int16, Uint8, COD_TRUE)               \
    X(varConvInt16Uint16, byteConvInt16Uint16, gConverterInt16Uint16, Int16, Uint16, COD_TRUE)           \
    X(varConvInt16Uint32, byteConvInt16Uint32, gConverterInt16Uint32, Int16, Uint32, COD_TRUE)           \
    X(varConvInt16Uint64, byteConvInt16Uint64, gConverterInt16Uint64, Int16, Uint64, COD_TRUE)           \
    X(varConvInt16Float, byteConvInt16Float, gConverterInt16Float, Int16, Float, COD_TRUE)               \
    X(varConvInt16Double, byteConvInt16Double, gConverterInt16Double, Int16, Double, COD_TRUE)           \
    X(varConvInt16Number, byteConvInt16Number, gConverterInt16Number, Int16, Number, COD_TRUE)           \
    X(varConvInt16String, byteConvInt16String, gConverterInt16String, Int16, String, COD_FALSE)          \
    X(varConvInt16NString, byteConvInt16NString, gConverterInt16NString, Int16, NString, COD_FALSE)      \
    X(varConvInt16Clob, byteConvInt16Clob, gConverterInt16Clob, Int16, Clob, COD_FALSE)                  \
    X(varConvInt16NClob, byteConvInt16NClob, gConverterInt16NClob, Int16, NClob, COD_FALSE)              \
    X(varConvInt16Bit, byteConvInt16Bit, gConverterInt16Bit, Int16, Bit, COD_FALSE)                      \
    X(varConvInt32Bool, byteConvInt32Bool, gConverterInt32Bool, Int32, Bool, COD_TRUE)                   \
    X(varConvInt32Int8, byteConvInt32Int8, gConverterInt32Int8, Int32, Int8, COD_TRUE)                   \
    X(varConvInt32Int16, byteConvInt32Int16, gConverterInt32Int16, Int32, Int16, COD_TRUE)               \
    X(varConvInt32Int32, byteConvInt32Int32, gConverterInt32Int32, Int32, Int32, COD_TRUE)               \
    X(varConvInt32Int64, byteConvInt32Int64, gConverterInt32Int64, Int32, Int64, COD_TRUE)               \
    X(varConvInt32Uint8, byteConvInt32Uint8, gConverterInt32Uint8, Int32, Uint8, COD_TRUE)               \
    X(varConvInt32Uint16, byteConvInt32Uint16, gConverterInt32Uint16, Int32, Uint16, COD_TRUE)           \
    X(varConvInt32Uint32, byteConvInt32Uint32, gConverterInt32Uint32, Int32, Uint32, COD_TRUE)           \
    X(varConvInt32Uint64, byteConvInt32Uint64, gConverterInt32Uint64, Int32, Uint64, COD_TRUE)           \
    X(varConvInt32Float, byteConvInt32Float, gConverterInt32Float, Int32, Float, COD_TRUE)               \
    X(varConvInt32Double, byteConvInt32Double, gConverterInt32Double, Int32, Double, COD_TRUE)           \
    X(varConvInt32Number, byteConvInt32Number, gConverterInt32Number, Int32, Number, COD_TRUE)           \
    X(varConvInt32String, byteConvInt32String, gConverterInt32String, Int32, String, COD_FALSE)          \
    X(varConvInt32NString, byteConvInt32NString, gConverterInt32NString, Int32, NString, COD_FALSE)      \
    X(varConvInt32Clob, byteConvInt32Clob, gConverterInt32Clob, Int32, Clob, COD_FALSE)                  \
    X(varConvInt32NClob, byteConvInt32NClob, gConverterInt32NClob, Int32, NClob, COD_FALSE)              \
    X(varConvInt32Bit, byteConvInt32Bit, gConverterInt32Bit, Int32, Bit, COD_FALSE)                      \
    X(varConvInt64Bool, byteConvInt64Bool, gConverterInt64Bool, Int64, Bool, COD_TRUE)                   \
    X(varConvInt64Int8, byteConvInt64Int8, gConverterInt64Int8, Int64, Int8, COD_TRUE)                   \
    X(varConvInt64Int16, byteConvInt64Int16, gConverterInt64Int16, Int64, Int16, COD_TRUE)               \
    X(varConvInt64Int32, byteConvInt64Int32, gConverterInt64Int32, Int64, Int32, COD_TRUE)               \
    X(varConvInt64Int64, byteConvInt64Int64, gConverterInt64Int64, Int64, Int64, COD_TRUE)               \
    X(varConvInt64Uint8, byteConvInt64Uint8, gConverterInt64Uint8, Int64, Uint8, COD_TRUE)               \
    X(varConvInt64Uint16, byteConvInt64Uint16, gConverterInt64Uint16, Int64, Uint16, COD_TRUE)           \
    X(varConvInt64Uint32, byteConvInt64Uint32, gConverterInt64Uint32, Int64, Uint32, COD_TRUE)           \
    X(varConvInt64Uint64, byteConvInt64Uint64, gConverterInt64Uint64, Int64, Uint64, COD_TRUE)           \
    X(varConvInt64Float, byteConvInt64Float, gConverterInt64Float, Int64, Float, COD_TRUE)               \
    X(varConvInt64Double, byteConvInt64Double, gConverterInt64Double, Int64, Double, COD_TRUE)           \
    X(varConvInt64Number, byteConvInt64Number, gConverterInt64Number, Int64, Number, COD_TRUE)           \
    X(varConvInt64String, byteConvInt64String, gConverterInt64String, Int64, String, COD_FALSE)          \
    X(varConvInt64NString, byteConvInt64NString, gConverterInt64NString, Int64, NString, COD_FALSE)      \
    X(varConvInt64Clob, byteConvInt64Clob, gConverterInt64Clob, Int64, Clob, COD_FALSE)                  \
    X(varConvInt64NClob, byteConvInt64NClob, gConverterInt64NClob, Int64, NClob, COD_FALSE)              \
    X(varConvInt64Bit, byteConvInt64Bit, gConverterInt64Bit, Int64, Bit, COD_FALSE)                      \
    X(varConvUint8Bool, byteConvUint8Bool, gConverterUint8Bool, Uint8, Bool, COD_TRUE)                   \
    X(varConvUint8Int8, byteConvUint8Int8, gConverterUint8Int8, Uint8, Int8, COD_TRUE)                   \
    X(varConvUint8Int16, byteConvUint8Int16, gConverterUint8Int16, Uint8, Int16, COD_TRUE)               \
    X(varConvUint8Int32, byteConvUint8Int32, gConverterUint8Int32, Uint8, Int32, COD_TRUE)               \
    X(varConvUint8Int64, byteConvUint8Int64, gConverterUint8Int64, Uint8, Int64, COD_TRUE)               \
    X(varConvUint8Uint8, byteConvUint8Uint8, gConverterUint8Uint8, Uint8, Uint8, COD_TRUE)               \
    X(varConvUint8Uint16, byteConvUint8Uint16, gConverterUint8Uint16, Uint8, Uint16, COD_TRUE)           \
    X(varConvUint8Uint32, byteConvUint8Uint32, gConverterUint8Uint32, Uint8, Uint32, COD_TRUE)           \
    X(varConvUint8Uint64, byteConvUint8Uint64, gConverterUint8Uint64, Uint8, Uint64, COD_TRUE)           \
    X(varConvUint8Float, byteConvUint8Float, gConverterUint8Float, Uint8, Float, COD_TRUE)               \
    X(varConvUint8Double, byteConvUint8Double, gConverterUint8Double, Uint8, Double, COD_TRUE)           \
    X(varConvUint8Number, byteConvUint8Number, gConverterUint8Number, Uint8, Number, COD_TRUE)           \
    X(varConvUint8String, byteConvUint8String, gConverterUint8String, Uint8, String, COD_FALSE)          \
    X(varConvUint8Bit, byteConvUint8Bit, gConverterUint8Bit, Uint8, Bit, COD_FALSE)                      \
    X(varConvUint16Bool, byteConvUint16Bool, gConverterUint16Bool, Uint16, Bool, COD_TRUE)               \
    X(varConvUint16Int8, byteConvUint16Int8, gConverterUint16Int8, Uint16, Int8, COD_TRUE)               \
    X(varConvUint16Int16, byteConvUint16Int16, gConverterUint16Int16, Uint16, Int16, COD_TRUE)           \
    X(varConvUint16Int32, byteConvUint16Int32, gConverterUint16Int32, Uint16, Int32, COD_TRUE)           \
    X(varConvUint16Int64, byteConvUint16Int64, gConverterUint16Int64, Uint16, Int64, COD_TRUE)           \
    X(varConvUint16Uint8, byteConvUint16Uint8, gConverterUint16Uint8, Uint16, Uint8, COD_TRUE)           \
    X(varConvUint16Uint16, byteConvUint16Uint16, gConverterUint16Uint16, Uint16, Uint16, COD_TRUE)       \
    X(varConvUint16Uint32, byteConvUint16Uint32, gConverterUint16Uint32, Uint16, Uint32, COD_TRUE)       \
    X(varConvUint16Uint64, byteConvUint16Uint64, gConverterUint16Uint64, Uint16, Uint64, COD_TRUE)       \
    X(varConvUint16Float, byteConvUint16Float, gConverterUint16Float, Uint16, Float, COD_TRUE)           \
    X(varConvUint16Double, byteConvUint16Double, gConverterUint16Double, Uint16, Double, COD_TRUE)       \
    X(varConvUint16Number, byteConvUint16Number, gConverterUint16Number, Uint16, Number, COD_TRUE)       \
    X(varConvUint16String, byteConvUint16String, gConverterUint16String, Uint16, String, COD_FALSE)      \
    X(varConvUint16Bit, byteConvUint16Bit, gConverterUint16Bit, Uint16, Bit, COD_FALSE)                  \
    X(varConvUint32Bool, byteConvUint32Bool, gConverterUint32Bool, Uint32, Bool, COD_TRUE)               \
    X(varConvUint32Int8, byteConvUint32Int8, gConverterUint32Int8, Uint32, Int8, COD_TRUE)               \
    X(varConvUint32Int16, byteConvUint32Int16, gConverterUint32Int16, Uint32, Int16, COD_TRUE)           \
    X(varConvUint32Int32, byteConvUint32Int32, gConverterUint32Int32, Uint32, Int32, COD_TRUE)           \
    X(varConvUint32Int64, byteConvUint32Int64, gConverterUint32Int64, Uint32, Int64, COD_TRUE)           \
    X(varConvUint32Uint8, byteConvUint32Uint8, gConverterUint32Uint8, Uint32, Uint8, COD_TRUE)           \
    X(varConvUint32Uint16, byteConvUint32Uint16, gConverterUint32Uint16, Uint32, Uint16, COD_TRUE)       \
    X(varConvUint32Uint32, byteConvUint32Uint32, gConverterUint32Uint32, Uint32, Uint32, COD_TRUE)       \
    X(varConvUint32Uint64, byteConvUint32Uint64, gConverterUint32Uint64, Uint32, Uint64, COD_TRUE)       \
    X(varConvUint32Float, byteConvUint32Float, gConverterUint32Float, Uint32, Float, COD_TRUE)           \
    X(varConvUint32Double, byteConvUint32Double, gConverterUint32Double, Uint32, Double, COD_TRUE)       \
    X(varConvUint32Number, byteConvUint32Number, gConverterUint32Number, Uint32, Number, COD_TRUE)       \
    X(varConvUint32String, byteConvUint32String, gConverterUint32String, Uint32, String, COD_FALSE)      \
    X(varConvUint32Bit, byteConvUint32Bit, gConverterUint32Bit, Uint32, Bit, COD_FALSE)                  \
    X(varConvUint64Bool, byteConvUint64Bool, gConverterUint64Bool, Uint64, Bool, COD_TRUE)               \
    X(varConvUint64Int8, byteConvUint64Int8, gConverterUint64Int8, Uint64, Int8, COD_TRUE)               \
    X(varConvUint64Int16, byteConvUint64Int16, gConverterUint64Int16, Uint64, Int16, COD_TRUE)           \
    X(varConvUint64Int32, byteConvUint64Int32, gConverterUint64Int32, Uint64, Int32, COD_TRUE)           \
    X(varConvUint64Int64, byteConvUint64Int64, gConverterUint64Int64, Uint64, Int64, COD_TRUE)           \
    X(varConvUint64Uint8, byteConvUint64Uint8, gConverterUint64Uint8, Uint64, Uint8, COD_TRUE)           \
    X(varConvUint64Uint16, byteConvUint64Uint16, gConverterUint64Uint16, Uint64, Uint16, COD_TRUE)       \
    X(varConvUint64Uint32, byteConvUint64Uint32, gConverterUint64Uint32, Uint64, Uint32, COD_TRUE)       \
    X(varConvUint64Uint64, byteConvUint64Uint64, gConverterUint64Uint64, Uint64, Uint64, COD_TRUE)       \
    X(varConvUint64Float, byteConvUint64Float, gConverterUint64Float, Uint64, Float, COD_TRUE)           \
    X(varConvUint64Double, byteConvUint64Double, gConverterUint64Double, Uint64, Double, COD_TRUE)       \
    X(varConvUint64Number, byteConvUint64Number, gConverterUint64Number, Uint64, Number, COD_TRUE)       \
    X(varConvUint64String, byteConvUint64String, gConverterUint64String, Uint64, String, COD_FALSE)      \
    X(varConvUint64Bit, byteConvUint64Bit, gConverterUint64Bit, Uint64, Bit, COD_FALSE)                  \
    X(varConvFloatInt8, byteConvFloatInt8, gConverterFloatInt8, Float, Int8, COD_TRUE)                   \
    X(varConvFloatInt16, byteConvFloatInt16, gConverterFloatInt16, Float, Int16, COD_TRUE)               \
    X(varConvFloatInt32, byteConvFloatInt32, gConverterFloatInt32, Float, Int32, COD_TRUE)               \
    X(varConvFloatInt64, byteConvFloatInt64, gConverterFloatInt64, Float, Int64, COD_TRUE)               \
    X(varConvFloatUint8, byteConvFloatUint8, gConverterFloatUint8, Float, Uint8, COD_TRUE)               \
    X(varConvFloatUint16, byteConvFloatUint16, gConverterFloatUint16, Float, Uint16, COD_TRUE)           \
    X(varConvFloatUint32, byteConvFloatUint32, gConverterFloatUint32, Float, Uint32, COD_TRUE)           \
    X(varConvFloatUint64, byteConvFloatUint64, gConverterFloatUint64, Float, Uint64, COD_TRUE)           \
    X(varConvFloatFloat, byteConvFloatFloat, gConverterFloatFloat, Float, Float, COD_TRUE)               \
    X(varConvFloatDouble, byteConvFloatDouble, gConverterFloatDouble, Float, Double, COD_TRUE)           \
    X(varConvFloatNumber, byteConvFloatNumber, gConverterFloatNumber, Float, Number, COD_TRUE)           \
    X(varConvFloatString, byteConvFloatString, gConverterFloatString, Float, String, COD_FALSE)          \
    X(varConvFloatNString, byteConvFloatNString, gConverterFloatNString, Float, NString, COD_FALSE)      \
    X(varConvFloatClob, byteConvFloatClob, gConverterFloatClob, Float, Clob, COD_FALSE)                  \
    X(varConvFloatNClob, byteConvFloatNClob, gConverterFloatNClob, Float, NClob, COD_FALSE)              \
    X(varConvDoubleInt8, byteConvDoubleInt8, gConverterDoubleInt8, Double, Int8, COD_TRUE)               \
    X(varConvDoubleInt16, byteConvDoubleInt16, gConverterDoubleInt16, Double, Int16, COD_TRUE)           \
    X(varConvDoubleInt32, byteConvDoubleInt32, gConverterDoubleInt32, Double, Int32, COD_TRUE)           \
    X(varConvDoubleInt64, byteConvDoubleInt64, gConverterDoubleInt64, Double, Int64, COD_TRUE)           \
    X(varConvDoubleUint8, byteConvDoubleUint8, gConverterDoubleUint8, Double, Uint8, COD_TRUE)           \
    X(varConvDoubleUint16, byteConvDoubleUint16, gConverterDoubleUint16, Double, Uint16, COD_TRUE)       \
    X(varConvDoubleUint32, byteConvDoubleUint32, gConverterDoubleUint32, Double, Uint32, COD_TRUE)       \
    X(varConvDoubleUint64, byteConvDoubleUint64, gConverterDoubleUint64, Double, Uint64, COD_TRUE)       \
    X(varConvDoubleFloat, byteConvDoubleFloat, gConverterDoubleFloat, Double, Float, COD_TRUE)           \
    X(varConvDoubleDouble, byteConvDoubleDouble, gConverterDoubleDouble, Double, Double, COD_TRUE)       \
    X(varConvDoubleNumber, byteConvDoubleNumber, gConverterDoubleNumber, Double, Number, COD_TRUE)       \
    X(varConvDoubleString, byteConvDoubleString, gConverterDoubleString, Double, String, COD_FALSE)      \
    X(varConvDoubleNString, byteConvDoubleNString, gConverterDoubleNString, Double, NString, COD_FALSE)  \
    X(varConvDoubleClob, byteConvDoubleClob, gConverterDoubleClob, Double, Clob, COD_FALSE)              \
    X(varConvDoubleNClob, byteConvDoubleNClob, gConverterDoubleNClob, Double, NClob, COD_FALSE)          \
    X(varConvNumberBool, byteConvNumberBool, gConverterNumberBool, Number, Bool, COD_TRUE)               \
    X(varConvNumberInt8, byteConvNumberInt8, gConverterNumberInt8, Number, Int8, COD_TRUE)               \
    X(varConvNumberInt16, byteConvNumberInt16, gConverterNumberInt16, Number, Int16, COD_TRUE)           \
    X(varConvNumberInt32, byteConvNumberInt32, gConverterNumberInt32, Number, Int32, COD_TRUE)           \
    X(varConvNumberInt64, byteConvNumberInt64, gConverterNumberInt64, Number, Int64, COD_TRUE)           \
    X(varConvNumberUint8, byteConvNumberUint8, gConverterNumberUint8, Number, Uint8, COD_TRUE)           \
    X(varConvNumberUint16, byteConvNumberUint16, gConverterNumberUint16, Number, Uint16, COD_TRUE)       \
    X(varConvNumberUint32, byteConvNumberUint32, gConverterNumberUint32, Number, Uint32, COD_TRUE)       \
    X(varConvNumberUint64, byteConvNumberUint64, gConverterNumberUint64, Number, Uint64, COD_TRUE)       \
    X(varConvNumberFloat, byteConvNumberFloat, gConverterNumberFloat, Number, Float, COD_TRUE)           \
    X(varConvNumberDouble, byteConvNumberDouble, gConverterNumberDouble, Number, Double, COD_TRUE)       \
    X(varConvNumberNumber, byteConvNumberNumber, gConverterNumberNumber, Number, Number, COD_TRUE)       \
    X(varConvNumberString, byteConvNumberString, gConverterNumberString, Number, String, COD_FALSE)      \
    X(varConvNumberNString, byteConvNumberNString, gConverterNumberNString, Number, NString, COD_FALSE)  \
    X(varConvNumberClob, byteConvNumberClob, gConverterNumberClob, Number, Clob, COD_FALSE)              \
    X(varConvNumberNClob, byteConvNumberNClob, gConverterNumberNClob, Number, NClob, COD_FALSE)          \
    X(varConvNumberBit, byteConvNumberBit, gConverterNumberBit, Number, Bit, COD_FALSE)                  \
    X(varConvBitBool, byteConvBitBool, gConverterBitBool, Bit, Bool, COD_FALSE)                          \
    X(varConvBitInt8, byteConvBitInt8, gConverterBitInt8, Bit, Int8, COD_FALSE)                          \
    X(varConvBitInt16, byteConvBitInt16, gConverterBitInt16, Bit, Int16, COD_FALSE)                      \
    X(varConvBitInt32, byteConvBitInt32, gConverterBitInt32, Bit, Int32, COD_FALSE)                      \
    X(varConvBitInt64, byteConvBitInt64, gConverterBitInt64, Bit, Int64, COD_FALSE)                      \
    X(varConvBitUint8, byteConvBitUint8, gConverterBitUint8, Bit, Uint8, COD_FALSE)                      \
    X(varConvBitUint16, byteConvBitUint16, gConverterBitUint16, Bit, Uint16, COD_FALSE)                  \
    X(varConvBitUint32, byteConvBitUint32, gConverterBitUint32, Bit, Uint32, COD_FALSE)                  \
    X(varConvBitUint64, byteConvBitUint64, gConverterBitUint64, Bit, Uint64, COD_FALSE)                  \
    X(varConvBitNumber, byteConvBitNumber, gConverterBitNumber, Bit, Number, COD_FALSE)                  \
    X(varConvBitString, byteConvBitString, gConverterBitString, Bit, String, COD_FALSE)                  \
    X(varConvBitNString, byteConvBitNString, gConverterBitNString, Bit, NString, COD_FALSE)              \
    X(varConvBitBit, byteConvBitBit, gConverterBitBit, Bit, Bit, COD_FALSE)                              \
    X(varMyConvBitDouble, byteMyConvBitDouble, gMyConverterBitDouble, Bit, Double, COD_TRUE)             \
    X(varMyConvBitString, byteMyConvBitString, gMyConverterBitString, Bit, String, COD_TRUE)             \
    X(varMyConvBitRaw, byteMyConvBitRaw, gMyConverterBitRaw, Bit, Raw, COD_TRUE)                         \
    X(varMyConvBitBlob, byteMyConvBitBlob, gMyConverterBitBlob, Bit, Blob, COD_TRUE)                    

/* Adapts a table row to the declaring macro by dropping the source and target words, which only
   the definitions need. It must take the same six arguments in the same order as the defining
   macro in the implementation, since both are applied to the one table; a column added to the rows
   has to be added to both. */
#define VAR_CONV_NUMBER_DECLARE(var, bytes, cell, s, d, castDef) VAR_CONV_DECLARE_CELL(var, bytes, cell, castDef)
/* The same table yields the declarations here and the bodies in the implementation, so the two
   cannot drift apart. A new row needs more than a name: its words must have a W_ macro, the core
   for its source must handle the target, and a cell name starting with gMy switches stored BIT to
   VARCHAR from binary digits to raw bytes. Unsigned integers have no NVARCHAR, CLOB or NCLOB rows,
   and those branches format their value as signed, so a row for UBIGINT would need them changed
   first. */
VAR_CONV_NUMBER_CELLS(VAR_CONV_NUMBER_DECLARE)
#undef VAR_CONV_NUMBER_DECLARE

COD_EXTERN_C_END

#endif /* VAR_CONV_NUMBER_H */
