// A table with a column named like the table itself, loaded by the real zorldr: the column is
// known by its own name, whether the table is named with its owner or without.
#include "loader_server_fixture.h"

namespace {

class ColumnNamedLikeItsTable : public ldrtest::LoaderOnServer {
protected:
    void SetUp() override
    {
        LoaderOnServer::SetUp();
        sql({"DROP TABLE IF EXISTS ldr_kk", "CREATE TABLE ldr_kk (a INTEGER, ldr_kk VARCHAR(10))"});
    }
    void TearDown() override
    {
        sql({"DROP TABLE IF EXISTS ldr_kk"});
        LoaderOnServer::TearDown();
    }
};

TEST_F(ColumnNamedLikeItsTable, IsLoadedByItsName)
{
    write("a.csv", "1,one\n2,two\n");
    CodInt32 loaded = 0;
    for (const char* table : {"DEMO.ldr_kk", "ldr_kk"}) {
        SCOPED_TRACE(table);
        ldrtest::LoaderRun r = load(std::string("LOAD DATA INFILE 'a.csv' INTO TABLE ") + table + " (a, ldr_kk)");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("2 rows successfully loaded."), std::string::npos) << r.output;
        loaded += 2;
        EXPECT_EQ(count("SELECT COUNT(*) FROM ldr_kk WHERE ldr_kk IN ('one', 'two')"), loaded);
    }
}

}  // namespace
