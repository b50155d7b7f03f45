/*
 * oxi_algorithm.h
 *    Binary searches over caller-defined member sets, an iterative quick sort with random pivots,
 *    rounding and power-of-two arithmetic, random numbers, and runs of set or clear bits.
 *
 * Bitmaps are arrays of 64-bit words; bit i is bit (i mod 64), from the lowest, of word i / 64.
 * The arithmetic helpers never wrap: a result that does not fit is given as 0.
 */
#ifndef OXI_ALGORITHM_H
#define OXI_ALGORITHM_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#define COD_INVALID_INDEX 0xFFFFFFFFu

typedef struct StCodBsMemberSet {
    CodPointer owner;
    CodPointer* items; /* what the comparison understands */
    CodUint32 count;
} CodBsMemberSet;

/* Order of the target against member index: below 0 before it, 0 equal, above 0 after it. */
typedef CodInt32 (*CodBsCompare)(const CodBsMemberSet* memberSet, const void* target, CodUint32 index);

/* A range of element indexes, both ends included. */
typedef struct StSortRange {
    CodUint32 start;
    CodUint32 end;
} SortRange;

/* Order of element against pivot into *order; -1 fails the sort. */
typedef CodResult (*DictValueCmp)(CodPointer aux, const void* element, const void* pivot, CodInt32* order);
typedef CodResult (*CodSortDictPart)(CodPointer array, CodUint32 size, CodUint32 left, CodUint32 right, CodPointer aux,
                                     DictValueCmp cmpProc, CodUint32* partitionIndex);

typedef int (*CodQsortCompare)(const void* a, const void* b, void* arg);

/* ---- searching ---- */

/*
 * Index of a member equal to target, or COD_INVALID_INDEX. A non-null location receives the found
 * index or else the insertion point.
 */
OXI_EXPORT CodUint32 codBinarySearch(const CodBsMemberSet* memberSet, const void* target, CodBsCompare compare,
                                     CodUint32* location);
/*
 * Index of the last member that target does not sort before, or COD_INVALID_INDEX when it sorts
 * before the first member (or the set is empty).
 */
OXI_EXPORT CodUint32 codBinarySearchLowerBound(const CodBsMemberSet* memberSet, const void* target,
                                               CodBsCompare compare);

/* ---- sorting ---- */

/*
 * Sorts valueCount elements of size bytes in place, not stable. rangeStack holds at least
 * valueCount / 2 + 1 ranges; sortPartProc null means codSortDictPartition. A failing comparison
 * fails the sort (-1) and leaves the array partly sorted.
 */
OXI_EXPORT CodResult codDictionaryQuickSort(CodPointer array, CodUint32 size, SortRange* rangeStack,
                                            CodUint32 valueCount, CodSortDictPart sortPartProc, CodPointer aux,
                                            DictValueCmp cmpProc);
/* Partitions elements left to right around a random pivot; its final index into *partitionIndex. */
OXI_EXPORT CodResult codSortDictPartition(CodPointer array, CodUint32 size, CodUint32 left, CodUint32 right,
                                          CodPointer aux, DictValueCmp cmpProc, CodUint32* partitionIndex);
/* The C library's reentrant quick sort. */
OXI_EXPORT void codQsort(CodPointer array, CodSize count, CodSize size, CodQsortCompare compareFunc, CodPointer arg);

/* ---- arithmetic ---- */

/* True for 1, 2, 4, ...; false for 0. */
OXI_EXPORT CodBool codIsPowerOf2(CodUint64 number);
/* Smallest power of two not below n (n itself when it is one); 0 for 0 and above 2^31. */
OXI_EXPORT CodUint32 codMinPowerOf2(CodUint32 n);
/* Largest power of two not above upperLimit, as codMinPowerOf2(upperLimit / 2 + 1). */
OXI_EXPORT CodUint32 codMaxPowerOf2(CodUint32 upperLimit);
/* num rounded up to a multiple of factor (a power of two); 0 for factor 0 or when it does not fit. */
OXI_EXPORT CodUint64 codRoundUpToPowerOf2(CodUint64 num, CodUint64 factor);
/* num / factor rounded up; 0 for factor 0. */
OXI_EXPORT CodUint32 codRoundDiv(CodUint32 num, CodUint32 factor);
OXI_EXPORT CodUint64 codRoundDivUint64(CodUint64 num, CodUint64 factor);

/* ---- random numbers ---- */

/* Seeds *seedPtr with the current time (microseconds, low 32 bits). */
OXI_EXPORT void codRandomize(CodUint32* seedPtr);
/* One linear congruential step: seed = seed x 134775813 + 1; returns the new seed. */
OXI_EXPORT CodUint32 codRandom(CodUint32* seedPtr);
/* A time-seeded step, for choices that need no secrecy (pivots, start slots). */
OXI_EXPORT CodUint32 codRandUint32(void);
/* codRandUint32() / 4294967295.0. */
OXI_EXPORT CodDouble codRandDouble(void);
/* 32 bits from the kernel's random source (getrandom). */
OXI_EXPORT CodUint32 codRandomGetUint32(void);

/* ---- bit runs ---- */

/*
 * From bit begin on, the first set bit into *leadingPos and the length of the run of set bits
 * starting there (across words, up to the end of qwordNum words); 0 and *leadingPos untouched
 * when no set bit follows.
 */
OXI_EXPORT CodUint32 codGetLeadingOne(const CodUint64* bitmap, CodUint32 qwordNum, CodUint32 begin,
                                      CodUint32* leadingPos);
/* The same for clear bits. */
OXI_EXPORT CodUint32 codGetLeadingZero(const CodUint64* bitmap, CodUint32 qwordNum, CodUint32 begin,
                                       CodUint32* leadingPos);
/*
 * codGetLeadingOne over a byte array of valueCount bits whose last word may be partial (bits from
 * valueCount on never count); *firstPos is valueCount when no set bit follows.
 */
OXI_EXPORT CodUint32 codGetLeadingOneUnaligned(const CodUint8* bitmap, CodUint32 valueCount, CodUint32 beginPos,
                                               CodUint32* firstPos);

COD_EXTERN_C_END

#endif /* OXI_ALGORITHM_H */
