/*
 * oxi_filter_range.h
 *    One range of a column filter evaluated over a block, over a zone map (the minima and maxima of
 *    a run of blocks) and over a single value; and, for sorted blocks and sorted zone maps, the
 *    narrowing of scan-range sets by bisection, their union and their bitmap.
 *
 * Zone-map values of byte types may be cut to their first 128 bytes: a block that may hold a match
 * is never dropped, and a block is counted covered only when every value surely matches.
 */
#ifndef OXI_FILTER_RANGE_H
#define OXI_FILTER_RANGE_H

#include "oxi_types.h"
#include "filter/oxi_filter.h"
#include "memory/oxi_allocator.h"
#include "number/oxi_number_data.h"
#include "variant/var_variant.h"

COD_EXTERN_C_BEGIN

/* The longest prefix of a byte value a zone map keeps. */
#define COD_ZONE_MAP_PREFIX 128

/* One section ready for evaluation: right is tested on min, left on max. */
typedef struct StFilterParam {
    CodRangeValue* left;
    CodFilterOp leftOp;
    CodRangeValue* right;
    CodFilterOp rightOp;
    CodFilterVector* min;
    CodFilterVector* max;
} FilterParam;

typedef struct StBitmapParam {
    CodUint32 bitmapWordsNum;
    CodUint64* resultBitmap;
} BitmapParam;

/* Bit i set when value i of the block lies in the range. Temporary bitmaps come from stack. */
OXI_EXPORT CodResult filterValues(CodFilterOpProc* opProc, CodStackAllocator* stack, CodFilterRange* range,
                                  CodFilterVector* vector, CodUint32 bitmapWordsNum, CodUint64* resultBitmap);
/* Bit b set when block b may hold a value of the range. */
OXI_EXPORT CodResult filterZoneMap(CodFilterOpProc* opProc, CodStackAllocator* stack, CodFilterRange* range,
                                   CodFilterVector* blockMin, CodFilterVector* blockMax, BitmapParam* bpParam);
/* Bit b set when every value of block b lies in the range. */
OXI_EXPORT CodResult filterCoverZoneMap(CodFilterOpProc* opProc, CodStackAllocator* stack, CodFilterRange* range,
                                        CodFilterVector* blockMin, CodFilterVector* blockMax, BitmapParam* bpParam);
/* *isMatch true when the value satisfies at least one range of filter (the first match ends it). */
OXI_EXPORT CodResult filterDefault(CodFilterOpProc* opProc, Variant* value, CodColumnFilter* filter,
                                   CodStackAllocator* stackAllocator, ColumnAttr attr, CodBool* isMatch);

/* ---- sorted blocks and scan ranges ---- */

#define COD_FILTER_SCAN_RANGE_MAX 8

/* The value (or block) indexes begin to end - 1. */
typedef struct StCodFilterScanRange {
    CodUint32 begin;
    CodUint32 end;
} CodFilterScanRange;

/* Ascending by begin, never overlapping. */
typedef struct StCodFilterScanRangeSet {
    CodFilterScanRange ranges[COD_FILTER_SCAN_RANGE_MAX];
    CodUint32 rangeCount;
} CodFilterScanRangeSet;

typedef enum EnBSProcType {
    BS_ASC_LB = 0,  /* first value not below the scalar */
    BS_ASC_RB = 1,  /* first value above it */
    BS_DESC_LB = 2, /* first value not above it */
    BS_DESC_RB = 3, /* first value below it */
    BS_TYPE_BUTT = 4,
} BSProcType;

/* The bound's index in [left, right] of the decoded block; right when there is none. */
typedef CodUint32 (*SpecVectorBSProc)(const CodFilterVector* vector, const CodUint8* value, CodInt32 valueLen,
                                      CodUint32 left, CodUint32 right);

/* Four searches each, in BSProcType order. */
OXI_EXPORT extern const SpecVectorBSProc gPlainI32BSProc[BS_TYPE_BUTT];
OXI_EXPORT extern const SpecVectorBSProc gPlainU32BSProc[BS_TYPE_BUTT];
OXI_EXPORT extern const SpecVectorBSProc gPlainI64BSProc[BS_TYPE_BUTT];
OXI_EXPORT extern const SpecVectorBSProc gPlainU64BSProc[BS_TYPE_BUTT];
OXI_EXPORT extern const SpecVectorBSProc gPlainF32BSProc[BS_TYPE_BUTT];
OXI_EXPORT extern const SpecVectorBSProc gPlainF64BSProc[BS_TYPE_BUTT];
OXI_EXPORT extern const SpecVectorBSProc gPlainI128BSProc[BS_TYPE_BUTT];
OXI_EXPORT extern const SpecVectorBSProc gPlainNumberBSProc[BS_TYPE_BUTT];
OXI_EXPORT extern const SpecVectorBSProc gPlainFixedBytesBSProc[BS_TYPE_BUTT];
OXI_EXPORT extern const SpecVectorBSProc gPlainVarBytesBSProc[BS_TYPE_BUTT];
/* By storage type; NULL where a plain block of the type cannot be searched. */
OXI_EXPORT extern const SpecVectorBSProc* const gPlainSortBsProc[TYPE_BUTT];

/* A plain block of a storage type with searches. */
OXI_EXPORT CodBool canBlockBsFilter(CosCodecMeta* codecMeta);
/* Narrows every interval to the values of the sorted block that lie in the range. */
OXI_EXPORT CodResult filterSortedValues(const CodFilterRange* range, CodFilterVector* vector,
                                        CodFilterScanRangeSet* scanRange);
/* Narrows to the blocks of a sorted zone map that may hold a value of the range. */
OXI_EXPORT CodResult filterSortedBlocks(CodFilterRange* range, CodFilterVector* blockMin, CodFilterVector* blockMax,
                                        CodFilterScanRangeSet* scanRange);
OXI_EXPORT CodResult filterSortedBlocksBySection(const CodRangeValue* left, const CodRangeValue* right,
                                                 CodFilterVector* blockMin, CodFilterVector* blockMax,
                                                 CodFilterScanRangeSet* scanRange);
/* Narrows to the blocks all of whose values lie in the range. */
OXI_EXPORT CodResult filterCoverSortedBlocks(CodFilterRange* range, CodFilterVector* blockMin,
                                             CodFilterVector* blockMax, CodFilterScanRangeSet* scanRange);
/* left becomes the union of both sets, merged so that no two intervals overlap or touch. */
OXI_EXPORT void filterScanRangeOr(CodFilterScanRangeSet* left, const CodFilterScanRangeSet* right);
/* Clears bitmapWords words and sets the bit of every index of every interval. */
OXI_EXPORT void filterScanRange2Bitmap(const CodFilterScanRangeSet* scanRange, CodUint64* bitmap,
                                       CodUint32 bitmapWords);

COD_EXTERN_C_END

#endif /* OXI_FILTER_RANGE_H */
