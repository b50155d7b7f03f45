// Date-time values from calendar fields, shared by the calendar, clock and format model tests.
#ifndef TESTS_INFRA_UTILS_DATE_VALUES_H
#define TESTS_INFRA_UTILS_DATE_VALUES_H

#include "utils/oxi_date.h"

inline CodDateStruct dateFields(unsigned year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                                unsigned second = 0, unsigned fraction = 0)
{
    CodDateStruct ds = {};
    ds.year = static_cast<CodUint16>(year);
    ds.month = static_cast<CodUint8>(month);
    ds.day = static_cast<CodUint8>(day);
    ds.hour = static_cast<CodUint16>(hour);
    ds.minute = static_cast<CodUint8>(minute);
    ds.second = static_cast<CodUint8>(second);
    ds.fraction = fraction;
    return ds;
}

// The value of the fields; codGetDate checks nothing, so a day 0 rolls into the month before.
inline CodDate dateValue(unsigned year, unsigned month, unsigned day, unsigned hour = 0, unsigned minute = 0,
                         unsigned second = 0, unsigned fraction = 0)
{
    CodDateStruct ds = dateFields(year, month, day, hour, minute, second, fraction);
    CodDate v;
    codGetDate(&v, &ds);
    return v;
}

#endif /* TESTS_INFRA_UTILS_DATE_VALUES_H */
