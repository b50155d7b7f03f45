/*
 * oxi_strtod_internal.h
 *    The stages of the decimal-to-double conversion and their tables, for the conversion itself
 *    and its tests. C++ only; the exported steps are declared in oxi_strtod.h.
 */
#ifndef OXI_STRTOD_INTERNAL_H
#define OXI_STRTOD_INTERNAL_H

#include <array>

#include "charset/oxi_strtod.h"

/* Result of the first scan. mantissa holds at most 19 significant digits. */
typedef struct StParsedNumberString {
    CodInt64 exponent; /* decimal exponent applied to mantissa */
    CodUint64 mantissa;
    const CodChar* lastMatch;
    const CodChar16* utf16LastMatch;
    CodBool negative;
    CodBool valid;
    CodBool tooManyDigits; /* more than 19 significant digits: mantissa holds the first 19 */
} ParsedNumberString;

#define COD_POWER_FIVE_MIN_EXP (-342)
#define COD_POWER_FIVE_MAX_EXP 308
#define COD_POWER_FIVE_ROWS 651
#define COD_LEFT_SHIFT_POW_DIGITS 1308

/* 10^0 .. 10^22, all exact. */
extern const std::array<CodDouble, 23> gPowTenDouble;
/* Row q + 342: the top 128 bits of 5^q, high word first (truncated for q >= 0, rounded up below). */
extern const std::array<std::array<CodUint64, 2>, COD_POWER_FIVE_ROWS> gPowerFive128;
/* The digits (values 0-9) of 5^1, 5^2, ..., 5^60, one after the other. */
extern const std::array<CodUint8, COD_LEFT_SHIFT_POW_DIGITS> leftShiftPowArray;
/* Entry i: (digits of 2^i) << 11 | offset of the digits of 5^i in leftShiftPowArray. */
extern const std::array<CodUint16, 65> leftShiftArray;
/* The binary shift that is safe for each decimal-point position. */
extern const std::array<CodUint8, 19> decimalPowers;

ParsedNumberString parseNumberString(const CodChar* first, const CodChar* last, StrFormat fmt);
ParsedNumberString parseNumberString(const CodChar16* first, const CodChar16* last, StrFormat fmt);
/* Eight ASCII digits of a little-endian word to their value. */
CodUint64 parseEightDigitsUnrolledU64(CodUint64 val);
/* Eisel-Lemire: w * 10^q to the nearest double, or power2 -1 when it cannot decide. */
CodAdjustedMantissa doubleCompute(CodInt64 q, CodUint64 w);

/* Reads a number already validated by parseNumberString into the exact decimal. */
void parseDecimal(const CodChar* first, const CodChar* last, CodDecimal* d);
void parseDecimal(const CodChar16* first, const CodChar16* last, CodDecimal* d);

#endif /* OXI_STRTOD_INTERNAL_H */
