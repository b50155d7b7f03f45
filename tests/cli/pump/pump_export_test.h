// A test that runs whole exports through qacExport: a pump handle with the dump, its run log
// (level INFO) in a temporary folder, and setters of the export's parameters.
#ifndef TESTS_CLI_PUMP_PUMP_EXPORT_TEST_H
#define TESTS_CLI_PUMP_PUMP_EXPORT_TEST_H

#include <string>

#include "cli/pump/pump_handle_fixture.h"
#include "infra/temp_dir.h"
#include "pump/export/exp_context_internal.h"

class PumpExportTest : public PumpHandleTest {
protected:
    void SetUp() override
    {
        PumpHandleTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        dump_ = dir_ / "exp.dmp";
        files();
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
};

#endif  // TESTS_CLI_PUMP_PUMP_EXPORT_TEST_H
