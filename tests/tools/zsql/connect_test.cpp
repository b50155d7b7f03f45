// The connect and login dialogue against zortestd: logon texts, prompts fed on standard input,
// the attempts rule, the expired-password callback and the last-login lines.
#include "error/oxi_qac_errors.h"
#include "session_fixture.h"

namespace {

class ConnectTest : public ZsqlSessionTest {};

const std::string kBanner = "\nConnected to:\nConnected to the substitute test server as DEMO, Release 1.0.0.0\n\n";
const std::string kDenied = "\nZOR-02143 invalid username/password, login denied\n\n";

TEST_F(ConnectTest, LogonTextWithEverything)
{
    connect("DEMO/demo@" + host() + ";");
    EXPECT_EQ(printed(), kBanner);
    EXPECT_TRUE(gExecEnv.isConnected);
    EXPECT_EQ(gExecEnv.serverType, SVR_NONE);
    EXPECT_EQ(gCmdEnv.whenError.sqlRet, 0);
    EXPECT_EQ(gCmdEnv.charset, static_cast<CodUint32>(UTF8));
    // Immediate mode and silence drop the banner.
    connect("DEMO/demo@" + host(), COD_TRUE);
    EXPECT_EQ(printed(), "");
    ctx()->setSilent = COD_TRUE;
    connect("demo/\"demo\"@" + host());  // the password loses its quotes
    EXPECT_EQ(printed(), "");
    EXPECT_TRUE(gExecEnv.isConnected);
}

TEST_F(ConnectTest, ParseErrorsKeepTheConnection)
{
    connect("DEMO/demo@" + host(), COD_TRUE);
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
    std::string copy = "select DUMMY from dual";
    CodText sql = {copy.data(), static_cast<CodUint32>(copy.size()), 0};
    zsqlExec(&sql);
    EXPECT_EQ(printed(), "\nDUMMY \n----- \nX    \n\n1 row fetched.\n\n");
}

TEST_F(ConnectTest, NoLogonText)
{
    connect("");
    EXPECT_EQ(printed(), "ZORSQL-00007 logon text expected\n");
    connect("   ;");
    EXPECT_EQ(printed(), "ZORSQL-00007 logon text expected\n");
    gCmdEnv.nolog = COD_TRUE;
    connect("");
    EXPECT_EQ(printed(), "");
    EXPECT_FALSE(gExecEnv.isConnected);
}

TEST_F(ConnectTest, MissingPasswordIsAskedFor)
{
    StdinFeed in("demo\n");
    connect("DEMO@" + host());
    EXPECT_EQ(printed(), "please input password: " + kBanner);
    EXPECT_TRUE(gExecEnv.isConnected);
}

TEST_F(ConnectTest, MissingUserIsAskedForAndThePasswordKept)
{
    StdinFeed in("  DEMO  \n");
    connect("/demo@" + host());
    EXPECT_EQ(printed(), "please input user name: " + kBanner);
    EXPECT_TRUE(gExecEnv.isConnected);
}

TEST_F(ConnectTest, WrongPasswordAtStartUsesThreeAttempts)
{
    StdinFeed in("DEMO\nbad1\nDEMO\nbad2\n");
    connect("DEMO/wrong@" + host(), COD_FALSE, 3);
    const std::string ask = "please input user name: please input password: ";
    EXPECT_EQ(printed(), kDenied + "\n\n" + ask + kDenied + "\n\n" + ask + kDenied + "\n\n" +
                             "ZORSQL-00007 unable to CONNECT to Server after 3 attempts\n");
    EXPECT_FALSE(gExecEnv.isConnected);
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

TEST_F(ConnectTest, RefusedHostStopsAtOnce)
{
    connect("DEMO/demo@127.0.0.1:1", COD_FALSE, 3);
    std::string out = printed();
    const std::string tail = "\n\nZORSQL-00007 unable to CONNECT to Server after 1 attempts\n";
    ASSERT_GT(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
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
    const Case cases[] = {
        {std::string(65, 'U') + "/x@" + host(), invalid + tail},
        {"DEMO/" + std::string(65, 'p') + "@" + host(), invalid + tail},
        {"DE\"MO\"X/x@" + host(), invalid + tail},
        {"DEMO/\"x@" + host(), invalid + tail},
        // 64 characters inside quotes pass; the server then refuses the unknown user.
        {"\"" + std::string(64, 'U') + "\"/x@" + host(), kDenied + tail},
    };
    for (const Case& c : cases) {
        connect(c.logon);
        EXPECT_EQ(printed(), c.expected) << c.logon;
    }
    // A quoted user name goes to the server as typed, quotes included.
    connect("\"DEMO\"/demo@" + host());
    EXPECT_EQ(printed(), kDenied + tail);
    EXPECT_NE(server().readLog().find("login of \"DEMO\" from"), std::string::npos);
}

TEST_F(ConnectTest, EmptyPartBeforeTheAt)
{
    // The address is dropped with the empty credentials: the local socket is tried, without a user.
    connect("@" + host());
    std::string out = printed();
    EXPECT_EQ(out.rfind("ZORSQL-00007 invalid option\n", 0), 0u) << out;
    EXPECT_FALSE(gExecEnv.isConnected);
}

TEST_F(ConnectTest, ExpiredPasswordIsChanged)
{
    {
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

TEST_F(ConnectTest, ExpiredPasswordChangeLogsIn)
{
    {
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
    connect("shaone/bad@" + host());
    printed();
    connect("shaone/old_Pass3@" + host());
    out = printed();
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
