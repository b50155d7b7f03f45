// A fixture whose tests start and end with an empty error record and an empty registered list.
#ifndef TESTS_INFRA_ERROR_ERR_TABLE_FIXTURE_H
#define TESTS_INFRA_ERROR_ERR_TABLE_FIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "error/oxi_error_base.h"

// A generated row: its code, its enumerator's value, the enumerator's name and the format.
struct Row {
    CodUint32 code;
    CodUint32 enumValue;
    std::string name;
    std::string fmt;
};

class RegisteredListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        codCleanError();
        codUnRegErrorDef();
    }
    void TearDown() override
    {
        codUnRegErrorDef();
        codCleanError();
    }

    static std::vector<CodErrDef> registered()
    {
        CodErrDef* defs = nullptr;
        CodUint32 count = 0;
        codGetErrorDefList(&defs, &count);
        return std::vector<CodErrDef>(defs, defs + count);
    }
};

#endif  // TESTS_INFRA_ERROR_ERR_TABLE_FIXTURE_H
