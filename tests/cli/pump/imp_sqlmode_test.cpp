// A dump the export wrote from zortestd, turned into a SQL script by the import's walk: the
// script creates what the dump holds, in the owner's schema, and the dump stays as it was.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/pump/pump_run_fixture.h"
#include "infra/temp_dir.h"
#include "pump/import/imp_context_internal.h"
#include "pump/import/imp_exec_internal.h"

namespace {

class ImpSqlModeTest : public PumpRunTest {
protected:
    void SetUp() override
    {
        PumpRunTest::SetUp();
        dropTable("XT_W");
    }
    void TearDown() override
    {
        dropTable("XT_W");
        PumpRunTest::TearDown();
    }

    // The script the import writes for the dump, which stays in place; empty when the import fails.
    std::string script(const std::string& dump)
    {
        text(QAC_IMP_FILE, dump);
        integer(QAC_EXP_SQL, 1);
        CodResult rc = qacImport(handle_, hostOf(pumpServer()).c_str(), "DEMO", "demo");
        integer(QAC_EXP_SQL, 0);
        EXPECT_EQ(rc, 0) << codGetLastErrorMsg();
        return rc == 0 ? pumpFileText(dump + ".sql") : "";
    }

    TempDir dir_;
};

TEST_F(ImpSqlModeTest, AnExportedDumpBecomesAScript)
{
    run("CREATE TABLE \"XT_W\" (\"ID\" INTEGER, \"N\" VARCHAR(10))");
    run("INSERT INTO \"XT_W\" VALUES (1, 'one')");
    std::string dump = dir_ / "w.dmp";
    text(QAC_EXP_FILE, dump);
    text(QAC_EXP_TABLES, "XT_W");
    CodInt32 rows = 1;
    ASSERT_EQ(qacSetPumpParam(handle_, QAC_EXP_ROWS, &rows, 4, COD_TRUE), 0);
    ASSERT_EQ(qacExport(handle_, hostOf(pumpServer()).c_str(), std::string("DEMO").data(), "demo"), 0)
        << codGetLastErrorMsg();
    std::string before = pumpFileText(dump);

    std::vector<CodChar> sqlBuf(IMP_SQL_BUF_SIZE);
    ImpContext ctx{};
    ctx.sqlBuf = sqlBuf.data();
    ctx.objectId = 0xFFFFFFFFu;
    ctx.impSqlModeCtx.hd = -1;
    ASSERT_EQ(impCreateStream(&ctx.stream), 0);
    ASSERT_EQ(impOpenStream(&ctx.stream, dump.c_str()), 0);
    ASSERT_EQ(impSqlModeOpen(&ctx, dump.c_str()), 0);
    CodResult rc = impReadSummary(&ctx.stream, &ctx.summary) != 0 ? -1 : importFile(&ctx);
    EXPECT_EQ(rc, 0) << codGetLastErrorMsg();
    EXPECT_EQ(dealOutFileWhenInSqlMode(&ctx, rc, dump.c_str()), rc);
    impDestroyStream(&ctx.stream);

    std::string script = pumpFileText(dump + ".sql");
    EXPECT_EQ(script.find("ALTER SESSION SET CURRENT_SCHEMA = \"DEMO\";\n"), 0u) << script;
    size_t create = script.find("CREATE TABLE \"XT_W\"(\"ID\" INTEGER,\"N\" VARCHAR(10))");
    ASSERT_NE(create, std::string::npos) << script;
    size_t end = script.find(";\n", create);
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(script.substr(create, end - create).find(" TABLESPACE \""), std::string::npos) << script;
    // The rows are not the script's; the dump is left as the export wrote it.
    EXPECT_EQ(script.find("one"), std::string::npos);
    EXPECT_EQ(pumpFileText(dump), before);
}

// The script is in the charset the caller names, else in the caller's own; a name that is no
// usable charset leaves no script.
TEST_F(ImpSqlModeTest, TheScriptIsInTheCharsetAsked)
{
    run("CREATE TABLE \"XT_W\" (\"ID\" INTEGER)");
    run("COMMENT ON TABLE \"XT_W\" IS '\xE6\xB1\x89\xE5\xAD\x97'");
    std::string dump = dir_ / "c.dmp";
    text(QAC_EXP_FILE, dump);
    text(QAC_EXP_TABLES, "XT_W");
    ASSERT_EQ(qacExport(handle_, hostOf(pumpServer()).c_str(), std::string("DEMO").data(), "demo"), 0)
        << codGetLastErrorMsg();
    struct Case {
        const char* charset;
        int result;
        std::string comment;
    };
    const Case cases[] = {
        {"GBK", 0, "'\xBA\xBA\xD7\xD6'"},
        {nullptr, 0, "'\xE6\xB1\x89\xE5\xAD\x97'"},
        {"UTF16", -1, ""},
        {"NOSUCHSET", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.charset != nullptr ? c.charset : "(caller's)");
        std::remove((dump + ".sql").c_str());
        lines().clear();
        text(QAC_IMP_FILE, dump);
        integer(QAC_EXP_SQL, 1);
        if (c.charset != nullptr) {
            text(QAC_EXP_CHARACTER_SET, c.charset);
        }
        EXPECT_EQ(qacImport(handle_, hostOf(pumpServer()).c_str(), "DEMO", "demo"), c.result)
            << codGetLastErrorMsg();
        integer(QAC_EXP_SQL, 0);
        std::string script = pumpFileText(dump + ".sql");
        EXPECT_FALSE(std::filesystem::exists(dump + ".sql.tmp"));
        if (c.result != 0) {
            EXPECT_FALSE(std::filesystem::exists(dump + ".sql"));
            continue;
        }
        EXPECT_NE(script.find("COMMENT ON TABLE \"XT_W\" IS " + c.comment + ";\n"), std::string::npos) << script;
        // A script run shows no progress: no start line, no tablespace check, no table line.
        EXPECT_EQ(shown(), "");
    }
}

// Every statement the export writes must pass the import's check of its record: the golden dumps
// of each mode turn whole into scripts.
TEST_F(ImpSqlModeTest, TheGoldenDumpsOfEveryModeBecomeScripts)
{
    for (const char* golden : {"full.dmp", "users.dmp", "tables.dmp"}) {
        SCOPED_TRACE(golden);
        std::string dump = dir_ / golden;
        std::filesystem::copy_file(std::string(PUMP_GOLDEN_DIR) + "/" + golden, dump);
        EXPECT_NE(script(dump).find("CREATE ACCESS CONSTRAINT \"PT_AC\""), std::string::npos);
    }
}

// A table the dictionary gives no tablespace (a temporary one, a partitioned one whose partitions
// hold the storage) is created in the default one: TABLESPACE "" would be refused.
TEST_F(ImpSqlModeTest, ATableWithoutATablespaceNameIsWrittenWithoutTheClause)
{
    run("CREATE TABLE \"XT_W\" (\"ID\" INTEGER)");
    run("UPDATE zts_cat_tables SET TABLESPACE_NAME = NULL WHERE TABLE_NAME = 'XT_W'");
    std::string dump = dir_ / "n.dmp";
    text(QAC_EXP_FILE, dump);
    text(QAC_EXP_TABLES, "XT_W");
    ASSERT_EQ(qacExport(handle_, hostOf(pumpServer()).c_str(), std::string("DEMO").data(), "demo"), 0)
        << codGetLastErrorMsg();
    std::string sql = script(dump);
    size_t create = sql.find("CREATE TABLE \"XT_W\"(\"ID\" INTEGER)");
    ASSERT_NE(create, std::string::npos) << sql;
    std::string statement = sql.substr(create, sql.find(";\n", create) - create);
    EXPECT_EQ(statement.find("TABLESPACE"), std::string::npos) << statement;
}

// Synonyms of a remote database's objects name them through the link: the script holds them as
// the export wrote them, where the import once refused the whole dump.
TEST_F(ImpSqlModeTest, SynonymsThroughADatabaseLinkReachTheScript)
{
    run("DELETE FROM zts_cat_synonyms WHERE SYNONYM_NAME LIKE 'XT_RSYN%'");
    run("INSERT INTO zts_cat_synonyms VALUES ('DEMO', 'XT_RSYN1', 'SCOTT', 'EMP', 'REMOTE.DOM', 'N'), "
        "('DEMO', 'XT_RSYN2', NULL, 'DEPT', 'LNK', 'N')");
    std::string dump = dir_ / "s.dmp";
    text(QAC_EXP_FILE, dump);
    text(QAC_EXP_OWNER, "DEMO");
    CodResult exported = qacExport(handle_, hostOf(pumpServer()).c_str(), std::string("DEMO").data(), "demo");
    run("DELETE FROM zts_cat_synonyms WHERE SYNONYM_NAME LIKE 'XT_RSYN%'");
    ASSERT_EQ(exported, 0) << codGetLastErrorMsg();
    std::string sql = script(dump);
    EXPECT_NE(sql.find("\nCREATE SYNONYM \"XT_RSYN1\" FOR \"SCOTT\".\"EMP\"@REMOTE.DOM;\n"), std::string::npos) << sql;
    EXPECT_NE(sql.find("\nCREATE SYNONYM \"XT_RSYN2\" FOR \"DEPT\"@LNK;\n"), std::string::npos) << sql;
}

}  // namespace
