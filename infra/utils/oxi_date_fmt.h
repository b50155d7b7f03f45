/*
 * oxi_date_fmt.h
 *    Date-time format models: the element table and its first-letter index, the validators,
 *    the records the model reader and writer share, the writer of values by a model, the checks
 *    and pre-parsing of models, and the text of a time-zone offset.
 *
 * A model is a text of named elements ("YYYY", "MM", "HH24", "FF3", "TZH" ...), separators and
 * double-quoted literals, matched without regard to letter case. codInitDateEnv must have run
 * (once, at process start-up) before any function here is used.
 */
#ifndef OXI_DATE_FMT_H
#define OXI_DATE_FMT_H

#include "oxi_types.h"
#include "utils/oxi_date.h"

COD_EXTERN_C_BEGIN

/* Every element kind; the percent-token formats share these ids. */
typedef enum EnDateElementId {
    DATE_ELMT_BLANK = 0,
    DATE_ELMT_HYPHEN,
    DATE_ELMT_COLON,
    DATE_ELMT_SLASH,
    DATE_ELMT_BACKSLASH,
    DATE_ELMT_COMMA,
    DATE_ELMT_DOT,
    DATE_ELMT_SEMICOLON,
    DATE_ELMT_UNDERLINE,
    DATE_ELMT_LEFT_SQR_BRACKET,
    DATE_ELMT_RIGHT_SQR_BRACKET,
    DATE_ELMT_DQUOTES, /* 11: the last separator or literal */
    DATE_ELMT_AM,
    DATE_ELMT_AM_DOT,
    DATE_ELMT_PM,
    DATE_ELMT_PM_DOT,
    DATE_ELMT_YEAR1, /* 16 */
    DATE_ELMT_YEAR2,
    DATE_ELMT_YEAR3,
    DATE_ELMT_YEAR,
    DATE_ELMT_YEAR4,
    DATE_ELMT_RYEAR2,
    DATE_ELMT_RYEAR4,
    DATE_ELMT_YEAR_OF_WEEK_X,
    DATE_ELMT_YEAR_OF_WEEK_x,
    DATE_ELMT_AD, /* 25 */
    DATE_ELMT_AD_DOT,
    DATE_ELMT_BC,
    DATE_ELMT_BC_DOT,
    DATE_ELMT_CENTURY,
    DATE_ELMT_DAY_NAME, /* 30 */
    DATE_ELMT_DAY_NAME_FIRST_UPPER,
    DATE_ELMT_DAY_OF_WEEK,
    DATE_ELMT_DAY1,
    DATE_ELMT_DAY2,
    DATE_ELMT_DAY_SUFFIX,
    DATE_ELMT_DAY_OF_YEAR,
    DATE_ELMT_DAY_JULIAN,
    DATE_ELMT_LONG_FORMAT,
    DATE_ELMT_SHORT_FORMAT,
    DATE_ELMT_DAY_ABBR_NAME,
    DATE_ELMT_FRACTION, /* 41 */
    DATE_ELMT_FRACTION1,
    DATE_ELMT_FRACTION2,
    DATE_ELMT_FRACTION3,
    DATE_ELMT_FRACTION4,
    DATE_ELMT_FRACTION5,
    DATE_ELMT_FRACTION6,
    DATE_ELMT_FRACTION7,
    DATE_ELMT_FRACTION8,
    DATE_ELMT_FRACTION9,
    DATE_ELMT_HOUR12_1, /* 51 */
    DATE_ELMT_HOUR12_2,
    DATE_ELMT_HOUR24_1,
    DATE_ELMT_HOUR24_2,
    DATE_ELMT_WEEK_OF_MONTH, /* 55 */
    DATE_ELMT_WEEK_OF_YEAR,
    DATE_ELMT_WEEK_OF_YEAR_U,
    DATE_ELMT_WEEK_OF_YEAR_u,
    DATE_ELMT_WEEK_OF_YEAR_V,
    DATE_ELMT_WEEK_OF_YEAR_v,
    DATE_ELMT_MINUTE, /* 61 */
    DATE_ELMT_MONTH1, /* 62 */
    DATE_ELMT_MONTH2,
    DATE_ELMT_MONTH_ABBR_NAME,
    DATE_ELMT_MONTH_NAME,
    DATE_ELMT_MONTH_NAME_FIRST_UPPER,
    DATE_ELMT_MONTH_QUARTER,
    DATE_ELMT_MONTH_DAY,
    DATE_ELMT_YEAR_COMMA, /* 69 */
    DATE_ELMT_SPELL,
    DATE_ELMT_SECOND,
    DATE_ELMT_SECOND_OF_DAY,
    DATE_ELMT_SHORT_TIME,
    DATE_ELMT_SYEAR,
    DATE_ELMT_TIMEZONE_HOUR,
    DATE_ELMT_TIMEZONE_MINUTE,
    DATE_ELMT_TIME12,
    DATE_ELMT_TIME24,
    DATE_ELMT_CHARACTOR,
    DATE_ELMT_DOUBLE_PERCENT,
    DATE_ELMT_T, /* 81 */
    __DATE_ELMT_COUNT__ = 82,
} DateElementId;

/* One row of an element table; text is upper case, evalLen the longest text it prints. */
typedef struct StDateElement {
    DateElementId id;
    CodText text;
    CodUint8 evalLen;
} DateElement;

#define DATE_ELEMENT_ROW_COUNT 72
/* Index entry of a character no element starts with; row number of no element. */
#define DATE_ELEMENT_INDEX_NONE 65535
#define DATE_ELEMENT_ROW_NONE 255
/* At most 63 pre-parsed rows and the terminator. */
#define DATE_ELMT_INFO_MAX 64

/*
 * The model elements, grouped by first character; within a group a text that starts with a
 * shorter one comes after it, because look-up walks each group backwards from its last row.
 */
OXI_EXPORT extern const DateElement gDateElements[DATE_ELEMENT_ROW_COUNT];
/* Per 7-bit character: the last row of gDateElements that starts with it, or 65535. */
OXI_EXPORT extern CodUint16 gDateElementIndex[128];

/* Range of a value read for an element; err is null for an element that is not checked. */
typedef struct StDateValidator {
    CodUint32 minVal;
    CodUint32 maxVal;
    const CodChar* err;
} DateValidator;

OXI_EXPORT extern const DateValidator gDateValidators[__DATE_ELMT_COUNT__];

/* English words; the case tables are indexed by weekday (Sunday 0) or month (January 0). */
OXI_EXPORT extern const CodText gDayNamesUpper[7];
OXI_EXPORT extern const CodText gDayNamesFirstUpper[7];
OXI_EXPORT extern const CodText gDayNamesLower[7];
OXI_EXPORT extern const CodText gDayAbbrNamesUpper[7];
OXI_EXPORT extern const CodText gDayAbbrNamesFirstUpper[7];
OXI_EXPORT extern const CodText gDayAbbrNamesLower[7];
OXI_EXPORT extern const CodText gMonthNamesUpper[12];
OXI_EXPORT extern const CodText gMonthNamesFirstUpper[12];
OXI_EXPORT extern const CodText gMonthNamesLower[12];
OXI_EXPORT extern const CodText gMonthAbbrNamesUpper[12];
OXI_EXPORT extern const CodText gMonthAbbrNamesFirstUpper[12];
OXI_EXPORT extern const CodText gMonthAbbrNamesLower[12];
/* "0th", "1st" ... "31st", indexed by day. */
OXI_EXPORT extern const CodText gDayOfMonthSuffix[32];
/* Number words: row 0 lower case, row 1 initial capital, row 2 upper case. */
OXI_EXPORT extern const CodText gOneThroughNine[3][10];
OXI_EXPORT extern const CodText gTenThroughNineteen[3][10];
OXI_EXPORT extern const CodText gTens[3][10];
OXI_EXPORT extern const CodText gThous[3][10];

/* The models used when the caller gives none. */
OXI_EXPORT extern const CodText gDefaultDateFormat;
OXI_EXPORT extern const CodText gDefaultTimestampFormat;
OXI_EXPORT extern const CodText gDefaultTimestampTzFormat;
OXI_EXPORT extern const CodText gDefaultShortTimeFormat;

/*
 * Parameters of one conversion. fmt null or empty means the default model; the entry points then
 * store the default in fmt and clear arrayElmtId, and they set isDate, isAllowTimezone and bias,
 * so one member must not be shared by concurrent conversions.
 */
typedef struct StDateTimeElmtMember {
    const CodText* fmt;
    CodUint8* arrayElmtId; /* pre-parsed row numbers of fmt, or null */
    const CodText* nlsParam; /* carried, not read */
    CodInt16 bias;           /* zone offset in minutes east of UTC */
    CodBool isAllowFmtT;
    CodUint8 elmtCount;      /* rows in arrayElmtId */
    CodBool isAllowTimezone;
    CodBool isDate;
    CodBool enableZeroDate;
    CodBool enableZeroInDate;
} DateTimeElmtMember;

/* Working state of one conversion, on the caller's stack. */
typedef struct StDateTimeFormatCtx {
    CodText* currFmt; /* the rest of the model */
    union {
        CodInt64 dateTimeValue; /* formatting */
        CodText* dateTimeText;  /* parsing: the rest of the input */
    };
    CodUint8* arrayElmtId;
    CodText* preFmt; /* the model from the start of the current element; its letters choose case */
    DateElementId preElmtId; /* the last separator printed */
    CodInt16 bias;
    CodUint8 elmtCount;
    CodBool isTimezoneNegtive;
    union {
        CodUint64 flags;
        struct {
            CodUint64 isToChar : 1;
            CodUint64 isAllowFmtT : 1;
            CodUint64 isIsoFormat : 1;
            CodUint64 isAllowTimezone : 1;
            CodUint64 isTimezoneSet : 1;
            CodUint64 isTzhSet : 1;
            CodUint64 isTzmSet : 1;
            CodUint64 isShortTime : 1;
            CodUint64 isDate : 1;
            CodUint64 isNotShortTimeElmt : 1;
            CodUint64 isFractionMatch : 1;
            CodUint64 isFuncDateFormat : 1;
            CodUint64 enableZeroDate : 1;
            CodUint64 enableZeroInDate : 1;
        };
    };
} DateTimeFormatCtx;

/* What a parse has met so far. */
typedef struct StCodDateFormatMatched {
    CodBool yYearMatched;
    CodBool yYearLastMatched;
    CodBool rYear2Matched;
    CodBool rYear4Matched;
    CodBool monthMatched;
    CodBool dayMatched;
    CodBool dayWeekMatched;
    CodBool amPmMatched;
    CodBool amPmMatchedFmt;
    CodBool pmMatched;
    CodBool hh24Matched;
    CodBool hourMatched;
    CodBool minuteMatched;
    CodBool secondMatched;
    CodBool isIsoFormat;
    CodBool isoNeedTimeFields;
    CodBool isStrictMatch;
    CodBool julianMatched;
    CodBool dayYearMatched;
    CodBool secondDayMatched;
} CodDateFormatMatched;

/* Fields read from text that still need checking. */
typedef struct StCodTransDateStruct {
    CodInt16 year;
    CodUint8 month;
    CodUint8 day;
    CodUint8 yearLen; /* digits given for the year */
    CodUint8 hour;
    CodUint8 minute;
    CodUint8 second;
} CodTransDateStruct;

/* A pre-parsed model: row numbers of gDateElements, then 255; elmtCount 0 when not pre-parsed. */
typedef struct StDateTimeElmtInfo {
    CodUint8 arrayElmtId[DATE_ELMT_INFO_MAX];
    CodUint8 elmtCount;
} DateTimeElmtInfo;

/* ---- element look-up ---- */

/* Builds gDateElementIndex; runs once at start-up, before any other function here. */
OXI_EXPORT void codInitDateEnv(void);
/*
 * Upper-cases the model's first character when it is an ASCII lower-case letter; error 8
 * "unknown date format" when it has the high bit set or no element starts with it.
 */
OXI_EXPORT CodResult codCheckElementIndex(const CodText* fmt);
/*
 * Takes the longest element at the start of fmt and moves fmt past it. An empty fmt gives
 * isEnd true, a null element and row 255. Error 8 "unknown date format" when none matches.
 */
OXI_EXPORT CodResult codFetchDateElement(CodText* fmt, const DateElement** elmt, CodBool* isEnd, CodUint8* rowNo);
/* True when fmt starts with elementText (ASCII case ignored when ignoreCase); fmt then moves past it. */
OXI_EXPORT CodBool codDateElementMatched(const CodText* elementText, CodText* fmt, CodBool ignoreCase);
/*
 * Checks a value read for an element against gDateValidators: error 8 with the row's message when
 * out of range. Either zero flag waives the lower bound of the year, day and month elements.
 */
OXI_EXPORT CodResult codDateElmtCheckValue(DateElementId id, CodUint32 value, CodBool enableZeroDate,
                                           CodBool enableZeroInDate);

/* ---- writing values by a model; the output is never cut: 8 or 215 when it does not fit ---- */

/* A DATE (fraction elements refused outside ISO mode). */
OXI_EXPORT CodResult codDate2Text(CodDate date, DateTimeElmtMember* member, CodText* text, CodUint32 maxLen);
/* A TIMESTAMP. */
OXI_EXPORT CodResult codTimestamp2Text(CodDate stamp, DateTimeElmtMember* member, CodText* text, CodUint32 maxLen);
/* A TIMESTAMP WITH TIME ZONE: stamp is the zone's wall clock, member->bias the zone's offset. */
OXI_EXPORT CodResult codTimestampTz2Text(CodDate stamp, DateTimeElmtMember* member, CodText* text,
                                         CodUint32 maxLen);
/* A time of day (microseconds since midnight); date elements are refused. */
OXI_EXPORT CodResult codShortTime2Text(CodShortTime time, DateTimeElmtMember* member, CodText* text, CodUint32 maxLen);
/*
 * The same written in srcCharset and converted into UTF-16 (maxLen bytes); error 101 when the
 * work buffer cannot be had, the conversion's errors, 213 when the result exceeds maxLen.
 */
OXI_EXPORT CodResult codDate2NText(CodDate date, DateTimeElmtMember* member, CodUint16 srcCharset, CodText* text,
                                   CodUint32 maxLen);
OXI_EXPORT CodResult codTimestamp2NText(CodDate stamp, DateTimeElmtMember* member, CodUint16 srcCharset,
                                        CodText* text, CodUint32 maxLen);
OXI_EXPORT CodResult codTimestampTz2NText(CodDate stamp, DateTimeElmtMember* member, CodUint16 srcCharset,
                                          CodText* text, CodUint32 maxLen);
OXI_EXPORT CodResult codShortTime2NText(CodShortTime time, DateTimeElmtMember* member, CodUint16 srcCharset,
                                        CodText* text, CodUint32 maxLen);
/* The common writer of DATE, TIMESTAMP and TIMESTAMP WITH TIME ZONE values (member as set up). */
OXI_EXPORT CodResult codConvDatetimeStamp2Text(CodDate value, const DateTimeElmtMember* member, CodText* text,
                                               CodUint32 maxLen);
/* The writer of a time of day. */
OXI_EXPORT CodResult codConvShortTime2Text(CodShortTime time, const DateTimeElmtMember* member, CodText* text,
                                           CodUint32 maxLen);
/*
 * Appends one element of ds to text. ctx->preFmt is the model from the element on, ctx->currFmt
 * the model after the element's own text; *consumed counts the further model bytes the element
 * took (a quoted literal and its closing quote, or the "SP" after "J"), which the caller skips.
 * ds->dayOfWeek must hold the weekday, 1 = Sunday .. 7 = Saturday.
 */
OXI_EXPORT CodResult codDateTextConcatElement(const CodDateStruct* ds, DateTimeFormatCtx* ctx, CodText* text,
                                              DateElementId elementId, CodUint32 maxLen, CodUint32* consumed);

/* ---- checks and pre-parsing of models ---- */

/*
 * Refuses repeated or conflicting elements: 23 meridiem, 26 year, 27 month, 28 hour, minute or
 * second, 37 day of week, 30 HH24 with a meridiem, 8 for a week element.
 */
OXI_EXPORT CodResult codTimeFmtCheckIsRepeat(const CodText* format);
/*
 * Checks a model for a value of type vrfType (a DataType id) and, with elmtInfo, pre-parses it;
 * isInCompleteDate (may be null) tells whether the result would depend on today's date.
 */
OXI_EXPORT CodResult codTimeFmtValidVerify(const CodText* format, DateTimeElmtInfo* elmtInfo, CodBool isVerifyCount,
                                           CodUint32 vrfType, CodBool* isInCompleteDate);
/* The longest text the model prints: evalLen of its elements plus its quoted literals. */
OXI_EXPORT CodResult codTimeFmtEvalMaxLen(const CodText* format, CodUint32* maxLen);
/*
 * Row numbers of the model's elements into rowNos (maxCount entries, no terminator); a model that
 * does not fit or holds a quoted literal leaves 255 in rowNos[0] and count 0.
 */
OXI_EXPORT CodResult codDateTimeConstFmtFetch(const CodText* format, CodUint8* rowNos, CodUint8* count,
                                              CodUint32 maxCount);

/* ---- time-zone offset text ---- */

/* Reads "[+|-]hh:mm" into minutes east of UTC; errors 8, 53, 54 and those of the number reader. */
OXI_EXPORT CodResult codText2Timezone(const CodText* text, CodInt16* bias);
/* Appends "+hh:mm" or "-hh:mm"; beyond maxLen 8 for a number, 215 for a sign or colon. */
OXI_EXPORT CodResult codTimezone2Text(CodInt16 bias, CodText* text, CodUint32 maxLen);

COD_EXTERN_C_END

#endif /* OXI_DATE_FMT_H */
