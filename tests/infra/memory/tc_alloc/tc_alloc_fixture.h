// A base over a heap buffer, shared by the allocator tests.
#ifndef TC_ALLOC_FIXTURE_H
#define TC_ALLOC_FIXTURE_H

#include <gtest/gtest.h>

#include <cstdlib>

#include "memory/tc_alloc/oxi_mem_thread_cache.h"

// Gives each test a base attached to its own page-aligned heap buffer, with helpers that read how
// many pages the eden, the base and the areas hold. TearDown detaches the base before the buffer
// is freed, as the allocator's records lie inside that buffer.
constexpr CodUint64 KiB = 1024;
constexpr CodUint64 MiB = 1024 * KiB;

class TcAllocTest : public ::testing::Test {
protected:
    // "4 CPUs, 16 areas" on any machine.
    void attach(CodUint64 size = 64 * MiB, CodUint32 areas = 16)
    {
        bufSize = size;
        // aligned_alloc wants a size that is a multiple of the alignment, so callers pass whole
        // pages.
        buf = static_cast<CodChar*>(std::aligned_alloc(4096, size));
        // A failed ASSERT leaves only attach(), not the test that called it.
        ASSERT_NE(buf, nullptr);
        ASSERT_EQ(mBaseAttachAreas(&base, buf, size, areas), 0);
    }
    void SetUp() override { attach(); }
    void TearDown() override
    {
        // A null buffer means the allocation failed and no base was attached.
        if (buf != nullptr) {
            mBaseDetach(&base);
            std::free(buf);
        }
    }
    MemArea* area(CodUint32 i) { return &base.areas[i]; }
    CodUint64 carved() const { return (CodUint64)(base.eden.top - base.eden.start); }
    CodUint64 areaFreePages(CodUint32 i) { return mPageSetPageCount(&base.areas[i].pageSet); }
    CodUint64 baseFreePages() { return mPageSetPageCount(&base.pageSet); }
    CodUint64 heapExtents(const MemPageSet& set)
    {
        CodUint64 n = 0;
        for (CodUint32 i = 0; i < set.heapCount; i++) {
            n += set.heaps[i].stats.extentCount;
        }
        return n;
    }

    MemBase base{};
    CodChar* buf = nullptr;
    CodUint64 bufSize = 0;
};

#endif
