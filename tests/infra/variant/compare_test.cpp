// Three-way comparison of typed values: NULLs last, refused pairs, every rule of mixed numbers,
// NaN, texts against typed values, blank padding (also the national units' odd but fixed order),
// zones, RAW and ROWID, user-defined types, the second dialect's numeric dates, comparability,
// the date-time format choice and ordering under a collation.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "error/oxi_oxs_errors.h"
#include "infra/error_fixture.h"
#include "infra/variant/civil_time.h"
#include "infra/variant/compare_fixture.h"
#include "infra/variant/compare_values.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "support/var_test_host.h"
#include "utils/oxi_date_fmt.h"
#include "utils/oxi_timer.h"
#include "variant/var_compare.h"
#include "variant/var_convert.h"

namespace {

using civil::kUsPerSec;
using civil::stamp;
using cmpvals::Values;

// Feeds pairs of typed values to varCompare and its companions, in hosts of both dialects, and
// checks the result, the error and the work stack. Most tests give run a table of cases, which
// passes each pair to order in both directions; comparisons that must fail go through fails or are
// checked in place. The error record, with its operand tag, is global, so the helpers clear it
// between comparisons. Changes a test makes to the environment stay with its own fixture object.
constexpr CodInt64 kUsPerHour = 3600 * kUsPerSec;

// The expected result is seen from the left operand: -1 before, 0 equal, 1 after. It must be
// exactly one of these, as run negates it for the mirrored call and tests for equality, not just
// for the sign.
struct Case {
    const char* what;
    Variant left;
    Variant right;
    int expected;
};

// The helpers take the environment as a parameter, so the same case tables serve the native host,
// the second dialect's host and hosts a test builds for itself.
class CompareTest : public ValuesTest {
protected:
    // The result of a comparison that must succeed.
    static int order(const VariantEnv* env, const Variant& a, const Variant& b)
    {
        // 99 is no possible order, so a call that reports success without writing a result still
        // fails the caller's check.
        CodInt32 res = 99;
        EXPECT_EQ(varCompare(env, &a, &b, &res), 0) << codGetLastErrorMsg();
        // Clears the record after the message above has been read, so an error from one case is
        // not carried into the next.
        codCleanError();
        return res;
    }

    // Every case, and its mirror with the sign turned.
    static void run(const VariantEnv* env, const std::vector<Case>& cases)
    {
        // The mirrored call goes through the other cell of the table, [right][left], which may
        // hold a different procedure. An expected 0 stays 0 when negated.
        for (const Case& c : cases) {
            EXPECT_EQ(order(env, c.left, c.right), c.expected) << c.what;
            EXPECT_EQ(order(env, c.right, c.left), -c.expected) << c.what << " (mirrored)";
        }
    }

    // A comparison that must fail with the code, and the operand tag given (0: none).
    static void fails(const VariantEnv* env, const Variant& a, const Variant& b, CodError code, int tag,
                      const char* what)
    {
        // Cleared before the call, so the tag read below was set by this comparison and not left
        // by an earlier one.
        gErrorInfo.operTag = static_cast<CodOperErrorTag>(0);
        CodInt32 res = 99;
        EXPECT_EQ(varCompare(env, &a, &b, &res), -1) << what;
        // A failed comparison must leave the caller's result as it was.
        EXPECT_EQ(res, 99) << what;
        // Code, message and tag are read before codCleanError, which would take the error away.
        EXPECT_EQ(codGetErrorCode(), code) << what << ": " << codGetLastErrorMsg();
        EXPECT_EQ(static_cast<int>(gErrorInfo.operTag), tag) << what;
        codCleanError();
    }
};

// NULL is settled before the pair is looked up: DATE with CLOB has no cell and yet two NULLs give
// 0, and even a NULL of type number 250, outside the table, orders after 5 without an error.
TEST_F(CompareTest, NullsOrderLastWhateverTheTypes)
{
    const Variant nullInt = Values::null(DTYPE_INTEGER);
    const Variant five = Values::integer(DTYPE_INTEGER, 5);
    const Variant nullVarchar = Values::null(DTYPE_VARCHAR);
    EXPECT_EQ(order(env(), nullInt, five), 1);
    EXPECT_EQ(order(env(), five, nullVarchar), -1);
    EXPECT_EQ(order(env(), Values::null(DTYPE_DATE), Values::null(DTYPE_CLOB)), 0);
    EXPECT_EQ(order(env(), Values::null(250), five), 1);
    env()->nullFirst = COD_TRUE;  // not consulted
    EXPECT_EQ(order(env(), nullInt, five), 1);
}

// Covers the ways a pair can lack a cell: types with no row, a number outside the table, which is
// reported as DTYPE_INVALID, and pairs of otherwise comparable types, such as BOOL with DOUBLE.
// The message gives the left type first and uses display names, for example TINYINT UNSIGNED for
// DTYPE_UTINYINT.
TEST_F(CompareTest, PairsWithoutCellAreRefusedWithBothNames)
{
    struct Refused {
        Variant left;
        Variant right;
        const char* message;
    } cases[] = {
        {Values::typed(DTYPE_CLOB), v_.text(DTYPE_VARCHAR, "a"), "invalid comparison between CLOB and VARCHAR"},
        {Values::typed(DTYPE_RECORD), Values::integer(DTYPE_INTEGER, 1),
         "invalid comparison between RECORD and INTEGER"},
        {Values::integer(DTYPE_INTEGER, 1), Values::typed(250), "invalid comparison between INTEGER and DTYPE_INVALID"},
        {Values::typed(DTYPE_BOOL), Values::dbl(1), "invalid comparison between BOOLEAN and DOUBLE"},
        {Values::integer(DTYPE_UTINYINT, 1), v_.text(DTYPE_NCHAR, "1"),
         "invalid comparison between TINYINT UNSIGNED and NCHAR"},
    };
    // The expected message doubles as the label of the case, as it names both types.
    for (const Refused& c : cases) {
        CodInt32 res = 99;
        EXPECT_EQ(varCompare(env(), &c.left, &c.right, &res), -1) << c.message;
        EXPECT_EQ(res, 99);
        expectError(ERR_CMM_TYPECOMP_ERROR, c.message);
    }
    // TIMESTAMP_TZ has no cell in the second dialect at all
    const Variant tz = Values::zoned(0, 0);
    // The pair is refused although both sides have the same type; the native dialect does compare
    // two TIMESTAMP_TZ values.
    CodInt32 res = 0;
    EXPECT_EQ(varCompare(myEnv(), &tz, &tz, &res), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_TYPECOMP_ERROR);
}

// Integers of different width and sign are compared by value, not by bit pattern: -1 is below the
// unsigned 255, and the largest UBIGINT is above -1. Against a FLOAT the precision of the FLOAT
// decides, so nearby integers can compare equal.
TEST_F(CompareTest, NumbersOfMixedTypesAreComparedExactly)
{
    // The magnitude of this value, 9223372036854775808, is one more than the largest CodInt64, so
    // the matching NUMBER below is given as an unsigned coefficient with a separate sign flag.
    const CodInt64 minBig = std::numeric_limits<CodInt64>::min();
    // BIT with 64 ones reads as -1 against BIT, INTEGER and NUMBER, but as the largest unsigned
    // value against UBIGINT. INTEGER 16777217 is 2^24 + 1, which a FLOAT rounds to 16777216, hence
    // 0, while a DOUBLE keeps the difference, hence -1. FLOAT 0.1 widened to DOUBLE is slightly
    // above the DOUBLE 0.1, hence 1.
    run(env(), {
                   {"TINYINT -1 / UTINYINT 255", Values::integer(DTYPE_TINYINT, -1),
                    Values::integer(DTYPE_UTINYINT, 255), -1},
                   {"UBIGINT max / BIGINT -1", Values::ubig(~0ull), Values::integer(DTYPE_BIGINT, -1), 1},
                   {"UBIGINT max / BIGINT max", Values::ubig(~0ull),
                    Values::integer(DTYPE_BIGINT, std::numeric_limits<CodInt64>::max()), 1},
                   {"INTEGER 7 / UBIGINT 7", Values::integer(DTYPE_INTEGER, 7), Values::ubig(7), 0},
                   {"SMALLINT -300 / TINYINT -2", Values::integer(DTYPE_SMALLINT, -300),
                    Values::integer(DTYPE_TINYINT, -2), -1},
                   {"BOOL true / TINYINT 1", Values::integer(DTYPE_BOOL, 1), Values::integer(DTYPE_TINYINT, 1), 0},
                   {"BOOL false / SMALLINT -1", Values::integer(DTYPE_BOOL, 0), Values::integer(DTYPE_SMALLINT, -1),
                    1},
                   {"BIGINT min / NUMBER min", Values::integer(DTYPE_BIGINT, minBig),
                    Values::number(9223372036854775808ull, 0, true), 0},
                   {"BIGINT 5 / NUMBER 5.000", Values::integer(DTYPE_BIGINT, 5), Values::number(5000, -3), 0},
                   {"UBIGINT max / NUMBER 1.8e19", Values::ubig(~0ull), Values::number(18, 18), 1},
                   {"NUMBER 1.5 / NUMERIC_FLOAT 15e-1", Values::number(15, -1),
                    Values::number(15, -1, false, DTYPE_NUMERIC_FLOAT), 0},
                   {"NUMBER -2 / NUMBER 1", Values::number(2, 0, true), Values::number(1), -1},
                   {"BIT all ones / BIT 1", v_.bits(~0ull), v_.bits(1), -1},
                   {"BIT all ones / UBIGINT 1", v_.bits(~0ull), Values::ubig(1), 1},
                   {"BIT all ones / INTEGER -1", v_.bits(~0ull), Values::integer(DTYPE_INTEGER, -1), 0},
                   {"BIT all ones / UBIGINT max", v_.bits(~0ull), Values::ubig(~0ull), 0},
                   {"BIT all ones / NUMBER -1", v_.bits(~0ull), Values::number(1, 0, true), 0},
                   {"BIT 1 / BOOL true", v_.bits(1), Values::integer(DTYPE_BOOL, 1), 0},
                   {"FLOAT 16777216 / INTEGER 16777217", Values::flt(16777216.0F),
                    Values::integer(DTYPE_INTEGER, 16777217), 0},
                   {"DOUBLE 16777216 / INTEGER 16777217", Values::dbl(16777216.0),
                    Values::integer(DTYPE_INTEGER, 16777217), -1},
                   {"FLOAT 0.1 / DOUBLE 0.1 (widened)", Values::flt(0.1F), Values::dbl(0.1), 1},
                   {"FLOAT 2.5 / NUMBER 2.5", Values::flt(2.5F), Values::number(25, -1), 0},
                   {"DOUBLE 2.5 / NUMBER 2.4", Values::dbl(2.5), Values::number(24, -1), 1},
                   {"DOUBLE -0.0 / DOUBLE 0.0", Values::dbl(-0.0), Values::dbl(0.0), 0},
                   {"DOUBLE 1e19 / UBIGINT max", Values::dbl(1e19), Values::ubig(~0ull), -1},
               });
}

// Language comparison with NaN is false for <, > and == alike, so the procedures need a rule of
// their own to give a total order: NaN equals NaN and comes after everything else, infinity
// included. The rule also holds across FLOAT and DOUBLE, and against integers, NUMBER and text.
TEST_F(CompareTest, NaNEqualsNaNAndOrdersAfterEverything)
{
    const double nan = std::nan("");
    run(env(), {
                   {"NaN / NaN", Values::dbl(nan), Values::dbl(nan), 0},
                   {"NaN / 1e308", Values::dbl(nan), Values::dbl(1e308), 1},
                   {"NaN / +inf", Values::dbl(nan), Values::dbl(INFINITY), 1},
                   {"INTEGER 5 / NaN", Values::integer(DTYPE_INTEGER, 5), Values::dbl(nan), -1},
                   {"FLOAT NaN / DOUBLE NaN", Values::flt(std::nanf("")), Values::dbl(nan), 0},
                   {"DOUBLE NaN / VARCHAR 1", Values::dbl(nan), v_.text(DTYPE_VARCHAR, "1"), 1},
                   {"FLOAT NaN / NUMBER 0", Values::flt(std::nanf("")), Values::number(0), 1},
                   {"DOUBLE NaN / NUMBER 0", Values::dbl(nan), Values::number(0), 1},
               });
}

// The operand order matters for some of these pairs, so they are written out one by one instead of
// going through run, which expects a mirrored success for every case.
TEST_F(CompareTest, FloatingNaNIsTestedBeforeTheNumberIsConverted)
{
    // a coefficient beyond the double range cannot be converted
    const Variant huge = Values::number(1, 400);
    const Variant nanFloat = Values::flt(std::nanf(""));
    const Variant nanDouble = Values::dbl(std::nan(""));
    // Succeeds only because NaN is recognised before 1E400 is converted; converting first would
    // end in the overflow expected further down.
    EXPECT_EQ(order(env(), nanFloat, huge), 1);
    EXPECT_EQ(order(env(), nanDouble, huge), 1);
    EXPECT_EQ(order(env(), huge, nanDouble), -1);
    // NUMBER on the left of a FLOAT is converted first: beyond the double range that conversion
    // overflows, and the comparison fails with it rather than ordering an infinity.
    fails(env(), huge, nanFloat, ERR_CMM_NUMERIC_OVERFLOW, 0, "1E400 / FLOAT NaN");
    // 3e38 is an ordinary finite FLOAT, which shows that the overflow comes from converting the
    // NUMBER and not from the other operand.
    fails(env(), huge, Values::flt(3e38F), ERR_CMM_NUMERIC_OVERFLOW, 0, "1E400 / FLOAT 3e38");
    // Beyond the float range alone the number is a float infinity.
    EXPECT_EQ(order(env(), Values::number(1, 300), Values::flt(3e38F)), 1);
    // -1E300 fits a double but not a float, so it becomes negative infinity, and that still orders
    // before NaN.
    EXPECT_EQ(order(env(), Values::number(1, 300, true), nanFloat), -1);
}

// The text is brought to the type of the other operand. VARCHAR 0.1 therefore equals both FLOAT
// 0.1 and DOUBLE 0.1, although those two differ from each other, and the text -1 equals a BIT of
// 64 ones, which reads as -1.
TEST_F(CompareTest, TextsAgainstNumbersBoolBitAndFloats)
{
    run(env(), {
                   {"VARCHAR 10 / INTEGER 9", v_.text(DTYPE_VARCHAR, "10"), Values::integer(DTYPE_INTEGER, 9), 1},
                   {"CHAR ' 5' / UBIGINT 5", v_.text(DTYPE_CHAR, "5"), Values::ubig(5), 0},
                   {"NVARCHAR -1.5 / NUMBER -1.5", v_.text(DTYPE_NVARCHAR, "-1.5"), Values::number(15, -1, true), 0},
                   {"NCHAR 3 / TINYINT 4", v_.text(DTYPE_NCHAR, "3"), Values::integer(DTYPE_TINYINT, 4), -1},
                   {"VARCHAR true / BOOL true", v_.text(DTYPE_VARCHAR, "true"), Values::integer(DTYPE_BOOL, 1), 0},
                   {"VARCHAR false / BOOL true", v_.text(DTYPE_VARCHAR, "false"), Values::integer(DTYPE_BOOL, 1),
                    -1},
                   {"VARCHAR -1 / BIT all ones", v_.text(DTYPE_VARCHAR, "-1"), v_.bits(~0ull), 0},
                   {"VARCHAR 0.1 / FLOAT 0.1", v_.text(DTYPE_VARCHAR, "0.1"), Values::flt(0.1F), 0},
                   {"VARCHAR 0.1 / DOUBLE 0.1", v_.text(DTYPE_VARCHAR, "0.1"), Values::dbl(0.1), 0},
                   {"NVARCHAR 2 / DOUBLE 1.5", v_.text(DTYPE_NVARCHAR, "2"), Values::dbl(1.5), 1},
               });
}

// OPER_ERROR_RIGHT is expected even where the text stands on the left, as in abc / INTEGER: the
// tag does not tell the side of the bad operand. Comparisons with DOUBLE, BIT, BOOL and the
// intervals leave the tag at 0.
TEST_F(CompareTest, UnreadableTextFailsWithTheRightOperandTagForNumbersAndDates)
{
    const Variant abc = v_.text(DTYPE_VARCHAR, "abc");
    const Variant nabc = v_.text(DTYPE_NVARCHAR, "abc");
    const Variant i = Values::integer(DTYPE_INTEGER, 1);
    const Variant d = Values::stamp(DTYPE_DATE, stamp(2024, 1, 1));
    struct Bad {
        const char* what;
        Variant left;
        Variant right;
        int tag;
    } cases[] = {
        {"INTEGER / abc", i, abc, OPER_ERROR_RIGHT},
        {"abc / INTEGER", abc, i, OPER_ERROR_RIGHT},
        {"NUMBER / N abc", Values::number(1), nabc, OPER_ERROR_RIGHT},
        {"abc / DATE", abc, d, OPER_ERROR_RIGHT},
        {"DATE / N abc", d, nabc, OPER_ERROR_RIGHT},
        {"abc / TIMESTAMP_TZ", abc, Values::zoned(0, 0), OPER_ERROR_RIGHT},
        {"abc / SHORTTIME", abc, Values::time(0), OPER_ERROR_RIGHT},
        {"abc / DOUBLE", abc, Values::dbl(1), 0},
        {"abc / BIT", abc, v_.bits(1), 0},
        {"abc / BOOL", abc, Values::integer(DTYPE_BOOL, 1), 0},
        {"abc / YM_INTERVAL", abc, Values::ym(1), 0},
        {"abc / DS_INTERVAL", abc, Values::dsi(1), 0},
    };
    for (const Bad& c : cases) {
        // Each case starts from tag 0; otherwise the cases that expect no tag would read the one
        // set by the cases before them.
        gErrorInfo.operTag = static_cast<CodOperErrorTag>(0);
        CodInt32 res = 99;
        EXPECT_EQ(varCompare(env(), &c.left, &c.right, &res), -1) << c.what;
        EXPECT_EQ(res, 99) << c.what;
        // The conversion that fails differs with the other operand's type, so the test asks just
        // that some error is set.
        EXPECT_NE(codGetErrorCode(), 0) << c.what;
        EXPECT_EQ(static_cast<int>(gErrorInfo.operTag), c.tag) << c.what;
        codCleanError();
    }
}

TEST_F(CompareTest, TextsAgainstDateTimesAndIntervalsUseTheSessionFormats)
{
    // The bias is in minutes, so 480 puts the session eight hours ahead of UTC, and a text without
    // a zone at 10:00 means 02:00 UTC.
    env()->sessionTzBias = 480;
    // A text without a time of day means midnight, so 2024-01-02 is after 10:00 on the day before.
    // The zoned text 03:00 +01:00 is 02:00 UTC and equals the stamp beside it. The interval +01-02
    // is 1 * 12 + 2 = 14 months, and +01 02:00:00 is 24 + 2 = 26 hours.
    run(env(), {
                   {"VARCHAR date / DATE", v_.text(DTYPE_VARCHAR, "2024-01-01 10:00:00"),
                    Values::stamp(DTYPE_DATE, stamp(2024, 1, 1, 10)), 0},
                   {"NCHAR date / DATE", v_.text(DTYPE_NCHAR, "2024-01-02"),
                    Values::stamp(DTYPE_DATE, stamp(2024, 1, 1, 10)), 1},
                   {"VARCHAR / TIMESTAMP", v_.text(DTYPE_VARCHAR, "2024-01-01 10:00:00.5"),
                    Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 1, 10, 0, 0, 500000)), 0},
                   {"VARCHAR / TIMESTAMP_LTZ", v_.text(DTYPE_VARCHAR, "2024-01-01 10:00:00"),
                    Values::stamp(DTYPE_TIMESTAMP_LTZ, stamp(2024, 1, 1, 10, 0, 1)), -1},
                   // text without a zone takes the session's
                   {"VARCHAR / TIMESTAMP_TZ", v_.text(DTYPE_VARCHAR, "2024-01-01 10:00:00"),
                    Values::zoned(stamp(2024, 1, 1, 2), 0), 0},
                   {"VARCHAR zoned / TIMESTAMP_TZ", v_.text(DTYPE_VARCHAR, "2024-01-01 03:00:00.0 +01:00"),
                    Values::zoned(stamp(2024, 1, 1, 2), 0), 0},
                   {"VARCHAR / SHORTTIME", v_.text(DTYPE_VARCHAR, "10:11:12"), Values::time(10 * kUsPerHour), 1},
                   {"VARCHAR / YM_INTERVAL", v_.text(DTYPE_VARCHAR, "+01-02"), Values::ym(14), 0},
                   {"NVARCHAR / YM_INTERVAL", v_.text(DTYPE_NVARCHAR, "+01-02"), Values::ym(15), -1},
                   {"VARCHAR / DS_INTERVAL", v_.text(DTYPE_VARCHAR, "+01 02:00:00.000000"),
                    Values::dsi(26 * kUsPerHour), 0},
               });
}

// Two zoned values compare as instants whatever the session's zone, while a value without a zone
// takes part at the session's own time, so that half of the test needs a fixed bias.
TEST_F(CompareTest, ZonesAreComparedAsInstantsOfTheSessionZone)
{
    // A zoned value holds its local time and its bias in minutes: 10:00 at 480 and 02:00 at 0 are
    // the same instant.
    const Variant at8 = Values::zoned(stamp(2024, 1, 1, 10), 480);
    const Variant at0 = Values::zoned(stamp(2024, 1, 1, 2), 0);
    for (CodInt16 session : {0, 480, -300}) {
        env()->sessionTzBias = session;
        EXPECT_EQ(order(env(), at8, at0), 0) << session;
        // One second on the other side is enough to break the tie, so the equality above is not a
        // comparison of the dates alone.
        EXPECT_EQ(order(env(), at8, Values::zoned(stamp(2024, 1, 1, 2, 0, 1), 0)), -1) << session;
    }
    // With this bias, 10:00 without a zone is the same instant as at8 and at0, which the next
    // cases rely on.
    env()->sessionTzBias = 480;
    // The remaining cases check that one microsecond separates a DATE from a TIMESTAMP, that
    // stamps before 1970, which are negative, compare like others, and that SHORTTIME and
    // DS_INTERVAL are set against each other by their microseconds.
    run(env(), {
                   {"TIMESTAMP / TZ", Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 1, 10)), at8, 0},
                   {"DATE / TZ", Values::stamp(DTYPE_DATE, stamp(2024, 1, 1, 10)), at0, 0},
                   {"LTZ / TZ later", Values::stamp(DTYPE_TIMESTAMP_LTZ, stamp(2024, 1, 1, 11)), at0, 1},
                   {"DATE / TIMESTAMP", Values::stamp(DTYPE_DATE, stamp(2024, 1, 1)),
                    Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 1, 0, 0, 0, 1)), -1},
                   {"DATE before 1970 / LTZ", Values::stamp(DTYPE_DATE, stamp(1960, 5, 1)),
                    Values::stamp(DTYPE_TIMESTAMP_LTZ, stamp(1960, 5, 1)), 0},
                   {"SHORTTIME / DS_INTERVAL", Values::time(kUsPerHour), Values::dsi(kUsPerHour), 0},
                   {"DS_INTERVAL negative / DS", Values::dsi(-1), Values::dsi(0), -1},
                   {"YM / YM", Values::ym(-3), Values::ym(2), -1},
               });
}

// Between CHAR and CHAR, or CHAR and NCHAR, the shorter text counts as filled up with blanks; once
// a VARCHAR or NVARCHAR takes part, a longer text with the same start is greater. Bytes compare as
// unsigned: ab orders after ab with a tab, as the blank 0x20 is above 0x09, and before "ab \x80",
// as 0x80 is above the blank.
TEST_F(CompareTest, TextsAmongThemselves)
{
    run(env(), {
                   {"CHAR ab / CHAR 'ab   '", v_.text(DTYPE_CHAR, "ab"), v_.text(DTYPE_CHAR, "ab   "), 0},
                   {"CHAR ab / CHAR ab+tab", v_.text(DTYPE_CHAR, "ab"), v_.text(DTYPE_CHAR, "ab\t"), 1},
                   {"CHAR ab / CHAR abc", v_.text(DTYPE_CHAR, "ab"), v_.text(DTYPE_CHAR, "abc"), -1},
                   {"CHAR b / CHAR 'ab  '", v_.text(DTYPE_CHAR, "b"), v_.text(DTYPE_CHAR, "ab  "), 1},
                   {"CHAR '' / CHAR '  '", v_.text(DTYPE_CHAR, ""), v_.text(DTYPE_CHAR, "  "), 0},
                   {"CHAR ab / CHAR 'ab \\x80'", v_.text(DTYPE_CHAR, "ab"), v_.text(DTYPE_CHAR, "ab \x80"), -1},
                   {"CHAR ab / VARCHAR 'ab '", v_.text(DTYPE_CHAR, "ab"), v_.text(DTYPE_VARCHAR, "ab "), -1},
                   {"VARCHAR ab / VARCHAR ab", v_.text(DTYPE_VARCHAR, "ab"), v_.text(DTYPE_VARCHAR, "ab"), 0},
                   {"VARCHAR a\\xC3\\xA9 / VARCHAR az", v_.text(DTYPE_VARCHAR, "a\xC3\xA9"),
                    v_.text(DTYPE_VARCHAR, "az"), 1},
                   {"NVARCHAR ab / NCHAR ab", v_.text(DTYPE_NVARCHAR, "ab"), v_.text(DTYPE_NCHAR, "ab"), 0},
                   {"NCHAR ab / NCHAR ab+blank", v_.text(DTYPE_NCHAR, "ab"), v_.text(DTYPE_NCHAR, "ab "), 0},
                   {"VARCHAR ab / NVARCHAR ab", v_.text(DTYPE_VARCHAR, "ab"), v_.text(DTYPE_NVARCHAR, "ab"), 0},
                   {"CHAR ab / NVARCHAR abc", v_.text(DTYPE_CHAR, "ab"), v_.text(DTYPE_NVARCHAR, "abc"), -1},
                   {"CHAR 'ab ' / NCHAR ab", v_.text(DTYPE_CHAR, "ab "), v_.text(DTYPE_NCHAR, "ab"), 0},
                   {"CHAR b / NCHAR 'ab '", v_.text(DTYPE_CHAR, "b"), v_.text(DTYPE_NCHAR, "ab "), 1},
               });
}

TEST_F(CompareTest, NationalPaddingReadsEachUnitHighByteFirst)
{
    // The units of a national text are read as byte k * 256 + byte k+1 and set against 0x2000,
    // the two bytes of a national blank: U+4E00 (00 4E) reads as 0x004E and orders before the
    // blank, U+00E9 (E9 00) as 0xE900 and after it.
    const Variant a = v_.text(DTYPE_NCHAR, "a");
    // The strings contain zero bytes, so their length is passed along; without it they would end
    // at the first zero. In the first case the missing unit of the shorter text counts as 0x2000,
    // which is above 0x004E, so the plain a is the greater and the result is 1. In the second,
    // 0xE900 is above 0x2000 and the result is -1. The last case shows the same order when the
    // shorter side is a CHAR.
    run(env(), {
                   {"NCHAR a / a+U+4E00", a, v_.bytesText(DTYPE_NCHAR, std::string("a\0\0\x4E", 4)), 1},
                   {"NCHAR a / a+U+00E9", a, v_.bytesText(DTYPE_NCHAR, std::string("a\0\xE9\0", 4)), -1},
                   {"NCHAR ab / ab+blank", v_.text(DTYPE_NCHAR, "ab"), v_.bytesText(DTYPE_NCHAR, std::string("a\0b\0 \0", 6)), 0},
                   // U+2001 (01 20) reads as 0x0120, below the blank too
                   {"NCHAR a / a+U+2001", a, v_.bytesText(DTYPE_NCHAR, std::string("a\0\x01\x20", 4)), 1},
                   {"CHAR a / NCHAR a+U+4E00", v_.text(DTYPE_CHAR, "a"),
                    v_.bytesText(DTYPE_NCHAR, std::string("a\0\0\x4E", 4)), 1},
               });
}

// Comparing CHAR with NCHAR needs a national copy of the CHAR on the work stack, and the
// comparison must give that space back, or repeated comparisons would use up the stack.
TEST_F(CompareTest, CharAgainstNCharPopsItsNationalCopy)
{
    const Variant c = v_.text(DTYPE_CHAR, std::string(100, 'x'));
    const Variant n = v_.text(DTYPE_NCHAR, std::string(100, 'x'));
    const CodUint32 before = host_.stack()->pushOffset;
    EXPECT_EQ(order(env(), c, n), 0);
    EXPECT_EQ(host_.stack()->pushOffset, before);

    vartest::VarTestHost small(128);
    // 200 characters make 400 bytes of national text, and the push asks for 404, far beyond the
    // 128 bytes of this stack.
    const Variant big = v_.text(DTYPE_CHAR, std::string(200, 'x'));
    CodInt32 res = 99;
    EXPECT_EQ(varCompare(small.env(), &big, &n, &res), -1);
    expectError(ERR_CMM_WORKSTACK_OVERFLOW, "work stack overflow, try to push 404 bytes");
    // The refused push leaves the offset where it was, at the size the host was created with.
    EXPECT_EQ(small.stack()->pushOffset, 128u);
}

TEST_F(CompareTest, NationalAgainstOrdinaryTextInSessionsOfByteSets)
{
    // The ordinary text is made national at exactly twice its length, also where iconv does it.
    for (CodUint16 charset : {GBK, ISO88591, GB18030}) {
        // The character set is fixed when a host is created, so each set gets a host of its own,
        // which lives for one round of the loop.
        vartest::VarTestHost host(65536, COMPAT_MODE_ZORVEL, charset);
        // Adds the character set to failure messages, as the case labels are the same in each
        // round.
        SCOPED_TRACE(charset);
        run(host.env(), {
                            {"CHAR ab / NCHAR ab", v_.text(DTYPE_CHAR, "ab"), v_.text(DTYPE_NCHAR, "ab"), 0},
                            {"NCHAR 'ab ' / CHAR ab", v_.text(DTYPE_NCHAR, "ab "), v_.text(DTYPE_CHAR, "ab"), 0},
                            {"VARCHAR ab / NVARCHAR abc", v_.text(DTYPE_VARCHAR, "ab"),
                             v_.text(DTYPE_NVARCHAR, "abc"), -1},
                            {"NVARCHAR b / CHAR ab", v_.text(DTYPE_NVARCHAR, "b"), v_.text(DTYPE_CHAR, "ab"), 1},
                        });
    }
}

// RAW compares byte by byte, unsigned, and the shorter value comes first when it is the start of
// the longer. ROWID compares its parts in the order object, space, file, block, dir; the cases set
// later parts the opposite way to show that the first difference decides.
TEST_F(CompareTest, RawAndRowId)
{
    run(env(), {
                   {"RAW 01 / RAW 0102", v_.raw("\x01"), v_.raw("\x01\x02"), -1},
                   {"RAW FF / RAW 0102", v_.raw("\xFF"), v_.raw("\x01\x02"), 1},
                   {"RAW / RAW", v_.raw("\x01\x02"), v_.raw("\x01\x02"), 0},
                   {"ROWID object", Values::rowId(2, 0, 0, 0, 0), Values::rowId(1, 9, 9, 9, 9), 1},
                   {"ROWID space", Values::rowId(1, 1, 9, 9, 9), Values::rowId(1, 2, 0, 0, 0), -1},
                   {"ROWID file", Values::rowId(1, 1, 2, 0, 9), Values::rowId(1, 1, 1, 9, 0), 1},
                   {"ROWID block", Values::rowId(1, 1, 1, 5, 0), Values::rowId(1, 1, 1, 6, 0), -1},
                   {"ROWID dir", Values::rowId(1, 1, 1, 6, 0xFFFF), Values::rowId(1, 1, 1, 6, 0xFFFE), 1},
                   {"ROWID same", Values::rowId(7, 6, 5, 4, 3), Values::rowId(7, 6, 5, 4, 3), 0},
               });
    // RAW against text goes by its text form; ROWID against text reads the text as a ROWID
    const Variant raw = v_.raw("\x01\xAB");
    Variant rawText;
    // An ASSERT, since the lines after it read the converted text.
    ASSERT_EQ(varConvert(env(), &raw, &rawText, DTYPE_VARCHAR), 0);
    // The expected text is taken from the conversion itself, so this check does not depend on how
    // RAW is written out.
    const Variant same = v_.text(DTYPE_VARCHAR, std::string(rawText.vText.str, rawText.vText.len));
    EXPECT_EQ(order(env(), raw, same), 0);
    // The hexadecimal digits of the RAW are 01AB, which differ from 01AC in the last one, so the
    // order is decided there.
    EXPECT_EQ(order(env(), raw, v_.text(DTYPE_VARCHAR, "01AC")), -1);
    EXPECT_EQ(order(env(), v_.text(DTYPE_NVARCHAR, "01AC"), raw), 1);

    const Variant rid = Values::rowId(1234, 5, 6, 789, 10);
    Variant ridText;
    ASSERT_EQ(varConvert(env(), &rid, &ridText, DTYPE_VARCHAR), 0);
    const Variant ridString = v_.text(DTYPE_VARCHAR, std::string(ridText.vText.str, ridText.vText.len));
    EXPECT_EQ(order(env(), rid, ridString), 0);
    // Shows that the text is read back as a ROWID: block 789 is below 790, and the larger dir, 10
    // against 0, no longer matters.
    EXPECT_EQ(order(env(), ridString, Values::rowId(1234, 5, 6, 790, 0)), -1);
    CodInt32 res = 0;
    const Variant junk = v_.text(DTYPE_VARCHAR, "not a row");
    // A text that is not a ROWID makes the comparison fail instead of being ordered as plain text.
    EXPECT_EQ(varCompare(env(), &rid, &junk, &res), -1);
    EXPECT_NE(codGetErrorCode(), 0);
    codCleanError();
}

// These pairs do have cells in the table, so they get past the type check, and the procedure
// behind the cell refuses them. That is why the errors differ from the invalid comparison of
// unlisted pairs.
TEST_F(CompareTest, ObjectsAndCollectionsCannotBeOrdered)
{
    const Variant obj = Values::typed(DTYPE_UDT_OBJECT);
    CodInt32 res = 99;
    EXPECT_EQ(varCompare(env(), &obj, &obj, &res), -1);
    expectError(ERR_PL_OBJTYPE_MAP_ORDER_NULL, "cannot ORDER objects without MAP or ORDER method");
    const Variant table = Values::typed(DTYPE_UDT_TABLE);
    const Variant array = Values::typed(DTYPE_UDT_ARRAY);
    EXPECT_EQ(varCompare(env(), &table, &array, &res), -1);
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"compare collection\" has not been implemented yet");
    // Checked once after both calls, as neither may write a result.
    EXPECT_EQ(res, 99);
}

// The second dialect reads date-time values as the numbers YYYYMMDD, YYYYMMDDHHMMSS and HHMMSS,
// which its date-time conversions give.
TEST_F(CompareTest, SecondDialectComparesDateTimesAsNumbers)
{
    // The rules below rest on these conversions. If one is not available, the test stops here with
    // a clear cause instead of reporting a series of wrong orders.
    ASSERT_TRUE(converts(myEnv(), Values::stamp(DTYPE_DATE, 0), DTYPE_INTEGER));
    ASSERT_TRUE(converts(myEnv(), Values::stamp(DTYPE_TIMESTAMP, 0), DTYPE_DOUBLE));
    ASSERT_TRUE(converts(myEnv(), Values::stamp(DTYPE_TIMESTAMP, 0), DTYPE_BIGINT));
    ASSERT_TRUE(converts(myEnv(), Values::time(0), DTYPE_UINTEGER));
    const Variant date = Values::stamp(DTYPE_DATE, stamp(2020, 1, 2));
    const Variant ts = Values::stamp(DTYPE_TIMESTAMP, stamp(2020, 1, 2, 3, 4, 5));
    // A DATE counts as its day alone, so 23:00 on 2020-01-02 still equals 20200102. The negative
    // time is 3600 + 123 = 3723 seconds, or 01:02:03, and reads as -10203. The FLOAT 20200102 is
    // above 2^24, where floats are two apart, but it is even and so held exactly. Between DATE and
    // TIMESTAMP the stamps themselves are compared, so a DATE equals the TIMESTAMP at its
    // midnight.
    run(myEnv(), {
                     {"DATE / INTEGER", date, Values::integer(DTYPE_INTEGER, 20200102), 0},
                     {"INTEGER later / DATE", Values::integer(DTYPE_INTEGER, 20200103), date, 1},
                     {"DATE / UBIGINT", date, Values::ubig(20200102), 0},
                     {"DATE / BIT", date, v_.bits(20200101), 1},
                     {"DATE with time / DATE", Values::stamp(DTYPE_DATE, stamp(2020, 1, 2, 23)), date, 0},
                     {"DOUBLE / DATE", Values::dbl(20200102.5), date, 1},
                     {"NaN / DATE", Values::dbl(std::nan("")), date, 1},
                     {"FLOAT / DATE", Values::flt(20200102.0F), date, 0},
                     {"NUMBER / DATE", Values::number(20200102), date, 0},
                     {"TIMESTAMP / BIGINT", ts, Values::integer(DTYPE_BIGINT, 20200102030406), -1},
                     {"NUMBER / TIMESTAMP", Values::number(20200102030405), ts, 0},
                     {"NUMBER 1 / TIMESTAMP", Values::number(1), ts, -1},
                     {"DOUBLE / TIMESTAMP", Values::dbl(20200102030405.0), ts, 0},
                     {"DATE / TIMESTAMP", date, ts, -1},
                     {"DATE / TIMESTAMP midnight", date, Values::stamp(DTYPE_TIMESTAMP, stamp(2020, 1, 2)), 0},
                     {"SHORTTIME -1h / UINTEGER 0", Values::time(-kUsPerHour), Values::integer(DTYPE_UINTEGER, 0),
                      -1},
                     {"SHORTTIME / INTEGER", Values::time(10 * kUsPerHour + 11 * 60 * kUsPerSec + 12 * kUsPerSec),
                      Values::integer(DTYPE_INTEGER, 101112), 0},
                     {"SHORTTIME -01:02:03 / INTEGER", Values::time(-(kUsPerHour + 123 * kUsPerSec)),
                      Values::integer(DTYPE_INTEGER, -10203), 0},
                     {"TIMESTAMP / UBIGINT", ts, Values::ubig(20200102030405), 0},
                 });
    // DATE against text goes through the dialect's text-to-DATE conversion
    EXPECT_EQ(order(myEnv(), date, v_.text(DTYPE_VARCHAR, "2020-01-02")), 0);
    EXPECT_EQ(order(myEnv(), v_.text(DTYPE_VARCHAR, "2020-01-03"), date), 1);
}

// TIMESTAMP against an unsigned integer is the one date-time and integer pairing that the native
// rows list, so both hosts must give the same answer. 2024-01-02 03:04:05 reads as 20240102030405.
TEST_F(CompareTest, TimestampAgainstUnsignedIsItsNumberInBothDialects)
{
    ASSERT_TRUE(converts(env(), Values::stamp(DTYPE_TIMESTAMP, 0), DTYPE_UBIGINT));
    ASSERT_TRUE(converts(myEnv(), Values::stamp(DTYPE_TIMESTAMP, 0), DTYPE_UBIGINT));
    const Variant ts = Values::stamp(DTYPE_TIMESTAMP, stamp(2024, 1, 2, 3, 4, 5));
    EXPECT_EQ(order(env(), ts, Values::ubig(20240102030405)), 0);
    EXPECT_EQ(order(myEnv(), ts, Values::ubig(20240102030405)), 0);
    // A narrower unsigned type must work too, although the number of a TIMESTAMP does not fit into
    // 32 bits.
    EXPECT_EQ(order(env(), Values::integer(DTYPE_UINTEGER, 7), ts), -1);
}

TEST_F(CompareTest, DateAgainstShortTimeInTheSecondDialectUsesToday)
{
    // The time becomes today at that time; the DATE is cut to its midnight.
    CodDate today = 0;
    // A time of 0 gives today's midnight, the base from which the DATE operand is built.
    codShortTime2CurrDate(0, &today);
    const Variant lateToday = Values::stamp(DTYPE_DATE, today + 23 * kUsPerHour);
    // 23:00 today is cut to midnight and so equals time 0; against one second past midnight, in
    // the next check, the same DATE is the earlier one.
    EXPECT_EQ(order(myEnv(), lateToday, Values::time(0)), 0);
    EXPECT_EQ(order(myEnv(), lateToday, Values::time(kUsPerSec)), -1);
    // A day before 1970 has a negative stamp and must still order before today.
    const Variant early = Values::stamp(DTYPE_DATE, stamp(1960, 1, 1, 12));
    EXPECT_EQ(order(myEnv(), early, Values::time(0)), -1);
}

// Asks about declared types without any values. DTYPE_UNKNOWN goes with types that the dialect can
// compare, hence TIMESTAMP_TZ in the native one but not in the second, and CLOB in neither. The
// numbers 41, one past the last type, and 250 lie outside the table and must give false instead of
// being used as an index.
TEST_F(CompareTest, ComparabilityOfDeclaredTypes)
{
    struct Pair {
        unsigned left;
        unsigned right;
        bool native;
        bool mysql;
    } cases[] = {
        {DTYPE_UNKNOWN, DTYPE_UNKNOWN, true, true},   {DTYPE_UNKNOWN, DTYPE_CLOB, false, false},
        {DTYPE_VARCHAR, DTYPE_UNKNOWN, true, true},   {DTYPE_CHAR, DTYPE_UNKNOWN, true, true},
        {DTYPE_TIMESTAMP_LTZ, DTYPE_DATE, true, false}, {41, DTYPE_INTEGER, false, false},
        {DTYPE_INTEGER, 250, false, false},           {DTYPE_UNKNOWN, DTYPE_TIMESTAMP_TZ, true, false},
        {DTYPE_DATE, DTYPE_INTEGER, false, true},     {DTYPE_BOOL, DTYPE_NUMBER, false, false},
        {DTYPE_UDT_TABLE, DTYPE_UDT_ARRAY, true, true},
    };
    for (const Pair& p : cases) {
        const auto l = static_cast<DataType>(p.left);
        const auto r = static_cast<DataType>(p.right);
        EXPECT_EQ(varIsComparable(env(), l, r) != 0, p.native) << p.left << "," << p.right;
        // In the native dialect both functions must give the same answer for these pairs.
        EXPECT_EQ(varIsTypeInComp(env(), l, r) != 0, p.native) << p.left << "," << p.right;
        EXPECT_EQ(varIsComparable(myEnv(), l, r) != 0, p.mysql) << p.left << "," << p.right;
    }
}

// With two date-time types the more detailed one decides: DATE with TIMESTAMP_TZ uses the zoned
// format, and DATE with TIMESTAMP the timestamp format, in either order. With a text, the
// date-time side decides. TIMESTAMP_LTZ shares the format of TIMESTAMP.
TEST_F(CompareTest, DateTimeFormatForTextComparisons)
{
    struct Choice {
        unsigned left;
        unsigned right;
        bool found;
        unsigned type;
        CodText* fmt;
    } cases[] = {
        {DTYPE_DATE, DTYPE_TIMESTAMP_TZ, true, DTYPE_TIMESTAMP_TZ, &env()->timestampTzFormat},
        {DTYPE_VARCHAR, DTYPE_TIMESTAMP_LTZ, true, DTYPE_TIMESTAMP_LTZ, &env()->timestampFormat},
        {DTYPE_TIMESTAMP, DTYPE_DATE, true, DTYPE_TIMESTAMP, &env()->timestampFormat},
        {DTYPE_DATE, DTYPE_CHAR, true, DTYPE_DATE, &env()->dateFormat},
        {DTYPE_VARCHAR, DTYPE_NUMBER, false, DTYPE_DATE, nullptr},
    };
    for (const Choice& c : cases) {
        // Both outputs start from values that no case expects for a found format. Without a
        // date-time operand the function returns 0 but still sets the type to DTYPE_DATE, which
        // the last case pins down.
        DataType type = DTYPE_UNKNOWN;
        CodText* fmt = nullptr;
        EXPECT_EQ(varSetDateTimeFmt(env(), static_cast<DataType>(c.left), static_cast<DataType>(c.right), &type,
                                    &fmt) != 0,
                  c.found);
        EXPECT_EQ(type, c.type);
        // Compares addresses: the function must hand out the environment's own format, not a copy
        // of it.
        EXPECT_EQ(fmt, c.fmt);
    }
}

TEST_F(CompareTest, OrderingUnderACollation)
{
    // One operand is VARCHAR and the other NVARCHAR, so the collation has to deal with texts in
    // two encodings.
    const Variant upper = v_.text(DTYPE_VARCHAR, "B");
    const Variant lower = v_.text(DTYPE_NVARCHAR, "a");
    CodInt32 res = 99;
    const CodUint32 before = host_.stack()->pushOffset;
    // case-insensitive: a before B; binary: B before a
    ASSERT_EQ(varCompareByCollation(env(), &lower, &upper, ASCII_BINARY_CI, COD_TRUE, &res), 0)
        << codGetLastErrorMsg();
    // Under a collation just the sign is checked, not the exact value.
    EXPECT_LT(res, 0);
    ASSERT_EQ(varCompareByCollation(env(), &lower, &upper, UTF8_BIN, COD_TRUE, &res), 0);
    // In binary order B, 0x42, comes before a, 0x61, so the same pair turns round.
    EXPECT_GT(res, 0);
    EXPECT_EQ(host_.stack()->pushOffset, before);
    // without the collation function: plain ordering, also of pairs a collation could not read
    const Variant i10 = Values::integer(DTYPE_INTEGER, 10);
    const Variant i9 = Values::integer(DTYPE_INTEGER, 9);
    // The collation number 999 does not exist, but with COD_FALSE it is not looked up, and 10 and
    // 9 compare as numbers.
    ASSERT_EQ(varCompareByCollation(env(), &i10, &i9, 999, COD_FALSE, &res), 0);
    EXPECT_EQ(res, 1);
    const Variant clob = Values::typed(DTYPE_CLOB);
    EXPECT_EQ(varCompareByCollation(env(), &clob, &upper, UTF8_BIN, COD_FALSE, &res), -1);
    expectError(ERR_CMM_TYPECOMP_ERROR, "invalid comparison between CLOB and VARCHAR");
    // NULLs as ever
    const Variant nul = Values::null(DTYPE_VARCHAR);
    // The NULL is settled before the collation is looked up, so the unknown number 999 causes no
    // error here, while the same number with two real texts fails below.
    ASSERT_EQ(varCompareByCollation(env(), &nul, &upper, 999, COD_TRUE, &res), 0);
    EXPECT_EQ(res, 1);
    // an unknown collation
    EXPECT_EQ(varCompareByCollation(env(), &lower, &upper, 999, COD_TRUE, &res), -1);
    expectError(ERR_MYSQL_INVALID_COLLATION, "Unknown collation: 999");
    EXPECT_EQ(varCompareByCollation(env(), &lower, &upper, 0, COD_TRUE, &res), -1);
    expectError(ERR_MYSQL_INVALID_COLLATION, "Unknown collation: 0");
    // The failed calls, too, must leave the work stack as they found it.
    EXPECT_EQ(host_.stack()->pushOffset, before);

    ASSERT_TRUE(converts(env(), i10, DTYPE_VARCHAR));
    // With the collation function the numbers are compared as texts, so the result is the opposite
    // of the numeric comparison of the same two values above.
    ASSERT_EQ(varCompareByCollation(env(), &i10, &i9, UTF8_BIN, COD_TRUE, &res), 0);
    EXPECT_EQ(res, -1);  // "10" before "9"
}

}  // namespace
