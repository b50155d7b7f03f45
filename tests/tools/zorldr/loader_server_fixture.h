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

// Lets a test run zorldr against the server and look at the result over connections of its own. A
// test usually prepares tables with sql(), writes its data file, calls load() and checks with
// count(). Each helper opens a connection and closes it again, so no session state passes from one
// call to the next.
class LoaderOnServer : public LoaderDir {
protected:
    void SetUp() override
    {
        LoaderDir::SetUp();
        ASSERT_TRUE(sharedTestServer().alive());
    }
    LoaderRun load(const std::string& control, const std::vector<std::string>& extra = {},
                   ZorTestServer& server = sharedTestServer())
    {
        // The control text goes into the test's folder, under the same name each time, so a second
        // load overwrites the first one's file.
        std::string path = write("load.ctl", control);
        std::vector<std::string> args = {"DEMO/demo@127.0.0.1:" + std::to_string(server.port()),
                                         "CONTROL_FILE=" + path};
        // The extra arguments follow the login and the control file, in the order given.
        args.insert(args.end(), extra.begin(), extra.end());
        return run(args);
    }
    // The handle is filled through a pointer because ASSERT_EQ can only be used in a function that
    // returns void.
    static void connect(ZorLdrHandle* h, ZorTestServer& server = sharedTestServer())
    {
        std::string url = "127.0.0.1:" + std::to_string(server.port());
        std::string user = "DEMO", password = "demo";
        CodText u{url.data(), static_cast<CodUint32>(url.size()), 0};
        // The length 4 is that of both "DEMO" and "demo" and must change with them.
        CodText n{user.data(), 4, 0};
        CodText p{password.data(), 4, 0};
        ASSERT_EQ(ldrConnect(h, &u, &n, &p), 0) << codGetLastErrorMsg();
    }
    // Runs statements as DEMO on the server (the shared one by default) and commits them.
    static void sql(const std::vector<std::string>& statements, ZorTestServer& server = sharedTestServer())
    {
        ZorLdrHandle h{};
        connect(&h, server);
        for (const std::string& s : statements) {
            EXPECT_EQ(qacDirectExecute(h.stmt, s.c_str(), -2), 0) << s << ": " << codGetLastErrorMsg();
        }
        // zorldr and count() use other connections, which see the changes only once they are
        // committed.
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
            // Puts back the failure value in case the query wrote to n before it failed.
            n = -1;
        }
        ldrDisconnect(&h, COD_TRUE);
        return n;
    }
    // The server's decoded INSERT rows and their checksum.
    static std::pair<int64_t, int64_t> decodedRows(ZorTestServer& server = sharedTestServer())
    {
        ZorLdrHandle h{};
        connect(&h, server);
        int64_t rows = -1, sum = 0;
        QacUint32 fetched = 0;
        // The order matters: execute, bind both columns, then fetch, which fills the bound
        // variables. The chain stops at the first step that fails, and the failure is recorded
        // without ending the test.
        if (qacDirectExecute(h.stmt, "SELECT zts_rows_decoded(), zts_rows_checksum() FROM dual", -2) != 0 ||
            qacBindColumn(h.stmt, 0, QAC_SQLT_BIGINT, &rows, sizeof(rows), nullptr) != 0 ||
            qacBindColumn(h.stmt, 1, QAC_SQLT_BIGINT, &sum, sizeof(sum), nullptr) != 0 ||
            qacFetch(h.stmt, &fetched) != 0 || fetched != 1) {
            ADD_FAILURE() << codGetLastErrorMsg();
        }
        ldrDisconnect(&h, COD_TRUE);
        return {rows, sum};
    }
};

// The packet trace holds the bytes in upper-case hexadecimal.
inline std::string hex(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    // The unsigned type keeps bytes from 0x80 up from turning into negative indexes. 'A' is 0x41:
    // the shift gives 4, the mask 1, so "41" is added.
    for (unsigned char c : text) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace ldrtest

#endif
