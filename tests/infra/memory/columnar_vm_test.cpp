// Columnar virtual memory: budget accounting, eviction order, swap-out and back, chains, bits.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <atomic>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "../log_capture.h"
#include "cvm_doubles.h"
#include "error/oxi_oxs_errors.h"

namespace {

class CvmTest : public ::testing::Test {
protected:
    // A budget of `limit` bytes beyond the set-up charge, granted in steps of `extend`.
    void make(CodUint64 limit, CodUint64 extend = 128, bool threads = false, CodUint32 records = 64,
              CodUint32 stack = 4096)
    {
        // What the set-up itself takes: with the defaults 64 * 44 + 4096 + 264 = 7176 bytes. It is
        // added to limit, so tests can count in slices alone.
        CodUint64 charge = (CodUint64)records * 44 + stack + 264;
        quota = std::make_unique<FakeQuota>(charge + limit, extend);
        CVMAllocatorConfig cfg{"test", records, stack, COD_FALSE, threads ? COD_TRUE : COD_FALSE};
        ASSERT_EQ(cvmInitAllocator(&heap.allocator, &quota->quotator, disk.source(), &cfg, &a), 0);
    }
    void TearDown() override
    {
        // Null when a test made no allocator or has already released it. The heap, disk and budget
        // are members, so they are still there for this release.
        if (a != nullptr) {
            cvmReleaseAllocator(a);
        }
        codCleanError();
    }
    // Allocates on level 1. EXPECT is used because ASSERT cannot return from a function that gives
    // back a value; after a failure the pointer may be null.
    CVMPtr alloc(CodUint32 size, CVMPriority p, bool chain = false)
    {
        CVMPtr ptr = nullptr;
        EXPECT_EQ(cvmAllocVM(a, size, p, 1, chain ? COD_TRUE : COD_FALSE, &ptr), 0);
        return ptr;
    }
    std::string readAll(CVMPtr p, CodUint32 off, CodUint32 n)
    {
        std::string s(n, '\0');
        EXPECT_EQ(cvmRead(a, p, off, s.data(), n), 0);
        return s;
    }
    // A medium slice of size bytes written with a pattern, also left in bytes.
    CVMPtr filledSlice(CodUint32 size, std::string& bytes)
    {
        bytes.resize(size);
        for (size_t i = 0; i < bytes.size(); i++) {
            // 7 is odd, so the pattern repeats only after 256 bytes and bytes moved to a wrong
            // place show up.
            bytes[i] = (char)(i * 7);
        }
        CVMPtr p = alloc(size, CVM_PROIRITY_MEDIUM);
        EXPECT_EQ(cvmWrite(a, p, 0, bytes.data(), size), 0);
        return p;
    }
    // Copies the segment head from the first bytes of a chain segment. It means nothing on a fixed
    // slice, whose data starts at 0.
    AutoExtentVMHead head(CVMPtr p)
    {
        AutoExtentVMHead h{};
        EXPECT_EQ(cvmRead(a, p, 0, &h, sizeof(h)), 0);
        return h;
    }

    FakeHeap heap;
    FakeDisk disk;
    std::unique_ptr<FakeQuota> quota;
    CVMAllocator* a = nullptr;
};

// 16 bytes are added to a request and the sum is rounded up to a power of two as far as 2 MiB: 112
// makes 128, 113 makes 129 and so 256. Above that the sum is counted as it is.
TEST(CvmSizes, AccountedSizeAndSetUpMemory)
{
    struct {
        CodUint64 request, accounted;
    } cases[] = {{100, 128}, {112, 128}, {113, 256}, {2097136, 2097152}, {2097137, 2097153},
                 {3u << 20, (3u << 20) + 16}};
    for (auto& c : cases) {
        EXPECT_EQ(cvmGetAlignedAllocSize(c.request), c.accounted) << c.request;
    }
    // 264 bytes are fixed and each record adds 44, without the work stack.
    EXPECT_EQ(cvmMemoryUsage(0), 264u);
    EXPECT_EQ(cvmMemoryUsage(10), 704u);
}

TEST_F(CvmTest, SetUpRefusedByTheBudgetIsError2199)
{
    FakeQuota q(100, 128);
    CVMAllocatorConfig cfg{"x", 10, 1000, COD_FALSE, COD_FALSE};
    // Starts as a non-null value so that the test sees the failing call clear it.
    CVMAllocator* out = reinterpret_cast<CVMAllocator*>(1);
    ASSERT_NE(cvmInitAllocator(&heap.allocator, &q.quotator, disk.source(), &cfg, &out), 0);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(codGetErrorCode(), ERR_OXK_ALLOCATOR_ALLOC_MEM);
    // 10 * 44 + 1000 + 264 = 1704, far above the 100 bytes of this budget.
    EXPECT_STREQ(codGetErrorMsg(), "cannot allocate 1704 bytes from ColumnarVmBuffer allocator");
    EXPECT_EQ(q.quotator.usageSize, 0u);
}

// A set-up that fails after the budget granted its charge (the heap refuses the allocator's own
// memory) gives the grant back: the budget reads as before and can still set up an allocator.
TEST_F(CvmTest, SetUpFailingAfterTheGrantGivesTheBudgetBack)
{
    struct Case {
        CodUint64 capacity;  // already granted before the set-up
        CodUint64 usage;
    };
    // The set-up needs 1704 bytes. With 0 or 600 bytes free the budget has to be asked for more;
    // with 4900 free the charge fits in what was granted before. The way back differs, but all
    // three must end where they began.
    const Case cases[] = {{0, 0}, {1000, 400}, {5000, 100}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.capacity);
        FakeQuota q(1000000, 128);
        q.quotator.capacity = c.capacity;
        q.quotator.usageSize = c.usage;
        // The double's own count of grants is set along with the capacity, so that the two agree
        // at the start.
        q.granted = c.capacity;
        heap.refuse = true;
        CVMAllocatorConfig cfg{"x", 10, 1000, COD_FALSE, COD_FALSE};
        CVMAllocator* out = nullptr;
        ASSERT_NE(cvmInitAllocator(&heap.allocator, &q.quotator, disk.source(), &cfg, &out), 0);
        EXPECT_EQ(out, nullptr);
        EXPECT_STREQ(codGetErrorMsg(), "internal error: fake heap refused");
        codCleanError();
        EXPECT_EQ(q.quotator.usageSize, c.usage);
        EXPECT_EQ(q.quotator.capacity, c.capacity);
        EXPECT_EQ(q.granted, c.capacity);
        heap.refuse = false;
        // A charge or grant left over from the failed attempt would still be held here; the same
        // budget has to serve a full set-up.
        ASSERT_EQ(cvmInitAllocator(&heap.allocator, &q.quotator, disk.source(), &cfg, &out), 0);
        cvmReleaseAllocator(out);
    }
}

TEST_F(CvmTest, BudgetIsAskedInExtendSizeStepsAndGivenBack)
{
    make(100000, 4096);
    CodUint64 base = quota->quotator.usageSize;
    // Forgets what the set-up asked for, so that only the slices' requests are compared.
    quota->askedSizes.clear();
    CVMPtr p = alloc(100, CVM_PROIRITY_MEDIUM);
    EXPECT_EQ(quota->askedSizes, std::vector<CodUint64>{4096});
    // The whole step is granted but only the slice's 100 + 16 bytes, rounded to 128, count as
    // used.
    EXPECT_EQ(quota->quotator.usageSize, base + 128);
    EXPECT_TRUE(cvmInMemory(p));
    CVMPtr q = alloc(5000, CVM_PROIRITY_MEDIUM);  // 8192 counted, 4096 - 128 free: one more 8192 step
    EXPECT_EQ(quota->askedSizes.back(), 8192u);
    cvmFreeVM(a, p);
    cvmFreeVM(a, q);
    EXPECT_EQ(quota->quotator.usageSize, base);
}

TEST_F(CvmTest, LowPriorityRefusedGoesToDiskWithoutEvicting)
{
    // Room for exactly one slice of 200 bytes, which is counted as 256.
    make(256);
    CVMPtr medium = alloc(200, CVM_PROIRITY_MEDIUM);
    CVMPtr low0 = alloc(200, CVM_PROIRITY_LOW);
    ASSERT_TRUE(cvmInMemory(medium));
    // Allocation still succeeds: a low request has nobody below it to evict, so its slice is made
    // directly on disk.
    EXPECT_FALSE(cvmInMemory(low0));
    EXPECT_EQ(cvmGetListId(low0), (CodUint32)CVM_LIST_SWAPOUT);
    EXPECT_EQ(cvmGetListId(medium), (CodUint32)CVM_LIST_PRIORITY_MEDIUM);
    // Written and read through the disk source while swapped out.
    ASSERT_EQ(cvmWrite(a, low0, 10, "abc", 3), 0);
    EXPECT_EQ(readAll(low0, 10, 3), "abc");
}

TEST_F(CvmTest, HighPriorityEvictsLowThenMedium)
{
    // Two slices of 200 bytes, counted as 256 each, fill this budget.
    make(512);
    CVMPtr low = alloc(200, CVM_PROIRITY_LOW);
    CVMPtr medium = alloc(200, CVM_PROIRITY_MEDIUM);
    ASSERT_TRUE(cvmInMemory(low) && cvmInMemory(medium));
    // Gives the slice content that has to survive its eviction; it is read back at the end.
    ASSERT_EQ(cvmWrite(a, low, 0, "low", 3), 0);
    CVMPtr high1 = alloc(200, CVM_PROIRITY_HIGH);
    EXPECT_TRUE(cvmInMemory(high1));
    // One eviction frees the 256 bytes needed, so the medium slice is left alone until the next
    // high request.
    EXPECT_FALSE(cvmInMemory(low));
    EXPECT_TRUE(cvmInMemory(medium));
    CVMPtr high2 = alloc(200, CVM_PROIRITY_HIGH);
    EXPECT_TRUE(cvmInMemory(high2));
    EXPECT_FALSE(cvmInMemory(medium));
    // A third finds only its own priority resident and goes to disk.
    CVMPtr high3 = alloc(200, CVM_PROIRITY_HIGH);
    EXPECT_FALSE(cvmInMemory(high3));
    EXPECT_EQ(readAll(low, 0, 3), "low");
}

TEST_F(CvmTest, EvictionSkipsPinnedSlicesAndKeepsTheirOrder)
{
    make(512);
    CVMPtr p1 = alloc(200, CVM_PROIRITY_LOW);
    CVMPtr p2 = alloc(200, CVM_PROIRITY_LOW);
    // Both candidates are pinned while the budget is full, so the medium request below looks at
    // each of them and can take neither.
    cvmPinMemory(p1);
    cvmPinMemory(p2);
    CVMPtr m = alloc(200, CVM_PROIRITY_MEDIUM);
    EXPECT_EQ(codGetErrorCode(), 0);
    EXPECT_FALSE(cvmInMemory(m));  // only pinned slices to evict: no memory, no error
    EXPECT_TRUE(cvmInMemory(p1) && cvmInMemory(p2));
    // Looking past pinned slices must not reorder the list, or a failed search would change who is
    // evicted next.
    EXPECT_EQ(a->lists[CVM_LIST_PRIORITY_LOW].head, p1);
    EXPECT_EQ(a->lists[CVM_LIST_PRIORITY_LOW].tail, p2);
    // Only the second is freed for eviction. The search has to pass the pinned head and still find
    // it.
    cvmUnpinMemory(p2);
    CVMPtr m2 = alloc(200, CVM_PROIRITY_MEDIUM);
    EXPECT_TRUE(cvmInMemory(m2));
    EXPECT_FALSE(cvmInMemory(p2));
    EXPECT_TRUE(cvmInMemory(p1));
}

TEST_F(CvmTest, SwapOutWritesOnlyTheHighWaterMarkAndDropsACleanSlice)
{
    make(4096);
    CVMPtr p = alloc(1000, CVM_PROIRITY_MEDIUM);
    ASSERT_EQ(cvmWrite(a, p, 0, "0123456789", 10), 0);
    CodUint64 swapped = 0;
    ASSERT_EQ(cvmTrySwapOut(a, p, &swapped), 0);
    // Reports the size of the slice, while the disk receives just the 10 bytes up to the highest
    // one written.
    EXPECT_EQ(swapped, 1000u);
    EXPECT_EQ(disk.bytesWritten, 10u);
    EXPECT_EQ(cvmGetListId(p), (CodUint32)CVM_LIST_SWAPOUT);
    // The priority given here picks the list the slice comes back to; the medium one it was made
    // with is not kept.
    ASSERT_EQ(cvmTrySwapIn(a, p, CVM_PROIRITY_HIGH), 0);
    ASSERT_TRUE(cvmInMemory(p));
    EXPECT_EQ(cvmGetListId(p), (CodUint32)CVM_LIST_PRIORITY_HIGH);
    EXPECT_EQ(readAll(p, 0, 10), "0123456789");
    // After an explicit swap-out the slice stays unmovable when it returns. Without this unpin the
    // next swap-out would leave it in memory.
    cvmUnpinMemory(p);
    ASSERT_EQ(cvmTrySwapOut(a, p, &swapped), 0);
    EXPECT_EQ(disk.bytesWritten, 10u);  // clean: nothing written again
    // Nothing was written the second time, so these bytes come from the copy that the first
    // swap-out left on disk.
    ASSERT_EQ(cvmTrySwapIn(a, p, CVM_PROIRITY_LOW), 0);
    EXPECT_EQ(readAll(p, 0, 10), "0123456789");
    // A pinned slice is not swapped out.
    swapped = 0;
    cvmPinMemory(p);
    ASSERT_EQ(cvmTrySwapOut(a, p, &swapped), 0);
    EXPECT_EQ(swapped, 0u);
    EXPECT_TRUE(cvmInMemory(p));
}

TEST_F(CvmTest, FailedSwapOutLeavesTheSliceResident)
{
    make(4096);
    CVMPtr p = alloc(100, CVM_PROIRITY_MEDIUM);
    ASSERT_EQ(cvmWrite(a, p, 0, "x", 1), 0);
    // Makes the write of the coming swap-out fail.
    disk.failWrite = 1;
    CodUint64 swapped = 0;
    EXPECT_NE(cvmTrySwapOut(a, p, &swapped), 0);
    // The memory may be given up only once the disk has the bytes. After the error the slice is on
    // its old list and can still be read.
    EXPECT_TRUE(cvmInMemory(p));
    EXPECT_EQ(cvmGetListId(p), (CodUint32)CVM_LIST_PRIORITY_MEDIUM);
    EXPECT_EQ(readAll(p, 0, 1), "x");
}

TEST_F(CvmTest, SetPriorityMovesResidentSlicesOnly)
{
    make(4096);
    CVMPtr p = alloc(100, CVM_PROIRITY_LOW);
    cvmSetPriority(a, p, CVM_PROIRITY_HIGH);
    EXPECT_EQ(cvmGetListId(p), (CodUint32)CVM_LIST_PRIORITY_HIGH);
    CodUint64 swapped = 0;
    ASSERT_EQ(cvmTrySwapOut(a, p, &swapped), 0);
    // A slice on disk stays on the swap-out list: moving it to a priority list would offer it for
    // eviction with no memory to free.
    cvmSetPriority(a, p, CVM_PROIRITY_MEDIUM);
    EXPECT_EQ(cvmGetListId(p), (CodUint32)CVM_LIST_SWAPOUT);
}

TEST_F(CvmTest, EvictQuotaMakesRoomAndGivesItBack)
{
    make(256);
    CVMPtr p = alloc(200, CVM_PROIRITY_MEDIUM);
    CodUint64 usage = quota->quotator.usageSize;
    CodBool evicted = COD_FALSE;
    // The request of 200 is counted as 256, the whole budget, so the only slice has to go.
    ASSERT_EQ(cvmEvictQuota(a, 200, &evicted), 0);
    EXPECT_TRUE(evicted);
    EXPECT_FALSE(cvmInMemory(p));
    // The room is made but not kept for the caller: usage drops by the evicted slice's 256 and
    // nothing is charged in its place.
    EXPECT_EQ(quota->quotator.usageSize, usage - 256);
}

TEST_F(CvmTest, ReallocKeepsTheBytesResidentAndOnDisk)
{
    make(1024);
    CVMPtr p = alloc(100, CVM_PROIRITY_MEDIUM);
    // The bytes sit at the very end of the slice, so a copy that stops early loses them.
    ASSERT_EQ(cvmWrite(a, p, 90, "0123456789", 10), 0);
    // 200 + 16 rounds up to 256, which the budget of 1024 can still give.
    ASSERT_EQ(cvmRealloc(a, p, 200), 0);
    EXPECT_TRUE(cvmInMemory(p));
    EXPECT_EQ(cvmGetPtrSize(p), 200u);
    EXPECT_EQ(readAll(p, 90, 10), "0123456789");
    // No room for 5000 bytes: moves to disk with its bytes.
    ASSERT_EQ(cvmRealloc(a, p, 5000), 0);
    EXPECT_FALSE(cvmInMemory(p));
    EXPECT_EQ(readAll(p, 90, 10), "0123456789");
    ASSERT_EQ(cvmRealloc(a, p, 6000), 0);  // on disk to a bigger space
    EXPECT_EQ(cvmGetPtrSize(p), 6000u);
    EXPECT_EQ(readAll(p, 90, 10), "0123456789");
    // Past the earlier size of 5000, so it lands only if the disk space itself has grown.
    ASSERT_EQ(cvmWrite(a, p, 5990, "end", 3), 0);
    EXPECT_EQ(readAll(p, 5990, 3), "end");
}

TEST_F(CvmTest, AppendSpillsIntoANewSegmentOfTwiceTheCapacity)
{
    make(100000);
    CVMPtr c = alloc(64, CVM_PROIRITY_MEDIUM, true);
    std::string first(40, 'a');
    CVMPtr out = nullptr;
    ASSERT_EQ(cvmAppend(a, c, first.data(), 40, &out), 0);
    EXPECT_EQ(out, c);
    std::string more(100, 'b');
    // 24 of the 100 bytes fill the first segment, 64 - 40. The other 76 go to a new one of max(2 *
    // 64, 76) = 128 bytes.
    ASSERT_EQ(cvmAppend(a, c, more.data(), 100, &out), 0);
    ASSERT_NE(out, c);
    AutoExtentVMHead h0 = head(c), h1 = head(out);
    EXPECT_EQ(h0.usedSize, 64u);
    EXPECT_EQ(h1.capacity, 128u);
    // The number of chain bytes held before this segment. The chain's length follows from the
    // newest head alone: 64 + 76 = 140.
    EXPECT_EQ(h1.curOffset, 64u);
    EXPECT_EQ(h1.usedSize, 76u);
    // Segments link from newest to oldest, which is why later calls are given out and not c.
    EXPECT_EQ(h1.next, (CodUint64)(CodUintPtr)c);
    // The head bytes are the little-endian layout.
    CodUint8 raw[32];
    ASSERT_EQ(cvmRead(a, out, 0, raw, 32), 0);
    // The bytes after offset 24 stay 0, so the comparison also covers the end of the 32-byte head.
    CodUint8 want[32] = {0};
    memcpy(want, &h1.next, 8);
    want[8] = 76;
    want[12] = 128;
    want[16] = 1;  // medium
    want[20] = 1;  // level
    want[24] = 64;
    EXPECT_EQ(0, memcmp(raw, want, 32));
    CodUint32 len = 0;
    ASSERT_EQ(cvmAutoExtendPtrGetCurrOffset(a, out, &len), 0);
    EXPECT_EQ(len, 140u);
    std::string all(140, '\0');
    ASSERT_EQ(cvmCopyMemSlice(a, out, 0, 140, (CodUint8*)all.data()), 0);
    EXPECT_EQ(all, first + more);
    std::string mid(20, '\0');
    // The range crosses the border at 64: 9 bytes come from the older segment and 11 from the
    // newer one.
    ASSERT_EQ(cvmCopyMemSlice(a, out, 55, 75, (CodUint8*)mid.data()), 0);
    EXPECT_EQ(mid, (first + more).substr(55, 20));
    // Freeing the newest segment frees the whole chain.
    cvmFreeVM(a, out);
}

TEST_F(CvmTest, TruncateInsideTheSecondOfThreeSegments)
{
    make(100000);
    CVMPtr c = alloc(64, CVM_PROIRITY_MEDIUM, true);
    std::string data(300, '\0');
    std::iota(data.begin(), data.end(), 0);
    CVMPtr out = nullptr;
    ASSERT_EQ(cvmAppend(a, c, data.data(), 300, &out), 0);  // 64 + 236 in a 236-byte segment
    CVMPtr second = out;
    ASSERT_EQ(cvmAppend(a, out, data.data(), 300, &out), 0);
    CVMPtr third = out;
    ASSERT_NE(second, third);
    // The second segment was made for the rest of 236 bytes, more than twice 64, and is full at 64
    // + 236 = 300. The second append therefore goes whole into a third.
    ASSERT_EQ(head(third).curOffset, 300u);
    CodUint32 slices = a->lists[CVM_LIST_PRIORITY_MEDIUM].nodeCnt;
    CVMPtr t = third;
    ASSERT_EQ(cvmTruncate(a, &t, 100), 0);
    EXPECT_EQ(t, second);
    EXPECT_EQ(a->lists[CVM_LIST_PRIORITY_MEDIUM].nodeCnt, slices - 1);
    // 100 bytes remain and 64 lie in the first segment, so the second keeps 36. The third is freed
    // and the caller's pointer steps back.
    EXPECT_EQ(head(second).usedSize, 36u);
    CodUint32 len = 0;
    ASSERT_EQ(cvmAutoExtendPtrGetCurrOffset(a, t, &len), 0);
    EXPECT_EQ(len, 100u);
    cvmFreeVM(a, t);
    // Counts both remaining segments: the older one must go with the newer.
    EXPECT_EQ(a->lists[CVM_LIST_PRIORITY_MEDIUM].nodeCnt, 0u);
}

// A length past the newest segment's room is kept inside it: truncation to it leaves the segment
// full rather than with more bytes used than it holds (a later append would then write past it),
// and an append whose rest no segment can hold is refused before anything is written.
TEST_F(CvmTest, ChainLengthsBeyondTheSegmentsStayInside)
{
    make(100000);
    CVMPtr c = alloc(64, CVM_PROIRITY_MEDIUM, true);
    std::string data(40, 'd');
    CVMPtr out = nullptr;
    ASSERT_EQ(cvmAppend(a, c, data.data(), 40, &out), 0);
    CVMPtr t = c;
    // 1000 is more than the segment holds, so its used size stops at the capacity of 64, not at
    // the 40 bytes written.
    ASSERT_EQ(cvmTruncate(a, &t, 1000), 0);
    EXPECT_EQ(t, c);
    EXPECT_EQ(head(c).usedSize, 64u);
    std::string more(10, 'm');
    // The segment counts as full now, so all 10 bytes go to a new one that starts at chain offset
    // 64.
    ASSERT_EQ(cvmAppend(a, c, more.data(), 10, &out), 0);
    ASSERT_NE(out, c);
    EXPECT_EQ(head(out).curOffset, 64u);
    EXPECT_EQ(head(out).usedSize, 10u);
    // The chain's newest segment is full: the whole request is the rest, above 2^31 - 1.
    CVMPtr full = out;
    // 64 in the first segment and 128 in the second: the newest is full again and has no room to
    // take a part of the next append.
    ASSERT_EQ(cvmTruncate(a, &full, 64 + 128), 0);
    CodUint32 lists = a->lists[CVM_LIST_PRIORITY_MEDIUM].nodeCnt;
    char one = 'x';
    // The source is a single byte while 2^31 are announced, so the call has to refuse before it
    // reads the source.
    EXPECT_NE(cvmAppend(a, full, &one, 0x80000000u, &out), 0);
    EXPECT_EQ(codGetErrorCode(), ERR_OXK_ALLOCATOR_ALLOC_MEM);
    // Neither a new segment nor a change to the old one may remain from the refused append.
    EXPECT_EQ(a->lists[CVM_LIST_PRIORITY_MEDIUM].nodeCnt, lists);
    EXPECT_EQ(head(full).usedSize, 128u);
    codCleanError();
    cvmFreeVM(a, full);
}

TEST_F(CvmTest, GetMemoryPtrGathersAChainOnTheWorkStack)
{
    make(100000);
    CVMPtr c = alloc(16, CVM_PROIRITY_MEDIUM, true);
    std::string data(100, '\0');
    // Starts at 1, so that none of the 100 bytes is 0 and a missed copy into cleared memory shows.
    std::iota(data.begin(), data.end(), 1);
    CVMPtr out = nullptr;
    ASSERT_EQ(cvmAppend(a, c, data.data(), 10, &out), 0);
    CodStack* stack = nullptr;
    CodUint32 mark = cvmSaveStack(a, &stack);
    CodPointer mem = nullptr;
    CodUint32 size = 0;
    ASSERT_EQ(cvmGetMemoryPtr(a, stack, out, &mem, &size), 0);  // one resident segment: in place
    // The data follows the 32-byte segment head. Nothing is copied, so the pointer leads into the
    // slice itself.
    EXPECT_EQ(mem, (CodUint8*)cvmTryGetMemPtr(out) + 32);
    EXPECT_EQ(size, 10u);
    // 6 bytes fill the first segment of 16 and 84 open a second. The chain is no longer in one
    // piece, so the next call has to build a copy.
    ASSERT_EQ(cvmAppend(a, out, data.data() + 10, 90, &out), 0);
    ASSERT_EQ(cvmGetMemoryPtr(a, stack, out, &mem, &size), 0);
    EXPECT_EQ(size, 100u);
    EXPECT_EQ(std::string((char*)mem, 100), data);
    // The stack grows downwards: a push lowers pushOffset below the mark, and the restore raises
    // it again.
    EXPECT_LT(stack->pushOffset, mark);
    cvmRestoreStack(stack, mark);
    // A stack too small is error 109.
    CodChar small[64];
    CodStack tiny;
    codInitStack(small, sizeof(small), &tiny);
    EXPECT_NE(cvmGetMemoryPtr(a, &tiny, out, &mem, &size), 0);
    EXPECT_EQ(codGetErrorCode(), ERR_CMM_WORKSTACK_OVERFLOW);
    // The 100 bytes are rounded up to a multiple of 8, which makes 104; the stack has 64.
    EXPECT_STREQ(codGetErrorMsg(), "work stack overflow, try to push 104 bytes");
    codCleanError();
    // A swapped-out fixed slice is read whole; a slice view reads just its bytes.
    CVMPtr f = alloc(50, CVM_PROIRITY_LOW);
    ASSERT_EQ(cvmWrite(a, f, 0, data.data(), 50), 0);
    CodUint64 swapped = 0;
    ASSERT_EQ(cvmTrySwapOut(a, f, &swapped), 0);
    ASSERT_EQ(cvmGetMemoryPtr(a, stack, f, &mem, &size), 0);
    EXPECT_EQ(std::string((char*)mem, 50), data.substr(0, 50));
    // Only the 5 bytes at offset 20 are asked for, so the pointer leads to byte 20 of the slice
    // and not to its start.
    ASSERT_EQ(cvmGetMemorySlicePtr(a, stack, f, &mem, 20, 5), 0);
    EXPECT_EQ(std::string((char*)mem, 5), data.substr(20, 5));
    cvmRestoreStack(stack, mark);
}

TEST_F(CvmTest, ChainSegmentsWithoutRecordsLiveOnDiskAsTaggedHandles)
{
    // No budget beyond the set-up and no records. The heap starts refusing only afterwards, since
    // the set-up itself needs memory.
    make(0, 128, false, 0);
    heap.refuse = true;  // no memory for more records either
    CVMPtr c = alloc(32, CVM_PROIRITY_MEDIUM, true);
    // The pointer is then the tagged disk handle itself. A chain allows this because an append may
    // return a new pointer to its caller.
    ASSERT_TRUE(cvmIsHandle(c));
    CVMPtr out = nullptr;
    std::string data(50, 'z');
    // 32 bytes fill the first segment and 18 go to a second one, also on disk, so the link between
    // them is a handle too.
    ASSERT_EQ(cvmAppend(a, c, data.data(), 50, &out), 0);
    std::string back(50, '\0');
    ASSERT_EQ(cvmCopyMemSlice(a, out, 0, 50, (CodUint8*)back.data()), 0);
    EXPECT_EQ(back, data);
    // A fixed slice needs a record.
    CVMPtr f = nullptr;
    EXPECT_NE(cvmAllocVM(a, 10, CVM_PROIRITY_LOW, 1, COD_FALSE, &f), 0);
    EXPECT_EQ(codGetErrorCode(), ERR_OXK_ALLOCATOR_ALLOC_MEM);
    codCleanError();
    cvmFreeVM(a, out);
    // Both disk spaces are given back, although no record ever pointed to them.
    EXPECT_TRUE(disk.spaces.empty());
    heap.refuse = false;
}

TEST_F(CvmTest, OddDiskHandlesAreAnInternalError)
{
    make(0);
    // Bit 0 of a handle has to be clear, because the allocator needs it to tell handles from
    // pointers to records.
    disk.oddHandles = true;
    CVMPtr p = nullptr;
    EXPECT_NE(cvmAllocVM(a, 10, CVM_PROIRITY_LOW, 1, COD_FALSE, &p), 0);
    EXPECT_STREQ(codGetErrorMsg(), "internal error: invalid vm handle alignment");
    // The space had been handed out before its handle was looked at, so the refusal has to return
    // it.
    EXPECT_TRUE(disk.spaces.empty());
}

TEST_F(CvmTest, WriteBitsKeepsNeighboursResidentAndOnDisk)
{
    make(4096);
    for (bool resident : {true, false}) {
        SCOPED_TRACE(resident);
        CVMPtr p = alloc(2048, CVM_PROIRITY_LOW);
        // All ones, so that a zero written outside the run shows up as a changed bit.
        ASSERT_EQ(cvmMemset(a, p, 0, 0xFF, 2048), 0);
        if (!resident) {
            CodUint64 s = 0;
            ASSERT_EQ(cvmTrySwapOut(a, p, &s), 0);
            ASSERT_FALSE(cvmInMemory(p));
        }
        // 9000 zero bits from byte 3, bit 5: spans more than the 8192-bit buffer on disk.
        std::vector<CodUint32> zeros(300, 0);
        BitPtr src = {zeros.data(), 0};
        ASSERT_EQ(cvmWriteBits(a, p, 3, 5, src, 9000), 0);
        std::vector<CodUint8> back(2048);
        ASSERT_EQ(cvmRead(a, p, 0, back.data(), 2048), 0);
        // The run covers bits 29 to 9028. It starts and ends inside a byte, so both end bytes have
        // to keep their other bits.
        CodUint32 first = 3 * 8 + 5, last = first + 9000;
        for (CodUint32 bit = 0; bit < 2048 * 8; bit++) {
            bool want = bit < first || bit >= last;
            ASSERT_EQ(((back[bit / 8] >> (bit % 8)) & 1) != 0, want) << bit;
        }
        // Gives the budget back, so that the second round starts like the first.
        cvmFreeVM(a, p);
    }
}

// Memory mapped on demand: a large slice costs only the pages that are touched.
struct LazyHeap {
    // The size of each mapping, kept because munmap needs it and release is given only the
    // pointer.
    std::map<void*, size_t> maps;
    static CodResult alloc(CodPointer ctx, CodUint32 size, CodPointer* out)
    {
        // Anonymous pages read as 0 until they are written, which the test below relies on where
        // it expects bytes to be 0.
        void* m = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        if (m == MAP_FAILED) {
            return -1;
        }
        static_cast<LazyHeap*>(ctx)->maps[m] = size;
        *out = m;
        return 0;
    }
    static void release(CodPointer ctx, CodPointer p)
    {
        auto* h = static_cast<LazyHeap*>(ctx);
        munmap(p, h->maps[p]);
        h->maps.erase(p);
    }
};

// Bits written past 512 MiB into a resident slice land there, not at the bit position taken
// modulo 2^32.
TEST_F(CvmTest, WriteBitsPast512MiBOfAResidentSlice)
{
    LazyHeap lazy;
    // Has to come before make, which passes the heap to the set-up.
    heap.allocator = CodMemAllocator{&lazy, &LazyHeap::alloc, &LazyHeap::release};
    make(1ull << 30);
    const CodUint32 size = 600u << 20;
    CVMPtr p = alloc(size, CVM_PROIRITY_HIGH);
    ASSERT_TRUE(cvmInMemory(p));
    const CodUint32 at = size - 16;  // byte at x 8 passes 2^32 bits
    // Twenty one bits. From bit 3 they fill 5 bits of the first byte, 8 of the second and 7 of the
    // third: F8, FF, 7F, and the fourth byte stays 0.
    CodUint32 ones = 0xFFFFF;
    ASSERT_EQ(cvmWriteBits(a, p, at, 3, BitPtr{&ones, 0}, 20), 0);
    std::vector<CodUint8> back(4);
    ASSERT_EQ(cvmRead(a, p, at, back.data(), 4), 0);
    EXPECT_EQ(back, (std::vector<CodUint8>{0xF8, 0xFF, 0x7F, 0x00}));
    // The byte that a 32-bit bit position would reach: at less 2^29, which is 92274672. It has to
    // be untouched.
    const CodUint32 wrapped = (CodUint32)(((CodUint64)at * 8 + 3) % (1ull << 32) / 8);
    ASSERT_EQ(cvmRead(a, p, wrapped, back.data(), 4), 0);
    EXPECT_EQ(back, (std::vector<CodUint8>(4, 0)));
    cvmFreeVM(a, p);
    // The mappings belong to a local object, so the allocator is released before that object goes
    // away. The null keeps TearDown from doing it again.
    cvmReleaseAllocator(a);
    a = nullptr;
}

TEST_F(CvmTest, MemsetOnDiskGoesThroughTheWorkStack)
{
    // Nothing fits in memory, and the work stack has 256 bytes for a fill of 900, so the fill has
    // to go in several pieces.
    make(0, 128, false, 64, 256);
    CVMPtr p = alloc(1000, CVM_PROIRITY_LOW);
    ASSERT_FALSE(cvmInMemory(p));
    ASSERT_EQ(cvmMemset(a, p, 10, 0xAB, 900), 0);
    std::vector<CodUint8> back(1000);
    ASSERT_EQ(cvmRead(a, p, 0, back.data(), 1000), 0);
    for (int i = 0; i < 1000; i++) {
        // The fill covers bytes 10 to 909; the bytes on either side must still read as 0.
        ASSERT_EQ(back[i], (i >= 10 && i < 910) ? 0xAB : 0) << i;
    }
    // An empty stack has its offset at the top, 256, so each piece was taken off again.
    EXPECT_EQ(a->tempStack.pushOffset, 256u);
}

TEST_F(CvmTest, ReleaseFreesEverythingAndLogsTheQuota)
{
    // Debug level, so that the message looked for at the end is captured.
    LogCapture log(COD_LOG_LEVEL_DEBUG);
    make(1024);
    alloc(100, CVM_PROIRITY_LOW);
    // 5000 + 16 rounds up to 8192, more than the 1024 of the budget. The release thus meets one
    // slice in memory and one on disk.
    CVMPtr onDisk = alloc(5000, CVM_PROIRITY_LOW);
    ASSERT_FALSE(cvmInMemory(onDisk));
    // The slices are freed first: what is left is the set-up charge and the unused grant.
    CodUint64 cap = quota->quotator.capacity - 128;
    cvmReleaseAllocator(a);
    a = nullptr;
    EXPECT_TRUE(log.contains("CVM allocator test max quota " + std::to_string(cap)));
    EXPECT_TRUE(disk.spaces.empty());
    EXPECT_EQ(quota->quotator.usageSize, 0u);
}

// The largest slices: a size is also the record's lock word, whose all ones mean "held", and
// slice memory is taken in whole words; sizes past the largest chain segment are refused with the
// allocator's error and leave the budget and the records as they were.
TEST_F(CvmTest, SlicesOfTheLargestSizes)
{
    make(4096, 128, true);
    // Lets the disk double take slices of almost 4 GiB without holding all their bytes.
    disk.storeAtMost = 4096;
    struct Case {
        CodUint32 size;
        bool taken;
    };
    // 0xFFFFFFF0 is the last size taken; with the 16 bytes added it makes exactly 2^32. One byte
    // more is refused.
    const Case cases[] = {{0xFFFFFFF0u, true}, {0xFFFFFFF1u, false}, {0xFFFFFFF8u, false}, {0xFFFFFFFFu, false}};
    CVMPtr small = alloc(100, CVM_PROIRITY_LOW);
    ASSERT_EQ(cvmWrite(a, small, 0, "keep", 4), 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        // A copy, so that the counts can be compared after the call has changed the real ones.
        CodQuotator before = quota->quotator;
        CodUint32 freeRecords = a->lists[CVM_LIST_FREE].nodeCnt;
        size_t spaces = disk.spaces.size();
        CVMPtr p = nullptr;
        CodResult rc = cvmAllocVM(a, c.size, CVM_PROIRITY_LOW, 1, COD_FALSE, &p);
        if (c.taken) {
            ASSERT_EQ(rc, 0) << codGetErrorMsg();
            EXPECT_EQ(cvmGetPtrSize(p), c.size);
            // Pinning goes through the lock word. A size that looked like the held value would
            // show itself here.
            cvmPinMemory(p);
            cvmUnpinMemory(p);
            cvmFreeVM(a, p);
        } else {
            ASSERT_NE(rc, 0);
            EXPECT_EQ(p, nullptr);
            EXPECT_EQ(codGetErrorCode(), ERR_OXK_ALLOCATOR_ALLOC_MEM);
            EXPECT_EQ(std::string(codGetErrorMsg()),
                      "cannot allocate " + std::to_string(c.size) + " bytes from ColumnarVmBuffer allocator");
            codCleanError();
        }
        EXPECT_EQ(quota->quotator.usageSize, before.usageSize);
        EXPECT_EQ(quota->quotator.capacity, before.capacity);
        EXPECT_EQ(a->lists[CVM_LIST_FREE].nodeCnt, freeRecords);
        EXPECT_EQ(disk.spaces.size(), spaces);

        // The first case grows this slice to 0xFFFFFFF0; the three after it then ask for still
        // more and have to leave that slice as it is.
        rc = cvmRealloc(a, small, c.size);
        if (c.taken) {
            ASSERT_EQ(rc, 0) << codGetErrorMsg();
            EXPECT_EQ(cvmGetPtrSize(small), c.size);
            EXPECT_EQ(readAll(small, 0, 4), "keep");
            cvmPinMemory(small);
            cvmUnpinMemory(small);
        } else {
            ASSERT_NE(rc, 0);
            EXPECT_EQ(codGetErrorCode(), ERR_OXK_ALLOCATOR_ALLOC_MEM);
            EXPECT_EQ(std::string(codGetErrorMsg()),
                      "cannot allocate " + std::to_string(c.size) + " bytes from ColumnarVmBuffer allocator");
            codCleanError();
            EXPECT_NE(cvmGetPtrSize(small), c.size);
            EXPECT_EQ(readAll(small, 0, 4), "keep");
        }
    }
    cvmFreeVM(a, small);
}

// A disk source that fails now and then under a random run: every failure is reported, and the
// slices, the budget's books, the lists and the disk spaces stay as a model without it says.
TEST_F(CvmTest, FailingDiskLeavesSlicesAndBooksAsTheyWere)
{
    // 24 slices of up to 5000 bytes far exceed 24 KiB, and 8 records are soon used up. Disk
    // traffic and new record blocks are both certain.
    make(24 * 1024, 512, false, 8);
    std::mt19937 rng(31);
    struct Slice {
        CVMPtr ptr;
        std::vector<CodUint8> bytes;
    };
    std::vector<Slice> slices;
    CodUint64 charge = quota->quotator.usageSize;
    // Makes one byte too many and drops it, so that data() is not null even for n = 0.
    auto fresh = [&](CodUint32 n) {
        std::vector<CodUint8> v(n + 1);
        for (auto& b : v) {
            b = (CodUint8)rng();
        }
        v.pop_back();
        return v;
    };
    int failures = 0;
    for (int step = 0; step < 4000; step++) {
        SCOPED_TRACE(step);
        CodUint32 op = rng() % 8;
        bool inject = rng() % 3 == 0;
        // One failure of space, write or read, each with a chance of a third. It is armed before
        // the operation is known, so in many steps nothing meets it.
        int* kind = rng() % 3 == 0 ? &disk.failAlloc : rng() % 2 == 0 ? &disk.failWrite : &disk.failRead;
        if (inject) {
            *kind = 1;
        }
        CodResult rc = 0;
        if (slices.empty() || (op == 0 && slices.size() < 24)) {
            CodUint32 size = rng() % 6 == 0 ? 0 : 1 + rng() % 5000;
            CVMPtr p = nullptr;
            CodUint32 freeRecords = a->lists[CVM_LIST_FREE].nodeCnt;
            rc = cvmAllocVM(a, size, (CVMPriority)(rng() % 3), 1, COD_FALSE, &p);
            if (rc == 0) {
                Slice s{p, fresh(size)};
                // Disarmed first: this write gives the new slice known bytes and must not be the
                // call that fails.
                disk.failAlloc = disk.failWrite = disk.failRead = 0;
                ASSERT_EQ(s.bytes.empty() ? 0 : cvmWrite(a, p, 0, s.bytes.data(), size), 0);
                slices.push_back(std::move(s));
            } else {
                EXPECT_EQ(p, nullptr);
                // The failed call may have made a block of 256 records before it met the disk, and
                // those stay on the free list.
                EXPECT_LE(a->lists[CVM_LIST_FREE].nodeCnt, freeRecords + 256);
            }
        } else {
            Slice& s = slices[rng() % slices.size()];
            CodUint32 size = (CodUint32)s.bytes.size();
            switch (op) {
                case 1: {
                    // A slice can have 0 bytes here, and rng() % 0 is undefined.
                    CodUint32 off = size == 0 ? 0 : rng() % size;
                    std::vector<CodUint8> b = fresh(rng() % (size - off + 1));
                    rc = b.empty() ? 0 : cvmWrite(a, s.ptr, off, b.data(), (CodUint32)b.size());
                    if (rc == 0) {
                        std::copy(b.begin(), b.end(), s.bytes.begin() + off);
                    }
                    break;
                }
                case 2: {
                    CodUint64 swapped = 0;
                    bool resident = cvmInMemory(s.ptr);
                    rc = cvmTrySwapOut(a, s.ptr, &swapped);
                    // Only a resident slice has anything to write, so an error implies that it was
                    // in memory. It has to be there still.
                    if (rc != 0) {
                        EXPECT_TRUE(resident);
                        EXPECT_TRUE(cvmInMemory(s.ptr));
                        EXPECT_EQ(swapped, 0u);
                    }
                    // Undoes the mark that an explicit swap-out leaves, so that later steps can
                    // evict the slice again.
                    cvmUnpinMemory(s.ptr);
                    break;
                }
                case 3:
                    rc = cvmTrySwapIn(a, s.ptr, (CVMPriority)(rng() % 3));
                    if (rc != 0) {
                        // A failed read must not leave a slice half brought in: it stays on disk
                        // and on the swap-out list.
                        EXPECT_FALSE(cvmInMemory(s.ptr));
                        EXPECT_EQ(cvmGetListId(s.ptr), (CodUint32)CVM_LIST_SWAPOUT);
                    }
                    cvmUnpinMemory(s.ptr);
                    break;
                case 4: {
                    // Grows by at least 1 byte, so tail below is never empty.
                    CodUint32 grow = size + 1 + rng() % 3000;
                    rc = cvmRealloc(a, s.ptr, grow);
                    if (rc == 0) {
                        s.bytes.resize(grow, 0);
                        disk.failAlloc = disk.failWrite = disk.failRead = 0;
                        // The grown part holds whatever was there: give it known bytes.
                        std::vector<CodUint8> tail = fresh(grow - size);
                        ASSERT_EQ(cvmWrite(a, s.ptr, size, tail.data(), (CodUint32)tail.size()), 0);
                        std::copy(tail.begin(), tail.end(), s.bytes.begin() + size);
                    } else {
                        // A failed growth keeps the earlier size; the check after the step shows
                        // that the bytes are kept too.
                        EXPECT_EQ(cvmGetPtrSize(s.ptr), size);
                    }
                    break;
                }
                case 5: {
                    CodBool evicted = COD_FALSE;
                    rc = cvmEvictQuota(a, 1 + rng() % 12000, &evicted);
                    break;
                }
                case 6:
                    cvmFreeVM(a, s.ptr);
                    // If s is the last entry it is moved onto itself, and the next statement drops
                    // it, so its state no longer matters.
                    s = std::move(slices.back());
                    slices.pop_back();
                    break;
                default: {
                    CodUint32 off = size == 0 ? 0 : rng() % size;
                    CodUint32 n = rng() % (size - off + 1);
                    CodUint8 v = (CodUint8)rng();
                    rc = cvmMemset(a, s.ptr, off, v, n);
                    // On failure the model is left unchanged, so the slice too has to show none of
                    // the fill.
                    if (rc == 0) {
                        std::fill(s.bytes.begin() + off, s.bytes.begin() + off + n, v);
                    }
                    break;
                }
            }
        }
        // A refusal has to set an error code, not just return a value. It is cleared so that the
        // next step starts without one.
        if (rc != 0) {
            failures++;
            EXPECT_NE(codGetErrorCode(), 0);
            codCleanError();
        }
        // An unused failure is taken back here, or the checks below would run into it.
        disk.failAlloc = disk.failWrite = disk.failRead = 0;
        CodUint64 resident = 0;
        CodUint32 onLists = 0;
        for (const Slice& s : slices) {
            std::vector<CodUint8> got(s.bytes.size() + 1);
            ASSERT_EQ(cvmRead(a, s.ptr, 0, got.data(), (CodUint32)s.bytes.size()), 0) << codGetErrorMsg();
            got.pop_back();
            ASSERT_EQ(got, s.bytes);
            if (cvmInMemory(s.ptr)) {
                // The sum of what the budget should count for slices in memory; slices on disk
                // count nothing.
                resident += cvmGetAlignedAllocSize(s.bytes.size());
                ASSERT_LT(cvmGetListId(s.ptr), (CodUint32)CVM_LIST_SWAPOUT);
            } else {
                ASSERT_EQ(cvmGetListId(s.ptr), (CodUint32)CVM_LIST_SWAPOUT);
            }
        }
        // The three priority lists and the swap-out list. Each slice has to be on exactly one of
        // them, so their counts add up to the model's.
        for (CodUint32 l = 0; l <= CVM_LIST_SWAPOUT; l++) {
            onLists += a->lists[l].nodeCnt;
        }
        CodQuotator& q = quota->quotator;
        ASSERT_EQ(onLists, slices.size());
        // At most, not exactly: a slice in memory has no need of disk space but may still own one
        // from an earlier swap-out.
        ASSERT_LE(disk.spaces.size(), slices.size());
        ASSERT_EQ(q.capacity, quota->granted);
        ASSERT_LE(q.usageSize, q.capacity);
        ASSERT_GE(q.usageSize, charge + resident);
        // What is left beyond set-up and slices is whole record blocks: 256 * 44 + 16 bytes,
        // counted as 16384 each.
        ASSERT_EQ((q.usageSize - charge - resident) % cvmGetAlignedAllocSize(sizeof(CosVmNode) * 256 + 16), 0u);
    }
    // Shows that the injected failures did reach the calls under test.
    EXPECT_GT(failures, 100);
    for (const Slice& s : slices) {
        cvmFreeVM(a, s.ptr);
    }
    EXPECT_TRUE(disk.spaces.empty());
}

// A slice of 0 bytes on the library's own heap, which refuses requests of 0 bytes: it is made,
// swapped out and brought back in memory like any other, and evicts nobody on its way.
TEST_F(CvmTest, EmptySlicesOnTheSystemHeapEvictNobody)
{
    CodMemAllocator sys = {nullptr, codSysAllocCb, codSysFreeCb};
    // The set-up charge of 7176 bytes and 64 KiB for slices, enough for four slices counted as
    // 1024 each. No eviction is ever needed.
    quota = std::make_unique<FakeQuota>(64 * 44 + 4096 + 264 + 64 * 1024, 128);
    CVMAllocatorConfig cfg{"empty", 64, 4096, COD_FALSE, COD_FALSE};
    ASSERT_EQ(cvmInitAllocator(&sys, &quota->quotator, disk.source(), &cfg, &a), 0);
    std::vector<CVMPtr> others;
    // Slices on the low and medium lists, the ones that a medium or high request would evict if
    // the empty slice were taken for a lack of memory.
    for (CVMPriority p : {CVM_PROIRITY_LOW, CVM_PROIRITY_LOW, CVM_PROIRITY_MEDIUM, CVM_PROIRITY_MEDIUM}) {
        others.push_back(alloc(1000, p));
        ASSERT_TRUE(cvmInMemory(others.back()));
    }
    for (CVMPriority p : {CVM_PROIRITY_LOW, CVM_PROIRITY_MEDIUM, CVM_PROIRITY_HIGH}) {
        SCOPED_TRACE(p);
        CodUint64 usage = quota->quotator.usageSize;
        CVMPtr empty = alloc(0, p);
        EXPECT_TRUE(cvmInMemory(empty));
        EXPECT_EQ(cvmGetPtrSize(empty), 0u);
        // Only the 16 added bytes are counted, and 16 is already a power of two.
        EXPECT_EQ(quota->quotator.usageSize, usage + 16);
        CodUint64 swapped = 0;
        ASSERT_EQ(cvmTrySwapOut(a, empty, &swapped), 0);
        EXPECT_FALSE(cvmInMemory(empty));
        ASSERT_EQ(cvmTrySwapIn(a, empty, p), 0);
        EXPECT_TRUE(cvmInMemory(empty));
        // A heap refusal that was swallowed on the way would still have left its error here.
        EXPECT_EQ(codGetErrorCode(), 0);
        for (CVMPtr o : others) {
            EXPECT_TRUE(cvmInMemory(o));
        }
        cvmFreeVM(a, empty);
        EXPECT_EQ(quota->quotator.usageSize, usage);
    }
    for (CVMPtr o : others) {
        cvmFreeVM(a, o);
    }
}

// A swap-in asks the budget with the allocator's lock released; another caller may bring the
// same slice back, or grow it on disk and write past its old size, meanwhile. The slice keeps
// its bytes and the budget counts its memory once.
TEST_F(CvmTest, SwapInMeetsAnotherCallWhileTheBudgetIsAsked)
{
    enum Other { kSwapIn, kGrow };
    for (Other other : {kSwapIn, kGrow}) {
        SCOPED_TRACE(other);
        // A new allocator for each round, since the hook and the counts must not carry over.
        // Threads are on, so the lock is really taken.
        make(64 * 1024, 128, true);
        std::string bytes;
        CVMPtr p = filledSlice(1000, bytes);
        CodUint64 swapped = 0;
        ASSERT_EQ(cvmTrySwapOut(a, p, &swapped), 0);
        ASSERT_FALSE(cvmInMemory(p));
        // Taken while the slice is on disk, so its memory is not in it.
        CodUint64 base = quota->quotator.usageSize;
        // Runs inside the outer swap-in's request to the budget, on the same thread, and plays the
        // other caller. It could not finish if the outer call still held the lock.
        quota->onAsk = [&] {
            if (other == kSwapIn) {
                ASSERT_EQ(cvmTrySwapIn(a, p, CVM_PROIRITY_MEDIUM), 0);
                ASSERT_TRUE(cvmInMemory(p));
                // Newer than the copy on disk. If the outer call went on to load that copy, these
                // bytes would be lost.
                ASSERT_EQ(cvmWrite(a, p, 0, "newer", 5), 0);
                bytes.replace(0, 5, "newer");
            } else {
                // The outer call began with 1000 bytes in mind. Bringing in just those would drop
                // the 2000 written here.
                ASSERT_EQ(cvmRealloc(a, p, 3000), 0);
                std::string tail(2000, 'g');
                ASSERT_EQ(cvmWrite(a, p, 1000, tail.data(), 2000), 0);
                bytes += tail;
            }
        };
        ASSERT_EQ(cvmTrySwapIn(a, p, CVM_PROIRITY_HIGH), 0) << codGetErrorMsg();
        EXPECT_EQ(cvmGetPtrSize(p), bytes.size());
        EXPECT_EQ(readAll(p, 0, (CodUint32)bytes.size()), bytes);
        // Counted once: 1024 after the inner swap-in, 4096 if the grown slice is resident. A
        // charge from both calls would show here.
        EXPECT_EQ(quota->quotator.usageSize, base + (cvmInMemory(p) ? cvmGetAlignedAllocSize(bytes.size()) : 0));
        cvmFreeVM(a, p);
        EXPECT_EQ(quota->quotator.usageSize, base);
        cvmReleaseAllocator(a);
        a = nullptr;
    }
}

// A growth of a resident slice asks the budget with the allocator's lock released; another caller
// may move the slice to another list or swap it out meanwhile. The slice ends on one list that
// matches where its bytes are, with its bytes, and the budget counts it once.
TEST_F(CvmTest, GrowthMeetsAnotherCallWhileTheBudgetIsAsked)
{
    enum Other { kSwapIn, kSwapOut, kPriority };
    for (Other other : {kSwapIn, kSwapOut, kPriority}) {
        SCOPED_TRACE(other);
        make(64 * 1024, 128, true);
        std::string bytes;
        CVMPtr p = filledSlice(1000, bytes);
        // The usage without the slice, whose 1000 bytes count as 1024.
        CodUint64 base = quota->quotator.usageSize - cvmGetAlignedAllocSize(1000);
        quota->onAsk = [&] {
            CodUint64 swapped = 0;
            if (other == kSwapIn) {
                ASSERT_EQ(cvmTrySwapIn(a, p, CVM_PROIRITY_HIGH), 0);
            } else if (other == kSwapOut) {
                // Takes away the memory that the growth was going to copy from, so the outer call
                // has to look again at where the bytes are.
                ASSERT_EQ(cvmTrySwapOut(a, p, &swapped), 0);
            } else {
                cvmSetPriority(a, p, CVM_PROIRITY_LOW);
            }
        };
        ASSERT_EQ(cvmRealloc(a, p, 3000), 0) << codGetErrorMsg();
        // The hook is emptied when it has run. This proves that the growth did ask the budget and
        // the other call did happen.
        EXPECT_FALSE(quota->onAsk);
        EXPECT_EQ(cvmGetPtrSize(p), 3000u);
        EXPECT_EQ(readAll(p, 0, 1000), bytes);
        CodUint32 lists = 0;
        for (CodUint32 l = 0; l <= CVM_LIST_SWAPOUT; l++) {
            lists += a->lists[l].nodeCnt;
        }
        // A second entry would mean that the growth put the slice on a list without taking it off
        // the one it had been moved to.
        EXPECT_EQ(lists, 1u);
        EXPECT_EQ(cvmGetListId(p) == CVM_LIST_SWAPOUT, !cvmInMemory(p));
        // A resident slice counts as 4096 for 3000 bytes. Neither the old 1024 nor a second charge
        // may remain.
        EXPECT_EQ(quota->quotator.usageSize, base + (cvmInMemory(p) ? cvmGetAlignedAllocSize(3000) : 0));
        cvmFreeVM(a, p);
        EXPECT_EQ(quota->quotator.usageSize, base);
        for (CodUint32 l = 0; l <= CVM_LIST_SWAPOUT; l++) {
            EXPECT_EQ(a->lists[l].nodeCnt, 0u);
            // The count and the links are kept apart, so an empty list is checked by both.
            EXPECT_EQ(a->lists[l].head, nullptr);
        }
        cvmReleaseAllocator(a);
        a = nullptr;
    }
}

// Threads share one allocator under a small budget, so that each evicts the others' slices; a
// slice is read and written only while pinned and resident.
TEST_F(CvmTest, ThreadsShareOneAllocator)
{
    // A slice of 500 to 503 bytes counts as 1024, so 8 fit in memory while four threads keep up to
    // 21 each. The 128 records cover all 84.
    make(8 * 1024, 1024, true, 128);
    std::atomic<int> bad{0};
    auto work = [&](int id) {
        std::vector<CVMPtr> mine;
        for (int round = 0; round < 200; round++) {
            CVMPtr p = nullptr;
            if (cvmAllocVM(a, 500 + id, (CVMPriority)(round % 3), 1, COD_FALSE, &p) != 0) {
                bad++;
                return;
            }
            // Keeps the other threads from evicting the slice between the calls below.
            cvmPinMemory(p);
            // Every slice of a thread starts with the same 16 letters, so v also serves to check
            // the older slice read further down.
            std::string v(16, (char)('a' + id));
            if (cvmWrite(a, p, 0, v.data(), 16) != 0) {
                bad++;
            }
            // A slice that went to disk is filled through the allocator's work stack.
            if (cvmMemset(a, p, 100, 0x11, 300) != 0) {
                bad++;
            }
            cvmUnpinMemory(p);
            mine.push_back(p);
            // An earlier slice of the same thread, which the others have had time to evict; in the
            // first round it is the slice just made.
            CVMPtr q = mine[mine.size() / 2];
            if (cvmTrySwapIn(a, q, CVM_PROIRITY_MEDIUM) != 0) {
                bad++;
            }
            cvmPinMemory(q);
            std::string back(16, '\0');
            if (cvmRead(a, q, 0, back.data(), 16) != 0 || back != v) {
                bad++;
            }
            cvmUnpinMemory(q);
            // Keeps 20 slices per thread, which is enough to hold the pressure on the budget up
            // for the whole run.
            if (mine.size() > 20) {
                cvmFreeVM(a, mine.front());
                mine.erase(mine.begin());
            }
        }
        for (CVMPtr p : mine) {
            cvmFreeVM(a, p);
        }
    };
    std::vector<std::thread> ts;
    for (int i = 0; i < 4; i++) {
        ts.emplace_back(work, i);
    }
    for (auto& t : ts) {
        t.join();
    }
    // Worker threads only count their failures; the test judges them here, after the joins, when
    // the lists can be read without a lock.
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(a->lists[CVM_LIST_SWAPOUT].nodeCnt + a->lists[0].nodeCnt + a->lists[1].nodeCnt +
                  a->lists[2].nodeCnt,
              0u);
}

}  // namespace
