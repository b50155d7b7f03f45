// The slow log: the eight-line record, the client forms, the SQL cut at maxSqlLen to whole UTF-8
// characters (other bytes kept), 1998-byte pieces, error 215 without writing, and line breaks written escaped.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/un.h>

#include <cstring>
#include <string>

#include "adr/oxi_slowlog.h"
#include "error/oxi_error_base.h"
#include "infra/temp_dir.h"

#include "cs/oxi_link.h"

namespace {

// 2024-03-05 14:07:09.123456, taken as it is.
constexpr CodDate kStart = 1709647629123456LL;

// Tests change a field of info_ or call setSql, run doSlowLog and compare file() with head() plus
// the statement. info_ holds pointers into the other members, so a test can rewrite addr_ in place
// without setting info_.remote again, but whatever it points info_ at must live until doSlowLog
// returns.
class SlowLogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        path_ = dir_ / "slow.log";
        ASSERT_EQ(oxiInitSlowLog(path_.data()), 0);
        // Clears the error state after the log is opened, so a code read later in the test comes
        // from its own calls.
        codCleanError();
        memset(&addr_, 0, sizeof(addr_));
        addr_.family = AF_INET;
        addr_.saLen = 16;
        addr_.in4.sin_family = AF_INET;
        inet_pton(AF_INET, "10.1.2.3", &addr_.in4.sin_addr);
        info_.executeRowsCount = 12;
        info_.optimizeTime = 250;
        info_.executeTime = 1500000;
        info_.startTime = kStart;
        info_.databaseName = db_;
        info_.sqlId = sqlId_;
        info_.userName = {user_, 5, 0};
        info_.remote = &addr_;
        setSql("select 1 ;");
    }
    void TearDown() override { oxiCloseSlowLog(); }
    // Keeps a copy in sql_ because info_ takes a bare pointer and callers often pass a temporary.
    // The length goes along separately, so it doesn't depend on a terminator. Changing sql_
    // directly would leave info_ with a stale pointer or length.
    void setSql(const std::string& sql)
    {
        sql_ = sql;
        info_.sqlValue = sql_.data();
        info_.sqlValuelen = static_cast<CodUint32>(sql_.size());
    }
    // Builds the text expected before the statement from the SetUp values. Times are in
    // microseconds and printed as seconds with six decimals: 1500000 gives 1.500000 and 250 gives
    // 0.000250. The start time is cut to milliseconds, and of the 16 characters in sqlId_ the
    // first 13 appear. With the default arguments the head is 182 bytes, a number the size tests
    // below rest on.
    std::string head(const std::string& userHost = "scott@10.1.2.3", const std::string& db = "ORCL") const
    {
        return "# TIME: 2024-03-05 14:07:09.123\n# USER_HOST: " + userHost + "\n# DB_NAME: " + db +
               "\n# COST_EXECUTE_TIME: 1.500000\n# COST_OPTIMIZE_TIME: 0.000250\n# ROWS_SENT: 12\n# SQL_ID: "
               "abcdefghijklm\nSQL: ";
    }
    std::string file() const { return readAll(path_); }
    // A record as the file holds it: lines of at most 1998 bytes.
    static std::string lines(const std::string& record)
    {
        std::string out;
        // Each piece gets its own line feed, the last one too: 3000 bytes become 1998 and 1002, or
        // 3002 bytes in the file.
        for (size_t at = 0; at < record.size(); at += 1998) {
            out += record.substr(at, 1998) + "\n";
        }
        return out;
    }

    TempDir dir_;
    std::string path_;
    char db_[5] = "ORCL";
    char sqlId_[17] = "abcdefghijklmXYZ";
    char user_[6] = "scott";
    std::string sql_;
    SocketAddr addr_;
    SlowLogInfo info_{};
};

TEST_F(SlowLogTest, ShortStatementGivesEightLines)
{
    ASSERT_EQ(doSlowLog(&info_, 1000), 0);
    EXPECT_EQ(file(), head() + "select 1 ;\n");
}

TEST_F(SlowLogTest, ClientForms)
{
    struct Case {
        int family;
        const char* addr;
        CodUint32 scope;
        std::string expected;
    };
    // The index is 0 where no interface has this name. The third case then expects the address
    // without a %lo suffix, so the test also holds on such a machine.
    unsigned lo = if_nametoindex("lo");
    const Case cases[] = {
        {AF_UNIX, "", 0, "scott@localhost"},
        {AF_INET6, "fe80::1", 0, "scott@fe80::1"},
        {AF_INET6, "fe80::1", lo, lo != 0 ? "scott@fe80::1%lo" : "scott@fe80::1"},
        {99, "", 0, "scott@"},
    };
    std::string expected;
    for (const Case& c : cases) {
        // Wipes the address of the case before; otherwise an old scope id or address bytes would
        // carry over into the next family.
        memset(&addr_, 0, sizeof(addr_));
        addr_.family = c.family;
        if (c.family == AF_INET6) {
            inet_pton(AF_INET6, c.addr, &addr_.in6.sin6_addr);
            addr_.in6.sin6_scope_id = c.scope;
        }
        ASSERT_EQ(doSlowLog(&info_, 1000), 0);
        expected += head(c.expected) + "select 1 ;\n";
    }
    // Without a remote address the host part is empty, just as for the unknown family 99, and a
    // null database name gives an empty DB_NAME. The records add up in one file, so the final
    // comparison also checks their order.
    info_.remote = nullptr;
    info_.databaseName = nullptr;
    ASSERT_EQ(doSlowLog(&info_, 1000), 0);
    expected += head("scott@", "") + "select 1 ;\n";
    EXPECT_EQ(file(), expected);
}

TEST_F(SlowLogTest, SqlIsCutAtMaxSqlLenToWholeCharacters)
{
    std::string sql;
    while (sql.size() < 5000) {
        sql += "\xe4\xb8\xad";  // three bytes
    }
    setSql(sql);
    // A limit of 100 falls one byte into the 34th three-byte character. That character is dropped
    // whole, which leaves 33 characters, or 99 bytes.
    ASSERT_EQ(doSlowLog(&info_, 100), 0);
    EXPECT_EQ(file(), head() + sql.substr(0, 99) + "\n");
}

TEST_F(SlowLogTest, BytesOutsideUtf8AreKeptAndOnlyACutCharacterIsDropped)
{
    std::string gbk;
    while (gbk.size() < 2400) {
        gbk += "\xd6\xd0";
    }
    struct Case {
        std::string sql;
        CodUint32 maxSqlLen;
        std::string written;
    };
    // In the six-byte case the limit keeps two of the three bytes of the last character, so the
    // text goes back to four bytes; with seven it is whole. The last row has continuation bytes
    // with no lead byte before them: there is no character to drop, and the cut stays at exactly
    // five bytes.
    const Case cases[] = {
        {"select 'caf\xe9' from t where id = 1", 1000, "select 'caf\xe9' from t where id = 1"},
        {"select '\xd6\xd0\xce\xc4' from t", 1000, "select '\xd6\xd0\xce\xc4' from t"},
        {"select '" + gbk + "'", 100000, "select '" + gbk + "'"},
        // Cut inside the UTF-8 character at the end: that character goes, the Latin-1 byte stays.
        {"\xe9 x \xe4\xb8\xad", 6, "\xe9 x "},
        {"\xe9 x \xe4\xb8\xad", 7, "\xe9 x \xe4\xb8\xad"},
        // A statement that ends in a stray byte was not cut: the byte is its own.
        {"abc\xe9", 1000, "abc\xe9"},
        {"ab\x80\x80\x80\x80", 5, "ab\x80\x80\x80"},
    };
    for (const Case& c : cases) {
        // Empties the file while the log still has it open. The comparison below holds only if the
        // next record is written at the file's current end, not at an offset remembered from
        // before.
        ASSERT_EQ(truncate(path_.c_str(), 0), 0);
        setSql(c.sql);
        ASSERT_EQ(doSlowLog(&info_, c.maxSqlLen), 0) << c.sql;
        // Comparing inside EXPECT_TRUE keeps the full raw bytes out of a failure message, which
        // shows the first 40 bytes and the limit instead. The GBK statement makes a record longer
        // than 1998 bytes, hence lines().
        EXPECT_TRUE(file() == lines(head() + c.written)) << c.sql.substr(0, 40) << " / " << c.maxSqlLen;
    }
}

// The log is read by people who must not learn the passwords that statements set.
TEST_F(SlowLogTest, PasswordsSetByTheStatementAreMasked)
{
    struct Case {
        std::string sql;
        CodUint32 maxSqlLen;
        std::string shown;
    };
    // The keywords match in either case and across a line break, and VALUES stays visible while
    // the string after it is masked. A doubled quote does not end a quoted password. The limit of
    // 30 leaves three bytes of the secret, since the text before it takes 27. A name such as
    // identified_by is not the phrase and stays as it is.
    const Case cases[] = {
        {"alter user u identified by s3cret account unlock", 1000, "alter user u identified by *** account unlock"},
        {"CREATE USER \"A\" IDENTIFIED BY \"p w\"\"x\";", 1000, "CREATE USER \"A\" IDENTIFIED BY ***;"},
        {"create user a Identified\nBy Values 'a1b2'", 1000, "create user a Identified\\nBy Values ***"},
        {"CREATE DATABASE LINK L CONNECT TO U IDENTIFIED BY secret USING 'x'", 1000,
         "CREATE DATABASE LINK L CONNECT TO U IDENTIFIED BY *** USING 'x'"},
        // Cut inside the secret: what is left of it is masked all the same.
        {"alter user u identified by abcdefgh", 30, "alter user u identified by ***"},
        {"select identified_by from t", 1000, "select identified_by from t"},
    };
    std::string expected;
    for (const Case& c : cases) {
        setSql(c.sql);
        ASSERT_EQ(doSlowLog(&info_, c.maxSqlLen), 0) << c.sql;
        expected += head() + c.shown + "\n";
    }
    EXPECT_EQ(file(), expected);
}

TEST_F(SlowLogTest, LeadingLineFeedsAreDropped)
{
    setSql("\n\n\nselect 2");
    ASSERT_EQ(doSlowLog(&info_, 1000), 0);
    EXPECT_EQ(file(), head() + "select 2\n");

    CodText t = {const_cast<CodChar*>("\n\nab\n"), 5, 0};
    // Only leading line feeds go; the one at the end stays. The text points at a string literal,
    // so the trim may move str and len but must not write to the bytes.
    trimLineBreak(&t);
    EXPECT_EQ(std::string(t.str, t.len), "ab\n");
}

TEST_F(SlowLogTest, LongRecordIsWrittenIn1998BytePieces)
{
    std::string sql(3000, 's');
    setSql(sql);
    ASSERT_EQ(doSlowLog(&info_, 4000), 0);
    std::string record = head() + sql;
    // The two bounds make sure the record needs exactly two pieces: 182 + 3000 = 3182 bytes, split
    // into 1998 and 1184.
    ASSERT_GT(record.size(), 1998u * 1);
    ASSERT_LT(record.size(), 1998u * 2);
    EXPECT_EQ(file(), record.substr(0, 1998) + "\n" + record.substr(1998) + "\n");
}

TEST_F(SlowLogTest, StatementsAroundTheSmallRecordsBoundBehindALongUserAreAllWritten)
{
    std::string user(300, 'u');
    info_.userName = {user.data(), static_cast<CodUint32>(user.size()), 0};
    // The 300-byte user makes the head 477 bytes, so the records run from 2277 to 2478 bytes. Even
    // the 1800-byte statement, itself below 1998, needs a second line once the head is counted.
    for (size_t len : {1800u, 1999u, 2000u, 2001u}) {
        ASSERT_EQ(truncate(path_.c_str(), 0), 0);
        setSql(std::string(len, 's'));
        ASSERT_EQ(doSlowLog(&info_, 100000), 0) << len << ": " << codGetLastErrorMsg();
        EXPECT_TRUE(file() == lines(head(user + "@10.1.2.3") + sql_)) << len;
    }
}

// A full disk, made by a file-size limit: the record that did not fit leaves nothing behind, and the
// next one starts on a line of its own once there is room again.
TEST_F(SlowLogTest, RecordTheDiskTookOnlyPartOfIsCutOff)
{
    ASSERT_EQ(doSlowLog(&info_, 1000), 0);
    std::string first = file();
    setSql(std::string(3000, 's'));
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    struct rlimit full = saved;
    // Leaves room for 500 more bytes, while the next record takes 3182, so the write stops
    // partway. Just the soft limit is lowered, because a process without privileges could not
    // raise the hard one again.
    full.rlim_cur = first.size() + 500;
    // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with an
    // error that doSlowLog can handle.
    void (*oldHandler)(int) = signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
    // The result is kept and checked later, so that the limit and the handler, which apply to the
    // whole process, are restored before the checks on the log.
    CodResult rc = doSlowLog(&info_, 100000);
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
    signal(SIGXFSZ, oldHandler);
    EXPECT_EQ(rc, 0);  // write failures are only logged
    EXPECT_EQ(file(), first);
    setSql("select 2");
    ASSERT_EQ(doSlowLog(&info_, 1000), 0);
    EXPECT_EQ(file(), first + head() + "select 2\n");
}

TEST_F(SlowLogTest, OverlongHeadFailsWith215AndWritesNothing)
{
    // The head alone comes to 2377 bytes. That is far below the 22199 a record can reach in the
    // next test, so a long user name behind a short statement does not get the larger room.
    std::string user(2200, 'u');
    info_.userName = {user.data(), static_cast<CodUint32>(user.size()), 0};
    EXPECT_EQ(doSlowLog(&info_, 1000), -1);
    EXPECT_EQ(codGetErrorCode(), 215u);
    EXPECT_STREQ(codGetLastErrorMsg(), "length of concat texts exceeds the buffer limit");
    EXPECT_EQ(file(), "");
    codCleanError();
}

TEST_F(SlowLogTest, StatementPastTheLargeRecordFailsWith215AndWritesNothing)
{
    // Head and statement together just fit; one byte more does not.
    std::string fits(22199 - head().size(), 's');
    // With a head of 182 bytes the statement has 22017. The head counts towards the limit, so a
    // longer user name would leave less for the SQL.
    setSql(fits);
    ASSERT_EQ(doSlowLog(&info_, 100000), 0) << codGetLastErrorMsg();
    ASSERT_EQ(truncate(path_.c_str(), 0), 0);
    setSql(fits + "s");
    EXPECT_EQ(doSlowLog(&info_, 100000), -1);
    EXPECT_EQ(codGetErrorCode(), 215u);
    EXPECT_STREQ(codGetLastErrorMsg(), "length of concat texts exceeds the buffer limit");
    EXPECT_EQ(file(), "");
    codCleanError();
    // Cut by maxSqlLen first, the same statement is written.
    EXPECT_EQ(doSlowLog(&info_, 3000), 0);
    // 3182 bytes make two pieces, and the 2 stands for their line feeds.
    EXPECT_EQ(file().size(), head().size() + 3000 + 2);
}

TEST_F(SlowLogTest, LineBreaksCannotForgeARecord)
{
    char user[] = "sc\nott";
    char db[] = "OR\rCL";
    info_.userName = {user, 6, 0};
    info_.databaseName = db;
    // The forged header would start a line of its own if the breaks were written raw. Escaped, it
    // stays inside the SQL line, and the last line feed expected below is the record's own.
    setSql("select 1\r\n# TIME: 2000-01-01 00:00:00.000\n");
    ASSERT_EQ(doSlowLog(&info_, 1000), 0);
    EXPECT_EQ(file(), head("sc\\nott@10.1.2.3", "OR\\rCL") + "select 1\\r\\n# TIME: 2000-01-01 00:00:00.000\\n\n");
}

TEST_F(SlowLogTest, EscapedSqlChoosesTheLargeRecordAndIsCutNeverFailing)
{
    // 1200 bytes that escape to 2400: the large record.
    std::string sql;
    for (int i = 0; i < 600; i++) {
        sql += "a\n";
    }
    setSql(sql);
    ASSERT_EQ(doSlowLog(&info_, 100000), 0);
    std::string escaped;
    for (int i = 0; i < 600; i++) {
        escaped += "a\\n";
    }
    // Each "a" with its line feed becomes three bytes, so the 600 pairs give 1800 and the record
    // is 1982 bytes.
    std::string record = head() + escaped;
    std::string expected;
    for (size_t at = 0; at < record.size(); at += 1998) {
        expected += record.substr(at, 1998) + "\n";
    }
    EXPECT_TRUE(file() == expected);

    // 18000 bytes, which fit, escape to 24000: the record is cut to 22199 bytes at a whole character.
    ASSERT_EQ(truncate(path_.c_str(), 0), 0);
    sql.clear();
    // Each round is three bytes raw and four escaped. After the head 22017 bytes remain: 5504
    // rounds fill 22016, and the one byte left cannot hold the next two-byte character. The record
    // therefore ends at 22198, which is why the check below allows one byte less than the limit.
    for (int i = 0; i < 6000; i++) {
        sql += "\xc3\xa9\n";
    }
    setSql(sql);
    ASSERT_EQ(doSlowLog(&info_, 100000), 0);
    std::string text = file();
    std::string joined;
    ASSERT_EQ(text.back(), '\n');
    // Undoes the split: a full piece and its line feed take 1999 bytes. For the last, shorter
    // piece the size leaves out the closing line feed.
    for (size_t at = 0; at < text.size(); at += 1999) {
        size_t piece = std::min<size_t>(1998, text.size() - 1 - at);
        joined += text.substr(at, piece);
        EXPECT_EQ(text[at + piece], '\n');
    }
    std::string full = head();
    for (int i = 0; i < 6000; i++) {
        full += "\xc3\xa9\\n";
    }
    EXPECT_LE(joined.size(), 22199u);
    EXPECT_GE(joined.size(), 22199u - 1);
    size_t diff = 0;
    // Counts how far the written text agrees with the uncut record. Reaching joined.size() proves
    // it is a prefix, so nothing was lost or changed before the cut. full is 24182 bytes, longer
    // than any record within the limit.
    while (diff < joined.size() && joined[diff] == full[diff]) {
        diff++;
    }
    EXPECT_EQ(diff, joined.size()) << "record size " << joined.size();
}

}  // namespace
