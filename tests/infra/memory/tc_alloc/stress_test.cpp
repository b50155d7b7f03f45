// Eight threads allocating random sizes through handles, freeing each other's blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "tc_alloc_fixture.h"

namespace {

// Eight threads allocate, fill, check and free blocks of random sizes, each through its own handle
// over one shared base. Some blocks go through mailboxes to be freed by another thread, so memory
// returns to areas that the freeing handle is not bound to. A damaged pattern means that two live
// blocks overlapped or that the allocator wrote into one. Once the threads have joined and the
// mailboxes are drained, the statistics, the quota and the eden must all be back where they
// started.
constexpr int THREADS = 8;
constexpr int ROUNDS = 20000;
constexpr CodUint64 CHECKED = 256;  // bytes of pattern at each end of a block

// The size is the one asked for, not the rounded class size, so the pattern ends at the last byte
// the caller may use.
struct Block {
    CodChar* p;
    CodUint64 size;
    CodUint8 mark;
};

// Marks both ends of the block. Below 512 bytes the two stretches overlap, which does no harm as
// they carry the same mark.
void fill(const Block& b)
{
    CodUint64 n = b.size < CHECKED ? b.size : CHECKED;
    std::memset(b.p, b.mark, n);
    std::memset(b.p + b.size - n, b.mark, n);
}

// Walks inwards from both ends at once and reads just the bytes that fill() wrote; the middle of a
// large block is left unchecked to keep the rounds fast.
bool intact(const Block& b)
{
    CodUint64 n = b.size < CHECKED ? b.size : CHECKED;
    for (CodUint64 i = 0; i < n; i++) {
        if ((CodUint8)b.p[i] != b.mark || (CodUint8)b.p[b.size - 1 - i] != b.mark) {
            return false;
        }
    }
    return true;
}

// Nine in ten sizes are up to 1 KiB, 9.5% up to 64 KiB and 0.5% up to 4 MiB, so bins, cached runs,
// uncached runs and runs from the base all take part.
CodUint64 randomSize(std::mt19937_64& rng)
{
    CodUint64 r = rng() % 1000;
    if (r < 900) {
        return 1 + rng() % 1024;
    }
    if (r < 995) {
        return 1 + rng() % (64 * KiB);
    }
    return 1 + rng() % (4 * MiB);
}

class StressTest : public TcAllocTest {
protected:
    void SetUp() override { attach(512 * MiB, 16); }
};

TEST_F(StressTest, NoOverlapAndEverythingComesBack)
{
    std::mutex boxLock;
    std::vector<Block> mailbox[THREADS];
    std::atomic<int> corrupt{0};
    std::atomic<int> failed{0};

    auto worker = [&](int t) {
        std::mt19937_64 rng(1234 + t);
        MemHandle h;
        mHandleInit(&h, &base);
        std::vector<Block> live;
        for (int round = 0; round < ROUNDS; round++) {
            CodUint64 size = randomSize(rng);
            CodChar* p = mtCacheAlloc(&h, size);
            if (p == nullptr) {
                failed++;
            } else {
                // The low bit is set so that the mark is never zero; zeroed memory therefore
                // cannot pass for an intact block.
                Block b{p, size, (CodUint8)(rng() | 1)};
                fill(b);
                live.push_back(b);
            }
            // Above 48 live blocks one is always given up, which bounds the memory a thread holds.
            if (live.size() > 48 || rng() % 3 == 0) {
                size_t i = rng() % live.size();
                Block b = live[i];
                live[i] = live.back();
                live.pop_back();
                if (!intact(b)) {
                    corrupt++;
                }
                if (rng() % 4 == 0) {
                    std::lock_guard<std::mutex> g(boxLock);
                    // The receiver is random and may be the sender itself. The block is checked
                    // before it is posted and again before it is freed, so damage while it waits
                    // is noticed too.
                    mailbox[rng() % THREADS].push_back(b);
                } else {
                    mtCacheFree(&h, b.p);
                }
            }
            if (round % 64 == 0) {
                std::vector<Block> mine;
                {
                    std::lock_guard<std::mutex> g(boxLock);
                    // Swapping empties the mailbox in one short step, so the checks and frees
                    // below run without the lock.
                    mine.swap(mailbox[t]);
                }
                for (const Block& b : mine) {
                    if (!intact(b)) {
                        corrupt++;
                    }
                    mtCacheFree(&h, b.p);
                }
            }
            if (round % 5000 == 4999) {
                // The handle is destroyed and made again while blocks are still live.
                mHandleDestroy(&h);
                mHandleInit(&h, &base);
            }
        }
        for (const Block& b : live) {
            if (!intact(b)) {
                corrupt++;
            }
            mtCacheFree(&h, b.p);
        }
        mHandleDestroy(&h);
    };

    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back(worker, t);
    }
    for (std::thread& th : threads) {
        th.join();
    }
    MemHandle h;
    // A thread may receive blocks after its last look at its mailbox, so a fresh handle frees what
    // is left once all threads have ended.
    mHandleInit(&h, &base);
    for (auto& box : mailbox) {
        for (const Block& b : box) {
            if (!intact(b)) {
                corrupt++;
            }
            mtCacheFree(&h, b.p);
        }
    }
    mHandleDestroy(&h);

    EXPECT_EQ(corrupt.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    mBaseMergeStats(&base);
    const MemCtlStats& s = base.summedStats;
    EXPECT_EQ(s.threadCount, 0u);
    EXPECT_EQ(s.mergedSmallStats.allocatedBytes, 0u);
    EXPECT_EQ(s.mergedLargeStats.allocatedBytes, 0u);
    EXPECT_EQ(s.activePages, 0u);
    EXPECT_EQ(s.tCacheStats.bytes, 0u);
    for (CodUint32 i = 0; i < MEM_BIN_COUNT; i++) {
        EXPECT_EQ(s.binStats[i].currRegions, 0u) << i;
        EXPECT_EQ(s.binStats[i].currSlabs, 0u) << i;
    }
    // A full quota shows that the memory of the thread caches themselves was given back as well as
    // the blocks.
    EXPECT_EQ(base.quotaGroup.quotas[MEM_TAG_OTHERS].quota, MEM_TAG_UNLIMITED);

    mDecayForce(&base);
    mDecayForce(&base);
    for (CodUint32 i = 0; i < base.areaCount; i++) {
        EXPECT_EQ(areaFreePages(i), 0u) << i;
        EXPECT_EQ(base.areas[i].stats.totalPages, 0u) << i;
    }
    EXPECT_EQ(carved(), 0u);
    EXPECT_EQ(base.stats.totalPages, 0u);
}

}  // namespace
