// The UTF-8 set: strict decoding, positions, substrings with blanking, comparisons, search,
// de-duplication, translation, display width and sort keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codepage/oxi_codepage.h"
#include "infra/error_fixture.h"
#include "infra/text_util.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_utf8.h"

namespace {

// Checks the UTF-8 routines against fixed expected values, mostly as tables of cases, and against
// a slow reference count built on the strict decoder. Texts travel as CodText values, made by
// textOf and read back with str. One rule runs through counting, moving and searching: a byte that
// cannot be decoded stands as a character of its own, one byte long. Failures leave an error
// behind, which tests match with expectError or drop with codCleanError. Expected comparison
// results hold only while the UCS and pinyin code pages are not loaded.
class Utf8Test : public CleanErrorTest {};

// A positive result is the number of bytes consumed, -1 an ill-formed sequence, and -(10 + n) a
// sequence cut short whose lead byte asks for n bytes. So "\xE4\xB8", two bytes of a three-byte
// character, gives -13. Callers rely on the difference between bad data and data that is merely
// incomplete.
TEST_F(Utf8Test, StrictDecoding)
{
    struct Case {
        std::string bytes;
        CodInt32 result;
        CodWChar wc;
    };
    // The valid rows sit on the first and last code point of each encoded length, and the
    // ill-formed rows lie just outside those limits: E0 A0 80 is the smallest three-byte form, E0
    // 9F BF one step below it.
    const Case cases[] = {
        {"A", 1, 0x41},
        {std::string("\x00", 1), 1, 0},
        {"\xC2\x80", 2, 0x80},
        {"\xDF\xBF", 2, 0x7FF},
        {"\xE0\xA0\x80", 3, 0x800},
        {"\xE4\xB8\xAD", 3, 0x4E2D},
        {"\xEF\xBF\xBF", 3, 0xFFFF},
        {"\xF0\x90\x80\x80", 4, 0x10000},
        {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
        {"\xC0\x80", -1, 0},      // overlong NUL
        {"\xC1\xBF", -1, 0},      // overlong
        {"\xE0\x9F\xBF", -1, 0},  // overlong three-byte form
        {"\xED\xA0\x80", -1, 0},  // surrogate
        {"\xF0\x8F\xBF\xBF", -1, 0},
        {"\xF4\x90\x80\x80", -1, 0},  // above U+10FFFF
        {"\xF5\x80\x80\x80", -1, 0},
        {"\x80", -1, 0},
        {"\xC3\x28", -1, 0},
        {"\xC3", -12, 0},
        {"\xE4\xB8", -13, 0},
        {"\xF0\x9F\x98", -14, 0},
    };
    for (const Case& c : cases) {
        // 99 is not expected by any row, so the check below also proves that the decoder
        // overwrites wc, storing 0 when it fails.
        CodWChar wc = 99;
        EXPECT_EQ(utf8ToUni(c.bytes.data(), c.bytes.data() + c.bytes.size(), &wc), c.result) << testing::PrintToString(c.bytes);
        EXPECT_EQ(wc, c.wc);
    }
    CodWChar wc = 5;
    const char* p = "x";
    // An end before the start is treated as an empty range: at least one byte is needed, hence
    // -11, and wc is still reset to 0.
    EXPECT_EQ(utf8ToUni(p + 1, p, &wc), -11);
    EXPECT_EQ(wc, 0u);
}

TEST_F(Utf8Test, EncodingRoundTrip)
{
    // Both ends of each length: up to 0x7F takes one byte, up to 0x7FF two, up to 0xFFFF three,
    // and the rest four.
    for (CodWChar wc : {0x0u, 0x7Fu, 0x80u, 0x7FFu, 0x800u, 0xFFFFu, 0x10000u, 0x10FFFFu}) {
        char buf[4];
        CodInt32 n = utf8FromUni(wc, buf);
        EXPECT_EQ(n, utf8GetCharLen(wc));
        CodWChar back;
        EXPECT_EQ(utf8ToUni(buf, buf + n, &back), n);
        EXPECT_EQ(back, wc);
    }
    char buf[4];
    // The encoder is laxer than the decoder: it writes 0xD800 as three bytes, while utf8ToUni
    // refuses the surrogate form ED A0 80. A round trip therefore holds only for valid code
    // points.
    EXPECT_EQ(utf8FromUni(0xD800, buf), 3);  // surrogates are encoded like any other
    // Four bytes carry 21 payload bits, so 0x1FFFFF is the largest value that fits and 0x200000
    // yields 0 bytes, even though Unicode itself ends at 0x10FFFF.
    EXPECT_EQ(utf8FromUni(0x1FFFFF, buf), 4);
    EXPECT_EQ(utf8FromUni(0x200000, buf), 0);
    // The argument is the top five bits of the lead byte, not the byte itself. Those bits are
    // enough to tell the length: 0xE4 >> 3 is 28 (11100), giving 3. Continuation bytes (10xxx) and
    // 11111 give -1.
    EXPECT_EQ(utf8GetByteMblen(0x41 >> 3), 1);
    EXPECT_EQ(utf8GetByteMblen(0x80 >> 3), -1);
    EXPECT_EQ(utf8GetByteMblen(0xC3 >> 3), 2);
    EXPECT_EQ(utf8GetByteMblen(0xE4 >> 3), 3);
    EXPECT_EQ(utf8GetByteMblen(0xF0 >> 3), 4);
    EXPECT_EQ(utf8GetByteMblen(0xF8 >> 3), -1);
}

TEST_F(Utf8Test, LengthAndPositions)
{
    // The literal is split because a hex escape takes every hex digit that follows; "\xFFb" would
    // be read as one escape.
    std::string s = "a\xFF" "b";
    CodText t = textOf(s);
    EXPECT_EQ(utf8Length(&t), 3u);
    CodText abc = textOf("abc");
    EXPECT_EQ(utf8CharPos2(&abc, 3), 3u);
    // The two position functions differ only past the end: utf8CharPos2 reports 0xFFFFFFFF, while
    // utf8CharPos stops at the text length. Position 3, just behind the last character, is valid
    // for both.
    EXPECT_EQ(utf8CharPos2(&abc, 4), 0xFFFFFFFFu);
    EXPECT_EQ(utf8CharPos(&abc, 4), 3u);
    EXPECT_EQ(utf8CharPos(&abc, 0), 0u);
    // Long texts: the ASCII blocks and the multi-byte characters count alike.
    std::string mixed;
    for (int i = 0; i < 50; i++) {
        // Each round adds 28 characters in 31 bytes: 26 letters, one three-byte and one two-byte
        // character.
        mixed += "abcdefghijklmnopqrstuvwxyz\xE4\xB8\xAD\xC3\xA9";
    }
    CodText m = textOf(mixed);
    EXPECT_EQ(utf8Length(&m), 50u * 28);
    // Three whole rounds take 93 bytes, then 26 letters and the three-byte character lead to byte
    // 122, the start of the two-byte one.
    EXPECT_EQ(utf8CharPos(&m, 28 * 3 + 27), 31u * 3 + 26 + 3);
    CodInt32 len = 0;
    EXPECT_EQ(utf8NextCharLengthb(&m, 26, &len), 0);
    EXPECT_EQ(len, 3);
    std::string bad = "\xFF";
    CodText b = textOf(bad);
    EXPECT_EQ(utf8NextCharLengthb(&b, 0, &len), -1);
    expectError(ERR_CMM_UTF8_SEQUENCE_WRONG, "utf8 sequence is wrong");
    std::string cut = "\xE4\xB8";
    CodText c = textOf(cut);
    EXPECT_EQ(utf8NextCharLengthb(&c, 0, &len), -1);
    // The call itself returns just -1, but len keeps the decoder's code, so a caller can still see
    // that three bytes were needed. A cut character also raises a different error from an
    // ill-formed one.
    EXPECT_EQ(len, -13);
    expectError(ERR_CMM_UTF8_BUFFER_SMALL, "utf8 character buffer is too small");
}

TEST_F(Utf8Test, BoundariesAndPosMove)
{
    // The result is the length announced by the lead byte, without looking at the bytes behind it;
    // a continuation byte gives 0 because no character starts there.
    EXPECT_EQ(utf8CharBoundary("a", 0), 1);
    EXPECT_EQ(utf8CharBoundary("\xF0", 0), 4);
    EXPECT_EQ(utf8CharBoundary("\xE4", 0), 3);
    EXPECT_EQ(utf8CharBoundary("\xC3", 0), 2);
    EXPECT_EQ(utf8CharBoundary("\x80", 0), 0);
    // Only an incomplete character at the end is cut off: "ab" plus two of three bytes shrinks to
    // 2, while the complete character keeps all 5.
    EXPECT_EQ(utf8TrimInvalidChar("ab\xE4\xB8", 4), 2u);
    EXPECT_EQ(utf8TrimInvalidChar("ab\xE4\xB8\xAD", 5), 5u);
    EXPECT_EQ(utf8TrimInvalidChar("\x80\x80", 2), 0u);
    std::string s = "a\n\xE4\xB8\xAD\xFF" "b";
    CodText t = textOf(s);
    CodTextPos pos{1, 1, 0};
    utf8PosMove(&t, &pos, 4);
    EXPECT_EQ(pos.line, 2u);
    EXPECT_EQ(pos.column, 5u);  // 1, then 3 for the character and 1 for the bad byte
    EXPECT_EQ(pos.offset, 6u);
    EXPECT_EQ(str(t), "b");
    // Asking for more characters than remain stops at the end of the text.
    utf8PosMove(&t, &pos, 10);
    EXPECT_EQ(t.len, 0u);
}

TEST_F(Utf8Test, Substrings)
{
    std::string s = "a\xE4\xB8\xAD" "bc";
    CodText t = textOf(s);
    CodText sub;
    // Start and size count characters, with the start zero-based.
    utf8Substr(&t, 1, 2, &sub);
    EXPECT_EQ(str(sub), "\xE4\xB8\xAD" "b");
    utf8Substr(&t, 1, 0, &sub);
    EXPECT_EQ(sub.len, 0u);
    // The result points into the source instead of holding a copy, so it is valid only as long as
    // the source bytes. A zero size still gives a non-null pointer to the position.
    EXPECT_EQ(sub.str, t.str + 1);
    // The text has 4 characters, so start 4 is already outside; that is told apart from an empty
    // result by the null pointer.
    utf8Substr(&t, 4, 1, &sub);
    EXPECT_EQ(sub.str, nullptr);
    EXPECT_EQ(sub.len, 0u);
    utf8Substr(&t, 2, 100, &sub);
    EXPECT_EQ(str(sub), "bc");

    struct Case {
        std::string src;
        CodUint64 pos;
        CodUint64 size;
        std::string out;
    };
    // Here positions and sizes are bytes. A character cut by either edge is replaced by one blank
    // for each of its bytes inside the window, which keeps the byte length. Bytes 2 to 5 of the
    // first text hold the last byte of one character and the whole next one, hence one blank and
    // then that character.
    const Case cases[] = {
        {"\xE4\xB8\xAD\xE6\x96\x87", 1, 4, "    "},  // no whole character inside
        {"\xE4\xB8\xAD\xE6\x96\x87", 0, 5, "\xE4\xB8\xAD  "},
        {"\xE4\xB8\xAD\xE6\x96\x87", 2, 4, " \xE6\x96\x87"},
        {"ab\xE4\xB8\xAD", 0, 3, "ab "},
        {"abc", 1, 10, "bc"},
    };
    for (const Case& c : cases) {
        CodText src = textOf(c.src);
        char buf[16];
        CodText dst = {buf, 0, 0};
        ASSERT_EQ(utf8Substrb(&src, c.pos, c.size, &dst), 0);
        EXPECT_EQ(str(dst), c.out) << testing::PrintToString(c.src) << " " << c.pos;
    }
}

TEST_F(Utf8Test, Comparisons)
{
    struct Case {
        std::string a;
        std::string b;
        CodInt32 binaryCs;
        CodInt32 generalCi;
    };
    // In the general_ci column the shorter text is compared as if padded with blanks. That makes
    // "abc" equal to "abc  " but greater than "abc\t", since a blank (0x20) sorts above a tab
    // (0x09). The binary column has no padding, so the longer text wins.
    const Case cases[] = {
        {"abc", "abc", 0, 0},
        {"abc", "abd", -1, -1},
        {"ab", "abc", -1, -1},
        {"abc", "abc  ", -1, 0},     // trailing spaces pad (case folding needs the UCS tables)
        {"abc", "abc\t", -1, 1},     // the longer text's excess starts below 0x20
        {"abc ", "abc", 1, 0},
        {"abcd", "abc", 1, 1},
        {"\xC3\xA9", "e", 1, 1},
    };
    for (const Case& c : cases) {
        CodText a = textOf(c.a);
        CodText b = textOf(c.b);
        EXPECT_EQ(utf8BinaryCsCmp(&a, &b), c.binaryCs) << c.a << "|" << c.b;
        EXPECT_EQ(utf8GeneralCiCmp(&a, &b), c.generalCi) << c.a << "|" << c.b;
        EXPECT_EQ(utf8GeneralCiEqual(&a, &b), c.generalCi == 0);
        EXPECT_EQ(utf8BinaryCsEqual(&a, &b), c.binaryCs == 0);
    }
    CodText abc = textOf("abc");
    CodText ABC = textOf("ABC");
    EXPECT_EQ(bytesCaseInsCmp("aBc", "AbC", 3), 0);
    // Shows the folding direction: lowercased, "A" becomes 0x61 and sorts after "_" (0x5F).
    // Folding to upper case would leave 0x41 and reverse the order.
    EXPECT_EQ(bytesCaseInsCmp("A", "_", 1), 1);
    EXPECT_EQ(bytesCaseSensCmp("a", "b", 1), -1);
    EXPECT_EQ(utf8CaseInsCmpWithoutCodePage(&abc, &ABC), 0);
    // Invalid bytes: memcmp of the rest, then the longer whole text.
    std::string x1 = "a\xFF";
    std::string x2 = "a\xFF" "b";
    CodText t1 = textOf(x1);
    CodText t2 = textOf(x2);
    EXPECT_EQ(utf8CaseInsCmpWithoutCodePage(&t1, &t2), -1);
}

// Without the UCS code page the case tables are empty; the case-insensitive collations must still
// ignore case (through the C library), never compare the bytes.
TEST_F(Utf8Test, CaseInsensitiveCollationsIgnoreCaseWithoutTheCodePage)
{
    // The expected values below depend on empty case tables, so the test stops here if another
    // test has loaded the code page.
    ASSERT_FALSE(isCodepageInit(CODEPAGE_UCS));
    struct Case {
        std::string a;
        std::string b;
        CodInt32 binaryCi;
        CodInt32 generalCi;
    };
    // The pairs "abc"/"ABD" and "ABD"/"abc" expose a byte comparison: by bytes upper case sorts
    // first, and both signs would be reversed.
    const Case cases[] = {
        {"abc", "ABC", 0, 0},
        {"Hello World", "hELLO wORLD", 0, 0},
        {"abc", "ABD", -1, -1},
        {"ABD", "abc", 1, 1},
        {"ab", "ABC", -1, -1},
        {"abc", "ABC  ", -1, 0},
        {"x\xE4\xB8\xAD", "X\xE4\xB8\xAD", 0, 0},
        {"\xE4\xB8\xAD" "a", "\xE4\xB8\xAD" "B", -1, -1},
    };
    for (const CodCollation* coll : {&gUtf8BinaryCiCollation, &gUtf8GeneralCiCollation, &gUtf8ToLowerCiCollation}) {
        for (const Case& c : cases) {
            CodText a = textOf(c.a);
            CodText b = textOf(c.b);
            // The collations disagree only on trailing blanks: binary_ci ranks "abc" below "ABC
            // ", the other two pad and call them equal.
            const CodInt32 want = coll == &gUtf8BinaryCiCollation ? c.binaryCi : c.generalCi;
            EXPECT_EQ(coll->compare(&a, &b), want) << coll->collationName << ": " << c.a << "|" << c.b;
            // Swapping the operands must flip the sign, otherwise sorting with the collation would
            // be inconsistent.
            EXPECT_EQ(coll->compare(&b, &a), -want) << coll->collationName << ": " << c.b << "|" << c.a;
            EXPECT_EQ(coll->equal(&a, &b) != 0, want == 0) << coll->collationName << ": " << c.a << "|" << c.b;
        }
    }
    // The size is in bytes: three letters plus one three-byte character.
    EXPECT_EQ(utf8CaseInsCmp("aBc\xE4\xB8\xAD", "AbC\xE4\xB8\xAD", 6), 0);
    EXPECT_EQ(utf8CaseInsCmp("a", "B", 1), -1);
}

TEST_F(Utf8Test, PinyinComparisons)
{
    // Without the pinyin code page weights are the code points themselves.
    struct Case {
        const char* a;
        const char* b;
        CodInt32 cs;
        CodInt32 ci;
    };
    const Case cases[] = {
        {"abc", "abc", 0, 0},
        {"a b", "ab", 1, 0},   // cs counts the blanks before a character
        {"abc ", "abc", 1, 0},  // and trailing blanks
        {"ab", "ac", -1, -1},
        {"", "", 0, 0},
        {"a", "", 1, 1},
    };
    for (const Case& c : cases) {
        CodText a = textOf(c.a);
        CodText b = textOf(c.b);
        EXPECT_EQ(utf8PinyinCsCmp(&a, &b), c.cs) << c.a << "|" << c.b;
        EXPECT_EQ(utf8PinyinCiCmp(&a, &b), c.ci) << c.a << "|" << c.b;
    }
    CodText a = textOf("a b");
    CodText b = textOf("a  b");
    // utf8PinyinCiEqual compares byte lengths too, so it is stricter than a zero from
    // utf8PinyinCiCmp, which above treats "a b" and "ab" as the same.
    EXPECT_FALSE(utf8PinyinCiEqual(&a, &b));  // byte lengths differ
}

TEST_F(Utf8Test, SearchForwardAndBackward)
{
    // Six characters in ten bytes: "ab" starts at characters 1 and 4, which are bytes 3 and 8. All
    // numbers below follow from this.
    std::string s = "\xE4\xB8\xAD" "ab\xE4\xB8\xAD" "ab";
    CodText t = textOf(s);
    CodText ab = textOf("ab");
    EXPECT_EQ(utf8TextInText(nullptr, &ab, &t, 0, 1, COD_FALSE), 1);
    EXPECT_EQ(utf8TextInText(nullptr, &ab, &t, 0, 2, COD_FALSE), 4);
    EXPECT_EQ(utf8TextInText(nullptr, &ab, &t, 2, 1, COD_FALSE), 4);
    EXPECT_EQ(utf8TextInText(nullptr, &ab, &t, 0, 1, COD_TRUE), 3);
    EXPECT_EQ(utf8TextInText(nullptr, &ab, &t, 0, 2, COD_TRUE), 8);
    // A negative start searches backward from the end, and the nth match is counted in that
    // direction: the first is at 4, the second at 1.
    EXPECT_EQ(utf8TextInText(nullptr, &ab, &t, -1, 1, COD_FALSE), 4);
    EXPECT_EQ(utf8TextInText(nullptr, &ab, &t, -1, 2, COD_FALSE), 1);
    // With -2 the last character is out of reach, so the match at 4, which needs it, drops out and
    // the one at 1 becomes the first.
    EXPECT_EQ(utf8TextInText(nullptr, &ab, &t, -2, 1, COD_FALSE), 1);
    // A backward search combined with the byte-position flag gives -1 here, although "ab" does
    // occur; utf8TextBackInFast, tested below, does return byte positions.
    EXPECT_EQ(utf8TextInText(nullptr, &ab, &t, -1, 1, COD_TRUE), -1);
    CodUint64 nth = 3;
    EXPECT_EQ(utf8TextInLongText(nullptr, &ab, &t, 0, &nth, COD_FALSE), -1);
    // nth is both input and output: when too few matches exist, it comes back holding the number
    // found.
    EXPECT_EQ(nth, 2u);
    // With a work stack the backward search takes the byte table.
    char stackBuf[256];
    CodStack stack;
    codInitStack(stackBuf, sizeof(stackBuf), &stack);
    EXPECT_EQ(utf8TextInText(&stack, &ab, &t, -1, 2, COD_FALSE), 1);
    // The push offset is back at its initial value, so the memory taken for the table has been
    // released.
    EXPECT_EQ(stack.pushOffset, stack.size);
    // A full stack falls back to the plain scan, leaving no error.
    CodStack tiny;
    codInitStack(stackBuf, 8, &tiny);
    EXPECT_EQ(utf8TextInText(&tiny, &ab, &t, -1, 2, COD_FALSE), 1);
    EXPECT_EQ(codGetErrorCode(), 0u);
    // Overlapping occurrences count.
    CodText aaaa = textOf("aaaa");
    CodText aa = textOf("aa");
    // "aa" starts at 0, 1 and 2 in "aaaa". The third match is 2 going forward and 0 going
    // backward, so the search moves on by one character after a hit, not by the length of the
    // pattern.
    EXPECT_EQ(utf8TextInText(nullptr, &aa, &aaaa, 0, 3, COD_FALSE), 2);
    EXPECT_EQ(utf8TextInText(nullptr, &aa, &aaaa, -1, 3, COD_FALSE), 0);
    // Case-insensitive variant folds ASCII.
    CodText AB = textOf("AB");
    EXPECT_EQ(utf8TextInTextCi(nullptr, &AB, &t, 0, 1, COD_FALSE), 1);
    EXPECT_EQ(utf8TextInTextCi(&stack, &AB, &t, -1, 1, COD_FALSE), 4);
}

TEST_F(Utf8Test, KmpMatchesWholeCharacters)
{
    std::string s = "x\xE4\xB8\xAD" "y\xE4\xB8\xAD\xE4\xB8\xAD";
    CodText t = textOf(s);
    std::string han = "\xE4\xB8\xAD";
    CodText sub = textOf(han);
    CodUint64 nth = 1;
    // nth is set again before each call because the search may write to it.
    EXPECT_EQ(utf8TextInTextKmp(&sub, &t, 0, &nth, COD_FALSE), 1);
    nth = 3;
    EXPECT_EQ(utf8TextInTextKmp(&sub, &t, 0, &nth, COD_FALSE), 4);
    nth = 3;
    EXPECT_EQ(utf8TextInTextKmp(&sub, &t, 0, &nth, COD_TRUE), 8);
    nth = 4;
    EXPECT_EQ(utf8TextInTextKmp(&sub, &t, 0, &nth, COD_FALSE), -1);
    EXPECT_EQ(nth, 3u);
    // A sub that ends in a cut character does not match a whole one.
    std::string cut = "y\xE4\xB8";
    CodText c = textOf(cut);
    nth = 1;
    // The three bytes do occur in the text, as "y" and the start of the next character. Matching
    // goes by whole characters, so a cut one cannot equal a complete one.
    EXPECT_EQ(utf8TextInTextKmp(&c, &t, 0, &nth, COD_FALSE), -1);
    // The same against the plain search over a random corpus.
    std::string corpus;
    const char* pieces[] = {"a", "b", "\xC3\xA9", "\xE4\xB8\xAD", "\xFF"};
    unsigned seed = 7;
    for (int i = 0; i < 400; i++) {
        // A fixed seed repeats the same corpus on every run. The piece is chosen from the upper
        // bits because the low bits of such a generator repeat in short cycles.
        seed = seed * 1103515245 + 12345;
        corpus += pieces[(seed >> 16) % 5];
    }
    CodText text = textOf(corpus);
    for (const char* pat : {"ab", "a\xC3\xA9", "\xE4\xB8\xAD" "b", "ba", "\xFF" "a"}) {
        CodText p = textOf(pat);
        for (CodUint64 k = 1; k < 6; k++) {
            // Each search gets its own counter, since both may change it.
            CodUint64 n1 = k;
            CodUint64 n2 = k;
            EXPECT_EQ(utf8TextInTextKmp(&p, &text, 3, &n1, COD_FALSE),
                      utf8TextInLongText(nullptr, &p, &text, 3, &n2, COD_FALSE))
                << pat << " " << k;
        }
    }
}

TEST_F(Utf8Test, BackInFastWithAssist)
{
    std::string s = "ab\xE4\xB8\xAD" "ab";
    CodText t = textOf(s);
    CodUint8 table[16];
    TextBackInFastAssist assist{table, sizeof(table), 0, COD_FALSE};
    // Fills the table once by walking the text with the given length function; the same assist
    // then serves all the searches below.
    codFetchTextBackwardInfo(&t, utf8NextCharLengthb, &assist);
    EXPECT_EQ(assist.charCount, 5u);
    CodText ab = textOf("ab");
    CodUint64 nth = 1;
    EXPECT_EQ(utf8TextBackInFast(&ab, &t, -1, &nth, &assist, COD_FALSE), 3);
    nth = 1;
    // The byte result is one-based: the last "ab" starts at byte 2 + 3 = 5, reported as 6, while
    // the character result above is zero-based.
    EXPECT_EQ(utf8TextBackInFast(&ab, &t, -1, &nth, &assist, COD_TRUE), 6);  // byte position plus 1
    nth = 1;
    EXPECT_EQ(utf8TextBackInFast(&ab, &t, -2, &nth, &assist, COD_FALSE), 0);
    nth = 3;
    EXPECT_EQ(utf8TextBackInFast(&ab, &t, -1, &nth, &assist, COD_FALSE), -1);
    EXPECT_EQ(nth, 2u);
}

TEST_F(Utf8Test, DeduplicateAndTranslate)
{
    struct Case {
        std::string in;
        std::string out;
    };
    std::string many;
    std::string manyOut;
    // 300 different three-byte characters, each appended twice, make 1800 bytes of input and 900
    // of expected output.
    for (CodWChar wc = 0x4E00; wc < 0x4E00 + 300; wc++) {
        char b[4];
        CodInt32 n = utf8FromUni(wc, b);
        many.append(b, n);
        manyOut.append(b, n);
        many.append(b, n);  // every character twice: above 509 bytes, through the tree
    }
    const Case cases[] = {
        {"abcabc", "abc"},
        {"\xE4\xB8\xAD" "a\xE4\xB8\xAD" "b", "\xE4\xB8\xAD" "ab"},
        {"a\xFF" "a", "a"},  // ill-formed bytes are dropped
        {many, manyOut},
    };
    for (const Case& c : cases) {
        CodText t = textOf(c.in);
        std::vector<char> buf(c.in.size() + 1);
        // len carries the buffer size in and the number of bytes written out.
        CodUint32 len = static_cast<CodUint32>(buf.size());
        ASSERT_EQ(utf8Deduplicate(&t, buf.data(), &len), 0);
        EXPECT_EQ(std::string(buf.data(), len), c.out);
    }

    struct TCase {
        std::string src;
        std::string pattern;
        std::string translation;
        std::string out;
    };
    // Characters map by position, not by byte, and a pattern character without a partner is
    // deleted: with "ab" to "x", "a" becomes "x" and "b" vanishes. An ill-formed source byte is
    // dropped as well.
    const TCase tcases[] = {
        {"abc", "ab", "x", "xc"},
        {"abca", "aa", "xy", "xbcx"},  // the first mapping stays
        {"a\xE4\xB8\xAD" "c", "\xE4\xB8\xAD", "Z", "aZc"},
        {"abc", "b", "\xE4\xB8\xAD", "a\xE4\xB8\xAD" "c"},
        {"a\xFF" "b", "b", "", "a"},
    };
    for (const TCase& c : tcases) {
        CodText src = textOf(c.src);
        CodText pat = textOf(c.pattern);
        CodText tr = textOf(c.translation);
        char buf[32];
        // The length field holds the capacity on entry and the result length on return, so it has
        // to be set again before the buffer is reused.
        CodText out = {buf, sizeof(buf), 0};
        ASSERT_EQ(utf8Translate(&src, &pat, &tr, &out), 0);
        EXPECT_EQ(str(out), c.out) << c.src;
    }
    // A longer replacement that does not fit the out buffer fails instead of overrunning it.
    CodText src = textOf("bbb");
    CodText pat = textOf("b");
    std::string hanStr = "\xE4\xB8\xAD";
    CodText tr = textOf(hanStr);
    char small[4];
    CodText out = {small, sizeof(small), 0};
    // Each "b" grows from one to three bytes. The first fits in the 4 bytes, the second would need
    // 6, and that is the length named in the error.
    EXPECT_EQ(utf8Translate(&src, &pat, &tr, &out), -1);
    expectError(ERR_CMM_COPY_DATA, "source string's length(6) must less than the buffer size(4)");
    // A long pattern takes the tree.
    std::string longPat(600, 'q');
    longPat += "\xE4\xB8\xAD";
    CodText lp = textOf(longPat);
    CodText in = textOf("q\xE4\xB8\xAD" "r");
    CodText none = textOf("");
    char buf[8];
    out = {buf, sizeof(buf), 0};
    // The translation is empty, so every character listed in the pattern is deleted, including the
    // multi-byte one behind 600 repeated letters; only "r" stays.
    ASSERT_EQ(utf8Translate(&in, &lp, &none, &out), 0);
    EXPECT_EQ(str(out), "r");
}

TEST_F(Utf8Test, DisplayWidthSplitAndKeys)
{
    struct Case {
        std::string ch;
        CodUint32 width;
    };
    // Width does not follow from byte length: U+300A takes three bytes but one column, U+4E2D
    // three bytes and two columns. An ill-formed byte counts as one column.
    const Case cases[] = {{"\xE4\xB8\xAD", 2}, {"\xE3\x80\x8A", 1}, {"a", 1}, {"\xFF", 1},
                          {"\xEA\xB0\x80", 2}, {"\xF0\x9F\x98\x80", 2}, {"\xF0\xA0\x80\x80", 2}};
    for (const Case& c : cases) {
        CodText t = textOf(c.ch);
        CodUint32 w = 0;
        utf8GetDisplayWidth(&t, 0, &w);
        EXPECT_EQ(w, c.width) << testing::PrintToString(c.ch);
    }
    CodText a;
    CodText b;
    CodText kv = textOf("  k :  v ");
    ASSERT_TRUE(utf8Split(&kv, ':', &a, &b));
    // Blanks around both halves are trimmed off.
    EXPECT_EQ(str(a), "k");
    EXPECT_EQ(str(b), "v");
    // The marker value shows that a split without the separator leaves a as it was.
    a.len = 77;
    EXPECT_FALSE(utf8Split(&kv, '=', &a, &b));
    EXPECT_EQ(a.len, 77u);

    std::string spaces = "   ";
    CodText sp = textOf(spaces);
    utf8TrimLeft(&sp);
    EXPECT_EQ(sp.len, 0u);

    char keyBuf[64];
    CodText key = {keyBuf, 0, 0};
    CodText src = textOf("Ab c  ");
    // The keys drop trailing blanks but keep inner ones. The three variants differ in case only:
    // unchanged, upper and lower.
    ASSERT_EQ(utf8BinMySqlSort(&src, &key, sizeof(keyBuf)), 0);
    EXPECT_EQ(str(key), "Ab c");
    ASSERT_EQ(utf8GeneralCiMySqlSort(&src, &key, sizeof(keyBuf)), 0);
    EXPECT_EQ(str(key), "AB C");
    ASSERT_EQ(utf8ToLowerCiMySqlSort(&src, &key, sizeof(keyBuf)), 0);
    EXPECT_EQ(str(key), "ab c");
    ASSERT_EQ(utf8BinMySqlSort(&src, &key, 3), 0);  // a short key buffer cuts the copy
    EXPECT_EQ(str(key), "Ab");
}

TEST_F(Utf8Test, PinyinSortKeys)
{
    struct Case {
        std::string src;
        const char* cs;
        const char* ci;
    };
    // The case-insensitive key is the four-digit hex weight of each non-blank character, here its
    // code point. The case-sensitive key starts with the same weights and adds more digits, so "a
    // b" and "ab" can be told apart. An empty text and a blank one share a key.
    const Case cases[] = {
        {"", "00000020", "0000"},
        {" ", "00000020", "0000"},
        {"a ", "0061000001", "0061"},
        {"a b", "006100620000012001", "00610062"},
        {"\xE4\xB8\xAD", "4E2D000001", "4E2D"},
    };
    for (const Case& c : cases) {
        CodText src = textOf(c.src);
        // The trailing '#' bytes act as a guard zone behind the room given to the function.
        std::vector<char> buf(utf8Length(&src) * 6 + 4 + 8, '#');
        CodText key = {buf.data(), 0, 0};
        CodUint32 room = static_cast<CodUint32>(utf8Length(&src) * 6 + 4);
        // Even an empty text needs the eight digits "00000020", more than the formula's 4.
        if (room < 8) {
            room = 8;
        }
        ASSERT_EQ(utf8PinyinCsNlssort(&src, &key, room), 0) << c.src;
        EXPECT_EQ(str(key), c.cs);
        // Nothing is written past the size the dispatcher requires.
        for (size_t i = room; i < buf.size(); i++) {
            EXPECT_EQ(buf[i], '#');
        }
        ASSERT_EQ(utf8PinyinCiNlssort(&src, &key, room), 0);
        EXPECT_EQ(str(key), c.ci);
    }
    CodText src = textOf("abc");
    char buf[16];
    CodText key = {buf, 0, 0};
    // Three characters require 3 * 6 + 4 = 22 bytes, so 21 is refused. The refusal has to come
    // before any write past byte 16, as buf is smaller than the size stated.
    EXPECT_EQ(utf8PinyinCsNlssort(&src, &key, 21), -1);
    expectError(ERR_CMM_COPY_DATA, "source string's length(22) must less than the buffer size(21)");
    EXPECT_EQ(utf8GeneralCiNlssort(&src, &key, 16), -1);
    expectError(ERR_CMM_NOT_IMPLEMENTED,
                "feature \"using BINARY_CI nlssort rule under UTF8 charset\" has not been implemented yet");
}

TEST_F(Utf8Test, EncodeIndexAndFastNextChar)
{
    EXPECT_EQ(utf8GetEncodeIndex(0x41, 1), 0x41u);
    EXPECT_EQ(utf8GetEncodeIndex(0xE9, 2), 0xE9u);
    EXPECT_EQ(utf8GetEncodeIndex(0x4E2D, 3), 0x4E2Du);
    EXPECT_EQ(utf8GetEncodeIndex(0x1F600, 4), 0x1F600u);
    // For lengths 1 to 4 the index is the code point itself; any other length handled here, such
    // as 5, gives 0xFFFFFFFF.
    EXPECT_EQ(utf8GetEncodeIndex(0x41, 5), 0xFFFFFFFFu);
    CodUint32 n = 0;
    const char* s = "\xE4\xB8\xAD\xFF";
    utf8FastNextChar(s, s + 4, &n);
    EXPECT_EQ(n, 3u);
    // An ill-formed byte still advances by one, so a loop built on this function keeps moving.
    utf8FastNextChar(s + 3, s + 4, &n);
    EXPECT_EQ(n, 1u);
}

TEST_F(Utf8Test, CaseAndFoldWordWithTheCodePageFlag)
{
    std::string s = "abc\xE4\xB8\xAD";
    CodText t = textOf(s);
    // Conversion is done in place; characters without case, like the Chinese one, keep their
    // bytes.
    utf8TextUpper(&t);
    EXPECT_EQ(str(t), "ABC\xE4\xB8\xAD");
    utf8TextLower(&t);
    EXPECT_EQ(str(t), "abc\xE4\xB8\xAD");
    CodText a = textOf("a");
    CodText digit = textOf("1");
    std::string hanStr = "\xE4\xB8\xAD";
    CodText han = textOf(hanStr);
    std::string badStr = "\xFF";
    CodText bad = textOf(badStr);
    EXPECT_TRUE(utf8IsCaseFoldWord(&a));
    EXPECT_FALSE(utf8IsCaseFoldWord(&digit));
    EXPECT_FALSE(utf8IsCaseFoldWord(&han));
    EXPECT_FALSE(utf8IsCaseFoldWord(&bad));
}

}  // namespace

namespace {

// Counts by decoding one character at a time. Any failed decode, ill-formed or cut short, counts
// as one character and skips one byte, so "\xE4\xB8" at the end counts as 2. The step is at least
// 1, which guarantees that the loop ends.
CodUint64 referenceLength(const std::string& s)
{
    CodUint64 n = 0;
    for (size_t i = 0; i < s.size(); n++) {
        CodWChar wc;
        CodInt32 r = utf8ToUni(s.data() + i, s.data() + s.size(), &wc);
        i += r > 0 ? static_cast<size_t>(r) : 1;
    }
    return n;
}

// Random texts of well-formed characters, long ASCII runs and every kind of ill-formed or cut
// sequence, so that block boundaries fall everywhere.
std::string randomText(unsigned& seed, size_t pieces, bool rareFaults)
{
    // Indexes 0 to 6 are well-formed and 7 to 15 are not; the selection below depends on this
    // order.
    static const char* const kPieces[] = {
        "a", "0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMN", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80",
        "\xEF\xBF\xBF", "\xF4\x8F\xBF\xBF", "\x80", "\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xFF", "\xE4\xB8",
        "\xF0\x9F\x98", "\xC3", "\xE0\x9F\xBF",
    };
    std::string s;
    for (size_t k = 0; k < pieces; k++) {
        seed = seed * 1103515245 + 12345;
        unsigned r = (seed >> 16) % 100;
        // Without this about 16 in 100 pieces are faulty. In rare mode only one in sixteen of
        // those is kept and the others are mapped to a well-formed piece, leaving long stretches
        // without a fault.
        if (rareFaults && r >= 84 && (seed >> 8) % 16 != 0) {
            r %= 84;
        }
        // Mostly well-formed, so that long valid stretches reach the block path.
        size_t idx = r < 30 ? 3 : r < 45 ? 1 : r < 60 ? 2 : r < 70 ? 4 : r < 75 ? 0 : r < 80 ? 5 : r < 84 ? 6
                                                                                                      : 7 + r % 9;
        // Neighbouring pieces can join into something new: "\xC3" followed by "\x80" is a valid
        // character. Expected counts must therefore come from decoding the finished text, not from
        // the number of pieces.
        s += kPieces[idx];
    }
    return s;
}

}  // namespace

TEST_F(Utf8Test, CountingAgreesWithTheDecoderEverywhere)
{
    unsigned seed = 11;
    for (int round = 0; round < 300; round++) {
        // The seed is passed by reference, so each round continues the sequence and gets another
        // text, from 20 to 219 pieces long. Odd rounds use rare faults.
        std::string s = randomText(seed, 20 + round % 200, round % 2 == 1);
        CodText t = textOf(s);
        ASSERT_EQ(utf8Length(&t), referenceLength(s)) << round;
        CodUint64 n = UINT64_MAX;
        CodUint32 pos = 0;
        // On success pos is the byte offset where counting stopped, and n must match a recount of
        // that prefix.
        if (codTextLengthUntil(&t, UTF8, &n, &pos) == 0) {
            EXPECT_EQ(n, referenceLength(s.substr(0, pos)));
        } else {
            // Clears the error of a failed count so that it does not carry over into later rounds.
            codCleanError();
        }
        CodUint64 half = referenceLength(s) / 2;
        CodUint32 at = utf8CharPos(&t, half);
        // Position and count must be inverse: the prefix ending at the offset found for half the
        // characters contains exactly that many.
        EXPECT_EQ(referenceLength(s.substr(0, at)), half);
    }
    // A well-formed text: every character counted by the blocks.
    std::string valid;
    for (int i = 0; i < 500; i++) {
        // Mixes widths of 4, 3, 2 and 1 bytes so that characters straddle block edges. The third
        // choice adds two characters, so 500 pieces give 666 characters.
        valid += (i % 3 == 0) ? "\xF0\x9F\x98\x80" : (i % 3 == 1) ? "\xE4\xB8\xAD" : "x\xC3\xA9";
    }
    CodText v = textOf(valid);
    EXPECT_EQ(utf8Length(&v), referenceLength(valid));
}
