/*
 * oxi_compress.h
 *    The compression libraries opened at run time (zstd, LZ4, zlib, bit-shuffle): their entry
 *    points, bound by name from rows 2, 3, 4 and 6 of the run-time library table.
 *
 * The record is filled once by oxiInit and read without a lock; each library is optional.
 */
#ifndef OXI_COMPRESS_H
#define OXI_COMPRESS_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* Entry points of each library, in binding order. */
#define OXI_ZSTD_SYMS(X) X(ZSTD_compressBound) X(ZSTD_compress) X(ZSTD_decompress) X(ZSTD_isError) X(ZSTD_getErrorName)
#define OXI_LZ4_SYMS(X) \
    X(LZ4_compressBound) X(LZ4_compress_default) X(LZ4_compress_fast) X(LZ4_decompress_safe) X(LZ4_compress_HC)
#define OXI_ZLIB_SYMS(X) X(compressBound) X(compress2) X(uncompress)
#define OXI_BITSHUFFLE_SYMS(X) \
    X(bshuf_compress_lz4_bound) X(bshuf_compress_lz4) X(bshuf_compress_lz4_level) X(bshuf_decompress_lz4)

#define OXI_CPRS_SLOT(name) CodPointer name;

typedef struct StZstdCbSet {
    OXI_ZSTD_SYMS(OXI_CPRS_SLOT)
} ZstdCbSet;

typedef struct StLz4CbSet {
    OXI_LZ4_SYMS(OXI_CPRS_SLOT)
} Lz4CbSet;

typedef struct StZlibCbSet {
    OXI_ZLIB_SYMS(OXI_CPRS_SLOT)
} ZlibCbSet;

typedef struct StBitshuffleCbSet {
    OXI_BITSHUFFLE_SYMS(OXI_CPRS_SLOT)
} BitshuffleCbSet;

typedef struct StCompressLibCbSet {
    CodBool zstdLoad;
    ZstdCbSet zstdCbSet;
    CodBool Lz4Load;
    Lz4CbSet lz4CbSet;
    CodBool zlibLoad;
    ZlibCbSet zlibCbSet;
    CodBool bitshuffleLoad;
    BitshuffleCbSet bitshuffleCbSet;
} CompressLibCbSet;

OXI_EXPORT extern CompressLibCbSet compressLibCbSet;

/* Symbol loaders of rows 2, 3, 4 and 6 (table: the set of that library); error 511. */
OXI_EXPORT CodResult oxiLibZSTDGetSyms(CodPointer handle, CodPointer table);
OXI_EXPORT CodResult oxiLibLZ4GetSyms(CodPointer handle, CodPointer table);
OXI_EXPORT CodResult oxiLibZLIBGetSyms(CodPointer handle, CodPointer table);
OXI_EXPORT CodResult oxiLibBitShuffleGetSyms(CodPointer handle, CodPointer table);
/* Opens the four libraries, each optional: a failure is dropped and its load flag stays false. */
OXI_EXPORT void oxiInitCprsLib(void);
/* Closes the four rows (failures dropped) and zeroes the record. */
OXI_EXPORT void oxiReleaseCprsLib(void);

COD_EXTERN_C_END

#endif /* OXI_COMPRESS_H */
