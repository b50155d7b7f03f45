// The table and column clauses: actions, table names, column lists and every column clause, the
// bulk loader's column function, TRAILING NULLCOLS and DIRECTORY, with their errors and positions.
#include <vector>

#include "infra/temp_dir.h"
#include "infra/loader/load_clause_fixture.h"

namespace {

// Read by length, so the test doesn't rely on a terminating NUL.
std::string tabName(const LoadTableDef* def)
{
    return std::string(def->tabName, def->tabLen);
}

// Without an owner the user pointer is null, as TableNames checks, so the empty case is answered
// without touching it.
std::string userName(const LoadTableDef* def)
{
    return def->userLen == 0 ? std::string() : std::string(def->user, def->userLen);
}

// Line and column count from 1 at the start of the text handed to the parser. A pair of zeros
// stands for an error raised without a position.
struct ErrorCase {
    const char* text;
    CodError code;
    const char* message;
    CodUint32 line;
    CodUint32 column;
};

}  // namespace

using LoadTableTest = LoadClauseTest;

// An action stands once, before the first INTO, and every table after it gets the same one. With
// no action word the result is LOAD_INSERT.
TEST_F(LoadTableTest, ActionAppliesToEveryTable)
{
    struct Case {
        const char* text;
        LoadAction action;
    };
    const Case cases[] = {
        {"INTO TABLE t (a)", LOAD_INSERT},
        {"insert into table t (a)", LOAD_INSERT},
        {"APPEND INTO TABLE t (a)", LOAD_APPEND},
        {"append\ninto table t (a)\ninto table u (b)", LOAD_APPEND},
    };
    for (const Case& c : cases) {
        // ASSERT, because the loop below reads the tables that a failed parse might not have
        // filled in.
        ASSERT_EQ(parseTables(c.text), 0) << c.text << ": " << codGetLastErrorMsg();
        for (CodUint32 i = 0; i < loadCtx.tableDefs->count; i++) {
            EXPECT_EQ(static_cast<LoadTableDef*>(objArrayGet(loadCtx.tableDefs, i))->action, c.action) << c.text;
        }
    }
}

TEST_F(LoadTableTest, RefusedActions)
{
    // The first three actions are recognised in full and then refused, without a position. The
    // last two break off inside the phrase and fail at the word found instead: after UPDATING and
    // a blank, ROWS starts at column 10.
    const ErrorCase cases[] = {
        {"REPLACE INTO TABLE t (a)", ERR_CMM_NOT_IMPLEMENTED,
         "feature \"replace load table\" has not been implemented yet", 0, 0},
        {"UPDATING EXISTING ROWS INTO TABLE t (a)", ERR_CMM_NOT_IMPLEMENTED,
         "feature \"update load table\" has not been implemented yet", 0, 0},
        {"TRUNCATE INTO TABLE t (a)", ERR_CMM_NOT_IMPLEMENTED,
         "feature \"truncate load table\" has not been implemented yet", 0, 0},
        {"UPDATING ROWS INTO TABLE t (a)", ERR_OXS_LEXER_WORD_EXPECTED, "\"EXISTING\" expected but missing", 1, 10},
        {"UPDATING EXISTING INTO TABLE t (a)", ERR_OXS_LEXER_WORD_EXPECTED, "\"ROWS\" expected but missing", 1, 19},
    };
    for (const ErrorCase& c : cases) {
        EXPECT_EQ(parseTables(c.text), -1) << c.text;
        expectErrorAt(c.code, c.message, c.line, c.column);
    }
}

TEST_F(LoadTableTest, TableNames)
{
    // The name is split at the dot into owner and table. An owner in the text makes userId the
    // LOAD_QUALIFIED_USER_ID marker in place of the session's own id.
    ASSERT_EQ(parseTables("INTO TABLE s.t (a)"), 0) << codGetLastErrorMsg();
    EXPECT_EQ(userName(def), "s");
    EXPECT_EQ(tabName(def), "t");
    EXPECT_EQ(def->userId, LOAD_QUALIFIED_USER_ID);

    ASSERT_EQ(parseTables("INTO TABLE \"Mixed\" (a)"), 0) << codGetLastErrorMsg();
    EXPECT_EQ(def->userLen, 0u);
    EXPECT_EQ(def->user, nullptr);
    EXPECT_EQ(tabName(def), "\"Mixed\""); // as the lexer gives it: quotes and case kept
    EXPECT_EQ(def->userId, kUserId);

    // Quoting is handled part by part, so a quoted owner can stand before a plain table name. Case
    // isn't changed in either part.
    ASSERT_EQ(parseTables("INTO TABLE \"S\".tab_1 (a)"), 0) << codGetLastErrorMsg();
    EXPECT_EQ(userName(def), "\"S\"");
    EXPECT_EQ(tabName(def), "tab_1");
}

TEST_F(LoadTableTest, TableNameErrors)
{
    // A name of three parts, a number and a missing name all give the same error at the start of
    // the name. "INTO TABLE " is 11 characters long, so that is column 12.
    const ErrorCase cases[] = {
        {"INTO TABLE a.b.c (x)", ERR_OXS_PARSER_INVALID_TABLE_NAME, "missing or invalid table name", 1, 12},
        {"INTO TABLE 12 (x)", ERR_OXS_PARSER_INVALID_TABLE_NAME, "missing or invalid table name", 1, 12},
        {"INTO TABLE (x)", ERR_OXS_PARSER_INVALID_TABLE_NAME, "missing or invalid table name", 1, 12},
        {"INTO t (x)", ERR_OXS_LEXER_WORD_EXPECTED, "\"TABLE\" expected but missing", 1, 6},
        {"TABLE t (x)", ERR_OXS_LEXER_WORD_EXPECTED, "\"INTO\" expected but missing", 1, 1},
    };
    for (const ErrorCase& c : cases) {
        EXPECT_EQ(parseTables(c.text), -1) << c.text;
        expectErrorAt(c.code, c.message, c.line, c.column);
    }
}

TEST_F(LoadTableTest, AddTabHookTakesOverTheName)
{
    // The hook is set between opening the text and parsing it, so the table parser is called
    // directly instead of through parseTables().
    open("INTO TABLE s.t (a)");
    parser.loadAddTab = [](LoadParser*, LangWord* word, LoadTableDef* d) -> CodResult {
        d->userId = static_cast<CodUint16>(lexWordCount(word)); // leaves a mark of what it saw
        return 0;
    };
    ASSERT_EQ(loadTryParseTables(&parser, &w, &loadCtx), 0) << codGetLastErrorMsg();
    def = static_cast<LoadTableDef*>(objArrayGet(loadCtx.tableDefs, 0));
    // The name s.t arrives as one word of two parts, which gives the 2. The table name stays null
    // because the hook has taken the place of the step that stores it, so a hook must fill in
    // whatever later code needs.
    EXPECT_EQ(def->userId, 2);
    EXPECT_EQ(def->tabName, nullptr);
}

TEST_F(LoadTableTest, NameLengthLimit)
{
    // The limit itself is still accepted: 65534 passes and 65535 fails. The second argument
    // becomes the start of the message, which is how a user name is told apart from a table name.
    EXPECT_EQ(loadParseCheckTextLen(LOAD_MAX_OBJECT_NAME_LEN, "table name"), 0);
    EXPECT_EQ(loadParseCheckTextLen(LOAD_MAX_OBJECT_NAME_LEN + 1, "user name"), -1);
    expectError(ERR_OXS_VERIFY_COLUMN_ALIAS_TOO_LONG, "user name length 65535 exceed max string length 65534");
}

TEST_F(LoadTableTest, ColumnNamesAndCase)
{
    ASSERT_EQ(parseTables("INTO TABLE s.t (a, \"b\", c FILLER)"), 0) << codGetLastErrorMsg();
    ASSERT_EQ(def->columnDefs->count, 3u);
    // Plain column names are turned to upper case, and quoted ones lose their quotes but keep
    // their case. This differs from table names, which stay as the lexer gives them.
    const char* names[] = {"A", "b", "C"};
    for (CodUint32 i = 0; i < 3; i++) {
        EXPECT_STREQ(column(i)->name.value.str, names[i]); // NUL-terminated
        // The stored length leaves out the terminating NUL, so it is checked separately from the
        // string.
        EXPECT_EQ(column(i)->name.value.len, strlen(names[i]));
    }
    EXPECT_EQ(column(0)->lobFmt, LOAD_NOT_LOB);
    EXPECT_EQ(column(1)->lobFmt, LOAD_NOT_LOB);
    EXPECT_EQ(column(2)->lobFmt, LOAD_FILLER);
    // The position is that of the opening quote: the bracket is at 16, a at 17, the comma at 18,
    // and the quote at 20 after a blank.
    EXPECT_EQ(column(1)->name.pos.column, 20u);
    EXPECT_EQ(def->isNullCols, COD_FALSE);
}

TEST_F(LoadTableTest, GbkNamesWithAsciiTrailBytes)
{
    // A GBK control text: 0x82 0x7D ends in "}", 0x81 0x61 in "a", which upper-casing must not touch.
    for (CodUint16 charset : {GBK, GB18030}) {
        // A hex escape swallows every hex digit after it, so the letters that follow directly are
        // t, x and y; one from a to f would change the byte.
        open("INTO TABLE \x82\x7Dt (\x81\x61x, \x82\x7D\x8E\xEC FILLER, \"\x81\x61y\")");
        // Lexer and parser each hold a charset, and both are set before parsing so that names are
        // split and upper-cased by the same rules.
        lx.charset = charset;
        parser.charset = charset;
        ASSERT_EQ(loadTryParseTables(&parser, &w, &loadCtx), 0) << codGetLastErrorMsg();
        def = static_cast<LoadTableDef*>(objArrayGet(loadCtx.tableDefs, 0));
        EXPECT_EQ(tabName(def), "\x82\x7Dt");
        ASSERT_EQ(def->columnDefs->count, 3u);
        // In the first name only the single-byte x becomes X, while the 0x61 inside the two-byte
        // character stays as it is. The third name is quoted, so its y stays small.
        const char* names[] = {"\x81\x61X", "\x82\x7D\x8E\xEC", "\x81\x61y"};
        for (CodUint32 i = 0; i < 3; i++) {
            EXPECT_STREQ(column(i)->name.value.str, names[i]) << i;
        }
        EXPECT_EQ(column(1)->lobFmt, LOAD_FILLER);
    }
}

TEST_F(LoadTableTest, ColumnClauses)
{
    struct Case {
        const char* column;
        CodUint8 lobFmt;
        CodUint16 csvOffset;
        bool hasColClause;
        const char* fillerName; // null: none
        bool hasNullif;
    };
    // When combined, the clauses come in the order FILLER or COLUMN, then NULLIF, then LLS.
    // TERMINATED BY EOF after LOBFILE is optional and changes none of the checked fields. 65535 is
    // the largest number a 16-bit csvOffset can hold.
    const Case cases[] = {
        {"a COLUMN(3)", LOAD_NOT_LOB, 3, true, nullptr, false},
        {"a column ( 65535 )", LOAD_NOT_LOB, 65535, true, nullptr, false},
        {"a COLUMN(2) NULLIF b = 'x'", LOAD_NOT_LOB, 2, true, nullptr, true},
        {"a COLUMN(2) NULLIF b = 'x' LLS", LOAD_LLS, 2, true, nullptr, true},
        {"a COLUMN(2) LLS", LOAD_LLS, 2, true, nullptr, false},
        {"a FILLER", LOAD_FILLER, 0, false, nullptr, false},
        {"a FILLER COLUMN (4)", LOAD_FILLER, 4, true, nullptr, false},
        {"a LOBFILE(f)", LOAD_LOBFILE, 0, false, "F", false},
        {"a LOBFILE( \"f\" ) TERMINATED BY EOF", LOAD_LOBFILE, 0, false, "f", false},
        {"a LOBFILE(f) terminated by eof NULLIF (2) = ''", LOAD_LOBFILE, 0, false, "F", true},
        {"a LOBFILE(f) NULLIF f <> 'none'", LOAD_LOBFILE, 0, false, "F", true},
        {"a NULLIF a = 'x'", LOAD_NOT_LOB, 0, false, nullptr, true},
        {"a NULLIF a = 'x' LLS", LOAD_LLS, 0, false, nullptr, true},
        {"a LLS", LOAD_LLS, 0, false, nullptr, false},
    };
    for (const Case& c : cases) {
        // The added column z shows that each clause stops at the comma. A clause that read too far
        // would lose z or fail.
        std::string text = std::string("INTO TABLE t (") + c.column + ", z)";
        ASSERT_EQ(parseTables(text), 0) << text << ": " << codGetLastErrorMsg();
        ASSERT_EQ(def->columnDefs->count, 2u) << text;
        const LoadColumnDef* col = column(0);
        EXPECT_STREQ(col->name.value.str, "A") << text;
        EXPECT_EQ(col->lobFmt, c.lobFmt) << text;
        EXPECT_EQ(col->csvOffset, c.csvOffset) << text;
        // Checked apart from csvOffset, which is 0 when there is no COLUMN clause.
        EXPECT_EQ(col->hasColClause, c.hasColClause ? COD_TRUE : COD_FALSE) << text;
        EXPECT_EQ(col->filter != nullptr, c.hasNullif) << text;
        if (c.fillerName == nullptr) {
            EXPECT_EQ(col->fillerName, nullptr) << text;
        } else {
            ASSERT_NE(col->fillerName, nullptr) << text;
            // The field named in LOBFILE follows the rule for column names: f becomes F, while "f"
            // keeps its case and loses its quotes.
            EXPECT_STREQ(col->fillerName->value.str, c.fillerName) << text;
        }
        // The LOB kind of the first column must not carry over into the next.
        EXPECT_EQ(column(1)->lobFmt, LOAD_NOT_LOB) << text;
    }
}

TEST_F(LoadTableTest, LobFileFieldPosition)
{
    ASSERT_EQ(parseTables("INTO TABLE t (a LOBFILE (f))"), 0) << codGetLastErrorMsg();
    // The position is that of the field and not of the bracket: LOBFILE covers columns 17 to 23,
    // the bracket is at 25 and f at 26.
    EXPECT_EQ(column(0)->fillerName->pos.column, 26u);
}

TEST_F(LoadTableTest, ColumnListErrors)
{
    // For (a,) the error is at the closing bracket, column 17, where the name should have started.
    // COLUMN(0) is reported at the 0 itself, column 24, because the number was read and then found
    // out of range. COLUMN(x) fails while the number is being read, so its position is 25, just
    // after the x.
    const ErrorCase cases[] = {
        {"INTO TABLE t (a,)", ERR_OXS_PARSER_COLUMN_NAME_EXPECTED, "column name expected", 1, 17},
        {"INTO TABLE t ( )", ERR_OXS_PARSER_COLUMN_NAME_EXPECTED, "column name expected", 1, 16},
        {"INTO TABLE t (a, 3)", ERR_OXS_PARSER_COLUMN_NAME_EXPECTED, "column name expected", 1, 18},
        {"INTO TABLE t (a.b)", ERR_CMM_PARSER_ERROR, "end of text expected but . found", 1, 16},
        {"INTO TABLE t (a b)", ERR_CMM_PARSER_ERROR, "end of text expected but b found", 1, 17},
        {"INTO TABLE t (a; b)", ERR_CMM_PARSER_ERROR, "end of text expected but ; found", 1, 16},
        {"INTO TABLE t a, b", ERR_OXS_LEXER_BRACKET_EXPECTED, "bracket expected", 1, 14},
        {"INTO TABLE t (a COLUMN(0))", ERR_OXL_SQLLDR_CSV_COLUMN_BEYOND, "beyond csv file column range", 1, 24},
        // the lexer's own errors, at the place after the word it refused
        {"INTO TABLE t (a COLUMN 3)", ERR_OXS_LEXER_BRACKET_EXPECTED, "bracket expected", 1, 25},
        {"INTO TABLE t (a COLUMN(x))", ERR_OXS_LEXER_NUMBER_EXPECTED, "number expected", 1, 25},
        {"INTO TABLE t (a COLUMN(1 2))", ERR_CMM_PARSER_ERROR, "end of text expected but 2 found", 1, 26},
        {"INTO TABLE t (a LOBFILE f)", ERR_OXS_LEXER_BRACKET_EXPECTED, "bracket expected", 1, 26},
        {"INTO TABLE t (a LOBFILE(1))", ERR_OXS_PARSER_COLUMN_NAME_EXPECTED, "column name expected", 1, 25},
        {"INTO TABLE t (a LOBFILE())", ERR_OXS_PARSER_COLUMN_NAME_EXPECTED, "column name expected", 1, 25},
        {"INTO TABLE t (a LOBFILE(f g))", ERR_CMM_PARSER_ERROR, "end of text expected but g found", 1, 27},
        {"INTO TABLE t (a LOBFILE(f) TERMINATED EOF)", ERR_OXS_LEXER_WORD_EXPECTED, "\"BY\" expected but missing",
         1, 39},
        {"INTO TABLE t (a LOBFILE(f) TERMINATED BY x)", ERR_OXS_LEXER_WORD_EXPECTED,
         "\"EOF\" expected but missing", 1, 42},
        {"INTO TABLE t TRAILING x (a)", ERR_OXS_LEXER_WORD_EXPECTED, "\"NULLCOLS\" expected but missing", 1, 23},
        {"INTO TABLE t (a) x", ERR_OXS_LEXER_WORD_EXPECTED, "\"INTO\" expected but missing", 1, 18},
    };
    for (const ErrorCase& c : cases) {
        EXPECT_EQ(parseTables(c.text), -1) << c.text;
        expectErrorAt(c.code, c.message, c.line, c.column);
    }
}

TEST_F(LoadTableTest, ConditionsGoThroughTheCallbacks)
{
    // WHEN belongs to the table and NULLIF to the column, so each must end up in its own filter.
    // An empty string is accepted as the value compared with.
    ASSERT_EQ(parseTables("INTO TABLE t WHEN a = 'x' TRAILING NULLCOLS (a NULLIF a = '')"), 0) << codGetLastErrorMsg();
    ASSERT_NE(def->filter, nullptr);
    EXPECT_EQ(def->filter->root->type, LOAD_FILTER_EQUAL);
    EXPECT_EQ(def->isNullCols, COD_TRUE);
    ASSERT_NE(column(0)->filter, nullptr);
    EXPECT_EQ(column(0)->filter->root->type, LOAD_FILTER_EQUAL);
}

TEST_F(LoadTableTest, ClientRefusals)
{
    // These clauses parse under the fixture's usual callbacks, so the refusal comes from the
    // callback set passed in below. The extra cases show that COLUMN is refused after FILLER too,
    // and NULLIF after LOBFILE.
    const ErrorCase cases[] = {
        {"INTO TABLE t WHEN a = 'x' (a)", ERR_CMM_NOT_IMPLEMENTED,
         "feature \"sql loader client when\" has not been implemented yet", 0, 0},
        {"INTO TABLE t (a COLUMN(1))", ERR_CMM_NOT_IMPLEMENTED,
         "feature \"sql loader client column num\" has not been implemented yet", 0, 0},
        {"INTO TABLE t (a FILLER COLUMN(1))", ERR_CMM_NOT_IMPLEMENTED,
         "feature \"sql loader client column num\" has not been implemented yet", 0, 0},
        {"INTO TABLE t (a NULLIF a = 'x')", ERR_CMM_NOT_IMPLEMENTED,
         "feature \"sql loader client nullif\" has not been implemented yet", 0, 0},
        {"INTO TABLE t (a LOBFILE(f) NULLIF a = 'x')", ERR_CMM_NOT_IMPLEMENTED,
         "feature \"sql loader client nullif\" has not been implemented yet", 0, 0},
        {"INTO TABLE t (a) INTO TABLE u (b)", ERR_CMM_NOT_IMPLEMENTED,
         "feature \"sql loader client multi tables\" has not been implemented yet", 0, 0},
    };
    for (const ErrorCase& c : cases) {
        EXPECT_EQ(parseTables(c.text, oxiGetClientLoadParseCallBack()), -1) << c.text;
        expectErrorAt(c.code, c.message, c.line, c.column);
    }
}

TEST_F(LoadTableTest, TableCountReachesTheCallback)
{
    std::string text;
    // Fills the list up to the limit with t0 to t15. The literal 16 and the message below make the
    // test fail if LOAD_MAX_TABLE_COUNT changes.
    for (int i = 0; i < LOAD_MAX_TABLE_COUNT; i++) {
        text += "INTO TABLE t" + std::to_string(i) + " (a)\n";
    }
    ASSERT_EQ(parseTables(text), 0) << codGetLastErrorMsg();
    ASSERT_EQ(loadCtx.tableDefs->count, 16u);
    EXPECT_EQ(tabName(static_cast<LoadTableDef*>(objArrayGet(loadCtx.tableDefs, 15))), "t15");

    // Parses the full list again with a seventeenth table, which has to be refused by count
    // although its own clause is correct.
    EXPECT_EQ(parseTables(text + "INTO TABLE t16 (a)"), -1);
    expectError(ERR_OXL_SQLLDR_MAX_TABLE_COUNT, "the count of table exceeds limit 16");
}

TEST_F(LoadTableTest, ColumnFunctions)
{
    // Column functions need the bulk loader's callbacks, so they are passed explicitly. The three
    // columns cover a function with arguments, one with none, and a column without a function.
    ASSERT_EQ(parseTables("INTO TABLE t (a \"FUNC(?, 'x')\", b \"f2()\", c)", oxiGetClientLoadParseCallBack()), 0)
        << codGetLastErrorMsg();
    ASSERT_EQ(def->columnDefs->count, 3u);
    const LoadColumnFunc* func = column(0)->func;
    ASSERT_NE(func, nullptr);
    EXPECT_STREQ(func->name, "FUNC");
    ASSERT_EQ(func->args->count, 2u);
    const auto* bind = static_cast<const LoadFuncArg*>(objArrayGet(func->args, 0));
    const auto* literal = static_cast<const LoadFuncArg*>(objArrayGet(func->args, 1));
    EXPECT_EQ(bind->type, LOAD_FUNC_ARG_BIND_PARAM);
    // The length counts the stored characters: 1 for the question mark, and 3 for 'x', since a
    // literal keeps its quotes.
    EXPECT_EQ(bind->len, 1u);
    EXPECT_STREQ(bind->data, "?");
    EXPECT_EQ(literal->type, LOAD_FUNC_ARG_LITERAL);
    EXPECT_EQ(literal->len, 3u);
    EXPECT_STREQ(literal->data, "'x'");

    ASSERT_NE(column(1)->func, nullptr);
    EXPECT_STREQ(column(1)->func->name, "f2"); // the name as written
    // Empty brackets still give an argument list, with a count of 0, so only a null func means
    // that the column has no function.
    EXPECT_EQ(column(1)->func->args->count, 0u);
    EXPECT_EQ(column(2)->func, nullptr);
}

TEST_F(LoadTableTest, ColumnFunctionArguments)
{
    // Only the question mark is a bind parameter; a number, a quoted text and a bare word all
    // count as literals. The blank inside 'a b' must not split the argument.
    ASSERT_EQ(parseTables("INTO TABLE t (a \"nvl(?, 12, 'a b', x)\")", oxiGetClientLoadParseCallBack()), 0)
        << codGetLastErrorMsg();
    const LoadColumnFunc* func = column(0)->func;
    ASSERT_EQ(func->args->count, 4u);
    std::vector<std::string> texts;
    std::vector<int> types;
    for (CodUint32 i = 0; i < 4; i++) {
        const auto* arg = static_cast<const LoadFuncArg*>(objArrayGet(func->args, i));
        texts.emplace_back(arg->data, arg->len);
        types.push_back(arg->type);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"?", "12", "'a b'", "x"}));
    EXPECT_EQ(types, (std::vector<int>{LOAD_FUNC_ARG_BIND_PARAM, LOAD_FUNC_ARG_LITERAL, LOAD_FUNC_ARG_LITERAL,
                                       LOAD_FUNC_ARG_LITERAL}));
}

TEST_F(LoadTableTest, ColumnFunctionNameLimit)
{
    // The lexer's names stop at 64 bytes, below the 67 a function name may have: the longest
    // name that reaches the record is the lexer's, and a longer one is the lexer's error.
    std::string ok(LEX_MAX_NAME_LEN, 'f');
    // Calls the function parser directly on a text that starts at the opening quote, with an empty
    // column record to fill.
    open("\"" + ok + "(?)\"", oxiGetClientLoadParseCallBack());
    LoadColumnDef col{};
    ASSERT_EQ(loadParseColFunction(&parser, &w, &col), 0) << codGetLastErrorMsg();
    EXPECT_EQ(std::string(col.func->name), ok);

    // One more letter makes 65 bytes. The record is reset first so that nothing from the
    // successful parse is left in it.
    open("\"" + ok + "g(?)\"", oxiGetClientLoadParseCallBack());
    col = LoadColumnDef{};
    EXPECT_EQ(loadParseColFunction(&parser, &w, &col), -1);
    expectError(ERR_OXS_LEXER_NAME_TOO_LONG, "name exceeding limit 64");
}

TEST_F(LoadTableTest, ColumnFunctionNeedsItsClosingQuote)
{
    open("\"F(x)   ", oxiGetClientLoadParseCallBack());
    LoadColumnDef col{};
    EXPECT_EQ(loadParseColFunction(&parser, &w, &col), -1);
    // The text is "F(x) plus blanks, with the closing bracket at column 5. The error is at column
    // 6, right after the bracket, so the trailing blanks don't move it. The three quotes in the
    // message are the expected quote character inside a pair of quotes.
    expectErrorAt(ERR_OXS_LEXER_WORD_EXPECTED, "\"\"\" expected but missing", 1, 6);
}

TEST_F(LoadTableTest, ColumnFunctionErrors)
{
    // The opening quote is at column 17. In the first text x stands at 20, where the bracket was
    // due. The second allows one word per argument and stops at y in column 22. The third has a
    // complete function, but the column may not go on with b at 24.
    const ErrorCase cases[] = {
        {"INTO TABLE t (a \"F x\")", ERR_OXS_LEXER_BRACKET_EXPECTED, "bracket expected", 1, 20},
        {"INTO TABLE t (a \"F(x y)\")", ERR_CMM_PARSER_ERROR, "end of text expected but y found", 1, 22},
        {"INTO TABLE t (a \"F(x)\" b)", ERR_CMM_PARSER_ERROR, "end of text expected but b found", 1, 24},
    };
    for (const ErrorCase& c : cases) {
        EXPECT_EQ(parseTables(c.text, oxiGetClientLoadParseCallBack()), -1) << c.text;
        expectErrorAt(c.code, c.message, c.line, c.column);
    }
}

TEST_F(LoadTableTest, DirectoryNeedsASplitLoad)
{
    EXPECT_EQ(parseTables("INTO TABLE t (a, b)\nDIRECTORY '/tmp'"), -1);
    // The error is reported at the closing bracket of the column list, column 19 of the first
    // line, although DIRECTORY stands on the second.
    expectErrorAt(ERR_OXL_SQLLDR_NOT_SPLIT, "cannot set directory in nonsplit way", 1, 19);

    // A real folder and a real file are needed, because the parser checks on disk that the path is
    // a directory.
    TempDir dir;
    std::string file = dir.write("f.txt", "x");
    for (CodUint32 level : {LOAD_RUN_SPLIT, LOAD_RUN_SPLIT_TO_PART}) {
        open("INTO TABLE t (a) DIRECTORY '" + dir.path() + "'");
        // The run level is set by hand after opening the text, as this text has no OPTIONS clause
        // to set it. Both split levels must allow DIRECTORY.
        loadCtx.option[LOP_RUN_LEVEL].optionNum = level;
        ASSERT_EQ(loadTryParseTables(&parser, &w, &loadCtx), 0) << codGetLastErrorMsg();
        def = static_cast<LoadTableDef*>(objArrayGet(loadCtx.tableDefs, 0));
        EXPECT_STREQ(def->splitDirPath.value.str, dir.path().c_str());
        // DIRECTORY covers columns 18 to 26, so the opening quote of the path is at 28.
        EXPECT_EQ(def->splitDirPath.pos.column, 28u);
    }

    std::string text = "INTO TABLE t (a) DIRECTORY '" + file + "'";
    open(text);
    loadCtx.option[LOP_RUN_LEVEL].optionNum = LOAD_RUN_SPLIT;
    EXPECT_EQ(loadTryParseTables(&parser, &w, &loadCtx), -1);
    // The path is read in full before it is checked, so the error is one past the end of the text.
    // The column is computed because the length of the temporary path varies.
    expectErrorAt(ERR_OXL_SQLLDR2_NOT_A_DIRECTORY, (file + " is not a directory").c_str(), 1,
                  static_cast<CodUint32>(text.size()) + 1);
}

TEST_F(LoadTableTest, CopyTextMakesItsOwnCopy)
{
    std::string src = "abc";
    CodText from = textOf(src);
    CodText to{};
    ASSERT_EQ(loadParseCopyText(ctx, &from, &to), 0);
    // Changing the source after the copy shows whether the bytes are shared: if they were, the
    // copy would now read "xbc".
    src[0] = 'x';
    EXPECT_EQ(str(to), "abc");
}

TEST_F(LoadTableTest, WholeControlText)
{
    TempDir dir;
    std::string in = dir.write("a.csv", "1,2\n");
    // The text starts at DATA, because loadParseContext() expects LOAD to have been read already.
    // RUN_LEVEL = SPLIT in the options is what lets DIRECTORY at the end pass, so the option value
    // must be in place by the time the tables are parsed.
    std::string text = "DATA OPTIONS (RUN_LEVEL = SPLIT) INFILE '" + in +
                       "'\nAPPEND INTO TABLE s.t TRAILING NULLCOLS\n(a, b \"F(?)\", c FILLER) DIRECTORY '" +
                       dir.path() + "'";
    open(text, oxiGetClientLoadParseCallBack());
    LoadContext* out = nullptr;
    ASSERT_EQ(loadParseContext(&parser, &w, &out), 0) << codGetLastErrorMsg();
    ASSERT_EQ(out->tableDefs->count, 1u);
    // The result is read from the context handed back through out, not from the fixture's loadCtx,
    // which the clause tests above use.
    def = static_cast<LoadTableDef*>(objArrayGet(out->tableDefs, 0));
    EXPECT_EQ(def->action, LOAD_APPEND);
    EXPECT_EQ(tabName(def), "t");
    EXPECT_EQ(def->isNullCols, COD_TRUE);
    ASSERT_EQ(def->columnDefs->count, 3u);
    EXPECT_STREQ(column(1)->func->name, "F");
    EXPECT_EQ(column(2)->lobFmt, LOAD_FILLER);
    EXPECT_STREQ(def->splitDirPath.value.str, dir.path().c_str());
}
