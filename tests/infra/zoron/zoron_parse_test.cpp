// The JSON text parser: grammar, syntax errors with their line and column, strings and escapes,
// raw UTF-8, duplicate keys, limits, number squeezing and the extended "$" objects.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "zoron/oxi_zoron_builder.h"
#include "zoron_text_fixture.h"

namespace {

namespace zl = zorontest;

class ZoronParseTest : public ZoronTextTest {};

TEST_F(ZoronParseTest, SyntaxErrorsNameTheirLineAndColumn)
{
    struct Case {
        std::string text;
        int line;
        int column;
        const char* what;
    };
    const Case cases[] = {
        {"", 1, 0, "EOF while parsing a value"},
        {"  \n ", 2, 1, "EOF while parsing a value"},
        {"True", 1, 1, "invalid character"},
        {"Null", 1, 1, "invalid character"},
        {"truex", 1, 5, "trailing characters"},
        {"tru", 1, 3, "EOF while parsing a value"},
        {"trux", 1, 1, "ident expected"},
        {"01", 1, 2, "invalid number"},
        {"-01", 1, 3, "invalid number"},
        {"-", 1, 1, "EOF while parsing a value"},
        {"-x", 1, 2, "invalid number"},
        {"1.", 1, 2, "EOF while parsing a value"},
        {"1e", 1, 2, "EOF while parsing a value"},
        {"1e+", 1, 3, "EOF while parsing a value"},
        {"1.e5", 1, 3, "invalid number"},
        {"1ex", 1, 3, "invalid number"},
        {"+1", 1, 1, "invalid character"},
        {".5", 1, 1, "invalid character"},
        {"1 2", 1, 3, "trailing characters"},
        {"[1,]", 1, 4, "invalid character"},
        {"{\"a\":1,}", 1, 8, "key must be a string"},
        {"{1:1}", 1, 2, "key must be a string"},
        {"{\"a\" 1}", 1, 6, "`:` expected"},
        {"[1 2]", 1, 4, "`,` or `]` expected"},
        {"{\"a\":1 \"b\"}", 1, 10, "`,` or `}` expected"},
        {"[\n1,\n x]", 3, 2, "invalid character"},
        {"[1,\n", 2, 0, "EOF while parsing a value"},
        {"\"abc", 1, 4, "EOF while parsing a string"},
        {"\"a\\", 1, 3, "EOF while parsing a string"},
        {"\"\\u12", 1, 5, "EOF while parsing a string"},
        {"\"\\uD83D\"", 1, 7, "invalid escape char found"},
        {"\"\\udfff\"", 1, 7, "invalid escape char found"},
        {"\"\\u00g0\"", 1, 6, "invalid escape char found"},
        {"\"\\x\"", 1, 3, "invalid escape char found"},
        {"\"a\tb\"", 1, 3, "control character (\\\\u0000-\\\\u001F) found while parsing a string"},
        {"\"a\nb\"", 2, 0, "control character (\\\\u0000-\\\\u001F) found while parsing a string"},
        {"\"\x1f\"", 1, 2, "control character (\\\\u0000-\\\\u001F) found while parsing a string"},
        {std::string("\"\0\"", 3), 1, 2, "control character (\\\\u0000-\\\\u001F) found while parsing a string"},
        // Raw bytes must be valid UTF-8: the offending byte is reported.
        {"\"a\xff\"", 1, 3, "invalid character"},
        {"\"\xc0\x80\"", 1, 2, "invalid character"},
        {"\"\xed\xa0\x80\"", 1, 3, "invalid character"},
        {"\"\xe2\x82\"", 1, 4, "invalid character"},
        {"\"\xf4\x90\x80\x80\"", 1, 3, "invalid character"},
        {"\"\x80\"", 1, 2, "invalid character"},
        // Outside strings a byte from 0x80 up is no token.
        {"\xc3\xa9", 1, 1, "invalid character"},
        {"[1,\xff]", 1, 4, "invalid character"},
    };
    for (const Case& c : cases) {
        OwnedDoc d;
        EXPECT_EQ(parse(c.text, false, &d), -1) << c.text;
        expectError(ERR_CMM_ZORON_JSON_SYNTAX_ERROR, syntax(c.line, c.column, c.what).c_str());
        EXPECT_EQ(d.doc.data.ptr, nullptr);
    }
}

TEST_F(ZoronParseTest, LiteralsStringsAndWhiteSpace)
{
    EXPECT_EQ(parsed("tRUE"), (Bytes{0x05, 0x01}));
    EXPECT_EQ(parsed(" faLSE \n\t\r\v\f"), (Bytes{0x05, 0x00}));
    EXPECT_EQ(parsed("nULL"), (Bytes{0x06}));
    EXPECT_EQ(parsed("[true,false,null]"), zl::array({zl::boolean(true), zl::boolean(false), zl::null()}));
    EXPECT_EQ(parsed("\"\""), (Bytes{0x03, 0x00}));
    EXPECT_EQ(parsed("\"\\u00e9\""), (Bytes{0x03, 0x02, 0xc3, 0xa9}));
    EXPECT_EQ(parsed("\"\\u20AC\""), (Bytes{0x03, 0x03, 0xe2, 0x82, 0xac}));
    EXPECT_EQ(parsed("\"\\u0000\""), (Bytes{0x03, 0x01, 0x00}));
    EXPECT_EQ(parsed(R"("a\"\\\/\b\f\n\r\tz")"), zl::string("a\"\\/\b\f\n\r\tz"));
    // Raw 0x7F, two-, three- and four-byte characters are taken over unchanged.
    EXPECT_EQ(parsed("\"\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\""), zl::string("\x7f\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80"));
    // An escape in a long string: the bytes before it are kept.
    std::string longText(300, 'q');
    EXPECT_EQ(parsed("\"" + longText + "\\n" + longText + "\""), zl::string(longText + "\n" + longText));
}

// Strings are scanned many bytes a step: a byte that ends the plain run is found, and reported
// at its own column, wherever it falls in a step and whether or not a full step is left after it.
TEST_F(ZoronParseTest, StringStopsAreFoundAtEveryOffset)
{
    const std::string syntaxCtrl = "control character (\\\\u0000-\\\\u001F) found while parsing a string";
    for (size_t k = 0; k < 40; k++) {
        for (size_t tail : {0, 3, 20}) {
            std::string head(k, 'a');
            std::string rest(tail, 'b');
            EXPECT_EQ(parsed("\"" + head + "\\n" + rest + "\""), zl::string(head + "\n" + rest)) << k;
            EXPECT_EQ(parsed("\"" + head + "\xc3\xa9" + rest + "\""), zl::string(head + "\xc3\xa9" + rest)) << k;
            EXPECT_EQ(parsed("[\"" + head + "\"," + "\"" + rest + "\"]"), zl::array({zl::string(head), zl::string(rest)})) << k;
            const std::pair<std::string, std::string> bad[] = {
                {"\x01", syntaxCtrl}, {"\x1f", syntaxCtrl}, {"\xff", "invalid character"}, {"\x80", "invalid character"}};
            for (const auto& [byte, what] : bad) {
                OwnedDoc d;
                EXPECT_EQ(parse("\"" + head + byte + rest + "\"", false, &d), -1) << k;
                expectError(ERR_CMM_ZORON_JSON_SYNTAX_ERROR, syntax(1, static_cast<int>(k) + 2, what).c_str());
            }
            OwnedDoc d;
            EXPECT_EQ(parse("\"" + head + rest, false, &d), -1) << k;
            expectError(ERR_CMM_ZORON_JSON_SYNTAX_ERROR,
                        syntax(1, static_cast<int>(k + tail) + 1, "EOF while parsing a string").c_str());
        }
    }
}

TEST_F(ZoronParseTest, MembersAreInKeyOrderAndTheLastDuplicateWins)
{
    EXPECT_EQ(reformat(R"({"a":1,"a":2})"), R"({"a":2})");
    EXPECT_EQ(reformat(R"({"b":1,"aa":2,"a":3})"), R"({"a":3,"b":1,"aa":2})");
    EXPECT_EQ(reformat(R"({"b":1,"a":2,"b":3,"a":4,"c":5,"b":6})"), R"({"a":4,"b":6,"c":5})");
    EXPECT_EQ(reformat(R"({"x":{"z":1,"y":[{"q":1,"p":2}]},"w":{}})"), R"({"w":{},"x":{"y":[{"p":2,"q":1}],"z":1}})");
    Bytes b = parsed(R"({"b":1,"aa":2})", true);
    EXPECT_EQ(b, zl::object({{"b", zl::tinyint(1)}, {"aa", zl::tinyint(2)}}));
}

TEST_F(ZoronParseTest, NestingAndChildrenLimits)
{
    EXPECT_FALSE(parsed(std::string(100, '[') + std::string(100, ']')).empty());
    OwnedDoc d;
    EXPECT_EQ(parse(std::string(101, '[') + std::string(101, ']'), false, &d), -1);
    expectError(ERR_CMM_ZORON_NESTING_TOO_DEEPLY, "nesting too deeply");
    std::string mixed(50, '[');
    for (int i = 0; i < 51; i++) {
        mixed += "{\"a\":";
    }
    EXPECT_EQ(parse(mixed, false, &d), -1);
    expectError(ERR_CMM_ZORON_NESTING_TOO_DEEPLY, "nesting too deeply");

    std::string elements = "[0";
    for (int i = 1; i < 65535; i++) {
        elements += ",0";
    }
    Bytes b = parsed(elements + "]", true);
    ASSERT_FALSE(b.empty());
    ZoronArray arr = arrayOf(b);
    EXPECT_EQ(zoronArrayGetElementCount(&arr), 65535);
    EXPECT_EQ(parse(elements + ",0]", true, &d), -1);
    expectError(ERR_CMM_ZORON_TOO_MANY_CHILDREN, "too many children in the current object or array");
}

TEST_F(ZoronParseTest, LargeObjectsAreSortedOnce)
{
    // Keys in descending order: the worst case for sorting per member.
    std::string text = "{";
    for (int i = 65534; i >= 0; i--) {
        text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + (i > 0 ? "," : "}");
    }
    OwnedDoc d;
    ASSERT_EQ(parse(text, true, &d), 0) << codGetLastErrorMsg();
    EXPECT_EQ(zoronCheckData(&d.doc), 0) << codGetLastErrorMsg();
    ZoronObject o{};
    ASSERT_EQ(zoronGetObject(&d.doc, &o), 0);
    EXPECT_EQ(zoronObjectGetElementCount(&o), 65535);
    CodText k{const_cast<CodChar*>("k40000"), 6, 0};
    CodBool found = COD_FALSE;
    CodInt32 v = 0;
    ASSERT_EQ(zoronObjectGetInteger(&o, &k, &found, &v), 0);
    EXPECT_TRUE(found);
    EXPECT_EQ(v, 40000);

    OwnedDoc over;
    EXPECT_EQ(parse(text.substr(0, text.size() - 1) + ",\"extra\":1}", true, &over), -1);
    expectError(ERR_CMM_ZORON_TOO_MANY_CHILDREN, "too many children in the current object or array");
    // Duplicates do not count twice.
    EXPECT_EQ(parse(text.substr(0, text.size() - 1) + ",\"k7\":1}", true, &over), 0) << codGetLastErrorMsg();
}

TEST_F(ZoronParseTest, KeysOverTheLimitAreRefused)
{
    OwnedDoc d;
    EXPECT_EQ(parse("{\"" + std::string(65536, 'k') + "\":1}", false, &d), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: zoron object key longer than 65535 bytes");
    EXPECT_EQ(parse("{\"" + std::string(65535, 'k') + "\":1}", false, &d), 0);
}

TEST_F(ZoronParseTest, ExtendedNumbersTakeTheSmallestType)
{
    struct Case {
        const char* text;
        Bytes bytes;
    };
    const Case cases[] = {
        {"12", zl::tinyint(12)},
        {"127", zl::tinyint(127)},
        {"-128", zl::tinyint(-128)},
        {"128", zl::smallint(128)},
        {"-129", zl::smallint(-129)},
        {"32768", zl::integer(32768)},
        {"2147483648", zl::bigint(2147483648LL)},
        {"-9223372036854775808", zl::bigint(INT64_MIN)},
        {"1.5", zl::dbl(1.5)},
        {"1e2", zl::tinyint(100)},
        {"2.50e1", zl::tinyint(25)},
        {"2.5e-1", zl::dbl(0.25)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parsed(c.text, true), c.bytes) << c.text;
    }
    Bytes big = parsed("9223372036854775808", true);
    ASSERT_FALSE(big.empty());
    EXPECT_EQ(big[0], ZORON_TYPE_NUMBER);
    EXPECT_EQ(codGetErrorCode(), 0);
    // Without extended mode every number is a NUMBER.
    for (const char* t : {"12", "1.5", "-0", "123456789012345678901234567890"}) {
        Bytes b = parsed(t, false);
        ASSERT_FALSE(b.empty()) << t;
        EXPECT_EQ(b[0], ZORON_TYPE_NUMBER) << t;
    }
    EXPECT_EQ(reformat("[0.5,-0.5,1e3,12]"), "[0.5,-0.5,1000,12]");
    EXPECT_EQ(parsed("-3e4"), parsed("-30000"));
    EXPECT_EQ(parsed("-3e4", true), zl::smallint(-30000));
}

// The stored value of a number token as the decimal reader gives it, normalised, squeezed in
// extended mode as the conversions give it: the parser's fast reading must agree byte for byte.
Bytes referenceNumber(const std::string& token, bool extended)
{
    CodText t{const_cast<CodChar*>(token.data()), static_cast<CodUint32>(token.size()), 0};
    CodNumber n{};
    if (codNumberFromText(&t, nullptr, nullptr, &n, UTF8) != 0) {
        codCleanError();
        return {};
    }
    codNumberNormalize(&n);
    Zoron doc{};
    CodMemAlloc* sys = codMemGetSystemAlloc();
    CodInt64 v = 0;
    CodDouble d = 0;
    if (!extended) {
        EXPECT_EQ(zoronBuildScalarNumber(sys, &n, &doc), 0);
    } else if (!codNumberIsInteger(&n)) {
        EXPECT_EQ(codNumberToDouble(&n, &d), 0);
        EXPECT_EQ(zoronBuildScalarDouble(sys, d, &doc), 0);
    } else if (codNumberToInt64(&n, &v) != 0) {
        codCleanError();
        EXPECT_EQ(zoronBuildScalarNumber(sys, &n, &doc), 0);
    } else if (v >= -128 && v <= 127) {
        EXPECT_EQ(zoronBuildScalarTinyint(sys, static_cast<CodInt8>(v), &doc), 0);
    } else if (v >= -32768 && v <= 32767) {
        EXPECT_EQ(zoronBuildScalarSmallint(sys, static_cast<CodInt16>(v), &doc), 0);
    } else if (v >= INT32_MIN && v <= INT32_MAX) {
        EXPECT_EQ(zoronBuildScalarInteger(sys, static_cast<CodInt32>(v), &doc), 0);
    } else {
        EXPECT_EQ(zoronBuildScalarBigint(sys, v, &doc), 0);
    }
    Bytes b(doc.data.ptr, doc.data.ptr + doc.data.len);
    zoronFree(&doc);
    return b;
}

TEST_F(ZoronParseTest, NumbersStoreWhatTheDecimalReaderGives)
{
    std::mt19937 gen(99);
    std::vector<std::string> tokens = {"0", "-0", "0.000", "-0.0e5", "1e126", "1e-130", "9.99e125", "123e-3",
                                       "100", "1000000000000000000000000000000000000000", "0.1", "-2.5E+3",
                                       "9223372036854775807", "9223372036854775808", "-9223372036854775808",
                                       "-9223372036854775809", "18446744073709551616", "1.7976931348623157e308",
                                       "4.9e-324", "0.30000000000000004", "123456789012345678901234567890123456789",
                                       "1234567890123456789012345678901234567.8", "12345678901234567890123456789012345678.9",
                                       // trailing and leading zeros around the 19-digit word
                                       "0.000123000", "1200.000", "120e5", "0.00e3", "1000000000000000000.5",
                                       "10000000000000000000", "1234567890123456789000.5000", "0.0000000000000000000001",
                                       "100000000000000000000000000000000000000e-38", "5.0000000000000000000000",
                                       "1234567890123456789.1234567890123456789", "12345678901234567890.10",
                                       // zero and one around the exponents the fast reading takes
                                       "0e500", "-0.000e-999", "0e99999", "1e100", "1e-100", "10e99",
                                       "0.1e-99", "1e-129", "1e-131", "9.99e125", "9.999999e125"};
    for (int i = 0; i < 3000; i++) {
        std::string t = gen() % 2 ? "-" : "";
        int intDigits = static_cast<int>(gen() % 25);
        bool zeroLead = gen() % 5 == 0; /* "0.xxx": a run of leading zeros in the fraction */
        t += zeroLead ? "0" : std::to_string(1 + gen() % 9);
        for (int k = 0; k < intDigits && !zeroLead; k++) {
            t += static_cast<char>('0' + (gen() % 4 == 0 ? 0 : gen() % 10));
        }
        if (gen() % 2) {
            t += ".";
            int frac = 1 + static_cast<int>(gen() % 20);
            for (int k = 0; k < frac; k++) {
                t += static_cast<char>('0' + (gen() % 3 == 0 ? 0 : gen() % 10));
            }
        }
        if (gen() % 3 == 0) {
            t += (gen() % 2 ? "e-" : "E+") + std::to_string(gen() % 140);
        }
        tokens.push_back(t);
    }
    for (const std::string& t : tokens) {
        for (bool extended : {false, true}) {
            Bytes expected = referenceNumber(t, extended);
            OwnedDoc d;
            if (expected.empty()) {
                EXPECT_EQ(parse(t, extended, &d), -1) << t;
                codCleanError();
                continue;
            }
            ASSERT_EQ(parse(t, extended, &d), 0) << t << ": " << codGetLastErrorMsg();
            EXPECT_EQ(d.bytes(), expected) << t << (extended ? " extended" : " plain");
            // Inside a text the last digits of a run are read with the bytes after them, at the
            // end of the text one by one: both give the same value.
            EXPECT_EQ(parsed("[" + t + "," + t + "]", extended), zl::array({expected, expected}))
                << t << (extended ? " extended" : " plain");
        }
    }
}

// Digits are scanned many bytes a step: whatever follows a run of any length (a point, an
// exponent, a comma, a blank, a bracket, the end), the number is the one read on its own.
TEST_F(ZoronParseTest, NumbersEndWhereverTheirDigitsStop)
{
    for (size_t k = 1; k < 30; k++) {
        std::string digits;
        for (size_t i = 0; i < k; i++) {
            digits += static_cast<char>('1' + i % 9);
        }
        for (const std::string& number : {digits, "-" + digits, digits + ".5", "0." + digits, digits + "e2",
                                          "1." + digits + "E-" + std::to_string(k)}) {
            for (bool extended : {false, true}) {
                Bytes alone = parsed(number, extended);
                ASSERT_FALSE(alone.empty()) << number;
                EXPECT_EQ(parsed("[" + number + "," + number + " ,\n" + number + "]", extended),
                          zl::array({alone, alone, alone}))
                    << number;
                EXPECT_EQ(parsed("{\"k\":" + number + "}", extended), zl::object({{"k", alone}})) << number;
            }
        }
    }
}

TEST_F(ZoronParseTest, ExtendedObjectsBecomeTypedScalars)
{
    struct Case {
        const char* text;
        Bytes bytes;
    };
    const Case cases[] = {
        {R"({"$numberInt":"12"})", zl::integer(12)},
        {R"({"$numberInt":12})", zl::integer(12)},
        {R"({"$numberByte":"-5"})", zl::tinyint(-5)},
        {R"({"$numberShort":"300"})", zl::smallint(300)},
        {R"({"$numberLong":"9007199254740993"})", zl::bigint(9007199254740993LL)},
        {R"({"$numberDouble":"2.5"})", zl::dbl(2.5)},
        {R"({"$numberFloat":"1.5"})", zl::fixed(11, 0x3fc00000, 4)},
        {R"({"$binary":"AQID"})", zl::binary("\x01\x02\x03")},
        {R"({"$binary":{"base64":"AQID","subType":0}})", zl::binary("\x01\x02\x03")},
        {R"({"$zorvelTimestamp":"1970-01-01T00:00:01.000000"})", zl::fixed(14, 1000000, 8)},
        {R"({"$oracleTimestamp":"1970-01-01T00:00:00.000000"})", zl::fixed(14, 0, 8)},
        {R"({"$zorvelDate":"1970-01-02T00:00:00.000000"})", zl::fixed(15, 86400000000ULL, 8)},
        {R"({"$zorvelTime":"T01:00:00.000000"})", zl::fixed(16, 3600000000ULL, 8)},
        {R"([{"$numberInt":"7"},{"k":{"$numberLong":"1"}}])",
         zl::array({zl::integer(7), zl::object({{"k", zl::bigint(1)}})})},
        // The special values the double reader takes: NaN and the infinities, any case.
        {R"({"$numberDouble":"Nan"})", zl::fixed(12, 0x7FF8000000000000ULL, 8)},
        {R"({"$numberDouble":"Inf"})", zl::dbl(HUGE_VAL)},
        {R"({"$numberDouble":"-Inf"})", zl::dbl(-HUGE_VAL)},
        {R"({"$numberDouble":"infinity"})", zl::dbl(HUGE_VAL)},
        {R"({"$numberFloat":"-inf"})", zl::fixed(11, 0xff800000, 4)},
        {R"({"$numberFloat":"NAN"})", zl::fixed(11, 0x7fc00000, 4)},
        {R"({"$numberDouble":-2.5e-1})", zl::dbl(-0.25)},
        // "$numberDecimal" reads a number value as a NUMBER, not the smallest integer type.
        {R"({"$numberDecimal":12})", referenceNumber("12", false)},
        {R"({"$numberDecimal":"-1.50"})", referenceNumber("-1.50", false)},
        // Duplicates collapse first: one member is left, and the last value is read.
        {R"({"$numberInt":"1","$numberInt":"2"})", zl::integer(2)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parsed(c.text, true), c.bytes) << c.text;
    }
    // Values of the wrong form keep the object, with no error left behind.
    const char* objects[] = {
        R"({"$numberInt":"1.5"})",
        R"({"$numberInt":"4294967296"})",
        R"({"$numberInt":"12","x":1})",
        R"({"$numberSomething":1})",
        R"({"$binary":{"base64":"AQID"}})",
        R"({"$binary":{"base64":"AQID","subType":256}})",
        R"({"$binary":"@@@@"})",
        R"({"$zorvelTime":5})",
        R"({"$zorvelTimestamp":"garbage"})",
        R"({"$numberDouble":"2.5x"})",
        R"({"$numberDecimal":true})",
    };
    for (const char* text : objects) {
        Bytes b = parsed(text, true);
        ASSERT_FALSE(b.empty()) << text;
        EXPECT_EQ(b[0], ZORON_TYPE_OBJECT) << text;
        EXPECT_EQ(codGetErrorCode(), 0) << text;
    }
    Bytes plain = parsed(R"({"$numberInt":"12"})", false);
    EXPECT_EQ(plain, zl::object({{"$numberInt", zl::string("12")}}));

    // What the extended writer wraps in "$numberDouble" (the infinities and NaN) reads back as
    // the same double.
    for (double v : {HUGE_VAL, -HUGE_VAL, std::nan("")}) {
        Bytes b = zl::dbl(v);
        std::string text = formatBytes(b, false, true);
        EXPECT_EQ(parsed(text, true), b) << text;
        EXPECT_EQ(parsed("[" + text + "]", true), zl::array({b})) << text;
    }
}

// A random value of numbers, arrays of numbers, arrays of those and now and then something else
// (a string, a literal, an object, a deeper array), as text and as the bytes the builders write.
struct Sample {
    std::string text;
    Bytes bytes;
};

Sample randomValue(std::mt19937& gen, const std::vector<std::string>& tokens, bool extended, int depth)
{
    unsigned pick = gen() % 100;
    if (depth == 0 || pick < 55) {
        const std::string& t = tokens[gen() % tokens.size()];
        return {t, referenceNumber(t, extended)};
    }
    if (pick < 60) {
        return {"\"s\"", zl::string("s")};
    }
    if (pick < 63) {
        return {"true", zl::boolean(true)};
    }
    if (pick < 66) {
        return {"null", zl::null()};
    }
    if (pick < 70) {
        Sample v = randomValue(gen, tokens, extended, depth - 1);
        return {"{\"k\":" + v.text + "}", zl::object({{"k", v.bytes}})};
    }
    int n = static_cast<int>(gen() % 6);
    Sample out{"[", {}};
    std::vector<Bytes> elements;
    for (int i = 0; i < n; i++) {
        Sample e = randomValue(gen, tokens, extended, depth - 1);
        out.text += (i > 0 ? (gen() % 4 == 0 ? " , " : ",") : "") + e.text;
        elements.push_back(e.bytes);
    }
    out.text += "]";
    out.bytes = zl::array(elements);
    return out;
}

// Arrays of numbers inside a document, and arrays of those, are written in their binary form as
// they close, without the builders: whatever they hold, wherever a non-number turns up and
// however little room the document has left after them, the bytes are the builders' bytes.
TEST_F(ZoronParseTest, NumberArraysAreTheBuildersBytes)
{
    // Numbers the parser reads while checking them, and a few only the writer reads (wide).
    const std::vector<std::string> tokens = {
        "0", "-0", "1", "-1", "127", "-129", "40000", "-2147483649", "9223372036854775807",
        "9223372036854775808", "0.5", "-65.613616999999977", "44.31", "1e125", "1e-120", "12.5e3",
        "123456789012345678901234567890123456789", "12345678901234567890123.5", "0.30000000000000004"};
    for (const std::string& t : tokens) {
        ASSERT_FALSE(referenceNumber(t, false).empty()) << t;
    }
    std::mt19937 gen(97);
    for (bool extended : {false, true}) {
        for (int i = 0; i < 4000; i++) {
            Sample v = randomValue(gen, tokens, extended, 1 + i % 4);
            // inside an array, after a member, at the end and not: every place an array can close
            Sample doc = gen() % 2 ? Sample{"[" + v.text + "]", zl::array({v.bytes})}
                                   : Sample{"{\"a\":\"xy\",\"b\":" + v.text + "}",
                                            zl::object({{"a", zl::string("xy")}, {"b", v.bytes}})};
            EXPECT_EQ(parsed(doc.text, extended), doc.bytes) << doc.text << (extended ? " extended" : " plain");
        }
    }
    // Ends of documents with the least room left: one small number last.
    for (bool extended : {false, true}) {
        auto n = [extended](const char* t) { return referenceNumber(t, extended); };
        const Sample tight[] = {
            {"[[5]]", zl::array({zl::array({n("5")})})},
            {"[[-0]]", zl::array({zl::array({n("-0")})})},
            {"{\"a\":[7]}", zl::object({{"a", zl::array({n("7")})}})},
            {"[\"abcdefgh\",[1]]", zl::array({zl::string("abcdefgh"), zl::array({n("1")})})},
            {"[[[1]]]", zl::array({zl::array({zl::array({n("1")})})})},
            {"[[1],[[2]]]", zl::array({zl::array({n("1")}), zl::array({zl::array({n("2")})})})},
            {"[[1,2]]", zl::array({zl::array({n("1"), n("2")})})},
            {"{\"k\":[[0.5]]}", zl::object({{"k", zl::array({zl::array({n("0.5")})})}})},
            {"[[9223372036854775807]]", zl::array({zl::array({n("9223372036854775807")})})},
        };
        for (const Sample& c : tight) {
            EXPECT_EQ(parsed(c.text, extended), c.bytes) << c.text << (extended ? " extended" : " plain");
        }
    }
}

// What fails inside an array of numbers fails as it does anywhere else: the same error, and a
// number only the writer reads fails after every syntax error of the text.
TEST_F(ZoronParseTest, NumberArraysFailAsTheBuildersDo)
{
    struct Case {
        std::string text;
        const char* message;
    };
    const Case syntaxCases[] = {
        {"[[1,2,x]]", "JSON syntax error at line 1 column 7: invalid character"},
        {"[[1,2],[3,4", "JSON syntax error at line 1 column 11: EOF while parsing a value"},
        {"[[1,2 3]]", "JSON syntax error at line 1 column 7: `,` or `]` expected"},
        {"[[1,-]]", "JSON syntax error at line 1 column 6: invalid number"},
        {"[[1,2],[1e999999],[3] x]", "JSON syntax error at line 1 column 23: invalid character"},
        {"{\"a\":[[1e999999]],\"b\":[1,}", "JSON syntax error at line 1 column 26: invalid character"},
    };
    for (const Case& c : syntaxCases) {
        for (bool extended : {false, true}) {
            OwnedDoc d;
            EXPECT_EQ(parse(c.text, extended, &d), -1) << c.text;
            expectError(ERR_CMM_ZORON_JSON_SYNTAX_ERROR, c.message);
        }
    }
    // A number the decimal reader refuses: the error it gives on its own.
    OwnedDoc d;
    ASSERT_EQ(parse("1e999999", false, &d), -1);
    CodError code = codGetErrorCode();
    std::string message = codGetLastErrorMsg();
    codCleanError();
    for (const char* text : {"[[1,2],[1e999999]]", "[[1,2],[3,1e999999,4]]", "{\"a\":[[1],[2,1e999999]]}"}) {
        EXPECT_EQ(parse(text, false, &d), -1) << text;
        expectError(code, message.c_str());
    }

    // Depth counts the encoded arrays like any other.
    std::string deepest = std::string(99, '[') + "[1,2.5]" + std::string(99, ']');
    Bytes expected = zl::array({referenceNumber("1", false), referenceNumber("2.5", false)});
    for (int i = 0; i < 99; i++) {
        expected = zl::array({expected});
    }
    EXPECT_EQ(parsed(deepest), expected);
    EXPECT_EQ(parse("[" + deepest + "]", false, &d), -1);
    expectError(ERR_CMM_ZORON_NESTING_TOO_DEEPLY, "nesting too deeply");

    // The most children an encoded array holds, and one more.
    std::string elements = "[[-1.5";
    std::vector<Bytes> items(65535, referenceNumber("-1.5", false));
    for (int i = 1; i < 65535; i++) {
        elements += ",-1.5";
    }
    EXPECT_EQ(parsed(elements + "]]"), zl::array({zl::array(items)}));
    EXPECT_EQ(parse(elements + ",0]]", false, &d), -1);
    expectError(ERR_CMM_ZORON_TOO_MANY_CHILDREN, "too many children in the current object or array");
}

TEST_F(ZoronParseTest, EveryTemporaryBlockGoesBack)
{
    const char* texts[] = {
        R"({"a":[1,2,{"b":"x\ny","c":[true,null]}],"d":"\u00e9"})",
        R"([[1,2],[[3,4],[5.5]],{"k":[6,7e300]}])",
        R"({"$binary":"AQID"})",
        R"({"a":[1,2,{"b":"x\ny","c":[true,null]}],"d":)",
        "[\"\\q\"]",
    };
    for (const char* text : texts) {
        for (int failAfter : {-1, 0, 1, 2, 3}) {
            RecordingMemAlloc parseOwner;
            RecordingMemAlloc docOwner;
            parseOwner.rec.failAfter = failAfter;
            CodText t{const_cast<CodChar*>(text), static_cast<CodUint32>(std::strlen(text)), 0};
            Zoron doc{};
            CodResult rc = zoronParse(&t, COD_TRUE, &parseOwner.alloc, &docOwner.alloc, &doc);
            if (rc == 0) {
                EXPECT_EQ(zoronCheckData(&doc), 0);
                zoronFree(&doc);
            } else {
                codCleanError();
            }
            EXPECT_EQ(parseOwner.rec.allocated.size(), parseOwner.rec.freed.size()) << text << " " << failAfter;
            EXPECT_EQ(docOwner.rec.allocated.size(), docOwner.rec.freed.size()) << text << " " << failAfter;
        }
    }
}

}  // namespace
