/*
 * oxi_memory.cpp
 *    Aligned heap buffers and huge-page buffers.
 */
#include "memory/oxi_memory.h"

#include <sys/mman.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "error/oxi_error_base.h"
#include "memory/oxi_memory_internal.h"

namespace {

void* mapHugePages(size_t length)
{
    void* p = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_HUGETLB | MAP_POPULATE,
                   -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

CodLargePageMapper gLargePageMapper = mapHugePages;

CodResult largePageFailure(CodChar** buf, size_t size)
{
    *buf = nullptr;
    COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(size), "large pages memory");
    return -1;
}

}  // namespace

CodLargePageMapper codSetLargePageMapper(CodLargePageMapper mapper)
{
    CodLargePageMapper old = gLargePageMapper;
    gLargePageMapper = mapper != nullptr ? mapper : mapHugePages;
    return old;
}

CodResult mallocAlign(CodChar** buf, size_t size, CodUint32 alignSize, const CodChar* bufName)
{
    *buf = static_cast<CodChar*>(aligned_alloc(alignSize, size));
    if (*buf != nullptr) {
        return 0;
    }
    int sysErr = errno;
    COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(size), bufName);
    const CodDiagHooks* hooks = codGetDiagHooks();
    if (hooks != nullptr && hooks->throwIncident != nullptr) {
        char message[512];
        snprintf(message, sizeof(message), "cannot allocate %ld bytes for %s", static_cast<long>(size), bufName);
        hooks->throwIncident(0, ERR_CMM_ALLOC_MEMORY, bufName, message);
    }
    errno = sysErr;
    return -1;
}

void freeAlign(CodPointer ptr)
{
    free(ptr);
}

CodResult allocLargePageMem(CodChar** buf, size_t size)
{
    // A size near SIZE_MAX must be refused, not wrapped into a small mapping.
    if (size > SIZE_MAX - COD_LARGE_PAGE_HEAD - COD_LARGE_PAGE_SIZE) {
        return largePageFailure(buf, size);
    }
    size_t length = (size + COD_LARGE_PAGE_HEAD + COD_LARGE_PAGE_SIZE - 1) & ~(COD_LARGE_PAGE_SIZE - 1);
    void* map = gLargePageMapper(length);
    if (map == nullptr) {
        return largePageFailure(buf, size);
    }
    uintptr_t start = reinterpret_cast<uintptr_t>(map);
    uintptr_t user = (start + sizeof(LargePageCtrl) + COD_LARGE_PAGE_ALIGN - 1) & ~uintptr_t{COD_LARGE_PAGE_ALIGN - 1};
    auto* ctrl = reinterpret_cast<LargePageCtrl*>(user - sizeof(LargePageCtrl));
    ctrl->realBuf = map;
    ctrl->realSize = length;
    *buf = reinterpret_cast<CodChar*>(user);
    return 0;
}

void freeLargePageMem(CodChar* buf)
{
    if (buf == nullptr) {
        return;
    }
    const auto* ctrl = reinterpret_cast<const LargePageCtrl*>(buf - sizeof(LargePageCtrl));
    munmap(ctrl->realBuf, ctrl->realSize);
}
