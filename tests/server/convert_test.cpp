// The hexadecimal text a RAW or BLOB column decodes, and a converter's fault carried through an
// SQLite error message.
#include <gtest/gtest.h>

#include <string>

#include "zts_convert.h"

namespace {

TEST(ServerConvert, HexadecimalTextToBytes)
{
    struct Case {
        const char* text;
        bool ok;
        std::string bytes;
    } cases[] = {
        {"", true, ""},
        {"ABFF", true, "\xAB\xFF"},
        {"abFf09", true, "\xAB\xFF\x09"},
        {"7", true, "\x07"},
        {"ABC", true, std::string("\x0A\xBC", 2)},  // an odd length reads as if led by '0'
        {"0000", true, std::string(2, '\0')},
        {"AG", false, ""},
        {"0x12", false, ""},
        {" 12", false, ""},
        {"12 ", false, ""},
        {"-1", false, ""},
    };
    for (const Case& c : cases) {
        std::string out;
        EXPECT_EQ(zts::hexToBytes(c.text, out), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(out, c.bytes) << c.text;
        }
    }
}

TEST(ServerConvert, AFaultSurvivesTheTripThroughAnSqliteMessage)
{
    zts::ColumnFault in{712, "JSON syntax error at line 1 column 3: invalid character"};
    zts::ColumnFault out;
    ASSERT_TRUE(zts::columnFaultFrom("error in trigger x: " + zts::columnFaultText(in), out));
    EXPECT_EQ(out.code, in.code);
    EXPECT_EQ(out.msg, in.msg);
    EXPECT_FALSE(zts::columnFaultFrom("JSON syntax error", out));
}

}  // namespace
