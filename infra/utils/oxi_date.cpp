/*
 * oxi_date.cpp
 *    The calendar: Julian days, broken-down fields, the range check, day arithmetic, the UTC
 *    breakdown and ISO week numbering.
 */
#include "utils/oxi_date.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "error/oxi_error_base.h"

const CodUint8 gMonthDayArray[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};

namespace {

constexpr CodInt64 kLastYearZeroMonthDay = 1721059;
// Julian day 2440584 (1969-12-28) was a Sunday.
constexpr CodInt64 kSundayJulianDay = 2440584;
// Day counts of a March-based year, indexed by the month counted from January = 0.
constexpr CodInt64 kMarchBasedDays[12] = {306, 337, 0, 31, 61, 92, 122, 153, 184, 214, 245, 275};
// 1970-01-01 counted from 0000-03-01 of the encoder's March-based years.
constexpr CodInt64 kEncodeEpochDays = 25508;
constexpr const char* kMonthAbbr[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr const char* kDayAbbr[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Bounds of a day-count sum, compared in double before anything is added.
constexpr double kIncreaseUpper = 2.534023008e17;
constexpr double kIncreaseLower = -6.2169984e16;
// A whole-second increment beyond this cannot be formed in microseconds; such a sum never
// passes the bounds above unless the value itself is far outside the range.
constexpr double kMaxIncrementSeconds = 9.2e12;

bool isLeap(CodInt64 year)
{
    return year % 400 == 0 || (year % 4 == 0 && year % 100 != 0);
}

CodInt64 floorDiv(CodInt64 a, CodInt64 b)
{
    CodInt64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// From the remainder, so that a stamp near the 64-bit limits cannot overflow the product.
CodInt64 floorMod(CodInt64 a, CodInt64 b)
{
    CodInt64 r = a % b;
    return (r != 0 && (r < 0) != (b < 0)) ? r + b : r;
}

// The Julian day of proleptic Gregorian fields; a day 0 or past the month's end rolls over.
CodInt64 gregorianDay(CodInt64 year, CodInt64 month, CodInt64 day)
{
    CodInt64 y;
    CodInt64 m;
    if (month > 2) {
        y = year + 4800;
        m = month + 1;
    } else {
        y = year + 4799;
        m = month + 13;
    }
    return day + 365 * y - 32167 + floorDiv(y, 4) - floorDiv(y, 100) + floorDiv(y, 400) + floorDiv(7834 * m, 256);
}

// The Julian day of a value; the division is split so that no value overflows.
CodInt64 julianDayOf(CodDate date)
{
    return floorDiv(date, COD_USECS_PER_DAY) + COD_JULIAN_DAY_OF_EPOCH;
}

CodDate midnightOf(CodInt64 jd)
{
    return (jd - COD_JULIAN_DAY_OF_EPOCH) * COD_USECS_PER_DAY;
}

CodInt32 dayOfWeekOf(CodInt64 jd)
{
    return static_cast<CodInt32>(floorMod(jd - kSundayJulianDay, 7));
}

CodInt32 isoDayOfWeekOf(CodInt64 jd)
{
    CodInt32 w = dayOfWeekOf(jd);
    return w == 0 ? 7 : w;
}

// The Monday that starts ISO week 1 of year: the Monday on or before 4 January.
CodInt64 isoWeekOneMonday(CodInt64 year)
{
    CodInt64 jan4 = gregorianDay(year, 1, 4);
    return jan4 - (isoDayOfWeekOf(jan4) - 1);
}

// Fields of a Julian day. dayOfYear leaves out 29 February, which the caller adds from March on
// for a leap year.
struct CivilDay {
    CodInt64 year;
    CodInt32 month;
    CodInt32 day;
    CodInt32 dayOfYear;
};

// 400-year eras added to a day count so that the day of every 64-bit value counts from zero; the
// calendar repeats itself every era.
constexpr CodInt64 kDaysPerEra = 146097;
constexpr CodInt64 kShiftEras = 800;
// The day counts the 32-bit steps below take: 4 * n + 3 must not pass 32 bits.
constexpr CodInt64 kMaxShiftedDay = 1073741822;

/*
 * Days are counted from 0000-03-01 (Julian day 1721120), so that the leap day ends its year, and
 * split into century, year of century, day of year, month and day by 32-bit multiplications and
 * shifts (Euclidean affine functions), with no floor division on the common path.
 */
CivilDay civilDayOf(CodInt64 jd)
{
    CivilDay c;
    if (jd >= COD_ZERO_DATE_JULIAN_DAY && jd <= kLastYearZeroMonthDay) {
        // The zero date, then the days of year 0 month 0 (the December before year 0).
        c.year = 0;
        c.month = 0;
        c.day = static_cast<CodInt32>(jd - COD_ZERO_DATE_JULIAN_DAY);
        c.dayOfYear = c.day;
        return c;
    }
    CodInt64 z = jd - 1721120;
    CodInt64 eras = kShiftEras;
    if (COD_UNLIKELY(z < -kShiftEras * kDaysPerEra || z > kMaxShiftedDay - kShiftEras * kDaysPerEra)) {
        // A Julian day beyond those of any value (julianToDate's callers may give one).
        eras = -floorDiv(z, kDaysPerEra);
    }
    CodUint32 n = static_cast<CodUint32>(z + eras * kDaysPerEra);
    CodUint32 n1 = 4 * n + 3;
    CodUint32 century = n1 / 146097;
    CodUint32 n2 = n1 % 146097 / 4 * 4 + 3;
    CodUint64 p2 = 2939745ULL * n2;
    CodUint32 yearOfCentury = static_cast<CodUint32>(p2 >> 32);
    CodUint32 dayOfMarchYear = static_cast<CodUint32>(p2) / 2939745 / 4;
    CodUint32 n3 = 2141 * dayOfMarchYear + 197913;
    CodInt64 year = static_cast<CodInt64>(100 * century + yearOfCentury) - 400 * eras;
    c.day = static_cast<CodInt32>((n3 & 0xFFFF) / 2141 + 1);
    if (dayOfMarchYear < 306) {
        c.month = static_cast<CodInt32>(n3 >> 16);
        c.year = year;
        c.dayOfYear = static_cast<CodInt32>(dayOfMarchYear + 60);
    } else {
        c.month = static_cast<CodInt32>((n3 >> 16) - 12);
        c.year = year + 1;
        c.dayOfYear = static_cast<CodInt32>(dayOfMarchYear - 305);
    }
    return c;
}

CodResult notValidYear()
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", "not a valid year");
    return -1;
}

// Half away from zero, to the second.
CodDate roundToSecond(CodDate value)
{
    CodInt64 q = value / COD_USECS_PER_SECOND;
    CodInt64 r = value % COD_USECS_PER_SECOND;
    if (r >= COD_USECS_PER_SECOND / 2) {
        q++;
    } else if (r <= -COD_USECS_PER_SECOND / 2) {
        q--;
    }
    return q * COD_USECS_PER_SECOND;
}

CodResult addDays(CodDate* value, CodDouble days, bool isDate, CodBool enableZeroDate, CodBool enableZeroInDate)
{
    if (!std::isfinite(days)) {
        COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", "not a valid number");
        return -1;
    }
    double sum = static_cast<double>(*value) + days * static_cast<double>(COD_USECS_PER_DAY);
    double seconds = std::round(days * static_cast<double>(COD_USECS_PER_DAY) / 1000000.0);
    if (sum > kIncreaseUpper || sum < kIncreaseLower || std::fabs(seconds) > kMaxIncrementSeconds) {
        COD_RAISE(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");
        return -1;
    }
    CodDate result = *value + static_cast<CodInt64>(seconds) * COD_USECS_PER_SECOND;
    // A fractional day count on a DATE rounds the whole result, dropping the date's own fraction.
    if (isDate && std::floor(days + 0.5) != days) {
        result = roundToSecond(result);
    }
    *value = result;
    return checkDateOverFlow(value, enableZeroDate, enableZeroInDate);
}

}  // namespace

// ---- the calendar rules ----

CodBool codIsLeapYear(CodInt32 year)
{
    return isLeap(year) ? COD_TRUE : COD_FALSE;
}

CodInt32 codGetDayOfWeek(CodDate date)
{
    return dayOfWeekOf(julianDayOf(date));
}

CodInt32 codGetIsoDayOfWeek(CodDate date)
{
    return isoDayOfWeekOf(julianDayOf(date));
}

// ---- fields from a value ----

void julianToDate(CodInt64 jd, CodInt32* year, CodInt32* month, CodInt32* day)
{
    CivilDay c = civilDayOf(jd);
    *year = static_cast<CodInt32>(c.year);
    *month = c.month;
    *day = c.day;
}

void codGetShortDateStruct(CodDate date, CodDateStruct* ds)
{
    CivilDay c = civilDayOf(julianDayOf(date));
    ds->year = static_cast<CodUint16>(c.year);
    ds->month = static_cast<CodUint8>(c.month);
    ds->day = static_cast<CodUint8>(c.day);
}

void codGetTimeStruct(CodShortTime time, CodDateStruct* ds)
{
    CodInt64 seconds = time / COD_USECS_PER_SECOND;
    ds->fraction = static_cast<CodUint32>(time % COD_USECS_PER_SECOND);
    ds->secondOfDay = static_cast<CodUint32>(seconds);
    ds->hour = static_cast<CodUint16>(seconds / 3600);
    ds->minute = static_cast<CodUint8>(seconds / 60 % 60);
    ds->second = static_cast<CodUint8>(seconds % 60);
}

void codGetDateStruct(CodDate date, CodDateStruct* ds)
{
    // One division gives both the day and the time of day.
    CodInt64 days = date / COD_USECS_PER_DAY;
    CodInt64 usecs = date % COD_USECS_PER_DAY;
    if (usecs < 0) {
        days--;
        usecs += COD_USECS_PER_DAY;
    }
    CivilDay c = civilDayOf(days + COD_JULIAN_DAY_OF_EPOCH);
    ds->year = static_cast<CodUint16>(c.year);
    ds->month = static_cast<CodUint8>(c.month);
    ds->day = static_cast<CodUint8>(c.day);
    // The time of day is not negative, so its parts need no sign fix-ups; the seconds fit 32 bits.
    CodUint32 seconds = static_cast<CodUint32>(static_cast<CodUint64>(usecs) / COD_USECS_PER_SECOND);
    ds->fraction = static_cast<CodUint32>(static_cast<CodUint64>(usecs) % COD_USECS_PER_SECOND);
    ds->secondOfDay = seconds;
    ds->hour = static_cast<CodUint16>(seconds / 3600);
    ds->minute = static_cast<CodUint8>(seconds / 60 % 60);
    ds->second = static_cast<CodUint8>(seconds % 60);
    if (c.month >= 3) {
        // The leap day counts by the year as stored, which differs from the true year only far
        // outside the range.
        ds->dayOfYear = static_cast<CodUint16>(c.dayOfYear + (isLeap(ds->year) ? 1 : 0));
    } else {
        ds->dayOfYear = static_cast<CodUint16>(c.dayOfYear);
    }
}

void codGetMyTimeStruct(CodShortTime time, CodUint16* hours, CodUint32* minutes, CodUint32* seconds,
                        CodUint32* fraction, CodBool* isNegative)
{
    *isNegative = time < 0 ? COD_TRUE : COD_FALSE;
    // Negated unsigned, so that the lowest 64-bit value has a magnitude too.
    CodUint64 left = time < 0 ? 0 - static_cast<CodUint64>(time) : static_cast<CodUint64>(time);
    if (hours != nullptr) {
        *hours = static_cast<CodUint16>(left / COD_USECS_PER_HOUR);
        left %= COD_USECS_PER_HOUR;
    }
    if (minutes != nullptr) {
        *minutes = static_cast<CodUint32>(left / COD_USECS_PER_MINUTE);
        left %= COD_USECS_PER_MINUTE;
    }
    if (seconds != nullptr) {
        *seconds = static_cast<CodUint32>(left / COD_USECS_PER_SECOND);
        left %= COD_USECS_PER_SECOND;
    }
    if (fraction != nullptr) {
        *fraction = static_cast<CodUint32>(left);
    }
}

// ---- a value from fields ----

void codGetShortDate(CodDate* date, const CodDateStruct* ds)
{
    *date = midnightOf(gregorianDay(ds->year, ds->month, ds->day));
}

void codGetDate(CodDate* date, const CodDateStruct* ds)
{
    *date = midnightOf(gregorianDay(ds->year, ds->month, ds->day)) + ds->hour * COD_USECS_PER_HOUR +
            ds->minute * COD_USECS_PER_MINUTE + ds->second * COD_USECS_PER_SECOND + ds->fraction;
}

CodResult codGetTime(CodShortTime* time, const CodDateStruct* ds)
{
    *time = ds->hour * COD_USECS_PER_HOUR + ds->minute * COD_USECS_PER_MINUTE + ds->second * COD_USECS_PER_SECOND +
            ds->fraction;
    if (*time >= COD_USECS_PER_DAY) {
        COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", "value is out of range");
        return -1;
    }
    return 0;
}

// ---- range check ----

CodResult checkDateOverFlow(const CodDate* date, CodBool enableZeroDate, CodBool enableZeroInDate)
{
    CodDate value = *date;
    bool ok;
    if (value < COD_DATE_ZERO_VALUE || value >= COD_DATE_END_VALUE) {
        ok = false;
    } else if (value == COD_DATE_ZERO_VALUE) {
        ok = enableZeroDate;
    } else if (value < COD_DATE_MIN_VALUE) {
        ok = enableZeroInDate;
    } else {
        ok = true;
    }
    if (!ok) {
        COD_RAISE(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");
        return -1;
    }
    return 0;
}

// ---- day arithmetic ----

CodResult codDateIncrease(CodDate* date, CodDouble days, CodBool enableZeroDate, CodBool enableZeroInDate)
{
    return addDays(date, days, true, enableZeroDate, enableZeroInDate);
}

CodResult codTimestampIncrease(CodDate* stamp, CodDouble days, CodBool enableZeroDate, CodBool enableZeroInDate)
{
    return addDays(stamp, days, false, enableZeroDate, enableZeroInDate);
}

CodResult codDateDecrease(CodDate* date, CodDouble days, CodBool enableZeroDate, CodBool enableZeroInDate)
{
    return addDays(date, -days, true, enableZeroDate, enableZeroInDate);
}

CodResult codTimestampDecrease(CodDate* stamp, CodDouble days, CodBool enableZeroDate, CodBool enableZeroInDate)
{
    return addDays(stamp, -days, false, enableZeroDate, enableZeroInDate);
}

CodResult codShortTimeIncrease(CodShortTime* time, CodDouble seconds)
{
    if (!std::isfinite(seconds)) {
        COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", "not a valid number");
        return -1;
    }
    double usecs = std::trunc(seconds * 1000000.0);
    CodInt64 result;
    // Compared unsigned: a negative result is as far out as one past 24 hours.
    if (std::fabs(usecs) > 9.2e18 || __builtin_add_overflow(*time, static_cast<CodInt64>(usecs), &result) ||
        static_cast<CodUint64>(result) > static_cast<CodUint64>(COD_USECS_PER_DAY)) {
        COD_RAISE(ERR_CMM_TIME_OVERFLOW, "time value overflow");
        return -1;
    }
    *time = result;
    return 0;
}

// ---- UTC breakdown ----

void codDecodeDateTime(CodDate utc, CodDateTimeDesc* desc)
{
    CodUint64 value = static_cast<CodUint64>(utc);
    time_t seconds = static_cast<time_t>(value / COD_USECS_PER_SECOND);
    struct tm tm = {};
    gmtime_r(&seconds, &tm);
    desc->usec = static_cast<CodInt32>(value % COD_USECS_PER_SECOND);
    desc->sec = tm.tm_sec;
    desc->min = tm.tm_min;
    desc->hour = tm.tm_hour;
    desc->mday = tm.tm_mday;
    desc->month = tm.tm_mon;
    desc->year = tm.tm_year;
    desc->wday = tm.tm_wday;
    desc->yday = tm.tm_yday;
    desc->isdst = tm.tm_isdst;
}

CodResult codEncodeDateTime(const CodDateTimeDesc* desc, CodDate* utc)
{
    if (desc == nullptr || utc == nullptr) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "unexpected null pointer");
        return -1;
    }
    // The month indexes the table, and the result must fit the value: nothing else is checked.
    bool outOfRange = desc->month < 0 || desc->month > 11;
    CodInt64 micro = 0;
    if (!outOfRange) {
        CodInt64 y = static_cast<CodInt64>(desc->year) - (desc->month < 2 ? 1 : 0);
        CodInt64 days = 365 * y + y / 4 - y / 100 + (y / 100 + 3) / 4 + kMarchBasedDays[desc->month] + desc->mday - 1 -
                        kEncodeEpochDays;
        CodInt64 seconds = ((days * 24 + desc->hour) * 60 + desc->min) * 60 + desc->sec;
        outOfRange = seconds < 0 || __builtin_mul_overflow(seconds, COD_USECS_PER_SECOND, &micro) ||
                     __builtin_add_overflow(micro, static_cast<CodInt64>(desc->usec), &micro);
    }
    if (outOfRange) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "param value of datetime is out of range");
        return -1;
    }
    *utc = micro;
    return 0;
}

void codDateTimeToStr(const CodDateTimeDesc* desc, CodChar* buf)
{
    // A record that did not come from codDecodeDateTime must not index past the name tables.
    const char* month = desc->month >= 0 && desc->month < 12 ? kMonthAbbr[desc->month] : "???";
    const char* wday = desc->wday >= 0 && desc->wday < 7 ? kDayAbbr[desc->wday] : "???";
    // Fields outside their ranges make a longer text, which is cut at the end of the buffer.
    char text[96];
    snprintf(text, sizeof(text), "%04lld %s %02d %02d:%02d:%02d,%s(UTC)", static_cast<long long>(desc->year) + 1900,
             month, desc->mday, desc->hour, desc->min, desc->sec, wday);
    size_t length = strnlen(text, COD_DATE_TIME_STR_SIZE - 1);
    memcpy(buf, text, length);
    buf[length] = '\0';
}

// ---- Julian day numbers ----

CodInt64 dateToJulianDay(CodInt32 year, CodInt32 month, CodInt32 day)
{
    CodInt64 key = static_cast<CodInt64>(year) * 10000 + month * 100 + day;
    if (key >= 15821015) {
        return gregorianDay(year, month, day);
    }
    if (key >= 15821005) {
        // The days the calendar reform skipped.
        return 2299161;
    }
    CodInt64 y = year;
    CodInt64 m = month;
    if (m < 3) {
        y -= 1;
        m += 12;
    }
    // trunc(365.25 * (y + 4712)) + trunc(30.6001 * (m + 1)), in exact integers.
    return 1461 * (y + 4712) / 4 + 306001 * (m + 1) / 10000 + day - 63;
}

// ---- ISO week numbering ----

void codCalIsoYear(CodDate date, const CodDateStruct* ds, CodInt32* isoYear)
{
    CodInt32 w = codGetIsoDayOfWeek(date);
    CodInt32 year = ds->year;
    CodInt32 dayOfYear = ds->dayOfYear;
    bool leap = isLeap(year);
    if (dayOfYear <= w) {
        // The week that holds 1 January belongs to this year when 1 January is Monday to Thursday.
        CodInt32 jan1 = w - (dayOfYear - 1);
        *isoYear = jan1 <= 4 ? year : year - 1;
    } else if (w < dayOfYear - (leap ? 358 : 357)) {
        // The week that holds 31 December belongs to the next year when that is Monday to Wednesday.
        CodInt32 dec31 = w + ((leap ? 366 : 365) - dayOfYear);
        *isoYear = dec31 <= 3 ? year + 1 : year;
    } else {
        *isoYear = year;
    }
}

CodInt32 calcIsoWeekOfYear(const CodDateStruct* ds)
{
    CodInt64 jd = gregorianDay(ds->year, ds->month, ds->day);
    CodInt64 monday = isoWeekOneMonday(ds->year + 1);
    if (jd < monday) {
        monday = isoWeekOneMonday(ds->year);
        if (jd < monday) {
            monday = isoWeekOneMonday(ds->year - 1);
        }
    }
    return static_cast<CodInt32>((jd - monday) / 7 + 1);
}

void calISOFirstDay(CodDateStruct* ds)
{
    codGetDateStruct(midnightOf(isoWeekOneMonday(ds->year)), ds);
}

CodResult calFirstMonOfCurrYear(const CodDateStruct* ds, CodDate* date)
{
    // Days from 1 January to the week-1 Monday, by the weekday of 1 January (0 = Sunday).
    static constexpr CodInt32 kShift[7] = {1, 0, -1, -2, -3, 3, 2};
    CodInt64 jan1 = gregorianDay(ds->year, 1, 1);
    CodInt32 shift = kShift[dayOfWeekOf(jan1)];
    if (shift < 0 && ds->year - 1 < 1) {
        return notValidYear();
    }
    *date = midnightOf(jan1 + shift);
    return 0;
}

void calWeekOfISODay(CodDateStruct* ds, CodDate* date)
{
    CodInt64 jan4 = gregorianDay(ds->year, 1, 4);
    *date = midnightOf(jan4);
    codGetDateStruct(*date, ds);
    ds->dayOfWeek = static_cast<CodUint8>(isoDayOfWeekOf(jan4));
}

// ---- day stepping ----

CodResult calNextDayOfDate(CodDateStruct* ds, CodDate* date)
{
    CodDate value;
    codGetDate(&value, ds);
    value += COD_USECS_PER_DAY;
    if (value >= COD_DATE_END_VALUE) {
        return notValidYear();
    }
    codGetDateStruct(value, ds);
    *date = value;
    return 0;
}

void calNextHourOfDate(CodDateStruct* ds, CodDate* date)
{
    CodDate value;
    codGetDate(&value, ds);
    value += COD_USECS_PER_HOUR;
    codGetDateStruct(value, ds);
    *date = value;
}

CodResult calFirstDayOfCurrWeek(CodDateStruct* ds, CodDate* date)
{
    CodDate value;
    codGetDate(&value, ds);
    value -= (static_cast<CodInt64>(ds->dayOfWeek) - 1) * COD_USECS_PER_DAY;
    // A date of year 0 (zero parts allowed) may step back as far as the zero date.
    if (value < (ds->year >= 1 ? COD_DATE_MIN_VALUE : COD_DATE_ZERO_VALUE)) {
        return notValidYear();
    }
    codGetDateStruct(value, ds);
    *date = value;
    return 0;
}

CodResult calFirstDayOfNextWeek(CodDateStruct* ds, CodDate* date)
{
    CodDate value;
    codGetDate(&value, ds);
    value += (8 - static_cast<CodInt64>(ds->dayOfWeek)) * COD_USECS_PER_DAY;
    if (value >= COD_DATE_END_VALUE) {
        return notValidYear();
    }
    codGetDateStruct(value, ds);
    *date = value;
    return 0;
}
