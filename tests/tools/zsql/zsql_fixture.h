// The shell's global state made fresh for each test, with everything it prints captured: standard
// output and the spool file are memory streams the test reads back whole.
#ifndef TESTS_TOOLS_ZSQL_ZSQL_FIXTURE_H
#define TESTS_TOOLS_ZSQL_ZSQL_FIXTURE_H

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "error/oxi_error_base.h"
#include "string/oxi_charset.h"
#include "zsql_cmd_env.h"
#include "zsql_error.h"
#include "zsql_exec.h"
#include "zsql_print.h"

// A memory stream and what was written to it so far.
class Capture {
public:
    Capture() { file_ = open_memstream(&data_, &size_); }
    ~Capture()
    {
        if (file_ != nullptr) {
            fclose(file_);
        }
        free(data_);
    }
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;
    FILE* file() { return file_; }
    std::string text()
    {
        fflush(file_);
        return std::string(data_, size_);
    }
    // What was written since the last take.
    std::string take()
    {
        std::string all = text();
        std::string fresh = all.substr(taken_);
        taken_ = all.size();
        return fresh;
    }

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t taken_ = 0;
    FILE* file_ = nullptr;
};

class ZsqlTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        codCleanError();
        memset(static_cast<void*>(&gCmdEnv), 0, sizeof(gCmdEnv));
        ASSERT_EQ(zsqlInitPrint(&gCmdEnv.print), 0);
        gCmdEnv.print.file = out_.file();
        gCmdEnv.charset = UTF8;
        gCmdEnv.directExecute = COD_TRUE;
        gCmdEnv.define = COD_FALSE;
        sqlBuf_ = static_cast<CodChar*>(calloc(1, ZSQL_SQL_BUF_SIZE));
        ASSERT_NE(sqlBuf_, nullptr);
        gCmdEnv.sqlBuf = sqlBuf_;
        gCmdEnv.subSqlBuf = sqlBuf_ + ZSQL_SQL_SIZE;
        ASSERT_EQ(zsqlInitExecEnv(), 0);
    }
    void TearDown() override
    {
        zsqlDisconnect();
        zsqlReleaseExecEnv();
        zsqlReleasePrint(&gCmdEnv.print);
        gCmdEnv.print.file = nullptr;
        gCmdEnv.print.spool = nullptr;
        free(sqlBuf_);
        gCmdEnv.sqlBuf = nullptr;
        gCmdEnv.subSqlBuf = nullptr;
        codCleanError();
    }
    PrintContext* ctx() { return &gCmdEnv.print; }
    std::string printed() { return out_.take(); }

    Capture out_;
    CodChar* sqlBuf_ = nullptr;
};

#endif  // TESTS_TOOLS_ZSQL_ZSQL_FIXTURE_H
