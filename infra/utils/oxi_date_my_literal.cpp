/*
 * oxi_date_my_literal.cpp
 *    The MySQL dialect's free-form TIME and DATETIME literals: the split into date and time
 *    parts, the date part, the time part with its fraction, and the check of a dialect date.
 *
 * Field values are read digit by digit with a cap well above every limit, so a long run of
 * digits is refused as out of range instead of overflowing.
 */
#include "utils/oxi_date_my.h"

#include <string.h>

#include "error/oxi_error_base.h"

namespace {

constexpr CodInt64 kHour = COD_USECS_PER_HOUR;
constexpr CodInt64 kMinute = COD_USECS_PER_MINUTE;
constexpr CodInt64 kSecond = COD_USECS_PER_SECOND;
constexpr CodInt64 kDay = COD_USECS_PER_DAY;
// Exclusive bound of a dialect TIME: 838:59:59.999999 is the highest value below it.
constexpr CodInt64 kTimeLimit = 839 * kHour;
// The cap keeps readField inside 32 bits: the largest value still multiplied is 99999999, which
// gives at most 999999999.
constexpr CodUint32 kFieldCap = 100000000;

// Raises the error and returns -1, so a reader can fail with a single return statement.
CodResult failConv(const CodChar* reason)
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", reason);
    return -1;
}

CodResult badTime()
{
    return failConv("incorrect time value");
}

CodResult badDatetime()
{
    return failConv("incorrect datetime value");
}

inline bool isDigit(CodChar c)
{
    return c >= '0' && c <= '9';
}

// Moves the view only, the characters stay where they are. n must not exceed t->len, or the
// unsigned length would wrap.
inline void advance(CodText* t, CodUint32 n)
{
    t->str += n;
    t->len -= n;
}

void trimBlanks(CodText* t)
{
    while (t->len > 0 && t->str[0] == ' ') {
        advance(t, 1);
    }
    while (t->len > 0 && t->str[t->len - 1] == ' ') {
        t->len--;
    }
}

// Splits t at its first blank: *head before it, *tail after it; false without a blank.
bool splitAtBlank(const CodText* t, CodText* head, CodText* tail)
{
    // The length test keeps memchr away from the pointer of an empty text. Only one blank is
    // dropped at the split, so further blanks stay at the front of *tail.
    const void* p = t->len == 0 ? nullptr : memchr(t->str, ' ', t->len);
    if (p == nullptr) {
        return false;
    }
    const CodUint32 at = static_cast<CodUint32>(static_cast<const CodChar*>(p) - t->str);
    *head = CodText{t->str, at, 0};
    *tail = CodText{t->str + at + 1, t->len - at - 1, 0};
    return true;
}

// Digits only, at least one; values beyond kFieldCap stay at the cap.
bool readField(const CodText* t, CodUint32* v)
{
    if (t->len == 0) {
        return false;
    }
    CodUint32 n = 0;
    for (CodUint32 i = 0; i < t->len; i++) {
        if (!isDigit(t->str[i])) {
            return false;
        }
        n = n >= kFieldCap ? kFieldCap : n * 10 + static_cast<CodUint32>(t->str[i] - '0');
    }
    *v = n;
    return true;
}

// Drops any leading mix of signs and blanks before a time that follows a date. With any separator
// delimiting, a '-' left in "-10:20" would count as an empty hour field and turn the text into
// 00:10:20.
void stripSignsAndBlanks(CodText* t)
{
    while (t->len > 0 && (t->str[0] == '+' || t->str[0] == '-' || t->str[0] == ' ')) {
        advance(t, 1);
    }
}

// Running result of one time text: each accepted field adds its microseconds to total.
struct TimeFields {
    CodInt64 total = 0;
    // Highest hour accepted, 23 or 838. It has no default and must be set before the first field
    // is added.
    CodUint32 hourMax;
};

// A field placed by the delimiters before it; followedByDelimiter tells whether one comes after.
bool addTextToShortTime(TimeFields* tf, const CodText* field, CodUint32 delimitersBefore, bool followedByDelimiter)
{
    CodUint32 v;
    if (!readField(field, &v)) {
        return false;
    }
    int place;  // 0 hours, 1 minutes, 2 seconds
    // A field with a delimiter after it can be hours or minutes, so "1:2:3:" fails at the 3. The
    // last field takes the place its delimiters give: "12" alone is 12 hours, and the 30 in
    // "12:30" is minutes.
    if (followedByDelimiter) {
        if (delimitersBefore > 1) {
            return false;
        }
        place = static_cast<int>(delimitersBefore);
    } else {
        place = delimitersBefore >= 2 ? 2 : static_cast<int>(delimitersBefore);
    }
    if (place == 0) {
        if (v > tf->hourMax) {
            return false;
        }
        // kHour is 64-bit, which widens the product; 838 hours in microseconds would not fit 32
        // bits.
        tf->total += v * kHour;
    } else {
        if (v >= 60) {
            return false;
        }
        tf->total += v * (place == 1 ? kMinute : kSecond);
    }
    return true;
}

// Up to seven characters after the '.', less trailing blanks: microseconds, rounded at the seventh digit.
bool convMyTimeFractionToShortTime(const CodText* text, CodInt64* us)
{
    // Characters after the seventh are cut off without being checked, so v stays at or below
    // 9999999.
    CodText f = {text->str, text->len < 7 ? text->len : 7, 0};
    while (f.len > 0 && f.str[f.len - 1] == ' ') {
        f.len--;
    }
    CodUint32 v = 0;
    for (CodUint32 i = 0; i < f.len; i++) {
        if (!isDigit(f.str[i])) {
            return false;
        }
        v = v * 10 + static_cast<CodUint32>(f.str[i] - '0');
    }
    // Seven digits round half up: "1234567" gives 123457, and "9999995" gives 1000000, a full
    // second that the caller's sum carries.
    if (f.len == 7) {
        *us = v / 10 + (v % 10 >= 5 ? 1 : 0);
        return true;
    }
    // Shorter fractions are scaled to microseconds: "5" becomes 500000, and an empty fraction
    // stays 0.
    for (CodUint32 i = f.len; i < 6; i++) {
        v *= 10;
    }
    *us = v;
    return true;
}

}  // namespace

CodBool isMyDateTextSplit(CodChar c)
{
    switch (c) {
        case ',':
        case '-':
        case '\\':
        case '/':
        case '.':
        case ';':
        case ':':
        case '_':
        case '[':
        case ']':
            return COD_TRUE;
        default:
            return COD_FALSE;
    }
}

// Checks upper bounds first, then the zero-date options, and last the length of the month. The
// time fields are checked too, so callers that have only a date must zero them.
CodBool checkMyDate(const CodDateStruct* ds, const MyShortTimeElmt* elmt)
{
    if (ds->year > 9999 || ds->month > 12 || ds->day > 31 || ds->hour > 23 || ds->minute > 59 || ds->second > 59) {
        return COD_FALSE;
    }
    const bool allZero = ds->year == 0 && ds->month == 0 && ds->day == 0;
    // The all-zero date depends on enableZeroDate alone; enableZeroInDate governs dates where just
    // the month or day is zero.
    if (allZero) {
        return elmt->enableZeroDate ? COD_TRUE : COD_FALSE;
    }
    if ((ds->month == 0 || ds->day == 0) && !elmt->enableZeroInDate) {
        return COD_FALSE;
    }
    // Must come before the table lookup, where month 0 would index element -1. With no month to
    // measure, days up to 31 pass.
    if (ds->month == 0) {
        return COD_TRUE;
    }
    const CodUint32 length = gMonthDayArray[codIsLeapYear(ds->year) ? 1 : 0][ds->month - 1];
    return ds->day <= length ? COD_TRUE : COD_FALSE;
}

// Cuts the text into exactly three digit runs, then converts and checks them. Only year, month and
// day of *ds are written, and only on success, so the caller must set the other fields itself.
CodResult convMyDateTextToDate(const CodText* text, CodDateStruct* ds, CodUint16 charset, CodBool isToTimestamp,
                               const MyShortTimeElmt* elmt)
{
    (void)charset;
    CodText parts[3];
    CodUint32 count = 0;
    CodUint32 i = 0;
    for (;;) {
        const CodUint32 start = i;
        while (i < text->len && isDigit(text->str[i])) {
            i++;
        }
        // A fourth field is refused even when empty, so a trailing separator as in "2024-01-02-"
        // fails.
        if (count == 3) {
            return badTime();
        }
        parts[count++] = CodText{text->str + start, i - start, 0};
        if (i == text->len) {
            break;
        }
        if (!isMyDateTextSplit(text->str[i])) {
            return badTime();
        }
        // A run of separators counts as one: "2024--01/-02" reads like "2024-01-02". A leading one
        // leaves the year field empty, which readField refuses.
        while (i < text->len && isMyDateTextSplit(text->str[i])) {
            i++;
        }
    }
    if (count != 3) {
        return badTime();
    }
    CodUint32 v[3];
    for (int k = 0; k < 3; k++) {
        if (!readField(&parts[k], &v[k])) {
            return badTime();
        }
    }
    // The number of digits decides, not the value: "69" becomes 2069 and "70" becomes 1970, while
    // "0069" stays year 69.
    if (isToTimestamp && parts[0].len == 2) {
        v[0] += v[0] < 70 ? 2000 : 1900;
    }
    CodDateStruct r;
    memset(&r, 0, sizeof(r));
    // Must precede the narrowing casts: a month of 257 would wrap to 1 in eight bits and pass
    // checkMyDate.
    if (v[0] > 9999 || v[1] > 12 || v[2] > 31) {
        return badTime();
    }
    r.year = static_cast<CodUint16>(v[0]);
    r.month = static_cast<CodUint8>(v[1]);
    r.day = static_cast<CodUint8>(v[2]);
    if (!checkMyDate(&r, elmt)) {
        return badTime();
    }
    ds->year = r.year;
    ds->month = r.month;
    ds->day = r.day;
    return 0;
}

// Walks the text field by field, counting delimiter runs to tell hours, minutes and seconds apart.
// *time is written only on success and carries no sign; the caller applies it.
CodResult convMyTimeTextToShortTime(const CodText* text, CodShortTime* time, CodBool isHourMax23,
                                    CodBool isToShortTime, CodUint16 charset)
{
    (void)charset;
    if (text->len == 0) {
        return badTime();
    }
    TimeFields tf;
    tf.hourMax = isHourMax23 ? 23 : 838;
    auto isDelimiter = [&](CodChar c) { return isHourMax23 ? isMyDateTextSplit(c) == COD_TRUE : c == ':'; };
    CodUint32 delimiters = 0;
    CodUint32 i = 0;
    CodUint32 start = 0;
    for (;;) {
        while (i < text->len && isDigit(text->str[i])) {
            i++;
        }
        CodText field = {text->str + start, i - start, 0};
        if (i == text->len) {
            if (field.len == 0) {
                // The text ends in a delimiter.
                if (delimiters == 0 || (!isHourMax23 && isToShortTime)) {
                    return badTime();
                }
            } else if (!addTextToShortTime(&tf, &field, delimiters, false)) {
                return badTime();
            }
            break;
        }
        const CodChar c = text->str[i];
        if (c == '.' && (!isHourMax23 || delimiters == 2)) {
            // An empty field before the '.' passes once a delimiter was seen, as in "10:.5"; ".5"
            // alone is refused.
            if ((field.len > 0 || delimiters == 0) && !addTextToShortTime(&tf, &field, delimiters, false)) {
                return badTime();
            }
            CodText rest = {text->str + i + 1, text->len - i - 1, 0};
            CodInt64 us;
            if (!convMyTimeFractionToShortTime(&rest, &us)) {
                return badTime();
            }
            tf.total += us;
            break;
        }
        if (!isDelimiter(c)) {
            return badTime();
        }
        // A leading delimiter leaves the hours at 0 but still counts, so ":30" is 30 minutes.
        if (field.len == 0) {
            if (delimiters != 0) {
                return badTime();
            }
        } else if (!addTextToShortTime(&tf, &field, delimiters, true)) {
            return badTime();
        }
        delimiters++;
        while (i < text->len && isDelimiter(text->str[i])) {
            i++;
        }
        start = i;
    }
    *time = tf.total;
    return 0;
}

// Works on a copy of the view; both results point into the caller's characters and live no longer
// than they do.
CodResult codSplitMyTextToMinusAndDatetime(const CodText* text, CodText* dateText, CodText* timeText, CodBool* isNeg,
                                           CodUint16 charset)
{
    (void)charset;
    CodText rest = *text;
    trimBlanks(&rest);
    bool neg = false;
    if (rest.len > 0 && rest.str[0] == '-') {
        neg = true;
        advance(&rest, 1);
    }
    CodText head;
    CodText tail;
    const bool hasBlank = splitAtBlank(&rest, &head, &tail);
    // After the sign, a short first part must begin with a digit: "-5 10:00" passes, "- 10:00" and
    // "--5 10:00" do not.
    if (neg && hasBlank && (rest.len == 0 || !isDigit(rest.str[0])) && head.len <= 2) {
        return badTime();
    }
    if (hasBlank) {
        *dateText = head;
        *timeText = tail;
    } else {
        *dateText = CodText{rest.str, 0, 0};
        *timeText = rest;
    }
    *isNeg = neg ? COD_TRUE : COD_FALSE;
    return 0;
}

// The length of the part before the blank selects the reading: over two characters a date, one or
// two a day count, none a plain time. A text with nothing but blanks gives 0.
CodResult codMyTextToShortTime(const CodText* text, CodShortTime* time, const MyShortTimeElmt* elmt)
{
    CodText first;
    CodText rest;
    CodBool neg;
    if (codSplitMyTextToMinusAndDatetime(text, &first, &rest, &neg, elmt->charset) != 0) {
        return -1;
    }
    CodShortTime t = 0;
    if (first.len > 2) {
        CodDateStruct ds;
        memset(&ds, 0, sizeof(ds));
        // The date must be valid but adds nothing to the result: "2024-05-06 07:08:09" gives
        // 07:08:09.
        if (convMyDateTextToDate(&first, &ds, elmt->charset, COD_TRUE, elmt) != 0) {
            return -1;
        }
        stripSignsAndBlanks(&rest);
        if (rest.len > 0 && convMyTimeTextToShortTime(&rest, &t, COD_TRUE, COD_TRUE, elmt->charset) != 0) {
            return -1;
        }
        if (t >= kTimeLimit) {
            return badTime();
        }
    } else if (first.len > 0) {
        // A day count: a signed 8-bit number of at most 34.
        CodText digits = first;
        bool minus = false;
        if (digits.str[0] == '+' || digits.str[0] == '-') {
            minus = digits.str[0] == '-';
            advance(&digits, 1);
        }
        CodUint32 days;
        if (!readField(&digits, &days) || days > 34) {
            return badTime();
        }
        CodShortTime clock = 0;
        if (convMyTimeTextToShortTime(&rest, &clock, COD_FALSE, COD_TRUE, elmt->charset) != 0) {
            return -1;
        }
        // The clock may itself exceed a day: "1 30:00:00" is 54 hours. "34 23:00:00" reaches 839
        // hours and is refused below.
        t = (minus ? -static_cast<CodInt64>(days) : static_cast<CodInt64>(days)) * kDay + clock;
        // Negating after the sum applies the sign to days and clock together: "-1 02:00:00" is
        // minus 26 hours.
        if (neg) {
            t = -t;
        }
        if (t >= kTimeLimit) {
            return badTime();
        }
    } else if (rest.len > 0) {
        if (convMyTimeTextToShortTime(&rest, &t, COD_FALSE, COD_TRUE, elmt->charset) != 0) {
            return -1;
        }
        if (neg) {
            t = -t;
        }
    }
    *time = t;
    return 0;
}

// Reads the date as midnight and adds the time part to it. A text without a blank is all date;
// *stamp is written only on success.
CodResult codMyTextToTimestamp(const CodText* text, CodDate* stamp, const MyShortTimeElmt* elmt)
{
    CodText rest = *text;
    trimBlanks(&rest);
    if (rest.len > 0 && rest.str[0] == '-') {
        return badDatetime();
    }
    CodText dateText = rest;
    CodText timeText = {rest.str + rest.len, 0, 0};
    CodText head;
    CodText tail;
    if (splitAtBlank(&rest, &head, &tail)) {
        dateText = head;
        timeText = tail;
    }
    CodDateStruct ds;
    memset(&ds, 0, sizeof(ds));
    if (convMyDateTextToDate(&dateText, &ds, elmt->charset, COD_TRUE, elmt) != 0) {
        // The shared readers raise "incorrect time value"; it is cleared so that the datetime
        // error is reported in its place.
        codCleanCurError();
        return badDatetime();
    }
    CodDate value;
    codGetDate(&value, &ds);
    stripSignsAndBlanks(&timeText);
    if (timeText.len > 0) {
        CodShortTime t;
        if (convMyTimeTextToShortTime(&timeText, &t, COD_TRUE, COD_FALSE, elmt->charset) != 0) {
            codCleanCurError();
            return badDatetime();
        }
        // The time can be a full 24 hours after rounding: "2024-01-31 23:59:59.9999995" moves on
        // to midnight of February 1.
        value += t;
        // A fraction rounded up at the seventh digit can carry the last day of year 9999 past the
        // highest value.
        if (value >= COD_DATE_END_VALUE) {
            return badDatetime();
        }
    }
    *stamp = value;
    return 0;
}
