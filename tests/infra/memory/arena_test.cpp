// Arenas: page heads, growth, big pages in front, (fast) reuse, the three page sources with their
// tag charges, and errors 105 and 103.
#include <gtest/gtest.h>

#include <cstring>

#include "infra/error_fixture.h"
#include "infra/memory/tc_alloc/tc_alloc_fixture.h"
#include "memory/oxi_arena_allocator.h"

namespace {

// Follows an arena's page chain and its memory accounting together: tests request pages, fill them
// by hand, reuse the arena, and check that the charges return to their tag. Pages come from a
// memory handle, a shared area or an application pool that switches tags once its first quota is
// spent. The fixture supplies a root quota group and a handle over the base allocator. Since it
// does not clear the arena, tests must give their pages back before they end.
class ArenaTest : public TcAllocTest {
protected:
    void SetUp() override
    {
        // The parent fixture goes first because the handle is built on its base allocator; the
        // tear-down destroys the handle before the base for the same reason.
        TcAllocTest::SetUp();
        codCleanError();
        mTagInitRoot(&group);
        mHandleInit(&handle, &base);
    }
    void TearDown() override
    {
        mHandleDestroy(&handle);
        codCleanError();
        TcAllocTest::TearDown();
    }
    // Every byte charged to a tag has come back.
    void expectSettled(MemTag tag)
    {
        const MemTagQuota& q = group.quotas[tag];
        EXPECT_EQ(q.totalAllocSize, q.totalFreeSize) << mTagGetName(tag);
        // The quota must read unlimited too, so a test that lowers it has to set it back before
        // this check.
        EXPECT_EQ(q.quota, MEM_TAG_UNLIMITED) << mTagGetName(tag);
    }
    static void expectError(CodError code, const char* message)
    {
        EXPECT_EQ(codGetErrorCode(), code);
        EXPECT_STREQ(codGetLastErrorMsg(), message);
        // Cleared so that the next check in the same test cannot pass on an old error.
        codCleanError();
    }
    static CodUint32 chainLength(const ArenaAllocator& a)
    {
        CodUint32 n = 0;
        // Counts by following the links, as an independent check on the arena's own count.
        for (ArenaPage* p = a.head; p != nullptr; p = p->next) {
            n++;
        }
        return n;
    }

    MemTagQuotaGroup group{};
    MemHandle handle{};
    ArenaAllocator arena{};
};

TEST_F(ArenaTest, FirstPageTakesAClassBlockAndKeepsItsHead)
{
    arenaInit(&arena, 8192, 32768, &group, MEM_TAG_OTHERS, &handle);
    // Sizes given to the arena include the 32-byte page head, while pageSize counts data only:
    // 8192 - 32 = 8160 and 32768 - 32 = 32736.
    EXPECT_EQ(arena.pageSize, 8160u);
    EXPECT_EQ(arena.maxPageSize, 32736u);
    ASSERT_EQ(arenaEnsureCurr(&arena, 100), 0);
    ArenaPage* page = arena.curr;
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->magic, 0xA1B1C1D1D2C2B2A2ull);
    EXPECT_EQ(page->size, 8160u);
    EXPECT_EQ(page->offset, 0u);
    EXPECT_EQ(page->tag, MEM_TAG_OTHERS);
    EXPECT_EQ(arena.head, page);
    EXPECT_EQ(arena.tail, page);
    EXPECT_EQ(arena.count, 1u);
    // Held bytes and tag charges count the whole block with its head, hence 8192 and not 8160.
    EXPECT_EQ(arena.holdBytes, 8192u);
    EXPECT_EQ(group.quotas[MEM_TAG_OTHERS].totalAllocSize, 8192u);
    // The data follow the 32-byte head.
    EXPECT_EQ(arenaPageAlloc(page, 40), reinterpret_cast<CodChar*>(page) + 32);
    EXPECT_EQ(page->offset, 40u);
    // 40 of 8160 bytes are used, so 8120 fit exactly and 8121 do not.
    EXPECT_FALSE(arenaPageIsOverflow(page, 8120));
    EXPECT_TRUE(arenaPageIsOverflow(page, 8121));
    arenaReuse(&arena);
    EXPECT_EQ(arena.count, 0u);
    EXPECT_EQ(arena.holdBytes, 0u);
    EXPECT_EQ(arena.head, nullptr);
    expectSettled(MEM_TAG_OTHERS);
}

TEST_F(ArenaTest, PageSizeGrowsUntilTheRequestFits)
{
    arenaInit(&arena, 8192, 32768, &group, MEM_TAG_OTHERS, &handle);
    ASSERT_EQ(arenaEnsureCurr(&arena, 20000), 0);
    // 8160 -> 16352 -> 32736
    EXPECT_EQ(arena.pageSize, 32736u);
    EXPECT_EQ(arena.curr->size, 32736u);
    EXPECT_EQ(arena.holdBytes, 32768u);
    arenaReuse(&arena);
    expectSettled(MEM_TAG_OTHERS);
}

TEST_F(ArenaTest, EnsureCurrReusesLaterPagesAndDropsThoseTooSmall)
{
    arenaInit(&arena, 8192, 65536, &group, MEM_TAG_OTHERS, &handle);
    ASSERT_EQ(arenaEnsureCurr(&arena, 100), 0);
    ArenaPage* first = arena.curr;
    // Leaves 160 bytes free, so the next request for 8000 has to add a second page.
    arenaPageAlloc(first, 8000);
    ASSERT_EQ(arenaEnsureCurr(&arena, 8000), 0);
    ArenaPage* second = arena.curr;
    ASSERT_NE(second, first);
    arenaPageAlloc(second, 8000);
    EXPECT_EQ(arena.count, 2u);

    // Fast reuse keeps both normal pages and returns to the first one, ready to be filled again.
    arenaFastReuse(&arena);
    EXPECT_EQ(arena.curr, first);
    EXPECT_EQ(first->offset, 0u);
    EXPECT_EQ(second->offset, 8000u);  // reset only when reached

    // The second page is reached, too small for 20000 bytes, and dropped; a grown page follows.
    ASSERT_EQ(arenaEnsureCurr(&arena, 20000), 0);
    // Still two pages, one dropped and one added: the 8192 bytes of the old page leave the total
    // and 32768 come in.
    EXPECT_EQ(arena.count, 2u);
    EXPECT_EQ(chainLength(arena), 2u);
    EXPECT_EQ(arena.head, first);
    EXPECT_EQ(first->next, arena.curr);
    EXPECT_EQ(arena.tail, arena.curr);
    EXPECT_EQ(arena.curr->size, 32736u);
    EXPECT_EQ(arena.holdBytes, 8192u + 32768u);

    // A later page that is large enough is taken as it is, with its offset reset.
    arenaPageAlloc(arena.curr, 100);
    arenaFastReuse(&arena);
    // 9000 bytes exceed the first page's 8160, so the search moves on to the 32736-byte page and
    // allocates nothing new.
    ASSERT_EQ(arenaEnsureCurr(&arena, 9000), 0);
    EXPECT_EQ(arena.curr, first->next);
    EXPECT_EQ(arena.curr->offset, 0u);
    arenaReuse(&arena);
    expectSettled(MEM_TAG_OTHERS);
}

TEST_F(ArenaTest, BigPagesStandInFrontAndGoOnFastReuse)
{
    arenaInit(&arena, 8192, 32768, &group, MEM_TAG_OTHERS, &handle);
    CodChar* big = nullptr;
    // The first page of an empty chain is head and tail at once.
    ASSERT_EQ(arenaAllocBig(&arena, 100000, &big), 0);
    EXPECT_EQ(arena.head, arena.tail);
    // A big page never becomes the current page, so ordinary requests are not served from it.
    EXPECT_EQ(arena.curr, nullptr);
    ASSERT_EQ(arenaEnsureCurr(&arena, 100), 0);
    ArenaPage* normal = arena.curr;
    arenaPageAlloc(normal, 64);
    ASSERT_EQ(arenaAllocBig(&arena, 50000, &big), 0);
    ArenaPage* front = arena.head;
    EXPECT_EQ(big, reinterpret_cast<CodChar*>(front) + 32);
    // A big page is created full: its offset equals the requested size.
    EXPECT_EQ(front->offset, 50000u);
    EXPECT_TRUE(arenaIsBigPage(&arena, front));
    EXPECT_FALSE(arenaIsBigPage(&arena, normal));
    // 100000 + 50000: the 64 bytes taken from the normal page are not counted here.
    EXPECT_EQ(arena.usedBytes, 150000u);
    EXPECT_EQ(arena.count, 3u);
    std::memset(big, 0x5A, 50000);

    // Both big pages are freed and the normal one remains, so the count falls from 3 to 1 and
    // head, current and tail meet on the same page.
    arenaFastReuse(&arena);
    EXPECT_EQ(arena.count, 1u);
    EXPECT_EQ(arena.head, normal);
    EXPECT_EQ(arena.curr, normal);
    EXPECT_EQ(arena.tail, normal);
    EXPECT_EQ(normal->offset, 0u);
    EXPECT_EQ(arena.usedBytes, 0u);
    EXPECT_EQ(arena.holdBytes, 8192u);
    arenaReuse(&arena);
    expectSettled(MEM_TAG_OTHERS);
}

TEST_F(ArenaTest, SizesBeyond32BitsFailWith105AndLeaveTheChain)
{
    arenaInit(&arena, 0xFFFFFFF0u, 0xFFFFFFF0u, &group, MEM_TAG_OTHERS, &handle);
    ASSERT_EQ(arena.pageSize, 0xFFFFFFD0u);
    // Growth doubles past 32 bits: refused, never wrapped into a small page.
    EXPECT_EQ(arenaEnsureCurr(&arena, 0xFFFFFFE0u), -1);
    expectError(ERR_CMM_OUT_OF_MEMORY, "out of memory to allocate arena page data of size = 8589934528");
    // A page that fits 32 bits but not the base: the source's failure, charge given back.
    EXPECT_EQ(arenaEnsureCurr(&arena, 0xFFFFFFD0u), -1);
    expectError(ERR_CMM_OUT_OF_MEMORY, "out of memory to allocate arena page data of size = 4294967280");
    expectSettled(MEM_TAG_OTHERS);
    // The page itself (data and head) does not fit the page source's 32-bit size.
    CodChar* big = nullptr;
    // Adding the head gives 4294967312, past 32 bits; here the message names the size requested.
    EXPECT_EQ(arenaAllocBig(&arena, 0xFFFFFFF0u, &big), -1);
    expectError(ERR_CMM_OUT_OF_MEMORY, "out of memory to allocate arena page data of size = 4294967280");
    EXPECT_EQ(arena.count, 0u);
    EXPECT_EQ(arena.head, nullptr);
    EXPECT_EQ(arena.holdBytes, 0u);
}

TEST_F(ArenaTest, RefusedQuotaAndExhaustedMemoryFailWith105)
{
    arenaInit(&arena, 8192, 32768, &group, MEM_TAG_PQ_POOL, &handle);
    // Half of the 8192-byte block the first page needs, so the charge is refused. The quota must
    // then still be 4096, with nothing deducted.
    group.quotas[MEM_TAG_PQ_POOL].quota = 4096;
    EXPECT_EQ(arenaEnsureCurr(&arena, 100), -1);
    expectError(ERR_CMM_OUT_OF_MEMORY, "out of memory to allocate arena page data of size = 8192");
    EXPECT_EQ(group.quotas[MEM_TAG_PQ_POOL].quota, 4096);
    EXPECT_EQ(arena.count, 0u);

    group.quotas[MEM_TAG_PQ_POOL].quota = MEM_TAG_UNLIMITED;
    CodChar* big = nullptr;
    // More than the base holds: the charge is given back.
    EXPECT_EQ(arenaAllocBig(&arena, 200u * 1024 * 1024, &big), -1);
    expectError(ERR_CMM_OUT_OF_MEMORY, "out of memory to allocate arena page data of size = 209715232");
    expectSettled(MEM_TAG_PQ_POOL);
}

TEST_F(ArenaTest, AreaSourceChargesAndReleasesThroughTheArea)
{
    arenaInitConcurrently(&arena, 4096, 16384, &group, MEM_TAG_OTHERS, area(2));
    ASSERT_EQ(arenaEnsureCurr(&arena, 3000), 0);
    EXPECT_EQ(arena.curr->size, 4064u);
    CodChar* big = nullptr;
    ASSERT_EQ(arenaAllocBig(&arena, 40000, &big), 0);
    // The big page stands at the head. Its share is the size the base really gave, which can
    // exceed 40000 plus the head.
    EXPECT_EQ(arena.holdBytes, 4096u + mBaseAllocSize(&base, arena.head));
    // A child of an area arena keeps drawing from the same area.
    ArenaAllocator child{};
    arenaInitChild(&child, 4096, 16384, &arena);
    ASSERT_EQ(arenaEnsureCurr(&child, 10), 0);
    EXPECT_EQ(child.allocator.base.ctx, area(2));
    arenaReuse(&child);
    arenaReuse(&arena);
    expectSettled(MEM_TAG_OTHERS);
}

TEST_F(ArenaTest, ChildTakesTheParentsHandleTagAndGroup)
{
    arenaInit(&arena, 8192, 32768, &group, MEM_TAG_PQ_POOL, &handle);
    ArenaAllocator child{};
    arenaInitChild(&child, 4096, 8192, &arena);
    // The child copies the parent's page source, tag and quota group, but has its own page sizes
    // and starts with an empty chain.
    EXPECT_EQ(child.allocator.base.ctx, &handle);
    EXPECT_EQ(child.allocator.base.pfnAlloc, arenaAllocBufMemHandle);
    EXPECT_EQ(child.allocator.tag, MEM_TAG_PQ_POOL);
    EXPECT_EQ(child.allocator.quotaGroup, &group);
    EXPECT_EQ(child.pageSize, 4064u);
    EXPECT_EQ(child.head, nullptr);
    ASSERT_EQ(arenaEnsureCurr(&child, 10), 0);
    // The parent has taken no page here, so the whole charge under its tag comes from the child.
    EXPECT_EQ(group.quotas[MEM_TAG_PQ_POOL].totalAllocSize, 4096u);
    arenaReuse(&child);
    expectSettled(MEM_TAG_PQ_POOL);
}

TEST_F(ArenaTest, ApplicationPagesChargeTheExtensionTagOnceTheInitialQuotaIsSpent)
{
    MemTagQuotaGroup child{};
    child.parent = &group;
    for (MemTagQuota& q : child.quotas) {
        q.limit = MEM_TAG_UNLIMITED;
    }
    // Room for exactly two pages of 32768 bytes, so the third must be charged elsewhere.
    child.quotas[MEM_TAG_APP_MEM_INIT].limit = 65536;
    arenaInitAppMem(&arena, &child, &handle);
    EXPECT_EQ(arena.pageSize, 32736u);
    EXPECT_EQ(arena.maxPageSize, 32736u);
    EXPECT_EQ(arena.allocator.tag, MEM_TAG_APP_MEM_INIT);

    ArenaPage* pages[3];
    for (ArenaPage*& page : pages) {
        ASSERT_EQ(arenaEnsureCurr(&arena, 32736), 0);
        page = arena.curr;
        // Fills the page completely, which forces the next round to fetch a new one.
        arenaPageAlloc(page, 32736);
    }
    // The initial quota was reserved in full from the parent at the first page.
    EXPECT_EQ(child.quotas[MEM_TAG_APP_MEM_INIT].maxQuota, 65536);
    EXPECT_EQ(pages[0]->tag, MEM_TAG_APP_MEM_INIT);
    EXPECT_EQ(pages[1]->tag, MEM_TAG_APP_MEM_INIT);
    EXPECT_EQ(pages[2]->tag, MEM_TAG_APP_MEM_EXTEND);
    EXPECT_EQ(pages[2]->size, 32736u);
    EXPECT_EQ(arena.allocator.appMemExtendCount, 1u);
    EXPECT_EQ(child.quotas[MEM_TAG_APP_MEM_INIT].quota, 0);
    EXPECT_EQ(child.quotas[MEM_TAG_APP_MEM_EXTEND].totalAllocSize, 32768u);

    arenaReuse(&arena);
    // Each page went back to the tag written in its head.
    EXPECT_EQ(child.quotas[MEM_TAG_APP_MEM_INIT].quota, 65536);
    EXPECT_EQ(child.quotas[MEM_TAG_APP_MEM_INIT].totalFreeSize, 65536u);
    EXPECT_EQ(child.quotas[MEM_TAG_APP_MEM_EXTEND].totalFreeSize, 32768u);
}

TEST_F(ArenaTest, ApplicationSourceFailsWith103)
{
    MemTagQuotaGroup child{};
    child.parent = &group;
    // One page uses up the initial quota and the extension limit is 0, so the second page fails
    // with the application pool's own error instead of 105. The first page stays in the chain.
    child.quotas[MEM_TAG_APP_MEM_INIT].limit = 32768;
    child.quotas[MEM_TAG_APP_MEM_EXTEND].limit = 0;  // no extension allowed
    arenaInitAppMem(&arena, &child, &handle);
    ASSERT_EQ(arenaEnsureCurr(&arena, 100), 0);
    arenaPageAlloc(arena.curr, 32736);
    EXPECT_EQ(arenaEnsureCurr(&arena, 100), -1);
    expectError(ERR_CMM_ALLOC_MPOOL_BLOCK, "no free block in application pool");
    EXPECT_EQ(arena.count, 1u);
    arenaReuse(&arena);
}

using ArenaDeathTest = ArenaTest;

TEST_F(ArenaDeathTest, OverwrittenPageMagicIsFatal)
{
    // This style runs the death test in a freshly started process, which is more robust than a
    // bare fork when other threads may exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    arenaInit(&arena, 8192, 32768, &group, MEM_TAG_OTHERS, &handle);
    ASSERT_EQ(arenaEnsureCurr(&arena, 100), 0);
    arena.curr->magic = 0;
    EXPECT_DEATH(arenaFastReuse(&arena), "arena page magic overwritten");
    // The fatal call ran in the child process, so this process still has the damaged page. Its
    // magic must be repaired before arenaReuse can release it.
    arena.curr->magic = ARENA_PAGE_MAGIC;
    arenaReuse(&arena);
}

}  // namespace
