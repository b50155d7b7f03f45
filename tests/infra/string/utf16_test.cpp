// The UTF-16 national character set.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "infra/codepage_fixture.h"
#include "infra/error_fixture.h"
#include "infra/text_util.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_utf16.h"

namespace {

// Little-endian bytes of UTF-16 units.
std::string u16(const std::u16string& s)
{
    std::string out;
    for (char16_t u : s) {
        // Built by masking and shifting, so the order does not depend on the host: 0x4E2D gives 2D
        // 4E. Units are not checked for pairing, which lets the tests below create lone
        // surrogates.
        out.push_back(static_cast<char>(u & 0xFF));
        out.push_back(static_cast<char>(u >> 8));
    }
    return out;
}

// Takes one character, two units and four bytes, so it tells apart the three ways of counting used
// in these tests.
const std::u16string kSmile = u"\U0001F600";  // D83D DE00

class Utf16Test : public CleanErrorTest {};

TEST_F(Utf16Test, DecodeAndEncode)
{
    struct Case {
        std::string in;
        CodInt32 result;
        CodWChar wc;
    };
    // A positive result is the number of bytes read. -1 means an ill-formed sequence, -4 a high
    // surrogate with nothing after it, and -3 a single byte where a unit needs two. For the pair,
    // 0x3D * 0x400 + 0x200 + 0x10000 gives 0x1F600.
    const Case cases[] = {
        {std::string("\x3D\xD8\x00\xDE", 4), 4, 0x1F600}, {std::string("\x00\xDC", 2), -1, 0},
        {"\x3D\xD8", -4, 0},        {std::string("\x3D\xD8\x41\x00", 4), -1, 0},
        {"\x41", -3, 0},             {"\xFF\xFF", 2, 0xFFFF},
        {std::string("\x00\xDC\x00\xDC", 4), -1, 0},
    };
    for (const Case& c : cases) {
        // Starts at 99 to show that a failed decode stores 0 and does not leave the old value.
        CodWChar wc = 99;
        EXPECT_EQ(utf16ToUni(c.in.data(), c.in.data() + c.in.size(), &wc), c.result);
        EXPECT_EQ(wc, c.wc);
    }
    CodWChar wc;
    const char* p = "ab";
    // A start past the end has a code of its own, -2, apart from those for a character that is cut
    // short.
    EXPECT_EQ(utf16ToUni(p + 2, p, &wc), -2);
    char out[4];
    EXPECT_EQ(utf16FromUni(0x1F600, out), 4);
    EXPECT_EQ(std::string(out, 4), std::string("\x3D\xD8\x00\xDE", 4));
    EXPECT_EQ(utf16FromUni(0xD800, out), 2);  // a surrogate code point is one unit
    EXPECT_EQ(utf16FromUni(0x110000, out), 0);
    EXPECT_EQ(utf16GetCharLen(0xFFFF), 2);
    EXPECT_EQ(utf16GetCharLen(0x10000), 4);
}

TEST_F(Utf16Test, LengthsAndPositions)
{
    std::string s = u16(u"a" + kSmile + u"b");
    CodText t = textOf(s);
    EXPECT_EQ(utf16Length(&t), 4u);  // units
    EXPECT_EQ(utf16RealLength(&t), 3u);
    EXPECT_EQ(codNTextRealLength(&t), 3u);
    // Character 2 is b and starts after 2 + 4 bytes. This form clamps a position past the end to
    // the text length of 8, while utf16CharPos2 accepts the end itself, position 3, and answers
    // 0xFFFFFFFF beyond it.
    EXPECT_EQ(utf16CharPos(&t, 2), 6u);
    EXPECT_EQ(utf16CharPos(&t, 9), 8u);
    EXPECT_EQ(utf16CharPos2(&t, 3), 8u);
    EXPECT_EQ(utf16CharPos2(&t, 4), 0xFFFFFFFFu);
    std::string pair = u16(kSmile);
    CodText p = textOf(pair);
    EXPECT_EQ(utf16Length(&p), 2u);
    EXPECT_EQ(utf16RealLength(&p), 1u);
    std::string odd = u16(u"ab") + "c";
    CodText o = textOf(odd);
    EXPECT_EQ(utf16Length(&o), 3u);
    EXPECT_EQ(utf16RealLength(&o), 3u);  // a lone last byte is a character of its own
    CodUint32 len = 0;
    utf16FastNextChar(t.str + 2, t.str + t.len, &len);
    EXPECT_EQ(len, 4u);
    std::string lone = u16(u"\xDC00");
    utf16FastNextChar(lone.data(), lone.data() + 2, &len);
    EXPECT_EQ(len, 2u);
    EXPECT_EQ(utf16CharBoundary(t.str, 2), 4);
    EXPECT_EQ(utf16CharBoundary(t.str, 0), 2);
    // Only the odd byte is removed. The four bytes kept end between the two halves of the pair, so
    // the result may still finish with a lone high surrogate.
    EXPECT_EQ(utf16TrimInvalidChar(t.str, 5), 4u);
}

TEST_F(Utf16Test, NextCharLengthErrors)
{
    // The pair starts at byte 2, the lone low surrogate at byte 6, and the high surrogate with
    // nothing after it at byte 8. On failure the output receives the decoder's negative code, -1
    // or -4, and the recorded error differs in the same way.
    std::string s = u16(u"a" + kSmile) + u16(u"\xDC00") + "\x3D\xD8";
    CodText t = textOf(s);
    CodInt32 n = 0;
    EXPECT_EQ(utf16NextCharLengthb(&t, 2, &n), 0);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(utf16NextCharLengthb(&t, 6, &n), -1);
    EXPECT_EQ(n, -1);
    expectError(ERR_CMM_UTF16_SEQUENCE_WRONG, "utf16 sequence is wrong");
    EXPECT_EQ(utf16NextCharLengthb(&t, 8, &n), -1);
    EXPECT_EQ(n, -4);
    expectError(ERR_CMM_UTF16_BUFFER_SMALL, "utf16 character buffer is too small");
}

TEST_F(Utf16Test, Trimming)
{
    struct Case {
        std::u16string in;
        std::u16string left;
        std::u16string right;
    };
    // Tab, line feed, carriage return and the zero unit count as blanks along with the space, and
    // each call trims its own side only.
    const Case cases[] = {
        {u"   ", u" ", u" "},  // a text of blanks keeps one unit
        {u"\t a b\n\r", u"a b\n\r", u"\t a b"},
        {std::u16string(u"\0x\0", 3), std::u16string(u"x\0", 2), std::u16string(u"\0x", 2)},
        {u"\x0120x", u"\x0120x", u"\x0120x"},  // 0x0120 is no blank: only units below 256 are
    };
    for (const Case& c : cases) {
        std::string s = u16(c.in);
        CodText t = textOf(s);
        utf16TrimLeft(&t);
        EXPECT_EQ(str(t), u16(c.left));
        t = textOf(s);
        utf16TrimRight(&t);
        EXPECT_EQ(str(t), u16(c.right));
    }
    std::string odd = u16(u"a ") + " ";
    CodText t = textOf(odd);
    utf16TrimRight(&t);  // a lone last byte is no blank unit
    EXPECT_EQ(t.len, 5u);
    // Trimming a character: the byte is sign-extended to 16 bits, the text may become empty.
    std::string xs = u16(u"xxaxx");
    t = textOf(xs);
    utf16TrimCharLeft(&t, 'x');
    utf16TrimCharRight(&t, 'x');
    EXPECT_EQ(str(t), u16(u"a"));
    std::string ff = u16(u"\xFFFF\x00FF\xFFFF");
    t = textOf(ff);
    // As a signed byte 0xFF widens to FFFF, so the first unit goes and 00FF stays, although both
    // have the low byte FF.
    utf16TrimCharLeft(&t, static_cast<CodChar>(0xFF));
    EXPECT_EQ(str(t), u16(u"\x00FF\xFFFF"));
    std::string all = u16(u"xx");
    t = textOf(all);
    utf16TrimCharRight(&t, 'x');
    EXPECT_EQ(t.len, 0u);
}

TEST_F(Utf16Test, CodePointOrder)
{
    struct Case {
        std::string a;
        std::string b;
        CodInt32 cs;
    };
    const Case cases[] = {
        {u16(u"\xFFFD"), u16(kSmile), -1},  // by units FFFD would be above D83D
        {u16(u"ab"), u16(u"abc"), -1},
        {u16(u"b"), u16(u"abc"), 1},
        {u16(u"a" + kSmile), u16(u"a" + kSmile), 0},
        {u16(u"a\xDC00"), u16(u"a\xDC01"), -1},  // ill-formed from there: bytes
        {u16(u"\xDC00"), u16(u"\x0041"), -1},    // 00 DC against 41 00 by bytes
        {"", "", 0},
    };
    for (const Case& c : cases) {
        CodText a = textOf(c.a);
        CodText b = textOf(c.b);
        EXPECT_EQ(utf16GeneralCsCmp(&a, &b), c.cs);
        // Swapping the arguments must negate the result exactly, so the order is consistent and
        // the values are limited to -1, 0 and 1. Equality has to agree with a result of 0.
        EXPECT_EQ(utf16GeneralCsCmp(&b, &a), -c.cs);
        EXPECT_EQ(utf16GeneralCsEqual(&a, &b), c.cs == 0);
    }
    // Without the UCS code page the case-insensitive order is the code-point order.
    std::string a = u16(u"a");
    std::string A = u16(u"A");
    CodText ta = textOf(a);
    CodText tA = textOf(A);
    EXPECT_EQ(utf16GeneralCiCmp(&ta, &tA), 1);
}

TEST_F(Utf16Test, Substrings)
{
    std::string abc = u16(u"ABC");
    CodText t = textOf(abc);
    char buf[16];
    CodText dst = {buf, 0, 0};
    struct Case {
        std::string src;
        CodUint64 pos;
        CodUint64 size;
        std::string out;
    };
    // The size counts from the requested byte, not from where the copy begins. In the first row
    // bytes 1 to 4 are asked for, the copy starts at 2, and the three bytes left are cut to two,
    // which leaves only B.
    const Case cases[] = {
        {abc, 1, 4, u16(u"B")},  // from the next character start, cut even
        {abc, 0, 3, u16(u"A")},
        {abc, 2, 100, u16(u"BC")},
        {abc, 5, 2, ""},  // at the last byte
        {abc, 0, 1, ""},  // below two bytes
        {u16(u"a" + kSmile + u"b"), 4, 4, u16(u"\xDE00" u"b")},  // second unit of a pair: from there
        {u16(u"a" + kSmile + u"b"), 3, 5, u16(u"b")},               // inside the pair: after it
    };
    for (const Case& c : cases) {
        CodText s = textOf(c.src);
        // A wrong starting length shows that the rows with an empty result really set it to 0.
        dst.len = 99;
        ASSERT_EQ(utf16Substrb(&s, c.pos, c.size, &dst), 0);
        EXPECT_EQ(str(dst), c.out) << c.pos << " " << c.size;
    }
    std::string mixed = u16(u"a" + kSmile + u"bc");
    CodText m = textOf(mixed);
    CodText sub;
    utf16Substr(&m, 1, 2, &sub);
    EXPECT_EQ(str(sub), u16(kSmile + u"b"));
    // Position 3 is the end of a three-character text, and the result is then a null pointer, so
    // callers must check it before reading.
    utf16Substr(&t, 3, 1, &sub);
    EXPECT_EQ(sub.str, nullptr);
}

TEST_F(Utf16Test, Search)
{
    // The three matches start at characters 0, 3 and 6, at units 0, 4 and 8, and at bytes 0, 8 and
    // 16; the expected numbers below are drawn from these.
    std::string text = u16(u"ab" + kSmile + u"ab" + kSmile + u"ab");
    std::string sub = u16(u"ab");
    CodText t = textOf(text);
    CodText s = textOf(sub);
    EXPECT_EQ(utf16TextInText(nullptr, &s, &t, 0, 2, COD_FALSE), 3);
    EXPECT_EQ(utf16TextInText(nullptr, &s, &t, 0, 2, COD_TRUE), 8);  // bytes
    EXPECT_EQ(utf16TextInText(nullptr, &s, &t, 4, 1, COD_FALSE), 6);
    // The count goes in as the match wanted and, on failure, comes back as the number of matches
    // found. It has to be set again before each search.
    CodUint64 nth = 4;
    EXPECT_EQ(utf16TextInLongText(nullptr, &s, &t, 0, &nth, COD_FALSE), -1);
    EXPECT_EQ(nth, 3u);
    // Backward: plain without a stack, the table search with one.
    EXPECT_EQ(utf16TextInText(nullptr, &s, &t, -1, 1, COD_FALSE), 6);
    // A backward start bounds the end of the match too: -2 is character 6, and the ab starting
    // there reaches character 7, so the one at 3 is found.
    EXPECT_EQ(utf16TextInText(nullptr, &s, &t, -2, 1, COD_FALSE), 3);
    char stackBuf[256];
    CodStack stack;
    codInitStack(stackBuf, sizeof(stackBuf), &stack);
    EXPECT_EQ(utf16TextInText(&stack, &s, &t, -1, 2, COD_FALSE), 3);
    EXPECT_EQ(utf16TextInText(nullptr, &s, &t, -1, 1, COD_TRUE), -1);
    // KMP over characters: the pair is one character.
    std::string pairB = u16(kSmile + u"a");
    CodText pb = textOf(pairB);
    nth = 2;
    // The pair followed by a occurs at characters 2 and 5, which are bytes 4 and 12.
    EXPECT_EQ(utf16TextInTextKmp(&pb, &t, 0, &nth, COD_FALSE), 5);
    nth = 2;
    EXPECT_EQ(utf16TextInTextKmp(&pb, &t, 0, &nth, COD_TRUE), 12);
    nth = 3;
    EXPECT_EQ(utf16TextInTextKmp(&pb, &t, 0, &nth, COD_FALSE), -1);
    EXPECT_EQ(nth, 2u);
    // Positions in units: a pair counts two.
    nth = 2;
    EXPECT_EQ(utf16TextInLongText2(&s, &t, 0, &nth), 4);
    nth = 1;
    EXPECT_EQ(utf16TextInLongText2(&s, &t, -1, &nth), 8);
    nth = 1;
    EXPECT_EQ(utf16TextBackIn2(&s, &t, -2, &nth), 4);  // must end at or before unit 8
    nth = 1;
    EXPECT_EQ(utf16TextInLongText2UseByte(&s, &t, 2, &nth), 8);
    nth = 1;
    EXPECT_EQ(utf16TextBackIn2UseByte(&s, &t, -1, &nth), 16);
    nth = 1;
    // A backward search has no start 0, as its positions count from the end beginning with -1, so
    // nothing is found.
    EXPECT_EQ(utf16TextBackIn2(&s, &t, 0, &nth), -1);
    // Through the collation: 24 bytes / 4 > 5 and a short sub take KMP.
    EXPECT_EQ(codTextInText(nullptr, &s, &t, 0, 3, UTF16), 6);
}

TEST_F(Utf16Test, DeduplicateAndTranslate)
{
    std::string s = u16(u"abca" + kSmile + u"\x4E2D" + kSmile + u"\x4E2D") + u16(u"\xDC00");
    CodText t = textOf(s);
    char buf[64];
    // Holds the room in the buffer on entry and the number of bytes written on return. Characters
    // keep the order in which they first appear.
    CodUint32 len = sizeof(buf);
    ASSERT_EQ(utf16Deduplicate(&t, buf, &len), 0);
    EXPECT_EQ(std::string(buf, len), u16(u"abc" + kSmile + u"\x4E2D"));  // the lone surrogate is dropped
    // Around the switch to the tree: 255 distinct codes hashed, 256 through the tree.
    for (CodUint32 units : {255u, 256u, 400u}) {
        std::u16string in;
        for (CodUint32 k = 0; k < units; k++) {
            // The codes repeat after 256, so 400 units hold 256 different ones and must give 512
            // bytes. They run through every low byte once, the value by which the hash table picks
            // a slot.
            in.push_back(static_cast<char16_t>(0x4E00 + (k % 256)));
        }
        std::string bytes = u16(in);
        CodText bt = textOf(bytes);
        std::vector<char> out(bytes.size());
        CodUint32 outLen = static_cast<CodUint32>(out.size());
        ASSERT_EQ(utf16Deduplicate(&bt, out.data(), &outLen), 0);
        EXPECT_EQ(outLen, 2 * std::min(units, 256u)) << units;
    }
    EXPECT_EQ(utf16GetEncodeIndex('a', 2), static_cast<CodUint32>('a'));
    EXPECT_EQ(utf16GetEncodeIndex(0x4E2D, 2), 0x4E2Du);
    // The expression is the code point put together again: 0x7D * 4 + 2 is 0x1F6, and times 256
    // that is 0x1F600. A length of 3 cannot occur in UTF-16 and gives 0xFFFFFFFF.
    EXPECT_EQ(utf16GetEncodeIndex(0x1F600, 4), ((2 + 0x7D * 4) * 256 + 0x00u));
    EXPECT_EQ(utf16GetEncodeIndex(0x41, 3), 0xFFFFFFFFu);

    std::string src = u16(u"a" + kSmile + u"bc\x4E2D");
    std::string pattern = u16(kSmile + u"b\x4E2D");
    std::string translation = u16(u"X\x4E2E");
    CodText st = textOf(src);
    CodText pt = textOf(pattern);
    CodText tt = textOf(translation);
    // The length field carries the capacity into the call and the written length out of it.
    // Pattern and translation are matched by position, so the pair becomes X and b becomes 4E2E,
    // while a and c are in neither and are copied.
    CodText out = {buf, sizeof(buf), 0};
    ASSERT_EQ(utf16Translate(&st, &pt, &tt, &out), 0);
    EXPECT_EQ(str(out), u16(u"aX\x4E2E" u"c"));  // 中 has no counterpart: dropped
}

TEST_F(Utf16Test, SplitPosMoveAndWidth)
{
    std::string s = u16(u" key = \x4E2D ");
    CodText t = textOf(s);
    CodText a;
    CodText b;
    // Blanks are trimmed from both parts, outside and next to the split character, and a text
    // without that character gives false.
    ASSERT_TRUE(utf16Split(&t, '=', &a, &b));
    EXPECT_EQ(str(a), u16(u"key"));
    EXPECT_EQ(str(b), u16(u"\x4E2D"));
    EXPECT_FALSE(utf16Split(&t, ':', &a, &b));
    std::string ff = u16(u"a\xFFFF" u"b");
    t = textOf(ff);
    ASSERT_TRUE(utf16Split(&t, static_cast<CodChar>(0xFF), &a, &b));  // sign-extended to FFFF
    EXPECT_EQ(str(b), u16(u"b"));

    std::string lines = u16(u"a\n" + kSmile + u"c");
    t = textOf(lines);
    CodTextPos pos{1, 1, 0};
    // The distance is counted in characters, so three steps pass a, the line feed and the whole
    // pair.
    utf16PosMove(&t, &pos, 3);
    EXPECT_EQ(pos.line, 2u);
    EXPECT_EQ(pos.column, 5u);  // column 1, then the pair's four bytes
    EXPECT_EQ(pos.offset, 7u);  // 2 for a, 1 for the line feed, 4 for the pair
    EXPECT_EQ(str(t), u16(u"c"));

    struct Case {
        std::string text;
        CodUint32 width;
    };
    // The width does not follow from the number of bytes: 4E2D and 300A are one unit each but take
    // two columns and one, and a lone surrogate takes one.
    const Case widths[] = {{u16(u"\x4E2D"), 2}, {u16(u"\x300A"), 1}, {u16(u"\xDC00"), 1}, {u16(kSmile), 2}};
    for (const Case& c : widths) {
        CodText w = textOf(c.text);
        CodUint32 width = 0;
        utf16GetDisplayWidth(&w, 0, &width);
        EXPECT_EQ(width, c.width);
    }
}

TEST_F(Utf16Test, SortKeysAndBigEndian)
{
    char buf[64];
    CodText key = {buf, 0, 0};
    std::string s = u16(u"a ");
    CodText t = textOf(s);
    EXPECT_EQ(utf16GeneralCsNlssort(&t, &key, sizeof(buf)), -1);
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"utf16\" has not been implemented yet");
    // The case-sensitive key is longer because the trailing blank counts in it, while the
    // case-insensitive key is just that of a. Keys thus agree with the pinyin comparisons further
    // down, where a and a with a blank differ only in the sensitive order.
    ASSERT_EQ(utf16PinyinCsNlssort(&t, &key, sizeof(buf)), 0);
    EXPECT_EQ(str(key), "0061000001");
    ASSERT_EQ(utf16PinyinCiNlssort(&t, &key, sizeof(buf)), 0);
    EXPECT_EQ(str(key), "0061");
    std::string bad = u16(u"a\xDC00");
    t = textOf(bad);
    EXPECT_EQ(utf16PinyinCiNlssort(&t, &key, sizeof(buf)), -1);
    expectError(ERR_CMM_UTF16_SEQUENCE_WRONG, "utf16 sequence is wrong");
    // A high surrogate at the very end may be a character cut short, so it is reported as a buffer
    // that is too small and not as a wrong sequence.
    std::string cut = u16(u"a\xD83D");
    t = textOf(cut);
    EXPECT_EQ(utf16PinyinCsNlssort(&t, &key, sizeof(buf)), -1);
    expectError(ERR_CMM_UTF16_BUFFER_SMALL, "utf16 character buffer is too small");

    std::string text = u16(u"a" + kSmile);
    CodText tt = textOf(text);
    // Bytes are swapped inside each unit and the units keep their order, so the high surrogate
    // still comes first: 3D D8 00 DE becomes D8 3D DE 00.
    ASSERT_EQ(utf16ConvertToBigEndian(&tt, tt.str), 0);  // in place
    EXPECT_EQ(text, std::string("\x00\x61\xD8\x3D\xDE\x00", 6));
    // Here t still refers to the text ending in a lone high surrogate.
    EXPECT_EQ(utf16ConvertToBigEndian(&t, buf), -1);
    expectError(ERR_CMM_UTF16_BUFFER_SMALL, "utf16 character buffer is too small");
    // A text refused in place is left as it was, not swapped up to the bad unit.
    for (const std::u16string& refused : {u"ab\xDC00" + kSmile, u"ab" + kSmile + u"\xD83D"}) {
        // In both texts valid units come before the bad one, so converting while checking would
        // leave ab swapped. The whole text must be checked before the first byte is written.
        std::string in = u16(refused);
        std::string before = in;
        CodText bad2 = textOf(in);
        EXPECT_EQ(utf16ConvertToBigEndian(&bad2, bad2.str), -1);
        codCleanCurError();
        EXPECT_EQ(in, before);
    }
}

// ---- with the generated code pages ----

class Utf16CodepageTest : public GeneratedCodepageTest {};

TEST_F(Utf16CodepageTest, CaseThroughTheUcsCodePage)
{
    std::string s = u16(u"a\x00E9" + kSmile + u"\x03C9");
    CodText t = textOf(s);
    // The letters are replaced within the string, two bytes for two bytes, and the pair has no
    // other case and is passed over. Lowering through the general collation call must then restore
    // the original text.
    utf16TextUpper(&t);
    EXPECT_EQ(str(t), u16(u"A\x00C9" + kSmile + u"\x03A9"));
    codTextLower(&t, UTF16);
    EXPECT_EQ(str(t), u16(u"a\x00E9" + kSmile + u"\x03C9"));
    // The walk stops at an ill-formed unit and cuts the text there.
    std::string bad = u16(u"ab\xDC00" u"cd");
    t = textOf(bad);
    utf16TextUpper(&t);
    EXPECT_EQ(str(t), u16(u"AB"));
    std::string word = u16(u"\x03C9x");
    t = textOf(word);
    // Only the letter that has two cases qualifies: the Han character has none, and a lone
    // surrogate is no character at all.
    EXPECT_TRUE(utf16IsCaseFoldWord(&t));
    std::string han = u16(u"\x4E2D");
    t = textOf(han);
    EXPECT_FALSE(utf16IsCaseFoldWord(&t));
    std::string lone = u16(u"\xDC00");
    t = textOf(lone);
    EXPECT_FALSE(utf16IsCaseFoldWord(&t));
}

TEST_F(Utf16CodepageTest, CaseInsensitiveAndPinyinComparisons)
{
    struct Case {
        std::u16string a;
        std::u16string b;
        CodInt32 generalCi;
        CodInt32 pinyinCs;
        CodInt32 pinyinCi;
    };
    const Case cases[] = {
        {u"abc", u"ABC", 0, 1, 0},
        {u"\x4E2D", u"\x963F", -1, 1, 1},  // zhong after a in pinyin, before it by code point
        {u"a", u"a ", -1, -1, 0},         // trailing blanks count in cs only
        {u" a", u"a", -1, 1, 0},          // a blank before a character counts in cs only
        {u"\x00E9", u"\x00C9", 0, 1, 0},
    };
    for (const Case& c : cases) {
        std::string sa = u16(c.a);
        std::string sb = u16(c.b);
        CodText a = textOf(sa);
        CodText b = textOf(sb);
        SCOPED_TRACE(testing::PrintToString(sa) + " " + testing::PrintToString(sb));
        EXPECT_EQ(utf16GeneralCiCmp(&a, &b), c.generalCi);
        EXPECT_EQ(utf16PinyinCsCmp(&a, &b), c.pinyinCs);
        EXPECT_EQ(utf16PinyinCiCmp(&a, &b), c.pinyinCi);
        // Equality also needs the same number of bytes. The texts a and a with a blank compare as
        // 0 in the case-insensitive pinyin order, but with 2 bytes against 4 they are not equal,
        // so the two calls cannot replace each other.
        EXPECT_EQ(utf16GeneralCiEqual(&a, &b), c.generalCi == 0 && sa.size() == sb.size());
        EXPECT_EQ(utf16PinyinCiEqual(&a, &b), c.pinyinCi == 0 && sa.size() == sb.size());
    }
}

}  // namespace
