// The collation objects, the registry, the dispatching wrappers and their fallbacks without a
// code page, conversions through code points and UNISTR.
#include <gtest/gtest.h>

#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <algorithm>
#include <string>

#include "codepage/oxi_codepage.h"
#include "number/oxi_number.h"
#include "infra/error_fixture.h"
#include "string/oxi_ascii.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_gb18030.h"
#include "string/oxi_gbk.h"
#include "string/oxi_utf8.h"
#include "infra/text_util.h"
#include "string/oxi_text_internal.h"

namespace {

// Wide case mapping without a code page follows the environment's LC_CTYPE; pin it.
const bool kLocalePinned = setenv("LC_ALL", "C.UTF-8", 1) == 0;

// The fixture adds nothing of its own. The tests share process-wide state: the collation objects,
// the code page array and the error record. A test that changes an object or a code page flag has
// to put it back, or later tests take a different path.
class CollationTest : public CleanErrorTest {};

// Marks a code page loaded for one scope; its tables stay empty, so lookups find no entry.
class ScopedCodepage {
public:
    // Only the loaded flag is raised. Scopes for one id must not nest, and the page must be
    // unloaded beforehand, because the destructor clears the flag outright and does not restore an
    // earlier value.
    explicit ScopedCodepage(CodepageId id) : id_(id) { gCodepageArray[id].isInitalized = COD_TRUE; }
    ~ScopedCodepage() { gCodepageArray[id_].isInitalized = COD_FALSE; }

private:
    CodepageId id_;
};

// Pins the object table with literal values. The collation id is the index into four parallel
// arrays (objects, charsets, INS and BIN), so a shift in one of them shows up as a mismatch on
// some row.
TEST_F(CollationTest, ObjectsCarryTheirIdsNamesFlagsAndCharsets)
{
    // The columns flag and ins are independent: ids 8 and 9 both have flag 0 but ins 0 and 1.
    // Names are no key either, since ids 20 and 21 share one, as do 30 and 31.
    struct Case {
        CodUint16 id;
        const char* name;
        CodUint16 flag;
        CodUint16 charset;
        CodUint8 ins;
    };
    const Case cases[] = {
        {1, "binary", 3, 255, 0},
        {2, "ascii_binary_cs", 3, ASCII, 0},
        {3, "ascii_binary_ci", 1, ASCII, 0},
        {4, "ascii_general_ci", 0, ASCII, 1},
        {5, "ascii_tolower_ci", 0, ASCII, 0},
        {6, "ascii_bin", 3, ASCII, 0},
        {7, "gbk_binary_cs", 2, GBK, 0},
        {8, "gbk_binary_ci", 0, GBK, 0},
        {9, "gbk_general_ci", 0, GBK, 1},
        {10, "gbk_tolower_ci", 0, GBK, 0},
        {11, "gbk_bin", 3, GBK, 0},
        {12, "utf8_binary_cs", 2, UTF8, 0},
        {13, "utf8_binary_ci", 0, UTF8, 0},
        {14, "utf8mb4_general_ci", 0, UTF8, 1},
        {15, "utf8_pinyin_cs", 2, UTF8, 0},
        {16, "utf8_pinyin_ci", 0, UTF8, 1},
        {17, "utf8_tolower_ci", 0, UTF8, 0},
        {18, "utf8mb4_bin", 3, UTF8, 0},
        {19, "iso88591_binary_cs", 2, ISO88591, 0},
        {20, "iso88591_general_ci", 0, ISO88591, 0},
        {21, "iso88591_general_ci", 0, ISO88591, 1},
        {23, "iso88591_tolower_ci", 0, ISO88591, 0},
        {24, "iso88591_bin", 3, ISO88591, 0},
        {25, "utf16_general_cs", 2, UTF16, 0},
        {26, "utf16_general_ci", 0, UTF16, 0},
        {27, "utf16_pinyin_cs", 2, UTF16, 0},
        {28, "utf16_pinyin_ci", 0, UTF16, 1},
        {29, "gb18030_general_cs", 2, GB18030, 0},
        {30, "gb18030_general_ci", 0, GB18030, 0},
        {31, "gb18030_general_ci", 0, GB18030, 1},
        {32, "gb18030_pinyin_cs", 0, GB18030, 0},
        {33, "gb18030_pinyin_ci", 0, GB18030, 1},
        {34, "gb18030_tolower_ci", 0, GB18030, 0},
        {35, "gb18030_bin", 3, GB18030, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const CodCollation* coll = gCollationMap[c.id];
        // This must stop the test, because the following lines dereference the pointer.
        ASSERT_NE(coll, nullptr);
        EXPECT_EQ(coll->collationId, c.id);
        EXPECT_STREQ(coll->collationName, c.name);
        EXPECT_EQ(coll->flag, c.flag);
        EXPECT_EQ(gCollationMapCharset[c.id], c.charset);
        EXPECT_EQ(gCollationINS[c.id], c.ins);
        EXPECT_EQ(gCollationBIN[c.id], 0);
    }
    // Ids 0 and 22 are holes in the map, so code that walks or indexes it has to test for null.
    EXPECT_EQ(gCollationMap[0], nullptr);
    EXPECT_EQ(gCollationMap[22], nullptr);
    EXPECT_EQ(gCollationMap[8], &gGbkBinaryCiCollation);
    // The side arrays still carry values for the hole at 22. A charset found there does not prove
    // that an object exists; only the map does.
    EXPECT_EQ(gCollationMapCharset[22], ISO88591);
    EXPECT_EQ(gCollationINS[22], 1);
    // With 8-byte pointers this is 392 + 16 + 8 = 416 bytes. A slot added to or dropped from the
    // object fails here, a prompt to bring the object tables in line with the new layout.
    EXPECT_EQ(sizeof(CodCollation), 49 * sizeof(void*) + 2 * sizeof(void*) + 8);
}

// Compares function addresses, not results, so swapping in another function fails even if it would
// give the same answers. An empty slot is a null pointer, and a dispatcher has to test for it
// before the call.
TEST_F(CollationTest, ObjectsPickTheirSetsOperations)
{
    // The column choices of the object table.
    EXPECT_EQ(gBinaryCollation.compare, asciiBinaryCsCmp);
    EXPECT_EQ(gBinaryCollation.mysqlSort, nullptr);
    EXPECT_EQ(gAsciiGeneralCiCollation.in, asciiTextInTextCi);
    EXPECT_EQ(gAsciiGeneralCiCollation.inLong, asciiTextInLongTextCi);
    EXPECT_EQ(gAsciiBinCollation.compare, asciiBinCmp);
    // The bin objects of ASCII, UTF8 and GBK share one comparison. Their sort keys are chosen
    // separately: UTF8 has its own function below, while ISO88591 borrows the ASCII one.
    EXPECT_EQ(gUtf8BinCollation.compare, asciiBinCmp);
    EXPECT_EQ(gUtf8BinCollation.mysqlSort, utf8BinMySqlSort);
    EXPECT_EQ(gUtf8GeneralCiCollation.in, utf8TextInTextCi);
    // Unlike the general CI object above, the pinyin CI object takes the same search function that
    // SearchSpy forwards to further down.
    EXPECT_EQ(gUtf8PinyinCiCollation.in, utf8TextInText);
    EXPECT_EQ(gUtf8PinyinCsCollation.nlsSort, utf8PinyinCsNlssort);
    EXPECT_EQ(gIso88591BinCollation.mysqlSort, asciiBinMySqlSort);
    EXPECT_EQ(gIso88591GeneralCiCollation.charPos, codSimpleCharPos);
    EXPECT_EQ(gGbkBinCollation.compare, asciiBinCmp);
    // The boundary function depends on the collation and not on the charset alone: these two GBK
    // objects take the ASCII one, whereas the general CI object checked below takes the GBK one.
    EXPECT_EQ(gGbkBinaryCsCollation.charBoundary, asciiCharBoundary);
    EXPECT_EQ(gGbkBinCollation.charBoundary, asciiCharBoundary);
    // kmpIn is empty for the single-byte sets, backwardInLongFast filled for UTF8 only here.
    EXPECT_EQ(gAsciiBinaryCsCollation.kmpIn, nullptr);
    EXPECT_EQ(gIso88591BinaryCsCollation.kmpIn, nullptr);
    EXPECT_NE(gUtf8BinaryCsCollation.kmpIn, nullptr);
    EXPECT_EQ(gAsciiBinaryCsCollation.backwardInLongFast, nullptr);
    EXPECT_NE(gUtf8BinaryCsCollation.backwardInLongFast, nullptr);
    // The empty slots of every object.
    for (const CodCollation* c : gCollationMap) {
        // Skips the holes at ids 0 and 22, which would otherwise be dereferenced.
        if (c == nullptr) {
            continue;
        }
        EXPECT_EQ(c->fromDouble, nullptr);
        EXPECT_EQ(c->splitReverse, nullptr);
        // GBK is a closed range, but the GB18030 test on the next line has no upper end. It holds
        // while those objects have the highest ids, 29 to 35; a charset appended after them would
        // be counted as Chinese.
        bool chinese = c->collationId >= GBK_BINARY_CS && c->collationId <= GBK_BIN;
        chinese = chinese || c->collationId >= GB18030_BINARY_CS;
        // Comparing two truth values checks both directions: the slot must be filled for the
        // Chinese sets and must be empty for the others.
        EXPECT_EQ(c->setLikeSubInfo != nullptr, chinese) << c->collationName;
        EXPECT_EQ(c->kmpGetFirstSubPos != nullptr, chinese) << c->collationName;
    }
    // GB18030 takes the GBK trimming and split; only utf16_general_cs trims a given character.
    EXPECT_EQ(gGb18030PinyinCiCollation.trimLeft, gbkTrimLeft);
    EXPECT_EQ(gGb18030BinCollation.split, gbkSplit);
    EXPECT_EQ(gGbkGeneralCiCollation.charBoundary, gbkCharBoundary);
    EXPECT_NE(gUtf16GeneralCsCollation.trimCharLeft, nullptr);
    EXPECT_EQ(gUtf16PinyinCsCollation.trimCharRight, nullptr);
    EXPECT_EQ(gUtf16GeneralCiCollation.backwardInLongFast, nullptr);
    // Pinyin and tolower objects of GB18030 reuse the binary comparisons, so these collations do
    // not differ from the binary ones in compare.
    EXPECT_EQ(gGb18030PinyinCsCollation.compare, gb18030BinaryCsCmp);
    EXPECT_EQ(gGb18030ToLowerCiCollation.compare, gb18030BinaryCiCmp);
    EXPECT_EQ(gGbkGeneralCiCollation.in, gbkTextInTextCi);
}

// Looks up objects by charset, sort method and case mode. A cell may hold an object whose name
// suggests another method, and a combination without an object must give null.
TEST_F(CollationTest, RegistryCells)
{
    struct Case {
        CodUint16 charset;
        CodSortMethodId sort;
        CodCaseMode mode;
        const CodCollation* expected;
    };
    const Case cases[] = {
        {ASCII, BINARY, CASE_SENS, &gAsciiBinaryCsCollation},
        {ASCII, CHINESE_PINYIN, CASE_INS, &gAsciiBinaryCiCollation},
        {ASCII, GENERAL, CASE_SENS, &gAsciiBinCollation},
        {ASCII, GENERAL, CASE_INS, &gAsciiGeneralCiCollation},
        {GBK, GENERAL, CASE_SENS, &gGbkBinCollation},
        {UTF8, CHINESE_PINYIN, CASE_SENS, &gUtf8PinyinCsCollation},
        {UTF8, CHINESE_PINYIN, CASE_INS, &gUtf8PinyinCiCollation},
        {UTF8, GENERAL, CASE_INS, &gUtf8GeneralCiCollation},
        {ISO88591, BINARY, CASE_INS, &gIso88591BinaryCiCollation},
        {ISO88591, GENERAL, CASE_INS, &gIso88591GeneralCiCollation},
        {UTF16, BINARY, CASE_SENS, &gUtf16GeneralCsCollation},
        {UTF16, GENERAL, CASE_SENS, nullptr},
        {UTF16, GENERAL, CASE_INS, nullptr},
        {GB18030, BINARY, CASE_INS, &gGb18030BinaryCiCollation},
        {GB18030, GENERAL, CASE_INS, &gGb18030GeneralCiCollation},
        {255, BINARY, CASE_SENS, nullptr},
        {255, GENERAL, CASE_INS, nullptr},
        {6, BINARY, CASE_SENS, nullptr},
    };
    // ASCII has no pinyin order, so asking for it yields the binary CI object. UTF16 has nothing
    // under GENERAL, in either mode. Charset 255 has no cell although object 1 is listed with that
    // charset.
    for (const Case& c : cases) {
        EXPECT_EQ(codGetCollation(c.charset, c.sort, c.mode), c.expected) << c.charset << " " << c.sort;
    }
    // A charset far outside the known values must be refused; a lookup that indexed a table
    // without a range test would read past its end here.
    EXPECT_EQ(codGetCollation(1000, BINARY, CASE_SENS), nullptr);
    // The default is an id, not a pointer, and for each of the six sets it is the lowest id that
    // the object table lists for that charset.
    EXPECT_EQ(codDefaultCollation(ASCII), 2);
    EXPECT_EQ(codDefaultCollation(GBK), 7);
    EXPECT_EQ(codDefaultCollation(UTF8), 12);
    EXPECT_EQ(codDefaultCollation(ISO88591), 19);
    EXPECT_EQ(codDefaultCollation(UTF16), 25);
    EXPECT_EQ(codDefaultCollation(GB18030), 29);
    // A charset without a default of its own falls back to 12, the UTF8 default.
    EXPECT_EQ(codDefaultCollation(255), 12);
}

// The last argument of each wrapper names the charset whose number service does the work. The test
// sends one call through each of several sets to show that the services are connected.
TEST_F(CollationTest, NumberWrappersReachTheCharsetsNumberServices)
{
    CodText text = textOf("12");
    // Starts at a value other than the expected 12, so a call that returned 0 without storing a
    // result would be noticed.
    CodUint64 u64 = 7;
    ASSERT_EQ(codText2Uint64(&text, &u64, COD_TRUE, UTF8), 0);
    EXPECT_EQ(u64, 12u);
    CodBool b = COD_FALSE;
    CodText yes = textOf("Yes");
    ASSERT_EQ(codBoolFromBoolText(&yes, &b, ASCII), 0);
    EXPECT_TRUE(b);
    // The national set reads 16-bit units: "12" as UTF-16LE.
    char wide[] = {'1', 0, '2', 0};
    // The length counts bytes, also for 16-bit text: two units make 4.
    CodText national = {wide, 4, 0};
    CodDouble d = 0;
    ASSERT_EQ(codDoubleFromText(&national, &d, UTF16), 0);
    EXPECT_EQ(d, 12.0);
    char buf[8];
    CodText out{};
    ASSERT_EQ(codTextFromInt(-5, &out, buf, sizeof(buf), UTF8), 0);
    EXPECT_EQ(std::string(out.str, out.len), "-5");
    CodNumber n{};
    CodText digits = textOf("1.50");
    ASSERT_EQ(codNumberFromText(&digits, nullptr, nullptr, &n, GBK), 0);
    // Both spellings of 1.5 are accepted, 15 with exponent -1 and 150 with exponent -2, so the
    // test does not depend on whether trailing zeros are stripped.
    EXPECT_TRUE((n.value.item64[0] == 15 && n.exp == -1) || (n.value.item64[0] == 150 && n.exp == -2));
    CodText bad = textOf("1x");
    EXPECT_EQ(codText2Uint64(&bad, &u64, COD_TRUE, ISO88591), -1);
    // A failure alone would not tell a parser that rejects "1x" from a service that is absent.
    // Ruling out the not-implemented error shows that ISO88591 has a real one.
    EXPECT_NE(codGetErrorCode(), static_cast<CodError>(ERR_CMM_NOT_IMPLEMENTED));
    codCleanError();
}

// Covers the two ends of the byte substring: a start equal to the length, and a count larger than
// what is left.
TEST_F(CollationTest, SubstrBAtTheEndIsEmptyWithoutCallingTheSlot)
{
    CodText text = textOf("abc");
    char buf[4];
    // The length 9 is a leftover value on purpose; the call has to overwrite it.
    CodText dst = {buf, 9, 0};
    // Start 3 equals the length of "abc", so the call succeeds with an empty result. It also sets
    // the pointer to null, which is why the buffer has to be attached again before the next call.
    EXPECT_EQ(codTextSubstrB(&text, 3, 2, &dst, UTF8), 0);
    EXPECT_EQ(dst.len, 0u);
    EXPECT_EQ(dst.str, nullptr);
    dst.str = buf;
    // From offset 1 only two bytes remain, so the requested five are cut down to "bc" without an
    // error.
    ASSERT_EQ(codTextSubstrB(&text, 1, 5, &dst, GBK), 0);
    EXPECT_EQ(str(dst), "bc");
}

// Counts calls of a UTF-8 search slot while it stands in the object.
struct SearchSpy {
    // The slots are plain function pointers with no room for a context, so the counters have to be
    // static. They keep their values between uses, and a test must zero them first.
    static inline int kmpCalls = 0;
    static inline int inCalls = 0;
    // Forwards to the real search, so the answer stays correct while the call is counted. The KMP
    // slot takes nth by pointer and the plain slot by value, and the dispatcher has to bridge that
    // difference.
    static CodInt64 kmp(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth, CodBool useByte)
    {
        kmpCalls++;
        return utf8TextInTextKmp(sub, text, startPos, nth, useByte);
    }
    static CodInt64 in(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64 nth,
                       CodBool useByte)
    {
        inCalls++;
        return utf8TextInText(stack, sub, text, startPos, nth, useByte);
    }
};

// Replaces two slots of the shared UTF8 object with counting versions, then varies text length and
// start position to see which one the dispatcher calls. The positions returned are zero-based.
TEST_F(CollationTest, SearchDispatchChoosesKmpForLongTextsOfMultiByteSets)
{
    // 97 filler bytes plus "abc" give 100 bytes. That exceeds five times the 3-byte sub, which is
    // 15, and puts the match at 97.
    std::string hay(97, 'x');
    hay += "abc";
    CodText text = textOf(hay);
    CodText sub = textOf("abc");
    // The whole object is copied because it is a global that the other tests use. The checks up to
    // the restore are EXPECTs, not ASSERTs: an early return would leave the spies in place.
    CodCollation saved = gUtf8BinaryCsCollation;
    gUtf8BinaryCsCollation.kmpIn = SearchSpy::kmp;
    gUtf8BinaryCsCollation.in = SearchSpy::in;
    SearchSpy::kmpCalls = SearchSpy::inCalls = 0;
    EXPECT_EQ(codTextInText(nullptr, &sub, &text, 0, 1, UTF8), 97);
    EXPECT_EQ(SearchSpy::kmpCalls, 1);
    EXPECT_EQ(SearchSpy::inCalls, 0);
    // A negative start goes to the plain search although the text is long enough for KMP, so only
    // the second counter moves.
    EXPECT_EQ(codTextInText(nullptr, &sub, &text, -1, 1, UTF8), 97);
    EXPECT_EQ(SearchSpy::kmpCalls, 1);
    EXPECT_EQ(SearchSpy::inCalls, 1);
    // A text at most five times the sub: the plain search.
    CodText shortText = textOf("xxabcx");
    // Six bytes do not exceed 15, so KMP is not chosen even with a start of 0.
    EXPECT_EQ(codTextInText(nullptr, &sub, &shortText, 0, 1, UTF8), 2);
    EXPECT_EQ(SearchSpy::inCalls, 2);
    gUtf8BinaryCsCollation = saved;
    // ASCII never takes KMP (it has none); the answer is the same.
    EXPECT_EQ(codTextInText(nullptr, &sub, &text, 0, 1, ASCII), 97);
    CodText empty = textOf("");
    // An empty sub counts as not found; it does not match at position 0.
    EXPECT_EQ(codTextInText(nullptr, &empty, &text, 0, 1, UTF8), -1);
    CodUint64 nth = 1;
    // The arguments are swapped on purpose: the 100-byte text is sought in the 3-byte one.
    EXPECT_EQ(codTextInLongText(nullptr, &text, &sub, 0, &nth, UTF8), -1);  // sub longer than text
}

// With no code page loaded, UTF8 letters are folded by the C library and ISO88591 first passes
// through iconv. Results are compared as exactly -1, 0 or 1, so a comparison that returned a byte
// difference would fail.
TEST_F(CollationTest, CaseInsensitiveCompareWithoutCodePageGoesThroughTheCLibrary)
{
    // Without the pinned locale, the folding of letters beyond ASCII would depend on the machine's
    // environment.
    ASSERT_TRUE(kLocalePinned);
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"ABC", "abc", 0},
        {"abc", "abd", -1},
        {"\xC3\x89t\xC3\xA9", "\xC3\xA9T\xC3\x89", 0},  // Été / éTÉ
        {"ab", "abc", -1},
        {"b", "A", 1},
    };
    for (const Case& c : cases) {
        CodText a = textOf(c.a);
        CodText b = textOf(c.b);
        EXPECT_EQ(codTextCompare(&a, &b, CASE_INS, UTF8), c.expected) << c.a << " " << c.b;
    }
    CodText abc = textOf("ABC");
    CodText lower = textOf("abc");
    EXPECT_TRUE(codTextEqual(&abc, &lower, CASE_INS, UTF8));
    EXPECT_FALSE(codTextEqual(&abc, &lower, CASE_SENS, UTF8));
    // Byte lengths differ: not equal, whatever the letters.
    CodText twoByte = textOf("\xC3\xA4");
    CodText oneByte = textOf("a");
    EXPECT_FALSE(codTextEqual(&twoByte, &oneByte, CASE_INS, UTF8));
    // ASCII keeps its own folded comparison.
    EXPECT_EQ(codTextCompare(&abc, &lower, CASE_INS, ASCII), 0);
    // ISO-8859-1 without a code page goes through iconv and Unicode.
    EXPECT_EQ(codTextCompare(&abc, &lower, CASE_INS, ISO88591), 0);
    // In ISO-8859-1 the bytes C9 and E9 are the capital and small e with acute. ASCII folding
    // leaves both alone, so equality here shows that the Unicode route was taken.
    std::string upperE = "\xC9t\xC9";
    std::string lowerE = "\xE9t\xE9";
    CodText ue = textOf(upperE);
    CodText le = textOf(lowerE);
    EXPECT_EQ(codTextCompare(&ue, &le, CASE_INS, ISO88591), 0);
    EXPECT_TRUE(codTextEqual(&ue, &le, CASE_INS, ISO88591));
    // The fallbacks must succeed quietly; a missing code page is not an error for comparison.
    EXPECT_EQ(codGetErrorCode(), 0u);
}

// GBK and GB18030 cells without their code pages fold letters beyond ASCII as UTF-8 does: full-width
// Latin, Greek, Cyrillic and (GB18030's four-byte forms) Latin Extended, with their own pad rules.
TEST_F(CollationTest, ChineseSetsFoldCaseWithoutTheirCodePages)
{
    ASSERT_TRUE(kLocalePinned);
    // Encodes a readable UTF-8 literal in the charset under test, so the cases can be written once
    // for both sets.
    auto in = [](const char* to, const std::string& utf8) {
        iconv_t cd = iconv_open(to, "UTF-8");
        EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
        // A two-byte UTF-8 letter can grow to four bytes in GB18030. Four times the input size is
        // therefore more than enough, and iconv cannot stop for lack of room.
        std::string out(utf8.size() * 4, '\0');
        // The iconv interface takes a non-const input pointer although it does not write to the
        // input.
        char* src = const_cast<char*>(utf8.data());
        size_t srcLeft = utf8.size();
        char* dst = out.data();
        size_t dstLeft = out.size();
        EXPECT_NE(iconv(cd, &src, &srcLeft, &dst, &dstLeft), static_cast<size_t>(-1)) << utf8;
        iconv_close(cd);
        // After the call dstLeft is the unused room, so the difference is the number of bytes
        // written.
        out.resize(out.size() - dstLeft);
        return out;
    };
    // Holds the comparison functions themselves. They are called directly here, without the
    // charset dispatch that the other comparison tests go through.
    struct Set {
        CodUint16 charset;
        const char* name;
        CodInt32 (*binaryCi)(const CodText*, const CodText*);
        CodInt32 (*generalCi)(const CodText*, const CodText*);
        CodBool (*binaryEqual)(const CodText*, const CodText*);
        CodBool (*generalEqual)(const CodText*, const CodText*);
    } sets[] = {
        {GBK, "GBK", gbkBinaryCiCmp, gbkGeneralCiCmp, gbkBinaryCiEqual, gbkGeneralCiEqual},
        {GB18030, "GB18030", gb18030BinaryCiCmp, gb18030GeneralCiCmp, gb18030BinaryCiEqual, gb18030GeneralCiEqual},
    };
    struct Case {
        const char* a;
        const char* b;
        int binary;   // no pad: the text that ends first is the smaller
        int general;  // PAD SPACE
        bool gb18030Only;
    } cases[] = {
        {"ＡＢＣ", "ａｂｃ", 0, 0, false},
        {"ΑΒΓ", "αβγ", 0, 0, false},
        {"ДОМ", "дом", 0, 0, false},
        {"xＡ", "Xａ", 0, 0, false},
        {"Ａ", "ｂ", -1, -1, false},
        {"ｃ", "Ｂ", 1, 1, false},
        {"ＡＢ ", "ａｂ", 1, 0, false},
        {"ａｂ", "ＡＢ\t", -1, 1, false},
        {"ĀĒ", "āē", 0, 0, true},
    };
    for (const Set& set : sets) {
        // A loaded page would send the functions through its table, and the fallback would go
        // untested.
        ASSERT_FALSE(isCodepageInit(set.charset == GBK ? CODEPAGE_GBK : CODEPAGE_GB18030));
        for (const Case& c : cases) {
            // GBK has no code for the capitals with macron in this row, so the conversion to it
            // would fail.
            if (c.gb18030Only && set.charset != GB18030) {
                continue;
            }
            SCOPED_TRACE(std::string(set.name) + ": " + c.a + " / " + c.b);
            std::string a = in(set.name, c.a);
            std::string b = in(set.name, c.b);
            CodText ta = textOf(a);
            CodText tb = textOf(b);
            // "ＡＢ " against "ａｂ" gives 1 without padding because the first text is longer, and 0
            // with it. "ａｂ" against "ＡＢ" plus a tab gives -1 without padding, and 1 with it, since
            // the pad space 0x20 is above the tab 0x09.
            EXPECT_EQ(set.binaryCi(&ta, &tb), c.binary);
            // Swapping the operands must flip the sign, which catches a length or pad rule applied
            // to one side only.
            EXPECT_EQ(set.binaryCi(&tb, &ta), -c.binary);
            EXPECT_EQ(set.generalCi(&ta, &tb), c.general);
            EXPECT_EQ(set.generalCi(&tb, &ta), -c.general);
            // Binary equality also wants equal byte lengths. In GB18030 the capitals Ā and Ē take
            // four bytes each and the small letters two, so that row compares as 0 but is not
            // equal here. General equality, checked next, follows the comparison alone.
            EXPECT_EQ(set.binaryEqual(&ta, &tb), c.binary == 0 && a.size() == b.size());
            EXPECT_EQ(set.generalEqual(&ta, &tb), c.general == 0);
            EXPECT_EQ(codGetErrorCode(), 0u);
        }
    }
}

// The block path of the case-insensitive UTF-8 comparison skips runs of the same bytes; it must
// answer as the character walk does, ill-formed bytes included (after one the rest is compared
// as bytes, so "\xFF" "A" sorts before "\xFF" "a" however long the run before it is).
TEST_F(CollationTest, CaseInsensitiveBlocksAnswerAsTheWalk)
{
    ASSERT_TRUE(kLocalePinned);
    // The walk must fold with the locale that the library itself uses, or the two could disagree
    // about a letter for reasons unrelated to the blocks.
    locale_t loc = oxi::text::caseLocale();
    ASSERT_NE(loc, nullptr);
    // The reference answer: decode one character from each side, lower both and compare, with no
    // shortcut for equal runs. It is slow but short enough to check by eye.
    auto walk = [loc](const std::string& x, const std::string& y) {
        const CodUint8* a = reinterpret_cast<const CodUint8*>(x.data());
        const CodUint8* b = reinterpret_cast<const CodUint8*>(y.data());
        const CodUint8* ea = a + x.size();
        const CodUint8* eb = b + y.size();
        while (a < ea && b < eb) {
            CodWChar ca;
            CodWChar cb;
            CodInt32 na = oxi::text::utf8Decode(a, ea, &ca);
            CodInt32 nb = oxi::text::utf8Decode(b, eb, &cb);
            // From the first character that cannot be decoded on either side, folding ends and the
            // remainders are compared as bytes.
            if (na <= 0 || nb <= 0) {
                size_t m = static_cast<size_t>(std::min(ea - a, eb - b));
                int r = memcmp(a, b, m);
                if (r != 0) {
                    return r < 0 ? -1 : 1;
                }
                // A tie is decided by the full sizes, not by the remainders. With the Kelvin sign
                // (three bytes, lowers to k) before \xFF on one side and "k" before \xFF on the
                // other, the remainders match but the sizes are 4 and 2, so the answer is 1.
                return x.size() == y.size() ? 0 : (x.size() > y.size() ? 1 : -1);
            }
            // This maps one code point to one. The Kelvin sign meets k and capital sigma meets σ,
            // but final sigma and long s stay apart from σ and s; the piece list below contains
            // all of these.
            wint_t la = towlower_l(ca, loc);
            wint_t lb = towlower_l(cb, loc);
            if (la != lb) {
                return la < lb ? -1 : 1;
            }
            a += na;
            b += nb;
        }
        // There is no padding: once one text is used up, the one with something left is the
        // greater.
        return a < ea ? 1 : (b < eb ? -1 : 0);
    };
    // 75 bytes, with a three-byte and a two-byte character at offsets 40 to 44. A long equal ASCII
    // stretch is thus interrupted by characters that a byte-wise shortcut must not split.
    const std::string run = std::string(40, 'x') + "\xE4\xB8\xAD\xC3\x89" + std::string(30, 'Q');
    // The order matters: the first 14 pieces are well-formed and the last 6 are not (stray,
    // truncated, overlong, surrogate and out-of-range sequences). The index arithmetic below
    // relies on 14 and 20.
    const char* pieces[] = {"a", "B", "z ", "\xC3\x89", "\xC3\xA9", "\xCE\xA3", "\xCF\x83", "\xCF\x82", "\xE2\x84\xAA",
                            "k", "\xC5\xBF", "s", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80", "\xFF", "\xE4\xB8", "\x80",
                            "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80"};
    // A fixed seed repeats the same texts in each run with the same C library, so a failing round
    // can be reproduced. Adding or removing a call to rand changes all the texts after it.
    std::srand(7);
    // Toggles the case of about half the ASCII letters: 0x61 xor 0x20 is 0x41. Bytes of multi-byte
    // characters are outside both ranges and stay as they are, so the result still folds to the
    // same text.
    auto flip = [](std::string t) {
        for (char& c : t) {
            if (std::rand() % 2 == 0 && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
                c = static_cast<char>(c ^ 0x20);
            }
        }
        return t;
    };
    // After the short pairs, long texts at every alignment: ASCII runs and mixed stretches of
    // hundreds to thousands of bytes, so the block loops, their two-block steps and their masked
    // last block all run, with a change anywhere.
    for (int round = 0; round < 3600; round++) {
        // Rounds 0 to 2999 are short and the last 600 are long. Even short rounds start with the
        // 75-byte run and odd ones start empty.
        const bool longText = round >= 3000;
        std::string x = !longText && round % 2 == 0 ? run : "";
        int parts = longText ? 1 + std::rand() % 4 : 1;
        for (int p = 0; p < parts; p++) {
            // In every third long round a stretch may reach 4999 bytes; in the others it stays
            // below 300.
            int ascii = longText ? std::rand() % (round % 3 == 0 ? 5000 : 300) : 0;
            for (int i = 0; i < ascii; i++) {
                // The second branch yields codes 32 to 95, which include the capitals and also the
                // neighbours '@' and '['. A range test that is off by one when folding would
                // change those.
                x += static_cast<char>(std::rand() % 2 == 0 ? 'a' + std::rand() % 26 : ' ' + std::rand() % 64);
            }
            int n = std::rand() % (longText ? 200 : 60);
            for (int i = 0; i < n; i++) {
                // Mostly well-formed, now and then an ill-formed piece.
                int k = std::rand() % 20;
                // Indexes 0 to 13 are used as drawn. One from 14 to 19 is kept one time in eight,
                // or in sixteen for long texts, and is otherwise redrawn from the well-formed
                // ones. So about 4 or 2 percent of the pieces are ill-formed, and most texts go
                // some way before folding ends.
                x += pieces[k < 14 || std::rand() % (longText ? 16 : 8) == 0 ? k : std::rand() % 14];
            }
        }
        std::string y = flip(x);
        // The test for empty comes before the modulo by the size, which would otherwise divide by
        // zero.
        if (std::rand() % (longText ? 2 : 3) == 0 && !y.empty()) {
            // Overwrites a single byte, which may land inside a multi-byte character and make it
            // ill-formed. The size stays the same, so the difference is in content only.
            y[static_cast<size_t>(std::rand()) % y.size()] = pieces[std::rand() % 20][0];
        }
        if (!longText && std::rand() % 5 == 0) {
            // Makes one side longer now and then, to reach the rule for a text that ends first.
            y += pieces[std::rand() % 20];
        }
        // The two offsets are drawn separately, so the sides usually have different alignments and
        // a loop that assumes a common one would be caught.
        size_t offA = longText ? static_cast<size_t>(std::rand() % 64) : 0;
        size_t offB = longText ? static_cast<size_t>(std::rand() % 64) : 0;
        std::string sa = std::string(offA, '#') + x;
        std::string sb = std::string(offB, '#') + y;
        // The view starts behind the '#' padding and covers only the text. It borrows the bytes of
        // sa and sb, which therefore have to outlive both comparisons.
        CodText a = {sa.data() + offA, static_cast<CodUint32>(x.size()), 0};
        CodText b = {sb.data() + offB, static_cast<CodUint32>(y.size()), 0};
        ASSERT_EQ(codTextCompare(&a, &b, CASE_INS, UTF8), walk(x, y)) << round << " " << testing::PrintToString(x)
                                                                        << " " << testing::PrintToString(y);
        // Runs the same pair the other way round, so that the choice of which side is longer or
        // ill-formed is exercised for both operands.
        ASSERT_EQ(codTextCompare(&b, &a, CASE_INS, UTF8), walk(y, x)) << round;
    }
    // The literal is split because A is a hex digit and would be read as part of the \xFF escape.
    // The first 139 bytes fold to the same text; after \xFF the bytes decide, and 0x41 is below
    // 0x61, giving -1 where folding would find no difference.
    std::string x = run + std::string(64, 'm') + "\xFF" "A" + std::string(40, 'n');
    std::string y = flip(run) + std::string(64, 'M') + "\xFF" "a" + std::string(40, 'N');
    CodText a = {x.data(), static_cast<CodUint32>(x.size()), 0};
    CodText b = {y.data(), static_cast<CodUint32>(y.size()), 0};
    EXPECT_EQ(codTextCompare(&a, &b, CASE_INS, UTF8), -1);
    EXPECT_EQ(walk(x, y), -1);
}

// The mapping works in place, so a result can stay as long or shrink but must not outgrow the
// source bytes. That is why a letter whose counterpart needs more bytes is left as it is.
TEST_F(CollationTest, UpperAndLowerWithoutCodePage)
{
    ASSERT_TRUE(kLocalePinned);
    struct Case {
        const char* in;
        bool upper;
        const char* out;
    };
    const Case cases[] = {
        {"abc \xC3\xA9t\xC3\xA9 xyz", true, "ABC \xC3\x89T\xC3\x89 XYZ"},
        {"ABC \xC3\x89", false, "abc \xC3\xA9"},
        // An invalid byte stays where it is and the walk goes on.
        {"ab\xFF" "cd", true, "AB\xFF" "CD"},
        {"\xE4\xB8" "ab", true, "\xE4\xB8" "AB"},
        // U+023A lowers to U+2C65, one byte longer: the original stays.
        {"\xC8\xBA" "A", false, "\xC8\xBA" "a"},
        // U+0131 upper-cases to "I", one byte shorter: the text shrinks.
        {"\xC4\xB1x", true, "IX"},
        // Code points from 0x10000 are copied.
        {"\xF0\x90\x90\xA8", true, "\xF0\x90\x90\xA8"},
    };
    for (const Case& c : cases) {
        // A private copy is needed because the call writes into the text, and string literals must
        // not be modified.
        std::string s = c.in;
        CodText t = textOf(s);
        if (c.upper) {
            codTextUpper(&t, UTF8);
        } else {
            codTextLower(&t, UTF8);
        }
        EXPECT_EQ(str(t), c.out) << c.in;
    }
    std::string a = "abc";
    CodText t = textOf(a);
    codTextUpper(&t, ASCII);
    EXPECT_EQ(str(t), "ABC");
    // ISO-8859-1 without a code page: through UTF-16 by iconv and the C library.
    std::string iso = "ab\xE9";
    t = textOf(iso);
    codTextUpper(&t, ISO88591);
    // E9 becomes C9, one byte for one byte, although the way there leads through two-byte units.
    EXPECT_EQ(str(t), "AB\xC9");
    // GBK likewise: the full-width a (A3E1) becomes the full-width A (A3C1).
    std::string gbk = "a\xA3\xE1";
    t = textOf(gbk);
    codTextUpper(&t, GBK);
    EXPECT_EQ(str(t), "A\xA3\xC1");
    // This also covers the rows with invalid bytes: keeping such a byte must not leave an error
    // behind.
    EXPECT_EQ(codGetErrorCode(), 0u);
}

// UTF-16 without the UCS code page: an ill-formed unit is kept whole and the walk stays on the
// unit boundaries after it, so the characters that follow are mapped and nothing else changes.
TEST_F(CollationTest, Utf16UpperAndLowerWithoutCodePageKeepIllFormedUnits)
{
    ASSERT_TRUE(kLocalePinned);
    struct Case {
        // Held as std::string with explicit lengths, since UTF-16 text contains zero bytes at
        // which a C string would end.
        std::string in;
        bool upper;
        std::string out;
    };
    const Case cases[] = {
        {std::string("a\0\xE9\0", 4), true, std::string("A\0\xC9\0", 4)},
        // A lone low surrogate, then U+6100 and U+4E00: read one byte on, the units would pair
        // up as U+00DC and "a" and be lowered into other characters.
        {std::string("\0\xDC\0\x61\0\x4E", 6), false, std::string("\0\xDC\0\x61\0\x4E", 6)},
        // A lone low surrogate, then "ab".
        {std::string("\0\xDC" "a\0b\0", 6), true, std::string("\0\xDC" "A\0B\0", 6)},
        // A high surrogate without its low one, then "a".
        {std::string("\x3D\xD8" "a\0", 4), true, std::string("\x3D\xD8" "A\0", 4)},
        // A pair stays; a lone last byte is kept.
        {std::string("\x3D\xD8\0\xDE" "a\0" "b", 7), true, std::string("\x3D\xD8\0\xDE" "A\0" "b", 7)},
    };
    for (const Case& c : cases) {
        // Copied because the mapping writes into the text.
        std::string s = c.in;
        CodText t = textOf(s);
        if (c.upper) {
            codTextUpper(&t, UTF16);
        } else {
            codTextLower(&t, UTF16);
        }
        EXPECT_EQ(str(t), c.out) << testing::PrintToString(c.in);
    }
}

// The counterpart to the fallback test: with the flag raised, the table is asked and the C library
// is not, even if the table has nothing to offer.
TEST_F(CollationTest, UpperWithTheCodePageUsesTheSlot)
{
    ScopedCodepage ucs(CODEPAGE_UCS);
    std::string s = "ab\xC3\xA9";
    CodText t = textOf(s);
    codTextUpper(&t, UTF8);
    // A loaded UCS table answers for every code point: one without an entry (this one is empty)
    // maps to 0. ASCII letters are mapped directly.
    EXPECT_EQ(str(t), std::string("AB\0", 3));
}

// Goes through the conditions in the order the call meets them: the code page, then the room, then
// a sort rule that exists for the charset.
TEST_F(CollationTest, NlssortNeedsTheCodePageAndRoom)
{
    CodText src = textOf("abcdefghij");
    char buf[128];
    CodText key = {buf, 0, 0};
    // The call fails without setting an error, so a caller that looks only at the error code would
    // miss it.
    EXPECT_EQ(codTextNlssort(&src, 64, UTF8, CHINESE_PINYIN_CI, &key), -1);
    EXPECT_EQ(codGetErrorCode(), 0u);  // nothing of its own without the code page
    ScopedCodepage ucs(CODEPAGE_UCS);
    // The second argument is the room the call may use, here less than the real 128 bytes. The
    // demand of 64 is checked up front and is larger than the 40 bytes the key finally takes.
    EXPECT_EQ(codTextNlssort(&src, 63, UTF8, CHINESE_PINYIN_CI, &key), -1);
    expectError(ERR_CMM_COPY_DATA, "source string's length(64) must less than the buffer size(63)");
    ASSERT_EQ(codTextNlssort(&src, 64, UTF8, CHINESE_PINYIN_CI, &key), 0);
    // Each of the ten letters gives four hex digits, "a" being 0061, which makes 40 characters.
    EXPECT_EQ(str(key), "006100620063006400650066006700680069006A");
    EXPECT_EQ(codTextNlssort(&src, 64, UTF8, GENERAL_CS, &key), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_NOT_IMPLEMENTED));
    EXPECT_STREQ(codGetErrorMsg2(), "ZOR-00004 feature \"using BINARY nlssort rule under UTF8 charset\" has not been "
                                    "implemented yet");
    codCleanError();
}

// Each escape of a backslash and four hex digits gives one UTF-16 unit, and a doubled backslash
// gives a single one. Other characters are converted from the source charset.
TEST_F(CollationTest, Unistr)
{
    struct Case {
        std::string in;
        std::string units;  // little-endian UTF-16 bytes
    };
    const Case cases[] = {
        {"\\0041", std::string("\x41\x00", 2)},
        {"\\\\", std::string("\x5C\x00", 2)},
        {"a\\4E2Db", std::string("\x61\x00\x2D\x4E\x62\x00", 6)},
        {"\xC3\xA9", std::string("\xE9\x00", 2)},
        {"\xFF", std::string("\xFD\xFF", 2)},  // an invalid byte becomes U+FFFD
    };
    for (const Case& c : cases) {
        char buf[32];
        CodText in = textOf(c.in);
        CodText out = {buf, 0, 0};
        ASSERT_EQ(codGetUnistr(&in, UTF8, &out, UTF16, sizeof(buf)), 0) << c.in;
        EXPECT_EQ(str(out), c.units) << c.in;
    }
    char buf[4];
    CodText out = {buf, 0, 0};
    // Only three digits follow the backslash, which is refused and not padded.
    CodText bad = textOf("\\004");
    EXPECT_EQ(codGetUnistr(&bad, UTF8, &out, UTF16, sizeof(buf)), -1);
    expectError(ERR_CMM_UNI_PARAM_INVALID, "'\\' must be followed by four hexdecimal characters or another '\\'");
    CodText badHex = textOf("\\00G1");
    EXPECT_EQ(codGetUnistr(&badHex, UTF8, &out, UTF16, sizeof(buf)), -1);
    codCleanError();
    CodText longer = textOf("abc");
    // Three letters need 6 bytes and the buffer has 4. Two units are written before the failure,
    // so the output of a failed call is partial and must not be taken for a result.
    EXPECT_EQ(codGetUnistr(&longer, UTF8, &out, UTF16, sizeof(buf)), -1);
    expectError(ERR_CMM_CHARSET_CONVERT, "character set conversion failed, exceeds the buffer size(4)");
    EXPECT_EQ(out.len, 4u);  // what fitted stays
}

// Uses one character of each UTF-8 length from one to four bytes. Both encodings happen to take 10
// bytes: 1 + 2 + 3 + 4 against 2 + 2 + 2 + 4, the last being a surrogate pair.
TEST_F(CollationTest, ConversionsThroughCodePoints)
{
    std::string utf8 = "a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80";  // a é 中 😀
    const std::string utf16("\x61\x00\xE9\x00\x2D\x4E\x3D\xD8\x00\xDE", 10);
    char buf[32];
    CodText src = textOf(utf8);
    // The length 99 and aux 7 are leftovers that the conversion has to replace.
    CodText out = {buf, 99, 7};
    ASSERT_EQ(codText2DstCharsetText(&src, UTF8, &out, UTF16, sizeof(buf)), 0);
    EXPECT_EQ(str(out), utf16);
    EXPECT_EQ(out.aux, 0);
    char back[32];
    CodText round = {back, 0, 0};
    ASSERT_EQ(codNText2Text(&out, UTF16, &round, UTF8, sizeof(back)), 0);
    EXPECT_EQ(str(round), utf8);
    ASSERT_EQ(codText2NText(&src, UTF8, &out, UTF16, sizeof(buf)), 0);
    EXPECT_EQ(str(out), utf16);
    // The room check comes before the write.
    EXPECT_EQ(codText2DstCharsetText(&src, UTF8, &out, UTF16, 5), -1);
    expectError(ERR_CMM_CHARSET_CONVERT, "character set conversion failed, exceeds the buffer size(5)");
    EXPECT_EQ(str(out), std::string("\x61\x00\xE9\x00", 4));
    // A character the source cannot read.
    std::string bad = "a\xFF";
    CodText badText = textOf(bad);
    EXPECT_EQ(codText2DstCharsetText(&badText, UTF8, &out, ASCII, sizeof(buf)), -1);
    expectError(ERR_CMM_CHARSET_MISMATCH, "character set mismatch");
    // UTF-8 to ASCII: a code point ASCII cannot hold is written as nothing.
    EXPECT_EQ(codText2DstCharsetText(&src, UTF8, &out, ASCII, sizeof(buf)), 0);
    EXPECT_EQ(str(out), "a");
    // ISO-8859-1 into the national set goes through iconv without its code page.
    std::string isoBytes = "a\xE9";
    CodText iso = textOf(isoBytes);
    ASSERT_EQ(codText2NText(&iso, ISO88591, &out, UTF16, sizeof(buf)), 0);
    EXPECT_EQ(str(out), std::string("a\0\xE9\0", 4));
}

TEST_F(CollationTest, NationalTextFromByteSetsFillsTheWholeBuffer)
{
    // Without their code pages these sets reach the national set through iconv; the national text
    // is counted, so a buffer of exactly its size (two bytes a one-byte character) is enough, and
    // one byte less is not.
    struct Case {
        CodUint16 charset;
        std::string bytes;
        std::string national;
    } cases[] = {
        {ISO88591, "ab", std::string("a\0b\0", 4)},
        {ISO88591, "\xB0\xE9", std::string("\xB0\0\xE9\0", 4)},
        {GBK, "ab", std::string("a\0b\0", 4)},
        {GBK, "a\xB0\xA1", std::string("a\0\x4A\x55", 4)},
        {GB18030, "xyz", std::string("x\0y\0z\0", 6)},
    };
    for (const Case& c : cases) {
        std::string src = c.bytes;
        CodText text = textOf(src);
        // The buffer has exactly the expected size and a filler of 0x7F, so bytes left unwritten
        // would show in the comparison.
        std::string buf(c.national.size(), '\x7F');
        CodText out = {buf.data(), 0, 0};
        ASSERT_EQ(codText2NText(&text, c.charset, &out, UTF16, static_cast<CodUint32>(buf.size())), 0)
            << c.charset << " " << c.bytes << ": " << codGetLastErrorMsg();
        EXPECT_EQ(str(out), c.national) << c.charset << " " << c.bytes;
        out.len = 0;
        // One byte less must fail. In this direction the error is the general conversion failure;
        // on the way back it names the buffer size.
        EXPECT_EQ(codText2NText(&text, c.charset, &out, UTF16, static_cast<CodUint32>(buf.size() - 1)), -1);
        expectError(ERR_CMM_CONVERT_STRING, "string conversion failed");

        // And back the same way: every character, none turned into another for want of a table.
        std::string back(c.bytes.size(), '\x7F');
        CodText national = textOf(c.national);
        CodText again = {back.data(), 0, 0};
        ASSERT_EQ(codNText2Text(&national, UTF16, &again, c.charset, static_cast<CodUint32>(back.size())), 0)
            << c.charset << " " << c.bytes << ": " << codGetLastErrorMsg();
        EXPECT_EQ(str(again), c.bytes) << c.charset;
        again.len = 0;
        EXPECT_EQ(codNText2Text(&national, UTF16, &again, c.charset, static_cast<CodUint32>(back.size() - 1)), -1);
        // The message quotes the size passed in, so it is built for each row: for "ab" it ends in
        // size(1).
        std::string overflow =
            "character set conversion failed, exceeds the buffer size(" + std::to_string(back.size() - 1) + ")";
        expectError(ERR_CMM_CHARSET_CONVERT, overflow.c_str());
    }
}

// The count is both input and output: it goes in as the limit in characters and comes back as the
// number found, while pos receives the matching byte offset. It has to be set again before each
// call.
TEST_F(CollationTest, LengthUntilAndBoundaries)
{
    std::string s = "ab\xE4\xB8\xAD" "c";
    CodText t = textOf(s);
    CodUint64 n = 3;
    CodUint32 pos = 0;
    // Three characters of 1, 1 and 3 bytes end at offset 5. With a limit of 100 the text runs out
    // first, at 4 characters and 6 bytes.
    ASSERT_EQ(codTextLengthUntil(&t, UTF8, &n, &pos), 0);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(pos, 5u);
    n = 100;
    ASSERT_EQ(codTextLengthUntil(&t, UTF8, &n, &pos), 0);
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(pos, 6u);
    n = 0;
    ASSERT_EQ(codTextLengthUntil(&t, UTF8, &n, &pos), 0);
    EXPECT_EQ(pos, 0u);
    std::string bad = "a\xFF" "b";
    CodText b = textOf(bad);
    n = 5;
    // An invalid byte inside the text is an error, in contrast to the cut character at the end
    // further down.
    EXPECT_EQ(codTextLengthUntil(&b, UTF8, &n, &pos), -1);
    expectError(ERR_CMM_UTF8_SEQUENCE_WRONG, "utf8 sequence is wrong");
    // A character cut at the end stops the count without an error.
    std::string cut = "a\xE4\xB8";
    CodText c = textOf(cut);
    n = 5;
    ASSERT_EQ(codTextLengthUntil(&c, UTF8, &n, &pos), 0);
    EXPECT_EQ(n, 1u);
    EXPECT_EQ(pos, 1u);
    EXPECT_EQ(codGetErrorCode(), 0u);

    CodUint32 size = 0;
    // Gives the largest size that ends on a whole character: the two bytes of the cut one are left
    // out, and 1 of 3 remains.
    ASSERT_EQ(codAdjustCharBoundary(&c, UTF8, &size), 0);
    EXPECT_EQ(size, 1u);
    const std::string pair("\x61\x00\x3D\xD8", 4);  // "a", then a high surrogate cut off
    CodText p = textOf(pair);
    ASSERT_EQ(codAdjustCharBoundary(&p, UTF16, &size), 0);
    EXPECT_EQ(size, 2u);
    const std::string whole("\x61\x00\x62\x00", 4);
    CodText w = textOf(whole);
    ASSERT_EQ(codAdjustCharBoundary(&w, UTF16, &size), 0);
    EXPECT_EQ(size, 4u);
    CodText one = textOf("a");
    // A single byte is not even one UTF-16 unit, and this is reported as an error, not as size 0.
    EXPECT_EQ(codAdjustCharBoundary(&one, UTF16, &size), -1);
    expectError(ERR_CMM_CHARSET_MISMATCH, "character set mismatch");
    const std::string surrogates("\x61\x00\x3D\xD8\x00\xDE", 6);
    CodText st = textOf(surrogates);
    // Counts characters, not units: three units, two of which form a surrogate pair, give 2.
    EXPECT_EQ(codNTextRealLength(&st), 2u);
}

TEST_F(CollationTest, SmallOperations)
{
    // codTextSubStrbRaw
    char raw[] = "abcdef";
    CodText sub = textOf(raw);
    // Arguments are the start, the count, the text to narrow and the total length.
    codTextSubStrbRaw(2, 3, &sub, 6);
    EXPECT_EQ(str(sub), "cde");
    sub = textOf(raw);
    // A count of 0 means everything from the start on, not an empty result.
    codTextSubStrbRaw(2, 0, &sub, 6);
    EXPECT_EQ(str(sub), "cdef");
    sub = textOf(raw);
    // Only two bytes follow offset 4, so the count of 9 is cut to fit.
    codTextSubStrbRaw(4, 9, &sub, 6);
    EXPECT_EQ(str(sub), "ef");

    CodChar16 units[] = {'a', 'x', 'x'};
    Utf16Text u = {units, 3, 0};
    // The character 0 means nothing to trim. The length of this type counts 16-bit units, not
    // bytes.
    codNTextTrimCharRight(&u, 0);
    EXPECT_EQ(u.len, 3u);
    codNTextTrimCharRight(&u, 'x');
    EXPECT_EQ(u.len, 1u);

    const char wide[] = "a\0b\0\0\0";
    CodText t{};
    // The end is a zero 16-bit unit, found at byte 4. A search for a zero byte would stop after
    // the first "a" and give 1.
    codCharacterStr2Text(wide, &t, UTF16);
    EXPECT_EQ(t.len, 4u);
    codCharacterStr2Text("hello", &t, UTF8);
    EXPECT_EQ(t.len, 5u);

    EXPECT_TRUE(codTextWithoutCodePageNeedConvert(GBK));
    EXPECT_TRUE(codTextWithoutCodePageNeedConvert(ISO88591));
    EXPECT_TRUE(codTextWithoutCodePageNeedConvert(GB18030));
    EXPECT_FALSE(codTextWithoutCodePageNeedConvert(UTF8));

    // De-duplication and translation check the out buffer first.
    CodText text = textOf("aabbc");
    char buf[8];
    CodUint32 len = 4;
    // The variable len carries the buffer size in and the result length out. The check uses the
    // source length 5, so a buffer of 4 is refused even though the result "abc" would fit.
    EXPECT_EQ(codTextDeduplicate(&text, buf, &len, UTF8), -1);
    expectError(ERR_CMM_COPY_DATA, "source string's length(5) must less than the buffer size(4)");
    len = sizeof(buf);
    ASSERT_EQ(codTextDeduplicate(&text, buf, &len, UTF8), 0);
    EXPECT_EQ(std::string(buf, len), "abc");
    CodText pattern = textOf("ab");
    CodText translation = textOf("x");
    CodText out = {buf, 4, 0};
    EXPECT_EQ(codTextTranslate(&text, &pattern, &translation, &out, UTF8), -1);
    expectError(ERR_CMM_COPY_DATA, "source string's length(5) must less than the buffer size(4)");
    out.len = sizeof(buf);
    // The letter a maps to x. The letter b has no partner in the shorter translation, so it is
    // removed: "aabbc" becomes "xxc". The room comes in through the length of out.
    ASSERT_EQ(codTextTranslate(&text, &pattern, &translation, &out, UTF8), 0);
    EXPECT_EQ(str(out), "xxc");

    CodUint32 width = 0;
    CodText han = textOf("\xE4\xB8\xAD");
    EXPECT_EQ(codGetDisplayWidth(&han, 0, &width, UTF8), 0);
    EXPECT_EQ(width, 2u);
    EXPECT_EQ(codCharPos(&han, 1, UTF8), 3u);
    EXPECT_EQ(codTextLength(&han, UTF8), 1u);
    CodInt32 clen = 0;
    EXPECT_EQ(codNextCharLengthB(&han, 0, &clen, UTF8), 0);
    EXPECT_EQ(clen, 3);
    // The last two of the three bytes begin a character that is not finished, so 1 is the usable
    // length.
    EXPECT_EQ(codTextTrimInvalidChar("a\xE4\xB8", UTF8, 3), 1u);
    EXPECT_EQ(codCharfromUni(0x4E2D, buf, UTF8), 3);
    // ASCII cannot hold this code point, so the answer is 0 bytes and no substitute character.
    EXPECT_EQ(codCharfromUni(0x4E2D, buf, ASCII), 0);
}

// Records the offset and length of each character up to the first LIKE wildcard. The caller owns
// the array, and both the count and the single-byte mark are set afresh by each call.
TEST_F(CollationTest, FetchCharInfoOfTheLeadingRun)
{
    CharInfo infos[8];
    TextCharInfo info{infos, 8, nullptr, COD_FALSE, 0};
    std::string pat = "a\xE4\xB8\xAD" "b%c";
    CodText p = textOf(pat);
    codFetchCharInfo2(&p, &info, utf8NextCharLengthb);
    // The run stops at '%', leaving three characters at offsets 0, 1 and 4, the middle one three
    // bytes long.
    ASSERT_EQ(info.count, 3);
    EXPECT_FALSE(info.isAllSingleByte);
    EXPECT_EQ(infos[1].offset, 1);
    EXPECT_EQ(infos[1].len, 3);
    EXPECT_EQ(infos[2].offset, 4);
    CodText lead = textOf("_ab");
    codFetchCharInfo2(&lead, &info, utf8NextCharLengthb);
    EXPECT_EQ(info.count, 0);
    CodText ascii = textOf("abc");
    codFetchCharInfo2(&ascii, &info, utf8NextCharLengthb);
    EXPECT_EQ(info.count, 3);
    EXPECT_TRUE(info.isAllSingleByte);
    // The array's capacity bounds the run.
    TextCharInfo small{infos, 2, nullptr, COD_FALSE, 0};
    codFetchCharInfo2(&ascii, &small, utf8NextCharLengthb);
    EXPECT_EQ(small.count, 2);
    // An unreadable byte counts as one; its error is dropped and an earlier one of the caller kept.
    COD_RAISE(ERR_CMM_CONVERT_STRING, "string conversion failed");
    std::string bad = "a\xFF" "b";
    CodText badText = textOf(bad);
    codFetchCharInfo2(&badText, &info, utf8NextCharLengthb);
    EXPECT_EQ(info.count, 3);
    EXPECT_EQ(infos[1].len, 1);
    EXPECT_EQ(codGetErrorCode(), 218u);
    // A depth of 1 shows that the entry raised by the caller is the only one left on the stack.
    EXPECT_EQ(codGetErrorStackDepth(), 1u);
    codCleanError();
}

// The text has 12 bytes but 8 characters, with "ab" at character positions 0, 3 and 6. The call
// fills the assist table, which describes this one text and serves the following searches.
TEST_F(CollationTest, BackwardSearchWithAssistTable)
{
    std::string s = "ab\xE4\xB8\xAD" "ab\xE4\xB8\xAD" "ab";
    CodText text = textOf(s);
    CodText sub = textOf("ab");
    CodUint8 table[64];
    TextBackInFastAssist assist{table, sizeof(table), 0, COD_FALSE};
    CodUint64 nth = 1;
    EXPECT_EQ(codTextBackwardInLongTextFast(nullptr, &sub, &text, -1, &nth, &assist, UTF8), 6);
    EXPECT_EQ(assist.charCount, 8u);
    EXPECT_FALSE(assist.isAllSingleByte);
    // The table is indexed by byte. Byte 4 is the last one of the first 中 and holds its length 3,
    // which is what a walk from the end needs to step over the whole character.
    EXPECT_EQ(table[4], 3);
    nth = 2;
    EXPECT_EQ(codTextBackwardInLongTextFast(nullptr, &sub, &text, -1, &nth, &assist, UTF8), 3);
    nth = 4;
    EXPECT_EQ(codTextBackwardInLongTextFast(nullptr, &sub, &text, -1, &nth, &assist, UTF8), -1);
    // On failure nth comes back as the number of matches that were found, 3, so it has to be set
    // again before the next search.
    EXPECT_EQ(nth, 3u);
    nth = 1;
    EXPECT_EQ(codTextBackwardInLongTextFastUseByte(nullptr, &sub, &text, -1, &nth, &assist, UTF8), 11);
    // Without an assist table, or in ASCII, the plain backward search.
    nth = 1;
    EXPECT_EQ(codTextBackwardInLongTextFast(nullptr, &sub, &text, -1, &nth, nullptr, UTF8), 6);
    CodText ascii = textOf("abcabc");
    CodText bc = textOf("bc");
    nth = 2;
    // "bc" stands at 1 and 4, and counted from the end the second one is at 1.
    EXPECT_EQ(codTextBackwardInLongTextFast(nullptr, &bc, &ascii, -1, &nth, &assist, ASCII), 1);
}

TEST_F(CollationTest, TrimAndSplitWrappers)
{
    std::string s = "  \tab c\n ";
    CodText t = textOf(s);
    codTextTrim(&t, UTF8);
    // Tabs and line feeds are trimmed along with spaces, but the space inside the text stays.
    EXPECT_EQ(str(t), "ab c");
    std::string x = "xxaxx";
    t = textOf(x);
    codTextTrimChar(&t, 'x', ASCII);
    EXPECT_EQ(str(t), "a");
    CodText a;
    CodText b;
    CodText kv = textOf(" key = value ");
    // The two halves are trimmed as well, so the blanks around the '=' and at the ends disappear.
    ASSERT_TRUE(codTextSplit(&kv, '=', &a, &b, UTF8));
    EXPECT_EQ(str(a), "key");
    EXPECT_EQ(str(b), "value");
    EXPECT_FALSE(codTextSplit(&kv, ':', &a, &b, UTF8));
    t = textOf(s);
    codTextTrim(&t, GBK);
    EXPECT_EQ(str(t), "ab c");
    // Line and column start at 1, the byte offset at 0.
    CodTextPos pos{1, 1, 0};
    std::string lines = "a\nbc";
    t = textOf(lines);
    codTextPosMove(&t, &pos, 3, UTF8);
    EXPECT_EQ(pos.line, 2u);
    EXPECT_EQ(pos.column, 2u);
    EXPECT_EQ(pos.offset, 3u);
    EXPECT_TRUE(codIsCaseFoldWord(&t, UTF8));
}

}  // namespace
