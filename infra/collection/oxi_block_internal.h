/*
 * oxi_block_internal.h
 *    The one zero-filled block from a CodMemAllocator that the key-value hash and the LRU live in.
 */
#ifndef OXI_BLOCK_INTERNAL_H
#define OXI_BLOCK_INTERNAL_H

#include <string.h>

#include "oxi_types.h"
#include "error/oxi_error_base.h"
#include "memory/oxi_allocator.h"

/*
 * A block of size bytes, zero-filled. A size of 0 stands for a layout that does not fit 32 bits:
 * error 3 with tooLarge as the reason, nothing allocated. The allocator's failure is passed on.
 */
static inline CodResult codAllocZeroedBlock(CodMemAllocator* allocator, CodUint32 size, const CodChar* tooLarge,
                                            CodUint8** block)
{
    if (size == 0) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", tooLarge);
        return -1;
    }
    *block = NULL;
    if (codAllocFromMem(allocator, size, block) != 0 || *block == NULL) {
        guardErrorCode();
        return -1;
    }
    memset(*block, 0, size);
    return 0;
}

#endif /* OXI_BLOCK_INTERNAL_H */
