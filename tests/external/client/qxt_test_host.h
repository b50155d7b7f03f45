// A temporary home for the external module client's tests: bin/qxt_server is the stand-in
// module server, data/ its data folder, and a script file that steers it.
#ifndef TESTS_EXTERNAL_CLIENT_QXT_TEST_HOST_H
#define TESTS_EXTERNAL_CLIENT_QXT_TEST_HOST_H

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "qxt_env_internal.h"

#ifndef QXT_SERVER_PROGRAM
#error "the test folder's link.cmake names the stand-in module server"
#endif

extern "C" {
void fakeQxtHostReset(void);
void fakeQxtHostSetCancel(int cancel);
int fakeQxtHostCancelChecks(void);
int fakeQxtHostReleases(void** dataset, void** cursor);
void fakeQxtHostSetNoRoom(int noRoom);
}

extern char** environ;

class QxtHome {
public:
    QxtHome()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/qxt_XXXXXX";
        if (mkdtemp(pattern.data()) != nullptr) {
            root_ = pattern;
            std::filesystem::create_directories(root_ + "/bin");
            std::filesystem::create_directories(root_ + "/data");
            std::filesystem::create_symlink(QXT_SERVER_PROGRAM, root_ + "/bin/qxt_server");
        }
    }
    ~QxtHome()
    {
        stopServer();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    QxtHome(const QxtHome&) = delete;
    QxtHome& operator=(const QxtHome&) = delete;

    std::string home() const { return root_; }
    std::string data() const { return root_ + "/data"; }
    std::string script() const { return root_ + "/script"; }
    std::string socket() const { return data() + "/instance/qxt.ipc"; }
    std::string url() const { return "UDS/" + socket(); }

    // Replaced whole (rename), so that a running server never reads half a script.
    void setScript(const std::string& text) const
    {
        std::string tmp = script() + ".tmp";
        std::ofstream(tmp) << text;
        std::filesystem::rename(tmp, script());
    }

    // Starts the stand-in directly and waits until its socket exists; false at once when it ends
    // before that.
    bool startServer()
    {
        std::filesystem::remove(socket());
        std::string program = home() + "/bin/qxt_server";
        std::string dataDir = data();
        std::string scriptFile = script();
        char* argv[] = {program.data(), const_cast<char*>("-d"), dataDir.data(), const_cast<char*>("-s"),
                        scriptFile.data(), nullptr};
        if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
            pid_ = 0;
            return false;
        }
        bool ended = false;
        bool up = waitFor([&] {
            int status;
            ended = waitpid(pid_, &status, WNOHANG) == pid_;
            return ended || std::filesystem::exists(socket());
        });
        if (ended) {
            fprintf(stderr, "%s ended before it made %s\n", program.c_str(), socket().c_str());
            pid_ = 0;
            return false;
        }
        return up;
    }

    void stopServer()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status;
            waitpid(pid_, &status, 0);
            pid_ = 0;
        }
    }

    // Polls until the condition holds. The limit only turns a hang into a failure, never decides
    // the result: a server process started on a busy machine can take many seconds to be there.
    template <class F>
    static bool waitFor(F cond, int limitMs = 120000)
    {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        while (!cond()) {
            if (std::chrono::steady_clock::now() > until) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

private:
    std::string root_;
    pid_t pid_ = 0;
};

// An environment with its connection pool and no supervision, pointed at url.
struct QxtPoolEnv {
    QxtEnv* env = nullptr;
    QxtPoolEnv(const std::string& url, CodUint32 conns)
    {
        env = static_cast<QxtEnv*>(calloc(1, sizeof(QxtEnv)));
        env->profile.conns = conns;
        snprintf(env->ipcUrl, sizeof(env->ipcUrl), "%s", url.c_str());
        if (qxtCreateConnMngr(env) != 0) {
            free(env);
            env = nullptr;
        }
    }
    ~QxtPoolEnv()
    {
        if (env != nullptr) {
            qlkDestroyDataSetPool(env);
            qxtDestroyConnMngr(env);
            free(env);
        }
    }
    // The link data sets as the environment builds them from the profile.
    bool withDataSets(CodUint32 cursors, CodUint32 size)
    {
        env->profile.lnCursors = cursors;
        env->profile.lnDataSetSize = size;
        return qlkCreateDataSetPool(env) == 0;
    }
};

#endif  // TESTS_EXTERNAL_CLIENT_QXT_TEST_HOST_H
