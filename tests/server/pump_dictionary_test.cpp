// The dictionary the data pump reads: every query text of its export answered against the pump
// fixture with the columns it reads, the USER and ALL forms filtered by the acting user, DBA views
// kept from sessions without DBA rights, the probes, the login information text, the change of
// user, the statement journal and the set outcomes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "server/protocol_client.h"
#include "support/zortestd_fixture.h"

namespace {

// These tests talk to test servers through the client protocol and check what the dictionary views
// answer, both for a loaded fixture and after DDL has been sent. A query usually goes through
// run(), which prepares it, encodes the binds with textParams() and executes it; column() builds
// on that and flattens the answer into texts, one row after the other. Most tests use the server
// behind pumpServer(), so objects created by one test may be visible to the next: names carry a
// prefix per test, and several exact counts rely on what has not been created yet. Tests that need
// other options, a restart or random input start a server of their own. changeUser() alters the
// session it is called on, so the order of calls around it decides whose objects are seen.
constexpr uint8_t kVarchar = 26;
// The type code expected in a column description when source, view or statement texts come back as
// character LOBs rather than as kVarchar.
constexpr uint8_t kClob = 29;
// The command byte changeUser() hands to the client's call(); its request body is a name with a
// length byte in front.
constexpr uint8_t kCmdChangeUser = 20;

// Joins the compile-time fixture directory with the script name. Tests that start a server of
// their own pass the same path with --fixture, so they begin with the same objects as the server
// behind pumpServer().
std::string pumpFixture() { return std::string(ZTS_FIXTURE_DIR) + "/pump.sql"; }

// Declared without a definition: it serves purely as a template argument that tells this server
// apart from others made by optionTestServer, and an incomplete type is enough for that.
struct PumpServerTag;

// Hands out a reference, so a test neither owns nor stops this server. The label security option
// matters to the query list, which reads the SA views; ProbesOfNodesAndLabelSecurity shows that a
// server without it refuses such a view. A test that needs a journal, preset outcomes or a restart
// must not use this one and starts a ZorTestServer itself.
ZorTestServer& pumpServer()
{
    return optionTestServer<PumpServerTag>({"--fixture", pumpFixture(), "--lbac"});
}

// Parameter attributes and one row of texts.
Bytes textParams(const std::vector<std::string>& values)
{
    // The layout is two passes over the values: first an attribute pair for each parameter, then
    // each value with its length. For {"DEMO", "PT_ALL"} the buffer is 26 1 26 1, then 4 and DEMO,
    // then 6 and PT_ALL. No binds give an empty buffer, which goes with the count of 0 that the
    // callers pass to execute().
    Bytes b;
    for (size_t i = 0; i < values.size(); i++) {
        b.push_back(kVarchar);
        b.push_back(1);
    }
    // A second loop is needed because the attributes of the whole row come before its first value;
    // writing each value right after its own pair would shift everything from the second parameter
    // on.
    for (const std::string& v : values) {
        // The length takes one byte, so a bind has to stay within 255 bytes. The cast keeps the
        // low eight bits, and a text of 256 bytes would announce a length of 0. The binds used
        // here are short object names and types.
        b.push_back(uint8_t(v.size()));
        appendText(b, v);
    }
    return b;
}

// An answer may come without an error record, so the record is tested before its message is read.
// The helper is streamed into assertions, where an empty text does no harm and a missing record
// must not end the test run.
std::string msgOf(const ExecAck& a) { return a.record ? a.record->msg : ""; }

// Prepares text, runs it with the texts bound and returns the execution's answer.
ExecAck run(TestClient& c, const std::string& text, const std::vector<std::string>& binds = {})
{
    // Preparing comes first because the statement id and the column description come from this
    // answer.
    ExecAck p = c.prepare(text);
    // A refused prepare is returned as it is. The caller then sees the result and the error record
    // in the same fields as for a failed execution and needs no second check.
    if (p.result != 0) {
        return p;
    }
    // The number of binds travels beside the encoded buffer and has to agree with it, so both are
    // taken from the same vector.
    ExecAck e = c.execute(p.stmtId, textParams(binds), uint16_t(binds.size()));
    // The description is taken from the prepare answer and put on the execution's answer. Callers
    // read desc and values from one object, and column() needs the types in desc to turn integers
    // into decimals.
    e.desc = p.desc;
    return e;
}

// One entry of the query list. The texts are raw strings with the delimiter zq, so quotes and
// brackets in the SQL need no escapes and the text goes to the server byte for byte, doubled
// blanks included.
struct PumpQuery {
    const char* text;
    // In the order of the placeholders: the first entry is bound to :1, the second to :2. A name
    // that the text compares twice is listed twice, as in the LOB query with its table and owner
    // for both joined views.
    std::vector<std::string> binds;
    size_t columns;  // 0: a select list of *
};

// The export's texts as it composes them: owner lists of one and of two names, one table.
const PumpQuery kPumpQueries[] = {
    {R"zq(select 1 from dba_users limit 0)zq",
     {},
     1},
    {R"zq(select * from V$NODE)zq",
     {},
     0},
    {R"zq(select * from all_sa_table_policies)zq",
     {},
     0},
    {R"zq(select username from dba_users where username = :1)zq",
     {"DEMO"},
     1},
    {R"zq(select to_char('DEMO')owner, db_link, username, password, host from user_db_links order by db_link )zq",
     {},
     5},
    {R"zq(select owner, db_link, username, password, host from dba_db_links where owner in ('DEMO') order by db_link)zq",
     {},
     5},
    {R"zq(select owner, db_link, username, password, host from dba_db_links where owner in ('DEMO','PUMPB') order by db_link)zq",
     {},
     5},
    {R"zq(select to_char('DEMO'), sequence_name, to_char(min_value), to_char(max_value), increment_by, decode(cycle_flag, 'Y', 1, 0), decode(order_flag, 'Y', 1, 0), to_char(cache_size), to_char(last_number) from user_sequences where database_maintained <> 'Y' order by sequence_name )zq",
     {},
     9},
    {R"zq(select sequence_owner, sequence_name, to_char(min_value), to_char(max_value), increment_by, decode(cycle_flag, 'Y', 1, 0), decode(order_flag, 'Y', 1, 0), to_char(cache_size), to_char(last_number) from dba_sequences where database_maintained <> 'Y' and sequence_owner in ('DEMO') order by sequence_name)zq",
     {},
     9},
    {R"zq(select sequence_owner, sequence_name, to_char(min_value), to_char(max_value), increment_by, decode(cycle_flag, 'Y', 1, 0), decode(order_flag, 'Y', 1, 0), to_char(cache_size), to_char(last_number) from dba_sequences where database_maintained <> 'Y' and sequence_owner in ('DEMO','PUMPB') order by sequence_name)zq",
     {},
     9},
    {R"zq(select to_char('DEMO'), synonym_name, table_owner, table_name, nvl(db_link, '') from user_synonyms where database_maintained = 'N' order by synonym_name )zq",
     {},
     5},
    {R"zq(select owner, synonym_name, table_owner, table_name, nvl(db_link, '') from dba_synonyms where database_maintained = 'N' and owner in ('DEMO') order by synonym_name)zq",
     {},
     5},
    {R"zq(select owner, synonym_name, table_owner, table_name, nvl(db_link, '') from dba_synonyms where database_maintained = 'N' and owner in ('DEMO','PUMPB') order by synonym_name)zq",
     {},
     5},
    {R"zq(SELECT DISTINCT ds.owner, ds.synonym_name, ds.table_owner, ds.table_name, nvl(ds.db_link, '') FROM all_dependencies dp,  all_synonyms ds WHERE dp.type = 'TYPE' AND dp.REFERENCED_TYPE = 'SYNONYM' AND dp.REFERENCED_OWNER = 'PUBLIC' AND ds.owner = dp.REFERENCED_OWNER AND ds.synonym_name = dp.REFERENCED_NAME AND dp.OWNER = ('DEMO'))zq",
     {},
     5},
    {R"zq(SELECT DISTINCT ds.owner, ds.synonym_name, ds.table_owner, ds.table_name, nvl(ds.db_link, '') FROM dba_dependencies dp,  dba_synonyms ds WHERE dp.type = 'TYPE' AND dp.REFERENCED_TYPE = 'SYNONYM' AND dp.REFERENCED_OWNER = 'PUBLIC' AND ds.owner = dp.REFERENCED_OWNER AND ds.synonym_name = dp.REFERENCED_NAME AND dp.OWNER IN ('DEMO'))zq",
     {},
     5},
    {R"zq(SELECT DISTINCT ds.owner, ds.synonym_name, ds.table_owner, ds.table_name, nvl(ds.db_link, '') FROM dba_dependencies dp,  dba_synonyms ds WHERE dp.type = 'TYPE' AND dp.REFERENCED_TYPE = 'SYNONYM' AND dp.REFERENCED_OWNER = 'PUBLIC' AND ds.owner = dp.REFERENCED_OWNER AND ds.synonym_name = dp.REFERENCED_NAME AND dp.OWNER IN ('DEMO','PUMPB'))zq",
     {},
     5},
    {R"zq(select to_char('DEMO'), object_name, object_type from user_objects where object_type in ('TYPE', 'TYPE BODY') and database_maintained = 'N' order by 1, 2, 3)zq",
     {},
     3},
    {R"zq(select owner, object_name, object_type from dba_objects where object_type in ('TYPE', 'TYPE BODY') and database_maintained = 'N' and owner in ('DEMO') order by 1, 2, 3)zq",
     {},
     3},
    {R"zq(select owner, object_name, object_type from dba_objects where object_type in ('TYPE', 'TYPE BODY') and database_maintained = 'N' and owner in ('DEMO','PUMPB') order by 1, 2, 3)zq",
     {},
     3},
    {R"zq(select to_char('DEMO'), name, type, referenced_owner, referenced_name, referenced_type from user_dependencies where referenced_type = 'TYPE' order by 1, 2 )zq",
     {},
     6},
    {R"zq(select owner, name, type, referenced_owner, referenced_name, referenced_type from dba_dependencies where referenced_type = 'TYPE' and owner in ('DEMO') order by 1, 2)zq",
     {},
     6},
    {R"zq(select owner, name, type, referenced_owner, referenced_name, referenced_type from dba_dependencies where referenced_type = 'TYPE' and owner in ('DEMO','PUMPB') order by 1, 2)zq",
     {},
     6},
    {R"zq(select to_char('DEMO'), tab.table_name, tab.tablespace_name, tab.ini_trans, tab.max_trans, tab.pct_free, tab.blocks, decode(tab.partitioned, 'Y', 1, 0), tab.table_type, decode(tab.sharded, 'Y', 1, 0), decode(tab.logging, 'N', 1, 0), tab.compression, tab.compression_level, CASE WHEN enc.table_name = tab.table_name THEN enc.ENC_ALG ELSE 'ENCRYPT_NONE' END, nvl(tab.mcol_ttl, -1), decode(tab.temporary, 'Y', 1, 0), decode(tab.duration, 'SYS$SESSION', 1, 0), decode(tab.SEGMENT_DEFERRED, 'Y', 1, 0), decode(tab.duplicated, 'Y', 1, 0), decode(tab.mcol, 'ENABLE', 1, 0), decode(tab.TRANSFORM, 'ENABLE', 1, 0), decode(tab.COMPACT, 'ENABLE', 1, 0), decode(tab.BUILD_AC, 'ENABLE', 1, 0), tab.degree from user_tables tab LEFT JOIN USER_TAB_ENCRYPTED enc ON enc.table_name = tab.table_name where tab.table_name not in (select mview_name from user_mviews) and tab.database_maintained = 'N' and tab.NESTED = 'N' order by tab.table_name)zq",
     {},
     24},
    {R"zq(select tab.owner, tab.table_name, tab.tablespace_name, tab.ini_trans, tab.max_trans, tab.pct_free, tab.blocks, decode(tab.partitioned, 'Y', 1, 0), tab.table_type, decode(tab.sharded, 'Y', 1, 0), decode(tab.logging, 'N', 1, 0), tab.compression, tab.compression_level, CASE WHEN enc.table_name = tab.table_name THEN enc.ENC_ALG ELSE 'ENCRYPT_NONE' END, nvl(tab.mcol_ttl, -1), decode(tab.temporary, 'Y', 1, 0), decode(tab.duration, 'SYS$SESSION', 1, 0), decode(tab.SEGMENT_DEFERRED, 'Y', 1, 0), decode(tab.duplicated, 'Y', 1, 0), decode(tab.mcol, 'ENABLE', 1, 0), decode(tab.TRANSFORM, 'ENABLE', 1, 0), decode(tab.COMPACT, 'ENABLE', 1, 0), decode(tab.BUILD_AC, 'ENABLE', 1, 0), tab.degree from dba_tables tab LEFT JOIN DBA_TAB_ENCRYPTED enc ON enc.owner = tab.owner and enc.table_name = tab.table_name where tab.table_name not in (select mview_name from dba_mviews) and tab.database_maintained = 'N' and tab.NESTED = 'N' and tab.owner in ('DEMO') order by tab.table_name)zq",
     {},
     24},
    {R"zq(select tab.owner, tab.table_name, tab.tablespace_name, tab.ini_trans, tab.max_trans, tab.pct_free, tab.blocks, decode(tab.partitioned, 'Y', 1, 0), tab.table_type, decode(tab.sharded, 'Y', 1, 0), decode(tab.logging, 'N', 1, 0), tab.compression, tab.compression_level, CASE WHEN enc.table_name = tab.table_name THEN enc.ENC_ALG ELSE 'ENCRYPT_NONE' END, nvl(tab.mcol_ttl, -1), decode(tab.temporary, 'Y', 1, 0), decode(tab.duration, 'SYS$SESSION', 1, 0), decode(tab.SEGMENT_DEFERRED, 'Y', 1, 0), decode(tab.duplicated, 'Y', 1, 0), decode(tab.mcol, 'ENABLE', 1, 0), decode(tab.TRANSFORM, 'ENABLE', 1, 0), decode(tab.COMPACT, 'ENABLE', 1, 0), decode(tab.BUILD_AC, 'ENABLE', 1, 0), tab.degree from dba_tables tab LEFT JOIN DBA_TAB_ENCRYPTED enc ON enc.owner = tab.owner and enc.table_name = tab.table_name where tab.table_name not in (select mview_name from dba_mviews) and tab.database_maintained = 'N' and tab.NESTED = 'N' and tab.owner in ('DEMO','PUMPB') order by tab.table_name)zq",
     {},
     24},
    {R"zq(select to_char('DEMO'), ac_name, incols, outcols, bound, sorttype, filter, table_owner, table_name, tablespace_name from user_acs order by ac_name)zq",
     {},
     10},
    {R"zq(select owner, ac_name, incols, outcols, bound, sorttype, filter, table_owner, table_name, tablespace_name from dba_acs where owner in ('DEMO') order by owner, ac_name)zq",
     {},
     10},
    {R"zq(select owner, ac_name, incols, outcols, bound, sorttype, filter, table_owner, table_name, tablespace_name from dba_acs where owner in ('DEMO','PUMPB') order by owner, ac_name)zq",
     {},
     10},
    {R"zq(select to_char('DEMO'), index_name, tablespace_name, table_owner, table_name, index_type, decode(uniqueness, 'Y', 1, 0), decode(partitioned, 'Y', 1, 0), decode(CONSTRAINT_INDEX, 'Y', 1, 0), pct_free, ini_trans, max_trans, decode(VISIBILITY, 'INVISIBLE', 1, 0), decode(STATUS, 'UNUSABLE', 1,  0) from user_indexes where database_maintained = 'N' and index_type in ('NORMAL','NORMAL/REV', 'FUNCTION-BASED NORMAL', 'FUNCTION-BASED NORMAL/REV', 'COLUMNAR', 'RTREE') order by index_name )zq",
     {},
     14},
    {R"zq(select owner, index_name, tablespace_name, table_owner, table_name, index_type, decode(uniqueness, 'Y', 1, 0), decode(partitioned, 'Y', 1, 0), decode(CONSTRAINT_INDEX, 'Y', 1, 0), pct_free, ini_trans, max_trans, decode(VISIBILITY, 'INVISIBLE', 1, 0), decode(STATUS, 'UNUSABLE', 1,  0) from dba_indexes where database_maintained = 'N' and index_type in ('NORMAL','NORMAL/REV', 'FUNCTION-BASED NORMAL', 'FUNCTION-BASED NORMAL/REV', 'COLUMNAR', 'RTREE')  and table_owner in ('DEMO') order by index_name)zq",
     {},
     14},
    {R"zq(select owner, index_name, tablespace_name, table_owner, table_name, index_type, decode(uniqueness, 'Y', 1, 0), decode(partitioned, 'Y', 1, 0), decode(CONSTRAINT_INDEX, 'Y', 1, 0), pct_free, ini_trans, max_trans, decode(VISIBILITY, 'INVISIBLE', 1, 0), decode(STATUS, 'UNUSABLE', 1,  0) from dba_indexes where database_maintained = 'N' and index_type in ('NORMAL','NORMAL/REV', 'FUNCTION-BASED NORMAL', 'FUNCTION-BASED NORMAL/REV', 'COLUMNAR', 'RTREE')  and table_owner in ('DEMO','PUMPB') order by index_name)zq",
     {},
     14},
    {R"zq(select to_char('DEMO'), c.table_name, c.constraint_name, c.constraint_type, c.search_condition, decode(c.GENERATED, 'GENERATED NAME', 1, 0), t.tablespace_name, c.status, c.validated, i.tablespace_name from user_constraint_defs c join user_tables t on c.database_maintained = 'N' and c.internal_type != 4 and c.constraint_type not in ('P', 'R') and c.table_name = t.table_name left join user_indexes i on c.index_name = i.index_name )zq",
     {},
     10},
    {R"zq(select c.owner, c.table_name, c.constraint_name, c.constraint_type, c.search_condition, decode(c.GENERATED, 'GENERATED NAME', 1, 0), t.tablespace_name, c.status, c.validated, i.tablespace_name from dba_constraint_defs c left join dba_indexes i on i.index_name = c.index_name  and c.index_owner = i.owner join dba_tables t on c.database_maintained = 'N' and c.internal_type != 4 and c.constraint_type not in ('P', 'R') and c.owner = t.owner and c.table_name = t.table_name and c.owner in ('DEMO') order by table_name)zq",
     {},
     10},
    {R"zq(select c.owner, c.table_name, c.constraint_name, c.constraint_type, c.search_condition, decode(c.GENERATED, 'GENERATED NAME', 1, 0), t.tablespace_name, c.status, c.validated, i.tablespace_name from dba_constraint_defs c left join dba_indexes i on i.index_name = c.index_name  and c.index_owner = i.owner join dba_tables t on c.database_maintained = 'N' and c.internal_type != 4 and c.constraint_type not in ('P', 'R') and c.owner = t.owner and c.table_name = t.table_name and c.owner in ('DEMO','PUMPB') order by table_name)zq",
     {},
     10},
    {R"zq(select to_char('DEMO'), c.constraint_name, c.table_name, t.tablespace_name, to_char('DEMO') ,t.table_type, c.status, c.validated, decode(c.GENERATED, 'GENERATED NAME', 1, 0), i.tablespace_name from user_constraints c, user_tables t, user_indexes i where c.database_maintained = 'N' and c.constraint_type = 'P' and c.index_name = i.index_name and c.table_name = t.table_name order by table_name )zq",
     {},
     10},
    {R"zq(select c.owner, c.constraint_name, c.table_name, t.tablespace_name, c.index_owner, t.table_type, c.status, c.validated, decode(c.GENERATED, 'GENERATED NAME', 1, 0), i.tablespace_name from dba_constraints c, dba_tables t, dba_indexes i where c.database_maintained = 'N' and c.constraint_type = 'P' and c.index_name = i.index_name and c.index_owner = i.owner and c.owner = t.owner and c.table_name = t.table_name and c.owner in ('DEMO') order by table_name)zq",
     {},
     10},
    {R"zq(select c.owner, c.constraint_name, c.table_name, t.tablespace_name, c.index_owner, t.table_type, c.status, c.validated, decode(c.GENERATED, 'GENERATED NAME', 1, 0), i.tablespace_name from dba_constraints c, dba_tables t, dba_indexes i where c.database_maintained = 'N' and c.constraint_type = 'P' and c.index_name = i.index_name and c.index_owner = i.owner and c.owner = t.owner and c.table_name = t.table_name and c.owner in ('DEMO','PUMPB') order by table_name)zq",
     {},
     10},
    {R"zq(select to_char('DEMO'), c.constraint_name, c.table_name, t.tablespace_name, c.r_owner, c.r_constraint_name, c.delete_rule, c.update_rule, c.status, c.validated from user_constraints c, user_tables t where c.database_maintained = 'N' and c.constraint_type = 'R' and c.table_name = t.table_name order by c.table_name )zq",
     {},
     10},
    {R"zq(select c.owner, c.constraint_name, c.table_name, t.tablespace_name, c.r_owner, c.r_constraint_name, c.delete_rule, c.update_rule, c.status, c.validated from dba_constraints c, dba_tables t where c.database_maintained = 'N' and c.constraint_type = 'R' and c.owner = t.owner and c.table_name = t.table_name and  c.owner in ('DEMO') order by c.table_name)zq",
     {},
     10},
    {R"zq(select c.owner, c.constraint_name, c.table_name, t.tablespace_name, c.r_owner, c.r_constraint_name, c.delete_rule, c.update_rule, c.status, c.validated from dba_constraints c, dba_tables t where c.database_maintained = 'N' and c.constraint_type = 'R' and c.owner = t.owner and c.table_name = t.table_name and  c.owner in ('DEMO','PUMPB') order by c.table_name)zq",
     {},
     10},
    {R"zq(select to_char('DEMO'), object_name, object_type from user_objects where object_type in ('VIEW', 'TRIGGER', 'PROCEDURE', 'PACKAGE', 'PACKAGE BODY', 'UDF', 'JOB', 'LIBRARY', 'MATERIALIZED VIEW') and database_maintained = 'N' and (object_id not in (select job from user_mviews where job is not NULL)) order by object_name, object_type )zq",
     {},
     3},
    {R"zq(select owner, object_name, object_type from dba_objects where object_type in ('VIEW', 'TRIGGER', 'PROCEDURE', 'PACKAGE', 'PACKAGE BODY', 'UDF', 'JOB', 'LIBRARY', 'MATERIALIZED VIEW') and database_maintained = 'N' and (object_id not in (select job from dba_mviews where job is not NULL)) and owner in ('DEMO') order by owner, object_name, object_type)zq",
     {},
     3},
    {R"zq(select owner, object_name, object_type from dba_objects where object_type in ('VIEW', 'TRIGGER', 'PROCEDURE', 'PACKAGE', 'PACKAGE BODY', 'UDF', 'JOB', 'LIBRARY', 'MATERIALIZED VIEW') and database_maintained = 'N' and (object_id not in (select job from dba_mviews where job is not NULL)) and owner in ('DEMO','PUMPB') order by owner, object_name, object_type)zq",
     {},
     3},
    {R"zq(select to_char('DEMO'), name, type, referenced_owner, referenced_name, referenced_type from user_dependencies order by name, type )zq",
     {},
     6},
    {R"zq(select owner, name, type, referenced_owner, referenced_name, referenced_type from dba_dependencies where owner in ('DEMO') order by owner, name, type )zq",
     {},
     6},
    {R"zq(select owner, name, type, referenced_owner, referenced_name, referenced_type from dba_dependencies where owner in ('DEMO','PUMPB') order by owner, name, type )zq",
     {},
     6},
    {R"zq(SELECT POLICY_NAME,LEVEL_NUM,SHORT_NAME,LONG_NAME FROM DBA_SA_LEVELS)zq",
     {},
     4},
    {R"zq(select * from DBA_SA_COMPARTMENTS)zq",
     {},
     0},
    {R"zq(select * from DBA_SA_LABELS)zq",
     {},
     0},
    {R"zq(select username, profile, default_tablespace, decode(account_status, 'LOCKED', 1, 0), default_tablespace_set, decode(type, 'DEFAULT', 1, 0) from dba_users where database_maintained ='Y')zq",
     {},
     6},
    {R"zq(select * from DBA_SA_USER_LABELS)zq",
     {},
     0},
    {R"zq(select role from dba_roles where SYS_MAINTAINED = 'NO' )zq",
     {},
     1},
    {R"zq(select grantee, privilege, decode(admin_option, 'Y', 1, 0) from dba_sys_privs )zq",
     {},
     3},
    {R"zq(select grantee, granted_role, decode(admin_option, 'Y', 1, 0) from dba_role_privs )zq",
     {},
     3},
    {R"zq(select owner, db_link, username, password, host from dba_db_links order by owner, db_link)zq",
     {},
     5},
    {R"zq(select sequence_owner, sequence_name, to_char(min_value), to_char(max_value), increment_by, decode(cycle_flag, 'Y', 1, 0), decode(order_flag, 'Y', 1, 0), to_char(cache_size), to_char(last_number) from dba_sequences where database_maintained <> 'Y' order by sequence_owner, sequence_name)zq",
     {},
     9},
    {R"zq(select owner, synonym_name, table_owner, table_name, nvl(db_link, '') from dba_synonyms where database_maintained = 'N' order by owner, synonym_name)zq",
     {},
     5},
    {R"zq(SELECT DISTINCT ds.owner, ds.synonym_name, ds.table_owner, ds.table_name, nvl(ds.db_link, '') FROM dba_dependencies dp,  dba_synonyms ds WHERE dp.type = 'TYPE' AND dp.REFERENCED_TYPE = 'SYNONYM' AND dp.REFERENCED_OWNER = 'PUBLIC' AND ds.owner = dp.REFERENCED_OWNER AND ds.synonym_name = dp.REFERENCED_NAME)zq",
     {},
     5},
    {R"zq(select owner, object_name, object_type from dba_objects where object_type in ('TYPE', 'TYPE BODY') and database_maintained = 'N' order by 1, 2, 3)zq",
     {},
     3},
    {R"zq(select owner, name, type, referenced_owner, referenced_name, referenced_type from dba_dependencies where referenced_type = 'TYPE' order by owner, name)zq",
     {},
     6},
    {R"zq(select tab.owner, tab.table_name, tab.tablespace_name, tab.ini_trans, tab.max_trans, tab.pct_free, tab.blocks, decode(tab.partitioned, 'Y', 1, 0), tab.table_type, decode(tab.sharded, 'Y', 1, 0), decode(tab.logging, 'N', 1, 0), tab.compression,  tab.compression_level, CASE WHEN enc.table_name = tab.table_name THEN enc.ENC_ALG ELSE 'ENCRYPT_NONE' END, nvl(tab.mcol_ttl, -1), decode(tab.temporary, 'Y', 1, 0), decode(tab.duration, 'SYS$SESSION', 1, 0), decode(tab.SEGMENT_DEFERRED, 'Y', 1, 0), decode(tab.duplicated, 'Y', 1, 0), decode(tab.mcol, 'ENABLE', 1, 0), decode(tab.TRANSFORM, 'ENABLE', 1, 0), decode(tab.COMPACT, 'ENABLE', 1, 0), decode(tab.BUILD_AC, 'ENABLE', 1, 0), tab.degree from dba_tables tab LEFT JOIN DBA_TAB_ENCRYPTED enc ON enc.owner = tab.owner and enc.table_name = tab.table_name where tab.table_name not in (select mview_name from dba_mviews) and database_maintained = 'N' and NESTED = 'N' order by tab.owner, tab.table_name)zq",
     {},
     24},
    {R"zq(select owner, ac_name, incols, outcols, bound, sorttype, filter, table_owner, table_name, tablespace_name from dba_acs order by owner, ac_name)zq",
     {},
     10},
    {R"zq(select owner, index_name, tablespace_name, table_owner, table_name, index_type, decode(uniqueness, 'Y', 1, 0), decode(partitioned, 'Y', 1, 0), decode(CONSTRAINT_INDEX, 'Y', 1, 0),pct_free, ini_trans, max_trans, decode(VISIBILITY, 'INVISIBLE', 1, 0), decode(STATUS, 'UNUSABLE', 1,  0) from dba_indexes where database_maintained = 'N' and index_type in ('NORMAL','NORMAL/REV', 'FUNCTION-BASED NORMAL', 'FUNCTION-BASED NORMAL/REV', 'COLUMNAR', 'RTREE') order by owner, index_name)zq",
     {},
     14},
    {R"zq(select c.owner, c.table_name, c.constraint_name, c.constraint_type, c.search_condition, decode(c.GENERATED, 'GENERATED NAME', 1, 0), t.tablespace_name, c.status, c.validated, i.tablespace_name from dba_constraint_defs c join dba_tables t on c.database_maintained = 'N' and c.internal_type != 4 and c.constraint_type not in ('P', 'R') and c.owner = t.owner and c.table_name = t.table_name left join dba_indexes i on i.index_name = c.index_name  and c.index_owner = i.owner order by owner, table_name )zq",
     {},
     10},
    {R"zq(select c.owner, c.constraint_name, c.table_name, t.tablespace_name, c.index_owner, t.table_type, c.status, c.validated, decode(c.GENERATED, 'GENERATED NAME', 1, 0), i.tablespace_name from dba_constraints c, dba_tables t, dba_indexes i where c.database_maintained = 'N' and c.constraint_type = 'P' and c.owner = t.owner and c.table_name = t.table_name and c.index_name = i.index_name and c.index_owner = i.owner order by owner, table_name)zq",
     {},
     10},
    {R"zq(select c.owner, c.constraint_name, c.table_name, t.tablespace_name, c.r_owner, c.r_constraint_name, c.delete_rule, c.update_rule, c.status, c.validated from dba_constraints c, dba_tables t where c.database_maintained = 'N' and c.constraint_type = 'R' and c.owner = t.owner and c.table_name = t.table_name order by c.owner, c.table_name)zq",
     {},
     10},
    {R"zq(select owner, object_name, object_type from dba_objects where object_type in ('VIEW', 'TRIGGER', 'PROCEDURE', 'PACKAGE', 'PACKAGE BODY', 'UDF', 'JOB', 'LIBRARY', 'MATERIALIZED VIEW') and database_maintained = 'N' and (object_id not in (select job from dba_mviews where job is not NULL)) order by owner, object_name, object_type )zq",
     {},
     3},
    {R"zq(select owner, name, type, referenced_owner, referenced_name, referenced_type from dba_dependencies order by owner, name, type )zq",
     {},
     6},
    {R"zq(select policy_name, entity_name, entity_type, decode(success, 'YES', 1, 0), decode(failure, 'YES', 1, 0)  from audit_unified_enabled_policies where enabled_option = 'BY USER' order by policy_name )zq",
     {},
     5},
    {R"zq(select distinct(policy_name) from audit_unified_enabled_policies where enabled_option = 'EXCEPT USER' order by policy_name )zq",
     {},
     1},
    {R"zq(select entity_name, entity_type, decode(success, 'YES', 1, 0), decode(failure, 'YES', 1, 0)  from audit_unified_enabled_policies where policy_name =:1 order by policy_name )zq",
     {"PT_AUDIT"},
     4},
    {R"zq(select name, owner, category, ENABLED, sql_id, sql_text  from dba_outlines order by owner)zq",
     {},
     6},
    {R"zq(select name, user_name, sql_text, sqlmap_text from sys.sql_map$ order by user_name, name)zq",
     {},
     4},
    {R"zq(select profile, resource_name, resource_type, limit from dba_profiles where profile != 'DEFAULT' order by profile)zq",
     {},
     4},
    {R"zq(select distinct(policy_name) from audit_unified_policies order by policy_name)zq",
     {},
     1},
    {R"zq(select audit_condition, condition_eval_opt from audit_unified_policies where policy_name = :1 limit 1)zq",
     {"PT_AUDIT"},
     2},
    {R"zq(SELECT HINT FROM DBA_OUTLINE_HINTS OH WHERE OH.NAME = :1 )zq",
     {"OL1"},
     1},
    {R"zq(select table_name from user_tables where table_name = :1)zq",
     {"PT_ALL"},
     1},
    {R"zq(select table_name from dba_tables where owner = :1 and table_name = :2)zq",
     {"DEMO", "PT_ALL"},
     1},
    {R"zq(select to_char('DEMO'), tab.table_name, tab.tablespace_name, tab.ini_trans, tab.max_trans, tab.pct_free, tab.blocks, decode(tab.partitioned, 'Y', 1, 0), tab.table_type, decode(tab.sharded, 'Y', 1, 0), decode(tab.logging, 'N', 1, 0), tab.compression, tab.compression_level, CASE WHEN enc.table_name = tab.table_name THEN enc.ENC_ALG ELSE 'ENCRYPT_NONE' END, nvl(tab.mcol_ttl, -1), decode(tab.temporary, 'Y', 1, 0), decode(tab.duration, 'SYS$SESSION', 1, 0), decode(tab.SEGMENT_DEFERRED, 'Y', 1, 0), decode(tab.duplicated, 'Y', 1, 0), decode(tab.mcol, 'ENABLE', 1, 0), decode(tab.TRANSFORM, 'ENABLE', 1, 0), decode(tab.COMPACT, 'ENABLE', 1, 0), decode(tab.BUILD_AC, 'ENABLE', 1, 0), tab.degree from user_tables tab LEFT JOIN USER_TAB_ENCRYPTED enc ON enc.table_name = tab.table_name where tab.table_name not in (select mview_name from user_mviews) and tab.database_maintained = 'N' and tab.table_name = 'PT_ALL')zq",
     {},
     24},
    {R"zq(select tab.owner, tab.table_name, tab.tablespace_name, tab.ini_trans, tab.max_trans, tab.pct_free, tab.blocks, decode(tab.partitioned, 'Y', 1, 0), tab.table_type, decode(tab.sharded, 'Y', 1, 0), decode(tab.logging, 'N', 1, 0), tab.compression, tab.compression_level, CASE WHEN enc.table_name = tab.table_name THEN enc.ENC_ALG ELSE 'ENCRYPT_NONE' END, nvl(tab.mcol_ttl, -1), decode(tab.temporary, 'Y', 1, 0), decode(tab.duration, 'SYS$SESSION', 1, 0),  decode(tab.SEGMENT_DEFERRED, 'Y', 1, 0), decode(tab.duplicated, 'Y', 1, 0), decode(tab.mcol, 'ENABLE', 1, 0), decode(tab.TRANSFORM, 'ENABLE', 1, 0), decode(tab.COMPACT, 'ENABLE', 1, 0), decode(tab.BUILD_AC, 'ENABLE', 1, 0), tab.degree from dba_tables tab LEFT JOIN DBA_TAB_ENCRYPTED enc ON enc.owner = tab.owner and enc.table_name = tab.table_name where tab.table_name not in (select mview_name from dba_mviews) and tab.database_maintained = 'N' and tab.owner = 'DEMO' and tab.table_name = 'PT_ALL')zq",
     {},
     24},
    {R"zq(select to_char('DEMO'), ac_name, incols, outcols, bound, sorttype, filter, table_owner, table_name,tablespace_name from user_acs where table_name ='PT_ALL')zq",
     {},
     10},
    {R"zq(select owner, ac_name, incols, outcols, bound, sorttype, filter, table_owner, table_name, tablespace_name from dba_acs where table_owner ='DEMO' and table_name = 'PT_ALL' order by owner, ac_name)zq",
     {},
     10},
    {R"zq(select to_char ('DEMO'), index_name, tablespace_name, table_owner, table_name, index_type, decode(uniqueness, 'Y', 1, 0), decode(partitioned, 'Y', 1, 0), decode(CONSTRAINT_INDEX, 'Y', 1, 0), pct_free, ini_trans, max_trans, decode(VISIBILITY, 'INVISIBLE', 1, 0), decode(STATUS, 'UNUSABLE', 1,  0) from user_indexes where database_maintained = 'N' and index_type in ('NORMAL','NORMAL/REV', 'FUNCTION-BASED NORMAL', 'FUNCTION-BASED NORMAL/REV', 'COLUMNAR', 'RTREE') and table_name = 'PT_ALL')zq",
     {},
     14},
    {R"zq(select owner, index_name, tablespace_name, table_owner, table_name, index_type, decode(uniqueness, 'Y', 1, 0), decode(partitioned, 'Y', 1, 0), decode(CONSTRAINT_INDEX, 'Y', 1, 0), pct_free, ini_trans, max_trans, decode(VISIBILITY, 'INVISIBLE', 1, 0), decode(STATUS, 'UNUSABLE', 1,  0) from dba_indexes where database_maintained = 'N' and index_type in ('NORMAL','NORMAL/REV', 'FUNCTION-BASED NORMAL', 'FUNCTION-BASED NORMAL/REV', 'COLUMNAR', 'RTREE') and table_owner = 'DEMO' and table_name = 'PT_ALL')zq",
     {},
     14},
    {R"zq(select to_char('DEMO'), c.table_name, c.constraint_name, c.constraint_type, c.search_condition, decode(c.GENERATED, 'GENERATED NAME', 1, 0), t.tablespace_name, c.status, c.validated, i.tablespace_name from user_constraint_defs c left join user_indexes i on i.index_name = c.index_name join user_tables t on c.database_maintained = 'N' and c.internal_type != 4 and c.constraint_type not in ('P', 'R') and c.table_name = t.table_name and c.table_name = 'PT_ALL')zq",
     {},
     10},
    {R"zq(select c.owner, c.table_name, c.constraint_name, c.constraint_type, c.search_condition, decode(c.GENERATED, 'GENERATED NAME', 1, 0), t.tablespace_name, c.status, c.validated, i.tablespace_name from dba_constraint_defs c left join dba_indexes i on i.index_name = c.index_name  and c.index_owner = i.owner join dba_tables t on c.database_maintained = 'N' and c.internal_type != 4 and c.constraint_type not in ('P', 'R') and c.owner = t.owner and c.table_name = t.table_name and c.owner = 'DEMO' and c.table_name = 'PT_ALL')zq",
     {},
     10},
    {R"zq(select to_char('DEMO'), c.constraint_name, c.table_name, t.tablespace_name, to_char('DEMO') ,t.table_type, c.status, c.validated, decode(c.GENERATED, 'GENERATED NAME', 1, 0), i.tablespace_name from user_constraints c, user_tables t, user_indexes i where c.database_maintained = 'N' and c.constraint_type = 'P' and c.index_name = i.index_name and c.table_name =t.table_name and c.table_name = 'PT_ALL')zq",
     {},
     10},
    {R"zq(select c.owner, c.constraint_name, c.table_name, t.tablespace_name, c.index_owner, t.table_type,c.status, c.validated, decode(c.GENERATED, 'GENERATED NAME', 1, 0), i.tablespace_name from dba_constraints c, dba_tables t, dba_indexes i where c.database_maintained = 'N' and c.constraint_type = 'P' and c.index_name = i.index_name  and c.index_owner = i.owner and c.owner = t.owner and c.table_name = t.table_name and t.owner = 'DEMO'and t.table_name = 'PT_ALL')zq",
     {},
     10},
    {R"zq(select to_char('DEMO'), c.constraint_name, c.table_name, t.tablespace_name, c.r_owner, c.r_constraint_name, c.delete_rule, c.update_rule, c.status, c.validated from user_constraints c, user_tables t where c.database_maintained = 'N' and c.constraint_type = 'R' and c.table_name = t.table_name and t.table_name = 'PT_ALL')zq",
     {},
     10},
    {R"zq(select c.owner, c.constraint_name, c.table_name, t.tablespace_name, c.r_owner, c.r_constraint_name, c.delete_rule, c.update_rule, c.status, c.validated from dba_constraints c, dba_tables t where c.database_maintained = 'N' and c.constraint_type = 'R' and c.owner = t.owner and c.table_name = t.table_name and t.owner = 'DEMO' and t.table_name = 'PT_ALL')zq",
     {},
     10},
    {R"zq(select REFERENCED_OWNER,REFERENCED_NAME,REFERENCED_TYPE from all_dependencies where referenced_type = 'TYPE' and NAME= :1 and REFERENCED_OWNER= :2)zq",
     {"PT_TYPE2", "DEMO"},
     3},
    {R"zq(select column_name from dba_sort_key_columns where owner = :1 and table_name = :2 order by column_position)zq",
     {"DEMO", "PT_ALL"},
     1},
    {R"zq(select column_name from user_sort_key_columns where table_name = :1 order by column_position)zq",
     {"PT_ALL"},
     1},
    {R"zq(select sort_method, decode(nulls_first, 'Y', 1, 0), sort_type, decode(sort_mcol, 'Y', 1, 0) from dba_sort_tables where owner = :1 and table_name = :2)zq",
     {"DEMO", "PT_ALL"},
     4},
    {R"zq(select sort_method, decode(nulls_first, 'Y', 1, 0), sort_type, decode(sort_mcol, 'Y', 1, 0) from user_sort_tables where table_name = :1)zq",
     {"PT_ALL"},
     4},
    {R"zq(select lb.column_name, lb.tablespace_name, decode(lb.IN_ROW, 'Y', 1, 0) from dba_lobs lb, dba_tab_columns c where lb.table_name = :1 and lb.owner = :2 and c.table_name = :3 and c.owner = :4 and lb.column_name = c.column_name and c.DATA_TYPE_OWNER is NULL AND c.DATA_TYPE NOT IN ('VARCHAR', 'NVARCHAR'))zq",
     {"PT_ALL", "DEMO", "PT_ALL", "DEMO"},
     3},
    {R"zq(select lb.column_name, lb.tablespace_name, decode(lb.IN_ROW, 'Y', 1, 0) from user_lobs lb, user_tab_columns c where lb.table_name = :1 and c.table_name = :2 and lb.column_name = c.column_name and c.DATA_TYPE_OWNER is NULL AND c.DATA_TYPE NOT IN ('VARCHAR', 'NVARCHAR'))zq",
     {"PT_ALL", "PT_ALL"},
     3},
    {R"zq(select dist_type from dba_dist_tables where table_name = :1 and owner = :2)zq",
     {"PB_ITEMS", "PUMPB"},
     1},
    {R"zq(select dist_type from user_dist_tables where table_name = :1)zq",
     {"PB_ITEMS"},
     1},
    {R"zq(select column_name from dba_dist_key_columns  where name = :1 and owner = :2 order by column_position)zq",
     {"PB_ITEMS", "PUMPB"},
     1},
    {R"zq(select column_name from user_dist_key_columns where name = :1 order by column_position)zq",
     {"PB_ITEMS"},
     1},
    {R"zq(select grantor, grantee, privilege, owner, table_name, decode(grantable, 'Y', 1, 0) from dba_tab_privs where type='TABLE' and owner = :1 and table_name = :2 order by grantee, owner, table_name, privilege)zq",
     {"DEMO", "PT_ALL"},
     6},
    {R"zq(select grantor, grantee, privilege, owner, table_name, decode(grantable, 'Y', 1, 0) from all_tab_privs where type='TABLE' and owner = :1 and table_name = :2 order by grantee, owner, table_name, privilege)zq",
     {"DEMO", "PT_ALL"},
     6},
    {R"zq(SELECT * FROM DBA_SA_TABLE_POLICIES where schema_name = :1 and table_name = :2 order by policy_name)zq",
     {"DEMO", "PT_ALL"},
     0},
    {R"zq(SELECT * FROM ALL_SA_TABLE_POLICIES where schema_name = :1 and table_name = :2 order by policy_name)zq",
     {"DEMO", "PT_ALL"},
     0},
    {R"zq(select text from dba_source where owner = :1 and name = :2 and type = :3)zq",
     {"DEMO", "PT_PROC", "PROCEDURE"},
     1},
    {R"zq(select text from all_source where owner = :1 and name = :2 and type = :3)zq",
     {"DEMO", "PT_PROC", "PROCEDURE"},
     1},
    {R"zq(select table_owner, table_name, decode(status, 'DISABLED', 0, 1) from dba_triggers where trigger_name = :1 and owner = :2)zq",
     {"PT_TRG", "DEMO"},
     3},
    {R"zq(select table_owner, table_name, decode(status, 'DISABLED', 0, 1) from user_triggers where trigger_name = :1)zq",
     {"PT_TRG"},
     3},
    {R"zq(select col.column_name, col.data_type_owner, col.data_type, nvl(col.data_length, 0), nvl(col.data_precision, -1), nvl(col.data_scale, -1),col.data_default, decode(col.NULLABLE, 'Y', 1, 0), decode(col.char_used, 'C', 1, 0), col.column_compression, col.column_compression_level, col.column_encoding, CASE WHEN enc.column_name = col.column_name THEN enc.ENC_ALG ELSE 'ENCRYPT_NONE' END, col.char_length from dba_tab_cols col LEFT JOIN DBA_ENCRYPTED_COLUMNS enc ON enc.column_name = col.column_name and enc.table_name = col.table_name where col.user_generated = 'Y' and col.owner = :1 and col.table_name = :2 order by col.column_id)zq",
     {"DEMO", "PT_ALL"},
     14},
    {R"zq(select col.column_name, col.data_type_owner, col.data_type, nvl(col.data_length, 0), nvl(col.data_precision, -1), nvl(col.data_scale, -1),col.data_default, decode(col.NULLABLE, 'Y', 1, 0), decode(col.char_used, 'C', 1, 0), col.column_compression, col.column_compression_level, col.column_encoding, CASE WHEN enc.column_name = col.column_name THEN enc.ENC_ALG ELSE 'ENCRYPT_NONE' END, col.char_length from user_tab_cols col LEFT JOIN USER_ENCRYPTED_COLUMNS enc ON enc.column_name = col.column_name and enc.table_name = col.table_name where col.user_generated = 'Y' and col.table_name = :1 order by col.column_id)zq",
     {"PT_ALL"},
     14},
    {R"zq(select c.constraint_name, decode(generated, 'USER NAME', 1, 0), c.status, c.validated from  dba_constraint_defs c, dba_cons_columns c_col where internal_type = 4 and c_col.owner = c.owner and c_col.constraint_name = c.constraint_name and c_col.table_name = c.table_name and c.owner = :1 and c.table_name = :2 and c_col.column_name = :3)zq",
     {"DEMO", "PT_ALL", "C_VC"},
     4},
    {R"zq(select c.constraint_name, decode(generated, 'USER NAME', 1, 0), c.status, c.validated from  user_constraint_defs c, user_cons_columns c_col where internal_type = 4 and c_col.constraint_name = c.constraint_name and c_col.table_name = c.table_name and c.table_name = :1 and c_col.column_name = :2)zq",
     {"PT_ALL", "C_VC"},
     4},
    {R"zq(select tg.HAS_Z, tg.HAS_M, tg.SRID, tg.SUBTYPE from GEOMETRY_COLUMN_TYPE_MODE tg where tg.OWNER = :1 and tg.TABLE_NAME = :2 and tg.COLUMN_NAME = :3 )zq",
     {"DEMO", "PT_ALL", "C_VC"},
     4},
    {R"zq(select c.constraint_name, c.table_name, t.tablespace_name, decode(c.GENERATED, 'GENERATED NAME', 1, 0) from dba_constraints c, dba_tables t where c.database_maintained = 'N' and c.constraint_type = 'P' and c.status = 'ENABLED' and c.owner = t.owner and c.table_name = t.table_name and c.owner = :1 and c.table_name = :2 order by c.owner, table_name)zq",
     {"DEMO", "PT_ALL"},
     4},
    {R"zq(select c.constraint_name, c.table_name, t.tablespace_name, decode(c.GENERATED, 'GENERATED NAME', 1, 0) from user_constraints c, user_tables t where c.database_maintained = 'N' and c.constraint_type = 'P' and c.status = 'ENABLED' and c.table_name = t.table_name and c.table_name = :1 order by table_name)zq",
     {"PT_ALL"},
     4},
    {R"zq(select comments from dba_tab_comments where owner = :1 and table_name = :2 and lengthb(comments) > 0 and table_type = 'VIEW')zq",
     {"DEMO", "PT_ALL"},
     1},
    {R"zq(select comments from dba_tab_comments where owner = :1 and table_name = :2 and lengthb(comments) > 0 and table_type = 'TABLE')zq",
     {"DEMO", "PT_ALL"},
     1},
    {R"zq(select comments from user_tab_comments where table_name = :1 and lengthb(comments) > 0 and table_type = 'VIEW')zq",
     {"PT_ALL"},
     1},
    {R"zq(select comments from user_tab_comments where table_name = :1 and lengthb(comments) > 0 and table_type = 'TABLE')zq",
     {"PT_ALL"},
     1},
    {R"zq(select column_name, comments from dba_col_comments where owner = :1 and table_name = :2 and lengthb(comments) > 0)zq",
     {"DEMO", "PT_ALL"},
     2},
    {R"zq(select column_name, comments from user_col_comments where table_name = :1 and lengthb(comments) > 0)zq",
     {"PT_ALL"},
     2},
    {R"zq(select text from dba_views where owner = :1 and view_name = :2)zq",
     {"DEMO", "PT_VIEW"},
     1},
    {R"zq(select text from user_views where view_name = :1)zq",
     {"PT_VIEW"},
     1},
    {R"zq(select column_name from dba_tab_cols where owner = :1 and table_name = :2 order by column_id)zq",
     {"DEMO", "PT_ALL"},
     1},
    {R"zq(select column_name from user_tab_columns where table_name = :1 order by column_id)zq",
     {"PT_ALL"},
     1},
    {R"zq(select column_name from dba_part_key_columns  where name = :1 and owner = :2 order by column_position)zq",
     {"PT_PART", "DEMO"},
     1},
    {R"zq(select column_name from dba_subpart_key_columns  where name = :1 and owner = :2 order by column_position)zq",
     {"PT_PART", "DEMO"},
     1},
    {R"zq(select column_name from user_part_key_columns where name = :1 order by column_position)zq",
     {"PT_PART"},
     1},
    {R"zq(select column_name from user_subpart_key_columns where name = :1 order by column_position)zq",
     {"PT_PART"},
     1},
    {R"zq(select partitioning_type, subpartitioning_type, interval from dba_part_tables where table_name = :1 and owner = :2)zq",
     {"PT_PART", "DEMO"},
     3},
    {R"zq(select partitioning_type, subpartitioning_type, interval from user_part_tables where table_name = :1)zq",
     {"PT_PART"},
     3},
    {R"zq(select subpartition_name, tablespace_name, high_bound from dba_subpartition_templates where table_name = :1 and user_name = :2 order by subpartition_position)zq",
     {"PT_PART", "DEMO"},
     3},
    {R"zq(select subpartition_name, tablespace_name, high_bound from user_subpartition_templates where table_name = :1 order by subpartition_position)zq",
     {"PT_PART"},
     3},
    {R"zq(select tablespace_name from dba_part_store where table_name = :1 and owner = :2 order by position)zq",
     {"PT_PART", "DEMO"},
     1},
    {R"zq(select tablespace_name from user_part_store where table_name = :1 order by position)zq",
     {"PT_PART"},
     1},
    {R"zq(select partition_name, high_value, tablespace_name, pct_free, max_trans, ini_trans, decode(INTERVAL$, 'Y', 1, 0), decode(composite, 'Y', 1, 0) from exu_dba_tab_partitions where table_name = :1 and table_owner = :2)zq",
     {"PT_PART", "DEMO"},
     8},
    {R"zq(select partition_name, high_value, tablespace_name, pct_free, max_trans, ini_trans, decode(INTERVAL$, 'Y', 1, 0), decode(composite, 'Y', 1, 0) from exu_user_tab_partitions where table_name = :1)zq",
     {"PT_PART"},
     8},
    {R"zq(select subpartition_name, high_value, tablespace_name  from dba_tab_subpartitions where table_name = :1 and partition_name = :2 and table_owner = :3 order by subpartition_position)zq",
     {"PT_PART", "P2", "DEMO"},
     3},
    {R"zq(select subpartition_name, high_value, tablespace_name from user_tab_subpartitions where table_name = :1 and partition_name = :2 order by subpartition_position)zq",
     {"PT_PART", "P2"},
     3},
    {R"zq(SELECT ALL_NESTED_TABLES.PARENT_TABLE_COLUMN,ALL_NESTED_TABLES.TABLE_NAME,ALL_TABLES_NESTED.PCT_FREE,ALL_TABLES_NESTED.INI_TRANS,ALL_TABLES_NESTED.MAX_TRANS,ALL_TABLES_NESTED.TABLESPACE_NAME,CASE WHEN ALL_TABLES_PARENT.PARTITIONED = 'Y' AND ALL_TABLES_NESTED.PARTITIONED = 'Y' THEN 'LOCAL' WHEN ALL_TABLES_PARENT.PARTITIONED = 'Y' AND ALL_TABLES_NESTED.PARTITIONED = 'N' THEN 'GLOBAL' ELSE 'NULL' END LOCAL_CONDITION, ALL_NESTED_TABLES.STORAGE_SPEC FROM ALL_NESTED_TABLES,ALL_TABLES ALL_TABLES_NESTED,ALL_TABLES ALL_TABLES_PARENT WHERE ALL_NESTED_TABLES.OWNER = :1 AND ALL_NESTED_TABLES.PARENT_TABLE_NAME = :2 AND ALL_NESTED_TABLES.OWNER = ALL_TABLES_NESTED.OWNER AND ALL_NESTED_TABLES.TABLE_NAME = ALL_TABLES_NESTED.TABLE_NAME AND ALL_NESTED_TABLES.OWNER = ALL_TABLES_PARENT.OWNER AND ALL_NESTED_TABLES.PARENT_TABLE_NAME = ALL_TABLES_PARENT.TABLE_NAME ORDER BY ALL_NESTED_TABLES.PARENT_TABLE_COLUMN)zq",
     {"DEMO", "PT_ALL"},
     8},
    {R"zq(select DEF_TABLESPACE_NAME from DBA_PART_INDEXES where INDEX_NAME = :1 and OWNER= :2)zq",
     {"PT_PART_IX", "DEMO"},
     1},
    {R"zq(select DEF_TABLESPACE_NAME from USER_PART_INDEXES where INDEX_NAME = :1)zq",
     {"PT_PART_IX"},
     1},
    {R"zq(select decode(SHARDED, 'Y', 1, 0) from dba_tables where OWNER = :1 and TABLE_NAME = :2 )zq",
     {"DEMO", "PT_ALL"},
     1},
    {R"zq(select decode(SHARDED, 'Y', 1, 0) from all_tables where OWNER = :1 and TABLE_NAME = :2 )zq",
     {"DEMO", "PT_ALL"},
     1},
    {R"zq(select column_name, decode(DESCEND, 'DESC', 1, 0) from dba_ind_columns where index_owner = :1 and index_name = :2 order by column_position)zq",
     {"DEMO", "PT_PART_IX"},
     2},
    {R"zq(select column_name, decode(DESCEND, 'DESC', 1, 0) from user_ind_columns where index_name = :1 order by column_position)zq",
     {"PT_PART_IX"},
     2},
    {R"zq(select decode(LOCALITY, 'LOCAL', 1, 0) from dba_part_indexes where owner = :1 and index_name = :2)zq",
     {"DEMO", "PT_PART_IX"},
     1},
    {R"zq(select decode(LOCALITY, 'LOCAL', 1, 0) from user_part_indexes where index_name = :1)zq",
     {"PT_PART_IX"},
     1},
    {R"zq(select partition_name, tablespace_name, pct_free, ini_trans, max_trans, decode(STATUS, 'UNUSABLE', 1, 0), decode(composite, 'Y', 1, 0) from dba_ind_partitions where index_owner = :1 and index_name = :2 order by partition_position)zq",
     {"DEMO", "PT_PART_IX"},
     7},
    {R"zq(select partition_name, tablespace_name, pct_free, ini_trans, max_trans, decode(STATUS, 'UNUSABLE', 1, 0), decode(composite, 'Y', 1, 0) from user_ind_partitions where index_name = :1 order by partition_position)zq",
     {"PT_PART_IX"},
     7},
    {R"zq(select subpartition_name, tablespace_name, decode(STATUS, 'UNUSABLE', 1, 0) from dba_ind_subpartitions where index_owner = :1 and index_name = :2 and partition_name = :3 order by subpartition_position)zq",
     {"DEMO", "PT_PART_IX", "P2"},
     3},
    {R"zq(select subpartition_name, tablespace_name, decode(STATUS, 'UNUSABLE', 1, 0) from user_ind_subpartitions where index_name = :1 and partition_name = :2 order by subpartition_position)zq",
     {"PT_PART_IX", "P2"},
     3},
    {R"zq(select decode(USER_GENERATED, 'Y', 1, 0),  data_default from dba_tab_cols where owner = :1 and table_name = :2 and column_name = :3)zq",
     {"DEMO", "PT_ALL", "C_VC"},
     2},
    {R"zq(select decode(USER_GENERATED, 'Y', 1, 0),  data_default from all_tab_cols where owner = :1 and table_name = :2 and column_name = :3)zq",
     {"DEMO", "PT_ALL", "C_VC"},
     2},
    {R"zq(select table_type from dba_tables where database_maintained = 'N' and owner = :1 and  table_name = :2 )zq",
     {"DEMO", "PT_ALL"},
     1},
    {R"zq(select table_type from user_tables where database_maintained = 'N' and table_name = :1)zq",
     {"PT_ALL"},
     1},
    {R"zq(select table_name, column_name from all_cons_columns where owner = :1 and  constraint_name = :2 order by position)zq",
     {"DEMO", "PT_CHILD_FK"},
     2},
    {R"zq(select column_name from all_cons_columns where owner = :1 and  constraint_name = :2 order by position)zq",
     {"DEMO", "PT_ALL_PK"},
     1},
    {R"zq(select username, password, default_tablespace, decode(database_maintained, 'Y', 1, 0), profile, temporary_tablespace, local_temp_tablespace, decode(account_status, 'LOCKED', 1, 0), default_tablespace_set from dba_users order by username)zq",
     {},
     9},
    {R"zq(select username, tablespace_name, max_bytes, min_bytes from dba_ts_quotas where username = :1)zq",
     {"DEMO"},
     4},
    {R"zq(select grantor, grantee, privilege, owner, table_name, decode(grantable, 'Y', 1, 0) from dba_tab_privs where owner = :1 and table_name = :2 and type = :3 order by grantee, owner, table_name, privilege)zq",
     {"DEMO", "PT_ALL", "TABLE"},
     6},
    {R"zq(select grantor, grantee, privilege, owner, table_name, decode(grantable, 'Y', 1, 0) from all_tab_privs where owner = :1 and table_name = :2 and type = :3 order by grantee, owner, table_name, privilege)zq",
     {"DEMO", "PT_ALL", "TABLE"},
     6},
    {R"zq(SELECT POLICY_NAME,COLUMN_NAME,POLICY_OPTIONS FROM DBA_SA_POLICIES)zq",
     {},
     3},
    {R"zq(select tablespace_name from dba_tablespaces order by tablespace_name)zq",
     {},
     1},
    {R"zq(select tablespace_name from user_tablespaces order by tablespace_name)zq",
     {},
     1},
    {R"zq(select job_name, job_type, job_action, number_of_arguments, cast(start_date as varchar(64)), repeat_interval,cast(end_date as varchar(64)), enabled, auto_drop, comments from dba_scheduler_jobs where job_name = :1 and owner = :2 and MVIEW_CREATE = false)zq",
     {"PT_JOB", "DEMO"},
     10},
    {R"zq(select job_name, job_type, job_action, number_of_arguments, cast(start_date as varchar(64)), repeat_interval,cast(end_date as varchar(64)), enabled, auto_drop, comments from user_scheduler_jobs where job_name = :1 and MVIEW_CREATE = false)zq",
     {"PT_JOB"},
     10},
    {R"zq(select query, decode(refresh_mode, 'DEMAND', 0, 'COMMIT', 1, 'STATEMENT', 2, 'NEVER', 3), decode(refresh_method, 'FORCE', 0, 'FAST', 1, 'COMPLETE', 2), refresh_start_date, refresh_next_date, decode(build_mode, 'DEFERRED', 0, 'IMMEDIATE', 1), tablespace_name, decode(REWRITE_ENABLED, 'Y', 1, 0) from dba_mviews, dba_tables where dba_mviews.owner = :1 and MVIEW_NAME = :2 and MVIEW_NAME = TABLE_NAME)zq",
     {"DEMO", "PT_MV"},
     8},
    {R"zq(select query, decode(refresh_mode, 'DEMAND', 0, 'COMMIT', 1, 'STATEMENT', 2, 'NEVER', 3), decode(refresh_method, 'FORCE', 0, 'FAST', 1, 'COMPLETE', 2), cast(refresh_start_date as varchar(32)), refresh_next_date, decode(build_mode, 'DEFERRED', 0, 'IMMEDIATE', 1), tablespace_name, decode(REWRITE_ENABLED, 'Y', 1, 0) from user_mviews, user_tables where MVIEW_NAME = :1 and MVIEW_NAME = TABLE_NAME)zq",
     {"PT_MV"},
     8},
    {R"zq(select decode(sharded, 'Y', 1, 0),  decode(duplicated, 'Y', 1, 0) from dba_tables where owner = :1 and table_name = :2)zq",
     {"DEMO", "PT_ALL"},
     2},
    {R"zq(select decode(sharded, 'Y', 1, 0),  decode(duplicated, 'Y', 1, 0) from all_tables where owner = :1 and table_name = :2)zq",
     {"DEMO", "PT_ALL"},
     2},
    {R"zq(select case when column_exprtext is not null then column_exprtext else column_name end, column_alias from dba_ac_columns where owner = :1 and name = :2 order by column_position)zq",
     {"DEMO", "PT_AC"},
     2},
    {R"zq(select case when column_exprtext is not null then column_exprtext else column_name end, column_alias from user_ac_columns where name = :1 order by column_position)zq",
     {"PT_AC"},
     2},
};

// Walks the query list with prepare and execute apart from each other instead of through run(), so
// that a failure tells which of the two steps refused the text. A refused prepare ends the test,
// since there is no statement to execute; a wrong column count or a failed execution is recorded
// and the loop goes on to the next query.
TEST(PumpDictionary, EveryExportQueryAnswersWithItsColumns)
{
    TestClient c;
    // The list mixes DBA, ALL and USER forms, and a session without DBA rights would already be
    // refused at the first entry, which reads dba_users.
    ASSERT_TRUE(c.login(pumpServer().port(), "SYSDBA", "demo_Pass1"));
    for (const PumpQuery& q : kPumpQueries) {
        ExecAck p = c.prepare(q.text);
        ASSERT_EQ(p.result, 0) << q.text << ": " << msgOf(p);
        // An entry with 0 columns selects *, so its width is that of the view and is not fixed
        // here. For the others the number of described columns must match, because the reader
        // binds its output columns by position.
        if (q.columns != 0) {
            EXPECT_EQ(p.desc.size(), q.columns) << q.text;
        }
        // Success of the execution is what counts here. The rows are not looked at, so a query
        // whose binds match nothing passes as well; contents are checked by the tests that follow.
        ExecAck e = c.execute(p.stmtId, textParams(q.binds), uint16_t(q.binds.size()));
        EXPECT_EQ(e.result, 0) << q.text << ": " << msgOf(e);
    }
}

// Checks contents by position. The values of an answer lie in one flat list, row after row, so
// value i belongs to row i / n and column i % n for n selected columns. The exact counts describe
// the fixture alone and hold as long as no test has added such objects to this server. GoogleTest
// by default runs the tests of one suite together, in order of first definition, so the DDL tests
// come later.
TEST(PumpDictionary, RowsCarryTheFixtureWithTheTypesThePumpBinds)
{
    TestClient c;
    ASSERT_TRUE(c.login(pumpServer().port(), "SYSDBA", "demo_Pass1"));
    // Sequence limits beyond 64 bits come back as the digits; flags as integers.
    ExecAck seq = run(c, "select sequence_owner, sequence_name, to_char(min_value), to_char(max_value), increment_by,"
                         " decode(cycle_flag, 'Y', 1, 0), decode(order_flag, 'Y', 1, 0), to_char(cache_size),"
                         " to_char(last_number) from dba_sequences where database_maintained <> 'Y' order by"
                         " sequence_owner, sequence_name");
    ASSERT_EQ(seq.result, 0) << msgOf(seq);
    // Nine columns for two sequences give 18 values. The order by owner puts the one of DEMO first
    // and the one of PUMPB second. This must be an ASSERT, because the index 14 used below is
    // valid only with both rows present.
    ASSERT_EQ(seq.values.size(), 18u);
    // Index 3 is the fourth column of the first row, to_char(max_value). Through to_char the limit
    // travels as text, so its digits survive although no 64-bit integer could hold them.
    EXPECT_EQ(c.text(seq.values[3]), "9999999999999999999999999999");
    // The first described column is sequence_owner, a plain text column, and it has to be
    // announced as VARCHAR and not as a LOB.
    EXPECT_EQ(seq.desc[0].type, kVarchar);
    // Index 14 is 9 + 5, so row two and the sixth column, the decoded cycle_flag. The result of
    // decode arrives as an eight-byte integer with its lowest byte first, which makes 1 a one
    // followed by seven zeros.
    EXPECT_EQ(seq.values[14], Bytes({1, 0, 0, 0, 0, 0, 0, 0}));  // PB_SEQ cycles

    // Source, view and query texts are character LOBs.
    for (const char* text : {"select text from dba_source where owner = :1 and name = :2 and type = :3",
                             "select text from all_source where owner = :1 and name = :2 and type = :3"}) {
        // The same source is read through the DBA and the ALL form. Both must describe the column
        // as a LOB, since the reader uses the same binding for either.
        ExecAck src = run(c, text, {"DEMO", "PT_PROC", "PROCEDURE"});
        ASSERT_EQ(src.result, 0) << msgOf(src);
        // Guards the access to desc[0] in the next check; with an empty description that index
        // would be out of range.
        ASSERT_EQ(src.desc.size(), 1u);
        EXPECT_EQ(src.desc[0].type, kClob) << text;
        // One selected column and one value mean exactly one row: the source text of a unit is one
        // LOB and not a row per line.
        EXPECT_EQ(src.values.size(), 1u) << text;
    }
    ExecAck view = run(c, "select text from dba_views where owner = :1 and view_name = :2", {"DEMO", "PT_VIEW"});
    ASSERT_EQ(view.result, 0) << msgOf(view);
    // The view text needs the same LOB type as the source text. Only the type is checked; the
    // content of the view is not compared here.
    EXPECT_EQ(view.desc[0].type, kClob);

    // The partitions come in their order without an ORDER BY; the interval column keeps its name.
    ExecAck parts = run(c, "select partition_name, high_value, tablespace_name, pct_free, max_trans, ini_trans,"
                           " decode(INTERVAL$, 'Y', 1, 0), decode(composite, 'Y', 1, 0) from exu_dba_tab_partitions"
                           " where table_name = :1 and table_owner = :2",
                        {"PT_PART", "DEMO"});
    ASSERT_EQ(parts.result, 0) << msgOf(parts);
    // Two partitions with eight selected columns each. Values 0 and 8 are therefore the partition
    // names of the first and the second row.
    ASSERT_EQ(parts.values.size(), 16u);
    EXPECT_EQ(c.text(parts.values[0]), "P1");
    // P2 has to follow P1 although the query asks for no order. An importer writes the partitions
    // in the order it reads them, and range partitions must be listed with rising bounds.
    EXPECT_EQ(c.text(parts.values[8]), "P2");

    // A column named limit, SYS.SQL_MAP$ and a comment with both kinds of quote.
    ExecAck prof = run(c, "select profile, resource_name, resource_type, limit from dba_profiles where profile !="
                          " 'DEFAULT' order by profile");
    ASSERT_EQ(prof.result, 0) << msgOf(prof);
    // Four columns, so two rows of limits that belong to profiles other than DEFAULT. The word
    // limit is used as a column name here, which a parser could take for the start of a LIMIT
    // clause.
    EXPECT_EQ(prof.values.size(), 8u);
    ExecAck map = run(c, "select name, user_name, sql_text, sqlmap_text from sys.sql_map$ order by user_name, name");
    ASSERT_EQ(map.result, 0) << msgOf(map);
    // The width is asserted first because the next line reads the third description, that of
    // sql_text.
    ASSERT_EQ(map.desc.size(), 4u);
    EXPECT_EQ(map.desc[2].type, kClob);
    ExecAck com = run(c, "select comments from dba_tab_comments where owner = :1 and table_name = :2 and"
                         " lengthb(comments) > 0",
                      {"DEMO", "PT_ALL"});
    ASSERT_EQ(com.result, 0) << msgOf(com);
    // Comparing with a whole vector also proves that there is exactly one row. The expected text
    // holds double quotes and an apostrophe, so a reader that drops or doubles either kind fails
    // here.
    EXPECT_EQ(texts(c, com), std::vector<std::string>{"every \"type\"; it's here"});
    // The same query for a table without a comment. The length of a missing or empty comment does
    // not exceed 0, so the condition filters the row out and the answer is a success with no
    // values, not an error.
    ExecAck empty = run(c, "select comments from dba_tab_comments where owner = :1 and table_name = :2 and"
                           " lengthb(comments) > 0",
                        {"DEMO", "PT_CHILD"});
    ASSERT_EQ(empty.result, 0) << msgOf(empty);
    EXPECT_TRUE(empty.values.empty());

    // The table of every other type: its rows describe with their own types, its columns are listed.
    ExecAck types = c.direct("select * from \"DEMO\".\"PT_TYPES\"");
    ASSERT_EQ(types.result, 0) << msgOf(types);
    // The table has 19 columns, and the count of rows from dba_tab_cols below must give the same
    // number, so that the description of a select and the dictionary agree about the table.
    ASSERT_EQ(types.desc.size(), 19u);
    // The last three of the 19 columns, at positions 16 to 18, hold the types whose codes have to
    // reach the client as their own and not as a general text type.
    EXPECT_EQ(types.desc[16].type, 35);  // JSON
    EXPECT_EQ(types.desc[17].type, 39);  // XMLTYPE
    EXPECT_EQ(types.desc[18].type, 32);  // ROWID
    ExecAck typeCols = run(c, "select column_name from dba_tab_cols where owner = :1 and table_name = :2 order by"
                              " column_id",
                           {"DEMO", "PT_TYPES"});
    ASSERT_EQ(typeCols.result, 0) << msgOf(typeCols);
    // One column is selected, so each value is one row and therefore one table column.
    EXPECT_EQ(typeCols.values.size(), 19u);

    // A function column of an index is a hidden column whose default is the expression.
    ExecAck hidden = run(c, "select decode(USER_GENERATED, 'Y', 1, 0),  data_default from dba_tab_cols where owner = :1"
                            " and table_name = :2 and column_name = :3",
                         {"DEMO", "PT_ALL", "SYS_NC00013$"});
    ASSERT_EQ(hidden.result, 0) << msgOf(hidden);
    // One row with two values: the decoded flag at index 0, the expression at index 1. The check
    // below reads index 1, so the size has to be certain first.
    ASSERT_EQ(hidden.values.size(), 2u);
    // The expression comes back in a normalized form, with the column name in double quotes, so
    // that an export can write it into an index definition as it stands.
    EXPECT_EQ(c.text(hidden.values[1]), "UPPER(\"C_VC\")");
}

// Logs in as an ordinary user and reads USER and ALL forms without naming an owner in the query.
// Any filtering seen in the results must therefore come from the server, by the user of the
// session.
TEST(PumpDictionary, UserAndAllFormsFollowTheActingUser)
{
    TestClient c;
    ASSERT_TRUE(c.login(pumpServer().port(), "DEMO", "demo"));
    ExecAck mine = run(c, "select table_name from user_tables order by table_name");
    ASSERT_EQ(mine.result, 0) << msgOf(mine);
    // The table names are searched and not compared as a whole list, because the fixture gives
    // DEMO other tables as well and this test is about two of them.
    std::vector<std::string> names = texts(c, mine);
    EXPECT_NE(std::find(names.begin(), names.end(), "PT_ALL"), names.end());
    // PB_ITEMS belongs to PUMPB in the fixture. Its absence shows that user_tables is limited to
    // the session's user; the presence of PT_ALL, checked just before, rules out that the list is
    // simply empty.
    EXPECT_EQ(std::find(names.begin(), names.end(), "PB_ITEMS"), names.end());
    // PUBLIC's synonyms are in the ALL form, another user's grants are not.
    ExecAck syn = run(c, "select synonym_name from all_synonyms order by synonym_name");
    ASSERT_EQ(syn.result, 0) << msgOf(syn);
    // An exact list: the public synonym and DEMO's own one, in the order of their names. A synonym
    // of another owner would show up as a third entry and fail the comparison.
    EXPECT_EQ(texts(c, syn), (std::vector<std::string>{"PT_PUBSYN", "PT_SYN"}));
    ExecAck user = run(c, "select to_char('DEMO'), sequence_name from user_sequences order by sequence_name");
    ASSERT_EQ(user.result, 0) << msgOf(user);
    // The first column is a constant of the query, so the two values form one row and DEMO has
    // exactly one sequence here.
    EXPECT_EQ(texts(c, user), (std::vector<std::string>{"DEMO", "PT_SEQ"}));
}

// The right to read the DBA views is decided per session. The same short probe text is refused for
// DEMO and accepted for SYSDBA, and then accepted for a user who got the DBA role through a
// catalogue row.
TEST(PumpDictionary, DbaViewsNeedDbaRights)
{
    TestClient demo;
    ASSERT_TRUE(demo.login(pumpServer().port(), "DEMO", "demo"));
    for (const char* text : {"select 1 from dba_users limit 0", "select * from \"DBA_TABLES\"",
                             "select owner from exu_dba_tab_partitions"}) {
        // The refusal has to come at prepare already, since nothing is executed here. The three
        // texts cover a lower-case name, a quoted upper-case name and a view whose name does not
        // start with dba_, so that a check of one spelling is not enough.
        ExecAck p = demo.prepare(text);
        // Asserted before the record is read: an accepted statement has no error record, and the
        // next line would then access one that is not there.
        ASSERT_EQ(p.result, -1) << text;
        EXPECT_EQ(p.record->code, 2012u) << text;
    }
    // A view of another kind that merely names one in a text is not refused.
    EXPECT_EQ(demo.prepare("select 'dba_users' from dual").result, 0);

    TestClient dba;
    ASSERT_TRUE(dba.login(pumpServer().port(), "SYSDBA", "demo_Pass1"));
    EXPECT_EQ(dba.prepare("select 1 from dba_users limit 0").result, 0);
    // DBA granted through the catalogue counts as well.
    ASSERT_EQ(dba.direct("INSERT INTO zts_cat_role_privs VALUES ('PLAINSYM', 'DBA', 'N')").result, 0);
    // The client logs in after the role row has been inserted, so the test covers rights that
    // exist at login and makes no statement about sessions that are already open. The inserted row
    // is not removed, so PLAINSYM stays a DBA on this server.
    TestClient granted;
    ASSERT_TRUE(granted.login(pumpServer().port(), "PLAINSYM", "sym_Pass6"));
    // The user has no DBA rights but those of the inserted row, which makes this the proof that
    // the catalogue is consulted and not just a fixed list of names.
    EXPECT_EQ(granted.prepare("select 1 from dba_users limit 0").result, 0);
}

// Compares two servers with different options. An exporter sends these probes to find out what it
// talks to, so both an empty answer and a certain error carry meaning and have to stay stable.
TEST(PumpDictionary, ProbesOfNodesAndLabelSecurity)
{
    // The shared server: a single node without label security.
    TestClient plain;
    ASSERT_TRUE(plain.login(sharedTestServer().port(), "SYSDBA", "demo_Pass1"));
    ExecAck node = plain.direct("select * from V$NODE");
    ASSERT_EQ(node.result, 0) << msgOf(node);
    // The view exists on a single node but holds no row. The query succeeds with no values, which
    // is different from an error about an unknown view.
    EXPECT_TRUE(node.values.empty());
    ExecAck sa = plain.direct("select * from all_sa_table_policies");
    // Without label security the probe has to fail, with the exact code and message checked below.
    // An empty success would look like a server that has the feature and no policies.
    ASSERT_EQ(sa.result, -1);
    EXPECT_EQ(sa.record->code, 4833u);
    EXPECT_EQ(sa.record->msg, "cluster unsupported");

    // A server of its own, since the node type is chosen at start and the other tests expect a
    // single node.
    ZorTestServer cn;
    ASSERT_TRUE(cn.start({"--node-type", "CN", "--lbac"}));
    TestClient c;
    ASSERT_TRUE(c.login(cn.port(), "SYSDBA", "demo_Pass1"));
    ExecAck rows = c.direct("select TYPE from V$NODE");
    ASSERT_EQ(rows.result, 0) << msgOf(rows);
    // The one row shows the type given with --node-type. The query names a single column, so the
    // vector holds one entry for the node.
    EXPECT_EQ(texts(c, rows), std::vector<std::string>{"CN"});
    // The same text that the first server refused: the option --lbac alone makes the difference
    // between an error and an answer.
    EXPECT_EQ(c.direct("select * from all_sa_table_policies").result, 0);
}

// Cuts the login information out of the last answer the client kept, so it has to be called right
// after login() and before another command replaces that answer. The text starts at byte 20 and
// runs up to a zero byte.
std::string logonInfo(const TestClient& c)
{
    const Bytes& a = c.lastAck;
    size_t at = 20;
    std::string s;
    // The range is tested before the byte is read. An answer shorter than 21 bytes gives an empty
    // string, and a text without a closing zero ends with the buffer.
    while (at < a.size() && a[at] != 0) {
        s += char(a[at++]);
    }
    return s;
}

// Two servers are asked: one with its default text, which names the logged-in user and a release,
// and one whose text was set at start.
TEST(PumpDictionary, LoginInformationNamesTheRelease)
{
    TestClient c;
    ASSERT_TRUE(c.login(sharedTestServer().port(), "DEMO", "demo"));
    // The full text is compared, so a changed wording, another user name or a missing part of the
    // release fails the test.
    EXPECT_EQ(logonInfo(c), "Connected to the substitute test server as DEMO, Release 1.0.0.0");

    ZorTestServer own;
    ASSERT_TRUE(own.start({"--logon-info", "Server Debug 9.9.9.9 build"}));
    TestClient d;
    ASSERT_TRUE(d.login(own.port(), "DEMO", "demo"));
    // A text given with --logon-info replaces the default as a whole: neither the user name nor a
    // release is added to it.
    EXPECT_EQ(logonInfo(d), "Server Debug 9.9.9.9 build");
}

// Sends the change of user and returns the result byte of the answer: 0 for success, negative for
// a refusal. The error code goes to the caller only on a refusal and only if a place for it was
// given, so after a success the variable keeps its earlier value. Callers that reuse one variable
// for several calls depend on that.
int8_t changeUser(TestClient& c, const std::string& name, uint32_t* code = nullptr)
{
    // The body is a length byte and the name: for DEMO that is 4 followed by the four letters. One
    // byte limits the name to 255 bytes.
    Bytes body{uint8_t(name.size())};
    appendText(body, name);
    Bytes ack = c.call(kCmdChangeUser, body);
    // The result sits at byte 5, so a shorter answer must not be indexed. The value -2 keeps a
    // broken answer apart from the -1 that the tests expect for a refusal.
    if (ack.size() < 8) {
        return -2;
    }
    // The result byte is read as signed, because a refusal is negative; as an unsigned byte, -1
    // would appear as 255.
    if (int8_t(ack[5]) != 0 && code != nullptr) {
        *code = c.error(ack).code;
    }
    return int8_t(ack[5]);
}

// Reads a file into its lines without their line ends. A file that cannot be opened gives an empty
// vector, so a missing journal shows up as failed searches in the test and not as an exception.
std::vector<std::string> lines(const std::string& path)
{
    std::ifstream in(path);
    std::vector<std::string> out;
    std::string line;
    while (std::getline(in, line)) {
        out.push_back(line);
    }
    return out;
}

// Starts its own server because the journal and the preset outcomes are options given at start.
// The steps run in a fixed order: preset outcomes first, then changes of user, then refusals, and
// at the end the journal is searched for entries that those steps must have left.
TEST(PumpDictionary, ChangeUserJournalAndOutcomes)
{
    // The process id in the name keeps test processes that run at the same time from sharing one
    // journal.
    std::string dir = testing::TempDir() + "/pump_journal_" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
    std::string journal = dir + "/journal", outcomes = dir + "/outcomes";
    {
        // The inner block closes the stream before the server starts. Without it the lines could
        // still sit in the stream's buffer when the server reads the file.
        std::ofstream o(outcomes);
        // One outcome per line with tabs between the parts: a piece of statement text, an error
        // code and a message. As used below, the piece may stand at the start of a statement, like
        // CREATE PROFILE, or in the middle, like bad_type.
        o << "CREATE PROFILE\t2013\tobject PT_PROFILE already exists\n"
             "bad_type\t5\tinvalid datatype type: 247\n";
    }
    // An earlier run may have had the same process id. Removing its journal makes sure that the
    // entries found at the end were written by this server; a file that does not exist is no error
    // here.
    std::filesystem::remove(journal);
    ZorTestServer srv;
    ASSERT_TRUE(srv.start({"--fixture", pumpFixture(), "--journal", journal, "--outcomes", outcomes}));
    TestClient c;
    ASSERT_TRUE(c.login(srv.port(), "SYSDBA", "demo_Pass1"));

    // The statement is sent directly, and the answer has to be the preset one: the code 2013 and
    // the message word for word. CommentsViewsSynonymsAndUnits sends a CREATE PROFILE without a
    // preset outcome and expects success.
    ExecAck prof = c.direct("CREATE PROFILE \"PT_PROFILE\" LIMIT FAILED_LOGIN_ATTEMPTS 5");
    ASSERT_EQ(prof.result, -1);
    EXPECT_EQ(prof.record->code, 2013u);
    EXPECT_EQ(prof.record->msg, "object PT_PROFILE already exists");
    // The second outcome has to apply at prepare already, not just to statements that are run
    // directly.
    ExecAck typed = c.prepare("select bad_type from dual");
    ASSERT_EQ(typed.result, -1);
    EXPECT_EQ(typed.record->code, 5u);

    // The acting user decides what the USER views show; a second session keeps its own.
    ASSERT_EQ(changeUser(c, "DEMO"), 0);
    ExecAck mine = c.direct("select sequence_name from user_sequences");
    ASSERT_EQ(mine.result, 0) << msgOf(mine);
    // The session logged in as SYSDBA, yet the USER view now lists the sequence of DEMO. The view
    // follows the acting user and not the login.
    EXPECT_EQ(texts(c, mine), std::vector<std::string>{"PT_SEQ"});
    // A second connection with the same login shows that the change belongs to one session: this
    // one still acts as SYSDBA and finds no sequence of its own.
    TestClient other;
    ASSERT_TRUE(other.login(srv.port(), "SYSDBA", "demo_Pass1"));
    ExecAck theirs = other.direct("select sequence_name from user_sequences");
    ASSERT_EQ(theirs.result, 0);
    EXPECT_TRUE(theirs.values.empty());
    uint32_t code = 0;
    // An unknown name gives 2012, while a session without the right to change gets 2213 below. The
    // two codes have to stay apart, because they call for different action by the user.
    EXPECT_EQ(changeUser(c, "NOBODY", &code), -1);
    EXPECT_EQ(code, 2012u);

    // Without DBA rights the change is refused, and so are users, rights and other schemas.
    TestClient demo;
    ASSERT_TRUE(demo.login(srv.port(), "DEMO", "demo"));
    EXPECT_EQ(changeUser(demo, "SYSDBA", &code), -1);
    // The variable still held 2012 from the call before, so this check also proves that a new code
    // was written.
    EXPECT_EQ(code, 2213u);
    for (const char* text : {"GRANT DBA TO \"DEMO\"", "CREATE USER \"X\" IDENTIFIED BY \"y\"",
                             "CREATE TABLE \"SYSDBA\".\"RJ_T\"(\"A\" INTEGER)", "CREATE ROLE \"RJ_R\"",
                             "GRANT SELECT ON \"SYSDBA\".\"PT_ALL\" TO \"DEMO\"",
                             "CREATE PUBLIC SYNONYM \"RJ_S\" FOR \"PT_ALL\""}) {
        // The statements cover rights, users, roles, a table and a grant in another schema, and a
        // public synonym. Each has to fail with the same code, and the assert on the result comes
        // first because an accepted statement has no record to read.
        ExecAck a = demo.direct(text);
        ASSERT_EQ(a.result, -1) << text;
        EXPECT_EQ(a.record->code, 2213u) << text;
    }
    // Changing the current schema is allowed to anyone here, but it gives no rights: creating a
    // table there without naming the owner is still refused, and so is a DBA view. The two lines
    // below would catch a server that checks the owner only when it is written out.
    ASSERT_EQ(demo.direct("ALTER SESSION SET CURRENT_SCHEMA = \"SYSDBA\"").result, 0);
    EXPECT_EQ(demo.direct("CREATE TABLE \"RJ_T\"(\"A\" INTEGER)").result, -1);
    EXPECT_EQ(demo.prepare("select 1 from dba_users limit 0").result, -1);

    // The journal is read while the server is still running, so its entries have to reach the file
    // as the statements are answered and not when the server stops.
    std::vector<std::string> j = lines(journal);
    // Searches for a part of a line and not for a whole one, so the test does not depend on line
    // numbers or on entries written in between. The lambda reads the lines collected above;
    // entries written later would need a new call of lines().
    auto has = [&](const std::string& part) {
        return std::any_of(j.begin(), j.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
    };
    // A login is recorded with the user name as its text, and session, acting user and schema are
    // equal at this point.
    EXPECT_TRUE(has(R"({"session":"SYSDBA","acting":"SYSDBA","schema":"SYSDBA","kind":"login","text":"SYSDBA","result":0})"));
    // The quotes of the statement are escaped, so each entry stays one valid JSON line. The result
    // is the error code 2013 and not the -1 of the protocol answer, and a preset outcome is
    // recorded like a real one.
    EXPECT_TRUE(has(R"("kind":"sql","text":"CREATE PROFILE \"PT_PROFILE\" LIMIT FAILED_LOGIN_ATTEMPTS 5","result":2013})"));
    // The entry for a change of user still names the old acting user and schema; the new one
    // stands in the text. The following entry shows the change in effect.
    EXPECT_TRUE(has(R"({"session":"SYSDBA","acting":"SYSDBA","schema":"SYSDBA","kind":"change_user","text":"DEMO","result":0})"));
    // After the change the session part keeps the login name while acting user and schema are both
    // DEMO. With these three fields a reader can tell who logged in and in whose name a statement
    // ran.
    EXPECT_TRUE(has(R"({"session":"SYSDBA","acting":"DEMO","schema":"DEMO","kind":"sql","text":"select sequence_name from user_sequences","result":0})"));
    // A refused change is recorded as well, with its code, and leaves the acting user as it was.
    EXPECT_TRUE(has(R"({"session":"DEMO","acting":"DEMO","schema":"DEMO","kind":"change_user","text":"SYSDBA","result":2213})"));
    // Reached only when no ASSERT above has ended the test early; after such a failure the
    // directory stays and the journal can be looked at.
    std::filesystem::remove_all(dir);
}

// Sends names in the quoted form that an export writes and checks that they reach the right table.
// The cases differ in where the quotes stand: around owner and table, doubled inside a name,
// around table and column in a join, and within a literal, where they must be left alone.
TEST(PumpDictionary, QuotedOwnerAndTableNamesReachTheTable)
{
    TestClient c;
    ASSERT_TRUE(c.login(pumpServer().port(), "SYSDBA", "demo_Pass1"));
    ExecAck rows = c.direct("select * from \"DEMO\".\"PT_CHILD\"");
    ASSERT_EQ(rows.result, 0) << msgOf(rows);
    // The join further down shows that the table has the columns ID and ALL_ID, so two values are
    // one row of these two.
    EXPECT_EQ(rows.values.size(), 2u);
    // The fixture holds no such table: a name with a double quote fails every export of it.
    ExecAck made = c.direct("create table \"DEMO\".\"PT_Q\"\"UOTE\" (\"C'Q\" integer)");
    // A doubled quote inside a quoted name stands for one quote, so the table is called PT_Q"UOTE;
    // its column name holds an apostrophe. Both must survive the rewriting of the statement.
    ASSERT_EQ(made.result, 0) << msgOf(made);
    ExecAck quoted = c.direct("select count(*) from \"DEMO\".\"PT_Q\"\"UOTE\"");
    // A plain EXPECT, so that the drop below still runs when the count fails and the odd name does
    // not stay behind on this server.
    EXPECT_EQ(quoted.result, 0) << msgOf(quoted);
    ExecAck dropped = c.direct("drop table \"DEMO\".\"PT_Q\"\"UOTE\"");
    EXPECT_EQ(dropped.result, 0) << msgOf(dropped);
    // An owner the catalogue alone knows qualifies its tables too.
    ExecAck other = c.direct("select * from \"PUMPB\".\"PB_ITEMS\"");
    // PUMPB comes from the fixture's catalogue. The server therefore has to look up owners there
    // and cannot rely on the users that are able to log in.
    EXPECT_EQ(other.result, 0) << msgOf(other);
    // A quoted table and column pair of a join stays as written.
    ExecAck join = c.direct("select \"PT_CHILD\".\"ID\" from \"PT_CHILD\", \"PT_ALL\" where \"PT_CHILD\".\"ALL_ID\""
                            " = \"PT_ALL\".\"C_INT\"");
    // Here the part before the dot is a table and the part after it a column. Code that treats
    // each quoted pair as owner and table would cut off PT_CHILD and leave a column name that both
    // tables may have.
    ASSERT_EQ(join.result, 0) << msgOf(join);
    // One column is selected, so one value means a single matching pair of rows.
    EXPECT_EQ(join.values.size(), 1u);
    // A literal that looks like a quoted name stays as written.
    ExecAck lit = c.direct("select '\"DEMO\".\"X\"' from dual");
    ASSERT_EQ(lit.result, 0) << msgOf(lit);
    // The literal has the same shape as an owner and table pair. It has to come back with its
    // quotes and its owner part, so rewriting must skip the inside of single quotes.
    EXPECT_EQ(texts(c, lit), std::vector<std::string>{"\"DEMO\".\"X\""});
}


// ---- DDL replay into the catalogue ----

ExecAck ok(TestClient& c, const std::string& sql)
{
    // Runs a statement that is meant to succeed. The check is an EXPECT and the answer is
    // returned, so one refused definition is reported with its text and the test goes on; later
    // checks then show what was missing because of it.
    ExecAck a = c.direct(sql);
    EXPECT_EQ(a.result, 0) << sql << ": " << msgOf(a);
    return a;
}

// The values as texts, integers in decimal.
std::vector<std::string> column(TestClient& c, const std::string& sql, const std::vector<std::string>& binds = {})
{
    // Goes through run(), so binds are possible and the description is present. A failed query is
    // reported here and then yields an empty list, which means a caller that expects an empty
    // result still sees the failure.
    ExecAck a = run(c, sql, binds);
    EXPECT_EQ(a.result, 0) << sql << ": " << msgOf(a);
    std::vector<std::string> out;
    for (size_t i = 0; i < a.values.size(); i++) {
        const auto& v = a.values[i];
        // The values are flat, so the type is found by the remainder: with two columns, value 5
        // has the type of column 1. An empty description gives type 0, which avoids a division by
        // zero and leads to the plain text branch.
        uint8_t type = a.desc.empty() ? 0 : a.desc[i % a.desc.size()].type;
        // Type codes 2 to 5 are treated as integers of one to eight bytes. A null has to be caught
        // before its size is read, and an empty value would make the shift below 64 bits wide,
        // which C++ does not define; both go to the text branch, where a null becomes the text
        // <null> seen in the expected lists.
        if (v && type >= 2 && type <= 5 && v->size() <= 8 && !v->empty()) {
            uint64_t x = 0;
            // Starts at the last byte because the lowest byte is stored first. For the bytes FE FF
            // the first step gives FF, the second FFFE.
            for (size_t b = v->size(); b-- > 0;) {
                x = x << 8 | (*v)[b];
            }
            // Widens the sign. For two bytes the shift is 48: FFFE moves to the top of the 64
            // bits, and shifting back as a signed number fills in ones, so the result is -2 and
            // not 65534. For eight bytes the shift is 0 and nothing changes.
            int shift = int(64 - 8 * v->size());
            out.push_back(std::to_string(int64_t(x << shift) >> shift));
        } else {
            out.push_back(c.text(v));
        }
    }
    return out;
}

// Creates one table with a column for each way of writing a type and reads it back through the
// column query of an export. The table is created while acting as DEMO, so the owner never appears
// in the CREATE statement and has to be taken from the acting user.
TEST(DdlReplay, TableColumnsAreRecordedAsDeclared)
{
    TestClient c;
    ASSERT_TRUE(c.login(pumpServer().port(), "SYSDBA", "demo_Pass1"));
    ASSERT_EQ(changeUser(c, "DEMO"), 0);
    ok(c, "CREATE TABLE \"RP_T\"(\"A\" NUMBER(10, 2) DEFAULT 0 NOT NULL  ENABLE VALIDATE, \"B\" VARCHAR(20 CHAR),"
          " \"C\" VARCHAR(80), \"D\" TIMESTAMP(6), \"E\" CLOB, \"F\" \"SYS\".\"ST_GEOMETRY\","
          " \"G\" INTEGER CONSTRAINT \"RP_G_NN\" NOT NULL DISABLE NOVALIDATE, \"H\" INTERVAL DAY(2) TO SECOND(6),"
          " \"I\" TIMESTAMP, \"J\" TIMESTAMP(3))"
          " TABLESPACE \"PT_SPACE\" INITRANS 4 MAXTRANS 128 PCTFREE 20 ORGANIZATION HEAP");
    // Ten values per column of the table, in the order of the select list: name, type owner, type,
    // length, precision, scale, default, nullable, counted in characters, character length. Ten
    // table columns ordered by column_id make a list of 100 values.
    std::vector<std::string> cols = column(
        c,
        "select col.column_name, col.data_type_owner, col.data_type, nvl(col.data_length, 0),"
        " nvl(col.data_precision, -1), nvl(col.data_scale, -1),col.data_default, decode(col.NULLABLE, 'Y', 1, 0),"
        " decode(col.char_used, 'C', 1, 0), col.char_length from dba_tab_cols col where col.user_generated = 'Y'"
        " and col.owner = :1 and col.table_name = :2 order by col.column_id",
        {"DEMO", "RP_T"});
    // B and C show the length rules: VARCHAR(20 CHAR) is stored with 80 bytes, four for each
    // character, with the character flag set and a character length of 20, while VARCHAR(80) gives
    // 80 for both and no flag. TIMESTAMP without a precision is recorded with 6, like D. The
    // interval keeps its two numbers as precision 2 and scale 6. G counts as not nullable although
    // its constraint is disabled.
    EXPECT_EQ(cols, (std::vector<std::string>{
                        "A", "<null>", "NUMBER",    "22",   "10", "2",      "0",      "0", "0", "0",
                        "B", "<null>", "VARCHAR",   "80",   "-1", "-1",     "<null>", "1", "1", "20",
                        "C", "<null>", "VARCHAR",   "80",   "-1", "-1",     "<null>", "1", "0", "80",
                        "D", "<null>", "TIMESTAMP", "0",    "6",  "-1",     "<null>", "1", "0", "0",
                        "E", "<null>", "CLOB",      "0",    "-1", "-1",     "<null>", "1", "0", "0",
                        "F", "SYS",    "ST_GEOMETRY", "8000", "-1", "-1",   "<null>", "1", "0", "0",
                        "G", "<null>", "INTEGER",   "0",    "-1", "-1",     "<null>", "0", "0", "0",
                        "H", "<null>", "INTERVAL DAY TO SECOND", "0", "2", "6", "<null>", "1", "0", "0",
                        "I", "<null>", "TIMESTAMP", "0",    "6",  "-1",     "<null>", "1", "0", "0",
                        "J", "<null>", "TIMESTAMP", "0",    "3",  "-1",     "<null>", "1", "0", "0"}));
    // The NOT NULL constraints: one generated, one named and disabled.
    EXPECT_EQ(column(c,
                     "select c_col.column_name, decode(generated, 'USER NAME', 1, 0), c.status, c.validated from"
                     " dba_constraint_defs c, dba_cons_columns c_col where internal_type = 4 and c_col.owner = c.owner"
                     " and c_col.constraint_name = c.constraint_name and c.owner = :1 and c.table_name = :2 order by 1",
                     {"DEMO", "RP_T"}),
              (std::vector<std::string>{"A", "0", "ENABLED", "VALIDATED", "G", "1", "DISABLED", "NOT VALIDATED"}));
    // Read through the USER view, which works because the session still acts as DEMO. The four
    // values come from the storage clauses that follow the column list, so the options are
    // recorded and not just skipped.
    EXPECT_EQ(column(c, "select tablespace_name, ini_trans, max_trans, pct_free from user_tables where table_name = :1",
                     {"RP_T"}),
              (std::vector<std::string>{"PT_SPACE", "4", "128", "20"}));
    // The table stores rows; the disabled NOT NULL does not refuse a null.
    ok(c, "INSERT INTO \"RP_T\" (\"A\", \"B\") VALUES (1.25, 'x')");
    // A is left out and gets its default 0, as its enabled NOT NULL demands a value. G is left out
    // as well and becomes null, which is accepted because its own NOT NULL is disabled.
    ok(c, "INSERT INTO \"RP_T\" (\"B\") VALUES ('y')");
    // Two rows of two values in the order of B. The table is named with its owner and in mixed
    // quoting, so the rewritten name is covered together with the stored values.
    EXPECT_EQ(column(c, "select to_char(a), b from \"DEMO\".\"RP_T\" order by b"),
              (std::vector<std::string>{"1.25", "x", "0", "y"}));
    // The word purge after the name is not part of what SQLite knows, so the server has to handle
    // the statement itself. The count below shows that the rows are gone and the table is still
    // there.
    ok(c, "TRUNCATE TABLE \"RP_T\" purge");
    EXPECT_EQ(column(c, "select to_char(count(*)) from rp_t"), std::vector<std::string>{"0"});
}

// A table of many columns, as the pump writes it (no blank after the commas) and with its table
// options: wherever its 512th byte falls, inside a quoted name too, the server reads it as its own
// definition and keeps its options out of the SQLite statement.
TEST(DdlReplay, LongDefinitionsAreReadWhereverTheirHeadEnds)
{
    TestClient c;
    ASSERT_TRUE(c.login(pumpServer().port(), "SYSDBA", "demo_Pass1"));
    ASSERT_EQ(changeUser(c, "DEMO"), 0);
    // Twelve table names, from one to twelve letters W, each move the rest of the statement by one
    // byte. With the shortest name the head takes 32 bytes, C1 to C9 take 17 each and C10 to C27
    // take 18 each, 509 in total, so byte 512 is the C inside the quoted name C28. Longer names
    // move it back over the quote, the comma and then into VARCHAR(10) of the column before.
    for (int pad = 0; pad < 12; pad++) {
        const std::string table = "RL_" + std::string(size_t(pad + 1), 'W');
        std::string sql = "CREATE TABLE \"" + table + "\"(\"ID\" INTEGER";
        // The loop adds C1 to C39 to the ID column, which gives the 40 columns expected below. The
        // definition has to stay well beyond 512 bytes, so the number of columns should not be
        // lowered much.
        for (int i = 1; i < 40; i++) {
            sql += ",\"C" + std::to_string(i) + "\" VARCHAR(10)";
        }
        // The table options follow the closing bracket, far behind byte 512. If the server decided
        // from the first bytes alone and passed the rest on, SQLite would meet words that it does
        // not know.
        sql += ") COMPRESSION NONE   INITRANS 2  MAXTRANS 255  PCTFREE 10  SEGMENT CREATION IMMEDIATE ORGANIZATION HEAP";
        ok(c, sql);
        // Counting the columns in the dictionary shows that the whole list was read. On a failure
        // the message prints the 20 bytes from position 500 on, which is where the cut falls; the
        // statement is longer than that, so substr() stays in range.
        EXPECT_EQ(column(c, "select to_char(count(*)) from user_tab_columns where table_name = :1", {table}),
                  std::vector<std::string>{"40"})
            << sql.substr(500, 20);
    }
}

// Builds a partitioned parent, a child with a foreign key and two kinds of index, then reads each
// part back through the views. The order of the statements matters: the parent's primary key must
// exist before the foreign key refers to it.
TEST(DdlReplay, KeysIndexesAndPartitions)
{
    TestClient c;
    ASSERT_TRUE(c.login(pumpServer().port(), "SYSDBA", "demo_Pass1"));
    ok(c, "CREATE TABLE \"RK_P\"(\"ID\" INTEGER, \"NAME\" VARCHAR(20)) TABLESPACE \"USERS\""
          " PARTITION BY RANGE (\"ID\") (PARTITION \"P1\" VALUES LESS THAN (100) TABLESPACE \"USERS\","
          " PARTITION \"P2\" VALUES LESS THAN (MAXVALUE) TABLESPACE \"PT_SPACE\")");
    // The table lies in USERS and the index of its key in PT_SPACE. The two differ on purpose, so
    // that the joined query below can tell the table's tablespace from that of the index.
    ok(c, "ALTER TABLE \"RK_P\" ADD CONSTRAINT \"RK_P_PK\" PRIMARY KEY(\"ID\") ENABLE VALIDATE USING INDEX"
          " TABLESPACE \"PT_SPACE\"");
    ok(c, "CREATE TABLE \"RK_C\"(\"ID\" INTEGER, \"P_ID\" INTEGER)");
    ok(c, "ALTER TABLE \"RK_C\" ADD CONSTRAINT \"RK_C_FK\" FOREIGN KEY(\"P_ID\") REFERENCES \"RK_P\"(\"ID\")"
          " ON DELETE CASCADE ENABLE VALIDATE");
    // A check without a name: the server has to accept it and give it a name itself.
    ok(c, "ALTER TABLE \"RK_C\" ADD CHECK (\"ID\" > 0)");
    // The first key column is descending, the second is an expression. An expression has no column
    // name of its own, so the server must add a hidden column for it, which the checks on ix below
    // follow.
    ok(c, "CREATE INDEX \"RK_C_IX\" ON \"RK_C\"(\"P_ID\" desc, UPPER(\"ID\")) TABLESPACE \"USERS\"");
    ok(c, "CREATE UNIQUE INDEX \"RK_P_LX\" ON \"RK_P\"(\"NAME\") LOCAL (PARTITION \"P1\" TABLESPACE \"USERS\","
          " PARTITION \"P2\" TABLESPACE \"PT_SPACE\")");

    // The key is enforced, so array inserts can report the duplicate row.
    ok(c, "INSERT INTO rk_p VALUES (1, 'a')");
    // The second row repeats the ID but has another name. The unique index on NAME is therefore
    // not involved, and the refusal with code 2030 comes from the primary key.
    ExecAck dup = c.direct("INSERT INTO rk_p VALUES (1, 'b')");
    ASSERT_EQ(dup.result, -1);
    EXPECT_EQ(dup.record->code, 2030u);

    // The query is limited by owner and constraint type but not by table, so it returns one row of
    // ten values only while SYSDBA has no other primary key on this server. A test that adds one,
    // like the one with GN_P below, has to run later. The first tablespace is that of the table,
    // the last that of the index.
    EXPECT_EQ(column(c,
                     "select c.owner, c.constraint_name, c.table_name, t.tablespace_name, c.index_owner, t.table_type,"
                     " c.status, c.validated, decode(c.GENERATED, 'GENERATED NAME', 1, 0), i.tablespace_name from"
                     " dba_constraints c, dba_tables t, dba_indexes i where c.database_maintained = 'N' and"
                     " c.constraint_type = 'P' and c.index_name = i.index_name and c.index_owner = i.owner and c.owner"
                     " = t.owner and c.table_name = t.table_name and c.owner in ('SYSDBA') order by table_name"),
              (std::vector<std::string>{"SYSDBA", "RK_P_PK", "RK_P", "USERS", "SYSDBA", "HEAP", "ENABLED",
                                        "VALIDATED", "0", "PT_SPACE"}));
    // The statement named the parent's column, and the dictionary has to turn this into the name
    // of the key on it, RK_P_PK. ON DELETE CASCADE is recorded as written, and the update rule
    // that was not given reads NO ACTION. Here too the owner is the main filter, so further
    // foreign keys of SYSDBA would lengthen the list.
    EXPECT_EQ(column(c,
                     "select c.constraint_name, c.r_owner, c.r_constraint_name, c.delete_rule, c.update_rule from"
                     " dba_constraints c where c.constraint_type = 'R' and c.owner = 'SYSDBA'"),
              (std::vector<std::string>{"RK_C_FK", "SYSDBA", "RK_P_PK", "CASCADE", "NO ACTION"}));
    EXPECT_EQ(column(c, "select column_name from all_cons_columns where owner = :1 and  constraint_name = :2 order by"
                        " position",
                     {"SYSDBA", "RK_C_FK"}),
              std::vector<std::string>{"P_ID"});
    std::vector<std::string> ix = column(c, "select column_name, decode(DESCEND, 'DESC', 1, 0) from dba_ind_columns"
                                            " where index_owner = :1 and index_name = :2 order by column_position",
                                         {"SYSDBA", "RK_C_IX"});
    // Two key columns with two values each. The size is asserted because ix[2], the name of the
    // hidden column, is used in the queries below.
    ASSERT_EQ(ix.size(), 4u);
    EXPECT_EQ(ix[0], "P_ID");
    // The decoded DESCEND flag of the first key column, which was declared with desc.
    EXPECT_EQ(ix[1], "1");
    // The hidden column's name is chosen by the server, so it is taken from the index and looked
    // up in both forms of the view. The flag 0 says that no user created the column, and its
    // default is the indexed expression.
    for (const char* view : {"dba_tab_cols", "all_tab_cols"}) {
        EXPECT_EQ(column(c, std::string("select decode(USER_GENERATED, 'Y', 1, 0),  data_default from ") + view +
                                " where owner = :1 and table_name = :2 and column_name = :3",
                         {"SYSDBA", "RK_C", ix[2]}),
                  (std::vector<std::string>{"0", "UPPER(\"ID\")"}))
            << view;
    }
    // Two partitions with three values each. The bounds come back as the text between the
    // brackets, 100 and MAXVALUE, and each partition keeps its own tablespace.
    EXPECT_EQ(column(c, "select partition_name, high_value, tablespace_name from exu_dba_tab_partitions where"
                        " table_name = :1 and table_owner = :2",
                     {"RK_P", "SYSDBA"}),
              (std::vector<std::string>{"P1", "100", "USERS", "P2", "MAXVALUE", "PT_SPACE"}));
    EXPECT_EQ(column(c, "select partitioning_type from dba_part_tables where table_name = :1 and owner = :2",
                     {"RK_P", "SYSDBA"}),
              std::vector<std::string>{"RANGE"});
    // The word LOCAL in the index definition has to be recorded, or an export would write the
    // index back as a global one.
    EXPECT_EQ(column(c, "select decode(LOCALITY, 'LOCAL', 1, 0) from dba_part_indexes where owner = :1 and"
                        " index_name = :2",
                     {"SYSDBA", "RK_P_LX"}),
              std::vector<std::string>{"1"});
}

// A full import names the keys it adds before it meets the dump's foreign keys, which keep the
// server-given names of where they came from: one of those names taken here by then must not cost
// the foreign key.
TEST(DdlReplay, AServerNameTakenHereIsGivenAgain)
{
    TestClient c;
    ASSERT_TRUE(c.login(pumpServer().port(), "SYSDBA", "demo_Pass1"));
    ok(c, "CREATE TABLE \"GN_P\"(\"ID\" INTEGER)");
    ok(c, "CREATE TABLE \"GN_C\"(\"ID\" INTEGER, \"P_ID\" INTEGER)");
    ok(c, "ALTER TABLE \"GN_P\" ADD PRIMARY KEY(\"ID\")");
    // The key was added without a name, so the test cannot know what the server called it and has
    // to ask. The name is then used on purpose for the foreign key.
    std::vector<std::string> key = column(c, "select constraint_name from dba_constraints where owner = 'SYSDBA' and"
                                             " table_name = 'GN_P' and constraint_type = 'P'");
    // Everything that follows uses key[0], so the test stops here if the primary key was not
    // recorded exactly once.
    ASSERT_EQ(key.size(), 1u);
    // The name is already taken by the primary key of GN_P. The statement still has to succeed,
    // because the name has the form the server gives itself and no user chose it.
    ok(c, "ALTER TABLE \"GN_C\" ADD CONSTRAINT \"" + key[0] + "\" FOREIGN KEY(\"P_ID\") REFERENCES \"GN_P\"(\"ID\")");
    std::vector<std::string> fk = column(c, "select constraint_name, GENERATED, r_constraint_name from dba_constraints"
                                            " where owner = 'SYSDBA' and table_name = 'GN_C' and constraint_type = 'R'");
    ASSERT_EQ(fk.size(), 3u);
    // The foreign key must have got another name; two constraints of one owner with the same name
    // could not be told apart in the joins by constraint name.
    EXPECT_NE(fk[0], key[0]);
    // rfind() with position 0 can match at the start alone, so this is a test for the prefix. The
    // exact number behind it is up to the server and is not checked.
    EXPECT_EQ(fk[0].rfind("SYS_C", 0), 0u) << fk[0];
    // The constraint has to count as generated although the statement carried a name. A later
    // export can then treat it like other names given by the server.
    EXPECT_EQ(fk[1], "GENERATED NAME");
    // The reference points to the primary key that really holds the name, so renaming the foreign
    // key must not touch what it refers to.
    EXPECT_EQ(fk[2], key[0]);
    // Enforced as any foreign key.
    ok(c, "INSERT INTO gn_p VALUES (1)");
    ok(c, "INSERT INTO gn_c VALUES (1, 1)");
    // There is no parent row 99, so the insert has to fail. This shows that the foreign key is
    // active in the storage and not just written to the dictionary.
    EXPECT_EQ(c.direct("INSERT INTO gn_c VALUES (2, 99)").result, -1);
    // A name the user chose stays the user's: taking it twice is refused.
    ok(c, "ALTER TABLE \"GN_C\" ADD CONSTRAINT \"GN_C_CK\" CHECK (\"ID\" > 0)");
    // The condition differs from the first check, so the statement cannot be refused as a
    // repetition of the same constraint: it is the name that is taken, which the code 2013
    // confirms.
    ExecAck again = c.direct("ALTER TABLE \"GN_C\" ADD CONSTRAINT \"GN_C_CK\" CHECK (\"ID\" < 9)");
    ASSERT_EQ(again.result, -1);
    EXPECT_EQ(again.record->code, 2013u);
}

// Partitions given by a number have no names in the statement. The server must invent them, and
// they have to be unique across tables, which is why the test creates two tables and collects the
// names of both.
TEST(DdlReplay, HashPartitionsByCountGetNamesOfTheServer)
{
    TestClient c;
    ASSERT_TRUE(c.login(pumpServer().port(), "SYSDBA", "demo_Pass1"));
    ok(c, "CREATE TABLE \"RK_H1\"(\"ID\" INTEGER) TABLESPACE \"USERS\" PARTITION BY HASH(\"ID\") PARTITIONS 3");
    ok(c, "CREATE TABLE \"RK_H2\"(\"ID\" INTEGER) PARTITION BY HASH(\"ID\") PARTITIONS 2");
    std::vector<std::string> names;
    for (const char* table : {"RK_H1", "RK_H2"}) {
        std::vector<std::string> rows =
            column(c, "select partition_name, decode(high_value, NULL, 1, 0) from exu_dba_tab_partitions where"
                      " table_name = :1 and table_owner = :2",
                   {table, "SYSDBA"});
        // Two values per partition: 6 for the three of RK_H1 and 4 for the two of RK_H2. The name
        // is compared as a std::string, since comparing two char pointers would compare addresses.
        ASSERT_EQ(rows.size(), table == std::string("RK_H1") ? 6u : 4u) << table;
        // Steps over pairs: the name at i, the flag at i + 1. The size check above guarantees that
        // each pair is complete.
        for (size_t i = 0; i < rows.size(); i += 2) {
            EXPECT_EQ(rows[i].rfind("SYS_P", 0), 0u) << rows[i];
            // decode() treats two nulls as equal, so the flag is 1 when the partition has no
            // bound. A hash partition has none, and an empty text in its place would have to be
            // told apart by each reader.
            EXPECT_EQ(rows[i + 1], "1") << rows[i];
            names.push_back(rows[i]);
        }
    }
    // The names are the server's, so a list naming them replays without a clash.
    std::vector<std::string> unique = names;
    // std::unique() compares neighbours, so equal names must be brought together by sorting first.
    // It returns the end of the range when nothing was removed, which is the check in the next
    // line.
    std::sort(unique.begin(), unique.end());
    EXPECT_EQ(std::unique(unique.begin(), unique.end()), unique.end());
    // The partitions were created without a tablespace of their own, so each of the three has to
    // show the one of the table.
    EXPECT_EQ(column(c, "select tablespace_name from exu_dba_tab_partitions where table_name = :1 and table_owner = :2",
                     {"RK_H1", "SYSDBA"}),
              (std::vector<std::string>{"USERS", "USERS", "USERS"}));
}

// A dropped table leaves nothing of itself in the catalogue: a new table of the same name shows
// only its own partitions, keys, indexes and columns.
TEST(DdlReplay, DropTableTakesItsCatalogueRows)
{
    TestClient c;
    ASSERT_TRUE(c.login(pumpServer().port(), "SYSDBA", "demo_Pass1"));
    // Sets up a table that leaves rows in as many catalogue tables as possible: partitions, a NOT
    // NULL, a key, a local index, comments, a trigger and a grant. The related objects carry the
    // table's name with the endings _PK, _IX and _TR, which the counting below relies on.
    ok(c, "CREATE TABLE \"RD_P\"(\"ID\" INTEGER, \"V\" VARCHAR(10) NOT NULL) PARTITION BY RANGE (\"ID\")"
          " (PARTITION \"P1\" VALUES LESS THAN (10), PARTITION \"P2\" VALUES LESS THAN (MAXVALUE))");
    ok(c, "ALTER TABLE \"RD_P\" ADD CONSTRAINT \"RD_P_PK\" PRIMARY KEY(\"ID\")");
    ok(c, "CREATE INDEX \"RD_P_IX\" ON \"RD_P\"(\"V\") LOCAL (PARTITION \"P1\", PARTITION \"P2\")");
    ok(c, "COMMENT ON TABLE \"RD_P\" IS 'gone'");
    ok(c, "COMMENT ON COLUMN \"RD_P\".\"V\" IS 'gone too'");
    ok(c, "CREATE TRIGGER \"RD_P_TR\" BEFORE INSERT ON \"RD_P\" FOR EACH ROW BEGIN NULL; END;");
    ok(c, "GRANT SELECT ON \"RD_P\" TO PUBLIC");
    // Another table's rows stay.
    ok(c, "CREATE TABLE \"RD_KEEP\"(\"ID\" INTEGER PRIMARY KEY) PARTITION BY HASH(\"ID\") PARTITIONS 2");
    // Describes where rows about a table can be found, so that one loop can count them in each
    // catalogue table.
    struct Rows {
        // The part of the name after zts_cat_. The tables behind the views are read directly,
        // because a view with a join could hide rows that were left behind.
        const char* table;
        // The column that holds the object's name. It differs: index partitions are found by the
        // index, key columns by NAME, objects by OBJECT_NAME. A wrong column here would count 0
        // and fail the check before the drop.
        const char* where;
    };
    const Rows rows[] = {
        {"tables", "TABLE_NAME"},           {"tab_cols", "TABLE_NAME"},         {"constraints", "TABLE_NAME"},
        {"cons_columns", "TABLE_NAME"},     {"indexes", "TABLE_NAME"},          {"ind_columns", "TABLE_NAME"},
        {"part_indexes", "TABLE_NAME"},     {"ind_partitions", "INDEX_NAME"},   {"tab_comments", "TABLE_NAME"},
        {"col_comments", "TABLE_NAME"},     {"part_tables", "TABLE_NAME"},
        {"part_key_columns", "NAME"},       {"tab_partitions", "TABLE_NAME"},   {"triggers", "TABLE_NAME"},
        {"tab_privs", "TABLE_NAME"},        {"objects", "OBJECT_NAME"},         {"source", "NAME"},
    };
    // Builds one count per catalogue table over the name and its three endings, and returns
    // entries like tables=1. For RD_P the condition is in ('RD_P', 'RD_P_PK', 'RD_P_IX',
    // 'RD_P_TR'). Listing the endings lets one form of query find the trigger and the index too,
    // whose own rows do not carry the bare table name in the column searched.
    auto counts = [&](const std::string& name) {
        std::vector<std::string> out;
        for (const Rows& r : rows) {
            std::string sql = std::string("select to_char(count(*)) from zts_cat_") + r.table + " where " + r.where +
                              " in ('" + name + "', '" + name + "_PK', '" + name + "_IX', '" + name + "_TR')";
            // at(0) throws when the query gave nothing, so a misspelt table name ends the test and
            // cannot pass as a count.
            out.push_back(r.table + std::string("=") + column(c, sql).at(0));
        }
        return out;
    };
    // Checks the test itself first: a kind of row that never existed would make the check after
    // the drop worthless. The text =0 can match a count of zero alone, since counts are written
    // without leading zeros.
    for (const std::string& n : counts("RD_P")) {
        EXPECT_EQ(n.find("=0"), std::string::npos) << "no rows before the drop: " << n;
    }
    // Taken before the drop as the state of a second table that must not change. Comparing the
    // whole list later catches a delete that goes beyond the named table.
    const std::vector<std::string> keep = counts("RD_KEEP");
    ok(c, "DROP TABLE \"SYSDBA\".\"RD_P\"");
    // After the drop each entry has to read =0. The message prints the entry itself, which names
    // the catalogue table that still holds rows.
    for (const std::string& n : counts("RD_P")) {
        EXPECT_NE(n.find("=0"), std::string::npos) << "left after the drop: " << n;
    }
    EXPECT_EQ(counts("RD_KEEP"), keep);
    // The same name again, hashed: its partitions only.
    ok(c, "CREATE TABLE \"RD_P\"(\"ID\" INTEGER) PARTITION BY HASH(\"ID\") (PARTITION \"H1\")");
    // The new table has one hash partition with a given name. Rows left over from the first table
    // would appear here as P1 and P2, and a repeated name in the dictionary would mislead the next
    // export.
    EXPECT_EQ(column(c, "select partition_name from exu_dba_tab_partitions where table_name = :1 and table_owner = :2",
                     {"RD_P", "SYSDBA"}),
              std::vector<std::string>{"H1"});
    // A leftover row of the first table would add RANGE to this list.
    EXPECT_EQ(column(c, "select partitioning_type from dba_part_tables where table_name = :1 and owner = :2",
                     {"RD_P", "SYSDBA"}),
              std::vector<std::string>{"HASH"});
    // The old table also had a column V; it must not show up in the columns of the new one.
    EXPECT_EQ(column(c, "select column_name from dba_tab_cols where table_name = :1 and owner = :2",
                     {"RD_P", "SYSDBA"}),
              std::vector<std::string>{"ID"});
    // IF EXISTS, unquoted: the same.
    ok(c, "DROP TABLE IF EXISTS rd_p");
    // Counted in the catalogue table itself. The name was written in lower case without quotes and
    // must have been turned into RD_P for the rows to be found.
    EXPECT_EQ(column(c, "select to_char(count(*)) from zts_cat_tab_partitions where table_name = 'RD_P'"),
              std::vector<std::string>{"0"});
    // The table is already gone at this point, so IF EXISTS has to turn the missing table into a
    // success, while the same statement without it is an error just below.
    ok(c, "DROP TABLE IF EXISTS \"RD_P\"");
    ExecAck missing = c.direct("DROP TABLE \"RD_P\"");
    EXPECT_EQ(missing.result, -1);
    ok(c, "DROP TABLE \"RD_KEEP\"");
}

// A created user is in the dictionary on disk: after a restart on the same data folder it still
// logs in, with its own password only.
TEST(DdlReplay, ACreatedUserLogsInAfterARestart)
{
    // Uses a server of its own, since killing the one behind pumpServer() would take it away from
    // other tests. No fixture is loaded, so the user can have come from nowhere but the CREATE
    // USER statement.
    ZorTestServer server;
    ASSERT_TRUE(server.start());
    {
        // The block ends the life of the client before the server is killed, so no test object
        // holds a connection to a process that is gone.
        TestClient c;
        ASSERT_TRUE(c.login(server.port(), "SYSDBA", "demo_Pass1"));
        ok(c, "CREATE USER \"RS_ONE\" IDENTIFIED BY \"rs_Pass1\"");
    }
    ASSERT_TRUE(server.kill());
    ASSERT_TRUE(server.restart());
    TestClient wrong;
    // A wrong password is tried first. Without this check a server that lets in each known user,
    // or one that lost the verifier, could pass the test.
    EXPECT_FALSE(wrong.login(server.port(), "RS_ONE", "rs_Pass2"));
    TestClient one;
    EXPECT_TRUE(one.login(server.port(), "RS_ONE", "rs_Pass1"));
    TestClient dba;
    ASSERT_TRUE(dba.login(server.port(), "SYSDBA", "demo_Pass1"));
    // One row and not two: the restart must not add the user a second time beside the entry read
    // back from disk.
    EXPECT_EQ(column(dba, "select count(*) from dba_users where username = 'RS_ONE'"), std::vector<std::string>{"1"});
}

// A password keeps its case whether quoted or not: an unquoted one was upper-cased, so the user
// could only log in with a password he never gave.
TEST(DdlReplay, AnUnquotedPasswordKeepsItsCase)
{
    TestClient c;
    ASSERT_TRUE(c.login(pumpServer().port(), "SYSDBA", "demo_Pass1"));
    // The password stands without quotes and is followed by another clause, so the server has to
    // find its end at the blank and keep its letters as they are, although an unquoted user name
    // is turned to upper case.
    ok(c, "CREATE USER PW_BARE IDENTIFIED BY bare_Pass1 DEFAULT TABLESPACE USERS");
    ok(c, "CREATE USER PW_SINGLE IDENTIFIED BY 'single_Pass1'");
    TestClient bare;
    EXPECT_TRUE(bare.login(pumpServer().port(), "PW_BARE", "bare_Pass1"));
    TestClient upper;
    // The upper-case form has to fail. This separates a password that kept its case from a
    // comparison that ignores case, which the successful login alone could not show.
    EXPECT_FALSE(upper.login(pumpServer().port(), "PW_BARE", "BARE_PASS1"));
    TestClient single;
    EXPECT_TRUE(single.login(pumpServer().port(), "PW_SINGLE", "single_Pass1"));
}

// Follows users through their life in one long test: creation in several forms, grants and
// repeated grants, login, and at the end the ownership of what they create. The steps build on
// each other, since RU_ONE and RU_TWO are used again as acting user and as current schema.
TEST(DdlReplay, UsersGrantsAndTheActingUser)
{
    TestClient c;
    ASSERT_TRUE(c.login(pumpServer().port(), "SYSDBA", "demo_Pass1"));
    ok(c, "CREATE USER \"RU_ONE\" IDENTIFIED BY \"ru_Pass1\" DEFAULT TABLESPACE \"PT_SPACE\" QUOTA UNLIMITED ON"
          " USERS");
    // A verifier in the users file's form logs in with its password.
    ok(c, "CREATE USER \"RU_TWO\" IDENTIFIED BY VALUES"
          " 'S:402C5BEEA738A3CF839C72568465F003CA713C5814DD4AB05CA2DDFCEA0DD4BEA1B2C3D4E5F60718293A'");
    ok(c, "CREATE ROLE \"RU_ROLE\"");
    // The role must exist before it is granted. WITH ADMIN OPTION is recorded as Y and is checked
    // twice: after this grant, and again after a later grant without the option.
    ok(c, "GRANT \"RU_ROLE\" TO \"RU_ONE\" WITH ADMIN OPTION");
    ok(c, "GRANT CREATE TABLE TO \"RU_ONE\"");
    ok(c, "GRANT DBA TO \"RU_TWO\"");
    ok(c, "CREATE TABLE \"RU_T\"(\"X\" INTEGER)");
    ok(c, "GRANT SELECT ON \"SYSDBA\".\"RU_T\" TO \"RU_ONE\" WITH GRANT OPTION");
    EXPECT_EQ(column(c, "select default_tablespace from dba_users where username = 'RU_ONE'"),
              std::vector<std::string>{"PT_SPACE"});
    // The users of the users file are listed as well, once.
    EXPECT_EQ(column(c, "select username from dba_users where username = :1", {"GUOMI"}),
              std::vector<std::string>{"GUOMI"});
    EXPECT_EQ(column(c, "select username from dba_users where username = :1", {"DEMO"}),
              std::vector<std::string>{"DEMO"});
    // UNLIMITED is recorded as -1 for the upper limit, and the lower limit that was not given
    // reads 0.
    EXPECT_EQ(column(c, "select username, tablespace_name, max_bytes, min_bytes from dba_ts_quotas where username = :1",
                     {"RU_ONE"}),
              (std::vector<std::string>{"RU_ONE", "USERS", "-1", "0"}));
    // Two rows of three values. DBA appears among the role grants like any other role, which is
    // what allows RU_TWO to read DBA views further down. In LIKE the underscore matches any single
    // character, so a grantee such as RUX would be listed too.
    EXPECT_EQ(column(c, "select grantee, granted_role, decode(admin_option, 'Y', 1, 0) from dba_role_privs where"
                        " grantee like 'RU_%' order by 1"),
              (std::vector<std::string>{"RU_ONE", "RU_ROLE", "1", "RU_TWO", "DBA", "0"}));
    // Only the system privilege may show up here; the role given to the same user belongs to
    // dba_role_privs.
    EXPECT_EQ(column(c, "select grantee, privilege from dba_sys_privs where grantee = 'RU_ONE'"),
              (std::vector<std::string>{"RU_ONE", "CREATE TABLE"}));
    // The grantor is SYSDBA because the session acts as SYSDBA at this point. WITH GRANT OPTION
    // appears as the 1 at the end of the row.
    EXPECT_EQ(column(c, "select grantor, grantee, privilege, owner, table_name, decode(grantable, 'Y', 1, 0) from"
                        " dba_tab_privs where owner = :1 and table_name = :2 and type = :3 order by grantee, owner,"
                        " table_name, privilege",
                     {"SYSDBA", "RU_T", "TABLE"}),
              (std::vector<std::string>{"SYSDBA", "RU_ONE", "SELECT", "SYSDBA", "RU_T", "1"}));
    // A privilege granted again is still one privilege; the option a repeat adds is kept.
    ok(c, "GRANT INSERT ON \"SYSDBA\".\"RU_T\" TO \"RU_ONE\"");
    // The three grants of INSERT go without, with and again without the option. The second has to
    // add it to the row that exists, and the third must not take it away.
    ok(c, "GRANT INSERT ON \"SYSDBA\".\"RU_T\" TO \"RU_ONE\" WITH GRANT OPTION");
    ok(c, "GRANT INSERT ON \"SYSDBA\".\"RU_T\" TO \"RU_ONE\"");
    ok(c, "GRANT CREATE TABLE TO \"RU_ONE\"");
    ok(c, "GRANT \"RU_ROLE\" TO \"RU_ONE\"");
    // Exactly two privileges, both grantable. A server that stored a row per statement would list
    // INSERT three times.
    EXPECT_EQ(column(c, "select privilege, grantable from dba_tab_privs where table_name = 'RU_T' and grantee ="
                        " 'RU_ONE' order by 1"),
              (std::vector<std::string>{"INSERT", "Y", "SELECT", "Y"}));
    EXPECT_EQ(column(c, "select count(*) from dba_sys_privs where grantee = 'RU_ONE'"), std::vector<std::string>{"1"});
    // The role was granted a second time without the admin option, and the Y of the first grant
    // has to stay.
    EXPECT_EQ(column(c, "select admin_option from dba_role_privs where grantee = 'RU_ONE'"),
              std::vector<std::string>{"Y"});

    TestClient one;
    ASSERT_TRUE(one.login(pumpServer().port(), "RU_ONE", "ru_Pass1"));
    // RU_ONE holds a role and a system privilege but not DBA, so the probe is refused. For RU_TWO,
    // which was granted DBA, the same text succeeds.
    EXPECT_EQ(one.prepare("select 1 from dba_users limit 0").result, -1);
    TestClient two;
    // The login uses the password the verifier was made from, so the verifier was stored in a form
    // that the login check can use.
    ASSERT_TRUE(two.login(pumpServer().port(), "RU_TWO", "demo"));
    EXPECT_EQ(two.prepare("select 1 from dba_users limit 0").result, 0);
    // The verifier bare, as an export writes back what the dictionary gives: kept as written.
    const std::string verifier = "S:402C5BEEA738A3CF839C72568465F003CA713C5814DD4AB05CA2DDFCEA0DD4BEA1B2C3D4E5F60718293A";
    // Here the verifier stands without quotes and is followed by a further clause. The server has
    // to read it up to the blank and still record the temporary tablespace behind it.
    ok(c, "CREATE USER \"RU_BARE\" IDENTIFIED BY VALUES " + verifier + " TEMPORARY TABLESPACE TEMP");
    // The dictionary must return the verifier character for character, so that an export and an
    // import can be repeated without changing it.
    EXPECT_EQ(column(c, "select password, temporary_tablespace from dba_users where username = 'RU_BARE'"),
              (std::vector<std::string>{verifier, "TEMP"}));
    TestClient bare;
    ASSERT_TRUE(bare.login(pumpServer().port(), "RU_BARE", "demo"));
    // A dump's user without a verifier, as the export writes one the dictionary gave none for:
    // recorded, not able to log in; a user of the users file is not created twice.
    ok(c, "CREATE USER \"RU_NOPW\" TEMPORARY TABLESPACE TEMP DEFAULT TABLESPACE \"USERS\"");
    // nvl() turns the missing password into a dash, which tells a null from a text that is empty
    // or holds some placeholder.
    EXPECT_EQ(column(c, "select username, nvl(password, '-'), default_tablespace from dba_users where username ="
                        " 'RU_NOPW'"),
              (std::vector<std::string>{"RU_NOPW", "-", "USERS"}));
    TestClient nopw;
    // Even an empty password must not open an account that has no verifier.
    EXPECT_FALSE(nopw.login(pumpServer().port(), "RU_NOPW", ""));
    // DEMO is known from the users file. Creating it again has to be refused with the code for an
    // existing object, also in this form that gives no password.
    ExecAck again = c.direct("CREATE USER \"DEMO\" TEMPORARY TABLESPACE TEMP");
    ASSERT_EQ(again.result, -1);
    EXPECT_EQ(again.record->code, 2013u) << msgOf(again);
    // The refused statement must not leave a second row behind the entry that was already listed.
    EXPECT_EQ(column(c, "select count(*) from dba_users where username = 'DEMO'"), std::vector<std::string>{"1"});

    // What is created belongs to the acting user, or to the current schema when one is set; the
    // grantor of a grant is the acting user.
    ASSERT_EQ(changeUser(c, "RU_ONE"), 0);
    // START WITH 41 is what last_number shows for a sequence that has not been used, as the check
    // below expects.
    ok(c, "CREATE SEQUENCE \"RU_SEQ\" MINVALUE 1 MAXVALUE 100 INCREMENT BY 2 START WITH 41 CACHE 20 NOCYCLE");
    ok(c, "GRANT SELECT ON \"RU_SEQ\" TO PUBLIC");
    // From here on the acting user is RU_ONE and the current schema is RU_TWO. The two differ so
    // that the next checks can show which of them decides about ownership and which about the USER
    // views.
    ok(c, "ALTER SESSION SET CURRENT_SCHEMA = \"RU_TWO\"");
    ok(c, "CREATE SEQUENCE \"RU_SEQ2\" START WITH 7 NOCACHE");
    // RU_SEQ2 is missing from the list because it was created in the schema of RU_TWO, while
    // user_sequences follows the acting user, RU_ONE. The constant X is the first column, so this
    // is a single row.
    EXPECT_EQ(column(c, "select to_char('X'), sequence_name, to_char(last_number), to_char(cache_size) from"
                        " user_sequences order by 2"),
              (std::vector<std::string>{"X", "RU_SEQ", "41", "20"}));
    // Changing back is needed before reading the DBA views, since RU_ONE has no right to them. It
    // works because the session logged in with DBA rights, whoever it acts as at the moment.
    ASSERT_EQ(changeUser(c, "SYSDBA"), 0);
    // Shows both owners side by side: the sequence made without a current schema belongs to the
    // acting user, the other to the schema that had been set.
    EXPECT_EQ(column(c, "select sequence_owner, sequence_name from dba_sequences where sequence_name like 'RU_SEQ%'"
                        " order by 2"),
              (std::vector<std::string>{"RU_ONE", "RU_SEQ", "RU_TWO", "RU_SEQ2"}));
    // The grantor is RU_ONE, who was acting, and not SYSDBA, who had logged in. The type column
    // tells a sequence from a table, although both kinds of grant are written alike.
    EXPECT_EQ(column(c, "select grantor, grantee, type from dba_tab_privs where table_name = 'RU_SEQ'"),
              (std::vector<std::string>{"RU_ONE", "PUBLIC", "SEQUENCE"}));
}

// Creates the smaller objects of a dump in one go and reads each back, then replaces and drops a
// view. The definitions are sent in the spelling of an export, with names in quotes, FORCE on
// views and doubled quotes in texts.
TEST(DdlReplay, CommentsViewsSynonymsAndUnits)
{
    TestClient c;
    ASSERT_TRUE(c.login(pumpServer().port(), "SYSDBA", "demo_Pass1"));
    ok(c, "CREATE TABLE \"RC_T\"(\"A\" INTEGER)");
    ok(c, "COMMENT ON TABLE \"RC_T\" IS 'it''s \"here\"'");
    ok(c, "COMMENT ON COLUMN \"RC_T\".\"A\" IS 'the a'");
    ok(c, "CREATE FORCE VIEW \"RC_V\"(\"A\") AS select a from rc_t");
    // The view reads a table that does not exist. FORCE has to accept it all the same, because a
    // dump may bring views before the objects they use; the text is looked up further down.
    ok(c, "CREATE FORCE VIEW \"RC_BAD\" AS select nothing from nowhere_at_all");
    ok(c, "CREATE PUBLIC SYNONYM \"RC_PS\" FOR \"SYSDBA\".\"RC_T\"");
    // The synonym refers to a link that is created in the next statement, so the server must not
    // demand that it exists.
    ok(c, "CREATE SYNONYM \"RC_S\" FOR \"SYSDBA\".\"RC_T\"@\"RC_LINK\"");
    ok(c, "CREATE DATABASE LINK \"RC_LINK\" CONNECT TO \"R\" IDENTIFIED BY \"pw\" USING '127.0.0.1:1888'");
    ok(c, "CREATE OR REPLACE TRIGGER \"RC_TRG\" BEFORE INSERT ON \"SYSDBA\".\"RC_T\" FOR EACH ROW BEGIN NULL; END;");
    // The trigger is created enabled and then disabled; the check below decodes the status, where
    // 0 stands for DISABLED.
    ok(c, "ALTER TRIGGER \"RC_TRG\" DISABLE");
    ok(c, "CREATE OR REPLACE PROCEDURE \"RC_PROC\" IS BEGIN NULL; END;");
    // Statements for things whose dictionary rows this test does not read. They have to be
    // answered with success, two of them with a leading blank, as an import would stop at an
    // error.
    for (const char* other : {"CREATE PROFILE \"RC_PROF\" LIMIT FAILED_LOGIN_ATTEMPTS 5",
                              " CALL SA_SYSDBA.CREATE_POLICY ('P','C','READ_CONTROL')",
                              "execute dbms_scheduler.create_job('J', 'PLSQL_BLOCK', 'begin null; end;', 0, '', '', '',"
                              " 'DEFAULT_JOB_CLASS', TRUE, FALSE, '')",
                              " CREATE AUDIT POLICY \"RC_AP\" ACTIONS SELECT"}) {
        ok(c, other);
    }
    // The doubled apostrophe of the statement is one apostrophe in the stored comment, and the
    // double quotes are kept.
    EXPECT_EQ(column(c, "select comments from dba_tab_comments where owner = :1 and table_name = :2 and"
                        " lengthb(comments) > 0",
                     {"SYSDBA", "RC_T"}),
              std::vector<std::string>{"it's \"here\""});
    EXPECT_EQ(column(c, "select column_name, comments from user_col_comments where table_name = :1 and"
                        " lengthb(comments) > 0",
                     {"RC_T"}),
              (std::vector<std::string>{"A", "the a"}));
    ok(c, "COMMENT ON TABLE \"RC_V\" IS 'the view'");
    // COMMENT ON TABLE is used for a view too. The condition on table_type shows that the server
    // looked up what the name stands for and did not record a table.
    EXPECT_EQ(column(c, "select comments from dba_tab_comments where owner = :1 and table_name = :2 and"
                        " lengthb(comments) > 0 and table_type = 'VIEW'",
                     {"SYSDBA", "RC_V"}),
              std::vector<std::string>{"the view"});
    ExecAck v = run(c, "select text from dba_views where owner = :1 and view_name = :2", {"SYSDBA", "RC_BAD"});
    ASSERT_EQ(v.result, 0) << msgOf(v);
    // The text of the view that cannot be read is still in the dictionary, once, so a later export
    // can write it out again.
    EXPECT_EQ(v.values.size(), 1u);
    EXPECT_EQ(c.direct("select count(*) from rc_v").result, 0);  // a view SQLite reads is created
    // Two rows of five values. The public synonym belongs to PUBLIC and not to the user who
    // created it, and nvl() gives an empty text where there is no link. The part after the @ in
    // the second one is split off from the table name.
    EXPECT_EQ(column(c, "select owner, synonym_name, table_owner, table_name, nvl(db_link, '') from dba_synonyms"
                        " where synonym_name like 'RC_%' order by 2"),
              (std::vector<std::string>{"PUBLIC", "RC_PS", "SYSDBA", "RC_T", "", "SYSDBA", "RC_S", "SYSDBA", "RC_T",
                                        "RC_LINK"}));
    EXPECT_EQ(column(c, "select owner, db_link, username, password, host from dba_db_links where db_link = 'RC_LINK'"),
              (std::vector<std::string>{"SYSDBA", "RC_LINK", "R", "pw", "127.0.0.1:1888"}));
    EXPECT_EQ(column(c, "select table_owner, table_name, decode(status, 'DISABLED', 0, 1) from dba_triggers where"
                        " trigger_name = :1 and owner = :2",
                     {"RC_TRG", "SYSDBA"}),
              (std::vector<std::string>{"SYSDBA", "RC_T", "0"}));
    // The two views are RC_V and RC_BAD, so a view without storage counts as an object as well.
    // The synonym RC_S of the same owner does not appear in the expected list.
    EXPECT_EQ(column(c, "select object_type from dba_objects where owner = 'SYSDBA' and object_name like 'RC_%'"
                        " and object_type <> 'TABLE' order by 1"),
              (std::vector<std::string>{"PROCEDURE", "TRIGGER", "VIEW", "VIEW"}));
    // A view created again takes the new text and stays one view, once among the objects.
    ok(c, "CREATE OR REPLACE VIEW \"RC_V\" AS select a, a + 1 as b from rc_t");
    // Replacing a view must update its rows and not add new ones, here among the objects and in
    // the next check among the views.
    EXPECT_EQ(column(c, "select count(*) from dba_objects where owner = 'SYSDBA' and object_name = 'RC_V'"),
              std::vector<std::string>{"1"});
    EXPECT_EQ(column(c, "select count(*) from dba_views where owner = 'SYSDBA' and view_name = 'RC_V'"),
              std::vector<std::string>{"1"});
    // The column b exists in the second definition alone, so reading it proves that the stored
    // view was replaced together with its text.
    EXPECT_EQ(c.direct("select b from rc_v").result, 0);
    // A dropped view leaves the dictionary with its storage: an export after it does not write it back.
    ok(c, "DROP VIEW \"RC_V\"");
    // Three places hold something about a view: the objects, the views and the comments. The
    // comment set above has to go too, or a new object of the same name would inherit it.
    for (const char* left : {"select count(*) from dba_objects where owner = 'SYSDBA' and object_name = 'RC_V'",
                             "select count(*) from dba_views where owner = 'SYSDBA' and view_name = 'RC_V'",
                             "select count(*) from dba_tab_comments where owner = 'SYSDBA' and table_name = 'RC_V'"}) {
        EXPECT_EQ(column(c, left), std::vector<std::string>{"0"}) << left;
    }
    ExecAck src = run(c, "select text from dba_source where owner = :1 and name = :2 and type = :3",
                      {"SYSDBA", "RC_PROC", "PROCEDURE"});
    ASSERT_EQ(src.result, 0) << msgOf(src);
    // A single value is the single row of the procedure's source, in line with the fixture's
    // procedure read in the earlier test.
    ASSERT_EQ(src.values.size(), 1u);
}

// Each text is broken in one way: cut off, naming something unknown, out of range, or against an
// existing object. The server has to answer with an error and leave the dictionary as it was, so
// no statement may write rows before it has been read to its end and accepted by the storage.
TEST(DdlReplay, MalformedDefinitionsAnswerAndChangeNothing)
{
    TestClient c;
    ASSERT_TRUE(c.login(pumpServer().port(), "SYSDBA", "demo_Pass1"));
    // Puts six counts into one text, like 12/80/9/7/15/40, so that one comparison covers tables,
    // columns, constraints, indexes, users and objects. Fixed numbers would not do, as other tests
    // may have added objects to this server.
    auto counts = [&] {
        return column(c, "select (select count(*) from dba_tables) || '/' || (select count(*) from dba_tab_cols) || '/'"
                         " || (select count(*) from dba_constraints) || '/' || (select count(*) from dba_indexes) ||"
                         " '/' || (select count(*) from dba_users) || '/' || (select count(*) from dba_objects)");
    };
    std::vector<std::string> before = counts();
    const char* const broken[] = {
        "CREATE TABLE \"RM_T\"(",
        "CREATE TABLE \"RM_T\"(\"A\" NUMBER(10, 2) DEFAULT",
        "CREATE TABLE \"RM_T\"(\"A\" INTEGER, \"A\" INTEGER)",  // the storage refuses the second A
        "CREATE TABLE \"RM_T\"(\"A\" INTEGER) PARTITION BY RANGE (\"A\") (PARTITION",
        "CREATE TABLE \"RM_T\"(\"A\" INTEGER) PARTITION BY HASH (\"A\") PARTITIONS 0",
        "CREATE TABLE \"RM_T\"(\"A\" INTEGER) PARTITION BY HASH (\"A\") PARTITIONS 99999999999",
        "CREATE TABLE \"\"(\"A\" INTEGER)",
        "CREATE TABLE \"RM_T\"(\"A\" INTEGER, CONSTRAINT \"K\" PRIMARY KEY (\"NOPE\"))",
        "CREATE USER \"RM_U\" IDENTIFIED BY VALUES 'X:nothing'",
        "CREATE USER \"SYSDBA\" IDENTIFIED BY \"x\"",
        "GRANT SELECT ON TO \"X\"",
        "GRANT",
        "COMMENT ON TABLE \"PT_ALL\" IS",
        "ALTER TABLE \"NO_SUCH\" ADD CONSTRAINT \"K\" PRIMARY KEY (\"A\")",
        "ALTER TABLE \"PT_ALL\" ADD CONSTRAINT \"K\" FOREIGN KEY (\"C_INT\") REFERENCES \"NO_SUCH\"(\"X\")",
        "CREATE INDEX \"RM_I\" ON \"NO_SUCH\"(\"A\")",
        "CREATE SEQUENCE \"RM_S\" START WITH",
        "CREATE TABLE \"RM_T\"(\"A\" INTEGER) 'unterminated",
        "ALTER TRIGGER \"X\" SOMETIMES",
    };
    for (const char* text : broken) {
        ExecAck a = c.direct(text);
        // EXPECT lets the loop go on, so a run reports each statement that was accepted wrongly
        // and not just the first.
        EXPECT_EQ(a.result, -1) << text;
        // A missing record counts as code 0 and fails the check, which avoids reading through an
        // empty record. The code itself is left open, because the statements fail for different
        // reasons.
        EXPECT_NE(a.record ? a.record->code : 0u, 0u) << text;
    }
    // Compared after the whole list and not after each text, so a failure tells that something was
    // left behind but not by which statement.
    EXPECT_EQ(counts(), before);
    // The counts above cover the dictionary; this query covers the storage. Several of the broken
    // statements name RM_T, and none of them may have created it.
    EXPECT_EQ(c.direct("select count(*) from rm_t").result, -1);  // no half-made table
}

// Starts a server with --replay-rows and checks that the table made by this option is visible in
// the dictionary like an ordinary table of DEMO, and can be read with its quoted name.
TEST(PumpDictionary, ReplayedRowsAreATableOfDemo)
{
    ZorTestServer srv;
    ASSERT_TRUE(srv.start({"--replay-rows", "3"}));
    TestClient c;
    ASSERT_TRUE(c.login(srv.port(), "SYSDBA", "demo_Pass1"));
    EXPECT_EQ(column(c, "select table_name from dba_tables where owner = :1 and table_name = :2", {"DEMO", "ZTS_REPLAY"}),
              std::vector<std::string>{"ZTS_REPLAY"});
    std::vector<std::string> cols = column(c, "select column_name from dba_tab_cols where owner = :1 and table_name ="
                                              " :2 order by column_id",
                                           {"DEMO", "ZTS_REPLAY"});
    // The names in the order of column_id. An export builds its select and its definition from
    // this order, so a changed order would matter as much as a changed name.
    EXPECT_EQ(cols, (std::vector<std::string>{"ID", "QTY", "AMOUNT", "NAME", "CREATED", "UPDATED", "RATE", "CODE",
                                              "FLAG", "NOTE"}));
    ExecAck rows = c.direct("select * from \"DEMO\".\"ZTS_REPLAY\"");
    ASSERT_EQ(rows.result, 0) << msgOf(rows);
    // The description of the select must have as many columns as the dictionary listed. The number
    // of rows is not checked here.
    EXPECT_EQ(rows.desc.size(), 10u);
}

// Random damage to the definitions a dump holds: every text gets an answer on a link that stays
// up, and the dictionary answers after each.
TEST(DdlReplay, DamagedDefinitionsKeepTheCatalogueConsistent)
{
    // A server of its own: the damaged statements may create, change or grant things in ways
    // nobody can foresee, which would disturb the exact counts of other tests.
    ZorTestServer srv;
    ASSERT_TRUE(srv.start({"--fixture", pumpFixture()}));
    TestClient c;
    ASSERT_TRUE(c.login(srv.port(), "SYSDBA", "demo_Pass1"));
    // Valid definitions to start from, one for each kind of statement that writes to the
    // catalogue. Starting from valid texts lets most damage reach deep into the parsers, where
    // purely random bytes would be refused at the first word.
    const std::string seeds[] = {
        "CREATE TABLE \"F_T\"(\"A\" NUMBER(10, 2) DEFAULT 0 NOT NULL  ENABLE VALIDATE, \"B\" VARCHAR(20 CHAR))"
        " TABLESPACE \"USERS\" INITRANS 2 MAXTRANS 255 PCTFREE 10 PARTITION BY LIST (\"A\") (PARTITION \"P\""
        " VALUES (1, 2) TABLESPACE \"USERS\")",
        "ALTER TABLE \"PT_ALL\" ADD CONSTRAINT \"F_K\" UNIQUE(\"C_BIG\") ENABLE VALIDATE",
        "CREATE UNIQUE INDEX \"F_I\" ON \"PT_CHILD\"(\"ALL_ID\" desc, UPPER(\"ID\")) TABLESPACE \"USERS\"",
        "GRANT SELECT, UPDATE ON \"DEMO\".\"PT_ALL\" TO \"PUMPB\" WITH GRANT OPTION",
        "CREATE USER \"F_U\" IDENTIFIED BY VALUES 'S:00' DEFAULT TABLESPACE \"USERS\" QUOTA 100 FLOOR 10 ON USERS",
        "COMMENT ON COLUMN \"PT_ALL\".\"C_VC\" IS 'it''s'",
        "CREATE OR REPLACE TRIGGER \"F_TRG\" BEFORE INSERT ON \"DEMO\".\"PT_ALL\" FOR EACH ROW BEGIN NULL; END;",
        "CREATE SEQUENCE \"F_S\" MINVALUE 1 MAXVALUE 10 INCREMENT BY 1 START WITH 3 CACHE 20 CYCLE",
    };
    // The characters used for damage are mostly those that carry meaning in a definition: quotes,
    // brackets, commas, the dot, the minus sign, digits, the @ of a link and a line break.
    const char alphabet[] = "\"'(),.; -0123456789ABCDEFGNOTUQ@\n";
    // The fixed seed makes each run produce the same texts. The numbers are taken directly with a
    // remainder, and the sequence of mt19937 is fixed by the C++ standard, while its distribution
    // classes may differ between libraries. A failure can therefore be repeated.
    std::mt19937 rng(79);
    for (int i = 0; i < 400; i++) {
        std::string text = seeds[rng() % std::size(seeds)];
        int edits = 1 + int(rng() % 4);
        // One to four edits per text. The loop also stops when a cut has left nothing, since the
        // remainder by a size of 0 in the next line is not defined.
        for (int k = 0; k < edits && !text.empty(); k++) {
            size_t at = rng() % text.size();
            switch (rng() % 4) {
            case 0:
                // Cuts the text at a random place, which imitates a statement that ends too early.
                // Position 0 leaves an empty text, and that is sent as well.
                text.resize(at);
                break;
            case 1:
                // The array ends with a zero byte that sizeof counts; subtracting 1 keeps it out
                // of the choice.
                text[at] = alphabet[rng() % (sizeof alphabet - 1)];
                break;
            case 2:
                text.insert(text.begin() + long(at), alphabet[rng() % (sizeof alphabet - 1)]);
                break;
            default:
                // Removes one to eight characters. erase() stops at the end of the text by itself,
                // so no check of the remaining length is needed.
                text.erase(at, 1 + rng() % 8);
                break;
            }
        }
        ExecAck a = c.direct(text);
        // Damage may leave a valid statement, so both outcomes are fine. What must not happen is
        // some other result, such as one from a broken connection. The text is printed, which is
        // enough to send the statement again by hand.
        ASSERT_TRUE(a.result == 0 || a.result == -1) << text;
        // A join of two dictionary views after each text. It shows that the connection still
        // answers and that the views can still be read, so a failure is tied to the statement that
        // caused it.
        ExecAck check = c.direct("select count(*) from dba_tables t, dba_tab_cols c where c.owner = t.owner and"
                                 " c.table_name = t.table_name");
        ASSERT_EQ(check.result, 0) << text << ": " << msgOf(check);
    }
    // Every catalogued table with columns has its storage.
    ExecAck orphans = c.direct("select count(*) from dba_tables t where t.owner = 'SYSDBA' and not exists (select 1"
                               " from sqlite_master m where upper(m.name) = t.table_name)");
    // The query counts tables of SYSDBA in the dictionary that SQLite has no object for. Such an
    // entry would come from a definition that was recorded although its storage had been refused.
    ASSERT_EQ(orphans.result, 0) << msgOf(orphans);
    ASSERT_EQ(orphans.values.size(), 1u);
    // The count arrives as an eight-byte integer, so eight zero bytes stand for no such table.
    EXPECT_EQ(orphans.values[0], Bytes(8, 0));
}

// A DBA sees every row of the ALL_ views, as the DBA_ views show them: an export as a DBA reads other
// owners' constraint columns there. Another user sees only its own rows and what was granted, and a
// DBA acting as that user sees what it sees.
TEST(PumpDictionary, TheAllViewsShowEveryRowToADba)
{
    // One query text for three situations, so the differences in the results can come only from
    // the session that sends it. It names the owner explicitly, which means that the view and not
    // the condition hides the rows.
    const std::string sql = "select column_name from all_cons_columns where owner = :1 and  constraint_name = :2 "
                            "order by position";
    TestClient dba;
    ASSERT_TRUE(dba.login(pumpServer().port(), "SYSDBA", "demo_Pass1"));
    // The unique key has two columns, and the list shows them in their order within the key.
    EXPECT_EQ(column(dba, sql, {"DEMO", "PT_ALL_UQ"}), (std::vector<std::string>{"C_VC", "C_CHAR"}));
    EXPECT_EQ(column(dba, sql, {"DEMO", "PT_CHILD_FK"}), std::vector<std::string>{"ALL_ID"});
    TestClient other;
    ASSERT_TRUE(other.login(pumpServer().port(), "PLAINUSER", "plain_Pass4"));
    // An empty list alone could also be a failed query, but column() reports a failure by itself,
    // so this means success without rows.
    EXPECT_TRUE(column(other, sql, {"DEMO", "PT_ALL_UQ"}).empty());
    ASSERT_EQ(changeUser(dba, "PLAINUSER"), 0);
    // The same session that read the rows above now gets none. The rights that count for the ALL
    // views are those of the acting user, not those of the login.
    EXPECT_TRUE(column(dba, sql, {"DEMO", "PT_ALL_UQ"}).empty());
}

}  // namespace
