/*
 * zts_audit.cpp
 *    Dictionary views for the shell and the login audit trail.
 */
#include "zts_audit.h"

#include <sqlite3.h>
#include <sys/time.h>
#include <time.h>

#include <mutex>

#include "zts_server.h"

namespace zts {

namespace {

std::mutex gAuditMu;
int64_t gLastAuditMs = 0;

void fnSessionUser(sqlite3_context* ctx, int, sqlite3_value**)
{
    const std::string* user = static_cast<const std::string*>(sqlite3_user_data(ctx));
    sqlite3_result_text(ctx, user->c_str(), int(user->size()), SQLITE_TRANSIENT);
}

std::string timestampText(int64_t ms)
{
    time_t sec = time_t(ms / 1000);
    struct tm tm;
    gmtime_r(&sec, &tm);
    char buf[80];  // room for any int fields, so the compiler sees no cut
    snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
             tm.tm_hour, tm.tm_min, tm.tm_sec, int(ms % 1000));
    return buf;
}

}  // namespace

std::string dictionaryScript()
{
    // One node of a single server: its kind is not "CN", the coordinator of a distributed one.
    // A single server has no node row; a fixture inserts a PRIMARY row to play another kind.
    return "CREATE TABLE IF NOT EXISTS v$node (TYPE VARCHAR(8), ROLE VARCHAR(16), NODE_ID INTEGER,"
           " NODE_NAME VARCHAR(64));\n"
           "CREATE TABLE IF NOT EXISTS v$sql_trace (STATISTIC# INTEGER, STATISTIC_NAME VARCHAR(64), VALUE BIGINT);\n"
           "INSERT INTO v$sql_trace VALUES (0, 'parse count', 1);\n"
           "INSERT INTO v$sql_trace VALUES (1, 'execute count', 1);\n"
           "INSERT INTO v$sql_trace VALUES (2, 'logical reads', 0);\n"
           "CREATE TABLE IF NOT EXISTS dv$sql_trace (NODE_ID INTEGER, STATISTIC# INTEGER, STATISTIC_NAME VARCHAR(64),"
           " VALUE BIGINT);\n"
           "INSERT INTO dv$sql_trace VALUES (0, 0, 'parse count', 1);\n"
           "INSERT INTO dv$sql_trace VALUES (1, 0, 'parse count', 1);\n"
           "CREATE TABLE IF NOT EXISTS v$parameter (NAME VARCHAR(64), VALUE VARCHAR(256));\n"
           "INSERT INTO v$parameter VALUES ('DATE_FORMAT', 'YYYY-MM-DD');\n"
           "INSERT INTO v$parameter VALUES ('TIMESTAMP_FORMAT', 'YYYY-MM-DD HH24:MI:SS.FF');\n"
           "INSERT INTO v$parameter VALUES ('MAX_SESSIONS', '1024');\n"
           "INSERT INTO v$parameter VALUES ('OPEN_CURSORS', '2000');\n";
}

std::string tableDictionaryScript(const std::vector<std::string>& users)
{
    std::string script =
        "CREATE TABLE IF NOT EXISTS zts_users (NAME VARCHAR(512));\n"
        "CREATE TABLE IF NOT EXISTS zts_table_flags (TABLE_NAME VARCHAR(68), TEMPORARY VARCHAR(1),"
        " LOGGING VARCHAR(1), DUPLICATED VARCHAR(1), PARTITIONED VARCHAR(1));\n";
    for (const std::string& u : users) {
        std::string quoted;
        for (char c : u) {
            quoted += c;
            if (c == '\'') {
                quoted += '\'';
            }
        }
        script += "INSERT INTO zts_users VALUES (upper('" + quoted + "'));\n";
    }
    // Every table of the one database appears under every user; the server's own are left out.
    // A table keeps the case of its name when it was created quoted (its definition starts with
    // the quote) or is catalogued under that exact name; an unquoted name is the upper case of
    // what was written, as the system folds it.
    script +=
        "CREATE VIEW IF NOT EXISTS ALL_TABLES AS SELECT u.NAME AS OWNER, m.TABLE_NAME AS TABLE_NAME,"
        " coalesce(f.TEMPORARY, c.TEMPORARY, 'N') AS TEMPORARY, coalesce(f.LOGGING, c.LOGGING, 'Y') AS LOGGING,"
        " coalesce(f.DUPLICATED, c.DUPLICATED, 'N') AS DUPLICATED,"
        " coalesce(f.PARTITIONED, c.PARTITIONED, 'N') AS PARTITIONED, coalesce(c.SHARDED, 'N') AS SHARDED,"
        " coalesce(c.TABLESPACE_NAME, 'USERS') AS TABLESPACE_NAME, coalesce(c.PCT_FREE, 8) AS PCT_FREE,"
        " coalesce(c.INI_TRANS, 2) AS INI_TRANS, coalesce(c.MAX_TRANS, 255) AS MAX_TRANS"
        " FROM (SELECT s.name, CASE WHEN s.name = upper(s.name) OR substr(s.sql, 14, 1) = '\"' OR EXISTS"
        " (SELECT 1 FROM zts_cat_tables k WHERE k.TABLE_NAME = s.name) THEN s.name ELSE upper(s.name) END"
        " AS TABLE_NAME FROM sqlite_master s WHERE s.type = 'table' AND s.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"
        " AND s.name NOT LIKE 'zts\\_%' ESCAPE '\\' AND s.name NOT LIKE '%$%' AND s.name <> 'dual') m"
        " CROSS JOIN zts_users u"
        " LEFT JOIN zts_table_flags f ON upper(f.TABLE_NAME) = upper(m.name)"
        " LEFT JOIN zts_cat_tables c ON c.OWNER = u.NAME AND c.TABLE_NAME = m.TABLE_NAME;\n";
    // Columns counted from 0; a generated (virtual) column's id lies above 20000, as the system
    // numbers them. Partition keys are rows a fixture inserts. A column catalogued under its exact
    // name was created quoted or folded already; any other is folded to upper case. SQLite allows
    // no two columns of a table that differ in case only, so the catalogue row is found either way.
    script +=
        "CREATE VIEW IF NOT EXISTS ALL_TAB_COLS AS SELECT t.OWNER AS OWNER, t.TABLE_NAME AS TABLE_NAME,"
        " CASE WHEN EXISTS (SELECT 1 FROM zts_cat_tab_cols k WHERE k.TABLE_NAME = t.TABLE_NAME AND"
        " k.COLUMN_NAME = p.name) THEN p.name ELSE upper(p.name) END AS COLUMN_NAME,"
        " CASE WHEN p.hidden IN (2, 3) THEN 20000 + p.cid ELSE p.cid END AS COLUMN_ID, upper(p.type) AS DATA_TYPE,"
        " CASE WHEN p.\"notnull\" THEN 'N' ELSE 'Y' END AS NULLABLE,"
        " coalesce(c.USER_GENERATED, CASE WHEN p.hidden IN (2, 3) THEN 'N' ELSE 'Y' END) AS USER_GENERATED,"
        " coalesce(c.DATA_DEFAULT, p.dflt_value) AS DATA_DEFAULT"
        " FROM ALL_TABLES t, pragma_table_xinfo(t.TABLE_NAME) p LEFT JOIN zts_cat_tab_cols c"
        " ON c.OWNER = t.OWNER AND c.TABLE_NAME = t.TABLE_NAME AND upper(c.COLUMN_NAME) = upper(p.name)"
        // The hidden columns of function indexes live in the catalogue only.
        " UNION ALL SELECT OWNER, TABLE_NAME, COLUMN_NAME, COLUMN_ID, DATA_TYPE, NULLABLE, USER_GENERATED,"
        " DATA_DEFAULT FROM zts_cat_tab_cols WHERE USER_GENERATED = 'N';\n"
        "CREATE TABLE IF NOT EXISTS ALL_PART_KEY_COLUMNS (OWNER VARCHAR(68), NAME VARCHAR(68),"
        " OBJECT_TYPE VARCHAR(16), COLUMN_NAME VARCHAR(68), COLUMN_POSITION INTEGER);\n";
    return script;
}

bool createAuditStore(const std::string& path, std::string& err)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK &&
              sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) == SQLITE_OK &&
              sqlite3_exec(db,
                           "CREATE TABLE IF NOT EXISTS zts_audit_trail (DBUSERNAME VARCHAR(68), ACTION VARCHAR(16),"
                           " RETURN_CODE INTEGER, EVENT_TIMESTAMP VARCHAR(32), CLIENT_PROGRAM_NAME VARCHAR(64),"
                           " AUTHENTICATION_TYPE VARCHAR(64))",
                           nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!ok) {
        err = "cannot open the audit trail " + path + ": " + sqlite3_errmsg(db);
    }
    sqlite3_close(db);
    return ok;
}

bool attachAuditStore(sqlite3* db, const std::string& path)
{
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_prepare_v2(db, "ATTACH DATABASE ? AS zts_audit", -1, &st, nullptr) == SQLITE_OK &&
              sqlite3_bind_text(st, 1, path.c_str(), int(path.size()), SQLITE_TRANSIENT) == SQLITE_OK &&
              sqlite3_step(st) == SQLITE_DONE;
    sqlite3_finalize(st);
    // A temporary view: the session's own, and it may read the attached trail.
    return ok && sqlite3_exec(db,
                              "CREATE TEMP VIEW USER_UNIFIED_AUDIT_TRAIL AS SELECT ACTION, RETURN_CODE,"
                              " EVENT_TIMESTAMP, CLIENT_PROGRAM_NAME, AUTHENTICATION_TYPE"
                              " FROM zts_audit.zts_audit_trail WHERE DBUSERNAME = zts_user()",
                              nullptr, nullptr, nullptr) == SQLITE_OK;
}

int64_t auditLogin(const std::string& auditPath, const std::string& user, const std::string& program, uint32_t code)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    int64_t ms = int64_t(tv.tv_sec) * 1000 + tv.tv_usec / 1000;
    {
        std::lock_guard<std::mutex> g(gAuditMu);
        if (ms <= gLastAuditMs) {
            ms = gLastAuditMs + 1;
        }
        gLastAuditMs = ms;
    }
    sqlite3* db = nullptr;
    sqlite3_stmt* st = nullptr;
    bool ok = sqlite3_open_v2(auditPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK;
    if (ok) {
        sqlite3_busy_timeout(db, 10000);
        ok = sqlite3_prepare_v2(db,
                                "INSERT INTO zts_audit_trail VALUES (?, 'LOGON', ?, ?, ?, 'DATABASE')", -1, &st,
                                nullptr) == SQLITE_OK;
    }
    if (ok) {
        std::string stamp = timestampText(ms);
        sqlite3_bind_text(st, 1, user.c_str(), int(user.size()), SQLITE_TRANSIENT);
        sqlite3_bind_int64(st, 2, code);
        sqlite3_bind_text(st, 3, stamp.c_str(), int(stamp.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 4, program.c_str(), int(program.size()), SQLITE_TRANSIENT);
        ok = sqlite3_step(st) == SQLITE_DONE;
    }
    if (!ok) {
        logLine("cannot record the login of %s: %s", user.c_str(), db != nullptr ? sqlite3_errmsg(db) : "no database");
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    return ms * 1000;
}

void registerSessionUser(sqlite3* db, const std::string* user)
{
    sqlite3_create_function(db, "zts_user", 0, SQLITE_UTF8 | SQLITE_INNOCUOUS, const_cast<std::string*>(user),
                            fnSessionUser, nullptr, nullptr);
}

}  // namespace zts
