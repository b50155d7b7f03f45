// The real zorsql program: its command line, scripts fed on standard input or named on the command
// line, the settings file and the exit status; each run's whole output compared with its text.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/zortestd_fixture.h"

namespace {

const char* const kBanner = "ZorvelDB SQL Standard Edition Release 1.0.0.0 x86_64\n";

std::string usage()
{
    return std::string(kBanner) +
           "Usage 1: zorsql -H | -V\n\n"
           "    -H\t\t  show version and help\n"
           "    -V\t\t  show version\n\n"
           "Usage 2: zorsql [ [-S] [{logon | /nolog}] [<option> | <start>] ]\n\n"
           "  -S\t\t  set silent mode\n\n"
           "  <logon> is: {<username>[/<password>][@<connect_identifier>] | / }\n"
           "\t      [AS {SYSDBA | SYSOPER | SYSBACKUP}]\n\n"
           "    /nolog\t  start zorsql console only\n\n"
           "  <option> is [ -c \"SQL\" | -f [-e] filename]\n"
           "    -c\t\t  run only single command and exit\n"
           "    -f\t\t  execute commands from file, then exit\n"
           "    -e\t\t  echo commands sent to server\n\n"
           "  <start> is @filename[.ext]\n\n"
           "    Runs the specified SQL script from the local file system (filename.ext)\n\n";
}

// The program beside the test binaries in the build tree (ZORSQL names another one).
std::string zorsqlPath()
{
    if (const char* p = getenv("ZORSQL")) {
        return p;
    }
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (n <= 0) {
        return "zorsql";
    }
    self[n] = '\0';
    return (std::filesystem::path(self).parent_path().parent_path() / "tools/zsql/zorsql").string();
}

struct ShellRun {
    std::string output; // standard output and standard error, in the order written
    int status = -1;    // the exit status, or 128 + the signal
};

// Runs zorsql with args, input on its standard input and extra environment entries; prepare
// runs in the child just before zorsql starts (closing descriptors, lowering limits).
ShellRun runShell(const std::vector<std::string>& args, const std::string& input = "",
             const std::vector<std::string>& env = {}, const std::function<void()>& prepare = {})
{
    std::string in = std::filesystem::temp_directory_path().string() + "/zsql_in_XXXXXX";
    int inFd = mkstemp(in.data());
    std::string out = std::filesystem::temp_directory_path().string() + "/zsql_out_XXXXXX";
    int outFd = mkstemp(out.data());
    if (inFd < 0 || outFd < 0 || write(inFd, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        return {};
    }
    lseek(inFd, 0, SEEK_SET);
    std::string path = zorsqlPath();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(inFd, 0);
        dup2(outFd, 1);
        dup2(outFd, 2);
        if (prepare) {
            prepare();
        }
        std::vector<char*> argv = {path.data()};
        std::vector<std::string> store = args;
        for (std::string& a : store) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        unsetenv("ZORDB_HOME");
        for (const std::string& e : env) {
            putenv(strdup(e.c_str()));
        }
        execv(path.c_str(), argv.data());
        _exit(126);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ShellRun r;
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::ifstream text(out, std::ios::binary);
    r.output.assign(std::istreambuf_iterator<char>(text), std::istreambuf_iterator<char>());
    close(inFd);
    close(outFd);
    unlink(in.c_str());
    unlink(out.c_str());
    return r;
}

// A running zorsql: its input is written to in, its output and errors read from out.
struct LiveShell {
    pid_t pid = -1;
    int in = -1;
    int out = -1;
};

LiveShell startShell(const std::vector<std::string>& args)
{
    LiveShell shell;
    int in[2];
    int out[2];
    if (pipe(in) != 0 || pipe(out) != 0) {
        return shell;
    }
    std::string path = zorsqlPath();
    std::vector<std::string> store = args;
    std::vector<char*> argv = {path.data()};
    for (std::string& a : store) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    shell.pid = fork();
    if (shell.pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(out[1], 2);
        close(in[1]);
        close(out[0]);
        execv(path.c_str(), argv.data());
        _exit(126);
    }
    close(in[0]);
    close(out[1]);
    shell.in = in[1];
    shell.out = out[0];
    return shell;
}

class Shell : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(std::filesystem::exists(zorsqlPath())) << zorsqlPath() << ": build the zorsql target";
        std::string pattern = std::filesystem::temp_directory_path().string() + "/zsql_shell_XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override
    {
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    std::string write(const std::string& name, const std::string& text)
    {
        std::string p = dir_ + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }
    std::string dir_;
};

TEST_F(Shell, VersionHelpAndUsage)
{
    // A command line the shell does not understand runs nothing and ends with status 1, as does a
    // -compat without a valid value; the banner and the usage text asked for end with 0.
    struct Case {
        std::vector<std::string> args;
        std::string output;
        int status;
    } cases[] = {
        {{"-v"}, kBanner, 0},
        {{"-V", "ignored"}, kBanner, 0},
        {{"-h"}, usage(), 0},
        {{"-H", "ignored"}, usage(), 0},
        {{"scott/tiger", "junk"}, usage(), 1},
        {{"scott/tiger", "AS"}, usage(), 1},
        {{"scott/tiger", "as"}, usage(), 1},
        {{"scott/tiger", "AS", "SYSDBA", "junk"}, usage(), 1},
        {{"-c"}, usage(), 1},
        {{"/nolog", "-f", "a.sql", "-e"}, usage(), 1},
        {{"-S", "-V"}, usage().substr(strlen(kBanner)), 1},
        {{"-S", "-compat"}, "ZORSQL-00022 compat cannot be null\n", 1},
        {{"/nolog", "-c"}, usage(), 1},
        {{"/nolog", "-f"}, usage(), 1},
        {{"/nolog", "-f", "-e"}, usage(), 1},
        {{"/nolog", "-f", "a.sql", "b.sql"}, usage(), 1},
        {{"/nolog", "@a.sql", "more"}, usage(), 1},
        {{"-x"}, usage(), 1},
        {{"-compat"}, "ZORSQL-00022 compat cannot be null\n", 1},
        {{"-compat", "other"}, "ZORSQL-00008 verify must be set ZORVEL or MYSQL or DEFAULT\n", 1},
        {{"-S", "-compat", "mysql", "/nolog", "junk"}, usage().substr(strlen(kBanner)), 1},
        {{std::string(40000, 'u')}, "ZORSQL-00021 input too long, must be less than 32768 characters\n" + usage(), 1},
    };
    for (const Case& c : cases) {
        ShellRun r = runShell(c.args);
        EXPECT_EQ(r.output, c.output) << c.args[0];
        EXPECT_EQ(r.status, c.status) << c.args[0] << " " << (c.args.size() > 1 ? c.args[1] : "");
    }
}

TEST_F(Shell, CommandWithoutALogonTextRunsNothing)
{
    // Nothing of the -c text ran: the caller sees a failure and why.
    struct Case {
        std::vector<std::string> args;
        std::string output;
    } cases[] = {
        {{"-c", "select", "1"}, "ZORSQL-00007 logon text expected\n"},
        {{"-S", "-c", "select", "1"}, "ZORSQL-00007 logon text expected\n"},
        {{"/nolog", "-c", "select", "1"}, "ZORSQL-00005 connection is not established\n"},
    };
    for (const Case& c : cases) {
        ShellRun r = runShell(c.args, "exit 0\n");
        EXPECT_EQ(r.output, c.output) << c.args[0];
        EXPECT_EQ(r.status, 1) << c.args[0];
    }
}

TEST_F(Shell, StartWithoutALogonText)
{
    // An empty logon text reports error 7; the loop then reads standard input only where the mode
    // asks for it: always without arguments, otherwise when silent or with /nolog. A -f file left
    // unrun with no loop after it ends with 1.
    std::string file = write("f.sql", "exit 9\n");
    const std::string expected = "ZORSQL-00007 logon text expected\n";
    struct Case {
        std::vector<std::string> args;
        std::string output;
        int status;
    } cases[] = {
        {{}, kBanner + expected + "SQL> verify ON\nSQL> ", 3},
        {{"-S"}, expected + "verify ON\n", 3},
        {{"-silent"}, expected + "verify ON\n", 3},
        {{"-SILENT", "/NOLOG"}, "verify ON\n", 3},
        {{"-compat", "zorvel"}, kBanner + expected, 0},
        {{"-S", "-compat", "zorvel"}, expected + "verify ON\n", 3},
        {{"-f", file}, expected, 1},
        {{"-f", "-e", file}, expected, 1},
        {{"-S", "-f", file}, expected + "verify ON\n", 3},
        {{"/NoLog", "-f", file}, "SQL> verify ON\nSQL> ", 3},
    };
    for (const Case& c : cases) {
        ShellRun r = runShell(c.args, "show verify\nexit 3\n");
        std::string args;
        for (const std::string& a : c.args) {
            args += a + " ";
        }
        EXPECT_EQ(r.output, c.output) << args;
        EXPECT_EQ(r.status, c.status) << args;
    }
}

TEST_F(Shell, CompatOptionSetsTheVector)
{
    ShellRun r = runShell({"-S", "-compat", "mysql", "/nolog"}, "show compat_vector\n");
    EXPECT_EQ(r.output, "compat_vector MYSQL\n");
    EXPECT_EQ(r.status, 0);
    r = runShell({"-COMPAT", "Zorvel", "/nolog"}, "show compat_vector\n");
    EXPECT_EQ(r.output, std::string(kBanner) + "SQL> compat_vector ZORVEL\nSQL> ");
}

TEST_F(Shell, NologStartsTheLoopUnconnected)
{
    ShellRun r = runShell({"/nolog"}, "set feedback off\nshow feedback\nselect 1 from dual;\nexit 4\n");
    EXPECT_EQ(r.output, std::string(kBanner) +
                            "SQL> SQL> feedback OFF\n"
                            "SQL> ZORSQL-00005 connection is not established\n"
                            "SQL> ");
    EXPECT_EQ(r.status, 4);

    // a file after /nolog is not run: the loop reads standard input instead
    std::string file = write("f.sql", "exit 9\n");
    r = runShell({"/nolog", "-f", file}, "exit 5\n");
    EXPECT_EQ(r.output, "SQL> ");
    EXPECT_EQ(r.status, 5);

    // silent: no banner, no prompts; the end of input ends the shell with status 0
    r = runShell({"-S", "/nolog"}, "show verify\n");
    EXPECT_EQ(r.output, "verify ON\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Shell, ScriptNamedOnTheCommandLine)
{
    std::string main = write("s/main.sql", "define v = 1\n@@inner\nshow numwidth\nexit -1\n");
    write("s/inner.sql", "set numwidth 20\ndefine v\n");
    ShellRun r = runShell({"-S", "/nolog", "@" + main});
    EXPECT_EQ(r.output, "DEFINE v\t       = \"1\" (CHAR)\nnumwidth 20\n");
    EXPECT_EQ(r.status, 255);

    // a script that does not end the shell hands over to the loop
    std::string open = write("open.sql", "set timing on\n");
    r = runShell({"-S", "/nolog", "@" + open}, "show timing\n");
    EXPECT_EQ(r.output, "timing ON\n");
    EXPECT_EQ(r.status, 0);

    r = runShell({"-S", "/nolog", "@" + dir_ + "/missing"});
    EXPECT_EQ(r.output, "ZORSQL-00002 can't open the file " + dir_ + "/missing error: 2\n");
}

TEST_F(Shell, SettingsFileUnderTheHome)
{
    write("home/client/zorsql.ini", "FEEDBACK=OFF\nNUMWIDTH=40\n");
    ShellRun r = runShell({"-S", "/nolog"}, "show feedback numwidth\n", {"ZORDB_HOME=" + dir_ + "/home"});
    EXPECT_EQ(r.output, "feedback OFF\nnumwidth 40\n");
    EXPECT_EQ(r.status, 0);

    write("home/client/zorsql.ini", "FEEDBACK=OFF\nCOLOR=ON\n");
    r = runShell({"-S", "/nolog"}, "show feedback\n", {"ZORDB_HOME=" + dir_ + "/home"});
    EXPECT_EQ(r.output, "ZORSQL-00022 invalid parameter COLOR\n");
    EXPECT_EQ(r.status, 255);
}

TEST_F(Shell, SpoolRecordsTypedLinesPromptsAndOutput)
{
    std::string spool = dir_ + "/out.txt";
    ShellRun r = runShell({"/nolog"}, "spool " + spool + "\nshow heading\nspool off\n");
    EXPECT_EQ(r.output, std::string(kBanner) + "SQL> SQL> heading ON\nSQL> SQL> ");
    std::ifstream in(spool);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "SQL> show heading\nheading ON\nSQL> spool off\n");
}

TEST_F(Shell, InterruptAndTermination)
{
    // An interrupt at the prompt leaves the shell running; SIGTERM ends it at once with a failure
    // status. A pipe that never ends keeps it reading; the first prompt says it is ready.
    LiveShell shell = startShell({"/nolog"});
    ASSERT_GT(shell.pid, 0);
    pid_t pid = shell.pid;
    std::string seen;
    char buf[256];
    while (seen.find("SQL> ") == std::string::npos) {
        ssize_t n = read(shell.out, buf, sizeof(buf));
        ASSERT_GT(n, 0) << seen;
        seen.append(buf, static_cast<size_t>(n));
    }
    kill(pid, SIGINT);
    ASSERT_EQ(::write(shell.in, "show verify\n", 12), 12);
    seen.clear();
    while (seen.find("verify ON\nSQL> ") == std::string::npos) {
        ssize_t n = read(shell.out, buf, sizeof(buf));
        ASSERT_GT(n, 0) << "the interrupt ended the shell: " << seen;
        seen.append(buf, static_cast<size_t>(n));
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    close(shell.in);
    close(shell.out);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 143);
}

// Runs zorsql with its output on a terminal (a raw one: no line-end translation) and input from a
// pipe; everything written to the terminal.
std::string runOnTerminal(const std::vector<std::string>& args, const std::string& input)
{
    int master = -1;
    int slave = -1;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        return "openpty failed";
    }
    struct termios raw;
    tcgetattr(slave, &raw);
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    int in[2];
    if (pipe(in) != 0) {
        return "pipe failed";
    }
    std::string path = zorsqlPath();
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(slave, 1);
        dup2(slave, 2);
        close(in[1]);
        close(master);
        std::vector<char*> argv = {path.data()};
        std::vector<std::string> store = args;
        for (std::string& a : store) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(126);
    }
    close(in[0]);
    close(slave);
    (void)!::write(in[1], input.data(), input.size());
    close(in[1]);
    std::string seen;
    char buf[256];
    for (;;) {
        ssize_t n = read(master, buf, sizeof(buf));
        if (n <= 0) {
            break;  // EIO once the shell has ended and closed the terminal
        }
        seen.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    close(master);
    return seen;
}

TEST_F(Shell, MessagesOnATerminalShowControlCharacters)
{
    // An arrow key typed into a command: its escape sequence comes back visible, not as a cursor move.
    EXPECT_EQ(runOnTerminal({"-S", "/nolog"}, "column c format \x1b[A\x7f\n"),
              "ZORSQL-00027 illegal FORMAT string '^[[A^?'\n");
    // Not on a terminal the message keeps its bytes.
    EXPECT_EQ(runShell({"-S", "/nolog"}, "column c format \x1b[A\n").output,
              "ZORSQL-00027 illegal FORMAT string '\x1b[A'\n");
}

// ---- against the substitute server ----

const char* const kServerBanner = "Connected to the substitute test server as DEMO, Release 1.0.0.0";

class ShellOnServer : public Shell {
protected:
    void SetUp() override
    {
        Shell::SetUp();
        ASSERT_TRUE(sharedTestServer().alive());
    }
    static std::string logon(const std::string& user = "DEMO/demo")
    {
        return user + "@127.0.0.1:" + std::to_string(sharedTestServer().port());
    }
};

TEST_F(ShellOnServer, LogonBannersAndTheEndOfInput)
{
    ShellRun r = runShell({logon()}, "disconnect\ndisconnect\n");
    EXPECT_EQ(r.output, std::string(kBanner) + "\nConnected to:\n" + kServerBanner + "\n\nSQL> \nDisconnected from:\n" +
                            kServerBanner + "\n\nSQL> SQL> ");
    EXPECT_EQ(r.status, 0);

    r = runShell({logon()}, "show autocommit\n");
    EXPECT_EQ(r.output, std::string(kBanner) + "\nConnected to:\n" + kServerBanner + "\n\nSQL> autocommit OFF\nSQL> " +
                            "\nDisconnected from:\n" + kServerBanner + "\n\n");
}

TEST_F(ShellOnServer, LogonTextLeavesTheProcessListing)
{
    // The whole logon word is overwritten; the role after AS is no secret and stays.
    struct Case {
        std::vector<std::string> args;
        std::vector<std::string> rest;  // listed after the logon word
    } cases[] = {
        {{logon()}, {}},
        {{logon(), "as", "SYSOPER"}, {"as", "SYSOPER"}},
    };
    for (const Case& c : cases) {
        LiveShell shell = startShell(c.args);
        ASSERT_GT(shell.pid, 0);
        std::string seen;
        char buf[256];
        while (seen.find("SQL> ") == std::string::npos) {
            ssize_t n = read(shell.out, buf, sizeof(buf));
            ASSERT_GT(n, 0) << seen;
            seen.append(buf, static_cast<size_t>(n));
        }
        std::ifstream cmdline("/proc/" + std::to_string(shell.pid) + "/cmdline", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        std::vector<std::string> words;
        for (size_t at = all.find('\0') + 1; at < all.size();) {  // after the program's path
            size_t end = all.find('\0', at);
            words.push_back(all.substr(at, end - at));
            at = end + 1;
        }
        ASSERT_EQ(::write(shell.in, "exit\n", 5), 5);
        close(shell.in);
        int status = 0;
        waitpid(shell.pid, &status, 0);
        close(shell.out);
        // The logon word's bytes and its end are all NUL: one empty word for each, then the rest.
        std::vector<std::string> expected(logon().size() + 1, "");
        expected.insert(expected.end(), c.rest.begin(), c.rest.end());
        EXPECT_EQ(words, expected) << c.args.size();
        EXPECT_EQ(all.find("demo"), std::string::npos);
    }
}

TEST_F(ShellOnServer, EchoAndSpoolHidePasswords)
{
    std::string spool = dir_ + "/echo.txt";
    std::string file = write("secrets.sql", "spool " + spool + "\nconn " + logon() +
                                                "\ncreate user sc_echo_hidden identified by Hidden_pw7;\nspool off\n");
    ShellRun r = runShell({logon(), "-f", "-e", file});
    std::ifstream in(spool);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const std::string& shown : {r.output, text}) {
        EXPECT_NE(shown.find("SQL> conn DEMO/******@127.0.0.1:"), std::string::npos) << shown;
        EXPECT_NE(shown.find("SQL> create user sc_echo_hidden identified by ******;"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("DEMO/demo"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("Hidden_pw7"), std::string::npos) << shown;
    }
}

TEST_F(ShellOnServer, ExitStatusesWithAConnection)
{
    struct Case {
        std::string input;
        int status;
    } cases[] = {
        {"exit\n", 0},        {"exit 2\n", 2},          {"exit -1\n", 255},
        {"exit 256\n", 0},    {"exit warning rollback\n", 2}, {"exit commit\n", 1},
    };
    for (const Case& c : cases) {
        ShellRun r = runShell({"-S", logon()}, c.input);
        EXPECT_EQ(r.output, "") << c.input;
        EXPECT_EQ(r.status, c.status) << c.input;
    }
}

// A statement sent to a server that stopped answering: Ctrl-C, and again, until the shell is back
// at its prompt. The second cancel gives the statement up, the link is closed, and the shell goes
// on as after a dropped link.
TEST_F(ShellOnServer, RepeatedInterruptGivesUpAStatementTheServerNeverAnswers)
{
    LiveShell shell = startShell({"-S", logon()});
    ASSERT_GT(shell.pid, 0);
    pid_t pid = shell.pid;
    auto readUntil = [&](const std::string& want, bool interrupt) {
        std::string seen;
        char buf[256];
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (seen.find(want) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            if (interrupt) {
                kill(pid, SIGINT);
            }
            struct pollfd p = {shell.out, POLLIN, 0};
            if (poll(&p, 1, 100) > 0) {
                ssize_t n = read(shell.out, buf, sizeof(buf));
                if (n <= 0) {
                    break;
                }
                seen.append(buf, static_cast<size_t>(n));
            }
        }
        return seen;
    };
    // Silent: no prompt to wait for; a first statement shows the logon went through.
    std::string first = "set feedback off\nselect DUMMY from dual;\n";
    ASSERT_EQ(::write(shell.in, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    ASSERT_EQ(readUntil("X    \n", false), "\nDUMMY \n----- \nX    \n");
    std::string seen;
    ASSERT_TRUE(sharedTestServer().pause());
    {
        // The other tests of the binary share the server: it runs again whatever happens here.
        std::unique_ptr<ZorTestServer, void (*)(ZorTestServer*)> paused(&sharedTestServer(),
                                                                        [](ZorTestServer* s) { s->resume(); });
        std::string stuck = "select DUMMY from dual;\n";
        ASSERT_EQ(::write(shell.in, stuck.data(), stuck.size()), static_cast<ssize_t>(stuck.size()));
        seen = readUntil("connection is closed\n\n", true);
    }
    EXPECT_EQ(seen, "\nZOR-00406 connection is closed\n\n");
    std::string rest = "select DUMMY from dual;\nexit 3\n";
    ASSERT_EQ(::write(shell.in, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    close(shell.in);
    std::string after = readUntil("\x01", false);  // to the end of its output
    int status = 0;
    waitpid(pid, &status, 0);
    close(shell.out);
    EXPECT_EQ(after, "\nZOR-08012 connection has been disconnected\n\n");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 3);
}

TEST_F(ShellOnServer, FailedLogonOfCommandOrFileEndsWithFailure)
{
    // Nothing the shell was asked to run ran: the caller sees status 1, whatever the refusal.
    std::string file = write("never.sql", "exit 0\n");
    const std::string logons[] = {logon("DEMO/wrong"), "DEMO/demo@127.0.0.1:1"};
    for (const std::string& who : logons) {
        for (const std::vector<std::string>& rest :
             {std::vector<std::string>{"-c", "select", "1", "from", "dual"}, std::vector<std::string>{"-f", file}}) {
            std::vector<std::string> args = {who};
            args.insert(args.end(), rest.begin(), rest.end());
            ShellRun r = runShell(args);
            EXPECT_NE(r.output.find("ZORSQL-00007 unable to CONNECT to Server after 1 attempts"), std::string::npos)
                << who << " " << rest[0] << ": " << r.output;
            EXPECT_EQ(r.status, 1) << who << " " << rest[0];
        }
    }
    // A file that cannot be opened ran nothing either, with or without the ".sql" the shell tries.
    for (const std::string& missing : {dir_ + "/missing", dir_ + "/missing.sql"}) {
        ShellRun r = runShell({logon(), "-f", missing});
        EXPECT_EQ(r.output, "ZORSQL-00002 can't open the file " + missing + " error: 2\n") << missing;
        EXPECT_EQ(r.status, 1) << missing;
    }
    // Nor did a directory, which opens for reading but holds no lines.
    ShellRun directory = runShell({logon(), "-f", dir_});
    EXPECT_EQ(directory.output, "ZORSQL-00002 can't open the file " + dir_ + " error: 2\n");
    EXPECT_EQ(directory.status, 1);
    // An error inside a script that did connect keeps the status its exit rules give.
    std::string failing = write("failing.sql", "select * from nosuch;\n");
    ShellRun r = runShell({logon(), "-f", failing});
    EXPECT_EQ(r.output, "\n[1:15]ZOR-02012 no such table: nosuch\n\n\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(ShellOnServer, FileAndScriptArguments)
{
    std::string file = write("run.sql", "set numwidth 14\nshow numwidth\nexit 6\n");
    ShellRun r = runShell({logon(), "-f", file});
    EXPECT_EQ(r.output, "numwidth 14\n\n");
    EXPECT_EQ(r.status, 6);

    // -e shows the lines and prompts of the file
    std::string shown = write("shown.sql", "show heading\n");
    r = runShell({logon(), "-f", "-e", shown});
    EXPECT_EQ(r.output, "SQL> show heading\nheading ON\nSQL> \n");
    EXPECT_EQ(r.status, 0);

    // '@' connects with one attempt and runs the script with the banner first
    r = runShell({"-S", logon(), "@" + file});
    EXPECT_EQ(r.output, "numwidth 14\n");
    EXPECT_EQ(r.status, 6);
}

// Ctrl-C between two lines of a -f script: the rest of the script does not run, and the caller
// sees the status of an interrupted run, not the 0 of one that went through. The script is the
// shell's own input pipe, so the second line is only written once the interrupt was sent.
TEST_F(ShellOnServer, AnInterruptedFileEndsWithTheInterruptStatus)
{
    LiveShell shell = startShell({"-S", logon(), "-f", "/dev/stdin"});
    ASSERT_GT(shell.pid, 0);
    const std::string first = "set feedback off\nselect DUMMY from dual;\n";
    ASSERT_EQ(::write(shell.in, first.data(), first.size()), static_cast<ssize_t>(first.size()));
    std::string seen;
    char buf[256];
    while (seen.find("X    \n") == std::string::npos) {
        ssize_t n = read(shell.out, buf, sizeof(buf));
        ASSERT_GT(n, 0) << seen;
        seen.append(buf, static_cast<size_t>(n));
    }
    ASSERT_EQ(kill(shell.pid, SIGINT), 0);
    const std::string rest = "select 'SECOND' from dual;\nexit 0\n";
    ASSERT_EQ(::write(shell.in, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
    close(shell.in);
    ssize_t n = 0;
    while ((n = read(shell.out, buf, sizeof(buf))) > 0) {
        seen.append(buf, static_cast<size_t>(n));
    }
    close(shell.out);
    int status = 0;
    waitpid(shell.pid, &status, 0);
    EXPECT_EQ(seen, "\nDUMMY \n----- \nX    \n\n");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGINT);
}

TEST_F(ShellOnServer, ScriptArgumentRunsWholeAfterAFailedLogon)
{
    // Every line of the script runs though the logon failed; with no connection after it the
    // shell ends there and reads no further input.
    std::string two = write("two.sql", "show numwidth\nshow heading\n");
    ShellRun r = runShell({"-S", logon("DEMO/wrong"), "@" + two}, "show timing\n");
    size_t width = r.output.find("numwidth 10\n");
    ASSERT_NE(width, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("unable to CONNECT to Server after 1 attempts"), std::string::npos) << r.output;
    EXPECT_LT(r.output.find("unable to CONNECT"), width);
    EXPECT_NE(r.output.find("heading ON\n", width), std::string::npos) << r.output;
    EXPECT_EQ(r.output.find("timing"), std::string::npos) << r.output;

    // A script that connects by itself leaves the shell open: the command loop follows it.
    std::string connects = write("connects.sql", "connect " + logon() + "\nshow heading\n");
    r = runShell({"-S", logon("DEMO/wrong"), "@" + connects}, "show timing\n");
    width = r.output.find("heading ON\n");
    ASSERT_NE(width, std::string::npos) << r.output;
    EXPECT_NE(r.output.find("timing OFF\n", width), std::string::npos) << r.output;
}

// ---- statements run on the server (they need execute, fetch and column description) ----

std::string sp(size_t n)
{
    return std::string(n, ' ');
}

std::string dashes(size_t n)
{
    return std::string(n, '-');
}

std::string disconnected()
{
    return "\nDisconnected from:\n" + std::string(kServerBanner) + "\n\n";
}

// DESCRIBE's three columns: NAME 64, NULL? 9 and DATATYPE 33 wide.
std::string descHead()
{
    return "NAME" + sp(60) + " NULL?" + sp(4) + " DATATYPE" + sp(25) + " \n" + dashes(64) + " " + dashes(9) + " " +
           dashes(33) + " \n";
}

std::string descRow(const std::string& name, const std::string& null, const std::string& type)
{
    return name + sp(64 - name.size()) + " " + null + sp(9 - null.size()) + " " + type + sp(33 - type.size()) + " \n";
}

// NUMBER and DOUBLE columns show as many characters as NUMWIDTH gives them.
TEST_F(ShellOnServer, NumbersFillTheirDisplayWidth)
{
    ShellRun r = runShell({"-S", logon()},
                          "set feedback off\n"
                          "create table zsql_numwidth (v number(20,4), d double);\n"
                          "insert into zsql_numwidth values (1234567890, 259.9);\n"
                          "insert into zsql_numwidth values (259.9, null);\n"
                          "insert into zsql_numwidth values (123456789012, null);\n"
                          "insert into zsql_numwidth values (1234.5678, null);\n"
                          "insert into zsql_numwidth values (99999.996, null);\n"
                          "select v, d from zsql_numwidth;\n"
                          "select cast(-9223372036854775808 as bigint) b from dual;\n"
                          "drop table zsql_numwidth;\nexit\n");
    EXPECT_EQ(r.output, "\n" + sp(10) + "V" + sp(11) + "D \n" + dashes(11) + " " + dashes(11) + " \n" +
                            " 1234567890  2.599E+002\n"
                            "      259.9            \n"
                            " 1.2346E+11            \n"
                            "  1234.5678            \n"
                            "  99999.996            \n"
                            "\n" + sp(20) + "B \n" + dashes(21) + " \n"
                            " -9223372036854775808\n");
}

TEST_F(ShellOnServer, ServerMessagesOnATerminalShowControlCharacters)
{
    // The server quotes the typed name back; on a terminal its escape byte is shown, not obeyed.
    EXPECT_EQ(runOnTerminal({"-S", logon()}, "select 1 from \"a\x1b[Ab\";\n"),
              "\n[1:16]ZOR-02012 no such table: a^[[Ab\n\n" + disconnected());
}

TEST_F(ShellOnServer, ScriptWithVariablesFormatsAndWhenever)
{
    std::string file = write("w.sql",
                             "set feedback off\n"
                             "define no = 10\n"
                             "column dname format a5\n"
                             "select DNAME\n"
                             "  from dept where DEPTNO = &no;\n"
                             "whenever sqlerror exit 3\n"
                             "select * from nosuch;\n"
                             "exit 9\n");
    ShellRun r = runShell({"-S", logon(), "-f", file});
    EXPECT_EQ(r.output, "old\t2:   from dept where DEPTNO = &no\n"
                        "new\t2:   from dept where DEPTNO = 10\n"
                        "\nDNAME \n----- \nACCOU\n"
                        "\n[1:15]ZOR-02012 no such table: nosuch\n\n"
                        "\n");
    EXPECT_EQ(r.status, 3);
}

TEST_F(ShellOnServer, WheneverExitWithTheServersCode)
{
    ShellRun r = runShell({"-S", logon()}, "whenever sqlerror exit sql.sqlcode\nselect * from nosuch;\nexit 0\n");
    EXPECT_EQ(r.output, "\n[1:15]ZOR-02012 no such table: nosuch\n\n");
    EXPECT_EQ(r.status, 2012 & 0xFF);
}

TEST_F(ShellOnServer, CommandOptionRunsOneStatement)
{
    ShellRun r = runShell({logon(), "-c", "select", "DUMMY", "from", "dual"});
    EXPECT_EQ(r.output, "\nDUMMY \n----- \nX    \n\n1 row fetched.\n\n");
    EXPECT_EQ(r.status, 0);
    r = runShell({logon(), "-c", "begin", "null;", "end;"});
    EXPECT_EQ(r.output, "\nPL/SQL Succeed.\n\n");
    // A text too long for the line runs nothing: the caller sees a failure.
    r = runShell({logon(), "-c", "select", std::string(40000, '1')});
    EXPECT_EQ(r.output, "ZORSQL-00021 input too long, must be less than 32768 characters\n");
    EXPECT_EQ(r.status, 1);
}

TEST_F(ShellOnServer, BlocksAndRepeatedStatements)
{
    ShellRun r = runShell({"-S", logon()}, "begin\n  null;\nend;\n/\nselect DUMMY from dual\n/\nset feed off\n/\n");
    EXPECT_EQ(r.output, "\nPL/SQL Succeed.\n\n"
                        "\nDUMMY \n----- \nX    \n\n1 row fetched.\n\n"
                        "\nDUMMY \n----- \nX    \n" +
                            disconnected());
}

TEST_F(ShellOnServer, DescribeListsTheColumns)
{
    ShellRun r = runShell({"-S", logon()}, "desc dept\ndescribe nosuch;\ndesc a.b.c\n");
    EXPECT_EQ(r.output, descHead() + descRow("DEPTNO", "NOT NULL", "NUMBER(38)") +
                            descRow("DNAME", "NOT NULL", "VARCHAR(14)") +
                            descRow("LOC", "", "VARCHAR(13)") + "\n" +
                            "\n[1:15]ZOR-02012 no such table: nosuch\n\n"
                            "ZORSQL-00013 Usage: DESCRIBE [schema.]object\n" +
                            disconnected());
}

TEST_F(ShellOnServer, ComputedColumnsAreHeadedAsWrittenAndShownAsNumbers)
{
    ShellRun r = runShell({"-S", logon()}, "set feed off\nselect 7/2, sal * 1.5, sal / 3 from emp where empno = 7369;\n"
                                            "select length(sysdate) from dual where sysdate > date '2024-01-01';\nexit\n");
    EXPECT_EQ(r.output, "\n        7/2   SAL * 1.5     SAL / 3 \n----------- ----------- ----------- \n"
                        "        3.5        1200  266.666667\n\n"
                        "      LENGTH(SYSDATE) \n--------------------- \n                   23\n");
}

// A comment between a select item and what follows it is no part of the item's heading; one
// inside the item, or comment marks inside a literal, are.
TEST_F(ShellOnServer, CommentsAfterASelectItemStayOutOfItsHeading)
{
    ShellRun r = runShell({"-S", logon()}, "set feed off\n"
                                            "select sal*2 -- doubled\n"
                                            "  from emp where empno = 7369;\n"
                                            "select 1 /* one */ , 2 from dual;\n"
                                            "select 'a--b' || '/*' x, 1 /* c */ + 1 from dual;\nexit\n");
    EXPECT_EQ(r.output, "\n" + sp(16) + "SAL*2 \n" + dashes(21) + " \n" + sp(17) + "1600\n"
                        "\n" + sp(20) + "1" + sp(21) + "2 \n" + dashes(21) + " " + dashes(21) + " \n" + sp(20) + "1" +
                            sp(21) + "2\n"
                        "\nX" + sp(72) + "1 /* C */ + 1 \n" + dashes(64) + " " + dashes(21) + " \n" + "a--b/*" +
                            sp(79) + "2\n");
}

TEST_F(ShellOnServer, SpoolKeepsTheResults)
{
    std::string spool = dir_ + "/q";
    ShellRun r = runShell({"-S", logon()}, "spool " + spool + "\nselect DUMMY from dual;\nspool off\n");
    std::string result = "\nDUMMY \n----- \nX    \n\n1 row fetched.\n\n";
    EXPECT_EQ(r.output, result + disconnected());
    std::ifstream in(spool + ".lst");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "select DUMMY from dual;\n" + result + "spool off\n");
}

// Started from a script with standard streams closed, the server link must not take descriptor 1:
// the first result would be sent to the server as a request, which drops the link, and the second
// statement would fail.
TEST_F(ShellOnServer, ClosedStandardStreamsLeaveTheServerLinkAlone)
{
    std::string spool = dir_ + "/q";
    std::string script =
        write("s.sql", "spool " + spool + "\nselect DUMMY from dual;\nselect 7 N from dual;\nspool off\n");
    const std::vector<int> closings[] = {{1}, {1, 2}, {0, 1, 2}};
    for (const std::vector<int>& closed : closings) {
        SCOPED_TRACE(closed.size());
        ShellRun r = runShell({"-S", logon(), "-f", script}, "", {}, [&closed] {
            for (int fd : closed) {
                close(fd);
            }
        });
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.output, "");
        std::ifstream in(spool + ".lst");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text, "\nDUMMY \n----- \nX    \n\n1 row fetched.\n\n"
                        "\n                    N \n--------------------- \n"
                        "                    7\n\n1 row fetched.\n\n");
    }
}

// Output and a spool file that reach the file size limit are write errors, which the shell
// ignores: the script goes on to its EXIT instead of the shell being ended by SIGXFSZ.
TEST_F(ShellOnServer, FileSizeLimitDoesNotEndTheScript)
{
    std::string spool = dir_ + "/q";
    std::string script = write("s.sql", "spool " + spool + "\nselect * from emp;\nspool off\nexit 3\n");
    ShellRun r = runShell({"-S", logon(), "-f", script}, "", {}, [] {
        struct rlimit limit = {512, 512};
        setrlimit(RLIMIT_FSIZE, &limit);
    });
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output.size(), 512u);
    EXPECT_EQ(std::filesystem::file_size(spool + ".lst"), 512u);
}

TEST_F(ShellOnServer, ExitCommitKeepsTheWork)
{
    ShellRun r = runShell({"-S", logon()}, "create table zsql_keep (a varchar(4));\n"
                                            "insert into zsql_keep values ('kept');\nexit commit\n");
    EXPECT_EQ(r.output, "\nSucceed.\n\n\n1 row affected.\n\n");
    EXPECT_EQ(r.status, 1);
    r = runShell({"-S", logon()}, "set feed off\nselect A from zsql_keep;\ndrop table zsql_keep;\nexit\n");
    EXPECT_EQ(r.output, "\nA     \n----- \nkept \n");
}

TEST_F(ShellOnServer, ShowParameterQueriesTheServersParameters)
{
    std::string head = "\nNAME" + sp(60) + " VALUE" + sp(59) + " \n" + dashes(64) + " " + dashes(64) + " \n";
    ShellRun r = runShell({"-S", logon()}, "show parameter date_f\nshow parameter x'y;\nexit\n");
    EXPECT_EQ(r.output, head + "DATE_FORMAT" + sp(53) + " YYYY-MM-DD" + sp(54) + "\n\n1 row fetched.\n\n" + head +
                            "\n0 rows fetched.\n\n");
}

TEST_F(ShellOnServer, ByteOrderMarkedScriptRunsAlikeFromAFileAndFromAPipe)
{
    // The mark stands before the first command's word: left in place, SET would go to the server as
    // SQL joined with the SELECT after it.
    const std::string script = "\xEF\xBB\xBFset feed off\r\nselect DUMMY from dual;\r\n";
    const std::string rows = "\nDUMMY \n----- \nX    \n";
    ShellRun file = runShell({"-S", logon(), "-f", write("bom.sql", script)});
    EXPECT_EQ(file.output, rows + "\n");
    ShellRun piped = runShell({"-S", logon()}, script);
    EXPECT_EQ(piped.output, rows + disconnected());
    EXPECT_EQ(piped.status, 0);
}

}  // namespace
