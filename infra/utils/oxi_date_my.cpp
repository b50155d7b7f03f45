/*
 * oxi_date_my.cpp
 *    Percent-token formats of the MySQL dialect: the token table and its fetch, writing dates,
 *    time stamps and dialect TIMEs, the str_to_date reading, names, TIMESTAMPDIFF and the UTC
 *    text of now.
 *
 * Printing goes through the model printer (codDateTextConcatElement) with isFuncDateFormat set
 * and isToChar clear; reading goes through the model element readers, so both share the
 * validators and the messages of the models.
 */
#include "utils/oxi_date_my.h"

#include <string.h>

#include "error/oxi_error_base.h"
#include "string/oxi_string.h"
#include "utils/oxi_date_calc.h"
#include "utils/oxi_date_read.h"
#include "utils/oxi_timer.h"

// The argument must be a string literal: sizeof counts its bytes and the terminator is taken off,
// whereas a pointer would give the pointer's size. The cast only fits the non-const member; the
// bytes must not be written.
#define MY_TEXT(s) {const_cast<CodChar*>(s), sizeof(s) - 1, 0}

// Row 0 is what a fetch returns for a character that starts no known token. The single-character
// rows after it are never indexed by TokenIndex, so separators in a format arrive as row 0 too.
// Letter case matters: "%M" is a month name, "%m" a month number, "%i" minutes and "%I" an hour.
const DateElement gDateFormatElements[DATE_FORMAT_ELEMENT_ROW_COUNT] = {
    {DATE_ELMT_CHARACTOR, MY_TEXT(" "), 0},
    {DATE_ELMT_BLANK, MY_TEXT(" "), 0},
    {DATE_ELMT_COMMA, MY_TEXT(","), 0},
    {DATE_ELMT_HYPHEN, MY_TEXT("-"), 0},
    {DATE_ELMT_BACKSLASH, MY_TEXT("\\"), 0},
    {DATE_ELMT_SLASH, MY_TEXT("/"), 0},
    {DATE_ELMT_DOT, MY_TEXT("."), 0},
    {DATE_ELMT_SEMICOLON, MY_TEXT(";"), 0},
    {DATE_ELMT_COLON, MY_TEXT(":"), 0},
    {DATE_ELMT_UNDERLINE, MY_TEXT("_"), 0},
    {DATE_ELMT_LEFT_SQR_BRACKET, MY_TEXT("["), 0},
    {DATE_ELMT_RIGHT_SQR_BRACKET, MY_TEXT("]"), 0},
    {DATE_ELMT_DQUOTES, MY_TEXT("\""), 0},
    {DATE_ELMT_DOUBLE_PERCENT, MY_TEXT("%%"), 0},
    {DATE_ELMT_DAY_ABBR_NAME, MY_TEXT("%a"), 0},
    {DATE_ELMT_MONTH_ABBR_NAME, MY_TEXT("%b"), 0},
    {DATE_ELMT_MONTH1, MY_TEXT("%c"), 0},
    {DATE_ELMT_DAY_SUFFIX, MY_TEXT("%D"), 0},
    {DATE_ELMT_DAY2, MY_TEXT("%d"), 0},
    {DATE_ELMT_DAY1, MY_TEXT("%e"), 0},
    {DATE_ELMT_FRACTION, MY_TEXT("%f"), 0},
    {DATE_ELMT_HOUR24_2, MY_TEXT("%H"), 0},
    {DATE_ELMT_HOUR12_2, MY_TEXT("%h"), 0},
    {DATE_ELMT_HOUR12_2, MY_TEXT("%I"), 0},
    {DATE_ELMT_MINUTE, MY_TEXT("%i"), 0},
    {DATE_ELMT_DAY_OF_YEAR, MY_TEXT("%j"), 0},
    {DATE_ELMT_HOUR24_1, MY_TEXT("%k"), 0},
    {DATE_ELMT_HOUR12_1, MY_TEXT("%l"), 0},
    {DATE_ELMT_MONTH_NAME_FIRST_UPPER, MY_TEXT("%M"), 0},
    {DATE_ELMT_MONTH2, MY_TEXT("%m"), 0},
    {DATE_ELMT_AM, MY_TEXT("%p"), 0},
    {DATE_ELMT_TIME12, MY_TEXT("%r"), 0},
    {DATE_ELMT_SECOND, MY_TEXT("%S"), 0},
    {DATE_ELMT_SECOND, MY_TEXT("%s"), 0},
    {DATE_ELMT_TIME24, MY_TEXT("%T"), 0},
    {DATE_ELMT_WEEK_OF_YEAR_U, MY_TEXT("%U"), 0},
    {DATE_ELMT_WEEK_OF_YEAR_u, MY_TEXT("%u"), 0},
    {DATE_ELMT_WEEK_OF_YEAR_V, MY_TEXT("%V"), 0},
    {DATE_ELMT_WEEK_OF_YEAR_v, MY_TEXT("%v"), 0},
    {DATE_ELMT_DAY_NAME_FIRST_UPPER, MY_TEXT("%W"), 0},
    {DATE_ELMT_DAY_OF_WEEK, MY_TEXT("%w"), 0},
    {DATE_ELMT_YEAR_OF_WEEK_X, MY_TEXT("%X"), 0},
    {DATE_ELMT_YEAR_OF_WEEK_x, MY_TEXT("%x"), 0},
    {DATE_ELMT_YEAR4, MY_TEXT("%Y"), 0},
    {DATE_ELMT_YEAR2, MY_TEXT("%y"), 0},
};

// Starts with Monday at 0, unlike the gDayNames tables, which start with Sunday; an index for one
// does not fit the other.
const CodText MyDayName[7] = {MY_TEXT("Monday"), MY_TEXT("Tuesday"),  MY_TEXT("Wednesday"), MY_TEXT("Thursday"),
                              MY_TEXT("Friday"), MY_TEXT("Saturday"), MY_TEXT("Sunday")};

// The texts must be upper case, because identifyTimestampDiffFmt raises only the caller's text
// before comparing.
const TimestampDiffElement gTimestampDiffElements[9] = {
    {DATE_ELMT_DAY, MY_TEXT("DAY")},         {DATE_ELMT_HOUR_NAME, MY_TEXT("HOUR")},
    {DATE_ELMT_MICROSECOND_NAME, MY_TEXT("MICROSECOND")}, {DATE_ELMT_MINUTE_NAME, MY_TEXT("MINUTE")},
    {DATE_ELMT_MONTH, MY_TEXT("MONTH")},     {DATE_ELMT_QUARTER_NAME, MY_TEXT("QUARTER")},
    {DATE_ELMT_SECOND_NAME, MY_TEXT("SECOND")}, {DATE_ELMT_WEEK_NAME, MY_TEXT("WEEK")},
    {DATE_ELMT_YEAR_NAME, MY_TEXT("YEAR")},
};

namespace {

// Row 0 can mean "no token" because the index scan stops at row 1, so a zeroed entry is an unknown
// letter.
constexpr CodUint8 kNoRow = 0;
constexpr CodInt64 kDay = COD_USECS_PER_DAY;

/*
 * Row of each token letter; the rows are scanned once at load time (the table itself is constant
 * data), so a fetch is one load. The scan runs from row 44 down, as a case-sensitive match of the
 * rows would find them.
 */
struct TokenIndex {
    CodUint8 row[128];
    // row() zeroes the array, which sets each entry to kNoRow before the scan fills in the known
    // letters.
    TokenIndex() : row()
    {
        for (int r = DATE_FORMAT_ELEMENT_ROW_COUNT - 1; r >= 1; r--) {
            const CodText& t = gDateFormatElements[r].text;
            // The length and '%' tests leave out the single-character rows. The kNoRow test keeps
            // the first hit of the downward scan, so if a letter had two rows the later one would
            // win.
            if (t.len == 2 && t.str[0] == '%' && row[static_cast<CodUint8>(t.str[1])] == kNoRow) {
                row[static_cast<CodUint8>(t.str[1])] = static_cast<CodUint8>(r);
            }
        }
    }
};
// Filled during static initialisation. Code that runs in another file's static constructors may
// still find it zeroed, and then each token would come back as row 0.
const TokenIndex kIndex;

CodResult failConv(const CodChar* reason)
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", reason);
    return -1;
}

// Used when the text does not fit a token or literal; incorrectForFunction covers a malformed
// clock, text left over after the format, and text given with an empty format.
CodResult incorrect()
{
    return failConv("incorrect datetime value");
}

CodResult incorrectForFunction()
{
    return failConv("incorrect datetime value for function str_to_date");
}

// There is no bounds check: n must not exceed t->len, or the unsigned length wraps round.
inline void advance(CodText* t, CodUint32 n)
{
    t->str += n;
    t->len -= n;
}

inline bool isDigit(CodChar c)
{
    return c >= '0' && c <= '9';
}

inline bool isLetter(CodChar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline CodChar upper(CodChar c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<CodChar>(c - 'a' + 'A') : c;
}

void skipBlanks(CodText* t)
{
    while (t->len > 0 && t->str[0] == ' ') {
        advance(t, 1);
    }
}

}  // namespace

/* ---- tokens ---- */

namespace {

// The fetch itself, inlined into the writers' and the reader's loops.
inline void fetchToken(CodText* fmt, const DateElement** elmt, CodBool* isEnd)
{
    if (fmt->len == 0) {
        *isEnd = COD_TRUE;
        *elmt = nullptr;
        return;
    }
    *isEnd = COD_FALSE;
    // A '%' that ends the format, or stands before an unknown letter, falls through to row 0 and
    // takes one character only. "%q" is therefore fetched as '%' and then as a plain 'q'.
    if (fmt->str[0] == '%' && fmt->len >= 2) {
        // The cast to unsigned keeps bytes from 128 up from becoming negative; they are then
        // turned away before the 128-entry table is read.
        const CodUint8 c = static_cast<CodUint8>(fmt->str[1]);
        const CodUint8 row = c < 128 ? kIndex.row[c] : kNoRow;
        if (row != kNoRow) {
            *elmt = &gDateFormatElements[row];
            advance(fmt, 2);
            return;
        }
    }
    *elmt = &gDateFormatElements[0];
    advance(fmt, 1);
}

}  // namespace

void codFetchDateFmtElement(CodText* fmt, const DateElement** elmt, CodBool* isEnd)
{
    fetchToken(fmt, elmt, isEnd);
}

/* ---- writing ---- */

namespace {

// The two-digit field a token prints as "%02u", or 100 when it prints anything else.
inline CodUint32 twoDigitField(const CodDateStruct* ds, DateElementId id)
{
    switch (id) {
        case DATE_ELMT_MONTH2:
            return ds->month;
        case DATE_ELMT_DAY2:
            return ds->day;
        case DATE_ELMT_HOUR24_2:
            // Hours are held in 16 bits and may need three digits; 100 hands such a value to the
            // printer instead of cutting it.
            return ds->hour < 100 ? ds->hour : 100;
        case DATE_ELMT_MINUTE:
            return ds->minute;
        case DATE_ELMT_SECOND:
            return ds->second;
        default:
            return 100;
    }
}

// Prints every token of fmt from ds through the model printer.
CodResult printTokens(const CodDateStruct* ds, DateTimeFormatCtx* ctx, const CodText* fmt, CodText* text,
                      CodUint32 maxLen)
{
    CodText rest = *fmt;
    CodText pre = rest;
    // ctx now points at two locals of this function, so these pointers must not be used after it
    // returns.
    ctx->currFmt = &rest;
    ctx->preFmt = &pre;
    for (;;) {
        // Taken before the fetch, so that pre still starts at the token itself while rest is
        // already behind it; the printer needs both positions.
        pre = rest;
        const DateElement* e;
        CodBool isEnd;
        fetchToken(&rest, &e, &isEnd);
        if (isEnd) {
            return 0;
        }
        // The literal characters and the fixed-width numbers of the usual formats are written
        // here; everything else, and any output that would not fit, goes through the printer.
        if (text->len <= maxLen && maxLen - text->len >= 4) {
            // At least 4 bytes are free here, enough for the widest direct write, the year. The
            // test of len against maxLen comes first because the subtraction is unsigned.
            CodChar* w = text->str + text->len;
            // Row 0 with a '%' is an unknown token or a lone percent sign, which is left to the
            // printer.
            if (e == &gDateFormatElements[0] && pre.str[0] != '%') {
                *w = pre.str[0];
                text->len++;
                continue;
            }
            const CodUint32 two = twoDigitField(ds, e->id);
            if (two < 100) {
                // A value of 7 gives "07" and 45 gives "45".
                w[0] = static_cast<CodChar>('0' + two / 10);
                w[1] = static_cast<CodChar>('0' + two % 10);
                text->len += 2;
                continue;
            }
            // Years up to 9999 fill exactly four digits: 2024 gives 2, 0, 2, 4 and 987 gives
            // "0987". Larger ones go to the printer.
            if (e->id == DATE_ELMT_YEAR4 && ds->year <= 9999) {
                const CodUint32 y = ds->year;
                w[0] = static_cast<CodChar>('0' + y / 1000);
                w[1] = static_cast<CodChar>('0' + y / 100 % 10);
                w[2] = static_cast<CodChar>('0' + y / 10 % 10);
                w[3] = static_cast<CodChar>('0' + y % 10);
                text->len += 4;
                continue;
            }
        }
        // Not used to move rest: the printer counts extra bytes only for a quoted literal or a "J"
        // with "SP", and no token fetched here has either id.
        CodUint32 consumed;
        if (codDateTextConcatElement(ds, ctx, text, e->id, maxLen, &consumed) != 0) {
            guardErrorCode();
            return -1;
        }
    }
}

// Clears the record first, which leaves isToChar and the other flags at 0, then sets those the
// percent formats need. currFmt and preFmt stay null, so the caller must set both before it
// prints.
void initCtx(DateTimeFormatCtx* ctx, CodInt64 value, CodInt16 bias)
{
    memset(ctx, 0, sizeof(*ctx));
    ctx->dateTimeValue = value;
    ctx->bias = bias;
    ctx->preElmtId = DATE_ELMT_BLANK;
    ctx->isFuncDateFormat = 1;
    ctx->enableZeroDate = 1;
    ctx->enableZeroInDate = 1;
}

CodResult appendNumber(CodText* text, CodUint32 maxLen, CodUint32 value, bool twoDigits)
{
    // "%02u" pads but never cuts: 7 gives "07", 123 gives "123".
    return codTextConcatUint32(text, maxLen, value, twoDigits ? "%02u" : "%u");
}

CodResult appendClock(CodText* text, CodUint32 maxLen, CodUint32 h, CodUint32 m, CodUint32 s)
{
    // Stops at the first part that does not fit; the parts already appended stay in text.
    if (appendNumber(text, maxLen, h, true) != 0 || codTextConcatChar(text, maxLen, ':') != 0 ||
        appendNumber(text, maxLen, m, true) != 0 || codTextConcatChar(text, maxLen, ':') != 0 ||
        appendNumber(text, maxLen, s, true) != 0) {
        return -1;
    }
    return 0;
}

// Tokens that have no meaning for a TIME: any of them turns the whole text into "NULL".
bool isDateOnlyToken(const DateElement* e)
{
    // Row 0 has a one-character text, so plain characters leave here before str[1] is looked at.
    if (e->text.len != 2) {
        return false;
    }
    switch (e->text.str[1]) {
        case 'X':
        case 'x':
        case 'W':
        case 'w':
        case 'D':
        case 'j':
        case 'a':
        case 'U':
        case 'u':
        case 'V':
        case 'v':
        case 'b':
        case 'M':
            return true;
        // "%Y", "%y", "%m", "%c", "%d" and "%e" are not in the list, so for a TIME they are
        // printed from the zeroed date fields.
        default:
            return false;
    }
}

}  // namespace

CodResult codTimestamp2TextByFmt(CodDate date, CodInt16 bias, const CodText* fmt, CodText* text, CodUint32 maxLen,
                                 CodBool enableZeroDate, CodBool enableZeroInDate)
{
    // The check takes a pointer, so it gets a copy and the value printed below is the one the
    // caller passed.
    CodDate checked = date;
    if (checkDateOverFlow(&checked, enableZeroDate, enableZeroInDate) != 0) {
        guardErrorCode();
        return -1;
    }
    // Earlier content is replaced, but only once the date has passed the check; a refused date
    // leaves text as it was.
    text->len = 0;
    CodDateStruct ds;
    codGetDateStruct(date, &ds);
    // The printer wants weekdays from 1 for Sunday to 7 for Saturday, hence the shift by one.
    ds.dayOfWeek = static_cast<CodUint8>(codGetDayOfWeek(date) + 1);
    DateTimeFormatCtx ctx;
    initCtx(&ctx, date, bias);
    return printTokens(&ds, &ctx, fmt, text, maxLen);
}

// Has its own loop instead of printTokens because the hours of a TIME can exceed 23: the hour,
// meridiem and clock tokens are printed here from the full count, and the remaining tokens go to
// the model printer.
CodResult codMyTime2TextByFmt(CodShortTime time, const CodText* fmt, CodText* text, CodUint32 maxLen)
{
    CodUint16 hours;
    CodUint32 minutes;
    CodUint32 seconds;
    CodUint32 fraction;
    CodBool negative;
    codGetMyTimeStruct(time, &hours, &minutes, &seconds, &fraction, &negative);
    text->len = 0;
    // The sign stands once in front of the whole text, whatever tokens follow.
    if (negative && codTextConcatChar(text, maxLen, '-') != 0) {
        return -1;
    }
    CodDateStruct ds;
    memset(&ds, 0, sizeof(ds));
    // The printer gets an hour of the day, while "%H", "%k" and "%T" use the full count: for 27
    // hours "%H" prints 27 and this field holds 3.
    ds.hour = static_cast<CodUint16>(hours % 24);
    ds.minute = static_cast<CodUint8>(minutes);
    ds.second = static_cast<CodUint8>(seconds);
    ds.fraction = fraction;
    // The printer's contract asks for a weekday from 1 to 7, and the cleared record would hold 0.
    ds.dayOfWeek = 1;
    DateTimeFormatCtx ctx;
    initCtx(&ctx, time, 0);
    CodText rest = *fmt;
    CodText pre = rest;
    ctx.currFmt = &rest;
    ctx.preFmt = &pre;
    // Maps hours to 1..12: 0 gives 11 % 12 + 1 = 12, 13 gives 24 % 12 + 1 = 1, and 27 gives 38 %
    // 12 + 1 = 3.
    const CodUint32 h12 = (hours + 11u) % 12 + 1;
    // Taken from the hour within its day, so 27 hours is AM and 36 hours is PM.
    const bool pm = hours % 24 >= 12;
    for (;;) {
        pre = rest;
        const DateElement* e;
        CodBool isEnd;
        fetchToken(&rest, &e, &isEnd);
        if (isEnd) {
            return 0;
        }
        if (isDateOnlyToken(e)) {
            // Drops all that was written so far, the sign included, and ends the loop without
            // looking at later tokens.
            text->len = 0;
            return codTextConcatStr(text, maxLen, "NULL");
        }
        CodResult r;
        switch (e->id) {
            case DATE_ELMT_HOUR24_2:
            case DATE_ELMT_HOUR24_1:
                r = appendNumber(text, maxLen, hours, e->id == DATE_ELMT_HOUR24_2);
                break;
            case DATE_ELMT_HOUR12_2:
            case DATE_ELMT_HOUR12_1:
                r = appendNumber(text, maxLen, h12, e->id == DATE_ELMT_HOUR12_2);
                break;
            case DATE_ELMT_AM:
                r = codTextConcatStr(text, maxLen, pm ? "PM" : "AM");
                break;
            case DATE_ELMT_TIME12:
                r = appendClock(text, maxLen, h12, minutes, seconds);
                if (r == 0) {
                    r = codTextConcatStr(text, maxLen, pm ? " PM" : " AM");
                }
                break;
            case DATE_ELMT_TIME24:
                r = appendClock(text, maxLen, hours, minutes, seconds);
                break;
            default: {
                CodUint32 consumed;
                r = codDateTextConcatElement(&ds, &ctx, text, e->id, maxLen, &consumed);
                break;
            }
        }
        if (r != 0) {
            guardErrorCode();
            return -1;
        }
    }
}

/* ---- reading ---- */

namespace {

struct Reader {
    CodText f;  // the rest of the format
    CodText t;  // the rest of the text
    CodDateStruct ds;
    CodDateFormatMatched matched;
    CodTransDateStruct trans;
    DateTimeFormatCtx ctx;
    // Set once "%p" has been read, so that a clear pmMatched can be told apart from no meridiem at
    // all.
    bool meridiemRead;
};

// Width of a token's value: its own for a few, else evalLen of the model row of the same id.
CodUint32 tokenWidth(const DateElement* e)
{
    // Needs a two-character token text; Widths calls this for no other row.
    const CodChar c = e->text.str[1];
    if (c == 'W') {
        // The length of the longest English day name, WEDNESDAY.
        return 9;
    }
    if (c == 'D' || c == 'y') {
        // Two digits for both; the letters after the day of "%D" are skipped separately in
        // readToken.
        return 2;
    }
    // Several model rows may carry one id; the search runs from the last row, so the latest of
    // them gives the width.
    for (CodInt32 r = DATE_ELEMENT_ROW_COUNT - 1; r >= 0; r--) {
        if (gDateElements[r].id == e->id) {
            return gDateElements[r].evalLen;
        }
    }
    return 255;
}

struct Widths {
    CodUint8 w[DATE_FORMAT_ELEMENT_ROW_COUNT];
    Widths()
    {
        // Row 0 has no width of its own, and the reader refuses it before a width would be looked
        // up.
        w[0] = 255;
        for (int r = 1; r < DATE_FORMAT_ELEMENT_ROW_COUNT; r++) {
            const DateElement* e = &gDateFormatElements[r];
            w[r] = static_cast<CodUint8>(e->text.len == 2 ? tokenWidth(e) : 255);
        }
    }
};

// 1 or 2 digits at t, after blanks.
bool clockPart(CodText* t, CodUint32* v)
{
    skipBlanks(t);
    if (t->len == 0 || !isDigit(t->str[0])) {
        return false;
    }
    CodUint32 n = 0;
    CodUint32 i = 0;
    // Takes two digits at most: of "123" it reads 12 and leaves the 3, on which the following
    // colon test then fails.
    while (i < 2 && i < t->len && isDigit(t->str[i])) {
        n = n * 10 + static_cast<CodUint32>(t->str[i] - '0');
        i++;
    }
    advance(t, i);
    *v = n;
    return true;
}

bool clockColon(CodText* t)
{
    skipBlanks(t);
    if (t->len == 0 || t->str[0] != ':') {
        return false;
    }
    advance(t, 1);
    return true;
}

// hour:minute:second with blanks between the parts, then an optional meridiem (1 AM, 2 PM).
CodResult myExtractTimeFromStr(CodText* t, CodDateStruct* ds, bool withMeridiem, int* meridiem)
{
    CodUint32 h;
    CodUint32 m;
    CodUint32 s;
    if (!clockPart(t, &h) || !clockColon(t) || !clockPart(t, &m) || !clockColon(t) || !clockPart(t, &s)) {
        return incorrectForFunction();
    }
    *meridiem = 0;
    if (withMeridiem) {
        // Works on a copy of the position. When only blanks follow the seconds they are consumed
        // and meridiem stays 0; any other text must begin with AM or PM in either case. "9:05:07
        // pm" gives hour 9 and meridiem 2.
        CodText look = *t;
        skipBlanks(&look);
        if (look.len > 0) {
            const CodChar a = upper(look.str[0]);
            if (look.len < 2 || (a != 'A' && a != 'P') || upper(look.str[1]) != 'M') {
                return incorrectForFunction();
            }
            *meridiem = a == 'A' ? 1 : 2;
            advance(&look, 2);
        }
        *t = look;
    }
    // Stored only after the whole clock has been read, so a failure leaves the fields as they
    // were.
    ds->hour = static_cast<CodUint16>(h);
    ds->minute = static_cast<CodUint8>(m);
    ds->second = static_cast<CodUint8>(s);
    return 0;
}

// The element row a token reads as: "%M" reads month names as MONTH does.
const DateElement* readerElement(const DateElement* e)
{
    static const DateElement kMonthName = {DATE_ELMT_MONTH_NAME, MY_TEXT("%M"), 0};
    return e->id == DATE_ELMT_MONTH_NAME_FIRST_UPPER ? &kMonthName : e;
}

bool cannotRead(DateElementId id)
{
    switch (id) {
        case DATE_ELMT_WEEK_OF_YEAR_U:
        case DATE_ELMT_WEEK_OF_YEAR_u:
        case DATE_ELMT_WEEK_OF_YEAR_V:
        case DATE_ELMT_WEEK_OF_YEAR_v:
        case DATE_ELMT_YEAR_OF_WEEK_X:
        case DATE_ELMT_YEAR_OF_WEEK_x:
        case DATE_ELMT_DOUBLE_PERCENT:
        case DATE_ELMT_CHARACTOR:
            return true;
        default:
            return false;
    }
}

// The model readers' own "not a number" is replaced by the reading's reason; range messages stay.
CodResult readByModel(Reader* rd, const CodText* value, const DateElement* e)
{
    if (codDateMatchElmt(&rd->ds, value, &rd->matched, &rd->trans, &rd->ctx, readerElement(e)) == 0) {
        return 0;
    }
    // The model readers' error is recognised by its exact wording, so this string must change
    // together with theirs. It is cleared before the new reason is raised.
    if (codGetErrorCode() == ERR_CMM_TYPECONV_ERROR &&
        strcmp(codGetLastErrorMsg(), "type convert error : literal does not match format string") == 0) {
        codCleanCurError();
        return incorrect();
    }
    guardErrorCode();
    return -1;
}

CodResult readToken(Reader* rd, const DateElement* e, const CodChar* tokenStart, CodUint32 width)
{
    const DateElementId id = e->id;
    // A clock holds colons and blanks, so it cannot be cut as one run of digits like the other
    // values and is parsed on its own.
    if (id == DATE_ELMT_TIME12 || id == DATE_ELMT_TIME24) {
        int meridiem;
        if (myExtractTimeFromStr(&rd->t, &rd->ds, id == DATE_ELMT_TIME12, &meridiem) != 0) {
            return -1;
        }
        if (id == DATE_ELMT_TIME12) {
            // Adjusted here at once, because the clock brings its own meridiem: 1 PM becomes 13,
            // 12 PM stays 12, and 12 with AM or with no meridiem becomes 0.
            if (meridiem == 2 && rd->ds.hour < 12) {
                rd->ds.hour = static_cast<CodUint16>(rd->ds.hour + 12);
            } else if (meridiem != 2 && rd->ds.hour == 12) {
                rd->ds.hour = 0;
            }
        }
        return 0;
    }
    // The value: a run of digits or of letters, cut to the token's width.
    const CodText& t = rd->t;
    if (t.len == 0) {
        return incorrect();
    }
    // The first character fixes the kind of run, which ends at the first character of another kind
    // or at the width. "%y" has width 2, so of "2024" it takes "20" and leaves "24".
    const bool digits = isDigit(t.str[0]);
    if (!digits && !isLetter(t.str[0])) {
        return incorrect();
    }
    CodUint32 n = 1;
    while (n < t.len && n < width && (digits ? isDigit(t.str[n]) : isLetter(t.str[n]))) {
        n++;
    }
    CodText value = {t.str, n, 0};
    // Tested only after a value was found, so text without a digit or letter here is reported as
    // incorrect, not as an unimplemented token.
    if (cannotRead(id)) {
        // The token is not terminated, so its length is passed as the int that "%.*s" expects.
        const int len = tokenStart[0] == '%' && e->text.len == 2 ? 2 : 1;
        COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%.*s\" has not been implemented yet", len, tokenStart);
        return -1;
    }
    switch (id) {
        case DATE_ELMT_DAY_NAME_FIRST_UPPER: {
            // The day name is only checked and stepped over; nothing goes into ds and it is not
            // compared with the date read.
            if (digits || n > MY_DAY_NAME_READ_MAX) {
                return incorrect();
            }
            bool found = false;
            for (int i = 0; i < 7 && !found; i++) {
                const CodText& name = gDayNamesUpper[i];
                // Only full names match, in any letter case; an abbreviation fails on its length.
                if (name.len == n) {
                    CodUint32 k = 0;
                    while (k < n && upper(value.str[k]) == name.str[k]) {
                        k++;
                    }
                    found = k == n;
                }
            }
            if (!found) {
                return incorrect();
            }
            advance(&rd->t, n);
            return 0;
        }
        case DATE_ELMT_DAY_SUFFIX: {
            CodUint32 day = 0;
            for (CodUint32 i = 0; i < n && digits; i++) {
                day = day * 10 + static_cast<CodUint32>(value.str[i] - '0');
            }
            // A day of 0 is refused here whatever the zero-date flags say, since this case does
            // not go through the model readers.
            if (!digits || day < 1 || day > 31) {
                return incorrect();
            }
            rd->ds.day = static_cast<CodUint8>(day);
            // Set by hand for the same reason: codDateMatchElmt is not called for this token.
            rd->matched.dayMatched = COD_TRUE;
            advance(&rd->t, n);
            // Steps over the suffix without checking its letters, and over fewer when the text
            // ends sooner: "21st" is consumed whole, and so is a bare "21".
            advance(&rd->t, rd->t.len < 2 ? rd->t.len : 2);
            return 0;
        }
        case DATE_ELMT_AM:
            if (readByModel(rd, &value, e) != 0) {
                return -1;
            }
            rd->meridiemRead = true;
            break;
        default:
            if (readByModel(rd, &value, e) != 0) {
                return -1;
            }
            break;
    }
    // The model readers worked on the separate value, so the text itself moves only here, after
    // they succeeded.
    advance(&rd->t, n);
    return 0;
}

}  // namespace

CodResult convMyDateTextToDateWithFmt(const CodText* text, const CodText* fmt, CodDateStruct* ds,
                                      const MyShortTimeElmt* elmt)
{
    // Built once, on the first call, even when several threads arrive together.
    static const Widths kWidths;
    // An empty format accepts only an empty text and then leaves ds untouched.
    if (fmt->len == 0) {
        return text->len == 0 ? 0 : incorrectForFunction();
    }
    if (text->len == 0) {
        return incorrect();
    }
    Reader rd;
    memset(&rd, 0, sizeof(rd));
    rd.f = *fmt;
    rd.t = *text;
    // Starts from the caller's fields, so ds must be filled in beforehand: parts without a token
    // keep their incoming values. The result is copied back only after everything succeeded.
    rd.ds = *ds;
    rd.matched.isStrictMatch = COD_TRUE;
    rd.ctx.enableZeroDate = elmt->enableZeroDate ? 1 : 0;
    rd.ctx.enableZeroInDate = elmt->enableZeroInDate ? 1 : 0;
    rd.ctx.isFuncDateFormat = 1;
    while (rd.f.len > 0) {
        const CodChar fc = rd.f.str[0];
        // Equal characters pair off first, which handles the separators. With "%H:%i" and "07:30"
        // the '%' differs from '0', so a token reads 07, the colons cancel out, and the second
        // token reads 30.
        if (rd.t.len > 0 && fc == rd.t.str[0]) {
            advance(&rd.f, 1);
            advance(&rd.t, 1);
            continue;
        }
        // Blanks in the format are optional: they are dropped even when the text has none at this
        // place.
        if (fc == ' ') {
            skipBlanks(&rd.f);
            continue;
        }
        if (rd.t.len > 0 && rd.t.str[0] == ' ') {
            skipBlanks(&rd.t);
            continue;
        }
        // What is left must be a token with text to read. A literal that differs is refused, and
        // so is a text that ends while the format still has more than blanks.
        if (fc != '%' || rd.t.len == 0) {
            return incorrect();
        }
        const CodChar* tokenStart = rd.f.str;
        const DateElement* e;
        CodBool isEnd;
        CodText before = rd.f;
        fetchToken(&rd.f, &e, &isEnd);
        // The distance from the start of the table is the row number, which also indexes the
        // widths.
        const CodUint32 row = static_cast<CodUint32>(e - gDateFormatElements);
        if (row == 0) {
            // An unknown token: refused after its value is found, naming the '%' and its letter.
            const int len = before.len >= 2 ? 2 : 1;
            advance(&rd.f, static_cast<CodUint32>(len - 1));
            if (!isDigit(rd.t.str[0]) && !isLetter(rd.t.str[0])) {
                return incorrect();
            }
            COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%.*s\" has not been implemented yet", len, tokenStart);
            return -1;
        }
        if (readToken(&rd, e, tokenStart, kWidths.w[row]) != 0) {
            return -1;
        }
    }
    // Anything left over is refused, trailing blanks included.
    if (rd.t.len > 0) {
        return incorrectForFunction();
    }
    // Done after the loop because the year may follow the day of year in the format. The month and
    // day found here replace those read by other tokens.
    if (rd.matched.dayYearMatched && rd.ds.dayOfYear > 0) {
        const CodInt32 year = rd.ds.year;
        const CodUint8* lengths = gMonthDayArray[codIsLeapYear(year) ? 1 : 0];
        CodUint32 doy = rd.ds.dayOfYear;
        // Day 366 exists only in a leap year.
        if (doy > (codIsLeapYear(year) ? 366u : 365u)) {
            return incorrect();
        }
        CodUint32 m = 0;
        // Takes off whole months until the day fits. Day 60 of 2024 loses 31 and leaves 29, which
        // fits February: 29 February. In 2023 the 29 exceeds 28, so 1 is left: 1 March.
        while (m < 11 && doy > lengths[m]) {
            doy -= lengths[m];
            m++;
        }
        rd.ds.month = static_cast<CodUint8>(m + 1);
        rd.ds.day = static_cast<CodUint8>(doy);
    }
    // Also left until the end, so "%p" may stand before or after the hour. 1 to 11 PM gain 12, 12
    // PM stays 12, and 12 AM becomes 0.
    if (rd.meridiemRead) {
        if (rd.matched.pmMatched && rd.ds.hour <= 11) {
            rd.ds.hour = static_cast<CodUint16>(rd.ds.hour + 12);
        } else if (!rd.matched.pmMatched && rd.ds.hour == 12) {
            rd.ds.hour = 0;
        }
    }
    *ds = rd.ds;
    return 0;
}

/* ---- names ---- */

CodResult codMyGetMonthName(CodText* text, CodUint32 month)
{
    // Months count from 1 and the table from 0. The text handed out shares the table's constant
    // bytes, so the caller must not write into them.
    if (month < 1 || month > 12) {
        return failConv("not a valid month");
    }
    *text = gMonthNamesFirstUpper[month - 1];
    return 0;
}

CodResult codMyGetDayName(CodText* text, CodUint32 index)
{
    // Index 0 is Monday; the index is unsigned, so one comparison covers the range.
    if (index > 6) {
        return failConv("not a valid day");
    }
    *text = MyDayName[index];
    return 0;
}

/* ---- TIMESTAMPDIFF ---- */

CodResult identifyTimestampDiffFmt(const CodText* unitText, TimestampDiffElementId* unit)
{
    for (const TimestampDiffElement& e : gTimestampDiffElements) {
        // Lengths must agree first, so neither a prefix nor a name with blanks around it matches;
        // "day" and "Day" both find DAY.
        if (e.text.len != unitText->len) {
            continue;
        }
        CodUint32 k = 0;
        while (k < e.text.len && upper(unitText->str[k]) == e.text.str[k]) {
            k++;
        }
        if (k == e.text.len) {
            *unit = e.id;
            return 0;
        }
    }
    return failConv("date format not recognized");
}

namespace {

CodInt64 timeOf(const CodDateStruct& ds)
{
    // The fraction is added as it is, so it counts in microseconds like the other terms.
    return ds.hour * COD_USECS_PER_HOUR + ds.minute * COD_USECS_PER_MINUTE + ds.second * COD_USECS_PER_SECOND +
           ds.fraction;
}

// (month, day, time of day) in one ordered number.
CodInt64 placeInYear(const CodDateStruct& ds)
{
    // For comparing only, not a real distance. A factor of 32 exceeds the longest month, so a
    // later month outweighs any day: 31 January gives 63 and 1 February 65. Multiplying by a whole
    // day does the same for the time.
    return (ds.month * 32 + ds.day) * kDay + timeOf(ds);
}

}  // namespace

CodResult doTimestampDiffByFmt(TimestampDiffElementId unit, CodDate lDate, CodDate rDate, CodBool carriage,
                               CodInt64* result)
{
    CodInt64 d;
    // Right minus left, so the result is positive when rDate is later. The overflow test comes
    // before the unit is looked at and applies to each of them.
    if (__builtin_sub_overflow(rDate, lDate, &d)) {
        COD_RAISE(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");
        return -1;
    }
    CodDateStruct l;
    CodDateStruct r;
    switch (unit) {
        // Units of fixed length divide the difference in microseconds. The division drops the
        // remainder towards zero: 36 hours give 1 day, minus 36 hours give -1.
        case DATE_ELMT_DAY:
            *result = d / kDay;
            return 0;
        case DATE_ELMT_HOUR_NAME:
            *result = d / COD_USECS_PER_HOUR;
            return 0;
        case DATE_ELMT_MINUTE_NAME:
            *result = d / COD_USECS_PER_MINUTE;
            return 0;
        case DATE_ELMT_SECOND_NAME:
            *result = d / COD_USECS_PER_SECOND;
            return 0;
        case DATE_ELMT_MICROSECOND_NAME:
            *result = d;
            return 0;
        case DATE_ELMT_WEEK_NAME:
            *result = d / (7 * kDay);
            return 0;
        // These units vary in length, so they are worked out from calendar fields below.
        case DATE_ELMT_MONTH:
        case DATE_ELMT_QUARTER_NAME:
        case DATE_ELMT_YEAR_NAME:
            break;
        default:
            return failConv("date text not recognized");
    }
    memset(&l, 0, sizeof(l));
    memset(&r, 0, sizeof(r));
    codGetDateStruct(lDate, &l);
    codGetDateStruct(rDate, &r);
    // Only MONTH passes the caller's carriage on. QUARTER uses COD_TRUE and divides by 3 towards
    // zero, so 5 months are 1 quarter; YEAR does not use it.
    if (unit == DATE_ELMT_MONTH) {
        *result = codComputeMonthsMinus(&l, &r, carriage, lDate, rDate);
    } else if (unit == DATE_ELMT_QUARTER_NAME) {
        *result = codComputeMonthsMinus(&l, &r, COD_TRUE, lDate, rDate) / 3;
    } else {
        CodInt64 years = static_cast<CodInt64>(r.year) - l.year;
        // Takes back a year that is not yet full: from 15 June 2020 to 14 June 2023 the years
        // differ by 3, but the end lies earlier in its year, so the result is 2. The branch below
        // mirrors this, giving -2 with the dates swapped.
        if (years > 0 && placeInYear(r) < placeInYear(l)) {
            years--;
        } else if (years < 0 && placeInYear(l) < placeInYear(r)) {
            years++;
        }
        *result = years;
    }
    return 0;
}

/* ---- now ---- */

CodResult codGetCurrUtcTimestamp(CodChar* buf, CodUint32 size)
{
    CodDateTimeDesc desc;
    codDecodeDateTime(codNow(), &desc);
    // The decoded year counts from 1900 and the month from 0, hence the additions. The last field
    // is hundredths of a second: 5 March 2024, 07:08:09.123456 gives 2024030507080912, so buf
    // needs room for 16 digits and the terminator.
    if (codStrFormat(buf, size, "%4u%02u%02u%02u%02u%02u%02u", static_cast<unsigned>(desc.year + 1900),
                     static_cast<unsigned>(desc.month + 1), static_cast<unsigned>(desc.mday),
                     static_cast<unsigned>(desc.hour), static_cast<unsigned>(desc.min), static_cast<unsigned>(desc.sec),
                     static_cast<unsigned>(desc.usec / 10000)) != 0) {
        return -1;
    }
    return 0;
}
