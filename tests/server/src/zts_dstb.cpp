/*
 * zts_dstb.cpp
 *    The SYS dictionary of the multi-node mode.
 */
#include "zts_dstb.h"

#include <sqlite3.h>

namespace zts {

namespace {

// Names with '#' are quoted here; the statement rewrite quotes them in users' and fixtures' text.
const char kTables[] =
    "CREATE TABLE IF NOT EXISTS SYS.ROUTE$ (\"CHUNK#\" INTEGER, \"GROUP#\" INTEGER);"
    "CREATE TABLE IF NOT EXISTS SYS.NODE_INFO$ (GROUP_ID INTEGER, NODE_TYPE INTEGER, ROLE INTEGER, STATE INTEGER,"
    " LISTEN_ADDR VARCHAR(128));"
    "CREATE TABLE IF NOT EXISTS SYS.OBJ$ (\"OBJ#\" INTEGER, \"OWNER#\" INTEGER, NAME VARCHAR(128));"
    "CREATE TABLE IF NOT EXISTS SYS.USER$ (\"USER#\" INTEGER, NAME VARCHAR(128));"
    "CREATE TABLE IF NOT EXISTS SYS.PARTOBJ$ (\"OBJ#\" INTEGER, COLS INTEGER);"
    "CREATE TABLE IF NOT EXISTS SYS.PARTCOL$ (\"OBJ#\" INTEGER, \"POS#\" INTEGER, \"COL#\" INTEGER);";

// A primary data node (NODE_TYPE 2, ROLE 2) that is up has STATE 3.
const int kStateUp = 3;
// Goes into STATE for a group whose down flag is set; fillSysDictionary picks one of the two
// states for each row it inserts.
const int kStateDown = 1;

// Runs one or more statements and puts a failure's text into err. sqlite3_exec stops at the first
// statement that fails, so the ones before it in sql have already taken effect.
bool run(sqlite3* db, const char* sql, std::string& err)
{
    char* msg = nullptr;
    if (sqlite3_exec(db, sql, nullptr, nullptr, &msg) != SQLITE_OK) {
        // msg can stay null, as when memory runs out; the connection's own text serves then. msg
        // belongs to SQLite's allocator, so it is freed only after err has its copy.
        err = std::string("SYS dictionary: ") + (msg != nullptr ? msg : sqlite3_errmsg(db));
        sqlite3_free(msg);
        return false;
    }
    return true;
}

}  // namespace

bool attachSysDictionary(sqlite3* db, const std::string& path, bool create, std::string& err)
{
    sqlite3_stmt* st = nullptr;
    // ATTACH takes an expression for the file name, so the path is bound and a quote in it needs
    // no escaping.
    bool ok = sqlite3_prepare_v2(db, "ATTACH DATABASE ? AS SYS", -1, &st, nullptr) == SQLITE_OK &&
              sqlite3_bind_text(st, 1, path.c_str(), int(path.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
              sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    if (!ok) {
        err = "cannot attach the SYS dictionary " + path + ": " + sqlite3_errmsg(db);
        return false;
    }
    return !create || run(db, kTables, err);
}

bool fillSysDictionary(sqlite3* db, const std::vector<std::string>& users, const std::vector<DataNodeGroup>& groups,
                       std::string& err)
{
    if (!run(db, "BEGIN; DELETE FROM SYS.USER$;", err)) {
        return false;
    }
    bool ok = true;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "INSERT INTO SYS.USER$ VALUES (?, ?)", -1, &st, nullptr) != SQLITE_OK) {
        ok = false;
    }
    for (size_t i = 0; ok && i < users.size(); i++) {
        // A statement that has been stepped refuses new bindings until it is reset. Once ok is
        // false, the remaining prepares and loops are passed over and control falls to the
        // rollback below.
        sqlite3_reset(st);
        ok = sqlite3_bind_int64(st, 1, int64_t(i + 1)) == SQLITE_OK &&
             sqlite3_bind_text(st, 2, users[i].c_str(), int(users[i].size()), SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    st = nullptr;
    ok = ok && sqlite3_prepare_v2(db,
                                  "DELETE FROM SYS.NODE_INFO$ WHERE GROUP_ID = ? AND NODE_TYPE = 2 AND ROLE = 2",
                                  -1, &st, nullptr) == SQLITE_OK;
    for (size_t i = 0; ok && i < groups.size(); i++) {
        sqlite3_reset(st);
        // Takes out just the listed group's row of type 2 and role 2; rows of the same group with
        // another type or role stay.
        ok = sqlite3_bind_int64(st, 1, groups[i].groupId) == SQLITE_OK && sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    st = nullptr;
    // There is no column list, so the values follow the column order in kTables: group, type,
    // role, state, address.
    ok = ok && sqlite3_prepare_v2(db, "INSERT INTO SYS.NODE_INFO$ VALUES (?, 2, 2, ?, ?)", -1, &st, nullptr) ==
                   SQLITE_OK;
    for (size_t i = 0; ok && i < groups.size(); i++) {
        std::string addr = "127.0.0.1:" + std::to_string(groups[i].port);
        sqlite3_reset(st);
        ok = sqlite3_bind_int64(st, 1, groups[i].groupId) == SQLITE_OK &&
             sqlite3_bind_int(st, 2, groups[i].down ? kStateDown : kStateUp) == SQLITE_OK &&
             sqlite3_bind_text(st, 3, addr.c_str(), int(addr.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
             sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    if (!ok) {
        // The message is read before the ROLLBACK, which would replace it with its own outcome.
        err = std::string("cannot fill the SYS dictionary: ") + sqlite3_errmsg(db);
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
        return false;
    }
    return run(db, "COMMIT", err);
}

}  // namespace zts
