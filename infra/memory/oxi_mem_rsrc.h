/*
 * oxi_mem_rsrc.h
 *    Memory quotas: a memory resource meters what one consumer takes over ten memory types.
 *
 * For the controlled types an enforced resource keeps a local quota drawn from its owner through
 * callbacks, splits use into soft memory (the columnar buffer pool, type 9) and hard memory (the
 * other controlled types), lets part of each class be pinned in advance, enforces a hard limit and a
 * soft upper bound, and offers surplus quota back. Every change of the counters is made under the
 * resource's spin lock (row SPINLOCK_RSRC_MEM); the owner's callbacks run with that lock held and
 * must not call back into the same resource.
 */
#ifndef OXI_MEM_RSRC_H
#define OXI_MEM_RSRC_H

#include "oxi_types.h"
#include "lock/oxi_spinlock.h"

COD_EXTERN_C_BEGIN

typedef enum EnMemRsrcType {
    MEM_RSRC_OTHERS = 0,
    MEM_RSRC_VM_BUFFER = 1,
    MEM_RSRC_LARGER_POOL = 2,
    MEM_RSRC_APP_POOL = 3,
    MEM_RSRC_JOB_POOL = 4,
    MEM_RSRC_DC_POOL = 5,
    MEM_RSRC_SHARE_POOL = 6,
    MEM_RSRC_WORKER_AREA = 7,
    MEM_RSRC_PQ_POOL = 8,
    MEM_RSRC_COLUMNAR_VM_BUFFER = 9,
} MemRsrcType;

#define MEM_RSRC_TYPE_NUM 10

/* One row of gMemTypeMethod. */
typedef struct StMemTypeMethod {
    MemRsrcType type;
    CodBool isSupportCtrl;
    CodText name;
} MemTypeMethod;

/* Indexed by MemRsrcType; constant. */
OXI_EXPORT extern const MemTypeMethod gMemTypeMethod[MEM_RSRC_TYPE_NUM];

/* A class holds quota for the larger of the two. */
typedef struct StUseMemInfo {
    volatile CodUint64 usedSize;
    volatile CodUint64 pinSize;
} UseMemInfo;

/* Snapshot of the last refusal. */
typedef struct StMemErrInfo {
    CodUint64 size;      /* bytes that were missing */
    CodBool isSoftErr;   /* the refusal was for soft memory */
    CodBool isExcessive; /* a limit refused, not a shortage of the owner's quota */
    UseMemInfo softMemInfo;
    UseMemInfo hardMemInfo;
} MemErrInfo;

typedef struct StMemStats {
    UseMemInfo softMemInfo;
    UseMemInfo hardMemInfo;
    CodUint64 quota;           /* held from the owner (private part included) */
    CodUint64 freeSize;        /* of quota, given to no class */
    CodDouble softUpperBound;  /* fraction of memLimit soft memory may reach */
    CodUint64 memLimit;        /* hard limit of quota */
    CodUint64 memPrivate;      /* quota up to this is granted without asking and never offered back */
    CodUint64 totalUseSize;    /* over the controlled types */
    CodUint64 maxTotalUseSize;
    CodUint64 usedSize[MEM_RSRC_TYPE_NUM];
    MemErrInfo errInfo;
} MemStats;

/* Grants at least minSize, at most maxSize, aiming at targetSize; -1 refuses. */
typedef CodResult (*RsrcAllocSpaQuota)(CodPointer handler, CodUint64 minSize, CodUint64 targetSize,
                                       CodUint64 maxSize, CodUint64* grantedSize);
/* True when the owner took size back. */
typedef CodBool (*RsrcFreeSpaQuota)(CodPointer handler, CodUint64 size, CodBool force);
typedef void (*RsrcExceedMemLimit)(CodPointer handler);
typedef void (*RsrcSetMaxUseMemory)(CodPointer handler, CodUint64 maxUseMemory);

typedef struct StMemRsrc {
    SpinLock lock;
    CodPointer handler; /* handed to every callback */
    RsrcAllocSpaQuota allocSpaQuota;
    RsrcFreeSpaQuota freeSpaQuota;
    RsrcExceedMemLimit exceedLimit;
    RsrcSetMaxUseMemory setMaxUseMemory;
    MemStats memStats;
    CodBool isQuotaLimit; /* quotas are enforced */
} MemRsrc;

/* Zeroes and fills the record; error 6 when the handler or a callback is missing. */
OXI_EXPORT CodResult oxiMemRsrcInit(MemRsrc* rsrc, CodPointer handler, RsrcAllocSpaQuota allocSpaQuota,
                                    RsrcFreeSpaQuota freeSpaQuota, RsrcExceedMemLimit exceedLimit,
                                    RsrcSetMaxUseMemory setMaxUseMemory, CodBool isQuotaLimit);
/* Sets the limits of an enforced resource; nothing for one that is not enforced. */
OXI_EXPORT void oxiMemRsrcSetMemLimit(MemRsrc* rsrc, CodUint64 memLimit, CodUint64 memPrivate,
                                      CodDouble softUpperBound);

OXI_EXPORT CodUint64 oxiMemRsrcGetMemLimit(const MemRsrc* rsrc);
OXI_EXPORT CodUint64 oxiMemRsrcGetMemPrivate(const MemRsrc* rsrc);
OXI_EXPORT CodUint64 oxiMemRsrcGetHardMemPinSize(const MemRsrc* rsrc);
OXI_EXPORT CodBool oxiMemErrorIsExcessive(const MemRsrc* rsrc);
/* Bytes in use over the controlled types. */
OXI_EXPORT CodUint64 oxiMemRsrcGetCurrUsed(MemRsrc* rsrc);
OXI_EXPORT CodUint64 oxiMemRsrcGetCurrQuota(MemRsrc* rsrc);
OXI_EXPORT CodUint64 oxiMemRsrcGetMaxUsed(MemRsrc* rsrc);
/* The ten per-type use counters into sizes. */
OXI_EXPORT void oxiMemRsrcGetUseSizes(MemRsrc* rsrc, CodUint64* sizes);

/* Name of a memory type ("other memory" for a value outside the table). */
OXI_EXPORT const CodChar* oxiMemRsrcTypeName(MemRsrcType type);
OXI_EXPORT CodBool oxiMemRsrcIsSupportCtrl(MemRsrcType type);

/* Charges between minSize and targetSize bytes of a type; *realSize is what was charged. */
OXI_EXPORT CodResult oxiMemRsrcAllocSpaQuotaEx(MemRsrc* rsrc, MemRsrcType type, CodUint64 minSize,
                                               CodUint64 targetSize, CodUint64* realSize);
/* Charges exactly size bytes; errors 8413 (a limit) and 8419 (the owner refused). */
OXI_EXPORT CodResult oxiMemRsrcAllocSpaQuota(MemRsrc* rsrc, MemRsrcType type, CodUint64 size);
/* Gives size bytes of a type back; nothing when fewer are recorded in use. */
OXI_EXPORT void oxiMemRsrcFreeSpaQuota(MemRsrc* rsrc, MemRsrcType type, CodUint64 size);
/* Pins size more bytes of a class in advance. */
OXI_EXPORT CodResult oxiMemRsrcQuotaPinAlloc(MemRsrc* rsrc, CodBool isSoft, CodUint64 size);
/* Sets the soft pin to size; a failed raise is logged and cleared. */
OXI_EXPORT void oxiMemRsrcSpecifySoftPinSize(MemRsrc* rsrc, CodUint64 size);
/* Gives all quota back and zeroes every counter. */
OXI_EXPORT void oxiMemRsrcQuotaRelease(MemRsrc* rsrc);
/* Gives back what no class uses (free quota and pins not in use); use per type stays. */
OXI_EXPORT void oxiMemRsrcQuotaClear(MemRsrc* rsrc);
/* Proposes new soft and hard limits after a refusal; false when there is nothing to propose. */
OXI_EXPORT CodBool oxiMemAdjustQuota(MemRsrc* rsrc, CodUint64* softMem, CodUint64* hardMem);

COD_EXTERN_C_END

#endif /* OXI_MEM_RSRC_H */
