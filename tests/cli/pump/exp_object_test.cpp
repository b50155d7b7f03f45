// The object writers against zortestd: stored program units with their source heads rewritten,
// triggers with their ALTER TRIGGER, the counters, the size index entries of units without a
// source row, and the loading of object and dependency lists. The writers read the server's
// dictionary views, filled through their catalogue tables: the units are owned by S and granted
// to the login user DEMO, so that its ALL_ views show them. The pump's connection is the session's.
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "cli/exec/exec_fixture.h"
#include "cli/pump/dump_bytes.h"
#include "cli/pump/export_dump.h"
#include "cli/pump/pump_server.h"
#include "pump/export/exp_object_internal.h"

namespace {

// Fills the server's catalogue tables with rows, describes the objects to export with add(), runs
// the writers and compares the finished dump byte for byte, along with the counters in the summary
// and the size array. The fixture joins an ExportDump to the connection of the base class, so the
// pump borrows its connection and statements and must give them up before the dump is released.
// Writers for other kinds of object are reached through the global table gExpObjectWriterOps,
// which is saved, reset for each test and put back afterwards. Catalogue rows outlive a test:
// SetUp removes those of S, and a test that adds others removes them itself.
class ExpObjectTest : public ExecTest {
protected:
    void SetUp() override
    {
        ExecTest::SetUp();
        // Taken before the first assertion here, so that TearDown has the real table to put back
        // even when a later step ends the set-up early.
        saved_ = gExpObjectWriterOps;
        login(pumpServer());
        dump_.open(env_);
        ctx_ = dump_.ctx;
        pump_ = dump_.pump;
        handle_ = dump_.handle;
        pump_->hConn = conn_;
        pump_->hStmt1 = newStmt();
        pump_->hStmt2 = newStmt();
        run("DELETE FROM zts_cat_source WHERE OWNER = 'S'");
        run("DELETE FROM zts_cat_tab_privs WHERE OWNER = 'S'");
        // Goes by the table's owner, because trigger() enters DEMO as the owner of the trigger and
        // S as the owner of its table.
        run("DELETE FROM zts_cat_triggers WHERE TABLE_OWNER = 'S'");
        ASSERT_EQ(expOwnerAdd(&ctx_->objMngr, "S"), 0);
        expInitOwnerSet(&ctx_->objMngr);
        // Hooks start out empty; a test that needs one of these writers installs just that one.
        gExpObjectWriterOps = ExpObjectWriterOps{};
    }
    void TearDown() override
    {
        gExpObjectWriterOps = saved_;
        // The connection and statements belong to the session (none when the set-up stopped early).
        if (pump_ != nullptr) {
            pump_->hConn = nullptr;
            pump_->hStmt1 = nullptr;
            pump_->hStmt2 = nullptr;
        }
        // Comes after the borrowed handles are cleared and before the base class ends the session
        // they belong to.
        dump_.release();
        ExecTest::TearDown();
    }
    // The text is put between quotes without escaping, so a caller has to double each quote inside
    // it: ''x.so'' is stored as 'x.so'.
    void source(const std::string& name, const std::string& type, const std::string& text)
    {
        sourceOf(name, type, "'" + text + "'");
    }
    // A unit of S, its text the SQL expression, granted to DEMO.
    void sourceOf(const std::string& name, const std::string& type, const std::string& textExpr)
    {
        run("INSERT INTO zts_cat_source (OWNER, NAME, TYPE, TEXT) VALUES ('S', '" + name + "', '" + type + "', " +
            textExpr + ")");
        // The grant names the type as well, so a package and its body, which share a name, each
        // get their own row.
        run("INSERT INTO zts_cat_tab_privs VALUES ('S', 'DEMO', 'EXECUTE', 'S', '" + name + "', 'NO', '" + type + "')");
    }
    // A trigger of DEMO on S's table.
    void trigger(const std::string& name, const std::string& status)
    {
        run("INSERT INTO zts_cat_triggers VALUES ('DEMO', '" + name + "', 'S', 'TAB', '" + status + "')");
    }
    // Returns the entry in the context's list, not the local descriptor. It is found at count - 1,
    // which relies on expObjectAdd appending. Callers keep several of these pointers while adding
    // more objects.
    ExpObject* add(const char* name, const char* type)
    {
        ExpObjectDesc d{};
        // snprintf returns the length before any cut, so the length fields match the text only
        // while the names fit their buffers.
        d.ownerLen = snprintf(d.owner, sizeof(d.owner), "S");
        d.nameLen = snprintf(d.name, sizeof(d.name), "%s", name);
        d.typeLen = snprintf(d.type, sizeof(d.type), "%s", type);
        // EXPECT and not ASSERT, since a fatal assertion cannot be used in a function that returns
        // a value.
        EXPECT_EQ(expObjectAdd(&ctx_->objMngr, &d), 0);
        return static_cast<ExpObject*>(listGet(ctx_->objMngr.objects, ctx_->objMngr.objects->count - 1));
    }
    std::string finished() { return dump_.finished(); }

    ExportDump dump_;
    ExpObjectWriterOps saved_ = {};
    QacHandle handle_ = nullptr;
    QacPump* pump_ = nullptr;
    ExpContext* ctx_ = nullptr;
};

// Three units cover the forms of a source head: CREATE OR REPLACE with an owner, no CREATE at all,
// and a library. The fourth, Q, has no source row and must succeed without leaving a record.
TEST_F(ExpObjectTest, StoredUnitsBecomePlainCreatesAndAMissingSourceTakesNoNumber)
{
    source("P", "PROCEDURE", "CREATE OR REPLACE EDITIONABLE PROCEDURE S.P IS BEGIN NULL; END;");
    source("F", "UDF", "FUNCTION F RETURN INT IS BEGIN RETURN 1; END;");
    source("L", "LIBRARY", "CREATE OR REPLACE LIBRARY S.L AS ''x.so'';");
    ExpObject* p = add("P", "PROCEDURE");
    ExpObject* missing = add("Q", "PROCEDURE");
    ExpObject* f = add("F", "UDF");
    ExpObject* l = add("L", "LIBRARY");
    for (ExpObject* o : {p, missing, f, l}) {
        ASSERT_EQ(exportObject(ctx_, o), 0) << o->name << ": " << codGetLastErrorMsg();
    }
    // P, F and L take the numbers; Q is exported between them and leaves no gap.
    EXPECT_EQ(ctx_->objectId, 3u);
    EXPECT_EQ(ctx_->summary.procedureCount, 2u);  // counted after success, the missing one too
    EXPECT_EQ(ctx_->summary.functionCount, 1u);
    EXPECT_EQ(ctx_->summary.libraryCount, 1u);
    std::string got = finished();

    // OR REPLACE and the owner prefix are overwritten with blanks, not cut out: twelve spaces
    // follow CREATE (ten blanks and the two separators) and three stand before P (one separator
    // and two blanks for "S."). F had no CREATE and gets one in front, while the library keeps its
    // S. prefix.
    const std::string sp = "CREATE            EDITIONABLE PROCEDURE   P IS BEGIN NULL; END;";
    const std::string sf = "CREATE FUNCTION F RETURN INT IS BEGIN RETURN 1; END;";
    const std::string sl = "CREATE            LIBRARY S.L AS 'x.so';";
    Bytes header;
    // Each counter is a byte followed by three zeros, a little-endian 32-bit number. The magic and
    // 24 zeros reach offset 32, where the 2 stands for P and Q; the functions follow at 36, and 11
    // zeros after the byte at 36 lead to 48 for the library.
    header.u64(DUMP_MAGIC_NUMBER).zero(24).u8(2).zero(3).u8(1).zero(11).u8(1).zero(3);
    // Zeros fill the header up to its last eight bytes, where the magic number is repeated.
    header.zero(DUMP_HEADER_SIZE - 8 - header.size()).u64(DUMP_MAGIC_NUMBER);
    Bytes want;
    // The size index has 1024 slots of eight bytes, three used and 1021 zero. A size leaves out
    // the record's tag byte 21 and counts what follows it: the byte 3, the text and the one byte
    // that str adds, hence the text plus 2.
    want.u8(1).u64(sp.size() + 2).u64(sf.size() + 2).u64(sl.size() + 2).zero(8 * 1021);
    // The owner is written once, ahead of the first record, and holds for the two that follow.
    want.u8(5).str("S");
    want.u8(21).u8(3).str(sp).u8(21).u8(3).str(sf).u8(21).u8(3).str(sl);
    ASSERT_EQ(got.size(), DUMP_HEADER_SIZE + want.size());
    // Header: procedures at 32, functions at 36, libraries at 48, the dump's length at 96; the
    // charset at 15 is the test's 0.
    std::string head = header.get();
    // The length is known only when the dump is finished, so it is copied over the zeros of the
    // expected header here.
    CodUint64 length = got.size();
    std::memcpy(head.data() + offsetof(ExpSummary, fileSize), &length, sizeof(length));
    EXPECT_TRUE(got.substr(0, DUMP_HEADER_SIZE) == head);
    EXPECT_EQ(got.substr(DUMP_HEADER_SIZE), want.get());
}

// Both units are called PK and are told apart by type alone. The body's source lacks CREATE, so it
// also shows that the two-word keyword PACKAGE BODY is recognised when the owner after it is
// blanked.
TEST_F(ExpObjectTest, PackagesAndTheirBodiesAreCountedApartAndTheBodyKeepsItsKeyword)
{
    source("PK", "PACKAGE", "CREATE OR REPLACE PACKAGE S.PK AS END;");
    source("PK", "PACKAGE BODY", "PACKAGE BODY S.PK AS END;");
    ASSERT_EQ(exportObject(ctx_, add("PK", "PACKAGE")), 0) << codGetLastErrorMsg();
    ASSERT_EQ(exportObject(ctx_, add("PK", "PACKAGE BODY")), 0) << codGetLastErrorMsg();
    EXPECT_EQ(ctx_->summary.packageCount, 1u);
    EXPECT_EQ(ctx_->summary.packageBodyCount, 1u);
    EXPECT_EQ(ctx_->objectId, 2u);
    const std::string spec = "CREATE            PACKAGE   PK AS END;";
    const std::string body = "CREATE PACKAGE BODY   PK AS END;";
    EXPECT_EQ(ctx_->sizeArray[0], static_cast<CodInt64>(spec.size() + 2));
    EXPECT_EQ(ctx_->sizeArray[1], static_cast<CodInt64>(body.size() + 2));
    // Skips the header, the byte before the size index and the index itself, 1024 slots of 8
    // bytes.
    std::string got = finished().substr(DUMP_HEADER_SIZE + 1 + 8192);
    EXPECT_EQ(got, Bytes().u8(5).str("S").u8(21).u8(3).str(spec).u8(21).u8(3).str(body).get());
}

// Covers a source that is read in several pieces; the size limit is tested separately below.
TEST_F(ExpObjectTest, LongSourcesGoInPiecesAndOneTheImportCannotHoldFails)
{
    // Over one read piece: only the head of the first piece is rewritten.
    const size_t pad = 1500000;
    // The server builds the long text: printf with '%.*c' repeats x pad times, which keeps the
    // statement short. The OR REPLACE at the very end lies in a later piece and must come out
    // unchanged, as a rewrite applied to each piece could blank it.
    sourceOf("BIG", "PROCEDURE",
             "'PROCEDURE S.BIG IS BEGIN NULL; END; --' || printf('%.*c', " + std::to_string(pad) +
                 ", 'x') || ' OR REPLACE'");
    ASSERT_EQ(exportObject(ctx_, add("BIG", "PROCEDURE")), 0) << codGetLastErrorMsg();
    std::string body = "CREATE PROCEDURE   BIG IS BEGIN NULL; END; --" + std::string(pad, 'x') + " OR REPLACE";
    EXPECT_EQ(ctx_->sizeArray[0], static_cast<CodInt64>(body.size() + 2));
    std::string got = finished();
    // The extra 3 bytes skipped are the tag 5 and the owner S with the byte that str adds.
    EXPECT_TRUE(got.substr(DUMP_HEADER_SIZE + 1 + 8192 + 3) == Bytes().u8(21).u8(3).str(body).get());
}

TEST_F(ExpObjectTest, ASourceTheImportCannotHoldFailsTheExport)
{
    // The padding of 4194304 is already one byte over the limit of 4194303, whatever the length of
    // the head.
    sourceOf("HUGE", "PROCEDURE", "'CREATE PROCEDURE HUGE IS BEGIN NULL; END; --' || printf('%.*c', 4194304, 'x')");
    EXPECT_EQ(exportObject(ctx_, add("HUGE", "PROCEDURE")), -1);
    EXPECT_EQ(codGetErrorCode(), 4008u);
    EXPECT_STREQ(codGetLastErrorMsg(), "HUGE size exceeding limit 4194303");
    codCleanError();
    // The counter moves after a successful export, so the refused unit is not in it.
    EXPECT_EQ(ctx_->summary.procedureCount, 0u);
}

TEST_F(ExpObjectTest, ProbesReadTheLoginsRightsTheDeploymentAndLabelSecurity)
{
    // No node view: the export cannot tell its deployment and fails.
    run("ALTER TABLE v$node RENAME TO zts_node_away");
    // This 2012 comes from the missing node view and is fatal, while the same code from the rights
    // probe is tolerated.
    EXPECT_EQ(expProbeServer(ctx_), -1);
    EXPECT_EQ(codGetErrorCode(), 2012u);
    codCleanError();
    EXPECT_FALSE(ctx_->hasDBAPriv);  // DEMO is no DBA: 2012 from the rights probe only clears the flag
    // The view is needed again by the next probe, which must get past the deployment check to
    // reach label security.
    run("ALTER TABLE zts_node_away RENAME TO v$node");

    // The label security view gone: an error other than 4833 or 4371 still counts as support.
    auto view = select("SELECT sql FROM sqlite_master WHERE name = 'ALL_SA_TABLE_POLICIES'");
    // The definition must be in hand before the view is dropped, as it is run again further down
    // to recreate it.
    ASSERT_EQ(view.size(), 1u);
    run("DROP VIEW all_sa_table_policies");
    ASSERT_EQ(expProbeServer(ctx_), 0) << codGetLastErrorMsg();
    // An error that the probe tolerates must also be taken off the stack, or a later check would
    // report it.
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
    EXPECT_FALSE(ctx_->hasDBAPriv);
    EXPECT_FALSE(ctx_->isDstb);  // no node rows
    EXPECT_TRUE(ctx_->isSupportLbac);
    run(view[0][0]);

    // One role row and one node row are enough to turn both flags, which shows that each probe
    // sets its flag afresh and does not keep the earlier answer.
    run("INSERT INTO zts_cat_role_privs VALUES ('DEMO', 'DBA', 'NO')");
    run("INSERT INTO v$node VALUES ('CN', 'PRIMARY', 0, 'node0')");
    ASSERT_EQ(expProbeServer(ctx_), 0) << codGetLastErrorMsg();
    EXPECT_TRUE(ctx_->hasDBAPriv);
    EXPECT_TRUE(ctx_->isDstb);
    EXPECT_TRUE(ctx_->isSupportLbac);
    // SetUp clears rows of S only, so these would stay on the server and change what later tests
    // find.
    run("DELETE FROM v$node");
    run("DELETE FROM zts_cat_role_privs WHERE GRANTEE = 'DEMO' AND GRANTED_ROLE = 'DBA'");
}

// The caller's environment and the pump's own both start with the same charset; after the switch
// just the pump's own may have changed.
TEST_F(ExpObjectTest, CharsetSwitchTouchesOnlyThePumpsOwnEnvironment)
{
    QacEnv* caller = newEnv();
    CodUint32 gbk = 1;
    ASSERT_EQ(qacSetEnvAttr(caller, QAC_ATTR_CHARSET_CODE, &gbk, sizeof(gbk)), 0);
    ASSERT_EQ(qacSetEnvAttr(env_, QAC_ATTR_CHARSET_CODE, &gbk, sizeof(gbk)), 0);
    pump_->hEnv = caller;
    pump_->hOwnEnv = env_;  // the environment of the pump's connection
    CodUint32 server = conn_->attr.serverCharset;
    // If the server used the same charset, the switch would change nothing and the checks below
    // would prove nothing.
    ASSERT_NE(server, gbk);
    ASSERT_EQ(expSwitchCharsets(ctx_), 0) << codGetLastErrorMsg();
    EXPECT_EQ(ctx_->oriEnvCharset, gbk);
    EXPECT_EQ(ctx_->summary.charset, server);
    CodUint32 now = 0;
    ASSERT_EQ(qacGetEnvAttr(env_, QAC_ATTR_CHARSET_CODE, &now, sizeof(now), nullptr), 0);
    EXPECT_EQ(now, server);
    ASSERT_EQ(qacGetEnvAttr(caller, QAC_ATTR_CHARSET_CODE, &now, sizeof(now), nullptr), 0);
    EXPECT_EQ(now, gbk);
    // Both pointers are cleared before the caller's environment is freed, so that the pump holds
    // neither when the dump is released.
    pump_->hOwnEnv = nullptr;
    pump_->hEnv = nullptr;
    qacFreeEnv(caller);
}

// T1 has a source and a trigger row, T2 just the trigger row, T3 neither. All three succeed and
// are counted, but T1 alone takes a number.
TEST_F(ExpObjectTest, TriggersCarryTheirTableAndAlterTrigger)
{
    source("T1", "TRIGGER", "CREATE OR REPLACE TRIGGER S.T1 BEFORE INSERT ON TAB BEGIN NULL; END;");
    trigger("T1", "DISABLED");
    trigger("T2", "ENABLED");  // no source row
    ExpObject* t1 = add("T1", "TRIGGER");
    ExpObject* t2 = add("T2", "TRIGGER");
    ExpObject* t3 = add("T3", "TRIGGER");  // not found at all
    for (ExpObject* o : {t1, t2, t3}) {
        ASSERT_EQ(exportObject(ctx_, o), 0) << o->name << ": " << codGetLastErrorMsg();
    }
    EXPECT_EQ(ctx_->summary.triggerCount, 3u);
    EXPECT_EQ(ctx_->objectId, 1u);
    std::string got = finished().substr(DUMP_HEADER_SIZE);
    const std::string st = "CREATE            TRIGGER   T1 BEFORE INSERT ON TAB BEGIN NULL; END;";
    Bytes body;
    // The body holds the table's owner and name, then two statements, each led by the byte 3: the
    // CREATE and the ALTER TRIGGER made from the status.
    body.str("S").str("TAB").u8(3).str(st).u8(3).str("ALTER TRIGGER \"T1\" DISABLE");
    Bytes want;
    want.u8(1).u64(body.size()).zero(8 * 1023).u8(5).str("S").u8(11);
    // T2 adds its ALTER TRIGGER statement alone, with no tag, owner or table name before it. The
    // one used size slot still covers T1's body and nothing more.
    std::string expected = want.get() + body.get() + Bytes().u8(3).str("ALTER TRIGGER \"T2\" ENABLE").get();
    EXPECT_EQ(got, expected);
}

TEST_F(ExpObjectTest, OtherKindsGoToTheirWritersAndAreCounted)
{
    // Static because the hook is a lambda without captures, which cannot reach a local variable.
    // It is therefore set to zero again on the next line for repeated runs.
    static int views = 0;
    views = 0;
    gExpObjectWriterOps.exportView = [](ExpContext* ctx, ExpObject* o, CodBool* written) -> CodResult {
        views++;
        if (std::string(o->name) == "MISSING") {
            // Leaves the written flag alone, so the object is counted but takes no number.
            return 0;  // no text row: no record, still counted
        }
        *written = COD_TRUE;
        // Opens the record with its tag and owner before the statement is written to the stream.
        if (exportObjectBegin(ctx, DUMP_TAG_VIEW_SEQ_SYN, o->owner) != 0) {
            return -1;
        }
        return expWriteStatement(&ctx->stream, "CREATE FORCE VIEW V AS SELECT 1");
    };
    gExpObjectWriterOps.doExportJob = [](ExpContext*, ExpObject*, CodBool*) -> CodResult {
        COD_RAISE(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
        return -1;
    };
    ASSERT_EQ(exportObject(ctx_, add("V", "VIEW")), 0);
    ASSERT_EQ(exportObject(ctx_, add("MISSING", "VIEW")), 0);
    ASSERT_EQ(exportObject(ctx_, add("MV", "MATERIALIZED VIEW")), 0);  // no writer: counted, nothing written
    ASSERT_EQ(exportObject(ctx_, add("SYN", "SYNONYM")), 0);           // not dispatched here
    EXPECT_EQ(exportObject(ctx_, add("J", "JOB")), -1);
    codCleanError();
    // V and MISSING reach the hook; the materialized view does not, yet it shares viewCount, which
    // makes that counter 3.
    EXPECT_EQ(views, 2);
    EXPECT_EQ(ctx_->summary.viewCount, 3u);
    EXPECT_EQ(ctx_->summary.jobCount, 0u);  // only after success
    EXPECT_EQ(ctx_->objectId, 1u);
    EXPECT_EQ(ctx_->sizeArray[0], 2 + static_cast<CodInt64>(strlen("CREATE FORCE VIEW V AS SELECT 1")));
}

TEST_F(ExpObjectTest, TypesAreWrittenInListOrderWithTheirGrants)
{
    source("T", "TYPE", "TYPE T AS OBJECT (A INT);");
    source("T", "TYPE BODY", "CREATE OR REPLACE TYPE BODY S.T AS END;");
    add("T", "TYPE");
    add("T", "TYPE BODY");
    add("U", "TYPE");  // no source
    ASSERT_EQ(expSortByDeps(&ctx_->objMngr), 0);
    static std::vector<std::string> grants;
    grants.clear();
    // Records the type and name of each call, so the test can tell for which objects grants are
    // asked.
    gExpObjectWriterOps.exportObjectObjPrivs = [](ExpContext*, ExpObject* o, const CodChar* type) -> CodResult {
        grants.push_back(std::string(type) + " " + o->name);
        return 0;
    };
    static std::vector<std::string> lines;
    lines.clear();
    qacSetMessageCallback(handle_, [](void*, const QacChar* m) { lines.push_back(m); }, nullptr);
    ASSERT_EQ(doExportTypes(ctx_), 0) << codGetLastErrorMsg();
    EXPECT_EQ(lines, (std::vector<std::string>{"  Exporting types...", "\n"}));
    // The type body gets no call of its own, while U gets one although it has no source.
    EXPECT_EQ(grants, (std::vector<std::string>{"TYPE T", "TYPE U"}));
    EXPECT_EQ(ctx_->summary.typeCount, 2u);
    EXPECT_EQ(ctx_->summary.typeBodyCount, 1u);
    // T and its body take numbers; U is counted in typeCount but writes no record.
    EXPECT_EQ(ctx_->objectId, 2u);
    std::string got = finished().substr(DUMP_HEADER_SIZE + 1 + 8192);
    Bytes want;
    want.u8(5).str("S").u8(21).u8(3).str("CREATE TYPE T AS OBJECT (A INT);");
    want.u8(21).u8(3).str("CREATE            TYPE BODY   T AS END;");
    EXPECT_EQ(got, want.get());
}

TEST_F(ExpObjectTest, ObjectAndDependencyListsAreLoadedWhateverTheRowOrder)
{
    run("DROP TABLE IF EXISTS pump_objs");
    run("CREATE TABLE pump_objs (owner VARCHAR(64), name VARCHAR(64), type VARCHAR(64))");
    run("INSERT INTO pump_objs VALUES ('S', 'A', 'VIEW'), ('S', 'B', 'VIEW'), ('S', 'C', 'PROCEDURE'), "
        "('S', 'T', 'TABLE'), ('X', 'Y', 'VIEW')");
    ASSERT_EQ(doGetObjectList(ctx_, "select owner, name, type from pump_objs order by owner, name, type"), 0)
        << codGetLastErrorMsg();
    // The table T and the view of X are left out: TABLE is not a kind kept in this list, and S is
    // the only owner the set-up added.
    EXPECT_EQ(ctx_->objMngr.objects->count, 3u);
    run("DROP TABLE IF EXISTS pump_deps");
    run("CREATE TABLE pump_deps (k INTEGER, owner VARCHAR(64), name VARCHAR(64), type VARCHAR(64), "
        "rowner VARCHAR(64), rname VARCHAR(64), rtype VARCHAR(64))");
    // A depends on C and B, B on C; the rows of A are not together.
    run("INSERT INTO pump_deps VALUES (1, 'S', 'A', 'VIEW', 'S', 'C', 'PROCEDURE'), "
        "(2, 'S', 'B', 'VIEW', 'S', 'C', 'PROCEDURE'), (3, 'S', 'A', 'VIEW', 'S', 'B', 'VIEW')");
    // Ordering by k keeps the row of B between the two rows of A.
    ASSERT_EQ(doGetDependencies(ctx_, "select owner, name, type, rowner, rname, rtype from pump_deps order by k"), 0)
        << codGetLastErrorMsg();
    ASSERT_EQ(ctx_->objMngr.deps->count, 3u);
    // The second entry is A although the second row was B, so the entries of A have been brought
    // together.
    auto* d1 = static_cast<ExpDependence*>(listGet(ctx_->objMngr.deps, 1));
    EXPECT_STREQ(d1->name, "A");
    EXPECT_EQ(d1->id, 1u);
    ASSERT_EQ(expSortByDeps(&ctx_->objMngr), 0);
    std::vector<std::string> order;
    for (CodUint32 i = 0; i < expObjectCount(&ctx_->objMngr); ++i) {
        order.push_back(expObjectGet(&ctx_->objMngr, i)->name);
    }
    // C depends on nothing, B needs C, and A needs both, which leaves one valid order.
    EXPECT_EQ(order, (std::vector<std::string>{"C", "B", "A"}));
}

TEST_F(ExpObjectTest, ATooLongNameFromTheDictionaryFailsInsteadOfBeingCut)
{
    run("DROP TABLE IF EXISTS pump_objs");
    // The columns are wide enough for the 100 characters, so the refusal has to come from the
    // loader and not from the table.
    run("CREATE TABLE pump_objs (owner VARCHAR(200), name VARCHAR(200), type VARCHAR(64))");
    run("INSERT INTO pump_objs VALUES ('S', '" + std::string(100, 'N') + "', 'VIEW')");
    EXPECT_EQ(doGetObjectList(ctx_, "select owner, name, type from pump_objs"), -1);
    EXPECT_NE(codGetErrorCode(), 0u);
    codCleanError();
    // The refused row must not leave a partly filled entry behind.
    EXPECT_EQ(ctx_->objMngr.objects->count, 0u);
}

}  // namespace
