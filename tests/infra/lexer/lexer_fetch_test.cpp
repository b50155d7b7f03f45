// The word scanner: every word kind, the read modes, positions and the scanner's errors.
#include <gtest/gtest.h>

#include <cstring>

#include "infra/lexer/lexer_fixture.h"

using namespace lextest;

namespace {

struct ScanCase {
    std::string text;
    std::vector<Word> words;
};

}  // namespace

class LexerFetchTest : public LexerTest {
protected:
    void expectWords(const std::vector<ScanCase>& cases, LexReadMode mode = LREAD_MODE_SINGLE,
                     CodUint16 charset = UTF8)
    {
        for (const ScanCase& c : cases) {
            open(c.text, mode);
            lx.charset = charset;
            EXPECT_EQ(fetchAll(), c.words) << "text: " << c.text;
            EXPECT_EQ(codGetErrorCode(), 0u) << "text: " << c.text << ": " << codGetLastErrorMsg();
            codCleanError();
        }
    }

    struct ErrorCase {
        std::string text;
        CodError code;
        std::string message;
        CodUint32 line;
        CodUint32 column;
        LexReadMode mode;
    };

    void expectErrors(const std::vector<ErrorCase>& cases)
    {
        for (const ErrorCase& c : cases) {
            open(c.text, c.mode);
            fetchAll();
            EXPECT_EQ(codGetErrorCode(), c.code) << "text: " << c.text;
            EXPECT_STREQ(codGetLastErrorMsg(), c.message.c_str()) << "text: " << c.text;
            EXPECT_EQ(codGetErrorPos().line, c.line) << "text: " << c.text;
            EXPECT_EQ(codGetErrorPos().column, c.column) << "text: " << c.text;
            codCleanError();
        }
    }
};

TEST_F(LexerFetchTest, Numbers)
{
    const std::vector<ScanCase> cases = {
        {"2147483647", {W(LWORD_NUMBER, LNUM_INTEGER, {"2147483647"})}},
        {"2147483648", {W(LWORD_NUMBER, LNUM_BIGINT, {"2147483648"})}},
        {"9223372036854775807", {W(LWORD_NUMBER, LNUM_BIGINT, {"9223372036854775807"})}},
        {"9223372036854775808", {W(LWORD_NUMBER, LNUM_NUMBER, {"9223372036854775808"})}},
        {"00000000001", {W(LWORD_NUMBER, LNUM_BIGINT, {"00000000001"})}},  // leading zeros count
        {"1.5", {W(LWORD_NUMBER, LNUM_NUMBER, {"1.5"})}},
        {".5", {W(LWORD_NUMBER, LNUM_NUMBER, {".5"})}},
        {"1e10 2E-3 4e+1", {W(LWORD_NUMBER, LNUM_NUMBER, {"1e10"}), W(LWORD_NUMBER, LNUM_NUMBER, {"2E-3"}),
                            W(LWORD_NUMBER, LNUM_NUMBER, {"4e+1"})}},
        {"1.5d 2D", {W(LWORD_NUMBER, LNUM_DOUBLE, {"1.5"}), W(LWORD_NUMBER, LNUM_DOUBLE, {"2"})}},
        {"0x1F 0XaB", {W(LWORD_NUMBER, LNUM_HEX, {"0x1F"}), W(LWORD_NUMBER, LNUM_HEX, {"0XaB"})}},
        {"X'0A' x''", {W(LWORD_NUMBER, LNUM_HEX, {"X'0A'"}), W(LWORD_NUMBER, LNUM_HEX, {"x''"})}},
        {"1..10", {W(LWORD_NUMBER, LNUM_INTEGER, {"1"}), W(LWORD_POLY, LPOLY_SO_FOR, {".."}),
                   W(LWORD_NUMBER, LNUM_INTEGER, {"10"})}},
        {"1.2.3", {W(LWORD_NUMBER, LNUM_NUMBER, {"1.2"}), W(LWORD_NUMBER, LNUM_NUMBER, {".3"})}},
        {"10K 2m 3G;4t", {W(LWORD_SIZE, LNUM_INTEGER, {"10K"}), W(LWORD_SIZE, LNUM_INTEGER, {"2m"}),
                          W(LWORD_SIZE, LNUM_INTEGER, {"3G"}), W(LWORD_CHAR, ";"),
                          W(LWORD_SIZE, LNUM_INTEGER, {"4t"})}},
        {"10E x", {W(LWORD_NUMBER, LNUM_NUMBER, {"10E"}), W(LWORD_NAME, "x")}},  // exponent, not size
        {"10BYTE 5char", {W(LWORD_NUMBER, LNUM_INTEGER, {"10"}), W(LWORD_NAME, "BYTE"),
                          W(LWORD_NUMBER, LNUM_INTEGER, {"5"}), W(LWORD_NAME, "char")}},
        {"1.x", {W(LWORD_NUMBER, LNUM_NUMBER, {"1."}), W(LWORD_NAME, "x")}},
        {"3+4", {W(LWORD_NUMBER, LNUM_INTEGER, {"3"}), W(LWORD_OPERATOR, LOPER_ADD, {"+"}),
                 W(LWORD_NUMBER, LNUM_INTEGER, {"4"})}},
    };
    expectWords(cases);
}

TEST_F(LexerFetchTest, OperatorsCommentsAndHints)
{
    const std::vector<ScanCase> cases = {
        {"+ - * % / & ^ || |", {W(LWORD_OPERATOR, LOPER_ADD, {"+"}), W(LWORD_OPERATOR, LOPER_SUB, {"-"}),
                                W(LWORD_OPERATOR, LOPER_MUL, {"*"}), W(LWORD_OPERATOR, LOPER_MOD, {"%"}),
                                W(LWORD_OPERATOR, LOPER_DIV, {"/"}), W(LWORD_OPERATOR, LOPER_AND, {"&"}),
                                W(LWORD_OPERATOR, LOPER_XOR, {"^"}), W(LWORD_OPERATOR, LOPER_CAT, {"||"}),
                                W(LWORD_OPERATOR, LOPER_OR, {"|"})}},
        {"a -- note ) '\nb", {W(LWORD_NAME, "a"), W(LWORD_COMMENT, "-- note ) '"), W(LWORD_NAME, "b")}},
        {"--", {W(LWORD_COMMENT, "--")}},
        {"/* x\n*/y", {W(LWORD_COMMENT, "/* x\n*/"), W(LWORD_NAME, "y")}},
        {"/**/", {W(LWORD_COMMENT, "/**/")}},
        {"/* /* */ */", {W(LWORD_COMMENT, "/* /* */"), W(LWORD_OPERATOR, LOPER_MUL, {"*"}),
                          W(LWORD_OPERATOR, LOPER_DIV, {"/"})}},  // no nesting
        {"/*+ full(t) */", {W(LWORD_HINT, "/*+ full(t) */")}},
    };
    expectWords(cases);
}

TEST_F(LexerFetchTest, StringsGroupsParametersAndCharacters)
{
    const std::vector<ScanCase> cases = {
        {"'it''s'", {W(LWORD_STRING, "'it''s'")}},
        {"''", {W(LWORD_STRING, "''")}},
        {"B'0101' b''", {W(LWORD_BIT_STRING, "'0101'"), W(LWORD_BIT_STRING, "''")}},
        {"(a, (b), ')', \")\" -- )\n c) d",
         {W(LWORD_BRACKETS, "(a, (b), ')', \")\" -- )\n c)"), W(LWORD_NAME, "d")}},
        {"(/* ) */)", {W(LWORD_BRACKETS, "(/* ) */)")}},
        {"(a''b)", {W(LWORD_BRACKETS, "(a''b)")}},
        {"? :a :1 ::", {W(LWORD_PARAM, "?"), W(LWORD_PARAM, ":a"), W(LWORD_PARAM, ":1"), W(LWORD_PARAM, ":"),
                        W(LWORD_PARAM, ":")}},
        {":rec.field", {W(LWORD_PARAM_MEMBER, 0, {":rec", "field"})}},
        {":rec.\"A b\"", {W(LWORD_PARAM_MEMBER, 0, {":rec", "\"A b\""})}},
        {"?x", {W(LWORD_PARAM, "?"), W(LWORD_NAME, "x")}},
        {":lo..:hi", {W(LWORD_PARAM, ":lo"), W(LWORD_POLY, LPOLY_SO_FOR, {".."}), W(LWORD_PARAM, ":hi")}},
        {"a,b", {W(LWORD_NAME, "a"), W(LWORD_CHAR, ","), W(LWORD_NAME, "b")}},
        {"a;b", {W(LWORD_NAME, "a"), W(LWORD_CHAR, ";"), W(LWORD_NAME, "b")}},
        {"\x81\x82x y", {W(LWORD_NAME, "\x81\x82x"), W(LWORD_NAME, "y")}},
        {"\xC3\xA9t\xC3\xA9", {W(LWORD_NAME, "\xC3\xA9t\xC3\xA9")}},
    };
    expectWords(cases);
}

TEST_F(LexerFetchTest, Comparisons)
{
    const std::vector<ScanCase> cases = {
        {"= == >= > <= < <> !=", {W(LWORD_COMPARISON, LCMP_EQUAL, {"="}), W(LWORD_COMPARISON, LCMP_EQUAL, {"="}),
                                  W(LWORD_COMPARISON, LCMP_EQUAL, {"="}),
                                  W(LWORD_COMPARISON, LCMP_GREAT_EQUAL, {">="}),
                                  W(LWORD_COMPARISON, LCMP_GREAT, {">"}),
                                  W(LWORD_COMPARISON, LCMP_LESS_EQUAL, {"<="}),
                                  W(LWORD_COMPARISON, LCMP_LESS, {"<"}),
                                  W(LWORD_COMPARISON, LCMP_NOT_EQUAL, {"<>"}),
                                  W(LWORD_COMPARISON, LCMP_NOT_EQUAL, {"!="})}},
        {"! =", {W(LWORD_COMPARISON, LCMP_NOT_EQUAL, {"! ="})}},
        {"< >", {W(LWORD_COMPARISON, LCMP_NOT_EQUAL, {"< >"})}},
        {"<\n= x", {W(LWORD_COMPARISON, LCMP_LESS_EQUAL, {"<\n="}), W(LWORD_NAME, "x")}},
        {"> /* c */ = 1", {W(LWORD_COMPARISON, LCMP_GREAT_EQUAL, {"> /* c */ ="}),
                           W(LWORD_NUMBER, LNUM_INTEGER, {"1"})}},
        {"a<b", {W(LWORD_NAME, "a"), W(LWORD_COMPARISON, LCMP_LESS, {"<"}), W(LWORD_NAME, "b")}},
        {"<<outer>> x", {W(LWORD_LABEL, LWORD_NAME, {"outer"}), W(LWORD_NAME, "x")}},
        {"<< /* c */ lbl>>", {W(LWORD_LABEL, LWORD_NAME, {"lbl"})}},
    };
    expectWords(cases);
}

TEST_F(LexerFetchTest, ReadModesJoinNames)
{
    expectWords({{"a.b.c", {W(LWORD_NAME, "a"), W(LWORD_NUMBER, LNUM_NUMBER, {"."}), W(LWORD_NAME, "b"),
                            W(LWORD_NUMBER, LNUM_NUMBER, {"."}), W(LWORD_NAME, "c")}}},
                LREAD_MODE_SINGLE);
    expectWords({{"a.b.c", {W(LWORD_NAME, 0, {"a", "b", "c"})}},
                 {"s . \"T\" x", {W(LWORD_NAME, 0, {"s", "\"T\""}), W(LWORD_NAME, "x")}},
                 {"t.*", {W(LWORD_ALL_MEMBERS, 0, {"t", "*"})}},
                 {"a.b.c.d.e.f", {W(LWORD_NAME, 0, {"a", "b", "c", "d", "e", "f"})}},
                 {"a..b", {W(LWORD_NAME, "a"), W(LWORD_POLY, LPOLY_SO_FOR, {".."}), W(LWORD_NAME, "b")}},
                 {"f(x)", {W(LWORD_NAME, "f"), W(LWORD_BRACKETS, "(x)")}}},
                LREAD_MODE_COMBINED);
    expectWords({{"f(x).y", {W(LWORD_FUNCTION_MEMBER, 0, {"f", "(x)", "y"})}},
                 {"count(*)", {W(LWORD_FUNCTION, 0, {"count", "(*)"})}},
                 {"pkg.f (1) /* c */ (2)", {W(LWORD_FUNCTION_MEMBER, 0, {"pkg", "f", "(1)", "(2)"})}},
                 {"f(1).g(2).h.i", {W(LWORD_FUNCTION_MEMBER, 0, {"f", "(1)", "g", "(2)", "h", "i"})}},
                 {"f(x).select", {W(LWORD_FUNCTION_MEMBER, 0, {"f", "(x)", "select"})}},
                 {"f(x).t.*", {W(LWORD_FUNCTION_MEMBER, 0, {"f", "(x)", "t", "*"})}},
                 {"a.b", {W(LWORD_NAME, 0, {"a", "b"})}},
                 {"f /*+ h */", {W(LWORD_NAME, "f"), W(LWORD_HINT, "/*+ h */")}}},
                LREAD_MODE_FUNCTION);
}

TEST_F(LexerFetchTest, KeywordPartsClearNamable)
{
    open("s.select", LREAD_MODE_COMBINED);
    ASSERT_EQ(lexRead(&lx, &w), 0);
    EXPECT_EQ(lexWordCount(&w), 2u);
    EXPECT_EQ(w.namable, 0);

    // A keyword that is no name ends the word at once.
    open("select.x", LREAD_MODE_COMBINED);
    ASSERT_EQ(lexRead(&lx, &w), 0);
    EXPECT_EQ(lexWordCount(&w), 1u);
    EXPECT_EQ(w.tokenId, KW_SELECT);

    // A call's member may be a keyword without costing the word its namable flag.
    open("f(x).select", LREAD_MODE_FUNCTION);
    ASSERT_EQ(lexRead(&lx, &w), 0);
    EXPECT_EQ(w.namable, 1);
    EXPECT_EQ(lx.readMode, LREAD_MODE_FUNCTION);
}

TEST_F(LexerFetchTest, ParameterMemberTakesNamableFromTheMember)
{
    open(":r.select");
    ASSERT_EQ(lexRead(&lx, &w), 0);
    EXPECT_EQ(w.type, LWORD_PARAM_MEMBER);
    EXPECT_EQ(w.namable, 0);
}

TEST_F(LexerFetchTest, GbkNamesWithAsciiTrailBytes)
{
    // Many GBK characters end in a byte that alone would stop a name or parameter: 0x82 0x7D
    // ends in "}", 0x83 0x7C in "|", 0x81 0x5C in the backslash, 0x81 0x40 in the at sign.
    const std::string cang = "\x82\x7D";
    const std::string ku = "\x8E\xEC";
    const std::string yi = "\x83\x7C";
    const std::string sheng = "\x81\x5C";
    const std::string qi = "\x81\x40";
    for (CodUint16 charset : {GBK, GB18030}) {
        expectWords({{cang + ku + " x", {W(LWORD_NAME, cang + ku), W(LWORD_NAME, "x")}},
                     {"a" + yi + "|b",
                      {W(LWORD_NAME, "a" + yi), W(LWORD_OPERATOR, LOPER_OR, {"|"}), W(LWORD_NAME, "b")}},
                     {qi + sheng + "," + ku, {W(LWORD_NAME, qi + sheng), W(LWORD_CHAR, ","), W(LWORD_NAME, ku)}},
                     {":" + sheng + yi + " :p", {W(LWORD_PARAM, ":" + sheng + yi), W(LWORD_PARAM, ":p")}},
                     {"a\x81", {W(LWORD_NAME, "a\x81")}}},  // a broken last character stays one byte
                    LREAD_MODE_SINGLE, charset);
        expectWords({{"s." + cang + ku + ".c" + qi, {W(LWORD_NAME, 0, {"s", cang + ku, "c" + qi})}}},
                    LREAD_MODE_COMBINED, charset);
    }

    open(cang + ku);
    lx.charset = GBK;
    ASSERT_EQ(lexReadName(&lx, &w), 0) << codGetLastErrorMsg();
    EXPECT_EQ(wordOf(&w), W(LWORD_NAME, cang + ku));
}

TEST_F(LexerFetchTest, NameLengthLimit)
{
    const std::string n64(64, 'a');
    const std::string n65(65, 'a');
    open(n64 + " \"" + n64 + "\"");
    EXPECT_EQ(fetchAll(), (std::vector<Word>{W(LWORD_NAME, n64), W(LWORD_NAME, "\"" + n64 + "\"")}));
    expectErrors({{n65, ERR_OXS_LEXER_NAME_TOO_LONG, "name exceeding limit 64", 1, 1, LREAD_MODE_SINGLE},
                  {"x \"" + n65 + "\"", ERR_OXS_LEXER_NAME_TOO_LONG, "name exceeding limit 64", 1, 3,
                   LREAD_MODE_SINGLE}});
}

TEST_F(LexerFetchTest, Errors)
{
    const LexReadMode S = LREAD_MODE_SINGLE;
    const LexReadMode C = LREAD_MODE_COMBINED;
    const LexReadMode F = LREAD_MODE_FUNCTION;
    expectErrors({
        {"a )", ERR_OXS_LEXER_INVALID_SYMBOL, "invalid symbol )", 1, 3, S},
        {"\x80", ERR_OXS_LEXER_INVALID_SYMBOL, "invalid symbol \x80", 1, 1, S},
        {"$x", ERR_OXS_LEXER_INVALID_SYMBOL, "invalid symbol $", 1, 1, S},
        {"\n  (a", ERR_OXS_LEXER_INCOMPLETE_BRACKET, "incomplete bracket", 2, 3, S},
        {"(a 'b)", ERR_OXS_LEXER_INCOMPLETE_STRING, "incomplete string", 1, 4, S},
        {"(a \"b)", ERR_OXS_LEXER_MISSING_DOUBLE_QUOTE, "missing double quote in identifier", 1, 4, S},
        {"(a /* b)", ERR_OXS_LEXER_INVALID_COMMENT, "invalid comment block text", 1, 4, S},
        {"!x", ERR_OXS_LEXER_INCOMPLETE_OPERATOR, "incomplete operator", 1, 1, S},
        {"a !", ERR_OXS_LEXER_INCOMPLETE_OPERATOR, "incomplete operator", 1, 3, S},
        {"(a -- b)", ERR_OXS_LEXER_INCOMPLETE_BRACKET, "incomplete bracket", 1, 1, S},
        {"10Kx", ERR_OXS_LEXER_INVALID_NUMBER, "invalid number character K", 1, 3, S},
        {"0x1G", ERR_OXS_LEXER_INVALID_NUMBER, "invalid number character x", 1, 2, S},
        {"0x", ERR_OXS_LEXER_INVALID_NUMBER, "invalid number character x", 1, 2, S},
        {"1e5x", ERR_OXS_LEXER_INVALID_NUMBER, "invalid number character x", 1, 4, S},
        {"1dx", ERR_OXS_LEXER_INVALID_NUMBER, "invalid number character x", 1, 3, S},
        {"12ab", ERR_OXS_LEXER_INVALID_NUMBER, "invalid number character a", 1, 3, S},
        {"1\xC3\xA9", ERR_OXS_LEXER_INVALID_NUMBER, "invalid number character \xC3\xA9", 1, 2, S},
        {"1d2", ERR_OXS_LEXER_INVALID_NUMBER, "invalid number character 2", 1, 3, S},
        {"'abc", ERR_OXS_LEXER_INCOMPLETE_STRING, "incomplete string", 1, 1, S},
        {std::string("'ab\0c'", 6), ERR_OXS_LEXER_INCOMPLETE_STRING, "incomplete string", 1, 1, S},
        {"X'0A", ERR_OXS_LEXER_INCOMPLETE_STRING, "incomplete string", 1, 2, S},
        {"b'01", ERR_OXS_LEXER_INCOMPLETE_STRING, "incomplete string", 1, 2, S},
        {"/* x", ERR_OXS_LEXER_INVALID_COMMENT, "invalid comment block text", 1, 1, S},
        {"/*/", ERR_OXS_LEXER_INVALID_COMMENT, "invalid comment block text", 1, 1, S},
        {"/*", ERR_OXS_LEXER_INVALID_COMMENT, "invalid comment block text", 1, 1, S},
        {"\"\"", ERR_OXS_PARSER_INVALID_WORD, "invalid word \"\"", 1, 1, S},
        {"\"abc", ERR_OXS_PARSER_INVALID_WORD, "invalid word \"abc", 1, 1, S},
        {":a.(", ERR_OXS_LEXER_VARIANT_NAME_INVALID, "invalid variant name", 1, 1, S},
        {":a. b", ERR_OXS_LEXER_VARIANT_NAME_INVALID, "invalid variant name", 1, 1, S},
        {":a.b.c", ERR_OXS_LEXER_VARIANT_NAME_INVALID, "invalid variant name", 1, 1, C},
        {"<<a b", ERR_OXS_LEXER_VARIANT_NAME_INVALID, "invalid variant name", 1, 3, S},
        {"<<a", ERR_OXS_LEXER_VARIANT_NAME_INVALID, "invalid variant name", 1, 3, S},
        {"<<<<a>>>>", ERR_OXS_LEXER_VARIANT_NAME_INVALID, "invalid variant name", 1, 3, S},
        {" a.1", ERR_OXS_LEXER_VARIANT_NAME_INVALID, "invalid variant name", 1, 2, C},
        {"a.", ERR_OXS_LEXER_VARIANT_NAME_INVALID, "invalid variant name", 1, 1, C},
        {"f(x).", ERR_OXS_LEXER_VARIANT_NAME_INVALID, "invalid variant name", 1, 6, F},
        {"f(x).(y)", ERR_OXS_LEXER_VARIANT_NAME_INVALID, "invalid variant name", 1, 6, F},
        {"f(x", ERR_OXS_LEXER_INCOMPLETE_BRACKET, "incomplete bracket", 1, 2, F},
    });
}

TEST_F(LexerFetchTest, AFailedScanLeavesAnEmptyWordAtTheFault)
{
    open("abc ]");
    ASSERT_EQ(lexFetch(&lx, &w), 0);
    EXPECT_EQ(lexFetch(&lx, &w), -1);
    expectError(ERR_OXS_LEXER_INVALID_SYMBOL, "invalid symbol ]");
    EXPECT_EQ(w.type, LWORD_EOF);
    EXPECT_EQ(w.itext[0].value.len, 0u);
    expectPos(w.itext[0].pos, 1, 5, 4);
    EXPECT_EQ(lexReread(&lx, &w), 0);  // nothing to read again
    EXPECT_EQ(rest(), "]");
}

TEST_F(LexerFetchTest, FivePartsNeedAnAllocator)
{
    open("a.b.c.d.e", LREAD_MODE_COMBINED);
    LangWord bare;
    lexInitWordItems(nullptr, nullptr, &bare);
    EXPECT_EQ(lexRead(&lx, &bare), -1);
    expectError(ERR_OXS_LEXER_TOO_MANY_NAME_MEMBERS, "name exceeding member limit 4");
    EXPECT_EQ(lx.readMode, LREAD_MODE_COMBINED);

    open("a.b.c.d.e", LREAD_MODE_COMBINED);
    ASSERT_EQ(lexRead(&lx, &w), 0);
    EXPECT_EQ(lexWordCount(&w), 5u);
    EXPECT_EQ(str(lexWordItem(&w, 4)->value), "e");
}

TEST_F(LexerFetchTest, PositionsOfWordsAndParts)
{
    open("a\n  bb\n\tc . d", LREAD_MODE_COMBINED);
    ASSERT_EQ(lexFetch(&lx, &w), 0);
    expectPos(w.itext[0].pos, 1, 1, 0);
    ASSERT_EQ(lexFetch(&lx, &w), 0);
    expectPos(w.itext[0].pos, 2, 3, 4);
    ASSERT_EQ(lexFetch(&lx, &w), 0);
    expectPos(w.itext[0].pos, 3, 2, 8);
    expectPos(lexWordItem(&w, 1)->pos, 3, 6, 12);
    ASSERT_EQ(lexFetch(&lx, &w), 0);
    EXPECT_EQ(w.type, LWORD_EOF);
    expectPos(w.itext[0].pos, 3, 7, 13);
}

// Comments, quoted names and strings may span lines: the words after them stand on the right
// line and column, and a line comment leaves its LF in the text.
TEST_F(LexerFetchTest, PositionsAfterWordsThatSpanLines)
{
    struct Case {
        std::string text;
        CodUint32 line;
        CodUint32 column;
        CodUint32 offset;
    };
    const Case cases[] = {
        {"/* a\n b */ c", 2, 7, 11},
        {"/*+ a\n\n*/c", 3, 3, 9},
        {"\"a\nb\" c", 2, 4, 6},
        {"'x\ny' c", 2, 4, 6},
        {"(a,\n b) c", 2, 5, 8},
        {"--a\n  c", 2, 3, 6},
    };
    for (const Case& c : cases) {
        open(c.text);
        ASSERT_EQ(lexFetch(&lx, &w), 0) << c.text;
        ASSERT_EQ(lexFetch(&lx, &w), 0) << c.text;
        EXPECT_EQ(str(w.itext[0].value), "c") << c.text;
        EXPECT_EQ(w.itext[0].pos.line, c.line) << c.text;
        EXPECT_EQ(w.itext[0].pos.column, c.column) << c.text;
        EXPECT_EQ(w.itext[0].pos.offset, c.offset) << c.text;
    }
    open("--a\nb");
    ASSERT_EQ(lexFetch(&lx, &w), 0);
    EXPECT_EQ(rest(), "\nb");
}

TEST_F(LexerFetchTest, SemicolonEndsTheStatementOnlyAtTheBase)
{
    open("a; b", LREAD_MODE_SINGLE, COD_TRUE);
    ASSERT_EQ(lexFetch(&lx, &w), 0);
    ASSERT_EQ(lexFetch(&lx, &w), 0);
    EXPECT_EQ(w.type, LWORD_EOF);
    EXPECT_EQ(str(w.itext[0].value), ";");
    EXPECT_TRUE(lx.hasMoreSql);
    EXPECT_EQ(rest(), "; b");  // the ";" stays

    open("(a; b)", LREAD_MODE_SINGLE, COD_TRUE);
    ASSERT_EQ(lexFetch(&lx, &w), 0);
    ASSERT_EQ(lexPushWord(&lx, &w), 0);
    ASSERT_EQ(lexFetch(&lx, &w), 0);
    ASSERT_EQ(lexFetch(&lx, &w), 0);
    EXPECT_EQ(w.type, LWORD_CHAR);
    EXPECT_FALSE(lx.hasMoreSql);
}

TEST_F(LexerFetchTest, EndOfTextIsAnEmptyWordAtTheCurrentPosition)
{
    open("   ");
    ASSERT_EQ(lexFetch(&lx, &w), 0);
    EXPECT_EQ(w.type, LWORD_EOF);
    EXPECT_EQ(w.itext[0].value.len, 0u);
    EXPECT_EQ(lexWordCount(&w), 1u);
}

namespace {

struct HookState {
    int fetchCalls = 0;
    int itemCalls = 0;
};

CodResult hookFetch(Lexer* lexer, LangWord* word, CodBool* handled)
{
    auto* state = static_cast<HookState*>(lexer->compat->handler);
    state->fetchCalls++;
    LangText* t = lexCurrText(lexer);
    if (t->value.len > 0 && t->value.str[0] == '#') {
        lexResetItems(word);
        word->itext[0].pos = t->pos;
        word->itext[0].value = CodText{t->value.str, 1, 0};
        word->type = LWORD_CHAR;
        t->value.str++;
        t->value.len--;
        *handled = COD_TRUE;
    }
    return 0;
}

// Reads a backquoted name part.
CodResult hookItem(Lexer* lexer, LangWord* word, LangText* item)
{
    (void)word;
    auto* state = static_cast<HookState*>(lexer->compat->handler);
    state->itemCalls++;
    LangText* t = lexCurrText(lexer);
    CodUint32 n = 0;
    while (n < t->value.len && t->value.str[n] != ' ' && t->value.str[n] != '.') {
        n++;
    }
    item->pos = t->pos;
    item->value = CodText{t->value.str, n, 0};
    t->value.str += n;
    t->value.len -= n;
    return 0;
}

}  // namespace

TEST_F(LexerFetchTest, DialectHooksAreOfferedFirst)
{
    HookState state;
    CompatLexer compat{};
    compat.handler = &state;
    compat.fetch = hookFetch;
    compat.fetchVariantItem = hookItem;
    memcpy(compat.splitChars, gSplitChars, sizeof(compat.splitChars));
    memcpy(compat.invalidNameChars, gInvalidNameChars, sizeof(compat.invalidNameChars));
    open("#a.select 1", LREAD_MODE_COMBINED);
    lx.compat = &compat;
    std::vector<Word> words = fetchAll();
    EXPECT_EQ(words, (std::vector<Word>{W(LWORD_CHAR, "#"), W(LWORD_NAME, 0, {"a", "select"}),
                                        W(LWORD_NUMBER, LNUM_INTEGER, {"1"})}));
    EXPECT_EQ(state.itemCalls, 2);
    EXPECT_GE(state.fetchCalls, 4);
}
