/*
 * oxi_math.cpp
 *    Primes for sizing hash tables.
 */
#include "algorithm/oxi_math.h"

CodBool codIsPrime(CodUint32 n)
{
    if (n < 4) {
        return COD_TRUE;
    }
    if (n % 2 == 0) {
        return COD_FALSE;
    }
    // A composite number has a divisor no larger than its square root, so stopping there gives
    // the same answer as trying every divisor up to n / 2.
    for (CodUint64 d = 3; d * d <= n; d += 2) {
        if (n % d == 0) {
            return COD_FALSE;
        }
    }
    return COD_TRUE;
}

CodUint32 codNextPrime(CodUint32 n)
{
    for (CodUint64 c = static_cast<CodUint64>(n) + 1; c <= UINT32_MAX; c++) {
        if (codIsPrime(static_cast<CodUint32>(c))) {
            return static_cast<CodUint32>(c);
        }
    }
    return 0;
}
