// Executing a batch insert end to end: every row's partition as the server's packet trace shows
// it, the rows stored, the packets' heads, and the refused rows of the acknowledgement.
#include <gtest/gtest.h>

#include <set>

#include "batch_rows.h"
#include "support/batch_hash_part.h"
#include "string/oxi_charset.h"

namespace {

// Builds a tag from the first six letters of the test's name, a running number and the base. The
// number never repeats within the process, which matters because partitionsOfTags searches the
// whole trace of a server that many tests share. Cutting the name keeps the tag short enough for a
// VARCHAR(20) column.
std::string uniqueTag(const std::string& base)
{
    static int n = 0;
    const ::testing::TestInfo* t = ::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(t->name()).substr(0, 6) + std::to_string(n++) + base;
}

// Runs whole executions against the shared server of the bound form. Most tests route rows with
// routeKeys, which tags each row, executes the batch and looks up in the packet trace which
// partition id carried the tag. Tables that partitions.sql does not provide are made by
// partitioned or by the test itself, and count checks what was stored.
class BatchExecTest : public BatchTest {
protected:
    // The same server object that SetUp logged in to, so its trace holds the packets of this
    // session.
    ZorTestServer& server() { return partServer(GetParam()); }

    // Executes rows of (key, tag) into table and gives the partition id each tag went with.
    std::map<std::string, uint64_t> routeInts(const std::string& table, const std::vector<std::optional<int32_t>>& keys,
                                              std::vector<std::string>* tagsOut = nullptr)
    {
        return routeKeys(table, BatchColumn::of(keys), tagsOut);
    }
    std::map<std::string, uint64_t> routeKeys(const std::string& table, BatchColumn keys,
                                              std::vector<std::string>* tagsOut = nullptr)
    {
        std::vector<std::optional<std::string>> tags;
        std::vector<std::string> plain;
        for (size_t i = 0; i < keys.rows(); i++) {
            plain.push_back(uniqueTag("k" + std::to_string(i)));
            tags.push_back(plain.back());
        }
        QacStatement* s = prepared(table);
        // The keys are moved only now, after the loop above has counted their rows. Column 0 is
        // the key and column 1 the tag, so the table needs exactly this order.
        std::vector<BatchColumn> cols = {std::move(keys), BatchColumn::text(tags)};
        EXPECT_EQ(runBatch(s, cols), 0) << codGetLastErrorMsg();
        EXPECT_EQ(s->attr.phase, QAC_STMT_EXCEUTED);
        EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
        if (tagsOut != nullptr) {
            *tagsOut = plain;
        }
        // A tag that was never sent is missing from the map. Read with [] it gives 0, which
        // differs from partIdOf(0) = 0xFFFFFFFF, so on a table without subpartitions the
        // comparison fails as it should.
        return partitionsOfTags(server(), plain);
    }
    // A table of the test's own, named for the bound form, partitioned on its column key alone.
    std::string partitioned(const std::string& base, const std::string& columns, const std::string& type, int parts,
                            const std::string& key)
    {
        // The suffix keeps the names of the two bound forms apart, T for text and B for binary.
        std::string table = base + (GetParam() ? "T" : "B");
        run("CREATE TABLE " + table + " (" + columns + ")");
        // The dictionary views are plain tables on the test server. Their rows must be there
        // before the table is prepared, because the prepare reads the partition layout from them.
        // A HASH table needs no more than these two inserts; for RANGE and LIST the caller adds
        // the bounds.
        run("INSERT INTO ALL_PART_TABLES VALUES ('DEMO', '" + table + "', '" + type + "', " + std::to_string(parts) +
            ", 1, 'NONE', 0, NULL)");
        run("INSERT INTO ALL_PART_KEY_COLUMNS VALUES ('DEMO', '" + table + "', 'TABLE', '" + key + "', 0)");
        return table;
    }
    std::string count(const std::string& where)
    {
        // Uses a statement of its own, so a batch statement that is still open keeps its
        // parameters and its errors. The argument is a table name, with a WHERE clause if wanted.
        QacStatement* s = newStmt();
        std::string sql = "SELECT COUNT(*) FROM " + where;
        EXPECT_EQ(qacDirectExecute(s, sql.c_str(), -2), 0) << codGetLastErrorMsg();
        Rows rows = fetchAll(s);
        EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
        return rows.empty() ? "" : rows[0][0];
    }
};

// Bounds are exclusive: 9 lies below the first bound, while 10 does not and goes on to the next
// partition. A NULL key sorts above all values and lands in the last partition together with 25.
TEST_P(BatchExecTest, RangeGoesToTheLowestBoundAboveTheKey)
{
    std::vector<std::string> tags;
    auto parts = routeInts("PT_RANGE", {9, 10, 25, std::nullopt}, &tags);
    EXPECT_EQ(parts[tags[0]], partIdOf(0));
    EXPECT_EQ(parts[tags[1]], partIdOf(1));
    EXPECT_EQ(parts[tags[2]], partIdOf(2));
    EXPECT_EQ(parts[tags[3]], partIdOf(2));
    EXPECT_EQ(count("PT_RANGE WHERE TAG = '" + tags[2] + "' AND ID = 25"), "1");
}

TEST_P(BatchExecTest, KeysWithoutPartitionAreRefusedAndNothingIsStored)
{
    // The first table has no bound above 25, the second neither lists 'zz' nor has a default
    // partition. Only the key field that isText selects is used.
    struct Case {
        const char* table;
        bool isText;
        std::optional<int32_t> key;
        std::optional<std::string> code;
    } cases[] = {
        {"PT_RANGE_NOMAX", false, 25, std::nullopt},
        {"PT_LIST_NODEF", true, std::nullopt, std::string("zz")},
    };
    for (const Case& c : cases) {
        QacStatement* s = prepared(c.table);
        std::string tag = uniqueTag("refused");
        std::vector<BatchColumn> cols = {c.isText ? BatchColumn::text({c.code}) : BatchColumn::of({c.key}),
                                         BatchColumn::text({tag})};
        EXPECT_EQ(runBatch(s, cols), -1) << c.table;
        EXPECT_EQ(codGetErrorCode(), ERR_QAC_PARTITION_ID_INVALID) << codGetLastErrorMsg();
        // The failed execution puts the statement back to prepared instead of leaving it executed.
        EXPECT_EQ(s->attr.phase, QAC_STMT_PREPARED);
        EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
        // Runs on the same link without a new login. A single small row fails before a packet is
        // full, so there is no half-sent request to recover from.
        EXPECT_EQ(count(std::string(c.table) + " WHERE TAG = '" + tag + "'"), "0");
    }
}

TEST_P(BatchExecTest, ListMatchesTuplesAndFallsBackToDefault)
{
    QacStatement* s = prepared("PT_LIST");
    // 'a' and 'b' share partition 0 and 'c' is in partition 1. 'zz' and NULL are not listed, so
    // both fall to the default partition 2.
    std::vector<std::optional<std::string>> codes = {"a", "b", "c", "zz", std::nullopt};
    std::vector<std::optional<std::string>> tags;
    std::vector<std::string> plain;
    for (size_t i = 0; i < codes.size(); i++) {
        plain.push_back(uniqueTag("l" + std::to_string(i)));
        tags.push_back(plain.back());
    }
    std::vector<BatchColumn> cols = {BatchColumn::text(codes), BatchColumn::text(tags)};
    ASSERT_EQ(runBatch(s, cols), 0) << codGetLastErrorMsg();
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    auto parts = partitionsOfTags(server(), plain);
    EXPECT_EQ(parts[plain[0]], partIdOf(0));
    EXPECT_EQ(parts[plain[1]], partIdOf(0));
    EXPECT_EQ(parts[plain[2]], partIdOf(1));
    EXPECT_EQ(parts[plain[3]], partIdOf(2));
    EXPECT_EQ(parts[plain[4]], partIdOf(2));

    // A NULL key matches the list's NULL.
    s = prepared("PT_LIST_NODEF");
    std::string tag = uniqueTag("null");
    cols = {BatchColumn::text({std::nullopt}), BatchColumn::text({tag})};
    ASSERT_EQ(runBatch(s, cols), 0) << codGetLastErrorMsg();
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    // Here the list names NULL itself, so the key finds partition 1 by a match and needs no
    // default.
    EXPECT_EQ(partitionsOfTags(server(), {tag})[tag], partIdOf(1));
}

// A CHAR key's list values are kept as the dictionary writes them, in either form; the row's value
// brought to the column's blanks still finds its partition.
TEST_P(BatchExecTest, CharListKeyMatchesItsUnpaddedValues)
{
    const std::string table = partitioned("PT_LIST_CHAR", "CODE CHAR(4), TAG VARCHAR(20)", "LIST", 2, "CODE");
    // Each partition is described twice with the same values: as quoted text here and as encoded
    // records in the IMU table. The protocol version decides which form the client reads, so a
    // change to one has to be made in the other.
    run("INSERT INTO ALL_TAB_PARTITIONS VALUES ('DEMO', '" + table + "', 1, '''a'', ''bb''')");
    run("INSERT INTO IMU_ALL_TAB_PARTITIONS VALUES ('DEMO', '" + table + "', 1, X'0500010161060001026262')");
    run("INSERT INTO ALL_TAB_PARTITIONS VALUES ('DEMO', '" + table + "', 2, '''c''')");
    run("INSERT INTO IMU_ALL_TAB_PARTITIONS VALUES ('DEMO', '" + table + "', 2, X'0500010163')");
    QacStatement* s = prepared(table);
    ASSERT_NE(s->batInsInfo, nullptr);
    // The total runs over both partitions: two values in the first and one in the second.
    ASSERT_EQ(top(s).listBoundAllCnt, 3u);
    EXPECT_EQ(std::string(bound(top(s), 0).vText.str, bound(top(s), 0).vText.len), "a");
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    std::vector<std::string> plain;
    // "a  " carries two blanks of its own. Filled up to CHAR(4) it is the same value as "a", so
    // both rows go to partition 0.
    auto parts = routeKeys(table, BatchColumn::text({"a", "bb", "c", "a  "}), &plain);
    EXPECT_EQ(parts[plain[0]], partIdOf(0));
    EXPECT_EQ(parts[plain[1]], partIdOf(0));
    EXPECT_EQ(parts[plain[2]], partIdOf(1));
    EXPECT_EQ(parts[plain[3]], partIdOf(0));
}

TEST_P(BatchExecTest, TwoColumnListNeedsOneTupleForBothColumns)
{
    QacStatement* s = prepared("PT_LIST2");
    std::vector<std::string> plain;
    std::vector<std::optional<std::string>> tags;
    for (int i = 0; i < 3; i++) {
        plain.push_back(uniqueTag("t" + std::to_string(i)));
        tags.push_back(plain.back());
    }
    // (2, 'y') is a tuple; (1, 'y') takes column 0 of one tuple and column 1 of another.
    std::vector<BatchColumn> cols = {BatchColumn::of({2, 1, 3}), BatchColumn::text({"y", "y", "z"}),
                                     BatchColumn::text(tags)};
    ASSERT_EQ(runBatch(s, cols), 0) << codGetLastErrorMsg();
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    auto parts = partitionsOfTags(server(), plain);
    EXPECT_EQ(parts[plain[0]], partIdOf(0));
    // No whole tuple matches, so the row goes to the default partition instead of one that holds
    // only a part of its key.
    EXPECT_EQ(parts[plain[1]], partIdOf(2));
    EXPECT_EQ(parts[plain[2]], partIdOf(1));
}

TEST_P(BatchExecTest, HashPlacesKeysAsTheServerHashesThem)
{
    // Besides small numbers the keys include 0, a negative value, one of nine digits and NULL,
    // which must be given a partition too.
    std::vector<std::optional<int32_t>> keys = {0, 1, 2, 3, 7, -5, 1000, 123456789, std::nullopt};
    std::vector<std::string> tags;
    auto parts = routeInts("PT_HASH", keys, &tags);
    for (size_t i = 0; i < keys.size(); i++) {
        // The expected partition comes from the test's own helper for three partitions. The -1
        // only labels the NULL key in the message.
        EXPECT_EQ(parts[tags[i]], partIdOf(hashPartOfInt(keys[i], 3))) << "key " << keys[i].value_or(-1);
    }
}

// A value converted to a VARCHAR key's type is hashed as it is stored, without blanks: bound as
// INTEGER it goes where its digits bound as text go. Only CHAR keys are filled with blanks.
TEST_P(BatchExecTest, KeyConvertedToAVarcharHashesAsItsText)
{
    const std::string table = partitioned("PT_HASH_VC", "CODE VARCHAR(10), TAG VARCHAR(20)", "HASH", 5, "CODE");
    std::vector<std::optional<int32_t>> ints;
    std::vector<std::optional<std::string>> texts;
    for (int i = 0; i < 24; i++) {
        // The keys are the multiples of 37 from 0 to 851, so they have one to three digits and
        // none fills the VARCHAR(10) column.
        ints.push_back(i * 37);
        texts.push_back(std::to_string(i * 37));
    }
    std::vector<std::string> intTags;
    std::vector<std::string> textTags;
    auto byInt = routeInts(table, ints, &intTags);
    auto byText = routeKeys(table, BatchColumn::text(texts), &textTags);
    std::set<uint64_t> used;
    for (size_t i = 0; i < ints.size(); i++) {
        // Checks that the tag was sent at all. Without it, a tag missing from both maps would read
        // as 0 on both sides and pass for agreement.
        ASSERT_EQ(byInt.count(intTags[i]), 1u) << i;
        EXPECT_EQ(byInt[intTags[i]], byText[textTags[i]]) << "key " << *texts[i];
        used.insert(byText[textTags[i]]);
    }
    EXPECT_GT(used.size(), 1u);  // the keys spread, so that agreeing means something
}

// A FLOAT or DOUBLE key goes where the server puts the value it stores, rounded to the column:
// 4.999 in a NUMBER(8,2) key is the bound 5 itself, and 99.999 lies above every bound; an INTEGER
// list key bound as 2.2 is the listed 2.
TEST_P(BatchExecTest, RealKeysAreComparedAsTheColumnStoresThem)
{
    const std::string range = partitioned("PT_RANGE_REAL", "K NUMBER(8,2), TAG VARCHAR(20)", "RANGE", 2, "K");
    run("INSERT INTO ALL_TAB_PARTITIONS VALUES ('DEMO', '" + range + "', 1, '5'), ('DEMO', '" + range + "', 2, '100')");
    run("INSERT INTO IMU_ALL_TAB_PARTITIONS VALUES ('DEMO', '" + range + "', 1, X'0500010105'), ('DEMO', '" + range +
        "', 2, X'0500010164')");
    const std::string list = partitioned("PT_LIST_REAL", "K INTEGER, TAG VARCHAR(20)", "LIST", 2, "K");
    run("INSERT INTO ALL_TAB_PARTITIONS VALUES ('DEMO', '" + list + "', 1, '2'), ('DEMO', '" + list +
        "', 2, 'DEFAULT')");
    run("INSERT INTO IMU_ALL_TAB_PARTITIONS VALUES ('DEMO', '" + list + "', 1, X'0800010402000000'), ('DEMO', '" +
        list + "', 2, X'')");
    // Both types go through the same values. 4.994 becomes 4.99 and stays below 5, 4.999 becomes
    // 5.00 and moves to the second partition, and 99.99 is still below 100.
    for (CodUint32 type : {CodUint32(QAC_SQLT_DOUBLE), CodUint32(QAC_SQLT_FLOAT)}) {
        std::vector<std::string> tags;
        auto parts = routeKeys(range, BatchColumn::real({4.994, 4.999, 99.99, -7.0}, type), &tags);
        EXPECT_EQ(parts[tags[0]], partIdOf(0)) << type;
        EXPECT_EQ(parts[tags[1]], partIdOf(1)) << type;
        EXPECT_EQ(parts[tags[2]], partIdOf(1)) << type;
        EXPECT_EQ(parts[tags[3]], partIdOf(0)) << type;
        // The second call replaces the tags of the first. 3.2 is stored as 3, which is not listed,
        // and so takes the default partition.
        parts = routeKeys(list, BatchColumn::real({2.2, 3.2}, type), &tags);
        EXPECT_EQ(parts[tags[0]], partIdOf(0)) << type;
        EXPECT_EQ(parts[tags[1]], partIdOf(1)) << type;

        QacStatement* s = prepared(range);
        std::string tag = uniqueTag("real");
        // 99.999 becomes 100.00. Bounds are exclusive and the table has no MAXVALUE partition, so
        // the row is refused although the bound value itself is below 100.
        std::vector<BatchColumn> cols = {BatchColumn::real({99.999}, type), BatchColumn::text({tag})};
        EXPECT_EQ(runBatch(s, cols), -1) << type;
        EXPECT_EQ(codGetErrorCode(), ERR_QAC_PARTITION_ID_INVALID) << codGetLastErrorMsg();
        EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
        EXPECT_EQ(count(range + " WHERE TAG = '" + tag + "'"), "0");
    }
}

// An INTEGER key of a VARCHAR column orders as the text the server stores: 9 above the bound '10';
// and a bound like 'b' is compared with the key's text instead of failing as a number.
TEST_P(BatchExecTest, IntegerKeyOfATextColumnComparesAsItsText)
{
    const std::string table = partitioned("PT_RANGE_VC", "K VARCHAR(8), TAG VARCHAR(20)", "RANGE", 3, "K");
    run("INSERT INTO ALL_TAB_PARTITIONS VALUES ('DEMO', '" + table + "', 1, '''10'''), ('DEMO', '" + table +
        "', 2, '''b'''), ('DEMO', '" + table + "', 3, 'MAXVALUE')");
    run("INSERT INTO IMU_ALL_TAB_PARTITIONS VALUES ('DEMO', '" + table + "', 1, X'060001023130'), ('DEMO', '" +
        table + "', 2, X'0500010162'), ('DEMO', '" + table + "', 3, X'040001FF')");
    std::vector<std::string> tags;
    // As text, "1" and "-5" sort before "10" and go to partition 0. "10" equals the exclusive
    // bound and "9" and "100" sort after it, all three before "b", so they go to partition 1. NULL
    // goes to the MAXVALUE partition.
    auto parts = routeInts(table, {1, 9, 10, 100, -5, std::nullopt}, &tags);
    EXPECT_EQ(parts[tags[0]], partIdOf(0));
    EXPECT_EQ(parts[tags[1]], partIdOf(1));
    EXPECT_EQ(parts[tags[2]], partIdOf(1));
    EXPECT_EQ(parts[tags[3]], partIdOf(1));
    EXPECT_EQ(parts[tags[4]], partIdOf(0));
    EXPECT_EQ(parts[tags[5]], partIdOf(2));
}

// A table and its key column named in quotes with mixed case: the dictionary gives both back as
// written, so the key is found and the rows are stored.
TEST_P(BatchExecTest, QuotedMixedCaseTableAndKeyColumn)
{
    const std::string table = std::string("MixT") + (GetParam() ? "T" : "B");
    // The quotes belong to the SQL text only. The dictionary rows below and batInsInfo->table
    // carry the name without them, in its mixed case.
    const std::string quoted = "\"" + table + "\"";
    run("CREATE TABLE " + quoted + " (\"ColA\" INTEGER, TAG VARCHAR(20))");
    run("INSERT INTO ALL_PART_TABLES VALUES ('DEMO', '" + table + "', 'HASH', 3, 1, 'NONE', 0, NULL)");
    run("INSERT INTO ALL_PART_KEY_COLUMNS VALUES ('DEMO', '" + table + "', 'TABLE', 'ColA', 0)");
    QacStatement* s = prepared(quoted);
    ASSERT_NE(s->batInsInfo, nullptr);
    EXPECT_STREQ(s->batInsInfo->table, table.c_str());
    ASSERT_EQ(top(s).partKeyCnt, 1u);
    // Column ids count from 0, so ColA, the first column of the table, is 0.
    EXPECT_EQ(top(s).partKeyColIds[0], 0u);
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    std::vector<std::string> tags;
    auto parts = routeInts(quoted, {7, 8, std::nullopt}, &tags);
    // All three tags were found in the trace, so the row with the NULL key was sent as well.
    EXPECT_EQ(parts.size(), 3u);
    EXPECT_EQ(count(quoted + " WHERE \"ColA\" = 7 AND TAG = '" + tags[0] + "'"), "1");
    EXPECT_EQ(count(quoted + " WHERE \"ColA\" IS NULL AND TAG = '" + tags[2] + "'"), "1");
}

TEST_P(BatchExecTest, HashKeyLongerThanItsColumnIsRefused)
{
    QacStatement* s = prepared("PT_HASH_CHAR");
    // The key column takes 8 bytes and the value has 26. The message tells the real size but shows
    // only the first 20 characters.
    std::vector<BatchColumn> cols = {BatchColumn::text({"abcdefghijklmnopqrstuvwxyz"}), BatchColumn::text({"x"})};
    EXPECT_EQ(runBatch(s, cols), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_BOUND_TOO_LARGE);
    EXPECT_STREQ(codGetLastErrorMsg(), "partition bound value 'abcdefghijklmnopqrst...' is invalid, expected size not "
                                       "more than 8, actual size is 26");
    // Twenty bytes or fewer are shown whole.
    cols = {BatchColumn::text({"abcdefghij"}), BatchColumn::text({"x"})};
    // The same statement is executed again after the failure: a refused key leaves it prepared,
    // and binding new columns replaces the old ones.
    EXPECT_EQ(runBatch(s, cols), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "partition bound value 'abcdefghij' is invalid, expected size not more than 8, "
                                       "actual size is 10");
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
}

TEST_P(BatchExecTest, SubpartitionPacketsCarryPartitionAndSubpartition)
{
    // RANGE(ID) 100, MAXVALUE; HASH(K) two subpartitions, then three.
    std::vector<std::string> plain;
    std::vector<std::optional<std::string>> tags;
    // The IDs choose the range partition, 5 the first and 500 the second. The keys 1 and 2 occur
    // under both, which shows that the subpartition depends on the partition as well.
    std::vector<std::optional<int32_t>> ids = {5, 5, 500, 500, 500};
    std::vector<std::optional<int32_t>> ks = {1, 2, 1, 2, 3};
    for (size_t i = 0; i < ids.size(); i++) {
        plain.push_back(uniqueTag("s" + std::to_string(i)));
        tags.push_back(plain.back());
    }
    QacStatement* s = prepared("PT_RANGE_HASH");
    std::vector<BatchColumn> cols = {BatchColumn::of(ids), BatchColumn::of(ks), BatchColumn::text(tags)};
    ASSERT_EQ(runBatch(s, cols), 0) << codGetLastErrorMsg();
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    auto parts = partitionsOfTags(server(), plain);
    for (size_t i = 0; i < ids.size(); i++) {
        // The key is hashed over the number of subpartitions in its own partition, two or three.
        // Subpartition numbers start from 0 again in each partition.
        uint64_t p = *ids[i] < 100 ? 0 : 1;
        uint32_t n = p == 0 ? 2 : 3;
        EXPECT_EQ(parts[plain[i]], partIdOf(p, hashPartOfInt(ks[i], n))) << i;
    }

    // LIST(REGION) 'N', 'S'; LIST(CODE): N: 1 | 2, 3; S: 1 | DEFAULT.
    plain.clear();
    tags.clear();
    for (int i = 0; i < 4; i++) {
        plain.push_back(uniqueTag("ll" + std::to_string(i)));
        tags.push_back(plain.back());
    }
    s = prepared("PT_LIST_LIST");
    // Code 1 exists under both regions, so a value is looked up only among the subpartitions of
    // the row's region. For N, 3 is in subpartition 1 and 1 in subpartition 0. For S, 1 is in
    // subpartition 0 and 9 falls to the default in subpartition 1.
    cols = {BatchColumn::text({"N", "N", "S", "S"}), BatchColumn::of({3, 1, 1, 9}), BatchColumn::text(tags)};
    ASSERT_EQ(runBatch(s, cols), 0) << codGetLastErrorMsg();
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    parts = partitionsOfTags(server(), plain);
    EXPECT_EQ(parts[plain[0]], partIdOf(0, 1));
    EXPECT_EQ(parts[plain[1]], partIdOf(0, 0));
    EXPECT_EQ(parts[plain[2]], partIdOf(1, 0));
    EXPECT_EQ(parts[plain[3]], partIdOf(1, 1));
}

TEST_P(BatchExecTest, EveryPacketGoesOutEvenWithoutRows)
{
    // The trace grows over all tests on this server, so the packets of this execution are those
    // after the count taken here.
    size_t before = batchPackets(server()).size();
    QacStatement* s = prepared("PT_RANGE");
    std::vector<BatchColumn> cols = {BatchColumn::of({}), BatchColumn::text({})};
    ASSERT_EQ(runBatch(s, cols), 0) << codGetLastErrorMsg();
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    std::vector<BatchPacket> packets = batchPackets(server());
    // One packet for each of the three partitions, although there are no rows to carry.
    ASSERT_EQ(packets.size(), before + 3);
    for (size_t i = 0; i < 3; i++) {
        const BatchPacket& p = packets[before + i];
        // The packets of all partitions form one request: the first carries the execute command,
        // the others continue it, and each but the last announces more data.
        EXPECT_EQ(p.cmd, i == 0 ? unsigned(CMD_BATCH_EXECUTE) : unsigned(CMD_MORE_DATA));
        EXPECT_EQ(p.moreData, i < 2);
        EXPECT_EQ(p.partId, partIdOf(i));
        EXPECT_EQ(leHex(p.hex, 12, 4), 2u);  // parameter count
        EXPECT_EQ(leHex(p.hex, 10, 1), 0u);  // neither bulk load nor de-duplicate
    }
}

TEST_P(BatchExecTest, TableWithoutPartitionsSendsOneStreamWithAllOnes)
{
    size_t before = batchPackets(server()).size();
    std::vector<std::string> tags;
    auto parts = routeInts("PT_NONE", {1, 2}, &tags);
    // The whole 64-bit id is all ones, the partition half included. This is different from
    // partIdOf(0), where only the subpartition half is.
    EXPECT_EQ(parts[tags[0]], ~0ull);
    EXPECT_EQ(parts[tags[1]], ~0ull);
    EXPECT_EQ(batchPackets(server()).size(), before + 1);
}

TEST_P(BatchExecTest, FullPacketsGoAtOnceAndTheRowStartsAFreshOne)
{
    run("CREATE TABLE BT_BIG" + std::string(GetParam() ? "T" : "B") + " (ID INTEGER, PAYLOAD VARCHAR(4000))");
    std::string table = "BT_BIG" + std::string(GetParam() ? "T" : "B");
    run("INSERT INTO ALL_PART_TABLES VALUES ('DEMO', '" + table + "', 'HASH', 2, 1, 'NONE', 0, NULL)");
    run("INSERT INTO ALL_PART_KEY_COLUMNS VALUES ('DEMO', '" + table + "', 'TABLE', 'ID', 0)");
    size_t before = batchPackets(server()).size();
    std::vector<std::optional<int32_t>> ids;
    std::vector<std::optional<std::string>> payloads;
    // 200 rows of 3000 bytes make about 600,000 bytes over two partitions, far more than two
    // packets are expected to hold.
    for (int i = 0; i < 200; i++) {
        ids.push_back(i);
        payloads.push_back(std::string(3000, char('a' + i % 26)));
    }
    QacStatement* s = prepared(table);
    std::vector<BatchColumn> cols = {BatchColumn::of(ids), BatchColumn::text(payloads)};
    ASSERT_EQ(runBatch(s, cols), 0) << codGetLastErrorMsg();
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    std::vector<BatchPacket> packets = batchPackets(server());
    // With only one packet per partition there would be two. More than that means full packets
    // were sent while rows were still being added.
    ASSERT_GT(packets.size(), before + 2);
    std::map<uint64_t, int> perPart;
    for (size_t i = before; i < packets.size(); i++) {
        // Packets that go out early follow the same rule as the final ones: a single execute
        // command at the front, and the more-data flag on all but the very last, whichever
        // partition that belongs to.
        EXPECT_EQ(packets[i].cmd, i == before ? unsigned(CMD_BATCH_EXECUTE) : unsigned(CMD_MORE_DATA));
        EXPECT_EQ(packets[i].moreData, i + 1 < packets.size());
        perPart[packets[i].partId]++;
        // Each packet, a fresh one included, starts with its own head and parameter attributes.
        EXPECT_EQ(leHex(packets[i].hex, 12, 4), 2u);
        // Digit 48 is the first behind the 24-byte head. The same start in every packet shows that
        // the parameter attributes are written again when a partition gets a fresh packet.
        EXPECT_EQ(packets[i].hex.substr(48, 8), "04011A01");
    }
    EXPECT_EQ(perPart.size(), 2u);
    EXPECT_GT(perPart[partIdOf(0)] + perPart[partIdOf(1)], 2);
    // No row is lost or sent twice when a full packet is replaced by a fresh one.
    EXPECT_EQ(count(table), "200");
}

TEST_P(BatchExecTest, RefusedRowsComeBackWithUnsignedRowNumbers)
{
    std::string table = "BT_ERR" + std::string(GetParam() ? "T" : "B");
    run("CREATE TABLE " + table + " (ID INTEGER PRIMARY KEY, TAG VARCHAR(20))");
    std::vector<std::optional<int32_t>> ids;
    std::vector<std::optional<std::string>> tags;
    for (int i = 0; i < 40001; i++) {
        // The last row repeats key 7. Its row number, 40000, does not fit a signed 16-bit integer
        // and would come back negative if it were read as one.
        ids.push_back(i == 40000 ? 7 : i);
        tags.push_back("r");
    }
    ids[3] = 1;  // a second row with key 1
    QacStatement* s = prepared(table);
    std::vector<BatchColumn> cols = {BatchColumn::of(ids), BatchColumn::text(tags)};
    ASSERT_EQ(runBatch(s, cols), 0) << codGetLastErrorMsg();
    CodUint32 n = 0;
    ASSERT_EQ(qacGetStmtAttr(s, QAC_ATTR_ACK_BATCH_ERRORS_SIZE, &n, sizeof n, nullptr), 0);
    // 40001 rows less the two refused ones. The other rows are stored although the batch held
    // duplicates.
    EXPECT_EQ(count(table), "39999");
    if (conn_->connVer < CONN_VER_7) {
        // The older protocol the text server speaks answers with an empty acknowledgement.
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
        return;
    }
    ASSERT_EQ(n, 2u);
    std::vector<QacBatchError> errors(n);
    // The number of errors is asked for first, because the array has to be sized by the caller.
    // The length passed is in bytes, not in entries.
    ASSERT_EQ(qacGetStmtAttr(s, QAC_ATTR_ACK_BATCH_ERRORS, errors.data(), CodInt32(n * sizeof(QacBatchError)), nullptr),
              0);
    EXPECT_EQ(errors[0].rowNum, 3u);
    EXPECT_EQ(errors[1].rowNum, 40000u);
    EXPECT_EQ(errors[1].errCode, 2030u);
    EXPECT_EQ(errors[1].msgLen, strlen(errors[1].msg));

    // The next execution's errors replace these.
    run("DELETE FROM " + table);
    ASSERT_EQ(runBatch(s, cols), 0) << codGetLastErrorMsg();
    run("DELETE FROM " + table);
    std::vector<BatchColumn> one = {BatchColumn::of({1}), BatchColumn::text({"x"})};
    ASSERT_EQ(runBatch(s, one), 0) << codGetLastErrorMsg();
    ASSERT_EQ(qacGetStmtAttr(s, QAC_ATTR_ACK_BATCH_ERRORS_SIZE, &n, sizeof n, nullptr), 0);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
}

TEST_P(BatchExecTest, SinglePartitionSendsOneStreamWithTheCallersId)
{
    size_t before = batchPackets(server()).size();
    QacStatement* s = prepared("PT_RANGE");
    CodUint8 on = 1;
    // The id has the form of the packet head, with the partition in the upper half. The attributes
    // have to be set before the execution that is to use them.
    CodUint64 partNum = partIdOf(1);
    ASSERT_EQ(qacSetStmtAttr(s, QAC_ATTR_IS_SINGLE_PART, &on, 1), 0);
    ASSERT_EQ(qacSetStmtAttr(s, QAC_ATTR_PART_NUM, &partNum, sizeof partNum), 0);
    ASSERT_EQ(qacSetStmtAttr(s, QAC_ATTR_IS_BULK_LOAD, &on, 1), 0);
    ASSERT_EQ(qacSetStmtAttr(s, QAC_ATTR_IS_DEDUP, &on, 1), 0);
    std::string tag = uniqueTag("single");
    // Routed, 1 would go to partition 0: the caller's id wins.
    std::vector<BatchColumn> cols = {BatchColumn::of({1, 15}), BatchColumn::text({tag, tag})};
    ASSERT_EQ(runBatch(s, cols), 0) << codGetLastErrorMsg();
    EXPECT_EQ(s->batInsInfo->errors->count, 0u);
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    std::vector<BatchPacket> packets = batchPackets(server());
    // One packet instead of the three that PT_RANGE gets when its rows are routed.
    ASSERT_EQ(packets.size(), before + 1);
    EXPECT_EQ(packets.back().partId, partIdOf(1));
    EXPECT_EQ(leHex(packets.back().hex, 10, 1), 3u);  // bulk load and de-duplicate
    // Both rows are stored under the caller's partition. The count looks only at the tag, so it
    // does not depend on where the server put them.
    EXPECT_EQ(count("PT_RANGE WHERE TAG = '" + tag + "'"), "2");
}

TEST_P(BatchExecTest, RowsThatCannotBeConvertedAreSkippedAndKept)
{
    QacStatement* s = prepared("PT_NONE");
    // Set after the prepare, so only the row values are affected. The lone byte 0x81 starts a
    // two-byte GBK character that never ends, so it has no conversion.
    env_->charset = GBK;  // the server's is UTF8: every text is converted on its way
    std::string tag = uniqueTag("conv");
    std::vector<BatchColumn> cols = {BatchColumn::of({1, 2, 3}),
                                     BatchColumn::text({tag, std::string("\x81"), tag})};
    // The execution succeeds in spite of the bad row. A caller learns of it only from the error
    // list of batInsInfo, where rows count from 0.
    ASSERT_EQ(runBatch(s, cols), 0) << codGetLastErrorMsg();
    ASSERT_EQ(s->batInsInfo->errors->count, 1u);
    const QacPutErr* e = static_cast<QacPutErr*>(listGet(s->batInsInfo->errors, 0));
    EXPECT_EQ(e->rowId, 1);
    EXPECT_GT(strlen(e->errorMsg), 0u);
    // Put back before the next statement, whose texts are meant as UTF-8.
    env_->charset = UTF8;
    EXPECT_EQ(count("PT_NONE WHERE TAG = '" + tag + "'"), "2");
    // A later execution starts with no kept rows.
    cols = {BatchColumn::of({4}), BatchColumn::text({tag})};
    ASSERT_EQ(runBatch(s, cols), 0) << codGetLastErrorMsg();
    EXPECT_EQ(s->batInsInfo->errors->count, 0u);
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
}

// Rows kept back for a value that cannot be converted never reach the server, which numbers the
// rows it got: the rows it refuses are still told by the caller's numbers, each bad row once.
TEST_P(BatchExecTest, RefusedRowsKeepTheCallersNumbersAfterRowsKeptBack)
{
    const std::string table = "BT_SKIP" + std::string(GetParam() ? "T" : "B");
    run("CREATE TABLE " + table + " (ID INTEGER PRIMARY KEY, TAG VARCHAR(20))");
    const std::string bad = "\x81";  // not GBK: kept back by the client
    // The numbers in keptBack and refused both count the caller's rows from 0. In the first case
    // row 1 stays behind, so the server gets rows 0, 2 and 3 as its 0, 1 and 2; it refuses its row
    // 1, which must be told as 2. In the third case it gets rows 0, 1, 3 and 5, refuses its 1 and
    // 3, and the caller sees 1 and 5.
    struct Case {
        const char* name;
        std::vector<std::optional<int32_t>> ids;
        std::vector<std::string> tags;
        std::vector<CodUint32> keptBack;
        std::vector<CodUint32> refused;  // by the server: a second row with the same key
        Rows stored;
    } cases[] = {
        {"kept back before", {1, 2, 1, 3}, {"a", bad, "c", "d"}, {1}, {2}, {{"1", "a"}, {"3", "d"}}},
        {"two kept back first", {5, 6, 1, 1, 2, 2}, {bad, bad, "c", "d", "e", "f"}, {0, 1}, {3, 5},
         {{"1", "c"}, {"2", "e"}}},
        {"refused on both sides", {1, 1, 7, 2, 8, 2}, {"a", "b", bad, "d", bad, "f"}, {2, 4}, {1, 5},
         {{"1", "a"}, {"2", "d"}}},
        {"last row kept back", {1, 1, 2}, {"a", "b", bad}, {2}, {1}, {{"1", "a"}}},
        {"every row kept back", {1, 2}, {bad, bad}, {0, 1}, {}, {}},
    };
    // One statement serves all the cases, so rows kept back or refused in one case would show up
    // in the next if they were not cleared.
    QacStatement* s = prepared(table);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        run("DELETE FROM " + table);
        std::vector<std::optional<std::string>> tags(c.tags.begin(), c.tags.end());
        std::vector<BatchColumn> cols = {BatchColumn::of(c.ids), BatchColumn::text(tags)};
        env_->charset = GBK;  // the server's is UTF8: every text is converted on its way
        QacResult rc = runBatch(s, cols);
        // Restored before the assertion, which leaves the test at once on failure, and before the
        // SELECT below.
        env_->charset = UTF8;
        ASSERT_EQ(rc, 0) << codGetLastErrorMsg();
        std::vector<CodUint32> keptBack;
        for (CodUint32 i = 0; i < s->batInsInfo->errors->count; i++) {
            keptBack.push_back(CodUint32(static_cast<QacPutErr*>(listGet(s->batInsInfo->errors, i))->rowId));
        }
        EXPECT_EQ(keptBack, c.keptBack);
        // Only version 7 and later report refused rows. The stored rows are compared for both
        // forms, since the server refuses the duplicates either way.
        if (conn_->connVer >= CONN_VER_7) {
            std::vector<CodUint32> refused;
            for (CodUint32 i = 0; i < s->ackBatch.errorsSize; i++) {
                refused.push_back(s->ackBatch.batchErrors[i].rowNum);
                EXPECT_EQ(s->ackBatch.batchErrors[i].errCode, 2030u);
            }
            EXPECT_EQ(refused, c.refused);
        }
        // The stored tags also show that each key kept its own tag when rows around it were
        // dropped.
        EXPECT_EQ(select("SELECT ID, TAG FROM " + table + " ORDER BY ID"), c.stored);
    }
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
}

TEST_P(BatchExecTest, FailureAfterPacketsWentOutStoresNothing)
{
    std::string table = "BT_FAIL" + std::string(GetParam() ? "T" : "B");
    run("CREATE TABLE " + table + " (ID INTEGER, PAYLOAD VARCHAR(4000))");
    run("INSERT INTO ALL_PART_TABLES VALUES ('DEMO', '" + table + "', 'RANGE', 2, 1, 'NONE', 0, NULL)");
    run("INSERT INTO ALL_PART_KEY_COLUMNS VALUES ('DEMO', '" + table + "', 'TABLE', 'ID', 0)");
    run("INSERT INTO ALL_TAB_PARTITIONS VALUES ('DEMO', '" + table + "', 1, '10'), ('DEMO', '" + table +
        "', 2, '20')");
    run("INSERT INTO IMU_ALL_TAB_PARTITIONS VALUES ('DEMO', '" + table + "', 1, X'080001040A000000'), ('DEMO', '" +
        table + "', 2, X'0800010414000000')");
    // 100 rows of 3000 bytes all go to partition 0 and fill more than one packet before the bad
    // key is reached. The upper bound is 20, so 25 has nowhere to go.
    std::vector<std::optional<int32_t>> ids(100, 5);
    std::vector<std::optional<std::string>> payloads(100, std::string(3000, 'p'));
    ids.push_back(25);  // maps to no partition, after full packets went out
    payloads.push_back("last");
    QacStatement* s = prepared(table);
    std::vector<BatchColumn> cols = {BatchColumn::of(ids), BatchColumn::text(payloads)};
    EXPECT_EQ(runBatch(s, cols), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_PARTITION_ID_INVALID);
    EXPECT_TRUE(conn_->moreDataPending);  // some of the request went out, its last packet did not
    // The unfinished request cannot be followed on this link: it is closed.
    QacStatement* next = newStmt();
    // The failure shows up at the next use of the link, not in the batch itself, and takes any
    // statement of the connection with it.
    EXPECT_EQ(qacDirectExecute(next, "SELECT 1 FROM dual", -2), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_DISCONNECTION);
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, next), 0);
    // Handles can still be freed after the link is gone, so nothing is leaked on the way to the
    // new login.
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    login(server());
    // Asked over a new session: the server had received full packets of valid rows but stored
    // none, since the request never came to its end.
    EXPECT_EQ(count(table), "0");
}

TEST_P(BatchExecTest, ManyRefusedRowsSpanAcknowledgementPackets)
{
    if (conn_->connVer < CONN_VER_7) {
        GTEST_SKIP() << "the older protocol sends no refused rows";
    }
    std::string table = "BT_MANY";
    run("CREATE TABLE IF NOT EXISTS " + table + " (ID INTEGER PRIMARY KEY, TAG VARCHAR(20))");
    run("DELETE FROM " + table);
    // All rows have key 1, so row 0 is stored and rows 1 to 5999 are refused. The errors must come
    // back complete and in order, entry i naming row i + 1, however the server divides them over
    // its packets.
    std::vector<std::optional<int32_t>> ids(6000, 1);
    std::vector<std::optional<std::string>> tags(6000, std::string("m"));
    QacStatement* s = prepared(table);
    std::vector<BatchColumn> cols = {BatchColumn::of(ids), BatchColumn::text(tags)};
    ASSERT_EQ(runBatch(s, cols), 0) << codGetLastErrorMsg();
    ASSERT_EQ(s->ackBatch.errorsSize, 5999u);
    for (CodUint32 i = 0; i < 5999; i++) {
        ASSERT_EQ(s->ackBatch.batchErrors[i].rowNum, i + 1);
        ASSERT_EQ(s->ackBatch.batchErrors[i].errCode, 2030u);
    }
    // The link is in step: the next request is answered.
    EXPECT_EQ(count(table), "1");
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
}

// Tried on a statement that was never prepared and on one prepared with plain qacPrepare. Both are
// refused, because only qacBatchInsertPrepare sets up what the execution works with.
TEST_P(BatchExecTest, ExecuteWithoutBatchPrepareIsASequenceError)
{
    QacStatement* s = newStmt();
    EXPECT_EQ(qacBatchInsertExecute(s), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_FUNCTION_SEQUENCE);
    ASSERT_EQ(qacPrepare(s, "SELECT 1 FROM dual", -2), 0);
    EXPECT_EQ(qacBatchInsertExecute(s), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_FUNCTION_SEQUENCE);
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
}

TEST_P(BatchExecTest, PacketHeadFlagsCarryBulkLoadAndDeduplicateApart)
{
    struct Case {
        CodUint8 bulk;
        CodUint8 dedup;
        // Bulk load is bit 0 and de-duplicate bit 1, so both together give 1 + 2 = 3. Testing each
        // alone shows that the bits are not swapped, which the value 3 could not tell.
        uint64_t flags;
    } cases[] = {{1, 0, 1}, {0, 1, 2}, {1, 1, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.bulk) + "/" + std::to_string(c.dedup));
        size_t before = batchPackets(server()).size();
        QacStatement* s = prepared("PT_RANGE");
        ASSERT_EQ(qacSetStmtAttr(s, QAC_ATTR_IS_BULK_LOAD, const_cast<CodUint8*>(&c.bulk), 1), 0);
        ASSERT_EQ(qacSetStmtAttr(s, QAC_ATTR_IS_DEDUP, const_cast<CodUint8*>(&c.dedup), 1), 0);
        // No rows are needed to see the heads, as an empty batch still sends one packet for each
        // of the three partitions.
        std::vector<BatchColumn> cols = {BatchColumn::of({}), BatchColumn::text({})};
        ASSERT_EQ(runBatch(s, cols), 0) << codGetLastErrorMsg();
        EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
        std::vector<BatchPacket> packets = batchPackets(server());
        ASSERT_EQ(packets.size(), before + 3);
        for (size_t i = before; i < packets.size(); i++) {
            EXPECT_EQ(leHex(packets[i].hex, 10, 1), c.flags);
            // The byte next to the flags stays 0, so neither attribute spills out of its own byte.
            EXPECT_EQ(leHex(packets[i].hex, 11, 1), 0u);
        }
    }
}

// A too-long value is shown by its first 20 characters and an ellipsis once it has 21 bytes,
// also when it is only a little longer than that.
TEST_P(BatchExecTest, TooLongHashKeyIsShownCutFromTwentyOneBytesOn)
{
    QacStatement* s = prepared("PT_HASH_CHAR");
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    // The shown form is 20 characters and three dots, 23 in all. For lengths 21 to 23 it is no
    // shorter than the value itself, and the cut must happen all the same.
    for (size_t len : {21u, 22u, 23u, 24u}) {
        SCOPED_TRACE(len);
        std::vector<BatchColumn> cols = {BatchColumn::text({letters.substr(0, len)}), BatchColumn::text({"x"})};
        EXPECT_EQ(runBatch(s, cols), -1);
        EXPECT_EQ(codGetErrorCode(), ERR_QAC_BOUND_TOO_LARGE);
        std::string expected = "partition bound value 'abcdefghijklmnopqrst...' is invalid, expected size not more "
                               "than 8, actual size is " +
                               std::to_string(len);
        EXPECT_EQ(std::string(codGetLastErrorMsg()), expected);
        // Clears the error so that the next round cannot pass on the message of this one.
        codCleanError();
    }
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
}

// A text key whose indicator claims more bytes than its buffer holds is refused as the encoder
// refuses it, before the key is read past the buffer.
TEST_P(BatchExecTest, TextKeyLongerThanItsBufferIsRefused)
{
    const std::string hashed = partitioned("PT_IND_VC", "CODE VARCHAR(10), TAG VARCHAR(20)", "HASH", 3, "CODE");
    // One list table and one hash table, because a key is compared in the one and hashed in the
    // other, and both ways read its bytes.
    for (const std::string& table : {std::string("PT_LIST"), hashed}) {
        SCOPED_TRACE(table);
        size_t before = batchPackets(server()).size();
        QacStatement* s = prepared(table);
        std::vector<char> code(8, 'a');  // on the heap, so that a read past it is seen
        // The indicator claims 4000 bytes for a buffer of 8. The binds are made by hand, as
        // BatchColumn derives the indicator from the text and could not state a wrong one.
        CodInt32 codeLen = 4000;
        char tag[] = "t";
        CodInt32 tagLen = 1;
        ASSERT_EQ(qacBindParameter(s, 1, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, code.data(), 8, 8, &codeLen), 0);
        ASSERT_EQ(qacBindParameter(s, 2, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, tag, 2, 2, &tagLen), 0);
        s->attr.paramsetSize = 1;
        EXPECT_EQ(qacBatchInsertExecute(s), -1);
        EXPECT_EQ(codGetErrorCode(), ERR_CMM_STRING_ERROR);
        EXPECT_STREQ(codGetLastErrorMsg(), "invalid string, reason: missing terminate character");
        EXPECT_EQ(s->attr.phase, QAC_STMT_PREPARED);
        // The refusal comes before anything is sent, so the trace has not grown and the statement
        // is back to prepared.
        EXPECT_EQ(batchPackets(server()).size(), before);
        codCleanError();
        EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    }
}

// Whether the client freed a temporary LOB on the server after the last batch request.
bool lobFreedAfterLastBatch(const ZorTestServer& server)
{
    // Each batch request resets the answer. The upload of a LOB uses CMD_LOB too but comes before
    // the request, so only such a packet after the last request counts as the release.
    bool freed = false;
    for (const TracedPacket& t : readTrace(server)) {
        if (!t.fromClient) {
            continue;
        }
        if (t.cmd() == CMD_BATCH_EXECUTE) {
            freed = false;
        } else if (t.cmd() == CMD_LOB) {
            freed = true;
        }
    }
    return freed;
}

// A batch row cannot carry a stream, so a long text goes up as a temporary LOB and travels as
// its locator at every protocol version; the temporary is the execution's and is freed after it.
TEST_P(BatchExecTest, LongTextOfABatchRowTravelsAsAnImplicitLobFreedAfterTheExecution)
{
    const std::string suffix = GetParam() ? "T" : "B";
    const std::string plain = "BT_LOBN" + suffix;
    run("CREATE TABLE " + plain + " (ID INTEGER, BODY CLOB)");
    const std::string hashed = partitioned("BT_LOBH", "ID INTEGER, BODY CLOB", "HASH", 2, "ID");
    std::string text(100000, 'x');
    // A different last character makes the end of the text visible. SUBSTR from position 99999,
    // counted from 1, returns "xy" only if all 100000 characters arrived in place.
    text[99999] = 'y';
    CodInt32 len = CodInt32(text.size());
    // The bound width leaves room for the terminator, while the indicator gives the text's length
    // alone.
    CodInt32 room = len + 1;
    for (const std::string& table : {plain, hashed}) {
        SCOPED_TRACE(table);
        QacStatement* s = prepared(table);
        // Two executions of one statement: the second has to upload a temporary of its own, since
        // the first one's is freed. The loop variable is what gets bound, and it lives until its
        // execution is over.
        for (int32_t id : {1, 2}) {
            ASSERT_EQ(qacBindParameter(s, 1, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, &id, 4, 4, nullptr), 0);
            ASSERT_EQ(qacBindParameter(s, 2, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, text.data(), room, room, &len), 0)
                << codGetLastErrorMsg();
            QacParam* body = static_cast<QacParam*>(listGet(s->params, 1));
            // Decided at binding from the value's length, before anything is uploaded. List
            // positions count from 0, so 1 is the second parameter.
            EXPECT_TRUE(body->isImplicitLob);
            s->attr.paramsetSize = 1;
            ASSERT_EQ(qacBatchInsertExecute(s), 0) << codGetLastErrorMsg();
            EXPECT_EQ(s->attr.phase, QAC_STMT_EXCEUTED);
            // The parameter must not keep the locator of a freed temporary, or the next execution
            // could send it again.
            EXPECT_EQ(body->implicitLoc, nullptr);
            EXPECT_TRUE(lobFreedAfterLastBatch(server()));
        }
        EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
        EXPECT_EQ(select("SELECT ID, LENGTH(BODY), SUBSTR(BODY, 99999, 2) FROM " + table + " ORDER BY ID"),
                  (Rows{{"1", "100000", "xy"}, {"2", "100000", "xy"}}));
    }
}

// The locator of a long value is kept for one row: with the row count raised after binding, the
// execution is refused before anything goes up, as the binding would have been.
TEST_P(BatchExecTest, LongTextInSeveralBatchRowsIsRefusedBeforeAnyUpload)
{
    const std::string table = "BT_LOBM" + std::string(GetParam() ? "T" : "B");
    run("CREATE TABLE " + table + " (ID INTEGER, BODY CLOB)");
    // Taken before the prepare. Its own requests are in the range checked below, so the loop looks
    // for the two commands that must not occur instead of expecting no packets.
    size_t traced = readTrace(server()).size();
    QacStatement* s = prepared(table);
    // Two slots of 70000 bytes, one per row, each with a text of 69999 bytes.
    std::string text(2 * 70000, 'z');
    text[69999] = '\0';
    std::vector<int32_t> ids = {1, 2};
    std::vector<CodInt32> lens = {69999, 69999};
    ASSERT_EQ(qacBindParameter(s, 1, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, ids.data(), 4, 4, nullptr), 0);
    ASSERT_EQ(qacBindParameter(s, 2, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, text.data(), 70000, 70000, lens.data()), 0);
    // Raised only after the binds, which were made while the count still allowed a long value.
    // This leaves the check to the execution.
    s->attr.paramsetSize = 2;
    EXPECT_EQ(qacBatchInsertExecute(s), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_NOT_IMPLEMENTED);
    EXPECT_STREQ(codGetLastErrorMsg(), "feature \"upload implicit lob in multi rows\" has not been implemented yet");
    EXPECT_EQ(s->attr.phase, QAC_STMT_PREPARED);
    std::vector<TracedPacket> trace = readTrace(server());
    for (size_t i = traced; i < trace.size(); i++) {
        // Neither an upload nor a batch request may be among the client's packets, so no temporary
        // LOB is left behind on the server.
        EXPECT_FALSE(trace[i].fromClient && (trace[i].cmd() == CMD_LOB || trace[i].cmd() == CMD_BATCH_EXECUTE));
    }
    codCleanError();
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    EXPECT_EQ(count(table), "0");
}

INSTANTIATE_TEST_SUITE_P(BoundForms, BatchExecTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Text" : "Binary"; });

}  // namespace

namespace {

// A server that reads and counts batch rows without storing them.
TEST_F(ExecTest, DiscardingServerTakesBatchRowsWithoutStoringThem)
{
    // A server of its own, since discarding rows would break the stored-row checks of tests on the
    // shared ones. Its trace starts empty, so the packet count below needs no starting value.
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--fixture", std::string(ZTS_FIXTURE_DIR) + "/partitions.sql", "--discard-rows"}));
    login(server);
    QacStatement* s = newStmt();
    ASSERT_EQ(qacBatchInsertPrepare(s, "PT_HASH"), 0) << codGetLastErrorMsg();
    std::vector<std::optional<int32_t>> ids;
    std::vector<std::optional<std::string>> tags;
    for (int i = 0; i < 500; i++) {
        ids.push_back(i);
        tags.push_back("d" + std::to_string(i));
    }
    std::vector<BatchColumn> cols = {BatchColumn::of(ids), BatchColumn::text(tags)};
    ASSERT_EQ(runBatch(s, cols), 0) << codGetLastErrorMsg();
    EXPECT_EQ(s->ackBatch.errorsSize, 0u);
    // One packet for each of the three hash partitions, as the 500 short rows do not fill any of
    // them.
    EXPECT_EQ(batchPackets(server).size(), 3u);
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
    s = newStmt();
    ASSERT_EQ(qacDirectExecute(s, "SELECT COUNT(*) FROM PT_HASH", -2), 0) << codGetLastErrorMsg();
    // The batch reported success and no refused rows, yet the table is empty: the rows were read
    // and then dropped.
    EXPECT_EQ(fetchAll(s), Rows({{"0"}}));
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
}

}  // namespace
