/*
 * oxi_date_read.h
 *    Reading date, time stamp, zoned time stamp and time-of-day text by a format model.
 *
 * The reader walks the model (or its pre-parsed rows) element by element, takes each element's
 * value from the text, fills in what the text leaves out from today's local date, and checks the
 * result. A time part may be left off the end of a text, a date part may not. codInitDateEnv
 * must have run. The member is changed as the writers change it (default model, isDate,
 * isAllowTimezone, bias), so one member must not serve two conversions at once. After a failure
 * the out-parameters must not be used.
 */
#ifndef OXI_DATE_READ_H
#define OXI_DATE_READ_H

#include "oxi_types.h"
#include "utils/oxi_date.h"
#include "utils/oxi_date_fmt.h"

COD_EXTERN_C_BEGIN

/* ---- reading text; errors 8 with a reason, 4, 23, 26 to 30, 37, 507 ---- */

/* A DATE (fractions refused outside ISO mode); the zero-part rule applies. */
OXI_EXPORT CodResult codText2Date(const CodText* text, DateTimeElmtMember* member, CodDate* date);
/* A TIMESTAMP. */
OXI_EXPORT CodResult codText2Timestamp(const CodText* text, DateTimeElmtMember* member, CodDate* stamp);
/*
 * A TIMESTAMP WITH TIME ZONE: *bias is the zone taken when the text names none, and receives the
 * zone read; *stamp is the wall clock of that zone.
 */
OXI_EXPORT CodResult codText2TimestampTz(const CodText* text, DateTimeElmtMember* member, CodDate* stamp,
                                         CodInt16* bias);
/* A time of day; date elements are read and ignored; 8 "value is out of range" from 24:00 on. */
OXI_EXPORT CodResult codText2ShortTime(const CodText* text, DateTimeElmtMember* member, CodShortTime* time);
/*
 * The function-call variants: the range check in place of the zero-part rule, and *isVolatile
 * cleared when the result does not depend on today's date (else left as the caller set it).
 */
OXI_EXPORT CodResult codText2DateForFunc(const CodText* text, DateTimeElmtMember* member, CodDate* date,
                                         CodBool* isVolatile);
OXI_EXPORT CodResult codText2TimestampForFunc(const CodText* text, DateTimeElmtMember* member, CodDate* stamp,
                                              CodBool* isVolatile);
/*
 * The same for UTF-16 text, first converted into basicCharset through a 65,534-byte work buffer:
 * 101 when the buffer cannot be had, the conversion's own errors.
 */
OXI_EXPORT CodResult codNText2Date(const CodText* text, CodUint16 basicCharset, DateTimeElmtMember* member,
                                   CodDate* date);
OXI_EXPORT CodResult codNText2Timestamp(const CodText* text, CodUint16 basicCharset, DateTimeElmtMember* member,
                                        CodDate* stamp);
OXI_EXPORT CodResult codNText2TimestampTz(const CodText* text, CodUint16 basicCharset, DateTimeElmtMember* member,
                                          CodDate* stamp, CodInt16* bias);
OXI_EXPORT CodResult codNText2ShortTime(const CodText* text, CodUint16 basicCharset, DateTimeElmtMember* member,
                                        CodShortTime* time);

/* ---- the steps, for the percent-token reader and the text conversions ---- */

/*
 * Reads the value of one element (already cut from the input, not empty) into ds, dfMatched and
 * transDs: year, month, day, hour, minute, second, fraction into ds; a D value into
 * ds->dayOfWeek, a DAY or DY value into ds->weekName (both 1 = Sunday), DDD into ds->dayOfYear,
 * SSSSS into ds->secondOfDay, TZH and TZM into ds->timezoneHour and ds->timezoneMinute, the
 * fields of a J value into transDs. Reads today's date for Y, YY, YYY, RR and RRRR.
 */
OXI_EXPORT CodResult codDateMatchElmt(CodDateStruct* ds, const CodText* valueText, CodDateFormatMatched* dfMatched,
                                      CodTransDateStruct* transDs, DateTimeFormatCtx* ctx, const DateElement* elmt);
/* The element's validator (codDateElmtCheckValue with one flag for both). */
OXI_EXPORT CodResult datetimeVerify(CodUint32 value, DateElementId elmt, CodBool enableZero);
/*
 * Decides an element that has no value in the text: 0 when it may be missing (marking what it
 * marks), else its error. A quoted literal is not handled here: the walk skips it.
 */
OXI_EXPORT CodResult codFmtAllowedWithNoValue(CodDateFormatMatched* dfMatched, DateTimeFormatCtx* ctx,
                                              DateElementId elmt);
/*
 * The zero-part rule on the fields of ds: a zero date given in full needs enableZeroDate; a given
 * zero month or day, or a zero year given by a Y-family element, needs enableZeroInDate; 507.
 */
OXI_EXPORT CodResult checkZeroDate(const CodDateStruct* ds, const CodDateFormatMatched* dfMatched,
                                   CodBool enableZeroDate, CodBool enableZeroInDate);
/*
 * The consistency checks of a built value date against its fields ds (ds->dayOfYear the DDD
 * value, ds->secondOfDay the SSSSS value, ds->weekName and ds->dayOfWeek the weekdays read) and
 * the J fields in transDs; error 8 "not a valid day", "not a valid julian day" or "not a valid
 * second".
 */
OXI_EXPORT CodResult codDayFmtVerify(const CodDateStruct* ds, const CodTransDateStruct* transDs, const CodDate* date,
                                     CodDateFormatMatched dfMatched);
/* True for the eleven separator characters: blank , - \ / . ; : _ [ ] (not the double quote). */
OXI_EXPORT CodBool isDateSplitChar(CodChar c);

COD_EXTERN_C_END

#endif /* OXI_DATE_READ_H */
