/*
 * oxi_date.h
 *    Date-time values and the calendar that connects a value to its fields.
 *
 * A CodDate counts microseconds since 1970-01-01 00:00:00 of a wall clock, proleptic Gregorian.
 * Julian day 1721028 reads as the zero date 0000-00-00, and days up to 1721059 as year 0,
 * month 0, days 1 to 31.
 */
#ifndef OXI_DATE_H
#define OXI_DATE_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#define COD_JULIAN_DAY_OF_EPOCH 2440588
#define COD_USECS_PER_DAY 86400000000LL
/* 2440588 days: the microseconds from Julian day 0 to 1970-01-01. */
#define COD_JULIAN_OFFSET_USECS 210866803200000000LL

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

/* Month lengths: row 0 a common year, row 1 a leap year. */
OXI_EXPORT extern const CodUint8 gMonthDayArray[2][12];

/*
 * Fills year, month, day, hour, minute, second, fraction, dayOfYear and secondOfDay, without any
 * time-zone conversion; dayOfWeek, weekName and the zone fields are not touched.
 */
OXI_EXPORT void codGetDateStruct(CodDate date, CodDateStruct* ds);
/* Proleptic Gregorian fields of a Julian day (the zero-date days included). */
OXI_EXPORT void julianToDate(CodInt64 jd, CodInt32* year, CodInt32* month, CodInt32* day);

COD_EXTERN_C_END

#endif /* OXI_DATE_H */
