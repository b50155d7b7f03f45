/*
 * oxi_memory.h
 *    Chief memory header: the allocator records, the work stack, and aligned and huge-page buffers.
 */
#ifndef OXI_MEMORY_H
#define OXI_MEMORY_H

#include "oxi_types.h"
#include "collection/oxi_stack.h"
#include "memory/oxi_allocator.h"

COD_EXTERN_C_BEGIN

#define COD_LARGE_PAGE_SIZE ((size_t)2097152)
/* Room the huge-page routine reserves in front of the buffer it hands out. */
#define COD_LARGE_PAGE_HEAD 528
#define COD_LARGE_PAGE_ALIGN 512

/* Stored in the 16 bytes just before every huge-page buffer. */
typedef struct StLargePageCtrl {
    CodPointer realBuf;
    size_t realSize;
} LargePageCtrl;

/* aligned_alloc(alignSize, size); error 101 naming bufName (and an incident) on failure. */
OXI_EXPORT CodResult mallocAlign(CodChar** buf, size_t size, CodUint32 alignSize, const CodChar* bufName);
/* Frees a mallocAlign buffer; null ignored. */
OXI_EXPORT void freeAlign(CodPointer ptr);
/* Buffer on populated huge pages; error 101 and *buf null when they cannot be had. */
OXI_EXPORT CodResult allocLargePageMem(CodChar** buf, size_t size);
/* Unmaps a buffer of allocLargePageMem; null ignored. */
OXI_EXPORT void freeLargePageMem(CodChar* buf);

COD_EXTERN_C_END

#endif /* OXI_MEMORY_H */
