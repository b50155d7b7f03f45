// The lexer's tables, set-up, text stack, keyword lookup and word helpers.
#include <gtest/gtest.h>

#include <cstring>

#include "infra/lexer/lexer_fixture.h"
#include "string/oxi_collation.h"

using namespace lextest;

// Checks the lexer against fixed expectations, from its byte tables up to whole words. The table
// tests read the global arrays directly, while many fixture tests call open() to put lx over a
// short text, read into w, and then compare the word, the remaining text and the position. The
// order matters there: a word must be read before it can be pushed, restored or measured, and
// fields such as compat are set after open(). Calls that later lines depend on are asserted, so a
// failure ends the test before stale state is compared.
TEST(LexerTables, CharacterClasses)
{
    struct Case {
        const char* bytes;
        CodUint32 cls;
    };
    const Case cases[] = {
        {"0123456789.", LWORD_NUMBER},
        {"%&*+-/^|", LWORD_OPERATOR},
        {"'", LWORD_STRING},
        {"(", LWORD_BRACKETS},
        {":?", LWORD_PARAM},
        {"AZaz_\"", LWORD_NAME},
        {",", LWORD_CHAR},
        {"!<=>", LWORD_COMPARISON},
        {";", LEX_CLASS_STATEMENT_END},
        {")[]{}$#@`~\\ \t\n", 0},
    };
    for (const Case& c : cases) {
        for (const char* p = c.bytes; *p != '\0'; p++) {
            // The cast keeps the index non-negative on platforms where char is signed.
            EXPECT_EQ(g_typeMap[static_cast<CodUint8>(*p)], c.cls) << "byte " << *p;
        }
    }
    // The loop above stops at NUL, so byte 0 cannot be listed among the cases and is checked by
    // itself.
    EXPECT_EQ(g_typeMap[0], 0u);
    for (int b = 128; b < 256; b++) {
        EXPECT_EQ(g_typeMap[b], 0u) << b;
    }
}

TEST(LexerTables, ByteSets)
{
    // Gathers the bytes with a nonzero entry in ascending order. The expected strings must
    // therefore be written in byte order, and a missing byte fails just as an extra one does.
    auto members = [](const CodUint8* table) {
        std::string out;
        for (int b = 0; b < 256; b++) {
            if (table[b]) {
                out += static_cast<char>(b);
            }
        }
        return out;
    };
    EXPECT_EQ(members(gInvalidNameChars), "')@[]`{}~");
    EXPECT_EQ(members(gInvalidPasswordChars), "%';?\\`~");
    // The explicit length is needed because the set starts with NUL; without it the string would
    // be built empty.
    EXPECT_EQ(members(gSplitPasswordChars), std::string("\0\t\n\r ", 5));
    EXPECT_EQ(members(gJavaNameSplitChars), std::string("\0\t\n\r !%&(*+,-:;<=>?\\^|", 22));
}

TEST(LexerTables, TextsAndDefaults)
{
    EXPECT_EQ(str(gInvalidTokenName[0]), "ROWID");
    EXPECT_EQ(str(gInvalidTokenName[1]), "ROWNUM");
    EXPECT_EQ(str(gInvalidTokenName[2]), "ROWSCN");
    EXPECT_EQ(str(gInvalidTokenColumnName[0]), "\"ROWID\"");
    EXPECT_EQ(str(gInvalidTokenColumnName[1]), "\"ROWSCN\"");
    EXPECT_EQ(str(gMaxInt32Text), "2147483647");
    EXPECT_EQ(str(gMaxInt64Text), "9223372036854775807");
    EXPECT_EQ(gDefaultLexPos.line, 1u);
    EXPECT_EQ(gDefaultLexPos.column, 1u);
    EXPECT_EQ(gDefaultLexPos.offset, 0u);
}

// The fixture's table must be in the order the lookup relies on.
TEST(LexerTables, FixtureTableIsSorted)
{
    for (CodUint32 i = 1; i < gTokenSet.count; i++) {
        // Strictly less also rejects duplicates, including two entries that differ only in case.
        EXPECT_LT(codTextCompare(&gTokens[i - 1].text, &gTokens[i].text, CASE_INS, ASCII), 0) << i;
    }
}

TEST_F(LexerTest, InitCutsTrailingBlanksAndWithoutTrimKeepsThem)
{
    open("select 1  \n\n ");
    EXPECT_EQ(rest(), "select 1");
    // The cut applies to the working text only; the original keeps all its trailing blanks and
    // newlines.
    EXPECT_EQ(str(lx.orignalText), "select 1  \n\n ");
    EXPECT_EQ(lx.stack.depth, 0u);
    EXPECT_EQ(lx.exUnamableToken, LEX_NO_UNAMABLE_TOKEN);
    EXPECT_EQ(lx.compat, nullptr);
    EXPECT_FALSE(lx.hasMoreSql);
    expectPos(lx.globalPos, 1, 1, 0);

    Lexer raw{};
    // Set before the call to show that this initialisation leaves the flag as the caller put it.
    raw.allowMoreSql = COD_TRUE;
    std::string text = "x \n";
    CodText t = textOf(text);
    CodTextPos at{7, 3, 100};
    lexInitWithoutTrimRight(&raw, &t, &gTokenSet, UTF8, &at);
    EXPECT_EQ(str(lexCurrText(&raw)->value), "x \n");
    EXPECT_TRUE(raw.allowMoreSql);
    EXPECT_EQ(raw.readMode, LREAD_MODE_SINGLE);
    expectPos(lexCurrPos(&raw), 7, 3, 100);
    expectPos(raw.globalPos, 7, 3, 100);
}

TEST_F(LexerTest, TrimCountsLinesColumnsAndOffsets)
{
    open("\n\n  x");
    lexTrim(&lx);
    EXPECT_EQ(lexCurr(&lx), 'x');
    expectPos(lexCurrPos(&lx), 3, 3, 4);
}

TEST_F(LexerTest, MoveGoesByCharactersOfTheCharset)
{
    open("\xC3\xA9\n\xC3\xA9z");
    // The count is in characters, but column and offset advance in bytes. The three characters
    // take 2 + 1 + 2 = 5 bytes, and after the newline the two-byte letter moves the column from 1
    // to 3.
    lexMove(&lx, 3);
    EXPECT_EQ(rest(), "z");
    expectPos(lexCurrPos(&lx), 2, 3, 5);
}

TEST_F(LexerTest, RemoveRightChar)
{
    open("exit;");
    lexRemoveRightChar(&lx, ';');
    EXPECT_EQ(rest(), "exit");
    // With no semicolon left at the end, the call changes nothing.
    lexRemoveRightChar(&lx, ';');
    EXPECT_EQ(rest(), "exit");
}

TEST_F(LexerTest, StackHoldsAtMost128Levels)
{
    open("base");
    LangText inner{{2, 5, 9}, textOf("inner")};
    // The base text takes one of the 128 levels at depth 0, which leaves room for 127 pushes.
    for (int i = 0; i < 127; i++) {
        ASSERT_EQ(lexPush(&lx, &inner), 0) << i;
    }
    EXPECT_EQ(lx.stack.depth, 127u);
    EXPECT_EQ(lexPush(&lx, &inner), -1);
    expectError(ERR_OXS_LEXER_STACK_OVERFLOW, "sql too complex");
    // A refused push must leave the depth alone, so that a single pop makes room for the next
    // push.
    EXPECT_EQ(lx.stack.depth, 127u);
    lexPop(&lx);
    EXPECT_EQ(lexPush(&lx, &inner), 0);
    for (int i = 0; i < 127; i++) {
        lexPop(&lx);
    }
    EXPECT_EQ(lx.stack.depth, 0u);
    lexPop(&lx);  // nothing at the base
    EXPECT_EQ(lx.stack.depth, 0u);
    EXPECT_EQ(rest(), "base");
}

TEST_F(LexerTest, PopResumesTheEnclosingLevelWhereItStood)
{
    open("(a b) c");
    ASSERT_EQ(lexRead(&lx, &w), 0);
    ASSERT_EQ(w.type, LWORD_BRACKETS);
    ASSERT_EQ(lexPushWord(&lx, &w), 0);
    EXPECT_EQ(rest(), "a b");
    expectPos(lx.globalPos, 1, 2, 1);
    ASSERT_EQ(lexRead(&lx, &w), 0);
    EXPECT_EQ(str(w.itext[0].value), "a");
    expectPos(w.itext[0].pos, 1, 2, 1);
    // The inner level is left with b still unread. The outer text had already moved past the whole
    // group when the bracket word was read, so it resumes at offset 5.
    lexPop(&lx);
    expectPos(lx.globalPos, 1, 6, 5);
    ASSERT_EQ(lexRead(&lx, &w), 0);
    EXPECT_EQ(str(w.itext[0].value), "c");
}

TEST_F(LexerTest, PushWordStripsHintMarks)
{
    open("/*+ index(t) */");
    ASSERT_EQ(lexRead2(&lx, &w), 0);
    ASSERT_EQ(w.type, LWORD_HINT);
    ASSERT_EQ(lexPushWord(&lx, &w), 0);
    EXPECT_EQ(rest(), " index(t) ");
    // Three opening bytes are dropped, moving the column from 1 to 4. The two closing bytes go as
    // well, but the blanks inside the marks stay.
    expectPos(lexCurrPos(&lx), 1, 4, 3);
}

TEST(LexerWrappers, ShortTextsAreEmptiedNotWrapped)
{
    // One byte is less than the two a wrapper takes, so a plain subtraction from the length would
    // go below zero.
    LangText one{{1, 1, 0}, textOf("(")};
    lexRemoveWrapper(&one);
    EXPECT_EQ(one.value.len, 0u);
    // Exactly the five bytes of the marks: nothing remains, yet the position still moves past the
    // opening three.
    LangText hint{{1, 1, 0}, textOf("/*+*/")};
    lexRemoveHintWrapper(&hint);
    EXPECT_EQ(hint.value.len, 0u);
    EXPECT_EQ(hint.pos.column, 4u);
    LangText shortHint{{1, 1, 0}, textOf("/*+")};
    lexRemoveHintWrapper(&shortHint);
    EXPECT_EQ(shortHint.value.len, 0u);
}

TEST_F(LexerTest, KeywordLookupIgnoresCaseAndHonoursNamable)
{
    struct Case {
        const char* text;
        CodInt16 id;
        CodUint32 type;
        bool namable;
    };
    const Case cases[] = {
        {"select", KW_SELECT, TOKEN_KEYWORD, false},
        {"SeLeCt", KW_SELECT, TOKEN_KEYWORD, false},
        {"table", KW_TABLE, TOKEN_KEYWORD, true},
        {"as", KW_AS, TOKEN_KEYWORD, false},
        {"var_pop", KW_VAR_POP, TOKEN_EXPR, true},
        {"VarChar", KW_VARCHAR, TOKEN_DATATYPE, true},
        {"selects", -1, 0, true},
        {"\"SELECT\"", -1, 0, true},  // a quoted name is never a keyword
    };
    for (const Case& c : cases) {
        open(c.text);
        ASSERT_EQ(lexRead(&lx, &w), 0) << c.text;
        EXPECT_EQ(w.type, LWORD_NAME) << c.text;
        EXPECT_EQ(w.tokenId, c.id) << c.text;
        // The token type is compared only for words found in the table; the two cases with id -1
        // have none to check.
        if (c.id != -1) {
            EXPECT_EQ(w.tokenType, c.type) << c.text;
        }
        EXPECT_EQ(w.namable, c.namable ? 1 : 0) << c.text;
    }
}

TEST_F(LexerTest, UnamableTokenOverridesTheTable)
{
    open("table");
    // The table lets this keyword serve as a name, and the override takes that away for this lexer
    // while the id is still found. It follows open(), which resets the field.
    lx.exUnamableToken = KW_TABLE;
    ASSERT_EQ(lexRead(&lx, &w), 0);
    EXPECT_EQ(w.tokenId, KW_TABLE);
    EXPECT_EQ(w.namable, 0);
}

TEST_F(LexerTest, DialectTableIsSearchedFirst)
{
    LangToken own[] = {token("TABLE", 77, TOKEN_JOIN, false)};
    LangTokenSet ownSet{nullptr, own, 1};
    CompatLexer compat{};
    compat.tokenSet = &ownSet;
    // The zeroed structure would mark no byte as a separator or as invalid in a name. Copying the
    // default tables keeps word splitting as usual, so only the keyword table differs.
    memcpy(compat.splitChars, gSplitChars, sizeof(compat.splitChars));
    memcpy(compat.invalidNameChars, gInvalidNameChars, sizeof(compat.invalidNameChars));
    open("table select");
    lx.compat = &compat;
    ASSERT_EQ(lexRead(&lx, &w), 0);
    EXPECT_EQ(w.tokenId, 77);
    EXPECT_EQ(w.tokenType, TOKEN_JOIN);
    EXPECT_EQ(w.namable, 0);
    // The dialect's single entry does not match this word, so the lookup goes on to the common
    // table.
    ASSERT_EQ(lexRead(&lx, &w), 0);
    EXPECT_EQ(w.tokenId, KW_SELECT);
}

TEST_F(LexerTest, EmptyOrMissingTableFindsNothing)
{
    std::string text = "select";
    CodText t = textOf(text);
    lexInit(&lx, &t, nullptr, UTF8, nullptr, COD_FALSE);
    lexInitWordItems(nullptr, nullptr, &w);
    ASSERT_EQ(lexRead(&lx, &w), 0);
    // Without a table even a reserved word is plain text: no id, and usable as a name.
    EXPECT_EQ(w.tokenId, -1);
    EXPECT_EQ(w.namable, 1);
}

TEST(LexerWords, ValidColumnToken)
{
    struct Case {
        const char* text;
        bool valid;
    };
    // The match is exact, quotes and case included. ROWNUM passes even when quoted, since the
    // quoted list holds only ROWID and ROWSCN.
    const Case cases[] = {
        {"\"ROWID\"", false}, {"\"ROWSCN\"", false}, {"\"rowid\"", true}, {"ROWID", true}, {"\"ROWNUM\"", true},
    };
    for (const Case& c : cases) {
        LangText item{{1, 1, 0}, textOf(c.text)};
        EXPECT_EQ(lexValidColumnToken(&item), c.valid ? COD_TRUE : COD_FALSE) << c.text;
    }
}

TEST_F(LexerTest, OriginTextSpansAllParts)
{
    open("a . b.c rest", LREAD_MODE_COMBINED);
    ASSERT_EQ(lexRead(&lx, &w), 0);
    ASSERT_EQ(lexWordCount(&w), 3u);
    CodText span{};
    lexGetWordOriginText(&w, &span);
    // The span runs from the start of the first part to the end of the last, so the blanks around
    // the first dot are included.
    EXPECT_EQ(str(span), "a . b.c");
    EXPECT_EQ(lexLastWordLength(&w), 1u);

    open("single");
    ASSERT_EQ(lexRead(&lx, &w), 0);
    lexGetWordOriginText(&w, &span);
    EXPECT_EQ(str(span), "single");
}

TEST_F(LexerTest, AccessNameCountStopsAtTheFirstGroup)
{
    struct Case {
        const char* text;
        CodUint32 count;
    };
    // In pkg.f(1).g the count covers pkg and f and ends at the parentheses, leaving g out. An
    // empty group ends it too.
    const Case cases[] = {{"a.b.c", 3}, {"pkg.f(1).g", 2}, {"f()", 1}, {"x", 1}};
    for (const Case& c : cases) {
        open(c.text, LREAD_MODE_FUNCTION);
        ASSERT_EQ(lexRead(&lx, &w), 0) << c.text;
        EXPECT_EQ(lexWordAccessNameCount(&w), c.count) << c.text;
    }
}

// The section never takes a byte past its 67 bytes: a part whose copy and NUL would not fit gives
// an empty section.
TEST_F(LexerTest, WordSectionStaysInsideItsRoom)
{
    struct Case {
        std::string text;
        std::string section;
    };
    const std::string name66(66, 'n');
    const std::string param66 = ":" + std::string(65, 'p');
    const std::string param67 = ":" + std::string(66, 'p');
    std::string upper66(66, 'N');
    // Unquoted parts are upper-cased; quoted ones lose their quotes and keep their case. A colon
    // with 65 letters is 66 bytes and fills the 67 with its NUL, while one letter more empties the
    // section.
    const Case cases[] = {
        {"abc", "ABC"},
        {"\"MiXed\"", "MiXed"},
        {"\"\xC3\xA9t\xC3\xA9\"", "\xC3\xA9t\xC3\xA9"},
        {param66, ":" + std::string(65, 'P')},
        {param67, ""},
        {"\"" + std::string(64, 'q') + "\"", std::string(64, 'q')},
    };
    for (const Case& c : cases) {
        open(c.text);
        ASSERT_EQ(lexRead(&lx, &w), 0) << c.text;
        char buf[LEX_WORD_SECTION_SIZE + 8];
        // The eight extra bytes act as a guard: any that no longer holds Z after the call was
        // overwritten past the section's end.
        memset(buf, 'Z', sizeof(buf));
        lexGetWordSection(&w, 0, buf, UTF8);
        EXPECT_EQ(std::string(buf), c.section) << c.text;
        for (size_t i = LEX_WORD_SECTION_SIZE; i < sizeof(buf); i++) {
            EXPECT_EQ(buf[i], 'Z') << c.text;
        }
    }
    // A 66-byte unquoted part: the longest that fits, with its NUL in the last byte.
    LangWord made;
    lexInitWordItems(nullptr, nullptr, &made);
    lexResetItems(&made);
    made.itext[0].value = textOf(name66);
    char buf[LEX_WORD_SECTION_SIZE + 1];
    buf[LEX_WORD_SECTION_SIZE] = 'Z';
    lexGetWordSection(&made, 0, buf, UTF8);
    EXPECT_EQ(std::string(buf), upper66);
    EXPECT_EQ(buf[LEX_WORD_SECTION_SIZE], 'Z');
    // The buffer still holds the long name, so this shows that a missing part clears it.
    lexGetWordSection(&made, 1, buf, UTF8);  // no such part
    EXPECT_EQ(buf[0], '\0');
}

TEST_F(LexerTest, NewItemsWithoutAllocatorStopAtFour)
{
    LangWord word;
    lexInitWordItems(nullptr, nullptr, &word);
    lexResetItems(&word);
    LangText* item = nullptr;
    // A reset word already counts its first item, so three additions fill the four inline places.
    for (int i = 1; i < LEX_WORD_INLINE_ITEMS; i++) {
        ASSERT_EQ(lexNewItems(&word, &item), 0);
        EXPECT_EQ(item, &word.itext[i]);
    }
    EXPECT_EQ(lexNewItems(&word, &item), -1);
    expectError(ERR_OXS_LEXER_TOO_MANY_NAME_MEMBERS, "name exceeding member limit 4");
    // The failed call must not raise the count.
    EXPECT_EQ(lexWordCount(&word), 4u);

    lexInitWordItems(contextAlloc, ctx, &w);
    lexResetItems(&w);
    // With an allocator the word grows past its inline items: 39 additions to the first make 40,
    // and the last one returned is found at index 39.
    for (int i = 1; i < 40; i++) {
        ASSERT_EQ(lexNewItems(&w, &item), 0);
    }
    EXPECT_EQ(lexWordCount(&w), 40u);
    EXPECT_EQ(lexWordItem(&w, 39), item);
}

TEST_F(LexerTest, RestorePutsTheTextBackToTheWord)
{
    open("x B'01' y");
    ASSERT_EQ(lexRead(&lx, &w), 0);
    ASSERT_EQ(lexRead(&lx, &w), 0);
    ASSERT_EQ(w.type, LWORD_BIT_STRING);
    lexRestore(&lx, &w);
    // The prefix letter belongs to the word, so the text returns to B at offset 2 and not to the
    // quote after it.
    EXPECT_EQ(rest(), "B'01' y");
    expectPos(lexCurrPos(&lx), 1, 3, 2);

    // A raw word's recorded position stands one byte on; the text goes back to its first byte.
    open("ab cd");
    ASSERT_EQ(lexReadWord(&lx, &w), 0);
    ASSERT_EQ(lexReadWord(&lx, &w), 0);
    lexRestore(&lx, &w);
    EXPECT_EQ(rest(), "cd");
    expectPos(lexCurrPos(&lx), 1, 4, 3);
}
