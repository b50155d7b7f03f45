// Database-link execution, transactions, link keys, invalidation, statistics and the sequence
// look-ups, against the stand-in module with a SQLite database as the remote database.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "support/var_test_host.h"
#include "variant/var_defs.h"
#include "qlk_internal.h"
#include "qxt_module_fixture.h"

namespace {

// The server's per-session link transaction state, as the profile callbacks see it.
struct Sessions {
    // Both maps are keyed by session id. A session without an entry has no transaction, so
    // replacing the struct with an empty one resets them all.
    std::map<CodUint32, CodUint32> xid;
    std::map<CodUint32, CodBool> xact;
};
// The callbacks are plain functions and make no use of their pointer argument, so the state has to
// be global. Tests pass nullptr when they call them directly.
Sessions gSessions;

void setXid(CodPointer, CodUint32 sid, CodUint32 xid)
{
    gSessions.xid[sid] = xid;
}
CodUint32 getXid(CodPointer, CodUint32 sid)
{
    auto it = gSessions.xid.find(sid);
    return it == gSessions.xid.end() ? QLK_NO_XID : it->second;
}
void setXact(CodPointer, CodUint32 sid, CodBool flag)
{
    gSessions.xact[sid] = flag;
}
CodBool getXact(CodPointer, CodUint32 sid)
{
    auto it = gSessions.xact.find(sid);
    return it == gSessions.xact.end() ? COD_FALSE : it->second;
}

class QlkExec : public QxtModuleTest {
protected:
    static void SetUpTestSuite()
    {
        QxtModuleTest::SetUpTestSuite();
        // The database is made once for the suite. The catalogue tables keep these rows
        // throughout, and only E is emptied before each test. The order of the synonym rows
        // matters to the look-up tests.
        dbPath_ = createRemoteDb(
            "CREATE TABLE E(A INTEGER, B VARCHAR(100), C REAL);"
            "CREATE TABLE ALL_SEQUENCES(SEQUENCE_NAME TEXT, SEQUENCE_OWNER TEXT);"
            "CREATE TABLE ALL_SYNONYMS(OWNER TEXT, SYNONYM_NAME TEXT, TABLE_OWNER TEXT, TABLE_NAME TEXT, DB_LINK TEXT);"
            "INSERT INTO ALL_SEQUENCES VALUES('S1', 'U1'), ('O''B', 'U1');"
            "INSERT INTO ALL_SYNONYMS VALUES('PUBLIC', 'SYN', 'PUB_OWNER', 'PUB_SEQ', NULL),"
            "  ('U1', 'SYN', 'U1', 'OWN_SEQ', 'FAR'), ('PUBLIC', 'PUBONLY', 'P', 'PSEQ', NULL),"
            "  ('U1', 'SYN2', 'U1', 'OWN2', 'FAR'), ('PUBLIC', 'SYN2', 'PUB2', 'PSEQ2', NULL),"
            "  ('U1', 'MINE', 'U1', 'MSEQ', 'L');");
    }

    void SetUp() override
    {
        QxtModuleTest::SetUp();
        ASSERT_TRUE(pool_->withDataSets(4, 1000));
        QxtProfile* p = &pool_->env->profile;
        // From here on what the library records about a session's remote transaction lands in
        // gSessions, where the tests can read it or set it by hand.
        p->dblinkSetXid = setXid;
        p->dblinkGetXid = getXid;
        p->dblinkSetXact = setXact;
        p->dblinkGetXact = getXact;
        gSessions = Sessions{};
        dscr_ = QlkDescriber{pool_->env, arena_.mem, kSid, 1, COD_FALSE};
        script(dbLine());
        sql("DELETE FROM E");
        table_.linkKey.value = 0x77;
        // The table takes the environment's present age. A test that raises the age afterwards has
        // to refresh this field, as LinkKeysInvalidationAndStatistics does.
        table_.serverAge = qxtEnvServerAge(pool_->env);
        table_.columnCount = 3;
        ASSERT_EQ(qlkOpenCursor(pool_->env, kSid, &table_, &cursor_), 0);
    }
    void TearDown() override
    {
        // A test may leave scripted errors, replies or captures behind. The plain script is put
        // back first, so that closing the cursor meets a module that answers normally.
        script(dbLine());
        qlkCloseCursor(pool_->env, &cursor_, nullptr);
        // Closing the cursor must give its data set back to the pool. A count below 32 means that
        // this test, or a cursor it opened itself, kept one.
        EXPECT_EQ(pool_->env->dataSetPool.freeList.count, 32u);
        QxtModuleTest::TearDown();
    }

    static std::string dbLine() { return "db " + dbPath_ + "\n"; }

    // A statement on the test's own connection to the remote database; the first column of the
    // first row, as text.
    static std::string sql(const std::string& text)
    {
        // This connection is separate from the module's, so it sees committed rows only. The
        // transaction tests rest on that: a count of 0 here means that the rows are still waiting.
        sqlite3* db = nullptr;
        sqlite3_open(dbPath_.c_str(), &db);
        // The module's connection may hold a lock for a moment; the call then waits up to ten
        // seconds instead of failing at once.
        sqlite3_busy_timeout(db, 10000);
        sqlite3_stmt* st = nullptr;
        std::string out;
        // One step is enough to run a DELETE, which gives no row and so returns an empty string.
        // An error returns an empty string as well, so a check against a value fails rather than
        // passes.
        if (sqlite3_prepare_v2(db, text.c_str(), -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW) {
            const unsigned char* t = sqlite3_column_text(st, 0);
            // A null column becomes the text "NULL", which is what SUM gives over an empty table.
            out = t == nullptr ? "NULL" : (const char*)t;
        }
        // The statement must be finalized before the close, since sqlite3_close refuses a
        // connection that still has statements.
        sqlite3_finalize(st);
        sqlite3_close(db);
        return out;
    }

    CodResult begin(CodUint16 params, CodUint16 flags, const std::string& text)
    {
        // The text's length is announced here and the text itself follows with qlkConfirmSql, so
        // room for descriptors and text can be judged before a byte of it is copied.
        QlkExecInfo info{params, flags, (CodUint32)text.size()};
        if (qlkExecBegin(pool_->env, &cursor_, &info) != 0) {
            return -1;
        }
        CodText t{const_cast<CodChar*>(text.data()), (CodUint32)text.size(), 0};
        return qlkConfirmSql(&cursor_, &t);
    }

    // One parameter set of the given values.
    CodResult row(const std::vector<Variant>& values)
    {
        qlkParamsetBegin(&cursor_);
        for (CodUint32 i = 0; i < values.size(); i++) {
            // The position in the vector is the parameter's id, and the type is the value's own,
            // not the one the first set had.
            QlkParamMeta meta{QDBC_PARAM_INPUT, i, values[i].type};
            // On a failure the set is left unfinished: qlkParamsetEnd is not reached, so the
            // values already written do not count as a complete set.
            if (qlkSendParamValue(pool_->env, vars_.env(), &cursor_, &meta, &values[i], nullptr) != 0) {
                return -1;
            }
        }
        qlkParamsetEnd(&cursor_);
        return 0;
    }

    static constexpr CodUint32 kSid = 5;
    static inline std::string dbPath_;
    vartest::VarTestHost vars_;
    Arena arena_;
    QlkDescriber dscr_{};
    QlkTable table_{};
    QlkCursor cursor_{};
};

TEST_F(QlkExec, ValueEncodings)
{
    alignas(8) CodChar buf[1024];
    CsPacket packet;
    auto encode = [&](const Variant& v) {
        csInitPacket(&packet, buf, sizeof(buf), COD_FALSE);
        // Leaves the packet's 8-byte head free. The bytes returned start behind it and are the
        // value's encoding alone.
        packet.offset = 8;
        CodBool sent = COD_FALSE;
        EXPECT_EQ(qlkTrySendValue(&packet, &v, &sent), 0) << codGetLastErrorMsg();
        EXPECT_TRUE(sent);
        return Bytes(buf + 8, buf + packet.offset);
    };
    Variant ts = intValue(DTYPE_TIMESTAMP, 0);
    // Eight different bytes, so the check shows the stored order. The precision set next does not
    // appear in the encoding: one length byte and the eight of the stamp are all there is.
    ts.vTimestamp.stamp = 0x0102030405060708ll;
    ts.vTimestamp.precision = 6;
    Variant dbl = intValue(DTYPE_DOUBLE, 0);
    dbl.vDouble = 0.5;
    // Null is the single byte 255 with no data. Other values begin with their length, followed by
    // the value lowest byte first.
    EXPECT_EQ(encode(nullValue(DTYPE_VARCHAR)), Bytes{255});
    EXPECT_EQ(encode(intValue(DTYPE_BOOL, 1)), (Bytes{1, 1}));
    EXPECT_EQ(encode(intValue(DTYPE_SMALLINT, 0x0102)), (Bytes{2, 2, 1}));
    EXPECT_EQ(encode(intValue(DTYPE_INTEGER, -2)), (Bytes{4, 0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(encode(intValue(DTYPE_DATE, 5)), (Bytes{8, 5, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(encode(ts), (Bytes{8, 8, 7, 6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(encode(dbl), Wire().u8(8).raw(&dbl.vDouble, 8).b);
    std::string s252(252, 'a');
    std::string s253(253, 'b');
    // Up to 252 bytes the length fits the first byte, so 252 characters take 253. From 253 on the
    // first byte is the marker 253 and a two-byte length follows: 1 + 2 + 253 = 256.
    EXPECT_EQ(encode(textValue(DTYPE_VARCHAR, s252)).size(), 253u);
    Bytes long253 = encode(textValue(DTYPE_CHAR, s253));
    ASSERT_EQ(long253.size(), 256u);
    EXPECT_EQ(Bytes(long253.begin(), long253.begin() + 3), (Bytes{253, 253, 0}));
    // A LOB goes as the empty 24-byte locator.
    Variant lob = nullValue(DTYPE_CLOB);
    // Without this the value would count as null and go as the byte 255.
    lob.isNull = COD_FALSE;
    Bytes locator(25, 0);
    locator[0] = 24;
    locator[7] = 1;
    locator[9] = locator[10] = locator[11] = locator[12] = 0xFF;
    EXPECT_EQ(encode(lob), locator);
    // NUMBER and ROWID through the host's encoders; no room there means not sent.
    Variant num = intValue(DTYPE_NUMBER, 42);
    EXPECT_EQ(encode(num).size(), 21u);
    fakeQxtHostSetNoRoom(1);
    csInitPacket(&packet, buf, sizeof(buf), COD_FALSE);
    // Starts as true, so that the false expected below must have been written by the call. Lack of
    // room is not an error here: the result is 0 and only sent tells the caller.
    CodBool sent = COD_TRUE;
    EXPECT_EQ(qlkTrySendValue(&packet, &num, &sent), 0);
    EXPECT_FALSE(sent);
    fakeQxtHostReset();
    // A value that does not fit is not written at all.
    csInitPacket(&packet, buf, 300, COD_FALSE);
    packet.offset = 100;
    EXPECT_EQ(qlkTrySendValue(&packet, &ts, &sent), 0);
    EXPECT_TRUE(sent);
    Variant big = textValue(DTYPE_VARCHAR, s253);
    EXPECT_EQ(qlkTrySendValue(&packet, &big, &sent), 0);
    EXPECT_FALSE(sent);
    EXPECT_EQ(packet.offset, 109u);

    struct Bad {
        Variant v;
        std::string msg;
    };
    std::vector<Bad> bad = {
        {intValue(DTYPE_TIMESTAMP_LTZ, 1), std::string("unsupported data type ") + getTypeName(DTYPE_TIMESTAMP_LTZ) +
                                               " used by dblink table"},
        {intValue(DTYPE_TIMESTAMP_TZ, 1), "unsupported data type TIMESTAMP WITH TIME ZONE used by dblink table"},
        {nullValue(DTYPE_RECORD), "unsupported data type RECORD used by dblink table"},
        {intValue(DTYPE_CURSOR, 1), std::string("unsupported data type ") + getTypeName(DTYPE_CURSOR) +
                                        " used by dblink table"},
        {intValue(DTYPE_SHORTDATE, 1), std::string("unsupported data type ") + getTypeName(DTYPE_SHORTDATE) +
                                           " used by dblink table"},
    };
    // These types raise an error and do not merely report that nothing was sent. The RECORD value
    // is null, so the type is judged even where a null VARCHAR would be encoded.
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.msg);
        csInitPacket(&packet, buf, sizeof(buf), COD_FALSE);
        expectError(qlkTrySendValue(&packet, &b.v, &sent), ERR_QXT_UNSUPPORTED_DATATYPE, b.msg);
    }
}

// Sets after the first take fixed-width values by a shorter road than the first: every set must
// still carry the bytes the general encoder gives, in either byte order, and leave the descriptor
// as the first set made it.
TEST_F(QlkExec, LaterSetsEncodeAsTheFirst)
{
    struct Case {
        CodUint8 type;
        CodInt64 second;
    };
    // The bytes all differ, so a reversed or misplaced one shows, and the lowest has its top bit
    // set. Types narrower than eight bytes take the low end of it.
    const CodInt64 mixed = 0x0102030405060788ll;
    std::vector<Case> cases;
    for (CodUint8 type : {DTYPE_BOOL, DTYPE_TINYINT, DTYPE_UTINYINT, DTYPE_SMALLINT, DTYPE_USMALLINT, DTYPE_INTEGER,
                          DTYPE_UINTEGER, DTYPE_YM_INTERVAL, DTYPE_BIGINT, DTYPE_UBIGINT, DTYPE_DATE, DTYPE_SHORTTIME,
                          DTYPE_DS_INTERVAL, DTYPE_TIMESTAMP, DTYPE_FLOAT, DTYPE_DOUBLE}) {
        cases.push_back({type, mixed});
    }
    // The reference: the same value through the general encoder into a packet of its own, in the
    // byte order asked for.
    auto general = [](const Variant& v, CodBool diffEndian) {
        alignas(8) CodChar buf[64];
        CsPacket packet;
        csInitPacket(&packet, buf, sizeof(buf), diffEndian);
        CodBool sent = COD_FALSE;
        EXPECT_EQ(qlkTrySendValue(&packet, &v, &sent), 0);
        EXPECT_TRUE(sent);
        return Bytes(buf + 8, buf + packet.offset);
    };
    for (CodBool diffEndian : {COD_FALSE, COD_TRUE}) {
        for (const Case& k : cases) {
            SCOPED_TRACE(std::string(getTypeName((DataType)k.type)) + (diffEndian ? " reversed" : ""));
            // No statement in this test reaches qlkExecEnd. The sets are only looked at where they
            // lie in the data set, and each begin starts over on the same cursor.
            ASSERT_EQ(begin(1, QLK_INFO_FIRST_BATCH, "INSERT INTO E(A) VALUES(?)"), 0);
            QlkDataSet* set = cursor_.dataSet;
            // Set after the begin and before the first set, so that all four sets of the statement
            // are written in one order.
            set->diffEndian = diffEndian;
            Variant first = intValue(k.type, 7);
            Variant second = intValue(k.type, k.second);
            ASSERT_EQ(row({first}), 0) << codGetLastErrorMsg();
            // A copy of the descriptor as the first set made it. Later sets, the null among them,
            // must leave these bytes unchanged.
            QlkParamCtrl desc;
            memcpy(&desc, set->params, sizeof(desc));
            // Taken after the first set, so the comparison covers only the sets that follow it.
            CodUint32 start = set->bufOffset;
            ASSERT_EQ(row({second}), 0) << codGetLastErrorMsg();
            // A null between two values: it adds only the byte 255 and must not disturb the set
            // after it.
            ASSERT_EQ(row({nullValue(k.type)}), 0) << codGetLastErrorMsg();
            ASSERT_EQ(row({second}), 0) << codGetLastErrorMsg();
            Bytes want = general(second, diffEndian);
            want.push_back(255);
            Bytes again = general(second, diffEndian);
            want.insert(want.end(), again.begin(), again.end());
            EXPECT_EQ(Bytes(set->buf + start, set->buf + set->bufOffset), want);
            EXPECT_EQ(set->ctrl.exec.paramsetSize, 4u);
            EXPECT_EQ(memcmp(&desc, set->params, sizeof(desc)), 0);
        }
    }
    // The orders spelled out: integers reversed for a peer of the other order, floats never.
    ASSERT_EQ(begin(3, QLK_INFO_FIRST_BATCH, "INSERT INTO E(A, B, C) VALUES(?, ?, ?)"), 0);
    cursor_.dataSet->diffEndian = COD_TRUE;
    Variant f = intValue(DTYPE_FLOAT, 0);
    f.vFloat = 1.5f;
    ASSERT_EQ(row({intValue(DTYPE_BIGINT, 0), intValue(DTYPE_SMALLINT, 0), f}), 0);
    CodUint32 start = cursor_.dataSet->bufOffset;
    // With the order reversed the BIGINT reads 1 to 8 and the SMALLINT 1, 2, highest byte first,
    // while the length bytes are single and the FLOAT keeps the host's order.
    ASSERT_EQ(row({intValue(DTYPE_BIGINT, 0x0102030405060708ll), intValue(DTYPE_SMALLINT, 0x0102), f}), 0);
    EXPECT_EQ(Bytes(cursor_.dataSet->buf + start, cursor_.dataSet->buf + cursor_.dataSet->bufOffset),
              Wire().u8(8).u8(1).u8(2).u8(3).u8(4).u8(5).u8(6).u8(7).u8(8).u8(2).u8(1).u8(2).u8(4).raw(&f.vFloat, 4).b);
    // Another type after the first set's is converted to it.
    ASSERT_EQ(begin(1, QLK_INFO_FIRST_BATCH, "INSERT INTO E(A) VALUES(?)"), 0);
    cursor_.dataSet->diffEndian = COD_FALSE;
    ASSERT_EQ(row({intValue(DTYPE_BIGINT, 1)}), 0);
    start = cursor_.dataSet->bufOffset;
    // The first set fixed the column as BIGINT, so this INTEGER must arrive as the eight bytes of
    // -2 and not as four.
    ASSERT_EQ(row({intValue(DTYPE_INTEGER, -2)}), 0);
    EXPECT_EQ(Bytes(cursor_.dataSet->buf + start, cursor_.dataSet->buf + cursor_.dataSet->bufOffset),
              Wire().u8(8).u64((CodUint64)-2).b);
    // What one statement settled is not the next one's: its first set settles its descriptors
    // again, though its values have the types of the statement before.
    ASSERT_EQ(begin(2, QLK_INFO_FIRST_BATCH, "INSERT INTO E(A, C) VALUES(?, ?)"), 0);
    ASSERT_EQ(row({intValue(DTYPE_BIGINT, 1), intValue(DTYPE_INTEGER, 2)}), 0);
    ASSERT_EQ(begin(2, QLK_INFO_FIRST_BATCH, "INSERT INTO E(A, C) VALUES(?, ?)"), 0);
    // Here the position is taken before the statement's first set, because it is that set's bytes
    // and descriptors that are checked.
    start = cursor_.dataSet->bufOffset;
    ASSERT_EQ(row({intValue(DTYPE_BIGINT, 3), intValue(DTYPE_INTEGER, 4)}), 0);
    QlkParamCtrl descs[2];
    memcpy(descs, cursor_.dataSet->params, sizeof(descs));
    EXPECT_EQ(descs[0].type, DTYPE_BIGINT);
    EXPECT_EQ(descs[0].size, 8u);
    EXPECT_EQ(descs[1].type, DTYPE_INTEGER);
    EXPECT_EQ(descs[1].size, 4u);
    EXPECT_EQ(Bytes(cursor_.dataSet->buf + start, cursor_.dataSet->buf + cursor_.dataSet->bufOffset),
              Wire().u8(8).u64(3).u8(4).u32(4).b);
}

// Sets that fill the data set to its last bytes: those nearest the end, where fewer bytes are left
// than the short road stores at once, go in as any other, nothing is written past the data set,
// and the batch that goes when the next set finds no room carries every set whole.
TEST_F(QlkExec, SetsFillTheDataSetToItsLastBytes)
{
    scriptCapturing(DBLINK_CMD_EXECUTE_SQL, "exec_sink\n");
    std::string text = "INSERT INTO E(A) VALUES(?)";
    ASSERT_EQ(begin(1, QLK_INFO_FIRST_BATCH, text), 0);
    QlkDataSet* set = cursor_.dataSet;
    const QlkDataSetPool* pool = &pool_->env->dataSetPool;
    // The first byte behind this data set. Its neighbours in the pool's block lie there, so a
    // write that ran over the end would change them.
    CodUint8* past = set->buf + set->bufSize;
    // The data set may be the last in the block, and reading 64 bytes behind it would then leave
    // the pool's memory. In that case the comparison is left out.
    bool inBlock = past + 64 <= pool->itemBuf + (CodUint64)pool->count * pool->itemSize;
    Bytes next = inBlock ? Bytes(past, past + 64) : Bytes();
    CodUint32 start = set->bufOffset;
    // A SMALLINT set is 3 bytes, the length and two of value. The division rounds down, so up to
    // two bytes at the end may stay unused.
    CodUint32 fit = (set->bufSize - start) / 3;
    for (CodUint32 i = 0; i < fit; i++) {
        ASSERT_EQ(row({intValue(DTYPE_SMALLINT, i)}), 0) << i << ": " << codGetLastErrorMsg();
    }
    EXPECT_EQ(set->bufOffset, start + fit * 3);
    // As long as sets still fit, nothing may go to the module: the capture file appears with the
    // first request.
    EXPECT_FALSE(std::filesystem::exists(capture()));
    if (inBlock) {
        EXPECT_EQ(Bytes(past, past + 64), next);
    }
    ASSERT_EQ(row({intValue(DTYPE_SMALLINT, fit)}), 0) << codGetLastErrorMsg();
    Bytes req = captured();
    // The packet head of 8, the request head of 48, then the data set as far as the sets reach:
    // descriptors and text up to start, and three bytes for each set.
    ASSERT_EQ(req.size(), 8u + 48u + start + fit * 3u);
    QlkStmtReqHead head;
    memcpy(&head, req.data() + 8, sizeof(head));
    EXPECT_EQ(head.ctrl.exec.paramsetSize, fit);
    const CodUint8* sets = req.data() + 8 + 48 + start;
    CodUint32 wrong = 0;
    for (CodUint32 i = 0; i < fit; i++) {
        // Value i lies lowest byte first: for 258 the set is 2, 2, 1. Faults are counted rather
        // than checked one by one, so a shifted batch gives one failure and not thousands.
        wrong += sets[3 * i] != 2 || sets[3 * i + 1] != (CodUint8)i || sets[3 * i + 2] != (CodUint8)(i >> 8);
    }
    EXPECT_EQ(wrong, 0u);
    // The set that did not fit starts the next batch.
    EXPECT_EQ(set->bufOffset, start + 3);
    EXPECT_EQ(Bytes(set->buf + start, set->buf + start + 3), (Bytes{2, (CodUint8)fit, (CodUint8)(fit >> 8)}));
}

TEST_F(QlkExec, SqlLimitsAndRefusedValues)
{
    // A text of exactly the limit, 262144 blanks. The limit itself is refused, so 262143 is the
    // longest that passes.
    std::string at(QLK_SQL_MAX_LEN, ' ');
    QlkExecInfo info{0, 0, QLK_SQL_MAX_LEN};
    expectError(qlkExecBegin(pool_->env, &cursor_, &info), ERR_QXT_SQLTEXT_TOO_LONG,
                "the length of dblink sql text must less than 262144");
    CodText tooLong{at.data(), QLK_SQL_MAX_LEN, 0};
    // The announced length is now allowed but the text that follows is one longer. qlkConfirmSql
    // must check the real length again and not rely on what was announced.
    info.sqlBufLen = QLK_SQL_MAX_LEN - 1;
    ASSERT_EQ(qlkExecBegin(pool_->env, &cursor_, &info), 0);
    expectError(qlkConfirmSql(&cursor_, &tooLong), ERR_QXT_SQLTEXT_TOO_LONG,
                "the length of dblink sql text must less than 262144");
    CodText most{at.data(), QLK_SQL_MAX_LEN - 1, 0};
    ASSERT_EQ(qlkConfirmSql(&cursor_, &most), 0);
    EXPECT_EQ(cursor_.dataSet->ctrl.exec.sqlLen, QLK_SQL_MAX_LEN - 1);
    // The same length with descriptors that leave it no room.
    info.paramCount = 40000;
    expectError(qlkExecBegin(pool_->env, &cursor_, &info), ERR_QXT_PROTOCOL_ERROR,
                "external module protocol error, reason: protocol error");

    ASSERT_EQ(begin(1, QLK_INFO_FIRST_BATCH, "INSERT INTO E(B) VALUES(?)"), 0);
    struct Case {
        Variant v;
        CodError code;
        std::string msg;
    };
    // 65535 characters, one more than the longest value allowed.
    std::string over(QLK_MAX_VALUE_LEN + 1, 'x');
    Variant lob = nullValue(DTYPE_CLOB);
    lob.isNull = COD_FALSE;
    std::vector<Case> cases = {
        {lob, ERR_QXT_DRIVER_ERROR, "database driver error: unsupported lob/timezone type"},
        {intValue(DTYPE_TIMESTAMP_TZ, 1), ERR_QXT_DRIVER_ERROR, "database driver error: unsupported lob/timezone type"},
        {textValue(DTYPE_VARCHAR, over), ERR_OXS_VARIANT_SIZE_TOO_LARGE, "string value size exceeding limit 65534"},
        {textValue(DTYPE_RAW, over), ERR_OXS_VARIANT_SIZE_TOO_LARGE, "bytes value size exceeding limit 65534"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.msg);
        QlkParamMeta meta{QDBC_PARAM_INPUT, 0, k.v.type};
        // A refused value must leave nothing behind in the data set. That is also why the next
        // case can use parameter 0 of the same statement again.
        CodUint32 before = cursor_.dataSet->bufOffset;
        expectError(qlkSendParamValue(pool_->env, vars_.env(), &cursor_, &meta, &k.v, nullptr), k.code, k.msg);
        EXPECT_EQ(cursor_.dataSet->bufOffset, before);
    }
    // The statement has one parameter, so 0 is the only valid id and 1 is the first one out of
    // range.
    QlkParamMeta wrong{QDBC_PARAM_INPUT, 1, DTYPE_INTEGER};
    Variant one = intValue(DTYPE_INTEGER, 1);
    expectError(qlkSendParamValue(pool_->env, vars_.env(), &cursor_, &wrong, &one, nullptr), ERR_QXT_INVALID_ARG_ID,
                "invalid argument id: 1");
}

TEST_F(QlkExec, RowsSentInBatchesWhenTheBufferFills)
{
    scriptCapturing(DBLINK_CMD_EXECUTE_SQL, dbLine());
    // The script below appends each request to the capture file, so a file left from before must
    // go first or its requests would be counted too.
    std::filesystem::remove(capture());
    script("capture_append 23 " + capture() + "\n" + dbLine());
    ASSERT_EQ(begin(3, QLK_INFO_FIRST_BATCH | QLK_INFO_AUTO_COMMIT, "INSERT INTO E(A, B, C) VALUES(?, ?, ?)"), 0);
    // A set takes 9 bytes for A, 1003 to 1009 for B and 9 for C. 600 of them come to more than
    // 600000 bytes, beyond the 524288 a batch may hold, so at least two batches have to go.
    const int rows = 600;
    std::vector<std::string> texts;
    for (int i = 0; i < rows; i++) {
        // Length and letter change from row to row, so a text that landed in the wrong row would
        // show. Row 77 has 1000 times the letter z.
        texts.push_back(std::string(1000 + i % 7, (char)('a' + i % 26)));
    }
    for (int i = 0; i < rows; i++) {
        Variant c = intValue(DTYPE_DOUBLE, 0);
        c.vDouble = i / 4.0;
        // Later sets bring other types: converted to the first set's.
        Variant a = i == 0 ? intValue(DTYPE_BIGINT, i) : intValue(DTYPE_INTEGER, i);
        // CHAR values go as VARCHAR.
        Variant b = textValue(i % 2 ? DTYPE_CHAR : DTYPE_VARCHAR, texts[i]);
        ASSERT_EQ(row({a, b, c}), 0) << codGetLastErrorMsg();
    }
    // Sends what is left in the data set and marks the statement's end. With auto-commit the rows
    // are then visible to the separate connection that sql() opens.
    ASSERT_EQ(qlkExecEnd(pool_->env, &cursor_, nullptr), 0) << codGetLastErrorMsg();
    EXPECT_EQ(sql("SELECT COUNT(*) FROM E"), "600");
    EXPECT_EQ(sql("SELECT SUM(A) FROM E"), std::to_string(rows * (rows - 1) / 2));
    EXPECT_EQ(sql("SELECT SUM(LENGTH(B)) FROM E"), [&] {
        size_t n = 0;
        for (const std::string& t : texts) {
            n += t.size();
        }
        return std::to_string(n);
    }());
    EXPECT_EQ(sql("SELECT B FROM E WHERE A = 77"), texts[77]);

    // The batches as the module got them: the first alone is a first batch, the last alone the
    // statement's end, every one within the data set, and the sets add up.
    Bytes all = captured();
    size_t at = 0;
    int batches = 0;
    CodUint32 sets = 0;
    // The capture is a row of requests laid end to end. Each begins with its own size, head
    // included, which gives the step to the next.
    while (at + 8 + 48 <= all.size()) {
        CodUint32 size;
        memcpy(&size, all.data() + at, 4);
        QlkStmtReqHead head;
        memcpy(&head, all.data() + at + 8, sizeof(head));
        // The last batch is the one whose end is the end of the capture; only it may carry the end
        // mark.
        bool last = at + size == all.size();
        EXPECT_EQ((head.ctrl.exec.flags & QLK_EXEC_FIRST_BATCH) != 0, batches == 0);
        EXPECT_EQ((head.ctrl.exec.flags & QLK_EXEC_STMT_END) != 0, last);
        EXPECT_TRUE(head.ctrl.exec.flags & QLK_EXEC_AUTO_COMMIT);
        EXPECT_EQ(head.type, (CodUint32)QLK_STMT_REQ_EXEC);
        EXPECT_EQ(head.maxDataSize, 1048576u);
        EXPECT_EQ(head.ctrl.exec.paramCount, 3u);
        EXPECT_LE(size - 8 - 48, 524288u);
        if (batches == 0) {
            // No connection has been given to the cursor yet when the first batch goes, so it asks
            // for a new one.
            EXPECT_EQ(head.connId, QLK_NEW_ID);
            // The descriptors follow the two heads, 8 + 48 = 56 bytes into the request. They are
            // copied out because nothing promises their alignment there.
            QlkParamCtrl desc[3];
            memcpy(desc, all.data() + at + 56, sizeof(desc));
            EXPECT_EQ(desc[0].type, DTYPE_BIGINT);
            EXPECT_EQ(desc[1].type, DTYPE_VARCHAR);
            EXPECT_EQ(desc[2].type, DTYPE_DOUBLE);
            EXPECT_EQ(desc[0].direction, QDBC_PARAM_INPUT);
            // Sizes: the type's for fixed types, the longest value so far for text.
            EXPECT_EQ(desc[0].size, getTypeEvalSize(DTYPE_BIGINT));
            EXPECT_GE(desc[1].size, 1006u);
            EXPECT_LE(desc[1].size, 1006u);
        }
        sets += head.ctrl.exec.paramsetSize;
        at += size;
        batches++;
    }
    EXPECT_EQ(at, all.size());
    EXPECT_GE(batches, 2);
    // A set lost or sent twice at the border between two batches would make this sum differ from
    // the number of rows.
    EXPECT_EQ(sets, (CodUint32)rows);
}

// A profile asking for data sets larger than a packet: the sets still go in batches that each
// fit the request packet, and every row arrives.
TEST_F(QlkExec, SetsOfAProfileWithHugeDataSetsGoInPackets)
{
    // A second environment with data sets of 4 MiB. It has its own pool, so the cursor opened on
    // it must be closed on it too, not by TearDown.
    QxtPoolEnv big(host_->url(), 16);
    ASSERT_NE(big.env, nullptr);
    ASSERT_TRUE(big.withDataSets(2, 4u << 20));
    QlkCursor cursor;
    ASSERT_EQ(qlkOpenCursor(big.env, kSid, &table_, &cursor), 0);
    std::filesystem::remove(capture());
    script("capture_append 23 " + capture() + "\n" + dbLine());
    std::string text = "INSERT INTO E(A, B) VALUES(?, ?)";
    QlkExecInfo info{2, QLK_INFO_FIRST_BATCH | QLK_INFO_AUTO_COMMIT, (CodUint32)text.size()};
    ASSERT_EQ(qlkExecBegin(big.env, &cursor, &info), 0);
    CodText sqlText{text.data(), (CodUint32)text.size(), 0};
    ASSERT_EQ(qlkConfirmSql(&cursor, &sqlText), 0);
    // A set is 9 + 1003 = 1012 bytes, so 1200 make 1214400. That fits the data set but not a
    // packet of 1048576, and so the packet's size has to end the batch.
    const int rows = 1200;  // over a megabyte of sets
    std::string value(1000, 'h');
    for (int i = 0; i < rows; i++) {
        Variant a = intValue(DTYPE_BIGINT, i);
        Variant b = textValue(DTYPE_VARCHAR, value);
        QlkParamMeta ma{QDBC_PARAM_INPUT, 0, DTYPE_BIGINT};
        QlkParamMeta mb{QDBC_PARAM_INPUT, 1, DTYPE_VARCHAR};
        // The values are sent by hand because row() works on the fixture's own environment and
        // cursor.
        ASSERT_EQ(qlkSendParamValue(big.env, vars_.env(), &cursor, &ma, &a, nullptr), 0) << codGetLastErrorMsg();
        ASSERT_EQ(qlkSendParamValue(big.env, vars_.env(), &cursor, &mb, &b, nullptr), 0) << codGetLastErrorMsg();
        qlkParamsetEnd(&cursor);
    }
    EXPECT_EQ(qlkExecEnd(big.env, &cursor, nullptr), 0) << codGetLastErrorMsg();
    qlkCloseCursor(big.env, &cursor, nullptr);
    EXPECT_EQ(sql("SELECT COUNT(*) FROM E"), std::to_string(rows));
    EXPECT_EQ(sql("SELECT SUM(A) FROM E"), std::to_string(rows * (rows - 1) / 2));
    Bytes all = captured();
    int batches = 0;
    for (size_t at = 0; at + 8 <= all.size(); batches++) {
        CodUint32 size;
        memcpy(&size, all.data() + at, 4);
        // The size counts the heads as well, so the whole request stays within the packet limit,
        // not just its data.
        EXPECT_LE(size, 1048576u);
        at += size;
    }
    EXPECT_GE(batches, 2);
}

// Each flag of the server's execution info lands on its own bit of the request's control: info
// bits 0 auto-commit, 1 reuse-connection, 2 first batch, 3 savepoint, 4 rollback-savepoint become
// control bits 2, 3, 0, 4 and 5; bit 1 of the control marks the statement's end.
TEST_F(QlkExec, ExecutionFlagsMapToTheControlBits)
{
    struct Case {
        CodUint16 info;
        CodUint16 control;
    };
    const CodUint16 base = 0x01 | 0x04;  // always a first batch that commits, ending the statement (0x02)
    // For example info 0x0D, the base with the savepoint bit, becomes 0x17: first batch 0x01, end
    // 0x02, auto-commit 0x04, savepoint 0x10.
    std::vector<Case> cases = {
        {base, 0x01 | 0x02 | 0x04},
        {base | 0x02, 0x01 | 0x02 | 0x04 | 0x08},
        {base | 0x08, 0x01 | 0x02 | 0x04 | 0x10},
        {base | 0x10, 0x01 | 0x02 | 0x04 | 0x20},
        {base | 0x02 | 0x08 | 0x10, 0x3F},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.info);
        scriptCapturing(DBLINK_CMD_EXECUTE_SQL, dbLine());
        ASSERT_EQ(begin(1, k.info, "INSERT INTO E(A) VALUES(?)"), 0) << codGetLastErrorMsg();
        // Before the end call the end bit must still be off. It is added only when the last batch
        // goes, as the captured request shows below.
        EXPECT_EQ(cursor_.dataSet->ctrl.exec.flags, k.control & ~0x02);
        ASSERT_EQ(row({intValue(DTYPE_INTEGER, 1)}), 0) << codGetLastErrorMsg();
        ASSERT_EQ(qlkExecEnd(pool_->env, &cursor_, nullptr), 0) << codGetLastErrorMsg();
        Bytes req = captured();
        ASSERT_GE(req.size(), 8u + 48u);
        QlkStmtReqHead head;
        memcpy(&head, req.data() + 8, sizeof(head));
        EXPECT_EQ(head.ctrl.exec.flags, k.control);
        EXPECT_EQ(head.ctrl.exec.paramCount, 1u);
        EXPECT_EQ(head.ctrl.exec.sqlLen, 26u);
    }
    // One row for each case: every combination of flags was carried out and committed, not only
    // encoded.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM E"), std::to_string(cases.size()));
}

// A statement goes to the module once: an end called again after it went sends nothing, with
// parameters or without.
TEST_F(QlkExec, EndedStatementIsNotSentAgain)
{
    ASSERT_EQ(begin(1, QLK_INFO_FIRST_BATCH | QLK_INFO_AUTO_COMMIT, "INSERT INTO E(A) VALUES(?)"), 0);
    ASSERT_EQ(row({intValue(DTYPE_INTEGER, 1)}), 0);
    ASSERT_EQ(qlkExecEnd(pool_->env, &cursor_, nullptr), 0) << codGetLastErrorMsg();
    // The second end must be a success that does nothing. Were the set sent again, the count would
    // be 2.
    ASSERT_EQ(qlkExecEnd(pool_->env, &cursor_, nullptr), 0) << codGetLastErrorMsg();
    EXPECT_EQ(sql("SELECT COUNT(*) FROM E"), "1");

    // Without parameters no set is ever completed, so the end call alone has to send the
    // statement, and remember that it did.
    ASSERT_EQ(begin(0, QLK_INFO_FIRST_BATCH | QLK_INFO_AUTO_COMMIT, "INSERT INTO E(A) VALUES(2)"), 0);
    ASSERT_EQ(qlkExecEnd(pool_->env, &cursor_, nullptr), 0) << codGetLastErrorMsg();
    ASSERT_EQ(qlkExecEnd(pool_->env, &cursor_, nullptr), 0) << codGetLastErrorMsg();
    EXPECT_EQ(sql("SELECT COUNT(*) FROM E"), "2");
    EXPECT_EQ(sql("SELECT SUM(A) FROM E"), "3");
}

TEST_F(QlkExec, NoCompleteSetAndOversizedValue)
{
    // 32000 descriptors and a long text leave less room than one 65534-byte value.
    std::string pad = "INSERT INTO E(B) VALUES(?) /*" + std::string(210000, ' ') + "*/";
    // At 8 bytes each the descriptors take 256000, and the text takes 210031. Of the 524288 bytes
    // the batch test allows, 58257 would be left.
    ASSERT_EQ(begin(32000, QLK_INFO_FIRST_BATCH, pad), 0);
    std::string most(QLK_MAX_VALUE_LEN, 'm');
    Variant v = textValue(DTYPE_VARCHAR, most);
    QlkParamMeta meta{QDBC_PARAM_INPUT, 0, DTYPE_VARCHAR};
    // There is no complete set that could be sent to make room, so the binding as a whole is too
    // large. This differs from the error below, where a set does go first.
    expectError(qlkSendParamValue(pool_->env, vars_.env(), &cursor_, &meta, &v, nullptr), ERR_QXT_TOTAL_BINDING_SIZE,
                "the total binding size is too large");

    // Five parameters behind a text of 262125 bytes: a second set of four such values cannot
    // follow even once the first set has gone.
    std::string sel = "SELECT ?, ?, ?, ?, ? /*" + std::string(262100, ' ') + "*/";
    // 40 bytes of descriptors and 262125 of text make 262165. Three values of 65537 bytes, length
    // included, bring it to 458776, and the fourth would end at 524313, past 524288.
    ASSERT_EQ(begin(5, QLK_INFO_FIRST_BATCH | QLK_INFO_AUTO_COMMIT, sel), 0);
    Variant small = textValue(DTYPE_VARCHAR, "s");
    ASSERT_EQ(row({small, small, small, small, small}), 0);
    qlkParamsetBegin(&cursor_);
    CodResult rc = 0;
    // Stops at the first failure, so the error examined is the one from the value that did not
    // fit.
    for (CodUint32 i = 0; i < 4 && rc == 0; i++) {
        QlkParamMeta m{QDBC_PARAM_INPUT, i, DTYPE_VARCHAR};
        rc = qlkSendParamValue(pool_->env, vars_.env(), &cursor_, &m, &v, nullptr);
    }
    expectError(rc, ERR_QXT_PROTOCOL_ERROR, "external module protocol error, reason: protocol error");
}

TEST_F(QlkExec, NumberWithoutRoomSendsTheCompleteSetsFirst)
{
    scriptCapturing(DBLINK_CMD_EXECUTE_SQL, dbLine());
    ASSERT_EQ(begin(1, QLK_INFO_FIRST_BATCH | QLK_INFO_AUTO_COMMIT, "INSERT INTO E(C) VALUES(?)"), 0);
    Variant num = intValue(DTYPE_NUMBER, 0);
    ASSERT_EQ(row({num}), 0);
    ASSERT_EQ(row({num}), 0);
    // The two sets are only collected so far. This makes sure that the request captured below was
    // caused by the value without room.
    EXPECT_FALSE(std::filesystem::exists(capture()));
    // The host's encoder finds no room: the two complete sets go, then the value still finds none.
    fakeQxtHostSetNoRoom(1);
    qlkParamsetBegin(&cursor_);
    QlkParamMeta meta{QDBC_PARAM_INPUT, 0, DTYPE_NUMBER};
    expectError(qlkSendParamValue(pool_->env, vars_.env(), &cursor_, &meta, &num, nullptr), ERR_QXT_PROTOCOL_ERROR,
                "external module protocol error, reason: protocol error");
    // The host's lack of room stays switched on until it is reset and would reach the statements
    // after this one.
    fakeQxtHostReset();
    Bytes req = captured();
    ASSERT_GE(req.size(), 8u + 48u);
    QlkStmtReqHead head;
    memcpy(&head, req.data() + 8, sizeof(head));
    EXPECT_EQ(head.ctrl.exec.paramsetSize, 2u);
    // 8 + 48 for the heads, 8 for the descriptor, the text and two numbers of 21 bytes. Nothing of
    // the third set, which was never completed, is in it.
    EXPECT_EQ(req.size(), 8u + 48u + 8u + head.ctrl.exec.sqlLen + 2u * 21u);
}

TEST_F(QlkExec, OutputValuesAndTheirFaults)
{
    // The reply carries two items: length 3 with the bytes of "abc", then the byte ff for null.
    script(dbLine() + "out_params 2 03616263ff\n");
    ASSERT_EQ(begin(1, QLK_INFO_FIRST_BATCH | QLK_INFO_AUTO_COMMIT, "INSERT INTO E(A) VALUES(?)"), 0);
    ASSERT_EQ(row({intValue(DTYPE_INTEGER, 9)}), 0);
    ASSERT_EQ(qlkExecEnd(pool_->env, &cursor_, nullptr), 0) << codGetLastErrorMsg();
    EXPECT_EQ(cursor_.dataSet->leftDataItems, 2u);
    // The reader keeps its place in this variable. It moves from 0 to 4 over "abc" and to 5 over
    // the null, so the third read finds the five bytes used up.
    CodUint32 offset = 0;
    CodBytes value;
    CodBool notNull = COD_FALSE;
    ASSERT_EQ(qlkGetNextColumnValue(&cursor_, &offset, &value, &notNull), 0);
    EXPECT_TRUE(notNull);
    EXPECT_EQ(std::string((const char*)value.data, value.size), "abc");
    ASSERT_EQ(qlkGetNextColumnValue(&cursor_, &offset, &value, &notNull), 0);
    EXPECT_FALSE(notNull);
    expectError(qlkGetNextColumnValue(&cursor_, &offset, &value, &notNull), ERR_CMM_UNKNOWN_PROTOCOL,
                "protocol error, reading bytes exceed the packet actual size");

    // Builds a reply head that announces one output item and a data size of the caller's choice,
    // whether or not that many bytes follow.
    auto ack = [](CodUint32 size) {
        QlkStmtAckHead h{};
        h.dataItems = 1;
        h.dataSize = size;
        h.hasOutParams = 1;
        return Wire().raw(&h, 32);
    };
    Wire beyond = ack(600000);
    // The reply really contains the 600000 bytes it announces, so it is their number, larger than
    // a data set, that must be refused and not a short packet.
    beyond.b.resize(beyond.b.size() + 600000, 1);
    // Three ways for the announced size to be wrong: none although there is an item, more than a
    // data set holds, and ten where only one byte follows.
    for (const Wire& reply : {ack(0), beyond, ack(10).u8(1)}) {
        script(dbLine() + "reply 23 " + reply.hex(DBLINK_CMD_EXECUTE_SQL) + "\n");
        ASSERT_EQ(begin(1, QLK_INFO_FIRST_BATCH, "INSERT INTO E(A) VALUES(?)"), 0);
        ASSERT_EQ(row({intValue(DTYPE_INTEGER, 9)}), 0);
        expectError(qlkExecEnd(pool_->env, &cursor_, nullptr), ERR_QXT_PROTOCOL_ERROR,
                    "external module protocol error, reason: invalid ack packet of out params");
    }
    // Four bytes of body where the reply head needs 32, so reading the head itself fails, with the
    // packet layer's error.
    script(dbLine() + "reply 23 " + Wire().u32(1).hex(DBLINK_CMD_EXECUTE_SQL) + "\n");
    ASSERT_EQ(begin(1, QLK_INFO_FIRST_BATCH, "INSERT INTO E(A) VALUES(?)"), 0);
    ASSERT_EQ(row({intValue(DTYPE_INTEGER, 9)}), 0);
    expectError(qlkExecEnd(pool_->env, &cursor_, nullptr), ERR_CMM_UNKNOWN_PROTOCOL,
                "protocol error, reading bytes exceed the packet actual size");
}

TEST_F(QlkExec, TransactionsCommitRollbackAndRelease)
{
    // Without auto-commit the rows wait in the remote transaction the reply names.
    ASSERT_EQ(begin(1, QLK_INFO_FIRST_BATCH, "INSERT INTO E(A) VALUES(?)"), 0);
    ASSERT_EQ(row({intValue(DTYPE_INTEGER, 1)}), 0);
    ASSERT_EQ(qlkExecEnd(pool_->env, &cursor_, nullptr), 0) << codGetLastErrorMsg();
    CodUint32 xid = getXid(nullptr, kSid);
    EXPECT_NE(xid, QLK_NO_XID);
    EXPECT_TRUE(getXact(nullptr, kSid));
    // The row exists in the module's open transaction only, and sql() looks from outside it.
    EXPECT_EQ(sql("SELECT COUNT(*) FROM E"), "0");
    // The next statement of the session joins it.
    scriptCapturing(DBLINK_CMD_EXECUTE_SQL, dbLine());
    ASSERT_EQ(begin(1, QLK_INFO_FIRST_BATCH, "INSERT INTO E(A) VALUES(?)"), 0);
    ASSERT_EQ(row({intValue(DTYPE_INTEGER, 2)}), 0);
    ASSERT_EQ(qlkExecEnd(pool_->env, &cursor_, nullptr), 0);
    QlkStmtReqHead head;
    // The bytes returned by captured() live until the end of this statement, so they are copied
    // out in the same expression.
    memcpy(&head, captured().data() + 8, sizeof(head));
    // The session's id and flag came back through the callbacks and went into the next request.
    // That is how two statements share one remote transaction.
    EXPECT_EQ(head.xid, xid);
    EXPECT_EQ(head.hasRemoteXact, 1);
    EXPECT_EQ(getXid(nullptr, kSid), xid);

    scriptCapturing(DBLINK_CMD_COMMIT, dbLine());
    ASSERT_EQ(qlkCommit(pool_->env, kSid, xid, nullptr, COD_FALSE), 0) << codGetLastErrorMsg();
    // The body is the transaction id and one byte for log-out, here 0.
    EXPECT_EQ(captured(), Wire().u32(xid).u8(0).packet(DBLINK_CMD_COMMIT));
    EXPECT_EQ(sql("SELECT SUM(A) FROM E"), "3");
    EXPECT_FALSE(getXact(nullptr, kSid));
    EXPECT_EQ(getXid(nullptr, kSid), xid);  // kept without log-out

    // Rolled back: nothing of it stays.
    gSessions = Sessions{};
    ASSERT_EQ(begin(1, QLK_INFO_FIRST_BATCH, "INSERT INTO E(A) VALUES(?)"), 0);
    ASSERT_EQ(row({intValue(DTYPE_INTEGER, 50)}), 0);
    ASSERT_EQ(qlkExecEnd(pool_->env, &cursor_, nullptr), 0);
    xid = getXid(nullptr, kSid);
    ASSERT_EQ(qlkRollback(pool_->env, kSid, xid, nullptr, COD_TRUE), 0) << codGetLastErrorMsg();
    // Still 1 + 2: the 50 went with the rollback.
    EXPECT_EQ(sql("SELECT SUM(A) FROM E"), "3");
    EXPECT_FALSE(getXact(nullptr, kSid));
    EXPECT_EQ(getXid(nullptr, kSid), QLK_NO_XID);

    // Commit with log-out clears both.
    ASSERT_EQ(begin(1, QLK_INFO_FIRST_BATCH, "INSERT INTO E(A) VALUES(?)"), 0);
    ASSERT_EQ(row({intValue(DTYPE_INTEGER, 4)}), 0);
    ASSERT_EQ(qlkExecEnd(pool_->env, &cursor_, nullptr), 0);
    xid = getXid(nullptr, kSid);
    ASSERT_EQ(qlkCommit(pool_->env, kSid, xid, nullptr, COD_TRUE), 0);
    EXPECT_EQ(sql("SELECT SUM(A) FROM E"), "7");
    EXPECT_FALSE(getXact(nullptr, kSid));
    EXPECT_EQ(getXid(nullptr, kSid), QLK_NO_XID);

    // XA: start names the transaction, prepare keeps it, release ends it.
    ASSERT_EQ(qlkXaStart(pool_->env, kSid, nullptr), 0) << codGetLastErrorMsg();
    xid = getXid(nullptr, kSid);
    EXPECT_NE(xid, QLK_NO_XID);
    // No statement has run in this transaction, so the flag is set by hand. Otherwise the check
    // after the prepare could not tell kept from never set.
    setXact(nullptr, kSid, COD_TRUE);
    ASSERT_EQ(qlkXaPrepare(pool_->env, kSid, xid, nullptr, COD_FALSE), 0);
    EXPECT_TRUE(getXact(nullptr, kSid));
    scriptCapturing(DBLINK_CMD_RELEASE, dbLine());
    ASSERT_EQ(qlkRelease(pool_->env, kSid, xid, nullptr), 0);
    EXPECT_EQ(captured(), Wire().u32(xid).packet(DBLINK_CMD_RELEASE));
    EXPECT_FALSE(getXact(nullptr, kSid));
    EXPECT_EQ(getXid(nullptr, kSid), QLK_NO_XID);
    // The module's refusal of an unknown transaction comes back under the call's error, the state kept.
    setXact(nullptr, kSid, COD_TRUE);
    // xid was released just above, so the module no longer knows it. Log-out is asked for, yet a
    // refused commit must not clear the flag.
    EXPECT_EQ(qlkCommit(pool_->env, kSid, xid, nullptr, COD_TRUE), -1);
    // The bottom entry is the first error raised, the module's own. The call's error lies above
    // it, so the top of the record would not show the cause.
    EXPECT_EQ(codGetBottomError(), (CodError)ERR_QXT_OBJECT_NOT_EXIST);
    codCleanError();
    EXPECT_TRUE(getXact(nullptr, kSid));
}

// A statement whose last batch the remote side refuses leaves its earlier batches in the remote
// transaction: the session must know that transaction's id, so that its rollback ends it and the
// rows and their locks go with it.
TEST_F(QlkExec, FailedLastBatchLeavesTheTransactionNamed)
{
    ASSERT_EQ(begin(2, QLK_INFO_FIRST_BATCH, "INSERT INTO E(A, B) VALUES(?, ?)"), 0);
    std::string text(1000, 'r');
    // Adds rows until the first-batch mark goes off, which happens once a batch has been sent. The
    // number of rows is left open, so the loop does not depend on the data set's size.
    for (int i = 0; cursor_.dataSet->ctrl.exec.flags & QLK_EXEC_FIRST_BATCH; i++) {
        ASSERT_EQ(row({intValue(DTYPE_BIGINT, i), textValue(DTYPE_VARCHAR, text)}), 0) << codGetLastErrorMsg();
    }
    // The id the module gave in its reply to that first batch; the session must come to hold the
    // same one.
    CodUint32 open = cursor_.dataSet->ackHead.xid;
    ASSERT_NE(open, QLK_NO_XID);
    EXPECT_TRUE(getXact(nullptr, kSid));
    EXPECT_EQ(getXid(nullptr, kSid), open);

    script(dbLine() + "error 23 7313 database driver error: UNIQUE constraint failed: E.A\n");
    // The end call sends the remaining rows as the last batch, and the scripted error answers it.
    ASSERT_EQ(qlkExecEnd(pool_->env, &cursor_, nullptr), -1);
    EXPECT_EQ(codGetBottomError(), (CodError)ERR_QXT_DRIVER_ERROR);
    codCleanError();
    // Takes the scripted error away again before the transaction is rolled back.
    script(dbLine());
    EXPECT_EQ(getXid(nullptr, kSid), open);
    EXPECT_TRUE(getXact(nullptr, kSid));

    // Uses the id the session holds and not the one remembered in open, as a server rolling back
    // the session would have to.
    CodResult rc = qlkRollback(pool_->env, kSid, getXid(nullptr, kSid), nullptr, COD_TRUE);
    EXPECT_EQ(rc, 0) << codGetLastErrorMsg();
    if (rc != 0) {
        // Ends the transaction all the same, so that the suite's other tests can write.
        codCleanError();
        EXPECT_EQ(qlkRollback(pool_->env, kSid, open, nullptr, COD_TRUE), 0);
    }
    EXPECT_EQ(sql("SELECT COUNT(*) FROM E"), "0");
    EXPECT_FALSE(getXact(nullptr, kSid));
    EXPECT_EQ(getXid(nullptr, kSid), QLK_NO_XID);

    // The link and the cursor go on: the next statement starts its own transaction and commits.
    ASSERT_EQ(begin(1, QLK_INFO_FIRST_BATCH | QLK_INFO_AUTO_COMMIT, "INSERT INTO E(A) VALUES(?)"), 0);
    ASSERT_EQ(row({intValue(DTYPE_INTEGER, 8)}), 0);
    ASSERT_EQ(qlkExecEnd(pool_->env, &cursor_, nullptr), 0) << codGetLastErrorMsg();
    EXPECT_EQ(sql("SELECT SUM(A) FROM E"), "8");
}

TEST_F(QlkExec, LinkKeysInvalidationAndStatistics)
{
    QlkLinkDef link{3, txt("LNK"), txt("scott"), {(CodUint8*)"pw", 2, 0}, txt(""), {nullptr, 0, 0}, txt("remote:1")};
    QxtKey key{};
    // A value the environment would not have here, so that the check shows the call filled it in.
    CodUint32 age = 99;
    ASSERT_EQ(qlkGetLinkKey(pool_->env, kSid, &link, &key, &age, nullptr), 0) << codGetLastErrorMsg();
    EXPECT_NE(key.value, 0u);
    EXPECT_EQ(age, qxtEnvServerAge(pool_->env));
    EXPECT_TRUE(qlkIsValidLinkKey(pool_->env, key, age));
    QxtKey none;
    // A key that was never handed out: the right age alone does not make it valid.
    none.value = ~0ull;
    EXPECT_FALSE(qlkIsValidLinkKey(pool_->env, none, age));
    // Raising the server's age makes the keys handed out before it stale, though the key and the
    // age noted with it have not changed.
    __atomic_add_fetch(&pool_->env->serverAge, 1, __ATOMIC_RELEASE);
    EXPECT_FALSE(qlkIsValidLinkKey(pool_->env, key, age));
    // The fixture's table noted the old age, so it is brought up to date after the change.
    table_.serverAge = qxtEnvServerAge(pool_->env);

    scriptCapturing(DBLINK_CMD_INVALIDATE, dbLine());
    QlkInvalidateMeta meta{3, 41};
    // A session other than the fixture's, flagged by hand, because invalidation has to clear the
    // flag of the session that asks for it.
    setXact(nullptr, 70000, COD_TRUE);
    CodText name = txt("LNK");
    ASSERT_EQ(qlkInvalidateDblink(pool_->env, 70000, &name, 0xABCull, &meta, nullptr), 0) << codGetLastErrorMsg();
    // The key comes first as eight bytes, then the two numbers of the meta and last the name.
    EXPECT_EQ(captured(), Wire().u64(0xABC).u32(3).u32(41).text2("LNK").packet(DBLINK_CMD_INVALIDATE));
    EXPECT_FALSE(getXact(nullptr, 70000));

    // The rows are the caller's own copy: later calls on the same connection leave them alone.
    alignas(8) CodChar view[4096];
    CsPacket packet;
    csInitPacket(&packet, view, sizeof(view), COD_FALSE);
    CodUint32 rows = 0;
    script(dbLine() + "stat_rows 4\n");
    ASSERT_EQ(qlkGetObjStatInfo(pool_->env, kSid, nullptr, &packet, &rows), 0) << codGetLastErrorMsg();
    EXPECT_EQ(rows, 4u);
    CodUint32 first;
    // The word at offset 12 holds the command that the rows were made for, so it tells whose
    // answer the buffer contains.
    memcpy(&first, view + 12, 4);
    EXPECT_EQ(first, (CodUint32)DBLINK_CMD_OBJ_STAT);
    CodUint32 rows2 = 0;
    alignas(8) CodChar other[4096];
    CsPacket packet2;
    csInitPacket(&packet2, other, sizeof(other), COD_FALSE);
    ASSERT_EQ(qlkGetMemStatInfo(pool_->env, kSid, nullptr, &packet2, &rows2), 0);
    ASSERT_EQ(qlkGetXactStatInfo(pool_->env, kSid, nullptr, &packet2, &rows2), 0);
    // Read a second time after two more calls. Had the packet been pointed at the connection's
    // buffer, it would now show another command.
    memcpy(&first, view + 12, 4);
    EXPECT_EQ(first, (CodUint32)DBLINK_CMD_OBJ_STAT);
    memcpy(&first, other + 12, 4);
    EXPECT_EQ(first, (CodUint32)DBLINK_CMD_XACT_STAT);
    // A reply larger than the caller's packet.
    CsPacket small;
    // 40 bytes are too few for the four rows. The call must refuse the reply and not cut it short.
    csInitPacket(&small, other, 40, COD_FALSE);
    expectError(qlkGetObjStatInfo(pool_->env, kSid, nullptr, &small, &rows), ERR_QXT_SIZE_TOO_LARGE,
                "the size of qxt packet is too large");
}

// The key and XA requests byte for byte; the key's age is the connection's even when the module
// refuses the link.
TEST_F(QlkExec, LinkKeyAndXaRequestsAsSent)
{
    QlkLinkDef link{3, txt("LNK"), txt("scott"), {(CodUint8*)"pw", 2, 0}, txt("au"), {(CodUint8*)"apw", 3, 0},
                    txt("remote:1")};
    scriptCapturing(DBLINK_CMD_GET_KEY, dbLine());
    QxtKey key{};
    CodUint32 age = 99;
    ASSERT_EQ(qlkGetLinkKey(pool_->env, kSid, &link, &key, &age, nullptr), 0) << codGetLastErrorMsg();
    Wire body;
    // The passwords go as a four-byte length and the raw bytes, the names as text in the form
    // text2 writes. Unlike the link above, this one fills both pairs.
    body.u32(3).text2("LNK").text2("scott").u32(2).raw("pw", 2).text2("au").u32(3).raw("apw", 3).text2("remote:1");
    EXPECT_EQ(captured(), body.packet(DBLINK_CMD_GET_KEY));

    script(dbLine() + "error 20 7314 too many connections for dblink LNK\n");
    age = 99;
    key.value = 5;
    // The caller sees the general failure of the call on top of the record, not the module's own
    // message.
    expectError(qlkGetLinkKey(pool_->env, kSid, &link, &key, &age, nullptr), ERR_QXT_CALL_FAILED,
                "failed to call external module");
    // The age was reset to 99 before the refused call, so it must have been written although no
    // key came back.
    EXPECT_EQ(age, qxtEnvServerAge(pool_->env));

    scriptCapturing(DBLINK_CMD_XA_START, dbLine());
    ASSERT_EQ(qlkXaStart(pool_->env, kSid, nullptr), 0) << codGetLastErrorMsg();
    // The request has no body at all: the id is chosen by the remote side and comes with the
    // reply.
    EXPECT_EQ(captured(), Wire().packet(DBLINK_CMD_XA_START));
    CodUint32 xid = getXid(nullptr, kSid);
    ASSERT_NE(xid, QLK_NO_XID);
    // Prepare keeps the transaction flag; with log-out it drops the session's id.
    setXact(nullptr, kSid, COD_TRUE);
    scriptCapturing(DBLINK_CMD_XA_PREPARE, dbLine());
    ASSERT_EQ(qlkXaPrepare(pool_->env, kSid, xid, nullptr, COD_TRUE), 0) << codGetLastErrorMsg();
    EXPECT_EQ(captured(), Wire().u32(xid).u8(1).packet(DBLINK_CMD_XA_PREPARE));
    EXPECT_TRUE(getXact(nullptr, kSid));
    EXPECT_EQ(getXid(nullptr, kSid), QLK_NO_XID);
    scriptCapturing(DBLINK_CMD_ROLLBACK, dbLine());
    // The session has already dropped its id after the prepare with log-out, so the one kept in
    // the local variable is used to end the transaction.
    ASSERT_EQ(qlkRollback(pool_->env, kSid, xid, nullptr, COD_FALSE), 0) << codGetLastErrorMsg();
    EXPECT_EQ(captured(), Wire().u32(xid).u8(0).packet(DBLINK_CMD_ROLLBACK));
    EXPECT_FALSE(getXact(nullptr, kSid));
}

TEST_F(QlkExec, SequenceLookUps)
{
    table_.serverAge = qxtEnvServerAge(pool_->env);
    // Builds a look-up as the server would hand it over. The look-up may replace name, user and
    // link in place, so each case needs a new one.
    auto seq = [&](const char* name, const char* user, CodUint8 dbType) {
        QlkSequence s{};
        s.name = txt(name);
        s.user = txt(user);
        s.linkKey.value = 0x77;
        s.sid = kSid;
        s.serverAge = qxtEnvServerAge(pool_->env);
        s.dbType = dbType;
        return s;
    };
    struct Case {
        const char* name;
        const char* user;
        CodUint8 dbType;
        const char* extra;
        bool found;
    };
    std::vector<Case> cases = {
        {"S1", "U1", DRIVER_MYSQL, "", true},
        {"S1", "U2", DRIVER_MYSQL, "", false},
        {"S1", "U1", DRIVER_ORACLE, "decimal_numbers\n", true},
        {"S2", "U1", DRIVER_ORACLE, "decimal_numbers\n", false},
        // Quotes in names are doubled: the name is one literal, whatever it holds.
        {"O'B", "U1", DRIVER_ZORVEL, "", true},
        {"S1' AND '1'='1", "U1", DRIVER_ZORVEL, "", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        script(dbLine() + k.extra);
        QlkSequence s = seq(k.name, k.user, k.dbType);
        // Starts as the opposite of what is expected, so a look-up that forgets to set it fails in
        // both directions.
        CodBool found = !k.found;
        ASSERT_EQ(qlkDescribeSeq(&dscr_, &s, nullptr, vars_.env(), &found), 0) << codGetLastErrorMsg();
        EXPECT_EQ(found != 0, k.found);
    }

    // A backslash escapes the next character inside a MySQL literal: there it is doubled as well,
    // so that a name ending in one cannot close the literal early; elsewhere it is an ordinary
    // character and stays as it is.
    struct TextCase {
        CodUint8 dbType;
        bool synonym;
        const char* want;
    };
    // The name is S, backslash, quote and the rest. For MySQL it goes as S, two backslashes, two
    // quotes; for the others as S, one backslash, two quotes. The user's closing backslash is
    // doubled in the same way for MySQL only.
    std::vector<TextCase> texts = {
        {DRIVER_MYSQL, false,
         "SELECT COUNT(*) FROM ALL_SEQUENCES WHERE SEQUENCE_NAME='S\\\\'' OR 1=1 -- ' AND SEQUENCE_OWNER='U\\\\'"},
        {DRIVER_MYSQL, true,
         "SELECT OWNER, TABLE_OWNER, TABLE_NAME, DB_LINK FROM ALL_SYNONYMS WHERE SYNONYM_NAME='S\\\\'' OR 1=1 -- ' "
         "AND (OWNER = 'PUBLIC' OR OWNER = 'U\\\\')"},
        {DRIVER_ZORVEL, false,
         "SELECT COUNT(*) FROM ALL_SEQUENCES WHERE SEQUENCE_NAME='S\\'' OR 1=1 -- ' AND SEQUENCE_OWNER='U\\'"},
        {DRIVER_ORACLE, true,
         "SELECT OWNER, TABLE_OWNER, TABLE_NAME, DB_LINK FROM ALL_SYNONYMS WHERE SYNONYM_NAME='S\\'' OR 1=1 -- ' "
         "AND (OWNER = 'PUBLIC' OR OWNER = 'U\\')"},
    };
    for (const TextCase& k : texts) {
        SCOPED_TRACE(k.want);
        scriptCapturing(DBLINK_CMD_EXECUTE_SQL2, dbLine());
        QlkSequence s = seq("S\\' OR 1=1 -- ", "U\\", k.dbType);
        CodBool found = COD_TRUE;
        ASSERT_EQ((k.synonym ? qlkDescribeSeqAsSyn : qlkDescribeSeq)(&dscr_, &s, nullptr, vars_.env(), &found), 0)
            << codGetLastErrorMsg();
        EXPECT_FALSE(found);
        Bytes req = captured();
        ASSERT_GT(req.size(), 56u);
        // The text begins right behind the two heads, at 8 + 48 = 56, and runs to the end of the
        // request: these queries have no parameters.
        EXPECT_EQ(std::string(req.begin() + 56, req.end()), k.want);
    }
    script(dbLine());

    // The first row is taken when it is PUBLIC's; a row of the user's own that comes first gives
    // way to the row after it; alone it is taken.
    struct SynCase {
        const char* name;
        const char* user;
        const char* table;
        const char* owner;
        const char* link;  // null: none
    };
    // The answer depends on the order of the rows in ALL_SYNONYMS. For SYN the public row is first
    // and is taken; for SYN2 the user's own comes first and gives way to PSEQ2; MINE has a single
    // row, which is used with its link.
    std::vector<SynCase> synCases = {
        {"SYN", "U1", "PUB_SEQ", "PUB_OWNER", nullptr},
        {"SYN", "U2", "PUB_SEQ", "PUB_OWNER", nullptr},
        {"SYN2", "U1", "PSEQ2", "PUB2", nullptr},
        {"MINE", "U1", "MSEQ", "U1", "L"},
    };
    CodBool found = COD_FALSE;
    for (const SynCase& k : synCases) {
        SCOPED_TRACE(std::string(k.name) + "/" + k.user);
        QlkSequence s = seq(k.name, k.user, DRIVER_ZORVEL);
        found = COD_FALSE;
        ASSERT_EQ(qlkDescribeSeqAsSyn(&dscr_, &s, nullptr, vars_.env(), &found), 0) << codGetLastErrorMsg();
        ASSERT_TRUE(found);
        EXPECT_EQ(std::string(s.name.str, s.name.len), k.table);
        EXPECT_EQ(std::string(s.user.str, s.user.len), k.owner);
        // A null DB_LINK must leave the mark off, and remoteLink is read only when the mark is on.
        EXPECT_EQ(s.hasRemoteLink != 0, k.link != nullptr);
        if (k.link != nullptr) {
            EXPECT_EQ(std::string(s.remoteLink.str, s.remoteLink.len), k.link);
        }
    }
    QlkSequence missing = seq("NOPE", "U1", DRIVER_ZORVEL);
    // Finding nothing is a success with found set to false. The last case above left it true, so
    // the call has to write it.
    ASSERT_EQ(qlkDescribeSeqAsSyn(&dscr_, &missing, nullptr, vars_.env(), &found), 0);
    EXPECT_FALSE(found);
    // A name longer than any query text.
    std::string huge(QLK_SQL_MAX_LEN, 'n');
    QlkSequence tooLong = seq("", "U1", DRIVER_ZORVEL);
    tooLong.name = CodText{huge.data(), (CodUint32)huge.size(), 0};
    // The name alone fills the whole limit, so putting the query together fails before anything
    // could be sent.
    expectError(qlkDescribeSeq(&dscr_, &tooLong, nullptr, vars_.env(), &found), ERR_CMM_MEMORY_OVERFLOW,
                "length of concat texts exceeds the buffer limit");
}

// A synonym look-up's rows as they lie in its data set, the columns typed by hand: the next row
// is one already buffered, never one asked for, and a type outside the catalogue is an internal
// error.
TEST_F(QlkExec, SynonymRowsReadFromTheBufferByColumnType)
{
    // Writes a value as it lies in a data set: one length byte and the text, or the single byte
    // 255 for null. The short names here need no longer form.
    auto value = [](std::string& out, const char* v) {
        if (v == nullptr) {
            out += char(255);
        } else {
            out += char(strlen(v));
            out += v;
        }
    };
    struct Case {
        std::vector<std::vector<const char*>> rows;
        CodUint8 moreData;
        CodUint8 nameType;
        const char* table;  // null: the look-up fails
    };
    // The third case says that more data could be fetched but has only the user's own row in the
    // buffer: that row is taken and no fetch is made. The fourth gives the name column a type the
    // look-up does not know.
    std::vector<Case> cases = {
        {{{"U1", "U1", "OWN", "FAR"}, {"PUBLIC", "P", "PSEQ", nullptr}}, 0, DTYPE_VARCHAR, "PSEQ"},
        {{{"PUBLIC", "P", "PSEQ", nullptr}, {"U1", "U1", "OWN", "FAR"}}, 0, DTYPE_VARCHAR, "PSEQ"},
        {{{"U1", "U1", "OWN", "FAR"}}, 1, DTYPE_VARCHAR, "OWN"},
        {{{"U1", "U1", "OWN", "FAR"}}, 0, DTYPE_INVALID_ROW, nullptr},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.table == nullptr ? "bad type" : k.table);
        QlkSeqQuery q;
        memset(&q, 0, sizeof(q));
        q.table.columnCount = QLK_SYN_COLUMNS;
        q.table.serverAge = qxtEnvServerAge(pool_->env);
        // The table points at the column array inside the same struct, so q must stay where it is
        // and not be copied.
        q.table.columns = q.columns;
        for (CodUint32 i = 0; i < QLK_SYN_COLUMNS; i++) {
            q.columns[i].attr.type = DTYPE_VARCHAR;
        }
        // Column 2 is the table's name, third after the owner and the table's owner in the
        // look-up's query.
        q.columns[2].attr.type = k.nameType;
        ASSERT_EQ(qlkOpenCursor(pool_->env, kSid, &q.table, &q.cursor), 0);
        ASSERT_EQ(qlkInitCursorWithWholeColumn(&arena_.mem, &q.cursor), 0);
        std::string bytes;
        for (const auto& r : k.rows) {
            for (const char* v : r) {
                value(bytes, v);
            }
        }
        QlkDataSet* set = q.cursor.dataSet;
        // The rows are laid straight into the data set, so no request to the module is needed. The
        // first case is 14 bytes for the user's row and 15 for the public one, 29 in all.
        memcpy(set->buf, bytes.data(), bytes.size());
        set->leftDataSize = (CodUint32)bytes.size();
        // The items are counted by column, not by row, and the count has to agree with the bytes
        // written above, or the reader would run past them or stop early.
        set->leftDataItems = (CodUint32)(k.rows.size() * QLK_SYN_COLUMNS);
        set->ackHead.moreData = k.moreData;
        q.cursor.isEof = COD_FALSE;
        QlkSequence s{};
        CodBool found = COD_FALSE;
        if (k.table == nullptr) {
            expectError(qlkProcessDscrSeqSyn(&dscr_, &q, &s, nullptr, &found), ERR_CMM_INTERNAL_ERROR,
                        "internal error: unexpected datatype");
        } else {
            ASSERT_EQ(qlkProcessDscrSeqSyn(&dscr_, &q, &s, nullptr, &found), 0) << codGetLastErrorMsg();
            EXPECT_TRUE(found);
            EXPECT_EQ(std::string(s.name.str, s.name.len), k.table);
        }
        // Each round opens a cursor of its own and must close it, also after the failing look-up,
        // or TearDown would find too few free data sets.
        qlkCloseCursor(pool_->env, &q.cursor, nullptr);
    }
}

}  // namespace
