// Loads with several senders, each on its own connection, against a server that lets one writer
// transaction go at a time and commits batch rows itself: every line stored exactly once and the
// load ends. In BASIC mode the senders commit after every execution, since a sender that holds
// its transaction open while it waits for rows keeps the others from writing.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "loader_server_fixture.h"
#include "loader_support.h"

namespace {

using ldrtest::LoaderRun;

// The links that sent batch executions in the trace text.
size_t batchLinks(const std::string& trace)
{
    std::set<unsigned long long> links;
    std::istringstream in(trace);
    unsigned long long link = 0;
    std::string dir, bytes;
    while (in >> link >> dir >> bytes) {
        if (dir == "<" && bytes.size() >= 10 && bytes.substr(8, 2) == "12") {
            links.insert(link);
        }
    }
    return links.size();
}

class LoadSenders : public ldrtest::LoaderOnServer {
protected:
    void SetUp() override
    {
        LoaderOnServer::SetUp();
        sql({"CREATE TABLE IF NOT EXISTS ldr_senders (id INTEGER, tag VARCHAR(20))", "DELETE FROM ldr_senders"});
    }
    void TearDown() override
    {
        sql({"DELETE FROM ldr_senders"});
        LoaderOnServer::TearDown();
    }
};

TEST_F(LoadSenders, FourSendersLoadEveryLineOnce)
{
    const int kLines = 6000;
    std::string text;
    for (int i = 0; i < kLines; i++) {
        text += std::to_string(i) + ",s" + std::to_string(i) + "\n";
    }
    write("s.csv", text);
    struct Case {
        const char* mode;
        const char* commitRows;
    };
    for (const Case& c : {Case{"MODE=BATCH", "40"}, Case{"MODE=BASIC", "20"}}) {
        size_t traced = sharedTestServer().readTrace().size();
        LoaderRun r = load("LOAD DATA OPTIONS(DEGREE_OF_PARALLELISM=8, COMMIT_ROWS=" + std::string(c.commitRows) +
                               ") INFILE 's.csv' INTO TABLE ldr_senders (id, tag)",
                           {c.mode, "SENDERS=4", "BATCH_SIZE=20"});
        EXPECT_EQ(r.status, 0) << c.mode << ": " << r.output;
        if (std::string(c.mode) == "MODE=BATCH") {
            EXPECT_EQ(batchLinks(sharedTestServer().readTrace().substr(traced)), 4u);
        }
        EXPECT_EQ(count("SELECT COUNT(*) FROM ldr_senders"), kLines) << c.mode;
        EXPECT_EQ(count("SELECT COUNT(DISTINCT id) FROM ldr_senders"), kLines) << c.mode;
        EXPECT_EQ(count("SELECT COUNT(*) FROM ldr_senders WHERE tag = 's' || id"), kLines) << c.mode;
        sql({"DELETE FROM ldr_senders"});
    }
}

}  // namespace
