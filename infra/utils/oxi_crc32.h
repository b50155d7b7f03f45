/*
 * oxi_crc32.h
 *    CRC-32C (Castagnoli): with the processor's CRC instruction when it has one, else with
 *    slice-by-8 tables.
 *
 * The routines work on the raw register, without pre- or post-inversion; codCrc32 and codCrc32c
 * add the inversions and give the published CRC-32C values. crcInit chooses the routine once at
 * start-up; until then the table routine serves, so a checksum taken earlier is still right.
 */
#ifndef OXI_CRC32_H
#define OXI_CRC32_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#define COD_CRC32C_POLY 0x82F63B78u

typedef CodUint32 (*CodCrc32Func)(CodUint32 crc, const void* data, CodSize len);

/* The chosen routine. */
OXI_EXPORT extern CodCrc32Func gCodCrc32c;
/* Slice-by-8 tables of the reflected CRC-32C polynomial. */
OXI_EXPORT extern CodUint32 gCodCrc32Table[8][256];

/* Chooses the routine: the CRC instruction when the processor reports SSE4.2, else the tables. */
OXI_EXPORT void crcInit(void);
/* CRC-32C of the bytes (register starts at 0xFFFFFFFF, result inverted); 0 for no bytes. */
OXI_EXPORT CodUint32 codCrc32(const void* data, CodSize len);
/* Continues a CRC-32C: codCrc32c(b, n, codCrc32(a, m)) is codCrc32 of a followed by b. */
OXI_EXPORT CodUint32 codCrc32c(const void* data, CodSize len, CodUint32 crc);
/* The CRC instruction: 8 bytes per step, then one 4-, 2- and 1-byte step. Needs SSE4.2. */
OXI_EXPORT CodUint32 codCrc32Sse42(CodUint32 crc, const void* data, CodSize len);
/* Slice-by-8 through the given tables: byte steps to 4-byte alignment, 8 bytes per step, byte steps. */
OXI_EXPORT CodUint32 codCrc32Sb8(CodUint32 (*crcTable)[256], CodUint32 crc, const void* data, CodSize len);
OXI_EXPORT CodUint32 codCrc32DefaultFromTable(CodUint32 (*crcTable)[256], CodUint32 crc, const void* data,
                                              CodSize len);
/* Slice-by-8 through gCodCrc32Table. */
OXI_EXPORT CodUint32 codCrc32Default(CodUint32 crc, const void* data, CodSize len);
/* Builds 8 slice-by-8 tables of a reflected polynomial. */
OXI_EXPORT void codInitCrc32TableWithPoly(CodUint32 (*crcTable)[256], CodUint32 poly);
/* Builds gCodCrc32Table. */
OXI_EXPORT void codInitCrc32Table(void);
/* Routines of other processors: on this platform they log at DEBUG and return 0. */
OXI_EXPORT CodUint32 codCrc32Ppc(CodUint32 crc, const void* data, CodSize len);
OXI_EXPORT CodUint32 codCrc32Loong(CodUint32 crc, const void* data, CodSize len);

COD_EXTERN_C_END

#endif /* OXI_CRC32_H */
