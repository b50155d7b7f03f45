// Connect strings, their parameters and errors, the service file, the local socket, the argument
// rules of qacConnect and the strategies it hands over to.
#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "error/oxi_oxs_errors.h"
#include "session_fixture.h"
#include "support/scoped_locale.h"

namespace {

// Exercises the way from a connect text to a login: a service name is looked up, the text is
// parsed into mode, hosts and failover settings, and a strategy or a direct login takes over.
// Parsing tests call qacParseConnString alone and look at conn_->connInfo, while the others go
// through qacConnect against test servers. The tests reuse one conn_, so they disconnect between
// successful connects. High availability, load balancing and heartbeat are reached through the
// function pointers in gQacConnOps, which some tests fill with their own functions.
class ConnectTest : public SessionTest {
protected:
    std::vector<std::string> hosts() const
    {
        std::vector<std::string> out;
        List* list = conn_->connInfo.tcpIpPorts;
        // A null list reads as no hosts.
        for (CodUint32 i = 0; list != nullptr && i < list->count; i++) {
            out.push_back(static_cast<const char*>(listGet(list, i)));
        }
        return out;
    }
};

TEST_F(ConnectTest, ConnectStringsGiveModeHostsAndParameters)
{
    struct Case {
        const char* text;
        ConnMode mode;
        std::vector<std::string> hosts;
    };
    // Without a prefix the number of hosts decides: one is stand-alone, several are primary mode.
    // A prefix sets the mode even for a single host, as in "Primary:h1:1". Spaces around the text
    // are dropped, and the colons inside "[::1]" are not taken for separators.
    const Case cases[] = {
        {"127.0.0.1:1688", QAC_STAND_ALONE_CONN_MODE, {"127.0.0.1:1688"}},
        {"  127.0.0.1:1688,127.0.0.2:1688 ", QAC_PRIMARY_CONN_MODE, {"127.0.0.1:1688", "127.0.0.2:1688"}},
        {"loadbalance:h1:1,h2:2,h3:3", QAC_LOAD_BALANCE_CONN_MODE, {"h1:1", "h2:2", "h3:3"}},
        {"Primary:h1:1", QAC_PRIMARY_CONN_MODE, {"h1:1"}},
        {"STANDBY:[::1]:1688", QAC_STANDBY_CONN_MODE, {"[::1]:1688"}},
        {"PRIMARYLOADBALANCE:h:1", QAC_PRIMARY_LOAD_BALANCE_CONN_MODE, {"h:1"}},
        {"standbyLoadBalance:h:1", QAC_STANDBY_LOAD_BALANCE_CONN_MODE, {"h:1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The cases share one connInfo, so each parse has to replace the hosts of the one before:
        // after the three of the load-balance case, the next leaves exactly one.
        ASSERT_EQ(qacParseConnString(conn_, c.text, &conn_->connInfo), 0) << codGetLastErrorMsg();
        EXPECT_EQ(conn_->connInfo.connMode, c.mode);
        EXPECT_EQ(hosts(), c.hosts);
    }
    QacConnectionInfo& info = conn_->connInfo;
    ASSERT_EQ(qacParseConnString(conn_,
                                 "h:1?failover=ON&Failover_Type=select&FAILOVER_METHOD=basic&FAILOVER_RETRIES=7"
                                 "&FAILOVER_DELAY=2&UKEY_NAME=key1&UKEY_PIN=123456",
                                 &info),
              0)
        << codGetLastErrorMsg();
    // Names and values were given in mixed case above, so these checks also cover matching without
    // regard to case.
    EXPECT_TRUE(info.tafConfig.tafOn);
    EXPECT_EQ(info.tafConfig.tafType, QAC_TAF_TYPE_SELECT);
    EXPECT_EQ(info.tafConfig.tafMethod, QAC_TAF_METHOD_BASIC);
    EXPECT_EQ(info.tafConfig.tafRetries, 7u);
    EXPECT_EQ(info.tafConfig.tafDelay, 2u);
    EXPECT_STREQ(info.uKeyName, "key1");
    EXPECT_STREQ(info.uKeyPin, "123456");
    // Key name and PIN are kept to their fields.
    std::string longName(100, 'n');
    ASSERT_EQ(qacParseConnString(conn_, ("h:1?UKEY_NAME=" + longName).c_str(), &info), 0);
    // Of the 100 characters 67 are kept, and the parse still succeeds: a long key name is cut
    // without an error.
    EXPECT_EQ(std::string(info.uKeyName), longName.substr(0, 67));
}

TEST_F(ConnectTest, BadParametersAndHostsFailWithTheirErrors)
{
    // A code of 0 means that some error must be raised without fixing which one; message is then
    // null and is not compared.
    struct Case {
        const char* text;
        CodError code;
        const char* message;
    };
    // The trailing "&" in "FAILOVER=ON&" opens one more, empty parameter, so its message ends
    // right after the colon. 4294967296 is 2 to the power of 32, one more than an unsigned 32-bit
    // number can hold. "h:1,,h:2" has an empty host between its commas.
    const Case cases[] = {
        {"h:1?FAILOVER=yes", ERR_QAC_INVALID_CONN_PARAM_VALUE, "invalid connect param value: yes for FAILOVER"},
        {"h:1?FAILOVER_TYPE=ALL", ERR_QAC_INVALID_CONN_PARAM_VALUE,
         "invalid connect param value: ALL for FAILOVER_TYPE"},
        {"h:1?FAILOVER_METHOD=FAST", ERR_QAC_INVALID_CONN_PARAM_VALUE,
         "invalid connect param value: FAST for FAILOVER_METHOD"},
        {"h:1?FAILOVER_METHOD=PRECONNECT", ERR_CMM_NOT_IMPLEMENTED,
         "feature \"taf support method PRECONNECT\" has not been implemented yet"},
        {"h:1?FAILOVER", ERR_QAC_INVALID_CONN_PARAM_FORMAT, "invalid connect param format: FAILOVER"},
        {"h:1?FAILOVER=ON&", ERR_QAC_INVALID_CONN_PARAM_FORMAT, "invalid connect param format: "},
        {"h:1?TIMEOUT=3", ERR_QAC_INVALID_CONN_PARAM_NAME, "invalid connect param name: TIMEOUT"},
        {"h:1?FAILOVER_RETRIES=many", 0, nullptr},
        {"h:1?FAILOVER_DELAY=4294967296", 0, nullptr},
        {"nohost", 0, nullptr},
        {"h:1,,h:2", 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(qacParseConnString(conn_, c.text, &conn_->connInfo), -1);
        EXPECT_NE(codGetErrorCode(), 0u);
        if (c.code != 0) {
            EXPECT_EQ(codGetErrorCode(), c.code);
            EXPECT_STREQ(codGetLastErrorMsg(), c.message);
        }
        EXPECT_EQ(conn_->connInfo.tcpIpPorts, nullptr);  // freed on every failure
        // Without this, an error left from one case could satisfy the check for a non-zero code in
        // the next.
        codCleanError();
    }
}

TEST_F(ConnectTest, ServiceNamesAreLookedUpInAnyCase)
{
    // The file has the name in lower case and the connect below asks for "MyDb". The comment line
    // at the top must be skipped by the lookup.
    home_.write("client/zorc_service.ini", "# services\nmydb = " + hostOf(littleServer()) +
                                               "\nother = 127.0.0.1:1\n");
    ASSERT_EQ(connect("MyDb", "DEMO", "demo"), 0) << codGetLastErrorMsg();
    EXPECT_EQ(conn_->connInfo.connMode, QAC_STAND_ALONE_CONN_MODE);
    // The list holds the address found in the file, not the service name the caller gave.
    EXPECT_STREQ(static_cast<const char*>(listGet(conn_->connInfo.tcpIpPorts, 0)), hostOf(littleServer()).c_str());
    // After a successful connect the user and password stay for reconnection.
    EXPECT_STREQ(conn_->connInfo.user, "DEMO");
    EXPECT_STREQ(conn_->connInfo.pwd, "demo");
    // The index of the host in use; with a single host it is the first.
    EXPECT_EQ(conn_->connInfo.curTcpConnId, 0u);
    qacDisconnect(conn_);
    // A URL that names no service is the connect string itself.
    ASSERT_EQ(connect(hostOf(littleServer()), "DEMO", "demo"), 0) << codGetLastErrorMsg();
    qacDisconnect(conn_);
    EXPECT_EQ(connect("other", "DEMO", "demo"), -1);  // nobody listens there
    // Any code from 400 to 499 passes, since the division drops the last two digits.
    EXPECT_EQ(codGetErrorCode() / 100, 4u);
}

// A host program may run under a locale whose case pairs differ from ASCII's (Turkish 'i' and 'I'):
// prefixes, parameter names and values and service names still match in any ASCII case.
TEST_F(ConnectTest, AnyCaseMatchesUnderTheHostsLocale)
{
    // The name contains an i, which a Turkish locale does not pair with I. A comparison by the
    // locale's rules would miss the upper-case lookup at the end of this test.
    home_.write("client/zorc_service.ini", "primaryinfo = h9:9\n");
    ScopedLocale turkish(ScopedLocale::dotlessI());
    if (!turkish.available()) {
        GTEST_SKIP() << "no locale with a dotless i on this system";
    }
    QacConnectionInfo& info = conn_->connInfo;
    // The prefix, the parameter names and the value "session" all contain an i, so each of them
    // would fail to match if case were folded by the locale.
    ASSERT_EQ(qacParseConnString(conn_, "primary:h1:1,h2:2?failover=on&failover_type=session", &info), 0)
        << codGetLastErrorMsg();
    EXPECT_EQ(info.connMode, QAC_PRIMARY_CONN_MODE);
    EXPECT_EQ(hosts(), (std::vector<std::string>{"h1:1", "h2:2"}));
    EXPECT_TRUE(info.tafConfig.tafOn);
    EXPECT_EQ(info.tafConfig.tafType, QAC_TAF_TYPE_SESSION);
    ASSERT_EQ(qacParseConnString(conn_, "standbyloadbalance:h:1?FaIlOvEr_MeThOd=basic", &info), 0)
        << codGetLastErrorMsg();
    EXPECT_EQ(info.connMode, QAC_STANDBY_LOAD_BALANCE_CONN_MODE);
    EXPECT_EQ(info.tafConfig.tafMethod, QAC_TAF_METHOD_BASIC);
    CodChar out[256];
    ASSERT_TRUE(qacLookupService("PRIMARYINFO", out, sizeof(out)));
    EXPECT_STREQ(out, "h9:9");
}

TEST_F(ConnectTest, MissingOrUnreadableServiceFileLeavesNoError)
{
    CodChar out[256];
    // No service file has been written yet. The lookup answers false without raising an error,
    // because a connect then goes on with the text as its connect string.
    EXPECT_FALSE(qacLookupService("mydb", out, sizeof(out)));
    EXPECT_EQ(codGetErrorCode(), 0u);
    // The entry for mydb is well formed and comes first, yet the bad line after it makes the whole
    // lookup fail.
    home_.write("client/zorc_service.ini", "mydb = h:1\nbroken line without equals\n");
    EXPECT_FALSE(qacLookupService("mydb", out, sizeof(out)));
    EXPECT_EQ(codGetErrorCode(), 0u);
}

TEST_F(ConnectTest, LocalSocketUnderTheDataDirectory)
{
    TempDir data;
    // The server's directory has to be "instance" below the data path, because the client builds
    // the socket's path from the data path in that way.
    std::string instance = data.path() + "/instance";
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--ipc", "--data", instance}));
    ASSERT_EQ(qacDoSetDataPath(env_, data.path().c_str(), static_cast<CodInt32>(data.path().size())), 0) << codGetLastErrorMsg();
    // Length 0 connects locally whatever the pointer holds.
    ASSERT_EQ(qacConnect(conn_, "127.0.0.1:1", 0, "DEMO", -2, "demo", -2), 0) << codGetLastErrorMsg();
    // The link type proves that the address passed with length 0 was ignored.
    EXPECT_EQ(conn_->link.type, CS_LINK_UDS);
    qacDisconnect(conn_);
    // The same socket named in a connect string.
    std::string url = "UDS/" + instance + "/zordb.ipc";
    ASSERT_EQ(connect(url, "DEMO", "demo"), 0) << codGetLastErrorMsg();
    // udsPath keeps the text as given, including the "UDS/" in front.
    EXPECT_EQ(std::string(conn_->connInfo.udsPath), url);
    qacDisconnect(conn_);
    // Operating-system credentials only over the local socket.
    CodUint8 credt = 1;
    ASSERT_EQ(qacSetConnAttr(conn_, QAC_ATTR_CREDT, &credt, 1), 0);
    // The attribute stays set on conn_, so this check comes after the connects that log in with a
    // password.
    EXPECT_EQ(connect(hostOf(littleServer()), "DEMO", "demo"), -1);
    EXPECT_EQ(codGetErrorCode(), 2143u);
}

TEST_F(ConnectTest, LocalSocketNeedsAShortDataDirectory)
{
    // No data path has been set, and length 0 asks for the local socket, so the connect fails
    // before it can build a path.
    EXPECT_EQ(qacConnect(conn_, nullptr, 0, "DEMO", -2, "demo", -2), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_OXS_ENV_VARIABLE));
    EXPECT_STREQ(codGetLastErrorMsg(), "failed to get environment ZORDB_DATA");
    // 85 characters make a URL of 108: allowed (nobody listens there); 86 are one too many.
    std::string dir85 = "/" + std::string(84, 'd');
    // The URL is "UDS/" with 4 characters, the directory, and "/instance/zordb.ipc" with 19. A
    // directory of 85 gives 4 + 85 + 19 = 108, and one of 86 gives 109.
    std::string dir86 = "/" + std::string(85, 'd');
    // Written straight into the environment, with one byte more for the terminating zero. An empty
    // URL with length -2 then takes the local way, as length 0 does.
    memcpy(env_->data, dir85.c_str(), dir85.size() + 1);
    EXPECT_EQ(qacConnect(conn_, "", -2, "DEMO", -2, "demo", -2), -1);
    // The connect still fails, but not for the length: 215 is the code that the longer directory
    // gets below.
    EXPECT_NE(codGetErrorCode(), 215u);
    memcpy(env_->data, dir86.c_str(), dir86.size() + 1);
    EXPECT_EQ(qacConnect(conn_, "", -2, "DEMO", -2, "demo", -2), -1);
    EXPECT_EQ(codGetErrorCode(), 215u);
}

TEST_F(ConnectTest, ArgumentRules)
{
    // The handle first.
    EXPECT_EQ(qacConnect(nullptr, "h:1", -2, "u", -2, "p", -2), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_INVALID_NULL_PTR));
    // An environment handle is valid in itself but is not a connection, and the message names the
    // kind expected.
    EXPECT_EQ(qacConnect(env_, "h:1", -2, "u", -2, "p", -2), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid input handle, expected QAC_HANDLE_DBC");
    // A password is never cut: 127 bytes are the most a login takes.
    std::string pwd200(200, 'p');
    EXPECT_EQ(connect(hostOf(littleServer()), "DEMO", pwd200), -1);
    EXPECT_EQ(codGetErrorCode(), 215u);
    EXPECT_STREQ(codGetLastErrorMsg(), "length of concat texts exceeds the buffer limit");
    // 127 characters pass the length check and reach the login, which then rejects them; the
    // different code tells this from the 200 above.
    EXPECT_EQ(connect(hostOf(littleServer()), "DEMO", std::string(127, 'p')), -1);
    EXPECT_EQ(codGetErrorCode(), 2143u);  // taken whole, and wrong
    // Explicit lengths take only that much of each text.
    std::string url = hostOf(littleServer()) + "garbage";
    ASSERT_EQ(qacConnect(conn_, url.c_str(), static_cast<CodInt16>(url.size() - 7), "DEMOX", 4, "demoX", 4), 0)
        << codGetLastErrorMsg();
    qacDisconnect(conn_);
    // A user name whose text exceeds 128 bytes in the server's set is refused.
    EXPECT_EQ(connect(hostOf(littleServer()), std::string(129, 'u'), "demo"), -1);
    EXPECT_EQ(codGetErrorCode(), 215u);
    // The "RDMA/" in front is recognised as a kind of link, so the text fails as unsupported and
    // not as a badly written host.
    EXPECT_EQ(connect("RDMA/somewhere", "DEMO", "demo"), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_UNSUPPORT_LINK_TYPE));
    // A handle that never connected is disconnected quietly.
    qacDisconnect(conn_);
    // A null handle is accepted here and ignored.
    qacDisconnect(nullptr);
    EXPECT_FALSE(conn_->attr.connected);
}

TEST_F(ConnectTest, TheWholeUserNameIsKeptForLoggingInAgain)
{
    // The lengths go up to 128, the longest name a connect takes; 129 is refused in ArgumentRules.
    // Each name uses its own letter, so a cut name could not match another user.
    const std::vector<std::string> names = {std::string(67, 'L'), std::string(68, 'M'), std::string(128, 'N')};
    std::string users;
    for (const std::string& name : names) {
        // One line for each user, so that the server knows these long names and a shortened one
        // fails to log in.
        users += name + " PLAIN PLAIN again_Pass1\n";
    }
    std::string usersFile = home_.write("users.conf", users);
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--users", usersFile}));
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        ASSERT_EQ(connect(hostOf(server), name, "again_Pass1"), 0) << codGetLastErrorMsg();
        EXPECT_EQ(std::string(conn_->connInfo.user), name);
        // A reconnection logs in with what was kept, as failover does.
        qacDisconnect(conn_);
        // The texts point into connInfo without copying, so the login below works only if
        // qacDisconnect has left user and password in place.
        CodText user = {conn_->connInfo.user, static_cast<CodUint32>(strlen(conn_->connInfo.user)), 0};
        CodText pwd = {conn_->connInfo.pwd, static_cast<CodUint32>(strlen(conn_->connInfo.pwd)), 0};
        ASSERT_EQ(qacDoConnect(conn_, hostOf(server).c_str(), &user, &pwd), 0) << codGetLastErrorMsg();
        // This login was made by qacDoConnect directly, so the link itself is closed here before
        // the next name connects.
        csDisconnect(&conn_->link);
    }
}

TEST_F(ConnectTest, SeveralHostsGoToTheirStrategy)
{
    // Without the strategies of high availability and load balancing the connect says so.
    EXPECT_EQ(connect("127.0.0.1:1688,127.0.0.2:1688", "DEMO", "demo"), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "feature \"high availability connect\" has not been implemented yet");
    // The string was parsed without error, but the failed connect still has to free the hosts it
    // produced.
    EXPECT_EQ(conn_->connInfo.tcpIpPorts, nullptr);
    // Static, because the lambdas below become plain function pointers and so cannot capture a
    // local. It is cleared since a static keeps its content when the test is repeated in one
    // process.
    static std::vector<std::pair<std::string, CodUint32>> calls;
    calls.clear();
    // Stand-ins of the strategies: they log into the first host.
    gQacConnOps.qacHaConnect = [](QacConnection* c, QacConnectionInfo* info, const CodText* user, CodText* pwd,
                                  QacDatabaseRole role) -> QacResult {
        calls.emplace_back("ha", role);
        // The strategy gets the complete parsed list, not one host already chosen for it.
        EXPECT_EQ(info->tcpIpPorts->count, 2u);
        return qacDoConnect(c, static_cast<const CodChar*>(listGet(info->tcpIpPorts, 0)), user, pwd);
    };
    gQacConnOps.qacLoadBalanceConnect = [](QacConnection* c, QacConnectionInfo* info, const CodText* user,
                                           CodText* pwd, QacDatabaseRole role) -> QacResult {
        calls.emplace_back("lb", role);
        return qacDoConnect(c, static_cast<const CodChar*>(listGet(info->tcpIpPorts, 0)), user, pwd);
    };
    const std::string two = hostOf(littleServer()) + "," + hostOf(bigServer());
    // The mode picks both the strategy and the role. No prefix goes to high availability as
    // primary and STANDBY: as standby. The three load-balancing prefixes go to the other function
    // with no role, primary and standby, in the order of the list compared below.
    for (const std::string& prefix :
         {std::string(), std::string("STANDBY:"), std::string("LOADBALANCE:"), std::string("PRIMARYLOADBALANCE:"),
          std::string("STANDBYLOADBALANCE:")}) {
        ASSERT_EQ(connect(prefix + two, "DEMO", "demo"), 0) << codGetLastErrorMsg();
        qacDisconnect(conn_);
    }
    EXPECT_EQ(calls, (std::vector<std::pair<std::string, CodUint32>>{
                         {"ha", ROLE_PRIMARY}, {"ha", ROLE_STANDBY}, {"lb", ROLE_NONE}, {"lb", ROLE_PRIMARY},
                         {"lb", ROLE_STANDBY}}));
}

TEST_F(ConnectTest, HeartbeatIsJoinedAfterAStandAloneConnect)
{
    // Static for the same reason as the list of calls in the test before: the function assigned
    // below cannot capture.
    static std::string joined;
    joined.clear();
    gQacConnOps.qacAddHeartBeat = [](QacConnection*, const CodChar* host, const CodText*, const CodText*) -> QacResult {
        joined = host;
        return 0;
    };
    ASSERT_EQ(connect(hostOf(littleServer()), "DEMO", "demo"), 0);
    // The heartbeat receives the host with its port, as the connect string gave it.
    EXPECT_EQ(joined, hostOf(littleServer()));
    qacDisconnect(conn_);
    // Refused: the session is ended and the connect fails.
    gQacConnOps.qacAddHeartBeat = [](QacConnection*, const CodChar*, const CodText*, const CodText*) -> QacResult {
        // The function raises its own error and returns -1; the connect must hand that error on to
        // the caller unchanged.
        COD_RAISE(ERR_QAC_DISCONNECTION, "connection has been disconnected");
        return -1;
    };
    EXPECT_EQ(connect(hostOf(littleServer()), "DEMO", "demo"), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_QAC_DISCONNECTION));
    // The login itself had succeeded, so the failure has to undo it: the link is closed and the
    // host list freed, as after a connect that never got through.
    EXPECT_FALSE(conn_->link.connected);
    EXPECT_EQ(conn_->connInfo.tcpIpPorts, nullptr);
}

}  // namespace
