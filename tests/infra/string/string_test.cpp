// Counted text: classes, fetching, copying, quotes, joining, formatting and replacing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infra/error_fixture.h"
#include "infra/text_util.h"
#include "string/oxi_charset.h"
#include "string/oxi_string.h"

namespace {

using TextTest = CleanErrorTest;

TEST_F(TextTest, CharacterClasses)
{
    // The explicit length is needed because the list begins with a NUL, which would otherwise end
    // the string at once.
    const std::string trim("\0\t\n\r ", 5);
    const std::string split = trim + "\"@!%&'(*+,-./:;<=>?\\^|";
    // The counter is an int because a byte would wrap from 255 to 0 and never reach 256.
    for (int c = 0; c < 256; c++) {
        SCOPED_TRACE(c);
        auto b = static_cast<CodUint8>(c);
        EXPECT_EQ(oxiIsTrimChar(b), trim.find(static_cast<char>(c)) != std::string::npos);
        EXPECT_EQ(oxiIsSplitChar(b), split.find(static_cast<char>(c)) != std::string::npos);
        EXPECT_EQ(oxiIsNumChar(b), c >= '0' && c <= '9');
        EXPECT_EQ(oxiIsAlphabetChar(b), (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    }
    // Only the opening parenthesis splits; its closing partner does not.
    EXPECT_FALSE(oxiIsSplitChar(')'));
    EXPECT_FALSE(oxiIsSplitChar(']'));
    EXPECT_EQ(oxiHexChar2Decimal('7'), 7);
    EXPECT_EQ(oxiHexChar2Decimal('b'), 11);
    EXPECT_EQ(oxiHexChar2Decimal('F'), 15);
    // An invalid digit gives 0, the same as '0', so the caller must check the character first if
    // the difference matters.
    EXPECT_EQ(oxiHexChar2Decimal('g'), 0);
    EXPECT_EQ(oxiDecimal2HexChar(10), 'A');
    EXPECT_EQ(oxiDecimal2HexChar(0x1F), 'F');  // only the low four bits count
}

TEST_F(TextTest, FetchAtCommaWithAndWithoutSkipping)
{
    struct Case {
        CodBool skip;
        std::vector<std::string> pieces;
    };
    // Without skipping, the comma stays in the text after "a" is taken and comes back as a piece
    // of its own on the next call. With skipping it is consumed together with the piece before it.
    const Case cases[] = {{COD_FALSE, {"a", ",", "b"}}, {COD_TRUE, {"a", "b"}}};
    for (const Case& c : cases) {
        CodText text = textOf("a,b");
        CodText sub;
        std::vector<std::string> got;
        while (codTextFetchNoTrim(&text, ',', &sub, c.skip)) {
            got.push_back(str(sub));
        }
        EXPECT_EQ(got, c.pieces);
        // The loop ends because a fetch from an empty text returns false; nothing may be left
        // unread.
        EXPECT_EQ(text.len, 0u);
    }
    // A leading split character skipped gives an empty piece and loses the byte.
    CodText text = textOf(",x");
    CodText sub;
    ASSERT_TRUE(codTextFetchNoTrim(&text, ',', &sub, COD_TRUE));
    EXPECT_EQ(sub.len, 0u);
    EXPECT_EQ(str(text), "x");
    // Without a split character the whole record, aux included, is taken.
    text = textOf("abc");
    // A value the text would not have by chance shows that the whole record is copied, not just
    // pointer and length.
    text.aux = 255;
    ASSERT_TRUE(codTextFetchNoTrim(&text, ';', &sub, COD_TRUE));
    EXPECT_EQ(str(sub), "abc");
    EXPECT_EQ(sub.aux, 255);
}

TEST_F(TextTest, FetchFromTheEnd)
{
    struct Case {
        const char* text;
        CodBool skip;
        const char* sub;
        const char* rest;
    };
    // The piece after the last dot is taken. Without skipping the dot stays at the end of the
    // rest, so a text that already ends in a dot yields the dot itself. With skipping the dot
    // vanishes from both sides, and "a.b." yields an empty piece.
    const Case cases[] = {
        {"a.b.c", COD_TRUE, "c", "a.b"},  {"a.b.c", COD_FALSE, "c", "a.b."}, {"a.b.", COD_FALSE, ".", "a.b"},
        {"a.b.", COD_TRUE, "", "a.b"},    {"abc", COD_FALSE, "abc", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.text) + (c.skip ? " skip" : ""));
        CodText text = textOf(c.text);
        CodText sub;
        ASSERT_TRUE(codTextRFetchNoTrim(&text, '.', &sub, c.skip));
        EXPECT_EQ(str(sub), c.sub);
        EXPECT_EQ(str(text), c.rest);
    }
    CodText empty = textOf("");
    CodText sub;
    EXPECT_FALSE(codTextRFetchNoTrim(&empty, '.', &sub, COD_TRUE));
}

TEST_F(TextTest, FetchLines)
{
    // Only the line feed ends a line: a carriage return stays in the piece, an empty line is
    // returned as an empty piece, and the last line needs no ending.
    CodText text = textOf("one\r\ntwo\n\nlast");
    CodText line;
    std::vector<std::string> got;
    while (codTextFetchLine(&text, &line)) {
        got.push_back(str(line));
    }
    EXPECT_EQ(got, (std::vector<std::string>{"one\r", "two", "", "last"}));
}

TEST_F(TextTest, SplitsAndQuotedNames)
{
    // Both outputs start with known text so that a failed split can be seen to leave them alone.
    CodText a = textOf("keep");
    CodText b = textOf("keep");
    CodText text = textOf("k=v=w");
    // The split is at the first '=' only; later ones stay in the right part.
    ASSERT_TRUE(codTextSplitNoTrim(&text, '=', &a, &b));
    EXPECT_EQ(str(a), "k");
    EXPECT_EQ(str(b), "v=w");
    text = textOf("novalue");
    // The split before has overwritten a, so it is set again before the failing call.
    a = textOf("keep");
    EXPECT_FALSE(codTextSplitNoTrim(&text, '=', &a, &b));
    EXPECT_EQ(str(a), "keep");
    text = textOf("=v");
    // A separator in first place still counts as a split and gives an empty left part.
    ASSERT_TRUE(codTextSplitNoTrim(&text, '=', &a, &b));
    EXPECT_EQ(a.len, 0u);

    struct Case {
        const char* text;
        bool result;
        bool isErr;
        const char* schema;
        const char* table;
    };
    // A false result has two meanings, told apart by isErr: no separator at all, as in "plain" or
    // a fully quoted name, or a quote that is never closed. Quotes round a schema are kept in the
    // result.
    const Case cases[] = {
        {"s.t", true, false, "s", "t"},
        {"\"S x\".t", true, false, "\"S x\"", "t"},
        {"\"S\"", false, false, nullptr, nullptr},
        {"\"", false, true, nullptr, nullptr},
        {"\"open.t", false, true, nullptr, nullptr},
        {"plain", false, false, nullptr, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        CodText schema{};
        CodText table{};
        // Starting at true proves that the call clears the flag when there is no error.
        CodBool isErr = COD_TRUE;
        text = textOf(c.text);
        EXPECT_EQ(codSplitSchemaTable(&text, '.', &schema, &table, &isErr), c.result);
        EXPECT_EQ(isErr, c.isErr);
        if (c.result) {
            EXPECT_EQ(str(schema), c.schema);
            EXPECT_EQ(str(table), c.table);
        }
    }
}

TEST_F(TextTest, ByteComparison)
{
    struct Case {
        std::string a;
        std::string b;
        CodInt32 order;
    };
    // Bytes compare as unsigned, so "\xff" follows "a". A text that is a prefix of the other comes
    // first, and the result is exactly -1, 0 or 1.
    const Case cases[] = {
        {"abc", "abd", -1}, {"abc", "abc", 0}, {"ab", "abc", -1}, {"b", "abc", 1}, {"", "", 0}, {"\xff", "a", 1},
    };
    for (const Case& c : cases) {
        CodText a = textOf(c.a);
        CodText b = textOf(c.b);
        EXPECT_EQ(codStringUnknownCmp(&a, &b), c.order) << c.a << " vs " << c.b;
        // Swapping the operands must flip the sign, which covers the opposite order of every row.
        EXPECT_EQ(codStringUnknownCmp(&b, &a), -c.order);
    }
    EXPECT_TRUE(codStrEmpty(""));
    EXPECT_FALSE(codStrEmpty(" "));
}

TEST_F(TextTest, CopiesAndTheirLimits)
{
    char buf[16] = {};
    CodText dst = {buf, 0, 0};
    CodText src = textOf("12345678");
    EXPECT_EQ(codTextCopy(&src, &dst, 8), 0);  // exactly bufSize bytes fit
    EXPECT_EQ(str(dst), "12345678");
    EXPECT_EQ(codTextCopy(&src, &dst, 7), -1);
    expectError(213, "source string's length(8) must less than the buffer size(7)");
    // The refused copy leaves the earlier target text as it was.
    EXPECT_EQ(str(dst), "12345678");

    src = textOf(" a b  c ");
    EXPECT_EQ(codTextCopyTrimSpace(&src, &dst, 8), 0);
    EXPECT_EQ(str(dst), "abc");
    // The limit is checked against the source length with its blanks, 8 bytes, even though only 3
    // bytes would be stored.
    EXPECT_EQ(codTextCopyTrimSpace(&src, &dst, 7), -1);
    expectError(213, "source string's length(8) must less than the buffer size(7)");

    char overlap[] = "abcdefgh";
    CodText from = {overlap, 6, 0};
    // The target starts inside the source. A plain copy from front to back would read bytes it had
    // already overwritten and give "abababab".
    CodText to = {overlap + 2, 0, 0};
    EXPECT_EQ(codTextMove(&from, &to, 6), 0);
    EXPECT_STREQ(overlap, "ababcdef");

    char cbuf[4];
    EXPECT_EQ(codStrCopy("abc", cbuf, 4), 0);  // bufSize - 1 characters fit with the NUL
    EXPECT_STREQ(cbuf, "abc");
    EXPECT_EQ(codStrCopy("abcd", cbuf, 4), -1);
    expectError(213, "source string's length(4) must less than the buffer size(4)");
}

TEST_F(TextTest, FillBytesAndUtf16Units)
{
    char buf[8];
    memset(buf, 'x', sizeof(buf));
    CodText text = {buf, 3, 0};
    // The fill runs from the current length, 3, up to byte 6. The length is not moved, so the
    // caller must set it if the padding is to count.
    codTextFill(&text, 6, 0x120, ASCII);  // the low byte only
    EXPECT_EQ(std::string(buf, 8), std::string("xxx\x20\x20\x20xx", 8));
    EXPECT_EQ(text.len, 3u);

    memset(buf, 'x', sizeof(buf));
    text.len = 2;
    // Each unit is written low byte first, so 0x3000 becomes the bytes 00 30, three times over in
    // bytes 2 to 7.
    codTextFill(&text, 8, 0x3000, UTF16);
    EXPECT_EQ(std::string(buf, 8), std::string("xx\x00\x30\x00\x30\x00\x30", 8));
    EXPECT_EQ(text.len, 2u);

    text.len = 8;
    codTextFill(&text, 4, ' ', ASCII);  // nothing beyond the length to fill
    // This byte is left from the UTF-16 fill; a blank here would mean that the call wrote below
    // the length.
    EXPECT_EQ(buf[4], '\x00');
}

TEST_F(TextTest, Utf16TailValidity)
{
    struct Case {
        std::vector<CodUint16> units;
        bool valid;
    };
    // 0xD83D opens a surrogate pair and 0xDE00 closes it. A text is valid only if it neither
    // starts nor ends in the middle of a pair, and an empty one is refused too.
    const Case cases[] = {
        {{0x41}, true},
        {{0x41, 0xD83D, 0xDE00}, true},
        {{0xD83D, 0xDE00}, true},
        {{0x41, 0xD83D}, false},  // ends inside a pair
        {{0xDE00, 0x41}, false},  // starts inside a pair
        {{0xDE00}, false},
        {{0xD83D, 0x41}, false},
        {{}, false},
    };
    for (const Case& c : cases) {
        std::string bytes;
        for (CodUint16 u : c.units) {
            // The units are laid out low byte first, as the checked text is read.
            bytes.push_back(static_cast<char>(u & 0xFF));
            bytes.push_back(static_cast<char>(u >> 8));
        }
        CodText text = textOf(bytes);
        EXPECT_EQ(codUtf16TextTailValid(&text), c.valid) << testing::PrintToString(c.units);
    }
    // Three bytes cannot be a whole number of two-byte units.
    CodText odd = textOf("abc");
    EXPECT_FALSE(codUtf16TextTailValid(&odd));
}

TEST_F(TextTest, Quotes)
{
    struct Case {
        const char* text;
        bool validQuotes;
        bool validDouble;
    };
    // The first check accepts a text without quotes or one properly enclosed; the second insists
    // on the enclosing pair. Both refuse an empty pair and a quote inside.
    const Case cases[] = {
        {"", true, false},      {"abc", true, false},     {"\"a\"", true, true},    {"\"\"", false, false},
        {"a\"b", false, false}, {"\"a\"b\"", false, false}, {"\"ab", false, false},
    };
    for (const Case& c : cases) {
        CodText text = textOf(c.text);
        EXPECT_EQ(codTextIsValidQuotes(&text), c.validQuotes) << c.text;
        EXPECT_EQ(codTextIsValidDoubleQuotes(&text), c.validDouble) << c.text;
    }
    CodText text = textOf("\"Name\"");
    EXPECT_TRUE(codTextTryRemoveQuotes(&text));
    EXPECT_EQ(str(text), "Name");
    text = textOf("\"\"");
    // Removing quotes is more lenient than the checks above: an empty pair is accepted and leaves
    // an empty text.
    EXPECT_TRUE(codTextTryRemoveQuotes(&text));
    EXPECT_EQ(text.len, 0u);
    text = textOf("\"x");
    // A lone opening quote is not a pair, so the text stays untouched.
    EXPECT_FALSE(codTextTryRemoveQuotes(&text));
    EXPECT_EQ(str(text), "\"x");
}

TEST_F(TextTest, JoiningWithinCapacity)
{
    char buf[8];
    CodText text = {buf, 0, 0};
    CodText sub = textOf("abc");
    // The capacity passed is 6, below the real 8 bytes, and 3 + 2 + 1 bytes fill it exactly:
    // counted text needs no room for a NUL.
    EXPECT_EQ(codTextConcat(&text, 6, &sub), 0);
    EXPECT_EQ(codTextConcatStr(&text, 6, "de"), 0);
    EXPECT_EQ(codTextConcatChar(&text, 6, 'f'), 0);
    EXPECT_EQ(str(text), "abcdef");

    EXPECT_EQ(codTextConcatChar(&text, 6, 'g'), -1);
    expectError(215, "length of concat texts exceeds the buffer limit");
    EXPECT_EQ(codTextConcat(&text, 6, &sub), -1);
    expectError(215, "length of concat texts exceeds the buffer limit");
    // One byte is free but two are needed. Nothing is appended, not even the first character.
    EXPECT_EQ(codTextConcatStr(&text, 7, "xy"), -1);
    expectError(215, "length of concat texts exceeds the buffer limit");
    EXPECT_EQ(str(text), "abcdef");

    EXPECT_FALSE(codTextTryConcatStr(&text, 7, "xy"));
    EXPECT_EQ(codGetErrorCode(), 0u) << "the try forms record nothing";
    EXPECT_TRUE(codTextTryConcatChar(&text, 7, 'g'));
    EXPECT_EQ(codTextLengthb(&text), 7u);

    char cstr[4];
    // Seven bytes go into a buffer of 4: three are copied, the NUL takes the last place and the
    // rest is dropped without an error.
    codText2Str(&text, cstr, sizeof(cstr));
    EXPECT_STREQ(cstr, "abc");
    CodText empty = textOf("");
    codText2Str(&empty, cstr, sizeof(cstr));
    EXPECT_STREQ(cstr, "");
}

TEST_F(TextTest, JoiningNumbers)
{
    char buf[32];
    CodText text = {buf, 0, 0};
    // The three numbers append 10, 4 and 5 bytes, so the text ends with a length of 19.
    EXPECT_EQ(codTextConcatUint32(&text, 32, 4294967295u, "%u"), 0);
    EXPECT_EQ(codTextConcatUint64(&text, 32, 7, "-%03lu"), 0);
    EXPECT_EQ(codTextConcatFloat(&text, 32, 1.5f, "/%.2f"), 0);
    EXPECT_EQ(str(text), "4294967295-007/1.50");

    // 19 bytes and the two digits make 21, one more than the capacity of 20.
    EXPECT_EQ(codTextConcatUint32(&text, 20, 12, "%u"), -1);
    expectError(8, "type convert error : conversion buffer overflow");
    // A format wider than the number's own room is the same overflow.
    EXPECT_EQ(codTextConcatUint32(&text, 32, 1, "%11u"), -1);
    expectError(8, "type convert error : conversion buffer overflow");
    EXPECT_EQ(str(text), "4294967295-007/1.50");

    char cbuf[8] = "id=";
    // For a C string the size includes the NUL: "id=42" and its NUL take exactly 6 bytes.
    EXPECT_EQ(codStrContactUint32(cbuf, 6, 42, "%u"), 0);
    EXPECT_STREQ(cbuf, "id=42");
    EXPECT_EQ(codStrContactUint64(cbuf, 6, 12, "%lu"), -1);
    expectError(8, "type convert error : conversion buffer overflow");
}

TEST_F(TextTest, FormattingIntoBuffers)
{
    char buf[16];
    // Eight characters and the NUL need a size of 9; a size of 8 is already an error. The message
    // gives the room for characters, one less than the size passed.
    EXPECT_EQ(codStrFormat(buf, 9, "%s", "abcdefgh"), 0);
    EXPECT_STREQ(buf, "abcdefgh");
    EXPECT_EQ(codStrFormat(buf, 8, "%s", "abcdefgh"), -1);
    expectError(219, "the formatted string length(8) is longer than the buffer size(7)");
    EXPECT_STREQ(buf, "abcdefg") << "the buffer keeps the cut text";

    // Unlike the call before, cutting is the agreed behaviour here and counts as success.
    EXPECT_EQ(codStrFormatTruncate(buf, 4, "%d", 123456), 0);
    EXPECT_STREQ(buf, "123");

    CodUint32 realSize = 0;
    EXPECT_EQ(codStrNFormat(buf, sizeof(buf), &realSize, "%s-%d", "ab", 7), 0);
    // The size returned is that of "ab-7" without its NUL.
    EXPECT_EQ(realSize, 4u);
    EXPECT_EQ(codStrNFormat(buf, 3, &realSize, "%s-%d", "ab", 7), -1);
    EXPECT_EQ(realSize, 4u) << "the size is given only on success";
    expectError(219, "the formatted string length(4) is longer than the buffer size(2)");
}

TEST_F(TextTest, PaddedStrings)
{
    struct Case {
        const char* str;
        CodInt32 width;
        std::string expected;
    };
    // The sign of the width picks the side: negative puts the padding in front, positive puts it
    // behind. The width is a minimum, so longer strings are not cut.
    const Case cases[] = {
        {"ab", -5, "***ab"},
        {"ab", 5, "ab***"},
        {"abcdef", 3, "abcdef"},
        {"abcdef", -3, "abcdef"},
        {"x", 0, "x"},
        {"", -300, std::string(300, '*')},  // padding goes out in runs of at most 127
    };
    for (const Case& c : cases) {
        char buf[512];
        EXPECT_EQ(codSprintPadded(buf, sizeof(buf), c.str, '*', c.width), 0);
        EXPECT_EQ(std::string(buf), c.expected) << c.str << " " << c.width;
    }
    char small[5];
    // Five characters would fill the buffer and leave no place for the NUL.
    EXPECT_EQ(codSprintPadded(small, sizeof(small), "ab", '*', 5), -1);
    EXPECT_EQ(codGetErrorCode(), 213u);
    codCleanError();

    // With a null buffer the padded text goes to standard output, so that is captured for the
    // comparison.
    testing::internal::CaptureStdout();
    EXPECT_EQ(codSprintPadded(nullptr, 0, "ab", '.', -4), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "..ab");
}

TEST_F(TextTest, LastByte)
{
    CodUint32 index = 99;
    // The number is how many bytes are searched, not the last index. Passing the index just found
    // therefore excludes that match and finds the one before it: first 3, then 1.
    EXPECT_TRUE(codStrRfind("a/b/c", '/', 5, &index));
    EXPECT_EQ(index, 3u);
    EXPECT_TRUE(codStrRfind("a/b/c", '/', 3, &index));
    EXPECT_EQ(index, 1u);
    index = 99;
    EXPECT_FALSE(codStrRfind("abc", '/', 3, &index));
    // When nothing is found the index keeps its old value, so only the return value tells the
    // outcome.
    EXPECT_EQ(index, 99u);
}

TEST_F(TextTest, ReplaceIgnoresAsciiCase)
{
    struct Case {
        const char* src;
        const char* ori;
        const char* rep;
        CodUint32 capacity;
        const char* expected;
    };
    // Matches are taken from left to right and do not overlap: in "aaa" the first two letters
    // become "b" and the last is left over. Cutting can fall inside a replacement, as "a123b" with
    // room for 3 gives "a12".
    const Case cases[] = {
        {"xABy", "ab", "--", 16, "x--y"},
        {"abab", "AB", "c", 16, "cc"},
        {"aaa", "aa", "b", 16, "ba"},
        {"a", "abc", "z", 16, "a"},  // shorter than the pattern: copied
        {"", "a", "b", 16, ""},
        {"xABy", "ab", "--", 4, "x--y"},  // exactly fits
        {"xABy", "ab", "---", 4, "x---"},  // cut at the capacity, still success
        {"abcdef", "xyz", "", 5, "abcde"},
        {"aXb", "x", "123", 3, "a12"},  // cut inside the replacement
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        char buf[32];
        memset(buf, '#', sizeof(buf));
        // The length has two roles: on entry it holds the capacity, and after the call it holds
        // the length of the result.
        CodText dst = {buf, c.capacity, 0};
        CodText src = textOf(c.src);
        CodText ori = textOf(c.ori);
        CodText rep = textOf(c.rep);
        EXPECT_EQ(codTextReplace(&dst, &src, &ori, &rep), 0);
        EXPECT_EQ(str(dst), c.expected);
        EXPECT_EQ(codGetErrorCode(), 0u);
        EXPECT_EQ(buf[c.capacity], '#') << "nothing is written past the capacity";
    }
}

TEST_F(TextTest, ReplaceRefusesZeroCapacityAndEmptyPattern)
{
    char buf[8];
    CodText src = textOf("abc");
    CodText ori = textOf("b");
    CodText rep = textOf("x");
    // With the length read as the capacity, 0 means there is no room at all. This is refused
    // instead of giving an empty result.
    CodText dst = {buf, 0, 0};
    EXPECT_EQ(codTextReplace(&dst, &src, &ori, &rep), -1);
    expectError(202, "invalid string, reason: the out size is zero");

    CodText empty = textOf("");
    // The capacity must be valid again, or the call could be refused for its size before the empty
    // pattern is tested.
    dst.len = sizeof(buf);
    EXPECT_EQ(codTextReplace(&dst, &src, &empty, &rep), -1);
    expectError(202, "invalid string, reason: the replaced string is empty");
}

TEST_F(TextTest, ReplaceInCString)
{
    // No size is passed, so the buffer offers 1024 bytes, enough for the longest result of 1023
    // bytes and its NUL.
    char buf[1024] = "path/to/PATH";
    EXPECT_EQ(codStrReplace(buf, "path", "dir"), 0);
    EXPECT_STREQ(buf, "dir/to/dir");

    // A result longer than 1023 bytes is cut there.
    std::string big(1023, 'a');
    strcpy(buf, big.c_str());
    // Doubling 1023 letters would give 2046 bytes, so the result is cut at 1023, and the cut is
    // not reported as an error.
    EXPECT_EQ(codStrReplace(buf, "a", "bb"), 0);
    EXPECT_EQ(std::string(buf), std::string(1023, 'b'));

    std::string tooLong(1024, 'a');
    std::vector<char> large(tooLong.begin(), tooLong.end());
    // With the NUL the vector has 1025 bytes, so the string can be read safely to its end before
    // being refused for its length.
    large.push_back('\0');
    EXPECT_EQ(codStrReplace(large.data(), "a", "b"), -1);
    expectError(213, "source string's length(1024) must less than the buffer size(1024)");
}

TEST_F(TextTest, TextToBool)
{
    struct Case {
        const char* text;
        CodResult ret;
        CodBool value;
    };
    // The word must match as a whole in any case; blanks are not trimmed.
    const Case cases[] = {
        {"TRUE", 0, COD_TRUE}, {"true", 0, COD_TRUE},  {"False", 0, COD_FALSE},
        {"yes", -1, COD_FALSE}, {" TRUE", -1, COD_FALSE}, {"", -1, COD_FALSE},
    };
    for (const Case& c : cases) {
        CodText text = textOf(c.text);
        // The value 7 is neither true nor false, so the check below shows that the call writes a
        // result even on failure, namely false.
        CodBool value = 7;
        EXPECT_EQ(codText2Bool(&text, &value), c.ret) << c.text;
        EXPECT_EQ(value, c.value) << c.text;
        if (c.ret != 0) {
            expectError(217, "bool string must be \"TRUE\" or \"FALSE\"");
        }
    }
}

}  // namespace
