/*
 * zts_debug.h
 *    The scripted PL debugger of the substitute server: stored programs described by a script
 *    (--debug-script) as the stops they pass, each with its call stack and variables, and the
 *    catalogue source rows that give their versions.
 */
#ifndef ZTS_DEBUG_H
#define ZTS_DEBUG_H

#include <string>

#include "zts_server.h"

namespace zts {

// --debug-script FILE; true when the option is this one (err set when its value is wrong).
bool parseDebugOption(const std::string& arg, const char* value, Settings& s, std::string& err);

// Reads the script named in the settings, if any, and writes the programs' versions to the
// catalogue's source table.
bool loadDebugScript(sqlite3* db, const Settings& s, std::string& err);

// A session's debugged program (zts_debug.cpp).
struct DebugRun;

}  // namespace zts

#endif
