// Index and constraint records against zortestd, for the clauses that depend on where the table
// lives: a sharded table's index partitions name no tablespace, and a key's index tablespace is
// left out in a distributed deployment or when the dictionary has none. Also a dictionary query
// that fails stops the writer with the server's error before anything is written. Expected texts
// are written from the record templates.
#include <string>
#include <vector>

#include "cli/pump/dump_bytes.h"
#include "cli/pump/exp_server_fixture.h"
#include "pump/export/exp_table_internal.h"

namespace {

class ExpConstraintTest : public ExpServerTest {
protected:
    void SetUp() override
    {
        ExpServerTest::SetUp();
        // Storage only (SQLite's IF NOT EXISTS form): the ALL_ table and column views list it.
        run("CREATE TABLE IF NOT EXISTS xt_s (a INTEGER)");
    }
    void clean() override
    {
        run("DROP TABLE IF EXISTS xt_s");
        for (const char* t : {"tables", "ind_columns", "part_indexes", "cons_columns"}) {
            run(std::string("DELETE FROM zts_cat_") + t + " WHERE TABLE_NAME = 'XT_S'");
        }
        for (const char* t : {"ind_partitions", "ind_subpartitions"}) {
            run(std::string("DELETE FROM zts_cat_") + t + " WHERE INDEX_NAME = 'XT_SP'");
        }
    }
    std::string appended(CodUint32 from) const
    {
        return std::string(ctx_->stream.buf + from, ctx_->stream.bufOffset - from);
    }
    // The size index block and the owner switch that precede the first record.
    static std::string firstRecordHead() { return Bytes().u8(1).zero(8192).u8(5).str("DEMO").get(); }
};

TEST_F(ExpConstraintTest, IndexPartitionsOfAShardedTableNameNoTablespace)
{
    run("INSERT INTO zts_cat_ind_columns VALUES ('DEMO', 'XT_SP', 'DEMO', 'XT_S', 'A', 1, 'ASC')");
    run("INSERT INTO zts_cat_part_indexes VALUES ('DEMO', 'XT_SP', 'XT_S', 'USERS', 'LOCAL')");
    // The second partition has no tablespace of its own; its subpartition has one.
    run("INSERT INTO zts_cat_ind_partitions VALUES ('DEMO', 'XT_SP', 'P1', 1, 'USERS', 10, 2, 255, 'USABLE', 'N')");
    run("INSERT INTO zts_cat_ind_partitions VALUES ('DEMO', 'XT_SP', 'P2', 2, NULL, 15, 3, 9, 'USABLE', 'Y')");
    run("INSERT INTO zts_cat_ind_subpartitions VALUES ('DEMO', 'XT_SP', 'P2', 'P2_S1', 1, 'USERS', 'USABLE')");
    struct Case {
        const char* sharded;
        const char* partitions;
    };
    const Case cases[] = {
        {"N",
         " LOCAL ( PARTITION \"P1\"  TABLESPACE \"USERS\"  INITRANS 2  MAXTRANS 255  PCTFREE 10 ,"
         " PARTITION \"P2\"  INITRANS 3  MAXTRANS 9  PCTFREE 15 ( SUBPARTITION \"P2_S1\"  TABLESPACE \"USERS\" ))"},
        {"Y",
         " LOCAL ( PARTITION \"P1\"  INITRANS 2  MAXTRANS 255  PCTFREE 10 ,"
         " PARTITION \"P2\"  INITRANS 3  MAXTRANS 9  PCTFREE 15 ( SUBPARTITION \"P2_S1\" ))"},
    };
    bool first = true;
    for (const Case& c : cases) {
        run("DELETE FROM zts_cat_tables WHERE TABLE_NAME = 'XT_S'");
        run(std::string("INSERT INTO zts_cat_tables (OWNER, TABLE_NAME, SHARDED, DATABASE_MAINTAINED) VALUES ('DEMO', "
                        "'XT_S', '") +
            c.sharded + "', 'N')");
        CodUint32 from = ctx_->stream.bufOffset;
        ASSERT_EQ(doExportIndexes(ctx_, "select 'DEMO', 'XT_SP', 'SYSTEM', 'DEMO', 'XT_S', 'NORMAL', 0, 1, 0, 10, 2, "
                                        "255, 0, 0"),
                  0)
            << codGetLastErrorMsg();
        Bytes want;
        // The index's default tablespace stands in for the one of the index row.
        want.u8(8).str("XT_S").str("USERS").u8(1).u8(c.sharded[0] == 'Y' ? 1 : 0);
        want.u8(3).str("CREATE INDEX \"XT_SP\" ON \"XT_S\"(\"A\")  INITRANS 2  MAXTRANS 255  PCTFREE 10 ");
        want.u8(10).str(c.partitions);
        EXPECT_EQ(appended(from), (first ? firstRecordHead() : std::string()) + want.get()) << c.sharded;
        first = false;
    }
    EXPECT_EQ(ctx_->objectId, 2u);
}

TEST_F(ExpConstraintTest, AKeysIndexTablespaceIsLeftOutWhenDistributedOrUnknown)
{
    run("INSERT INTO zts_cat_cons_columns VALUES ('DEMO', 'XT_SU', 'XT_S', 'A', 1)");
    run("INSERT INTO zts_cat_cons_columns VALUES ('DEMO', 'XT_SK', 'XT_S', 'A', 1)");
    struct Case {
        bool distributed;
        const char* indexSpace;  // SQL text of the fetched value
        const char* clause;
    };
    const Case cases[] = {
        {false, "'PT_SPACE'", " USING INDEX TABLESPACE \"PT_SPACE\""},
        {true, "'PT_SPACE'", ""},
        {false, "NULL", ""},
    };
    bool first = true;
    for (const Case& c : cases) {
        ctx_->isDstb = c.distributed ? COD_TRUE : COD_FALSE;
        CodUint32 from = ctx_->stream.bufOffset;
        const std::string unique =
            std::string("select 'DEMO', 'XT_S', 'XT_SU', 'U', NULL, 0, 'USERS', 'ENABLED', 'VALIDATED', ") +
            c.indexSpace;
        const std::string primary =
            std::string("select 'DEMO', 'XT_SK', 'XT_S', 'USERS', 'DEMO', 'HEAP', 'DISABLED', 'NOT VALIDATED', 1, ") +
            c.indexSpace;
        ASSERT_EQ(doExportTableConstraints(ctx_, unique.c_str()), 0) << codGetLastErrorMsg();
        ASSERT_EQ(doExportPrimaryKeys(ctx_, primary.c_str()), 0) << codGetLastErrorMsg();
        auto record = [](const std::string& sql) {
            return Bytes().u8(9).str("XT_S").str("USERS").u8(3).str(sql).get();
        };
        std::string want =
            record(std::string("ALTER TABLE \"XT_S\" ADD CONSTRAINT \"XT_SU\" UNIQUE (\"A\")") + c.clause +
                   " ENABLE VALIDATE") +
            record(std::string("ALTER TABLE \"XT_S\" ADD PRIMARY KEY(\"A\")") + c.clause + " DISABLE NOVALIDATE");
        EXPECT_EQ(appended(from), (first ? firstRecordHead() : std::string()) + want) << c.indexSpace;
        first = false;
    }
    ctx_->isDstb = COD_FALSE;
    EXPECT_EQ(ctx_->objectId, 6u);
}

TEST_F(ExpConstraintTest, AFailingDictionaryQueryStopsTheWriterBeforeItsRecord)
{
    // The view text query: the view cannot be read, so no record is begun and nothing is counted.
    auto sql = select("SELECT sql FROM sqlite_master WHERE type = 'view' AND name = 'USER_VIEWS' COLLATE NOCASE");
    ASSERT_EQ(sql.size(), 1u);
    run("DROP VIEW user_views");
    ASSERT_EQ(expOwnerAdd(&ctx_->objMngr, "DEMO"), 0);
    expInitOwnerSet(&ctx_->objMngr);
    ExpObjectDesc d{};
    d.ownerLen = snprintf(d.owner, sizeof(d.owner), "DEMO");
    d.nameLen = snprintf(d.name, sizeof(d.name), "XT_V");
    d.typeLen = snprintf(d.type, sizeof(d.type), "VIEW");
    ASSERT_EQ(expObjectAdd(&ctx_->objMngr, &d), 0);
    auto* view = static_cast<ExpObject*>(listGet(ctx_->objMngr.objects, 0));
    CodUint32 from = ctx_->stream.bufOffset;
    CodBool written = COD_TRUE;
    EXPECT_EQ(exportView(ctx_, view, &written), -1);
    CodUint32 code = codGetErrorCode();
    codCleanError();
    run(sql[0][0]);
    EXPECT_NE(code, 0u);
    EXPECT_NE(code, 2u);  // the server's error, not the unset one
    EXPECT_FALSE(written);
    EXPECT_EQ(ctx_->stream.bufOffset, from);
    EXPECT_EQ(ctx_->objectId, 0u);
    EXPECT_EQ(ctx_->currOwner[0], '\0');
}

}  // namespace
