/*
 * oxi_mem_tag.cpp
 *    Tag quotas of the thread-caching allocator.
 */
#include "memory/tc_alloc/oxi_mem_tag.h"

#include <cstring>

namespace {

// Accounts bytes per tag on two levels. A child group pays from quota it already holds and, when
// short, has mTagAllocQuota move more over from the parent; a root group subtracts atomically and
// undoes a subtraction that falls below zero. mTagFlushQuota returns what a child has not spent,
// and mTagMerge also moves its counters up. The names here must stay in the order of the enum,
// which indexes them.
constexpr const CodChar* TAG_NAMES[MEM_TAG_COUNT] = {"OTHERS", "APP MEM INIT", "APP MEM EXTEND", "PQ POOL"};

template <typename T>
void atomicAdd(T* p, T v)
{
    __atomic_fetch_add(p, v, __ATOMIC_RELAXED);
}

}  // namespace

const CodChar* mTagGetName(MemTag tag)
{
    // The unsigned cast sends negative values past the bound as well.
    return (CodUint32)tag < MEM_TAG_COUNT ? TAG_NAMES[tag] : "";
}

void mTagInitRoot(MemTagQuotaGroup* group)
{
    std::memset(group, 0, sizeof(*group));
    for (MemTagQuota& q : group->quotas) {
        q.quota = MEM_TAG_UNLIMITED;
        q.maxQuota = MEM_TAG_UNLIMITED;
        q.limit = MEM_TAG_UNLIMITED;
    }
}

CodBool mTagAllocQuota(MemTagQuotaGroup* group, MemTag tag, CodInt64 size)
{
    MemTagQuota* q = &group->quotas[tag];
    if (group->parent == nullptr || q->maxQuota + size > q->limit) {
        return COD_FALSE;
    }
    CodInt64* parentQuota = &group->parent->quotas[tag].quota;
    // Subtracting first and testing the result keeps two threads from both claiming the same
    // remainder; a refused draw is added back.
    if (__atomic_sub_fetch(parentQuota, size, __ATOMIC_RELAXED) < 0) {
        atomicAdd(parentQuota, size);
        return COD_FALSE;
    }
    q->maxQuota += size;
    q->quota += size;
    return COD_TRUE;
}

CodBool mTagAllocMem(MemTagQuotaGroup* group, MemTag tag, CodInt64 size)
{
    MemTagQuota* q = &group->quotas[tag];
    if (group->parent != nullptr) {
        if (q->quota < size) {
            CodInt64 need = size - q->quota;
            // Rounds up to whole steps: with 1000 left and 5000 wanted, need is 4000 and 32768 is
            // drawn, leaving 28768 after the charge.
            need = (need + MEM_TAG_QUOTA_STEP - 1) / MEM_TAG_QUOTA_STEP * MEM_TAG_QUOTA_STEP;
            if (!mTagAllocQuota(group, tag, need)) {
                return COD_FALSE;
            }
        }
        mTagChildCharge(q, size);
        return COD_TRUE;
    }
    if (__atomic_sub_fetch(&q->quota, size, __ATOMIC_RELAXED) < 0) {
        atomicAdd(&q->quota, size);
        return COD_FALSE;
    }
    atomicAdd(&q->totalAllocTimes, (CodUint64)1);
    atomicAdd(&q->totalAllocSize, (CodUint64)size);
    return COD_TRUE;
}

void mTagFreeMem(MemTagQuotaGroup* group, MemTag tag, CodInt64 size)
{
    MemTagQuota* q = &group->quotas[tag];
    if (group->parent != nullptr) {
        mTagChildGive(q, size);
        return;
    }
    atomicAdd(&q->quota, size);
    atomicAdd(&q->totalFreeTimes, (CodUint64)1);
    atomicAdd(&q->totalFreeSize, (CodUint64)size);
}

void mTagFlushQuota(MemTagQuotaGroup* group, MemTag tag)
{
    MemTagQuota* q = &group->quotas[tag];
    if (group->parent == nullptr) {
        return;
    }
    // Bytes still in use stay counted as drawn: after drawing 65536 with 20000 unspent, maxQuota
    // becomes 45536. The quota is cleared last because both steps before it read it.
    q->maxQuota -= q->quota;
    atomicAdd(&group->parent->quotas[tag].quota, q->quota);
    q->quota = 0;
}

void mTagMerge(MemTagQuotaGroup* group)
{
    if (group->parent == nullptr) {
        return;
    }
    for (CodUint32 t = 0; t < MEM_TAG_COUNT; t++) {
        mTagFlushQuota(group, (MemTag)t);
        MemTagQuota* q = &group->quotas[t];
        MemTagQuota* p = &group->parent->quotas[t];
        atomicAdd(&p->totalAllocTimes, q->totalAllocTimes);
        atomicAdd(&p->totalAllocSize, q->totalAllocSize);
        atomicAdd(&p->totalFreeTimes, q->totalFreeTimes);
        atomicAdd(&p->totalFreeSize, q->totalFreeSize);
        // Cleared so that a second merge does not add the same counts to the parent again.
        q->totalAllocTimes = q->totalAllocSize = q->totalFreeTimes = q->totalFreeSize = 0;
    }
}
