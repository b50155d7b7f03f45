/*
 * oxi_bitmap.cpp
 *    Bit helpers of words.
 */
#include "utils/oxi_bitmap.h"

#include <bit>

CodUint32 bitmapFfsSlow(CodUint32 data)
{
    return data == 0 ? 32 : static_cast<CodUint32>(std::countr_zero(data)) + 1;
}
