// A server that stops talking in the middle of a login: before the end of its greeting, before
// answering the login request, or in the middle of its answer. The login ends with a time-out
// and leaves the handle closed and free to be connected again or freed.
#include <chrono>
#include <future>
#include <string>

#include "session_fixture.h"
#include "support/scripted_peer.h"

namespace {

using scripted::Bytes;
using scripted::put;

class SilentServerTest : public SessionTest {
protected:
    void TearDown() override
    {
        gQacLoginWaitMs = QAC_LOGIN_WAIT_MS;
        SessionTest::TearDown();
    }
    Bytes greeting() const
    {
        Bytes b = {0, 0};
        put(b, static_cast<uint16_t>(env_->charset), 2, false);
        put(b, 65536, 4, false);
        b.insert(b.end(), gQacServerIdentify, gQacServerIdentify + 8);
        return b;
    }
};

TEST_F(SilentServerTest, LoginThatStopsBeingAnsweredEndsWithATimeOut)
{
    gQacLoginWaitMs = 1000;
    Bytes half = greeting();
    half.resize(5);
    // A packet head that announces 100 bytes, then 3 of them.
    Bytes cut;
    put(cut, 100, 4, false);
    cut.insert(cut.end(), {CMD_LOGIN, 0, 0, 0, 'a', 'b', 'c'});
    struct Case {
        const char* what;
        Bytes first;
        bool answer;
        Bytes second;
        const char* message;
    } cases[] = {
        {"half a greeting", half, false, {}, "recv packet timeout"},
        {"no answer to the login", greeting(), false, {}, "login timeout"},
        {"half an answer", greeting(), true, cut, "recv packet timeout"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<Bytes>> replies;
        if (c.answer) {
            replies.push_back({c.second});
        }
        auto peer = std::make_unique<scripted::ScriptedPeer>(false, replies, c.first);
        std::string url = "127.0.0.1:" + std::to_string(peer->port());
        // The login runs on its own thread so that a wait without end fails the test.
        auto login = std::async(std::launch::async, [&] {
            QacResult r = qacConnect(conn_, url.c_str(), -2, "DEMO", -2, "demo", -2);
            return std::make_tuple(r, codGetErrorCode(), std::string(codGetLastErrorMsg()));
        });
        if (login.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
            ADD_FAILURE() << "the login waited on";
            peer.reset();  // the closed peer ends the wait
            login.wait();
            return;
        }
        auto [result, code, message] = login.get();
        EXPECT_EQ(result, -1);
        EXPECT_EQ(code, static_cast<CodError>(ERR_CMM_SOCKET_TIMEOUT));
        EXPECT_EQ(message, c.message);
        EXPECT_FALSE(conn_->attr.connected);
        EXPECT_FALSE(conn_->link.connected);
        EXPECT_EQ(conn_->link.tcp.fd, -1);
        // The bound lasts for the login only.
        EXPECT_EQ(conn_->ackWaitMs, 0u);
        EXPECT_EQ(conn_->link.tcp.timeout, 0);
        codCleanError();
    }
    // The handle still connects to a server that answers.
    gQacLoginWaitMs = QAC_LOGIN_WAIT_MS;
    ASSERT_EQ(qacConnect(conn_, hostOf(littleServer()).c_str(), -2, "DEMO", -2, "demo", -2), 0)
        << codGetLastErrorMsg();
    EXPECT_EQ(conn_->link.tcp.timeout, 0);
    qacDisconnect(conn_);
}

}  // namespace
