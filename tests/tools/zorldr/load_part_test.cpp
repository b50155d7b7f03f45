// Batch loads into partitioned tables: every row travels in the packet of its partition, as the
// server's trace shows, and is stored as the file has it.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "loader_server_fixture.h"
#include "loader_support.h"
#include "support/batch_hash_part.h"

namespace {

using ldrtest::hex;
using ldrtest::LoaderRun;

constexpr unsigned kCmdBatchExecute = 18;

struct PartTag {};
ZorTestServer& partServer()
{
    return optionTestServer<PartTag>({"--fixture", std::string(ZTS_FIXTURE_DIR) + "/partitions.sql"});
}

uint64_t partIdOf(uint64_t part, uint64_t sub = 0xFFFFFFFFull)
{
    return (part << 32) | sub;
}

uint64_t leHex(const std::string& hex, size_t byte, size_t width)
{
    uint64_t v = 0;
    for (size_t i = 0; i < width; i++) {
        v |= uint64_t(std::stoul(hex.substr((byte + i) * 2, 2), nullptr, 16)) << (8 * i);
    }
    return v;
}

// The partition id of every batch packet the clients sent, with the packet's bytes.
std::vector<std::pair<uint64_t, std::string>> batchPackets(const ZorTestServer& server)
{
    std::vector<std::pair<uint64_t, std::string>> out;
    std::istringstream in(server.readTrace());
    unsigned long long link = 0;
    std::string dir, bytes;
    while (in >> link >> dir >> bytes) {
        if (dir == "<" && bytes.size() >= 48 && std::stoul(bytes.substr(8, 2), nullptr, 16) == kCmdBatchExecute) {
            out.emplace_back(leHex(bytes, 16, 8), bytes);
        }
    }
    return out;
}

struct PartCase {
    const char* table;
    const char* columns;
    int lines;
    // The line of row i without its end, and the partition id it belongs in.
    std::function<std::string(int)> line;
    std::function<uint64_t(int)> part;
};

std::string tagOf(int i)
{
    return "t" + std::to_string(100000 + i);
}

class LoadPartitioned : public ldrtest::LoaderOnServer {
protected:
    static CodInt32 countOn(ZorTestServer& server, const std::string& query)
    {
        ZorLdrHandle h{};
        connect(&h, server);
        CodInt32 n = -1;
        EXPECT_EQ(ldrQueryGetCount(h.stmt, query.c_str(), &n), 0) << query << ": " << codGetLastErrorMsg();
        ldrDisconnect(&h, COD_TRUE);
        return n;
    }
    // Loads the case's file in BATCH mode and checks every row's partition and stored value.
    void loadAndCheck(const PartCase& c, const std::string& options, const std::vector<std::string>& extra)
    {
        ZorTestServer& server = partServer();
        std::string text;
        for (int i = 0; i < c.lines; i++) {
            text += c.line(i) + "\n";
        }
        write("p.csv", text);
        std::string table = c.table;
        sql({"DELETE FROM " + table, "DELETE FROM zts_table_flags",
             "INSERT INTO zts_table_flags VALUES ('" + table + "', 'N', 'Y', 'N', 'Y')"},
            server);
        size_t before = batchPackets(server).size();
        std::vector<std::string> args = {"MODE=BATCH", "BATCH_SIZE=7"};
        args.insert(args.end(), extra.begin(), extra.end());
        LoaderRun r = load("LOAD DATA " + options + " INFILE 'p.csv' INTO TABLE " + table + " " + c.columns, args, server);
        EXPECT_EQ(r.status, 0) << table << ": " << r.output;
        std::vector<std::pair<uint64_t, std::string>> packets = batchPackets(server);
        packets.erase(packets.begin(), packets.begin() + static_cast<std::ptrdiff_t>(before));
        std::map<uint64_t, int> perPart;
        for (int i = 0; i < c.lines; i++) {
            std::string h = hex(tagOf(i));
            int seen = 0;
            for (const auto& p : packets) {
                if (p.second.find(h, 48) != std::string::npos) {
                    seen++;
                    EXPECT_EQ(p.first, c.part(i)) << table << " line " << i << ": " << c.line(i);
                }
            }
            EXPECT_EQ(seen, 1) << table << " line " << i;
            perPart[c.part(i)]++;
        }
        EXPECT_GT(perPart.size(), 1u) << table;
        EXPECT_EQ(countOn(server, "SELECT COUNT(*) FROM " + table), c.lines) << table;
        sql({"DELETE FROM zts_table_flags"}, server);
    }
};

// RANGE on ID (10, 20, MAXVALUE), LIST on CODE ('a','b' / 'c' / DEFAULT), HASH on ID over 3,
// RANGE on ID (100, MAXVALUE) with HASH subpartitions on K (2 and 3).
TEST_F(LoadPartitioned, RowsTravelToTheirPartitionsAndAreStoredAsWritten)
{
    const std::vector<PartCase> cases = {
        {"PT_RANGE", "(id, tag)", 60, [](int i) { return std::to_string(i % 30) + "," + tagOf(i); },
         [](int i) { return partIdOf(i % 30 < 10 ? 0 : i % 30 < 20 ? 1 : 2); }},
        {"PT_LIST", "(code, tag)", 40,
         [](int i) { return std::string(1, "abcdz"[i % 5]) + "," + tagOf(i); },
         [](int i) { return partIdOf(i % 5 < 2 ? 0 : i % 5 == 2 ? 1 : 2); }},
        {"PT_HASH", "(id, tag)", 50, [](int i) { return std::to_string(i * 7 - 100) + "," + tagOf(i); },
         [](int i) { return partIdOf(hashPartOfInt(i * 7 - 100, 3)); }},
        {"PT_RANGE_HASH", "(id, k, tag)", 60,
         [](int i) { return std::to_string(i * 5) + "," + std::to_string(i * 3 + 1) + "," + tagOf(i); },
         [](int i) {
             uint64_t p = i * 5 < 100 ? 0 : 1;
             return partIdOf(p, hashPartOfInt(i * 3 + 1, p == 0 ? 2 : 3));
         }},
    };
    for (const PartCase& c : cases) {
        // the logging switch runs beside the prepared insert whose partitions the readers use
        loadAndCheck(c, "OPTIONS(NOLOGGING=TRUE)", {});
        std::string table = c.table;
        // every value as the file had it, the key beside its tag
        int byKey = 0;
        for (int i = 0; i < c.lines; i++) {
            std::string line = c.line(i);
            std::string key = line.substr(0, line.find(','));
            std::string where = table == "PT_LIST" ? "code = '" + key + "'" : "id = " + key;
            byKey += countOn(partServer(), "SELECT COUNT(*) FROM " + table + " WHERE tag = '" + tagOf(i) + "' AND " +
                                               where);
        }
        EXPECT_EQ(byKey, c.lines) << table;
    }
}

// More partitions than the dedicated slots allow: readers share the slots of 40 hash partitions.
TEST_F(LoadPartitioned, FortyHashPartitionsShareTheirSlots)
{
    sql({"CREATE TABLE IF NOT EXISTS PT_HASH40 (ID INTEGER, TAG VARCHAR(20))",
         "DELETE FROM ALL_PART_TABLES WHERE TABLE_NAME = 'PT_HASH40'",
         "DELETE FROM ALL_PART_KEY_COLUMNS WHERE NAME = 'PT_HASH40'",
         "INSERT INTO ALL_PART_TABLES VALUES ('DEMO', 'PT_HASH40', 'HASH', 40, 1, 'NONE', 0, NULL)",
         "INSERT INTO ALL_PART_KEY_COLUMNS VALUES ('DEMO', 'PT_HASH40', 'TABLE', 'ID', 0)"},
        partServer());
    PartCase c{"PT_HASH40", "(id, tag)", 400, [](int i) { return std::to_string(i) + "," + tagOf(i); },
               [](int i) { return partIdOf(hashPartOfInt(i, 40)); }};
    loadAndCheck(c, "", {"SENDERS=2"});
}

}  // namespace
