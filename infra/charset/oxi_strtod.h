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

COD_EXTERN_C_END

#endif /* OXI_STRTOD_H */
