// A fixture whose tests start and end with an empty error record.
#ifndef TESTS_INFRA_ERROR_FIXTURE_H
#define TESTS_INFRA_ERROR_FIXTURE_H

#include <gtest/gtest.h>

#include "error/oxi_error_base.h"

class CleanErrorTest : public ::testing::Test {
protected:
    void SetUp() override { codCleanError(); }
    void TearDown() override { codCleanError(); }

    // Checks the newest error's code and whole message, then clears the record.
    static void expectError(CodError code, const char* message)
    {
        EXPECT_EQ(codGetErrorCode(), code);
        EXPECT_STREQ(codGetLastErrorMsg(), message);
        codCleanError();
    }
};

#endif  // TESTS_INFRA_ERROR_FIXTURE_H
