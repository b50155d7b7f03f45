/*
 * oxi_strtod.h
 *    Decimal text to the nearest binary64 value, correctly rounded (ties to even) for every input,
 *    independent of the C library's locale.
 *
 * Unlike strtod the whole range [first, last) must be the number: no blanks, nothing after it.
 * Overflow gives an infinity and underflow a zero, both successes; the only failure is text that
 * is no number. No error is recorded: callers turn ec 22 into their own error.
 */
#ifndef OXI_STRTOD_H
#define OXI_STRTOD_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* Format bits; every caller in the system passes FORMAT_GENERAL. FORMAT_HEX has no effect. */
typedef enum EnStrFormat {
    FORMAT_SCIENTIFIC = 1,
    FORMAT_FIXED = 4,
    FORMAT_HEX = 8,
    FORMAT_GENERAL = 5,
} StrFormat;

#define COD_STRTOD_EINVAL 22

/* ec 0: success, ptr the end of the number (last) or first for nan/inf; ec 22: not a number, ptr first. */
typedef struct StStrtodResult {
    const CodChar* ptr;
    CodInt32 ec;
} strtodResult;

typedef struct StUtf16StrtodResult {
    const CodChar16* ptr;
    CodInt32 ec;
} utf16StrtodResult;

/*
 * Converts [first, last) to a double; *value is written only on success. Accepts an optional sign,
 * digits with an optional point, an exponent when fmt has FORMAT_SCIENTIFIC (required when it lacks
 * FORMAT_FIXED), or nan/inf/infinity in any case. Sets errno to 0.
 */
OXI_EXPORT strtodResult codStrtoDouble(const CodChar* first, const CodChar* last, CodDouble* value, StrFormat fmt);
/* The same over 16-bit units; only ASCII units count as digits, signs, point and letters. */
OXI_EXPORT utf16StrtodResult utf16StrtoDouble(const CodChar16* first, const CodChar16* last, CodDouble* value,
                                              StrFormat fmt);

#define COD_DECIMAL_MAX_DIGITS 768

/* The exact decimal of the fallback: value 0.d1d2d3... * 10^decimalPoint. */
typedef struct StCodDecimal {
    CodUint32 numDigits;
    CodInt32 decimalPoint;
    CodBool negative;
    CodBool truncated; /* non-zero digits beyond the 768th existed */
    CodChar digits[COD_DECIMAL_MAX_DIGITS]; /* digit values 0-9 */
} CodDecimal;

/* mantissa: the 52 stored bits when final; power2: the biased exponent, negative when undecided. */
typedef struct StCodAdjustedMantissa {
    CodUint64 mantissa;
    CodInt32 power2;
} CodAdjustedMantissa;

/*
 * The steps of the conversion, exported for callers that build on them. The special values: nan,
 * inf or infinity (any case) with an optional sign, exactly the range; false otherwise.
 */
OXI_EXPORT CodBool parseDoubleSpecialValue(const CodChar* start, const CodChar* end, CodDouble* value);
OXI_EXPORT CodBool utf16ParseDoubleSpecialValue(const CodChar16* start, const CodChar16* end, CodDouble* value);
/* The number of new digits that a left shift of the decimal by shift bits produces. */
OXI_EXPORT CodUint32 decimalLeftShift(const CodDecimal* d, CodUint32 shift);
/* Multiplies (divides) the decimal by 2^shift, shift at most 60. */
OXI_EXPORT void decLeftShift(CodDecimal* d, CodUint32 shift);
OXI_EXPORT void decRightShift(CodDecimal* d, CodUint32 shift);
/* The decimal rounded half to even to an integer. */
OXI_EXPORT CodUint64 codStrtodRound(const CodDecimal* d);
/* The decimal to the nearest double, as its stored mantissa bits and biased exponent. */
OXI_EXPORT CodAdjustedMantissa decimalCompute(CodDecimal* d);

COD_EXTERN_C_END

#endif /* OXI_STRTOD_H */
