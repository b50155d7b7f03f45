// Starts the real zorldr program as a child process; shared by the loader's tests and its load
// benchmark, which compile its path in as ZORLDR_PATH.
#ifndef TESTS_TOOLS_ZORLDR_LOADER_SPAWN_H
#define TESTS_TOOLS_ZORLDR_LOADER_SPAWN_H

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

namespace ldrtest {

// Starts zorldr in dir with args and extra environment entries; its output goes to outPath.
// prepare runs in the child just before zorldr starts (closing descriptors, lowering limits).
inline pid_t startLoader(const std::string& dir, const std::vector<std::string>& args,
                         const std::vector<std::string>& env, const std::string& outPath,
                         const std::function<void()>& prepare = {})
{
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || chdir(dir.c_str()) != 0) {
            _exit(126);
        }
        dup2(fd, 1);
        dup2(fd, 2);
        if (prepare) {
            prepare();
        }
        std::vector<std::string> store = args;
        std::vector<char*> argv = {const_cast<char*>(ZORLDR_PATH)};
        for (std::string& a : store) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        unsetenv("ZORDB_DATA");
        for (const std::string& e : env) {
            putenv(strdup(e.c_str()));
        }
        execv(ZORLDR_PATH, argv.data());
        _exit(126);
    }
    return pid;
}

}  // namespace ldrtest

#endif
