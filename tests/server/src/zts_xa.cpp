// zts_xa.cpp
//    XA branches of a session over CMD_XA, and the journal of every XA request in the data folder
//    ("xa_journal", one line a request) that tests read to see what the server was asked.
//
// A branch is bound to the session's SQLite transaction: start opens it, prepare of a branch that
// changed nothing answers read-only and ends it, commit and rollback end it.

#include <cstdio>
#include <mutex>
#include <string>

#include <sqlite3.h>

#include "zts_session.h"

namespace zts {

namespace {

// kErrProtocol answers a body that cannot be read or an unknown operation, straight through
// sendError and without a journal line; the other codes go through xaFail, which writes one.
constexpr uint32_t kErrProtocol = 410;
constexpr uint32_t kErrXaAlreadyExist = 2105;
constexpr uint32_t kErrXaStatus = 2106;
constexpr uint32_t kErrXaInvalidFlag = 2716;
constexpr uint32_t kErrXaGtidNotExist = 2718;

// Flags are compared as whole words, so start takes exactly 0, join or resume, and join and resume
// together are refused.
constexpr uint32_t kFlagJoin = 0x00200000;
constexpr uint32_t kFlagResume = 0x08000000;
constexpr uint32_t kFlagOnePhase = 0x40000000;
constexpr size_t kPartMax = 64;
// Four single bytes and four 32-bit words come before the ids: 4 + 16 = 20.
constexpr size_t kBodyHead = 20;

const char* const kOpNames[] = {"?", "start", "end", "forget", "prepare", "commit", "rollback"};

// One lock for all sessions of the process, since they append to the same file.
std::mutex gJournalMu;

}  // namespace

// Opens and closes the file for each line, so the line has left the stdio buffer before the caller
// replies and a test can read it once it has the answer. A file that cannot be opened is skipped
// and the request goes on. The ids are written in hex because they are raw bytes and could break
// the one-line form.
void Session::journalXa(const XaRequest& q, const std::string& result)
{
    std::lock_guard<std::mutex> lock(gJournalMu);
    FILE* f = fopen((srv_.settings().dataDir + "/xa_journal").c_str(), "a");
    if (f == nullptr) {
        return;
    }
    const char* op = q.op < sizeof(kOpNames) / sizeof(kOpNames[0]) ? kOpNames[q.op] : "?";
    fprintf(f, "sid=%u op=%s format=%u gtrid=%s bqual=%s flags=%08X timeout=%d result=%s\n", unsigned(sid_), op,
            q.formatId, toHex(reinterpret_cast<const uint8_t*>(q.gtrid.data()), q.gtrid.size()).c_str(),
            toHex(reinterpret_cast<const uint8_t*>(q.bqual.data()), q.bqual.size()).c_str(), q.flags, q.timeout,
            result.c_str());
    fclose(f);
}

bool Session::xaFail(const XaRequest& q, uint32_t code, const std::string& msg)
{
    journalXa(q, std::to_string(code));
    return sendError(CMD_XA, {code, msg});
}

bool Session::doXa(Message& m)
{
    // The body travels in the client's own order (little-endian), only the head in the server's.
    const std::vector<uint8_t>& body = m.bodies.front();
    Reader r(body.data(), body.size(), big_);
    XaRequest q;
    uint8_t zero, gLen, bLen;
    uint32_t zero4, timeout;
    const uint8_t* id = nullptr;
    // The length limits are tested before the ids are read, and the body must end with them:
    // lengths 3 and 2 need a body of exactly 25 bytes.
    if (m.bodies.size() != 1 || !r.u8(q.op) || !r.u8(zero) || !r.u8(gLen) || !r.u8(bLen) || !r.u32le(q.formatId) ||
        !r.u32le(q.flags) || !r.u32le(timeout) || !r.u32le(zero4) || gLen > kPartMax || bLen > kPartMax ||
        !r.bytes(size_t(gLen) + bLen, id) || r.left() != 0 || body.size() != kBodyHead + gLen + bLen) {
        return sendError(CMD_XA, {kErrProtocol, "protocol error, invalid XA request"});
    }
    q.timeout = int32_t(timeout);
    q.gtrid.assign(reinterpret_cast<const char*>(id), gLen);
    q.bqual.assign(reinterpret_cast<const char*>(id) + gLen, bLen);
    // The zero bytes keep the ids "ab" and "c" apart from "a" and "bc".
    std::string key = q.gtrid + '\0' + q.bqual + '\0' + std::to_string(q.formatId);
    auto it = xa_.find(key);
    bool inTxn = !sqlite3_get_autocommit(db_);

    switch (q.op) {
    case 1: {  // start
        if (q.flags != 0 && q.flags != kFlagJoin && q.flags != kFlagResume) {
            return xaFail(q, kErrXaInvalidFlag, "XA invalid flag");
        }
        if (q.flags == 0) {
            if (it != xa_.end()) {
                return xaFail(q, kErrXaAlreadyExist, "XA already exist");
            }
            // SQLite has no nested BEGIN, so a session whose earlier branch still holds the
            // transaction cannot start another.
            if (inTxn) {
                return xaFail(q, kErrXaStatus, "XA status");
            }
            if (sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) {
                return xaFail(q, kErrXaStatus, "XA status");
            }
            XaBranch b;
            // The counter runs from the opening of the connection, so only the difference tells
            // what the branch changed: 40 here and 43 at end means updated.
            b.changesAtStart = sqlite3_total_changes64(db_);
            it = xa_.emplace(key, b).first;
        } else if (it == xa_.end() || it->second.state != XaBranch::Ended) {
            return xaFail(q, kErrXaGtidNotExist, "XA GTID not exist");
        }
        // Join and resume get here from Ended only, and keep the changesAtStart of the first
        // start.
        it->second.state = XaBranch::Active;
        break;
    }
    case 2: {  // end
        if (it == xa_.end() || it->second.state != XaBranch::Active) {
            return xaFail(q, kErrXaGtidNotExist, "XA GTID not exist");
        }
        it->second.updated = it->second.updated || sqlite3_total_changes64(db_) != it->second.changesAtStart;
        it->second.state = XaBranch::Ended;
        break;
    }
    case 4: {  // prepare
        if (it == xa_.end() || it->second.state != XaBranch::Ended) {
            return xaFail(q, kErrXaGtidNotExist, "XA GTID not exist");
        }
        bool readOnly = !it->second.updated;
        if (readOnly) {
            // Nothing to keep: the branch is over.
            sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
            xa_.erase(it);
        } else {
            // The SQLite transaction stays open and holds the changes until commit or rollback.
            it->second.state = XaBranch::Prepared;
        }
        journalXa(q, readOnly ? "read-only" : "ok");
        OutPacket p(cap_, big_);
        p.begin(CMD_XA);
        p.u8(readOnly ? 1 : 0);
        return sendAck(p);
    }
    case 5:    // commit
    case 6: {  // rollback
        bool commit = q.op == 5;
        bool onePhase = commit && q.flags == kFlagOnePhase;
        if (it == xa_.end()) {
            return xaFail(q, kErrXaGtidNotExist, "XA GTID not exist");
        }
        XaBranch::State need = onePhase ? XaBranch::Ended : XaBranch::Prepared;
        // Commit needs Prepared, one-phase commit needs Ended, and rollback takes either; an
        // Active branch has to be ended first.
        if (it->second.state != need && !(q.op == 6 && it->second.state == XaBranch::Ended)) {
            return xaFail(q, kErrXaStatus, "XA status");
        }
        // In autocommit mode there is no transaction left to end, and only the branch entry goes.
        if (inTxn) {
            sqlite3_exec(db_, commit ? "COMMIT" : "ROLLBACK", nullptr, nullptr, nullptr);
        }
        xa_.erase(it);
        break;
    }
    case 3:  // forget
        if (it == xa_.end()) {
            return xaFail(q, kErrXaGtidNotExist, "XA GTID not exist");
        }
        xa_.erase(it);
        break;
    default:
        return sendError(CMD_XA, {kErrProtocol, "protocol error, invalid XA operation " + std::to_string(q.op)});
    }
    // Refused requests and prepare have returned by now, so this is the success path of the other
    // operations.
    journalXa(q, "ok");
    return sendBare(CMD_XA);
}

}  // namespace zts
