// Starts the substitute database server zortestd for a test binary: ephemeral loopback port,
// temporary data folder, demo database and users from tests/server/fixtures, stopped at the end.
// A test folder that uses it includes tests/support/zortestd.cmake from its link.cmake.
#ifndef TESTS_SUPPORT_ZORTESTD_FIXTURE_H
#define TESTS_SUPPORT_ZORTESTD_FIXTURE_H

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifndef ZORTESTD_PATH
#error "include tests/support/zortestd.cmake from the test folder's link.cmake"
#endif

class ZorTestServer {
public:
    ZorTestServer() = default;
    ~ZorTestServer() { stop(); }
    ZorTestServer(const ZorTestServer&) = delete;
    ZorTestServer& operator=(const ZorTestServer&) = delete;

    // Starts the server with the demo fixtures and the extra options; false when it did not come up.
    bool start(const std::vector<std::string>& extra = {})
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/zortestd_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            return false;
        }
        dir_ = pattern;
        extra_ = extra;
        port_ = 0;
        return launch();
    }

    // Starts the server again on its port and data folder, with the options it had: a lost server
    // that comes back. The process must have ended (kill()).
    bool restart() { return pid_ <= 0 && !dir_.empty() && launch(); }

    // Ends the process at once (SIGKILL): the server cleans nothing up, its links are reset.
    bool kill()
    {
        if (pid_ <= 0) {
            return false;
        }
        ::kill(pid_, SIGKILL);
        int status;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return true;
    }

    void stop()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGCONT);  // a paused server must be able to end
            ::kill(pid_, SIGTERM);
            int status;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        if (!dir_.empty()) {
            std::error_code ec;
            std::filesystem::remove_all(dir_, ec);
            dir_.clear();
        }
    }

    // Stops and resumes the process: a stopped server still takes connections into the system's
    // queue but answers nothing, as a hung one does.
    // Returns once the process is stopped: SIGSTOP takes effect later, and a request sent in
    // between would still be answered.
    bool pause()
    {
        if (pid_ <= 0 || ::kill(pid_, SIGSTOP) != 0) {
            return false;
        }
        int status = 0;
        while (waitpid(pid_, &status, WUNTRACED) == pid_) {
            if (WIFSTOPPED(status)) {
                return true;
            }
        }
        return false;
    }
    bool resume() { return pid_ > 0 && ::kill(pid_, SIGCONT) == 0; }

    // True while the process runs.
    bool alive() const
    {
        int status;
        return pid_ > 0 && waitpid(pid_, &status, WNOHANG) == 0;
    }

    uint16_t port() const { return port_; }
    std::string dataDir() const { return dir_ + "/data"; }
    std::string tracePath() const { return dir_ + "/trace"; }
    std::string logPath() const { return dir_ + "/log"; }
    std::string readLog() const { return readFile(logPath()); }
    std::string readTrace() const { return readFile(tracePath()); }

private:
    bool launch()
    {
        std::error_code ec;
        std::filesystem::remove(dir_ + "/port", ec);
        std::vector<std::string> args = {ZORTESTD_PATH,
                                         "--data", dataDir(),
                                         "--port-file", dir_ + "/port",
                                         "--users", std::string(ZTS_FIXTURE_DIR) + "/users.conf",
                                         "--fixture", std::string(ZTS_FIXTURE_DIR) + "/demo.sql",
                                         "--trace", tracePath(),
                                         "--log", logPath()};
        if (port_ != 0) {
            args.insert(args.end(), {"--port", std::to_string(port_)});
        }
        args.insert(args.end(), extra_.begin(), extra_.end());
        const pid_t parent = getpid();
        fflush(nullptr);  // else the child's freopen writes the test's buffered output once more
        pid_ = fork();
        if (pid_ == 0) {
            // A test binary that dies (a sanitizer abort) takes its server along: a server left
            // behind would hold the test's output pipe open and its runner would wait for ever.
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            if (getppid() != parent) {
                _exit(127);
            }
            std::vector<char*> argv;
            for (std::string& a : args) {
                argv.push_back(a.data());
            }
            argv.push_back(nullptr);
            freopen("/dev/null", "w", stdout);
            execv(argv[0], argv.data());
            _exit(127);
        }
        if (pid_ < 0) {
            return false;
        }
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(dir_ + "/port");
            unsigned port = 0;
            if (in >> port && port != 0) {
                port_ = uint16_t(port);
                return true;
            }
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    static std::string readFile(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string dir_;
    std::vector<std::string> extra_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

// A further server of the test binary with its own options, one per tag type, started on first
// use and stopped when the binary ends.
template <typename Tag>
inline ZorTestServer& optionTestServer(const std::vector<std::string>& args)
{
    static ZorTestServer* server = [&] {
        static ZorTestServer s;
        s.start(args);
        return &s;
    }();
    return *server;
}

// The test binary's one server, started on first use and stopped when the binary ends.
inline ZorTestServer& sharedTestServer()
{
    static ZorTestServer* server = [] {
        static ZorTestServer s;
        s.start();
        return &s;
    }();
    return *server;
}

#endif
