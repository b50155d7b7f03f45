/*
 * exp_security_internal.h
 *    Users, quotas, label-security policies and audit policy clauses of a full export, and the
 *    full sequence that writes them.
 */
#ifndef EXP_SECURITY_INTERNAL_H
#define EXP_SECURITY_INTERNAL_H

#include "exp_table_internal.h"

COD_EXTERN_C_BEGIN

typedef struct StExpLbacPolicyDef {
    CodChar policyName[DUMP_NAME_SIZE];
    CodChar columnName[DUMP_NAME_SIZE];
    CodChar policyOptions[256];
} ExpLbacPolicyDef;

/* One row of an audit policy's option query, shared by the option list writers. */
typedef struct StExpPolicyDef {
    CodChar policyName[DUMP_NAME_SIZE];
    CodChar auditOpt[DUMP_NAME_SIZE];
    CodChar objSchema[DUMP_NAME_SIZE];
    CodChar objName[DUMP_NAME_SIZE];
    CodChar auditOptType[18];
    CodChar evalOpt[10];
    CodChar objType[16];
    CodChar auditTopLevel[4];
    CodChar auditCond[4096];
} ExpPolicyDef;

typedef enum EnAuditOptType {
    AUDIT_OPT_TYPE_PRIVILEGE = 0,
    AUDIT_OPT_TYPE_ACTION = 1,
    AUDIT_OPT_TYPE_ROLE = 2,
} AuditOptType;

/* A writer of one option list of CREATE AUDIT POLICY; *hasItems set when it wrote an item. */
typedef struct StExpPolicyDefItem {
    CodResult (*writer)(ExpContext* ctx, ExpPolicyDef* def, CodText* sql, CodUint32 capacity, CodBool* hasItems);
    AuditOptType id;
} ExpPolicyDefItem;

/* The option list writers in the order their lists stand in the statement. */
extern const ExpPolicyDefItem gAuditOptType[3];

/* One tag-13 record per user not maintained by the database; every user becomes an owner. */
CodResult exportCreateUsers(ExpContext* ctx);
/* The user's QUOTA clauses, appended to the statement being written. */
CodResult exportUserQuotas(ExpContext* ctx, const CodChar* user);
/* One tag-31 record per label-security policy. */
CodResult exportLbacPolicies(ExpContext* ctx);
/* The PRIVILEGES, ACTIONS and ROLES lists of CREATE AUDIT POLICY; *hasItems set when one was written. */
CodResult exportPolicyPrivs(ExpContext* ctx, ExpPolicyDef* def, CodText* sql, CodUint32 capacity, CodBool* hasItems);
CodResult exportPolicyActions(ExpContext* ctx, ExpPolicyDef* def, CodText* sql, CodUint32 capacity, CodBool* hasItems);
CodResult exportPolicyRole(ExpContext* ctx, ExpPolicyDef* def, CodText* sql, CodUint32 capacity, CodBool* hasItems);
/* " WHENEVER SUCCESSFUL " or " WHENEVER NOT SUCCESSFUL " when exactly one is set. */
CodResult exportAuditCondition(ExpContext* ctx, CodBool success, const CodBool* failure);
/* True when the list of policy names (68-byte items) holds name, compared by bytes. */
CodBool findAuditPolicyInList(List* list, const CodChar* name);

/* The full mode: the whole database from the DBA views. */
CodResult exportFull(ExpContext* ctx);
CodResult exportProfiles(ExpContext* ctx);
/* Appends the name of a policy created with FORCE (68-byte items, the name cut to 67 bytes). */
CodResult expPolicyAdd(List* list, CodChar* policyName);
/* One CREATE AUDIT POLICY record per policy; those without audit items are noted in auditPolicies. */
CodResult exportCreatePolicy(ExpContext* ctx);
CodResult doExportOutlines(ExpContext* ctx, const CodChar* sql);

COD_EXTERN_C_END

#endif /* EXP_SECURITY_INTERNAL_H */
