/*
 * var_num_datetime.h
 *    Numbers read as dates, times and time stamps the way the MySQL dialect reads them (20231231
 *    is a date, 20231231235959 a date and time, 123456 the time 12:34:56, a fraction adds
 *    microseconds), the routines behind them and their gTypeConvs cells.
 *
 * Every failure is error 8 "type convert error : %s" with "incorrect datetime value", "incorrect
 * date value" or "incorrect time value", or an error of the number services passed on. A NaN or a
 * double outside the 64-bit range is refused before it is made an integer.
 */
#ifndef VAR_NUM_DATETIME_H
#define VAR_NUM_DATETIME_H

#include "oxi_types.h"
#include "utils/oxi_date_my.h"
#include "variant/var_convert.h"

COD_EXTERN_C_BEGIN

/* Largest dialect TIME: 838:59:59.999999. */
#define VAR_MY_TIME_MAX 3020399999999LL

/* An integer (yyyymmdd, or yyyymmddhhmiss from 9 digits on) as a time stamp; elmt is a MyShortTimeElmt. */
OXI_EXPORT CodResult convMyInt64ToTimestamp(CodInt64 i64, CodInt64* timestamp, CodPointer elmt);
/* An integer as a DATE with the env's zero-date flags; 0 is the zero date. */
OXI_EXPORT CodResult convMyInt64ToDate(const VariantEnv* env, CodInt64 num, CodDate* date);
/* An integer [-]hhmmss as a TIME; a date and time of 9 to 14 digits gives its time of day. */
OXI_EXPORT CodResult convInt64ToShortTime(CodInt64 value, CodShortTime* time);
/* A number with fraction as a TIME (microseconds rounded half away from zero). */
OXI_EXPORT CodResult convNumberToShortTime(const CodNumber* num, CodShortTime* time);
/* A number with fraction as a time stamp; the fraction counts only from 9 integer digits on. */
OXI_EXPORT CodResult convMyNumberTimestamp(const CodNumber* num, CodInt64* timestamp, CodPointer elmt);
/* The two-digit-year rule: 0-69 become 2000-2069, 70-99 1970-1999; other years stay. */
OXI_EXPORT void adjustMyTimestampYear(CodDate* stamp);
/* The low 16 bits of a / b truncated toward zero; error 11 for a zero b. */
OXI_EXPORT CodResult myCalcDateTruncate(CodInt64 a, CodInt64 b, CodUint16* out);
/* Checks year, month and day of ds and builds the date into out ("incorrect date value", or the zero-date and day errors). */
OXI_EXPORT CodResult checkMydateValid(CodBool enableZeroDate, CodBool enableZeroInDate, CodDate* out,
                                      CodDateStruct* ds);

/* The converters: a cell per source and target, each with its value and stored-bytes form. */
/* name of the value form, of the stored-bytes form, of the cell; source, target; their cores; castDefault */
#define VAR_NUM_DATETIME_CONVERTERS(X) \
    X(varMyConvInt8Timestamp, byteMyConvInt8Timestamp, gMyConverterInt8Timestamp, DTYPE_TINYINT, DTYPE_TIMESTAMP, intTimestamp, intTimestamp, COD_TRUE) \
    X(varMyConvInt16Timestamp, byteMyConvInt16Timestamp, gMyConverterInt16Timestamp, DTYPE_SMALLINT, DTYPE_TIMESTAMP, intTimestamp, intTimestamp, COD_TRUE) \
    X(varMyConvInt32Timestamp, byteMyConvInt32Timestamp, gMyConverterInt32Timestamp, DTYPE_INTEGER, DTYPE_TIMESTAMP, intTimestamp, intTimestamp, COD_TRUE) \
    X(varMyConvInt64Timestamp, byteMyConvInt64Timestamp, gMyConverterInt64Timestamp, DTYPE_BIGINT, DTYPE_TIMESTAMP, intTimestamp, intTimestamp, COD_TRUE) \
    X(varConvUint8Timestamp, byteConvUint8Timestamp, gConverterUint8Timestamp, DTYPE_UTINYINT, DTYPE_TIMESTAMP, intTimestamp, intTimestamp, COD_FALSE) \
    X(varConvUint16Timestamp, byteConvUint16Timestamp, gConverterUint16Timestamp, DTYPE_USMALLINT, DTYPE_TIMESTAMP, intTimestamp, intTimestamp, COD_FALSE) \
    X(varConvUint32Timestamp, byteConvUint32Timestamp, gConverterUint32Timestamp, DTYPE_UINTEGER, DTYPE_TIMESTAMP, intTimestamp, intTimestamp, COD_FALSE) \
    X(varConvUint64Timestamp, byteConvUint64Timestamp, gConverterUint64Timestamp, DTYPE_UBIGINT, DTYPE_TIMESTAMP, intTimestamp, intTimestamp, COD_FALSE) \
    X(varMyConvFloatTimestamp, byteMyConvFloatTimestamp, gMyConverterFloatTimestamp, DTYPE_FLOAT, DTYPE_TIMESTAMP, binFloatTimestamp, binFloatTimestamp, COD_TRUE) \
    X(varMyConvDoubleTimestamp, byteMyConvDoubleTimestamp, gMyConverterDoubleTimestamp, DTYPE_DOUBLE, DTYPE_TIMESTAMP, binFloatTimestamp, binFloatTimestamp, COD_TRUE) \
    X(varMyConvNumberTimestamp, byteMyConvNumberTimestamp, gMyConverterNumberTimestamp, DTYPE_NUMBER, DTYPE_TIMESTAMP, numberTimestamp, numberTimestamp, COD_FALSE) \
    X(varMyConvInt8Date, byteMyConvInt8Date, gMyConverterInt8Date, DTYPE_TINYINT, DTYPE_DATE, intDate, intDate, COD_TRUE) \
    X(varMyConvInt16Date, byteMyConvInt16Date, gMyConverterInt16Date, DTYPE_SMALLINT, DTYPE_DATE, intDate, intDate, COD_TRUE) \
    X(varMyConvInt32Date, byteMyConvInt32Date, gMyConverterInt32Date, DTYPE_INTEGER, DTYPE_DATE, intDate, intDate, COD_TRUE) \
    X(varMyConvInt64Date, byteMyConvInt64Date, gMyConverterInt64Date, DTYPE_BIGINT, DTYPE_DATE, intDate, intDate, COD_TRUE) \
    X(varMyConvUint8Date, byteMyConvUint8Date, gMyConverterUint8Date, DTYPE_UTINYINT, DTYPE_DATE, intDate, intDate, COD_TRUE) \
    X(varMyConvUint16Date, byteMyConvUint16Date, gMyConverterUint16Date, DTYPE_USMALLINT, DTYPE_DATE, intDate, intDate, COD_TRUE) \
    X(varMyConvUint32Date, byteMyConvUint32Date, gMyConverterUint32Date, DTYPE_UINTEGER, DTYPE_DATE, intDate, intDate, COD_TRUE) \
    X(varMyConvUint64Date, byteMyConvUint64Date, gMyConverterUint64Date, DTYPE_UBIGINT, DTYPE_DATE, intDate, intDate, COD_TRUE) \
    X(varMyConvFloatDate, byteMyConvFloatDate, gMyConverterFloatDate, DTYPE_FLOAT, DTYPE_DATE, binFloatDate, binFloatDate, COD_FALSE) \
    X(varMyConvDoubleDate, byteMyConvDoubleDate, gMyConverterDoubleDate, DTYPE_DOUBLE, DTYPE_DATE, binFloatDate, binFloatDate, COD_FALSE) \
    X(varMyConvNumberDate, byteMyConvNumberDate, gMyConverterNumberDate, DTYPE_NUMBER, DTYPE_DATE, numberDate, storedNumberDate, COD_FALSE) \
    X(varMyConvBitDate, byteMyConvBitDate, gMyConverterBitDate, DTYPE_BIT, DTYPE_DATE, intDate, intDate, COD_FALSE) \
    X(varMyConvInt8ShortTime, byteMyConvInt8ShortTime, gMyConverterInt8ShortTime, DTYPE_TINYINT, DTYPE_SHORTTIME, intShortTime, intShortTime, COD_TRUE) \
    X(varMyConvInt16ShortTime, byteMyConvInt16ShortTime, gMyConverterInt16ShortTime, DTYPE_SMALLINT, DTYPE_SHORTTIME, intShortTime, intShortTime, COD_TRUE) \
    X(varMyConvInt32ShortTime, byteMyConvInt32ShortTime, gMyConverterInt32ShortTime, DTYPE_INTEGER, DTYPE_SHORTTIME, intShortTime, intShortTime, COD_TRUE) \
    X(varMyConvInt64ShortTime, byteMyConvInt64ShortTime, gMyConverterInt64ShortTime, DTYPE_BIGINT, DTYPE_SHORTTIME, intShortTime, intShortTime, COD_TRUE) \
    X(varMyConvUint8ShortTime, byteMyConvUint8ShortTime, gMyConverterUint8ShortTime, DTYPE_UTINYINT, DTYPE_SHORTTIME, intShortTime, intShortTime, COD_TRUE) \
    X(varMyConvUint16ShortTime, byteMyConvUint16ShortTime, gMyConverterUint16ShortTime, DTYPE_USMALLINT, DTYPE_SHORTTIME, intShortTime, intShortTime, COD_TRUE) \
    X(varMyConvUint32ShortTime, byteMyConvUint32ShortTime, gMyConverterUint32ShortTime, DTYPE_UINTEGER, DTYPE_SHORTTIME, intShortTime, intShortTime, COD_TRUE) \
    X(varMyConvUint64ShortTime, byteMyConvUint64ShortTime, gMyConverterUint64ShortTime, DTYPE_UBIGINT, DTYPE_SHORTTIME, intShortTime, storedUint64ShortTime, COD_TRUE) \
    X(varConvBoolShortTime, byteConvBoolShortTime, gConverterBoolShortTime, DTYPE_BOOL, DTYPE_SHORTTIME, intShortTime, intShortTime, COD_FALSE) \
    X(varConvFloatShortTime, byteConvFloatShortTime, gConverterFloatShortTime, DTYPE_FLOAT, DTYPE_SHORTTIME, binFloatShortTime, binFloatShortTime, COD_FALSE) \
    X(varConvDoubleShortTime, byteConvDoubleShortTime, gConverterDoubleShortTime, DTYPE_DOUBLE, DTYPE_SHORTTIME, doubleShortTime, binFloatShortTime, COD_FALSE) \
    X(varConvNumberShortTime, byteConvNumberShortTime, gConverterNumberShortTime, DTYPE_NUMBER, DTYPE_SHORTTIME, numberShortTime, numberShortTime, COD_FALSE)

#define VAR_NUM_DATETIME_DECLARE(var, bytes, cell, srcType, dstType, varCore, bytesCore, castDef)        \
    OXI_EXPORT CodResult var(const VariantEnv* env, const Variant* src, Variant* dst);                 \
    OXI_EXPORT CodResult bytes(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize); \
    OXI_EXPORT extern const TypeConverter cell;
VAR_NUM_DATETIME_CONVERTERS(VAR_NUM_DATETIME_DECLARE)
#undef VAR_NUM_DATETIME_DECLARE

COD_EXTERN_C_END

#endif /* VAR_NUM_DATETIME_H */
