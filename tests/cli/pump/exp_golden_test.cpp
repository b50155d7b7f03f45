// Golden dumps: the pump fixture (tests/server/fixtures/pump.sql) exported once in each mode and
// compared byte for byte with tests/cli/pump/golden/<mode>.dmp. The dump holds nothing that varies
// between runs (the header has no time stamp), so no byte is masked.
//
// After a deliberate change of the dump, rewrite the goldens with
//     ZOR_UPDATE_GOLDEN=1 build/test/tests/test_cli_pump --gtest_filter='ExpGoldenTest.*'
// and read the listing it prints of each dump before committing them.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "cli/pump/pump_export_test.h"
#include "pump/pump_dump_internal.h"

#ifndef PUMP_GOLDEN_DIR
#define PUMP_GOLDEN_DIR ""
#endif

namespace {

struct GoldenTag {};

// A server of its own: the pump fixture's users and tables would change what the shared server's
// users-mode tests see.
ZorTestServer& goldenServer()
{
    return optionTestServer<GoldenTag>({"--fixture", std::string(ZTS_FIXTURE_DIR) + "/pump.sql", "--lbac"});
}

// The dump as lines "offset: text" for each run of printable bytes, the header's counters first:
// enough to see which record changed when a dump differs from its golden.
std::vector<std::string> listing(const std::string& dump)
{
    std::vector<std::string> lines;
    if (dump.size() < DUMP_HEADER_SIZE) {
        lines.push_back("(no header: " + std::to_string(dump.size()) + " bytes)");
        return lines;
    }
    ExpSummary h;
    std::memcpy(h.block, dump.data(), DUMP_HEADER_SIZE);
    char head[160];
    std::snprintf(head, sizeof(head), "header: mode %d users %u tables %u indexes %u views %u sequences %u rows %llu",
                  h.mode, h.userCount, h.tableCount, h.indexCount, h.viewCount, h.sequenceCount,
                  static_cast<unsigned long long>(h.rows));
    lines.push_back(head);
    size_t i = DUMP_HEADER_SIZE;
    while (i < dump.size()) {
        size_t j = i;
        while (j < dump.size() && (std::isprint(static_cast<unsigned char>(dump[j])) || dump[j] == '\n')) {
            ++j;
        }
        if (j - i >= 3) {
            lines.push_back(std::to_string(i) + ": " + dump.substr(i, j - i));
        }
        i = j + 1;
    }
    return lines;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines) {
        all += l + "\n";
    }
    return all;
}

// The lines of one listing that the other lacks.
std::string onlyIn(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    std::string out;
    for (const std::string& l : a) {
        bool found = false;
        for (const std::string& m : b) {
            // Offsets move with any change before them: compare the texts.
            if (l.substr(l.find(':')) == m.substr(m.find(':'))) {
                found = true;
                break;
            }
        }
        if (!found) {
            out += l + "\n";
        }
    }
    return out;
}

class ExpGoldenTest : public PumpExportTest {
protected:
    void SetUp() override
    {
        PumpExportTest::SetUp();
        integer(QAC_EXP_ROWS, 1);
    }

    // Exports as the user and compares the dump with the golden of the name.
    void exportAndCompare(const char* user, const char* password, const std::string& golden)
    {
        ASSERT_TRUE(goldenServer().alive());
        ASSERT_EQ(qacExport(handle_, hostOf(goldenServer()).c_str(), std::string(user).data(), password), 0)
            << codGetLastErrorMsg();
        std::string dump = readAll(dump_);
        ASSERT_GE(dump.size(), DUMP_HEADER_SIZE);
        ASSERT_EQ(std::memcmp(dump.data() + DUMP_HEADER_SIZE - 8, &kMagic, 8), 0) << "the dump is unfinished";
        const std::string path = std::string(PUMP_GOLDEN_DIR) + "/" + golden;
        const char* update = std::getenv("ZOR_UPDATE_GOLDEN");
        if (update != nullptr && std::string(update) == "1") {
            std::ofstream(path, std::ios::binary) << dump;
            std::printf("%s rewritten; its listing:\n%s", path.c_str(), joined(listing(dump)).c_str());
            return;
        }
        ASSERT_TRUE(std::filesystem::exists(path))
            << path << " is missing (ZOR_UPDATE_GOLDEN=1 writes it); the dump's listing:\n"
            << joined(listing(dump));
        std::string want = readAll(path);
        if (dump != want) {
            size_t at = 0;
            while (at < dump.size() && at < want.size() && dump[at] == want[at]) {
                ++at;
            }
            std::vector<std::string> got = listing(dump);
            std::vector<std::string> exp = listing(want);
            ADD_FAILURE() << golden << ": the dump differs from its golden from byte " << at << " (dump "
                          << dump.size() << " bytes, golden " << want.size() << ")\nonly in the golden:\n"
                          << onlyIn(exp, got) << "only in the dump:\n"
                          << onlyIn(got, exp);
        }
    }

    static constexpr CodUint64 kMagic = DUMP_MAGIC_NUMBER;
};

TEST_F(ExpGoldenTest, TablesModeDumpOfThePumpFixtureMatchesItsGolden)
{
    text(QAC_EXP_TABLES, "PT_ALL,PT_CHILD,PT_PART,PT_TYPES");
    exportAndCompare("DEMO", "demo", "tables.dmp");
}

TEST_F(ExpGoldenTest, UsersModeDumpOfThePumpFixtureMatchesItsGolden)
{
    text(QAC_EXP_OWNER, "DEMO,PUMPB");
    exportAndCompare("SYSDBA", "demo_Pass1", "users.dmp");
}

TEST_F(ExpGoldenTest, FullModeDumpOfThePumpFixtureMatchesItsGolden)
{
    integer(QAC_EXP_FULL, 1);
    exportAndCompare("SYSDBA", "demo_Pass1", "full.dmp");
}

}  // namespace
