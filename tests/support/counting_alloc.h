// A CodMemAlloc over malloc that counts its live blocks, for fuzz targets and tests that check that
// every block goes back. The record leads the struct, so the counter is found from it. The same
// callbacks serve a CodMemAllocator whose ctx is the struct (allocator()). failAfter >= 0 lets
// that many more allocations succeed and fails the rest.
#ifndef TESTS_SUPPORT_COUNTING_ALLOC_H
#define TESTS_SUPPORT_COUNTING_ALLOC_H

#include <cstdlib>

#include "memory/oxi_allocator.h"

struct CountingAlloc {
    CodMemAlloc alloc{allocCb, nullptr, freeCb};
    long live = 0;
    long failAfter = -1;

    CodMemAllocator allocator() { return CodMemAllocator{this, allocCb, freeCb}; }

    static CodResult allocCb(CodPointer owner, CodUint32 size, CodPointer* out)
    {
        auto* self = static_cast<CountingAlloc*>(owner);
        if (self->failAfter == 0) {
            *out = nullptr;
            return -1;
        }
        if (self->failAfter > 0) {
            self->failAfter--;
        }
        *out = std::malloc(size == 0 ? 1 : size);
        self->live++;
        return 0;
    }
    static void freeCb(CodPointer owner, CodPointer ptr)
    {
        static_cast<CountingAlloc*>(owner)->live--;
        std::free(ptr);
    }
};

#endif  // TESTS_SUPPORT_COUNTING_ALLOC_H
