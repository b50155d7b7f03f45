// A server program's use of the client library: many threads at once under one environment, each
// with connections of its own that it opens and closes, statements it prepares, binds, executes
// and fetches, errors it reads back, and cancels that one thread sends for another's statement.
// Each thread must see its own rows and its own errors, whatever the others do meanwhile.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/session/session_fixture.h"

namespace {

// The library's operation tables as a program linked against it has them: the client fixture
// empties them for its tests of single layers.
const QacHandleOps kLibHandleOps = gQacHandleOps;
const QacConnOps kLibConnOps = gQacConnOps;
const QacEngineOps kLibEngineOps = gQacEngineOps;

constexpr CodError kErrCancelled = 2094;

// Failures seen by the worker threads, kept as text for the main thread to report.
class Failures {
public:
    void add(const std::string& what)
    {
        std::lock_guard<std::mutex> g(mu_);
        list_.push_back(what);
    }
    // A failed call: the calling thread's error record says why.
    bool check(QacResult r, const std::string& what)
    {
        if (r < 0) {
            QacInt32 code = 0;
            QacChar* msg = nullptr;
            qacGetLastError(&code, &msg, nullptr, nullptr);
            add(what + ": " + std::to_string(code) + " " + msg);
            codCleanError();
        }
        return r >= 0;
    }
    std::string report() const { return list_.empty() ? "" : std::to_string(list_.size()) + " failures, the first: " + list_.front(); }

private:
    std::mutex mu_;
    std::vector<std::string> list_;
};

using Rows = std::vector<std::string>;

// Server output reaches the callback on the thread that asks for it.
thread_local Rows tLines;

QacResult collectLine(QacHandle, const QacChar* text)
{
    tLines.push_back(text);
    return 0;
}

class ThreadsTest : public CliTest {
protected:
    void SetUp() override
    {
        CliTest::SetUp();
        gQacHandleOps = kLibHandleOps;
        gQacConnOps = kLibConnOps;
        gQacEngineOps = kLibEngineOps;
        gQacTlsOps = kLinkTlsOps;
        url_ = hostOf(littleServer());
    }

    QacConnection* open(QacEnv* env, Failures& f, bool heartbeat = false)
    {
        QacHandle h = nullptr;
        if (!f.check(qacAllocHandle(QAC_HANDLE_DBC, env, &h), "connection")) {
            return nullptr;
        }
        CodUint8 on = heartbeat ? 1 : 0;
        // Each statement its own transaction: the switch of server output at the connect is one
        // too, and held open it would keep every sibling's switch waiting for the server's locks.
        CodUint32 autoCommit = 1;
        if (!f.check(qacSetConnAttr(h, QAC_ATTR_HEARTBEAT_ENABLED, &on, 1), "heartbeat") ||
            !f.check(qacSetConnAttr(h, QAC_ATTR_AUTOCOMMIT, &autoCommit, 4), "autocommit") ||
            !f.check(qacConnect(h, url_.c_str(), CodInt16(url_.size()), "DEMO", -2, "demo", -2), "connect") ||
            !f.check(qacSetConnAttr(h, static_cast<QacConnAttr>(QAC_ATTR_SERVER_OUTPUT),
                                    reinterpret_cast<QacVoid*>(&collectLine), sizeof(QacServerOutput)),
                     "server output")) {
            qacFreeHandle(QAC_HANDLE_DBC, h);
            return nullptr;
        }
        return static_cast<QacConnection*>(h);
    }

    // The rows of one department, each "empno|ename|hiredate|tag", through a prepared statement
    // with two bound parameters, fetched three rows at a time.
    static bool employees(QacHandle conn, CodInt32 dept, const std::string& tag, Rows& rows, Failures& f)
    {
        rows.clear();
        QacHandle s = nullptr;
        if (!f.check(qacAllocHandle(QAC_HANDLE_STMT, conn, &s), "statement")) {
            return false;
        }
        constexpr CodInt32 kWidth = 48;
        constexpr CodUint32 kRowset = 3;
        std::vector<std::vector<char>> bufs(4, std::vector<char>(kWidth * kRowset));
        std::vector<std::vector<QacInt32>> inds(4, std::vector<QacInt32>(kRowset));
        QacInt32 tagLen = QacInt32(tag.size());
        CodUint32 rowset = kRowset;
        bool ok =
            f.check(qacPrepare(s, "SELECT empno, ename, hiredate, ? FROM emp WHERE deptno = ? ORDER BY empno", -2),
                    "prepare") &&
            f.check(qacBindParameter(s, 1, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, const_cast<char*>(tag.c_str()),
                                     tagLen + 1, tagLen + 1, &tagLen),
                    "bind tag") &&
            f.check(qacBindParameter(s, 2, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, &dept, 4, 4, nullptr), "bind dept") &&
            f.check(qacExecute(s), "execute") &&
            f.check(qacSetStmtAttr(s, QAC_ATTR_ROWSET_SIZE, &rowset, 4), "rowset");
        for (QacUint16 c = 0; ok && c < 4; c++) {
            ok = f.check(qacBindColumn(s, c, QAC_SQLT_VARCHAR, bufs[c].data(), kWidth, inds[c].data()), "bind column");
        }
        while (ok) {
            QacUint32 got = 0;
            ok = f.check(qacFetch(s, &got), "fetch");
            if (!ok || got == 0) {
                break;
            }
            for (QacUint32 i = 0; i < got; i++) {
                std::string row;
                for (int c = 0; c < 4; c++) {
                    row += (c > 0 ? "|" : "") + (inds[c][i] == -1 ? std::string("NULL") : std::string(&bufs[c][i * kWidth]));
                }
                rows.push_back(row);
            }
        }
        ok = f.check(qacFreeHandle(QAC_HANDLE_STMT, s), "free statement") && ok;
        return ok;
    }

    // A statement the server refuses for a table of the thread's own name, placed at a column of
    // the thread's own: the error read back must be that statement's, not another thread's.
    static void ownError(QacHandle conn, int thread, int round, Failures& f)
    {
        QacHandle s = nullptr;
        if (!f.check(qacAllocHandle(QAC_HANDLE_STMT, conn, &s), "statement")) {
            return;
        }
        std::string table = "missing_t" + std::to_string(thread) + "_r" + std::to_string(round);
        std::string sql = "SELECT 1 FROM" + std::string(size_t(thread) + 1, ' ') + table;
        if (qacDirectExecute(s, sql.c_str(), -2) != -1) {
            f.add(sql + ": accepted");
        }
        QacInt32 code = 0;
        QacInt32 len = 0;
        QacChar msg[256];
        QacChar state[6];
        QacTextPos pos = {0, 0};
        if (f.check(qacGetDiagRec(&code, msg, sizeof(msg), &len, state, sizeof(state), &pos), "diagnostics")) {
            std::string text(msg);
            QacChar* last = nullptr;
            qacGetLastError(nullptr, &last, nullptr, nullptr);
            if (text.find(table) == std::string::npos || text != last || QacInt32(text.size()) != len ||
                pos.line != 1 || pos.column != QacInt32(15 + thread)) {
                f.add(sql + ": read back " + std::to_string(code) + " [" + std::to_string(pos.line) + ":" +
                      std::to_string(pos.column) + "] " + text);
            }
        }
        codCleanError();
        f.check(qacFreeHandle(QAC_HANDLE_STMT, s), "free statement");
    }

    // A temporary CLOB of the thread's own text, written and read back whole.
    static void ownLob(QacHandle conn, const std::string& tag, Failures& f)
    {
        QacLobLocator* loc = nullptr;
        if (!f.check(qacLobDescAlloc(conn, QAC_SQLT_CLOB, &loc), "locator")) {
            return;
        }
        std::string text;
        while (text.size() < 20000) {
            text += tag + ";";
        }
        CodUint64 n = text.size();
        if (f.check(qacLobCreateTemporary(conn, loc), "temporary LOB") &&
            f.check(qacLobWrite(conn, loc, &n, text.data(), text.size()), "LOB write")) {
            std::string back;
            char buf[4096];
            for (int guard = 0; guard < 100; guard++) {
                CodUint64 got = sizeof(buf);
                if (!f.check(qacLobRead(conn, loc, &got, buf, sizeof(buf)), "LOB read") || got == 0) {
                    break;
                }
                back.append(buf, got);
            }
            if (back != text) {
                f.add(tag + ": LOB read back " + std::to_string(back.size()) + " bytes: " + back.substr(0, 40));
            }
            f.check(qacLobFreeTemporary(conn, loc), "free temporary LOB");
        }
        f.check(qacLobDescFree2(loc), "free locator");
    }

    std::string url_;
};

// Threads under one environment open and close connections in a loop, some with a heartbeat, some
// keeping one connection for all their rounds; each round runs a bound query whose rows carry the
// thread's own value, a statement the server refuses, a temporary LOB and a line of server output,
// and checks each against its own.
TEST_F(ThreadsTest, ThreadsUnderOneEnvironmentSeeTheirOwnRowsAndErrors)
{
    QacHandle env = nullptr;
    ASSERT_EQ(qacAllocHandle(QAC_HANDLE_ENV, nullptr, &env), 0) << codGetLastErrorMsg();
    Failures setup;
    // The rows of each department as one thread alone reads them.
    const CodInt32 depts[] = {10, 20, 30, 40};
    std::vector<Rows> expected(4);
    {
        QacConnection* c = open(static_cast<QacEnv*>(env), setup);
        ASSERT_NE(c, nullptr) << setup.report();
        for (int d = 0; d < 4; d++) {
            ASSERT_TRUE(employees(c, depts[d], "x", expected[size_t(d)], setup)) << setup.report();
        }
        qacDisconnect(c);
        qacFreeHandle(QAC_HANDLE_DBC, c);
    }
    ASSERT_EQ(expected[0].size(), 3u);
    ASSERT_EQ(expected[3].size(), 0u);

    constexpr int kThreads = 6;
    constexpr int kRounds = 6;
    Failures f;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            const bool keep = t % 2 == 1;  // one connection for every round
            QacConnection* kept = nullptr;
            for (int r = 0; r < kRounds; r++) {
                QacConnection* c = keep && kept != nullptr ? kept : open(static_cast<QacEnv*>(env), f, t % 3 == 0);
                if (c == nullptr) {
                    return;
                }
                kept = keep ? c : nullptr;
                int d = (t + r) % 4;
                std::string tag = "t" + std::to_string(t) + "r" + std::to_string(r);
                Rows rows;
                if (employees(c, depts[d], tag, rows, f)) {
                    Rows want = expected[size_t(d)];
                    for (std::string& w : want) {
                        w = w.substr(0, w.size() - 1) + tag;
                    }
                    if (rows != want) {
                        f.add(tag + ": " + std::to_string(rows.size()) + " rows, the first " +
                              (rows.empty() ? "none" : rows.front()));
                    }
                }
                ownError(c, t, r, f);
                ownLob(c, tag, f);
                // A line of server output of the thread's own.
                QacHandle s = nullptr;
                std::string block = "BEGIN DBMS_OUTPUT.PUT_LINE('" + tag + "'); END";
                tLines.clear();
                if (f.check(qacAllocHandle(QAC_HANDLE_STMT, c, &s), "statement") &&
                    f.check(qacDirectExecute(s, block.c_str(), -2), "output") &&
                    f.check(qacPrintOutput(c), "print output") && tLines != Rows{tag}) {
                    f.add(tag + ": " + std::to_string(tLines.size()) + " lines of output, the first " +
                          (tLines.empty() ? "none" : tLines.front()));
                }
                f.check(qacFreeHandle(QAC_HANDLE_STMT, s), "free statement");
                if (!keep) {
                    qacDisconnect(c);
                    qacFreeHandle(QAC_HANDLE_DBC, c);
                }
            }
            if (kept != nullptr) {
                qacDisconnect(kept);
                qacFreeHandle(QAC_HANDLE_DBC, kept);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(f.report(), "");
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_ENV, env), 0);
}

// A thread logs in again and again to the server from which a sibling connection of the same environment is
// fetching dates on another thread: the session settings that the login brings are the ones the
// environment already holds, and the fetch converting with them meanwhile sees them unchanged.
TEST_F(ThreadsTest, LoginBesideAFetchLeavesTheEnvironmentsSettingsAlone)
{
    QacHandle env = nullptr;
    ASSERT_EQ(qacAllocHandle(QAC_HANDLE_ENV, nullptr, &env), 0) << codGetLastErrorMsg();
    Failures f;
    QacConnection* reader = open(static_cast<QacEnv*>(env), f);
    ASSERT_NE(reader, nullptr) << f.report();
    Rows want;
    ASSERT_TRUE(employees(reader, 20, "x", want, f)) << f.report();
    std::atomic<bool> done{false};
    std::thread login([&] {
        for (int i = 0; i < 6; i++) {
            QacConnection* c = open(static_cast<QacEnv*>(env), f);
            qacDisconnect(c);
            qacFreeHandle(QAC_HANDLE_DBC, c);
        }
        done = true;
    });
    do {
        Rows rows;
        if (employees(reader, 20, "x", rows, f) && rows != want) {
            f.add("rows while a sibling logs in: " + (rows.empty() ? std::string("none") : rows.front()));
        }
    } while (!done);
    login.join();
    EXPECT_EQ(f.report(), "");
    qacDisconnect(reader);
    qacFreeHandle(QAC_HANDLE_DBC, reader);
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_ENV, env), 0);
}

// Each of several threads runs a long statement while a thread of its own cancels it, beside
// threads that query on sibling connections of the same environment: each long statement ends
// with the cancel's error in its own thread and its connection goes on; the cancelling threads'
// records stay clean, and the queries beside them are untouched.
TEST_F(ThreadsTest, CancelsFromOtherThreadsEndOnlyTheirOwnStatements)
{
    QacHandle env = nullptr;
    ASSERT_EQ(qacAllocHandle(QAC_HANDLE_ENV, nullptr, &env), 0) << codGetLastErrorMsg();
    constexpr int kPairs = 3;
    constexpr int kQueriers = 2;
    Failures f;
    std::vector<QacConnection*> conns;
    for (int i = 0; i < kPairs + kQueriers; i++) {
        conns.push_back(open(static_cast<QacEnv*>(env), f));
        ASSERT_NE(conns.back(), nullptr) << f.report();
    }
    std::atomic<int> running{kPairs};
    std::atomic<bool> ended[kPairs] = {};
    std::vector<std::thread> threads;
    for (int p = 0; p < kPairs; p++) {
        QacConnection* c = conns[size_t(p)];
        // The statement's thread.
        threads.emplace_back([&, c, p] {
            QacHandle s = nullptr;
            if (!f.check(qacAllocHandle(QAC_HANDLE_STMT, c, &s), "statement")) {
                ended[p] = true;
                running--;
                return;
            }
            QacResult r = qacDirectExecute(s, "SELECT zts_sleep(20000) FROM dual", -2);
            QacInt32 code = 0;
            QacChar msg[128] = "";
            qacGetDiagRec(&code, msg, sizeof(msg), nullptr, nullptr, 0, nullptr);
            if (r != -1 || code != QacInt32(kErrCancelled) ||
                std::string(msg) != "user requested cancel of current operation") {
                f.add("statement " + std::to_string(p) + ": " + std::to_string(r) + " " + std::to_string(code) + " " +
                      msg);
            }
            codCleanError();
            f.check(qacFreeHandle(QAC_HANDLE_STMT, s), "free statement");
            ended[p] = true;
            running--;
        });
        // Its canceller: one cancel per request, sent once the request waits for its answer.
        threads.emplace_back([&, c, p] {
            while (__atomic_load_n(&c->wait.waiting, __ATOMIC_ACQUIRE) == 0) {
                if (ended[p]) {
                    return;
                }
                std::this_thread::yield();
            }
            if (f.check(qacCancel(c), "cancel " + std::to_string(p)) && codGetErrorCode() != 0) {
                f.add("cancel " + std::to_string(p) + " left " + codGetLastErrorMsg());
            }
        });
    }
    for (int q = 0; q < kQueriers; q++) {
        QacConnection* c = conns[size_t(kPairs + q)];
        threads.emplace_back([&, c, q] {
            // At least one query each, and more while the long statements run.
            for (int r = 0; r == 0 || running > 0; r++) {
                Rows rows;
                std::string tag = "q" + std::to_string(q) + "r" + std::to_string(r);
                if (employees(c, 10, tag, rows, f) && (rows.size() != 3 || rows[0].find(tag) == std::string::npos)) {
                    f.add(tag + ": " + std::to_string(rows.size()) + " rows");
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(f.report(), "");
    // Every connection takes the next statement as before.
    for (QacConnection* c : conns) {
        Rows rows;
        EXPECT_TRUE(employees(c, 20, "after", rows, f)) << f.report();
        EXPECT_EQ(rows.size(), 3u);
        qacDisconnect(c);
        EXPECT_EQ(qacFreeHandle(QAC_HANDLE_DBC, c), 0);
    }
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_ENV, env), 0);
}

// Environments allocated and freed by many threads at once, each with a connection and a query,
// beside connections of the process default environment: the process is set up once and the
// counts of environments and of the security engine's users come out right.
TEST_F(ThreadsTest, ThreadsAllocateAndFreeEnvironmentsAtOnce)
{
    constexpr int kThreads = 5;
    constexpr int kRounds = 4;
    Failures f;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; t++) {
        threads.emplace_back([&, t] {
            for (int r = 0; r < kRounds; r++) {
                // Every other round a connection of the process default environment.
                QacHandle env = nullptr;
                if ((t + r) % 2 == 0 && !f.check(qacAllocHandle(QAC_HANDLE_ENV, nullptr, &env), "environment")) {
                    return;
                }
                QacConnection* c = open(static_cast<QacEnv*>(env), f);
                Rows rows;
                std::string tag = "e" + std::to_string(t) + "r" + std::to_string(r);
                if (c != nullptr && employees(c, 30, tag, rows, f) &&
                    (rows.size() != 5 || rows[4].find(tag) == std::string::npos)) {
                    f.add(tag + ": " + std::to_string(rows.size()) + " rows");
                }
                qacDisconnect(c);
                qacFreeHandle(QAC_HANDLE_DBC, c);
                qacFreeHandle(QAC_HANDLE_ENV, env);
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(f.report(), "");
    EXPECT_EQ(gClientEnv.envCount, 0u);
    // A connection without an environment keeps the engine in use for the rest of the process.
    EXPECT_EQ(gClientEnv.encEngineRefCount, CodUint32(kThreads * kRounds / 2));
}

}  // namespace
