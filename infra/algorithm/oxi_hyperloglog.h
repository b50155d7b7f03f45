/*
 * oxi_hyperloglog.h
 *    HyperLogLog distinct-value estimates over a caller-owned array of 8-bit registers.
 *
 * count is a power of two of at least 2; with b = log2(count), the top b bits of a value's
 * 64-bit Murmur hash pick the register and the rest give its rank.
 */
#ifndef OXI_HYPERLOGLOG_H
#define OXI_HYPERLOGLOG_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* All registers 0. */
OXI_EXPORT void codHllInit(CodUint8* buckets, CodUint32 count);
/* Adds the value's bytes. */
OXI_EXPORT void codHllAdd(CodUint8* buckets, CodUint32 count, const CodBytes* value);
/* Every register of dst becomes the larger of the two. */
OXI_EXPORT void codHllMerge(CodUint8* dst, const CodUint8* src, CodUint32 count);
/* The estimate of distinct values added. */
OXI_EXPORT CodUint64 codHllCalculate(const CodUint8* buckets, CodUint32 count);

COD_EXTERN_C_END

#endif /* OXI_HYPERLOGLOG_H */
