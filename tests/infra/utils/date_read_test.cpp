// Reading date, time stamp, zoned and time-of-day text by format models.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infra/utils/date_read_test.h"
#include "utils/oxi_date_read_internal.h"
#include "string/oxi_charset.h"
#include "variant/var_defs.h"

namespace {

// The reader's general complaint, in full. run() compares messages as whole strings, so the prefix
// before the colon is part of what a case expects.
const char kLiteral[] = "type convert error : literal does not match format string";

// A success (code 0) with its value, or a failure with its code and whole message.
struct Case {
    // A null model asks for the default model of the kind being read.
    const char* model;
    const char* text;
    // Compared only when code is OK; the builders of failing cases put 0 here.
    CodInt64 want;
    CodError code;
    // Only a pointer is kept, so the text must outlive the case. It is null for a success and not
    // looked at then.
    const char* message;
};

// Error code 0 stands for "no error", which lets one field both pick the branch in run() and hold
// the expected code.
constexpr CodError OK = static_cast<CodError>(0);

Case ok(const char* model, const char* text, CodInt64 want)
{
    return Case{model, text, want, OK, nullptr};
}

Case bad(const char* model, const char* text, CodError code, const char* message)
{
    return Case{model, text, 0, code, message};
}

// Builds a failure of the conversion error code from the reason alone, by putting the common
// prefix in front. badConv(m, t, "not a valid day") expects "type convert error : not a valid
// day".
Case badConv(const char* model, const char* text, const char* reason)
{
    // The joined text would die with this call while the returned case still points at it, so it
    // is stored in a list that lasts as long as the program.
    static std::vector<std::string> keep;
    keep.push_back(std::string("type convert error : ") + reason);
    return Case{model, text, 0, ERR_CMM_TYPECONV_ERROR, keep.back().c_str()};
}

// Runs tables of cases through readValue of the base fixture. A table row carries model, text and
// outcome, while the kind of value and the options are shared by the whole table; cases that need
// other options go into another run() call.
class DateReadCases : public DateReadTest {
protected:
    void run(Kind kind, const std::vector<Case>& cases, const ReadOpts& o = ReadOpts{})
    {
        for (const Case& c : cases) {
            // A failed case leaves its error set. Clearing it first means that the code and
            // message checked below can only come from this read.
            codCleanError();
            ReadResult r = readValue(kind, c.text, c.model, o);
            // The model may be null, and a std::string cannot be built from a null pointer, so the
            // default model gets a name of its own in the failure text.
            const std::string where = std::string(c.model == nullptr ? "(default)" : c.model) + " <- " + c.text;
            if (c.code == OK) {
                EXPECT_EQ(r.rc, 0) << where << ": " << codGetLastErrorMsg();
                EXPECT_EQ(r.value, c.want) << where;
            } else {
                // The return code, the error code and the whole message are checked separately: a
                // read that fails for another reason than the expected one still breaks the case.
                // The value is not looked at after a failure.
                EXPECT_EQ(r.rc, -1) << where;
                EXPECT_EQ(codGetErrorCode(), c.code) << where;
                EXPECT_STREQ(codGetLastErrorMsg(), c.message) << where;
            }
        }
        // The last case may be a failing one, and its error must not stay set for the code that
        // runs after this table.
        codCleanError();
    }
};

/* ---- cutting values from the text ---- */

TEST_F(DateReadCases, SeparatorsAreInterchangeableAndMayBeMissing)
{
    const CodDate d = dateValue(2020, 1, 2);
    // A separator of the model matches another separator in the text or none at all. Without
    // separators the element widths do the cutting, so 20200102 splits into 2020, 01 and 02. Short
    // numbers, outer blanks and a plus sign pass as well. A doubled separator, left-over text or a
    // number wider than its element does not: the month 001 is refused although its value is 1.
    run(Kind::Stamp, {
                         ok("YYYY-MM-DD", "2020-01-02", d),
                         ok("YYYY-MM-DD", "2020/01/02", d),
                         ok("YYYY-MM-DD", "20200102", d),
                         ok("YYYY-MM-DD", "2020.1.2", d),
                         ok("YYYY-MM-DD", "  2020-01-02   ", d),
                         ok("YYYY/MM/DD", "2020 01;02", d),
                         ok("YYYYMMDD", "20200102", d),
                         ok("DD.MM.YYYY", "2.1.2020", d),
                         ok("YYYY-MM-DD", "+2020-+01-02", d),
                         bad("YYYY-MM-DD", "2020-01", ERR_CMM_TYPECONV_ERROR, kLiteral),
                         bad("YYYY-MM-DD", "2020-01-02-", ERR_CMM_TYPECONV_ERROR, kLiteral),
                         bad("YYYY-MM-DD", "2020-01-02 10", ERR_CMM_TYPECONV_ERROR, kLiteral),
                         bad("YYYY-MM-DD", "2020-01-0x", ERR_CMM_TYPECONV_ERROR, kLiteral),
                         bad("YYYY-MM-DD", "2020--01-02", ERR_CMM_TYPECONV_ERROR, kLiteral),
                         bad("YYYY MM", "2020 ", ERR_CMM_TYPECONV_ERROR, kLiteral),
                         bad("DD", "1-2", ERR_CMM_TYPECONV_ERROR, kLiteral),
                         bad("YYYY-MM-DD", "2020-001-02", ERR_CMM_TYPECONV_ERROR, kLiteral),
                         badConv("YYYY-MM-DD", "2020-13-02", "not a valid month"),
                         bad("YYYYQ", "20201", ERR_CMM_NOT_IMPLEMENTED, "feature \"Q\" has not been implemented yet"),
                         badConv("YYYY-MM-DD X", "2020-01-02", "unknown date format"),
                     });
}

// A text may stop after any time element and the rest of the time is zero, so "10" after the date
// is 10:00:00. A missing day is refused here even though the year and month are there.
TEST_F(DateReadCases, TheTimePartMayBeLeftOffButNotTheDatePart)
{
    // The fraction is read from the left, as decimal places and not as a count of microseconds: .5
    // is 500000 and .000001 is 1.
    run(Kind::Stamp, {
                         ok(nullptr, "2020-01-02", dateValue(2020, 1, 2)),
                         ok(nullptr, "2020-01-02 10", dateValue(2020, 1, 2, 10)),
                         ok(nullptr, "2020-01-02 10:11:12", dateValue(2020, 1, 2, 10, 11, 12)),
                         ok(nullptr, "2020-01-02 10:11:12.5", dateValue(2020, 1, 2, 10, 11, 12, 500000)),
                         ok(nullptr, "2020-01-02 10:11:12.000001", dateValue(2020, 1, 2, 10, 11, 12, 1)),
                         bad(nullptr, "2020-01", ERR_CMM_TYPECONV_ERROR, kLiteral),
                         bad(nullptr, "", ERR_CMM_TYPECONV_ERROR, kLiteral),
                     });
    // A DATE read refuses FF in the model whether or not the text has a fraction, which the second
    // failing case shows. ISO mode differs: IsoModeWithT reads a fraction into a DATE and drops
    // it.
    run(Kind::Date, {
                        ok(nullptr, "2020-01-02 10:11:12", dateValue(2020, 1, 2, 10, 11, 12)),
                        bad("yyyy-mm-dd hh24:mi:ss.ff", "2020-01-02 10:00:00.123456", ERR_CMM_TYPECONV_ERROR,
                            kLiteral),
                        bad("yyyy-mm-dd hh24:mi:ss.ff", "2020-01-02 10:00:00", ERR_CMM_TYPECONV_ERROR, kLiteral),
                    });
}

// Letter case counts inside a quoted literal, so Y does not match "y". Two things are looser: the
// blank that closes " year " may be absent from the text, and a literal standing after the end of
// the text is not asked for.
TEST_F(DateReadCases, QuotedLiteralsMustMatchExactly)
{
    const CodDate d = dateValue(2020, 1, 2);
    run(Kind::Stamp, {
                         ok("YYYY\"y\"MM\"m\"DD", "2020y01m02", d),
                         ok("YYYY\" year \"MM-DD", "2020 year01-02", d),
                         ok("\"at \"YYYY-MM-DD", "at 2020-01-02", d),
                         ok("YYYY-MM-DD\" end\"", "2020-01-02", d),
                         badConv("YYYY\"y\"MM\"m\"DD", "2020Y01m02", "dequotes does not match format string"),
                         badConv("YYYY\"y\"MM", "2020x01", "dequotes does not match format string"),
                     });
}

/* ---- the element readers ---- */

TEST_F(DateReadCases, YearsFromTodayAndTheRRRule)
{
    // Short years are completed from the pinned year 2024: Y 5 gives 2025, YY 5 gives 2005, YYY
    // 123 gives 2123, and four digits given to YY are taken as they are. RR picks the century by
    // halves, so 49 is 2049 but 50 is 1950. RR may stand beside YYYY and then wins, while YY
    // beside YYYY is refused. A second YYYY has an error code of its own.
    run(Kind::Stamp, {
                         ok("Y-MM-DD", "5-01-02", dateValue(2025, 1, 2)),
                         ok("YY-MM-DD", "24-01-02", dateValue(2024, 1, 2)),
                         ok("YY-MM-DD", "5-01-02", dateValue(2005, 1, 2)),
                         ok("YY-MM-DD", "1999-01-02", dateValue(1999, 1, 2)),
                         ok("YYY-MM-DD", "123-01-02", dateValue(2123, 1, 2)),
                         ok("RR-MM-DD", "49-01-02", dateValue(2049, 1, 2)),
                         ok("RR-MM-DD", "50-01-02", dateValue(1950, 1, 2)),
                         ok("RR-MM-DD", "7-01-02", dateValue(2007, 1, 2)),
                         ok("RRRR-MM-DD", "1987-01-02", dateValue(1987, 1, 2)),
                         ok("SYYYY-MM-DD", "0987-01-02", dateValue(987, 1, 2)),
                         ok("YYYY-MM-DD RR", "2020-01-02 21", dateValue(2021, 1, 2)),
                         bad("YYYY-MM-DD", "02024-01-02", ERR_CMM_TYPECONV_ERROR, kLiteral),
                         badConv("YYYY-MM-DD", "12024-01-02", "not a valid year"),
                         badConv("YYYY-MM-DD", "0000-01-02", "not a valid year"),
                         bad("Y-MM-DD", "25-01-02", ERR_CMM_TYPECONV_ERROR, kLiteral),
                         badConv("IYYY-MM-DD", "2020-01-02", "format code cannot appear in date input format"),
                         bad("YYYY-MM-DD YY", "2020-01-02 21", ERR_CMM_YEAR_FORMAT_APPEARS_MORE,
                             "year may only be specified once"),
                         bad("YYYY-MM-DD-YYYY", "2020-01-02-2020", ERR_CMM_PARAMETER_APPERAS_TWICE,
                             "the format code appears twice"),
                     });
    // Moving today into the second half of a century turns the RR rule around: 50 to 99 now stay
    // in this century, so 50 is 2050, and 00 to 49 go to the next, so 49 is 2149. Three digits are
    // outside the rule and mean the year itself, 123.
    pin(dateValue(2060, 3, 1));
    run(Kind::Stamp, {
                         ok("RR-MM-DD", "49-01-02", dateValue(2149, 1, 2)),
                         ok("RR-MM-DD", "50-01-02", dateValue(2050, 1, 2)),
                         ok("RR-MM-DD", "123-01-02", dateValue(123, 1, 2)),
                     });
}

// Today is 1 June 2024 for these cases. A missing year or month is taken from it, and a missing
// time is midnight. With year and month given the day is simply 1, which is why
// FunctionCallVariantsReportWhetherTodayWasUsed expects YYYY-MON not to depend on today.
TEST_F(DateReadCases, MissingPartsComeFromToday)
{
    run(Kind::Stamp, {
                         ok("MM-DD", "12-01", dateValue(2024, 12, 1)),
                         ok("YYYY", "2021", dateValue(2021, 6, 1)),
                         ok("DD", "09", dateValue(2024, 6, 9)),
                         ok("HH24:MI", "10:30", dateValue(2024, 6, 1, 10, 30)),
                         ok("YYYY-MM", "2021-02", dateValue(2021, 2, 1)),
                     });
}

// Names are read in any letter case, and MON takes the short or the full name; even MM accepts a
// month name. DAY wants the full name and DY the short one, so "Tue" fails for DAY.
TEST_F(DateReadCases, MonthAndDayNames)
{
    // A day of the week never chooses the date, it is only checked against it. 5 March 2024 is a
    // Tuesday, and D counts from Sunday as 1, so 3 is accepted while 1 and Monday are not valid
    // days. The week elements WW and IW can be printed but not read.
    run(Kind::Stamp, {
                         ok("DD-MON-YYYY", "05-mar-2024", dateValue(2024, 3, 5)),
                         ok("DD-MON-YYYY", "05-March-2024", dateValue(2024, 3, 5)),
                         ok("DD MONTH YYYY", "05 SEPTEMBER 2024", dateValue(2024, 9, 5)),
                         ok("DD-MM-YYYY", "05-Dec-2024", dateValue(2024, 12, 5)),
                         ok("DAY DD-MM-YYYY", "Tuesday 05-03-2024", dateValue(2024, 3, 5)),
                         ok("DY DD-MM-YYYY", "tue 05-03-2024", dateValue(2024, 3, 5)),
                         ok("D DD-MM-YYYY", "3 05-03-2024", dateValue(2024, 3, 5)),
                         badConv("DAY DD-MM-YYYY", "Monday 05-03-2024", "not a valid day"),
                         badConv("D DD-MM-YYYY", "1 05-03-2024", "not a valid day"),
                         bad("DAY DD-MM-YYYY", "Tue 05-03-2024", ERR_CMM_TYPECONV_ERROR, kLiteral),
                         bad("DD-MON-YYYY", "05-Mrz-2024", ERR_CMM_TYPECONV_ERROR, kLiteral),
                         bad("DD-MON-YYYY MM", "05-Mar-2024 03", ERR_CMM_MONTH_FORMAT_APPEARS_MORE,
                             "month may only be specified once"),
                         bad("DY D DD-MM-YYYY", "Tue 3 05-03-2024", ERR_CMM_DAY_WEEK_APPEARS_MORE,
                             "day of week may only be specified once"),
                         badConv("YYYY-MM-DD", "2023-02-29", "not a valid day"),
                         ok("YYYY-MM-DD", "2024-02-29", dateValue(2024, 2, 29)),
                         badConv("YYYY-MM-DD", "2024-04-31", "not a valid day"),
                         badConv("YYYY-MM-DD", "2024-04-32", "not a valid day"),
                         badConv("YYYY-WW", "2024-01", "format code cannot appear in date input format"),
                         badConv("YYYY-IW", "2024-01", "format code cannot appear in date input format"),
                     });
}

// These elements each describe the date or time in a second way. Where the usual elements are
// present too, both must agree, or the read fails instead of letting one of them win.
TEST_F(DateReadCases, DayOfYearJulianDayAndSecondOfDay)
{
    // Day 60 is 31 + 29, so 29 February in 2024, but 1 March in 2023. Julian day 2299161 is 15
    // October 1582 and the number before it is 4 October, as the calendar change left out ten
    // days; earlier dates follow the Julian calendar. For seconds of the day, 37230 is 10 * 3600 +
    // 20 * 60 + 30, which is why hour 10 beside it passes and hour 11 fails. 86399 is the last
    // second.
    run(Kind::Stamp, {
                         ok("YYYY-DDD", "2024-060", dateValue(2024, 2, 29)),
                         ok("YYYY-DDD", "2023-060", dateValue(2023, 3, 1)),
                         ok("YYYY-DDD", "2024-366", dateValue(2024, 12, 31)),
                         badConv("YYYY-DDD", "2023-366", "not a valid day"),
                         badConv("YYYY-MM-DD DDD", "2024-03-01 060", "not a valid day"),
                         ok("YYYY-MM-DD DDD", "2024-02-29 060", dateValue(2024, 2, 29)),
                         ok("J", "2451545", dateValue(2000, 1, 1)),
                         ok("J", "2299161", dateValue(1582, 10, 15)),
                         ok("J", "2299160", dateValue(1582, 10, 4)),
                         ok("J", "1721426", dateValue(1, 1, 3)),
                         ok("YYYY J", "2000 2451545", dateValue(2000, 1, 1)),
                         badConv("YYYY J", "2001 2451545", "not a valid julian day"),
                         badConv("J", "0", "not a valid julian day"),
                         badConv("J", "5373485", "not a valid julian day"),
                         // A day number has no width of its own: padding zeros are read, long numbers are days
                         // out of range, and only one past 32 bits is no number at all.
                         ok("J", "02451545", dateValue(2000, 1, 1)),
                         ok("YYYY-MM-DD J", "2000-01-01 0000002451545", dateValue(2000, 1, 1)),
                         badConv("J", "10000000", "not a valid julian day"),
                         badConv("J", "4294967295", "not a valid julian day"),
                         badConv("J", "4294967296", "literal does not match format string"),
                         badConv("J", "1721100", "the year value must be between -4713 and +9999 and not 0"),
                         badConv("J DDD", "2451545 001", "julian dates do not support days of the year"),
                         badConv("DDD J", "001 2451545", "julian dates do not support days of the year"),
                         ok("YYYY-MM-DD SSSSS", "2024-01-02 37230", dateValue(2024, 1, 2, 10, 20, 30)),
                         ok("YYYY-MM-DD HH24 SSSSS", "2024-01-02 10 37230", dateValue(2024, 1, 2, 10, 20, 30)),
                         badConv("YYYY-MM-DD HH24 SSSSS", "2024-01-02 11 37230", "not a valid second"),
                         badConv("YYYY-MM-DD SSSSS", "2024-01-02 86400", "not a valid second"),
                     });
}

// In twelve-hour text 12 AM is hour 0 and 12 PM is hour 12, while 01 pm becomes 13. When the text
// ends before the meridiem, the hour is kept as written. Hours 00 and 13 are refused for HH
// because its range is 1 to 12.
TEST_F(DateReadCases, HoursAndMeridiem)
{
    // AM and PM in a model are interchangeable, but the dotted and the plain spelling are not:
    // model AM refuses "P.M.". Conflicts between elements are found in the model even past the end
    // of the text, so "10" fails for HH24 AM and for HH24 HH12 although no second value was given.
    run(Kind::Stamp, {
                         ok("YYYY-MM-DD HH:MI AM", "2024-01-02 12:30 AM", dateValue(2024, 1, 2, 0, 30)),
                         ok("YYYY-MM-DD HH:MI AM", "2024-01-02 12:30 PM", dateValue(2024, 1, 2, 12, 30)),
                         ok("YYYY-MM-DD HH:MI AM", "2024-01-02 01:30 pm", dateValue(2024, 1, 2, 13, 30)),
                         ok("YYYY-MM-DD HH12:MI P.M.", "2024-01-02 11:30 a.m.", dateValue(2024, 1, 2, 11, 30)),
                         ok("YYYY-MM-DD HH:MI AM", "2024-01-02 01:30", dateValue(2024, 1, 2, 1, 30)),
                         ok("YYYY-MM-DD HH24", "2024-01-02 13", dateValue(2024, 1, 2, 13)),
                         badConv("YYYY-MM-DD HH", "2024-01-02 13", "not a valid hour"),
                         badConv("YYYY-MM-DD HH", "2024-01-02 00", "not a valid hour"),
                         badConv("YYYY-MM-DD HH24", "2024-01-02 24", "not a valid hour"),
                         badConv("YYYY-MM-DD HH24:MI", "2024-01-02 10:60", "not a valid minute"),
                         badConv("YYYY-MM-DD HH24:MI:SS", "2024-01-02 10:00:60", "not a valid second"),
                         bad("YYYY-MM-DD HH:MI AM", "2024-01-02 01:30 XM", ERR_CMM_AM_PM_REQUIRED,
                             "AM/A.M. or PM/P.M. is required"),
                         bad("YYYY-MM-DD HH:MI AM", "2024-01-02 01:30 P.M.", ERR_CMM_AM_PM_REQUIRED,
                             "AM/A.M. or PM/P.M. is required"),
                         bad("HH24 AM", "10 AM", ERR_CMM_HH24_WITH_AM_PM,
                             "HH24 and AM/PM cannot be used at the same time"),
                         bad("AM HH24", "AM 10", ERR_CMM_HH24_WITH_AM_PM,
                             "HH24 and AM/PM cannot be used at the same time"),
                         bad("HH24 AM", "10", ERR_CMM_HH24_WITH_AM_PM, "HH24 and AM/PM cannot be used at the same time"),
                         bad("AM HH PM", "AM 10 PM", ERR_CMM_PARAMETER_APPERAS_TWICE, "the format code appears twice"),
                         bad("HH HH24", "10 10", ERR_CMM_HOUR_FORMAT_APPEARS_MORE, "hour may only be specified once"),
                         bad("HH24 HH12", "10", ERR_CMM_HOUR_FORMAT_APPEARS_MORE, "hour may only be specified once"),
                     });
}

// Values hold microseconds, so a seventh digit can only round: .1234567 ends in 123457 and
// .1234564 in 123456. Up to nine digits are accepted for FF and a tenth is refused. FF3 limits the
// text to three digits instead of rounding the fourth.
TEST_F(DateReadCases, FractionsRoundAtTheSeventhDigit)
{
    const CodDate base = dateValue(2024, 1, 2, 10, 0, 0);
    // Rounding can carry through the whole value. 10:00:00.9999995 becomes 10:00:01, and the same
    // fraction on the last second of the year 9999 leaves the range, so the range has to be
    // checked after rounding, not before.
    run(Kind::Stamp, {
                         ok("YYYY-MM-DD HH24:MI:SS.FF", "2024-01-02 10:00:00.1234567", base + 123457),
                         ok("YYYY-MM-DD HH24:MI:SS.FF", "2024-01-02 10:00:00.1234564", base + 123456),
                         ok("YYYY-MM-DD HH24:MI:SS.FF", "2024-01-02 10:00:00.9999995", base + 1000000),
                         ok("YYYY-MM-DD HH24:MI:SS.FF", "2024-01-02 10:00:00.123456789", base + 123457),
                         ok("YYYY-MM-DD HH24:MI:SS.FF3", "2024-01-02 10:00:00.123", base + 123000),
                         ok("YYYY-MM-DD HH24:MI:SS.FF1", "2024-01-02 10:00:00.5", base + 500000),
                         ok("YYYY-MM-DD HH24:MI:SSFF3", "2024-01-02 10:00:00123", base + 123000),
                         bad("YYYY-MM-DD HH24:MI:SS.FF3", "2024-01-02 10:00:00.1234", ERR_CMM_TYPECONV_ERROR,
                             kLiteral),
                         bad("YYYY-MM-DD HH24:MI:SS.FF", "2024-01-02 10:00:00.1234567890", ERR_CMM_TYPECONV_ERROR,
                             kLiteral),
                         bad("YYYY-MM-DD HH24:MI:SS.FF", "2024-01-02 10:00:00.12a", ERR_CMM_TYPECONV_ERROR,
                             kLiteral),
                         bad("YYYY-MM-DD HH24:MI:SS.FF", "9999-12-31 23:59:59.9999995", ERR_CMM_DATE_OVERFLOW,
                             "date/timestamp value overflow"),
                     });
}

// With allowT set, T in the model is an element. The time must then be complete or absent together
// with its T, unlike in ordinary text, where it may stop anywhere. Its separators cannot be left
// out, and a Z at the end is accepted.
TEST_F(DateReadCases, IsoModeWithT)
{
    ReadOpts iso;
    iso.allowT = true;
    const char* model = "YYYY-MM-DDTHH24:MI:SS";
    run(Kind::Stamp,
        {
            ok(model, "2024-01-01T10:20:30Z", dateValue(2024, 1, 1, 10, 20, 30)),
            ok(model, "2024-01-01T10:20:30", dateValue(2024, 1, 1, 10, 20, 30)),
            ok(model, "2024-01-01", dateValue(2024, 1, 1)),
            ok("YYYY-MM-DDTHH24:MI:SS.FF", "2024-01-01T10:20:30.25", dateValue(2024, 1, 1, 10, 20, 30, 250000)),
            badConv(model, "2024-01-01T10:20", "time field is missing"),
            badConv(model, "2024-01-01T", "time field is missing"),
            badConv(model, "2024-01-01T102030", "literal does not match ISO format string"),
        },
        iso);
    // The fraction .25 is read and then dropped, because the DATE result keeps whole seconds.
    run(Kind::Date, {ok("YYYY-MM-DDTHH24:MI:SS.FF", "2024-01-01T10:20:30.25", dateValue(2024, 1, 1, 10, 20, 30))},
        iso);
    // Without the flag the same model is refused, so callers must set allowT themselves before
    // they use a T model.
    run(Kind::Stamp, {badConv(model, "2024-01-01T10:20:30Z", "unknown date format")});
}

// Two separate flags let zeros in, and neither includes the other. Without them a zero year is
// refused by the year reader; with one of them set, the zeros that it does not cover end in the
// overflow error instead.
TEST_F(DateReadCases, ZeroPartsNeedTheirFlags)
{
    run(Kind::Stamp, {
                         badConv("YYYY-MM-DD", "0000-00-00", "not a valid year"),
                     });
    // This flag admits the all-zero date and nothing else: a zero month or a zero year beside real
    // parts still fails.
    ReadOpts zeroDate;
    zeroDate.zeroDate = true;
    run(Kind::Stamp,
        {
            ok("YYYY-MM-DD", "0000-00-00", COD_DATE_ZERO_VALUE),
            bad("YYYY-MM-DD", "2024-00-05", ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow"),
            bad("YYYY-MM-DD", "0000-01-05", ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow"),
        },
        zeroDate);
    // This flag admits zeros beside real parts, but not the all-zero date. The days of month 0 are
    // counted on from the zero date, so 0000-00-05 lies five days after it.
    ReadOpts zeroInDate;
    zeroInDate.zeroInDate = true;
    run(Kind::Stamp,
        {
            bad("YYYY-MM-DD", "0000-00-00", ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow"),
            ok("YYYY-MM-DD", "0000-01-05", dateValue(0, 1, 5)),
            ok("YYYY-MM-DD", "0000-00-05", COD_DATE_ZERO_VALUE + 5 * COD_USECS_PER_DAY),
        },
        zeroInDate);
}

/* ---- zones and times of day ---- */

TEST_F(DateReadTest, ZoneOffsetsAndTheIncomingBias)
{
    struct Case {
        const char* model;
        const char* text;
        // Offset in minutes handed to the read, used for the zone parts that the text does not
        // give.
        CodInt16 incoming;
        // Offset in minutes expected afterwards, positive to the east: +08:00 is 480 and -03:30 is
        // -(3 * 60 + 30) = -210.
        CodInt16 bias;
    } cases[] = {
        {"TZH:TZM", "+08:00", 0, 480},
        {"TZH:TZM", "-08:00", 0, -480},
        {"TZH:TZM", "08:00", 0, 480},
        {"TZH:TZM", "-03:30", 0, -210},
        {"TZH", "5", 90, 330},
        {"TZM", "15", -300, -315},
        {"TZH:TZM", "", 345, 345},
        {nullptr, "2024-01-02 10:00:00.5 -05:30", 0, -330},
        {nullptr, "2024-01-02 10:00:00.5 +05:45", 0, 345},
        {nullptr, "2024-01-02 10:00:00.5", 60, 60},
        {nullptr, "2024-01-02", -60, -60},
        {nullptr, "2024-01-02 10:00:00 +01:00", 0, 60},
        {nullptr, "2024-01-02 10:00:00 -05:30", 0, -330},
        {"yyyy-mm-dd hh24:mi:ss.ff3 TZH:TZM", "2024-01-02 10:00:00 +01:00", 0, 60},
        {"yyyy-mm-dd hh24:mi:ss.ff TZH", "2024-01-02 10:00:00 -5", 0, -300},
    };
    // A text may give only half of the zone and the incoming offset fills in the rest. Hour 5 over
    // an incoming 90, which is 1:30, keeps the 30 minutes and gives 330. Minute 15 over -300 keeps
    // the hour and its sign and gives -315. With no zone in the text the incoming offset comes
    // back unchanged.
    for (const Case& c : cases) {
        ReadOpts o;
        o.bias = c.incoming;
        ReadResult r = readValue(Kind::StampTz, c.text, c.model, o);
        ASSERT_EQ(r.rc, 0) << c.text << ": " << codGetLastErrorMsg();
        EXPECT_EQ(r.bias, c.bias) << c.text;
    }
    ReadResult r = readValue(Kind::StampTz, "2024-01-02 10:00:00.5 -05:30", nullptr);
    // The value is the clock time as written. The offset is returned beside it and not subtracted,
    // so a caller that needs the instant has to combine the two.
    EXPECT_EQ(r.value, dateValue(2024, 1, 2, 10, 0, 0, 500000));
    // Without a fraction the zone must not be taken for one.
    r = readValue(Kind::StampTz, "2024-01-02 10:00:00 +01:00", nullptr);
    EXPECT_EQ(r.value, dateValue(2024, 1, 2, 10, 0, 0, 0));
    // An unsigned 05 after the blank could also be a fraction. The colon after it makes it the
    // zone, both with a digit limit on the fraction and without one: the fraction stays zero and
    // the offset is 5 * 60 + 30 = 330.
    for (const char* model : {"yyyy-mm-dd hh24:mi:ss.ff3 TZH:TZM", "yyyy-mm-dd hh24:mi:ss.ff TZH:TZM"}) {
        r = readValue(Kind::StampTz, "2024-01-02 10:00:00 05:30", model);
        ASSERT_EQ(r.rc, 0) << model << ": " << codGetLastErrorMsg();
        EXPECT_EQ(r.value, dateValue(2024, 1, 2, 10, 0, 0, 0)) << model;
        EXPECT_EQ(r.bias, 330) << model;
    }
    // A lone number after the seconds is still the fraction with its separator left out.
    r = readValue(Kind::StampTz, "2024-01-02 10:00:00 5", nullptr);
    ASSERT_EQ(r.rc, 0) << codGetLastErrorMsg();
    EXPECT_EQ(r.value, dateValue(2024, 1, 2, 10, 0, 0, 500000));
    EXPECT_EQ(r.bias, 0);

    // Only one sign may stand before the zone hour. The second one is met where a digit is due,
    // which gives an error different from that of an hour out of range.
    EXPECT_EQ(readValue(Kind::StampTz, "-+08:00", "TZH:TZM").rc, -1);
    expectError(ERR_CMM_TYPECONV_ERROR,
                "type convert error : a non-numeric character was found where a numeric was expected");
    EXPECT_EQ(readValue(Kind::StampTz, "16:00", "TZH:TZM").rc, -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid time zone hour");
    // Only the zoned kind may use TZH and TZM. The plain time stamp refuses the model even when
    // the text ends before the zone, as the second case shows.
    EXPECT_EQ(readValue(Kind::Stamp, "08:00", "TZH:TZM").rc, -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : date format not recognized");
    EXPECT_EQ(readValue(Kind::Stamp, "2024-01-02", "YYYY-MM-DD TZH").rc, -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : date format not recognized");
}

// The default zoned model: the zone is read as the zone, never as a fraction nor dropped, or the
// text is refused; with or without a fraction, with or without a blank before the zone.
TEST_F(DateReadTest, DefaultZonedModelKeepsTheZone)
{
    struct Case {
        const char* text;
        CodInt32 micros;  // the fraction of the second read
        CodInt16 bias;
    } cases[] = {
        {"2024-01-02 10:11:12 +01:00", 0, 60},
        {"2024-01-02 10:11:12+01:00", 0, 60},
        {"2024-01-02 10:11:12 -05:30", 0, -330},
        {"2024-01-02 10:11:12-05:30", 0, -330},
        {"2024-01-02 10:11:12 +00:00", 0, 0},
        {"2024-01-02 10:11:12+00:00", 0, 0},
        {"2024-01-02 10:11:12 -00:30", 0, -30},
        {"2024-01-02 10:11:12.5 +01:00", 500000, 60},
        {"2024-01-02 10:11:12.5+01:00", 500000, 60},
        {"2024-01-02 10:11:12.123456 -05:30", 123456, -330},
        {"2024-01-02 10:11:12.123456-05:30", 123456, -330},
        {"2024-01-02 10:11:12.25+00:00", 250000, 0},
        {"2024-01-02 10:11:12 +1:00", 0, 60},
        {"2024-01-02 10:11:12  +01:00", 0, 60},
        {"2024-01-02 10:11:12 +01", 0, 60},
        {"2024-01-02 10:11:12+01", 0, 60},
        {"2024-01-02 10:11:12-01", 0, -60},
        // Without a sign: hours and minutes after a blank are the zone, not a fraction of .08.
        {"2024-01-02 10:11:12 08:00", 0, 480},
        {"2024-01-02 10:11:12 8:30", 0, 510},
        {"2024-01-02 10:11:12  14:15", 0, 855},
        {"2024-01-02 10:11:12 00:30", 0, 30},
        {"2024-01-02 10:11:12.5 08:00", 500000, 480},
    };
    for (const Case& c : cases) {
        // Two incoming offsets are needed to catch a zone that was dropped. With 0 alone, "+00:00"
        // would give the expected 0 even if it had never been read; with -480 the same mistake
        // would return -480.
        for (CodInt16 incoming : {CodInt16{0}, CodInt16{-480}}) {
            ReadOpts o;
            o.bias = incoming;
            codCleanError();
            ReadResult r = readValue(Kind::StampTz, c.text, nullptr, o);
            if (r.rc != 0) {
                // Refusing is allowed, but only with the reader's own error.
                EXPECT_EQ(codGetErrorCode(), ERR_CMM_TYPECONV_ERROR) << c.text;
                ADD_FAILURE() << c.text << " refused: " << codGetLastErrorMsg();
                continue;
            }
            // All rows share one clock time and differ only in the fraction and the zone. A zone
            // hour mistaken for a fraction would show here: 08 would add 80000 microseconds.
            EXPECT_EQ(r.value, dateValue(2024, 1, 2, 10, 11, 12, c.micros)) << c.text;
            // The sign has to survive an hour of zero: -00:30 is -30, which cannot be had from the
            // hour's number alone, since minus zero is zero.
            EXPECT_EQ(r.bias, c.bias) << c.text << " (incoming " << incoming << ")";
        }
    }
    // Texts the model cannot read are refused, never read as another instant.
    for (const char* text : {"2024-01-02 10:11:12 +01:00:00", "2024-01-02 10:11:12.5.6 +01:00",
                             "2024-01-02 10:11:12 +-01:00", "2024-01-02 10:11:12+01:00x"}) {
        codCleanError();
        ReadResult r = readValue(Kind::StampTz, text, nullptr);
        EXPECT_EQ(r.rc, -1) << text << " read as " << r.value << " at " << r.bias;
        // The error code means something only after a failure. If the text was read after all, the
        // check above has already reported it together with the value and offset.
        if (r.rc != 0) {
            EXPECT_EQ(codGetErrorCode(), ERR_CMM_TYPECONV_ERROR) << text;
        }
    }
    codCleanError();
}

// The result is the number of microseconds since midnight: 10:20:30.5 is 37230.5 seconds, so
// 37230500000. Date elements in the model are read but add nothing, so 1999-01-01 01:02 is just
// 3720 seconds.
TEST_F(DateReadCases, TimesOfDay)
{
    // The upper limit is checked after rounding: 23:59:59.9999995 would round up to a full 24
    // hours and is out of range. An empty text is midnight here, while a zoned or plain date needs
    // its date part.
    run(Kind::Time, {
                        ok(nullptr, "10:20:30.5", 37230500000LL),
                        ok(nullptr, "10:20", 37200000000LL),
                        ok(nullptr, "00:00:00", 0),
                        ok("HH:MI:SS AM", "12:00:01 AM", 1000000),
                        ok("HH:MI:SS AM", "11:59:59 PM", 86399000000LL),
                        ok("YYYY-MM-DD HH24:MI", "1999-01-01 01:02", 3720000000LL),
                        ok("SSSSS", "86399", 86399000000LL),
                        badConv(nullptr, "24:00:00", "not a valid hour"),
                        badConv(nullptr, "23:59:59.9999995", "value is out of range"),
                        ok(nullptr, "", 0),
                        bad(nullptr, "10:20:30.5 x", ERR_CMM_TYPECONV_ERROR, kLiteral),
                    });
    // In ISO mode the time must be complete, so the empty text that meant midnight above is now an
    // error.
    ReadOpts iso;
    iso.allowT = true;
    run(Kind::Time,
        {
            ok("THH24:MI:SS", "T10:20:30Z", 37230000000LL),
            badConv("THH24:MI:SS", "T10:20", "time field is missing"),
            badConv("THH24:MI:SS", "", "time field is missing"),
        },
        iso);
}

/* ---- the variants ---- */

TEST_F(DateReadTest, FunctionCallVariantsReportWhetherTodayWasUsed)
{
    struct Case {
        const char* model;
        const char* text;
        // True when the result depends on the current date, so the same text could give another
        // value on another day. YYYY-DD takes its month from today and RR its century; RR counts
        // even when a YYYY stands beside it.
        bool isVolatile;
    } cases[] = {
        {"YYYY-MM-DD", "2020-01-02", false},
        {"YYYY-MON", "2020-Jan", false},
        {"MM-DD", "01-02", true},
        {"YYYY-DD", "2020-02", true},
        {"YY-MM-DD", "20-01-02", false},
        {"YYYY-MM-DD RR", "2020-01-02 20", true},
        {"RR-MM-DD", "20-01-02", true},
    };
    for (const Case& c : cases) {
        CodText in = {const_cast<CodChar*>(c.text), static_cast<CodUint32>(strlen(c.text)), 0};
        CodText fmt = {const_cast<CodChar*>(c.model), static_cast<CodUint32>(strlen(c.model)), 0};
        DateTimeElmtMember m{};
        m.fmt = &fmt;
        CodDate v;
        // Set to the opposite of what most rows expect, and again before the second call, so that
        // a call which forgot to write its answer would fail those rows.
        CodBool isVolatile = COD_TRUE;
        ASSERT_EQ(codText2TimestampForFunc(&in, &m, &v, &isVolatile), 0) << c.text;
        EXPECT_EQ(isVolatile != 0, c.isVolatile) << c.model;
        isVolatile = COD_TRUE;
        ASSERT_EQ(codText2DateForFunc(&in, &m, &v, &isVolatile), 0) << c.text;
        EXPECT_EQ(isVolatile != 0, c.isVolatile) << c.model;
    }
    // The range check replaces the zero-part rule: a zero month passes only with the flag.
    CodText in = {const_cast<CodChar*>("0000-00-05"), 10, 0};
    CodText fmt = {const_cast<CodChar*>("YYYY-MM-DD"), 10, 0};
    DateTimeElmtMember m{};
    m.fmt = &fmt;
    m.enableZeroDate = COD_TRUE;
    CodDate v;
    CodBool isVolatile = COD_TRUE;
    // The flag for the all-zero date does not cover 0000-00-05, whose day is not zero. Only the
    // second flag, added below, lets it through.
    EXPECT_EQ(codText2DateForFunc(&in, &m, &v, &isVolatile), -1);
    expectError(ERR_CMM_DATE_OVERFLOW, "date/timestamp value overflow");
    m.enableZeroInDate = COD_TRUE;
    EXPECT_EQ(codText2DateForFunc(&in, &m, &v, &isVolatile), 0);
    // Month 0 has no place in a real calendar, so its days are counted on from the zero date: day
    // 5 is five days later.
    EXPECT_EQ(v, COD_DATE_ZERO_VALUE + 5 * COD_USECS_PER_DAY);
}

// The entry points write into the member struct they are given. With no model set they store their
// default one, along with the flags of the kind being read, so a struct that has been used once no
// longer asks for a default.
TEST_F(DateReadTest, EntryPointsStoreTheDefaultModel)
{
    CodText in = {const_cast<CodChar*>("2020-01-02"), 10, 0};
    // Rows are left in place on purpose while the model is null. They belong to no model here, so
    // they must be dropped when the default comes in; otherwise the text would be read by rows
    // that do not match it.
    CodUint8 rows[2] = {70, 255};
    DateTimeElmtMember m{};
    m.arrayElmtId = rows;
    m.elmtCount = 1;
    CodDate v;
    ASSERT_EQ(codText2Date(&in, &m, &v), 0);
    EXPECT_EQ(m.fmt, &gDefaultDateFormat);
    EXPECT_EQ(m.arrayElmtId, nullptr);
    EXPECT_TRUE(m.isDate);
    DateTimeElmtMember t{};
    CodInt16 bias = 0;
    ASSERT_EQ(codText2TimestampTz(&in, &t, &v, &bias), 0);
    EXPECT_EQ(t.fmt, &gDefaultTimestampTzFormat);
    // Each entry point sets the flags of its own kind: the zoned one allows a zone and is no DATE,
    // while the DATE one above sets isDate.
    EXPECT_TRUE(t.isAllowTimezone);
    EXPECT_FALSE(t.isDate);
}

// A pre-parsed model reads what its text reads.
TEST_F(DateReadTest, PreParsedRowsReadLikeTheModelText)
{
    struct Case {
        Kind kind;
        const char* model;
        const char* text;
    } cases[] = {
        {Kind::Stamp, "yyyy-mm-dd hh24:mi:ss.ff", "2020-01-02 10:11:12.123456"},
        {Kind::Stamp, "yyyy-mm-dd hh24:mi:ss.ff", "2020/1/2"},
        {Kind::Stamp, "YYYYMMDDHH24MISS", "20200102101112"},
        {Kind::Stamp, "DD-MON-YYYY HH:MI:SS AM", "02-Jan-2020 10:11:12 PM"},
        {Kind::StampTz, "yyyy-mm-dd hh24:mi:ss.ff TZH:TZM", "2020-01-02 10:11:12.5 -03:30"},
        {Kind::StampTz, "yyyy-mm-dd hh24:mi:ss.ff TZH:TZM", "2020-01-02 10:11:12 -03:30"},
        {Kind::StampTz, "yyyy-mm-dd hh24:mi:ss.ff TZH:TZM", "2020-01-02 10:11:12+03:30"},
        {Kind::StampTz, "yyyy-mm-dd hh24:mi:ss.ff TZH:TZM", "2020-01-02 10:11:12-03:30"},
        {Kind::StampTz, "yyyy-mm-dd hh24:mi:ss.ff TZH:TZM", "2020-01-02 10:11:12.5-03:30"},
        {Kind::StampTz, "yyyy-mm-dd hh24:mi:ss.ff TZH:TZM", "2020-01-02 10:11:12.5+03"},
        {Kind::StampTz, "yyyy-mm-dd hh24:mi:ss.ff TZH:TZM", "2020-01-02 10:11:12 03:30"},
        {Kind::Stamp, "YYYY-MM-DD", "2020-01"},
        {Kind::Stamp, "YYYY-MM-DD", "2020-01-02 x"},
        {Kind::Stamp, "YYYY-DDD SSSSS", "2020-100 3600"},
        {Kind::Time, "hh24:mi:ss.ff", "23:59:59.999999"},
        {Kind::Date, "J", "2451545"},
    };
    for (const Case& c : cases) {
        CodText fmt = {const_cast<CodChar*>(c.model), static_cast<CodUint32>(strlen(c.model)), 0};
        DateTimeElmtInfo info;
        // Checking the model also fills info with its rows. The check is made for a zoned time
        // stamp in every case, whichever kind then does the reading.
        ASSERT_EQ(codTimeFmtValidVerify(&fmt, &info, COD_TRUE, DTYPE_TIMESTAMP_TZ, nullptr), 0) << c.model;
        // Without rows the second read would be nothing more than the first one repeated, and the
        // comparison would prove nothing.
        ASSERT_GT(info.elmtCount, 0) << c.model;
        ReadResult plain = readValue(c.kind, c.text, c.model);
        // The code has to be picked up before the error is cleared. The clearing in turn keeps a
        // failure of the first read from being taken for one of the second.
        CodError plainCode = codGetErrorCode();
        codCleanError();
        ReadOpts o;
        o.rows = info.arrayElmtId;
        o.rowCount = info.elmtCount;
        ReadResult pre = readValue(c.kind, c.text, c.model, o);
        EXPECT_EQ(pre.rc, plain.rc) << c.model << " <- " << c.text;
        EXPECT_EQ(codGetErrorCode(), plainCode) << c.model << " <- " << c.text;
        // Failing texts are in the table too. For those only the return code and the error code
        // are compared, as there is no result to compare.
        if (plain.rc == 0) {
            EXPECT_EQ(pre.value, plain.value) << c.model << " <- " << c.text;
            EXPECT_EQ(pre.bias, plain.bias) << c.model << " <- " << c.text;
        }
        codCleanError();
    }
}

// Well-formed text takes a short path; it must read exactly what the full walk reads, errors included.
TEST_F(DateReadTest, ShortPathReadsWhatTheFullWalkReads)
{
    struct Case {
        Kind kind;
        const char* model;
        const char* text;
    } cases[] = {
        {Kind::Date, nullptr, "2024-03-05 14:07:09"},   {Kind::Date, nullptr, "2024-03-05  14:07:09"},
        {Kind::Date, nullptr, "2024-03-05T14:07:09"},   {Kind::Date, nullptr, "2024-3-5 4:7:9"},
        {Kind::Date, nullptr, "2024-13-05 14:07:09"},   {Kind::Date, nullptr, "2023-02-29 14:07:09"},
        {Kind::Date, nullptr, "0000-00-00 00:00:00"},   {Kind::Date, nullptr, "2024-03-05 24:00:00"},
        {Kind::Date, nullptr, "02024-03-05 14:07:09"},  {Kind::Date, nullptr, "2024-03-05 14:07:09:1"},
        {Kind::Date, nullptr, "2024-03-05 14:07"},      {Kind::Date, nullptr, "2024-03-05x14:07:09"},
        {Kind::Date, nullptr, "2024/03/05/14/07/09"},   {Kind::Date, nullptr, "2024-03-05 14:07:09 "},
        {Kind::Stamp, nullptr, "2024-03-05 14:07:09.123456789"},
        {Kind::Stamp, nullptr, "9999-12-31 23:59:59.9999995"},
        {Kind::Stamp, "YYYY-MM-DD HH:MI:SS", "2024-03-05 12:07:09"},
        {Kind::Stamp, "YYYY-MM-DD HH:MI:SS", "2024-03-05 00:07:09"},
        {Kind::Stamp, "YYYY-MM-DD HH24:MI:SS AM", "2024-03-05 10:07:09"},
        {Kind::Stamp, "YYYY-MM-DD-YYYY", "2024-03-05-2024"},
        {Kind::Stamp, "YYYY-MM-DD YY", "2024-03-05 24"},
        {Kind::Stamp, "IYYY-MM-DD", "2024-03-05"},
        {Kind::Stamp, "YYYY-MM-DD DDD", "2024-03-05 065"},
        {Kind::Stamp, "YYYY-MM-DD DDD", "2024-03-05 066"},
        {Kind::Stamp, "J SSSSS", "2451545 37230"},
        {Kind::Stamp, "RR-MM-DD", "49-03-05"},
        {Kind::Stamp, "D DD-MM-YYYY", "3 05-03-2024"},
        {Kind::Stamp, "DD-MM-YYYY HH24:MI:SS.FF3", "05-03-2024 14:07:09.1234"},
        {Kind::StampTz, nullptr, "2024-03-05 14:07:09.5 -05:30"},
        {Kind::Time, nullptr, "14:07:09.5"},
        {Kind::Time, nullptr, "24:07:09.5"},
        {Kind::Time, "HH24:MI:SS", "23:59:59"},
        // texts that end before the model does, the rest of the model reading no value
        {Kind::Date, nullptr, "2024-03-05"},
        {Kind::Date, "YYYY-MM-DD HH24:MI:SS", "2024-03-05"},
        {Kind::Date, "YYYY-MM-DD HH24:MI:SS", "2024-03-05 14"},
        {Kind::Date, "YYYY-MM-DD HH24:MI:SS", "2024-03-05 14:07"},
        {Kind::Date, "YYYY-MM-DD HH24:MI:SS", "2024-03"},
        {Kind::Date, "YYYY-MM-DD HH24:MI:SS", "2024"},
        {Kind::Date, "YYYY-MM-DD HH24:MI:SS", "2024-3-5"},
        {Kind::Date, "YYYY-MM-DD HH24:MI:SS", "2024-03-005"},
        {Kind::Date, "YYYY-MM-DD HH24:MI:SS", "2024-03-32"},
        {Kind::Date, "YYYY-MM-DD HH24:MI:SS", "2023-02-29"},
        {Kind::Date, "YYYY-MM-DD HH24:MI:SS", "0000-00-00"},
        {Kind::Date, "YYYY-MM-DD HH24:MI:SS", "2024-03-05 24"},
        {Kind::Date, "YYYY-MM-DD HH24:MI:SS", "2024-03-05  "},
        {Kind::Date, "YYYY-MM-DD HH24:MI:SS", "2024-03-05-"},
        {Kind::Date, "DD-MM-YYYY HH24:MI:SS", "05-03-2024"},
        {Kind::Date, "DD-MM-YYYY HH24:MI:SS", "05-03"},
        {Kind::Date, "YYYY-MM-DD HH24:MI:SS AM", "2024-03-05 10"},
        {Kind::Date, "YYYY-MM-DD HH:MI:SS", "2024-03-05 12"},
        {Kind::Stamp, "YYYY-MM-DD HH24:MI:SS.FF", "2024-03-05"},
        {Kind::Stamp, "YYYY-MM-DD HH24:MI:SS.FF", "2024-03-05 14:07:09"},
        {Kind::StampTz, "YYYY-MM-DD HH24:MI:SS.FF TZH:TZM", "2024-03-05 14:07"},
        {Kind::Time, "HH24:MI:SS", "23"},
        {Kind::Time, "HH24:MI:SS", "23:59"},
    };
    for (const Case& c : cases) {
        // The short path must agree with the full walk for both forms of a model, so each case
        // runs once from the text and once from pre-parsed rows.
        for (bool preParsed : {false, true}) {
            // For a null model an empty text stands in, so that strlen is never called on null.
            // The full walk below is still given a null model and not this empty one.
            CodText fmt = {const_cast<CodChar*>(c.model ? c.model : ""), c.model ? static_cast<CodUint32>(strlen(c.model)) : 0, 0};
            DateTimeElmtInfo info{};
            // The order of the tests matters: a null model is never handed to the check. A model
            // that the check refuses, or that yields no rows, is left out of the pre-parsed round
            // only; its plain round has already run. The refusal leaves an error behind, which is
            // cleared before going on.
            if (preParsed && (c.model == nullptr ||
                              codTimeFmtValidVerify(&fmt, &info, COD_TRUE, DTYPE_TIMESTAMP_TZ, nullptr) != 0 ||
                              info.elmtCount == 0)) {
                codCleanError();
                continue;
            }
            ReadOpts o;
            if (preParsed) {
                o.rows = info.arrayElmtId;
                o.rowCount = info.elmtCount;
            }
            ReadResult quick = readValue(c.kind, c.text, c.model, o);
            // The message is copied, because clearing the error and running the second read would
            // otherwise change it before the comparison.
            const std::string quickError = quick.rc == 0 ? "" : codGetLastErrorMsg();
            codCleanError();

            CodText in = {const_cast<CodChar*>(c.text), static_cast<CodUint32>(strlen(c.text)), 0};
            DateTimeElmtMember m{};
            m.fmt = c.model == nullptr ? nullptr : &fmt;
            m.arrayElmtId = const_cast<CodUint8*>(o.rows);
            m.elmtCount = o.rowCount;
            CodInt64 value = 0;
            CodInt16 bias = 0;
            // The kind is cast by number into the reader's own target type. The two enumerations
            // must therefore keep the same numbering; a kind inserted in only one of them would
            // make the walk read for another target.
            CodResult rc = codDateReadFullWalk(&in, &m, static_cast<CodDateReadTarget>(c.kind), &value, &bias);
            const std::string fullError = rc == 0 ? "" : codGetLastErrorMsg();
            codCleanError();
            const std::string where = std::string(c.model ? c.model : "(default)") + " <- " + c.text +
                                      (preParsed ? " (pre-parsed)" : "");
            EXPECT_EQ(quick.rc, rc) << where;
            // An empty string stands for success on both sides. Comparing whole messages also
            // catches a short path that fails rightly but names another cause than the full walk.
            EXPECT_EQ(quickError, fullError) << where;
            if (rc == 0) {
                EXPECT_EQ(quick.value, value) << where;
                // The other kinds have no zone, so the offset is compared for the zoned kind only.
                if (c.kind == Kind::StampTz) {
                    EXPECT_EQ(quick.bias, bias) << where;
                }
            }
        }
    }
}

TEST_F(DateReadTest, NationalTextIsReadThroughTheBasicCharset)
{
    const char16_t wide[] = u"2020-01-02 10:11:12";
    // The length is in bytes, not characters: 19 characters of two bytes make 38, and the 2 taken
    // off is the closing zero that sizeof counts.
    CodText in = {reinterpret_cast<CodChar*>(const_cast<char16_t*>(wide)), static_cast<CodUint32>(sizeof(wide) - 2), 0};
    DateTimeElmtMember m{};
    CodDate v;
    ASSERT_EQ(codNText2Timestamp(&in, UTF8, &m, &v), 0) << codGetLastErrorMsg();
    EXPECT_EQ(v, dateValue(2020, 1, 2, 10, 11, 12));
    // Each call gets a fresh member struct, since the one before has stored its default model in
    // the old struct and a second call would read by that.
    DateTimeElmtMember d{};
    ASSERT_EQ(codNText2Date(&in, UTF8, &d, &v), 0);
    EXPECT_EQ(v, dateValue(2020, 1, 2, 10, 11, 12));
    const char16_t zoned[] = u"2020-01-02 10:11:12.0 +01:00";
    CodText zin = {reinterpret_cast<CodChar*>(const_cast<char16_t*>(zoned)), static_cast<CodUint32>(sizeof(zoned) - 2),
                   0};
    DateTimeElmtMember z{};
    CodInt16 bias = 0;
    ASSERT_EQ(codNText2TimestampTz(&zin, UTF8, &z, &v, &bias), 0);
    EXPECT_EQ(bias, 60);
    const char16_t clock[] = u"01:02:03";
    CodText cin = {reinterpret_cast<CodChar*>(const_cast<char16_t*>(clock)), static_cast<CodUint32>(sizeof(clock) - 2),
                   0};
    DateTimeElmtMember t{};
    CodShortTime time;
    ASSERT_EQ(codNText2ShortTime(&cin, UTF8, &t, &time), 0);
    // One hour, two minutes and three seconds are 3600 + 120 + 3 = 3723 seconds, here in
    // microseconds.
    EXPECT_EQ(time, 3723000000LL);
    // An odd byte count is no UTF-16 text; the conversion's error is passed on.
    CodText broken = {in.str, 5, 0};
    DateTimeElmtMember b{};
    EXPECT_EQ(codNText2Timestamp(&broken, UTF8, &b, &v), -1);
    EXPECT_NE(codGetErrorCode(), 0);
    codCleanError();
}

// Every byte value is tried, so a character added to the separators or lost from them is noticed.
// Such a change would alter which texts all the models above accept.
TEST_F(DateReadTest, SeparatorCharacters)
{
    const std::string split = " ,-\\/.;:_[]";
    // Where char is signed, the values from 128 up arrive as negative numbers. The function must
    // give a proper answer for them too and cannot use the character directly as an index.
    for (int c = 0; c < 256; c++) {
        // Zero is named on its own to make plain that the end mark of a C string is not a
        // separator.
        EXPECT_EQ(isDateSplitChar(static_cast<CodChar>(c)) != 0, c != 0 && split.find(static_cast<char>(c)) != std::string::npos)
            << c;
    }
}

}  // namespace
