// The output path: padding and cutting by display width, the line printer, the echo path and the
// spool file.
#include <vector>

#include "zsql_fixture.h"

namespace {

class PrintTest : public ZsqlTest {};

// "中文字": three characters, nine bytes, six columns in UTF8.
const std::string kHan3 = "\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97";

TEST_F(PrintTest, PaddedByDisplayWidth)
{
    struct Case {
        std::string value;
        CodInt32 width;
        bool trimmed;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {kHan3, 10, false, kHan3 + "    "},                                // 6 columns + 4 blanks
        {kHan3, 5, true, "\xE4\xB8\xAD\xE6\x96\x87 "},                    // two characters fit in 5
        {kHan3, 5, false, kHan3},                                          // not cut, no padding
        {"abc", 5, false, "abc  "},
        {"abcdef", 4, true, "abcd"},
        {"123", -11, false, "        123"},                                // 8 leading blanks
        {"12345", -3, false, "12345"},                                     // wider than the column
        {"12345", -3, true, "123"},
        {"a" + kHan3, -8, false, "a" + kHan3},                            // pad counts bytes: 10 > 8
        {"", 3, false, "   "},
    };
    for (const Case& c : cases) {
        zsqlPrintPadded(ctx(), c.value.data(), static_cast<CodUint32>(c.value.size()), ' ', c.width, c.trimmed);
        zsqlFlush(ctx());
        EXPECT_EQ(printed(), c.expected) << c.value << " width " << c.width;
    }
    std::string pads(300, '-');
    zsqlPrintPadded(ctx(), "", 0, '-', 300, COD_FALSE);
    zsqlFlush(ctx());
    EXPECT_EQ(printed(), pads);
}

TEST_F(PrintTest, DisplayWidthPerCharacterSet)
{
    struct Case {
        std::string text;
        CodUint32 charset;
        CodUint32 target;
        CodUint32 pos;
        CodUint32 actual;
    };
    const std::vector<Case> cases = {
        {kHan3, UTF8, 5, 6, 4},
        {kHan3, UTF8, 6, 9, 6},
        {kHan3, UTF8, 1, 0, 0},
        {"ab" + kHan3, UTF8, 3, 2, 2},
        {"ab\xE4\xB8", UTF8, 10, 4, 4},        // each byte of a cut character: one byte, one column
        {"ab\xD6\xD0" "cd", GBK, 3, 2, 2},     // a byte a column; no half character
        {"ab\xD6\xD0" "cd", GBK, 4, 4, 4},
        {"abcdef", ASCII, 4, 4, 4},
        {"abc", ASCII, 10, 3, 3},
        {"\xE2\x82\xAC" "ab", UTF8, 2, 4, 2},        // the euro sign: three bytes, one column
        {"\xD6\xD0\xCE\xC4", GB18030, 3, 2, 2},      // two characters of two columns each
        {"\xD6\xD0\xCE\xC4", GB18030, 4, 4, 4},
        {"\xD6\xD0\xCE\xC4", GB18030, 1, 0, 0},
        {"ab\xA2\xE3" "c", GB18030, 3, 4, 3},         // the euro sign: two bytes, one column
        {"\x95\x32\x82\x36" "a", GB18030, 2, 4, 2}, // a four-byte character of two columns
        {"\x95\x32\x82\x36" "a", GB18030, 10, 5, 3},
    };
    for (const Case& c : cases) {
        CodText t = {const_cast<CodChar*>(c.text.data()), static_cast<CodUint32>(c.text.size()), 0};
        CodUint32 pos = 99;
        CodUint32 actual = 99;
        zsqlGetDisplayWidth(&t, c.charset, c.target, &pos, &actual);
        EXPECT_EQ(pos, c.pos) << c.text << " charset " << c.charset;
        EXPECT_EQ(actual, c.actual) << c.text << " charset " << c.charset;
        EXPECT_EQ(codGetErrorCode(), 0);
    }
}

TEST_F(PrintTest, PaddedByDisplayWidthInGb18030)
{
    gCmdEnv.charset = GB18030;
    const std::string han2 = "\xD6\xD0\xCE\xC4";  // two characters, four bytes, four columns
    struct Case {
        std::string value;
        CodInt32 width;
        bool trimmed;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {han2, 6, false, han2 + "  "},
        {han2, 3, true, "\xD6\xD0 "},  // the second character would pass 3 columns
        {han2, -6, false, "  " + han2},
        {"a\xA2\xE3", 4, false, "a\xA2\xE3  "},
    };
    for (const Case& c : cases) {
        zsqlPrintPadded(ctx(), c.value.data(), static_cast<CodUint32>(c.value.size()), ' ', c.width, c.trimmed);
        zsqlFlush(ctx());
        EXPECT_EQ(printed(), c.expected) << c.value << " width " << c.width;
    }
}

TEST_F(PrintTest, LineLongerThanOneMessageComesOutWhole)
{
    // Cells that together pass 1 MiB: the buffer is flushed on the way, nothing lost or reordered.
    const std::string a(700000, 'a');
    const std::string b(700000, 'b');
    zsqlPrintLine(ctx(), a.data(), static_cast<CodUint32>(a.size()), 10, 0, 3, COD_FALSE);
    zsqlPrintLine(ctx(), b.data(), static_cast<CodUint32>(b.size()), 10, 1, 3, COD_FALSE);
    zsqlPrintLine(ctx(), "c", 1, -3, 2, 3, COD_FALSE);
    EXPECT_EQ(printed(), a + " " + b + " " + "  c");
}

TEST_F(PrintTest, LineCellsAndNulBytes)
{
    const std::string withNul("a\0b", 3);
    zsqlPrintLine(ctx(), withNul.data(), 3, 5, 0, 2, COD_FALSE);
    EXPECT_EQ(printed(), "");  // waits for the last cell
    zsqlPrintLine(ctx(), "42", 2, -4, 1, 2, COD_FALSE);
    EXPECT_EQ(printed(), "a b     42");
    // A value that is only NUL bytes prints blanks of its width.
    const std::string nuls("\0\0", 2);
    zsqlPrintLine(ctx(), nuls.data(), 2, 2, 0, 1, COD_FALSE);
    EXPECT_EQ(printed(), "  ");
}

TEST_F(PrintTest, FormattedMessagesAndFlags)
{
    EXPECT_EQ(zsqlPrintf(ctx(), "%s-%d", "x", 7), 3);
    EXPECT_EQ(printed(), "x-7");
    EXPECT_EQ(zsqlPrintfIf(ctx(), ZSQL_PRINT_MSG | ZSQL_PRINT_FEEDBACK, "fb\n"), 3);
    ctx()->oFlag &= ~ZSQL_PRINT_FEEDBACK;
    EXPECT_EQ(zsqlPrintfIf(ctx(), ZSQL_PRINT_MSG | ZSQL_PRINT_FEEDBACK, "hidden\n"), 0);
    EXPECT_EQ(printed(), "fb\n");
    // A message larger than the limit is cut to it, never written past the buffer.
    std::string big(ZSQL_PRINT_MSG_MAX + 10, 'x');
    zsqlPrintf(ctx(), "%s", big.c_str());
    EXPECT_EQ(printed().size(), ZSQL_PRINT_MSG_MAX - 1);
}

TEST_F(PrintTest, InitialState)
{
    EXPECT_EQ(ctx()->bufSize, 2097152u);
    EXPECT_EQ(ctx()->oFlag, ZSQL_PRINT_FEEDBACK | ZSQL_PRINT_VERIFY | ZSQL_PRINT_HEADING | ZSQL_PRINT_MSG);
    EXPECT_TRUE(ctx()->interactive);
    EXPECT_FALSE(ctx()->setSilent);
    EXPECT_EQ(ctx()->spool, nullptr);
}

TEST_F(PrintTest, SpoolAndEchoPath)
{
    Capture spool;
    ctx()->spool = spool.file();

    // At the terminal a typed line reaches only the spool file; a prompt reaches both.
    zsqlPrintfEcho(ctx(), COD_TRUE, "%s", "SQL> ");
    zsqlPrintfEcho(ctx(), COD_FALSE, "%s\n", "select 1 from dual;");
    zsqlPrintf(ctx(), "result\n");
    EXPECT_EQ(printed(), "SQL> result\n");
    EXPECT_EQ(spool.take(), "SQL> select 1 from dual;\nresult\n");

    // In a script both are dropped unless echo is on, then both go to both streams.
    ctx()->interactive = COD_FALSE;
    zsqlPrintfEcho(ctx(), COD_TRUE, "%s", "SQL> ");
    zsqlPrintfEcho(ctx(), COD_FALSE, "%s\n", "line one");
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(spool.take(), "");
    ctx()->oFlag |= ZSQL_PRINT_ECHO;
    zsqlPrintfEcho(ctx(), COD_TRUE, "%s", "SQL> ");
    zsqlPrintfEcho(ctx(), COD_FALSE, "%s\n", "line two");
    EXPECT_EQ(printed(), "SQL> line two\n");
    EXPECT_EQ(spool.take(), "SQL> line two\n");

    // Bytes waiting in the buffer go out before the echoed text.
    zsqlPrintPadded(ctx(), "ab", 2, ' ', 2, COD_FALSE);
    zsqlPrintfEcho(ctx(), COD_TRUE, "%s", "> ");
    EXPECT_EQ(printed(), "ab> ");
    EXPECT_EQ(spool.take(), "ab> ");
    ctx()->spool = nullptr;
}

}  // namespace
