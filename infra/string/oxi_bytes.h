/*
 * oxi_bytes.h
 *    Byte strings (RAW and BIT values): conversions to and from integers, binary and hexadecimal
 *    texts, comparisons and the bytewise operators.
 *
 * A CodBytes read as a number is little-endian: data[0] is the least significant byte. No function
 * allocates; the caller provides room for every write (stated per function). Only
 * codBytesFromBinText and codHex2Bytes report failures.
 */
#ifndef OXI_BYTES_H
#define OXI_BYTES_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* The value without leading zero bytes, at least one byte; needs room for 8 bytes. */
OXI_EXPORT void codBytesFromInteger(CodBytes* bytes, CodUint64 integer);
/* Sum of byte i x 256^i in 64-bit arithmetic (bytes beyond the eighth add nothing); 0 when empty. */
OXI_EXPORT void codBytesToInteger(const CodBytes* bytes, CodUint64* integer);
/* Parses binary digits, the last one bit 0; needs ceil(len / 8) bytes. Error 209 on another character. */
OXI_EXPORT CodResult codBytesFromBinText(CodBytes* bytes, const CodText* text);
/* Binary digits without leading zeros ("0" for zero); needs 8 x size characters (at least 1). */
OXI_EXPORT void codBytesToBinText(const CodBytes* bytes, CodText* text);
/* "true" or "false" into the text's buffer, with its length; no terminator. */
OXI_EXPORT void codBoolToBoolText(const CodBool src, CodText* text);
/* RAW order: the longer is greater; equal sizes compare from the last byte down. -1, 0 or 1. */
OXI_EXPORT void codBytesCompare(const CodBytes* b1, const CodBytes* b2, CodInt32* result);
/* BIT order: both read as integers and compared as signed 64-bit values. -1, 0 or 1. */
OXI_EXPORT void codBitCompare(const CodBytes* b1, const CodBytes* b2, CodInt32* result);
/* b1 &= b2 over the smaller size, which becomes b1's size. */
OXI_EXPORT void codBytesAnd(CodBytes* b1, CodBytes* b2);
/* b1 |= b2; a longer b2's extra bytes are copied and b1 takes its size. */
OXI_EXPORT void codBytesOr(CodBytes* b1, CodBytes* b2);
/* b1 ^= b2 as codBytesOr. */
OXI_EXPORT void codBytesXor(CodBytes* b1, CodBytes* b2);
/* b3 = b1 & b2 over the smaller size, the longer operand's extra bytes copied; b3 takes the larger size. */
OXI_EXPORT void codBytesAndAlign(CodBytes* b1, CodBytes* b2, CodBytes* b3);
OXI_EXPORT void codBytesOrAlign(CodBytes* b1, CodBytes* b2, CodBytes* b3);
OXI_EXPORT void codBytesXorAlign(CodBytes* b1, CodBytes* b2, CodBytes* b3);
/* b2 = ~b1, with b1's size. */
OXI_EXPORT void codBytesComplement(CodBytes* b1, CodBytes* b2);
/* Appends b2's bytes to b1 (b1 has room for both). */
OXI_EXPORT void codBytesConcat(CodBytes* b1, CodBytes* b2);
/* b2 = len bytes of b1 from the 0-based pos; the caller keeps pos + len within b1. */
OXI_EXPORT void codBytesSubStr(CodBytes* b1, CodUint32 pos, CodUint32 len, CodBytes* b2);
/* b2 = b1's bytes in reverse order. */
OXI_EXPORT void codBytesReverse(CodBytes* b1, CodBytes* b2);
/* 1-based position of the first difference, the shorter extended with pad's first byte; 0 when equal. */
OXI_EXPORT void codBytesComparePosition(CodBytes* b1, CodBytes* b2, CodBytes* pad, CodUint32* result);
/* 2 x len upper-case hexadecimal digits into hexStr (no terminator); returns hexStr. */
OXI_EXPORT CodChar* codBytesGetHexStr(CodUint8* data, CodUint32 len, CodChar* hexStr);
/* Exactly 2 x bufferSize hexadecimal digits into bufferSize bytes; error 4 on another length, 223 on a bad digit. */
OXI_EXPORT CodResult codHex2Bytes(CodText* hexStr, CodUint8* buffer, CodUint32 bufferSize);

COD_EXTERN_C_END

#endif /* OXI_BYTES_H */
