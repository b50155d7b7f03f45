// Decimal number records built and read field by field in the tests of this area.
#ifndef TESTS_INFRA_NUMBER_NUMBER_UTIL_H
#define TESTS_INFRA_NUMBER_NUMBER_UTIL_H

#include "number/oxi_number.h"

// {coefficient c, sign, exponent}, exactly as given (not normalised).
inline CodNumber numberOf(unsigned __int128 c, int exp, bool negative = false)
{
    CodNumber n{};
    n.value.item64[0] = static_cast<CodUint64>(c);
    n.value.item64[1] = static_cast<CodUint64>(c >> 64);
    n.sign = negative ? 1 : 0;
    n.exp = static_cast<CodInt16>(exp);
    return n;
}

inline unsigned __int128 coefficientOf(const CodNumber& n)
{
    return (static_cast<unsigned __int128>(n.value.item64[1]) << 64) | n.value.item64[0];
}

#endif  // TESTS_INFRA_NUMBER_NUMBER_UTIL_H
