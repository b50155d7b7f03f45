// The export driver's frame: parameter checks before any connection, the mode choice, the login
// user's name, and what a failed export leaves behind.
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/pump/pump_server.h"
#include "cli/session/session_fixture.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "infra/temp_dir.h"
#include "pump/export/exp_context_internal.h"
#include "pump/export/exp_query_internal.h"
#include "pump/export/exp_text_internal.h"
#include "string/oxi_charset.h"

namespace {

// Runs qacExport() on a real pump handle to see which error ends a run and what state remains, and
// calls the driver's helpers for mode, login name and name lists directly. The fixture registers
// the pump's allocate and free functions, creates the handle on the session's environment and
// picks a dump path in a temporary folder. Failures meant to come before connecting use a local
// port where nothing is expected to listen, so a check that came too late would show up as a
// connection error. A run frees the pump's text parameters but keeps its integers, so tests that
// reuse a handle set their texts again.
class ExpDriverTest : public SessionTest {
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        useStatementHandles();
        // Must be set before qacAllocHandle() below, which reaches the pump through these function
        // pointers.
        gQacHandleOps.qacAllocPump = qacAllocPump;
        gQacHandleOps.qacFreePump = qacFreePump;
        ASSERT_EQ(qacAllocHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), env_, &handle_), 0);
        dump_ = dir_ / "exp.dmp";
    }
    void TearDown() override
    {
        // The pump was made on env_, so it is freed before the base class takes the session down.
        EXPECT_EQ(qacFreeHandle(static_cast<QacHandleType>(QAC_HANDLE_PUMP), handle_), 0);
        SessionTest::TearDown();
    }
    QacPump* pump() const { return static_cast<QacPump*>(handle_); }
    void text(QacPumpParam id, const std::string& v)
    {
        // The length is passed explicitly, and the const_cast is there because the setter takes a
        // mutable pointer for every kind of parameter.
        ASSERT_EQ(qacSetPumpParam(handle_, id, const_cast<char*>(v.data()), static_cast<QacInt32>(v.size()), COD_TRUE),
                  0);
    }
    // The 4 is the size of CodInt32 in bytes.
    void integer(QacPumpParam id, CodInt32 v) { ASSERT_EQ(qacSetPumpParam(handle_, id, &v, 4, COD_TRUE), 0); }
    bool dumpExists() const
    {
        struct stat st;
        // lstat() does not follow links, so even a dangling link at the dump's path counts as
        // something left behind.
        return lstat(dump_.c_str(), &st) == 0;
    }

    TempDir dir_;
    std::string dump_;
    QacHandle handle_ = nullptr;
};

TEST_F(ExpDriverTest, NullHandleIsRefused)
{
    CodChar user[] = "U";
    EXPECT_EQ(qacExport(nullptr, "127.0.0.1:1", user, "p"), -1);
    expectError(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
}

TEST_F(ExpDriverTest, ParametersAreCheckedBeforeAnyConnection)
{
    struct Case {
        const char* what;
        bool file;
        int full;  // -1: not set
        const char* owner;
        const char* tables;
        const char* charset;
        CodError code;
        const char* message;
    };
    const Case cases[] = {
        {"no file", false, -1, nullptr, nullptr, nullptr, ERR_QAC_INVALID_PUMP_PARAM_VALUE,
         "invalid value of parameter FILE"},
        {"full and owner", true, 1, "U", nullptr, nullptr, ERR_QAC_CONFLICT_PUMP_MODE, "conflicting modes specified"},
        {"tables and full", true, 1, nullptr, "T", nullptr, ERR_QAC_CONFLICT_PUMP_MODE, "conflicting modes specified"},
        {"tables and owner", true, -1, "U", "T", nullptr, ERR_QAC_CONFLICT_PUMP_MODE, "conflicting modes specified"},
        {"no charset", true, -1, nullptr, nullptr, "NOPE", ERR_QAC_CHARSET_INVALID,
         "invalid charset,the value must be one of ASCII GBK UTF8 ISO88591 GB18030."},
        {"utf16", true, -1, nullptr, nullptr, "UTF16", ERR_QAC_CHARSET_CODE_INVALID,
         "invalid charset code,the value must be one of ASCII GBK UTF8 ISO88591 GB18030."},
        // The checks run in their order: the file, then the modes, then the character set.
        {"no file before conflicting modes", false, 1, "U", nullptr, "NOPE", ERR_QAC_INVALID_PUMP_PARAM_VALUE,
         "invalid value of parameter FILE"},
        {"conflicting modes before the charset", true, 1, nullptr, "T", "NOPE", ERR_QAC_CONFLICT_PUMP_MODE,
         "conflicting modes specified"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Written for every case, with 0 standing for "not set", since a 1 from the case before
        // would survive the run and cause a false conflict.
        integer(QAC_EXP_FULL, c.full < 0 ? 0 : c.full);
        if (c.file) {
            text(QAC_EXP_FILE, dump_);
        }
        if (c.owner != nullptr) {
            text(QAC_EXP_OWNER, c.owner);
        }
        if (c.tables != nullptr) {
            text(QAC_EXP_TABLES, c.tables);
        }
        if (c.charset != nullptr) {
            text(QAC_EXP_CHARACTER_SET, c.charset);
        }
        // The export upper-cases the user text in the caller's buffer, so it needs writable
        // memory. The temporary string lives until the call returns.
        EXPECT_EQ(qacExport(handle_, "127.0.0.1:1", std::string("U").data(), "p"), -1);
        // A depth of one shows that the failed check was reported once, with no further error
        // stacked on it by the cleanup.
        EXPECT_EQ(codGetErrorStackDepth(), 1u);
        expectError(c.code, c.message);
        // The run released everything: texts must be set again, nothing was created.
        EXPECT_EQ(pump()->expContext, nullptr);
        EXPECT_EQ(pump()->hConn, nullptr);
        // A null text proves the release, and is why each case sets all the texts it needs.
        EXPECT_EQ(pumpParamStr(pump(), QAC_EXP_FILE), nullptr);
        EXPECT_EQ(pumpParamStr(pump(), QAC_EXP_OWNER), nullptr);
        EXPECT_FALSE(dumpExists());
    }
}

TEST_F(ExpDriverTest, TablesWithFullZeroAndAValidCharsetPassTheChecks)
{
    // FULL set to 0 counts as not asking for a full export, so it does not conflict with TABLES.
    integer(QAC_EXP_FULL, 0);
    text(QAC_EXP_FILE, dump_);
    text(QAC_EXP_TABLES, "T");
    text(QAC_EXP_CHARACTER_SET, "UTF8");
    // The checks pass; the connection to a closed port is what fails.
    EXPECT_EQ(qacExport(handle_, "127.0.0.1:1", std::string("U").data(), "p"), -1);
    EXPECT_NE(codGetErrorCode(), static_cast<CodError>(ERR_QAC_CONFLICT_PUMP_MODE));
    EXPECT_NE(codGetErrorCode(), static_cast<CodError>(ERR_QAC_CHARSET_INVALID));
    EXPECT_NE(codGetErrorCode(), 0u);
    codCleanError();
    // The dump file is not created until there is a connection, so a failed connect leaves nothing
    // to remove.
    EXPECT_FALSE(dumpExists());
}

TEST_F(ExpDriverTest, ModeFollowsTheParameters)
{
    struct Case {
        int full;
        const char* owner;
        const char* tables;
        CodInt32 rows;
        ExportMode mode;
    };
    // Only the value 1 selects a full export; 2 falls back to the login user like 0. ROWS has no
    // say, as the first two cases show.
    const Case cases[] = {
        {-1, nullptr, nullptr, -1, EXP_MODE_USERS},  // nothing set: the login user
        {-1, nullptr, nullptr, 1, EXP_MODE_USERS},
        {1, nullptr, nullptr, -1, EXP_MODE_FULL},
        {0, "U", nullptr, -1, EXP_MODE_USERS},
        {0, nullptr, "T", -1, EXP_MODE_TABLES},
        {2, nullptr, nullptr, -1, EXP_MODE_USERS},
    };
    for (const Case& c : cases) {
        // Drops the owner and table texts of the previous case, which would otherwise decide this
        // one.
        pumpRelease(pump());
        integer(QAC_EXP_FULL, c.full < 0 ? 0 : c.full);
        if (c.owner != nullptr) {
            text(QAC_EXP_OWNER, c.owner);
        }
        if (c.tables != nullptr) {
            text(QAC_EXP_TABLES, c.tables);
        }
        if (c.rows >= 0) {
            integer(QAC_EXP_ROWS, c.rows);
        }
        EXPECT_EQ(expChooseMode(pump()), c.mode);
    }
}

TEST(ExpLoginUser, QuotedNamesKeepTheirCaseOthersAreUpperCasedInTheCharacterSet)
{
    struct Case {
        const char* user;
        CodUint16 charset;
        const char* name;
    };
    // A name counts as quoted only with a quote at both ends and at least two characters. So a
    // pair of quotes gives an empty name, while a lone quote or one opening quote is ordinary text
    // and is upper-cased with the rest.
    const Case cases[] = {
        {"\"MixedCase\"", UTF8, "MixedCase"},
        {"demo", UTF8, "DEMO"},
        {"\"\"", UTF8, ""},
        {"\"", UTF8, "\""},
        {"\"a", UTF8, "\"A"},
        {"a\"b\"", UTF8, "A\"B\""},
        // A GBK character whose trail byte is a letter stays that character; the letter after it
        // is upper-cased.
        {"\x81\x61\x62", GBK, "\x81\x61\x42"},
        {"\"\x81\x61\x62\"", GBK, "\x81\x61\x62"},
        {"\xc3\xa9t\xc3\xa9", UTF8, "\xc3\x89T\xc3\x89"},
    };
    for (const Case& c : cases) {
        // Left uninitialised, so the comparison also depends on the function writing the
        // terminator.
        CodChar out[DUMP_NAME_SIZE];
        expLoginUserName(c.user, c.charset, out);
        EXPECT_STREQ(out, c.name) << c.user;
        // The export hands the caller's own text back upper-cased, a quoted one unchanged.
        std::string own = c.user;
        expUpperUserText(own.data(), c.charset);
        // Repeats the quoting rule independently. The name loses its quotes but the caller's text
        // keeps them, so "MixedCase" in quotes must come back unchanged.
        bool quoted = own.size() >= 2 && own.front() == '"' && own.back() == '"';
        EXPECT_EQ(own, quoted ? std::string(c.user) : std::string(c.name)) << c.user;
    }
    CodChar out[DUMP_NAME_SIZE];
    // An overlong login name is cut to 67 characters plus the terminator rather than refused.
    expLoginUserName(std::string(100, 'u').c_str(), UTF8, out);
    EXPECT_EQ(std::string(out), std::string(67, 'U'));
}

// A list of n distinct names N0,N1,...
std::string namesUpTo(int n)
{
    std::string list;
    for (int i = 0; i < n; ++i) {
        list += (i == 0 ? "" : ",") + std::string("N") + std::to_string(i);
    }
    return list;
}

// The owner and table lists: names compared by bytes, duplicates dropped, kept sorted, and at
// most 1024 of them with nothing after the 1024th.
TEST(ExpNameList, NamesAreSortedWithoutDuplicatesAndTheListEndsAtTheLimit)
{
    struct Case {
        std::string list;
        CodError code;  // 0: taken
        std::vector<std::string> names;
    };
    // An empty names list means that only the count of 1024 is checked. Once 1024 names are taken,
    // a repeated N5 or even a bare comma is too much, whereas "A,A," before 1023 others still
    // makes 1024 distinct names.
    const Case cases[] = {
        {"a,b,a", 0, {"a", "b"}},
        {"T1,t1,SCOTT.T1", 0, {"SCOTT.T1", "T1", "t1"}},
        {"B,A,B,A", 0, {"A", "B"}},
        {namesUpTo(1024), 0, {}},
        {namesUpTo(1024) + ",N5", ERR_QAC_TOO_MANY_PUMP_OBJ, {}},
        {namesUpTo(1024) + ",", ERR_QAC_TOO_MANY_PUMP_OBJ, {}},
        {namesUpTo(1025), ERR_QAC_TOO_MANY_PUMP_OBJ, {}},
        {"A,A," + namesUpTo(1023), 0, {}},  // repeats before the limit take no place
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.list.substr(0, 40));
        // The entries point into c.list instead of owning their text, so the list must stay alive
        // and unchanged while they are read.
        std::vector<CodText> index;
        CodResult rc = expSplitNameList(c.list, "users", &index);
        if (c.code != 0) {
            EXPECT_EQ(rc, -1);
            EXPECT_EQ(codGetErrorCode(), c.code);
            EXPECT_STREQ(codGetLastErrorMsg(), "too many users for export");
            codCleanError();
            // A refused list leaves nothing defined to compare, so the case ends once its error is
            // checked and cleared.
            continue;
        }
        ASSERT_EQ(rc, 0) << codGetLastErrorMsg();
        std::vector<std::string> got;
        for (const CodText& t : index) {
            // An entry ends at a comma of the list, not at a terminator, so it is copied by its
            // length.
            got.emplace_back(t.str, t.len);
        }
        if (!c.names.empty()) {
            EXPECT_EQ(got, c.names);
        } else {
            EXPECT_EQ(got.size(), 1024u);
        }
        // std::string compares bytes as unsigned values, which is the order required here: "T1"
        // comes before "t1".
        EXPECT_TRUE(std::is_sorted(got.begin(), got.end()));
    }
    // The owner list a users export puts into its queries.
    const std::string text = "a,b,a";  // the index points into it
    std::vector<CodText> index;
    ASSERT_EQ(expSplitNameList(text, "users", &index), 0);
    // exportConcatUsers() takes C strings, so the entries are copied into terminated ones. The
    // pointers are taken after the vector is complete, because growing it could move the strings.
    std::vector<std::string> owners;
    for (const CodText& t : index) {
        owners.emplace_back(t.str, t.len);
    }
    const CodChar* ptrs[] = {owners[0].c_str(), owners[1].c_str()};
    std::vector<CodChar> buf(EXP_SQL_BUF_SIZE);
    // Starts with length 0 over the caller's buffer; the function adds the parentheses, quotes and
    // commas and updates the length.
    CodText list = {buf.data(), 0, 0};
    ASSERT_EQ(exportConcatUsers(ptrs, 2, &list), 0);
    EXPECT_EQ(std::string(list.str, list.len), "('a','b')");
}

TEST_F(ExpDriverTest, ServerWithoutAReleaseWordIsRefusedAndNoDumpIsLeft)
{
    text(QAC_EXP_FILE, dump_);
    ZorTestServer& server = pumpServer();
    // Here the login itself is meant to work, so the refusal comes with a connection already open,
    // and the null checks below show that it was closed and its environment and context freed.
    EXPECT_EQ(qacExport(handle_, hostOf(server).c_str(), std::string(kNoReleaseUser).data(), kNoReleasePassword), -1);
    expectError(ERR_QAC_VERSION_MISMATCH, "tool version mismatch");
    EXPECT_FALSE(dumpExists());
    EXPECT_EQ(pump()->hConn, nullptr);
    EXPECT_EQ(pump()->hOwnEnv, nullptr);
    EXPECT_EQ(pump()->expContext, nullptr);
}

TEST_F(ExpDriverTest, AnExportThatFailsBeforeItsRunLogWritesNoOutcomeLines)
{
    text(QAC_EXP_FILE, dump_);
    text(QAC_EXP_LOG_PATH, dir_.path());
    text(QAC_EXP_LOG_LEVEL, "INFO");
    // Obtained before the capture starts, so that anything printed while the server is being
    // prepared is not counted as the export's output.
    const std::string host = hostOf(pumpServer());
    testing::internal::CaptureStdout();
    EXPECT_EQ(qacExport(handle_, host.c_str(), std::string(kNoReleaseUser).data(), kNoReleasePassword), -1);
    // Ends the capture before the checks, so that their own failure messages still reach the
    // console.
    std::string out = testing::internal::GetCapturedStdout();
    expectError(ERR_QAC_VERSION_MISMATCH, "tool version mismatch");
    EXPECT_EQ(out, "");
    // A log path and level are set, so the missing file shows that the run failed before its log
    // was opened, not that logging was off.
    EXPECT_FALSE(std::filesystem::exists(dir_ / "exp.log"));
}

TEST_F(ExpDriverTest, PasswordLongerThanTheConnectionKeepsIsRefusedBeforeConnecting)
{
    text(QAC_EXP_FILE, dump_);
    // 128 characters must already be refused. The overflow error, in place of a connection error,
    // shows that the length is checked first.
    std::string password(128, 'p');
    EXPECT_EQ(qacExport(handle_, "127.0.0.1:1", std::string("DEMO").data(), password.c_str()), -1);
    expectError(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
}

}  // namespace
