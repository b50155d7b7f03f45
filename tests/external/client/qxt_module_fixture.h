// One stand-in module server per test suite, a pool environment per test, and the script and
// captured-request helpers the tests steer it with.
#ifndef TESTS_EXTERNAL_CLIENT_QXT_MODULE_FIXTURE_H
#define TESTS_EXTERNAL_CLIENT_QXT_MODULE_FIXTURE_H

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "memory/oxi_allocator.h"
#include "qxt_test_host.h"
#include "qxt_wire.h"

// Descriptions come from plain heap blocks, freed with the test.
struct Arena {
    std::vector<void*> blocks;
    MemAllocator mem{this, &Arena::alloc, nullptr};
    static CodResult alloc(CodPointer owner, CodUint32 size, CodPointer* out)
    {
        *out = calloc(1, size);
        static_cast<Arena*>(owner)->blocks.push_back(*out);
        return *out == nullptr ? -1 : 0;
    }
    ~Arena()
    {
        for (void* b : blocks) {
            free(b);
        }
    }
};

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

    // The SQLite file that plays the remote database, made from the statements.
    static std::string createRemoteDb(const std::string& statements)
    {
        std::string path = host_->home() + "/remote.db";
        sqlite3* db = nullptr;
        EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
        return path;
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
