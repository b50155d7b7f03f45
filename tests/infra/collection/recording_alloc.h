// An allocator for container tests: records every block in allocation order and every free in
// free order, can be told to fail, and frees whatever is left when it goes out of scope.
#ifndef TESTS_RECORDING_ALLOC_H
#define TESTS_RECORDING_ALLOC_H

#include <cstdlib>
#include <cstring>
#include <vector>

#include "error/oxi_error_base.h"
#include "memory/oxi_allocator.h"

struct RecordingAlloc {
    std::vector<void*> allocated;  // in allocation order
    std::vector<size_t> sizes;
    std::vector<void*> freed;      // in free order
    int failAfter = -1;            // allocations that still succeed; -1: all
    bool raiseOnFailure = true;    // false: fail without recording an error

    ~RecordingAlloc()
    {
        for (void* p : allocated) {
            std::free(p);
        }
    }

    bool wasFreed(void* p) const
    {
        for (void* f : freed) {
            if (f == p) {
                return true;
            }
        }
        return false;
    }

    // Index of a block in allocation order, -1 when it is not one of ours.
    int indexOf(void* p) const
    {
        for (size_t i = 0; i < allocated.size(); i++) {
            if (allocated[i] == p) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    std::vector<int> freeOrder() const
    {
        std::vector<int> order;
        for (void* p : freed) {
            order.push_back(indexOf(p));
        }
        return order;
    }

    static CodResult alloc(CodPointer owner, CodUint32 size, CodPointer* out)
    {
        auto* self = static_cast<RecordingAlloc*>(owner);
        if (self->failAfter == 0) {
            if (self->raiseOnFailure) {
                COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(size), "test");
            }
            return -1;
        }
        if (self->failAfter > 0) {
            self->failAfter--;
        }
        void* p = std::malloc(size == 0 ? 1 : size);
        std::memset(p, 0xA5, size);  // callers must not rely on zeroed memory
        self->allocated.push_back(p);
        self->sizes.push_back(size);
        *out = p;
        return 0;
    }

    // Records the free; the memory itself goes back when the recorder ends, so that a double free
    // shows up as a second entry rather than a crash.
    static void free(CodPointer owner, CodPointer ptr)
    {
        static_cast<RecordingAlloc*>(owner)->freed.push_back(ptr);
    }
};

// A CodMemAlloc over a RecordingAlloc. The allocator record is passed as its own owner, so it
// leads the struct and the recorder is found from its address.
struct RecordingMemAlloc {
    CodMemAlloc alloc{allocCb, nullptr, freeCb};
    RecordingAlloc rec;

    static CodResult allocCb(CodPointer owner, CodUint32 size, CodPointer* out)
    {
        return RecordingAlloc::alloc(&reinterpret_cast<RecordingMemAlloc*>(owner)->rec, size, out);
    }
    static void freeCb(CodPointer owner, CodPointer ptr)
    {
        RecordingAlloc::free(&reinterpret_cast<RecordingMemAlloc*>(owner)->rec, ptr);
    }
};

#endif  // TESTS_RECORDING_ALLOC_H
