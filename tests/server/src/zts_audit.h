/*
 * zts_audit.h
 *    The dictionary views the SQL shell reads (nodes, trace statistics, parameters) and the audit
 *    trail with one row per login attempt, seen by each session as USER_UNIFIED_AUDIT_TRAIL.
 */
#ifndef ZTS_AUDIT_H
#define ZTS_AUDIT_H

#include <cstdint>
#include <string>
#include <vector>

typedef struct sqlite3 sqlite3;

namespace zts {

// Statements that create the dictionary views in a new database.
std::string dictionaryScript();
// The tables every user sees (ALL_TABLES), flagged from the fixture table zts_table_flags.
std::string tableDictionaryScript(const std::vector<std::string>& users);

// Creates the audit trail's own database at path when it is new; false with err.
bool createAuditStore(const std::string& path, std::string& err);

// Attaches the audit trail to a session's connection and shows the user's rows as
// USER_UNIFIED_AUDIT_TRAIL; false when it cannot.
bool attachAuditStore(sqlite3* db, const std::string& path);

/*
 * Records one login attempt of user (code 0: success) and returns its time in microseconds since
 * 1970 (UTC), whole milliseconds, later than every earlier attempt of this process, so that a
 * login's own row never sorts before or beside an earlier one. Failures are logged and ignored.
 */
int64_t auditLogin(const std::string& auditPath, const std::string& user, const std::string& program, uint32_t code);

// Makes zts_user() of db return *user (the session's logged-in user), which the audit view reads.
void registerSessionUser(sqlite3* db, const std::string* user);

}  // namespace zts

#endif
