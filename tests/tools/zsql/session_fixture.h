// Shell tests against zortestd: the shell's own connect and execution functions with their
// output captured, and standard input fed from a pipe.
#ifndef TESTS_TOOLS_ZSQL_SESSION_FIXTURE_H
#define TESTS_TOOLS_ZSQL_SESSION_FIXTURE_H

#include <stdio_ext.h>
#include <unistd.h>

#include "support/zortestd_fixture.h"
#include "zsql_fixture.h"

// Whole-text match where '#' stands for a digit and '*' for any run of characters but a newline.
inline bool globMatch(const char* p, const char* t)
{
    for (;; p++, t++) {
        if (*p == '\0') {
            return *t == '\0';
        }
        if (*p == '*') {
            for (const char* s = t;; s++) {
                if (globMatch(p + 1, s)) {
                    return true;
                }
                if (*s == '\0' || *s == '\n') {
                    return false;
                }
            }
        }
        if (*t == '\0' || (*p == '#' ? !isdigit(static_cast<unsigned char>(*t)) : *p != *t)) {
            return false;
        }
    }
}

inline bool globMatch(const std::string& pattern, const std::string& text)
{
    return globMatch(pattern.c_str(), text.c_str());
}

// Standard input reads data, then its end, while the feed lives.
class StdinFeed {
public:
    explicit StdinFeed(const std::string& data)
    {
        int p[2];
        EXPECT_EQ(pipe(p), 0);
        EXPECT_EQ(write(p[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
        close(p[1]);
        saved_ = dup(STDIN_FILENO);
        dup2(p[0], STDIN_FILENO);
        close(p[0]);
        __fpurge(stdin);
        clearerr(stdin);
    }
    ~StdinFeed()
    {
        dup2(saved_, STDIN_FILENO);
        close(saved_);
        __fpurge(stdin);
        clearerr(stdin);
    }
    StdinFeed(const StdinFeed&) = delete;
    StdinFeed& operator=(const StdinFeed&) = delete;

private:
    int saved_ = -1;
};

class ZsqlSessionTest : public ZsqlTest {
protected:
    void SetUp() override
    {
        ZsqlTest::SetUp();
        ASSERT_TRUE(server().alive() || server().port() != 0);
    }
    static ZorTestServer& server() { return sharedTestServer(); }
    static std::string host() { return "127.0.0.1:" + std::to_string(server().port()); }

    void connect(const std::string& logon, CodBool execImmediate = COD_FALSE, CodUint32 retry = 1)
    {
        CodText t = {const_cast<CodChar*>(logon.data()), static_cast<CodUint32>(logon.size()), 0};
        zsqlConnect(&t, execImmediate, retry);
    }
    // Connected as DEMO, nothing printed kept.
    void login()
    {
        connect("DEMO/demo@" + host(), COD_TRUE);
        ASSERT_TRUE(gExecEnv.isConnected) << printed();
        printed();
    }
    std::string run(const std::string& sql)
    {
        std::string copy = sql;
        CodText t = {copy.data(), static_cast<CodUint32>(copy.size()), 0};
        zsqlExec(&t);
        return printed();
    }
};

#endif  // TESTS_TOOLS_ZSQL_SESSION_FIXTURE_H
