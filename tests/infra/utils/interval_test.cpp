// YEAR TO MONTH and DAY TO SECOND intervals: parsing by shape, text forms, precision checks,
// arithmetic, values from units, split and assembly.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "infra/error_fixture.h"
#include "string/oxi_charset.h"
#include "utils/oxi_interval.h"

namespace {

// Fixed tables and seeded random values are run through the interval functions, and results are
// compared exactly, including the full error message. A YEAR TO MONTH value is a signed count of
// months, a DAY TO SECOND value a signed count of microseconds, which is why these constants build
// the expected numbers. Parsing tables go through run and check in the fixture; the other tests
// call the functions directly. Expected errors are checked and cleared before the next step,
// because the error record is shared between calls.
constexpr CodInt64 kSec = 1000000;
constexpr CodInt64 kMin = 60 * kSec;
constexpr CodInt64 kHour = 60 * kMin;
constexpr CodInt64 kDay = 24 * kHour;

// Borrows the characters of s, so s must outlive the result. The length leaves out the terminator,
// and the const_cast is there only because CodText holds a non-const pointer.
CodText textOf(const char* s)
{
    return CodText{const_cast<CodChar*>(s), static_cast<CodUint32>(strlen(s)), 0};
}

// Builds the whole message, since check compares the full text and not just the reason.
std::string conv(const char* reason)
{
    return std::string("type convert error : ") + reason;
}

// start and end name the first and last unit of the text, and precision applies to the leading
// one. Nothing is checked here, so tests can also build shapes the parser must refuse, such as
// MONTH to YEAR or a precision of 10.
CodIntervalAssist shape(CodUint8 start, CodUint8 end, CodUint8 precision, CodUint8 fraction = 6)
{
    return CodIntervalAssist{start, end, precision, fraction};
}

// A success with its value, or a failure reason of error 8.
struct Case {
    CodIntervalAssist shape;
    const char* text;
    // Months in runYM tables, microseconds in runDS tables. Rows that expect a failure put 0 here,
    // and it is not compared.
    CodInt64 want;
    const char* reason;  // null for a success
};

class IntervalTest : public CleanErrorTest {
protected:
    // T is the interval type the parser writes, 32 or 64 bits wide; check takes the value widened
    // to 64 bits so one table type serves both. The text and shape are copied for each case
    // because the parser takes pointers to non-const objects while the table is const.
    template <typename T, typename Parse>
    static void run(const std::vector<Case>& cases, Parse parse)
    {
        for (const Case& c : cases) {
            CodText t = textOf(c.text);
            CodIntervalAssist a = c.shape;
            T v = 0;
            CodResult rc = parse(&t, UTF8, &a, &v);
            check(rc, v, c);
        }
    }
    static void runYM(const std::vector<Case>& cases) { run<CodYMInterval>(cases, codText2YMInterval); }
    static void runDS(const std::vector<Case>& cases) { run<CodDSInterval>(cases, codText2DSInterval); }
    static void check(CodResult rc, CodInt64 v, const Case& c)
    {
        if (c.reason == nullptr) {
            EXPECT_EQ(rc, 0) << "'" << c.text << "': " << codGetLastErrorMsg();
            EXPECT_EQ(v, c.want) << "'" << c.text << "'";
        } else {
            EXPECT_EQ(rc, -1) << "'" << c.text << "'";
            EXPECT_EQ(codGetErrorCode(), ERR_CMM_TYPECONV_ERROR) << "'" << c.text << "'";
            EXPECT_EQ(codGetLastErrorMsg(), conv(c.reason)) << "'" << c.text << "'";
        }
        // Runs for successes and failures alike, so an unexpected error in one row cannot colour
        // the message of the next.
        codCleanError();
    }
    // Uses EXPECT and not ASSERT because a fatal GoogleTest assertion can only stand in a function
    // that returns void.
    static CodNumber number(double d)
    {
        CodNumber n;
        EXPECT_EQ(codNumberFromDouble(&n, d), 0);
        return n;
    }
};

/* ---- parsing ---- */

TEST_F(IntervalTest, YearToMonthByShape)
{
    // Precision 2 limits the size of the year, not the digits typed: "001-01" is accepted as 13
    // months, while "123-01" is refused.
    const CodIntervalAssist y2 = shape(YMI_YEAR, YMI_MONTH, 2);
    // The widest shape reaches the value limit: 178000000 years times 12 is 2136000000 months. One
    // month more is an interval out of range, one year more a year out of range. Ten digits are
    // refused even when they spell the number 1.
    const CodIntervalAssist y9 = shape(YMI_YEAR, YMI_MONTH, 9);
    // The result is years times 12 plus months, with the sign applied to the whole: "- 1 - 11" is
    // -(12 + 11) = -23. A month after a year stops at 11, so "1-12" fails, but a month standing
    // alone has no such bound and "999999999" passes even at precision 2.
    runYM({
        {y2, "+01-02", 14, nullptr},
        {y2, "01-02", 14, nullptr},
        {y2, "- 1 - 11", -23, nullptr},
        {y2, "  -1-11  ", -23, nullptr},
        {y2, "001-01", 13, nullptr},
        {y2, "0-0", 0, nullptr},
        {y2, "1-12", 0, "not a valid month"},
        {y2, "123-01", 0, "the leading precision is too small"},
        {y2, "1", 0, "the interval is invalid"},
        {y2, "", 0, "the interval is invalid"},
        {y2, "    ", 0, "the interval is invalid"},
        {y2, "+", 0, "the interval is invalid"},
        {y2, "1-", 0, "the interval is invalid"},
        {y2, "1-2x", 0, "the interval is invalid"},
        {y2, "1:2", 0, "the interval is invalid"},
        {y2, "x-2", 0, "the interval is invalid"},
        {y2, "+-1-2", 0, "the interval is invalid"},
        {y9, "178000000-00", 2136000000, nullptr},
        {y9, "-178000000-00", -2136000000, nullptr},
        {y9, "178000000-01", 0, "the interval is out of range"},
        {y9, "178000001-00", 0, "the year is out of range"},
        {y9, "0000000001-00", 0, "the leading precision is too small"},
        {shape(YMI_MONTH, YMI_MONTH, 2), "999999999", 999999999, nullptr},
        {shape(YMI_MONTH, YMI_MONTH, 2), "-25", -25, nullptr},
        {shape(YMI_MONTH, YMI_MONTH, 2), "1-2", 0, "the interval is invalid"},
        {shape(YMI_YEAR, YMI_YEAR, 3), "123", 1476, nullptr},
        {shape(YMI_MONTH, YMI_YEAR, 2), "1-2", 0, "the interval format is invalid"},
        {shape(YMI_YEAR, YMI_MONTH, 10), "1-2", 0, "the percision is out of range"},
    });
}

TEST_F(IntervalTest, DayToSecondByShape)
{
    // Three fraction digits are kept and the rest is rounded: .12345 gives 123000 microseconds,
    // .1235 gives 124000. Rounding carries through the units, so "1 23:59:59.9996" becomes exactly
    // two days.
    const CodIntervalAssist d2s3 = shape(DSI_DAY, DSI_SECOND, 2, 3);
    // With six digits kept, .9999995 rounds up to a full second and .0000004 down to zero. Exactly
    // 100000000 days is still valid; a second more puts the interval out of range, a day more the
    // day itself.
    const CodIntervalAssist d9s = shape(DSI_DAY, DSI_SECOND, 9, 6);
    const CodInt64 base = kDay + 2 * kHour + 3 * kMin + 4 * kSec;
    // The bounds of 23 hours, 59 minutes and 59 seconds hold for units after the leading one. A
    // leading unit may go past them: "30:01:01.25" is valid from HOUR and "999:59" from MINUTE,
    // whereas "30:61:01" fails on its minute. A shape that ends at MINUTE takes no fraction.
    runDS({
        {d2s3, "1 02:03:04.5", base + 500000, nullptr},
        {d2s3, "-1 02:03:04.5", -(base + 500000), nullptr},
        {d2s3, "1 02:03:04.12345", base + 123000, nullptr},
        {d2s3, "1 02:03:04.1235", base + 124000, nullptr},
        {d2s3, "1 23:59:59.9996", 2 * kDay, nullptr},
        {d2s3, "1 2 : 3 : 4 . 5", base + 500000, nullptr},
        {d2s3, "1 02:03:04", base, nullptr},
        {d2s3, "1 24:00:00", 0, "not a valid hour"},
        {d2s3, "1 02:60:00", 0, "not a valid minute"},
        {d2s3, "1 02:03:60", 0, "not a valid second"},
        {d2s3, "1 02:03:04.", 0, "the interval is invalid"},
        {d2s3, "1 02:03:04.1x", 0, "not a valid fraction"},
        {d2s3, "1 02:03:04.1234567890", 0, "the leading precision is too small"},
        {d2s3, "1 02:03:04 5", 0, "the interval is invalid"},
        {d2s3, "1  02:03:04", base, nullptr},
        {d2s3, "1-02:03:04", 0, "the interval is invalid"},
        {d2s3, "1 02:03", 0, "the interval is invalid"},
        {d2s3, "100 00:00:00", 0, "the leading precision is too small"},
        {d2s3, "", 0, "the interval is invalid"},
        {d9s, "100000000 00:00:00", 100000000 * kDay, nullptr},
        {d9s, "100000000 00:00:01", 0, "the interval is out of range"},
        {d9s, "100000001 00:00:00", 0, "the day is out of range"},
        {d9s, "0 00:00:00.9999995", kSec, nullptr},
        {d9s, "0 00:00:00.0000004", 0, nullptr},
        {shape(DSI_DAY, DSI_SECOND, 9, 0), "0 00:00:01.5", 2 * kSec, nullptr},
        {shape(DSI_HOUR, DSI_HOUR, 2), "100", 100 * kHour, nullptr},
        {shape(DSI_HOUR, DSI_SECOND, 2), "30:61:01", 0, "not a valid minute"},
        {shape(DSI_HOUR, DSI_SECOND, 2), "30:01:01.25", 30 * kHour + kMin + kSec + 250000, nullptr},
        {shape(DSI_MINUTE, DSI_SECOND, 2), "999:59", 999 * kMin + 59 * kSec, nullptr},
        {shape(DSI_SECOND, DSI_SECOND, 2), "90.5", 90 * kSec + 500000, nullptr},
        {shape(DSI_DAY, DSI_MINUTE, 2), "3 04:05", 3 * kDay + 4 * kHour + 5 * kMin, nullptr},
        {shape(DSI_DAY, DSI_MINUTE, 2), "3 04:05.5", 0, "the interval is invalid"},
        {shape(DSI_DAY, DSI_DAY, 2), "12", 12 * kDay, nullptr},
        {shape(DSI_SECOND, DSI_DAY, 2), "12", 0, "the interval format is invalid"},
        {shape(DSI_DAY, DSI_SECOND, 10), "1 00:00:00", 0, "the percision is out of range"},
    });
}

TEST_F(IntervalTest, NationalTextIsConverted)
{
    const char16_t wide[] = u" -1 02:03:04.5 ";
    // The length is in bytes, so the 2 bytes of the UTF-16 terminator are taken off.
    CodText t = {reinterpret_cast<CodChar*>(const_cast<char16_t*>(wide)), static_cast<CodUint32>(sizeof(wide) - 2), 0};
    CodIntervalAssist a = shape(DSI_DAY, DSI_SECOND, 2);
    CodDSInterval v;
    ASSERT_EQ(codText2DSInterval(&t, UTF16, &a, &v), 0) << codGetLastErrorMsg();
    EXPECT_EQ(v, -(kDay + 2 * kHour + 3 * kMin + 4 * kSec + 500000));
    const char16_t ym[] = u"+12-03";
    CodText y = {reinterpret_cast<CodChar*>(const_cast<char16_t*>(ym)), static_cast<CodUint32>(sizeof(ym) - 2), 0};
    CodIntervalAssist b = shape(YMI_YEAR, YMI_MONTH, 2);
    CodYMInterval m;
    ASSERT_EQ(codText2YMInterval(&y, UTF16, &b, &m), 0);
    // 12 years and 3 months: 12 * 12 + 3.
    EXPECT_EQ(m, 147);
    // Three bytes end in the middle of the second UTF-16 unit. The conversion has to fail; which
    // error it reports is left open.
    CodText odd = {y.str, 3, 0};
    EXPECT_EQ(codText2YMInterval(&odd, UTF16, &b, &m), -1);
    EXPECT_NE(codGetErrorCode(), 0);
    codCleanError();
}

/* ---- text forms ---- */

TEST_F(IntervalTest, TextForms)
{
    // The year is padded to two digits and grows when needed. The sign belongs to the whole value,
    // so -11 months keeps its minus before a zero year. The last row shows that writing has no
    // range check: 178956970 * 12 + 8 is 2147483648, a magnitude beyond what the parser accepts.
    struct YM {
        CodYMInterval v;
        const char* text;
    } yms[] = {{14, "+01-02"}, {-11, "-00-11"}, {1200, "+100-00"}, {0, "+00-00"}, {-2136000000, "-178000000-00"},
               {std::numeric_limits<CodInt32>::min(), "-178956970-08"}};
    for (const YM& c : yms) {
        char buf[32];
        // The length starts at a wrong value, so the comparison holds only if the writer sets it
        // instead of adding to it.
        CodText t = {buf, 99, 0};
        ASSERT_EQ(codYMInterval2Text(c.v, &t, sizeof(buf)), 0);
        EXPECT_EQ(std::string(t.str, t.len), c.text);
    }
    // The lowest 64-bit value has no positive counterpart in its own type, so its magnitude cannot
    // be had by plain negation; the last row pins the digits it must still give.
    struct DS {
        CodDSInterval v;
        const char* text;
    } dss[] = {
        {0, "+00 00:00:00.000000"},
        {-(12 * kDay + 3 * kHour + 4 * kMin + 5 * kSec + 6), "-12 03:04:05.000006"},
        {100 * kDay + 23 * kHour + 59 * kMin + 59 * kSec + 999999, "+100 23:59:59.999999"},
        {std::numeric_limits<CodInt64>::min(), "-106751991 04:00:54.775808"},
    };
    for (const DS& c : dss) {
        char buf[40];
        CodText t = {buf, 0, 0};
        ASSERT_EQ(codDSInterval2Text(c.v, &t, sizeof(buf)), 0);
        EXPECT_EQ(std::string(t.str, t.len), c.text);
    }
}

TEST_F(IntervalTest, TextThatDoesNotFitIsAnError)
{
    // The limit tested is the third argument, not the size of buf. "+01-02" has six characters: 6
    // is enough, so no room for a terminator is asked for, while 5 and 3 fail with different
    // errors depending on how early the text runs out of room.
    char buf[32];
    CodText t = {buf, 0, 0};
    EXPECT_EQ(codYMInterval2Text(14, &t, 5), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : conversion buffer overflow");
    EXPECT_EQ(codYMInterval2Text(14, &t, 3), -1);
    expectError(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
    EXPECT_EQ(codYMInterval2Text(14, &t, 0), -1);
    expectError(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
    EXPECT_EQ(codYMInterval2Text(14, &t, 6), 0);
    // The day form has 19 characters, so 18 is one short and 19 below just fits.
    EXPECT_EQ(codDSInterval2Text(0, &t, 18), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : conversion buffer overflow");
    EXPECT_EQ(codDSInterval2Text(0, &t, 12), -1);
    expectError(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
    EXPECT_EQ(codDSInterval2Text(0, &t, 19), 0);
}

TEST_F(IntervalTest, NationalTextForms)
{
    // The output is UTF-16 although the charset argument is UTF8, and its length counts bytes: six
    // characters make 12.
    char buf[64];
    CodText t = {buf, 0, 0};
    ASSERT_EQ(codYMInterval2NText(-11, UTF8, &t, sizeof(buf)), 0) << codGetLastErrorMsg();
    const char16_t ym[] = u"-00-11";
    ASSERT_EQ(t.len, sizeof(ym) - 2);
    EXPECT_EQ(memcmp(t.str, ym, t.len), 0);
    ASSERT_EQ(codDSInterval2NText(kSec, UTF8, &t, sizeof(buf)), 0);
    const char16_t ds[] = u"+00 00:00:01.000000";
    ASSERT_EQ(t.len, sizeof(ds) - 2);
    EXPECT_EQ(memcmp(t.str, ds, t.len), 0);
    // The UTF-16 form must fit maxLen as well.
    EXPECT_EQ(codDSInterval2NText(kSec, UTF8, &t, 30), -1);
    // The limit of 30 would hold the 19 characters at one byte each, but not the 38 bytes they
    // take in UTF-16.
    EXPECT_NE(codGetErrorCode(), 0);
    codCleanError();
}

// Random intervals in range: written, then parsed by the widest shape, they come back.
TEST_F(IntervalTest, TextFormsParseBack)
{
    std::mt19937_64 rng(11);
    // Both ranges are closed and end on the accepted limits. In microseconds 100000000 days is
    // 8.64e18, which still fits 64 bits.
    std::uniform_int_distribution<CodInt64> ym(-2136000000, 2136000000);
    std::uniform_int_distribution<CodInt64> ds(-100000000 * kDay, 100000000 * kDay);
    // Nine digits are needed for years up to 178000000, and six fraction digits below keep the
    // parser from rounding; a narrower shape would refuse or alter some of the values.
    CodIntervalAssist ya = shape(YMI_YEAR, YMI_MONTH, 9);
    CodIntervalAssist da = shape(DSI_DAY, DSI_SECOND, 9, 6);
    for (int i = 0; i < 5000; i++) {
        char buf[40];
        CodText t = {buf, 0, 0};
        const CodYMInterval m = static_cast<CodYMInterval>(ym(rng));
        ASSERT_EQ(codYMInterval2Text(m, &t, sizeof(buf)), 0);
        CodYMInterval mb;
        ASSERT_EQ(codText2YMInterval(&t, UTF8, &ya, &mb), 0) << std::string(t.str, t.len);
        EXPECT_EQ(mb, m);
        const CodDSInterval d = ds(rng);
        ASSERT_EQ(codDSInterval2Text(d, &t, sizeof(buf)), 0);
        CodDSInterval db;
        ASSERT_EQ(codText2DSInterval(&t, UTF8, &da, &db), 0) << std::string(t.str, t.len);
        EXPECT_EQ(db, d);
    }
}

/* ---- precision checks ---- */

TEST_F(IntervalTest, PrecisionChecks)
{
    // The digits of the year count, not those of the months: -1188 is 99 years and fits two
    // digits, -1200 is 100 years and does not.
    EXPECT_EQ(codYMICheckPrecision(-1188, 2), 0);
    EXPECT_EQ(codYMICheckPrecision(-1200, 2), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : the leading precision is too small");
    // Precision 0 leaves no digit for the year, so 11 months pass and 12 fail.
    EXPECT_EQ(codYMICheckPrecision(11, 0), 0);
    EXPECT_EQ(codYMICheckPrecision(12, 0), -1);
    codCleanError();

    struct Case {
        CodDSInterval in;
        CodUint32 precision;
        CodUint32 fraction;
        // Not compared when ok is false; such rows expect the input back instead.
        CodDSInterval out;
        bool ok;
    } cases[] = {
        {1500000, 2, 0, 2000000, true},
        {-1500000, 2, 0, -2000000, true},
        {1499999, 2, 0, 1000000, true},
        {1234567, 2, 3, 1235000, true},
        {-1234567, 2, 6, -1234567, true},
        {99 * kDay + kDay - 1, 2, 0, 100 * kDay, false},
        {99 * kDay + kDay - 1, 2, 6, 99 * kDay + kDay - 1, true},
        {100 * kDay, 2, 6, 0, false},
        {kDay - 1, 0, 6, kDay - 1, true},
        {kDay, 0, 6, 0, false},
    };
    // Halves round away from zero on both sides, and rounding comes before the digit check. One
    // microsecond short of 100 days fits two digits with six fraction digits, but with none it
    // rounds up to 100 days and is refused.
    for (const Case& c : cases) {
        CodDSInterval v = c.in;
        CodResult rc = codDSICheckPrecision(&v, c.precision, c.fraction);
        if (c.ok) {
            EXPECT_EQ(rc, 0) << c.in;
            EXPECT_EQ(v, c.out) << c.in;
        } else {
            EXPECT_EQ(rc, -1) << c.in;
            // A refused value must not be left half changed, even when the rounding itself had
            // worked.
            EXPECT_EQ(v, c.in) << "left unchanged";
            expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : the leading precision is too small");
        }
    }
}

/* ---- arithmetic ---- */

TEST_F(IntervalTest, Addition)
{
    CodYMInterval m;
    ASSERT_EQ(codAddYMInterval(2136000000, -1, &m), 0);
    EXPECT_EQ(m, 2135999999);
    ASSERT_EQ(codAddYMInterval(2000000000, 136000000, &m), 0);
    EXPECT_EQ(m, 2136000000);
    // The sum 2136000001 still fits 32 bits, so this is caught by the interval limit. The sum with
    // the lowest 32-bit value below does not fit, and must fail instead of wrapping round.
    EXPECT_EQ(codAddYMInterval(2000000000, 136000001, &m), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : the interval is out of range");
    EXPECT_EQ(codAddYMInterval(std::numeric_limits<CodInt32>::min(), -1, &m), -1);
    codCleanError();

    CodDSInterval d;
    const CodInt64 max = 100000000 * kDay;
    ASSERT_EQ(codAddDSInterval(max - 1, 1, &d), 0);
    EXPECT_EQ(d, max);
    ASSERT_EQ(codAddDSInterval(-max, 0, &d), 0);
    EXPECT_EQ(d, -max);
    EXPECT_EQ(codAddDSInterval(max, 1, &d), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : the interval is out of range");
    // Here the 64-bit addition itself would overflow, yet the caller gets the same range error.
    EXPECT_EQ(codAddDSInterval(std::numeric_limits<CodInt64>::max(), 1, &d), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : the interval is out of range");
}

TEST_F(IntervalTest, MultiplyAndDivideByANumberTruncate)
{
    // Results are cut toward zero, not rounded: 12 * -0.999 is -11.988 and gives -11, 1 / 0.3
    // gives 3.
    struct YM {
        CodYMInterval v;
        double n;
        bool mul;
        CodYMInterval want;
    } yms[] = {
        {12, 0.5, true, 6}, {1, -0.999, true, 0}, {12, -0.999, true, -11}, {-7, 2, true, -14},
        {12, 5, false, 2},  {-12, 5, false, -2},  {1, 0.3, false, 3},      {2136000000, 1, true, 2136000000},
    };
    for (const YM& c : yms) {
        CodNumber n = number(c.n);
        // No row expects 99, so a function that returned success without writing its result would
        // be noticed.
        CodYMInterval r = 99;
        CodResult rc = c.mul ? codYMIntervalNumricMul(c.v, &n, &r) : codYMIntervalNumricDiv(c.v, &n, &r);
        ASSERT_EQ(rc, 0) << c.v << (c.mul ? " * " : " / ") << c.n << ": " << codGetLastErrorMsg();
        EXPECT_EQ(r, c.want) << c.v << (c.mul ? " * " : " / ") << c.n;
    }
    struct DS {
        CodDSInterval v;
        double n;
        bool mul;
        CodDSInterval want;
    } dss[] = {
        {kDay, 1.5, true, kDay + 12 * kHour}, {kSec, -0.0000015, true, -1}, {10, 3, false, 3}, {-10, 3, false, -3},
        {kDay, 86400000000.0, false, 1},
    };
    for (const DS& c : dss) {
        CodNumber n = number(c.n);
        CodDSInterval r = 99;
        CodResult rc = c.mul ? codDSIntervalNumricMul(c.v, &n, &r) : codDSIntervalNumricDiv(c.v, &n, &r);
        ASSERT_EQ(rc, 0) << c.v << (c.mul ? " * " : " / ") << c.n << ": " << codGetLastErrorMsg();
        EXPECT_EQ(r, c.want) << c.v << (c.mul ? " * " : " / ") << c.n;
    }

    CodNumber zero = number(0);
    CodYMInterval m;
    CodDSInterval d;
    EXPECT_EQ(codYMIntervalNumricDiv(12, &zero, &m), -1);
    expectError(ERR_CMM_DIVISION_BY_ZERO, "divided by zero");
    EXPECT_EQ(codDSIntervalNumricDiv(12, &zero, &d), -1);
    expectError(ERR_CMM_DIVISION_BY_ZERO, "divided by zero");

    const char* outOfRange = "type convert error : the interval is out of range";
    CodNumber two = number(2);
    // Twice this is 2136000002, past the interval limit but within 32 bits. The division by a half
    // below gives 4000000000, which 32 bits cannot hold, and 120000000 days are more microseconds
    // than 64 bits can hold.
    EXPECT_EQ(codYMIntervalNumricMul(1068000001, &two, &m), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, outOfRange);
    CodNumber half = number(0.5);
    EXPECT_EQ(codYMIntervalNumricDiv(2000000000, &half, &m), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, outOfRange);
    EXPECT_EQ(codDSIntervalNumricMul(60000000 * kDay, &two, &d), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, outOfRange);
    CodNumber huge = number(1e30);
    EXPECT_EQ(codDSIntervalNumricMul(100 * kDay, &huge, &d), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, outOfRange);
    // The quotient is near 8.64e132, and it too must end as a range error.
    CodNumber tiny = number(1e-120);
    EXPECT_EQ(codDSIntervalNumricDiv(100 * kDay, &tiny, &d), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, outOfRange);
}

TEST_F(IntervalTest, FromANumberOfUnits)
{
    struct Case {
        double value;
        const char* unit;
        CodInt64 want;
    } dss[] = {
        {1.5, "hour", 90 * kMin}, {1.5, "HOUR", 90 * kMin}, {-2, "Day", -2 * kDay}, {0.5, "minute", 30 * kSec},
        {2.5, "second", 2500000}, {-0.25, "SECOND", -250000}, {100000000, "DAY", 100000000 * kDay},
    };
    // Unit words match in any mix of case, but must match whole: "DAYS" is refused further down.
    for (const Case& c : dss) {
        CodText unit = textOf(c.unit);
        CodDSInterval v;
        ASSERT_EQ(codNumeric2DSInterval(c.value, &unit, &v), 0) << c.value << " " << c.unit;
        EXPECT_EQ(v, c.want) << c.value << " " << c.unit;
    }
    // Fractions of a month round half away from zero, so 2.5 gives 3 and -2.5 gives -3, unlike the
    // multiplication by a number, which truncates.
    Case yms[] = {{1.5, "year", 18}, {2.5, "Month", 3}, {-2.5, "MONTH", -3}, {178000000, "YEAR", 2136000000}};
    for (const Case& c : yms) {
        CodText unit = textOf(c.unit);
        CodYMInterval v;
        ASSERT_EQ(codNumeric2YMInterval(c.value, &unit, &v), 0) << c.value << " " << c.unit;
        EXPECT_EQ(v, c.want) << c.value << " " << c.unit;
    }

    CodText week = textOf("week");
    CodText day = textOf("DAY");
    CodText dayz = textOf("DAYS");
    CodText year = textOf("YEAR");
    CodDSInterval d;
    CodYMInterval m;
    EXPECT_EQ(codNumeric2DSInterval(1, &week, &d), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : the interval format is invalid");
    EXPECT_EQ(codNumeric2DSInterval(1, &dayz, &d), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : the interval format is invalid");
    EXPECT_EQ(codNumeric2YMInterval(1, &day, &m), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : the interval format is invalid");
    // Comparisons with NaN are false, so a range check that only asks whether the value is too
    // large or too small would let it through. Half a day over the limit is refused as well.
    for (double bad : {std::nan(""), HUGE_VAL, -HUGE_VAL, 100000000.5, 1e300}) {
        EXPECT_EQ(codNumeric2DSInterval(bad, &day, &d), -1) << bad;
        expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : the interval is out of range");
    }
    for (double bad : {std::nan(""), HUGE_VAL, 178000000.1, -1e300}) {
        EXPECT_EQ(codNumeric2YMInterval(bad, &year, &m), -1) << bad;
        expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : the interval is out of range");
    }
}

/* ---- digit counts, split and assembly ---- */

TEST_F(IntervalTest, DigitCounts)
{
    CodUint32 value = 7;
    // The count is added to what the caller holds: 100 years have three digits, and 1 + 3 gives 4.
    // Hence the reset to 0 before each later call.
    CodUint8 digits = 1;
    codGetYmintervalPrecision(-1200, &value, &digits);
    EXPECT_EQ(value, 100u);
    EXPECT_EQ(digits, 4);
    digits = 0;
    // A zero part adds no digit at all.
    codGetYmintervalPrecision(11, &value, &digits);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(digits, 0);
    digits = 0;
    codGetDsintervalPrecision(-(12345 * kDay + 5), &value, &digits);
    EXPECT_EQ(value, 12345u);
    EXPECT_EQ(digits, 5);
    digits = 0;
    // Only the part below a second is taken, as a plain number: 500 microseconds count three
    // digits, without the leading zeros of .000500.
    codGetDsintervalScale(kSec + 500, &value, &digits);
    EXPECT_EQ(value, 500u);
    EXPECT_EQ(digits, 3);
    digits = 0;
    codGetDsintervalScale(kSec, &value, &digits);
    EXPECT_EQ(value, 0u);
    EXPECT_EQ(digits, 0);
}

TEST_F(IntervalTest, SplitAndAssemble)
{
    for (CodYMInterval v : {0, 14, -14, -11, 2136000000, -2136000000}) {
        CodYMIntervalStruct s;
        codGetYMIntervalStruct(v, &s);
        // The sign has a field of its own because the parts are magnitudes; for -11 the year is 0
        // and could not carry it.
        EXPECT_EQ(s.sign, v < 0 ? 1 : 0);
        EXPECT_LT(s.month, 12u);
        // Must start at 0, since assembling adds to the value already there.
        CodYMInterval back = 0;
        ASSERT_EQ(codGetYMInterval(&back, &s), 0);
        EXPECT_EQ(back, v);
    }
    CodYMIntervalStruct s14;
    codGetYMIntervalStruct(-14, &s14);
    EXPECT_EQ(s14.year, 1u);
    EXPECT_EQ(s14.month, 2u);
    const CodInt64 d = 3 * kDay + 4 * kHour + 5 * kMin + 6 * kSec + 7;
    for (CodDSInterval v : {CodDSInterval{0}, d, -d, 100000000 * kDay, -100000000 * kDay}) {
        CodDSIntervalStruct s;
        codGetDSIntervalStruct(v, &s);
        CodDSInterval back = 0;
        ASSERT_EQ(codGetDSInterval(&back, &s), 0);
        EXPECT_EQ(back, v);
    }
    CodDSIntervalStruct sd;
    codGetDSIntervalStruct(-d, &sd);
    EXPECT_EQ(sd.sign, 1);
    EXPECT_EQ(sd.day, 3u);
    EXPECT_EQ(sd.hour, 4u);
    EXPECT_EQ(sd.minute, 5u);
    EXPECT_EQ(sd.second, 6u);
    EXPECT_EQ(sd.fraction, 7u);

    struct YMBad {
        CodYMIntervalStruct s;
        const char* reason;
    } ymBad[] = {{{0, 178000001, 0}, "the year is out of range"}, {{0, 1, 12}, "not a valid month"}};
    for (const YMBad& c : ymBad) {
        CodYMInterval v = 0;
        EXPECT_EQ(codGetYMInterval(&v, &c.s), -1);
        expectError(ERR_CMM_TYPECONV_ERROR, conv(c.reason).c_str());
    }
    // The last row breaks four fields at once and expects the hour, the largest of them, to be
    // reported.
    struct DSBad {
        CodDSIntervalStruct s;
        const char* reason;
    } dsBad[] = {
        {{0, 100000001, 0, 0, 0, 0}, "the day is out of range"}, {{0, 1, 24, 0, 0, 0}, "not a valid hour"},
        {{0, 1, 0, 60, 0, 0}, "not a valid minute"},             {{0, 1, 0, 0, 60, 0}, "not a valid second"},
        {{0, 1, 0, 0, 0, 1000000}, "not a valid fraction"},      {{0, 1, 24, 60, 60, 1000000}, "not a valid hour"},
    };
    for (const DSBad& c : dsBad) {
        CodDSInterval v = 0;
        EXPECT_EQ(codGetDSInterval(&v, &c.s), -1);
        expectError(ERR_CMM_TYPECONV_ERROR, conv(c.reason).c_str());
    }
    // The fields add to what the caller holds.
    CodDSInterval acc = kSec;
    // One second, added to the second already in acc. Added to the highest 64-bit value below, it
    // has to fail and not wrap.
    CodDSIntervalStruct one = {0, 0, 0, 0, 1, 0};
    ASSERT_EQ(codGetDSInterval(&acc, &one), 0);
    EXPECT_EQ(acc, 2 * kSec);
    CodDSInterval full = std::numeric_limits<CodInt64>::max();
    EXPECT_EQ(codGetDSInterval(&full, &one), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : the interval is out of range");
}

TEST_F(IntervalTest, Tables)
{
    for (int p = 0; p < 10; p++) {
        EXPECT_EQ(gPrecisionLimit[p], static_cast<CodUint32>(std::pow(10, p)));
    }
    // Column 0 is the rounding step for p kept digits, column 1 its half. For p = 3 they are 1000
    // and 500: 1234567 + 500, cut to a multiple of 1000, is 1235000, as PrecisionChecks expects.
    // Six digits need no rounding, so the loop stops before them.
    for (int p = 0; p < 6; p++) {
        EXPECT_EQ(gRoundMap[p][0], static_cast<CodUint32>(std::pow(10, 6 - p)));
        EXPECT_EQ(gRoundMap[p][1], gRoundMap[p][0] / 2);
    }
    // The order matters, from the largest unit to the smallest, because entries are looked up by
    // position.
    const char* words[] = {"DAY", "HOUR", "MINUTE", "SECOND"};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(std::string(dsIntervalMap[i].str, dsIntervalMap[i].len), words[i]);
    }
}

}  // namespace
