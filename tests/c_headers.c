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
#include "csv/oxi_csv.h"
#include "error/oxi_oxs_errors.h"
#include "io/disk/oxi_disk.h"
#include "io/display/oxi_display.h"
#include "io/oxi_device.h"
#include "io/oxi_file.h"
#include "queue/oxi_table_queue.h"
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
#include "lexer/oxi_lexer.h"
#include "loader/oxi_loader.h"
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
#include "number/oxi_number_data.h"
#include "number/oxi_number_text.h"
#include "number/oxi_digit_fmt.h"
#include "string/oxi_ascii_number.h"
#include "variant/var_sci_format.h"
#include "variant/var_defs.h"
#include "variant/var_attach.h"
#include "variant/var_convert.h"
#include "variant/var_conv_number.h"
#include "variant/var_conv_datetime.h"
#include "utils/oxi_interval.h"
#include "concurrent/oxi_mutex.h"
#include "lock/oxi_latch.h"
#include "lock/oxi_lock.h"
#include "process/oxi_process.h"
#include "thread/oxi_thread.h"
#include "adr/oxi_log.h"
#include "algorithm/oxi_compress.h"
#include "oxi_inc.h"
#include "oxi_jni.h"
#include "param/oxi_inifile.h"
#include "security/oxi_crypto.h"
#include "security/oxi_engine.h"
#include "security/oxi_gmssl.h"
#include "security/oxi_pcie.h"
#include "security/oxi_pkcs12.h"
#include "security/oxi_ssl.h"
#include "security/oxi_ukey.h"
#include "utils/oxi_date.h"
#include "utils/oxi_date_fmt.h"
#include "utils/oxi_md5.h"

/* Uses a few types, functions and a global from the headers above in plain C, so that a C++-only
   construct, a changed struct size or a C call that no longer matches stops the build. Little is
   checked at run time: -1 reports a failed text or digit call, and any other result is just a sum
   of the values touched. */
int cHeadersCompile(void)
{
    /* The lock is local, so nothing else can contend for it, and it is released before the first
       return. */
    SpinLock lock = 0;
    spinLock(&lock, SPINLOCK_OTHERS);
    spinUnlock(&lock);
    /* The buffer can stay uninitialised because the text over it starts empty. */
    char buf[8];
    CodText text = {buf, 0, 0};
    /* The capacity passed is the whole 8-byte buffer, so one character fits. A nonzero result from
       the append counts as failure and skips the digit test. */
    if (codTextConcatChar(&text, sizeof(buf), 'x') != 0 || !oxiIsNumChar('7')) {
        return -1;
    }
    /* These checks cost nothing at run time. _Static_assert is the C11 keyword, so this file needs
       a C11 compiler. */
    _Static_assert(sizeof(CodNumber) == 20, "the raw stored form of a number is 20 bytes");
    _Static_assert(sizeof(TypeDesc) == 16, "declared type");
    _Static_assert(sizeof(ColumnAttr) == 8 && sizeof(ColPlainNumber) == 20, "column forms");
    /* Ties the struct to its size macro: changing one without the other fails here. */
    _Static_assert(sizeof(CodNumberData) == COD_NUMBER_DATA_MAX_SIZE, "general stored shape");
    _Static_assert(sizeof(CsvBlockHead) == CSV_BLOCK_HEAD_SIZE, "block head");
    _Static_assert(sizeof(CsvLineStatus) == 4, "line status word");
    CsvLineStatus status = {0};
    status.hasEmbeddedQuote = 1;
    /* The nested braces follow the struct's member layout, so regrouping its members can break
       this line. All members are zero, so n.exp adds 0 to the sum below. */
    CodNumber n = {{{0, 0}}, 0, 0, 0};
    /* Zeroed before single members are set, so flags is not read uninitialised below. */
    TypeDesc desc = {0};
    desc.isChar = 1;
    /* -128 is the lowest value a signed 8-bit integer can hold. */
    desc.extraVals.scale = -128;
    /* The sizeof terms make the sum nonzero in normal use, so a caller must not take 0 as the sign
       of success. Reading gTypeDeclSet also uses a data symbol from C, not just functions. */
    return (int)(status.value >> 24) + (int)(sizeof(CodErrorInfo) + sizeof(Variant)) + n.exp + desc.flags + (int)gTypeDeclSet.arrayCount;
}
