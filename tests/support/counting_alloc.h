// A CodMemAlloc over malloc that counts its live blocks, for fuzz targets that check that every
// temporary block goes back. The record leads the struct, so the counter is found from it.
#ifndef TESTS_SUPPORT_COUNTING_ALLOC_H
#define TESTS_SUPPORT_COUNTING_ALLOC_H

#include <cstdlib>

#include "memory/oxi_allocator.h"

struct CountingAlloc {
    CodMemAlloc alloc{allocCb, nullptr, freeCb};
    long live = 0;

    static CodResult allocCb(CodPointer owner, CodUint32 size, CodPointer* out)
    {
        auto* self = static_cast<CountingAlloc*>(owner);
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
