/*
 * exp_users.cpp
 *    The users mode: every object of the named owners (or of the login user) in the order the
 *    import recreates them, so that each object finds what it depends on.
 */
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "exp_query_internal.h"
#include "exp_table_internal.h"
#include "exp_text_internal.h"

namespace {

// Exports everything the chosen owners have by running a fixed list of steps, each made of a kind
// and, where it needs one, a query in a form for the user views and one for the dba views.
// exportUsers decides which form applies, settles the owner names and renders them as an SQL list;
// runStep puts that list into the step's query and hands it to the matching writer. The SQL buffer
// and the object manager in the context are shared by the steps. List and dependency steps fill
// the manager, and a later step sorts and writes its content, so the order of the steps matters.
constexpr CodUint32 kName = DUMP_NAME_SIZE;
// Longest owner name in bytes; exportUsers cuts longer ones before it removes duplicates.
constexpr CodUint32 kOwnerCut = 63;
// Room for the whole owner list after its conversion to the dump's character set.
constexpr CodUint32 kListBytes = 16384;

// The order of the values has no effect on the export; the order of the entries in steps() does. A
// new kind also needs a case in runStep, which otherwise returns success without writing.
enum StepKind {
    STEP_TABLESPACES,
    STEP_DBLINKS,
    STEP_SEQUENCES,
    STEP_SYNONYMS,
    STEP_TYPE_SYNONYMS,
    STEP_TYPE_LIST,
    STEP_TYPE_DEPS,
    STEP_TYPES,
    STEP_TABLES,
    STEP_ACS,
    STEP_INDEXES,
    STEP_CONSTRAINTS,
    STEP_PRIMARY_KEYS,
    STEP_FOREIGN_KEYS,
    STEP_OBJECT_LIST,
    STEP_OBJECT_DEPS,
    STEP_OBJECTS,
};

// {L} stands for the owner list ('A','B').
struct Step {
    StepKind kind;
    // Shown in the progress line; a null category runs the step silently.
    const CodChar* category;
    // Null when the step needs no query of its own. runStep tests this field alone, so a step that
    // sets it must set dba as well.
    const CodChar* user;
    // Used once a name other than the login user's is exported; it filters by the owner list,
    // since the dba views cover all schemas.
    const CodChar* dba;
};

// Follows the owner expression, hence the leading comma, and ends at "from" so that either view
// can be appended. With the owner it makes the 24 columns doExportTables expects, so a change here
// must be matched there. The encryption view is outer joined: a table without a row in it has a
// null enc.table_name, and the CASE yields ENCRYPT_NONE. The logging column is inverted: 'N' gives
// 1.
const CodChar kTableColumns[] =
    ", tab.table_name, tab.tablespace_name, tab.ini_trans, tab.max_trans, tab.pct_free, tab.blocks, "
    "decode(tab.partitioned, 'Y', 1, 0), tab.table_type, decode(tab.sharded, 'Y', 1, 0), decode(tab.logging, 'N', 1, "
    "0), tab.compression, tab.compression_level, CASE WHEN enc.table_name = tab.table_name THEN enc.ENC_ALG ELSE "
    "'ENCRYPT_NONE' END, nvl(tab.mcol_ttl, -1), decode(tab.temporary, 'Y', 1, 0), decode(tab.duration, "
    "'SYS$SESSION', 1, 0), decode(tab.SEGMENT_DEFERRED, 'Y', 1, 0), decode(tab.duplicated, 'Y', 1, 0), "
    "decode(tab.mcol, 'ENABLE', 1, 0), decode(tab.TRANSFORM, 'ENABLE', 1, 0), decode(tab.COMPACT, 'ENABLE', 1, 0), "
    "decode(tab.BUILD_AC, 'ENABLE', 1, 0), tab.degree from ";

// Shared by both index queries in the same way, after the owner expression. The constraint flag is
// selected rather than filtered on, because doExportIndexes itself passes over the indexes of
// constraints.
const CodChar kIndexColumns[] =
    ", index_name, tablespace_name, table_owner, table_name, index_type, decode(uniqueness, 'Y', 1, 0), "
    "decode(partitioned, 'Y', 1, 0), decode(CONSTRAINT_INDEX, 'Y', 1, 0), pct_free, ini_trans, max_trans, "
    "decode(VISIBILITY, 'INVISIBLE', 1, 0), decode(STATUS, 'UNUSABLE', 1,  0) from ";

// Index types outside this list are not exported. The text opens the WHERE clause, so further
// conditions have to start with "and".
const CodChar kIndexTypes[] = "where database_maintained = 'N' and index_type in ('NORMAL','NORMAL/REV', "
                              "'FUNCTION-BASED NORMAL', 'FUNCTION-BASED NORMAL/REV', 'COLUMNAR', 'RTREE')";

// Ends inside two open parentheses: the caller adds the materialized view dictionary view and
// closes both with "))". The subquery leaves out the jobs that belong to materialized views.
const CodChar kObjectTypes[] = "object_type in ('VIEW', 'TRIGGER', 'PROCEDURE', 'PACKAGE', 'PACKAGE BODY', 'UDF', "
                               "'JOB', 'LIBRARY', 'MATERIALIZED VIEW') and database_maintained = 'N' and (object_id not "
                               "in (select job from ";

// The strings joined at run time are static because a Step holds only pointers into them; as
// locals they would be gone once the vector is returned.
std::vector<Step> steps()
{
    // The user views need no owner filter, so the owner comes from the list itself: to_char{L}
    // becomes to_char('APP'). That takes a list of exactly one name, which holds here because this
    // form runs only if every given name is the login user's, and exportUsers reduces those to
    // one.
    static const std::string tablesUser = std::string("select to_char{L}") + kTableColumns +
                                          "user_tables tab LEFT JOIN USER_TAB_ENCRYPTED enc ON enc.table_name = "
                                          "tab.table_name where tab.table_name not in (select mview_name from "
                                          "user_mviews) and tab.database_maintained = 'N' and tab.NESTED = 'N' order "
                                          "by tab.table_name";
    // The encryption join compares owner and table name, since two schemas may each have a table
    // of the same name.
    static const std::string tablesDba = std::string("select tab.owner") + kTableColumns +
                                         "dba_tables tab LEFT JOIN DBA_TAB_ENCRYPTED enc ON enc.owner = tab.owner and "
                                         "enc.table_name = tab.table_name where tab.table_name not in (select "
                                         "mview_name from dba_mviews) and tab.database_maintained = 'N' and "
                                         "tab.NESTED = 'N' and tab.owner in {L} order by tab.table_name";
    static const std::string indexesUser =
        std::string("select to_char{L}") + kIndexColumns + "user_indexes " + kIndexTypes + " order by index_name ";
    // Filters by the owner of the table but selects the owner of the index, so an index that
    // another schema keeps on an exported table is included.
    static const std::string indexesDba = std::string("select owner") + kIndexColumns + "dba_indexes " + kIndexTypes +
                                          "  and table_owner in {L} order by index_name";
    // "job is not NULL" is essential: NOT IN against a set with a null is never true, and one
    // materialized view without a job would empty the whole object list.
    static const std::string objectsUser = std::string("select to_char{L}, object_name, object_type from user_objects "
                                                       "where ") +
                                           kObjectTypes + "user_mviews where job is not NULL)) order by object_name, "
                                                          "object_type ";
    static const std::string objectsDba = std::string("select owner, object_name, object_type from dba_objects where ") +
                                          kObjectTypes + "dba_mviews where job is not NULL)) and owner in {L} order by "
                                                         "owner, object_name, object_type";
    // The entries run in this order. Types precede tables, whose columns may use them; tables
    // precede their indexes and constraints; primary keys precede the foreign keys that refer to
    // them. The list and dependency entries of a group must come directly before the entry that
    // sorts and writes it. In the database link query {L} is followed at once by "owner", which
    // gives to_char('APP')owner, a column alias.
    return {
        {STEP_TABLESPACES, nullptr, nullptr, nullptr},
        {STEP_DBLINKS, nullptr,
         "select to_char{L}owner, db_link, username, password, host from user_db_links order by db_link ",
         "select owner, db_link, username, password, host from dba_db_links where owner in {L} order by db_link"},
        {STEP_SEQUENCES, nullptr,
         "select to_char{L}, sequence_name, to_char(min_value), to_char(max_value), increment_by, decode(cycle_flag, "
         "'Y', 1, 0), decode(order_flag, 'Y', 1, 0), to_char(cache_size), to_char(last_number) from user_sequences "
         "where database_maintained <> 'Y' order by sequence_name ",
         "select sequence_owner, sequence_name, to_char(min_value), to_char(max_value), increment_by, "
         "decode(cycle_flag, 'Y', 1, 0), decode(order_flag, 'Y', 1, 0), to_char(cache_size), to_char(last_number) from "
         "dba_sequences where database_maintained <> 'Y' and sequence_owner in {L} order by sequence_name"},
        {STEP_SYNONYMS, nullptr,
         "select to_char{L}, synonym_name, table_owner, table_name, nvl(db_link, '') from user_synonyms where "
         "database_maintained = 'N' order by synonym_name ",
         "select owner, synonym_name, table_owner, table_name, nvl(db_link, '') from dba_synonyms where "
         "database_maintained = 'N' and owner in {L} order by synonym_name"},
        {STEP_TYPE_SYNONYMS, nullptr,
         "SELECT DISTINCT ds.owner, ds.synonym_name, ds.table_owner, ds.table_name, nvl(ds.db_link, '') FROM "
         "all_dependencies dp,  all_synonyms ds WHERE dp.type = 'TYPE' AND dp.REFERENCED_TYPE = 'SYNONYM' AND "
         "dp.REFERENCED_OWNER = 'PUBLIC' AND ds.owner = dp.REFERENCED_OWNER AND ds.synonym_name = dp.REFERENCED_NAME "
         "AND dp.OWNER = {L}",
         "SELECT DISTINCT ds.owner, ds.synonym_name, ds.table_owner, ds.table_name, nvl(ds.db_link, '') FROM "
         "dba_dependencies dp,  dba_synonyms ds WHERE dp.type = 'TYPE' AND dp.REFERENCED_TYPE = 'SYNONYM' AND "
         "dp.REFERENCED_OWNER = 'PUBLIC' AND ds.owner = dp.REFERENCED_OWNER AND ds.synonym_name = dp.REFERENCED_NAME "
         "AND dp.OWNER IN {L}"},
        {STEP_TYPE_LIST, nullptr,
         "select to_char{L}, object_name, object_type from user_objects where object_type in ('TYPE', 'TYPE BODY') and "
         "database_maintained = 'N' order by 1, 2, 3",
         "select owner, object_name, object_type from dba_objects where object_type in ('TYPE', 'TYPE BODY') and "
         "database_maintained = 'N' and owner in {L} order by 1, 2, 3"},
        {STEP_TYPE_DEPS, nullptr,
         "select to_char{L}, name, type, referenced_owner, referenced_name, referenced_type from user_dependencies "
         "where referenced_type = 'TYPE' order by 1, 2 ",
         "select owner, name, type, referenced_owner, referenced_name, referenced_type from dba_dependencies where "
         "referenced_type = 'TYPE' and owner in {L} order by 1, 2"},
        {STEP_TYPES, nullptr, nullptr, nullptr},
        {STEP_TABLES, "tables", tablesUser.c_str(), tablesDba.c_str()},
        {STEP_ACS, "access constraints",
         "select to_char{L}, ac_name, incols, outcols, bound, sorttype, filter, table_owner, table_name, "
         "tablespace_name from user_acs order by ac_name",
         "select owner, ac_name, incols, outcols, bound, sorttype, filter, table_owner, table_name, tablespace_name "
         "from dba_acs where owner in {L} order by owner, ac_name"},
        {STEP_INDEXES, "indexes", indexesUser.c_str(), indexesDba.c_str()},
        {STEP_CONSTRAINTS, "other constraints",
         "select to_char{L}, c.table_name, c.constraint_name, c.constraint_type, c.search_condition, "
         "decode(c.GENERATED, 'GENERATED NAME', 1, 0), t.tablespace_name, c.status, c.validated, i.tablespace_name "
         "from user_constraint_defs c join user_tables t on c.database_maintained = 'N' and c.internal_type != 4 and "
         "c.constraint_type not in ('P', 'R') and c.table_name = t.table_name left join user_indexes i on "
         "c.index_name = i.index_name ",
         "select c.owner, c.table_name, c.constraint_name, c.constraint_type, c.search_condition, "
         "decode(c.GENERATED, 'GENERATED NAME', 1, 0), t.tablespace_name, c.status, c.validated, i.tablespace_name "
         "from dba_constraint_defs c left join dba_indexes i on i.index_name = c.index_name  and c.index_owner = "
         "i.owner join dba_tables t on c.database_maintained = 'N' and c.internal_type != 4 and c.constraint_type "
         "not in ('P', 'R') and c.owner = t.owner and c.table_name = t.table_name and c.owner in {L} order by "
         "table_name"},
        {STEP_PRIMARY_KEYS, "primary keys",
         "select to_char{L}, c.constraint_name, c.table_name, t.tablespace_name, to_char{L} ,t.table_type, c.status, "
         "c.validated, decode(c.GENERATED, 'GENERATED NAME', 1, 0), i.tablespace_name from user_constraints c, "
         "user_tables t, user_indexes i where c.database_maintained = 'N' and c.constraint_type = 'P' and "
         "c.index_name = i.index_name and c.table_name = t.table_name order by table_name ",
         "select c.owner, c.constraint_name, c.table_name, t.tablespace_name, c.index_owner, t.table_type, c.status, "
         "c.validated, decode(c.GENERATED, 'GENERATED NAME', 1, 0), i.tablespace_name from dba_constraints c, "
         "dba_tables t, dba_indexes i where c.database_maintained = 'N' and c.constraint_type = 'P' and c.index_name "
         "= i.index_name and c.index_owner = i.owner and c.owner = t.owner and c.table_name = t.table_name and "
         "c.owner in {L} order by table_name"},
        {STEP_FOREIGN_KEYS, "foreign keys",
         "select to_char{L}, c.constraint_name, c.table_name, t.tablespace_name, c.r_owner, c.r_constraint_name, "
         "c.delete_rule, c.update_rule, c.status, c.validated from user_constraints c, user_tables t where "
         "c.database_maintained = 'N' and c.constraint_type = 'R' and c.table_name = t.table_name order by "
         "c.table_name ",
         "select c.owner, c.constraint_name, c.table_name, t.tablespace_name, c.r_owner, c.r_constraint_name, "
         "c.delete_rule, c.update_rule, c.status, c.validated from dba_constraints c, dba_tables t where "
         "c.database_maintained = 'N' and c.constraint_type = 'R' and c.owner = t.owner and c.table_name = "
         "t.table_name and  c.owner in {L} order by c.table_name"},
        {STEP_OBJECT_LIST, "other objects", objectsUser.c_str(), objectsDba.c_str()},
        {STEP_OBJECT_DEPS, nullptr,
         "select to_char{L}, name, type, referenced_owner, referenced_name, referenced_type from user_dependencies "
         "order by name, type ",
         "select owner, name, type, referenced_owner, referenced_name, referenced_type from dba_dependencies where "
         "owner in {L} order by owner, name, type "},
        {STEP_OBJECTS, nullptr, nullptr, nullptr},
    };
}

CodResult overflow()
{
    COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
    return -1;
}

// The step's text with the owner list put in, into the SQL buffer.
CodResult compose(ExpContext* ctx, const CodChar* pattern, const std::string& list)
{
    // Built aside first, so the shared buffer is overwritten only when the full text fits.
    std::string sql;
    // Replaces every marker from left to right; the primary key query for the user views has two.
    // The search resumes behind the marker in the pattern, so inserted names are never scanned for
    // markers themselves.
    for (const CodChar* p = pattern; *p != '\0';) {
        const CodChar* at = std::strstr(p, "{L}");
        if (at == nullptr) {
            sql += p;
            break;
        }
        sql.append(p, static_cast<size_t>(at - p)).append(list);
        // Steps over the three characters of the marker.
        p = at + 3;
    }
    // Equality is refused too, because the terminating zero needs one byte more than size().
    if (sql.size() >= EXP_SQL_BUF_SIZE) {
        return overflow();
    }
    std::memcpy(ctx->sqlBuf, sql.c_str(), sql.size() + 1);
    return 0;
}

}  // namespace

// Works on whatever the object manager holds at the call, so the object list and its dependencies
// must have been loaded before. The first failure ends the pass.
CodResult expExportObjectPass(ExpContext* ctx)
{
    ExpObjectManager* mngr = &ctx->objMngr;
    // Sorting comes first because the loop writes by index and the import creates objects in the
    // order written.
    if (expSortByDeps(mngr) != 0) {
        return -1;
    }
    for (CodUint32 i = 0; i < expObjectCount(mngr); ++i) {
        ExpObject* object = expObjectGet(mngr, i);
        // The object goes out before its grants and comments, since these statements name it and
        // need it to exist.
        if (exportObject(ctx, object) != 0) {
            return -1;
        }
        if (object->type == PUMP_OBJECT_VIEW &&
            (exportObjectObjPrivs(ctx, object, "VIEW") != 0 || exportCommentsOfView(ctx, object, object->owner) != 0)) {
            return -1;
        }
        // EXECUTE on a unit is as much a part of moving it as SELECT on a view: left out, every
        // grantee loses the unit after an import.
        const CodChar* unit = object->type == PUMP_OBJECT_PROCEDURE ? "PROCEDURE"
                              : object->type == PUMP_OBJECT_FUNCTION ? "FUNCTION"
                              : object->type == PUMP_OBJECT_PACKAGE  ? "PACKAGE"
                                                                     : nullptr;
        // Types without a unit name here, such as triggers and jobs, get no grants from this
        // branch; views had theirs above.
        if (unit != nullptr && exportObjectObjPrivs(ctx, object, unit) != 0) {
            return -1;
        }
    }
    return 0;
}

namespace {

// Runs one step: progress line, query text, then the writer for its kind. The result of the writer
// is passed on unchanged.
CodResult runStep(ExpContext* ctx, const Step& step, const std::string& list)
{
    if (step.category != nullptr) {
        exportRecordProgress(ctx, "  Exporting %s...", step.category);
    }
    // One flag picks the dictionary views for the whole export, so the queries of one run never
    // mix the two forms.
    if (step.user != nullptr && compose(ctx, ctx->exportOther ? step.dba : step.user, list) != 0) {
        return -1;
    }
    // Points into the shared buffer, which the next composed step overwrites. For a step without a
    // query it still holds older text, so those cases do not use it.
    const CodChar* sql = ctx->sqlBuf;
    switch (step.kind) {
        case STEP_TABLESPACES:
            return exportTablespaces(ctx);
        case STEP_DBLINKS:
            return doExportDblinks(ctx, sql);
        case STEP_SEQUENCES:
            return doExportSequences(ctx, sql);
        case STEP_SYNONYMS:
            return doExportSynonyms(ctx, sql, COD_FALSE);
        case STEP_TYPE_SYNONYMS:
            return doExportSynonyms(ctx, sql, COD_TRUE);
        // Types and other objects use the same loaders; only the query differs.
        case STEP_TYPE_LIST:
        case STEP_OBJECT_LIST:
            return doGetObjectList(ctx, sql);
        case STEP_TYPE_DEPS:
        case STEP_OBJECT_DEPS:
            return doGetDependencies(ctx, sql);
        case STEP_TYPES:
            // Sorted first so that a type is written after the types it depends on.
            if (expSortByDeps(&ctx->objMngr) != 0 || doExportTypes(ctx) != 0) {
                return -1;
            }
            // The manager is used again for the other objects. Without emptying it, the types
            // would still be listed when the object pass runs.
            expObjectTruncateAll(&ctx->objMngr);
            return 0;
        case STEP_TABLES:
            return doExportTables(ctx, sql);
        case STEP_ACS:
            return doExportAcs(ctx, sql);
        case STEP_INDEXES:
            return doExportIndexes(ctx, sql);
        case STEP_CONSTRAINTS:
            return doExportTableConstraints(ctx, sql);
        case STEP_PRIMARY_KEYS:
            return doExportPrimaryKeys(ctx, sql);
        case STEP_FOREIGN_KEYS:
            return doExportForeignKeys(ctx, sql);
        case STEP_OBJECTS:
            return expExportObjectPass(ctx);
    }
    return 0;
}

// A user that does not exist is a warning while another named one does; when none does, the
// export has nothing to do and fails with the last one's error instead of a dump of nothing.
CodResult checkUsersExist(ExpContext* ctx, const std::vector<std::string>& owners)
{
    // Stays set once any name is found, so a missing name later in the list is only a warning.
    bool anyFound = false;
    for (const std::string& owner : owners) {
        // Declared inside the loop with the query, so each owner starts with an empty buffer and a
        // new query on the statement.
        CodChar found[kName] = {0};
        ExpQuery q(ctx->pump->hStmt1);
        q.text(found, kName, "user name");
        CodBool got = COD_FALSE;
        // The name is bound, not quoted into the text, and is compared exactly as spelled in the
        // list.
        if (q.open("select username from dba_users where username = :1", {owner.c_str()}) != 0 || q.fetch(&got) != 0) {
            return -1;
        }
        // Only the presence of a row counts; the fetched name is not used.
        if (got) {
            anyFound = true;
            continue;
        }
        COD_RAISE(ERR_QAC_USER_NOT_FOUND, "user %s does not exist", owner.c_str());
        // Set for a missing user in either case, whether the export goes on or fails.
        ctx->pump->termWithWarning = COD_TRUE;
        // Compares addresses to recognise the last element. With A and B both missing, A is shown
        // as a warning and B's error is returned; if B exists, A stays a warning and the export
        // goes on.
        if (!anyFound && &owner == &owners.back()) {
            return -1;
        }
        pumpShowLastError(ctx->pump);
    }
    return 0;
}

}  // namespace

// Settles the owners in a fixed order: the right to export them, conversion to the dump's
// character set, spelling, duplicates, existence. Only then does it run the steps, so a refused
// owner list fails before any object is written.
CodResult exportUsers(ExpContext* ctx)
{
    QacPump* pump = ctx->pump;
    const CodChar* given = pumpParamStr(pump, QAC_EXP_OWNER);
    // Without an owner parameter the login user is exported, through the same path as a given
    // list.
    std::string text = given != nullptr ? given : ctx->loginUser;
    // Looks only for a name that is not the login user's. For "app,APP" with login APP both match
    // and the user views are used; "app,hr" stops at hr with exportOther set. This runs before the
    // conversion, on the names as given.
    for (size_t at = 0; at <= text.size();) {
        size_t comma = text.find(',', at);
        size_t end = comma == std::string::npos ? text.size() : comma;
        std::string name = text.substr(at, end - at);
        if (strcasecmp(name.c_str(), ctx->loginUser) != 0) {
            // One other name is enough to switch the whole export to the dba views, which is why
            // the rest of the list need not be checked.
            ctx->exportOther = COD_TRUE;
            if (!ctx->hasDBAPriv) {
                COD_RAISE(ERR_QAC_INVALID_PUMP_PRIV, "%s may not %s other users", "non-dbas", "export");
                return -1;
            }
            break;
        }
        if (comma == std::string::npos) {
            break;
        }
        at = comma + 1;
    }
    std::vector<CodChar> converted(kListBytes);
    CodChar* list = converted.data();
    // The address of list is passed, so the result has to be read through list afterwards and not
    // through converted.
    if (pumpConvArgs(text.c_str(), &list, static_cast<CodUint32>(converted.size()),
                     static_cast<CodUint16>(ctx->oriEnvCharset), ctx->summary.charset) != 0) {
        return -1;
    }
    std::string names(list);
    std::vector<CodText> index;
    if (expSplitNameList(names, "users", &index) != 0) {
        return -1;
    }
    // A name the login user's in another letter case is the login user (it needed no rights above),
    // and the dictionary knows it by the login's spelling: every later look-up by owner (key columns,
    // grants, stored sources, dependencies) compares names by bytes and would find nothing under
    // the typed one.
    std::string login;
    if (expLoginUserInDumpCharset(ctx, &login) != 0) {
        return -1;
    }
    std::vector<std::string> owners;
    std::vector<const CodChar*> ownerPtrs;
    for (const CodText& t : index) {
        // Copied by length, as a CodText carries its own and need not end with a zero byte.
        std::string name(t.str, t.len);
        if (strcasecmp(name.c_str(), login.c_str()) == 0) {
            name = login;
        }
        // Appends at most the first 63 bytes of the name, so a name of 70 bytes loses its last
        // seven.
        owners.emplace_back(name, 0, name.size() < kOwnerCut ? name.size() : kOwnerCut);
    }
    // unique removes only neighbours, so the sort is required. Cutting and respelling came first:
    // "app,APP" has become twice the login name by now and leaves one entry, as the user view
    // queries need.
    std::sort(owners.begin(), owners.end());
    owners.erase(std::unique(owners.begin(), owners.end()), owners.end());
    for (const std::string& o : owners) {
        // Registers the owner with the object manager, which the later steps share.
        if (expOwnerAdd(&ctx->objMngr, o.c_str()) != 0) {
            return -1;
        }
        // The pointers refer to strings inside owners, so that vector must not change until the
        // list has been built.
        ownerPtrs.push_back(o.c_str());
    }
    // Called once all owners have been added.
    expInitOwnerSet(&ctx->objMngr);
    // The login user needs no look-up when it is the only owner, as it is connected.
    if (ctx->exportOther && checkUsersExist(ctx, owners) != 0) {
        return -1;
    }
    exportRecordProgress(ctx, "Start export user [%s] from %s view", text.c_str(), ctx->exportOther ? "dba" : "user");
    // Must have the full EXP_SQL_BUF_SIZE, because exportConcatUsers checks against that capacity
    // and not against the real size. It is on the heap since 2 MiB is a lot for a stack.
    std::vector<CodChar> listBuf(EXP_SQL_BUF_SIZE);
    CodText l = {listBuf.data(), 0, 0};
    if (exportConcatUsers(ownerPtrs.data(), static_cast<CodUint32>(ownerPtrs.size()), &l) != 0) {
        return -1;
    }
    // Holds, for example, ('APP','HR'), the text that replaces {L} in the patterns.
    std::string ownerList(l.str, l.len);
    // The first failing step ends the export; later steps may rely on what it was to write or
    // load.
    for (const Step& step : steps()) {
        if (runStep(ctx, step, ownerList) != 0) {
            return -1;
        }
    }
    return 0;
}
