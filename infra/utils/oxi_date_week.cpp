/*
 * oxi_date_week.cpp
 *    Week numbers of the percent-token formats, which the model writer also prints, the week
 *    numbers by mode and the dialect's weekday.
 */
#include "utils/oxi_date_my.h"

namespace {

CodInt32 yearLength(CodInt32 year)
{
    return codIsLeapYear(year) ? 366 : 365;
}

// Whole days since 1970-01-01 of a value.
CodInt64 daysOf(CodDate date)
{
    CodInt64 q = date / COD_USECS_PER_DAY;
    return (date % COD_USECS_PER_DAY < 0) ? q - 1 : q;
}

// 0 = Sunday .. 6 = Saturday of an epoch day (1970-01-01 was a Thursday).
CodInt32 sundayWeekday(CodInt64 days)
{
    CodInt64 w = (days + 4) % 7;
    return static_cast<CodInt32>(w < 0 ? w + 7 : w);
}

// Whether the first (possibly partial) week of a year counts as week 1, its start weekday being w.
bool firstWeekCounts(CodInt32 w, bool firstWeekday)
{
    return firstWeekday ? w == 0 : w < 4;
}

}  // namespace

void codDateElmtWeekOfYear(CodUint32 dayOfYear, CodUint32 dayOfWeek, CodInt32 year, DateElementId elementId,
                           CodUint32* week)
{
    if (dayOfYear == 0) {
        *week = 0;
        return;
    }
    CodInt32 doy = static_cast<CodInt32>(dayOfYear);
    CodInt32 s = static_cast<CodInt32>(dayOfWeek);  // 1 = Sunday
    CodInt32 m = s == 1 ? 7 : s - 1;                 // 1 = Monday
    CodInt32 w = 0;
    switch (elementId) {
        case DATE_ELMT_WEEK_OF_YEAR_U:
            w = (doy - s + 7) / 7;
            break;
        case DATE_ELMT_WEEK_OF_YEAR_u:
            w = (doy - m + 10) / 7;
            break;
        case DATE_ELMT_WEEK_OF_YEAR_V:
            w = (doy - s + 7) / 7;
            if (w == 0) {
                w = (doy + yearLength(year - 1) - s + 7) / 7;
            }
            break;
        case DATE_ELMT_WEEK_OF_YEAR_v:
            if (m + yearLength(year) - doy < 4) {
                w = 1;
                break;
            }
            w = (doy - m + 10) / 7;
            if (w == 0) {
                w = (doy + yearLength(year - 1) - m + 10) / 7;
            }
            break;
        default:
            break;
    }
    *week = static_cast<CodUint32>(w);
}

void myGetWeekNumber(CodDate date, CodUint32 mode, CodUint32* week, CodInt32* year)
{
    const bool mondayFirst = (mode & 1) != 0;
    const bool weekYear = (mode & 2) != 0;
    const bool firstWeekday = (mode & 4) != 0;
    CodDateStruct ds = {};
    codGetDateStruct(date, &ds);
    CodInt32 y = ds.year;
    const CodInt64 day = daysOf(date);
    CodInt64 first = day - (static_cast<CodInt64>(ds.dayOfYear) - 1);
    CodInt32 w = sundayWeekday(first);
    if (mondayFirst) {
        w = (w + 6) % 7;
    }
    if (ds.month == 1 && ds.day <= 7 - w) {
        if (!weekYear) {
            *week = firstWeekCounts(w, firstWeekday) ? 1 : 0;
            *year = y;
            return;
        }
        y--;
        const CodInt32 len = yearLength(y);
        first -= len;
        w = (w + 371 - len) % 7;
    }
    CodInt64 days = w + (day - first);
    if (!firstWeekCounts(w, firstWeekday)) {
        days -= 7;
    }
    if (weekYear && days >= 364 && firstWeekCounts((w + yearLength(y)) % 7, firstWeekday)) {
        *week = 1;
        *year = y + 1;
        return;
    }
    // Only the zero-part days before 0000-01-01 can fall before their year's first week.
    *week = days < 0 ? 0 : static_cast<CodUint32>(days / 7 + 1);
    *year = y;
}

void codMyGetDayOfWeek(CodDate date, CodUint32* weekday, CodBool isMondayFirst)
{
    const CodInt32 w = sundayWeekday(daysOf(date));
    *weekday = static_cast<CodUint32>(isMondayFirst ? (w + 6) % 7 : w);
}
