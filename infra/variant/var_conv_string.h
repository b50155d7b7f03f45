/*
 * var_conv_string.h
 *    Conversions whose source is a character type (CHAR and VARCHAR in the session charset,
 *    NCHAR and NVARCHAR in the national one), and the helpers other areas call directly: the
 *    hexadecimal text codecs, the ROWID text parser, the flooring integer reading and the second
 *    dialect's fraction text.
 *
 * Every cell has a value form (Variant to Variant; variable-size results on the work stack, given
 * back before the return) and a stored-bytes form (text bytes in, the target's stored form out
 * into the caller's buffer of bufSize bytes). A stored-bytes form never writes past bufSize: a
 * result that does not fit is error 8 "conversion buffer overflow". Errors of the parsers called
 * pass through unchanged but for the ROWID text (8 "invalid ROWID string") and the dialect's
 * numeric DATE text (8 "incorrect date value").
 */
#ifndef VAR_CONV_STRING_H
#define VAR_CONV_STRING_H

#include "oxi_types.h"
#include "variant/var_convert.h"
#include "variant/var_variant.h"

COD_EXTERN_C_BEGIN

/* ---- hexadecimal texts ---- */

/*
 * Writes the bytes of src->vBytes as upper-case hexadecimal digits, high digit first, into
 * dst->vText.str, which must hold 2 x size bytes; no terminator, dst's length is not set. Never
 * fails.
 */
OXI_EXPORT CodResult varConvBytes2HexStr(const Variant* src, Variant* dst);
/* The same from src's bytes into dst->data (2 x src->size bytes); dst->size is not set. */
OXI_EXPORT CodResult byteConvBytes2HexStr(const CodBytes* src, CodBytes* dst);
/*
 * Reads src->vText as hexadecimal digits into dst->vBytes.data, which must hold ceil(len / 2)
 * bytes, and sets dst->vBytes.size. Error 223 for a character that is no hexadecimal digit.
 */
OXI_EXPORT CodResult varConvHexStr2Bytes(const Variant* src, Variant* dst);
/*
 * Reads src as hexadecimal digits into dst->data, one byte per pair (an odd count makes the first
 * digit alone the first byte); dst->size is the room and is not changed. Error 223 for a
 * character that is no hexadecimal digit, 8 when the bytes do not fit the room.
 */
OXI_EXPORT CodResult byteConvHexStr2Bytes(const CodBytes* src, CodBytes* dst);

/* ---- other helpers ---- */

/*
 * Parses "dataObjectId:space:file:block:dir" (blanks around fields allowed) into the 16-byte ROWID
 * form in dst->data. Error 8 "invalid ROWID string" for a missing or extra field, a non-number or
 * a field past its limit (space 2047, file 63, block 67108863, dir 4095).
 */
OXI_EXPORT CodResult byteConvStringRowId(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize);
/*
 * The same parse of a basic text into out, each of space, file, block and dir bounded by its entry
 * of limits (in that order) instead of the limits above.
 */
OXI_EXPORT CodResult parseRowIdWithin(const CodText* src, CodUint16 charset, const CodUint32 limits[4],
                                      VarRowId* out);
/* The text as a number, its fraction dropped toward zero, into dst->vInt64. */
OXI_EXPORT CodResult varConvStringInt64Floor(const VariantEnv* env, const Variant* src, Variant* dst);
OXI_EXPORT CodResult varConvNStringInt64Floor(const VariantEnv* env, const Variant* src, Variant* dst);
/*
 * Appends the fraction of a second (microseconds) with precision digits: nothing for 0, all six
 * from 6 on, else the first precision of the six digits (cut, not rounded). The text has room for
 * 64 bytes: a character past them is not written and error 215 is recorded (the later ones are
 * still tried).
 */
OXI_EXPORT CodResult adjustMyFractionText(CodUint8 precision, CodUint32 fraction, CodText* text);
/* Error 8 "incorrect time value" when the text, leading blanks skipped, starts with '+'. */
OXI_EXPORT CodResult checkMyString2TimeInNumber(CodUint16 charset, const CodText* text);
/*
 * A number read as a dialect time stamp: floored, its digits padded so that an odd count's last
 * digit is the last field; 8 "incorrect datetime value" for 4 digits or fewer or an odd count
 * other than 5, 7, 9 and 11. elmt is a MyShortTimeElmt. srcNum is floored in place.
 */
OXI_EXPORT CodResult convMyNumberTextToTimestamp(CodNumber* srcNum, CodInt64* timestamp, CodPointer elmt);
/* A numeric dialect date text of 5 to 8 digits (yymmd, yymmdd, yymmddx, yyyymmdd) as a DATE. */
OXI_EXPORT CodResult convMyStringToDate(CodBool enableZeroDate, CodBool enableZeroInDate, const CodChar* text,
                                        CodUint32 length, CodDate* date);
/* The two-digit-year rule when the text's first date separator stands at index 2; then midnight. */
OXI_EXPORT void convMyProcStringDateYear(const CodText* text, CodDate* date);

/*
 * JSON text (NULL gives NULL) parsed by the host's parseJsonFromText inside mexCtx into dst. The
 * converters destroy the contexts they create with mexContextDestroy on every path.
 */
OXI_EXPORT CodResult doConvStringJson(const VariantEnv* env, MexContext* mexCtx, const Variant* src, Variant* dst);
OXI_EXPORT CodResult doConvNStringJson(const VariantEnv* env, MexContext* mexCtx, const Variant* src, Variant* dst);

/* ---- the cells ---- */

/* value form, stored-bytes form, cell, castDefault */
#define VAR_CONV_STRING_CELLS(X)                                                                   \
    X(varConvStringBool, byteConvStringBool, gConverterStringBool, COD_TRUE)                       \
    X(varConvStringInt8, byteConvStringInt8, gConverterStringInt8, COD_TRUE)                       \
    X(varConvStringInt16, byteConvStringInt16, gConverterStringInt16, COD_TRUE)                    \
    X(varConvStringInt32, byteConvStringInt32, gConverterStringInt32, COD_TRUE)                    \
    X(varConvStringInt64, byteConvStringInt64, gConverterStringInt64, COD_TRUE)                    \
    X(varConvStringUint8, byteConvStringUint8, gConverterStringUint8, COD_TRUE)                    \
    X(varConvStringUint16, byteConvStringUint16, gConverterStringUint16, COD_TRUE)                 \
    X(varConvStringUint32, byteConvStringUint32, gConverterStringUint32, COD_TRUE)                 \
    X(varConvStringUint64, byteConvStringUint64, gConverterStringUint64, COD_TRUE)                 \
    X(varConvStringFloat, byteConvStringFloat, gConverterStringFloat, COD_TRUE)                    \
    X(varConvStringDouble, byteConvStringDouble, gConverterStringDouble, COD_TRUE)                 \
    X(varConvStringNumber, byteConvStringNumber, gConverterStringNumber, COD_TRUE)                 \
    X(varConvStringDate, byteConvStringDate, gConverterStringDate, COD_TRUE)                       \
    X(varConvStringShortTime, byteConvStringShortTime, gConverterStringShortTime, COD_TRUE)        \
    X(varConvStringTimestamp, byteConvStringTimestamp, gConverterStringTimestamp, COD_TRUE)        \
    X(varConvStringTimestampTz, byteConvStringTimestampTz, gConverterStringTimestampTz, COD_TRUE)  \
    X(varConvStringYMInterval, byteConvStringYMInterval, gConverterStringYMInterval, COD_TRUE)     \
    X(varConvStringDSInterval, byteConvStringDSInterval, gConverterStringDSInterval, COD_TRUE)     \
    X(varConvStringString, byteConvStringString, gConverterStringString, COD_FALSE)                \
    X(varConvStringNString, byteConvStringNString, gConverterStringNString, COD_FALSE)             \
    X(varConvStringRaw, byteConvStringRaw, gConverterStringRaw, COD_FALSE)                         \
    X(varConvStringBit, byteConvStringBit, gConverterStringBit, COD_FALSE)                         \
    X(varConvStringRowId, byteConvStringRowId, gConverterStringRowId, COD_FALSE)                   \
    X(varConvStringJson, byteConvStringJson, gConverterStringJson, COD_TRUE)                       \
    X(varMyConvStringDate, byteMyConvStringDate, gMyConverterStringDate, COD_TRUE)                 \
    X(varMyConvStringShortTime, byteMyConvStringShortTime, gMyConverterStringShortTime, COD_TRUE)  \
    X(varMyConvStringTimestamp, byteMyConvStringTimestamp, gMyConverterStringTimestamp, COD_TRUE)  \
    X(varMyConvStringRaw, byteMyConvStringRaw, gMyConverterStringRaw, COD_TRUE)                    \
    X(varConvNStringBool, byteConvNStringBool, gConverterNStringBool, COD_TRUE)                    \
    X(varConvNStringInt8, byteConvNStringInt8, gConverterNStringInt8, COD_TRUE)                    \
    X(varConvNStringInt16, byteConvNStringInt16, gConverterNStringInt16, COD_TRUE)                 \
    X(varConvNStringInt32, byteConvNStringInt32, gConverterNStringInt32, COD_TRUE)                 \
    X(varConvNStringInt64, byteConvNStringInt64, gConverterNStringInt64, COD_TRUE)                 \
    X(varConvNStringFloat, byteConvNStringFloat, gConverterNStringFloat, COD_TRUE)                 \
    X(varConvNStringDouble, byteConvNStringDouble, gConverterNStringDouble, COD_TRUE)              \
    X(varConvNStringNumber, byteConvNStringNumber, gConverterNStringNumber, COD_TRUE)              \
    X(varConvNStringDate, byteConvNStringDate, gConverterNStringDate, COD_TRUE)                    \
    X(varConvNStringShortTime, byteConvNStringShortTime, gConverterNStringShortTime, COD_TRUE)     \
    X(varConvNStringTimestamp, byteConvNStringTimestamp, gConverterNStringTimestamp, COD_TRUE)     \
    X(varConvNStringTimestampTz, byteConvNStringTimestampTz, gConverterNStringTimestampTz, COD_TRUE) \
    X(varConvNStringYMInterval, byteConvNStringYMInterval, gConverterNStringYMInterval, COD_TRUE)  \
    X(varConvNStringDSInterval, byteConvNStringDSInterval, gConverterNStringDSInterval, COD_TRUE)  \
    X(varConvNStringString, byteConvNStringString, gConverterNStringString, COD_FALSE)             \
    X(varConvNStringNString, byteConvNStringNString, gConverterNStringNString, COD_FALSE)          \
    X(varConvNStringRaw, byteConvNStringRaw, gConverterNStringRaw, COD_FALSE)                      \
    X(varConvNStringBit, byteConvNStringBit, gConverterNStringBit, COD_FALSE)                      \
    X(varConvNStringRowId, byteConvNStringRowId, gConverterNStringRowId, COD_FALSE)                \
    X(varConvNStringJson, byteConvNStringJson, gConverterNStringJson, COD_TRUE)

VAR_CONV_STRING_CELLS(VAR_CONV_DECLARE_CELL)

COD_EXTERN_C_END

#endif /* VAR_CONV_STRING_H */
