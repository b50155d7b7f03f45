/*
 * oxi_math.h
 *    Primes for sizing hash tables.
 */
#ifndef OXI_MATH_H
#define OXI_MATH_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* Numbers below 4 count as prime (0 and 1 included); other even numbers do not. */
OXI_EXPORT CodBool codIsPrime(CodUint32 n);
/* The smallest number above n that codIsPrime accepts; 0 when none fits in 32 bits. */
OXI_EXPORT CodUint32 codNextPrime(CodUint32 n);

COD_EXTERN_C_END

#endif /* OXI_MATH_H */
