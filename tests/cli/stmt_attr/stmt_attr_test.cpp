// Statement attributes 100-120 with their ranges and errors, and the column descriptions of a
// statement prepared on zortestd: counts, names, sizes by character set and protocol version,
// display sizes by type.
#include <cstring>

#include "cli/session/session_fixture.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_stmt_internal.h"
#include "string/oxi_charset.h"
#include "variant/var_defs.h"

namespace {

// Checks what the client library's statement calls accept, refuse and report, against one new
// statement per test on a live connection to the small test server. The tests go in through the
// public calls and then look straight into the statement's own record, which also shows values
// that the public reader does not give out. Where a state would be hard to get from a server, a
// test writes it into the statement, connection or column record and asks the public call what it
// makes of it. Some of these written states point at a test's local variables, so the tear-down
// detaches them before it disconnects.
class StmtAttrTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        useStatementHandles();
        ASSERT_EQ(connect(hostOf(littleServer()), "DEMO", "demo"), 0) << codGetLastErrorMsg();
        QacHandle h = nullptr;
        ASSERT_EQ(qacAllocHandle(QAC_HANDLE_STMT, conn_, &h), 0) << codGetLastErrorMsg();
        stmt_ = static_cast<QacStatement*>(h);
    }
    void TearDown() override
    {
        if (stmt_ != nullptr) {  // none when the set-up stopped early
            // Tests hang their own local arrays on these two members, and the arrays are gone once
            // the test body returns. Both are cleared before the disconnect, so that nothing run
            // from there on can follow a dangling pointer.
            stmt_->ackBatch = AckBatch{};
            stmt_->returnResult.implicitRsStmt = nullptr;
        }
        qacDisconnect(conn_);
        SessionTest::TearDown();
    }
    // Reads the last recorded error, so it belongs directly after the refused call: another
    // failure in between would replace the record. Code and whole text are both compared, so a
    // change of wording in the library fails here too.
    void expectError(CodError code, const std::string& message)
    {
        EXPECT_EQ(codGetErrorCode(), code);
        EXPECT_EQ(std::string(codGetLastErrorMsg()), message);
    }
    // A fatal assertion inside a helper leaves only the helper. After a failed prepare the calling
    // test still runs on, with the failure recorded.
    void prepare(const char* sql) { ASSERT_EQ(qacPrepare(stmt_, sql, -2), 0) << codGetLastErrorMsg(); }
    // Hands out the library's own column record, not a copy, so a test that writes through it
    // changes what later description calls report. There are columns to look up only after a
    // prepare.
    QacColumn* column(CodUint32 i) { return static_cast<QacColumn*>(listGet(stmt_->columns, i)); }

    QacStatement* stmt_ = nullptr;
};

// Each row is one set call. An accepted value must come back through the reader; a refused one
// must give the exact message and leave the statement's attributes as they were.
TEST_F(StmtAttrTest, SettableAttributesKeepTheirValuesWithinRange)
{
    struct Case {
        QacStmtAttr attr;
        CodUint64 value;
        QacInt32 length;
        QacResult rc;
        const char* error;  // the whole message of a refusal
    };
    // Limits are tried from both sides: a parameter set of 65535 is taken and 65536 refused, and a
    // length one byte short of four fails even with a good value. The partition number needs more
    // than 32 bits, so a value cut to four bytes would show. Ids 99 and 121 lie just outside the
    // range 100 to 120.
    const Case cases[] = {
        {QAC_ATTR_PARAMSET_SIZE, 65535, 4, 0, nullptr},
        {QAC_ATTR_PARAMSET_SIZE, 65536, 4, -1, "the value of attribute PARAMSET SIZE is illegal"},
        {QAC_ATTR_PARAMSET_SIZE, 10, 3, -1, "the buffer size of attribute PARAMSET SIZE is too small"},
        {QAC_ATTR_ROWSET_SIZE, 1000, 4, 0, nullptr},
        {QAC_ATTR_ROWSET_SIZE, 0, 4, -1, "the value of attribute ROWSET SIZE is illegal"},
        {QAC_ATTR_ROWSET_SIZE, 1000, 2, -1, "the buffer size of attribute ROWSET SIZE is too small"},
        {QAC_ATTR_IS_BATCH_ROWS, 1, 1, 0, nullptr},
        {QAC_ATTR_IS_BATCH_ERRORS, 1, 1, 0, nullptr},
        {QAC_ATTR_GET_DATA_SUPPORT, 1, 1, 0, nullptr},
        {QAC_ATTR_PART_NUM, 0x123456789ull, 8, 0, nullptr},
        {QAC_ATTR_PART_NUM, 1, 4, -1, "the buffer size of attribute PART_NUM is too small"},
        {QAC_ATTR_TIMEOUT, 0, 8, 0, nullptr},
        {QAC_ATTR_TIMEOUT, 3600, 8, 0, nullptr},
        {QAC_ATTR_TIMEOUT, static_cast<CodUint64>(-1), 8, -1, "the value of QAC_ATTR_TIMEOUT is illegal"},
        {QAC_ATTR_TIMEOUT, 5, 4, -1, "the buffer size of attribute TIME OUT is too small"},
        {QAC_ATTR_ROWS_FETECHED, 1, 8, -1, "attribute is readonly"},
        {QAC_ATTR_ROWS_AFFECTED, 1, 8, -1, "attribute is readonly"},
        {QAC_ATTR_CURSOR_EOF, 1, 1, -1, "attribute is readonly"},
        {QAC_ATTR_SQLTYPE, 1, 4, -1, "unknown attribute id"},
        {QAC_ATTR_ACK_BATCH_ROWS, 1, 4, -1, "unknown attribute id"},
        {QAC_ATTR_IMPLICIT_RESULT_COUNT, 1, 4, -1, "unknown attribute id"},
        {static_cast<QacStmtAttr>(99), 1, 4, -1, "unknown attribute id"},
        {static_cast<QacStmtAttr>(121), 1, 4, -1, "unknown attribute id"},
    };
    for (const Case& c : cases) {
        // Copied anew for each row, because accepted values stay on the statement and the next
        // refusal has to be compared with them, not with the initial state. The comparison covers
        // the whole attribute record, so a refusal that touches some other attribute is noticed as
        // well.
        QacStatementAttr before = stmt_->attr;
        // One 64-bit variable serves attributes of 1, 4 and 8 bytes. This relies on a
        // little-endian machine, where the low bytes come first: 1000 is stored as e8 03 followed
        // by zeros, and its first four bytes still read as 1000.
        CodUint64 value = c.value;
        EXPECT_EQ(qacSetStmtAttr(stmt_, c.attr, &value, c.length), c.rc) << c.attr << " " << c.value;
        if (c.rc != 0) {
            EXPECT_EQ(std::string(codGetLastErrorMsg()), c.error);
            EXPECT_EQ(memcmp(&before, &stmt_->attr, sizeof(before)), 0) << "a refusal changed the statement";
            continue;
        }
        if (c.attr == QAC_ATTR_PART_NUM) {
            EXPECT_EQ(stmt_->attr.partNum, c.value);  // set only
            continue;
        }
        // Must start at zero: the reader may write only one or four bytes, and the comparison
        // below uses all eight.
        CodUint64 out = 0;
        ASSERT_EQ(qacGetStmtAttr(stmt_, c.attr, &out, sizeof(out), nullptr), 0) << codGetLastErrorMsg();
        EXPECT_EQ(out, c.value) << c.attr;
    }
}

// The flags are checked through pointers to the fields themselves, since four of the six cannot be
// read back with qacGetStmtAttr, as the second loop shows.
TEST_F(StmtAttrTest, FlagsTakeTheFirstByteAndRowStatusKeepsThePointer)
{
    struct Flag {
        QacStmtAttr attr;
        CodBool QacStatementAttr::*field;
    };
    const Flag flags[] = {{QAC_ATTR_IS_BATCH_ROWS, &QacStatementAttr::isBatchRows},
                          {QAC_ATTR_IS_BATCH_ERRORS, &QacStatementAttr::isBatchErrors},
                          {QAC_ATTR_IS_BULK_LOAD, &QacStatementAttr::isBulkLoad},
                          {QAC_ATTR_IS_DSTB_PART, &QacStatementAttr::isDstbPart},
                          {QAC_ATTR_IS_SINGLE_PART, &QacStatementAttr::isSinglePart},
                          {QAC_ATTR_IS_DEDUP, &QacStatementAttr::deduplicate}};
    for (const Flag& f : flags) {
        // In little-endian memory this is 01 01 00 00. The stored flag must be 1 and not 257, and
        // a length of 4 is accepted although one byte is used.
        CodUint32 on = 0x0101;  // only the first byte counts
        ASSERT_EQ(qacSetStmtAttr(stmt_, f.attr, &on, 4), 0);
        EXPECT_EQ(stmt_->attr.*f.field, 1);
        CodUint8 off = 0;
        ASSERT_EQ(qacSetStmtAttr(stmt_, f.attr, &off, 1), 0);
        EXPECT_EQ(stmt_->attr.*f.field, 0);
        EXPECT_EQ(qacSetStmtAttr(stmt_, f.attr, nullptr, 1), -1);
        expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    }
    // Set-only attributes are unknown to the reader.
    for (QacStmtAttr attr : {QAC_ATTR_IS_BULK_LOAD, QAC_ATTR_IS_DSTB_PART, QAC_ATTR_IS_SINGLE_PART, QAC_ATTR_ROWS_STATUS,
                             QAC_ATTR_IS_DEDUP, QAC_ATTR_PART_NUM}) {
        CodUint64 out = 0;
        EXPECT_EQ(qacGetStmtAttr(stmt_, attr, &out, sizeof(out), nullptr), -1);
        expectError(ERR_QAC_UNKNOWN_ATTR, "unknown attribute id");
    }
    QacRowStatus statuses[4];
    // The address passed is itself the value to keep, not a place to read it from. The length is
    // therefore that of a pointer, 8, whatever the size of the array, and 4 is refused below.
    ASSERT_EQ(qacSetStmtAttr(stmt_, QAC_ATTR_ROWS_STATUS, statuses, 8), 0);
    EXPECT_EQ(stmt_->attr.rowStatus, static_cast<CodPointer>(statuses));
    EXPECT_EQ(qacSetStmtAttr(stmt_, QAC_ATTR_ROWS_STATUS, statuses, 4), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of attribute ROWS_STATUS is too small");
    // Null is a proper value here and removes the array, whereas the flags above refuse it. It
    // also drops the pointer to the local array before that goes out of scope.
    ASSERT_EQ(qacSetStmtAttr(stmt_, QAC_ATTR_ROWS_STATUS, nullptr, 8), 0);
    EXPECT_EQ(stmt_->attr.rowStatus, nullptr);
}

// Fixes which complaint comes out when a call is wrong at the handle, the buffer or the length.
// Callers see only one error per call, so the order of the library's checks is part of its
// behaviour.
TEST_F(StmtAttrTest, HandlesAndLengthsAreCheckedFirst)
{
    CodUint32 v = 1;
    EXPECT_EQ(qacSetStmtAttr(nullptr, QAC_ATTR_ROWSET_SIZE, &v, 4), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    EXPECT_EQ(qacSetStmtAttr(conn_, QAC_ATTR_ROWSET_SIZE, &v, 4), -1);
    expectError(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected QAC_HANDLE_STMT");
    EXPECT_EQ(qacSetStmtAttr(stmt_, QAC_ATTR_ROWSET_SIZE, &v, 0), -1);
    expectError(ERR_QAC_ILLEGAL_ATTR_VALUE, "the value of bufLen is illegal");
    // Both the id and the length are wrong here. The length is the one reported, so it is checked
    // before the id is looked up.
    EXPECT_EQ(qacSetStmtAttr(stmt_, static_cast<QacStmtAttr>(500), &v, -1), -1);
    expectError(ERR_QAC_ILLEGAL_ATTR_VALUE, "the value of bufLen is illegal");

    EXPECT_EQ(qacGetStmtAttr(env_, QAC_ATTR_ROWSET_SIZE, &v, 4, nullptr), -1);
    expectError(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected QAC_HANDLE_STMT");
    EXPECT_EQ(qacGetStmtAttr(stmt_, QAC_ATTR_ROWSET_SIZE, nullptr, 4, nullptr), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    EXPECT_EQ(qacGetStmtAttr(stmt_, QAC_ATTR_ROWSET_SIZE, &v, 0, nullptr), -1);
    expectError(ERR_QAC_ILLEGAL_ATTR_VALUE, "the value of bufLen is illegal");

    struct Small {
        QacStmtAttr attr;
        QacInt32 length;
        const char* name;
    };
    // The counts need at least 4 bytes and the timeout needs all 8, so each length here falls
    // short. The names must match the library's messages letter by letter, including the spelling
    // FETECHED.
    const Small smalls[] = {{QAC_ATTR_PARAMSET_SIZE, 3, "attribute PARAMSET SIZE"},
                            {QAC_ATTR_ROWSET_SIZE, 3, "attribute ROWSET SIZE"},
                            {QAC_ATTR_ROWS_FETECHED, 3, "attribute ROWS FETECHED"},
                            {QAC_ATTR_ROWS_AFFECTED, 2, "attribute ROWS AFFECTED"},
                            {QAC_ATTR_ACK_BATCH_ROWS_SIZE, 3, "attribute ACK BATCHROWS SIZE"},
                            {QAC_ATTR_ACK_BATCH_ERRORS_SIZE, 3, "attribute ACK BATCH ERRORS SIZE"},
                            {QAC_ATTR_IMPLICIT_RESULT_COUNT, 3, "attribute IMPLICIT RESULT COUNT"},
                            {QAC_ATTR_TIMEOUT, 7, "attribute TIME OUT"}};
    for (const Small& s : smalls) {
        CodUint64 out = 0;
        EXPECT_EQ(qacGetStmtAttr(stmt_, s.attr, &out, s.length, nullptr), -1);
        expectError(ERR_QAC_BUFFER_SIZE_SMALL, std::string("the buffer size of ") + s.name + " is too small");
    }
}

// A count is kept in 64 bits, and the caller's length decides how much of it goes out: 8 bytes
// give the whole number, 4 bytes give the low half with no error for the lost part.
TEST_F(StmtAttrTest, CountsGoOutWholeOrAsTheirLow32Bits)
{
    // Both values lie above 4294967296, so the two lengths give different answers: 5000000000
    // leaves 705032704 in its low 32 bits, and 0x100000007 leaves 7.
    stmt_->ackExec.affectedRows = 5000000000ull;
    stmt_->attr.totalRows = 0x100000007ull;
    CodUint32 low = 0;
    ASSERT_EQ(qacGetStmtAttr(stmt_, QAC_ATTR_ROWS_AFFECTED, &low, 4, nullptr), 0);
    EXPECT_EQ(low, static_cast<CodUint32>(5000000000ull));
    CodUint64 whole = 0;
    ASSERT_EQ(qacGetStmtAttr(stmt_, QAC_ATTR_ROWS_AFFECTED, &whole, 8, nullptr), 0);
    EXPECT_EQ(whole, 5000000000ull);
    ASSERT_EQ(qacGetStmtAttr(stmt_, QAC_ATTR_ROWS_FETECHED, &low, 4, nullptr), 0);
    EXPECT_EQ(low, 7u);
    ASSERT_EQ(qacGetStmtAttr(stmt_, QAC_ATTR_ROWS_FETECHED, &whole, 8, nullptr), 0);
    EXPECT_EQ(whole, 0x100000007ull);
    stmt_->attr.isEof = COD_TRUE;
    CodUint8 eof = 0;
    ASSERT_EQ(qacGetStmtAttr(stmt_, QAC_ATTR_CURSOR_EOF, &eof, 1, nullptr), 0);
    EXPECT_EQ(eof, 1);
}

TEST_F(StmtAttrTest, GetDataSupportCannotBeTurnedOnOnceRowsWereHandedOut)
{
    CodUint8 on = 1, off = 0;
    // Stands for three rows already fetched, without running a query. From then on the setter
    // refuses to turn the support on, but still lets it be turned off.
    stmt_->attr.totalRows = 3;
    EXPECT_EQ(qacSetStmtAttr(stmt_, QAC_ATTR_GET_DATA_SUPPORT, &on, 1), -1);
    expectError(ERR_QAC_FUNCTION_SEQUENCE, "function sequence error");
    EXPECT_EQ(stmt_->attr.getDataSupport, 0);
    // Written directly because the setter would refuse it in this state; without it the switch-off
    // below would have nothing to change.
    stmt_->attr.getDataSupport = COD_TRUE;
    EXPECT_EQ(qacSetStmtAttr(stmt_, QAC_ATTR_GET_DATA_SUPPORT, &off, 1), 0);
    EXPECT_EQ(stmt_->attr.getDataSupport, 0);
    stmt_->attr.totalRows = 0;
    EXPECT_EQ(qacSetStmtAttr(stmt_, QAC_ATTR_GET_DATA_SUPPORT, &on, 1), 0);
    EXPECT_EQ(stmt_->attr.getDataSupport, 1);
}

TEST_F(StmtAttrTest, BatchCountsAndErrorsOfTheLastAcknowledgement)
{
    // Nothing acknowledged: sizes 0, arrays not written.
    CodUint32 rows[3] = {9, 9, 9};
    // A length of 1 is enough because the space needed follows from the number of entries, and
    // with none acknowledged that is 0 bytes. The 9 left in place proves that nothing was written.
    ASSERT_EQ(qacGetStmtAttr(stmt_, QAC_ATTR_ACK_BATCH_ROWS, rows, 1, nullptr), 0);
    EXPECT_EQ(rows[0], 9u);
    QacBatchError errors[2];
    ASSERT_EQ(qacGetStmtAttr(stmt_, QAC_ATTR_ACK_BATCH_ERRORS, errors, 1, nullptr), 0);

    // Counts as the packet holds them, handed on unchanged.
    const CodUint32 counts[3] = {1, 0, 4};
    QacBatchError failed[2] = {{1, 2030, 3, "dup"}, {2, 1400, 4, "null"}};
    stmt_->ackExec.hasBatchRows = 1;
    stmt_->ackBatch.batchRowsSize = 3;
    // The statement now points at this test's local arrays; the tear-down takes them off again.
    stmt_->ackBatch.batchRows = reinterpret_cast<const CodUint8*>(counts);
    stmt_->ackBatch.errorsSize = 2;
    stmt_->ackBatch.batchErrors = failed;

    CodUint32 size = 0;
    ASSERT_EQ(qacGetStmtAttr(stmt_, QAC_ATTR_ACK_BATCH_ROWS_SIZE, &size, 4, nullptr), 0);
    EXPECT_EQ(size, 3u);
    ASSERT_EQ(qacGetStmtAttr(stmt_, QAC_ATTR_ACK_BATCH_ERRORS_SIZE, &size, 4, nullptr), 0);
    EXPECT_EQ(size, 2u);
    // Three counts of 4 bytes need 12, so 11 is refused and 12 accepted. The error records further
    // down are tested in the same way, one byte short of two records and then exact.
    EXPECT_EQ(qacGetStmtAttr(stmt_, QAC_ATTR_ACK_BATCH_ROWS, rows, 11, nullptr), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of attribute AckBatchRows is too small");
    ASSERT_EQ(qacGetStmtAttr(stmt_, QAC_ATTR_ACK_BATCH_ROWS, rows, 12, nullptr), 0);
    EXPECT_EQ(rows[0], 1u);
    EXPECT_EQ(rows[1], 0u);
    EXPECT_EQ(rows[2], 4u);
    EXPECT_EQ(qacGetStmtAttr(stmt_, QAC_ATTR_ACK_BATCH_ERRORS, errors, sizeof(errors) - 1, nullptr), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of attribute AckBatchErrors is too small");
    ASSERT_EQ(qacGetStmtAttr(stmt_, QAC_ATTR_ACK_BATCH_ERRORS, errors, sizeof(errors), nullptr), 0);
    EXPECT_EQ(errors[1].errCode, 1400u);
    EXPECT_STREQ(errors[1].msg, "null");
}

TEST_F(StmtAttrTest, ImplicitResultsNotYetHandedOut)
{
    // Starts at a value that cannot be right, so the 0 must come from the call. A statement with
    // no list of implicit results counts as having none left.
    CodUint32 left = 99;
    ASSERT_EQ(qacGetStmtAttr(stmt_, QAC_ATTR_IMPLICIT_RESULT_COUNT, &left, 4, nullptr), 0);
    EXPECT_EQ(left, 0u);
    ObjectArray children;
    memset(&children, 0, sizeof(children));
    children.count = 3;
    stmt_->returnResult.implicitRsStmt = &children;
    struct Case {
        CodInt32 pos;
        CodUint32 left;
    };
    // The position is the index of the result handed out last, with -1 before the first. What is
    // left is count - position - 1: with three results, -1 gives 3, 0 gives 2 and 2 gives 0.
    for (const Case& c : {Case{-1, 3}, Case{0, 2}, Case{2, 0}}) {
        stmt_->returnResult.implicitRsPos = c.pos;
        ASSERT_EQ(qacGetStmtAttr(stmt_, QAC_ATTR_IMPLICIT_RESULT_COUNT, &left, 4, nullptr), 0);
        EXPECT_EQ(left, c.left) << c.pos;
    }
}

TEST_F(StmtAttrTest, SqlTypeThroughTheMap)
{
    prepare("SELECT 1 FROM dual");
    CodUint32 type = 0;
    ASSERT_EQ(qacGetStmtAttr(stmt_, QAC_ATTR_SQLTYPE, &type, 4, nullptr), 0);
    EXPECT_EQ(type, static_cast<CodUint32>(QAC_SQLTYPE_QUERY));
    // The count itself is the first value past the map and is an error. Values inside the map
    // without a published type, such as 241 and 254 in a later test, succeed and give the unknown
    // type.
    stmt_->attr.csSqlType = __CS_SQLTYPE_TYPE_COUNT__;
    EXPECT_EQ(qacGetStmtAttr(stmt_, QAC_ATTR_SQLTYPE, &type, 4, nullptr), -1);
    expectError(ERR_QAC_SQL_TYPE_INVALID, "invalid sql type");
}

TEST_F(StmtAttrTest, DescriptionsOfAPreparedStatement)
{
    CodInt16 cols = -1;
    QacUint16 params = 9;
    // With no place to put the count the call succeeds, even on a statement that is not prepared.
    // The same call with an output is refused, so the null output is dealt with first.
    EXPECT_EQ(qacNumResultCols(stmt_, nullptr), 0);
    EXPECT_EQ(qacNumResultCols(stmt_, &cols), -1);
    expectError(ERR_QAC_FUNCTION_SEQUENCE, "function sequence error");
    EXPECT_EQ(qacNumParams(stmt_, &params), -1);
    expectError(ERR_QAC_FUNCTION_SEQUENCE, "function sequence error");
    QacColumnDesc desc;
    EXPECT_EQ(qacDescribeCol2(stmt_, 0, &desc), -1);
    expectError(ERR_QAC_FUNCTION_SEQUENCE, "function sequence error");

    prepare("SELECT deptno, dname FROM dept WHERE deptno = :d");
    ASSERT_EQ(qacNumResultCols(stmt_, &cols), 0);
    EXPECT_EQ(cols, 2);
    ASSERT_EQ(qacNumParams(stmt_, &params), 0);
    EXPECT_EQ(params, 1u);
    ASSERT_EQ(qacDescribeCol2(stmt_, 1, &desc), 0) << codGetLastErrorMsg();
    EXPECT_STREQ(desc.name, "DNAME");
    EXPECT_EQ(desc.type, column(1)->attr.type);
    EXPECT_EQ(desc.size, column(1)->attr.size);
    EXPECT_EQ(desc.nullable, 0);  // DNAME is declared NOT NULL
    // Columns count from 0, so with two columns index 2 is the first one outside.
    EXPECT_EQ(qacDescribeCol2(stmt_, 2, &desc), -1);
    expectError(ERR_CMM_OUT_OF_INDEX, "index 2 is out of [0, 1]");
    EXPECT_EQ(qacDescribeCol2(stmt_, 0, nullptr), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    EXPECT_EQ(qacDescribeCol2(conn_, 0, &desc), -1);
    expectError(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected QAC_HANDLE_STMT");

    // The name: its length is reported even when the buffer lacks room for the terminator.
    char name[6];
    QacInt32 len = 0;
    // DNAME has five characters and needs six bytes with its terminator.
    EXPECT_EQ(qacColAttribute(stmt_, 1, QAC_COL_ATTR_NAME, name, 5, &len), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of attribute COLUMN NAME is too small");
    EXPECT_EQ(len, 5);
    ASSERT_EQ(qacColAttribute(stmt_, 1, QAC_COL_ATTR_NAME, name, 6, &len), 0);
    EXPECT_STREQ(name, "DNAME");
    CodUint8 type = 0;
    ASSERT_EQ(qacColAttribute(stmt_, 0, QAC_COL_ATTR_TYPE, &type, 1, nullptr), 0);
    EXPECT_EQ(type, column(0)->attr.type);
    // An attribute beyond the table writes nothing and succeeds.
    CodUint32 untouched = 77;
    EXPECT_EQ(qacColAttribute(stmt_, 0, static_cast<QacColAttr>(10), &untouched, 4, nullptr), 0);
    EXPECT_EQ(untouched, 77u);
    EXPECT_EQ(qacColAttribute(stmt_, 5, QAC_COL_ATTR_TYPE, &type, 1, nullptr), -1);
    expectError(ERR_CMM_OUT_OF_INDEX, "index 5 is out of [0, 1]");

    struct Small {
        QacColAttr attr;
        QacInt32 length;
        const char* name;
    };
    // Lengths from 1 to 3 are all too short here; the test of sizes below reads the same
    // attributes with 4.
    const Small smalls[] = {{QAC_COL_ATTR_DISPLAY_SIZE, 3, "attribute COLUMN DISPLAY SIZE"},
                            {QAC_COL_ATTR_SIZE, 3, "attribute COLUMN SIZE"},
                            {QAC_COL_ATTR_CHAR_SIZE, 2, "attribute COLUMN CHAR SIZE"},
                            {QAC_COL_ATTR_DISPLAY_CHAR_SIZE, 1, "attribute COLUMN DISPLAY CHAR SIZE"}};
    for (const Small& s : smalls) {
        CodUint32 out = 0;
        EXPECT_EQ(qacColAttribute(stmt_, 0, s.attr, &out, s.length, nullptr), -1);
        expectError(ERR_QAC_BUFFER_SIZE_SMALL, std::string("the buffer size of ") + s.name + " is too small");
    }
}

// One real column is prepared and then rewritten in place for each case, together with the
// connection's protocol version and character set. That way the size rules can be tried for types
// and versions that this server would not offer in one query.
TEST_F(StmtAttrTest, SizesFollowTheServerCharacterSetAndVersion)
{
    prepare("SELECT dname FROM dept");
    struct Case {
        CodUint8 type;
        CodUint16 declared;
        bool isChar;
        CodUint16 charset;
        CodUint32 version;
        CodUint32 size;         // qacGetColSize, attribute 2
        CodUint32 charSize;     // qacGetColCharSize, attribute 7
        CodUint32 display;      // attribute 0
        CodUint32 displayChar;  // attribute 9
    };
    // With isChar the declared size counts characters: 10 in UTF8 take 10 * 4 = 40 bytes, in GBK
    // 20. The byte size is capped at 65534, so 20000 * 4 = 80000 is cut while 16383 * 4 = 65532 is
    // not; the character size stays uncut. National types take two bytes a character. On
    // CONN_VER_2 the sum runs backwards, 40 / 4 = 10 characters. Display sizes follow the text
    // form: RAW shows two characters a byte, and INTEGER 11, the length of -2147483648.
    const Case cases[] = {
        {DTYPE_VARCHAR, 10, true, UTF8, CONN_VER_9, 40, 10, 40, 10},
        {DTYPE_VARCHAR, 20000, true, UTF8, CONN_VER_9, 65534, 20000, 65534, 20000},
        {DTYPE_VARCHAR, 16383, true, UTF8, CONN_VER_3, 65532, 16383, 65532, 16383},
        {DTYPE_CHAR, 10, true, GBK, CONN_VER_3, 20, 10, 20, 10},
        {DTYPE_CHAR, 10, true, ASCII, CONN_VER_9, 10, 10, 10, 10},
        // Before CONN_VER_3 the declared size already counts bytes.
        {DTYPE_VARCHAR, 40, true, UTF8, CONN_VER_2, 40, 10, 40, 10},
        {DTYPE_VARCHAR, 10, false, UTF8, CONN_VER_9, 10, 10, 10, 10},
        {DTYPE_NVARCHAR, 100, false, UTF8, CONN_VER_9, 200, 100, 200, 100},
        {DTYPE_NCHAR, 40000, false, UTF8, CONN_VER_9, 65534, 40000, 65534, 40000},
        {DTYPE_RAW, 16, false, UTF8, CONN_VER_9, 16, 16, 32, 32},
        {DTYPE_INTEGER, 4, false, UTF8, CONN_VER_9, 4, 4, 11, 11},
        {DTYPE_BIGINT, 8, false, UTF8, CONN_VER_9, 8, 8, 20, 20},
        {DTYPE_NUMBER, 18, false, UTF8, CONN_VER_9, 18, 18, 40, 40},
        {DTYPE_TIMESTAMP_TZ, 10, false, UTF8, CONN_VER_9, 10, 10, 80, 80},
        {DTYPE_DS_INTERVAL, 8, false, UTF8, CONN_VER_9, 8, 8, 30, 30},
        {DTYPE_ROWID, 16, false, UTF8, CONN_VER_9, 16, 16, 44, 44},
        {DTYPE_CLOB, 24, false, UTF8, CONN_VER_9, 24, 24, 24, 24},
        {DTYPE_BOOL, 1, false, UTF8, CONN_VER_9, 1, 1, 5, 5},
        {DTYPE_UDT_OBJECT, 12, false, UTF8, CONN_VER_9, 12, 12, 0, 0},
        {200, 7, false, UTF8, CONN_VER_9, 7, 7, 0, 0},
    };
    // The loop changes the live connection and column, so their real values are kept here and put
    // back after it, before the tear-down uses the connection to disconnect.
    CodUint32 savedVer = conn_->connVer;
    CodUint16 savedCharset = conn_->attr.serverCharset;
    CsColumnAttr savedAttr = column(0)->attr;
    for (const Case& c : cases) {
        conn_->connVer = c.version;
        conn_->attr.serverCharset = c.charset;
        CsColumnAttr& a = column(0)->attr;
        a.type = c.type;
        a.size = c.declared;
        a.isChar = c.isChar;
        // The checks below do not print their case, so this adds type, declared size and character
        // set to each failure message.
        SCOPED_TRACE(std::to_string(c.type) + "(" + std::to_string(c.declared) + ") charset " +
                     std::to_string(c.charset));
        // The same number is asked for by several routes, the direct function, the column
        // attribute and the description, and they must agree.
        EXPECT_EQ(qacGetColSize(stmt_, 0), c.size);
        EXPECT_EQ(qacGetColCharSize(stmt_, 0), c.charSize);
        CodUint32 v = 0;
        ASSERT_EQ(qacColAttribute(stmt_, 0, QAC_COL_ATTR_SIZE, &v, 4, nullptr), 0);
        EXPECT_EQ(v, c.size);
        ASSERT_EQ(qacColAttribute(stmt_, 0, QAC_COL_ATTR_CHAR_SIZE, &v, 4, nullptr), 0);
        EXPECT_EQ(v, c.charSize);
        ASSERT_EQ(qacColAttribute(stmt_, 0, QAC_COL_ATTR_DISPLAY_SIZE, &v, 4, nullptr), 0);
        EXPECT_EQ(v, c.display);
        ASSERT_EQ(qacColAttribute(stmt_, 0, QAC_COL_ATTR_DISPLAY_CHAR_SIZE, &v, 4, nullptr), 0);
        EXPECT_EQ(v, c.displayChar);
        // With COD_FALSE the result is the display size in bytes, not the one in characters.
        ASSERT_EQ(qacGetColMaxDisplaySize(stmt_, 0, &v, COD_FALSE), 0);
        EXPECT_EQ(v, c.display);
        CodUint8 used = 9;
        ASSERT_EQ(qacColAttribute(stmt_, 0, QAC_COL_ATTR_CHAR_USED, &used, 1, nullptr), 0);
        EXPECT_EQ(used, c.isChar ? 1 : 0);
        QacColumnDesc desc;
        ASSERT_EQ(qacDescribeCol2(stmt_, 0, &desc), 0);
        EXPECT_EQ(desc.size, c.size);
    }
    conn_->connVer = savedVer;
    conn_->attr.serverCharset = savedCharset;
    column(0)->attr = savedAttr;
    // Columns that do not exist have no size.
    EXPECT_EQ(qacGetColSize(stmt_, 1), 0u);
    // This function returns the size itself and no result code, so a missing statement can show
    // only as 0.
    EXPECT_EQ(qacGetColCharSize(nullptr, 0), 0u);
}

TEST_F(StmtAttrTest, SqlTypeOfANewStatementAndOfTypesPastTheMap)
{
    // A new statement's record is zeroed: the server type 0 maps to no published type.
    CodUint32 type = 99;
    ASSERT_EQ(qacGetStmtAttr(stmt_, QAC_ATTR_SQLTYPE, &type, 4, nullptr), 0) << codGetLastErrorMsg();
    EXPECT_EQ(type, static_cast<CodUint32>(QAC_SQLTYPE_UNKNOWN));
    const struct {
        CodUint8 server;
        // Several server types may share one published type: WITH counts as a query and ALTER
        // SESSION as an ALTER. The last three have no published type and give unknown without an
        // error.
        CodUint32 published;
    } cases[] = {{CS_SQLTYPE_WITH, QAC_SQLTYPE_QUERY}, {CS_SQLTYPE_ALTER_SESSION, QAC_SQLTYPE_ALTER},
                 {CS_SQLTYPE_CREATE, QAC_SQLTYPE_CREATE}, {CS_SQLTYPE_DROP, QAC_SQLTYPE_DROP},
                 {CS_SQLTYPE_OTHER_DCL, QAC_SQLTYPE_UNKNOWN}, {241, QAC_SQLTYPE_UNKNOWN},
                 {254, QAC_SQLTYPE_UNKNOWN}};
    for (const auto& c : cases) {
        stmt_->attr.csSqlType = c.server;
        // Reset for each case: the last three expect the same answer, and a call that wrote
        // nothing would otherwise pass on the previous one.
        type = 99;
        ASSERT_EQ(qacGetStmtAttr(stmt_, QAC_ATTR_SQLTYPE, &type, 4, nullptr), 0) << int(c.server);
        EXPECT_EQ(type, c.published) << int(c.server);
    }
}

TEST_F(StmtAttrTest, MissingOutputsAreRefusedBeforeTheHandleType)
{
    prepare("SELECT deptno FROM dept");
    CodUint8 type = 0;
    QacColumnDesc desc;
    // The handle is of the wrong type and the output is missing. The null pointer is what gets
    // reported, so outputs are checked before the handle's type.
    EXPECT_EQ(qacDescribeCol2(conn_, 0, nullptr), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    EXPECT_EQ(qacDescribeCol2(nullptr, 0, &desc), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    EXPECT_EQ(qacColAttribute(conn_, 0, QAC_COL_ATTR_TYPE, nullptr, 1, nullptr), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    EXPECT_EQ(qacColAttribute(nullptr, 0, QAC_COL_ATTR_TYPE, &type, 1, nullptr), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    EXPECT_EQ(qacColAttribute(stmt_, 0, QAC_COL_ATTR_TYPE, nullptr, 1, nullptr), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    // Column 0 of an idle statement: the sequence error comes before the index.
    QacHandle idle = nullptr;
    ASSERT_EQ(qacAllocHandle(QAC_HANDLE_STMT, conn_, &idle), 0) << codGetLastErrorMsg();
    // Index 3 on a statement that was never prepared: the answer is about the order of calls, not
    // about the index.
    EXPECT_EQ(qacColAttribute(idle, 3, QAC_COL_ATTR_TYPE, &type, 1, nullptr), -1);
    expectError(ERR_QAC_FUNCTION_SEQUENCE, "function sequence error");
    // Freed here because the tear-down looks after stmt_ only.
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_STMT, idle), 0);
}

}  // namespace
