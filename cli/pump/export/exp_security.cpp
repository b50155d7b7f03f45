/*
 * exp_security.cpp
 *    CREATE USER statements with their quotas, label-security policies and the option lists and
 *    WHENEVER clause of unified audit policies. Names go quoted, texts as literals; the values the
 *    statements carry bare (verifiers, tablespace names, options) must be what they claim.
 */
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "exp_query_internal.h"
#include "exp_security_internal.h"
#include "exp_text_internal.h"

namespace {

constexpr CodUint32 kName = DUMP_NAME_SIZE;
// Characters of a stored password verifier, e.g. "S:3A0F...".
constexpr const CodChar kVerifierChars[] = ":+/=$._-*#";

// Raised before anything is appended, so the caller's SQL text is still intact.
CodResult overflow()
{
    COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
    return -1;
}

// condition narrows the option query to one kind of option; word is the keyword that opens the
// list in the statement.
struct AuditList {
    const CodChar* condition;
    const CodChar* word;
};

// Appends the condition to the caller's SQL, runs it on hStmt2 and writes the rows as one
// comma-separated list. sql->len stays grown afterwards, so a caller has to set it back before the
// next list; otherwise the conditions add up and contradict each other.
CodResult exportPolicyList(ExpContext* ctx, ExpPolicyDef* def, CodText* sql, CodUint32 capacity, CodBool* hasItems,
                           const AuditList& list, AuditOptType kind)
{
    size_t n = std::strlen(list.condition);
    // The extra byte is for the terminator: with len 100 and a condition of 40 characters,
    // capacity must be at least 141.
    if (sql->len + n + 1 > capacity) {
        return overflow();
    }
    std::memcpy(sql->str + sql->len, list.condition, n + 1);
    sql->len += static_cast<CodUint32>(n);
    ExpQuery q(ctx->pump->hStmt2);
    // The bindings follow the column order of the caller's select: top level, option, option type,
    // schema, object name.
    q.text(def->auditTopLevel, sizeof(def->auditTopLevel), "audit top level");
    q.text(def->auditOpt, sizeof(def->auditOpt), "audit option");
    q.text(def->auditOptType, sizeof(def->auditOptType), "audit option type");
    q.text(def->objSchema, sizeof(def->objSchema), "object schema");
    q.text(def->objName, sizeof(def->objName), "object name");
    if (q.open(sql->str, {}) != 0) {
        return -1;
    }
    ExpStream* s = &ctx->stream;
    bool first = true;
    return expFetchEach(q, [&] {
        // The keyword is written with the first row only, so a query without rows adds nothing to
        // the statement and leaves *hasItems as it was.
        if (expWriteString(s, first ? list.word : ",") != 0) {
            return -1;
        }
        first = false;
        *hasItems = COD_TRUE;
        // A role is a name and goes out as an identifier; the keyword check below applies only to
        // privileges and actions.
        if (kind == AUDIT_OPT_TYPE_ROLE) {
            return (expWriteString(s, " ") != 0 || expWriteIdent(s, def->auditOpt) != 0 || expWriteString(s, " ") != 0)
                       ? -1
                       : 0;
        }
        // The option enters the statement unquoted, so it is checked before it is written.
        if (expCheckBare(def->auditOpt, " _", true, "an audit option is not a keyword") != 0 ||
            expWriteFormat(s, " %s ", def->auditOpt) != 0) {
            return -1;
        }
        // Only object actions name a target: SELECT on HR.EMP continues with ON, the schema, a dot
        // and the object. Standard actions end with the option.
        if (kind == AUDIT_OPT_TYPE_ACTION && strcasecmp(def->auditOptType, "OBJECT ACTION") == 0 &&
            (expWriteString(s, " ON ") != 0 || expWriteIdent(s, def->objSchema) != 0 || expWriteString(s, ".") != 0 ||
             expWriteIdent(s, def->objName) != 0 || expWriteString(s, " ") != 0)) {
            return -1;
        }
        return 0;
    });
}

}  // namespace

// Uses hStmt2 because exportCreateUsers is still fetching users on hStmt1 when it calls this. Each
// quota row adds one clause, and a user without quotas adds nothing.
CodResult exportUserQuotas(ExpContext* ctx, const CodChar* user)
{
    CodChar name[kName] = {0};
    CodChar space[kName] = {0};
    CodInt64 maxSize = 0;
    CodInt64 minSize = 0;
    ExpQuery q(ctx->pump->hStmt2);
    q.text(name, kName, "user name");
    q.text(space, kName, "tablespace name");
    q.bigint(&maxSize, -1);
    q.bigint(&minSize, -1);
    if (q.open("select username, tablespace_name, max_bytes, min_bytes from dba_ts_quotas where username = :1",
               {user}) != 0) {
        return -1;
    }
    ExpStream* s = &ctx->stream;
    return expFetchEach(q, [&] {
        // A value of -1 stands for no limit. A maximum of 1048576 with a minimum of 0 gives QUOTA
        // 1048576 FLOOR 0 ON and the tablespace name.
        if (expWriteString(s, " QUOTA ") != 0 ||
            (maxSize == -1 ? expWriteString(s, "UNLIMITED")
                           : expWriteFormat(s, "%lu", static_cast<unsigned long>(maxSize))) != 0) {
            return -1;
        }
        // The SYSTEM tablespace gets its quota without a FLOOR part, whatever minimum was read.
        if (strcasecmp(space, "SYSTEM") != 0 &&
            (expWriteString(s, " FLOOR ") != 0 ||
             (minSize == -1 ? expWriteString(s, "UNLIMITED")
                            : expWriteFormat(s, "%lu", static_cast<unsigned long>(minSize))) != 0)) {
            return -1;
        }
        return (expWriteString(s, " ON ") != 0 || expWriteName(s, space) != 0) ? -1 : 0;
    });
}

// The bindings below must keep the order of the select list. The buffers are reused for every row,
// so each record is written completely inside the callback.
CodResult exportCreateUsers(ExpContext* ctx)
{
    CodChar user[kName] = {0};
    std::vector<CodChar> password(4096);
    CodChar space[kName] = {0};
    CodInt32 isSysUser = 0;
    CodChar profile[129] = {0};
    CodChar temp[kName] = {0};
    CodChar localTemp[kName] = {0};
    CodInt32 locked = 0;
    CodChar spaceSet[kName] = {0};
    ExpQuery q(ctx->pump->hStmt1);
    q.text(user, kName, "user name");
    q.text(password.data(), 4096, "password verifier");
    q.text(space, kName, "default tablespace");
    q.integer(&isSysUser, 0);
    q.text(profile, sizeof(profile), "profile");
    q.text(temp, kName, "temporary tablespace");
    q.text(localTemp, kName, "local temporary tablespace");
    q.integer(&locked, 0);
    q.text(spaceSet, kName, "tablespace set");
    if (q.open("select username, password, default_tablespace, decode(database_maintained, 'Y', 1, 0), profile, "
               "temporary_tablespace, local_temp_tablespace, decode(account_status, 'LOCKED', 1, 0), "
               "default_tablespace_set from dba_users order by username",
               {}) != 0) {
        return -1;
    }
    ExpStream* s = &ctx->stream;
    CodResult rc = expFetchEach(q, [&] {
        // Stands before the test for maintained users; moved below it, those users would be
        // missing from the owners.
        if (expOwnerAdd(&ctx->objMngr, user) != 0) {
            return -1;
        }
        // Returning 0 goes on to the next user without writing a record.
        if (isSysUser == 1) {
            return 0;
        }
        // The verifier goes into the statement as it is, so it is checked first, before any byte
        // of the user's record is written.
        if (expCheckBare(password.data(), kVerifierChars, true, "a password verifier is not a verifier") != 0) {
            return -1;
        }
        // The record is the user tag, the name and default tablespace as separate fields, then the
        // statement tag and the text closed by a NUL. The chain runs left to right and stops at
        // the first failure, so its order is the order in the dump. Optional clauses appear only
        // when their value is set or differs from the default, as with a profile other than
        // DEFAULT.
        if (expWriteU8(s, DUMP_TAG_USER) != 0 || expWriteStr(s, user) != 0 || expWriteStr(s, space) != 0 ||
            expWriteU8(s, DUMP_TAG_STATEMENT) != 0 || expWriteString(s, "CREATE USER ") != 0 ||
            expWriteIdent(s, user) != 0 ||
            (password[0] != '\0' &&
             (expWriteString(s, " IDENTIFIED BY VALUES ") != 0 || expWriteString(s, password.data()) != 0)) ||
            (temp[0] != '\0' && (expWriteString(s, " TEMPORARY TABLESPACE ") != 0 || expWriteName(s, temp) != 0)) ||
            (localTemp[0] != '\0' &&
             (expWriteString(s, " LOCAL TEMPORARY TABLESPACE ") != 0 || expWriteName(s, localTemp) != 0)) ||
            (spaceSet[0] != '\0' && std::strcmp(spaceSet, "USERS") != 0 &&
             (expWriteString(s, " DEFAULT TABLESPACE SET ") != 0 || expWriteIdent(s, spaceSet) != 0)) ||
            (std::strcmp(profile, "DEFAULT") != 0 &&
             (expWriteString(s, " PROFILE ") != 0 || expWriteIdent(s, profile) != 0)) ||
            (locked != 0 && expWriteString(s, " ACCOUNT LOCK") != 0) || exportUserQuotas(ctx, user) != 0 ||
            expWriteBytes(s, "", 1) != 0) {
            return -1;
        }
        // Counts only users whose record was written in full, not the maintained ones.
        ctx->summary.userCount++;
        return 0;
    });
    if (rc != 0) {
        return -1;
    }
    // Needs the complete list of owners, so it runs after the last row and only if the fetch
    // succeeded.
    expInitOwnerSet(&ctx->objMngr);
    return 0;
}

// The names and options are arguments of a procedure call, so they are written as literals, not as
// identifiers. As with users, the text ends with a NUL.
CodResult exportLbacPolicies(ExpContext* ctx)
{
    ExpLbacPolicyDef def = {};
    ExpQuery q(ctx->pump->hStmt1);
    q.text(def.policyName, sizeof(def.policyName), "policy name");
    q.text(def.columnName, sizeof(def.columnName), "column name");
    q.text(def.policyOptions, sizeof(def.policyOptions), "policy options");
    if (q.open("SELECT POLICY_NAME,COLUMN_NAME,POLICY_OPTIONS FROM DBA_SA_POLICIES", {}) != 0) {
        return -1;
    }
    ExpStream* s = &ctx->stream;
    return expFetchEach(q, [&] {
        return (expWriteU8(s, DUMP_TAG_LBAC_CALL) != 0 || expWriteU8(s, DUMP_TAG_STATEMENT) != 0 ||
                expWriteString(s, " CALL SA_SYSDBA.CREATE_POLICY (") != 0 || expWriteLiteral(s, def.policyName) != 0 ||
                expWriteString(s, ",") != 0 || expWriteLiteral(s, def.columnName) != 0 || expWriteString(s, ",") != 0 ||
                expWriteLiteral(s, def.policyOptions) != 0 || expWriteString(s, ")") != 0 ||
                expWriteBytes(s, "", 1) != 0)
                   ? -1
                   : 0;
    });
}

CodResult exportPolicyPrivs(ExpContext* ctx, ExpPolicyDef* def, CodText* sql, CodUint32 capacity, CodBool* hasItems)
{
    return exportPolicyList(ctx, def, sql, capacity, hasItems,
                            {" and AUDIT_OPTION_TYPE = 'SYSTEM PRIVILEGE' ", " PRIVILEGES "},
                            AUDIT_OPT_TYPE_PRIVILEGE);
}

// Takes both action types in one query, so they share one ACTIONS list; the option type of each
// row decides whether an object follows.
CodResult exportPolicyActions(ExpContext* ctx, ExpPolicyDef* def, CodText* sql, CodUint32 capacity, CodBool* hasItems)
{
    return exportPolicyList(ctx, def, sql, capacity, hasItems,
                            {" and AUDIT_OPTION_TYPE in ('STANDARD ACTION','OBJECT ACTION') ", " ACTIONS "},
                            AUDIT_OPT_TYPE_ACTION);
}

CodResult exportPolicyRole(ExpContext* ctx, ExpPolicyDef* def, CodText* sql, CodUint32 capacity, CodBool* hasItems)
{
    return exportPolicyList(ctx, def, sql, capacity, hasItems, {" and AUDIT_OPTION_TYPE = 'ROLE PRIVILEGE' ", " ROLES "},
                            AUDIT_OPT_TYPE_ROLE);
}

// When both flags are set, or neither, nothing is written and the call still succeeds. failure is
// read through its pointer and must not be null.
CodResult exportAuditCondition(ExpContext* ctx, CodBool success, const CodBool* failure)
{
    if (success && !*failure) {
        return expWriteString(&ctx->stream, " WHENEVER SUCCESSFUL ");
    }
    if (*failure && !success) {
        return expWriteString(&ctx->stream, " WHENEVER NOT SUCCESSFUL ");
    }
    return 0;
}

// Each id matches the kind its writer passes to exportPolicyList. All three extend the same SQL
// text, so a loop over them has to restore its length between calls.
const ExpPolicyDefItem gAuditOptType[3] = {
    {exportPolicyPrivs, AUDIT_OPT_TYPE_PRIVILEGE},
    {exportPolicyActions, AUDIT_OPT_TYPE_ACTION},
    {exportPolicyRole, AUDIT_OPT_TYPE_ROLE},
};

// A null list counts as empty. Items are compared as NUL-terminated text with case respected, so
// p1 does not match P1.
CodBool findAuditPolicyInList(List* list, const CodChar* name)
{
    for (CodUint32 i = 0; list != nullptr && i < list->count; ++i) {
        if (std::strcmp(static_cast<const CodChar*>(listGet(list, i)), name) == 0) {
            return COD_TRUE;
        }
    }
    return COD_FALSE;
}
