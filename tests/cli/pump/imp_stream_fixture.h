// An import input stream of its own for each test, opened on files the test writes, and the raw
// bytes of integers as the dump stores them (this machine's order).
#ifndef TESTS_CLI_PUMP_IMP_STREAM_FIXTURE_H
#define TESTS_CLI_PUMP_IMP_STREAM_FIXTURE_H

#include <string>

#include "infra/error_fixture.h"
#include "infra/temp_dir.h"
#include "pump/import/imp_stream_internal.h"

template <typename T>
std::string raw(T v)
{
    return std::string(reinterpret_cast<const char*>(&v), sizeof(v));
}

class ImpStreamFixture : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        ASSERT_EQ(impCreateStream(&stream_), 0);
    }
    void TearDown() override
    {
        impDestroyStream(&stream_);
        CleanErrorTest::TearDown();
    }
    void open(const std::string& content)
    {
        impCloseStream(&stream_);
        ASSERT_EQ(impOpenStream(&stream_, dir_.write("in.dmp", content).c_str()), 0);
    }

    TempDir dir_;
    ImpStream stream_{};
};

#endif  // TESTS_CLI_PUMP_IMP_STREAM_FIXTURE_H
