// LIKE with and without escapes on every set, the KMP searches and failure tables, and the
// backward fast search.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "infra/error_fixture.h"
#include "infra/text_util.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "string/oxi_text_internal.h"
#include "string/oxi_utf8.h"

namespace {

class LikeTest : public CleanErrorTest {};

bool like(const std::string& value, const std::string& pattern, CodUint16 charset, const char* escape = nullptr)
{
    CodText v = textOf(value);
    CodText p = textOf(pattern);
    if (escape == nullptr) {
        return codTextLike(nullptr, &v, &p, charset);
    }
    CodText e = textOf(escape);
    return codTextLikeEscape(nullptr, &v, &p, &e, charset);
}

TEST_F(LikeTest, PatternsWithoutEscape)
{
    struct Case {
        const char* value;
        const char* pattern;
        bool match;
    };
    const Case cases[] = {
        {"abc", "a%", true},     {"abc", "%c", true},    {"abc", "%b%", true},   {"abc", "a_c", true},
        {"abc", "___", true},    {"abc", "ab", false},   {"abc", "__", false},   {"abc", "", false},
        {"", "%", true},         {"", "a%", false},      {"", "%c", false},      {"", "%b%", false},
        {"", "_", false},        {"", "", false},        {"abcbd", "%b%d", true},
        {"ABC", "a%", false},  // case counts
        {"abc", "abc", true},    {"abc", "abcd", false}, {"abc", "%%", true},    {"abc", "a%%c", true},
        {"abc", "%abc%", true},  {"xabcx", "%abc%", true}, {"abc", "%abcd%", false},
        {"aba", "%ab%ba", false},  // the last piece takes what is left after the previous match
        {"abba", "%ab%ba", true},  {"abcab", "ab%ab", true}, {"ab", "ab%ab", false},
        {"abcdef", "a%c%e_", true}, {"abcdef", "a%c%e", false}, {"a%b", "a%b", true},
    };
    for (const Case& c : cases) {
        for (CodUint16 cs : {ASCII, UTF8, ISO88591}) {
            EXPECT_EQ(like(c.value, c.pattern, cs), c.match) << c.value << " LIKE " << c.pattern << " cs " << cs;
        }
    }
}

TEST_F(LikeTest, PatternsWithEscape)
{
    struct Case {
        const char* value;
        const char* pattern;
        const char* escape;
        bool match;
    };
    const Case cases[] = {
        {"a%b", "a\\%b", "\\", true},
        {"axb", "a\\%b", "\\", false},
        {"a_b", "a\\_b", "\\", true},
        {"axb", "a\\_b", "\\", false},
        {"a\\b", "a\\\\b", "\\", true},
        {"50% off", "%!%%", "!", true},
        {"50 off", "%!%%", "!", false},
        {"abc", "abc!", "!", false},  // an escape with nothing after it matches nothing
        {"a%", "a%%", "%", true},     // the escape may be "%" itself
        {"ab", "a%%", "%", false},
        {"x%y%z", "%\\%y\\%%", "\\", true},
    };
    for (const Case& c : cases) {
        for (CodUint16 cs : {ASCII, UTF8, ISO88591}) {
            EXPECT_EQ(like(c.value, c.pattern, cs, c.escape), c.match)
                << c.value << " LIKE " << c.pattern << " ESCAPE " << c.escape;
        }
    }
}

TEST_F(LikeTest, Utf8CharactersAreWhole)
{
    const std::string han = "\xE4\xB8\xAD";
    const std::string wen = "\xE6\x96\x87";
    EXPECT_TRUE(like(han + wen, "__", UTF8));
    EXPECT_FALSE(like(han + wen, "______", UTF8));
    EXPECT_TRUE(like(han + wen, "______", ASCII));  // six bytes in a single-byte set
    EXPECT_TRUE(like("a" + han + "b", "a_b", UTF8));
    EXPECT_TRUE(like("x" + han + wen + "y", "%" + wen + "%", UTF8));
    EXPECT_TRUE(like("x" + han + wen, "%" + wen, UTF8));
    EXPECT_TRUE(like(han, "%", UTF8));
    EXPECT_TRUE(like(han + "%", han + "\\%", UTF8, "\\"));
    EXPECT_TRUE(like(han + "x", han + "x", UTF8, han.c_str()) == false);  // escape before x: x is literal x
    EXPECT_TRUE(like("x", han + "x", UTF8, han.c_str()));
    // An invalid byte is one character; a pattern starting with a continuation byte is walked.
    EXPECT_TRUE(like("a\xFF" "b", "a_b", UTF8));
    EXPECT_TRUE(like("a\x80" "b", "%\x80%", UTF8));
    EXPECT_FALSE(like(han, "%\xB8%", UTF8));  // a continuation byte inside a character is no match
    // A pattern piece cut in the middle of a character does not match the whole character.
    EXPECT_FALSE(like(han + "b", "%\xE4\xB8%", UTF8));
    // GBK walks its own characters: a trail byte equal to "_" or "%" is no wildcard.
    EXPECT_TRUE(like("abc", "a%", GBK));
    EXPECT_TRUE(like("x\x81\x5F", "x\x81_", GBK));
    EXPECT_FALSE(like("x\x81" "a", "x\x81_", GBK));  // 0x81 0x61 is another character
    EXPECT_TRUE(like("x\x81\x5Fy", "x\x81\x5F_", GBK));
    EXPECT_EQ(codGetErrorCode(), 0u);
}

// In UTF-16 "%" and "_" are 16-bit units: they are wildcards as whole units, and a unit whose low
// byte merely equals "%" or "_" is a literal.
TEST_F(LikeTest, Utf16WildcardsAreWholeUnits)
{
    const std::string smile("\x3D\xD8\x00\xDE", 4);  // one character in a surrogate pair
    struct Case {
        std::string value;
        std::string pattern;
        bool match;
    };
    const std::vector<Case> cases = {
        {utf16Of("abc"), utf16Of("a%"), true},
        {utf16Of("abc"), utf16Of("%c"), true},
        {utf16Of("abc"), utf16Of("%b%"), true},
        {utf16Of("abc"), utf16Of("a_c"), true},
        {utf16Of("abc"), utf16Of("___"), true},
        {utf16Of("abc"), utf16Of("__"), false},
        {utf16Of("abc"), utf16Of("%%"), true},
        {utf16Of("abcbd"), utf16Of("%b%d"), true},
        {utf16Of("abc"), utf16Of("%x"), false},
        {utf16Of(""), utf16Of("%"), true},
        {utf16Of("a") + smile + utf16Of("b"), utf16Of("a_b"), true},
        {utf16Of("a") + smile + utf16Of("b"), utf16Of("a__b"), false},
        {utf16Of("a"), std::string("\x25\x01", 2), false},  // U+0125 is no "%"
        {utf16Of("a"), std::string("\x5F\x01", 2), false},  // U+015F is no "_"
        {std::string("\x5F\x01", 2), std::string("\x5F\x01", 2), true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(like(c.value, c.pattern, UTF16), c.match) << c.pattern.size();
    }
    const std::string bang = utf16Of("!");
    CodText esc = textOf(bang);
    std::string value = utf16Of("a%");
    std::string pattern = utf16Of("a!%");
    CodText v = textOf(value);
    CodText p = textOf(pattern);
    EXPECT_TRUE(codTextLikeEscape(nullptr, &v, &p, &esc, UTF16));
    value = utf16Of("ab");
    v = textOf(value);
    EXPECT_FALSE(codTextLikeEscape(nullptr, &v, &p, &esc, UTF16));

    // The escape-aware cutter takes "%" as a whole unit too.
    std::string cut = utf16Of("%a!%b%c");
    CodText text = textOf(cut);
    CodText piece;
    CodUint32 escapes = 0;
    ASSERT_TRUE(codTextFetchForEscape(nullptr, &text, &piece, &esc, &escapes, UTF16));
    EXPECT_EQ(str(piece), utf16Of("%"));
    ASSERT_TRUE(codTextFetchForEscape(nullptr, &text, &piece, &esc, &escapes, UTF16));
    EXPECT_EQ(str(piece), utf16Of("a!%b"));
    EXPECT_EQ(escapes, 1u);
    ASSERT_TRUE(codTextFetchForEscape(nullptr, &text, &piece, &esc, &escapes, UTF16));
    EXPECT_EQ(str(piece), utf16Of("%"));
    EXPECT_EQ(codGetErrorCode(), 0u);

    // "%" bytes across two units (U+2541 U+0100: 41 25 00 01) are no "%".
    std::string straddle = std::string("\x41\x25\x00\x01", 4) + utf16Of("%");
    text = textOf(straddle);
    ASSERT_TRUE(codTextFetchForEscape(nullptr, &text, &piece, &esc, &escapes, UTF16));
    EXPECT_EQ(str(piece), straddle.substr(0, 4));
}

// A lone surrogate, or a high surrogate cut at the end, is one character of one unit: the units
// after it stay aligned.
TEST_F(LikeTest, Utf16IllFormedUnitsAreOneCharacter)
{
    const std::string low("\x00\xDC", 2);
    const std::string high("\x3D\xD8", 2);
    struct Case {
        std::string value;
        std::string pattern;
        bool match;
    };
    const std::vector<Case> cases = {
        {low, utf16Of("_"), true},
        {low + utf16Of("a"), utf16Of("__"), true},
        {low + utf16Of("a"), utf16Of("%a"), true},
        {utf16Of("x") + high, utf16Of("x_"), true},
        {high + utf16Of("ab"), utf16Of("_a%"), true},
        {high + utf16Of("ab"), utf16Of("%b"), true},
        {low + utf16Of("ab") + low, utf16Of("%ab_"), true},
        {low + utf16Of("ab"), utf16Of("___"), true},
        {low + utf16Of("ab"), utf16Of("__"), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(like(c.value, c.pattern, UTF16), c.match) << testing::PrintToString(c.value) << " LIKE "
                                                            << testing::PrintToString(c.pattern);
    }
    const std::string bang = utf16Of("!");
    std::string value = low + utf16Of("%");
    std::string pattern = utf16Of("_!%");
    CodText v = textOf(value);
    CodText p = textOf(pattern);
    CodText esc = textOf(bang);
    EXPECT_TRUE(codTextLikeEscape(nullptr, &v, &p, &esc, UTF16));

    // The cutter counts both escapes after the lone surrogate and ends the piece before the "%".
    std::string cut = high + utf16Of("!a!b%c");
    CodText text = textOf(cut);
    CodText piece;
    CodUint32 escapes = 0;
    ASSERT_TRUE(codTextFetchForEscape(nullptr, &text, &piece, &esc, &escapes, UTF16));
    EXPECT_EQ(str(piece), high + utf16Of("!a!b"));
    EXPECT_EQ(escapes, 2u);
    EXPECT_EQ(codGetErrorCode(), 0u);
}

TEST_F(LikeTest, LongValues)
{
    std::string value(1 << 16, 'x');
    value[40000] = 'n';
    value[40001] = 'e';
    EXPECT_TRUE(like(value, "%ne%", UTF8));
    EXPECT_FALSE(like(value, "%en%", UTF8));
    EXPECT_TRUE(like(value, "x%ne%x", ASCII));
    std::string pat(300, 'x');
    EXPECT_TRUE(like(value, "%" + pat + "%", UTF8));
    EXPECT_TRUE(like(value, pat + "%", UTF8));
}

// Characters of a text: bytes, or whole UTF-8 sequences of the well-formed texts made below.
std::vector<std::string> charsOf(const std::string& t, bool utf8)
{
    std::vector<std::string> out;
    for (size_t i = 0; i < t.size();) {
        size_t n = 1;
        if (utf8) {
            auto b = (unsigned char)t[i];
            n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        }
        out.push_back(t.substr(i, n));
        i += n;
    }
    return out;
}

// The textbook LIKE without escapes, character by character.
bool likeByHand(const std::vector<std::string>& v, size_t i, const std::vector<std::string>& p, size_t j)
{
    if (j == p.size()) {
        return i == v.size();
    }
    if (p[j] == "%") {
        for (size_t k = i; k <= v.size(); k++) {
            if (likeByHand(v, k, p, j + 1)) {
                return true;
            }
        }
        return false;
    }
    return i < v.size() && (p[j] == "_" || p[j] == v[i]) && likeByHand(v, i + 1, p, j + 1);
}

// Pieces with "_" are searched by their longest literal run, then checked around each hit:
// every start must still be found, whatever characters come before the run.
TEST_F(LikeTest, WildcardPiecesMatchTheTextbookRule)
{
    const std::vector<std::string> letters = {"a", "b", "ab", "\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80"};
    const std::vector<std::string> symbols = {"a", "b", "_", "%", "ab", "\xC3\xA9", "\xE4\xB8\xAD"};
    std::mt19937 rng(7);
    for (int round = 0; round < 20000; round++) {
        bool utf8 = round % 2 == 0;
        std::string value;
        for (int i = (int)(rng() % 24); i > 0; i--) {
            value += letters[rng() % (utf8 ? letters.size() : 3)];
        }
        std::string pattern;
        for (int i = 1 + (int)(rng() % 8); i > 0; i--) {
            pattern += symbols[rng() % (utf8 ? symbols.size() : 5)];
        }
        if (pattern.empty()) {
            continue;
        }
        bool expected = likeByHand(charsOf(value, utf8), 0, charsOf(pattern, utf8), 0);
        ASSERT_EQ(like(value, pattern, utf8 ? UTF8 : ASCII), expected) << value << " LIKE " << pattern;
    }
    // Runs after "_" where the value has multi-byte characters before, or inside, the hit.
    const std::string han = "\xE4\xB8\xAD";
    EXPECT_TRUE(like("x" + han + "needle", "%__needle%", UTF8));
    EXPECT_FALSE(like(han + "needle", "%__needle%", UTF8));
    EXPECT_TRUE(like("xy" + han + han + "zzneedle7", "%" + han + "__needle_%", UTF8));
    EXPECT_FALSE(like("xy" + han + "zz" + han + "needle7", "%" + han + "__needle_%", UTF8));
    EXPECT_TRUE(like("aaaneedle_7x", "%a_needle!_7_%", UTF8, "!"));
    EXPECT_FALSE(like("aaaneedleX7x", "%a_needle!_7_%", UTF8, "!"));
    EXPECT_TRUE(like("nneedle17xx", "%needle_7x%", ASCII));
    // Long values, where the run is searched by vector steps, near misses before the match.
    std::string filler;
    for (int i = 0; i < 300; i++) {
        filler += i % 7 == 0 ? "needlX" : i % 5 == 0 ? "needle-8x" : "n e";
    }
    EXPECT_TRUE(like(filler + "needle-7x" + filler, "%needle_7x%", UTF8));
    EXPECT_FALSE(like(filler + "needle-7y" + filler, "%needle_7x%", UTF8));
    EXPECT_TRUE(like(filler + han + "needle" + han + "7x", "%needle_7x%", UTF8));
    EXPECT_EQ(codGetErrorCode(), 0u);
}

// The same rule over UTF-16: characters of one unit, a surrogate pair, and units whose low byte
// equals "%" or "_" but which are other characters.
TEST_F(LikeTest, Utf16PiecesMatchTheTextbookRule)
{
    struct Char {
        std::string name;  // as the rule sees it
        std::string units;
    };
    const std::vector<Char> letters = {{"a", utf16Of("a")},
                                       {"b", utf16Of("b")},
                                       {"pair", std::string("\x3D\xD8\x00\xDE", 4)},
                                       {"u125", std::string("\x25\x01", 2)},
                                       {"u15F", std::string("\x5F\x01", 2)}};
    const std::vector<Char> wild = {{"_", utf16Of("_")}, {"%", utf16Of("%")}};
    std::mt19937 rng(11);
    for (int round = 0; round < 5000; round++) {
        std::vector<std::string> v;
        std::vector<std::string> p;
        std::string value;
        std::string pattern;
        for (int i = (int)(rng() % 10); i > 0; i--) {
            const Char& c = letters[rng() % letters.size()];
            v.push_back(c.name);
            value += c.units;
        }
        for (int i = 1 + (int)(rng() % 6); i > 0; i--) {
            const Char& c = rng() % 2 == 0 ? wild[rng() % wild.size()] : letters[rng() % letters.size()];
            p.push_back(c.name);
            pattern += c.units;
        }
        ASSERT_EQ(like(value, pattern, UTF16), likeByHand(v, 0, p, 0)) << round;
    }
    EXPECT_EQ(codGetErrorCode(), 0u);
}

// The search by a needle's two ends finds the first occurrence that memmem finds, at every
// distance from the ends of the haystack.
TEST(LikeRunSearch, FindsWhatMemmemFinds)
{
    std::mt19937 rng(13);
    for (int round = 0; round < 20000; round++) {
        std::string hay;
        for (int i = (int)(rng() % 300); i > 0; i--) {
            hay += "aab\xff"[rng() % (round % 3 == 0 ? 4 : 2)];
        }
        std::string needle;
        for (int i = 2 + (int)(rng() % 40); i > 0; i--) {
            needle += "aab\xff"[rng() % (round % 3 == 0 ? 4 : 2)];
        }
        if (rng() % 2 == 0 && hay.size() >= needle.size()) {
            hay.replace(rng() % (hay.size() - needle.size() + 1), needle.size(), needle);
        }
        const auto* h = reinterpret_cast<const CodUint8*>(hay.data());
        const auto* n = reinterpret_cast<const CodUint8*>(needle.data());
        const void* expected = memmem(h, hay.size(), n, needle.size());
        ASSERT_EQ(oxi::text::findBytesByEnds(h, (CodUint32)hay.size(), n, (CodUint32)needle.size()), expected)
            << needle << " in " << hay;
    }
}

TEST_F(LikeTest, StrLikeDropsTrailingBlanks)
{
    EXPECT_TRUE(codStrLike("abc  ", "a%  "));
    EXPECT_TRUE(codStrLike("abc", "abc \t"));
    EXPECT_FALSE(codStrLike("abc", "x%"));
}

TEST_F(LikeTest, FetchForEscape)
{
    std::string pattern = "ab\\%c%d";
    CodText text = textOf(pattern);
    CodText esc = textOf("\\");
    CodText piece;
    CodUint32 escapes = 0;
    ASSERT_TRUE(codTextFetchForEscape(nullptr, &text, &piece, &esc, &escapes, UTF8));
    EXPECT_EQ(str(piece), "ab\\%c");
    EXPECT_EQ(escapes, 1u);
    ASSERT_TRUE(codTextFetchForEscape(nullptr, &text, &piece, &esc, &escapes, UTF8));
    EXPECT_EQ(str(piece), "%");
    ASSERT_TRUE(codTextFetchForEscape(nullptr, &text, &piece, &esc, &escapes, UTF8));
    EXPECT_EQ(str(piece), "d");
    EXPECT_FALSE(codTextFetchForEscape(nullptr, &text, &piece, &esc, &escapes, UTF8));
}

class KmpTest : public CleanErrorTest {};

TEST_F(KmpTest, SubPosCountsOverlaps)
{
    CodText text = textOf("aaaa");
    CodText sub = textOf("aa");
    CodUint64 nth = 3;
    EXPECT_EQ(codKmpGetSubPos(&sub, &text, 0, &nth), 2);
    nth = 4;
    EXPECT_EQ(codKmpGetSubPos(&sub, &text, 0, &nth), -1);
    EXPECT_EQ(nth, 3u);
    nth = 1;
    EXPECT_EQ(codKmpGetSubPos(&sub, &text, 3, &nth), -1);
    EXPECT_EQ(nth, 0u);
    CodText ci = textOf("xaaAb");
    CodText pat = textOf("aAb");
    nth = 1;
    EXPECT_EQ(codKmpGetSubPosCi(&pat, &ci, 0, &nth), 2);
    CodText abab = textOf("ABABABx");
    CodText ab = textOf("abab");
    nth = 2;
    EXPECT_EQ(codKmpGetSubPosCi(&ab, &abab, 0, &nth), 2);
    nth = 3;
    EXPECT_EQ(codKmpGetSubPosCi(&ab, &abab, 0, &nth), -1);
    EXPECT_EQ(nth, 2u);
}

TEST_F(KmpTest, FailureTables)
{
    CodUint8 next[8] = {};
    CodText abab = textOf("abab");
    codKmpSetNextArr(next, 8, &abab);
    EXPECT_EQ(std::vector<int>(next, next + 4), (std::vector<int>{0, 1, 1, 2}));
    CodText aabaa = textOf("aabaac");
    codKmpSetNextArr(next, 3, &aabaa);
    EXPECT_EQ(std::vector<int>(next, next + 3), (std::vector<int>{0, 1, 2}));

    CodUint8 pi[8];
    CodText abcd = textOf("abcd");
    CodText bc = textOf("bc");
    CharInfo infos[4];
    TextCharInfo info{infos, 4, nullptr, COD_TRUE, 0};
    codTextGetNextArray(&info, pi, utf8NextCharLengthb, &bc);
    EXPECT_EQ(codKmpGetFirstSubPos(&abcd, &bc, &info, pi, UTF8), 3u);
    CodText zz = textOf("zz");
    codTextGetNextArray(&info, pi, utf8NextCharLengthb, &zz);
    EXPECT_EQ(codKmpGetFirstSubPos(&abcd, &zz, &info, pi, ASCII), 0xFFFFFFFFu);
    EXPECT_EQ(codKmpGetFirstSubPos(&abcd, &bc, &info, pi, GBK), 3u);  // through GBK's own slot

    // Over whole characters: "中a中" has the border "中".
    std::string s = "\xE4\xB8\xAD" "a\xE4\xB8\xAD";
    CodText p = textOf(s);
    codFetchCharInfo2(&p, &info, utf8NextCharLengthb);
    ASSERT_EQ(info.count, 3);
    codTextGetNextArray(&info, pi, utf8NextCharLengthb, &p);
    EXPECT_EQ(std::vector<int>(pi, pi + 3), (std::vector<int>{0, 0, 1}));
    CodUint8 pre[8] = {};
    info.preOffsetArray = pre;
    codTextGetNextArrayUseByte(&info, pi, utf8NextCharLengthb, &p);
    EXPECT_EQ(std::vector<int>(pi, pi + 3), (std::vector<int>{0, 0, 3}));
    EXPECT_EQ(pre[6], 2);
}

TEST_F(KmpTest, WildcardRuns)
{
    LikeKmpInfo info{};
    info.envCharset = UTF8;
    CodText pattern = textOf("%abab_x");
    EXPECT_EQ(codKmpWildcardSetNextArr(&info, &pattern, 0), 0u);
    EXPECT_EQ(codKmpWildcardSetNextArr(&info, &pattern, 1), 4u);
    EXPECT_EQ(std::vector<int>(info.nextArr + 1, info.nextArr + 5), (std::vector<int>{0, 0, 1, 2}));
    EXPECT_EQ(codKmpWildcardSetNextArr(&info, &pattern, 5), 0u);
    EXPECT_EQ(codKmpWildcardSetNextArr(&info, &pattern, 6), 1u);
    EXPECT_EQ(codKmpWildcardSetNextArr(&info, &pattern, 7), 0u);
    // Runs that would need 255 or more 8-bit entries get no table.
    std::string longRun = "%" + std::string(300, 'q');
    CodText lr = textOf(longRun);
    EXPECT_EQ(codKmpWildcardSetNextArr(&info, &lr, 1), 0u);
    std::string edge = std::string(254, 'q');
    CodText er = textOf(edge);
    EXPECT_EQ(codKmpWildcardSetNextArr(&info, &er, 0), 254u);
    EXPECT_EQ(codKmpWildcardSetNextArr(&info, &er, 200), 54u);
    // GBK lists whole characters: the trail byte 0x5F stays in the run.
    info.envCharset = GBK;
    CodText gbk = textOf("a\x81\x5F%");
    EXPECT_EQ(codKmpWildcardSetNextArr(&info, &gbk, 0), 3u);
    EXPECT_EQ(info.charInfoArr[0].count, 2);
}

TEST_F(KmpTest, BackInFast)
{
    CodText text = textOf("abcabc");
    CodText bc = textOf("bc");
    char buf[128];
    CodStack stack;
    codInitStack(buf, sizeof(buf), &stack);
    TextBackInFastCBSet cb{nullptr, utf8FastNextChar, utf8Length, utf8CharPos};
    CodUint64 nth = 1;
    EXPECT_EQ(codTextBackInFast(&stack, &bc, &text, -1, &nth, &cb), 4);
    nth = 2;
    EXPECT_EQ(codTextBackInFast(&stack, &bc, &text, -1, &nth, &cb), 1);
    nth = 3;
    EXPECT_EQ(codTextBackInFast(&stack, &bc, &text, -1, &nth, &cb), -1);
    EXPECT_EQ(nth, 2u);
    nth = 1;
    EXPECT_EQ(codTextBackInFast(&stack, &bc, &text, -6, &nth, &cb), -1);
    EXPECT_EQ(nth, 0u);
    CodText BC = textOf("BC");
    nth = 1;
    EXPECT_EQ(codTextBackInFastCi(&stack, &BC, &text, -2, &nth, &cb), 1);
    EXPECT_EQ(stack.pushOffset, stack.size);  // the table is popped on every way out
    // Without room on the stack: the error is recorded, cleared, and the plain search runs.
    CodStack tiny;
    codInitStack(buf, 4, &tiny);
    nth = 1;
    EXPECT_EQ(codTextBackInFast(&tiny, &bc, &text, -1, &nth, &cb), -1);
    EXPECT_EQ(codGetErrorCode(), 0u);
}

TEST_F(KmpTest, StrInStr)
{
    EXPECT_EQ(codStrInStr("b", "abcabc", 0, 2), 4);
    EXPECT_EQ(codStrInStr("b", "abcabc", -1, 1), 4);
    EXPECT_EQ(codStrInStr("z", "abcabc", 0, 1), -1);
    EXPECT_EQ(codStrInStr("", "abc", 0, 1), -1);
}

}  // namespace
