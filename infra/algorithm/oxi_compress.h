/*
 * oxi_compress.h
 *    One interface for compressing and decompressing blocks with zstd, LZ4 or bit-shuffle with
 *    LZ4, chosen by a compression type and a level, plus direct zlib calls.
 *
 * None of the libraries is linked: their entry points are bound by name from rows 2, 3, 4 and 6
 * of the run-time library table. The record is filled once by oxiInit and read without a lock;
 * each library is optional, and every operation of one that is not loaded fails with error 509.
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

typedef enum EnCodCompressType {
    COMPRESSION_NONE = 0,
    COMPRESSION_LZ4 = 1,
    COMPRESSION_ZSTD = 2,
    COMPRESSION_BITSHUFFLE = 3,
    COMPRESSION_BUTT = 4
} CompressionType;

typedef enum EnCodCompressLevel {
    COMPRESSLEVEL_NULL = 0,
    COMPRESSLEVEL_LOW = 1,
    COMPRESSLEVEL_MEDIUM = 2,
    COMPRESSLEVEL_HIGH = 3
} CompressionLevel;

/* bytesPerValue is read by bit-shuffle only (the element size), and must not be 0 there. */
typedef CodResult (*CalcCompressedLenProc)(CodUint32 inLen, CodUint32* outLen, CodUint32 bytesPerValue);
typedef CodResult (*CompressDataProc)(const CodUint8* in, CodUint32 inLen, CodUint8* out, CodUint32 bufSize,
                                      CodUint32* outLen, CodUint32 bytesPerValue);
typedef CodResult (*CompressProcLevel)(const CodUint8* in, CodUint32 inLen, CodUint8* out, CodUint32 bufSize,
                                       CodUint32* outLen, CompressionLevel compressLevel, CodUint32 bytesPerValue);
typedef CodResult (*DecompressDataProc)(const CodUint8* in, CodUint32 inLen, CodUint8* out, CodUint32 bufSize,
                                        CodUint32* outLen, CodUint32 bytesPerValue);

typedef struct StCodCompressor {
    CodPointer ctx;
    CalcCompressedLenProc pfnCalcCompressedLen;
    CompressDataProc pfnCompressData;
    CompressProcLevel pfnCompressLevel;
    CompressionType compressionType;
    CompressionLevel compressLevel;
    CodUint64 reserved;
} CodCompressor;

typedef struct StCodDecompressor {
    CodPointer ctx;
    DecompressDataProc pfnDecompressData;
    CompressionType compressionType;
    CodUint64 reserved;
} CodDecompressor;

/*
 * Bit-shuffle block, little-endian: tail length t (inLen modulo bytesPerValue) at 0, shuffled
 * length s = inLen - t at 4, the library's output for s / bytesPerValue elements at 8, then the
 * last t input bytes raw.
 */
#define COD_BITSHUFFLE_HEAD_SIZE 8

/* Fills the operations of a type (NONE clears them); 606 for a type outside the enumeration. */
OXI_EXPORT CodResult codInitCompressor(CodCompressor* cprs, CompressionType cmpType, CompressionLevel level);
/* Fills the decompress operation of a type (NONE leaves it); 606 for a type outside the enumeration. */
OXI_EXPORT CodResult codInitDeCompressor(CodDecompressor* dcprs, CompressionType cmpType);

/* zlib's compressBound; 509 when zlib is not loaded, 603 when the bound passes 32 bits. */
OXI_EXPORT CodResult codZlibCompressBound(CodUint32 sourceLen, CodUint32* outLen);
/* zlib's compress2 at the caller's level; outSize: buffer size in, produced size out. A zlib
 * failure returns -1 without a recorded error; 509 when zlib is not loaded. */
OXI_EXPORT CodResult codZlibCompress2(const CodUint8* data, CodUint32 dataSize, CodUint8* outBuf, CodUint32* outSize,
                                      CodInt32 level);
/* zlib's uncompress; outSize as above; a zlib failure returns -1 without a recorded error. */
OXI_EXPORT CodResult codZlibUnCompress(const CodUint8* data, CodUint32 dataSize, CodUint8* outBuf, CodUint32* outSize);

COD_EXTERN_C_END

#endif /* OXI_COMPRESS_H */
