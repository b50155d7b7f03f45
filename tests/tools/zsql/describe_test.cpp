// DESCRIBE: which object words reach the statement, the checks before anything is asked, and the
// listing of a table's columns as zortestd describes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session_fixture.h"
#include "zsql_cmd_fixture.h"
#include "zsql_command_internal.h"

namespace {

using DescribeWords = ZsqlCmdTest;

// Runs zsqlBuildDescSql on the words after DESC, without a server, and returns the statement it
// builds or "<failed>". A refusal's message goes to the shell's output, where the caller picks it
// up with printed().
std::string descSql(const std::string& args)
{
    // The lexer reads the caller's bytes in place through this view, so args has to outlive it;
    // the cast only satisfies the pointer type.
    CodText text = {const_cast<CodChar*>(args.data()), static_cast<CodUint32>(args.size()), 0};
    Lexer lexer;
    lexInit(&lexer, &text, nullptr, UTF8, nullptr, COD_FALSE);
    CodChar sql[1024];
    if (zsqlBuildDescSql(&lexer, sql, sizeof(sql)) != 0) {
        return "<failed>";
    }
    return sql;
}

// Given when a word is not a name at all. kUsage is for proper names in the wrong arrangement,
// such as a third part or a second object.
const char* kIllegal = "ZORSQL-00013 illegal identifier\n";
const char* kUsage = "ZORSQL-00013 Usage: DESCRIBE [schema.]object\n";

// The condition "1 = 2" is never true, so the statement yields a description of the columns and no
// rows.
TEST_F(DescribeWords, OnlyNamesReachTheStatementAsWritten)
{
    struct Case {
        std::string args;
        std::string sql;
        std::string printed;
    } cases[] = {
        // names keep their case and their quotes: the server folds them, not the shell
        {"Scott.Emp", "select * from Scott.Emp where 1 = 2", ""},
        {"\"my tab\"", "select * from \"my tab\" where 1 = 2", ""},
        {"s . \"T\" @ a.b.c", "select * from s.\"T\"@a.b.c where 1 = 2", ""},
        {"emp -- the staff", "select * from emp where 1 = 2", ""},
        // what is no name is refused before anything is sent
        {"'emp'", "<failed>", kIllegal},
        {"(select 1 from dual)", "<failed>", kIllegal},
        {"-o emp", "<failed>", kIllegal},
        {"emp.*", "<failed>", kIllegal},
        {"\"emp", "<failed>", kIllegal},
        {"emp@'lnk'", "<failed>", kIllegal},
        {"emp@@lnk", "<failed>", kIllegal},
        {"emp@lnk extra", "<failed>", kUsage},
        {"emp, dept", "<failed>", kUsage},
        {"s.t.u@lnk", "<failed>", kUsage},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(descSql(c.args), c.sql) << c.args;
        // Read after every row, so that a message cannot slip into the next one; accepted words
        // must print nothing.
        EXPECT_EQ(printed(), c.printed) << c.args;
    }
}

TEST_F(DescribeWords, WithoutAConnectionTheWordsAreNotLookedAt)
{
    // The last three lines would be refused for their words as well, yet the missing connection is
    // reported first.
    for (const char* line : {"DESC emp", "describe emp;", "Describe a.b.c", "desc", "desc 'emp'", "desc emp@"}) {
        feed(line);
        EXPECT_EQ(printed(), "ZORSQL-00005 connection is not established\n") << line;
    }
}

// Against the substitute server: the command as typed, through the command loop.
class DescribeOnServer : public ZsqlSessionTest {
protected:
    // The command environment is initialised before its fields are set, and the login comes before
    // the table is made.
    void SetUp() override
    {
        ZsqlSessionTest::SetUp();
        ASSERT_EQ(zsqlInitCmdEnv(), 0);
        gCmdEnv.charset = UTF8;
        gCmdEnv.print.interactive = COD_FALSE;
        gCmdEnv.print.setSilent = COD_TRUE;
        login();
        run("drop table if exists zdesc_t");
        // Each column stands for one way of writing a type in the listing; tableListing() must
        // name them in the same order.
        ASSERT_EQ(run("create table zdesc_t (amount number(10,2) not null, label varchar(20 char), "
                      "code varchar(20) not null, flag char(4), qty number(5), born date, bits raw(16), ratio number, "
                      "span interval year(3) to month, took interval day(4) to second(2), wait interval day to second)"),
                  "\nSucceed.\n\n");
    }
    // Undoes SetUp in reverse: the drop needs the session, and the command environment goes before
    // the base class cleans up.
    void TearDown() override
    {
        run("drop table if exists zdesc_t");
        zsqlReleaseCmdEnv();
        ZsqlSessionTest::TearDown();
    }
    std::string feed(const std::string& line)
    {
        // No terminator is copied; the length travels in gCmdEnv.line.
        memcpy(gCmdEnv.lineBuf, line.data(), line.size());
        gCmdEnv.line = {gCmdEnv.lineBuf, static_cast<CodUint32>(line.size()), 0};
        zsqlProcessLine(COD_FALSE);
        // No command is pending after the line, so the count of lines starts again for the next
        // one.
        if (gCmdEnv.cmdType == ZSQL_CMD_TYPE_NONE) {
            gCmdEnv.lineNum = 1;
        }
        return printed();
    }
    // The three output columns are 64, 9 and 33 wide, each followed by a blank.
    static std::string cell(const std::string& text, size_t width)
    {
        // The text must not be longer than the width, as the unsigned difference would wrap round.
        // Length is counted in bytes: "NULL?" in 9 gets 4 blanks plus the separator.
        return text + std::string(width - text.size(), ' ') + " ";
    }
    static std::string heading()
    {
        return cell("NAME", 64) + cell("NULL?", 9) + cell("DATATYPE", 33) + "\n" + cell(std::string(64, '-'), 64) +
               cell(std::string(9, '-'), 9) + cell(std::string(33, '-'), 33) + "\n";
    }
    static std::string row(const std::string& name, const std::string& null, const std::string& type)
    {
        return cell(name, 64) + cell(null, 9) + cell(type, 33) + "\n";
    }
    // What DESCRIBE prints for zdesc_t.
    static std::string tableListing()
    {
        // The listing shows precisions that the definition left out: "interval day to second"
        // appears as DAY(2) TO SECOND(6). A plain "number" stays NUMBER. An empty line closes the
        // listing.
        return heading() + row("AMOUNT", "NOT NULL", "NUMBER(10,2)") + row("LABEL", "", "VARCHAR(20 CHAR)") +
               row("CODE", "NOT NULL", "VARCHAR(20)") + row("FLAG", "", "CHAR(4)") + row("QTY", "", "NUMBER(5)") +
               row("BORN", "", "DATE") + row("BITS", "", "RAW(16)") + row("RATIO", "", "NUMBER") +
               row("SPAN", "", "INTERVAL YEAR(3) TO MONTH") + row("TOOK", "", "INTERVAL DAY(4) TO SECOND(2)") +
               row("WAIT", "", "INTERVAL DAY(2) TO SECOND(6)") + "\n";
    }
};

TEST_F(DescribeOnServer, EveryFormListsTheColumnsInOrder)
{
    const std::string listing = tableListing();
    // Unquoted names are folded to upper case by the server, so all these forms reach the same
    // table.
    for (const char* line : {"desc zdesc_t", "DESCRIBE ZDESC_T;", "Desc demo.Zdesc_T", "desc \"ZDESC_T\"",
                             "describe DEMO.\"ZDESC_T\" ;", "desc zdesc_t -- once more"}) {
        EXPECT_EQ(feed(line), listing) << line;
    }
}

// The quoted names keep their case, while the unquoted column b is listed as B.
TEST_F(DescribeOnServer, AQuotedMixedCaseTableListsItsColumnsAsCreated)
{
    ASSERT_EQ(run("create table \"ZdescMixT\" (\"ColA\" number(5) not null, b varchar(10))"), "\nSucceed.\n\n");
    const std::string listing = heading() + row("ColA", "NOT NULL", "NUMBER(5)") + row("B", "", "VARCHAR(10)") + "\n";
    for (const char* line : {"desc \"ZdescMixT\"", "describe demo.\"ZdescMixT\";"}) {
        EXPECT_EQ(feed(line), listing) << line;
    }
    // TearDown only knows zdesc_t, so this table has to be removed here.
    run("drop table \"ZdescMixT\"");
}

TEST_F(DescribeOnServer, ColumnFormatsOfResultsLeaveTheListingsWidthsAlone)
{
    // The formats pile up from one round to the next, so the last listing is made with all five in
    // force.
    const std::string listing = tableListing();
    // formats a report script may well hold: for the listing's titles, and for the table's own columns
    for (const char* setting : {"column name format a6", "column datatype format a4", "column \"NULL?\" format a2",
                                "column label format a3", "column amount format a5"}) {
        EXPECT_EQ(feed(setting), "") << setting;
        EXPECT_EQ(feed("desc zdesc_t"), listing) << setting;
    }
    feed("clear columns");
}

TEST_F(DescribeOnServer, ALongNameIsCutAfterItsLastWholeCharacter)
{
    std::string wide;  // 22 characters of 3 bytes and 2 columns: 66 bytes, past the 64 the listing holds
    for (int i = 0; i < 22; i++) {
        wide += "\xE5\x90\x8D";
    }
    // 21 characters of 3 bytes make 63; the 22nd would need bytes 64 to 66 and does not fit into
    // 64, so it is left out whole.
    const std::string whole = wide.substr(0, 63);  // 21 characters, 42 columns
    struct Case {
        std::string declared;
        std::string listed;
        size_t columns;  // display columns of the listed name
    } cases[] = {
        {wide, whole, 42},
        {std::string(70, 'c'), std::string(64, 'c'), 64},
        {whole + "x", whole + "x", 43},  // exactly 64 bytes: nothing to cut
    };
    std::string create = "create table zdesc_long (";
    std::string listing = heading();
    for (const Case& c : cases) {
        // The first element has no comma before it; comparing addresses tells it from the others.
        create += (&c == cases ? "\"" : ", \"") + c.declared + "\" int";
        // cell() would count bytes and add 1 blank to a name of 63 bytes. The listing pads by
        // display columns: 64 less 42 gives 22 blanks.
        listing += c.listed + std::string(64 - c.columns, ' ') + " " + cell("", 9) + cell("INTEGER", 33) + "\n";
    }
    ASSERT_EQ(run(create + ")"), "\nSucceed.\n\n");
    EXPECT_EQ(feed("desc zdesc_long"), listing + "\n");
    run("drop table zdesc_long");
}

// The server counts columns from 1, and "select * from " has 14 characters, so the name begins at
// 15. The two refusals after it come from the shell itself and carry no position.
TEST_F(DescribeOnServer, AMissingObjectGetsTheServersError)
{
    // The object stands at column 15 of the statement that is prepared.
    EXPECT_EQ(feed("desc zdesc_none"), "\n[1:15]ZOR-02012 no such table: zdesc_none\n\n");
    EXPECT_EQ(feed("desc zdesc_t.extra.part"), kUsage);
    EXPECT_EQ(feed("desc 'zdesc_t'"), kIllegal);
    // the session goes on
    EXPECT_EQ(feed("desc zdesc_t"), feed("desc ZDESC_T"));
}

} // namespace
