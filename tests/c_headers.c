/* The exported headers must compile as C. */
#include "oxi_types.h"
#include "adr/oxi_log_base.h"
#include "charset/oxi_strtod.h"
#include "error/oxi_error_base.h"
#include "lock/oxi_spinlock.h"
#include "memory/oxi_memory.h"
#include "adr/oxi_fault.h"
#include "algorithm/oxi_algorithm.h"
#include "algorithm/oxi_hashfunc.h"
#include "algorithm/oxi_hyperloglog.h"
#include "algorithm/oxi_math.h"
#include "collection/oxi_array.h"
#include "collection/oxi_darray.h"
#include "collection/oxi_dlist.h"
#include "collection/oxi_hashmap.h"
#include "collection/oxi_link_list.h"
#include "collection/oxi_list.h"
#include "collection/oxi_native_list.h"
#include "collection/oxi_rbtree.h"
#include "collection/oxi_slist.h"
#include "cs/oxi_tcp.h"
#include "memory/oxi_mem_rsrc.h"
#include "sa/oxi_sa.h"
#include "string/oxi_bytes.h"
#include "codepage/oxi_codepage.h"
#include "string/oxi_ascii.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_gb18030.h"
#include "string/oxi_gbk.h"
#include "string/oxi_iso88591.h"
#include "string/oxi_ucs.h"
#include "string/oxi_utf16.h"
#include "string/oxi_utf8.h"
#include "string/oxi_string.h"
#include "time/oxi_instant.h"
#include "utils/oxi_base.h"
#include "utils/oxi_base64.h"
#include "utils/oxi_bitmap.h"
#include "utils/oxi_crc32.h"
#include "utils/oxi_dl.h"
#include "utils/oxi_os_stat.h"
#include "utils/oxi_safec.h"
#include "utils/oxi_simd.h"
#include "utils/oxi_timer.h"
#include "utils/oxi_utilities.h"
#include "utils/oxi_watch.h"
#include "variant/var_conv_string.h"
#include "variant/var_variant.h"
#include "number/oxi_large_int.h"
#include "number/oxi_number.h"
#include "variant/var_defs.h"

int cHeadersCompile(void)
{
    SpinLock lock = 0;
    spinLock(&lock, SPINLOCK_OTHERS);
    spinUnlock(&lock);
    char buf[8];
    CodText text = {buf, 0, 0};
    if (codTextConcatChar(&text, sizeof(buf), 'x') != 0 || !oxiIsNumChar('7')) {
        return -1;
    }
    _Static_assert(sizeof(CodNumber) == 20, "the raw stored form of a number is 20 bytes");
    _Static_assert(sizeof(TypeDesc) == 16, "declared type");
    CodNumber n = {{{0, 0}}, 0, 0, 0};
    TypeDesc desc = {0};
    desc.isChar = 1;
    desc.extraVals.scale = -128;
    return (int)(sizeof(CodErrorInfo) + sizeof(Variant)) + n.exp + desc.flags + (int)gTypeDeclSet.arrayCount;
}
