// Connections to the throw-away PostgreSQL of scripts/bench.sh for the benchmarks' COPY cases:
// all of them, or none with the case skipped and the reason given.
#ifndef BENCH_PG_CONNS_H
#define BENCH_PG_CONNS_H

#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdlib>
#include <vector>

inline std::vector<PGconn*> benchPgConnect(benchmark::State& state, int connections)
{
    std::vector<PGconn*> conns;
    const char* info = getenv("ZOR_BENCH_PGCONN");
    if (info == nullptr || *info == '\0') {
        state.SkipWithError("ZOR_BENCH_PGCONN unset: run through scripts/bench.sh");
        return conns;
    }
    for (int i = 0; i < connections; i++) {
        PGconn* c = PQconnectdb(info);
        if (PQstatus(c) != CONNECTION_OK) {
            PQfinish(c);
            for (PGconn* d : conns) {
                PQfinish(d);
            }
            conns.clear();
            state.SkipWithError("PostgreSQL unreachable");
            return conns;
        }
        conns.push_back(c);
    }
    return conns;
}

#endif  // BENCH_PG_CONNS_H
