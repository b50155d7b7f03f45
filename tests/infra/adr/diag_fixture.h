// A diagnostic repository of its own for trace and black-box tests, on the test's clock
// (2024-03-05 14:07:09.123456) in UTC.
#ifndef TESTS_INFRA_ADR_DIAG_FIXTURE_H
#define TESTS_INFRA_ADR_DIAG_FIXTURE_H

#include <gtest/gtest.h>

#include <string>

#include "adr/oxi_adr.h"
#include "adr/oxi_blackbox.h"
#include "adr/oxi_trace.h"
#include "error/oxi_error_base.h"
#include "infra/scoped_env.h"
#include "infra/temp_dir.h"
#include "utils/oxi_timer_internal.h"

// Gives each DiagTest a diagnostic repository in its own temporary directory, on a clock that
// moves just when a test assigns through diagClock(). SetUp rewinds that shared clock and installs
// its reader before oxiInitAdr, and TearDown closes the repository before it takes the reader
// away. ScopedWriter pairs the reset and the close of one trace log file around the texts put into
// it.
constexpr CodDate kDiagStart = 1709647629123456LL;
// Microseconds, the unit of kDiagStart: 3600 s times 1000000.
constexpr CodDate kDiagHour = 3600000000LL;

inline CodDate& diagClock()
{
    static CodDate now = kDiagStart;
    return now;
}

inline CodDate diagClockRead()
{
    return diagClock();
}

class DiagTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        diagClock() = kDiagStart;
        codSetClockReader(diagClockRead);
        codCleanError();
        path_ = dir_.path();
        ASSERT_EQ(oxiInitAdr(path_.data(), nullptr, COD_TRUE, COD_FALSE), 0) << codGetLastErrorMsg();
    }
    void TearDown() override
    {
        adrDestory();
        codSetClockReader(nullptr);
        codCleanError();
    }
    std::string trace(const std::string& name) const { return dir_ / ("trace/" + name); }

    // Members are destroyed after TearDown, so the directory still exists while the repository
    // closes.
    ScopedEnv tz_{"TZ", "UTC"};
    TempDir dir_;
    std::string path_;
};

// A closed writer on the repository's session trace of sid.
struct ScopedWriter {
    TraceLogFile w;
    ScopedWriter() { oxiTraceLogFileReset(&w); }
    ~ScopedWriter() { oxiTraceCloseLog(&w); }
    void put(const std::string& text)
    {
        CodText t = {const_cast<CodChar*>(text.data()), static_cast<CodUint32>(text.size()), 0};
        oxiTraceLog(&w, &t);
    }
};

#endif  // TESTS_INFRA_ADR_DIAG_FIXTURE_H
