/*
 * oxi_hex.h
 *    Hexadecimal text of bytes and back, and two byte helpers shared by every security back end.
 *
 * Hexadecimal text written here is upper case, two characters a byte.
 */
#ifndef OXI_HEX_H
#define OXI_HEX_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* count bytes as 2 * count upper-case hexadecimal characters into out, then a NUL. */
OXI_EXPORT void oxiConvertHex(const CodUint8* bytes, CodChar* out, CodUint32 count);
/*
 * count / 2 bytes from count hexadecimal characters (either case) into out; a final odd
 * character is ignored and a character that is no hexadecimal digit counts as 0.
 */
OXI_EXPORT void oxiConvertBin(const CodChar* hex, CodUint8* out, CodUint32 count);
/* True when every one of len bytes is zero, and for len 0. */
OXI_EXPORT CodBool oxiIsBufferAllZero(const CodUint8* bytes, CodSize len);
/*
 * The largest multiple of blockSize not above len; remainder gets the rest. A blockSize of 0
 * gives 0 with the whole length as remainder.
 */
OXI_EXPORT CodUint32 oxiGetSecurityValidInputSize(CodUint32 len, CodUint32* remainder, CodUint32 blockSize);

/* True when each of len characters is a hexadecimal digit (either case), and for len 0. */
OXI_EXPORT CodBool oxiIsHexText(const CodChar* text, CodSize len);
/*
 * The first hexChars characters of the file at path as hexChars / 2 bytes into out (a USB key's
 * public key file). File errors pass on; 618 "read public key" with "not enough data in the file"
 * or "invalid hex format", out untouched.
 */
OXI_EXPORT CodResult oxiReadHexKeyFile(const CodChar* path, CodUint8* out, CodUint32 hexChars);

COD_EXTERN_C_END

#endif /* OXI_HEX_H */
