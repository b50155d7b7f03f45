// Arbitrary texts through zortestd's DDL front end over a fresh catalogue: every text ends in an
// answer, and the dictionary still answers after it.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "zts_catalog.h"
#include "zts_ddl.h"
#include "zts_sql.h"

namespace {

sqlite3* openCatalogue()
{
    sqlite3* db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK) {
        abort();
    }
    zts::registerSqlFunctions(db);
    sqlite3_create_function(
        db, "zts_user", 0, SQLITE_UTF8, nullptr,
        [](sqlite3_context* ctx, int, sqlite3_value**) { sqlite3_result_text(ctx, "FUZZ", -1, SQLITE_STATIC); },
        nullptr, nullptr);
    std::string script = zts::catalogScript() +
                         "CREATE TABLE t (a INTEGER);\n"
                         "INSERT INTO zts_cat_tables (OWNER, TABLE_NAME, TABLESPACE_NAME) VALUES ('FUZZ', 'T', 'USERS');\n"
                         "INSERT INTO zts_cat_tab_cols (OWNER, TABLE_NAME, COLUMN_NAME, COLUMN_ID, USER_GENERATED)"
                         " VALUES ('FUZZ', 'T', 'A', 0, 'Y');\n";
    if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
        abort();
    }
    return db;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static sqlite3* db = openCatalogue();
    std::string text(reinterpret_cast<const char*>(data), size);
    zts::DdlContext ctx{db, nullptr, "FUZZ", "FUZZ", {"FUZZ"}, true};
    uint32_t code = 0;
    std::string msg;
    if (zts::ddlClaims(text)) {
        bool ok = zts::ddlRun(ctx, text, code, msg);
        if (!ok && code == 0) {
            abort();  // a failure always carries its error
        }
    }
    // Each statement's changes are whole: the dictionary's own queries still run.
    if (sqlite3_exec(db,
                     "SELECT count(*) FROM DBA_TABLES t, DBA_TAB_COLS c WHERE c.OWNER = t.OWNER AND"
                     " c.TABLE_NAME = t.TABLE_NAME",
                     nullptr, nullptr, nullptr) != SQLITE_OK ||
        !sqlite3_get_autocommit(db)) {
        abort();
    }
    return 0;
}
