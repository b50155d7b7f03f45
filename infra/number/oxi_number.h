/*
 * oxi_number.h
 *    The exact decimal number (NUMBER): an unsigned 128-bit coefficient, a sign and a base-10
 *    exponent, at most 38 significant digits; its arithmetic, rounding and native conversions.
 *
 * Every arithmetic result is formed exactly in 256 bits and rounded once, half up on the magnitude,
 * to 38 digits. Results with digits + exponent above 126 fail with 12 "numeric overflow"; below
 * -129 they become zero. Zero produced by an operation is coefficient 0, sign 0, exponent 0; a zero
 * in any other shape still counts as zero. Results are not normalised (see codNumberNormalize).
 * Failing functions record the reason in the thread's error record and return -1; the result
 * record is then not written unless said. All functions are reentrant.
 */
#ifndef OXI_NUMBER_H
#define OXI_NUMBER_H

#include "oxi_types.h"
#include "number/oxi_large_int.h"

COD_EXTERN_C_BEGIN

/* 20 bytes; the layout is also the raw 20-byte stored form. Value = (sign ? -1 : 1) * value * 10^exp. */
typedef struct StCodNumber {
    CodLargeInt value;
    CodInt8 sign;    /* 1 negative, 0 non-negative */
    CodUint8 unused; /* written as 0 */
    CodInt16 exp;
} CodNumber;

#define COD_NUMBER_MAX_DIGITS 38
#define COD_NUMBER_BIN_PRECISION_COUNT 127

/* Decimal digits kept by a NUMERIC_FLOAT of binary precision p (0..126). */
OXI_EXPORT extern const CodUint8 gBinaryToDecimalPrecision[COD_NUMBER_BIN_PRECISION_COUNT];
/* Returns gBinaryToDecimalPrecision. */
OXI_EXPORT const CodUint8* oxiGetNumFloatDecimalPrecision(void);

/* ---- arithmetic (result may be an operand) ---- */

/* a + b. */
OXI_EXPORT CodResult codNumberAdd(const CodNumber* a, const CodNumber* b, CodNumber* result);
/* a - b. */
OXI_EXPORT CodResult codNumberSub(const CodNumber* a, const CodNumber* b, CodNumber* result);
/* a * b. */
OXI_EXPORT CodResult codNumberMul(const CodNumber* a, const CodNumber* b, CodNumber* result);
/* a / b; 11 "divided by zero" for a zero b. */
OXI_EXPORT CodResult codNumberDiv(const CodNumber* a, const CodNumber* b, CodNumber* result);
/* Exact remainder of a / b with the sign of a; a zero b gives a. */
OXI_EXPORT CodResult codNumberMod(const CodNumber* a, const CodNumber* b, CodNumber* result);
/* -1, 0 or 1; exact; a zero with sign 1 equals 0. */
OXI_EXPORT CodInt32 codNumberCompare(const CodNumber* a, const CodNumber* b);
/* The same on the absolute values. */
OXI_EXPORT CodInt32 codNumberAbsCompare(const CodNumber* a, const CodNumber* b);
OXI_EXPORT CodBool codNumberIsInteger(const CodNumber* n);
/* Square root in place; -1 without an error record for a negative n. */
OXI_EXPORT CodResult codNumberSqrt(CodNumber* n);
/* Hardware square root in place: -0 gives +0, a negative input the quiet NaN; always 0. */
OXI_EXPORT CodResult codFloatSqrt(CodFloat* v);
OXI_EXPORT CodResult codDoubleSqrt(CodDouble* v);
/* Whether ROUND(v, -u) is zero. */
OXI_EXPORT CodBool codIsFloatRoundZero(CodFloat v, CodUint32 u);
OXI_EXPORT CodBool codIsDoubleRoundZero(CodDouble v, CodUint32 u);

/* ---- rounding and alignment (in place) ---- */

/* Half up to scale fraction digits, at most precision digits; 25 when it does not fit. */
OXI_EXPORT CodResult codNumberRound(CodNumber* n, CodUint32 precision, CodInt32 scale);
/* Toward minus infinity at scale fraction digits; 25 when it does not fit. */
OXI_EXPORT CodResult codNumberFloor(CodNumber* n, CodUint32 precision, CodInt32 scale);
/* The core of both on a non-zero n: half up (bRound) or toward zero. */
OXI_EXPORT CodResult codNumberRoundOrFloor(CodNumber* n, CodUint32 precision, CodInt32 scale, CodBool bRound);
/* n is negative and has non-zero digits below 10^-scale. */
OXI_EXPORT CodBool codNumberNeedFloorAdjust(const CodNumber* n, CodInt32 scale);
/* Floor (or ceiling) to an integer into retValue; n is also changed. */
OXI_EXPORT CodResult codNumberFloorOrCeil(CodNumber* n, CodNumber* retValue, CodBool isCeil);
/* Fits n to precision and scale, saturating at 10^precision - 1; returns the sign of new - old. */
OXI_EXPORT CodInt32 codNumberForceAlign(CodNumber* n, CodUint32 precision, CodInt32 scale, CodBool* overflow);
/* Half up (or truncated when floor) to precision significant digits; 12 above maxExp. */
OXI_EXPORT CodResult codNumberRoundToPrecision(CodNumber* n, CodUint32 precision, CodInt32 maxExp, CodInt32 minExp,
                                               CodBool floor);
/* Rounds to the decimal digits of a binary precision (at most 126). */
OXI_EXPORT CodResult codNumericFloatRound(CodNumber* n, CodUint8 floatPrecision);
/* Floor to an integer with no precision limit. */
OXI_EXPORT CodResult codNumericFloatFloor(CodNumber* n);
/* Normal form: no trailing zeros on a fraction, exponent 0 on an integer of up to 38 digits. */
OXI_EXPORT void codNumberNormalize(CodNumber* n);

/* ---- native conversions ---- */

/* Half up (the Floor and Truncate forms drop the fraction); 13 or 24 naming the type when out of range. */
OXI_EXPORT CodResult codNumberToInt8(const CodNumber* n, CodInt8* value);
OXI_EXPORT CodResult codNumberToInt8Floor(const CodNumber* n, CodInt8* value);
OXI_EXPORT CodResult codNumberToInt16(const CodNumber* n, CodInt16* value);
OXI_EXPORT CodResult codNumberToInt16Floor(const CodNumber* n, CodInt16* value);
OXI_EXPORT CodResult codNumberToInt32(const CodNumber* n, CodInt32* value);
OXI_EXPORT CodResult codNumberToInt32Floor(const CodNumber* n, CodInt32* value);
OXI_EXPORT CodResult codNumberToInt64(const CodNumber* n, CodInt64* value);
OXI_EXPORT CodResult codNumberToInt64Truncate(const CodNumber* n, CodInt64* value);
/* Half up; any n with sign 1 fails with 24. */
OXI_EXPORT CodResult codNumberToUint8(const CodNumber* n, CodUint8* value);
OXI_EXPORT CodResult codNumberToUint16(const CodNumber* n, CodUint16* value);
OXI_EXPORT CodResult codNumberToUint32(const CodNumber* n, CodUint32* value);
OXI_EXPORT CodResult codNumberToUint64(const CodNumber* n, CodUint64* value);
/* codNumberFloorOrCeil in place, then codNumberToInt64. */
OXI_EXPORT CodResult codNumberToInt64FloorOrCeil(CodNumber* n, CodInt64* value, CodBool isCeil);
/* Nearest double; 8 "type convert error : not a valid number" when the text path fails. */
OXI_EXPORT CodResult codNumberToDouble(const CodNumber* n, CodDouble* value);
/* Through the double, narrowed; beyond the float range an infinity. */
OXI_EXPORT CodResult codNumberToFloat(const CodNumber* n, CodFloat* value);
/* 17 significant digits, half up; 12 beyond the range, 8 for NaN. */
OXI_EXPORT CodResult codNumberFromDouble(CodNumber* n, CodDouble v);
/* 9 significant digits, half up; 12 for an infinity, 8 for NaN. */
OXI_EXPORT CodResult codNumberFromFloat(CodNumber* n, CodFloat v);
/* An integer as a number: the magnitude as coefficient (2^63 for the most negative), exponent 0; never fail. */
OXI_EXPORT void codNumberFromInt8(CodNumber* n, CodInt8 v);
OXI_EXPORT void codNumberFromInt16(CodNumber* n, CodInt16 v);
OXI_EXPORT void codNumberFromInt32(CodNumber* n, CodInt32 v);
OXI_EXPORT void codNumberFromInt64(CodNumber* n, CodInt64 v);
OXI_EXPORT void codNumberFromUint64(CodNumber* n, CodUint64 v);
/* bits * 2^exponent2 as a decimal number of at most 17 (isDouble) or 9 digits; always 0. */
OXI_EXPORT CodResult bits2Number(CodUint64 bits, CodInt32 exponent2, CodInt8 sign, CodBool isDouble, CodNumber* result);

COD_EXTERN_C_END

#endif /* OXI_NUMBER_H */
