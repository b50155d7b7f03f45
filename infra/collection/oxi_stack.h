/*
 * oxi_stack.h
 *    The work stack: a caller-owned scratch buffer used downward from its end.
 *
 * Everything from pushOffset to size is in use; an empty stack has pushOffset == size. Each
 * entry is a 32-bit cost word followed by the entry's bytes; the cost is the size rounded up to
 * a multiple of 4, plus 4. A stack belongs to one thread at a time and has no lock.
 */
#ifndef OXI_STACK_H
#define OXI_STACK_H

#include <string.h>

#include "oxi_types.h"
#include "error/oxi_error_base.h"

COD_EXTERN_C_BEGIN

typedef struct StCodStack {
    CodChar* buffer;
    CodUint32 size;
    CodUint32 pushOffset;
} CodStack;

/* An empty stack over the buffer. */
static inline void codInitStack(CodChar* buffer, CodUint32 size, CodStack* stack)
{
    stack->buffer = buffer;
    stack->size = size;
    stack->pushOffset = size;
}

/* Pushes size bytes; error 109 and nothing pushed when they do not fit. */
static inline CodResult codStackPush(CodStack* stack, CodUint32 size, CodPointer* out)
{
    /* In 64 bits: a size near 4 GiB must overflow the stack, not wrap to a tiny cost. */
    CodUint64 cost = (((CodUint64)size + 3) & ~(CodUint64)3) + 4;
    if (cost > stack->pushOffset) {
        codSetError(__FILE__, __LINE__, "codStackPush", ERR_CMM_WORKSTACK_OVERFLOW,
                    "work stack overflow, try to push %d bytes", (CodInt32)cost);
        return -1;
    }
    stack->pushOffset -= (CodUint32)cost;
    CodUint32 cost32 = (CodUint32)cost;
    memcpy(stack->buffer + stack->pushOffset, &cost32, sizeof(cost32));
    *out = stack->buffer + stack->pushOffset + sizeof(CodUint32);
    return 0;
}

/* Drops the newest entry. */
static inline void codStackPop(CodStack* stack)
{
    CodUint32 cost;
    memcpy(&cost, stack->buffer + stack->pushOffset, sizeof(cost));
    stack->pushOffset += cost;
}

static inline CodUint32 codStackSave(const CodStack* stack)
{
    return stack->pushOffset;
}

/* Drops everything pushed since the save. */
static inline void codStackRestore(CodStack* stack, CodUint32 saved)
{
    stack->pushOffset = saved;
}

COD_EXTERN_C_END

#endif /* OXI_STACK_H */
