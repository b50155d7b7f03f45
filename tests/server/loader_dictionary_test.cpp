// The dictionary the bulk loader reads: DECODE, the node view (no row on a single server) and
// ALL_TABLES with each table under every user, its flags from the fixture table.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/protocol_client.h"
#include "support/zortestd_fixture.h"

namespace {

std::vector<std::string> texts(const TestClient& c, const ExecAck& a)
{
    std::vector<std::string> out;
    for (const auto& v : a.values) {
        out.push_back(c.text(v));
    }
    return out;
}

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

}  // namespace
