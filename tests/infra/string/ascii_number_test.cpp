// Number text members of the collations: every reader is run on the single-byte text and on the
// same text as UTF-16 units at an odd address, and both must give the same value or the same
// error; exact records and messages.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "infra/error_fixture.h"
#include "infra/text_util.h"
#include "number/oxi_large_int.h"
#include "string/oxi_ascii_number.h"
#include "string/oxi_charset.h"

namespace {

using u128 = unsigned __int128;

/* A text over bytes placed at an odd address, so that no reader may assume aligned units. */
struct OddText {
    // The constructor puts one filler byte in front, so the text begins at data() + 1. The text
    // member only borrows these bytes: a copied OddText would still point into the storage of its
    // source, so it is built in place and kept alive for as long as the reader runs.
    std::string storage;
    CodText text;
    explicit OddText(const std::string& bytes) : storage("x" + bytes)
    {
        text = CodText{storage.data() + 1, static_cast<CodUint32>(bytes.size()), 0};
    }
};

/* "[-]coefficientEexponent", or "error <code> <message>" (the record is cleared). */
std::string rec(CodResult r, const CodNumber& n)
{
    // The code and message have to be copied out before codCleanError(). Without the clearing, the
    // error of one reader would still be there when the next reader is checked for a clean
    // success.
    if (r != 0) {
        std::string s = "error " + std::to_string(codGetErrorCode()) + " " + codGetLastErrorMsg();
        codCleanError();
        return s;
    }
    // A reader that returns 0 must also leave no error code behind, so a success with a stale
    // record fails here.
    EXPECT_EQ(codGetErrorCode(), 0u);
    char buf[48];
    CodUint32 len;
    const char* p = codLargeInt2Str(&n.value, buf, sizeof(buf), &len);
    // The sign is stored apart from the coefficient and is put in front by hand: sign set,
    // coefficient 1234 and exponent 0 give "-1234E0". A zero whose sign was left set would show as
    // "-0E0" and fail the comparison.
    return std::string(n.sign != 0 ? "-" : "") + p + "E" + std::to_string(n.exp);
}

using NumberReader = CodResult (*)(const CodText*, CodNumber*);

/* Both members on the same text; they must agree. */
std::string readBoth(NumberReader ascii, NumberReader wide, const std::string& s)
{
    CodText t = textOf(s);
    CodNumber a{};
    // The number is passed to rec() by reference, so rec() sees what the reader stored whichever
    // argument is evaluated first. The first result is turned into text before the wide reader
    // runs, because both report through the same error record.
    std::string ra = rec(ascii(&t, &a), a);
    OddText w(utf16Of(s));
    CodNumber b{};
    std::string rb = rec(wide(&w.text, &b), b);
    // A difference is recorded without stopping, and the single-byte result is returned, so the
    // caller's own comparison still runs.
    EXPECT_EQ(ra, rb) << "UTF-16 differs for '" << s << "'";
    return ra;
}

// These wrappers fix the last flag so that the members fit NumberReader. With COD_TRUE a value too
// small for a number is read as zero instead of giving the underflow error; overflow is still
// refused.
CodResult strictZero(const CodText* t, CodNumber* n)
{
    return asciiTextAsNumber(t, n, COD_TRUE);
}
CodResult strictZero16(const CodText* t, CodNumber* n)
{
    return utf16TextAsNumber(t, n, COD_TRUE);
}
// COD_FALSE reads the integer part only: "12.5" gives 12, and an exponent is not looked at either,
// so "1e5x" gives 1.
CodResult trunc(const CodText* t, CodNumber* n)
{
    return asciiNumberFromTruncText(t, n, COD_FALSE);
}
CodResult trunc16(const CodText* t, CodNumber* n)
{
    return utf16NumberFromTruncText(t, n, COD_FALSE);
}
// COD_TRUE also takes the fraction and the exponent before the first unusable character: "12.5"
// gives 125E-1 and "1e5x" gives 1E5.
CodResult truncFrac(const CodText* t, CodNumber* n)
{
    return asciiNumberFromTruncText(t, n, COD_TRUE);
}
CodResult truncFrac16(const CodText* t, CodNumber* n)
{
    return utf16NumberFromTruncText(t, n, COD_TRUE);
}

// These strings must match the output of rec() to the letter, code and message included.
const char* const kNotNumber = "error 8 type convert error : not a valid number";
const char* const kOverflow = "error 12 numeric overflow";
const char* const kUnderflow = "error 24 value is less than NUMBER allowed";

class AsciiNumberTest : public CleanErrorTest {};

TEST_F(AsciiNumberTest, StrictReader)
{
    // The expected text pins the stored form, not just the value. For "-12.3400e+02" the zeros
    // ending the fraction go, leaving 1234 with exponent -2 + 2 = 0. Zeros of the integer part
    // stay, so "100" is 100E0 while "1e2" is 1E2, although the two are equal.
    struct Case {
        std::string text;
        std::string expected;
    };
    // At most 38 digits are kept and the 39th rounds. Forty nines keep 38 nines with exponent 2;
    // rounding up gives 10^38, one digit too many, so it is stored as 10^37 with exponent 3. Range
    // is checked after rounding: "9." with 38 nines and e125 becomes 1E126 and overflows, though
    // 1e125 is accepted. A zero coefficient ignores its exponent, as "0e99999" shows, and loses
    // its sign.
    const Case cases[] = {
        {"  -12.3400e+02  ", "-1234E0"},
        {"\t\n1\r", "1E0"},
        {std::string("7\0", 2), "7E0"},
        {"0e99999", "0E0"},
        {"-0", "0E0"},
        {"0.000", "0E0"},
        {"1.", "1E0"},
        {".5", "5E-1"},
        {"-.5", "-5E-1"},
        {"5e0", "5E0"},
        {"1e2", "1E2"},
        {"1.50", "15E-1"},
        {"100", "100E0"},
        {"00012.5000", "125E-1"},
        {"+0.0012", "12E-4"},
        {"1e0000005", "1E5"},
        {"1e-0000", "1E0"},
        {"1e125", "1E125"},
        {"1e-130", "1E-130"},
        {std::string(40, '9'), "10000000000000000000000000000000000000E3"},
        {"1234567890123456789012345678901234567890", "12345678901234567890123456789012345679E2"},
        // Beyond 38 integer digits the 39th digit rounds, not the first digit of the fraction.
        {"1234567890123456789012345678901234567890.1", "12345678901234567890123456789012345679E2"},
        {"123456789012345678901234567890123456781.9", "12345678901234567890123456789012345678E1"},
        {"-" + std::string(39, '9') + ".4e-3", "-1" + std::string(36, '0') + "E0"},
        {std::string(45, '1') + "." + std::string(45, '9'), "11111111111111111111111111111111111111E7"},
        {"0.000" + std::string(38, '1') + "5", "11111111111111111111111111111111111112E-41"},
        {"-520.50081611472004970388625291", "-52050081611472004970388625291E-26"},  // digits in blocks of 8
        {"12345678.12345678901234567890", "123456781234567890123456789E-19"},
        {"1e1000", kOverflow},
        {"1e126", kOverflow},
        {"9." + std::string(38, '9') + "e125", kOverflow},
        {"1e-1000", kUnderflow},
        {"1e-131", kUnderflow},
        {"", kNotNumber},
        {"   ", kNotNumber},
        {"+", kNotNumber},
        {".", kNotNumber},
        {"E5", kNotNumber},
        {".E5", kNotNumber},
        {"1 2", kNotNumber},
        {"1e5x", kNotNumber},
        {"1e", kNotNumber},
        {"1e+", kNotNumber},
        {"--1", kNotNumber},
        {"1.2.3", kNotNumber},
        {"abc", kNotNumber},
        {"0x10", kNotNumber},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readBoth(asciiNumberFromText, utf16NumberFromText, c.text), c.expected) << "'" << c.text << "'";
    }
    EXPECT_EQ(readBoth(strictZero, strictZero16, "1e-1000"), "0E0");
    // The sign is dropped along with the digits, so the result is a plain zero and not a negative
    // one.
    EXPECT_EQ(readBoth(strictZero, strictZero16, "-5e-200"), "0E0");
    EXPECT_EQ(readBoth(strictZero, strictZero16, "1e1000"), kOverflow);
}

/* The single-byte reader on a heap block of exactly the text's size, so that a read past it shows. */
std::string readExact(NumberReader reader, const std::string& s)
{
    std::unique_ptr<char[]> block(new char[s.size() + 1]);
    char* p = block.get() + 1;  // one byte before the text, none after it
    // The byte before the text is a digit, so a reader that looks one byte back would take in a 7
    // and change the value rather than go unnoticed.
    block[0] = '7';
    std::memcpy(p, s.data(), s.size());
    CodText t{p, static_cast<CodUint32>(s.size()), 0};
    CodNumber n{};
    return rec(reader(&t, &n), n);
}

TEST_F(AsciiNumberTest, StrictReaderAgreesOnRandomTexts)
{
    // Texts near the usual shape: digit runs of every length around the word size, leading and
    // trailing zeros, points, exponents of 0 to 5 digits, and now and then a stray character.
    std::mt19937_64 rng(42);
    // With zeroHeavy, half of the digits are forced to 0 and a tenth of the others are 0 by
    // chance, about 55 percent in all. This produces long zero runs at both ends of the digits,
    // where zeros are skipped or trimmed.
    auto digitsOf = [&rng](size_t n, bool zeroHeavy) {
        std::string d;
        for (size_t k = 0; k < n; k++) {
            d += static_cast<char>('0' + (zeroHeavy && rng() % 2 == 0 ? 0 : rng() % 10));
        }
        return d;
    };
    // The empty sign is listed twice so that half of the texts carry no sign.
    const char* const signs[] = {"", "", "-", "+"};
    const char* const marks[] = {"e", "E", "E-", "e+", "E+"};
    // The NUL is built with an explicit length, since the literal "\0" would become an empty
    // string and insert nothing.
    const std::string strays[] = {" ", "x", ".", "e", "-", std::string(1, '\0'), "9"};
    // The generator has a fixed seed, so a given build repeats the same texts on every run. Adding
    // or moving a draw changes the texts that follow it.
    for (int i = 0; i < 60000; i++) {
        const bool zeroHeavy = rng() % 4 == 0;
        std::string s = signs[rng() % 4];
        s += rng() % 8 == 0 ? std::string(rng() % 3, '0') : "";
        // Lengths run from 0 to 41, which crosses the limit of 38 kept digits and also yields
        // texts with no digits at all, such as "", "-" or ".".
        s += digitsOf(rng() % 42, zeroHeavy);
        if (rng() % 2 == 0) {
            s += "." + digitsOf(rng() % 42, zeroHeavy);
        }
        if (rng() % 2 == 0) {
            s += marks[rng() % 5] + digitsOf(rng() % 6, false);
        }
        if (rng() % 16 == 0) {
            // The + 1 allows an insertion after the last character and keeps the divisor from
            // being zero when the text is empty.
            s.insert(rng() % (s.size() + 1), strays[rng() % 7]);
        }
        // No expected value is known for a random text, so the test is agreement only. readBoth()
        // compares the single-byte and UTF-16 readers and returns the single-byte result, which
        // must then equal the reading from the exactly sized block.
        std::string viaWide = readBoth(asciiNumberFromText, utf16NumberFromText, s);
        ASSERT_EQ(readExact(asciiNumberFromText, s), viaWide) << "'" << s << "'";
        ASSERT_EQ(readBoth(strictZero, strictZero16, s), readExact(strictZero, s)) << "'" << s << "'";
    }
}

TEST_F(AsciiNumberTest, NonAsciiUnitsAreNoDigits)
{
    // U+0131 has the low byte of '1'; U+2030 that of '0'.
    OddText w(std::string("1\0\x31\x01", 4));
    CodNumber n;
    EXPECT_EQ(rec(utf16NumberFromText(&w.text, &n), n), kNotNumber);
    // U+0120 has the low byte of a space, so it must not be skipped as a leading blank. The
    // literal is split because "\x015" would be read as a single hex escape that swallows the 5.
    OddText blank(std::string("\x20\x01" "5\0", 4));
    EXPECT_EQ(rec(utf16NumberFromText(&blank.text, &n), n), kNotNumber);
}

TEST_F(AsciiNumberTest, TruncatingReader)
{
    // Reading stops at the first character that does not fit. For "-12.5e1z" the integer mode
    // stops at the point and gives -12, while the fraction mode reads 12.5e1 as 125 and stops at
    // the z. An exponent mark without digits is dropped, so "1.5e" is 15E-1. Text without a
    // number, such as "abc" or "-", counts as zero, but empty or blank text is an error. In
    // integer mode "1e1000" cannot overflow because the exponent is never read.
    struct Case {
        std::string text;
        std::string intOnly;
        std::string withFraction;
    };
    const Case cases[] = {
        {"12abc", "12E0", "12E0"},
        {"12.5", "12E0", "125E-1"},
        {"abc", "0E0", "0E0"},
        {"  +7 ", "7E0", "7E0"},
        {"-12.5e1z", "-12E0", "-125E0"},
        {"1e5x", "1E0", "1E5"},
        {"1ex", "1E0", "1E0"},
        {"1.5e", "1E0", "15E-1"},
        {"1.50", "1E0", "15E-1"},
        {"-", "0E0", "0E0"},
        {".5", "0E0", "5E-1"},
        {"1e1000", "1E0", kOverflow},
        {"1e-1000", "1E0", kUnderflow},
        {"123456789012345678901234567890123456781.9z", "12345678901234567890123456789012345678E1",
         "12345678901234567890123456789012345678E1"},
        {"1234567890123456789012345678901234567890.1", "12345678901234567890123456789012345679E2",
         "12345678901234567890123456789012345679E2"},
        {std::string(200, '9'), kOverflow, kOverflow},
        {"", kNotNumber, kNotNumber},
        {"  \t ", kNotNumber, kNotNumber},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readBoth(trunc, trunc16, c.text), c.intOnly) << "'" << c.text << "'";
        EXPECT_EQ(readBoth(truncFrac, truncFrac16, c.text), c.withFraction) << "'" << c.text << "'";
    }
}

TEST_F(AsciiNumberTest, DoubleAndFloat)
{
    struct Case {
        std::string text;
        double value;  // NaN marks a failure
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Unlike the number readers, a value out of range is no error here: "1e400" becomes infinity
    // and "1e-400" becomes 0.
    const Case cases[] = {
        {" 1.5 ", 1.5},         {"-2.5e-3", -2.5e-3}, {"0.1", 0.1}, {"1e400", inf},
        {"1e-400", 0.0},        {"", NAN},            {"  ", NAN},  {"1x", NAN},
        {"1 2", NAN},           {"+", NAN},
    };
    for (const Case& c : cases) {
        CodText t = textOf(c.text);
        OddText w(utf16Of(c.text));
        // The value 7 occurs in no row, so it shows whether a failed call has written to its
        // output.
        double a = 7;
        double b = 7;
        CodResult ra = asciiDoubleFromText(&t, &a);
        CodResult rb = utf16DoubleFromText(&w.text, &b);
        // The marker has to be tested with isnan, because NaN compares unequal even to itself.
        if (std::isnan(c.value)) {
            EXPECT_EQ(ra, -1) << c.text;
            EXPECT_EQ(rb, -1) << c.text;
            expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid number");
            EXPECT_EQ(a, 7);
        } else {
            ASSERT_EQ(ra, 0) << c.text;
            ASSERT_EQ(rb, 0) << c.text;
            EXPECT_EQ(a, c.value) << c.text;
            EXPECT_EQ(b, c.value) << c.text;
        }
    }
    // A long UTF-16 text (beyond the reader's stack buffer) reads the same.
    std::string longText = "0." + std::string(600, '0') + "1e601";
    // The text has 607 characters. Its 1 stands at the 601st decimal place and e601 moves it back
    // to exactly 1.0, so losing any zero or part of the exponent would change the result.
    OddText w(utf16Of(longText));
    double d = 0;
    ASSERT_EQ(utf16Text2Double(&w.text, &d), 0);
    EXPECT_EQ(d, 1.0);
    OddText nonAscii(std::string("1\0\xB2\x00", 4));  // U+00B2 superscript two
    EXPECT_EQ(utf16Text2Double(&nonAscii.text, &d), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : not a valid number");

    struct FloatCase {
        std::string text;
        float value;
        bool negativeZero;
    };
    const FloatCase floats[] = {
        {"0.1", 0.1f, false},
        {"1e39", std::numeric_limits<float>::infinity(), false},
        {"-1e39", -std::numeric_limits<float>::infinity(), false},
        {"3.4028235e38", 3.4028235e38f, false},
        {"-0", 0.0f, false},
        {"1e-50", 0.0f, false},
    };
    for (const FloatCase& c : floats) {
        CodText t = textOf(c.text);
        OddText wt(utf16Of(c.text));
        float a = 7;
        float b = 7;
        ASSERT_EQ(asciiFloatFromText(&t, &a), 0) << c.text;
        ASSERT_EQ(utf16FloatFromText(&wt.text, &b), 0) << c.text;
        EXPECT_EQ(a, c.value) << c.text;
        EXPECT_EQ(b, c.value) << c.text;
        // EXPECT_EQ cannot tell -0.0f from 0.0f, since they compare equal, so the sign bit is
        // checked separately. "-0" must come out as positive zero.
        EXPECT_FALSE(std::signbit(a) && a == 0.0f) << c.text;
    }
}

/* "value" or "error <code> <message>". */
template <typename T>
std::string uintResult(CodResult (*fn)(const CodText*, T*, CodBool), const CodText& t, bool strict)
{
    T v{};
    if (fn(&t, &v, strict ? COD_TRUE : COD_FALSE) != 0) {
        std::string s = "error " + std::to_string(codGetErrorCode()) + " " + codGetLastErrorMsg();
        codCleanError();
        return s;
    }
    // The 8-bit and 16-bit types are promoted to int by to_string, so 255 prints as digits and not
    // as a character.
    return std::to_string(v);
}

// T is deduced from both function pointers, so pairing readers of different widths does not
// compile.
template <typename T>
std::string uintBoth(CodResult (*ascii)(const CodText*, T*, CodBool), CodResult (*wide)(const CodText*, T*, CodBool),
                     const std::string& s, bool strict)
{
    CodText t = textOf(s);
    std::string ra = uintResult(ascii, t, strict);
    OddText w(utf16Of(s));
    std::string rb = uintResult(wide, w.text, strict);
    EXPECT_EQ(ra, rb) << "UTF-16 differs for '" << s << "'";
    return ra;
}

TEST_F(AsciiNumberTest, UnsignedIntegers)
{
    const std::string tooLarge = "error 13 value is larger than 64 bits unsigned integer allowed";
    auto invalid = [](const std::string& s) {
        return "error 209 invalid string '" + s + "', reason: invalid unsigned 64 bits integer";
    };
    // Strict mode takes plain digits only and checks the length first: over 20 characters is "too
    // large" whatever the content, so 1 written with 21 digits fails. Lenient mode also accepts a
    // point or exponent when the value is whole: "1.5e1" is 15 and "100e-2" is 1. Signs and blanks
    // are refused in both modes, even for "-0".
    struct Case {
        std::string text;
        std::string strict;
        std::string lenient;
    };
    const Case cases[] = {
        {"18446744073709551615", "18446744073709551615", "18446744073709551615"},
        {"18446744073709551616", tooLarge, tooLarge},
        {"00000000000000000001", "1", "1"},
        {"000000000000000000001", tooLarge, "1"},
        {"-1", invalid("-1"), invalid("-1")},
        {"", "error 209 invalid string '', reason: null string", "error 209 invalid string '', reason: null string"},
        {" 5", invalid(" 5"), invalid(" 5")},
        {"+5", invalid("+5"), invalid("+5")},
        {"5.5", invalid("5.5"), invalid("5.5")},
        {"1.0e3", invalid("1.0e3"), "1000"},
        {"1e3", invalid("1e3"), "1000"},
        {"1.5e1", invalid("1.5e1"), "15"},
        {"100e-2", invalid("100e-2"), "1"},
        {"5.000", invalid("5.000"), "5"},
        {"-0", invalid("-0"), invalid("-0")},
        {"0", "0", "0"},
        {"abc", invalid("abc"), invalid("abc")},
        {"1.8446744073709551615e19", tooLarge, "18446744073709551615"},
        {"2e19", invalid("2e19"), tooLarge},
        {"1." + std::string(40, '0') + "1", tooLarge, invalid("1." + std::string(40, '0') + "1")},
    };
    // Only the single-byte reader runs on this table, because several texts exceed the 20
    // characters that the UTF-16 reader has room for and would fail with a different error.
    for (const Case& c : cases) {
        CodText t = textOf(c.text);
        EXPECT_EQ(uintResult(asciiText2Uint64, t, true), c.strict) << "'" << c.text << "'";
        EXPECT_EQ(uintResult(asciiText2Uint64, t, false), c.lenient) << "'" << c.text << "'";
    }
    // The texts for the paired checks fit the UTF-16 buffers: 10 digits for 32 bits, 5 for 16 bits
    // and 3 for 8 bits. Where both limits are tried, the largest value is followed by that value
    // plus one.
    EXPECT_EQ(uintBoth(asciiText2Uint32, utf16Text2Uint32, "4294967295", true), "4294967295");
    EXPECT_EQ(uintBoth(asciiText2Uint32, utf16Text2Uint32, "4294967296", true),
              "error 13 value is larger than 32 bits unsigned integer allowed");
    EXPECT_EQ(uintBoth(asciiText2Uint16, utf16Text2Uint16, "65536", false),
              "error 13 value is larger than 16 bits unsigned integer allowed");
    EXPECT_EQ(uintBoth(asciiText2Uint8, utf16Text2Uint8, "255", true), "255");
    EXPECT_EQ(uintBoth(asciiText2Uint8, utf16Text2Uint8, "256", false),
              "error 13 value is larger than 8 bits unsigned integer allowed");
    EXPECT_EQ(uintBoth(asciiText2Uint64, utf16Text2Uint64, "1e3", false), "1000");

    // The UTF-16 members read through a buffer of 20, 10, 5 or 3 characters.
    OddText five(utf16Of("1.0e2"));
    CodUint8 v8;
    // The value 100 would fit in 8 bits, but its five characters do not fit in three, so the call
    // fails in the conversion before any number is read.
    EXPECT_EQ(utf16Text2Uint8(&five.text, &v8, COD_FALSE), -1);
    expectError(ERR_CMM_CHARSET_CONVERT, "character set conversion failed, exceeds the buffer size(3)");
    // Converted to the local set, a character beyond ASCII is no digit (and is not dropped).
    OddText nonAscii(std::string("1\0\xE9\x00" "2\0", 6));
    CodUint64 v64;
    EXPECT_EQ(utf16Text2Uint64(&nonAscii.text, &v64, COD_TRUE), -1);
    // U+00E9 appears in the message as its two UTF-8 bytes C3 A9. The literal is split so that the
    // following 2 is not taken into the hex escape.
    expectError(ERR_CMM_INVALID_NUMBER, "invalid string '1\xC3\xA9" "2', reason: invalid unsigned 64 bits integer");
    // The second unit is U+DC00, a low surrogate with no high one before it. It cannot be
    // converted, so the error is about the character set and not about the number.
    OddText loneSurrogate(std::string("1\0\x00\xDC", 4));
    EXPECT_EQ(utf16Text2Uint64(&loneSurrogate.text, &v64, COD_FALSE), -1);
    expectError(ERR_CMM_CHARSET_MISMATCH, "character set mismatch");
}

TEST_F(AsciiNumberTest, Booleans)
{
    struct Case {
        std::string text;
        int value;  // -1: refused
    };
    // Case and surrounding blanks are ignored, but the word must be complete: "t" and "true" are
    // accepted while "tru" and "yess" are not. "o" is refused, being the start of both "on" and
    // "off".
    const Case cases[] = {
        {" YES ", 1}, {"Off", 0}, {"t", 1}, {"F", 0}, {"y", 1}, {"N", 0}, {"1", 1},   {"0", 0},
        {"true", 1},  {"FALSE", 0}, {"on", 1}, {"no", 0}, {"o", -1}, {"2", -1}, {"", -1}, {"   ", -1},
        {"yess", -1}, {"tru", -1},
    };
    for (const Case& c : cases) {
        CodText t = textOf(c.text);
        OddText w(utf16Of(c.text));
        // 9 is neither of the accepted results, so a call that succeeds without storing a value is
        // caught.
        CodBool a = 9;
        CodBool b = 9;
        CodResult ra = asciiBoolFromBoolText(&t, &a);
        if (c.value < 0) {
            EXPECT_EQ(ra, -1) << c.text;
            // The error is checked after each reader on its own, so both have to produce this
            // message.
            expectError(ERR_CMM_STRING_ERROR, "invalid string, reason: invalid boolean string");
            EXPECT_EQ(utf16BoolFromBoolText(&w.text, &b), -1) << c.text;
            expectError(ERR_CMM_STRING_ERROR, "invalid string, reason: invalid boolean string");
        } else {
            ASSERT_EQ(ra, 0) << c.text;
            ASSERT_EQ(utf16BoolFromBoolText(&w.text, &b), 0) << c.text;
            EXPECT_EQ(a, c.value) << c.text;
            EXPECT_EQ(b, c.value) << c.text;
        }
    }
}

TEST_F(AsciiNumberTest, IntegersToText)
{
    char buf[32];
    CodText out{};
    // The smallest 64-bit value takes 20 characters with its minus sign, so 21 bytes are the exact
    // fit with the terminator.
    ASSERT_EQ(asciiFromInt(std::numeric_limits<CodInt64>::min(), &out, buf, 21), 0);
    EXPECT_EQ(str(out), "-9223372036854775808");
    EXPECT_EQ(buf[20], '\0');
    // The result points into the caller's buffer, so each later call that reuses buf also changes
    // what an earlier result shows.
    EXPECT_EQ(out.str, buf);
    ASSERT_EQ(asciiFromUint(~0ull, &out, buf, 21), 0);
    EXPECT_EQ(str(out), "18446744073709551615");
    ASSERT_EQ(asciiFromInt(0, &out, buf, 2), 0);
    EXPECT_EQ(str(out), "0");

    // The fill lets the check of buf[0] below show that a refused call has not begun to write.
    std::memset(buf, 'z', sizeof(buf));
    // One byte short of the need. The message gives the room for characters, 20 - 1 = 19, without
    // the terminator.
    EXPECT_EQ(asciiFromInt(std::numeric_limits<CodInt64>::min(), &out, buf, 20), -1);
    expectError(ERR_CMM_FORMAT_STR_OVERFLOW, "the formatted string length(20) is longer than the buffer size(19)");
    EXPECT_EQ(buf[0], 'z');
    // With size 0 the reported room stays 0; taking one off for the terminator must not wrap
    // around.
    EXPECT_EQ(asciiFromUint(5, &out, buf, 0), -1);
    expectError(ERR_CMM_FORMAT_STR_OVERFLOW, "the formatted string length(1) is longer than the buffer size(0)");

    // The UTF-16 members need no room for a terminator: two units fill the 4 bytes exactly, as ten
    // digits fill 20 bytes below.
    ASSERT_EQ(utf16FromInt(-5, &out, buf, 4), 0);
    // The literal is split because "\05" would be one octal escape instead of a NUL followed by
    // the digit 5.
    EXPECT_EQ(str(out), std::string("-\0" "5\0", 4));
    ASSERT_EQ(utf16FromUint(1234567890, &out, buf, 20), 0);
    EXPECT_EQ(str(out), utf16Of("1234567890"));
    std::memset(buf, 'z', sizeof(buf));
    EXPECT_EQ(utf16FromInt(-5, &out, buf, 3), -1);
    // Of 3 bytes only one whole unit is usable, so the message reports a room of 2.
    expectError(ERR_CMM_FORMAT_STR_OVERFLOW, "the formatted string length(4) is longer than the buffer size(2)");
    EXPECT_EQ(buf[0], 'z');
}

TEST_F(AsciiNumberTest, NumberFromStringByCharset)
{
    CodNumber n;
    CodText fmt = textOf("9,999.99");
    EXPECT_EQ(rec(codNumberFromStr("1,234.5", &fmt, nullptr, &n, UTF8), n), "12345E-1");
    EXPECT_EQ(rec(codNumberFromStr(" 42 ", nullptr, nullptr, &n, ASCII), n), "42E0");
    // Without a format the collation's format reader is used, which turns an underflow into zero.
    EXPECT_EQ(rec(codNumberFromStr("1e-1000", nullptr, nullptr, &n, GBK), n), "0E0");
    // The text is passed as a bare pointer, so its end has to be a whole zero unit. A std::string
    // guarantees just one zero byte after its contents, hence the two added here.
    std::string wide = utf16Of("-3.25") + std::string(2, '\0');
    EXPECT_EQ(rec(codNumberFromStr(wide.c_str(), nullptr, nullptr, &n, UTF16), n), "-325E-2");
    std::string wideFmt = utf16Of("9,999.99");
    // The format carries its own length and needs no terminator, but wideFmt has to outlive f16,
    // which only points into it.
    CodText f16{wideFmt.data(), static_cast<CodUint32>(wideFmt.size()), 0};
    std::string wideText = utf16Of("1,234.5") + std::string(2, '\0');
    EXPECT_EQ(rec(codNumberFromStr(wideText.c_str(), &f16, nullptr, &n, UTF16), n), "12345E-1");
    EXPECT_EQ(rec(codNumberFromStr("x", nullptr, nullptr, &n, ASCII), n), kNotNumber);
}

TEST_F(AsciiNumberTest, MaxUint64Constants)
{
    EXPECT_STREQ(gMaxUint64Text, "18446744073709551615");
    CodNumber n;
    CodText t = textOf(gMaxUint64Text);
    // This has to stop the test on failure, since n is not initialised and the comparison would
    // then read an unset value. The 20 digits are below the limit of 38, so the text is read
    // without rounding and the two constants must match exactly.
    ASSERT_EQ(asciiNumberFromText(&t, &n), 0);
    EXPECT_EQ(codNumberCompare(&n, &gMaxUint64Number), 0);
}

}  // namespace
