/*
 * oxi_filter.h
 *    Column predicate filters: the ranges a scan pushes down per column, the scan filter that holds
 *    their copies, the block vector through which every evaluation reads an encoded column block,
 *    and the dispatch that compares every value of a block with one scalar into a result bitmap.
 *
 * Result bitmap: 64-bit words, value i at bit (i mod 64) of word (i / 64); bits from the value
 * count on are not part of the result. Numbers are given as ColPlainNumber (number_data).
 */
#ifndef OXI_FILTER_H
#define OXI_FILTER_H

#include "oxi_types.h"
#include "bitops/oxi_bitvec.h"
#include "memory/oxi_allocator.h"
#include "number/oxi_number_data.h"
#include "utils/oxi_simd.h"
#include "variant/var_defs.h"

COD_EXTERN_C_BEGIN

#define COD_FILTER_MAX_RANGES 16
#define COD_FILTER_MAX_COLUMNS 32

/* ---- ranges and the scan filter ---- */

/* One bound. An infinite bound's value and length are not read; a null bound matches nothing. */
typedef struct StCodRangeValue {
    CodUint8* value; /* the value form of the column's storage type */
    CodUint32 length;
    CodBool closed; /* the bound itself belongs to the range */
    CodBool infinite;
    CodBool null;
    CodBool reserve;
} CodRangeValue;

typedef enum EnCodRangeType {
    COS_RANGE_POINT = 0,   /* column = values[0] */
    COS_RANGE_SECTION = 1, /* values[0] (left) to values[1] (right); at least one bound finite */
    COS_RANGE_LIST = 2,    /* reserved: refused everywhere */
} CodRangeType;

/* The values follow the header in the same memory. */
typedef struct StCodFilterRange {
    CodRangeType type;
    CodUint32 count;
    CodRangeValue values[];
} CodFilterRange;

typedef struct StCodFilterColDef {
    StorageDataType dataType;
    CodUint8 precision;
    CodInt8 scale; /* COL_NUMBER_NO_SCALE for a number without fixed scale */
} CodFilterColDef;

/* One column's ranges, ORed. items[0 .. eqCount - 1] are the POINTs, then the SECTIONs. */
typedef struct StCodColumnFilter {
    CodUint16 columnId;
    CodUint16 count;
    CodUint16 eqCount;
    CodBool pushOnly;   /* stored for the server only */
    CodBool isAccurate; /* the ranges decide the column's predicate exactly */
    CodBool hasIsNull;  /* set by the server; a column with no range left matches through it */
    CodFilterRange* items[COD_FILTER_MAX_RANGES]; /* own copies, one allocation each */
} CodColumnFilter;

typedef enum EnCodFilterMode {
    COD_FILTER_NONE = 0,  /* nothing may be pushed */
    COD_FILTER_BLOCK = 1, /* whole blocks are selected; the server checks every row */
    COD_FILTER_ROW = 2,
} CodFilterMode;

/* The column filters of one scan, ANDed; everything belongs to allocator. */
typedef struct StCodScanFilter {
    CodMemAllocator* allocator;
    CodUint16 count;
    CodFilterMode filterMode; /* fixed at creation */
    CodBool mismatched;       /* some column matches no row: only ever set */
    CodColumnFilter items[COD_FILTER_MAX_COLUMNS]; /* in the order their columns were first set */
} CodScanFilter;

/* One column's building request; the ranges stay the caller's. */
typedef struct StColumnFilterAssist {
    CodScanFilter* filter;
    CodUint16 columnId;
    CodFilterColDef* def;
    CodFilterRange** ranges;
    CodUint32 size;
    CodBool pushOnly;
} ColumnFilterAssist;

/* ---- block metadata and the block vector ---- */

typedef enum EnCodecType {
    CODEC_PLAIN = 0,
    CODEC_DICT_AUX = 1,
    CODEC_DICT_PLAIN = 2,
    CODEC_DICT = 3,
    CODEC_BIT_RLE_HYBRID = 4,
    CODEC_BOOL = 5,
    CODEC_NUMBER = 6,
    CODEC_AUTO = 7,
    CODEC_BUTT = 8,
} CosCodecType;

typedef struct StCosTypeInfo {
    CosCodecType codecType;
    StorageDataType dataType;
    CodUint32 bytesPerValue; /* 0 for values of varying width */
    CodInt8 scale;
    CodUint8 precision;
} CosTypeInfo;

typedef struct StCosCodecMeta {
    CosTypeInfo typeInfo;
    CodUint32 valueCount;
    CodUint32 decodeSize;
    CodUint32 encodeSize;
    CodUint32 valueHint;
} CosCodecMeta;

/* The server's memory slice of an extent; opaque here. */
typedef struct StCosMemSlice CosMemSlice;

/*
 * Decoded values. Fixed width w: value i at data + i * w; varying width: data[offsets[i]] up to
 * data[offsets[i + 1]]. Booleans are one bit per value as in the result bitmap.
 */
typedef struct StCosVector {
    CodUint32* offsets;
    CodUint8* data;
    CodUint8** varValues;
    CodUint16* valueLen;
} CosVector;

typedef struct StCosDecodeResult {
    CodBool isRefCache;
    CosCodecMeta meta;
    CosVector vector;
} CosDecodeResult;

typedef struct StCosDecodeAssist {
    CosCodecMeta* meta;
    CosMemSlice* extentData;
    CodUint64* validBitmap;
    CodUint32 blockOffset;
    CodUint32 valueNum;
} CosDecodeAssist;

typedef CodResult (*DecodeBlock)(CodStackAllocator* stack, CodPointer memCtx, CodPointer aux, CosDecodeAssist* assist,
                                 CodBool flag, StorageDataType dataType, CosDecodeResult* result);
typedef CodUint32 (*GetDictionaryDataType)(CodPointer aux);
typedef CodUint32 (*NumberEncodeLen)(CosCodecMeta* meta);
typedef CodUint8* (*GetSliceRawPtr)(CosMemSlice* slice);

typedef struct StCosDecodeContext {
    CodPointer handler;
    CodStackAllocator* stack;
    CodPointer memCtx;
    DecodeBlock decodeBlock;
    GetDictionaryDataType getDictionaryDataType;
    NumberEncodeLen numberEncodeLen;
    GetSliceRawPtr getSliceRawPtr;
} CosDecodeContext;

/* decodeResultFlag bits. */
#define COD_FILTER_VECTOR_DECODED 0x2u /* decodeResult holds the decoded block */
#define COD_FILTER_VECTOR_ASC 0x10u    /* values sorted ascending (clear: descending) */

/* One column block as the server hands it over; the server owns it. */
typedef struct StCodFilterVector {
    CodPointer aux;
    CosCodecMeta* meta;
    CosMemSlice* extentData;
    CodUint32 blockOffset;
    CodUint32 decodeResultFlag;
    CosDecodeResult decodeResult;
    CosDecodeContext decodeContext;
} CodFilterVector;

/* ---- dispatch ---- */

typedef enum EnCodFilterOp {
    FILTER_OP_LT = 0,
    FILTER_OP_LE = 1,
    FILTER_OP_EQ = 2,
    FILTER_OP_GT = 3,
    FILTER_OP_GE = 4,
    FILTER_OP_BUTT = 5,
} CodFilterOp;

/* Reads the decoded block and appends one result bit per value. */
typedef void (*SpecVectorOpScalarProc)(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec);
/* Reads the encoded block; non-zero on failure (the error recorded). */
typedef CodResult (*SpecVectorFastOpScalarProc)(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen,
                                                CodBitVec* bitVec);
typedef CodUint64 (*boolCmpFunc)(CodUint64 word, CodBool scalar);
/* -1, 0 or 1 as left (a block value) compares with right (the scalar). */
typedef CodInt32 (*CodCompareProc)(CodUint8* left, CodUint32 leftLength, CodUint8* right, CodUint32 rightLength);
typedef CodBool (*CodEqProc)(CodUint8* left, CodUint32 leftLength, CodUint8* right, CodUint32 rightLength);

/* Written once at start-up by filterInit, read without locks afterwards. Empty entries are NULL. */
typedef struct StCodFilterOp {
    const SpecVectorOpScalarProc* normalOpProc[CODEC_BUTT][TYPE_BUTT];   /* five slots each */
    const SpecVectorFastOpScalarProc* fastOpProc[CODEC_BUTT][TYPE_BUTT]; /* five slots each */
    const SpecVectorOpScalarProc* ascSortOpProc[TYPE_BUTT];
    const SpecVectorOpScalarProc* descSortOpProc[TYPE_BUTT];
} CodFilterOpProc;

/* Five procedures each, in CodFilterOp order; an empty slot is NULL. */
OXI_EXPORT extern const SpecVectorOpScalarProc gDefaultOpProc[FILTER_OP_BUTT];
OXI_EXPORT extern const SpecVectorOpScalarProc gBoolOpProc[FILTER_OP_BUTT];
OXI_EXPORT extern const SpecVectorOpScalarProc gUnSupportOpProc[FILTER_OP_BUTT];
OXI_EXPORT extern const SpecVectorFastOpScalarProc gInvalidFastOp[FILTER_OP_BUTT];
/* The plain, NUMBER-codec and bit-packed kernels; filled by their areas, empty until then. */
OXI_EXPORT extern const SpecVectorOpScalarProc gPlainI8OpProc[FILTER_OP_BUTT];
OXI_EXPORT extern const SpecVectorOpScalarProc gPlainU8OpProc[FILTER_OP_BUTT];
OXI_EXPORT extern const SpecVectorOpScalarProc gPlainI16OpProc[FILTER_OP_BUTT];
OXI_EXPORT extern const SpecVectorOpScalarProc gPlainU16OpProc[FILTER_OP_BUTT];
OXI_EXPORT extern const SpecVectorOpScalarProc gPlainI32OpProc[FILTER_OP_BUTT];
OXI_EXPORT extern const SpecVectorOpScalarProc gPlainU32OpProc[FILTER_OP_BUTT];
OXI_EXPORT extern const SpecVectorOpScalarProc gPlainI64OpProc[FILTER_OP_BUTT];
OXI_EXPORT extern const SpecVectorOpScalarProc gPlainU64OpProc[FILTER_OP_BUTT];
OXI_EXPORT extern const SpecVectorOpScalarProc gPlainI128OpProc[FILTER_OP_BUTT];
OXI_EXPORT extern const SpecVectorOpScalarProc gPlainNumberOpProc[FILTER_OP_BUTT];
OXI_EXPORT extern const SpecVectorFastOpScalarProc gNumberOpProc[FILTER_OP_BUTT];
OXI_EXPORT extern const SpecVectorFastOpScalarProc gBitU32OpProc[FILTER_OP_BUTT];

/* ---- scan filters ---- */

/* A cleared scan filter from allocator; -1 with *filter untouched when the allocation fails. */
OXI_EXPORT CodResult filterCreateScanFilter(CodMemAllocator* allocator, CodFilterMode filterMode,
                                            CodScanFilter** filter);
/* Frees every range copy, then the scan filter; NULL ignored. */
OXI_EXPORT void filterDestroyScanFilter(CodScanFilter* filter);
/*
 * Copies one column's ranges (replacing earlier ones); *accepted is true when the filter decides
 * the column exactly. A refusal is success with *accepted false and nothing changed; -1 for a
 * NULL ranges (internal error 2), a failed allocation or a range that cannot be judged.
 */
OXI_EXPORT CodResult filterSetColumnFilter(ColumnFilterAssist* assist, CodBool* accepted);
/* The refusal checks alone: *accepted set false when refused, left as it was otherwise. */
OXI_EXPORT CodResult filterIsAccept(ColumnFilterAssist* assist, CodBool* accepted);

/* ---- dispatch ---- */

/* Fills the fast and normal tables; called once at start-up. */
OXI_EXPORT void filterInit(CodFilterOpProc* opProc);
/* Installs the five-slot fast table proc at [codec][type]. */
OXI_EXPORT void filterSet(CodFilterOpProc* opProc, CosCodecType codec, StorageDataType type,
                          const SpecVectorFastOpScalarProc* proc);
/*
 * Writes the bit of every value of the block compared with the scalar (a bound's value form) into
 * resultBitmap (ceil(n / 64) words). -1 for a NULL argument or a corrupt codec or type (internal
 * error 2), a failed decode or a failed fast kernel.
 */
OXI_EXPORT CodResult filterVectorOpScalar(CodFilterOpProc* opProc, CodFilterOp op, CodFilterVector* vector,
                                          CodUint8* value, CodInt32 valueLen, CodUint64* resultBitmap);

/* The default path: decode done, one comparator call per value. */
OXI_EXPORT void filterSlowLtV2S(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec);
OXI_EXPORT void filterSlowLeV2S(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec);
OXI_EXPORT void filterSlowEqV2S(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec);
OXI_EXPORT void filterSlowGtV2S(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec);
OXI_EXPORT void filterSlowGeV2S(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec);
/* The boolean path over a decoded bitmap of values. */
OXI_EXPORT void boolLtV2S(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec);
OXI_EXPORT void boolLeV2S(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec);
OXI_EXPORT void boolEqV2S(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec);
OXI_EXPORT void boolGtV2S(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec);
OXI_EXPORT void boolGeV2S(CodFilterVector* vector, CodUint8* value, CodInt32 valueLen, CodBitVec* bitVec);

/* ---- result bitmaps ---- */

/* bitmap1[k] op= bitmap2[k] for k below wordsCount; nothing for a count of 0 or below. */
typedef void (*FilterLogicalCal)(CodUint64* bitmap1, CodUint64* bitmap2, CodInt32 wordsCount);
/* The plain variants until filterSetSimdType chooses by processor level. */
OXI_EXPORT extern FilterLogicalCal gFilterAndFunc, gFilterOrFunc, gFilterXorFunc;
OXI_EXPORT void filterAnd(CodUint64* bitmap1, CodUint64* bitmap2, CodInt32 wordsCount);
OXI_EXPORT void filterOr(CodUint64* bitmap1, CodUint64* bitmap2, CodInt32 wordsCount);
OXI_EXPORT void filterXor(CodUint64* bitmap1, CodUint64* bitmap2, CodInt32 wordsCount);
OXI_EXPORT void filterAndNot(CodUint64* bitmap1, CodUint64* bitmap2, CodInt32 wordsCount);
#define FILTER_DECLARE_LOGICAL(V)                                                        \
    OXI_EXPORT void filterAnd##V(CodUint64* bitmap1, CodUint64* bitmap2, CodInt32 wordsCount); \
    OXI_EXPORT void filterOr##V(CodUint64* bitmap1, CodUint64* bitmap2, CodInt32 wordsCount);  \
    OXI_EXPORT void filterXor##V(CodUint64* bitmap1, CodUint64* bitmap2, CodInt32 wordsCount);
FILTER_DECLARE_LOGICAL(Normal)
FILTER_DECLARE_LOGICAL(Simd256) /* AVX2 */
FILTER_DECLARE_LOGICAL(Simd512) /* AVX-512F */
#undef FILTER_DECLARE_LOGICAL
/*
 * Chooses the bitmap variants (COD_AVX2: Simd256, COD_AVX512: Simd512, anything else: Normal), then
 * the plain and NUMBER-codec kernels for the same type. Once at start-up, before any evaluation.
 */
OXI_EXPORT void filterSetSimdType(X86AVXType type);

/* The two bounds' values are equal under the column's type; false when either has no value. */
OXI_EXPORT CodBool filterIsRangeValueEqual(ColumnAttr* attr, CodRangeValue* range1, CodRangeValue* range2);

COD_EXTERN_C_END

#endif /* OXI_FILTER_H */
