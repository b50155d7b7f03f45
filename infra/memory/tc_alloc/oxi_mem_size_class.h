/*
 * oxi_mem_size_class.h
 *    Size classes of the thread-caching allocator: 231 classes from 16 bytes to 7 x 2^60, four
 *    per doubling, and the tables that map sizes to classes and classes to sizes.
 *
 * The tables are written once by mSizeClassStartup, before any allocation, and only read
 * afterwards. Classes 0 to 34 are cut from slabs; the others are runs of whole 4096-byte pages.
 */
#ifndef OXI_MEM_SIZE_CLASS_H
#define OXI_MEM_SIZE_CLASS_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#define MEM_PAGE_LG 12
#define MEM_PAGE_SIZE ((CodUint64)4096)
#define MEM_SIZE_CLASS_COUNT 231
#define MEM_BIN_COUNT 35
#define MEM_PAGE_SIZE_COUNT 199
#define MEM_LOOKUP_MAX_SIZE 4096
#define MEM_LARGE_MIN_SIZE ((CodUint64)16384)
#define MEM_LARGE_MAX_SIZE ((CodUint64)0x7000000000000000ull)
/* The id of a size that has no class; also the class of a plain page run. */
#define MEM_SIZE_ID_NONE 231
/* First class served from runs of an area; first class taken from the base directly. */
#define MEM_FIRST_LARGE_ID 35
#define MEM_FIRST_HUGE_ID 64
#define MEM_LARGE_CLASS_COUNT (MEM_SIZE_CLASS_COUNT - MEM_FIRST_LARGE_ID)

typedef struct StMemSizeClass {
    CodUint8 id;
    CodUint8 baseLg;
    CodUint8 deltaLg;
    CodUint8 deltaId;
    CodBool isPageSize; /* a multiple of 4096 */
    CodBool isBin;      /* below 16384: cut from slabs */
    CodBool canLookup;  /* at most 4096: one table lookup */
    CodUint64 size;
    CodUint64 slabSize; /* bin classes: least common multiple of size and 4096 */
    CodUint32 slabPages;
    CodUint32 regionCount;
    CodUint32 bitmapSize; /* 64-bit words, at most 4 */
    CodUint32 shardsCount;
} MemSizeClass;

typedef struct StMemSizeClassData {
    CodUint32 lookupBins;
    CodUint32 binCount;
    CodUint32 sizeClassCount;
    CodUint32 pageSizeCount;
    CodUint32 tinyMaxLg;
    CodUint32 largeMinLg;
    CodUint64 lookupMaxSize;
    CodUint64 smallMaxSize;
    CodUint64 largeMinSize;
    CodUint64 largeMaxSize;
    CodBool isInited;
    MemSizeClass sizeClasses[MEM_SIZE_CLASS_COUNT];
} MemSizeClassData;

OXI_EXPORT extern CodUint64 gId2SizeTab[MEM_SIZE_CLASS_COUNT + 1];
OXI_EXPORT extern CodUint8 gSize2IdLookupTab[257];
OXI_EXPORT extern CodUint64 gPageSizeId2SizeTab[MEM_PAGE_SIZE_COUNT + 1];
OXI_EXPORT extern CodUint8 gId2PageSizeIdCeilTab[MEM_SIZE_CLASS_COUNT];

/* Builds the classes into data and fills the four exported tables; the same every call. */
OXI_EXPORT void mSizeClassStartup(MemSizeClassData* data);
/* Fills class id of data (size = 2^baseLg + deltaId x 2^deltaLg) and grows data's counters. */
OXI_EXPORT void mSizeClassInit(MemSizeClassData* data, CodUint8 id, CodUint32 maxLookupLg, CodUint32 pageLg,
                               CodUint32 groupLg, CodUint32 baseLg, CodUint32 deltaLg, CodUint32 deltaId);
/* The largest page-size class not above size; sizes below 4096 come back unchanged. */
OXI_EXPORT CodUint64 mSize2PageSizeFloor(CodUint64 size);
/* The smallest page-size class not below size; beyond the largest class the sentinel. */
OXI_EXPORT CodUint64 mSize2PageSizeCeil(CodUint64 size);

static inline CodUint32 mFloorLog2(CodUint64 x)
{
    return 63u - (CodUint32)__builtin_clzll(x);
}

/* The first classes are 16 bytes apart from 16 up: their ids and sizes are a shift away, so that
 * the smallest and most frequent blocks do without the tables, whose loads the allocation's
 * later loads wait for. */
#define MEM_LINEAR_CLASS_COUNT 8
#define MEM_LINEAR_MAX_SIZE ((CodUint64)128)

/* The class of size; MEM_SIZE_ID_NONE above the largest class (never a wrapped id). */
static inline CodUint32 mSize2Id(CodUint64 size)
{
    if (COD_LIKELY(size <= MEM_LINEAR_MAX_SIZE)) {
        /* 0 takes the first class, as the lookup table's first entry says. */
        return (CodUint32)((size - (size != 0)) >> 4);
    }
    if (COD_LIKELY(size <= MEM_LOOKUP_MAX_SIZE)) {
        return gSize2IdLookupTab[(size + 15) >> 4];
    }
    if (COD_UNLIKELY(size > MEM_LARGE_MAX_SIZE)) {
        return MEM_SIZE_ID_NONE;
    }
    CodUint32 lg = mFloorLog2(size - 1);
    return (CodUint32)(((size - 1) >> (lg - 2)) & 3) + 4 * lg - 20;
}

static inline CodUint64 mSizeFromId(CodUint32 id)
{
    return COD_LIKELY(id < MEM_LINEAR_CLASS_COUNT) ? ((CodUint64)id + 1) << 4 : gId2SizeTab[id];
}

/* Index among the page-size classes of the floor class of an extent of size bytes (>= 4096). */
static inline CodUint32 mPageSizeIndex(CodUint64 size)
{
    if (size < MEM_LARGE_MIN_SIZE) {
        return (CodUint32)(size >> MEM_PAGE_LG) - 1;
    }
    if (size > MEM_LARGE_MAX_SIZE - 1) {
        return MEM_PAGE_SIZE_COUNT - 1;
    }
    CodUint32 lg = mFloorLog2(size);
    return (CodUint32)((size >> (lg - 2)) & 3) + 4 * lg - 53;
}

COD_EXTERN_C_END

#endif /* OXI_MEM_SIZE_CLASS_H */
