/*
 * oxi_interval.cpp
 *    The two interval types: parsing by a column's shape, the text forms, precision checks,
 *    arithmetic, values from a number of units, split and assembly.
 *
 * Everything but the national-text paths is allocation-free integer arithmetic. A sum is checked
 * with the overflow builtins, which decide exactly what a decimal sum fitted to a BIGINT would.
 */
#include "utils/oxi_interval.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "error/oxi_error_base.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "utils/oxi_date_fmt_internal.h"

namespace {

// The limit given to the UTF-16 conversion in parseText, so it must not exceed what
// codDateAllocWorkBuffer provides.
constexpr CodUint32 kWorkSize = COD_DATE_NTEXT_WORK_SIZE;
// Microseconds are the unit of every day-time value here; a day of them is already too large for
// 32 bits.
constexpr CodInt64 kUsPerDay = 86400000000LL;
constexpr CodInt64 kUsPerHour = 3600000000LL;
constexpr CodInt64 kUsPerMinute = 60000000LL;
constexpr CodInt64 kUsPerSecond = 1000000LL;

// Makes a text over a string literal, its length without the closing null. The const is cast away
// only to fit the member's type: the characters must not be written.
template <size_t N>
constexpr CodText txt(const char (&s)[N])
{
    return CodText{const_cast<CodChar*>(s), static_cast<CodUint32>(N - 1), 0};
}

// Returns -1, so that this and the three helpers below can be used directly in a return statement.
CodResult fail(const CodChar* reason)
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", reason);
    return -1;
}

CodResult invalid()
{
    return fail("the interval is invalid");
}

CodResult outOfRange()
{
    return fail("the interval is out of range");
}

CodResult leadingTooSmall()
{
    return fail("the leading precision is too small");
}

// Moves the view, not the characters. n must not exceed len, or the unsigned length wraps round.
inline void advance(CodText* t, CodUint32 n)
{
    t->str += n;
    t->len -= n;
}

inline void skipSpaces(CodText* t)
{
    while (t->len > 0 && t->str[0] == ' ') {
        advance(t, 1);
    }
}

// One comparison covers both ends: a character below '0' wraps to a large unsigned value, as '/'
// becomes 255.
inline bool isDigit(CodChar c)
{
    return static_cast<CodUint8>(c - '0') <= 9;
}

// Negates in unsigned arithmetic, so the smallest CodInt64 gives 2^63, where -v would overflow.
inline CodUint64 magnitude(CodInt64 v)
{
    return v < 0 ? 0 - static_cast<CodUint64>(v) : static_cast<CodUint64>(v);
}

// Zero has no digits here: 0 gives 0, 7 gives 1 and 120 gives 3. Callers that add this to a
// running precision rely on that.
CodUint8 digitCount(CodUint32 v)
{
    CodUint8 n = 0;
    while (v != 0) {
        v /= 10;
        n++;
    }
    return n;
}

/*
 * One field: the run of digits at the head of text (9 at most), which text then passes. count is
 * the number of digits after the leading zeros.
 */
CodResult getIntervalElmtValue(CodText* text, CodUint32* count, CodUint32* value)
{
    if (text->len == 0) {
        return invalid();
    }
    CodUint32 n = 0;
    while (n < text->len && isDigit(text->str[n])) {
        n++;
    }
    // Nine digits are at most 999999999, which fits CodUint32, so the loop below needs no overflow
    // check. Leading zeros count towards this limit though not towards count.
    if (n > 9) {
        return leadingTooSmall();
    }
    if (n == 0) {
        return invalid();
    }
    CodUint32 v = 0;
    CodUint32 zeros = 0;
    bool leading = true;
    // For "007" the loop finds two leading zeros and the value 7, so count is 1; for "000" count
    // is 0, which passes even a leading precision of 0.
    for (CodUint32 i = 0; i < n; i++) {
        CodUint32 d = static_cast<CodUint32>(text->str[i] - '0');
        if (leading && d == 0) {
            zeros++;
        } else {
            leading = false;
        }
        v = v * 10 + d;
    }
    advance(text, n);
    *count = n - zeros;
    *value = v;
    return 0;
}

// Checks the shape before anything is read. The parsers rely on start not being after end, and 9
// is also the longest run of digits that getIntervalElmtValue takes.
CodResult text2IntervalPreCheck(CodUint32 length, const CodIntervalAssist* assist)
{
    if (length == 0) {
        return invalid();
    }
    if (assist->startElmt > assist->endElmt) {
        return fail("the interval format is invalid");
    }
    if (assist->precision > 9) {
        return fail("the percision is out of range");
    }
    return 0;
}

// Trimmed of spaces and pre-checked; the sign, when there is one, is consumed.
CodResult startParse(CodText* t, const CodIntervalAssist* assist, bool* negative)
{
    skipSpaces(t);
    while (t->len > 0 && t->str[t->len - 1] == ' ') {
        t->len--;
    }
    // Checked after trimming, so a text of blanks counts as empty, and the look at the first
    // character below has one to read.
    if (text2IntervalPreCheck(t->len, assist) != 0) {
        return -1;
    }
    *negative = false;
    if (t->str[0] == '+' || t->str[0] == '-') {
        *negative = t->str[0] == '-';
        // A sign alone leaves an empty text, which the first field read then refuses.
        advance(t, 1);
    }
    return 0;
}

// Adds up months without the sign and applies it at the end, writing *interval only on success.
// For YEAR TO MONTH, "-3-05" takes the first '-' as the sign and the second as the separator: 3 *
// 12 + 5 = 41, stored as -41. The text is passed by value, so the caller's view does not move.
CodResult parseYM(CodText t, const CodIntervalAssist* assist, CodYMInterval* interval)
{
    bool negative;
    if (startParse(&t, assist, &negative) != 0) {
        return -1;
    }
    CodInt64 months = 0;
    CodUint32 count;
    CodUint32 value;
    if (assist->startElmt == YMI_YEAR) {
        skipSpaces(&t);
        if (getIntervalElmtValue(&t, &count, &value) != 0) {
            return -1;
        }
        // The leading precision counts significant digits: with precision 2, "0099" passes and
        // "100" does not.
        if (count > assist->precision) {
            return leadingTooSmall();
        }
        if (value > COD_YM_INTERVAL_MAX_YEARS) {
            return fail("the year is out of range");
        }
        // The separator is needed only when a month follows. In a shape of years alone it stays in
        // the text and fails the check for leftovers.
        if (assist->endElmt == YMI_MONTH) {
            skipSpaces(&t);
            if (t.len == 0 || t.str[0] != '-') {
                return invalid();
            }
            advance(&t, 1);
        }
        months += static_cast<CodInt64>(value) * 12;
    }
    if (assist->endElmt == YMI_MONTH) {
        skipSpaces(&t);
        if (getIntervalElmtValue(&t, &count, &value) != 0) {
            return -1;
        }
        // After a year the month is a remainder, 0 to 11. In a shape of months alone it is the
        // whole interval, so "14" is accepted as 14 months.
        if (assist->startElmt == YMI_YEAR && value > 11) {
            return fail("not a valid month");
        }
        months += value;
    }
    // What no field has taken makes the text invalid, so "3-05x" is refused rather than cut short.
    if (t.len != 0) {
        return invalid();
    }
    if (months > COD_YM_INTERVAL_MAX) {
        return outOfRange();
    }
    *interval = static_cast<CodYMInterval>(negative ? -months : months);
    return 0;
}

// The digits after the point as microseconds, rounded to the shape's fraction precision.
CodResult parseFraction(CodText* t, CodUint32 fractionPrecision, CodInt64* micro)
{
    skipSpaces(t);
    if (t->len == 0 || t->str[0] != '.') {
        return invalid();
    }
    advance(t, 1);
    skipSpaces(t);
    if (t->len == 0) {
        return invalid();
    }
    for (CodUint32 i = 0; i < t->len; i++) {
        if (!isDigit(t->str[i])) {
            return fail("not a valid fraction");
        }
    }
    const CodUint32 k = t->len;
    // Nine digits keep the number within CodUint32 and the index k - 6 at 3 or below.
    if (k > 9) {
        return leadingTooSmall();
    }
    CodUint32 digits = 0;
    for (CodUint32 i = 0; i < k; i++) {
        digits = digits * 10 + static_cast<CodUint32>(t->str[i] - '0');
    }
    advance(t, k);
    CodInt64 us;
    // Up to six digits are scaled up: "25" is 25 * 10000 = 250000 microseconds. More are scaled
    // down and rounded: "1234567" is 123456.7, which gives 123457.
    if (k <= 6) {
        us = static_cast<CodInt64>(digits) * gPrecisionLimit[6 - k];
    } else {
        us = static_cast<CodInt64>(llround(static_cast<double>(digits) / gPrecisionLimit[k - 6]));
    }
    // A second rounding, to the digits the shape keeps. With a fraction precision of 2 the unit is
    // 10000: 123457 leaves 3457, below the half of 5000, and becomes 120000, while 125000 becomes
    // 130000. From 6 on, whole microseconds are kept as they are.
    if (fractionPrecision < 6) {
        const CodUint32 unit = gRoundMap[fractionPrecision][0];
        const CodInt64 r = us % unit;
        us -= r;
        if (r >= gRoundMap[fractionPrecision][1]) {
            us += unit;
        }
    }
    *micro = us;
    return 0;
}

// Reads the fields from start to end of the shape and adds each as microseconds, with the sign
// applied last. For DAY TO SECOND, "2 03:04:05.5" is 2 days (172800000000), 11045 seconds
// (11045000000) and 500000, together 183845500000. *interval is written only on success.
CodResult parseDS(CodText t, const CodIntervalAssist* assist, CodDSInterval* interval)
{
    bool negative;
    if (startParse(&t, assist, &negative) != 0) {
        return -1;
    }
    const CodUint32 start = assist->startElmt;
    const CodUint32 end = assist->endElmt;
    // Whether the shape contains a field; this needs the field ids to rise from day to second.
    auto has = [start, end](CodUint32 f) { return start <= f && f <= end; };
    CodInt64 us = 0;
    CodUint32 count;
    CodUint32 value;
    if (has(DSI_DAY)) {
        skipSpaces(&t);
        if (getIntervalElmtValue(&t, &count, &value) != 0) {
            return -1;
        }
        if (count > assist->precision) {
            return leadingTooSmall();
        }
        if (value > COD_DS_INTERVAL_MAX_DAYS) {
            return fail("the day is out of range");
        }
        // The day must be followed directly by a blank; further blanks are skipped when the hour
        // is read.
        if (end > DSI_DAY) {
            if (t.len == 0 || t.str[0] != ' ') {
                return invalid();
            }
            advance(&t, 1);
        }
        us += static_cast<CodInt64>(value) * kUsPerDay;
    }
    struct Field {
        CodUint32 id;
        CodUint32 max;
        CodInt64 unit;
        const CodChar* err;
    };
    // In reading order, largest unit first. The separator test below looks for f.id + 1, so the
    // ids must also be consecutive.
    static constexpr Field kFields[] = {
        {DSI_HOUR, 23, kUsPerHour, "not a valid hour"},
        {DSI_MINUTE, 59, kUsPerMinute, "not a valid minute"},
        {DSI_SECOND, 59, kUsPerSecond, "not a valid second"},
    };
    for (const Field& f : kFields) {
        if (!has(f.id)) {
            continue;
        }
        skipSpaces(&t);
        if (getIntervalElmtValue(&t, &count, &value) != 0) {
            return -1;
        }
        // The first field of a shape is not held to the clock's maximum, because nothing larger
        // stands before it: in HOUR TO SECOND, "30:15:20" is 30 hours. The same 30 after a day is
        // not a valid hour.
        if (f.id != start && value > f.max) {
            return fail(f.err);
        }
        us += static_cast<CodInt64>(value) * f.unit;
        // A colon is required only before a field the shape still has; in DAY TO HOUR a text may
        // end after the hour.
        if (f.id != DSI_SECOND && has(f.id + 1)) {
            skipSpaces(&t);
            if (t.len == 0 || t.str[0] != ':') {
                return invalid();
            }
            advance(&t, 1);
        }
    }
    // The fraction is optional, but once the seconds are read, anything left must be one.
    if (has(DSI_SECOND) && t.len != 0) {
        CodInt64 micro;
        if (parseFraction(&t, assist->fraction, &micro) != 0) {
            return -1;
        }
        us += micro;
    }
    // Catches leftovers in shapes that end before the seconds, such as ":30" after the last field
    // of DAY TO HOUR.
    if (t.len != 0) {
        return invalid();
    }
    // The sum can be built first and tested afterwards in the shapes that start below the day:
    // even 999999999 hours are about 3.6 * 10^18 microseconds, which fits CodInt64.
    if (us > COD_DS_INTERVAL_MAX) {
        return outOfRange();
    }
    *interval = negative ? -us : us;
    return 0;
}

/*
 * Runs parse on the text, converted into a work buffer first only when it is UTF16: other
 * texts are read in place, so the common case takes no allocation.
 */
template <typename Parse>
CodResult parseText(const CodText* text, CodUint16 srcCharset, Parse parse)
{
    if (srcCharset != UTF16) {
        return parse(*text);
    }
    CodChar* work = codDateAllocWorkBuffer();
    if (work == nullptr) {
        return -1;
    }
    CodText narrow = {work, 0, 0};
    CodResult r = codNText2Text(text, UTF16, &narrow, UTF8, kWorkSize);
    if (r != 0) {
        guardErrorCode();
    } else {
        r = parse(narrow);
    }
    // Reached after a failed conversion as well as after parsing. The parsers store only numbers,
    // so nothing refers to the buffer once it is freed.
    free(work);
    return r;
}

// Every field of an interval in range fits 32 bits: days stay below 2^27, years below 2^28.
CodResult concatNumber(CodText* text, CodUint32 maxLen, CodUint64 value, const CodChar* fmt)
{
    if (codTextConcatUint32(text, maxLen, static_cast<CodUint32>(value), fmt) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// The text emptied and the sign written; 215 when not even the sign fits.
CodResult startText(CodInt64 value, CodText* text, CodUint32 maxLen)
{
    text->len = 0;
    return codTextConcatChar(text, maxLen, value < 0 ? '-' : '+');
}

// Writes sign, years and months with at least two digits each: -41 becomes "-03-05", and 1200
// becomes "+100-00". The chain stops at the first piece that does not fit, which leaves the pieces
// before it in text.
CodResult doYmInterval2Text(CodYMInterval months, CodText* text, CodUint32 maxLen)
{
    const CodUint64 a = magnitude(months);
    if (startText(months, text, maxLen) != 0 ||
        concatNumber(text, maxLen, a / 12, "%02u") != 0 || codTextConcatChar(text, maxLen, '-') != 0 ||
        concatNumber(text, maxLen, a % 12, "%02u") != 0) {
        return -1;
    }
    return 0;
}

// Works on the magnitude, so the sign appears once at the front. 183845500000 has 183845 whole
// seconds and becomes "+02 03:04:05.500000"; the fraction always has six digits.
CodResult doDSInterval2Text(CodDSInterval us, CodText* text, CodUint32 maxLen)
{
    const CodUint64 a = magnitude(us);
    const CodUint64 secs = a / kUsPerSecond;
    if (startText(us, text, maxLen) != 0 ||
        concatNumber(text, maxLen, a / kUsPerDay, "%02u") != 0 || codTextConcatChar(text, maxLen, ' ') != 0 ||
        concatNumber(text, maxLen, secs / 3600 % 24, "%02u") != 0 || codTextConcatChar(text, maxLen, ':') != 0 ||
        concatNumber(text, maxLen, secs / 60 % 60, "%02u") != 0 || codTextConcatChar(text, maxLen, ':') != 0 ||
        concatNumber(text, maxLen, secs % 60, "%02u") != 0 || codTextConcatChar(text, maxLen, '.') != 0 ||
        concatNumber(text, maxLen, a % kUsPerSecond, "%06u") != 0) {
        return -1;
    }
    return 0;
}

// The interval as a decimal number: coefficient the magnitude, exponent 0.
CodNumber toNumber(CodInt64 v)
{
    CodNumber n;
    // Only the lowest coefficient word and the sign are set below; the exponent and the other
    // words must come from this clearing.
    memset(&n, 0, sizeof(n));
    n.value.item64[0] = magnitude(v);
    n.sign = v < 0 ? 1 : 0;
    return n;
}

// A failed inner step of the arithmetic is replaced by the interval's own error.
CodResult replaceByOutOfRange()
{
    codCleanCurError();
    return outOfRange();
}

enum class NumOp { Mul, Div };

// A multiplication can fail here only as out of range, whatever the number routine recorded. A
// division is treated so for a numeric overflow alone; its other errors stay as raised.
CodResult numberOp(NumOp op, CodInt64 interval, const CodNumber* n, CodNumber* r)
{
    const CodNumber a = toNumber(interval);
    if (op == NumOp::Mul) {
        return codNumberMul(&a, n, r) != 0 ? replaceByOutOfRange() : 0;
    }
    if (codNumberDiv(&a, n, r) != 0) {
        if (codGetErrorCode() == ERR_CMM_NUMERIC_OVERFLOW) {
            return replaceByOutOfRange();
        }
        guardErrorCode();
        return -1;
    }
    return 0;
}

// Computes in decimal and converts to whole months through the floor conversion, where dsNumberOp
// truncates to whole microseconds. A result that does not fit the integer and one beyond the
// interval's limit give the same error.
CodResult ymNumberOp(NumOp op, CodYMInterval interval, const CodNumber* n, CodYMInterval* result)
{
    CodNumber r;
    if (numberOp(op, interval, n, &r) != 0) {
        return -1;
    }
    CodInt32 v;
    if (codNumberToInt32Floor(&r, &v) != 0) {
        return replaceByOutOfRange();
    }
    if (magnitude(v) > COD_YM_INTERVAL_MAX) {
        return outOfRange();
    }
    *result = v;
    return 0;
}

CodResult dsNumberOp(NumOp op, CodDSInterval interval, const CodNumber* n, CodDSInterval* result)
{
    CodNumber r;
    if (numberOp(op, interval, n, &r) != 0) {
        return -1;
    }
    CodInt64 v;
    if (codNumberToInt64Truncate(&r, &v) != 0) {
        return replaceByOutOfRange();
    }
    // The conversion only ensures that the value fits 64 bits; the interval's own limit is tested
    // here, on the magnitude so that it holds for both signs.
    if (magnitude(v) > static_cast<CodUint64>(COD_DS_INTERVAL_MAX)) {
        return outOfRange();
    }
    *result = v;
    return 0;
}

// Only unit is folded to upper case, so word must be given in upper case. The lengths must be
// equal: "Day" matches DAY, while "DAYS", a padded name or a null unit does not.
bool unitIs(const CodText* unit, const CodText& word)
{
    if (unit == nullptr || unit->len != word.len) {
        return false;
    }
    for (CodUint32 i = 0; i < word.len; i++) {
        CodUint8 c = static_cast<CodUint8>(unit->str[i]);
        if (c >= 'a' && c <= 'z') {
            c = static_cast<CodUint8>(c - 'a' + 'A');
        }
        if (c != static_cast<CodUint8>(word.str[i])) {
            return false;
        }
    }
    return true;
}

// round(value * factor) half away from zero, refused before any integer conversion when beyond limit.
CodResult roundUnits(CodDouble value, CodDouble factor, CodDouble limit, CodDouble* rounded)
{
    if (!isfinite(value)) {
        return outOfRange();
    }
    const CodDouble r = round(value * factor);
    // Written as a negated "not above" so that a NaN would also be refused. An infinite product of
    // a finite value, which the first check cannot see, ends here too.
    if (!(fabs(r) <= limit)) {
        return outOfRange();
    }
    *rounded = r;
    return 0;
}

}  // namespace

// Entry n is 10^n: the factor that moves a decimal point by n digits, and also the first value
// that needs more than n digits, which is how the precision checks use it.
const CodUint32 gPrecisionLimit[10] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};

// Row p holds the rounding unit and its half, in microseconds, for p digits of fraction: row 2 is
// 10000 and 5000. There is no row for 6, as microseconds need no rounding, so each use tests for a
// precision below 6 first.
const CodUint32 gRoundMap[6][2] = {
    {1000000, 500000}, {100000, 50000}, {10000, 5000}, {1000, 500}, {100, 50}, {10, 5},
};

// In the order of kFactors in codNumeric2DSInterval, which uses one index for both. Upper case, as
// unitIs requires.
const CodText dsIntervalMap[4] = {txt("DAY"), txt("HOUR"), txt("MINUTE"), txt("SECOND")};

CodResult codText2YMInterval(const CodText* text, CodUint16 srcCharset, CodIntervalAssist* assist,
                             CodYMInterval* interval)
{
    return parseText(text, srcCharset, [&](CodText t) { return parseYM(t, assist, interval); });
}

CodResult codText2DSInterval(const CodText* text, CodUint16 srcCharset, CodIntervalAssist* assist,
                             CodDSInterval* interval)
{
    return parseText(text, srcCharset, [&](CodText t) { return parseDS(t, assist, interval); });
}

CodResult codYMInterval2Text(CodYMInterval interval, CodText* text, CodUint32 maxLen)
{
    if (doYmInterval2Text(interval, text, maxLen) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult codDSInterval2Text(CodDSInterval interval, CodText* text, CodUint32 maxLen)
{
    if (doDSInterval2Text(interval, text, maxLen) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// The plain text is built in text first and then converted there, so maxLen limits both forms.
CodResult codYMInterval2NText(CodYMInterval interval, CodUint16 srcCharset, CodText* text, CodUint32 maxLen)
{
    if (codYMInterval2Text(interval, text, maxLen) != 0) {
        return -1;
    }
    return codDateTextToNText(srcCharset, text, maxLen);
}

CodResult codDSInterval2NText(CodDSInterval interval, CodUint16 srcCharset, CodText* text, CodUint32 maxLen)
{
    if (codDSInterval2Text(interval, text, maxLen) != 0) {
        return -1;
    }
    return codDateTextToNText(srcCharset, text, maxLen);
}

// Looks at whole years only: with precision 2, 1199 months are 99 years and pass, while 1200 are
// 100 and fail. Precision 0 allows only intervals under a year.
CodResult codYMICheckPrecision(CodYMInterval interval, CodUint32 precision)
{
    // Precisions past the table allow every interval, which has at most 9 digits of years.
    if (precision < 10 && magnitude(interval) / 12 >= gPrecisionLimit[precision]) {
        return leadingTooSmall();
    }
    return 0;
}

// Rounds the fraction first and then checks the days, since rounding may carry into a new day.
// With precision 1 and no fraction digits, 9 days 23:59:59.6 becomes 10 days and is refused.
// *interval takes the rounded value only when both checks pass.
CodResult codDSICheckPrecision(CodDSInterval* interval, CodUint32 precision, CodUint32 fractionPrecision)
{
    // Rounding the magnitude sends halves away from zero for both signs.
    CodUint64 a = magnitude(*interval);
    if (fractionPrecision < 6) {
        const CodUint64 unit = gRoundMap[fractionPrecision][0];
        const CodUint64 r = a % unit;
        a -= r;
        if (r >= gRoundMap[fractionPrecision][1]) {
            a += unit;
        }
    }
    // Rounding up may pass the signed range, and the smallest CodInt64 starts beyond it; without
    // this check the conversion back would not keep the value.
    if (a > static_cast<CodUint64>(INT64_MAX)) {
        return outOfRange();
    }
    if (precision < 10 && a / kUsPerDay >= gPrecisionLimit[precision]) {
        return leadingTooSmall();
    }
    *interval = *interval < 0 ? -static_cast<CodInt64>(a) : static_cast<CodInt64>(a);
    return 0;
}

CodResult codAddYMInterval(CodYMInterval a, CodYMInterval b, CodYMInterval* result)
{
    // Two 32-bit values cannot overflow a 64-bit sum, so the interval's limit is the only check
    // needed.
    const CodInt64 sum = static_cast<CodInt64>(a) + b;
    if (magnitude(sum) > COD_YM_INTERVAL_MAX) {
        return outOfRange();
    }
    *result = static_cast<CodYMInterval>(sum);
    return 0;
}

CodResult codAddDSInterval(CodDSInterval a, CodDSInterval b, CodDSInterval* result)
{
    CodInt64 sum;
    // The overflow test comes first: after a wrap, sum would hold a wrong value that might lie
    // within the limit.
    if (__builtin_add_overflow(a, b, &sum) || magnitude(sum) > static_cast<CodUint64>(COD_DS_INTERVAL_MAX)) {
        return outOfRange();
    }
    *result = sum;
    return 0;
}

CodResult codYMIntervalNumricMul(CodYMInterval interval, const CodNumber* n, CodYMInterval* result)
{
    return ymNumberOp(NumOp::Mul, interval, n, result);
}

CodResult codYMIntervalNumricDiv(CodYMInterval interval, const CodNumber* n, CodYMInterval* result)
{
    return ymNumberOp(NumOp::Div, interval, n, result);
}

CodResult codDSIntervalNumricMul(CodDSInterval interval, const CodNumber* n, CodDSInterval* result)
{
    return dsNumberOp(NumOp::Mul, interval, n, result);
}

CodResult codDSIntervalNumricDiv(CodDSInterval interval, const CodNumber* n, CodDSInterval* result)
{
    return dsNumberOp(NumOp::Div, interval, n, result);
}

// Turns a count of units into months, rounded to the nearest: 1.5 with "YEAR" is 18. Names other
// than YEAR and MONTH are refused, in either case of letters.
CodResult codNumeric2YMInterval(CodDouble value, const CodText* elmt, CodYMInterval* interval)
{
    static const CodText kYear = txt("YEAR");
    static const CodText kMonth = txt("MONTH");
    CodDouble factor;
    if (unitIs(elmt, kYear)) {
        factor = 12;
    } else if (unitIs(elmt, kMonth)) {
        factor = 1;
    } else {
        return fail("the interval format is invalid");
    }
    CodDouble r;
    if (roundUnits(value, factor, COD_YM_INTERVAL_MAX, &r) != 0) {
        return -1;
    }
    *interval = static_cast<CodYMInterval>(r);
    return 0;
}

// The same for days down to seconds, in microseconds: 1.5 with "HOUR" gives 5400000000.
CodResult codNumeric2DSInterval(CodDouble value, const CodText* elmt, CodDSInterval* interval)
{
    static constexpr CodDouble kFactors[4] = {86400000000.0, 3600000000.0, 60000000.0, 1000000.0};
    for (int u = 0; u < 4; u++) {
        if (unitIs(elmt, dsIntervalMap[u])) {
            CodDouble r;
            if (roundUnits(value, kFactors[u], static_cast<CodDouble>(COD_DS_INTERVAL_MAX), &r) != 0) {
                return -1;
            }
            *interval = static_cast<CodDSInterval>(r);
            return 0;
        }
    }
    return fail("the interval format is invalid");
}

// *precision is read as well as written: the digits are added to what the caller put there. 41
// months give the value 3 and add 1; under a year adds nothing. The sign is dropped.
void codGetYmintervalPrecision(CodYMInterval interval, CodUint32* value, CodUint8* precision)
{
    *value = static_cast<CodUint32>(magnitude(interval) / 12);
    *precision = static_cast<CodUint8>(*precision + digitCount(*value));
}

// As for years, with the whole days of the magnitude; *precision must be set before the call.
void codGetDsintervalPrecision(CodDSInterval interval, CodUint32* value, CodUint8* precision)
{
    *value = static_cast<CodUint32>(magnitude(interval) / kUsPerDay);
    *precision = static_cast<CodUint8>(*precision + digitCount(*value));
}

// Gives the microseconds below a whole second and adds their digits to the *scale passed in:
// 500000 adds 6, and a whole second adds none.
void codGetDsintervalScale(CodDSInterval interval, CodUint32* value, CodUint8* scale)
{
    *value = static_cast<CodUint32>(magnitude(interval) % kUsPerSecond);
    *scale = static_cast<CodUint8>(*scale + digitCount(*value));
}

// Adds the fields to the value already in *interval, so the caller must set it, to 0 for the
// fields alone. The sign then turns the whole sum: 10 with 3 years, 5 months and sign set gives
// -(10 + 41) = -51. On an error *interval keeps its value.
CodResult codGetYMInterval(CodYMInterval* interval, const CodYMIntervalStruct* yms)
{
    if (yms->year > COD_YM_INTERVAL_MAX_YEARS) {
        return fail("the year is out of range");
    }
    if (yms->month > 11) {
        return fail("not a valid month");
    }
    CodInt64 months = static_cast<CodInt64>(*interval) + static_cast<CodInt64>(yms->year) * 12 + yms->month;
    if (yms->sign) {
        months = -months;
    }
    // Checked after the sign is applied, against the range of the 32-bit type, so the cast below
    // keeps the value.
    if (months > INT32_MAX || months < INT32_MIN) {
        return outOfRange();
    }
    *interval = static_cast<CodYMInterval>(months);
    return 0;
}

// Builds on the incoming *interval in the same way. Here the first field has no special freedom:
// hours stop at 23 even when the day is 0.
CodResult codGetDSInterval(CodDSInterval* interval, const CodDSIntervalStruct* dss)
{
    if (dss->day > COD_DS_INTERVAL_MAX_DAYS) {
        return fail("the day is out of range");
    }
    if (dss->hour > 23) {
        return fail("not a valid hour");
    }
    if (dss->minute > 59) {
        return fail("not a valid minute");
    }
    if (dss->second > 59) {
        return fail("not a valid second");
    }
    if (dss->fraction > 999999) {
        return fail("not a valid fraction");
    }
    const CodInt64 fields = static_cast<CodInt64>(dss->day) * kUsPerDay + static_cast<CodInt64>(dss->hour) * kUsPerHour +
                            static_cast<CodInt64>(dss->minute) * kUsPerMinute +
                            static_cast<CodInt64>(dss->second) * kUsPerSecond + dss->fraction;
    CodInt64 us;
    // The smallest CodInt64 is refused even without an overflow, because the negation below has no
    // result for it.
    if (__builtin_add_overflow(*interval, fields, &us) || us == INT64_MIN) {
        return outOfRange();
    }
    *interval = dss->sign ? -us : us;
    return 0;
}

// Splits the magnitude and keeps the sign apart, so the fields are never negative: -41 gives sign
// 1, year 3, month 5. codGetYMInterval, started from 0, puts these back into -41.
void codGetYMIntervalStruct(CodYMInterval interval, CodYMIntervalStruct* yms)
{
    const CodUint64 a = magnitude(interval);
    yms->sign = interval < 0 ? 1 : 0;
    yms->year = static_cast<CodUint32>(a / 12);
    yms->month = static_cast<CodUint32>(a % 12);
}

// Hours, minutes and seconds are remainders of the whole seconds, and only the day takes what is
// larger: 183845500000 gives 2 days, 3, 4, 5 and a fraction of 500000 microseconds.
void codGetDSIntervalStruct(CodDSInterval interval, CodDSIntervalStruct* dss)
{
    const CodUint64 a = magnitude(interval);
    const CodUint64 secs = a / kUsPerSecond;
    dss->sign = interval < 0 ? 1 : 0;
    dss->day = static_cast<CodUint32>(a / kUsPerDay);
    dss->hour = static_cast<CodUint32>(secs / 3600 % 24);
    dss->minute = static_cast<CodUint32>(secs / 60 % 60);
    dss->second = static_cast<CodUint32>(secs % 60);
    dss->fraction = static_cast<CodUint32>(a % kUsPerSecond);
}
