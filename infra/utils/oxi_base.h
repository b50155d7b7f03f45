/*
 * oxi_base.h
 *    The base-32 rendering of half a digest as a 13-character identifier.
 */
#ifndef OXI_BASE_H
#define OXI_BASE_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* The 32 digits of identifiers, in value order. */
OXI_EXPORT extern const CodChar gBase32Value[33];
/* 1 for each of those 32 characters, indexed by the byte. */
OXI_EXPORT extern const CodUint8 gBase32ValueChars[256];

/*
 * The 8 bytes of md5, read as little-endian words w0 and w1, as 13 base-32 digits of
 * w0 x 2^32 + w1, most significant first; no NUL. len must be 8 (else error 3).
 */
OXI_EXPORT CodResult codMd5Base32(const CodUint8* md5, CodUint32 len, CodChar* baseVal);
/* True when each of the len characters is a base-32 digit (true for len 0). */
OXI_EXPORT CodBool codBase32CharValid(const CodChar* baseVal, CodUint32 len);

COD_EXTERN_C_END

#endif /* OXI_BASE_H */
