/* The exported headers must compile as C. */
#include "oxi_types.h"
#include "adr/oxi_log_base.h"
#include "error/oxi_error_base.h"
#include "lock/oxi_spinlock.h"
#include "memory/oxi_memory.h"
#include "algorithm/oxi_algorithm.h"
#include "algorithm/oxi_hashfunc.h"
#include "algorithm/oxi_hyperloglog.h"
#include "algorithm/oxi_math.h"
#include "cs/oxi_tcp.h"
#include "sa/oxi_sa.h"
#include "string/oxi_bytes.h"
#include "codepage/oxi_codepage.h"
#include "string/oxi_ascii.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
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
    return (int)(sizeof(CodErrorInfo) + sizeof(Variant));
}
