/*
 * zts_ha.h
 *    What a client choosing among several servers asks: the database role (primary, standby, or
 *    no role views at all) and the number of user sessions, heartbeat sessions apart.
 */
#ifndef ZTS_HA_H
#define ZTS_HA_H

#include <cstdint>
#include <string>

typedef struct sqlite3 sqlite3;

namespace zts {

struct Settings;

// "--role primary|standby|none" and "--user-sessions N": true when arg is one of them, with err
// set for a bad value.
bool parseHaOption(const std::string& arg, const char* value, Settings& s, std::string& err);

// Creates the role and session views once per database (none for the role "none"); false with err.
bool createHaViews(sqlite3* db, const Settings& s, std::string& err);
// The session views' functions; every connection to the database needs them.
void registerHaFunctions(sqlite3* db);

// A session logged in or ended; background: a heartbeat's login.
void haSessionJoined(bool background);
void haSessionLeft(bool background);

}  // namespace zts

#endif
