/*
 * oxi_arena_allocator.cpp
 *    Arena page chains and their three page sources.
 */
#include "memory/oxi_arena_allocator.h"

#include <cstdint>

namespace {

// Hands out memory from a chain of pages and charges each page to a memory tag. The init functions
// pair an arena with an allocate and a free callback; the chain code calls these with the arena
// itself as owner, and the allocate callback reports the page's usable size and tag back through
// the arena's allocator record. Big pages go to the front of the chain and normal ones to the
// tail, so a fast reuse can strip the front and rewind the first page left. The size assertion
// matters because page data starts right after the head.
static_assert(sizeof(ArenaPage) == ARENA_PAGE_HEAD, "arena page head");

inline ArenaAllocator* arenaOf(CodPointer owner)
{
    return static_cast<ArenaAllocator*>(owner);
}

CodResult raiseArenaOom(CodUint64 size)
{
    COD_RAISE(ERR_CMM_OUT_OF_MEMORY, "out of memory to allocate %s of size = %ld", "arena page data",
              static_cast<long>(size));
    return -1;
}

/* The size class a request is charged at; 0 when there is none. */
CodUint64 classSize(CodUint64 size)
{
    CodUint32 id = mSize2Id(size);
    return id < MEM_SIZE_ID_NONE ? mSizeFromId(id) : 0;
}

// The whole record is overwritten, so an arena that still holds pages must be emptied with
// arenaReuse first. Page sizes arrive with the head included and are stored without it: 8192
// becomes 8160. A size of 32 or less becomes 0, and arenaEnsureCurr then grows from there.
void initCommon(ArenaAllocator* arena, CodUint32 pageSize, CodUint32 maxPageSize, MemTagQuotaGroup* group,
                MemTag tag, CodPointer ctx, AllocMem alloc, FreeMem release)
{
    *arena = ArenaAllocator{};
    arena->allocator.base.ctx = ctx;
    arena->allocator.base.pfnAlloc = alloc;
    arena->allocator.base.pfnFree = release;
    arena->allocator.tag = tag;
    arena->allocator.quotaGroup = group;
    arena->pageSize = pageSize > ARENA_PAGE_HEAD ? pageSize - ARENA_PAGE_HEAD : 0;
    arena->maxPageSize = maxPageSize > ARENA_PAGE_HEAD ? maxPageSize - ARENA_PAGE_HEAD : 0;
}

/* A page of size data bytes, not yet linked; a failure leaves the arena as it was. */
CodResult arenaAllocNewPage(ArenaAllocator* arena, CodUint64 size, ArenaPage** out)
{
    // The page source takes a 32-bit size: a page that cannot be asked for is out of memory.
    if (size + ARENA_PAGE_HEAD > UINT32_MAX) {
        return raiseArenaOom(size);
    }
    CodPointer mem = nullptr;
    CodMemAllocator* src = &arena->allocator.base;
    // The callback gets the arena rather than ctx, because it needs the tag and quota group as
    // well. It must set allocator.allocSize before it returns, as the page size and holdBytes
    // below are taken from it.
    if (src->pfnAlloc(arena, static_cast<CodUint32>(size + ARENA_PAGE_HEAD), &mem) != 0) {
        guardErrorCode();
        return -1;
    }
    auto* page = static_cast<ArenaPage*>(mem);
    page->magic = ARENA_PAGE_MAGIC;
    page->next = nullptr;
    // Taken from what the source really gave, so a page can hold more data than the size asked
    // for.
    page->size = arena->allocator.allocSize - ARENA_PAGE_HEAD;
    page->offset = 0;
    page->tag = arena->allocator.tag;
    arena->holdBytes += arena->allocator.allocSize;
    arena->count++;
    *out = page;
    return 0;
}

void arenaReleasePage(ArenaAllocator* arena, ArenaPage* page)
{
    arenaPageCheck(page);
    // Undoes exactly what arenaAllocNewPage added, since page->size is allocSize less the head. It
    // must come before pfnFree, after which the page can no longer be read.
    arena->holdBytes -= static_cast<CodUint64>(page->size) + ARENA_PAGE_HEAD;
    arena->count--;
    arena->allocator.base.pfnFree(arena, page);
}

void arenaFreePages(ArenaAllocator* arena, bool onlyBig)
{
    ArenaPage* page = arena->head;
    while (page != nullptr) {
        // With onlyBig set, the walk ends at the first page that is not big, and that page becomes
        // both head and curr while tail stays as it is. The test looks at size alone, so a normal
        // page grown close to maxPageSize is released too when it stands at the front.
        if (onlyBig && !arenaIsBigPage(arena, page)) {
            arena->head = page;
            arena->curr = page;
            return;
        }
        ArenaPage* next = page->next;
        arenaReleasePage(arena, page);
        page = next;
    }
    arena->head = nullptr;
    arena->curr = nullptr;
    arena->tail = nullptr;
}

/* Charges, allocates through the handle and records the usable size; false leaves nothing charged. */
bool handleAlloc(ArenaAllocator* arena, MemHandle* handle, MemTag tag, CodUint64 charge, CodPointer* out)
{
    MemTagQuotaGroup* group = arena->allocator.quotaGroup;
    // The tag is charged before memory is taken, so a tag that is out of quota fails without
    // touching the cache. The charge is undone if the cache then has no memory.
    if (!mTagAllocMem(group, tag, static_cast<CodInt64>(charge))) {
        return false;
    }
    CodChar* p = mtCacheAlloc(handle, charge);
    if (p == nullptr) {
        mTagFreeMem(group, tag, static_cast<CodInt64>(charge));
        return false;
    }
    arena->allocator.allocSize = static_cast<CodUint32>(mBaseAllocSize(handle->base, p));
    *out = p;
    return true;
}

}  // namespace

void arenaInit(ArenaAllocator* arena, CodUint32 pageSize, CodUint32 maxPageSize, MemTagQuotaGroup* quotaGroup,
               MemTag tag, MemHandle* handle)
{
    initCommon(arena, pageSize, maxPageSize, quotaGroup, tag, handle, arenaAllocBufMemHandle, arenaFreeBufMemHandle);
}

void arenaInitConcurrently(ArenaAllocator* arena, CodUint32 pageSize, CodUint32 maxPageSize,
                           MemTagQuotaGroup* quotaGroup, MemTag tag, MemArea* area)
{
    initCommon(arena, pageSize, maxPageSize, quotaGroup, tag, area, arenaAllocBufMemArea, arenaFreeBufMemArea);
}

void arenaInitAppMem(ArenaAllocator* arena, MemTagQuotaGroup* quotaGroup, MemHandle* handle)
{
    initCommon(arena, ARENA_APP_PAGE_SIZE, ARENA_APP_PAGE_SIZE, quotaGroup, MEM_TAG_APP_MEM_INIT, handle,
               arenaAllocBufAppMem, arenaFreeBufAppMem);
}

void arenaInitChild(ArenaAllocator* child, CodUint32 pageSize, CodUint32 maxPageSize, ArenaAllocator* parent)
{
    // A child of an area arena keeps the area source: its ctx is an area, not a handle.
    bool area = parent->allocator.base.pfnAlloc == arenaAllocBufMemArea;
    // A child of an application-memory arena gets the plain handle source and the tag the parent
    // holds at this moment, which is the one its last page was charged to. Later changes of the
    // parent's tag do not reach the child.
    initCommon(child, pageSize, maxPageSize, parent->allocator.quotaGroup, parent->allocator.tag,
               parent->allocator.base.ctx, area ? arenaAllocBufMemArea : arenaAllocBufMemHandle,
               area ? arenaFreeBufMemArea : arenaFreeBufMemHandle);
}

CodResult arenaEnsureCurr(ArenaAllocator* arena, CodUint32 size)
{
    // The current page is not examined: the caller comes here when it has no room. Pages behind it
    // are left from before a fast reuse, and the first one large enough is taken again.
    if (arena->curr != nullptr) {
        ArenaPage* prev = arena->curr;
        ArenaPage* page = prev->next;
        while (page != nullptr) {
            arenaPageCheck(page);
            // arenaFastReuse rewinds only the page it makes current, so the pages after it still
            // carry their old offsets until this point.
            page->offset = 0;
            if (page->size >= size) {
                arena->curr = page;
                return 0;
            }
            ArenaPage* next = page->next;
            // A page too small for this request is unlinked and released rather than skipped.
            // Because the loop removes each one it passes, prev stays the current page throughout
            // and its next pointer leads straight to the page chosen.
            prev->next = next;
            if (arena->tail == page) {
                arena->tail = prev;
            }
            arenaReleasePage(arena, page);
            page = next;
        }
    }
    // Grown in 64 bits: a page size that no longer fits 32 bits is refused, never wrapped.
    CodUint64 pageSize = arena->pageSize;
    // Adding the head on each step doubles the page as a whole: for a request of 10000, 8160 data
    // bytes become 16352, which is a page of 16384 with its head.
    while (pageSize < size) {
        pageSize = pageSize * 2 + ARENA_PAGE_HEAD;
        if (pageSize > UINT32_MAX) {
            return raiseArenaOom(pageSize);
        }
    }
    ArenaPage* page = nullptr;
    if (arenaAllocNewPage(arena, pageSize, &page) != 0) {
        return -1;
    }
    // Stored only once the page exists, so a failed allocation does not enlarge later pages.
    arena->pageSize = static_cast<CodUint32>(pageSize);
    if (arena->tail == nullptr) {
        arena->head = page;
    } else {
        arena->tail->next = page;
    }
    arena->tail = page;
    arena->curr = page;
    return 0;
}

CodResult arenaAllocBig(ArenaAllocator* arena, CodUint32 size, CodChar** buf)
{
    ArenaPage* page = nullptr;
    if (arenaAllocNewPage(arena, size, &page) != 0) {
        return -1;
    }
    // Placed in front without touching curr, so the page being filled goes on serving small
    // requests. In an empty arena curr stays null and this page is also the tail, to which
    // arenaEnsureCurr later appends.
    page->next = arena->head;
    arena->head = page;
    if (arena->tail == nullptr) {
        arena->tail = page;
    }
    page->offset = size;
    arena->usedBytes += size;
    *buf = reinterpret_cast<CodChar*>(page + 1);
    return 0;
}

void arenaFastReuse(ArenaAllocator* arena)
{
    if (arena->head == nullptr) {
        return;
    }
    arenaFreePages(arena, true);
    arena->usedBytes = 0;
    if (arena->curr != nullptr) {
        arenaPageCheck(arena->curr);
        arenaPageReuse(arena->curr);
    }
}

void arenaReuse(ArenaAllocator* arena)
{
    arenaFreePages(arena, false);
    arena->usedBytes = 0;
}

/* ---- page sources ---- */

CodResult arenaAllocBufMemHandle(CodPointer owner, CodUint32 size, CodPointer* out)
{
    ArenaAllocator* arena = arenaOf(owner);
    // The size class is charged and allocated, not the bare request. A size without a class gives
    // 0 and is refused below.
    CodUint64 charge = classSize(size);
    if (size == 0 || charge == 0 ||
        !handleAlloc(arena, static_cast<MemHandle*>(arena->allocator.base.ctx), arena->allocator.tag, charge, out)) {
        return raiseArenaOom(size);
    }
    return 0;
}

void arenaFreeBufMemHandle(CodPointer owner, CodPointer page)
{
    ArenaAllocator* arena = arenaOf(owner);
    auto* handle = static_cast<MemHandle*>(arena->allocator.base.ctx);
    CodUint64 size = mtCacheFree(handle, static_cast<CodChar*>(page));
    mTagFreeMem(arena->allocator.quotaGroup, arena->allocator.tag, static_cast<CodInt64>(size));
}

CodResult arenaAllocBufMemArea(CodPointer owner, CodUint32 size, CodPointer* out)
{
    ArenaAllocator* arena = arenaOf(owner);
    auto* area = static_cast<MemArea*>(arena->allocator.base.ctx);
    MemTagQuotaGroup* group = arena->allocator.quotaGroup;
    CodUint64 charge = classSize(size);
    if (size == 0 || charge == 0 || !mTagAllocMem(group, arena->allocator.tag, static_cast<CodInt64>(charge))) {
        return raiseArenaOom(size);
    }
    CodChar* p = mBaseAreaAlloc(area, charge);
    if (p == nullptr) {
        mTagFreeMem(group, arena->allocator.tag, static_cast<CodInt64>(charge));
        return raiseArenaOom(size);
    }
    arena->allocator.allocSize = static_cast<CodUint32>(mBaseAllocSize(mAreaBase(area), p));
    *out = p;
    return 0;
}

void arenaFreeBufMemArea(CodPointer owner, CodPointer page)
{
    ArenaAllocator* arena = arenaOf(owner);
    auto* area = static_cast<MemArea*>(arena->allocator.base.ctx);
    auto* p = static_cast<CodChar*>(page);
    // The size has to be read while the block is still allocated; the tag gets it back afterwards.
    CodUint64 size = mBaseAllocSize(mAreaBase(area), p);
    mBaseAreaFree(area, p);
    mTagFreeMem(arena->allocator.quotaGroup, arena->allocator.tag, static_cast<CodInt64>(size));
}

CodResult arenaAllocBufAppMem(CodPointer owner, CodUint32 size, CodPointer* out)
{
    ArenaAllocator* arena = arenaOf(owner);
    MemTagQuotaGroup* group = arena->allocator.quotaGroup;
    CodUint64 charge = classSize(size);
    MemTagQuota* init = &group->quotas[MEM_TAG_APP_MEM_INIT];
    // The initial quota is reserved in full before the first page is charged.
    if (init->limit != init->maxQuota) {
        mTagAllocQuota(group, MEM_TAG_APP_MEM_INIT, init->limit - init->maxQuota);
    }
    // The initial tag is used while its remaining quota covers the whole charge. With a charge of
    // 32768, 40000 left selects MEM_TAG_APP_MEM_INIT and 20000 left selects
    // MEM_TAG_APP_MEM_EXTEND; a page is never split between the two.
    MemTag tag = init->quota >= static_cast<CodInt64>(charge) ? MEM_TAG_APP_MEM_INIT : MEM_TAG_APP_MEM_EXTEND;
    if (size == 0 || charge == 0 ||
        !handleAlloc(arena, static_cast<MemHandle*>(arena->allocator.base.ctx), tag, charge, out)) {
        COD_RAISE(ERR_CMM_ALLOC_MPOOL_BLOCK, "no free block in %s", "application pool");
        return -1;
    }
    if (tag == MEM_TAG_APP_MEM_EXTEND) {
        arena->allocator.appMemExtendCount++;
    }
    // arenaAllocNewPage copies this tag into the page head, which is how the free callback knows
    // which tag to credit.
    arena->allocator.tag = tag;
    arena->allocator.allocSize = static_cast<CodUint32>(charge);
    return 0;
}

void arenaFreeBufAppMem(CodPointer owner, CodPointer page)
{
    ArenaAllocator* arena = arenaOf(owner);
    auto* handle = static_cast<MemHandle*>(arena->allocator.base.ctx);
    // Read from the page, not from the arena, whose tag may have changed with a later page. It
    // must be read before mtCacheFree takes the page back.
    MemTag tag = static_cast<ArenaPage*>(page)->tag;
    CodUint64 size = mtCacheFree(handle, static_cast<CodChar*>(page));
    mTagFreeMem(arena->allocator.quotaGroup, tag, static_cast<CodInt64>(size));
}
