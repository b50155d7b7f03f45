// Grants replayed as their grantor, seen in the server's journal: the import
// changes to the grantor, gives the grant, changes back and restores the
// owner's schema; a grantee holding the grant option passes the privilege on as
// itself.
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "cli/pump/imp_dump_builder.h"
#include "cli/pump/pump_run_fixture.h"
#include "infra/temp_dir.h"

namespace {

// Imports hand-built dumps into a server that journals its sessions, then compares the journal's
// lines with the order of steps a grant needs. The server and its journal file are shared by the
// tests here, so each test counts the lines already there before the import it checks and reads
// only what follows. The dictionary is asked as well where the lasting result matters.
struct JournalServerTag {};

// The process id keeps test binaries running at the same time out of each other's journal. The
// path is built once, so the server and the readers use the same file.
const std::string& journalPath()
{
    static const std::string path = testing::TempDir() + "/imp_grant_journal_" + std::to_string(getpid());
    return path;
}

ZorTestServer& journalServer()
{
    return optionTestServer<JournalServerTag>({"--journal", journalPath()});
}

class ImpGrantJournalTest : public PumpRunTest {
protected:
    // The tests pass journalServer() to qacImport themselves; this gives the base fixture the same
    // server.
    ZorTestServer& runServer() override { return journalServer(); }
    // The journal lines of the import's own session (SYSDBA) that change the
    // user, the schema or grant.
    // The journal of the whole binary's server: from is the number of lines an earlier test left.
    static std::vector<std::string> importSteps(size_t from = 0)
    {
        std::ifstream in(journalPath());
        std::vector<std::string> out;
        std::string line;
        // The work is in the condition: it drops the first lines and stops early if the file holds
        // fewer than from.
        for (size_t n = 0; n < from && std::getline(in, line); ++n) {
        }
        while (std::getline(in, line)) {
            // A search from position 0 that must match there is a prefix test. The session field
            // stays SYSDBA while the acting user changes, so grants given as DEMO or GJ_A are
            // still found.
            bool mine = line.rfind(R"({"session":"SYSDBA",)", 0) == 0;
            // The opening quote of the text is part of the pattern, so only statements that begin
            // with these words count; CREATE USER and CREATE TABLE lines are left out.
            bool step = line.find(R"("kind":"change_user")") != std::string::npos ||
                        line.find(R"("text":"GRANT )") != std::string::npos ||
                        line.find(R"("text":"ALTER SESSION)") != std::string::npos;
            if (mine && step) {
                out.push_back(line);
            }
        }
        return out;
    }
    // Call it before the import under test: its result is the from of importSteps().
    static size_t journalLines()
    {
        std::ifstream in(journalPath());
        size_t n = 0;
        for (std::string line; std::getline(in, line);) {
            n++;
        }
        return n;
    }

    TempDir dir_;
};

TEST_F(ImpGrantJournalTest, GrantsAreGivenByTheirGrantorAndTheSchemaIsRestored)
{
    const size_t mark = journalLines();
    DumpBuilder d;
    // Both users come first in the dump, since the grants further down need them to exist.
    d.u8(DUMP_TAG_USER).str("GJ_A").str("USERS").stmt("CREATE USER \"GJ_A\" IDENTIFIED BY \"gj_Pass1\"");
    d.u8(DUMP_TAG_USER).str("GJ_B").str("USERS").stmt("CREATE USER \"GJ_B\" IDENTIFIED BY \"gj_Pass2\"");
    d.owner("DEMO");
    d.object(DUMP_TAG_TABLE).str("XT_GJ").str("USERS").u8(0).u8(0);
    d.stmt("CREATE TABLE \"XT_GJ\"(\"ID\" INTEGER)").u8(DUMP_TAG_ROWS).end();
    // The last two names are the grantor and the grantee: DEMO gives, GJ_A receives.
    d.object(DUMP_TAG_TABLE_PRIV).str("XT_GJ").str("USERS").str("DEMO").str("GJ_A");
    d.stmt("GRANT SELECT ON \"XT_GJ\" TO \"GJ_A\" WITH GRANT OPTION").end();
    // Given by the grantee: only its grant option lets it.
    d.object(DUMP_TAG_TABLE_PRIV).str("XT_GJ").str("USERS").str("GJ_A").str("GJ_B");
    // The table is qualified here because the statement runs with GJ_A's schema current, where a
    // bare XT_GJ would not be found. DEMO's own grant above needs no owner.
    d.stmt("GRANT SELECT ON \"DEMO\".\"XT_GJ\" TO \"GJ_B\"").end();
    const std::string dump = dir_.write("g.dmp", d.bytes());

    text(QAC_IMP_FILE, dump);
    integer(QAC_IMP_FULL, 1);
    ASSERT_EQ(qacImport(handle_, hostOf(journalServer()).c_str(), "SYSDBA", "demo_Pass1"), 0)
        << codGetLastErrorMsg() << shown();
    EXPECT_FALSE(qacIsPumpWithWarning(handle_)) << shown();

    // One schema switch for the owner, then four lines for each of the two grants, nine in all. A
    // change_user line shows the user before the change: the way to GJ_A is logged as acting
    // SYSDBA, the way back as acting GJ_A.
    const std::vector<std::string> expected = {
        R"({"session":"SYSDBA","acting":"SYSDBA","schema":"DEMO","kind":"sql","text":"ALTER SESSION SET CURRENT_SCHEMA = \"DEMO\"","result":0})",
        R"({"session":"SYSDBA","acting":"SYSDBA","schema":"DEMO","kind":"change_user","text":"DEMO","result":0})",
        R"({"session":"SYSDBA","acting":"DEMO","schema":"DEMO","kind":"sql","text":"GRANT SELECT ON \"XT_GJ\" TO \"GJ_A\" WITH GRANT OPTION","result":0})",
        R"({"session":"SYSDBA","acting":"DEMO","schema":"DEMO","kind":"change_user","text":"SYSDBA","result":0})",
        R"({"session":"SYSDBA","acting":"SYSDBA","schema":"DEMO","kind":"sql","text":"ALTER SESSION SET CURRENT_SCHEMA = \"DEMO\"","result":0})",
        R"({"session":"SYSDBA","acting":"SYSDBA","schema":"DEMO","kind":"change_user","text":"GJ_A","result":0})",
        R"({"session":"SYSDBA","acting":"GJ_A","schema":"GJ_A","kind":"sql","text":"GRANT SELECT ON \"DEMO\".\"XT_GJ\" TO \"GJ_B\"","result":0})",
        R"({"session":"SYSDBA","acting":"GJ_A","schema":"GJ_A","kind":"change_user","text":"SYSDBA","result":0})",
        R"({"session":"SYSDBA","acting":"SYSDBA","schema":"DEMO","kind":"sql","text":"ALTER SESSION SET CURRENT_SCHEMA = \"DEMO\"","result":0})",
    };
    // The whole list is compared, so an extra, missing or reordered step fails as well.
    EXPECT_EQ(importSteps(mark), expected);
    // Kept after the import's connection is gone: a grant commits on its own.
    EXPECT_EQ(qacFreeHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), handle_), 0);
    ASSERT_EQ(qacAllocHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), env_, &handle_), 0);
    // GJ_A's row is grantable through WITH GRANT OPTION, GJ_B's is not. The grantor GJ_A in the
    // second row shows that the change of user reached the dictionary.
    EXPECT_EQ(select("SELECT GRANTOR, GRANTEE, GRANTABLE FROM ALL_TAB_PRIVS "
                     "WHERE TABLE_NAME = 'XT_GJ' ORDER BY 1"),
              (std::vector<std::vector<std::string>>{{"DEMO", "GJ_A", "Y"}, {"GJ_A", "GJ_B", "N"}}));
}

// With FROMUSER mapped to TOUSER, the owner's grants are given as the target user, whom the dump
// neither creates nor owns anything of; a grant to the target itself is dropped.
TEST_F(ImpGrantJournalTest, AMappedOwnersGrantsAreGivenAsItsTarget)
{
    // The target user is created by an import of its own, so that the dump under test can leave it
    // out.
    DumpBuilder users;
    users.u8(DUMP_TAG_USER).str("GJ_M").str("USERS").stmt("CREATE USER \"GJ_M\" IDENTIFIED BY \"gj_Pass3\"");
    text(QAC_IMP_FILE, dir_.write("u.dmp", users.bytes()));
    integer(QAC_IMP_FULL, 1);
    ASSERT_EQ(qacImport(handle_, hostOf(journalServer()).c_str(), "SYSDBA", "demo_Pass1"), 0)
        << codGetLastErrorMsg() << shown();
    // FULL together with FROMUSER is refused as conflicting modes, so it is switched off before
    // the second import.
    integer(QAC_IMP_FULL, 0);
    run("DROP TABLE IF EXISTS \"GJ_M\".\"XT_GJM\"");
    // Taken after the first import, so the steps counted below belong to the mapped one alone.
    const size_t mark = journalLines();
    DumpBuilder d;
    d.owner("GJ_S");
    d.object(DUMP_TAG_TABLE).str("XT_GJM").str("USERS").u8(0).u8(0);
    d.stmt("CREATE TABLE \"XT_GJM\"(\"ID\" INTEGER)").u8(DUMP_TAG_ROWS).end();
    // The dump names GJ_S as grantor, a user no record here creates; the grant can succeed only if
    // the grantor is mapped too.
    d.object(DUMP_TAG_TABLE_PRIV).str("XT_GJM").str("USERS").str("GJ_S").str("DEMO");
    d.stmt("GRANT SELECT ON \"XT_GJM\" TO \"DEMO\"").end();
    // After mapping, GJ_M would be granting to itself. The record is passed over without a
    // warning, as the flag checked below shows.
    d.object(DUMP_TAG_TABLE_PRIV).str("XT_GJM").str("USERS").str("GJ_S").str("GJ_M");
    d.stmt("GRANT INSERT ON \"XT_GJM\" TO \"GJ_M\"").end();
    text(QAC_IMP_FILE, dir_.write("m.dmp", d.bytes()));
    text(QAC_IMP_FROMUSER, "GJ_S");
    text(QAC_IMP_TOUSER, "GJ_M");
    ASSERT_EQ(qacImport(handle_, hostOf(journalServer()).c_str(), "SYSDBA", "demo_Pass1"), 0)
        << codGetLastErrorMsg() << shown();
    EXPECT_FALSE(qacIsPumpWithWarning(handle_)) << shown();
    const std::vector<std::string> steps = importSteps(mark);
    std::string all;
    for (const std::string& s : steps) {
        all += s + "\n";
    }
    // One schema switch and four lines for the single grant left; replaying the dropped one would
    // add four more. The assertion also guards the indexes used below.
    ASSERT_EQ(steps.size(), 5u) << all;
    EXPECT_NE(steps[0].find(R"("kind":"sql","text":"ALTER SESSION SET CURRENT_SCHEMA = \"GJ_M\"","result":0)"),
              std::string::npos) << all;
    EXPECT_NE(steps[1].find(R"("kind":"change_user","text":"GJ_M","result":0)"), std::string::npos) << all;
    // Both the acting user and the schema must be the target's, since the statement names the
    // table without an owner.
    EXPECT_NE(steps[2].find(R"("acting":"GJ_M","schema":"GJ_M","kind":"sql",)"
                            R"("text":"GRANT SELECT ON \"XT_GJM\" TO \"DEMO\"","result":0)"),
              std::string::npos)
        << all;
    EXPECT_NE(steps[3].find(R"("kind":"change_user","text":"SYSDBA","result":0)"), std::string::npos) << all;
    EXPECT_NE(steps[4].find(R"("kind":"sql","text":"ALTER SESSION SET CURRENT_SCHEMA = \"GJ_M\"","result":0)"),
              std::string::npos) << all;
    // The server outlives this test, so the table is removed; the user GJ_M stays.
    run("DROP TABLE IF EXISTS \"GJ_M\".\"XT_GJM\"");
}

}  // namespace
