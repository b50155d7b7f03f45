// Clients of several zortestd servers with the library's own heartbeat and failover operations in
// place, heartbeat waits shortened, a fixed random number for the load-balancing walks, and
// readers of the servers' traces and of the process's thread names.
#ifndef TESTS_CLI_HA_HA_FIXTURE_H
#define TESTS_CLI_HA_HA_FIXTURE_H

#include <dirent.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "algorithm/oxi_algorithm.h"
#include "cli/exec/exec_fixture.h"
#include "qac_ha_internal.h"
#include "qac_heartbeat_internal.h"

// The operation tables as the library fills them (the client fixture empties them for each test).
inline const QacConnOps kLibConnOps = gQacConnOps;
inline const QacHandleOps kLibHandleOps = gQacHandleOps;

inline CodUint32 gFixedRandom = 0;
inline CodUint32 fixedRandom()
{
    return gFixedRandom;
}

// A setting of the library changed for the rest of a scope and put back at its end, whatever the
// test's outcome.
template <typename T>
class ScopedSetting {
public:
    ScopedSetting(T& setting, T value) : setting_(setting), saved_(setting) { setting_ = value; }
    ~ScopedSetting() { setting_ = saved_; }
    ScopedSetting(const ScopedSetting&) = delete;
    ScopedSetting& operator=(const ScopedSetting&) = delete;

private:
    T& setting_;
    T saved_;
};

// What a client sent a server, from its trace.
struct ServerLog {
    std::set<unsigned long long> heartbeatLinks;  // links whose login carried the heartbeat flag
    int heartbeatLogins = 0;
    int userLogins = 0;
    std::vector<unsigned long long> pingLinks;    // one per ping
    std::vector<std::string> texts;               // hex of every client packet

    // Whether any client packet carried text.
    bool sent(const std::string& text) const
    {
        std::string hex = hexOf(text);
        for (const std::string& t : texts) {
            if (t.find(hex) != std::string::npos) {
                return true;
            }
        }
        return false;
    }
};

inline ServerLog readServerLog(const ZorTestServer& s)
{
    ServerLog log;
    for (const TracedPacket& p : readTrace(s)) {
        if (!p.fromClient) {
            continue;
        }
        log.texts.push_back(p.hex);
        if (p.cmd() == CMD_LOGIN && p.hex.size() >= 32) {
            // Body: version (4), method, role, server mode, flags.
            unsigned mode = std::stoul(p.hex.substr(28, 2), nullptr, 16);
            unsigned flags = std::stoul(p.hex.substr(30, 2), nullptr, 16);
            if ((flags & 1) != 0 && mode == DEDICATE_MODE) {
                log.heartbeatLogins++;
                log.heartbeatLinks.insert(p.link);
            } else {
                log.userLogins++;
            }
        } else if (p.cmd() == CMD_PING) {
            log.pingLinks.push_back(p.link);
        }
    }
    return log;
}

// The names of this process's heartbeat threads.
inline std::multiset<std::string> heartbeatThreads()
{
    std::multiset<std::string> names;
    DIR* dir = opendir("/proc/self/task");
    if (dir == nullptr) {
        return names;
    }
    while (dirent* d = readdir(dir)) {
        std::ifstream in(std::string("/proc/self/task/") + d->d_name + "/comm");
        std::string name;
        if (std::getline(in, name) && name.rfind("HEART_BEAT", 0) == 0) {
            names.insert(name);
        }
    }
    closedir(dir);
    return names;
}

// Polls cond until it holds; false after a generous limit. For events of other threads and
// processes, never for a time that passes.
inline bool eventually(const std::function<bool()>& cond, int seconds = 30)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// Whether the heartbeat threads come to be those named: a thread joined a moment ago may still be
// listed until the kernel has let go of it.
inline bool heartbeatThreadsBecome(const std::multiset<std::string>& want)
{
    return eventually([&] { return heartbeatThreads() == want; });
}

class HaTest : public ExecTest {
protected:
    void SetUp() override
    {
        ExecTest::SetUp();
        gQacConnOps = kLibConnOps;
        gQacHandleOps = kLibHandleOps;
        gQacHbWaits = QacHbWaits{10, 20, 5000};
        gQacHaRandom = fixedRandom;
        gFixedRandom = 0;
    }
    void TearDown() override
    {
        for (QacConnection* c : conns_) {
            qacFreeConn(c);
        }
        conns_.clear();
        ExecTest::TearDown();
        gQacHbWaits = QacHbWaits{2000, 20000, 60000};
        gQacHaRandom = codRandomGetUint32;
    }

    // A started server of the test's own; the test fails when it does not come up.
    ZorTestServer& server(const std::vector<std::string>& extra = {})
    {
        servers_.push_back(std::make_unique<ZorTestServer>());
        EXPECT_TRUE(servers_.back()->start(extra));
        return *servers_.back();
    }

    static std::string hosts(std::initializer_list<const ZorTestServer*> list)
    {
        std::string out;
        for (const ZorTestServer* s : list) {
            out += (out.empty() ? "" : ",") + hostOf(*s);
        }
        return out;
    }

    // A new connection of env, freed at the end of the test.
    QacConnection* newConnOf(QacEnv* env, bool watched)
    {
        QacConnection* c = newConn(env);
        CodUint8 on = watched ? 1 : 0;
        EXPECT_EQ(qacSetConnAttr(c, QAC_ATTR_HEARTBEAT_ENABLED, &on, 1), 0);
        conns_.push_back(c);
        return c;
    }

    // Connects c as DEMO with autocommit on; the result of the connect.
    static QacResult login(QacConnection* c, const std::string& url)
    {
        QacResult r = qacConnect(c, url.c_str(), static_cast<CodInt16>(url.size()), "DEMO", -2, "demo", -2);
        c->attr.autoCommit = COD_TRUE;
        return r;
    }

    // A new connection of the test's environment, logged in; null (and a failed test) otherwise.
    QacConnection* open(const std::string& url, bool watched = false)
    {
        QacConnection* c = newConnOf(env_, watched);
        if (login(c, url) != 0) {
            ADD_FAILURE() << url << ": " << codGetLastErrorMsg();
            return nullptr;
        }
        return c;
    }

    static QacStatement* stmtOf(QacConnection* c)
    {
        QacHandle stmt = nullptr;
        EXPECT_EQ(qacAllocHandle(QAC_HANDLE_STMT, c, &stmt), 0) << codGetLastErrorMsg();
        return static_cast<QacStatement*>(stmt);
    }

    // The first value of a query's first row, "<error>" when it fails.
    static std::string scalar(QacConnection* c, const std::string& sql)
    {
        QacStatement* s = stmtOf(c);
        if (s == nullptr) {
            return "<error>";
        }
        std::string out = "<error>";
        if (qacDirectExecute(s, sql.c_str(), -2) >= 0) {
            Rows rows = fetchAll(s);
            out = rows.empty() ? "<no row>" : rows[0][0];
        }
        qacFreeHandle(QAC_HANDLE_STMT, s);
        return out;
    }

    static QacResult exec(QacConnection* c, const std::string& sql)
    {
        QacStatement* s = stmtOf(c);
        QacResult r = qacDirectExecute(s, sql.c_str(), -2);
        CodUint32 depth = codGetErrorStackDepth();
        CodError code = codGetErrorCode();
        CodTextPos pos = codGetErrorPos();
        qacFreeHandle(QAC_HANDLE_STMT, s);
        codRestoreError(code, depth, pos);
        return r;
    }

    // The heartbeat entries of env that still hold a server.
    static std::vector<QacHeartBeat*> liveEntries(QacEnv* env)
    {
        std::vector<QacHeartBeat*> out;
        List* list = env->heartBeats.heartBeatList;
        for (CodUint32 i = 0; list != nullptr && i < list->count; i++) {
            QacHeartBeat* e = static_cast<QacHeartBeat*>(listGet(list, i));
            if (!e->isFree) {
                out.push_back(e);
            }
        }
        return out;
    }

    // Waits until the threads of env's entries run (and so carry their names).
    static void waitThreadsNamed(QacEnv* env)
    {
        for (QacHeartBeat* e : liveEntries(env)) {
            if (e->threadCtx != nullptr) {
                CodThread* t = &e->threadCtx->thread;
                ASSERT_TRUE(eventually([t] { return __atomic_load_n(&t->id, __ATOMIC_ACQUIRE) != 0; }));
            }
        }
    }

    std::vector<std::unique_ptr<ZorTestServer>> servers_;
    std::vector<QacConnection*> conns_;
};

#endif  // TESTS_CLI_HA_HA_FIXTURE_H
