/*
 * oxi_date_fmt.cpp
 *    The date-time model elements: the element table, its first-letter index, element look-up,
 *    the value validators, the English word tables and the default models.
 */
#include "utils/oxi_date_fmt.h"

#include <array>

#include "error/oxi_error_base.h"

namespace {

// Wraps a string literal as a CodText without copying it. N counts the terminating zero, so "DD"
// has N = 3 and gets length 2. The const_cast only satisfies the type of the str field; the bytes
// still belong to the literal and must not be written through it. Being constexpr, it lets the
// tables below be filled before any run-time initialisation.
template <size_t N>
constexpr CodText txt(const char (&s)[N])
{
    return CodText{const_cast<CodChar*>(s), static_cast<CodUint32>(N - 1), 0};
}

constexpr DateElement row(DateElementId id, CodText text, CodUint8 evalLen)
{
    return DateElement{id, text, evalLen};
}

// Folds only a to z and leaves every other byte alone, so the result does not depend on the locale
// and bytes of 128 and above pass through unchanged.
constexpr CodUint8 upperAscii(CodUint8 c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<CodUint8>(c - 'a' + 'A') : c;
}

}  // namespace

// Row order is part of the look-up. Rows sharing a first character stand together, and a text that
// begins with another row's text comes after it (D, DD, DDD), because codFetchDateElement walks
// each group from its last row up. Texts must be upper case, since only the format side is folded.
// Several rows may carry one id, as HH and HH12 do, so the row number tells more than the id.
// Inserting a row renumbers those behind it, which matters to callers that keep row numbers.
constexpr DateElement gDateElements[DATE_ELEMENT_ROW_COUNT] = {
    row(DATE_ELMT_BLANK, txt(" "), 1),
    row(DATE_ELMT_COMMA, txt(","), 1),
    row(DATE_ELMT_HYPHEN, txt("-"), 1),
    row(DATE_ELMT_BACKSLASH, txt("\\"), 1),
    row(DATE_ELMT_SLASH, txt("/"), 1),
    row(DATE_ELMT_DOT, txt("."), 1),
    row(DATE_ELMT_SEMICOLON, txt(";"), 1),
    row(DATE_ELMT_COLON, txt(":"), 1),
    row(DATE_ELMT_UNDERLINE, txt("_"), 1),
    row(DATE_ELMT_LEFT_SQR_BRACKET, txt("["), 1),
    row(DATE_ELMT_RIGHT_SQR_BRACKET, txt("]"), 1),
    row(DATE_ELMT_DQUOTES, txt("\""), 0),
    row(DATE_ELMT_AD, txt("AD"), 2),
    row(DATE_ELMT_AM, txt("AM"), 2),
    row(DATE_ELMT_AD_DOT, txt("A.D."), 4),
    row(DATE_ELMT_AM_DOT, txt("A.M."), 4),
    row(DATE_ELMT_BC, txt("BC"), 2),
    row(DATE_ELMT_BC_DOT, txt("B.C."), 2),
    row(DATE_ELMT_CENTURY, txt("CC"), 2),
    row(DATE_ELMT_DAY_OF_WEEK, txt("D"), 1),
    row(DATE_ELMT_DAY2, txt("DD"), 2),
    row(DATE_ELMT_LONG_FORMAT, txt("DL"), 54),
    row(DATE_ELMT_SHORT_FORMAT, txt("DS"), 11),
    row(DATE_ELMT_DAY_ABBR_NAME, txt("DY"), 3),
    row(DATE_ELMT_DAY_OF_YEAR, txt("DDD"), 3),
    row(DATE_ELMT_DAY_NAME, txt("DAY"), 9),
    row(DATE_ELMT_FRACTION, txt("FF"), 9),
    row(DATE_ELMT_FRACTION1, txt("FF1"), 9),
    row(DATE_ELMT_FRACTION2, txt("FF2"), 9),
    row(DATE_ELMT_FRACTION3, txt("FF3"), 9),
    row(DATE_ELMT_FRACTION4, txt("FF4"), 9),
    row(DATE_ELMT_FRACTION5, txt("FF5"), 9),
    row(DATE_ELMT_FRACTION6, txt("FF6"), 9),
    row(DATE_ELMT_FRACTION7, txt("FF7"), 9),
    row(DATE_ELMT_FRACTION8, txt("FF8"), 9),
    row(DATE_ELMT_FRACTION9, txt("FF9"), 9),
    row(DATE_ELMT_HOUR12_2, txt("HH"), 2),
    row(DATE_ELMT_HOUR12_2, txt("HH12"), 2),
    row(DATE_ELMT_HOUR24_2, txt("HH24"), 2),
    row(DATE_ELMT_YEAR1, txt("I"), 4),
    row(DATE_ELMT_WEEK_OF_YEAR, txt("IW"), 4),
    row(DATE_ELMT_YEAR2, txt("IY"), 4),
    row(DATE_ELMT_YEAR3, txt("IYY"), 4),
    row(DATE_ELMT_YEAR4, txt("IYYY"), 4),
    row(DATE_ELMT_DAY_JULIAN, txt("J"), 7),
    row(DATE_ELMT_MINUTE, txt("MI"), 2),
    row(DATE_ELMT_MONTH2, txt("MM"), 2),
    row(DATE_ELMT_MONTH_ABBR_NAME, txt("MON"), 3),
    row(DATE_ELMT_MONTH_NAME, txt("MONTH"), 9),
    row(DATE_ELMT_PM, txt("PM"), 2),
    row(DATE_ELMT_PM_DOT, txt("P.M."), 4),
    row(DATE_ELMT_MONTH_QUARTER, txt("Q"), 1),
    row(DATE_ELMT_MONTH_DAY, txt("RM"), 4),
    row(DATE_ELMT_RYEAR2, txt("RR"), 4),
    row(DATE_ELMT_RYEAR4, txt("RRRR"), 4),
    row(DATE_ELMT_SECOND, txt("SS"), 2),
    row(DATE_ELMT_SPELL, txt("SP"), 78),
    row(DATE_ELMT_CENTURY, txt("SCC"), 2),
    row(DATE_ELMT_SECOND_OF_DAY, txt("SSSSS"), 5),
    row(DATE_ELMT_SYEAR, txt("SYEAR"), 4),
    row(DATE_ELMT_YEAR4, txt("SYYYY"), 4),
    row(DATE_ELMT_T, txt("T"), 1),
    row(DATE_ELMT_TIMEZONE_HOUR, txt("TZH"), 3),
    row(DATE_ELMT_TIMEZONE_MINUTE, txt("TZM"), 2),
    row(DATE_ELMT_WEEK_OF_MONTH, txt("W"), 2),
    row(DATE_ELMT_WEEK_OF_YEAR, txt("WW"), 2),
    row(DATE_ELMT_YEAR1, txt("Y"), 4),
    row(DATE_ELMT_YEAR2, txt("YY"), 4),
    row(DATE_ELMT_YEAR3, txt("YYY"), 4),
    row(DATE_ELMT_YEAR, txt("YEAR"), 4),
    row(DATE_ELMT_YEAR4, txt("YYYY"), 4),
    row(DATE_ELMT_YEAR_COMMA, txt("Y,YYY"), 5),
};

namespace {

// Maps a first character to the last row of its group. Example: the D group covers rows 19 (D) to
// 25 (DAY), and row 26 starts with F, so the entry for D is 25. Characters that start no element
// keep DATE_ELEMENT_INDEX_NONE.
constexpr std::array<CodUint16, 128> buildIndex()
{
    std::array<CodUint16, 128> index{};
    for (CodUint16& e : index) {
        e = DATE_ELEMENT_INDEX_NONE;
    }
    // Walking down, the first row met of each group is its last row.
    for (int r = DATE_ELEMENT_ROW_COUNT - 1; r >= 0; r--) {
        CodUint8 c = static_cast<CodUint8>(gDateElements[r].text.str[0]);
        // The test for the final row comes first so that row r + 1 is not read past the end of the
        // table.
        if (r == DATE_ELEMENT_ROW_COUNT - 1 || static_cast<CodUint8>(gDateElements[r + 1].text.str[0]) != c) {
            index[c] = static_cast<CodUint16>(r);
        }
    }
    return index;
}

// Marks a character closed once its run of rows ends; meeting it again means the group is split.
// If DAY stood after FF9, the D group would close at DDD and the later D row would return false.
constexpr bool groupsAreContiguous()
{
    std::array<bool, 128> closed{};
    for (int r = 0; r < DATE_ELEMENT_ROW_COUNT; r++) {
        CodUint8 c = static_cast<CodUint8>(gDateElements[r].text.str[0]);
        // The range test must precede closed[c], which has only 128 entries.
        if (c >= 128 || closed[c]) {
            return false;
        }
        if (r + 1 == DATE_ELEMENT_ROW_COUNT || static_cast<CodUint8>(gDateElements[r + 1].text.str[0]) != c) {
            closed[c] = true;
        }
    }
    return true;
}
// The index holds one row per character, so the later part of a split group could not be reached.
// This does not check that longer texts follow their own prefixes; that order has to be kept by
// hand when rows are added.
static_assert(groupsAreContiguous(), "rows of one first character must be consecutive");

// Declaring it constexpr forces the evaluation at compile time, so a table text starting outside
// ASCII stops the build.
constexpr std::array<CodUint16, 128> kIndex = buildIndex();

}  // namespace

// Filled at compile time too, so a look-up before start-up cannot walk a wrong group.
CodUint16 gDateElementIndex[128] = {
#define COD_IDX8(b) kIndex[b], kIndex[b + 1], kIndex[b + 2], kIndex[b + 3], kIndex[b + 4], kIndex[b + 5], \
                    kIndex[b + 6], kIndex[b + 7]
    COD_IDX8(0),  COD_IDX8(8),  COD_IDX8(16), COD_IDX8(24), COD_IDX8(32),  COD_IDX8(40),  COD_IDX8(48),
    COD_IDX8(56), COD_IDX8(64), COD_IDX8(72), COD_IDX8(80), COD_IDX8(88),  COD_IDX8(96),  COD_IDX8(104),
    COD_IDX8(112), COD_IDX8(120),
#undef COD_IDX8
};

// Recomputes the index by the same rule as buildIndex, so repeated calls end with the same
// contents. While it runs, entries are briefly DATE_ELEMENT_INDEX_NONE and a look-up would report
// an unknown format, so it must not overlap with look-ups in other threads.
void codInitDateEnv(void)
{
    for (CodUint16& e : gDateElementIndex) {
        e = DATE_ELEMENT_INDEX_NONE;
    }
    for (int r = DATE_ELEMENT_ROW_COUNT - 1; r >= 0; r--) {
        CodUint8 c = static_cast<CodUint8>(gDateElements[r].text.str[0]);
        if (r == DATE_ELEMENT_ROW_COUNT - 1 || static_cast<CodUint8>(gDateElements[r + 1].text.str[0]) != c) {
            gDateElementIndex[c] = static_cast<CodUint16>(r);
        }
    }
}

namespace {

// Raises the error and supplies the failure code in one step, so callers can return its result
// directly.
CodResult unknownFormat()
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", "unknown date format");
    return -1;
}

// The last row of the group of fmt's first character, or -1 (no error raised).
int groupLastRow(const CodText* fmt)
{
    // Reads the first byte unconditionally, so callers must have ruled out an empty text.
    CodUint8 c = upperAscii(static_cast<CodUint8>(fmt->str[0]));
    // Bytes of 128 and above, such as the lead byte of a multi-byte character, are rejected before
    // they can index the 128-entry array.
    if (c >= 128 || gDateElementIndex[c] == DATE_ELEMENT_INDEX_NONE) {
        return -1;
    }
    return gDateElementIndex[c];
}

}  // namespace

// Looks at the first character only and consumes nothing. "HX" passes because H has a group,
// although codFetchDateElement then fails on it for want of a matching row.
CodResult codCheckElementIndex(const CodText* fmt)
{
    if (fmt->len == 0 || groupLastRow(fmt) < 0) {
        return unknownFormat();
    }
    return 0;
}

namespace {

// Compares elementText with the start of fmt; whatever follows in fmt is ignored. With ignoreCase
// only the fmt byte is folded, so elementText has to be upper case already or its lower-case
// letters can never match.
inline bool headMatches(const CodText* elementText, const CodText* fmt, bool ignoreCase)
{
    // Keeps the loop from reading beyond the end of a short format.
    if (fmt->len < elementText->len) {
        return false;
    }
    for (CodUint32 i = 0; i < elementText->len; i++) {
        CodUint8 m = static_cast<CodUint8>(fmt->str[i]);
        if (ignoreCase) {
            m = upperAscii(m);
        }
        if (m != static_cast<CodUint8>(elementText->str[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Consumes the element only on a match. On a mismatch fmt stays as it was, so the caller can try
// another text at the same position. Only the pointer and length move; the characters are not
// changed.
CodBool codDateElementMatched(const CodText* elementText, CodText* fmt, CodBool ignoreCase)
{
    if (!headMatches(elementText, fmt, ignoreCase != 0)) {
        return COD_FALSE;
    }
    fmt->str += elementText->len;
    fmt->len -= elementText->len;
    return COD_TRUE;
}

// Takes one element off the front of fmt. For "yyyy-mm" the walk starts at row 71 (Y,YYY), which
// fails at the second character, then row 70 (YYYY) matches and "-mm" remains for the next call.
// An empty fmt is a normal end, not an error. On failure fmt and the three outputs are left
// untouched, so they must not be read.
CodResult codFetchDateElement(CodText* fmt, const DateElement** elmt, CodBool* isEnd, CodUint8* rowNo)
{
    if (fmt->len == 0) {
        *isEnd = COD_TRUE;
        *elmt = nullptr;
        *rowNo = DATE_ELEMENT_ROW_NONE;
        return 0;
    }
    int last = groupLastRow(fmt);
    if (last < 0) {
        return unknownFormat();
    }
    const CodChar first = gDateElements[last].text.str[0];
    // Going down from the last row tries longer texts before their prefixes: "ddd" meets DDD at
    // row 24 before DD at row 20. In the opposite order D would match first and the rest would be
    // read as further elements. The r >= 0 test stops the walk for the group that begins at row 0.
    for (int r = last; r >= 0 && gDateElements[r].text.str[0] == first; r--) {
        if (headMatches(&gDateElements[r].text, fmt, true)) {
            fmt->str += gDateElements[r].text.len;
            fmt->len -= gDateElements[r].text.len;
            *isEnd = COD_FALSE;
            *elmt = &gDateElements[r];
            *rowNo = static_cast<CodUint8>(r);
            return 0;
        }
    }
    // The first character has a group, but none of its rows matches, as with "hx".
    return unknownFormat();
}

/* ---- validators ---- */

namespace {

// Builds the range table indexed by element id. Ids that are not set below keep a null err, which
// codDateElmtCheckValue takes as having no range to check.
constexpr std::array<DateValidator, __DATE_ELMT_COUNT__> buildValidators()
{
    std::array<DateValidator, __DATE_ELMT_COUNT__> v{};
    for (DateValidator& r : v) {
        r = DateValidator{0, 0, nullptr};
    }
    auto set = [&v](DateElementId id, CodUint32 lo, CodUint32 hi, const CodChar* err) { v[id] = {lo, hi, err}; };
    const CodChar* year = "not a valid year";
    for (DateElementId id : {DATE_ELMT_YEAR1, DATE_ELMT_YEAR2, DATE_ELMT_YEAR3, DATE_ELMT_YEAR4, DATE_ELMT_RYEAR2,
                             DATE_ELMT_RYEAR4}) {
        set(id, 1, 9999, year);
    }
    // Each range stands alone and ignores the other fields: day 31 passes whatever the month, and
    // day of year 366 whatever the year. Whether the whole date exists is not decided here.
    const CodChar* day = "not a valid day";
    set(DATE_ELMT_DAY_NAME, 1, 7, day);
    set(DATE_ELMT_DAY_OF_WEEK, 1, 7, day);
    set(DATE_ELMT_DAY_ABBR_NAME, 1, 7, day);
    set(DATE_ELMT_DAY1, 1, 31, day);
    set(DATE_ELMT_DAY2, 1, 31, day);
    set(DATE_ELMT_DAY_OF_YEAR, 1, 366, day);
    const CodChar* fraction = "not a valid fraction";
    set(DATE_ELMT_FRACTION, 0, 999999999, fraction);
    set(DATE_ELMT_FRACTION9, 0, 999999999, fraction);
    // FF1 to FF6 share the six-digit limit, so the range does not narrow with the element's own
    // digit count: 123456 passes for FF3 too.
    for (DateElementId id : {DATE_ELMT_FRACTION1, DATE_ELMT_FRACTION2, DATE_ELMT_FRACTION3, DATE_ELMT_FRACTION4,
                             DATE_ELMT_FRACTION5, DATE_ELMT_FRACTION6}) {
        set(id, 0, 999999, fraction);
    }
    set(DATE_ELMT_FRACTION7, 0, 9999999, fraction);
    set(DATE_ELMT_FRACTION8, 0, 99999999, fraction);
    set(DATE_ELMT_HOUR12_1, 1, 12, "not a valid hour");
    set(DATE_ELMT_HOUR12_2, 1, 12, "not a valid hour");
    set(DATE_ELMT_HOUR24_1, 0, 23, "not a valid hour");
    set(DATE_ELMT_HOUR24_2, 0, 23, "not a valid hour");
    set(DATE_ELMT_MINUTE, 0, 59, "not a valid minute");
    for (DateElementId id : {DATE_ELMT_MONTH1, DATE_ELMT_MONTH2, DATE_ELMT_MONTH_ABBR_NAME, DATE_ELMT_MONTH_NAME,
                             DATE_ELMT_MONTH_NAME_FIRST_UPPER}) {
        set(id, 1, 12, "not a valid month");
    }
    set(DATE_ELMT_SECOND, 0, 59, "not a valid second");
    set(DATE_ELMT_SECOND_OF_DAY, 0, 86399, "not a valid second");
    set(DATE_ELMT_TIMEZONE_HOUR, 0, 15, "not a valid time zone hour");
    set(DATE_ELMT_TIMEZONE_MINUTE, 0, 59, "not a valid time zone minute");
    return v;
}

constexpr std::array<DateValidator, __DATE_ELMT_COUNT__> kValidators = buildValidators();

// The elements that may read 0 when a zero-date flag is set.
bool zeroWaived(DateElementId id)
{
    // Hours on the 24-hour clock, minutes and seconds need no entry, as their minimum is 0
    // already. The 12-hour elements are not waived, so hour 0 stays invalid for them whatever the
    // flags say.
    switch (id) {
        case DATE_ELMT_YEAR1:
        case DATE_ELMT_YEAR2:
        case DATE_ELMT_YEAR3:
        case DATE_ELMT_YEAR4:
        case DATE_ELMT_RYEAR2:
        case DATE_ELMT_RYEAR4:
        case DATE_ELMT_DAY_NAME:
        case DATE_ELMT_DAY_OF_WEEK:
        case DATE_ELMT_DAY1:
        case DATE_ELMT_DAY2:
        case DATE_ELMT_DAY_OF_YEAR:
        case DATE_ELMT_DAY_ABBR_NAME:
        case DATE_ELMT_MONTH2:
        case DATE_ELMT_MONTH_ABBR_NAME:
        case DATE_ELMT_MONTH_NAME:
            return true;
        default:
            return false;
    }
}

}  // namespace

// The macro copies ids 0 to 79 in ten blocks of eight, and the last line adds 80 and 81. A new
// element id needs its own entry here: a missing initialiser compiles silently as a null err, and
// that id would go unchecked.
const DateValidator gDateValidators[__DATE_ELMT_COUNT__] = {
#define COD_VAL8(b) kValidators[b], kValidators[b + 1], kValidators[b + 2], kValidators[b + 3], kValidators[b + 4], \
                    kValidators[b + 5], kValidators[b + 6], kValidators[b + 7]
    COD_VAL8(0),  COD_VAL8(8),  COD_VAL8(16), COD_VAL8(24), COD_VAL8(32),
    COD_VAL8(40), COD_VAL8(48), COD_VAL8(56), COD_VAL8(64), COD_VAL8(72),
    kValidators[80], kValidators[81],
#undef COD_VAL8
};

// Either flag alone is enough to lower the minimum to 0, and only for the ids in zeroWaived. Month
// element MM with value 0 passes with a flag and fails without one; 13 fails in both cases.
CodResult codDateElmtCheckValue(DateElementId id, CodUint32 value, CodBool enableZeroDate, CodBool enableZeroInDate)
{
    // The id is used as an index without a bound check, so it must be below __DATE_ELMT_COUNT__.
    const DateValidator& v = gDateValidators[id];
    if (v.err == nullptr) {
        return 0;
    }
    CodUint32 lo = (enableZeroDate || enableZeroInDate) && zeroWaived(id) ? 0 : v.minVal;
    // The value is unsigned, so a negative number converted by the caller becomes huge and fails
    // the upper limit; a sign has to be handled apart from this check.
    if (value < lo || value > v.maxVal) {
        COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", v.err);
        return -1;
    }
    return 0;
}

/* ---- words ---- */

const CodText gDayNamesUpper[7] = {txt("SUNDAY"),   txt("MONDAY"), txt("TUESDAY"), txt("WEDNESDAY"),
                                   txt("THURSDAY"), txt("FRIDAY"), txt("SATURDAY")};
// All the day tables start with Sunday at index 0, so weekday code 1 to 7 corresponds to index
// code - 1. The three case variants must keep the same order.
const CodText gDayNamesFirstUpper[7] = {txt("Sunday"),   txt("Monday"), txt("Tuesday"), txt("Wednesday"),
                                        txt("Thursday"), txt("Friday"), txt("Saturday")};
const CodText gDayNamesLower[7] = {txt("sunday"),   txt("monday"), txt("tuesday"), txt("wednesday"),
                                   txt("thursday"), txt("friday"), txt("saturday")};
const CodText gDayAbbrNamesUpper[7] = {txt("SUN"), txt("MON"), txt("TUE"), txt("WED"),
                                       txt("THU"), txt("FRI"), txt("SAT")};
const CodText gDayAbbrNamesFirstUpper[7] = {txt("Sun"), txt("Mon"), txt("Tue"), txt("Wed"),
                                            txt("Thu"), txt("Fri"), txt("Sat")};
const CodText gDayAbbrNamesLower[7] = {txt("sun"), txt("mon"), txt("tue"), txt("wed"),
                                       txt("thu"), txt("fri"), txt("sat")};
// Month 1 to 12 corresponds to index month - 1 in each of the month tables, full and abbreviated.
const CodText gMonthNamesUpper[12] = {txt("JANUARY"), txt("FEBRUARY"), txt("MARCH"),     txt("APRIL"),
                                      txt("MAY"),     txt("JUNE"),     txt("JULY"),      txt("AUGUST"),
                                      txt("SEPTEMBER"), txt("OCTOBER"), txt("NOVEMBER"), txt("DECEMBER")};
const CodText gMonthNamesFirstUpper[12] = {txt("January"),   txt("February"), txt("March"),    txt("April"),
                                           txt("May"),       txt("June"),     txt("July"),     txt("August"),
                                           txt("September"), txt("October"),  txt("November"), txt("December")};
const CodText gMonthNamesLower[12] = {txt("january"),   txt("february"), txt("march"),    txt("april"),
                                      txt("may"),       txt("june"),     txt("july"),     txt("august"),
                                      txt("september"), txt("october"),  txt("november"), txt("december")};
const CodText gMonthAbbrNamesUpper[12] = {txt("JAN"), txt("FEB"), txt("MAR"), txt("APR"), txt("MAY"), txt("JUN"),
                                          txt("JUL"), txt("AUG"), txt("SEP"), txt("OCT"), txt("NOV"), txt("DEC")};
const CodText gMonthAbbrNamesFirstUpper[12] = {txt("Jan"), txt("Feb"), txt("Mar"), txt("Apr"),
                                               txt("May"), txt("Jun"), txt("Jul"), txt("Aug"),
                                               txt("Sep"), txt("Oct"), txt("Nov"), txt("Dec")};
const CodText gMonthAbbrNamesLower[12] = {txt("jan"), txt("feb"), txt("mar"), txt("apr"), txt("may"), txt("jun"),
                                          txt("jul"), txt("aug"), txt("sep"), txt("oct"), txt("nov"), txt("dec")};

// Indexed by the day itself, without subtracting one; the entry for 0 keeps the positions aligned.
// Spelling all of them out covers 11th, 12th and 13th, which do not follow the endings of 1st, 2nd
// and 3rd.
const CodText gDayOfMonthSuffix[32] = {
    txt("0th"),  txt("1st"),  txt("2nd"),  txt("3rd"),  txt("4th"),  txt("5th"),  txt("6th"),  txt("7th"),
    txt("8th"),  txt("9th"),  txt("10th"), txt("11th"), txt("12th"), txt("13th"), txt("14th"), txt("15th"),
    txt("16th"), txt("17th"), txt("18th"), txt("19th"), txt("20th"), txt("21st"), txt("22nd"), txt("23rd"),
    txt("24th"), txt("25th"), txt("26th"), txt("27th"), txt("28th"), txt("29th"), txt("30th"), txt("31st"),
};

// The first subscript chooses the case in this and the next three tables: 0 lower, 1 first letter
// upper, 2 upper. The second is the digit itself, so [1][7] is "Seven".
const CodText gOneThroughNine[3][10] = {
    {txt(""), txt("one"), txt("two"), txt("three"), txt("four"), txt("five"), txt("six"), txt("seven"),
     txt("eight"), txt("nine")},
    {txt(""), txt("One"), txt("Two"), txt("Three"), txt("Four"), txt("Five"), txt("Six"), txt("Seven"),
     txt("Eight"), txt("Nine")},
    {txt(""), txt("ONE"), txt("TWO"), txt("THREE"), txt("FOUR"), txt("FIVE"), txt("SIX"), txt("SEVEN"),
     txt("EIGHT"), txt("NINE")},
};
// The second subscript is the number minus 10, that is its units digit: 14 is found at 4.
const CodText gTenThroughNineteen[3][10] = {
    {txt("ten"), txt("eleven"), txt("twelve"), txt("thirteen"), txt("fourteen"), txt("fifteen"), txt("sixteen"),
     txt("seventeen"), txt("eighteen"), txt("nineteen")},
    {txt("Ten"), txt("Eleven"), txt("Twelve"), txt("Thirteen"), txt("Fourteen"), txt("Fifteen"), txt("Sixteen"),
     txt("Seventeen"), txt("Eighteen"), txt("Nineteen")},
    {txt("TEN"), txt("ELEVEN"), txt("TWELVE"), txt("THIRTEEN"), txt("FOURTEEN"), txt("FIFTEEN"), txt("SIXTEEN"),
     txt("SEVENTEEN"), txt("EIGHTEEN"), txt("NINETEEN")},
};
// The second subscript is the tens digit, with words from 2 on, since 10 to 19 have their own
// table. 42 combines "forty" at 4 here with "two" at 2 in gOneThroughNine.
const CodText gTens[3][10] = {
    {txt(""), txt(""), txt("twenty"), txt("thirty"), txt("forty"), txt("fifty"), txt("sixty"), txt("seventy"),
     txt("eighty"), txt("ninety")},
    {txt(""), txt(""), txt("Twenty"), txt("Thirty"), txt("Forty"), txt("Fifty"), txt("Sixty"), txt("Seventy"),
     txt("Eighty"), txt("Ninety")},
    {txt(""), txt(""), txt("TWENTY"), txt("THIRTY"), txt("FORTY"), txt("FIFTY"), txt("SIXTY"), txt("SEVENTY"),
     txt("EIGHTY"), txt("NINETY")},
};
// Unlike the tables above, the second subscript is not a digit but a scale: 0 hundred, 1 thousand,
// 2 million.
const CodText gThous[3][10] = {
    {txt("hundred"), txt("thousand"), txt("million"), txt(""), txt(""), txt(""), txt(""), txt(""), txt(""), txt("")},
    {txt("Hundred"), txt("Thousand"), txt("Million"), txt(""), txt(""), txt(""), txt(""), txt(""), txt(""), txt("")},
    {txt("HUNDRED"), txt("THOUSAND"), txt("MILLION"), txt(""), txt(""), txt(""), txt(""), txt(""), txt(""), txt("")},
};

// Lower case works because codFetchDateElement ignores case. It splits this model into eleven
// elements, with separators and the blank counted as elements of their own, and takes "hh24" whole
// because row HH24 is tried before HH.
const CodText gDefaultDateFormat = txt("yyyy-mm-dd hh24:mi:ss");
// The closing "ff" is too short for FF1 to FF9, so the walk falls through to the plain FF row,
// whose range allows nine digits.
const CodText gDefaultTimestampFormat = txt("yyyy-mm-dd hh24:mi:ss.ff");
// TZM and TZH are tried before the single T, so the zone part is not read as a T element followed
// by unknown text.
const CodText gDefaultTimestampTzFormat = txt("yyyy-mm-dd hh24:mi:ss.ff TZH:TZM");
const CodText gDefaultShortTimeFormat = txt("hh24:mi:ss.ff");
