// A MemBuffer taken from an extended memory context goes back to it once and is cleared.
#include <gtest/gtest.h>

#include "memory/oxi_memory_ex.h"
#include "utils/oxi_zoron_decode.h"

namespace {

TEST(ZoronMemBufferTest, ReleaseGivesTheBufferBackAndClearsTheRecord)
{
    MexPool pool{};
    ASSERT_EQ(mexPoolCreate(&pool, 17 * 1024 * 1024, 8192, "json"), 0);
    MexContext* ctx = nullptr;
    ASSERT_EQ(mexContextCreate(&pool, &ctx), 0);
    MemBuffer mb{};
    ASSERT_EQ(mexAlloc(ctx, 4000, &mb.buffer), 0);
    mb.size = 4000;
    mb.offset = 123;
    CodChar* other = nullptr;
    ASSERT_EQ(mexAlloc(ctx, 10, &other), 0);
    EXPECT_EQ(ctx->bufferCount, 2u);

    zoronReleaseMemBuffer(ctx, &mb);
    EXPECT_EQ(mb.buffer, nullptr);
    EXPECT_EQ(mb.size, 0u);
    EXPECT_EQ(mb.offset, 0u);
    EXPECT_EQ(ctx->bufferCount, 1u);
    EXPECT_EQ(pool.stat.freeMemTimes, 1u);
    // An empty record (or none) gives nothing back: releasing twice is harmless.
    zoronReleaseMemBuffer(ctx, &mb);
    zoronReleaseMemBuffer(ctx, nullptr);
    EXPECT_EQ(ctx->bufferCount, 1u);
    EXPECT_EQ(pool.stat.freeMemTimes, 1u);

    mexContextDestroy(ctx);
    mexPoolDestroy(&pool);
}

}  // namespace
