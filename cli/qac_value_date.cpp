/*
 * qac_value_date.cpp
 *    Dates, times of day, time stamps and intervals for callers: taken apart, built from fields,
 *    read from and written as text by format models.
 */
#include <strings.h>

#include <cstring>
#include <limits>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_env_internal.h"
#include "string/oxi_charset.h"
#include "utils/oxi_date.h"
#include "utils/oxi_date_fmt.h"
#include "utils/oxi_date_read.h"
#include "utils/oxi_interval.h"
#include "utils/oxi_timer.h"

// Converts dates, times of day, time stamps and intervals between the server's single-number
// forms, separate fields and text. Dates and times count microseconds, year-month intervals count
// months, and a time stamp record pairs such a date with a zone bias in minutes. Fields are
// checked before they are combined, and text goes through a format model prepared the same way for
// reading and writing. Results are mostly built in locals and handed over last, so a failing call
// returns -1 and leaves the output value alone.
static_assert(sizeof(QacTimestampInside) == sizeof(QacTimestamp), "a QacTimestamp holds QacTimestampInside");

namespace {

// The factors are 64-bit on purpose: a day is 86400000000 microseconds, and products with narrower
// fields are then computed in 64 bits as well.
constexpr CodInt64 kUsPerSecond = 1000000;
constexpr CodInt64 kUsPerMinute = 60 * kUsPerSecond;
constexpr CodInt64 kUsPerHour = 60 * kUsPerMinute;
constexpr CodInt64 kUsPerDay = 24 * kUsPerHour;
constexpr CodInt32 kMinutesPerHour = 60;

// Raises the conversion error and returns -1, so that a check can fail in a single return
// statement.
QacResult convertError(const CodChar* reason)
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", reason);
    return -1;
}

QacResult checkEnv(QacEnv* env)
{
    return checkHandleOfType(env, QAC_HANDLE_ENV, "QAC_HANDLE_ENV");
}

// Only the default language is known; null means the default.
QacResult checkLanguage(const QacChar* language, CodUint8 length)
{
    // The length must be exactly 2 and case is ignored: "en" passes, while "eng" or a non-null
    // name of length 0 is refused.
    if (language == nullptr || (length == 2 && strncasecmp(language, "EN", 2) == 0)) {
        return 0;
    }
    COD_RAISE(ERR_QAC_DATA_INVALID, "invalid data path");
    return -1;
}

// After initModel, member.fmt may point at fmt in the same object. A copied Model would still
// point into the original, so fill it in place and pass it by address.
struct Model {
    CodText fmt;
    DateTimeElmtMember member;
};

// The caller's format model with default settings; none or empty: the default layout.
void initModel(Model* m, const QacChar* format, CodUint32 length)
{
    // Without a format the length is ignored, so a null pointer with a stray length still selects
    // the default layout.
    m->fmt = {const_cast<CodChar*>(format), format == nullptr ? 0 : length, 0};
    memset(&m->member, 0, sizeof(m->member));
    // Has to follow the memset, which would clear the pointer again. Null is how the default
    // layout is requested.
    m->member.fmt = m->fmt.len != 0 ? &m->fmt : nullptr;
}

// Reads the public record as its inner form by copying bytes, which the size assertion above makes
// exact; store is the reverse.
QacTimestampInside inside(const QacTimestamp& stamp)
{
    QacTimestampInside t;
    memcpy(&t, &stamp, sizeof(t));
    return t;
}

void store(const QacTimestampInside& t, QacTimestamp* stamp)
{
    memcpy(stamp, &t, sizeof(t));
}

// The arguments are unsigned, so upper bounds suffice. The fraction is in microseconds, at most
// 999999, and a second of 60 is refused.
QacResult checkTime(CodUint8 hour, CodUint8 minute, CodUint8 second, CodUint32 fraction)
{
    if (hour > 23) {
        return convertError("not a valid hour");
    }
    if (minute > 59) {
        return convertError("not a valid minute");
    }
    if (second > 59) {
        return convertError("not a valid second");
    }
    if (fraction >= kUsPerSecond) {
        return convertError("not a valid fraction");
    }
    return 0;
}

// The fields of a date and time checked and combined into a value of the supported range.
QacResult makeDate(CodInt16 year, CodUint8 month, CodUint8 day, CodUint8 hour, CodUint8 minute, CodUint8 second,
                   CodUint32 fraction, CodDate* out)
{
    // Tested while the year is still signed; the cast to unsigned below would turn a negative year
    // into a large positive one.
    if (year < 1) {
        return convertError("the year is out of range");
    }
    if (month < 1 || month > 12) {
        return convertError("not a valid month");
    }
    // Uses month - 1 as an index, so the month must have been checked first. The first index picks
    // the leap-year row: 29 February passes for 2024 and fails for 2023.
    if (day < 1 || day > gMonthDayArray[codIsLeapYear(year) ? 1 : 0][month - 1]) {
        return convertError("not a valid day");
    }
    if (checkTime(hour, minute, second, fraction) != 0) {
        return -1;
    }
    CodDateStruct ds;
    memset(&ds, 0, sizeof(ds));
    ds.year = static_cast<CodUint16>(year);
    ds.month = month;
    ds.day = day;
    ds.hour = hour;
    ds.minute = minute;
    ds.second = second;
    ds.fraction = fraction;
    CodDate date = 0;
    codGetDate(&date, &ds);
    // The field checks set no upper limit for the year, so the combined value is tested against
    // the supported range before it reaches *out.
    if (checkDateOverFlow(&date, COD_FALSE, COD_FALSE) != 0) {
        return -1;
    }
    *out = date;
    return 0;
}

// Makes each output optional: a null pointer is skipped. The cast does not check the range, so
// callers must pass values that fit T.
template <typename T>
void put(T* out, CodInt64 v)
{
    if (out != nullptr) {
        *out = static_cast<T>(v);
    }
}

// Takes the date apart once and hands out just the fields asked for; callers pass null for the
// rest.
void splitDate(CodDate date, CodInt16* year, CodUint8* month, CodUint8* day, CodUint8* hour, CodUint8* minute,
               CodUint8* second, CodUint32* fraction)
{
    CodDateStruct ds;
    memset(&ds, 0, sizeof(ds));
    codGetDateStruct(date, &ds);
    put(year, ds.year);
    put(month, ds.month);
    put(day, ds.day);
    put(hour, ds.hour);
    put(minute, ds.minute);
    put(second, ds.second);
    put(fraction, ds.fraction);
}

// Writes a value by its model into buf: at most size - 1 characters and a NUL.
template <typename Print>
QacResult toText(Print print, const QacChar* format, CodUint8 formatLength, const QacChar* language,
                 CodUint8 languageLength, QacChar* buf, QacUint32 size, QacUint32* length)
{
    if (checkValueNotNull(buf) != 0 || checkLanguage(language, languageLength) != 0) {
        return -1;
    }
    // Must precede the call below, where size - 1 would wrap to the largest unsigned value.
    if (size == 0) {
        return qacBufferTooSmall("date text");
    }
    Model m;
    initModel(&m, format, formatLength);
    CodText text = {buf, 0, 0};
    // One byte is held back for the NUL. print gets an empty text over the caller's buffer and
    // must leave the written length in text.len, which is the index of the terminator.
    if (print(&m.member, &text, size - 1) != 0) {
        return -1;
    }
    buf[text.len] = '\0';
    if (length != nullptr) {
        *length = text.len;
    }
    return 0;
}

// For the entry points that take no length; their texts must end with a NUL.
CodUint32 nulLength(const QacChar* text)
{
    return static_cast<CodUint32>(strlen(text));
}

// Parses a day-to-second interval. The fraction argument goes into the assist record, and the
// caller's interval is written only after the parser has accepted the text.
QacResult dsFromText(const QacChar* text, CodUint32 length, CodUint16 charset, CodUint8 fraction,
                     QacDSInterval* interval)
{
    CodText t = {const_cast<CodChar*>(text), length, 0};
    CodIntervalAssist assist = {DSI_DAY, DSI_SECOND, 9, fraction};
    CodDSInterval v = 0;
    if (codText2DSInterval(&t, charset, &assist, &v) != 0) {
        return -1;
    }
    *interval = v;
    return 0;
}

// Parses a year-to-month interval. The text is read as UTF8 whichever entry point it came through.
QacResult ymFromText(const QacChar* text, CodUint32 length, QacYMInterval* interval)
{
    CodText t = {const_cast<CodChar*>(text), length, 0};
    CodIntervalAssist assist = {YMI_YEAR, YMI_MONTH, 9, 0};
    CodYMInterval v = 0;
    if (codText2YMInterval(&t, UTF8, &assist, &v) != 0) {
        return -1;
    }
    *interval = v;
    return 0;
}

// Widens before negating, so that -2147483648 gives 2147483648 instead of overflowing 32 bits.
CodInt64 magnitude(QacInt32 v)
{
    return v < 0 ? -static_cast<CodInt64>(v) : v;
}

}  // namespace

/* ---- taking values apart ---- */

QacResult qacGetDateStruct(QacDate date, QacDateStruct* out)
{
    if (checkValueNotNull(out) != 0) {
        return -1;
    }
    CodDateStruct ds;
    memset(&ds, 0, sizeof(ds));
    codGetDateStruct(date, &ds);
    // The weekday is not part of the split structure and is computed from the date itself.
    // weekName is the same number counted from one more: a dayOfWeek of 0 gives 1.
    CodInt32 weekday = codGetDayOfWeek(date);
    out->year = ds.year;
    out->month = ds.month;
    out->day = ds.day;
    out->hour = static_cast<CodUint8>(ds.hour);
    out->minute = ds.minute;
    out->second = ds.second;
    out->dayOfWeek = static_cast<CodUint8>(weekday);
    out->weekName = static_cast<CodUint8>(weekday + 1);
    out->dayOfYear = ds.dayOfYear;
    out->fraction = ds.fraction;
    out->secondOfDay = ds.secondOfDay;
    return 0;
}

// Drops the time of day: the null pointers make put skip those fields.
QacResult qacDateGetDate(QacDate date, CodInt16* year, CodUint8* month, CodUint8* day)
{
    splitDate(date, year, month, day, nullptr, nullptr, nullptr, nullptr);
    return 0;
}

QacResult qacShortTimeGetShortTime(QacShortTime time, CodUint8* hour, CodUint8* minute, CodUint8* second,
                                   QacUint32* fraction)
{
    // Hours of more than a day would not fit the hour byte.
    if (time < 0 || time >= kUsPerDay) {
        return convertError("the time of day is out of range");
    }
    // Each unit is the whole count of it, less what the next larger unit holds. 3723000004 gives
    // hour 1, minute 62 % 60 = 2, second 3723 % 60 = 3 and fraction 4.
    put(hour, time / kUsPerHour);
    put(minute, time / kUsPerMinute % 60);
    put(second, time / kUsPerSecond % 60);
    put(fraction, time % kUsPerSecond);
    return 0;
}

QacResult qacTimestampGetTimestamp(QacTimestamp stamp, CodInt16* year, CodUint8* month, CodUint8* day,
                                   CodUint8* hour, CodUint8* minute, CodUint8* second, QacUint32* fraction)
{
    // Only the date and time part is split; the zone bias has its own accessor,
    // qacDateTimeGetTimeZoneOffset.
    splitDate(inside(stamp).timestamp, year, month, day, hour, minute, second, fraction);
    return 0;
}

QacResult qacYMIntervalGetYearMonth(QacYMInterval interval, QacInt32* year, QacInt32* month)
{
    CodYMIntervalStruct yms;
    codGetYMIntervalStruct(interval, &yms);
    CodInt32 y = static_cast<CodInt32>(yms.year);
    CodInt32 m = static_cast<CodInt32>(yms.month);
    // The leading non-zero part carries the sign, so that less than a year keeps it too.
    if (yms.sign) {
        // Minus one year and two months comes out as -1 and 2, minus two months as 0 and -2.
        // qacYMIntervalSetYearMonth turns both pairs back into the same interval.
        if (y != 0) {
            y = -y;
        } else {
            m = -m;
        }
    }
    put(year, y);
    put(month, m);
    return 0;
}

QacResult qacDSIntervalGetDaySecond(QacDSInterval interval, QacInt32* day, QacInt32* hour, QacInt32* minute,
                                    QacInt32* second, QacInt32* fraction)
{
    CodDSIntervalStruct dss;
    codGetDSIntervalStruct(interval, &dss);
    // Ordered from the largest unit down, because the loop below puts the sign on the first part
    // that is not zero.
    CodInt32 parts[5] = {static_cast<CodInt32>(dss.day), static_cast<CodInt32>(dss.hour),
                         static_cast<CodInt32>(dss.minute), static_cast<CodInt32>(dss.second),
                         static_cast<CodInt32>(dss.fraction)};
    if (dss.sign) {
        // Minus 5 minutes 30 seconds becomes 0, 0, -5, 30, 0. Negating every part would also be
        // read back correctly, but the caller would see the sign repeated.
        for (CodInt32& p : parts) {
            if (p != 0) {
                p = -p;
                break;
            }
        }
    }
    put(day, parts[0]);
    put(hour, parts[1]);
    put(minute, parts[2]);
    put(second, parts[3]);
    put(fraction, parts[4]);
    return 0;
}

/* ---- building values from fields ---- */

QacResult qacDateSetDate(QacDate* date, CodInt16 year, CodUint8 month, CodUint8 day)
{
    if (checkValueNotNull(date) != 0) {
        return -1;
    }
    // Time fields of zero make the value midnight at the start of that day.
    return makeDate(year, month, day, 0, 0, 0, 0, date);
}

QacResult qacShortTimeSetShortTime(QacShortTime* time, CodUint8 hour, CodUint8 minute, CodUint8 second,
                                   QacUint32 fraction)
{
    // After these checks the sum lies between 0 and one microsecond less than a day, which is the
    // range qacShortTimeGetShortTime accepts.
    if (checkValueNotNull(time) != 0 || checkTime(hour, minute, second, fraction) != 0) {
        return -1;
    }
    *time = hour * kUsPerHour + minute * kUsPerMinute + second * kUsPerSecond + fraction;
    return 0;
}

QacResult qacTimestampSetTimestamp(QacTimestamp* stamp, CodInt16 year, CodUint8 month, CodUint8 day, CodUint8 hour,
                                   CodUint8 minute, CodUint8 second, QacUint32 fraction)
{
    if (checkValueNotNull(stamp) != 0) {
        return -1;
    }
    // Starts from the caller's record so that its zone bias survives: only the date and time part
    // is replaced. A caller who needs a meaningful bias must have set it beforehand.
    QacTimestampInside t = inside(*stamp);
    if (makeDate(year, month, day, hour, minute, second, fraction, &t.timestamp) != 0) {
        return -1;
    }
    store(t, stamp);
    return 0;
}

QacResult qacYMIntervalSetYearMonth(QacYMInterval* interval, QacInt32 year, QacInt32 month)
{
    if (checkValueNotNull(interval) != 0) {
        return -1;
    }
    // The parts are added as magnitudes and never offset each other. Year -1 with month 2 is 14
    // months and gives -14, not -10; one negative part makes the whole interval negative.
    CodInt64 months = magnitude(year) * 12 + magnitude(month);
    if (months > COD_YM_INTERVAL_MAX) {
        return convertError("the interval is out of range");
    }
    *interval = static_cast<QacYMInterval>(year < 0 || month < 0 ? -months : months);
    return 0;
}

QacResult qacDSIntervalSetDaySecond(QacDSInterval* interval, QacInt32 day, QacInt32 hour, QacInt32 minute,
                                    QacInt32 second, QacInt32 fraction)
{
    if (checkValueNotNull(interval) != 0) {
        return -1;
    }
    // Each magnitude is below 2^31, so the sum stays far inside 128 bits.
    __int128 us = static_cast<__int128>(magnitude(day)) * kUsPerDay + static_cast<__int128>(magnitude(hour)) * kUsPerHour +
                  static_cast<__int128>(magnitude(minute)) * kUsPerMinute +
                  static_cast<__int128>(magnitude(second)) * kUsPerSecond + magnitude(fraction);
    // Compared before narrowing to 64 bits. As the sum is a magnitude, the same limit holds for
    // both signs.
    if (us > COD_DS_INTERVAL_MAX) {
        return convertError("the interval is out of range");
    }
    // Any negative part turns the whole interval: day -1 with hour 2 means minus 26 hours. This
    // matches the way qacDSIntervalGetDaySecond marks only the leading part.
    bool negative = day < 0 || hour < 0 || minute < 0 || second < 0 || fraction < 0;
    *interval = negative ? -static_cast<CodInt64>(us) : static_cast<CodInt64>(us);
    return 0;
}

/* ---- intervals from text ---- */

QacResult qacDSIntervalFromText(QacEnv* env, QacDSInterval* interval, const QacChar* text, QacUint32 length)
{
    if (checkEnv(env) != 0 || checkValueNotNull(interval) != 0 || checkValueNotNull(text) != 0) {
        return -1;
    }
    // The environment supplies the character set of the text here; qacText2DSInterval has no
    // environment and assumes UTF8.
    return dsFromText(text, length, static_cast<CodUint16>(env->charset), 6, interval);
}

QacResult qacYMIntervalFromText(QacEnv* env, QacYMInterval* interval, const QacChar* text, QacUint32 length)
{
    if (checkEnv(env) != 0 || checkValueNotNull(interval) != 0 || checkValueNotNull(text) != 0) {
        return -1;
    }
    return ymFromText(text, length, interval);
}

// Variant without an environment for NUL-terminated UTF8 text; it shares its parser with
// qacDSIntervalFromText.
QacResult qacText2DSInterval(const QacChar* text, QacDSInterval* interval)
{
    if (checkValueNotNull(text) != 0 || checkValueNotNull(interval) != 0) {
        return -1;
    }
    return dsFromText(text, nulLength(text), UTF8, 6, interval);
}

QacResult qacText2YMInterval(const QacChar* text, QacYMInterval* interval)
{
    if (checkValueNotNull(text) != 0 || checkValueNotNull(interval) != 0) {
        return -1;
    }
    return ymFromText(text, nulLength(text), interval);
}

/* ---- date-time texts ---- */

QacResult qacDateFromText(const QacChar* text, QacUint32 length, const QacChar* format, CodUint8 formatLength,
                          const QacChar* language, CodUint8 languageLength, QacDate* date)
{
    if (checkValueNotNull(text) != 0 || checkValueNotNull(date) != 0 ||
        checkLanguage(language, languageLength) != 0) {
        return -1;
    }
    Model m;
    initModel(&m, format, formatLength);
    CodText t = {const_cast<CodChar*>(text), length, 0};
    // Parsed into a local, so *date keeps its old value when the text does not match the model.
    CodDate v = 0;
    if (codText2Date(&t, &m.member, &v) != 0) {
        return -1;
    }
    *date = v;
    return 0;
}

QacResult qacDateToText(QacDate date, const QacChar* format, CodUint8 formatLength, const QacChar* language,
                        CodUint8 languageLength, QacChar* buf, QacUint32 size, QacUint32* length)
{
    // Binds the date to the signature toText expects, which lets dates and time stamps share the
    // checks, the model and the termination.
    auto print = [date](DateTimeElmtMember* member, CodText* text, CodUint32 maxLen) {
        return codDate2Text(date, member, text, maxLen);
    };
    return toText(print, format, formatLength, language, languageLength, buf, size, length);
}

QacResult qacTimestampFromText(QacEnv* env, const QacChar* text, CodUint8 length, const QacChar* format,
                               CodUint8 formatLength, const QacChar* language, CodUint8 languageLength,
                               QacTimestamp* stamp)
{
    if (checkEnv(env) != 0 || checkValueNotNull(text) != 0 || checkValueNotNull(stamp) != 0 ||
        checkLanguage(language, languageLength) != 0) {
        return -1;
    }
    Model m;
    initModel(&m, format, formatLength);
    CodText t = {const_cast<CodChar*>(text), length, 0};
    QacTimestampInside v;
    // store copies the full record, so bytes that are not set below must not be left
    // indeterminate.
    memset(&v, 0, sizeof(v));
    if (codText2Timestamp(&t, &m.member, &v.timestamp) != 0) {
        return -1;
    }
    // The parser delivers only the date and time; the bias is taken from the time zone function
    // and stored beside it.
    v.tzBias = codGetTimeZoneBias();
    store(v, stamp);
    return 0;
}

QacResult qacTimestampToText(QacEnv* env, QacTimestamp stamp, const QacChar* format, CodUint8 formatLength,
                             const QacChar* language, CodUint8 languageLength, QacChar* buf, QacUint32 size,
                             QacUint32* length)
{
    if (checkEnv(env) != 0) {
        return -1;
    }
    // Only the date and time part is handed to the printer, so the record's zone bias has no
    // influence on the text.
    CodDate value = inside(stamp).timestamp;
    auto print = [value](DateTimeElmtMember* member, CodText* text, CodUint32 maxLen) {
        return codTimestamp2Text(value, member, text, maxLen);
    };
    return toText(print, format, formatLength, language, languageLength, buf, size, length);
}

// Gives a bare date value instead of a time stamp record. The format must not be null, but an
// empty one selects the default layout through initModel.
QacResult qacText2Timestamp(const QacChar* text, const QacChar* format, CodDate* stamp, CodInt16* bias)
{
    (void)bias;
    if (checkValueNotNull(text) != 0 || checkValueNotNull(format) != 0 || checkValueNotNull(stamp) != 0) {
        return -1;
    }
    Model m;
    initModel(&m, format, nulLength(format));
    CodText t = {const_cast<CodChar*>(text), nulLength(text), 0};
    CodDate v = 0;
    if (codText2Timestamp(&t, &m.member, &v) != 0) {
        return -1;
    }
    *stamp = v;
    return 0;
}

// Follows the same pattern for a time of day: both texts end with a NUL, and an empty format means
// the default layout.
QacResult qacText2ShortTime(const QacChar* text, const QacChar* format, QacShortTime* time)
{
    if (checkValueNotNull(text) != 0 || checkValueNotNull(format) != 0 || checkValueNotNull(time) != 0) {
        return -1;
    }
    Model m;
    initModel(&m, format, nulLength(format));
    CodText t = {const_cast<CodChar*>(text), nulLength(text), 0};
    CodShortTime v = 0;
    if (codText2ShortTime(&t, &m.member, &v) != 0) {
        return -1;
    }
    *time = v;
    return 0;
}

QacResult qacTimestampSysTimestamp(QacEnv* env, QacTimestamp* stamp)
{
    if (checkEnv(env) != 0 || checkValueNotNull(stamp) != 0) {
        return -1;
    }
    QacTimestampInside v;
    memset(&v, 0, sizeof(v));
    // One reading of the clock for both: read apart, a change of daylight-saving time between
    // them would pair a local time with the other offset, an hour off as an instant.
    CodDate utc = codNow();
    // Division truncates toward zero, so an instant before the epoch needs one second less: -1
    // microsecond gives 0 here and is corrected to second -1 below, while -1000000 divides evenly
    // and stays -1.
    CodDate seconds = utc / COD_USECS_PER_SECOND;
    struct tm local = {};
    (void)codLocalTm(static_cast<time_t>(utc % COD_USECS_PER_SECOND < 0 ? seconds - 1 : seconds), &local);
    // Shifts the instant to local time by the offset in seconds; an offset of 3600 adds one hour.
    v.timestamp = utc + static_cast<CodDate>(local.tm_gmtoff) * COD_USECS_PER_SECOND;
    // The record keeps the offset in minutes: 19800 seconds becomes 330.
    v.tzBias = static_cast<CodInt16>(local.tm_gmtoff / 60);
    store(v, stamp);
    return 0;
}

QacResult qacDateTimeGetTimeZoneOffset(QacEnv* env, QacTimestamp stamp, CodInt8* hours, CodInt8* minutes)
{
    if (checkEnv(env) != 0 || checkValueNotNull(hours) != 0 || checkValueNotNull(minutes) != 0) {
        return -1;
    }
    CodInt32 bias = inside(stamp).tzBias;
    // Truncates toward zero, so both parts take the sign of the bias: 330 gives 5 and 30, -210
    // gives -3 and -30.
    CodInt32 h = bias / kMinutesPerHour;
    // A bias of more than 127 hours would not fit the caller's byte. Both outputs are written only
    // after this test.
    if (h < std::numeric_limits<CodInt8>::min() || h > std::numeric_limits<CodInt8>::max()) {
        return convertError("overflow error");
    }
    *hours = static_cast<CodInt8>(h);
    *minutes = static_cast<CodInt8>(bias - h * kMinutesPerHour);
    return 0;
}

// Needs no environment and reports no error; the value is whatever codSysdate returns.
QacDate qacNow(void)
{
    return codSysdate();
}
