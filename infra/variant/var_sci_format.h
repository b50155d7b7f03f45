/*
 * var_sci_format.h
 *    FLOAT and DOUBLE values as text: scientific notation with a three-digit exponent and as many
 *    significant digits as the width allows (17 for DOUBLE, 9 for FLOAT), trailing zeros removed,
 *    and "0", "Nan", "Inf", "-Inf" for the special values.
 *
 * A buffer of bufSize bytes holds at most bufSize - 1 characters (the text is counted, not
 * terminated). Too narrow a width gives '#' characters. With the charset UTF16 every character is
 * one 16-bit little-endian unit, the width is cut to bufSize / 2 characters so that the units fit
 * the buffer, and the count returned is in bytes. Reentrant; nothing is allocated.
 */
#ifndef VAR_SCI_FORMAT_H
#define VAR_SCI_FORMAT_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* Result of a text that cannot be written (the callers raise their own error). */
#define VAR_SCI_FORMAT_FAILED 0xFFFFFFFFu

/* Text of a DOUBLE, e.g. 1.0000000000000001E-001; the count written, or VAR_SCI_FORMAT_FAILED. */
OXI_EXPORT CodUint32 varConvSciFormatDouble(CodChar* dstStr, CodUint32 bufSize, CodDouble value, CodUint16 charset);
/* Text of a FLOAT, e.g. 1.00000001E-001 (the digits of the exact FLOAT value). */
OXI_EXPORT CodUint32 varConvSciFormatFloat(CodChar* dstStr, CodUint32 bufSize, CodFloat value, CodUint16 charset);

COD_EXTERN_C_END

#endif /* VAR_SCI_FORMAT_H */
