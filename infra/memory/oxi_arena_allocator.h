/*
 * oxi_arena_allocator.h
 *    Arenas: memory handed out from a chain of pages taken from the thread-caching allocator and
 *    given back all at once (reuse) or page by page. Every page is charged to a memory tag.
 *
 * Pages come from one of three page sources (a thread's handle, a shared area, or the
 * application-memory source that reserves its initial quota first); the arena record starts with
 * its page source, whose callbacks receive the arena as owner. Big pages (size + 40 above
 * maxPageSize) stand at the front of the chain. An arena belongs to one thread and has no lock.
 */
#ifndef OXI_ARENA_ALLOCATOR_H
#define OXI_ARENA_ALLOCATOR_H

#include "oxi_types.h"
#include "error/oxi_error_base.h"
#include "memory/oxi_allocator.h"
#include "memory/tc_alloc/oxi_mem_thread_cache.h"

COD_EXTERN_C_BEGIN

#define ARENA_PAGE_MAGIC ((CodUint64)0xA1B1C1D1D2C2B2A2ull)
#define ARENA_PAGE_HEAD 32
/* A page is big when its size plus this exceeds maxPageSize. */
#define ARENA_BIG_PAGE_SLACK 40
#define ARENA_APP_PAGE_SIZE 32768

/* Head of every page (32 bytes); the page's data follow it. */
typedef struct StArenaPage {
    CodUint64 magic; /* ARENA_PAGE_MAGIC */
    struct StArenaPage* next;
    CodUint32 size;   /* data bytes: the usable size the page source gave, less the head */
    CodUint32 offset; /* data bytes handed out */
    MemTag tag;       /* the tag the page was charged to */
} ArenaPage;

/* The page source; base has the shape of a CodMemAllocator and its callbacks get the arena. */
typedef struct StArenaMemAllocator {
    CodMemAllocator base;          /* ctx: the handle or the area */
    CodUint32 allocSize;           /* usable size of the page just allocated */
    MemTag tag;                    /* tag charged; for application memory the one the last page used */
    MemTagQuotaGroup* quotaGroup;
    CodUint32 appMemExtendCount;   /* application pages charged to MEM_TAG_APP_MEM_EXTEND */
} ArenaMemAllocator;

typedef struct StArenaAllocator {
    ArenaMemAllocator allocator;
    ArenaPage* head;
    ArenaPage* tail;
    ArenaPage* curr; /* the page being filled */
    CodUint32 count;
    CodUint32 pageSize;    /* data bytes of the next normal page */
    CodUint32 maxPageSize; /* data bytes of the largest normal page */
    CodUint64 holdBytes;   /* page bytes held, heads included */
    CodUint64 usedBytes;
} ArenaAllocator;

/* Pages through the calling thread's handle; page sizes are whole (head included). */
OXI_EXPORT void arenaInit(ArenaAllocator* arena, CodUint32 pageSize, CodUint32 maxPageSize,
                          MemTagQuotaGroup* quotaGroup, MemTag tag, MemHandle* handle);
/* Pages straight from one area, which arenas of several threads may share. */
OXI_EXPORT void arenaInitConcurrently(ArenaAllocator* arena, CodUint32 pageSize, CodUint32 maxPageSize,
                                      MemTagQuotaGroup* quotaGroup, MemTag tag, MemArea* area);
/* Application memory: 32768-byte pages charged to MEM_TAG_APP_MEM_INIT while its quota lasts. */
OXI_EXPORT void arenaInitAppMem(ArenaAllocator* arena, MemTagQuotaGroup* quotaGroup, MemHandle* handle);
/* The parent's page source, tag and quota group with an empty chain of its own. */
OXI_EXPORT void arenaInitChild(ArenaAllocator* child, CodUint32 pageSize, CodUint32 maxPageSize,
                               ArenaAllocator* parent);
/* Makes curr a page with at least size free data bytes; -1 (105 or the source's error), chain unchanged. */
OXI_EXPORT CodResult arenaEnsureCurr(ArenaAllocator* arena, CodUint32 size);
/* A page of its own at the front of the chain; -1 with the source's error. */
OXI_EXPORT CodResult arenaAllocBig(ArenaAllocator* arena, CodUint32 size, CodChar** buf);
/* Releases the big pages at the front and rewinds curr. */
OXI_EXPORT void arenaFastReuse(ArenaAllocator* arena);
/* Releases every page. */
OXI_EXPORT void arenaReuse(ArenaAllocator* arena);

/* Page sources (owner: the arena). Handle and area: error 105; application memory: error 103. */
OXI_EXPORT CodResult arenaAllocBufMemHandle(CodPointer owner, CodUint32 size, CodPointer* out);
OXI_EXPORT void arenaFreeBufMemHandle(CodPointer owner, CodPointer page);
OXI_EXPORT CodResult arenaAllocBufMemArea(CodPointer owner, CodUint32 size, CodPointer* out);
OXI_EXPORT void arenaFreeBufMemArea(CodPointer owner, CodPointer page);
OXI_EXPORT CodResult arenaAllocBufAppMem(CodPointer owner, CodUint32 size, CodPointer* out);
OXI_EXPORT void arenaFreeBufAppMem(CodPointer owner, CodPointer page);

static inline CodUint32 arenaPageSize(const ArenaPage* page)
{
    return page->size;
}

static inline CodBool arenaPageIsOverflow(const ArenaPage* page, CodUint32 size)
{
    return (CodUint64)page->offset + size > page->size;
}

static inline CodChar* arenaPageAlloc(ArenaPage* page, CodUint32 size)
{
    CodChar* p = (CodChar*)(page + 1) + page->offset;
    page->offset += size;
    return p;
}

static inline void arenaPageReuse(ArenaPage* page)
{
    page->offset = 0;
}

/* A page whose magic was overwritten ends the process. */
static inline void arenaPageCheck(const ArenaPage* page)
{
    COD_FATAL_ASSERT(page->magic == ARENA_PAGE_MAGIC, "arena page magic overwritten");
}

static inline CodBool arenaIsBigPage(const ArenaAllocator* arena, const ArenaPage* page)
{
    return (CodUint64)page->size + ARENA_BIG_PAGE_SLACK > arena->maxPageSize;
}

COD_EXTERN_C_END

#endif /* OXI_ARENA_ALLOCATOR_H */
