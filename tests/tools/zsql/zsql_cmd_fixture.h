// The whole command environment made fresh for each test (buffers, defaults, variable map), lines
// fed to the command loop as if typed or read from a script, and temporary script folders.
#ifndef TESTS_TOOLS_ZSQL_ZSQL_CMD_FIXTURE_H
#define TESTS_TOOLS_ZSQL_ZSQL_CMD_FIXTURE_H

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>

#include "zsql_command_internal.h"
#include "zsql_fixture.h"

class ZsqlCmdTest : public ZsqlTest {
protected:
    void SetUp() override
    {
        unsetenv("ZORDB_HOME");
        ZsqlTest::SetUp();
        ASSERT_EQ(zsqlInitCmdEnv(), 0);
        gCmdEnv.charset = UTF8;
        gCmdEnv.print.interactive = COD_FALSE;
        gCmdEnv.print.setSilent = COD_TRUE;
        std::string pattern = std::filesystem::temp_directory_path().string() + "/zsql_cmd_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        zsqlSpoolClose();
        zsqlColumnClearAll();
        zsqlReleaseCmdEnv();
        ZsqlTest::TearDown();
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // One input line through the command loop's line handling.
    void feed(const std::string& line)
    {
        ASSERT_LT(line.size(), size_t(ZSQL_LINE_SIZE));
        memcpy(gCmdEnv.lineBuf, line.data(), line.size());
        gCmdEnv.line = {gCmdEnv.lineBuf, static_cast<CodUint32>(line.size()), 0};
        zsqlProcessLine(COD_FALSE);
        if (gCmdEnv.cmdType == ZSQL_CMD_TYPE_NONE) {
            gCmdEnv.lineNum = 1;
        }
    }
    void feed(std::initializer_list<std::string> lines)
    {
        for (const std::string& l : lines) {
            feed(l);
        }
    }
    std::string sql() const { return std::string(gCmdEnv.sql.str, gCmdEnv.sql.len); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    void write(const std::string& name, const std::string& text) const
    {
        std::ofstream(path(name), std::ios::binary) << text;
    }
    static std::string read(const std::string& file)
    {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    std::string dir_;
};

// The message a run prints while no connection exists: a statement reached execution.
inline const char* kRanUnconnected = "ZORSQL-00005 connection is not established\n";

#endif // TESTS_TOOLS_ZSQL_ZSQL_CMD_FIXTURE_H
