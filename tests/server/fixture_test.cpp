// The test fixture's own failures: a server that does not come up fails at once with the reason
// and its log, a test that reaches it stops there, and a suite whose set-up failed has its tests
// counted failed, never skipped.
#include <gtest/gtest.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "support/zortestd_fixture.h"

extern char** environ;

namespace {

constexpr const char* kMissingProgram = "/nonexistent/zortestd";
constexpr const char* kChildEnv = "ZOR_FIXTURE_TEST_CHILD";

TEST(ServerFixture, MissingProgramFailsAtOnceAndItsPortStopsTheTest)
{
    ZorTestServer server(kMissingProgram);
    EXPECT_FALSE(server.start());
    EXPECT_EQ(server.failure(), std::string("zortestd did not start: cannot run ") + kMissingProgram +
                                    ": No such file or directory; its log is empty");
    EXPECT_FALSE(server.alive());
    EXPECT_THROW(server.port(), ZorTestServerDown);
}

// The server gives up on a fixture statement it cannot run: its own words go to standard error,
// the test's, and the failure names how it ended.
TEST(ServerFixture, ServerThatEndsFailsAtOnceWithHowItEnded)
{
    std::string path = ::testing::TempDir() + "/fixture_test_bad.sql";
    std::ofstream(path) << "CREATE TABLE t (a INTEGER);\nTHIS IS NO STATEMENT;\n";
    ZorTestServer server;
    ::testing::internal::CaptureStderr();
    bool started = server.start({"--fixture", path});
    std::string err = ::testing::internal::GetCapturedStderr();
    std::remove(path.c_str());
    EXPECT_FALSE(started);
    const std::string& f = server.failure();
    EXPECT_EQ(f, "zortestd did not start: " ZORTESTD_PATH " ended before it took a port (exit status 1); its log is empty");
    // The server's account first, naming the statement, then the fixture's.
    EXPECT_EQ(err.rfind("zortestd: fixture statement failed: ", 0), 0u) << err;
    EXPECT_NE(err.find("THIS IS NO STATEMENT\n" + f + "\n"), std::string::npos) << err;
    EXPECT_THROW(server.port(), ZorTestServerDown);
}

// Run only as the child process of the next test: its suite's set-up fails.
class ServerFixtureChildSuite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (getenv(kChildEnv) != nullptr) {
            static ZorTestServer server(kMissingProgram);
            ASSERT_TRUE(server.start()) << server.failure();
        }
    }
};

TEST_F(ServerFixtureChildSuite, First) {}
TEST_F(ServerFixtureChildSuite, Second) {}

TEST(ServerFixture, FailedSuiteSetUpFailsItsTestsInsteadOfSkippingThem)
{
    char exe[4096];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    ASSERT_GT(n, 0);
    exe[n] = '\0';
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::string filter = "--gtest_filter=ServerFixtureChildSuite.*";
    char* argv[] = {exe, filter.data(), nullptr};
    std::string marker = std::string(kChildEnv) + "=1";
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; e++) {
        // The child runs both of its tests, whichever shard of the binary this is, and writes no
        // results over this run's.
        if (strncmp(*e, "GTEST_", 6) != 0) {
            env.push_back(*e);
        }
    }
    env.push_back(marker.data());
    env.push_back(nullptr);
    pid_t child = -1;
    int spawned = posix_spawn(&child, exe, &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    std::string output;
    char buf[4096];
    ssize_t got;
    while ((got = read(out[0], buf, sizeof(buf))) > 0) {
        output.append(buf, size_t(got));
    }
    close(out[0]);
    ASSERT_EQ(spawned, 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << output;
    EXPECT_EQ(WEXITSTATUS(status), 1) << output;
    EXPECT_NE(output.find("[  FAILED  ] ServerFixtureChildSuite.First"), std::string::npos) << output;
    EXPECT_NE(output.find("[  FAILED  ] ServerFixtureChildSuite.Second"), std::string::npos) << output;
    EXPECT_NE(output.find("ServerFixtureChildSuite.First did not run: the set-up of its suite failed"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find(std::string("cannot run ") + kMissingProgram), std::string::npos) << output;
    // ctest reads this mark as a skip.
    EXPECT_EQ(output.find("[  SKIPPED ]"), std::string::npos) << output;
}

}  // namespace
