// A dump the export wrote from zortestd, turned into a SQL script by the import's walk: the
// script creates what the dump holds, in the owner's schema, and the dump stays as it was.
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
    ASSERT_EQ(qacExport(handle_, hostOf(pumpServer()).c_str(), "DEMO", "demo"), 0) << codGetLastErrorMsg();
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
    EXPECT_EQ(impSqlModeFinish(&ctx, rc, dump.c_str()), rc);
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

}  // namespace
