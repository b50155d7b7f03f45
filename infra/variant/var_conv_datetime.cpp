/*
 * var_conv_datetime.cpp
 *    Conversions from date-time and interval types, and the second dialect's numeric forms of
 *    date-time values.
 *
 * Each cell has one core that reads the source Variant and writes through an Out, so that the
 * value and stored-bytes forms share the arithmetic; the core asks Out which form it serves only
 * where the two differ (error arguments, text limits).
 */
#include "variant/var_conv_datetime.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "error/oxi_error_base.h"
#include "number/oxi_number.h"
#include "string/oxi_collation.h"
#include "utils/oxi_date.h"
#include "utils/oxi_date_fmt.h"
#include "utils/oxi_interval.h"
#include "utils/oxi_timer.h"
#include "variant/var_attach.h"
#include "variant/var_conv_hot_internal.h"
#include "variant/var_conv_internal.h"
#include "variant/var_conv_string.h"

namespace {

using varconv::done;
using varconv::notImplemented;
using varconv::numericOverflow;
using varconv::Out;
using varconv::passOn;
using varconv::put;
using varconv::putBits;
using varconv::room;
using varconv::tooLarge;
using varconv::tooSmall;
using varconv::typeConvError;

// Stamps, times of day and day-second intervals all count microseconds here, so these two units
// serve all of them.
constexpr CodInt64 kUsPerSecond = 1000000;
constexpr CodInt64 kUsPerDay = 86400000000LL;
// Microseconds from the proleptic day 0 up to 1970-01-01: cutting works on positive values.
constexpr CodInt64 kDayOrigin = 210866803200000000LL;

// Texts on the work stack: block bytes and the most a writer may put in them.
constexpr CodUint32 kStampBlock = 68;
// The value form passes this limit, not the block size, to the writer; the stored form passes the
// room of the caller's buffer instead.
constexpr CodUint32 kStampLimit = 64;
constexpr CodUint32 kNStampBlock = 132;
constexpr CodUint32 kNStampLimit = 128;
constexpr CodUint32 kIntervalBlock = 36;
constexpr CodUint32 kIntervalLimit = 30;
constexpr CodUint32 kNIntervalBlock = 64;
constexpr CodUint32 kNIntervalLimit = 60;
// The second dialect's time text: 64 bytes and the fraction.
constexpr CodUint32 kMyTimeText = 72;

// Writable arrays and not literals, because CodText holds a pointer to non-const characters.
CodChar gMyDateFmtStr[] = "yyyy-mm-dd";
CodChar gMyStampFmtStr[] = "yyyy-mm-dd hh24:mi:ss";
// sizeof counts the closing zero, so one is taken off: 10 characters here and 21 in the next
// model.
const CodText kMyDateFmt = {gMyDateFmtStr, sizeof(gMyDateFmtStr) - 1, 0};
const CodText kMyStampFmt = {gMyStampFmtStr, sizeof(gMyStampFmtStr) - 1, 0};

// Cut down to a whole unit, before 1970 as after; stored values from outside may lie anywhere,
// so the arithmetic is wide and the result wraps instead of overflowing.
CodDate cutTo(CodDate stamp, CodInt64 unit)
{
    // Near the upper end of 64 bits, adding the origin would overflow, hence the 128-bit sum.
    __int128 shifted = static_cast<__int128>(stamp) + kDayOrigin;
    __int128 q = shifted / unit;
    // Division rounds toward zero, so a sum still below zero needs one unit less to round down.
    // With the origin added, stamp -1 cut to seconds gives -1000000, the start of the last second
    // of 1969, and not 0.
    if (shifted % unit < 0) {
        q--;
    }
    return static_cast<CodDate>(q * unit - kDayOrigin);
}

// Signed overflow is undefined in C++; the detour through unsigned makes it wrap.
CodDate wrappingAdd(CodDate a, CodInt64 b)
{
    return static_cast<CodDate>(static_cast<CodUint64>(a) + static_cast<CodUint64>(b));
}

CodInt64 wrappingSub(CodDate a, CodDate b)
{
    return static_cast<CodInt64>(static_cast<CodUint64>(a) - static_cast<CodUint64>(b));
}

// The result runs from 0 to one microsecond less than a day, before 1970 too: stamp -1 is cut to
// -86400000000 and leaves 86399999999.
CodShortTime timeOfDay(CodDate stamp)
{
    return wrappingSub(stamp, cutTo(stamp, kUsPerDay));
}

// The stored form is the bare 8-byte stamp and loses the precision. The value form fills the
// payload alone; type and null flag are not touched here.
CodResult putStamp(Out o, CodDate stamp, CodUint8 precision)
{
    if (o.stored()) {
        return put(o, &stamp, sizeof(stamp));
    }
    o.v->vTimestamp.stamp = stamp;
    o.v->vTimestamp.precision = precision;
    return 0;
}

CodResult putTime(Out o, CodShortTime t, CodUint8 precision)
{
    if (o.stored()) {
        return put(o, &t, sizeof(t));
    }
    o.v->vShortTime.stamp = t;
    o.v->vShortTime.precision = precision;
    return 0;
}

// Stored layout: 8 bytes of stamp, 2 of bias in minutes and 2 that stay zero, so equal values have
// equal bytes.
CodResult putZoned(Out o, CodDate stamp, CodInt16 bias)
{
    if (o.stored()) {
        CodUint8 bytes[12] = {};
        memcpy(bytes, &stamp, 8);
        memcpy(bytes + 8, &bias, 2);
        return put(o, bytes, sizeof(bytes));
    }
    o.v->vTimestampZone.stamp = stamp;
    o.v->vTimestampZone.bias = bias;
    o.v->vTimestampZone.unused = 0;
    return 0;
}

// T fixes how many bytes are written, so callers name the target's own type instead of leaving it
// to the argument.
template <typename T>
CodResult putValue(Out o, T value)
{
    return put(o, &value, sizeof(T));
}

// A stored value carries no precision: six digits when there is a fraction, else none.
CodUint8 precisionOf(Out o, const Variant* src, CodInt64 micros)
{
    // The precision is read from the TIMESTAMP member, so in the value form src must be a
    // TIMESTAMP.
    if (o.stored()) {
        return micros % kUsPerSecond != 0 ? 6 : 0;
    }
    return src->vTimestamp.precision;
}

// The model is held by pointer, so fmt must live as long as the returned member is used.
DateTimeElmtMember memberOf(const VariantEnv* env, const CodText* fmt)
{
    DateTimeElmtMember m{};
    m.fmt = fmt;
    m.enableZeroDate = env->enableZeroDate;
    m.enableZeroInDate = env->enableZeroInDate;
    return m;
}

// ---- texts by the session's models ----

enum class StampKind { kDate, kTimestamp, kZoned, kTime };

// The default branch serves kTime, whose time of day travels in the CodDate parameter; both are
// counts of microseconds.
CodResult writeStamp(StampKind kind, CodDate v, DateTimeElmtMember* m, CodText* t, CodUint32 limit,
                     const VariantEnv* env, bool national)
{
    CodUint16 cs = env->charset;
    switch (kind) {
        case StampKind::kDate:
            return national ? codDate2NText(v, m, cs, t, limit) : codDate2Text(v, m, t, limit);
        case StampKind::kTimestamp:
            return national ? codTimestamp2NText(v, m, cs, t, limit) : codTimestamp2Text(v, m, t, limit);
        case StampKind::kZoned:
            return national ? codTimestampTz2NText(v, m, cs, t, limit) : codTimestampTz2Text(v, m, t, limit);
        default:
            return national ? codShortTime2NText(v, m, cs, t, limit) : codShortTime2Text(v, m, t, limit);
    }
}

// The session's TIMESTAMP model split into element rows once, again only when its text changes;
// nullptr leaves the writer to read the text itself (a quoted literal, an overlong or bad model).
const DateTimeElmtInfo* timestampRows(const VariantEnv* env)
{
    auto* e = const_cast<VariantEnv*>(env);  // one thread at a time; the cache is the env's own
    const CodText& f = env->timestampFormat;
    if (f.len >= sizeof(e->timestampElmtText.str)) {
        return nullptr;
    }
    // The remembered length is stored plus one, so that 0 can mean nothing is remembered while an
    // empty model is 1. The bytes are compared only when the lengths agree.
    if (e->timestampElmtLen != f.len + 1 || (f.len != 0 && memcmp(e->timestampElmtText.str, f.str, f.len) != 0)) {
        // Filled as a local and copied into env after success, so a model that fails halfway does
        // not leave mixed rows behind.
        DateTimeElmtInfo info;
        CodUint8 count = 0;
        // One row less than the maximum is offered, which leaves a place for the closing
        // DATE_ELEMENT_ROW_NONE.
        if (codDateTimeConstFmtFetch(&f, info.arrayElmtId, &count, DATE_ELMT_INFO_MAX - 1) != 0) {
            // Forgets the previous model as well; the next call will split the text again.
            e->timestampElmtLen = 0;
            return nullptr;
        }
        info.elmtCount = count;
        info.arrayElmtId[count] = DATE_ELEMENT_ROW_NONE;
        e->timestampElmtInfo = info;
        if (f.len != 0) {
            memcpy(e->timestampElmtText.str, f.str, f.len);
        }
        e->timestampElmtLen = f.len + 1;
    }
    // A model that splits into no rows is remembered too, and the writer then works from its text
    // without another attempt here.
    return e->timestampElmtInfo.elmtCount != 0 ? &e->timestampElmtInfo : nullptr;
}

// Picks the session's model for the kind, adds ready element rows where there are some, gets room
// for the text and lets writeStamp fill it. The bias matters for kZoned; the other kinds pass 0.
CodResult stampText(const VariantEnv* env, Out o, StampKind kind, CodDate v, CodInt16 bias, bool national)
{
    const CodText* fmt = kind == StampKind::kDate        ? &env->dateFormat
                         : kind == StampKind::kTimestamp ? &env->timestampFormat
                         : kind == StampKind::kZoned     ? &env->timestampTzFormat
                                                         : &env->shortTimeFormat;
    DateTimeElmtMember m = memberOf(env, fmt);
    m.bias = bias;
    // Ready rows are used in the value form; the stored form leaves the model's text to the
    // writer.
    if (kind == StampKind::kDate && !o.stored() && env->dateElmtInfo.elmtCount != 0) {
        m.arrayElmtId = const_cast<CodUint8*>(env->dateElmtInfo.arrayElmtId);
        m.elmtCount = env->dateElmtInfo.elmtCount;
    } else if (kind == StampKind::kTimestamp && !o.stored()) {
        if (const DateTimeElmtInfo* rows = timestampRows(env)) {
            m.arrayElmtId = const_cast<CodUint8*>(rows->arrayElmtId);
            m.elmtCount = rows->elmtCount;
        }
    }
    // DATE and zoned stamps are the longest texts in the national set.
    bool wide = national && (kind == StampKind::kDate || kind == StampKind::kZoned);
    CodChar* buf;
    CodUint32 cap;
    if (room(env, o, wide ? kNStampBlock : kStampBlock, &buf, &cap) != 0) {
        return -1;
    }
    // In the stored form the caller's buffer sets the limit, so a text too long for it is the
    // writer's error to raise.
    CodUint32 limit = o.stored() ? cap : (wide ? kNStampLimit : kStampLimit);
    CodText t = {buf, 0, 0};
    if (writeStamp(kind, v, &m, &t, limit, env, national) != 0) {
        return passOn();
    }
    return done(o, t.str, t.len);
}

// Both interval kinds arrive in one 64-bit parameter, and ym tells which it is; a year-month value
// is narrowed back to its own type before it is written.
CodResult intervalText(const VariantEnv* env, Out o, bool ym, CodInt64 v, bool national)
{
    CodChar* buf;
    CodUint32 cap;
    if (room(env, o, national ? kNIntervalBlock : kIntervalBlock, &buf, &cap) != 0) {
        return -1;
    }
    CodUint32 limit = o.stored() ? cap : (national ? kNIntervalLimit : kIntervalLimit);
    CodText t = {buf, 0, 0};
    CodResult r;
    if (ym) {
        CodYMInterval iv = static_cast<CodYMInterval>(v);
        r = national ? codYMInterval2NText(iv, env->charset, &t, limit) : codYMInterval2Text(iv, &t, limit);
    } else {
        r = national ? codDSInterval2NText(v, env->charset, &t, limit) : codDSInterval2Text(v, &t, limit);
    }
    return r != 0 ? passOn() : done(o, t.str, t.len);
}

// ---- native cores ----

CodResult dateDate(const VariantEnv*, const Variant* src, Out o)
{
    // DATE keeps whole seconds, so a fraction that came with the source is dropped, downward
    // before 1970 as well.
    return putValue<CodDate>(o, cutTo(src->vDate, kUsPerSecond));
}
CodResult dateShortTime(const VariantEnv*, const Variant* src, Out o)
{
    return putTime(o, timeOfDay(src->vDate), 0);
}
CodResult dateTimestamp(const VariantEnv*, const Variant* src, Out o)
{
    if (!o.stored()) {
        varconv::hotDateTimestamp(src, o.v);
        return 0;
    }
    const CodDate s = src->vDate;
    return putStamp(o, s, varconv::hotDatePrecision(s));
}
// The stamp is taken as local time of the session: the session's bias is attached and the stamp
// itself is not shifted.
CodResult dateTimestampTz(const VariantEnv* env, const Variant* src, Out o)
{
    return putZoned(o, src->vDate, env->sessionTzBias);
}
CodResult dateString(const VariantEnv* env, const Variant* src, Out o)
{
    return stampText(env, o, StampKind::kDate, src->vDate, 0, false);
}
CodResult dateNString(const VariantEnv* env, const Variant* src, Out o)
{
    return stampText(env, o, StampKind::kDate, src->vDate, 0, true);
}

// Time 0 of the current day gives midnight, and the time is added to it, so the result depends on
// the day of the call. The sum may wrap because a stored time can hold any value.
CodDate todayAt(CodShortTime t)
{
    CodDate midnight;
    codShortTime2CurrDate(0, &midnight);
    return wrappingAdd(midnight, t);
}

CodResult shortTimeDate(const VariantEnv*, const Variant* src, Out o)
{
    return putValue<CodDate>(o, cutTo(todayAt(src->vShortTime.stamp), kUsPerSecond));
}
CodResult shortTimeShortTime(const VariantEnv*, const Variant* src, Out o)
{
    return putTime(o, src->vShortTime.stamp, src->vShortTime.precision);
}
CodResult shortTimeTimestamp(const VariantEnv*, const Variant* src, Out o)
{
    return putStamp(o, todayAt(src->vShortTime.stamp), src->vShortTime.precision);
}
CodResult shortTimeTimestampTz(const VariantEnv* env, const Variant* src, Out o)
{
    return putZoned(o, todayAt(src->vShortTime.stamp), env->sessionTzBias);
}
// Both types count microseconds, so the number passes unchanged.
CodResult shortTimeDSInterval(const VariantEnv*, const Variant* src, Out o)
{
    return putValue<CodDSInterval>(o, src->vShortTime.stamp);
}
CodResult shortTimeString(const VariantEnv* env, const Variant* src, Out o)
{
    return stampText(env, o, StampKind::kTime, src->vShortTime.stamp, 0, false);
}
CodResult shortTimeNString(const VariantEnv* env, const Variant* src, Out o)
{
    return stampText(env, o, StampKind::kTime, src->vShortTime.stamp, 0, true);
}

// An unsigned integer target checked as UBIGINT is (the value form names the signed type).
template <unsigned D>
CodResult unsignedOf(Out o, CodUint64 v)
{
    static const char* const kValueName[3] = {"TINYINT", "SMALLINT", "INTEGER"};
    static const char* const kStoredName[3] = {"TINYINT UNSIGNED", "SMALLINT UNSIGNED", "INT UNSIGNED"};
    // Needs the unsigned type codes to follow one another by width: TINYINT gives 0, SMALLINT 1,
    // INTEGER 2 and BIGINT 3.
    constexpr unsigned idx = D - DTYPE_UTINYINT;
    if constexpr (D != DTYPE_UBIGINT) {
        // Index 1 gives (1 << 16) - 1 = 65535. BIGINT is left out because it holds any 64-bit
        // value and a shift by 64 would be undefined.
        constexpr CodUint64 hi = (CodUint64{1} << (8u << idx)) - 1;
        if (v > hi) {
            return tooLarge(o.stored() ? kStoredName[idx] : kValueName[idx]);
        }
    }
    // Writes the first 1, 2, 4 or 8 bytes of v, which are its low part on a little-endian machine.
    return put(o, &v, 1u << idx);
}

// The number is the stamp's digits, yyyymmddhhmiss: 2024-03-05 06:07:08 becomes 20240305060708,
// which fits UBIGINT but is too large for the narrower targets.
template <unsigned D>
CodResult timestampUint(const VariantEnv*, const Variant* src, Out o)
{
    return unsignedOf<D>(o, convMyTimestampToUint64(src->vTimestamp.stamp));
}
CodResult timestampDate(const VariantEnv*, const Variant* src, Out o)
{
    return putValue<CodDate>(o, cutTo(src->vTimestamp.stamp, kUsPerSecond));
}
// The date part is dropped, and the precision is the source's own, or is worked out from the
// fraction for stored bytes.
CodResult timestampShortTime(const VariantEnv*, const Variant* src, Out o)
{
    CodDate s = src->vTimestamp.stamp;
    return putTime(o, timeOfDay(s), precisionOf(o, src, s));
}
CodResult timestampTimestamp(const VariantEnv*, const Variant* src, Out o)
{
    CodDate s = src->vTimestamp.stamp;
    return putStamp(o, s, precisionOf(o, src, s));
}
// As with DATE, the stamp is read as session local time and gets the session's bias without a
// shift.
CodResult timestampTimestampTz(const VariantEnv* env, const Variant* src, Out o)
{
    return putZoned(o, src->vTimestamp.stamp, env->sessionTzBias);
}
CodResult timestampString(const VariantEnv* env, const Variant* src, Out o)
{
    return stampText(env, o, StampKind::kTimestamp, src->vTimestamp.stamp, 0, false);
}
CodResult timestampNString(const VariantEnv* env, const Variant* src, Out o)
{
    return stampText(env, o, StampKind::kTimestamp, src->vTimestamp.stamp, 0, true);
}

CodResult tzDate(const VariantEnv*, const Variant* src, Out o)
{
    return putValue<CodDate>(o, cutTo(src->vTimestampZone.stamp, kUsPerSecond));
}
// The time is taken as it reads in the value's own zone; the bias is not applied. A zoned value
// has no precision field, so six digits are assumed.
CodResult tzShortTime(const VariantEnv*, const Variant* src, Out o)
{
    return putTime(o, timeOfDay(src->vTimestampZone.stamp), 6);
}
CodResult tzTimestamp(const VariantEnv*, const Variant* src, Out o)
{
    return putStamp(o, src->vTimestampZone.stamp, 6);
}
CodResult tzTimestampLtz(const VariantEnv* env, const Variant* src, Out o)
{
    // Moves the stamp from its own zone to the session's. With a session bias of 480 minutes and a
    // value bias of 60, the shift is 420 * 60 * 1000000 microseconds, seven hours forward. The
    // cast makes the whole product 64 bits wide.
    CodInt64 shift = (static_cast<CodInt64>(env->sessionTzBias) - src->vTimestampZone.bias) * 60 * kUsPerSecond;
    return putStamp(o, wrappingAdd(src->vTimestampZone.stamp, shift), 6);
}
CodResult tzTimestampTz(const VariantEnv*, const Variant* src, Out o)
{
    return putZoned(o, src->vTimestampZone.stamp, src->vTimestampZone.bias);
}
CodResult tzString(const VariantEnv* env, const Variant* src, Out o)
{
    return stampText(env, o, StampKind::kZoned, src->vTimestampZone.stamp, src->vTimestampZone.bias, false);
}
CodResult tzNString(const VariantEnv* env, const Variant* src, Out o)
{
    return stampText(env, o, StampKind::kZoned, src->vTimestampZone.stamp, src->vTimestampZone.bias, true);
}

CodResult ymYm(const VariantEnv*, const Variant* src, Out o)
{
    return putValue<CodYMInterval>(o, src->vYMInterval);
}
CodResult ymString(const VariantEnv* env, const Variant* src, Out o)
{
    return intervalText(env, o, true, src->vYMInterval, false);
}
CodResult ymNString(const VariantEnv* env, const Variant* src, Out o)
{
    return intervalText(env, o, true, src->vYMInterval, true);
}
// The two forms differ: stored bytes must already be a time of day, while the value form reduces
// any interval to one.
CodResult dsShortTime(const VariantEnv*, const Variant* src, Out o)
{
    CodDSInterval v = src->vDSInterval;
    if (o.stored()) {
        // Kept as it is, but only a time of day is a SHORTTIME.
        if (v < 0 || v >= kUsPerDay) {
            return typeConvError("incorrect time value");
        }
        return putValue<CodShortTime>(o, v);
    }
    // The sign is dropped and whole days are cut off, so minus 25 hours becomes 01:00:00. Negating
    // as unsigned also works for the lowest 64-bit value, which has no positive counterpart.
    CodUint64 magnitude = v < 0 ? 0 - static_cast<CodUint64>(v) : static_cast<CodUint64>(v);
    return putTime(o, static_cast<CodShortTime>(magnitude % kUsPerDay), 6);
}
CodResult dsDs(const VariantEnv*, const Variant* src, Out o)
{
    return putValue<CodDSInterval>(o, src->vDSInterval);
}
CodResult dsString(const VariantEnv* env, const Variant* src, Out o)
{
    return intervalText(env, o, false, src->vDSInterval, false);
}
CodResult dsNString(const VariantEnv* env, const Variant* src, Out o)
{
    return intervalText(env, o, false, src->vDSInterval, true);
}

// ---- the second dialect ----

template <unsigned D>
CodResult putInt(Out o, CodInt64 v)
{
    // The remainder gives a signed type and its unsigned partner the same index: SMALLINT and
    // USMALLINT both yield 1 and so 2 bytes. This needs the eight integer codes to run in two
    // groups of four, ordered by width.
    return put(o, &v, 1u << ((D - DTYPE_TINYINT) % 4));
}

// Signed targets up to INTEGER: 13 or 24 naming the type; BIGINT takes every value.
template <unsigned D>
CodResult signedOf(Out o, CodInt64 v)
{
    static const char* const kName[3] = {"TINYINT", "SMALLINT", "INTEGER"};
    if constexpr (D != DTYPE_BIGINT) {
        constexpr unsigned idx = D - DTYPE_TINYINT;
        // Index 0 gives (1 << 7) - 1 = 127, and the lower bound -hi - 1 is then -128.
        constexpr CodInt64 hi = (CodInt64{1} << ((8u << idx) - 1)) - 1;
        if (v > hi) {
            return tooLarge(kName[idx]);
        }
        if (v < -hi - 1) {
            return tooSmall(kName[idx]);
        }
    }
    return putInt<D>(o, v);
}

// The number is yyyymmdd, 20240305 for 2024-03-05. The narrow targets are checked against their
// ranges, which such a date exceeds; the wider ones take the 32-bit number without a check.
template <unsigned D>
CodResult myDateInt(const VariantEnv*, const Variant* src, Out o)
{
    CodInt64 v = convMyDateToInt(src->vDate);
    if constexpr (D == DTYPE_TINYINT || D == DTYPE_SMALLINT) {
        return signedOf<D>(o, v);
    } else if constexpr (D == DTYPE_UTINYINT || D == DTYPE_USMALLINT) {
        constexpr CodInt64 hi = D == DTYPE_UTINYINT ? 255 : 65535;
        // One test covers both ends. The stored form names the unsigned type in its error, the
        // value form raises a general numeric overflow.
        if (v > hi || v < 0) {
            return o.stored() ? tooLarge(D == DTYPE_UTINYINT ? "TINYINT UNSIGNED" : "SMALLINT UNSIGNED")
                              : numericOverflow();
        }
        return putInt<D>(o, v);
    } else {
        return putInt<D>(o, v);
    }
}
CodResult myDateFloat(const VariantEnv*, const Variant* src, Out o)
{
    return putValue<CodFloat>(o, static_cast<CodFloat>(convMyDateToInt(src->vDate)));
}
CodResult myDateDouble(const VariantEnv*, const Variant* src, Out o)
{
    return putValue<CodDouble>(o, convMyDateToInt(src->vDate));
}
CodNumber integerNumber(CodInt64 v)
{
    CodNumber n;
    codNumberFromInt64(&n, v);
    return n;
}
CodResult myDateNumber(const VariantEnv*, const Variant* src, Out o)
{
    return putValue<CodNumber>(o, integerNumber(convMyDateToInt(src->vDate)));
}
// DATE has no time of day in this dialect, so the cut is to the day, where dateDate cuts to the
// second.
CodResult myDateDate(const VariantEnv*, const Variant* src, Out o)
{
    return putValue<CodDate>(o, cutTo(src->vDate, kUsPerDay));
}
// The source is not looked at: a date without a time of day gives 00:00:00.
CodResult myDateShortTime(const VariantEnv*, const Variant*, Out o)
{
    return putTime(o, 0, 6);
}
CodResult myDateTimestamp(const VariantEnv*, const Variant* src, Out o)
{
    return putStamp(o, src->vDate, 6);
}
CodResult myDateString(const VariantEnv* env, const Variant* src, Out o)
{
    CodUint8 rows[kStampLimit];
    CodUint8 count = 0;
    // The fixed model is split on each call into a local array. If it yields no rows, the member
    // keeps just the model's text for the writer.
    if (codDateTimeConstFmtFetch(&kMyDateFmt, rows, &count, kStampLimit) != 0) {
        return passOn();
    }
    DateTimeElmtMember m = memberOf(env, &kMyDateFmt);
    if (count != 0) {
        m.arrayElmtId = rows;
        m.elmtCount = count;
    }
    CodChar* buf;
    CodUint32 cap;
    if (room(env, o, kStampBlock, &buf, &cap) != 0) {
        return -1;
    }
    CodText t = {buf, 0, 0};
    // A time of day in the source is cut away before writing, as in myDateDate.
    if (codDate2Text(cutTo(src->vDate, kUsPerDay), &m, &t, o.stored() ? cap : kStampLimit) != 0) {
        return passOn();
    }
    return done(o, t.str, t.len);
}
// The session's DATE text as a temporary in-row LOB.
CodResult myDateLob(const VariantEnv* env, const Variant* src, Out o)
{
    // Unlike myDateString, this follows the session's DATE model, with its ready rows when there
    // are some.
    DateTimeElmtMember m = memberOf(env, &env->dateFormat);
    if (env->dateElmtInfo.elmtCount != 0) {
        m.arrayElmtId = const_cast<CodUint8*>(env->dateElmtInfo.arrayElmtId);
        m.elmtCount = env->dateElmtInfo.elmtCount;
    }
    CodChar buf[kStampBlock];
    CodText t = {buf, 0, 0};
    if (codDate2Text(cutTo(src->vDate, kUsPerDay), &m, &t, kStampLimit) != 0) {
        return passOn();
    }
    // Tells the LOB whether its characters are one byte each, by comparing the number of
    // characters with the number of bytes.
    CodUint8 charLen = codTextLength(&t, env->charset) == t.len ? 1 : 0;
    return varconv::inRowLob(env, t.str, t.len, true, charLen, o.v);
}
// The stored form must be refused before myDateLob is called, because that writes through o.v,
// which is null for stored bytes. The BLOB core below follows the same rule.
CodResult myDateClob(const VariantEnv* env, const Variant* src, Out o)
{
    return o.stored() ? notImplemented("converting date bytes to clob") : myDateLob(env, src, o);
}
CodResult myDateBlob(const VariantEnv* env, const Variant* src, Out o)
{
    return o.stored() ? notImplemented("converting date bytes to blob") : myDateLob(env, src, o);
}
CodResult myDateBit(const VariantEnv* env, const Variant* src, Out o)
{
    // Widened as signed first, so a negative number would fill the upper bits with its sign.
    return putBits(env, o, static_cast<CodUint64>(static_cast<CodInt64>(convMyDateToInt(src->vDate))));
}

// hh * 10000 + mi * 100 + ss of the time counted within its day.
CodInt64 timeWithinDay(CodShortTime t)
{
    CodDateStruct ds;
    memset(&ds, 0, sizeof(ds));
    // The time is handed over as if it were a stamp, and the date fields of the result are
    // ignored: 06:07:08 gives 60708.
    codGetDateStruct(t, &ds);
    return ds.hour * 10000 + ds.minute * 100 + ds.second;
}

// Signed targets count the time within its day and check both bounds. Unsigned ones keep hours
// beyond 23, so 25:00:00 gives 250000 for an INTEGER UNSIGNED, and refuse negative times.
template <unsigned D>
CodResult myTimeInt(const VariantEnv*, const Variant* src, Out o)
{
    CodShortTime t = src->vShortTime.stamp;
    if constexpr (D >= DTYPE_TINYINT && D <= DTYPE_BIGINT) {
        return signedOf<D>(o, timeWithinDay(t));
    } else {
        CodInt64 v = convShortTimeInt32(t);
        if (v < 0) {
            return numericOverflow();
        }
        if constexpr (D == DTYPE_UTINYINT || D == DTYPE_USMALLINT) {
            // The bound applies to the digits, not to seconds: 00:02:55 gives 255 and fits a byte,
            // 00:02:56 gives 256 and does not.
            constexpr CodInt64 hi = D == DTYPE_UTINYINT ? 255 : 65535;
            if (v > hi) {
                return o.stored() ? numericOverflow() : tooLarge(D == DTYPE_UTINYINT ? "TINYINT" : "SMALLINT");
            }
        }
        return putInt<D>(o, v);
    }
}
// [-](hours * 10000 + minutes * 100 + seconds + fraction), hours beyond 23 kept.
CodDouble myTimeNumeric(CodShortTime t)
{
    CodUint16 h;
    CodUint32 m;
    CodUint32 s;
    CodUint32 f;
    CodBool negative;
    codGetMyTimeStruct(t, &h, &m, &s, &f, &negative);
    // The parts are magnitudes and the sign is put on at the end: minus 01:02:03.5 gives -(10000 +
    // 200 + 3 + 0.5) = -10203.5. The cast makes the sum a double from its first term.
    CodDouble v = static_cast<CodDouble>(h) * 10000 + m * 100 + s + f * 1e-6;
    return negative ? -v : v;
}
CodResult myTimeFloat(const VariantEnv*, const Variant* src, Out o)
{
    return putValue<CodFloat>(o, static_cast<CodFloat>(myTimeNumeric(src->vShortTime.stamp)));
}
CodResult myTimeDouble(const VariantEnv*, const Variant* src, Out o)
{
    return putValue<CodDouble>(o, myTimeNumeric(src->vShortTime.stamp));
}
CodResult myTimeNumber(const VariantEnv*, const Variant* src, Out o)
{
    CodNumber n;
    if (codNumberFromDouble(&n, myTimeNumeric(src->vShortTime.stamp)) != 0) {
        return passOn();
    }
    return putValue<CodNumber>(o, n);
}
// The day comes from the clock; the time matters only when it lies outside one day and so moves
// the date.
CodResult myTimeDate(const VariantEnv*, const Variant* src, Out o)
{
    return putValue<CodDate>(o, cutTo(todayAt(src->vShortTime.stamp), kUsPerDay));
}

__attribute__((noinline, cold)) CodResult formatOverflow(CodUint32 len, CodUint32 bufSize)
{
    // Reports the usable length, one less than the buffer; the test keeps a size of 0 from
    // wrapping to a huge number.
    COD_RAISE(ERR_CMM_FORMAT_STR_OVERFLOW, "the formatted string length(%u) is longer than the buffer size(%u)", len,
              bufSize > 0 ? bufSize - 1 : 0);
    return -1;
}

// A fixed-form text made in buf: the value's, or the caller's buffer when it fits with a byte spare.
CodResult myTextOut(const VariantEnv* env, Out o, const CodText& t)
{
    if (o.stored()) {
        if (t.len >= o.cap()) {
            return formatOverflow(t.len, o.cap());
        }
        return done(o, t.str, t.len);
    }
    // The text lies in a local buffer of the calling core, which ends with that core, so the value
    // form has to take a copy.
    return varconv::copyText(env, o, t.str, t.len);
}

CodResult myTimeString(const VariantEnv* env, const Variant* src, Out o)
{
    // A copy, because src is const and the stored form has to fill in a precision.
    VarShortTime v = src->vShortTime;
    if (o.stored()) {
        // The rule of precisionOf, repeated here because that function reads the TIMESTAMP member.
        v.precision = v.stamp % kUsPerSecond != 0 ? 6 : 0;
    }
    CodChar buf[kMyTimeText];
    CodText t = {buf, 0, 0};
    if (convMyShortTimeToString(&v, &t) != 0) {
        return -1;
    }
    return myTextOut(env, o, t);
}

// The digits yyyymmddhhmiss of an ordinary date need BIGINT; the narrower targets report them as
// too large.
template <unsigned D>
CodResult myStampInt(const VariantEnv*, const Variant* src, Out o)
{
    return signedOf<D>(o, convMyTimestampToInt64(src->vTimestamp.stamp));
}
CodResult myStampFloat(const VariantEnv*, const Variant* src, Out o)
{
    return putValue<CodFloat>(o, static_cast<CodFloat>(convMyTimestampToDouble(src->vTimestamp.stamp)));
}
CodResult myStampDouble(const VariantEnv*, const Variant* src, Out o)
{
    return putValue<CodDouble>(o, convMyTimestampToDouble(src->vTimestamp.stamp));
}
CodResult myStampNumber(const VariantEnv*, const Variant* src, Out o)
{
    CodNumber n;
    if (convMyTimestampToNumber(src->vTimestamp.stamp, &n) != 0) {
        return -1;
    }
    return putValue<CodNumber>(o, n);
}
CodResult myStampDate(const VariantEnv*, const Variant* src, Out o)
{
    return putValue<CodDate>(o, cutTo(src->vTimestamp.stamp, kUsPerDay));
}
CodResult myStampString(const VariantEnv* env, const Variant* src, Out o)
{
    CodDate s = src->vTimestamp.stamp;
    // The model stops at the seconds; the fraction is added afterwards by precision.
    DateTimeElmtMember m = memberOf(env, &kMyStampFmt);
    CodChar buf[kMyTimeText];
    CodText t = {buf, 0, 0};
    // The limit is 64 in a buffer of 72 bytes, which leaves 8 for the fraction.
    if (codTimestamp2Text(s, &m, &t, kStampLimit) != 0) {
        return passOn();
    }
    // Lies between 0 and 999999 even before 1970, because cutTo rounds down; the cast to unsigned
    // below depends on that.
    CodInt64 fraction = wrappingSub(s, cutTo(s, kUsPerSecond));
    if (adjustMyFractionText(precisionOf(o, src, s), static_cast<CodUint32>(fraction), &t) != 0) {
        return passOn();
    }
    return myTextOut(env, o, t);
}

// ---- the two forms ----

using Core = CodResult (*)(const VariantEnv*, const Variant*, Out);

// The value target is set and the bytes pointer is null; storedForm does the reverse, and the
// cores ask Out which of the two they serve.
template <Core C>
CodResult valueForm(const VariantEnv* env, const Variant* src, Variant* dst)
{
    return C(env, src, Out{dst, nullptr, 0});
}

// S is the type the bytes are read as. The Variant is a local view made for the one core call, and
// a failed attach ends the conversion before the core runs.
template <unsigned S, Core C>
CodResult storedForm(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize)
{
    Variant v;
    if (varconv::attachStored(S, src, &v) != 0) {
        return -1;
    }
    return C(env, &v, Out{nullptr, dst, bufSize});
}

}  // namespace

CodInt32 convMyDateToInt(CodDate date)
{
    CodDateStruct ds;
    memset(&ds, 0, sizeof(ds));
    codGetShortDateStruct(date, &ds);
    // The decimal digits read as the date: 2024 * 10000 + 3 * 100 + 5 = 20240305. The time of day
    // has no part in it.
    return ds.year * 10000 + ds.month * 100 + ds.day;
}

CodInt64 convMyTimestampToInt64(CodDate stamp)
{
    CodDateStruct ds;
    memset(&ds, 0, sizeof(ds));
    codGetDateStruct(stamp, &ds);
    CodInt64 ymd = ds.year * 10000 + ds.month * 100 + ds.day;
    // ymd is 64 bits wide so that the product fits: 20240305 * 1000000 + 60708 = 20240305060708
    // for 06:07:08. The fraction of a second is left out, and callers that want it add it
    // themselves.
    return ymd * 1000000 + ds.hour * 10000 + ds.minute * 100 + ds.second;
}

CodUint64 convMyTimestampToUint64(CodDate stamp)
{
    return static_cast<CodUint64>(convMyTimestampToInt64(stamp));
}

CodDouble convMyTimestampToDouble(CodDate stamp)
{
    // The distance down to the whole second is not negative, so the fraction is added for stamps
    // before 1970 too. Half a second is 500000 * 1e-6 = 0.5.
    CodInt64 fraction = wrappingSub(stamp, cutTo(stamp, kUsPerSecond));
    return static_cast<CodDouble>(convMyTimestampToInt64(stamp)) + static_cast<CodDouble>(fraction) * 1e-6;
}

CodResult convMyTimestampToNumber(CodDate stamp, CodNumber* out)
{
    CodNumber whole = integerNumber(convMyTimestampToInt64(stamp));
    CodNumber fraction = integerNumber(wrappingSub(stamp, cutTo(stamp, kUsPerSecond)));
    // Scales the microsecond count to seconds in decimal, 250000 becoming 0.25, so the sum does
    // not pass through a double.
    fraction.exp = -6;
    if (codNumberAdd(&whole, &fraction, out) != 0) {
        return passOn();
    }
    return 0;
}

// Hours beyond 23 are kept: 25:01:02 gives 250102. Division and remainder both follow the sign, so
// minus 01:02:03 has h = -1 and r = -123, and gives -10000 - 200 - 3 = -10203.
CodInt32 convShortTimeInt32(CodShortTime t)
{
    CodInt16 h = static_cast<CodInt16>(t / (3600 * kUsPerSecond));
    CodInt64 r = t / kUsPerSecond - static_cast<CodInt64>(h) * 3600;
    return static_cast<CodInt32>(h * 10000 + r / 60 * 100 + r % 60);
}

CodResult convShortTimeDouble(CodShortTime t, CodDouble* out)
{
    CodDouble v = convShortTimeInt32(t);
    if (t % kUsPerSecond != 0) {
        // The remainder has the sign of t, as the whole part does, so both move the same way: -1.5
        // seconds gives -1 - 0.5.
        v += static_cast<CodDouble>(t % kUsPerSecond) / 1e6;
    }
    *out = v;
    return 0;
}

// Goes through the double form, so the number carries that form's rounding.
CodResult convShortTimeNumber(CodShortTime t, CodNumber* out)
{
    CodDouble d;
    if (convShortTimeDouble(t, &d) != 0 || codNumberFromDouble(out, d) != 0) {
        return passOn();
    }
    return 0;
}

// text->str must have room for 64 bytes and the fraction added after them. value supplies the
// precision for that fraction.
CodResult convMyShortTimeToString(VarShortTime* value, CodText* text)
{
    CodUint16 h;
    CodUint32 m;
    CodUint32 s;
    CodUint32 f;
    CodBool negative;
    codGetMyTimeStruct(value->stamp, &h, &m, &s, &f, &negative);
    // Hours take at least two digits and may grow past them: 7 hours print as 07:00:00 and 100
    // hours as 100:00:00. The sign is printed apart because the parts are magnitudes.
    int n = snprintf(text->str, 64, h > 99 ? "%s%3u:%02u:%02u" : "%s%02u:%02u:%02u", negative ? "-" : "",
                     static_cast<unsigned>(h), m, s);
    text->len = static_cast<CodUint32>(n);
    if (adjustMyFractionText(value->precision, f, text) != 0) {
        return passOn();
    }
    return 0;
}

// The cell list names its source types by these short words; the macro below joins W_ to the word
// to get the type code for storedForm.
#define W_Date DTYPE_DATE
#define W_ShortTime DTYPE_SHORTTIME
#define W_Timestamp DTYPE_TIMESTAMP
#define W_TimestampTz DTYPE_TIMESTAMP_TZ
#define W_YMInterval DTYPE_YM_INTERVAL
#define W_DSInterval DTYPE_DS_INTERVAL

// One row of the cell list yields the value function, the stored-bytes function and the
// TypeConverter that ties them together, so both forms run the same core. A source word that does
// not match what the core reads would make storedForm attach the bytes as the wrong type.
#define VAR_CONV_DATETIME_DEFINE(var, bytes, cell, s, core, castDef)                          \
    CodResult var(const VariantEnv* env, const Variant* src, Variant* dst)                    \
    {                                                                                         \
        return valueForm<core>(env, src, dst);                                                \
    }                                                                                         \
    CodResult bytes(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize)   \
    {                                                                                         \
        return storedForm<W_##s, core>(env, src, dst, bufSize);                               \
    }                                                                                         \
    const TypeConverter cell = {var, bytes, castDef};
// Stands after the cores, because the wrappers name them as template arguments, and outside the
// unnamed namespace, so that other files can link to the functions.
VAR_CONV_DATETIME_CELLS(VAR_CONV_DATETIME_DEFINE)
#undef VAR_CONV_DATETIME_DEFINE
