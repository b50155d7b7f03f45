// Whole exports through qacExport against zortestd: a tables export that runs to the end and
// finishes its dump, its warnings and outcome lines, and exports that fail and leave no dump.
// The tables are made by the test's own session (DEMO, the login of the export).
#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/pump/dump_bytes.h"
#include "cli/pump/pump_export_test.h"
#include "cli/pump/pump_server.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "string/oxi_charset.h"

namespace {

CodUint64 u64At(const std::string& b, size_t at)
{
    CodUint64 v = 0;
    std::memcpy(&v, b.data() + at, sizeof(v));
    return v;
}

CodUint32 u32At(const std::string& b, size_t at)
{
    CodUint32 v = 0;
    std::memcpy(&v, b.data() + at, sizeof(v));
    return v;
}

class ExpExportTest : public PumpExportTest {
protected:
    void SetUp() override
    {
        PumpExportTest::SetUp();
        login(pumpServer());
        lines_.clear();
        qacSetMessageCallback(handle_, [](void*, const QacChar* m) { lines_.push_back(m); }, nullptr);
        drop();
    }
    void TearDown() override
    {
        drop();
        PumpExportTest::TearDown();
    }
    void drop()
    {
        run("DROP TABLE IF EXISTS \"XT_A\"");
        for (const char* c : {"tables", "tab_cols"}) {
            run(std::string("DELETE FROM zts_cat_") + c + " WHERE TABLE_NAME = 'XT_A'");
        }
        run("DELETE FROM zts_cat_objects WHERE OBJECT_NAME = 'XT_A'");
    }
    QacResult exportAsDemo()
    {
        char user[] = "DEMO";
        return qacExport(handle_, hostOf(pumpServer()).c_str(), user, "demo");
    }
    // The messages shown, in order, as one text.
    static std::string shown()
    {
        std::string all;
        for (const std::string& l : lines_) {
            all += l;
        }
        return all;
    }

    static std::vector<std::string> lines_;
};

std::vector<std::string> ExpExportTest::lines_;

// Each piece shown, after the one before it.
void expectInOrder(const std::string& out, const std::vector<std::string>& pieces)
{
    size_t at = 0;
    for (const std::string& piece : pieces) {
        size_t found = out.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << piece << "\nshown:\n" << out;
        at = found + piece.size();
    }
}

TEST_F(ExpExportTest, ATablesExportRunsToTheEndAndFinishesItsDump)
{
    run("CREATE TABLE \"XT_A\" (\"ID\" INTEGER, \"N\" VARCHAR(10))");
    run("INSERT INTO \"XT_A\" VALUES (1, 'one'), (2, NULL)");
    // Names are compared by bytes: XT_A, xt_a and DEMO.XT_A are three entries, the first two the
    // login user's; the duplicate is dropped.
    text(QAC_EXP_TABLES, "XT_A,XT_NOPE,XT_A,DEMO.XT_A,xt_a");
    integer(QAC_EXP_ROWS, 1);
    ASSERT_EQ(exportAsDemo(), 0) << codGetLastErrorMsg();
    EXPECT_TRUE(qacIsPumpWithWarning(handle_));

    std::string out = shown();
    const std::vector<std::string> inOrder = {
        "ZOR-08034, table DEMO.XT_NOPE does not exist.\n",
        "ZOR-08034, table DEMO.xt_a does not exist.\n",
        "Start export table [XT_A,XT_NOPE,XT_A,DEMO.XT_A,xt_a] from user view\n",
        "  Exporting tablespaces...\n",
        "  Exporting tables...\n",
        "    exporting table DEMO.XT_A \t 2 rows exported\n",
        "    exporting table DEMO.XT_A \t 2 rows exported\n",
        "  Exporting access constraints...\n",
        "  Exporting indexes...\n",
        "  Exporting other constraints...\n",
        "  Exporting primary keys...\n",
        "  Exporting foreign keys...\n",
    };
    expectInOrder(out, inOrder);

    std::string dump = readAll(dump_);
    ASSERT_GT(dump.size(), DUMP_HEADER_SIZE);
    EXPECT_EQ(u64At(dump, 0), DUMP_MAGIC_NUMBER);
    EXPECT_EQ(u64At(dump, DUMP_HEADER_SIZE - 8), DUMP_MAGIC_NUMBER);  // only a finished dump has its tail
    EXPECT_EQ(u32At(dump, 20), 2u);                                    // two table records
    // The tablespace record comes first, without a size entry, then the first size index block.
    std::string body = dump.substr(DUMP_HEADER_SIZE);
    size_t end = body.find('\0');
    ASSERT_NE(end, std::string::npos);
    EXPECT_EQ(body[0], 7);
    EXPECT_EQ(body.substr(1, end - 1), "SYSTEM,TEMP,USERS");
    EXPECT_EQ(body[end + 1], 1);
    std::string log = this->log();
    EXPECT_NE(log.find("export terminated successfully with warnings"), std::string::npos) << log;
}

TEST_F(ExpExportTest, AnExportWithoutWarningsSaysSo)
{
    run("CREATE TABLE \"XT_A\" (\"ID\" INTEGER)");
    text(QAC_EXP_TABLES, "XT_A");
    ASSERT_EQ(exportAsDemo(), 0) << codGetLastErrorMsg();
    EXPECT_FALSE(qacIsPumpWithWarning(handle_));
    EXPECT_NE(shown().find("    exporting table DEMO.XT_A\n"), std::string::npos) << shown();
    // The whole dump, from the header's layout and the record templates.
    Bytes header;
    header.u64(DUMP_MAGIC_NUMBER).u32(0).u8(0).u8(0).u8(0).u8(conn_->attr.serverCharset);
    header.u32(0).u32(1).zero(4 * 15).zero(4).u64(0).u64(0);  // one table; the rest 0
    header.zero(2).u8(1);                                      // USERS, third of SYSTEM, TEMP, USERS
    header.zero(DUMP_HEADER_SIZE - 8 - header.size()).u64(DUMP_MAGIC_NUMBER);
    Bytes table;
    table.str("XT_A").str("USERS").u8(0).u8(0).u8(3).str(
        "CREATE TABLE \"XT_A\"(\"ID\" INTEGER) COMPRESSION NONE   INITRANS 2  MAXTRANS 255  PCTFREE 10  SEGMENT "
        "CREATION IMMEDIATE ORGANIZATION HEAP ");
    table.u8(4);
    Bytes want;
    want.raw(header.get()).u8(7).str("SYSTEM,TEMP,USERS");
    want.u8(1).u64(table.size()).zero(8 * 1023).u8(5).str("DEMO").u8(2).raw(table.get());
    // The finished header names the dump's length.
    std::string whole = want.get();
    CodUint64 length = whole.size();
    std::memcpy(whole.data() + offsetof(ExpSummary, fileSize), &length, sizeof(length));
    EXPECT_TRUE(readAll(dump_) == whole);
    std::string log = this->log();
    EXPECT_NE(log.find("export terminated successfully"), std::string::npos) << log;
    EXPECT_EQ(log.find("with warnings"), std::string::npos) << log;
}

// Each export reports its own outcome: the warning of an earlier run on the same pump does not
// carry over to a run without one.
TEST_F(ExpExportTest, ARunWithoutWarningsAfterOneWithWarningsEndsWithoutThem)
{
    run("CREATE TABLE \"XT_A\" (\"ID\" INTEGER)");
    text(QAC_EXP_TABLES, "XT_A,XT_NOPE");
    ASSERT_EQ(exportAsDemo(), 0) << codGetLastErrorMsg();
    EXPECT_TRUE(qacIsPumpWithWarning(handle_));
    EXPECT_NE(log().find("export terminated successfully with warnings"), std::string::npos) << log();
    std::filesystem::remove(dir_ / "exp.log");
    files();
    text(QAC_EXP_TABLES, "XT_A");
    ASSERT_EQ(exportAsDemo(), 0) << codGetLastErrorMsg();
    EXPECT_FALSE(qacIsPumpWithWarning(handle_));
    std::string log = this->log();
    EXPECT_NE(log.find("export terminated successfully"), std::string::npos) << log;
    EXPECT_EQ(log.find("with warnings"), std::string::npos) << log;
}

// A failed export removes the dump it began: an unfinished one is of no use (the import refuses
// it) and must not be taken for a result. A file of that name from before is gone as well, as
// the export replaces it from its start.
TEST_F(ExpExportTest, FailedTablesExportsLeaveNoDump)
{
    std::string many;
    for (int i = 0; i <= 1024; ++i) {
        many += (i == 0 ? "" : ",") + std::string("T") + std::to_string(i);
    }
    struct Case {
        std::string tables;
        CodError code;
        const char* msg;
    };
    const Case cases[] = {
        {"PUMPB.PB_ITEMS", ERR_QAC_INVALID_PUMP_PRIV, "non-dbas may not export other users"},
        {"XT_A,pumpb.T", ERR_QAC_INVALID_PUMP_PRIV, "non-dbas may not export other users"},
        {many, ERR_QAC_TOO_MANY_PUMP_OBJ, "too many tables for export"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(dir_ / "exp.log");
        std::ofstream(dump_) << "an older dump";
        files();
        text(QAC_EXP_TABLES, c.tables);
        EXPECT_EQ(exportAsDemo(), -1);
        EXPECT_EQ(codGetErrorCode(), c.code);
        EXPECT_STREQ(codGetLastErrorMsg(), c.msg);
        codCleanError();
        EXPECT_FALSE(std::filesystem::exists(dump_)) << c.msg;
        std::string log = this->log();
        EXPECT_NE(log.find(c.msg), std::string::npos) << log;
        EXPECT_NE(log.find("export terminated unsuccessfully"), std::string::npos) << log;
    }
}

// Named tables of which none exists leave nothing to export: each missing one is reported once,
// the last as the export's failure, and no dump of tablespaces alone passes for a result.
TEST_F(ExpExportTest, AnExportOfOnlyMissingTablesFails)
{
    struct Case {
        const char* tables;
        const char* warned;  // shown as a warning before the failure, or null
        const char* msg;
    };
    const Case cases[] = {
        {"XT_NOPE", nullptr, "table DEMO.XT_NOPE does not exist"},
        // The login user typed in another case is looked for, and named, by its own spelling.
        {"XT_NOPE,demo.XT_GONE", "ZOR-08034, table DEMO.XT_NOPE does not exist.\n",
         "table DEMO.XT_GONE does not exist"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(dir_ / "exp.log");
        lines_.clear();
        files();
        text(QAC_EXP_TABLES, c.tables);
        EXPECT_EQ(exportAsDemo(), -1) << c.tables;
        EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_TABLE_NOT_FOUND)) << c.tables;
        EXPECT_STREQ(codGetLastErrorMsg(), c.msg);
        codCleanError();
        EXPECT_TRUE(qacIsPumpWithWarning(handle_));
        std::string out = shown();
        if (c.warned != nullptr) {
            EXPECT_NE(out.find(c.warned), std::string::npos) << out;
        }
        EXPECT_EQ(out.find(std::string(c.msg) + ".\n"), std::string::npos) << out;  // once: as the failure
        EXPECT_EQ(out.find("Start export table"), std::string::npos) << out;
        EXPECT_FALSE(std::filesystem::exists(dump_)) << c.tables;
        std::string log = this->log();
        EXPECT_NE(log.find(c.msg), std::string::npos) << log;
        EXPECT_NE(log.find("export terminated unsuccessfully"), std::string::npos) << log;
    }
}

// A double quote cannot stand inside a quoted name of the dump's statements: a table so named
// fails the export as any other writer failure does, in either mode, and leaves no dump.
TEST_F(ExpExportTest, ATableWhoseNameHoldsADoubleQuoteFailsTheExport)
{
    run("CREATE TABLE \"XT_A\" (\"ID\" INTEGER)");
    run("CREATE TABLE \"XT_Q\"\"UOTE\" (\"C\" INTEGER)");
    run("INSERT INTO \"XT_Q\"\"UOTE\" VALUES (1)");
    for (const char* tables : {"", "XT_A,XT_Q\"UOTE"}) {
        std::filesystem::remove(dir_ / "exp.log");
        files();
        integer(QAC_EXP_ROWS, 1);
        if (*tables != '\0') {
            text(QAC_EXP_TABLES, tables);
        }
        EXPECT_EQ(exportAsDemo(), -1) << tables;
        EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_INVALID_PARAMETER)) << tables;
        EXPECT_STREQ(codGetLastErrorMsg(), "invalid parameter, reason: a name holds a double quote");
        codCleanError();
        EXPECT_FALSE(std::filesystem::exists(dump_)) << tables;
        std::string log = this->log();
        EXPECT_NE(log.find("a name holds a double quote"), std::string::npos) << log;
        EXPECT_NE(log.find("export terminated unsuccessfully"), std::string::npos) << log;
    }
    run("DROP TABLE \"XT_Q\"\"UOTE\"");
    for (const char* c : {"tables", "tab_cols"}) {
        run(std::string("DELETE FROM zts_cat_") + c + " WHERE TABLE_NAME = 'XT_Q\"UOTE'");
    }
    run("DELETE FROM zts_cat_objects WHERE OBJECT_NAME = 'XT_Q\"UOTE'");
}

TEST_F(ExpExportTest, WithoutALogPathProgressStillReachesTheCallerAndNoRunLogIsWritten)
{
    run("CREATE TABLE \"XT_A\" (\"ID\" INTEGER)");
    pumpRelease(static_cast<QacPump*>(handle_));  // drops the fixture's texts, the log path among them
    text(QAC_EXP_FILE, dump_);
    text(QAC_EXP_TABLES, "XT_A");
    ASSERT_EQ(exportAsDemo(), 0) << codGetLastErrorMsg();
    EXPECT_NE(shown().find("  Exporting tables...\n"), std::string::npos) << shown();
    EXPECT_NE(shown().find("    exporting table DEMO.XT_A\n"), std::string::npos) << shown();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "exp.log"));
    EXPECT_EQ(u64At(readAll(dump_), DUMP_HEADER_SIZE - 8), DUMP_MAGIC_NUMBER);
}

TEST_F(ExpExportTest, APumpAllocatedWithoutAnEnvironmentExportsAndUpperCasesTheUser)
{
    run("CREATE TABLE \"XT_A\" (\"ID\" INTEGER)");
    QacHandle bare = nullptr;
    ASSERT_EQ(qacAllocHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), nullptr, &bare), 0);
    for (auto [id, v] : {std::pair{QAC_EXP_FILE, std::string(dump_)}, std::pair{QAC_EXP_TABLES, std::string("XT_A")}}) {
        ASSERT_EQ(qacSetPumpParam(bare, id, v.data(), static_cast<QacInt32>(v.size()), COD_TRUE), 0);
    }
    char user[] = "demo";
    EXPECT_EQ(qacExport(bare, hostOf(pumpServer()).c_str(), user, "demo"), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(user, "DEMO");
    EXPECT_EQ(u32At(readAll(dump_), 20), 1u);
    EXPECT_EQ(qacFreeHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), bare), 0);
}

TEST_F(ExpExportTest, TheLoginUsersOwnNameInAnyCaseNeedsNoDbaRights)
{
    run("CREATE TABLE \"XT_A\" (\"ID\" INTEGER)");
    text(QAC_EXP_TABLES, "demo.XT_A");
    ASSERT_EQ(exportAsDemo(), 0) << codGetLastErrorMsg();
    EXPECT_NE(shown().find("Start export table [demo.XT_A] from user view"), std::string::npos) << shown();
    // The owner is taken as written; the user views answer for the login user.
    EXPECT_EQ(u32At(readAll(dump_), 20), 1u);
}

TEST_F(ExpExportTest, AUsersExportOfTheLoginUserRunsItsStepsInOrder)
{
    run("CREATE TABLE \"XT_A\" (\"ID\" INTEGER)");
    run("INSERT INTO \"XT_A\" VALUES (7)");
    integer(QAC_EXP_ROWS, 1);
    ASSERT_EQ(exportAsDemo(), 0) << codGetLastErrorMsg() << "\n" << shown();
    std::string out = shown();
    const std::vector<std::string> inOrder = {
        "Start export user [DEMO] from user view\n",
        "  Exporting tablespaces...\n",
        "  Exporting database links...\n",
        "  Exporting sequences...\n",
        "  Exporting object synonyms...\n",
        "  Exporting type dependencies synonyms...\n",
        "  Exporting types...\n",
        "  Exporting tables...\n",
        "    exporting table DEMO.XT_A \t 1 rows exported\n",
        "  Exporting access constraints...\n",
        "  Exporting indexes...\n",
        "  Exporting other constraints...\n",
        "  Exporting primary keys...\n",
        "  Exporting foreign keys...\n",
        "  Exporting other objects...\n",
    };
    expectInOrder(out, inOrder);
    std::string dump = readAll(dump_);
    EXPECT_EQ(u64At(dump, DUMP_HEADER_SIZE - 8), DUMP_MAGIC_NUMBER);
    EXPECT_NE(dump.find(std::string("CREATE TABLE \"XT_A\"(\"ID\" INTEGER)")), std::string::npos);
    EXPECT_NE(log().find("export terminated successfully"), std::string::npos);
}

TEST_F(ExpExportTest, OwnersNamingOnlyTheLoginUserInAnotherCaseUseTheUserViewsAndTheLoginsName)
{
    run("CREATE TABLE \"XT_A\" (\"ID\" INTEGER)");
    text(QAC_EXP_OWNER, "demo,demo");  // DEMO has no DBA rights here
    ASSERT_EQ(exportAsDemo(), 0) << codGetLastErrorMsg() << "\n" << shown();
    EXPECT_NE(shown().find("Start export user [demo,demo] from user view\n"), std::string::npos) << shown();
    // The user views answer for the login user; its objects go under the login's name, once.
    std::string dump = readAll(dump_);
    Bytes owner;
    owner.u8(5).str("DEMO").u8(2).str("XT_A");
    EXPECT_NE(dump.find(owner.get()), std::string::npos);
    EXPECT_EQ(dump.find(Bytes().u8(5).str("demo").get()), std::string::npos);
}

// A dependency's referenced owner comes as the dictionary spells it: with the owner typed in
// another case the order must still follow the dependency, not the names.
TEST_F(ExpExportTest, AnOwnerTypedInAnotherCaseKeepsViewsBehindTheViewsTheySelectFrom)
{
    run("CREATE TABLE \"XT_A\" (\"ID\" INTEGER)");
    run("CREATE VIEW \"XT_VB\" AS SELECT \"ID\" FROM \"XT_A\"");
    run("CREATE VIEW \"XT_VA\" AS SELECT \"ID\" FROM \"XT_VB\"");
    run("INSERT INTO zts_cat_dependencies VALUES ('DEMO', 'XT_VA', 'VIEW', 'DEMO', 'XT_VB', 'VIEW')");
    auto cleanUp = [this] {
        run("DELETE FROM zts_cat_dependencies WHERE NAME = 'XT_VA'");
        run("DROP VIEW IF EXISTS \"XT_VA\"");
        run("DROP VIEW IF EXISTS \"XT_VB\"");
    };
    for (const char* owner : {"DEMO", "demo", "Demo"}) {
        std::filesystem::remove(dir_ / "exp.log");
        files();
        text(QAC_EXP_OWNER, owner);
        QacResult rc = exportAsDemo();
        if (rc != 0) {
            cleanUp();
        }
        ASSERT_EQ(rc, 0) << owner << ": " << codGetLastErrorMsg() << "\n" << shown();
        std::string dump = readAll(dump_);
        size_t vb = dump.find("VIEW \"XT_VB\"");
        size_t va = dump.find("VIEW \"XT_VA\"");
        EXPECT_NE(vb, std::string::npos) << owner;
        EXPECT_NE(va, std::string::npos) << owner;
        EXPECT_LT(vb, va) << owner;
    }
    cleanUp();
}

// The login user's name in another letter case is the login user: its dump is the one its own
// spelling gives, with the key columns, grants and stored sources the dictionary files under that
// spelling, in users and in tables mode.
TEST_F(ExpExportTest, TheLoginUsersNameInAnotherCaseWritesTheSameDumpAsItsOwnSpelling)
{
    run("CREATE TABLE \"XT_A\" (\"ID\" INTEGER, CONSTRAINT \"XT_APK\" PRIMARY KEY (\"ID\"))");
    run("GRANT SELECT ON \"XT_A\" TO SYSDBA");
    run("CREATE VIEW \"XT_VB\" AS SELECT \"ID\" FROM \"XT_A\"");
    run("GRANT SELECT ON \"XT_VB\" TO SYSDBA");
    run("CREATE PROCEDURE \"XT_P\" AS BEGIN NULL; END;");
    struct Case {
        QacPumpParam param;
        const char* typed;
        const char* own;
    };
    const Case cases[] = {
        {QAC_EXP_OWNER, "demo", "DEMO"},
        {QAC_EXP_OWNER, "Demo,dEMO", "DEMO"},
        {QAC_EXP_TABLES, "demo.XT_A", "XT_A"},
    };
    std::vector<std::string> failures;
    for (const Case& c : cases) {
        std::string dumps[2];
        for (int i = 0; i < 2; ++i) {
            std::filesystem::remove(dir_ / "exp.log");
            files();  // text parameters read as null after every run
            text(c.param, i == 0 ? c.own : c.typed);
            if (exportAsDemo() != 0) {
                failures.push_back(std::string(c.typed) + ": " + codGetLastErrorMsg());
            }
            dumps[i] = readAll(dump_);
        }
        if (dumps[0].size() <= DUMP_HEADER_SIZE || dumps[0].substr(DUMP_HEADER_SIZE) != dumps[1].substr(DUMP_HEADER_SIZE)) {
            failures.push_back(std::string(c.typed) + ": dumps differ");
        }
        if (c.param == QAC_EXP_OWNER) {
            for (const char* piece : {"PRIMARY KEY(\"ID\")", "GRANT SELECT ON \"XT_A\" TO \"SYSDBA\"",
                                      "CREATE PROCEDURE \"XT_P\"", "GRANT SELECT ON \"DEMO\".\"XT_VB\" TO \"SYSDBA\""}) {
                if (dumps[1].find(piece) == std::string::npos) {
                    failures.push_back(std::string(c.typed) + ": no " + piece);
                }
            }
        }
    }
    run("DELETE FROM zts_cat_source WHERE NAME = 'XT_P'");
    run("DELETE FROM zts_cat_objects WHERE OBJECT_NAME IN ('XT_P', 'XT_VB', 'XT_APK')");
    run("DELETE FROM zts_cat_tab_privs WHERE TABLE_NAME IN ('XT_A', 'XT_VB')");
    run("DROP VIEW \"XT_VB\"");
    EXPECT_TRUE(failures.empty()) << ::testing::PrintToString(failures);
}

TEST_F(ExpExportTest, OtherUsersNeedDbaRightsAndTheOwnerListIsCheckedFirst)
{
    text(QAC_EXP_OWNER, "DEMO,PUMPB");
    EXPECT_EQ(exportAsDemo(), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INVALID_PUMP_PRIV));
    EXPECT_STREQ(codGetLastErrorMsg(), "non-dbas may not export other users");
    codCleanError();
    EXPECT_FALSE(std::filesystem::exists(dump_));
}

TEST_F(ExpExportTest, ADbaExportsNamedUsersAndIsWarnedOfMissingOnes)
{
    run("INSERT INTO zts_cat_role_privs VALUES ('DEMO', 'DBA', 'NO')");
    run("INSERT INTO zts_cat_users (USERNAME) VALUES ('XT_U1')");
    run("CREATE TABLE \"XT_A\" (\"ID\" INTEGER)");
    text(QAC_EXP_OWNER, "XT_U1,XT_NOPE,XT_U1");
    QacResult rc = exportAsDemo();
    CodError code = codGetErrorCode();
    std::string msg = codGetLastErrorMsg();
    codCleanError();
    std::string many;
    for (int i = 0; i <= 1024; ++i) {
        many += (i == 0 ? "" : ",") + std::string("U") + std::to_string(i);
    }
    files();
    text(QAC_EXP_OWNER, many);
    QacResult tooMany = exportAsDemo();
    CodError tooManyCode = codGetErrorCode();
    std::string tooManyMsg = codGetLastErrorMsg();
    codCleanError();
    // None of the named users exists: nothing to export, the last one's error is the failure.
    std::string beforeNone = shown();
    files();
    text(QAC_EXP_OWNER, "XT_NOPE2,XT_NOPE1");
    QacResult none = exportAsDemo();
    CodError noneCode = codGetErrorCode();
    std::string noneMsg = codGetLastErrorMsg();
    codCleanError();
    std::string noneShown = shown().substr(beforeNone.size());
    bool noneLeftADump = std::filesystem::exists(dump_);
    run("DELETE FROM zts_cat_role_privs WHERE GRANTEE = 'DEMO' AND GRANTED_ROLE = 'DBA'");
    run("DELETE FROM zts_cat_users WHERE USERNAME = 'XT_U1'");

    ASSERT_EQ(rc, 0) << code << " " << msg << "\n" << shown();
    EXPECT_TRUE(qacIsPumpWithWarning(handle_));
    std::string out = shown();
    size_t warned = out.find("ZOR-08033, user XT_NOPE does not exist.\n");
    size_t start = out.find("Start export user [XT_U1,XT_NOPE,XT_U1] from dba view\n");
    EXPECT_NE(warned, std::string::npos) << out;
    EXPECT_NE(start, std::string::npos) << out;
    EXPECT_LT(warned, start);
    EXPECT_EQ(out.find("user XT_U1 does not exist"), std::string::npos) << out;
    // Only the named owners' objects: DEMO's table is not in the dump.
    EXPECT_EQ(readAll(dump_).find("XT_A"), std::string::npos);

    EXPECT_EQ(tooMany, -1);
    EXPECT_EQ(tooManyCode, static_cast<CodError>(ERR_QAC_TOO_MANY_PUMP_OBJ));
    EXPECT_EQ(tooManyMsg, "too many users for export");

    EXPECT_EQ(none, -1);
    EXPECT_EQ(noneCode, static_cast<CodError>(ERR_QAC_USER_NOT_FOUND));
    EXPECT_EQ(noneMsg, "user XT_NOPE2 does not exist");  // the names are taken in sorted order
    EXPECT_NE(noneShown.find("ZOR-08033, user XT_NOPE1 does not exist.\n"), std::string::npos) << noneShown;
    EXPECT_EQ(noneShown.find("Start export user"), std::string::npos) << noneShown;
    EXPECT_FALSE(noneLeftADump);
}

class ExpFullExportTest : public ExpExportTest {
protected:
    void SetUp() override
    {
        ExpExportTest::SetUp();
        cleanFull();
        run("INSERT INTO zts_cat_role_privs VALUES ('DEMO', 'DBA', 'NO')");
    }
    void TearDown() override
    {
        cleanFull();
        ExpExportTest::TearDown();
    }
    void cleanFull()
    {
        run("DELETE FROM zts_cat_role_privs WHERE GRANTEE LIKE 'XT%' OR (GRANTEE = 'DEMO' AND GRANTED_ROLE = 'DBA')");
        run("DELETE FROM zts_cat_profiles WHERE PROFILE LIKE 'XT%'");
        run("DELETE FROM zts_cat_roles WHERE ROLE LIKE 'XT%'");
        run("DELETE FROM zts_cat_sys_privs WHERE GRANTEE LIKE 'XT%'");
        run("DELETE FROM zts_cat_users WHERE USERNAME LIKE 'XT%'");
        run("DELETE FROM zts_cat_ts_quotas WHERE USERNAME LIKE 'XT%'");
        run("DELETE FROM AUDIT_UNIFIED_POLICIES WHERE POLICY_NAME LIKE 'XT%'");
        run("DELETE FROM AUDIT_UNIFIED_ENABLED_POLICIES WHERE POLICY_NAME LIKE 'XT%'");
        run("DELETE FROM zts_cat_outlines WHERE NAME LIKE 'XT%'");
        run("DELETE FROM zts_cat_outline_hints WHERE NAME LIKE 'XT%'");
        run("DELETE FROM sql_map$ WHERE NAME LIKE 'XT%'");
        for (const char* t : {"sa_policies", "sa_levels", "sa_compartments", "sa_labels", "sa_user_labels"}) {
            run(std::string("DELETE FROM zts_cat_") + t + " WHERE POLICY_NAME LIKE 'XT%'");
        }
    }
    static bool has(const std::string& dump, const Bytes& b) { return dump.find(b.get()) != std::string::npos; }
};

TEST_F(ExpFullExportTest, AFullExportWritesTheSecurityRecordsAndFinishes)
{
    run("INSERT INTO zts_cat_profiles VALUES ('XT_PROF', 'FAILED_LOGIN_ATTEMPTS', 'PASSWORD', '5')");
    run("INSERT INTO zts_cat_profiles VALUES ('XT_PROF', 'IP_WHITELIST', 'IPLIST', '10.0.0.1')");
    run("INSERT INTO zts_cat_profiles VALUES ('XT_PROF', 'SESSIONS_PER_USER', 'KERNEL', 'UNLIMITED')");
    run("INSERT INTO zts_cat_roles VALUES ('XT_ROLE', 'NO')");
    run("INSERT INTO zts_cat_sys_privs VALUES ('XT_U', 'CREATE TABLE', 'Y')");
    run("INSERT INTO zts_cat_role_privs VALUES ('XT_U', 'XT_ROLE', 'N')");
    run("INSERT INTO zts_cat_users VALUES ('XT_U', 'S:0A1B', 'USERS', 'N', 'XT_PROF', 'TEMP', NULL, 'LOCKED', "
        "'TS_SET1', 'DEFAULT')");
    run("INSERT INTO zts_cat_users VALUES ('XT_SYS', NULL, 'SYSTEM', 'Y', 'DEFAULT', 'TEMP', NULL, 'OPEN', NULL, "
        "'DEFAULT')");
    run("INSERT INTO zts_cat_ts_quotas VALUES ('XT_U', 'SYSTEM', -1, 0)");
    run("INSERT INTO zts_cat_ts_quotas VALUES ('XT_U', 'USERS', 10, -1)");
    run("INSERT INTO AUDIT_UNIFIED_POLICIES VALUES ('XT_AP1', 'NO', NULL, NULL, NULL, NULL, 'NONE', NULL)");
    run("INSERT INTO AUDIT_UNIFIED_POLICIES VALUES ('XT_AP2', 'YES', 'SELECT', 'OBJECT ACTION', 'DEMO', 'T', "
        "'x = ''y''', 'STATEMENT')");
    run("INSERT INTO AUDIT_UNIFIED_POLICIES VALUES ('XT_AP2', 'YES', 'LOGON', 'STANDARD ACTION', NULL, NULL, "
        "'x = ''y''', 'STATEMENT')");
    run("INSERT INTO AUDIT_UNIFIED_ENABLED_POLICIES VALUES ('XT_AP1', 'ALL USERS', 'USER', 'YES', 'NO', 'BY USER')");
    run("INSERT INTO AUDIT_UNIFIED_ENABLED_POLICIES VALUES ('XT_AP2', 'XT_U', 'USER', 'NO', 'YES', 'BY USER')");
    // Enabled for all but two users: one record naming both, with the last row's outcome clause.
    run("INSERT INTO AUDIT_UNIFIED_ENABLED_POLICIES VALUES ('XT_AP3', 'XT_U', 'USER', 'YES', 'YES', 'EXCEPT USER')");
    run("INSERT INTO AUDIT_UNIFIED_ENABLED_POLICIES VALUES ('XT_AP3', 'XT_V', 'USER', 'NO', 'YES', 'EXCEPT USER')");
    run("INSERT INTO zts_cat_outlines VALUES ('XT_OL1', 'XT_U', 'DEFAULT', 'ENABLED', NULL, 'select 1')");
    run("INSERT INTO zts_cat_outlines VALUES ('XT_OL2', 'XT_U', 'CAT', 'DISABLED', NULL, 'select 2')");
    run("INSERT INTO zts_cat_outlines VALUES ('XT_OL3', 'XT_V', 'DEFAULT', 'ENABLED', 'ab12', 'select 3')");
    run("INSERT INTO zts_cat_outline_hints VALUES ('XT_OL3', 'FULL(t)')");
    run("INSERT INTO sql_map$ VALUES ('XT_MAP', 'XT_U', 'select ''a''', 'select ''b''')");
    run("INSERT INTO zts_cat_sa_policies VALUES ('XT_POL', 'LBL', 'READ_CONTROL')");
    run("INSERT INTO zts_cat_sa_levels VALUES ('XT_POL', 10, 'L1', 'Level one')");
    run("INSERT INTO zts_cat_sa_compartments VALUES ('XT_POL', 3, 'C1', 'it''s')");
    run("INSERT INTO zts_cat_sa_labels VALUES ('XT_POL', 'L1:C1', 1001, 'USER/DATA')");
    run("INSERT INTO zts_cat_sa_labels VALUES ('XT_POL', 'L1', 1002, 'USER')");
    run("INSERT INTO zts_cat_sa_user_labels VALUES ('XT_POL', 'XT_U', 'R', 'W', 'MW', 'DR', 'DW', 'ROW')");
    integer(QAC_EXP_FULL, 1);
    ASSERT_EQ(exportAsDemo(), 0) << codGetLastErrorMsg() << "\n" << shown();
    std::string out = shown();
    const std::vector<std::string> inOrder = {
        "Start export the entire database from dba view\n", "  Exporting tablespaces...\n",
        "  Exporting profiles...\n",  "  Exporting lbacs...\n", "  Exporting users...\n",
        "  Exporting roles...\n",     "  Exporting privileges...\n", "  Exporting database links...\n",
        "  Exporting tables...\n",    "  Exporting foreign keys...\n", "  Exporting views...\n",
        "  Exporting libraries...\n", "  Exporting audit policies...\n", "  Exporting outlines...\n",
        "  Exporting sqlmaps...\n",
    };
    expectInOrder(out, inOrder);
    std::string dump = readAll(dump_);
    EXPECT_EQ(u64At(dump, DUMP_HEADER_SIZE - 8), DUMP_MAGIC_NUMBER);
    EXPECT_TRUE(has(dump, Bytes().u8(24).u8(3).str("CREATE PROFILE \"XT_PROF\" LIMIT  FAILED_LOGIN_ATTEMPTS  5  "
                                                    "IP_WHITELIST  '10.0.0.1'  SESSIONS_PER_USER  UNLIMITED ")));
    EXPECT_TRUE(has(dump, Bytes().u8(13).str("XT_U").str("USERS").u8(3).str(
                              "CREATE USER \"XT_U\" IDENTIFIED BY VALUES S:0A1B TEMPORARY TABLESPACE TEMP DEFAULT "
                              "TABLESPACE SET \"TS_SET1\" PROFILE \"XT_PROF\" ACCOUNT LOCK QUOTA UNLIMITED ON SYSTEM "
                              "QUOTA 10 FLOOR UNLIMITED ON USERS")));
    EXPECT_EQ(dump.find("CREATE USER \"XT_SYS\""), std::string::npos);
    EXPECT_TRUE(has(dump, Bytes().u8(31).u8(3).str(" CALL SA_SYSDBA.CREATE_POLICY ('XT_POL','LBL','READ_CONTROL')")));
    EXPECT_TRUE(has(dump, Bytes().u8(31).u8(3).str(" CALL SA_COMPONENTS.CREATE_LEVEL ('XT_POL','10','L1','Level one')")));
    EXPECT_TRUE(has(dump, Bytes().u8(31).u8(3).str(" CALL SA_COMPONENTS.CREATE_COMPARTMENT ( 'XT_POL' , 3  ,'C1' "
                                                    ",'it''s')")));
    EXPECT_TRUE(has(dump, Bytes().u8(31).u8(3).str(" CALL SA_LABEL_ADMIN.CREATE_LABEL_FOR_IMPORT ( 'XT_POL' , 1001  "
                                                    ",'L1:C1'  , TRUE)")));
    EXPECT_TRUE(has(dump, Bytes().u8(31).u8(3).str(" CALL SA_LABEL_ADMIN.CREATE_LABEL_FOR_IMPORT ( 'XT_POL' , 1002  "
                                                    ",'L1'  , FALSE)")));
    EXPECT_TRUE(has(dump, Bytes().u8(31).u8(3).str(" CALL SA_USER_ADMIN.SET_USER_LABELS ( 'XT_U' ,'XT_POL' ,'R' ,'W' "
                                                    ",'MW' ,'DR' ,'ROW')")));
    EXPECT_TRUE(has(dump, Bytes().u8(14).str("XT_ROLE").u8(3).str("CREATE ROLE \"XT_ROLE\"")));
    EXPECT_TRUE(has(dump, Bytes().u8(15).u8(3).str("GRANT CREATE TABLE TO \"XT_U\" WITH ADMIN OPTION ")));
    EXPECT_TRUE(has(dump, Bytes().u8(18).u8(3).str("GRANT XT_ROLE TO \"XT_U\" ")));
    EXPECT_TRUE(has(dump, Bytes().u8(19).u8(3).str(" CREATE AUDIT POLICY \"XT_AP1\"  FORCE ")));
    EXPECT_TRUE(has(dump, Bytes().u8(19).u8(3).str(" CREATE AUDIT POLICY \"XT_AP2\"  ACTIONS  SELECT  ON \"DEMO\".\"T\" "
                                                    ", LOGON  WHEN 'x = ''y'''  EVALUATE PER STATEMENT  ONLY TOPLEVEL ")));
    EXPECT_TRUE(has(dump, Bytes().u8(19).u8(3).str(" AUDIT POLICY \"XT_AP1\"  WHENEVER SUCCESSFUL  FORCE ")));
    EXPECT_TRUE(has(dump, Bytes().u8(19).u8(3).str(" AUDIT POLICY \"XT_AP2\"  BY \"XT_U\"  WHENEVER NOT SUCCESSFUL ")));
    EXPECT_TRUE(has(dump, Bytes().u8(19).u8(3).str(" AUDIT POLICY \"XT_AP3\" EXCEPT  \"XT_U\" , \"XT_V\"  WHENEVER NOT "
                                                    "SUCCESSFUL ")));
    Bytes outlines;
    outlines.u8(20).u8(5).str("XT_U").u8(3).str("CREATE OUTLINE \"XT_OL1\" ON select 1");
    outlines.u8(3).str("CREATE OUTLINE \"XT_OL2\" FOR CATEGORY \"CAT\" ON select 2");
    outlines.u8(3).str("ALTER OUTLINE \"XT_OL2\" DISABLE");
    outlines.u8(20).u8(5).str("XT_V").u8(3).str("CREATE OUTLINE \"XT_OL3\" ON 'ab12' USING HINT /*+FULL(t)*/ ");
    EXPECT_TRUE(has(dump, outlines));
    EXPECT_TRUE(has(dump, Bytes().u8(23).u8(3).str("CREATE SQLMAP \"XT_MAP\" (\"XT_U\",'select ''a''', 'select "
                                                    "''b''')")));
}

// A role created in quotes is granted under its own name: bare, a lower-case name would grant the
// upper-case role of that name, and a name with a blank would be no statement at all.
TEST_F(ExpFullExportTest, ARoleGrantNamesTheRoleAsItIsSpelt)
{
    struct Case {
        const char* role;
        const char* grant;
    };
    const Case cases[] = {
        {"XT_ROLE$1", "GRANT XT_ROLE$1 TO \"XT_U\" "},
        {"xt_low", "GRANT \"xt_low\" TO \"XT_U\" "},
        {"Xt Mixed Role", "GRANT \"Xt Mixed Role\" TO \"XT_U\" WITH ADMIN OPTION "},
        {"XT-DASH", "GRANT \"XT-DASH\" TO \"XT_U\" "},
        {"1XT", "GRANT \"1XT\" TO \"XT_U\" "},
    };
    for (const Case& c : cases) {
        run(std::string("INSERT INTO zts_cat_roles VALUES ('") + c.role + "', 'NO')");
        run(std::string("INSERT INTO zts_cat_role_privs VALUES ('XT_U', '") + c.role + "', '" +
            (std::strchr(c.role, ' ') != nullptr ? "Y" : "N") + "')");
    }
    integer(QAC_EXP_FULL, 1);
    ASSERT_EQ(exportAsDemo(), 0) << codGetLastErrorMsg() << "\n" << shown();
    std::string dump = readAll(dump_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.role);
        EXPECT_TRUE(has(dump, Bytes().u8(14).str(c.role).u8(3).str(std::string("CREATE ROLE \"") + c.role + "\"")));
        EXPECT_TRUE(has(dump, Bytes().u8(18).u8(3).str(c.grant)));
    }
}

// Tablespaces of a user's statement are names too: one created in quotes keeps them, or the import
// gives the user another tablespace (a lower-case name read in upper case) or fails on a blank.
TEST_F(ExpFullExportTest, AUsersTablespacesAreNamedAsTheyAreSpelt)
{
    run("INSERT INTO zts_cat_users VALUES ('XT_Q', NULL, 'USERS', 'N', 'DEFAULT', 'tmp', 'Local Temp', 'OPEN', "
        "NULL, 'DEFAULT')");
    run("INSERT INTO zts_cat_ts_quotas VALUES ('XT_Q', 'my ts', 5, -1)");
    run("INSERT INTO zts_cat_ts_quotas VALUES ('XT_Q', 'TS_2$#', -1, -1)");
    integer(QAC_EXP_FULL, 1);
    ASSERT_EQ(exportAsDemo(), 0) << codGetLastErrorMsg() << "\n" << shown();
    std::string dump = readAll(dump_);
    EXPECT_TRUE(has(dump, Bytes().u8(13).str("XT_Q").str("USERS").u8(3).str(
                              "CREATE USER \"XT_Q\" TEMPORARY TABLESPACE \"tmp\" LOCAL TEMPORARY TABLESPACE \"Local "
                              "Temp\" QUOTA 5 FLOOR UNLIMITED ON \"my ts\" QUOTA UNLIMITED FLOOR UNLIMITED ON TS_2$#")))
        << dump;
}

// Outlines and SQL maps carry texts of any length; a statement the import cannot read back whole
// fails the export, as a view's does, instead of leaving a dump the import refuses entirely.
TEST_F(ExpFullExportTest, AnOutlineOrSqlMapStatementTheImportCannotHoldFailsTheExport)
{
    const std::string longText = "printf('%.*c', 4194304, 'x')";
    const struct {
        std::string insert;
        std::string clean;
        const char* message;
    } cases[] = {
        {"INSERT INTO zts_cat_outlines VALUES ('XT_OLB', 'DEMO', 'DEFAULT', 'ENABLED', NULL, " + longText + ")",
         "DELETE FROM zts_cat_outlines WHERE NAME = 'XT_OLB'", "XT_OLB size exceeding limit 4194303"},
        {"INSERT INTO sql_map$ VALUES ('XT_MAPB', 'DEMO', 'select 1', " + longText + ")",
         "DELETE FROM sql_map$ WHERE NAME = 'XT_MAPB'", "XT_MAPB size exceeding limit 4194303"},
    };
    integer(QAC_EXP_FULL, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        run(c.insert);
        text(QAC_EXP_FILE, dump_);  // a run frees the text parameters
        QacResult rc = exportAsDemo();
        CodError code = codGetErrorCode();
        std::string message = codGetLastErrorMsg();
        codCleanError();
        run(c.clean);
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(code, 4008u);
        EXPECT_EQ(message, c.message);
    }
}

TEST_F(ExpFullExportTest, AFullExportNeedsDbaRights)
{
    run("DELETE FROM zts_cat_role_privs WHERE GRANTEE = 'DEMO' AND GRANTED_ROLE = 'DBA'");
    integer(QAC_EXP_FULL, 1);
    EXPECT_EQ(exportAsDemo(), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INVALID_PUMP_PRIV));
    EXPECT_STREQ(codGetLastErrorMsg(), "non-dbas may not export other users");
    codCleanError();
    // The header it had begun is not left behind.
    EXPECT_FALSE(std::filesystem::exists(dump_));
    EXPECT_NE(log().find("export terminated unsuccessfully"), std::string::npos) << log();
}

// The login of a GBK caller: a user whose name in the server's UTF-8 is serverName and whose
// GBK name has a letter as its second byte, owner of one table XT_G.
class ExpGbkLoginTest : public ExpFullExportTest {
protected:
    // Exports with the environment in GBK as the user text "\x81\x61gbk", in the caller's buffer.
    QacResult exportAsGbkLogin(std::string* error)
    {
        if (select("SELECT 1 FROM zts_cat_users WHERE USERNAME = '" + serverName + "'").empty()) {
            run("CREATE USER \"" + serverName + "\" IDENTIFIED BY 'gbk_Pass1'");
        }
        run("DROP TABLE IF EXISTS \"" + serverName + "\".\"XT_G\"");
        run("CREATE TABLE \"" + serverName + "\".\"XT_G\" (\"ID\" INTEGER)");
        CodUint32 gbk = GBK;
        CodUint32 was = 0;
        EXPECT_EQ(qacGetEnvAttr(env_, QAC_ATTR_CHARSET_CODE, &was, sizeof(was), nullptr), 0);
        EXPECT_EQ(qacSetEnvAttr(env_, QAC_ATTR_CHARSET_CODE, &gbk, sizeof(gbk)), 0);
        QacResult rc = qacExport(handle_, hostOf(pumpServer()).c_str(), user_, "gbk_Pass1");
        *error = codGetLastErrorMsg();
        codCleanError();
        EXPECT_EQ(qacSetEnvAttr(env_, QAC_ATTR_CHARSET_CODE, &was, sizeof(was)), 0);
        run("DROP TABLE \"" + serverName + "\".\"XT_G\"");
        return rc;
    }
    // The table's record under its owner switch, the owner in the server's character set.
    bool ownsXtG(const std::string& dump) const
    {
        return has(dump, Bytes().u8(DUMP_TAG_OWNER).str(serverName).u8(DUMP_TAG_TABLE).str("XT_G"));
    }

    const std::string serverName = "\xe4\xb9\xa4GBK";  // GBK 81 61 is U+4E64
    char user_[7] = "\x81\x61gbk";
};

// The login user's text is upper-cased in the caller's character set, in the caller's own buffer:
// a GBK name whose second byte is a letter keeps that character, and the export writes the
// objects of the user the server logged in, not of a name byte-wise upper-casing would make.
TEST_F(ExpGbkLoginTest, AGbkLoginNameIsUpperCasedByCharactersInTheCallersBuffer)
{
    const std::string wrongName = "\xe4\xb8\x84GBK";  // GBK 81 41, what upper-casing 61 makes
    std::string error;
    ASSERT_EQ(exportAsGbkLogin(&error), 0) << error << "\n" << shown();
    EXPECT_STREQ(user_, "\x81\x61GBK");
    std::string dump = readAll(dump_);
    EXPECT_TRUE(ownsXtG(dump));
    EXPECT_EQ(dump.find(wrongName), std::string::npos);
}

// A table named without its owner belongs to the login user, taken in the server's character set
// like the names of the list.
TEST_F(ExpGbkLoginTest, ATablesExportOfAGbkLoginOwnsItsTablesInTheServersCharacterSet)
{
    integer(QAC_EXP_FULL, 0);
    text(QAC_EXP_TABLES, "XT_G");
    std::string error;
    ASSERT_EQ(exportAsGbkLogin(&error), 0) << error << "\n" << shown();
    EXPECT_FALSE(qacIsPumpWithWarning(handle_)) << shown();
    std::string dump = readAll(dump_);
    EXPECT_TRUE(ownsXtG(dump));
    EXPECT_EQ(dump.find("\x81\x61GBK"), std::string::npos);
}

TEST_F(ExpFullExportTest, ADbaTablesExportOfAnotherOwnerCarriesItsKeysAndIndexes)
{
    run("INSERT INTO zts_cat_users (USERNAME, DATABASE_MAINTAINED) VALUES ('XT_OWNER', 'N')");
    run("DROP TABLE IF EXISTS \"XT_OWNER\".\"XT_B\"");
    run("CREATE TABLE \"XT_OWNER\".\"XT_B\" (\"ID\" INTEGER, \"N\" VARCHAR(8), CONSTRAINT \"XT_BPK\" PRIMARY KEY "
        "(\"ID\"))");
    run("CREATE INDEX \"XT_BI\" ON \"XT_OWNER\".\"XT_B\" (\"N\")");
    // Key columns are read from the ALL_ view, which shows another owner's table once it is granted.
    run("INSERT INTO zts_cat_tab_privs VALUES ('XT_OWNER', 'DEMO', 'SELECT', 'XT_OWNER', 'XT_B', 'N', 'TABLE')");
    run("INSERT INTO \"XT_OWNER\".\"XT_B\" VALUES (1, 'x')");
    // A quote in a listed name stays inside its literal: the table is only not found.
    text(QAC_EXP_TABLES, "XT_OWNER.XT_B,XT_OWNER.XT'Q");
    integer(QAC_EXP_ROWS, 1);
    QacResult rc = exportAsDemo();
    std::string msg = codGetLastErrorMsg();
    codCleanError();
    std::string dump = readAll(dump_);
    run("DROP TABLE \"XT_OWNER\".\"XT_B\"");
    for (const char* t : {"tables", "tab_cols", "constraints", "cons_columns", "indexes", "ind_columns", "tab_privs"}) {
        run(std::string("DELETE FROM zts_cat_") + t + " WHERE TABLE_NAME = 'XT_B'");
    }
    run("DELETE FROM zts_cat_objects WHERE OBJECT_NAME IN ('XT_B', 'XT_BI', 'XT_BPK')");
    ASSERT_EQ(rc, 0) << msg << "\n" << shown();
    std::string out = shown();
    expectInOrder(out, {"ZOR-08034, table XT_OWNER.XT'Q does not exist.\n",
                        "Start export table [XT_OWNER.XT_B,XT_OWNER.XT'Q] from dba view\n",
                        "    exporting table XT_OWNER.XT_B \t 1 rows exported\n"});
    EXPECT_EQ(u64At(dump, DUMP_HEADER_SIZE - 8), DUMP_MAGIC_NUMBER);
    EXPECT_NE(dump.find(Bytes().u8(5).str("XT_OWNER").u8(2).str("XT_B").get()), std::string::npos);
    EXPECT_NE(dump.find(Bytes().u8(8).str("XT_B").str("USERS").u8(0).u8(0).u8(3).str(
                            "CREATE INDEX \"XT_BI\" ON \"XT_B\"(\"N\")  INITRANS 2  MAXTRANS 255  PCTFREE 10 ")
                            .get()),
              std::string::npos)
        << dump.substr(DUMP_HEADER_SIZE);
    EXPECT_NE(dump.find(Bytes().u8(9).str("XT_B").str("USERS").u8(3).str(
                            "ALTER TABLE \"XT_B\" ADD CONSTRAINT \"XT_BPK\" PRIMARY KEY(\"ID\") USING INDEX TABLESPACE "
                            "\"USERS\" ENABLE VALIDATE")
                            .get()),
              std::string::npos)
        << dump.substr(DUMP_HEADER_SIZE);
    EXPECT_NE(dump.find(Bytes().u8(16).str("XT_B").str("USERS").str("XT_OWNER").str("DEMO").u8(3).str(
                            "GRANT SELECT ON \"XT_B\" TO \"DEMO\"")
                            .get()),
              std::string::npos);
}

TEST_F(ExpExportTest, WithoutLabelSecurityTheExportLeavesTablePoliciesOut)
{
    // A table of the login user with a label policy row; the label views refuse this login (4833).
    run("INSERT INTO zts_cat_tables (OWNER, TABLE_NAME, TABLESPACE_NAME, INI_TRANS, MAX_TRANS, PCT_FREE, PARTITIONED, "
        "TABLE_TYPE, SHARDED, LOGGING, SEGMENT_DEFERRED, DUPLICATED, DEGREE, DATABASE_MAINTAINED, NESTED) VALUES "
        "('PLAINSYM', 'XT_L', 'USERS', 2, 255, 10, 'N', 'HEAP', 'N', 'Y', 'Y', 'N', 1, 'N', 'N')");
    run("INSERT INTO zts_cat_tab_cols VALUES ('PLAINSYM', 'XT_L', 'A', 0, NULL, 'INTEGER', 4, NULL, NULL, NULL, 'Y', "
        "NULL, NULL, NULL, NULL, 0, 'Y')");
    run("INSERT INTO zts_cat_sa_table_policies VALUES ('P1', 'PLAINSYM', 'XT_L', 'ENABLED', 'READ_CONTROL', 'f', 'p')");
    QacResult rc = qacExport(handle_, hostOf(pumpServer()).c_str(), std::string(kNoLbacUser).data(), kNoLbacPassword);
    std::string msg = codGetLastErrorMsg();
    codCleanError();
    run("DELETE FROM zts_cat_tables WHERE TABLE_NAME = 'XT_L'");
    run("DELETE FROM zts_cat_tab_cols WHERE TABLE_NAME = 'XT_L'");
    run("DELETE FROM zts_cat_sa_table_policies WHERE TABLE_NAME = 'XT_L'");
    // Had the probe's 4833 been taken for support, the policy query would have failed the export.
    ASSERT_EQ(rc, 0) << msg << "\n" << shown();
    std::string dump = readAll(dump_);
    Bytes table;
    table.u8(5).str("PLAINSYM").u8(2).str("XT_L").str("USERS").u8(0).u8(0).u8(3).str(
        "CREATE TABLE \"XT_L\"(\"A\" INTEGER) INITRANS 2  MAXTRANS 255  PCTFREE 10 ORGANIZATION HEAP ");
    table.u8(4);
    EXPECT_NE(dump.find(table.get()), std::string::npos);
    EXPECT_EQ(dump.find("APPLY_TABLE_POLICY"), std::string::npos);
    EXPECT_EQ(u64At(dump, DUMP_HEADER_SIZE - 8), DUMP_MAGIC_NUMBER);
}

// A table that cannot be exported is a warning: shown as it is, and in the run log at WARN with
// its error code, without the shown text's final line break, unless the log takes errors only.
TEST_F(ExpExportTest, ATableThatCannotBeExportedIsShownAndLoggedAsAWarning)
{
    run("CREATE TABLE \"XT_A\" (\"ID\" INTEGER, \"G\" \"MDSYS\".\"ST_GEOMETRY\")");
    const std::string warning = "    exporting table DEMO.XT_A failed, reason:\n      feature \"export UDT_OBJECT "
                                "column\" has not been implemented yet\n";
    struct Case {
        const char* level;
        bool logged;
    };
    const Case cases[] = {{"INFO", true}, {"WARN", true}, {"ERROR", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        std::filesystem::remove(dir_ / "exp.log");
        lines_.clear();
        files();
        text(QAC_EXP_LOG_LEVEL, c.level);
        text(QAC_EXP_TABLES, "XT_A");
        integer(QAC_EXP_ROWS, 1);
        ASSERT_EQ(exportAsDemo(), 0) << codGetLastErrorMsg();
        EXPECT_TRUE(qacIsPumpWithWarning(handle_));
        EXPECT_NE(shown().find(warning), std::string::npos) << shown();
        std::string log = this->log();
        EXPECT_EQ(log.find("[WARN][errno=00004]: " + warning) != std::string::npos, c.logged) << log;
        EXPECT_EQ(log.find(warning + "\n"), std::string::npos) << log;
    }
    run("DELETE FROM GEOMETRY_COLUMN_TYPE_MODE WHERE TABLE_NAME = 'XT_A'");
}

}  // namespace
