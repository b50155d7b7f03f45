/*
 * oxi_mem_size_class.cpp
 *    Builds the size classes and the lookup tables of the thread-caching allocator.
 */
#include "memory/tc_alloc/oxi_mem_size_class.h"

#include <cstring>

// Derives every size class from one formula and turns the finished classes into the arrays that
// map sizes and ids to each other. mSizeClassStartup calls mSizeClassInit once per class, in
// rising size order, then fills the arrays from the result. That order matters: the running maxima
// in data are simply overwritten by each class that qualifies. The two rounding functions read the
// page-size array, so they need startup to have run.
CodUint64 gId2SizeTab[MEM_SIZE_CLASS_COUNT + 1];
CodUint8 gSize2IdLookupTab[257];
CodUint64 gPageSizeId2SizeTab[MEM_PAGE_SIZE_COUNT + 1];
CodUint8 gId2PageSizeIdCeilTab[MEM_SIZE_CLASS_COUNT];

namespace {

CodUint64 gcd(CodUint64 a, CodUint64 b)
{
    while (b != 0) {
        CodUint64 t = a % b;
        a = b;
        b = t;
    }
    return a;
}

}  // namespace

void mSizeClassInit(MemSizeClassData* data, CodUint8 id, CodUint32 maxLookupLg, CodUint32 pageLg,
                    CodUint32 groupLg, CodUint32 baseLg, CodUint32 deltaLg, CodUint32 deltaId)
{
    MemSizeClass* sc = &data->sizeClasses[id];
    std::memset(sc, 0, sizeof(*sc));
    sc->id = id;
    sc->baseLg = (CodUint8)baseLg;
    sc->deltaLg = (CodUint8)deltaLg;
    sc->deltaId = (CodUint8)deltaId;
    // With baseLg 6, deltaLg 4 and deltaId 1 this gives 64 + 16 = 80.
    CodUint64 size = (1ull << baseLg) + (CodUint64)deltaId * (1ull << deltaLg);
    CodUint64 page = 1ull << pageLg;
    sc->size = size;
    sc->isPageSize = (size % page) == 0;
    if (size < (1ull << (groupLg + pageLg))) {
        sc->isBin = COD_TRUE;
        // Least common multiple, so regions fill whole pages with no tail: for 48 the divisor is
        // 16, giving 3 x 4096 = 12288 bytes, 256 regions and 4 bitmap words.
        sc->slabSize = size / gcd(size, page) * page;
        sc->slabPages = (CodUint32)(sc->slabSize / page);
        sc->regionCount = (CodUint32)(sc->slabSize / size);
        sc->bitmapSize = (sc->regionCount + 63) / 64;
        data->smallMaxSize = size;
        data->largeMinLg = baseLg + 1;
        data->largeMinSize = 1ull << (baseLg + 1);
        data->binCount++;
    }
    if (size <= (1ull << maxLookupLg)) {
        sc->canLookup = COD_TRUE;
        data->lookupMaxSize = size;
        data->lookupBins++;
    }
    if (sc->isPageSize) {
        data->pageSizeCount++;
    }
    data->sizeClassCount++;
    data->largeMaxSize = size;
}

void mSizeClassStartup(MemSizeClassData* data)
{
    std::memset(data, 0, sizeof(*data));
    const CodUint32 maxLookupLg = 12;
    const CodUint32 pageLg = 12;
    const CodUint32 groupLg = 2;
    CodUint32 id = 0;
    // 16, 32, 48 and 64: quarter steps below 64 would be finer than 16 bytes.
    for (CodUint32 d = 0; d < 4; d++) {
        mSizeClassInit(data, (CodUint8)id++, maxLookupLg, pageLg, groupLg, 4, 4, d);
    }
    for (CodUint32 baseLg = 6; baseLg <= 62; baseLg++) {
        // The last doubling stops at 7 x 2^60, as a fourth step would reach 2^63.
        CodUint32 last = baseLg == 62 ? 3 : 4;
        for (CodUint32 d = 1; d <= last; d++) {
            mSizeClassInit(data, (CodUint8)id++, maxLookupLg, pageLg, groupLg, baseLg, baseLg - 2, d);
        }
    }
    data->tinyMaxLg = 4;

    CodUint32 psz = 0;
    std::memset(gId2PageSizeIdCeilTab, 0, sizeof(gId2PageSizeIdCeilTab));
    for (CodUint32 i = 0; i < MEM_SIZE_CLASS_COUNT; i++) {
        const MemSizeClass* sc = &data->sizeClasses[i];
        gId2SizeTab[i] = sc->size;
        if (sc->isPageSize) {
            gId2PageSizeIdCeilTab[i] = (CodUint8)psz;
            gPageSizeId2SizeTab[psz++] = sc->size;
        }
    }
    gId2SizeTab[MEM_SIZE_CLASS_COUNT] = MEM_LARGE_MAX_SIZE + MEM_PAGE_SIZE;
    gPageSizeId2SizeTab[MEM_PAGE_SIZE_COUNT] = MEM_LARGE_MAX_SIZE + MEM_PAGE_SIZE;
    CodUint32 cls = 0;
    // Entry i holds the first class of at least 16 x i bytes: entry 9 (144) gives class 8 (160).
    // Thresholds only rise, so cls never steps back.
    for (CodUint32 i = 0; i <= 256; i++) {
        while (data->sizeClasses[cls].size < 16ull * i) {
            cls++;
        }
        gSize2IdLookupTab[i] = (CodUint8)cls;
    }
    data->isInited = COD_TRUE;
}

CodUint64 mSize2PageSizeFloor(CodUint64 size)
{
    // Below one page mPageSizeIndex would compute 0 - 1 and wrap.
    if (size < MEM_PAGE_SIZE) {
        return size;
    }
    return gPageSizeId2SizeTab[mPageSizeIndex(size)];
}

CodUint64 mSize2PageSizeCeil(CodUint64 size)
{
    if (size <= MEM_PAGE_SIZE) {
        return MEM_PAGE_SIZE;
    }
    if (size > MEM_LARGE_MAX_SIZE) {
        return gPageSizeId2SizeTab[MEM_PAGE_SIZE_COUNT];
    }
    CodUint32 idx = mPageSizeIndex(size);
    // The index is that of the floor class: 20000 finds 16384 at index 3, which is too small, so
    // index 4 gives 20480.
    return gPageSizeId2SizeTab[idx] < size ? gPageSizeId2SizeTab[idx + 1] : gPageSizeId2SizeTab[idx];
}
