// A dump the export wrote from zortestd, turned into a SQL script by the import's walk: the
// script creates what the dump holds, in the owner's schema, and the dump stays as it was.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/exec/exec_fixture.h"
#include "cli/pump/pump_server.h"
#include "infra/temp_dir.h"
#include "pump/import/imp_context_internal.h"
#include "pump/import/imp_exec_internal.h"

namespace {

std::string readAllOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ImpSqlModeTest : public ExecTest {
protected:
    void SetUp() override
    {
        ExecTest::SetUp();
        login(pumpServer());
        gQacHandleOps.qacAllocPump = qacAllocPump;
        gQacHandleOps.qacFreePump = qacFreePump;
        ASSERT_EQ(qacAllocHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), env_, &handle_), 0);
        drop();
    }
    void TearDown() override
    {
        drop();
        EXPECT_EQ(qacFreeHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), handle_), 0);
        ExecTest::TearDown();
    }
    void drop()
    {
        run("DROP TABLE IF EXISTS \"XT_W\"");
        for (const char* c : {"tables", "tab_cols"}) {
            run(std::string("DELETE FROM zts_cat_") + c + " WHERE TABLE_NAME = 'XT_W'");
        }
        run("DELETE FROM zts_cat_objects WHERE OBJECT_NAME = 'XT_W'");
    }
    void text(QacPumpParam id, const std::string& v)
    {
        ASSERT_EQ(qacSetPumpParam(handle_, id, const_cast<char*>(v.data()), static_cast<QacInt32>(v.size()), COD_TRUE),
                  0);
    }

    TempDir dir_;
    QacHandle handle_ = nullptr;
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
    std::string before = readAllOf(dump);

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

    std::string script = readAllOf(dump + ".sql");
    EXPECT_EQ(script.find("ALTER SESSION SET CURRENT_SCHEMA = \"DEMO\";\n"), 0u) << script;
    size_t create = script.find("CREATE TABLE \"XT_W\"(\"ID\" INTEGER,\"N\" VARCHAR(10))");
    ASSERT_NE(create, std::string::npos) << script;
    size_t end = script.find(";\n", create);
    ASSERT_NE(end, std::string::npos);
    EXPECT_NE(script.substr(create, end - create).find(" TABLESPACE \""), std::string::npos) << script;
    // The rows are not the script's; the dump is left as the export wrote it.
    EXPECT_EQ(script.find("one"), std::string::npos);
    EXPECT_EQ(readAllOf(dump), before);
}

}  // namespace
