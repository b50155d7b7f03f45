// The real zorldr against the shared zortestd of the test binary, as DEMO.
#ifndef TESTS_TOOLS_ZORLDR_LOADER_SERVER_FIXTURE_H
#define TESTS_TOOLS_ZORLDR_LOADER_SERVER_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "ldr_conn.h"
#include "ldr_table.h"
#include "loader_support.h"
#include "support/zortestd_fixture.h"

namespace ldrtest {

class LoaderOnServer : public LoaderDir {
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
    static void connect(ZorLdrHandle* h)
    {
        std::string url = "127.0.0.1:" + std::to_string(sharedTestServer().port());
        std::string user = "DEMO", password = "demo";
        CodText u{url.data(), static_cast<CodUint32>(url.size()), 0};
        CodText n{user.data(), 4, 0};
        CodText p{password.data(), 4, 0};
        ASSERT_EQ(ldrConnect(h, &u, &n, &p), 0) << codGetLastErrorMsg();
    }
    // Runs statements as DEMO on the shared server and commits them.
    static void sql(const std::vector<std::string>& statements)
    {
        ZorLdrHandle h{};
        connect(&h);
        for (const std::string& s : statements) {
            EXPECT_EQ(qacDirectExecute(h.stmt, s.c_str(), -2), 0) << s << ": " << codGetLastErrorMsg();
        }
        EXPECT_EQ(qacCommit(h.conn), 0);
        ldrDisconnect(&h, COD_TRUE);
    }
    // The first column of a one-row query that counts, -1 when it fails.
    static CodInt32 count(const std::string& query)
    {
        ZorLdrHandle h{};
        connect(&h);
        CodInt32 n = -1;
        if (ldrQueryGetCount(h.stmt, query.c_str(), &n) != 0) {
            ADD_FAILURE() << query << ": " << codGetLastErrorMsg();
            n = -1;
        }
        ldrDisconnect(&h, COD_TRUE);
        return n;
    }
};

}  // namespace ldrtest

#endif
