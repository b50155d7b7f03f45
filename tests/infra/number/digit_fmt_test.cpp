// Number format models: element reading, verification, compilation, TO_CHAR of numbers and
// doubles and TO_NUMBER in single-byte and UTF-16 form, with exact outputs and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "infra/error_fixture.h"
#include "infra/text_util.h"
#include "number/oxi_digit_fmt.h"
#include "number/oxi_large_int.h"
#include "number/oxi_number.h"
#include "number/oxi_number_text.h"
#include "string/oxi_ascii_number.h"

namespace {

// Expected refusals, written in the form that lastError() builds: the word error, the code, then
// the message.
const char* const kBadModel = "error 8 type convert error : invalid number format model";
const char* const kNotNumber = "error 8 type convert error : not a valid number";
const char* const kNotImplemented =
    "error 4 feature \"to_char/to_number format digit element\" has not been implemented yet";

// Takes the recorded error as text and clears it, so it can be called only once per failure.
// Clearing also keeps an expected refusal from showing up in later checks.
std::string lastError()
{
    std::string s = "error " + std::to_string(codGetErrorCode()) + " " + codGetLastErrorMsg();
    codCleanError();
    return s;
}

// A text that cannot be read is reported as a test failure, but the function still returns, with a
// number that started out zeroed.
CodNumber parse(const std::string& s)
{
    CodText t = textOf(s);
    CodNumber n{};
    EXPECT_EQ(asciiNumberFromText(&t, &n), 0) << s;
    return n;
}

// Returns either the formatted text or the error as text, so one string comparison covers both
// success and refusal.
std::string toChar(const std::string& value, const std::string& model, const char* nls = nullptr,
                   CodUint32 maxLen = 64)
{
    CodNumber n = parse(value);
    CodText fmt = textOf(model);
    // Kept in a named string because nlsT points into it. A missing NLS argument is passed on as a
    // null pointer, not as an empty text.
    std::string nlsText = nls != nullptr ? nls : "";
    CodText nlsT = textOf(nlsText);
    std::string buf(maxLen + 8, '\x7F');
    CodText out{buf.data(), 0, 0};
    if (codNumber2Text(&n, &fmt, nls != nullptr ? &nlsT : nullptr, &out, maxLen) != 0) {
        return lastError();
    }
    EXPECT_LE(out.len, maxLen);
    return std::string(out.str, out.len);
}

std::string doubleToChar(double v, const std::string& model)
{
    CodText fmt = textOf(model);
    char buf[80];
    CodText out{buf, 0, 0};
    if (doubleAsTextByFormat(&v, &fmt, nullptr, &out, 64) != 0) {
        return lastError();
    }
    return std::string(out.str, out.len);
}

// Shows the stored coefficient and exponent as they are: 1234.5 held as 12345 with exponent -1
// gives 12345E-1. Equal values stored with different exponents therefore give different strings,
// which a numeric comparison would not notice.
std::string record(const CodNumber& n)
{
    char buf[48];
    CodUint32 len;
    const char* p = codLargeInt2Str(&n.value, buf, sizeof(buf), &len);
    return std::string(n.sign != 0 ? "-" : "") + p + "E" + std::to_string(n.exp);
}

/* TO_NUMBER in both forms; they must agree. */
std::string toNumber(const std::string& text, const char* model, const char* nls = nullptr)
{
    // Slot 0 holds the single-byte result and slot 1 the UTF-16 one. Errors are stored as text as
    // well, so the two forms must also agree on how they refuse.
    std::string results[2];
    for (int wide = 0; wide < 2; wide++) {
        std::string t = wide ? utf16Of(text) : text;
        // A null model becomes an empty string here only to have something to point at; the calls
        // below still get a null pointer, because no model and an empty model are different
        // inputs.
        std::string m = model != nullptr ? (wide ? utf16Of(model) : std::string(model)) : std::string();
        std::string l = nls != nullptr ? (wide ? utf16Of(nls) : std::string(nls)) : std::string();
        CodText tt = textOf(t);
        CodText mt = textOf(m);
        CodText lt = textOf(l);
        CodNumber n{};
        CodResult r = wide ? utf16NumberFromTextByFormat(&tt, model ? &mt : nullptr, nls ? &lt : nullptr, &n)
                           : asciiNumberFromTextByFormat(&tt, model ? &mt : nullptr, nls ? &lt : nullptr, &n);
        results[wide] = r == 0 ? record(n) : lastError();
    }
    EXPECT_EQ(results[0], results[1]) << "UTF-16 differs for '" << text << "' by '" << (model ? model : "") << "'";
    return results[0];
}

class DigitFmtTest : public CleanErrorTest {};

TEST_F(DigitFmtTest, ToCharOfNumbers)
{
    struct Case {
        std::string value;
        std::string model;
        std::string text;
    };
    // The text has a fixed width: one place per model character plus one for the sign, unless S
    // supplies it. So 9,999.99 gives 9 characters, and a value that does not fit fills its width
    // with #. Rounding comes first: 9.99 by 9.9 becomes 10.0, which needs two integer digits and
    // gives ####. A 0 in the model forces zeros from its position on, and -0.001 by 9.99 rounds to
    // zero and loses its sign.
    const Case cases[] = {
        {"1234.5", "9,999.99", " 1,234.50"},
        {"-1234.5", "9,999.99", "-1,234.50"},
        {"12345", "999", "####"},
        {"5", "0999", " 0005"},
        {"5", "9099", "  005"},
        {"5", "0,999", " 0,005"},
        {"5", "9,999", "     5"},
        {"1.005", "9.99", " 1.01"},
        {"5", "S999", "  +5"},
        {"5", "999S", "  5+"},
        {"-5", "S999", "  -5"},
        {"-5", "999S", "  5-"},
        {"5", "$999", "   $5"},
        {"-5", "$999", "  -$5"},
        {"0", "99.99", "   .00"},
        {"0", "999", "   0"},
        {"0", "0.99", " 0.00"},
        {"0", "099.99", " 000.00"},
        {"-0.001", "9.99", "  .00"},
        {"0.5", "9,999.99", "      .50"},
        {"123", "99,999", "    123"},
        {"1234567", "9,999,999", " 1,234,567"},
        {"9.99", "9.9", "####"},
        {"1e125", "9999", "#####"},
        {"0.05", "9.999", "  .050"},
        {"1234.5", "9G999D99", " 1,234.50"},
        {"12.345", "99D9", " 12.3"},
        {"1e3", "9999", " 1000"},
        {"123", "999,", " 123,"},
        {"12", "9999.", "   12."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toChar(c.value, c.model), c.text) << c.value << " by " << c.model;
    }
    // The first NLS character is the decimal character and the second the group separator.
    EXPECT_EQ(toChar("1234.5", "9G999D99", ",."), " 1.234,50");
    EXPECT_EQ(toChar("1234.5", "9,999.99", ",."), " 1,234.50");  // NLS only for 'D' and 'G'

    // These elements are recognised but not supported, so they get a different error from the
    // malformed model 9Q9 below.
    EXPECT_EQ(toChar("1", "FM999"), kNotImplemented);
    EXPECT_EQ(toChar("1", "9.99EEEE"), kNotImplemented);
    EXPECT_EQ(toChar("1", "999MI"), kNotImplemented);
    EXPECT_EQ(toChar("1", "RN"), kNotImplemented);
    EXPECT_EQ(toChar("1", "9Q9"), kBadModel);
    EXPECT_EQ(toChar("1", "9,999.99", nullptr, 8), kBadModel);  // output size 9
    // The largest case that works: 64 digit positions plus the sign place make 65 characters,
    // exactly the limit passed.
    EXPECT_EQ(toChar("1", std::string(64, '9'), nullptr, 65), std::string(64, ' ') + "1");
    EXPECT_EQ(toChar("1", std::string(65, '9')), kBadModel);  // more positions than the map holds
    EXPECT_EQ(toChar("1", "9" + std::string(255, '$')), kBadModel);  // longer than 255 characters
    EXPECT_EQ(toChar("1", "S" + std::string(64, '0'), nullptr, 80), kBadModel);  // 65 characters of text
    // An empty model gives an empty text here, although verification refuses it.
    EXPECT_EQ(toChar("1", ""), "");

    CodNumber n = parse("1");
    char buf[8];
    // The length starts at 3, so finding 0 afterwards shows that the call without a model reset it
    // instead of leaving it alone.
    CodText out{buf, 3, 0};
    FmtDataSet ds;
    ds.convertNumberInfo = fmtConvFuncNumber;
    ASSERT_EQ(asciiNumericAsTextByFormat(&n, &ds, nullptr, nullptr, &out, 8), 0);
    EXPECT_EQ(out.len, 0u);
}

TEST_F(DigitFmtTest, ToCharOfDoubles)
{
    EXPECT_EQ(doubleToChar(1234.5, "9,999.99"), " 1,234.50");
    EXPECT_EQ(doubleToChar(0.1, "9.99"), "  .10");
    EXPECT_EQ(doubleToChar(-2.5, "999.9"), "  -2.5");
    // Rounds to 10.00, which needs a second integer digit, so the five places are filled with #.
    EXPECT_EQ(doubleToChar(9.996, "9.99"), "#####");
    EXPECT_EQ(doubleToChar(0.995, "9.99"), " 1.00");  // its 17 digits are 9.9500000000000000E-001
    // Halves round away from zero: 0.004 drops to .00, while 0.005 goes up to .01.
    EXPECT_EQ(doubleToChar(0.004, "9.99"), "  .00");
    EXPECT_EQ(doubleToChar(0.005, "9.99"), "  .01");
    EXPECT_EQ(doubleToChar(0.0, "99.99"), "   .00");
    // The sign of negative zero is not carried into the text.
    EXPECT_EQ(doubleToChar(-0.0, "S9"), "+0");
    EXPECT_EQ(doubleToChar(1e20, "9999"), "#####");
    // 1e20 has 21 digits, so 21 positions just hold it, with a blank in the sign place.
    EXPECT_EQ(doubleToChar(1e20, std::string(21, '9')), " 100000000000000000000");
    // Only 17 significant digits are taken from the double, and for 0.3 these are a 2 followed by
    // sixteen 9s. The last three of the 20 fraction places are filled with zeros.
    EXPECT_EQ(doubleToChar(0.3, std::string(20, '9') + "." + std::string(20, '9')),
              std::string(21, ' ') + ".29999999999999999000");
    EXPECT_EQ(doubleToChar(1e-5, "9.9999"), "  .0000");
    EXPECT_EQ(doubleToChar(5e-5, "9.9999"), "  .0001");
    // NaN and infinity are refused with an error and not shown as #, which stands for finite
    // values that are too wide.
    EXPECT_EQ(doubleToChar(std::numeric_limits<double>::quiet_NaN(), "999"),
              "error 8 type convert error : invalid double");
    EXPECT_EQ(doubleToChar(-std::numeric_limits<double>::infinity(), "999"),
              "error 8 type convert error : invalid double");
}

TEST_F(DigitFmtTest, FillForInvalidValue)
{
    char buf[16];
    CodText out{buf, 0, 0};
    std::string model = "9,999.99";
    CodText fmt = textOf(model);
    ASSERT_EQ(asciiFillTextForInvalidValue(&fmt, &out, 16), 0);
    // Eight model characters plus the sign place give nine # characters, the same width a valid
    // value would take.
    EXPECT_EQ(std::string(out.str, out.len), "#########");
    ASSERT_EQ(asciiFillTextForInvalidValue(nullptr, &out, 16), 0);
    EXPECT_EQ(out.len, 0u);
    // One place short of the nine needed: the call fails instead of cutting the fill.
    EXPECT_EQ(asciiFillTextForInvalidValue(&fmt, &out, 8), -1);
    EXPECT_EQ(lastError(), kBadModel);
}

TEST_F(DigitFmtTest, Verification)
{
    struct Case {
        std::string model;
        int size;  // -1: refused
    };
    // The size is the longest output a model can give. 9,999.99 needs 8 places plus a sign,
    // S0999D99 brings its own sign place and stays at 8, FM adds nothing, and L counts for 10, so
    // L999 gives 10 + 3 + 1 = 14. The limit is 64: 63 nines plus the sign reach it, and 64 nines
    // are refused. Other refusals concern order and repetition, such as a second period, an S
    // between digits, a comma in front or after the period, or D mixed with a plain period.
    const Case cases[] = {
        {"9,999.99", 9}, {"S0999D99", 8}, {"FM999", 4},  {"L999", 14}, {"RN", 15},   {"999TM", 64},
        {"$9", 3},       {"9.99EEEE", 10}, {"", -1},       {"9.9.9", -1}, {"S99S9", -1}, {"99S9", -1},
        {",999", -1},    {"9.9,9", -1},   {"9.9D9", -1},  {"9,9G9", -1}, {"9,9EEEE", -1}, {"RNRN", -1},
        {"$$9", -1},     {"BB9", -1},     {"TMTM", -1},   {"9Q", -1},    {std::string(64, '9'), -1},
        {std::string(63, '9'), 64},       {"9" + std::string(255, '9'), -1},
    };
    for (const Case& c : cases) {
        // Each model is checked in both encodings, which must give the same size or the same
        // refusal.
        for (int wide = 0; wide < 2; wide++) {
            std::string m = wide ? utf16Of(c.model) : c.model;
            CodText t = textOf(m);
            CodUint32 size = 0;
            CodResult r = wide ? utf16VerifyDigitTypeFmt(&t, &size) : asciiVerifyDigitTypeFmt(&t, &size);
            if (c.size < 0) {
                EXPECT_EQ(r, -1) << c.model;
                EXPECT_EQ(lastError(), kBadModel) << c.model;
            } else {
                EXPECT_EQ(r, 0) << c.model;
                EXPECT_EQ(size, static_cast<CodUint32>(c.size)) << c.model;
            }
        }
    }
}

TEST_F(DigitFmtTest, ElementReading)
{
    struct Case {
        std::string model;
        std::vector<DigitFmtElementId> elements;  // empty: refused at the end
    };
    // Letters match in either case, but RN and TH exist as separate upper and lower elements, so
    // the mixed Rn and Th are refused. Two-letter elements are tried as a whole: sg is one
    // element, while S9 is a sign followed by a digit.
    const Case cases[] = {
        {"sg", {DIGIT_ELMT_SG}},
        {"S9", {DIGIT_ELMT_SIGN, DIGIT_ELMT_9}},
        {"eeee", {DIGIT_ELMT_EEEE}},
        {"fmFx", {DIGIT_ELMT_FM, DIGIT_ELMT_FX}},
        {"mIpLpr", {DIGIT_ELMT_MI, DIGIT_ELMT_PL, DIGIT_ELMT_PR}},
        {"RNrn", {DIGIT_ELMT_UPPER_RN, DIGIT_ELMT_LOWER_RN}},
        {"TmtMTHth", {DIGIT_ELMT_TM, DIGIT_ELMT_TM, DIGIT_ELMT_UPPER_TH, DIGIT_ELMT_LOWER_TH}},
        {"$,.09bcdglguvx",
         {DIGIT_ELMT_DOLLAR, DIGIT_ELMT_COMMA, DIGIT_ELMT_PERIOD, DIGIT_ELMT_0, DIGIT_ELMT_9, DIGIT_ELMT_B,
          DIGIT_ELMT_C, DIGIT_ELMT_D, DIGIT_ELMT_G, DIGIT_ELMT_L, DIGIT_ELMT_G, DIGIT_ELMT_U, DIGIT_ELMT_V,
          DIGIT_ELMT_X}},
        {"EEE", {}},
        {"Rn", {}},
        {"Th", {}},
        {"F", {}},
        {"9M", {DIGIT_ELMT_9}},
        {"P9", {}},
    };
    for (const Case& c : cases) {
        for (int wide = 0; wide < 2; wide++) {
            std::string m = wide ? utf16Of(c.model) : c.model;
            CodText t = textOf(m);
            // The reading position lives with the caller and is moved on by each fetch, so it must
            // start at 0 for every model.
            CodUint8 pos = 0;
            CodBool done = COD_FALSE;
            std::vector<DigitFmtElementId> got;
            CodResult r = 0;
            // The end is reported together with the last element, not by an extra call, so every
            // successful fetch adds exactly one entry. Elements read before a failure are kept: 9M
            // yields the 9 and then fails at the M.
            while (!done && r == 0) {
                DigitFmtElementId e;
                r = wide ? utf16FetchDigitElmt(&t, &e, &pos, &done) : asciiFetchDigitElmt(&t, &e, &pos, &done);
                if (r == 0) {
                    got.push_back(e);
                }
            }
            EXPECT_EQ(got, c.elements) << c.model;
            if (r != 0) {
                EXPECT_EQ(lastError(), kBadModel) << c.model;
            }
        }
    }
}

TEST_F(DigitFmtTest, Compilation)
{
    std::string model = "S0999D99";
    CodText t = textOf(model);
    DigitFmt f;
    ASSERT_EQ(asciiGenerateDigitFmt(&t, &f), 0);
    // Five 9s and one 0 are counted over the whole model. The 0 is a digit position too, which
    // gives four digits before the period and two after it.
    EXPECT_EQ(f.elmtsCount[DIGIT_ELMT_9], 5);
    EXPECT_EQ(f.elmtsCount[DIGIT_ELMT_0], 1);
    EXPECT_EQ(f.lengthOfNonZero, 3);
    EXPECT_EQ(f.numDigitBeforePeriod, 4);
    EXPECT_EQ(f.numDigitAfterPeriod, 2);
    EXPECT_EQ(f.leadingZeroPosition, 1);
    EXPECT_TRUE(f.signPosition);
    EXPECT_TRUE(f.periodFmtAppear);
    EXPECT_EQ(f.decimalCharacter, '.');
    EXPECT_EQ(f.groupSeparator, ',');
    EXPECT_EQ(f.groupSeparatorMap, 0u);

    // The same format object is compiled again and again, so each call must also reset what the
    // previous model set, such as the sign flag here and the period flag further down.
    model = "9,999.99";
    t = textOf(model);
    ASSERT_EQ(asciiGenerateDigitFmt(&t, &f), 0);
    // Bits are given out from the highest down, one per digit or separator; the period gets none.
    // The comma is second, so the second-highest bit is set.
    EXPECT_EQ(f.groupSeparatorMap, 0x4000000000000000ull);  // 0 1 0 0 0 0 0 from the top
    // 255 stands for a model without a 0.
    EXPECT_EQ(f.leadingZeroPosition, 255);
    EXPECT_FALSE(f.signPosition);

    model = "99S";
    t = textOf(model);
    ASSERT_EQ(asciiGenerateDigitFmt(&t, &f), 0);
    // The flag is true only for a sign in front; a trailing S leaves it false.
    EXPECT_FALSE(f.signPosition);
    EXPECT_FALSE(f.periodFmtAppear);
    EXPECT_EQ(f.numDigitBeforePeriod, 2);
    EXPECT_EQ(f.numDigitAfterPeriod, 0);

    // No model compiles successfully into an empty format.
    ASSERT_EQ(asciiGenerateDigitFmt(nullptr, &f), 0);
    EXPECT_EQ(f.numDigitBeforePeriod, 0);
    std::string wide = utf16Of("9G9D9");
    t = textOf(wide);
    // The wide form fills its own pair of separator fields, while the separator map is the same as
    // for single-byte text.
    ASSERT_EQ(utf16GenerateDigitFmt(&t, &f), 0);
    EXPECT_EQ(f.decimalCharacterUtf16, '.');
    EXPECT_EQ(f.groupSeparatorUtf16, ',');
    EXPECT_EQ(f.groupSeparatorMap, 0x4000000000000000ull);

    model = std::string(64, '9');
    t = textOf(model);
    ASSERT_EQ(asciiGenerateDigitFmt(&t, &f), 0);
    EXPECT_EQ(f.numDigitBeforePeriod, 64);
    // Separators use up positions as well: 32 digits and 33 commas make 65, one more than the 64
    // bits of the map.
    model = std::string(32, '9') + std::string(33, ',');
    t = textOf(model);
    EXPECT_EQ(asciiGenerateDigitFmt(&t, &f), -1);
    EXPECT_EQ(lastError(), kBadModel);

    EXPECT_TRUE(oxiDigitFmtIsImplemented(DIGIT_ELMT_SIGN));
    EXPECT_FALSE(oxiDigitFmtIsImplemented(DIGIT_ELMT_FM));
    EXPECT_FALSE(oxiDigitFmtIsImplemented(static_cast<DigitFmtElementId>(26)));
    CodUint32 size;
    // Counts filled in by hand as for L999, so the result must match the 14 that verification
    // gives for that model.
    CodUint8 counts[__DIGIT_ELMT_COUNT__] = {};
    counts[DIGIT_ELMT_9] = 3;
    counts[DIGIT_ELMT_L] = 1;
    codCalDigitFmtReturnLength(counts, &size);
    EXPECT_EQ(size, 14u);
}

TEST_F(DigitFmtTest, ToNumber)
{
    // Static strings, because the cases keep the raw pointer from c_str() as their model.
    static const std::string nines64(64, '9');
    static const std::string nines63(63, '9');
    struct Case {
        std::string text;
        const char* model;
        std::string expected;
    };
    // The text must follow the model. Leading 9s may be missing, so 34.5 fits 9,999.99, but a
    // comma has to sit where the model puts it, which rules out 1,23.5. S and the dollar sign are
    // required when the model has them; without S only a minus is accepted. A 0 demands digits
    // from its place on: 0999 needs four and 9099 three. Leading blanks are skipped, trailing ones
    // are not. The 63 nines exceed the 38 digits kept and round up to 1 followed by 63 zeros.
    const Case cases[] = {
        {"1,234.5", "9,999.99", "12345E-1"},
        {"34.5", "9,999.99", "345E-1"},
        {"1,23.5", "9,999.99", kNotNumber},
        {"+5", "999", kNotNumber},
        {"5-", "999S", "-5E0"},
        {"12345", "999", kNotNumber},
        {"-5", "999", "-5E0"},
        {"+5", "S999", "5E0"},
        {"5", "S999", kNotNumber},
        {"-", "S999", kNotNumber},
        {"-", "999S", kNotNumber},
        {"5+", "S999", kNotNumber},
        {"$5", "$999", "5E0"},
        {"-$5", "$999", "-5E0"},
        {"5", "$999", kNotNumber},
        {"$5", "999", kNotNumber},
        {"0005", "0999", "5E0"},
        {"5", "0999", kNotNumber},
        {"005", "9099", "5E0"},
        {"05", "9099", kNotNumber},
        {"   12", "999", "12E0"},
        {"12 ", "999", kNotNumber},
        {"123", "99,999", "123E0"},
        {"1,234", "99,999", "1234E0"},
        {"12,34", "99,999", kNotNumber},
        {",5", "9,999.99", kNotNumber},
        {"1.234", "9.99", kNotNumber},
        {".", "9.99", "0E0"},
        {"-.", "S9.99", "0E0"},
        {"1.5.", "9.99", kNotNumber},
        {"1.5", "99", kNotNumber},
        {"12.", "99.", "12E0"},
        {nines64, nines64.c_str(), kNotNumber},
        {nines63, nines63.c_str(), "10000000000000000000000000000000000000E26"},
        {"", "999", kNotNumber},
        {"1", "FM999", kNotImplemented},
        {"1", "9Q", kBadModel},
        {" 1e-1000", nullptr, "0E0"},
        {"x", nullptr, kNotNumber},
        {"", nullptr, kNotNumber},
        {"5", "", "5E0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(toNumber(c.text, c.model), c.expected) << "'" << c.text << "' by " << (c.model ? c.model : "-");
    }
    EXPECT_EQ(toNumber("1.234,5", "9G999D99", ",."), "12345E-1");
    EXPECT_EQ(toNumber("1,5", "9D9", ","), "15E-1");  // the NLS decimal character equal to the default separator
    // With the two characters swapped by NLS, the usual spelling no longer fits the model.
    EXPECT_EQ(toNumber("1,234.5", "9G999D99", ",."), kNotNumber);
}

TEST_F(DigitFmtTest, ToNumberReadsWhatToCharWrote)
{
    const char* models[] = {"9,999.99", "S0999D99", "$99,999", "999S", "09.9999", "9G999G999D999"};
    const char* values[] = {"0", "1", "-1", "12.5", "-1234.56", "0.05", "999.999", "7"};
    for (const char* model : models) {
        for (const char* value : values) {
            std::string text = toChar(value, model);
            // A value too wide for the model was written as # characters and a refused one came
            // back as an error text; neither holds a number to read.
            if (text.find('#') != std::string::npos || text.rfind("error", 0) == 0) {
                continue;
            }
            // Goes through both encodings, so a difference between them on text from TO_CHAR is
            // reported as well.
            std::string back = toNumber(text, model);
            if (back.rfind("error", 0) == 0) {
                ADD_FAILURE() << value << " by " << model << " wrote '" << text << "', read " << back;
                continue;
            }
            CodNumber expected = parse(value);
            CodNumber rounded = expected;
            DigitFmt f;
            std::string m = model;
            CodText mt = textOf(m);
            ASSERT_EQ(asciiGenerateDigitFmt(&mt, &f), 0);
            // TO_CHAR rounded to the model's fraction digits, so the expected value must be
            // rounded the same way. For 12.5 the exponent is -1 and 999S has no fraction places,
            // so 1 > 0 and it is rounded. A zero has nothing to round and is left alone.
            if ((rounded.value.item64[0] | rounded.value.item64[1]) != 0 && -rounded.exp > f.numDigitAfterPeriod) {
                ASSERT_EQ(codNumberRound(&rounded, 38, f.numDigitAfterPeriod), 0);
            }
            std::string btxt = text;
            CodText bt = textOf(btxt);
            CodNumber got;
            ASSERT_EQ(asciiNumberFromTextByFormat(&bt, &mt, nullptr, &got), 0);
            // Compared by value, because the number read back from padded text may be stored with
            // another exponent than the original.
            EXPECT_EQ(codNumberCompare(&got, &rounded), 0) << value << " by " << model << " -> '" << text << "'";
        }
    }
}

TEST_F(DigitFmtTest, AdjustByFormat)
{
    struct Case {
        std::string value;
        const char* model;
        bool fits;
    };
    // The value is checked as if it were text to be read by the model, not text to be written.
    // 1234 has too many integer digits for 999.99 and 1.234 too many fraction digits. A plain 5
    // lacks the sign, dollar, comma or leading zeros that the other models demand, while -5 and
    // 1234 bring what S999 and 0999 ask for. Without a model every check is skipped.
    const Case cases[] = {
        {"123.45", "999.99", true}, {"1234", "999.99", false},   {"1.234", "999.99", false},
        {"-5", "S999", true},       {"5", "S999", false},        {"5", "$999", false},
        {"5", "9,999", false},      {"5", "0999", false},        {"1234", "0999", true},
        {"0", "999", true},         {"7", nullptr, true},
    };
    for (const Case& c : cases) {
        CodNumber src = parse(c.value);
        std::string m = c.model != nullptr ? c.model : "";
        CodText mt = textOf(m);
        CodNumber dst{};
        CodResult r = codNumberAdjustByFormat(c.model != nullptr ? &mt : nullptr, &src, &dst);
        if (c.fits) {
            ASSERT_EQ(r, 0) << c.value << " by " << m;
            // A number that fits is passed on unchanged, byte for byte, with no rounding or
            // rescaling.
            EXPECT_EQ(std::memcmp(&src, &dst, sizeof(src)), 0);
        } else {
            EXPECT_EQ(r, -1) << c.value << " by " << m;
            EXPECT_EQ(lastError(), kNotNumber);
        }
    }
    // Built by hand to keep the trailing zero in the coefficient. Counted as stored, its three
    // fraction digits would be refused by 9.99, just as 1.234 is refused by 999.99 above.
    CodNumber trailing{};
    trailing.value.item64[0] = 1230;
    trailing.exp = -3;  // 1.230: two fraction digits once the zero is dropped
    std::string m = "9.99";
    CodText mt = textOf(m);
    CodNumber dst;
    EXPECT_EQ(codNumberAdjustByFormat(&mt, &trailing, &dst), 0);
}

}  // namespace
