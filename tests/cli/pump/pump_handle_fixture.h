// A pump handle made under ExecTest's environment for each test and freed after it.
#ifndef TESTS_CLI_PUMP_PUMP_HANDLE_FIXTURE_H
#define TESTS_CLI_PUMP_PUMP_HANDLE_FIXTURE_H

#include "cli/exec/exec_fixture.h"
#include "pump/pump_internal.h"
#include "qac_handle_internal.h"

class PumpHandleTest : public ExecTest {
protected:
    void SetUp() override
    {
        ExecTest::SetUp();
        gQacHandleOps.qacAllocPump = qacAllocPump;
        gQacHandleOps.qacFreePump = qacFreePump;
        ASSERT_EQ(qacAllocHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), env_, &handle_), 0);
    }
    void TearDown() override
    {
        EXPECT_EQ(qacFreeHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), handle_), 0);
        ExecTest::TearDown();
    }

    QacHandle handle_ = nullptr;
};

#endif  // TESTS_CLI_PUMP_PUMP_HANDLE_FIXTURE_H
