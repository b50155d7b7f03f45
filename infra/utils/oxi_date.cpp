/*
 * oxi_date.cpp
 *    The calendar: Julian days and broken-down fields.
 */
#include "utils/oxi_date.h"

const CodUint8 gMonthDayArray[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

namespace {

constexpr CodInt64 kZeroDateJulianDay = 1721028;
constexpr CodInt64 kLastYearZeroMonthDay = 1721059;

bool isLeapYear(CodInt32 year)
{
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

CodInt64 floorDiv(CodInt64 a, CodInt64 b)
{
    CodInt64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

}  // namespace

void julianToDate(CodInt64 jd, CodInt32* year, CodInt32* month, CodInt32* day)
{
    if (jd == kZeroDateJulianDay) {
        *year = 0;
        *month = 0;
        *day = 0;
        return;
    }
    CodInt64 j = jd + 32044;
    CodInt64 q = floorDiv(j, 146097);
    CodInt64 e = (j - 146097 * q) * 4 + 3;
    j = jd + 32104 + 3 * q + e / 146097;
    CodInt64 quad = floorDiv(j, 1461);
    CodInt64 r = j - 1461 * quad;
    CodInt64 y = 4 * r / 1461;
    CodInt64 n = (y != 0 ? (r + 305) % 365 : (r + 306) % 366) + 123;
    CodInt64 k = 2141 * n / 65536;
    *year = static_cast<CodInt32>(y + 4 * quad - 4800);
    *day = static_cast<CodInt32>(n - 7834 * k / 256);
    *month = static_cast<CodInt32>((k + 10) % 12 + 1);
    if (jd >= kZeroDateJulianDay && jd <= kLastYearZeroMonthDay) {
        *year += 1;
        *month %= 12;
    }
}

void codGetDateStruct(CodDate date, CodDateStruct* ds)
{
    CodInt64 shifted = date + COD_JULIAN_OFFSET_USECS;
    CodInt64 jd = floorDiv(shifted, COD_USECS_PER_DAY);
    CodInt64 rem = shifted - jd * COD_USECS_PER_DAY;
    CodInt32 year;
    CodInt32 month;
    CodInt32 day;
    julianToDate(jd, &year, &month, &day);
    ds->year = static_cast<CodUint16>(year);
    ds->month = static_cast<CodUint8>(month);
    ds->day = static_cast<CodUint8>(day);
    CodInt64 seconds = rem / 1000000;
    ds->fraction = static_cast<CodUint32>(rem % 1000000);
    ds->secondOfDay = static_cast<CodUint32>(seconds);
    ds->hour = static_cast<CodUint16>(seconds / 3600);
    ds->minute = static_cast<CodUint8>(seconds / 60 % 60);
    ds->second = static_cast<CodUint8>(seconds % 60);
    const CodUint8* lengths = gMonthDayArray[isLeapYear(year) ? 1 : 0];
    CodUint32 dayOfYear = static_cast<CodUint32>(day);
    for (CodInt32 m = 1; m < month; m++) {
        dayOfYear += lengths[m - 1];
    }
    ds->dayOfYear = static_cast<CodUint16>(dayOfYear);
}
