// zortestd's debug script: a script it cannot read keeps the server from starting, with the line
// and the reason.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "support/zortestd_fixture.h"

namespace {

// Starts zortestd on script and returns what it said on failing; "" when it came up.
std::string refusal(const std::string& script)
{
    std::string dir = std::filesystem::temp_directory_path().string() + "/zts_debug_script_XXXXXX";
    if (mkdtemp(dir.data()) == nullptr) {
        return "no folder";
    }
    std::ofstream(dir + "/script") << script;
    // A bad port file folder ends a server that did come up at once, so no case waits on one.
    std::string cmd = std::string(ZORTESTD_PATH) + " --data " + dir + "/data --debug-script " + dir +
                      "/script --port-file " + dir + "/none/port 2>&1";
    std::string out;
    if (FILE* p = popen(cmd.c_str(), "r")) {
        char buf[256];
        while (fgets(buf, sizeof buf, p) != nullptr) {
            out += buf;
        }
        pclose(p);
    }
    std::filesystem::remove_all(dir);
    return out.find("debug script") == std::string::npos ? "" : out.substr(0, out.find('\n'));
}

TEST(DebugScript, MalformedScriptsAreRefusedWithTheirLine)
{
    const struct {
        const char* script;
        const char* said;
    } cases[] = {
        {"stop\n", "zortestd: debug script line 1: stop before the first program"},
        {"# c\nprogram 1 1 1 P M\nframe 1 1 1 P M\n", "zortestd: debug script line 3: frame before the program's first stop"},
        {"program 1 70000 1 P M\n", "zortestd: debug script line 1: program OBJ SUB VERSION CLASS METHOD expected"},
        {"program 1 1 1 P M\nstop\nvar X 1 FLOATY 0 1\n", "zortestd: debug script line 3: unknown type FLOATY"},
        {"program 1 1 1 P M\nstop\nvar X 1 INTEGER 0\n", "zortestd: debug script line 3: var NAME BLOCK TYPE GLOBAL VALUE expected"},
        {"program 1 1 1 P M\nfault 9 sometimes\n", "zortestd: debug script line 2: unknown fault sometimes"},
        {"program 1 1 1 P M\nbreak\n", "zortestd: debug script line 2: unknown directive break"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(refusal(c.script), c.said) << c.script;
    }
}

}  // namespace
