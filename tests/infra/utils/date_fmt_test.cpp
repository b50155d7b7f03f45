// Format model elements, their look-up and the writing of values by a model.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "string/oxi_charset.h"
#include "infra/utils/date_fmt_test.h"
#include "utils/oxi_date_my.h"

namespace {

// Checks date-time format models from element look-up to written text. The first tests work on the
// element table itself: its index by first letter, the longest-match fetch and the value checks.
// Later ones pass a value and a model through writeValue, which runs the writer for the chosen
// kind and returns the text or "#" with an error code, so a refusal compares like a result. The
// element printer is then called directly for percent-token elements, and the closing test covers
// UTF-16 output. Look-ups depend on the index that codInitDateEnv builds, which the fixture calls
// before each test.
CodText textOf(const char* s)
{
    return CodText{const_cast<CodChar*>(s), static_cast<CodUint32>(strlen(s)), 0};
}

/* ---- the element table and its index ---- */

TEST_F(DateFmtTest, InitDateEnvBuildsTheIndex)
{
    // The fixture has already built the index, so it is overwritten first. Without this, the 65535
    // entries and the rows would match even if the call below did nothing.
    for (CodUint16& e : gDateElementIndex) {
        e = 7;
    }
    codInitDateEnv();
    // The expected row is the high end of a letter's rows, not the first one: D gives 25 while the
    // fetch test finds DDD at 24 and DD at 20, and H gives 38 while HH sits at 36. 65535 marks a
    // character that starts no element. Lower-case 'y' has that mark too, so a look-up must fold
    // case before it uses the index.
    struct Case {
        char c;
        CodUint16 row;
    } cases[] = {{' ', 0},  {'"', 11}, {'A', 15}, {'B', 17}, {'C', 18}, {'D', 25}, {'F', 35}, {'H', 38},
                 {'I', 43}, {'J', 44}, {'M', 48}, {'P', 50}, {'Q', 51}, {'R', 54}, {'S', 60}, {'T', 63},
                 {'W', 65}, {'Y', 71}, {'E', 65535}, {'Z', 65535}, {'y', 65535}, {'%', 65535}};
    for (const Case& c : cases) {
        EXPECT_EQ(gDateElementIndex[static_cast<int>(c.c)], c.row) << c.c;
    }
}

// The rest column is the number of characters left in the model, which shows how much the fetch
// consumed. "SSSS" is too short for SSSSS, so SS is taken and 2 characters remain; "MONX" falls
// back from MONTH to MON and leaves 1. A quoted literal yields just its opening quote, leaving x
// and the closing quote to the caller.
TEST_F(DateFmtTest, FetchTakesTheLongestElementInAnyCase)
{
    struct Case {
        const char* model;
        CodUint8 row;
        DateElementId id;
        CodUint32 rest;
    } cases[] = {
        {"DDD-", 24, DATE_ELMT_DAY_OF_YEAR, 1}, {"DD", 20, DATE_ELMT_DAY2, 0},   {"dy", 23, DATE_ELMT_DAY_ABBR_NAME, 0},
        {"hh24:", 38, DATE_ELMT_HOUR24_2, 1},   {"HH:", 36, DATE_ELMT_HOUR12_2, 1}, {"Month", 48, DATE_ELMT_MONTH_NAME, 0},
        {"MONX", 47, DATE_ELMT_MONTH_ABBR_NAME, 1}, {"SSSSS", 58, DATE_ELMT_SECOND_OF_DAY, 0},
        {"SSSS", 55, DATE_ELMT_SECOND, 2},      {"y,yyy", 71, DATE_ELMT_YEAR_COMMA, 0}, {"a.m.", 15, DATE_ELMT_AM_DOT, 0},
        {"IYYY", 43, DATE_ELMT_YEAR4, 0},       {"ff9", 35, DATE_ELMT_FRACTION9, 0}, {"\"x\"", 11, DATE_ELMT_DQUOTES, 2},
        {"TZH", 62, DATE_ELMT_TIMEZONE_HOUR, 0}, {"scc", 57, DATE_ELMT_CENTURY, 0},
    };
    for (const Case& c : cases) {
        // The fetch moves this descriptor past the element it found, so each case needs a new one.
        CodText fmt = textOf(c.model);
        const DateElement* e = nullptr;
        // Seeded with the opposite of the expected answer, so a fetch that forgets to set the flag
        // fails the test.
        CodBool isEnd = COD_TRUE;
        CodUint8 row = 0;
        ASSERT_EQ(codFetchDateElement(&fmt, &e, &isEnd, &row), 0) << c.model;
        EXPECT_FALSE(isEnd);
        EXPECT_EQ(row, c.row) << c.model;
        EXPECT_EQ(e->id, c.id) << c.model;
        EXPECT_EQ(fmt.len, c.rest) << c.model;
    }
    CodText empty = textOf("");
    // A real element is put in first, to prove that the end of the model resets the pointer to
    // null. The row then becomes 255, outside the rows of the table.
    const DateElement* e = &gDateElements[0];
    CodBool isEnd = COD_FALSE;
    CodUint8 row = 0;
    ASSERT_EQ(codFetchDateElement(&empty, &e, &isEnd, &row), 0);
    EXPECT_TRUE(isEnd);
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(row, 255);
}

TEST_F(DateFmtTest, UnknownElementsAreRefused)
{
    // These fail at different stages. E and % have no index entry, while A and F do, yet no
    // element of theirs matches "AX" or "FX". The bytes of the accented letter lie above 0x7F and
    // would be negative in a signed char, so they must not be used directly as an index.
    for (const char* model : {"X", "E", "%", "\xC3\xA9", "AX", "FX"}) {
        CodText fmt = textOf(model);
        const DateElement* e;
        CodBool isEnd;
        CodUint8 row;
        EXPECT_EQ(codFetchDateElement(&fmt, &e, &isEnd, &row), -1) << model;
        expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : unknown date format");
    }
    // Accepted in lower case although the index has no entry for 'y', so this check folds case as
    // well.
    CodText ok = textOf("yyyy");
    EXPECT_EQ(codCheckElementIndex(&ok), 0);
    CodText bad = textOf("\x80");
    EXPECT_EQ(codCheckElementIndex(&bad), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : unknown date format");
}

// A failed match must leave the model where it was, since the caller may go on to try another
// element; a successful one steps over the matched characters, here 2 of the 5.
TEST_F(DateFmtTest, ElementMatchedHonoursCase)
{
    CodText mm = textOf("MM");
    CodText fmt = textOf("mm-dd");
    EXPECT_FALSE(codDateElementMatched(&mm, &fmt, COD_FALSE));
    EXPECT_EQ(fmt.len, 5u);
    EXPECT_TRUE(codDateElementMatched(&mm, &fmt, COD_TRUE));
    EXPECT_EQ(std::string(fmt.str, fmt.len), "-dd");
    // The model is shorter than the element, so the comparison has to look at the remaining length
    // before it reads a second character.
    CodText shortFmt = textOf("M");
    EXPECT_FALSE(codDateElementMatched(&mm, &shortFmt, COD_TRUE));
}

// The zero flag does not apply to all fields alike. It lets 0 through for YEAR4, DAY2 and MONTH2,
// but MONTH1, the month name and the 12-hour clock still refuse it. Refused values sit just past a
// limit where there is one: 86400 is one more than the last second of a day, and 10000000 has one
// digit too many for FF7. Day 366 passes because no year is given to check it against.
TEST_F(DateFmtTest, ValidatorsAndTheZeroFlags)
{
    struct Case {
        DateElementId id;
        CodUint32 value;
        bool zero;
        const char* err;  // null: accepted
    } cases[] = {
        {DATE_ELMT_YEAR4, 0, false, "not a valid year"},   {DATE_ELMT_YEAR4, 0, true, nullptr},
        {DATE_ELMT_YEAR4, 10000, true, "not a valid year"}, {DATE_ELMT_DAY2, 0, true, nullptr},
        {DATE_ELMT_DAY2, 32, false, "not a valid day"},     {DATE_ELMT_DAY_OF_YEAR, 366, false, nullptr},
        {DATE_ELMT_MONTH1, 0, true, "not a valid month"},    {DATE_ELMT_MONTH2, 0, true, nullptr},
        {DATE_ELMT_MONTH_NAME_FIRST_UPPER, 0, true, "not a valid month"},
        {DATE_ELMT_HOUR12_2, 0, true, "not a valid hour"},  {DATE_ELMT_HOUR24_2, 23, false, nullptr},
        {DATE_ELMT_FRACTION7, 10000000, false, "not a valid fraction"}, {DATE_ELMT_FRACTION9, 999999999, false, nullptr},
        {DATE_ELMT_SECOND_OF_DAY, 86400, false, "not a valid second"},
        {DATE_ELMT_TIMEZONE_HOUR, 16, false, "not a valid time zone hour"},
        {DATE_ELMT_TIMEZONE_MINUTE, 60, false, "not a valid time zone minute"},
        {DATE_ELMT_DAY_JULIAN, 123456789, false, nullptr},
    };
    for (const Case& c : cases) {
        CodResult rc = codDateElmtCheckValue(c.id, c.value, c.zero ? COD_TRUE : COD_FALSE, COD_FALSE);
        if (c.err == nullptr) {
            EXPECT_EQ(rc, 0) << c.id << " " << c.value;
        } else {
            EXPECT_EQ(rc, -1) << c.id << " " << c.value;
            expectError(ERR_CMM_TYPECONV_ERROR, (std::string("type convert error : ") + c.err).c_str());
        }
    }
    // The fourth argument is a separate permission: day 0 passes with it although the third
    // argument is off.
    EXPECT_EQ(codDateElmtCheckValue(DATE_ELMT_DAY1, 0, COD_FALSE, COD_TRUE), 0);
}

// Pins the layout shared by the named bits and the flags word. The order of bit-fields depends on
// the compiler, so code that tests flags with a mask relies on these positions: bit 0 is 1, bit 8
// is 256 and bit 13 is 8192. The word is cleared between steps so that each check sees one bit.
TEST_F(DateFmtTest, ContextFlagBitsFromBitZero)
{
    DateTimeFormatCtx ctx{};
    ctx.isToChar = 1;
    EXPECT_EQ(ctx.flags, 1u);
    ctx.flags = 0;
    ctx.isDate = 1;
    EXPECT_EQ(ctx.flags, 1u << 8);
    ctx.flags = 0;
    ctx.enableZeroInDate = 1;
    EXPECT_EQ(ctx.flags, 1u << 13);
}

/* ---- every element printed ---- */

struct PrintCase {
    const char* model;
    const char* expected;
};

TEST_F(DateFmtTest, EveryElementOfATimestamp)
{
    // Tuesday 2024-03-05 14:07:09.123456: day of year 65, ISO week 10, Julian day 2460375.
    CodDate v = dateValue(2024, 3, 5, 14, 7, 9, 123456);
    // Letter case in the model selects the case of the name, and a lower-case first letter decides
    // for the whole word, so "dAY" gives "tuesday". AM and PM are interchangeable in a model
    // because the hour picks the word. SSSSS is 14*3600 + 7*60 + 9 = 50829, and WW is (65-1)/7 + 1
    // = 10. FF1 to FF5 cut digits without rounding, while FF7 to FF9 add zeros. The '|' is not an
    // accepted separator, and a quote left open runs to the end of the model.
    const PrintCase cases[] = {
        {"YYYY-MM-DD HH24:MI:SS.FF", "2024-03-05 14:07:09.123456"},
        {"Y YY YYY YYYY SYYYY", "4 24 024 2024 2024"},
        {"I IY IYY IYYY", "4 24 024 2024"},
        {"RR RRRR", "24 2024"},
        {"CC SCC", "21 21"},
        {"D DD DDD", "3 05 065"},
        {"DAY Day day DY Dy dy", "TUESDAY Tuesday tuesday TUE Tue tue"},
        {"dAY", "tuesday"},
        {"MM MON Mon mon MONTH Month month", "03 MAR Mar mar MARCH March march"},
        {"Q W WW IW", "1 1 10 10"},
        {"J", "2460375"},
        {"HH HH12 HH24 MI SS SSSSS", "02 02 14 07 09 50829"},
        {"AM PM am Pm A.M. p.m. P.M.", "PM PM pm Pm P.M. p.m. P.M."},
        {"FF1|FF2|FF3|FF4|FF5|FF6|FF7|FF8|FF9", "#8"},
        {"FF1,FF2,FF3,FF4,FF5", "1,12,123,1234,12345"},
        {"FF6 FF7 FF8 FF9", "123456 1234560 12345600 123456000"},
        {"YYYY/MM\\DD;HH24_MI[SS]", "2024/03\\05;14_07[09]"},
        {"YYYY\" year \"MM", "2024 year 03"},
        {"\"a\"\"b\"", "ab"},
        {"YYYY\"unterminated", "2024unterminated"},
        {"\"\"", ""},
        {"yyyy-mm-dd hh24:mi:ss.ff3", "2024-03-05 14:07:09.123"},
    };
    for (const PrintCase& c : cases) {
        EXPECT_EQ(writeValue(Kind::Stamp, v, c.model), c.expected) << c.model;
        // The '|' model fails on purpose and leaves its error in the record, which must be cleared
        // before the next case.
        codCleanError();
    }
}

TEST_F(DateFmtTest, ClockFieldsAroundMidnightAndNoon)
{
    // The 12-hour clock shows 12 for both hour 0 and hour 12, so the AM or PM word alone tells
    // them apart.
    struct Case {
        int hour;
        const char* expected;
    } cases[] = {{0, "12 00 AM am"}, {11, "11 11 AM am"}, {12, "12 12 PM pm"}, {23, "11 23 PM pm"}};
    for (const Case& c : cases) {
        EXPECT_EQ(writeValue(Kind::Date, dateValue(2024, 1, 1, c.hour), "HH HH24 AM am"), c.expected) << c.hour;
    }
}

TEST_F(DateFmtTest, NamesIsoWeeksAndJulianDays)
{
    CodDate v = dateValue(2024, 3, 5, 14, 7, 9);
    EXPECT_EQ(writeValue(Kind::Date, v, "Day, DD Month YYYY HH12:MI:SS PM"), "Tuesday, 05 March 2024 02:07:09 PM");
    EXPECT_EQ(writeValue(Kind::Date, v, "DAY"), "TUESDAY");
    EXPECT_EQ(writeValue(Kind::Date, v, "dy"), "tue");

    // 2021-01-01 is a Friday: its ISO week is the 53rd of 2020.
    CodDate newYear = dateValue(2021, 1, 1);
    EXPECT_EQ(writeValue(Kind::Date, newYear, "IW IYYY WW"), "53 2020 01");
    // 2024-12-30 is the Monday of week 1 of 2025; 2024-01-01 the Monday of week 1 of 2024.
    EXPECT_EQ(writeValue(Kind::Date, dateValue(2024, 12, 30), "IW IYYY YYYY"), "01 2025 2024");
    EXPECT_EQ(writeValue(Kind::Date, dateValue(2024, 1, 1), "IW IYYY"), "01 2024");
    // 2000-01-01, a Saturday, belongs to week 52 of 1999 (1 January 1999 was a Friday).
    EXPECT_EQ(writeValue(Kind::Date, dateValue(2000, 1, 1), "IW IYYY iy"), "52 1999 99");
    // 2015 began on a Thursday and so has 53 ISO weeks; this Sunday is the last day of that year's
    // final week.
    EXPECT_EQ(writeValue(Kind::Date, dateValue(2016, 1, 3), "IW IYYY"), "53 2015");

    EXPECT_EQ(writeValue(Kind::Date, dateValue(2000, 1, 1), "J"), "2451545");
    // The two dates are neighbours: 4 October 1582 was followed by 15 October when the calendar
    // changed. The day numbers must therefore run on by one, with no gap for the ten skipped
    // dates.
    EXPECT_EQ(writeValue(Kind::Date, dateValue(1582, 10, 4), "J"), "2299160");
    EXPECT_EQ(writeValue(Kind::Date, dateValue(1582, 10, 15), "J"), "2299161");
}

// The century is year/100 + 1, so it changes at 100 and 2000 rather than a year later. The result
// is padded to two digits but may need three: 9999 gives 100.
TEST_F(DateFmtTest, CenturyOfYearsEndingInZeroZero)
{
    struct Case {
        int year;
        const char* expected;
    } cases[] = {{1, "01"}, {99, "01"}, {100, "02"}, {1999, "20"}, {2000, "21"}, {2001, "21"}, {9999, "100"}};
    for (const Case& c : cases) {
        EXPECT_EQ(writeValue(Kind::Date, dateValue(c.year, 6, 1), "CC"), c.expected) << c.year;
    }
}

// The case of the letters in JSP, Jsp or jsp sets the case of the spelled words, and with Jsp both
// halves of a hyphenated number are capitalised. The dates cover numbers with and without a units
// word, such as 2299161 and 2299160.
TEST_F(DateFmtTest, JulianDaySpelledOut)
{
    CodDate v = dateValue(2000, 1, 1);
    EXPECT_EQ(writeValue(Kind::Date, v, "JSP"),
              "TWO MILLION FOUR HUNDRED FIFTY-ONE THOUSAND FIVE HUNDRED FORTY-FIVE");
    EXPECT_EQ(writeValue(Kind::Date, v, "Jsp"),
              "Two Million Four Hundred Fifty-One Thousand Five Hundred Forty-Five");
    EXPECT_EQ(writeValue(Kind::Date, v, "jsp"),
              "two million four hundred fifty-one thousand five hundred forty-five");
    EXPECT_EQ(writeValue(Kind::Date, v, "JSP-YYYY"),
              "TWO MILLION FOUR HUNDRED FIFTY-ONE THOUSAND FIVE HUNDRED FORTY-FIVE-2000");
    // A group of zeros and its scale word are left out; teens and round tens stand alone.
    EXPECT_EQ(writeValue(Kind::Date, dateValue(1858, 11, 16), "J JSP"), "2400000 TWO MILLION FOUR HUNDRED THOUSAND");
    EXPECT_EQ(writeValue(Kind::Date, dateValue(1858, 11, 17), "J jsp"), "2400001 two million four hundred thousand one");
    EXPECT_EQ(writeValue(Kind::Date, dateValue(1582, 10, 15), "jsp"),
              "two million two hundred ninety-nine thousand one hundred sixty-one");
    EXPECT_EQ(writeValue(Kind::Date, dateValue(1582, 10, 4), "JSP"),
              "TWO MILLION TWO HUNDRED NINETY-NINE THOUSAND ONE HUNDRED SIXTY");
    // Day 1721424 counts this date in the Julian calendar, in line with the 1582 switch tested
    // above; counting back by Gregorian rules would give 1721426.
    EXPECT_EQ(writeValue(Kind::Date, dateValue(1, 1, 1), "jsp"),
              "one million seven hundred twenty-one thousand four hundred twenty-four");
    // A lone SP is no element that prints.
    EXPECT_EQ(writeValue(Kind::Date, v, "YYYYSP"), "#8");
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : unknown date format");
}

// Being found in the table does not mean an element can be written. Y,YYY is fetched at row 71 in
// the look-up test, yet the writer answers it with the same error as an unknown element.
TEST_F(DateFmtTest, ElementsThatCannotBePrinted)
{
    CodDate v = dateValue(2024, 3, 5);
    for (const char* model : {"YEAR", "AD", "A.D.", "BC", "B.C.", "DL", "DS", "RM", "Y,YYY", "SP", "SYEAR"}) {
        EXPECT_EQ(writeValue(Kind::Date, v, model), "#8") << model;
        expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : unknown date format");
    }
}

TEST_F(DateFmtTest, FractionsInIsoMode)
{
    WriteOpts iso;
    iso.allowT = true;
    const char* model = "YYYY-MM-DDTHH24:MI:SS.FF";
    // With a zero fraction, ISO mode drops the dot together with the digits, so no stray "." is
    // left at the end. A fraction of 5 microseconds brings back all six digits.
    EXPECT_EQ(writeValue(Kind::Stamp, dateValue(2024, 3, 5, 14, 7, 9), model, iso), "2024-03-05T14:07:09");
    EXPECT_EQ(writeValue(Kind::Stamp, dateValue(2024, 3, 5, 14, 7, 9, 5), model, iso), "2024-03-05T14:07:09.000005");
    // Outside ISO mode a zero fraction is printed.
    EXPECT_EQ(writeValue(Kind::Stamp, dateValue(2024, 3, 5, 14, 7, 9), "HH24:MI:SS.FF"), "14:07:09.000000");
    // A DATE may carry a fraction element only in ISO mode.
    EXPECT_EQ(writeValue(Kind::Date, dateValue(2024, 3, 5, 14, 7, 9), model, iso), "2024-03-05T14:07:09");
    EXPECT_EQ(writeValue(Kind::Date, dateValue(2024, 3, 5), "YYYY-MM-DD HH24:MI:SS.FF"), "#8");
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : illegal format");
    // T needs the caller's permission.
    EXPECT_EQ(writeValue(Kind::Stamp, dateValue(2024, 3, 5), model), "#8");
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : unknown date format");
}

TEST_F(DateFmtTest, TimeOfDay)
{
    // Microseconds since midnight: 13:05:07 is 47107 seconds, the figure SSSSS prints below. The
    // extra 42 microseconds are too small for FF3, which cuts to 000.
    CodShortTime t = ((13LL * 60 + 5) * 60 + 7) * 1000000 + 42;
    EXPECT_EQ(writeValue(Kind::Time, t, nullptr), "13:05:07.000042");
    EXPECT_EQ(writeValue(Kind::Time, t, "HH:MI:SS AM SSSSS FF3"), "01:05:07 PM 47107 000");
    WriteOpts iso;
    iso.allowT = true;
    // For a time of day the T is accepted but adds no letter to the output.
    EXPECT_EQ(writeValue(Kind::Time, t, "THH24:MI", iso), "13:05");
    // A time has no date fields, so one date element is enough to refuse the whole model, as "HH24
    // MM" shows even though its first half could be written.
    for (const char* model : {"YYYY", "HH24 MM", "DD", "Day", "IW", "Q", "J"}) {
        EXPECT_EQ(writeValue(Kind::Time, t, model), "#8") << model;
        expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : illegal format");
    }
}

TEST_F(DateFmtTest, ZeroInDateValues)
{
    CodDate zero = COD_DATE_ZERO_VALUE;
    // Adding one day to the zero date gives day 1 of month 0. That month has no name, so the name
    // elements print NULL, and its quarter is 0.
    CodDate zeroMonth = zero + COD_USECS_PER_DAY;  // 0000-00-01
    EXPECT_EQ(writeValue(Kind::Date, zero, nullptr), "0000-00-00 00:00:00");
    EXPECT_EQ(writeValue(Kind::Date, zeroMonth, "YYYY-MM-DD MON MONTH Month Q"), "0000-00-01 NULL NULL NULL 0");
    EXPECT_EQ(writeValue(Kind::Date, dateValue(0, 1, 1), "YYYY-MM-DD MON"), "0000-01-01 JAN");
    // 0000-01-01 is a Saturday in the last ISO week (52) of the year before year 0.
    EXPECT_EQ(writeValue(Kind::Date, dateValue(0, 1, 1), "IW IYYY IYY IY I-YYYY"), "52 -001 -01 -1 -1-0000");
    EXPECT_EQ(writeValue(Kind::Date, dateValue(0, 1, 3), "IW IYYY"), "01 0000");
}

// The accepted range runs from the zero date up to, but not including, COD_DATE_END_VALUE; both
// ends are tested one step outside it.
TEST_F(DateFmtTest, OutOfRangeValuesAreRefused)
{
    EXPECT_EQ(writeValue(Kind::Stamp, COD_DATE_MAX_VALUE, nullptr), "9999-12-31 23:59:59.999999");
    EXPECT_EQ(writeValue(Kind::Stamp, COD_DATE_END_VALUE, nullptr), "#507");
    expectError(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");
    EXPECT_EQ(writeValue(Kind::Date, COD_DATE_ZERO_VALUE - 1, nullptr), "#507");
    expectError(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");
}

TEST_F(DateFmtTest, TimeZoneElements)
{
    // The bias is in minutes and is just printed; the clock fields stay at 14:07:09 whatever it
    // is. The sign appears once, before the hours, and the minutes come from the absolute value:
    // -210 is 3*60 + 30, hence -03:30.
    CodDate v = dateValue(2024, 3, 5, 14, 7, 9, 120000);
    struct Case {
        CodInt16 bias;
        const char* expected;
    } cases[] = {{0, "2024-03-05 14:07:09.120000 +00:00"}, {345, "2024-03-05 14:07:09.120000 +05:45"},
                 {-210, "2024-03-05 14:07:09.120000 -03:30"}, {-900, "2024-03-05 14:07:09.120000 -15:00"}};
    for (const Case& c : cases) {
        WriteOpts o;
        o.bias = c.bias;
        EXPECT_EQ(writeValue(Kind::StampTz, v, nullptr, o), c.expected) << c.bias;
    }
    EXPECT_EQ(writeValue(Kind::Stamp, v, "TZH"), "#8");
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : date format not recognized");
    EXPECT_EQ(writeValue(Kind::Date, v, "TZM"), "#8");
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : date format not recognized");
}

TEST_F(DateFmtTest, DefaultModelsAreStoredInTheMember)
{
    char buf[64];
    CodText out = {buf, 0, 0};
    // Pre-parsed rows belong to the model they were made from. When the writer falls back to its
    // default model it must drop them, or the default would be written by the rows of another one.
    CodUint8 rows[2] = {0, 255};
    DateTimeElmtMember m{};
    m.arrayElmtId = rows;
    m.elmtCount = 1;
    ASSERT_EQ(codDate2Text(dateValue(2024, 3, 5, 1, 2, 3), &m, &out, sizeof(buf)), 0);
    EXPECT_EQ(std::string(out.str, out.len), "2024-03-05 01:02:03");
    // The member now points at the shared default itself, so a member reused for another kind of
    // value keeps this model until the caller resets it.
    EXPECT_EQ(m.fmt, &gDefaultDateFormat);
    EXPECT_EQ(m.arrayElmtId, nullptr);
    EXPECT_TRUE(m.isDate);
    // The writer also overwrites the bias: the largest 16-bit value after a DATE, 0 after a
    // timestamp. A caller must not expect its own bias to survive the call.
    EXPECT_EQ(m.bias, 32767);

    // The output is written from its start, whatever it held.
    out.len = 10;
    // An empty model counts as a missing one and is replaced by the default as well.
    CodText empty = {const_cast<CodChar*>(""), 0, 0};
    m.fmt = &empty;
    ASSERT_EQ(codTimestamp2Text(dateValue(2024, 3, 5, 1, 2, 3, 4), &m, &out, sizeof(buf)), 0);
    EXPECT_EQ(std::string(out.str, out.len), "2024-03-05 01:02:03.000004");
    EXPECT_EQ(m.fmt, &gDefaultTimestampFormat);
    EXPECT_FALSE(m.isDate);
    EXPECT_EQ(m.bias, 0);
}

// The error code shows which kind of piece ran out of room. Numbers report a conversion error,
// while names, separators and quoted text report the concat limit. With 4 bytes, "YYYY-" writes
// the year and then fails on the dash. The limit is inclusive: "DAY" needs exactly the 7 bytes of
// TUESDAY.
TEST_F(DateFmtTest, OutputThatDoesNotFitIsAnError)
{
    CodDate v = dateValue(2024, 3, 5, 14, 7, 9);
    struct Case {
        const char* model;
        CodUint32 maxLen;
        CodError code;  // 0: fits
    } cases[] = {
        {"YYYY", 4, 0},        {"YYYY", 3, ERR_CMM_TYPECONV_ERROR}, {"YYYY-", 4, ERR_CMM_MEMORY_OVERFLOW},
        {"DAY", 7, 0},         {"DAY", 6, ERR_CMM_MEMORY_OVERFLOW},  {"\"abc\"", 2, ERR_CMM_MEMORY_OVERFLOW},
        {"J", 6, ERR_CMM_TYPECONV_ERROR}, {"JSP", 20, ERR_CMM_MEMORY_OVERFLOW}, {"DD", 0, ERR_CMM_TYPECONV_ERROR},
        {"PM", 1, ERR_CMM_MEMORY_OVERFLOW},
    };
    for (const Case& c : cases) {
        WriteOpts o;
        o.maxLen = c.maxLen;
        std::string got = writeValue(Kind::Date, v, c.model, o);
        if (c.code == 0) {
            EXPECT_EQ(got.size(), c.maxLen) << c.model;
        } else if (c.code == ERR_CMM_TYPECONV_ERROR) {
            EXPECT_EQ(got, "#8") << c.model;
            expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : conversion buffer overflow");
        } else {
            EXPECT_EQ(got, "#215") << c.model;
            expectError(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        }
    }
    // The zone hour is written in two pieces, sign then digits. With room for 2 the sign fits and
    // the number fails; with room for 0 the sign itself fails, which gives the other code.
    WriteOpts tz;
    tz.maxLen = 2;
    tz.bias = 60;
    EXPECT_EQ(writeValue(Kind::StampTz, v, "TZH", tz), "#8");
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : conversion buffer overflow");
    tz.maxLen = 0;
    EXPECT_EQ(writeValue(Kind::StampTz, v, "TZH", tz), "#215");
    expectError(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
}

/* ---- the element printer the percent-token formats use ---- */

class ElementPrinterTest : public DateFmtTest {
protected:
    // Prints one element of 2024-01-01 09:05:03 (a Monday) with the given model text as written.
    std::string print(DateElementId id, const char* written = "X", bool funcFormat = false)
    {
        CodDate v = dateValue(2024, 1, 1, 9, 5, 3);
        CodDateStruct ds;
        codGetDateStruct(v, &ds);
        // The printer expects weekdays from 1 for Sunday, so the zero-based result is raised by
        // one and this Monday becomes 2.
        ds.dayOfWeek = static_cast<CodUint8>(codGetDayOfWeek(v) + 1);
        // Imitates the state after a reader has taken one character: preFmt still shows the
        // element as written, currFmt what follows it. The written text must not be empty, because
        // its length minus one would wrap round to a huge unsigned value.
        CodText pre = textOf(written);
        CodText rest = {pre.str + 1, pre.len - 1, 0};
        DateTimeFormatCtx ctx{};
        ctx.dateTimeValue = v;
        ctx.preFmt = &pre;
        ctx.currFmt = &rest;
        ctx.isFuncDateFormat = funcFormat ? 1 : 0;
        char buf[64];
        CodText out = {buf, 0, 0};
        // Starts at a value the printer would not produce here, so the check for 0 after the call
        // proves that it was set.
        CodUint32 consumed = 99;
        if (codDateTextConcatElement(&ds, &ctx, &out, id, sizeof(buf), &consumed) != 0) {
            return "#" + std::to_string(codGetErrorCode());
        }
        EXPECT_EQ(consumed, 0u);
        return std::string(out.str, out.len);
    }
};

TEST_F(ElementPrinterTest, TokenOnlyElements)
{
    EXPECT_EQ(print(DATE_ELMT_MONTH1), "1");
    EXPECT_EQ(print(DATE_ELMT_DAY1), "1");
    EXPECT_EQ(print(DATE_ELMT_HOUR12_1), "9");
    EXPECT_EQ(print(DATE_ELMT_HOUR24_1), "9");
    EXPECT_EQ(print(DATE_ELMT_DAY_SUFFIX), "1st");
    EXPECT_EQ(print(DATE_ELMT_DAY_NAME_FIRST_UPPER, "DAY"), "Monday");
    EXPECT_EQ(print(DATE_ELMT_MONTH_NAME_FIRST_UPPER, "MONTH"), "January");
    EXPECT_EQ(print(DATE_ELMT_TIME12), "09:05:03 AM");
    EXPECT_EQ(print(DATE_ELMT_TIME24), "09:05:03");
    EXPECT_EQ(print(DATE_ELMT_DOUBLE_PERCENT), "%");
    EXPECT_EQ(print(DATE_ELMT_DAY_OF_WEEK), "2");
    // The function-format flag moves the weekday from 1-based to 0-based, turning Monday from 2
    // into 1.
    EXPECT_EQ(print(DATE_ELMT_DAY_OF_WEEK, "X", true), "1");
    // Without isToChar the meridiem is upper case whatever the model's case.
    EXPECT_EQ(print(DATE_ELMT_AM, "am"), "AM");
    // 2024-01-01, a Monday: Sunday weeks start at 0 and the week belongs to 2023.
    EXPECT_EQ(print(DATE_ELMT_WEEK_OF_YEAR_U), "00");
    EXPECT_EQ(print(DATE_ELMT_WEEK_OF_YEAR_u), "01");
    EXPECT_EQ(print(DATE_ELMT_WEEK_OF_YEAR_V), "53");
    EXPECT_EQ(print(DATE_ELMT_WEEK_OF_YEAR_v), "01");
    EXPECT_EQ(print(DATE_ELMT_YEAR_OF_WEEK_X), "2023");
    EXPECT_EQ(print(DATE_ELMT_YEAR_OF_WEEK_x), "2024");
    // A literal character; a '%' only when it ends the model.
    EXPECT_EQ(print(DATE_ELMT_CHARACTOR, "Q%"), "Q");
    EXPECT_EQ(print(DATE_ELMT_CHARACTOR, "%x"), "");
    EXPECT_EQ(print(DATE_ELMT_CHARACTOR, "%"), "%");
    EXPECT_EQ(print(DATE_ELMT_SHORT_TIME), "#8");
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : unknown date format");
}

// At the turn of the year the four tokens part ways. U and u stay within the calendar year and may
// give 0, while V and v move such days to the last week of the year before. On 2021-01-01 the
// first pair gives 0 and the second 52 and 53. At the other end, v already counts 2024-12-30 as
// week 1, whereas u goes on to 53.
TEST_F(ElementPrinterTest, WeeksAroundTheYearsEnd)
{
    struct Case {
        int y, m, d;
        CodUint32 U, u, V, v;
    } cases[] = {
        {2024, 12, 30, 52, 53, 52, 1},  // Monday; %v week 1 of 2025
        {2021, 1, 1, 0, 0, 52, 53},     // Friday
        {2023, 1, 1, 1, 0, 1, 52},      // Sunday
    };
    for (const Case& c : cases) {
        CodDate v = dateValue(c.y, c.m, c.d);
        CodDateStruct ds;
        codGetDateStruct(v, &ds);
        CodUint32 dow = static_cast<CodUint32>(codGetDayOfWeek(v) + 1);
        CodUint32 w[4];
        const DateElementId ids[4] = {DATE_ELMT_WEEK_OF_YEAR_U, DATE_ELMT_WEEK_OF_YEAR_u, DATE_ELMT_WEEK_OF_YEAR_V,
                                      DATE_ELMT_WEEK_OF_YEAR_v};
        for (int i = 0; i < 4; i++) {
            codDateElmtWeekOfYear(ds.dayOfYear, dow, ds.year, ids[i], &w[i]);
        }
        EXPECT_EQ(w[0], c.U) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(w[1], c.u) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(w[2], c.V) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(w[3], c.v) << c.y << "-" << c.m << "-" << c.d;
    }
}

/* ---- national text ---- */

TEST_F(DateFmtTest, NationalTextForms)
{
    char buf[128];
    CodText out = {buf, 0, 0};
    CodText fmt = textOf("YYYY-MM-DD Dy");
    DateTimeElmtMember m{};
    m.fmt = &fmt;
    CodDate v = dateValue(2024, 3, 5, 14, 7, 9, 1);
    // Builds the expected bytes by adding a zero after each character. That is little-endian
    // UTF-16 for ASCII text only, which is enough for these models.
    auto utf16 = [](const std::string& s) {
        std::string r;
        for (char c : s) {
            r += c;
            r += '\0';
        }
        return r;
    };
    ASSERT_EQ(codDate2NText(v, &m, ASCII, &out, sizeof(buf)), 0);
    EXPECT_EQ(std::string(out.str, out.len), utf16("2024-03-05 Tue"));
    ASSERT_EQ(codTimestamp2NText(v, &m, UTF8, &out, sizeof(buf)), 0);
    EXPECT_EQ(std::string(out.str, out.len), utf16("2024-03-05 Tue"));
    m.fmt = nullptr;
    m.bias = -60;
    ASSERT_EQ(codTimestampTz2NText(v, &m, ASCII, &out, sizeof(buf)), 0);
    EXPECT_EQ(std::string(out.str, out.len), utf16("2024-03-05 14:07:09.000001 -01:00"));
    // The previous call stored its own default model in the member, so it is cleared again;
    // otherwise the time would be written with the time zone model.
    m.fmt = nullptr;
    // 3723 seconds are 1 hour, 2 minutes and 3 seconds.
    ASSERT_EQ(codShortTime2NText(3723000000LL, &m, ASCII, &out, sizeof(buf)), 0);
    EXPECT_EQ(std::string(out.str, out.len), utf16("01:02:03.000000"));

    // The text fits the buffer in the source set but not in UTF-16.
    m.fmt = &fmt;
    // The text has 14 characters, which fit into 20 bytes, but in UTF-16 they take 28.
    EXPECT_EQ(codDate2NText(v, &m, ASCII, &out, 20), -1);
    EXPECT_EQ(codGetErrorCode(), 213u);
    codCleanError();
    // A writer's own failure comes through unchanged.
    EXPECT_EQ(codDate2NText(v, &m, ASCII, &out, 4), -1);
    expectError(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
}

}  // namespace
