// One stand-in module server per test suite, a pool environment per test, and the script and
// captured-request helpers the tests steer it with.
#ifndef TESTS_EXTERNAL_CLIENT_QXT_MODULE_FIXTURE_H
#define TESTS_EXTERNAL_CLIENT_QXT_MODULE_FIXTURE_H

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "error/oxi_error_base.h"
#include "qxt_test_host.h"
#include "qxt_wire.h"

class QxtModuleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        host_ = new QxtHome();
        host_->setScript("");
        ASSERT_TRUE(host_->startServer());
    }
    static void TearDownTestSuite()
    {
        delete host_;
        host_ = nullptr;
    }
    void SetUp() override
    {
        pool_ = std::make_unique<QxtPoolEnv>(host_->url(), 16);
        ASSERT_NE(pool_->env, nullptr);
        std::filesystem::remove(capture());
        codCleanError();
    }
    void TearDown() override
    {
        // Every path hands its connection back.
        EXPECT_EQ(freeConns(), 15u);
        codCleanError();
    }

    static std::string capture() { return host_->home() + "/request.bin"; }
    static void script(const std::string& text) { host_->setScript(text); }
    // Records every request of cmd into the capture file, beside the given lines.
    static void scriptCapturing(CodUint8 cmd, const std::string& more)
    {
        script("capture " + std::to_string(cmd) + " " + capture() + "\n" + more);
    }
    static Bytes captured()
    {
        std::ifstream in(capture(), std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    CodUint32 freeConns() const
    {
        CodUint32 n = 0;
        for (const QxtConnPool& p : pool_->env->connMngr.pools) {
            n += p.list.count;
        }
        return n;
    }

    static void expectError(CodResult rc, CodError code, const std::string& msg)
    {
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(codGetErrorCode(), code);
        EXPECT_EQ(std::string(codGetLastErrorMsg()), msg);
        codCleanError();
    }

    static inline QxtHome* host_ = nullptr;
    std::unique_ptr<QxtPoolEnv> pool_;
};

#endif  // TESTS_EXTERNAL_CLIENT_QXT_MODULE_FIXTURE_H
