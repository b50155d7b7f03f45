/*
 * oxi_hashfunc.h
 *    The hash functions of containers, partition routing and statistics.
 *
 * A value hashed by one of them must be hashed by the same one wherever it is compared or stored,
 * so each is fixed exactly: FNV-1 (32-bit basis 0x811C9DC5, prime 0x01000193; 64-bit basis
 * 0xCBF29CE484222325, prime 0x100000001B3), a shift-free Murmur variant and MurmurHash64A. All
 * arithmetic wraps at the width of the hash. A range of 0 means no reduction.
 */
#ifndef OXI_HASHFUNC_H
#define OXI_HASHFUNC_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

struct StCodNumber;

#define COD_FNV32_BASIS 0x811C9DC5u
#define COD_FNV32_PRIME 0x01000193u
#define COD_FNV64_BASIS 0xCBF29CE484222325ull
#define COD_FNV64_PRIME 0x100000001B3ull
#define COD_MURMUR64_SEED 0xE17A1465ull

/* FNV-1 over little-endian 32-bit words, a 1 to 3 byte tail as one more little-endian step. */
OXI_EXPORT CodUint32 codHashBytesLittleEndian(const void* bytes, CodUint32 size);
/* The same as codHashBytesLittleEndian. */
OXI_EXPORT CodUint32 codHashBytesRaw(const void* bytes, CodUint32 size);
/* codHashBytesLittleEndian modulo range. */
OXI_EXPORT CodUint32 codHashBytes(const void* bytes, CodUint32 size, CodUint32 range);
/* Byte-wise FNV-1 modulo range. */
OXI_EXPORT CodUint32 codHashBytes2(const void* bytes, CodUint32 size, CodUint32 range);
/* Byte-wise 64-bit FNV-1 modulo range. */
OXI_EXPORT CodUint64 codHashBytes64(const void* bytes, CodUint32 size, CodUint64 range);
/* Byte-wise FNV-1 over the 4 or 8 bytes of value, lowest byte first. */
OXI_EXPORT CodUint32 codHashUint32Raw(CodUint32 value);
OXI_EXPORT CodUint32 codHashUint64Raw(CodUint64 value);
/* codHashBytes2 of the UTC instant's 8 little-endian bytes: equal instants hash equally. */
OXI_EXPORT CodUint32 codHashTimestampTz(CodDate timestamp, CodInt16 bias);
/*
 * codHashBytesRaw of the normalised number (a CodNumber): equal values hash equally (1.50 and
 * 1.5). Defined with the numbers, which know the number's layout.
 */
OXI_EXPORT CodUint32 codHashNumberRaw(const struct StCodNumber* number);
/* Murmur without shift steps (m 0x5BD1E995), seeded with h. */
OXI_EXPORT CodUint32 codMurmurHash(const void* key, CodUint32 len, CodUint32 h);
/* MurmurHash64A with the seed 0xE17A1465. */
OXI_EXPORT CodUint64 codMurmurHash64(const void* ptr, CodUint32 len);
/*
 * Linear hashing into partCount parts, hashRange a power of two not below partCount:
 * hash & (hashRange - 1) when that is below partCount, else hash & (hashRange / 2 - 1).
 */
OXI_EXPORT void codLinearHash(CodUint32 hash, CodUint32 hashRange, CodUint32 partCount, CodUint32* pnum);
/* codLinearHash with hashRange codMinPowerOf2(partCount). */
OXI_EXPORT void codCalcHashPart(CodUint32 hash, CodUint32 partCount, CodUint32* pnum);

COD_EXTERN_C_END

#endif /* OXI_HASHFUNC_H */
