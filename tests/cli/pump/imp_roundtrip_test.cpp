// The round trip: a table exported from the pump tests' server with its rows is imported into a
// second, fresh zortestd, and the second server's export of it is the same dump byte for byte.
// The header holds no time or host field, so nothing is masked.
#include <string>

#include "cli/pump/pump_run_fixture.h"
#include "infra/temp_dir.h"
#include "pump/pump_dump_internal.h"

namespace {

struct SecondServerTag {};

ZorTestServer& secondServer()
{
    return optionTestServer<SecondServerTag>({"--lbac", "--logon-info", kPumpServerLogonInfo, "--logon-info-user",
                                              kNoReleaseUser, "--no-lbac-user", kNoLbacUser});
}

class ImpRoundTripTest : public PumpRunTest {
protected:
    void SetUp() override
    {
        PumpRunTest::SetUp();
        dropTable("XT_RT", {"XT_RT_V"});
    }
    void TearDown() override
    {
        dropTable("XT_RT", {"XT_RT_V"});
        PumpRunTest::TearDown();
    }
    QacResult exportFrom(const ZorTestServer& server, const std::string& file)
    {
        text(QAC_EXP_FILE, file);
        text(QAC_EXP_TABLES, "XT_RT");
        integer(QAC_EXP_ROWS, 1);
        return qacExport(handle_, hostOf(server).c_str(), "DEMO", "demo");
    }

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
    ASSERT_EQ(exportFrom(pumpServer(), first), 0) << codGetLastErrorMsg() << shown();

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
    ASSERT_EQ(a.size(), b.size());
    size_t at = 0;
    while (at < a.size() && a[at] == b[at]) {
        at++;
    }
    EXPECT_EQ(at, a.size()) << "the dumps differ from byte " << at;
}

}  // namespace
