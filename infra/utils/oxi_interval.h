/*
 * oxi_interval.h
 *    INTERVAL YEAR TO MONTH (a signed count of months) and INTERVAL DAY TO SECOND (a signed count
 *    of microseconds): text forms and parsing by a column's shape, precision checks, arithmetic,
 *    values from a number of units, and the split into and assembly from fields.
 *
 * Parsing and arithmetic keep |months| <= 2136000000 (178000000 years) and |microseconds| <=
 * 100000000 days. Every failure is error 8 "type convert error : %s" with a short reason unless
 * said otherwise; the out-parameter is then undefined (codDSICheckPrecision excepted). No state.
 */
#ifndef OXI_INTERVAL_H
#define OXI_INTERVAL_H

#include "oxi_types.h"
#include "number/oxi_number.h"

COD_EXTERN_C_BEGIN

typedef CodInt32 CodYMInterval; /* months */
typedef CodInt64 CodDSInterval; /* microseconds */

#define COD_YM_INTERVAL_MAX 2136000000
#define COD_YM_INTERVAL_MAX_YEARS 178000000u
#define COD_DS_INTERVAL_MAX_DAYS 100000000u
#define COD_DS_INTERVAL_MAX 8640000000000000000LL

/* Fields of an interval's shape. */
typedef enum EnCodYMIElement { YMI_YEAR = 0, YMI_MONTH = 1 } EnCodYMIElement;
typedef enum EnCodDSIElement { DSI_DAY = 0, DSI_HOUR = 1, DSI_MINUTE = 2, DSI_SECOND = 3 } EnCodDSIElement;

/*
 * The shape of an interval column or literal: first and last field, the digits allowed in the
 * first field (0..9) and the fraction digits kept (6 or more keeps all six).
 */
typedef struct StCodIntervalAssist {
    CodUint8 startElmt;
    CodUint8 endElmt;
    CodUint8 precision;
    CodUint8 fraction;
} CodIntervalAssist;

/* Fields of |value|; sign 1 for a negative value. */
typedef struct StCodYMIntervalStruct {
    CodInt8 sign;
    CodUint32 year;
    CodUint32 month; /* 0..11 */
} CodYMIntervalStruct;

typedef struct StCodDSIntervalStruct {
    CodInt8 sign;
    CodUint32 day;
    CodUint32 hour;     /* 0..23 */
    CodUint32 minute;   /* 0..59 */
    CodUint32 second;   /* 0..59 */
    CodUint32 fraction; /* microseconds */
} CodDSIntervalStruct;

/* 10^0 .. 10^9, indexed by a precision. */
OXI_EXPORT extern const CodUint32 gPrecisionLimit[10];
/* {unit, half} in microseconds of a fraction precision 0..5. */
OXI_EXPORT extern const CodUint32 gRoundMap[6][2];
/* "DAY", "HOUR", "MINUTE", "SECOND", indexed by EnCodDSIElement. */
OXI_EXPORT extern const CodText dsIntervalMap[4];

/* ---- text ---- */

/*
 * Parses "[+|-]years-months" of the shape; a UTF16 text (srcCharset 4) is read through a
 * 65534-byte work buffer (101 when it cannot be had), any other in place.
 */
OXI_EXPORT CodResult codText2YMInterval(const CodText* text, CodUint16 srcCharset, CodIntervalAssist* assist,
                                        CodYMInterval* interval);
/* Parses "[+|-]days hours:minutes:seconds.fraction" of the shape, alike. */
OXI_EXPORT CodResult codText2DSInterval(const CodText* text, CodUint16 srcCharset, CodIntervalAssist* assist,
                                        CodDSInterval* interval);
/*
 * Writes "+01-02" or "+00 00:00:00.000000" into text's buffer (at most maxLen bytes): 8
 * "conversion buffer overflow" for a number that does not fit, 215 for a sign or separator.
 */
OXI_EXPORT CodResult codYMInterval2Text(CodYMInterval interval, CodText* text, CodUint32 maxLen);
OXI_EXPORT CodResult codDSInterval2Text(CodDSInterval interval, CodText* text, CodUint32 maxLen);
/* The same written in srcCharset and converted to UTF16 (maxLen bytes); 101 for the work buffer. */
OXI_EXPORT CodResult codYMInterval2NText(CodYMInterval interval, CodUint16 srcCharset, CodText* text,
                                         CodUint32 maxLen);
OXI_EXPORT CodResult codDSInterval2NText(CodDSInterval interval, CodUint16 srcCharset, CodText* text,
                                         CodUint32 maxLen);

/* ---- precision checks (precision 0..9) ---- */

/* The years must have at most precision digits: "the leading precision is too small". */
OXI_EXPORT CodResult codYMICheckPrecision(CodYMInterval interval, CodUint32 precision);
/*
 * Rounds the microseconds to fractionPrecision digits (halves away from zero), then the days must
 * have at most precision digits; on failure *interval is left as it was.
 */
OXI_EXPORT CodResult codDSICheckPrecision(CodDSInterval* interval, CodUint32 precision, CodUint32 fractionPrecision);

/* ---- arithmetic: "the interval is out of range" beyond the limits ---- */

OXI_EXPORT CodResult codAddYMInterval(CodYMInterval a, CodYMInterval b, CodYMInterval* result);
OXI_EXPORT CodResult codAddDSInterval(CodDSInterval a, CodDSInterval b, CodDSInterval* result);
/* Product or quotient by a decimal number, truncated toward zero; division by zero is error 11. */
OXI_EXPORT CodResult codYMIntervalNumricMul(CodYMInterval interval, const CodNumber* n, CodYMInterval* result);
OXI_EXPORT CodResult codYMIntervalNumricDiv(CodYMInterval interval, const CodNumber* n, CodYMInterval* result);
OXI_EXPORT CodResult codDSIntervalNumricMul(CodDSInterval interval, const CodNumber* n, CodDSInterval* result);
OXI_EXPORT CodResult codDSIntervalNumricDiv(CodDSInterval interval, const CodNumber* n, CodDSInterval* result);

/*
 * value of the unit ("YEAR", "MONTH"; "DAY", "HOUR", "MINUTE", "SECOND"; any case), rounded half
 * away from zero: "the interval format is invalid" for another unit, "the interval is out of
 * range" for a NaN, an infinity or a result beyond the limits.
 */
OXI_EXPORT CodResult codNumeric2YMInterval(CodDouble value, const CodText* elmt, CodYMInterval* interval);
OXI_EXPORT CodResult codNumeric2DSInterval(CodDouble value, const CodText* elmt, CodDSInterval* interval);

/* ---- digit counts: *value the field, its decimal digits added to *precision or *scale (0 adds none) ---- */

OXI_EXPORT void codGetYmintervalPrecision(CodYMInterval interval, CodUint32* value, CodUint8* precision);
OXI_EXPORT void codGetDsintervalPrecision(CodDSInterval interval, CodUint32* value, CodUint8* precision);
OXI_EXPORT void codGetDsintervalScale(CodDSInterval interval, CodUint32* value, CodUint8* scale);

/* ---- fields ---- */

/*
 * *interval plus the fields (the caller starts from 0), negated when sign is set: "the year is
 * out of range", "not a valid month"; "the interval is out of range" when the sum overflows.
 */
OXI_EXPORT CodResult codGetYMInterval(CodYMInterval* interval, const CodYMIntervalStruct* yms);
/* Alike: "the day is out of range", "not a valid hour", "... minute", "... second", "... fraction". */
OXI_EXPORT CodResult codGetDSInterval(CodDSInterval* interval, const CodDSIntervalStruct* dss);
OXI_EXPORT void codGetYMIntervalStruct(CodYMInterval interval, CodYMIntervalStruct* yms);
OXI_EXPORT void codGetDSIntervalStruct(CodDSInterval interval, CodDSIntervalStruct* dss);

COD_EXTERN_C_END

#endif /* OXI_INTERVAL_H */
