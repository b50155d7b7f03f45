// The pump handle: allocation through the generic handle calls, the parameters with their limits,
// what a release keeps, the check of the server's release and the messages shown to the caller.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "cli/pump/pump_fixture.h"
#include "infra/error_fixture.h"
#include "infra/temp_dir.h"
#include "adr/oxi_log.h"
#include "pump/export/exp_context_internal.h"
#include "pump/import/imp_context_internal.h"
#include "pump/pump_internal.h"
#include "qac_handle_internal.h"
#include "string/oxi_charset.h"
#include "support/scoped_locale.h"

namespace {

// Exercises the pump's local side without needing a server: parameter storage, release, the
// version word check, message texts and their charsets, secret masking and the run log. The handle
// tests share the handle that PumpParamTest allocates in SetUp and frees in TearDown, so each
// starts from fresh parameters. The message tests register a callback that collects into shown_
// and hang a hand-made export or import context on the pump, which has to be detached again before
// the handle is freed. Failures are read from the error stack, which is emptied between checks so
// that one case does not colour the next. The run log tests change process-wide logger state and
// restore it afterwards.
class PumpHandleTest : public PumpParamTest {};

TEST_F(PumpHandleTest, NewHandleHasBothFullFlagsPresetAndNothingElse)
{
    for (CodUint32 id = 0; id < __QAC_PUMP_PARAM_COUNT__; ++id) {
        const PumpParam& p = pump()->params[id];
        // Preset means that the slot already has the INTEGER type, not that the flag is on: its
        // value is still 0 and it does not count as set by the user.
        bool preset = id == QAC_EXP_FULL || id == QAC_IMP_FULL;
        EXPECT_EQ(p.type, preset ? PUMP_PARAM_INTEGER : PUMP_PARAM_UNSET) << id;
        EXPECT_EQ(p.value.vInt64, 0) << id;
        EXPECT_FALSE(p.isUserSet) << id;
    }
    EXPECT_FALSE(qacIsPumpWithWarning(handle_));
    EXPECT_FALSE(isSqlMode(pump()));
}

TEST_F(PumpHandleTest, AHandleOfAnotherKindIsNeverTakenForAPump)
{
    // A real handle of another kind, so that the refusals below have to come from a check of the
    // kind and not from a null test.
    QacEnv* env = nullptr;
    ASSERT_EQ(qacAllocEnv(&env), 0);
    auto pumpType = static_cast<QacHandleType>(QAC_HANDLE_PUMP);
    // The free must fail before it releases anything, because env is passed to further calls and
    // finally freed by qacFreeEnv.
    EXPECT_EQ(qacFreeHandle(pumpType, env), -1);
    expectError(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected QAC_HANDLE_PUMP");
    CodInt32 one = 1;
    EXPECT_EQ(qacSetPumpParam(env, QAC_EXP_ROWS, &one, 4, COD_TRUE), -1);
    expectError(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected QAC_HANDLE_PUMP");
    // The expected error is the one about the handle, so the kind has to be checked before the
    // address matters. The temporary string gives a writable user name and lives until the call
    // has returned.
    EXPECT_EQ(qacExport(env, "127.0.0.1:1", std::string("U").data(), "p"), -1);
    expectError(ERR_QAC_INPUT_HANDLE_INVALID, "invalid input handle, expected QAC_HANDLE_PUMP");
    // Unlike the setter and the export, this query answers false for a foreign handle and records
    // no error.
    EXPECT_FALSE(qacIsPumpWithWarning(env));
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
    // This call returns no result, and whatever it may record is cleared below without being
    // checked. The point is that env can still be freed normally.
    qacSetMessageCallback(env, nullptr, nullptr);
    codCleanError();
    qacFreeEnv(env);  // untouched by the calls above
    // Null is told apart from a wrong kind: setting a parameter reports a null pointer, while
    // freeing null succeeds and does nothing.
    EXPECT_EQ(qacSetPumpParam(nullptr, QAC_EXP_ROWS, &one, 4, COD_TRUE), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    EXPECT_EQ(qacFreeHandle(pumpType, nullptr), 0);
}

TEST_F(PumpHandleTest, TextUpTo8192BytesIsStoredLongerFailsAndKeepsTheOldValue)
{
    std::string max(PUMP_PARAM_STR_MAX, 'f');
    ASSERT_EQ(setText(QAC_EXP_FILE, max), 0);
    // Kept to compare addresses further down, where a shorter text must land in this same buffer.
    CodChar* buf = pump()->params[QAC_EXP_FILE].value.vStr;
    EXPECT_EQ(std::string(pumpParamStr(pump(), QAC_EXP_FILE)), max);
    // bufLen counts the terminator: 8192 bytes of text and one zero byte make 8193.
    EXPECT_EQ(pump()->params[QAC_EXP_FILE].bufLen, 8193u);
    EXPECT_EQ(pump()->params[QAC_EXP_FILE].type, PUMP_PARAM_CHAR);

    // One byte over the limit. The length has to be checked before the old buffer is touched, or
    // the earlier text would be lost.
    EXPECT_EQ(setText(QAC_EXP_FILE, std::string(PUMP_PARAM_STR_MAX + 1, 'g')), -1);
    expectError(ERR_QAC_INVALID_PUMP_PARAM, "invalid pump parameter value");
    EXPECT_EQ(std::string(pumpParamStr(pump(), QAC_EXP_FILE)), max);

    // A negative length is refused the same way.
    EXPECT_EQ(qacSetPumpParam(handle_, QAC_EXP_FILE, const_cast<char*>("x"), -1, COD_TRUE), -1);
    expectError(ERR_QAC_INVALID_PUMP_PARAM, "invalid pump parameter value");

    // A second value reuses the buffer; the text needs no terminator of its own.
    const char raw[] = {'a', 'b', 'c', 'Z'};
    // The array has no terminator and a fourth byte 'Z' beyond the given length of 3, so copying
    // by anything but the length would not give "abc".
    ASSERT_EQ(qacSetPumpParam(handle_, QAC_EXP_FILE, const_cast<char*>(raw), 3, COD_FALSE), 0);
    EXPECT_EQ(pump()->params[QAC_EXP_FILE].value.vStr, buf);
    EXPECT_STREQ(pumpParamStr(pump(), QAC_EXP_FILE), "abc");
    // The first call set the mark with COD_TRUE, and the later COD_FALSE leaves it standing.
    EXPECT_TRUE(pump()->params[QAC_EXP_FILE].isUserSet);  // never cleared
}

TEST_F(PumpHandleTest, IntegersAreReadByTheirLength)
{
    // The rows run in order on one handle, so stored is the value after the call even when the
    // call is refused: the last three rows still expect the 1 left by the 8-byte row.
    struct Case {
        QacInt32 len;
        uint64_t raw;
        QacResult rc;
        CodInt32 stored;
    };
    // Each length picks the low bytes of raw. One byte of 0x1FF is 0xFF and is stored as 255, not
    // -1; two bytes of 0x12345 give 0x2345; four bytes of ones fill the whole 32-bit value and
    // read as -1.
    const Case cases[] = {
        {1, 0x1FFull, 0, 0xFF},
        {2, 0x12345ull, 0, 0x2345},
        {4, 0xFFFFFFFFull, 0, -1},
        {8, 0x0000000700000001ull, 0, 1},  // only the low 32 bits
        {3, 5, -1, 1},                      // refused, the old value stays
        {-4, 5, -1, 1},
        {0, 5, -1, 1},
    };
    for (const Case& c : cases) {
        // A 64-bit variable backs all the lengths, so the 8-byte read stays inside it. The shorter
        // reads find the low bytes at its address because the host is little-endian.
        uint64_t v = c.raw;
        EXPECT_EQ(qacSetPumpParam(handle_, QAC_EXP_ROWS, &v, c.len, COD_FALSE), c.rc) << c.len;
        if (c.rc != 0) {
            expectError(ERR_QAC_INVALID_PUMP_PARAM, "invalid pump parameter value");
        }
        EXPECT_EQ(pumpParamInt(pump(), QAC_EXP_ROWS), c.stored) << c.len;
    }
    // The calls above passed COD_FALSE, so storing a value does not by itself mark the parameter
    // as set by the user.
    EXPECT_FALSE(pump()->params[QAC_EXP_ROWS].isUserSet);
}

TEST_F(PumpHandleTest, AnIdOf20OrMoreStoresNothing)
{
    PumpParam before[__QAC_PUMP_PARAM_COUNT__];
    // A byte copy of the whole array, so that a stray write into any slot shows up, not just a
    // change to one chosen parameter.
    memcpy(before, pump()->params, sizeof(before));
    CodInt32 v = 7;
    // An unknown id is ignored silently: the call returns 0 and records no error, so a caller
    // cannot tell from the result that nothing was stored.
    EXPECT_EQ(qacSetPumpParam(handle_, static_cast<QacPumpParam>(20), &v, 4, COD_TRUE), 0);
    EXPECT_EQ(qacSetPumpParam(handle_, static_cast<QacPumpParam>(1000), &v, 4, COD_TRUE), 0);
    EXPECT_EQ(memcmp(before, pump()->params, sizeof(before)), 0);
    EXPECT_EQ(codGetErrorCode(), 0);
}

TEST_F(PumpHandleTest, SqlModeNeedsTheCallersMarkAndTheValueOne)
{
    CodInt32 one = 1;
    // The value is 1 here but the user mark is missing, which is not enough for SQL mode.
    ASSERT_EQ(qacSetPumpParam(handle_, QAC_EXP_SQL, &one, 4, COD_FALSE), 0);
    EXPECT_FALSE(isSqlMode(pump()));
    ASSERT_EQ(qacSetPumpParam(handle_, QAC_EXP_SQL, &one, 4, COD_TRUE), 0);
    EXPECT_TRUE(isSqlMode(pump()));
    CodInt32 two = 2;
    // The mark from the call before is still set, so it is the value 2 alone that turns SQL mode
    // off.
    ASSERT_EQ(qacSetPumpParam(handle_, QAC_EXP_SQL, &two, 4, COD_FALSE), 0);
    EXPECT_FALSE(isSqlMode(pump()));
}

TEST_F(PumpHandleTest, ReleaseDropsTextsAndKeepsIntegersMarksAndWarningFlag)
{
    ASSERT_EQ(setText(QAC_EXP_FILE, "a.dmp"), 0);
    // Stored without the user mark, to show that the release drops a text whether or not it
    // carries the mark.
    ASSERT_EQ(setText(QAC_IMP_TOUSER, "U", COD_FALSE), 0);
    CodInt32 one = 1;
    ASSERT_EQ(qacSetPumpParam(handle_, QAC_EXP_SQL, &one, 4, COD_TRUE), 0);
    pump()->termWithWarning = COD_TRUE;
    pumpRelease(pump());
    EXPECT_EQ(pumpParamStr(pump(), QAC_EXP_FILE), nullptr);
    EXPECT_EQ(pumpParamStr(pump(), QAC_IMP_TOUSER), nullptr);
    // The type stays CHAR although the text is gone, so code that reads a text parameter after a
    // release has to test the pointer and not the type.
    EXPECT_EQ(pump()->params[QAC_EXP_FILE].type, PUMP_PARAM_CHAR);
    EXPECT_TRUE(pump()->params[QAC_EXP_FILE].isUserSet);
    EXPECT_TRUE(isSqlMode(pump()));
    EXPECT_TRUE(qacIsPumpWithWarning(handle_));
    // A text set again after a run gets a fresh buffer.
    ASSERT_EQ(setText(QAC_EXP_FILE, "b.dmp"), 0);
    EXPECT_STREQ(pumpParamStr(pump(), QAC_EXP_FILE), "b.dmp");
    // Releasing null is allowed and does nothing.
    pumpRelease(nullptr);
}

TEST(PumpVersion, TheServersReleaseWordMustNotSortBeforeTheToolsByBytes)
{
    struct Case {
        const char* info;
        const char* tool;
        bool ok;
    };
    const Case cases[] = {
        {"ZorvelDB Standard Edition Release 1.0.0.0 x86_64", "1.0.0.0", true},  // equal texts pass
        {"server release 1.0.0.1 build", "1.0.0.0", true},
        {"server release 1.0.0 build", "1.0.0.0", false},       // a shorter text sorts first
        {"Debug 2.0 build", "1.0.0.0", true},
        {"DEBUG 1.0.0.1", "1.0.0.1", true},
        {"Release 1.10.0.0", "1.9.0.0", false},                 // bytes, not numbers: '1' < '9'
        {"Release 10.0.0.0", "9.0.0.0", false},
        {"Release 9.0.0.0", "10.0.0.0", true},
        {"Release 0.9.9.9", "1.0.0.0", false},
        {"Release 1.0.0.0-x", "1.0.0.0", true},
        {"Release beta", "1.0.0.0", true},                      // 'b' sorts after '1'
        {"Release", "1.0.0.0", false},                            // no version word
        {"Releases 9.0 Debugger 9.0", "1.0.0.0", false},          // whole words only
        {"Connected to the substitute test server as DEMO", "1.0.0.0", false},
        {"", "1.0.0.0", false},
        {"PreRelease 9 and then Release 1.0.0.0", "1.0.0.0", true},
    };
    // Only the word's first 67 bytes take part.
    const std::string tool(68, '1');
    // The server's word of 80 ones is cut to 67. Against a tool text of 68 ones it is a shorter
    // prefix and sorts first, so the check fails; against 67 ones the two are equal and it passes.
    const std::string longer = "Release " + std::string(80, '1');
    EXPECT_EQ(pumpCheckVersionText(longer.c_str(), tool.c_str()), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_VERSION_MISMATCH));
    codCleanError();
    EXPECT_EQ(pumpCheckVersionText(longer.c_str(), tool.substr(0, 67).c_str()), 0);
    for (const Case& c : cases) {
        // Emptied before each row, so that the code and message checked below come from this row's
        // call.
        codCleanError();
        EXPECT_EQ(pumpCheckVersionText(c.info, c.tool), c.ok ? 0 : -1) << c.info;
        if (!c.ok) {
            EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_VERSION_MISMATCH)) << c.info;
            EXPECT_STREQ(codGetLastErrorMsg(), "tool version mismatch");
        }
    }
    codCleanError();
    EXPECT_STREQ(pumpToolRelease(), "1.0.0.0");
    // The software version the programs print carries the same release.
    EXPECT_NE(std::string(qacGetSoftwareVersion()).find(std::string("Release ") + pumpToolRelease() + " "),
              std::string::npos);
}

class PumpMessageTest : public PumpHandleTest {
protected:
    // The context is the vector given at registration. Each call adds one element holding its own
    // copy of the text, so the tests also see how a message is split into calls.
    static void collect(void* ctx, const QacChar* msg) { static_cast<std::vector<std::string>*>(ctx)->push_back(msg); }
    std::vector<std::string> shown_;
};

TEST_F(PumpMessageTest, MessagesHaveTheirExactShape)
{
    // Without a callback nothing is shown and nothing fails.
    pumpRecordProgress(pump(), "  Exporting views...", COD_FALSE);
    qacSetMessageCallback(handle_, collect, &shown_);
    pumpRecordProgress(pump(), "  Exporting views...", COD_FALSE);
    pumpShowWarning(pump(), 2012, "object does not exist", "select 1");
    QacBatchError be{};
    // rowNum counts from 0 within the batch, and the last argument of the call below is the number
    // of rows before it: 1000 + 0 + 1 is shown as row 1001.
    be.rowNum = 0;
    be.errCode = 1;
    snprintf(be.msg, sizeof(be.msg), "%s", "unique constraint violated");
    pumpShowBatchInsertWarning(pump(), "insert into T values(?)", &be, 1000);
    COD_RAISE(ERR_QAC_CONFLICT_PUMP_MODE, "conflicting modes specified");
    // Showing the error also takes it off the stack, which is why the depth is 0 afterwards.
    pumpShowLastError(pump());
    EXPECT_EQ(codGetErrorStackDepth(), 0u);
    // Progress arrives as two calls, the text and then a line break, while warnings and errors
    // arrive whole with their line break. Codes are padded to five digits, so 2012 becomes 02012.
    // The progress line sent before the callback was registered is absent.
    const std::vector<std::string> expected = {
        "  Exporting views...",
        "\n",
        "  ZOR-02012, object does not exist. sql:select 1\n",
        "  ZOR-00001, unique constraint violated. rownum:1001, sql:insert into T values(?)\n",
        "ZOR-08032, conflicting modes specified.\n",
    };
    EXPECT_EQ(shown_, expected);
}

TEST_F(PumpMessageTest, LastErrorIsCutAt4096Bytes)
{
    qacSetMessageCallback(handle_, collect, &shown_);
    std::string longName(6000, 'n');
    COD_RAISE(ERR_QAC_INVALID_PUMP_PARAM_VALUE, "invalid value of parameter %s", longName.c_str());
    // Built before the error is shown, because pumpShowLastError removes it from the stack.
    std::string full = std::string("ZOR-08025, ") + codGetLastErrorMsg() + ".\n";
    pumpShowLastError(pump());
    ASSERT_EQ(shown_.size(), 1u);
    // One byte of the buffer is kept for the terminator. The min covers the case that the recorded
    // message is itself shorter than the buffer.
    EXPECT_EQ(shown_[0], full.substr(0, std::min<size_t>(full.size(), PUMP_MSG_BUF_SIZE - 1)));
}

TEST(PumpConvArgs, EqualCharsetsKeepTheTextOthersConvertItWhole)
{
    struct Case {
        const char* src;
        CodUint16 from;
        CodUint16 to;
        CodUint32 bufSize;
        QacResult rc;
        const char* out;  // null: the source text itself
    };
    // The character in the tight rows takes three bytes in UTF-8 and two in GBK, so a buffer of 3
    // just holds it with the terminator and a buffer of 2 fails instead of cutting the text.
    const Case cases[] = {
        {"ab \xE4\xB8\xAD", UTF8, UTF8, 1, 0, nullptr},  // no copy at all, whatever the buffer
        {"ab \xE4\xB8\xAD\xE6\x96\x87", UTF8, GBK, 64, 0, "ab \xD6\xD0\xCE\xC4"},
        {"\xD6\xD0 x", GBK, UTF8, 64, 0, "\xE4\xB8\xAD x"},
        {"\xE4\xB8\xAD", UTF8, GBK, 3, 0, "\xD6\xD0"},   // two bytes and the terminator
        {"\xE4\xB8\xAD", UTF8, GBK, 2, -1, ""},
        {"\xFF\xFE", UTF8, GBK, 64, -1, ""},             // no UTF-8 text
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.src);
        codCleanError();
        char buf[64];
        // dest goes in and out: it enters pointing at buf, and with equal charsets the call
        // redirects it to the source text instead of copying.
        CodChar* dest = buf;
        EXPECT_EQ(pumpConvArgs(c.src, &dest, c.bufSize, c.from, c.to), c.rc);
        if (c.rc != 0) {
            EXPECT_NE(codGetErrorCode(), 0);
        } else if (c.out == nullptr) {
            EXPECT_EQ(dest, c.src);
        } else {
            EXPECT_EQ(dest, buf);
            EXPECT_STREQ(dest, c.out);
        }
    }
    codCleanError();
}

// Messages are made in the connection's character set and shown in the one the caller's
// environment had: here UTF-8 on the connection, GBK for the caller.
TEST_F(PumpMessageTest, MessagesOfARunningExportReachTheCallerInItsCharset)
{
    qacSetMessageCallback(handle_, collect, &shown_);
    // Zeroed, so that the fields this test does not fill read as zero or null.
    auto* ctx = static_cast<ExpContext*>(calloc(1, sizeof(ExpContext)));
    ASSERT_NE(ctx, nullptr);
    std::vector<CodChar> sqlBuf(8192);
    // The context borrows the vector's storage, so the vector has to outlive its use.
    ctx->sqlBuf = sqlBuf.data();
    ctx->summary.charset = UTF8;
    ctx->oriEnvCharset = GBK;
    // From here on the pump counts as running an export, and messages are converted from
    // summary.charset to oriEnvCharset.
    pump()->expContext = ctx;

    pumpRecordProgressWithConv(pump(), "  \xE8\xA1\xA8 T", COD_FALSE);
    pumpRecordProgress(pump(), "  \xE8\xA1\xA8 T", COD_FALSE);  // shown as it is
    pumpShowWarning(pump(), 1, "\xE5\x80\xBC", "select '\xE4\xB8\xAD'");
    QacBatchError be{};
    // With no earlier rows this is shown as row 0 + 4 + 1 = 5.
    be.rowNum = 4;
    be.errCode = 2;
    snprintf(be.msg, sizeof(be.msg), "%s", "\xE5\x80\xBC");
    pumpShowBatchInsertWarning(pump(), "insert", &be, 0);
    COD_RAISE(ERR_QAC_INVALID_PUMP_PARAM_VALUE, "invalid value of parameter %s", "\xE4\xB8\xAD");
    pumpShowLastError(pump());
    // A text that does not convert is shown as it was made, and leaves no error behind.
    pumpShowWarning(pump(), 3, "\xFF", "x");
    EXPECT_EQ(codGetErrorStackDepth(), 0u);

    // Equal charsets: nothing to convert.
    ctx->oriEnvCharset = UTF8;
    pumpRecordProgressWithConv(pump(), "\xE4\xB8\xAD", COD_FALSE);
    // Detached before the context is freed, or TearDown would free the handle with a dangling
    // pointer in it.
    pump()->expContext = nullptr;
    free(ctx);

    // The same progress text appears twice: as the GBK bytes B1 ED from the converting call, then
    // with its UTF-8 bytes unchanged from the plain one. Warnings have both the message and the
    // statement converted.
    const std::vector<std::string> expected = {
        "  \xB1\xED T",
        "\n",
        "  \xE8\xA1\xA8 T",
        "\n",
        "  ZOR-00001, \xD6\xB5. sql:select '\xD6\xD0'\n",
        "  ZOR-00002, \xD6\xB5. rownum:5, sql:insert\n",
        "ZOR-08025, invalid value of parameter \xD6\xD0.\n",
        "  ZOR-00003, \xFF. sql:x\n",
        "\xE4\xB8\xAD",
        "\n",
    };
    EXPECT_EQ(shown_, expected);
}

TEST_F(PumpMessageTest, MessagesOfARunningImportReachTheCallerInItsCharset)
{
    qacSetMessageCallback(handle_, collect, &shown_);
    ImpContext ctx{};
    std::vector<CodChar> convBuf(IMP_CONV_BUF_SIZE);
    ctx.sqlConvertBuf = convBuf.data();
    ctx.charsetSwitched = COD_TRUE;
    // The opposite direction to the export test: the text grows, as the two GBK bytes D6 D0 become
    // the three UTF-8 bytes E4 B8 AD.
    ctx.summary.charset = GBK;
    ctx.oriEnvCharset = UTF8;
    pump()->impContext = &ctx;
    pumpRecordProgressWithConv(pump(), "  \xD6\xD0", COD_FALSE);
    pumpShowWarning(pump(), 1, "\xD6\xB5", "x");
    // The context is a local variable, so the handle must let go of it before the test ends.
    pump()->impContext = nullptr;
    // No run, no conversion: the text stays as the caller made it.
    pumpRecordProgressWithConv(pump(), "  \xD6\xD0", COD_FALSE);
    const std::vector<std::string> expected = {
        "  \xE4\xB8\xAD", "\n", "  ZOR-00001, \xE5\x80\xBC. sql:x\n", "  \xD6\xD0", "\n",
    };
    EXPECT_EQ(shown_, expected);
}

TEST(PumpMaskSecret, TheSecretAfterIdentifiedByIsHidden)
{
    struct Case {
        const char* in;
        const char* out;
    };
    // The doubled quote in the first row belongs to the secret, which ends at the closing quote,
    // so PROFILE P survives. The word VALUES is kept and the literal after it is hidden. An
    // unquoted secret ends at the next blank, and identified_by is one name and not the two
    // keywords.
    const Case cases[] = {
        {"CREATE USER \"A\" IDENTIFIED BY \"pw\"\"x\" PROFILE P", "CREATE USER \"A\" IDENTIFIED BY *** PROFILE P"},
        {"create user a identified by values 'a1b2' default", "create user a identified by values *** default"},
        {"CREATE DATABASE LINK L CONNECT TO U IDENTIFIED BY secret USING 'x'",
         "CREATE DATABASE LINK L CONNECT TO U IDENTIFIED BY *** USING 'x'"},
        {"select identified_by from t", "select identified_by from t"},
        {"GRANT SELECT ON T TO U", "GRANT SELECT ON T TO U"},
    };
    char buf[256];
    for (const Case& c : cases) {
        EXPECT_STREQ(pumpMaskSecret(c.in, buf, sizeof(buf)), c.out) << c.in;
    }
}

// The host program's locale may pair 'i' with a dotted capital (Turkish): lower-case keywords are
// still found and the secret still hidden.
TEST(PumpMaskSecret, LowerCaseKeywordsAreFoundUnderTheHostsLocale)
{
    // In such a locale the capital of 'i' is not 'I', so a keyword match through the locale's case
    // rules would miss "identified" and let the secret through.
    ScopedLocale turkish(ScopedLocale::dotlessI());
    if (!turkish.available()) {
        GTEST_SKIP() << "no locale with a dotless i on this system";
    }
    char buf[256];
    EXPECT_STREQ(pumpMaskSecret("create user a identified by secret", buf, sizeof(buf)),
                 "create user a identified by ***");
    EXPECT_STREQ(pumpMaskSecret("alter user a Identified By values 'x'", buf, sizeof(buf)),
                 "alter user a Identified By values ***");
}

TEST_F(PumpMessageTest, WarningsNeverShowTheSecret)
{
    qacSetMessageCallback(handle_, collect, &shown_);
    // Masking has to happen inside the warning itself, since the statement is handed over with its
    // secret in plain text.
    pumpShowWarning(pump(), 1, "failed", "ALTER USER U IDENTIFIED BY topsecret");
    ASSERT_EQ(shown_.size(), 1u);
    EXPECT_EQ(shown_[0], "  ZOR-00001, failed. sql:ALTER USER U IDENTIFIED BY ***\n");
}

TEST(PumpRunLog, PathAndLevelAreChecked)
{
    TempDir dir;
    codCleanError();
    // Without a path there is no run log to start, and that counts as success.
    EXPECT_EQ(pumpInitRunLog(nullptr, "INFO", "%s/exp.log", "%s/exp-%04u%02u%02u%02u%02u%02u.log"), 0);

    // The path exists but is a plain file, so a test for mere existence would not be enough.
    std::string file = dir.write("plain", "x");
    EXPECT_EQ(pumpInitRunLog(file.c_str(), "INFO", "%s/exp.log", "%s/exp-%04u%02u%02u%02u%02u%02u.log"), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INVALID_PARAMETER));
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid parameter, reason: the value of log_path is not a directory");
    codCleanError();

    // Too long and no directory: both recorded, the length first.
    std::string tooLong = "/" + std::string(255, 'p');
    // The slash and 255 letters make 256 bytes, which is already too long. The check goes on after
    // the length and also finds that there is no such directory.
    EXPECT_EQ(pumpInitRunLog(tooLong.c_str(), "INFO", "%s/exp.log", "%s/x.log"), -1);
    ASSERT_EQ(codGetErrorStackDepth(), 2u);
    EXPECT_EQ(codGetSpecifiedError(0)->code, static_cast<CodUint32>(ERR_QAC_INVALID_PARAMETER));
    EXPECT_EQ(codGetSpecifiedError(1)->code, static_cast<CodUint32>(ERR_QAC_INVALID_PARAMETER));
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid parameter, reason: the value of log_path is not a directory");
    // Drops the newest record, so that the length error recorded before it becomes the last one.
    codCleanCurError();
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid parameter, reason: the value of log_path is too long");
    codCleanError();
    // This test has no fixture to clean up after it, so it empties the stack itself.
    while (codGetErrorStackDepth() > 0) {
        codCleanCurError();
    }
}

// Starting the run log switches the process-wide logger: the test puts it back.
class PumpRunLogStart : public CleanErrorTest {
protected:
    void TearDown() override
    {
        // The log file is closed while its folder still exists, since dir_ is destroyed after
        // TearDown.
        oxiCloseRunLog();
        codResetLogCallback();
        codSetLogLevel(level_);
        CleanErrorTest::TearDown();
    }
    // Read when the fixture is constructed, before the test body can start a run log, so it holds
    // the level to go back to.
    CodLogLevel level_ = codGetLogLevel();
    TempDir dir_;
};

TEST_F(PumpRunLogStart, TheLevelMustBeOneOfTheNames)
{
    const char* cur = "%s/exp.log";
    const char* rot = "%s/exp-%04u%02u%02u%02u%02u%02u.log";
    EXPECT_EQ(pumpInitRunLog(dir_.path().c_str(), "LOUD", cur, rot), -1);
    expectError(ERR_CMM_INVALID_PARAMETER,
                "invalid parameter, reason: log_level must be one of [ERROR, WARN, INFO, DEBUG, TRACE]");
    EXPECT_EQ(pumpInitRunLog(dir_.path().c_str(), nullptr, cur, rot), -1);  // a path without a level
    expectError(ERR_CMM_INVALID_PARAMETER,
                "invalid parameter, reason: log_level must be one of [ERROR, WARN, INFO, DEBUG, TRACE]");
    ASSERT_EQ(pumpInitRunLog(dir_.path().c_str(), "info", cur, rot), 0) << codGetLastErrorMsg();
    EXPECT_EQ(codGetLogLevel(), COD_LOG_LEVEL_INFO);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "exp.log"));
}

TEST_F(PumpRunLogStart, ALogThatCannotBeCreatedNamesTheParameter)
{
    // Short enough for the check, too long for the rotated names the run log must be able to make.
    std::string deep = dir_ / std::string(250 - dir_.path().size(), 'd');
    // The path is 250 bytes plus the joining slash, 251 in all, and passes the length check. A
    // rotated name adds "/exp-", 14 digits and ".log", 23 bytes more, and reaches 274. Without
    // this assertion a longer path could fail for the wrong reason.
    ASSERT_LT(deep.size(), 256u);
    ASSERT_TRUE(std::filesystem::create_directory(deep));
    EXPECT_EQ(pumpInitRunLog(deep.c_str(), "INFO", "%s/exp.log", "%s/exp-%04u%02u%02u%02u%02u%02u.log"), -1);
    expectError(ERR_CMM_CREATE_FILE, "failed to create file exp.log, check the value of LOG_PATH");
}


TEST_F(PumpRunLogStart, LevelNamesAndAllAreTakenInAnyCase)
{
    struct Case {
        const char* name;
        int level;  // 0: refused
    };
    // ALL is another name for TRACE. The name has to match whole: the empty text is refused, and
    // so is "INFO " because its trailing blank is not trimmed.
    const Case cases[] = {
        {"ALL", COD_LOG_LEVEL_TRACE}, {"trace", COD_LOG_LEVEL_TRACE}, {"Debug", COD_LOG_LEVEL_DEBUG},
        {"INFO", COD_LOG_LEVEL_INFO}, {"warn", COD_LOG_LEVEL_WARN},   {"eRRoR", COD_LOG_LEVEL_ERROR},
        {"", 0},                      {"VERBOSE", 0},                 {"INFO ", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QacResult rc = pumpInitRunLog(dir_.path().c_str(), c.name, "%s/exp.log", "%s/exp-%04u%02u%02u%02u%02u%02u.log");
        if (c.level == 0) {
            EXPECT_EQ(rc, -1);
            expectError(ERR_CMM_INVALID_PARAMETER,
                        "invalid parameter, reason: log_level must be one of [ERROR, WARN, INFO, DEBUG, TRACE]");
        } else {
            EXPECT_EQ(rc, 0) << codGetLastErrorMsg();
            EXPECT_EQ(codGetLogLevel(), static_cast<CodLogLevel>(c.level));
        }
        // Closed after each row, so that the next call starts the log anew instead of finding it
        // open.
        oxiCloseRunLog();
    }
}

TEST_F(PumpRunLogStart, TheImportsLogHasItsOwnNameAndProgressLinesKeepTheirText)
{
    ASSERT_EQ(pumpInitRunLog(dir_.path().c_str(), "INFO", "%s/imp.log", "%s/imp-%04u%02u%02u%02u%02u%02u.log"), 0)
        << codGetLastErrorMsg();
    // A zeroed pump on the stack is enough here, as recording progress needs neither a callback
    // nor a running context.
    QacPump pump{};
    pumpRecordProgress(&pump, ". importing table T 5 rows", COD_TRUE);
    // Closed before reading, so that the lines are in the file.
    oxiCloseRunLog();
    EXPECT_FALSE(std::filesystem::exists(dir_ / "exp.log"));
    std::ifstream in(dir_ / "imp.log");
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The progress text is the whole line after its head, at INFO without an error number.
    EXPECT_NE(log.find(" [INFO] . importing table T 5 rows\n"), std::string::npos) << log;
}

TEST_F(PumpRunLogStart, WithoutACallbackProgressReachesOnlyTheRunLog)
{
    const char* cur = "%s/exp.log";
    const char* rot = "%s/exp-%04u%02u%02u%02u%02u%02u.log";
    ASSERT_EQ(pumpInitRunLog(dir_.path().c_str(), "INFO", cur, rot), 0) << codGetLastErrorMsg();
    QacPump pump{};  // no callback, no context
    pumpRecordProgress(&pump, "  Exporting views...", COD_TRUE);
    pumpRecordProgress(&pump, "  not logged without the flag", COD_FALSE);
    pumpRecordProgressWithConv(&pump, "  Exporting synonyms...", COD_TRUE);
    // Progress is logged at INFO, so raising the level to WARN while the log is open must suppress
    // the next line although its log flag is set.
    ASSERT_EQ(oxiSetRunLogLevel("WARN"), 0);
    pumpRecordProgress(&pump, "  below the level", COD_TRUE);
    oxiCloseRunLog();
    std::ifstream in(dir_ / "exp.log");
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("  Exporting views..."), std::string::npos) << log;
    EXPECT_NE(log.find("  Exporting synonyms..."), std::string::npos) << log;
    EXPECT_EQ(log.find("not logged"), std::string::npos) << log;
    EXPECT_EQ(log.find("below the level"), std::string::npos) << log;
}

}  // namespace
