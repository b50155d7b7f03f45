// zortestd under fault injection, malformed packets and random garbage after login: a bad link is
// closed with an error in the log, the process stays up.
#include <gtest/gtest.h>

#include <random>

#include "server/protocol_client.h"
#include "support/zortestd_fixture.h"

namespace {

// Each block starts its own server, because the fault is a start argument and holds for that
// process. The number after --fault-after is how many acknowledgements pass unharmed: 0 hits the
// first one, 1 hits the answer to the login, and 2 lets the login finish and hits the first call
// after it.
TEST(ServerFaults, InjectedFaultsShowAtTheClient)
{
    // After one acknowledgement (the challenge) the answer's acknowledgement is hit.
    {
        ZorTestServer server;
        ASSERT_TRUE(server.start({"--fault", "drop", "--fault-after", "1"}));
        TestClient c;
        Bytes ack;
        ASSERT_TRUE(c.connect(server.port()));
        EXPECT_FALSE(rawLogin(c.link(), "DEMO", "demo", ack));
        EXPECT_NE(server.readLog().find("fault: link dropped"), std::string::npos);
    }
    {
        ZorTestServer server;
        ASSERT_TRUE(server.start({"--fault", "mid-packet", "--fault-after", "1"}));
        TestClient c;
        ASSERT_TRUE(c.connect(server.port()));
        Bytes ack;
        EXPECT_FALSE(rawLogin(c.link(), "DEMO", "demo", ack));
    }
    {
        ZorTestServer server;
        ASSERT_TRUE(server.start({"--fault", "silent", "--fault-after", "2"}));
        TestClient c;
        ASSERT_TRUE(c.login(server.port(), "DEMO", "demo"));
        // The login used up the two good acknowledgements, so this request is the first to go
        // unanswered.
        ASSERT_TRUE(c.link().send(request(25, {})));
        Bytes ping;
        EXPECT_FALSE(c.link().packet(ping, false, 300));
    }
    {
        ZorTestServer server;
        ASSERT_TRUE(server.start({"--fault", "bad-head", "--fault-after", "2"}));
        TestClient c;
        ASSERT_TRUE(c.login(server.port(), "DEMO", "demo"));
        Bytes ping = c.call(25, {});
        ASSERT_EQ(ping.size(), 8u);
        // A healthy answer is 8, 0, 0, 0, 25, 0, 0, 0, so byte 5 would be 0; the 2 shows that the
        // head was altered while its length stayed right.
        EXPECT_EQ(ping[5], 2);
        EXPECT_EQ(c.call(25, {}), (Bytes{8, 0, 0, 0, 25, 0, 0, 0}));  // only the one packet is bad
    }
    {
        ZorTestServer server;
        ASSERT_TRUE(server.start({"--fault", "oversize", "--fault-after", "0", "--packet-size", "4096"}));
        RawLink raw;
        ASSERT_TRUE(raw.connect(server.port()));
        Bytes greeting, head;
        ASSERT_TRUE(raw.read(16, greeting));
        // The 4 is the length of the name that follows it.
        Bytes body = {9, 0, 0, 1, 1, 0, 0, 0, 4, 'D', 'E', 'M', 'O', 0, 0, 0};
        ASSERT_TRUE(raw.send(request(1, body)));
        ASSERT_TRUE(raw.read(8, head));
        // 4097 is one more than the packet size given at start. Reading the 8 head bytes is
        // enough, as the length is in the first four, low byte first.
        EXPECT_EQ(readLe(head.data(), 4), 4097u);
    }
}

TEST(ServerRobustness, MalformedPacketsCloseTheLinkNotTheProcess)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--packet-size", "4096"}));
    struct Case {
        const char* what;
        Bytes packet;  // sent after login
        const char* logged;
    };
    // Lengths are little-endian: 0x01, 0x10 is 0x1001, or 4097, one above the limit of 4096. The
    // long text claims 0xFFFE (65534) bytes and brings 4; the client information pair claims 5
    // characters and brings 3.
    const Case cases[] = {
        {"head below 8 bytes", {4, 0, 0, 0, 25, 0, 0, 0}, "incorrect packet head size 4"},
        {"head above the packet size", {0x01, 0x10, 0, 0, 25, 0, 0, 0}, "incorrect packet head size 4097"},
        {"execute cut short", {12, 0, 0, 0, 12, 0, 0, 0, 0xFF, 0xFF, 1, 0}, "execute request"},
        {"text longer than the packet", {28, 0, 0, 0, 12, 0, 0, 0, 0xFF, 0xFF, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0,
                                         0xFE, 0xFF, 0, 0, 'S', 'E', 'L', 'E'},
         "execute request"},
        {"parameter rows cut short", {0, 0, 0, 0}, "parameter rows"},
        {"fetch without its body", {8, 0, 0, 0, 5, 0, 0, 0}, "fetch request"},
        {"client information pair cut", {14, 0, 0, 0, 28, 0, 0, 0, 1, 0, 5, 'P', 'R', 'O'}, "client information"},
    };
    for (const Case& k : cases) {
        TestClient c;
        ASSERT_TRUE(c.login(server.port(), "DEMO", "demo")) << k.what;
        Bytes p = k.packet;
        // The label doubles as a key: this packet needs the client's execBody, so the table holds
        // only a placeholder. Change the label in both places, or the four placeholder bytes are
        // sent instead.
        if (std::string(k.what) == "parameter rows cut short") {
            // A direct execution announcing two parameters but carrying one attribute.
            Bytes body = c.execBody("SELECT ?, ?", 1, 0xFFFF, 2, 1, true);
            body.insert(body.end(), {4, 1});
            p = request(12, body);
        }
        ASSERT_TRUE(c.link().send(p)) << k.what;
        EXPECT_TRUE(c.link().closedByPeer()) << k.what;
        EXPECT_NE(server.readLog().find(k.logged), std::string::npos) << k.what << "\n" << server.readLog();
        EXPECT_TRUE(server.alive()) << k.what;
    }
    // A fresh login after all the cases shows that the server still accepts links, not just that
    // its process exists.
    TestClient after;
    EXPECT_TRUE(after.login(server.port(), "DEMO", "demo"));
}

// Bounded random packets after login, with a fixed seed so a failure repeats: the server must
// answer or close each link, and stay up for the next one.
TEST(ServerRobustness, RandomPacketsAfterLogin)
{
    ZorTestServer server;
    ASSERT_TRUE(server.start({"--packet-size", "2048"}));
    // The standard fixes the output of mt19937, and plain % is used rather than a library
    // distribution, whose results may differ between platforms.
    std::mt19937 rng(26);
    const uint8_t commands[] = {2, 3, 4, 5, 6, 7, 8, 10, 12, 13, 14, 15, 16, 25, 26, 27, 28, 99, 0};
    int links = 0;
    for (int round = 0; round < 40; round++) {
        TestClient c;
        ASSERT_TRUE(c.login(server.port(), "DEMO", "demo")) << "round " << round;
        links++;
        for (int i = 0; i < 25; i++) {
            Bytes body(rng() % 96);
            for (uint8_t& b : body) {
                b = uint8_t(rng());
            }
            // sizeof gives the number of commands only because each is one byte; a wider element
            // type would index past the end.
            uint8_t cmd = commands[rng() % sizeof commands];
            uint8_t flags = rng() % 8 == 0 ? 1 : 0;
            // Tested after the draws, so a skipped logout still uses up its random numbers.
            if (cmd == 2) {
                continue;  // logout ends the link by design
            }
            if (!c.link().send(request(cmd, body, false, flags))) {
                break;
            }
            if (flags != 0) {
                continue;  // more data follows: no answer yet
            }
            // Each complete request waits for its answer before the next is sent, so the link
            // stays in step.
            Bytes ack;
            if (!c.link().packet(ack, false, 5000)) {
                break;  // the server closed this link
            }
        }
        ASSERT_TRUE(server.alive()) << "round " << round;
    }
    TestClient last;
    EXPECT_TRUE(last.login(server.port(), "DEMO", "demo"));
    ExecAck a = last.direct("SELECT count(*) FROM emp");
    ASSERT_EQ(a.values.size(), 1u);
    // The count comes back as an 8-byte little-endian integer, 11, so the random requests left the
    // number of rows in emp unchanged.
    EXPECT_EQ(*a.values[0], (Bytes{11, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(links, 40);
}

}  // namespace
