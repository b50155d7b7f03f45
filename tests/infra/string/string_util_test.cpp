// String utilities: sizes, strict integers, NLS_SORT names, SOUNDEX, quoting, trimming by a set,
// shortening, wrapping and the de-duplication and translation building blocks.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "infra/error_fixture.h"
#include "infra/number_slots_fake.h"
#include "infra/text_util.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"

namespace {

// Feeds the string utilities with small tables of inputs and expected results, and compares what
// they store, append or shorten. A counted text is built over a string or a local buffer, handed
// to a helper, and read back through its length. Several helpers change the text they are given,
// so a test builds it again before reusing the same input. Failing calls are checked by the -1
// they return together with the recorded error, and often by an output that must have stayed as it
// was.
class StringUtilTest : public CleanErrorTest {
protected:
    // Lives exactly as long as one test, because gtest builds a new fixture object for each
    // TEST_F.
    fake::ScopedNumberSlots numbers_;
};

TEST_F(StringUtilTest, Sizes)
{
    struct Case {
        const char* text;
        CodUint64 value;
    };
    // Units are powers of 1024, so 10k is 10 * 1024 = 10240 and 2G is 2 * 2^30 = 2147483648.
    // Blanks around the number and the case of the letter do not matter. 15E is the largest whole
    // count of E that fits in 64 bits.
    const Case cases[] = {{"10", 10},          {"10k", 10240},       {" 2G ", 2147483648ULL}, {"1b", 1},
                          {"3T", 3ULL << 40},  {"1P", 1ULL << 50},   {"15E", 15ULL << 60}};
    for (const Case& c : cases) {
        CodText t = textOf(c.text);
        CodUint64 v = 0;
        ASSERT_EQ(codText2Size(&t, &v, UTF8), 0) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
    // A marker value: the three failing calls that follow must leave it alone, which the later
    // comparison with 99 proves.
    CodUint64 v = 99;
    // 16 itself parses, but 16 * 2^60 is 2^64, one more than CodUint64 holds, so the overflow has
    // to be caught when the unit is applied.
    CodText t = textOf("16E");
    EXPECT_EQ(codText2Size(&t, &v, UTF8), -1);
    expectError(ERR_CMM_NUMERIC_OVERFLOW, "numeric overflow");
    t = textOf("1X");
    EXPECT_EQ(codText2Size(&t, &v, UTF8), -1);
    expectError(ERR_CMM_INVALID_NUMBER, "invalid string '1X', reason: invalid size value");
    t = textOf("  ");
    EXPECT_EQ(codText2Size(&t, &v, UTF8), -1);
    expectError(ERR_CMM_INVALID_NUMBER, "invalid string '  ', reason: can't convert null string to number");
    EXPECT_EQ(v, 99u);
    // The part before the unit must be a whole number, so the fraction is refused although 1.5 *
    // 1024 would come to a whole 1536.
    t = textOf("1.5K");
    EXPECT_EQ(codText2Size(&t, &v, UTF8), -1);  // the number parser's failure is passed on
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_INVALID_NUMBER));
    codCleanError();

    // The non-strict form also takes a B after the unit letter, in either case: 10KB is 10 * 1024
    // and 1mb is 1024 * 1024. A b on its own multiplies by one.
    t = textOf("10KB");
    ASSERT_EQ(codText2SizeNonStrict(&t, &v, UTF8), 0);
    EXPECT_EQ(v, 10240u);
    t = textOf("512b");
    ASSERT_EQ(codText2SizeNonStrict(&t, &v, UTF8), 0);
    EXPECT_EQ(v, 512u);
    t = textOf("1mb");
    ASSERT_EQ(codText2SizeNonStrict(&t, &v, UTF8), 0);
    EXPECT_EQ(v, 1048576u);
    ASSERT_EQ(codStr2Size("4M", &v, UTF8), 0);
    EXPECT_EQ(v, 4194304u);
    ASSERT_EQ(codStr2Uint64("123", &v), 0);
    EXPECT_EQ(v, 123u);
}

TEST_F(StringUtilTest, SizeToText)
{
    struct Case {
        CodUint64 size;
        const char* text;
    };
    // The text carries whole units only and the remainder is cut: 1536 is one and a half K and
    // gives 1K, and 2^64 - 1 lies just below 16E and gives 15E. Reading such a text back therefore
    // does not restore the size.
    const Case cases[] = {{0, "0"}, {1023, "1023"}, {1024, "1K"}, {1536, "1K"}, {1048576, "1M"},
                          {18446744073709551615ULL, "15E"}};
    for (const Case& c : cases) {
        char buf[32];
        CodText t = {buf, 0, 0};
        ASSERT_EQ(codSize2Text(c.size, &t, sizeof(buf)), 0);
        EXPECT_EQ(str(t), c.text);
    }
    char buf[2];
    CodText t = {buf, 0, 0};
    // The two short buffers fail in different steps: 1K needs two characters and is refused when
    // texts are joined, while the three digits of 100 are refused by the number conversion.
    // Callers can meet either error code.
    EXPECT_EQ(codSize2Text(1024, &t, 1), -1);
    expectError(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
    EXPECT_EQ(codSize2Text(100, &t, 2), -1);
    expectError(ERR_CMM_TYPECONV_ERROR, "type convert error : conversion buffer overflow");
}

TEST_F(StringUtilTest, StrictIntegers)
{
    struct Case {
        const char* text;
        CodInt64 value;
    };
    // Zeros after the sign are skipped, so -0012 is -12. The lower limit has the magnitude 2^63,
    // one more than the upper limit, so it cannot be read as a positive CodInt64 and negated
    // afterwards.
    const Case ok[] = {{"-9223372036854775808", INT64_MIN}, {"9223372036854775807", INT64_MAX}, {"0007", 7},
                       {"-0", 0}, {"0", 0}, {"-0012", -12}};
    for (const Case& c : ok) {
        CodText t = textOf(c.text);
        // None of the expected values is 1, so a call that reports success without storing a
        // result shows up.
        CodInt64 v = 1;
        ASSERT_EQ(codText2Int64Strict(&t, &v, COD_TRUE, UTF8), 0) << c.text;
        EXPECT_EQ(v, c.value);
    }
    // Must still be 5 after the four refused texts below.
    CodInt64 v = 5;
    CodText t = textOf("9223372036854775808");
    EXPECT_EQ(codText2Int64Strict(&t, &v, COD_TRUE, UTF8), -1);
    expectError(ERR_CMM_NUMERIC_TOO_LARGE, "value is larger than 64-bit signed integer allowed");
    t = textOf("-9223372036854775809");
    EXPECT_EQ(codText2Int64Strict(&t, &v, COD_TRUE, UTF8), -1);
    expectError(ERR_CMM_NUMERIC_TOO_SMALL, "value is less than 64-bit signed integer allowed");
    t = textOf("");
    EXPECT_EQ(codText2Int64Strict(&t, &v, COD_TRUE, UTF8), -1);
    expectError(ERR_CMM_INVALID_NUMBER, "invalid string '', reason: null string");
    // The sign is taken before the zeros: "0-5" is no number.
    t = textOf("0-5");
    EXPECT_EQ(codText2Int64Strict(&t, &v, COD_TRUE, UTF8), -1);
    codCleanError();
    EXPECT_EQ(v, 5);

    struct Range {
        const char* text;
        int bits;
        CodError code;
        const char* message;
    };
    // Each text lies one step outside its type: 128 against 127, -129 against -128, 32768 against
    // 32767 and -2147483649 against -2147483648. The message names the width, so it also shows
    // which conversion refused the value.
    const Range ranges[] = {
        {"128", 8, ERR_CMM_NUMERIC_TOO_LARGE, "value is larger than 8-bit signed integer allowed"},
        {"-129", 8, ERR_CMM_NUMERIC_TOO_SMALL, "value is less than 8-bit signed integer allowed"},
        {"32768", 16, ERR_CMM_NUMERIC_TOO_LARGE, "value is larger than 16-bit signed integer allowed"},
        {"-2147483649", 32, ERR_CMM_NUMERIC_TOO_SMALL, "value is less than 32-bit signed integer allowed"},
    };
    for (const Range& r : ranges) {
        CodText rt = textOf(r.text);
        CodInt8 i8;
        CodInt16 i16;
        CodInt32 i32;
        // The width picks the conversion, and whatever is neither 8 nor 16 goes to the 32-bit one,
        // so a row for another width would need a branch of its own.
        CodResult res = r.bits == 8    ? codText2Int8Strict(&rt, &i8, COD_TRUE, UTF8)
                        : r.bits == 16 ? codText2Int16Strict(&rt, &i16, COD_TRUE, UTF8)
                                       : codText2Int32Strict(&rt, &i32, COD_TRUE, UTF8);
        EXPECT_EQ(res, -1);
        expectError(r.code, r.message);
    }
    // The limits themselves are accepted; together with the rows above this pins the bounds from
    // both sides.
    CodInt8 i8 = 0;
    t = textOf("-128");
    ASSERT_EQ(codText2Int8Strict(&t, &i8, COD_TRUE, UTF8), 0);
    EXPECT_EQ(i8, -128);
    CodInt16 i16 = 0;
    t = textOf("32767");
    ASSERT_EQ(codText2Int16Strict(&t, &i16, COD_TRUE, UTF8), 0);
    EXPECT_EQ(i16, 32767);
    CodInt32 i32 = 0;
    t = textOf("-2147483648");
    ASSERT_EQ(codText2Int32Strict(&t, &i32, COD_TRUE, UTF8), 0);
    EXPECT_EQ(i32, INT32_MIN);
}

TEST_F(StringUtilTest, NlssortNames)
{
    struct Case {
        const char* name;
        CodNlssortId id;
    };
    // Case and trailing blanks are ignored but a leading blank is not, and two names may lead to
    // one id. __NLSSORT_COUNT__ is the answer for an unknown or empty name, so a caller must test
    // for it before using the id as a collation.
    const Case cases[] = {{"binary_ci   ", GENERAL_CI},          {"BINARY", GENERAL_CS},
                          {"SCHINESE_PINYIN_M", CHINESE_PINYIN_CS}, {"chinese_pinyin_ci", CHINESE_PINYIN_CI},
                          {"SCHINESE_PINYIN_M_CI", CHINESE_PINYIN_CI}, {"GENERAL", __NLSSORT_COUNT__},
                          {"", __NLSSORT_COUNT__},               {" BINARY", __NLSSORT_COUNT__}};
    for (const Case& c : cases) {
        std::string s = c.name;
        CodText t = textOf(s);
        EXPECT_EQ(codGetNlssortId(&t, UTF8), c.id) << c.name;
    }
    std::string s = "binary_ci  ";
    CodText t = textOf(s);
    // The returned id is ignored, since the side effect is what counts: the two trailing blanks
    // are cut from the caller's own text, taking it from 11 bytes to 9.
    codGetNlssortId(&t, UTF8);
    EXPECT_EQ(t.len, 9u);
}

TEST_F(StringUtilTest, Soundex)
{
    struct Case {
        const char* text;
        const char* code;
    };
    // Equal neighbouring digits count once: in Tymczak m gives 5, c and z share one 2, and k after
    // the vowel gives another, hence T522. An h does separate, so s and c in Ashcraft give two 2s.
    // The f of Pfister repeats the digit of P and is dropped. Characters that are not letters are
    // passed over, and a text without letters gives an empty code.
    const Case cases[] = {{"Robert", "R163"}, {"Rupert", "R163"}, {"Tymczak", "T522"}, {"Ashcraft", "A226"},
                          {"123", ""},        {"  Lee", "L000"},  {"Pfister", "P236"}, {"a\xE4\xB8\xAD" "b", "A100"}};
    for (const Case& c : cases) {
        CodText t = textOf(c.text);
        char pre[32];
        char res[4];
        CodText preText = {pre, 0, 0};
        // The length starts at a wrong 9 so that the empty result for 123 proves it is reset even
        // when no letter is found.
        CodText result = {res, 9, 0};
        codGetSoundex(&t, &preText, &result, UTF8);
        EXPECT_EQ(str(result), c.code) << c.text;
    }
    // The length is given because the text contains zero bytes. The unit 4E2D must be skipped as
    // one character: its high byte 0x4E is the letter N, which would add a 5 if the text were read
    // byte by byte.
    const std::string wide("R\0o\0b\0\x2D\x4E" "t\0", 10);
    CodText w = textOf(wide);
    char pre[16];
    char res[4];
    CodText preText = {pre, 0, 0};
    CodText result = {res, 0, 0};
    codGetSoundex(&w, &preText, &result, UTF16);
    EXPECT_EQ(str(result), "R130");
    EXPECT_EQ(gSoundexValue[static_cast<unsigned char>('B')], 1);
    EXPECT_EQ(gSoundexValue[static_cast<unsigned char>('R')], 6);
    // Lower-case letters have no value in the table, so a letter has to be raised to upper case
    // before it is looked up.
    EXPECT_EQ(gSoundexValue[static_cast<unsigned char>('b')], 0);
}

TEST_F(StringUtilTest, Quoting)
{
    char buf[64];
    EXPECT_STREQ(codEscapeSqlString("O'Brien", buf), "O''Brien");
    EXPECT_STREQ(codEscapeSqlString("''", buf), "''''");
    CodText t = textOf("a'b");
    EXPECT_STREQ(codEscapeSqlString2(&t, buf), "a''b");
    // The escaped text grows where it stands: 8 characters with three quotes become 11, plus the
    // terminator, so the array must have room beyond the original text.
    char inplace[16] = "it's 'x'";
    CodText it = textOf(inplace);
    EXPECT_STREQ(codEscapeSqlString3(&it), "it''s ''x''");
    EXPECT_EQ(it.len, 11u);

    struct Case {
        const char* name;
        const char* appended;
    };
    // The name is split at its last dot, so a.b.c becomes the two parts a.b and c, and blanks
    // around each part are dropped before it is quoted.
    const Case cases[] = {
        {"s.t", "\"s\".\"t\""},
        {"t", "\"t\""},
        {" s . t ", "\"s\".\"t\""},
        {"a.b.c", "\"a.b\".\"c\""},
        {"x\"y", "\"x\"\"y\""},                   // an embedded quote is doubled
        {"t\"; drop table x; --", "\"t\"\"; drop table x; --\""},
        {"\"a.b\".c", "\"\"\"a.b\"\"\".\"c\""},  // the dot inside quotes does not split
    };
    for (const Case& c : cases) {
        char sqlBuf[96] = "select * from ";
        CodText sql = textOf(sqlBuf);
        CodText name = textOf(c.name);
        ASSERT_EQ(codConcatTableName(&sql, &name, sizeof(sqlBuf)), 0);
        EXPECT_EQ(str(sql), std::string("select * from ") + c.appended) << c.name;
    }
    char small[8] = "x";
    CodText sql = textOf(small);
    CodText name = textOf("abc.def");
    // Both quoted parts and the dot take 11 characters after the x, too many for 8 bytes. The
    // first part alone would fit, so the unchanged length shows that a refused append leaves no
    // half-written name in the text.
    EXPECT_EQ(codConcatTableName(&sql, &name, sizeof(small)), -1);
    expectError(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
    EXPECT_EQ(sql.len, 1u);
}

TEST_F(StringUtilTest, GuidTrimEllipsisWrap)
{
    char guid[33] = {};
    genGuid(guid);
    for (int i = 0; i < 32; i++) {
        EXPECT_TRUE(std::string("0123456789ABCDEF").find(guid[i]) != std::string::npos);
    }
    EXPECT_EQ(guid[32], '\0');

    struct Case {
        const char* text;
        const char* set;
        const char* both;
        const char* left;
        const char* right;
    };
    // The set is a collection of characters, not a prefix: with xa the left trim removes x, x and
    // a, while the right trim stops at c. An empty set removes nothing, and a three-byte character
    // is matched and removed whole.
    const Case cases[] = {
        {"xxabcxx", "x", "abc", "abcxx", "xxabc"},
        {"xxabcxx", "xa", "bc", "bcxx", "xxabc"},
        {"xxxx", "x", "", "", ""},
        {"abc", "", "abc", "abc", "abc"},
        {"\xE4\xB8\xAD" "a\xE4\xB8\xAD", "\xE4\xB8\xAD", "a", "a\xE4\xB8\xAD", "\xE4\xB8\xAD" "a"},
    };
    for (const Case& c : cases) {
        CodText set = textOf(c.set);
        CodText t = textOf(c.text);
        codTextTrimBySet(&t, &set, UTF8);
        EXPECT_EQ(str(t), c.both);
        t = textOf(c.text);
        codTextLtrimBySet(&t, &set, UTF8);
        EXPECT_EQ(str(t), c.left);
        t = textOf(c.text);
        codTextRtrimBySet(&t, &set, UTF8);
        EXPECT_EQ(str(t), c.right);
    }

    char buf[16];
    memset(buf, '#', sizeof(buf));
    CodText src = textOf("abcdefghij");
    ASSERT_EQ(codStrnTailEllipsis(&src, buf, 10, UTF8), 0);
    EXPECT_EQ(buf[0], '#');  // fits: nothing written
    // The limit counts the dots but not the terminator: 8 - 3 leaves five characters of the
    // source, and the buffer needs a ninth byte.
    ASSERT_EQ(codStrnTailEllipsis(&src, buf, 8, UTF8), 0);
    EXPECT_STREQ(buf, "abcde...");
    std::string han = "a\xE4\xB8\xAD\xE4\xB8\xAD";
    CodText h = textOf(han);
    ASSERT_EQ(codStrnTailEllipsis(&h, buf, 6, UTF8), 0);
    EXPECT_STREQ(buf, "a...");  // the character ending at byte 4 does not fit in 6 - 3

    std::string w = "Hello";
    CodText wt = textOf(w);
    codWrapPlSqlCharReplace(&wt);
    // H is 0x48 and becomes 0x84, changed inside the string itself; the reverse call has to
    // restore every byte.
    EXPECT_EQ(static_cast<unsigned char>(w[0]), 0x84u);
    codUnWrapPlSqlCharReplace(&wt);
    EXPECT_EQ(w, "Hello");
}

TEST_F(StringUtilTest, DedupAndTranslateBuildingBlocks)
{
    // A zero entry is a free slot, so the table must start zeroed. The low byte of the code
    // chooses the slot, and true means that the code was new and has been stored.
    CodInt32 table[256] = {};
    EXPECT_TRUE(codHashDeduplicate(table, 0x4E2D));
    EXPECT_FALSE(codHashDeduplicate(table, 0x4E2D));
    EXPECT_TRUE(codHashDeduplicate(table, 0x5E2D));  // same low byte: the next slot
    EXPECT_FALSE(codHashDeduplicate(table, 0x5E2D));
    EXPECT_EQ(table[0x2D], 0x4E2D);
    EXPECT_EQ(table[0x2E], 0x5E2D);

    DedupTree trees[256] = {};
    DedupNode nodes[8];
    // Counts the nodes taken from the caller's array. A repeated value takes none, while 20 under
    // index 2 is new because each index has a tree of its own, so five calls use four nodes.
    CodUint32 count = 0;
    EXPECT_TRUE(codTreeDeduplicate(trees, nodes, 1, 50, &count));
    EXPECT_TRUE(codTreeDeduplicate(trees, nodes, 1, 20, &count));
    EXPECT_TRUE(codTreeDeduplicate(trees, nodes, 1, 70, &count));
    EXPECT_FALSE(codTreeDeduplicate(trees, nodes, 1, 20, &count));
    EXPECT_TRUE(codTreeDeduplicate(trees, nodes, 2, 20, &count));
    EXPECT_EQ(count, 4u);
    EXPECT_EQ(trees[1].root->left->value, 20u);
    EXPECT_EQ(trees[1].root->right->value, 70u);

    char out[16];
    CodUint32 len = 0;
    TranslateNode slot{};
    // An empty slot copies the character itself. A prepared one writes its replacement, and one
    // prepared with no replacement writes nothing. Each call appends at len and advances it, which
    // gives a, then XY, then nothing.
    codMapTranslate(&slot, "a", 1, out, &len);
    codMapTranslatePrepare(&slot, 'b', "XY", 2);
    codMapTranslate(&slot, "b", 1, out, &len);
    TranslateNode del{};
    codMapTranslatePrepare(&del, 'c', nullptr, 0);
    codMapTranslate(&del, "c", 1, out, &len);
    EXPECT_EQ(std::string(out, len), "aXY");

    TranslateNode hash[256] = {};
    codHashTranslatePrepare(hash, 0x4E2D, "A", 1);
    codHashTranslatePrepare(hash, 0x4E2D, "B", 1);  // the first mapping stays
    // Shares the low byte 0x2D with the code before it, so the two must be told apart by the full
    // code: one becomes A and this one is dropped.
    codHashTranslatePrepare(hash, 0x5E2D, nullptr, 0);
    len = 0;
    codHashTranslate(hash, "\xE4\xB8\xAD", 0x4E2D, 3, out, &len);
    codHashTranslate(hash, "\xE5\xB8\xAD", 0x5E2D, 3, out, &len);
    codHashTranslate(hash, "z", 'z', 1, out, &len);
    EXPECT_EQ(std::string(out, len), "Az");

    TranslateTree ttrees[256] = {};
    TranslateNode tnodes[4];
    count = 0;
    codTreeTranslatePrepare(ttrees, tnodes, 0x104E2D, "Q", 1, &count);
    codTreeTranslatePrepare(ttrees, tnodes, 0x104E2D, "R", 1, &count);
    codTreeTranslatePrepare(ttrees, tnodes, 0x2D, nullptr, 0, &count);
    EXPECT_EQ(count, 2u);
    len = 0;
    // The lookup goes by the code, and the bytes passed along are copied only when the code has no
    // mapping. That is why 1234 can stand for the character here and never reaches the output.
    codTreeTranslate(ttrees, "1234", 0x104E2D, 4, out, &len);
    codTreeTranslate(ttrees, "-", 0x2D, 1, out, &len);
    codTreeTranslate(ttrees, "k", 'k', 1, out, &len);
    EXPECT_EQ(std::string(out, len), "Qk");
}

}  // namespace
