/*
 * imp_statement_internal.h
 *    What each record of a dump may make the import run. A dump is outside input: a record's
 *    statement must be of the kind the export writes for its tag, one statement per text, so a
 *    forged dump cannot run anything else under the importing user's rights.
 */
#ifndef IMP_STATEMENT_INTERNAL_H
#define IMP_STATEMENT_INTERNAL_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef enum EnImpStmtKind {
    IMP_STMT_TABLE,             /* CREATE [DUPLICATED] [GLOBAL TEMPORARY] TABLE */
    IMP_STMT_TYPE,              /* CREATE TYPE, a table's dependent type */
    IMP_STMT_INDEX,             /* CREATE [UNIQUE|COLUMNAR|RTREE] INDEX */
    IMP_STMT_ALTER_TABLE,       /* ALTER TABLE */
    IMP_STMT_TRIGGER,           /* CREATE TRIGGER */
    IMP_STMT_ALTER_TRIGGER,     /* ALTER TRIGGER */
    IMP_STMT_VIEW_SEQ_SYN,      /* CREATE [FORCE] VIEW, MATERIALIZED VIEW, SEQUENCE, [PUBLIC] SYNONYM */
    IMP_STMT_USER,              /* CREATE USER */
    IMP_STMT_ROLE,              /* CREATE ROLE */
    IMP_STMT_GRANT,             /* GRANT */
    IMP_STMT_AUDIT_POLICY,      /* [CREATE] AUDIT POLICY */
    IMP_STMT_OUTLINE,           /* CREATE OUTLINE, ALTER OUTLINE */
    IMP_STMT_STORED_OBJECT,     /* CREATE of a program unit, or the creation of a job */
    IMP_STMT_SQL_MAP,           /* CREATE SQLMAP */
    IMP_STMT_PROFILE,           /* CREATE PROFILE */
    IMP_STMT_ALTER_USER,        /* ALTER USER */
    IMP_STMT_PUBLIC_SYNONYM,    /* CREATE PUBLIC SYNONYM */
    IMP_STMT_ACCESS_CONSTRAINT, /* CREATE ACCESS CONSTRAINT */
    IMP_STMT_DBLINK,            /* CREATE [PUBLIC] DATABASE LINK */
    IMP_STMT_LBAC_CALL,         /* CALL SA_... */
    IMP_STMT_RECORD_LEVEL,      /* COMMENT ON, ALTER TRIGGER: statements standing between records */
} ImpStmtKind;

/*
 * 0 when sql (len bytes, in the dump's charset) is one statement of kind; otherwise 8023
 * "invalid file format, statement does not match its record".
 */
CodResult impCheckStatement(ImpStmtKind kind, const CodChar* sql, CodUint32 len, CodUint16 charset);

COD_EXTERN_C_END

#endif /* IMP_STATEMENT_INTERNAL_H */
