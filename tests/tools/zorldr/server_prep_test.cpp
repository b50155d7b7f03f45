// The load's preparation through the real program against zortestd: the table's kind from
// ALL_TABLES with the names bound, its columns from the server's description, the node query, and
// the statements the server received for names written with and without quotes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "loader_support.h"
#include "support/zortestd_fixture.h"

namespace {

using ldrtest::banner;
using ldrtest::failed;
using ldrtest::LoaderRun;

class LoaderPrepOnServer : public ldrtest::LoaderDir {
protected:
    void SetUp() override
    {
        LoaderDir::SetUp();
        ASSERT_TRUE(sharedTestServer().alive());
    }
    LoaderRun load(const std::string& control, const std::vector<std::string>& extra = {})
    {
        std::string path = write("load.ctl", control);
        std::vector<std::string> args = {"DEMO/demo@127.0.0.1:" + std::to_string(sharedTestServer().port()),
                                         "CONTROL_FILE=" + path};
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }
};

// The packet trace holds the bytes in upper-case hexadecimal.
std::string hex(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Preparation passed: the load stops where its execution begins.
const char* const kPrepared = "ZOR-00004 feature \"zorldr load execution\" has not been implemented yet";

TEST_F(LoaderPrepOnServer, PreparationOutcomes)
{
    struct Case {
        std::string control;
        std::vector<std::string> extra;
        std::string error;
    } cases[] = {
        {"LOAD DATA INFILE 'a.csv' INTO TABLE emp (empno, ename, job)", {}, kPrepared},
        {"LOAD DATA INFILE 'a.csv' INTO TABLE demo.emp (empno, x FILLER, sal)", {"MODE=BASIC"}, kPrepared},
        {"LOAD DATA INFILE 'a.csv' INTO TABLE emp (empno, nosuch)", {}, "ZOR-04243 invalid identifier NOSUCH"},
        // ALL_TABLES does not know it: a view, which BATCH mode cannot load
        {"LOAD DATA INFILE 'a.csv' INTO TABLE \"emp\" (empno)", {"MODE=BATCH"},
         "ZOR-00004 feature \"batch insert into view\" has not been implemented yet"},
        {"LOAD DATA INFILE 'a.csv' INTO TABLE emp (empno)", {"CSV_CHUNK_SIZE=16", "CSV_LINE_SIZE=16383"}, kPrepared},
        {"LOAD DATA INFILE 'a.csv' INTO TABLE emp (empno)", {"CSV_CHUNK_SIZE=16", "CSV_LINE_SIZE=16384"},
         "ZOR-04967 invalid parameter: CSV_LINE_SIZE exceeds CSV_CHUNK_SIZE(Hint: decrease the CSV_LINE_SIZE or "
         "increase the CSV_CHUNK_SIZE, execute `zorldr --help` for more.)"},
    };
    for (const Case& c : cases) {
        LoaderRun r = load(c.control, c.extra);
        EXPECT_EQ(r.output, banner() + failed(c.error)) << c.control;
        EXPECT_EQ(r.status, 255) << c.control;
    }
}

TEST_F(LoaderPrepOnServer, NamesReachTheServerOnlyAsBoundValuesOrWholeTokens)
{
    std::string before = sharedTestServer().readTrace();
    // A quoted name holding what would end a quoted SQL literal.
    LoaderRun r = load("LOAD DATA INFILE 'a.csv' INTO TABLE demo.\"x' OR '1'='1\" (empno)", {"MODE=BASIC"});
    std::string trace = sharedTestServer().readTrace().substr(before.size());
    EXPECT_EQ(r.status, 255) << r.output;
    // Refused by the server as one unknown quoted name, never as a changed statement.
    EXPECT_NE(r.output.find("ZOR-02012 no such table: x' OR '1'='1\n"), std::string::npos) << r.output;
    EXPECT_NE(trace.find(hex("FROM ALL_TABLES WHERE OWNER = :1 AND TABLE_NAME = :2")), std::string::npos);
    // The bound values: the owner from the login, the table name without its quotes.
    EXPECT_NE(trace.find(hex("DEMO") + hex("\x0c") + hex("x' OR '1'='1")), std::string::npos);
    // The description query names the table as written: one quoted token.
    EXPECT_NE(trace.find(hex("SELECT * FROM demo.\"x' OR '1'='1\" WHERE 1 = 2")), std::string::npos);
}

}  // namespace
