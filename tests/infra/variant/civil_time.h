// Microsecond stamps of proleptic Gregorian dates and times, worked out independently of the
// library's calendar (the civil-days formula), for the typed-value tests' expected values.
#ifndef TESTS_INFRA_VARIANT_CIVIL_TIME_H
#define TESTS_INFRA_VARIANT_CIVIL_TIME_H

#include "oxi_types.h"

namespace civil {

constexpr CodInt64 kUsPerSec = 1000000;
constexpr CodInt64 kUsPerDay = 86400 * kUsPerSec;

// Days from 1970-01-01.
inline CodInt64 daysFromCivil(CodInt64 y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const CodInt64 era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<CodInt64>(doe) - 719468;
}

inline CodInt64 stamp(CodInt64 y, unsigned mo, unsigned d, int h = 0, int mi = 0, int s = 0, CodInt64 us = 0)
{
    return daysFromCivil(y, mo, d) * kUsPerDay + ((h * 60LL + mi) * 60 + s) * kUsPerSec + us;
}

}  // namespace civil

#endif  // TESTS_INFRA_VARIANT_CIVIL_TIME_H
