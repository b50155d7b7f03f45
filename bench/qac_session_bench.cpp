// Client sessions against zortestd on loopback, one thread: connect + login + session set-up +
// logout per second for two login schemes, and the round trip of a ping through the request loop
// beside the same ping written by hand on a plain blocking socket (the server answers pings before
// a login, so the baseline needs no crypto), with p50 and p99 in microseconds.
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "qac_request_internal.h"
#include "support/bench_percentiles.h"
#include "support/loopback_peer.h"
#include "support/zortestd_fixture.h"

namespace {

// Times whole sessions and single pings against one server that server() starts on first use and
// every later call shares; a failed start aborts the run. The login cases keep one connection
// handle and repeat connect and disconnect on it. The ping cases open their link before the loop,
// clock each exchange themselves and hand the samples to reportPercentiles. A connection handle
// needs its environment first, so teardown runs backwards: disconnect, free the connection, free
// the environment.
ZorTestServer& server()
{
    // The outer static makes the start happen once, even with several first callers; the inner one
    // keeps the server object alive until the process exits.
    static ZorTestServer* s = [] {
        static ZorTestServer x;
        if (!x.start()) {
            fprintf(stderr, "zortestd did not start\n");
            abort();
        }
        return &x;
    }();
    return *s;
}

std::string url()
{
    return "127.0.0.1:" + std::to_string(server().port());
}

// The account passed in is the only difference between the two login cases, so a gap between their
// figures comes from the login and not from the loop.
void connectLoginLogout(benchmark::State& state, const char* user, const char* password)
{
    std::string u = url();
    QacEnv* env = nullptr;
    QacConnection* conn = nullptr;
    if (qacAllocEnv(&env) != 0 || qacAllocConn(env, &conn) != 0) {
        state.SkipWithError("no environment");
        return;
    }
    for (auto _ : state) {
        if (qacConnect(conn, u.c_str(), -2, user, -2, password, -2) != 0) {
            state.SkipWithError(codGetLastErrorMsg());
            break;
        }
        // Logout is inside the timed span, and it leaves the handle ready for the next round's
        // connect.
        qacDisconnect(conn);
    }
    // With UseRealTime the rate is taken over wall time, which includes waiting for the server:
    // 500 rounds in 2 seconds give 250.
    state.counters["connections_per_s"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    qacFreeConn(conn);
    qacFreeEnv(env);
}

void BM_ConnectLoginLogoutSha256Aes(benchmark::State& state)
{
    connectLoginLogout(state, "DEMO", "demo");
}
BENCHMARK(BM_ConnectLoginLogoutSha256Aes)->UseRealTime();

void BM_ConnectLoginLogoutSm3Sm4(benchmark::State& state)
{
    connectLoginLogout(state, "GUOMI", "sm_Pass2");
}
BENCHMARK(BM_ConnectLoginLogoutSm3Sm4)->UseRealTime();

void BM_PingThroughRequestLoop(benchmark::State& state)
{
    std::string u = url();
    QacEnv* env = nullptr;
    QacConnection* conn = nullptr;
    if (qacAllocEnv(&env) != 0 || qacAllocConn(env, &conn) != 0 ||
        qacConnect(conn, u.c_str(), -2, "DEMO", -2, "demo", -2) != 0) {
        state.SkipWithError("no session");
        return;
    }
    std::vector<double> micros;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        // Request and answer share conn->packet, so each round must start it again before sending.
        // The empty body keeps encoding small, though its cost still counts in the sample.
        csBeginWrite(&conn->packet);
        csEndWrite(&conn->packet);
        if (qacRequest(conn, conn->attr.csn, CMD_PING, &conn->packet, &conn->packet, 0) != 0) {
            state.SkipWithError(codGetLastErrorMsg());
            break;
        }
        // The clock is read before push_back runs, so growth of the vector stays out of the
        // sample.
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    reportPercentiles(state, &micros);
    qacDisconnect(conn);
    qacFreeConn(conn);
    qacFreeEnv(env);
}
BENCHMARK(BM_PingThroughRequestLoop)->UseRealTime();

void BM_PingPlainSocket(benchmark::State& state)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    // Turns off Nagle's delay, so a small packet leaves at once.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof(on));
    sockaddr_in addr = {};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(server().port());
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    uint8_t greeting[16];
    // The 16 greeting bytes must be taken off the stream here; left there, they would be read as
    // the answers to the first two pings.
    if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        !loopback::readAll(fd, greeting, sizeof(greeting))) {
        state.SkipWithError("no link");
        close(fd);
        return;
    }
    const uint8_t ping[8] = {8, 0, 0, 0, 25, 0, 0, 0};
    uint8_t answer[8];
    std::vector<double> micros;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (!loopback::writeAll(fd, ping, sizeof(ping)) || !loopback::readAll(fd, answer, sizeof(answer))) {
            state.SkipWithError("link lost");
            break;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    reportPercentiles(state, &micros);
    close(fd);
}
BENCHMARK(BM_PingPlainSocket)->UseRealTime();

}  // namespace
