/*
 * oxi_number_internal.h
 *    Pieces of the decimal number code shared between its files and reached by the tests: the
 *    38-digit rounding core, the magnitude subtraction and the native-integer core.
 */
#ifndef OXI_NUMBER_INTERNAL_H
#define OXI_NUMBER_INTERNAL_H

#include "number/oxi_number.h"

COD_EXTERN_C_BEGIN

#define COD_NUMBER_POW_ARRAY_COUNT 132

/* Entry k is 10^k as a double, k = 0..131. */
extern const CodDouble gPowArray[COD_NUMBER_POW_ARRAY_COUNT];
/* "0123456789", indexed by digit value. */
extern const CodChar gDecimalChars[10];

/*
 * Rounds the 256-bit magnitude with exponent exp to 38 digits into n's value and exp (half up).
 * digits + exp below -129 gives the canonical zero; above 126 error 12. The caller sets the sign
 * of a non-zero result.
 */
CodResult adjustNumberExponent(const CodHugeInt* huge, CodNumber* n, CodInt32 exp);

/* |a| - |b| for a->exp > b->exp, rounded once to 38 digits; the sign says which was larger. */
CodResult subAlignExpNumber(const CodNumber* a, const CodNumber* b, CodNumber* result);
/* |a| - |b| for any exponents (swapping when a->exp < b->exp). */
CodResult subDiffExpNumber(const CodNumber* a, const CodNumber* b, CodNumber* result);

/*
 * Converts to a signed integer in [min, max]: half up when bRound, else toward zero. typeName is
 * named in errors 13 and 24; maxExp is the largest exponent that can still be in range.
 */
CodResult doNumber2NativeInt(const CodNumber* n, const CodChar* typeName, CodInt32 maxExp, CodInt64 min, CodInt64 max,
                             CodBool bRound, CodInt64* value);
/* The same for [0, max], rounding half up; any n with sign 1 fails with 24. */
CodResult doNumber2NativeUint(const CodNumber* n, const CodChar* typeName, CodInt32 maxExp, CodUint64 max,
                              CodUint64* value);

COD_EXTERN_C_END

#endif /* OXI_NUMBER_INTERNAL_H */
