// Loads into NUMBER columns of declared precision and scale: the server keeps each value rounded
// to the scale, and a value with too many digits before the point is a bad row, in either mode.
#include <gtest/gtest.h>

#include <string>

#include "loader_server_fixture.h"
#include "loader_support.h"

namespace {

using ldrtest::LoaderRun;

class LoadNumbers : public ldrtest::LoaderOnServer {
protected:
    void SetUp() override
    {
        LoaderOnServer::SetUp();
        sql({"CREATE TABLE IF NOT EXISTS ldr_numbers (id INTEGER, m NUMBER(5,2), w NUMBER(12))",
             "DELETE FROM ldr_numbers"});
    }
    void TearDown() override
    {
        sql({"DELETE FROM ldr_numbers"});
        LoaderOnServer::TearDown();
    }
};

TEST_F(LoadNumbers, ValuesAreRoundedToTheScaleAndTooWideOnesRefused)
{
    write("n.csv", "1,1.005,1.4\n2,-2.505,-0.5\n3,999.994,2.5\n4,999.995,7\n5,12.3,1234567890123\n6,0.004,-2.5\n");
    for (const char* mode : {"MODE=BATCH", "MODE=BASIC"}) {
        LoaderRun r = load("LOAD DATA INFILE 'n.csv' INTO TABLE ldr_numbers (id, m, w)", {mode, "BATCH_SIZE=4"});
        EXPECT_NE(r.output.find("4 rows successfully loaded."), std::string::npos) << mode << r.output;
        // Half away from zero, each value as the column keeps it.
        const struct {
            int id;
            const char* m;
            const char* w;
        } kept[] = {{1, "1.01", "1"}, {2, "-2.51", "-1"}, {3, "999.99", "3"}, {6, "0", "-3"}};
        for (const auto& k : kept) {
            EXPECT_EQ(count("SELECT COUNT(*) FROM ldr_numbers WHERE id = " + std::to_string(k.id) + " AND m = " + k.m +
                            " AND w = " + k.w),
                      1)
                << mode << " " << k.id;
        }
        EXPECT_EQ(count("SELECT COUNT(*) FROM ldr_numbers"), 4) << mode;
        EXPECT_EQ(count("SELECT COUNT(*) FROM ldr_numbers WHERE m * 1000 = 1010 AND w * 10 = 10"), 1) << mode;
        sql({"DELETE FROM ldr_numbers"});
    }
}

}  // namespace
