// Distributed loads: the routing read from the coordinator's dictionary, the chunk of a row, one
// connection per data-node group, and rows loaded through a coordinator landing on their node.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "qac_conn_internal.h"
#include "string/oxi_charset.h"
#include "string/oxi_string.h"
#include "ldr_dstb.h"
#include "ldr_entry.h"
#include "ldr_reader.h"
#include "dstb_server_fixture.h"
#include "row_decode_fixture.h"

namespace {

using namespace ldrtest;

// Fixture for chunk and routing checks that need no server: the routing is built by hand, and the
// expected chunk comes from chunkOf, which shares no code with the loader. Call keyed() first and
// routeToGroups() after it, because keyed() starts dstb_ afresh and drops the route pointers.
class DstbChunk : public RowDecodeTest {
protected:
    // Table (a INTEGER, b VARCHAR(20), c CHAR(5)) keyed by the given columns, 7 chunks.
    void keyed(const std::vector<CodUint32>& keyCols)
    {
        setTable("TRAILING NULLCOLS (a, b, c)",
                 {{"A", DTYPE_INTEGER}, {"B", DTYPE_VARCHAR}, {"C", DTYPE_CHAR}});
        // The declared lengths matter to the hashes: CHAR(5) is what turns "xy" into "xy   ", and
        // what makes a six-character value fail.
        cols_[1].attr.size = 20;
        cols_[2].attr.size = 5;
        // The list is copied into a member because dstb_.distColId points straight into its
        // storage. The pointer is set again below after each assignment, since the vector may have
        // moved.
        keys_ = keyCols;
        dstb_ = ZorLdrDstbInfo{};
        dstb_.chunkCount = 7;
        dstb_.distKeyCount = static_cast<CodUint32>(keys_.size());
        dstb_.distColId = keys_.data();
        dstb_.distColId2BindId = ldrBatchColIdToBindId;
    }
    // Decodes one line and returns the loader's own result for its chunk, so a test can also
    // expect failure. The work-stack mark is compared on both outcomes: a failing conversion must
    // give its space back too.
    CodResult chunk(const std::string& line, CodUint32* out, QacIconvContext* iconv = nullptr)
    {
        // EXPECT rather than ASSERT, because gtest's ASSERT macros only compile in functions
        // returning void.
        EXPECT_EQ(decode(line), 0) << error();
        CodUint32 before = codStackSave(varEnv_.stack);
        CodResult r = ldrDstbCalcChunkId(&varEnv_, &dstb_, &info_, meta_->rowValue, out, iconv);
        EXPECT_EQ(codStackSave(varEnv_.stack), before) << "the work stack is left as it was";
        return r;
    }

    // Chunks 0..6 to groups 5,2,5,9,2,9,5: indexes by first appearance 5->0, 2->1, 9->2.
    void routeToGroups()
    {
        // Index 0 is a real group index, so a zeroed map would send unknown group numbers to the
        // first group. Every entry therefore starts as LDR_DSTB_NO_GROUP.
        std::fill(std::begin(map_), std::end(map_), static_cast<CodUint16>(LDR_DSTB_NO_GROUP));
        map_[5] = 0;
        map_[2] = 1;
        map_[9] = 2;
        dstb_.chunkRoute = route_;
        dstb_.dnGroupMap = map_;
        // The map is indexed by group number, so it needs one entry more than the highest number
        // in the route: 9 + 1.
        dstb_.dnGroupMapCount = 10;
        dstb_.dnGroupCount = 3;
    }
    // Follows the same three steps as the loader: hashes to chunk, chunk to group number, group
    // number to index. Chunk 3, for example, is on group 9, which has index 2.
    CodUint32 groupOf(const std::vector<CodUint32>& keyHashes) const { return map_[route_[chunkOf(keyHashes, 7)]]; }

    // A line, its key columns, and each key value's hash in its column's stored form.
    struct KeyCase {
        std::string line;
        // Column ids in key order, which need not be column order; hashes must follow the same
        // order because the mixing depends on it.
        std::vector<CodUint32> keys;
        std::vector<CodUint32> hashes;
    };

    // Backs dstb_.distColId, so it must stay unchanged while a chunk is being worked out.
    std::vector<CodUint32> keys_;
    ZorLdrDstbInfo dstb_{};
    CodUint16 route_[7] = {5, 2, 5, 9, 2, 9, 5};
    // Group number to group index; routeToGroups() fills it.
    CodUint16 map_[10] = {};
};

// The pairs {1, 0} and {0, 2, 1} list keys out of column order: the chunk has to follow the key's
// order, and hashing the columns from left to right would give another mix.
TEST_F(DstbChunk, ChunkFollowsTheKeyHashInTheColumnsStoredForm)
{
    const KeyCase cases[] = {
        {"12,abc,xy\n", {0}, {intHash(12)}},
        {"-7,abc,xy\n", {1, 0}, {textHash(DTYPE_VARCHAR, "abc"), intHash(-7)}},
        // a CHAR key hashes padded to its length, as the server stores it
        {"1,abc,xy\n", {2}, {textHash(DTYPE_CHAR, "xy   ")}},
        {"1,abc,xy\n", {0, 2, 1}, {intHash(1), textHash(DTYPE_CHAR, "xy   "), textHash(DTYPE_VARCHAR, "abc")}},
        // a null key value takes part
        {"5,,xy\n", {1, 0}, {kNullHash, intHash(5)}},
        {"5\n", {2}, {kNullHash}},
        // no key: every row in chunk 2166136261 mod the chunk count
        {"5,abc,xy\n", {}, {}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.line);
        keyed(c.keys);
        // 99 lies outside the chunks 0 to 6, so a call that reports success without writing its
        // result is noticed.
        CodUint32 got = 99;
        ASSERT_EQ(chunk(c.line, &got), 0) << error();
        EXPECT_EQ(got, chunkOf(c.hashes, 7));
    }
    // With no key nothing is mixed in and the start value alone decides: 2166136261 = 7 *
    // 309448037 + 2, so every row lands in chunk 2.
    EXPECT_EQ(chunkOf({}, 7), 2166136261u % 7);
}

// The file holds two bytes for the character and the server stores three. Hashing the file's bytes
// would choose a chunk by a value the server never sees, so the conversion has to come before the
// hash.
TEST_F(DstbChunk, KeyTextIsHashedInTheServersCharacterSet)
{
    keyed({1});
    QacIconvContext iconv{GBK, UTF8, nullptr};
    // Opened before the line is hashed, as the conversion works through this handle; a failed open
    // ends the test here, with nothing to close.
    ASSERT_EQ(codOpenIconvHandle(GBK, UTF8, &iconv.handle), 0);
    CodUint32 got = 99;
    // GBK D6D0 is U+4E2D, E4B8AD in UTF-8
    EXPECT_EQ(chunk("1,\xD6\xD0,x\n", &got, &iconv), 0) << error();
    EXPECT_EQ(got, chunkOf({textHash(DTYPE_VARCHAR, "\xE4\xB8\xAD")}, 7));
    // The checks since the open are EXPECTs, so a mismatch still reaches this close.
    codCloseIconvHandle(iconv.handle);
}

// The unconverted hash of a whole number in plain digits is the hash its conversion gives, in
// every compatibility mode; every other text is left to the conversion.
TEST_F(DstbChunk, APlainNumberKeyHashesAsItsConversionDoes)
{
    // The cut is by digit count, not by value: INTEGER takes up to nine digits and BIGINT up to
    // eighteen. 1000000000 would fit an INTEGER and 9223372036854775807 fits a BIGINT, yet both go
    // to the conversion. Signs, blanks, leading zeros, fractions and exponents go there as well.
    struct Case {
        std::string text;
        bool bigint;   // taken unconverted for a BIGINT column
        bool integer;  // and for an INTEGER one
    } cases[] = {
        {"0", true, true},
        {"7", true, true},
        {"42", true, true},
        {"999999999", true, true},
        {"1000000000", true, false},
        {"2147483648", true, false},
        {"100000000000000000", true, false},
        {"999999999999999999", true, false},
        {"1000000000000000000", false, false},
        {"9223372036854775807", false, false},
        {"", false, false},
        {"00", false, false},
        {"007", false, false},
        {"-7", false, false},
        {"+7", false, false},
        {" 7", false, false},
        {"7 ", false, false},
        {"1e3", false, false},
        {"12.0", false, false},
        {"12a", false, false},
        {"\xD9\xA1", false, false},
    };
    keyed({0});
    for (CodUint8 mode = 0; mode < __COMPAT_MODE_COUNT__; mode++) {
        // Both hash functions read the mode from varEnv_, so the shortcut and the conversion are
        // compared under the same rules.
        varEnv_.compatMode = mode;
        for (const Case& c : cases) {
            for (DataType type : {DTYPE_BIGINT, DTYPE_INTEGER}) {
                SCOPED_TRACE("mode " + std::to_string(mode) + " type " + std::to_string(type) + " '" + c.text + "'");
                ColumnAttr attr{};
                attr.type = type;
                Variant v{};
                v.type = DTYPE_VARCHAR;
                // The variant borrows the bytes of c.text, which outlives every use of it in this
                // loop body.
                v.vText.str = const_cast<CodChar*>(c.text.data());
                v.vText.len = static_cast<CodUint32>(c.text.size());
                CodUint32 plain = 0;
                bool taken = ldrDstbPlainKeyHash(&varEnv_, &attr, &v, nullptr, &plain) != COD_FALSE;
                EXPECT_EQ(taken, type == DTYPE_BIGINT ? c.bigint : c.integer);
                // A refused text has no shortcut hash to compare; whether it converts at all, as
                // "12a" may not, is no concern of this test.
                if (!taken) {
                    continue;
                }
                // Marks the work stack so that whatever the conversion takes from it is given back
                // on each round, and the many combinations of mode, text and type cannot add up.
                CodUint32 saved = codStackSave(varEnv_.stack);
                CodUint32 converted = 0;
                ASSERT_EQ(ldrDstbKeyHash(&varEnv_, &attr, &v, nullptr, &converted), 0) << error();
                codStackRestore(varEnv_.stack, saved);
                EXPECT_EQ(plain, converted);
            }
        }
    }
    // A text converted on its way, or a session in the national character set, is never taken.
    ColumnAttr attr{};
    attr.type = DTYPE_BIGINT;
    Variant v{};
    v.type = DTYPE_VARCHAR;
    v.vText.str = const_cast<CodChar*>("12");
    v.vText.len = 2;
    CodUint32 h = 0;
    // The handle stays null: differing character sets alone must cause the refusal, before any
    // conversion is tried.
    QacIconvContext iconv{GBK, UTF8, nullptr};
    EXPECT_FALSE(ldrDstbPlainKeyHash(&varEnv_, &attr, &v, &iconv, &h));
    // A context whose two sides agree changes no bytes, so its mere presence must not switch the
    // shortcut off.
    QacIconvContext same{UTF8, UTF8, nullptr};
    EXPECT_TRUE(ldrDstbPlainKeyHash(&varEnv_, &attr, &v, &same, &h));
    // Set last, because it stays in varEnv_ and would make the shortcut refuse the checks above.
    varEnv_.charset = UTF16;
    EXPECT_FALSE(ldrDstbPlainKeyHash(&varEnv_, &attr, &v, nullptr, &h));
}

// A key value that cannot take its column's stored form has no hash, so there is no node to send
// the row to. The call must fail with an error recorded rather than pick a chunk.
TEST_F(DstbChunk, AKeyThatDoesNotConvertFailsTheRow)
{
    keyed({2});
    CodUint32 got = 99;
    // six characters for CHAR(5)
    EXPECT_EQ(chunk("1,a,abcdef\n", &got), -1);
    EXPECT_NE(codGetErrorCode(), 0);
    // The result is left untouched on failure, so a caller must look at the return value before
    // using it.
    EXPECT_EQ(got, 99u);
}

TEST_F(DstbChunk, RowCallbackNamesTheGroupIndexOfTheChunk)
{
    keyed({0});
    routeToGroups();
    ZorLdrReader reader{};
    // The reader gets only the evaluation environment here; the callback receives the routing,
    // table and line as arguments.
    reader.varEnv = varEnv_;
    // Forty ids over seven chunks, so several ids share each group index rather than one row
    // deciding the test.
    for (CodInt32 id = 0; id < 40; id++) {
        std::string line = std::to_string(id) + ",b,c\n";
        lines_.reset(line);
        CodBool end = COD_FALSE;
        CodBool bad = COD_FALSE;
        ASSERT_EQ(lines_.fetch(&end, &bad), 0);
        CodUint32 node = 99;
        ASSERT_EQ(ldrDstbSetOneRow(&dstb_, &info_, &lines_.cursor, meta_, &node, &reader), 0) << error();
        // The answer is an index from 0 to 2, not a group number: a row in chunk 1 belongs to
        // group 2 and must give 1.
        EXPECT_EQ(node, groupOf({intHash(id)})) << id;
    }
}

// A split line's group is its key's chunk's, whether the key is hashed straight from its field
// (a plain whole number) or through the conversion.
TEST_F(DstbChunk, SplitLinesGoToTheGroupOfTheirKeysChunk)
{
    // Both ways to a hash have to agree with the stored integer: 12 is plain digits, while the
    // quoted 34, 012, -7 and the ten digits of 1234567890 are not taken by the shortcut for an
    // INTEGER key. The row with "77" has digits in a VARCHAR key, which must hash as text and not
    // as a number.
    const KeyCase cases[] = {
        {"12,b,c\n", {0}, {intHash(12)}},
        {"\"34\",b,c\n", {0}, {intHash(34)}},
        {"012,b,c\n", {0}, {intHash(12)}},
        {"-7,b,c\n", {0}, {intHash(-7)}},
        {"1234567890,b,c\n", {0}, {intHash(1234567890)}},
        {"12,abc,c\n", {1, 0}, {textHash(DTYPE_VARCHAR, "abc"), intHash(12)}},
        {"12,77,c\n", {0, 1}, {intHash(12), textHash(DTYPE_VARCHAR, "77")}},
        {"5\n", {2}, {kNullHash}},
        {",b,c\n", {0}, {kNullHash}},
    };
    for (const KeyCase& c : cases) {
        SCOPED_TRACE(c.line);
        keyed(c.keys);
        // Needed in every round, since keyed() has just cleared the route.
        routeToGroups();
        // Unlike the row callback, the split finds its routing through the reader's loader. The
        // pointer stays good across rounds because keyed() refills dstb_ in place.
        loader_.instance.dstbInfo = &dstb_;
        ZorLdrReader reader{};
        reader.loader = &loader_;
        reader.varEnv = varEnv_;
        lines_.reset(c.line);
        CodBool end = COD_FALSE;
        CodBool bad = COD_FALSE;
        ASSERT_EQ(lines_.fetch(&end, &bad), 0);
        // Room for one value per table column, whichever columns the key uses.
        std::vector<Variant> values(info_.colCnt);
        CodUint32 group = 99;
        ASSERT_EQ(ldrSplitFileNode(&reader, &lines_.cursor, values.data(), &group), 0) << error();
        EXPECT_EQ(group, groupOf(c.hashes));
    }
}

TEST_F(DstbChunk, KeyColumnTheTableLacksIsRefused)
{
    // The table has the column ids 0, 1 and 2, so 3 is one past the end. The valid id before it
    // must not be enough to pass.
    keyed({0, 3});
    EXPECT_EQ(ldrDstbCheckDistKey(&dstb_, &info_), -1);
    EXPECT_EQ(error(), "ZOR-4884 invalid table type: distribute key parse failed");
    // Key columns in descending order are fine; only ids outside the table are refused.
    keyed({2, 0});
    EXPECT_EQ(ldrDstbCheckDistKey(&dstb_, &info_), 0);
}

// A tag apart from MultiNodeTag, because this server is started with an extra option and must not
// be mixed up with the one the other tests share.
struct DownNodeTag {};

// Reads the routing once and checks it from three sides: the numbers against the fixture's route,
// the addresses by connecting to them, and the statements by their bytes in the packet trace.
TEST_F(DstbOnServer, RoutingFromTheCoordinatorsDictionary)
{
    // The trace also holds the traffic of earlier tests. Its length before the call lets the
    // checks look at the new part alone.
    std::string before = multiNode().readTrace();
    ZorLdrDstbInfo info{};
    ASSERT_EQ(readInfo("DIST_T", &info), 0) << lastError_;
    std::string trace = multiNode().readTrace().substr(before.size());
    EXPECT_EQ(info.chunkCount, 16u);
    EXPECT_EQ(info.dnGroupCount, 3u);
    // indexes by first appearance in the route table: group 3, then 1, then 2
    ASSERT_EQ(info.dnGroupMapCount, 4u);
    // No group is numbered 0, so the slot exists only because the map is indexed by number: the
    // highest group, 3, gives four entries.
    EXPECT_EQ(info.dnGroupMap[0], LDR_DSTB_NO_GROUP);
    EXPECT_EQ(info.dnGroupMap[3], 0);
    EXPECT_EQ(info.dnGroupMap[1], 1);
    EXPECT_EQ(info.dnGroupMap[2], 2);
    // The reverse of dnGroupMap, from index to group number; the two must agree or rows and
    // connections would be matched to different nodes.
    EXPECT_EQ(std::vector<CodUint16>(info.dnGroupIds, info.dnGroupIds + 3), (std::vector<CodUint16>{3, 1, 2}));
    for (CodUint32 c = 0; c < 16; c++) {
        // Chunk 4, for example, has remainder 1 and is on group 1.
        EXPECT_EQ(info.chunkRoute[c], std::vector<CodUint16>({3, 1, 2})[c % 3]) << c;
    }
    ASSERT_EQ(info.distKeyCount, 2u);
    // The key is column 1 followed by column 0, so the name is mixed in before the id. The tests
    // that work out expected nodes rely on this order.
    EXPECT_EQ(info.distColId[0], 1u);
    EXPECT_EQ(info.distColId[1], 0u);
    // Each address reaches the data node of its group.
    std::set<std::string> addrs;
    for (CodUint32 g = 0; g < 3; g++) {
        std::string addr = ldrDstbGroupAddr(&info, g);
        addrs.insert(addr);
        // rfind with position 0 can match only at the start, so this is a prefix check.
        EXPECT_EQ(addr.rfind("127.0.0.1:", 0), 0u) << addr;
        ZorLdrHandle h{};
        connectTo(&h, addr);
        CodInt32 n = -1;
        EXPECT_EQ(ldrQueryGetCount(h.stmt, "SELECT COUNT(*) FROM v$node WHERE TYPE = 'DN'", &n), 0);
        EXPECT_EQ(n, 1);
        ldrDisconnect(&h, COD_TRUE);
    }
    // Three different addresses, none of them the coordinator's: two groups sharing one node would
    // still pass the count inside the loop.
    EXPECT_EQ(addrs.size(), 3u);
    EXPECT_EQ(addrs.count(coordinator()), 0u);
    // The statements are compared letter by letter, so any change to their wording in the loader
    // has to be made here as well.
    for (const char* sql :
         {"SELECT COUNT(*), MAX(GROUP#), COUNT(DISTINCT GROUP#) FROM SYS.ROUTE$", "SELECT CHUNK#,GROUP# FROM SYS.ROUTE$",
          "SELECT COUNT(DISTINCT GROUP_ID) FROM SYS.NODE_INFO$ where NODE_TYPE = 2",
          "SELECT COUNT(*) FROM SYS.NODE_INFO$ where NODE_TYPE = 2 AND ROLE = 2 AND STATE = 3",
          "SELECT GROUP_ID,LISTEN_ADDR FROM SYS.NODE_INFO$ WHERE NODE_TYPE = 2 AND ROLE = 2 AND STATE = 3",
          "SELECT SYS.PARTOBJ$.COLS FROM SYS.PARTOBJ$,SYS.OBJ$,SYS.USER$ WHERE SYS.PARTOBJ$.OBJ# = SYS.OBJ$.OBJ# AND "
          "SYS.USER$.USER# = SYS.OBJ$.OWNER# AND SYS.USER$.NAME = :1 AND SYS.OBJ$.NAME = :2",
          "SELECT SYS.PARTCOL$.POS#, SYS.PARTCOL$.COL# FROM SYS.PARTCOL$, SYS.OBJ$,SYS.USER$ WHERE "
          "SYS.PARTCOL$.OBJ# = SYS.OBJ$.OBJ# AND SYS.USER$.USER# = SYS.OBJ$.OWNER# AND SYS.USER$.NAME = :1 AND "
          "SYS.OBJ$.NAME = :2"}) {
        EXPECT_NE(trace.find(hex(sql)), std::string::npos) << sql;
    }
    // the table name travels only as a bound value
    EXPECT_NE(trace.find(hex("DIST_T")), std::string::npos);
    // The name in quotes would mean it had been written into the SQL text instead of being bound.
    EXPECT_EQ(trace.find(hex("'DIST_T'")), std::string::npos);
}

// Each case changes the coordinator's dictionary, reads the routing and changes it back. The
// server is shared with other tests, so every setup needs an exact undo: chunk 5 goes back to
// group 2 because 5 mod 3 is 2. The key count is 2, which makes 0 and 1 the only valid key
// positions and 2 the first bad one.
TEST_F(DstbOnServer, InconsistentDictionaryAnswersStopTheLoad)
{
    const std::string kAbnormal = "ZOR-4887 abnormal dn node exists";
    const std::string kBadKey = "ZOR-4884 invalid table type: distribute key parse failed";
    struct Case {
        std::string what;
        std::vector<std::string> setup, undo;
        std::string table;
        std::string error;  // empty: passes with three groups
    } cases[] = {
        {"a group's primary node down", {"UPDATE SYS.NODE_INFO$ SET STATE = 1 WHERE GROUP_ID = 2"},
         {"UPDATE SYS.NODE_INFO$ SET STATE = 3 WHERE GROUP_ID = 2"}, "DIST_T", kAbnormal},
        {"more primary nodes up than groups, one of a group without chunks",
         {"INSERT INTO SYS.NODE_INFO$ VALUES (7, 2, 2, 3, '127.0.0.1:1')"},
         {"DELETE FROM SYS.NODE_INFO$ WHERE GROUP_ID = 7"}, "DIST_T", ""},
        {"a route to a group without a node", {"INSERT INTO SYS.ROUTE$ VALUES (16, 9)"},
         {"DELETE FROM SYS.ROUTE$ WHERE GROUP# = 9"}, "DIST_T", kAbnormal},
        {"a chunk number beyond the chunk count", {"UPDATE SYS.ROUTE$ SET CHUNK# = 99 WHERE CHUNK# = 5"},
         {"UPDATE SYS.ROUTE$ SET CHUNK# = 5 WHERE CHUNK# = 99"}, "DIST_T", kAbnormal},
        {"a negative group number", {"UPDATE SYS.ROUTE$ SET GROUP# = -1 WHERE CHUNK# = 5"},
         {"UPDATE SYS.ROUTE$ SET GROUP# = 2 WHERE CHUNK# = 5"}, "DIST_T", kAbnormal},
        {"an address longer than its slot",
         {"UPDATE SYS.NODE_INFO$ SET LISTEN_ADDR = LISTEN_ADDR || '" + std::string(130, '0') + "' WHERE GROUP_ID = 1"},
         {"UPDATE SYS.NODE_INFO$ SET LISTEN_ADDR = SUBSTR(LISTEN_ADDR, 1, LENGTH(LISTEN_ADDR) - 130) WHERE "
          "GROUP_ID = 1"},
         "DIST_T", kAbnormal},
        {"a key position beyond the key count", {"UPDATE SYS.PARTCOL$ SET POS# = 2 WHERE POS# = 1"},
         {"UPDATE SYS.PARTCOL$ SET POS# = 1 WHERE POS# = 2"}, "DIST_T", kBadKey},
        {"a key count of 0", {}, {}, "DIST_NOKEY", kBadKey},
        {"a table without a key", {}, {}, "NO_SUCH_TABLE", kBadKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        run(coordinator(), c.setup);
        ZorLdrDstbInfo info{};
        CodResult r = readInfo(c.table, &info);
        // The undo runs whatever the read returned. readInfo has already saved its message in
        // lastError_, since the connections made here may replace the current error.
        run(coordinator(), c.undo);
        if (c.error.empty()) {
            EXPECT_EQ(r, 0) << lastError_;
            EXPECT_EQ(info.dnGroupCount, 3u);
            // The map is sized by the groups in the route, not by the nodes listed: group 7 has a
            // node but no chunk, so the size stays 3 + 1.
            EXPECT_EQ(info.dnGroupMapCount, 4u) << "a group without chunks gets no index";
        } else {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(lastError_, c.error);
        }
    }
    // A last read with nothing changed shows that all the undo statements together restored the
    // dictionary.
    ZorLdrDstbInfo info{};
    EXPECT_EQ(readInfo("DIST_T", &info), 0) << "the dictionary is as it was: " << lastError_;
}

TEST_F(DstbOnServer, AGroupMarkedDownStopsTheLoad)
{
    // The server itself reports the group as down here, while the test above gets there by
    // updating a row; both must end in the same error.
    ZorTestServer& down = optionTestServer<DownNodeTag>(
        {"--dn-groups", "3", "--dn-down", "2", "--fixture", std::string(ZTS_FIXTURE_DIR) + "/distributed.sql"});
    ASSERT_TRUE(down.alive());
    ZorLdrDstbInfo info{};
    EXPECT_EQ(readInfo("DIST_T", &info, down), -1);
    EXPECT_EQ(lastError_, "ZOR-4887 abnormal dn node exists");
}

TEST_F(DstbOnServer, OneConnectionPerGroupAndEachClosed)
{
    ZorLdrDstbInfo info{};
    ASSERT_EQ(readInfo("DIST_T", &info), 0) << lastError_;
    LdrInstanceInfo instance{info.dnGroupCount, &info};
    LdrLoadAttr attr{};
    attr.isBulkLoad = COD_TRUE;
    LdrParams& params = loader_.ldrCtx.params;
    // Defaults go in first, so that they cannot overwrite the login set below.
    ldrSetDefaultParams(&params);
    std::string user = "DEMO", password = "demo";
    // These texts point into the local strings, which must live until the second ldrInitConnEnv
    // further down.
    params.user = CodText{user.data(), 4, 0};
    params.passwd = CodText{password.data(), 4, 0};
    // Each data node marked with the group index it has in the route.
    for (CodUint32 g = 0; g < 3; g++) {
        // The marker row is written through the address of index g and later looked up through
        // handle g. Handles in another order than the addresses would find no marker.
        run(ldrDstbGroupAddr(&info, g), {"INSERT INTO dist_t VALUES (0, NULL, 'index " + std::to_string(g) + "')"});
    }
    std::string before = multiNode().readTrace();
    ZorLdrCallback cb{};
    ldrGetDstbCallBack(&cb);
    ZorLdrEnv env{};
    ASSERT_EQ(cb.ldrInitConnEnv(&params, &loader_.memCtx.memAlloc, &attr, &instance, &env), 0) << err();
    ASSERT_EQ(env.nodeCount, 3u);
    // Rows are sent by group index, so handle g has to be the connection to group g; a count of
    // three open connections alone would not show that.
    for (CodUint32 g = 0; g < 3; g++) {
        ZorLdrHandle* h = ldrGetNodeHandle(&env, g);
        ASSERT_NE(h->stmt, nullptr);
        EXPECT_EQ(h->stat.commitStatus, COMMIT_NEVER);
        // handle g is connected to the node of group index g
        CodInt32 n = -1;
        EXPECT_EQ(ldrQueryGetCount(h->stmt, "SELECT COUNT(*) FROM v$node WHERE TYPE = 'DN'", &n), 0);
        EXPECT_EQ(n, 1);
        std::string marker = "SELECT COUNT(*) FROM dist_t WHERE note = 'index " + std::to_string(g) + "'";
        EXPECT_EQ(ldrQueryGetCount(h->stmt, marker.c_str(), &n), 0);
        EXPECT_EQ(n, 1) << g;
    }
    cb.ldrFreeConn(&env, COD_TRUE);
    // the data nodes' links write to the server's one packet trace
    std::string trace = multiNode().readTrace().substr(before.size());
    EXPECT_NE(trace.find(hex("WHERE note = 'index 2'")), std::string::npos);
    // The markers must go: the load tests compare the whole content of dist_t on each node.
    for (CodUint32 g = 0; g < 3; g++) {
        run(ldrDstbGroupAddr(&info, g), {"DELETE FROM dist_t"});
    }
    // The handles can still be looked at after the free, and each pointer must be null, so nobody
    // can use or free a closed connection again.
    for (CodUint32 g = 0; g < 3; g++) {
        ZorLdrHandle* h = ldrGetNodeHandle(&env, g);
        EXPECT_EQ(h->env, nullptr);
        EXPECT_EQ(h->conn, nullptr);
        EXPECT_EQ(h->stmt, nullptr);
    }
    // A group that cannot be reached fails the sender, and freeing leaves nothing open.
    strcpy(info.groupAddr + LDR_DSTB_ADDR_SIZE, "127.0.0.1:1");
    ZorLdrEnv failed{};
    EXPECT_EQ(cb.ldrInitConnEnv(&params, &loader_.memCtx.memAlloc, &attr, &instance, &failed), -1);
    // A failed init does not relieve the caller of the free: connections opened before the bad
    // address are released here.
    cb.ldrFreeConn(&failed, COD_FALSE);
    for (CodUint32 g = 0; g < failed.nodeCount; g++) {
        ZorLdrHandle* h = ldrGetNodeHandle(&failed, g);
        EXPECT_EQ(h->env, nullptr);
        EXPECT_EQ(h->conn, nullptr);
    }
}

// Every row loaded through the coordinator is on the data node its key hashes to, and nowhere else.
TEST_F(DstbOnServer, RowsLandOnTheNodeTheirKeyHashesTo)
{
    ZorLdrDstbInfo info{};
    ASSERT_EQ(readInfo("DIST_T", &info), 0) << lastError_;
    // Keyed by group number, because the expected rows are; ldrDstbGroupAddr wants the index, so
    // the number is looked up through dnGroupIds.
    std::map<CodUint16, std::string> addrOfGroup;
    for (CodUint32 g = 0; g < info.dnGroupCount; g++) {
        addrOfGroup[info.dnGroupIds[g]] = ldrDstbGroupAddr(&info, g);
    }
    // The route as the fixture writes it: chunk c on group 3, 1, 2 for c mod 3 = 0, 1, 2.
    const CodUint16 groupOfChunk[3] = {3, 1, 2};
    std::string csv;
    std::map<CodUint16, std::vector<std::string>> expected;
    for (CodInt32 id = 1; id <= 240; id++) {
        // Gives names that look scattered but are the same on each run: id 1 gives n919. Every
        // seventeenth name is empty, which puts null key values among the rows.
        std::string name = id % 17 == 0 ? "" : "n" + std::to_string(id * 7919 % 1000);
        std::string note = "row " + std::to_string(id);
        csv += std::to_string(id) + "," + name + "," + note + "\n";
        // Name before id, the key order of the table. An empty field is stored as null and so
        // takes kNullHash, not the hash of an empty text.
        CodUint32 chunk = chunkOf({name.empty() ? kNullHash : textHash(DTYPE_VARCHAR, name), intHash(id)}, 16);
        expected[groupOfChunk[chunk % 3]].push_back(std::to_string(id) + "|" + (name.empty() ? "<null>" : name) +
                                                    "|" + note);
    }
    // The comparison below walks through this map, so a group without expected rows would go
    // unchecked.
    ASSERT_EQ(expected.size(), 3u) << "every group gets rows";
    write("dist.csv", csv);
    for (const char* mode : {"BATCH", "BASIC"}) {
        SCOPED_TRACE(mode);
        LoaderRun r = load("LOAD DATA INFILE '" + dir_ + "/dist.csv' INTO TABLE dist_t "
                           "(id, name, note)",
                           {std::string("MODE=") + mode}, multiNode());
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("240 rows successfully loaded."), std::string::npos) << r.output;
        for (auto& [group, rows] : expected) {
            std::vector<std::string> want = rows;
            // std::stoi stops at the '|', so rows are ordered by number as the node's ORDER BY id
            // gives them: 9 before 10, where plain text order would put 10 first.
            std::sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
                return std::stoi(a) < std::stoi(b);
            });
            EXPECT_EQ(rowsOn(addrOfGroup[group]), want) << "group " << group;
        }
        // The coordinator only supplies the routing; a row found here would have bypassed the
        // direct connections.
        EXPECT_TRUE(rowsOn(coordinator()).empty());
        for (auto& [group, addr] : addrOfGroup) {
            // Emptied after each mode, otherwise the second load would find the rows of the first.
            run(addr, {"DELETE FROM dist_t"});
        }
    }
}

// A distributed table that is also partitioned: every data node holds every partition, so a
// batch of one partition's rows must still hold the rows of one node only.
TEST_F(DstbOnServer, PartitionedRowsLandOnTheirNodeInTheirPartition)
{
    ZorLdrDstbInfo info{};
    ASSERT_EQ(readInfo("DIST_T", &info), 0) << lastError_;
    std::map<CodUint16, std::string> addrOfGroup;
    // The coordinator is in this list too, because the partition entries are written to every
    // node, not to the data nodes alone.
    std::vector<std::string> nodes = {coordinator()};
    for (CodUint32 g = 0; g < info.dnGroupCount; g++) {
        addrOfGroup[info.dnGroupIds[g]] = ldrDstbGroupAddr(&info, g);
        nodes.push_back(ldrDstbGroupAddr(&info, g));
    }
    // RANGE on ID: below 100, then MAXVALUE (bounds in their encoded form), on every node.
    for (const std::string& node : nodes) {
        run(node, {"INSERT INTO ALL_PART_TABLES VALUES ('DEMO', 'DIST_T', 'RANGE', 2, 1, 'NONE', 0, NULL)",
                   "INSERT INTO ALL_PART_KEY_COLUMNS VALUES ('DEMO', 'DIST_T', 'TABLE', 'ID', 0)",
                   "INSERT INTO IMU_ALL_TAB_PARTITIONS VALUES ('DEMO', 'DIST_T', 1, X'0800010464000000')",
                   "INSERT INTO IMU_ALL_TAB_PARTITIONS VALUES ('DEMO', 'DIST_T', 2, X'040001FF')",
                   "INSERT INTO zts_table_flags VALUES ('DIST_T', 'N', 'Y', 'N', 'Y')"});
    }
    const CodUint16 groupOfChunk[3] = {3, 1, 2};
    std::string csv;
    std::map<CodUint16, std::vector<std::string>> expected;
    std::map<std::string, CodUint64> partOfNote;
    for (CodInt32 id = 1; id <= 200; id++) {
        std::string name = "n" + std::to_string(id * 7919 % 1000);
        // Adding 1000 gives all notes the same length, p1001 to p1200, so none is the beginning of
        // another. With p1 and p10 the search in the packets would find the wrong row.
        std::string note = "p" + std::to_string(1000 + id);
        csv += std::to_string(id) + "," + name + "," + note + "\n";
        CodUint32 chunk = chunkOf({textHash(DTYPE_VARCHAR, name), intHash(id)}, 16);
        expected[groupOfChunk[chunk % 3]].push_back(std::to_string(id) + "|" + name + "|" + note);
        // The expected id has the partition's position in the upper half and all ones in the
        // lower: id 99 gives 0x00000000FFFFFFFF and id 100 gives 0x00000001FFFFFFFF.
        partOfNote[note] = (static_cast<CodUint64>(id < 100 ? 0 : 1) << 32) | 0xFFFFFFFFull;
    }
    write("dist.csv", csv);
    std::string before = multiNode().readTrace();
    // Seven rows a batch makes the 200 rows fill many packets, so batches are cut often while
    // partitions and nodes alternate.
    LoaderRun r = load("LOAD DATA INFILE '" + dir_ + "/dist.csv' INTO TABLE dist_t (id, name, note)",
                       {"MODE=BATCH", "BATCH_SIZE=7"}, multiNode());
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(r.output.find("200 rows successfully loaded."), std::string::npos) << r.output;
    for (auto& [group, rows] : expected) {
        // No sorting is needed, as the rows were added in ascending id.
        EXPECT_EQ(rowsOn(addrOfGroup[group]), rows) << "group " << group;
    }
    // every row went in one batch packet (command 18) carrying its partition's id
    std::istringstream trace(multiNode().readTrace().substr(before.size()));
    std::map<std::string, int> seen;
    unsigned long long link = 0;
    std::string dir, bytes;
    // A trace line is a link number, a direction and the packet in hex.
    while (trace >> link >> dir >> bytes) {
        // Two hex digits stand for one byte, so position 8 is byte 4, the command, and 48 digits
        // are the 24 bytes needed to read the partition id. Shorter packets are skipped before
        // substr could run past their end.
        if (dir != "<" || bytes.size() < 48 || bytes.substr(8, 2) != "12") {
            continue;
        }
        CodUint64 partId = 0;
        for (size_t i = 0; i < 8; i++) {
            // The id is in bytes 16 to 23, lowest byte first, so byte i is shifted up by 8 * i
            // bits.
            partId |= static_cast<CodUint64>(std::stoul(bytes.substr((16 + i) * 2, 2), nullptr, 16)) << (8 * i);
        }
        for (const auto& [note, part] : partOfNote) {
            // The search starts after the 24 bytes read above, where the rows can be.
            if (bytes.find(hex(note), 48) != std::string::npos) {
                seen[note]++;
                EXPECT_EQ(partId, part) << note;
            }
        }
    }
    // Each note has to turn up in some batch packet; without this, a load that sent no such
    // packets would pass the loop unchecked.
    EXPECT_EQ(seen.size(), partOfNote.size());
    // The partition entries would turn DIST_T into a partitioned table for every later test on
    // this shared server.
    for (const std::string& node : nodes) {
        run(node, {"DELETE FROM ALL_PART_TABLES WHERE TABLE_NAME = 'DIST_T'",
                   "DELETE FROM ALL_PART_KEY_COLUMNS WHERE NAME = 'DIST_T'",
                   "DELETE FROM IMU_ALL_TAB_PARTITIONS WHERE TABLE_NAME = 'DIST_T'",
                   "DELETE FROM zts_table_flags WHERE TABLE_NAME = 'DIST_T'"});
    }
    for (auto& [group, addr] : addrOfGroup) {
        run(addr, {"DELETE FROM dist_t"});
    }
}

}  // namespace
