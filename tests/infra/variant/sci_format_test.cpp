// Scientific text of FLOAT and DOUBLE values: exact texts for every width rule, the special
// values, UTF-16 output, and a read-back of random values at full width.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "string/oxi_charset.h"
#include "variant/var_sci_format.h"

namespace {

std::string sciDouble(double v, CodUint32 bufSize, CodUint16 charset = ASCII)
{
    std::string buf(bufSize + 32, '\x7F');
    CodUint32 n = varConvSciFormatDouble(buf.data(), bufSize, v, charset);
    if (n == VAR_SCI_FORMAT_FAILED) {
        return "FAILED";
    }
    EXPECT_EQ(buf[n], '\x7F') << "wrote past its count";
    return buf.substr(0, n);
}

std::string sciFloat(float v, CodUint32 bufSize)
{
    std::string buf(bufSize + 32, '\x7F');
    CodUint32 n = varConvSciFormatFloat(buf.data(), bufSize, v, ASCII);
    return n == VAR_SCI_FORMAT_FAILED ? "FAILED" : buf.substr(0, n);
}

TEST(SciFormatTest, DoubleTexts)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double v;
        CodUint32 bufSize;
        std::string text;
    };
    const Case cases[] = {
        {0.1, 32, "1.0000000000000001E-001"},
        {0.1, 12, "1.0E-001"},
        {-2.5, 32, "-2.5E+000"},
        {-2.5, 9, "########"},
        {-2.5, 10, "-2.5E+000"},
        {1e300, 32, "1.0000000000000001E+300"},
        {0.996, 9, "1.0E+000"},
        {123.456, 12, "1.2346E+002"},
        {9.99999, 10, "1.0E+001"},
        {-9.99999, 10, "-1.0E+001"},
        {-0.0996, 10, "-1.0E-001"},
        {1.5, 8, "#######"},
        {1.5, 9, "1.5E+000"},
        {1.0, 24, "1.0E+000"},
        {-1.0 / 3, 25, "-3.3333333333333331E-001"},
        {-1.0 / 3, 40, "-3.3333333333333331E-001"},
        {std::numeric_limits<double>::max(), 40, "1.7976931348623157E+308"},
        {std::numeric_limits<double>::denorm_min(), 40, "4.9406564584124654E-324"},
        {5e-324, 12, "4.9407E-324"},  // 4.9406|5... rounds half up
        {inf, 4, "Inf"},
        {-inf, 4, "###"},
        {-inf, 5, "-Inf"},
        {nan, 4, "Nan"},
        {nan, 3, "##"},
        {1.0, 1, ""},
        {1.0, 2, "#"},
        {1.0, 3, "##"},
        {inf, 3, "##"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sciDouble(c.v, c.bufSize), c.text) << c.v << " in " << c.bufSize;
    }
    for (CodUint32 size = 1; size < 40; size++) {
        EXPECT_EQ(sciDouble(0.0, size), "0");
        EXPECT_EQ(sciDouble(-0.0, size), "0");
    }
    EXPECT_EQ(sciDouble(1.0, 0), "FAILED");
}

TEST(SciFormatTest, FloatTexts)
{
    EXPECT_EQ(sciFloat(0.1f, 24), "1.00000001E-001");
    EXPECT_EQ(sciFloat(0.1f, 12), "1.0E-001");
    EXPECT_EQ(sciFloat(-0.1f, 24), "-1.00000001E-001");
    EXPECT_EQ(sciFloat(16777217.0f, 24), "1.6777216E+007");
    EXPECT_EQ(sciFloat(std::numeric_limits<float>::max(), 24), "3.40282347E+038");
    EXPECT_EQ(sciFloat(-std::numeric_limits<float>::infinity(), 5), "-Inf");
    EXPECT_EQ(sciFloat(0.0f, 1), "0");
    EXPECT_EQ(sciFloat(9.9999999f, 9), "1.0E+001");
}

TEST(SciFormatTest, Utf16)
{
    EXPECT_EQ(sciDouble(std::numeric_limits<double>::infinity(), 16, UTF16), std::string("I\0n\0f\0", 6));
    EXPECT_EQ(sciDouble(-2.5, 32, UTF16), std::string("-\0" "2\0" ".\0" "5\0" "E\0" "+\0" "0\0" "0\0" "0\0", 18));
    // The width is what fits the buffer as units: 24 bytes hold 12 characters.
    std::string narrow = sciDouble(0.1, 24, UTF16);
    EXPECT_EQ(narrow, std::string("1\0.\0" "0\0E\0-\0" "0\0" "0\0" "1\0", 16));
    EXPECT_EQ(sciDouble(0.0, 2, UTF16), std::string("0\0", 2));
    EXPECT_EQ(sciDouble(0.0, 1, UTF16), "FAILED");
    EXPECT_EQ(sciDouble(7.0, 5, UTF16), std::string("#\0#\0", 4));
}

TEST(SciFormatTest, FullWidthReadsBack)
{
    std::mt19937_64 rng(99);
    for (int i = 0; i < 20000; i++) {
        CodUint64 bits = rng();
        double v;
        std::memcpy(&v, &bits, sizeof(v));
        if (!std::isfinite(v)) {
            continue;
        }
        std::string text = sciDouble(v, 40);
        ASSERT_LE(text.size(), 24u);
        if (v != 0) {
            ASSERT_EQ(text[text.size() - 5], 'E') << text;
        }
        ASSERT_EQ(std::strtod(text.c_str(), nullptr), v) << text;

        float f;
        CodUint32 fbits = static_cast<CodUint32>(rng());
        std::memcpy(&f, &fbits, sizeof(f));
        if (!std::isfinite(f)) {
            continue;
        }
        std::string ftext = sciFloat(f, 24);
        ASSERT_LE(ftext.size(), 16u);
        ASSERT_EQ(std::strtof(ftext.c_str(), nullptr), f) << ftext;
    }
}

// The C library's text of v with "digits" decimals, its zeros after the last digit stripped (one
// kept after the point) and its exponent widened to three digits: the full-width text, which needs
// no rounding of the printed digits.
std::string printedFullWidth(double v, int digits)
{
    char printed[64];
    snprintf(printed, sizeof printed, "%.*E", digits, v);
    std::string s(printed);
    size_t e = s.find('E');
    std::string mantissa = s.substr(0, e);
    while (mantissa.back() == '0' && mantissa[mantissa.size() - 2] != '.') {
        mantissa.pop_back();
    }
    std::string exponent = s.substr(e + 2);
    while (exponent.size() < 3) {
        exponent.insert(0, "0");
    }
    return mantissa + "E" + s[e + 1] + exponent;
}

// Values whose exact digits fit the printed ones (integers, integers over powers of two) are
// written from those digits; they, their neighbours past 17 digits and the values that need
// rounding all give the C library's digits at full width.
TEST(SciFormatTest, ExactValuesAtFullWidthGiveThePrintedDigits)
{
    const double cases[] = {1.0,   5.0,   0.125, 121.625, 1000.0, 1e16, 1e17, 1e22, 1e23, 123456789012345678.0,
                            12345678901234567.0, 9007199254740993.0, 0.5, 0.75, 3.0 / 1024, 1.0 / (1ULL << 27),
                            1.0 / (1ULL << 28), 0.1, 99999999999999999.0, 1.5e-10, 4503599627370497.5};
    for (double c : cases) {
        for (double v : {c, -c}) {
            EXPECT_EQ(sciDouble(v, 40), printedFullWidth(v, 16)) << v;
            EXPECT_EQ(sciDouble(v, v < 0 ? 25 : 24), printedFullWidth(v, 16)) << v;
        }
    }
    std::mt19937_64 rng(17);
    for (int i = 0; i < 20000; i++) {
        // Integers of up to 60 bits over 2^0 to 2^40, and small ones over any of those.
        CodUint64 bits = rng() >> (4 + rng() % 60);
        int shift = static_cast<int>(rng() % 41);
        double v = std::ldexp(static_cast<double>(bits), -shift);
        if (rng() % 2 == 0) {
            v = -v;
        }
        if (v == 0) {
            continue;
        }
        ASSERT_EQ(sciDouble(v, 40), printedFullWidth(v, 16)) << v;
        float f = static_cast<float>(v);
        if (std::isfinite(f) && f != 0) {
            ASSERT_EQ(sciFloat(f, 24), printedFullWidth(static_cast<double>(f), 8)) << f;
        }
    }
}

TEST(SciFormatTest, NarrowWidthsStayInsideAndRoundHalfUp)
{
    std::mt19937_64 rng(5);
    for (int i = 0; i < 5000; i++) {
        // One draw a statement: the order of two draws in one call's arguments is the compiler's.
        const double mantissa = static_cast<double>(rng() >> 11);
        const int exponent = static_cast<int>(rng() % 200) - 150;
        double v = std::ldexp(mantissa, exponent);
        if (rng() % 2 == 0) {
            v = -v;
        }
        for (CodUint32 size = 9; size < 26; size++) {
            std::string text = sciDouble(v, size);
            ASSERT_LE(text.size(), size - 1);
            if (text[0] == '#') {
                continue;
            }
            double back = std::strtod(text.c_str(), nullptr);
            // Digits kept after the point: the width less the sign, "d.", "E+ddd". The printed 16
            // decimals are rounded again, so the error may pass half a unit by half of the 17th;
            // reading the text back rounds once more, to the nearest double.
            int kept = static_cast<int>(std::min<CodUint32>(size - 1, v < 0 ? 24 : 23)) - (v < 0 ? 8 : 7);
            double tolerance = std::fabs(v) * (0.5 * std::pow(10.0, -kept) + 0.5e-16) * 1.0000001 +
                               std::fabs(std::nextafter(back, 0.0) - back);
            ASSERT_LE(std::fabs(back - v), tolerance) << v << " " << text;
        }
    }
}

}  // namespace
