/*
 * var_conv_datetime.h
 *    Conversions whose source is DATE, SHORTTIME, a TIMESTAMP kind or an interval, and the second
 *    dialect's numeric forms of date-time values (20240305, 20240305102030, 102030) that its
 *    operators compare and compute with.
 *
 * Texts use the session's format models in the native dialect and fixed ones ("yyyy-mm-dd",
 * "yyyy-mm-dd hh24:mi:ss") in the second; a text that does not fit fails in the writer (or with
 * 219 for the fixed forms written into a caller's buffer). Range errors are 12, 13 and 24 naming
 * the target as the numeric conversions do. A stored-bytes form to a LOB target is refused with
 * error 4.
 */
#ifndef VAR_CONV_DATETIME_H
#define VAR_CONV_DATETIME_H

#include "oxi_types.h"
#include "variant/var_convert.h"
#include "variant/var_variant.h"

/* Declares how date-time values become numbers, text or other date-time kinds, as plain functions
   and as one table of conversions. The functions lay the calendar or clock fields out as decimal
   digits, so 2024-03-05 gives 20240305, a number that sorts by date but does not count days. The
   table is a macro list in which a row ties a value form, a stored-bytes form and a cell to the
   core that belongs to them. The list is expanded once here into declarations and stays defined
   after that, so an includer can expand the same rows with a macro of its own and keep names,
   cores and flags in step. */
COD_EXTERN_C_BEGIN

/* year * 10000 + month * 100 + day */
OXI_EXPORT CodInt32 convMyDateToInt(CodDate date);
/* yyyymmddhhmiss */
OXI_EXPORT CodInt64 convMyTimestampToInt64(CodDate stamp);
/* Same fourteen digits as the signed form, for unsigned targets: 2024-03-05 10:20:30 gives
   20240305102030. That is far beyond 4294967295, the largest unsigned 32-bit value, so the result
   must stay in 64 bits until a narrower target has been range checked. Even the last second of
   year 9999, 99991231235959, fits both the signed and the unsigned 64-bit type, so the two forms
   can agree on the digits. The layout has no place for a fraction; a caller that needs one takes
   the double or NUMBER form. The argument is the bare stamp, without the precision that a
   timestamp variant carries beside it. */
OXI_EXPORT CodUint64 convMyTimestampToUint64(CodDate stamp);
/* yyyymmddhhmiss.ffffff (as near as a double comes) */
OXI_EXPORT CodDouble convMyTimestampToDouble(CodDate stamp);
/* yyyymmddhhmiss.ffffff exactly */
OXI_EXPORT CodResult convMyTimestampToNumber(CodDate stamp, CodNumber* out);
/* [-]hhmmss of a signed duration (hours kept in 16 bits); -01:02:03 gives -10203 */
OXI_EXPORT CodInt32 convShortTimeInt32(CodShortTime t);
/* [-]hhmmss.ffffff */
OXI_EXPORT CodResult convShortTimeDouble(CodShortTime t, CodDouble* out);
/* Same layout as the double form, but into a decimal NUMBER, which can hold a fraction such as .1
   that a binary double only comes near. The sign belongs to the whole number and not to the hours
   alone: -01:02:03.5 is -10203.5. The digits are clock fields side by side, not a count of
   seconds, so 00:59:59 is 5959 and 01:00:00 is 10000, one second apart in time but 4041 apart as
   numbers. Results may be compared for order, but their difference is no duration. The value comes
   back through out and the return is a status, so test it before reading out. */
OXI_EXPORT CodResult convShortTimeNumber(CodShortTime t, CodNumber* out);
/*
 * "[-]hh:mi:ss" ("hhh:mi:ss" from 100 hours on) and the fraction by the value's precision, into
 * text->str (room for 72 bytes); text->len is set.
 */
OXI_EXPORT CodResult convMyShortTimeToString(VarShortTime* value, CodText* text);

/* value form, stored-bytes form, cell, source word, core, castDefault */
#define VAR_CONV_DATETIME_CELLS(X) \
    X(varConvDateDate, byteConvDateDate, gConverterDateDate, Date, dateDate, COD_TRUE)                                                            \
    X(varConvDateShortTime, byteConvDateShortTime, gConverterDateShortTime, Date, dateShortTime, COD_TRUE)                                        \
    X(varConvDateTimestamp, byteConvDateTimestamp, gConverterDateTimestamp, Date, dateTimestamp, COD_TRUE)                                        \
    X(varConvDateTimestampTz, byteConvDateTimestampTz, gConverterDateTimestampTz, Date, dateTimestampTz, COD_TRUE)                                \
    X(varConvDateString, byteConvDateString, gConverterDateString, Date, dateString, COD_FALSE)                                                   \
    X(varConvDateNString, byteConvDateNString, gConverterDateNString, Date, dateNString, COD_FALSE)                                               \
    X(varConvShortTimeDate, byteConvShortTimeDate, gConverterShortTimeDate, ShortTime, shortTimeDate, COD_TRUE)                                   \
    X(varConvShortTimeShortTime, byteConvShortTimeShortTime, gConverterShortTimeShortTime, ShortTime, shortTimeShortTime, COD_TRUE)               \
    X(varConvShortTimeTimestamp, byteConvShortTimeTimestamp, gConverterShortTimeTimestamp, ShortTime, shortTimeTimestamp, COD_TRUE)               \
    X(varConvShortTimeTimestampTz, byteConvShortTimeTimestampTz, gConverterShortTimeTimestampTz, ShortTime, shortTimeTimestampTz, COD_TRUE)       \
    X(varConvShortTimeDSInterval, byteConvShortTimeDSInterval, gConverterShortTimeDSInterval, ShortTime, shortTimeDSInterval, COD_TRUE)           \
    X(varConvShortTimeString, byteConvShortTimeString, gConverterShortTimeString, ShortTime, shortTimeString, COD_FALSE)                          \
    X(varConvShortTimeNString, byteConvShortTimeNString, gConverterShortTimeNString, ShortTime, shortTimeNString, COD_FALSE)                      \
    X(varConvTimestampUint8, byteConvTimestampUint8, gConverterTimestampUint8, Timestamp, timestampUint<DTYPE_UTINYINT>, COD_TRUE)                \
    X(varConvTimestampUint16, byteConvTimestampUint16, gConverterTimestampUint16, Timestamp, timestampUint<DTYPE_USMALLINT>, COD_TRUE)            \
    X(varConvTimestampUint32, byteConvTimestampUint32, gConverterTimestampUint32, Timestamp, timestampUint<DTYPE_UINTEGER>, COD_TRUE)             \
    X(varConvTimestampUint64, byteConvTimestampUint64, gConverterTimestampUint64, Timestamp, timestampUint<DTYPE_UBIGINT>, COD_TRUE)              \
    X(varConvTimestampDate, byteConvTimestampDate, gConverterTimestampDate, Timestamp, timestampDate, COD_TRUE)                                   \
    X(varConvTimestampShortTime, byteConvTimestampShortTime, gConverterTimestampShortTime, Timestamp, timestampShortTime, COD_TRUE)               \
    X(varConvTimestampTimestamp, byteConvTimestampTimestamp, gConverterTimestampTimestamp, Timestamp, timestampTimestamp, COD_TRUE)               \
    X(varConvTimestampTimestampTz, byteConvTimestampTimestampTz, gConverterTimestampTimestampTz, Timestamp, timestampTimestampTz, COD_TRUE)       \
    X(varConvTimestampString, byteConvTimestampString, gConverterTimestampString, Timestamp, timestampString, COD_FALSE)                          \
    X(varConvTimestampNString, byteConvTimestampNString, gConverterTimestampNString, Timestamp, timestampNString, COD_FALSE)                      \
    X(varConvTimestampTzDate, byteConvTimestampTzDate, gConverterTimestampTzDate, TimestampTz, tzDate, COD_TRUE)                                  \
    X(varConvTimestampTzShortTime, byteConvTimestampTzShortTime, gConverterTimestampTzShortTime, TimestampTz, tzShortTime, COD_TRUE)              \
    X(varConvTimestampTzTimestamp, byteConvTimestampTzTimestamp, gConverterTimestampTzTimestamp, TimestampTz, tzTimestamp, COD_TRUE)              \
    X(varConvTimestampTzTimestampLtz, byteConvTimestampTzTimestampLtz, gConverterTimestampTzTimestampLtz, TimestampTz, tzTimestampLtz, COD_TRUE)  \
    X(varConvTimestampTzTimestampTz, byteConvTimestampTzTimestampTz, gConverterTimestampTzTimestampTz, TimestampTz, tzTimestampTz, COD_TRUE)      \
    X(varConvTimestampTzString, byteConvTimestampTzString, gConverterTimestampTzString, TimestampTz, tzString, COD_FALSE)                         \
    X(varConvTimestampTzNString, byteConvTimestampTzNString, gConverterTimestampTzNString, TimestampTz, tzNString, COD_FALSE)                     \
    X(varConvYMIntervalYMInterval, byteConvYMIntervalYMInterval, gConverterYMIntervalYMInterval, YMInterval, ymYm, COD_FALSE)                     \
    X(varConvYMIntervalString, byteConvYMIntervalString, gConverterYMIntervalString, YMInterval, ymString, COD_FALSE)                             \
    X(varConvYMIntervalNString, byteConvYMIntervalNString, gConverterYMIntervalNString, YMInterval, ymNString, COD_FALSE)                         \
    X(varConvDSIntervalShortTime, byteConvDSIntervalShortTime, gConverterDSIntervalShortTime, DSInterval, dsShortTime, COD_FALSE)                 \
    X(varConvDSIntervalDSInterval, byteConvDSIntervalDSInterval, gConverterDSIntervalDSInterval, DSInterval, dsDs, COD_FALSE)                     \
    X(varConvDSIntervalString, byteConvDSIntervalString, gConverterDSIntervalString, DSInterval, dsString, COD_FALSE)                             \
    X(varConvDSIntervalNString, byteConvDSIntervalNString, gConverterDSIntervalNString, DSInterval, dsNString, COD_FALSE)                         \
    X(varMyConvDateInt8, byteMyConvDateInt8, gMyConverterDateInt8, Date, myDateInt<DTYPE_TINYINT>, COD_TRUE)                                      \
    X(varMyConvDateInt16, byteMyConvDateInt16, gMyConverterDateInt16, Date, myDateInt<DTYPE_SMALLINT>, COD_TRUE)                                  \
    X(varMyConvDateInt32, byteMyConvDateInt32, gMyConverterDateInt32, Date, myDateInt<DTYPE_INTEGER>, COD_TRUE)                                   \
    X(varMyConvDateInt64, byteMyConvDateInt64, gMyConverterDateInt64, Date, myDateInt<DTYPE_BIGINT>, COD_TRUE)                                    \
    X(varMyConvDateUint8, byteMyConvDateUint8, gMyConverterDateUint8, Date, myDateInt<DTYPE_UTINYINT>, COD_TRUE)                                  \
    X(varMyConvDateUint16, byteMyConvDateUint16, gMyConverterDateUint16, Date, myDateInt<DTYPE_USMALLINT>, COD_TRUE)                              \
    X(varMyConvDateUint32, byteMyConvDateUint32, gMyConverterDateUint32, Date, myDateInt<DTYPE_UINTEGER>, COD_TRUE)                               \
    X(varMyConvDateUint64, byteMyConvDateUint64, gMyConverterDateUint64, Date, myDateInt<DTYPE_UBIGINT>, COD_TRUE)                                \
    X(varMyConvDateFloat, byteMyConvDateFloat, gMyConverterDateFloat, Date, myDateFloat, COD_TRUE)                                                \
    X(varMyConvDateDouble, byteMyConvDateDouble, gMyConverterDateDouble, Date, myDateDouble, COD_TRUE)                                            \
    X(varMyConvDateNumber, byteMyConvDateNumber, gMyConverterDateNumber, Date, myDateNumber, COD_TRUE)                                            \
    X(varMyConvDateDate, byteMyConvDateDate, gMyConverterDateDate, Date, myDateDate, COD_TRUE)                                                    \
    X(varMyConvDateShortTime, byteMyConvDateShortTime, gMyConverterDateShortTime, Date, myDateShortTime, COD_TRUE)                                \
    X(varMyConvDateTimestamp, byteMyConvDateTimestamp, gMyConverterDateTimestamp, Date, myDateTimestamp, COD_TRUE)                                \
    X(varMyConvDateString, byteMyConvDateString, gMyConverterDateString, Date, myDateString, COD_TRUE)                                            \
    X(varMyConvDateClob, byteMyConvDateClob, gMyConverterDateClob, Date, myDateClob, COD_TRUE)                                                     \
    X(varMyConvDateBlob, byteMyConvDateBlob, gMyConverterDateBlob, Date, myDateBlob, COD_TRUE)                                                     \
    X(varMyConvDateBit, byteMyConvDateBit, gMyConverterDateBit, Date, myDateBit, COD_TRUE)                                                        \
    X(varMyConvShortTimeInt8, byteMyConvShortTimeInt8, gMyConverterShortTimeInt8, ShortTime, myTimeInt<DTYPE_TINYINT>, COD_TRUE)                  \
    X(varMyConvShortTimeInt16, byteMyConvShortTimeInt16, gMyConverterShortTimeInt16, ShortTime, myTimeInt<DTYPE_SMALLINT>, COD_TRUE)              \
    X(varMyConvShortTimeInt32, byteMyConvShortTimeInt32, gMyConverterShortTimeInt32, ShortTime, myTimeInt<DTYPE_INTEGER>, COD_TRUE)               \
    X(varMyConvShortTimeInt64, byteMyConvShortTimeInt64, gMyConverterShortTimeInt64, ShortTime, myTimeInt<DTYPE_BIGINT>, COD_TRUE)                \
    X(varMyConvShortTimeUint8, byteMyConvShortTimeUint8, gMyConverterShortTimeUint8, ShortTime, myTimeInt<DTYPE_UTINYINT>, COD_FALSE)             \
    X(varMyConvShortTimeUint16, byteMyConvShortTimeUint16, gMyConverterShortTimeUint16, ShortTime, myTimeInt<DTYPE_USMALLINT>, COD_FALSE)         \
    X(varMyConvShortTimeUint32, byteMyConvShortTimeUint32, gMyConverterShortTimeUint32, ShortTime, myTimeInt<DTYPE_UINTEGER>, COD_FALSE)          \
    X(varMyConvShortTimeUint64, byteMyConvShortTimeUint64, gMyConverterShortTimeUint64, ShortTime, myTimeInt<DTYPE_UBIGINT>, COD_FALSE)           \
    X(varMyConvShortTimeFloat, byteMyConvShortTimeFloat, gMyConverterShortTimeFloat, ShortTime, myTimeFloat, COD_TRUE)                            \
    X(varMyConvShortTimeDouble, byteMyConvShortTimeDouble, gMyConverterShortTimeDouble, ShortTime, myTimeDouble, COD_TRUE)                        \
    X(varMyConvShortTimeNumber, byteMyConvShortTimeNumber, gMyConverterShortTimeNumber, ShortTime, myTimeNumber, COD_TRUE)                        \
    X(varMyConvShortTimeDate, byteMyConvShortTimeDate, gMyConverterShortTimeDate, ShortTime, myTimeDate, COD_TRUE)                                \
    X(varMyConvShortTimeString, byteMyConvShortTimeString, gMyConverterShortTimeString, ShortTime, myTimeString, COD_TRUE)                        \
    X(varMyConvTimestampInt8, byteMyConvTimestampInt8, gMyConverterTimestampInt8, Timestamp, myStampInt<DTYPE_TINYINT>, COD_TRUE)                 \
    X(varMyConvTimestampInt16, byteMyConvTimestampInt16, gMyConverterTimestampInt16, Timestamp, myStampInt<DTYPE_SMALLINT>, COD_TRUE)             \
    X(varMyConvTimestampInt32, byteMyConvTimestampInt32, gMyConverterTimestampInt32, Timestamp, myStampInt<DTYPE_INTEGER>, COD_TRUE)              \
    X(varMyConvTimestampInt64, byteMyConvTimestampInt64, gMyConverterTimestampInt64, Timestamp, myStampInt<DTYPE_BIGINT>, COD_TRUE)               \
    X(varMyConvTimestampFloat, byteMyConvTimestampFloat, gMyConverterTimestampFloat, Timestamp, myStampFloat, COD_TRUE)                           \
    X(varMyConvTimestampDouble, byteMyConvTimestampDouble, gMyConverterTimestampDouble, Timestamp, myStampDouble, COD_TRUE)                       \
    X(varMyConvTimestampNumber, byteMyConvTimestampNumber, gMyConverterTimestampNumber, Timestamp, myStampNumber, COD_TRUE)                       \
    X(varMyConvTimestampDate, byteMyConvTimestampDate, gMyConverterTimestampDate, Timestamp, myStampDate, COD_TRUE)                               \
    X(varMyConvTimestampString, byteMyConvTimestampString, gMyConverterTimestampString, Timestamp, myStampString, COD_TRUE)                      

/* Adapts a six-column row to the four arguments a declaration needs. The first row becomes
   VAR_CONV_DECLARE_CELL(varConvDateDate, byteConvDateDate, gConverterDateDate, COD_TRUE). The
   source word and the core are dropped, so template arguments such as
   timestampUint<DTYPE_UTINYINT> never reach the declarations. A core's angle brackets must hold no
   bare comma, since the preprocessor would split it into two columns. The flag is set row by row:
   among the varMyConv rows only SHORTTIME to the unsigned integers has COD_FALSE, while among the
   varConv rows the text targets and the interval sources have it. A new column means changing this
   parameter list too. */
#define VAR_CONV_DATETIME_DECLARE(var, bytes, cell, s, core, castDef) VAR_CONV_DECLARE_CELL(var, bytes, cell, castDef)
/* Expands every row into its declarations, inside the C linkage block so that the names are
   declared the same way as the functions above. No semicolon stands here or between rows, so
   VAR_CONV_DECLARE_CELL has to end its own declarations. To add a conversion, add a row: each row
   but the last needs its trailing backslash, or the list ends there and the rows below become
   stray text. Look through both name groups first, because TIMESTAMP to the unsigned integers
   stands under varConv and to the signed ones under varMyConv. Several rows may share one template
   core, as the eight myDateInt rows do, one for each integer type. */
VAR_CONV_DATETIME_CELLS(VAR_CONV_DATETIME_DECLARE)
#undef VAR_CONV_DATETIME_DECLARE

COD_EXTERN_C_END

#endif /* VAR_CONV_DATETIME_H */
