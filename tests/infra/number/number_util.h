// Decimal number records built and read field by field in the tests of this area.
#ifndef TESTS_INFRA_NUMBER_NUMBER_UTIL_H
#define TESTS_INFRA_NUMBER_NUMBER_UTIL_H

#include <string>
#include <vector>

#include "error/oxi_error_base.h"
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

// Digits of c by repeated division, the slowest and plainest way.
inline std::string digitsText(unsigned __int128 c)
{
    std::string s;
    do {
        s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(c % 10)));
        c /= 10;
    } while (c != 0);
    return s;
}

// The canonical text the scripts write: no trailing zeros, "0" for zero, "E<code>" for an error.
inline std::string valueText(CodResult ret, const CodNumber& n)
{
    if (ret != 0) {
        return "E" + std::to_string(codGetErrorCode());
    }
    unsigned __int128 c = coefficientOf(n);
    if (c == 0) {
        return "0";
    }
    int exp = n.exp;
    while (c % 10 == 0) {
        c /= 10;
        exp++;
    }
    return (n.sign != 0 ? "-" : "") + digitsText(c) + (exp != 0 ? "e" + std::to_string(exp) : "");
}

// Both ends of every digit count up to 38 (10^k - 1 and 10^k), and a value just above each.
inline std::vector<unsigned __int128> digitCountEdges()
{
    std::vector<unsigned __int128> v;
    unsigned __int128 p = 1;
    for (int k = 1; k <= 38; k++) {
        p *= 10;
        v.insert(v.end(), {p - 1, p, p + 7});
    }
    return v;
}

#endif  // TESTS_INFRA_NUMBER_NUMBER_UTIL_H
