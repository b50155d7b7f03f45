// The conversions from DATE, SHORTTIME, the TIMESTAMP kinds and the intervals: a case per filled
// cell of the conversion table for these sources, in range and out of range, through the value
// form and the stored-bytes form; the values that depend on today's date; and the second
// dialect's numeric forms of date-time values.
#include <gtest/gtest.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "infra/error_fixture.h"
#include "infra/variant/civil_time.h"
#include "infra/variant/conv_cells.h"
#include "support/var_test_host.h"
#include "variant/var_conv_datetime.h"
#include "variant/var_convert.h"

namespace {

using convcells::Case;
using convcells::M;
using convcells::make;
using convcells::N;

// The session is at +01:00; its formats are the defaults.
const char* const kD = "2024-03-05 10:20:30.7";
// Six fraction digits let a row show how much each target keeps: NUMBER holds all of .123456,
// while DOUBLE has steps of 1/256 at this size (about 2e13) and so gives .125, which is 32/256.
const char* const kS = "2024-03-05 10:20:30.123456";

// Each row holds the dialect, source type, literal, target type, the value form's result, then
// optionally the stored form's result and its buffer size. A row without a stored result expects
// the same from both forms. Some numbers worked out: 20240305 lies halfway between two floats,
// whose step is 2 here, and goes to the even one, 20240304; as BIT it is 0x0134D7B1 with the low
// byte first; -01:02:03 as INTEGER is 24:00:00 less 1:02:03, so 225757; 10:00 at +480 minutes is
// 02:00 UTC, so 03:00 in the session.
const Case kCases[] = {
    // DATE, native
    {N, DTYPE_DATE, kD, DTYPE_DATE, "2024-03-05 10:20:30.000000"},
    {N, DTYPE_DATE, "1969-12-31 23:59:59.5", DTYPE_DATE, "1969-12-31 23:59:59.000000"},
    {N, DTYPE_DATE, kD, DTYPE_SHORTTIME, "10:20:30.700000"},
    {N, DTYPE_DATE, "1969-12-31 23:59:59.5", DTYPE_SHORTTIME, "23:59:59.500000"},
    {N, DTYPE_DATE, kD, DTYPE_TIMESTAMP, "2024-03-05 10:20:30.700000"},
    {N, DTYPE_DATE, kD, DTYPE_TIMESTAMP_LTZ, "2024-03-05 10:20:30.700000"},
    {N, DTYPE_DATE, kD, DTYPE_TIMESTAMP_TZ, "2024-03-05 10:20:30.700000 60"},
    {N, DTYPE_DATE, kD, DTYPE_VARCHAR, "2024-03-05 10:20:30"},
    {N, DTYPE_DATE, kD, DTYPE_CHAR, "2024-03-05 10:20:30", "E215-", 10},
    {N, DTYPE_DATE, kD, DTYPE_NCHAR, "N:2024-03-05 10:20:30"},
    {N, DTYPE_DATE, kD, DTYPE_NVARCHAR, "N:2024-03-05 10:20:30"},
    // DATE, MySQL
    {M, DTYPE_DATE, kD, DTYPE_DATE, "2024-03-05 00:00:00.000000"},
    {M, DTYPE_DATE, kD, DTYPE_TINYINT, E13("TINYINT")},
    {M, DTYPE_DATE, kD, DTYPE_SMALLINT, E13("SMALLINT")},
    {M, DTYPE_DATE, kD, DTYPE_INTEGER, "20240305"},
    {M, DTYPE_DATE, kD, DTYPE_BIGINT, "20240305"},
    {M, DTYPE_DATE, kD, DTYPE_UTINYINT, E12, E13("TINYINT UNSIGNED")},
    {M, DTYPE_DATE, kD, DTYPE_USMALLINT, E12, E13("SMALLINT UNSIGNED")},
    {M, DTYPE_DATE, kD, DTYPE_UINTEGER, "20240305"},
    {M, DTYPE_DATE, kD, DTYPE_UBIGINT, "20240305"},
    {M, DTYPE_DATE, kD, DTYPE_FLOAT, "20240304"},
    {M, DTYPE_DATE, kD, DTYPE_DOUBLE, "20240305"},
    {M, DTYPE_DATE, kD, DTYPE_NUMBER, "20240305"},
    {M, DTYPE_DATE, kD, DTYPE_SHORTTIME, "00:00:00.000000"},
    {M, DTYPE_DATE, kD, DTYPE_TIMESTAMP, "2024-03-05 10:20:30.700000"},
    {M, DTYPE_DATE, kD, DTYPE_TIMESTAMP_LTZ, "2024-03-05 10:20:30.700000"},
    {M, DTYPE_DATE, kD, DTYPE_TIMESTAMP_TZ, "2024-03-05 10:20:30.700000 60"},
    {M, DTYPE_DATE, kD, DTYPE_VARCHAR, "2024-03-05"},
    {M, DTYPE_DATE, kD, DTYPE_CHAR, "2024-03-05", "E215-", 9},
    {M, DTYPE_DATE, kD, DTYPE_NCHAR, "N:2024-03-05 10:20:30"},
    {M, DTYPE_DATE, kD, DTYPE_RAW, "2024-03-05 10:20:30"},
    {M, DTYPE_DATE, kD, DTYPE_CLOB, "lob:2024-03-05 00:00:00", E4("converting date bytes to clob")},
    {M, DTYPE_DATE, kD, DTYPE_BLOB, "lob:2024-03-05 00:00:00", E4("converting date bytes to blob")},
    {M, DTYPE_DATE, kD, DTYPE_BIT, "xb1d73401"},

    // SHORTTIME, native (the targets that take today's date are tested apart)
    {N, DTYPE_SHORTTIME, "10:20:30.5", DTYPE_SHORTTIME, "10:20:30.500000"},
    {N, DTYPE_SHORTTIME, "10:20:30.5", DTYPE_DS_INTERVAL, "37230500000"},
    {N, DTYPE_SHORTTIME, "10:20:30.5", DTYPE_VARCHAR, "10:20:30.500000"},
    {N, DTYPE_SHORTTIME, "10:20:30.5", DTYPE_CHAR, "10:20:30.500000", "E215-", 8},
    {N, DTYPE_SHORTTIME, "10:20:30.5", DTYPE_NVARCHAR, "N:10:20:30.500000"},
    {M, DTYPE_SHORTTIME, "10:20:30.5", DTYPE_RAW, "10:20:30.500000"},
    {M, DTYPE_SHORTTIME, "10:20:30.5", DTYPE_NCHAR, "N:10:20:30.500000"},
    // SHORTTIME, MySQL: the signed integers count the hours within the day
    {M, DTYPE_SHORTTIME, "25:00:00", DTYPE_INTEGER, "10000"},
    {M, DTYPE_SHORTTIME, "-01:02:03", DTYPE_INTEGER, "225757"},
    {M, DTYPE_SHORTTIME, "00:01:27", DTYPE_TINYINT, "127"},
    {M, DTYPE_SHORTTIME, "00:01:28", DTYPE_TINYINT, E13("TINYINT")},
    {M, DTYPE_SHORTTIME, "03:27:67", DTYPE_SMALLINT, E13("SMALLINT")},
    {M, DTYPE_SHORTTIME, "03:27:07", DTYPE_SMALLINT, "32707"},
    {M, DTYPE_SHORTTIME, "838:59:59", DTYPE_BIGINT, "225959"},
    {M, DTYPE_SHORTTIME, "-01:02:03", DTYPE_UINTEGER, E12},
    {M, DTYPE_SHORTTIME, "12:34:56", DTYPE_UINTEGER, "123456"},
    {M, DTYPE_SHORTTIME, "00:02:55", DTYPE_UTINYINT, "255"},
    {M, DTYPE_SHORTTIME, "00:02:56", DTYPE_UTINYINT, E13("TINYINT"), E12},
    {M, DTYPE_SHORTTIME, "06:55:36", DTYPE_USMALLINT, E13("SMALLINT"), E12},
    {M, DTYPE_SHORTTIME, "-00:00:01", DTYPE_USMALLINT, E12},
    {M, DTYPE_SHORTTIME, "838:59:59", DTYPE_UBIGINT, "8385959"},
    {M, DTYPE_SHORTTIME, "-01:02:03.5", DTYPE_FLOAT, "-10203.5"},
    {M, DTYPE_SHORTTIME, "-01:02:03.5", DTYPE_DOUBLE, "-10203.5"},
    {M, DTYPE_SHORTTIME, "100:00:00.25", DTYPE_NUMBER, "1000000.25"},
    {M, DTYPE_SHORTTIME, "-01:02:03.5|p1", DTYPE_VARCHAR, "-01:02:03.5", "-01:02:03.500000"},
    {M, DTYPE_SHORTTIME, "100:00:00", DTYPE_CHAR, "100:00:00"},
    {M, DTYPE_SHORTTIME, "100:00:00", DTYPE_CHAR, "100:00:00",
     "E219 the formatted string length(9) is longer than the buffer size(8)", 9},
    {M, DTYPE_SHORTTIME, "10:20:30.5", DTYPE_SHORTTIME, "10:20:30.500000"},
    {M, DTYPE_SHORTTIME, "10:20:30.5", DTYPE_DS_INTERVAL, "37230500000"},

    // TIMESTAMP, native
    {N, DTYPE_TIMESTAMP, kS, DTYPE_UTINYINT, E13("TINYINT"), E13("TINYINT UNSIGNED")},
    {N, DTYPE_TIMESTAMP, kS, DTYPE_USMALLINT, E13("SMALLINT"), E13("SMALLINT UNSIGNED")},
    {N, DTYPE_TIMESTAMP, kS, DTYPE_UINTEGER, E13("INTEGER"), E13("INT UNSIGNED")},
    {N, DTYPE_TIMESTAMP, kS, DTYPE_UBIGINT, "20240305102030"},
    {N, DTYPE_TIMESTAMP, kS, DTYPE_DATE, "2024-03-05 10:20:30.000000"},
    {N, DTYPE_TIMESTAMP, kS, DTYPE_SHORTTIME, "10:20:30.123456"},
    {N, DTYPE_TIMESTAMP, kS, DTYPE_TIMESTAMP, "2024-03-05 10:20:30.123456"},
    {N, DTYPE_TIMESTAMP, kS, DTYPE_TIMESTAMP_LTZ, "2024-03-05 10:20:30.123456"},
    {N, DTYPE_TIMESTAMP, kS, DTYPE_TIMESTAMP_TZ, "2024-03-05 10:20:30.123456 60"},
    {N, DTYPE_TIMESTAMP, kS, DTYPE_VARCHAR, "2024-03-05 10:20:30.123456"},
    {N, DTYPE_TIMESTAMP, kS, DTYPE_CHAR, "2024-03-05 10:20:30.123456", "E215-", 20},
    {N, DTYPE_TIMESTAMP, kS, DTYPE_NCHAR, "N:2024-03-05 10:20:30.123456"},
    // TIMESTAMP, MySQL
    {M, DTYPE_TIMESTAMP, kS, DTYPE_TINYINT, E13("TINYINT")},
    {M, DTYPE_TIMESTAMP, kS, DTYPE_SMALLINT, E13("SMALLINT")},
    {M, DTYPE_TIMESTAMP, kS, DTYPE_INTEGER, E13("INTEGER")},
    {M, DTYPE_TIMESTAMP, kS, DTYPE_BIGINT, "20240305102030"},
    {M, DTYPE_TIMESTAMP, kS, DTYPE_UBIGINT, "20240305102030"},
    {M, DTYPE_TIMESTAMP, kS, DTYPE_DOUBLE, "20240305102030.125"},
    {M, DTYPE_TIMESTAMP, kS, DTYPE_FLOAT, "2.0240306e+13"},
    {M, DTYPE_TIMESTAMP, kS, DTYPE_NUMBER, "20240305102030.123456"},
    {M, DTYPE_TIMESTAMP, kS, DTYPE_DATE, "2024-03-05 00:00:00.000000"},
    {M, DTYPE_TIMESTAMP, "2024-03-05 10:20:30.123456|p3", DTYPE_VARCHAR, "2024-03-05 10:20:30.123",
     "2024-03-05 10:20:30.123456"},
    {M, DTYPE_TIMESTAMP, "2024-03-05 10:20:30", DTYPE_CHAR, "2024-03-05 10:20:30"},
    {M, DTYPE_TIMESTAMP, "2024-03-05 10:20:30", DTYPE_CHAR, "2024-03-05 10:20:30",
     "E219 the formatted string length(19) is longer than the buffer size(18)", 19},
    {M, DTYPE_TIMESTAMP, kS, DTYPE_RAW, "2024-03-05 10:20:30.123456"},
    {M, DTYPE_TIMESTAMP, kS, DTYPE_NVARCHAR, "N:2024-03-05 10:20:30.123456"},
    {M, DTYPE_TIMESTAMP, kS, DTYPE_SHORTTIME, "10:20:30.123456"},
    // TIMESTAMP_LTZ
    {N, DTYPE_TIMESTAMP_LTZ, kS, DTYPE_DATE, "2024-03-05 10:20:30.000000"},
    {M, DTYPE_TIMESTAMP_LTZ, kS, DTYPE_DATE, "2024-03-05 10:20:30.000000"},
    {N, DTYPE_TIMESTAMP_LTZ, kS, DTYPE_SHORTTIME, "10:20:30.123456"},
    {N, DTYPE_TIMESTAMP_LTZ, kS, DTYPE_TIMESTAMP, "2024-03-05 10:20:30.123456"},
    {N, DTYPE_TIMESTAMP_LTZ, kS, DTYPE_TIMESTAMP_LTZ, "2024-03-05 10:20:30.123456"},
    {N, DTYPE_TIMESTAMP_LTZ, kS, DTYPE_TIMESTAMP_TZ, "2024-03-05 10:20:30.123456 60"},
    {N, DTYPE_TIMESTAMP_LTZ, kS, DTYPE_VARCHAR, "2024-03-05 10:20:30.123456"},
    {M, DTYPE_TIMESTAMP_LTZ, kS, DTYPE_CHAR, "2024-03-05 10:20:30.123456"},
    {N, DTYPE_TIMESTAMP_LTZ, kS, DTYPE_NVARCHAR, "N:2024-03-05 10:20:30.123456"},
    {M, DTYPE_TIMESTAMP_LTZ, kS, DTYPE_RAW, "2024-03-05 10:20:30.123456"},
    // TIMESTAMP_TZ: its own wall clock, shifted only toward the session's zone
    {N, DTYPE_TIMESTAMP_TZ, "2024-03-05 10:00:00.5 480", DTYPE_TIMESTAMP_LTZ, "2024-03-05 03:00:00.500000"},
    {N, DTYPE_TIMESTAMP_TZ, "2024-03-05 01:00:00 -300", DTYPE_TIMESTAMP_LTZ, "2024-03-05 07:00:00.000000"},
    {N, DTYPE_TIMESTAMP_TZ, "2024-03-05 10:00:00.5 480", DTYPE_DATE, "2024-03-05 10:00:00.000000"},
    {N, DTYPE_TIMESTAMP_TZ, "2024-03-05 10:00:00.5 480", DTYPE_SHORTTIME, "10:00:00.500000"},
    {N, DTYPE_TIMESTAMP_TZ, "2024-03-05 10:00:00.5 480", DTYPE_TIMESTAMP, "2024-03-05 10:00:00.500000"},
    {M, DTYPE_TIMESTAMP_TZ, "2024-03-05 10:00:00.5 480", DTYPE_TIMESTAMP_TZ, "2024-03-05 10:00:00.500000 480"},
    {N, DTYPE_TIMESTAMP_TZ, "2024-03-05 10:00:00.5 480", DTYPE_VARCHAR, "2024-03-05 10:00:00.500000 +08:00"},
    {N, DTYPE_TIMESTAMP_TZ, "2024-03-05 10:00:00.5 -90", DTYPE_CHAR, "2024-03-05 10:00:00.500000 -01:30"},
    {N, DTYPE_TIMESTAMP_TZ, "2024-03-05 10:00:00.5 480", DTYPE_NCHAR, "N:2024-03-05 10:00:00.500000 +08:00"},
    {N, DTYPE_TIMESTAMP_TZ, "2024-03-05 10:00:00.5 480", DTYPE_VARCHAR, "2024-03-05 10:00:00.500000 +08:00",
     "E215-", 30},

    // intervals
    {N, DTYPE_YM_INTERVAL, "14", DTYPE_YM_INTERVAL, "14"},
    {N, DTYPE_YM_INTERVAL, "14", DTYPE_VARCHAR, "+01-02"},
    {M, DTYPE_YM_INTERVAL, "-14", DTYPE_CHAR, "-01-02"},
    {N, DTYPE_YM_INTERVAL, "14", DTYPE_NVARCHAR, "N:+01-02"},
    {N, DTYPE_YM_INTERVAL, "14", DTYPE_CHAR, "+01-02", "E215-", 3},
    {N, DTYPE_DS_INTERVAL, "-93600000000", DTYPE_SHORTTIME, "02:00:00.000000",
     "E8 type convert error : incorrect time value"},
    {N, DTYPE_DS_INTERVAL, "3600000000", DTYPE_SHORTTIME, "01:00:00.000000"},
    {M, DTYPE_DS_INTERVAL, "86400000000", DTYPE_SHORTTIME, "00:00:00.000000",
     "E8 type convert error : incorrect time value"},
    {N, DTYPE_DS_INTERVAL, "-5", DTYPE_DS_INTERVAL, "-5"},
    {N, DTYPE_DS_INTERVAL, "93600000000", DTYPE_VARCHAR, "+01 02:00:00.000000"},
    {N, DTYPE_DS_INTERVAL, "93600000000", DTYPE_NCHAR, "N:+01 02:00:00.000000"},
    {N, DTYPE_DS_INTERVAL, "93600000000", DTYPE_VARCHAR, "+01 02:00:00.000000", "E215-", 10},
};

// Holds one host per dialect, so a test can run the same source through both without rebuilding
// anything. The hosts have separate environments, which is why a session setting has to be made on
// each of them.
class ConvDatetimeTest : public CleanErrorTest {
protected:
    vartest::VarTestHost native{65536, COMPAT_MODE_ZORVEL};
    vartest::VarTestHost my{65536, COMPAT_MODE_MYSQL};

    void SetUp() override
    {
        // The bias is in minutes, so 60 is +01:00. The expected texts depend on it: a target with
        // a zone prints 60, and a source with its own zone is moved to this one on its way to
        // DTYPE_TIMESTAMP_LTZ.
        native.env()->sessionTzBias = 60;
        my.env()->sessionTzBias = 60;
    }

    // The same mode number also indexes gTypeConvs, so the environment and the table cell stay in
    // step. A mode other than M gets the native environment.
    VariantEnv* env(int mode) { return mode == M ? my.env() : native.env(); }
};

// "E215-" stands for any error of the text writer (its own code and message).
bool matches(const std::string& got, const char* want)
{
    // The trailing dash acts as a wildcard: a wanted text such as "E215-" accepts any result that
    // starts with E and has more than one character, whatever its code. An expected text that
    // really ended in a dash would lose its exact check, so such a row can't be added as it
    // stands.
    std::string w(want);
    if (w.size() > 1 && w.back() == '-') {
        return got.size() > 1 && got[0] == 'E';
    }
    // Without the dash the whole text counts, so rows that spell out an error pin its code and its
    // message, for example "E8 type convert error : incorrect time value".
    return got == w;
}

// Runs each row twice from one source value, first through the value form and then through the
// stored form, and compares each result with its own expectation. A row that is added to the table
// needs no further code here.
TEST_F(ConvDatetimeTest, EveryCell)
{
    for (const Case& c : kCases) {
        // The rows share the checks below, so the trace is what tells which dialect, literal and
        // pair of types a failure belongs to.
        SCOPED_TRACE(::testing::Message() << "mode " << c.mode << " " << c.src << " \"" << c.literal << "\" -> "
                                          << c.dst);
        // A missing cell ends the test at once, because both calls below depend on this conversion
        // being in the table.
        ASSERT_NE(gTypeConvs[c.mode][c.src][c.dst], nullptr);
        convcells::Source s = make(c.src, c.literal);
        // The row's buffer size is not passed here. That is why a row with a size of 10 can expect
        // the full text from the value form and an error from the stored form.
        std::string value = convcells::viaValue(env(c.mode), s.v, c.dst);
        EXPECT_TRUE(matches(value, c.value)) << value;
        // A size of 0 is what a row gets when it leaves the field out, and it means 256 bytes,
        // enough for the texts in the table. Rows that test a buffer that is too small give their
        // own size.
        std::string stored = convcells::viaStored(env(c.mode), s.v, c.dst, c.bufSize != 0 ? c.bufSize : 256);
        EXPECT_TRUE(matches(stored, c.stored != nullptr ? c.stored : c.value)) << stored;
    }
}

// Today's local midnight, as the clock service reads it.
CodInt64 todayMidnight()
{
    // The day comes from the process's local time zone and not from the session's bias, so the two
    // can differ without changing the expected date.
    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // The tm fields count years from 1900 and months from 0, so March 2024 arrives as 124 and 2
    // and has to become 2024 and 3. With no time given, the stamp is the start of that day.
    return civil::stamp(local.tm_year + 1900, static_cast<unsigned>(local.tm_mon + 1),
                        static_cast<unsigned>(local.tm_mday));
}

// A SHORTTIME has no date of its own, so the expected results are built as today's midnight plus
// the time. Both dialects and both forms must agree with that sum, except for the DATE target,
// where the dialects differ.
TEST_F(ConvDatetimeTest, TimesTakeTodaysDate)
{
    // In microseconds this is 37230 seconds and a half, 37230500000. The half second is there so
    // that a target that drops the fraction can be told from one that keeps it.
    const CodInt64 t = (10 * 3600 + 20 * 60 + 30) * civil::kUsPerSec + 500000;  // 10:20:30.5
    convcells::Source s = make(DTYPE_SHORTTIME, "10:20:30.5");
    CodInt64 midnight = todayMidnight();
    std::string day = convcells::civilText(midnight);
    for (int mode : {N, M}) {
        for (bool stored : {false, true}) {
            // Choosing the form in one place keeps the four target checks the same for the value
            // and the stored runs.
            auto run = [&](int dst) {
                return stored ? convcells::viaStored(env(mode), s.v, dst) : convcells::viaValue(env(mode), s.v, dst);
            };
            SCOPED_TRACE(::testing::Message() << "mode " << mode << (stored ? " stored" : " value"));
            // Native: today at the time, whole seconds for DATE; MySQL DATE: today at midnight.
            EXPECT_EQ(run(DTYPE_DATE), mode == N ? convcells::civilText(midnight + t - 500000) : day);
            // Time stamps keep the half second and the time of day in both dialects, even where
            // the MySQL DATE above falls back to midnight.
            EXPECT_EQ(run(DTYPE_TIMESTAMP), convcells::civilText(midnight + t));
            EXPECT_EQ(run(DTYPE_TIMESTAMP_LTZ), convcells::civilText(midnight + t));
            // The session's zone is attached to the wall clock and does not move it: the time
            // stays 10:20:30.5 and only the bias of 60 is added.
            EXPECT_EQ(run(DTYPE_TIMESTAMP_TZ), convcells::civilText(midnight + t) + " 60");
        }
    }
}

// A DATE made a time stamp in value form gets a precision of its own, whatever the destination
// held before: none for whole seconds, six digits for a fraction; the second dialect always six.
TEST_F(ConvDatetimeTest, DateToTimestampSetsThePrecision)
{
    // This local type hides the table's Case inside the test. The rows pair whole seconds with
    // fractions: one microsecond before 1969-12-31 is 23:59:59.999999 of the day before and needs
    // six digits. In the MySQL rows a midnight DATE gives 6 for DTYPE_TIMESTAMP and 0 for
    // DTYPE_TIMESTAMP_LTZ.
    struct Case {
        int mode;
        int dst;
        CodInt64 date;
        int precision;
    } cases[] = {
        {N, DTYPE_TIMESTAMP, civil::stamp(2024, 3, 5) + 37230 * civil::kUsPerSec, 0},
        {N, DTYPE_TIMESTAMP_LTZ, civil::stamp(2024, 3, 5), 0},
        {N, DTYPE_TIMESTAMP, civil::stamp(1969, 12, 31) - 1, 6},
        {N, DTYPE_TIMESTAMP_LTZ, civil::stamp(2024, 3, 5) + 500000, 6},
        {M, DTYPE_TIMESTAMP, civil::stamp(2024, 3, 5), 6},
        {M, DTYPE_TIMESTAMP_LTZ, civil::stamp(2024, 3, 5), 0},
    };
    for (const Case& c : cases) {
        // The old precision must not show through. Starting from 0 alone would not prove it, since
        // a converter that never wrote the field would pass the rows that expect 0; 3 looks like a
        // real precision, and 0xAB is 171, far more digits than microseconds have.
        for (CodUint8 before : {CodUint8{0}, CodUint8{3}, CodUint8{0xAB}}) {
            Variant src{};
            src.type = DTYPE_DATE;
            src.vDate = c.date;
            Variant dst{};
            // Only the precision is preset. The destination's type stays zero, as the target is
            // given to varConvert as an argument.
            dst.vTimestamp.precision = before;
            ASSERT_EQ(varConvert(env(c.mode), &src, &dst, static_cast<DataType>(c.dst)), 0) << codGetLastErrorMsg();
            // The stamp must come through unchanged to the microsecond; the precision says how
            // many digits to show and does not cut the value.
            EXPECT_EQ(dst.vTimestamp.stamp, c.date);
            EXPECT_EQ(dst.vTimestamp.precision, c.precision)
                << "mode " << c.mode << " to " << c.dst << " at " << c.date << ", before " << int(before);
        }
    }
}

// Sends the extremes through each filled cell of both dialects for the listed sources. Success and
// failure are both accepted; what counts is that the calls return and that the stored form does
// not report an overrun.
TEST_F(ConvDatetimeTest, StampsFromOutsideTheRangeAreSafe)
{
    // Stored values come from outside: the 64-bit extremes convert or fail, and nothing overflows.
    const CodInt64 kExtremes[] = {INT64_MIN, INT64_MIN + 1, -1, INT64_MAX};
    // These are the sources whose value is read as one 64-bit count, so a single assignment to
    // vInt64 can set any of them. INT64_MIN matters because it can't be negated in 64 bits,
    // INT64_MIN + 1 is the lowest value that can, and -1 tells rounding toward zero from rounding
    // down.
    const int kSources[] = {DTYPE_DATE,         DTYPE_SHORTTIME,   DTYPE_TIMESTAMP,
                            DTYPE_TIMESTAMP_LTZ, DTYPE_TIMESTAMP_TZ, DTYPE_DS_INTERVAL};
    for (int mode : {N, M}) {
        for (int s : kSources) {
            for (CodInt64 x : kExtremes) {
                Variant v{};
                v.type = static_cast<CodUint8>(s);
                v.vInt64 = x;
                // The loop goes over the type numbers and not over a list of targets, so a cell
                // that is filled later is tested without a change here. Empty cells are skipped,
                // because there is nothing to call.
                for (int d = 1; d < __DTYPE_COUNT__; d++) {
                    if (gTypeConvs[mode][s][d] != nullptr) {
                        (void)convcells::viaValue(env(mode), v, d);
                        // Any text but "overrun" passes, an error text included, since most
                        // targets can't hold such values.
                        EXPECT_NE(convcells::viaStored(env(mode), v, d), "overrun");
                    }
                }
            }
        }
    }
}

// Calls the number writers directly, without the table, so the digits can be checked apart from
// the range checks and the wrapping to one day that the table's cells apply.
TEST_F(ConvDatetimeTest, NumericFormsOfTheSecondDialect)
{
    CodInt64 stamp = civil::stamp(2024, 3, 5, 10, 20, 30, 123456);
    // The digits are year * 10000 + month * 100 + day, and the time of day must not count:
    // 23:59:59 still gives 20240305.
    EXPECT_EQ(convMyDateToInt(civil::stamp(2024, 3, 5, 23, 59, 59)), 20240305);
    // This is the last microsecond of the day. A day count that was rounded up would give
    // 19700101.
    EXPECT_EQ(convMyDateToInt(civil::stamp(1969, 12, 31, 23, 59, 59, 999999)), 19691231);
    // The time follows the date as six more digits: 20240305 * 1000000 + 102030.
    EXPECT_EQ(convMyTimestampToInt64(stamp), 20240305102030LL);
    // Year 1 has no leading zeros, so the number has 11 digits, and even this smallest year is too
    // large for 32 bits.
    EXPECT_EQ(convMyTimestampToUint64(civil::stamp(1, 1, 1)), 10101000000ULL);
    // The comparison allows a few units in the last place, and the literal is itself rounded to
    // the nearest double. The exact fraction is checked through the NUMBER below.
    EXPECT_DOUBLE_EQ(convMyTimestampToDouble(stamp), 20240305102030.123456);
    CodNumber n;
    ASSERT_EQ(convMyTimestampToNumber(stamp, &n), 0);
    EXPECT_EQ(convcells::render(DTYPE_NUMBER, [&] {
                  Variant v{};
                  v.vNumber = n;
                  return v;
              }()),
              "20240305102030.123456");
    // Hours are not cut to the day; the sign goes to every part.
    const CodInt64 h = 3600 * civil::kUsPerSec;
    // 838 * 10000 + 59 * 100 + 59 is 8385959. The table's BIGINT cell gives 225959 for the same
    // time, because it first takes the hours within the day.
    EXPECT_EQ(convShortTimeInt32(838 * h + 59 * 60 * civil::kUsPerSec + 59 * civil::kUsPerSec), 8385959);
    // The digits come from the absolute time, 1:02:03, and are then negated. Splitting the
    // negative count by rounding down would give other hours and minutes.
    EXPECT_EQ(convShortTimeInt32(-(h + 2 * 60 * civil::kUsPerSec + 3 * civil::kUsPerSec)), -10203);
    CodDouble d;
    // Half a second is added to the digits as .5 before the sign is applied, so the result is
    // -10203.5 and not -10202.5.
    ASSERT_EQ(convShortTimeDouble(-(h + 2 * 60 * civil::kUsPerSec + 3 * civil::kUsPerSec + 500000), &d), 0);
    EXPECT_DOUBLE_EQ(d, -10203.5);
    // 25 hours stay 250000 and do not wrap to 10000, as they do in the table's INTEGER cell.
    ASSERT_EQ(convShortTimeDouble(25 * h, &d), 0);
    EXPECT_DOUBLE_EQ(d, 250000.0);
    ASSERT_EQ(convShortTimeNumber(h + 250000, &n), 0);
    Variant v{};
    v.vNumber = n;
    EXPECT_EQ(convcells::render(DTYPE_NUMBER, v), "10000.25");

    // The time text: two-digit hours up to 99, three from 100, fraction by the precision.
    struct {
        CodInt64 us;
        CodUint8 precision;
        const char* text;
    } const kTexts[] = {
        {-(h + 2 * 60 * civil::kUsPerSec + 3 * civil::kUsPerSec + 500000), 1, "-01:02:03.5"},
        {100 * h, 0, "100:00:00"},
        {99 * h + 123456, 6, "99:00:00.123456"},
        {838 * h + 123456, 3, "838:00:00.123"},
        {0, 2, "00:00:00.00"},
    };
    // The precision cuts the fraction and also fills it: 123456 at precision 3 prints .123, zero
    // at precision 2 prints .00, and precision 0 leaves out the point as well.
    for (const auto& c : kTexts) {
        VarShortTime t{c.us, c.precision};
        CodChar buf[72];
        CodText text = {buf, 0, 0};
        ASSERT_EQ(convMyShortTimeToString(&t, &text), 0);
        // The text is built from the pointer and the length that the writer set, so the check does
        // not depend on a terminator.
        EXPECT_EQ(std::string(text.str, text.len), c.text);
    }
}

}  // namespace

// Changes the session's time stamp model step by step and converts the same value each time,
// through both forms. The order of the steps is part of the test, since each one checks what the
// step before left in the environment.
TEST_F(ConvDatetimeTest, TimestampTextFollowsTheSessionModel)
{
    // The model is kept pre-parsed in the env: a changed text, even in place at the same length,
    // must give the new model's text; models the rows cannot hold and bad models still behave.
    Variant v{};
    v.type = DTYPE_TIMESTAMP;
    // 13:04:05 on 5 March keeps the parts apart: an hour above 12 shows the 24-hour form, and day
    // and month differ, so swapping them is visible.
    v.vTimestamp.stamp = civil::stamp(2024, 3, 5) + (13 * 3600 + 4 * 60 + 5) * civil::kUsPerSec;
    v.vTimestamp.precision = 6;
    VariantEnv* e = env(N);
    // The loop points the environment at a local buffer, so the old text has to be put back before
    // that buffer goes out of scope.
    CodText saved = e->timestampFormat;
    char model[65];
    struct Step {
        const char* model;
        const char* want;  // nullptr: an error, the same as the stored-bytes form's
    };
    // The second model has the same 21 characters' length and lies in the same buffer as the
    // first, so comparing only pointer and length would keep the old parse. The third repeats it
    // unchanged. The model after the bad one shows that a failed parse does not stay behind.
    const Step kSteps[] = {
        {"YYYY-MM-DD HH24:MI:SS", "2024-03-05 13:04:05"},
        {"DD-MM-YYYY HH24:MI:SS", "05-03-2024 13:04:05"},  // same length, same buffer
        {"DD-MM-YYYY HH24:MI:SS", "05-03-2024 13:04:05"},
        {"YYYY\"y\"MM", "2024y03"},
        {"YYYY-MM-DD HH24:MI:SS", "2024-03-05 13:04:05"},
        {"YYYY-MM-DD HH24:MI:SS.FF3", "2024-03-05 13:04:05.000"},
        {"YYYY-XX", nullptr},
        {"HH24:MI", "13:04"},
        {"", "2024-03-05 13:04:05.000000"},  // an empty model: the writer's own default
    };
    for (const Step& s : kSteps) {
        SCOPED_TRACE(s.model);
        // The text is copied into the one buffer on purpose: pointing at each literal would change
        // the address and hide a stale parse.
        snprintf(model, sizeof(model), "%s", s.model);
        e->timestampFormat = {model, static_cast<CodUint32>(strlen(model)), 0};
        std::string value = convcells::viaValue(e, v, DTYPE_VARCHAR);
        std::string stored = convcells::viaStored(e, v, DTYPE_VARCHAR);
        if (s.want != nullptr) {
            EXPECT_EQ(value, s.want);
        } else {
            // Only the leading E is checked, so the test does not fix the message for a bad model.
            EXPECT_EQ(value.substr(0, 1), "E") << value;
        }
        // For the bad model this compares the error texts, so both forms must fail in the same
        // way.
        EXPECT_EQ(value, stored);
    }
    // The loop has only EXPECT checks, which do not leave the test, so this line is reached after
    // a failed step too.
    e->timestampFormat = saved;
}
