// Two inter-node managers in one process on loopback: connecting, the handshake and messages.
#include <gtest/gtest.h>

#include "ics/ics.h"
#include "ics_node_host.h"
#include "infra/error_fixture.h"

using icstest::NodeHost;

TEST(IcsService, MessageReachesThePeerIntact)
{
    NodeHost one(1);
    NodeHost two(2);
    icstest::pair(one, two);
    std::vector<CodUint8> body = icstest::pattern(100, 3);
    ASSERT_EQ(one.send(2, body), 0) << codGetLastErrorMsg();
    ASSERT_TRUE(two.waitMessages(1));
    icstest::Received r = two.messages()[0];
    EXPECT_EQ(r.head.size, 128u);
    EXPECT_EQ(r.head.cmd, 32u);
    EXPECT_EQ(r.head.srcNode, 1u);
    EXPECT_EQ(r.head.dstNode, 2u);
    EXPECT_EQ(r.body, body);
    // A first connection turns valid without a report on either side.
    EXPECT_EQ(one.eventCount(ICS_EVENT_TYPE_CONNECT), 0u);
    EXPECT_EQ(two.eventCount(ICS_EVENT_TYPE_CONNECT), 0u);
    IcsConnVersion v;
    EXPECT_EQ(icsGetNodeConnVersion(one.mgr, 2, &v), 0) << codGetLastErrorMsg();
    EXPECT_EQ(v.nodeVersion, 1u);
}
