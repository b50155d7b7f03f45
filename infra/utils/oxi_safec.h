/*
 * oxi_safec.h
 *    String and memory functions bounded by the destination's size.
 */
#ifndef OXI_SAFEC_H
#define OXI_SAFEC_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* Length of str, at most maxLen; 0 for a null string. */
OXI_EXPORT CodSize codSafeStrLen(const CodChar* str, CodSize maxLen);
/* Copies src with its NUL when its length is below dsize and returns the length; else 0, dest unchanged. */
OXI_EXPORT CodSize codSafeStrCpy(CodChar* dest, CodSize dsize, const CodChar* src);
/* Appends src when the joined length is below dsize and returns src's length; else 0, dest unchanged. */
OXI_EXPORT CodSize codSafeStrCat(CodChar* dest, CodSize dsize, const CodChar* src);
/*
 * Copies count bytes and returns count; -1 when count exceeds dsize (or INT32_MAX) or dest is
 * null with a non-zero size; 0 when there is nothing to copy.
 */
OXI_EXPORT CodInt32 codSafeMemCpy(void* dest, CodSize dsize, const void* src, CodSize count);
/* codSafeMemCpy for overlapping memory. */
OXI_EXPORT CodInt32 codSafeMemMove(void* dest, CodSize dsize, const void* src, CodSize count);
/* Fills count bytes with ch and returns count; -1 when count exceeds dsize, 0 for a null dest or size 0. */
OXI_EXPORT CodInt32 codSafeMemSet(void* dest, CodSize dsize, CodInt32 ch, CodSize count);
/* Copies a C string with its NUL when its length is below bufSize; error 213 otherwise. */
OXI_EXPORT CodResult codStrCopy(const CodChar* src, CodChar* dst, CodUint32 bufSize);
/* One line of standard input without its line feed, at most size - 1 characters; null at the end or for no buffer. */
OXI_EXPORT CodChar* codSafeStrGet(CodChar* str, CodSize size);

COD_EXTERN_C_END

#endif /* OXI_SAFEC_H */
