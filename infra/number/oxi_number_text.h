/*
 * oxi_number_text.h
 *    Decimal numbers as text without a format model: the full form, and the form fitted into a
 *    display width (numwidth), which falls back to scientific notation and, when even that cannot
 *    fit, to '#' characters. Also the digit-text helpers shared with the float text.
 *
 * Output is single-byte text written at out->str (the caller's buffer), out->len set; the width
 * form widens it to UTF-16 units when asked. Widths count characters.
 */
#ifndef OXI_NUMBER_TEXT_H
#define OXI_NUMBER_TEXT_H

#include "oxi_types.h"
#include "number/oxi_number.h"

COD_EXTERN_C_BEGIN

/* Digit counts of a number for width-limited output. */
typedef struct StNumberForSciInfo {
    CodUint32 flagLen;  /* 1 for a negative number */
    CodInt32 exponent;
    CodInt32 precision; /* digits of the coefficient */
    CodInt32 scale;
    CodUint32 integerLen; /* digits before the point: precision + exponent when positive, else 0 */
    CodUint32 decimalLen; /* digits after the point: -exponent when negative, else 0 */
} NumberForSciInfo;

/* Fills every field of info but scale. */
OXI_EXPORT void getNumberIntegerlenDeclen(const CodNumber* n, NumberForSciInfo* info);

/*
 * n as text into out->str, at most maxLen characters: by the format model when format is given
 * (number/oxi_digit_fmt.h), else the full form (integers whole when they fit, scientific when
 * not, fractions through codNumber2TextSciFormat).
 */
OXI_EXPORT CodResult codNumber2Text(const CodNumber* n, const CodText* format, const CodText* nlsParam, CodText* out,
                                    CodUint32 maxLen);
/* The same into a buffer of maxLen bytes, NUL-terminated; 219 for a buffer of 0 bytes. */
OXI_EXPORT CodResult codNumber2Str(const CodNumber* n, const CodText* format, const CodText* nlsParam, CodChar* buf,
                                   CodUint32 maxLen);
/*
 * n in at most numwidth characters: plain when it fits (rounded to what fits), scientific when
 * force is set or when the digits need it, numwidth '#' when neither fits. A charset of UTF16
 * widens the text to 16-bit units (out->len in bytes; the buffer holds 2 * numwidth bytes).
 */
OXI_EXPORT CodResult codNumber2TextSciFormat(const CodNumber* n, CodText* out, CodUint32 numwidth, CodBool force,
                                             CodUint16 charset);
/*
 * Scientific form of the digits (value digits * 10^exponent) in exactly width characters:
 * d.ddd...E+XX, the mantissa rounded half up; width '#' when it cannot fit; "0" for a zero.
 */
OXI_EXPORT void numberAsExpString(CodBool negative, CodInt32 exponent, CodText* out, const CodText* digits,
                                  CodUint32 width);
/* 1.000...E+XX (the value 10^exponent) in exactly width characters, or width '#'. */
OXI_EXPORT void numExpFormat1E(CodText* out, CodUint32 width, CodUint32 flagLen, CodInt32 exponent);
/* The scale to round n to before fitting it into numwidth; *needRound false when none. */
OXI_EXPORT CodInt32 codNumberScaleForSciFormat(const NumberForSciInfo* info, CodBool* needRound, CodUint32 numwidth);
/*
 * Adds carry (0 or 1) to the digit text out from its end, skipping '.', down to position flagLen.
 * True when the carry passes the first digit (it becomes '1'; one more digit is needed); a '.' at
 * flagLen becomes '1'.
 */
OXI_EXPORT CodBool codIntDecimalStringDoCarry(CodText* out, CodUint32 flagLen, CodUint32 carry);
/* Drops trailing '0' characters, keeping at least one character. */
OXI_EXPORT void codRemoveTextDecimalEndZero(CodText* out);
/* Decimal digits of value left-padded with '0' to least; 218 "string conversion failed" beyond capacity. */
OXI_EXPORT CodResult codUint32ToLeastNStr(CodUint32 value, CodChar* buf, CodUint32 capacity, CodUint32 least,
                                          CodUint32* realLen);

COD_EXTERN_C_END

#endif /* OXI_NUMBER_TEXT_H */
