/*
 * oxi_date.h
 *    Date-time values and the calendar that connects a value to its fields.
 *
 * A CodDate counts microseconds since 1970-01-01 00:00:00 of a wall clock, proleptic Gregorian.
 * Julian day 1721028 reads as the zero date 0000-00-00, and days up to 1721059 as year 0,
 * month 0, days 1 to 31; from 1721060 on the days are the ordinary year 0 (a leap year) and
 * onward. The field functions never fail and check nothing: callers check a value's range with
 * checkDateOverFlow before they keep it.
 */
#ifndef OXI_DATE_H
#define OXI_DATE_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#define COD_USECS_PER_SECOND 1000000LL
#define COD_USECS_PER_MINUTE 60000000LL
#define COD_USECS_PER_HOUR 3600000000LL
#define COD_USECS_PER_DAY 86400000000LL
#define COD_SECONDS_PER_DAY 86400

#define COD_JULIAN_DAY_OF_EPOCH 2440588
/* 2440588 days: the microseconds from Julian day 0 to 1970-01-01. */
#define COD_JULIAN_OFFSET_USECS 210866803200000000LL
/* The Julian day that reads as 0000-00-00. */
#define COD_ZERO_DATE_JULIAN_DAY 1721028

/* 0001-01-01 00:00:00.000000, the lowest ordinary value. */
#define COD_DATE_MIN_VALUE (-62135596800000000LL)
/* 9999-12-31 23:59:59.999999, the highest valid value. */
#define COD_DATE_MAX_VALUE 253402300799999999LL
/* 10000-01-01 00:00:00, the first value past the range. */
#define COD_DATE_END_VALUE 253402300800000000LL
/* The fields 0000-00-00 00:00:00; values from here up to COD_DATE_MIN_VALUE hold zero parts. */
#define COD_DATE_ZERO_VALUE (-62169984000000000LL)

/* Size of the text codDateTimeToStr writes, terminator included. */
#define COD_DATE_TIME_STR_SIZE 30

/*
 * Microseconds. As a time of day 0 <= t < COD_USECS_PER_DAY; the dialect TIME is signed and may
 * exceed 24 hours.
 */
typedef CodInt64 CodShortTime;

/*
 * A time stamp with time zone: stamp is the wall clock in the value's own zone, bias that zone's
 * offset in minutes east of UTC; the instant is codDateTZ2UTC(stamp, bias), and hashes and
 * comparisons of such values go by the instant.
 */
typedef struct StVarTimestampZone {
    CodDate stamp;
    CodInt16 bias;
    CodInt16 unused;
} VarTimestampZone;

/* The broken-down date and time. */
typedef struct StCodDateStruct {
    CodUint16 dayOfYear;   /* 1..366 */
    CodUint16 year;
    CodUint8 month;        /* 1..12 */
    CodUint8 day;
    CodUint16 hour;
    CodUint8 minute;
    CodUint8 second;
    CodUint8 dayOfWeek;    /* numbered by whoever fills it */
    CodUint8 weekName;     /* 1 = Sunday .. 7 = Saturday, or 0 */
    CodInt8 timezoneHour;
    CodInt8 timezoneMinute;
    CodUint32 fraction;    /* microseconds */
    CodUint32 secondOfDay; /* 0..86399 */
} CodDateStruct;

/* A UTC breakdown in the manner of the C tm record, plus microseconds. */
typedef struct StCodDateTimeDesc {
    CodInt32 usec;
    CodInt32 sec;
    CodInt32 min;
    CodInt32 hour;
    CodInt32 mday;   /* 1..31 */
    CodInt32 month;  /* 0..11 */
    CodInt32 year;   /* years since 1900 */
    CodInt32 wday;   /* 0 = Sunday */
    CodInt32 yday;   /* 0..365 */
    CodInt32 isdst;
} CodDateTimeDesc;

/* Month lengths: row 0 a common year, row 1 a leap year. */
OXI_EXPORT extern const CodUint8 gMonthDayArray[2][12];

/* ---- the calendar rules ---- */

/* Divisible by 400, or by 4 and not by 100; year 0 is a leap year. */
OXI_EXPORT CodBool codIsLeapYear(CodInt32 year);
/* The weekday of a value: (Julian day - 2440584) mod 7, 0 = Sunday .. 6 = Saturday. */
OXI_EXPORT CodInt32 codGetDayOfWeek(CodDate date);
/* The ISO weekday of a value: 1 = Monday .. 7 = Sunday. */
OXI_EXPORT CodInt32 codGetIsoDayOfWeek(CodDate date);

/* ---- fields from a value ---- */

/*
 * Fills year, month, day, hour, minute, second, fraction, dayOfYear and secondOfDay, without any
 * time-zone conversion; dayOfWeek, weekName and the zone fields are not touched.
 */
OXI_EXPORT void codGetDateStruct(CodDate date, CodDateStruct* ds);
/* Fills year, month and day only. */
OXI_EXPORT void codGetShortDateStruct(CodDate date, CodDateStruct* ds);
/* Fills secondOfDay, hour, minute, second and fraction from a time of day. */
OXI_EXPORT void codGetTimeStruct(CodShortTime time, CodDateStruct* ds);
/*
 * Splits a signed dialect TIME into its sign and the parts of its absolute value; hours may
 * exceed 23. A null part pointer leaves that part in what is left for the smaller parts; the
 * sign is always written.
 */
OXI_EXPORT void codGetMyTimeStruct(CodShortTime time, CodUint16* hours, CodUint32* minutes, CodUint32* seconds,
                                   CodUint32* fraction, CodBool* isNegative);

/* ---- a value from fields ---- */

/* The full value of the fields; checks nothing, so a day 0 or past the month's end rolls over. */
OXI_EXPORT void codGetDate(CodDate* date, const CodDateStruct* ds);
/* The value at midnight of the date in ds. */
OXI_EXPORT void codGetShortDate(CodDate* date, const CodDateStruct* ds);
/*
 * The time of day of ds's hour, minute, second and fraction; error 8 when it reaches 24 hours,
 * with *time already holding the sum.
 */
OXI_EXPORT CodResult codGetTime(CodShortTime* time, const CodDateStruct* ds);

/* ---- range check ---- */

/*
 * Error 507 unless zero date <= *date < 10000-01-01, the zero date itself passing only with
 * enableZeroDate and the other values below 0001-01-01 only with enableZeroInDate.
 */
OXI_EXPORT CodResult checkDateOverFlow(const CodDate* date, CodBool enableZeroDate, CodBool enableZeroInDate);

/* ---- day arithmetic ---- */

/*
 * Adds a number of days to a DATE: whole days exactly, a fractional count rounding the result to
 * the second. Error 8 for a NaN or infinite count, 507 when the result leaves the range (the value
 * is then untouched when the sum is far out, else stored and refused by checkDateOverFlow).
 */
OXI_EXPORT CodResult codDateIncrease(CodDate* date, CodDouble days, CodBool enableZeroDate, CodBool enableZeroInDate);
/* The same for a TIMESTAMP: the days are rounded to whole seconds and the fraction is kept. */
OXI_EXPORT CodResult codTimestampIncrease(CodDate* stamp, CodDouble days, CodBool enableZeroDate,
                                          CodBool enableZeroInDate);
/* codDateIncrease with -days. */
OXI_EXPORT CodResult codDateDecrease(CodDate* date, CodDouble days, CodBool enableZeroDate, CodBool enableZeroInDate);
/* codTimestampIncrease with -days. */
OXI_EXPORT CodResult codTimestampDecrease(CodDate* stamp, CodDouble days, CodBool enableZeroDate,
                                          CodBool enableZeroInDate);
/*
 * Adds seconds (truncated to microseconds) to a time of day; error 508 when the result is
 * negative or above 24:00:00 (exactly 24:00:00 passes), 8 for a NaN or infinite count.
 */
OXI_EXPORT CodResult codShortTimeIncrease(CodShortTime* time, CodDouble seconds);

/* ---- UTC breakdown ---- */

/* Splits a UTC value from 1970 on (the value is taken as unsigned) with gmtime_r. */
OXI_EXPORT void codDecodeDateTime(CodDate utc, CodDateTimeDesc* desc);
/*
 * The UTC value of the fields; error 2 for a null pointer, 3 for a time before 1970, a month
 * outside 0..11 or a value past the 64-bit range. The other fields are not range-checked.
 */
OXI_EXPORT CodResult codEncodeDateTime(const CodDateTimeDesc* desc, CodDate* utc);
/* Writes "2024 Jan 05 13:45:09,Fri(UTC)" into buf of COD_DATE_TIME_STR_SIZE bytes. */
OXI_EXPORT void codDateTimeToStr(const CodDateTimeDesc* desc, CodChar* buf);

/* ---- Julian day numbers ---- */

/* Proleptic Gregorian fields of a Julian day (the zero-date days included). */
OXI_EXPORT void julianToDate(CodInt64 jd, CodInt32* year, CodInt32* month, CodInt32* day);
/*
 * The astronomical Julian day number: Julian calendar before 1582-10-05, Gregorian from
 * 1582-10-15; the ten skipped days all give 2299161.
 */
OXI_EXPORT CodInt64 dateToJulianDay(CodInt32 year, CodInt32 month, CodInt32 day);

/* ---- ISO week numbering ---- */

/* The ISO 8601 week-numbering year of date; ds must hold its fields, dayOfYear included. */
OXI_EXPORT void codCalIsoYear(CodDate date, const CodDateStruct* ds, CodInt32* isoYear);
/* The ISO 8601 week number (1..53) of the date in ds (year, month, day). */
OXI_EXPORT CodInt32 calcIsoWeekOfYear(const CodDateStruct* ds);
/*
 * Replaces ds by the fields of the Monday that starts ISO week 1 of ds's year (the Monday on or
 * before 4 January, so possibly in the previous December), at midnight.
 */
OXI_EXPORT void calISOFirstDay(CodDateStruct* ds);
/* The same Monday as a value; error 8 when it would lie before year 1. */
OXI_EXPORT CodResult calFirstMonOfCurrYear(const CodDateStruct* ds, CodDate* date);
/* Sets ds to 4 January of its year at midnight, *date to that value, ds's dayOfWeek to its ISO weekday. */
OXI_EXPORT void calWeekOfISODay(CodDateStruct* ds, CodDate* date);

/*
 * ---- day stepping ----
 * Each takes the date and time in ds and writes both ds and *date; the time of day is kept and
 * dayOfWeek, weekName and the zone fields of ds are not touched.
 */

/* The next day; error 8 "not a valid year" from 9999-12-31 on. */
OXI_EXPORT CodResult calNextDayOfDate(CodDateStruct* ds, CodDate* date);
/* One hour later; from hour 23 hour 0 of the next day. */
OXI_EXPORT void calNextHourOfDate(CodDateStruct* ds, CodDate* date);
/*
 * The day at position 1 of the date's week, ds's dayOfWeek being the date's 1-based position;
 * error 8 "not a valid year" when that lies before year 1.
 */
OXI_EXPORT CodResult calFirstDayOfCurrWeek(CodDateStruct* ds, CodDate* date);
/* Position 1 of the following week; error 8 "not a valid year" past the end of year 9999. */
OXI_EXPORT CodResult calFirstDayOfNextWeek(CodDateStruct* ds, CodDate* date);

COD_EXTERN_C_END

#endif /* OXI_DATE_H */
