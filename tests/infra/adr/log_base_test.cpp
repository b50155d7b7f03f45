// The logger record and the standard-output callback's exact lines.
#include <gtest/gtest.h>

#include <string>

#include "adr/oxi_log_base.h"

namespace {

// Checks the process-wide logger record g_logger: its starting values, what its setters accept,
// and the text log2Stdout prints, captured from standard output. The setters change that shared
// record, so the fixture copies it before each test and puts it back afterwards. The tests that
// expect the starting ERROR level depend on this.
class LoggerTest : public ::testing::Test {
protected:
    void SetUp() override { saved_ = g_logger; }
    void TearDown() override { g_logger = saved_; }
    Logger saved_{};
};

TEST_F(LoggerTest, InitialState)
{
    EXPECT_EQ(codGetLogger(), &g_logger);
    EXPECT_EQ(codGetLogLevel(), COD_LOG_LEVEL_ERROR);
    EXPECT_EQ(codGetLogCallback(), log2Stdout);
}

TEST_F(LoggerTest, LevelOutsideRangeIsIgnored)
{
    // 0 and 8 lie just outside the accepted levels 1 to 7; a refused value leaves the level as it
    // was.
    for (int bad : {0, 8, -1, 100}) {
        codSetLogLevel(static_cast<CodLogLevel>(bad));
        EXPECT_EQ(codGetLogLevel(), COD_LOG_LEVEL_ERROR) << bad;
    }
    codSetLogLevel(COD_LOG_OFF);
    EXPECT_EQ(codGetLogLevel(), COD_LOG_OFF);
    codSetLogLevel(COD_LOG_ALL);
    EXPECT_EQ(codGetLogLevel(), COD_LOG_LEVEL_TRACE);
}

TEST_F(LoggerTest, LevelNames)
{
    const char* expected[] = {"UNKNOWN", "TRACE", "DEBUG", "INFO", "WARN", "ERROR", "FATAL", "OFF", "UNKNOWN"};
    for (int i = 0; i <= 8; i++) {
        EXPECT_STREQ(codGetLogLevelDesc(static_cast<CodLogLevel>(i)), expected[i]);
    }
}

void noLog(CodLogLevel, CodInt32, const CodChar*, const CodChar*, CodInt32, const CodChar*, ...) {}

TEST_F(LoggerTest, CallbackCanBeReplacedAndReset)
{
    codSetLogCallback(noLog);
    EXPECT_EQ(codGetLogCallback(), noLog);
    codResetLogCallback();
    EXPECT_EQ(codGetLogCallback(), log2Stdout);
}

TEST_F(LoggerTest, StdoutLines)
{
    // At the starting level, ERROR, the WARN, INFO and TRACE cases would print nothing.
    codSetLogLevel(COD_LOG_LEVEL_TRACE);
    struct Case {
        CodLogLevel level;
        CodInt32 code;
        const char* expected;
    } cases[] = {
        {COD_LOG_LEVEL_WARN, 0, "[ WARN]: value 42\n"},
        {COD_LOG_LEVEL_ERROR, 313, "[ERROR][errno=00313]: value 42\n"},
        {COD_LOG_LEVEL_INFO, 7, "[ INFO][errno=00007]: value 42\n"},
        {COD_LOG_LEVEL_TRACE, 0, "[TRACE]: value 42\n"},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStdout();
        log2Stdout(c.level, c.code, "f.cpp", "fn", 10, "value %d", 42);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expected);
    }
}

TEST_F(LoggerTest, StdoutCallbackFiltersByLevel)
{
    testing::internal::CaptureStdout();
    // Called without the macro, so it is the callback's own level test that drops this line.
    log2Stdout(COD_LOG_LEVEL_WARN, 0, "f.cpp", "fn", 1, "hidden");
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "also hidden");
    COD_LOG(COD_LOG_LEVEL_FATAL, 9, "shown %s", "here");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "[FATAL][errno=00009]: shown here\n");
}

}  // namespace
