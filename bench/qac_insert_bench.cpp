// Array INSERT through the public calls: 1,000,000 rows of 8 parameters (INTEGER, BIGINT, DOUBLE,
// NUMBER, DATE, TIMESTAMP, VARCHAR(30) in slots, VARCHAR packed with indicators) bound as arrays of
// 1000 rows, executed 1000 times with a parameter set of 1000, into zortestd on loopback started
// with --discard-rows (rows read, bound and counted by the server, never stored). Counters: rows
// per second of wall time, and nanoseconds per row of the calling thread's CPU time (the client's
// share: encoding, packets and system calls, not the wait for the server).
#include <benchmark/benchmark.h>
#include <cstring>
#include <vector>

#include "qac_discard_session.h"
#include "qac_param_rows.h"

namespace {

constexpr CodUint32 kSets = 1000;

struct Session {
    DiscardSession base;
    ParamRows rows;

    Session()
    {
        base.run({"CREATE TABLE t (i INTEGER, b BIGINT, d DOUBLE, n NUMBER(20, 4), dt DATE, ts TIMESTAMP, "
                  "name VARCHAR(30), city VARCHAR(63))"});
        if (qacPrepare(base.stmt, "INSERT INTO t VALUES (:1, :2, :3, :4, :5, :6, :7, :8)", -2) != 0) {
            benchFail("no statement");
        }
        if (bindParamSet(base.stmt, rows) != 0) {
            benchFail("bind");
        }
    }
};

Session& session()
{
    static Session s;
    return s;
}

void BM_ArrayInsertDiscarded(benchmark::State& state)
{
    Session& s = session();
    double cpuNs = 0;
    CodUint64 affected = 0;
    for (auto _ : state) {
        double cpu0 = threadCpuNs();
        for (CodUint32 set = 0; set < kSets; set++) {
            if (qacExecute(s.base.stmt) != 0) {
                state.SkipWithError(benchLastError());
                return;
            }
        }
        cpuNs += threadCpuNs() - cpu0;
        CodUint64 rows = 0;
        CodInt32 got = 0;
        if (qacGetStmtAttr(s.base.stmt, QAC_ATTR_ROWS_AFFECTED, &rows, sizeof rows, &got) != 0) {
            state.SkipWithError(benchLastError());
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
