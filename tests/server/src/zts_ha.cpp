/*
 * zts_ha.cpp
 *    The database role kept in the table DATABASE_ROLE (a test switches it with an UPDATE), and
 *    session counts that follow the logins of this server process.
 */
#include "zts_ha.h"

#include <sqlite3.h>

#include <atomic>
#include <cstdlib>

#include "zts_server.h"

namespace zts {

namespace {

// Answers SQL queries about the server's role and load from process-wide atomic counters and one
// table. Logins and logouts move the two live counters, and the SQL functions read them whenever a
// view is queried. createHaViews stores the fixed count and writes the role table and views; the
// session views work only on connections where registerHaFunctions has run.
std::atomic<int64_t> gUserSessions{0};
std::atomic<int64_t> gBackgroundSessions{0};
// Negative means no fixed count, so zero is a valid setting.
std::atomic<int64_t> gFixedUserSessions{-1};

void fnUserSessions(sqlite3_context* ctx, int, sqlite3_value**)
{
    int64_t fixed = gFixedUserSessions.load();
    sqlite3_result_int64(ctx, fixed >= 0 ? fixed : gUserSessions.load());
}

// zts_sessions(background): the sessions of that kind logged in now.
void fnSessions(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    sqlite3_result_int64(ctx, sqlite3_value_int(argv[0]) != 0 ? gBackgroundSessions.load() : gUserSessions.load());
}

}  // namespace

bool parseHaOption(const std::string& arg, const char* value, Settings& s, std::string& err)
{
    if (arg == "--role") {
        std::string v = value;
        if (v != "primary" && v != "standby" && v != "none") {
            err = "--role needs primary, standby or none";
        }
        s.role = v;
        return true;
    }
    if (arg == "--user-sessions") {
        char* end = nullptr;
        long long n = strtoll(value, &end, 10);
        // strtoll clamps a number too large for it, which the upper bound then rejects; the end
        // test refuses trailing text such as 5x.
        if (end == value || *end != '\0' || n < 0 || n > 0xFFFFFFFFLL) {
            err = std::string("invalid session count ") + value;
        }
        s.userSessions = n;
        return true;
    }
    return false;
}

bool createHaViews(sqlite3* db, const Settings& s, std::string& err)
{
    // Set before the role test, so a fixed count reaches zts_user_sessions even when no views are
    // made.
    gFixedUserSessions = s.userSessions;
    if (s.role == "none") {
        return true;
    }
    std::string role = s.role == "standby" ? "STANDBY" : "PRIMARY";
    // The role row goes only into an empty table, so a second run keeps a role changed by UPDATE.
    // The recursion yields 1 even with no sessions, hence the outer WHERE; with one background and
    // two user sessions the rows read BACKGROUND, USER, USER.
    std::string script =
        "CREATE TABLE IF NOT EXISTS DATABASE_ROLE (ROLE VARCHAR(16), STATUS VARCHAR(16));"
        "INSERT INTO DATABASE_ROLE SELECT '" + role + "', 'OPEN' WHERE NOT EXISTS (SELECT 1 FROM DATABASE_ROLE);"
        "CREATE VIEW IF NOT EXISTS \"V$DATABASE\" AS SELECT ROLE AS DATABASE_ROLE FROM DATABASE_ROLE;"
        "CREATE VIEW IF NOT EXISTS SESSION_COUNT_USER AS SELECT zts_user_sessions() AS COUNT;"
        "CREATE VIEW IF NOT EXISTS \"V$SESSION\" AS"
        " WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < zts_sessions(0) + zts_sessions(1))"
        " SELECT CASE WHEN i <= zts_sessions(1) THEN 'BACKGROUND' ELSE 'USER' END AS TYPE FROM n"
        " WHERE i <= zts_sessions(0) + zts_sessions(1);";
    char* msg = nullptr;
    if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) {
        err = "cannot create the role views: " + std::string(msg != nullptr ? msg : "");
        sqlite3_free(msg);
        return false;
    }
    return true;
}

void registerHaFunctions(sqlite3* db)
{
    // Not marked deterministic, since the counts change between calls.
    sqlite3_create_function(db, "zts_user_sessions", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr, fnUserSessions,
                            nullptr, nullptr);
    sqlite3_create_function(db, "zts_sessions", 1, SQLITE_UTF8 | SQLITE_INNOCUOUS, nullptr, fnSessions, nullptr,
                            nullptr);
}

// Needs a later haSessionLeft with the same flag, or the count drifts.
void haSessionJoined(bool background)
{
    (background ? gBackgroundSessions : gUserSessions)++;
}

void haSessionLeft(bool background)
{
    (background ? gBackgroundSessions : gUserSessions)--;
}

}  // namespace zts
