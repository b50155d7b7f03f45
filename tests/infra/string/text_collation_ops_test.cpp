// Counted-text operations that go through the collations: fetching with trimming, option words,
// head comparisons, effective lengths and the identifier rule.
#include <gtest/gtest.h>

#include <string>

#include "infra/error_fixture.h"
#include "infra/text_util.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"

namespace {

// Takes counted texts apart at split characters, matches leading words against options, compares
// texts with and without case, and shortens or folds them. The fetching calls consume their input:
// they hand out a piece and move the source text past it, so repeated calls on the same text walk
// through it until one returns false. A text only refers to the string it was built from, so each
// case keeps that string in a local variable and builds the text anew.
class TextCollationOpsTest : public CleanErrorTest {};

TEST_F(TextCollationOpsTest, FetchTrimsFirst)
{
    std::string s = "  word  ";
    CodText t = textOf(s);
    CodText sub;
    ASSERT_TRUE(codTextFetch(&t, ',', &sub, COD_TRUE, UTF8));
    EXPECT_EQ(str(sub), "word");
    EXPECT_EQ(t.len, 0u);
    std::string blanks = "   ";
    // Nothing is left once the blanks are trimmed, so the call reports that there is no piece
    // instead of handing out an empty one.
    t = textOf(blanks);
    EXPECT_FALSE(codTextFetch(&t, ',', &sub, COD_TRUE, UTF8));
    std::string list = " a , b";
    t = textOf(list);
    // Trimming applies to the whole remaining text before the split, so the blank before the comma
    // stays in the first piece. The blank after the comma is at the head when the next call trims,
    // and is gone from b.
    ASSERT_TRUE(codTextFetch(&t, ',', &sub, COD_TRUE, UTF8));
    EXPECT_EQ(str(sub), "a ");  // the piece itself is not trimmed
    ASSERT_TRUE(codTextFetch(&t, ',', &sub, COD_TRUE, UTF8));
    EXPECT_EQ(str(sub), "b");
}

TEST_F(TextCollationOpsTest, FetchWordKeepsQuotedSplitCharacters)
{
    std::string s = "\"a b\" c";
    CodText t = textOf(s);
    CodText sub;
    ASSERT_TRUE(codTextFetchWord(&t, ' ', &sub, COD_TRUE, UTF8));
    EXPECT_EQ(str(sub), "\"a b\"");
    ASSERT_TRUE(codTextFetchWord(&t, ' ', &sub, COD_TRUE, UTF8));
    EXPECT_EQ(str(sub), "c");
    EXPECT_FALSE(codTextFetchWord(&t, ' ', &sub, COD_TRUE, UTF8));
    std::string lead = ",x";
    t = textOf(lead);
    // With a split character at the head, that character alone is the word. A word in front of one
    // ends before it and leaves it in the text, so ab,c would come out as ab, then the comma, then
    // c.
    ASSERT_TRUE(codTextFetchWord(&t, ',', &sub, COD_FALSE, UTF8));
    EXPECT_EQ(str(sub), ",");
    EXPECT_EQ(str(t), "x");
    std::string mid = "ab,c";
    t = textOf(mid);
    ASSERT_TRUE(codTextFetchWord(&t, ',', &sub, COD_FALSE, UTF8));
    EXPECT_EQ(str(sub), "ab");
    EXPECT_EQ(str(t), ",c");
}

TEST_F(TextCollationOpsTest, TryFetchAndOptions)
{
    std::string s = " Set x";
    CodText t = textOf(s);
    // The word matches in either case, but it must be followed by the split character or the end
    // of the text, which is why setx is refused. Only the word is consumed; the split character
    // stays at the head.
    ASSERT_TRUE(codTextTryFetch(&t, ' ', "SET", UTF8));
    EXPECT_EQ(str(t), " x");
    std::string s2 = "setx";
    t = textOf(s2);
    EXPECT_FALSE(codTextTryFetch(&t, ' ', "SET", UTF8));
    std::string s3 = "set";
    t = textOf(s3);
    ASSERT_TRUE(codTextTryFetch(&t, ' ', "set", UTF8));
    EXPECT_EQ(t.len, 0u);
    std::string s4 = " x";
    t = textOf(s4);
    EXPECT_FALSE(codTextTryFetch(&t, ' ', "", UTF8));  // trimmed first: no split character at the head
    std::string s5 = ",x";
    t = textOf(s5);
    ASSERT_TRUE(codTextTryFetch(&t, ',', "", UTF8));
    EXPECT_EQ(str(t), ",x");

    std::string o1 = "off rest";
    t = textOf(o1);
    // The id is the position in the option list counted from zero, so OFF in ON|OFF gives 1. A
    // failed match overwrites it with 0xFFFFFFFF, so an earlier id does not survive the call.
    CodUint32 id = 7;
    ASSERT_TRUE(codTextFetchOptions(&t, ' ', "ON|OFF", &id, UTF8));
    EXPECT_EQ(id, 1u);
    EXPECT_EQ(str(t), " rest");
    std::string o2 = "offx";
    t = textOf(o2);
    EXPECT_FALSE(codTextFetchOptions(&t, ' ', "ON|OFF", &id, UTF8));
    EXPECT_EQ(id, 0xFFFFFFFFu);
    std::string o3 = "on";
    t = textOf(o3);
    ASSERT_TRUE(codTextFetchOptions(&t, ' ', "ON|OFF", &id, UTF8));
    EXPECT_EQ(id, 0u);
}

TEST_F(TextCollationOpsTest, SplitReverse)
{
    CodText t = textOf(" a.b . c ");
    CodText s1;
    CodText s2;
    // The last split character decides, leaving the first dot inside the left part, and both parts
    // are trimmed.
    ASSERT_TRUE(codTextSplitReverse(&t, '.', &s1, &s2, UTF8));
    EXPECT_EQ(str(s1), "a.b");
    EXPECT_EQ(str(s2), "c");
    EXPECT_FALSE(codTextSplitReverse(&t, ':', &s1, &s2, UTF8));
}

TEST_F(TextCollationOpsTest, Comparisons)
{
    CodText t = textOf("Hello World");
    EXPECT_EQ(codTextCompareStr(&t, "Hello World", CASE_SENS), 0);
    EXPECT_EQ(codTextCompareStr(&t, "hello world", CASE_INS), 0);
    EXPECT_NE(codTextCompareStr(&t, "hello world", CASE_SENS), 0);
    EXPECT_LT(codStrCompare("abc", "abd", CASE_SENS), 0);
    EXPECT_EQ(codStrCompare("ABC", "abc", CASE_INS), 0);
    CodText head = textOf("HELLO");
    // Only as many characters as the head has are compared, so the rest of the longer text does
    // not affect the result.
    EXPECT_EQ(codTextHeadCompare(&t, &head, CASE_INS, UTF8), 0);
    EXPECT_NE(codTextHeadCompare(&t, &head, CASE_SENS, UTF8), 0);
    EXPECT_EQ(codTextHeadCompareStr(&t, "Hell", CASE_SENS, UTF8), 0);
    EXPECT_EQ(codTextCompareStrHead(&t, "hel", CASE_INS), 0);
    EXPECT_EQ(codStrHeadCompareStr("prefix-rest", "PREFIX", CASE_INS), 0);
    EXPECT_NE(codStrHeadCompareStr("pre", "prefix", CASE_SENS), 0);  // the text is shorter than the head
    // A short word converted to the set first.
    CodText word = textOf("TRUE");
    EXPECT_EQ(codUtf16CompareStr(&word, "TRUE", CASE_SENS, UTF8), 0);
    // The zero bytes make the explicit length necessary. These are the same four characters as
    // above, now two bytes each, and they must equal the same plain word.
    const std::string wide("T\0R\0U\0E\0", 8);
    CodText w = textOf(wide);
    EXPECT_EQ(codUtf16CompareStr(&w, "TRUE", CASE_SENS, UTF16), 0);
    EXPECT_NE(codUtf16CompareStr(&w, "FALSE", CASE_SENS, UTF16), 0);
    EXPECT_EQ(codUtf16CompareStr(&w, "TOOLONG", CASE_SENS, UTF16), -1);  // more than five characters
}

TEST_F(TextCollationOpsTest, EffectiveLengthAndIdentifiers)
{
    std::string s = "ab\xE4\xB8\xAD" "c";
    CodText t = textOf(s);
    codTextGetEffectiveLen(&t, 3, UTF8);
    EXPECT_EQ(t.len, 5u);  // the character that straddles 3 is kept whole
    t = textOf(s);
    // A limit that falls between two characters is kept exactly, without taking in the next one.
    codTextGetEffectiveLen(&t, 2, UTF8);
    EXPECT_EQ(t.len, 2u);
    std::string bad = "ab\xFF" "cd";
    t = textOf(bad);
    // 0xFF can never start a UTF-8 character, so the text ends before it although the limit
    // reaches further. In ASCII each byte is a character, and the same text is cut at the limit
    // alone. Neither case records an error.
    codTextGetEffectiveLen(&t, 5, UTF8);
    EXPECT_EQ(t.len, 2u);
    t = textOf(bad);
    codTextGetEffectiveLen(&t, 4, ASCII);
    EXPECT_EQ(t.len, 4u);
    EXPECT_EQ(codGetErrorCode(), 0u);

    std::string q = "\"MixedCase\"";
    CodText id = textOf(q);
    // Quotes are removed and the case kept, while a bare name is raised to upper case. A single
    // quote character is not a quoted name, as it lacks the closing one, and stays as it is.
    codProcQuoteOrUpper(&id, UTF8);
    EXPECT_EQ(str(id), "MixedCase");
    std::string plain = "mixed";
    id = textOf(plain);
    codProcQuoteOrUpper(&id, UTF8);
    EXPECT_EQ(str(id), "MIXED");
    std::string one = "\"";
    id = textOf(one);
    codProcQuoteOrUpper(&id, UTF8);
    EXPECT_EQ(str(id), "\"");
}

}  // namespace
