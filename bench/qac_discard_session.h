// A session of the client benchmarks that send rows: zortestd on loopback started with
// --discard-rows (rows read, bound and counted by the server, never stored) and without a packet
// trace, a connection in UTF8 and one statement handle; and the calling thread's CPU clock.
#ifndef BENCH_QAC_DISCARD_SESSION_H
#define BENCH_QAC_DISCARD_SESSION_H

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "qacli.h"
#include "string/oxi_charset.h"
#include "support/zortestd_fixture.h"

inline const char* benchLastError()
{
    QacChar* msg = nullptr;
    qacGetLastError(nullptr, &msg, nullptr, nullptr);
    return msg != nullptr ? msg : "";
}

[[noreturn]] inline void benchFail(const char* what)
{
    fprintf(stderr, "%s: %s\n", what, benchLastError());
    abort();
}

// Nanoseconds of CPU time the calling thread has used.
inline double threadCpuNs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

struct DiscardSession {
    ZorTestServer server;
    QacEnv* env = nullptr;
    QacConnection* conn = nullptr;
    QacHandle stmt = nullptr;

    DiscardSession()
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
            benchFail("no session");
        }
        if (qacAllocHandle(QAC_HANDLE_STMT, conn, &stmt) != 0) {
            benchFail("no statement");
        }
    }
    // Runs each statement directly; the first failure ends the benchmark.
    void run(std::initializer_list<const char*> sqls)
    {
        for (const char* sql : sqls) {
            if (qacDirectExecute(stmt, sql, -2) != 0) {
                benchFail(sql);
            }
        }
    }
};

#endif  // BENCH_QAC_DISCARD_SESSION_H
