// Eight threads on the eight partitions of one memory manager, and eight contexts of one extended
// pool, allocating and freeing each other's objects: nothing overlaps and everything comes back.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "memory/oxi_mem_manager.h"
#include "memory/oxi_memory_ex.h"

namespace {

constexpr int THREADS = 8;
constexpr int ROUNDS = 20000;
constexpr CodUint64 MiB = 1024 * 1024;

// An allocation with the pattern expected in it. Whoever holds the Obj has the duty to free p
// once.
struct Obj {
    CodChar* p;
    CodUint32 size;
    CodUint8 mark;
};

// Marks up to 64 bytes at either end, where a neighbour's overrun would land first. The spans may
// overlap: for 100 bytes they are 0 to 63 and 36 to 99.
void fill(const Obj& o)
{
    std::memset(o.p, o.mark, o.size < 64 ? o.size : 64);
    std::memset(o.p + o.size - (o.size < 64 ? o.size : 64), o.mark, o.size < 64 ? o.size : 64);
}

// Walks inward from both ends over the bytes fill has marked; the middle of a larger object is not
// looked at. The casts matter because a signed character above 127 would not equal the unsigned
// mark.
bool intact(const Obj& o)
{
    CodUint32 n = o.size < 64 ? o.size : 64;
    for (CodUint32 i = 0; i < n; i++) {
        if ((CodUint8)o.p[i] != o.mark || (CodUint8)o.p[o.size - 1 - i] != o.mark) {
            return false;
        }
    }
    return true;
}

// Of 100 draws about 90 give 16 to 2063 bytes, 9 give 16 to 16399, and one gives 16385 to 278528,
// so small and large requests mix in every thread.
CodUint32 randomSize(std::mt19937& rng)
{
    CodUint32 r = rng() % 100;
    if (r < 90) {
        return 16 + rng() % 2048;
    }
    if (r < 99) {
        return 16 + rng() % 16384;
    }
    return 16385 + rng() % (256 * 1024);
}

TEST(MemStressTest, EightPartitionsShareOneManager)
{
    CodUint64 size = 256 * MiB;
    auto* buf = static_cast<CodChar*>(std::aligned_alloc(4096, size));
    ASSERT_NE(buf, nullptr);
    MemManager mm{};
    ASSERT_EQ(mmAttach(&mm, buf, size), 0);
    std::mutex boxLock;
    // Objects on their way to another thread. Pushing one hands over the duty to free it, so the
    // sender must not touch it again.
    std::vector<Obj> mailbox;
    std::atomic<int> corrupt{0};
    std::atomic<int> failed{0};
    auto worker = [&](int t) {
        // A fixed seed per thread repeats the same sequence of draws in each run; only the
        // interleaving of the threads varies.
        std::mt19937 rng(77 + t);
        std::vector<Obj> live;
        for (int round = 0; round < ROUNDS; round++) {
            // The lowest bit is set so that a mark is never zero and cleared memory cannot pass
            // for intact.
            Obj o{nullptr, randomSize(rng), (CodUint8)(rng() | 1)};
            if (mmAlloc(&mm, o.size, (CodUint32)t, &o.p) != 0) {
                failed++;
                continue;
            }
            fill(o);
            live.push_back(o);
            // A free happens in about one round of three, and in any case above 200 objects, which
            // bounds the memory a thread holds.
            if (live.size() > 200 || rng() % 3 == 0) {
                size_t i = rng() % live.size();
                Obj victim = live[i];
                // The last element fills the gap, which avoids shifting the vector; order does not
                // matter here.
                live[i] = live.back();
                live.pop_back();
                if (!intact(victim)) {
                    corrupt++;
                }
                if (rng() % 4 == 0) {
                    // Another thread frees it, from another partition.
                    std::lock_guard<std::mutex> g(boxLock);
                    mailbox.push_back(victim);
                } else {
                    mmFree(&mm, victim.p);
                }
            }
            if (round % 64 == 0) {
                std::vector<Obj> take;
                {
                    std::lock_guard<std::mutex> g(boxLock);
                    // The swap empties the box in one step, so checking and freeing run without
                    // holding the lock.
                    take.swap(mailbox);
                }
                for (const Obj& x : take) {
                    if (!intact(x)) {
                        corrupt++;
                    }
                    mmFree(&mm, x.p);
                }
            }
        }
        for (const Obj& x : live) {
            if (!intact(x)) {
                corrupt++;
            }
            mmFree(&mm, x.p);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back(worker, t);
    }
    for (std::thread& th : threads) {
        th.join();
    }
    // Objects posted after the last pickup are still here and must be freed before the manager is
    // checked for leftovers.
    for (const Obj& x : mailbox) {
        mmFree(&mm, x.p);
    }
    EXPECT_EQ(corrupt.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    for (const MemCache& cache : mm.caches) {
        for (const MemCachePart& part : cache.parts) {
            EXPECT_EQ(part.fullCount, 0u) << cache.name;
        }
    }
    // The shrink comes before the count, since caches may keep emptied memory until then.
    mmShrink(&mm);
    EXPECT_EQ(mm.buddy.count, 0u);
    mmDestroy(&mm);
    std::free(buf);
}

TEST(MemStressTest, EightContextsShareOnePool)
{
    MexPool pool{};
    ASSERT_EQ(mexPoolCreate(&pool, 128 * MiB, 8192, "stress"), 0);
    std::atomic<int> corrupt{0};
    std::atomic<int> failed{0};
    // Counted by the test itself, on success only, to compare with the pool's own statistics at
    // the end.
    std::atomic<CodUint32> allocs{0};
    std::atomic<CodUint32> frees{0};
    auto worker = [&](int t) {
        MexContext* ctx = nullptr;
        if (mexContextCreate(&pool, &ctx) != 0) {
            failed++;
            return;
        }
        std::mt19937 rng(99 + t);
        std::vector<Obj> live;
        for (int round = 0; round < ROUNDS; round++) {
            Obj o{nullptr, randomSize(rng), (CodUint8)(rng() | 1)};
            if (mexAlloc(ctx, o.size, &o.p) != 0) {
                failed++;
                continue;
            }
            allocs++;
            fill(o);
            live.push_back(o);
            if (live.size() > 200 || rng() % 3 == 0) {
                size_t i = rng() % live.size();
                if (!intact(live[i])) {
                    corrupt++;
                }
                mexFree(ctx, live[i].p);
                frees++;
                live[i] = live.back();
                live.pop_back();
            }
        }
        // Half of the rest is freed one by one, the other half goes with the context.
        for (size_t i = 0; i < live.size(); i++) {
            if (!intact(live[i])) {
                corrupt++;
            }
            if (i % 2 == 0) {
                mexFree(ctx, live[i].p);
                frees++;
            }
        }
        // Even positions were freed above, which leaves size / 2 odd ones: of 5 objects, 0, 2 and
        // 4 are gone and 2 remain.
        if (ctx->bufferCount != live.size() / 2) {
            corrupt++;
        }
        // The odd positions are freed singly as well, so that the context's byte counters can be
        // checked at zero before it is destroyed.
        for (size_t i = 1; i < live.size(); i += 2) {
            mexFree(ctx, live[i].p);
            frees++;
        }
        // What was added at allocation is taken off at free, whatever the size class.
        if (ctx->holdBytes != 0 || ctx->usedBytes != 0 || ctx->bufferCount != 0) {
            corrupt++;
        }
        mexContextDestroy(ctx);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < THREADS; t++) {
        threads.emplace_back(worker, t);
    }
    for (std::thread& th : threads) {
        th.join();
    }
    EXPECT_EQ(corrupt.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    const MemTagQuota& q = pool.base.quotaGroup.quotas[MEM_TAG_OTHERS];
    // Compared after all contexts are gone and before the pool is destroyed, while its counters
    // can still be read.
    EXPECT_EQ(q.totalAllocSize, q.totalFreeSize);
    EXPECT_EQ(pool.stat.createCtxTimes, (CodUint32)THREADS);
    EXPECT_EQ(pool.stat.destoryCtxTimes, (CodUint32)THREADS);
    // Racing contexts lose no count once they are gone.
    EXPECT_EQ(pool.stat.allocMemTimes, allocs.load());
    EXPECT_EQ(pool.stat.freeMemTimes, frees.load());
    mexPoolDestroy(&pool);
}

}  // namespace
