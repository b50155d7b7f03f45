/*
 * oxi_large_int.h
 *    Unsigned 128-bit and 256-bit integers: the coefficient of a decimal number and the exact
 *    intermediates of its arithmetic, with the power-of-ten tables the number code indexes.
 *
 * Every operation is a pure function on caller-owned records; nothing allocates and nothing
 * records an error. Words are stored low word first.
 */
#ifndef OXI_LARGE_INT_H
#define OXI_LARGE_INT_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/*
 * Value = item64[0] + item64[1] * 2^64. Aligned to 4 only, so that a decimal number built on it
 * keeps its 20-byte size; read the words through the record, never through a CodUint64 pointer.
 */
typedef struct __attribute__((packed, aligned(4))) StCodLargeInt {
    CodUint64 item64[2];
} CodLargeInt;

/* Signed 128-bit integer: value = low + high * 2^64, high carrying the sign. */
typedef struct StCodInt128 {
    CodUint64 low;
    CodInt64 high;
} CodInt128;

/* Value = low + high * 2^128 = item64[0] + item64[1] * 2^64 + ... */
typedef union UnCodHugeInt {
    CodUint64 item64[4];
    struct {
        CodLargeInt low;
        CodLargeInt high;
    };
} CodHugeInt;

#define COD_DECIMAL_EXPONENT_COUNT 77

/* Entry k is 10^k, k = 0..76 (10^76 is the largest power of ten below 2^256). */
OXI_EXPORT extern const CodHugeInt gDecimalExponents[COD_DECIMAL_EXPONENT_COUNT];
/* Entry 0 is 0, entry k is 5 * 10^(k-1): added before dropping k digits to round half up. */
OXI_EXPORT extern const CodHugeInt gDecimalRoundings[COD_DECIMAL_EXPONENT_COUNT];
/* Entry k >= 1 is the byte count of 10^k - 1; entry 0 is 16. */
OXI_EXPORT extern const CodUint8 gDecimalExponentsBytes[COD_DECIMAL_EXPONENT_COUNT];

/* Returns gDecimalExponentsBytes. */
OXI_EXPORT const CodUint8* oxiGetDecimalExponentsBytes(void);

/* ---- comparison ---- */

/* -1, 0 or 1 as the two unsigned magnitudes compare (high word first). */
OXI_EXPORT CodInt32 codCompareLargeInt(const CodLargeInt* left, const CodLargeInt* right);
/* -1, 0 or 1 as the two signed integers compare (high word signed, then low word unsigned). */
OXI_EXPORT CodInt32 codCompareInt128(const CodInt128* left, const CodInt128* right);

/* ---- addition and subtraction ---- */

/* x += n modulo 2^128. */
OXI_EXPORT void codIncreaseLargeIntI64(CodLargeInt* x, CodUint64 n);
/* x += n modulo 2^256. */
OXI_EXPORT void codIncreaseHugeIntI64(CodHugeInt* x, CodUint64 n);
/* r = (a + b) mod 2^256. */
OXI_EXPORT void codAddHugeLarge(const CodHugeInt* a, const CodLargeInt* b, CodHugeInt* r);
/* r = (a - b) mod 2^256; meant for a >= b. */
OXI_EXPORT void codSubHugeLarge(const CodHugeInt* a, const CodLargeInt* b, CodHugeInt* r);

/* ---- multiplication (r may be an operand) ---- */

/* r = a * n exactly (word 3 is 0). */
OXI_EXPORT void codMulLargeIntI64(const CodLargeInt* a, CodUint64 n, CodHugeInt* r);
/* r = a * b exactly. */
OXI_EXPORT void codMulLargeInt(const CodLargeInt* a, const CodLargeInt* b, CodHugeInt* r);
/* r = a * n exactly, as codMulLargeInt with b = {n, 0}. */
OXI_EXPORT void codMulHugeIntI64(const CodLargeInt* a, CodUint64 n, CodHugeInt* r);
/* r = a * 10^e; valid for e <= 38. */
OXI_EXPORT void codPowLargeIntDecimal(const CodLargeInt* a, CodUint32 e, CodHugeInt* r);
/* r = a * b mod 2^256. */
OXI_EXPORT void codMulHugeLarge(const CodHugeInt* a, const CodLargeInt* b, CodHugeInt* r);
/* r = a * b mod 2^256. */
OXI_EXPORT void codMulHugeInt(const CodHugeInt* a, const CodHugeInt* b, CodHugeInt* r);

/* ---- division (the divisor must not be 0) ---- */

/* q = a / d, *rem = a mod d; q may be a. */
OXI_EXPORT void codDivLargeIntI64(const CodLargeInt* a, CodUint64 d, CodLargeInt* q, CodUint64* rem);
/* q = a / d, *rem = a mod d (exact floor division); q may be a. rem may be null. */
OXI_EXPORT void codDivHugeInt(const CodHugeInt* a, const CodLargeInt* d, CodHugeInt* q, CodLargeInt* rem);

/* ---- digits and text ---- */

/* Decimal digits of x; 1 for zero. */
OXI_EXPORT CodUint32 codGetHugeIntDigits(const CodHugeInt* x);
/* Decimal digits of x; 1 for zero. */
OXI_EXPORT CodUint32 codGetLargeIntDigits(const CodLargeInt* x);

/*
 * Writes the decimal digits right-aligned in buf: a NUL at buf[bufSize - 1], the digits just before
 * it. Returns the first digit and, when len is not null, the digit count; null (len 0) when the
 * digits and the NUL do not fit. 40 bytes hold any 128-bit value, 79 any 256-bit value.
 */
OXI_EXPORT CodChar* codLargeInt2Str(const CodLargeInt* x, CodChar* buf, CodUint32 bufSize, CodUint32* len);
/* The same, pointing text at the digits; an empty text with a null str when they do not fit. */
OXI_EXPORT void codLargeInt2Text(const CodLargeInt* x, CodChar* buf, CodUint32 bufSize, CodText* text);
OXI_EXPORT CodChar* codHugeInt2Str(const CodHugeInt* x, CodChar* buf, CodUint32 bufSize, CodUint32* len);
OXI_EXPORT void codHugeInt2Text(const CodHugeInt* x, CodChar* buf, CodUint32 bufSize, CodText* text);

/*
 * Parse a run of decimal digits, value modulo 2^128 (2^256 for the huge forms). Leading zeros are
 * skipped; characters are not checked: callers pass digits only.
 */
OXI_EXPORT void codStr2LargeInt(const CodChar* str, CodLargeInt* x);
OXI_EXPORT void codText2LargeInt(const CodText* text, CodLargeInt* x);
/* Text of little-endian 16-bit units (len in bytes); blank units are trimmed at both ends first. */
OXI_EXPORT void codUtf16Text2LargeInt(const CodText* text, CodLargeInt* x);
OXI_EXPORT void codStr2HugeInt(const CodChar* str, CodHugeInt* x);
OXI_EXPORT void codText2HugeInt(const CodText* text, CodHugeInt* x);

COD_EXTERN_C_END

#endif /* OXI_LARGE_INT_H */
