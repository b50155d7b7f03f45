/*
 * oxi_date_my.h
 *    The MySQL dialect's date-time text: formats of percent tokens ("%Y-%m-%d %H:%i:%s") written
 *    from and read into values, the free-form TIME and DATETIME literals, the dialect's week
 *    numbers, TIMESTAMPDIFF units, day and month names and the compact UTC text of now.
 *
 * Tokens are case-sensitive and map onto the element ids of the format models, whose printer and
 * readers they share; codInitDateEnv must have run. A dialect TIME is a signed CodShortTime that
 * may exceed 24 hours. Failures are error 8 "type convert error : %s" with a short reason, 4 for
 * tokens that cannot be read, 215 when written text does not fit; no state.
 */
#ifndef OXI_DATE_MY_H
#define OXI_DATE_MY_H

#include "oxi_types.h"
#include "utils/oxi_date.h"
#include "utils/oxi_date_fmt.h"

COD_EXTERN_C_BEGIN

#define DATE_FORMAT_ELEMENT_ROW_COUNT 45
/* Longest text of a day name read by "%W", in bytes. */
#define MY_DAY_NAME_READ_MAX 68
/* Size of codGetCurrUtcTimestamp's text with its terminator. */
#define COD_UTC_TIMESTAMP_TEXT_SIZE 17

/*
 * The percent tokens: row 0 stands for any literal character, rows 1-12 repeat the separators
 * and the double quote of the model table (no token can match them), rows 13-44 the tokens.
 */
OXI_EXPORT extern const DateElement gDateFormatElements[DATE_FORMAT_ELEMENT_ROW_COUNT];
/* "Monday" .. "Sunday". */
OXI_EXPORT extern const CodText MyDayName[7];

typedef enum EnTimestampDiffElementId {
    DATE_ELMT_DAY = 0,
    DATE_ELMT_HOUR_NAME = 1,
    DATE_ELMT_MICROSECOND_NAME = 2,
    DATE_ELMT_MINUTE_NAME = 3,
    DATE_ELMT_MONTH = 4,
    DATE_ELMT_QUARTER_NAME = 5,
    DATE_ELMT_SECOND_NAME = 6,
    DATE_ELMT_WEEK_NAME = 7,
    DATE_ELMT_YEAR_NAME = 8,
} TimestampDiffElementId;

typedef struct StTimestampDiffElement {
    TimestampDiffElementId id;
    CodText text;
} TimestampDiffElement;

OXI_EXPORT extern const TimestampDiffElement gTimestampDiffElements[9];

/* Options of the dialect's text readers. */
typedef struct StMyShortTimeElmt {
    CodUint16 charset;
    CodBool enableZeroDate;
    CodBool enableZeroInDate;
} MyShortTimeElmt;

/* ---- percent formats ---- */

/*
 * The next token of fmt, which moves past it: a '%' and a known letter give its row, any other
 * character (an unknown token's '%' alone) row 0; an empty fmt gives isEnd and a null element.
 */
OXI_EXPORT void codFetchDateFmtElement(CodText* fmt, const DateElement** elmt, CodBool* isEnd);
/* Writes a date or time stamp by a percent format: 507 out of range, 215 or 8 when it does not fit. */
OXI_EXPORT CodResult codTimestamp2TextByFmt(CodDate date, CodInt16 bias, const CodText* fmt, CodText* text,
                                            CodUint32 maxLen, CodBool enableZeroDate, CodBool enableZeroInDate);
/* Writes a dialect TIME; a date token that has no meaning for it makes the whole text "NULL". */
OXI_EXPORT CodResult codMyTime2TextByFmt(CodShortTime time, const CodText* fmt, CodText* text, CodUint32 maxLen);
/*
 * Reads text by a percent format into *ds (zeroed by the caller); fields the format does not name
 * stay 0 and the caller completes and checks the date. Written only on success.
 */
OXI_EXPORT CodResult convMyDateTextToDateWithFmt(const CodText* text, const CodText* fmt, CodDateStruct* ds,
                                                 const MyShortTimeElmt* elmt);

/* ---- literals ---- */

/* A dialect TIME literal ("[-][days ]h:m:s.f", "[-]date time" ...): "incorrect time value". */
OXI_EXPORT CodResult codMyTextToShortTime(const CodText* text, CodShortTime* time, const MyShortTimeElmt* elmt);
/* A dialect DATETIME literal ("date[ time]"): "incorrect datetime value". */
OXI_EXPORT CodResult codMyTextToTimestamp(const CodText* text, CodDate* stamp, const MyShortTimeElmt* elmt);
/*
 * Year, month and day of the date part of a literal into *ds; isToTimestamp reads a two-digit
 * year as 2000-2069 or 1970-1999. "incorrect time value".
 */
OXI_EXPORT CodResult convMyDateTextToDate(const CodText* text, CodDateStruct* ds, CodUint16 charset,
                                          CodBool isToTimestamp, const MyShortTimeElmt* elmt);
/*
 * The time part of a literal: hours up to 23 with isHourMax23 (any separator delimits), else up
 * to 838 (':' delimits); isToShortTime refuses a trailing delimiter without isHourMax23.
 */
OXI_EXPORT CodResult convMyTimeTextToShortTime(const CodText* text, CodShortTime* time, CodBool isHourMax23,
                                               CodBool isToShortTime, CodUint16 charset);
/*
 * Splits a TIME literal (blanks trimmed, a leading '-' taken as *isNeg) at its first blank into
 * *dateText (empty without a blank) and *timeText; "incorrect time value" for a sign before a
 * short non-numeric first part.
 */
OXI_EXPORT CodResult codSplitMyTextToMinusAndDatetime(const CodText* text, CodText* dateText, CodText* timeText,
                                                      CodBool* isNeg, CodUint16 charset);
/* Whether the fields of a dialect date are valid under the zero-date options. */
OXI_EXPORT CodBool checkMyDate(const CodDateStruct* ds, const MyShortTimeElmt* elmt);
/* The separators of the format models other than the blank. */
OXI_EXPORT CodBool isMyDateTextSplit(CodChar c);

/* ---- weeks and names ---- */

/*
 * The week numbers of "%U", "%u", "%V", "%v" (by elementId) of a day of year (0 gives week 0)
 * with weekday dayOfWeek, 1 = Sunday .. 7 = Saturday.
 */
OXI_EXPORT void codDateElmtWeekOfYear(CodUint32 dayOfYear, CodUint32 dayOfWeek, CodInt32 year,
                                      DateElementId elementId, CodUint32* week);
/*
 * The week of date by mode: bit 0 Monday first, bit 1 no week 0 (such days in the previous year's
 * last week), bit 2 week 1 starts on the first weekday (else the first week of four days); *year
 * the year the week belongs to.
 */
OXI_EXPORT void myGetWeekNumber(CodDate date, CodUint32 mode, CodUint32* week, CodInt32* year);
/* Weekday 0 = Sunday .. 6, or 0 = Monday .. 6 = Sunday. */
OXI_EXPORT void codMyGetDayOfWeek(CodDate date, CodUint32* weekday, CodBool isMondayFirst);
/* *text = the name of month 1..12, or of day 0 = Monday .. 6; "not a valid month" / "not a valid day". */
OXI_EXPORT CodResult codMyGetMonthName(CodText* text, CodUint32 month);
OXI_EXPORT CodResult codMyGetDayName(CodText* text, CodUint32 index);

/* ---- TIMESTAMPDIFF ---- */

/* The unit named by text, any case: "date format not recognized". */
OXI_EXPORT CodResult identifyTimestampDiffFmt(const CodText* unitText, TimestampDiffElementId* unit);
/* rDate - lDate in the unit, truncated toward zero: "date text not recognized" for another unit. */
OXI_EXPORT CodResult doTimestampDiffByFmt(TimestampDiffElementId unit, CodDate lDate, CodDate rDate, CodBool carriage,
                                          CodInt64* result);

/* ---- now ---- */

/* Now in UTC as "YYYYMMDDhhmmssHH" (hundredths); -1 (error 219) when buf of size is too small. */
OXI_EXPORT CodResult codGetCurrUtcTimestamp(CodChar* buf, CodUint32 size);

COD_EXTERN_C_END

#endif /* OXI_DATE_MY_H */
