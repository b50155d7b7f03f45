// Starts the substitute database server zortestd for a test binary: ephemeral loopback port,
// temporary data folder, demo database and users from tests/server/fixtures, stopped at the end.
// A test folder that uses it includes tests/support/zortestd.cmake from its link.cmake.
// A server that does not come up fails the test that needs it at once, with the reason and the
// server's own log, instead of a refused connection later on.
#ifndef TESTS_SUPPORT_ZORTESTD_FIXTURE_H
#define TESTS_SUPPORT_ZORTESTD_FIXTURE_H

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#ifndef ZORTESTD_PATH
#error "include tests/support/zortestd.cmake from the test folder's link.cmake"
#endif

// Thrown where a test reaches a server that did not come up: GoogleTest fails the test there with
// the message and runs nothing more of it, from however deep a helper the server was asked for.
class ZorTestServerDown : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class ZorTestServer {
public:
    // How long a start may take. A server that comes up gives its port at once; one built with the
    // sanitizers on a machine busy with other builds can take many seconds to get there, and the
    // limit only decides how long a hung start holds the test.
    static constexpr std::chrono::seconds kStartLimit{120};

    // program: the server to run, zortestd of this build unless a test names another.
    explicit ZorTestServer(std::string program = ZORTESTD_PATH) : program_(std::move(program)) {}
    ~ZorTestServer() { stop(); }
    ZorTestServer(const ZorTestServer&) = delete;
    ZorTestServer& operator=(const ZorTestServer&) = delete;

    // Starts the server with the demo fixtures and the extra options; false when it did not come
    // up, with the reason and the server's log in failure() and on standard error.
    bool start(const std::vector<std::string>& extra = {})
    {
        failure_.clear();
        std::string pattern = std::filesystem::temp_directory_path().string() + "/zortestd_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            return fail(std::string("no temporary folder: ") + strerror(errno));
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

    // The port the server took; a server that never came up has none, and the test asking for it
    // ends there.
    uint16_t port() const
    {
        if (port_ == 0) {
            throw ZorTestServerDown(failure_.empty() ? "zortestd was not started" : failure_);
        }
        return port_;
    }
    // Why the last start failed, with the server's log; empty after a start that came up.
    const std::string& failure() const { return failure_; }
    std::string dataDir() const { return dir_ + "/data"; }
    std::string tracePath() const { return dir_ + "/trace"; }
    std::string logPath() const { return dir_ + "/log"; }
    std::string readLog() const { return readFile(logPath()); }
    std::string readTrace() const { return readFile(tracePath()); }

private:
    bool launch()
    {
        failure_.clear();
        std::error_code ec;
        std::filesystem::remove(dir_ + "/port", ec);
        std::vector<std::string> args = {program_,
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
        // The child writes the error of a failed exec here; a successful one closes it unwritten.
        int execPipe[2];
        if (pipe2(execPipe, O_CLOEXEC) != 0) {
            return fail(std::string("no pipe: ") + strerror(errno));
        }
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
            int err = errno;
            (void)!write(execPipe[1], &err, sizeof(err));
            _exit(127);
        }
        close(execPipe[1]);
        if (pid_ < 0) {
            close(execPipe[0]);
            return fail(std::string("fork failed: ") + strerror(errno));
        }
        int execErr = 0;
        ssize_t got;
        while ((got = read(execPipe[0], &execErr, sizeof(execErr))) < 0 && errno == EINTR) {
        }
        close(execPipe[0]);
        if (got > 0) {
            waitpid(pid_, nullptr, 0);
            pid_ = -1;
            return fail("cannot run " + program_ + ": " + strerror(execErr));
        }
        const auto deadline = std::chrono::steady_clock::now() + kStartLimit;
        for (;;) {
            std::ifstream in(dir_ + "/port");
            unsigned port = 0;
            if (in >> port && port != 0) {
                port_ = uint16_t(port);
                return true;
            }
            int status;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return fail(program_ + " ended before it took a port (" + endText(status) + ")");
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                ::kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                pid_ = -1;
                return fail(program_ + " took no port within " + std::to_string(kStartLimit.count()) + " s");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }

    // Records why the start failed, with what the server logged, and shows it on standard error
    // so that it stands beside the failure of the test that needed the server. The server's own
    // standard error is the test's: what it said there when it gave up stands just above.
    bool fail(const std::string& why)
    {
        failure_ = "zortestd did not start: " + why;
        std::string log = dir_.empty() ? std::string() : readLog();
        failure_ += log.empty() ? "; its log is empty" : "; its log:\n" + log;
        fprintf(stderr, "%s\n", failure_.c_str());
        return false;
    }

    static std::string endText(int status)
    {
        if (WIFEXITED(status)) {
            return "exit status " + std::to_string(WEXITSTATUS(status));
        }
        if (WIFSIGNALED(status)) {
            return std::string("signal ") + strsignal(WTERMSIG(status));
        }
        return "status " + std::to_string(status);
    }

    static std::string readFile(const std::string& path)
    {
        std::ifstream in(path);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    std::string program_;
    std::string dir_;
    std::string failure_;
    std::vector<std::string> extra_;
    pid_t pid_ = -1;
    uint16_t port_ = 0;
};

// A further server of the test binary with its own options, one per tag type, started on first
// use and stopped when the binary ends. When it did not come up, every test that asks for it fails
// there with the reason and the server's log, and stops.
template <typename Tag>
inline ZorTestServer& optionTestServer(const std::vector<std::string>& args)
{
    static ZorTestServer server;
    static const bool up = server.start(args);
    if (!up) {
        throw ZorTestServerDown(server.failure());
    }
    return server;
}

struct ZorSharedServerTag;

// The test binary's one server, started on first use and stopped when the binary ends.
inline ZorTestServer& sharedTestServer()
{
    return optionTestServer<ZorSharedServerTag>({});
}

#endif
