// The password prompt under a pseudo-terminal: what is typed for the password is not echoed,
// the terminal's echo comes back afterwards, and the whole screen is compared.
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>

#include <functional>

#include "session_fixture.h"

namespace {

class TerminalTest : public ZsqlSessionTest {
protected:
    // Reads what the terminal shows until text appears (or the child ends); false on a time-out.
    bool readUntil(int fd, std::string& screen, const std::string& text)
    {
        char buf[512];
        while (screen.find(text) == std::string::npos) {
            struct pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0) {
                return false;
            }
            ssize_t n = read(fd, buf, sizeof(buf));
            if (n <= 0) {
                return false;
            }
            screen.append(buf, static_cast<size_t>(n));
        }
        return true;
    }
    // A child on a new pseudo-terminal runs the login dialogue for logon between before and after,
    // and ends with after's status; master is the terminal's other side.
    static pid_t startDialogue(const std::string& logon, int& master, const std::function<void()>& before,
                               const std::function<int()>& after)
    {
        pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
        if (pid == 0) {
            gCmdEnv.print.file = stdout;
            before();
            std::string copy = logon;
            CodText text = {copy.data(), static_cast<CodUint32>(copy.size()), 0};
            zsqlConnect(&text, COD_FALSE, 1);
            _exit(after());
        }
        return pid;
    }
    static bool terminalEchoes()
    {
        struct termios t;
        return tcgetattr(STDIN_FILENO, &t) == 0 && (t.c_lflag & ECHO) != 0;
    }
    // Waits until the child has switched the terminal's echo to on.
    static bool waitForEcho(int fd, bool on)
    {
        for (int i = 0; i < 20000; i++) {
            struct termios t;
            if (tcgetattr(fd, &t) == 0 && ((t.c_lflag & ECHO) != 0) == on) {
                return true;
            }
            usleep(1000);
        }
        return false;
    }
};

TEST_F(TerminalTest, PasswordIsReadWithoutEcho)
{
    int master = -1;
    bool echoBefore = false;
    pid_t pid = startDialogue(
        "DEMO@" + host(), master, [&] { echoBefore = terminalEchoes(); },
        [&] {
            printf("%s %s\n", echoBefore ? "echo" : "noecho", terminalEchoes() ? "echo" : "noecho");
            fflush(stdout);
            zsqlDisconnect();
            return gExecEnv.hConn == nullptr ? 0 : 1;
        });
    ASSERT_GE(pid, 0);
    std::string screen;
    ASSERT_TRUE(readUntil(master, screen, "please input password: ")) << screen;
    ASSERT_TRUE(waitForEcho(master, false));
    ASSERT_EQ(write(master, "demo\n", 5), 5);
    EXPECT_TRUE(readUntil(master, screen, "echo\r\n")) << screen;
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(master);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The terminal turns each newline into a carriage return and a newline.
    EXPECT_EQ(screen, "please input password: \r\n"
                      "\r\nConnected to:\r\nConnected to the substitute test server as DEMO, Release 1.0.0.0\r\n\r\n"
                      "echo echo\r\n");
}

TEST_F(TerminalTest, TerminatedAtThePasswordPromptTheEchoComesBack)
{
    int master = -1;
    pid_t pid = startDialogue(
        "DEMO@" + host(), master,
        [] {
            struct sigaction sa;
            memset(&sa, 0, sizeof(sa));
            sa.sa_handler = zsqlHandleSigterm;
            sigaction(SIGTERM, &sa, nullptr);
        },
        [] { return 0; });
    ASSERT_GE(pid, 0);
    std::string screen;
    ASSERT_TRUE(readUntil(master, screen, "please input password: ")) << screen;
    ASSERT_TRUE(waitForEcho(master, false));
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 143);
    struct termios t;
    ASSERT_EQ(tcgetattr(master, &t), 0);
    EXPECT_NE(t.c_lflag & ECHO, 0u);
    close(master);
}

TEST_F(TerminalTest, UserNameIsEchoed)
{
    int master = -1;
    pid_t pid = startDialogue("/demo@" + host(), master, [] {}, [] {
        zsqlDisconnect();
        return 0;
    });
    ASSERT_GE(pid, 0);
    std::string screen;
    ASSERT_TRUE(readUntil(master, screen, "please input user name: ")) << screen;
    ASSERT_EQ(write(master, "DEMO\n", 5), 5);
    EXPECT_TRUE(readUntil(master, screen, "DEMO\r\n\r\n")) << screen;
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    close(master);
    EXPECT_EQ(screen, "please input user name: DEMO\r\n"
                      "\r\nConnected to:\r\nConnected to the substitute test server as DEMO, Release 1.0.0.0\r\n\r\n");
}

}  // namespace
