// The system variables: SET with abbreviations and errors, SHOW, SHOW PARAMETER, and the settings
// file read at start.
#include <gtest/gtest.h>

#include <string>

#include "zsql_cmd_fixture.h"
#include "zsql_setting_internal.h"

namespace {

using Setting = ZsqlCmdTest;

TEST_F(Setting, AbbreviationsDownToTheShortestAccepted)
{
    struct Case {
        const char* line;
        const char* printed;
    } cases[] = {
        {"set feed off", ""},
        {"set fee off", "ZORSQL-00008 unknown SET option\n"},
        {"set serverout on", ""},
        {"set serverou on", "ZORSQL-00008 unknown SET option\n"},
        {"set autot on", ""},
        {"set auto on", ""}, // AUTOCOMMIT comes first
        {"set aut on", "ZORSQL-00008 unknown SET option\n"},
        {"set compat mysql", ""},
        {"set compa mysql", "ZORSQL-00008 unknown SET option\n"},
        {"set lastlog on", ""},
        {"set lastlo on", "ZORSQL-00008 unknown SET option\n"},
        {"set timingx on", "ZORSQL-00008 unknown SET option\n"},
        {"set", "ZORSQL-00017 SET command requires an argument.\n"},
        {"set ;", "ZORSQL-00017 SET command requires an argument.\n"},
        {"set heading", "ZORSQL-00008 heading must be set ON or OFF\n"},
        {"set heading maybe", "ZORSQL-00008 heading must be set ON or OFF\n"},
        {"set auto yes", "ZORSQL-00008 auto commit must be set ON or OFF\n"},
        {"set compat other", "ZORSQL-00008 verify must be set ZORVEL or MYSQL or DEFAULT\n"},
        {"set feedback on off", "ZORSQL-00008 unknown SET option\n"},
        {"set numwidth 1", "ZORSQL-00008 numwidth must be between 2 and 128\n"},
        {"set numwidth 129", "ZORSQL-00008 numwidth must be between 2 and 128\n"},
        {"set numwidth abc", "ZORSQL-00008 numwidth option not a valid number\n"},
        {"set numwidth 99999999999", "ZORSQL-00008 numwidth option not a valid number\n"},
        {"set numwidth", "ZORSQL-00008 numwidth option not a valid number\n"},
        {"set numwidth 12;", ""},
    };
    for (const Case& c : cases) {
        feed(c.line);
        EXPECT_EQ(printed(), c.printed) << c.line;
    }
    // "on off": ON was applied before the extra word was refused, and it stays
    EXPECT_TRUE(gCmdEnv.print.oFlag & ZSQL_PRINT_FEEDBACK);
    EXPECT_TRUE(gCmdEnv.print.oFlag & ZSQL_PRINT_SRVOUT);
    EXPECT_TRUE(gExecEnv.serverOutputOn);
    EXPECT_TRUE(gExecEnv.autoCommit);
    EXPECT_TRUE(gCmdEnv.lastlogininfo);
    EXPECT_STREQ(gExecEnv.compatVector, "MYSQL");
    EXPECT_EQ(gExecEnv.numwidth, 12u);
    EXPECT_TRUE(gCmdEnv.print.oFlag & ZSQL_PRINT_HEADING); // the failed SETs changed nothing
}

TEST_F(Setting, ShowPrintsEachNamedVariable)
{
    feed("show");
    EXPECT_EQ(printed(), "");
    feed("show feedback heading");
    EXPECT_EQ(printed(), "feedback ON\nheading ON\n");
    feed("show autocommit autotrace compat define directexecute lastlogininfo numwidth serveroutput timing verify;");
    EXPECT_EQ(printed(), "autocommit OFF\nautotrace OFF\ncompat_vector DEFAULT\ndefine ON\ndirectexecute ON\n"
                         "lastlogininfo OFF\nnumwidth 10\nserveroutput OFF\ntiming OFF\nverify ON\n");
    feed("show feedback nonsense");
    EXPECT_EQ(printed(), "feedback ON\nZORSQL-00010 unknown SHOW option\n");
}

TEST_F(Setting, AutotraceValuesAndOptionWords)
{
    struct Case {
        const char* line;
        CodUint32 value;
        const char* printed;
    } cases[] = {
        {"set autotrace on", 7, ""},
        {"set autotrace on exp", 6, ""},
        {"set autotrace on statistics", 5, ""},
        {"set autotrace traceonly", 3, ""},
        {"set autotrace trace explain", 2, ""},
        {"set autotrace traceonly stat", 1, ""},
        {"set autotrace traceonly exp stat", 3, ""},
        {"set autotrace on stat exp explain", 7, ""},
        {"set autotrace off", 0, ""},
        {"set autotrace off explain", 0, ""},
        {"set autotrace on sideways", 7,
         "ZORSQL-00008 Usage: SET AUTOT[RACE] {OFF | ON | TRACE[ONLY]} [EXP[LAIN]] [STAT[ISTICS]]\n"},
        {"set autotrace tracing", 7,
         "ZORSQL-00008 Usage: SET AUTOT[RACE] {OFF | ON | TRACE[ONLY]} [EXP[LAIN]] [STAT[ISTICS]]\n"},
    };
    for (const Case& c : cases) {
        feed(c.line);
        EXPECT_EQ(printed(), c.printed) << c.line;
        EXPECT_EQ(gExecEnv.autoTrace, c.value) << c.line;
    }
    feed({"set autotrace traceonly explain", "show autotrace"});
    EXPECT_EQ(printed(), "autotrace ON\n");
}

TEST_F(Setting, SetRoleAndTransactionAndShowParameterRunAsSql)
{
    feed("set role dba;");
    EXPECT_EQ(printed(), kRanUnconnected);
    EXPECT_EQ(sql(), "set role dba");
    feed("set transaction isolation level serializable");
    EXPECT_EQ(sql(), "set transaction isolation level serializable");
    printed();

    feed("show parameter date;");
    EXPECT_EQ(printed(), kRanUnconnected);
    EXPECT_EQ(sql(), "\nselect name, value from v$parameter where name like '%DATE%'");
    feed("show parameter");
    EXPECT_EQ(sql(), "\nselect name, value from v$parameter where name like '%%'");
    // a quote stays inside the literal
    feed("show parameter a' or 'x");
    EXPECT_EQ(sql(), "\nselect name, value from v$parameter where name like '%A'' OR ''X%'");
    printed();
    feed("show parameter " + std::string(68, 'p'));
    EXPECT_EQ(printed(), "ZORSQL-00003 the length of param name exceed limit\n");
    feed("show parameters");
    EXPECT_EQ(printed(), "ZORSQL-00010 unknown SHOW option\n");
}

TEST_F(Setting, TextValuesOfTheSettingsFile)
{
    struct Case {
        const char* name;
        const char* value;
        CodResult result;
        const char* printed;
    } cases[] = {
        {"VERIFY", "OFF", 0, ""},
        {"compat_vector", "default", 0, ""},
        {"NUMWIDTH", "20", 0, ""},
        {"AUTOTRACE", "traceonly  explain", 0, ""},
        {"SERVEROUTPUT", "on", 0, ""},
        {"FOO", "1", -1, "ZORSQL-00022 invalid parameter FOO\n"},
        {"FEED", "ON", -1, "ZORSQL-00022 invalid parameter FEED\n"},
        {"TIMING", "yes", -1, "ZORSQL-00022 timing must be ON or OFF\n"},
        {"AUTOCOMMIT", "1", -1, "ZORSQL-00022 auto commit must be ON or OFF\n"},
        {"COMPAT_VECTOR", "x", -1, "ZORSQL-00008 verify must be set ZORVEL or MYSQL or DEFAULT\n"},
        {"NUMWIDTH", "200", -1, "ZORSQL-00022 numwidth must be between 2 and 128\n"},
        {"NUMWIDTH", "2x", -1, "ZORSQL-00022 numwidth option not a valid number\n"},
        {"AUTOTRACE", "sometimes", -1, "ZORSQL-00022 autotrace must be OFF | ON | TRACE[ONLY]\n"},
        {"AUTOTRACE", "on plan", -1, "ZORSQL-00022 autotrace must be EXPLAIN|EXP|STATISTICS|STAT\n"},
    };
    for (const Case& c : cases) {
        CodText name = {const_cast<CodChar*>(c.name), static_cast<CodUint32>(strlen(c.name)), 0};
        CodText value = {const_cast<CodChar*>(c.value), static_cast<CodUint32>(strlen(c.value)), 0};
        EXPECT_EQ(zsqlSetSysVar(&name, &value), c.result) << c.name;
        EXPECT_EQ(printed(), c.printed) << c.name << "=" << c.value;
    }
    EXPECT_FALSE(gCmdEnv.print.oFlag & ZSQL_PRINT_VERIFY);
    EXPECT_STREQ(gExecEnv.compatVector, "DEFAULT");
    EXPECT_EQ(gExecEnv.numwidth, 20u);
    EXPECT_EQ(gExecEnv.autoTrace, 7u); // the bad option word kept the base value ON
    EXPECT_TRUE(gExecEnv.serverOutputOn);
}

TEST_F(Setting, TheSettingsFileUnderTheHomeSetsTheStartValues)
{
    std::filesystem::create_directories(path("client"));
    write("client/zorsql.ini", "# shell settings\nVERIFY=OFF\nCOMPAT_VECTOR=DEFAULT\n\nNUMWIDTH = 30\n");
    setenv("ZORDB_HOME", dir_.c_str(), 1);
    zsqlReleaseCmdEnv();
    gCmdEnv.print.oFlag |= ZSQL_PRINT_VERIFY;
    ASSERT_EQ(zsqlInitCmdEnv(), 0);
    EXPECT_FALSE(gCmdEnv.print.oFlag & ZSQL_PRINT_VERIFY);
    EXPECT_EQ(gExecEnv.numwidth, 30u);
    EXPECT_EQ(printed(), "");

    write("client/zorsql.ini", "VERIFY=ON\nFOO=1\n");
    zsqlReleaseCmdEnv();
    EXPECT_EQ(zsqlInitCmdEnv(), -1);
    EXPECT_EQ(printed(), "ZORSQL-00022 invalid parameter FOO\n");
    EXPECT_EQ(gCmdEnv.lineBuf, nullptr);

    // no file: the defaults stand
    std::filesystem::remove(path("client/zorsql.ini"));
    ASSERT_EQ(zsqlInitCmdEnv(), 0);
    EXPECT_EQ(printed(), "");
    unsetenv("ZORDB_HOME");
}

TEST(SettingTable, TwelveRowsSortedWithTheirIds)
{
    const ZsqlSysVar* rows = zsqlSysVarTable();
    ASSERT_EQ(zsqlSysVarCount(), 12u);
    const char* names[] = {"AUTOCOMMIT", "AUTOTRACE", "COMPAT_VECTOR", "DEFINE", "DIRECTEXECUTE", "FEEDBACK",
                           "HEADING", "LASTLOGININFO", "NUMWIDTH", "SERVEROUTPUT", "TIMING", "VERIFY"};
    CodUint16 ids[] = {1, 7, 11, 9, 3, 5, 6, 10, 4, 2, 0, 8};
    CodUint8 shortest[] = {4, 5, 6, 3, 4, 4, 3, 7, 3, 9, 4, 3};
    for (CodUint32 i = 0; i < 12; i++) {
        EXPECT_EQ(std::string(rows[i].name.str, rows[i].name.len), names[i]);
        EXPECT_STREQ(zsqlSysVarName(i), names[i]);
        EXPECT_EQ(rows[i].id, ids[i]) << names[i];
        EXPECT_EQ(rows[i].sLen, shortest[i]) << names[i];
    }
}

} // namespace
