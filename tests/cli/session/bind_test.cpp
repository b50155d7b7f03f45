// Binding parameters by position and by name and result columns to caller buffers: recorded
// sizes, the implicit-LOB decision, and the errors of each call.
#include <cstring>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "qac_batch_internal.h"
#include "qac_handle_internal.h"
#include "qac_stmt_internal.h"
#include "session_fixture.h"

namespace {

// Calls the binding functions on a statement handle and then reads what they recorded straight
// from the items of the statement's params and columns lists. Most tests run without a server:
// they write the fields that connect and prepare would fill, such as connVer, phase, paramCount
// and columnCount, by hand before the call under test. One test connects to two servers in turn,
// and there the statement has to be allocated again after each connect. Failing calls are checked
// by return value and error code, and in several places also for leaving the earlier binding
// untouched.
class BindTest : public SessionTest {
protected:
    void SetUp() override
    {
        // The base set-up goes first because the statement below is allocated on conn_.
        SessionTest::SetUp();
        useStatementHandles();
        QacHandle h = nullptr;
        EXPECT_EQ(qacAllocHandle(QAC_HANDLE_STMT, conn_, &h), 0) << codGetLastErrorMsg();
        stmt_ = static_cast<QacStatement*>(h);
    }
    // A prepared statement's parameter list as prepare leaves it, names as the server gave them.
    void prepared(std::initializer_list<const char*> names)
    {
        // ASSERT macros return from the function they stand in, so this helper has to stay void.
        // The list takes its memory through the environment's callbacks.
        ASSERT_EQ(listCreateWithCb(qacAllocCb, qacFreeCb, &env_->memCallbacks, sizeof(QacParam), &stmt_->params), 0);
        for (const char* name : names) {
            CodPointer item = nullptr;
            ASSERT_EQ(listNewWithCb(stmt_->params, &item), 0);
            // Zeroing makes a new item read as unbound: bindType 0 and bindPtr null. The by-name
            // test relies on this for the parameters it expects to be left alone.
            memset(item, 0, sizeof(QacParam));
            QacParam* p = static_cast<QacParam*>(item);
            snprintf(p->name, sizeof(p->name), "%s", name);
            // The length is the full strlen squeezed into eight bits, while snprintf cuts the text
            // to the field. Names passed here must therefore fit the field and stay below 256
            // bytes.
            p->nameLen = static_cast<CodUint8>(strlen(name));
        }
        stmt_->attr.paramCount = static_cast<CodUint16>(names.size());
        // Binding by name refuses a statement that has not reached this phase, so the helper sets
        // it along with the list.
        stmt_->attr.phase = QAC_STMT_PREPARED;
    }
    // The index counts from 0 while qacBindParameter counts from 1, so param(0) is what a bind at
    // position 1 wrote.
    QacParam* param(CodUint32 i) { return static_cast<QacParam*>(listGet(stmt_->params, i)); }
    QacStatement* stmt_ = nullptr;
};

TEST_F(BindTest, RecordedSizeFollowsTheType)
{
    // 77 is the size the caller passes and matches no type's own size. A row expecting 77 thus
    // shows that the caller's size is kept, and another number shows that the type decides:
    // INTEGER records 4, VARCHAR records 77. The unsigned integers keep the caller's size, unlike
    // the signed ones.
    struct Case {
        CodUint32 type;
        CodUint32 size;
    } cases[] = {
        {QAC_SQLT_BOOL, 1},        {QAC_SQLT_TINYINT, 1},        {QAC_SQLT_SMALLINT, 2},   {QAC_SQLT_INTEGER, 4},
        {QAC_SQLT_BIGINT, 8},      {QAC_SQLT_UTINYINT, 77},      {QAC_SQLT_USMALLINT, 77}, {QAC_SQLT_UINTEGER, 77},
        {QAC_SQLT_UBIGINT, 77},    {QAC_SQLT_FLOAT, 4},          {QAC_SQLT_DOUBLE, 8},     {QAC_SQLT_NUMBER, 20},
        {QAC_SQLT_DATE, 8},        {QAC_SQLT_SHORTTIME, 8},      {QAC_SQLT_TIMESTAMP, 12}, {QAC_SQLT_TIMESTAMP_LTZ, 12},
        {QAC_SQLT_TIMESTAMP_TZ, 12}, {QAC_SQLT_YM_INTERVAL, 4},  {QAC_SQLT_DS_INTERVAL, 8}, {QAC_SQLT_CHAR, 77},
        {QAC_SQLT_VARCHAR, 77},    {QAC_SQLT_BINARY, 77},        {QAC_SQLT_CLOB, 8},       {QAC_SQLT_BLOB, 8},
        {QAC_SQLT_BIT, 77},        {QAC_SQLT_ROWID, 16},         {QAC_SQLT_NCLOB, 8},      {QAC_SQLT_CURSOR, 77},
        {QAC_SQLT_XML, 8},         {QAC_SQLT_CHAR2, 77},         {QAC_SQLT_VARCHAR2, 77},  {QAC_SQLT_BINARY2, 77},
        {QAC_SQLT_OBJSTRING, 8},   {QAC_SQLT_OBJRAW, 8},         {QAC_SQLT_NVARCHAR2, 77},
    };
    // Position 1 is bound again in each round, so param(0) holds the values of the current case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(qacGetBindingTypeLen(static_cast<CodUint8>(c.type), 77), c.size);
        // The address of stmt_ serves merely as a non-null pointer. Nothing is executed, so the 77
        // bytes claimed for it are not read.
        ASSERT_EQ(qacBindParameter(stmt_, 1, QAC_PARAM_INPUT, c.type, &stmt_, 77, 0, nullptr), 0)
            << codGetLastErrorMsg();
        EXPECT_EQ(param(0)->bindSize, c.size);
        EXPECT_EQ(param(0)->bindType, c.type);
    }
    EXPECT_EQ(qacGetBindingTypeLen(QAC_SQLT_JSON, 77), 8u);  // a locator pointer, bound as a column only
    EXPECT_EQ(qacGetBindingTypeLen(40, 77), 20u);   // the float numeric
    EXPECT_EQ(qacGetBindingTypeLen(150, 77), 77u);  // anything else: the caller's
    // The timestamp rows expect 12, which is the size of this struct; a change to its layout has
    // to be matched in the recorded size.
    EXPECT_EQ(sizeof(QacTimestampInside), 12u);
}

TEST_F(BindTest, TypesWithoutAnEncoderAreRefused)
{
    // Having a length does not make a type bindable: qacGetBindingTypeLen answers 20 for type 40,
    // yet a parameter of type 40 is refused here. Type 0 is refused too, which leaves 0 free to
    // mark an item that was never bound.
    for (CodUint32 type : {0u, 14u, 21u, 23u, 25u, 27u, 35u, 36u, 38u, 40u, 99u, 106u, 199u, 200u, 4096u}) {
        SCOPED_TRACE(type);
        EXPECT_EQ(qacBindParameter(stmt_, 1, QAC_PARAM_INPUT, type, &stmt_, 4, 4, nullptr), -1);
        EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_UNKNOWN_TYPE));
    }
    EXPECT_EQ(qacBindParameter(stmt_, 1, QAC_PARAM_INPUT, QAC_SQLT_JSON, &stmt_, 4, 4, nullptr), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid bind type: 35");
    EXPECT_EQ(stmt_->params, nullptr);  // a refused binding creates nothing
}

TEST_F(BindTest, PositionBeyondTheListAddsUnboundItems)
{
    CodInt32 value = 5;
    CodInt32 ind[1] = {0};
    // The statement has no parameter list yet, so this call creates it and fills it up to position
    // 3. Size 0 does no harm, since INTEGER has its own size.
    ASSERT_EQ(qacBindParameter(stmt_, 3, QAC_PARAM_INOUT, QAC_SQLT_INTEGER, &value, 0, 0, ind), 0);
    ASSERT_EQ(stmt_->params->count, 3u);
    // The two items in front are placeholders, still waiting for a bind of their own.
    for (CodUint32 i = 0; i < 2; i++) {
        EXPECT_EQ(param(i)->bindType, 0u);
        EXPECT_EQ(param(i)->bindPtr, nullptr);
    }
    EXPECT_EQ(param(2)->bindPtr, &value);
    EXPECT_EQ(param(2)->indicator, ind);
    EXPECT_EQ(param(2)->direction, QAC_PARAM_INOUT);
    // Rebinding overwrites, and the list does not grow for a lower position.
    ASSERT_EQ(qacBindParameter(stmt_, 1, QAC_PARAM_INPUT, QAC_SQLT_BIGINT, &value, 0, 0, nullptr), 0);
    EXPECT_EQ(stmt_->params->count, 3u);

    // Positions start at 1, so 0 is an error and not the first parameter.
    EXPECT_EQ(qacBindParameter(stmt_, 0, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, &value, 0, 0, nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_BIND_PARAM_INVALID));
    EXPECT_EQ(qacBindParameter(nullptr, 1, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, &value, 0, 0, nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INVALID_NULL_PTR));
    // A connection handle is not null but is of the wrong kind, which gives a different error from
    // the null handle above.
    EXPECT_EQ(qacBindParameter(conn_, 1, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, &value, 0, 0, nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INPUT_HANDLE_INVALID));
}

TEST_F(BindTest, ImplicitLobOnlyForLongInputBelowStreamingServers)
{
    char buf[8] = {};
    // The version is written by hand, as no login negotiates one in this test. 3 lies just below
    // CONN_VER_4, where the answer changes.
    conn_->connVer = CONN_VER_3;
    // The limit lies between 65535, which stays a plain value, and 65536, which becomes a LOB.
    // Size -1 counts as long and -2 does not. INOUT direction, INTEGER and NVARCHAR2 each switch
    // the LOB off even at 70000. The buffer has just 8 bytes, which is enough because the decision
    // looks at the size argument and nothing is executed.
    struct Case {
        CodUint32 type;
        CodInt32 size;
        QacParamDirection dir;
        bool lob;
    } cases[] = {
        {QAC_SQLT_VARCHAR, 65536, QAC_PARAM_INPUT, true},  {QAC_SQLT_VARCHAR, 65535, QAC_PARAM_INPUT, false},
        {QAC_SQLT_VARCHAR, -2, QAC_PARAM_INPUT, false},    {QAC_SQLT_BINARY2, -1, QAC_PARAM_INPUT, true},
        {QAC_SQLT_CHAR, 70000, QAC_PARAM_INOUT, false},    {QAC_SQLT_INTEGER, 70000, QAC_PARAM_INPUT, false},
        {QAC_SQLT_NVARCHAR2, 70000, QAC_PARAM_INPUT, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.type) + " " + std::to_string(c.size));
        ASSERT_EQ(qacBindParameter(stmt_, 1, c.dir, c.type, buf, c.size, 0, nullptr), 0) << codGetLastErrorMsg();
        EXPECT_EQ(param(0)->isImplicitLob != 0, c.lob);
    }
    // Several rows cannot go as one implicit LOB; the item stays as it was.
    ASSERT_EQ(qacBindParameter(stmt_, 1, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, buf, 4, 0, nullptr), 0);
    // The row count is consulted while binding, so it has to be set before the call that is meant
    // to fail.
    stmt_->attr.paramsetSize = 2;
    EXPECT_EQ(qacBindParameter(stmt_, 1, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, buf, 65536, 0, nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_NOT_IMPLEMENTED));
    EXPECT_STREQ(codGetLastErrorMsg(), "feature \"upload implicit lob in multi rows\" has not been implemented yet");
    // The INTEGER bind made before the failing call is still in place, so the refusal comes before
    // the item is written.
    EXPECT_EQ(param(0)->bindType, QAC_SQLT_INTEGER);
    // A server that takes streams: never an implicit LOB.
    stmt_->attr.paramsetSize = 1;
    // With paramsetSize back at 1, the version is what decides the outcome below.
    conn_->connVer = CONN_VER_4;
    // 1 << 20 is 1048576, sixteen times the size that made a LOB at CONN_VER_3.
    ASSERT_EQ(qacBindParameter(stmt_, 1, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, buf, 1 << 20, 0, nullptr), 0);
    EXPECT_FALSE(param(0)->isImplicitLob);
}

// A batch insert's rows cannot carry streams: its long inputs are marked for the implicit upload at
// every protocol version, with the same refusal for several rows.
TEST_F(BindTest, BatchInsertMarksLongInputForImplicitUploadOnStreamingServers)
{
    char buf[8] = {};
    // A zeroed structure is enough: a non-null batInsInfo is what turns the statement into a batch
    // insert for this decision.
    QacBatInsInfo info;
    memset(&info, 0, sizeof info);
    // With a batch the LOB is expected at versions 3, 4 and 9 alike; without one, versions 4 and 9
    // bind the same input plainly.
    struct Case {
        CodUint32 connVer;
        bool isBatch;
        bool lob;
    } cases[] = {
        {CONN_VER_4, true, true}, {CONN_VER_9, true, true}, {CONN_VER_3, true, true},
        {CONN_VER_4, false, false}, {CONN_VER_9, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.connVer) + (c.isBatch ? " batch" : " plain"));
        conn_->connVer = c.connVer;
        stmt_->batInsInfo = c.isBatch ? &info : nullptr;
        // The end of each round leaves 2 here. Without the reset, the first bind of the next batch
        // case would be refused.
        stmt_->attr.paramsetSize = 1;
        ASSERT_EQ(qacBindParameter(stmt_, 1, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, buf, 65536, 0, nullptr), 0)
            << codGetLastErrorMsg();
        EXPECT_EQ(param(0)->isImplicitLob != 0, c.lob);
        // Rebinding with size -2 must also clear the flag that the previous bind may have set on
        // the same item.
        ASSERT_EQ(qacBindParameter(stmt_, 1, QAC_PARAM_INPUT, QAC_SQLT_VARCHAR, buf, -2, 0, nullptr), 0);
        EXPECT_FALSE(param(0)->isImplicitLob);
        stmt_->attr.paramsetSize = 2;
        // BINARY is used here so that the item's type tells the outcomes apart: after a refusal it
        // must still be the VARCHAR of the bind before.
        QacResult r = qacBindParameter(stmt_, 1, QAC_PARAM_INPUT, QAC_SQLT_BINARY, buf, 65536, 0, nullptr);
        if (c.lob) {
            EXPECT_EQ(r, -1);
            EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_NOT_IMPLEMENTED));
            EXPECT_STREQ(codGetLastErrorMsg(),
                         "feature \"upload implicit lob in multi rows\" has not been implemented yet");
            EXPECT_EQ(param(0)->bindType, QAC_SQLT_VARCHAR);
            // The expected error is cleared so that it does not carry over into the next round.
            codCleanError();
        } else {
            EXPECT_EQ(r, 0);
            EXPECT_FALSE(param(0)->isImplicitLob);
        }
    }
    // info is a local of this test while the statement outlives it, so the pointer is taken back
    // before the test returns.
    stmt_->batInsInfo = nullptr;
    stmt_->attr.paramsetSize = 1;
}

TEST_F(BindTest, ByNameBindsEveryOccurrenceWithoutItsColon)
{
    CodInt64 value = 0;
    // The statement is fresh, so the phase check answers before any name is looked up.
    EXPECT_EQ(qacBindParameterByName(stmt_, "id", QAC_PARAM_INPUT, QAC_SQLT_BIGINT, &value, 8, 8, nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_FUNCTION_SEQUENCE));
    // Setting the phase alone gets past the sequence check. The parameter list is still null, and
    // that is the next error.
    stmt_->attr.phase = QAC_STMT_PREPARED;
    EXPECT_EQ(qacBindParameterByName(stmt_, "id", QAC_PARAM_INPUT, QAC_SQLT_BIGINT, &value, 8, 8, nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_POINTER_NULL));

    // Searching for "id" has to hit items 0 and 2: the stored names lose their leading colons
    // before the comparison, even both colons of "::id".
    prepared({":id", "other", "::id", "ID"});
    ASSERT_EQ(qacBindParameterByName(stmt_, "id", QAC_PARAM_INPUT, QAC_SQLT_BIGINT, &value, 8, 8, nullptr), 0);
    EXPECT_EQ(param(0)->bindPtr, &value);
    EXPECT_EQ(param(1)->bindPtr, nullptr);
    EXPECT_EQ(param(2)->bindPtr, &value);
    EXPECT_EQ(param(3)->bindPtr, nullptr);  // names compare with case
    // The caller's name is compared as given, colon included. Since both ":id" and "::id" are
    // stored without colons, ":id" matches neither.
    EXPECT_EQ(qacBindParameterByName(stmt_, ":id", QAC_PARAM_INPUT, QAC_SQLT_BIGINT, &value, 8, 8, nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_PARAM_NOT_FOUND));
    EXPECT_STREQ(codGetLastErrorMsg(), "param name :id not found");
    // "other" is in the list, so this error comes from the type: binding by name refuses the same
    // types as binding by position.
    EXPECT_EQ(qacBindParameterByName(stmt_, "other", QAC_PARAM_INPUT, QAC_SQLT_JSON, &value, 8, 8, nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_UNKNOWN_TYPE));
    EXPECT_EQ(qacBindParameterByName(stmt_, nullptr, QAC_PARAM_INPUT, QAC_SQLT_BIGINT, &value, 8, 8, nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INVALID_NULL_PTR));
}

TEST_F(BindTest, ByNameOnAStatementPreparedByTheServer)
{
    // In the second round stmt_ is the handle left from the first server's session, so the refusal
    // below is also checked on a statement that has already run.
    for (ZorTestServer* server : {&littleServer(), &bigServer()}) {
        ASSERT_EQ(connect(hostOf(*server), "DEMO", "demo"), 0) << codGetLastErrorMsg();
        // A statement made before the connect belongs to an older link and is refused.
        EXPECT_EQ(qacPrepare(stmt_, "SELECT 1 FROM dual", -2), -1);
        EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_CONNECTION_RESET));
        ASSERT_EQ(qacFreeHandle(QAC_HANDLE_STMT, stmt_), 0);
        QacHandle h = nullptr;
        ASSERT_EQ(qacAllocHandle(QAC_HANDLE_STMT, conn_, &h), 0);
        stmt_ = static_cast<QacStatement*>(h);
        ASSERT_EQ(qacPrepare(stmt_, "SELECT 1 AS v FROM dual WHERE 1 = :lo OR 2 = :hi", -2), 0) << codGetLastErrorMsg();
        CodInt32 hi = 2;
        // Parameters are listed in the order of the text: lo is item 0 and hi is item 1. The
        // statement is not executed, so lo may stay unbound.
        ASSERT_EQ(qacBindParameterByName(stmt_, "hi", QAC_PARAM_INPUT, QAC_SQLT_INTEGER, &hi, 4, 4, nullptr), 0)
            << codGetLastErrorMsg();
        EXPECT_EQ(param(0)->bindPtr, nullptr);
        EXPECT_EQ(param(1)->bindPtr, &hi);
        CodInt32 out = 0;
        CodInt32 ind = 0;
        // Columns count from 0, unlike parameters. The size of 99 is replaced by the 4 bytes of an
        // INTEGER.
        ASSERT_EQ(qacBindColumn(stmt_, 0, QAC_SQLT_INTEGER, &out, 99, &ind), 0);
        QacColumn* col = static_cast<QacColumn*>(listGet(stmt_->columns, 0));
        EXPECT_EQ(col->bindPtr, &out);
        EXPECT_EQ(col->bindSize, 4u);
        EXPECT_EQ(col->indicator, &ind);

        // A name used twice is two parameters: bound by position each takes its own value, by
        // name both take the one.
        ASSERT_EQ(qacPrepare(stmt_, "SELECT :a, :b, :a FROM dual", -2), 0) << codGetLastErrorMsg();
        QacUint16 count = 0;
        ASSERT_EQ(qacNumParams(stmt_, &count), 0);
        ASSERT_EQ(count, 3);
        CodInt32 values[3] = {1, 2, 3};
        for (QacUint16 i = 0; i < 3; i++) {
            // The bind keeps the address of values[i], so the array has to live until the last
            // execute that uses it.
            ASSERT_EQ(qacBindParameter(stmt_, i + 1, QAC_PARAM_INPUT, QAC_SQLT_INTEGER, &values[i], 4, 4, nullptr), 0);
        }
        CodInt32 got[3] = {};
        // One pass executes the statement, binds the three columns and fetches the single row into
        // got. It uses EXPECT because ASSERT cannot be used in a function that returns a value.
        auto fetchRow = [&]() {
            EXPECT_EQ(qacExecute(stmt_), 0) << codGetLastErrorMsg();
            for (QacUint16 c = 0; c < 3; c++) {
                EXPECT_EQ(qacBindColumn(stmt_, c, QAC_SQLT_INTEGER, &got[c], 4, nullptr), 0);
            }
            QacUint32 rows = 0;
            EXPECT_EQ(qacFetch(stmt_, &rows), 0) << codGetLastErrorMsg();
            EXPECT_EQ(rows, 1u);
            return std::vector<CodInt32>(got, got + 3);
        };
        EXPECT_EQ(fetchRow(), (std::vector<CodInt32>{1, 2, 3}));
        CodInt32 byName = 9;
        // The name matches items 0 and 2 and redirects both to byName, while item 1 still points
        // to values[1]. Executing again without a new prepare therefore gives 9, 2, 9.
        ASSERT_EQ(qacBindParameterByName(stmt_, "a", QAC_PARAM_INPUT, QAC_SQLT_INTEGER, &byName, 4, 4, nullptr), 0);
        EXPECT_EQ(fetchRow(), (std::vector<CodInt32>{9, 2, 9}));
        // Ends this session so that the next round can connect the same handle to the other
        // server.
        qacDisconnect(conn_);
    }
}

TEST_F(BindTest, ColumnsAreBoundByIndexWithTheirAttribute)
{
    // The count and the list are both set to two columns, as a prepared query would have them; the
    // index range in the error below, [0, 1], follows from that.
    stmt_->attr.columnCount = 2;
    ASSERT_EQ(listCreateWithCb(qacAllocCb, qacFreeCb, &env_->memCallbacks, sizeof(QacColumn), &stmt_->columns), 0);
    for (int i = 0; i < 2; i++) {
        CodPointer item = nullptr;
        ASSERT_EQ(listNewWithCb(stmt_->columns, &item), 0);
        // The attribute check further down expects dataNoTotal to be null until it is set, which
        // this zeroing provides.
        memset(item, 0, sizeof(QacColumn));
    }
    char text[32];
    ASSERT_EQ(qacBindColumn(stmt_, 1, QAC_SQLT_VARCHAR, text, sizeof(text), nullptr), 0);
    QacColumn* col = static_cast<QacColumn*>(listGet(stmt_->columns, 1));
    EXPECT_EQ(col->bindType, QAC_SQLT_VARCHAR);
    EXPECT_EQ(col->bindSize, sizeof(text));
    // Column types are not checked here: fetch decides what a column can become.
    ASSERT_EQ(qacBindColumn(stmt_, 0, QAC_SQLT_JSON + 256, text, 7, nullptr), 0);
    // The type is kept in eight bits. JSON is 35, so 35 + 256 = 291 is stored as 35 again.
    EXPECT_EQ(static_cast<QacColumn*>(listGet(stmt_->columns, 0))->bindType, QAC_SQLT_JSON);
    // XML and JSON column slots hold a locator pointer: rows stand a pointer apart, not the size given.
    QacLobLocator* lobSlots[2] = {};
    for (CodUint32 type : {QAC_SQLT_XML, QAC_SQLT_JSON}) {
        // The size passed is that of the whole array, two pointers, and the size recorded is one.
        ASSERT_EQ(qacBindColumn(stmt_, 0, type, lobSlots, sizeof(lobSlots), nullptr), 0);
        EXPECT_EQ(static_cast<QacColumn*>(listGet(stmt_->columns, 0))->bindSize, sizeof(QacLobLocator*)) << type;
    }

    EXPECT_EQ(qacBindColumn(stmt_, 2, QAC_SQLT_VARCHAR, text, sizeof(text), nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_OUT_OF_INDEX));
    EXPECT_STREQ(codGetLastErrorMsg(), "index 2 is out of [0, 1]");
    EXPECT_EQ(qacBindColumn(nullptr, 0, QAC_SQLT_VARCHAR, text, sizeof(text), nullptr), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INVALID_NULL_PTR));

    CodBool noTotal = COD_FALSE;
    // A size of 4 is refused before the pointer is stored, so dataNoTotal stays null. The next
    // call passes -1 in place of a size and is accepted.
    EXPECT_EQ(qacBindColumnAttrs(stmt_, 1, QAC_BIND_COL_NO_TOTAL, &noTotal, 4), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_BUFFER_SIZE_SMALL));
    EXPECT_STREQ(codGetLastErrorMsg(), "the buffer size of attribute BIND COL NO TOTAL is too small");
    EXPECT_EQ(col->dataNoTotal, nullptr);
    EXPECT_EQ(qacBindColumnAttrs(stmt_, 1, QAC_BIND_COL_NO_TOTAL, &noTotal, -1), 0);
    EXPECT_EQ(col->dataNoTotal, &noTotal);
    // Column and size are valid here, so the error can come only from the attribute number; the
    // call after it has a valid attribute and a bad index.
    EXPECT_EQ(qacBindColumnAttrs(stmt_, 1, static_cast<QacBindColAttr>(1), &noTotal, 8), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_UNKNOWN_ATTR));
    EXPECT_EQ(qacBindColumnAttrs(stmt_, 5, QAC_BIND_COL_NO_TOTAL, &noTotal, 8), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_OUT_OF_INDEX));
}

}  // namespace
