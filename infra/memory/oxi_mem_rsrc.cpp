/*
 * oxi_mem_rsrc.cpp
 *    Memory quotas: drawing quota from the owner, charging and freeing per type, pins, release.
 */
#include "memory/oxi_mem_rsrc.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

#include "adr/oxi_log_base.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"

// Keeps the memory accounts of one resource: a quota drawn in portions from an owner through
// callbacks, and the use charged against it. Use by controlled types falls into two classes, soft
// for the columnar vm buffer and hard for the rest, and each class can pin quota in advance. A
// charge first uses its class's spare pin, then free quota, then the owner; a free runs the other
// way and may hand half the quota back. For an enforced resource, quota equals freeSize plus, for
// each class, the larger of its pin and its use. Counters change under the resource's spin lock,
// which stays held while the owner's callbacks run. A refusal leaves a snapshot from which
// oxiMemAdjustQuota later proposes new sizes.
#define MEM_TYPE_ROW(type, ctrl, name) {type, ctrl, {const_cast<CodChar*>(name), sizeof(name) - 1, 0}}
// Rows are looked up by the type's numeric value, so their order must match the enum. The COD_TRUE
// rows are the types held to the quota; the others are merely counted.
const MemTypeMethod gMemTypeMethod[MEM_RSRC_TYPE_NUM] = {
    MEM_TYPE_ROW(MEM_RSRC_OTHERS, COD_FALSE, "other memory"),
    MEM_TYPE_ROW(MEM_RSRC_VM_BUFFER, COD_TRUE, "vm buffer pool"),
    MEM_TYPE_ROW(MEM_RSRC_LARGER_POOL, COD_TRUE, "large pool"),
    MEM_TYPE_ROW(MEM_RSRC_APP_POOL, COD_TRUE, "app pool"),
    MEM_TYPE_ROW(MEM_RSRC_JOB_POOL, COD_FALSE, "job pool"),
    MEM_TYPE_ROW(MEM_RSRC_DC_POOL, COD_FALSE, "dc pool"),
    MEM_TYPE_ROW(MEM_RSRC_SHARE_POOL, COD_FALSE, "share pool"),
    MEM_TYPE_ROW(MEM_RSRC_WORKER_AREA, COD_FALSE, "worker area heap"),
    MEM_TYPE_ROW(MEM_RSRC_PQ_POOL, COD_TRUE, "pq pool"),
    MEM_TYPE_ROW(MEM_RSRC_COLUMNAR_VM_BUFFER, COD_TRUE, "columnar vm buffer pool"),
};
#undef MEM_TYPE_ROW

namespace {

// Holds the resource's spin lock for a scope, so that every early return releases it. Copying is
// deleted because a copy would unlock a second time.
class RsrcLock {
public:
    explicit RsrcLock(MemRsrc* rsrc) : rsrc_(rsrc) { spinLock(&rsrc_->lock, SPINLOCK_RSRC_MEM); }
    ~RsrcLock() { spinUnlock(&rsrc_->lock); }
    RsrcLock(const RsrcLock&) = delete;
    RsrcLock& operator=(const RsrcLock&) = delete;

private:
    MemRsrc* rsrc_;
};

// Says on whose behalf quota is drawn. isSoft selects the soft limit checks; isPreAlloc and type
// affect just the name shown in error messages.
struct AllocKind {
    bool isPreAlloc;
    bool isSoft;
    MemRsrcType type;
};

/* The getters that take no lock read the limits, the hard pin and the refusal's kind while a writer
 * holding the lock may change them: both sides use relaxed atomics (the same plain loads and
 * stores), so that those reads are defined. */
template <typename T, typename V>
inline void publish(T* field, V value)
{
    __atomic_store_n(field, static_cast<T>(value), __ATOMIC_RELAXED);
}

template <typename T>
inline std::remove_volatile_t<T> peek(const T* field)
{
    return __atomic_load_n(field, __ATOMIC_RELAXED);
}

// The unsigned cast turns a negative value into a huge one, so a single comparison rejects both
// ends of the range.
inline bool validType(MemRsrcType type)
{
    return static_cast<CodUint32>(type) < MEM_RSRC_TYPE_NUM;
}

inline UseMemInfo* classOf(MemStats* stats, bool isSoft)
{
    return isSoft ? &stats->softMemInfo : &stats->hardMemInfo;
}

inline CodUint64 larger(CodUint64 a, CodUint64 b)
{
    return a > b ? a : b;
}

// Subtraction that stops at 0 instead of wrapping. The accounting leans on it wherever use may
// exceed a pin, or quota a limit: with pin 60 and use 100 the spare pin is 0.
inline CodUint64 minusOrZero(CodUint64 a, CodUint64 b)
{
    return a > b ? a - b : 0;
}

inline void copyUse(UseMemInfo* dst, const UseMemInfo* src)
{
    dst->usedSize = src->usedSize;
    dst->pinSize = src->pinSize;
}

// The part of memLimit open to the soft class, for example 1000 x 0.8 = 800. Must be called under
// the lock, since softUpperBound is read plainly.
CodUint64 softLimit(const MemStats* stats)
{
    CodDouble limit = static_cast<CodDouble>(stats->memLimit) * stats->softUpperBound;
    // Written as a negation so that NaN also ends up as 0, along with zero and negative products.
    if (!(limit > 0)) {
        return 0;
    }
    // The constant rounds to 2^64 as a double, and converting a value that large to 64 bits would
    // be undefined, so it saturates here.
    if (limit >= 18446744073709551615.0) {
        return UINT64_MAX;
    }
    return static_cast<CodUint64>(limit);
}

// Stores the missing size and both classes' use as they stood at the refusal. isExcessive is true
// when the resource's own limit refused and false when the owner did; isSoftErr is filled in by
// the callers further up.
void recordRefusal(MemStats* stats, CodUint64 shortSize, bool isExcessive)
{
    stats->errInfo.size = shortSize;
    publish(&stats->errInfo.isExcessive, isExcessive ? COD_TRUE : COD_FALSE);
    copyUse(&stats->errInfo.softMemInfo, &stats->softMemInfo);
    copyUse(&stats->errInfo.hardMemInfo, &stats->hardMemInfo);
}

// Records the refusal before telling the owner, so the snapshot is in place when exceedLimit runs.
// The constant -1 lets callers return its result directly.
CodResult refuseByLimit(MemRsrc* rsrc, CodUint64 shortSize)
{
    recordRefusal(&rsrc->memStats, shortSize, true);
    rsrc->exceedLimit(rsrc->handler);
    return -1;
}

/*
 * Offers quota back to the owner. The private part (the first memPrivate bytes of quota) is never
 * offered: with quota at or below it nothing is given and the answer is true.
 */
CodBool freeSpaQuota(MemRsrc* rsrc, CodUint64 size, CodBool force)
{
    MemStats* stats = &rsrc->memStats;
    if (stats->quota <= stats->memPrivate) {
        return COD_TRUE;
    }
    // With quota 100 and private part 30, an offer of 90 is cut to 70. The result is the owner's
    // answer; the counters are left for the caller to adjust.
    return rsrc->freeSpaQuota(rsrc->handler, std::min(size, stats->quota - stats->memPrivate), force);
}

/* Draws between minSize and targetSize bytes for a class, from free quota or the owner. Under the lock. */
CodResult allocQuotaFromPublicFreeQuota(MemRsrc* rsrc, CodUint64 minSize, CodUint64 targetSize,
                                        CodUint64* realSize, const AllocKind& kind)
{
    MemStats* stats = &rsrc->memStats;
    const CodChar* name = kind.isPreAlloc ? "pre alloc mem" : oxiMemRsrcTypeName(kind.type);
    CodUint64 limit = softLimit(stats);
    CodUint64 target = targetSize;
    if (kind.isSoft) {
        // Pinned bytes count against the soft limit even while unused, hence the larger of pin and
        // use.
        CodUint64 cur = larger(stats->softMemInfo.pinSize, stats->softMemInfo.usedSize);
        // The target is trimmed to what the soft limit leaves, and refused if that is below the
        // minimum. With limit 100 and cur 80, a target of 50 becomes 20: a minimum of 10 passes, a
        // minimum of 30 fails.
        target = std::min(target, minusOrZero(limit, cur));
        if (target < minSize) {
            COD_RAISE(ERR_RES_SESSION_MEM_LIMIT,
                      "session has reached the maximum memory usage limit, alloc type %s, alloc size %lu, mem limit "
                      "%lu, session cur size %lu",
                      name, static_cast<unsigned long>(minSize), static_cast<unsigned long>(stats->memLimit),
                      static_cast<unsigned long>(cur));
            rsrc->exceedLimit(rsrc->handler);
            return -1;
        }
    }
    // Free quota covers the whole target, so the owner is not asked and quota itself does not
    // change.
    if (target <= stats->freeSize) {
        stats->freeSize -= target;
        *realSize = target;
        return 0;
    }
    // shortSize is what must still be found, want what would be welcome. With freeSize 10, minSize
    // 30, targetSize 60 and headroom 40, shortSize is 20 and want is min(50, 40) = 40.
    CodUint64 shortSize = minusOrZero(minSize, stats->freeSize);
    CodUint64 headroom = minusOrZero(stats->memLimit, stats->quota);
    CodUint64 want = std::min(target - stats->freeSize, headroom);
    if (kind.isSoft && stats->softMemInfo.usedSize + shortSize > limit) {
        COD_RAISE_IN("checkQuotaExceedLimit", ERR_RES_SESSION_MEM_LIMIT,
                     "session has reached the maximum memory usage limit, alloc type %s, alloc size %lu, mem limit "
                     "%lu, session cur size %lu",
                     name, static_cast<unsigned long>(shortSize), static_cast<unsigned long>(stats->memLimit),
                     static_cast<unsigned long>(stats->softMemInfo.usedSize));
        return refuseByLimit(rsrc, shortSize);
    }
    // Against the headroom, not quota + short: a size near 2^64 would wrap that sum below the limit.
    if (shortSize > headroom) {
        COD_RAISE_IN("checkQuotaExceedLimit", ERR_RES_SESSION_MEM_LIMIT,
                     "session has reached the maximum memory usage limit, alloc type %s, alloc size %lu, mem limit "
                     "%lu, session cur size %lu",
                     name, static_cast<unsigned long>(shortSize), static_cast<unsigned long>(stats->memLimit),
                     static_cast<unsigned long>(stats->quota));
        return refuseByLimit(rsrc, shortSize);
    }
    // The private part is used first; only what lies beyond it is asked of the owner.
    CodUint64 privateUsed = 0;
    CodUint64 granted = 0;
    CodResult asked = 0;
    if (stats->quota < stats->memPrivate) {
        // With quota 10, memPrivate 30 and want 50, the first 20 bytes are taken without asking
        // and the owner is asked for the other 30. If want fits in the private part, the owner is
        // not called and asked stays 0.
        CodUint64 priv = stats->memPrivate - stats->quota;
        privateUsed = std::min(priv, want);
        if (want > priv) {
            asked = rsrc->allocSpaQuota(rsrc->handler, minusOrZero(shortSize, priv), want - priv,
                                        headroom - privateUsed, &granted);
        }
    } else {
        asked = rsrc->allocSpaQuota(rsrc->handler, shortSize, want, headroom, &granted);
    }
    // Neither quota nor freeSize has been touched yet, so an owner's refusal leaves the accounts
    // as they were.
    if (asked != 0) {
        COD_RAISE(ERR_RES_GROUP_MEM_ERROR, "res group user mem quota is lack, alloc type %s", name);
        recordRefusal(stats, shortSize, false);
        return -1;
    }
    // Quota and freeSize must grow by the same amount to keep the accounts balanced. The class's
    // share is then taken out: freeSize 10 plus 40 new bytes against a target of 60 yields 50 and
    // leaves 0 free.
    stats->quota += privateUsed + granted;
    stats->freeSize += privateUsed + granted;
    *realSize = std::min(target, stats->freeSize);
    stats->freeSize -= *realSize;
    return 0;
}

// Raises the running total and reports to the owner when it passes the previous peak. The callback
// runs with the lock held.
void addTotals(MemRsrc* rsrc, CodUint64 size)
{
    MemStats* stats = &rsrc->memStats;
    stats->totalUseSize += size;
    if (stats->totalUseSize > stats->maxTotalUseSize) {
        stats->maxTotalUseSize = stats->totalUseSize;
        rsrc->setMaxUseMemory(rsrc->handler, stats->maxTotalUseSize);
    }
}

/*
 * Zeroes every per-type counter; with report set, first logs the controlled types that still show
 * use. Only an enforced resource reports: one that is not enforced merely counts its use.
 */
void clearAllUsedSize(MemStats* stats, bool report)
{
    // Types without control are zeroed silently, as leftover use there holds no quota.
    for (CodUint32 t = 0; t < MEM_RSRC_TYPE_NUM; t++) {
        if (report && gMemTypeMethod[t].isSupportCtrl && stats->usedSize[t] != 0) {
            COD_LOG(COD_LOG_LEVEL_INFO, 0, "[RSRC MEM] %s remain memory %lu", gMemTypeMethod[t].name.str,
                    static_cast<unsigned long>(stats->usedSize[t]));
        }
        stats->usedSize[t] = 0;
    }
}

}  // namespace

CodResult oxiMemRsrcInit(MemRsrc* rsrc, CodPointer handler, RsrcAllocSpaQuota allocSpaQuota,
                         RsrcFreeSpaQuota freeSpaQuota, RsrcExceedMemLimit exceedLimit,
                         RsrcSetMaxUseMemory setMaxUseMemory, CodBool isQuotaLimit)
{
    if (handler == nullptr || allocSpaQuota == nullptr || freeSpaQuota == nullptr || exceedLimit == nullptr ||
        setMaxUseMemory == nullptr) {
        COD_RAISE(ERR_CMM_POINTER_NULL, "null pointer");
        return -1;
    }
    // Zeroing gives the counters, limits and lock their starting state. No lock is taken, so
    // initialisation must finish before other threads can see the resource.
    memset(static_cast<void*>(rsrc), 0, sizeof(*rsrc));
    rsrc->handler = handler;
    rsrc->allocSpaQuota = allocSpaQuota;
    rsrc->freeSpaQuota = freeSpaQuota;
    rsrc->exceedLimit = exceedLimit;
    rsrc->setMaxUseMemory = setMaxUseMemory;
    rsrc->isQuotaLimit = isQuotaLimit;
    return 0;
}

// Has no effect on a resource that is not enforced. Quota already drawn is kept: if the new limit
// lies below it, the headroom becomes 0 and further draws from the owner are refused until quota
// shrinks.
void oxiMemRsrcSetMemLimit(MemRsrc* rsrc, CodUint64 memLimit, CodUint64 memPrivate, CodDouble softUpperBound)
{
    if (!rsrc->isQuotaLimit) {
        return;
    }
    RsrcLock lock(rsrc);
    publish(&rsrc->memStats.memLimit, memLimit);
    publish(&rsrc->memStats.memPrivate, memPrivate);
    // A plain store is enough here, because softLimit reads this field under the lock.
    rsrc->memStats.softUpperBound = softUpperBound;
}

CodUint64 oxiMemRsrcGetMemLimit(const MemRsrc* rsrc)
{
    return peek(&rsrc->memStats.memLimit);
}

CodUint64 oxiMemRsrcGetMemPrivate(const MemRsrc* rsrc)
{
    return peek(&rsrc->memStats.memPrivate);
}

CodUint64 oxiMemRsrcGetHardMemPinSize(const MemRsrc* rsrc)
{
    return peek(&rsrc->memStats.hardMemInfo.pinSize);
}

// Tells whether the last recorded refusal came from the resource's own limit rather than from the
// owner.
CodBool oxiMemErrorIsExcessive(const MemRsrc* rsrc)
{
    return peek(&rsrc->memStats.errInfo.isExcessive);
}

// Sums the controlled types alone; use by the other types is visible through
// oxiMemRsrcGetUseSizes.
CodUint64 oxiMemRsrcGetCurrUsed(MemRsrc* rsrc)
{
    RsrcLock lock(rsrc);
    CodUint64 used = 0;
    for (CodUint32 t = 0; t < MEM_RSRC_TYPE_NUM; t++) {
        if (gMemTypeMethod[t].isSupportCtrl) {
            used += rsrc->memStats.usedSize[t];
        }
    }
    return used;
}

CodUint64 oxiMemRsrcGetCurrQuota(MemRsrc* rsrc)
{
    RsrcLock lock(rsrc);
    return rsrc->memStats.quota;
}

CodUint64 oxiMemRsrcGetMaxUsed(MemRsrc* rsrc)
{
    RsrcLock lock(rsrc);
    return rsrc->memStats.maxTotalUseSize;
}

// Copies the whole array under one lock, so the sizes belong to the same moment. The caller's
// buffer must hold an entry for every type.
void oxiMemRsrcGetUseSizes(MemRsrc* rsrc, CodUint64* sizes)
{
    RsrcLock lock(rsrc);
    memcpy(sizes, rsrc->memStats.usedSize, sizeof(rsrc->memStats.usedSize));
}

// An invalid type gets the name of MEM_RSRC_OTHERS, so the result can go straight into a message.
const CodChar* oxiMemRsrcTypeName(MemRsrcType type)
{
    return gMemTypeMethod[validType(type) ? type : MEM_RSRC_OTHERS].name.str;
}

CodBool oxiMemRsrcIsSupportCtrl(MemRsrcType type)
{
    return validType(type) ? gMemTypeMethod[type].isSupportCtrl : COD_FALSE;
}

// Charges up to targetSize bytes to a type and reports the charged amount in realSize, which stays
// 0 on failure. The caller must later free what realSize says, not what it asked for.
CodResult oxiMemRsrcAllocSpaQuotaEx(MemRsrc* rsrc, MemRsrcType type, CodUint64 minSize, CodUint64 targetSize,
                                    CodUint64* realSize)
{
    *realSize = 0;
    if (!validType(type)) {
        COD_RAISE(ERR_CMM_UNKNOWN_TYPE, "invalid %s type: %u", "memory resource", static_cast<CodUint32>(type));
        return -1;
    }
    RsrcLock lock(rsrc);
    MemStats* stats = &rsrc->memStats;
    bool controlled = gMemTypeMethod[type].isSupportCtrl;
    // Without enforcement or control the full target is granted and just counted. Controlled types
    // still enter the totals, so peak use is tracked even when no limit applies.
    if (!rsrc->isQuotaLimit || !controlled) {
        *realSize = targetSize;
        stats->usedSize[type] += targetSize;
        if (controlled) {
            addTotals(rsrc, targetSize);
        }
        return 0;
    }
    bool isSoft = type == MEM_RSRC_COLUMNAR_VM_BUFFER;
    UseMemInfo* cls = classOf(stats, isSoft);
    // Pinned but unused quota is already paid for. With pin 100 and use 70 the spare is 30, so a
    // target of 50 with minimum 40 draws 20 with minimum 10, and the charge is 30 plus whatever
    // was drawn.
    CodUint64 spare = minusOrZero(cls->pinSize, cls->usedSize);
    CodUint64 charged = targetSize;
    if (targetSize > spare) {
        CodUint64 drawn = 0;
        if (allocQuotaFromPublicFreeQuota(rsrc, minusOrZero(minSize, spare), targetSize - spare, &drawn,
                                          AllocKind{false, isSoft, type}) != 0) {
            // The class is noted here, after the draw failed; no use has been charged at this
            // point.
            stats->errInfo.isSoftErr = isSoft ? COD_TRUE : COD_FALSE;
            return -1;
        }
        charged = spare + drawn;
    }
    cls->usedSize = cls->usedSize + charged;
    stats->usedSize[type] += charged;
    // Totals are kept on the pinned path too: every free takes them down again.
    addTotals(rsrc, charged);
    *realSize = charged;
    return 0;
}

// Uses one size as both minimum and target, so a soft limit with too little room refuses the
// request instead of trimming it.
CodResult oxiMemRsrcAllocSpaQuota(MemRsrc* rsrc, MemRsrcType type, CodUint64 size)
{
    CodUint64 realSize;
    return oxiMemRsrcAllocSpaQuotaEx(rsrc, type, size, size, &realSize);
}

void oxiMemRsrcFreeSpaQuota(MemRsrc* rsrc, MemRsrcType type, CodUint64 size)
{
    if (!validType(type)) {
        return;
    }
    // Checked under the lock: a free racing another could otherwise pass on a stale count.
    RsrcLock lock(rsrc);
    MemStats* stats = &rsrc->memStats;
    // A free larger than the type's recorded use is ignored as a whole. This also drops late frees
    // that arrive after oxiMemRsrcQuotaRelease has zeroed the counts.
    if (stats->usedSize[type] < size) {
        return;
    }
    bool controlled = gMemTypeMethod[type].isSupportCtrl;
    if (rsrc->isQuotaLimit && controlled) {
        // With use 100 and pin 60, freeing 70 returns 40 to free quota and leaves use at 30; the
        // other 30 bytes stay reserved by the pin. The free part must be computed before usedSize
        // is lowered.
        UseMemInfo* cls = classOf(stats, type == MEM_RSRC_COLUMNAR_VM_BUFFER);
        // What lies within the pin stays with the class; only the part above it is free quota again.
        stats->freeSize += std::min(size, minusOrZero(cls->usedSize, cls->pinSize));
        cls->usedSize = minusOrZero(cls->usedSize, size);
        // Quota goes back in halves once at least half of it is idle: quota 100 with 50 free
        // becomes 50 with 0 free. The counters drop only if the offer is accepted, and the test
        // for zero avoids empty offers.
        CodUint64 half = stats->quota / 2;
        if (half > 0 && stats->freeSize >= half && freeSpaQuota(rsrc, half, COD_FALSE)) {
            stats->freeSize -= half;
            stats->quota -= half;
        }
    }
    stats->usedSize[type] = minusOrZero(stats->usedSize[type], size);
    if (controlled) {
        stats->totalUseSize = minusOrZero(stats->totalUseSize, size);
    }
}

// Raises a class's pin by size, reserving quota without charging any use. On failure the pin is
// unchanged.
CodResult oxiMemRsrcQuotaPinAlloc(MemRsrc* rsrc, CodBool isSoft, CodUint64 size)
{
    if (!rsrc->isQuotaLimit) {
        return 0;
    }
    RsrcLock lock(rsrc);
    MemStats* stats = &rsrc->memStats;
    UseMemInfo* cls = classOf(stats, isSoft);
    // Use already above the pin has its quota, so the new pin covers that part for free. With use
    // 50, pin 20 and size 40, only 10 bytes are drawn and the pin becomes 60.
    CodUint64 need = minusOrZero(size, minusOrZero(cls->usedSize, cls->pinSize));
    if (need > 0) {
        CodUint64 drawn = 0;
        if (allocQuotaFromPublicFreeQuota(rsrc, need, need, &drawn, AllocKind{true, isSoft != 0, MEM_RSRC_OTHERS}) !=
            0) {
            stats->errInfo.isSoftErr = isSoft;
            return -1;
        }
    }
    publish(&cls->pinSize, cls->pinSize + size);
    return 0;
}

// Sets the soft pin to an absolute size. Growing is best effort: a failure is logged and its error
// cleared, so the caller is not told.
void oxiMemRsrcSpecifySoftPinSize(MemRsrc* rsrc, CodUint64 size)
{
    if (!rsrc->isQuotaLimit) {
        return;
    }
    CodUint64 pinned;
    {
        // The scope ends the lock before oxiMemRsrcQuotaPinAlloc is called, since that function
        // takes the same lock itself.
        RsrcLock lock(rsrc);
        MemStats* stats = &rsrc->memStats;
        UseMemInfo* soft = &stats->softMemInfo;
        pinned = soft->pinSize;
        if (size < pinned) {
            // Bytes still in use cannot become free. Lowering a pin of 100 to 50 with 70 in use
            // releases 30, not 50; the remaining 20 are now held by the use above the pin.
            stats->freeSize += std::min(minusOrZero(soft->pinSize, soft->usedSize), pinned - size);
            soft->pinSize = size;
            return;
        }
    }
    if (size > pinned && oxiMemRsrcQuotaPinAlloc(rsrc, COD_TRUE, size - pinned) != 0) {
        COD_LOG(COD_LOG_LEVEL_INFO, static_cast<CodInt32>(codGetErrorCode()),
                "[MEM RSRC] crab pin mem rsrc quota error, reason: %s", codGetLastErrorMsg());
        codCleanCurError();
    }
}

// Ends the accounting: all quota is offered back by force, whatever is still in use, and the
// counters are zeroed. The owner's answer is not consulted.
void oxiMemRsrcQuotaRelease(MemRsrc* rsrc)
{
    RsrcLock lock(rsrc);
    MemStats* stats = &rsrc->memStats;
    // A resource that is not enforced draws no quota, so it has just its use counters and totals
    // to reset.
    if (rsrc->isQuotaLimit) {
        if (stats->quota != 0) {
            freeSpaQuota(rsrc, stats->quota, COD_TRUE);
        }
        stats->freeSize = 0;
        stats->quota = 0;
        stats->softMemInfo.usedSize = 0;
        stats->softMemInfo.pinSize = 0;
        stats->hardMemInfo.usedSize = 0;
        publish(&stats->hardMemInfo.pinSize, 0);
        stats->errInfo.size = 0;
        stats->errInfo.isSoftErr = COD_FALSE;
    }
    stats->totalUseSize = 0;
    stats->maxTotalUseSize = 0;
    clearAllUsedSize(stats, rsrc->isQuotaLimit != 0);
}

// Gives back idle quota by force but keeps the use counters, so memory still in use can be freed
// normally afterwards.
void oxiMemRsrcQuotaClear(MemRsrc* rsrc)
{
    if (!rsrc->isQuotaLimit) {
        return;
    }
    RsrcLock lock(rsrc);
    MemStats* stats = &rsrc->memStats;
    // Idle quota is the free part plus each class's unused pin. With freeSize 10, soft pin 50 and
    // use 30, hard pin 20 and use 40, it is 10 + 20 + 0 = 30.
    CodUint64 amount = stats->freeSize + minusOrZero(stats->softMemInfo.pinSize, stats->softMemInfo.usedSize) +
                       minusOrZero(stats->hardMemInfo.pinSize, stats->hardMemInfo.usedSize);
    if (amount > 0) {
        freeSpaQuota(rsrc, amount, COD_TRUE);
    }
    stats->softMemInfo.pinSize = 0;
    publish(&stats->hardMemInfo.pinSize, 0);
    stats->freeSize = 0;
    // What remains is the quota behind the bytes in use, now that both pins and freeSize are 0.
    stats->quota = minusOrZero(stats->quota, amount);
    for (CodUint32 t = 0; t < MEM_RSRC_TYPE_NUM; t++) {
        if (stats->usedSize[t] != 0) {
            COD_LOG(COD_LOG_LEVEL_TRACE, 0, "[RSRC MEM] %s remain memory %lu", gMemTypeMethod[t].name.str,
                    static_cast<unsigned long>(stats->usedSize[t]));
        }
    }
    stats->errInfo.size = 0;
    stats->errInfo.isSoftErr = COD_FALSE;
}

// Proposes soft and hard sizes under which the last refused request could fit. It changes no limit
// or pin itself, and on COD_FALSE both outputs are left untouched.
CodBool oxiMemAdjustQuota(MemRsrc* rsrc, CodUint64* softMem, CodUint64* hardMem)
{
    if (!rsrc->isQuotaLimit) {
        return COD_FALSE;
    }
    MemErrInfo err;
    CodUint64 memLimit;
    {
        // The snapshot is copied so that the arithmetic and logging below run without the lock.
        RsrcLock lock(rsrc);
        const MemErrInfo* src = &rsrc->memStats.errInfo;
        err.size = src->size;
        err.isSoftErr = src->isSoftErr;
        err.isExcessive = src->isExcessive;
        copyUse(&err.softMemInfo, &src->softMemInfo);
        copyUse(&err.hardMemInfo, &src->hardMemInfo);
        memLimit = rsrc->memStats.memLimit;
    }
    CodUint64 h = larger(err.hardMemInfo.pinSize, err.hardMemInfo.usedSize);
    if (err.isExcessive) {
        // A soft request stopped by the resource's own limit is not answered with more hard
        // memory.
        if (err.isSoftErr) {
            return COD_FALSE;
        }
        // With a shortage of 40 and h 60, wanted is 100 and extended 150. A soft pin of 30 makes
        // 180, which fits a memLimit of 200 but not one of 170.
        CodUint64 wanted = err.size + h;
        CodUint64 extended = wanted + wanted / 2;  // x 1.5, truncated
        if (err.softMemInfo.pinSize + extended > memLimit) {
            return COD_FALSE;
        }
        *hardMem = extended;
        *softMem = err.softMemInfo.pinSize;
        COD_LOG(COD_LOG_LEVEL_INFO, 0, "[MEM RSRC] adjust to hard extend: %ld", static_cast<long>(*hardMem));
        return COD_TRUE;
    }
    *softMem = err.softMemInfo.pinSize;
    *hardMem = err.isSoftErr ? h : h + err.size;
    COD_LOG(COD_LOG_LEVEL_INFO, 0, "[MEM RSRC] adjust to hard no excessive: %ld", static_cast<long>(*hardMem));
    return COD_TRUE;
}
