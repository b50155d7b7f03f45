/*
 * zts_catalog.h
 *    The catalogue the data pump reads: tables of the server's own naming (zts_cat_*) and the
 *    DBA_, USER_ and ALL_ views over them, the functions those queries call, and the checks a
 *    statement passes before it reaches SQLite (DBA rights, label security, set outcomes).
 */
#ifndef ZTS_CATALOG_H
#define ZTS_CATALOG_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

typedef struct sqlite3 sqlite3;

namespace zts {

// Tables and views created in every new data folder.
std::string catalogScript();

// NVL, TO_CHAR and LENGTHB.
void registerCatalogFunctions(sqlite3* db);

// Whether user has DBA rights: the users file says so, or DBA was granted to the user.
bool catalogIsDba(sqlite3* db, const std::string& user, bool dbaFlag);

// The few query texts SQLite cannot parse as written, and quoted "OWNER"."TABLE" names of known
// schemas, rewritten; other text is left as it is.
std::string catalogRewrite(std::string_view sql, const std::vector<std::string>& schemas);

// The owners whose names may qualify a table: the users of the users file and of the catalogue.
std::vector<std::string> catalogSchemas(sqlite3* db, std::vector<std::string> users);

struct CatalogRefusal {
    uint32_t code = 0;
    std::string msg;
};
// Why a statement may not run for this session: DBA views without DBA rights, label-security
// views of a server without it. False when it may run.
bool catalogRefuses(std::string_view sql, bool isDba, bool lbac, CatalogRefusal& why);

// The --outcomes file: "substring<TAB>code<TAB>message" a line; the first line whose substring
// the text holds decides.
struct Outcome {
    std::string substring;
    uint32_t code = 0;
    std::string msg;
};
bool loadOutcomes(const std::string& path, std::vector<Outcome>& out, std::string& err);
const Outcome* findOutcome(const std::vector<Outcome>& outcomes, std::string_view sql);

// Whether a select item's heading is a DECODE whose results are all integer literals, or an NVL
// whose fallback is one: such a column is an integer even before a row tells.
bool integerHeading(std::string_view heading);

// The node rows of --node-type: none (no row), or one coordinator and two data nodes of the kind.
std::string nodeRowsScript(const std::string& nodeType);

}  // namespace zts

#endif
