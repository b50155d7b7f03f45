// The system variables: SET with abbreviations and errors, SHOW, SHOW PARAMETER, and the settings
// file read at start.
#include <gtest/gtest.h>

#include <string>

#include "qacli.h"
#include "support/zortestd_fixture.h"
#include "zsql_cmd_fixture.h"
#include "zsql_setting_internal.h"

namespace {

using Setting = ZsqlCmdTest;

// The rows run in order on one environment with nothing reset between them, so the checks after
// the loop see what the last accepted row for each variable left behind. Moving or adding a row
// can change those results.
TEST_F(Setting, AbbreviationsDownToTheShortestAccepted)
{
    // A line and the exact text it must print; an empty text means the SET was accepted, since
    // success is silent.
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
        // zeros in front are no digits of the value, however many there are
        {"set numwidth 00000000000000000001", "ZORSQL-00008 numwidth must be between 2 and 128\n"},
        {"set numwidth 000000000004294967296", "ZORSQL-00008 numwidth option not a valid number\n"},
        {"set numwidth 000000000128", ""},
        {"set numwidth 2", ""},
        {"set numwidth 128", ""},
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
    // Set by "set auto on", which reached AUTOCOMMIT and not AUTOTRACE; the later "set auto yes"
    // was refused and left it on.
    EXPECT_TRUE(gExecEnv.autoCommit);
    EXPECT_TRUE(gCmdEnv.lastlogininfo);
    // MYSQL came from "set compat mysql"; the refused "other" did not replace it.
    EXPECT_STREQ(gExecEnv.compatVector, "MYSQL");
    // The accepted widths were 128, 2, 128 and then "12;", so 12 also shows that the closing
    // semicolon is not read as part of the number.
    EXPECT_EQ(gExecEnv.numwidth, 12u);
    EXPECT_TRUE(gCmdEnv.print.oFlag & ZSQL_PRINT_HEADING); // the failed SETs changed nothing
}

TEST_F(Setting, ShowPrintsEachNamedVariable)
{
    // A bare SHOW is silent, while a bare SET reports a missing argument.
    feed("show");
    EXPECT_EQ(printed(), "");
    feed("show feedback heading");
    EXPECT_EQ(printed(), "feedback ON\nheading ON\n");
    // These ten names and the two above cover the twelve variables. The lines come out in the
    // order asked, under the full lower-case name even for an abbreviation: compat prints as
    // compat_vector.
    feed("show autocommit autotrace compat define directexecute lastlogininfo numwidth serveroutput timing verify;");
    EXPECT_EQ(printed(), "autocommit OFF\nautotrace OFF\ncompat_vector DEFAULT\ndefine ON\ndirectexecute ON\n"
                         "lastlogininfo OFF\nnumwidth 10\nserveroutput OFF\ntiming OFF\nverify ON\n");
    // The words are handled one after another, so the line for feedback is already out when the
    // unknown word is reported.
    feed("show feedback nonsense");
    EXPECT_EQ(printed(), "feedback ON\nZORSQL-00010 unknown SHOW option\n");
    // SHOW takes the same shortest abbreviations as SET
    feed("show feed serverout HEA");
    EXPECT_EQ(printed(), "feedback ON\nserveroutput OFF\nheading ON\n");
    feed("show fee");
    EXPECT_EQ(printed(), "ZORSQL-00010 unknown SHOW option\n");
    feed("show serverou");
    EXPECT_EQ(printed(), "ZORSQL-00010 unknown SHOW option\n");
}

TEST_F(Setting, AutotraceValuesAndOptionWords)
{
    struct Case {
        const char* line;
        // The value is a sum: 4 for ON, 2 for EXPLAIN, 1 for STATISTICS. With no option word both
        // options count, so ON is 4+2+1 = 7 and TRACEONLY is 3. Naming one option drops the other:
        // "on exp" is 4+2 = 6 and "traceonly stat" is 1.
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
        {"set autotrace", 7,
         "ZORSQL-00008 Usage: SET AUTOT[RACE] {OFF | ON | TRACE[ONLY]} [EXP[LAIN]] [STAT[ISTICS]]\n"},
        // the bad word comes after EXPLAIN narrowed the value: the base value is what stays
        {"set autotrace traceonly explain sideways", 3,
         "ZORSQL-00008 Usage: SET AUTOT[RACE] {OFF | ON | TRACE[ONLY]} [EXP[LAIN]] [STAT[ISTICS]]\n"},
        {"SET AUTOT TRACE STAT", 1, ""},
    };
    // Row order matters here too: a line refused at its first word keeps the value of the row
    // before, which is why "tracing" and the bare "set autotrace" expect the 7 left by "on
    // sideways".
    for (const Case& c : cases) {
        // Both flags are raised before each line, so finding them at 0 afterwards proves that the
        // accepted SET cleared them.
        gExecEnv.autoTraceExecExpl = 1;
        gExecEnv.autoTraceExecStat = 1;
        feed(c.line);
        EXPECT_EQ(printed(), c.printed) << c.line;
        EXPECT_EQ(gExecEnv.autoTrace, c.value) << c.line;
        // The flags are checked for accepted lines alone; what a refused line does to them is not
        // pinned down here.
        if (c.printed[0] == '\0') {
            EXPECT_EQ(gExecEnv.autoTraceExecExpl, 0u) << c.line;
            EXPECT_EQ(gExecEnv.autoTraceExecStat, 0u) << c.line;
        }
    }
    // SHOW reports just ON or OFF. The value here is 2, without the 4 that ON adds, and it still
    // shows as ON.
    feed({"set autotrace traceonly explain", "show autotrace"});
    EXPECT_EQ(printed(), "autotrace ON\n");
}

TEST_F(Setting, SetRoleAndTransactionAndShowParameterRunAsSql)
{
    // The semicolon ends the command and must not reach the statement text, as the next check of
    // sql() shows.
    feed("set role dba;");
    EXPECT_EQ(printed(), kRanUnconnected);
    EXPECT_EQ(sql(), "set role dba");
    feed("set transaction isolation level serializable");
    EXPECT_EQ(sql(), "set transaction isolation level serializable");
    printed();

    // The name is put in upper case before it goes into the LIKE pattern, and the statement text
    // begins with a newline.
    feed("show parameter date;");
    EXPECT_EQ(printed(), kRanUnconnected);
    EXPECT_EQ(sql(), "\nselect name, value from v$parameter where name like '%DATE%'");
    // Without a name the pattern is '%%', which matches any parameter name, so the whole list is
    // asked for.
    feed("show parameter");
    EXPECT_EQ(sql(), "\nselect name, value from v$parameter where name like '%%'");
    // a quote stays inside the literal
    feed("show parameter a' or 'x");
    // Each quote is doubled, so a' or 'x turns into A'' OR ''X. A single quote would end the
    // literal after the A and let the rest be read as SQL.
    EXPECT_EQ(sql(), "\nselect name, value from v$parameter where name like '%A'' OR ''X%'");
    printed();
    // One byte over the limit: 68 is refused, and 67 is accepted further down.
    feed("show parameter " + std::string(68, 'p'));
    EXPECT_EQ(printed(), "ZORSQL-00003 the length of param name exceed limit\n");
    // 67 bytes is still a name; the echo bit, off for the run, is back afterwards
    gCmdEnv.print.oFlag |= ZSQL_PRINT_ECHO;
    // The blanks before and after the name and the semicolon are dropped and do not count towards
    // the 67 bytes.
    feed("SHOW PARAMETER   " + std::string(67, 'p') + "  ;");
    EXPECT_EQ(printed(), kRanUnconnected);
    EXPECT_EQ(sql(), "\nselect name, value from v$parameter where name like '%" + std::string(67, 'P') + "%'");
    EXPECT_TRUE(gCmdEnv.print.oFlag & ZSQL_PRINT_ECHO);
    EXPECT_EQ(gCmdEnv.cmdType, ZSQL_CMD_TYPE_NONE);
    // SET ROLE runs as SQL from a different command than SHOW PARAMETER, so the return of the echo
    // bit and of the command type is checked for it as well.
    feed("set role dba");
    EXPECT_TRUE(gCmdEnv.print.oFlag & ZSQL_PRINT_ECHO);
    EXPECT_EQ(gCmdEnv.cmdType, ZSQL_CMD_TYPE_NONE);
    gCmdEnv.print.oFlag &= ~ZSQL_PRINT_ECHO;
    printed();
    feed("show parameters");
    EXPECT_EQ(printed(), "ZORSQL-00010 unknown SHOW option\n");
}

// zsqlSetSysVar takes names in either case but no abbreviations: FEED, good enough for SET, is an
// invalid parameter here. Its errors carry 00022 where SET gives 00008, except for COMPAT_VECTOR,
// whose message is the same both ways.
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
        {"NUMWIDTH", "0000000000020", 0, ""},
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
        // The cast only fits the pointer type of CodText. The characters belong to string
        // literals, so nothing may write through it; the length is passed apart from the text.
        CodText name = {const_cast<CodChar*>(c.name), static_cast<CodUint32>(strlen(c.name)), 0};
        CodText value = {const_cast<CodChar*>(c.value), static_cast<CodUint32>(strlen(c.value)), 0};
        EXPECT_EQ(zsqlSetSysVar(&name, &value), c.result) << c.name;
        EXPECT_EQ(printed(), c.printed) << c.name << "=" << c.value;
    }
    EXPECT_FALSE(gCmdEnv.print.oFlag & ZSQL_PRINT_VERIFY);
    EXPECT_STREQ(gExecEnv.compatVector, "DEFAULT");
    // Given first with zeros in front and then plainly; the refused "200" and "2x" left it alone.
    EXPECT_EQ(gExecEnv.numwidth, 20u);
    EXPECT_EQ(gExecEnv.autoTrace, 7u); // the bad option word kept the base value ON
    EXPECT_TRUE(gExecEnv.serverOutputOn);
}

// Every ON/OFF variable reaches its own switch from SET and from a text value, names itself in its
// messages, and SHOW reads the same switch back.
TEST_F(Setting, EachOnOffVariableHasItsOwnSwitchAndMessages)
{
    struct Case {
        const char* name;
        const char* messageName;
        const char* showName;
        // Reads the shell's own state, so SET and SHOW are checked against the switch itself and
        // not just against each other. For SERVEROUTPUT it is true only when both the setting and
        // its print bit are on.
        bool (*on)();
    } cases[] = {
        {"AUTOCOMMIT", "auto commit", "autocommit", [] { return gExecEnv.autoCommit != 0; }},
        {"DEFINE", "define", "define", [] { return gCmdEnv.define != 0; }},
        {"DIRECTEXECUTE", "directexecute", "directexecute", [] { return gCmdEnv.directExecute != 0; }},
        {"FEEDBACK", "feedback", "feedback", [] { return (gCmdEnv.print.oFlag & ZSQL_PRINT_FEEDBACK) != 0; }},
        {"HEADING", "heading", "heading", [] { return (gCmdEnv.print.oFlag & ZSQL_PRINT_HEADING) != 0; }},
        {"LASTLOGININFO", "lastlogininfo", "lastlogininfo", [] { return gCmdEnv.lastlogininfo != 0; }},
        {"SERVEROUTPUT", "serveroutput", "serveroutput",
         [] { return gExecEnv.serverOutputOn != 0 && (gCmdEnv.print.oFlag & ZSQL_PRINT_SRVOUT) != 0; }},
        {"TIMING", "timing", "timing", [] { return gCmdEnv.timing != 0; }},
        {"VERIFY", "verify", "verify", [] { return (gCmdEnv.print.oFlag & ZSQL_PRINT_VERIFY) != 0; }},
    };
    // Joins result and output into one string to compare: "0 " is a silent success, and a refusal
    // gives "-1 " followed by its message.
    auto setText = [this](const char* name, const char* value) {
        CodText n = {const_cast<CodChar*>(name), static_cast<CodUint32>(strlen(name)), 0};
        CodText v = {const_cast<CodChar*>(value), static_cast<CodUint32>(strlen(value)), 0};
        CodResult r = zsqlSetSysVar(&n, &v);
        return std::to_string(r) + " " + printed();
    };
    // Each variable is taken on, off, through a bad value, on, through a bad value and off again.
    // The bad value is tried from both states, because one that forced the switch either way would
    // go unnoticed from a single side.
    for (const Case& c : cases) {
        std::string name = c.name;
        std::string show = std::string(c.showName) + " ";
        feed("set " + name + " On");
        EXPECT_EQ(printed(), "") << name;
        EXPECT_TRUE(c.on()) << name;
        feed("show " + name);
        EXPECT_EQ(printed(), show + "ON\n");
        feed("set " + name + " off");
        EXPECT_EQ(printed(), "") << name;
        EXPECT_FALSE(c.on()) << name;
        feed("show " + name);
        EXPECT_EQ(printed(), show + "OFF\n");

        feed("set " + name + " yes");
        EXPECT_EQ(printed(), "ZORSQL-00008 " + std::string(c.messageName) + " must be set ON or OFF\n");
        EXPECT_FALSE(c.on()) << name;

        EXPECT_EQ(setText(c.name, "on"), "0 ") << name;
        EXPECT_TRUE(c.on()) << name;
        // "ONE" begins with ON, so its refusal shows that the whole word is compared and not a
        // prefix.
        EXPECT_EQ(setText(c.name, "ONE"), "-1 ZORSQL-00022 " + std::string(c.messageName) + " must be ON or OFF\n");
        EXPECT_TRUE(c.on()) << name;
        EXPECT_EQ(setText(c.name, "Off"), "0 ") << name;
        EXPECT_FALSE(c.on()) << name;
    }
}

TEST_F(Setting, AutotraceFromATextValue)
{
    // The option words follow the same sums as in SET, and a tab separates them as well as a
    // blank.
    struct Case {
        const char* value;
        CodResult result;
        CodUint32 autotrace;
        const char* printed;
    } cases[] = {
        {"ON", 0, 7, ""},
        {"off whatever follows", 0, 0, ""}, // after OFF no word is read
        {"on explain", 0, 6, ""},
        {"ON STAT", 0, 5, ""},
        {"trace\tstatistics", 0, 1, ""},
        {"TRACEONLY EXP", 0, 2, ""},
        {"traceonly exp stat", 0, 3, ""},
        {"on stat exp plan", -1, 7, "ZORSQL-00022 autotrace must be EXPLAIN|EXP|STATISTICS|STAT\n"},
        {"traceonly plan", -1, 3, "ZORSQL-00022 autotrace must be EXPLAIN|EXP|STATISTICS|STAT\n"},
        {"", -1, 3, "ZORSQL-00022 autotrace must be OFF | ON | TRACE[ONLY]\n"},
        {"tracing", -1, 3, "ZORSQL-00022 autotrace must be OFF | ON | TRACE[ONLY]\n"},
    };
    static const char kName[] = "AUTOTRACE";
    // sizeof works because kName is an array; the 1 taken off is the ending zero byte, which is
    // not part of the name. With a pointer it would give the pointer's size.
    CodText name = {const_cast<CodChar*>(kName), sizeof(kName) - 1, 0};
    // The last two rows are refused at their first word, so the 3 they expect is the base value
    // left by "traceonly plan" before them.
    for (const Case& c : cases) {
        CodText value = {const_cast<CodChar*>(c.value), static_cast<CodUint32>(strlen(c.value)), 0};
        EXPECT_EQ(zsqlSetSysVar(&name, &value), c.result) << c.value;
        EXPECT_EQ(printed(), c.printed) << c.value;
        EXPECT_EQ(gExecEnv.autoTrace, c.autotrace) << c.value;
    }
}

// A settings file that cannot be read is no settings file; a bad value or a home too long for its
// path ends the start like an unknown name.
TEST_F(Setting, SettingsFileFailures)
{
    struct Case {
        const char* text; // nullptr: client/zorsql.ini is a folder
        CodResult result;
        const char* printed;
    } cases[] = {
        {"NUMWIDTH=500\n", -1, "ZORSQL-00022 numwidth must be between 2 and 128\n"},
        {"HEADING=maybe\n", -1, "ZORSQL-00022 heading must be ON or OFF\n"},
        {"COMPAT_VECTOR=other\n", -1, "ZORSQL-00008 verify must be set ZORVEL or MYSQL or DEFAULT\n"},
        {"compat_vector = mysql\nnumwidth=128\n", 0, ""},
        {nullptr, 0, ""},
    };
    std::filesystem::create_directories(path("client"));
    // Must be set before zsqlInitCmdEnv, which looks for client/zorsql.ini under this folder. The
    // variable belongs to the whole process, so it is unset again at the end of the test.
    setenv("ZORDB_HOME", dir_.c_str(), 1);
    for (const Case& c : cases) {
        // The rows share one path, and a file left by an earlier row would keep the last one from
        // making a folder there. remove_all handles a file, a folder or nothing at all.
        std::filesystem::remove_all(path("client/zorsql.ini"));
        if (c.text != nullptr) {
            write("client/zorsql.ini", c.text);
        } else {
            std::filesystem::create_directories(path("client/zorsql.ini"));
        }
        // After the refused rows this runs on an environment whose start failed, so a release must
        // cope with that too.
        zsqlReleaseCmdEnv();
        EXPECT_EQ(zsqlInitCmdEnv(), c.result) << (c.text ? c.text : "folder");
        EXPECT_EQ(printed(), c.printed) << (c.text ? c.text : "folder");
    }
    // Both values come from the fourth row. The folder row after it started without a message and
    // did not put them back, so a release and a new start do not by themselves reset them.
    EXPECT_STREQ(gExecEnv.compatVector, "MYSQL");
    EXPECT_EQ(gExecEnv.numwidth, 128u);

    std::string longHome = "/" + std::string(300, 'h');
    setenv("ZORDB_HOME", longHome.c_str(), 1);
    zsqlReleaseCmdEnv();
    EXPECT_EQ(zsqlInitCmdEnv(), -1);
    // rfind from position 0 can match only at the very beginning, so this tests the start of the
    // message and leaves its number and wording open.
    EXPECT_EQ(printed().rfind("\nZOR-", 0), 0u);
    // A failed start must not leave a line buffer behind.
    EXPECT_EQ(gCmdEnv.lineBuf, nullptr);
    unsetenv("ZORDB_HOME");
    // Started again without a home, so the test ends with a working environment and not the failed
    // one.
    ASSERT_EQ(zsqlInitCmdEnv(), 0);
}

TEST_F(Setting, TheSettingsFileUnderTheHomeSetsTheStartValues)
{
    std::filesystem::create_directories(path("client"));
    // Besides plain settings the file holds a # line, an empty line and blanks around the equals
    // sign, none of which may be an error.
    write("client/zorsql.ini", "# shell settings\nVERIFY=OFF\nCOMPAT_VECTOR=DEFAULT\n\nNUMWIDTH = 30\n");
    setenv("ZORDB_HOME", dir_.c_str(), 1);
    zsqlReleaseCmdEnv();
    // Raised by hand so that finding the bit off afterwards shows the start cleared it.
    gCmdEnv.print.oFlag |= ZSQL_PRINT_VERIFY;
    ASSERT_EQ(zsqlInitCmdEnv(), 0);
    EXPECT_FALSE(gCmdEnv.print.oFlag & ZSQL_PRINT_VERIFY);
    EXPECT_EQ(gExecEnv.numwidth, 30u);
    EXPECT_EQ(printed(), "");

    // The good first line does not save the start: one unknown name further down still ends it.
    write("client/zorsql.ini", "VERIFY=ON\nFOO=1\n");
    zsqlReleaseCmdEnv();
    EXPECT_EQ(zsqlInitCmdEnv(), -1);
    EXPECT_EQ(printed(), "ZORSQL-00022 invalid parameter FOO\n");
    EXPECT_EQ(gCmdEnv.lineBuf, nullptr);

    // no file: the defaults stand
    std::filesystem::remove(path("client/zorsql.ini"));
    // No release comes between the failed start and this one, so a failed start has to clean up
    // after itself.
    ASSERT_EQ(zsqlInitCmdEnv(), 0);
    EXPECT_EQ(printed(), "");
    unsetenv("ZORDB_HOME");
}

TEST(SettingTable, TwelveRowsSortedWithTheirIds)
{
    const ZsqlSysVar* rows = zsqlSysVarTable();
    // Fatal on purpose: the loop below reads twelve rows and would run past a shorter table.
    ASSERT_EQ(zsqlSysVarCount(), 12u);
    const char* names[] = {"AUTOCOMMIT", "AUTOTRACE", "COMPAT_VECTOR", "DEFINE", "DIRECTEXECUTE", "FEEDBACK",
                           "HEADING", "LASTLOGININFO", "NUMWIDTH", "SERVEROUTPUT", "TIMING", "VERIFY"};
    // An id is not a row number: TIMING has id 0 but stands in row 10. zsqlSysVarName takes the
    // row number, as the loop shows.
    CodUint16 ids[] = {1, 7, 11, 9, 3, 5, 6, 10, 4, 2, 0, 8};
    // The fewest letters accepted for each name. AUTOTRACE needs 5 and AUTOCOMMIT 4, which is why
    // "auto" means AUTOCOMMIT and "autot" AUTOTRACE; FEEDBACK needs 4, so "fee" is refused.
    CodUint8 shortest[] = {4, 5, 6, 3, 4, 4, 3, 7, 3, 9, 4, 3};
    for (CodUint32 i = 0; i < 12; i++) {
        // Built from pointer and length, so this check does not rely on a zero byte after the
        // name.
        EXPECT_EQ(std::string(rows[i].name.str, rows[i].name.len), names[i]);
        EXPECT_STREQ(zsqlSysVarName(i), names[i]);
        EXPECT_EQ(rows[i].id, ids[i]) << names[i];
        EXPECT_EQ(rows[i].sLen, shortest[i]) << names[i];
    }
}

// While connected, SET passes AUTOCOMMIT, NUMWIDTH, AUTOTRACE and SERVEROUTPUT on to the
// connection at once; a refused value leaves the connection's copy alone.
class SettingOnServer : public Setting {
protected:
    void SetUp() override
    {
        Setting::SetUp();
        ASSERT_TRUE(sharedTestServer().alive());
        std::string logon = "DEMO/demo@127.0.0.1:" + std::to_string(sharedTestServer().port());
        CodText t = {logon.data(), static_cast<CodUint32>(logon.size()), 0};
        zsqlConnect(&t, COD_TRUE, 1);
        ASSERT_TRUE(gExecEnv.isConnected) << printed();
        // Drops what connecting printed, so the first check of a test starts from empty output.
        printed();
    }
    static CodUint32 connUint(CodInt32 attr)
    {
        // Starts from a value no row expects, so a call that stores nothing fails the comparison.
        // The check below is not fatal because gtest's ASSERT macros need a function that returns
        // void.
        CodUint32 v = 0xFFFFFFFFu;
        EXPECT_EQ(qacGetConnAttr(gExecEnv.hConn, static_cast<QacConnAttr>(attr), &v, sizeof(v), nullptr), 0);
        return v;
    }
    static CodUint32 connAutocommit()
    {
        // This attribute is read into a single byte, unlike the four-byte ones in connUint, and
        // the size passed has to agree with the variable.
        CodUint8 v = 0xFF;
        EXPECT_EQ(qacGetConnAttr(gExecEnv.hConn, QAC_ATTR_AUTOCOMMIT, &v, sizeof(v), nullptr), 0);
        return v;
    }
    std::string runBlock(const char* text)
    {
        std::string copy = text;
        CodText t = {copy.data(), static_cast<CodUint32>(copy.size()), 0};
        zsqlExec(&t);
        return printed();
    }
};

TEST_F(SettingOnServer, SetReachesTheConnection)
{
    struct Case {
        const char* line;
        // Asks the client library for the connection's copy and not the shell's own variable, so a
        // SET that stopped in the shell would fail here.
        CodUint32 (*value)();
        CodUint32 expected;
    } cases[] = {
        {"set autocommit on", &SettingOnServer::connAutocommit, 1},
        {"set autocommit maybe", &SettingOnServer::connAutocommit, 1},
        {"set autocommit off", &SettingOnServer::connAutocommit, 0},
        {"set numwidth 20", [] { return connUint(ZSQL_CONN_ATTR_NUMWIDTH); }, 20},
        {"set numwidth 129", [] { return connUint(ZSQL_CONN_ATTR_NUMWIDTH); }, 20},
        {"set autotrace traceonly explain", [] { return connUint(ZSQL_CONN_ATTR_AUTOTRACE); }, 2},
        {"set autotrace on stat", [] { return connUint(ZSQL_CONN_ATTR_AUTOTRACE); }, 5},
        {"set autotrace off", [] { return connUint(ZSQL_CONN_ATTR_AUTOTRACE); }, 0},
    };
    // The rows with a refused value expect what the row before set: after "set numwidth 129" the
    // connection still has 20.
    for (const Case& c : cases) {
        feed(c.line);
        // The messages are tested elsewhere; they are taken away here so that they do not run into
        // the block output compared below.
        printed();
        EXPECT_EQ(c.value(), c.expected) << c.line;
    }

    // Connected with SERVEROUTPUT off: SET ON installs the printer on the live connection, SET OFF
    // takes it away again, whatever the print switch says.
    const char* block = "BEGIN DBMS_OUTPUT.PUT_LINE('hello'); END;";
    feed("set serveroutput on");
    EXPECT_EQ(runBlock(block), "hello\n\nPL/SQL Succeed.\n\n");
    feed("set serveroutput off");
    // With the print bit forced on, the missing "hello" can only mean that the connection no
    // longer hands the text over; with the bit off it might merely have been muted.
    gCmdEnv.print.oFlag |= ZSQL_PRINT_SRVOUT;
    EXPECT_EQ(runBlock(block), "\nPL/SQL Succeed.\n\n");
    gCmdEnv.print.oFlag &= ~ZSQL_PRINT_SRVOUT;
}

} // namespace
