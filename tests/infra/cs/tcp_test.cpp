// Process set-up of TCP links and the address helpers.
#include <gtest/gtest.h>
#include <net/if.h>

#include <csignal>
#include <string>

#include "cs/oxi_tcp.h"

namespace {

// Checks that repeated process set-up leaves SIGPIPE ignored, and that the helpers tell
// IPv4-mapped IPv6 text from other addresses and turn an interface index into "%name" text.
TEST(TcpTest, InitIgnoresBrokenPipes)
{
    struct sigaction old = {};
    sigaction(SIGPIPE, nullptr, &old);
    EXPECT_EQ(tcpInit(), 0);
    EXPECT_EQ(tcpInit(), 0);
    struct sigaction now = {};
    sigaction(SIGPIPE, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_IGN);
    // With the default disposition this call would end the test process, so returning at all is
    // part of the check.
    EXPECT_EQ(raise(SIGPIPE), 0) << "the process survives";
}

TEST(TcpTest, MappedAddresses)
{
    EXPECT_TRUE(tcpIsIPV4MapIPV6("::ffff:10.0.0.1"));
    // The address of the line above in hex groups: a00:1 is 0a00:0001, which is 10.0.0.1.
    EXPECT_TRUE(tcpIsIPV4MapIPV6("::FFFF:a00:1"));
    EXPECT_TRUE(tcpIsIPV4MapIPV6("0:0:0:0:0:ffff:1.2.3.4"));
    EXPECT_FALSE(tcpIsIPV4MapIPV6("::1"));
    EXPECT_FALSE(tcpIsIPV4MapIPV6("::fffe:1.2.3.4"));
    EXPECT_FALSE(tcpIsIPV4MapIPV6("1::ffff:1.2.3.4"));
    EXPECT_FALSE(tcpIsIPV4MapIPV6("10.0.0.1"));
    EXPECT_FALSE(tcpIsIPV4MapIPV6(nullptr));
}

TEST(TcpTest, InterfaceNames)
{
    // The old text shows that index 0 empties the buffer.
    char buf[IF_NAMESIZE + 2] = "junk";
    tcpIdx2Interface(0, buf, sizeof(buf));
    EXPECT_STREQ(buf, "");
    unsigned lo = if_nametoindex("lo");
    if (lo != 0) {
        tcpIdx2Interface(lo, buf, sizeof(buf));
        EXPECT_STREQ(buf, "%lo");
        char tiny[3];
        tcpIdx2Interface(lo, tiny, sizeof(tiny));
        EXPECT_STREQ(tiny, "%l") << "cut to the buffer";
    }
    strcpy(buf, "junk");
    tcpIdx2Interface(999999, buf, sizeof(buf));
    EXPECT_STREQ(buf, "");
    tcpIdx2Interface(1, nullptr, 16);  // ignored
}

}  // namespace
