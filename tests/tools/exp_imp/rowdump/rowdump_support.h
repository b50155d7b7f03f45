// The export library's tests: rowDumpMain run in this process with its standard output caught,
// the option decoding on its own, a temporary folder, and the binary's zortestd (two stored LOBs
// seeded, replayed rows served) with a plain client session for the tables the exports read.
#ifndef TESTS_TOOLS_EXP_IMP_ROWDUMP_ROWDUMP_SUPPORT_H
#define TESTS_TOOLS_EXP_IMP_ROWDUMP_ROWDUMP_SUPPORT_H

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "qacli.h"
#include "rowdump.h"
#include "rowdump_internal.h"
#include "support/zortestd_fixture.h"

namespace rdtest {

// Stored LOB 1 is a CLOB, 2 a BLOB.
inline const std::string kStoredClob = "stored clob text";
// (no NUL: the bytes travel in the server's argument vector)
inline const std::string kStoredBlob = "\x01\"|\n\xff";

// Rows of the replayed tables ZTS_REPLAY and ZTS_REPLAY_1 to ZTS_REPLAY_8: enough for more than one
// part of the output stream (1 MiB), so that a row meets the end of a part.
constexpr unsigned kReplayRows = 9000;

struct ServerTag;

inline ZorTestServer& server()
{
    return optionTestServer<ServerTag>({"--stored-lob", "29:" + kStoredClob, "--stored-lob", "30:" + kStoredBlob,
                                        "--replay-rows", std::to_string(kReplayRows)});
}

inline std::string host()
{
    return "127.0.0.1:" + std::to_string(server().port());
}

struct DumpRun {
    std::string output;
    int result = 0;
};

inline std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Calls rowDumpMain with args after argv[0]; what it prints on standard output is caught.
inline DumpRun runDump(const std::vector<std::string>& args)
{
    std::string path = std::filesystem::temp_directory_path().string() + "/rowdump_out_XXXXXX";
    int fd = mkstemp(path.data());
    EXPECT_GE(fd, 0);
    fflush(stdout);
    int saved = dup(1);
    dup2(fd, 1);
    close(fd);
    std::vector<std::string> store = args;
    std::vector<char*> argv = {const_cast<char*>("rowdump")};
    for (std::string& a : store) {
        argv.push_back(a.data());
    }
    DumpRun r;
    r.result = rowDumpMain(static_cast<CodInt32>(argv.size()), argv.data());
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    r.output = readAll(path);
    unlink(path.c_str());
    return r;
}

// runDump with files limited to bytes for the call, so that a write past it fails (EFBIG).
inline DumpRun runDumpWithFileLimit(const std::vector<std::string>& args, rlim_t bytes)
{
    struct rlimit old;
    EXPECT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
    struct rlimit small = old;
    small.rlim_cur = bytes;
    sighandler_t oldHandler = signal(SIGXFSZ, SIG_IGN);
    EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    DumpRun r = runDump(args);
    setrlimit(RLIMIT_FSIZE, &old);
    signal(SIGXFSZ, oldHandler);
    return r;
}

// The login options of the binary's server.
inline std::vector<std::string> login(std::vector<std::string> more = {})
{
    std::vector<std::string> a = {"-u", "DEMO", "-p", "demo", "--SERVER-HOST", host(), "-f", "csv"};
    a.insert(a.end(), more.begin(), more.end());
    return a;
}

// The decoded and checked options of an argument text, in memory of the caller's.
class Options {
public:
    Options() { EXPECT_EQ(rowDumpCreateMem(&mem_), 0); }
    ~Options() { rowDumpDestroyMem(&mem_); }
    Options(const Options&) = delete;
    Options& operator=(const Options&) = delete;

    // Decodes (and when decoding passes, verifies); the result of the first step that fails.
    int decode(const std::string& text, bool verify = true)
    {
        if (rowDumpAllocExecEnv(&env_, &mem_) != 0) {
            return -2;
        }
        std::vector<char> buf(text.begin(), text.end());
        buf.push_back('\0');
        if (rowDumpDecodeArgsText(env_, buf.data()) != 0) {
            return -1;
        }
        return verify ? rowDumpVerifyArgsText(env_) : 0;
    }
    std::string text(EnRowDumpParamNum id) const
    {
        const CodChar* v = expParamText(env_->params, id);
        return v == nullptr ? "(none)" : v;
    }
    RowDumpEnv* env() const { return env_; }

private:
    ExpMemContext mem_{};
    RowDumpEnv* env_ = nullptr;
};

// A temporary folder, removed at the end of the test.
class DumpDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/rowdump_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string write(const std::string& name, const std::string& text, mode_t mode = 0600)
    {
        std::string p = dir_ + "/" + name;
        std::ofstream(p, std::ios::binary) << text;
        chmod(p.c_str(), mode);
        return p;
    }
    std::string read(const std::string& name) const { return readAll(dir_ + "/" + name); }
    bool exists(const std::string& name) const { return std::filesystem::exists(dir_ + "/" + name); }
    std::vector<std::string> files() const
    {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) {
            names.push_back(e.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    std::string dir_;
};

// As inside a run: error lines only on standard output, the call's memory and a thread manager.
class RunDir : public DumpDir {
protected:
    void SetUp() override
    {
        DumpDir::SetUp();
        callerLog_ = codGetLogCallback();
        codSetLogCallback(rowDumpLog2Stdout);
        ASSERT_EQ(rowDumpCreateMem(&mem_), 0);
        ASSERT_EQ(codInitThreadManager(&threads_), 0);
    }
    void TearDown() override
    {
        codCloseThreadManager(&threads_);
        codDestroyThreadManager(&threads_);
        rowDumpDestroyMem(&mem_);
        codSetLogCallback(callerLog_);
        DumpDir::TearDown();
    }
    CodLogCallback callerLog_ = nullptr;
    ExpMemContext mem_{};
    CodThreadManager threads_{};
};

// A plain client session of DEMO for the statements that set up the tables.
class Session {
public:
    Session()
    {
        std::string h = host();  // first: a server that is not there ends the test before anything is held
        EXPECT_EQ(qacAllocHandle(QAC_HANDLE_ENV, nullptr, &env_), 0);
        EXPECT_EQ(qacAllocHandle(QAC_HANDLE_DBC, env_, &conn_), 0);
        EXPECT_EQ(qacConnect(conn_, h.c_str(), -2, "DEMO", -2, "demo", -2), 0) << codGetLastErrorMsg();
        EXPECT_EQ(qacAllocHandle(QAC_HANDLE_STMT, conn_, &stmt_), 0);
    }
    ~Session()
    {
        qacFreeHandle(QAC_HANDLE_STMT, stmt_);
        qacDisconnect(conn_);
        qacFreeHandle(QAC_HANDLE_DBC, conn_);
        qacFreeHandle(QAC_HANDLE_ENV, env_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    void exec(const std::string& sql)
    {
        ASSERT_EQ(qacDirectExecute(stmt_, sql.c_str(), -2), 0) << sql << ": " << codGetLastErrorMsg();
        ASSERT_EQ(qacCommit(conn_), 0) << codGetLastErrorMsg();
    }
    QacHandle conn() const { return conn_; }

private:
    QacHandle env_ = nullptr;
    QacHandle conn_ = nullptr;
    QacHandle stmt_ = nullptr;
};

}  // namespace rdtest

#endif
