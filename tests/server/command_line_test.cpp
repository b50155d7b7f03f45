// zortestd's command line as a user meets it: --help prints every option with a line of meaning
// to standard output and ends with 0 without starting; a wrong option ends with 2 and the usage on
// standard error.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <string>

#include "infra/temp_dir.h"
#include "support/zortestd_fixture.h"

namespace {

struct Outcome {
    int status = -1;
    std::string out;
};

// The program's standard output (standard error too when asked) and its exit status.
Outcome runZortestd(const std::string& args, bool withErrors)
{
    Outcome r;
    std::string cmd = std::string(ZORTESTD_PATH) + " " + args + (withErrors ? " 2>&1" : " 2>/dev/null");
    FILE* p = popen(cmd.c_str(), "r");
    if (p == nullptr) {
        return r;
    }
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) {
        r.out.append(buf, n);
    }
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

TEST(ZortestdCommandLine, HelpPrintsEveryOptionWithItsMeaningAndEndsWithZero)
{
    for (const char* flag : {"--help", "-h", "--port 1 --help"}) {
        SCOPED_TRACE(flag);
        Outcome r = runZortestd(flag, false);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: zortestd --data FOLDER", 0), 0u) << r.out;
        // Every option the server reads, each at the start of a line of its own with its meaning
        // after it.
        for (const char* option :
             {"--data", "--port", "--port-file", "--ipc", "--users", "--fixture", "--trace", "--log", "--packet-size",
              "--big-endian", "--max-version", "--split-rows", "--tls", "--cert", "--key", "--encry-mode", "--fault", "--fault-after",
              "--max-steps", "--stored-lob", "--discard-rows", "--replay-rows", "--lock-timeout", "--role",
              "--user-sessions", "--debug-script", "--logon-info", "--logon-info-user", "--lbac", "--no-lbac-user",
              "--node-type", "--journal", "--outcomes", "--dn-groups", "--dn-down", "--help"}) {
            std::string head = std::string("\n  ") + option + " ";
            size_t at = r.out.find(head);
            ASSERT_NE(at, std::string::npos) << option;
            size_t end = r.out.find('\n', at + head.size());
            std::string rest = r.out.substr(at + head.size(), end - at - head.size());
            EXPECT_NE(rest.find_first_of("abcdefghijklmnopqrstuvwxyz"), std::string::npos) << option << ": " << rest;
        }
    }
}

TEST(ZortestdCommandLine, AWrongCommandLineEndsWithTwoAndTheUsage)
{
    struct Case {
        const char* args;
        const char* message;
    } cases[] = {
        {"--no-such-option", "zortestd: unknown option --no-such-option\n"},
        {"--port", "zortestd: option --port needs a value\n"},
        {"--port 1", "zortestd: --data FOLDER is required\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Outcome r = runZortestd(c.args, true);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out.rfind(c.message, 0), 0u) << r.out;
        EXPECT_NE(r.out.find("usage: zortestd --data FOLDER"), std::string::npos) << r.out;
    }
}

// A key under a pass phrase is refused at once: the server never asks for one, so a start from a
// terminal does not stop at a prompt.
TEST(ZortestdCommandLine, AKeyUnderAPassPhraseIsRefusedWithoutAPrompt)
{
    TempDir data;
    std::string fixtures = ZTS_FIXTURE_DIR;
    Outcome r = runZortestd("--data " + data.path() + " --tls --cert " + fixtures + "/tls_server.crt --key " +
                                fixtures + "/tls_server_locked.key </dev/null",
                            true);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "zortestd: cannot load the TLS certificate or key\n");
}

}  // namespace
