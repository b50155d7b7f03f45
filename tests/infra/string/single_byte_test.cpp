// The single-byte sets ASCII and ISO-8859-1.
#include <gtest/gtest.h>

#include <string>

#include "infra/codepage_fixture.h"
#include "infra/error_fixture.h"
#include "infra/text_util.h"
#include "string/oxi_ascii.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_iso88591.h"

namespace {

// Calls the single-byte operations directly on short texts and compares exact results: offsets,
// comparison signs, search hits, translated bytes, code points and sort keys. ISO-8859-1 is tested
// twice. In this fixture it has no code page, so its case functions leave bytes alone and code
// points above 0x7F turn into "?". In the later code page fixture the same functions fold and
// convert such bytes. Several parameters carry input in and results out, so lengths and hit
// counters have to be set again before they are reused.
class SingleByteTest : public CleanErrorTest {};

TEST_F(SingleByteTest, SubstringsAndPositions)
{
    CodText t = textOf("abcde");
    CodText sub;
    // The start is zero-based and the count is cut at the end of the text: 10 bytes from offset 3
    // of "abcde" leave "de".
    asciiSubstr(&t, 3, 10, &sub);
    EXPECT_EQ(str(sub), "de");
    // A start equal to the length yields a null pointer with length 0, so callers must not expect
    // a pointer to the end of the text.
    asciiSubstr(&t, 5, 1, &sub);
    EXPECT_EQ(sub.str, nullptr);
    EXPECT_EQ(sub.len, 0u);
    char buf[8];
    // The length goes in as 0 and three bytes are still written, so it is output only here and the
    // caller must provide enough room.
    CodText dst = {buf, 0, 0};
    ASSERT_EQ(asciiSubstrb(&t, 1, 3, &dst), 0);
    EXPECT_EQ(str(dst), "bcd");
    EXPECT_EQ(asciiLength(&t), 5u);
    EXPECT_EQ(codSimpleCharPos(&t, 3), 3u);
    EXPECT_EQ(codSimpleCharPos(&t, 9), 5u);
    // Past the end the two position functions differ: the one above clamps 9 to 5, while this one
    // accepts 5, the end itself, and answers 0xFFFFFFFF from 6 on.
    EXPECT_EQ(codSimpleCharPos2(&t, 5), 5u);
    EXPECT_EQ(codSimpleCharPos2(&t, 6), 0xFFFFFFFFu);
    CodInt32 n = 0;
    EXPECT_EQ(codSimpleNextCharLengthb(&t, 0, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(asciiCharBoundary("x", 0), 1);
    EXPECT_EQ(asciiTrimInvalidChar("xyz", 3), 3u);
    CodTextPos pos{1, 1, 0};
    CodText lines = textOf("a\nbc");
    asciiPosMove(&lines, &pos, 3);
    EXPECT_EQ(pos.line, 2u);
    EXPECT_EQ(pos.column, 2u);
    EXPECT_EQ(pos.offset, 3u);
}

TEST_F(SingleByteTest, Comparisons)
{
    struct Case {
        std::string a;
        std::string b;
        CodInt32 binaryCs;
        CodInt32 binaryCi;
        CodInt32 generalCi;
        CodInt32 bin;
    };
    // The two binary orders count trailing blanks, so "ab" sorts before "ab  ". The other two pad
    // the shorter text with blanks: that pair is equal, and "ab" sorts after "ab\t" because a
    // blank (0x20) is above a tab (0x09).
    const Case cases[] = {
        {"ab", "ab  ", -1, -1, 0, 0},
        {"ab", "ab\t", -1, -1, 1, 1},
        {"A", "_", -1, 1, 1, -1},  // A folds to a (0x61), above _ (0x5F)
        {"abc", "ABC", 1, 0, 0, 1},
        {"abd", "ABC  ", 1, 1, 1, 1},
        {"", "", 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        CodText a = textOf(c.a);
        CodText b = textOf(c.b);
        SCOPED_TRACE(c.a + "|" + c.b);
        EXPECT_EQ(asciiBinaryCsCmp(&a, &b), c.binaryCs);
        EXPECT_EQ(asciiBinaryCiCmp(&a, &b), c.binaryCi);
        EXPECT_EQ(asciiGeneralCiCmp(&a, &b), c.generalCi);
        EXPECT_EQ(asciiBinCmp(&a, &b), c.bin);
        // Equality must agree with a comparison result of 0 under the same rule, padding and
        // folding included.
        EXPECT_EQ(asciiBinaryCsEqual(&a, &b), c.binaryCs == 0);
        EXPECT_EQ(asciiBinaryCiEqual(&a, &b), c.binaryCi == 0);
        EXPECT_EQ(asciiGeneralCiEqual(&a, &b), c.generalCi == 0);
        EXPECT_EQ(asciiBinEqual(&a, &b), c.bin == 0);
        EXPECT_EQ(iso88591BinaryCsCmp(&a, &b), c.binaryCs);
    }
    // A long equal prefix goes through the block path of the folded comparison.
    std::string x(100, 'a');
    std::string y(100, 'A');
    // The deciding bytes need folding too: raw "b" (0x62) is above "C" (0x43) and would give 1,
    // but folded "b" is below "c", hence -1.
    x += "b";
    y += "C";
    CodText a = textOf(x);
    CodText b = textOf(y);
    EXPECT_EQ(asciiBinaryCiCmp(&a, &b), -1);
}

TEST_F(SingleByteTest, Search)
{
    CodText text = textOf("abcabc");
    CodText bc = textOf("bc");
    // The needle comes before the text. Hits are zero-based offsets, here 1 and 4, and -1 means
    // not found.
    EXPECT_EQ(asciiTextInText(nullptr, &bc, &text, 0, 1, COD_FALSE), 1);
    EXPECT_EQ(asciiTextInText(nullptr, &bc, &text, 0, 2, COD_FALSE), 4);
    EXPECT_EQ(asciiTextInText(nullptr, &bc, &text, 2, 1, COD_FALSE), 4);
    EXPECT_EQ(asciiTextInText(nullptr, &bc, &text, -1, 1, COD_FALSE), 4);  // last occurrence first
    EXPECT_EQ(asciiTextInText(nullptr, &bc, &text, -1, 2, COD_FALSE), 1);
    // A negative start counts from the end and marks the last byte a hit may cover. From -2 that
    // is offset 4, so the hit on bytes 4 and 5 does not fit and the one at 1 is found.
    EXPECT_EQ(asciiTextInText(nullptr, &bc, &text, -2, 1, COD_FALSE), 1);
    EXPECT_EQ(asciiTextInText(nullptr, &bc, &text, 6, 1, COD_FALSE), -1);
    // The counter is passed by pointer, and a failed search leaves in it the number of hits it did
    // find: 2 of the 3 wanted.
    CodUint64 nth = 3;
    EXPECT_EQ(asciiTextInLongText(nullptr, &bc, &text, 0, &nth, COD_FALSE), -1);
    EXPECT_EQ(nth, 2u);
    nth = 3;
    EXPECT_EQ(asciiTextBackIn(&bc, &text, -1, &nth), -1);
    EXPECT_EQ(nth, 2u);
    CodText BC = textOf("BC");
    EXPECT_EQ(asciiTextInTextCi(nullptr, &BC, &text, 0, 2, COD_FALSE), 4);
    EXPECT_EQ(asciiTextInTextCi(nullptr, &BC, &text, -1, 1, COD_FALSE), 4);
    nth = 1;
    EXPECT_EQ(asciiTextBackInCi(&BC, &text, -3, &nth), 1);
    EXPECT_EQ(iso88591TextInText(nullptr, &bc, &text, -1, 1, COD_FALSE), 4);
    // A sub of 255 bytes or more is compared at every byte.
    std::string longSub(300, 'x');
    // The text holds 301 x's from offset 2, so the 300-byte needle fits at 2 and at 3. Overlapping
    // hits count separately, and there is no third.
    std::string hay = "ab" + longSub + "x";
    CodText ls = textOf(longSub);
    CodText h = textOf(hay);
    EXPECT_EQ(asciiTextInText(nullptr, &ls, &h, 0, 1, COD_FALSE), 2);
    EXPECT_EQ(asciiTextInText(nullptr, &ls, &h, 0, 2, COD_FALSE), 3);
    EXPECT_EQ(asciiTextInText(nullptr, &ls, &h, 0, 3, COD_FALSE), -1);
}

TEST_F(SingleByteTest, DeduplicateTranslateSplit)
{
    CodText t = textOf("abcab\xE9\xE9");
    char buf[16];
    // The length goes in as the buffer size and comes back as the number of bytes written. The
    // first copy of each byte is kept, in order.
    CodUint32 len = sizeof(buf);
    ASSERT_EQ(asciiDeduplicate(&t, buf, &len), 0);
    EXPECT_EQ(std::string(buf, len), "abc\xE9");
    struct Case {
        const char* src;
        const char* pattern;
        const char* translation;
        const char* out;
    };
    // A pattern byte without a partner is deleted ("b" in the first row), the first of two equal
    // pattern bytes wins ("a" becomes "x", not "y"), and an empty pattern copies the source.
    const Case cases[] = {
        {"abc", "ab", "x", "xc"},
        {"abca", "aa", "xy", "xbcx"},
        {"hello", "lo", "LO", "heLLO"},
        {"abc", "", "", "abc"},
    };
    for (const Case& c : cases) {
        CodText src = textOf(c.src);
        CodText pat = textOf(c.pattern);
        CodText tr = textOf(c.translation);
        CodText out = {buf, sizeof(buf), 0};
        ASSERT_EQ(asciiTranslate(&src, &pat, &tr, &out), 0);
        EXPECT_EQ(str(out), c.out);
        // The first call replaced the length with that of its result, so the full capacity is
        // restored before the buffer is used again.
        out.len = sizeof(buf);
        ASSERT_EQ(iso88591Translate(&src, &pat, &tr, &out), 0);
        EXPECT_EQ(str(out), c.out);
    }
    // A mapping to the byte 0 deletes.
    CodText src = textOf("abc");
    CodText pat = textOf("b");
    // The explicit length keeps the zero byte. From the bare literal the string would be empty,
    // and this would only repeat the case of a pattern byte without a partner.
    const std::string zero("\0", 1);
    CodText tr = textOf(zero);
    CodText out = {buf, sizeof(buf), 0};
    ASSERT_EQ(asciiTranslate(&src, &pat, &tr, &out), 0);
    EXPECT_EQ(str(out), "ac");
    CodText a;
    CodText b;
    // Blanks around both halves are trimmed, not just those next to the comma.
    CodText kv = textOf(" a , b ");
    ASSERT_TRUE(asciiSplit(&kv, ',', &a, &b));
    EXPECT_EQ(str(a), "a");
    EXPECT_EQ(str(b), "b");
    ASSERT_TRUE(ios88591Split(&kv, ',', &a, &b));
}

TEST_F(SingleByteTest, CaseCodePointsAndWidths)
{
    std::string s = "Hello, World! 123 \xE9";
    CodText t = textOf(s);
    asciiTextUpper(&t);
    EXPECT_EQ(str(t), "HELLO, WORLD! 123 \xE9");
    asciiTextLower(&t);
    EXPECT_EQ(str(t), "hello, world! 123 \xE9");
    CodText a = textOf("a");
    CodText one = textOf("1");
    EXPECT_TRUE(asciiIsCaseFoldWord(&a));
    EXPECT_FALSE(asciiIsCaseFoldWord(&one));
    // ISO-8859-1 case without its code page leaves bytes unchanged.
    std::string iso = "ab\xE9";
    CodText it = textOf(iso);
    iso88591TextUpper(&it);
    EXPECT_EQ(str(it), "ab\xE9");
    EXPECT_FALSE(iso88591IsCaseFoldWord(&a));
    CodText A = textOf("A");
    // Without the code page even the ASCII letters "a" and "A" do not fold together in this set.
    EXPECT_NE(iso88591BinaryCiCmp(&a, &A), 0);

    CodWChar wc = 0;
    EXPECT_EQ(asciiToUni("A", &"A"[1], &wc), 1);
    EXPECT_EQ(wc, 0x41u);
    EXPECT_EQ(asciiToUni("\xE9", &"\xE9"[1], &wc), -1);
    EXPECT_EQ(wc, 1u);
    const char* p = "x";
    // The start lies beyond the end. The result is -1 as for the non-ASCII byte above, and the
    // output tells the two apart: 0 for no input, 1 for a rejected byte.
    EXPECT_EQ(asciiToUni(p + 1, p, &wc), -1);
    EXPECT_EQ(wc, 0u);
    char out[4];
    EXPECT_EQ(asciiFromUni(0x7F, out), 1);
    // 0x7F is the last ASCII code point; from 0x80 on the function reports 0 bytes instead of
    // substituting "?", as the ISO-8859-1 one does below.
    EXPECT_EQ(asciiFromUni(0x80, out), 0);
    EXPECT_EQ(iso88591ToUni("\xE9", &"\xE9"[1], &wc), 1);
    EXPECT_EQ(wc, static_cast<CodWChar>('?'));
    EXPECT_EQ(iso88591ToUni("z", &"z"[1], &wc), 1);
    EXPECT_EQ(wc, static_cast<CodWChar>('z'));
    EXPECT_EQ(iso88591FromUni(0xE9, out), 1);
    EXPECT_EQ(out[0], '?');
    EXPECT_EQ(iso88591FromUni(0x1F600, out), 1);
    EXPECT_EQ(out[0], '?');

    struct W {
        std::string ch;
        CodUint32 width;
    };
    const W widths[] = {{std::string("\0", 1), 0}, {"\t", 0xFFFFFFFF}, {"\x7F", 0xFFFFFFFF}, {"\xE9", 1}, {"a", 1}};
    for (const W& w : widths) {
        CodText c = textOf(w.ch);
        // No row expects 7, so a call that leaves the output untouched fails the check.
        CodUint32 got = 7;
        asciiGetDisplayWidth(&c, 0, &got);
        EXPECT_EQ(got, w.width);
    }
}

TEST_F(SingleByteTest, SortKeysAndErrors)
{
    char buf[16];
    CodText key = {buf, 0, 0};
    CodText src = textOf("aB c  ");
    // The capacity is passed separately, so the key may start with length 0. Trailing blanks are
    // dropped from the key, but the inner one stays.
    ASSERT_EQ(asciiBinMySqlSort(&src, &key, sizeof(buf)), 0);
    EXPECT_EQ(str(key), "aB c");
    ASSERT_EQ(asciiGeneralCiMySqlSort(&src, &key, sizeof(buf)), 0);
    EXPECT_EQ(str(key), "AB C");
    ASSERT_EQ(asciiToLowerMySqlSort(&src, &key, sizeof(buf)), 0);
    EXPECT_EQ(str(key), "ab c");
    ASSERT_EQ(iso88591GeneralCiMySqlSort(&src, &key, sizeof(buf)), 0);
    EXPECT_EQ(str(key), "aB c");  // no ISO code page: case stays
    EXPECT_EQ(asciiGeneralCsNlssort(&src, &key, sizeof(buf)), -1);
    // Checked before the next call, which fails as well and records a message naming its own set.
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"using nlssort under ASCII charset\" has not been implemented yet");
    EXPECT_EQ(iso88591GeneralCiNlssort(&src, &key, sizeof(buf)), -1);
    expectError(ERR_CMM_NOT_IMPLEMENTED,
                "feature \"using nlssort under ISO88591 charset\" has not been implemented yet");
    CodText t = textOf("abcdef");
    // This reuses the buffer behind the sort key, so the key's contents are gone after the call.
    CodText dst = {buf, 0, 0};
    ASSERT_EQ(asciiSubstrb(&t, 0, 4, &dst), 0);
    EXPECT_EQ(str(dst), "abcd");
}

}  // namespace

namespace {

// ISO-8859-1 with its code page: case, folded comparisons and code points come from the tables.
class Iso88591CodepageTest : public GeneratedCodepageTest {};

TEST_F(Iso88591CodepageTest, CaseComparisonAndCodePoints)
{
    std::string s = "ab\xE9\xFF\xB5";
    CodText t = textOf(s);
    iso88591TextUpper(&t);
    EXPECT_EQ(str(t), "AB\xC9\xFF\xB5");  // ÿ and µ have no upper case in the set
    iso88591TextLower(&t);
    EXPECT_EQ(str(t), "ab\xE9\xFF\xB5");
    CodText e = textOf("\xE9");
    EXPECT_TRUE(iso88591IsCaseFoldWord(&e));
    CodText one = textOf("1");
    EXPECT_FALSE(iso88591IsCaseFoldWord(&one));
    struct Case {
        std::string a;
        std::string b;
        CodInt32 binaryCi;
        CodInt32 generalCi;
    };
    // Accented letters fold only to their own other case: 0xE9 equals 0xC9, but "a" stays below
    // 0xE0. Blank padding again applies to the general order alone, which makes the second row -1
    // and 0.
    const Case cases[] = {
        {"\xC9t\xC9", "\xE9T\xE9", 0, 0},
        {"\xE9", "\xC9  ", -1, 0},
        {"a", "\xE0", -1, -1},
        {"ab", "AB\t", -1, 1},
    };
    for (const Case& c : cases) {
        CodText a = textOf(c.a);
        CodText b = textOf(c.b);
        EXPECT_EQ(iso88591BinaryCiCmp(&a, &b), c.binaryCi);
        EXPECT_EQ(iso88591GeneralCiCmp(&a, &b), c.generalCi);
        EXPECT_EQ(iso88591BinaryCiEqual(&a, &b), c.binaryCi == 0);
        EXPECT_EQ(iso88591GeneralCiEqual(&a, &b), c.generalCi == 0);
        // With the code page loaded the wrappers take the collation's own operations.
        EXPECT_EQ(codTextCompare(&a, &b, CASE_INS, ISO88591), c.binaryCi);
    }
    CodWChar wc = 0;
    EXPECT_EQ(iso88591ToUni("\xE9", &"\xE9"[1], &wc), 1);
    EXPECT_EQ(wc, 0xE9u);
    char out[2];
    EXPECT_EQ(iso88591FromUni(0xE9, out), 1);
    EXPECT_EQ(out[0], '\xE9');
    // 0x100 is the first code point beyond one byte; it is replaced by "?" and still counts as one
    // byte written.
    EXPECT_EQ(iso88591FromUni(0x100, out), 1);
    EXPECT_EQ(out[0], '?');
    char buf[16];
    CodText key = {buf, 0, 0};
    CodText src = textOf("\xE9t\xE9  ");
    ASSERT_EQ(iso88591GeneralCiMySqlSort(&src, &key, sizeof(buf)), 0);
    EXPECT_EQ(str(key), "\xC9T\xC9");
    // Through the national set: a code point outside ISO-8859-1 becomes "?".
    std::string wide("\xE9\x00\x00\x01", 4);
    CodText w = textOf(wide);
    CodText back = {buf, 0, 0};
    ASSERT_EQ(codNText2Text(&w, UTF16, &back, ISO88591, sizeof(buf)), 0);
    EXPECT_EQ(str(back), "\xE9?");
}

}  // namespace
