/* The exported headers must compile as C. */
#include "oxi_types.h"
#include "adr/oxi_log_base.h"
#include "error/oxi_error_base.h"
#include "lock/oxi_spinlock.h"
#include "memory/oxi_memory.h"

int cHeadersCompile(void)
{
    SpinLock lock = 0;
    spinLock(&lock, SPINLOCK_OTHERS);
    spinUnlock(&lock);
    return (int)sizeof(CodErrorInfo);
}
