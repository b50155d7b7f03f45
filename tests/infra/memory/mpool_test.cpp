// Memory pools and contexts: blocks, reserves, recycle and extend, the exhaustion alert, truncate,
// quota-charged variants and block texts.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "collection/oxi_list.h"
#include "infra/context_fixture.h"
#include "error/oxi_error_base.h"
#include "memory/oxi_memory.h"
#include "memory/oxi_memory_internal.h"

namespace {

// One call of the alert hook as the tests see it. The hook's third and fourth arguments are not
// kept, so no test can check them.
struct AlertLine {
    CodInt32 event;
    CodUint8 action;
    std::string text;
};

// SetUp empties this before each test, so a test can check sizes and indexes counted from zero.
std::vector<AlertLine> gAlerts;
// Clock value in microseconds, handed out by fakeNow. SetUp does not put it back, so a test that
// moves it must compare times relative to it and not against the starting constant.
CodDate gNow = 1000000000000;

// Formats at once, because the argument list is valid only during the call, and stores an owned
// copy of the text. Anything beyond 255 characters is cut by vsnprintf.
void recordAlert(CodInt32 alertEvent, CodUint8 action, CodUint16, CodUint64, const CodChar* fmt, ...)
{
    char buf[256];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof(buf), fmt, ap);
    va_end(ap);
    gAlerts.push_back({alertEvent, action, buf});
}

CodDate fakeNow()
{
    return gNow;
}

// Puts the recording hook and the fake clock in place before each test and takes both out
// afterwards. The error state is cleared on both sides, so a refusal one test provokes is not read
// by the next.
class MpoolTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        codCleanError();
        gAlerts.clear();
        codSetMpoolAlertHook(recordAlert);
        codSetMpoolClock(fakeNow);
    }
    void TearDown() override
    {
        codSetMpoolAlertHook(nullptr);
        codSetMpoolClock(nullptr);
        codCleanError();
    }

    // Takes blocks one at a time and returns them in the order the pool gave them. The check
    // inside does not stop the loop, so the result has n entries even when an allocation fails.
    static std::vector<MpoolBlockCtrl*> take(MemoryPool* pool, int n)
    {
        std::vector<MpoolBlockCtrl*> blocks;
        for (int i = 0; i < n; i++) {
            MpoolBlockCtrl* b = nullptr;
            EXPECT_EQ(mpoolAllocBlock(pool, &b, COD_TRUE, COD_FALSE), 0);
            blocks.push_back(b);
        }
        return blocks;
    }

    // Takes from the end of the vector, so the block allocated last goes back first. The blocks
    // are chained into one list and returned by a single mpoolFree, so the pool sees one return
    // and not n separate ones. An n larger than the vector just empties it.
    static void giveBack(MemoryPool* pool, std::vector<MpoolBlockCtrl*>& blocks, size_t n)
    {
        MpoolBlockCtrlList list = {nullptr, nullptr, 0};
        for (size_t i = 0; i < n && !blocks.empty(); i++) {
            mpoolListAddTail(&list, blocks.back());
            blocks.pop_back();
        }
        mpoolFree(pool, &list);
    }
};

TEST_F(MpoolTest, CreateBuildsNumberedBlocks)
{
    MemoryPool pool;
    ASSERT_EQ(mpoolCreate(5, 64, MEM_RSRC_APP_POOL, "numbered", &pool), 0);
    EXPECT_STREQ(pool.name, "numbered");
    EXPECT_EQ(pool.blockCount, 5u);
    EXPECT_EQ(pool.blockSize, 64u);
    EXPECT_EQ(pool.freeBlocks.count, 5u);
    EXPECT_EQ(pool.buffer->startId, 0u);
    // A 16-byte buffer header, then for each block 24 bytes of control data followed by its
    // payload: 16 + 5 * 88 = 456 bytes.
    EXPECT_EQ(pool.buffer->size, 16u + 5 * (24 + 64));
    // A fresh free list runs in address order: codes count up from 0 and each control header lies
    // 88 bytes behind the one before it.
    CodUint8 n = 0;
    for (MpoolBlockCtrl* b = pool.freeBlocks.head; b != nullptr; b = b->next, n++) {
        EXPECT_EQ(b->magicNum, MPOOL_BLOCK_MAGIC);
        EXPECT_EQ(b->continuityCode, n);
        EXPECT_EQ(b->type, MPOOL_BLOCK_NORMAL);
        EXPECT_EQ(b->pool, &pool);
        if (b->next != nullptr) {
            EXPECT_EQ(reinterpret_cast<CodChar*>(b->next) - reinterpret_cast<CodChar*>(b), 24 + 64);
        }
    }
    EXPECT_EQ(pool.freeBlocks.tail->next, nullptr);
    mpoolDestroy(&pool);
    EXPECT_EQ(pool.buffer, nullptr);
}

TEST_F(MpoolTest, CreateRefusals)
{
    MemoryPool pool;
    // The longest name accepted: 67 characters and the terminator fill the 68-byte name field
    // exactly. One more character would leave no room for the terminator and is refused below.
    std::string name67(67, 'n');
    ASSERT_EQ(mpoolCreate(1, 64, MEM_RSRC_OTHERS, name67.c_str(), &pool), 0);
    EXPECT_EQ(std::string(pool.name), name67);
    mpoolDestroy(&pool);

    std::string name68(68, 'n');
    EXPECT_EQ(mpoolCreate(1, 64, MEM_RSRC_OTHERS, name68.c_str(), &pool), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_COPY_DATA);
    EXPECT_STREQ(codGetLastErrorMsg(), "source string's length(68) must less than the buffer size(68)");
    codCleanError();

    // A pool without blocks is a parameter error, kept apart from the out-of-memory error of the
    // oversized request that follows.
    EXPECT_EQ(mpoolCreate(0, 64, MEM_RSRC_OTHERS, "none", &pool), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_INVALID_PARAMETER);
    codCleanError();
    // (2^32 - 1 + 24) x (2^32 - 1) passes 2^64: refused, never wrapped into a small buffer.
    EXPECT_EQ(mpoolCreate(UINT32_MAX, UINT32_MAX, MEM_RSRC_OTHERS, "huge", &pool), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_OUT_OF_MEMORY);
}

TEST_F(MpoolTest, AttachedPoolIsTheOwners)
{
    // 16 + 3 * 152 + 50 = 522 bytes. The last 50 cannot hold a fourth block of 24 + 128, so
    // attaching yields three blocks and leaves the rest unused. The alignment is needed because
    // control headers with pointers are laid straight into this array.
    alignas(8) static CodChar buffer[16 + 3 * (24 + 128) + 50];
    // Zeroed first, since attaching keeps what the caller has set, as the reserve below shows.
    // Indeterminate fields would otherwise be taken as settings.
    MemoryPool pool{};
    pool.rsvdBlocks = 1;  // the caller's field stays
    ASSERT_EQ(mpoolAttach(buffer, sizeof(buffer), 128, MEM_RSRC_OTHERS, "attached", &pool, &pool), 0);
    EXPECT_EQ(pool.blockCount, 3u);
    EXPECT_EQ(pool.rsvdBlocks, 1u);
    EXPECT_EQ(pool.owner, &pool);
    EXPECT_EQ(reinterpret_cast<CodChar*>(pool.buffer), buffer);
    mpoolDestroy(&pool);  // frees nothing: a static buffer would crash a free
    EXPECT_EQ(pool.buffer, nullptr);

    MemoryPool tiny{};
    std::string longName(80, 'x');
    // Behind the 16-byte header only 100 bytes remain, less than the 152 one block needs. The name
    // is too long as well, but the error reported is the one about the block size.
    EXPECT_EQ(mpoolAttach(buffer, 16 + 100, 128, MEM_RSRC_OTHERS, longName.c_str(), nullptr, &tiny), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_BLOCK_SIZE_ILLEGAL);
    EXPECT_STREQ(tiny.name, "");  // a name too long is left out without a word
}

TEST_F(MpoolTest, ContextCarvesBlocksInSequence)
{
    MemoryPool pool;
    ASSERT_EQ(mpoolCreate(8, 1024, MEM_RSRC_OTHERS, "ctx", &pool), 0);
    MemoryContext* ctx = nullptr;
    ASSERT_EQ(mctxCreate(&pool, &ctx), 0);
    MpoolBlockCtrl* first = ctx->blocks.head;
    EXPECT_EQ(reinterpret_cast<CodChar*>(ctx), mpoolBlockData(first));
    EXPECT_EQ(first->type, MPOOL_BLOCK_ENTRY);
    EXPECT_EQ(first->customCode, ctx->customCode);
    // The context record sits at the start of its own first block, and its size is rounded up to a
    // multiple of 8: 100 would become (100 + 7) & ~7 = 104. Carving starts at that offset.
    const CodUint32 recordSize = (sizeof(MemoryContext) + 7) & ~7u;

    CodChar* a = nullptr;
    CodChar* b = nullptr;
    ASSERT_EQ(mctxAlloc(ctx, 1, &a), 0);
    EXPECT_EQ(a, mpoolBlockData(first) + recordSize);  // right behind the context record
    // The one byte asked for before used up 8, so the second piece starts 8 bytes further on.
    ASSERT_EQ(mctxAlloc(ctx, 1, &b), 0);
    EXPECT_EQ(b, a + 8);
    CodUint32 posBefore = ctx->currPos;

    CodChar* whole = nullptr;
    // A request for a full block is appended at the tail while carving stays in the first block.
    // From here on the tail and the block being carved are different blocks, which truncation has
    // to take into account.
    ASSERT_EQ(mctxAlloc(ctx, 1024, &whole), 0);  // a block of its own
    EXPECT_EQ(ctx->currPos, posBefore);
    EXPECT_EQ(ctx->currCtrl, first);
    EXPECT_EQ(ctx->blocks.count, 2u);
    EXPECT_EQ(whole, mpoolBlockData(ctx->tail));
    memset(whole, 0x5A, 1024);

    EXPECT_EQ(mctxAlloc(ctx, 1025, &a), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_ALLOC_MCTX_MEM);
    EXPECT_STREQ(codGetLastErrorMsg(), "allocate unexpected size from memory pool, mem type other memory");
    // In 32 bits, UINT32_MAX + 7 is 6, which rounds down to 0. Without a check ahead of the
    // rounding, the request would pass as an empty piece.
    EXPECT_EQ(mctxAlloc(ctx, UINT32_MAX, &a), -1);  // rounding must not wrap to 0
    EXPECT_EQ(ctx->blocks.count, 2u);

    // A piece that does not fit the rest of the block starts a new one.
    ASSERT_EQ(ctx->currPos, recordSize + 16);
    // With recordSize + 16 bytes used, this piece leaves exactly 16 free. The next one fills the
    // block to 1024, so even 8 bytes more must open a third block.
    ASSERT_EQ(mctxAlloc(ctx, 1024 - recordSize - 32, &a), 0);
    ASSERT_EQ(mctxAlloc(ctx, 16, &a), 0);
    EXPECT_EQ(ctx->currPos, 1024u);
    ASSERT_EQ(mctxAlloc(ctx, 8, &a), 0);
    EXPECT_EQ(ctx->blocks.count, 3u);
    EXPECT_EQ(a, mpoolBlockData(ctx->currCtrl));
    EXPECT_EQ(ctx->currCtrl->customCode, ctx->customCode);

    CodUint32 got = 0;
    // Only 8 bytes of the new block are used, so a request for 5000 is cut to the remaining 1016.
    // The caller must go by the returned size, which can also be larger than asked: 3 becomes 8 in
    // the next call.
    ASSERT_EQ(mctxAllocMax(ctx, 5000, &got, &a), 0);
    EXPECT_EQ(got, 1024u - 8);
    ASSERT_EQ(mctxAllocMax(ctx, 3, &got, &a), 0);  // the block is full: a fresh one
    EXPECT_EQ(got, 8u);
    EXPECT_EQ(ctx->blocks.count, 4u);

    EXPECT_TRUE(mctxTryAlloc(ctx, 100, &a));
    EXPECT_FALSE(mctxTryAlloc(ctx, 1025, &a));
    // The record lives in the context's first block, so destroying returns that block too and the
    // ctx pointer is dead afterwards. The four blocks held here bring the free count back to 8.
    mctxDestroy(ctx);
    EXPECT_EQ(pool.freeBlocks.count, 8u);
    mctxDestroy(nullptr);
    mpoolDestroy(&pool);
}

TEST_F(MpoolTest, ReservedBlocks)
{
    MemoryPool pool;
    ASSERT_EQ(mpoolCreate(2, 256, MEM_RSRC_OTHERS, "reserved", &pool), 0);
    // Both blocks are now reserve. Ordinary creation is refused although two blocks are free, and
    // the message is the same as for an empty pool.
    pool.rsvdBlocks = 2;
    MemoryContext* ctx = nullptr;
    EXPECT_EQ(mctxCreate(&pool, &ctx), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_ALLOC_MPOOL_BLOCK);
    EXPECT_STREQ(codGetLastErrorMsg(), "no free block in reserved");
    EXPECT_FALSE(mctxTryCreate(&pool, &ctx));
    codCleanError();
    // The COD_TRUE argument opens the reserve for this creation and is remembered in the context's
    // flags, so later allocations of the same context may draw on it as well.
    ASSERT_EQ(mctxCustomCreate(&pool, nullptr, 0x1234, COD_TRUE, &ctx), 0);
    EXPECT_EQ(ctx->customCode, 0x1234);
    EXPECT_EQ(ctx->rsvdBlockFlags & MCTX_RSVD_CAN_ALLOC, MCTX_RSVD_CAN_ALLOC);
    CodChar* piece = nullptr;
    ASSERT_EQ(mctxAlloc(ctx, 256, &piece), 0);  // the context may take the last reserve too
    EXPECT_EQ(pool.freeBlocks.count, 0u);
    mctxDestroy(ctx);
    MemoryContext* other = nullptr;
    // The reserve is still set to 2, so this succeeds only through the same argument; the plain
    // try form was refused above with equally many free blocks.
    EXPECT_TRUE(mctxTryCustomCreate(&pool, nullptr, 7, COD_TRUE, &other));
    mctxDestroy(other);
    mpoolDestroy(&pool);
}

TEST_F(MpoolTest, ExhaustionAlertAtMostEveryFiveMinutes)
{
    MemoryPool pool;
    ASSERT_EQ(mpoolCreate(10, 64, MEM_RSRC_OTHERS, "alerting", &pool), 0);
    // Ten blocks make each one 10 per cent of the pool, which lets the returns below step around
    // the level at which the alert is cleared.
    std::vector<MpoolBlockCtrl*> held = take(&pool, 10);
    MpoolBlockCtrl* b = nullptr;
    EXPECT_EQ(mpoolAllocBlock(&pool, &b, COD_TRUE, COD_FALSE), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "no free block in alerting");
    ASSERT_EQ(gAlerts.size(), 1u);
    EXPECT_EQ(gAlerts[0].event, 8);
    // Action 0 raises the alert, and action 1, checked further down, clears it. Both carry the
    // same event number, so they can be matched.
    EXPECT_EQ(gAlerts[0].action, 0);
    EXPECT_EQ(gAlerts[0].text, "|alerting memory pool is exhausted");
    EXPECT_TRUE(pool.alerted);
    EXPECT_EQ(pool.alertTime, gNow);

    // Ten seconds later. These ten seconds are part of the five-minute sum further down.
    gNow += 10000000;
    EXPECT_EQ(mpoolAllocBlock(&pool, &b, COD_TRUE, COD_FALSE), -1);  // the alert stands
    EXPECT_EQ(gAlerts.size(), 1u);

    giveBack(&pool, held, 2);  // 20 per cent free: not yet
    EXPECT_TRUE(pool.alerted);
    EXPECT_EQ(gAlerts.size(), 1u);
    giveBack(&pool, held, 1);  // 30 per cent: cleared
    ASSERT_EQ(gAlerts.size(), 2u);
    EXPECT_EQ(gAlerts[1].event, 8);
    EXPECT_EQ(gAlerts[1].action, 1);
    EXPECT_EQ(gAlerts[1].text, "");
    EXPECT_FALSE(pool.alerted);

    // The three returned blocks are taken again, so the pool is empty a second time. The earlier
    // alert has been cleared, yet nothing is raised and the flag stays false, because the interval
    // counts from the raising and not from the clearing.
    std::vector<MpoolBlockCtrl*> again = take(&pool, 3);
    EXPECT_EQ(mpoolAllocBlock(&pool, &b, COD_TRUE, COD_FALSE), -1);  // within 300 s of the first
    EXPECT_EQ(gAlerts.size(), 2u);
    EXPECT_FALSE(pool.alerted);
    // 10000000 + 290000001 = 300000001 microseconds since the first alert, just over the limit.
    // Changing the earlier step of the clock means changing this one too.
    gNow += 290000001;  // 300 s and a microsecond after the first alert
    EXPECT_EQ(mpoolAllocBlock(&pool, &b, COD_TRUE, COD_FALSE), -1);
    EXPECT_EQ(gAlerts.size(), 3u);
    EXPECT_TRUE(pool.alerted);
    mpoolDestroy(&pool);
}

// Controls what the extend callback does next: how large a buffer it supplies, or that it fails.
struct ExtendSource {
    std::vector<CodChar*> buffers;
    CodUint64 size = 0;
    bool fail = false;
};

// The callback receives nothing but the pool's owner, which is null for a pool made by
// mpoolCreate, so the test hands over its settings through this pointer. It must be set before the
// first extension and points to a local of the test.
ExtendSource* gExtendSource = nullptr;

// An extend callback either returns 0 with a buffer and its size filled in, or raises its own
// error and returns -1. The buffer belongs to the pool afterwards; the test does not free it.
CodResult extendFromSource(CodPointer owner, CodChar** buffer, CodUint64* size)
{
    EXPECT_EQ(owner, nullptr);
    if (gExtendSource->fail) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", 1L, "extension");
        return -1;
    }
    CodPointer mem = nullptr;
    EXPECT_EQ(codSysAlloc(gExtendSource->size, &mem), 0);
    *buffer = static_cast<CodChar*>(mem);
    *size = gExtendSource->size;
    return 0;
}

TEST_F(MpoolTest, ExtendAddsNumberedBuffers)
{
    MemoryPool pool;
    ASSERT_EQ(mpoolCreate(300, 32, MEM_RSRC_OTHERS, "growing", &pool), 0);
    ExtendSource source;
    // 16 + 4 * 56 + 10 = 250 bytes: room for four blocks and 10 bytes that fit none. The pool
    // records the full 250 as the buffer's size, not just the part it uses.
    source.size = 16 + 4 * (24 + 32) + 10;
    gExtendSource = &source;
    mpoolRegisterExtend(&pool, extendFromSource);
    // Drains the pool, since the callback is asked only when no free block is left.
    std::vector<MpoolBlockCtrl*> held = take(&pool, 300);
    MpoolBlockCtrl* b = nullptr;
    ASSERT_EQ(mpoolAllocBlock(&pool, &b, COD_TRUE, COD_FALSE), 0);
    EXPECT_EQ(pool.blockCount, 304u);
    EXPECT_EQ(pool.buffer->startId, 44u);  // 300 modulo 256
    EXPECT_EQ(pool.buffer->size, source.size);
    EXPECT_EQ(b->continuityCode, 44u);
    // Four blocks came in and one went to the caller, so codes 45 to 47 remain free.
    EXPECT_EQ(pool.freeBlocks.count, 3u);
    EXPECT_EQ(pool.freeBlocks.head->continuityCode, 45u);
    EXPECT_EQ(pool.poolStats.extendTimes, 1u);
    // The extension served the request, so the pool does not count as exhausted and no alert goes
    // out.
    EXPECT_TRUE(gAlerts.empty());

    // Uses up the rest of the extension, so that the next allocation has to call the callback
    // again.
    take(&pool, 3);
    source.fail = true;
    EXPECT_EQ(mpoolAllocBlock(&pool, &b, COD_TRUE, COD_FALSE), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_ALLOC_MEMORY);  // the callback's error, passed on
    EXPECT_EQ(pool.blockCount, 304u);
    codCleanError();
    source.fail = false;
    // 36 bytes less the 16-byte header leave 20, too few for the 56 of one block. The callback
    // succeeds here, so the error comes from the pool.
    source.size = 16 + 20;  // no whole block fits
    EXPECT_EQ(mpoolAllocBlock(&pool, &b, COD_TRUE, COD_FALSE), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_BLOCK_SIZE_ILLEGAL);
    mpoolDestroy(&pool);  // frees both extension buffers too
    gExtendSource = nullptr;
}

// Points to the vector of the running test, because the recycle callback gets no argument of the
// test's own. The test sets it before exhausting the pool and clears it before the vector goes out
// of scope.
std::vector<MpoolBlockCtrl*>* gRecyclable = nullptr;

// Gives back up to three blocks, last one first, by adding them to the caller's list. They are
// removed from the vector as they go, so no block can be handed back twice.
void recycleThree(MemoryPool*, MpoolBlockCtrlList* list)
{
    for (int i = 0; i < 3 && !gRecyclable->empty(); i++) {
        mpoolListAddTail(list, gRecyclable->back());
        gRecyclable->pop_back();
    }
}

TEST_F(MpoolTest, RecycleTakesOneAndReturnsTheRest)
{
    MemoryPool pool;
    ASSERT_EQ(mpoolCreate(4, 64, MEM_RSRC_OTHERS, "recycling", &pool), 0);
    std::vector<MpoolBlockCtrl*> held = take(&pool, 4);
    // The callback pops from the end, so this block heads the recycled list and is the one the
    // allocation returns. Marking it as an entry block shows that its type is reset to normal
    // before it is reused.
    held[3]->type = MPOOL_BLOCK_ENTRY;  // the block handed back first
    gRecyclable = &held;
    mpoolRegisterRecycle(&pool, recycleThree);
    MpoolBlockCtrl* b = nullptr;
    CodUint64 destroysBefore = pool.poolStats.ctxDestroyTimes;
    ASSERT_EQ(mpoolAllocBlock(&pool, &b, COD_TRUE, COD_FALSE), 0);
    EXPECT_EQ(b->next, nullptr);
    EXPECT_EQ(b->type, MPOOL_BLOCK_NORMAL);
    // Three blocks were recycled and one was handed out; the other two went to the free list. The
    // whole return counts as one destroyed context.
    EXPECT_EQ(pool.freeBlocks.count, 2u);
    EXPECT_EQ(pool.poolStats.ctxDestroyTimes, destroysBefore + 1);
    EXPECT_TRUE(gAlerts.empty());
    gRecyclable = nullptr;
    mpoolDestroy(&pool);
}

TEST_F(MpoolTest, TryAllocBlocksAndStatistics)
{
    MemoryPool pool;
    ASSERT_EQ(mpoolCreate(6, 64, MEM_RSRC_OTHERS, "multi", &pool), 0);
    pool.rsvdBlocks = 2;
    MpoolBlockCtrlList list;
    // Six free blocks less two in reserve leave four. Five are refused outright, not partly
    // served, and four are granted.
    EXPECT_FALSE(mpoolTryAllocBlocks(&pool, 5, &list, COD_FALSE, COD_TRUE));
    ASSERT_TRUE(mpoolTryAllocBlocks(&pool, 4, &list, COD_FALSE, COD_TRUE));
    EXPECT_EQ(list.count, 4u);
    EXPECT_EQ(list.tail->next, nullptr);
    EXPECT_EQ(pool.freeBlocks.count, 2u);
    EXPECT_EQ(pool.poolStats.ctxCreateTimes, 1u);  // the first refusal came before the lock
    EXPECT_EQ(pool.poolStats.ctxAllocTimes, 1u);
    MpoolBlockCtrl* one = mpoolListRemoveHead(&list);
    // A single block is appended at the tail of the free list and does not count as a destroyed
    // context, whereas returning the list below counts once for its three blocks.
    mpoolFreeBlock(&pool, one);
    EXPECT_EQ(pool.freeBlocks.tail, one);
    EXPECT_EQ(pool.poolStats.ctxDestroyTimes, 0u);
    // Empties the caller's list as well, so it cannot be freed a second time by mistake.
    mpoolFree(&pool, &list);
    EXPECT_EQ(list.head, nullptr);
    EXPECT_EQ(pool.freeBlocks.count, 6u);
    EXPECT_EQ(pool.poolStats.ctxDestroyTimes, 1u);
    MpoolBlockCtrlList empty = {nullptr, nullptr, 0};
    EXPECT_EQ(mpoolListRemoveHead(&empty), nullptr);
    mpoolDestroy(&pool);
}

TEST_F(MpoolTest, TruncateReturnsTheLaterBlocks)
{
    MemoryPool pool;
    ASSERT_EQ(mpoolCreate(8, 512, MEM_RSRC_OTHERS, "truncating", &pool), 0);
    MemoryContext* ctx = nullptr;
    ASSERT_EQ(mctxCreate(&pool, &ctx), 0);
    // The first block has room for one 256-byte piece beside the record, and each later block
    // holds two: 1 + 2 + 2 + 2 = 7 pieces in four blocks.
    std::vector<CodChar*> pieces;
    for (int i = 0; i < 7; i++) {
        CodChar* p = nullptr;
        ASSERT_EQ(mctxAlloc(ctx, 256, &p), 0);
        pieces.push_back(p);
    }
    ASSERT_EQ(ctx->blocks.count, 4u);
    // A pointer 3 bytes into the second block's second piece.
    MpoolBlockCtrl* second = ctx->blocks.head->next;
    // Offset 3 in the second block. The third and fourth blocks go back, raising the free count
    // from 4 to 6, and the position is rounded up from 3 to 8, so the next piece starts aligned.
    CodChar* mark = mpoolBlockData(second) + 3;
    mctxTruncate(ctx, mark);
    EXPECT_EQ(ctx->blocks.count, 2u);
    EXPECT_EQ(ctx->tail, second);
    EXPECT_EQ(ctx->currCtrl, second);
    EXPECT_EQ(second->next, nullptr);
    EXPECT_EQ(pool.freeBlocks.count, 6u);
    CodChar* next = nullptr;
    ASSERT_EQ(mctxAlloc(ctx, 8, &next), 0);
    EXPECT_EQ(next, mpoolBlockData(second) + 8);  // right after the pointer, rounded up to 8

    // The context record itself is never handed out again.
    mctxTruncate(ctx, reinterpret_cast<CodChar*>(ctx));
    EXPECT_EQ(ctx->blocks.count, 1u);
    ASSERT_EQ(mctxAlloc(ctx, 8, &next), 0);
    // The truncation pointed at the record's first byte, but the carving position is held behind
    // the record. Otherwise the next piece would overwrite the context's own bookkeeping.
    EXPECT_GE(next, reinterpret_cast<CodChar*>(ctx + 1));
    CodChar outside[8];
    mctxTruncate(ctx, outside);  // not one of the context's blocks: nothing changes
    EXPECT_EQ(ctx->blocks.count, 1u);
    mctxDestroy(ctx);
    EXPECT_EQ(pool.freeBlocks.count, 8u);
    mpoolDestroy(&pool);
}

// A whole-block piece lies behind the block being carved, yet may be older than a later small
// piece there: truncating to the small piece must not give it to another context.
TEST_F(MpoolTest, TruncateKeepsWholeBlockPiecesThatMayBeOlder)
{
    MemoryPool pool;
    ASSERT_EQ(mpoolCreate(6, 1024, MEM_RSRC_OTHERS, "whole", &pool), 0);
    MemoryContext* ctx = nullptr;
    ASSERT_EQ(mctxCreate(&pool, &ctx), 0);
    CodChar* whole = nullptr;
    CodChar* small = nullptr;
    // The first block has the record in it, so this piece gets the second block while the first
    // remains the one being carved. List order and age now disagree.
    ASSERT_EQ(mctxAlloc(ctx, 1024, &whole), 0);
    memset(whole, 0x5A, 1024);
    ASSERT_EQ(mctxAlloc(ctx, 8, &small), 0);  // carved from the first block, behind the whole one
    mctxTruncate(ctx, small);
    EXPECT_EQ(ctx->blocks.count, 2u);
    EXPECT_EQ(pool.freeBlocks.count, 4u);

    // Another context drains the pool: the whole piece keeps its bytes.
    MemoryContext* other = nullptr;
    ASSERT_EQ(mctxCreate(&pool, &other), 0);
    CodChar* p = nullptr;
    // A wrongly released block would be in the free list and could be handed out here; the fill
    // below would then show up in the first context's piece.
    ASSERT_EQ(mctxAlloc(other, 1024, &p), 0);
    memset(p, 0x11, 1024);
    EXPECT_EQ(std::string(whole, 1024), std::string(1024, '\x5A'));

    // Blocks carved after the whole piece went on are younger than anything before them: a
    // truncation below them gives them back, and carving goes on behind the kept piece.
    ASSERT_EQ(mctxAlloc(ctx, 1000, &p), 0);  // no room left in the first block: a new one
    EXPECT_EQ(ctx->blocks.count, 3u);
    mctxTruncate(ctx, small);
    // Only the block opened for the 1000 bytes goes back. The whole piece was allocated before the
    // small one and has to survive a truncation to it a second time.
    EXPECT_EQ(ctx->blocks.count, 2u);
    EXPECT_EQ(pool.freeBlocks.count, 2u);
    ASSERT_EQ(mctxAlloc(ctx, 8, &p), 0);
    EXPECT_EQ(p, small);

    // Truncating into the whole piece itself gives back what lies behind it and carves it from there.
    mctxTruncate(ctx, whole + 100);
    // Offset 100 rounds up to 104. The block of the whole piece has become the one being carved,
    // although it was never carved before.
    ASSERT_EQ(mctxAlloc(ctx, 8, &p), 0);
    EXPECT_EQ(p, whole + 104);
    mctxDestroy(other);

    // Below every whole piece behind the block being carved, they are all younger: given back.
    MemoryContext* below = nullptr;
    ASSERT_EQ(mctxCreate(&pool, &below), 0);
    CodChar* early = nullptr;
    // Carved before either whole piece, so both are younger than the truncation point used below.
    // The 8-byte piece between them stays in the first block, which gives three blocks in all.
    ASSERT_EQ(mctxAlloc(below, 8, &early), 0);
    ASSERT_EQ(mctxAlloc(below, 1024, &p), 0);
    ASSERT_EQ(mctxAlloc(below, 8, &p), 0);
    ASSERT_EQ(mctxAlloc(below, 1024, &p), 0);
    EXPECT_EQ(below->blocks.count, 3u);
    mctxTruncate(below, early);
    EXPECT_EQ(below->blocks.count, 1u);
    ASSERT_EQ(mctxAlloc(below, 8, &p), 0);
    EXPECT_EQ(p, early);
    mctxDestroy(below);
    mctxDestroy(ctx);
    EXPECT_EQ(pool.freeBlocks.count, 6u);
    mpoolDestroy(&pool);
}

TEST_F(MpoolTest, PoolTooSmallForAContextRecord)
{
    MemoryPool pool;
    // A 16-byte block cannot hold the context record. Both forms of creation fail, and the free
    // count afterwards shows that neither keeps a block.
    ASSERT_EQ(mpoolCreate(2, 16, MEM_RSRC_OTHERS, "small", &pool), 0);
    MemoryContext* ctx = nullptr;
    EXPECT_EQ(mctxCreate(&pool, &ctx), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_ALLOC_MCTX_MEM);
    EXPECT_FALSE(mctxTryCreate(&pool, &ctx));
    EXPECT_EQ(pool.freeBlocks.count, 2u);
    mpoolDestroy(&pool);
}

// Stands in for the allocator that owns the attached buffer and notes each pointer the pool
// returns to it.
struct Backed {
    std::vector<CodPointer> received;
};

// Gets back the owner pointer that was put into the allocator. It only records the block, since
// the memory is a static array that must not be freed.
void backFree(CodPointer owner, CodPointer ptr)
{
    static_cast<Backed*>(owner)->received.push_back(ptr);
}

TEST_F(MpoolTest, BackAllocatorGivesEveryFreeBlock)
{
    alignas(8) static CodChar buffer[16 + 4 * (24 + 64)];
    Backed backed;
    MemAllocator allocator = {&backed, nullptr, backFree};
    MemoryPool pool{};
    ASSERT_EQ(mpoolAttach(buffer, sizeof(buffer), 64, MEM_RSRC_OTHERS, "backed", &allocator, &pool), 0);
    MpoolBlockCtrl* b = nullptr;
    // Takes block 0 out of the free list, so three remain and the first one returned is block 1,
    // at 16 + 88 = 104. The pointer passed on is that of the control header, not of the payload.
    ASSERT_TRUE(mpoolTryAllocBlock(&pool, &b, COD_FALSE, COD_FALSE));
    mpoolBackAllocator(&pool);
    ASSERT_EQ(backed.received.size(), 3u);
    EXPECT_EQ(backed.received[0], buffer + 16 + 1 * (24 + 64));
    EXPECT_EQ(pool.freeBlocks.count, 3u);  // the list itself is left as it was
}

// Each thread creates, fills and destroys its own contexts; only the pool is shared. A context
// needs at most 6 blocks, one for the record and one for each 200-byte piece, so four threads hold
// at most 24 of the 64.
TEST_F(MpoolTest, SharedPoolAcrossThreads)
{
    MemoryPool pool;
    ASSERT_EQ(mpoolCreate(64, 256, MEM_RSRC_OTHERS, "shared", &pool), 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++) {
        threads.emplace_back([&pool] {
            for (int i = 0; i < 2000; i++) {
                MemoryContext* ctx = nullptr;
                if (mctxCreate(&pool, &ctx) != 0) {
                    codCleanError();
                    continue;
                }
                CodChar* p = nullptr;
                for (int k = 0; k < 5; k++) {
                    if (mctxAlloc(ctx, 200, &p) != 0) {
                        codCleanError();
                        break;
                    }
                }
                mctxDestroy(ctx);
            }
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(pool.freeBlocks.count, 64u);
    // Counts the chain itself, because the count field alone could be right while blocks were lost
    // from the list or linked wrongly.
    CodUint32 counted = 0;
    for (MpoolBlockCtrl* b = pool.freeBlocks.head; b != nullptr; b = b->next) {
        counted++;
    }
    EXPECT_EQ(counted, 64u);
    mpoolDestroy(&pool);
}

/* ---- quota-charged variants ---- */

struct Owner {
    bool refuse = false;
};

// Quota callback that grants the full target, or fails without setting a grant once the owner is
// told to refuse. The handler is the Owner given to oxiMemRsrcInit, so the test can switch it
// between calls.
CodResult grantAll(CodPointer handler, CodUint64, CodUint64 target, CodUint64, CodUint64* granted)
{
    if (static_cast<Owner*>(handler)->refuse) {
        return -1;
    }
    *granted = target;
    return 0;
}

// Agrees to every return of quota, so giving quota back cannot fail in these tests.
CodBool takeBack(CodPointer, CodUint64, CodBool)
{
    return COD_TRUE;
}

void noLimit(CodPointer) {}

void noMax(CodPointer, CodUint64) {}

TEST_F(MpoolTest, ContextsChargeQuotaPerBlock)
{
    Owner owner;
    MemRsrc rsrc;
    ASSERT_EQ(oxiMemRsrcInit(&rsrc, &owner, grantAll, takeBack, noLimit, noMax, COD_TRUE), 0);
    oxiMemRsrcSetMemLimit(&rsrc, 1 << 20, 0, 0.5);
    MemoryPool pool;
    ASSERT_EQ(mpoolCreate(8, 512, MEM_RSRC_APP_POOL, "charged", &pool), 0);
    MemoryContext* ctx = nullptr;
    ASSERT_EQ(mctxCreateWithRsrc(&pool, &rsrc, &ctx), 0);
    // The charge is by whole payload blocks: creating the context costs 512, however small its
    // record is. The 24-byte control header is not charged.
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_APP_POOL], 512u);
    CodChar* p = nullptr;
    for (int i = 0; i < 3; i++) {
        ASSERT_EQ(mctxAlloc(ctx, 512, &p), 0);
    }
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_APP_POOL], 4 * 512u);
    // Below every piece: the whole blocks taken after it go back with their quota.
    mctxTruncate(ctx, mpoolBlockData(ctx->blocks.head) + 8);
    // The pointer lies inside the context record, so all three whole pieces are younger than it.
    // Their 3 * 512 bytes are released, and the block with the record stays charged.
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_APP_POOL], 512u);
    mctxDestroy(ctx);
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_APP_POOL], 0u);
    EXPECT_EQ(rsrc.memStats.totalUseSize, 0u);

    // A refused quota: the create fails with the quota's error; the try form returns false clean.
    oxiMemRsrcQuotaRelease(&rsrc);  // no free quota left: the next block asks the owner
    owner.refuse = true;
    EXPECT_EQ(mctxCreateWithRsrc(&pool, &rsrc, &ctx), -1);
    EXPECT_EQ(codGetErrorCode(), 8419u);
    codCleanError();
    // The try form reports the refusal by its return value alone and leaves no error set, which
    // the check of the error code below confirms.
    EXPECT_FALSE(mctxTryCreateWithRsrc(&pool, &rsrc, &ctx));
    EXPECT_EQ(codGetErrorCode(), 0u);
    owner.refuse = false;

    // No block: the quota taken for it goes back.
    pool.rsvdBlocks = 8;
    // All eight blocks are free but reserved, so the quota is granted and the block is not. Both
    // forms must undo the charge, or every failed attempt would eat into the limit.
    EXPECT_EQ(mctxCreateWithRsrc(&pool, &rsrc, &ctx), -1);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_ALLOC_MPOOL_BLOCK);
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_APP_POOL], 0u);
    EXPECT_FALSE(mctxTryCreateWithRsrc(&pool, &rsrc, &ctx));
    EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_APP_POOL], 0u);
    mpoolDestroy(&pool);
    oxiMemRsrcQuotaRelease(&rsrc);
}

// Long random runs over several contexts of one small pool, some charged to a quota that runs
// out: every piece keeps its bytes until its context is truncated below it or destroyed, no piece
// covers a context record, a failed allocation changes nothing, and pool and quota always account
// for exactly the blocks the contexts hold. Whole-block pieces lie behind the block being carved
// whatever their age, so truncations among them show whether an older one is given back.
TEST_F(MpoolTest, RandomContextsKeepTheirPiecesAndTheirAccounts)
{
    // What the test expects of one allocation: where it lies, how many bytes it really got, and
    // the byte it was filled with.
    struct Piece {
        CodChar* at;
        CodUint32 size;
        CodUint8 fill;
    };
    // A context together with its live pieces, oldest first. Truncation relies on that order to
    // know which pieces survive.
    struct Ctx {
        MemoryContext* ctx;
        std::vector<Piece> pieces;
    };
    // Reads every byte of every live piece. A block given away too early shows up here once
    // another piece with a different fill byte has been written over it.
    auto intact = [](const Ctx& c) {
        for (const Piece& p : c.pieces) {
            for (CodUint32 i = 0; i < p.size; i++) {
                if (static_cast<CodUint8>(p.at[i]) != p.fill) {
                    return false;
                }
            }
        }
        return true;
    };
    for (CodUint32 blockSize : {256u, 4096u}) {
        SCOPED_TRACE(blockSize);
        Owner owner;
        MemRsrc rsrc;
        ASSERT_EQ(oxiMemRsrcInit(&rsrc, &owner, grantAll, takeBack, noLimit, noMax, COD_TRUE), 0);
        // The quota covers 20 blocks and the pool has 40, so charged contexts can hit the quota
        // while uncharged ones still find blocks.
        oxiMemRsrcSetMemLimit(&rsrc, 20ull * blockSize, 0, 0.5);
        MemoryPool pool;
        ASSERT_EQ(mpoolCreate(40, blockSize, MEM_RSRC_APP_POOL, "random", &pool), 0);
        std::vector<Ctx> ctxs;
        // A fixed seed for each block size makes a run repeatable, so the step number in a failure
        // message leads back to the same operations.
        std::mt19937 rng(blockSize);
        CodUint8 fill = 1;
        for (int step = 0; step < 20000; step++) {
            // Of 20 values, 0 creates, 1 destroys and 2 truncates; the others allocate, with 3 and
            // 4 choosing the max and try forms. A 2 on a context without pieces also falls through
            // to a plain allocation.
            int op = static_cast<int>(rng() % 20);
            if (op == 0 || ctxs.empty()) {
                MemoryContext* ctx = nullptr;
                // An even number of live contexts gives a charged one, an odd number an uncharged
                // one. Failure is expected once blocks or quota run out, and then nothing is
                // added.
                if ((ctxs.size() % 2 == 0 ? mctxCreateWithRsrc(&pool, &rsrc, &ctx) : mctxCreate(&pool, &ctx)) == 0) {
                    ctxs.push_back({ctx, {}});
                }
                codCleanError();
                continue;
            }
            size_t which = rng() % ctxs.size();
            Ctx& c = ctxs[which];
            ASSERT_TRUE(intact(c)) << "step " << step;
            if (op == 1) {
                mctxDestroy(c.ctx);
                // Ends the life of the reference c, which points into this vector; the accounting
                // below goes through the vector afresh.
                ctxs.erase(ctxs.begin() + static_cast<long>(which));
            } else if (op == 2 && !c.pieces.empty()) {
                // Truncates to the start of a random piece. That piece and all younger ones are
                // given up, the older ones must stay intact; 0 drops them all.
                size_t keep = rng() % c.pieces.size();
                mctxTruncate(c.ctx, c.pieces[keep].at);
                c.pieces.resize(keep);
            } else {
                // One in four requests nearly fills a block, for 256 a size from 233 to 248; the
                // others are small, from 0 to 84. Large ones force new blocks, small ones test the
                // carving inside a block.
                CodUint32 size = rng() % 4 == 0 ? blockSize - 8 - rng() % 16 : rng() % (blockSize / 3);
                if (rng() % 8 == 0) {
                    // With blocks of 256 this gives 249 to 256, and each of these rounds up to the
                    // full 256.
                    size = blockSize - rng() % 8;  // a whole block
                }
                // A copy of the record, compared byte for byte after a failure: position, block
                // list and count must all be as they were.
                MemoryContext before = *c.ctx;
                CodUint32 freeBefore = pool.freeBlocks.count;
                CodChar* at = nullptr;
                // Only the max form reports a size of its own; for the other two the requested
                // size stands, so the checks below can use one variable.
                CodUint32 got = size;
                bool ok;
                if (op == 3) {
                    ok = mctxAllocMax(c.ctx, size, &got, &at) == 0;
                } else if (op == 4) {
                    ok = mctxTryAlloc(c.ctx, size, &at) == COD_TRUE;
                } else {
                    ok = mctxAlloc(c.ctx, size, &at) == 0;
                }
                codCleanError();
                if (!ok) {
                    ASSERT_EQ(memcmp(&before, c.ctx, sizeof(before)), 0) << "step " << step;
                    ASSERT_EQ(pool.freeBlocks.count, freeBefore);
                    continue;
                }
                ASSERT_EQ(reinterpret_cast<uintptr_t>(at) % 8, 0u);
                bool inside = false;
                for (MpoolBlockCtrl* b = c.ctx->blocks.head; b != nullptr; b = b->next) {
                    CodChar* data = mpoolBlockData(b);
                    // In the first block the usable space begins behind the record, so a piece
                    // that overlaps the record counts as outside.
                    CodChar* from = b == c.ctx->blocks.head ? data + sizeof(MemoryContext) : data;
                    inside = inside || (at >= from && at + got <= data + blockSize);
                }
                ASSERT_TRUE(inside) << "step " << step;
                memset(at, fill, got);
                c.pieces.push_back({at, got, fill});
                // Fill bytes run from 1 to 255 and skip 0, so memory that was merely zeroed is not
                // mistaken for an intact piece.
                fill = static_cast<CodUint8>(fill == 255 ? 1 : fill + 1);
            }
            // Reached after a destroy, a truncation or a successful allocation. The sums are
            // rebuilt from the contexts themselves: a charged context with 3 blocks of 256 must
            // account for 768 bytes of quota.
            CodUint64 held = 0;
            CodUint64 charged = 0;
            for (const Ctx& other : ctxs) {
                held += other.ctx->blocks.count;
                charged += other.ctx->memRsrc != nullptr ? other.ctx->blocks.count * blockSize : 0;
            }
            ASSERT_EQ(held + pool.freeBlocks.count, pool.blockCount) << "step " << step;
            ASSERT_EQ(rsrc.memStats.usedSize[MEM_RSRC_APP_POOL], charged) << "step " << step;
        }
        // The steps above check only the context they pick, so all remaining ones are read once
        // more before they are destroyed.
        for (const Ctx& c : ctxs) {
            EXPECT_TRUE(intact(c));
            mctxDestroy(c.ctx);
        }
        EXPECT_EQ(pool.freeBlocks.count, pool.blockCount);
        EXPECT_EQ(rsrc.memStats.usedSize[MEM_RSRC_APP_POOL], 0u);
        mpoolDestroy(&pool);
        oxiMemRsrcQuotaRelease(&rsrc);
    }
}

/* ---- block texts ---- */

using BlockTextTest = ContextTest<32, 256>;

// Joins a text into one string through the library's own copy function, so it works alike for a
// text in one piece and for one cut into several.
std::string readAll(const CodBlockText* text)
{
    std::string out(text->text.len, '\0');
    codBlockTextMemcpy(text, 0, text->text.len, out.data());
    return out;
}

TEST_F(BlockTextTest, ShortTextIsOnePiece)
{
    std::string s = "a text that fits one block";
    CodText src = {s.data(), static_cast<CodUint32>(s.size()), 0};
    CodBlockText dst;
    ASSERT_EQ(codBlockTextCopyFromText(ctx, &src, &dst), 0);
    // A text that fits one block carries no piece list, and the characters are reached directly
    // through its text member. They are a copy, as the pointer check below shows.
    EXPECT_EQ(dst.blocks, nullptr);
    EXPECT_EQ(std::string(dst.text.str, dst.text.len), s);
    EXPECT_NE(dst.text.str, s.data());
    CodText copy;
    ASSERT_EQ(mctxCopyText(ctx, &src, &copy), 0);
    EXPECT_EQ(std::string(copy.str, copy.len), s);
}

TEST_F(BlockTextTest, LongTextIsCutAtBlockEnds)
{
    // Counting numbers separated by commas, at least 1000 characters, so that a piece missing or
    // out of place changes the content and not just the length.
    std::string s;
    for (int i = 0; s.size() < 1000; i++) {
        s += std::to_string(i) + ",";
    }
    CodText src = {s.data(), static_cast<CodUint32>(s.size()), 0};
    CodBlockText dst;
    ASSERT_EQ(codBlockTextCopyFromText(ctx, &src, &dst), 0);
    ASSERT_NE(dst.blocks, nullptr);
    // The length is that of the whole text even when it is cut; the single pieces carry their own
    // lengths in the list.
    EXPECT_EQ(dst.text.len, s.size());
    auto* pieces = static_cast<List*>(dst.blocks);
    CodUint32 total = 0;
    for (CodUint32 i = 0; i < pieces->count; i++) {
        auto* piece = static_cast<CodText*>(listGet(pieces, i));
        EXPECT_LE(piece->len, 256u);
        total += piece->len;
    }
    EXPECT_EQ(total, s.size());
    // 1000 characters at no more than 256 to a piece need at least four pieces.
    EXPECT_GE(pieces->count, 4u);
    EXPECT_EQ(readAll(&dst), s);

    // Reads from the middle across piece borders, and reads that run past the end.
    std::string mid(300, '\0');
    // 300 characters are longer than any piece, so this read must cross at least one border
    // wherever the cuts fall.
    codBlockTextMemcpy(&dst, 200, 300, mid.data());
    EXPECT_EQ(mid, s.substr(200, 300));
    // The marker characters show where writing stops: 50 are asked for with 10 left in the text,
    // so position 10 must still hold its marker.
    std::string tail(50, '#');
    codBlockTextMemcpy(&dst, static_cast<CodUint32>(s.size()) - 10, 50, tail.data());
    EXPECT_EQ(tail.substr(0, 10), s.substr(s.size() - 10));
    EXPECT_EQ(tail[10], '#');

    CodBlockText copy;
    ASSERT_EQ(codBlockTextCopy(ctx, &dst, &copy), 0);
    ASSERT_NE(copy.blocks, nullptr);
    EXPECT_EQ(readAll(&copy), s);

    CodBlockText single;
    ASSERT_EQ(codBlockTextCopyFromText(ctx, &src, &single), 0);
    CodBlockText small;
    // Only the first 100 characters count, although the string goes on behind them: the length
    // decides and not a terminator. The result fits one block, and so does its copy.
    CodText shortSrc = {s.data(), 100, 0};
    ASSERT_EQ(codBlockTextCopyFromText(ctx, &shortSrc, &small), 0);
    CodBlockText smallCopy;
    ASSERT_EQ(codBlockTextCopy(ctx, &small, &smallCopy), 0);
    EXPECT_EQ(smallCopy.blocks, nullptr);
    EXPECT_EQ(std::string(smallCopy.text.str, smallCopy.text.len), s.substr(0, 100));
}

}  // namespace
