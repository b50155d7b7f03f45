/* Every public header must compile as C; the list is generated from the tree. */
#include "zor_public_headers.h"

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
    _Static_assert(sizeof(ColumnAttr) == 8 && sizeof(ColPlainNumber) == 20, "column forms");
    _Static_assert(sizeof(CodNumberData) == COD_NUMBER_DATA_MAX_SIZE, "general stored shape");
    _Static_assert(sizeof(CsvBlockHead) == CSV_BLOCK_HEAD_SIZE, "block head");
    _Static_assert(sizeof(CsvLineStatus) == 4, "line status word");
    CsvLineStatus status = {0};
    status.hasEmbeddedQuote = 1;
    CodNumber n = {{{0, 0}}, 0, 0, 0};
    TypeDesc desc = {0};
    desc.isChar = 1;
    desc.extraVals.scale = -128;
    return (int)(status.value >> 24) + (int)(sizeof(CodErrorInfo) + sizeof(Variant)) + n.exp + desc.flags + (int)gTypeDeclSet.arrayCount;
}
