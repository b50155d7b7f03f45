// Sessions that write into one table of zortestd at once: each waits for the others' short
// transactions in turn and every row is stored; only a transaction held open past the lock wait
// makes a writer give up, with the lock error, and the writer's session goes on.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cli/exec/exec_fixture.h"

namespace {

using ConcurrentWritersTest = ExecTest;

constexpr CodError kErrLockTimeout = 2024;

// One writer's own session; every failure is kept as text for the main thread to report.
class Writer {
public:
    Writer(QacConnection* conn, const char* table, std::vector<std::string>& failures, std::mutex& mu)
        : conn_(conn), insert_(std::string("INSERT INTO ") + table + " VALUES (?, ?)"), failures_(failures), mu_(mu)
    {
    }

    bool ok(QacResult r, const std::string& what)
    {
        if (r != 0) {
            std::lock_guard<std::mutex> g(mu_);
            failures_.push_back(what + ": " + std::to_string(codGetErrorCode()) + " " + codGetLastErrorMsg());
            codCleanError();
        }
        return r == 0;
    }

    // rows rows of (id, n) from firstId on, as one array of bound values.
    bool insert(CodInt32 firstId, CodUint32 rows)
    {
        QacHandle h = nullptr;
        if (!ok(qacAllocHandle(QAC_HANDLE_STMT, conn_, &h), "statement")) {
            return false;
        }
        auto* s = static_cast<QacStatement*>(h);
        std::vector<CodInt32> ids(rows);
        std::vector<double> values(rows);
        for (CodUint32 i = 0; i < rows; i++) {
            ids[i] = firstId + CodInt32(i);
            values[i] = ids[i] / 100.0;
        }
        bool done = ok(qacPrepare(s, insert_.c_str(), -2), "prepare") &&
                    ok(qacBindParameter(s, 1, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, ids.data(), 4, 4, nullptr), "bind") &&
                    ok(qacBindParameter(s, 2, QAC_PARAM_INPUT, QAC_SQLT_DOUBLE, values.data(), 8, 8, nullptr), "bind");
        s->attr.paramsetSize = rows;
        done = done && ok(qacExecute(s), "insert at " + std::to_string(firstId));
        qacFreeHandle(QAC_HANDLE_STMT, s);
        return done;
    }

private:
    QacConnection* conn_;
    std::string insert_;
    std::vector<std::string>& failures_;
    std::mutex& mu_;
};

TEST_F(ConcurrentWritersTest, SessionsInsertingIntoOneTableAllStoreEveryRow)
{
    ZorTestServer& server = littleServer();
    login(server);
    run("DROP TABLE IF EXISTS writers");
    run("CREATE TABLE writers (id INTEGER PRIMARY KEY, n NUMBER(10,2))");
    constexpr int kWriters = 8;
    constexpr int kRounds = 15;
    constexpr int kInserts = 5;  // a transaction's array inserts before its commit
    constexpr CodUint32 kRows = 10;
    std::vector<std::string> failures;
    std::mutex mu;
    std::vector<QacConnection*> conns;
    for (int w = 0; w < kWriters; w++) {
        conns.push_back(newConn(env_));
        ASSERT_EQ(qacConnect(conns.back(), hostOf(server).c_str(), -2, "DEMO", -2, "demo", -2), 0)
            << codGetLastErrorMsg();
    }
    std::vector<std::thread> threads;
    for (int w = 0; w < kWriters; w++) {
        threads.emplace_back([&, w] {
            Writer writer(conns[size_t(w)], "writers", failures, mu);
            for (int r = 0; r < kRounds; r++) {
                // Every other transaction is one array insert in autocommit, the rest several
                // inserts committed by the client: a writer's transaction spans its round trips.
                bool alone = r % 2 == 0;
                conns[size_t(w)]->attr.autoCommit = alone ? COD_TRUE : COD_FALSE;
                bool done = true;
                for (int i = 0; i < (alone ? 1 : kInserts) && done; i++) {
                    done = writer.insert(CodInt32(((w * kRounds + r) * kInserts + i) * int(kRows)), kRows);
                }
                if (!alone) {
                    writer.ok(done ? qacCommit(conns[size_t(w)]) : qacRollback(conns[size_t(w)]), "end");
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    for (QacConnection* c : conns) {
        qacDisconnect(c);
        qacFreeConn(c);
    }
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures, the first: " << failures.front();
    const int expected = kWriters * ((kRounds + 1) / 2 + kRounds / 2 * kInserts) * int(kRows);
    EXPECT_EQ(select("SELECT count(*), count(DISTINCT id), sum(n) * 100 - sum(id) FROM writers"),
              (Rows{{std::to_string(expected), std::to_string(expected), "0"}}));
    qacDisconnect(conn_);
}

// Writers that wait for a transaction get their turn in the order they came: one that has waited
// long is not overtaken by one that came later.
TEST_F(ConcurrentWritersTest, WaitingWritersTakeTheirTurnInTheOrderTheyCame)
{
    ZorTestServer& server = littleServer();
    login(server);
    run("DROP TABLE IF EXISTS fair");
    run("CREATE TABLE fair (seq INTEGER PRIMARY KEY, who VARCHAR(1))");
    conn_->attr.autoCommit = COD_FALSE;
    run("INSERT INTO fair (seq, who) VALUES (1, 'H')");  // held until both others wait

    // A writer's request has reached the server once the trace shows it.
    auto arrived = [&](const std::string& sql) {
        for (const TracedPacket& t : readTrace(server)) {
            if (t.fromClient && t.hex.find(hexOf(sql)) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    std::vector<QacConnection*> conns;
    std::vector<std::thread> threads;
    std::vector<QacResult> results(2, -1);
    for (const char* who : {"A", "B"}) {
        // Each writer numbers its row after the rows committed before its turn, so the numbers
        // give the order in which the writers were let in.
        std::string sql = std::string("INSERT INTO fair (seq, who) SELECT COUNT(*) + 1, '") + who + "' FROM fair";
        conns.push_back(newConn(env_));
        ASSERT_EQ(qacConnect(conns.back(), hostOf(server).c_str(), -2, "DEMO", -2, "demo", -2), 0)
            << codGetLastErrorMsg();
        QacConnection* c = conns.back();
        QacResult* result = &results[conns.size() - 1];
        threads.emplace_back([c, sql, result] { *result = directExec(c, sql, 0, 1); });
        while (!arrived(sql)) {
            std::this_thread::yield();
        }
    }
    ASSERT_EQ(qacCommit(conn_), 0) << codGetLastErrorMsg();
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(results, (std::vector<QacResult>{0, 0}));
    conn_->attr.autoCommit = COD_TRUE;
    EXPECT_EQ(select("SELECT who FROM fair ORDER BY seq"), (Rows{{"H"}, {"A"}, {"B"}}));
    for (QacConnection* c : conns) {
        qacDisconnect(c);
        qacFreeConn(c);
    }
    qacDisconnect(conn_);
}

TEST_F(ConcurrentWritersTest, OnlyATransactionHeldPastTheLockWaitRefusesAWriter)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--lock-timeout", "300"}));
    login(server);
    run("CREATE TABLE held (id INTEGER PRIMARY KEY, n NUMBER(10,2))");
    QacConnection* other = newConn(env_);
    ASSERT_EQ(qacConnect(other, hostOf(server).c_str(), -2, "DEMO", -2, "demo", -2), 0) << codGetLastErrorMsg();
    other->attr.autoCommit = COD_TRUE;

    conn_->attr.autoCommit = COD_FALSE;
    run("INSERT INTO held VALUES (1, 0.01)");  // held open from here on
    std::vector<std::string> failures;
    std::mutex mu;
    Writer writer(other, "held", failures, mu);
    EXPECT_FALSE(writer.insert(2, 3));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "insert at 2: " + std::to_string(kErrLockTimeout) + " lock timeout");
    EXPECT_EQ(directExec(other, "SELECT count(*) FROM held"), 0) << codGetLastErrorMsg();  // readers go on

    ASSERT_EQ(qacCommit(conn_), 0) << codGetLastErrorMsg();
    EXPECT_TRUE(writer.insert(2, 3)) << failures.back();
    conn_->attr.autoCommit = COD_TRUE;
    EXPECT_EQ(select("SELECT count(*) FROM held"), (Rows{{"4"}}));
    qacDisconnect(other);
    qacFreeConn(other);
    qacDisconnect(conn_);
}

}  // namespace
