// Whole pump runs from the test's session: a pump handle whose messages are collected, and the
// setting of its parameters. Text parameters read as null after every run: each run sets its own.
#ifndef TESTS_CLI_PUMP_PUMP_RUN_FIXTURE_H
#define TESTS_CLI_PUMP_PUMP_RUN_FIXTURE_H

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/exec/exec_fixture.h"
#include "cli/pump/pump_server.h"
#include "pump/pump_internal.h"
#include "qac_handle_internal.h"

inline std::string pumpFileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class PumpRunTest : public ExecTest {
protected:
    void SetUp() override
    {
        ExecTest::SetUp();
        login(runServer());
        gQacHandleOps.qacAllocPump = qacAllocPump;
        gQacHandleOps.qacFreePump = qacFreePump;
        ASSERT_EQ(qacAllocHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), env_, &handle_), 0);
        lines().clear();
        qacSetMessageCallback(handle_, [](void*, const QacChar* m) { lines().push_back(m); }, nullptr);
    }
    // The server the session works on.
    virtual ZorTestServer& runServer() { return pumpServer(); }
    void TearDown() override
    {
        EXPECT_EQ(qacFreeHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), handle_), 0);
        ExecTest::TearDown();
    }
    // A table (the server takes its dictionary rows with it) and the dictionary rows of the
    // objects the test made beside it.
    void dropTable(const std::string& name, const std::vector<std::string>& objects = {})
    {
        run("DROP TABLE IF EXISTS \"" + name + "\"");
        for (const std::string& o : objects) {
            run("DELETE FROM zts_cat_objects WHERE OBJECT_NAME = '" + o + "'");
        }
    }
    void text(QacPumpParam id, const std::string& v)
    {
        ASSERT_EQ(qacSetPumpParam(handle_, id, const_cast<char*>(v.data()), static_cast<QacInt32>(v.size()), COD_TRUE),
                  0);
    }
    void integer(QacPumpParam id, CodInt32 v) { ASSERT_EQ(qacSetPumpParam(handle_, id, &v, 4, COD_TRUE), 0); }
    // The messages shown, in order, as one text.
    static std::string shown()
    {
        std::string all;
        for (const std::string& l : lines()) {
            all += l;
        }
        return all;
    }
    static std::vector<std::string>& lines()
    {
        static std::vector<std::string> all;
        return all;
    }

    QacHandle handle_ = nullptr;
};

#endif  // TESTS_CLI_PUMP_PUMP_RUN_FIXTURE_H
