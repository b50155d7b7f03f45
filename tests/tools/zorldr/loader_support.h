// Runs the real zorldr program for the loader's tests: whole output and exit status.
#ifndef TESTS_TOOLS_ZORLDR_LOADER_SUPPORT_H
#define TESTS_TOOLS_ZORLDR_LOADER_SUPPORT_H

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "loader_spawn.h"
#include "oxi_inc.h"

namespace ldrtest {

// The version line of this build: edition, release, processor and the client library's tag.
inline std::string banner(const std::string& tag = OXI_VERSION)
{
    return "ZorvelDB Loader Standard Edition Release 1.0.0.0 x86_64 " + tag + "\n";
}

struct LoaderRun {
    std::string output;  // standard output and standard error, in the order written
    int status = -1;     // the exit status, or 128 + the signal
};

inline LoaderRun finishLoader(pid_t pid, const std::string& outPath)
{
    int status = 0;
    waitpid(pid, &status, 0);
    LoaderRun r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream text(outPath, std::ios::binary);
    r.output.assign(std::istreambuf_iterator<char>(text), std::istreambuf_iterator<char>());
    unlink(outPath.c_str());
    return r;
}

// A temporary folder, removed at the end of the test.
class LoaderDir : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/zorldr_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    LoaderRun run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                  const std::function<void()>& prepare = {})
    {
        std::string out = dir_ + ".out";
        return finishLoader(startLoader(dir_, args, env, out, prepare), out);
    }
    std::string write(const std::string& name, const std::string& text)
    {
        std::string p = dir_ + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string read(const std::string& name)
    {
        std::ifstream in(dir_ + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string dir_;
};

// The lines that end a failed run: the error, the row count and the result line.
inline std::string failed(const std::string& error)
{
    return error + "\n0 rows successfully loaded.\n[ZORLDR] execute failed\n";
}

// The lines of a text, sorted: files several threads wrote, compared whatever their order.
inline std::vector<std::string> sortedLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    std::sort(lines.begin(), lines.end());
    return lines;
}

}  // namespace ldrtest

#endif
