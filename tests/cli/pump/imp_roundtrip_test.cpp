// The round trip: what one zortestd exports is imported into a second, fresh zortestd,
// and the second server's export of it is the same dump byte for byte: a table with its rows, and
// an owner's table, view, sequence, synonym, procedure and disabled trigger, and a whole file.
// The header holds no time or host field, so nothing is masked.
#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "cli/pump/pump_run_fixture.h"
#include "error/oxi_qac_errors.h"
#include "infra/temp_dir.h"
#include "pump/pump_dump_internal.h"

namespace {

struct SourceServerTag {};
struct SecondServerTag {};

// Servers of this test only: an owner's export takes all the owner has, other tests' leftovers too.
template <typename Tag>
ZorTestServer& roundTripServer()
{
    return optionTestServer<Tag>({"--lbac", "--logon-info", kPumpServerLogonInfo, "--logon-info-user", kNoReleaseUser,
                                  "--no-lbac-user", kNoLbacUser});
}

ZorTestServer& sourceServer()
{
    return roundTripServer<SourceServerTag>();
}

ZorTestServer& secondServer()
{
    return roundTripServer<SecondServerTag>();
}

// The same dump byte for byte; the first difference is shown.
void expectSameDump(const std::string& a, const std::string& b)
{
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) {
        at++;
    }
    EXPECT_EQ(a.size(), b.size());
    EXPECT_EQ(at, a.size()) << "the dumps differ from byte " << at << ": " << a.substr(at, 200) << " | "
                            << b.substr(at, 200);
}

class ImpRoundTripTest : public PumpRunTest {
protected:
    ZorTestServer& runServer() override { return sourceServer(); }
    void SetUp() override
    {
        PumpRunTest::SetUp();
        clean();
    }
    void TearDown() override
    {
        clean();
        PumpRunTest::TearDown();
    }
    // Both servers without the test's objects: each export takes all the owner has.
    void clean()
    {
        dropAll();
        onSecond([this] { dropAll(); });
    }
    // The session's statements go to the second server while f runs.
    template <typename F>
    void onSecond(F f)
    {
        QacConnection* first = conn_;
        conn_ = newConn(env_);
        login(secondServer());
        f();
        qacFreeConn(conn_);
        conn_ = first;
    }
    // DEMO's DBA role on both servers.
    void dba(bool on)
    {
        const char* sql = on ? "INSERT INTO zts_cat_role_privs VALUES ('DEMO', 'DBA', 'NO')"
                             : "DELETE FROM zts_cat_role_privs WHERE GRANTEE = 'DEMO' AND GRANTED_ROLE = 'DBA'";
        run(sql);
        onSecond([&] { run(sql); });
    }
    void dropAll()
    {
        for (const char* sql : {"DROP TRIGGER \"XT_RT_TR\"", "DROP PROCEDURE \"XT_RT_PR\"", "DROP SYNONYM \"XT_RT_SY\"",
                                "DROP SEQUENCE \"XT_RT_SQ\"", "DROP VIEW \"XT_RT_VW\""}) {
            QacStatement* st = newStmt();
            if (qacDirectExecute(st, sql, -2) != 0) {
                codCleanError();  // not there
            }
            EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, st), 0);
        }
        run("DELETE FROM zts_cat_views WHERE VIEW_NAME = 'XT_RT_VW'");
        run("DELETE FROM zts_cat_sequences WHERE SEQUENCE_NAME = 'XT_RT_SQ'");
        run("DELETE FROM zts_cat_synonyms WHERE SYNONYM_NAME = 'XT_RT_SY'");
        run("DELETE FROM zts_cat_triggers WHERE TRIGGER_NAME = 'XT_RT_TR'");
        run("DELETE FROM zts_cat_source WHERE NAME = 'XT_RT_PR'");
        run("DELETE FROM zts_cat_tab_privs WHERE TABLE_NAME = 'XT_RT'");
        run("DELETE FROM zts_cat_role_privs WHERE GRANTEE = 'DEMO' AND GRANTED_ROLE = 'DBA'");
        for (const char* t : {"XT_RT_K", "XT_RT_RG", "XT_RT_HS", "XT_RT_JS", "XT_RT_JE", "XT_RT_HN", "XtRtMix"}) {
            dropTable(t, {"XT_RT_KF"});
        }
        dropTable("XT_RT", {"XT_RT_V", "XT_RT_VW", "XT_RT_SQ", "XT_RT_SY", "XT_RT_PR", "XT_RT_TR"});
    }
    // DEMO's objects exported from the first server, imported into the second and exported again:
    // the same dump both times. The first dump is returned.
    std::string ownerRoundTrip()
    {
        const std::string first = dir_ / "first.dmp";
        text(QAC_EXP_FILE, first);
        text(QAC_EXP_OWNER, "DEMO");
        integer(QAC_EXP_ROWS, 1);
        EXPECT_EQ(qacExport(handle_, hostOf(sourceServer()).c_str(), std::string("DEMO").data(), "demo"), 0)
            << codGetLastErrorMsg() << shown();
        lines().clear();
        text(QAC_IMP_FILE, first);
        text(QAC_IMP_FROMUSER, "DEMO");
        integer(QAC_IMP_ROWS, 1);
        EXPECT_EQ(qacImport(handle_, hostOf(secondServer()).c_str(), "DEMO", "demo"), 0)
            << codGetLastErrorMsg() << shown();
        EXPECT_FALSE(qacIsPumpWithWarning(handle_)) << shown();
        const std::string second = dir_ / "second.dmp";
        text(QAC_EXP_FILE, second);
        text(QAC_EXP_OWNER, "DEMO");
        EXPECT_EQ(qacExport(handle_, hostOf(secondServer()).c_str(), std::string("DEMO").data(), "demo"), 0)
            << codGetLastErrorMsg() << shown();
        const std::string a = pumpFileText(first);
        expectSameDump(a, pumpFileText(second));
        return a;
    }
    QacResult exportFrom(const ZorTestServer& server, const std::string& file)
    {
        text(QAC_EXP_FILE, file);
        text(QAC_EXP_TABLES, "XT_RT");
        integer(QAC_EXP_ROWS, 1);
        return qacExport(handle_, hostOf(server).c_str(), std::string("DEMO").data(), "demo");
    }

    // A row as one short text for a failure message.
    static std::string joined(const std::vector<std::string>& row)
    {
        std::string out;
        for (const std::string& v : row) {
            out += (out.empty() ? "" : ",") + v.substr(0, 80);
        }
        return out;
    }
    // Every row of a query, sorted: the two servers need not return them in the same order.
    std::vector<std::vector<std::string>> sortedRows(const std::string& sql, CodUint32 width)
    {
        QacStatement* q = newStmt();
        EXPECT_EQ(qacDirectExecute(q, sql.c_str(), -2), 0) << sql << ": " << codGetLastErrorMsg();
        std::vector<std::vector<std::string>> rows = fetchAll(q, 1, width);
        EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, q), 0);
        // A generated constraint name is the server's choice, numbered in the order of creation.
        for (std::vector<std::string>& row : rows) {
            for (std::string& v : row) {
                if (v.rfind("SYS_C", 0) == 0 && v.size() > 5 &&
                    v.find_first_not_of("0123456789", 5) == std::string::npos) {
                    v = "SYS_C#";
                }
            }
        }
        std::sort(rows.begin(), rows.end());
        return rows;
    }
    // The owner's dictionary on both servers, and every row of the tables as text (LOBs whole).
    void expectSameDictionaryAndRows(const std::vector<std::string>& tables)
    {
        std::vector<std::string> queries;
        for (const char* view : {"user_tables", "user_tab_cols", "user_constraints", "user_cons_columns",
                                 "user_indexes", "user_ind_columns", "all_tab_privs", "user_tab_comments",
                                 "user_col_comments", "user_sequences", "user_synonyms", "user_source",
                                 "user_triggers"}) {
            queries.push_back(std::string("SELECT * FROM ") + view);
        }
        // Foreign keys also by their columns and what they refer to.
        queries.push_back(kForeignKeys);
        size_t views = queries.size();
        for (const std::string& t : tables) {
            queries.push_back("SELECT * FROM \"" + t + "\"");
        }
        for (size_t i = 0; i < queries.size(); i++) {
            SCOPED_TRACE(queries[i]);
            std::vector<std::vector<std::string>> first = sortedRows(queries[i], kWholeValue);
            std::vector<std::vector<std::string>> second;
            onSecond([&] { second = sortedRows(queries[i], kWholeValue); });
            EXPECT_TRUE(i < views || !first.empty());
            EXPECT_EQ(first.size(), second.size());
            for (size_t r = 0; r < first.size() && r < second.size(); r++) {
                if (first[r] != second[r]) {
                    ADD_FAILURE() << "row " << r << " differs: " << joined(first[r]) << " | " << joined(second[r]);
                    break;
                }
            }
        }
    }
    // Each foreign key column with the referenced table, key and column.
    static constexpr const char* kForeignKeys =
        "SELECT c.CONSTRAINT_NAME, c.TABLE_NAME, cc.POSITION, cc.COLUMN_NAME, c.R_OWNER, r.TABLE_NAME,"
        " r.CONSTRAINT_TYPE, r.CONSTRAINT_NAME, rc.COLUMN_NAME, c.DELETE_RULE, c.STATUS, c.VALIDATED"
        " FROM user_constraints c JOIN user_cons_columns cc ON cc.CONSTRAINT_NAME = c.CONSTRAINT_NAME"
        " JOIN user_constraints r ON r.OWNER = c.R_OWNER AND r.CONSTRAINT_NAME = c.R_CONSTRAINT_NAME"
        " JOIN user_cons_columns rc ON rc.CONSTRAINT_NAME = r.CONSTRAINT_NAME AND rc.POSITION = cc.POSITION"
        " WHERE c.CONSTRAINT_TYPE = 'R'";
    // Wide enough for the largest LOB of the tests, so values are compared whole.
    static constexpr CodUint32 kWholeValue = (4u << 20) + 1;

    TempDir dir_;
};

TEST_F(ImpRoundTripTest, ATableWithItsRowsComesBackAsTheSameDump)
{
    run("CREATE TABLE \"XT_RT\"(\"ID\" INTEGER PRIMARY KEY, \"V\" VARCHAR(300), \"R\" RAW(300), \"C\" CLOB, "
        "\"B\" BLOB, \"NC\" NCLOB, \"BI\" BIGINT, \"NU\" NUMBER(12,3), \"DO\" DOUBLE, \"DA\" DATE, "
        "\"TS\" TIMESTAMP, \"CH\" CHAR(5), \"NV\" NVARCHAR(20))");
    run("CREATE INDEX \"XT_RT_V\" ON \"XT_RT\"(\"V\" DESC)");
    run("COMMENT ON TABLE \"XT_RT\" IS 'round trip'");
    run("INSERT INTO \"XT_RT\"(\"ID\") VALUES (1)");
    run("INSERT INTO \"XT_RT\" VALUES (2, '', '', '', '', '', 0, 0, 0, DATE '2000-01-01', "
        "TIMESTAMP '2000-01-01 00:00:00', '', '')");
    run("INSERT INTO \"XT_RT\" VALUES (3, '" + std::string(241, 'a') + "', 'AB01', '" + std::string(3 << 20, 'c') +
        "', '" + std::string(2 << 20, 'F') + "', 'n', -9223372036854775807, 123456789.125, 2.5, DATE '2026-12-15', "
        "TIMESTAMP '2026-12-15 11:22:33.123456', 'abc', 'nv')");
    run("INSERT INTO \"XT_RT\"(\"ID\", \"V\", \"C\") VALUES (4, '" + std::string(242, 'b') + "', 'x')");
    for (int i = 5; i <= 1025; ++i) {
        run("INSERT INTO \"XT_RT\"(\"ID\", \"V\", \"BI\") VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) +
            "', " + std::to_string(i * 1000003LL) + ")");
    }
    const std::string first = dir_ / "first.dmp";
    ASSERT_EQ(exportFrom(sourceServer(), first), 0) << codGetLastErrorMsg() << shown();

    text(QAC_IMP_FILE, first);
    text(QAC_IMP_TABLES, "XT_RT");
    integer(QAC_IMP_ROWS, 1);
    ASSERT_EQ(qacImport(handle_, hostOf(secondServer()).c_str(), "DEMO", "demo"), 0) << codGetLastErrorMsg() << shown();
    EXPECT_NE(shown().find("  Importing table XT_RT\t1025 rows imported\n"), std::string::npos) << shown();
    EXPECT_FALSE(qacIsPumpWithWarning(handle_)) << shown();

    const std::string second = dir_ / "second.dmp";
    ASSERT_EQ(exportFrom(secondServer(), second), 0) << codGetLastErrorMsg() << shown();
    const std::string a = pumpFileText(first);
    const std::string b = pumpFileText(second);
    // The rows, the LOB and the table's statements are in it.
    EXPECT_GT(a.size(), DUMP_HEADER_SIZE + (4u << 20));
    for (const char* piece : {"CREATE INDEX", "COMMENT ON TABLE", "round trip"}) {
        EXPECT_NE(a.find(piece), std::string::npos) << piece;
    }
    expectSameDump(a, b);
    // The TIMESTAMP declared without a precision comes back with the default one.
    EXPECT_NE(a.find("\"TS\" TIMESTAMP(6)"), std::string::npos);
    expectSameDictionaryAndRows({"XT_RT"});
}

// A copy of a finished dump that lost its last records, cut where a record begins, reads like a
// whole dump: it is refused before anything reaches the second server.
TEST_F(ImpRoundTripTest, ADumpCutOnARecordBoundaryIsRefusedAndChangesNothing)
{
    run("CREATE TABLE \"XT_RT\"(\"ID\" INTEGER PRIMARY KEY, \"V\" VARCHAR(30))");
    run("INSERT INTO \"XT_RT\" VALUES (1, 'one')");
    const std::string first = dir_ / "first.dmp";
    ASSERT_EQ(exportFrom(sourceServer(), first), 0) << codGetLastErrorMsg() << shown();
    std::string whole = pumpFileText(first);
    // The primary key's record comes last: tag 9, the table and its tablespace, the statement.
    const size_t key = whole.rfind(std::string("\x09XT_RT\0", 7));
    ASSERT_NE(key, std::string::npos);
    ASSERT_NE(whole.find("PRIMARY KEY", key), std::string::npos);
    {
        std::ofstream out(first, std::ios::binary | std::ios::trunc);
        out.write(whole.data(), static_cast<std::streamsize>(key));
    }
    lines().clear();
    text(QAC_IMP_FILE, first);
    text(QAC_IMP_TABLES, "XT_RT");
    integer(QAC_IMP_ROWS, 1);
    EXPECT_EQ(qacImport(handle_, hostOf(secondServer()).c_str(), "DEMO", "demo"), -1) << shown();
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INVALID_PUMP_FILE_FORMAT));
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid file format, unexpected EOF found");
    codCleanError();
    EXPECT_EQ(shown().find("Importing table"), std::string::npos) << shown();
    std::vector<std::vector<std::string>> tables;
    onSecond([&] { tables = select("SELECT TABLE_NAME FROM user_tables WHERE TABLE_NAME = 'XT_RT'"); });
    EXPECT_TRUE(tables.empty());
}

TEST_F(ImpRoundTripTest, AnOwnersViewSequenceSynonymProcedureAndTriggerComeBackAsTheSameDump)
{
    run("CREATE TABLE \"XT_RT\"(\"ID\" INTEGER PRIMARY KEY, \"V\" VARCHAR(30) UNIQUE, \"P\" INTEGER, "
        "CHECK (\"ID\" > 0))");
    run("INSERT INTO \"XT_RT\" VALUES (1, 'one', NULL)");
    // Foreign keys: one to the primary key with a generated name and the default rules, one named
    // to the unique key, cascading deletes.
    run("CREATE TABLE \"XT_RT_K\"(\"ID\" INTEGER PRIMARY KEY, \"P\" INTEGER, \"X\" XMLTYPE, "
        "\"C\" CLOB, \"B\" BLOB, \"N\" VARCHAR(20), FOREIGN KEY (\"P\") REFERENCES \"XT_RT\"(\"ID\"), "
        "CONSTRAINT \"XT_RT_KN\" FOREIGN KEY (\"N\") REFERENCES \"XT_RT\"(\"V\") ON DELETE CASCADE)");
    run("CREATE INDEX \"XT_RT_KF\" ON \"XT_RT_K\"(UPPER(\"N\"))");
    run("INSERT INTO \"XT_RT_K\" VALUES (1, 1, '<a>x</a>', '', '', 'one')");
    run("CREATE TABLE \"XT_RT_RG\"(\"ID\" INTEGER, \"V\" VARCHAR(10)) PARTITION BY RANGE(\"ID\") "
        "(PARTITION \"P1\" VALUES LESS THAN (10), PARTITION \"P2\" VALUES LESS THAN (MAXVALUE))");
    run("INSERT INTO \"XT_RT_RG\" VALUES (5, 'low')");
    run("INSERT INTO \"XT_RT_RG\" VALUES (50, 'high')");
    run("CREATE TABLE \"XT_RT_HS\"(\"ID\" INTEGER, \"V\" VARCHAR(10)) PARTITION BY HASH(\"ID\") "
        "(PARTITION \"H1\", PARTITION \"H2\")");
    run("INSERT INTO \"XT_RT_HS\" VALUES (7, 'h')");
    run("CREATE VIEW \"XT_RT_VW\" AS SELECT \"ID\" FROM \"XT_RT\"");
    run("CREATE SEQUENCE \"XT_RT_SQ\" START WITH 5");
    run("CREATE SYNONYM \"XT_RT_SY\" FOR \"XT_RT\"");
    run("CREATE OR REPLACE PROCEDURE \"XT_RT_PR\" AS BEGIN NULL; END;");
    run("CREATE TRIGGER \"XT_RT_TR\" BEFORE INSERT ON \"XT_RT\" FOR EACH ROW BEGIN NULL; END;");
    run("ALTER TRIGGER \"XT_RT_TR\" DISABLE");
    const std::string a = ownerRoundTrip();
    for (const char* piece : {"XT_RT_VW", "XT_RT_SQ", "XT_RT_SY", "XT_RT_PR", "XT_RT_TR"}) {
        EXPECT_NE(a.find(piece), std::string::npos) << piece;
    }
    expectSameDictionaryAndRows({"XT_RT", "XT_RT_K", "XT_RT_RG", "XT_RT_HS"});
    // NO ACTION on update is written as RESTRICT, a generated name as the name it has: the second
    // server holds the same rule and the same generated name.
    EXPECT_NE(a.find("(\"P\") REFERENCES \"XT_RT\"(\"ID\") ON DELETE NO ACTION ON UPDATE RESTRICT ENABLE VALIDATE"),
              std::string::npos);
    EXPECT_NE(a.find("ADD CONSTRAINT \"XT_RT_KN\" FOREIGN KEY(\"N\") REFERENCES \"XT_RT\"(\"V\") ON DELETE CASCADE"
                     " ON UPDATE RESTRICT"),
              std::string::npos);
    std::vector<std::vector<std::string>> columns = sortedRows(kForeignKeys, 100);
    ASSERT_EQ(columns.size(), 2u);
    EXPECT_EQ(columns[0], (std::vector<std::string>{"SYS_C#", "XT_RT_K", "1", "P", "DEMO", "XT_RT", "P", "SYS_C#", "ID",
                                                    "NO ACTION", "ENABLED", "VALIDATED"}));
    EXPECT_EQ(columns[1], (std::vector<std::string>{"XT_RT_KN", "XT_RT_K", "1", "N", "DEMO", "XT_RT", "U", "SYS_C#",
                                                    "V", "CASCADE", "ENABLED", "VALIDATED"}));
    const std::string keys =
        "SELECT CONSTRAINT_NAME, GENERATED, UPDATE_RULE FROM user_constraints WHERE CONSTRAINT_TYPE = 'R'"
        " ORDER BY CONSTRAINT_NAME";
    std::vector<std::vector<std::string>> first = select(keys);
    std::vector<std::vector<std::string>> second;
    onSecond([&] { second = select(keys); });
    ASSERT_EQ(first.size(), 2u);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(first[0][0].rfind("SYS_C", 0), 0u) << first[0][0];
    EXPECT_EQ(first[0], (std::vector<std::string>{first[0][0], "GENERATED NAME", "NO ACTION"}));
    EXPECT_EQ(first[1], (std::vector<std::string>{"XT_RT_KN", "USER NAME", "NO ACTION"}));
    EXPECT_EQ(second, first);
}

TEST_F(ImpRoundTripTest, TablesTypedWithoutQuotesComeBackWithTheirKeysAndRows)
{
    // As a user types them: unquoted names, a column's own key, check and references, one of
    // them named, a LOB column and an index.
    run("create table xt_rt (id integer primary key, v varchar(30) unique, p integer, check (id > 0))");
    run("create table xt_rt_k (id integer primary key, p integer references xt_rt (id), "
        "n varchar(20) constraint xt_rt_kn references xt_rt (v) on delete cascade, c clob)");
    run("create index xt_rt_v on xt_rt (p desc)");
    run("insert into xt_rt values (1, 'one', null)");
    run("insert into xt_rt values (2, 'two', 1)");
    run("insert into xt_rt_k values (1, 2, 'one', 'text')");
    const std::string a = ownerRoundTrip();
    EXPECT_NE(shown().find("  Importing table XT_RT\t2 rows imported\n"), std::string::npos) << shown();
    EXPECT_NE(shown().find("  Importing table XT_RT_K\t1 rows imported\n"), std::string::npos) << shown();
    for (const char* piece : {"CREATE TABLE \"XT_RT\"", "CREATE TABLE \"XT_RT_K\"", "CREATE INDEX \"XT_RT_V\"",
                              " LOB(\"C\") STORE AS (TABLESPACE \"USERS\"  ENABLE STORAGE IN ROW )",
                              "ADD CONSTRAINT \"XT_RT_KN\" FOREIGN KEY(\"N\") REFERENCES \"XT_RT\"(\"V\")"}) {
        EXPECT_NE(a.find(piece), std::string::npos) << piece;
    }
    expectSameDictionaryAndRows({"XT_RT", "XT_RT_K"});
    // A foreign key is written with its name (the other kinds with a generated name are written
    // without one): the server's name comes back as the server's, the rules as they were.
    const std::string keys = "SELECT CONSTRAINT_NAME, GENERATED, DELETE_RULE, UPDATE_RULE FROM user_constraints "
                             "WHERE CONSTRAINT_TYPE = 'R' ORDER BY CONSTRAINT_NAME";
    std::vector<std::vector<std::string>> first = select(keys);
    std::vector<std::vector<std::string>> second;
    onSecond([&] { second = select(keys); });
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0][1], "GENERATED NAME");
    EXPECT_EQ(second, first);
    // The keys hold on the second server.
    onSecond([&] {
        QacStatement* st = newStmt();
        EXPECT_NE(qacDirectExecute(st, "insert into xt_rt_k values (2, 9, null, null)", -2), 0);
        EXPECT_EQ(codGetErrorCode(), 2033) << codGetLastErrorMsg();
        codCleanError();
        EXPECT_NE(qacDirectExecute(st, "drop table xt_rt", -2), 0);
        EXPECT_EQ(codGetErrorCode(), 2053) << codGetLastErrorMsg();
        codCleanError();
        EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, st), 0);
    });
}

// Names written in quotes with mixed case keep their case through the export and the import.
TEST_F(ImpRoundTripTest, AQuotedMixedCaseTableComesBackUnderItsOwnName)
{
    run("CREATE TABLE \"XtRtMix\" (\"ColA\" INTEGER PRIMARY KEY, v VARCHAR(10))");
    run("INSERT INTO \"XtRtMix\" VALUES (1, 'one')");
    run("INSERT INTO \"XtRtMix\" VALUES (2, NULL)");
    const std::string a = ownerRoundTrip();
    EXPECT_NE(shown().find("  Importing table XtRtMix\t2 rows imported\n"), std::string::npos) << shown();
    EXPECT_NE(a.find("CREATE TABLE \"XtRtMix\"(\"ColA\" "), std::string::npos);
    expectSameDictionaryAndRows({"XtRtMix"});
    std::vector<std::vector<std::string>> names;
    onSecond([&] {
        names = select("SELECT TABLE_NAME, COLUMN_NAME FROM ALL_TAB_COLS WHERE OWNER = 'DEMO' AND"
                       " upper(TABLE_NAME) = 'XTRTMIX' ORDER BY COLUMN_ID");
    });
    EXPECT_EQ(names, (std::vector<std::vector<std::string>>{{"XtRtMix", "ColA"}, {"XtRtMix", "V"}}));
}

TEST_F(ImpRoundTripTest, AJsonColumnComesBackWithItsValues)
{
    run("CREATE TABLE \"XT_RT_JS\"(\"ID\" INTEGER, \"J\" JSON)");
    run("INSERT INTO \"XT_RT_JS\" VALUES (1, '{\"a\":1,\"b\":[true,null,\"x\"]}')");
    run("INSERT INTO \"XT_RT_JS\" VALUES (2, NULL)");
    run("INSERT INTO \"XT_RT_JS\" VALUES (3, '{\"big\":\"" + std::string(100000, 'j') + "\"}')");
    // Its INSERT is bound even when no row follows.
    run("CREATE TABLE \"XT_RT_JE\"(\"ID\" INTEGER, \"J\" JSON)");
    const std::string a = ownerRoundTrip();
    EXPECT_NE(shown().find("  Importing table XT_RT_JS\t3 rows imported\n"), std::string::npos) << shown();
    EXPECT_NE(shown().find("  Importing table XT_RT_JE\t0 rows imported\n"), std::string::npos) << shown();
    expectSameDictionaryAndRows({"XT_RT_JS"});
    std::vector<std::vector<std::string>> back;
    onSecond([&] { back = sortedRows("SELECT \"ID\", \"J\" FROM \"XT_RT_JS\"", kWholeValue); });
    ASSERT_EQ(back.size(), 3u);
    EXPECT_NE(back[0][1].find("\"x\""), std::string::npos) << back[0][1];
    EXPECT_EQ(back[1][1], "NULL");
    EXPECT_NE(back[2][1].find(std::string(100000, 'j')), std::string::npos);
}

// Text that is not ASCII: CJK, four-byte characters, combining marks and Latin-1 letters in
// character and national columns, a CLOB and an NCLOB, and a table comment in CJK, all come back
// byte for byte.
TEST_F(ImpRoundTripTest, MultiByteTextComesBackByteForByte)
{
    const std::string cjk = "\xE4\xB8\xAD\xE6\x96\x87\xE6\xB5\x8B\xE8\xAF\x95";  // four CJK ideographs
    const std::string emoji = "\xF0\x9F\x98\x80\xF0\xA0\x80\x8B";                  // two four-byte characters
    const std::string combining = "e\xCC\x81o\xCC\x88";                              // e and o with marks
    const std::string latin = "\xC3\x9C\xC3\xB1\xC3\xA9 \xC3\x9F";
    run("CREATE TABLE \"XT_RT\"(\"ID\" INTEGER PRIMARY KEY, \"V\" VARCHAR(200), \"VC\" VARCHAR(8 CHAR), "
        "\"CH\" CHAR(6 CHAR), \"NV\" NVARCHAR(20), \"C\" CLOB, \"NC\" NCLOB)");
    run("COMMENT ON TABLE \"XT_RT\" IS '" + cjk + "'");
    run("INSERT INTO \"XT_RT\" VALUES (1, '" + cjk + emoji + combining + latin + "', '" + cjk + emoji + "', '" +
        cjk + "', '" + emoji + combining + "', '" + std::string(70000, 'a') + cjk + emoji + "', '" + latin + cjk +
        "')");
    run("INSERT INTO \"XT_RT\" VALUES (2, '" + latin + "', '" + combining + "', '" + latin.substr(0, 6) + "', '" +
        cjk + "', '" + combining + "', '" + emoji + "')");
    const std::string a = ownerRoundTrip();
    EXPECT_NE(shown().find("  Importing table XT_RT\t2 rows imported\n"), std::string::npos) << shown();
    EXPECT_NE(a.find(cjk), std::string::npos);
    expectSameDictionaryAndRows({"XT_RT"});
    std::vector<std::vector<std::string>> back;
    onSecond([&] { back = sortedRows("SELECT \"ID\", \"V\", \"VC\", \"NV\", \"NC\" FROM \"XT_RT\"", kWholeValue); });
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0], (std::vector<std::string>{"1", cjk + emoji + combining + latin, cjk + emoji, emoji + combining,
                                                 latin + cjk}));
    EXPECT_EQ(back[1], (std::vector<std::string>{"2", latin, combining, cjk, emoji}));
}

// Values at the edges of their forms: NULL beside empty values, a NUL and a 0xFF byte, texts and
// bytes filling their declared size, and LOBs of 0 and 1 byte and at the sizes where the export's
// and the import's pieces end, all come back byte for byte.
TEST_F(ImpRoundTripTest, EdgeValuesComeBackByteForByte)
{
    run("CREATE TABLE \"XT_RT\"(\"ID\" INTEGER PRIMARY KEY, \"V\" VARCHAR(10), \"CH\" CHAR(3), \"R\" RAW(10), "
        "\"B\" BLOB, \"C\" CLOB, \"NC\" NCLOB)");
    run("INSERT INTO \"XT_RT\" VALUES (1, NULL, NULL, NULL, NULL, NULL, NULL)");
    run("INSERT INTO \"XT_RT\" VALUES (2, '', '', '', '', '', '')");
    run("INSERT INTO \"XT_RT\" VALUES (3, '0123456789', 'abc', 'FF00FF00FF00FF00FF00', '00', 'x', 'y')");
    run("INSERT INTO \"XT_RT\" VALUES (4, ' ', 'a  ', '00', 'FF00FF', ' ', ' ')");
    const CodUint32 sizes[] = {1048575, 1048576, 4194304, 4194305};
    for (CodUint32 i = 0; i < 4; ++i) {
        std::string c(sizes[i], 'c');
        c.back() = 'z';
        run("INSERT INTO \"XT_RT\"(\"ID\", \"C\") VALUES (" + std::to_string(10 + i) + ", '" + c + "')");
    }
    run("INSERT INTO \"XT_RT\"(\"ID\", \"B\") VALUES (20, '" + std::string(2 * 1048576, 'E') + "')");
    const std::string a = ownerRoundTrip();
    EXPECT_NE(shown().find("  Importing table XT_RT\t9 rows imported\n"), std::string::npos) << shown();
    expectSameDictionaryAndRows({"XT_RT"});
    std::vector<std::vector<std::string>> back;
    onSecond([&] {
        back = sortedRows("SELECT \"ID\", LENGTH(\"C\"), SUBSTR(\"C\", LENGTH(\"C\"), 1), LENGTH(\"B\"), "
                          "\"R\", \"V\", \"CH\" FROM \"XT_RT\" WHERE \"ID\" <> 2",
                          100);
    });
    using Rows = std::vector<std::vector<std::string>>;
    EXPECT_EQ(back, (Rows{{"1", "NULL", "NULL", "NULL", "NULL", "NULL", "NULL"},
                          {"10", "1048575", "z", "NULL", "NULL", "NULL", "NULL"},
                          {"11", "1048576", "z", "NULL", "NULL", "NULL", "NULL"},
                          {"12", "4194304", "z", "NULL", "NULL", "NULL", "NULL"},
                          {"13", "4194305", "z", "NULL", "NULL", "NULL", "NULL"},
                          {"20", "NULL", "NULL", "1048576", "NULL", "NULL", "NULL"},
                          {"3", "1", "x", "1", "FF00FF00FF00FF00FF00", "0123456789", "abc"},
                          {"4", "1", " ", "3", "00", " ", "a  "}}));
}

TEST_F(ImpRoundTripTest, HashPartitionsTheServerNamedComeBack)
{
    run("CREATE TABLE \"XT_RT_HN\"(\"ID\" INTEGER, \"V\" VARCHAR(10)) PARTITION BY HASH(\"ID\") PARTITIONS 4");
    for (int i = 1; i <= 8; ++i) {
        run("INSERT INTO \"XT_RT_HN\" VALUES (" + std::to_string(i) + ", 'h" + std::to_string(i) + "')");
    }
    const std::string a = ownerRoundTrip();
    size_t parts = 0;
    for (size_t at = a.find(" PARTITION \"SYS_P"); at != std::string::npos; at = a.find(" PARTITION \"SYS_P", at + 1)) {
        parts++;
    }
    EXPECT_EQ(parts, 4u);
    expectSameDictionaryAndRows({"XT_RT_HN"});
    const std::string partitions = "SELECT * FROM EXU_USER_TAB_PARTITIONS WHERE TABLE_NAME = 'XT_RT_HN'";
    std::vector<std::vector<std::string>> second;
    onSecond([&] { second = sortedRows(partitions, 100); });
    EXPECT_EQ(sortedRows(partitions, 100), second);
    EXPECT_EQ(second.size(), 4u);
}

TEST_F(ImpRoundTripTest, AWholeFileComesBackAsTheSameDump)
{
    dba(true);
    run("CREATE TABLE \"XT_RT\"(\"ID\" INTEGER PRIMARY KEY, \"V\" VARCHAR(30))");
    run("INSERT INTO \"XT_RT\" VALUES (1, 'one')");
    run("GRANT SELECT ON \"XT_RT\" TO PUBLIC");
    // A user made here exists on the first server only; its verifier has to reach the second.
    // The server keeps a created user until it stops, so a repeated run finds it there.
    if (select("SELECT 1 FROM dba_users WHERE USERNAME = 'XT_RT_USER'").empty()) {
        run("CREATE USER \"XT_RT_USER\" IDENTIFIED BY \"Rt_pass1\"");
    }
    const std::string first = dir_ / "first.dmp";
    text(QAC_EXP_FILE, first);
    integer(QAC_EXP_FULL, 1);
    integer(QAC_EXP_ROWS, 1);
    ASSERT_EQ(qacExport(handle_, hostOf(sourceServer()).c_str(), std::string("DEMO").data(), "demo"), 0)
        << codGetLastErrorMsg() << shown();
    lines().clear();
    text(QAC_IMP_FILE, first);
    integer(QAC_IMP_FULL, 1);
    integer(QAC_IMP_ROWS, 1);
    ASSERT_EQ(qacImport(handle_, hostOf(secondServer()).c_str(), "DEMO", "demo"), 0) << codGetLastErrorMsg() << shown();
    EXPECT_NE(shown().find("Start import the whole file from file " + first + "\n"), std::string::npos) << shown();
    EXPECT_NE(shown().find("  Importing table XT_RT\t1 rows imported\n"), std::string::npos) << shown();
    EXPECT_FALSE(qacIsPumpWithWarning(handle_)) << shown();
    // The server's dictionary is a plain table: the replayed GRANT DBA added a second row.
    dba(false);
    dba(true);
    const std::string second = dir_ / "second.dmp";
    text(QAC_EXP_FILE, second);
    ASSERT_EQ(qacExport(handle_, hostOf(secondServer()).c_str(), std::string("DEMO").data(), "demo"), 0)
        << codGetLastErrorMsg() << shown();
    const std::string a = pumpFileText(first);
    const std::string b = pumpFileText(second);
    expectSameDump(a, b);
    expectSameDictionaryAndRows({"XT_RT"});
    // The user logs in to the second server with its password.
    QacConnection* session = conn_;
    conn_ = newConn(env_);
    EXPECT_EQ(connect(hostOf(secondServer()), "XT_RT_USER", "Rt_pass1"), 0) << codGetLastErrorMsg();
    qacFreeConn(conn_);
    conn_ = session;
}

}  // namespace
