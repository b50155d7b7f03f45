// A pump handle of its own for each test, made through the generic handle calls, with helpers
// that set its parameters.
#ifndef TESTS_CLI_PUMP_PUMP_FIXTURE_H
#define TESTS_CLI_PUMP_PUMP_FIXTURE_H

#include <string>

#include "infra/error_fixture.h"
#include "pump/pump_internal.h"
#include "qac_handle_internal.h"

class PumpParamTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        saved_ = gQacHandleOps;
        // Other fixtures of this binary empty the table: the pump's slots are filled here.
        gQacHandleOps.qacAllocPump = qacAllocPump;
        gQacHandleOps.qacFreePump = qacFreePump;
        ASSERT_EQ(qacAllocHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), nullptr, &handle_), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(qacFreeHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), handle_), 0);
        gQacHandleOps = saved_;
        CleanErrorTest::TearDown();
    }
    QacPump* pump() const { return static_cast<QacPump*>(handle_); }
    QacResult setText(QacPumpParam id, const std::string& v, CodBool user = COD_TRUE)
    {
        return qacSetPumpParam(handle_, id, const_cast<char*>(v.data()), static_cast<QacInt32>(v.size()), user);
    }
    QacResult setInt(QacPumpParam id, CodInt32 v) { return qacSetPumpParam(handle_, id, &v, 4, COD_TRUE); }

    QacHandle handle_ = nullptr;
    QacHandleOps saved_{};
};

#endif  // TESTS_CLI_PUMP_PUMP_FIXTURE_H
