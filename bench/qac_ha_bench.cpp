// Several servers of one database on loopback: a "PRIMARY:" connect over a standby and a primary
// zortestd (the standby logged into, probed and left first) beside a plain connect, and libpq
// connecting to a local PostgreSQL with and without target_session_attrs=read-write (one server:
// its check of the session's writability is the cost compared); the round trip of a small query
// on a connection watched by a heartbeat and on one that is not; and the time from a killed
// primary to the first statement that succeeds on the other server with FAILOVER_DELAY=0.
// scripts/bench.sh starts the PostgreSQL server and sets ZOR_BENCH_PGCONN; without it the libpq
// cases skip.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "qacli.h"
#include "support/zortestd_fixture.h"

#ifdef ZOR_HAVE_LIBPQ
#include <libpq-fe.h>
#endif

namespace {

const char* lastError()
{
    QacChar* msg = nullptr;
    qacGetLastError(nullptr, &msg, nullptr, nullptr);
    return msg != nullptr ? msg : "";
}

// No packet trace: writing every packet in hex would be the server's largest cost.
std::unique_ptr<ZorTestServer> startServer(const char* role)
{
    auto s = std::make_unique<ZorTestServer>();
    if (!s->start({"--trace", "", "--role", role})) {
        fprintf(stderr, "zortestd did not start\n");
        abort();
    }
    return s;
}

std::string hostOf(const ZorTestServer& s)
{
    return "127.0.0.1:" + std::to_string(s.port());
}

struct Servers {
    std::unique_ptr<ZorTestServer> standby = startServer("standby");
    std::unique_ptr<ZorTestServer> primary = startServer("primary");
    QacEnv* env = nullptr;
    Servers()
    {
        if (qacAllocEnv(&env) != 0) {
            abort();
        }
    }
};

Servers& servers()
{
    static Servers s;
    return s;
}

QacConnection* connect(QacEnv* env, const std::string& url, bool watched)
{
    QacConnection* conn = nullptr;
    CodUint8 on = watched ? 1 : 0;
    if (qacAllocConn(env, &conn) != 0 || qacSetConnAttr(conn, QAC_ATTR_HEARTBEAT_ENABLED, &on, 1) != 0 ||
        qacConnect(conn, url.c_str(), -2, "DEMO", -2, "demo", -2) != 0) {
        qacFreeConn(conn);
        return nullptr;
    }
    return conn;
}

void connectLoop(benchmark::State& state, const std::string& url)
{
    QacEnv* env = servers().env;
    for (auto _ : state) {
        QacConnection* conn = connect(env, url, false);
        if (conn == nullptr) {
            state.SkipWithError(lastError());
            return;
        }
        qacDisconnect(conn);
        qacFreeConn(conn);
    }
}

void BM_ConnectPrimaryOverStandbyAndPrimary(benchmark::State& state)
{
    connectLoop(state, "PRIMARY:" + hostOf(*servers().standby) + "," + hostOf(*servers().primary));
}
BENCHMARK(BM_ConnectPrimaryOverStandbyAndPrimary)->Unit(benchmark::kMicrosecond);

void BM_ConnectPlain(benchmark::State& state)
{
    connectLoop(state, hostOf(*servers().primary));
}
BENCHMARK(BM_ConnectPlain)->Unit(benchmark::kMicrosecond);

#ifdef ZOR_HAVE_LIBPQ
void pgConnectLoop(benchmark::State& state, const char* extra)
{
    const char* base = getenv("ZOR_BENCH_PGCONN");
    if (base == nullptr) {
        state.SkipWithError("ZOR_BENCH_PGCONN not set");
        return;
    }
    std::string info = std::string(base) + extra;
    for (auto _ : state) {
        PGconn* pg = PQconnectdb(info.c_str());
        if (PQstatus(pg) != CONNECTION_OK) {
            state.SkipWithError(PQerrorMessage(pg));
            PQfinish(pg);
            return;
        }
        PQfinish(pg);
    }
}

void BM_PgConnect(benchmark::State& state)
{
    pgConnectLoop(state, "");
}
BENCHMARK(BM_PgConnect)->Unit(benchmark::kMicrosecond);

void BM_PgConnectReadWrite(benchmark::State& state)
{
    pgConnectLoop(state, " target_session_attrs=read-write");
}
BENCHMARK(BM_PgConnectReadWrite)->Unit(benchmark::kMicrosecond);
#endif

// "select 1 from dual" executed and fetched; range(0): 1 on a watched connection.
void BM_RoundTrip(benchmark::State& state)
{
    QacConnection* conn = connect(servers().env, hostOf(*servers().primary), state.range(0) != 0);
    QacHandle stmt = nullptr;
    if (conn == nullptr || qacAllocHandle(QAC_HANDLE_STMT, conn, &stmt) != 0) {
        state.SkipWithError(lastError());
        return;
    }
    CodInt32 value = 0;
    for (auto _ : state) {
        QacUint32 rows = 0;
        if (qacDirectExecute(stmt, "select 1 from dual", -2) != 0 ||
            qacBindColumn(stmt, 0, QAC_SQLT_INTEGER, &value, sizeof value, nullptr) != 0 ||
            qacFetch(stmt, &rows) != 0) {
            state.SkipWithError(lastError());
            break;
        }
    }
    qacFreeHandle(QAC_HANDLE_STMT, stmt);
    qacDisconnect(conn);
    qacFreeConn(conn);
}
BENCHMARK(BM_RoundTrip)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// From the primary's SIGKILL to the first statement that succeeds on the other server: the call
// that meets the broken link fails over (8060) and the call made again succeeds.
void BM_FailoverAfterKilledPrimary(benchmark::State& state)
{
    QacEnv* env = servers().env;
    for (auto _ : state) {
        state.PauseTiming();
        auto a = startServer("primary");
        auto b = startServer("primary");
        std::string url = "PRIMARY:" + hostOf(*a) + "," + hostOf(*b) + "?FAILOVER=ON&FAILOVER_DELAY=0";
        QacConnection* conn = connect(env, url, false);
        QacHandle stmt = nullptr;
        if (conn == nullptr || qacAllocHandle(QAC_HANDLE_STMT, conn, &stmt) != 0) {
            state.SkipWithError(lastError());
            return;
        }
        a->kill();
        state.ResumeTiming();
        bool failedOver = qacDirectExecute(stmt, "delete from dual where 1 = 0", -2) != 0;
        bool ran = qacDirectExecute(stmt, "delete from dual where 1 = 0", -2) == 0;
        state.PauseTiming();
        if (!failedOver || !ran) {
            state.SkipWithError(lastError());
        }
        qacFreeHandle(QAC_HANDLE_STMT, stmt);
        qacDisconnect(conn);
        qacFreeConn(conn);
        b.reset();
        a.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FailoverAfterKilledPrimary)->Iterations(20)->Unit(benchmark::kMicrosecond);

}  // namespace
