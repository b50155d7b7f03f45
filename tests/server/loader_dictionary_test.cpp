// The dictionary the bulk loader reads: DECODE, the node view (no row on a single server) and
// ALL_TABLES with each table under every user, its flags from the fixture table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/protocol_client.h"
#include "support/zortestd_fixture.h"

namespace {

TEST(LoaderDictionary, DecodeChoosesTheFirstEqualSearch)
{
    TestClient c;
    ASSERT_TRUE(c.login(sharedTestServer().port(), "DEMO", "demo"));
    struct Case {
        std::string expr;
        std::string value;
    } cases[] = {
        {"DECODE('Y', 'Y', 'one', 'zero')", "one"},
        {"DECODE('N', 'Y', 'one', 'zero')", "zero"},
        {"DECODE('DN', 'CN', 'c', 'DN', 'd', 'x')", "d"},
        {"DECODE('y', 'Y', 'one')", "<null>"},  // text compares exactly; no default gives a null
        {"DECODE(NULL, NULL, 'null matched', 'other')", "null matched"},
        {"DECODE(2, 1, 'a', 2, 'b')", "b"},
    };
    for (const Case& k : cases) {
        ExecAck a = c.direct("SELECT " + k.expr + " FROM dual");
        ASSERT_EQ(a.result, 0) << k.expr << (a.record ? a.record->msg : "");
        ASSERT_EQ(a.values.size(), 1u) << k.expr;
        EXPECT_EQ(c.text(a.values[0]), k.value) << k.expr;
    }
}

TEST(LoaderDictionary, NodesAndTables)
{
    TestClient c;
    ASSERT_TRUE(c.login(sharedTestServer().port(), "DEMO", "demo"));
    ExecAck node = c.direct("SELECT * FROM V$NODE");
    ASSERT_EQ(node.result, 0) << (node.record ? node.record->msg : "");
    ASSERT_GE(node.desc.size(), 4u);
    EXPECT_EQ(node.desc[0].name, "TYPE");
    EXPECT_EQ(node.desc[1].name, "ROLE");
    EXPECT_TRUE(node.values.empty()); // a single server

    ExecAck t = c.direct("SELECT OWNER, TABLE_NAME, TEMPORARY, LOGGING, DUPLICATED, PARTITIONED FROM ALL_TABLES"
                         " WHERE TABLE_NAME IN ('EMP', 'DEPT') AND OWNER IN ('DEMO', 'SYSDBA')"
                         " ORDER BY OWNER, TABLE_NAME");
    ASSERT_EQ(t.result, 0) << (t.record ? t.record->msg : "");
    EXPECT_EQ(texts(c, t), (std::vector<std::string>{"DEMO", "DEPT", "N", "Y", "N", "N", "DEMO", "EMP", "N", "Y",
                                                     "N", "N", "SYSDBA", "DEPT", "N", "Y", "N", "N", "SYSDBA",
                                                     "EMP", "N", "Y", "N", "N"}));
    ExecAck own = c.direct("SELECT count(*) FROM ALL_TABLES WHERE TABLE_NAME LIKE 'ZTS%' OR TABLE_NAME LIKE '%$%'"
                           " OR TABLE_NAME = 'DUAL'");
    ASSERT_EQ(own.result, 0);
    ASSERT_EQ(own.values.size(), 1u);
    EXPECT_EQ(*own.values[0], Bytes(8, 0)); // count(*) is a BIGINT; the server's own tables are not listed

    // A fixture's flags change what a table is; rows are per table name, any case.
    ASSERT_EQ(c.direct("INSERT INTO zts_table_flags VALUES ('dept', 'Y', 'N', 'Y', 'Y')").result, 0);
    ExecAck f = c.direct("SELECT TEMPORARY, LOGGING, DUPLICATED, PARTITIONED FROM ALL_TABLES"
                         " WHERE OWNER = 'DEMO' AND TABLE_NAME = 'DEPT'");
    ASSERT_EQ(f.result, 0);
    EXPECT_EQ(texts(c, f), (std::vector<std::string>{"Y", "N", "Y", "Y"}));
    ASSERT_EQ(c.direct("DELETE FROM zts_table_flags").result, 0);
}

TEST(LoaderDictionary, TableColumnsAndVirtualPartitionKeys)
{
    TestClient c;
    ASSERT_TRUE(c.login(sharedTestServer().port(), "DEMO", "demo"));
    ASSERT_EQ(c.direct("CREATE TABLE ldr_gen (a INT, b INT GENERATED ALWAYS AS (a * 2) VIRTUAL, c VARCHAR(5))").result,
              0);
    ExecAck cols = c.direct("SELECT COLUMN_NAME, COLUMN_ID FROM ALL_TAB_COLS WHERE OWNER = 'DEMO'"
                            " AND TABLE_NAME = 'LDR_GEN' ORDER BY COLUMN_NAME");
    ASSERT_EQ(cols.result, 0) << (cols.record ? cols.record->msg : "");
    ASSERT_EQ(cols.values.size(), 6u);
    EXPECT_EQ(c.text(cols.values[0]), "A");
    EXPECT_EQ(*cols.values[1], Bytes(8, 0));
    EXPECT_EQ(c.text(cols.values[2]), "B");
    EXPECT_EQ(*cols.values[3], (Bytes{0x21, 0x4E, 0, 0, 0, 0, 0, 0})); // 20001
    EXPECT_EQ(*cols.values[5], (Bytes{2, 0, 0, 0, 0, 0, 0, 0}));

    ASSERT_EQ(c.direct("INSERT INTO ALL_PART_KEY_COLUMNS VALUES ('DEMO', 'LDR_GEN', 'TABLE', 'B', 1)").result, 0);
    ExecAck n = c.direct("SELECT COUNT(*) FROM ALL_PART_KEY_COLUMNS AP JOIN  ALL_TAB_COLS  AT ON AP.NAME ="
                         " AT.TABLE_NAME AND AP.COLUMN_NAME = AT.COLUMN_NAME AND AP.OWNER = AT.OWNER WHERE AP.NAME ="
                         " 'LDR_GEN' AND AP.OWNER = 'DEMO'  AND AT.COLUMN_ID > 20000");
    ASSERT_EQ(n.result, 0) << (n.record ? n.record->msg : "");
    ASSERT_EQ(n.values.size(), 1u);
    EXPECT_EQ(*n.values[0], (Bytes{1, 0, 0, 0, 0, 0, 0, 0}));
    ASSERT_EQ(c.direct("DELETE FROM ALL_PART_KEY_COLUMNS").result, 0);
    ASSERT_EQ(c.direct("DROP TABLE ldr_gen").result, 0);
}

// A name written in quotes keeps its case in the dictionary; an unquoted one is upper case, also
// for a table that has storage only and was written in lower case.
TEST(LoaderDictionary, NamesKeepTheCaseTheyWereCreatedWith)
{
    TestClient c;
    ASSERT_TRUE(c.login(sharedTestServer().port(), "DEMO", "demo"));
    ASSERT_EQ(c.direct("CREATE TABLE \"LdrMixT\" (\"ColA\" INT, b INT, \"ID\" INT)").result, 0);
    ASSERT_EQ(c.direct("CREATE TABLE IF NOT EXISTS ldr_plain (x INT)").result, 0);
    ExecAck t = c.direct("SELECT OWNER, TABLE_NAME FROM ALL_TABLES WHERE OWNER IN ('DEMO', 'SYSDBA')"
                         " AND upper(TABLE_NAME) IN ('LDRMIXT', 'LDR_PLAIN') ORDER BY OWNER, TABLE_NAME");
    ASSERT_EQ(t.result, 0) << (t.record ? t.record->msg : "");
    EXPECT_EQ(texts(c, t), (std::vector<std::string>{"DEMO", "LDR_PLAIN", "DEMO", "LdrMixT", "SYSDBA", "LDR_PLAIN",
                                                     "SYSDBA", "LdrMixT"}));
    // Every user sees the columns under the names they were created with.
    for (const char* owner : {"DEMO", "SYSDBA"}) {
        ExecAck cols = c.direct(std::string("SELECT COLUMN_NAME FROM ALL_TAB_COLS WHERE OWNER = '") + owner +
                                "' AND TABLE_NAME IN ('LdrMixT', 'LDR_PLAIN') ORDER BY TABLE_NAME, COLUMN_ID");
        ASSERT_EQ(cols.result, 0) << (cols.record ? cols.record->msg : "");
        EXPECT_EQ(texts(c, cols), (std::vector<std::string>{"X", "ColA", "B", "ID"})) << owner;
    }
    // The folded name is no other table of the dictionary.
    ExecAck folded = c.direct("SELECT count(*) FROM ALL_TABLES WHERE TABLE_NAME = 'LDRMIXT'");
    ASSERT_EQ(folded.result, 0);
    ASSERT_EQ(folded.values.size(), 1u);
    EXPECT_EQ(*folded.values[0], Bytes(8, 0));

    // SQLite tells table names apart without their case: the folded name is refused as a name in
    // use, and the refused definition leaves nothing in the catalogue.
    ExecAck clash = c.direct("CREATE TABLE LdrMixT (z INT)");
    EXPECT_EQ(clash.result, -1);
    ASSERT_TRUE(clash.record.has_value());
    EXPECT_EQ(clash.record->code, 2013u);
    EXPECT_EQ(clash.record->msg, "name is already used by an existing object");
    ExecAck left = c.direct("SELECT TABLE_NAME FROM USER_TABLES WHERE upper(TABLE_NAME) = 'LDRMIXT'");
    ASSERT_EQ(left.result, 0) << (left.record ? left.record->msg : "");
    EXPECT_EQ(texts(c, left), (std::vector<std::string>{"LdrMixT"}));
    ASSERT_EQ(c.direct("DROP TABLE \"LdrMixT\"").result, 0);
    ASSERT_EQ(c.direct("DROP TABLE ldr_plain").result, 0);
}

}  // namespace
