/*
 * oxi_date_calc.h
 *    Calendar operations on date-time values: truncation and rounding to a unit named by a format
 *    element, month arithmetic, month and microsecond gaps, the next weekday and the last day of a
 *    month, interval additions and the extraction of single fields.
 *
 * A unit is a format model of exactly one element (codInitDateEnv must have run). Weekday codes
 * are 1 = Sunday .. 7 = Saturday. Every failure is error 8 "type convert error : %s" with a short
 * reason, 507 for the range, or 4412 where said; no state.
 */
#ifndef OXI_DATE_CALC_H
#define OXI_DATE_CALC_H

#include "oxi_types.h"
#include "number/oxi_number.h"
#include "utils/oxi_date.h"

COD_EXTERN_C_BEGIN

/* The fields EXTRACT can ask for. */
typedef enum EnExtractType {
    EXTRACT_YEAR = 0,
    EXTRACT_MONTH = 1,
    EXTRACT_DAY = 2,
    EXTRACT_HOUR = 3,
    EXTRACT_MINUTE = 4,
    EXTRACT_SECOND = 5,
    EXTRACT_TIMEZONE_HOUR = 6,
    EXTRACT_TIMEZONE_MINUTE = 7,
    EXTRACT_TIMEZONE_REGION = 8,
    EXTRACT_TIMEZONE_ABBR = 9,
} ExtractType;

/* ---- truncation and rounding ---- */

/*
 * Truncates *date to the unit, or to row arrayFmtId[0] of the element table when arrayFmtId is
 * given and its first entry is below 255; "unknown date format" unless the unit is exactly one
 * element, "literal does not match trunc format string" for a unit TRUNC has no rule for, 507 from
 * the range check (*date then holds the rebuilt value).
 */
OXI_EXPORT CodResult codTruncDate(CodDate* date, const CodText* unit, const CodUint8* arrayFmtId,
                                  CodBool enableZeroDate, CodBool enableZeroInDate);
/*
 * Rounds src to the unit (a null unit rounds to the day) into *dst: "date format not recognized",
 * "too many precision specifiers", "not a valid year" when the result would leave years 1..9999.
 */
OXI_EXPORT CodResult codRoundDateByFmt(const CodDate* src, const CodText* unit, CodDate* dst);
/* The unit checks of codRoundDateByFmt alone. */
OXI_EXPORT CodResult codVerifyRoundDate(const CodText* unit);

/* ---- months ---- */

/*
 * Adds months in place; isDateAdd cuts the day to the new month, otherwise a last day of a month
 * stays the last day. 4412 below the lowest year, 507 above 9999 or from the range check.
 */
OXI_EXPORT CodResult codAddMonths(CodDate* date, CodInt32 months, CodBool isDateAdd, CodBool enableZeroDate,
                                  CodBool enableZeroInDate);
/* lDate - rDate in months, a fraction over 31-day months; the decimal errors. */
OXI_EXPORT CodResult codComputeMonthsBetween(CodDate lDate, CodDate rDate, CodNumber* months);
/*
 * Months from the first date (lds, lDate) to the second (rds, rDate); with carriage only complete
 * months. The records must hold the values' fields (codGetDateStruct).
 */
OXI_EXPORT CodInt32 codComputeMonthsMinus(const CodDateStruct* lds, const CodDateStruct* rds, CodBool carriage,
                                          CodDate lDate, CodDate rDate);
/* The complete months from rDate to lDate; always 0. */
OXI_EXPORT CodResult codIntervalBetweenDate(CodDate lDate, CodDate rDate, CodInt32* months);
/* The complete months between the two values, whichever is later. */
OXI_EXPORT CodInt32 codGetMonthGapFromDate(CodDate d1, CodDate d2);

/* ---- gaps and days ---- */

/* |a - b| in microseconds. */
OXI_EXPORT CodInt64 codGetUsecondGapFromTimestamp(CodDate a, CodDate b);
/* The same after truncating both values to whole seconds. */
OXI_EXPORT CodInt64 codGetUsecondGapFromDate(CodDate a, CodDate b);
/* Replaces a value by its time of day in microseconds. */
OXI_EXPORT void codDateModDay(CodDate* date);
/* The next day of weekday (1 = Sunday .. 7) after date, at date's time without its fraction. */
OXI_EXPORT void codComputeNextDay(CodDate date, CodInt32 weekday, CodDate* result);
/* Whether text (trailing blanks ignored) names a weekday in English, full or in three letters, any case. */
OXI_EXPORT CodBool codIsValidDayName(const CodText* text, CodInt32* weekday, CodUint16 charset);
/* Moves to the last day of the month (January's length for month 0), keeping the time; no check. */
OXI_EXPORT void codSetLastDayOfDate(CodDate* date);

/* ---- intervals ---- */

/* *date + us, then the range check (507; *date then holds the sum). */
OXI_EXPORT CodResult codDateAddDSInterval(CodDate* date, CodInt64 us, CodBool enableZeroDate,
                                          CodBool enableZeroInDate);
/*
 * *date + months, the day never adjusted: "not a valid month" when the day does not exist in the
 * new month, 507 outside the years or from the range check.
 */
OXI_EXPORT CodResult codDateAddYMInterval(CodDate* date, CodInt32 months, CodBool enableZeroDate,
                                          CodBool enableZeroInDate);
/* (time + us) modulo 24 hours, taken non-negative; always 0. */
OXI_EXPORT CodResult codShortTimeAddDSInterval(CodShortTime* time, CodInt64 us);

/* ---- extraction; "illegal format" for a field the value does not have ---- */

/* Year .. minute of a date or time stamp; EXTRACT_SECOND gives the seconds in microseconds. */
OXI_EXPORT CodResult codExtractTimeStamp(CodDate value, ExtractType type, CodInt32* out);
/* Year, month or day of the value truncated to whole seconds. */
OXI_EXPORT CodResult codExtractDate(CodDate value, ExtractType type, CodInt32* out);
/* Hour, minute or second (in microseconds) of a time of day. */
OXI_EXPORT CodResult codExtractShortTime(CodShortTime value, ExtractType type, CodInt32* out);
/* Years (EXTRACT_YEAR) or the months left of a month count, with its sign; always 0. */
OXI_EXPORT CodResult codExtractYMInterval(CodInt32 months, ExtractType type, CodInt32* out);
/* Days, hours, minutes, or the microseconds within the minute, of a microsecond count, with its sign; always 0. */
OXI_EXPORT CodResult codExtractDSInterval(CodInt64 us, ExtractType type, CodInt32* out);

COD_EXTERN_C_END

#endif /* OXI_DATE_CALC_H */
