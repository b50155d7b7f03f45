/*
 * oxi_allocator.h
 *    Allocator records passed to components that allocate for a caller, and the shared system
 *    allocator over the process heap.
 *
 * Three record shapes exist and are not interchangeable: CodMemAlloc (its own owner),
 * CodMemAllocator (ctx first) and MemAllocator (owner first, filled in by its user). None carries
 * a lock: their thread rules are those of the allocator behind them.
 */
#ifndef OXI_ALLOCATOR_H
#define OXI_ALLOCATOR_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef CodResult (*AllocMem)(CodPointer owner, CodUint32 size, CodPointer* out);
typedef CodResult (*ExtendMem)(CodPointer owner, CodPointer* ptr, CodUint32 oldSize, CodUint32 newSize,
                               CodBool keepOldData);
typedef void (*FreeMem)(CodPointer owner, CodPointer ptr);

/*
 * Every call passes the address of the record itself as owner, so a stateful allocator embeds a
 * CodMemAlloc as its first member. extend and free may be null; without free, frees do nothing.
 */
typedef struct StCodMemAlloc {
    AllocMem alloc;
    ExtendMem extend;
    FreeMem free;
} CodMemAlloc;

/* The callbacks receive ctx as owner. */
typedef struct StCodMemAllocator {
    CodPointer ctx;
    AllocMem pfnAlloc;
    FreeMem pfnFree;
} CodMemAllocator;

/* The callbacks receive owner. */
typedef struct StMemAllocator {
    CodPointer owner;
    AllocMem alloc;
    FreeMem free;
} MemAllocator;

/* Stack-style allocator handed to column filters by their caller; implemented by the caller. */
typedef struct StCodStackAllocator {
    CodPointer ctx;
    CodResult (*pfnAlloc)(CodPointer ctx, CodUint32 size, CodChar** out);
    CodResult (*pfnAllocAlign)(CodPointer ctx, CodUint32 size, CodUint32 alignment, CodChar** out);
    CodUint32 (*pfnSave)(CodPointer ctx);
    void (*pfnRestore)(CodPointer ctx, CodUint32 mark);
} CodStackAllocator;

/*
 * A memory budget shared by its users. capacity is what allocQuota has granted so far and usageSize
 * what is in use; the users update both themselves, asking for more in steps of extendSize.
 */
typedef struct StCodQuotator {
    CodPointer quotaCtx;
    CodBool (*allocQuota)(CodPointer quotaCtx, CodUint64 size);
    void (*freeQuota)(CodPointer quotaCtx, CodUint64 size);
    CodUint64 capacity;
    CodUint64 extendSize;
    CodUint64 usageSize;
    volatile CodUint32 lock;
    CodUint32 refCount;
} CodQuotator;

/* The one shared allocator over the process heap; constant. */
OXI_EXPORT extern const CodMemAlloc gSystemAlloc;

/* Address of gSystemAlloc. */
OXI_EXPORT CodMemAlloc* codMemGetSystemAlloc(void);
/* Heap buffer aligned to 8; size 0 is internal error 2, exhaustion error 105 (out set to null). */
OXI_EXPORT CodResult codSysAlloc(CodSize size, CodPointer* out);
/* The same with the caller's alignment (a power of two, at least a pointer's size). */
OXI_EXPORT CodResult codSysAllocAligned(CodSize size, CodPointer* out, CodUint32 alignedSize);
/* codSysAlloc in the AllocMem shape; owner ignored. */
OXI_EXPORT CodResult codSysAllocCb(CodPointer owner, CodUint32 size, CodPointer* out);
/* Grows a heap buffer, in place when the block is large enough; -1 leaves *ptr untouched. */
OXI_EXPORT CodResult codSysExtend(CodPointer* ptr, CodUint32 oldSize, CodUint32 newSize, CodBool keepOldData);
/* Frees a heap buffer; null ignored. */
OXI_EXPORT void codSysFree(CodPointer ptr);
OXI_EXPORT void codSysFreeCb(CodPointer owner, CodPointer ptr);
/* Grows a buffer through any CodMemAlloc; -1 leaves *ptr unchanged. */
OXI_EXPORT CodResult codMemExtend(const CodMemAlloc* owner, CodPointer* ptr, CodUint32 oldSize, CodUint32 newSize,
                                  CodBool keepOldData);
/* pfnAlloc(ctx, allocSize, buf). */
OXI_EXPORT CodResult codAllocFromMem(CodMemAllocator* allocator, CodUint32 allocSize, CodUint8** buf);
/* pfnFree(ctx, ptr). */
OXI_EXPORT void codFreeToMem(CodMemAllocator* allocator, CodPointer ptr);

static inline CodResult codMemAlloc(const CodMemAlloc* owner, CodUint32 size, CodPointer* out)
{
    return owner->alloc((CodPointer)owner, size, out);
}

static inline CodBool codMemNeedFree(const CodMemAlloc* owner)
{
    return owner->free != NULL;
}

static inline void codMemFree(const CodMemAlloc* owner, CodPointer ptr)
{
    if (owner->free != NULL) {
        owner->free((CodPointer)owner, ptr);
    }
}

COD_EXTERN_C_END

#endif /* OXI_ALLOCATOR_H */
