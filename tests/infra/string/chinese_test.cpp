// The GBK and GB18030 character sets.
#include <gtest/gtest.h>

#include <iconv.h>

#include <string>
#include <vector>

#include "infra/codepage_fixture.h"
#include "infra/error_fixture.h"
#include "infra/text_util.h"
#include "error/oxi_oxs_errors.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_gb18030.h"
#include "string/oxi_gbk.h"
#include "string/oxi_ucs.h"
#include "string/oxi_utf16.h"

namespace {

const std::string kZhong = "\xD6\xD0";          // 中 in both sets
const std::string kWen = "\xCE\xC4";            // 文
const std::string kAmacron = "\x81\x30\x8B\x38";  // Ā, four bytes in GB18030
const std::string kSmile = "\x94\x39\xFC\x36";    // U+1F600 in GB18030

class GbkTest : public CleanErrorTest {};

TEST_F(GbkTest, CharacterRules)
{
    struct Case {
        std::string text;
        CodUint64 length;
    };
    // A pair counts as one character only with a lead from 0x81 and a permitted trail. 0x20 and
    // 0x7F are no trails and 0x80 is no lead, so those bytes count singly, as does a lone lead at
    // the end.
    const Case cases[] = {
        {"\x81\x40\x41", 2}, {"\x81", 1}, {"\x81\x20", 2}, {"\x80\xFF", 2}, {"\x81\x7F", 2}, {"\xFE\xFE", 1},
    };
    for (const Case& c : cases) {
        CodText t = textOf(c.text);
        EXPECT_EQ(gbkLength(&t), c.length) << testing::PrintToString(c.text);
    }
    EXPECT_EQ(isGbkChar("\x81\x40", &"\x81\x40"[2]), 2);
    EXPECT_EQ(isGbkChar("\x81\x7F", &"\x81\x7F"[2]), 0);
    EXPECT_EQ(gbkGetCharLen(0x7F), 1);
    EXPECT_EQ(gbkGetCharLen(0x80), 2);
    // 256 + (0xB0 - 0x81) x 190 + (0xA1 - 0x40) - 1
    EXPECT_EQ(gbkGetEncodeIndex("\xB0\xA1"), 256u + 47 * 190 + 0x60);
    // The first two-byte character takes 256, directly after the values a single byte can have. A
    // lead covers 190 trails, because 0x40 to 0xFE is 191 values and 0x7F is left out; that gap is
    // also the "- 1" in the sum above.
    EXPECT_EQ(gbkGetEncodeIndex("\x81\x40"), 256u);

    // Offsets: a at 0, the character at 1, 80 at 3, 81 20 at 4 and a final 81 at 6. So 3 is a bad
    // lead, 4 a bad trail and 6 a lead whose trail is cut off.
    std::string s = "a" + kZhong + "\x80\x81\x20\x81";
    CodText t = textOf(s);
    CodInt32 n = 0;
    EXPECT_EQ(gbkNextCharLengthb(&t, 0, &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(gbkNextCharLengthb(&t, 1, &n), 0);
    EXPECT_EQ(n, 2);
    for (CodUint32 pos : {3u, 4u}) {
        EXPECT_EQ(gbkNextCharLengthb(&t, pos, &n), -1);
        EXPECT_EQ(n, -1);
        expectError(ERR_CMM_GBK_SEQUENCE_WRONG, "gbk sequence is wrong");
    }
    // A cut-off character gives -11 and its own error, which tells "more bytes needed" from the -1
    // for a wrong sequence.
    EXPECT_EQ(gbkNextCharLengthb(&t, 6, &n), -1);
    EXPECT_EQ(n, -11);
    expectError(ERR_CMM_GBK_BUFFER_SMALL, "gbk character buffer is too small");
}

TEST_F(GbkTest, TrimInvalidCharSubstringsAndWidth)
{
    struct Trim {
        std::string text;
        CodUint32 size;
    };
    // Only an incomplete last character is cut. The last byte alone cannot decide this: A1 ends a
    // whole character in B0 A1 and stays, while B0 after it starts one that never finishes.
    const Trim trims[] = {{"a\xB0", 1}, {"\xB0\xA1", 2}, {"\xB0\xA1\xB0", 2}, {"\x81\x40\xB0", 2}, {"ab", 2}, {"", 0}};
    for (const Trim& c : trims) {
        EXPECT_EQ(gbkTrimInvalidChar(c.text.data(), static_cast<CodUint32>(c.text.size())), c.size);
    }
    std::string s = "a" + kZhong + "b" + kZhong;  // a D6 D0 b D6 D0
    CodText t = textOf(s);
    char buf[16];
    CodText dst = {buf, 0, 0};
    struct Sub {
        CodUint64 pos;
        CodUint64 size;
        std::string out;
    };
    // Positions and sizes are in bytes. Position 2 with size 3 covers D0 62 D6: the middle byte is
    // a whole "b", and the two halves become spaces so that the length stays 3.
    const Sub subs[] = {
        {2, 3, " b "},             // half characters at both ends become spaces
        {1, 2, kZhong},            // whole
        {3, 9, "b" + kZhong},      // the rest
        {0, 2, "a "},
    };
    for (const Sub& c : subs) {
        ASSERT_EQ(gbkSubstrb(&t, c.pos, c.size, &dst), 0);
        EXPECT_EQ(str(dst), c.out) << c.pos;
    }
    // A start at the very end succeeds with an empty result.
    ASSERT_EQ(gbkSubstrb(&t, 6, 1, &dst), 0);
    EXPECT_EQ(dst.len, 0u);
    CodText sub;
    // Counts characters, not bytes: from character 1, two characters. sub brings no buffer of its
    // own, unlike dst above.
    gbkSubstr(&t, 1, 2, &sub);
    EXPECT_EQ(str(sub), kZhong + "b");
    CodUint32 width = 0;
    gbkGetDisplayWidth(&t, 1, &width);
    EXPECT_EQ(width, 2u);
    gbkGetDisplayWidth(&t, 0, &width);
    EXPECT_EQ(width, 1u);
    // Character 2 is "b", which starts at byte 3 after one byte and one pair. The text has four
    // characters, so asking for character 5 gives the all-ones "not found" value.
    EXPECT_EQ(gbkCharPos(&t, 2), 3u);
    EXPECT_EQ(gbkCharPos2(&t, 5), 0xFFFFFFFFu);
}

TEST_F(GbkTest, WithoutCodePageTwoByteCharactersStay)
{
    std::string s = "a\xA3\xE1";
    CodText t = textOf(s);
    // Only the one-byte letter changes. With the code pages loaded, the same pair A3 E1 does
    // become A3 C1, as the later case test shows.
    gbkTextUpper(&t);
    EXPECT_EQ(str(t), "A\xA3\xE1");
    CodWChar wc = 0;
    // An unmapped character is replaced but still reports its two bytes, so a caller can step over
    // it whole.
    EXPECT_EQ(gbkToUni(kZhong.data(), kZhong.data() + 2, &wc), 2);
    EXPECT_EQ(wc, static_cast<CodWChar>('?'));
    const char* b80 = "\x80";
    // The single byte 0x80 is no lead; it passes through as U+0080 without a code page.
    EXPECT_EQ(gbkToUni(b80, b80 + 1, &wc), 1);
    EXPECT_EQ(wc, 0x80u);
    char out[4];
    EXPECT_EQ(gbkFromUni(0x4E2D, out), 1);
    EXPECT_EQ(out[0], '?');
}

TEST_F(GbkTest, SearchWalksWholeCharacters)
{
    // "a" as the trail byte of 81 61 is no occurrence of "a".
    std::string s = "\x81" "a" "a";
    CodText t = textOf(s);
    CodText a = textOf("a");
    // The last argument selects the unit of the result: the second "a" is character 1, and byte 2.
    EXPECT_EQ(gbkTextInText(nullptr, &a, &t, 0, 1, COD_FALSE), 1);
    EXPECT_EQ(gbkTextInText(nullptr, &a, &t, 0, 1, COD_TRUE), 2);
    // Case-insensitive: only one-byte characters fold, so 81 41 and 81 61 stay different.
    std::string upperTrail = "\x81" "A";
    CodText ut = textOf(upperTrail);
    EXPECT_EQ(gbkTextInTextCi(nullptr, &ut, &t, 0, 1, COD_FALSE), -1);
    CodText bigA = textOf("A");
    EXPECT_EQ(gbkTextInTextCi(nullptr, &bigA, &t, 0, 1, COD_FALSE), 1);
    // The length 4 is in bytes and covers a, B and the pair 81 61. The one-byte letters fold,
    // while the pair has to agree exactly.
    EXPECT_TRUE(gbkTextHeadMatchedCi("aB" "\x81" "a", "Ab" "\x81" "a", 4));
    EXPECT_FALSE(gbkTextHeadMatchedCi("\x81" "a", "\x81" "A", 2));
    EXPECT_TRUE(gbkTextHeadMatched("\x81" "a", "\x81" "a", 2));

    std::string text = "a" + kZhong + kZhong + "b" + kZhong;  // a 中 中 b 中
    CodText tt = textOf(text);
    CodText zhong = textOf(kZhong);
    // The occurrence wanted goes in through nth. The third one is at character 4, or byte 6, since
    // 1 + 2 + 2 + 1 bytes come before it.
    CodUint64 nth = 3;
    EXPECT_EQ(gbkTextInTextKmp(&zhong, &tt, 0, &nth, COD_FALSE), 4);
    nth = 3;
    EXPECT_EQ(gbkTextInTextKmp(&zhong, &tt, 0, &nth, COD_TRUE), 6);
    // On failure nth comes back as the number of occurrences found, 3 here, so it has to be set
    // again before the next call.
    nth = 4;
    EXPECT_EQ(gbkTextInTextKmp(&zhong, &tt, 1, &nth, COD_FALSE), -1);
    EXPECT_EQ(nth, 3u);
    // A negative start searches backwards from that character counted from the end: -1 reaches the
    // last one at 4, while -2 starts on "b" and finds the one at 2.
    EXPECT_EQ(gbkTextInText(nullptr, &zhong, &tt, -1, 1, COD_FALSE), 4);
    EXPECT_EQ(gbkTextInText(nullptr, &zhong, &tt, -2, 1, COD_FALSE), 2);
    char stackBuf[128];
    // The stack works inside the local buffer, so the buffer has to outlive the search.
    CodStack stack;
    codInitStack(stackBuf, sizeof(stackBuf), &stack);
    EXPECT_EQ(gbkTextInText(&stack, &zhong, &tt, -1, 2, COD_FALSE), 2);
    nth = 2;
    EXPECT_EQ(gbkTextBackIn(&zhong, &tt, -1, &nth), 2);
    // The table search of the collation: one byte of table per text byte.
    CodUint8 table[16];
    // The text has 8 bytes, so the 16-byte table is large enough for one entry per byte.
    TextBackInFastAssist assist = {table, sizeof(table), 0, COD_FALSE};
    nth = 1;
    EXPECT_EQ(codTextBackwardInLongTextFast(nullptr, &zhong, &tt, -2, &nth, &assist, GBK), 2);
    nth = 1;
    // The last occurrence starts at byte 6 counted from zero, and the byte form reports 7, one
    // more. The character form above counts from zero.
    EXPECT_EQ(codTextBackwardInLongTextFastUseByte(nullptr, &zhong, &tt, -1, &nth, &assist, GBK), 7);
    // A longer text takes KMP through the collation.
    std::string longText = std::string(20, 'x') + kZhong;
    CodText lt = textOf(longText);
    EXPECT_EQ(codTextInText(nullptr, &zhong, &lt, 0, 1, GBK), 20);
}

TEST_F(GbkTest, DeduplicateTranslateSplitAndPositions)
{
    std::string s = kZhong + "a" + kZhong + "b" + kWen + "\x81";
    CodText t = textOf(s);
    char buf[1024];
    // In and out parameter: the room in the buffer before the call, the length of the result after
    // it. It therefore has to be reset before the second call.
    CodUint32 len = sizeof(buf);
    ASSERT_EQ(gbkDeduplicate(&t, buf, &len), 0);
    EXPECT_EQ(std::string(buf, len), kZhong + "ab" + kWen);  // the lone lead is dropped
    std::string longText;
    // 300 characters, but only two different ones, so the result is just four bytes in order of
    // first appearance.
    for (int i = 0; i < 300; i++) {
        longText += i % 2 == 0 ? kZhong : kWen;
    }
    t = textOf(longText);
    len = sizeof(buf);
    ASSERT_EQ(gbkDeduplicate(&t, buf, &len), 0);  // through the tree
    EXPECT_EQ(std::string(buf, len), kZhong + kWen);

    // Characters are paired by position: the first of the pattern becomes "X", and "b" has no
    // partner in the replacement and is removed.
    std::string src = kZhong + "a" + kWen + "b";
    std::string pattern = kZhong + "b";
    CodText st = textOf(src);
    CodText pt = textOf(pattern);
    CodText tr = textOf("X");
    // The length field goes in holding the size of the buffer and comes out as the length of the
    // text written.
    CodText out = {buf, sizeof(buf), 0};
    ASSERT_EQ(gbkTranslate(&st, &pt, &tr, &out), 0);
    EXPECT_EQ(str(out), "Xa" + kWen);

    // The split is a byte search: a trail byte equal to the split character splits there.
    std::string kv = " a\x81@b ";
    CodText kt = textOf(kv);
    CodText a;
    CodText b;
    ASSERT_TRUE(gbkSplit(&kt, '@', &a, &b));
    // The blanks at the outer ends are gone from both parts.
    EXPECT_EQ(str(a), "a\x81");
    EXPECT_EQ(str(b), "b");

    std::string lines = kZhong + "\nx";
    CodText lt = textOf(lines);
    CodTextPos pos{1, 1, 0};
    gbkPosMove(&lt, &pos, 3);
    EXPECT_EQ(pos.line, 2u);
    EXPECT_EQ(pos.column, 2u);
    EXPECT_EQ(pos.offset, 4u);
    EXPECT_EQ(lt.len, 0u);

    char key[8];
    CodText k = {key, 0, 0};
    EXPECT_EQ(gbkGeneralCiNlssort(&st, &k, sizeof(key)), -1);
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"using nlssort under GBK charset\" has not been implemented yet");
    // This key folds to upper case and drops the trailing blanks, so "ab" and "ab  " sort alike.
    std::string spaced = "ab  ";
    CodText sp = textOf(spaced);
    ASSERT_EQ(gbkGeneralCiMySqlSort(&sp, &k, sizeof(key)), 0);
    EXPECT_EQ(str(k), "AB");
}

TEST_F(GbkTest, LikeSegments)
{
    // a 81 5F | %bc | _d | %%e : the trail byte 0x5F stays in its character.
    std::string pattern = "a\x81\x5F%bc_d%%e";
    CodText p = textOf(pattern);
    LikeKmpInfo info{};
    gbkLikeSetSubInfo(&p, &info);
    ASSERT_EQ(info.subInfoCount, 4);
    // Start and length in bytes; a wildcard opens a segment and belongs to it. Of the two "%" at 8
    // and 9 only the second is kept, so the last segment starts at 9.
    const std::pair<int, int> segments[] = {{0, 3}, {3, 3}, {6, 2}, {9, 2}};
    for (int i = 0; i < 4; i++) {
        EXPECT_EQ(info.subInfoArr[i].startPos, segments[i].first) << i;
        EXPECT_EQ(info.subInfoArr[i].len, segments[i].second) << i;
    }
    // The tables are indexed by pattern byte: "%" is at 3, so the entry for its literal "bc" is at
    // 4 and counts two characters.
    EXPECT_EQ(info.charInfoArr[4].count, 2);  // the literal after "%" has its table
    // info still holds the four segments from above, so an empty pattern has to reset the count.
    CodText empty = {nullptr, 0, 0};
    gbkLikeSetSubInfo(&empty, &info);
    EXPECT_EQ(info.subInfoCount, 0);
    // 255 bytes or more do not fit the 8-bit positions: no segments, the general matcher's path.
    std::string longPattern = "%" + std::string(254, 'q');
    CodText lp = textOf(longPattern);
    gbkLikeSetSubInfo(&lp, &info);
    EXPECT_EQ(info.subInfoCount, 0);
    // Dropping one byte leaves 254, the longest pattern that still gets segments.
    longPattern.pop_back();
    lp = textOf(longPattern);
    gbkLikeSetSubInfo(&lp, &info);
    EXPECT_EQ(info.subInfoCount, 1);
    EXPECT_EQ(info.subInfoArr[0].len, 254);

    // The first match of a segment over whole characters: 81 5F inside 81 81 | 5F is none.
    std::string segText = "\x81\x5F";
    CodText seg = textOf(segText);
    CharInfo chars[4];
    TextCharInfo charInfo{chars, 4, nullptr, COD_TRUE, 0};
    // This fills charInfo, which the next-array call below takes as input, so the order of the two
    // matters.
    codFetchCharInfo2(&seg, &charInfo, gbkNextCharLengthb);
    CodUint8 next[4];
    codTextGetNextArray(&charInfo, next, gbkNextCharLengthb, &seg);
    // The text reads a | 81 81 | 5F | x. The bytes 81 5F do occur at offset 2, but across a
    // character border.
    std::string misaligned = "a\x81\x81\x5Fx";
    CodText mt = textOf(misaligned);
    EXPECT_EQ(gbkKmpGetFirstSubPos(&mt, &seg, next, &charInfo), 0xFFFFFFFFu);
    std::string aligned = "a\x81\x5Fz";
    CodText at = textOf(aligned);
    // The result is the byte just past the match, 1 + 2 = 3, not its start. Note that this general
    // form takes the character table before the next array, the reverse of the GBK one.
    EXPECT_EQ(codKmpGetFirstSubPos(&at, &seg, &charInfo, next, GBK), 3u);
    CodText none = {nullptr, 0, 0};
    EXPECT_EQ(gbkKmpGetFirstSubPos(&none, &seg, next, &charInfo), 0xFFFFFFFFu);
}

// A segment of one-byte characters is no match for the trail byte of a two-byte character, nor for
// the digits inside a GB18030 four-byte character.
TEST_F(GbkTest, SingleByteLikeSegmentsMatchWholeCharactersOnly)
{
    struct Case {
        CodUint16 charset;
        std::string pattern;  // "%" and the segment
        std::string text;
        CodUint32 end;  // byte just past the first match
    };
    // In 81 40 61 40 61 the "@" at byte 1 is a trail, so "@a" first matches at byte 3 and ends at
    // 5. In the last case 30 81 occurs at bytes 1 and 2, but inside one four-byte character.
    const Case cases[] = {
        {GBK, "%@", "\x81\x40", 0xFFFFFFFFu},
        {GBK, "%@", "\x81\x40@", 3},
        {GBK, "%@a", "\x81\x40" "a@a", 5},
        {GBK, "%\\", "\xB0\x5C\\", 3},
        {GB18030, "%@", "\x81\x40", 0xFFFFFFFFu},
        {GB18030, "%0", "\x81\x30\x81\x30", 0xFFFFFFFFu},
        {GB18030, "%0", "\x81\x30\x81\x30" "0", 5},
        {GB18030, "%0\x81", "\x81\x30\x81\x30", 0xFFFFFFFFu},
    };
    for (const Case& c : cases) {
        LikeKmpInfo info{};
        // The table builder has no charset argument and gets it through this field, so it must be
        // set before the call.
        info.envCharset = c.charset;
        CodText pattern = textOf(c.pattern);
        // Starts at 1, past the "%", and returns the length of the literal segment that follows.
        CodUint32 len = codKmpWildcardSetNextArr(&info, &pattern, 1);
        ASSERT_EQ(len, pattern.len - 1);
        CodText seg = {pattern.str + 1, len, 0};
        CodText text = textOf(c.text);
        // The tables were written at the segment's offset in the pattern, hence entry 1 in both
        // arrays.
        EXPECT_EQ(codKmpGetFirstSubPos(&text, &seg, &info.charInfoArr[1], info.nextArr + 1, c.charset), c.end)
            << c.charset << " " << testing::PrintToString(c.text);
    }
    // A segment ending in a lone lead byte, such as 30 81, leaves no error behind either.
    EXPECT_EQ(codGetErrorCode(), 0u);
}

class Gb18030Test : public CleanErrorTest {};

TEST_F(Gb18030Test, CharacterRulesAndIndexes)
{
    struct Case {
        std::string bytes;
        CodInt32 result;
    };
    // -11 means a second byte is needed, -12 that the first two settle nothing and four are
    // needed, and -1 that four are there and still form no character. So 80 41 gives -12, and with
    // two more bytes -1.
    const Case cases[] = {
        {"\x81\x30\x81\x30", 4}, {"\x81\x30\x81", -12}, {"a", 1},         {"\x81", -11},
        {"\x81\x40", 2},         {"\x80\x41", -12},     {"\x80\x41\x41\x41", -1},
        {"\x81\x20\x41\x41", -1}, {"\x81\x30\x20\x30", -1}, {"\xFF\x30\x81\x30", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isGb18030Char(c.bytes.data(), c.bytes.data() + c.bytes.size()), c.result)
            << testing::PrintToString(c.bytes);
    }
    const char* p = "a";
    // An empty range is also "too short", although a readable byte lies at p.
    EXPECT_EQ(isGb18030Char(p, p), -11);

    // The two-byte characters come first: 126 leads x 190 trails = 23940, so the four-byte ones
    // start there.
    EXPECT_EQ(gb18030GetCodepageIndex("\x81\x30\x81\x30", 4), 23940u);
    EXPECT_EQ(gb18030GetCodepageIndex("\x84\x31\xA4\x39", 4), 63359u);  // U+FFFF
    EXPECT_EQ(gb18030GetCodepageIndex("\x84\x39\xFE\x39", 4), 74339u);  // the last index led by 0x84
    // The indexes run on without a gap from lead 0x84 to lead 0x90. The leads between them, such
    // as 0x85, have none.
    EXPECT_EQ(gb18030GetCodepageIndex("\x90\x30\x81\x30", 4), 74340u);
    EXPECT_EQ(gb18030GetCodepageIndex("\x85\x30\x81\x30", 4), 0xFFFFFFFFu);
    EXPECT_EQ(gb18030GetCodepageIndex("\xB0\xA1", 2), 47u * 190 + 0x60);
    EXPECT_EQ(gb18030GetCodepageIndex("\xFE\xFE", 2), 23939u);
    EXPECT_EQ(gb18030GetCodepageIndex("a", 1), 0xFFFFFFFFu);
    EXPECT_EQ(uniGetCpIndexInGb18030(0x7F), 0xFFFFFFFFu);
    EXPECT_EQ(uniGetCpIndexInGb18030(0x80), 0u);
    // 0xD7FF - 0x80 = 55167. The surrogates take no index, so U+E000 follows directly with 55168.
    EXPECT_EQ(uniGetCpIndexInGb18030(0xD7FF), 55167u);
    EXPECT_EQ(uniGetCpIndexInGb18030(0xD800), 0xFFFFFFFFu);
    EXPECT_EQ(uniGetCpIndexInGb18030(0xE000), 55168u);
    EXPECT_EQ(uniGetCpIndexInGb18030(0xFFFF), 63359u);
    EXPECT_EQ(uniGetCpIndexInGb18030(0x10000), 0xFFFFFFFFu);
    EXPECT_EQ(gb18030GetUniqueIndex("a", 1), 0x61u);
    EXPECT_EQ(gb18030GetUniqueIndex("\xB0\xA1", 2), 47u * 190 + 0x60 + 128);
    // 23940 + 128: the unique index puts the 128 one-byte characters in front.
    EXPECT_EQ(gb18030GetUniqueIndex("\x81\x30\x81\x30", 4), 24068u);
    // Here the unused leads do count: 0x90 - 0x81 = 15 leads, with 10 x 126 x 10 = 12600
    // characters under each. The code page index above closes that gap.
    EXPECT_EQ(gb18030GetUniqueIndex("\x90\x30\x81\x30", 4), 15u * 12600 + 24068);

    // From offset 1 three bytes remain of a four-byte character, so the error is a buffer that is
    // too small and not a wrong sequence.
    std::string s = "a\x81\x30\x81";
    CodText t = textOf(s);
    CodInt32 n = 0;
    EXPECT_EQ(gb18030NextCharLengthb(&t, 1, &n), -1);
    EXPECT_EQ(n, -12);
    expectError(ERR_OXS_EXEC_GB18030_BUFFER_SMALL, "gb18030 character buffer is too small");
    std::string bad = "\x80\x41\x41\x41";
    t = textOf(bad);
    EXPECT_EQ(gb18030NextCharLengthb(&t, 0, &n), -1);
    EXPECT_EQ(n, -1);
    expectError(ERR_OXS_EXEC_GB18030_SEQUENCE_WRONG, "gb18030 sequence is wrong");
}

TEST_F(Gb18030Test, FourByteArithmetic)
{
    struct Case {
        std::string bytes;
        CodWChar wc;
    };
    // Above the BMP the bytes are plain arithmetic from U+10000 and need no code page. For 94 39
    // FC 36: 4 x 12600 + 9 x 1260 + 123 x 10 + 6 = 62976 = 0xF600, giving U+1F600.
    const Case cases[] = {
        {"\x90\x30\x81\x30", 0x10000}, {kSmile, 0x1F600}, {"\xE3\x32\x9A\x35", 0x10FFFF},
    };
    for (const Case& c : cases) {
        CodWChar wc = 0;
        EXPECT_EQ(gb18030ToUni(c.bytes.data(), c.bytes.data() + 4, &wc), 4);
        EXPECT_EQ(wc, c.wc);
        char out[4];
        EXPECT_EQ(gb18030FromUni(c.wc, out), 4);
        EXPECT_EQ(std::string(out, 4), c.bytes);
        EXPECT_EQ(gb18030GetCharLen(c.wc), 4);
    }
    CodWChar wc = 0;
    std::string past = "\xE3\x32\x9A\x36";  // would be U+110000
    // The form is valid, so all four bytes are consumed even though the value is out of range.
    EXPECT_EQ(gb18030ToUni(past.data(), past.data() + 4, &wc), 4);
    EXPECT_EQ(wc, static_cast<CodWChar>('?'));
    std::string outside = "\x85\x30\x81\x30";  // a lead without an index: "?" and one byte
    EXPECT_EQ(gb18030ToUni(outside.data(), outside.data() + 4, &wc), 1);
    EXPECT_EQ(wc, static_cast<CodWChar>('?'));
    std::string cut = "\x81\x30";
    // A cut-off sequence is returned as an error code and not replaced by "?".
    EXPECT_EQ(gb18030ToUni(cut.data(), cut.data() + 2, &wc), -12);
    // Without the code page the table characters are "?" with their length.
    EXPECT_EQ(gb18030ToUni(kZhong.data(), kZhong.data() + 2, &wc), 2);
    EXPECT_EQ(wc, static_cast<CodWChar>('?'));
    char out[4];
    EXPECT_EQ(gb18030FromUni(0x4E2D, out), 1);
    EXPECT_EQ(out[0], '?');
    EXPECT_EQ(gb18030FromUni(0x110000, out), 1);
    // Agrees with the single "?" that gb18030FromUni writes for an unmapped character.
    EXPECT_EQ(gb18030GetCharLen(0x4E2D), 1);
}

TEST_F(Gb18030Test, TrimInvalidCharAndSubstrings)
{
    struct Trim {
        std::string text;
        CodUint32 size;
    };
    // Only an unfinished tail is cut, be it one, two or three bytes long. 81 20 is wrong but not
    // unfinished, because no further byte could complete it, and stays.
    const Trim trims[] = {
        {"", 0},           {"a", 1},          {"\x81", 0},                 {"a\x81\x30", 1},
        {"a\x81\x30\x81", 1}, {"a" + kZhong, 3}, {"a\x81\x20", 3},           {"\x81\x30\x81\x30\x81", 4},
        {"\xFF", 0},       {"\x81\x30\x81\x30", 4},
    };
    for (const Trim& c : trims) {
        EXPECT_EQ(gb18030TrimInvalidChar(c.text.data(), static_cast<CodUint32>(c.text.size())), c.size)
            << testing::PrintToString(c.text);
    }
    // Byte offsets: a at 0, the four-byte character from 1 to 4, b at 5.
    std::string s = "a" + kAmacron + "b";  // a | 81 30 8B 38 | b
    CodText t = textOf(s);
    char buf[16];
    CodText dst = {buf, 0, 0};
    struct Sub {
        CodUint64 pos;
        CodUint64 size;
        std::string out;
    };
    // Bytes 2 to 5 hold three bytes of the split character and "b". The cut bytes become one space
    // apiece, including 30 and 38, which alone would read as digits.
    const Sub subs[] = {{2, 4, "   b"}, {1, 2, "  "}, {0, 6, s}, {0, 3, "a  "}, {5, 1, "b"}};
    for (const Sub& c : subs) {
        ASSERT_EQ(gb18030Substrb(&t, c.pos, c.size, &dst), 0);
        EXPECT_EQ(str(dst), c.out) << c.pos << " " << c.size;
    }
    ASSERT_EQ(gb18030Substrb(&t, 6, 1, &dst), 0);
    EXPECT_EQ(dst.len, 0u);
    // Nothing to copy into a destination without a buffer: no copy is attempted.
    CodText one = textOf("a");
    // The length 5 going in makes the 0 afterwards prove that the field was written.
    CodText none = {nullptr, 5, 0};
    ASSERT_EQ(gb18030Substrb(&one, 0, 0, &none), 0);
    EXPECT_EQ(none.len, 0u);
    CodText sub;
    gb18030Substr(&t, 1, 0, &sub);
    EXPECT_EQ(sub.str, nullptr);  // size 0: no pointer
    gb18030Substr(&t, 1, 1, &sub);
    EXPECT_EQ(str(sub), kAmacron);
    EXPECT_EQ(gb18030Length(&t), 3u);
}

TEST_F(Gb18030Test, CaseSearchAndWidth)
{
    // Only ASCII letters of one-byte characters change: the trail 0x61 of 81 61 stays.
    std::string s = "a\xA3\xE1" "b\x81\x61";
    CodText t = textOf(s);
    gb18030TextUpper(&t);
    EXPECT_EQ(str(t), "A\xA3\xE1" "B\x81\x61");
    // The lower-case call restores the original text, again without touching the pairs.
    gb18030TextLower(&t);
    EXPECT_EQ(str(t), "a\xA3\xE1" "b\x81\x61");
    CodText first = textOf("a");
    EXPECT_TRUE(gb18030IsCaseFoldWord(&first));
    CodText wide = textOf("\xA3\xE1");
    EXPECT_FALSE(gb18030IsCaseFoldWord(&wide));
    // A digit inside a four-byte character is no occurrence.
    std::string text = "\x81\x30\x81\x30" "0";
    CodText tt = textOf(text);
    CodText zero = textOf("0");
    EXPECT_EQ(gb18030TextInText(nullptr, &zero, &tt, 0, 1, COD_FALSE), 1);
    CodUint64 nth = 1;
    EXPECT_EQ(gb18030TextInTextKmp(&zero, &tt, 0, &nth, COD_TRUE), 4);
    struct Width {
        std::string text;
        CodUint32 width;
    };
    // Columns do not follow from the byte count: of the two four-byte characters one is 1 wide and
    // the other 2. An unfinished sequence counts as 1.
    const Width widths[] = {{kZhong, 2}, {kAmacron, 1}, {kSmile, 2}, {"a", 1}, {"\x81\x30", 1}};
    for (const Width& c : widths) {
        CodText w = textOf(c.text);
        CodUint32 width = 0;
        gb18030GetDisplayWidth(&w, 0, &width);
        EXPECT_EQ(width, c.width) << testing::PrintToString(c.text);
    }
    // The unfinished sequence above was measured without raising an error.
    EXPECT_EQ(codGetErrorCode(), 0u);
    char key[8];
    CodText k = {key, 0, 0};
    EXPECT_EQ(gb18030GeneralCsNlssort(&t, &k, sizeof(key)), -1);
    expectError(ERR_CMM_NOT_IMPLEMENTED,
                "feature \"using nlssort under GB18030 charset\" has not been implemented yet");
}

TEST_F(Gb18030Test, DeduplicateAndLikeSegments)
{
    // The lone 0x80 is dropped, and the "a" after it is still recognised as a repeat.
    std::string s = kAmacron + "a" + kZhong + kAmacron + "\x80" "a";
    CodText t = textOf(s);
    char buf[1024];
    CodUint32 len = sizeof(buf);
    ASSERT_EQ(gb18030Deduplicate(&t, buf, &len), 0);
    EXPECT_EQ(std::string(buf, len), kAmacron + "a" + kZhong);
    std::string longText;
    for (int i = 0; i < 200; i++) {
        longText += i % 2 == 0 ? kSmile : kZhong;
    }
    t = textOf(longText);
    len = sizeof(buf);
    ASSERT_EQ(gb18030Deduplicate(&t, buf, &len), 0);
    EXPECT_EQ(std::string(buf, len), kSmile + kZhong);

    // The "_" at byte 2 opens the second segment, which has 1 + 4 = 5 bytes. The 5F before it is a
    // trail byte and opens none.
    std::string pattern = "\x81\x5F_" + kAmacron;
    CodText p = textOf(pattern);
    LikeKmpInfo info{};
    gb18030LikeSetSubInfo(&p, &info);
    ASSERT_EQ(info.subInfoCount, 2);
    EXPECT_EQ(info.subInfoArr[0].len, 2);
    EXPECT_EQ(info.subInfoArr[1].startPos, 2);
    EXPECT_EQ(info.subInfoArr[1].len, 5);
}

// ---- with the generated code pages ----

class ChineseCodepageTest : public GeneratedCodepageTest {};

TEST_F(ChineseCodepageTest, UnicodeThroughTheCodePages)
{
    CodWChar wc = 0;
    EXPECT_EQ(gbkToUni("\xB0\xA1", &"\xB0\xA1"[2], &wc), 2);
    EXPECT_EQ(wc, 0x554Au);
    EXPECT_EQ(gbkToUni("\xAA\xA1", &"\xAA\xA1"[2], &wc), 2);  // user-defined area: no mapping
    EXPECT_EQ(wc, static_cast<CodWChar>('?'));
    char out[4];
    EXPECT_EQ(gbkFromUni(0x554A, out), 2);
    EXPECT_EQ(std::string(out, 2), "\xB0\xA1");
    // GBK has no four-byte form, so a supplementary character becomes "?" even with the code page.
    EXPECT_EQ(gbkFromUni(0x1F600, out), 1);
    EXPECT_EQ(out[0], '?');
    EXPECT_EQ(gb18030ToUni(kAmacron.data(), kAmacron.data() + 4, &wc), 4);
    EXPECT_EQ(wc, 0x100u);
    EXPECT_EQ(gb18030ToUni(kZhong.data(), kZhong.data() + 2, &wc), 2);
    EXPECT_EQ(wc, 0x4E2Du);
    EXPECT_EQ(gb18030FromUni(0x100, out), 4);
    EXPECT_EQ(std::string(out, 4), kAmacron);
    EXPECT_EQ(gb18030FromUni(0x4E2D, out), 2);
    // A lone surrogate is no character and also becomes "?".
    EXPECT_EQ(gb18030FromUni(0xDC00, out), 1);
    EXPECT_EQ(out[0], '?');
    // With the pages loaded the length is 2, where the test without them got 1.
    EXPECT_EQ(gb18030GetCharLen(0x4E2D), 2);
    EXPECT_EQ(gb18030GetCharLen(0x100), 4);

    // Conversions between sets check room by each set's width rule.
    std::string amacron = "\xC4\x80";  // Ā in UTF-8
    CodText src = textOf(amacron);
    char buf[8];
    CodText dst = {buf, 0, 0};
    // The character has two bytes in UTF-8 but four in GB18030, so room for 3 fails and 4 fits
    // exactly.
    EXPECT_EQ(codText2DstCharsetText(&src, UTF8, &dst, GB18030, 3), -1);
    expectError(ERR_CMM_CHARSET_CONVERT, "character set conversion failed, exceeds the buffer size(3)");
    ASSERT_EQ(codText2DstCharsetText(&src, UTF8, &dst, GB18030, 4), 0);
    EXPECT_EQ(str(dst), kAmacron);
    std::string mixed = "a" + kZhong + "\xB0\xA1";
    CodText gbk = textOf(mixed);
    ASSERT_EQ(codText2DstCharsetText(&gbk, GBK, &dst, UTF8, sizeof(buf)), 0);
    EXPECT_EQ(str(dst), "a\xE4\xB8\xAD\xE5\x95\x8A");
}

TEST_F(ChineseCodepageTest, GbkCaseAndComparisons)
{
    // In both pairs the upper-case trail is 0x20 below the lower-case one: E1 to C1 and D8 to B8.
    std::string s = "a\xA3\xE1\xA6\xD8" + kZhong;
    CodText t = textOf(s);
    gbkTextUpper(&t);
    EXPECT_EQ(str(t), "A\xA3\xC1\xA6\xB8" + kZhong);
    codTextLower(&t, GBK);
    EXPECT_EQ(str(t), "a\xA3\xE1\xA6\xD8" + kZhong);
    CodText fold = textOf("\xA3\xE1");
    EXPECT_TRUE(gbkIsCaseFoldWord(&fold));
    CodText han = textOf(kZhong);
    EXPECT_FALSE(gbkIsCaseFoldWord(&han));
    CodText one = textOf("1");
    EXPECT_FALSE(gbkIsCaseFoldWord(&one));
    struct Case {
        std::string a;
        std::string b;
        CodInt32 binaryCi;
        CodInt32 generalCi;
    };
    // The general order ignores trailing blanks, so "a" equals "A ". A tab is no blank: the
    // missing byte of "ab" ranks as a space, 0x20, above 0x09, hence 1. The binary order puts the
    // shorter text first in both cases.
    const Case cases[] = {
        {"\xA3\xC1\xA3\xC2", "\xA3\xE1\xA3\xE2", 0, 0},
        {"a", "A ", -1, 0},
        {"ab", "AB\t", -1, 1},
        {"a", kZhong, -1, -1},  // a one-byte against a two-byte character: bytes
        {kWen, kZhong, -1, -1},
        {"", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.a) + " " + testing::PrintToString(c.b));
        CodText a = textOf(c.a);
        CodText b = textOf(c.b);
        EXPECT_EQ(gbkBinaryCiCmp(&a, &b), c.binaryCi);
        EXPECT_EQ(gbkBinaryCiCmp(&b, &a), -c.binaryCi);
        EXPECT_EQ(gbkGeneralCiCmp(&a, &b), c.generalCi);
        EXPECT_EQ(gbkGeneralCiEqual(&a, &b), c.generalCi == 0);
        // Equality also asks for the same byte length, so "a" and "A " are equal under the general
        // rule but not here.
        EXPECT_EQ(gbkBinaryCiEqual(&a, &b), c.generalCi == 0 && c.a.size() == c.b.size());
        EXPECT_EQ(codTextEqual(&a, &b, CASE_INS, GBK), c.binaryCi == 0 && c.a.size() == c.b.size());
    }
}

TEST_F(ChineseCodepageTest, Gb18030ComparisonsAndSortKeys)
{
    struct Case {
        std::string a;
        std::string b;
        CodInt32 binaryCi;
        CodInt32 generalCi;
    };
    // In the first pair the folded characters differ in byte length, so the comparison gives 0
    // while gb18030BinaryCiEqual below is false. A comparison of 0 therefore does not imply that
    // equality.
    const Case cases[] = {
        {kAmacron, "\xA8\xA1", 0, 0},  // Ā (four bytes) and ā (two) fold together
        {"\xA3\xC1", "\xA3\xE1", 0, 0},
        {"a", "A  ", -1, 0},
        {"a\x80", "a\x81", -1, -1},  // ill-formed: bytes
        {kZhong, kWen, 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.a) + " " + testing::PrintToString(c.b));
        CodText a = textOf(c.a);
        CodText b = textOf(c.b);
        EXPECT_EQ(gb18030BinaryCiCmp(&a, &b), c.binaryCi);
        EXPECT_EQ(gb18030GeneralCiCmp(&a, &b), c.generalCi);
        EXPECT_EQ(gb18030GeneralCiEqual(&a, &b), c.generalCi == 0);
        EXPECT_EQ(gb18030BinaryCiEqual(&a, &b), c.binaryCi == 0 && c.a.size() == c.b.size());
    }
    CodText cs1 = textOf("\xA3\xC1");
    CodText cs2 = textOf("\xA3\xE1");
    EXPECT_EQ(gb18030BinaryCsCmp(&cs1, &cs2), -1);
    EXPECT_FALSE(gb18030BinaryCsEqual(&cs1, &cs2));

    char buf[64];
    CodText key = {buf, 0, 0};
    std::string text = "a \x80" + kZhong;  // the ill-formed byte adds nothing
    CodText t = textOf(text);
    ASSERT_EQ(gb18030PinyinCiNlssort(&t, &key, sizeof(buf)), 0);
    // Room for four hexadecimal digits and a terminator. The expected key holds four digits for
    // "a" and four for the Chinese character; the space adds none.
    char zhong[5] = {};
    codUniDec2Hex(codWCharSort(0x4E2D), zhong);
    EXPECT_EQ(str(key), std::string("0061") + zhong);
    CodText as = textOf("a ");
    ASSERT_EQ(gb18030PinyinCsNlssort(&as, &key, sizeof(buf)), 0);
    EXPECT_EQ(str(key), "0061000001");
    // The general entry point, given the charset and collation, has to produce the same key.
    ASSERT_EQ(codTextNlssort(&t, sizeof(buf), GB18030, CHINESE_PINYIN_CI, &key), 0);
    EXPECT_EQ(str(key), std::string("0061") + zhong);
}

// The C library's bytes for one code point, without transliteration; empty when it has none.
std::string iconvBytes(iconv_t cd, CodWChar wc)
{
    // Four bytes are enough for a surrogate pair, the longest form of one code point in UTF-16.
    char in[4];
    char out[8];
    char* ip = in;
    size_t il = static_cast<size_t>(utf16FromUni(wc, in));
    char* op = out;
    size_t ol = sizeof(out);
    // A call without buffers resets the converter. The descriptor is shared by the whole loop, so
    // state from an earlier failed conversion must not carry over.
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
        return std::string();
    }
    // iconv lowers ol by what it writes, so the size less the rest is the length.
    return std::string(out, sizeof(out) - ol);
}

TEST_F(ChineseCodepageTest, EveryCodePointAgreesWithIconv)
{
    // The index formulas and the tables against the C library: every code point of the BMP and a
    // stride through the supplementary planes, to GB18030 and back ("?" where the library has no
    // character); GBK where it has a two-byte character.
    iconv_t toGb = iconv_open("GB18030", "UTF-16LE");
    // iconv_open takes the target first and the source second.
    iconv_t toGbk = iconv_open("GBK", "UTF-16LE");
    // Failure is reported as -1 cast to the handle type, not as null.
    ASSERT_NE(toGb, reinterpret_cast<iconv_t>(-1));
    ASSERT_NE(toGbk, reinterpret_cast<iconv_t>(-1));
    // Steps by 1 up to U+FFFF and by 97 from there. As 97 shares no factor with 10, the last byte
    // of the four runs through its ten values.
    for (CodWChar wc = 0x80; wc <= 0x10FFFF; wc += wc < 0x10000 ? 1 : 97) {
        // Surrogates have no UTF-16 form of their own, so there is nothing to compare.
        if (wc >= 0xD800 && wc <= 0xDFFF) {
            continue;
        }
        std::string expected = iconvBytes(toGb, wc);
        char got[4];
        CodInt32 m = gb18030FromUni(wc, got);
        ASSERT_EQ(std::string(got, static_cast<size_t>(m)), expected.empty() ? "?" : expected) << wc;
        CodWChar back = 0;
        // Where the library has no character the result was "?", which cannot lead back to wc.
        if (!expected.empty()) {
            ASSERT_EQ(gb18030ToUni(got, got + m, &back), m) << wc;
            ASSERT_EQ(back, wc);
        }
        expected = wc <= 0xFFFF ? iconvBytes(toGbk, wc) : std::string();
        // Skips empty answers, which include the code points above the BMP, and one-byte ones, so
        // only true pairs are compared both ways.
        if (expected.size() == 2) {
            ASSERT_EQ(gbkFromUni(wc, got), 2) << wc;
            ASSERT_EQ(std::string(got, 2), expected) << wc;
            ASSERT_EQ(gbkToUni(got, got + 2, &back), 2);
            ASSERT_EQ(back, wc);
        }
    }
    iconv_close(toGb);
    iconv_close(toGbk);
}

}  // namespace
