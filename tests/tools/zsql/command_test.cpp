// The command loop: the command table, statement and block assembly, comments, scripts and their
// nesting, EXIT and WHENEVER.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zsql_cmd_fixture.h"

namespace {

using Command = ZsqlCmdTest;

// Lexes just the first word of the text against the shell's command set and returns its token id.
// A word that is no command gives -1, so a lexer failure returns -2 to keep the two apart in a
// failed expectation.
CodInt32 firstWordId(const std::string& text)
{
    // The CodText borrows the string's bytes by pointer and length, so the string has to outlive
    // the lexer. The const_cast is there because the field is not a const pointer.
    CodText t = {const_cast<CodChar*>(text.data()), static_cast<CodUint32>(text.size()), 0};
    Lexer lexer;
    lexInit(&lexer, &t, zsqlCommandSet(), UTF8, nullptr, COD_FALSE);
    LangWord word;
    lexInitWordItems(nullptr, nullptr, &word);
    if (lexRead(&lexer, &word) != 0) {
        // Clears the recorded error so that a failed word leaves nothing behind for the next one.
        codCleanError();
        return -2;
    }
    return word.tokenId;
}

// Checks the table from both sides: hand-written words and near misses must give the listed id,
// then the table's own rows are looked up through the lexer, which also covers rows the
// hand-written list leaves out.
TEST(CommandTable, EveryWordAndAbbreviationFindsItsIdAndNothingElseDoes)
{
    struct Case {
        const char* word;
        CodInt32 id;
    } cases[] = {
        {"help", ZSQL_CMD_HELP},           {"CONN", ZSQL_CMD_CONNECT},        {"connect", ZSQL_CMD_CONNECT},
        {"disc", ZSQL_CMD_DISCONNECT},     {"DISCONNECT", ZSQL_CMD_DISCONNECT}, {"desc", ZSQL_CMD_DESCRIBE},
        {"describe", ZSQL_CMD_DESCRIBE},   {"set", ZSQL_CMD_SET},             {"show", ZSQL_CMD_SHOW},
        {"exit", ZSQL_CMD_EXIT},           {"begin", ZSQL_CMD_ANONYMOUS_BLOCK}, {"declare", ZSQL_CMD_ANONYMOUS_BLOCK},
        {"create", ZSQL_CMD_CREATE},       {"cl", ZSQL_CMD_CLEAR},            {"clear", ZSQL_CMD_CLEAR},
        {"spo", ZSQL_CMD_SPOOL},           {"spoo", ZSQL_CMD_SPOOL},          {"spool", ZSQL_CMD_SPOOL},
        {"def", ZSQL_CMD_DEFINE},          {"defi", ZSQL_CMD_DEFINE},         {"defin", ZSQL_CMD_DEFINE},
        {"define", ZSQL_CMD_DEFINE},       {"undef", ZSQL_CMD_UNDEFINE},      {"undefi", ZSQL_CMD_UNDEFINE},
        {"undefin", ZSQL_CMD_UNDEFINE},    {"undefine", ZSQL_CMD_UNDEFINE},   {"col", ZSQL_CMD_COLUMN},
        {"column", ZSQL_CMD_COLUMN},       {"prompt", ZSQL_CMD_PROMPT},       {"accept", ZSQL_CMD_ACCEPT},
        {"whenever", ZSQL_CMD_WHENEVER},   {"replace", ZSQL_TOKEN_REPLACE},   {"function", ZSQL_TOKEN_FUNCTION},
        {"procedure", ZSQL_TOKEN_PROCEDURE}, {"trigger", ZSQL_TOKEN_TRIGGER}, {"package", ZSQL_TOKEN_PACKAGE},
        {"editionable", ZSQL_TOKEN_EDITIONABLE}, {"noneditionable", ZSQL_TOKEN_NONEDITIONABLE},
        {"library", ZSQL_TOKEN_LIBRARY},   {"type", ZSQL_TOKEN_TYPE},
        // other prefixes are no command
        {"he", -1}, {"co", -1}, {"de", -1}, {"sp", -1}, {"spooled", -1}, {"undefines", -1}, {"select", -1},
        {"conne", -1}, {"descr", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(firstWordId(c.word), c.id) << c.word;
    }
    CodUint32 count = 0;
    const LangToken* rows = zsqlCommandTable(&count);
    // The count is pinned, so adding or removing a command row means changing this number as well.
    ASSERT_EQ(count, 41u);
    for (CodUint32 i = 0; i < count; i++) {
        // The row text is built from pointer and length, so it need not end in a NUL.
        std::string w(rows[i].text.str, rows[i].text.len);
        EXPECT_EQ(firstWordId(w), static_cast<CodInt32>(rows[i].id)) << w;
    }
}

// The blank line survives as two newlines in a row, while the closing ';' is not part of the
// stored text. A command type of NONE afterwards shows that the statement was closed and not
// merely run.
TEST_F(Command, BlankLineInsideAStatementStaysAndTheStatementRunsAtItsSemicolon)
{
    feed({"select 1", "", "from dual;"});
    EXPECT_EQ(sql(), "select 1\n\nfrom dual");
    EXPECT_EQ(printed(), kRanUnconnected);
    EXPECT_EQ(gCmdEnv.cmdType, ZSQL_CMD_TYPE_NONE);
}

// Here no statement is open, unlike in the test before, so the blank line clears the buffer
// instead of becoming part of it.
TEST_F(Command, BlankLineAtThePromptEmptiesTheBufferSoSlashHasNothingToRun)
{
    feed("select 1;");
    // Reading the output also empties it. Without this call the message of the first run would be
    // mixed into the comparison below.
    printed();
    feed({"", "/"});
    EXPECT_EQ(printed(), "ZORSQL-00011 Nothing in SQL buffer to run.\n");
}

// The SET line must leave the SQL buffer alone. The expected output holds the run message twice,
// once for the ';' and once for the slash.
TEST_F(Command, SlashAfterAShellCommandRunsTheLastStatementAgain)
{
    feed({"select 2 from dual;", "set feedback off", "/"});
    EXPECT_EQ(printed(), std::string(kRanUnconnected) + kRanUnconnected);
    EXPECT_EQ(sql(), "select 2 from dual");
}

// Inside a block a ';' closes nothing. The rows cover BEGIN, DECLARE, a leading label and the
// CREATE forms, and the stored text keeps its last ';' but not the "/" line.
TEST_F(Command, BlocksEndOnlyAtALineHoldingASlash)
{
    struct Case {
        std::vector<std::string> lines;
        std::string sql;
    } cases[] = {
        {{"CREATE OR REPLACE", "PROCEDURE p IS", "BEGIN", "  NULL;", "END;", "/"},
         "CREATE OR REPLACE\nPROCEDURE p IS\nBEGIN\n  NULL;\nEND;"},
        {{"begin null; end;", "/"}, "begin null; end;"},
        {{"declare x int;", "begin x := 1;", "end;", "/"}, "declare x int;\nbegin x := 1;\nend;"},
        {{"<<lbl>> begin null; end;", "/"}, "<<lbl>> begin null; end;"},
        {{"create or replace editionable function f return int is", "begin return 1; end;", "/"},
         "create or replace editionable function f return int is\nbegin return 1; end;"},
        {{"create type t as object (a int);", "/"}, "create type t as object (a int);"},
        // the ';' line of a block is block text
        {{"begin null; end", ";", "/"}, "begin null; end\n;"},
    };
    for (const Case& c : cases) {
        // Feeds all lines but the last. Writing the bound as i + 1 < size avoids a subtraction
        // that would wrap on an empty list.
        for (size_t i = 0; i + 1 < c.lines.size(); i++) {
            feed(c.lines[i]);
            EXPECT_EQ(printed(), "") << c.lines[i];
            // After an inner line the test asks just for an open statement, because a first line
            // such as "CREATE OR REPLACE" has not yet shown whether a block follows. The block
            // type is checked once the lines before the slash are in.
            EXPECT_NE(gCmdEnv.cmdType, ZSQL_CMD_TYPE_NONE) << c.lines[i];
        }
        EXPECT_EQ(gCmdEnv.cmdType, ZSQL_CMD_TYPE_BLOCK_SQL) << c.sql;
        feed(c.lines.back());
        EXPECT_EQ(printed(), kRanUnconnected) << c.sql;
        EXPECT_EQ(sql(), c.sql);
        EXPECT_EQ(gCmdEnv.cmdType, ZSQL_CMD_TYPE_NONE);
    }
}

// Walks the words that may follow CREATE: OR, then REPLACE or an editionable word, then the object
// kind. The words count only in an accepted order, so REPLACE without OR, or a second OR, leaves a
// plain statement even if PROCEDURE comes later.
TEST_F(Command, BlockDetectionFollowsTheWordsAfterCreateAcrossLines)
{
    struct Case {
        std::vector<std::string> lines;
        ZsqlCommandType type;
    } cases[] = {
        {{"create or replace noneditionable package p is"}, ZSQL_CMD_TYPE_BLOCK_SQL},
        {{"create editionable trigger t"}, ZSQL_CMD_TYPE_BLOCK_SQL},
        {{"create library l as"}, ZSQL_CMD_TYPE_BLOCK_SQL},
        {{"create or replace editionable editionable x"}, ZSQL_CMD_TYPE_BLOCK_SQL},
        // OR then EDITIONABLE is a block too
        {{"create or editionable x"}, ZSQL_CMD_TYPE_BLOCK_SQL},
        // the state waits for the next line's words, across a blank line
        {{"create", "or", "replace", "type t as object (a int);"}, ZSQL_CMD_TYPE_BLOCK_SQL},
        {{"create", "", "procedure p is"}, ZSQL_CMD_TYPE_BLOCK_SQL},
        // any other word ends the detection for good
        {{"create or function f"}, ZSQL_CMD_TYPE_SINGLE_SQL},
        {{"create replace procedure p"}, ZSQL_CMD_TYPE_SINGLE_SQL},
        {{"create or replace or procedure p"}, ZSQL_CMD_TYPE_SINGLE_SQL},
        {{"create table", "procedure"}, ZSQL_CMD_TYPE_SINGLE_SQL},
        {{"create unique", "index i on t (a)"}, ZSQL_CMD_TYPE_SINGLE_SQL},
    };
    for (const Case& c : cases) {
        std::string all;
        for (const std::string& l : c.lines) {
            feed(l);
            // Rebuilds the text the buffer should hold, with a newline between lines. For
            // "create", "", "procedure p is" this gives "create\n\nprocedure p is", so the blank
            // line counts too.
            all += (all.empty() ? "" : "\n") + l;
        }
        EXPECT_EQ(gCmdEnv.cmdType, c.type) << all;
        EXPECT_EQ(printed(), "") << all;
        // a block waits for "/"; a statement also runs at it
        feed("/");
        EXPECT_EQ(printed(), kRanUnconnected) << all;
        // A final ';' is dropped from a plain statement but belongs to a block, so the "type t as
        // object (a int);" row must come back with its semicolon.
        EXPECT_EQ(sql(), all.back() == ';' && c.type == ZSQL_CMD_TYPE_SINGLE_SQL ? all.substr(0, all.size() - 1) : all);
        EXPECT_EQ(gCmdEnv.cmdType, ZSQL_CMD_TYPE_NONE);
        // The detection state has to return to its start along with the command type, or the first
        // words of the next statement would be judged as if they followed this CREATE.
        EXPECT_EQ(gCmdEnv.cmdSubId, ZSQL_SUBCMD_NONE);
    }
}

// Each row's lines go in one by one, and just the last may run something. The text that ran is
// then compared byte for byte, leading blanks included, which shows what was dropped and what was
// kept.
TEST_F(Command, LinesAreAssembledIntoStatements)
{
    struct Case {
        std::vector<std::string> lines;
        std::string sql; // the statement that ran at the last line
    } cases[] = {
        // a line whose first byte is '#' is no part of anything
        {{"select 1", "#note; /", "from dual;"}, "select 1\nfrom dual"},
        // ... but only the first byte counts
        {{"select 1", " #x", "from dual;"}, "select 1\n #x\nfrom dual"},
        // '@' and '!' after the first line are text
        {{"select 1", "@nofile", "!false", "from dual;"}, "select 1\n@nofile\n!false\nfrom dual"},
        // "/" (trimmed) ends a statement as well as a block
        {{"select 5", "  /  "}, "select 5"},
        // only one ';' is dropped, and the text keeps its inner spaces
        {{"select 6 from dual;;  "}, "select 6 from dual;"},
        // a comment over lines keeps the statement at its first line; what follows "*/" starts it
        {{"/* a", "  more", "*/ begin null; end;", "/"}, " begin null; end;"},
        {{"/* a */", "select 7", "from dual;"}, "select 7\nfrom dual"},
        // "/*" inside the comment opens nothing new and is skipped with the rest
        {{"/* a", "/*/ select 8;", "*/ select 9;"}, " select 9"},
        // after a comment a shell command is still recognised
        {{"/* a */ prompt x;", "select 10;"}, "select 10"},
        {{"<<outer>>", "begin null; end;", "/"}, "<<outer>>\nbegin null; end;"},
    };
    for (const Case& c : cases) {
        for (size_t i = 0; i + 1 < c.lines.size(); i++) {
            feed(c.lines[i]);
        }
        // One check is enough for all the earlier lines, since output collects until it is read.
        EXPECT_EQ(printed(), "") << c.sql;
        feed(c.lines.back());
        EXPECT_EQ(printed(), kRanUnconnected) << c.sql;
        EXPECT_EQ(sql(), c.sql);
        EXPECT_EQ(gCmdEnv.cmdType, ZSQL_CMD_TYPE_NONE) << c.sql;
        // A comment flag left on would make the shell swallow the lines of the next row.
        EXPECT_FALSE(gCmdEnv.multiComment) << c.sql;
    }
}

// Bypasses the usual line feeding: the text is placed in the line buffer and executed directly. No
// line waits for a ';' or a slash, and the stored text equals the input, with the final ';' of the
// blocks still in place.
TEST_F(Command, ImmediateModeRunsTheLineAtOnce)
{
    const char* lines[] = {"select 1 from dual", "begin null; end;", "create procedure p is begin null; end;"};
    for (const char* l : lines) {
        std::string text = l;
        // No terminator is copied. The length set on the next line is what bounds the text.
        memcpy(gCmdEnv.lineBuf, text.data(), text.size());
        gCmdEnv.line = {gCmdEnv.lineBuf, static_cast<CodUint32>(text.size()), 0};
        zsqlExecLine();
        EXPECT_EQ(printed(), kRanUnconnected) << l;
        EXPECT_EQ(sql(), text);
        EXPECT_EQ(gCmdEnv.cmdType, ZSQL_CMD_TYPE_NONE) << l;
    }
}

// The shell decides by the leading words alone and does not check the SQL, so "create or foo;" and
// "or what;" are handed on like a valid statement.
TEST_F(Command, StatementsThatAreNoBlocksRunAtTheirSemicolon)
{
    const char* lines[] = {
        "create table t (a int);",
        "create or replace view v as select 1 from dual;",
        "create or foo;",
        "insert into t values (1);",
        "or what;",
    };
    for (const char* l : lines) {
        feed(l);
        EXPECT_EQ(printed(), kRanUnconnected) << l;
        EXPECT_EQ(gCmdEnv.cmdType, ZSQL_CMD_TYPE_NONE) << l;
    }
}

// Comments are dropped only while no statement has begun. Once "select 1" is in the buffer, a line
// opening with a comment is kept as it stands.
TEST_F(Command, CommentsAtTheStartOfAStatementAreDropped)
{
    feed({"/* a comment", "still the comment", "*/ select 1 from dual;"});
    EXPECT_EQ(printed(), kRanUnconnected);
    EXPECT_EQ(sql(), " select 1 from dual");

    feed("/* one line */");
    EXPECT_EQ(printed(), "");
    // A line that is nothing but a comment must not open a statement, or the next shell command
    // would be taken as its continuation.
    EXPECT_EQ(gCmdEnv.cmdType, ZSQL_CMD_TYPE_NONE);

    // inside a statement it is text
    feed({"select 1", "/* not dropped */ from dual;"});
    EXPECT_EQ(sql(), "select 1\n/* not dropped */ from dual");

    feed("# a note, not even a statement");
    // The single run message belongs to the select fed above, whose output had not been read yet.
    // The note itself adds nothing.
    EXPECT_EQ(printed(), kRanUnconnected);
    EXPECT_EQ(gCmdEnv.cmdType, ZSQL_CMD_TYPE_NONE);
}

// A line holding just ';' has two meanings: with no statement open it lists the buffer without
// running it, and with one open it ends and runs that statement.
TEST_F(Command, SemicolonLineAndPromptAndHelp)
{
    // with nothing to run the ';' line still prints the (empty) buffer after the error
    feed(";");
    EXPECT_EQ(printed(), "ZORSQL-00011 Nothing in SQL buffer to run.\n\n");
    feed({"select 3 from dual;", ";"});
    EXPECT_EQ(printed(), std::string(kRanUnconnected) + "select 3 from dual\n");
    // The statement is still open here, so the ';' runs it and no listing follows.
    feed({"select 4", ";"});
    EXPECT_EQ(printed(), kRanUnconnected);
    feed("prompt anything at all;");
    EXPECT_EQ(printed(), "");
    feed("?");
    EXPECT_EQ(printed(), " HELP\n ---\n HELP|? [topic]\n");
    feed("help foo;");
    EXPECT_EQ(printed(), "ZORSQL-00014 this topic was not found.\n");
}

// Going over the limit empties the buffer and reports it once, but the shell still remembers that
// a statement is being skipped until its end arrives.
TEST_F(Command, TheSqlBufferRefusesMoreThanTwoMebibytes)
{
    std::string chunk(30000, 'x');
    // Opens the statement, and also makes the buffer non-empty, which the loop below needs to
    // start at all.
    feed("select");
    // A fed line takes 30000 bytes plus a newline. With 2 MiB that is 2097152 / 30001 = 69, plus
    // one: 70 lines hold 2100070 bytes and must overflow.
    size_t lines = ZSQL_SQL_SIZE / 30001 + 1;
    // A length of zero is the sign that the buffer was dropped. Stopping there keeps further
    // chunks out, so the checks see the state right after the overflow.
    for (size_t i = 0; i < lines && gCmdEnv.sql.len != 0; i++) {
        feed(chunk);
    }
    EXPECT_EQ(printed(), "ZORSQL-00003 the length of sql text exceed limit\n");
    EXPECT_EQ(gCmdEnv.sql.len, 0u);
    // The rest of the dropped statement goes with it, up to its own end; nothing of it runs.
    feed({chunk, "from dual;"});
    EXPECT_EQ(printed(), "");
    // The ';' of "from dual;" ended the skipped statement, so the select that follows starts
    // afresh and runs.
    EXPECT_EQ(gCmdEnv.cmdType, ZSQL_CMD_TYPE_NONE);
    feed("select 1 from dual;");
    EXPECT_EQ(printed(), kRanUnconnected);
}

// If the shell forgot the block when the buffer was emptied, "delete from t;" would look like a
// new statement and be executed. The same holds for the lone ';' and the END line.
TEST_F(Command, StatementsInsideADroppedBlockDoNotRunOnTheirOwn)
{
    // A block too long for the buffer: the lines after the overflow, a complete DELETE and the
    // block's END among them, belong to the dropped block, which ends only at its "/".
    std::string chunk(30000, 'x');
    feed("begin");
    for (size_t i = 0; i <= ZSQL_SQL_SIZE / 30001 && gCmdEnv.sql.len != 0; i++) {
        feed("  v := '" + chunk + "';");
    }
    EXPECT_EQ(printed(), "ZORSQL-00003 the length of sql text exceed limit\n");
    feed({"  delete from t;", ";", "end;"});
    EXPECT_EQ(printed(), "");
    // The block type outlives the emptied buffer. That is what makes the shell go on waiting for
    // the slash.
    EXPECT_EQ(gCmdEnv.cmdType, ZSQL_CMD_TYPE_BLOCK_SQL);
    feed("/");
    // This slash closes the dropped block without running anything. The next one, after a new
    // select, runs as usual.
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(gCmdEnv.cmdType, ZSQL_CMD_TYPE_NONE);
    feed({"select 2 from dual", "/"});
    EXPECT_EQ(printed(), kRanUnconnected);
    EXPECT_EQ(sql(), "select 2 from dual");
}

// Each prompt is the line number padded to four places plus a blank, so "   2 " and "   3 " join
// to the expected text. The third line ends the statement, so no prompt for a fourth follows.
TEST_F(Command, ContinuationPromptsCountTheLinesOfAStatement)
{
    // Prompts need both settings: output not silenced and a shell that counts as interactive.
    gCmdEnv.print.setSilent = COD_FALSE;
    gCmdEnv.print.interactive = COD_TRUE;
    feed({"select 1", "from", "dual;"});
    EXPECT_EQ(printed(), std::string("   2    3 ") + kRanUnconnected);
}

// ---- EXIT and WHENEVER ----

TEST_F(Command, ExitSetsTheStatusAndEndsTheShell)
{
    // A bad argument still closes the shell: "foo", and 2147483648, one above the largest 32-bit
    // signed value, print an error and give status 1. In "exit 5 now" the number was already
    // accepted, so 5 stays although the usage text is shown.
    struct Case {
        const char* line;
        CodInt32 status;
        const char* printed;
    } cases[] = {
        {"exit", 0, ""},
        {"exit;", 0, ""},
        {"EXIT 3", 3, ""},
        {"exit -1", -1, ""},
        {"exit 2147483647", 2147483647, ""},
        {"exit success", 0, ""},
        {"exit FAILURE;", 1, ""},
        {"exit warning", 2, ""},
        {"exit sql.sqlcode", 904, ""},
        {"exit commit", 1, ""},
        {"exit 4 rollback", 4, ""},
        {"exit foo", 1,
         "ZORSQL-00012 EXIT variable \"foo\" was non-numeric\n"
         "Usage: EXIT [ SUCCESS | FAILURE | WARNING | n ]  [ COMMIT | ROLLBACK ]\n"},
        {"exit 2147483648", 1,
         "ZORSQL-00012 EXIT variable \"2147483648\" was non-numeric\n"
         "Usage: EXIT [ SUCCESS | FAILURE | WARNING | n ]  [ COMMIT | ROLLBACK ]\n"},
        {"exit 5 now", 5, "Usage: EXIT [ SUCCESS | FAILURE | WARNING | n ]  [ COMMIT | ROLLBACK ]\n"},
    };
    for (const Case& c : cases) {
        // The previous row closed the shell, so the flag is reset to make its check mean something
        // for this row.
        gCmdEnv.isClosed = COD_FALSE;
        // No row expects 77, so an EXIT that failed to set the status would be noticed.
        gCmdEnv.exitCode = 77;
        // This is the value the "exit sql.sqlcode" row has to return.
        gCmdEnv.whenError.sqlErrorCode = 904;
        feed(c.line);
        EXPECT_EQ(gCmdEnv.exitCode, c.status) << c.line;
        EXPECT_TRUE(gCmdEnv.isClosed) << c.line;
        EXPECT_EQ(printed(), c.printed) << c.line;
    }
}

// A refused clause must leave the setting off. An accepted one stores the text behind EXIT, here
// "3" without the ';', and ends nothing until a server call has failed.
TEST_F(Command, WheneverTakesOnlySqlerrorExit)
{
    feed("whenever oserror exit");
    EXPECT_EQ(printed(), "ZORSQL-00023 unknown command\n");
    EXPECT_FALSE(gCmdEnv.whenError.isSet);
    feed("whenever sqlerror continue");
    EXPECT_EQ(printed(), "Usage: WHENEVER SQLERROR\nEXIT [ SUCCESS | FAILURE | WARNING | n ]  [ COMMIT | ROLLBACK ]\n");
    EXPECT_FALSE(gCmdEnv.whenError.isSet);
    feed("whenever sqlerror exit 3;");
    EXPECT_TRUE(gCmdEnv.whenError.isSet);
    EXPECT_STREQ(gCmdEnv.whenError.whenErrorBuf, "3");
    EXPECT_FALSE(gCmdEnv.isClosed);

    // a line whose server call failed ends the shell with the clause's status
    gCmdEnv.whenError.sqlRet = -1;
    doZsqlWhenErrorExit();
    EXPECT_TRUE(gCmdEnv.isClosed);
    EXPECT_EQ(gCmdEnv.exitCode, 3);
}

// ---- scripts ----

TEST_F(Command, ScriptsRunTheirLinesAndFindNamesWithSqlAppended)
{
    write("one.sql", "define a = 1\nselect &a from dual;\n");
    feed("@" + path("one"));
    EXPECT_EQ(printed(), std::string("old\t1: select &a from dual\nnew\t1: select 1 from dual\n") + kRanUnconnected);
    feed("@" + path("none"));
    // Error 2 is the system's code for a file that does not exist. The message gives the name as
    // typed, without the ending that was also tried.
    EXPECT_EQ(printed(), "ZORSQL-00002 can't open the file " + path("none") + " error: 2\n");
    // The closing quote is left off. The message then shows the raw name, opening quote included,
    // inside quotes of its own.
    feed("@\"" + path("one.sql"));
    EXPECT_EQ(printed(), "ZORSQL-00002 string \"\"" + path("one.sql") + "\" missing terminating quote (\").\n");
}

TEST_F(Command, ScriptNamesQuotesAndTheSqlEnding)
{
    write("one.sql", "define one = 1\n");
    // A trap: if ".sql" were added to "two.sql", this file would open and the expected error would
    // not appear.
    write("two.sql.sql", "define two = 2\n");
    write("three", "define three = 3\n");
    // The second trap, for the rule that an exact name wins. Running this file instead of "three"
    // would define the value "wrong".
    write("three.sql", "define three = wrong\n");
    std::filesystem::create_directories(path("a b"));
    write("a b/four.sql", "define four = 4\n");
    std::filesystem::create_directories(path("five"));
    write("five.sql", "define five = 5\n");
    // "six" has no six.sql beside it, so its row ends with error 2. The directory "seven.sql"
    // already has the ending, so nothing else is tried and error 21, is a directory, is reported.
    std::filesystem::create_directories(path("six"));
    std::filesystem::create_directories(path("seven.sql"));
    struct Case {
        std::string line;
        const char* variable; // defined by the script that ran, or null
        std::string printed;
    } cases[] = {
        {"@\"" + path("one.sql") + "\"", "one", ""},
        {"@  " + path("one"), "one", ""},
        {"@\"" + path("a b/four") + "\" ", "four", ""},
        // a name that opens as it is is taken as it is
        {"@" + path("three"), "three", ""},
        // ".sql" is not added to a name that has it
        {"@" + path("two.sql"), nullptr, "ZORSQL-00002 can't open the file " + path("two.sql") + " error: 2\n"},
        // a directory is no script: the name with ".sql" is tried, else the open fails
        {"@" + path("five"), "five", ""},
        {"@" + path("six"), nullptr, "ZORSQL-00002 can't open the file " + path("six") + " error: 2\n"},
        {"@" + path("seven.sql"), nullptr, "ZORSQL-00002 can't open the file " + path("seven.sql") + " error: 21\n"},
    };
    for (const Case& c : cases) {
        // Variables are thrown away between rows. Otherwise the "one" defined by the first row
        // would let the second pass without its script having run.
        zsqlReleaseUdv(&gCmdEnv.udv);
        ASSERT_EQ(zsqlInitUdv(&gCmdEnv.udv), 0);
        feed(c.line);
        EXPECT_EQ(printed(), c.printed) << c.line;
        if (c.variable != nullptr) {
            CodText name = {const_cast<CodChar*>(c.variable), static_cast<CodUint32>(strlen(c.variable)), 0};
            ZsqlUdvEntry* e = zsqlFindUDV(&gCmdEnv.udv, &name);
            ASSERT_NE(e, nullptr) << c.line;
            EXPECT_NE(std::string(e->value.str, e->value.len), "wrong") << c.line;
        }
    }
}

// The end of a script does not end a statement. The open text stays in the shared command state,
// and the next typed line continues it.
TEST_F(Command, AStatementLeftOpenByAScriptGoesOnWithTheNextLine)
{
    write("open.sql", "select 1\n");
    feed("@" + path("open.sql"));
    EXPECT_EQ(printed(), "");
    EXPECT_EQ(gCmdEnv.cmdType, ZSQL_CMD_TYPE_SINGLE_SQL);
    feed("from dual;");
    EXPECT_EQ(printed(), kRanUnconnected);
    EXPECT_EQ(sql(), "select 1\nfrom dual");
}

// The same outer script is run both ways. Loaded directly it prints a single newline, though the
// inner script ended as well, and started with '@' it prints none.
TEST_F(Command, OnlyTheOutermostScriptEndsWithABlankLine)
{
    write("inner.sql", "define x = 1\n");
    write("outer.sql", "@" + path("inner.sql") + "\n");
    // the file named with -f runs at depth 0; '@' scripts run nested
    std::string outer = path("outer.sql");
    CodText name = {outer.data(), static_cast<CodUint32>(outer.size()), 0};
    EXPECT_EQ(zsqlLoadFile(&name), 0);
    EXPECT_EQ(printed(), "\n");
    feed("@" + outer);
    EXPECT_EQ(printed(), "");
}

// The running script's own directory must be used for an @@ name, not the working directory.
TEST_F(Command, DoubleAtNamesAreRelativeToTheRunningScript)
{
    std::filesystem::create_directories(path("x/y"));
    write("x/y/main.sql", "@@sub\n");
    write("x/y/sub.sql", "define found = yes\n");
    write("sub.sql", "define found = wrong\n");
    // Moves to where the wrong sub.sql lies, so a lookup relative to the working directory would
    // find it and define "wrong".
    ASSERT_EQ(chdir(dir_.c_str()), 0);
    feed("@" + path("x/y/main.sql"));
    CodText name = {const_cast<CodChar*>("found"), 5, 0};
    ZsqlUdvEntry* e = zsqlFindUDV(&gCmdEnv.udv, &name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->value.str, e->value.len), "yes");
    // Depth and current path must be back at their starting values once the outermost script
    // returns, since a later @@ name would otherwise be joined to a stale directory.
    EXPECT_EQ(gCmdEnv.fileNested.nestedDepth, 0);
    EXPECT_EQ(gCmdEnv.fileNested.curFilePath, nullptr);
    // The working directory belongs to the whole process, so the test leaves its own directory
    // before later tests run.
    ASSERT_EQ(chdir("/"), 0);
}

// Puts real scripts at both the cut and the full name, so a wrong choice shows up as a defined
// variable and not merely as a missing message.
TEST_F(Command, ScriptNamesTooLongForTheBufferAreRefusedNotCut)
{
    // A script whose whole name is exactly 255 bytes, and names that begin with it: cut to 255
    // bytes, each of them would run that script instead.
    std::string prefix = path("");
    // Pads the name to exactly 255 bytes. The prefix has to be shorter than that, because the
    // unsigned subtraction would wrap.
    std::string full = prefix + std::string(255 - prefix.size(), 'a');
    ASSERT_EQ(full.size(), 255u);
    std::string leaf = full.substr(prefix.size());
    write(leaf, "define ran = cut\n");
    write(leaf + "b.sql", "define ran = long\n");
    std::string longer = full + "b.sql";
    // Error 36 is the Linux code for a name that is too long. The message must carry the whole
    // name, not a shortened one.
    std::string refused = "ZORSQL-00002 can't open the file " + longer + " error: 36\n";
    // A nested script "x/m.sql" whose @@ name joins to the same long path.
    std::string nestedDir = prefix + "x/";
    // The directory and this leaf again make 255 bytes, so joining the @@ name with its "d.sql"
    // gives 260, and cutting that would land on the script written below.
    std::string nestedLeaf = std::string(255 - nestedDir.size(), 'c');
    std::filesystem::create_directories(path("x"));
    write("x/" + nestedLeaf, "define ran = cut\n");
    write("x/m.sql", "@@" + nestedLeaf + "d.sql\n");
    struct Case {
        std::string line;
        const char* ran; // the value the script that ran defined, or null
        std::string printed;
    } cases[] = {
        {"@" + full, "cut", ""},
        {"@" + longer, nullptr, refused},
        {"@\"" + longer + "\"", nullptr, refused},
        {"@" + path("x/m.sql"), nullptr,
         "ZORSQL-00002 can't open the file " + nestedDir + nestedLeaf + "d.sql error: 36\n"},
        // a NUL would end the name early just the same
        {"@" + full + std::string("\0b.sql", 6), nullptr, "ZORSQL-00002 can't open the file " + full + " error: 22\n"},
    };
    CodText ran = {const_cast<CodChar*>("ran"), 3, 0};
    for (const Case& c : cases) {
        // Starts each row with no variables, so "ran" can come only from the script this row
        // started.
        zsqlReleaseUdv(&gCmdEnv.udv);
        ASSERT_EQ(zsqlInitUdv(&gCmdEnv.udv), 0);
        feed(c.line);
        EXPECT_EQ(printed(), c.printed) << c.line;
        ZsqlUdvEntry* e = zsqlFindUDV(&gCmdEnv.udv, &ran);
        // A refused name must leave "ran" undefined. The value "cut" would mean the name was
        // shortened, and "long" that the too long name was opened after all.
        if (c.ran == nullptr) {
            EXPECT_EQ(e, nullptr) << c.line;
        } else {
            ASSERT_NE(e, nullptr) << c.line;
            EXPECT_EQ(std::string(e->value.str, e->value.len), c.ran) << c.line;
        }
        EXPECT_EQ(gCmdEnv.fileNested.nestedDepth, 0);
    }
    // the file named with -f takes the same rule
    zsqlReleaseUdv(&gCmdEnv.udv);
    ASSERT_EQ(zsqlInitUdv(&gCmdEnv.udv), 0);
    CodText name = {longer.data(), static_cast<CodUint32>(longer.size()), 0};
    // The direct load reports the refusal through its return value as well as in the printed
    // message.
    EXPECT_EQ(zsqlLoadFile(&name), -1);
    EXPECT_EQ(printed(), refused);
    EXPECT_EQ(zsqlFindUDV(&gCmdEnv.udv, &ran), nullptr);
}

// The stored path of a quoted script must be usable without its quotes: main.sql calls a quoted
// neighbour with a blank in its name, which in turn calls "two" through an unquoted @@ name.
TEST_F(Command, QuotedScriptNamesFindTheirNeighboursWithDoubleAt)
{
    std::filesystem::create_directories(path("a b"));
    write("a b/main.sql", "@@\"sub one.sql\"\n");
    write("a b/sub one.sql", "@@two\n");
    write("a b/two.sql", "define found = yes\n");
    feed("@\"" + path("a b/main.sql") + "\"");
    EXPECT_EQ(printed(), "");
    CodText name = {const_cast<CodChar*>("found"), 5, 0};
    ZsqlUdvEntry* e = zsqlFindUDV(&gCmdEnv.udv, &name);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(std::string(e->value.str, e->value.len), "yes");
    EXPECT_EQ(gCmdEnv.fileNested.curFilePath, nullptr);
}

// The mark is written before the script calls itself, so the lines in the marks file count the
// levels that really ran. Twenty are expected, and the next call is refused with one message.
TEST_F(Command, ScriptsNestToADepthOfTwenty)
{
    // each level leaves a mark and calls itself again
    write("deep.sql", "!echo x >> " + path("marks") + "\n@@deep.sql\n");
    feed("@" + path("deep.sql"));
    EXPECT_EQ(printed(), "ZORSQL-00030 ZORSQL command procedures may only be nested to a depth of 20.\n");
    std::string twenty;
    for (int i = 0; i < 20; i++) {
        twenty += "x\n";
    }
    EXPECT_EQ(read(path("marks")), twenty);
    // Refusing the innermost call must still let the twenty levels above it unwind fully.
    EXPECT_EQ(gCmdEnv.fileNested.nestedDepth, 0);
}

TEST_F(Command, ByteOrderMarkOfAUtf8ScriptIsDropped)
{
    // The literal is split after the mark because a hex escape takes in all hex digits that
    // follow: the "def" of define would otherwise become part of the last byte. If the mark were
    // kept, the first word would not be read as DEFINE.
    write("bom.sql", "\xEF\xBB\xBF" "define b = 2\n");
    feed("@" + path("bom.sql"));
    EXPECT_EQ(printed(), "");
    CodText name = {const_cast<CodChar*>("b"), 1, 0};
    EXPECT_NE(zsqlFindUDV(&gCmdEnv.udv, &name), nullptr);
}

// The script is run twice with the same content, so the difference in output comes from the echo
// flag alone. The second prompt in the expected text has no line after it, as the script has ended
// by then.
TEST_F(Command, EchoShowsScriptLinesAndPromptsOnlyWithEchoOn)
{
    write("e.sql", "define q = 1\n");
    gCmdEnv.print.setSilent = COD_FALSE;
    feed("@" + path("e.sql"));
    EXPECT_EQ(printed(), "");
    // Sets the echo bit and leaves the other print flags as they were.
    gCmdEnv.print.oFlag |= ZSQL_PRINT_ECHO;
    feed("@" + path("e.sql"));
    EXPECT_EQ(printed(), "SQL> define q = 1\nSQL> ");
}

// The cancel flag is set before the script starts, and not even the first DEFINE may take effect.
// That shows the flag is looked at before a line runs, not after.
TEST_F(Command, AnInterruptStopsAScriptBeforeItsNextLine)
{
    write("i.sql", "define i1 = 1\ndefine i2 = 2\n");
    gCmdEnv.isCancel = COD_TRUE;
    feed("@" + path("i.sql"));
    CodText name = {const_cast<CodChar*>("i1"), 2, 0};
    EXPECT_EQ(zsqlFindUDV(&gCmdEnv.udv, &name), nullptr);
}

// The text behind '!' goes to the system shell, with or without a blank in between. A command that
// ends with a non-zero status is reported as a failure.
TEST_F(Command, ShellLinesRunThroughTheSystemShell)
{
    feed("!true");
    EXPECT_EQ(printed(), "");
    feed("!exit 3");
    EXPECT_EQ(printed(), "ZORSQL-00009 failed to execute shell command\n");
    feed("! touch " + path("made"));
    EXPECT_TRUE(std::filesystem::exists(path("made")));
}

// The touch stands at the far end, so the file appears only if the whole line reached the system
// shell.
TEST_F(Command, ALongShellLineRunsWhole)
{
    // cut at any fixed length the quote would be left open and the command would fail
    std::string text = "!test -n '" + std::string(40000, 'a') + "' && touch " + path("made");
    // The line points straight at the test's own string and is processed directly, so the text
    // does not pass through the shell's line buffer.
    gCmdEnv.line = {text.data(), static_cast<CodUint32>(text.size()), 0};
    zsqlProcessLine(COD_FALSE);
    EXPECT_EQ(printed(), "");
    EXPECT_TRUE(std::filesystem::exists(path("made")));
}

// A line far longer than usual must come back as one piece, and the following read must start
// exactly behind it.
TEST_F(Command, ALongLineIsReadWhole)
{
    std::string longLine = "select '" + std::string(40000, 'a') + "' from dual;\nselect 2;\n";
    write("long.sql", longLine);
    FILE* f = fopen(path("long.sql").c_str(), "rb");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(zsqlGetLine(f));
    // The 8 bytes are the text up to and including the opening quote, the 13 are the closing
    // quote, " from dual;" and the newline, which stays part of the line.
    EXPECT_EQ(gCmdEnv.line.len, 8u + 40000u + 13u);
    ASSERT_TRUE(zsqlGetLine(f));
    // The length has to shrink again after the long line, or remains of it would trail the short
    // one.
    EXPECT_EQ(std::string(gCmdEnv.line.str, gCmdEnv.line.len), "select 2;\n");
    // With the file used up, the read returns false instead of an empty line, which is how a
    // reading loop knows to stop.
    EXPECT_FALSE(zsqlGetLine(f));
    fclose(f);
}

} // namespace
