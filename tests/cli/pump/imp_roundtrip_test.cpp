// The round trip: a table exported from the pump tests' server with its rows is imported into a
// second, fresh zortestd, and the second server's export of it is the same dump byte for byte.
// The header holds no time or host field, so nothing is masked.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/exec/exec_fixture.h"
#include "cli/pump/pump_server.h"
#include "infra/temp_dir.h"
#include "pump/pump_dump_internal.h"
#include "pump/pump_internal.h"
#include "qac_handle_internal.h"

namespace {

struct SecondServerTag {};

ZorTestServer& secondServer()
{
    return optionTestServer<SecondServerTag>({"--lbac", "--logon-info", kPumpServerLogonInfo, "--logon-info-user",
                                              kNoReleaseUser, "--no-lbac-user", kNoLbacUser});
}

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ImpRoundTripTest : public ExecTest {
protected:
    void SetUp() override
    {
        ExecTest::SetUp();
        login(pumpServer());
        gQacHandleOps.qacAllocPump = qacAllocPump;
        gQacHandleOps.qacFreePump = qacFreePump;
        ASSERT_EQ(qacAllocHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), env_, &handle_), 0);
        lines_.clear();
        qacSetMessageCallback(handle_, [](void*, const QacChar* m) { lines_.push_back(m); }, nullptr);
        drop();
    }
    void TearDown() override
    {
        EXPECT_EQ(qacFreeHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), handle_), 0);
        drop();
        ExecTest::TearDown();
    }
    // The table and what the server's DDL replay wrote of it into its dictionary.
    void drop()
    {
        run("DROP TABLE IF EXISTS \"XT_RT\"");
        for (const char* t : {"tables", "tab_cols", "indexes", "ind_columns", "constraints", "cons_columns",
                              "tab_comments", "col_comments", "lobs"}) {
            run(std::string("DELETE FROM zts_cat_") + t + " WHERE TABLE_NAME = 'XT_RT'");
        }
        run("DELETE FROM zts_cat_objects WHERE OBJECT_NAME = 'XT_RT' OR OBJECT_NAME LIKE 'XT_RT_%'");
    }
    void text(QacPumpParam id, const std::string& v)
    {
        ASSERT_EQ(qacSetPumpParam(handle_, id, const_cast<char*>(v.data()), static_cast<QacInt32>(v.size()), COD_TRUE),
                  0);
    }
    void integer(QacPumpParam id, CodInt32 v) { ASSERT_EQ(qacSetPumpParam(handle_, id, &v, 4, COD_TRUE), 0); }
    QacResult exportFrom(const ZorTestServer& server, const std::string& file)
    {
        text(QAC_EXP_FILE, file);
        text(QAC_EXP_TABLES, "XT_RT");
        integer(QAC_EXP_ROWS, 1);
        return qacExport(handle_, hostOf(server).c_str(), "DEMO", "demo");
    }
    static std::string shown()
    {
        std::string all;
        for (const std::string& l : lines_) {
            all += l;
        }
        return all;
    }

    TempDir dir_;
    QacHandle handle_ = nullptr;
    static std::vector<std::string> lines_;
};

std::vector<std::string> ImpRoundTripTest::lines_;

TEST_F(ImpRoundTripTest, ATableWithItsRowsComesBackAsTheSameDump)
{
    run("CREATE TABLE \"XT_RT\"(\"ID\" INTEGER PRIMARY KEY, \"V\" VARCHAR(300), \"R\" RAW(300), \"C\" CLOB, "
        "\"B\" BLOB)");
    run("CREATE INDEX \"XT_RT_V\" ON \"XT_RT\"(\"V\" DESC)");
    run("COMMENT ON TABLE \"XT_RT\" IS 'round trip'");
    run("INSERT INTO \"XT_RT\" VALUES (1, NULL, NULL, NULL, NULL)");
    run("INSERT INTO \"XT_RT\" VALUES (2, '', '', '', '')");
    run("INSERT INTO \"XT_RT\" VALUES (3, '" + std::string(241, 'a') + "', 'AB01', '" + std::string(100000, 'c') +
        "', 'FF00')");
    run("INSERT INTO \"XT_RT\" VALUES (4, '" + std::string(242, 'b') + "', NULL, 'x', NULL)");
    for (int i = 5; i <= 1025; ++i) {
        run("INSERT INTO \"XT_RT\"(\"ID\", \"V\") VALUES (" + std::to_string(i) + ", 'v" + std::to_string(i) + "')");
    }
    const std::string first = dir_ / "first.dmp";
    ASSERT_EQ(exportFrom(pumpServer(), first), 0) << codGetLastErrorMsg() << shown();

    text(QAC_IMP_FILE, first);
    text(QAC_IMP_TABLES, "XT_RT");
    integer(QAC_IMP_ROWS, 1);
    ASSERT_EQ(qacImport(handle_, hostOf(secondServer()).c_str(), "DEMO", "demo"), 0) << codGetLastErrorMsg() << shown();
    EXPECT_NE(shown().find("  Importing table XT_RT\t1025 rows imported\n"), std::string::npos) << shown();
    EXPECT_FALSE(qacIsPumpWithWarning(handle_)) << shown();

    const std::string second = dir_ / "second.dmp";
    ASSERT_EQ(exportFrom(secondServer(), second), 0) << codGetLastErrorMsg() << shown();
    const std::string a = fileText(first);
    const std::string b = fileText(second);
    // The rows, the LOB and the table's statements are in it.
    EXPECT_GT(a.size(), DUMP_HEADER_SIZE + 100000u);
    for (const char* piece : {"CREATE INDEX", "COMMENT ON TABLE", "round trip"}) {
        EXPECT_NE(a.find(piece), std::string::npos) << piece;
    }
    ASSERT_EQ(a.size(), b.size());
    size_t at = 0;
    while (at < a.size() && a[at] == b[at]) {
        at++;
    }
    EXPECT_EQ(at, a.size()) << "the dumps differ from byte " << at;
}

}  // namespace
