/*
 * exp_full.cpp
 *    The full mode: the whole database from the DBA views, in the order the import recreates it
 *    (tablespaces, profiles, label security, users, roles and grants, then the schema objects,
 *    then audit policies, outlines and SQL maps).
 */
#include <strings.h>

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "exp_query_internal.h"
#include "exp_security_internal.h"
#include "exp_table_internal.h"
#include "exp_text_internal.h"

namespace {

// Writes a whole database to the export stream as tagged records that carry SQL statements.
// exportFull drives the work: it calls one writer after another and gives up at the first one that
// fails. The writers here bind local buffers to an ExpQuery, open it, and turn the buffers into
// statement text in a callback that runs for each row. They share ctx->stream and two statement
// handles, hStmt1 for the outer query and hStmt2 for a query run per item. Audit policies need a
// fixed order: the list in ctx->auditPolicies is created first, filled by exportCreatePolicy, then
// read by exportEnabledPolicies.
constexpr CodUint32 kName = DUMP_NAME_SIZE;
constexpr const CodChar kNameChars[] = "_$#";

// A short large text whole in memory, at most what the import can read back.
CodResult readLobText(ExpContext* ctx, QacLobLocator* locator, std::string* out)
{
    // The text arrives in pieces of at most EXP_ROW_BUF_SIZE bytes, and the loop ends only when a
    // read delivers nothing. The text is appended to out, which is not cleared here, so a caller
    // may collect several large values into one string.
    for (;;) {
        // This is both input and output: it goes in as the room in lobBuf and comes back as the
        // number of bytes read. It has to be set again on each turn, or a short read would shrink
        // the next request.
        CodUint64 bytes = EXP_ROW_BUF_SIZE;
        if (qacLobRead(ctx->pump->hConn, locator, &bytes, ctx->rowAssist.lobBuf, EXP_ROW_BUF_SIZE) != 0) {
            guardErrorCode();
            return -1;
        }
        if (bytes == 0) {
            return 0;
        }
        // The size is tested before the append, so out never grows past EXP_MAX_TEXT_BYTES,
        // counting what earlier calls left in it. With a limit of 100 and 90 bytes held, a piece
        // of 10 is accepted and one of 11 is refused. A zero byte is refused too, since the result
        // must stay one unbroken text.
        if (out->size() + bytes > EXP_MAX_TEXT_BYTES || std::memchr(ctx->rowAssist.lobBuf, '\0', bytes) != nullptr) {
            COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "outline hints are not one text");
            return -1;
        }
        out->append(ctx->rowAssist.lobBuf, bytes);
    }
}

// Starts a record with two bytes, the kind of record and then the mark that statement text
// follows. The caller writes the text next and closes it with end(). Roles and outlines do not use
// this helper, because they put a name between the two bytes.
CodResult statementRecord(ExpStream* s, CodUint8 tag)
{
    return (expWriteU8(s, tag) != 0 || expWriteU8(s, DUMP_TAG_STATEMENT) != 0) ? -1 : 0;
}

// Closes the statement text begun after DUMP_TAG_STATEMENT. The length is given as 1 so that the
// terminator byte itself is written. Writers call it last, after the size check where there is
// one, and a statement left without it would run into the next record.
CodResult end(ExpStream* s)
{
    return expWriteBytes(s, "", 1);
}

// Writes levels, compartments and labels as calls that recreate them, in that order, because a
// label is built from levels and compartments that must already exist. The policies themselves are
// written before this by exportLbacPolicies.
CodResult exportLbacComponents(ExpContext* ctx)
{
    ExpStream* s = &ctx->stream;
    CodChar policy[kName] = {0};
    CodInt32 number = 0;
    CodChar shortName[kName] = {0};
    CodChar longName[kName] = {0};
    ExpQuery levels(ctx->pump->hStmt1);
    levels.text(policy, kName, "policy name");
    levels.integer(&number, 0);
    levels.text(shortName, kName, "short name");
    levels.text(longName, kName, "long name");
    if (levels.open("SELECT POLICY_NAME,LEVEL_NUM,SHORT_NAME,LONG_NAME FROM DBA_SA_LEVELS", {}) != 0 ||
        expFetchEach(levels, [&] {
            // The chain of tests writes the statement from left to right and stops at the first
            // write that fails, so the order of the operands is the order of the text. Names go
            // through expWriteLiteral because they are string arguments of the call, not
            // identifiers.
            return (statementRecord(s, DUMP_TAG_LBAC_CALL) != 0 ||
                    expWriteString(s, " CALL SA_COMPONENTS.CREATE_LEVEL (") != 0 || expWriteLiteral(s, policy) != 0 ||
                    expWriteFormat(s, ",'%d',", number) != 0 || expWriteLiteral(s, shortName) != 0 ||
                    expWriteString(s, ",") != 0 || expWriteLiteral(s, longName) != 0 || expWriteString(s, ")") != 0 ||
                    end(s) != 0)
                       ? -1
                       : 0;
        }) != 0) {
        return -1;
    }
    // The same buffers and the same statement handle serve the next query. That works because the
    // levels have been fetched to the end by now; the two queries must not be interleaved.
    ExpQuery comps(ctx->pump->hStmt1);
    comps.text(policy, kName, "policy name");
    comps.integer(&number, 0);
    comps.text(shortName, kName, "short name");
    comps.text(longName, kName, "long name");
    // Columns are bound by position and the query selects all of them, so the order of the
    // bindings above has to follow the column order of the view. The same holds for the labels
    // query below.
    if (comps.open("select * from DBA_SA_COMPARTMENTS", {}) != 0 || expFetchEach(comps, [&] {
            return (statementRecord(s, DUMP_TAG_LBAC_CALL) != 0 ||
                    expWriteString(s, " CALL SA_COMPONENTS.CREATE_COMPARTMENT ( ") != 0 ||
                    expWriteLiteral(s, policy) != 0 || expWriteFormat(s, " , %d  ,", number) != 0 ||
                    expWriteLiteral(s, shortName) != 0 || expWriteString(s, " ,") != 0 ||
                    expWriteLiteral(s, longName) != 0 || expWriteString(s, ")") != 0 || end(s) != 0)
                       ? -1
                       : 0;
        }) != 0) {
        return -1;
    }
    // Label text can be far longer than a name, so it gets a 4000 byte buffer on the heap. The
    // vector must not be resized after data() has been bound, or the fetch would write to freed
    // memory.
    std::vector<CodChar> label(4000);
    CodInt32 tag = 0;
    CodChar labelType[kName] = {0};
    ExpQuery labels(ctx->pump->hStmt1);
    labels.text(policy, kName, "policy name");
    labels.text(label.data(), 4000, "label");
    labels.integer(&tag, 0);
    labels.text(labelType, kName, "label type");
    return (labels.open("select * from DBA_SA_LABELS", {}) != 0 || expFetchEach(labels, [&] {
               return (statementRecord(s, DUMP_TAG_LBAC_CALL) != 0 ||
                       expWriteString(s, " CALL SA_LABEL_ADMIN.CREATE_LABEL_FOR_IMPORT ( ") != 0 ||
                       expWriteLiteral(s, policy) != 0 || expWriteFormat(s, " , %d  ,", tag) != 0 ||
                       expWriteLiteral(s, label.data()) != 0 ||
                       expWriteString(s, std::strlen(labelType) >= 5 && labelType[4] == '/' ? "  , TRUE)" : "  , FALSE)") !=
                           0 ||
                       end(s) != 0)
                          ? -1
                          : 0;
           }) != 0)
               ? -1
               : 0;
}

// Carries over the settings of accounts the database maintains itself. They are written as ALTER
// USER rather than CREATE USER, since such accounts already exist in the target database. The
// accounts to be created come from exportCreateUsers.
CodResult exportSysUsers(ExpContext* ctx)
{
    ExpStream* s = &ctx->stream;
    CodChar user[kName] = {0};
    CodChar profile[129] = {0};
    CodChar space[kName] = {0};
    CodInt32 locked = 0;
    CodChar spaceSet[kName] = {0};
    CodInt32 isDefault = 0;
    ExpQuery q(ctx->pump->hStmt1);
    q.text(user, kName, "user name");
    q.text(profile, sizeof(profile), "profile");
    q.text(space, kName, "default tablespace");
    q.integer(&locked, 0);
    q.text(spaceSet, kName, "tablespace set");
    q.integer(&isDefault, 0);
    // decode turns the texts into 1 or 0 so they can be fetched as integers. Only the exact status
    // 'LOCKED' gives 1; a status that merely contains that word gives 0, and the account is then
    // written without ACCOUNT LOCK.
    if (q.open("select username, profile, default_tablespace, decode(account_status, 'LOCKED', 1, 0), "
               "default_tablespace_set, decode(type, 'DEFAULT', 1, 0) from dba_users where database_maintained ='Y'",
               {}) != 0) {
        return -1;
    }
    return expFetchEach(q, [&] {
        // The query returns all maintained accounts, and those whose type is not DEFAULT are
        // passed over here. Returning 0 moves on to the next row without writing anything.
        if (isDefault != 1) {
            return 0;
        }
        // The optional clauses are tested inside the chain: a false condition skips its clause
        // without counting as a failure. A tablespace set is named only when it is neither empty
        // nor "USERS". exportUserQuotas adds its text to this same open statement, so it has to
        // come before end(), and it runs while hStmt1 is still being fetched.
        return (statementRecord(s, DUMP_TAG_ALTER_SYS_USER) != 0 || expWriteString(s, "ALTER USER ") != 0 ||
                expWriteIdent(s, user) != 0 || expWriteString(s, " PROFILE ") != 0 || expWriteIdent(s, profile) != 0 ||
                expWriteString(s, " DEFAULT TABLESPACE ") != 0 || expWriteIdent(s, space) != 0 ||
                (locked != 0 && expWriteString(s, " ACCOUNT LOCK") != 0) ||
                (spaceSet[0] != '\0' && std::strcmp(spaceSet, "USERS") != 0 &&
                 (expWriteString(s, " DEFAULT TABLESPACE SET ") != 0 || expWriteIdent(s, spaceSet) != 0)) ||
                exportUserQuotas(ctx, user) != 0 || end(s) != 0)
                   ? -1
                   : 0;
    });
}

// Assigns label security labels to users, one call per row. It needs the policies, the label
// components and the users to have been written before it, which is why exportFull runs it after
// the users and not with the other label security steps.
CodResult exportUserLabels(ExpContext* ctx)
{
    ExpStream* s = &ctx->stream;
    CodChar policy[kName] = {0};
    CodChar user[kName] = {0};
    // Six buffers match the six label columns that follow the policy and user name. The vectors
    // are sized once and never grow, so the pointers bound below stay valid for the whole fetch.
    std::vector<std::vector<CodChar>> labels(6, std::vector<CodChar>(4000));
    ExpQuery q(ctx->pump->hStmt1);
    q.text(policy, kName, "policy name");
    q.text(user, kName, "user name");
    for (auto& l : labels) {
        q.text(l.data(), 4000, "label");
    }
    if (q.open("select * from DBA_SA_USER_LABELS", {}) != 0) {
        return -1;
    }
    return expFetchEach(q, [&] {
        if (statementRecord(s, DUMP_TAG_LBAC_CALL) != 0 ||
            expWriteString(s, " CALL SA_USER_ADMIN.SET_USER_LABELS ( ") != 0 || expWriteLiteral(s, user) != 0) {
            return -1;
        }
        // The call takes its arguments in another order than the view returns them: the user is
        // written above, then the policy, then the labels. The fifth label, labels[4], is fetched
        // only to keep the column positions right and is not written, so the labels passed are 0,
        // 1, 2, 3 and 5.
        for (const CodChar* v : {static_cast<const CodChar*>(policy), static_cast<const CodChar*>(labels[0].data()),
                                 static_cast<const CodChar*>(labels[1].data()),
                                 static_cast<const CodChar*>(labels[2].data()),
                                 static_cast<const CodChar*>(labels[3].data()),
                                 static_cast<const CodChar*>(labels[5].data())}) {
            if (expWriteString(s, " ,") != 0 || expWriteLiteral(s, v) != 0) {
                return -1;
            }
        }
        return (expWriteString(s, ")") != 0 || end(s) != 0) ? -1 : 0;
    });
}

// A granted role is a name: an empty one is no role at all.
CodResult writeGrantedRole(ExpStream* s, const CodChar* role)
{
    // An empty value is handed to the keyword check instead of the name writer, so it is never
    // written as a quoted empty name.
    if (role[0] == '\0') {
        return expCheckKeyword(role, kNameChars, "a privilege is not a keyword");
    }
    return expWriteName(s, role);
}

// A system privilege is words, written bare.
CodResult writeSystemPrivilege(ExpStream* s, const CodChar* privilege)
{
    // The check comes before the write because the words are not quoted: whatever passes becomes
    // part of the GRANT statement as it stands. Spaces are allowed since a privilege such as
    // CREATE ANY TABLE has several words.
    return expCheckKeyword(privilege, " _", "a privilege is not a keyword") != 0 ? -1 : expWriteString(s, privilege);
}

// Creates all roles before writing any grant, because a grant can name a role both as the thing
// granted and as the receiver. Users must already be in the dump for the same reason.
CodResult exportRolesAndGrants(ExpContext* ctx)
{
    ExpStream* s = &ctx->stream;
    exportRecordProgress(ctx, "  Exporting %s...", "roles");
    CodChar role[kName] = {0};
    ExpQuery roles(ctx->pump->hStmt1);
    roles.text(role, kName, "role name");
    if (roles.open("select role from dba_roles where SYS_MAINTAINED = 'NO' ", {}) != 0 || expFetchEach(roles, [&] {
            // A role record has the role name between its tag and its statement, so the two tag
            // bytes are written separately here. The name appears twice: once as a field of the
            // record and once inside CREATE ROLE.
            return (expWriteU8(s, DUMP_TAG_ROLE) != 0 || expWriteStr(s, role) != 0 ||
                    expWriteU8(s, DUMP_TAG_STATEMENT) != 0 || expWriteString(s, "CREATE ROLE ") != 0 ||
                    expWriteIdent(s, role) != 0 || end(s) != 0)
                       ? -1
                       : 0;
        }) != 0) {
        return -1;
    }
    exportRecordProgress(ctx, "  Exporting %s...", "privileges");
    // Describes one kind of grant. Both queries return receiver, granted item and admin flag in
    // that order, so one loop with one set of bindings serves them; isRole only decides how the
    // granted item is checked and written.
    struct GrantQuery {
        CodUint8 tag;
        const CodChar* sql;
        bool isRole;
    };
    const GrantQuery queries[] = {
        {DUMP_TAG_SYS_PRIV, "select grantee, privilege, decode(admin_option, 'Y', 1, 0) from dba_sys_privs ", false},
        {DUMP_TAG_ROLE_GRANT, "select grantee, granted_role, decode(admin_option, 'Y', 1, 0) from dba_role_privs ",
         true},
    };
    for (const GrantQuery& g : queries) {
        CodChar grantee[kName] = {0};
        CodChar what[kName] = {0};
        CodInt32 admin = 0;
        ExpQuery q(ctx->pump->hStmt1);
        q.text(grantee, kName, "grantee");
        q.text(what, kName, "privilege");
        q.integer(&admin, 0);
        if (q.open(g.sql, {}) != 0 || expFetchEach(q, [&] {
                // For a privilege CREATE TABLE, a receiver U and admin equal to 1, the text is
                // GRANT CREATE TABLE TO U WITH ADMIN OPTION. Any other admin value leaves the last
                // clause out.
                return (statementRecord(s, g.tag) != 0 || expWriteString(s, "GRANT ") != 0 ||
                        (g.isRole ? writeGrantedRole(s, what) : writeSystemPrivilege(s, what)) != 0 ||
                        expWriteString(s, " TO ") != 0 || expWriteIdent(s, grantee) != 0 ||
                        expWriteString(s, " ") != 0 ||
                        (admin == 1 && expWriteString(s, "WITH ADMIN OPTION ") != 0) || end(s) != 0)
                           ? -1
                           : 0;
            }) != 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

// Adds a copy of the policy name to the list. The list must have been created with items of
// DUMP_NAME_SIZE bytes, as exportFull does, because the whole item is cleared here.
CodResult expPolicyAdd(List* list, CodChar* policyName)
{
    CodPointer item = nullptr;
    if (listNew(list, &item) != 0) {
        guardErrorCode();
        return -1;
    }
    auto* name = static_cast<CodChar*>(item);
    std::memset(name, 0, DUMP_NAME_SIZE);
    // At most DUMP_NAME_SIZE - 1 bytes are copied into the cleared item, so the last byte stays
    // zero and the name is always terminated, even if it had to be cut.
    std::strncpy(name, policyName, DUMP_NAME_SIZE - 1);
    return 0;
}

// Writes one CREATE AUDIT POLICY statement per policy. The clauses come from several sources in a
// fixed order: the audited items from the writers in gAuditOptType, then the condition, then the
// top level clause. Policies without any item are also recorded for exportEnabledPolicies.
CodResult exportCreatePolicy(ExpContext* ctx)
{
    ExpStream* s = &ctx->stream;
    auto* def = new ExpPolicyDef{};
    std::unique_ptr<ExpPolicyDef> owned(def);
    std::vector<std::string> policies;
    ExpQuery names(ctx->pump->hStmt1);
    names.text(def->policyName, kName, "policy name");
    if (names.open("select distinct(policy_name) from audit_unified_policies order by policy_name", {}) != 0 ||
        expFetchEach(names, [&] {
            // The names are copied out first because def->policyName is the fetch buffer. It is
            // overwritten by each row, and the loop below clears the whole structure for each
            // policy.
            policies.emplace_back(def->policyName);
            return 0;
        }) != 0) {
        return -1;
    }
    for (const std::string& policy : policies) {
        // Clearing the structure keeps the condition or top level flag of one policy from leaking
        // into the next. It also means ExpPolicyDef must remain a plain structure without members
        // that need construction. The copy of the name fits, since it was fetched from this same
        // field.
        std::memset(def, 0, sizeof(*def));
        std::memcpy(def->policyName, policy.c_str(), policy.size() + 1);
        if (statementRecord(s, DUMP_TAG_AUDIT_POLICY) != 0 || expWriteString(s, " CREATE AUDIT POLICY ") != 0 ||
            expWriteIdent(s, policy.c_str()) != 0 || expWriteString(s, " ") != 0) {
            return -1;
        }
        // Shared by all item writers of one policy, so it tells after the loop whether any of them
        // found something to audit. It must be reset for each policy.
        CodBool hasItems = COD_FALSE;
        // Each writer handles one kind of audited item and continues the same statement. The query
        // text is built anew for each of them because they all work in ctx->sqlBuf and receive it
        // together with its full size.
        for (const ExpPolicyDefItem& item : gAuditOptType) {
            CodText sql = {ctx->sqlBuf, 0, 0};
            static const CodChar kBase[] = "select audit_only_toplevel, audit_option, audit_option_type, object_schema, "
                                           "object_name from audit_unified_policies where policy_name = ";
            // The copy includes the terminating zero but len leaves it out, so the policy name is
            // appended directly after the text. The zero is put back once the name is in place.
            std::memcpy(sql.str, kBase, sizeof(kBase));
            sql.len = sizeof(kBase) - 1;
            if (exportConcatStr(&sql, policy.c_str()) != 0) {
                return -1;
            }
            sql.str[sql.len] = '\0';
            if (item.writer(ctx, def, &sql, EXP_SQL_BUF_SIZE, &hasItems) != 0) {
                return -1;
            }
        }
        ExpQuery cond(ctx->pump->hStmt2);
        cond.text(def->auditCond, sizeof(def->auditCond), "audit condition");
        cond.text(def->evalOpt, sizeof(def->evalOpt), "evaluation option");
        if (cond.open("select audit_condition, condition_eval_opt from audit_unified_policies where policy_name = :1 "
                      "limit 1",
                      {policy.c_str()}) != 0 ||
            expFetchEach(cond, [&] {
                // The text NONE stands for a policy without a condition, so no WHEN clause is
                // written for it.
                if (strcasecmp(def->auditCond, "NONE") == 0) {
                    return 0;
                }
                // The condition is written as a quoted literal, but the evaluation option goes in
                // bare through a format. It is therefore checked first to be a plain keyword.
                return (expCheckBare(def->evalOpt, "_", true, "an evaluation option is not a keyword") != 0 ||
                        expWriteString(s, " WHEN ") != 0 || expWriteLiteral(s, def->auditCond) != 0 ||
                        expWriteFormat(s, "  EVALUATE PER %s ", def->evalOpt) != 0)
                           ? -1
                           : 0;
            }) != 0) {
            return -1;
        }
        // No query in this function fills auditTopLevel; it holds what the item writers above left
        // in def. This test therefore has to come after their loop.
        if (strcasecmp(def->auditTopLevel, "YES") == 0 && expWriteString(s, " ONLY TOPLEVEL ") != 0) {
            return -1;
        }
        // A policy without items is marked FORCE and remembered by name, so that
        // exportEnabledPolicies can add the same word when it enables that policy.
        if (!hasItems) {
            if (expWriteString(s, " FORCE ") != 0 || expPolicyAdd(ctx->auditPolicies, def->policyName) != 0) {
                return -1;
            }
        }
        if (end(s) != 0) {
            return -1;
        }
    }
    return 0;
}

namespace {

// Enables the policies in two passes, because the two forms are laid out differently. BY USER
// gives one statement per row, while EXCEPT USER gathers all users of a policy into one statement.
// The policies must have been created first, both for the import and to complete the FORCE list.
CodResult exportEnabledPolicies(ExpContext* ctx)
{
    ExpStream* s = &ctx->stream;
    CodChar policy[kName] = {0};
    CodChar entity[kName] = {0};
    CodChar entityType[8] = {0};
    CodInt32 success = 0;
    CodInt32 failure = 0;
    ExpQuery byUser(ctx->pump->hStmt1);
    byUser.text(policy, kName, "policy name");
    byUser.text(entity, kName, "entity name");
    byUser.text(entityType, sizeof(entityType), "entity type");
    byUser.integer(&success, 0);
    byUser.integer(&failure, 0);
    if (byUser.open("select policy_name, entity_name, entity_type, decode(success, 'YES', 1, 0), decode(failure, 'YES', "
                    "1, 0)  from audit_unified_enabled_policies where enabled_option = 'BY USER' order by policy_name ",
                    {}) != 0 ||
        expFetchEach(byUser, [&] {
            // exportAuditCondition takes the failure flag by pointer, so it is given a separate
            // boolean rather than the integer the fetch writes to.
            CodBool f = failure != 0;
            // The entity "ALL USERS" is not an account: it means no restriction, so the BY clause
            // is left out. The order of the parts is policy, BY user, success or failure
            // condition, then FORCE.
            return (statementRecord(s, DUMP_TAG_AUDIT_POLICY) != 0 || expWriteString(s, " AUDIT POLICY ") != 0 ||
                    expWriteIdent(s, policy) != 0 || expWriteString(s, " ") != 0 ||
                    (strcasecmp(entity, "ALL USERS") != 0 &&
                     (expWriteString(s, " BY ") != 0 || expWriteIdent(s, entity) != 0 || expWriteString(s, " ") != 0)) ||
                    exportAuditCondition(ctx, success != 0, &f) != 0 ||
                    (findAuditPolicyInList(ctx->auditPolicies, policy) && expWriteString(s, " FORCE ") != 0) || end(s) != 0)
                       ? -1
                       : 0;
        }) != 0) {
        return -1;
    }
    std::vector<std::string> excepted;
    ExpQuery except(ctx->pump->hStmt1);
    except.text(policy, kName, "policy name");
    if (except.open("select distinct(policy_name) from audit_unified_enabled_policies where enabled_option = 'EXCEPT "
                    "USER' order by policy_name ",
                    {}) != 0 ||
        expFetchEach(except, [&] {
            excepted.emplace_back(policy);
            return 0;
        }) != 0) {
        return -1;
    }
    // The policy names were collected beforehand, so each one appears once here however many users
    // it excepts. The users are then read with a query of their own, with the name passed as a
    // bind value.
    for (const std::string& p : excepted) {
        ExpQuery users(ctx->pump->hStmt2);
        users.text(entity, kName, "entity name");
        users.text(entityType, sizeof(entityType), "entity type");
        users.integer(&success, 0);
        users.integer(&failure, 0);
        bool first = true;
        if (statementRecord(s, DUMP_TAG_AUDIT_POLICY) != 0 || expWriteString(s, " AUDIT POLICY ") != 0 ||
            expWriteIdent(s, p.c_str()) != 0 || expWriteString(s, " EXCEPT ") != 0 ||
            users.open("select entity_name, entity_type, decode(success, 'YES', 1, 0), decode(failure, 'YES', 1, 0)  "
                       "from audit_unified_enabled_policies where policy_name =:1 order by policy_name ",
                       {p.c_str()}) != 0 ||
            expFetchEach(users, [&] {
                // The comma goes before every user except the first. Users A and B of policy P
                // give AUDIT POLICY P EXCEPT A , B, apart from spacing.
                CodResult r = ((!first && expWriteString(s, ",") != 0) || expWriteString(s, " ") != 0 ||
                               expWriteIdent(s, entity) != 0 || expWriteString(s, " ") != 0)
                                  ? -1
                                  : 0;
                first = false;
                return r;
            }) != 0) {
            return -1;
        }
        // The condition applies to the whole statement and is written after the user list, so the
        // flags used are those of the last row fetched.
        CodBool f = failure != 0;
        if (exportAuditCondition(ctx, success != 0, &f) != 0 ||
            (findAuditPolicyInList(ctx->auditPolicies, p.c_str()) && expWriteString(s, " FORCE ") != 0) || end(s) != 0) {
            return -1;
        }
    }
    return 0;
}

// Writes one CREATE SQLMAP statement per row, made of the original statement and the one that
// replaces it. Both are large values read through locators, which are allocated once and reused
// for all rows.
CodResult exportSqlMaps(ExpContext* ctx)
{
    exportRecordProgress(ctx, "  Exporting %s...", "sqlmaps");
    QacLobLocator* sqlText = nullptr;
    QacLobLocator* mapText = nullptr;
    if (qacLobDescAlloc(ctx->pump->hConn, QAC_SQLT_CLOB, &sqlText) != 0 ||
        qacLobDescAlloc(ctx->pump->hConn, QAC_SQLT_CLOB, &mapText) != 0) {
        guardErrorCode();
        (void)qacLobDescFree(sqlText, QAC_SQLT_CLOB);
        return -1;
    }
    CodChar name[kName] = {0};
    CodChar user[kName] = {0};
    ExpQuery q(ctx->pump->hStmt1);
    q.text(name, kName, "sql map name");
    q.text(user, kName, "user name");
    q.lob(&sqlText, QAC_SQLT_CLOB);
    q.lob(&mapText, QAC_SQLT_CLOB);
    ExpStream* s = &ctx->stream;
    // The result is kept in rc instead of being returned at once, so that both locators are
    // released whether the export worked or not.
    CodResult rc =
        (q.open("select name, user_name, sql_text, sqlmap_text from sys.sql_map$ order by user_name, name", {}) != 0 ||
         expFetchEach(q, [&] {
             if (statementRecord(s, DUMP_TAG_SQL_MAP) != 0) {
                 return -1;
             }
             // Two texts of any length: the import reads the statement whole or refuses the dump.
             const CodInt64 start = expStreamPosition(s);
             // The quotes around the two texts are written here and exportSqlMapLobCol supplies
             // only what goes between them. The size is measured from start, which was taken after
             // the two tag bytes, and is checked before the terminator is written.
             return (expWriteString(s, "CREATE SQLMAP ") != 0 || expWriteIdent(s, name) != 0 ||
                     expWriteString(s, " (") != 0 || expWriteIdent(s, user) != 0 || expWriteString(s, ",'") != 0 ||
                     exportSqlMapLobCol(ctx, sqlText) != 0 || expWriteString(s, "', '") != 0 ||
                     exportSqlMapLobCol(ctx, mapText) != 0 || expWriteString(s, "')") != 0 ||
                     expCheckStatementSize(ctx, start, name) != 0 || end(s) != 0)
                        ? -1
                        : 0;
         }) != 0)
            ? -1
            : 0;
    (void)qacLobDescFree(sqlText, QAC_SQLT_CLOB);
    (void)qacLobDescFree(mapText, QAC_SQLT_CLOB);
    return rc;
}

}  // namespace

// Builds one CREATE PROFILE statement out of several rows, one row per resource limit. The query
// has to be ordered by profile, because a statement is closed as soon as the name changes. DEFAULT
// is left out of the query.
CodResult exportProfiles(ExpContext* ctx)
{
    exportRecordProgress(ctx, "  Exporting %s...", "profiles");
    CodChar profile[129] = {0};
    CodChar resource[129] = {0};
    CodChar type[9] = {0};
    CodChar limit[45] = {0};
    ExpQuery q(ctx->pump->hStmt1);
    q.text(profile, sizeof(profile), "profile");
    q.text(resource, sizeof(resource), "resource name");
    q.text(type, sizeof(type), "resource type");
    q.text(limit, sizeof(limit), "limit");
    if (q.open("select profile, resource_name, resource_type, limit from dba_profiles where profile != 'DEFAULT' order "
               "by profile",
               {}) != 0) {
        return -1;
    }
    ExpStream* s = &ctx->stream;
    std::string previous;
    bool any = false;
    if (expFetchEach(q, [&] {
            // A change of name closes the open statement, if there is one, and starts the next.
            // Rows P1, P1, P2 give a start, a continuation, then an end and a new start. The flag
            // any marks the first row, so no terminator is written before the first statement.
            if (!any || previous != profile) {
                if ((any && end(s) != 0) || statementRecord(s, DUMP_TAG_PROFILE) != 0 ||
                    expWriteString(s, "CREATE PROFILE ") != 0 || expWriteIdent(s, profile) != 0 ||
                    expWriteString(s, " LIMIT ") != 0) {
                    return -1;
                }
                previous = profile;
                any = true;
            }
            // With isDstb set only password limits are kept. The profile header has already been
            // written at this point, so the profile is still created even if none of its limits
            // remain.
            if (ctx->isDstb && strcasecmp(type, "PASSWORD") != 0) {
                return 0;
            }
            if (expCheckBare(resource, "_", true, "a resource name is not a keyword") != 0 ||
                expWriteFormat(s, " %s ", resource) != 0) {
                return -1;
            }
            // An address list that starts with a digit is quoted, because it is a value rather
            // than a word. One that starts with anything else goes on to the bare form below, like
            // the other limits.
            if (strcasecmp(type, "IPLIST") == 0 && std::isdigit(static_cast<unsigned char>(limit[0]))) {
                return (expWriteString(s, " ") != 0 || expWriteLiteral(s, limit) != 0 || expWriteString(s, " ") != 0)
                           ? -1
                           : 0;
            }
            // Limits are written without quotes, so they are checked first. A dot and an
            // underscore are let through in addition, which allows a fraction such as 0.5 or a
            // word with an underscore.
            return (expCheckBare(limit, "._", true, "a limit is not a value") != 0 ||
                    expWriteFormat(s, " %s ", limit) != 0)
                       ? -1
                       : 0;
        }) != 0) {
        return -1;
    }
    // The loop closes a statement only when another profile follows, so the last one is closed
    // here. Without any row nothing was opened and nothing is written.
    return any ? end(s) : 0;
}

// Writes outlines grouped by owner: a header with the owner, followed by the statements of that
// owner. The query passed in must return name, owner, category, enabled, SQL id and SQL text in
// this order and be sorted by owner, or an owner would get more than one header.
CodResult doExportOutlines(ExpContext* ctx, const CodChar* sql)
{
    exportRecordProgress(ctx, "  Exporting %s...", "outlines");
    QacLobLocator* text = nullptr;
    if (qacLobDescAlloc(ctx->pump->hConn, QAC_SQLT_CLOB, &text) != 0) {
        guardErrorCode();
        return -1;
    }
    CodChar name[kName] = {0};
    CodChar owner[kName] = {0};
    CodChar category[kName] = {0};
    CodChar enabled[kName] = {0};
    CodChar sqlId[16] = {0};
    ExpQuery q(ctx->pump->hStmt1);
    q.text(name, kName, "outline name");
    q.text(owner, kName, "owner");
    q.text(category, kName, "category");
    q.text(enabled, kName, "enabled");
    q.text(sqlId, sizeof(sqlId), "sql id");
    q.lob(&text, QAC_SQLT_CLOB);
    ExpStream* s = &ctx->stream;
    std::string previous;
    bool first = true;
    CodResult rc = (q.open(sql, {}) != 0 || expFetchEach(q, [&] {
                        // The flag first is needed besides the comparison because previous starts
                        // out empty; without it, a first row with an empty owner would get no
                        // header.
                        if (first || previous != owner) {
                            if (expWriteU8(s, DUMP_TAG_OUTLINE) != 0 || expWriteU8(s, DUMP_TAG_OWNER) != 0 ||
                                expWriteStr(s, owner) != 0) {
                                return -1;
                            }
                            previous = owner;
                            first = false;
                        }
                        if (expWriteU8(s, DUMP_TAG_STATEMENT) != 0) {
                            return -1;
                        }
                        // The text and hints are of any length: the import reads the statement whole.
                        const CodInt64 start = expStreamPosition(s);
                        if (expWriteString(s, "CREATE OUTLINE ") != 0 || expWriteIdent(s, name) != 0 ||
                            expWriteString(s, " ") != 0) {
                            return -1;
                        }
                        // An outline with a SQL id is written as ON id USING HINT with its hints
                        // in a comment, while one without an id is written with the SQL text
                        // itself. The hints need their own query on hStmt2, since hStmt1 is still
                        // in the middle of the outlines.
                        if (sqlId[0] != '\0') {
                            QacLobLocator* hints = nullptr;
                            if (qacLobDescAlloc(ctx->pump->hConn, QAC_SQLT_CLOB, &hints) != 0) {
                                guardErrorCode();
                                return -1;
                            }
                            ExpQuery h(ctx->pump->hStmt2);
                            h.lob(&hints, QAC_SQLT_CLOB);
                            // Collects the hints of all rows before any of them is written. The
                            // size limit in readLobText therefore applies to the outline as a
                            // whole, not to each row.
                            std::string hintText;
                            // Failures from here on are kept in r instead of returning at once, so
                            // that the hints locator is released on every path.
                            CodResult r =
                                (expWriteString(s, "ON ") != 0 || expWriteLiteral(s, sqlId) != 0 ||
                                 expWriteString(s, " USING HINT /*+") != 0 ||
                                 h.open("SELECT HINT FROM DBA_OUTLINE_HINTS OH WHERE OH.NAME = :1 ", {name}) != 0 ||
                                 expFetchEach(h, [&] { return readLobText(ctx, hints, &hintText); }) != 0)
                                    ? -1
                                    : 0;
                            // The hints live inside a comment: one that closes it would end them early.
                            if (r == 0 && hintText.find("*/") != std::string::npos) {
                                COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s",
                                          "outline hints close their comment");
                                r = -1;
                            }
                            if (r == 0) {
                                r = expWriteBytes(s, hintText.data(), hintText.size());
                            }
                            (void)qacLobDescFree(hints, QAC_SQLT_CLOB);
                            if (r != 0 || expWriteString(s, "*/ ") != 0) {
                                return -1;
                            }
                        } else if ((strcasecmp(category, "DEFAULT") != 0 &&
                                    (expWriteString(s, "FOR CATEGORY ") != 0 || expWriteIdent(s, category) != 0 ||
                                     expWriteString(s, " ") != 0)) ||
                                   expWriteString(s, "ON ") != 0 || exportLobString(ctx, text) != 0) {
                            return -1;
                        }
                        // The size is checked before the statement is closed and covers everything
                        // written since start, in either form.
                        if (expCheckStatementSize(ctx, start, name) != 0 || end(s) != 0) {
                            return -1;
                        }
                        // A disabled outline needs a second statement, as it is first created and
                        // then switched off. It has its own statement tag and terminator and stays
                        // under the same owner header.
                        if (strcasecmp(enabled, "DISABLED") == 0 &&
                            (expWriteU8(s, DUMP_TAG_STATEMENT) != 0 || expWriteString(s, "ALTER OUTLINE ") != 0 ||
                             expWriteIdent(s, name) != 0 || expWriteString(s, " DISABLE") != 0 || end(s) != 0)) {
                            return -1;
                        }
                        return 0;
                    }) != 0)
                       ? -1
                       : 0;
    (void)qacLobDescFree(text, QAC_SQLT_CLOB);
    return rc;
}

// Runs all steps of the full export on one context. The sequence follows what the import needs: an
// object is written after the ones it refers to, so steps cannot be moved freely. Any failure
// returns -1 and leaves the output already written as it is.
CodResult exportFull(ExpContext* ctx)
{
    // The queries below read DBA views over all owners, so an account without that privilege is
    // turned away before anything is written.
    if (!ctx->hasDBAPriv) {
        COD_RAISE(ERR_QAC_INVALID_PUMP_PRIV, "%s may not %s other users", "non-dbas", "export");
        return -1;
    }
    ctx->exportOther = COD_TRUE;
    exportRecordProgress(ctx, "%s", "Start export the entire database from dba view");
    if (exportTablespaces(ctx) != 0 || exportProfiles(ctx) != 0) {
        return -1;
    }
    if (ctx->isSupportLbac) {
        exportRecordProgress(ctx, "  Exporting %s...", "lbacs");
        if (exportLbacPolicies(ctx) != 0 || exportLbacComponents(ctx) != 0) {
            return -1;
        }
    }
    exportRecordProgress(ctx, "  Exporting %s...", "users");
    // The order matters: accounts come first, since the labels and grants after them name those
    // accounts. User labels also need the policies and components written above.
    if (exportSysUsers(ctx) != 0 || exportCreateUsers(ctx) != 0 || (ctx->isSupportLbac && exportUserLabels(ctx) != 0) ||
        exportRolesAndGrants(ctx) != 0) {
        return -1;
    }
    // The synonyms are exported in two calls. The first takes the ones not maintained by the
    // database; the second takes PUBLIC synonyms that object types depend on, without that filter.
    // DISTINCT is there because several types may depend on the same synonym.
    if (doExportDblinks(ctx, "select owner, db_link, username, password, host from dba_db_links order by owner, "
                             "db_link") != 0 ||
        doExportSequences(ctx, "select sequence_owner, sequence_name, to_char(min_value), to_char(max_value), "
                               "increment_by, decode(cycle_flag, 'Y', 1, 0), decode(order_flag, 'Y', 1, 0), "
                               "to_char(cache_size), to_char(last_number) from dba_sequences where database_maintained "
                               "<> 'Y' order by sequence_owner, sequence_name") != 0 ||
        doExportSynonyms(ctx, "select owner, synonym_name, table_owner, table_name, nvl(db_link, '') from dba_synonyms "
                              "where database_maintained = 'N' order by owner, synonym_name",
                         COD_FALSE) != 0 ||
        doExportSynonyms(ctx, "SELECT DISTINCT ds.owner, ds.synonym_name, ds.table_owner, ds.table_name, "
                              "nvl(ds.db_link, '') FROM dba_dependencies dp,  dba_synonyms ds WHERE dp.type = 'TYPE' "
                              "AND dp.REFERENCED_TYPE = 'SYNONYM' AND dp.REFERENCED_OWNER = 'PUBLIC' AND ds.owner = "
                              "dp.REFERENCED_OWNER AND ds.synonym_name = dp.REFERENCED_NAME",
                         COD_TRUE) != 0) {
        return -1;
    }
    // Types are exported before the tables, as a column can have an object type. Types can also
    // refer to each other, so the list is sorted by dependencies before it is written; sorting
    // needs both the list and the dependencies to be loaded.
    if (doGetObjectList(ctx, "select owner, object_name, object_type from dba_objects where object_type in ('TYPE', "
                             "'TYPE BODY') and database_maintained = 'N' order by 1, 2, 3") != 0 ||
        doGetDependencies(ctx, "select owner, name, type, referenced_owner, referenced_name, referenced_type from "
                               "dba_dependencies where referenced_type = 'TYPE' order by owner, name") != 0 ||
        expSortByDeps(&ctx->objMngr) != 0 || doExportTypes(ctx) != 0) {
        return -1;
    }
    // The object manager is used again for views, procedures and the rest further down. It is
    // emptied here so that the types are not left in it for that second pass.
    expObjectTruncateAll(&ctx->objMngr);
    // One export step: a name for the progress message, the writer to call, and the query that
    // writer runs. The writer expects its columns in a fixed order, so the select list and the
    // writer have to be changed together.
    struct Step {
        const CodChar* category;
        CodResult (*writer)(ExpContext*, const CodChar*);
        const CodChar* sql;
    };
    // The order of the rows is the order in the dump. Indexes and constraints follow the tables
    // they belong to, and foreign keys come last because the keys they refer to must exist by
    // then. "Other constraints" leaves out types P and R, which have their own rows.
    const Step steps[] = {
        {"tables", doExportTables,
         "select tab.owner, tab.table_name, tab.tablespace_name, tab.ini_trans, tab.max_trans, tab.pct_free, "
         "tab.blocks, decode(tab.partitioned, 'Y', 1, 0), tab.table_type, decode(tab.sharded, 'Y', 1, 0), "
         "decode(tab.logging, 'N', 1, 0), tab.compression,  tab.compression_level, CASE WHEN enc.table_name = "
         "tab.table_name THEN enc.ENC_ALG ELSE 'ENCRYPT_NONE' END, nvl(tab.mcol_ttl, -1), decode(tab.temporary, 'Y', "
         "1, 0), decode(tab.duration, 'SYS$SESSION', 1, 0), decode(tab.SEGMENT_DEFERRED, 'Y', 1, 0), "
         "decode(tab.duplicated, 'Y', 1, 0), decode(tab.mcol, 'ENABLE', 1, 0), decode(tab.TRANSFORM, 'ENABLE', 1, 0), "
         "decode(tab.COMPACT, 'ENABLE', 1, 0), decode(tab.BUILD_AC, 'ENABLE', 1, 0), tab.degree from dba_tables tab "
         "LEFT JOIN DBA_TAB_ENCRYPTED enc ON enc.owner = tab.owner and enc.table_name = tab.table_name where "
         "tab.table_name not in (select mview_name from dba_mviews) and database_maintained = 'N' and NESTED = 'N' "
         "order by tab.owner, tab.table_name"},
        {"access constraints", doExportAcs,
         "select owner, ac_name, incols, outcols, bound, sorttype, filter, table_owner, table_name, tablespace_name "
         "from dba_acs order by owner, ac_name"},
        {"indexes", doExportIndexes,
         "select owner, index_name, tablespace_name, table_owner, table_name, index_type, decode(uniqueness, 'Y', 1, "
         "0), decode(partitioned, 'Y', 1, 0), decode(CONSTRAINT_INDEX, 'Y', 1, 0),pct_free, ini_trans, max_trans, "
         "decode(VISIBILITY, 'INVISIBLE', 1, 0), decode(STATUS, 'UNUSABLE', 1,  0) from dba_indexes where "
         "database_maintained = 'N' and index_type in ('NORMAL','NORMAL/REV', 'FUNCTION-BASED NORMAL', "
         "'FUNCTION-BASED NORMAL/REV', 'COLUMNAR', 'RTREE') order by owner, index_name"},
        {"other constraints", doExportTableConstraints,
         "select c.owner, c.table_name, c.constraint_name, c.constraint_type, c.search_condition, decode(c.GENERATED, "
         "'GENERATED NAME', 1, 0), t.tablespace_name, c.status, c.validated, i.tablespace_name from "
         "dba_constraint_defs c join dba_tables t on c.database_maintained = 'N' and c.internal_type != 4 and "
         "c.constraint_type not in ('P', 'R') and c.owner = t.owner and c.table_name = t.table_name left join "
         "dba_indexes i on i.index_name = c.index_name  and c.index_owner = i.owner order by owner, table_name "},
        {"primary keys", doExportPrimaryKeys,
         "select c.owner, c.constraint_name, c.table_name, t.tablespace_name, c.index_owner, t.table_type, c.status, "
         "c.validated, decode(c.GENERATED, 'GENERATED NAME', 1, 0), i.tablespace_name from dba_constraints c, "
         "dba_tables t, dba_indexes i where c.database_maintained = 'N' and c.constraint_type = 'P' and c.owner = "
         "t.owner and c.table_name = t.table_name and c.index_name = i.index_name and c.index_owner = i.owner order by "
         "owner, table_name"},
        {"foreign keys", doExportForeignKeys,
         "select c.owner, c.constraint_name, c.table_name, t.tablespace_name, c.r_owner, c.r_constraint_name, "
         "c.delete_rule, c.update_rule, c.status, c.validated from dba_constraints c, dba_tables t where "
         "c.database_maintained = 'N' and c.constraint_type = 'R' and c.owner = t.owner and c.table_name = "
         "t.table_name order by c.owner, c.table_name"},
    };
    for (const Step& step : steps) {
        exportRecordProgress(ctx, "  Exporting %s...", step.category);
        if (step.writer(ctx, step.sql) != 0) {
            return -1;
        }
    }
    // This loop only reports progress. The objects are not exported kind by kind: they are
    // gathered into one list below and written in one pass, because a view can depend on a
    // function and a function on a view.
    for (const CodChar* kind : {"views", "materialized views", "procedures", "functions", "packages", "jobs",
                                "triggers", "libraries"}) {
        exportRecordProgress(ctx, "  Exporting %s...", kind);
    }
    // Jobs that belong to a materialized view are left out of the list by their object id. Unlike
    // the query for types, the dependency query here is not restricted to one kind of referenced
    // object.
    if (doGetObjectList(ctx, "select owner, object_name, object_type from dba_objects where object_type in ('VIEW', "
                             "'TRIGGER', 'PROCEDURE', 'PACKAGE', 'PACKAGE BODY', 'UDF', 'JOB', 'LIBRARY', "
                             "'MATERIALIZED VIEW') and database_maintained = 'N' and (object_id not in (select job from "
                             "dba_mviews where job is not NULL)) order by owner, object_name, object_type ") != 0 ||
        doGetDependencies(ctx, "select owner, name, type, referenced_owner, referenced_name, referenced_type from "
                               "dba_dependencies order by owner, name, type ") != 0 ||
        expExportObjectPass(ctx) != 0) {
        return -1;
    }
    exportRecordProgress(ctx, "  Exporting %s...", "audit policies");
    // The list has to exist before exportCreatePolicy adds names to it. Its item size is the same
    // DUMP_NAME_SIZE that expPolicyAdd clears and fills, so the two must stay equal.
    if (listCreate2(expAllocMemory, &ctx->memory, 64, DUMP_NAME_SIZE, &ctx->auditPolicies) != 0) {
        guardErrorCode();
        return -1;
    }
    if (exportCreatePolicy(ctx) != 0 || exportEnabledPolicies(ctx) != 0 ||
        doExportOutlines(ctx, "select name, owner, category, ENABLED, sql_id, sql_text  from dba_outlines order by "
                              "owner") != 0 ||
        exportSqlMaps(ctx) != 0) {
        return -1;
    }
    return 0;
}
