// Distributed loads against route tables that name no chunk, and node lists that hold groups the
// route does not use.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "ldr_dstb.h"
#include "dstb_server_fixture.h"

namespace {

using namespace ldrtest;

// The route as distributed.sql writes it: chunk c on group 3, 1, 2 for c mod 3 = 0, 1, 2.
std::vector<std::string> restoreRoute()
{
    const int groupOfChunk[3] = {3, 1, 2};
    std::vector<std::string> statements{"DELETE FROM SYS.ROUTE$"};
    for (int c = 0; c < 16; c++) {
        statements.push_back("INSERT INTO SYS.ROUTE$ VALUES (" + std::to_string(c) + ", " +
                             std::to_string(groupOfChunk[c % 3]) + ")");
    }
    return statements;
}

// A route table without chunks would leave every row's chunk to a division by zero: the load
// stops before any thread starts, at the route's allocation of no entries.
TEST_F(DstbOnServer, ARouteTableWithoutChunksStopsTheLoad)
{
    run(coordinator(), {"DELETE FROM SYS.ROUTE$"});
    ZorLdrDstbInfo info{};
    CodResult r = readInfo("DIST_T", &info);
    run(coordinator(), restoreRoute());
    EXPECT_EQ(r, -1);
    EXPECT_EQ(lastError_, "ZOR-4883 invalid value, dstb chunk count is 0");
    ASSERT_EQ(readInfo("DIST_T", &info), 0) << "the route is as it was: " << lastError_;
    EXPECT_EQ(info.chunkCount, 16u);
}

// A primary node of a group that owns no chunk takes no group index, so no sender connects to it.
TEST_F(DstbOnServer, AGroupWithoutChunksGetsNoConnection)
{
    run(coordinator(), {"INSERT INTO SYS.NODE_INFO$ VALUES (7, 2, 2, 3, '127.0.0.1:1')"});
    ZorLdrDstbInfo info{};
    CodResult r = readInfo("DIST_T", &info);
    run(coordinator(), {"DELETE FROM SYS.NODE_INFO$ WHERE GROUP_ID = 7"});
    ASSERT_EQ(r, 0) << lastError_;
    ASSERT_EQ(info.dnGroupCount, 3u);
    std::vector<CodUint16> ids(info.dnGroupIds, info.dnGroupIds + info.dnGroupCount);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), 7), 0);
    for (CodUint32 g = 0; g < info.dnGroupCount; g++) {
        EXPECT_NE(std::string(ldrDstbGroupAddr(&info, g)), "127.0.0.1:1") << g;
    }
    for (CodUint32 c = 0; c < info.chunkCount; c++) {
        EXPECT_LT(ldrDstbChunkNode(&info, c), info.dnGroupCount) << c;
    }
    LdrInstanceInfo instance{info.dnGroupCount, &info};
    LdrLoadAttr attr{};
    LdrParams& params = loader_.ldrCtx.params;
    ldrSetDefaultParams(&params);
    std::string user = "DEMO", password = "demo";
    params.user = CodText{user.data(), 4, 0};
    params.passwd = CodText{password.data(), 4, 0};
    ZorLdrEnv env{};
    // the node of group 7 listens nowhere: a connection to it would fail the sender
    ASSERT_EQ(ldrDstbInitConnEnv(&params, &loader_.memCtx.memAlloc, &attr, &instance, &env), 0) << err();
    EXPECT_EQ(env.nodeCount, 3u);
    ldrDstbFreeConnect(&env, COD_TRUE);
}

}  // namespace
