// zortestd's JSON text converter against the client library's parser: the same document bytes for
// every text, the same error code and message for every text that is no JSON. Only this test links
// both; the server itself never does.
#include <gtest/gtest.h>

#include <string>

#include "error/oxi_error_base.h"
#include "memory/oxi_allocator.h"
#include "zoron/oxi_zoron_parse.h"
#include "zoron/oxi_zoron_reader.h"
#include "zts_json.h"

namespace {

struct ClientResult {
    bool ok = false;
    std::string doc;
    uint32_t code = 0;
    std::string msg;
};

ClientResult clientParse(const std::string& text)
{
    CodText t{const_cast<CodChar*>(text.data()), static_cast<CodUint32>(text.size()), 0};
    Zoron doc{};
    ClientResult r;
    if (zoronParse(&t, COD_FALSE, codMemGetSystemAlloc(), codMemGetSystemAlloc(), &doc) != 0) {
        r.code = uint32_t(codGetErrorCode());
        r.msg = codGetLastErrorMsg();
        codCleanError();
        return r;
    }
    r.ok = true;
    r.doc.assign(reinterpret_cast<const char*>(doc.data.ptr), doc.data.len);
    zoronFree(&doc);
    return r;
}

std::string hex(const std::string& b)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

TEST(ServerJsonText, DocumentsAreTheClientsBytes)
{
    const std::string texts[] = {
        // containers, key order, duplicates, nesting
        "{}", "[]", "{\"a\":1}", "{\"bb\":1,\"a\":2,\"ab\":[3,{\"z\":null}]}", "{\"a\":1,\"a\":2}",
        "[true,false,null,\"s\",1,[],{}]", "[[[[[[1]]]]]]", " {\n \"k\" :\t[ 1 , 2 ]\r\n} \n",
        "{\"\":\"\",\"\xC3\xA9\":\"x\"}",
        // strings: escapes, non-ASCII, raw high bytes
        "\"plain\"", "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\"", "\"\\u00e9\\u20AC\\u0041\\u0000x\"",
        "\"caf\xC3\xA9 \xE6\x96\x87\xE5\xAD\x97 \xF0\x9F\x98\x80\"", 
        // literals, either case after the first letter
        "true", "false", "null", "tRUE", "nULL", "fAlSe",
        // numbers: integers, decimals, exponents, large and small values
        "0", "-0", "0.0", "0e99999", "1", "-1", "255", "256", "65535", "65536", "-65535", "100", "12300",
        "1.5", "-1.5", "1.50", "0.05", "-0.001", "3.14159265358979323846", "1e0", "5e3", "1.0e3",
        "1.10e2", "100e-2", "1e-3", "-7e-7", "4295000000", "9223372036854775807",
        "9223372036854775808", "18446744073709551616", "12345678901234567890123456789012345678",
        "123456789012345678901234567890123456789", "1234567890123456789012345678901234567890123",
        "9999999999999999999999999999999999999999", "0.12345678901234567890123456789012345678901",
        "1e-129", "123e-131", "1e-00005", "1e+0", "[1,2.5,-3e-4,100,{\"n\":0.000001}]",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        ClientResult want = clientParse(text);
        ASSERT_TRUE(want.ok) << want.msg;
        std::string got;
        zts::ColumnFault fault;
        ASSERT_TRUE(zts::jsonToBinary(text, got, fault)) << fault.msg;
        EXPECT_EQ(hex(got), hex(want.doc));
    }
}

TEST(ServerJsonText, ARefusedTextGetsTheClientsErrorAndNoDocument)
{
    const std::string texts[] = {
        "", "   ", "\n", "{", "[1,", "[1,]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", "[1 2]", "{\"a\":1 \"b\":2}",
        "tru", "True", "trux", "nul", "t\nrue", "01", "-01", "-", "1.", "1e", "1e+", "1.e5", "1ex", "+1", ".5",
        "\"abc", "\"a\tb\"", "\"a\nb\"", "\"\\x\"", "\"\\u12\"", "\"\\u12G4\"", "\"\\uD83D\\uDE00\"", "\"\\",
        "{\"a\":1}x", "{\"a\":1}\n\n  }", "[1]]", "1 2", "\xC3\xA9", "{\"a\":[1,\n2,\n3 4]}", "1e1000", "1e126", "-12345678901234567890123456789012345678901234567890e80",
        // strings that are no UTF-8
        "\"a\xFF\"", "\"\xC0\x80\"", "\"\xED\xA0\x80\"", "\"\xE2\x82\"",
        "\"\xF4\x90\x80\x80\"", "\"\x80\"", "{\"k\xFE\":1}", "[\"\xE2\x82", "\"\xC3",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        ClientResult want = clientParse(text);
        ASSERT_FALSE(want.ok) << hex(want.doc);
        std::string got = "untouched";
        zts::ColumnFault fault;
        EXPECT_FALSE(zts::jsonToBinary(text, got, fault));
        EXPECT_EQ(got, "untouched");
        EXPECT_EQ(fault.code, want.code);
        EXPECT_EQ(fault.msg, want.msg);
    }
}

// Where the client's parser departs from the text grammar: it turns a positive exponent into
// coefficient digits and gives zero for a number below the smallest one. The server keeps to the
// grammar: the number as written, the error.
TEST(ServerJsonText, ExponentsUnderflowAndRawBytesFollowTheGrammar)
{
    const struct {
        std::string text;
        std::string hexDoc;  // empty: refused with the code and message below
        uint32_t code;
        std::string msg;
    } cases[] = {
        {"1E6", "0403000601", 0, ""},  // coefficient 1, exponent 6
        {"2.5E+10", "0403000919", 0, ""},
        {"-3e4", "0403010403", 0, ""},
        {"1e125", "0403007D01", 0, ""},
        {"-9.99e125", "0404017BE703", 0, ""},
        {"\"\\u00e9\x7F\xF0\x9F\x98\x80\"", "0307C3A97FF09F9880", 0, ""},
        {"1e-1000", "", 24, "value is less than NUMBER allowed"},
        {"1e-131", "", 24, "value is less than NUMBER allowed"},
        {"1e-130", "0403028201", 0, ""},  // the smallest exponent there is
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string got;
        zts::ColumnFault fault;
        bool ok = zts::jsonToBinary(c.text, got, fault);
        ASSERT_EQ(ok, !c.hexDoc.empty()) << fault.msg;
        if (ok) {
            EXPECT_EQ(hex(got), c.hexDoc);
        } else {
            EXPECT_EQ(fault.code, c.code);
            EXPECT_EQ(fault.msg, c.msg);
        }
    }
}

TEST(ServerJsonText, LimitsOfNestingAndChildren)
{
    auto nested = [](int n) { return std::string(size_t(n), '[') + std::string(size_t(n), ']'); };
    auto elements = [](size_t n) {
        std::string s = "[";
        for (size_t i = 0; i < n; i++) {
            s += i == 0 ? "0" : ",0";
        }
        return s + "]";
    };
    auto members = [](size_t n) {
        std::string s = "{";
        for (size_t i = 0; i < n; i++) {
            s += (i == 0 ? "\"" : ",\"") + std::to_string(i) + "\":true";
        }
        return s + "}";
    };
    for (const std::string& text : {nested(100), nested(101), elements(65535), elements(65536), members(65535),
                                    members(65536)}) {
        SCOPED_TRACE(text.substr(0, 20) + " of " + std::to_string(text.size()));
        ClientResult want = clientParse(text);
        std::string got;
        zts::ColumnFault fault;
        bool ok = zts::jsonToBinary(text, got, fault);
        ASSERT_EQ(ok, want.ok) << fault.msg << want.msg;
        if (ok) {
            EXPECT_TRUE(got == want.doc);
        } else {
            EXPECT_EQ(fault.code, want.code);
            EXPECT_EQ(fault.msg, want.msg);
        }
    }
}

}  // namespace
