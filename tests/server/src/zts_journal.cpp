/*
 * zts_journal.cpp
 *    The statement journal (one JSON object a line) and the change of the acting user.
 */
#include <sqlite3.h>

#include <cstdio>

#include "zts_catalog.h"
#include "zts_session.h"

namespace zts {

namespace {

constexpr uint32_t kErrObjectNotFound = 2012;
constexpr uint32_t kErrNoPrivilege = 2213;

std::string jsonString(const std::string& s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c < 0x20) {
            char buf[8];
            snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out + "\"";
}

// A user of the users file or one the catalogue registered.
bool userKnown(Users& users, sqlite3* db, const std::string& name)
{
    User u;
    if (users.find(name, u)) {
        return true;
    }
    sqlite3_stmt* st = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM zts_cat_users WHERE USERNAME = ?", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, name.c_str(), int(name.size()), SQLITE_TRANSIENT);
        found = sqlite3_step(st) == SQLITE_ROW;
    }
    sqlite3_finalize(st);
    return found;
}

}  // namespace

void Session::journalEntry(const char* kind, const std::string& text, uint32_t result)
{
    if (srv_.settings().journalPath.empty()) {
        return;
    }
    srv_.journal("{\"session\":" + jsonString(challenge_.user.name) + ",\"acting\":" + jsonString(acting_) +
                 ",\"schema\":" + jsonString(owner()) + ",\"kind\":" + jsonString(kind) +
                 ",\"text\":" + jsonString(text) + ",\"result\":" + std::to_string(result) + "}");
}

bool Session::doChangeUser(Message& m)
{
    const std::vector<uint8_t>& body = m.bodies.front();
    if (m.bodies.size() != 1 || body.empty() || body.size() != size_t(body[0]) + 1 || body[0] == 0) {
        return malformed("change-user request");
    }
    std::string name(reinterpret_cast<const char*>(body.data() + 1), body[0]);
    SqlError e;
    if (!catalogIsDba(db_, challenge_.user.name, challenge_.user.dba)) {
        e = {kErrNoPrivilege, "insufficient privileges"};
    } else if (!userKnown(srv_.users(), db_, name)) {
        e = {kErrObjectNotFound, "user " + name + " does not exist"};
    }
    // Journalled as the user who asked for it.
    journalEntry("change_user", name, e.code);
    if (e.code == 0) {
        // A change of user starts in the user's own schema.
        acting_ = name;
        schema_.clear();
    }
    return e.code != 0 ? sendError(CMD_CHANGE_USER, e) : sendBare(CMD_CHANGE_USER);
}

}  // namespace zts
