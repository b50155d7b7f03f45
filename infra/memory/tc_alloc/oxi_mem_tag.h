/*
 * oxi_mem_tag.h
 *    Memory tags of the thread-caching allocator: every allocation is charged to one of four
 *    tags of a quota group.
 *
 * A root group (one per base) is shared by every thread and changed only with atomic additions;
 * a child group belongs to one thread at a time, changes with plain arithmetic and draws quota
 * from its parent in 32 KiB steps so that most charges touch no shared counter.
 */
#ifndef OXI_MEM_TAG_H
#define OXI_MEM_TAG_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef enum EnMemTag {
    MEM_TAG_OTHERS = 0,
    MEM_TAG_APP_MEM_INIT = 1,
    MEM_TAG_APP_MEM_EXTEND = 2,
    MEM_TAG_PQ_POOL = 3,
    MEM_TAG_COUNT = 4,
} MemTag;

/* The starting quota, drawn limit and limit of every tag of a root group: unlimited. */
#define MEM_TAG_UNLIMITED ((CodInt64)0x3FFFFFFFFFFFFFFFll)
/* A child group draws from its parent in multiples of this. */
#define MEM_TAG_QUOTA_STEP ((CodInt64)32768)

typedef struct StMemTagQuota {
    CodUint64 totalAllocTimes;
    CodUint64 totalAllocSize;
    CodUint64 totalFreeTimes;
    CodUint64 totalFreeSize;
    CodInt64 quota;    /* bytes that may still be allocated */
    CodInt64 maxQuota; /* bytes this group has drawn from its parent */
    CodInt64 limit;    /* the most this group may draw */
} MemTagQuota;

typedef struct StMemTagQuotaGroup {
    struct StMemTagQuotaGroup* parent; /* null for a root group */
    MemTagQuota quotas[MEM_TAG_COUNT];
} MemTagQuotaGroup;

/* The tag's name for reports ("OTHERS", ...); "" for an unknown tag. */
OXI_EXPORT const CodChar* mTagGetName(MemTag tag);
/* A root group with every tag unlimited and every counter zero. */
OXI_EXPORT void mTagInitRoot(MemTagQuotaGroup* group);
/* Charges size bytes to tag; false (nothing charged) when the quota refuses. */
OXI_EXPORT CodBool mTagAllocMem(MemTagQuotaGroup* group, MemTag tag, CodInt64 size);
/* Gives size bytes of tag back. */
OXI_EXPORT void mTagFreeMem(MemTagQuotaGroup* group, MemTag tag, CodInt64 size);
/* Draws size bytes of quota from the parent; false when the limit or the parent refuses. */
OXI_EXPORT CodBool mTagAllocQuota(MemTagQuotaGroup* group, MemTag tag, CodInt64 size);
/* A child's plain charge and give-back, the quota already drawn. */
static inline void mTagChildCharge(MemTagQuota* q, CodInt64 size)
{
    q->quota -= size;
    q->totalAllocTimes += 1;
    q->totalAllocSize += (CodUint64)size;
}

static inline void mTagChildGive(MemTagQuota* q, CodInt64 size)
{
    q->quota += size;
    q->totalFreeTimes += 1;
    q->totalFreeSize += (CodUint64)size;
}

/* mTagAllocMem and mTagFreeMem with a child's common case inline, for callers on a hot path. */
static inline CodBool mTagAllocMemInline(MemTagQuotaGroup* group, MemTag tag, CodInt64 size)
{
    MemTagQuota* q = &group->quotas[tag];
    if (group->parent != NULL && q->quota >= size) {
        mTagChildCharge(q, size);
        return COD_TRUE;
    }
    return mTagAllocMem(group, tag, size);
}

static inline void mTagFreeMemInline(MemTagQuotaGroup* group, MemTag tag, CodInt64 size)
{
    if (group->parent != NULL) {
        mTagChildGive(&group->quotas[tag], size);
        return;
    }
    mTagFreeMem(group, tag, size);
}

/* Gives a child's unspent quota of tag back to its parent. */
OXI_EXPORT void mTagFlushQuota(MemTagQuotaGroup* group, MemTag tag);
/* Flushes every tag of a child and moves its counters into the parent. */
OXI_EXPORT void mTagMerge(MemTagQuotaGroup* group);

COD_EXTERN_C_END

#endif /* OXI_MEM_TAG_H */
