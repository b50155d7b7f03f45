// A test that runs whole exports through qacExport: a pump handle with the dump, its run log
// (level INFO) in a temporary folder, and setters of the export's parameters.
#ifndef TESTS_CLI_PUMP_PUMP_EXPORT_TEST_H
#define TESTS_CLI_PUMP_PUMP_EXPORT_TEST_H

#include <string>

#include "cli/exec/exec_fixture.h"
#include "infra/temp_dir.h"
#include "pump/export/exp_context_internal.h"
#include "qac_handle_internal.h"

class PumpExportTest : public ExecTest {
protected:
    void SetUp() override
    {
        ExecTest::SetUp();
        gQacHandleOps.qacAllocPump = qacAllocPump;
        gQacHandleOps.qacFreePump = qacFreePump;
        ASSERT_EQ(qacAllocHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), env_, &handle_), 0);
        dump_ = dir_ / "exp.dmp";
        files();
    }
    void TearDown() override
    {
        EXPECT_EQ(qacFreeHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), handle_), 0);
        ExecTest::TearDown();
    }
    // Text parameters read as null after every run.
    void files()
    {
        text(QAC_EXP_FILE, dump_);
        text(QAC_EXP_LOG_PATH, dir_.path());
        text(QAC_EXP_LOG_LEVEL, "INFO");
    }
    void text(QacPumpParam id, const std::string& v)
    {
        ASSERT_EQ(qacSetPumpParam(handle_, id, const_cast<char*>(v.data()), static_cast<QacInt32>(v.size()), COD_TRUE),
                  0);
    }
    void integer(QacPumpParam id, CodInt32 v) { ASSERT_EQ(qacSetPumpParam(handle_, id, &v, 4, COD_TRUE), 0); }
    std::string log() const { return readAll(dir_ / "exp.log"); }

    TempDir dir_;
    std::string dump_;
    QacHandle handle_ = nullptr;
};

#endif  // TESTS_CLI_PUMP_PUMP_EXPORT_TEST_H
