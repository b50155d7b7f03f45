/*
 * oxi_utf16.h
 *    The UTF-16 (little-endian) national character set: code-point decoding and encoding.
 *
 * The rest of the set's operations (trimming, case, positions, comparison, search) come with the
 * national set itself; the collations keep those slots empty until then.
 */
#ifndef OXI_UTF16_H
#define OXI_UTF16_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/*
 * Bytes of the character at start (2 or 4); -2 start past end, -3 fewer than 2 bytes, -4 a high
 * surrogate without its second unit, -1 ill-formed (a lone surrogate). *wc is 0 on failure.
 */
OXI_EXPORT CodInt32 utf16ToUni(const CodChar* start, const CodChar* end, CodWChar* wc);
/* One unit below 0x10000, a surrogate pair up to 0x10FFFF, else nothing and 0. */
OXI_EXPORT CodInt32 utf16FromUni(CodWChar wc, CodChar* out);

/* 4 when the unit at offset is a high surrogate, else 2. */
OXI_EXPORT CodUint8 utf16CharBoundary(const CodChar* str, CodUint32 offset);
/* size rounded down to an even number. */
OXI_EXPORT CodUint32 utf16TrimInvalidChar(const CodChar* str, CodUint32 size);

COD_EXTERN_C_END

#endif /* OXI_UTF16_H */
