// HEART_BEAT round trips through the external module client's pool (take a connection, call,
// return it) beside a plain blocking local-socket ping-pong of the same 8-byte packets with the
// same stand-in module server.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "cs/oxi_tcp.h"
#include "qxt_env_internal.h"
#include "qxt_protocol_internal.h"

extern char** environ;

namespace {

// The stand-in in a temporary data folder, for the whole run.
class StandIn {
public:
    StandIn()
    {
        std::string pattern = std::filesystem::temp_directory_path().string() + "/qxt_bench_XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        dir_ = pattern;
        std::string program = QXT_SERVER_PROGRAM;
        char* argv[] = {program.data(), const_cast<char*>("-d"), dir_.data(), nullptr};
        if (posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv, environ) != 0) {
            pid_ = 0;
            return;
        }
        for (int i = 0; i < 5000 && !std::filesystem::exists(socket()); i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
    ~StandIn()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            int status;
            waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string socket() const { return dir_ + "/instance/qxt.ipc"; }

private:
    std::string dir_;
    pid_t pid_ = 0;
};

StandIn& standIn()
{
    static StandIn server;
    return server;
}

void BM_QxtHeartbeat(benchmark::State& state)
{
    tcpInit();
    QxtEnv* env = static_cast<QxtEnv*>(calloc(1, sizeof(QxtEnv)));
    snprintf(env->ipcUrl, sizeof(env->ipcUrl), "UDS/%s", standIn().socket().c_str());
    if (qxtCreateConnMngr(env) != 0) {
        state.SkipWithError("no pool");
        free(env);
        return;
    }
    for (auto _ : state) {
        QxtConn* conn = nullptr;
        if (qxtGetConn(env, 1, 1000, &conn) != 0) {
            state.SkipWithError("connect failed");
            break;
        }
        qxtEncodeEmpty(qxtGetSendPacket(conn), QXT_CMD_HEART_BEAT);
        CodResult rc = qxtCall(nullptr, conn, 10000);
        qxtReleaseConn(conn);
        if (rc != 0) {
            state.SkipWithError("call failed");
            break;
        }
    }
    qxtDestroyConnMngr(env);
    free(env);
}
BENCHMARK(BM_QxtHeartbeat)->UseRealTime();

void BM_UdsPingPong(benchmark::State& state)
{
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", standIn().socket().c_str());
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
        state.SkipWithError("connect failed");
        close(fd);
        return;
    }
    unsigned char ping[8] = {8, 0, 0, 0, QXT_CMD_HEART_BEAT, 0, 0, 0};
    unsigned char pong[8];
    for (auto _ : state) {
        bool ok = send(fd, ping, 8, MSG_NOSIGNAL) == 8;
        size_t got = 0;
        while (ok && got < 8) {
            ssize_t n = read(fd, pong + got, 8 - got);
            ok = n > 0;
            got += n > 0 ? (size_t)n : 0;
        }
        if (!ok) {
            state.SkipWithError("exchange failed");
            break;
        }
    }
    close(fd);
}
BENCHMARK(BM_UdsPingPong)->UseRealTime();

}  // namespace
