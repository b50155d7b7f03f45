// The bound parsers, the hash placement and the acknowledgement reader on hand-built records,
// over the columns of a prepared statement.
#include <gtest/gtest.h>

#include "batch_rows.h"
#include "algorithm/oxi_hashfunc.h"
#include "error/oxi_oxs_errors.h"
#include "string/oxi_charset.h"

namespace {

// Calls the bound functions directly, without dictionary rows for the level under test. The
// statement stmt_ is prepared on BT_TYPES and supplies the column types, while level_ is a
// partition level that makeLevel builds by hand. A test calls makeLevel, then parse, and reads the
// stored results through value and text; a further makeLevel drops the earlier values.
class BoundsTest : public BatchTest {
protected:
    void SetUp() override
    {
        // The base class logs in first, since both the CREATE and the prepare need the session.
        // The server outlives a single test, hence the IF NOT EXISTS.
        BatchTest::SetUp();
        // A table of its own per bound form: the servers differ, the statements are alike.
        run("CREATE TABLE IF NOT EXISTS BT_TYPES (N NUMBER(10,2), C CHAR(4), R RAW(8), V VARCHAR(10), I INTEGER)");
        stmt_ = prepared("BT_TYPES");
        ASSERT_NE(stmt_->batInsInfo, nullptr);
    }
    void TearDown() override
    {
        // Needs env_, so it runs before the base class tears the session down. Tests that never
        // call makeLevel come here with level_ still zeroed.
        qacBatchFreePartCtx(env_, &level_, COD_FALSE);
        EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, stmt_), 0);
        BatchTest::TearDown();
    }
    // A level of the given type over key columns (column numbers of BT_TYPES).
    void makeLevel(CodUint8 type, std::vector<CodUint32> keys, CodUint32 parts = 4)
    {
        // The previous level has to be released before the memset, which would overwrite the only
        // pointers to its arrays and list.
        qacBatchFreePartCtx(env_, &level_, COD_FALSE);
        memset(&level_, 0, sizeof level_);
        level_.type = type;
        level_.partCnt = parts;
        level_.partKeyCnt = CodUint32(keys.size());
        keys_ = keys;
        // The level's arrays come from env_'s allocator because qacBatchFreePartCtx gets the same
        // env_ to release them. A column number takes 4 bytes.
        ASSERT_EQ(qacAlloc(env_, CodUint32(keys.size() * 4), reinterpret_cast<QacPointer*>(&level_.partKeyColIds)), 0);
        memcpy(level_.partKeyColIds, keys.data(), keys.size() * 4);
        // One 8-byte counter per partition. They must start at zero, as the tests read them as the
        // number of values stored for a partition.
        ASSERT_EQ(qacAlloc(env_, parts * 8, reinterpret_cast<QacPointer*>(&level_.listBoundNum)), 0);
        memset(level_.listBoundNum, 0, parts * 8);
        ASSERT_EQ(listCreate2WithCb(qacAllocCb, qacFreeCb, &env_->memCallbacks, 1024, sizeof(Variant),
                                    &level_.boundValues),
                  0);
    }
    QacResult parse(const std::string& text, CodUint64 index = 0)
    {
        // The CodText points into the caller's string without copying it, so the string has to
        // live through the call.
        CodText t = {const_cast<char*>(text.data()), CodUint32(text.size()), 0};
        // The LIST parser takes the partition's position counted from 1, the general parser an
        // index counted from 0. With index 0 the list values are thus booked in listBoundNum[0].
        return level_.type == PART_LIST ? qacParseListBound(stmt_, &level_, &t, index + 1)
                                        : qacParsePartBoundValue(stmt_, &level_, &t, index);
    }
    // The returned Variant is a shallow copy: texts and bytes still point into the level's memory
    // and are valid until the next makeLevel.
    Variant value(CodUint32 i) { return *static_cast<Variant*>(listGet(level_.boundValues, i)); }
    std::string text(CodUint32 i)
    {
        Variant v = value(i);
        return std::string(v.vText.str, v.vText.len);
    }
    QacStatement* stmt_ = nullptr;
    QacBatchPartCtx level_{};
    std::vector<CodUint32> keys_;
};

TEST_P(BoundsTest, TextBoundsAsTheLexerReadsThem)
{
    // The key is N and I, so the bound holds one value for each column in key order. MAXVALUE is
    // stored as a NULL value, not as a number.
    makeLevel(PART_RANGE, {0, 4});
    ASSERT_EQ(parse("-5.5, MAXVALUE"), 0) << codGetLastErrorMsg();
    ASSERT_EQ(level_.boundValues->count, 2u);
    EXPECT_EQ(value(0).type, DTYPE_NUMBER);
    Variant number = value(0);
    EXPECT_TRUE(varIsNegative(&number));
    EXPECT_TRUE(value(1).isNull);

    makeLevel(PART_LIST, {1});
    ASSERT_EQ(parse("'a', ''"), 0) << codGetLastErrorMsg();
    ASSERT_EQ(level_.boundValues->count, 2u);
    EXPECT_EQ(text(0), "a");  // the letter as written, without its quotes
    // An empty quoted string counts as a NULL value and still takes a place in the list.
    EXPECT_TRUE(value(1).isNull);
    EXPECT_EQ(level_.listBoundNum[0], 2u);
    // The second partition's DEFAULT only sets the flag. It adds no value, so the total stays at
    // the two values of the first partition.
    ASSERT_EQ(parse("DeFaUlT", 1), 0);
    EXPECT_TRUE(level_.hasDefault);
    EXPECT_EQ(level_.listBoundAllCnt, 2u);

    // MAXVALUE is a name like any other on a LIST level.
    makeLevel(PART_LIST, {3});
    ASSERT_EQ(parse("MAXVALUE"), 0) << codGetLastErrorMsg();
    EXPECT_EQ(text(0), "MAXVALUE");

    // Tuples are stored flat, column after column: values 0 and 1 are the first tuple, 2 and 3 the
    // second. The counter therefore shows 4 values for two tuples of two columns.
    makeLevel(PART_LIST, {2, 4});
    ASSERT_EQ(parse("('0A0b', 1), ('ff', -2)"), 0) << codGetLastErrorMsg();
    ASSERT_EQ(level_.boundValues->count, 4u);
    Variant raw = value(0);
    ASSERT_EQ(raw.vBytes.size, 2u);
    EXPECT_EQ(raw.vBytes.data[0], 0x0A);
    EXPECT_EQ(raw.vBytes.data[1], 0x0B);
    EXPECT_EQ(value(3).vInt32, -2);
    EXPECT_EQ(level_.listBoundNum[0], 4u);

    // The sign goes in front of a name as of a number; a quoted word keeps its value.
    makeLevel(PART_LIST, {3});
    ASSERT_EQ(parse("-abc, -'x'"), 0) << codGetLastErrorMsg();
    ASSERT_EQ(level_.boundValues->count, 2u);
    EXPECT_EQ(text(0), "-abc");
    EXPECT_EQ(text(1), "x");
}

// How one word of a text bound is stored: MAXVALUE only as the bare word of a RANGE level, NULL
// as a CHAR NULL, and a variable-length value in its own NUL-terminated buffer.
TEST_P(BoundsTest, SingleWordsOfATextBound)
{
    struct Case {
        CodUint8 level;
        CodUint32 key;  // column number of BT_TYPES: 1 C CHAR(4), 2 R RAW(8), 3 V VARCHAR(10), 4 I INTEGER
        const char* text;
        bool isNull;
        CodUint8 type;
        std::vector<CodUint8> bytes;  // the value's bytes, for a value that is not NULL
    } cases[] = {
        {PART_RANGE, 3, "maxvalue", true, DTYPE_CHAR, {}},
        {PART_RANGE, 4, "MaxValue", true, DTYPE_CHAR, {}},
        // A quoted MAXVALUE is the string, not the highest bound.
        {PART_RANGE, 3, "'MAXVALUE'", false, DTYPE_VARCHAR, {'M', 'A', 'X', 'V', 'A', 'L', 'U', 'E'}},
        {PART_RANGE, 3, "\"MAXVALUE\"", false, DTYPE_VARCHAR, {'M', 'A', 'X', 'V', 'A', 'L', 'U', 'E'}},
        {PART_RANGE, 4, "null", true, DTYPE_CHAR, {}},
        {PART_LIST, 3, "NULL", true, DTYPE_CHAR, {}},
        {PART_LIST, 3, "'NULL'", false, DTYPE_VARCHAR, {'N', 'U', 'L', 'L'}},
        {PART_LIST, 1, "'ab'", false, DTYPE_CHAR, {'a', 'b'}},
        {PART_LIST, 2, "'0a0B'", false, DTYPE_RAW, {0x0A, 0x0B}},
    };
    for (const Case& c : cases) {
        // A fresh level for each case, so the parsed word is always value 0.
        makeLevel(c.level, {c.key});
        ASSERT_EQ(parse(c.text), 0) << c.text << ": " << codGetLastErrorMsg();
        ASSERT_EQ(level_.boundValues->count, 1u) << c.text;
        Variant v = value(0);
        EXPECT_EQ(bool(v.isNull), c.isNull) << c.text;
        EXPECT_EQ(v.type, c.type) << c.text;
        if (!c.isNull) {
            ASSERT_EQ(v.vBytes.size, c.bytes.size()) << c.text;
            EXPECT_EQ(std::vector<CodUint8>(v.vBytes.data, v.vBytes.data + v.vBytes.size), c.bytes) << c.text;
            // Reads one byte past the size on purpose: the buffer has to hold the terminator,
            // although the size does not count it.
            EXPECT_EQ(v.vBytes.data[v.vBytes.size], 0) << c.text;
        }
    }
}

// The bytes a key column takes on the server.
TEST(BatchColSize, NationalDoubledCharactersWidened)
{
    // The size is 10 in every case, so the expected number shows the factor: 2 for the national
    // types whatever isChar and the version say, the charset's widest character for CHAR and
    // VARCHAR counted in characters, and 1 for the rest.
    struct Case {
        CodUint8 type;
        bool isChar;
        CodUint32 connVer;
        CodUint16 charset;
        CodUint32 expected;
    } cases[] = {
        {DTYPE_NCHAR, false, CONN_VER_8, UTF8, 20},
        {DTYPE_NVARCHAR, true, CONN_VER_2, UTF8, 20},
        {DTYPE_VARCHAR, true, CONN_VER_8, UTF8, 10u * gMaxCharWidth[UTF8]},
        {DTYPE_CHAR, true, CONN_VER_3, GBK, 10u * gMaxCharWidth[GBK]},
        {DTYPE_CHAR, true, CONN_VER_2, UTF8, 10},  // older servers count characters as bytes
        {DTYPE_VARCHAR, false, CONN_VER_8, UTF8, 10},
        {DTYPE_NUMBER, false, CONN_VER_8, UTF8, 10},
        {DTYPE_RAW, true, CONN_VER_8, UTF8, 10},
        {DTYPE_RECORD, true, CONN_VER_8, UTF8, 10},
    };
    for (const Case& c : cases) {
        QacColumn column;
        memset(&column, 0, sizeof column);
        column.attr.type = c.type;
        column.attr.isChar = c.isChar;
        column.attr.size = 10;
        EXPECT_EQ(qacBatchGetColSize(c.connVer, c.charset, &column), c.expected)
            << int(c.type) << " " << c.isChar << " " << c.connVer;
    }
}

TEST_P(BoundsTest, BadTextBoundsGetTheirErrors)
{
    // Each text fails at a different step. "1, 2" has two values for a one-column key, "10 = 3"
    // stops at a word that cannot follow a value, 'abc' does not convert to INTEGER, and '0g' has
    // a digit that is not hexadecimal.
    struct Case {
        CodUint8 type;
        std::vector<CodUint32> keys;
        const char* text;
        CodError code;
        const char* message;
    } cases[] = {
        {PART_RANGE, {4}, "1, 2", ERR_CMM_NOT_IMPLEMENTED, "partition bound expression"},
        {PART_RANGE, {4}, "10 = 3", ERR_OXS_PARSER_UNEXPECTED_WORD, "unexpected word ="},
        {PART_RANGE, {4}, "'abc'", ERR_CMM_TYPECONV_ERROR, "not a valid number"},  // passed on
        {PART_LIST, {2}, "'0g'", ERR_CMM_INVALID_HEX_NUMBER, "invalid hex number"},
    };
    for (const Case& c : cases) {
        makeLevel(c.type, c.keys);
        EXPECT_EQ(parse(c.text), -1) << c.text;
        EXPECT_EQ(codGetErrorCode(), c.code) << c.text << ": " << codGetLastErrorMsg();
        // Only a part of the message is compared, so the text around it may change without
        // breaking the case.
        EXPECT_NE(std::string(codGetLastErrorMsg()).find(c.message), std::string::npos) << codGetLastErrorMsg();
    }
}

// Encoded bound records: u16 size, column count, then per column a length byte and the bytes.
std::vector<CodUint8> record(std::vector<std::vector<CodUint8>> cols)
{
    // The size is filled in at the end, low byte first, and counts the three head bytes too. One
    // INTEGER column of 4 bytes gives 3 + 5 = 8, so the record begins 8, 0, 1, 4.
    std::vector<CodUint8> out = {0, 0, CodUint8(cols.size())};
    for (const auto& c : cols) {
        out.insert(out.end(), c.begin(), c.end());
    }
    out[0] = CodUint8(out.size());
    out[1] = CodUint8(out.size() >> 8);
    return out;
}

TEST_P(BoundsTest, BinaryBoundsAndTheirRefusals)
{
    makeLevel(PART_LIST, {4});
    std::vector<CodUint8> bytes = record({{4, 1, 0, 0, 0}});
    // The length byte 254 stands for NULL and has no value bytes after it.
    std::vector<CodUint8> second = record({{254}});
    bytes.insert(bytes.end(), second.begin(), second.end());
    CodBytes b = {bytes.data(), CodUint32(bytes.size()), 0};
    // Both records are read in one call, as two values of the same partition. The partition index
    // counts from 0 here, so 1 books them in listBoundNum[1].
    ASSERT_EQ(qacParsePartBoundValue2(stmt_, &b, COD_FALSE, 1, &level_), 0) << codGetLastErrorMsg();
    EXPECT_EQ(level_.listBoundNum[1], 2u);
    EXPECT_EQ(value(0).vInt32, 1);
    EXPECT_TRUE(value(1).isNull);
    CodBytes empty = {bytes.data(), 0, 0};
    // On a LIST level a bound of no bytes is the default partition, not an error.
    ASSERT_EQ(qacParsePartBoundValue2(stmt_, &empty, COD_FALSE, 2, &level_), 0);
    EXPECT_TRUE(level_.hasDefault);

    // The second case claims 9 bytes but has 5, the third has 2 where a head needs 3, and the last
    // has a column that claims 9 bytes with 4 left in its record.
    struct Case {
        std::vector<CodUint8> bytes;
        CodError code;
    } cases[] = {
        {record({{4, 1, 0, 0, 0}, {4, 2, 0, 0, 0}}), ERR_CMM_NOT_IMPLEMENTED},  // more values than the key
        {{9, 0, 1, 4, 1}, ERR_QAC_PARSE_PARTITION_INFO_ERROR},                  // size past the bytes
        {{2, 0}, ERR_QAC_PARSE_PARTITION_INFO_ERROR},                           // no room for a head
        {record({{9, 1, 0, 0, 0}}), 2128},                                      // column past its record
    };
    for (const Case& c : cases) {
        makeLevel(PART_RANGE, {4});
        CodBytes cb = {const_cast<CodUint8*>(c.bytes.data()), CodUint32(c.bytes.size()), 0};
        EXPECT_EQ(qacParsePartBoundValue2(stmt_, &cb, COD_FALSE, 0, &level_), -1);
        EXPECT_EQ(codGetErrorCode(), c.code) << codGetLastErrorMsg();
    }
}

TEST_P(BoundsTest, FixedValuesTakeTheirCatalogueSizes)
{
    Variant v;
    CodUint8 bytes[20];
    for (int i = 0; i < 20; i++) {
        // Each byte holds its position plus one, so the last byte taken tells the size. SMALLINT
        // takes 2 bytes and reads as 0x0201; TIMESTAMP_TZ takes 12, so vArea[11] is 12 and the
        // byte after it is 0.
        bytes[i] = CodUint8(i + 1);
    }
    ASSERT_EQ(qacBatInsPutFixLenValue(&v, DTYPE_SMALLINT, bytes), 0);
    EXPECT_EQ(v.vInt16, 0x0201);
    EXPECT_EQ(v.vArea[2], 0);
    ASSERT_EQ(qacBatInsPutFixLenValue(&v, DTYPE_TIMESTAMP_TZ, bytes), 0);
    EXPECT_EQ(v.vArea[11], 12);
    EXPECT_EQ(v.vArea[12], 0);
    // Types without a fixed size are refused, both RECORD and the variable-length VARCHAR.
    EXPECT_EQ(qacBatInsPutFixLenValue(&v, DTYPE_RECORD, bytes), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_DATA_TYPE_INVALID);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid data type: RECORD");
    EXPECT_EQ(qacBatInsPutFixLenValue(&v, DTYPE_VARCHAR, bytes), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_DATA_TYPE_INVALID);
}

TEST_P(BoundsTest, SubpartitionsBookedByPosition)
{
    // The contexts live on the stack and point to local arrays, so nothing here goes through
    // qacBatchFreePartCtx.
    QacBatchPartCtx parent{};
    QacBatchPartCtx child{};
    CodUint64 start[2] = {0, 0};
    CodUint64 end[2] = {0, 0};
    CodUint64 listStart[2] = {0, 0};
    parent.partCnt = 2;
    parent.subPartStart = start;
    parent.subPartEnd = end;
    parent.listBoundStartPos = listStart;
    parent.childPart = &child;
    child.type = PART_LIST;
    // The running subpartition number is carried from call to call. Starting from 0, the first
    // call makes 1 the end of partition 1. The second call opens partition 2, which starts and
    // ends at 2, and takes the child's value count of that moment, 5, as the place where its list
    // values begin.
    CodUint64 current = 0;
    child.listBoundAllCnt = 3;
    qacBatchCalcSubPart(&current, 1, &parent);  // (1, 2)
    child.listBoundAllCnt = 5;
    qacBatchCalcSubPart(&current, 2, &parent);  // (2, 1)
    EXPECT_EQ(start[0], 0u);
    EXPECT_EQ(end[0], 1u);
    EXPECT_EQ(start[1], 2u);
    EXPECT_EQ(end[1], 2u);
    EXPECT_EQ(listStart[1], 5u);
}

// With three partitions the linear hash masks with 3 and, if the result is past the last
// partition, masks with 1: 6 gives 2, 7 gives 3 and then 1. Plain modulo differs: 0xFFFFFFFF gives
// 0 there but 1 in the linear form. The range bounds are inclusive and the lower one is added to
// the result.
TEST(BatchHashIndex, LinearHashAndPlainModulo)
{
    for (CodUint32 h : {0u, 1u, 2u, 3u, 6u, 7u, 0xFFFFFFFFu, 0x811C9DC5u}) {
        CodUint64 expected = (h & 3) < 3 ? (h & 3) : (h & 1);
        EXPECT_EQ(qacBatchHashIndex(h, 0, 2, COD_FALSE), expected) << h;
        EXPECT_EQ(qacBatchHashIndex(h, 0, 2, COD_TRUE), h % 3) << h;
        EXPECT_EQ(qacBatchHashIndex(h, 10, 12, COD_FALSE), 10 + expected) << h;
    }
}

TEST_P(BoundsTest, BindTypeWithoutKeyProcedureIsRefused)
{
    QacStatement* s = prepared("PT_HASH");
    std::vector<CodUint8> keys(8, 0);
    CodInt32 ind = 4;
    // The bind itself accepts the type. The refusal comes at execution, when the row's key has to
    // be hashed.
    ASSERT_EQ(qacBindParameter(s, 1, QAC_PARAM_INPUT, QAC_SQLT_CHAR2, keys.data(), 8, 8, &ind), 0);
    std::vector<BatchColumn> tag = {BatchColumn::text({"x"})};
    ASSERT_EQ(tag[0].bind(s, 2), 0);
    s->attr.paramsetSize = 1;
    EXPECT_EQ(qacBatchInsertExecute(s), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_QAC_DATA_TYPE_INVALID) << codGetLastErrorMsg();
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, s), 0);
}

// An acknowledgement body laid into a packet of its own.
struct AckPacket {
    std::vector<char> buf;
    // Points into buf, so an AckPacket must not be copied while the copy is to outlive the
    // original.
    CsPacket packet;
    explicit AckPacket(const std::vector<CodUint8>& body) : buf(CS_PACKET_HEAD_SIZE + body.size() + 8)
    {
        csInitPacket(&packet, buf.data(), CodUint32(buf.size()), COD_FALSE);
        packet.head->value = 0;
        // The head's size covers head and body but not the 8 spare bytes of the buffer. The reader
        // has to stop at this size, which the short packets below depend on.
        packet.head->size = CodUint32(CS_PACKET_HEAD_SIZE + body.size());
        if (!body.empty()) {
            memcpy(buf.data() + CS_PACKET_HEAD_SIZE, body.data(), body.size());
        }
    }
};

TEST_P(BoundsTest, AcknowledgementEntriesAreReadWithinTheirPacket)
{
    // Two entries: row 40000 (unsigned), a message of 300 bytes cut to 255, then row 2 with 254 (empty).
    std::vector<CodUint8> body = {2, 0, 0, 0, 0x40, 0x9C, 0x1E, 0x08, 0, 0, 253, 0x2C, 0x01};
    // The bytes so far are the count 2, row 0x9C40 = 40000, code 0x081E = 2078, and the length
    // marker 253 followed by the two-byte length 0x012C = 300.
    body.insert(body.end(), 300, 'm');
    std::vector<CodUint8> second = {2, 0, 7, 0, 0, 0, 254};
    body.insert(body.end(), second.begin(), second.end());
    AckPacket ok(body);
    ASSERT_EQ(qacBatchProcessExecAck(stmt_, &ok.packet), 0) << codGetLastErrorMsg();
    if (conn_->connVer < CONN_VER_7) {
        EXPECT_EQ(stmt_->ackBatch.errorsSize, 0u);  // nothing is read from the older protocol
        return;
    }
    ASSERT_EQ(stmt_->ackBatch.errorsSize, 2u);
    const QacBatchError* e = stmt_->ackBatch.batchErrors;
    EXPECT_EQ(e[0].rowNum, 40000u);
    EXPECT_EQ(e[0].errCode, 2078u);
    EXPECT_EQ(e[0].msgLen, 255u);
    EXPECT_EQ(strlen(e[0].msg), 255u);
    EXPECT_EQ(e[1].rowNum, 2u);
    EXPECT_EQ(e[1].msgLen, 0u);

    // A length byte at the packet's end.
    AckPacket cut({1, 0, 0, 0, 1, 0, 9, 0, 0, 0});
    EXPECT_EQ(qacBatchProcessExecAck(stmt_, &cut.packet), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_UNKNOWN_PROTOCOL);
    EXPECT_STREQ(codGetLastErrorMsg(), "protocol error, read bytes size error");
    // No count at all.
    AckPacket empty({});
    EXPECT_EQ(qacBatchProcessExecAck(stmt_, &empty.packet), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "protocol error, reading bytes exceed the packet actual size");
    // A count the packets do not hold: what is there is kept, no more.
    AckPacket fewer({5, 0, 0, 0, 3, 0, 1, 0, 0, 0, 0});
    EXPECT_EQ(qacBatchProcessExecAck(stmt_, &fewer.packet), 0);
    EXPECT_EQ(stmt_->ackBatch.errorsSize, 1u);
}

INSTANTIATE_TEST_SUITE_P(BoundForms, BoundsTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Text" : "Binary"; });

}  // namespace
