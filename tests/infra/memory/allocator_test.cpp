// The system allocator, allocator records, the work stack and aligned and huge-page buffers.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "memory/oxi_memory.h"
#include "memory/oxi_memory_internal.h"

namespace {

// Exercises memory sources from the system allocator up to huge-page buffers, mostly at their
// edges: zero sizes, sizes that would wrap, and failures that must leave the caller's state
// intact. Small allocators defined here record their calls, so a test can see which functions the
// library used and with what context. Errors are kept in a state that outlives a call, so the
// fixture clears it around each test.
class MemoryTest : public ::testing::Test {
protected:
    void SetUp() override { codCleanError(); }
    void TearDown() override { codCleanError(); }
};

TEST_F(MemoryTest, SysAllocZeroIsInternalError)
{
    CodPointer p = reinterpret_cast<CodPointer>(0x1);
    EXPECT_EQ(codSysAlloc(0, &p), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_INTERNAL_ERROR));
    EXPECT_STREQ(codGetLastErrorMsg(), "internal error: alloc size is zero");
    // Cleared so that the code read next can only come from the aligned call.
    codCleanError();
    EXPECT_EQ(codSysAllocAligned(0, &p, 64), -1);
    EXPECT_EQ(codGetErrorCode(), 2u);
}

TEST_F(MemoryTest, SysAllocAlignmentAndExhaustion)
{
    CodPointer p = nullptr;
    ASSERT_EQ(codSysAlloc(13, &p), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u);
    codSysFree(p);
    ASSERT_EQ(codSysAllocAligned(100, &p, 4096), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 4096, 0u);
    codSysFree(p);
    codSysFree(nullptr);

    // Larger than any address space: refused, never wrapped.
    p = reinterpret_cast<CodPointer>(0x1);
    // The pointer held a non-null value before the call, so the check below proves that a failed
    // allocation sets it to null.
    EXPECT_EQ(codSysAlloc(SIZE_MAX / 2, &p), -1);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_OUT_OF_MEMORY));
    EXPECT_EQ(std::string(codGetLastErrorMsg()),
              "out of memory to allocate system memory of size = " + std::to_string(SIZE_MAX / 2));
}

TEST_F(MemoryTest, SysExtendInPlaceAndMoving)
{
    CodPointer p = nullptr;
    ASSERT_EQ(codSysAlloc(24, &p), 0);
    memcpy(p, "0123456789", 10);
    CodPointer same = p;
    // Equal old and new sizes must return the same block.
    ASSERT_EQ(codSysExtend(&p, 24, 24, COD_TRUE), 0);
    EXPECT_EQ(p, same);
    // The old size given is the 10 bytes written, and those are the bytes that must survive the
    // move to a 1 MiB block.
    ASSERT_EQ(codSysExtend(&p, 10, 1 << 20, COD_TRUE), 0);
    EXPECT_NE(p, same);
    EXPECT_EQ(memcmp(p, "0123456789", 10), 0);
    codSysFree(p);
}

TEST_F(MemoryTest, SystemAllocRecord)
{
    CodMemAlloc* sys = codMemGetSystemAlloc();
    EXPECT_EQ(sys, &gSystemAlloc);
    EXPECT_TRUE(codMemNeedFree(sys));
    CodPointer p = nullptr;
    ASSERT_EQ(codMemAlloc(sys, 16, &p), 0);
    memset(p, 7, 16);
    ASSERT_EQ(codMemExtend(sys, &p, 16, 4096, COD_TRUE), 0);
    // Index 15 is the last byte of the old 16, so the whole old content was carried over.
    EXPECT_EQ(static_cast<CodUint8*>(p)[15], 7);
    codMemFree(sys, p);
}

// Remembers each block it hands out, because its free function only counts. Old blocks thus stay
// readable after an extension, and the tests release them at the end.
struct CountingAlloc {
    CodMemAlloc base{};  // first member: the record is its own owner
    int allocs = 0;
    int frees = 0;
    std::vector<void*> blocks;
};

CodResult countingAlloc(CodPointer owner, CodUint32 size, CodPointer* out)
{
    // The owner passed in is the address of the record, which is also the address of the whole
    // structure because the record comes first.
    auto* self = static_cast<CountingAlloc*>(owner);
    self->allocs++;
    *out = malloc(size);
    self->blocks.push_back(*out);
    return 0;
}

void countingFree(CodPointer owner, CodPointer ptr)
{
    static_cast<CountingAlloc*>(owner)->frees++;
    (void)ptr;  // blocks are released by the test
}

TEST_F(MemoryTest, MemExtendWithoutExtendOrFree)
{
    CountingAlloc a;
    // With no extend function, extension falls back to a new allocation and a copy; with no free
    // function either, the old block stays as it was. That gives two allocations: the first block
    // and the larger one.
    a.base = {countingAlloc, nullptr, nullptr};
    CodPointer p = nullptr;
    ASSERT_EQ(codMemAlloc(&a.base, 8, &p), 0);
    memcpy(p, "abcdefgh", 8);
    CodPointer old = p;
    ASSERT_EQ(codMemExtend(&a.base, &p, 8, 64, COD_TRUE), 0);
    EXPECT_NE(p, old);
    EXPECT_EQ(memcmp(p, "abcdefgh", 8), 0);
    EXPECT_EQ(memcmp(old, "abcdefgh", 8), 0);  // the old buffer is left alone
    EXPECT_EQ(a.allocs, 2);
    EXPECT_FALSE(codMemNeedFree(&a.base));
    codMemFree(&a.base, p);  // no free: does nothing

    CountingAlloc b;
    b.base = {countingAlloc, nullptr, countingFree};
    p = nullptr;
    ASSERT_EQ(codMemAlloc(&b.base, 8, &p), 0);
    ASSERT_EQ(codMemExtend(&b.base, &p, 8, 16, COD_FALSE), 0);
    // Now that the record has a free function, the extension hands the old block back exactly
    // once.
    EXPECT_EQ(b.frees, 1);
    for (void* blk : a.blocks) free(blk);
    for (void* blk : b.blocks) free(blk);
}

CodResult failingAlloc(CodPointer, CodUint32, CodPointer*)
{
    return -1;  // records nothing: the caller must guard
}

TEST_F(MemoryTest, MemExtendFailureKeepsBuffer)
{
    CodMemAlloc failing{failingAlloc, nullptr, nullptr};
    char buf[4] = "abc";
    CodPointer p = buf;
    // The allocator fails without recording an error, so the code checked below must have been set
    // by codMemExtend itself. The caller's pointer must still name the old buffer.
    EXPECT_EQ(codMemExtend(&failing, &p, 4, 8, COD_TRUE), -1);
    EXPECT_EQ(p, buf);
    EXPECT_EQ(codGetErrorCode(), 2u);
}

CodResult ctxAlloc(CodPointer ctx, CodUint32 size, CodPointer* out)
{
    *static_cast<int*>(ctx) += static_cast<int>(size);
    *out = malloc(size);
    return 0;
}

void ctxFree(CodPointer ctx, CodPointer ptr)
{
    *static_cast<int*>(ctx) = -1;
    free(ptr);
}

TEST_F(MemoryTest, AllocFromMemPassesContext)
{
    int total = 0;
    CodMemAllocator m{&total, ctxAlloc, ctxFree};
    CodUint8* buf = nullptr;
    ASSERT_EQ(codAllocFromMem(&m, 32, &buf), 0);
    EXPECT_EQ(total, 32);
    codFreeToMem(&m, buf);
    EXPECT_EQ(total, -1);
}

TEST_F(MemoryTest, WorkStackCosts)
{
    // An entry costs its size rounded up to 4, plus 4 bytes in front of it. Size 5 costs 8 + 4 =
    // 12; size 0 still costs 4.
    struct Case {
        CodUint32 size;
        CodUint32 cost;
    } cases[] = {{0, 4}, {1, 8}, {4, 8}, {5, 12}, {8, 12}, {60, 64}};
    for (const auto& c : cases) {
        alignas(4) CodChar buf[128];
        CodStack stack;
        codInitStack(buf, sizeof(buf), &stack);
        CodPointer entry = nullptr;
        ASSERT_EQ(codStackPush(&stack, c.size, &entry), 0);
        // The stack grows down from the end of the buffer: after a push of 5 the offset is 128 -
        // 12 = 116 and the entry starts at 120.
        EXPECT_EQ(stack.pushOffset, 128 - c.cost) << c.size;
        EXPECT_EQ(static_cast<CodChar*>(entry), buf + stack.pushOffset + 4);
        codStackPop(&stack);
        EXPECT_EQ(stack.pushOffset, 128u);
    }
}

TEST_F(MemoryTest, WorkStackOverflow)
{
    alignas(4) CodChar buf[64];
    CodStack stack;
    codInitStack(buf, sizeof(buf), &stack);
    CodPointer a = nullptr;
    CodPointer b = nullptr;
    // 60 + 4 fills the 64 bytes exactly, which is allowed and leaves offset 0.
    ASSERT_EQ(codStackPush(&stack, 60, &a), 0);
    EXPECT_EQ(stack.pushOffset, 0u);
    EXPECT_EQ(codStackPush(&stack, 1, &b), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_WORKSTACK_OVERFLOW));
    // The message names the full cost of 8, not the 1 byte asked for. A refused push leaves the
    // offset alone.
    EXPECT_STREQ(codGetLastErrorMsg(), "work stack overflow, try to push 8 bytes");
    EXPECT_EQ(stack.pushOffset, 0u);
    codStackPop(&stack);
    EXPECT_EQ(stack.pushOffset, 64u);

    // A size near 4 GiB must not wrap into a small cost.
    codCleanError();
    // 4294967294 rounded up to 4 is 2^32, which is 0 in 32 bits; with the 4 extra bytes the cost
    // would look like 4 and seem to fit.
    EXPECT_EQ(codStackPush(&stack, UINT32_MAX - 1, &b), -1);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_WORKSTACK_OVERFLOW));
    EXPECT_EQ(stack.pushOffset, 64u);
}

TEST_F(MemoryTest, WorkStackSaveRestore)
{
    alignas(4) CodChar buf[256];
    CodStack stack;
    codInitStack(buf, sizeof(buf), &stack);
    CodPointer p = nullptr;
    ASSERT_EQ(codStackPush(&stack, 10, &p), 0);
    CodUint32 mark = codStackSave(&stack);
    ASSERT_EQ(codStackPush(&stack, 20, &p), 0);
    ASSERT_EQ(codStackPush(&stack, 30, &p), 0);
    // The mark is 256 - 16 = 240, as 10 rounds to 12 plus 4. The next pushes cost 24 and 36 and
    // move the offset to 180; one restore drops both.
    codStackRestore(&stack, mark);
    EXPECT_EQ(stack.pushOffset, mark);
    EXPECT_EQ(mark, 256u - 16);
}

TEST_F(MemoryTest, MallocAlign)
{
    CodChar* buf = nullptr;
    ASSERT_EQ(mallocAlign(&buf, 1024, 256, "test buffer"), 0);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(buf) % 256, 0u);
    freeAlign(buf);
    freeAlign(nullptr);

    // This size is 2^64 - 4096, a multiple of the alignment, so the request fails for its size and
    // not for a wrong alignment.
    EXPECT_EQ(mallocAlign(&buf, SIZE_MAX - 4095, 4096, "huge buffer"), -1);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_ALLOC_MEMORY));
    EXPECT_EQ(std::string(codGetLastErrorMsg()), "cannot allocate " + std::to_string(static_cast<long>(SIZE_MAX - 4095)) +
                                                     " bytes for huge buffer");
}

size_t gMappedLength = 0;
// Stands in for the huge-page mapping with ordinary pages, so the layout can be tested on any
// machine, and notes the length asked for. Failure is reported as null, not as MAP_FAILED.
void* plainMapper(size_t length)
{
    gMappedLength = length;
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

TEST_F(MemoryTest, LargePageLayout)
{
    // The mapper is global to the process, so the former one is kept and put back after the loop.
    CodLargePageMapper old = codSetLargePageMapper(plainMapper);
    struct Case {
        // The mapping is the size plus 528 bytes, rounded up to 2 MiB (2097152). At 2097152 - 528
        // it just fits one page; one byte more takes two, 4194304.
        size_t size;
        size_t mapped;
    } cases[] = {{1, 2097152}, {2097152 - 528, 2097152}, {2097152 - 527, 4194304}, {3000000, 4194304}};
    for (const auto& c : cases) {
        CodChar* buf = nullptr;
        ASSERT_EQ(allocLargePageMem(&buf, c.size), 0);
        EXPECT_EQ(gMappedLength, c.mapped) << c.size;
        const auto* ctrl = reinterpret_cast<const LargePageCtrl*>(buf - sizeof(LargePageCtrl));
        // The control record ends where the buffer begins, and the buffer starts 512 bytes into
        // the mapping. The record keeps the real start and length of that mapping.
        EXPECT_EQ(buf, static_cast<CodChar*>(ctrl->realBuf) + 512);
        EXPECT_EQ(ctrl->realSize, c.mapped);
        buf[c.size - 1] = 'x';
        freeLargePageMem(buf);
    }
    codSetLargePageMapper(old);
}

TEST_F(MemoryTest, LargePagesUnavailableOrTooLarge)
{
    // Without huge pages configured the mapping fails and the caller gets error 101.
    CodChar* buf = reinterpret_cast<CodChar*>(0x1);
    // The result depends on the machine's huge-page setup, so both outcomes are accepted and each
    // is checked in its own way.
    CodResult rc = allocLargePageMem(&buf, 1);
    if (rc == 0) {
        freeLargePageMem(buf);  // a machine with huge pages: the success path
    } else {
        EXPECT_EQ(buf, nullptr);
        EXPECT_STREQ(codGetLastErrorMsg(), "cannot allocate 1 bytes for large pages memory");
    }
    codCleanError();
    // Adding the 528 extra bytes would wrap to 427, which would pass for a tiny request, so the
    // size must be refused first.
    EXPECT_EQ(allocLargePageMem(&buf, SIZE_MAX - 100), -1);
    EXPECT_EQ(buf, nullptr);
    EXPECT_EQ(codGetErrorCode(), static_cast<CodError>(ERR_CMM_ALLOC_MEMORY));
    freeLargePageMem(nullptr);
}

}  // namespace
