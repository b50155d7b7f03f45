/*
 * oxi_ucs.h
 *    Code-point operations over the UCS and pinyin code pages.
 *
 * Code points above 0xFFFF, and every code point while the code page is not loaded, come back
 * unchanged.
 */
#ifndef OXI_UCS_H
#define OXI_UCS_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* Upper-case form through the UCS code page. */
OXI_EXPORT CodWChar codWCharUpper(CodWChar wc);
/* Lower-case form through the UCS code page. */
OXI_EXPORT CodWChar codWCharLower(CodWChar wc);
/* Pinyin weight through the pinyin sort code page. */
OXI_EXPORT CodWChar codWCharSort(CodWChar wc);
/* "0"-"9" and U+FF10-U+FF19 give 0-9, anything else 255. */
OXI_EXPORT CodUint8 codWCharMatchInteger(CodWChar wc);
/* Writes four upper-case hexadecimal digits of the low 16 bits of number; always succeeds. */
OXI_EXPORT CodResult codUniDec2Hex(CodUint32 number, CodChar* out);

COD_EXTERN_C_END

#endif /* OXI_UCS_H */
