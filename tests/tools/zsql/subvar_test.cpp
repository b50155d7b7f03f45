// Substitution variables: DEFINE, UNDEFINE, ACCEPT and the rewriting of '&name' in statements.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "zsql_cmd_fixture.h"

namespace {

using Subst = ZsqlCmdTest;

// Substitutes text as a statement would be; the result, or "<failed>".
std::string substitute(const std::string& text, CodUint32 flags = 0)
{
    std::string copy = text;
    CodText sql = {copy.data(), static_cast<CodUint32>(copy.size()), 0};
    if (zsqlSubVariables(&sql, flags) != 0) {
        return "<failed>";
    }
    return std::string(sql.str, sql.len);
}

// Standard input read from text for the life of the object; what the code under test leaves unread
// is drained so that nothing of it reaches the next case.
class TypedInput {
public:
    explicit TypedInput(const std::string& text)
    {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(::write(fds[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        close(fds[1]);
        saved_ = dup(0);
        EXPECT_EQ(dup2(fds[0], 0), 0);
        close(fds[0]);
    }
    ~TypedInput()
    {
        while (fgetc(stdin) != EOF) {
        }
        clearerr(stdin);
        dup2(saved_, 0);
        close(saved_);
    }

private:
    int saved_ = -1;
};

TEST_F(Subst, DefinedVariablesReplaceTheirNamesWithOldAndNewLines)
{
    feed("define x = 10");
    EXPECT_EQ(substitute("select &x from dual"), "select 10 from dual");
    EXPECT_EQ(printed(), "old\t1: select &x from dual\nnew\t1: select 10 from dual\n");

    // names end at split characters, which stay; any case; inside quotes too; line numbers count
    feed("define Name = \"a b\"");
    EXPECT_EQ(substitute("select 1\nfrom t where c = '&NAME' and d=&x.5 and (&x)\n"),
              "select 1\nfrom t where c = 'a b' and d=10.5 and (10)\n");
    EXPECT_EQ(printed(), "old\t2: from t where c = '&NAME' and d=&x.5 and (&x)\n"
                         "new\t2: from t where c = 'a b' and d=10.5 and (10)\n");

    feed("set verify off");
    EXPECT_EQ(substitute("&x&x"), "1010");
    EXPECT_EQ(printed(), "");
}

TEST_F(Subst, DefineReadsOneValueAndReportsItsErrors)
{
    struct Case {
        const char* line;
        const char* printed;
    } cases[] = {
        {"define v = a b", ""},
        {"define v", "DEFINE v\t       = \"a\" (CHAR)\n"},
        {"define w = \"two words\";", ""},
        {"def w", "DEFINE w\t       = \"two words\" (CHAR)\n"},
        {"define u", "ZORSQL-00012 symbol u is UNDEFINED\n"},
        {"define u 1", "ZORSQL-00012 DEFINE requires an equal sign (=)\n"},
        {"define u =", "ZORSQL-00012 DEFINE requires a value following equal sign\n"},
        {"define u = \"open", "ZORSQL-00022 string \"\"open\" missing terminating quote (\")\n"},
        {"define 'q' = 1", "ZORSQL-00012 Illegal variable name \"'q'\"\n"},
        {"define V = replaced", ""},
        {"define v", "DEFINE v\t       = \"replaced\" (CHAR)\n"},
        {"undefine v nothere w;", ""},
        {"define v", "ZORSQL-00012 symbol v is UNDEFINED\n"},
        {"accept anything at all", ""},
        {"define", ""},
        // the name is one word, checked character by character
        {"define x=10", ""},
        {"define X", "DEFINE x\t       = \"10\" (CHAR)\n"},
        {"define \"a b\" = 1", "ZORSQL-00012 Illegal variable name \"\"a b\"\"\n"},
        {"undefine x", ""},
    };
    for (const Case& c : cases) {
        feed(c.line);
        EXPECT_EQ(printed(), c.printed) << c.line;
    }
    feed({"define only = 1", "define"});
    EXPECT_EQ(printed(), "DEFINE only\t       = \"1\" (CHAR)\n");
}

TEST_F(Subst, WithDefineOffTheTextIsSentUnchanged)
{
    feed({"define x = 10", "set define off"});
    std::string text = "select '&x' from dual";
    CodText sql = {text.data(), static_cast<CodUint32>(text.size()), 0};
    ASSERT_EQ(zsqlSubVariables(&sql, 0), 0);
    EXPECT_EQ(sql.str, text.data());
    EXPECT_EQ(printed(), "");
    // a traced statement: the prefix stands alone in the substitution buffer
    ASSERT_EQ(zsqlSubVariables(&sql, ZSQL_SUB_AUTOTRACE), 0);
    EXPECT_EQ(std::string(gCmdEnv.subSqlBuf, 8), "EXPLAIN ");
    EXPECT_EQ(sql.str, text.data());
}

TEST_F(Subst, TracedStatementsComeBackBehindTheExplainPrefix)
{
    feed({"define t = dual", "set verify off"});
    EXPECT_EQ(substitute("select 1 from &t", ZSQL_SUB_AUTOTRACE), "EXPLAIN select 1 from dual");
}

TEST_F(Subst, UndefinedVariablesInAScriptStopTheStatement)
{
    EXPECT_EQ(substitute("select &v from dual"), "<failed>");
    EXPECT_EQ(printed(), "ZORSQL-00020 Bind variable \"v\" not declared.\n");
    // "&&x" looks up the empty name first
    EXPECT_EQ(substitute("select &&x"), "<failed>");
    EXPECT_EQ(printed(), "ZORSQL-00020 Bind variable \"\" not declared.\n");
    // the statement fed through the loop is not run
    feed("select &v from dual;");
    EXPECT_EQ(printed(), "ZORSQL-00020 Bind variable \"v\" not declared.\n");
}

TEST_F(Subst, AtTheTerminalAnUndefinedVariableIsAskedFor)
{
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    ASSERT_EQ(::write(pipeFds[1], "42\nsecond\n", 10), 10);
    close(pipeFds[1]);
    int saved = dup(0);
    ASSERT_EQ(dup2(pipeFds[0], 0), 0);
    close(pipeFds[0]);
    gCmdEnv.print.interactive = COD_TRUE;
    feed("set verify off");
    EXPECT_EQ(substitute("select &v, &w"), "select 42, second");
    EXPECT_EQ(printed(), "Enter value for v: Enter value for w: ");
    // the value is used once and not kept
    CodText name = {const_cast<CodChar*>("v"), 1, 0};
    EXPECT_EQ(zsqlFindUDV(&gCmdEnv.udv, &name), nullptr);
    // the end of input ends the shell
    EXPECT_EQ(substitute("select &v"), "<failed>");
    EXPECT_TRUE(gCmdEnv.isClosed);
    clearerr(stdin);
    ASSERT_EQ(dup2(saved, 0), 0);
    close(saved);
}

TEST_F(Subst, AtTheTerminalEachUndefinedNameIsAskedForInTurn)
{
    feed({"define x = 10", "set verify off"});
    gCmdEnv.print.interactive = COD_TRUE;
    struct Case {
        const char* statement;
        const char* typed;
        const char* result;
        const char* prompts;
    } cases[] = {
        // "&&x" asks for the empty name first, then looks up x
        {"select &&x", "a\n", "select a10", "Enter value for : "},
        {"select &&y", "a\nb\n", "select ab", "Enter value for : Enter value for y: "},
        // the character that ends a name stays; a typed value is not read again for a second use
        {"select &y.5, (&y)", "1\n2\n", "select 1.5, (2)", "Enter value for y: Enter value for y: "},
        {"select &X from &t", "dual\n", "select 10 from dual", "Enter value for t: "},
        // an empty answer gives an empty value; only the newline is removed
        {"select '&y'", "\n", "select ''", "Enter value for y: "},
        {"select '&y'", " two words \n", "select ' two words '", "Enter value for y: "},
    };
    for (const Case& c : cases) {
        TypedInput input(c.typed);
        EXPECT_EQ(substitute(c.statement), c.result) << c.statement;
        EXPECT_EQ(printed(), c.prompts) << c.statement;
    }
    CodText y = {const_cast<CodChar*>("y"), 1, 0};
    EXPECT_EQ(zsqlFindUDV(&gCmdEnv.udv, &y), nullptr);
    EXPECT_FALSE(gCmdEnv.isClosed);
}

TEST_F(Subst, LinesOverTheLimitsAreRefusedWhateverDefineSays)
{
    std::string interactiveLine = "select '" + std::string(4000 - 9, 'a') + "'";
    ASSERT_EQ(interactiveLine.size(), 4000u);
    gCmdEnv.print.interactive = COD_TRUE;
    EXPECT_EQ(substitute(interactiveLine), interactiveLine);
    for (CodBool define : {COD_TRUE, COD_FALSE}) {
        gCmdEnv.define = define;
        EXPECT_EQ(substitute("select 1\n" + interactiveLine + "x"), "<failed>");
        EXPECT_EQ(printed(), "ZORSQL-00021 input line overflow (>4000 byte at line 2)\n");
    }
    gCmdEnv.print.interactive = COD_FALSE;
    std::string scriptLine(32001, 'b');
    EXPECT_EQ(substitute(scriptLine), "<failed>");
    EXPECT_EQ(printed(), "ZORSQL-00019 line overflow during variable substitution (>32000 byte at line 1)\n");
    EXPECT_EQ(substitute(interactiveLine + "x"), interactiveLine + "x");
}

TEST_F(Subst, ALineIsMeasuredWithItsNewline)
{
    struct Case {
        CodBool interactive;
        std::string text;
        const char* message; // nullptr: accepted
    } cases[] = {
        {COD_TRUE, std::string(3999, 'a') + "\nfrom dual", nullptr},
        {COD_TRUE, "select\n" + std::string(4000, 'a') + "\nfrom dual",
         "ZORSQL-00021 input line overflow (>4000 byte at line 2)\n"},
        {COD_FALSE, std::string(31999, 'b') + "\nfrom dual", nullptr},
        {COD_FALSE, std::string(32000, 'b') + "\nfrom dual",
         "ZORSQL-00019 line overflow during variable substitution (>32000 byte at line 1)\n"},
    };
    for (const Case& c : cases) {
        for (CodBool define : {COD_TRUE, COD_FALSE}) {
            gCmdEnv.print.interactive = c.interactive;
            gCmdEnv.define = define;
            EXPECT_EQ(substitute(c.text), c.message == nullptr ? c.text : "<failed>") << c.text.size();
            EXPECT_EQ(printed(), c.message == nullptr ? "" : c.message) << c.text.size();
        }
    }
}

TEST_F(Subst, NamesEndAtCharactersNotAtTrailBytes)
{
    // In GBK the second byte of U+4E57 is 0x5C and that of U+4E85 is 0x7C: a backslash and a '|'
    // read byte by byte.
    gCmdEnv.charset = GBK;
    const std::string first = "\x81\x5C";
    const std::string second = "\x81\x7C";
    feed("set verify off");
    CodText one = {const_cast<CodChar*>("one"), 3, 0};
    CodText two = {const_cast<CodChar*>("two"), 3, 0};
    std::string secondName = second + "x";
    CodText firstKey = {const_cast<CodChar*>(first.data()), 2, 0};
    CodText secondKey = {secondName.data(), 3, 0};
    ASSERT_EQ(zsqlAddUDV(&firstKey, &one), 0);
    ASSERT_EQ(zsqlAddUDV(&secondKey, &two), 0);
    EXPECT_EQ(substitute("select &" + first + ", &" + second + "x|| 'z' from dual"),
              "select one, two|| 'z' from dual");
    EXPECT_EQ(printed(), "");
}

TEST_F(Subst, TheWholeResultIsBounded)
{
    // each line grows to a little under the line limit; enough of them pass the statement limit
    std::string value(30000, 'v');
    CodText name = {const_cast<CodChar*>("v"), 1, 0};
    CodText val = {value.data(), static_cast<CodUint32>(value.size()), 0};
    ASSERT_EQ(zsqlAddUDV(&name, &val), 0);
    feed("set verify off");
    std::string lines;
    for (int i = 0; i < 69; i++) {
        lines += "&v\n";
    }
    // 69 lines of 30001 bytes fit in 2097152 bytes, with or without the EXPLAIN prefix
    EXPECT_EQ(substitute(lines).size(), 69u * 30001u);
    EXPECT_EQ(substitute(lines, ZSQL_SUB_AUTOTRACE).size(), 8u + 69u * 30001u);
    EXPECT_EQ(printed(), "");
    lines += "&v\n";
    EXPECT_EQ(substitute(lines), "<failed>");
    EXPECT_EQ(printed(), "\nZOR-00215 length of concat texts exceeds the buffer limit\n\n");
}

TEST_F(Subst, BytesThatAreNoCharacterOfTheClientCharsetStopTheStatement)
{
    // A NUL byte counts as one: the server would run only the text before it (a DELETE without
    // its WHERE clause), with DEFINE on or off.
    const std::string cases[] = {
        "select '\xC3'",
        "select 'caf\xC3\xA9\xE4\xB8'",
        std::string("delete from t\0 where id = 1", 27),
        std::string("select 1\nfrom dual\n\0", 20),
    };
    for (const char* define : {"set define on", "set define off"}) {
        feed(define);
        for (const std::string& c : cases) {
            SCOPED_TRACE(define + std::string(": ") + c);
            EXPECT_EQ(substitute(c), "<failed>");
            EXPECT_EQ(printed(), "ZORSQL-00029 invalid input string, charset may not be UTF8\n");
        }
    }
}

TEST_F(Subst, AValueLongerThanALineIsRefused)
{
    std::string big(20000, 'v');
    CodText name = {const_cast<CodChar*>("big"), 3, 0};
    CodText value = {big.data(), static_cast<CodUint32>(big.size()), 0};
    ASSERT_EQ(zsqlAddUDV(&name, &value), 0);
    feed("set verify off");
    EXPECT_EQ(substitute("&big&big"), "<failed>");
    EXPECT_EQ(printed(), "\nZOR-00215 length of concat texts exceeds the buffer limit\n\n");
}

} // namespace
