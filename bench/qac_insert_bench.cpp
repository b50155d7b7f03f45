// Array INSERT through the public calls: 1,000,000 rows of 8 parameters (INTEGER, BIGINT, DOUBLE,
// NUMBER, DATE, TIMESTAMP, VARCHAR(30) in slots, VARCHAR packed with indicators) bound as arrays of
// 1000 rows, executed 1000 times with a parameter set of 1000, into zortestd on loopback started
// with --discard-rows (rows read, bound and counted by the server, never stored). Counters: rows
// per second of wall time, and nanoseconds per row of the calling thread's CPU time (the client's
// share: encoding, packets and system calls, not the wait for the server).
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "qac_param_rows.h"
#include "string/oxi_charset.h"
#include "support/zortestd_fixture.h"

namespace {

constexpr CodUint32 kSets = 1000;

const char* lastError()
{
    QacChar* msg = nullptr;
    qacGetLastError(nullptr, &msg, nullptr, nullptr);
    return msg != nullptr ? msg : "";
}

void fail(const char* what)
{
    fprintf(stderr, "%s: %s\n", what, lastError());
    abort();
}

struct Session {
    ZorTestServer server;
    QacEnv* env = nullptr;
    QacConnection* conn = nullptr;
    QacHandle stmt = nullptr;
    ParamRows rows;

    Session()
    {
        // No packet trace: writing every request in hex, even to /dev/null, would cost the server
        // more than reading the rows.
        if (!server.start({"--trace", "", "--discard-rows"})) {
            fprintf(stderr, "zortestd did not start\n");
            abort();
        }
        std::string url = "127.0.0.1:" + std::to_string(server.port());
        CodUint32 utf8 = UTF8;
        if (qacAllocEnv(&env) != 0 || qacSetEnvAttr(env, QAC_ATTR_CHARSET_CODE, &utf8, sizeof utf8) != 0 ||
            qacAllocConn(env, &conn) != 0 || qacConnect(conn, url.c_str(), -2, "DEMO", -2, "demo", -2) != 0) {
            fail("no session");
        }
        if (qacAllocHandle(QAC_HANDLE_STMT, conn, &stmt) != 0 ||
            qacDirectExecute(stmt,
                             "CREATE TABLE t (i INTEGER, b BIGINT, d DOUBLE, n NUMBER(20, 4), dt DATE, "
                             "ts TIMESTAMP, name VARCHAR(30), city VARCHAR(63))",
                             -2) != 0 ||
            qacPrepare(stmt, "INSERT INTO t VALUES (:1, :2, :3, :4, :5, :6, :7, :8)", -2) != 0) {
            fail("no statement");
        }
        if (bindParamRows(stmt, rows) != 0) {
            fail("bind");
        }
        CodUint32 setSize = kSetRows;
        if (qacSetStmtAttr(stmt, QAC_ATTR_PARAMSET_SIZE, &setSize, sizeof setSize) != 0) {
            fail("parameter set size");
        }
    }
};

Session& session()
{
    static Session s;
    return s;
}

double threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

void BM_ArrayInsertDiscarded(benchmark::State& state)
{
    Session& s = session();
    double cpuNs = 0;
    CodUint64 affected = 0;
    for (auto _ : state) {
        double cpu0 = threadCpuNs();
        for (CodUint32 set = 0; set < kSets; set++) {
            if (qacExecute(s.stmt) != 0) {
                state.SkipWithError(lastError());
                return;
            }
        }
        cpuNs += threadCpuNs() - cpu0;
        CodUint64 rows = 0;
        CodInt32 got = 0;
        if (qacGetStmtAttr(s.stmt, QAC_ATTR_ROWS_AFFECTED, &rows, sizeof rows, &got) != 0) {
            state.SkipWithError(lastError());
            return;
        }
        affected = rows;
    }
    double rows = static_cast<double>(state.iterations()) * kSets * kSetRows;
    state.counters["rows_per_s"] = benchmark::Counter(rows, benchmark::Counter::kIsRate);
    state.counters["cpu_ns_per_row"] = cpuNs / rows;
    state.counters["affected_per_set"] = static_cast<double>(affected);
}
BENCHMARK(BM_ArrayInsertDiscarded)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
