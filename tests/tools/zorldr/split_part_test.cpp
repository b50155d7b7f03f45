// Split runs into partitioned tables: every line lands, byte for byte, in the file of its
// partition (the subpartition's number when the table has a second level) and, on a coordinator
// splitting to parts, in that file of its data-node group's folder.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dstb_server_fixture.h"
#include "loader_server_fixture.h"
#include "loader_support.h"
#include "support/batch_hash_part.h"

namespace {

namespace fs = std::filesystem;
using ldrtest::LoaderRun;
using ldrtest::sortedLines;
using ldrtest::multiNode;

struct PartTag {};
ZorTestServer& partServer()
{
    return optionTestServer<PartTag>({"--fixture", std::string(ZTS_FIXTURE_DIR) + "/partitions.sql"});
}

struct SplitCase {
    const char* table;
    const char* columns;
    int files;
    int lines;
    std::function<std::string(int)> line;  // line i without its end
    std::function<int(int)> file;          // the file it belongs in
};

// Splits the case's lines and compares every target file with the lines meant for it.
void expectFiles(const std::map<int, std::vector<std::string>>& want, int files, const std::string& folder,
                 const std::function<std::string(const std::string&)>& read, const std::string& what)
{
    for (int f = 0; f < files; f++) {
        std::string name = folder + "/" + std::to_string(f) + ".csv";
        std::vector<std::string> lines = want.count(f) != 0 ? want.at(f) : std::vector<std::string>{};
        std::sort(lines.begin(), lines.end());
        EXPECT_TRUE(sortedLines(read(name)) == lines) << what << " " << name;
        size_t bytes = 0;
        for (const std::string& l : lines) {
            bytes += l.size() + 1;
        }
        EXPECT_EQ(read(name).size(), bytes) << what << " " << name;
    }
}

class SplitPartitioned : public ldrtest::LoaderOnServer {};

// RANGE on ID (10, 20, MAXVALUE), LIST on CODE ('a','b' / 'c' / DEFAULT), HASH on ID over 3,
// RANGE on ID (100, MAXVALUE) with HASH subpartitions on K.
TEST_F(SplitPartitioned, EachLineLandsInTheFileOfItsPartition)
{
    const std::vector<SplitCase> cases = {
        // keys enclosed now and then; the line keeps its quotes
        {"PT_RANGE", "(id, tag)", 3, 90,
         [](int i) {
             std::string id = std::to_string(i % 30);
             return (i % 4 == 0 ? "\"" + id + "\"" : id) + ",t" + std::to_string(i) + "," + std::string(i % 7, 'x');
         },
         [](int i) { return i % 30 < 10 ? 0 : i % 30 < 20 ? 1 : 2; }},
        // a doubled quote makes a key of its own, which only the default takes
        {"PT_LIST", "(code, tag)", 3, 60,
         [](int i) {
             std::string code = i % 6 == 5 ? "\"a\"\"\"" : std::string(1, "abcdz"[i % 6]);
             return code + ",\"t,\"\"" + std::to_string(i) + "\"";
         },
         [](int i) { return i % 6 == 5 ? 2 : i % 6 < 2 ? 0 : i % 6 == 2 ? 1 : 2; }},
        {"PT_HASH", "(id, tag)", 3, 60, [](int i) { return std::to_string(i * 7 - 100) + ",t" + std::to_string(i); },
         [](int i) { return int(hashPartOfInt(i * 7 - 100, 3)); }},
        // subpartitions numbered over the table: 0 and 1 below 100, 2 to 4 above
        {"PT_RANGE_HASH", "(id, k, tag)", 5, 80,
         [](int i) { return std::to_string(i * 5) + "," + std::to_string(i * 3 + 1) + ",t" + std::to_string(i); },
         [](int i) { return i * 5 < 100 ? int(hashPartOfInt(i * 3 + 1, 2)) : 2 + int(hashPartOfInt(i * 3 + 1, 3)); }},
        // two key columns, named in another order than the table's: (1,'x'),(2,'y') / (3,'z') / DEFAULT
        {"PT_LIST2", "(tag, k2, k1)", 3, 48,
         [](int i) {
             std::string k2(1, "xyz"[i % 3]);
             return "t" + std::to_string(i) + "," + (i % 2 == 0 ? "\"" + k2 + "\"" : k2) + "," + std::to_string(i % 4);
         },
         [](int i) {
             int k1 = i % 4;
             char k2 = "xyz"[i % 3];
             return (k1 == 1 && k2 == 'x') || (k1 == 2 && k2 == 'y') ? 0 : k1 == 3 && k2 == 'z' ? 1 : 2;
         }},
        // N: 1 / 2, 3; S: 1 / DEFAULT (7)
        {"PT_LIST_LIST", "(region, code, tag)", 4, 40,
         [](int i) {
             int code = i % 2 == 0 ? 1 + i / 2 % 3 : (i / 2 % 2 == 0 ? 1 : 7);
             return std::string(i % 2 == 0 ? "N" : "S") + "," + std::to_string(code) + ",t" + std::to_string(i);
         },
         [](int i) { return i % 2 == 0 ? (i / 2 % 3 == 0 ? 0 : 1) : (i / 2 % 2 == 0 ? 2 : 3); }},
    };
    for (const SplitCase& c : cases) {
        std::string text;
        std::map<int, std::vector<std::string>> want;
        for (int i = 0; i < c.lines; i++) {
            text += c.line(i) + "\n";
            want[c.file(i)].push_back(c.line(i));
        }
        write("in/p.csv", text);
        fs::create_directories(dir_ + "/out");
        sql({"DELETE FROM zts_table_flags",
             "INSERT INTO zts_table_flags VALUES ('" + std::string(c.table) + "', 'N', 'Y', 'N', 'Y')"},
            partServer());
        LoaderRun r = load("LOAD DATA OPTIONS(RUN_LEVEL=SPLIT) INFILE '" + dir_ + "/in/p.csv' INTO TABLE " +
                               std::string(c.table) + " " + c.columns + " DIRECTORY '" + dir_ + "/out'",
                           {}, partServer());
        EXPECT_EQ(r.status, 0) << c.table << ": " << r.output << read("in/p.log");
        EXPECT_NE(r.output.find(std::to_string(c.lines) + " rows successfully split."), std::string::npos)
            << r.output;
        EXPECT_GT(want.size(), 1u) << c.table;
        expectFiles(want, c.files, "out", [this](const std::string& n) { return read(n); }, c.table);
        EXPECT_FALSE(fs::exists(dir_ + "/out/" + std::to_string(c.files) + ".csv")) << c.table;
        fs::remove_all(dir_ + "/out");
    }
    sql({"DELETE FROM zts_table_flags"}, partServer());
}

// A key that no partition takes (RANGE on ID (10, 20) without MAXVALUE) makes the line bad: it
// goes to the bad file with the library's error and to no split file.
TEST_F(SplitPartitioned, ALineWithoutAPartitionGoesToTheBadFileOnly)
{
    write("in/n.csv", "5,a\n25,b\n15,c\n7,d\n");
    fs::create_directories(dir_ + "/out");
    sql({"DELETE FROM zts_table_flags", "INSERT INTO zts_table_flags VALUES ('PT_RANGE_NOMAX', 'N', 'Y', 'N', 'Y')"},
        partServer());
    LoaderRun r = load("LOAD DATA OPTIONS(RUN_LEVEL=SPLIT) INFILE '" + dir_ + "/in/n.csv' BADFILE '" + dir_ +
                           "/in/n.bad' INTO TABLE PT_RANGE_NOMAX (id, tag) DIRECTORY '" + dir_ + "/out'",
                       {}, partServer());
    sql({"DELETE FROM zts_table_flags"}, partServer());
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("3 rows successfully split."), std::string::npos) << r.output;
    EXPECT_EQ(sortedLines(read("out/0.csv")), (std::vector<std::string>{"5,a", "7,d"}));
    EXPECT_EQ(read("out/1.csv"), "15,c\n");
    EXPECT_EQ(read("in/n.bad"), "25,b\n");
    EXPECT_NE(read("in/n.log").find("partition key does not map to any partition"), std::string::npos)
        << read("in/n.log");
}

class SplitPartitionedOnCoordinator : public ldrtest::DstbOnServer {
protected:
    void SetUp() override
    {
        DstbOnServer::SetUp();
        // dist_p: distributed by ID, partitioned by RANGE on ID (10, 20, MAXVALUE)
        run(coordinator(), {"CREATE TABLE IF NOT EXISTS dist_p (id INTEGER, name VARCHAR(20), note VARCHAR(40))",
                            "DELETE FROM SYS.OBJ$ WHERE OBJ# = 103", "DELETE FROM SYS.PARTOBJ$ WHERE OBJ# = 103",
                            "DELETE FROM SYS.PARTCOL$ WHERE OBJ# = 103",
                            "INSERT INTO SYS.OBJ$ VALUES (103, 2, 'DIST_P')", "INSERT INTO SYS.PARTOBJ$ VALUES (103, 1)",
                            "INSERT INTO SYS.PARTCOL$ VALUES (103, 0, 0)",
                            "DELETE FROM ALL_PART_TABLES WHERE TABLE_NAME = 'DIST_P'",
                            "DELETE FROM ALL_PART_KEY_COLUMNS WHERE NAME = 'DIST_P'",
                            "DELETE FROM ALL_TAB_PARTITIONS WHERE TABLE_NAME = 'DIST_P'",
                            "DELETE FROM IMU_ALL_TAB_PARTITIONS WHERE TABLE_NAME = 'DIST_P'",
                            "INSERT INTO ALL_PART_TABLES VALUES ('DEMO', 'DIST_P', 'RANGE', 3, 1, 'NONE', 0, NULL)",
                            "INSERT INTO ALL_PART_KEY_COLUMNS VALUES ('DEMO', 'DIST_P', 'TABLE', 'ID', 0)",
                            "INSERT INTO ALL_TAB_PARTITIONS VALUES ('DEMO', 'DIST_P', 1, '10')",
                            "INSERT INTO IMU_ALL_TAB_PARTITIONS VALUES ('DEMO', 'DIST_P', 1, X'080001040A000000')",
                            "INSERT INTO ALL_TAB_PARTITIONS VALUES ('DEMO', 'DIST_P', 2, '20')",
                            "INSERT INTO IMU_ALL_TAB_PARTITIONS VALUES ('DEMO', 'DIST_P', 2, X'0800010414000000')",
                            "INSERT INTO ALL_TAB_PARTITIONS VALUES ('DEMO', 'DIST_P', 3, 'MAXVALUE')",
                            "INSERT INTO IMU_ALL_TAB_PARTITIONS VALUES ('DEMO', 'DIST_P', 3, X'040001FF')",
                            "DELETE FROM zts_table_flags",
                            "INSERT INTO zts_table_flags VALUES ('DIST_P', 'N', 'Y', 'N', 'Y')"});
    }
    void TearDown() override
    {
        run(coordinator(), {"DELETE FROM zts_table_flags"});
        DstbOnServer::TearDown();
    }
};

// Split to parts on a coordinator: the folder of the line's data-node group, the file of its
// partition; a split without parts puts the same lines in one file per group.
TEST_F(SplitPartitionedOnCoordinator, EachLineLandsInItsGroupsFileOfItsPartition)
{
    ZorLdrDstbInfo info{};
    ASSERT_EQ(readInfo("DIST_P", &info), 0) << lastError_;
    ASSERT_EQ(info.dnGroupCount, 3u);
    const CodUint16 groupOfChunk[3] = {3, 1, 2};
    std::map<CodUint16, std::map<int, std::vector<std::string>>> want;  // group number, partition
    std::string text;
    for (int i = 0; i < 120; i++) {
        int id = i % 40 - 5;
        std::string line = std::to_string(id) + ",\"n\"\"" + std::to_string(i) + "\",note " + std::to_string(i);
        text += line + "\n";
        CodUint16 group = groupOfChunk[ldrtest::chunkOf({ldrtest::intHash(id)}, 16) % 3];
        want[group][id < 10 ? 0 : id < 20 ? 1 : 2].push_back(line);
    }
    write("in/d.csv", text);
    fs::create_directories(dir_ + "/out");
    LoaderRun r = load("LOAD DATA OPTIONS(RUN_LEVEL=SPLIT_TO_PART) INFILE '" + dir_ +
                           "/in/d.csv' INTO TABLE dist_p (id, name, note) DIRECTORY '" + dir_ + "/out'",
                       {}, multiNode());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("120 rows successfully split."), std::string::npos) << r.output;
    for (CodUint32 g = 0; g < info.dnGroupCount; g++) {
        std::string folder = std::string("out/") + ldrDstbGroupAddr(&info, g);
        expectFiles(want[info.dnGroupIds[g]], 3, folder, [this](const std::string& n) { return read(n); },
                    folder);
        EXPECT_FALSE(fs::exists(dir_ + "/" + folder + "/3.csv"));
    }
    // by group only: one file per group with all its partitions' lines
    r = load("LOAD DATA OPTIONS(RUN_LEVEL=SPLIT) INFILE '" + dir_ + "/in/d.csv' INTO TABLE dist_p (id, name, note)",
             {}, multiNode());
    EXPECT_EQ(r.status, 0) << r.output;
    for (CodUint32 g = 0; g < info.dnGroupCount; g++) {
        std::vector<std::string> lines;
        for (const auto& part : want[info.dnGroupIds[g]]) {
            lines.insert(lines.end(), part.second.begin(), part.second.end());
        }
        std::sort(lines.begin(), lines.end());
        std::string file = "in/" + std::to_string(info.dnGroupIds[g]) + "_" + ldrDstbGroupAddr(&info, g) + ".csv";
        EXPECT_TRUE(sortedLines(read(file)) == lines) << file;
    }
}

}  // namespace
