/*
 * zts_ddl.h
 *    The DDL front end: the system dialect's definitions and grants as an export writes them,
 *    recorded in the catalogue (zts_catalog.h) and, for tables and indexes, given SQLite storage.
 */
#ifndef ZTS_DDL_H
#define ZTS_DDL_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

typedef struct sqlite3 sqlite3;

namespace zts {

class Users;

struct DdlContext {
    sqlite3* db = nullptr;
    Users* users = nullptr;
    std::string acting;   // the grantor of grants
    std::string owner;    // the owner of what is created
    std::vector<std::string> schemas;
    bool dba = false;     // the session may create users and roles, grant rights and use other schemas
};

// Whether the front end runs this text: definitions of quoted tables and indexes, users, roles,
// grants, comments, sequences, synonyms, links, views, program units, triggers, truncation, and
// the other statements of a dump, which succeed without changing the catalogue.
bool ddlClaims(std::string_view sql);

// Runs one statement; its catalogue rows and storage change together or not at all. False with
// the error's code and message.
bool ddlRun(DdlContext& ctx, std::string_view sql, uint32_t& code, std::string& msg);

// Whether "DROP TABLE ..." must be refused before it runs: another table's foreign key refers to
// the table. True with the error's code and message.
bool ddlDropRefused(DdlContext& ctx, std::string_view sql, uint32_t& code, std::string& msg);

// Whether this thread is adding a constraint to an existing table's definition, which takes
// SQLite's schema pragmas that a session's statements are refused.
bool ddlAddingConstraint();

// After SQLite added a column to a table of the catalogue ("ALTER TABLE [owner.]name ADD
// [COLUMN] column type ..."): the column's catalogue rows. Other changes leave it as it is. False
// with the error's code and message.
bool ddlRecordAddedColumn(DdlContext& ctx, std::string_view sql, uint32_t& code, std::string& msg);

// After SQLite dropped a table's or a view's storage ("DROP TABLE|VIEW [IF EXISTS] [owner.]name
// ..."): its catalogue rows go too. False with the error's code and message.
bool ddlForgetDropped(DdlContext& ctx, std::string_view sql, uint32_t& code, std::string& msg);

}  // namespace zts

#endif
