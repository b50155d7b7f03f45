// The demo's database (scripts/demo_db.sql, which sets DEMO as its current schema): its tables,
// keys and LOB segments are DEMO's in the dictionary, and its foreign keys and checks hold.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/protocol_client.h"
#include "support/zortestd_fixture.h"

namespace {

ZorTestServer& demoServer()
{
    static ZorTestServer* server = [] {
        static ZorTestServer s;
        s.start({"--fixture", std::string(ZTS_FIXTURE_DIR) + "/../../../scripts/demo_db.sql"});
        return &s;
    }();
    return *server;
}

// Every value of a query's first fetch, as texts, row after row.
std::vector<std::string> values(TestClient& c, const std::string& sql)
{
    ExecAck a = c.direct(sql);
    EXPECT_EQ(a.result, 0) << sql << ": " << (a.record ? a.record->msg : "");
    return texts(c, a);
}

TEST(DemoDatabase, ItsTablesAreDemosInTheDictionary)
{
    TestClient c;
    ASSERT_TRUE(c.login(demoServer().port(), "DEMO", "demo"));
    EXPECT_EQ(values(c, "SELECT TABLE_NAME FROM user_tables ORDER BY TABLE_NAME"),
              (std::vector<std::string>{"ARTICLE", "CITY", "ORDERS", "PRODUCT"}));
    EXPECT_EQ(values(c, "SELECT COLUMN_NAME, DATA_TYPE FROM user_tab_cols WHERE TABLE_NAME = 'ORDERS' ORDER BY "
                        "COLUMN_ID"),
              (std::vector<std::string>{"ID", "NUMBER", "CITY_ID", "NUMBER", "PRODUCT_ID", "NUMBER", "QUANTITY",
                                        "INTEGER", "ORDERED", "DATE"}));
    // Each of ORDERS' references names the primary key of the table it refers to.
    EXPECT_EQ(values(c, "SELECT cc.COLUMN_NAME, k.TABLE_NAME, k.CONSTRAINT_TYPE FROM user_constraints f JOIN "
                        "user_cons_columns cc ON cc.CONSTRAINT_NAME = f.CONSTRAINT_NAME JOIN user_constraints k ON "
                        "k.CONSTRAINT_NAME = f.R_CONSTRAINT_NAME WHERE f.CONSTRAINT_TYPE = 'R' ORDER BY 1"),
              (std::vector<std::string>{"CITY_ID", "CITY", "P", "PRODUCT_ID", "PRODUCT", "P"}));
    EXPECT_EQ(values(c, "SELECT TABLE_NAME, COLUMN_NAME, IN_ROW FROM user_lobs"),
              (std::vector<std::string>{"ARTICLE", "BODY", "Y"}));
}

TEST(DemoDatabase, ItsKeysHold)
{
    TestClient c;
    ASSERT_TRUE(c.login(demoServer().port(), "DEMO", "demo"));
    const struct {
        const char* sql;
        uint32_t code;
    } refused[] = {
        {"INSERT INTO orders VALUES (2001, 99, 1, 1, NULL)", 2033},
        {"DELETE FROM city WHERE id = 1", 2034},
        {"INSERT INTO city VALUES (1, 'x', 'x', NULL, NULL, NULL)", 2030},
        {"INSERT INTO product VALUES (9, 'x', NULL, NULL, NULL)", 4006},
        {"DROP TABLE product", 2053},
    };
    for (const auto& r : refused) {
        ExecAck a = c.direct(r.sql);
        ASSERT_EQ(a.result, -1) << r.sql;
        EXPECT_EQ(a.record->code, r.code) << r.sql << ": " << a.record->msg;
    }
    EXPECT_EQ(values(c, "SELECT to_char(count(*)) FROM orders"), (std::vector<std::string>{"5"}));
}

}  // namespace
