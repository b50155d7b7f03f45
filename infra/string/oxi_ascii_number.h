/*
 * oxi_ascii_number.h
 *    The number members of the collations: text to decimal numbers, doubles, floats, unsigned
 *    integers and booleans, and 64-bit integers to text; each once for single- and multi-byte
 *    character sets (ascii*: digits, signs and blanks are ASCII bytes) and once for the national
 *    character set UTF16 (utf16*: little-endian 16-bit units, len counted in bytes).
 *
 * Blanks are NUL, TAB, LF, CR and space (gTrimChars). Failures record the error and return -1;
 * outputs are written only on success. The format-model member (asciiNumberFromTextByFormat)
 * is declared with the format models in number/oxi_digit_fmt.h.
 */
#ifndef OXI_ASCII_NUMBER_H
#define OXI_ASCII_NUMBER_H

#include "oxi_types.h"
#include "number/oxi_number.h"

COD_EXTERN_C_BEGIN

/* "18446744073709551615" and the same value as a number. */
OXI_EXPORT extern const CodChar gMaxUint64Text[21];
OXI_EXPORT extern const CodNumber gMaxUint64Number;

/* ---- text to number ---- */

/*
 * The strict reader: blanks trimmed, [sign] digits [. digits] [E [sign] digits], nothing else.
 * At most 38 digits kept (half up on the 39th). 8 "type convert error : not a valid number" for a
 * malformed text, 12 "numeric overflow" above 10^126, 24 "value is less than NUMBER allowed" below
 * 10^-130 (zero instead when zeroOnUnderflow). A negative exponent is normalised.
 */
OXI_EXPORT CodResult asciiTextAsNumber(const CodText* text, CodNumber* n, CodBool zeroOnUnderflow);
OXI_EXPORT CodResult utf16TextAsNumber(const CodText* text, CodNumber* n, CodBool zeroOnUnderflow);
/* The strict reader without zeroOnUnderflow (collation slot toNumber). */
OXI_EXPORT CodResult asciiNumberFromText(const CodText* text, CodNumber* n);
OXI_EXPORT CodResult utf16NumberFromText(const CodText* text, CodNumber* n);
/*
 * The truncating reader (slot toTruncNumber): the leading number is read and whatever follows is
 * ignored ("12abc" is 12, "abc" is 0); the fraction and exponent only withFraction. An empty or
 * blank text fails with 8; the range errors 12 and 24 apply. Not normalised.
 */
OXI_EXPORT CodResult asciiNumberFromTruncText(const CodText* text, CodNumber* n, CodBool withFraction);
OXI_EXPORT CodResult utf16NumberFromTruncText(const CodText* text, CodNumber* n, CodBool withFraction);

/* ---- text to binary floating point ---- */

/* Nearest double of the trimmed text; 8 "type convert error : not a valid number" otherwise. */
OXI_EXPORT CodResult asciiText2Double(const CodText* text, CodDouble* value);
OXI_EXPORT CodResult utf16Text2Double(const CodText* text, CodDouble* value);
/* The same (slot toDouble). */
OXI_EXPORT CodResult asciiDoubleFromText(const CodText* text, CodDouble* value);
OXI_EXPORT CodResult utf16DoubleFromText(const CodText* text, CodDouble* value);
/* Through the double: a zero is +0, beyond the float range an infinity (slot toFloat). */
OXI_EXPORT CodResult asciiFloatFromText(const CodText* text, CodFloat* value);
OXI_EXPORT CodResult utf16FloatFromText(const CodText* text, CodFloat* value);

/* ---- text to unsigned integers (not trimmed) ---- */

/*
 * Strict: digits only. Lenient: also a fraction of zeros and an exponent ("1.5e1" is 15), but no
 * blanks or signs. 209 "invalid string '%s', reason: %s" for an empty ("null string") or malformed
 * text ("invalid unsigned 64 bits integer"), 13 "value is larger than %s allowed" beyond the
 * width ("64 bits unsigned integer" ...). The UTF-16 members first convert the text into 20, 10,
 * 5 or 3 bytes of the local character set (229 when it needs more, 228 for an invalid unit).
 */
OXI_EXPORT CodResult asciiText2Uint64(const CodText* text, CodUint64* value, CodBool isStrict);
OXI_EXPORT CodResult asciiText2Uint32(const CodText* text, CodUint32* value, CodBool isStrict);
OXI_EXPORT CodResult asciiText2Uint16(const CodText* text, CodUint16* value, CodBool isStrict);
OXI_EXPORT CodResult asciiText2Uint8(const CodText* text, CodUint8* value, CodBool isStrict);
OXI_EXPORT CodResult utf16Text2Uint64(const CodText* text, CodUint64* value, CodBool isStrict);
OXI_EXPORT CodResult utf16Text2Uint32(const CodText* text, CodUint32* value, CodBool isStrict);
OXI_EXPORT CodResult utf16Text2Uint16(const CodText* text, CodUint16* value, CodBool isStrict);
OXI_EXPORT CodResult utf16Text2Uint8(const CodText* text, CodUint8* value, CodBool isStrict);

/* ---- booleans ---- */

/*
 * Trimmed, any case: 1 t true y yes on, or 0 f false n no off; anything else fails with
 * 202 "invalid string, reason: invalid boolean string".
 */
OXI_EXPORT CodResult asciiBoolFromBoolText(const CodText* text, CodBool* value);
OXI_EXPORT CodResult utf16BoolFromBoolText(const CodText* text, CodBool* value);

/* ---- integers to text ---- */

/*
 * Decimal digits ('-' for a negative value) into buf, out pointed at them. The ASCII members add
 * a NUL and fail with 219 "the formatted string length(%u) is longer than the buffer size(%u)"
 * (length, bufLen - 1) when it does not fit; the UTF-16 members write 16-bit units without a
 * terminator and fail with 219 (bytes, bufLen - 1) when the bytes exceed bufLen. Nothing is
 * written on failure.
 */
OXI_EXPORT CodResult asciiFromInt(CodInt64 value, CodText* out, CodChar* buf, CodUint32 bufLen);
OXI_EXPORT CodResult asciiFromUint(CodUint64 value, CodText* out, CodChar* buf, CodUint32 bufLen);
OXI_EXPORT CodResult utf16FromInt(CodInt64 value, CodText* out, CodChar* buf, CodUint32 bufLen);
OXI_EXPORT CodResult utf16FromUint(CodUint64 value, CodText* out, CodChar* buf, CodUint32 bufLen);

/*
 * A NUL-terminated string of the character set (for UTF16: units up to a zero unit) read as a
 * number, by the format model when format is given and not empty.
 */
OXI_EXPORT CodResult codNumberFromStr(const CodChar* str, const CodText* format, const CodText* nlsParam,
                                      CodNumber* n, CodUint16 charset);

COD_EXTERN_C_END

#endif /* OXI_ASCII_NUMBER_H */
