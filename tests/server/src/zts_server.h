/*
 * zts_server.h
 *    The substitute database server: settings, links with the packet trace and fault injection,
 *    the session registry that cancel requests search, and one session per link.
 */
#ifndef ZTS_SERVER_H
#define ZTS_SERVER_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "zts_auth.h"
#include "zts_catalog.h"
#include "zts_lob.h"
#include "zts_wire.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
typedef struct sqlite3 sqlite3;

namespace zts {

enum class Fault { None, Drop, MidPacket, Silent, BadHead, Oversize, SilentCancel };

// The release the login information text names by default.
constexpr const char* kServerRelease = "1.0.0.0";

struct Settings {
    std::string dataDir;              // the database and the local socket live here, nothing else
    uint16_t port = 0;                // 0: ephemeral
    std::string portFile;             // the bound port is written here (and to standard output)
    bool localSocket = false;         // also listen on <dataDir>/zordb.ipc
    bool bigEndian = false;           // announced order of heads and bodies
    uint32_t packetSize = 131072;
    uint32_t maxVersion = 0x1000009;  // login versions above it are refused
    uint8_t encryMode = 0;            // greeting mode; 2 switches the link to TLS
    std::string certFile, keyFile;    // TLS server certificate and key
    uint16_t charset = 2;             // UTF8
    std::string usersFile;
    std::vector<std::string> fixtures;  // SQL files run when the database is created
    std::string tracePath;
    std::string logPath;
    bool splitRows = false;           // rows that do not fit are cut between columns
    bool discardRows = false;         // INSERT ... VALUES rows with parameters are read and counted, not stored
    Fault fault = Fault::None;
    uint32_t faultAfter = 0;          // acknowledgements sent normally before the fault
    uint64_t maxSteps = 0;            // SQLite steps a request may take, 0 for no limit; sleeps end at once
    std::vector<std::pair<uint8_t, std::string>> storedLobs;  // LOB type and data, stored with ids from 1
    bool replay = false;              // serve the replayed result (zts_replay.h)
    uint64_t replayRows = 0;          // its row count
    uint32_t lockTimeoutMs = 10000;   // how long a writer waits for another session's transaction
    std::string role = "primary";     // the role views' answer; "none": no role or session views
    int64_t userSessions = -1;        // the user-session count to answer, -1: the sessions logged in
    std::string debugScript;          // the scripted debugger's programs (zts_debug.cpp)
    std::string logonInfo;            // the login information text; empty: the default naming the user
    std::string logonInfoUser;        // when set, only this user gets logonInfo; the others the default
    bool lbac = false;                // label security present: its views answer
    std::string noLbacUser;           // with lbac: this user is refused the label views all the same
    std::string nodeType = "none";    // V$NODE's rows: none, or one node of this kind
    std::string journalPath;          // one JSON line per login, SQL text and user change
    std::string outcomesPath;         // texts that fail with a set error without running
    uint32_t dnGroups = 0;            // multi-node: the main listener is the coordinator of this many groups
    uint32_t dnDown = 0;              // the group whose primary node NODE_INFO$ shows down, 0 for none
    bool help = false;                // --help: print the usage and start nothing
};

// Parses the command line; false with a message on a bad option. --help (or -h) ends the parse
// with help set, whatever else is given.
bool parseSettings(int argc, char** argv, Settings& s, std::string& err);

// The server's log; a malformed packet is reported here, never by ending the process.
void logLine(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void openLog(const std::string& path);

// One packet per line: link id, direction ("<" received, ">" sent) and the bytes in hex.
class Trace {
public:
    bool open(const std::string& path);
    void packet(uint64_t link, bool in, const uint8_t* p, size_t n);

private:
    std::mutex mu_;
    FILE* f_ = nullptr;
};

// A request as the client sent it: the command of its first packet and the body of each packet.
struct Message {
    uint8_t cmd = 0;
    uint8_t cmdVer = 0;
    std::vector<std::vector<uint8_t>> bodies;
};

class Link {
public:
    Link(int fd, uint64_t id, const Settings& s, Trace* trace);
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    uint64_t id() const { return id_; }
    bool sendGreeting();
    bool startTls(SSL_CTX* ctx);
    // Sends one acknowledgement packet; fault injection acts here. False: the link is gone.
    bool send(OutPacket& p);
    // Sends one acknowledgement already framed in b, the same way; b may be changed by a fault.
    bool sendRaw(std::vector<uint8_t>& b);
    // Reads a whole request; false at the end of the link or on a malformed packet (logged).
    // single: one packet only, whatever its more-data flag says (moreData tells it).
    bool read(Message& m, bool single = false, bool* moreData = nullptr);
    void close();
    // The silent fault has struck: nothing more is answered.
    bool silent() const { return silent_; }
    // Whether a request has begun to arrive: its first head was read since clearStarted(), or
    // bytes wait on the socket. Safe from another thread.
    bool requestArriving() const;
    void clearStarted() { started_ = false; }

private:
    bool readExact(uint8_t* p, size_t n);
    bool writeAll(const uint8_t* p, size_t n);

    std::atomic<int> fd_;
    std::atomic<bool> started_{false};
    uint64_t id_;
    const Settings& s_;
    Trace* trace_;
    SSL* ssl_ = nullptr;
    uint32_t acks_ = 0;
    bool silent_ = false;
};

class Session;
struct ParamSet;

/*
 * The writers of one database take turns: one session's transaction writes at a time and the
 * others wait in the order they asked, each for no longer than the lock wait. SQLite's own busy
 * handler polls and lets a late writer overtake one that has waited long, so that a steady stream
 * of short transactions could starve a writer past its limit.
 */
class WriteTurns {
public:
    // True once owner's turn has come (at once when it holds it); false when waitMs ran out first
    // or stop() said to give up, checked while waiting.
    bool take(uint64_t owner, uint32_t waitMs, const std::function<bool()>& stop);
    void give(uint64_t owner);

private:
    std::mutex mu_;
    std::condition_variable cv_;
    uint64_t holder_ = 0;
    std::deque<uint64_t> waiting_;
};

class Server {
public:
    explicit Server(Settings s);
    ~Server();
    // Opens the database, loads the fixtures and users, binds the listeners.
    bool start(std::string& err);
    // Accepts links until stop() or a signal; one thread per link.
    void run();
    void stop();
    uint16_t port() const { return port_; }

    const Settings& settings() const { return s_; }
    Users& users() { return users_; }
    Trace* trace() { return &trace_; }
    LobStore& lobs() { return lobs_; }
    const std::vector<Outcome>& outcomes() const { return outcomes_; }
    // Appends one line to the journal, when there is one.
    void journal(const std::string& line);
    // Node 0 is the main listener's database; nodes 1 to dnGroups the data nodes' own.
    std::string dbPath(uint32_t node = 0) const
    {
        return s_.dataDir + (node == 0 ? std::string("/zortestd.db") : "/zortestd_dn" + std::to_string(node) + ".db");
    }
    // The SYS dictionary attached to a node's database.
    std::string sysPath(uint32_t node = 0) const
    {
        return s_.dataDir + "/zortestd_sys" + (node == 0 ? std::string() : std::to_string(node)) + ".db";
    }
    // The login audit trail lives apart, so that logging a login never waits on users' writes.
    std::string auditPath() const { return s_.dataDir + "/zortestd_audit.db"; }

    // Session registry for cancel requests.
    uint16_t addSession(Session* s, uint32_t& key);
    void removeSession(uint16_t sid);
    // Sessions logged in and not yet ended.
    size_t sessionCount();
    // The parameter rows decoded for INSERTs, stored or discarded alike, and the sum (mod 2^64) of
    // each row's hash over its values in their wire form: the same rows give the same sum in any order.
    void countDecodedRows(const ParamSet& ps);
    uint64_t rowsDecoded() const { return rowsDecoded_.load(std::memory_order_relaxed); }
    uint64_t rowsChecksum() const { return rowsChecksum_.load(std::memory_order_relaxed); }
    // The turns of a node's writers.
    WriteTurns& writeTurns(uint32_t node);
    // Interrupts the request running in session sid when the key matches; false otherwise.
    bool cancel(uint16_t sid, uint32_t key);

    // The data nodes' listeners and their rows in every node's SYS dictionary.
    bool startDataNodes(std::string& err);
    // Serves one accepted link on the calling thread until it ends; the link is closed after.
    void serve(int fd, uint32_t node = 0);

private:
    Settings s_;
    Users users_;
    Trace trace_;
    LobStore lobs_;
    std::vector<Outcome> outcomes_;
    std::mutex journalMu_;
    int journalFd_ = -1;
    int tcpFd_ = -1;
    int ipcFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    std::vector<int> dnFds_;          // the data nodes' listeners, group g at g - 1
    std::vector<uint16_t> dnPorts_;
    uint16_t port_ = 0;
    SSL_CTX* tls_ = nullptr;
    std::atomic<uint64_t> nextLink_{1};
    std::atomic<uint64_t> rowsDecoded_{0};
    std::atomic<uint64_t> rowsChecksum_{0};
    std::mutex mu_;
    std::map<uint16_t, std::pair<Session*, uint32_t>> sessions_;  // session and its key
    uint16_t nextSid_ = 1;
    std::map<uint32_t, WriteTurns> writeTurns_;  // by node, under mu_
};

}  // namespace zts

#endif
