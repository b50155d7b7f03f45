// Percent-token formats, dialect TIME and DATETIME literals, week numbers, TIMESTAMPDIFF and names.
#include <gtest/gtest.h>
#include <time.h>

#include <cstring>
#include <string>

#include "infra/utils/date_fmt_test.h"
#include "infra/utils/pinned_clock.h"
#include "string/oxi_charset.h"
#include "utils/oxi_date_my.h"

namespace {

// Checks the percent-token formats in both directions, along with dialect literals, week
// numbering, unit differences and name look-ups. Writing goes through two small helpers that
// return the text or "#" with an error code; reading goes through a fixture that prints the parsed
// fields as one line, so a case is a row of strings. Week numbers are compared with an independent
// calculation from the calendar and with the C library, because the library's own tokens and week
// function could share a mistake. Dates, timestamps and times are 64-bit counts of microseconds,
// and the fixture prepares the element index before each test.
CodText textOf(const char* s)
{
    return CodText{const_cast<CodChar*>(s), static_cast<CodUint32>(strlen(s)), 0};
}

using DateMyTest = DateFmtTest;

// A failure leaves its error in the record, so callers that expect one clear it afterwards. The
// buffer is larger than the default limit, which makes maxLen, not the array, the bound under
// test. The first of the two trailing flags is off, so the zero date is refused here.
std::string writeStamp(CodDate v, const char* fmt, CodUint32 maxLen = 256)
{
    char buf[300];
    CodText out = {buf, 0, 0};
    CodText f = textOf(fmt);
    if (codTimestamp2TextByFmt(v, 0, &f, &out, maxLen, COD_FALSE, COD_FALSE) != 0) {
        return "#" + std::to_string(codGetErrorCode());
    }
    return std::string(out.str, out.len);
}

std::string writeTime(CodShortTime t, const char* fmt)
{
    char buf[300];
    CodText out = {buf, 0, 0};
    CodText f = textOf(fmt);
    if (codMyTime2TextByFmt(t, &f, &out, sizeof(buf)) != 0) {
        return "#" + std::to_string(codGetErrorCode());
    }
    return std::string(out.str, out.len);
}

// An hour is already 3,600,000,000 microseconds, more than a signed 32-bit integer holds, so the
// products below need these 64-bit constants.
constexpr CodInt64 H = COD_USECS_PER_HOUR;
constexpr CodInt64 M = COD_USECS_PER_MINUTE;
constexpr CodInt64 S = COD_USECS_PER_SECOND;

TEST_F(DateMyTest, TokenTableAndFetch)
{
    EXPECT_EQ(gDateFormatElements[0].id, DATE_ELMT_CHARACTOR);
    // Row 0 stands for a literal character, which shifts the shared elements by one: row r here
    // has the id of row r - 1 in the model table.
    for (int r = 1; r <= 12; r++) {
        EXPECT_EQ(gDateFormatElements[r].id, gDateElements[r - 1].id) << r;
    }
    // An unknown token is no error at this level. For "%q" the fetch returns the percent sign as a
    // character and leaves q to be read next; a lone percent sign is treated the same way. The
    // byte 0xC3 checks that a character above 0x7F is not used as a negative index.
    struct Case {
        const char* fmt;
        DateElementId id;
        CodUint32 rest;
    } cases[] = {
        {"%Y-", DATE_ELMT_YEAR4, 1},   {"%y", DATE_ELMT_YEAR2, 0},  {"%I", DATE_ELMT_HOUR12_2, 0},
        {"%h", DATE_ELMT_HOUR12_2, 0}, {"%s", DATE_ELMT_SECOND, 0}, {"%%x", DATE_ELMT_DOUBLE_PERCENT, 1},
        {"%q", DATE_ELMT_CHARACTOR, 1}, {"%", DATE_ELMT_CHARACTOR, 0}, {"x%Y", DATE_ELMT_CHARACTOR, 2},
        {"%\xC3", DATE_ELMT_CHARACTOR, 1},
    };
    for (const Case& c : cases) {
        CodText f = textOf(c.fmt);
        const DateElement* e = nullptr;
        CodBool isEnd = COD_TRUE;
        codFetchDateFmtElement(&f, &e, &isEnd);
        EXPECT_FALSE(isEnd);
        EXPECT_EQ(e->id, c.id) << c.fmt;
        EXPECT_EQ(f.len, c.rest) << c.fmt;
    }
    CodText empty = textOf("");
    const DateElement* e = &gDateFormatElements[1];
    CodBool isEnd = COD_FALSE;
    codFetchDateFmtElement(&empty, &e, &isEnd);
    EXPECT_TRUE(isEnd);
    EXPECT_EQ(e, nullptr);
}

TEST_F(DateMyTest, WritesDatesAndStamps)
{
    // The unknown token %q loses its percent sign and prints q, but a percent sign that ends the
    // format is kept. %w counts from Sunday as 0, so Tuesday is 2.
    const CodDate v = dateValue(2024, 3, 5, 14, 7, 9, 12);
    struct Case {
        const char* fmt;
        const char* expected;
    } cases[] = {
        {"%Y-%m-%d %H:%i:%s", "2024-03-05 14:07:09"},
        {"%W, %D %M", "Tuesday, 5th March"},
        {"%w", "2"},
        {"%a %b %c %e %y %j", "Tue Mar 3 5 24 065"},
        {"%h %I %l %k %p", "02 02 2 14 PM"},
        {"%r|%T|%S|%f", "02:07:09 PM|14:07:09|09|000012"},
        {"%U %u %V %v %X %x", "09 10 09 10 2024 2024"},
        {"100%% %q", "100% q"},
        {"end %", "end %"},
        {"", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(writeStamp(v, c.fmt), c.expected) << c.fmt;
    }
    // 2024-01-01, a Monday.
    EXPECT_EQ(writeStamp(dateValue(2024, 1, 1), "%U %u %V %X"), "00 01 53 2023");
    // The date needs 10 bytes and has 9. Running out of room in a number gives code 8, and in a
    // name, as in the next case, 215.
    EXPECT_EQ(writeStamp(v, "%Y-%m-%d", 9), "#8");
    codCleanError();
    EXPECT_EQ(writeStamp(v, "%W", 3), "#215");
    codCleanError();
    EXPECT_EQ(writeStamp(COD_DATE_ZERO_VALUE, "%Y"), "#507");
    codCleanError();
    char buf[16];
    CodText out = {buf, 0, 0};
    CodText f = textOf("%Y-%m-%d");
    // The same zero date that was refused with code 507 is written once the flag after the size is
    // on.
    ASSERT_EQ(codTimestamp2TextByFmt(COD_DATE_ZERO_VALUE, 0, &f, &out, sizeof(buf), COD_TRUE, COD_FALSE), 0);
    EXPECT_EQ(std::string(out.str, out.len), "0000-00-00");
}

TEST_F(DateMyTest, WritesDialectTimes)
{
    // A time is a signed duration that may exceed a day. %H prints the full 27 hours with the
    // sign, while %h first reduces them to the clock: 27 - 24 = 3, hence "-03 AM".
    const CodShortTime neg = -(27 * H + 5 * M);
    // %j and %M have no meaning for a duration, and one of them turns the whole output into NULL,
    // dropping the hours already written for "%H %M". Other date tokens, such as %Y, %d and %c,
    // print zeros instead.
    struct Case {
        CodShortTime t;
        const char* fmt;
        const char* expected;
    } cases[] = {
        {neg, "%H:%i", "-27:05"},
        {neg, "%h %p", "-03 AM"},
        {neg, "%j", "NULL"},
        {neg, "%H %M", "NULL"},
        {12 * H + 1 * S + 5, "%k %l %r %T %f", "12 12 12:00:01 PM 12:00:01 000005"},
        {100 * H + 2 * M + 3 * S, "%H:%i:%S %Y %d %c", "100:02:03 0000 00 0"},
        {0, "%I%p", "12AM"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(writeTime(c.t, c.fmt), c.expected) << c.fmt;
    }
}

struct ReadCase {
    const char* text;
    const char* fmt;
    int year, month, day, hour, minute, second, fraction;
};

class StrToDateTest : public DateMyTest {
protected:
    // The fields read, or "#code message" after a failure.
    std::string read(const char* text, const char* fmt, bool zero = false)
    {
        // Reads one text and returns its fields in a fixed layout. The single zero argument
        // switches on both permissions, for the all-zero date and for a zero month or day.
        CodText t = textOf(text);
        CodText f = textOf(fmt);
        MyShortTimeElmt o{ASCII, zero ? COD_TRUE : COD_FALSE, zero ? COD_TRUE : COD_FALSE};
        CodDateStruct ds = {};
        if (convMyDateTextToDateWithFmt(&t, &f, &ds, &o) != 0) {
            // The message has to be copied before the record is cleared. Clearing it here lets a
            // table of failing cases run without one error affecting the next.
            std::string r = "#" + std::to_string(codGetErrorCode()) + " " + codGetLastErrorMsg();
            codCleanError();
            return r;
        }
        char buf[96];
        snprintf(buf, sizeof(buf), "%04u-%02u-%02u %02u:%02u:%02u.%06u", ds.year, ds.month, ds.day, ds.hour,
                 ds.minute, ds.second, ds.fraction);
        return buf;
    }
};

TEST_F(StrToDateTest, ReadsByTheFormat)
{
    // The clock is fixed at a date that appears in no result: fields the format does not mention
    // stay zero and are not filled from today.
    PinnedClock clock(dateValue(2024, 6, 1));
    // Numbers without separators are split by the width of their tokens, so "2024060" is year 2024
    // and day 060, which is 31 + 29, the last of February. Day 366 is refused for 2023, which has
    // 365. Weekday names are read but set no field. Spaces around separators are skipped, names
    // match in either case, and ".5" means 500000 microseconds.
    struct Case {
        const char* text;
        const char* fmt;
        const char* expected;
    } cases[] = {
        {"05/03/2024", "%d/%m/%Y", "2024-03-05 00:00:00.000000"},
        {"1st March 2024", "%D %M %Y", "2024-03-01 00:00:00.000000"},
        {"10:05:07 PM", "%r", "0000-00-00 22:05:07.000000"},
        {"12:05:07 am", "%r", "0000-00-00 00:05:07.000000"},
        {"9 : 5 : 7", "%T", "0000-00-00 09:05:07.000000"},
        {"2024-03-05 14:07:09.5", "%Y-%m-%d %H:%i:%s.%f", "2024-03-05 14:07:09.500000"},
        {"  2024   Mar 5", "%Y %b %e", "2024-03-05 00:00:00.000000"},
        {"2024 march 5", "%Y %M %e", "2024-03-05 00:00:00.000000"},
        {"24-3-5", "%y-%c-%e", "2024-03-05 00:00:00.000000"},
        {"2024060", "%Y%j", "2024-02-29 00:00:00.000000"},
        {"2023 366", "%Y %j", "#8 type convert error : incorrect datetime value"},
        {"Tuesday 2024", "%W %Y", "2024-00-00 00:00:00.000000"},
        {"Tue", "%a", "0000-00-00 00:00:00.000000"},
        {"11 pm", "%h %p", "0000-00-00 23:00:00.000000"},
        {"12 AM", "%l %p", "0000-00-00 00:00:00.000000"},
        {"20240305", "%Y%m%d", "2024-03-05 00:00:00.000000"},
        {"", "", "0000-00-00 00:00:00.000000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read(c.text, c.fmt), c.expected) << c.text << " / " << c.fmt;
    }
}

TEST_F(StrToDateTest, RefusesWhatDoesNotMatch)
{
    // The wording separates two failures. Text left over after the format is used up is reported
    // for str_to_date, while a mismatch inside the format gets the short message. Tokens that can
    // be written but not read, such as %U and %x, are refused as not implemented. Two tokens for
    // the same field are an error even when they agree, as with "5 5" for %H and %k.
    struct Case {
        const char* text;
        const char* fmt;
        const char* expected;
    } cases[] = {
        {"05/03/2024", "%d-%m-%Y", "#8 type convert error : incorrect datetime value"},
        {"x", "", "#8 type convert error : incorrect datetime value for function str_to_date"},
        {"", "%Y", "#8 type convert error : incorrect datetime value"},
        {"2024-03", "%Y-%m-%d", "#8 type convert error : incorrect datetime value"},
        {"2024-03-05x", "%Y-%m-%d", "#8 type convert error : incorrect datetime value for function str_to_date"},
        {"2024 13", "%Y %m", "#8 type convert error : not a valid month"},
        {"2024 Foo", "%Y %M", "#8 type convert error : incorrect datetime value"},
        {"Tusday", "%W", "#8 type convert error : incorrect datetime value"},
        {"0", "%w", "#8 type convert error : not a valid day"},
        {"32nd", "%D", "#8 type convert error : incorrect datetime value"},
        {"10:05", "%T", "#8 type convert error : incorrect datetime value for function str_to_date"},
        {"10:05:07 XM", "%r", "#8 type convert error : incorrect datetime value for function str_to_date"},
        {"123", "%e", "#8 type convert error : incorrect datetime value"},
        {"-5", "%d", "#8 type convert error : incorrect datetime value"},
        {"10", "%U", "#4 feature \"%U\" has not been implemented yet"},
        {"10", "%x", "#4 feature \"%x\" has not been implemented yet"},
        {"10", "%q", "#4 feature \"%q\" has not been implemented yet"},
        {"5", "%", "#4 feature \"%\" has not been implemented yet"},
        {"5 5", "%H %k", "#28 hour may only be specified once"},
        {"Tue 3", "%a %w", "#37 day of week may only be specified once"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read(c.text, c.fmt), c.expected) << c.text << " / " << c.fmt;
    }
    // A zero weekday, month or day passes under the zero flags.
    EXPECT_EQ(read("0 0 0", "%w %m %d", true), "0000-00-00 00:00:00.000000");
}

TEST_F(DateMyTest, DatetimeLiterals)
{
    MyShortTimeElmt o{ASCII, COD_FALSE, COD_FALSE};
    // An expected value of 0 means refusal, but 1970-01-01 is itself stored as 0. That row
    // therefore carries an extra microsecond, which the comparison at the end of the loop removes.
    // Two-digit years show the split between centuries: 24 is 2024 and 70 is 1970. A seventh
    // fraction digit rounds the sixth, so .1234567 becomes 123457.
    struct Case {
        const char* text;
        CodDate expected;  // 0: refused
    } cases[] = {
        {"2024-03-05 10:20:30.1234567", dateValue(2024, 3, 5, 10, 20, 30, 123457)},
        {"24-03-05", dateValue(2024, 3, 5)},
        {"70-01-01", dateValue(1970, 1, 1) + 1},
        {"  2024/3/5   +10.20.30 ", dateValue(2024, 3, 5, 10, 20, 30)},
        {"2024-03-05 10:20", dateValue(2024, 3, 5, 10, 20)},
        {"2024-02-29", dateValue(2024, 2, 29)},
        {"2023-02-29", 0},
        {"-2024-03-05", 0},
        {"2024-03", 0},
        {"2024-03-05-01", 0},
        {"2024-03-05 24:00:00", 0},
        {"2024-03-05 10:20:30:40", 0},
        {"2024-03-05x", 0},
        {"0000-00-00", 0},
        {"9999-12-31 23:59:59.999999", COD_DATE_END_VALUE - 1},
        {"9999-12-31 23:59:59.9999994", COD_DATE_END_VALUE - 1},
        // Rounded at the seventh digit, the fraction would carry into year 10000.
        {"9999-12-31 23:59:59.9999995", 0},
    };
    for (const Case& c : cases) {
        CodText t = textOf(c.text);
        CodDate v = 0;
        if (c.expected == 0) {
            EXPECT_EQ(codMyTextToTimestamp(&t, &v, &o), -1) << c.text;
            expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : incorrect datetime value");
            // After a refusal there is no value to compare.
            continue;
        }
        ASSERT_EQ(codMyTextToTimestamp(&t, &v, &o), 0) << c.text;
        EXPECT_EQ(v, c.expected == dateValue(1970, 1, 1) + 1 ? dateValue(1970, 1, 1) : c.expected) << c.text;
    }
    // Turns on just the permission for the all-zero date; the one for a zero month or day stays
    // off.
    MyShortTimeElmt zero{ASCII, COD_TRUE, COD_FALSE};
    CodText z = textOf("0000-00-00 00:00:00");
    CodDate v = 0;
    ASSERT_EQ(codMyTextToTimestamp(&z, &v, &zero), 0);
    EXPECT_EQ(v, COD_DATE_ZERO_VALUE);
}

TEST_F(DateMyTest, TimeLiterals)
{
    MyShortTimeElmt o{ASCII, COD_FALSE, COD_FALSE};
    // The limit is 838:59:59 in both directions. A leading number is a count of days: 34 days and
    // 22 hours are 34*24 + 22 = 838 hours and pass, one hour more fails. A single number means
    // hours, so "10.25" is ten hours and a quarter of a second. With a full date in front, the
    // date is checked and then dropped, and the hour must stay below 24.
    struct Case {
        const char* text;
        CodShortTime expected;
        bool ok;
    } cases[] = {
        {"1 02:03:04", 26 * H + 3 * M + 4 * S, true},
        {"-1 02:03", -(26 * H + 3 * M), true},
        {"35 00:00:00", 0, false},
        {"34 23:00:00", 0, false},
        {"34 22:59:59", 838 * H + 59 * M + 59 * S, true},
        {"12:30", 12 * H + 30 * M, true},
        {"12", 12 * H, true},
        {"-838:59:59", -(838 * H + 59 * M + 59 * S), true},
        {"839:00:00", 0, false},
        {"10:60", 0, false},
        {"10:20:30.5", 10 * H + 20 * M + 30 * S + 500000, true},
        {"10:20:30.1234565", 10 * H + 20 * M + 30 * S + 123457, true},
        {"10.25", 10 * H + 250000, true},
        {"", 0, true},
        {"   ", 0, true},
        {"2024-03-05 10:20:30", 10 * H + 20 * M + 30 * S, true},
        {"2024-03-05 24:00", 0, false},
        {"2024-02-30 10:00", 0, false},
        {"- a 10", 0, false},
        {"10:", 0, false},
        {"10:20:30:40", 0, false},
        {"1x", 0, false},
    };
    for (const Case& c : cases) {
        CodText t = textOf(c.text);
        // Seeded with -1 because blank text is accepted as zero; a reader that succeeds without
        // storing a result would be noticed.
        CodShortTime v = -1;
        if (!c.ok) {
            EXPECT_EQ(codMyTextToShortTime(&t, &v, &o), -1) << c.text;
            expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : incorrect time value");
            continue;
        }
        ASSERT_EQ(codMyTextToShortTime(&t, &v, &o), 0) << c.text;
        EXPECT_EQ(v, c.expected) << c.text;
    }
    // A trailing delimiter passes with hours up to 23, or when not reading a TIME.
    CodText trailing = textOf("10:20:");
    CodShortTime v = 0;
    EXPECT_EQ(convMyTimeTextToShortTime(&trailing, &v, COD_TRUE, COD_TRUE, ASCII), 0);
    EXPECT_EQ(v, 10 * H + 20 * M);
    // The same descriptor is passed three times, so the reader must not consume it. Only with both
    // conditions unmet, the hour limit off and a TIME being read, is the open end refused, just as
    // "10:" is in the table.
    EXPECT_EQ(convMyTimeTextToShortTime(&trailing, &v, COD_FALSE, COD_FALSE, ASCII), 0);
    EXPECT_EQ(convMyTimeTextToShortTime(&trailing, &v, COD_FALSE, COD_TRUE, ASCII), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : incorrect time value");

    CodText dateText;
    CodText timeText;
    CodBool neg = COD_FALSE;
    // The splitter removes the outer spaces and the minus sign, reports the sign through the flag
    // and leaves both parts without surrounding blanks.
    CodText whole = textOf(" -2024-03-05 10:00 ");
    ASSERT_EQ(codSplitMyTextToMinusAndDatetime(&whole, &dateText, &timeText, &neg, ASCII), 0);
    EXPECT_TRUE(neg);
    EXPECT_EQ(std::string(dateText.str, dateText.len), "2024-03-05");
    EXPECT_EQ(std::string(timeText.str, timeText.len), "10:00");
}

TEST_F(DateMyTest, CheckMyDate)
{
    // The two permissions are independent. An all-zero date needs the first and is refused with
    // the second alone, while a zero month or day inside a date needs the second. Month 0 has no
    // length of its own, so day 31 passes with it. Year 10000 fails whatever the flags are.
    struct Case {
        CodDateStruct ds;
        bool zeroDate, zeroInDate, ok;
    } cases[] = {
        {dateFields(2023, 2, 29), false, false, false}, {dateFields(2024, 2, 29), false, false, true},
        {dateFields(2024, 4, 31), false, false, false}, {dateFields(0, 0, 0), false, true, false},
        {dateFields(0, 0, 0), true, false, true},       {dateFields(2024, 0, 10), false, false, false},
        {dateFields(2024, 0, 10), false, true, true},   {dateFields(2024, 0, 31), false, true, true},
        {dateFields(2024, 5, 0), false, true, true},    {dateFields(10000, 1, 1), true, true, false},
        {dateFields(2024, 1, 1, 24), false, false, false}, {dateFields(2024, 1, 1, 23, 60), false, false, false},
    };
    for (const Case& c : cases) {
        MyShortTimeElmt o{ASCII, c.zeroDate ? COD_TRUE : COD_FALSE, c.zeroInDate ? COD_TRUE : COD_FALSE};
        EXPECT_EQ(checkMyDate(&c.ds, &o), c.ok ? COD_TRUE : COD_FALSE)
            << c.ds.year << "-" << int(c.ds.month) << "-" << int(c.ds.day);
    }
    for (char c : std::string(",-\\/.;:_[]")) {
        EXPECT_TRUE(isMyDateTextSplit(c)) << c;
    }
    // A space divides date from time, so it must not count as a separator within the date.
    EXPECT_FALSE(isMyDateTextSplit(' '));
    EXPECT_FALSE(isMyDateTextSplit('"'));
}

/* ---- weeks ---- */

// The week and its year by the mode's definition, found by walking the calendar.
void referenceWeek(CodDate v, unsigned mode, CodUint32* week, CodInt32* year)
{
    // The mode is three independent bits: weeks start on Monday, days before week 1 belong to the
    // previous year instead of week 0, and week 1 starts on the first such weekday instead of
    // being the first week with four days in the year.
    const bool mondayFirst = mode & 1;
    const bool noWeekZero = mode & 2;
    const bool firstWeekday = mode & 4;
    // Division rounds towards zero, so a moment before 1970 with a time of day would land one day
    // late; the correction makes it round down.
    auto day = [](CodDate d) { return d / COD_USECS_PER_DAY - (d % COD_USECS_PER_DAY < 0 ? 1 : 0); };
    // Start of week 1 of year y, as an epoch day.
    auto start = [&](int y) {
        CodInt64 jan1 = day(dateValue(y, 1, 1));
        // Day 0, 1 January 1970, was a Thursday, which is 4 when Sunday is 0. Adding 7 after the
        // remainder keeps the result in 0 to 6 for earlier days.
        int wd = static_cast<int>(((jan1 + 4) % 7 + 7) % 7);  // 0 = Sunday
        if (mondayFirst) {
            // Turns the numbering so that Monday is 0 and Sunday, formerly 0, becomes 6.
            wd = (wd + 6) % 7;
        }
        if (firstWeekday) {
            // Moves forward to the first starting weekday, or stays on 1 January if it is one; the
            // outer remainder turns a step of 7 into 0.
            return jan1 + (7 - wd) % 7;
        }
        // With 1 January at most three days into its week, at least four days of that week fall in
        // the new year, so it is week 1 and starts wd days earlier. In 2021, with Monday first, wd
        // is 4, so week 1 starts on 4 January.
        return wd <= 3 ? jan1 - wd : jan1 + 7 - wd;
    };
    CodDateStruct ds = {};
    codGetDateStruct(v, &ds);
    const int y = ds.year;
    const CodInt64 d = day(v);
    // Late December may already belong to the next year: in mode 3 week 1 of 2025 starts on
    // 2024-12-30. The year limit avoids asking for the start of year 10000, which is out of range.
    if (noWeekZero && y < 9999 && d >= start(y + 1)) {
        *week = 1;
        *year = y + 1;
        return;
    }
    // Valid only from the start of week 1 onwards; earlier days take the branch below, which does
    // not use it.
    CodInt64 w = (d - start(y)) / 7 + 1;
    // These days come before week 1. In mode 3, 2021-01-01 lies 368 days after week 1 of 2020
    // began, and 368/7 + 1 gives week 53.
    if (d < start(y)) {
        if (!noWeekZero) {
            *week = 0;
            *year = y;
            return;
        }
        *week = static_cast<CodUint32>((d - start(y - 1)) / 7 + 1);
        *year = y - 1;
        return;
    }
    *week = static_cast<CodUint32>(w);
    *year = y;
}

TEST_F(DateMyTest, WeekNumbersInEveryMode)
{
    CodUint32 week = 0;
    CodInt32 year = 0;
    myGetWeekNumber(dateValue(2024, 12, 31), 3, &week, &year);
    EXPECT_EQ(week, 1u);
    EXPECT_EQ(year, 2025);

    // Every mode over 1999..2031 and the first and last years, against the walk of the calendar.
    std::vector<CodDate> days;
    for (CodDate v = dateValue(1999, 1, 1); v < dateValue(2032, 1, 1); v += COD_USECS_PER_DAY) {
        days.push_back(v);
    }
    // Starts at year 2 because the reference may need the year before, and year 1 is the earliest
    // it can then ask for.
    for (CodDate v = dateValue(2, 1, 1); v < dateValue(3, 1, 1); v += COD_USECS_PER_DAY) {
        days.push_back(v);
    }
    // Stops before December 9999, since the reference does not move days on to year 10000.
    for (CodDate v = dateValue(9998, 1, 1); v < dateValue(9999, 12, 1); v += COD_USECS_PER_DAY) {
        days.push_back(v);
    }
    for (unsigned mode = 0; mode < 8; mode++) {
        for (CodDate v : days) {
            CodUint32 w1;
            CodInt32 y1;
            CodUint32 w2;
            CodInt32 y2;
            // The library gets 13:00 and the reference midnight, which shows that the time of day
            // does not affect the week.
            myGetWeekNumber(v + 13 * H, mode, &w1, &y1);
            referenceWeek(v, mode, &w2, &y2);
            ASSERT_EQ(w1, w2) << "mode " << mode << " " << writeStamp(v, "%Y-%m-%d");
            ASSERT_EQ(y1, y2) << "mode " << mode << " " << writeStamp(v, "%Y-%m-%d");
        }
    }
}

TEST_F(DateMyTest, WeekTokensAgreeWithTheModesAndTheCLibrary)
{
    // %U is mode 4, %u mode 1, %V mode 6, %v mode 3; %X and %x the years of %V and %v.
    const unsigned modes[4] = {4, 1, 6, 3};
    for (CodDate v = dateValue(1990, 1, 1); v < dateValue(2040, 1, 1); v += COD_USECS_PER_DAY) {
        CodDateStruct ds = {};
        codGetDateStruct(v, &ds);
        const CodUint32 dow = static_cast<CodUint32>(codGetDayOfWeek(v) + 1);
        const DateElementId ids[4] = {DATE_ELMT_WEEK_OF_YEAR_U, DATE_ELMT_WEEK_OF_YEAR_u, DATE_ELMT_WEEK_OF_YEAR_V,
                                      DATE_ELMT_WEEK_OF_YEAR_v};
        CodUint32 token[4];
        for (unsigned i = 0; i < 4; i++) {
            codDateElmtWeekOfYear(ds.dayOfYear, dow, ds.year, ids[i], &token[i]);
            CodUint32 week;
            CodInt32 year;
            myGetWeekNumber(v, modes[i], &week, &year);
            ASSERT_EQ(token[i], week) << "mode " << modes[i] << " " << writeStamp(v, "%Y-%m-%d");
            // The first two tokens have no token for their year, so the year is compared for V and
            // v alone.
            if (i >= 2) {
                ASSERT_EQ(writeStamp(v, i == 2 ? "%X" : "%x"), std::to_string(year)) << writeStamp(v, "%Y-%m-%d");
            }
        }
        // The C library: %U is mode 4, %V (ISO) mode 3, %W mode 5.
        struct tm tm = {};
        // strftime takes these fields as given and derives nothing, so weekday and day of year
        // must be set too. The structure counts years from 1900 and the other shifted fields from
        // 0.
        tm.tm_year = ds.year - 1900;
        tm.tm_mon = ds.month - 1;
        tm.tm_mday = ds.day;
        tm.tm_wday = static_cast<int>(dow - 1);
        tm.tm_yday = ds.dayOfYear - 1;
        char c[32];
        strftime(c, sizeof(c), "%U %V %W %G", &tm);
        CodUint32 w5;
        CodInt32 y5;
        myGetWeekNumber(v, 5, &w5, &y5);
        char mine[32];
        // Lines the values up with the C format: token 0 is %U, token 3 the ISO week %V, mode 5 is
        // %W, and the year of %x matches %G.
        snprintf(mine, sizeof(mine), "%02u %02u %02u %s", token[0], token[3], w5, writeStamp(v, "%x").c_str());
        ASSERT_STREQ(mine, c) << writeStamp(v, "%Y-%m-%d");
    }
}

TEST_F(DateMyTest, DayOfWeekAndNames)
{
    CodUint32 w = 9;
    codMyGetDayOfWeek(dateValue(2024, 3, 3), &w, COD_FALSE);  // Sunday
    EXPECT_EQ(w, 0u);
    codMyGetDayOfWeek(dateValue(2024, 3, 3), &w, COD_TRUE);
    EXPECT_EQ(w, 6u);
    // This date lies before 1970 and so has a negative value, which a plain remainder would turn
    // into a wrong weekday.
    codMyGetDayOfWeek(dateValue(1969, 12, 29), &w, COD_TRUE);  // Monday
    EXPECT_EQ(w, 0u);
    CodText t;
    ASSERT_EQ(codMyGetMonthName(&t, 12), 0);
    EXPECT_EQ(std::string(t.str, t.len), "December");
    // Day names count from Monday as 0, like the weekday number with the flag on, whereas months
    // count from 1.
    ASSERT_EQ(codMyGetDayName(&t, 0), 0);
    EXPECT_EQ(std::string(t.str, t.len), "Monday");
    ASSERT_EQ(codMyGetDayName(&t, 6), 0);
    EXPECT_EQ(std::string(t.str, t.len), "Sunday");
    EXPECT_EQ(codMyGetMonthName(&t, 0), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid month");
    EXPECT_EQ(codMyGetDayName(&t, 7), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid day");
}

TEST_F(DateMyTest, TimestampDiffInEachUnit)
{
    // With carriage on, a unit counts once it is complete: 1 March 2020 to 29 February 2024 is one
    // day short of four years and gives 3. With it off, 31 January to 29 February gives 1, as the
    // months differ by one. Negative differences are cut towards zero, so minus 23 hours are 0
    // days. Quarters come from complete months: five of them make 1.
    struct Case {
        const char* unit;
        CodDate l, r;
        bool carriage;
        CodInt64 expected;
    } cases[] = {
        {"year", dateValue(2020, 3, 1), dateValue(2024, 2, 29), true, 3},
        {"YEAR", dateValue(2020, 3, 1), dateValue(2024, 3, 1), true, 4},
        {"Year", dateValue(2024, 3, 1), dateValue(2020, 3, 1, 1), true, -3},
        {"MONTH", dateValue(2024, 1, 31), dateValue(2024, 2, 29), true, 0},
        {"MONTH", dateValue(2024, 1, 31), dateValue(2024, 2, 29), false, 1},
        {"QUARTER", dateValue(2024, 1, 15), dateValue(2024, 7, 14), true, 1},
        {"WEEK", dateValue(2024, 1, 1), dateValue(2024, 1, 14, 23), true, 1},
        {"DAY", dateValue(2024, 1, 2), dateValue(2024, 1, 1, 1), true, 0},
        {"DAY", dateValue(2024, 1, 3), dateValue(2024, 1, 1), true, -2},
        {"HOUR", dateValue(2024, 1, 1), dateValue(2024, 1, 1, 5, 59), true, 5},
        {"MINUTE", dateValue(2024, 1, 1), dateValue(2024, 1, 1, 1, 1, 59), true, 61},
        {"SECOND", dateValue(2024, 1, 1, 0, 0, 1), dateValue(2024, 1, 1), true, -1},
        {"microsecond", dateValue(2024, 1, 1), dateValue(2024, 1, 1, 0, 0, 1, 7), true, 1000007},
    };
    for (const Case& c : cases) {
        CodText u = textOf(c.unit);
        TimestampDiffElementId unit;
        ASSERT_EQ(identifyTimestampDiffFmt(&u, &unit), 0) << c.unit;
        CodInt64 r = 0;
        ASSERT_EQ(doTimestampDiffByFmt(unit, c.l, c.r, c.carriage ? COD_TRUE : COD_FALSE, &r), 0) << c.unit;
        EXPECT_EQ(r, c.expected) << c.unit;
    }
    // A known unit with an extra letter is refused, so the whole word has to match and not just
    // its beginning.
    CodText bad = textOf("DAYS");
    TimestampDiffElementId unit;
    EXPECT_EQ(identifyTimestampDiffFmt(&bad, &unit), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : date format not recognized");
    CodInt64 r;
    // The cast produces a value that is none of the units, to reach the error of the calculation
    // itself, which has its own message.
    EXPECT_EQ(doTimestampDiffByFmt(static_cast<TimestampDiffElementId>(9), 0, 0, COD_TRUE, &r), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : date text not recognized");
}

TEST_F(DateMyTest, CompactUtcText)
{
    // The fraction of .126 seconds is shortened to two digits by cutting, not rounding, which
    // gives 12 at the end of the text.
    PinnedClock clock(dateValue(2024, 3, 5, 14, 7, 9, 126000));
    char buf[COD_UTC_TIMESTAMP_TEXT_SIZE];
    ASSERT_EQ(codGetCurrUtcTimestamp(buf, sizeof(buf)), 0);
    EXPECT_STREQ(buf, "2024030514070912");
    // The text has 16 characters and needs a seventeenth byte for its terminator, so this buffer
    // is one byte too small.
    char small[16];
    EXPECT_EQ(codGetCurrUtcTimestamp(small, sizeof(small)), -1);
    codCleanError();
}

}  // namespace
