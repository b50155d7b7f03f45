// One statement run against zortestd through the shell's execution functions: whole transcripts
// of result tables, feedback lines, errors, implicit result sets and AUTOTRACE.
#include "error/oxi_qac_errors.h"
#include "session_fixture.h"

namespace {

class ExecTest : public ZsqlSessionTest {
protected:
    void SetUp() override
    {
        ZsqlSessionTest::SetUp();
        login();
    }
};

std::string sp(size_t n)
{
    return std::string(n, ' ');
}

std::string dashes(size_t n)
{
    return std::string(n, '-');
}

// DEPTNO is NUMBER (11 wide with NUMWIDTH 10, right-aligned), DNAME VARCHAR2(14) (17 wide).
const std::string kDeptTitles = sp(5) + "DEPTNO " + "DNAME" + sp(12) + " \n" + dashes(11) + " " + dashes(17) + " \n";

TEST_F(ExecTest, QueryTranscripts)
{
    EXPECT_EQ(run("select DEPTNO, DNAME from dept where DEPTNO = 10"),
              "\n" + kDeptTitles + sp(9) + "10 ACCOUNTING" + sp(7) + "\n" + "\n1 row fetched.\n\n");
    EXPECT_EQ(run("select DEPTNO, DNAME from dept order by DEPTNO;  \n"),
              "\n" + kDeptTitles + sp(9) + "10 ACCOUNTING" + sp(7) + "\n" + sp(9) + "20 RESEARCH" + sp(9) + "\n" +
                  sp(9) + "30 SALES" + sp(12) + "\n" + sp(9) + "40 OPERATIONS" + sp(7) + "\n" +
                  "\n4 rows fetched.\n\n");
    // A NULL number prints as blanks of its width; ENAME VARCHAR2(10) is 13 wide.
    EXPECT_EQ(run("select ENAME, COMM from emp where EMPNO = 7369"),
              "\nENAME" + sp(8) + " " + sp(7) + "COMM \n" + dashes(13) + " " + dashes(11) + " \n" + "SMITH" + sp(8) +
                  " " + sp(11) + "\n" + "\n1 row fetched.\n\n");
    // A name longer than the value's width widens the column.
    EXPECT_EQ(run("select DUMMY as A23456789012345678901234567890 from dual"),
              "\nA23456789012345678901234567890 \n" + dashes(30) + " \n" + "X" + sp(29) + "\n" +
                  "\n1 row fetched.\n\n");
    EXPECT_EQ(run("select DNAME from dept where DEPTNO = 99"), "\nDNAME" + sp(12) + " \n" + dashes(17) + " \n" +
                                                                   "\n0 rows fetched.\n\n");
    EXPECT_EQ(gCmdEnv.whenError.sqlRet, 0);
}

TEST_F(ExecTest, ChangesAndDefinitions)
{
    EXPECT_EQ(run("update emp set SAL = SAL where DEPTNO = 10"), "\n3 rows affected.\n\n");
    EXPECT_EQ(run("update emp set SAL = SAL where EMPNO = 7369"), "\n1 row affected.\n\n");
    EXPECT_EQ(run("delete from emp where EMPNO = 1"), "\n0 rows affected.\n\n");
    EXPECT_EQ(run("create table zsql_exec_t (a int)"), "\nSucceed.\n\n");
    EXPECT_EQ(run("drop table zsql_exec_t"), "\nSucceed.\n\n");
    EXPECT_EQ(run("rollback"), "\nSucceed.\n\n");
}

TEST_F(ExecTest, PreparedRunPrintsTheSame)
{
    gCmdEnv.directExecute = COD_FALSE;
    EXPECT_EQ(run("select DEPTNO, DNAME from dept where DEPTNO = 10"),
              "\n" + kDeptTitles + sp(9) + "10 ACCOUNTING" + sp(7) + "\n" + "\n1 row fetched.\n\n");
    EXPECT_EQ(run("update emp set SAL = SAL where EMPNO = 7369"), "\n1 row affected.\n\n");
}

TEST_F(ExecTest, FeedbackAndHeadingOff)
{
    ctx()->oFlag &= ~ZSQL_PRINT_FEEDBACK;
    EXPECT_EQ(run("select DEPTNO, DNAME from dept where DEPTNO = 10"),
              "\n" + kDeptTitles + sp(9) + "10 ACCOUNTING" + sp(7) + "\n");
    EXPECT_EQ(run("update emp set SAL = SAL where EMPNO = 7369"), "");
    EXPECT_EQ(run("create table zsql_fb_t (a int)"), "");
    EXPECT_EQ(run("drop table zsql_fb_t"), "");
    EXPECT_EQ(run("BEGIN DBMS_SQL.RETURN_RESULT(select DNAME from dept where DEPTNO = 10); END;"),
              "DNAME" + sp(12) + " \n" + dashes(17) + " \n" + "ACCOUNTING" + sp(7) + "\n");
    ctx()->oFlag |= ZSQL_PRINT_FEEDBACK;
    ctx()->oFlag &= ~ZSQL_PRINT_HEADING;
    EXPECT_EQ(run("select DEPTNO, DNAME from dept where DEPTNO = 10"),
              "\n" + sp(9) + "10 ACCOUNTING" + sp(7) + "\n" + "\n1 row fetched.\n\n");
}

TEST_F(ExecTest, ServerErrors)
{
    EXPECT_EQ(run("select * from nosuch"), "\n[1:15]ZOR-02012 no such table: nosuch\n\n");
    EXPECT_EQ(gCmdEnv.whenError.sqlRet, -1);
    EXPECT_EQ(gCmdEnv.whenError.sqlErrorCode, 2012);
    EXPECT_EQ(codGetErrorCode(), 0);
    EXPECT_EQ(run("select DUMMY from dual"), "\nDUMMY \n----- \nX    \n\n1 row fetched.\n\n");
    EXPECT_EQ(gCmdEnv.whenError.sqlRet, 0);
}

TEST_F(ExecTest, NothingToRunAndNotConnected)
{
    EXPECT_EQ(run(""), "");
    EXPECT_EQ(run("   \n"), "");
    zsqlDisconnect();
    EXPECT_EQ(run("select DUMMY from dual"), "ZORSQL-00005 connection is not established\n");
    EXPECT_EQ(run("   "), "ZORSQL-00005 connection is not established\n");
    EXPECT_EQ(run(""), "");
}

TEST_F(ExecTest, ImplicitResultSets)
{
    EXPECT_EQ(run("BEGIN\n  DBMS_SQL.RETURN_RESULT(select DNAME from dept where DEPTNO = 10);\n"
                  "  DBMS_SQL.RETURN_RESULT(select DNAME from dept where DEPTNO <= 20 order by DEPTNO);\nEND;"),
              "\nPL/SQL Succeed.\n\n"
              "ResultSet #1\n\n" +
                  ("DNAME" + sp(12) + " \n" + dashes(17) + " \n") + "ACCOUNTING" + sp(7) + "\n" +
                  "\n1 row fetched.\n\n"
                  "ResultSet #2\n\n" +
                  ("DNAME" + sp(12) + " \n" + dashes(17) + " \n") + "ACCOUNTING" + sp(7) + "\n" + "RESEARCH" +
                  sp(9) + "\n" + "\n2 rows fetched.\n\n");
    EXPECT_EQ(run("BEGIN NULL; END;"), "\nPL/SQL Succeed.\n\n");
}

TEST_F(ExecTest, ServerOutputComesBeforeTheFeedback)
{
    zsqlDisconnect();
    gExecEnv.serverOutputOn = 1;
    ctx()->oFlag |= ZSQL_PRINT_SRVOUT;
    login();
    EXPECT_EQ(run("BEGIN DBMS_OUTPUT.PUT_LINE('hello'); END;"), "hello\n\nPL/SQL Succeed.\n\n");
    // Lines printed before and between returned results are kept, in their order.
    EXPECT_EQ(run("BEGIN\n  DBMS_OUTPUT.PUT_LINE('one');\n"
                  "  DBMS_SQL.RETURN_RESULT(select DNAME from dept where DEPTNO = 10);\n"
                  "  DBMS_OUTPUT.PUT_LINE('two');\n"
                  "  DBMS_SQL.RETURN_RESULT(select DNAME from dept where DEPTNO = 10);\n"
                  "  DBMS_OUTPUT.PUT_LINE('three');\nEND;"),
              "one\ntwo\nthree\n\nPL/SQL Succeed.\n\n" +
                  std::string("ResultSet #1\n\nDNAME") + sp(12) + " \n" + dashes(17) + " \nACCOUNTING" + sp(7) +
                  "\n\n1 row fetched.\n\nResultSet #2\n\nDNAME" + sp(12) + " \n" + dashes(17) + " \nACCOUNTING" +
                  sp(7) + "\n\n1 row fetched.\n\n");
    ctx()->oFlag &= ~ZSQL_PRINT_SRVOUT;
    EXPECT_EQ(run("BEGIN DBMS_OUTPUT.PUT_LINE('quiet'); END;"), "\nPL/SQL Succeed.\n\n");
}

TEST_F(ExecTest, TimingLine)
{
    gCmdEnv.timing = COD_TRUE;
    std::string out = run("update emp set SAL = SAL where EMPNO = 7369");
    EXPECT_TRUE(globMatch("\n1 row affected.\n\nElapsed: 00:00:##.###\n", out)) << out;
    gCmdEnv.timing = COD_FALSE;
}

// Statistics rows print the value (BIGINT, 21 wide) and then the name (64 wide).
std::string statRow(const std::string& value, const std::string& name)
{
    return sp(21 - value.size()) + value + " " + name + sp(64 - name.size()) + "\n";
}

const std::string kStatistics = "\nStatistics\n" + dashes(100) + "\n" + statRow("1", "parse count") +
                                statRow("1", "execute count") + statRow("0", "logical reads");

TEST_F(ExecTest, AutotraceTraceonlyShowsPlanAndStatistics)
{
    gExecEnv.autoTrace = AUTOT_EXP_STAT;
    std::string out = run("select DNAME from dept where DEPTNO = 10");
    // No result rows; the plan's table, three blank lines, then the statistics and one count of both.
    size_t end = out.find("\n\n\n\n\nStatistics\n");
    ASSERT_NE(end, std::string::npos) << out;
    std::string plan = out.substr(0, end + 1);
    EXPECT_TRUE(globMatch("\n* \n* \n*\n", plan)) << out;
    EXPECT_EQ(out.find("ACCOUNTING"), std::string::npos);
    size_t planRows = static_cast<size_t>(std::count(plan.begin(), plan.end(), '\n')) - 3;
    ASSERT_GE(planRows, 1u);
    EXPECT_EQ(out.substr(end + 4), kStatistics + "\n" + std::to_string(planRows + 3) + " rows fetched.\n\n");
    EXPECT_EQ(gExecEnv.serverType, SVR_SINGLE);

    // Statistics only: no rows, no plan.
    gExecEnv.autoTrace = AUTOT_ONLY_STAT;
    EXPECT_EQ(run("select DNAME from dept where DEPTNO = 10"), kStatistics + "\n3 rows fetched.\n\n");
    gExecEnv.autoTrace = AUTOT_OFF;
}

TEST_F(ExecTest, AutotraceOnRunsOtherStatementsOnce)
{
    gExecEnv.autoTrace = AUTOT_ON;
    EXPECT_EQ(run("create table zsql_trace_t (a int)"), "\nSucceed.\n\n");
    EXPECT_EQ(run("drop table zsql_trace_t"), "\nSucceed.\n\n");
    // A query that starts with another word prints its rows and the total line.
    std::string out = run("EXPLAIN select DNAME from dept where DEPTNO = 10");
    EXPECT_TRUE(globMatch("\n* \n* \n*\n\n1 row fetched.\n\n", out)) << out;
    // With the result bit the rows come first, then plan and statistics.
    out = run("select DNAME from dept where DEPTNO = 10");
    std::string rows = "\nDNAME" + sp(12) + " \n" + dashes(17) + " \n" + "ACCOUNTING" + sp(7) + "\n\n\n\n";
    EXPECT_EQ(out.substr(0, rows.size()), rows);
    EXPECT_NE(out.find(kStatistics), std::string::npos) << out;
    gExecEnv.autoTrace = AUTOT_OFF;
}

TEST_F(ExecTest, NumwidthSizesNumberColumns)
{
    struct Case {
        CodUint32 numwidth;
        size_t width;
    };
    // NUMWIDTH + 1 columns, never more than 64, never less than the name.
    const Case cases[] = {{20, 21}, {100, 64}, {2, 6}};
    for (const Case& c : cases) {
        gExecEnv.numwidth = c.numwidth;
        EXPECT_EQ(run("select DEPTNO from dept where DEPTNO = 10"),
                  "\n" + sp(c.width - 6) + "DEPTNO \n" + dashes(c.width) + " \n" + sp(c.width - 2) + "10\n" +
                      "\n1 row fetched.\n\n")
            << "numwidth " << c.numwidth;
    }
    gExecEnv.numwidth = ZSQL_DEFAULT_NUMWIDTH;
}

TEST_F(ExecTest, AutotraceWithoutResultRowsHidesTheFeedbackOfTheStatement)
{
    // Statistics only: the change's own "rows affected" line is not printed, nor the query's rows;
    // the statement word is found whatever its case.
    gExecEnv.autoTrace = AUTOT_ONLY_STAT;
    EXPECT_EQ(run("update emp set SAL = SAL where EMPNO = 7369"), kStatistics + "\n3 rows fetched.\n\n");
    EXPECT_EQ(run("sElEcT DNAME from dept where DEPTNO = 10"), kStatistics + "\n3 rows fetched.\n\n");
    // The server kind is asked once per connection.
    EXPECT_EQ(gExecEnv.serverType, SVR_SINGLE);
    gExecEnv.autoTrace = AUTOT_OFF;
    EXPECT_EQ(run("rollback"), "\nSucceed.\n\n");
}

TEST_F(ExecTest, ColumnSettingsCutAndMask)
{
    ZsqlColumn name = {};
    strcpy(name.columnName, "dname");
    strcpy(name.format.formatStr, "A5");
    name.format.displaySize = 5;
    ZsqlColumn number = {};
    strcpy(number.columnName, "DEPTNO");
    strcpy(number.format.formatStr, "A10");
    number.format.displaySize = 10;
    auto alloc = [](CodPointer, CodUint32 size, CodPointer* out) -> CodResult {
        *out = malloc(size);
        return *out != nullptr ? 0 : -1;
    };
    auto release = [](CodPointer, CodPointer p) { free(p); };
    List* list = nullptr;
    ASSERT_EQ(listCreateWithCb(alloc, release, nullptr, sizeof(ZsqlColumn), &list), 0);
    for (const ZsqlColumn* c : {&name, &number}) {
        CodPointer item = nullptr;
        ASSERT_EQ(listNewWithCb(list, &item), 0);
        memcpy(item, c, sizeof(*c));
    }
    gExecEnv.colPrintList = list;
    // DNAME takes the 5 of its format and is cut; the number cannot take a character format.
    EXPECT_EQ(run("select DEPTNO, DNAME from dept where DEPTNO = 10"),
              "\n" + sp(5) + "DEPTNO DNAME \n" + dashes(11) + " " + dashes(5) + " \n" + std::string(11, '#') +
                  " ACCOU\n" + "\n1 row fetched.\n\n");
    gExecEnv.colPrintList = nullptr;
    listDestroyWithCb(list);
}

}  // namespace

// A CLOB comes as a locator; the shell reads the content through it and prints it as text, each
// character two columns wide here.
TEST_F(ExecTest, ClobContentIsPrintedAsText)
{
    ASSERT_EQ(run("create table zsql_article (id number(10) primary key, body clob)"), "\nSucceed.\n\n");
    ASSERT_EQ(run("insert into zsql_article values (1, '这是一个演示数据库：城市、产品、订单和文章。')"),
              "\n1 row affected.\n\n");
    ASSERT_EQ(run("insert into zsql_article values (2, NULL)"), "\n1 row affected.\n\n");
    std::string printedRows = run("select id, body from zsql_article order by id");
    EXPECT_EQ(printedRows, "\n" + sp(9) + "ID BODY" + sp(60) + " \n" + dashes(11) + " " + dashes(64) + " \n" +
                               sp(10) + "1 这是一个演示数据库：城市、产品、订单和文章。" + sp(20) + "\n" + sp(10) + "2 " +
                               sp(64) + "\n" +
                               "\n2 rows fetched.\n\n");
    EXPECT_EQ(run("drop table zsql_article"), "\nSucceed.\n\n");
}

// A JSON column filled by a literal holds a binary document; the shell prints its JSON text.
TEST_F(ExecTest, JsonColumnIsPrintedAsText)
{
    ASSERT_EQ(run("create table zsql_doc (id number(10) primary key, doc json)"), "\nSucceed.\n\n");
    ASSERT_EQ(run("insert into zsql_doc values (1, '{\"city\": \"北京\", \"tags\": [\"a\", 2.50, true, null]}')"),
              "\n1 row affected.\n\n");
    ASSERT_EQ(run("insert into zsql_doc values (2, '123')"), "\n1 row affected.\n\n");
    std::string printedRows = run("select id, doc from zsql_doc order by id");
    EXPECT_NE(printedRows.find("{\"city\":\"北京\",\"tags\":[\"a\",2.5,true,null]}"), std::string::npos) << printedRows;
    EXPECT_NE(printedRows.find(sp(10) + "2 123"), std::string::npos) << printedRows;
    EXPECT_EQ(printedRows.find("ZOR-"), std::string::npos) << printedRows;
    EXPECT_EQ(run("drop table zsql_doc"), "\nSucceed.\n\n");
}

// Columns whose bind sizes together pass the 1 MiB binding buffer: the buffer is replaced by one
// of their sum and every value still arrives.
TEST_F(ExecTest, BindingBufferGrowsToTheColumns)
{
    ASSERT_EQ(run("create table zsql_wide (body clob)"), "\nSucceed.\n\n");
    ASSERT_EQ(run("insert into zsql_wide values ('x')"), "\n1 row affected.\n\n");
    std::string select = "select body";
    for (int i = 1; i < 33; i++) {
        select += ", body";
    }
    std::string rows = run(select + " from zsql_wide");
    EXPECT_EQ(gExecEnv.bindBufSize, 33u * 32001u);
    std::string row;
    for (int i = 0; i < 33; i++) {
        row += "x" + sp(63) + (i < 32 ? " " : "\n");
    }
    EXPECT_NE(rows.find(" \n" + row + "\n1 row fetched.\n\n"), std::string::npos) << rows.substr(0, 300);
    // The buffer only grows.
    EXPECT_EQ(run("select DUMMY from dual"), "\nDUMMY \n----- \nX    \n\n1 row fetched.\n\n");
    EXPECT_EQ(gExecEnv.bindBufSize, 33u * 32001u);
    EXPECT_EQ(run("drop table zsql_wide"), "\nSucceed.\n\n");
}

// The column table holds 4096 entries: a wider result is refused with an error, no table is
// printed, and the shell goes on.
TEST_F(ExecTest, MoreColumnsThanTheTableHolds)
{
    std::string select = "select DUMMY";
    for (int i = 1; i < 4097; i++) {
        select += i % 100 == 0 ? ",\nDUMMY" : ",DUMMY";  // lines within the substitution's limit
    }
    std::string out = run(select + " from dual");
    EXPECT_TRUE(globMatch("\n*ZOR-##### *\n\n", out)) << out.substr(0, 300);
    EXPECT_EQ(out.find("fetched"), std::string::npos);
    EXPECT_EQ(gCmdEnv.whenError.sqlRet, -1);
    EXPECT_EQ(run("select DUMMY from dual"), "\nDUMMY \n----- \nX    \n\n1 row fetched.\n\n");
}
