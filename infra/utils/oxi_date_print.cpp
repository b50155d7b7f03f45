/*
 * oxi_date_print.cpp
 *    Writing date-time values as text by a format model.
 *
 * The writer never allocates (the national-text forms excepted) and never cuts its output: a
 * number that does not fit is error 8 "conversion buffer overflow", a word, literal or character
 * error 215. Numbers go through a small digit writer; printf is reached only to report overflow.
 * While the output has room for the longest number, numbers and separators are put down without a
 * check of their own; the checked path behind them decides every error and what is left on one.
 */
#include <stdlib.h>
#include <string.h>

#include "error/oxi_error_base.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_digit_pairs_internal.h"
#include "string/oxi_string.h"
#include "utils/oxi_date.h"
#include "utils/oxi_date_fmt.h"
#include "utils/oxi_date_fmt_internal.h"
#include "utils/oxi_date_my.h"

namespace {

// Both the size of the heap block from codDateAllocWorkBuffer and the limit codDateTextToNText
// gives the conversion, so the two must stay one constant.
constexpr CodUint32 kNTextWorkSize = COD_DATE_NTEXT_WORK_SIZE;
constexpr CodUint8 kSpellRow = 56;  // "SP" in gDateElements

// The values serve as indexes: kWords in the AM/PM case and the word tables of the Speller are
// read with them, so their order must match those rows.
enum LetterCase { CASE_LOWER = 0, CASE_FIRST_UPPER = 1, CASE_UPPER = 2 };

// Indexed by the zero-fill width, which must therefore be 0 to 9. Widths 0 and 1 share a pattern
// because a number has at least one digit anyway.
const CodChar* const kNumberFormats[10] = {"%u",   "%u",   "%02u", "%03u", "%04u",
                                           "%05u", "%06u", "%07u", "%08u", "%09u"};

// The character of each separator id (DATE_ELMT_BLANK .. DATE_ELMT_RIGHT_SQR_BRACKET).
constexpr CodChar kSeparatorChars[DATE_ELMT_DQUOTES] = {' ', '-', ':', '/', '\\', ',', '.', ';', '_', '[', ']'};

// The -1 is the failure value of the callers too, so they can raise and return in one statement.
CodResult failConv(const CodChar* reason)
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", reason);
    return -1;
}

// The length of printf's "%0<width>u" of value.
inline CodUint32 numberLength(CodUint32 value, CodUint32 width)
{
    static constexpr CodUint32 kPow10[10] = {0, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000,
                                             1000000000};
    // bits * 1233 >> 12 is log10 of 2^bits rounded down, one short of the count or the count itself;
    // kPow10[0] is 0 so that 0 has its one digit.
    CodUint32 t = ((32 - static_cast<CodUint32>(__builtin_clz(value | 1))) * 1233) >> 12;
    // For 99 and 100 the bit count is 7 and t is 2. 99 is below kPow10[2], which gives 2 digits,
    // while 100 is not and gives 3.
    CodUint32 n = t + 1 - (value < kPow10[t] ? 1 : 0);
    return n > width ? n : width;
}

// Writes the last n digits of value, n at least its length, so that the pairs do the zero fill.
inline void writeDigits(CodChar* out, CodUint32 value, CodUint32 n)
{
    // Fills from the right, two digits a step, with an odd leading digit last. Value 7 with n 3
    // puts "07" in the last two bytes, then '0' in the first. Once value has run down to 0, the
    // remaining pairs are "00".
    CodChar* p = out + n;
    for (; n >= 2; n -= 2) {
        p -= 2;
        memcpy(p, kDigitPairs + (value % 100) * 2, 2);
        value /= 100;
    }
    if (n != 0) {
        p[-1] = static_cast<CodChar>('0' + value % 10);
    }
}

// Writes printf's "%0<width>u" of value at out, which has room for ten digits; returns the end.
inline CodChar* putNumber(CodChar* out, CodUint32 value, CodUint32 width)
{
    // The common fields fill their width exactly: pairs, without counting digits.
    if (width == 2 && value < 100) {
        // The table holds two bytes for each value, so 7 is found at offset 14 as "07". The value
        // test matters: 100 or more would read the wrong pair or run past the table.
        memcpy(out, kDigitPairs + value * 2, 2);
        return out + 2;
    }
    if (width == 4 && value < 10000) {
        // 2024 is split into 20 and 24, each copied as one pair.
        memcpy(out, kDigitPairs + value / 100 * 2, 2);
        memcpy(out + 2, kDigitPairs + value % 100 * 2, 2);
        return out + 4;
    }
    if (width == 6 && value < 1000000) {
        writeDigits(out, value, 6);
        return out + 6;
    }
    // Reached by the other widths and by values wider than their fill: 123 with width 2 is written
    // as three digits, not cut.
    CodUint32 n = numberLength(value, width);
    writeDigits(out, value, n);
    return out + n;
}

/*
 * Appends value with at least width digits (zero-filled), as printf's "%0<width>u" would. The
 * overflow path hands the same value and pattern to codTextConcatUint32 so that the error is the
 * one every number appender of the library raises.
 */
CodResult appendNumber(CodText* text, CodUint32 maxLen, CodUint32 value, CodUint32 width)
{
    CodUint32 n = numberLength(value, width);
    // The length is compared with maxLen first because the unsigned subtraction would wrap when
    // text is already longer than the limit, and the number would seem to fit.
    if (COD_UNLIKELY(text->len > maxLen || maxLen - text->len < n)) {
        return codTextConcatUint32(text, maxLen, value, kNumberFormats[width]);
    }
    writeDigits(text->str + text->len, value, n);
    text->len += n;
    return 0;
}

// printf's "%0<width>d" of a value that may be negative (the ISO year of the first days of year 0).
CodResult appendSigned(CodText* text, CodUint32 maxLen, CodInt32 value, CodUint32 width)
{
    if (value >= 0) {
        return appendNumber(text, maxLen, static_cast<CodUint32>(value), width);
    }
    // The trying form is used so that a missing byte for the sign is reported as a number overflow
    // and not as a character error.
    if (!codTextTryConcatChar(text, maxLen, '-')) {
        return failConv("conversion buffer overflow");
    }
    // The sign counts toward the width, as in printf: -1 with width 4 becomes '-' and then "001".
    if (appendNumber(text, maxLen, static_cast<CodUint32>(-value), width > 1 ? width - 1 : 0) != 0) {
        // Takes the sign back, so that a number that does not fit leaves text as it was before the
        // call.
        text->len--;
        return -1;
    }
    return 0;
}

inline CodResult appendChar(CodText* text, CodUint32 maxLen, CodChar c)
{
    return codTextConcatChar(text, maxLen, c);
}

inline CodResult appendWord(CodText* text, CodUint32 maxLen, const CodText& word)
{
    return codTextConcat(text, maxLen, &word);
}

bool isLower(CodChar c)
{
    return c >= 'a' && c <= 'z';
}

// The letter-case rule: the element as written in the model chooses the table.
LetterCase letterCase(const DateTimeFormatCtx* ctx)
{
    // preFmt starts at the element, so its first two bytes decide: "month" is lower, "Month"
    // first-upper, "MONTH" and "MOnth" upper. An element of one capital counts as upper, unless a
    // lower-case letter follows it in the model.
    const CodText* w = ctx->preFmt;
    if (w->len > 0 && isLower(w->str[0])) {
        return CASE_LOWER;
    }
    if (w->len > 1 && isLower(w->str[1])) {
        return CASE_FIRST_UPPER;
    }
    return CASE_UPPER;
}

// Index i counts from 0, so callers pass the weekday or month less one and must have it in range.
// The result refers to the table entry itself.
const CodText& caseWord(LetterCase lc, const CodText* upper, const CodText* first, const CodText* lower, int i)
{
    switch (lc) {
        case CASE_LOWER:
            return lower[i];
        case CASE_FIRST_UPPER:
            return first[i];
        default:
            return upper[i];
    }
}

// Tells IYYY from YYYY and IW from WW, which share element ids. It is right only while preFmt
// still starts at the element being printed.
bool writtenIso(const DateTimeFormatCtx* ctx)
{
    return ctx->preFmt->len > 0 && (ctx->preFmt->str[0] == 'I' || ctx->preFmt->str[0] == 'i');
}

CodInt32 yearLength(CodInt32 year)
{
    return codIsLeapYear(year) ? 366 : 365;
}

// ISO weekday, Monday 1 .. Sunday 7, from the Sunday-first dayOfWeek of ds.
CodInt32 isoWeekday(const CodDateStruct* ds)
{
    return ds->dayOfWeek == 1 ? 7 : ds->dayOfWeek - 1;
}

CodInt32 isoYearOf(const CodDateStruct* ds, const DateTimeFormatCtx* ctx)
{
    // The calendar year is the starting value that codCalIsoYear gets by address. The result is
    // signed because the first days of year 0 can belong to year -1.
    CodInt32 isoYear = ds->year;
    codCalIsoYear(ctx->dateTimeValue, ds, &isoYear);
    return isoYear;
}

CodUint32 isoWeekOf(const CodDateStruct* ds)
{
    CodInt32 w = isoWeekday(ds);
    // The left side is the day of the year on which this week's Monday falls. Wednesday 3 January
    // gives 3 - 2 = 1, so the week starts inside the year; Sunday 2 January gives -4, so it
    // started in December.
    if (static_cast<CodInt32>(ds->dayOfYear) - (w - 1) >= 1) {
        return static_cast<CodUint32>(calcIsoWeekOfYear(ds));
    }
    // The week began in December: week 1 when 1 January is Monday to Thursday.
    CodInt32 jan1 = (w - 1 - (ds->dayOfYear - 1) % 7 + 7) % 7 + 1;
    // For Sunday 2 January, jan1 comes out as 6, a Saturday. The week then has fewer than four
    // days in the new year and counts as the last one of the old year.
    if (jan1 <= 4) {
        return 1;
    }
    // Must come before the subtraction below, where year - 1 would wrap in the unsigned 16-bit
    // cast.
    if (ds->year == 0) {
        // Year -1 has no fields; it has 53 weeks when it ends on a Thursday, or on a Friday as a leap year.
        return (jan1 == 5 || (jan1 == 6 && codIsLeapYear(-1))) ? 53 : 52;
    }
    // A week that began in December also holds 31 December, so the number of that day's week is
    // the answer. The copy is there because ds is const.
    CodDateStruct dec31 = *ds;
    dec31.year = static_cast<CodUint16>(ds->year - 1);
    dec31.month = 12;
    dec31.day = 31;
    return static_cast<CodUint32>(calcIsoWeekOfYear(&dec31));
}

/* ---- spelling a Julian day ---- */

struct Speller {
    // Shared state of one spelling: where the words go, the limit, and which row of the word
    // tables gives their letter case.
    CodText* text;
    CodUint32 maxLen;
    int row;
    // Lives across all groups of the number, so that a space separates groups as well as words and
    // none leads the text.
    bool first = true;

    CodResult word(const CodText& w)
    {
        if (!first && appendChar(text, maxLen, ' ') != 0) {
            return -1;
        }
        first = false;
        return appendWord(text, maxLen, w);
    }

    // Spells n from 1 to 999; spellNumber leaves out zero groups. Hundreds come first as a digit
    // word and gThous[row][0], then the remainder below 100.
    CodResult group(CodUint32 n)
    {
        if (n >= 100) {
            if (word(gOneThroughNine[row][n / 100]) != 0 || word(gThous[row][0]) != 0) {
                return -1;
            }
        }
        CodUint32 r = n % 100;
        if (r == 0) {
            return 0;
        }
        if (r < 10) {
            // This table is indexed by the digit itself, unlike the one for ten to nineteen, where
            // ten is entry 0.
            return word(gOneThroughNine[row][r]);
        }
        if (r < 20) {
            return word(gTenThroughNineteen[row][r - 10]);
        }
        if (word(gTens[row][r / 10]) != 0) {
            return -1;
        }
        if (r % 10 != 0) {
            // The hyphen and the unit bypass word(), which would put a space between them: 42 is
            // the word for forty, '-', and the word for two.
            if (appendChar(text, maxLen, '-') != 0) {
                return -1;
            }
            return appendWord(text, maxLen, gOneThroughNine[row][r % 10]);
        }
        return 0;
    }
};

CodResult spellNumber(CodInt64 number, int row, CodText* text, CodUint32 maxLen)
{
    // Nothing is written for a day below 1, and that counts as success.
    if (number < 1) {
        return 0;
    }
    // Three groups of three digits reach 999999999; a larger number would give a first group that
    // group() has no words for.
    if (number >= 1000000000) {
        return failConv("not a valid day");
    }
    Speller sp{text, maxLen, row};
    // 2460311 splits into 2, 460 and 311, spelled from left to right.
    const CodUint32 groups[3] = {static_cast<CodUint32>(number / 1000000), static_cast<CodUint32>(number / 1000 % 1000),
                                 static_cast<CodUint32>(number % 1000)};
    // The scale word that follows each group; the last group has none, hence the null checked
    // below.
    const CodText* scales[3] = {&gThous[row][2], &gThous[row][1], nullptr};
    for (int g = 0; g < 3; g++) {
        // Skips the scale word together with the group: 2000005 goes from the millions straight to
        // the five, without a thousands word.
        if (groups[g] == 0) {
            continue;
        }
        if (sp.group(groups[g]) != 0 || (scales[g] != nullptr && sp.word(*scales[g]) != 0)) {
            return -1;
        }
    }
    return 0;
}

CodResult printJulian(const CodDateStruct* ds, DateTimeFormatCtx* ctx, CodText* text, CodUint32 maxLen,
                      CodUint32* consumed)
{
    CodInt64 jd = dateToJulianDay(ds->year, ds->month, ds->day);
    // currFmt starts just after the J, so the SP suffix is found by looking ahead. Reporting 2
    // consumed bytes makes the writers step over it instead of printing it as an element.
    const CodText* rest = ctx->currFmt;
    if (rest->len >= 2 && (rest->str[0] == 'S' || rest->str[0] == 's') && (rest->str[1] == 'P' || rest->str[1] == 'p')) {
        *consumed = 2;
        int row = CASE_UPPER;
        // The J decides first, then the S: "jSP" spells in lower case, "Jsp" with first letters
        // upper, "JSP" and "JSp" in upper case.
        if (ctx->preFmt->len > 0 && ctx->preFmt->str[0] == 'j') {
            row = CASE_LOWER;
        } else if (rest->str[0] == 's') {
            row = CASE_FIRST_UPPER;
        }
        return spellNumber(jd, row, text, maxLen);
    }
    return appendNumber(text, maxLen, static_cast<CodUint32>(jd), 0);
}

CodResult printZone(DateTimeFormatCtx* ctx, CodText* text, CodUint32 maxLen, bool hour)
{
    // The flag comes from the member; codTimestampTz2Text turns it on, while the other entry
    // points leave it as the caller set it.
    if (!ctx->isAllowTimezone) {
        return failConv("date format not recognized");
    }
    CodInt32 bias = ctx->bias;
    // The bias is in minutes and is split by magnitude: -330 prints "-05" as the hour and "30" as
    // the minute. Only the hour carries the sign, so a model with the minute alone loses it.
    CodUint32 a = static_cast<CodUint32>(bias < 0 ? -bias : bias);
    if (!hour) {
        return appendNumber(text, maxLen, a % 60, 2);
    }
    if (appendChar(text, maxLen, bias < 0 ? '-' : '+') != 0) {
        return -1;
    }
    return appendNumber(text, maxLen, a / 60, 2);
}

CodResult printClock(const CodDateStruct* ds, CodText* text, CodUint32 maxLen, bool twelve)
{
    CodUint32 h = ds->hour;
    if (twelve) {
        // Hours 0 and 12 both print as 12, and 13 prints as 01.
        h = h % 12 == 0 ? 12 : h % 12;
    }
    if (appendNumber(text, maxLen, h, 2) != 0 || appendChar(text, maxLen, ':') != 0 ||
        appendNumber(text, maxLen, ds->minute, 2) != 0 || appendChar(text, maxLen, ':') != 0 ||
        appendNumber(text, maxLen, ds->second, 2) != 0) {
        return -1;
    }
    if (twelve) {
        // The space belongs to the word, so it shares the word's overflow check. The case is fixed
        // here; the model's letters do not change it.
        static const CodText kAm = {const_cast<CodChar*>(" AM"), 3, 0};
        static const CodText kPm = {const_cast<CodChar*>(" PM"), 3, 0};
        return appendWord(text, maxLen, ds->hour >= 12 ? kPm : kAm);
    }
    return 0;
}

// The number and zero fill a year element prints of year.
void yearField(DateElementId id, CodInt32 year, CodInt32* value, CodUint32* width)
{
    // For 2005 the results are 5, "05", "005" and "2005". The remainder keeps the sign of a
    // negative ISO year, which is why value is signed and printYear uses appendSigned.
    switch (id) {
        case DATE_ELMT_YEAR1:
            *value = year % 10;
            *width = 0;
            return;
        case DATE_ELMT_YEAR2:
        case DATE_ELMT_RYEAR2:
            *value = year % 100;
            *width = 2;
            return;
        case DATE_ELMT_YEAR3:
            *value = year % 1000;
            *width = 3;
            return;
        default:
            *value = year;
            *width = 4;
            return;
    }
}

CodResult printYear(const CodDateStruct* ds, DateTimeFormatCtx* ctx, CodText* text, CodUint32 maxLen,
                    DateElementId id)
{
    // Records that the model asks for a part of a date; codConvShortTime2Text checks the flag once
    // the whole model is written.
    ctx->isNotShortTimeElmt = 1;
    CodInt32 value;
    CodUint32 width;
    yearField(id, writtenIso(ctx) ? isoYearOf(ds, ctx) : ds->year, &value, &width);
    return appendSigned(text, maxLen, value, width);
}

CodResult printWeekYear(const CodDateStruct* ds, DateTimeFormatCtx* ctx, CodText* text, CodUint32 maxLen,
                        DateElementId id)
{
    ctx->isNotShortTimeElmt = 1;
    CodInt32 year = ds->year;
    CodUint32 week;
    if (id == DATE_ELMT_YEAR_OF_WEEK_X) {
        codDateElmtWeekOfYear(ds->dayOfYear, ds->dayOfWeek, year, DATE_ELMT_WEEK_OF_YEAR_U, &week);
        // Week 0 means the date lies before the year's first week, so it belongs to the year
        // before. Year 0 is kept, which holds the value at 0 or above for the unsigned cast at the
        // end.
        if (week == 0 && year != 0) {
            year--;
        }
    } else {
        codDateElmtWeekOfYear(ds->dayOfYear, ds->dayOfWeek, year, DATE_ELMT_WEEK_OF_YEAR_u, &week);
        if (week == 0 && year != 0) {
            year--;
        } else if (isoWeekday(ds) + yearLength(year) - ds->dayOfYear < 4) {
            // Weekday plus days left in the year is below 4 when 31 December falls on Monday to
            // Wednesday of this same week. Monday 30 December gives 1 + 1 = 2, so most of the week
            // lies in the next year, which then owns it.
            year++;
        }
    }
    return appendNumber(text, maxLen, static_cast<CodUint32>(year), 4);
}

/*
 * ---- pieces ----
 * Most elements print one number of ds or one character. putPiece writes those through an output
 * that either checks the room of each piece (codDateTextConcatElement) or has made sure of room
 * for the longest one beforehand (the writers' loop), so that both follow one set of rules.
 */

// What putPiece returns for the elements it leaves to codDateTextConcatElement, ctx untouched.
constexpr CodResult kNotAPiece = 1;
// Ten digits: a 32-bit number, wider than any zero fill.
constexpr CodUint32 kMaxPieceLen = 10;

// Output for putPiece that tests room on each append and can fail; text->len is current after
// every piece.
struct CheckedOut {
    CodText* text;
    CodUint32 maxLen;
    const CodText* model;  // from the element on

    CodChar written() const { return model->len > 0 ? model->str[0] : '\0'; }
    CodResult number(CodUint32 value, CodUint32 width) { return appendNumber(text, maxLen, value, width); }
    CodResult character(CodChar c) { return appendChar(text, maxLen, c); }
    // Removes the last byte only if it is a dot, and tells whether it did; otherwise the output is
    // unchanged.
    bool dropDot()
    {
        if (text->len > 0 && text->str[text->len - 1] == '.') {
            text->len--;
            return true;
        }
        return false;
    }
};

// Has room for kMaxPieceLen more bytes at pos.
struct UncheckedOut {
    // The start of the text, kept so that dropDot does not read before the buffer.
    const CodChar* begin;
    // The write position. It is the only record of the length until the owner stores it back in
    // text->len.
    CodChar* pos;
    const CodText* model;  // the whole model
    CodUint32 at;          // where the element starts in it

    // The bound is needed because at is summed from element lengths and may lie past the model's
    // end.
    CodChar written() const { return at < model->len ? model->str[at] : '\0'; }
    CodResult number(CodUint32 value, CodUint32 width)
    {
        // putNumber needs ten free bytes whatever the value, which is why callers test
        // kMaxPieceLen before using this output.
        pos = putNumber(pos, value, width);
        return 0;
    }
    CodResult character(CodChar c)
    {
        *pos++ = c;
        return 0;
    }
    bool dropDot()
    {
        if (pos > begin && pos[-1] == '.') {
            pos--;
            return true;
        }
        return false;
    }
};

/*
 * Writes a number or character element. out.written() is the model's byte at the element (0 past
 * its end): the model as written, not the element's row, tells an ISO year.
 */
template <class Out>
__attribute__((always_inline)) inline CodResult putPiece(const CodDateStruct* ds, DateTimeFormatCtx* ctx,
                                                         DateElementId id, Out& out)
{
    switch (id) {
        case DATE_ELMT_BLANK:
        case DATE_ELMT_HYPHEN:
        case DATE_ELMT_COLON:
        case DATE_ELMT_SLASH:
        case DATE_ELMT_BACKSLASH:
        case DATE_ELMT_COMMA:
        case DATE_ELMT_DOT:
        case DATE_ELMT_SEMICOLON:
        case DATE_ELMT_UNDERLINE:
        case DATE_ELMT_LEFT_SQR_BRACKET:
        case DATE_ELMT_RIGHT_SQR_BRACKET:
            // Only separators update preElmtId, and the fraction case reads it to learn whether a
            // dot came before.
            ctx->preElmtId = id;
            // The id is the index, so the separator ids must start at 0 and keep the order of the
            // table.
            return out.character(kSeparatorChars[id]);
        case DATE_ELMT_YEAR1:
        case DATE_ELMT_YEAR2:
        case DATE_ELMT_YEAR3:
        case DATE_ELMT_YEAR4:
        case DATE_ELMT_RYEAR2:
        case DATE_ELMT_RYEAR4: {
            // Tested before any flag is set, because kNotAPiece promises an untouched ctx: the
            // element is then run again through another path.
            CodChar written = out.written();
            if (written == 'I' || written == 'i') {
                return kNotAPiece;
            }
            ctx->isNotShortTimeElmt = 1;
            CodInt32 value;
            CodUint32 width;
            yearField(id, ds->year, &value, &width);
            return out.number(static_cast<CodUint32>(value), width);
        }
        case DATE_ELMT_CENTURY:
            // The hundreds of the year plus one: 2000 prints 21 like 2001, while TRUNC(d, 'CC')
            // still puts 2000 in the century that starts in 1901.
            ctx->isNotShortTimeElmt = 1;
            return out.number(static_cast<CodUint32>(ds->year) / 100 + 1, 2);
        case DATE_ELMT_DAY_OF_WEEK:
            ctx->isNotShortTimeElmt = 1;
            // dayOfWeek runs from 1 for Sunday to 7. With isFuncDateFormat set the range becomes 0
            // to 6; initCtx leaves that flag clear.
            return out.number(ds->dayOfWeek - (ctx->isFuncDateFormat ? 1u : 0u), 0);
        case DATE_ELMT_DAY1:
            ctx->isNotShortTimeElmt = 1;
            return out.number(ds->day, 0);
        case DATE_ELMT_DAY2:
            ctx->isNotShortTimeElmt = 1;
            return out.number(ds->day, 2);
        case DATE_ELMT_DAY_OF_YEAR:
            ctx->isNotShortTimeElmt = 1;
            return out.number(ds->dayOfYear, 3);
        case DATE_ELMT_FRACTION:
        case DATE_ELMT_FRACTION1:
        case DATE_ELMT_FRACTION2:
        case DATE_ELMT_FRACTION3:
        case DATE_ELMT_FRACTION4:
        case DATE_ELMT_FRACTION5:
        case DATE_ELMT_FRACTION6:
        case DATE_ELMT_FRACTION7:
        case DATE_ELMT_FRACTION8:
        case DATE_ELMT_FRACTION9: {
            // Only noted here; whether a fraction is allowed is decided in
            // codConvDatetimeStamp2Text, when the whole model has been seen.
            ctx->isFractionMatch = 1;
            CodUint32 us = ds->fraction;
            // An ISO text drops a zero fraction together with the dot before it.
            if (ctx->isIsoFormat && us == 0 && ctx->preElmtId == DATE_ELMT_DOT && out.dropDot()) {
                return 0;
            }
            // Entries 1 to 5 are divisors and 7 to 9 multipliers. For 123456 microseconds, three
            // digits give 123456 / 1000 = 123 and nine give 123456 * 1000 = 123456000, which still
            // fits 32 bits.
            static constexpr CodUint32 kScale[10] = {1, 100000, 10000, 1000, 100, 10, 1, 10, 100, 1000};
            // Relies on the ids FRACTION1 to FRACTION9 following DATE_ELMT_FRACTION without a gap;
            // the plain form means six digits.
            CodUint32 digits = id == DATE_ELMT_FRACTION ? 6 : static_cast<CodUint32>(id - DATE_ELMT_FRACTION);
            // FF, the common one, without the division by a table entry.
            CodUint32 value = digits == 6 ? us : (digits < 6 ? us / kScale[digits] : us * kScale[digits]);
            // The fill keeps leading zeros that carry value: 5000 microseconds in three digits is
            // 5, printed as "005". Digits beyond the width are cut, not rounded.
            return out.number(value, digits);
        }
        case DATE_ELMT_HOUR12_1:
        case DATE_ELMT_HOUR12_2:
            // The two forms differ only in zero fill: 15 o'clock is "3" or "03".
            return out.number(ds->hour % 12 == 0 ? 12u : ds->hour % 12u, id == DATE_ELMT_HOUR12_2 ? 2 : 0);
        case DATE_ELMT_HOUR24_1:
            return out.number(ds->hour, 0);
        case DATE_ELMT_HOUR24_2:
            return out.number(ds->hour, 2);
        case DATE_ELMT_MINUTE:
            return out.number(ds->minute, 2);
        case DATE_ELMT_SECOND:
            return out.number(ds->second, 2);
        case DATE_ELMT_SECOND_OF_DAY:
            return out.number(ds->secondOfDay, 5);
        case DATE_ELMT_WEEK_OF_MONTH:
            ctx->isNotShortTimeElmt = 1;
            // Counts blocks of seven days from the first of the month, whatever the weekday: day 7
            // is in week 1, day 8 in week 2, day 29 in week 5.
            return out.number(static_cast<CodUint32>((ds->day - 1) / 7 + 1), 0);
        case DATE_ELMT_MONTH1:
            ctx->isNotShortTimeElmt = 1;
            return out.number(ds->month, 0);
        case DATE_ELMT_MONTH2:
            ctx->isNotShortTimeElmt = 1;
            return out.number(ds->month, 2);
        case DATE_ELMT_MONTH_QUARTER:
            ctx->isNotShortTimeElmt = 1;
            // Month 0 is caught first, as month - 1u would wrap to a huge number. May gives 4 / 3
            // + 1 = 2.
            return out.number(ds->month == 0 ? 0u : (ds->month - 1u) / 3 + 1, 0);
        case DATE_ELMT_DOUBLE_PERCENT:
            return out.character('%');
        case DATE_ELMT_T:
            // Where T is not allowed the element is passed on and ends in the "unknown date
            // format" error of codDateTextConcatElement.
            if (!ctx->isAllowFmtT) {
                return kNotAPiece;
            }
            // Set even when no T is printed for a short time. It affects the zero fractions that
            // come later and the fraction check for dates at the end.
            ctx->isIsoFormat = 1;
            return ctx->isShortTime ? 0 : out.character('T');
        default:
            return kNotAPiece;
    }
}

}  // namespace

// Appends one element with every check. Before the call ctx->preFmt must start at the element and
// ctx->currFmt just after it, and ds->dayOfWeek must be 1 to 7, since it indexes the name tables.
// consumed returns how many model bytes after the element were used up as well, which the caller
// has to skip.
CodResult codDateTextConcatElement(const CodDateStruct* ds, DateTimeFormatCtx* ctx, CodText* text,
                                   DateElementId elementId, CodUint32 maxLen, CodUint32* consumed)
{
    *consumed = 0;
    CheckedOut out{text, maxLen, ctx->preFmt};
    CodResult r = putPiece(ds, ctx, elementId, out);
    if (r != kNotAPiece) {
        return r;
    }
    LetterCase lc;
    switch (elementId) {
        case DATE_ELMT_DQUOTES: {
            const CodText* rest = ctx->currFmt;
            // currFmt starts after the opening quote. Without a closing quote the literal runs to
            // the end of the model; with one, consumed counts the quote too, though it is not
            // printed.
            const void* q = memchr(rest->str, '"', rest->len);
            CodUint32 n = q == nullptr ? rest->len : static_cast<CodUint32>(static_cast<const CodChar*>(q) - rest->str);
            CodText literal = {rest->str, n, 0};
            *consumed = q == nullptr ? n : n + 1;
            return appendWord(text, maxLen, literal);
        }
        case DATE_ELMT_AM:
        case DATE_ELMT_PM: {
            bool pm = ds->hour >= 12;
            // The model's letters choose the case only for isToChar, which initCtx sets; other
            // callers get capitals.
            lc = ctx->isToChar ? letterCase(ctx) : CASE_UPPER;
            static const CodText kWords[3][2] = {
                {{const_cast<CodChar*>("am"), 2, 0}, {const_cast<CodChar*>("pm"), 2, 0}},
                {{const_cast<CodChar*>("Am"), 2, 0}, {const_cast<CodChar*>("Pm"), 2, 0}},
                {{const_cast<CodChar*>("AM"), 2, 0}, {const_cast<CodChar*>("PM"), 2, 0}},
            };
            return appendWord(text, maxLen, kWords[lc][pm ? 1 : 0]);
        }
        case DATE_ELMT_AM_DOT:
        case DATE_ELMT_PM_DOT: {
            bool pm = ds->hour >= 12;
            // Only the first letter counts here, so there is no first-upper form.
            bool lower = ctx->preFmt->len > 0 && isLower(ctx->preFmt->str[0]);
            static const CodText kWords[2][2] = {
                {{const_cast<CodChar*>("A.M."), 4, 0}, {const_cast<CodChar*>("P.M."), 4, 0}},
                {{const_cast<CodChar*>("a.m."), 4, 0}, {const_cast<CodChar*>("p.m."), 4, 0}},
            };
            return appendWord(text, maxLen, kWords[lower ? 1 : 0][pm ? 1 : 0]);
        }
        case DATE_ELMT_YEAR1:
        case DATE_ELMT_YEAR2:
        case DATE_ELMT_YEAR3:
        case DATE_ELMT_YEAR4:
        case DATE_ELMT_RYEAR2:
        case DATE_ELMT_RYEAR4:
            return printYear(ds, ctx, text, maxLen, elementId);
        case DATE_ELMT_YEAR_OF_WEEK_X:
        case DATE_ELMT_YEAR_OF_WEEK_x:
            return printWeekYear(ds, ctx, text, maxLen, elementId);
        case DATE_ELMT_DAY_NAME:
            ctx->isNotShortTimeElmt = 1;
            // The weekday counts from 1 and the tables from 0, hence the minus one.
            return appendWord(text, maxLen, caseWord(letterCase(ctx), gDayNamesUpper, gDayNamesFirstUpper,
                                                     gDayNamesLower, ds->dayOfWeek - 1));
        case DATE_ELMT_DAY_ABBR_NAME:
            ctx->isNotShortTimeElmt = 1;
            return appendWord(text, maxLen, caseWord(letterCase(ctx), gDayAbbrNamesUpper, gDayAbbrNamesFirstUpper,
                                                     gDayAbbrNamesLower, ds->dayOfWeek - 1));
        case DATE_ELMT_DAY_NAME_FIRST_UPPER:
            ctx->isNotShortTimeElmt = 1;
            // The name has one fixed form here, so the model's letters are not looked at.
            return appendWord(text, maxLen, gDayNamesFirstUpper[ds->dayOfWeek - 1]);
        case DATE_ELMT_DAY_SUFFIX:
            ctx->isNotShortTimeElmt = 1;
            // The table is indexed by the day itself; a day above 31 falls back to entry 0.
            return appendWord(text, maxLen, gDayOfMonthSuffix[ds->day < 32 ? ds->day : 0]);
        case DATE_ELMT_DAY_JULIAN:
            ctx->isNotShortTimeElmt = 1;
            return printJulian(ds, ctx, text, maxLen, consumed);
        case DATE_ELMT_TIME12:
            return printClock(ds, text, maxLen, true);
        case DATE_ELMT_TIME24:
            return printClock(ds, text, maxLen, false);
        case DATE_ELMT_WEEK_OF_YEAR:
            ctx->isNotShortTimeElmt = 1;
            if (writtenIso(ctx)) {
                return appendNumber(text, maxLen, isoWeekOf(ds), 2);
            }
            // Weeks here are blocks of seven days from 1 January: day 7 is in week 1, day 8 in
            // week 2, and day 365 in week 53.
            return appendNumber(text, maxLen, static_cast<CodUint32>((ds->dayOfYear - 1) / 7 + 1), 2);
        case DATE_ELMT_WEEK_OF_YEAR_U:
        case DATE_ELMT_WEEK_OF_YEAR_u:
        case DATE_ELMT_WEEK_OF_YEAR_V:
        case DATE_ELMT_WEEK_OF_YEAR_v: {
            ctx->isNotShortTimeElmt = 1;
            CodUint32 week;
            codDateElmtWeekOfYear(ds->dayOfYear, ds->dayOfWeek, ds->year, elementId, &week);
            return appendNumber(text, maxLen, week, 2);
        }
        case DATE_ELMT_MONTH_ABBR_NAME:
        case DATE_ELMT_MONTH_NAME:
        case DATE_ELMT_MONTH_NAME_FIRST_UPPER: {
            ctx->isNotShortTimeElmt = 1;
            // Also guards the lookups below, where month 0 would give index -1.
            if (ds->month == 0 || ds->month > 12) {
                static const CodText kNull = {const_cast<CodChar*>("NULL"), 4, 0};
                return appendWord(text, maxLen, kNull);
            }
            int m = ds->month - 1;
            if (elementId == DATE_ELMT_MONTH_NAME_FIRST_UPPER) {
                return appendWord(text, maxLen, gMonthNamesFirstUpper[m]);
            }
            lc = letterCase(ctx);
            if (elementId == DATE_ELMT_MONTH_ABBR_NAME) {
                return appendWord(text, maxLen,
                                  caseWord(lc, gMonthAbbrNamesUpper, gMonthAbbrNamesFirstUpper, gMonthAbbrNamesLower, m));
            }
            return appendWord(text, maxLen, caseWord(lc, gMonthNamesUpper, gMonthNamesFirstUpper, gMonthNamesLower, m));
        }
        case DATE_ELMT_TIMEZONE_HOUR:
            return printZone(ctx, text, maxLen, true);
        case DATE_ELMT_TIMEZONE_MINUTE:
            return printZone(ctx, text, maxLen, false);
        case DATE_ELMT_CHARACTOR: {
            if (ctx->preFmt->len == 0) {
                return 0;
            }
            CodChar c = ctx->preFmt->str[0];
            // preFmt reaches to the end of the model, so a length of 1 means the '%' is its last
            // byte. Only then is it printed; elsewhere it is dropped without an error.
            if (c == '%' && ctx->preFmt->len != 1) {
                return 0;
            }
            return appendChar(text, maxLen, c);
        }
        default:
            // T where the caller allows none comes here too.
            return failConv("unknown date format");
    }
}

/* ---- the writers ---- */

namespace {

void initCtx(DateTimeFormatCtx* ctx, const DateTimeElmtMember* member, CodInt64 value)
{
    // Clears the flags that the elements set while writing, and isShortTime with them, so a caller
    // that needs isShortTime must set it after this call.
    memset(ctx, 0, sizeof(*ctx));
    ctx->dateTimeValue = value;
    ctx->bias = member->bias;
    // Anything but a dot would do as a start, so that a fraction at the head of the model finds no
    // dot before it.
    ctx->preElmtId = DATE_ELMT_BLANK;
    ctx->isToChar = 1;
    ctx->enableZeroDate = 1;
    ctx->enableZeroInDate = 1;
    ctx->isAllowFmtT = member->isAllowFmtT ? 1 : 0;
    ctx->isAllowTimezone = member->isAllowTimezone ? 1 : 0;
    ctx->isDate = member->isDate ? 1 : 0;
}

void skipModel(CodText* model, CodUint32 n)
{
    // Cuts at what is left, so that len cannot wrap below 0.
    n = n < model->len ? n : model->len;
    model->str += n;
    model->len -= n;
}

// The view of model from byte at on, cut at its end as skipModel cuts.
inline void modelFrom(const CodText* model, CodUint32 at, CodText* view)
{
    CodUint32 n = at < model->len ? at : model->len;
    view->str = model->str + n;
    view->len = model->len - n;
}

// Appends one element: a number or character without checks when the longest one fits, the others
// (and those that do not fit) as codDateTextConcatElement does.
inline CodResult writeElement(const CodDateStruct* ds, DateTimeFormatCtx* ctx, CodText* text, CodUint32 maxLen,
                              DateElementId id, CodUint32* consumed)
{
    // Added in 64 bits, as a length near the 32-bit limit would wrap and seem to leave room.
    if (static_cast<CodUint64>(text->len) + kMaxPieceLen <= maxLen) {
        // preFmt already starts at the element, so its place in that view is 0.
        UncheckedOut out{text->str, text->str + text->len, ctx->preFmt, 0};
        // The unchecked output cannot fail, so the other result is success. For kNotAPiece nothing
        // was written and ctx is unchanged, and the checked call below can start afresh.
        if (putPiece(ds, ctx, id, out) != kNotAPiece) {
            text->len = static_cast<CodUint32>(out.pos - text->str);
            *consumed = 0;
            return 0;
        }
    }
    return codDateTextConcatElement(ds, ctx, text, id, maxLen, consumed);
}

// Appends every element of the member's model in order, from its pre-parsed rows when it has them.
CodResult writeElements(const CodDateStruct* ds, DateTimeFormatCtx* ctx, const DateTimeElmtMember* member,
                        CodText* text, CodUint32 maxLen)
{
    // Two routes give the same text: pre-parsed rows are walked with a local write position, and a
    // model without them is fetched element by element. In both, putPiece is tried first and
    // codDateTextConcatElement takes what it leaves or what may not fit.
    const CodText model = *member->fmt;
    CodText rest = model;
    CodText pre = model;
    // ctx now points at locals of this call. After the return only its flags may be read, which is
    // all the callers do.
    ctx->currFmt = &rest;
    ctx->preFmt = &pre;
    CodUint32 consumed;
    if (member->arrayElmtId != nullptr && member->elmtCount > 0 && member->arrayElmtId[0] != DATE_ELEMENT_ROW_NONE) {
        // Locals, which the byte stores below cannot alias.
        const CodUint8* row = member->arrayElmtId;
        // The walk ends here or at the first row number outside gDateElements, whichever comes
        // first.
        const CodUint8* const rowsEnd = row + member->elmtCount;
        CodChar* const begin = text->str;
        CodChar* pos = begin + text->len;
        // Up to here every number and character element fits unchecked; below 0 when none does.
        const ptrdiff_t fastEnd = static_cast<ptrdiff_t>(maxLen) - static_cast<ptrdiff_t>(kMaxPieceLen);
        // The element's place in the model; the views of it are set only for the elements that read them.
        CodUint32 at = 0;
        for (; row != rowsEnd && *row < DATE_ELEMENT_ROW_COUNT; row++) {
            const DateElement* e = &gDateElements[*row];
            // The element's length in the table gives its length in the model: in YYYY-MM, with
            // YYYY as one element, the places are 0, 4 and 5.
            CodUint32 next = at + e->text.len;
            // With a maxLen of 19 this holds up to 9 bytes written. Later elements take the
            // checked path, where a two-digit number may still fit exactly.
            if (pos - begin <= fastEnd) {
                UncheckedOut out{begin, pos, &model, at};
                if (putPiece(ds, ctx, e->id, out) != kNotAPiece) {
                    pos = out.pos;
                    at = next;
                    continue;
                }
            }
            // The checked path appends at text->len, so the local position must be stored before
            // the call and read back after it.
            text->len = static_cast<CodUint32>(pos - begin);
            modelFrom(&model, at, &pre);
            // Starts after the element, where a literal looks for its closing quote and J for its
            // SP.
            modelFrom(&model, next, &rest);
            if (codDateTextConcatElement(ds, ctx, text, e->id, maxLen, &consumed) != 0) {
                return -1;
            }
            pos = begin + text->len;
            // Steps over the bytes taken beyond the element, such as the body of a quoted literal;
            // otherwise later elements would see the wrong letters for their case and ISO tests.
            at = next + consumed;
            // "JSP" is pre-parsed as J and SP; J has taken the SP already.
            if (e->id == DATE_ELMT_DAY_JULIAN && consumed == 2 && row + 1 != rowsEnd && row[1] == kSpellRow) {
                // Without this the SP row would be written as an element of its own. at has
                // already moved past its two bytes through consumed.
                row++;
            }
        }
        // The unchecked elements moved only pos, so the length is stored once here.
        text->len = static_cast<CodUint32>(pos - begin);
        return 0;
    }
    for (;;) {
        // Saved before the fetch, which moves rest past the element, so that pre still shows how
        // the element was written.
        pre.str = rest.str;
        pre.len = rest.len;
        const DateElement* e;
        CodBool isEnd;
        CodUint8 rowNo;
        if (codFetchDateElement(&rest, &e, &isEnd, &rowNo) != 0) {
            return -1;
        }
        if (isEnd) {
            return 0;
        }
        if (writeElement(ds, ctx, text, maxLen, e->id, &consumed) != 0) {
            return -1;
        }
        // rest already stands after the element; this skips what the element took in addition.
        skipModel(&rest, consumed);
    }
}

}  // namespace

CodResult codConvDatetimeStamp2Text(CodDate value, const DateTimeElmtMember* member, CodText* text, CodUint32 maxLen)
{
    // The check takes a pointer, so it is given a copy and the conversion below uses the value as
    // passed in.
    CodDate checked = value;
    if (checkDateOverFlow(&checked, COD_TRUE, COD_TRUE) != 0) {
        guardErrorCode();
        return -1;
    }
    // The text is replaced, not extended. A value that fails the range check above leaves the old
    // content in place.
    text->len = 0;
    CodDateStruct ds;
    codGetDateStruct(value, &ds);
    // Moves the weekday to the 1 to 7 form, Sunday first, that the elements expect. It is set
    // after codGetDateStruct so that the value stays.
    ds.dayOfWeek = static_cast<CodUint8>(codGetDayOfWeek(value) + 1);
    DateTimeFormatCtx ctx;
    initCtx(&ctx, member, value);
    if (writeElements(&ds, &ctx, member, text, maxLen) != 0) {
        guardErrorCode();
        return -1;
    }
    // Tested after writing because a T anywhere in the model, even behind the fraction, makes the
    // text ISO and the fraction legal. On this error text already holds the output.
    if (ctx.isDate && ctx.isFractionMatch && !ctx.isIsoFormat) {
        return failConv("illegal format");
    }
    return 0;
}

CodResult codConvShortTime2Text(CodShortTime time, const DateTimeElmtMember* member, CodText* text, CodUint32 maxLen)
{
    text->len = 0;
    CodDateStruct ds;
    memset(&ds, 0, sizeof(ds));
    codGetTimeStruct(time, &ds);
    ds.year = 1;
    ds.month = 1;
    ds.day = 1;
    ds.dayOfYear = 1;
    ds.dayOfWeek = 1;
    DateTimeFormatCtx ctx;
    initCtx(&ctx, member, time);
    // Must follow initCtx, which clears the whole context.
    ctx.isShortTime = 1;
    if (writeElements(&ds, &ctx, member, text, maxLen) != 0) {
        guardErrorCode();
        return -1;
    }
    // Hours, minutes, seconds and fractions leave the flag clear, so a model made of those and
    // separators passes. The error comes after writing, so text is already filled.
    if (ctx.isNotShortTimeElmt) {
        return failConv("illegal format");
    }
    return 0;
}

CodResult codDate2Text(CodDate date, DateTimeElmtMember* member, CodText* text, CodUint32 maxLen)
{
    codDateUseDefaultModel(member, &gDefaultDateFormat);
    // Brings in the rule against fractions outside an ISO text. The changes are made in the
    // caller's member and stay there after the call.
    member->isDate = COD_TRUE;
    member->bias = 32767;
    return codConvDatetimeStamp2Text(date, member, text, maxLen);
}

CodResult codTimestamp2Text(CodDate stamp, DateTimeElmtMember* member, CodText* text, CodUint32 maxLen)
{
    codDateUseDefaultModel(member, &gDefaultTimestampFormat);
    // Allows fractions without a T in the model.
    member->isDate = COD_FALSE;
    // If the caller allows zone elements, they print as "+00" and "00".
    member->bias = 0;
    return codConvDatetimeStamp2Text(stamp, member, text, maxLen);
}

CodResult codTimestampTz2Text(CodDate stamp, DateTimeElmtMember* member, CodText* text, CodUint32 maxLen)
{
    codDateUseDefaultModel(member, &gDefaultTimestampTzFormat);
    member->isDate = COD_FALSE;
    // The bias is not set here, unlike in the other entry points: the caller must have put the
    // zone's offset in minutes into the member.
    member->isAllowTimezone = COD_TRUE;
    return codConvDatetimeStamp2Text(stamp, member, text, maxLen);
}

CodResult codShortTime2Text(CodShortTime time, DateTimeElmtMember* member, CodText* text, CodUint32 maxLen)
{
    // isDate is left alone, as codConvShortTime2Text does not test it.
    codDateUseDefaultModel(member, &gDefaultShortTimeFormat);
    member->bias = 32767;
    return codConvShortTime2Text(time, member, text, maxLen);
}

/* ---- national text ---- */

CodChar* codDateAllocWorkBuffer(void)
{
    // The caller owns the block and must release it with free(). On failure the error is already
    // raised and the result is null.
    CodChar* work = static_cast<CodChar*>(malloc(kNTextWorkSize));
    if (work == nullptr) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(kNTextWorkSize),
                  "date charset conversion");
    }
    return work;
}

CodResult codDateTextToNText(CodUint16 srcCharset, CodText* text, CodUint32 maxLen)
{
    CodChar* work = codDateAllocWorkBuffer();
    if (work == nullptr) {
        return -1;
    }
    CodText ntext = {work, 0, 0};
    // The conversion needs a second buffer because text is both its source and, after the copy
    // back, its destination.
    CodResult r = codText2NText(text, srcCharset, &ntext, UTF16, kNTextWorkSize);
    if (r == 0) {
        // The limit applies to the converted size. An ASCII character takes two bytes in UTF-16,
        // so a text of 19 characters needs 38.
        r = codTextCopy(&ntext, text, maxLen);
    }
    // Stands before the test of r so that the block is released on both outcomes.
    free(work);
    if (r != 0) {
        guardErrorCode();
    }
    return r;
}

CodResult codDate2NText(CodDate date, DateTimeElmtMember* member, CodUint16 srcCharset, CodText* text,
                        CodUint32 maxLen)
{
    // maxLen is applied twice: to the plain text written here in the caller's buffer, and then to
    // the national text that replaces it.
    if (codDate2Text(date, member, text, maxLen) != 0) {
        return -1;
    }
    return codDateTextToNText(srcCharset, text, maxLen);
}

CodResult codTimestamp2NText(CodDate stamp, DateTimeElmtMember* member, CodUint16 srcCharset, CodText* text,
                             CodUint32 maxLen)
{
    if (codTimestamp2Text(stamp, member, text, maxLen) != 0) {
        return -1;
    }
    return codDateTextToNText(srcCharset, text, maxLen);
}

CodResult codTimestampTz2NText(CodDate stamp, DateTimeElmtMember* member, CodUint16 srcCharset, CodText* text,
                               CodUint32 maxLen)
{
    // As in codTimestampTz2Text, the member must come with its bias set. On failure the error is
    // already raised and no conversion is tried.
    if (codTimestampTz2Text(stamp, member, text, maxLen) != 0) {
        return -1;
    }
    return codDateTextToNText(srcCharset, text, maxLen);
}

CodResult codShortTime2NText(CodShortTime time, DateTimeElmtMember* member, CodUint16 srcCharset, CodText* text,
                             CodUint32 maxLen)
{
    if (codShortTime2Text(time, member, text, maxLen) != 0) {
        return -1;
    }
    return codDateTextToNText(srcCharset, text, maxLen);
}
