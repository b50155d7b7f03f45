// Numbers as text without a format model: the full form and the width-limited (numwidth) form,
// with exact texts, and a round trip through the strict reader over random numbers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "infra/error_fixture.h"
#include "infra/number/number_util.h"
#include "number/oxi_number.h"
#include "number/oxi_number_text.h"
#include "string/oxi_ascii_number.h"
#include "string/oxi_charset.h"

namespace {

using u128 = unsigned __int128;

// Holds for k up to 38: 10^38 still fits 128 unsigned bits (about 3.4 * 10^38), while 10^39 would
// wrap. A k of zero or less gives 1.
u128 kPow10(int k)
{
    u128 p = 1;
    while (k-- > 0) {
        p *= 10;
    }
    return p;
}

/* The number a plain decimal text stands for (read by the strict reader). */
CodNumber parse(const std::string& s)
{
    // The record points into s without a copy, so it must not outlive s. The const_cast only
    // satisfies the field type.
    CodText t{const_cast<char*>(s.data()), static_cast<CodUint32>(s.size()), 0};
    CodNumber n{};
    // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and so can't
    // be used in a function that returns one. After a failed read the test goes on with whatever n
    // holds.
    EXPECT_EQ(asciiNumberFromText(&t, &n), 0) << s;
    return n;
}

std::string widthForm(const CodNumber& n, CodUint32 width, bool force = false)
{
    // The spare 8 bytes give even width 0 a real buffer. The 0x7F filler is not a character the
    // number forms write, so bytes beyond the reported length can't pass for output.
    std::string buf(2 * width + 8, '\x7F');
    CodText out{buf.data(), 0, 0};
    EXPECT_EQ(codNumber2TextSciFormat(&n, &out, width, force ? COD_TRUE : COD_FALSE, ASCII), 0);
    EXPECT_LE(out.len, width);
    return std::string(out.str, out.len);
}

std::string fullForm(const CodNumber& n, CodUint32 maxLen)
{
    std::string buf(maxLen + 8, '\x7F');
    CodText out{buf.data(), 0, 0};
    EXPECT_EQ(codNumber2Text(&n, nullptr, nullptr, &out, maxLen), 0);
    EXPECT_LE(out.len, maxLen);
    return std::string(out.str, out.len);
}

class NumberTextTest : public CleanErrorTest {};

TEST_F(NumberTextTest, WidthLimitedForm)
{
    struct Case {
        std::string value;
        CodUint32 width;
        std::string text;
    };
    // Points to know before changing a row: no zero stands before the point (-.5), a number too
    // long for the width is rounded, and # fills the width when no form fits. 123456789012 in 10
    // leaves room for four decimals, so 1.23456... becomes 1.2346E+11. 0.0000001 in 6 is "0",
    // since even 1.0E-07 takes 7 characters. 1.996 in 4 keeps its bare point, while 99999.996 in 7
    // drops it.
    const Case cases[] = {
        {"123456789012", 10, "1.2346E+11"},
        {"0.000000000012345", 10, "1.2345E-11"},
        {"1234.5678", 10, "1234.5678"},
        {"99999.996", 10, "99999.996"},
        {"-0.5", 10, "-.5"},
        {"99999.996", 7, "100000"},
        {"0.0000001", 6, "0"},
        {"123456", 4, "####"},
        {"9.996", 4, "####"},
        {"0.00096", 4, ".001"},
        {"-0.999", 4, "-1"},
        {"12345.678", 6, "12346"},
        {"99999.5", 5, "#####"},
        {"99999.5", 6, "100000"},
        {"1.996", 4, "2."},
        {"1e-100", 10, "1.000E-100"},
        {"-1e-100", 10, "-1.00E-100"},
        {"0", 1, "0"},
        {"0", 0, ""},
        {"7", 0, ""},
        {"0.6", 0, ""},
        {"-123", 3, "###"},
        {"-123", 4, "-123"},
        {"1e20", 10, "1.0000E+20"},
        {"123.456", 5, "123.5"},
        {"0.5", 1, "0"},
        {"1.25e-7", 7, "1.3E-07"},
        {"5e125", 10, "5.000E+125"},
        {"5e125", 9, "5.00E+125"},
        {"-9.9999e125", 10, "-1.00E+126"},
        {"-9.9999e125", 8, "########"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(widthForm(parse(c.value), c.width), c.text) << c.value << " in " << c.width;
    }
    // Forcing the scientific form applies even though 1234 fits in 10 as it is: the mantissa is
    // padded with zeros to fill the width, 1.2340E+03. Zero stays "0" even when forced.
    EXPECT_EQ(widthForm(parse("1234"), 10, true), "1.2340E+03");
    EXPECT_EQ(widthForm(parse("0"), 10, true), "0");

    // UTF-16: the same text widened, the length in bytes.
    std::string buf(40, '\x7F');
    CodText out{buf.data(), 0, 0};
    CodNumber n = parse("-12.5");
    ASSERT_EQ(codNumber2TextSciFormat(&n, &out, 10, COD_FALSE, UTF16), 0);
    // The length 10 must be given because the text holds zero bytes, at which a plain C string
    // would end. The literal is split into pieces so that "\0" followed by a digit is not read as
    // one octal escape.
    EXPECT_EQ(std::string(out.str, out.len), std::string("-\0" "1\0" "2\0" ".\0" "5\0", 10));
}

TEST_F(NumberTextTest, FullForm)
{
    struct Case {
        CodNumber n;
        CodUint32 maxLen;
        std::string text;
    };
    // With exponent zero or more the digits and zeros must fit as a whole. 1E70 needs 71 places,
    // so in 64 it turns scientific: "1.", 58 zeros and "E+70" make exactly 64. 999999999 in 8 has
    // room for two decimals, and 9.99... rounds up to 10.00, written 1.00E+09. A zero loses its
    // sign and exponent.
    const Case cases[] = {
        {numberOf(12345, 0), 10, "12345"},
        {numberOf(12345, 0, true), 6, "-12345"},
        {numberOf(12345, 0, true), 5, "#####"},
        {numberOf(1, 5), 10, "100000"},
        {numberOf(0, 0), 64, "0"},
        {numberOf(0, 3, true), 64, "0"},
        {numberOf(15, -1), 64, "1.5"},
        {numberOf(1, 70), 64, "1." + std::string(58, '0') + "E+70"},
        {numberOf(123456789, 0), 8, "1.23E+08"},
        {numberOf(999999999, 0), 8, "1.00E+09"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fullForm(c.n, c.maxLen), c.text) << c.text;
    }
    CodNumber two = numberOf(2, 0);
    CodNumber three = numberOf(3, 0);
    CodNumber q;
    ASSERT_EQ(codNumberDiv(&two, &three, &q), 0);
    // The quotient carries 38 significant digits with the last one rounded up, hence 37 sixes and
    // a 7.
    EXPECT_EQ(fullForm(q, 64), "." + std::string(37, '6') + "7");

    // A sum whose rounding carries to the 39-digit coefficient 10^38 at exponent -1 (the value 10^37) prints at
    // the widths where every digit just fits, as it does at any other width.
    CodNumber big = numberOf(kPow10(38) - 1, -1);
    // big is 37 nines, a point and a nine; adding .05 lands halfway past its last digit, so the
    // sum must round up through every nine. Both operands get the same sign below, so that the
    // magnitudes add in the negative pass too.
    CodNumber half = numberOf(5, -2);
    for (bool negative : {false, true}) {
        big.sign = half.sign = negative ? 1 : 0;
        CodNumber sum;
        ASSERT_EQ(codNumberAdd(&big, &half, &sum), 0);
        ASSERT_EQ(coefficientOf(sum), kPow10(38));
        ASSERT_EQ(sum.exp, -1);
        const std::string text = (negative ? "-1" : "1") + std::string(37, '0');
        // The text has 38 characters, or 39 with the sign, so these widths run from an exact fit
        // to ample room. The check inside skips width 38 for the negative value, which can't hold
        // it.
        for (CodUint32 width : {38u, 39u, 40u, 41u, 42u, 64u}) {
            if (width >= text.size()) {
                EXPECT_EQ(fullForm(sum, width), text) << width;
                EXPECT_EQ(widthForm(sum, width), text) << width;
            }
        }
        EXPECT_EQ(codGetErrorCode(), 0) << codGetLastErrorMsg();
    }

    char buf[8];
    CodNumber n = numberOf(12345, 0);
    // Size 6 is the five digits plus the terminating zero that EXPECT_STREQ relies on, as buf
    // starts uninitialised.
    ASSERT_EQ(codNumber2Str(&n, nullptr, nullptr, buf, 6), 0);
    EXPECT_STREQ(buf, "12345");
    EXPECT_EQ(codNumber2Str(&n, nullptr, nullptr, buf, 0), -1);
    expectError(ERR_CMM_FORMAT_STR_OVERFLOW, "the formatted string length(1) is longer than the buffer size(0)");
}

TEST_F(NumberTextTest, FullFormReadsBackExactly)
{
    // The fixed seed lets a failure be repeated by running the same build again.
    std::mt19937_64 rng(77);
    for (int i = 0; i < 20000; i++) {
        int digits = 1 + static_cast<int>(rng() % 38);
        u128 limit = 1;
        for (int k = 0; k < digits; k++) {
            limit *= 10;
        }
        u128 c = ((static_cast<u128>(rng()) << 64) | rng()) % limit;
        // The exponent is lowered by the digit count, so digits + exp lies between -125 and 124
        // and the value stays within the type's range whatever the coefficient's length.
        int exp = static_cast<int>(rng() % 250) - 125 - digits;
        CodNumber n = numberOf(c, exp, rng() % 2 == 0);
        // 64 is enough for an exact text: the longest scientific form here is a sign, a digit, a
        // point, 37 decimals and an exponent such as E-126, 45 characters in all. A smaller limit
        // would round and break the round trip.
        std::string text = fullForm(n, 64);
        CodNumber back = parse(text);
        // Compares values, not fields: 120E-2 is written 1.2, so the number read back may hold
        // another coefficient and exponent for the same value.
        ASSERT_EQ(codNumberCompare(&n, &back), 0) << text;
    }
}

/*
 * What the full form must be for a non-zero n: the plain text built from the digits when it fits
 * with room to spare, else what the width form (the general path for fractions) or the
 * scientific form (for integers too long) writes.
 */
std::string expectedFullForm(const CodNumber& n, CodUint32 maxLen)
{
    const std::string g = digitsText(coefficientOf(n));
    const bool negative = n.sign != 0;
    const CodInt64 f = negative ? 1 : 0;
    const CodInt64 l = static_cast<CodInt64>(g.size());
    const CodInt64 e = n.exp;
    if (e >= 0) {
        // The lengths are signed 64-bit, so the unsigned maxLen is widened and the comparison
        // can't wrap. An exact fit still counts as plain here: 12345 negative takes 6 places and
        // goes scientific only below that.
        if (f + l + e > maxLen) {
            std::string buf(maxLen + 8, '\x7F');
            CodText out{buf.data(), 0, 0};
            CodText digits{const_cast<char*>(g.data()), static_cast<CodUint32>(l), 0};
            numberAsExpString(negative ? COD_TRUE : COD_FALSE, static_cast<CodInt32>(e), &out, &digits, maxLen);
            return std::string(out.str, out.len);
        }
        return (negative ? "-" : "") + g + std::string(static_cast<size_t>(e), '0');
    }
    const CodInt64 d = -e;
    // One place is for the point, and >= demands one more to spare, unlike the integer case. 15E-1
    // needs 3 characters as 1.5, yet it is built here only from maxLen 4 up.
    if (f + 1 + std::max(l, d) >= maxLen) {
        return widthForm(n, maxLen);
    }
    // The point goes d digits from the right: 12345E-3 gives 12.345. When there are no digits left
    // of it, zeros fill the gap: 5E-3 gives .005.
    std::string text = l > d ? g.substr(0, l - d) + "." + g.substr(l - d) : "." + std::string(d - l, '0') + g;
    // The point stops this loop, so zeros of the integer part survive: 100E-1 goes from 10.0 to
    // "10." here, and the next step drops the point to leave 10.
    while (text.back() == '0') {
        text.pop_back();
    }
    if (text.back() == '.') {
        text.pop_back();
    }
    return (negative ? "-" : "") + text;
}

TEST_F(NumberTextTest, FullFormAgainstDigitsOfEveryShape)
{
    // Coefficients of every digit count with both ends of it, around 2^64 and at the top; exponents
    // that put the point before, inside and after the digits, out to the ends of the range.
    std::vector<u128> coefficients = {1, 9, 10, 11, 99, 100, 101, 120, 1000000, 10000000, 12345678, 99999999,
                                      100000000, ~static_cast<u128>(0)};
    for (u128 c : digitCountEdges()) {
        coefficients.push_back(c);
        // Adds a coefficient of mixed digits that ends in 3, so nothing is trimmed from it: 100
        // gives 73, 999 gives 696.
        coefficients.push_back(c / 10 * 7 + 3);
    }
    // 2^64 - 2, 2^64 - 1 and 2^64: the last is the first coefficient to need the upper of the two
    // 64-bit words.
    for (u128 c : {static_cast<u128>(~0ull) - 1, static_cast<u128>(~0ull), static_cast<u128>(~0ull) + 1}) {
        coefficients.push_back(c);
    }
    const int exponents[] = {-130, -129, -80, -45, -40, -39, -38, -37, -21, -20, -17, -16, -9, -8, -7, -2, -1,
                             0,    1,    2,   7,   8,   16,  20,  26,  30,  60,  62,  88,  126};
    const CodUint32 maxLens[] = {64, 40, 20, 10, 7, 5, 2, 1, 0, 80, 130};
    for (u128 c : coefficients) {
        for (int e : exponents) {
            // Digit count plus exponent, the power of ten just above the value: 12345E-3 has 2,
            // .005 has -2. The range check uses it because neither the exponent nor the digit
            // count alone tells whether a number is in range.
            const int magnitude = static_cast<int>(digitsText(c).size()) + e;
            if (c >= kPow10(38) || magnitude > 126 || magnitude < -129) {
                continue;  // no number of the type: rounding refuses it
            }
            for (bool negative : {false, true}) {
                CodNumber n = numberOf(c, e, negative);
                for (CodUint32 maxLen : maxLens) {
                    ASSERT_EQ(fullForm(n, maxLen), expectedFullForm(n, maxLen))
                        << digitsText(c) << "E" << e << " negative " << negative << " in " << maxLen;
                }
            }
        }
    }
    // Random values, with trailing zeros in the coefficient that the fraction sheds.
    std::mt19937_64 rng(2042);
    for (int i = 0; i < 50000; i++) {
        int digits = 1 + static_cast<int>(rng() % 38);
        u128 c = ((static_cast<u128>(rng()) << 64) | rng()) % kPow10(digits);
        // expectedFullForm covers non-zero numbers only, so a drawn zero is replaced.
        c = c == 0 ? 3 : c;
        int zeros = static_cast<int>(rng() % 4);
        // Zeros are appended only while the coefficient stays within 38 digits. 12 with two zeros
        // at exponent -3 is 1200E-3, which must print as 1.2.
        if (digits + zeros <= 38) {
            c *= kPow10(zeros);
        }
        CodNumber n = numberOf(c, static_cast<int>(rng() % 150) - 90, rng() % 2 == 0);
        // A quarter of the draws use a limit from 0 to 69, so rounding and overflow are met as
        // well; the rest use 64.
        CodUint32 maxLen = rng() % 4 == 0 ? static_cast<CodUint32>(rng() % 70) : 64;
        ASSERT_EQ(fullForm(n, maxLen), expectedFullForm(n, maxLen))
            << digitsText(c) << "E" << n.exp << " negative " << int{n.sign} << " in " << maxLen;
    }
    // Nothing is written past the maximum length.
    std::string buf(48, '\x7F');
    CodText out{buf.data(), 0, 0};
    CodNumber n = numberOf(12345678901234567ull, -9, true);
    ASSERT_EQ(codNumber2Text(&n, nullptr, nullptr, &out, 20), 0);
    EXPECT_EQ(std::string(out.str, out.len), "-12345678.901234567");
    // The text has 19 characters with a limit of 20, so even the one unused place inside the limit
    // must keep its filler.
    EXPECT_EQ(buf.substr(out.len), std::string(48 - out.len, '\x7F'));
    // Zero, whatever its sign and exponent, is "0".
    EXPECT_EQ(fullForm(numberOf(0, -5, true), 64), "0");
    EXPECT_EQ(fullForm(numberOf(0, 7), 64), "0");
}

/*
 * The width form of a non-zero number whose plain text fits the width with a character to spare
 * (the whole fraction too, so nothing is rounded): that plain text, trailing fraction zeros and a
 * bare point dropped, and no byte written past it; in UTF-16 the same text widened.
 */
TEST_F(NumberTextTest, WidthFormPlainWhenItFits)
{
    std::vector<u128> coefficients = {1, 7, 10, 120, 1200, 12345678, 100000000, 400000000, 1234567890123ull,
                                      ~static_cast<u128>(0) / 1000};
    for (u128 c : digitCountEdges()) {
        // Drops 10^38 and 10^38 + 7, whose 39 digits are more than the type's coefficient normally
        // has.
        if (c < kPow10(38)) {
            coefficients.push_back(c);
        }
    }
    const int exponents[] = {-45, -38, -20, -9, -8, -5, -4, -3, -2, -1, 0, 1, 2, 5, 30, 80};
    const CodUint32 widths[] = {1, 2, 3, 5, 6, 7, 8, 9, 12, 20, 39, 40, 41, 63, 127};
    for (u128 c : coefficients) {
        for (int e : exponents) {
            const std::string g = digitsText(c);
            const int l = static_cast<int>(g.size());
            if (l + e > 126) {
                continue;
            }
            for (bool negative : {false, true}) {
                const CodNumber n = numberOf(c, e, negative);
                const int f = negative ? 1 : 0;
                const int d = e < 0 ? -e : 0;
                for (CodUint32 w : widths) {
                    const int width = static_cast<int>(w);
                    // An integer may fill the width exactly, but a fraction needs a character to
                    // spare: 15E2 fits in 4 as 1500, and 15E-1 also needs 4 although 1.5 has
                    // three. Zeros that are trimmed later still count, as l is the full digit
                    // count.
                    const bool fits = e >= 0 ? f + l + e <= width : f + 1 + std::max(l, d) < width;
                    if (!fits) {
                        continue;
                    }
                    std::string text;
                    if (e >= 0) {
                        text = g + std::string(static_cast<size_t>(e), '0');
                    } else {
                        text = l > d ? g.substr(0, static_cast<size_t>(l - d)) + "." + g.substr(static_cast<size_t>(l - d))
                                     : "." + std::string(static_cast<size_t>(d - l), '0') + g;
                        while (text.back() == '0') {
                            text.pop_back();
                        }
                        if (text.back() == '.') {
                            text.pop_back();
                        }
                    }
                    text = (negative ? "-" : "") + text;
                    std::string buf(2 * w + 8, '\x7F');
                    CodText out{buf.data(), 0, 0};
                    ASSERT_EQ(codNumber2TextSciFormat(&n, &out, w, COD_FALSE, ASCII), 0);
                    ASSERT_EQ(std::string(out.str, out.len), text) << g << "E" << e << " in " << w;
                    ASSERT_EQ(buf.substr(out.len), std::string(buf.size() - out.len, '\x7F')) << g << "E" << e;
                    std::string wide;
                    // Every character here is ASCII, so its UTF-16 form is the byte itself
                    // followed by a zero byte, low byte first.
                    for (char ch : text) {
                        wide += ch;
                        wide += '\0';
                    }
                    // The width counts characters while the length comes back in bytes, so the
                    // UTF-16 text can take 2 * w bytes. The buffer must be sized for that.
                    std::string buf16(2 * w + 8, '\x7F');
                    CodText out16{buf16.data(), 0, 0};
                    ASSERT_EQ(codNumber2TextSciFormat(&n, &out16, w, COD_FALSE, UTF16), 0);
                    ASSERT_EQ(std::string(out16.str, out16.len), wide) << g << "E" << e << " in " << w;
                    ASSERT_EQ(buf16.substr(out16.len), std::string(buf16.size() - out16.len, '\x7F')) << g << "E" << e;
                }
            }
        }
    }
}

TEST_F(NumberTextTest, ScientificPieces)
{
    char buf[32];
    CodText out{buf, 0, 0};
    CodText digits{const_cast<char*>("99999"), 5, 0};
    // Means 99999 * 10^0. Two decimals fit in 8, so 9.9999 rounds to 10.00 and the carry moves the
    // exponent from 4 to 5. The sign in the next call costs one decimal, and in 7 there is no room
    // for even one, so # fills the width.
    numberAsExpString(COD_FALSE, 0, &out, &digits, 8);
    EXPECT_EQ(std::string(out.str, out.len), "1.00E+05");
    numberAsExpString(COD_TRUE, 0, &out, &digits, 8);
    EXPECT_EQ(std::string(out.str, out.len), "-1.0E+05");
    numberAsExpString(COD_TRUE, 0, &out, &digits, 7);
    EXPECT_EQ(std::string(out.str, out.len), "#######");
    CodText shortDigits{const_cast<char*>("12"), 2, 0};
    // The exponent written is the given one plus the digits after the first: -5 + 1 = -4. Missing
    // digits are padded with zeros to fill 12 characters.
    numberAsExpString(COD_FALSE, -5, &out, &shortDigits, 12);
    EXPECT_EQ(std::string(out.str, out.len), "1.200000E-04");

    numExpFormat1E(&out, 8, 0, 100);
    EXPECT_EQ(std::string(out.str, out.len), "1.0E+100");
    numExpFormat1E(&out, 7, 0, 100);
    EXPECT_EQ(std::string(out.str, out.len), "#######");
    numExpFormat1E(&out, 9, 1, -5);
    EXPECT_EQ(std::string(out.str, out.len), "-1.00E-05");

    std::strcpy(buf, "-9.99");
    out = CodText{buf, 5, 0};
    // The second argument is 1 when a sign leads the text, and the third is the carry to add. The
    // text keeps its length, so 9.99 plus one in the last place becomes 1.00, and the true result
    // is what tells the caller that a power of ten was carried out.
    EXPECT_TRUE(codIntDecimalStringDoCarry(&out, 1, 1));
    EXPECT_EQ(std::string(buf, 5), "-1.00");
    std::strcpy(buf, ".99");
    out = CodText{buf, 3, 0};
    // With no digit before the point, the carry lands in the point's own place, so the text
    // becomes 100 and the result is false.
    EXPECT_FALSE(codIntDecimalStringDoCarry(&out, 0, 1));
    EXPECT_EQ(std::string(buf, 3), "100");
    std::strcpy(buf, "129");
    out = CodText{buf, 3, 0};
    EXPECT_FALSE(codIntDecimalStringDoCarry(&out, 0, 1));
    EXPECT_EQ(std::string(buf, 3), "130");
    EXPECT_FALSE(codIntDecimalStringDoCarry(&out, 0, 0));
    EXPECT_EQ(std::string(buf, 3), "130");

    std::strcpy(buf, "1.500");
    out = CodText{buf, 5, 0};
    codRemoveTextDecimalEndZero(&out);
    EXPECT_EQ(out.len, 3u);
    std::strcpy(buf, "000");
    out = CodText{buf, 3, 0};
    // A text of zeros alone keeps one digit rather than becoming empty.
    codRemoveTextDecimalEndZero(&out);
    EXPECT_EQ(out.len, 1u);
}

TEST_F(NumberTextTest, LeastDigits)
{
    char buf[8];
    CodUint32 len = 99;
    ASSERT_EQ(codUint32ToLeastNStr(5, buf, 4, 3, &len), 0);
    EXPECT_EQ(std::string(buf, len), "005");
    // With a least count of 0 the value zero gives no digits at all, not "0".
    ASSERT_EQ(codUint32ToLeastNStr(0, buf, 4, 0, &len), 0);
    EXPECT_EQ(len, 0u);
    // Fails because the value has ten digits and the buffer 8 bytes; the last call fails because
    // the least count, 5, is more than its 4 bytes, though 7 itself would fit.
    ASSERT_EQ(codUint32ToLeastNStr(4294967295u, buf, 8, 0, &len), -1);
    expectError(ERR_CMM_CONVERT_STRING, "string conversion failed");
    ASSERT_EQ(codUint32ToLeastNStr(7, buf, 4, 5, &len), -1);
    expectError(ERR_CMM_CONVERT_STRING, "string conversion failed");
}

TEST_F(NumberTextTest, DigitCounts)
{
    NumberForSciInfo info{};
    // A marker value: the function must leave scale as it found it, which is checked after the
    // call.
    info.scale = 77;
    CodNumber n = numberOf(12345, -7, true);
    getNumberIntegerlenDeclen(&n, &info);
    EXPECT_EQ(info.flagLen, 1u);
    EXPECT_EQ(info.exponent, -7);
    EXPECT_EQ(info.precision, 5);
    // 12345E-7 is .0012345: no integer digits, and seven decimals because the two leading zeros
    // count. With exponent 2 below, the two appended zeros count as integer digits, 5 + 2 = 7.
    EXPECT_EQ(info.integerLen, 0u);
    EXPECT_EQ(info.decimalLen, 7u);
    EXPECT_EQ(info.scale, 77);
    n = numberOf(12345, 2);
    getNumberIntegerlenDeclen(&n, &info);
    EXPECT_EQ(info.integerLen, 7u);
    EXPECT_EQ(info.decimalLen, 0u);
    n = numberOf(0, 0, true);
    getNumberIntegerlenDeclen(&n, &info);
    // A zero has no sign place even when its sign field is set, and it counts as one integer
    // digit.
    EXPECT_EQ(info.flagLen, 0u);
    EXPECT_EQ(info.integerLen, 1u);
}

}  // namespace
