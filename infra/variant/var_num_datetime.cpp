/*
 * var_num_datetime.cpp
 *    Numbers to DATE, TIME and TIMESTAMP in the MySQL dialect's reading, and their converters.
 *
 * Each converter is a core that reads the source Variant and gives the 8-byte result; the value
 * form writes it into the target's union member, the stored-bytes form attaches the stored source
 * first. Both forms run the same core except where the stored form has a check of its own (NUMBER
 * to DATE, UBIGINT to TIME) or reads a DOUBLE through a NUMBER (DOUBLE to TIME).
 */
#include "variant/var_num_datetime.h"

#include <cmath>
#include <cstring>

#include "error/oxi_error_base.h"
#include "number/oxi_number.h"
#include "utils/oxi_date_fmt.h"
#include "utils/oxi_date_my.h"
#include "utils/oxi_date_read.h"
#include "variant/var_attach.h"
#include "variant/var_defs.h"

namespace {

// Decimal numbers are split into digit groups (YYYYMMDD, YYYYMMDDhhmmss or hhmmss) and become
// 64-bit microsecond values. Each converter pairs runVar and runBytes: both obtain a Variant
// source, run a core and store its result only on success. The cores bring their source type to an
// integer or a CodNumber, and the conv functions at the end check the groups and build the stamp.
// Years below 100 are moved into a century after the date was accepted. Fractions are added last,
// so rounding can carry into the next second.
constexpr CodInt64 kMaxDateTimeNumber = 99991231235959LL;
// The time 838:59:59 written as hhmmss, the largest magnitude read in that form.
constexpr CodInt64 kMaxTimeNumber = 8385959;
constexpr CodInt64 kUsecPerSecond = 1000000;
constexpr CodInt64 kUsecPerDay = 86400000000LL;
// Microseconds from the proleptic day 0 up to 1970-01-01, so that flooring works on days.
constexpr CodInt64 kDayOrigin = 210866803200000000LL;
constexpr double kTwoTo63 = 9223372036854775808.0;

__attribute__((noinline, cold)) CodResult convError(const char* reason)
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", reason);
    return -1;
}

CodResult datetimeError()
{
    return convError("incorrect datetime value");
}
CodResult dateError()
{
    return convError("incorrect date value");
}
CodResult timeError()
{
    return convError("incorrect time value");
}

/* The thread's error state, put back after a tentative attempt so that only the final error stays. */
struct SavedError {
    // The state is captured at construction, so the object has to be declared before the attempt
    // whose error may be discarded.
    CodError code = codGetErrorCode();
    CodUint32 depth = codGetErrorStackDepth();
    CodTextPos pos = codGetErrorPos();
    void restore() const { codRestoreError(code, depth, pos); }
};

CodNumber numberOf(CodUint64 v)
{
    CodNumber n;
    codNumberFromUint64(&n, v);
    return n;
}

/* The fraction's microseconds, rounded on the seventh digit (x is the fraction times 10^7). */
CodInt64 roundedMicros(double x, bool signedDigit)
{
    // For x = 1234567 the last digit is 7, so y becomes 123456.7 + 1 and truncates to 123457; for
    // 1234564 it stays 123456. 9999999 gives 1000000, a whole second that the caller's addition
    // carries. With signedDigit, -1234567 gives -123457; without it, -123456.
    CodInt64 d = static_cast<CodInt64>(std::trunc(x)) % 10;
    double y = x / 10.0;
    if (d > 4) {
        y += 1.0;
    } else if (signedDigit && d < -4) {
        y -= 1.0;
    }
    return static_cast<CodInt64>(std::trunc(y));
}

/* A double that is no NaN and lies within the signed 64-bit range. */
bool fitsInt64(double v)
{
    // The upper bound is exclusive because 2^63 is the first double that no longer fits, while
    // -2^63 still does. NaN fails both comparisons, so the casts after this test are always
    // defined.
    return v >= -kTwoTo63 && v < kTwoTo63;
}

MyShortTimeElmt envElmt(const VariantEnv* env)
{
    return MyShortTimeElmt{0, env->enableZeroDate, env->enableZeroInDate};
}

/* An integer, boolean or BIT source as a signed 64-bit integer (UBIGINT from 2^63 on negative). */
CodInt64 integerOf(const Variant* src)
{
    // Sources narrower than 64 bits keep their value; BIGINT and UBIGINT share the default case,
    // so callers must test for UBIGINT themselves.
    switch (src->type) {
        case DTYPE_BOOL:
            return src->vBool != 0 ? 1 : 0;
        case DTYPE_TINYINT:
            return src->vInt8;
        case DTYPE_SMALLINT:
            return src->vInt16;
        case DTYPE_INTEGER:
            return src->vInt32;
        case DTYPE_UTINYINT:
            return src->vUint8;
        case DTYPE_USMALLINT:
            return src->vUint16;
        case DTYPE_UINTEGER:
            return src->vUint32;
        case DTYPE_BIT: {
            CodUint64 v = 0;
            // At most the first eight bytes are used, laid into v in the machine's byte order; a
            // shorter value leaves the remaining bytes zero, and an empty one gives 0.
            CodUint32 n = src->vBits.size < 8 ? src->vBits.size : 8;
            if (n > 0) {
                memcpy(&v, src->vBits.data, n);
            }
            return static_cast<CodInt64>(v);
        }
        default:
            return src->vInt64;
    }
}

double doubleOf(const Variant* src)
{
    return src->type == DTYPE_FLOAT ? static_cast<double>(src->vFloat) : src->vDouble;
}

using Core = CodResult (*)(const VariantEnv* env, const Variant* src, CodInt64* out);

CodResult intTimestamp(const VariantEnv* env, const Variant* src, CodInt64* out)
{
    CodInt64 v = integerOf(src);
    // The comparison is unsigned, so a UBIGINT from 2^63 on, negative in v, is refused as too
    // large.
    if (src->type == DTYPE_UBIGINT && static_cast<CodUint64>(v) > static_cast<CodUint64>(kMaxDateTimeNumber)) {
        return datetimeError();
    }
    MyShortTimeElmt e = envElmt(env);
    if (convMyInt64ToTimestamp(v, out, &e) != 0) {
        return -1;
    }
    // The century is added only after the date was accepted, because the digit groups are checked
    // with the year as written.
    adjustMyTimestampYear(out);
    return 0;
}

CodResult binFloatTimestamp(const VariantEnv* env, const Variant* src, CodInt64* out)
{
    double v = doubleOf(src);
    if (!fitsInt64(v)) {
        return datetimeError();
    }
    CodInt64 i = static_cast<CodInt64>(std::trunc(v));
    MyShortTimeElmt e = envElmt(env);
    if (convMyInt64ToTimestamp(i, out, &e) != 0) {
        return -1;
    }
    adjustMyTimestampYear(out);
    // Up to eight digits the number is a date alone and its fraction is dropped: 20240131.5 is
    // midnight. 20240131120000.5 has a time part, and its 0.5 becomes x = 5000000 and adds 500000
    // microseconds.
    if (i > 99999999) {
        *out += roundedMicros((v - static_cast<double>(i)) * 1000000.0 * 10.0, false);
    }
    return 0;
}

CodResult numberTimestamp(const VariantEnv* env, const Variant* src, CodInt64* out)
{
    MyShortTimeElmt e = envElmt(env);
    if (convMyNumberTimestamp(&src->vNumber, out, &e) != 0) {
        guardErrorCode();
        return -1;
    }
    adjustMyTimestampYear(out);
    return 0;
}

CodResult intDate(const VariantEnv* env, const Variant* src, CodInt64* out)
{
    CodInt64 v = integerOf(src);
    // Negative here means 2^63 or more. Smaller values that are too large for a date are refused
    // in convMyInt64ToDate.
    if (src->type == DTYPE_UBIGINT && v < 0) {
        return datetimeError();
    }
    return convMyInt64ToDate(env, v, out);
}

CodResult binFloatDate(const VariantEnv* env, const Variant* src, CodInt64* out)
{
    double v = doubleOf(src);
    // Only whole numbers are dates: for 20240131.5 the floor gives 20240132, which differs from v.
    // NaN fails the first test and infinity the second.
    if (v != std::floor(v + 0.5) || !fitsInt64(v)) {
        return dateError();
    }
    return convMyInt64ToDate(env, static_cast<CodInt64>(std::trunc(v)), out);
}

CodResult numberDate(const VariantEnv* env, const Variant* src, CodInt64* out)
{
    CodInt64 v;
    // A NUMBER with a fraction is cut to its integer part, where the binary floating types refuse
    // it.
    if (codNumberToInt64Truncate(&src->vNumber, &v) != 0) {
        guardErrorCode();
        return -1;
    }
    return convMyInt64ToDate(env, v, out);
}

/* A stored number is a date only below 99991231: longer numbers, and that one, are refused. */
CodResult storedNumberDate(const VariantEnv* env, const Variant* src, CodInt64* out)
{
    CodNumber limit = numberOf(99991231);
    // Negative numbers such as -5 pass this test and are refused by the lower bound in
    // convMyInt64ToDate.
    if (codNumberCompare(&src->vNumber, &limit) >= 0) {
        return dateError();
    }
    return numberDate(env, src, out);
}

CodResult intShortTime(const VariantEnv* env, const Variant* src, CodInt64* out)
{
    (void)env;
    return convInt64ToShortTime(integerOf(src), out);
}

/* A stored UBIGINT is read as hhmmss only: the date-and-time reading never applies to it. */
CodResult storedUint64ShortTime(const VariantEnv* env, const Variant* src, CodInt64* out)
{
    // 20240131120000 is refused here, while the value form passes it on to the date-and-time
    // reading. The unsigned comparison covers values from 2^63 on too.
    if (static_cast<CodUint64>(src->vInt64) > static_cast<CodUint64>(kMaxTimeNumber)) {
        return timeError();
    }
    return intShortTime(env, src, out);
}

CodResult binFloatShortTime(const VariantEnv* env, const Variant* src, CodInt64* out)
{
    (void)env;
    CodNumber n;
    // Going through a NUMBER lets convNumberToShortTime split off and round the fraction in
    // decimal digits.
    CodResult rc = src->type == DTYPE_FLOAT ? codNumberFromFloat(&n, src->vFloat) : codNumberFromDouble(&n, src->vDouble);
    if (rc != 0) {
        guardErrorCode();
        return -1;
    }
    return convNumberToShortTime(&n, out);
}

CodResult doubleShortTime(const VariantEnv* env, const Variant* src, CodInt64* out)
{
    (void)env;
    double v = src->vDouble;
    if (!fitsInt64(v)) {
        return timeError();
    }
    // Whole part and fraction both carry the sign of v, so a negative time grows away from zero:
    // -1.5 gives -1000000, then -500000 more, which is -1.5 seconds.
    CodInt64 i = static_cast<CodInt64>(std::trunc(v));
    if (convInt64ToShortTime(i, out) != 0) {
        return -1;
    }
    *out += roundedMicros((v - static_cast<double>(i)) * 1000000.0 * 10.0, true);
    return *out > VAR_MY_TIME_MAX ? timeError() : 0;
}

CodResult numberShortTime(const VariantEnv* env, const Variant* src, CodInt64* out)
{
    (void)env;
    return convNumberToShortTime(&src->vNumber, out);
}

template <Core C>
CodResult runVar(const VariantEnv* env, const Variant* src, Variant* dst)
{
    // The core writes into a local, so dst stays unchanged when the conversion fails.
    CodInt64 v;
    if (C(env, src, &v) != 0) {
        guardErrorCode();
        return -1;
    }
    // The caller must have set dst->type, since it selects the member to write. A TIMESTAMP also
    // gets precision 6, as the result is in microseconds; DATE and SHORTTIME need only the 64-bit
    // value.
    if (dst->type == DTYPE_TIMESTAMP) {
        dst->vTimestamp.stamp = v;
        dst->vTimestamp.precision = 6;
    } else {
        dst->vInt64 = v;
    }
    return 0;
}

template <unsigned SrcType, Core C>
CodResult runBytes(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize)
{
    (void)bufSize;
    Variant v{};
    v.type = static_cast<CodUint8>(SrcType);
    // The attach procedure is looked up by source type and called without a null test, so a
    // converter may be defined only for types that have one. The type is set beforehand, because
    // the cores select the union member by it.
    VarAttach attach = reinterpret_cast<VarAttach>(gAttachArray.procs[SrcType]);
    if (attach(src, &v) != 0) {
        guardErrorCode();
        return -1;
    }
    // A stored zero that carries a sign is made plain zero, so that the cores do not meet a
    // negative zero.
    if (SrcType == DTYPE_NUMBER && v.vNumber.value.item64[0] == 0 && v.vNumber.value.item64[1] == 0) {
        v.vNumber.sign = 0;
    }
    CodInt64 out;
    if (C(env, &v, &out) != 0) {
        guardErrorCode();
        return -1;
    }
    // dst->data needs room for eight bytes; memcpy asks for no alignment.
    memcpy(dst->data, &out, sizeof(out));
    dst->size = sizeof(out);
    return 0;
}

}  // namespace

CodResult convMyInt64ToTimestamp(CodInt64 i64, CodInt64* timestamp, CodPointer elmt)
{
    // 101 is the smallest number with a month and a day of at least 1: year 0, month 1, day 1.
    if (i64 < 101 || i64 > kMaxDateTimeNumber) {
        return datetimeError();
    }
    CodDateStruct ds;
    memset(&ds, 0, sizeof(ds));
    CodInt64 v = i64;
    // Up to eight digits are YYYYMMDD with the time left at zero: 20240131 gives 2024, 1, 31.
    // Longer numbers are YYYYMMDDhhmmss: 20240131123045 gives the same date and 12, 30, 45.
    if (v <= 99999999) {
        ds.year = static_cast<CodUint16>(v / 10000);
        ds.month = static_cast<CodUint8>(v / 100 % 100);
        ds.day = static_cast<CodUint8>(v % 100);
    } else {
        ds.year = static_cast<CodUint16>(v / 10000000000LL);
        ds.month = static_cast<CodUint8>(v / 100000000 % 100);
        ds.day = static_cast<CodUint8>(v / 1000000 % 100);
        ds.hour = static_cast<CodUint16>(v / 10000 % 100);
        ds.minute = static_cast<CodUint8>(v / 100 % 100);
        ds.second = static_cast<CodUint8>(v % 100);
    }
    // Each group is at most 99 and the year at most 9999, so the narrowing casts lose nothing and
    // the check sees the digits as written. elmt must point to a MyShortTimeElmt.
    if (!checkMyDate(&ds, static_cast<const MyShortTimeElmt*>(elmt))) {
        return datetimeError();
    }
    codGetDate(timestamp, &ds);
    return 0;
}

void adjustMyTimestampYear(CodDate* stamp)
{
    CodDateStruct ds;
    memset(&ds, 0, sizeof(ds));
    codGetDateStruct(*stamp, &ds);
    // Years 0 to 69 become 2000 to 2069 and 70 to 99 become 1970 to 1999: 691231 ends as
    // 2069-12-31, 700101 as 1970-01-01. Years from 100 on are left alone.
    if (ds.year <= 69) {
        ds.year = static_cast<CodUint16>(ds.year + 2000);
    } else if (ds.year <= 99) {
        ds.year = static_cast<CodUint16>(ds.year + 1900);
    } else {
        return;
    }
    codGetDate(stamp, &ds);
}

CodResult myCalcDateTruncate(CodInt64 a, CodInt64 b, CodUint16* out)
{
    CodNumber q;
    CodNumber na;
    codNumberFromInt64(&na, a);
    CodNumber nb;
    codNumberFromInt64(&nb, b);
    CodInt64 v;
    // The quotient is cut toward zero: 131 by 100 is 1.31 and gives 1. It has to fit 16 bits,
    // which the only caller ensures by passing at most 9999 by 100.
    if (codNumberDiv(&na, &nb, &q) != 0 || codNumberToInt64Truncate(&q, &v) != 0) {
        guardErrorCode();
        return -1;
    }
    *out = static_cast<CodUint16>(v);
    return 0;
}

CodResult checkMydateValid(CodBool enableZeroDate, CodBool enableZeroInDate, CodDate* out, CodDateStruct* ds)
{
    // This is only a range test: 30 February passes it and goes on to the checks below.
    if (ds->year > 9999 || ds->month > 12 || ds->day > 31) {
        return dateError();
    }
    CodDateFormatMatched matched;
    memset(&matched, 0, sizeof(matched));
    // All three parts are marked as given, because the digits always supply year, month and day.
    matched.yYearMatched = COD_TRUE;
    matched.monthMatched = COD_TRUE;
    matched.dayMatched = COD_TRUE;
    if (checkZeroDate(ds, &matched, enableZeroDate, enableZeroInDate) != 0) {
        guardErrorCode();
        return -1;
    }
    // The time fields are cleared before the stamp is built, so the date is midnight.
    ds->hour = 0;
    ds->minute = 0;
    ds->second = 0;
    ds->fraction = 0;
    CodDate built;
    codGetDate(&built, ds);
    CodTransDateStruct trans;
    memset(&trans, 0, sizeof(trans));
    trans.year = static_cast<CodInt16>(ds->year);
    trans.month = ds->month;
    trans.day = ds->day;
    trans.yearLen = 4;
    if (codDayFmtVerify(ds, &trans, &built, matched) != 0) {
        guardErrorCode();
        return -1;
    }
    *out = built;
    return 0;
}

CodResult convMyInt64ToDate(const VariantEnv* env, CodInt64 num, CodDate* date)
{
    CodDateStruct ds;
    memset(&ds, 0, sizeof(ds));
    // Zero is the all-zero date and skips the century step below; the two zero-date switches
    // decide whether it is accepted.
    if (num == 0) {
        return checkMydateValid(env->enableZeroDate, env->enableZeroInDate, date, &ds);
    }
    if (num < 101) {
        return dateError();
    }
    // The attempt below raises an error when it fails, yet the second reading may still succeed,
    // so the earlier error state is kept to be put back.
    SavedError saved;
    MyShortTimeElmt e = envElmt(env);
    CodInt64 stamp;
    if (convMyInt64ToTimestamp(num, &stamp, &e) == 0) {
        // Division cuts toward zero, which would move times before 1970 to the following midnight.
        // Shifted by the origin the sum is positive: a stamp of -1 gives -86400000000, the
        // midnight before, instead of 0.
        CodInt64 days = (stamp + kDayOrigin) / kUsecPerDay;
        *date = days * kUsecPerDay - kDayOrigin;
        adjustMyTimestampYear(date);
        return 0;
    }
    saved.restore();
    ds.day = static_cast<CodUint8>(num % 100);
    // Only the two month digits are divided, so the month is (num / 100) mod 100 whatever the year.
    CodUint16 month;
    if (myCalcDateTruncate(num % 10000, 100, &month) != 0) {
        return -1;
    }
    ds.month = static_cast<CodUint8>(month);
    ds.year = static_cast<CodUint16>(num / 10000);
    // On this path year 0 becomes 2000 and years 1 to 99 get 2000 added, without the split at 70
    // made by adjustMyTimestampYear. It must happen before the check, which builds the final stamp
    // from ds.
    if (ds.year == 0) {
        ds.year = 2000;
    } else if (ds.year < 100) {
        ds.year = static_cast<CodUint16>(ds.year + 2000);
    }
    return checkMydateValid(env->enableZeroDate, env->enableZeroInDate, date, &ds);
}

CodResult convInt64ToShortTime(CodInt64 value, CodShortTime* time)
{
    if (value >= -kMaxTimeNumber && value <= kMaxTimeNumber) {
        // Quotients and remainders take the sign of value, so the parts add up without special
        // handling: -123045 gives -12, -30 and -45, together -45045 seconds.
        CodInt64 hours = value / 10000;
        CodInt64 minutes = value % 10000 / 100;
        CodInt64 seconds = value % 100;
        // A number such as 6000 has 60 minutes and falls through; being below 101000000 it then
        // ends in the time error.
        if (minutes >= -59 && minutes <= 59 && seconds >= -59 && seconds <= 59) {
            *time = hours * 3600 * kUsecPerSecond + minutes * 60 * kUsecPerSecond + seconds * kUsecPerSecond;
            return 0;
        }
    }
    // Negating in unsigned arithmetic also gives the right magnitude for the smallest 64-bit
    // integer, whose signed negation would overflow.
    CodUint64 a = value < 0 ? 0 - static_cast<CodUint64>(value) : static_cast<CodUint64>(value);
    // 101000000 is year 0, January 1, 00:00:00, the smallest date and time with nonzero month and
    // day.
    if (a >= 101000000 && a <= static_cast<CodUint64>(kMaxDateTimeNumber)) {
        SavedError saved;
        // Both zero-date switches are off here whatever the environment says, since the function
        // is not given one.
        MyShortTimeElmt none{0, COD_FALSE, COD_FALSE};
        CodInt64 stamp;
        if (convMyInt64ToTimestamp(static_cast<CodInt64>(a), &stamp, &none) == 0) {
            CodDateStruct ds;
            memset(&ds, 0, sizeof(ds));
            codGetDateStruct(stamp, &ds);
            // Only the time of day is wanted, so the two-digit year needs no century.
            return codGetTime(time, &ds);
        }
        saved.restore();
    }
    return timeError();
}

CodResult convNumberToShortTime(const CodNumber* num, CodShortTime* time)
{
    CodNumber magnitude = *num;
    bool zero = magnitude.value.item64[0] == 0 && magnitude.value.item64[1] == 0;
    // The work is done on the magnitude and the sign is put back at the end, so -1.5 and 1.5 round
    // alike. A zero with its sign set counts as not negative.
    bool negative = magnitude.sign != 0 && !zero;
    magnitude.sign = 0;
    CodNumber floored = magnitude;
    CodInt64 i;
    if (codNumberToInt64FloorOrCeil(&floored, &i, COD_FALSE) != 0) {
        guardErrorCode();
        return -1;
    }
    CodShortTime out;
    if (convInt64ToShortTime(i, &out) != 0) {
        return -1;
    }
    // i comes from a magnitude and is never negative, so the unsigned cast keeps its value.
    CodNumber whole = numberOf(static_cast<CodUint64>(i));
    CodNumber fraction;
    double f;
    if (codNumberSub(&magnitude, &whole, &fraction) != 0 || codNumberToDouble(&fraction, &f) != 0) {
        guardErrorCode();
        return -1;
    }
    // A coefficient beyond the type's digits leaves no fraction at all. A fraction of nines past
    // the double's precision reads as 1.0 and rounds up to the next whole second.
    if (!(f >= 0.0 && f <= 1.0)) {
        return timeError();
    }
    // For 5.99999996 the seconds give 5000000, the scaled fraction 9999999.6 has the last digit 9
    // and rounds to 1000000, and the result is 6 seconds.
    out += roundedMicros(f * 1000000.0 * 10.0, true);
    // The limit is tested after rounding and before the sign returns, so one comparison serves
    // both directions.
    if (out > VAR_MY_TIME_MAX) {
        return timeError();
    }
    *time = negative ? -out : out;
    return 0;
}

CodResult convMyNumberTimestamp(const CodNumber* num, CodInt64* timestamp, CodPointer elmt)
{
    CodNumber floored = *num;
    CodInt64 i;
    if (codNumberToInt64FloorOrCeil(&floored, &i, COD_FALSE) != 0) {
        guardErrorCode();
        return -1;
    }
    // The whole seconds go into *timestamp at once; if the fraction fails later they remain there,
    // so callers must go by the return code.
    if (convMyInt64ToTimestamp(i, timestamp, elmt) != 0) {
        return -1;
    }
    // A number of at most eight digits has no time part, so its fraction is ignored: 20240131.75
    // is midnight.
    if (i <= 99999999) {
        return 0;
    }
    // i is at least 101 after the call above, so the unsigned cast is exact.
    CodNumber whole = numberOf(static_cast<CodUint64>(i));
    CodNumber fraction;
    double f;
    if (codNumberSub(num, &whole, &fraction) != 0 || codNumberToDouble(&fraction, &f) != 0) {
        guardErrorCode();
        return -1;
    }
    if (!(f >= 0.0 && f <= 1.0)) {
        return datetimeError();
    }
    // A fraction rounded up to the next second can carry the last second of 9999 into year 10000,
    // which no date-time value may hold.
    const CodInt64 stamp = *timestamp + roundedMicros(f * 10000000.0, false);
    if (stamp > COD_DATE_MAX_VALUE) {
        return datetimeError();
    }
    *timestamp = stamp;
    return 0;
}

// One expansion gives the value function, the stored-bytes function and the TypeConverter holding
// both. The two core arguments are separate so that the stored form can add its own check.
#define VAR_NUM_DATETIME_DEFINE(var, bytes, cell, srcType, dstType, varCore, bytesCore, castDef)       \
    CodResult var(const VariantEnv* env, const Variant* src, Variant* dst)                           \
    {                                                                                                \
        return runVar<varCore>(env, src, dst);                                                       \
    }                                                                                                \
    CodResult bytes(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize)          \
    {                                                                                                \
        return runBytes<(srcType) == DTYPE_NUMBER ? DTYPE_NUMBER : (srcType), bytesCore>(env, src, dst, bufSize); \
    }                                                                                                \
    const TypeConverter cell = {var, bytes, castDef};
// The list macro supplies the rows; a core named in a row must have the Core signature, because it
// is passed as a template argument.
VAR_NUM_DATETIME_CONVERTERS(VAR_NUM_DATETIME_DEFINE)
#undef VAR_NUM_DATETIME_DEFINE
