// The connect and login dialogue against zortestd: logon texts, prompts fed on standard input,
// the attempts rule, the expired-password callback and the last-login lines.
#include "error/oxi_qac_errors.h"
#include "session_fixture.h"
#include "zsql_connect_internal.h"

namespace {

// Checks logon texts, the hiding of secrets in echoed lines and the connect dialogue by comparing
// what the shell prints with expected text. The text cases call zsqlParseLogon and zsqlHideSecrets
// directly; the dialogue cases call connect against the substitute server, with the answers to its
// prompts queued beforehand in a StdinFeed. printed() gives the output since its previous call, so
// it has to be called between steps that are judged separately. The outcome is then read from the
// shared gExecEnv and gCmdEnv, whose state carries over from one connect to the next within a
// test.
class ConnectTest : public ZsqlSessionTest {};
class LogonTextTest : public ZsqlTest {};

// Fits logins as DEMO only, since the user name is part of the text; the EXPIRED and SHAONE cases
// spell out their own banner.
const std::string kBanner = "\nConnected to:\nConnected to the substitute test server as DEMO, Release 1.0.0.0\n\n";
// The server's refusal, with a blank line before and after it. kInvalid is the shell's own refusal
// and has neither, so the expected text also tells which side said no.
const std::string kDenied = "\nZOR-02143 invalid username/password, login denied\n\n";
const std::string kInvalid = "ZORSQL-00007 invalid username/password; logon denied\n";
// The two leading newlines are the ones printed after each failed attempt, before either the next
// prompt or this closing line.
const std::string kOneAttempt = "\n\nZORSQL-00007 unable to CONNECT to Server after 1 attempts\n";

// How often the server has seen a login request so far.
size_t loginsSeen(ZorTestServer& srv)
{
    // The whole log is read again on every call, so the count only means something when compared
    // with an earlier one.
    std::string log = srv.readLog();
    size_t n = 0;
    for (size_t at = log.find(": login of "); at != std::string::npos; at = log.find(": login of ", at + 1)) {
        n++;
    }
    return n;
}

// The parser keeps quotes in the user and password it returns; they are dealt with later, when the
// login is made.
TEST_F(LogonTextTest, SplitsAtTheFirstMarkOutsideQuotes)
{
    struct Case {
        std::string text;
        std::string user;
        std::string password;
        std::string url;
        ZsqlRoleType role;
    };
    // The first '/' ends the user and the first '@' after it ends the password, so
    // "DEMO/de/mo@h@x" gives "de/mo" and "h@x". Inside quotes neither mark counts, nor does a
    // blank. The last row holds the longest address accepted, 255 characters;
    // ParseErrorsKeepTheConnection has the refusal at 256.
    const Case cases[] = {
        {"DEMO/demo@127.0.0.1:1611", "DEMO", "demo", "127.0.0.1:1611", ZSQL_ROLE_TYPE_NONE},
        {"  DEMO  ;", "DEMO", "", "", ZSQL_ROLE_TYPE_NONE},
        {"/secret@h", "", "secret", "h", ZSQL_ROLE_TYPE_NONE},
        {"DEMO/de/mo@h@x", "DEMO", "de/mo", "h@x", ZSQL_ROLE_TYPE_NONE},
        {"\"DE/M O\"/\"p@w /x\"@h as sysdba", "\"DE/M O\"", "\"p@w /x\"", "h", ZSQL_ROLE_TYPE_DBA},
        {"DEMO/demo@h  As  SysOper ;", "DEMO", "demo", "h", ZSQL_ROLE_TYPE_OPER},
        {"DEMO/demo@h AS SYSBACKUP", "DEMO", "demo", "h", ZSQL_ROLE_TYPE_BACKUP},
        {"DEMO/demo@h;;", "DEMO", "demo", "h;", ZSQL_ROLE_TYPE_NONE},  // only one ';' is dropped
        {"DEMO/demo@" + std::string(255, 'h'), "DEMO", "demo", std::string(255, 'h'), ZSQL_ROLE_TYPE_NONE},
    };
    for (const Case& c : cases) {
        // A fresh logon for each row, so that a field left over from the row before cannot pass
        // for a parsed one.
        ZsqlLogon logon;
        EXPECT_TRUE(zsqlParseLogon(c.text, logon)) << c.text;
        // A true result alone does not prove a clean parse: "@h" also returns true after printing
        // an error. Silence is therefore checked as well.
        EXPECT_EQ(printed(), "") << c.text;
        EXPECT_EQ(logon.user, c.user) << c.text;
        EXPECT_EQ(logon.password, c.password) << c.text;
        EXPECT_EQ(logon.url, c.url) << c.text;
        EXPECT_EQ(logon.role, c.role) << c.text;
    }
}

// A secret becomes six stars whatever its length, so "demo" and "\"p@w /x\"" look alike in the
// echo. The rest of the line keeps its case and spacing.
TEST_F(LogonTextTest, EchoHidesPasswords)
{
    struct Case {
        std::string line;
        std::string shown;
    };
    // An empty secret gains no stars, as in "conn DEMO/@h" and "UKEY_PIN=&". CONNECT followed by
    // BY is part of a query and not a logon, so the '/' in "prior a/b" is left alone, and so are
    // the words IDENTIFIED BY inside a string literal.
    const Case cases[] = {
        {"conn DEMO/demo@127.0.0.1:1611", "conn DEMO/******@127.0.0.1:1611"},
        {"  Connect demo/demo;", "  Connect demo/******;"},
        {"conn \"DE/M O\"/\"p@w /x\"@h as sysdba", "conn \"DE/M O\"/******@h as sysdba"},
        {"conn DEMO", "conn DEMO"},
        // The USB key's PIN, named in any case, wherever it stands among the parameters.
        {"conn DEMO/demo@h:1?UKEY_NAME=k1&ukey_pin=8642&FAILOVER=ON;",
         "conn DEMO/******@h:1?UKEY_NAME=k1&ukey_pin=******&FAILOVER=ON;"},
        {"conn DEMO@h:1,h:2?Ukey_Pin=8642 as sysdba", "conn DEMO@h:1,h:2?Ukey_Pin=****** as sysdba"},
        {"conn DEMO@h:1?UKEY_PIN=&UKEY_NAME=k1", "conn DEMO@h:1?UKEY_PIN=&UKEY_NAME=k1"},
        {"conn DEMO@h:1&UKEY_PIN=8642", "conn DEMO@h:1&UKEY_PIN=8642"},
        {"conn DEMO/@h", "conn DEMO/@h"},
        {"CONNECT BY prior a/b", "CONNECT BY prior a/b"},
        {"select a/b from t connect by prior a = b", "select a/b from t connect by prior a = b"},
        {"alter user demo identified by demo;", "alter user demo identified by ******;"},
        {"create user u IDENTIFIED\tBy \"se cret\" default tablespace users",
         "create user u IDENTIFIED\tBy ****** default tablespace users"},
        {"create user u identified by values 'S:0A1B' account lock",
         "create user u identified by values ****** account lock"},
        {"create database link l connect to u identified by pw using 'x'",
         "create database link l connect to u identified by ****** using 'x'"},
        {"alter user a identified by p1 replace p0", "alter user a identified by ****** replace p0"},
        {"backup database identified key1 format 'x'", "backup database identified ****** format 'x'"},
        {"restore database decryption key1", "restore database decryption ******"},
        {"create user u identified externally", "create user u identified externally"},
        {"select 'identified by x' from dual", "select 'identified by x' from dual"},
        {"alter user demo identified by", "alter user demo identified by"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(zsqlHideSecrets(c.line), c.shown) << c.line;
    }
}

// Messages come out while the text is read from left to right, so their order is part of what is
// checked.
TEST_F(LogonTextTest, ErrorsInTheOrderOfTheText)
{
    struct Case {
        std::string text;
        // The return value of the parser, which can be true although a message was printed.
        bool parsed;
        std::string expected;
    };
    // Role words must match as whole, unquoted words: "ASX" is not AS, and "SYSDBA" in quotes is
    // not a role. A ';' is dropped only at the very end of the text, so in ";x" it is reported
    // together with what follows it.
    const Case cases[] = {
        // An empty part before '@' is reported and the values are dropped, yet the text goes on.
        {"@h", true, "ZORSQL-00007 invalid option\n"},
        {"@h/x AS SYSDBA", true, "ZORSQL-00007 invalid option\n"},
        // The '@' comes before the role words, so both are reported.
        {"@h XS", false, "ZORSQL-00007 invalid option\nZORSQL-00007 AS expected\n"},
        {"DEMO/demo@h ASX", false, "ZORSQL-00007 AS expected\n"},
        {"DEMO/demo@h AS \"SYSDBA\"", false, "ZORSQL-00007 SYSDBA|SYSOPER|SYSBACKUP expected\n"},
        {"DEMO/demo@h AS SYSDBA ;x", false, "ZORSQL-00007 unexpected text ';x' occurs\n"},
    };
    for (const Case& c : cases) {
        ZsqlLogon logon;
        EXPECT_EQ(zsqlParseLogon(c.text, logon), c.parsed) << c.text;
        EXPECT_EQ(printed(), c.expected) << c.text;
        // Where the parser returns false, nothing is expected of the fields.
        if (c.parsed) {
            // The joined string is empty only if all three parts are.
            EXPECT_EQ(logon.user + logon.password + logon.url, "") << c.text;
        }
    }
}

TEST_F(ConnectTest, LogonTextWithEverything)
{
    connect("DEMO/demo@" + host() + ";");
    EXPECT_EQ(printed(), kBanner);
    EXPECT_TRUE(gExecEnv.isConnected);
    EXPECT_EQ(gExecEnv.serverType, SVR_NONE);
    // Zero stands for success here; running out of attempts leaves -1, as
    // WrongPasswordAtStartUsesThreeAttempts shows.
    EXPECT_EQ(gCmdEnv.whenError.sqlRet, 0);
    EXPECT_EQ(gCmdEnv.charset, static_cast<CodUint32>(UTF8));
    // Immediate mode and silence drop the banner.
    connect("DEMO/demo@" + host(), COD_TRUE);
    EXPECT_EQ(printed(), "");
    // The next connect is not in immediate mode, so it is silence alone that has to hold the
    // banner back.
    ctx()->setSilent = COD_TRUE;
    // The unquoted lower-case name logs in as well, whereas a quoted "demo" is denied in
    // CredentialChecksBeforeTheNetwork.
    connect("demo/\"demo\"@" + host());  // the password loses its quotes
    EXPECT_EQ(printed(), "");
    EXPECT_TRUE(gExecEnv.isConnected);
}

// A text that cannot be parsed is refused before the old connection is touched. Once the text
// parses, a failure does cost the old connection; see AFailedConnectLeavesTheShellUnconnected.
TEST_F(ConnectTest, ParseErrorsKeepTheConnection)
{
    connect("DEMO/demo@" + host(), COD_TRUE);
    // Without a connection to begin with, the empty text in the first row would print a message
    // and the later checks would prove nothing.
    ASSERT_TRUE(gExecEnv.isConnected);
    printed();
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {"", ""},  // an empty text with a connection does nothing
        {"DEMO/demo@" + host() + " XS SYSDBA", "ZORSQL-00007 AS expected\n"},
        {"DEMO/demo@" + host() + " as SYSFOO", "ZORSQL-00007 SYSDBA|SYSOPER|SYSBACKUP expected\n"},
        {"DEMO/demo@" + host() + " AS", "ZORSQL-00007 SYSDBA|SYSOPER|SYSBACKUP expected\n"},
        {"DEMO/demo@" + host() + " AS sysoper more", "ZORSQL-00007 unexpected text 'more' occurs\n"},
        {"DEMO/demo@" + std::string(256, 'h'), "ZORSQL-00007 invalid option\n"},
    };
    for (const Case& c : cases) {
        connect(c.text);
        EXPECT_EQ(printed(), c.expected) << c.text;
        EXPECT_TRUE(gExecEnv.isConnected) << c.text;
    }
    // Runs a real query, because the isConnected flag alone would not show that the session still
    // works. The string is not const, so that data() yields a writable pointer for the CodText.
    std::string copy = "select DUMMY from dual";
    CodText sql = {copy.data(), static_cast<CodUint32>(copy.size()), 0};
    zsqlExec(&sql);
    EXPECT_EQ(printed(), "\nDUMMY \n----- \nX    \n\n1 row fetched.\n\n");
}

// With no connection open an empty text is an error, while ParseErrorsKeepTheConnection expects it
// to do nothing when there is one. Blanks and a closing ';' count as empty too.
TEST_F(ConnectTest, NoLogonText)
{
    connect("");
    EXPECT_EQ(printed(), "ZORSQL-00007 logon text expected\n");
    connect("   ;");
    EXPECT_EQ(printed(), "ZORSQL-00007 logon text expected\n");
    // With nolog set the missing text is accepted in silence, and the shell stays unconnected.
    gCmdEnv.nolog = COD_TRUE;
    connect("");
    EXPECT_EQ(printed(), "");
    EXPECT_FALSE(gExecEnv.isConnected);
}

TEST_F(ConnectTest, MissingPasswordIsAskedFor)
{
    StdinFeed in("demo\n");
    // No '/' in the text means that the password is missing. The prompt ends without a newline, so
    // the banner's own leading newline finishes that line.
    connect("DEMO@" + host());
    EXPECT_EQ(printed(), "please input password: " + kBanner);
    EXPECT_TRUE(gExecEnv.isConnected);
}

TEST_F(ConnectTest, MissingUserIsAskedForAndThePasswordKept)
{
    // Only one answer is queued: if the password from the text were lost, a second prompt would
    // show up in the output. The blanks around the name are trimmed.
    StdinFeed in("  DEMO  \n");
    connect("/demo@" + host());
    EXPECT_EQ(printed(), "please input user name: " + kBanner);
    EXPECT_TRUE(gExecEnv.isConnected);
}

TEST_F(ConnectTest, WrongPasswordAtStartUsesThreeAttempts)
{
    // The logon text is the first of the three attempts, so two pairs of answers are enough for
    // the others. After a denial the user name is asked for again as well, even though the text
    // gave one.
    StdinFeed in("DEMO\nbad1\nDEMO\nbad2\n");
    connect("DEMO/wrong@" + host(), COD_FALSE, 3);
    const std::string ask = "please input user name: please input password: ";
    EXPECT_EQ(printed(), kDenied + "\n\n" + ask + kDenied + "\n\n" + ask + kDenied + "\n\n" +
                             "ZORSQL-00007 unable to CONNECT to Server after 3 attempts\n");
    EXPECT_FALSE(gExecEnv.isConnected);
    // Set when the attempts are used up; a success on a retry or the end of input at the user
    // prompt leaves it unset.
    EXPECT_TRUE(gCmdEnv.isClosed);
    EXPECT_EQ(gCmdEnv.whenError.sqlRet, -1);
}

TEST_F(ConnectTest, RetryAfterDenialSucceeds)
{
    StdinFeed in("DEMO\ndemo\n");
    connect("DEMO/wrong@" + host(), COD_FALSE, 3);
    EXPECT_EQ(printed(), kDenied + "\n\nplease input user name: please input password: " + kBanner);
    EXPECT_TRUE(gExecEnv.isConnected);
    EXPECT_FALSE(gCmdEnv.isClosed);
}

TEST_F(ConnectTest, EmptyAnswersAndEndOfInput)
{
    {
        // Attempt 1 is the logon text, which is denied. Attempt 2 reads the empty line as user
        // name and fails without asking for a password. Attempt 3 reads DEMO and then an empty
        // password. Attempt 4 finds no more input at the user prompt, so no line about the number
        // of attempts follows.
        StdinFeed in("\nDEMO\n\n");
        connect("DEMO/wrong@" + host(), COD_FALSE, 4);
        const std::string ask = "please input user name: ";
        EXPECT_EQ(printed(), kDenied + "\n\n" + ask + "ZORSQL-00007 invalid username/password; logon denied\n" +
                                 "\n\n" + ask + "please input password: " +
                                 "ZORSQL-00015 null password given; logon denied\n" + "\n\n" + ask);
        EXPECT_FALSE(gExecEnv.isConnected);
        EXPECT_FALSE(gCmdEnv.isClosed);  // the end of input returns quietly
    }
}

TEST_F(ConnectTest, AnswersToThePrompts)
{
    const std::string askBoth = "please input user name: please input password: ";
    struct Case {
        std::string logon;  // the address is appended
        // The number of attempts in all, the one made with the logon text included.
        CodUint32 retry;
        bool silent;
        std::string input;
        std::string expected;  // kBanner is left out when silent
        bool connected;
    };
    // Only an empty user name skips the password prompt; an over-long one, or one with a NUL
    // inside, is refused after both answers have been read, which is why those rows queue a
    // password too. The strings with a NUL need their length spelled out, or they would end at it:
    // "demo", NUL, "x" and a newline make 7 characters, and "DEMO" and "demo" with their newlines
    // bring that to 17.
    const Case cases[] = {
        // Only the password given: an empty user name is refused without asking for the password.
        {"/demo", 1, false, "\n", "please input user name: " + kInvalid + kOneAttempt, false},
        // Answers are trimmed, and a quoted password loses its quotes.
        {"DEMO", 1, false, "  demo \n", "please input password: " + kBanner, true},
        {"DEMO", 1, false, "\"demo\"\n", "please input password: " + kBanner, true},
        // Silence hides the prompts (and the banner), not the errors nor the blank lines between attempts.
        {"DEMO", 1, true, "demo\n", "", true},
        {"/demo", 1, true, "DEMO\n", "", true},
        {"DEMO/wrong", 3, true, "DEMO\ndemo\n", kDenied + "\n\n", true},
        // The rest of an over-long answer is drained, so that it does not answer the next prompt.
        {"DEMO/wrong", 3, false, std::string(100, 'U') + "\nx\nDEMO\ndemo\n",
         kDenied + "\n\n" + askBoth + kInvalid + "\n\n" + askBoth + kBanner, true},
        {"DEMO/wrong", 3, false, "DEMO\n" + std::string(200, 'p') + "\nDEMO\ndemo\n",
         kDenied + "\n\n" + askBoth + kInvalid + "\n\n" + askBoth + kBanner, true},
        // A NUL inside an answer gets it refused, not cut there, and the next line stays the next answer.
        {"DEMO", 2, false, std::string("demo\0x\nDEMO\ndemo\n", 17),
         "please input password: " + kInvalid + "\n\n" + askBoth + kBanner, true},
        {"DEMO/wrong", 2, false, std::string("DEMO\0x\ndemo\n", 12),
         kDenied + "\n\n" + askBoth + kInvalid + "\n\nZORSQL-00007 unable to CONNECT to Server after 2 attempts\n",
         false},
        // Typed answers pass the same length check as the logon text.
        {"DEMO/wrong", 2, false, std::string(65, 'U') + "\nx\n",
         kDenied + "\n\n" + askBoth + kInvalid + "\n\nZORSQL-00007 unable to CONNECT to Server after 2 attempts\n",
         false},
    };
    for (const Case& c : cases) {
        StdinFeed in(c.input);
        // Set for every row in both directions, because the flag would otherwise stay on after a
        // silent row.
        ctx()->setSilent = c.silent ? COD_TRUE : COD_FALSE;
        connect(c.logon + "@" + host(), COD_FALSE, c.retry);
        EXPECT_EQ(printed(), c.expected) << c.logon << " / " << c.input;
        EXPECT_EQ(static_cast<bool>(gExecEnv.isConnected), c.connected) << c.logon << " / " << c.input;
        // The next row starts unconnected, so that a connection seen there must come from its own
        // login.
        zsqlDisconnect();
    }
}

TEST_F(ConnectTest, AFailedConnectLeavesTheShellUnconnected)
{
    struct Case {
        std::string logon;  // the address is appended
        std::string input;
        std::string expected;
    };
    // The end of input is treated differently at the two prompts: at the password prompt it counts
    // as an empty password and uses up the attempt, at the user prompt it ends the dialogue
    // without a message.
    const Case cases[] = {
        {"DEMO/bad", "", kDenied + kOneAttempt},
        {"DEMO/\"bad", "", kInvalid + kOneAttempt},
        {"DEMO", "\n", "please input password: ZORSQL-00015 null password given; logon denied\n" + kOneAttempt},
        {"DEMO", "", "please input password: ZORSQL-00015 null password given; logon denied\n" + kOneAttempt},
        {"/demo", "", "please input user name: "},  // the end of input returns quietly
    };
    for (const Case& c : cases) {
        // Every row starts with an open connection, which the failing connect has to give up.
        login();
        StdinFeed in(c.input);
        connect(c.logon + "@" + host());
        EXPECT_EQ(printed(), c.expected) << c.logon;
        EXPECT_FALSE(gExecEnv.isConnected) << c.logon;
        // The handles must be cleared along with the flag, or code that looks at a handle would
        // still find the old session.
        EXPECT_EQ(gExecEnv.hConn, nullptr) << c.logon;
        EXPECT_EQ(gExecEnv.hStmt, nullptr) << c.logon;
    }
    // A successful CONNECT replaces the old connection.
    login();
    connect("DEMO/demo@" + host());
    EXPECT_EQ(printed(), kBanner);
    EXPECT_EQ(run("select DUMMY from dual"), "\nDUMMY \n----- \nX    \n\n1 row fetched.\n\n");
}

TEST_F(ConnectTest, RefusedHostStopsAtOnce)
{
    // Nothing is expected to listen on port 1. Three attempts are allowed, yet the closing line
    // counts one: a new password would not help against a host that cannot be reached.
    connect("DEMO/demo@127.0.0.1:1", COD_FALSE, 3);
    std::string out = printed();
    const std::string tail = "\n\nZORSQL-00007 unable to CONNECT to Server after 1 attempts\n";
    // Guards the subtractions below, which are unsigned: with a shorter output they would wrap
    // round and substr would throw.
    ASSERT_GT(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    // The number and wording of the error are left open; only its shape is checked.
    EXPECT_TRUE(globMatch("\nZOR-##### *\n\n", out.substr(0, out.size() - tail.size()))) << out;
    EXPECT_TRUE(gCmdEnv.isClosed);
}

TEST_F(ConnectTest, CredentialChecksBeforeTheNetwork)
{
    const std::string tail = "\n\nZORSQL-00007 unable to CONNECT to Server after 1 attempts\n";
    const std::string invalid = "ZORSQL-00007 invalid username/password; logon denied\n";
    struct Case {
        std::string logon;
        std::string expected;
    };
    // The first four rows break the shell's own rules: 65 characters where 64 are allowed, a
    // quoted piece within a name, and a quote that is never closed. In the last row the quotes
    // themselves do not count towards the 64.
    const Case cases[] = {
        {std::string(65, 'U') + "/x@" + host(), invalid + tail},
        {"DEMO/" + std::string(65, 'p') + "@" + host(), invalid + tail},
        {"DE\"MO\"X/x@" + host(), invalid + tail},
        {"DEMO/\"x@" + host(), invalid + tail},
        // 64 characters inside quotes pass; the server then refuses the unknown user.
        {"\"" + std::string(64, 'U') + "\"/x@" + host(), kDenied + tail},
    };
    for (const Case& c : cases) {
        // Taken anew for each row, since the log keeps the requests of the rows before.
        size_t before = loginsSeen(server());
        connect(c.logon);
        EXPECT_EQ(printed(), c.expected) << c.logon;
        // A refused text never reaches the server.
        EXPECT_EQ(loginsSeen(server()) > before, c.expected != invalid + tail) << c.logon;
    }
    // A quoted user name goes to the server as typed, quotes included; the server takes it with
    // its case as written.
    connect("\"DEMO\"/demo@" + host(), COD_TRUE);
    EXPECT_EQ(printed(), "");
    EXPECT_TRUE(gExecEnv.isConnected);
    // The quotes around the name are part of the log entry, which shows that the shell did not
    // strip them.
    EXPECT_NE(server().readLog().find("login of \"DEMO\" from"), std::string::npos);
    connect("\"demo\"/demo@" + host());
    EXPECT_EQ(printed(), kDenied + tail);
    EXPECT_FALSE(gExecEnv.isConnected);
}

TEST_F(ConnectTest, EmptyPartBeforeTheAt)
{
    // The address is dropped with the empty credentials: the local socket is tried, without a user.
    connect("@" + host());
    std::string out = printed();
    // rfind with position 0 is a test for a prefix. What follows depends on how the attempt on the
    // local socket ends and is not compared.
    EXPECT_EQ(out.rfind("ZORSQL-00007 invalid option\n", 0), 0u) << out;
    EXPECT_FALSE(gExecEnv.isConnected);
}

TEST_F(ConnectTest, ExpiredPasswordIsChanged)
{
    {
        // The answers differ, so the change is given up and the login counts as a failed attempt.
        StdinFeed in("new_Pass8\nother_Pass8\n");
        connect("EXPIRED/old_Pass7@" + host());
        EXPECT_EQ(printed(), "\nZOR-02239 the password has expired\n\n"
                             "please input new password: retype new password: "
                             "\nZOR-08044 new passwords do not match\n\n"
                             "\n\nZORSQL-00007 unable to CONNECT to Server after 1 attempts\n");
        EXPECT_FALSE(gExecEnv.isConnected);
    }
    {
        StdinFeed in("\"" + std::string(65, 'n') + "\"\nx\n");
        connect("EXPIRED/old_Pass7@" + host());
        std::string out = printed();
        EXPECT_NE(out.find("\nZOR-08040 invalid password\n\n"), std::string::npos) << out;
    }
}

TEST_F(ConnectTest, NewPasswordRefusals)
{
    const std::string invalid = "\nZOR-08040 invalid password\n\n";
    const std::string mismatch = "\nZOR-08044 new passwords do not match\n\n";
    struct Case {
        std::string input;
        std::string error;
    };
    // Each answer has to be valid before the two are compared: "  " and "new_Pass8" differ, yet
    // error 08040 is printed and not 08044. Empty input, an open quote, a quote in the middle and
    // 65 characters are all invalid, even when both answers agree.
    const Case cases[] = {
        {"\n\n", invalid},
        {"", invalid},
        {"  \nnew_Pass8\n", invalid},
        {"\"new_Pass8\n\"new_Pass8\n", invalid},
        {"new\"Pass8\"\nnew\"Pass8\"\n", invalid},
        {std::string(65, 'n') + "\n" + std::string(65, 'n') + "\n", invalid},
        // The two answers are compared as typed, quotes included.
        {"new_Pass8\n\"new_Pass8\"\n", mismatch},
    };
    for (const Case& c : cases) {
        StdinFeed in(c.input);
        // The same old password is used for every row, which works only because a refused change
        // leaves it in force.
        connect("EXPIRED/old_Pass7@" + host());
        // Both prompts appear in every row, so a bad first answer is not reported until the second
        // has been read.
        EXPECT_EQ(printed(), "\nZOR-02239 the password has expired\n\n"
                             "please input new password: retype new password: " +
                                 c.error + kOneAttempt)
            << c.input;
        EXPECT_FALSE(gExecEnv.isConnected) << c.input;
    }
}

TEST_F(ConnectTest, ExpiredPasswordChangeLogsIn)
{
    {
        // Both answers carry the same quotes, so they match when compared as typed.
        StdinFeed in("\"new_Pass8\"\n\"new_Pass8\"\n");
        connect("EXPIRED/old_Pass7@" + host());
        EXPECT_EQ(printed(), "\nZOR-02239 the password has expired\n\n"
                             "please input new password: retype new password: "
                             "\nConnected to:\nConnected to the substitute test server as EXPIRED, Release 1.0.0.0\n\n");
        EXPECT_TRUE(gExecEnv.isConnected);
    }
    connect("EXPIRED/new_Pass8@" + host());  // the quotes were not part of the new password
    EXPECT_TRUE(gExecEnv.isConnected) << printed();
}

TEST_F(ConnectTest, LastLoginInformation)
{
    const std::string stamp = "####-##-## ##:##:##.###";
    const std::string program = "*test_tools_zsql";  // the client sends its path
    gCmdEnv.lastlogininfo = COD_TRUE;
    // This first login only makes sure that there is an earlier success to report; its own output
    // is thrown away.
    connect("SHAONE/old_Pass3@" + host());
    printed();
    connect("SHAONE/old_Pass3@" + host());
    std::string out = printed();
    EXPECT_TRUE(globMatch("\nLast Successful login time: " + stamp + " Program: " + program +
                                                 " Client message: DATABASE \n" +
                                                 "\nConnected to:\nConnected to the substitute test server as "
                                                 "SHAONE, Release 1.0.0.0\n\n",
                          out))
        << out;
    connect("SHAONE/bad@" + host());
    // Unquoted, "shaone" and "SHAONE" are the same user, so this failure adds to the one before
    // and gives the 2 in the message below.
    connect("shaone/bad@" + host());
    printed();
    connect("shaone/old_Pass3@" + host());
    out = printed();
    // After failed attempts the line about the failures stands in the place of the one about the
    // last success.
    EXPECT_TRUE(globMatch("\nLast Failed login time: " + stamp +
                                                 " and the last 2 consecutive login attempts failed, Program: " +
                                                 program + " Client message: DATABASE \n" +
                                                 "\nConnected to:\nConnected to the substitute test server as "
                                                 "SHAONE, Release 1.0.0.0\n\n",
                          out))
        << out;
    // Immediate mode shows no last-login lines.
    connect("SHAONE/old_Pass3@" + host(), COD_TRUE);
    EXPECT_EQ(printed(), "");
}

}  // namespace
