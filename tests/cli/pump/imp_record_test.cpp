// The record walk of an import over dumps built byte by byte from the file layout, with a callback
// table that records what each record hands on: which statements a mode runs, how a table's or an
// index's statement is put together from its clauses, what a table whose creation failed takes
// with it, and how an outline group's owner switch and its failures are dealt with.
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "cli/pump/imp_dump_builder.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "infra/error_fixture.h"
#include "infra/temp_dir.h"
#include "pump/import/imp_context_internal.h"
#include "pump/import/imp_exec_internal.h"

namespace {

// What the callbacks saw, and how the fakes answer.
struct Recorder {
    std::vector<std::string> calls;
    std::set<std::string> failingTables;   // their CREATE asks to skip the table
    std::set<std::string> existingUsers;   // found by the user and role checks
    std::string failingOwner;              // its switch fails with switchError
    CodError switchError = 0;
};

Recorder* gRec = nullptr;

CodResult recSql(ImpContext*, const CodChar* sql)
{
    gRec->calls.push_back(std::string("sql ") + sql);
    return 0;
}

CodResult recTableDef(ImpContext*, const CodChar* sql, const ImpTableDesc* desc, CodBool* ignoreCurrObj)
{
    gRec->calls.push_back(std::string("table ") + sql);
    *ignoreCurrObj = gRec->failingTables.count(desc->name) != 0 ? COD_TRUE : COD_FALSE;
    return 0;
}

CodResult recPlsql(ImpContext*, const CodChar* sql)
{
    gRec->calls.push_back(std::string("plsql ") + sql);
    return 0;
}

CodResult recSwitchOwner(ImpContext* ctx)
{
    if (impReadName(&ctx->stream, ctx->currOwner) != 0) {
        return -1;
    }
    std::memcpy(ctx->currSchema, ctx->currOwner, DUMP_NAME_SIZE);
    gRec->calls.push_back(std::string("owner ") + ctx->currOwner);
    if (gRec->failingOwner == ctx->currOwner) {
        COD_RAISE(gRec->switchError, "%s", "switch refused");
        return -1;
    }
    return 0;
}

CodResult recGrant(ImpContext*, const CodChar* sql, const CodChar* grantor, const CodChar* grantee)
{
    gRec->calls.push_back(std::string("grant ") + grantor + ">" + grantee + " " + sql);
    return 0;
}

void recProgress(ImpContext*, const CodChar* line)
{
    gRec->calls.push_back(std::string("progress ") + line);
}

CodResult recCheckSpace(ImpContext* ctx)
{
    CodText list = {};
    return impReadString2(&ctx->stream, &list);
}

CodResult recCheck(ImpContext*, const CodChar* name, CodBool* found)
{
    gRec->calls.push_back(std::string("check ") + name);
    *found = gRec->existingUsers.count(name) != 0 ? COD_TRUE : COD_FALSE;
    return 0;
}

CodResult recHandleErr(ImpContext*, const CodChar* sql)
{
    gRec->calls.push_back(std::string("error ") + sql);
    return 0;
}

const ImpCallback kRecording = {
    recSql,        recTableDef, recPlsql, recSwitchOwner, recGrant,    recProgress,
    recProgress,   recCheckSpace, recCheck, recCheck,     recHandleErr,
};

using Calls = std::vector<std::string>;

class ImpRecordTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        gRec = &rec_;
        ctx_.sqlBuf = sqlBuf_.data();
        ctx_.objectId = 0xFFFFFFFFu;
        ctx_.impSqlModeCtx.hd = -1;
        ctx_.callback = &kRecording;
        ASSERT_EQ(impCreateStream(&ctx_.stream), 0);
    }
    void TearDown() override
    {
        impDestroyStream(&ctx_.stream);
        gRec = nullptr;
        CleanErrorTest::TearDown();
    }
    // Walks the dump in mode; the walk's result.
    CodResult walk(const std::string& dump, ImportMode mode)
    {
        rec_.calls.clear();
        impCloseStream(&ctx_.stream);
        ctx_.objectId = 0xFFFFFFFFu;
        std::memset(ctx_.currOwner, 0, sizeof(ctx_.currOwner));
        ctx_.ignoreTables.clear();
        ctx_.impTabDepTypes.clear();
        EXPECT_EQ(impOpenStream(&ctx_.stream, dir_.write("in.dmp", dump).c_str()), 0);
        ctx_.mode = mode;
        return impReadSummary(&ctx_.stream, &ctx_.summary) != 0 ? -1 : importFile(&ctx_);
    }
    static void selectName(std::vector<ImpObjName>* list, const char* name)
    {
        ImpObjName entry = {};
        std::strcpy(entry.name, name);
        list->push_back(entry);
    }

    Recorder rec_;
    TempDir dir_;
    std::vector<CodChar> sqlBuf_ = std::vector<CodChar>(IMP_SQL_BUF_SIZE);
    ImpContext ctx_{};
};

// A table's statement: " TABLESPACE ", " SET " when sharded, the quoted tablespace, then the LOB
// clause, the distribution clause when sharded and the partition clause when partitioned, in that
// order; a clause the table's flags do not call for is not taken.
TEST_F(ImpRecordTest, ATablesStatementTakesItsClausesInOrder)
{
    struct Case {
        CodUint8 partitioned;
        CodUint8 sharded;
        std::vector<std::pair<CodUint8, const char*>> clauses;
        const char* expected;
    } cases[] = {
        {0, 0, {}, "table CREATE TABLE \"T\"(\"A\" INT) TABLESPACE \"USERS\""},
        {0, 0, {{DUMP_TAG_LOB_STORAGE, " LOB(\"A\") STORE AS (TABLESPACE \"L\")"}},
         "table CREATE TABLE \"T\"(\"A\" INT) TABLESPACE \"USERS\" LOB(\"A\") STORE AS (TABLESPACE \"L\")"},
        {1, 1,
         {{DUMP_TAG_LOB_STORAGE, " LOB(\"A\")"}, {DUMP_TAG_DISTRIBUTION, " DISTRIBUTE BY HASH(\"A\")"},
          {DUMP_TAG_PARTITION, " PARTITION BY HASH(\"A\") PARTITIONS 2"}},
         "table CREATE TABLE \"T\"(\"A\" INT) TABLESPACE  SET \"USERS\" LOB(\"A\") DISTRIBUTE BY HASH(\"A\")"
         " PARTITION BY HASH(\"A\") PARTITIONS 2"},
        // Not sharded, not partitioned: the clauses stay unread and the size entry passes them.
        {0, 0, {{DUMP_TAG_DISTRIBUTION, " DISTRIBUTE BY HASH(\"A\")"}},
         "table CREATE TABLE \"T\"(\"A\" INT) TABLESPACE \"USERS\""},
        {0, 0, {{DUMP_TAG_PARTITION, " PARTITION BY HASH(\"A\") PARTITIONS 2"}},
         "table CREATE TABLE \"T\"(\"A\" INT) TABLESPACE \"USERS\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        DumpBuilder d;
        d.owner("A");
        d.object(DUMP_TAG_TABLE).str("T").str("USERS").u8(c.partitioned).u8(c.sharded);
        d.stmt("CREATE TABLE \"T\"(\"A\" INT)");
        for (const auto& [tag, text] : c.clauses) {
            d.u8(tag).str(text);
        }
        d.u8(DUMP_TAG_ROWS).end();
        d.stmt("COMMENT ON TABLE \"T\" IS 'after'");
        ASSERT_EQ(walk(d.bytes(), IMP_MODE_FULL), 0) << codGetLastErrorMsg();
        EXPECT_EQ(rec_.calls, (Calls{"owner A", c.expected, "progress   Importing table T...",
                                     "sql COMMENT ON TABLE \"T\" IS 'after'"}));
    }
}

// The clauses a table's or an index's record appends come from the file as the statement does: one
// that ends the statement and starts another breaks the file before anything is run.
TEST_F(ImpRecordTest, AppendedClausesCannotStartAnotherStatement)
{
    struct Case {
        CodUint8 tag;
        CodUint8 clauseTag;
        const char* clause;
    } cases[] = {
        {DUMP_TAG_TABLE, DUMP_TAG_PARTITION, " PARTITION BY HASH(\"A\") PARTITIONS 2; GRANT DBA TO \"X\""},
        {DUMP_TAG_TABLE, DUMP_TAG_LOB_STORAGE, " LOB(\"A\") STORE AS (TABLESPACE \"L\");\nDROP USER \"X\""},
        {DUMP_TAG_TABLE, DUMP_TAG_DISTRIBUTION, " DISTRIBUTE BY HASH(\"A\"); DROP TABLE \"U\""},
        {DUMP_TAG_INDEX, DUMP_TAG_PARTITION, " LOCAL; GRANT DBA TO \"X\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.clause);
        DumpBuilder d;
        d.owner("A");
        d.object(c.tag).str("T").str("USERS").u8(1).u8(1);
        d.stmt(c.tag == DUMP_TAG_TABLE ? "CREATE TABLE \"T\"(\"A\" INT)" : "CREATE INDEX \"I\" ON \"T\"(\"A\")");
        d.u8(c.clauseTag).str(c.clause);
        if (c.tag == DUMP_TAG_TABLE) {
            d.u8(DUMP_TAG_ROWS);
        }
        d.end();
        EXPECT_EQ(walk(d.bytes(), IMP_MODE_FULL), -1);
        expectError(static_cast<CodError>(ERR_QAC_INVALID_PUMP_FILE_FORMAT),
                    "invalid file format, statement does not match its record");
        EXPECT_EQ(rec_.calls, (Calls{"owner A"}));
    }
}

// An index gets the TABLESPACE clause only when not sharded and its tablespace is named, and its
// partition clause when partitioned; an access constraint gets the clause when its flag is 0.
TEST_F(ImpRecordTest, IndexAndAccessConstraintTablespaceClauses)
{
    const std::string index = "CREATE INDEX \"I\" ON \"T\"(\"A\")";
    const std::string ac = "CREATE ACCESS CONSTRAINT \"AC\" ON \"T\"";
    struct Case {
        std::function<void(DumpBuilder&)> record;
        std::string expected;
    } cases[] = {
        {[&](DumpBuilder& d) { d.object(DUMP_TAG_INDEX).str("T").str("USERS").u8(0).u8(0).stmt(index); },
         "sql " + index + " TABLESPACE \"USERS\""},
        {[&](DumpBuilder& d) { d.object(DUMP_TAG_INDEX).str("T").str("").u8(0).u8(0).stmt(index); }, "sql " + index},
        {[&](DumpBuilder& d) { d.object(DUMP_TAG_INDEX).str("T").str("USERS").u8(0).u8(1).stmt(index); },
         "sql " + index},
        {[&](DumpBuilder& d) {
             d.object(DUMP_TAG_INDEX).str("T").str("USERS").u8(1).u8(0).stmt(index);
             d.u8(DUMP_TAG_PARTITION).str(" LOCAL");
         },
         "sql " + index + " TABLESPACE \"USERS\" LOCAL"},
        {[&](DumpBuilder& d) { d.object(DUMP_TAG_ACCESS_CONSTRAINT).str("T").str("USERS").str("AC").u8(0).stmt(ac); },
         "sql " + ac + " TABLESPACE \"USERS\""},
        {[&](DumpBuilder& d) { d.object(DUMP_TAG_ACCESS_CONSTRAINT).str("T").str("USERS").str("AC").u8(1).stmt(ac); },
         "sql " + ac},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        DumpBuilder d;
        d.owner("A");
        c.record(d);
        d.end();
        ASSERT_EQ(walk(d.bytes(), IMP_MODE_FULL), 0) << codGetLastErrorMsg();
        EXPECT_EQ(rec_.calls, (Calls{"owner A", c.expected}));
    }
}

// Which modes run the file-wide records, users and roles, public synonyms of types and database
// links.
TEST_F(ImpRecordTest, EachModeRunsTheRecordsItTakes)
{
    DumpBuilder d;
    d.u8(DUMP_TAG_SYS_PRIV).stmt("GRANT CREATE TABLE TO \"A\"");
    d.u8(DUMP_TAG_USER).str("A").str("").stmt("CREATE USER \"A\" IDENTIFIED BY VALUES S:0A");
    d.u8(DUMP_TAG_USER).str("OLD").str("USERS").stmt("CREATE USER \"OLD\" IDENTIFIED BY VALUES S:0B");
    d.u8(DUMP_TAG_ROLE).str("R").stmt("CREATE ROLE \"R\"");
    d.owner("A");
    d.object(DUMP_TAG_TYPE_SYNONYM).u32(1).stmt("CREATE PUBLIC SYNONYM \"S1\" FOR \"A\".\"TY\"").end();
    d.object(DUMP_TAG_TYPE_SYNONYM).u32(4).stmt("CREATE PUBLIC SYNONYM \"S4\" FOR \"A\".\"TY\"").end();
    d.object(DUMP_TAG_DBLINK).stmt("CREATE DATABASE LINK \"LA\" CONNECT TO \"U\" IDENTIFIED BY 'p' USING 'h'").end();
    d.owner("B");
    d.object(DUMP_TAG_DBLINK).stmt("CREATE DATABASE LINK \"LB\" CONNECT TO \"U\" IDENTIFIED BY 'p' USING 'h'").end();
    rec_.existingUsers = {"OLD"};
    selectName(&ctx_.users, "A");
    selectName(&ctx_.tables, "T");
    const std::string la = "sql CREATE DATABASE LINK \"LA\" CONNECT TO \"U\" IDENTIFIED BY 'p' USING 'h'";
    const std::string lb = "sql CREATE DATABASE LINK \"LB\" CONNECT TO \"U\" IDENTIFIED BY 'p' USING 'h'";
    struct Case {
        ImportMode mode;
        Calls expected;
    } cases[] = {
        {IMP_MODE_FULL,
         {"sql GRANT CREATE TABLE TO \"A\"", "check A", "sql CREATE USER \"A\" IDENTIFIED BY VALUES S:0A",
          "check OLD", "check R", "sql CREATE ROLE \"R\"", "owner A",
          "sql CREATE PUBLIC SYNONYM \"S4\" FOR \"A\".\"TY\"", la, "owner B", lb}},
        {IMP_MODE_USERS,
         {"owner A", "sql CREATE PUBLIC SYNONYM \"S1\" FOR \"A\".\"TY\"",
          "sql CREATE PUBLIC SYNONYM \"S4\" FOR \"A\".\"TY\"", la, "owner B"}},
        {IMP_MODE_TABLES, {"owner A", "owner B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        ctx_.users[0].existInFile = COD_FALSE;
        ASSERT_EQ(walk(d.bytes(), c.mode), 0) << codGetLastErrorMsg();
        EXPECT_EQ(rec_.calls, c.expected);
    }
}

// The objects of a table whose creation failed are passed over, its rows and comments with it,
// unless IGNORE lets them through; other tables' objects are not touched.
TEST_F(ImpRecordTest, ATableWhoseCreationFailedTakesItsObjectsWithIt)
{
    DumpBuilder d;
    d.owner("A");
    d.object(DUMP_TAG_TABLE).str("T").str("").u8(0).u8(0).stmt("CREATE TABLE \"T\"(\"A\" INT)");
    d.stmt("COMMENT ON TABLE \"T\" IS 'c'").u8(DUMP_TAG_ROWS).end();
    d.object(DUMP_TAG_INDEX).str("T").str("").u8(0).u8(0).stmt("CREATE INDEX \"I\" ON \"T\"(\"A\")").end();
    d.object(DUMP_TAG_CONSTRAINT).str("T").str("").stmt("ALTER TABLE \"T\" ADD CHECK (\"A\" > 0)").end();
    d.object(DUMP_TAG_TRIGGER).str("A").str("T").stmt("CREATE TRIGGER \"TR\" BEFORE INSERT ON \"T\" BEGIN NULL; END;");
    d.stmt("ALTER TRIGGER \"TR\" ENABLE").end();
    d.object(DUMP_TAG_INDEX).str("U").str("").u8(0).u8(0).stmt("CREATE INDEX \"J\" ON \"U\"(\"A\")").end();
    rec_.failingTables = {"T"};

    ctx_.ignore = COD_FALSE;
    ASSERT_EQ(walk(d.bytes(), IMP_MODE_FULL), 0) << codGetLastErrorMsg();
    EXPECT_EQ(rec_.calls, (Calls{"owner A", "table CREATE TABLE \"T\"(\"A\" INT)",
                                 "sql CREATE INDEX \"J\" ON \"U\"(\"A\")"}));

    ctx_.ignore = COD_TRUE;
    ASSERT_EQ(walk(d.bytes(), IMP_MODE_FULL), 0) << codGetLastErrorMsg();
    EXPECT_EQ(rec_.calls, (Calls{"owner A", "table CREATE TABLE \"T\"(\"A\" INT)",
                                 "sql CREATE INDEX \"I\" ON \"T\"(\"A\")", "sql ALTER TABLE \"T\" ADD CHECK (\"A\" > 0)",
                                 "plsql CREATE TRIGGER \"TR\" BEFORE INSERT ON \"T\" BEGIN NULL; END;",
                                 "sql ALTER TRIGGER \"TR\" ENABLE", "sql CREATE INDEX \"J\" ON \"U\"(\"A\")"}));
}

// A dependent type is created when its writer exported tables (mode 4) or the import takes tables,
// once per owner; after the types the table's statement must follow.
TEST_F(ImpRecordTest, DependentTypesAreCreatedOncePerOwnerInTheModesThatNeedThem)
{
    auto table = [](DumpBuilder& d, const char* name, CodUint32 writerMode) {
        d.object(DUMP_TAG_TABLE).str(name).str("").u8(0).u8(0);
        d.u8(DUMP_TAG_TYPE_ITEM).u32(writerMode).str("TY").stmt("CREATE TYPE \"TY\" AS OBJECT (A INT)");
        d.stmt(std::string("CREATE TABLE \"") + name + "\"(\"A\" \"TY\")").u8(DUMP_TAG_ROWS).end();
    };
    const std::string type = "plsql CREATE TYPE \"TY\" AS OBJECT (A INT)";
    DumpBuilder full;
    full.owner("A");
    table(full, "T1", 1);
    table(full, "T2", 4);
    table(full, "T3", 4);
    full.owner("B");
    table(full, "T4", 4);
    ctx_.dataOnly = COD_TRUE;  // types are the rows' and stay under DATA_ONLY
    ASSERT_EQ(walk(full.bytes(), IMP_MODE_FULL), 0) << codGetLastErrorMsg();
    EXPECT_EQ(rec_.calls, (Calls{"owner A", "progress   Importing table T1...", type, "progress   Importing table T2...",
                                 "progress   Importing table T3...", "owner B", type,
                                 "progress   Importing table T4..."}));
    ctx_.dataOnly = COD_FALSE;

    DumpBuilder tables;
    tables.owner("A");
    table(tables, "T1", 1);
    selectName(&ctx_.users, "A");
    selectName(&ctx_.tables, "T1");
    ASSERT_EQ(walk(tables.bytes(), IMP_MODE_TABLES), 0) << codGetLastErrorMsg();
    EXPECT_EQ(rec_.calls, (Calls{"owner A", type, "table CREATE TABLE \"T1\"(\"A\" \"TY\")",
                                 "progress   Importing table T1..."}));

    DumpBuilder stray;
    stray.owner("A");
    stray.object(DUMP_TAG_TABLE).str("T1").str("").u8(0).u8(0);
    stray.u8(DUMP_TAG_TYPE_ITEM).u32(4).str("TY").stmt("CREATE TYPE \"TY\" AS OBJECT (A INT)");
    stray.u8(DUMP_TAG_ROWS).end();
    EXPECT_EQ(walk(stray.bytes(), IMP_MODE_FULL), -1);
    expectError(static_cast<CodError>(ERR_QAC_INVALID_PUMP_FILE_FORMAT), "invalid file format, unexpected byte found");
}

// Tags that never start a record, and tags beyond the last, end the walk.
TEST_F(ImpRecordTest, TagsThatStartNoRecordBreakTheFile)
{
    for (int tag : {0, 4, 6, 10, 22, 27, 28, 33, 255}) {
        SCOPED_TRACE(tag);
        DumpBuilder d;
        d.u8(static_cast<CodUint8>(tag)).str("x");
        EXPECT_EQ(walk(d.bytes(), IMP_MODE_FULL), -1);
        expectError(static_cast<CodError>(ERR_QAC_INVALID_PUMP_FILE_FORMAT), "invalid file format, unknown section tag");
    }
}

// A table's statement and its clauses together stay within the 2 MiB statement buffer.
TEST_F(ImpRecordTest, ATableStatementBeyondTheBufferIsRefused)
{
    std::string head = "CREATE TABLE \"T\"(\"A\" INT)";
    std::string text = head + std::string(IMP_SQL_BUF_SIZE - head.size() - 12, ' ');
    DumpBuilder d;
    d.owner("A");
    d.object(DUMP_TAG_TABLE).str("T").str("USERS").u8(0).u8(0).stmt(text).u8(DUMP_TAG_ROWS).end();
    EXPECT_EQ(walk(d.bytes(), IMP_MODE_FULL), -1);
    expectError(static_cast<CodError>(ERR_CMM_MEMORY_OVERFLOW), "length of concat texts exceeds the buffer limit");
}

// An outline group runs its outlines after switching to its owner, in the whole-file mode only;
// the owner of the records around it is kept. A switch the server refuses turns the outlines into
// warnings and the walk goes on; a cut owner record or a broken import ends the walk.
TEST_F(ImpRecordTest, OutlineGroupsSwitchToTheirOwnerAndKeepTheSurroundingOne)
{
    auto group = [](const char* owner) {
        DumpBuilder d;
        d.owner("A");
        d.u8(DUMP_TAG_OUTLINE).owner(owner);
        d.stmt("CREATE OUTLINE \"O1\" ON SELECT 1 FROM DUAL").stmt("ALTER OUTLINE \"O1\" ENABLE");
        d.object(DUMP_TAG_VIEW_SEQ_SYN).stmt("CREATE SEQUENCE \"S\"").end();
        return d.bytes();
    };
    const std::string seq = "sql CREATE SEQUENCE \"S\"";
    ASSERT_EQ(walk(group("OL"), IMP_MODE_FULL), 0) << codGetLastErrorMsg();
    EXPECT_EQ(rec_.calls, (Calls{"owner A", "owner OL", "sql CREATE OUTLINE \"O1\" ON SELECT 1 FROM DUAL",
                                 "sql ALTER OUTLINE \"O1\" ENABLE", seq}));
    EXPECT_STREQ(ctx_.currOwner, "A");

    selectName(&ctx_.users, "A");
    ASSERT_EQ(walk(group("OL"), IMP_MODE_USERS), 0) << codGetLastErrorMsg();
    EXPECT_EQ(rec_.calls, (Calls{"owner A", seq}));
    EXPECT_STREQ(ctx_.currOwner, "A");

    ctx_.dataOnly = COD_TRUE;
    ASSERT_EQ(walk(group("OL"), IMP_MODE_FULL), 0) << codGetLastErrorMsg();
    EXPECT_EQ(rec_.calls, (Calls{"owner A"}));
    ctx_.dataOnly = COD_FALSE;

    rec_.failingOwner = "OL";
    rec_.switchError = ERR_CMM_INVALID_PARAMETER;
    ASSERT_EQ(walk(group("OL"), IMP_MODE_FULL), 0) << codGetLastErrorMsg();
    EXPECT_EQ(rec_.calls, (Calls{"owner A", "owner OL", seq}));
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(0));
    EXPECT_STREQ(ctx_.currOwner, "A");

    rec_.switchError = ERR_QAC_IMPORTING_BROKEN;
    EXPECT_EQ(walk(group("OL"), IMP_MODE_FULL), -1);
    EXPECT_EQ(rec_.calls, (Calls{"owner A", "owner OL"}));
    expectError(static_cast<CodError>(ERR_QAC_IMPORTING_BROKEN), "switch refused");

    // The file ends inside the group's owner name.
    DumpBuilder cut;
    cut.owner("A");
    cut.u8(DUMP_TAG_OUTLINE).u8(DUMP_TAG_OWNER);
    std::string dump = cut.bytes() + "OL";
    EXPECT_EQ(walk(dump, IMP_MODE_FULL), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INVALID_PUMP_FILE_FORMAT)) << codGetLastErrorMsg();
    codCleanError();
}

}  // namespace
