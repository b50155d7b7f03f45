// Database-link descriptions and queries against the stand-in module, with a SQLite database
// playing the remote database: the data-set pool, describe, rows split across replies, LOB reads
// and function descriptions, and the faults of replies.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <string>
#include <thread>
#include <vector>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "variant/var_defs.h"
#include "qlk_internal.h"
#include "qxt_module_fixture.h"

namespace {

// The fill is a pure function of position, so a test can rebuild the expected LOB instead of
// keeping it. The step of 7 shares no factor with 26, so the text starts a, h, o, v, c and repeats
// only after 26 bytes. A dropped, doubled or swapped piece therefore shows up in a comparison
// unless the shift is a multiple of 26.
std::string lobText(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++) {
        s[i] = (char)('a' + (i * 7) % 26);
    }
    return s;
}

// The SQLite file is built once for the suite and shared by its tests, while the arena and the
// describer are new for each test. Tests swap the module's behaviour through script(). A cursor
// holds one of the pool's data sets, so each test closes what it opens.
class QlkQuery : public QxtModuleTest {
protected:
    static void SetUpTestSuite()
    {
        // This static function hides the one in the base class, so the base has to be called by
        // name, and before createRemoteDb is used.
        QxtModuleTest::SetUpTestSuite();
        std::string wide = "CREATE TABLE WIDE(";
        // One column more than the 64 a column group holds, so a description of WIDE has to use a
        // second group. The table stays empty; only its description and scripted rows are used.
        for (int i = 0; i < 65; i++) {
            wide += (i > 0 ? ", C" : "C") + std::to_string(i) + " INTEGER";
        }
        wide += ")";
        dbPath_ = createRemoteDb("CREATE TABLE T(ID INTEGER, NAME VARCHAR(300), PRICE REAL, b INTEGER, NOTE CLOB);" +
                                 wide + ";");
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(dbPath_.c_str(), &db), SQLITE_OK);
        sqlite3_stmt* ins = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(db, "INSERT INTO T VALUES(?, ?, ?, ?, ?)", -1, &ins, nullptr), SQLITE_OK);
        for (int i = 0; i < kRows; i++) {
            sqlite3_bind_int64(ins, 1, i);
            // Every third name has 260 bytes, too long for a length kept in a single byte, and the
            // others have 5. Row 3 is 260 times D, and row 5 is FFFFF.
            std::string name = std::string(i % 3 == 0 ? 260 : 5, (char)('A' + i % 26));
            if (i % 5 == 4) {
                // sqlite3_reset keeps the bound values, so a NULL has to be bound explicitly.
                // Without this, row 4 would repeat the name of row 3. Row 39 falls under both
                // rules and is NULL, not 260 bytes long.
                sqlite3_bind_null(ins, 2);
            } else {
                sqlite3_bind_text(ins, 2, name.c_str(), (int)name.size(), SQLITE_TRANSIENT);
            }
            sqlite3_bind_double(ins, 3, i * 1.5);
            sqlite3_bind_int64(ins, 4, -i);
            // Row 1 carries the only LOB large enough to be cut into many pieces. The others are
            // as long as their row number, which makes the LOB of row 0 an empty text rather than
            // a NULL.
            std::string note = lobText(i == 1 ? 150000 : (size_t)i);
            sqlite3_bind_text(ins, 5, note.c_str(), (int)note.size(), SQLITE_TRANSIENT);
            ASSERT_EQ(sqlite3_step(ins), SQLITE_DONE);
            sqlite3_reset(ins);
        }
        // The statement has to go first, since sqlite3_close refuses a connection that still has
        // unfinalized statements.
        sqlite3_finalize(ins);
        sqlite3_close(db);
    }

    void SetUp() override
    {
        QxtModuleTest::SetUp();
        // Both sizes are below the pool's floors, so the tests run with 32 sets of 524288 bytes.
        // Counts of 32 free sets further down rest on this.
        ASSERT_TRUE(pool_->withDataSets(2, 1000));
        dscr_ = QlkDescriber{pool_->env, arena_.mem, 3, 1, COD_FALSE};
        script(dbLine());
    }

    // With this line in the script the module answers from the SQLite file. Scripts that hold only
    // canned "reply" lines leave it out.
    static std::string dbLine() { return "db " + dbPath_ + "\n"; }

    // The table is allocated from the describer's arena and lives as long as the test, so callers
    // have nothing to free. The checks are EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    QlkTable* describe(const char* name)
    {
        QlkTable* table = nullptr;
        CodText n = txt(name);
        EXPECT_EQ(qlkAllocTable(&dscr_, &n, nullptr, &table), 0);
        // The key has to be set before the describe call, because it travels in the request head,
        // where a test looks for it.
        table->linkKey.value = 0xABCDEF;
        EXPECT_EQ(qlkDescribeTable2(&dscr_, table, nullptr), 0) << codGetLastErrorMsg();
        return table;
    }

    // Every row of the projection as text: "id|name|price|b" with NULL for nulls.
    std::vector<std::string> readAll(QlkCursor& cursor)
    {
        std::vector<std::string> rows;
        for (;;) {
            CodResult rc = qlkFetch(pool_->env, &cursor, nullptr);
            EXPECT_EQ(rc, 0) << codGetLastErrorMsg();
            // The end of the rows comes as isEof with a result of 0, not as an error, and the
            // fetch that reports it brings no row. An error also ends the loop, so a broken reply
            // cannot keep it running.
            if (rc != 0 || cursor.isEof) {
                return rows;
            }
            std::string row;
            // Values are looked up by column id but written in projection order. The text
            // therefore follows the projection, whatever order the columns have in the table.
            for (CodUint16 i = 0; i < cursor.attr->projColumnCount; i++) {
                CodBytes v;
                CodBool isNull;
                EXPECT_EQ(qlkGetColumnValue(&cursor, cursor.attr->projColumnIds[i], &v, &isNull), 0);
                // The bytes are taken as they came, with no conversion: a BIGINT of 3 adds the
                // byte 3 and seven zero bytes, not the digit. The explicit size keeps those zeros,
                // and a separator follows the last value too.
                row += isNull ? std::string("NULL") : std::string((const char*)v.data, v.size);
                row += "|";
            }
            rows.push_back(row);
        }
    }

    // Large enough for rows to run over many replies. The name pattern uses 26 letters, so rows 26
    // apart have the same letter; the ID is what tells such rows apart.
    static constexpr int kRows = 40;
    static inline std::string dbPath_;
    Arena arena_;
    QlkDescriber dscr_{};
};

TEST_F(QlkQuery, DataSetPoolSizesLimitAndCorruption)
{
    // The profile asked for 2 sets of 1000 bytes: the floor is 32 of 524288, written back.
    QxtEnv* env = pool_->env;
    EXPECT_EQ(env->profile.lnCursors, 32u);
    EXPECT_EQ(env->profile.lnDataSetSize, 524288u);
    EXPECT_EQ(env->dataSetPool.count, 32u);
    // All 32 sets are held at once, so the next request finds the free list empty.
    std::vector<QlkDataSet*> held;
    for (int i = 0; i < 32; i++) {
        QlkDataSet* set = nullptr;
        ASSERT_EQ(qlkAllocDataSet(env, &set), 0);
        EXPECT_EQ(set->bufSize, 524288u);
        EXPECT_FALSE(set->isFree);
        set->buf[set->bufSize - 1] = 1;  // the whole buffer is the set's own
        held.push_back(set);
    }
    QlkDataSet* none = nullptr;
    expectError(qlkAllocDataSet(env, &none), ERR_QXT_TOO_MANY_RESULTSETS, "too many dblink result sets");

    // A set whose id was overwritten is never taken back into the list.
    CodUint32 saved = held[5]->id;
    held[5]->id = 1000;
    expectError(qlkReleaseDataSet(env, held[5]), ERR_CMM_INTERNAL_ERROR, "internal error: Qlk dataset is corrupt");
    // The id has to be put back before the loop below, or this set would be refused again and the
    // pool would stay one short of 32.
    held[5]->id = saved;
    for (QlkDataSet* set : held) {
        ASSERT_EQ(qlkReleaseDataSet(env, set), 0);
        EXPECT_TRUE(set->isFree);
    }
    // Given back twice: refused, the list stays whole.
    expectError(qlkReleaseDataSet(env, held[0]), ERR_CMM_INTERNAL_ERROR, "internal error: Qlk dataset is corrupt");
    EXPECT_EQ(env->dataSetPool.freeList.count, 32u);

    // Taken and returned from several threads at once, every set is handed to one holder at a time.
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    // Four threads hold at most one set each, far fewer than 32. An allocation therefore cannot
    // fail for want of a set, and each counted failure points to the sharing of the list.
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([env, &failures] {
            for (int i = 0; i < 500; i++) {
                QlkDataSet* set = nullptr;
                if (qlkAllocDataSet(env, &set) != 0) {
                    failures++;
                    continue;
                }
                // leftDataItems serves as a mark. A holder finds 0 and writes 1, so two holders of
                // one set could see each other's mark. It also shows that a set used before comes
                // back with the field cleared.
                if (set->leftDataItems != 0) {
                    failures++;
                }
                set->leftDataItems = 1;
                if (qlkReleaseDataSet(env, set) != 0) {
                    failures++;
                }
            }
        });
    }
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(env->dataSetPool.freeList.count, 32u);
}

TEST_F(QlkQuery, DescribeColumnsGroupsAndNameOrder)
{
    // Capturing has to be set up before the describe, as the request bytes are examined only after
    // the reply has been read.
    scriptCapturing(DBLINK_CMD_DESCRIBE2, dbLine());
    QlkTable* t = describe("T");
    ASSERT_EQ(t->columnCount, 5u);
    const char* names[] = {"ID", "NAME", "PRICE", "b", "NOTE"};
    CodUint8 types[] = {DTYPE_BIGINT, DTYPE_VARCHAR, DTYPE_DOUBLE, DTYPE_BIGINT, DTYPE_CLOB};
    for (CodUint32 i = 0; i < 5; i++) {
        const QlkColumnDesc* d = qlkGetColumnDesc(t, i);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(std::string(d->name.str, d->name.len), names[i]);
        EXPECT_EQ(d->attr.type, types[i]);
        EXPECT_EQ(d->attr.id, i);
        // Found by exact bytes: "b" sorts after the capitals and "B" is another name.
        CodText n = txt(names[i]);
        const QlkColumnDesc* found = nullptr;
        EXPECT_EQ(qlkFindColumn(t, &n, &found), i);
        EXPECT_EQ(found, d);
    }
    EXPECT_EQ(qlkGetColumnDesc(t, 5), nullptr);
    CodText upper = txt("B");
    CodText prefix = txt("NAM");
    EXPECT_EQ(qlkFindColumn(t, &upper, nullptr), QLK_NO_COLUMN);
    EXPECT_EQ(qlkFindColumn(t, &prefix, nullptr), QLK_NO_COLUMN);
    // By bytes the names sort as ID, NAME, NOTE, PRICE, b, so the last of the five slots holds the
    // id of "b", which is 3. Slots list column ids in name order, while the columns themselves
    // keep the order of the table.
    EXPECT_EQ(t->slots[4], 3u);

    // The request: the statement head of a describe, then the table name.
    Bytes req = captured();
    // 8 bytes of packet head, 48 of statement head, 4 ahead of the name, then the one letter of
    // the name and a zero byte. That puts the name at offset 60, where it is read below.
    ASSERT_EQ(req.size(), 8u + 48u + 4u + 2u);
    QlkStmtReqHead head;
    memcpy(&head, req.data() + 8, sizeof(head));
    EXPECT_EQ(head.linkKey, 0xABCDEFu);
    EXPECT_EQ(head.xid, QLK_NO_XID);
    EXPECT_EQ(head.connId, QLK_NEW_ID);
    EXPECT_EQ(head.stmtId, QLK_NEW_ID);
    EXPECT_EQ(head.type, (CodUint32)QLK_STMT_REQ_DESR);
    EXPECT_EQ(head.hasRemoteXact, 1);
    EXPECT_EQ(std::string((const char*)req.data() + 60, 2), std::string("T\0", 2));

    // 65 columns arrive in groups of 64 and 1.
    script(dbLine());
    QlkTable* wide = describe("WIDE");
    ASSERT_EQ(wide->columnCount, 65u);
    EXPECT_EQ(std::string(wide->columns[64].name.str, wide->columns[64].name.len), "C64");
    CodText c10 = txt("C10");
    // In name order C10 comes third, after C0 and C1. The expected 10 shows that the search
    // returns the column's id and not its place in the sorted list.
    EXPECT_EQ(qlkFindColumn(wide, &c10, nullptr), 10u);
    // The table keeps its groups as they travel again in a query.
    ASSERT_NE(wide->columnGroups, nullptr);
    EXPECT_EQ(wide->columnGroups[0].count, 64);
    EXPECT_EQ(wide->columnGroups[1].count, 1);
    EXPECT_EQ(std::string(wide->columnGroups[1].names.str, wide->columnGroups[1].names.len), "C64");
    EXPECT_EQ(wide->columnGroups[0].attrs[10].id, 10);
    const QlkColumnGroup& g = t->columnGroups[0];
    ASSERT_EQ(g.count, 5);
    // The names of a group lie in one run of text, without being separate strings, so one is cut
    // out by its offset and length.
    EXPECT_EQ(std::string(g.names.str + g.nameOffsets[3], g.nameLens[3]), "b");
}

TEST_F(QlkQuery, BadDescriptions)
{
    // A zeroed head counts as a good answer, so the cases fail only for what follows it or for
    // being cut. They move along the reply: the head itself, the missing count, a count out of
    // range at either end, and columns that do not arrive.
    QlkStmtAckHead ack{};
    std::vector<ReplyCase> cases;
    // The head has 32 bytes. 31 of them behind the packet head of 8 make the 39 bytes of the
    // case's name, one too few.
    cases.push_back({"39 bytes", Wire().raw(&ack, 31), ERR_CMM_UNKNOWN_PROTOCOL,
                     "protocol error, reading bytes exceed the packet actual size"});
    cases.push_back({"no count", Wire().raw(&ack, 32), ERR_CMM_UNKNOWN_PROTOCOL,
                     "protocol error, reading bytes exceed the packet actual size"});
    cases.push_back({"zero columns", Wire().raw(&ack, 32).u32(0), ERR_CMM_UNKNOWN_PROTOCOL,
                     "protocol error, invalid table description"});
    cases.push_back({"more columns than any table", Wire().raw(&ack, 32).u32(QLK_MAX_COLUMNS + 1),
                     ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, invalid table description"});
    cases.push_back({"fewer columns than counted", Wire().raw(&ack, 32).u32(3), ERR_CMM_UNKNOWN_PROTOCOL,
                     "protocol error, reading bytes exceed the packet actual size"});
    for (const ReplyCase& k : cases) {
        SCOPED_TRACE(k.what);
        script("reply 21 " + k.body.hex(DBLINK_CMD_DESCRIBE2) + "\n");
        QlkTable* table = nullptr;
        CodText n = txt("T");
        ASSERT_EQ(qlkAllocTable(&dscr_, &n, nullptr, &table), 0);
        expectError(qlkDescribeTable2(&dscr_, table, nullptr), k.code, k.msg);
        // A refused description leaves the table without columns, so nobody can go on with a
        // half-read one.
        EXPECT_EQ(table->columnCount, 0u);
    }
    // The remote database's own refusal, below the call's error.
    script(dbLine());
    QlkTable* table = nullptr;
    CodText n = txt("NO_SUCH");
    // Allocating a table does not ask the remote database whether it exists, so a missing one is
    // found out only by the describe.
    ASSERT_EQ(qlkAllocTable(&dscr_, &n, nullptr, &table), 0);
    EXPECT_EQ(qlkDescribeTable2(&dscr_, table, nullptr), -1);
    EXPECT_EQ(codGetBottomError(), (CodError)ERR_QXT_DRIVER_ERROR);
    // The error was read directly rather than through expectError, so it is cleared here and does
    // not carry over into later checks.
    codCleanError();
}

// The session's link transaction as the profile's setter last heard it.
CodUint32 gSetXid = QLK_NO_XID;
void recordXid(CodPointer, CodUint32, CodUint32 xid)
{
    // The profile's setter is a plain function pointer and cannot carry a test object, so the
    // value goes through a global.
    gSetXid = xid;
}

// A describe reply names the transaction now in force before its columns are read: a reply whose
// columns are unusable still passes it on; one too short to hold the reply head has none to pass.
TEST_F(QlkQuery, DescribeReplyPassesItsXidBeforeTheColumns)
{
    pool_->env->profile.dblinkSetXid = recordXid;
    QlkStmtAckHead ack{};
    ack.xid = 4242;
    struct Case {
        const char* what;
        Wire body;
        CodUint32 xid;
        std::string msg;
    };
    std::vector<Case> cases = {
        {"zero columns", Wire().raw(&ack, 32).u32(0), 4242, "protocol error, invalid table description"},
        {"no count", Wire().raw(&ack, 32), 4242, "protocol error, reading bytes exceed the packet actual size"},
        {"fewer columns than counted", Wire().raw(&ack, 32).u32(3), 4242,
         "protocol error, reading bytes exceed the packet actual size"},
        {"39 bytes", Wire().raw(&ack, 31), QLK_NO_XID, "protocol error, reading bytes exceed the packet actual size"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        // Reset for each case, or the last one, which expects no transaction to be passed on,
        // would see the 4242 left by the case before it.
        gSetXid = QLK_NO_XID;
        script("reply 21 " + k.body.hex(DBLINK_CMD_DESCRIBE2) + "\n");
        QlkTable* table = nullptr;
        CodText n = txt("T");
        ASSERT_EQ(qlkAllocTable(&dscr_, &n, nullptr, &table), 0);
        expectError(qlkDescribeTable2(&dscr_, table, nullptr), ERR_CMM_UNKNOWN_PROTOCOL, k.msg);
        EXPECT_EQ(gSetXid, k.xid);
    }
}

// The profile's sizes are raised to their floors and kept as they are otherwise, odd ones too:
// every set's buffer is exactly that size, aligned, and filling it whole leaves the next set's
// record intact.
TEST_F(QlkQuery, DataSetBuffersHaveTheProfileSize)
{
    struct Case {
        CodUint32 cursors;
        CodUint32 size;
        CodUint32 wantCursors;
        CodUint32 wantSize;
    };
    // The cases sit on both sides of each limit. 1048520 is kept and 1048521 is cut to it, while
    // 524289 and 600001 are kept as odd sizes and not rounded in lnDataSetSize or bufSize.
    std::vector<Case> cases = {
        {10, 1000, 32, 524288},
        {33, 524289, 33, 524289},
        {40, 600001, 40, 600001},
        {32, 524295, 32, 524295},
        // No larger than one packet can carry behind its heads, whatever the profile asks for.
        {32, 1048520, 32, 1048520},
        {32, 1048521, 32, 1048520},
        {32, 4194304, 32, 1048520},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.cursors) + " x " + std::to_string(k.size));
        // A pool of its own for each case, since the sizes are settled when the data sets are
        // made. The case only takes, fills and returns sets.
        QxtPoolEnv own("UDS/" + host_->home() + "/none.ipc", 1);
        ASSERT_NE(own.env, nullptr);
        ASSERT_TRUE(own.withDataSets(k.cursors, k.size));
        EXPECT_EQ(own.env->profile.lnCursors, k.wantCursors);
        EXPECT_EQ(own.env->profile.lnDataSetSize, k.wantSize);
        ASSERT_EQ(own.env->dataSetPool.count, k.wantCursors);
        std::vector<QlkDataSet*> held;
        for (CodUint32 i = 0; i < k.wantCursors; i++) {
            QlkDataSet* set = nullptr;
            ASSERT_EQ(qlkAllocDataSet(own.env, &set), 0);
            EXPECT_EQ(set->bufSize, k.wantSize);
            // With a buffer of 524289 bytes, sets packed without a gap would begin at odd
            // addresses from the second one on. The space per set has to be rounded up, though
            // bufSize is not.
            EXPECT_EQ((uintptr_t)set % 8, 0u);
            // The fill reaches the last byte of the buffer while the other sets are held. If it
            // ran into the next set's record it would destroy the id there, and the release below
            // would refuse that set as corrupt.
            memset(set->buf, 0xAB, set->bufSize);
            held.push_back(set);
        }
        for (QlkDataSet* set : held) {
            EXPECT_EQ(qlkReleaseDataSet(own.env, set), 0) << codGetLastErrorMsg();
            codCleanError();
        }
        EXPECT_EQ(own.env->dataSetPool.freeList.count, k.wantCursors);
    }
}

TEST_F(QlkQuery, RowsSplitAcrossRepliesReadAsWhole)
{
    QlkTable* t = describe("T");
    // One complete read: query, fetch to the end, close. Each run has its own cursor and gives its
    // data set back, so results from differently split replies can be compared row by row.
    auto run = [&](const std::string& extra, const CodText* filter) {
        script(dbLine() + extra);
        QlkCursor cursor;
        EXPECT_EQ(qlkOpenCursor(pool_->env, 3, t, &cursor), 0);
        EXPECT_EQ(qlkInitCursorWithWholeColumn(&arena_.mem, &cursor), 0);
        // Has to come after the whole-column call, which sets the projection to all five columns.
        // Lowering the count keeps the first four ids, 0 to 3.
        cursor.attr->projColumnCount = 4;  // NOTE is read as a LOB
        EXPECT_EQ(qlkQuery(pool_->env, &cursor, filter, nullptr), 0) << codGetLastErrorMsg();
        std::vector<std::string> rows = readAll(cursor);
        qlkCloseCursor(pool_->env, &cursor, nullptr);
        return rows;
    };
    // The unsplit read is the reference for the runs below, so its own content is checked first.
    std::vector<std::string> whole = run("", nullptr);
    ASSERT_EQ(whole.size(), (size_t)kRows);
    // The length is given because the value contains zero bytes. It is the number 3 in eight bytes
    // with the lowest first.
    std::string id3((const char*)"\x03\0\0\0\0\0\0\0", 8);
    EXPECT_EQ(whole[3].substr(0, 9), id3 + "|");
    EXPECT_NE(whole[4].find("|NULL|"), std::string::npos);
    EXPECT_NE(whole[3].find(std::string(260, 'D')), std::string::npos);

    // 3 values a reply for rows of 4: every row but some ends in the next reply.
    for (const char* split : {"items_per_reply 3\n", "items_per_reply 1\n", "items_per_reply 5\n"}) {
        // At 1 value a reply each row spans four replies. At 5, a reply can end one row and begin
        // the next, so the reader has to keep unread values across a fetch.
        SCOPED_TRACE(split);
        EXPECT_TRUE(run(split, nullptr) == whole);
    }

    // A filter goes to the remote database; its absence is a zero length.
    CodText filter = txt("ID >= 38");
    std::vector<std::string> two = run("", &filter);
    ASSERT_EQ(two.size(), 2u);
    // The filter leaves rows 38 and 39, and the second of them has to match the last row of the
    // unfiltered read.
    EXPECT_TRUE(two[1] == whole[39]);
    scriptCapturing(DBLINK_CMD_QUERY, dbLine());
    QlkCursor cursor;
    ASSERT_EQ(qlkOpenCursor(pool_->env, 3, t, &cursor), 0);
    ASSERT_EQ(qlkInitCursorWithWholeColumn(&arena_.mem, &cursor), 0);
    // The projection is put out of table order, so the request shows whether the ids are sent as
    // the cursor lists them.
    cursor.attr->projColumnIds[0] = 3;
    cursor.attr->projColumnIds[1] = 0;
    cursor.attr->projColumnCount = 2;
    ASSERT_EQ(qlkQuery(pool_->env, &cursor, nullptr, nullptr), 0) << codGetLastErrorMsg();
    Bytes req = captured();
    QlkStmtReqHead head;
    memcpy(&head, req.data() + 8, sizeof(head));
    EXPECT_EQ(head.type, (CodUint32)QLK_STMT_REQ_QUERY);
    // The module is told the size of the data set, which keeps the rows of one reply within the
    // buffer that receives them.
    EXPECT_EQ(head.maxDataSize, 524288u);
    EXPECT_EQ(head.projColumnCount, 2u);
    // The query describes the table's five columns even though it projects only two.
    EXPECT_EQ(head.ctrl.query.columnCount, 5u);
    EXPECT_EQ(head.ctrl.query.colBegin, QLK_NEW_ID);
    Bytes want = Wire().u32(1).raw("T", 1).u32(0).u32(0).u16(3).u16(0).b;
    // Without this the iterator arithmetic below could begin before the start of a short request.
    ASSERT_GT(req.size(), want.size());
    // Only the tail is compared. Its last four bytes are the projected ids 3 and 0, each in 16
    // bits and in projection order.
    EXPECT_EQ(Bytes(req.end() - (long)want.size(), req.end()), want);
    qlkCloseCursor(pool_->env, &cursor, nullptr);
}

// A cursor without a projection (the rows only counted) gets one value a row, and its rows read
// alike whether they come in one reply or run over many.
TEST_F(QlkQuery, RowsWithoutProjectionCountedAcrossReplies)
{
    QlkTable* t = describe("T");
    for (const char* split : {"", "items_per_reply 1\n", "items_per_reply 3\n", "items_per_reply 39\n"}) {
        SCOPED_TRACE(split);
        script(dbLine() + split);
        QlkCursor cursor;
        // No projection is set up before the query. With 39 items a reply, the fortieth row comes
        // alone in a second reply, the smallest remainder possible.
        ASSERT_EQ(qlkOpenCursor(pool_->env, 3, t, &cursor), 0);
        ASSERT_EQ(qlkQuery(pool_->env, &cursor, nullptr, nullptr), 0) << codGetLastErrorMsg();
        int rows = 0;
        CodResult rc;
        // The loop ends on an error as well as at the end of the rows, so rc is checked after it.
        // Otherwise a failed fetch would look like a short count.
        while ((rc = qlkFetch(pool_->env, &cursor, nullptr)) == 0 && !cursor.isEof) {
            rows++;
        }
        EXPECT_EQ(rc, 0) << codGetLastErrorMsg();
        EXPECT_EQ(rows, kRows);
        qlkCloseCursor(pool_->env, &cursor, nullptr);
    }
}

// A profile asking for data sets larger than a packet: the rows still come, however much of them
// the whole result holds, each reply within the packet the connection receives it in.
TEST_F(QlkQuery, RowsOfAProfileWithHugeDataSetsComeInPackets)
{
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(dbPath_.c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db,
                           "CREATE TABLE IF NOT EXISTS HUGE(ID INTEGER, TXT VARCHAR(65534));"
                           "DELETE FROM HUGE;"
                           "WITH RECURSIVE N(I) AS (SELECT 0 UNION ALL SELECT I + 1 FROM N WHERE I < 39) "
                           "INSERT INTO HUGE SELECT I, printf('%.*c', 65534, char(65 + I)) FROM N;",
                           nullptr, nullptr, nullptr),
              SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);

    QxtPoolEnv big(host_->url(), 16);
    ASSERT_NE(big.env, nullptr);
    // The profile asks for 4194304 bytes and gets 1048520. The texts alone come to 40 times 65534,
    // or 2621360 bytes. They would fit what was asked for, but now need at least three replies.
    ASSERT_TRUE(big.withDataSets(2, 4u << 20));
    // The fixture's describer points at the other pool, so this one has to name the environment
    // whose connections and data sets are used here.
    QlkDescriber dscr{big.env, arena_.mem, 3, 1, COD_FALSE};
    QlkTable* t = nullptr;
    CodText name = txt("HUGE");
    ASSERT_EQ(qlkAllocTable(&dscr, &name, nullptr, &t), 0);
    ASSERT_EQ(qlkDescribeTable2(&dscr, t, nullptr), 0) << codGetLastErrorMsg();
    QlkCursor cursor;
    ASSERT_EQ(qlkOpenCursor(big.env, 3, t, &cursor), 0);
    ASSERT_EQ(qlkInitCursorWithWholeColumn(&arena_.mem, &cursor), 0);
    ASSERT_EQ(qlkQuery(big.env, &cursor, nullptr, nullptr), 0) << codGetLastErrorMsg();
    int rows = 0;
    CodResult rc;
    while ((rc = qlkFetch(big.env, &cursor, nullptr)) == 0 && !cursor.isEof) {
        CodBytes v;
        CodBool isNull;
        ASSERT_EQ(qlkGetColumnValue(&cursor, 1, &v, &isNull), 0);
        // The row number gives the letter, so a lost, repeated or misplaced row is noticed even
        // though the query asks for no order. Row 39 is made of the letter h.
        EXPECT_EQ(std::string((const char*)v.data, v.size), std::string(65534, (char)('A' + rows)));
        rows++;
    }
    EXPECT_EQ(rc, 0) << codGetLastErrorMsg();
    EXPECT_EQ(rows, 40);
    qlkCloseCursor(big.env, &cursor, nullptr);
}

TEST_F(QlkQuery, RestartedModuleInvalidatesTheDescription)
{
    QlkTable* t = describe("T");
    // The module keeps running; only the count in the environment moves. The table was described
    // under the earlier count, so the query refuses it rather than use what may no longer hold.
    __atomic_add_fetch(&pool_->env->serverAge, 1, __ATOMIC_RELEASE);
    QlkCursor cursor;
    ASSERT_EQ(qlkOpenCursor(pool_->env, 3, t, &cursor), 0);
    ASSERT_EQ(qlkInitCursorWithWholeColumn(&arena_.mem, &cursor), 0);
    expectError(qlkQuery(pool_->env, &cursor, nullptr, nullptr), ERR_QXT_OBJECT_INVALIDATED,
                "external object is invalidated");
    // A cursor whose query was refused still has to be closed, or its data set would be missing
    // from the free count at the end of the test.
    qlkCloseCursor(pool_->env, &cursor, nullptr);
    // Described again, it is good for the new module.
    QlkTable* again = describe("T");
    ASSERT_EQ(qlkOpenCursor(pool_->env, 3, again, &cursor), 0);
    ASSERT_EQ(qlkInitCursorWithWholeColumn(&arena_.mem, &cursor), 0);
    cursor.attr->projColumnCount = 1;
    EXPECT_EQ(qlkQuery(pool_->env, &cursor, nullptr, nullptr), 0) << codGetLastErrorMsg();
    qlkCloseCursor(pool_->env, &cursor, nullptr);
    EXPECT_EQ(pool_->env->dataSetPool.freeList.count, 32u);
}

CodResult appendLob(CodPointer value, const CodUint8* data, CodUint32 size)
{
    // Called once for each piece as it arrives. The pointer is the string handed to
    // qlkGetLobValue, and the pieces are joined in the order of the calls. Returning 0 lets the
    // read go on.
    static_cast<std::string*>(value)->append((const char*)data, size);
    return 0;
}

TEST_F(QlkQuery, LobReadInPiecesAndReplies)
{
    QlkTable* t = describe("T");
    // The last script makes the cuts uneven: 40000 is no multiple of 999, so a reply's limit falls
    // inside a piece. The LOB of 150000 bytes then needs at least four replies.
    for (const char* extra : {"", "lob_piece 1000\n", "lob_piece 999\nlob_per_reply 40000\n"}) {
        SCOPED_TRACE(extra);
        script(dbLine() + extra + "items_per_reply 7\n");
        QlkCursor cursor;
        ASSERT_EQ(qlkOpenCursor(pool_->env, 3, t, &cursor), 0);
        ASSERT_EQ(qlkInitCursorWithWholeColumn(&arena_.mem, &cursor), 0);
        cursor.lobValueOpr = appendLob;
        ASSERT_EQ(qlkQuery(pool_->env, &cursor, nullptr, nullptr), 0) << codGetLastErrorMsg();
        // Here the projection keeps NOTE, unlike the tests that lower the count to 4, and so the
        // data set is marked as holding a LOB column.
        EXPECT_TRUE(cursor.dataSet->hasLobColumn);
        // The four rows have LOBs of 0, 150000, 2 and 3 bytes. The empty one has to succeed with
        // nothing appended, and the short ones must not pick up anything from the long one.
        for (int row = 0; row < 4; row++) {
            ASSERT_EQ(qlkFetch(pool_->env, &cursor, nullptr), 0) << codGetLastErrorMsg();
            ASSERT_FALSE(cursor.isEof);
            std::string lob;
            // 4 is the column id of NOTE. The LOB belongs to the row fetched last, so it is read
            // before the next fetch.
            ASSERT_EQ(qlkGetLobValue(pool_->env, &cursor, nullptr, 4, &lob), 0) << codGetLastErrorMsg();
            EXPECT_EQ(lob, lobText(row == 1 ? 150000 : (size_t)row));
        }
        qlkCloseCursor(pool_->env, &cursor, nullptr);
    }

    // A piece that runs past the packet, and one that overshoots the announced count. More data
    // announced with the offsets where they were would ask the same again, and a module that
    // answers it alike would hold the read for ever.
    const std::string past = "reading bytes exceed the packet actual size";
    const std::string stays = "LOB read does not advance";
    QlkStmtAckHead ack{};
    QlkStmtAckHead more{};
    more.moreData = 1;
    // The strings are held by reference, which is fine because both outlive the array. In the
    // second case the count says 2 while the piece has 3 bytes, and the third ends before its last
    // number. The last one does bring 3 bytes, but its offsets stay at 0, so it still counts as no
    // progress.
    struct Bad {
        Wire body;
        const std::string& why;
    } bad[] = {
        {Wire().raw(&ack, 32).u32(10).u32(10).u32(10).u8(10).raw("abc", 3), past},
        {Wire().raw(&ack, 32).u32(2).u32(2).u32(2).u8(3).raw("abc", 3), past},
        {Wire().raw(&ack, 32).u32(2).u32(2), past},
        {Wire().raw(&more, 32).u32(0).u32(0).u32(0), stays},
        {Wire().raw(&more, 32).u32(3).u32(0).u32(0).u8(3).raw("abc", 3), stays},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.body.hex(DBLINK_CMD_LOB));
        script(dbLine());
        QlkCursor cursor;
        ASSERT_EQ(qlkOpenCursor(pool_->env, 3, t, &cursor), 0);
        ASSERT_EQ(qlkInitCursorWithWholeColumn(&arena_.mem, &cursor), 0);
        cursor.lobValueOpr = appendLob;
        ASSERT_EQ(qlkQuery(pool_->env, &cursor, nullptr, nullptr), 0);
        ASSERT_EQ(qlkFetch(pool_->env, &cursor, nullptr), 0);
        // The canned answer is put in only after the query and the fetch have been served from the
        // database. The cursor is then in a normal state and only the LOB read meets the bad
        // reply.
        script(dbLine() + "reply 35 " + b.body.hex(DBLINK_CMD_LOB) + "\n");
        std::string lob;
        expectError(qlkGetLobValue(pool_->env, &cursor, nullptr, 4, &lob), ERR_CMM_UNKNOWN_PROTOCOL,
                    "protocol error, " + b.why);
        script(dbLine());
        qlkCloseCursor(pool_->env, &cursor, nullptr);
    }
}

TEST_F(QlkQuery, CloseSendsCloseQueryOnlyWhileRowsRemain)
{
    QlkTable* t = describe("T");
    // Closed after one row of many: the module is told.
    scriptCapturing(DBLINK_CMD_CLOSE_QUERY, dbLine() + "items_per_reply 8\n");
    QlkCursor cursor;
    ASSERT_EQ(qlkOpenCursor(pool_->env, 3, t, &cursor), 0);
    ASSERT_EQ(qlkInitCursorWithWholeColumn(&arena_.mem, &cursor), 0);
    cursor.attr->projColumnCount = 4;
    ASSERT_EQ(qlkQuery(pool_->env, &cursor, nullptr, nullptr), 0);
    ASSERT_EQ(qlkFetch(pool_->env, &cursor, nullptr), 0);
    // The statement id has to be read before the close, which gives the data set away.
    CodUint16 stmt = cursor.dataSet->ackHead.stmtId;
    // Any address would do. The test only compares the pointer that comes back, so no real row set
    // is needed.
    void* rowSet = &stmt;
    cursor.attr->dataset = rowSet;
    // Sets the host's count of releases to zero, so the 1 expected below comes from this close
    // alone.
    fakeQxtHostReset();
    qlkCloseCursor(pool_->env, &cursor, nullptr);
    void* released = nullptr;
    void* releasedCursor = nullptr;
    EXPECT_EQ(fakeQxtHostReleases(&released, &releasedCursor), 1);
    EXPECT_EQ(released, rowSet);
    EXPECT_EQ(releasedCursor, &cursor);
    // The server freed the row set: the cursor no longer points at it, and closing again frees
    // nothing twice.
    EXPECT_EQ(cursor.attr->dataset, nullptr);
    qlkCloseCursor(pool_->env, &cursor, nullptr);
    EXPECT_EQ(fakeQxtHostReleases(&released, &releasedCursor), 1);
    Bytes req = captured();
    // Only the two heads are sent, 56 bytes with no body. The control bytes are also checked to be
    // zero, so nothing of the earlier query is carried along.
    ASSERT_EQ(req.size(), 8u + 48u);
    QlkStmtReqHead head;
    memcpy(&head, req.data() + 8, sizeof(head));
    EXPECT_EQ(head.stmtId, stmt);
    EXPECT_EQ(head.type, (CodUint32)QLK_STMT_REQ_QUERY);
    EXPECT_EQ(head.maxDataSize, 524288u);
    EXPECT_EQ(Bytes(head.ctrl.bytes, head.ctrl.bytes + 16), Bytes(16, 0));

    // Read to its end: nothing left to close.
    std::filesystem::remove(capture());
    ASSERT_EQ(qlkOpenCursor(pool_->env, 3, t, &cursor), 0);
    ASSERT_EQ(qlkInitCursorWithWholeColumn(&arena_.mem, &cursor), 0);
    cursor.attr->projColumnCount = 4;
    ASSERT_EQ(qlkQuery(pool_->env, &cursor, nullptr, nullptr), 0);
    EXPECT_EQ(readAll(cursor).size(), (size_t)kRows);
    qlkCloseCursor(pool_->env, &cursor, nullptr);
    EXPECT_FALSE(std::filesystem::exists(capture()));
    EXPECT_EQ(pool_->env->dataSetPool.freeList.count, 32u);
}

TEST_F(QlkQuery, MalformedRowsGetProtocolErrors)
{
    QlkTable* t = describe("T");
    // Builds a reply head that announces a number of values and their size in bytes. Both are free
    // to contradict what the caller appends, and that is how the cases are made.
    auto ack = [](CodUint32 items, CodUint32 size, bool more = false) {
        QlkStmtAckHead h{};
        h.dataItems = items;
        h.dataSize = size;
        h.colEnd = 0;
        h.moreData = more ? 1 : 0;
        return Wire().raw(&h, 32);
    };
    struct Case {
        const char* what;
        Wire body;
        // The announced size is checked against the packet when the reply arrives, so that fault
        // fails the query. The lengths inside the rows are looked at only when a row is fetched.
        bool failsAtQuery;
        CodUint16 proj;
    };
    std::vector<Case> cases;
    // 10 bytes are announced and 2 are sent.
    cases.push_back({"rows past the packet", ack(1, 10, false).u8(1).u8(2), true, 1});
    // The length says 5, but just one byte of the announced two is left behind it.
    cases.push_back({"value past the rows", ack(1, 2, false).u8(5).u8(1), false, 1});
    // 253 announces a length of two bytes, and only one follows.
    cases.push_back({"long prefix cut", ack(1, 2, false).u8(253).u8(1), false, 1});
    // The row needs two values and the reply holds one. As no more data is announced, the missing
    // value cannot come, and the row must not be handed out half filled.
    cases.push_back({"fewer items than a row, no more data", ack(1, 1, false).u8(0), false, 2});
    // The first value is empty and uses up the only byte, so the length of the second is already
    // outside the rows.
    cases.push_back({"more items announced than sent", ack(4, 1, false).u8(0), false, 2});
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        script("reply 22 " + k.body.hex(DBLINK_CMD_QUERY) + "\n");
        QlkCursor cursor;
        ASSERT_EQ(qlkOpenCursor(pool_->env, 3, t, &cursor), 0);
        ASSERT_EQ(qlkInitCursorWithWholeColumn(&arena_.mem, &cursor), 0);
        cursor.attr->projColumnCount = k.proj;
        CodResult rc = qlkQuery(pool_->env, &cursor, nullptr, nullptr);
        if (!k.failsAtQuery) {
            ASSERT_EQ(rc, 0);
            rc = qlkFetch(pool_->env, &cursor, nullptr);
        }
        expectError(rc, ERR_CMM_UNKNOWN_PROTOCOL, "protocol error, reading bytes exceed the packet actual size");
        // The canned reply is taken away before the close, so it is not in force for what the
        // close or the next case may send.
        script("");
        qlkCloseCursor(pool_->env, &cursor, nullptr);
    }

    // A row the module keeps announcing more of but sends nothing for: asked once, then incomplete.
    {
        // The first reply gives one of the row's two values and promises more, so the fetch has to
        // ask. The answer adds nothing and promises more again, and going on asking could last for
        // ever.
        script("reply 22 " + ack(1, 1, true).u8(0).hex(DBLINK_CMD_QUERY) + "\nreply 24 " +
               ack(0, 0, true).hex(DBLINK_CMD_FETCH) + "\n");
        QlkCursor cursor;
        ASSERT_EQ(qlkOpenCursor(pool_->env, 3, t, &cursor), 0);
        ASSERT_EQ(qlkInitCursorWithWholeColumn(&arena_.mem, &cursor), 0);
        cursor.attr->projColumnCount = 2;
        ASSERT_EQ(qlkQuery(pool_->env, &cursor, nullptr, nullptr), 0);
        expectError(qlkFetch(pool_->env, &cursor, nullptr), ERR_CMM_UNKNOWN_PROTOCOL,
                    "protocol error, reading bytes exceed the packet actual size");
        script("");
        qlkCloseCursor(pool_->env, &cursor, nullptr);
    }

    // 255 and a long length above 65534 both read as NULL.
    script("reply 22 " + ack(2, 4).u8(255).u8(253).u16(0xFFFF).hex(DBLINK_CMD_QUERY) + "\n");
    QlkCursor cursor;
    ASSERT_EQ(qlkOpenCursor(pool_->env, 3, t, &cursor), 0);
    ASSERT_EQ(qlkInitCursorWithWholeColumn(&arena_.mem, &cursor), 0);
    cursor.attr->projColumnCount = 2;
    ASSERT_EQ(qlkQuery(pool_->env, &cursor, nullptr, nullptr), 0);
    ASSERT_EQ(qlkFetch(pool_->env, &cursor, nullptr), 0);
    for (CodUint32 id : {0u, 1u}) {
        CodBytes v;
        // Starts as false, so the expected true has to be written by the call.
        CodBool isNull = COD_FALSE;
        ASSERT_EQ(qlkGetColumnValue(&cursor, id, &v, &isNull), 0);
        EXPECT_TRUE(isNull);
    }
    script("");
    qlkCloseCursor(pool_->env, &cursor, nullptr);
}

// A row laid out as the one before it is read by checking its length bytes where the earlier row
// had them: rows that keep, change and come back to a layout, NULLs, long values, bytes inside
// values that equal the lengths, and rows too wide for a kept layout all read as they are.
TEST_F(QlkQuery, RowsOfChangingLayoutsReadValueByValue)
{
    using Row = std::vector<const char*>;  // nullptr: NULL
    // The rows keep only pointers, so this string has to outlive them. At 300 bytes it needs the
    // long form of a length.
    std::string longText(300, 'L');
    // The first row has its length bytes at offsets 0, 9 and 13, holding 8, 3 and 255, and the
    // second row matches it. The fourth has 4 where the first had 3, at offset 9. The fifth
    // differs only at offset 13, where a length of 1 replaces the NULL mark. A check that skipped
    // one of these places would misread a row.
    std::vector<Row> rows = {
        {"abcdefgh", "xyz", nullptr},
        {"ABCDEFGH", "\x03\x03\x03", nullptr},
        {"\x08\x08\x08\x08\x08\x08\x08\x08", "\x03\xff\x00", nullptr},
        {"abcdefgh", "wxyz", nullptr},
        {"abcdefgh", "xyz", "\x03"},
        {"abcdefgh", "xyz", nullptr},
        {"abcdefgh", "xyz", "q"},
        {nullptr, "xyz", nullptr},
        {"ab", "\x03\x03\x03", "\x08"},
        {"ab", "", "\x08"},
        {"ab", longText.c_str(), "c"},
        {"ab", longText.c_str(), "c"},
        {"abcdefgh", "xyz", nullptr},
        {"abcdefgh", "xyz", nullptr},
        {"", "", ""},
        {"", "", ""},
    };
    // Writes the wire form and the expected text side by side, the text in the form readAll
    // returns. Lengths up to 252 take one byte and longer ones are 253 and 16 bits, so 300 takes
    // three bytes; 255 alone is a NULL.
    auto encode = [](const Row& values, Wire& w, std::string& text) {
        for (const char* v : values) {
            if (v == nullptr) {
                w.u8(255);
                text += "NULL|";
                continue;
            }
            size_t n = strlen(v);
            if (n > 252) {
                w.u8(253).u16((CodUint16)n);
            } else {
                w.u8((CodUint8)n);
            }
            w.raw(v, n);
            text += std::string(v, n) + "|";
        }
    };
    // The size is taken from the encoded bytes and no more data is announced, so the whole result
    // is this one reply.
    auto replyOf = [](CodUint32 items, const Wire& values) {
        QlkStmtAckHead h{};
        h.dataItems = items;
        h.dataSize = (CodUint32)values.b.size();
        Wire w;
        w.raw(&h, 32).raw(values.b.data(), values.b.size());
        return w;
    };
    auto read = [&](QlkTable* t, CodUint16 proj, const Wire& reply) {
        script("reply 22 " + reply.hex(DBLINK_CMD_QUERY) + "\n");
        QlkCursor cursor;
        EXPECT_EQ(qlkOpenCursor(pool_->env, 3, t, &cursor), 0);
        EXPECT_EQ(qlkInitCursorWithWholeColumn(&arena_.mem, &cursor), 0);
        cursor.attr->projColumnCount = proj;
        EXPECT_EQ(qlkQuery(pool_->env, &cursor, nullptr, nullptr), 0) << codGetLastErrorMsg();
        std::vector<std::string> got = readAll(cursor);
        script("");
        qlkCloseCursor(pool_->env, &cursor, nullptr);
        return got;
    };

    QlkTable* narrow = describe("T");
    QlkTable* broad = describe("WIDE");
    Wire values;
    std::vector<std::string> want;
    for (const Row& r : rows) {
        want.emplace_back();
        encode(r, values, want.back());
    }
    // 16 rows of three values are 48 items. The columns of T only lend their ids: the texts are
    // read as raw bytes, even where a column is a number and the value has two bytes.
    EXPECT_EQ(read(narrow, 3, replyOf((CodUint32)(rows.size() * 3), values)), want);

    // Rows of one layout queried again on the same cursor under another projection: the values
    // go to the columns the new projection names, though the layout is the one kept.
    Wire same;
    std::vector<std::string> wantSame;
    // Three equal rows, nine values in all, so the second and third can be read by the layout of
    // the first.
    for (int r = 0; r < 3; r++) {
        wantSame.emplace_back();
        encode(Row{"abcdefgh", "xyz", nullptr}, same, wantSame.back());
    }
    script("reply 22 " + replyOf(9, same).hex(DBLINK_CMD_QUERY) + "\n");
    QlkCursor cursor;
    ASSERT_EQ(qlkOpenCursor(pool_->env, 3, narrow, &cursor), 0);
    ASSERT_EQ(qlkInitCursorWithWholeColumn(&arena_.mem, &cursor), 0);
    cursor.attr->projColumnCount = 3;
    ASSERT_EQ(qlkQuery(pool_->env, &cursor, nullptr, nullptr), 0) << codGetLastErrorMsg();
    EXPECT_EQ(readAll(cursor), wantSame);
    // The ids become 2, 1, 0. readAll follows the projection, so the expected text stays the same,
    // but "abcdefgh" now has to be found under column 2. If the earlier ids were still used, the
    // rows would read as NULL, xyz, abcdefgh.
    cursor.attr->projColumnIds[0] = 2;
    cursor.attr->projColumnIds[2] = 0;
    ASSERT_EQ(qlkQuery(pool_->env, &cursor, nullptr, nullptr), 0) << codGetLastErrorMsg();
    EXPECT_EQ(readAll(cursor), wantSame);
    script("");
    qlkCloseCursor(pool_->env, &cursor, nullptr);

    // 65 values a row: more than a layout is kept for.
    Wire wide;
    std::vector<std::string> wantWide;
    // The row with index 2 starts one step later in this pattern. The rows thus keep a layout,
    // change it and return to it, as the narrow ones do, but at a width where each row has to be
    // read in full.
    const char* some[] = {"a", "bb", nullptr};
    for (int r = 0; r < 4; r++) {
        Row row;
        for (int c = 0; c < 65; c++) {
            row.push_back(some[(c + (r == 2 ? 1 : 0)) % 3]);
        }
        wantWide.emplace_back();
        encode(row, wide, wantWide.back());
    }
    EXPECT_EQ(read(broad, 65, replyOf(4 * 65, wide)), wantWide);
}

// Rows that would overrun the data set behind the unread ones are refused whole: the reply is
// still read to its end, and the connection serves the next query.
TEST_F(QlkQuery, RowsBeyondTheDataSetAreRefusedAndTheLinkGoesOn)
{
    QlkTable* t = describe("T");
    auto ack = [](CodUint32 items, CodUint32 size, bool more) {
        QlkStmtAckHead h{};
        h.dataItems = items;
        h.dataSize = size;
        h.moreData = more ? 1 : 0;
        return Wire().raw(&h, 32);
    };
    // Half a row, then a reply as large as the whole data set.
    Wire fetch = ack(524288, 524288, false);
    // The body is really sent, not just announced. With the one unread byte kept in front it makes
    // 524289 bytes for a buffer of 524288, one too many.
    fetch.b.resize(fetch.b.size() + 524288, 0xEE);
    script("reply 22 " + ack(1, 1, true).u8(0).hex(DBLINK_CMD_QUERY) + "\nreply 24 " + fetch.hex(DBLINK_CMD_FETCH) +
           "\n");
    QlkCursor cursor;
    ASSERT_EQ(qlkOpenCursor(pool_->env, 3, t, &cursor), 0);
    ASSERT_EQ(qlkInitCursorWithWholeColumn(&arena_.mem, &cursor), 0);
    // Two values make a row and the first reply has one, so the fetch is forced to ask for the
    // large reply.
    cursor.attr->projColumnCount = 2;
    ASSERT_EQ(qlkQuery(pool_->env, &cursor, nullptr, nullptr), 0) << codGetLastErrorMsg();
    // Nothing lands past the data set (within the pool's block, the next set's record).
    const QlkDataSetPool* pool = &pool_->env->dataSetPool;
    CodUint8* past = cursor.dataSet->buf + cursor.dataSet->bufSize;
    // The 64 bytes compared have to lie within the pool's block. This holds as long as the cursor
    // did not get the last set, and the test stops here if it did.
    ASSERT_LT(past + 64, pool->itemBuf + (CodUint64)pool->count * pool->itemSize);
    Bytes next(past, past + 64);
    expectError(qlkFetch(pool_->env, &cursor, nullptr), ERR_QXT_SIZE_TOO_LARGE, "the size of qxt packet is too large");
    EXPECT_EQ(Bytes(past, past + 64), next);
    qlkCloseCursor(pool_->env, &cursor, nullptr);

    // The same pool is used for an ordinary query. Bytes left over from the refused reply would be
    // taken for the head of this one, so reading all 40 rows shows that the connection was
    // drained.
    script(dbLine());
    ASSERT_EQ(qlkOpenCursor(pool_->env, 3, t, &cursor), 0);
    ASSERT_EQ(qlkInitCursorWithWholeColumn(&arena_.mem, &cursor), 0);
    cursor.attr->projColumnCount = 4;
    ASSERT_EQ(qlkQuery(pool_->env, &cursor, nullptr, nullptr), 0) << codGetLastErrorMsg();
    EXPECT_EQ(readAll(cursor).size(), (size_t)kRows);
    qlkCloseCursor(pool_->env, &cursor, nullptr);
}

TEST_F(QlkQuery, FunctionDescriptionAndHash)
{
    QlkTable* t = describe("T");
    QlkCursor cursor;
    // The cursor is never queried. It is opened for its data set, which the descriptions below are
    // written into.
    ASSERT_EQ(qlkOpenCursor(pool_->env, 3, t, &cursor), 0);
    // Each argument gives its name, type, position, direction and whether it has a default, in the
    // order the checks below follow. The two functions without arguments have different object
    // types.
    script("func RFN 2 A:5:1:0:0 LONGER_NAME:26:2:1:1\nfunc NOARGS 2\nfunc PROC0 0 X:5:1:0:0\n");
    QlkFuncDesc desc;
    CodText name = txt("RFN");
    ASSERT_EQ(qlkDescribeFunc(&dscr_, &cursor, &name, 2, &desc, nullptr), 0) << codGetLastErrorMsg();
    EXPECT_EQ(desc.objType, 2);
    ASSERT_EQ(desc.argsCount, 2u);
    EXPECT_EQ(std::string(desc.args[1]->name.str, desc.args[1]->name.len), "LONGER_NAME");
    EXPECT_EQ(desc.args[1]->attr.type, DTYPE_VARCHAR);
    EXPECT_EQ(desc.args[1]->pos, 2);
    EXPECT_EQ(desc.args[1]->direct, 1);
    EXPECT_TRUE(desc.args[1]->hasDefault);
    EXPECT_FALSE(desc.args[0]->hasDefault);
    // Records and names lie in the cursor's data set.
    CodUint8* buf = cursor.dataSet->buf;
    EXPECT_GE((CodUint8*)desc.args[0], buf);
    EXPECT_LT((CodUint8*)desc.args[1]->name.str, buf + cursor.dataSet->bufSize);
    // The size matters for the large case below: 20000 records of 32 bytes are 640000 bytes, more
    // than the buffer holds.
    EXPECT_EQ(sizeof(QlkArg), 32u);
    // A second description goes behind the first, which stays as it was.
    QlkFuncDesc again;
    ASSERT_EQ(qlkDescribeFunc(&dscr_, &cursor, &name, 2, &again, nullptr), 0) << codGetLastErrorMsg();
    ASSERT_EQ(again.argsCount, 2u);
    EXPECT_GT((CodUint8*)again.args, (CodUint8*)desc.args[1]->name.str);
    EXPECT_EQ(std::string(desc.args[1]->name.str, desc.args[1]->name.len), "LONGER_NAME");
    EXPECT_EQ(std::string(again.args[0]->name.str, again.args[0]->name.len), "A");
    for (const char* empty : {"NOARGS", "PROC0"}) {
        CodText n = txt(empty);
        ASSERT_EQ(qlkDescribeFunc(&dscr_, &cursor, &n, 0, &desc, nullptr), 0);
        EXPECT_EQ(desc.argsCount, 0u);
        // Without arguments the list is a null pointer, even though desc still held one from the
        // call before.
        EXPECT_EQ(desc.args, nullptr);
    }

    // 20000 arguments do not fit a data set of 524288 bytes.
    QlkStmtAckHead ack{};
    Wire many;
    many.raw(&ack, 32).u8(2).u32(20000);
    // On the wire an argument without a name takes 16 bytes, 320000 in all, which is less than the
    // data set's size. It is the records built from them that do not fit.
    for (int i = 0; i < 20000; i++) {
        many.u32(0).u64(5).u16(1).u8(0).u8(0);
    }
    script("reply 34 " + many.hex(DBLINK_CMD_FUNC_DESC) + "\n");
    // A refused description must not use up room, so the offset is compared with its value before
    // the call. The earlier descriptions lie in front of it.
    CodUint32 before = cursor.dataSet->bufOffset;
    expectError(qlkDescribeFunc(&dscr_, &cursor, &name, 2, &desc, nullptr), ERR_QXT_PROTOCOL_ERROR,
                "external module protocol error, reason: protocol error");
    EXPECT_EQ(cursor.dataSet->bufOffset, before);
    script("reply 34 " + Wire().raw(&ack, 32).u8(2).u32(1).u32(9).raw("AB", 2).hex(DBLINK_CMD_FUNC_DESC) + "\n");
    expectError(qlkDescribeFunc(&dscr_, &cursor, &name, 2, &desc, nullptr), ERR_CMM_UNKNOWN_PROTOCOL,
                "protocol error, reading bytes exceed the packet actual size");
    qlkCloseCursor(pool_->env, &cursor, nullptr);

    // The two FNV runs, over the name and over the key's bytes from the lowest.
    QlkFunc f{0x0102030405060708ull, 0, txt("REMOTE_FN"), nullptr};
    // An empty name with a key of 0 still has a hash other than 0. Only the null pointer gives 0.
    QlkFunc e{0, 0, txt(""), nullptr};
    QlkFunc a{1, 0, txt("a"), nullptr};
    EXPECT_EQ(calcQlkFuncHash(&f), 345759990u);
    EXPECT_EQ(calcQlkFuncHash(&e), 2615243109u);
    EXPECT_EQ(calcQlkFuncHash(&a), 1737233611u);
    EXPECT_EQ(calcQlkFuncHash(nullptr), 0u);
    // The key and the letter case both differ from the first function, and the two still count as
    // the same. The next one shares the key but differs in the last letter of its name, and does
    // not.
    QlkFunc lower{9, 0, txt("remote_fn"), nullptr};
    QlkFunc other{0x0102030405060708ull, 0, txt("REMOTE_FX"), nullptr};
    EXPECT_TRUE(isSameQlkFunc(&f, &lower));
    EXPECT_FALSE(isSameQlkFunc(&f, &other));
    EXPECT_FALSE(isSameQlkFunc(&f, nullptr));
}

}  // namespace
