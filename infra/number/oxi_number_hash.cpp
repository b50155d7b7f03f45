/*
 * oxi_number_hash.cpp
 *    The hash of a number, declared with the other hash functions of the library.
 */
#include "algorithm/oxi_hashfunc.h"
#include "number/oxi_large_int.h"
#include "number/oxi_number.h"

CodUint32 codHashNumberRaw(const CodNumber* number)
{
    // Trailing zeros move into the exponent, so every spelling of one value hashes alike.
    CodNumber n = *number;
    while (n.value.item64[0] != 0 || n.value.item64[1] != 0) {
        CodLargeInt q;
        CodUint64 rem;
        codDivLargeIntI64(&n.value, 10, &q, &rem);
        if (rem != 0) {
            break;
        }
        n.value = q;
        n.exp++;
    }
    n.unused = 0;
    return codHashBytesRaw(&n, sizeof(n));
}
