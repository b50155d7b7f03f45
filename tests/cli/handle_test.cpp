// The generic handle entry points, the version texts, the error rows of the client band and the
// reading of the last error.
#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <cctype>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>

#include "cli_fixture.h"
#include "oxi_inc.h"

namespace {

class HandleTest : public CliTest {};

// Walks the handle kinds through the generic entry points and shows that the kind passed in is
// checked against the record itself, so a wrong kind is refused instead of being freed as
// something else.
TEST_F(HandleTest, AllocatesAndFreesEveryKind)
{
    QacHandle env = nullptr;
    ASSERT_EQ(qacAllocHandle(QAC_HANDLE_ENV, nullptr, &env), 0);
    EXPECT_EQ(static_cast<QacEnv*>(env)->type, QAC_HANDLE_ENV);
    QacHandle conn = nullptr;
    ASSERT_EQ(qacAllocHandle(QAC_HANDLE_DBC, env, &conn), 0);
    EXPECT_EQ(static_cast<QacConnection*>(conn)->env, env);

    // Starts as a non-null address, so the null expected below must have been written by the call.
    // Kind 4 succeeds without producing a handle.
    QacHandle none = &conn;
    EXPECT_EQ(qacAllocHandle(static_cast<QacHandleType>(4), env, &none), 0);
    EXPECT_EQ(none, nullptr);

    // Freeing a record as another kind is refused and leaves both intact.
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_ENV, conn), -1);
    expectError(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected QAC_HANDLE_ENV");
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_DBC, env), -1);
    expectError(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected QAC_HANDLE_DBC");

    // The connection is freed before the environment it points to. The count of environments then
    // returns to zero, which also shows that the refused calls above freed nothing.
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_DBC, conn), 0);
    EXPECT_EQ(qacFreeHandle(QAC_HANDLE_ENV, env), 0);
    EXPECT_EQ(gClientEnv.envCount, 0u);
    // A null handle is accepted before its kind is looked at: even 9, which is refused below with
    // a non-null handle, returns 0 here.
    for (CodUint32 type : {1u, 2u, 3u, 4u, 5u, 9u}) {
        EXPECT_EQ(qacFreeHandle(static_cast<QacHandleType>(type), nullptr), 0) << type;
    }
}

TEST_F(HandleTest, ArgumentErrors)
{
    EXPECT_EQ(qacAllocHandle(QAC_HANDLE_ENV, nullptr, nullptr), -1);  // the null output wins
    expectError(ERR_QAC_ALLOC_HANDLE_INVALID, "allocate invalid handler");
    // Both arguments are wrong here, and the message names the output pointer, not the unknown
    // kind 9. The same kind with a valid output gives the other error below.
    EXPECT_EQ(qacAllocHandle(static_cast<QacHandleType>(9), nullptr, nullptr), -1);
    expectError(ERR_QAC_ALLOC_HANDLE_INVALID, "allocate invalid handler");
    QacHandle h = nullptr;
    EXPECT_EQ(qacAllocHandle(static_cast<QacHandleType>(9), nullptr, &h), -1);
    expectError(ERR_QAC_UNKNOWN_HANDLE_TYPE, "failed to allocate handler, unknown type 9");
    // Supplies nothing but a non-null address, because a null handle would be accepted whatever
    // its kind.
    int dummy = 0;
    EXPECT_EQ(qacFreeHandle(static_cast<QacHandleType>(9), &dummy), -1);
    expectError(ERR_QAC_FREE_UNKNOWN_HANDLE, "failed to free handler, unknown type 9");

    QacEnv* env = newEnv();
    QacConnection* conn = newConn(env);
    EXPECT_EQ(qacAllocHandle(QAC_HANDLE_DBC, conn, &h), -1);  // a connection is no environment
    expectError(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected QAC_HANDLE_ENV");
    qacFreeConn(conn);
    qacFreeEnv(env);
}

// The operation table decides whether these kinds work: with an empty entry the call fails as not
// implemented, and with a function in place it is forwarded.
TEST_F(HandleTest, StatementsAndPumpsNeedTheirOwnCode)
{
    QacEnv* env = newEnv();
    QacConnection* conn = newConn(env);
    // Pointing the handle at itself gives it a recognisable non-null value, so a failed call that
    // stored anything, even null, would be noticed.
    QacHandle h = &h;
    EXPECT_EQ(qacAllocHandle(static_cast<QacHandleType>(5), env, &h), -1);
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"data pump\" has not been implemented yet");
    EXPECT_EQ(qacAllocHandle(QAC_HANDLE_STMT, conn, &h), -1);
    expectError(ERR_CMM_NOT_IMPLEMENTED, "feature \"statement handle\" has not been implemented yet");
    EXPECT_EQ(h, static_cast<QacHandle>(&h));  // nothing stored on failure

    // Once the code is there, both entry points reach it.
    static QacHandle gotInput;
    static int freed;
    // Stands in for the real operation. It records its input and hands the environment back as the
    // new handle, so the test can see both the argument passed on and the result stored.
    gQacHandleOps.qacAllocPump = [](QacEnv* e, QacHandle* out) -> QacResult {
        gotInput = e;
        *out = e;
        return 0;
    };
    gQacHandleOps.qacFreePump = [](QacHandle) -> QacResult {
        freed++;
        return 0;
    };
    ASSERT_EQ(qacAllocHandle(static_cast<QacHandleType>(5), env, &h), 0);
    EXPECT_EQ(gotInput, env);
    // Frees through the stub, which only counts the call, so the environment that h refers to is
    // still intact for its own release below.
    EXPECT_EQ(qacFreeHandle(static_cast<QacHandleType>(5), h), 0);
    EXPECT_EQ(freed, 1);
    qacFreeConn(conn);
    qacFreeEnv(env);
}

TEST_F(HandleTest, VersionTexts)
{
    EXPECT_STREQ(qacGetVersion(), oxiGetVersion());
    std::string driver = qacGetClientDriver();
    // The text after the first blank must be exactly the last word, so the driver name has a
    // single blank in it, and the loop below requires upper-case letters everywhere else.
    size_t blank = driver.find(' ');
    ASSERT_NE(blank, std::string::npos);
    EXPECT_EQ(driver.substr(blank + 1), "DRIVER");
    for (char c : driver) {
        // The cast matters because isupper is undefined for negative values other than EOF, which
        // a plain char can hold.
        EXPECT_TRUE(c == ' ' || isupper(static_cast<unsigned char>(c))) << driver;
    }
    // The software version ends with the architecture of the machine the library runs on natively.
    struct utsname host;
    ASSERT_EQ(uname(&host), 0);
    const std::string version = qacGetSoftwareVersion();
    const std::string arch = std::string(" ") + host.machine;
    // Keeps the subtraction below from wrapping round: with a text shorter than the suffix, substr
    // would be given a huge start position and throw.
    ASSERT_GE(version.size(), arch.size());
    EXPECT_EQ(version.substr(version.size() - arch.size()), arch) << version;
}

TEST_F(HandleTest, ErrorRowsOfTheClientBand)
{
    // The codes run from 8001 to 8077, which is 77 values, and 8038 is left out, giving 76.
    // Together with the range and uniqueness checks, this means that each other code in the band
    // has a row.
    ASSERT_EQ(codGetQacErrCount(), 76u);
    std::set<CodUint32> codes;
    for (CodUint32 i = 0; i < codGetQacErrCount(); i++) {
        const CodErrDef& row = gQacErrDef[i];
        EXPECT_GE(row.code, 8001u);
        EXPECT_LE(row.code, 8077u);
        EXPECT_EQ(std::string(row.name).rfind("ERR_QAC_", 0), 0u) << row.name;
        EXPECT_TRUE(codes.insert(row.code).second) << row.code;
        // Strictly ascending order is part of what the table promises, so a new row has to go in
        // at its place by code and not at the end.
        if (i > 0) {
            EXPECT_GT(row.code, gQacErrDef[i - 1].code);
        }
    }
    EXPECT_EQ(codes.count(8038), 0u);
    struct Case {
        CodUint32 code;
        const char* name;
        const char* fmt;
    };
    const Case cases[] = {
        {8001, "ERR_QAC_UNKNOWN_HANDLE_TYPE", "failed to allocate handler, unknown type %u"},
        {8012, "ERR_QAC_DISCONNECTION", "connection has been disconnected"},
        {8041, "ERR_QAC_CHARSET_CODE_INVALID",
         "invalid charset code,the value must be one of ASCII GBK UTF8 ISO88591 GB18030."},
        {8046, "ERR_QAC_BOUND_TOO_LARGE",
         "partition bound value '%s' is invalid, expected size not more than %u, actual size is %u"},
        {8074, "ERR_QAC_VERSION_MISMATCH", "tool version mismatch"},
        {8077, "ERR_QAC_XA_INVALID_FLAG", "XA: invalid flag"},
    };
    // Each sample is looked up by code, not by index, because the gap at 8038 shifts the rows
    // after it against their codes.
    for (const Case& c : cases) {
        const CodErrDef* found = nullptr;
        for (CodUint32 i = 0; i < codGetQacErrCount(); i++) {
            if (gQacErrDef[i].code == c.code) {
                found = &gQacErrDef[i];
            }
        }
        ASSERT_NE(found, nullptr) << c.code;
        EXPECT_STREQ(found->name, c.name);
        EXPECT_STREQ(found->fmt, c.fmt);
    }
}

// Pins down the smallest buffers that are accepted and which outputs are already filled when one
// of them is too small.
TEST_F(HandleTest, DiagRecCopiesIntoCallerBuffers)
{
    COD_RAISE(ERR_QAC_TXN_ISOLATION_INVALID, "%s", "twenty characters ok");  // 20 characters
    CodTextPos where = {3, 14, 0};
    codSetPos(where);

    QacInt32 code = 0;
    QacInt32 indicator = 0;
    char message[32];
    char state[8];
    QacTextPos pos = {0, 0};
    // The message has 20 characters and needs 21 bytes with its terminator, so 20 is one too few.
    // The code and the length are still delivered, which lets a caller learn the size to allocate
    // and try again.
    EXPECT_EQ(qacGetDiagRec(&code, message, 20, &indicator, state, 6, &pos), -1);
    EXPECT_EQ(code, 8039);
    EXPECT_EQ(indicator, 20);
    EXPECT_EQ(pos.line, 0);  // not written after the failure
    // The failure itself is now the newest error.
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_BUFFER_SIZE_SMALL));
    EXPECT_STREQ(codGetLastErrorMsg(), "the buffer size of error message is too small");
    codCleanError();

    // Raised a second time because the refused call replaced the original error with its own,
    // leaving nothing of it to read.
    COD_RAISE(ERR_QAC_TXN_ISOLATION_INVALID, "%s", "twenty characters ok");
    codSetPos(where);
    ASSERT_EQ(qacGetDiagRec(&code, message, 21, &indicator, state, 6, &pos), 0);
    EXPECT_STREQ(message, "twenty characters ok");
    EXPECT_STREQ(state, oxeGetSqlState(8039));
    EXPECT_EQ(pos.line, 3);
    EXPECT_EQ(pos.column, 14);

    // An SQL state is five characters plus a terminator, so 5 is one byte short where 6 was enough
    // above. The null message buffer with length 0 is no error, as the next call with null for all
    // outputs confirms.
    EXPECT_EQ(qacGetDiagRec(nullptr, nullptr, 0, nullptr, state, 5, nullptr), -1);
    expectError(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of sql state is too small");
    EXPECT_EQ(qacGetDiagRec(nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr), 0);
}

// A negative buffer length is a buffer too small, never a huge one: nothing is copied.
TEST_F(HandleTest, DiagRecRefusesNegativeBufferLengths)
{
    // One row per buffer and negative length. The smallest 32-bit value is included because a
    // length converted to unsigned, or negated, would go wrong there.
    const struct {
        QacInt32 messageLen;
        QacInt32 stateLen;
        const char* what;
    } cases[] = {
        {-1, 6, "error message"},
        {INT32_MIN, 6, "error message"},
        {64, -1, "sql state"},
        {64, INT32_MIN, "sql state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.messageLen) + ":" + std::to_string(c.stateLen));
        COD_RAISE(ERR_QAC_TXN_ISOLATION_INVALID, "%s", "twenty characters ok");
        char message[4];
        char state[4];
        // Filled with a known letter so that even a single copied byte, or a terminator, would
        // show up in the comparison below.
        memset(message, 'z', sizeof message);
        memset(state, 'z', sizeof state);
        QacInt32 indicator = 0;
        // Just the buffer under test is passed and the other one is null, so the refusal can come
        // from no other argument.
        EXPECT_EQ(qacGetDiagRec(nullptr, c.messageLen < 0 ? message : nullptr, c.messageLen, &indicator,
                                c.stateLen < 0 ? state : nullptr, c.stateLen, nullptr),
                  -1);
        expectError(ERR_QAC_BUFFER_SIZE_SMALL, ("the buffer size of " + std::string(c.what) + " is too small").c_str());
        // Built with an explicit size because the untouched array has no terminator.
        EXPECT_EQ(std::string(message, sizeof message), "zzzz");
        EXPECT_EQ(std::string(state, sizeof state), "zzzz");
        codCleanError();
    }
}

TEST_F(HandleTest, LastErrorReadsWithoutClearing)
{
    // Each output is optional, so a call that asks for nothing must simply return.
    qacGetLastError(nullptr, nullptr, nullptr, nullptr);
    QacHandle h = nullptr;
    EXPECT_EQ(qacAllocHandle(static_cast<QacHandleType>(7), nullptr, &h), -1);
    QacInt32 code = 0;
    QacChar* message = nullptr;
    const QacChar* state = nullptr;
    // Starts at -1 so that the zero expected below has to be written by the call. This error was
    // raised without a text position.
    QacTextPos pos = {-1, -1};
    qacGetLastError(&code, &message, &state, &pos);
    EXPECT_EQ(code, 8001);
    EXPECT_STREQ(message, "failed to allocate handler, unknown type 7");
    EXPECT_STREQ(state, "HY000");
    EXPECT_EQ(pos.line, 0);
    // Reading leaves the error in place, unlike qacGetDiagRec with too small a buffer, which
    // replaces it with an error of its own.
    EXPECT_EQ(codGetErrorCode(), 8001u);
}

}  // namespace
