/*
 * oxi_allocator.cpp
 *    The system allocator and the allocator-record helpers.
 */
#include "memory/oxi_allocator.h"

#include <malloc.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "error/oxi_error_base.h"

namespace {

// Serves the process heap through a record of three callbacks and grows buffers for any record of
// that shape. The callbacks drop their owner argument and forward to the codSys functions, which
// refuse size 0 and then take memory from posix_memalign, so plain free can release it whatever
// the alignment. codMemExtend uses a record's own extend when it has one and otherwise builds the
// same effect from alloc, copy and free.
CodResult systemMemAlloc(CodPointer, CodUint32 size, CodPointer* out)
{
    return codSysAlloc(size, out);
}

CodResult systemMemExtend(CodPointer, CodPointer* ptr, CodUint32 oldSize, CodUint32 newSize, CodBool keepOldData)
{
    return codSysExtend(ptr, oldSize, newSize, keepOldData);
}

void systemMemFree(CodPointer, CodPointer ptr)
{
    codSysFree(ptr);
}

CodResult sysAllocPreCheck(CodSize size)
{
    if (size != 0) {
        return 0;
    }
    codReportInternalError(__FILE__, __LINE__, "dump info: alloc size is zero");
    COD_RAISE_IN("codSysAllocPreCheck", ERR_CMM_INTERNAL_ERROR, "internal error: alloc size is zero");
    return -1;
}

CodResult sysAllocPosixAligned(CodSize size, CodPointer* out, CodSize alignment)
{
    void* p = nullptr;
    if (posix_memalign(&p, alignment, size) != 0) {
        *out = nullptr;
        COD_RAISE_IN("codSysAllocPosixAligned", ERR_CMM_OUT_OF_MEMORY, "out of memory to allocate %s of size = %ld",
                     "system memory", static_cast<long>(size));
        return -1;
    }
    *out = p;
    return 0;
}

}  // namespace

const CodMemAlloc gSystemAlloc = {systemMemAlloc, systemMemExtend, systemMemFree};

CodMemAlloc* codMemGetSystemAlloc(void)
{
    // Callers only read through it; the record is never written.
    return const_cast<CodMemAlloc*>(&gSystemAlloc);
}

CodResult codSysAlloc(CodSize size, CodPointer* out)
{
    if (sysAllocPreCheck(size) != 0) {
        return -1;
    }
    return sysAllocPosixAligned(size, out, 8);
}

CodResult codSysAllocAligned(CodSize size, CodPointer* out, CodUint32 alignedSize)
{
    if (sysAllocPreCheck(size) != 0) {
        return -1;
    }
    return sysAllocPosixAligned(size, out, alignedSize);
}

CodResult codSysAllocCb(CodPointer, CodUint32 size, CodPointer* out)
{
    return codSysAlloc(size, out);
}

CodResult codSysExtend(CodPointer* ptr, CodUint32 oldSize, CodUint32 newSize, CodBool keepOldData)
{
    // The heap may have given more than was asked: if a 20-byte request has 24 usable bytes,
    // growing it to 24 ends here and the pointer does not move. A null buffer skips this test and
    // becomes a plain allocation.
    if (*ptr != nullptr && newSize <= malloc_usable_size(*ptr)) {
        return 0;
    }
    CodPointer fresh;
    if (codSysAlloc(newSize, &fresh) != 0) {
        return -1;
    }
    // Reached with a non-null block only when newSize exceeds its usable bytes, so a truthful
    // oldSize fits in the new block.
    if (keepOldData && *ptr != nullptr && oldSize > 0) {
        memcpy(fresh, *ptr, oldSize);
    }
    codSysFree(*ptr);
    *ptr = fresh;
    return 0;
}

void codSysFree(CodPointer ptr)
{
    free(ptr);
}

void codSysFreeCb(CodPointer, CodPointer ptr)
{
    free(ptr);
}

CodResult codMemExtend(const CodMemAlloc* owner, CodPointer* ptr, CodUint32 oldSize, CodUint32 newSize,
                       CodBool keepOldData)
{
    CodPointer self = const_cast<CodMemAlloc*>(owner);
    if (owner->extend != nullptr) {
        return owner->extend(self, ptr, oldSize, newSize, keepOldData);
    }
    // The old block is released only after the new one exists and is filled, which is what keeps
    // *ptr valid on failure. oldSize must not exceed newSize here, since the copy takes oldSize
    // bytes.
    CodPointer fresh;
    if (owner->alloc(self, newSize, &fresh) != 0) {
        guardErrorCode();
        return -1;
    }
    if (keepOldData && *ptr != nullptr && oldSize > 0) {
        memcpy(fresh, *ptr, oldSize);
    }
    if (owner->free != nullptr && *ptr != nullptr) {
        owner->free(self, *ptr);
    }
    *ptr = fresh;
    return 0;
}

CodResult codAllocFromMem(CodMemAllocator* allocator, CodUint32 allocSize, CodUint8** buf)
{
    return allocator->pfnAlloc(allocator->ctx, allocSize, reinterpret_cast<CodPointer*>(buf));
}

void codFreeToMem(CodMemAllocator* allocator, CodPointer ptr)
{
    allocator->pfnFree(allocator->ctx, ptr);
}
