/*
 * oxi_crc32_internal.h
 *    CRC-32C kernels beyond the exported ones; internal to the library.
 */
#ifndef OXI_CRC32_INTERNAL_H
#define OXI_CRC32_INTERNAL_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/*
 * Folding with 512-bit carry-less multiplies for blocks of 256 bytes and more, the CRC
 * instruction for the rest; the same results as codCrc32Sse42. Needs codCpuHasVpclmul512().
 */
CodUint32 codCrc32Vpclmul512(CodUint32 crc, const void* data, CodSize len);

COD_EXTERN_C_END

#endif /* OXI_CRC32_INTERNAL_H */
