// Definitions as a user types them into the shell against zortestd: unquoted tables, keys,
// indexes, views and program units reach the dictionary under upper-case names; foreign keys and
// checks refuse the rows they forbid and a referenced table is not dropped; FETCH FIRST and
// OFFSET limit a query; a column named like its table is headed by its own name; a computed
// column prints the same prepared as run directly.
#include <cctype>

#include "session_fixture.h"

namespace {

// Sends definitions, changes and queries as typed text through a logged-in shell and compares the
// printed answers. Each test starts from an empty set of zd_ names, builds its tables itself or
// through makeTables, and reads results back either as printed or boiled down by rows(). The names
// are fixed and live on the server, so drop() runs both before and after each test. The steps
// within a test build on each other, as later statements rely on the rows and constraints left by
// earlier ones.
class DefinitionsTest : public ZsqlSessionTest {
protected:
    // drop() talks to the server and therefore has to come after login().
    void SetUp() override
    {
        ZsqlSessionTest::SetUp();
        login();
        drop();
    }
    // The clean-up needs the session, so it runs before the base class takes that down.
    void TearDown() override
    {
        drop();
        ZsqlSessionTest::TearDown();
    }
    // Answers are ignored on purpose: on a clean server some of these statements have nothing to
    // remove and fail.
    void drop()
    {
        // The child goes first, because a table that a foreign key refers to is not dropped.
        for (const char* t : {"zd_child", "zd_parent", "zd_kk"}) {
            run(std::string("drop table if exists ") + t);
        }
        for (const char* sql : {"drop view zd_v", "drop procedure zd_pr"}) {
            run(sql);
        }
        // These rows are matched by upper-case names, which is how the unquoted names were stored.
        run("delete from zts_cat_views where VIEW_NAME = 'ZD_V'");
        run("delete from zts_cat_source where NAME = 'ZD_PR'");
        run("delete from zts_cat_objects where OBJECT_NAME in ('ZD_V', 'ZD_PR')");
    }
    // The rows of a query as printed without heading and feedback, blanks squeezed: "a b\nc d".
    std::string rows(const std::string& sql)
    {
        // Heading and feedback would otherwise be mixed with the values. Both flags are switched
        // on again afterwards, whatever they were before.
        ctx()->oFlag &= ~(ZSQL_PRINT_HEADING | ZSQL_PRINT_FEEDBACK);
        std::string out = run(sql);
        ctx()->oFlag |= ZSQL_PRINT_HEADING | ZSQL_PRINT_FEEDBACK;
        std::string squeezed;
        for (char c : out) {
            // Drops blanks at the start of the text or of a line, and all but the first in a run:
            // "  10   20" becomes "10 20".
            if (c == ' ' && (squeezed.empty() || squeezed.back() == ' ' || squeezed.back() == '\n')) {
                continue;
            }
            // Runs are already squeezed, so at most one blank can stand before the newline.
            if (c == '\n' && !squeezed.empty() && squeezed.back() == ' ') {
                squeezed.pop_back();
            }
            // Empty lines vanish here, and a null column leaves only blanks that are squeezed
            // away. That is why "ZD_CHILD ID INTEGER Y" has no place for the missing precision.
            if (c == '\n' && (squeezed.empty() || squeezed.back() == '\n')) {
                continue;
            }
            squeezed += c;
        }
        // The cast is needed because isspace is undefined for negative char values, which bytes
        // outside ASCII can have.
        while (!squeezed.empty() && isspace(static_cast<unsigned char>(squeezed.back()))) {
            squeezed.pop_back();
        }
        return squeezed;
    }
    // An ASSERT that fails here ends only this helper; the test that called it runs on.
    void makeTables()
    {
        ASSERT_EQ(run("create table zd_parent (id number(10) primary key, code varchar(10) unique, "
                      "check (id > 0))"),
                  "\nSucceed.\n\n");
        // The two foreign keys differ deliberately: the one on parent_id is unnamed and cascades
        // deletes, the one on code is named and has no delete rule. The tests below depend on
        // both.
        ASSERT_EQ(run("create table zd_child (id integer primary key, "
                      "parent_id number(10) references zd_parent (id) on delete cascade, "
                      "code varchar(10) constraint zd_child_code references zd_parent (code), "
                      "amount number check (amount >= 0), note clob)"),
                  "\nSucceed.\n\n");
    }
};

TEST_F(DefinitionsTest, UnquotedDefinitionsAreInTheDictionaryUpperCase)
{
    makeTables();
    ASSERT_EQ(run("create index zd_child_amount on zd_child (amount desc)"), "\nSucceed.\n\n");
    ASSERT_EQ(run("create view zd_v as select id from zd_parent"), "\nSucceed.\n\n");
    ASSERT_EQ(run("create procedure zd_pr as begin null; end;"), "\nSucceed.\n\n");
    // ALL_TABLES shows every table under every user; DBA_TABLES answers DBA users only.
    for (const char* view : {"user_tables", "all_tables"}) {
        SCOPED_TRACE(view);
        // In LIKE a bare '_' matches any character; the escape makes it a literal underscore, so
        // only names that begin with ZD_ are found.
        EXPECT_EQ(rows(std::string("select table_name from ") + view +
                       " where table_name like 'ZD\\_%' escape '\\' and owner = 'DEMO' order by 1"),
                  "ZD_CHILD\nZD_PARENT");
    }
    EXPECT_EQ(rows("select table_name, column_name, data_type, data_precision, nullable from user_tab_cols "
                   "where table_name = 'ZD_CHILD' order by column_id"),
                  "ZD_CHILD ID INTEGER Y\nZD_CHILD PARENT_ID NUMBER 10 Y\nZD_CHILD CODE VARCHAR Y\n"
                  "ZD_CHILD AMOUNT NUMBER Y\nZD_CHILD NOTE CLOB Y");
    // Keys and checks: the server names the unnamed ones, the named one keeps its name.
    EXPECT_EQ(rows("select table_name, constraint_type, generated, delete_rule, update_rule from user_constraints "
                   "where table_name like 'ZD\\_%' escape '\\' order by table_name, constraint_type, generated"),
              "ZD_CHILD C GENERATED NAME\nZD_CHILD P GENERATED NAME\nZD_CHILD R GENERATED NAME CASCADE NO ACTION\n"
              "ZD_CHILD R USER NAME NO ACTION NO ACTION\nZD_PARENT C GENERATED NAME\nZD_PARENT P GENERATED NAME\n"
              "ZD_PARENT U GENERATED NAME");
    // The key on code is the only constraint of zd_child that was given a name, so this filter
    // leaves a single row.
    EXPECT_EQ(rows("select c.constraint_name, cc.column_name from user_constraints c join user_cons_columns cc "
                   "on cc.constraint_name = c.constraint_name where c.table_name = 'ZD_CHILD' and "
                   "c.generated = 'USER NAME'"),
              "ZD_CHILD_CODE CODE");
    EXPECT_EQ(rows("select index_name, table_name, column_name, descend from user_ind_columns "
                   "where index_name = 'ZD_CHILD_AMOUNT'"),
              "ZD_CHILD_AMOUNT ZD_CHILD AMOUNT DESC");
    EXPECT_EQ(rows("select uniqueness, index_type from user_indexes where index_name = 'ZD_CHILD_AMOUNT'"),
              "N NORMAL");
    EXPECT_EQ(rows("select table_name, column_name, tablespace_name, in_row from user_lobs "
                   "where table_name like 'ZD\\_%' escape '\\'"),
              "ZD_CHILD NOTE USERS Y");
    // A column added later is in the dictionary too, after the others.
    ASSERT_EQ(run("alter table zd_parent add note varchar(20) default 'n' not null"), "\nSucceed.\n\n");
    // Columns are numbered from 0: ID has number 0 and is filtered out, CODE is 1 and the added
    // NOTE is 2. The default is stored as written, with its quotes.
    EXPECT_EQ(rows("select column_id, column_name, data_type, data_length, nullable, data_default from user_tab_cols "
                   "where table_name = 'ZD_PARENT' and column_id > 0 order by column_id"),
              "1 CODE VARCHAR 10 Y\n2 NOTE VARCHAR 20 N 'n'");
    EXPECT_EQ(rows("select view_name from user_views where view_name = 'ZD_V'"), "ZD_V");
    EXPECT_EQ(rows("select name, type from user_source where name = 'ZD_PR'"), "ZD_PR PROCEDURE");
}

TEST_F(DefinitionsTest, ForeignKeysAndChecksRefuseTheRowsTheyForbid)
{
    makeTables();
    ASSERT_EQ(run("insert into zd_parent values (1, 'a')"), "\n1 row affected.\n\n");
    ASSERT_EQ(run("insert into zd_child values (1, 1, 'a', 5, 'x')"), "\n1 row affected.\n\n");
    // Each row breaks one rule only. The first names parent 9, which does not exist; the second
    // has a null parent_id, which passes, but the code 'zz' is unknown. The update is refused
    // because the child row still holds 'a'.
    struct Case {
        const char* sql;
        const char* answer;
    } cases[] = {
        {"insert into zd_child values (2, 9, null, 5, null)", "ZOR-02033 fk parent not found"},
        {"insert into zd_child values (3, null, 'zz', 5, null)", "ZOR-02033 fk parent not found"},
        {"insert into zd_child values (4, 1, null, -1, null)", "ZOR-02254 check constraint violate"},
        {"insert into zd_parent values (0, 'b')", "ZOR-02254 check constraint violate"},
        {"update zd_parent set code = 'b' where id = 1", "ZOR-02034 fk child found"},
        {"drop table zd_parent", "ZOR-02053 used by foreign"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(run(c.sql), std::string("\n") + c.answer + "\n\n");
    }
    // The refused insert of parent 0 must not have left a row behind.
    EXPECT_EQ(rows("select count(*) from zd_parent"), "1");
    // A key added later holds too; one the rows there break is refused.
    ASSERT_EQ(run("insert into zd_child values (5, null, null, 0, null)"), "\n1 row affected.\n\n");
    // The child rows now have the amounts 5 and 0, and 0 is not above 0. Breaking a check while it
    // is being added gives 02255, unlike the 02254 of an insert.
    EXPECT_EQ(run("alter table zd_child add constraint zd_child_pos check (amount > 0)"),
              "\nZOR-02255 check constraint validate\n\n");
    EXPECT_EQ(run("alter table zd_child add constraint zd_child_small check (amount < 100)"), "\nSucceed.\n\n");
    // 100 is the first value that "amount < 100" refuses.
    EXPECT_EQ(run("insert into zd_child values (6, null, null, 100, null)"),
              "\nZOR-02254 check constraint violate\n\n");
    // The delete cascades to the child rows that refer to it.
    run("update zd_child set code = null");
    // The codes were set to null first because that key does not cascade and would block the
    // delete. The answer counts the parent row only, not the child removed with it.
    EXPECT_EQ(run("delete from zd_parent where id = 1"), "\n1 row affected.\n\n");
    // Row 1 referred to the deleted parent and went with it; row 5 has a null parent_id and stays.
    EXPECT_EQ(rows("select id from zd_child order by id"), "5");
    // Once nothing refers to it, the table goes.
    EXPECT_EQ(run("drop table zd_child"), "\nSucceed.\n\n");
    EXPECT_EQ(run("drop table zd_parent"), "\nSucceed.\n\n");
    // The constraints leave the dictionary together with their tables.
    EXPECT_EQ(rows("select count(*) from user_constraints where table_name like 'ZD\\_%' escape '\\'"), "0");
}

TEST_F(DefinitionsTest, FetchFirstAndOffsetLimitTheRows)
{
    // FIRST and NEXT, and ROW and ROWS, are interchangeable, and a missing count means one row. Of
    // the departments 10 to 40, "offset 3 rows" leaves just 40.
    struct Case {
        const char* clause;
        const char* rows;
    } cases[] = {
        {"fetch first 2 rows only", "10\n20"},
        {"fetch first row only", "10"},
        {"fetch next 1 row only", "10"},
        {"offset 1 rows fetch next 2 rows only", "20\n30"},
        {"offset 3 rows", "40"},
        {"offset 0 row fetch first 0 rows only", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clause);
        EXPECT_EQ(rows(std::string("select DEPTNO from dept order by DEPTNO ") + c.clause), c.rows);
    }
}

TEST_F(DefinitionsTest, AColumnNamedLikeItsTableIsHeadedByItsName)
{
    // Table and second column share a name, so a select list with zd_kk in it could be taken for
    // either.
    ASSERT_EQ(run("create table zd_kk (a int, zd_kk int)"), "\nSucceed.\n\n");
    ASSERT_EQ(run("insert into zd_kk values (1, 2)"), "\n1 row affected.\n\n");
    for (const char* sql : {"select * from DEMO.zd_kk", "select * from zd_kk", "select a, zd_kk from demo.zd_kk"}) {
        SCOPED_TRACE(sql);
        std::string out = run(sql);
        // The pattern leaves the column widths open and fixes the headings and values.
        EXPECT_TRUE(globMatch("\n *A *ZD_KK \n-* -* \n *1 *2\n\n1 row fetched.\n\n", out)) << out;
    }
}

TEST_F(DefinitionsTest, AComputedColumnPrintsTheSamePreparedAsRunDirectly)
{
    // Every select list here is an expression, so no result column is a plain table column.
    for (const char* sql : {"select count(*) from dept", "select DEPTNO + 1 from dept where DEPTNO = 10",
                            "select max(DNAME) from dept", "select 7 from dual"}) {
        SCOPED_TRACE(sql);
        std::string direct = run(sql);
        gCmdEnv.directExecute = COD_FALSE;
        std::string prepared = run(sql);
        // Back to direct execution, or the "direct" run of the next statement would be prepared
        // too and the comparison would be empty.
        gCmdEnv.directExecute = COD_TRUE;
        EXPECT_EQ(prepared, direct);
    }
}

}  // namespace
