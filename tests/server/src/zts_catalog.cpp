/*
 * zts_catalog.cpp
 *    The dictionary the data pump reads, over catalogue tables that the DDL front end and the
 *    fixtures fill.
 */
#include "zts_catalog.h"

#include <sqlite3.h>
#include <strings.h>

#include <cctype>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace zts {

namespace {

// Catalogue columns: N a name, T a short text, F a flag, I a count, C a large text (sent as a
// character LOB locator), D a default or condition text.
constexpr const char* N = " VARCHAR(128)";
constexpr const char* T = " VARCHAR(64)";
constexpr const char* I = " BIGINT";
constexpr const char* C = " CLOB";
constexpr const char* D = " VARCHAR(4000)";

// decl begins with a blank, because table() joins it to the name without one; a type written out
// in place, such as " SMALLINT", needs that blank too. The name goes in unquoted, so a name such
// as OBJ# brings its own double quotes.
struct Col {
    const char* name;
    const char* decl;
};

// Builds one statement: base "roles" with ROLE and SYS_MAINTAINED gives "CREATE TABLE IF NOT
// EXISTS zts_cat_roles (ROLE VARCHAR(128), SYS_MAINTAINED VARCHAR(64));". The zts_cat_ prefix
// keeps the stored table apart from the views that clients read.
std::string table(const char* base, std::initializer_list<Col> cols)
{
    std::string s = std::string("CREATE TABLE IF NOT EXISTS zts_cat_") + base + " (";
    bool first = true;
    for (const Col& c : cols) {
        s += first ? "" : ", ";
        s += c.name;
        s += c.decl;
        first = false;
    }
    return s + ");\n";
}

// A view that exists already keeps its old body, so a changed text takes effect only in a database
// where the view is not there yet.
std::string view(const std::string& name, const std::string& body)
{
    return "CREATE VIEW IF NOT EXISTS " + name + " AS " + body + ";\n";
}

// The DBA form shows every row, the USER form the acting user's, the ALL form also what PUBLIC
// owns and what was granted to the user or to PUBLIC; to a DBA the ALL form shows every row.
std::string forms(const char* base, const char* ownerCol, const char* nameCol, const char* which,
                  const char* viewBase = nullptr)
{
    // viewBase gives the views a name other than the table's: "constraint_defs" over base
    // "constraints" makes DBA_constraint_defs and USER_constraint_defs read zts_cat_constraints.
    // The mixed case does no harm, as SQLite matches table and view names without regard to case.
    std::string v = viewBase != nullptr ? viewBase : base;
    std::string from = std::string("SELECT * FROM zts_cat_") + base;
    std::string s;
    for (const char* w = which; *w != 0; w++) {
        if (*w == 'D') {
            s += view("DBA_" + v, from);
        } else if (*w == 'U') {
            s += view("USER_" + v, from + " WHERE " + ownerCol + " = zts_user()");
        } else if (*w == 'A') {
            // The alias x is needed inside the EXISTS: zts_cat_tab_privs has columns OWNER and
            // TABLE_NAME too, and an unqualified name there would mean the grant's own column, so
            // the comparison would hold for any grant.
            s += view("ALL_" + v, from + " x WHERE zts_is_dba() OR x." + ownerCol + " IN (zts_user(), 'PUBLIC') OR" +
                                      " EXISTS (SELECT 1 FROM zts_cat_tab_privs p WHERE p.OWNER = x." + ownerCol +
                                      " AND p.TABLE_NAME = x." + nameCol + " AND p.GRANTEE IN (zts_user(), 'PUBLIC'))");
        }
    }
    return s;
}

// Only NULL is replaced: an empty string counts as a value and is returned as it is. The result
// keeps the type of the argument chosen.
void fnNvl(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    sqlite3_result_value(ctx, sqlite3_value_type(argv[0]) != SQLITE_NULL ? argv[0] : argv[1]);
}

void fnToChar(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL:
        sqlite3_result_null(ctx);
        return;
    // Fifteen significant digits hide binary rounding and drop a trailing ".0": 0.1 gives "0.1"
    // and 2.0 gives "2", where SQLite's own conversion would write "2.0". buf is on the stack, so
    // SQLite has to copy it (SQLITE_TRANSIENT).
    case SQLITE_FLOAT: {
        char buf[40];
        snprintf(buf, sizeof buf, "%.15g", sqlite3_value_double(argv[0]));
        sqlite3_result_text(ctx, buf, -1, SQLITE_TRANSIENT);
        return;
    }
    default: {
        // The text is fetched before sqlite3_value_bytes is asked, because the conversion of an
        // integer to text decides the byte count.
        const unsigned char* t = sqlite3_value_text(argv[0]);
        sqlite3_result_text(ctx, reinterpret_cast<const char*>(t), sqlite3_value_bytes(argv[0]), SQLITE_TRANSIENT);
        return;
    }
    }
}

void fnLengthB(sqlite3_context* ctx, int, sqlite3_value** argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    // This call is made for its conversion: afterwards the value is UTF-8 text and its bytes can
    // be counted. The number 123 gives 3, and one accented letter stored in two bytes gives 2,
    // where length() would give 1.
    sqlite3_value_text(argv[0]);
    sqlite3_result_int64(ctx, sqlite3_value_bytes(argv[0]));
}

// Digits count as name characters, even in front, so words() also returns plain numbers. Callers
// look for whole names or fixed prefixes, which a number does not match.
bool identChar(char c)
{
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$' || c == '#';
}

// Converts byte by byte and keeps the length, so a position found in the upper-case copy is valid
// in the original text. topLevelWord and qualifyOrderBy rely on this.
std::string upperOf(std::string_view s)
{
    std::string u(s);
    for (char& c : u) {
        c = char(std::toupper(static_cast<unsigned char>(c)));
    }
    return u;
}

// Names of a text, upper case, outside literals and comments.
std::vector<std::string> words(std::string_view sql)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < sql.size()) {
        char c = sql[i];
        // A doubled quote inside is stepped over as a pair and does not end the text. A string
        // literal yields nothing, so 'DBA_USERS' is no name, while "dba_users" in double quotes
        // yields DBA_USERS.
        if (c == '\'' || c == '"') {
            size_t j = i + 1;
            while (j < sql.size() && !(sql[j] == c && (j + 1 >= sql.size() || sql[j + 1] != c))) {
                j += sql[j] == c ? 2 : 1;
            }
            if (c == '"') {
                out.push_back(upperOf(sql.substr(i + 1, std::min(j, sql.size()) - i - 1)));
            }
            // With an unclosed quote j is the text's length, so i passes the end and the loop
            // stops.
            i = j + 1;
        } else if (c == '-' && i + 1 < sql.size() && sql[i + 1] == '-') {
            size_t nl = sql.find('\n', i);
            i = nl == std::string_view::npos ? sql.size() : nl + 1;
        } else if (c == '/' && i + 1 < sql.size() && sql[i + 1] == '*') {
            size_t end = sql.find("*/", i + 2);
            i = end == std::string_view::npos ? sql.size() : end + 2;
        } else if (identChar(c)) {
            size_t j = i;
            while (j < sql.size() && identChar(sql[j])) {
                j++;
            }
            out.push_back(upperOf(sql.substr(i, j - i)));
            i = j;
        } else {
            i++;
        }
    }
    return out;
}

}  // namespace

// Returns the whole dictionary as one SQL script for a new database. The CREATE statements
// tolerate a second run, but the plain INSERT into zts_cat_tablespaces does not check for its rows
// and would add them again. The views call zts_user() and zts_is_dba(), which must be registered
// on the connection that reads them.
std::string catalogScript()
{
    std::string s;
    s += table("users", {{"USERNAME", N}, {"PASSWORD", D}, {"DEFAULT_TABLESPACE", N}, {"DATABASE_MAINTAINED", T},
                         {"PROFILE", N}, {"TEMPORARY_TABLESPACE", N}, {"LOCAL_TEMP_TABLESPACE", N},
                         {"ACCOUNT_STATUS", T}, {"DEFAULT_TABLESPACE_SET", N}, {"TYPE", T}});
    // The users file's users are users too; SYSDBA is the system's own.
    s += "CREATE TABLE IF NOT EXISTS zts_users (NAME VARCHAR(512));\n";
    // UNION ALL matches columns by position, so the second SELECT must list ten values in the
    // order of zts_cat_users. A user present in both tables is shown once, from zts_cat_users.
    // USERNAME must not be NULL there: NOT IN over a list with a NULL is never true, and the users
    // of zts_users would vanish.
    s += view("DBA_USERS", "SELECT * FROM zts_cat_users UNION ALL SELECT u.NAME, NULL, 'USERS', CASE WHEN u.NAME ="
                           " 'SYSDBA' THEN 'Y' ELSE 'N' END, 'DEFAULT', 'TEMP', NULL, 'OPEN', NULL, 'DEFAULT' FROM"
                           " zts_users u WHERE u.NAME NOT IN (SELECT USERNAME FROM zts_cat_users)");
    s += table("ts_quotas", {{"USERNAME", N}, {"TABLESPACE_NAME", N}, {"MAX_BYTES", I}, {"MIN_BYTES", I}});
    s += forms("ts_quotas", "USERNAME", "TABLESPACE_NAME", "D");
    s += table("roles", {{"ROLE", N}, {"SYS_MAINTAINED", T}});
    s += forms("roles", "ROLE", "ROLE", "D");
    s += table("sys_privs", {{"GRANTEE", N}, {"PRIVILEGE", N}, {"ADMIN_OPTION", T}});
    s += forms("sys_privs", "GRANTEE", "PRIVILEGE", "D");
    s += table("role_privs", {{"GRANTEE", N}, {"GRANTED_ROLE", N}, {"ADMIN_OPTION", T}});
    s += forms("role_privs", "GRANTEE", "GRANTED_ROLE", "D");
    // LIMIT is a keyword of SQLite, so the column is created under a quoted name, and
    // catalogRewrite puts the same quotes into the query that reads it.
    s += table("profiles", {{"PROFILE", N}, {"RESOURCE_NAME", N}, {"RESOURCE_TYPE", T}, {"\"limit\"", T}});
    s += forms("profiles", "PROFILE", "PROFILE", "D");
    s += table("tablespaces", {{"TABLESPACE_NAME", N}});
    s += view("DBA_TABLESPACES", "SELECT * FROM zts_cat_tablespaces");
    // Tablespaces have no owner column, so the USER form is written by hand and shows the same
    // rows as the DBA form.
    s += view("USER_TABLESPACES", "SELECT * FROM zts_cat_tablespaces");
    s += "INSERT INTO zts_cat_tablespaces VALUES ('SYSTEM'), ('USERS'), ('TEMP');\n";
    s += table("db_links", {{"OWNER", N}, {"DB_LINK", N}, {"USERNAME", N}, {"PASSWORD", D}, {"HOST", D}});
    s += forms("db_links", "OWNER", "DB_LINK", "DU");
    // Sequence limits exceed 64 bits: kept as texts.
    s += table("sequences", {{"SEQUENCE_OWNER", N}, {"SEQUENCE_NAME", N}, {"MIN_VALUE", T}, {"MAX_VALUE", T},
                             {"INCREMENT_BY", I}, {"CYCLE_FLAG", T}, {"ORDER_FLAG", T}, {"CACHE_SIZE", T},
                             {"LAST_NUMBER", T}, {"DATABASE_MAINTAINED", T}});
    s += forms("sequences", "SEQUENCE_OWNER", "SEQUENCE_NAME", "DU");
    s += table("synonyms", {{"OWNER", N}, {"SYNONYM_NAME", N}, {"TABLE_OWNER", N}, {"TABLE_NAME", N},
                            {"DB_LINK", N}, {"DATABASE_MAINTAINED", T}});
    s += forms("synonyms", "OWNER", "SYNONYM_NAME", "DUA");
    s += table("dependencies", {{"OWNER", N}, {"NAME", N}, {"TYPE", T}, {"REFERENCED_OWNER", N},
                                {"REFERENCED_NAME", N}, {"REFERENCED_TYPE", T}});
    s += forms("dependencies", "OWNER", "NAME", "DUA");
    s += table("objects", {{"OWNER", N}, {"OBJECT_NAME", N}, {"OBJECT_TYPE", T}, {"OBJECT_ID", I},
                           {"DATABASE_MAINTAINED", T}});
    s += forms("objects", "OWNER", "OBJECT_NAME", "DU");
    s += table("tables", {{"OWNER", N}, {"TABLE_NAME", N}, {"TABLESPACE_NAME", N}, {"INI_TRANS", I},
                          {"MAX_TRANS", I}, {"PCT_FREE", I}, {"BLOCKS", I}, {"PARTITIONED", T}, {"TABLE_TYPE", T},
                          {"SHARDED", T}, {"LOGGING", T}, {"COMPRESSION", T}, {"COMPRESSION_LEVEL", T},
                          {"MCOL_TTL", I}, {"TEMPORARY", T}, {"DURATION", T}, {"SEGMENT_DEFERRED", T},
                          {"DUPLICATED", T}, {"MCOL", T}, {"TRANSFORM", T}, {"COMPACT", T}, {"BUILD_AC", T},
                          {"DEGREE", I}, {"DATABASE_MAINTAINED", T}, {"NESTED", T}});
    s += forms("tables", "OWNER", "TABLE_NAME", "DU");
    s += table("tab_encrypted", {{"OWNER", N}, {"TABLE_NAME", N}, {"ENC_ALG", T}});
    s += forms("tab_encrypted", "OWNER", "TABLE_NAME", "DU");
    s += table("mviews", {{"OWNER", N}, {"MVIEW_NAME", N}, {"JOB", I}, {"QUERY", C}, {"REFRESH_MODE", T},
                          {"REFRESH_METHOD", T}, {"REFRESH_START_DATE", D}, {"REFRESH_NEXT_DATE", D},
                          {"BUILD_MODE", T}, {"REWRITE_ENABLED", T}});
    s += forms("mviews", "OWNER", "MVIEW_NAME", "DU");
    s += table("tab_cols", {{"OWNER", N}, {"TABLE_NAME", N}, {"COLUMN_NAME", N}, {"COLUMN_ID", I},
                            {"DATA_TYPE_OWNER", N}, {"DATA_TYPE", N}, {"DATA_LENGTH", I}, {"DATA_PRECISION", I},
                            {"DATA_SCALE", I}, {"DATA_DEFAULT", D}, {"NULLABLE", T}, {"CHAR_USED", T},
                            {"COLUMN_COMPRESSION", T}, {"COLUMN_COMPRESSION_LEVEL", T}, {"COLUMN_ENCODING", T},
                            {"CHAR_LENGTH", I}, {"USER_GENERATED", T}});
    s += forms("tab_cols", "OWNER", "TABLE_NAME", "DU");
    // The two TAB_COLUMNS views are the part of TAB_COLS with USER_GENERATED 'Y'. A fixture row
    // that leaves the flag NULL appears in TAB_COLS but not here.
    s += view("DBA_TAB_COLUMNS", "SELECT * FROM zts_cat_tab_cols WHERE USER_GENERATED = 'Y'");
    s += view("USER_TAB_COLUMNS", "SELECT * FROM zts_cat_tab_cols WHERE USER_GENERATED = 'Y' AND OWNER = zts_user()");
    s += table("encrypted_columns", {{"OWNER", N}, {"TABLE_NAME", N}, {"COLUMN_NAME", N}, {"ENC_ALG", T}});
    s += forms("encrypted_columns", "OWNER", "TABLE_NAME", "DU");
    s += table("acs", {{"OWNER", N}, {"AC_NAME", N}, {"INCOLS", I}, {"OUTCOLS", I}, {"BOUND", I}, {"SORTTYPE", T},
                       {"FILTER", D}, {"TABLE_OWNER", N}, {"TABLE_NAME", N}, {"TABLESPACE_NAME", N}});
    s += forms("acs", "OWNER", "AC_NAME", "DU");
    s += table("ac_columns", {{"OWNER", N}, {"NAME", N}, {"COLUMN_NAME", N}, {"COLUMN_EXPRTEXT", D},
                              {"COLUMN_ALIAS", N}, {"COLUMN_POSITION", I}});
    s += forms("ac_columns", "OWNER", "NAME", "DU");
    s += table("indexes", {{"OWNER", N}, {"INDEX_NAME", N}, {"TABLESPACE_NAME", N}, {"TABLE_OWNER", N},
                           {"TABLE_NAME", N}, {"INDEX_TYPE", T}, {"UNIQUENESS", T}, {"PARTITIONED", T},
                           {"CONSTRAINT_INDEX", T}, {"PCT_FREE", I}, {"INI_TRANS", I}, {"MAX_TRANS", I},
                           {"VISIBILITY", T}, {"STATUS", T}, {"DATABASE_MAINTAINED", T}});
    s += forms("indexes", "OWNER", "INDEX_NAME", "DU");
    s += table("ind_columns", {{"INDEX_OWNER", N}, {"INDEX_NAME", N}, {"TABLE_OWNER", N}, {"TABLE_NAME", N},
                               {"COLUMN_NAME", D}, {"COLUMN_POSITION", I}, {"DESCEND", T}});
    s += forms("ind_columns", "INDEX_OWNER", "INDEX_NAME", "DU");
    s += table("part_indexes", {{"OWNER", N}, {"INDEX_NAME", N}, {"TABLE_NAME", N}, {"DEF_TABLESPACE_NAME", N},
                                {"LOCALITY", T}});
    s += forms("part_indexes", "OWNER", "INDEX_NAME", "DU");
    s += table("ind_partitions", {{"INDEX_OWNER", N}, {"INDEX_NAME", N}, {"PARTITION_NAME", N},
                                  {"PARTITION_POSITION", I}, {"TABLESPACE_NAME", N}, {"PCT_FREE", I},
                                  {"INI_TRANS", I}, {"MAX_TRANS", I}, {"STATUS", T}, {"COMPOSITE", T}});
    s += forms("ind_partitions", "INDEX_OWNER", "INDEX_NAME", "DU");
    s += table("ind_subpartitions", {{"INDEX_OWNER", N}, {"INDEX_NAME", N}, {"PARTITION_NAME", N},
                                     {"SUBPARTITION_NAME", N}, {"SUBPARTITION_POSITION", I}, {"TABLESPACE_NAME", N},
                                     {"STATUS", T}});
    s += forms("ind_subpartitions", "INDEX_OWNER", "INDEX_NAME", "DU");
    // Constraints and their definitions are one set of rows under two names.
    s += table("constraints", {{"OWNER", N}, {"CONSTRAINT_NAME", N}, {"CONSTRAINT_TYPE", T}, {"TABLE_NAME", N},
                               {"SEARCH_CONDITION", D}, {"GENERATED", T}, {"STATUS", T}, {"VALIDATED", T},
                               {"INDEX_OWNER", N}, {"INDEX_NAME", N}, {"INTERNAL_TYPE", I},
                               {"DATABASE_MAINTAINED", T}, {"R_OWNER", N}, {"R_CONSTRAINT_NAME", N},
                               {"DELETE_RULE", T}, {"UPDATE_RULE", T}});
    s += forms("constraints", "OWNER", "CONSTRAINT_NAME", "DU");
    s += forms("constraints", "OWNER", "CONSTRAINT_NAME", "DU", "constraint_defs");
    s += table("cons_columns", {{"OWNER", N}, {"CONSTRAINT_NAME", N}, {"TABLE_NAME", N}, {"COLUMN_NAME", N},
                                {"POSITION", I}});
    // The name column is TABLE_NAME, not CONSTRAINT_NAME: the ALL form looks for a grant on that
    // name, and grants are recorded for the table.
    s += forms("cons_columns", "OWNER", "TABLE_NAME", "DUA");
    s += table("tab_comments", {{"OWNER", N}, {"TABLE_NAME", N}, {"COMMENTS", D}, {"TABLE_TYPE", T}});
    s += forms("tab_comments", "OWNER", "TABLE_NAME", "DU");
    s += table("col_comments", {{"OWNER", N}, {"TABLE_NAME", N}, {"COLUMN_NAME", N}, {"COMMENTS", D}});
    s += forms("col_comments", "OWNER", "TABLE_NAME", "DU");
    s += table("views", {{"OWNER", N}, {"VIEW_NAME", N}, {"TEXT", C}});
    s += forms("views", "OWNER", "VIEW_NAME", "DU");
    // "OBJ#" and VERSION: the stored unit's id and version, which the PL debugger checks.
    s += table("source",
               {{"OWNER", N}, {"NAME", N}, {"TYPE", T}, {"TEXT", C}, {"\"OBJ#\"", I}, {"VERSION", " INTEGER"}});
    s += forms("source", "OWNER", "NAME", "DUA");
    s += table("triggers", {{"OWNER", N}, {"TRIGGER_NAME", N}, {"TABLE_OWNER", N}, {"TABLE_NAME", N},
                            {"STATUS", T}});
    s += forms("triggers", "OWNER", "TRIGGER_NAME", "DU");
    s += table("sort_tables", {{"OWNER", N}, {"TABLE_NAME", N}, {"SORT_METHOD", T}, {"NULLS_FIRST", T},
                               {"SORT_TYPE", T}, {"SORT_MCOL", T}});
    s += forms("sort_tables", "OWNER", "TABLE_NAME", "DU");
    s += table("sort_key_columns", {{"OWNER", N}, {"TABLE_NAME", N}, {"COLUMN_NAME", N}, {"COLUMN_POSITION", I}});
    s += forms("sort_key_columns", "OWNER", "TABLE_NAME", "DU");
    s += table("lobs", {{"OWNER", N}, {"TABLE_NAME", N}, {"COLUMN_NAME", N}, {"TABLESPACE_NAME", N}, {"IN_ROW", T}});
    s += forms("lobs", "OWNER", "TABLE_NAME", "DU");
    s += table("dist_tables", {{"OWNER", N}, {"TABLE_NAME", N}, {"DIST_TYPE", T}});
    s += forms("dist_tables", "OWNER", "TABLE_NAME", "DU");
    s += table("dist_key_columns", {{"OWNER", N}, {"NAME", N}, {"COLUMN_NAME", N}, {"COLUMN_POSITION", I}});
    s += forms("dist_key_columns", "OWNER", "NAME", "DU");
    s += table("part_key_columns", {{"OWNER", N}, {"NAME", N}, {"OBJECT_TYPE", T}, {"COLUMN_NAME", N},
                                    {"COLUMN_POSITION", I}});
    s += forms("part_key_columns", "OWNER", "NAME", "DU");
    s += table("subpart_key_columns", {{"OWNER", N}, {"NAME", N}, {"OBJECT_TYPE", T}, {"COLUMN_NAME", N},
                                       {"COLUMN_POSITION", I}});
    s += forms("subpart_key_columns", "OWNER", "NAME", "DU");
    s += table("part_tables", {{"OWNER", N}, {"TABLE_NAME", N}, {"PARTITIONING_TYPE", T},
                               {"SUBPARTITIONING_TYPE", T}, {"INTERVAL", D}});
    s += forms("part_tables", "OWNER", "TABLE_NAME", "DU");
    s += table("subpartition_templates", {{"USER_NAME", N}, {"TABLE_NAME", N}, {"SUBPARTITION_NAME", N},
                                          {"SUBPARTITION_POSITION", I}, {"TABLESPACE_NAME", N}, {"HIGH_BOUND", D}});
    s += forms("subpartition_templates", "USER_NAME", "TABLE_NAME", "DU");
    s += table("part_store", {{"OWNER", N}, {"TABLE_NAME", N}, {"POSITION", I}, {"TABLESPACE_NAME", N}});
    s += forms("part_store", "OWNER", "TABLE_NAME", "DU");
    // The export's partition views give the partitions in their order without being asked.
    s += table("tab_partitions", {{"TABLE_OWNER", N}, {"TABLE_NAME", N}, {"PARTITION_NAME", N},
                                  {"PARTITION_POSITION", I}, {"HIGH_VALUE", D}, {"TABLESPACE_NAME", N},
                                  {"PCT_FREE", I}, {"MAX_TRANS", I}, {"INI_TRANS", I}, {"INTERVAL$", T},
                                  {"COMPOSITE", T}});
    s += view("EXU_DBA_TAB_PARTITIONS",
              "SELECT * FROM zts_cat_tab_partitions ORDER BY TABLE_OWNER, TABLE_NAME, PARTITION_POSITION");
    // The owner is fixed by the WHERE clause, so the order needs just the table and the partition
    // position.
    s += view("EXU_USER_TAB_PARTITIONS", "SELECT * FROM zts_cat_tab_partitions WHERE TABLE_OWNER = zts_user()"
                                         " ORDER BY TABLE_NAME, PARTITION_POSITION");
    s += table("tab_subpartitions", {{"TABLE_OWNER", N}, {"TABLE_NAME", N}, {"PARTITION_NAME", N},
                                     {"SUBPARTITION_NAME", N}, {"SUBPARTITION_POSITION", I}, {"HIGH_VALUE", D},
                                     {"TABLESPACE_NAME", N}});
    s += forms("tab_subpartitions", "TABLE_OWNER", "TABLE_NAME", "DU");
    s += table("nested_tables", {{"OWNER", N}, {"TABLE_NAME", N}, {"PARENT_TABLE_NAME", N},
                                 {"PARENT_TABLE_COLUMN", N}, {"STORAGE_SPEC", T}});
    // "DA" leaves out the USER form; a query of USER_NESTED_TABLES finds no such view.
    s += forms("nested_tables", "OWNER", "TABLE_NAME", "DA");
    s += table("tab_privs", {{"GRANTOR", N}, {"GRANTEE", N}, {"PRIVILEGE", N}, {"OWNER", N}, {"TABLE_NAME", N},
                             {"GRANTABLE", T}, {"TYPE", T}});
    s += view("DBA_TAB_PRIVS", "SELECT * FROM zts_cat_tab_privs");
    // Written by hand because a grant is visible to three parties: with GRANTEE A, GRANTOR B and
    // OWNER C, each of A, B and C sees the row. Unlike the ALL views from forms(), this one makes
    // no exception for a DBA.
    s += view("ALL_TAB_PRIVS", "SELECT * FROM zts_cat_tab_privs WHERE zts_user() IN (GRANTEE, GRANTOR, OWNER)"
                               " OR GRANTEE = 'PUBLIC'");
    s += table("scheduler_jobs", {{"OWNER", N}, {"JOB_NAME", N}, {"JOB_TYPE", T}, {"JOB_ACTION", D},
                                  {"NUMBER_OF_ARGUMENTS", I}, {"START_DATE", T}, {"REPEAT_INTERVAL", D},
                                  {"END_DATE", T}, {"ENABLED", T}, {"AUTO_DROP", T}, {"COMMENTS", D},
                                  {"MVIEW_CREATE", " BOOLEAN"}});
    s += forms("scheduler_jobs", "OWNER", "JOB_NAME", "DU");
    s += table("outlines", {{"NAME", N}, {"OWNER", N}, {"CATEGORY", N}, {"ENABLED", T}, {"SQL_ID", T},
                            {"SQL_TEXT", C}});
    s += forms("outlines", "OWNER", "NAME", "D");
    s += table("outline_hints", {{"NAME", N}, {"HINT", C}});
    s += view("DBA_OUTLINE_HINTS", "SELECT * FROM zts_cat_outline_hints");
    // SYS.SQL_MAP$ is read under its own name; the rewrite drops the schema.
    s += "CREATE TABLE IF NOT EXISTS sql_map$ (NAME VARCHAR(128), USER_NAME VARCHAR(128), SQL_TEXT CLOB,"
         " SQLMAP_TEXT CLOB);\n";
    s += "CREATE TABLE IF NOT EXISTS AUDIT_UNIFIED_POLICIES (POLICY_NAME VARCHAR(128), AUDIT_ONLY_TOPLEVEL"
         " VARCHAR(8), AUDIT_OPTION VARCHAR(128), AUDIT_OPTION_TYPE VARCHAR(64), OBJECT_SCHEMA VARCHAR(128),"
         " OBJECT_NAME VARCHAR(128), AUDIT_CONDITION VARCHAR(4000), CONDITION_EVAL_OPT VARCHAR(64));\n";
    s += "CREATE TABLE IF NOT EXISTS AUDIT_UNIFIED_ENABLED_POLICIES (POLICY_NAME VARCHAR(128), ENTITY_NAME"
         " VARCHAR(128), ENTITY_TYPE VARCHAR(64), SUCCESS VARCHAR(8), FAILURE VARCHAR(8), ENABLED_OPTION"
         " VARCHAR(64));\n";
    s += "CREATE TABLE IF NOT EXISTS GEOMETRY_COLUMN_TYPE_MODE (OWNER VARCHAR(128), TABLE_NAME VARCHAR(128),"
         " COLUMN_NAME VARCHAR(128), HAS_Z INTEGER, HAS_M INTEGER, SRID INTEGER, SUBTYPE VARCHAR(64));\n";
    // Label security: answered only by a server started with it (catalogRefuses).
    s += table("sa_policies", {{"POLICY_NAME", N}, {"COLUMN_NAME", N}, {"POLICY_OPTIONS", D}});
    s += view("DBA_SA_POLICIES", "SELECT * FROM zts_cat_sa_policies");
    s += table("sa_levels", {{"POLICY_NAME", N}, {"LEVEL_NUM", " SMALLINT"}, {"SHORT_NAME", N}, {"LONG_NAME", N}});
    s += view("DBA_SA_LEVELS", "SELECT * FROM zts_cat_sa_levels");
    s += table("sa_compartments", {{"POLICY_NAME", N}, {"COMP_NUM", " SMALLINT"}, {"SHORT_NAME", N},
                                   {"LONG_NAME", N}});
    s += view("DBA_SA_COMPARTMENTS", "SELECT * FROM zts_cat_sa_compartments");
    s += table("sa_labels", {{"POLICY_NAME", N}, {"LABEL", D}, {"LABEL_TAG", " INTEGER"}, {"LABEL_TYPE", N}});
    s += view("DBA_SA_LABELS", "SELECT * FROM zts_cat_sa_labels");
    s += table("sa_user_labels", {{"POLICY_NAME", N}, {"USER_NAME", N}, {"MAX_READ_LABEL", D},
                                  {"MAX_WRITE_LABEL", D}, {"MIN_WRITE_LABEL", D}, {"DEFAULT_READ_LABEL", D},
                                  {"DEFAULT_WRITE_LABEL", D}, {"ROW_LABEL", D}});
    s += view("DBA_SA_USER_LABELS", "SELECT * FROM zts_cat_sa_user_labels");
    s += table("sa_table_policies", {{"POLICY_NAME", N}, {"SCHEMA_NAME", N}, {"TABLE_NAME", N}, {"STATUS", T},
                                     {"TABLE_OPTIONS", D}, {"LABEL_FUNCTION", D}, {"PREDICATE", " VARCHAR(256)"}});
    s += view("DBA_SA_TABLE_POLICIES", "SELECT * FROM zts_cat_sa_table_policies");
    // Follows the grant test of forms(), but without its branches for a DBA and for rows owned by
    // PUBLIC. It compares SCHEMA_NAME, which holds the table's owner here.
    s += view("ALL_SA_TABLE_POLICIES", "SELECT * FROM zts_cat_sa_table_policies x WHERE x.SCHEMA_NAME = zts_user()"
                                       " OR EXISTS (SELECT 1 FROM zts_cat_tab_privs p WHERE p.OWNER = x.SCHEMA_NAME"
                                       " AND p.TABLE_NAME = x.TABLE_NAME AND p.GRANTEE IN (zts_user(), 'PUBLIC'))");
    return s;
}

// Functions belong to one connection, so this has to run for each connection that uses them. They
// are bound to a fixed argument count: to_char with a format as second argument is not covered.
void registerCatalogFunctions(sqlite3* db)
{
    // Deterministic lets SQLite reuse a result for the same arguments. Innocuous lets views and
    // triggers call the functions even when the connection does not trust its schema.
    int flags = SQLITE_UTF8 | SQLITE_DETERMINISTIC | SQLITE_INNOCUOUS;
    sqlite3_create_function(db, "nvl", 2, flags, nullptr, fnNvl, nullptr, nullptr);
    sqlite3_create_function(db, "to_char", 1, flags, nullptr, fnToChar, nullptr, nullptr);
    sqlite3_create_function(db, "lengthb", 1, flags, nullptr, fnLengthB, nullptr, nullptr);
}

// The flag decides first; otherwise a row in zts_cat_role_privs that grants DBA to the user does.
// Only a direct grant counts: a role that itself holds DBA is not followed. The user name must
// match GRANTEE exactly, case included.
bool catalogIsDba(sqlite3* db, const std::string& user, bool dbaFlag)
{
    if (dbaFlag) {
        return true;
    }
    sqlite3_stmt* st = nullptr;
    bool granted = false;
    // If the table is missing the prepare fails, st stays null and the answer is false;
    // sqlite3_finalize accepts the null.
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM zts_cat_role_privs WHERE GRANTEE = ? AND GRANTED_ROLE = 'DBA'", -1,
                           &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, user.c_str(), int(user.size()), SQLITE_TRANSIENT);
        granted = sqlite3_step(st) == SQLITE_ROW;
    }
    sqlite3_finalize(st);
    return granted;
}

namespace {

// Top-level positions (outside brackets and quotes) where word starts, case-insensitive.
std::vector<size_t> topLevelWord(const std::string& sql, const char* word)
{
    // word must be given in upper case, since it is compared with an upper-case copy. The
    // positions returned are valid in sql itself.
    std::vector<size_t> at;
    std::string u = upperOf(sql);
    size_t n = strlen(word);
    int depth = 0;
    char quote = 0;
    for (size_t i = 0; i < u.size(); i++) {
        char c = u[i];
        if (quote != 0) {
            // A doubled quote closes the text and opens it again at the next character, so 'a''b'
            // is still passed over as a whole without a special case.
            quote = c == quote ? 0 : quote;
        } else if (c == '\'' || c == '"') {
            quote = c;
        } else if (c == '(') {
            depth++;
        } else if (c == ')') {
            depth--;
        } else if (depth == 0 && u.compare(i, n, word) == 0 && (i == 0 || !identChar(u[i - 1])) &&
                   (i + n >= u.size() || !identChar(u[i + n]))) {
            at.push_back(i);
        }
    }
    return at;
}

// ORDER BY a bare name that the select list takes from one of several joined tables (x.NAME):
// the system sorts by that select item, SQLite calls the name ambiguous; qualify it.
std::string qualifyOrderBy(const std::string& sql)
{
    std::vector<size_t> sel = topLevelWord(sql, "SELECT");
    std::vector<size_t> from = topLevelWord(sql, "FROM");
    std::vector<size_t> order = topLevelWord(sql, "ORDER");
    // Other shapes are returned unchanged: a UNION has two SELECTs at the top level, and a query
    // without ORDER BY has nothing to qualify. A subquery in brackets does not count.
    if (sel.size() != 1 || from.empty() || order.size() != 1 || from[0] < sel[0] || order[0] < from[0]) {
        return sql;
    }
    // 6 is the length of SELECT. For "SELECT a.NAME, b.ID FROM ..." the list is " a.NAME, b.ID ".
    std::string list = sql.substr(sel[0] + 6, from[0] - sel[0] - 6);
    size_t by = upperOf(sql).find("BY", order[0] + 5);
    if (by == std::string::npos) {
        return sql;
    }
    std::string out = sql.substr(0, by + 2);
    std::string tail = sql.substr(by + 2);
    size_t i = 0;
    while (i < tail.size()) {
        // Copies what does not begin a bare name. For "a.NAME" the N is copied because a dot
        // precedes it, and the letters after it because a name character precedes them, so the
        // second half of a qualified name is never looked up.
        if (!identChar(tail[i]) || (i > 0 && (identChar(tail[i - 1]) || tail[i - 1] == '.'))) {
            out += tail[i++];
            continue;
        }
        size_t j = i;
        while (j < tail.size() && identChar(tail[j])) {
            j++;
        }
        std::string name = tail.substr(i, j - i);
        std::string qualified = name;
        // A dot after the name means it is the qualifier of a column and stays as it is.
        if (j >= tail.size() || tail[j] != '.') {
            // The select item "x.name", standing alone between commas.
            std::string ul = upperOf(list), un = upperOf(name);
            for (size_t at = ul.find("." + un); at != std::string::npos; at = ul.find("." + un, at + 1)) {
                // Walks back from the dot to the start of the qualifier. If s stays at the dot
                // there is no plain name before it, and the match is not used.
                size_t s = at;
                while (s > 0 && identChar(ul[s - 1])) {
                    s--;
                }
                size_t e = at + 1 + un.size();
                // The nearest characters other than blanks must be commas or the ends of the list.
                // "nvl(a.NAME, 0)" fails at the bracket, "a.NAME n" fails at its alias, and a
                // search for NAME that hits "a.NAMES" fails at the S.
                size_t before = ul.find_last_not_of(' ', s == 0 ? 0 : s - 1);
                size_t after = ul.find_first_not_of(' ', e);
                bool alone = (s == 0 || before == std::string::npos || ul[before] == ',') &&
                             (after == std::string::npos || ul[after] == ',');
                if (s < at && alone) {
                    // Cut from list rather than from its upper-case copy, so the query's own
                    // spelling is kept. "SELECT a.NAME, b.ID FROM t1 a, t2 b ORDER BY NAME" ends
                    // as "ORDER BY a.NAME"; the first fitting item wins.
                    qualified = list.substr(s, e - s);
                    break;
                }
            }
        }
        out += qualified;
        i = j;
    }
    return out;
}

}  // namespace

// Adds the names of zts_cat_users to the list passed in, which is a copy. Names may occur twice,
// which does not matter to the owner test in catalogRewrite. If the table cannot be read, the list
// comes back as it was.
std::vector<std::string> catalogSchemas(sqlite3* db, std::vector<std::string> users)
{
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT USERNAME FROM zts_cat_users", -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            if (t != nullptr) {
                users.emplace_back(reinterpret_cast<const char*>(t));
            }
        }
    }
    sqlite3_finalize(st);
    return users;
}

// Works in three passes over the text: fixed replacements, the ORDER BY qualification, then the
// removal of known owners. schemas must hold the names whose prefix may go, as catalogSchemas
// gathers them; another quoted prefix, such as a table alias, is kept.
std::string catalogRewrite(std::string_view sql, const std::vector<std::string>& schemas)
{
    // SQLite reads LIMIT and a schema SYS as its own words.
    static const std::pair<const char*, const char*> exact[] = {
        {"select profile, resource_name, resource_type, limit from dba_profiles",
         "select profile, resource_name, resource_type, \"limit\" from dba_profiles"},
        {"from sys.sql_map$", "from sql_map$"},
    };
    std::string out(sql);
    for (const auto& [from, to] : exact) {
        // The match is exact in case and spacing, and one occurrence per entry is replaced, so
        // another spelling of the same query passes through unchanged.
        size_t at = out.find(from);
        if (at != std::string::npos) {
            out.replace(at, strlen(from), to);
        }
    }
    out = qualifyOrderBy(out);
    // "OWNER"."TABLE": one database holds every owner's tables, so the owner goes.
    std::string res;
    size_t i = 0;
    while (i < out.size()) {
        char c = out[i];
        // A literal is copied whole, doubled quotes included, so text such as '"APP"."T1"' inside
        // it keeps its owner.
        if (c == '\'') {
            size_t j = i + 1;
            while (j < out.size() && !(out[j] == '\'' && (j + 1 >= out.size() || out[j + 1] != '\''))) {
                j += out[j] == '\'' ? 2 : 1;
            }
            res.append(out, i, std::min(j + 1, out.size()) - i);
            i = j + 1;
            continue;
        }
        if (c == '"') {
            size_t end = out.find('"', i + 1);
            if (end != std::string::npos && end + 1 < out.size() && out[end + 1] == '.' && end + 2 < out.size() &&
                out[end + 2] == '"') {
                std::string owner = out.substr(i + 1, end - i - 1);
                bool known = false;
                for (const std::string& u : schemas) {
                    // Owners are compared without regard to case, although the name is quoted.
                    known = known || strcasecmp(u.c_str(), owner.c_str()) == 0;
                }
                if (known) {
                    // Jumps to the opening quote of the next name, which the next turn handles. In
                    // "APP"."T1" with APP known, the owner's closing quote is at 4, so i becomes 6
                    // and only "T1" is copied.
                    i = end + 2;
                    continue;
                }
            }
            // Without a closing quote there is no name to judge; the rest is copied as it stands
            // and SQLite reports the error.
            if (end == std::string::npos) {
                res.append(out, i, std::string::npos);
                break;
            }
            res.append(out, i, end + 1 - i);
            i = end + 1;
            continue;
        }
        res += c;
        i++;
    }
    return res;
}

// Tests the names that words() finds, so literals and comments cannot cause a refusal, but a
// column or alias that begins with DBA_ can. The first refused name in text order decides the
// error, and why is written only when the result is true.
bool catalogRefuses(std::string_view sql, bool isDba, bool lbac, CatalogRefusal& why)
{
    for (const std::string& w : words(sql)) {
        // rfind with position 0 is a test for a prefix. This check comes before the DBA check, so
        // without label security even an ordinary user gets 4833 for DBA_SA_LEVELS; with it, the
        // same user falls through to 2012.
        bool label = w.rfind("DBA_SA_", 0) == 0 || w.rfind("ALL_SA_", 0) == 0 || w.rfind("USER_SA_", 0) == 0;
        if (label && !lbac) {
            why = {4833, "cluster unsupported"};
            return true;
        }
        if (!isDba && (w.rfind("DBA_", 0) == 0 || w.rfind("EXU_DBA_", 0) == 0)) {
            why = {2012, "object not found"};
            return true;
        }
    }
    return false;
}

// A line holds a statement fragment, a tab, a decimal error code, a tab and the message. Blank
// lines and lines that begin with # are skipped. The first bad line ends the load with false, and
// the entries read before it stay in out.
bool loadOutcomes(const std::string& path, std::vector<Outcome>& out, std::string& err)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err = "cannot read the outcomes file " + path;
        return false;
    }
    std::string line;
    while (std::getline(in, line)) {
        // The file is opened in binary mode, so a line ending of CR LF leaves the CR here; it
        // would otherwise become part of the message.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        if (line.empty() || line[0] == '#') {
            continue;
        }
        size_t a = line.find('\t');
        size_t b = a == std::string::npos ? a : line.find('\t', a + 1);
        char* end = nullptr;
        unsigned long code = b == std::string::npos ? 0 : strtoul(line.c_str() + a + 1, &end, 10);
        // The number must end exactly at the second tab, so "12x" is refused, as are 0 and values
        // beyond 32 bits. An empty fragment is refused too, because findOutcome would find it in
        // any statement.
        if (b == std::string::npos || a == 0 || end != line.c_str() + b || code == 0 || code > 0xFFFFFFFFul) {
            err = "bad outcomes line: " + line.substr(0, 80);
            return false;
        }
        // The message is all that follows the second tab, further tabs included.
        out.push_back({line.substr(0, a), uint32_t(code), line.substr(b + 1)});
    }
    return true;
}

// The first entry in file order wins, so a special fragment must stand before a general one. The
// comparison is case-sensitive. The pointer refers into outcomes and holds only while that vector
// is unchanged; null means no entry applies.
const Outcome* findOutcome(const std::vector<Outcome>& outcomes, std::string_view sql)
{
    for (const Outcome& o : outcomes) {
        if (sql.find(o.substring) != std::string_view::npos) {
            return &o;
        }
    }
    return nullptr;
}

namespace {

// The arguments of a call text "NAME(a, b, ...)", split at top-level commas; false when the text
// is no such call.
bool callArguments(std::string_view text, std::string_view name, std::vector<std::string>& args)
{
    // Works on an upper-case copy, so name must be given in upper case and the arguments come back
    // in upper case. "Decode(x, 1, 10, 0)" gives "X", " 1", " 10" and " 0", with their blanks.
    std::string u = upperOf(text);
    size_t open = u.find('(');
    if (open == std::string::npos || u.back() != ')') {
        return false;
    }
    std::string head = u.substr(0, open);
    // Allows blanks between the name and its bracket, as in "NVL (A, 0)".
    while (!head.empty() && head.back() == ' ') {
        head.pop_back();
    }
    if (head != name) {
        return false;
    }
    int depth = 0;
    bool quoted = false;
    std::string cur;
    // The bound leaves out the closing bracket at the end, so the depth is back at 0 after a
    // balanced argument list.
    for (size_t i = open + 1; i + 1 < u.size(); i++) {
        char c = u[i];
        // A doubled quote flips the state twice, so commas and brackets later in the same literal
        // are still ignored.
        quoted = c == '\'' ? !quoted : quoted;
        if (!quoted && c == '(') {
            depth++;
        } else if (!quoted && c == ')') {
            depth--;
        } else if (!quoted && depth == 0 && c == ',') {
            args.push_back(cur);
            cur.clear();
            continue;
        }
        cur += c;
    }
    args.push_back(cur);
    // args may be partly filled when this is false, so a caller that tries another name has to
    // clear it first.
    return depth == 0 && !quoted;
}

bool integerLiteral(std::string s)
{
    // Blanks around the number are allowed, since callArguments leaves them on. A minus sign may
    // lead, but needs a digit after it: "-5" passes, while "-", "+5", "1.0" and a blank text do
    // not.
    size_t a = s.find_first_not_of(' ');
    size_t b = s.find_last_not_of(' ');
    if (a == std::string::npos) {
        return false;
    }
    s = s.substr(a, b - a + 1);
    size_t i = s[0] == '-' ? 1 : 0;
    return i < s.size() && s.find_first_not_of("0123456789", i) == std::string::npos;
}

}  // namespace

// True when the values a DECODE can return, or the substitute of an NVL, are written as integers.
// The first argument of NVL is not examined, and neither are the search values of DECODE.
bool integerHeading(std::string_view heading)
{
    std::vector<std::string> args;
    if (callArguments(heading, "DECODE", args) && args.size() >= 3) {
        // DECODE is expression, then pairs of search and result, then an optional default. The
        // results stand at 2, 4 and so on: in "DECODE(X, 1, 10, 2, 20)" these are 10 and 20.
        for (size_t i = 2; i < args.size(); i += 2) {
            if (!integerLiteral(args[i])) {
                return false;
            }
        }
        // An odd count means complete pairs and no default. With an even count the last argument
        // is the default, which the loop has not reached: in "DECODE(X, 1, 10, 0)" that is the 0.
        return args.size() % 2 == 1 || integerLiteral(args.back());
    }
    // The DECODE attempt can leave arguments behind even when it did not match, and they would
    // spoil the count of two.
    args.clear();
    return callArguments(heading, "NVL", args) && args.size() == 2 && integerLiteral(args[1]);
}

// Returns a script that adds one row to v$node, so that table must exist before it runs. An empty
// type or "none" gives an empty script, and v$node then gets no row from here.
std::string nodeRowsScript(const std::string& nodeType)
{
    if (nodeType.empty() || nodeType == "none") {
        return "";
    }
    // Quotes are doubled so that the type remains one SQL literal: o'k is written as 'o''k'.
    std::string quoted;
    for (char c : nodeType) {
        quoted += c;
        if (c == '\'') {
            quoted += '\'';
        }
    }
    return "INSERT INTO v$node VALUES ('" + quoted + "', 'PRIMARY', 0, 'node0');\n";
}

}  // namespace zts
