/*
 * oxi_date_calc.cpp
 *    Truncation and rounding of date-time values, month arithmetic and gaps, the next weekday,
 *    the last day of a month, interval additions and field extraction.
 *
 * Days are counted as Julian day numbers in 64 bits, so no step can overflow before the range
 * check sees the result; month counts are widened to 64 bits before their sign is taken off.
 */
#include "utils/oxi_date_calc.h"

#include <string.h>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "utils/oxi_date_fmt.h"

namespace {

constexpr CodInt64 kDay = COD_USECS_PER_DAY;
constexpr CodInt64 kHour = COD_USECS_PER_HOUR;
constexpr CodInt64 kMinute = COD_USECS_PER_MINUTE;
constexpr CodInt64 kSecond = COD_USECS_PER_SECOND;
constexpr CodInt64 kMonth31 = 31 * kDay;
constexpr CodUint8 kQuarterStart[13] = {1, 1, 1, 1, 4, 4, 4, 7, 7, 7, 10, 10, 10};

CodResult failConv(const CodChar* reason)
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", reason);
    return -1;
}

CodResult overflow()
{
    COD_RAISE(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");
    return -1;
}

CodInt64 floorDiv(CodInt64 a, CodInt64 b)
{
    CodInt64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

CodInt64 floorMod(CodInt64 a, CodInt64 b)
{
    CodInt64 r = a % b;
    return (r != 0 && (r < 0) != (b < 0)) ? r + b : r;
}

// The Julian day of the fields by the calendar's own formula; month 0 reads as the zero-date rows.
CodInt64 julianDay(CodInt64 year, CodInt64 month, CodInt64 day)
{
    CodInt64 y = month > 2 ? year + 4800 : year + 4799;
    CodInt64 m = month > 2 ? month + 1 : month + 13;
    return day + 365 * y - 32167 + floorDiv(y, 4) - floorDiv(y, 100) + floorDiv(y, 400) + floorDiv(7834 * m, 256);
}

CodDate valueOf(CodInt64 year, CodInt64 month, CodInt64 day, CodInt64 timeOfDay)
{
    return (julianDay(year, month, day) - COD_JULIAN_DAY_OF_EPOCH) * kDay + timeOfDay;
}

CodInt64 dayNumber(CodDate v)
{
    return floorDiv(v, kDay);
}

CodInt64 timeOfDay(CodDate v)
{
    return floorMod(v, kDay);
}

CodInt64 timeOf(const CodDateStruct& ds)
{
    return ds.hour * kHour + ds.minute * kMinute + ds.second * kSecond + ds.fraction;
}

CodInt32 monthLength(CodInt64 year, CodInt32 month)
{
    return gMonthDayArray[codIsLeapYear(static_cast<CodInt32>(year)) ? 1 : 0][month == 0 ? 0 : month - 1];
}

CodDateStruct fieldsOf(CodDate v)
{
    CodDateStruct ds;
    memset(&ds, 0, sizeof(ds));
    codGetDateStruct(v, &ds);
    return ds;
}

// 0 = Sunday .. 6 = Saturday.
CodInt32 weekdayOf(CodDate v)
{
    return static_cast<CodInt32>(floorMod(dayNumber(v) + COD_JULIAN_DAY_OF_EPOCH - 2440584, 7));
}

// Midnight of the Monday that starts ISO week 1 of year (the Monday on or before 4 January).
CodDate isoYearStart(CodInt64 year)
{
    CodDate jan4 = valueOf(year, 1, 4, 0);
    CodInt32 iso = weekdayOf(jan4);
    iso = iso == 0 ? 7 : iso;
    return jan4 - (iso - 1) * kDay;
}

// Midnight of the start of the ISO year that holds the day of v.
CodDate isoYearStartOf(CodDate v, CodInt64 year)
{
    CodDate midnight = v - timeOfDay(v);
    CodDate next = isoYearStart(year + 1);
    if (midnight >= next) {
        return next;
    }
    CodDate own = isoYearStart(year);
    return midnight < own ? isoYearStart(year - 1) : own;
}

bool isYearElement(DateElementId id)
{
    switch (id) {
        case DATE_ELMT_YEAR1:
        case DATE_ELMT_YEAR2:
        case DATE_ELMT_YEAR3:
        case DATE_ELMT_YEAR:
        case DATE_ELMT_YEAR4:
        case DATE_ELMT_SYEAR:
        case DATE_ELMT_RYEAR2:
        case DATE_ELMT_RYEAR4:
            return true;
        default:
            return false;
    }
}

bool writtenIso(const DateElement* e)
{
    return e->text.len > 0 && e->text.str[0] == 'I';
}

// The elements ROUND accepts; TRUNC accepts the same ones.
bool isRoundElement(DateElementId id)
{
    if (isYearElement(id)) {
        return true;
    }
    switch (id) {
        case DATE_ELMT_CENTURY:
        case DATE_ELMT_DAY_NAME:
        case DATE_ELMT_DAY_OF_WEEK:
        case DATE_ELMT_DAY_ABBR_NAME:
        case DATE_ELMT_DAY2:
        case DATE_ELMT_DAY_OF_YEAR:
        case DATE_ELMT_DAY_JULIAN:
        case DATE_ELMT_HOUR12_2:
        case DATE_ELMT_HOUR24_2:
        case DATE_ELMT_WEEK_OF_MONTH:
        case DATE_ELMT_WEEK_OF_YEAR:
        case DATE_ELMT_MINUTE:
        case DATE_ELMT_MONTH2:
        case DATE_ELMT_MONTH_ABBR_NAME:
        case DATE_ELMT_MONTH_NAME:
        case DATE_ELMT_MONTH_DAY:
        case DATE_ELMT_MONTH_QUARTER:
            return true;
        default:
            return false;
    }
}

// The only element of a unit, or null when the unit is anything else (no error left behind).
const DateElement* singleElement(const CodText* unit)
{
    if (unit == nullptr) {
        return nullptr;
    }
    CodText rest = *unit;
    const DateElement* e = nullptr;
    CodBool isEnd = COD_FALSE;
    CodUint8 row;
    if (codFetchDateElement(&rest, &e, &isEnd, &row) != 0) {
        codCleanCurError();
        return nullptr;
    }
    return (isEnd || rest.len != 0) ? nullptr : e;
}

CodDate truncated(CodDate v, const DateElement* e, bool* known)
{
    *known = true;
    const CodDateStruct ds = fieldsOf(v);
    const CodDate midnight = v - timeOfDay(v);
    const DateElementId id = e->id;
    if (isYearElement(id)) {
        return writtenIso(e) ? isoYearStartOf(v, ds.year) : valueOf(ds.year, 1, 1, 0);
    }
    switch (id) {
        case DATE_ELMT_CENTURY:
            return valueOf(floorDiv(static_cast<CodInt64>(ds.year) - 1, 100) * 100 + 1, 1, 1, 0);
        case DATE_ELMT_DAY_NAME:
        case DATE_ELMT_DAY_OF_WEEK:
        case DATE_ELMT_DAY_ABBR_NAME:
            return midnight - weekdayOf(v) * kDay;
        case DATE_ELMT_DAY2:
        case DATE_ELMT_DAY_OF_YEAR:
        case DATE_ELMT_DAY_JULIAN:
            return midnight;
        case DATE_ELMT_WEEK_OF_MONTH:
            return midnight - ((ds.day + 6) % 7) * kDay;
        case DATE_ELMT_WEEK_OF_YEAR:
            if (writtenIso(e)) {
                CodInt32 w = weekdayOf(v);
                return midnight - ((w + 6) % 7) * kDay;
            }
            return midnight - ((ds.dayOfYear + 6) % 7) * kDay;
        case DATE_ELMT_MONTH2:
        case DATE_ELMT_MONTH_ABBR_NAME:
        case DATE_ELMT_MONTH_NAME:
        case DATE_ELMT_MONTH_DAY:
            return valueOf(ds.year, ds.month, 1, 0);
        case DATE_ELMT_MONTH_QUARTER:
            return valueOf(ds.year, kQuarterStart[ds.month], 1, 0);
        case DATE_ELMT_HOUR12_2:
        case DATE_ELMT_HOUR24_2:
            return midnight + ds.hour * kHour;
        case DATE_ELMT_MINUTE:
            return midnight + ds.hour * kHour + ds.minute * kMinute;
        default:
            *known = false;
            return v;
    }
}

CodDate nearestMidnight(CodDate v)
{
    CodDate midnight = v - timeOfDay(v);
    return timeOfDay(v) >= 12 * kHour ? midnight + kDay : midnight;
}

CodDate rounded(CodDate v, const DateElement* e)
{
    const CodDateStruct ds = fieldsOf(v);
    const CodDate midnight = v - timeOfDay(v);
    const DateElementId id = e == nullptr ? DATE_ELMT_DAY2 : e->id;
    if (isYearElement(id)) {
        if (writtenIso(e)) {
            return ds.month <= 6 ? isoYearStartOf(v, ds.year) : isoYearStart(ds.year + 1);
        }
        return valueOf(ds.month >= 7 ? ds.year + 1 : ds.year, 1, 1, 0);
    }
    switch (id) {
        case DATE_ELMT_CENTURY: {
            CodInt64 c = ds.year / 100;
            return valueOf((ds.year % 100 <= 50 ? c : c + 1) * 100 + 1, 1, 1, 0);
        }
        case DATE_ELMT_HOUR12_2:
        case DATE_ELMT_HOUR24_2:
            return midnight + (ds.hour + (ds.minute >= 30 ? 1 : 0)) * kHour;
        case DATE_ELMT_MINUTE:
            return midnight + ds.hour * kHour + (ds.minute + (ds.second >= 30 ? 1 : 0)) * kMinute;
        case DATE_ELMT_MONTH2:
        case DATE_ELMT_MONTH_ABBR_NAME:
        case DATE_ELMT_MONTH_NAME:
        case DATE_ELMT_MONTH_DAY:
            return ds.day <= 15 ? valueOf(ds.year, ds.month, 1, 0) : valueOf(ds.year, ds.month + 1, 1, 0);
        case DATE_ELMT_MONTH_QUARTER: {
            CodInt32 p = ds.month % 3;
            CodInt32 start = kQuarterStart[ds.month];
            if (p == 1 || (p == 2 && ds.day <= 15)) {
                return valueOf(ds.year, start, 1, 0);
            }
            return start == 10 ? valueOf(ds.year + 1, 1, 1, 0) : valueOf(ds.year, start + 3, 1, 0);
        }
        case DATE_ELMT_DAY_NAME:
        case DATE_ELMT_DAY_OF_WEEK:
        case DATE_ELMT_DAY_ABBR_NAME: {
            CodDate d = nearestMidnight(v);
            CodInt32 w = weekdayOf(d) + 1;
            return w >= 5 ? d + (8 - w) * kDay : d - (w - 1) * kDay;
        }
        case DATE_ELMT_WEEK_OF_MONTH:
        case DATE_ELMT_WEEK_OF_YEAR: {
            CodDate d = nearestMidnight(v);
            const CodDateStruct r = fieldsOf(d);
            CodInt32 p;
            if (id == DATE_ELMT_WEEK_OF_YEAR && writtenIso(e)) {
                p = (weekdayOf(d) + 6) % 7 + 1;  // ISO weekday
            } else {
                p = ((id == DATE_ELMT_WEEK_OF_MONTH ? r.day : r.dayOfYear) - 1) % 7 + 1;
            }
            return p >= 5 ? d + (8 - p) * kDay : d - (p - 1) * kDay;
        }
        default:  // DD, DDD, J and no unit
            return nearestMidnight(v);
    }
}

// Checks a rounding unit; the first element, when it passes.
CodResult verifyRoundUnit(const CodText* unit, const DateElement** first)
{
    CodText rest = *unit;
    const DateElement* e = nullptr;
    CodBool isEnd = COD_FALSE;
    CodUint8 row;
    if (rest.len == 0 || (static_cast<CodUint8>(rest.str[0]) & 0x80) != 0 ||
        codFetchDateElement(&rest, &e, &isEnd, &row) != 0 || isEnd || !isRoundElement(e->id)) {
        codCleanError();
        return failConv("date format not recognized");
    }
    if (rest.len != 0) {
        const DateElement* second = nullptr;
        if (codFetchDateElement(&rest, &second, &isEnd, &row) == 0 && !isEnd && isRoundElement(second->id)) {
            return failConv("too many precision specifiers");
        }
        codCleanError();
        return failConv("date format not recognized");
    }
    *first = e;
    return 0;
}

struct Moved {
    CodInt64 year;
    CodInt32 month;
};

// The year and month months away, as the calendar steps them: whole years, then the rest with a carry.
Moved moveMonths(const CodDateStruct& ds, CodInt64 months)
{
    CodInt64 n = months < 0 ? -months : months;
    Moved r{ds.year, ds.month};
    CodInt32 step = static_cast<CodInt32>(n % 12);
    if (months > 0) {
        r.year += n / 12;
        r.month += step;
        if (r.month > 12) {
            r.month -= 12;
            r.year++;
        }
    } else {
        r.year -= n / 12;
        r.month -= step;
        if (r.month < 1 && step != 0) {
            r.month += 12;
            r.year--;
        }
    }
    return r;
}

CodNumber numberOf(CodInt64 v)
{
    CodNumber n;
    memset(&n, 0, sizeof(n));
    n.value.item64[0] = v < 0 ? 0 - static_cast<CodUint64>(v) : static_cast<CodUint64>(v);
    n.sign = v < 0 ? 1 : 0;
    return n;
}

bool isLastDay(const CodDateStruct& ds)
{
    return ds.day == monthLength(ds.year, ds.month);
}

CodResult illegalFormat()
{
    return failConv("illegal format");
}

}  // namespace

/* ---- truncation and rounding ---- */

CodResult codTruncDate(CodDate* date, const CodText* unit, const CodUint8* arrayFmtId, CodBool enableZeroDate,
                       CodBool enableZeroInDate)
{
    const DateElement* e;
    if (arrayFmtId != nullptr && arrayFmtId[0] < DATE_ELEMENT_ROW_COUNT) {
        e = &gDateElements[arrayFmtId[0]];
    } else {
        e = singleElement(unit);
    }
    if (e == nullptr) {
        return failConv("unknown date format");
    }
    bool known;
    CodDate r = truncated(*date, e, &known);
    if (!known) {
        return failConv("literal does not match trunc format string");
    }
    *date = r;
    if (checkDateOverFlow(date, enableZeroDate, enableZeroInDate) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult codVerifyRoundDate(const CodText* unit)
{
    const DateElement* e;
    return verifyRoundUnit(unit, &e);
}

CodResult codRoundDateByFmt(const CodDate* src, const CodText* unit, CodDate* dst)
{
    const DateElement* e = nullptr;
    if (unit != nullptr && verifyRoundUnit(unit, &e) != 0) {
        return -1;
    }
    CodDate r = rounded(*src, e);
    if (r < COD_DATE_MIN_VALUE || r >= COD_DATE_END_VALUE) {
        return failConv("not a valid year");
    }
    *dst = r;
    return 0;
}

/* ---- months ---- */

CodResult codAddMonths(CodDate* date, CodInt32 months, CodBool isDateAdd, CodBool enableZeroDate,
                       CodBool enableZeroInDate)
{
    if (months == 0) {
        return 0;
    }
    const CodDateStruct ds = fieldsOf(*date);
    // 64 bits: the smallest 32-bit count has no 32-bit magnitude.
    const Moved to = moveMonths(ds, static_cast<CodInt64>(months));
    if (months < 0 && (to.year < 0 || (to.year == 0 && !enableZeroDate && !enableZeroInDate))) {
        COD_RAISE(ERR_OXS_VALUE_ERROR, "value error, %s",
                  enableZeroInDate ? "year must be between 0 and 9999" : "year must be between 1 and 9999");
        return -1;
    }
    if (months > 0 && to.year > 9999) {
        return overflow();
    }
    const CodInt32 newLength = monthLength(to.year, to.month);
    CodInt32 day = ds.day;
    if (!isDateAdd && isLastDay(ds)) {
        day = newLength;
    } else if (day > newLength) {
        day = newLength;
    }
    *date = valueOf(to.year, to.month, day, timeOf(ds));
    if (checkDateOverFlow(date, enableZeroDate, enableZeroInDate) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult codComputeMonthsBetween(CodDate lDate, CodDate rDate, CodNumber* months)
{
    const CodDateStruct l = fieldsOf(lDate);
    const CodDateStruct r = fieldsOf(rDate);
    const CodInt64 whole = (static_cast<CodInt64>(l.year) - r.year) * 12 + l.month - r.month;
    if (l.day == r.day || (isLastDay(l) && isLastDay(r))) {
        *months = numberOf(whole);
        return 0;
    }
    const CodNumber part = numberOf((static_cast<CodInt64>(l.day) - r.day) * kDay + timeOf(l) - timeOf(r));
    const CodNumber divisor = numberOf(kMonth31);
    const CodNumber wholeNumber = numberOf(whole);
    CodNumber fraction;
    CodNumber sum;
    if (codNumberDiv(&part, &divisor, &fraction) != 0 || codNumberAdd(&wholeNumber, &fraction, &sum) != 0) {
        guardErrorCode();
        return -1;
    }
    *months = sum;
    return 0;
}

CodInt32 codComputeMonthsMinus(const CodDateStruct* lds, const CodDateStruct* rds, CodBool carriage, CodDate lDate,
                               CodDate rDate)
{
    (void)lDate;
    (void)rDate;
    if (lds->year == rds->year && lds->month == rds->month) {
        return 0;
    }
    CodInt32 d = (static_cast<CodInt32>(rds->year) - lds->year) * 12 + rds->month - lds->month;
    if (!carriage) {
        return d;
    }
    // (day, time of day) of each side, compared in that order.
    const CodInt64 a = lds->day * kDay + timeOf(*lds);
    const CodInt64 b = rds->day * kDay + timeOf(*rds);
    if (d > 0 && a > b) {
        d--;
    } else if (d < 0 && a < b) {
        d++;
    }
    return d;
}

CodResult codIntervalBetweenDate(CodDate lDate, CodDate rDate, CodInt32* months)
{
    const CodDateStruct l = fieldsOf(lDate);
    const CodDateStruct r = fieldsOf(rDate);
    *months = codComputeMonthsMinus(&r, &l, COD_TRUE, rDate, lDate);
    return 0;
}

CodInt32 codGetMonthGapFromDate(CodDate d1, CodDate d2)
{
    const CodDateStruct hi = fieldsOf(d1 >= d2 ? d1 : d2);
    const CodDateStruct lo = fieldsOf(d1 >= d2 ? d2 : d1);
    CodInt32 gap = (static_cast<CodInt32>(hi.year) - lo.year) * 12 + hi.month - lo.month;
    CodInt32 hiDay = hi.day;
    if (timeOf(hi) < timeOf(lo)) {
        hiDay--;
    }
    if (lo.day > hiDay) {
        gap--;
    }
    return gap;
}

/* ---- gaps and days ---- */

CodInt64 codGetUsecondGapFromTimestamp(CodDate a, CodDate b)
{
    // Unsigned, so values outside the calendar cannot overflow the subtraction.
    CodUint64 d = a >= b ? static_cast<CodUint64>(a) - static_cast<CodUint64>(b)
                         : static_cast<CodUint64>(b) - static_cast<CodUint64>(a);
    return static_cast<CodInt64>(d);
}

CodInt64 codGetUsecondGapFromDate(CodDate a, CodDate b)
{
    return codGetUsecondGapFromTimestamp(a - floorMod(a, kSecond), b - floorMod(b, kSecond));
}

void codDateModDay(CodDate* date)
{
    *date = timeOfDay(*date);
}

void codComputeNextDay(CodDate date, CodInt32 weekday, CodDate* result)
{
    const CodInt32 c = weekdayOf(date) + 1;
    const CodInt32 days = weekday > c ? weekday - c : weekday - c + 7;
    *result = date - floorMod(date, kSecond) + days * kDay;
}

CodBool codIsValidDayName(const CodText* text, CodInt32* weekday, CodUint16 charset)
{
    CodText t = *text;
    codTextTrimRight(&t, static_cast<CodUint16>(codGetLocalCharset()));
    for (CodInt32 i = 0; i < 7; i++) {
        if (codTextEqual(&t, &gDayNamesUpper[i], CASE_INS, charset) ||
            codTextEqual(&t, &gDayAbbrNamesUpper[i], CASE_INS, charset)) {
            *weekday = i + 1;
            return COD_TRUE;
        }
    }
    return COD_FALSE;
}

void codSetLastDayOfDate(CodDate* date)
{
    const CodDateStruct ds = fieldsOf(*date);
    *date = valueOf(ds.year, ds.month, monthLength(ds.year, ds.month), timeOf(ds));
}

/* ---- intervals ---- */

CodResult codDateAddDSInterval(CodDate* date, CodInt64 us, CodBool enableZeroDate, CodBool enableZeroInDate)
{
    CodDate sum;
    if (__builtin_add_overflow(*date, us, &sum)) {
        return overflow();
    }
    *date = sum;
    if (checkDateOverFlow(date, enableZeroDate, enableZeroInDate) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult codDateAddYMInterval(CodDate* date, CodInt32 months, CodBool enableZeroDate, CodBool enableZeroInDate)
{
    const CodDateStruct ds = fieldsOf(*date);
    const Moved to = moveMonths(ds, static_cast<CodInt64>(months));
    const CodInt64 lowest = (enableZeroDate || enableZeroInDate) ? 0 : 1;
    if ((months < 0 && to.year < lowest) || (months > 0 && to.year > 9999)) {
        return overflow();
    }
    if (ds.day > monthLength(to.year, to.month)) {
        return failConv("not a valid month");
    }
    *date = valueOf(to.year, to.month, ds.day, timeOf(ds));
    if (checkDateOverFlow(date, enableZeroDate, enableZeroInDate) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult codShortTimeAddDSInterval(CodShortTime* time, CodInt64 us)
{
    *time = (floorMod(*time, kDay) + floorMod(us, kDay)) % kDay;
    return 0;
}

/* ---- extraction ---- */

CodResult codExtractTimeStamp(CodDate value, ExtractType type, CodInt32* out)
{
    const CodDateStruct ds = fieldsOf(value);
    switch (type) {
        case EXTRACT_YEAR:
            *out = ds.year;
            return 0;
        case EXTRACT_MONTH:
            *out = ds.month;
            return 0;
        case EXTRACT_DAY:
            *out = ds.day;
            return 0;
        case EXTRACT_HOUR:
            *out = ds.hour;
            return 0;
        case EXTRACT_MINUTE:
            *out = ds.minute;
            return 0;
        case EXTRACT_SECOND:
            *out = static_cast<CodInt32>(ds.second * kSecond + ds.fraction);
            return 0;
        default:
            return illegalFormat();
    }
}

CodResult codExtractDate(CodDate value, ExtractType type, CodInt32* out)
{
    CodDateStruct ds;
    memset(&ds, 0, sizeof(ds));
    codGetShortDateStruct(value - floorMod(value, kSecond), &ds);
    switch (type) {
        case EXTRACT_YEAR:
            *out = ds.year;
            return 0;
        case EXTRACT_MONTH:
            *out = ds.month;
            return 0;
        case EXTRACT_DAY:
            *out = ds.day;
            return 0;
        default:
            // A DATE is broken down to its day only; its time fields are not offered.
            return illegalFormat();
    }
}

CodResult codExtractShortTime(CodShortTime value, ExtractType type, CodInt32* out)
{
    CodDateStruct ds;
    memset(&ds, 0, sizeof(ds));
    codGetTimeStruct(value, &ds);
    switch (type) {
        case EXTRACT_HOUR:
            *out = ds.hour;
            return 0;
        case EXTRACT_MINUTE:
            *out = ds.minute;
            return 0;
        case EXTRACT_SECOND:
            *out = static_cast<CodInt32>(ds.second * kSecond + ds.fraction);
            return 0;
        default:
            return illegalFormat();
    }
}

CodResult codExtractYMInterval(CodInt32 months, ExtractType type, CodInt32* out)
{
    const CodInt64 n = months < 0 ? -static_cast<CodInt64>(months) : months;
    const CodInt64 r = type == EXTRACT_YEAR ? n / 12 : n % 12;
    *out = static_cast<CodInt32>(months < 0 ? -r : r);
    return 0;
}

CodResult codExtractDSInterval(CodInt64 us, ExtractType type, CodInt32* out)
{
    const CodUint64 a = us < 0 ? 0 - static_cast<CodUint64>(us) : static_cast<CodUint64>(us);
    CodUint64 r;
    switch (type) {
        case EXTRACT_DAY:
            r = a / kDay;
            break;
        case EXTRACT_HOUR:
            r = a % kDay / kHour;
            break;
        case EXTRACT_MINUTE:
            r = a % kHour / kMinute;
            break;
        default:
            r = a % kMinute;
            break;
    }
    const CodInt64 v = static_cast<CodInt64>(r);
    *out = static_cast<CodInt32>(us < 0 ? -v : v);
    return 0;
}
