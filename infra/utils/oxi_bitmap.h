/*
 * oxi_bitmap.h
 *    Bit helpers of words.
 */
#ifndef OXI_BITMAP_H
#define OXI_BITMAP_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/* 1-based position of the lowest set bit (1 to 32); 32 for 0. */
OXI_EXPORT CodUint32 bitmapFfsSlow(CodUint32 data);

COD_EXTERN_C_END

#endif /* OXI_BITMAP_H */
