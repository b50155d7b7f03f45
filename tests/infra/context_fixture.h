// A fixture with one pool of Blocks blocks of BlockSize bytes and a context on it, both gone at
// the end; the error record starts and ends empty.
#ifndef TESTS_INFRA_CONTEXT_FIXTURE_H
#define TESTS_INFRA_CONTEXT_FIXTURE_H

#include <gtest/gtest.h>

#include "infra/error_fixture.h"
#include "memory/oxi_memory.h"

template <CodUint32 Blocks, CodUint32 BlockSize>
class ContextTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        ASSERT_EQ(mpoolCreate(Blocks, BlockSize, MEM_RSRC_OTHERS, "test pool", &pool), 0);
        ASSERT_EQ(mctxCreate(&pool, &ctx), 0);
    }
    void TearDown() override
    {
        mctxDestroy(ctx);
        mpoolDestroy(&pool);
        CleanErrorTest::TearDown();
    }
    MemoryPool pool;
    MemoryContext* ctx = nullptr;
};

#endif  // TESTS_INFRA_CONTEXT_FIXTURE_H
