// The record walk of an import in SQL-file mode over dumps built here byte by byte from the
// file layout (never by the export's writer), and over a dump the export wrote: what the script
// holds, what it leaves out, and that a forged record stops the walk and leaves no script.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "error/oxi_qac_errors.h"
#include "cli/pump/imp_dump_builder.h"
#include "infra/error_fixture.h"
#include "infra/temp_dir.h"
#include "pump/import/imp_context_internal.h"
#include "pump/import/imp_exec_internal.h"

namespace {

std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

class ImpWalkTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        ctx_.sqlBuf = sqlBuf_.data();
        ctx_.objectId = 0xFFFFFFFFu;
        ctx_.impSqlModeCtx.hd = -1;
        ASSERT_EQ(impCreateStream(&ctx_.stream), 0);
    }
    void TearDown() override
    {
        impDestroyStream(&ctx_.stream);
        CleanErrorTest::TearDown();
    }
    // Walks the dump with the SQL-file callbacks, in SQL-file mode unless mode says otherwise; the
    // script's text, or the walk's result in *rc.
    std::string script(const std::string& dump, CodResult* rc, ImportMode mode = IMP_MODE_SQL)
    {
        dumpPath_ = dir_.write("in.dmp", dump);
        EXPECT_EQ(impOpenStream(&ctx_.stream, dumpPath_.c_str()), 0);
        EXPECT_EQ(impSqlModeOpen(&ctx_, dumpPath_.c_str()), 0);
        ctx_.mode = mode;
        *rc = impReadSummary(&ctx_.stream, &ctx_.summary) != 0 ? -1 : importFile(&ctx_);
        EXPECT_EQ(dealOutFileWhenInSqlMode(&ctx_, *rc, dumpPath_.c_str()), *rc);
        impCloseStream(&ctx_.stream);
        return fileText(dumpPath_ + ".sql");
    }

    TempDir dir_;
    std::string dumpPath_;
    std::vector<CodChar> sqlBuf_ = std::vector<CodChar>(IMP_SQL_BUF_SIZE);
    ImpContext ctx_{};
};

TEST_F(ImpWalkTest, ScriptHoldsEveryStatementWithItsTerminatorAndNoGrants)
{
    DumpBuilder d;
    d.u8(DUMP_TAG_TABLESPACES).str("USERS");
    d.u8(DUMP_TAG_USER).str("XT_U").str("USERS").stmt("CREATE USER \"XT_U\" IDENTIFIED BY VALUES S:0A");
    d.u8(DUMP_TAG_ROLE).str("XT_R").stmt("CREATE ROLE \"XT_R\"");
    d.u8(DUMP_TAG_ROLE_GRANT).stmt("GRANT \"XT_R\" TO \"XT_U\"");
    d.owner("XT_U");
    d.object(DUMP_TAG_TABLE).str("T").str("USERS").u8(0).u8(0);
    d.u8(DUMP_TAG_TYPE_ITEM).u32(4).str("TY").stmt("CREATE TYPE \"TY\" AS OBJECT (A INT)");
    d.stmt("CREATE TABLE \"T\"(\"A\" \"TY\")").stmt("COMMENT ON TABLE \"T\" IS 'a;b'");
    // One INTEGER column and one row: passed over by the size entry, the rows are not the script's.
    d.u8(DUMP_TAG_ROWS).u8(DUMP_TAG_COLUMNS).u8(1).u8(0).u8(2).u8(4).u8(0).u8(4).u32(7).u8(DUMP_ROWS_END).end();
    d.object(DUMP_TAG_TABLE).str("T2").str("USERS").u8(0).u8(0);
    d.u8(DUMP_TAG_TYPE_ITEM).u32(4).str("TY").stmt("CREATE TYPE \"TY\" AS OBJECT (A INT)");  // once per owner
    d.stmt("CREATE TABLE \"T2\"(\"A\" INT)").u8(DUMP_TAG_ROWS).end();
    d.object(DUMP_TAG_INDEX).str("T").str("USERS").u8(0).u8(0).stmt("CREATE INDEX \"I\" ON \"T\"(\"A\")").end();
    d.object(DUMP_TAG_VIEW_SEQ_SYN).stmt("CREATE FORCE VIEW \"V\" AS SELECT 1 FROM DUAL").end();
    d.stmt("COMMENT ON TABLE \"V\" IS 'v'");
    d.object(DUMP_TAG_OBJECT_PRIV).str("XT_U").str("DEMO").stmt("GRANT SELECT ON \"T\" TO \"DEMO\"").end();
    d.object(DUMP_TAG_STORED_OBJECT).stmt("CREATE PROCEDURE \"P\" AS BEGIN NULL; END;").end();
    d.owner("PuBlic");  // no schema switch in any letter case
    d.object(DUMP_TAG_TYPE_SYNONYM).u32(1).stmt("CREATE PUBLIC SYNONYM \"TY\" FOR \"XT_U\".\"TY\"").end();
    // ROWS asked for: a script still takes no rows, none go to a server.
    ctx_.rows = COD_TRUE;
    CodResult rc = 0;
    std::string out = script(d.bytes(), &rc);
    ASSERT_EQ(rc, 0) << codGetLastErrorMsg();
    EXPECT_EQ(out,
              "CREATE USER \"XT_U\" IDENTIFIED BY VALUES S:0A DEFAULT TABLESPACE \"USERS\";\n"
              "CREATE ROLE \"XT_R\";\n"
              "GRANT \"XT_R\" TO \"XT_U\";\n"
              "ALTER SESSION SET CURRENT_SCHEMA = \"XT_U\";\n"
              "CREATE TYPE \"TY\" AS OBJECT (A INT)\n/\n"
              "CREATE TABLE \"T\"(\"A\" \"TY\") TABLESPACE \"USERS\";\n"
              "COMMENT ON TABLE \"T\" IS 'a;b';\n"
              "CREATE TABLE \"T2\"(\"A\" INT) TABLESPACE \"USERS\";\n"
              "CREATE INDEX \"I\" ON \"T\"(\"A\") TABLESPACE \"USERS\";\n"
              "CREATE FORCE VIEW \"V\" AS SELECT 1 FROM DUAL;\n"
              "COMMENT ON TABLE \"V\" IS 'v';\n"
              "CREATE PROCEDURE \"P\" AS BEGIN NULL; END;\n/\n");
    EXPECT_TRUE(std::filesystem::exists(dumpPath_));
    EXPECT_FALSE(std::filesystem::exists(dumpPath_ + ".sql.tmp"));
    struct stat st;
    ASSERT_EQ(stat((dumpPath_ + ".sql").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(ImpWalkTest, ForgedRecordsStopTheWalkAndLeaveNoScript)
{
    struct Case {
        std::string body;
        CodUint32 code;
        const char* message;
    } cases[] = {
        {std::string("\x0c\x03") + "GRANT DBA TO \"X\"" + std::string(1, '\0'), 8023,
         "invalid file format, statement does not match its record"},
        {std::string("\x03") + "COMMENT ON TABLE \"T\" IS 'x'; DROP USER \"SYSDBA\"" + std::string(1, '\0'), 8023,
         "invalid file format, statement does not match its record"},
        {std::string("\x04"), 8023, "invalid file format, unknown section tag"},
        {std::string("\x05") + std::string(68, 'O') + std::string(1, '\0'), 213,
         "source string's length(68) must less than the buffer size(68)"},
        // A table's rows are passed over by its size entry; without an index block the entry is 0,
        // which would lead back into the record.
        {std::string("\x02T\0USERS\0\0\0\x03", 12) + "CREATE TABLE \"T\"(\"A\" INT)" + std::string(1, '\0') + "\x04",
         8023, "invalid file format, invalid size index entry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        DumpBuilder d;
        CodResult rc = 0;
        std::string dump = d.bytes() + c.body;
        ctx_.objectId = 0xFFFFFFFFu;
        (void)script(dump, &rc);
        EXPECT_EQ(rc, -1);
        expectError(static_cast<CodError>(c.code), c.message);
        EXPECT_TRUE(std::filesystem::exists(dumpPath_));
        EXPECT_FALSE(std::filesystem::exists(dumpPath_ + ".sql"));
        EXPECT_FALSE(std::filesystem::exists(dumpPath_ + ".sql.tmp"));
    }
}

// Rows only: no DDL, no grant and no policy is run, but a table's dependent type is created for
// its rows and database links are, in the modes that take them.
TEST_F(ImpWalkTest, DataOnlyKeepsDependentTypesAndDatabaseLinks)
{
    DumpBuilder d;
    d.u8(DUMP_TAG_TABLESPACES).str("USERS");
    d.u8(DUMP_TAG_USER).str("XT_U").str("USERS").stmt("CREATE USER \"XT_U\" IDENTIFIED BY VALUES S:0A");
    d.u8(DUMP_TAG_ROLE).str("XT_R").stmt("CREATE ROLE \"XT_R\"");
    d.u8(DUMP_TAG_SYS_PRIV).stmt("GRANT CREATE TABLE TO \"XT_U\"");
    d.u8(DUMP_TAG_PROFILE).stmt("CREATE PROFILE \"PR\" LIMIT FAILED_LOGIN_ATTEMPTS 3");
    d.owner("XT_U");
    d.object(DUMP_TAG_TABLE).str("T").str("USERS").u8(0).u8(0);
    d.u8(DUMP_TAG_TYPE_ITEM).u32(4).str("TY").stmt("CREATE TYPE \"TY\" AS OBJECT (A INT)");
    d.stmt("CREATE TABLE \"T\"(\"A\" \"TY\")").stmt("COMMENT ON TABLE \"T\" IS 'c'").u8(DUMP_TAG_ROWS).end();
    d.stmt("COMMENT ON TABLE \"T\" IS 'd'");
    d.object(DUMP_TAG_INDEX).str("T").str("USERS").u8(0).u8(0).stmt("CREATE INDEX \"I\" ON \"T\"(\"A\")").end();
    d.object(DUMP_TAG_CONSTRAINT).str("T").str("USERS").stmt("ALTER TABLE \"T\" ADD CHECK (\"A\" IS NOT NULL)").end();
    d.object(DUMP_TAG_TABLE_PRIV).str("T").str("USERS").str("XT_U").str("DEMO").stmt("GRANT SELECT ON \"T\" TO \"DEMO\"");
    d.end();
    d.object(DUMP_TAG_OBJECT_PRIV).str("XT_U").str("DEMO").stmt("GRANT SELECT ON \"T\" TO \"DEMO\"").end();
    d.object(DUMP_TAG_VIEW_SEQ_SYN).stmt("CREATE SEQUENCE \"S\"").end();
    d.object(DUMP_TAG_STORED_OBJECT).stmt("CREATE PROCEDURE \"P\" AS BEGIN NULL; END;").end();
    d.object(DUMP_TAG_TRIGGER).str("XT_U").str("T").stmt("CREATE TRIGGER \"TR\" BEFORE INSERT ON \"T\" BEGIN NULL; END;");
    d.stmt("ALTER TRIGGER \"TR\" ENABLE").end();
    d.object(DUMP_TAG_DBLINK).stmt("CREATE DATABASE LINK \"L\" CONNECT TO \"U\" IDENTIFIED BY 'p' USING 'h'").end();
    d.owner("PUBLIC");
    d.object(DUMP_TAG_TYPE_SYNONYM).u32(4).stmt("CREATE PUBLIC SYNONYM \"TY\" FOR \"XT_U\".\"TY\"").end();
    ctx_.dataOnly = COD_TRUE;
    CodResult rc = 0;
    std::string out = script(d.bytes(), &rc);
    ASSERT_EQ(rc, 0) << codGetLastErrorMsg();
    EXPECT_EQ(out,
              "ALTER SESSION SET CURRENT_SCHEMA = \"XT_U\";\n"
              "CREATE TYPE \"TY\" AS OBJECT (A INT)\n/\n"
              "CREATE DATABASE LINK \"L\" CONNECT TO \"U\" IDENTIFIED BY 'p' USING 'h';\n");
}

// In table mode the records no table owns are passed over by their size entries, their bodies
// unread: bodies no record could hold do not stop the walk.
TEST_F(ImpWalkTest, TableModePassesOverTriggersStoredObjectsSequencesAndObjectGrantsUnread)
{
    DumpBuilder d;
    d.owner("XT_U");
    for (CodUint8 tag : {DUMP_TAG_TRIGGER, DUMP_TAG_STORED_OBJECT, DUMP_TAG_VIEW_SEQ_SYN, DUMP_TAG_OBJECT_PRIV}) {
        d.object(tag).u8(0x7f).u8(0x7f).u8(0x7f).end();
    }
    d.object(DUMP_TAG_TABLE).str("T").str("USERS").u8(0).u8(0).stmt("CREATE TABLE \"T\"(\"A\" INT)");
    d.u8(DUMP_TAG_ROWS).end();
    d.object(DUMP_TAG_TABLE).str("OTHER").str("USERS").u8(0).u8(0).stmt("CREATE TABLE \"OTHER\"(\"A\" INT)");
    d.u8(DUMP_TAG_ROWS).end();
    ImpObjName table = {};
    std::strcpy(table.name, "T");
    ctx_.tables.push_back(table);
    CodResult rc = 0;
    std::string out = script(d.bytes(), &rc, IMP_MODE_TABLES);
    ASSERT_EQ(rc, 0) << codGetLastErrorMsg();
    EXPECT_EQ(out,
              "ALTER SESSION SET CURRENT_SCHEMA = \"XT_U\";\n"
              "CREATE TABLE \"T\"(\"A\" INT) TABLESPACE \"USERS\";\n");
    EXPECT_TRUE(ctx_.tables[0].existInFile);
}

// A script that cannot take its name is no success: it is removed and the dump stays.
TEST_F(ImpWalkTest, AScriptThatCannotTakeItsNameFailsAndIsRemoved)
{
    DumpBuilder d;
    d.owner("XT_U");
    dumpPath_ = dir_.write("in.dmp", d.bytes());
    std::filesystem::create_directories(dumpPath_ + ".sql/occupied");
    ASSERT_EQ(impOpenStream(&ctx_.stream, dumpPath_.c_str()), 0);
    ASSERT_EQ(impSqlModeOpen(&ctx_, dumpPath_.c_str()), 0);
    ASSERT_EQ(impReadSummary(&ctx_.stream, &ctx_.summary), 0);
    ASSERT_EQ(importFile(&ctx_), 0) << codGetLastErrorMsg();
    EXPECT_EQ(dealOutFileWhenInSqlMode(&ctx_, 0, dumpPath_.c_str()), -1);
    EXPECT_NE(codGetErrorCode(), 0);
    codCleanError();
    EXPECT_FALSE(std::filesystem::exists(dumpPath_ + ".sql.tmp"));
    EXPECT_TRUE(std::filesystem::exists(dumpPath_ + ".sql/occupied"));
    EXPECT_TRUE(std::filesystem::exists(dumpPath_));
}

}  // namespace
