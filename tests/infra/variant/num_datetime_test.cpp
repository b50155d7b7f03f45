// Numbers read as DATE, TIME and TIMESTAMP in the MySQL dialect: the integer, fraction and
// two-digit-year rules, their errors, and the value and stored-bytes forms agreeing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "infra/error_fixture.h"
#include "infra/variant/civil_time.h"
#include "support/var_test_host.h"
#include "variant/var_convert.h"
#include "variant/var_num_datetime.h"

namespace {

using civil::kUsPerDay;
using civil::kUsPerSec;
using civil::stamp;

CodInt64 hms(CodInt64 h, CodInt64 m, CodInt64 s, CodInt64 us = 0)
{
    return ((h * 60 + m) * 60 + s) * kUsPerSec + us;
}

CodNumber number(unsigned __int128 coefficient, int exp, bool negative = false)
{
    CodNumber n{};
    n.value.item64[0] = static_cast<CodUint64>(coefficient);
    n.value.item64[1] = static_cast<CodUint64>(coefficient >> 64);
    n.exp = static_cast<CodInt16>(exp);
    n.sign = negative ? 1 : 0;
    return n;
}

const char* const kDatetime = "type convert error : incorrect datetime value";
const char* const kDate = "type convert error : incorrect date value";
const char* const kTime = "type convert error : incorrect time value";

class NumDatetimeTest : public CleanErrorTest {
protected:
    vartest::VarTestHost host{65536, COMPAT_MODE_MYSQL};

    // Converts through both forms; both must agree on success or on the error message, unless the
    // stored form has an error of its own (storedError), which it gives even where the value form
    // succeeds.
    void expect(const Variant& src, DataType dst, CodInt64 want, const char* error = nullptr,
                const char* storedError = nullptr)
    {
        SCOPED_TRACE(::testing::Message() << "source type " << int(src.type) << " to " << int(dst));
        Variant out{};
        CodResult rc = varConvert(host.env(), &src, &out, dst);
        if (error != nullptr) {
            ASSERT_EQ(rc, -1);
            EXPECT_STREQ(codGetLastErrorMsg(), error);
            codCleanError();
        } else {
            ASSERT_EQ(rc, 0) << codGetLastErrorMsg();
            EXPECT_EQ(dst == DTYPE_TIMESTAMP ? out.vTimestamp.stamp : out.vInt64, want);
            if (dst == DTYPE_TIMESTAMP) {
                EXPECT_EQ(out.vTimestamp.precision, 6);
            }
        }
        // The stored form of the same value.
        Variant copy = src;
        CodBytes stored{};
        varDetach(&copy, &stored);
        CodUint8 buf[8];
        CodBytes res{buf, 0, 0};
        rc = varConvertBytes(host.env(), &stored, static_cast<DataType>(src.type), &res, dst, sizeof(buf));
        if (error != nullptr || storedError != nullptr) {
            ASSERT_EQ(rc, -1);
            EXPECT_STREQ(codGetLastErrorMsg(), storedError != nullptr ? storedError : error);
            codCleanError();
        } else {
            ASSERT_EQ(rc, 0) << codGetLastErrorMsg();
            CodInt64 got;
            memcpy(&got, buf, sizeof(got));
            EXPECT_EQ(res.size, 8u);
            EXPECT_EQ(got, want);
        }
    }

    static Variant i64(CodInt64 v, int type = DTYPE_BIGINT)
    {
        Variant s{};
        s.type = static_cast<CodUint8>(type);
        s.vInt64 = v;
        return s;
    }
    static Variant dbl(double v)
    {
        Variant s{};
        s.type = DTYPE_DOUBLE;
        s.vDouble = v;
        return s;
    }
    static Variant num(const CodNumber& n)
    {
        Variant s{};
        s.type = DTYPE_NUMBER;
        s.vNumber = n;
        return s;
    }
};

TEST_F(NumDatetimeTest, IntegersToTimestamp)
{
    struct Case {
        CodInt64 v;
        CodInt64 want;
        const char* error;
    } cases[] = {
        {20231231, stamp(2023, 12, 31), nullptr},
        {20231231235959, stamp(2023, 12, 31, 23, 59, 59), nullptr},
        {991231, stamp(1999, 12, 31), nullptr},
        {691231, stamp(2069, 12, 31), nullptr},
        {1231, stamp(2000, 12, 31), nullptr},
        {101, stamp(2000, 1, 1), nullptr},
        {991231235959, stamp(1999, 12, 31, 23, 59, 59), nullptr},
        {100, 0, kDatetime},
        {20230230, 0, kDatetime},
        {20240229, stamp(2024, 2, 29), nullptr},
        {20230229, 0, kDatetime},
        {20231231245959, 0, kDatetime},
        {99991231235960, 0, kDatetime},
        {-20231231, 0, kDatetime},
    };
    for (const Case& c : cases) {
        expect(i64(c.v), DTYPE_TIMESTAMP, c.want, c.error);
    }
    // Unsigned sources convert in the native dialect as well; the largest is refused up front.
    expect(i64(20231231, DTYPE_UINTEGER), DTYPE_TIMESTAMP, stamp(2023, 12, 31));
    expect(i64(-1, DTYPE_UBIGINT), DTYPE_TIMESTAMP, 0, kDatetime);
    host.env()->compatMode = COMPAT_MODE_ZORVEL;
    expect(i64(20231231235959, DTYPE_UBIGINT), DTYPE_TIMESTAMP, stamp(2023, 12, 31, 23, 59, 59));
}

TEST_F(NumDatetimeTest, IntegersToDate)
{
    expect(i64(20231231235959), DTYPE_DATE, stamp(2023, 12, 31));
    expect(i64(20231231, DTYPE_INTEGER), DTYPE_DATE, stamp(2023, 12, 31));
    expect(i64(50), DTYPE_DATE, 0, kDate);
    expect(i64(-5), DTYPE_DATE, 0, kDate);
    expect(i64(-1, DTYPE_UBIGINT), DTYPE_DATE, 0, kDatetime);
    // The second reading: a date the first one refuses, its year read with 2000 added.
    expect(i64(700101), DTYPE_DATE, stamp(1970, 1, 1));
    // The month is (v / 100) mod 100 and the year keeps the low 16 bits of v / 10000.
    expect(i64(20230230), DTYPE_DATE, 0, "type convert error : not a valid day");
    expect(i64(20230001), DTYPE_DATE, 0, "date/timestamp value overflow");  // zero day, no zero in dates
    expect(i64(655380230101), DTYPE_DATE, stamp(2023, 1, 1));                // 65538023 keeps 2023
    expect(i64(1000230), DTYPE_DATE, 0, "type convert error : not a valid day");  // 0100-02-30
    // The zero date only under its flag.
    expect(i64(0), DTYPE_DATE, 0, "date/timestamp value overflow");
    host.env()->enableZeroDate = COD_TRUE;
    expect(i64(0), DTYPE_DATE, COD_DATE_ZERO_VALUE);
    // BIT: its bytes, least significant first, as an integer.
    CodUint8 bits[4] = {0x3F, 0xB4, 0x34, 0x01};  // 0x0134B43F = 20231231
    Variant b{};
    b.type = DTYPE_BIT;
    b.vBits.data = bits;
    b.vBits.size = 4;
    expect(b, DTYPE_DATE, stamp(2023, 12, 31));
}

TEST_F(NumDatetimeTest, IntegersToTime)
{
    struct Case {
        CodInt64 v;
        CodInt64 want;
        const char* error;
    } cases[] = {
        {123456, hms(12, 34, 56), nullptr},
        {-123456, -hms(12, 34, 56), nullptr},
        {-10101, -hms(1, 1, 1), nullptr},
        {8385959, hms(838, 59, 59), nullptr},
        {8385960, 0, kTime},
        {7000, 0, kTime},
        {20231231123456, hms(12, 34, 56), nullptr},
        {-20231231123456, hms(12, 34, 56), nullptr},
        {20231331123456, 0, kTime},
        {std::numeric_limits<CodInt64>::min(), 0, kTime},
    };
    for (const Case& c : cases) {
        expect(i64(c.v), DTYPE_SHORTTIME, c.want, c.error);
    }
    // A stored UBIGINT is read as hhmmss only; the value form reads the date and time too.
    expect(i64(20231231123456, DTYPE_UBIGINT), DTYPE_SHORTTIME, hms(12, 34, 56), nullptr, kTime);
    expect(i64(8385959, DTYPE_UBIGINT), DTYPE_SHORTTIME, hms(838, 59, 59));
    expect(i64(-1, DTYPE_UBIGINT), DTYPE_SHORTTIME, -hms(0, 0, 1), nullptr, kTime);
    Variant t{};
    t.type = DTYPE_BOOL;
    t.vBool = COD_TRUE;
    expect(t, DTYPE_SHORTTIME, hms(0, 0, 1));
}

TEST_F(NumDatetimeTest, FractionsAndDoubles)
{
    expect(dbl(123456.5), DTYPE_SHORTTIME, hms(12, 34, 56, 500000));
    expect(dbl(123456.0000005), DTYPE_SHORTTIME, hms(12, 34, 56, 1));
    expect(dbl(-1.5), DTYPE_SHORTTIME, -hms(0, 0, 1, 500000));
    expect(num(number(1234565, -1)), DTYPE_SHORTTIME, hms(12, 34, 56, 500000));
    expect(num(number(15, -1, true)), DTYPE_SHORTTIME, -hms(0, 0, 1, 500000));
    expect(num(number(8385959, 0)), DTYPE_SHORTTIME, hms(838, 59, 59));

    const unsigned __int128 big = static_cast<unsigned __int128>(20231231235959ULL) * 10000000ULL + 9999995ULL;
    expect(num(number(big, -7)), DTYPE_TIMESTAMP, stamp(2024, 1, 1));
    expect(num(number(202312315, -1)), DTYPE_TIMESTAMP, stamp(2023, 12, 31));
    expect(dbl(20231231235959.5), DTYPE_TIMESTAMP, stamp(2023, 12, 31, 23, 59, 59, 500000));
    expect(dbl(991231.0), DTYPE_TIMESTAMP, stamp(1999, 12, 31));

    expect(dbl(20231231.5), DTYPE_DATE, 0, kDate);
    expect(dbl(20231231.0), DTYPE_DATE, stamp(2023, 12, 31));
    // A stored number is a date only below 99991231; the value form takes that day and longer numbers.
    expect(num(number(99991231, 0)), DTYPE_DATE, stamp(9999, 12, 31), nullptr, kDate);
    expect(num(number(20231231235959, 0)), DTYPE_DATE, stamp(2023, 12, 31), nullptr, kDate);
    expect(num(number(99991230, 0)), DTYPE_DATE, stamp(9999, 12, 30));

    // Nines past the double's precision make a fraction of 1.0: the next whole second.
    const unsigned __int128 e18 = 1000000000000000000ULL;
    expect(num(number(123456 * e18 + (e18 - 1), -18)), DTYPE_SHORTTIME, hms(12, 34, 57));
    expect(num(number(123456 * e18 + (e18 - 1), -18, true)), DTYPE_SHORTTIME, -hms(12, 34, 57));
    expect(num(number(20231231235959ULL * e18 + (e18 - 1), -18)), DTYPE_TIMESTAMP, stamp(2024, 1, 1));

    // A coefficient beyond 38 digits has no sound fraction: refused, not read as garbage. Its
    // stored bytes are no number at all and are refused as they are decoded.
    const unsigned __int128 wide = (static_cast<unsigned __int128>(0xf904b1000000351bULL) << 64) | 0x7e020bb1048981f6ULL;
    const char* const kNotANumber = "type convert error : not a valid number";
    expect(num(number(wide, -27)), DTYPE_TIMESTAMP, 0, kDatetime, kNotANumber);
    expect(num(number(wide, -27)), DTYPE_SHORTTIME, 0, kTime, kNotANumber);

    // A FLOAT is read from its four stored bytes.
    Variant f{};
    f.type = DTYPE_FLOAT;
    f.vFloat = 990101.0f;
    expect(f, DTYPE_TIMESTAMP, stamp(1999, 1, 1));
}

// A fraction that rounds up to a whole second carries into the next one, but never past the last
// microsecond of 9999: that is no date-time value at all.
TEST_F(NumDatetimeTest, FractionCarryStopsAtTheLastSecond)
{
    struct Case {
        unsigned __int128 coefficient;
        int exp;
        CodInt64 want;
        const char* error;
    } cases[] = {
        {static_cast<unsigned __int128>(99991231235959ULL) * 10000000ULL + 9999995ULL, -7, 0, kDatetime},
        {static_cast<unsigned __int128>(99991231235959ULL) * 10000000ULL + 9999999ULL, -7, 0, kDatetime},
        {static_cast<unsigned __int128>(99991231235959ULL) * 10000000ULL + 9999994ULL, -7,
         stamp(9999, 12, 31, 23, 59, 59, 999999), nullptr},
        {static_cast<unsigned __int128>(99991231235958ULL) * 10000000ULL + 9999995ULL, -7,
         stamp(9999, 12, 31, 23, 59, 59), nullptr},
        {static_cast<unsigned __int128>(99991231235959ULL) * 10 + 5, -1, stamp(9999, 12, 31, 23, 59, 59, 500000),
         nullptr},
    };
    for (const Case& c : cases) {
        expect(num(number(c.coefficient, c.exp)), DTYPE_TIMESTAMP, c.want, c.error);
    }
}

TEST_F(NumDatetimeTest, NonFiniteAndHugeDoublesRefused)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    for (double v : {nan, inf, -inf, 1e300, -1e300, 9223372036854775808.0}) {
        SCOPED_TRACE(v);
        expect(dbl(v), DTYPE_TIMESTAMP, 0, kDatetime);
        expect(dbl(v), DTYPE_DATE, 0, kDate);
        Variant out{};
        host.env()->compatMode = COMPAT_MODE_ZORVEL;
        Variant d = dbl(v);
        EXPECT_EQ(varConvert(host.env(), &d, &out, DTYPE_SHORTTIME), -1);
        EXPECT_NE(codGetErrorCode(), 0);
        codCleanError();
        host.env()->compatMode = COMPAT_MODE_MYSQL;
    }
}

TEST_F(NumDatetimeTest, YearRuleAndDateCheck)
{
    struct Case {
        CodInt64 year;
        CodInt64 want;
    } cases[] = {{69, 2069}, {70, 1970}, {99, 1999}, {0, 2000}, {100, 100}, {2024, 2024}};
    for (const Case& c : cases) {
        CodDate d = stamp(c.year, 3, 4, 5, 6, 7);
        adjustMyTimestampYear(&d);
        EXPECT_EQ(d, stamp(c.want, 3, 4, 5, 6, 7)) << c.year;
    }
    CodDateStruct ds{};
    ds.year = 2024;
    ds.month = 13;
    ds.day = 1;
    CodDate out;
    EXPECT_EQ(checkMydateValid(COD_TRUE, COD_TRUE, &out, &ds), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, kDate);
    // A day past the month's end is refused and leaves the output alone.
    CodDateStruct feb30{};
    feb30.year = 2023;
    feb30.month = 2;
    feb30.day = 30;
    out = 12345;
    EXPECT_EQ(checkMydateValid(COD_TRUE, COD_TRUE, &out, &feb30), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid day");
    EXPECT_EQ(out, 12345);
    CodDateStruct zero{};
    EXPECT_EQ(checkMydateValid(COD_FALSE, COD_TRUE, &out, &zero), -1);
    codCleanError();
    EXPECT_EQ(checkMydateValid(COD_TRUE, COD_FALSE, &out, &zero), 0);
    EXPECT_EQ(out, COD_DATE_ZERO_VALUE);
    CodUint16 q;
    ASSERT_EQ(myCalcDateTruncate(-12345, 100, &q), 0);
    EXPECT_EQ(q, static_cast<CodUint16>(-123));
}

}  // namespace
