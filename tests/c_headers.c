/* The exported headers must compile as C. */
#include "oxi_types.h"
#include "adr/oxi_log_base.h"
#include "error/oxi_error_base.h"
#include "lock/oxi_spinlock.h"
#include "memory/oxi_memory.h"
#include "memory/oxi_mem_rsrc.h"
#include "adr/oxi_fault.h"
#include "collection/oxi_array.h"
#include "collection/oxi_darray.h"
#include "collection/oxi_dlist.h"
#include "collection/oxi_hashmap.h"
#include "collection/oxi_link_list.h"
#include "collection/oxi_list.h"
#include "collection/oxi_native_list.h"
#include "collection/oxi_rbtree.h"
#include "collection/oxi_slist.h"

int cHeadersCompile(void)
{
    SpinLock lock = 0;
    spinLock(&lock, SPINLOCK_OTHERS);
    spinUnlock(&lock);
    return (int)sizeof(CodErrorInfo);
}
