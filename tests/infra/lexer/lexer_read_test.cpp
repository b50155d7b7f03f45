// The reading operations: real words, keyword tests and options, kind readers, name checks, the
// end of the text, collecting, raw words and the special readers.
#include <gtest/gtest.h>

#include <cstring>

#include "infra/lexer/lexer_fixture.h"

using namespace lextest;

class LexerReadTest : public LexerTest {
protected:
    // The error record is as the read found it, and the text is back where it stood.
    void expectUntouched(const std::string& text)
    {
        EXPECT_EQ(codGetErrorCode(), 0u);
        EXPECT_EQ(codGetErrorStackDepth(), 0u);
        EXPECT_EQ(rest(), text);
    }

    void expectErrorAt(CodError code, const char* message, CodUint32 line, CodUint32 column)
    {
        EXPECT_EQ(codGetErrorPos().line, line);
        EXPECT_EQ(codGetErrorPos().column, column);
        expectError(code, message);
    }
};

TEST_F(LexerReadTest, ReadSkipsCommentsAndHintsRead2KeepsHints)
{
    open("-- c\n/*+ h */ /* c */ a");
    ASSERT_EQ(lexRead(&lx, &w), 0);
    EXPECT_EQ(wordOf(&w), W(LWORD_NAME, "a"));
    open("-- c\n/*+ h */ /* c */ a");
    ASSERT_EQ(lexRead2(&lx, &w), 0);
    EXPECT_EQ(wordOf(&w), W(LWORD_HINT, "/*+ h */"));
}

TEST_F(LexerReadTest, ReadClearsCallerFlags)
{
    open("'s'");
    w.isDblink = 1;
    w.isExtraMember = 1;
    w.namable = 1;
    ASSERT_EQ(lexRead(&lx, &w), 0);
    EXPECT_EQ(w.isDblink, 0);
    EXPECT_EQ(w.isExtraMember, 0);
    EXPECT_EQ(w.namable, 0);
    EXPECT_EQ(w.tokenId, -1);
}

TEST_F(LexerReadTest, ReadInModeRestoresTheMode)
{
    open("a.b c");
    ASSERT_EQ(lexReadInMode(&lx, &w, LREAD_MODE_COMBINED), 0);
    EXPECT_EQ(lexWordCount(&w), 2u);
    EXPECT_EQ(lx.readMode, LREAD_MODE_SINGLE);
}

TEST_F(LexerReadTest, RereadUnderAnotherMode)
{
    open("a.b c");
    ASSERT_EQ(lexRead(&lx, &w), 0);
    EXPECT_EQ(lexWordCount(&w), 1u);
    lx.readMode = LREAD_MODE_COMBINED;
    ASSERT_EQ(lexReread(&lx, &w), 0);
    EXPECT_EQ(wordOf(&w), W(LWORD_NAME, 0, {"a", "b"}));

    open("/* c */ x");
    ASSERT_EQ(lexFetch(&lx, &w), 0);
    ASSERT_EQ(lexReread(&lx, &w), 0);
    EXPECT_EQ(w.type, LWORD_COMMENT);  // a comment is read again by the scanner alone
    EXPECT_EQ(rest(), " x");
}

TEST_F(LexerReadTest, RemoveCommentStopsQuietlyAtAnUnclosedComment)
{
    open("  -- a\n /* b */ /* open");
    lexRemoveComment(&lx);
    expectUntouched("/* open");
}

TEST_F(LexerReadTest, TryReadKeyword)
{
    struct Case {
        const char* text;
        const char* keyword;
        bool match;
        const char* rest;
    };
    const Case cases[] = {
        {"from t", "FROM", true, " t"},
        {"FROM(", "FROM", true, "("},
        {"FROMx", "FROM", false, "FROMx"},
        {"fro", "FROM", false, "fro"},
        {"FROM", "FROM", true, ""},
        {"(a", "(", true, "a"},
        {"=1", "=", true, "1"},
        {"  -- c\n /* d */ from", "from", true, ""},
        {"group  by x", "GROUP BY", false, "group  by x"},
        {"group by x", "GROUP BY", true, " x"},
        {"", "", true, ""},
        {" -- only a comment", "x", false, ""},
    };
    for (const Case& c : cases) {
        open(c.text);
        EXPECT_EQ(lexTryRead(&lx, c.keyword), c.match ? COD_TRUE : COD_FALSE) << c.text;
        EXPECT_EQ(rest(), c.rest) << c.text;
    }
}

TEST_F(LexerReadTest, TryRead2GivesThePositionAfterComments)
{
    open("/* c */\n  into");
    CodTextPos at{};
    EXPECT_TRUE(lexTryRead2(&lx, "INTO", &at));
    expectPos(at, 2, 3, 10);
    expectPos(lexCurrPos(&lx), 2, 7, 14);
}

TEST_F(LexerReadTest, ReadExpected)
{
    open("IN TO");
    EXPECT_EQ(lexReadExpected(&lx, "INTO"), -1);
    expectErrorAt(ERR_OXS_LEXER_WORD_EXPECTED, "\"INTO\" expected but missing", 1, 1);
    open("into x");
    EXPECT_EQ(lexReadExpected(&lx, "INTO"), 0);
}

TEST_F(LexerReadTest, Options)
{
    struct Case {
        const char* text;
        const char* options;
        bool match;
        CodUint32 id;
        const char* rest;
    };
    const Case cases[] = {
        {"off;", "ON|OFF", true, 1, ";"},
        {"ON", "ON|OFF", true, 0, ""},
        {"onx", "ON|OFF", false, 0xFFFFFFFFu, "onx"},
        {"/* c */ Off x", "ON|OFF", true, 1, " x"},
        {"(a", "=|(", false, 0xFFFFFFFFu, "(a"},  // an alternative needs a split character after it
        {"( a", "=|(", true, 1, " a"},
        {"", "ON|OFF", false, 0xFFFFFFFFu, ""},
    };
    for (const Case& c : cases) {
        open(c.text);
        CodUint32 id = 7;
        EXPECT_EQ(lexTryReadOptions(&lx, c.options, &id), c.match ? COD_TRUE : COD_FALSE) << c.text;
        EXPECT_EQ(id, c.id) << c.text;
        EXPECT_EQ(rest(), c.rest) << c.text;
    }
    open("maybe");
    CodUint32 id = 0;
    EXPECT_EQ(lexReadOptions(&lx, "ON|OFF", &id), -1);
    expectErrorAt(ERR_OXS_LEXER_WORD_EXPECTED, "\"ON|OFF\" expected but missing", 1, 1);
}

TEST_F(LexerReadTest, TryReadHintAndBrackets)
{
    open("/*+ h */ x");
    EXPECT_TRUE(lexTryReadHint(&lx, &w));
    EXPECT_EQ(rest(), " x");
    EXPECT_FALSE(lexTryReadHint(&lx, &w));
    expectUntouched(" x");

    open("(a) b");
    EXPECT_TRUE(lexTryReadBrackets(&lx, &w));
    EXPECT_FALSE(lexTryReadBrackets(&lx, &w));
    expectUntouched(" b");

    // A failing scan is no failure of a try: its error is gone and the text back.
    open("'open");
    EXPECT_FALSE(lexTryReadBrackets(&lx, &w));
    expectUntouched("'open");
}

TEST_F(LexerReadTest, TryFormsKeepEarlierErrors)
{
    COD_RAISE(ERR_CMM_INVALID_PARAMETER, "earlier");
    open("'open");
    EXPECT_FALSE(lexTryReadNumber(&lx, &w));
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_INVALID_PARAMETER));
    EXPECT_EQ(codGetErrorStackDepth(), 1u);
    EXPECT_STREQ(codGetLastErrorMsg(), "earlier");
}

TEST_F(LexerReadTest, IsEncloseBrackets)
{
    struct Case {
        const char* text;
        bool enclosed;
    };
    const Case cases[] = {
        {"(a) b", true}, {"(a)", true}, {"(a) + 1", false}, {"(a) || b", false}, {"(a) /* c */ * 2", false},
        {"a", false},    {"(a) 'x", false},
    };
    for (const Case& c : cases) {
        open(c.text);
        EXPECT_EQ(lexIsEncloseBrackets(&lx), c.enclosed ? COD_TRUE : COD_FALSE) << c.text;
        expectUntouched(c.text);
    }
}

TEST_F(LexerReadTest, KindReaders)
{
    struct Case {
        const char* text;
        CodResult (*read)(Lexer*, LangWord*);
        CodError code;
        const char* message;
        CodUint32 column;
    };
    const Case cases[] = {
        {"12", lexReadNumber, 0, "", 0},
        {"abc d", lexReadNumber, ERR_OXS_LEXER_NUMBER_EXPECTED, "number expected", 4},
        {"10K", lexReadSize, 0, "", 0},
        {"7", lexReadSize, 0, "", 0},
        {"'7'", lexReadSize, ERR_OXS_LEXER_SIZE_EXPECTED, "size expected", 4},
        {"'a'", lexReadString, 0, "", 0},
        {"", lexReadString, ERR_OXS_LEXER_STRING_EXPECTED, "string expected", 1},
        {"(1)", lexReadBrackets, 0, "", 0},
        {"x", lexReadBrackets, ERR_OXS_LEXER_BRACKET_EXPECTED, "bracket expected", 2},
    };
    for (const Case& c : cases) {
        open(c.text);
        EXPECT_EQ(c.read(&lx, &w), c.code == 0 ? 0 : -1) << c.text;
        if (c.code != 0) {
            EXPECT_EQ(codGetErrorPos().column, c.column) << c.text;
            expectError(c.code, c.message);
        }
    }
    open("x");
    EXPECT_FALSE(lexTryReadNumber(&lx, &w));
    expectUntouched("x");
    EXPECT_FALSE(lexTryReadString(&lx, &w));
    expectUntouched("x");
    open("'s' 5");
    EXPECT_TRUE(lexTryReadString(&lx, &w));
    EXPECT_TRUE(lexTryReadNumber(&lx, &w));
}

TEST_F(LexerReadTest, NamesAndReservedWords)
{
    struct Case {
        const char* text;
        LexReadMode mode;
        bool name;       // lexReadName succeeds
        bool identifier; // lexVerifyIdentifier accepts what was read
        CodUint32 column;
    };
    const Case cases[] = {
        {"emp", LREAD_MODE_SINGLE, true, true, 0},
        {"table", LREAD_MODE_SINGLE, true, true, 0},
        {"SELECT", LREAD_MODE_SINGLE, false, true, 1},
        {"ROWNUM", LREAD_MODE_SINGLE, false, true, 1},
        {"rowid", LREAD_MODE_SINGLE, false, true, 1},
        {"\"ROWNUM\"", LREAD_MODE_SINGLE, true, true, 0},
        {"s.rowscn", LREAD_MODE_COMBINED, false, true, 3},
        {"s.rowid.*", LREAD_MODE_COMBINED, false, true, 3},
        {"t.*", LREAD_MODE_COMBINED, true, true, 0},
        {"f(1)", LREAD_MODE_FUNCTION, true, true, 0},
        {"f(1).g", LREAD_MODE_FUNCTION, false, false, 1},
        {"'x'", LREAD_MODE_SINGLE, false, false, 1},
        {"12", LREAD_MODE_SINGLE, false, false, 1},
    };
    for (const Case& c : cases) {
        open(c.text, c.mode);
        EXPECT_EQ(lexReadName(&lx, &w), c.name ? 0 : -1) << c.text;
        if (!c.name) {
            EXPECT_EQ(codGetErrorPos().column, c.column) << c.text;
            expectError(ERR_OXS_LEXER_VARIANT_NAME_INVALID, "invalid variant name");
        }
        EXPECT_EQ(lexVerifyIdentifier(&lx, &w), c.identifier ? 0 : -1) << c.text;
        codCleanError();
    }
    open("select");
    EXPECT_FALSE(lexTryReadName(&lx, &w));
    expectUntouched("select");
}

TEST_F(LexerReadTest, VerifyWalksWholeCharacters)
{
    LangWord made;
    lexInitWordItems(nullptr, nullptr, &made);
    lexResetItems(&made);
    made.type = LWORD_NAME_EX;
    made.namable = 1;
    open("");
    struct Case {
        std::string part;
        CodError code;
    };
    const Case cases[] = {
        {"\xC3\xA9t\xC3\xA9", 0},
        {"a@b", ERR_OXS_LEXER_VARIANT_NAME_INVALID},
        {"\"a@b\"", 0},
        {"ab\xC3", ERR_CMM_UTF8_BUFFER_SMALL},  // a broken character passes its error on
    };
    for (const Case& c : cases) {
        made.itext[0].value = textOf(c.part);
        EXPECT_EQ(lexVerifyName(&lx, &made), c.code == 0 ? 0 : -1) << c.part;
        EXPECT_EQ(codGetErrorCode(), c.code) << c.part;
        codCleanError();
    }
}

TEST_F(LexerReadTest, ReadNameInModeAndDataType)
{
    open("a.b.c");
    ASSERT_EQ(lexReadNameInMode(&lx, &w, LREAD_MODE_COMBINED), 0);
    EXPECT_EQ(lexWordCount(&w), 3u);
    EXPECT_EQ(lx.readMode, LREAD_MODE_SINGLE);

    open("number sys.number");
    ASSERT_EQ(lexReadDataType(&lx, &w), 0);
    EXPECT_EQ(w.tokenId, KW_NUMBER);
    ASSERT_EQ(lexReadDataType(&lx, &w), 0);
    EXPECT_EQ(lexWordCount(&w), 2u);
    EXPECT_EQ(w.tokenId, -1);
    EXPECT_EQ(lx.readMode, LREAD_MODE_SINGLE);
}

TEST_F(LexerReadTest, RoleNameAcceptsConnect)
{
    open("connect");
    EXPECT_EQ(lexReadRoleName(&lx, &w), 0);
    EXPECT_EQ(codGetErrorCode(), 0u);
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
    open("select");
    EXPECT_EQ(lexReadRoleName(&lx, &w), -1);
    expectError(ERR_OXS_LEXER_VARIANT_NAME_INVALID, "invalid variant name");
}

TEST_F(LexerReadTest, TableNameReplacesFailuresButNameTooLong)
{
    open("s.t x");
    ASSERT_EQ(lexReadTableName(&lx, &w, LREAD_MODE_COMBINED), 0);
    EXPECT_EQ(lexWordCount(&w), 2u);

    open("  )");
    EXPECT_EQ(lexReadTableName(&lx, &w, LREAD_MODE_COMBINED), -1);
    EXPECT_EQ(codGetErrorStackDepth(), 1u);
    expectErrorAt(ERR_OXS_PARSER_INVALID_TABLE_NAME, "missing or invalid table name", 1, 3);

    open(std::string(65, 't'));
    EXPECT_EQ(lexReadTableName(&lx, &w, LREAD_MODE_COMBINED), -1);
    expectError(ERR_OXS_LEXER_NAME_TOO_LONG, "name exceeding limit 64");
}

TEST_F(LexerReadTest, DblinkNames)
{
    open("  lnk . dom.com rest", LREAD_MODE_COMBINED);
    ASSERT_EQ(lexReadDblinkName(&lx, &w), 0);
    EXPECT_EQ(wordOf(&w), W(LWORD_NAME, 0, {"lnk", "dom", "com"}));
    EXPECT_EQ(lx.readMode, LREAD_MODE_COMBINED);
    EXPECT_EQ(rest(), "rest");

    struct Case {
        const char* text;
        CodError code;
        const char* message;
        CodUint32 column;
    };
    const Case cases[] = {
        {"select", ERR_OXS_LEXER_INVALID_SYMBOL, "invalid symbol @", 1},
        {"lnk.1", ERR_OXS_LEXER_VARIANT_NAME_INVALID, "invalid variant name", 5},
        {"lnk.select", ERR_OXS_LEXER_VARIANT_NAME_INVALID, "invalid variant name", 1},
    };
    for (const Case& c : cases) {
        open(c.text);
        EXPECT_EQ(lexReadDblinkName(&lx, &w), -1) << c.text;
        expectErrorAt(c.code, c.message, 1, c.column);
    }

    open("a.b.c.d.e");
    LangWord bare;
    lexInitWordItems(nullptr, nullptr, &bare);
    EXPECT_EQ(lexReadDblinkName(&lx, &bare), -1);
    expectError(ERR_OXS_LEXER_TOO_MANY_NAME_MEMBERS, "name exceeding member limit 4");
}

TEST_F(LexerReadTest, DblinkNotAllowed)
{
    open("  @lnk");
    EXPECT_EQ(lexCheckDblinkNotAllowed(&lx), -1);
    expectErrorAt(ERR_OXS_VERIFY_DBLINK_TABLE_EXCL, "operations on dblink table are not allowed", 1, 3);
    EXPECT_EQ(rest(), "lnk");
    open("where");
    EXPECT_EQ(lexCheckDblinkNotAllowed(&lx), 0);
    EXPECT_EQ(rest(), "where");
}

TEST_F(LexerReadTest, EndOfText)
{
    open("  -- trailing comment");
    EXPECT_EQ(lexReadEof(&lx), 0);
    open(" x");
    EXPECT_EQ(lexReadEof(&lx), -1);
    expectErrorAt(ERR_CMM_PARSER_ERROR, "end of text expected but x found", 1, 2);
    open("\n\xC3\xA9");
    EXPECT_EQ(lexReadEof(&lx), -1);
    expectErrorAt(ERR_CMM_PARSER_ERROR, "end of text expected but \xC3\xA9 found", 2, 1);

    open(" ; select 1");  // without allowMoreSql a ";" is just the next character
    EXPECT_EQ(lexReadEof(&lx), -1);
    expectErrorAt(ERR_CMM_PARSER_ERROR, "end of text expected but ; found", 1, 2);

    open(" ; select 1", LREAD_MODE_SINGLE, COD_TRUE);
    EXPECT_EQ(lexReadEof(&lx), 0);
    EXPECT_TRUE(lx.hasMoreSql);
    EXPECT_EQ(rest(), "; select 1");

    open("(a;)", LREAD_MODE_SINGLE, COD_TRUE);
    ASSERT_EQ(lexRead(&lx, &w), 0);
    ASSERT_EQ(lexPushWord(&lx, &w), 0);
    ASSERT_EQ(lexRead(&lx, &w), 0);
    EXPECT_FALSE(lexTryReadEof(&lx));  // a nested ";" ends nothing
    EXPECT_FALSE(lx.hasMoreSql);
}

TEST_F(LexerReadTest, ReadTextUntilWord)
{
    struct Case {
        const char* text;
        CodUint32 maxItems;
        CodUint32 bufSize;
        CodError code;
        const char* result;  // or the message
    };
    const Case cases[] = {
        {"a b FROM t", 2, 64, 0, "a b"},
        {"a b c FROM t", 2, 64, ERR_OXS_PARSER_UNEXPECTED_WORD, "unexpected word a b"},
        {"a b c", 2, 64, ERR_OXS_LEXER_WORD_EXPECTED, "\"FROM\" expected but missing"},
        {"a b", 5, 64, ERR_OXS_LEXER_WORD_EXPECTED, "\"FROM\" expected but missing"},
        {"a FROM t", 0, 64, 0, "a"},  // the first word is taken whatever the limit
        {"a b FROM t", 0, 64, ERR_OXS_PARSER_UNEXPECTED_WORD, "unexpected word a"},
        {"a b FROM t", 1, 64, ERR_OXS_PARSER_UNEXPECTED_WORD, "unexpected word a"},
        {"", 5, 64, ERR_OXS_LEXER_WORD_EXPECTED, "\"FROM\" expected but missing"},
        {"ab c FROM", 5, 5, 0, "ab c"},  // 4 bytes and the NUL fill the 5 given
        {"ab c FROM", 5, 4, ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit"},
        {"abcd FROM", 5, 4, ERR_CMM_COPY_DATA,
         "source string's length(4) must less than the buffer size(3)"},
    };
    for (const Case& c : cases) {
        open(c.text);
        char buf[80];
        memset(buf, 'Z', sizeof(buf));
        CodText text{buf, 0, 0};
        CodResult r = lexReadTextUntilWord(&lx, &w, "FROM", "FROM", c.maxItems, &text, c.bufSize);
        EXPECT_EQ(r, c.code == 0 ? 0 : -1) << c.text;
        if (c.code == 0) {
            EXPECT_STREQ(buf, c.result) << c.text;
            EXPECT_EQ(rest(), c.text + strlen(c.result) + 5) << c.text;
        } else {
            expectError(c.code, c.result);
        }
        for (CodUint32 i = c.bufSize; i < sizeof(buf); i++) {
            ASSERT_EQ(buf[i], 'Z') << c.text << " byte " << i;
        }
    }

    open("FROM t");
    char buf[8] = "keep";
    CodText text{buf, 4, 0};
    EXPECT_EQ(lexReadTextUntilWord(&lx, &w, "FROM", "FROM", 2, &text, sizeof(buf)), 0);
    EXPECT_EQ(text.len, 4u);
    EXPECT_EQ(rest(), " t");
}

TEST_F(LexerReadTest, RawWords)
{
    open("a'b c' d");
    ASSERT_EQ(lexReadWord(&lx, &w), 0);
    EXPECT_EQ(wordOf(&w), W(LWORD_RAW, "a'b c'"));
    expectPos(w.itext[0].pos, 1, 2, 1);  // recorded one column and one offset after its first byte
    ASSERT_EQ(lexReadWord(&lx, &w), 0);
    EXPECT_EQ(wordOf(&w), W(LWORD_RAW, "d"));
    ASSERT_EQ(lexReadWord(&lx, &w), 0);
    EXPECT_EQ(w.type, LWORD_EOF);

    open("a 'b c'\td");
    ASSERT_EQ(lexReadWord(&lx, &w), 0);
    EXPECT_EQ(str(w.itext[0].value), "a");
    ASSERT_EQ(lexReadWord(&lx, &w), 0);
    EXPECT_EQ(str(w.itext[0].value), "'b c'\td");  // a TAB does not end a raw word
    EXPECT_EQ(w.namable, 0);
    EXPECT_EQ(w.tokenId, -1);

    open("set x;y", LREAD_MODE_SINGLE, COD_TRUE);
    ASSERT_EQ(lexReadWord(&lx, &w), 0);
    ASSERT_EQ(lexReadWord(&lx, &w), 0);
    EXPECT_EQ(str(w.itext[0].value), "x");
    EXPECT_TRUE(lx.hasMoreSql);
    EXPECT_EQ(rest(), ";y");
    ASSERT_EQ(lexReadWord(&lx, &w), 0);
    EXPECT_EQ(w.type, LWORD_EOF);

    open(std::string(32000, 'r'));
    ASSERT_EQ(lexReadWord(&lx, &w), 0);
    EXPECT_EQ(w.itext[0].value.len, 32000u);
    open(" " + std::string(32001, 'r'));
    EXPECT_EQ(lexReadWord(&lx, &w), -1);
    expectErrorAt(ERR_OXS_LEXER_STRING_TOO_LONG, "string exceeding limit 32000", 1, 2);
}

TEST_F(LexerReadTest, DateFormatWords)
{
    struct Case {
        const char* text;
        const char* word;
    };
    const Case cases[] = {
        {"'yyyy mm' x", "'yyyy mm'"}, {"\"T\"x", "\"T\""}, {"YYYY-MM", "YYYY"}, {"-MM", ""}, {"Mon_\"x\" y", "Mon_\"x\""},
    };
    for (const Case& c : cases) {
        open(c.text);
        ASSERT_EQ(lexReadDateFormatWord(&lx, &w), 0) << c.text;
        EXPECT_EQ(wordOf(&w), W(LWORD_RAW, c.word)) << c.text;
    }
    open("\"T");
    EXPECT_EQ(lexReadDateFormatWord(&lx, &w), -1);
    expectError(ERR_OXS_LEXER_INCOMPLETE_BRACKET, "incomplete bracket");
    open("  ");
    ASSERT_EQ(lexReadDateFormatWord(&lx, &w), 0);
    EXPECT_EQ(w.type, LWORD_EOF);
}

TEST_F(LexerReadTest, Passwords)
{
    open(" \"pa ss;%\" rest");
    ASSERT_EQ(lexReadPassword(&lx, &w), 0);
    EXPECT_EQ(wordOf(&w), W(LWORD_PASSWORD, "pa ss;%"));
    expectPos(w.itext[0].pos, 1, 3, 2);
    EXPECT_EQ(rest(), " rest");

    open("Secr3t! next");
    ASSERT_EQ(lexReadPassword(&lx, &w), 0);
    EXPECT_EQ(wordOf(&w), W(LWORD_PASSWORD, "Secr3t!"));

    open("   ");
    EXPECT_EQ(lexReadPassword(&lx, &w), -1);
    expectError(ERR_OXS_LEXER_PASSWORD_EXPECTED, "password text expected");

    // A refused password is never echoed, not even in part.
    const char* refused[] = {"pa;ss", "sec'ret", "\"ab", "a\"b\"", "\"a\"\"b\"", "\"\""};
    for (const char* text : refused) {
        open(std::string("  ") + text);
        EXPECT_EQ(lexReadPassword(&lx, &w), -1) << text;
        expectErrorAt(ERR_OXS_PARSER_INVALID_WORD, "invalid word ******", 1, 3);
    }
}

// Under a dialect a quoted password starts and ends with bytes of the dialect's split table,
// which are removed like the double quotes.
TEST_F(LexerReadTest, PasswordsUnderADialect)
{
    CompatLexer compat{};
    memcpy(compat.splitChars, gSplitChars, sizeof(compat.splitChars));
    memcpy(compat.invalidNameChars, gInvalidNameChars, sizeof(compat.invalidNameChars));
    compat.splitChars[static_cast<unsigned char>('#')] = 1;
    struct Case {
        const char* text;
        const char* password;  // null: refused
    };
    const Case cases[] = {
        {"\"p w\" rest", "p w"},
        {"#\"p w\"# rest", "\"p w\""},
        {"a\"p w\"b rest", nullptr},
        {"#\"p\"\"w\"# rest", nullptr},
        {"p;w", nullptr},
    };
    for (const Case& c : cases) {
        open(c.text);
        lx.compat = &compat;
        if (c.password != nullptr) {
            ASSERT_EQ(lexReadPassword(&lx, &w), 0) << c.text;
            EXPECT_EQ(wordOf(&w), W(LWORD_PASSWORD, c.password)) << c.text;
        } else {
            EXPECT_EQ(lexReadPassword(&lx, &w), -1) << c.text;
            expectErrorAt(ERR_OXS_PARSER_INVALID_WORD, "invalid word ******", 1, 1);
        }
    }
}

TEST_F(LexerReadTest, ExternalJavaNames)
{
    open(" com.acme.Tools.run(java.lang.String)");
    LangText method{};
    ASSERT_EQ(lexReadExtJavaName(&lx, &w, &method), 0);
    EXPECT_EQ(wordOf(&w), W(LWORD_NAME, "com.acme.Tools.run"));
    EXPECT_EQ(w.namable, 1);
    EXPECT_EQ(str(method.value), "run");
    expectPos(method.pos, 1, 17, 16);
    EXPECT_EQ(rest(), "(java.lang.String)");

    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"nodot x", "invalid external java procedure signature nodot"},
        {"", "invalid external java procedure signature "},
        {"1a.b", "invalid external java procedure signature 1a.b"},
    };
    for (const Case& c : cases) {
        open(c.text);
        EXPECT_EQ(lexReadExtJavaName(&lx, &w, &method), -1) << c.text;
        expectError(ERR_PL_INVALID_EXT_JAVA_SIG, c.message);
    }
}

TEST_F(LexerReadTest, BracketsLeaderDescendsThroughNestedGroups)
{
    open("((  select 1 from t)) x");
    ASSERT_EQ(lexRead(&lx, &w), 0);
    LangText group = w.itext[0];
    LangWord leader;
    lexInitWordItems(nullptr, nullptr, &leader);
    ASSERT_EQ(lexGetBracketsLeader(&lx, &group, &leader), 0);
    EXPECT_EQ(leader.tokenId, KW_SELECT);
    expectPos(leader.itext[0].pos, 1, 5, 4);
    EXPECT_EQ(lx.stack.depth, 0u);
    EXPECT_EQ(rest(), " x");
}

TEST_F(LexerReadTest, SkipErrLine)
{
    open("bad stuff\nnext");
    lexSkipErrLine(&lx);
    EXPECT_EQ(rest(), "\nnext");
    expectPos(lexCurrPos(&lx), 1, 10, 9);
    lexSkipErrLine(&lx);  // a text that starts with LF stays
    EXPECT_EQ(rest(), "\nnext");

    open("no line feed");
    lexSkipErrLine(&lx);
    EXPECT_EQ(rest(), "");

    open("(a) b");
    ASSERT_EQ(lexRead(&lx, &w), 0);
    ASSERT_EQ(lexPushWord(&lx, &w), 0);
    lexSkipErrLine(&lx);
    EXPECT_EQ(lx.stack.depth, 0u);
    EXPECT_EQ(rest(), " b");
}

TEST_F(LexerReadTest, Read2BackslashStopsAtTheSlashLine)
{
    open("begin\n  x := '/';\n \t/ \nselect 1");
    lexRead2Backslash(&lx);
    EXPECT_EQ(rest(), "\nselect 1");
    expectPos(lexCurrPos(&lx), 3, 5, 22);

    open("begin\nnull;\nend;");
    lexRead2Backslash(&lx);
    EXPECT_EQ(rest(), "");

    open("/\nx");
    lexRead2Backslash(&lx);
    EXPECT_EQ(rest(), "\nx");
}

// Dotted names of more than four parts through every reader of names: with an allocator the word
// holds them all; without one the fifth part is refused. Either way the word stays whole and a
// word used before reads the next name cleanly.
TEST_F(LexerReadTest, DottedNamesOfMoreThanFourParts)
{
    struct Case {
        const char* name;
        CodResult (*read)(Lexer*, LangWord*);
    };
    const Case cases[] = {
        {"read", [](Lexer* l, LangWord* w) { return lexReadInMode(l, w, LREAD_MODE_COMBINED); }},
        {"function", [](Lexer* l, LangWord* w) { return lexReadInMode(l, w, LREAD_MODE_FUNCTION); }},
        {"name", [](Lexer* l, LangWord* w) { return lexReadNameInMode(l, w, LREAD_MODE_COMBINED); }},
        {"dblink", lexReadDblinkName},
    };
    const std::vector<std::string> six = {"a", "b", "c", "d", "e", "f"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open("a.b.c.d.e.f g . h . i . j . k . l");
        ASSERT_EQ(c.read(&lx, &w), 0) << codGetLastErrorMsg();
        EXPECT_EQ(wordOf(&w), W(LWORD_NAME, 0, six));
        ASSERT_EQ(c.read(&lx, &w), 0) << codGetLastErrorMsg();
        EXPECT_EQ(wordOf(&w), W(LWORD_NAME, 0, {"g", "h", "i", "j", "k", "l"}));

        open("a.b.c.d.e.f");
        LangWord bare;
        lexInitWordItems(nullptr, nullptr, &bare);
        EXPECT_EQ(c.read(&lx, &bare), -1);
        expectError(ERR_OXS_LEXER_TOO_MANY_NAME_MEMBERS, "name exceeding member limit 4");
        EXPECT_LE(lexWordCount(&bare), 4u);
        codCleanError();
    }
}
