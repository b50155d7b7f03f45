// Loads into time-stamp columns that declare fewer digits of a second than six: the server keeps
// each stamp rounded half up to the column's digits, a carry running on into the day, in either
// mode.
#include <gtest/gtest.h>

#include <string>

#include "loader_server_fixture.h"
#include "loader_support.h"

namespace {

using ldrtest::LoaderRun;

// Loads one small file in each mode through the real program, then asks the server which stamps it
// kept. The table lives on the shared server, so it is emptied before the test, after each mode
// and at the end; the row counts rely on that.
class LoadTimestamps : public ldrtest::LoaderOnServer {
protected:
    void SetUp() override
    {
        LoaderOnServer::SetUp();
        sql({"CREATE TABLE IF NOT EXISTS ldr_stamps (id INTEGER, t3 TIMESTAMP(3), t0 TIMESTAMP(0))",
             "DELETE FROM ldr_stamps"});
    }
    void TearDown() override
    {
        sql({"DELETE FROM ldr_stamps"});
        LoaderOnServer::TearDown();
    }
};

TEST_F(LoadTimestamps, StampsAreRoundedToTheColumnsDigits)
{
    write("t.csv", "1,2024-01-02 03:04:05.123456,2024-01-02 03:04:05.123456\n"
                   "2,2024-01-02 03:04:05.1235,2024-01-02 03:04:05.5\n"
                   "3,2024-12-31 23:59:59.9995,2024-12-31 23:59:59.4999\n");
    for (const char* mode : {"MODE=BATCH", "MODE=BASIC"}) {
        LoaderRun r = load("LOAD DATA INFILE 't.csv' INTO TABLE ldr_stamps (id, t3, t0)", {mode});
        EXPECT_NE(r.output.find("3 rows successfully loaded."), std::string::npos) << mode << r.output;
        const struct {
            int id;
            const char* t3;
            const char* t0;
        } kept[] = {{1, "2024-01-02 03:04:05.123", "2024-01-02 03:04:05"},
                    {2, "2024-01-02 03:04:05.124", "2024-01-02 03:04:06"},
                    {3, "2025-01-01 00:00:00", "2024-12-31 23:59:59"}};
        for (const auto& k : kept) {
            EXPECT_EQ(count("SELECT COUNT(*) FROM ldr_stamps WHERE id = " + std::to_string(k.id) +
                            " AND t3 = TIMESTAMP '" + k.t3 + "' AND t0 = TIMESTAMP '" + k.t0 + "'"),
                      1)
                << mode << " " << k.id;
        }
        EXPECT_EQ(count("SELECT COUNT(*) FROM ldr_stamps"), 3) << mode;
        // Otherwise the second mode would find six rows in all and each id twice.
        sql({"DELETE FROM ldr_stamps"});
    }
}

}  // namespace
