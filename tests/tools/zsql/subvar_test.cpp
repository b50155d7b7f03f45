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

TEST_F(Subst, BytesThatAreNoCharacterOfTheClientCharsetStopTheStatement)
{
    EXPECT_EQ(substitute("select '\xC3'"), "<failed>");
    EXPECT_EQ(printed(), "ZORSQL-00029 invalid input string, charset may not be UTF8\n");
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
