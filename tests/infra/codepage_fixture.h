// Fixtures for tests that need code pages: the generated files of the build, or a home of their
// own for hand-made files.
#ifndef TESTS_INFRA_CODEPAGE_FIXTURE_H
#define TESTS_INFRA_CODEPAGE_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>

#include "codepage/oxi_codepage.h"
#include "infra/error_fixture.h"

// Loads the code pages generated at build time (ZOR_CODEPAGE_HOME) and closes them afterwards.
class GeneratedCodepageTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        ASSERT_EQ(setenv("ZORDB_HOME", ZOR_CODEPAGE_HOME, 1), 0);
        ASSERT_EQ(oxiCodepageInit(), 0) << codGetLastErrorMsg();
    }
    void TearDown() override
    {
        oxiCodepageClose();
        CleanErrorTest::TearDown();
    }
};

#endif  // TESTS_INFRA_CODEPAGE_FIXTURE_H
