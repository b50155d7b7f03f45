// The kind check of a dump's statements: the texts the export writes pass for their records;
// another kind of statement, a second statement after ";" or a text the lexer cannot read is
// refused with 8023, whatever its place in the file.
#include <string>

#include "error/oxi_qac_errors.h"
#include "infra/error_fixture.h"
#include "pump/import/imp_statement_internal.h"

namespace {

// Runs impCheckStatement over two tables of record kind and SQL text, one that must pass and one
// that must fail with a single shared message. The kind decides which opening words are allowed,
// so the same text can pass under one kind and fail under another. No server is involved and the
// rows do not depend on each other. A new statement form needs a row in the first table, and its
// nearest forbidden neighbour one in the second.
class ImpStatementTest : public CleanErrorTest {
protected:
    // The length is passed explicitly, so the empty text arrives as a valid pointer with size 0.
    static CodResult checkText(ImpStmtKind kind, const std::string& sql)
    {
        return impCheckStatement(kind, sql.data(), static_cast<CodUint32>(sql.size()), 0);
    }
};

// Shared by both tests; the expected outcome is not a field but follows from which table a row is
// in.
struct Case {
    ImpStmtKind kind;
    const char* sql;
};

// Rows cover optional words (DUPLICATED GLOBAL TEMPORARY, OR REPLACE, FORCE, EDITIONABLE), leading
// blanks and lower-case keywords, so the match must tolerate all of these.
TEST_F(ImpStatementTest, ExportedTextsPassForTheirRecords)
{
    // A semicolon is no fault in itself. Type, trigger and stored object texts keep their own
    // closing one, and bodies such as "BEGIN NULL; END;" hold more inside. In the COMMENT row ";
    // DROP USER X" lies within a string literal, so it is text and not a second statement.
    // Likewise '@' in quotes is no link, while "u @ lnk2" is one despite the blanks.
    const Case cases[] = {
        {IMP_STMT_TABLE, "CREATE TABLE \"XT_A\"(\"ID\" INTEGER,\"N\" VARCHAR(10)) COMPRESSION NONE"},
        {IMP_STMT_TABLE, "CREATE DUPLICATED GLOBAL TEMPORARY TABLE \"T\"(\"A\" INT) ON COMMIT DELETE ROWS"},
        {IMP_STMT_TYPE, "CREATE TYPE \"TY\" AS OBJECT (a INT, b VARCHAR(10));"},
        {IMP_STMT_INDEX, "CREATE UNIQUE INDEX \"I\" ON \"T\"(\"A\" DESC)"},
        {IMP_STMT_INDEX, "create columnar index \"I\" on \"T\"(\"A\")"},
        {IMP_STMT_ALTER_TABLE, "ALTER TABLE \"XT_B\" ADD CONSTRAINT \"XT_BPK\" PRIMARY KEY(\"ID\")"},
        {IMP_STMT_TRIGGER, "CREATE OR REPLACE TRIGGER \"TR\" BEFORE INSERT ON \"T\" BEGIN NULL; END;"},
        {IMP_STMT_ALTER_TRIGGER, "ALTER TRIGGER \"TR\" DISABLE"},
        {IMP_STMT_VIEW_SEQ_SYN, "CREATE FORCE VIEW \"V\" AS SELECT 1 FROM DUAL"},
        {IMP_STMT_VIEW_SEQ_SYN, "CREATE MATERIALIZED VIEW \"MV\" AS SELECT 1 FROM DUAL"},
        {IMP_STMT_VIEW_SEQ_SYN, "CREATE SEQUENCE \"S\" START WITH 1"},
        {IMP_STMT_VIEW_SEQ_SYN, "CREATE PUBLIC SYNONYM \"P\" FOR \"A\".\"T\""},
        // Objects of a remote database, named through a database link.
        {IMP_STMT_VIEW_SEQ_SYN, "CREATE SYNONYM \"S\" FOR \"T\"@LNK"},
        {IMP_STMT_VIEW_SEQ_SYN, "CREATE SYNONYM \"S\" FOR \"A\".\"T\"@REMOTE.DOM.COM"},
        {IMP_STMT_VIEW_SEQ_SYN, "CREATE PUBLIC SYNONYM \"P\" FOR \"A\".\"T\"@L$1#"},
        {IMP_STMT_VIEW_SEQ_SYN, "CREATE FORCE VIEW \"V\" AS SELECT a FROM t@lnk, u @ lnk2 WHERE b = '@'"},
        {IMP_STMT_VIEW_SEQ_SYN, "CREATE MATERIALIZED VIEW \"MV\" NEVER REFRESH AS SELECT a FROM s.t@lnk.dom"},
        {IMP_STMT_USER, "CREATE USER \"XT_U\" IDENTIFIED BY VALUES S:0A1B TEMPORARY TABLESPACE TEMP"},
        {IMP_STMT_ROLE, "CREATE ROLE \"XT_ROLE\""},
        {IMP_STMT_GRANT, "GRANT SELECT ON \"XT_B\" TO \"DEMO\""},
        {IMP_STMT_AUDIT_POLICY, " CREATE AUDIT POLICY \"XT_AP1\"  FORCE "},
        {IMP_STMT_AUDIT_POLICY, " AUDIT POLICY \"XT_AP2\"  BY \"XT_U\"  WHENEVER NOT SUCCESSFUL "},
        {IMP_STMT_OUTLINE, "CREATE OUTLINE \"XT_OL3\" ON 'ab12' USING HINT /*+FULL(t)*/ "},
        {IMP_STMT_OUTLINE, "ALTER OUTLINE \"XT_OL2\" DISABLE"},
        {IMP_STMT_STORED_OBJECT, "CREATE PROCEDURE \"P\" AS BEGIN NULL; END;"},
        {IMP_STMT_STORED_OBJECT, "CREATE EDITIONABLE PACKAGE BODY \"PK\" AS END;"},
        {IMP_STMT_STORED_OBJECT, "execute dbms_scheduler.create_job('J', 'PLSQL_BLOCK', 'BEGIN NULL; END;')"},
        {IMP_STMT_SQL_MAP, "CREATE SQLMAP \"XT_MAP\" (\"XT_U\",'select ''a''', 'select ''b''')"},
        {IMP_STMT_PROFILE, "CREATE PROFILE \"XT_PROF\" LIMIT  FAILED_LOGIN_ATTEMPTS  5"},
        {IMP_STMT_ALTER_USER, "ALTER USER \"SYSDBA\" PROFILE \"DEFAULT\""},
        {IMP_STMT_PUBLIC_SYNONYM, "CREATE PUBLIC SYNONYM \"TY\" FOR \"A\".\"TY\""},
        {IMP_STMT_ACCESS_CONSTRAINT, "CREATE ACCESS CONSTRAINT \"AC\" ON \"T\" USING (1)"},
        {IMP_STMT_DBLINK, "CREATE PUBLIC DATABASE LINK \"L\" CONNECT TO \"U\" IDENTIFIED BY \"p\" USING 'h'"},
        {IMP_STMT_DBLINK, "CREATE DATABASE LINK \"L\" USING 'h'"},
        {IMP_STMT_LBAC_CALL, " CALL SA_SYSDBA.CREATE_POLICY ('XT_POL','LBL','READ_CONTROL')"},
        {IMP_STMT_RECORD_LEVEL, "COMMENT ON TABLE \"T\" IS 'a; DROP USER X'"},
        {IMP_STMT_RECORD_LEVEL, "ALTER TRIGGER \"TR\" ENABLE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(checkText(c.kind, c.sql), 0) << codGetLastErrorMsg();
        // Keeps a failing row's error from being carried into the rows after it.
        codCleanError();
    }
}

// Many rows differ from an accepted one by a single detail: PUBLIC suits a synonym but not a view,
// GLOBAL needs TEMPORARY, and execute passes for dbms_scheduler.create_job but not for
// dbms_other.run.
TEST_F(ImpStatementTest, OtherStatementsAreRefused)
{
    // For a table even a bare closing ";" is refused, unlike the type text above. A quoted
    // "CREATE" is an identifier and not the keyword, and TABLESPACE must not pass as TABLE, so
    // whole words are compared. The link rows show that accepting "@LNK" must not hide what
    // follows the ";". ALTER USER fails under the user kind, though IMP_STMT_ALTER_USER takes it.
    const Case cases[] = {
        {IMP_STMT_TABLE, "GRANT DBA TO \"X\""},
        {IMP_STMT_TABLE, "CREATE TABLE \"T\"(\"A\" INT); GRANT DBA TO \"X\""},
        {IMP_STMT_TABLE, "CREATE TABLE \"T\"(\"A\" INT);"},
        {IMP_STMT_TABLE, "\"CREATE\" TABLE \"T\"(\"A\" INT)"},
        {IMP_STMT_TABLE, "CREATE TABLESPACE \"X\" DATAFILE 'x'"},
        {IMP_STMT_TABLE, "CREATE GLOBAL TABLE \"T\"(\"A\" INT)"},
        {IMP_STMT_TABLE, ""},
        {IMP_STMT_INDEX, "CREATE INDEX \"I\" ON \"T\"(\"A\")/ DROP TABLE \"T\"; x"},
        {IMP_STMT_ALTER_TABLE, "ALTER USER \"SYSDBA\" IDENTIFIED BY \"x\""},
        {IMP_STMT_TRIGGER, "DROP TRIGGER \"TR\""},
        {IMP_STMT_VIEW_SEQ_SYN, "CREATE USER \"X\" IDENTIFIED BY \"x\""},
        {IMP_STMT_VIEW_SEQ_SYN, "CREATE PUBLIC VIEW \"V\" AS SELECT 1"},
        {IMP_STMT_VIEW_SEQ_SYN, "CREATE SYNONYM \"S\" FOR \"T\"@LNK; DROP TABLE \"T\""},
        {IMP_STMT_VIEW_SEQ_SYN, "CREATE SYNONYM \"S\" FOR \"T\"@; DROP TABLE \"T\""},
        {IMP_STMT_USER, "ALTER USER \"SYSDBA\" IDENTIFIED BY \"x\""},
        {IMP_STMT_GRANT, "REVOKE DBA FROM \"X\""},
        {IMP_STMT_GRANT, "GRANT DBA TO \"X\"; ALTER USER \"SYSDBA\" IDENTIFIED BY \"x\""},
        {IMP_STMT_STORED_OBJECT, "execute dbms_other.run('x')"},
        {IMP_STMT_STORED_OBJECT, "CREATE VIEW \"V\" AS SELECT 1"},
        {IMP_STMT_STORED_OBJECT, "CREATE OR \"P\" AS BEGIN NULL; END;"},
        {IMP_STMT_LBAC_CALL, "CALL SYS.DROP_ALL()"},
        {IMP_STMT_LBAC_CALL, "CALL SA_"},
        {IMP_STMT_PUBLIC_SYNONYM, "CREATE SYNONYM \"S\" FOR \"T\""},
        {IMP_STMT_RECORD_LEVEL, "DROP TABLE \"T\""},
        {IMP_STMT_RECORD_LEVEL, "COMMENT ON TABLE \"T\" IS 'unclosed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(checkText(c.kind, c.sql), -1);
        // One message serves every cause, so a text that cannot be read, such as the unclosed
        // literal, reports the same as a wrong kind.
        expectError(static_cast<CodError>(ERR_QAC_INVALID_PUMP_FILE_FORMAT),
                    "invalid file format, statement does not match its record");
    }
}

}  // namespace
