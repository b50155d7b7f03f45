// The JSON text parser, writer and validation held against small independent models of the
// text grammar: number tokens, raw UTF-8 inside strings, \u escapes of every code unit, white
// space between tokens, documents cut at every byte, nesting far past the limit, numbers at the
// edges of the decimal form, very long strings and keys, and text written and read again.
#include <gtest/gtest.h>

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

class ZoronTextModelTest : public ZoronTextTest {
protected:
    // Expects the parse of text to fail with a syntax error at the given place.
    static void expectSyntax(const std::string& text, int line, int column, const std::string& what)
    {
        OwnedDoc d;
        EXPECT_EQ(parse(text, false, &d), -1) << text;
        expectError(ERR_CMM_ZORON_JSON_SYNTAX_ERROR, syntax(line, column, what).c_str());
        EXPECT_EQ(d.doc.data.ptr, nullptr);
    }
};

// The stored value of a number as the decimal reader gives it, or its error.
struct NumberRef {
    bool ok;
    Bytes bytes;
    CodError code;
    std::string message;
};

NumberRef decimalOf(const std::string& token)
{
    CodText t{const_cast<CodChar*>(token.data()), static_cast<CodUint32>(token.size()), 0};
    CodNumber n{};
    if (codNumberFromText(&t, nullptr, nullptr, &n, UTF8) != 0) {
        NumberRef r{false, {}, codGetErrorCode(), codGetLastErrorMsg()};
        codCleanError();
        return r;
    }
    codNumberNormalize(&n);
    Zoron doc{};
    EXPECT_EQ(zoronBuildScalarNumber(codMemGetSystemAlloc(), &n, &doc), 0);
    Bytes b(doc.data.ptr, doc.data.ptr + doc.data.len);
    zoronFree(&doc);
    return {true, b, 0, ""};
}

// RFC 8259 number tokens at the top level: what the grammar accepts parses, everything else
// fails with the error of the first byte that breaks it (the byte's own column), or with
// "EOF while parsing a value" at the last byte when the text ends too early.
struct NumberVerdict {
    bool ok;
    std::string what;
    int column;
};

NumberVerdict numberModel(const std::string& s)
{
    auto digit = [&](size_t i) { return i < s.size() && s[i] >= '0' && s[i] <= '9'; };
    const int len = static_cast<int>(s.size());
    auto bad = [](size_t i) { return NumberVerdict{false, "invalid number", static_cast<int>(i) + 1}; };
    NumberVerdict eof{false, "EOF while parsing a value", len};
    if (s.empty()) {
        return eof;
    }
    if (s[0] != '-' && !digit(0)) {
        return {false, "invalid character", 1};
    }
    size_t i = 0;
    if (s[i] == '-') {
        i++;
        if (i == s.size()) {
            return eof;
        }
    }
    if (s[i] == '0') {
        i++;
        if (digit(i)) {
            return bad(i);
        }
    } else if (digit(i)) {
        while (digit(i)) {
            i++;
        }
    } else {
        return bad(i);
    }
    // A fraction or an exponent needs one digit at least; false with the verdict when it has none.
    NumberVerdict missing{};
    auto digitsAfter = [&](size_t& at) {
        if (at == s.size()) {
            missing = eof;
            return false;
        }
        if (!digit(at)) {
            missing = bad(at);
            return false;
        }
        while (digit(at)) {
            at++;
        }
        return true;
    };
    if (i < s.size() && s[i] == '.') {
        i++;
        if (!digitsAfter(i)) {
            return missing;
        }
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        i++;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            i++;
        }
        if (!digitsAfter(i)) {
            return missing;
        }
    }
    if (i < s.size()) {
        return {false, "trailing characters", static_cast<int>(i) + 1};
    }
    return {true, "", 0};
}

TEST_F(ZoronTextModelTest, NumberTokensFollowTheGrammar)
{
    const std::string alphabet = "-+.eE019";
    std::vector<std::string> tokens = {""};
    for (size_t n = 0, begin = 0; n < 5; n++) {
        size_t end = tokens.size();
        for (size_t k = begin; k < end; k++) {
            for (char c : alphabet) {
                tokens.push_back(tokens[k] + c);
            }
        }
        begin = end;
    }
    for (const std::string& t : tokens) {
        if (t.empty()) {
            continue;
        }
        NumberVerdict v = numberModel(t);
        OwnedDoc d;
        NumberRef ref = v.ok ? decimalOf(t) : NumberRef{};
        if (v.ok && !ref.ok) {
            // Grammatical, but beyond what the decimal form holds: the decimal reader's error.
            EXPECT_EQ(parse(t, false, &d), -1) << t;
            expectError(ref.code, ref.message.c_str());
        } else if (v.ok) {
            ASSERT_EQ(parse(t, false, &d), 0) << t << ": " << codGetLastErrorMsg();
            EXPECT_EQ(d.bytes(), ref.bytes) << t;
            // Inside an array, followed by a comma and by the bracket, the value is the same.
            Bytes alone = d.bytes();
            EXPECT_EQ(parsed("[" + t + "," + t + "]"), zl::array({alone, alone})) << t;
        } else {
            expectSyntax(t, 1, v.column, v.what);
        }
    }
}

TEST_F(ZoronTextModelTest, NumbersAtTheEdgesOfTheDecimalForm)
{
    const char* tokens[] = {"1e308", "1e309", "-1e308", "1.7976931348623157e308", "1e-400", "-1e-400",
                            "4.9e-324", "-0", "-0.0", "0e0", "12345678901234567890", "-12345678901234567890",
                            "99999999999999999999", "18446744073709551615", "1e126", "1e127", "1e-130",
                            "123456789012345678901234567890123456789012"};
    for (const char* t : tokens) {
        NumberRef ref = decimalOf(t);
        OwnedDoc d;
        if (!ref.ok) {
            // The decimal reader's refusal fails the parse with its own error, alone and nested.
            for (const std::string& text : {std::string(t), "[" + std::string(t) + "]", "{\"k\":" + std::string(t) + "}"}) {
                EXPECT_EQ(parse(text, false, &d), -1) << text;
                expectError(ref.code, ref.message.c_str());
            }
            continue;
        }
        ASSERT_EQ(parse(t, false, &d), 0) << t << ": " << codGetLastErrorMsg();
        EXPECT_EQ(d.bytes(), ref.bytes) << t;
        EXPECT_EQ(zoronCheckData(&d.doc), 0) << t << ": " << codGetLastErrorMsg();
        // The text written back reads as the same stored number, and writes the same again.
        std::string once = format(d.doc);
        EXPECT_NE(once.find_first_of("0123456789"), std::string::npos) << t;
        EXPECT_NE(once[0], '.') << t;
        EXPECT_NE(once.rfind("-.", 0), 0u) << t;
        EXPECT_EQ(parsed(once), ref.bytes) << t << " written as " << once;
        EXPECT_EQ(reformat(once), once) << t;
    }
    // Integers of 20 digits are beyond 64 bits: extended mode keeps them as NUMBER, leaving no error.
    for (const char* t : {"12345678901234567890", "-12345678901234567890", "99999999999999999999"}) {
        Bytes b = parsed(t, true);
        ASSERT_FALSE(b.empty()) << t;
        EXPECT_EQ(b[0], ZORON_TYPE_NUMBER) << t;
        EXPECT_EQ(codGetErrorCode(), 0) << t;
    }
    EXPECT_EQ(parsed("-0", true), zl::tinyint(0));
    EXPECT_EQ(parsed("-0.0", true), zl::tinyint(0));
    EXPECT_EQ(parsed("18446744073709551615", true)[0], ZORON_TYPE_NUMBER);
    EXPECT_EQ(parsed("9223372036854775807", true), zl::bigint(INT64_MAX));
}

// Every code unit of the Basic Multilingual Plane but the surrogates, written as a \u escape in
// either case, gives its UTF-8 bytes; written back, each byte is escaped as the writer's table
// says and the text reads back to the same bytes.
std::string utf8Of(unsigned u)
{
    std::string s;
    if (u < 0x80) {
        s += static_cast<char>(u);
    } else if (u < 0x800) {
        s += static_cast<char>(0xC0 | (u >> 6));
        s += static_cast<char>(0x80 | (u & 0x3F));
    } else {
        s += static_cast<char>(0xE0 | (u >> 12));
        s += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (u & 0x3F));
    }
    return s;
}

std::string escapedModel(const std::string& bytes)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out = "\"";
    for (unsigned char c : bytes) {
        switch (c) {
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            case '"': out += "\\\""; break;
            case '/': out += "\\/"; break;
            case '\\': out += "\\\\"; break;
            default:
                if (c < 0x20 || c == 0x7F) {
                    out += "\\u00";
                    out += hex[c >> 4];
                    out += hex[c & 15];
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

TEST_F(ZoronTextModelTest, EveryEscapeReadsAndWritesAsTheTablesSay)
{
    for (bool upper : {false, true}) {
        std::string text = "\"";
        std::string bytes;
        char buf[8];
        for (unsigned u = 0; u <= 0xFFFF; u++) {
            if (u >= 0xD800 && u <= 0xDFFF) {
                continue;
            }
            snprintf(buf, sizeof buf, upper ? "\\u%04X" : "\\u%04x", u);
            text += buf;
            bytes += utf8Of(u);
        }
        text += "\"";
        OwnedDoc d;
        ASSERT_EQ(parse(text, false, &d), 0) << codGetLastErrorMsg();
        EXPECT_EQ(d.bytes(), zl::string(bytes));
        EXPECT_EQ(zoronCheckData(&d.doc), 0) << codGetLastErrorMsg();
        std::string written = format(d.doc);
        EXPECT_EQ(written, escapedModel(bytes));
        EXPECT_EQ(parsed(written), zl::string(bytes));
    }
    // The short escapes.
    EXPECT_EQ(parsed(R"(["\"","\\","\/","\b","\f","\n","\r","\t"])"),
              zl::array({zl::string("\""), zl::string("\\"), zl::string("/"), zl::string("\b"), zl::string("\f"),
                         zl::string("\n"), zl::string("\r"), zl::string("\t")}));
    // Surrogates are refused one by one, paired or not, at the last hex digit.
    expectSyntax(R"("\uD83D\uDE00")", 1, 7, "invalid escape char found");
    expectSyntax(R"("\ud83d\ude00")", 1, 7, "invalid escape char found");
    expectSyntax(R"("\uDE00")", 1, 7, "invalid escape char found");
    expectSyntax(R"("ab\uDBFF")", 1, 9, "invalid escape char found");
    expectSyntax(R"({"\uD800":1})", 1, 8, "invalid escape char found");
    // Escapes that are no escapes.
    for (const char* bad : {R"("\U0041")", R"("\a")", R"("\0")", R"("\')", R"("\ ")"}) {
        expectSyntax(bad, 1, 3, "invalid escape char found");
    }
    expectSyntax(R"("\u+041")", 1, 4, "invalid escape char found");
    expectSyntax(R"("\u004G")", 1, 7, "invalid escape char found");
    expectSyntax("\"\\u004\"", 1, 7, "invalid escape char found");
    expectSyntax("\"\\u004", 1, 6, "EOF while parsing a string");
}

// Raw bytes inside a string must be UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing
// past U+10FFFF); the first byte that cannot continue a character is reported.
// Gives -1 when the bytes are well formed, else the index of that byte (size for a cut end).
std::string hexOf(const std::string& s)
{
    std::string out;
    char buf[4];
    for (unsigned char c : s) {
        snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    return out;
}

long utf8Model(const std::string& s)
{
    size_t i = 0;
    while (i < s.size()) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t need;
        unsigned char lo = 0x80;
        unsigned char hi = 0xBF;
        if (c < 0x80) {
            i++;
            continue;
        } else if (c >= 0xC2 && c <= 0xDF) {
            need = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            need = 2;
            lo = c == 0xE0 ? 0xA0 : 0x80;
            hi = c == 0xED ? 0x9F : 0xBF;
        } else if (c >= 0xF0 && c <= 0xF4) {
            need = 3;
            lo = c == 0xF0 ? 0x90 : 0x80;
            hi = c == 0xF4 ? 0x8F : 0xBF;
        } else {
            return static_cast<long>(i);
        }
        for (size_t k = 1; k <= need; k++) {
            if (i + k >= s.size()) {
                return static_cast<long>(s.size());
            }
            unsigned char b = static_cast<unsigned char>(s[i + k]);
            if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) {
                return static_cast<long>(i + k);
            }
        }
        i += need + 1;
    }
    return -1;
}

TEST_F(ZoronTextModelTest, RawStringBytesMustBeUtf8)
{
    const unsigned char pool[] = {'a',  0x7F, 0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF,
                                  0xE0, 0xE1, 0xED, 0xEE, 0xEF, 0xF0, 0xF1, 0xF4, 0xF5, 0xF8, 0xFE, 0xFF};
    std::mt19937 gen(7);
    std::vector<std::string> samples;
    for (unsigned char a : pool) {
        for (unsigned char b : pool) {
            samples.push_back(std::string{static_cast<char>(a), static_cast<char>(b)});
        }
    }
    for (int i = 0; i < 20000; i++) {
        std::string s;
        int n = 1 + static_cast<int>(gen() % 6);
        for (int k = 0; k < n; k++) {
            s += static_cast<char>(pool[gen() % sizeof pool]);
        }
        samples.push_back(s);
    }
    // Well-formed characters of every length at their bounds.
    for (const char* ok : {"\xC2\x80", "\xDF\xBF", "\xE0\xA0\x80", "\xED\x9F\xBF", "\xEE\x80\x80", "\xEF\xBF\xBF",
                           "\xF0\x90\x80\x80", "\xF4\x8F\xBF\xBF"}) {
        samples.push_back(ok);
    }
    for (const std::string& s : samples) {
        long bad = utf8Model(s);
        std::string text = "\"" + s + "\"";
        OwnedDoc d;
        if (bad < 0) {
            ASSERT_EQ(parse(text, false, &d), 0) << hexOf(s) << ": " << codGetLastErrorMsg();
            EXPECT_EQ(d.bytes(), zl::string(s));
            EXPECT_EQ(zoronCheckData(&d.doc), 0) << codGetLastErrorMsg();
            EXPECT_EQ(format(d.doc), escapedModel(s));
            continue;
        }
        // The quote at column 1; the byte at index i of s at column i + 2.
        EXPECT_EQ(parse(text, false, &d), -1) << hexOf(s);
        expectError(ERR_CMM_ZORON_JSON_SYNTAX_ERROR, syntax(1, static_cast<int>(bad) + 2, "invalid character").c_str());
    }
    // A character cut by the end of the input: the string never ends.
    for (const std::string cut : {"\"\xC3", "\"\xE2\x82", "\"\xF0\x9F\x98", "[\"a\xF4", "{\"\xE0\xA0"}) {
        expectSyntax(cut, 1, static_cast<int>(cut.size()), "EOF while parsing a string");
    }
    // Cut where the next byte could never have followed, it is that byte's fault.
    expectSyntax("\"\xE0\x80", 1, 3, "invalid character");
    expectSyntax("\"\xF4\x90", 1, 3, "invalid character");
    // Keys are strings like any other.
    expectSyntax("{\"\xC0\x80\":1}", 1, 3, "invalid character");
    expectSyntax("{\"a\xED\xA0\x80\":1}", 1, 5, "invalid character");
}

// White space in the POSIX sense goes between any two tokens and after the value; any other
// byte there is refused where it stands.
TEST_F(ZoronTextModelTest, EveryKindOfWhiteSpaceBetweenTokens)
{
    const std::vector<std::string> tokens = {"{", "\"a\"", ":", "[", "1", ",", "true", ",", "\"x\"", "]", ",",
                                             "\"b\"", ":", "{", "}", "}"};
    Bytes expected = zl::object({{"a", zl::array({decimalOf("1").bytes, zl::boolean(true), zl::string("x")})},
                                 {"b", zl::object({})}});
    for (char ws : {' ', '\t', '\n', '\v', '\f', '\r'}) {
        std::string text(1, ws);
        for (const std::string& t : tokens) {
            text += t + std::string(2, ws);
        }
        EXPECT_EQ(parsed(text), expected) << static_cast<int>(ws);
    }
    for (unsigned char junk : {0x00, 0x01, 0x1C, 0x1F, 0x7F, 0x85, 0xA0, 0xFF}) {
        std::string j(1, static_cast<char>(junk));
        expectSyntax("[1," + j + "2]", 1, 4, "invalid character");
        expectSyntax("[1]" + j, 1, 4, "trailing characters");
        expectSyntax(" \n" + j + "1", 2, 1, "invalid character");
    }
}

// A document cut after any of its bytes fails at the end of the input: inside a string (an
// escape included) with "EOF while parsing a string", anywhere else with "EOF while parsing a
// value"; the line counts the line feeds read, the column the bytes since the last of them.
TEST_F(ZoronTextModelTest, DocumentsCutAtEveryByte)
{
    const std::string doc =
        "{\"key\" : [1, -2.5e+3, 0.25E-1, true, false, null, \"s\\u00e9\\n\\\"x\\\\\", {}, [], \"\"],\n"
        "\t\"k2\":{\"a\":0,\r\n \"\xc3\xa9\":[[\"\xe2\x82\xac\"]]},\n"
        "\"\":\"\\/\"}";
    // Whether the cut after byte i lies inside a string.
    std::vector<bool> inString(doc.size() + 1, false);
    bool in = false;
    for (size_t i = 0; i < doc.size(); i++) {
        if (in && doc[i] == '\\') {
            inString[i + 1] = true;
            i++;
        } else if (doc[i] == '"') {
            in = !in;
        }
        inString[i + 1] = in;
    }
    for (size_t cut = 0; cut < doc.size(); cut++) {
        std::string prefix = doc.substr(0, cut);
        int line = 1;
        size_t lastLf = std::string::npos;
        for (size_t i = 0; i < prefix.size(); i++) {
            if (prefix[i] == '\n') {
                line++;
                lastLf = i;
            }
        }
        int column = static_cast<int>(lastLf == std::string::npos ? prefix.size() : prefix.size() - lastLf - 1);
        expectSyntax(prefix, line, column, inString[cut] ? "EOF while parsing a string" : "EOF while parsing a value");
    }
    OwnedDoc whole;
    ASSERT_EQ(parse(doc, false, &whole), 0) << codGetLastErrorMsg();
    EXPECT_EQ(zoronCheckData(&whole.doc), 0) << codGetLastErrorMsg();
    expectSyntax(doc + " x", 4, 10, "trailing characters");
    expectSyntax(doc + "}", 4, 9, "trailing characters");
    expectSyntax(doc + "\n\n{}", 6, 1, "trailing characters");
}

// The limit is 100 open containers; far past it the parser stops at the first one too many and
// neither the parser nor validation runs out of stack.
TEST_F(ZoronTextModelTest, NestingFarPastTheLimit)
{
    for (size_t n : {100u, 101u, 1000u, 1000000u}) {
        for (int kind = 0; kind < 3; kind++) {
            std::string open = kind == 0 ? "[" : kind == 1 ? "{\"a\":" : "[{\"\":";
            std::string close = kind == 0 ? "]" : kind == 1 ? "}" : "}]";
            size_t reps = kind == 2 ? (n + 1) / 2 : n;
            std::string text;
            text.reserve(reps * (open.size() + close.size()) + 1);
            for (size_t i = 0; i < reps; i++) {
                text += open;
            }
            std::string closed = text + "1";
            for (size_t i = 0; i < reps; i++) {
                closed += close;
            }
            OwnedDoc d;
            if (n <= 100) {
                ASSERT_EQ(parse(closed, false, &d), 0) << kind << ": " << codGetLastErrorMsg();
                EXPECT_EQ(zoronCheckData(&d.doc), 0) << codGetLastErrorMsg();
                EXPECT_EQ(reformat(format(d.doc, true)), format(d.doc)) << kind;
                continue;
            }
            for (const std::string& t : {text, closed}) {
                EXPECT_EQ(parse(t, kind != 1, &d), -1) << kind << " " << n;
                expectError(ERR_CMM_ZORON_NESTING_TOO_DEEPLY, "nesting too deeply");
            }
        }
    }
    // A crafted document of 200000 nested arrays, each holding the next: validation stops at 101.
    const size_t levels = 200000;
    Bytes deep;
    deep.reserve(levels * 12 + 7);
    for (size_t i = 0; i < levels; i++) {
        CodUint32 size = static_cast<CodUint32>(2 + 12 * (levels - i));
        deep.insert(deep.end(), {0x02, static_cast<CodUint8>(size), static_cast<CodUint8>(size >> 8),
                                 static_cast<CodUint8>(size >> 16), static_cast<CodUint8>(size >> 24), 0x01, 0x00,
                                 0x02, 0x07, 0x00, 0x00, 0x00});
    }
    deep.insert(deep.end(), {0x02, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00});
    Zoron doc = docOf(deep);
    EXPECT_EQ(zoronCheckData(&doc), -1);
    expectError(ERR_CMM_ZORON_NESTING_TOO_DEEPLY, "nesting too deeply");
}

// Long strings and keys: the decoded bytes are exact whatever the mix of escapes, keys are
// limited by their decoded length, and a string past the document limit is refused.
TEST_F(ZoronTextModelTest, LongStringsAndKeys)
{
    std::string text = "\"";
    std::string bytes;
    for (size_t i = 0; bytes.size() < (4u << 20); i++) {
        switch (i % 4) {
            case 0: text += "abcdefg"; bytes += "abcdefg"; break;
            case 1: text += "\\n"; bytes += "\n"; break;
            case 2: text += "\\u20ac"; bytes += "\xe2\x82\xac"; break;
            default: text += "\xc3\xa9"; bytes += "\xc3\xa9"; break;
        }
    }
    text += "\"";
    OwnedDoc d;
    ASSERT_EQ(parse(text, false, &d), 0) << codGetLastErrorMsg();
    EXPECT_EQ(d.bytes(), zl::string(bytes));
    EXPECT_EQ(format(d.doc), escapedModel(bytes));

    // A key of 65535 decoded bytes written with escapes is taken; one byte more is not.
    std::string key;
    for (int i = 0; i < 65535 / 3; i++) {
        key += "\\u20ac";
    }
    OwnedDoc k;
    EXPECT_EQ(parse("{\"" + key + "\":1}", false, &k), 0) << codGetLastErrorMsg();
    EXPECT_EQ(parse("{\"" + key + "a\":1}", false, &k), -1);
    expectError(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: zoron object key longer than 65535 bytes");

    // A document past 32 MiB.
    std::string huge = "[\"" + std::string(33554432, 'x') + "\"]";
    OwnedDoc h;
    EXPECT_EQ(parse(huge, false, &h), -1);
    expectError(ERR_CMM_ZORON_EXCEEDS_MAX_SIZE, "zoron exceeds max size(33554432)");
    EXPECT_EQ(h.doc.data.ptr, nullptr);
}

// Text written from a parsed document and parsed again gives the same text: the second round is
// identical to the first, in both modes and both layouts.
TEST_F(ZoronTextModelTest, WrittenTextIsStable)
{
    const char* texts[] = {
        R"({"a":[1,-0,0.5,-0.5,1e3,1E-3,12345678901234567890,9007199254740992,-9007199254740993],"b":{}})",
        R"([[],{},"",[[]],{"":{"":[]}}])",
        R"({"s":"\"\\\/\b\f\n\r\t\u0001\u007f\u00e9\u20ac","t":"\u0000"})",
        R"({"$numberLong":"9223372036854775807"})",
        R"({"$binary":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BB"})",
        R"([{"$numberDouble":"Nan"},{"$numberDouble":"-Inf"},{"$numberFloat":"0.1"},{"$numberDecimal":"0.1"}])",
        R"([{"$zorvelDate":"2024-02-29T23:59:59.000000"},{"$zorvelTime":"T23:59:59.999999"}])",
        R"([0.1,2.5e-7,1.5,-123.456,1e-20])",
    };
    for (const char* t : texts) {
        for (bool extended : {false, true}) {
            for (bool pretty : {false, true}) {
                std::string first = reformat(t, extended, pretty);
                std::string second = reformat(first, extended, pretty);
                EXPECT_EQ(second, first) << t << (extended ? " extended" : " plain") << (pretty ? " pretty" : "");
            }
        }
    }
}

}  // namespace
