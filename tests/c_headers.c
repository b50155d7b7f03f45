/* The exported headers must compile as C. */
#include "oxi_types.h"
#include "adr/oxi_log_base.h"
#include "charset/oxi_strtod.h"
#include "error/oxi_error_base.h"
#include "lock/oxi_spinlock.h"
#include "memory/oxi_memory.h"
#include "number/oxi_large_int.h"
#include "number/oxi_number.h"
#include "variant/var_defs.h"

int cHeadersCompile(void)
{
    SpinLock lock = 0;
    spinLock(&lock, SPINLOCK_OTHERS);
    spinUnlock(&lock);
    _Static_assert(sizeof(CodNumber) == 20, "the raw stored form of a number is 20 bytes");
    _Static_assert(sizeof(TypeDesc) == 16, "declared type");
    CodNumber n = {{{0, 0}}, 0, 0, 0};
    TypeDesc desc = {0};
    desc.isChar = 1;
    desc.extraVals.scale = -128;
    return (int)sizeof(CodErrorInfo) + n.exp + desc.flags + (int)gTypeDeclSet.arrayCount;
}
