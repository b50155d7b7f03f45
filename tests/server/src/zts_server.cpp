/*
 * zts_server.cpp
 *    Listeners, links (framing on the socket, TLS, packet trace, fault injection), the session
 *    registry and the start-up of the substitute server's database.
 */
#include "zts_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "zts_audit.h"
#include "zts_batch.h"
#include "zts_convert.h"
#include "zts_ddl.h"
#include "zts_dstb.h"
#include "zts_ha.h"
#include "zts_replay.h"
#include "zts_session.h"
#include "zts_sql.h"

namespace zts {
namespace {

// The users CREATE USER made are in the dictionary with their verifiers: after a restart on the
// same data folder they log in again. A users file's entry of the same name is kept.
bool loadCreatedUsers(const std::string& path, Users& users, std::string& err)
{
    // Opened read-only, as this just reads what earlier runs stored. SQLite can hand back a handle
    // even when opening fails, so the close below runs on both paths.
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
              sqlite3_prepare_v2(db, "SELECT USERNAME, PASSWORD FROM zts_cat_users", -1, &st, nullptr) == SQLITE_OK;
    int rc = SQLITE_DONE;
    while (ok && (rc = sqlite3_step(st)) == SQLITE_ROW) {
        const unsigned char* name = sqlite3_column_text(st, 0);
        const unsigned char* verifier = sqlite3_column_text(st, 1);
        User u;
        // A row without a name or verifier, or one that createdUser turns down, is skipped and
        // does not stop the start.
        if (name != nullptr && verifier != nullptr &&
            createdUser(reinterpret_cast<const char*>(name), reinterpret_cast<const char*>(verifier), u)) {
            users.add(u);
        }
    }
    // The loop also ends on an error, so only SQLITE_DONE shows that all the users were read.
    ok = ok && rc == SQLITE_DONE;
    if (!ok) {
        // The message is taken before the handle is closed, as it belongs to the handle.
        err = "cannot read the users of " + path + ": " + sqlite3_errmsg(db);
    }
    sqlite3_finalize(st);
    sqlite3_close_v2(db);
    return ok;
}

// Guards gLog and the writing of a line, so that lines from different link threads do not mix.
std::mutex gLogMu;
FILE* gLog = nullptr;

// The server identify number of the greeting, compared by the client byte for byte.
constexpr uint8_t kIdentify[8] = {'Z', 'O', 'R', 'D', 'B', 'S', 'R', 'V'};

// Requests longer than this in all their packets are refused; it bounds what one link can make
// the server hold.
constexpr size_t kMaxMessage = 64u << 20;

}  // namespace

void openLog(const std::string& path)
{
    // With an empty path, or when the file cannot be opened, gLog stays null and logLine writes to
    // stderr.
    std::lock_guard<std::mutex> lock(gLogMu);
    if (!path.empty()) {
        gLog = fopen(path.c_str(), "a");
    }
}

void logLine(const char* fmt, ...)
{
    char msg[1024];
    va_list ap;
    va_start(ap, fmt);
    // A message longer than the buffer is cut at 1023 characters. Formatting happens before the
    // lock is taken, so threads wait for the writing alone.
    vsnprintf(msg, sizeof msg, fmt, ap);
    va_end(ap);
    time_t now = time(nullptr);
    struct tm tmv;
    localtime_r(&now, &tmv);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tmv);
    std::lock_guard<std::mutex> lock(gLogMu);
    FILE* f = gLog != nullptr ? gLog : stderr;
    fprintf(f, "%s zortestd: %s\n", stamp, msg);
    // Flushed line by line, so the log is up to date even if the process ends abruptly.
    fflush(f);
}

bool Trace::open(const std::string& path)
{
    std::lock_guard<std::mutex> lock(mu_);
    // The trace holds the wire as it was, a login's credentials included where its scheme sends
    // them: only the owner may read it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    f_ = fd >= 0 ? fdopen(fd, "a") : nullptr;
    // When fdopen fails, no stream has taken over the descriptor, so it has to be closed here.
    if (fd >= 0 && f_ == nullptr) {
        ::close(fd);
    }
    return f_ != nullptr;
}

void Trace::packet(uint64_t link, bool in, const uint8_t* p, size_t n)
{
    // One lock for the whole line keeps the packets of links that run at the same time from
    // mixing.
    std::lock_guard<std::mutex> lock(mu_);
    // Without a trace file the call does nothing, so serve can hand the trace to each link in any
    // case.
    if (f_ == nullptr) {
        return;
    }
    // One line a packet: the link's number, < for received or > for sent, then the bytes in hex.
    std::string hex = toHex(p, n);
    fprintf(f_, "%llu %s %s\n", (unsigned long long)link, in ? "<" : ">", hex.c_str());
    fflush(f_);
}

// The options followed by a value; the others stand alone.
const std::string_view kValueOptions[] = {
    "--data",         "--port",       "--port-file",  "--packet-size",  "--max-version",     "--encry-mode",
    "--cert",         "--key",        "--users",      "--fixture",      "--trace",           "--log",
    "--fault",        "--fault-after", "--max-steps", "--stored-lob",   "--replay-rows",     "--lock-timeout",
    "--role",         "--user-sessions", "--debug-script", "--logon-info", "--logon-info-user", "--no-lbac-user",
    "--node-type",    "--journal",    "--outcomes",   "--dn-groups",    "--dn-down"};

bool parseSettings(int argc, char** argv, Settings& s, std::string& err)
{
    // Base 0 accepts decimal, 0x for hex and a leading 0 for octal, so 0x10 is 16 and 010 is 8.
    // Text left behind the digits, as in 10k, is refused, and so is a value above max.
    auto number = [&](const char* v, uint64_t max, uint64_t& out) {
        char* end = nullptr;
        errno = 0;
        unsigned long long x = strtoull(v, &end, 0);
        if (errno != 0 || end == v || *end != '\0' || x > max) {
            err = std::string("invalid number ") + v;
            return false;
        }
        out = x;
        return true;
    };
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        // Moves i on to the value, so it must run once per option; null means that the command
        // line has ended.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        uint64_t n = 0;
        const char* v = nullptr;
        if (a == "--help" || a == "-h") {
            // Returns before the checks at the end, so --help works without --data.
            s.help = true;
            return true;
        } else if (a == "--ipc") {
            s.localSocket = true;
        } else if (a == "--big-endian") {
            s.bigEndian = true;
        } else if (a == "--split-rows") {
            s.splitRows = true;
        } else if (a == "--discard-rows") {
            s.discardRows = true;
        } else if (a == "--tls") {
            // A short form of --encry-mode 2. Both write the same field, so the later one on the
            // command line wins.
            s.encryMode = 2;
        } else if (a == "--lbac") {
            s.lbac = true;
        } else if (std::find(std::begin(kValueOptions), std::end(kValueOptions), a) == std::end(kValueOptions)) {
            // Tested before a value is taken, so an unknown last option is reported as unknown and
            // not as lacking its value.
            err = "unknown option " + a;
            return false;
        } else if ((v = value()) == nullptr) {
            err = "option " + a + " needs a value";
            return false;
        } else if (parseHaOption(a, v, s, err) || parseDebugOption(a, v, s, err)) {
            // True with an empty err means that one of the two parsers has dealt with the option;
            // with a text in err, the option was theirs but its value was bad.
            if (!err.empty()) {
                return false;
            }
        } else if (a == "--data") {
            s.dataDir = v;
        } else if (a == "--port") {
            if (!number(v, 65535, n)) {
                return false;
            }
            s.port = uint16_t(n);
        } else if (a == "--port-file") {
            s.portFile = v;
        } else if (a == "--packet-size") {
            if (!number(v, 256u << 20, n) || n < 64) {
                // Replaces the text that number may have left in err, so a bad number and a size
                // out of range read the same.
                err = "packet size must be 64 bytes to 256 MiB";
                return false;
            }
            s.packetSize = uint32_t(n);
        } else if (a == "--max-version") {
            if (!number(v, 0xFFFFFFFFu, n)) {
                return false;
            }
            s.maxVersion = uint32_t(n);
        } else if (a == "--encry-mode") {
            if (!number(v, 255, n)) {
                return false;
            }
            s.encryMode = uint8_t(n);
        } else if (a == "--cert") {
            s.certFile = v;
        } else if (a == "--key") {
            s.keyFile = v;
        } else if (a == "--users") {
            s.usersFile = v;
        } else if (a == "--fixture") {
            s.fixtures.push_back(v);
        } else if (a == "--trace") {
            s.tracePath = v;
        } else if (a == "--log") {
            s.logPath = v;
        } else if (a == "--fault") {
            static const std::pair<const char*, Fault> faults[] = {{"drop", Fault::Drop},
                                                                   {"mid-packet", Fault::MidPacket},
                                                                   {"silent", Fault::Silent},
                                                                   {"bad-head", Fault::BadHead},
                                                                   {"oversize", Fault::Oversize},
                                                                   {"silent-cancel", Fault::SilentCancel}};
            bool found = false;
            for (auto& [name, f] : faults) {
                if (a == "--fault" && std::string(v) == name) {
                    s.fault = f;
                    found = true;
                }
            }
            if (!found) {
                err = std::string("unknown fault ") + v;
                return false;
            }
        } else if (a == "--max-steps") {
            if (!number(v, UINT64_MAX, s.maxSteps)) {
                return false;
            }
        } else if (a == "--stored-lob") {
            // TYPE:DATA, the LOB type id and the bytes of a stored LOB.
            char* end = nullptr;
            unsigned long type = strtoul(v, &end, 10);
            // The type must be followed directly by a colon. Only the first colon separates: 5:a:b
            // is type 5 with the data a:b.
            if (end == v || *end != ':' || type > 255) {
                err = "--stored-lob needs TYPE:DATA";
                return false;
            }
            s.storedLobs.emplace_back(uint8_t(type), std::string(end + 1));
        } else if (a == "--replay-rows") {
            if (!number(v, UINT64_MAX, s.replayRows)) {
                return false;
            }
            // Set apart from the row count, so --replay-rows 0 still turns the replayed table on,
            // with an empty result.
            s.replay = true;
        } else if (a == "--lock-timeout") {
            // The limit is that of a signed 32-bit integer, although the field is unsigned.
            if (!number(v, 0xFFFFFFFFu, n) || n > INT32_MAX) {
                err = std::string("invalid lock timeout ") + v;
                return false;
            }
            s.lockTimeoutMs = uint32_t(n);
        } else if (a == "--logon-info") {
            s.logonInfo = v;
        } else if (a == "--logon-info-user") {
            s.logonInfoUser = v;
        } else if (a == "--no-lbac-user") {
            s.noLbacUser = v;
        } else if (a == "--node-type") {
            s.nodeType = v;
        } else if (a == "--dn-groups") {
            if (!number(v, 64, n)) {
                return false;
            }
            s.dnGroups = uint32_t(n);
        } else if (a == "--dn-down") {
            if (!number(v, 64, n)) {
                return false;
            }
            s.dnDown = uint32_t(n);
        } else if (a == "--journal") {
            s.journalPath = v;
        } else if (a == "--outcomes") {
            s.outcomesPath = v;
        } else if (a == "--fault-after") {
            if (!number(v, 0xFFFFFFFFu, n)) {
                return false;
            }
            s.faultAfter = uint32_t(n);
        } else {
            err = "unknown option " + a;
            return false;
        }
    }
    if (s.dataDir.empty()) {
        err = "--data FOLDER is required";
        return false;
    }
    // Tests the mode and not the option, so --encry-mode 2 needs the two files as well.
    if (s.encryMode == 2 && (s.certFile.empty() || s.keyFile.empty())) {
        err = "--tls needs --cert and --key";
        return false;
    }
    return true;
}

Link::Link(int fd, uint64_t id, const Settings& s, Trace* trace) : fd_(fd), id_(id), s_(s), trace_(trace) {}

// The link owns its socket: when serve returns, for whatever reason, the descriptor is closed
// here.
Link::~Link() { close(); }

bool Link::requestArriving() const
{
    // After the first packet head has been read, the answer stays true and the socket is no longer
    // asked.
    if (started_) {
        return true;
    }
    // A timeout of 0 makes poll look without waiting, and nothing is taken from the socket.
    pollfd p{fd_, POLLIN, 0};
    return p.fd >= 0 && poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

void Link::close()
{
    // The TLS state goes before the socket it uses. Both fields are reset, so the destructor's
    // call after an earlier close does nothing.
    if (ssl_ != nullptr) {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
}

// Reads on until n bytes are there, since one call may bring fewer. False means that the peer
// ended the link, an error came up or the link was closed.
bool Link::readExact(uint8_t* p, size_t n)
{
    while (n > 0 && fd_ >= 0) {
        // SSL_read takes its length as an int, hence the cap; the loop fetches what remains.
        ssize_t got = ssl_ != nullptr ? SSL_read(ssl_, p, int(std::min<size_t>(n, 1 << 30))) : ::recv(fd_, p, n, 0);
        // A signal that interrupts recv is no failure, so the call is repeated. errno is looked at
        // for plain sockets alone.
        if (got < 0 && ssl_ == nullptr && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return false;
        }
        p += got;
        n -= size_t(got);
    }
    return n == 0;
}

bool Link::writeAll(const uint8_t* p, size_t n)
{
    while (n > 0 && fd_ >= 0) {
        // MSG_NOSIGNAL turns a write to a peer that has gone into an error return; otherwise
        // SIGPIPE would by default end the process.
        ssize_t put = ssl_ != nullptr ? SSL_write(ssl_, p, int(std::min<size_t>(n, 1 << 30)))
                                      : ::send(fd_, p, n, MSG_NOSIGNAL);
        if (put < 0 && ssl_ == nullptr && errno == EINTR) {
            continue;
        }
        if (put <= 0) {
            return false;
        }
        p += put;
        n -= size_t(put);
    }
    return n == 0;
}

// Sent in plain bytes ahead of any TLS handshake, because byte 1 tells the client which mode
// follows. It bypasses sendRaw, so it is not counted as an answer for --fault-after.
bool Link::sendGreeting()
{
    uint8_t g[kGreetingSize] = {0};
    g[0] = s_.bigEndian ? 1 : 0;
    g[1] = s_.encryMode;
    // Byte 0 announces the order in which the numbers from here on are written: the character set
    // in bytes 2 and 3, the packet size in bytes 4 to 7, with the identify number behind them.
    putU16(g + 2, s_.charset, s_.bigEndian);
    putU32(g + 4, s_.packetSize, s_.bigEndian);
    memcpy(g + 8, kIdentify, 8);
    if (trace_ != nullptr) {
        trace_->packet(id_, false, g, sizeof g);
    }
    return writeAll(g, sizeof g);
}

bool Link::startTls(SSL_CTX* ctx)
{
    ssl_ = SSL_new(ctx);
    // SSL_accept runs the server's side of the handshake and waits for the client. From here on,
    // readExact and writeAll use ssl_.
    if (ssl_ == nullptr || SSL_set_fd(ssl_, fd_) != 1 || SSL_accept(ssl_) != 1) {
        logLine("link %llu: TLS handshake failed", (unsigned long long)id_);
        close();
        return false;
    }
    return true;
}

bool Link::send(OutPacket& p)
{
    std::vector<uint8_t> b = p.finish();
    return sendRaw(b);
}

// Takes the buffer by reference and may change it, because two of the faults alter the head in
// place.
bool Link::sendRaw(std::vector<uint8_t>& b)
{
    // Once silent, an open link reports success without sending, so the session carries on as if
    // the client had its answer.
    if (silent_ || fd_ < 0) {
        return fd_ >= 0;
    }
    acks_++;
    // The first faultAfter answers go out untouched: with 3, the fourth is the first to be hit,
    // and with 0 it is the very first.
    if (s_.fault != Fault::None && acks_ > s_.faultAfter) {
        switch (s_.fault) {
        case Fault::Drop:
            logLine("link %llu: fault: link dropped", (unsigned long long)id_);
            close();
            return false;
        case Fault::MidPacket:
            logLine("link %llu: fault: link dropped inside a packet", (unsigned long long)id_);
            // Half of the bytes go out before the close, so the client is left waiting for the
            // rest of a packet.
            writeAll(b.data(), b.size() / 2);
            close();
            return false;
        case Fault::Silent:
            logLine("link %llu: fault: no more answers", (unsigned long long)id_);
            silent_ = true;
            return true;
        case Fault::BadHead:
            // Only one answer is spoiled; those after it are sent as they are.
            if (acks_ == s_.faultAfter + 1) {
                b[5] = 2;  // a result byte no acknowledgement has
            }
            break;
        case Fault::Oversize:
            if (acks_ == s_.faultAfter + 1) {
                // The size field claims one byte more than the greeting allowed, while the bytes
                // sent stay the same.
                putU32(b.data(), s_.packetSize + 1, s_.bigEndian);
            }
            break;
        case Fault::None:
        case Fault::SilentCancel:
            break;
        }
    }
    if (trace_ != nullptr) {
        // Comes after the faults, so the trace shows a changed head as it went out.
        trace_->packet(id_, false, b.data(), b.size());
    }
    return writeAll(b.data(), b.size());
}

// Collects the bodies of one request, joining packets for as long as their heads announce more.
// With single, it returns after one packet and moreData tells the caller whether others follow.
bool Link::read(Message& m, bool single, bool* moreData)
{
    m = Message{};
    size_t total = 0;
    for (;;) {
        uint8_t h[kHeadSize];
        if (!readExact(h, kHeadSize)) {
            // A link that ends between requests is the normal goodbye and is not logged; one that
            // ends after a first packet is.
            if (!m.bodies.empty()) {
                logLine("link %llu: malformed packet: link ended inside a request", (unsigned long long)id_);
            }
            return false;
        }
        started_ = true;
        Head head = decodeHead(h, s_.bigEndian);
        // Checked before anything is allocated, so the size in a head cannot ask for more than the
        // announced packet size. It also keeps the subtraction of kHeadSize below from wrapping.
        if (head.size < kHeadSize || head.size > s_.packetSize) {
            if (trace_ != nullptr) {
                trace_->packet(id_, true, h, kHeadSize);
            }
            logLine("link %llu: malformed packet: incorrect packet head size %u; link closed",
                    (unsigned long long)id_, head.size);
            return false;
        }
        std::vector<uint8_t> pkt(head.size);
        memcpy(pkt.data(), h, kHeadSize);
        if (!readExact(pkt.data() + kHeadSize, head.size - kHeadSize)) {
            logLine("link %llu: malformed packet: link ended inside a packet", (unsigned long long)id_);
            return false;
        }
        if (trace_ != nullptr) {
            trace_->packet(id_, true, pkt.data(), pkt.size());
        }
        // Counts the heads too, so many small packets reach the limit as surely as a few large
        // ones.
        total += head.size;
        if (total > kMaxMessage) {
            logLine("link %llu: malformed packet: request longer than %zu bytes; link closed",
                    (unsigned long long)id_, kMaxMessage);
            return false;
        }
        // The command comes from the first packet; the command fields of the following ones are
        // not looked at.
        if (m.bodies.empty()) {
            m.cmd = head.cmd;
            m.cmdVer = head.cmdVer;
        }
        m.bodies.emplace_back(pkt.begin() + kHeadSize, pkt.end());
        if (moreData != nullptr) {
            *moreData = (head.flags & kFlagMoreData) != 0;
        }
        if (single || (head.flags & kFlagMoreData) == 0) {
            return true;
        }
    }
}

Server::Server(Settings s) : s_(std::move(s)) {}

Server::~Server()
{
    if (journalFd_ >= 0) {
        ::close(journalFd_);
    }
    if (tcpFd_ >= 0) {
        ::close(tcpFd_);
    }
    if (ipcFd_ >= 0) {
        ::close(ipcFd_);
    }
    for (int fd : dnFds_) {
        ::close(fd);
    }
    for (int fd : wakeFd_) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    if (tls_ != nullptr) {
        SSL_CTX_free(tls_);
    }
}

void Server::journal(const std::string& line)
{
    if (journalFd_ < 0) {
        return;
    }
    // The line break is part of the same text, and the lock covers the whole loop, so a line stays
    // in one piece even when write takes it in parts.
    std::string text = line + "\n";
    std::lock_guard<std::mutex> g(journalMu_);
    size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(journalFd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            logLine("cannot write the journal: %s", strerror(errno));
            return;
        }
        done += size_t(n);
    }
}

namespace {

// ALTER SESSION SET CURRENT_SCHEMA = name: the name, upper case unless quoted.
bool currentSchemaOf(const std::string& stmt, std::string& schema)
{
    size_t eq = stmt.find('=');
    std::vector<std::string> w = firstWords(stmt, 4);
    if (w.size() < 4 || w[2] != "SET" || w[3] != "CURRENT_SCHEMA" || eq == std::string::npos) {
        return false;
    }
    std::string v = stmt.substr(eq + 1);
    // A value of blanks alone becomes empty here, and the last line then refuses it.
    v.erase(0, v.find_first_not_of(" \t\r\n"));
    v.erase(v.find_last_not_of(" \t\r\n;") + 1);
    // demo; gives DEMO, while "Demo" keeps its letters and loses its quotes.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') {
        schema = v.substr(1, v.size() - 2);
    } else {
        schema = v;
        for (char& c : schema) {
            c = char(toupper(static_cast<unsigned char>(c)));
        }
    }
    return !schema.empty();
}

bool runFixtures(sqlite3* db, const Settings& s, const std::vector<std::string>& schemas, std::string& err)
{
    // user_version is 0 in a new database and is set to 1 at the end of this function, so it tells
    // whether the script has already run.
    int version = 0;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
        version = sqlite3_column_int(st, 0);
    }
    sqlite3_finalize(st);
    if (version != 0) {
        return true;  // an existing database keeps its data
    }
    std::string script = "CREATE TABLE IF NOT EXISTS dual (dummy VARCHAR(1));\n"
                         "INSERT INTO dual SELECT 'X' WHERE NOT EXISTS (SELECT 1 FROM dual);\n" +
                         dictionaryScript() + nodeRowsScript(s.nodeType) + catalogScript() +
                         (s.replay ? replayCatalogScript() : std::string()) + tableDictionaryScript(schemas) +
                         batchDictionaryScript();
    // Counted before the fixtures are added, so that statements of the server's own script can be
    // told from theirs by position.
    size_t ownScript = splitStatements(script).size();  // the fixtures' statements follow
    for (const std::string& f : s.fixtures) {
        std::ifstream in(f, std::ios::binary);
        if (!in) {
            err = "cannot read fixture " + f;
            return false;
        }
        std::stringstream ss;
        ss << in.rdbuf();
        script += ss.str();
        // Ends a last statement that has no semicolon, which would otherwise run into the next
        // fixture.
        script += "\n;\n";
    }
    // Everything up to the COMMIT is one transaction: a failing statement leaves no half-filled
    // database, and the next start runs the script from the beginning.
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    // The column triggers are added once for a run of definitions, before the first statement
    // that may store a value: each addition reads the columns of every table.
    bool triggersDue = false;
    auto fail = [&](const std::string& why, const std::string& stmt) {
        // If the text carries a column fault, its own message is shown in place of the raw one.
        ColumnFault fault;
        err = "fixture statement failed: " + (columnFaultFrom(why, fault) ? fault.msg : why) + ": " + stmt;
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    };
    // A fixture that sets a current schema has its definitions owned by that user and recorded
    // in the catalogue, as a session's are; the others only get their storage.
    DdlContext owned{db, nullptr, "", "", schemas, true};
    std::vector<std::string> statements = splitStatements(script);
    for (size_t n = 0; n < statements.size(); n++) {
        const std::string& stmt = statements[n];
        Rewritten rw = rewriteSql(stmt, schemas);
        uint8_t kind = sqlKind(stmt);
        // Handled here and not passed to SQLite. It changes the owner of the definitions that
        // follow, across fixtures, until another such statement.
        if (n >= ownScript && kind == K_ALTER_SESSION) {
            std::string schema;
            if (!currentSchemaOf(stmt, schema)) {
                return fail("only ALTER SESSION SET CURRENT_SCHEMA = name", stmt);
            }
            owned.acting = owned.owner = schema;
            continue;
        }
        bool definition = kind == K_CREATE || kind == K_ALTER;
        std::string convErr;
        if (!definition && triggersDue) {
            if (!addColumnTriggers(db, convErr)) {
                return fail(convErr, stmt);
            }
            triggersDue = false;
        }
        // The triggers are taken away before the table changes. As an ALTER counts as a
        // definition, triggersDue brings them back before the next other statement or at the end.
        if (kind == K_ALTER) {
            dropColumnTriggers(db);
        }
        char* msg = nullptr;
        uint32_t code = 0;
        std::string why;
        // Without a current schema, even a definition takes the other branch and runs in its
        // rewritten form.
        if (!owned.owner.empty() && ddlClaims(stmt)) {
            if (!ddlRun(owned, stmt, code, why)) {
                return fail(why, stmt);
            }
        } else if (sqlite3_exec(db, rw.sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
            why = msg != nullptr ? msg : sqlite3_errmsg(db);
            sqlite3_free(msg);
            return fail(why, stmt);
        }
        triggersDue = triggersDue || definition;
    }
    std::string convErr;
    // Covers a script whose last statements are definitions, with nothing after them to bring the
    // triggers in.
    if (triggersDue && !addColumnTriggers(db, convErr)) {
        return fail(convErr, "the column triggers");
    }
    // Set inside the transaction, so the mark and the data become valid together.
    sqlite3_exec(db, "PRAGMA user_version = 1", nullptr, nullptr, nullptr);
    return sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
}

int listenOn(int family, const sockaddr* addr, socklen_t len, std::string& err)
{
    int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    if (fd < 0) {
        err = strerror(errno);
        return -1;
    }
    if (family == AF_INET) {
        // Lets a restarted server bind its port while connections of the previous run are still in
        // TIME_WAIT.
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    }
    if (bind(fd, addr, len) != 0 || listen(fd, 64) != 0) {
        // The text is built before close, which could change errno.
        err = std::string("cannot listen: ") + strerror(errno);
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool Server::start(std::string& err)
{
    // Comes first so that messages of the later steps reach the log file.
    openLog(s_.logPath);
    // A folder that is already there is fine, since its databases are then used again.
    if (mkdir(s_.dataDir.c_str(), 0700) != 0 && errno != EEXIST) {
        err = "cannot create data folder " + s_.dataDir + ": " + strerror(errno);
        return false;
    }
    // The users are needed before the databases are filled, because their names are the schemas
    // given to runFixtures.
    if (!s_.usersFile.empty() && !users_.load(s_.usersFile, err)) {
        return false;
    }
    if (!s_.outcomesPath.empty() && !loadOutcomes(s_.outcomesPath, outcomes_, err)) {
        return false;
    }
    if (!s_.journalPath.empty()) {
        journalFd_ = ::open(s_.journalPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        if (journalFd_ < 0) {
            err = "cannot open journal " + s_.journalPath + ": " + strerror(errno);
            return false;
        }
    }
    if (!s_.tracePath.empty() && !trace_.open(s_.tracePath)) {
        err = "cannot open trace file " + s_.tracePath;
        return false;
    }
    // The data nodes' databases start the same: a new one is a copy of the first data node's,
    // made once (a node's start-up script takes as long as the server's).
    bool firstDataNodeNew = false;
    // Node 0 is the main server and 1 to dnGroups are the data nodes; without groups the loop runs
    // once.
    for (uint32_t node = 0; node <= s_.dnGroups; node++) {
        // In the multi-node mode each node's database says which kind of node it is.
        Settings nodeSettings = s_;
        if (s_.dnGroups > 0) {
            nodeSettings.nodeType = node == 0 ? "CN" : "DN";
        }
        std::error_code fsErr;
        if (node == 1) {
            // Asked before the code below creates the file; afterwards the answer would be lost.
            firstDataNodeNew = !std::filesystem::exists(dbPath(node), fsErr);
        } else if (node > 1 && firstDataNodeNew && !std::filesystem::exists(dbPath(node), fsErr)) {
            // Node 1 has been closed by now, and closing the last connection folds the write-ahead
            // log into the database, so the plain files are complete.
            if (!std::filesystem::copy_file(dbPath(1), dbPath(node), fsErr) ||
                !std::filesystem::copy_file(sysPath(1), sysPath(node), fsErr)) {
                err = "cannot create database " + dbPath(node) + ": " + fsErr.message();
                return false;
            }
            continue;
        }
        sqlite3* db = nullptr;
        bool ok = sqlite3_open_v2(dbPath(node).c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) ==
                      SQLITE_OK &&
                  sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK;
        if (!ok) {
            err = "cannot open database " + dbPath(node) + ": " + sqlite3_errmsg(db);
        } else {
            // Has to precede the scripts, whose rewritten statements and triggers may call these
            // functions.
            registerSqlFunctions(db);
            // The chain stops at the first step that fails. The dictionary is attached before the
            // fixtures run and the views are made after them.
            ok = attachSysDictionary(db, sysPath(node), true, err) &&
                 runFixtures(db, nodeSettings, users_.names(), err) && createHaViews(db, s_, err) &&
                 loadDebugScript(db, s_, err);
        }
        sqlite3_close_v2(db);
        if (!ok) {
            return false;
        }
    }
    if (!createAuditStore(auditPath(), err)) {
        return false;
    }
    for (const auto& [type, text] : s_.storedLobs) {
        lobs_.create(kLobStored, type, 0, std::vector<uint8_t>(text.begin(), text.end()));
    }
    if (s_.encryMode == 2) {
        tls_ = SSL_CTX_new(TLS_server_method());
        if (tls_ != nullptr) {
            // A key under a pass phrase would make the library ask on the terminal and block the
            // start; the server takes no pass phrase, so such a key fails to load at once.
            SSL_CTX_set_default_passwd_cb(tls_, [](char*, int, int, void*) { return 0; });
        }
        if (tls_ == nullptr || SSL_CTX_use_certificate_chain_file(tls_, s_.certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(tls_, s_.keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            err = "cannot load the TLS certificate or key";
            return false;
        }
    }
    // Loopback only: the substitute server is never reachable from another machine.
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = htons(s_.port);
    in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    tcpFd_ = listenOn(AF_INET, reinterpret_cast<sockaddr*>(&in), sizeof in, err);
    if (tcpFd_ < 0) {
        return false;
    }
    // With port 0 the system picks a free port, so the real number is read back; the port file and
    // the log give this one.
    socklen_t len = sizeof in;
    getsockname(tcpFd_, reinterpret_cast<sockaddr*>(&in), &len);
    port_ = ntohs(in.sin_port);
    if (!startDataNodes(err)) {
        return false;
    }
    if (s_.localSocket) {
        sockaddr_un un{};
        un.sun_family = AF_UNIX;
        std::string path = s_.dataDir + "/zordb.ipc";
        // An equal size is refused too, since sun_path also needs the closing zero byte.
        if (path.size() >= sizeof un.sun_path) {
            err = "local socket path too long: " + path;
            return false;
        }
        // A socket file left by an earlier run would make bind fail, even with nobody listening on
        // it.
        unlink(path.c_str());
        memcpy(un.sun_path, path.c_str(), path.size() + 1);
        ipcFd_ = listenOn(AF_UNIX, reinterpret_cast<sockaddr*>(&un), sizeof un, err);
        if (ipcFd_ < 0) {
            return false;
        }
    }
    if (pipe2(wakeFd_, O_CLOEXEC) != 0) {
        err = "cannot make the wake pipe";
        return false;
    }
    if (!s_.portFile.empty()) {
        // Written under another name and then renamed, so a program waiting for the file does not
        // see it half written. The socket is already listening, so a client that reads the port
        // can connect at once.
        std::string tmp = s_.portFile + ".tmp";
        {
            std::ofstream out(tmp);
            out << port_ << "\n";
        }
        if (rename(tmp.c_str(), s_.portFile.c_str()) != 0) {
            err = "cannot write port file " + s_.portFile;
            return false;
        }
    }
    // Comes after the databases are set up, so the table it reads is there even on a first start.
    if (!loadCreatedUsers(dbPath(0), users_, err)) {
        return false;
    }
    logLine("listening on 127.0.0.1:%u", port_);
    return true;
}

// Opens one listener per group and then writes users and groups into every node's dictionary. It
// needs the databases that start has created, and also runs without groups, when just node 0 gets
// its users.
bool Server::startDataNodes(std::string& err)
{
    std::vector<DataNodeGroup> groups;
    for (uint32_t g = 1; g <= s_.dnGroups; g++) {
        sockaddr_in in{};
        in.sin_family = AF_INET;
        in.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // sin_port is left 0, so each group gets a free port from the system.
        int fd = listenOn(AF_INET, reinterpret_cast<sockaddr*>(&in), sizeof in, err);
        if (fd < 0) {
            return false;
        }
        socklen_t len = sizeof in;
        getsockname(fd, reinterpret_cast<sockaddr*>(&in), &len);
        dnFds_.push_back(fd);
        // Kept parallel to dnFds_: group g is at index g - 1 in both, and run depends on that
        // order.
        dnPorts_.push_back(ntohs(in.sin_port));
        // Groups count from 1, so with dnDown at 0 none is marked. The mark goes into the
        // dictionary; the listener is opened all the same.
        groups.push_back({g, dnPorts_.back(), g == s_.dnDown});
    }
    // Every node knows the users and the data nodes, as a distributed dictionary would.
    for (uint32_t node = 0; node <= s_.dnGroups; node++) {
        sqlite3* db = nullptr;
        bool ok = sqlite3_open_v2(dbPath(node).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
                  attachSysDictionary(db, sysPath(node), false, err) &&
                  fillSysDictionary(db, users_.names(), groups, err);
        // Keeps a message that one of the helpers has set; err is still empty when the opening
        // itself failed.
        if (!ok && err.empty()) {
            err = "cannot open database " + dbPath(node) + ": " + sqlite3_errmsg(db);
        }
        sqlite3_close_v2(db);
        if (!ok) {
            return false;
        }
    }
    return true;
}

void Server::stop()
{
    if (wakeFd_[1] >= 0) {
        char c = 0;
        // One byte is enough: it is not read again, so the pipe stays readable and run returns
        // even if stop was called before it began to wait.
        ssize_t ignored = write(wakeFd_[1], &c, 1);
        (void)ignored;
    }
}

void Server::run()
{
    // wake, main TCP, local socket (-1 is skipped by poll), then the data nodes in group order
    std::vector<pollfd> fds = {{wakeFd_[0], POLLIN, 0}, {tcpFd_, POLLIN, 0}, {ipcFd_, POLLIN, 0}};
    for (int fd : dnFds_) {
        fds.push_back({fd, POLLIN, 0});
    }
    for (;;) {
        int n = poll(fds.data(), nfds_t(fds.size()), -1);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // The wake pipe is checked before the listeners, so no new link is accepted after a stop.
        if (n < 0 || (fds[0].revents & POLLIN) != 0) {
            return;
        }
        for (size_t i = 1; i < fds.size(); i++) {
            if ((fds[i].revents & POLLIN) == 0) {
                continue;
            }
            int fd = accept4(fds[i].fd, nullptr, nullptr, SOCK_CLOEXEC);
            // A client may give up between poll and accept; the loop then goes on to the next
            // listener.
            if (fd < 0) {
                continue;
            }
            // Index 2 is the local socket, which has no TCP options. On the others, small answers
            // go out without being held back to be joined.
            if (i != 2) {
                int one = 1;
                setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            }
            // The first three entries belong to node 0; index 3 is group 1, index 4 is group 2.
            uint32_t node = i < 3 ? 0 : uint32_t(i - 2);
            // Each link has its own thread, so a session that waits does not hold up the others or
            // the accepting loop.
            std::thread(&Server::serve, this, fd, node).detach();
        }
    }
}

void Server::serve(int fd, uint32_t node)
{
    Link link(fd, nextLink_++, s_, &trace_);
    // The order is part of the protocol: greeting, then the handshake if the mode asks for it,
    // then the requests. The session is declared after the link it uses and is therefore destroyed
    // before it.
    if (!link.sendGreeting()) {
        return;
    }
    if (s_.encryMode == 2 && !link.startTls(tls_)) {
        return;
    }
    Session session(*this, link, node);
    session.run();
}

uint16_t Server::addSession(Session* s, uint32_t& key)
{
    // The key comes from the cryptographic generator because cancel accepts it as proof of
    // ownership. A failure gives 0, which is not used as a session number.
    if (RAND_bytes(reinterpret_cast<unsigned char*>(&key), sizeof key) != 1) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(mu_);
    // Tries each number from 1 to 65534 at most once. The search goes on from the last one given,
    // so a number just freed is not handed out again straight away.
    for (int tries = 0; tries < 65534; tries++) {
        uint16_t sid = nextSid_;
        nextSid_ = nextSid_ >= 65534 ? 1 : uint16_t(nextSid_ + 1);
        if (sessions_.find(sid) == sessions_.end()) {
            sessions_[sid] = {s, key};
            return sid;
        }
    }
    return 0;
}

void Server::removeSession(uint16_t sid)
{
    std::lock_guard<std::mutex> lock(mu_);
    sessions_.erase(sid);
}

// Adds rows to two running totals. The checksum is a sum of row hashes, so it does not depend on
// the order in which rows or packets arrive, and repeated rows still count.
void Server::countDecodedRows(const ParamSet& ps)
{
    uint64_t sum = 0;
    for (const auto& row : ps.rows) {
        // FNV-1a over each value's type, null flag, length and bytes
        uint64_t h = 14695981039346656037ull;
        auto mix = [&h](uint8_t b) { h = (h ^ b) * 1099511628211ull; };
        for (size_t i = 0; i < row.size(); i++) {
            mix(i < ps.types.size() ? ps.types[i] : 0);
            mix(row[i].first ? 1 : 0);
            uint32_t len = uint32_t(row[i].second.size());
            // The length goes in before the bytes, so "ab" and "c" do not hash like "a" and "bc".
            for (int k = 0; k < 4; k++) {
                mix(uint8_t(len >> (8 * k)));
            }
            for (unsigned char c : row[i].second) {
                mix(c);
            }
        }
        sum += h;
    }
    // Relaxed order is enough, as the counters guard no other data. The two are updated one after
    // the other, so a reader in between may see the first without the second.
    rowsDecoded_.fetch_add(ps.rows.size(), std::memory_order_relaxed);
    rowsChecksum_.fetch_add(sum, std::memory_order_relaxed);
}

size_t Server::sessionCount()
{
    std::lock_guard<std::mutex> lock(mu_);
    return sessions_.size();
}

WriteTurns& Server::writeTurns(uint32_t node)
{
    // Covers the lookup, which creates the entry on first use. The waiting for a turn happens
    // later under the entry's own lock, so it does not block the session list.
    std::lock_guard<std::mutex> lock(mu_);
    return writeTurns_[node];
}

// Gives the turn in order of arrival. An owner must not be 0, because that value means nobody
// holds it.
bool WriteTurns::take(uint64_t owner, uint32_t waitMs, const std::function<bool()>& stop)
{
    std::unique_lock<std::mutex> lock(mu_);
    // Whoever holds the turn gets it again at once. Turns are not counted, so one give releases
    // them all.
    if (holder_ == owner) {
        return true;
    }
    waiting_.push_back(owner);
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
    for (;;) {
        // A free turn is not enough: the owner must also be first in line, so a newcomer cannot
        // overtake. This is tested before the deadline, so with waitMs 0 a free turn can still be
        // taken.
        if (holder_ == 0 && waiting_.front() == owner) {
            waiting_.pop_front();
            holder_ = owner;
            return true;
        }
        auto now = std::chrono::steady_clock::now();
        // stop runs with the lock held, so it must not call take or give on this object.
        if (now >= deadline || stop()) {
            waiting_.erase(std::find(waiting_.begin(), waiting_.end(), owner));
            cv_.notify_all();  // the next in line may be free to go now
            return false;
        }
        // A cancel comes from another thread without a word to this queue: look again now and then.
        cv_.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(50)));
    }
}

void WriteTurns::give(uint64_t owner)
{
    std::lock_guard<std::mutex> lock(mu_);
    // A give from anyone but the holder changes nothing, so it can be called without knowing
    // whether the turn was taken.
    if (holder_ == owner) {
        holder_ = 0;
        // All are woken because only the first in line may go on, and notify_one could pick
        // another.
        cv_.notify_all();
    }
}

bool Server::cancel(uint16_t sid, uint32_t key)
{
    std::lock_guard<std::mutex> lock(mu_);
    auto it = sessions_.find(sid);
    // The key of the login acknowledgement proves the canceller owns the session.
    if (it == sessions_.end() || it->second.second != key) {
        return false;
    }
    // Still under the lock that removeSession needs, so the session cannot leave the list while it
    // is being interrupted.
    it->second.first->interrupt();
    return true;
}

}  // namespace zts
