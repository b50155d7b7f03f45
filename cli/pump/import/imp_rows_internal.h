/*
 * imp_rows_internal.h
 *    The column list of a table's rows in a dump and the size of the insert batches it allows.
 */
#ifndef IMP_ROWS_INTERNAL_H
#define IMP_ROWS_INTERNAL_H

#include "imp_stream_internal.h"
#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#define IMP_MAX_COLUMNS 4096u
#define IMP_MAX_BATCH_ROWS 1024u
#define IMP_BIND_BUF_UNIT 2097152u
#define IMP_MAX_BATCH_ERRORS 1024u
#define IMP_LOB_PIECE 4194304u

typedef struct StImpBindingColumn {
    CodUint8 type;
    CodUint8* dataPtr;
    CodInt32* indPtr;
    CodUint32 bindOffset;
    CodUint32 size;
} ImpBindingColumn;

/*
 * Reads the column count and each column's type and declared size into columns (room for
 * IMP_MAX_COLUMNS). A count of 0 or above IMP_MAX_COLUMNS fails with 8023 "number of column is
 * mismatched": no row could be read against it.
 */
CodResult impReadColumnList(ImpStream* stream, CodUint16* colCount, ImpBindingColumn* columns);

/*
 * Rows per batch for a binding buffer of *bufSize bytes: at most 1024, 1 when a CHAR, VARCHAR or
 * RAW column is wider than 65534 bytes. When not even one row fits, *bufSize becomes the row
 * width rounded up to a multiple of 2 MiB: the caller reallocates the buffer to that size.
 */
CodUint32 impBatchSize(const ImpBindingColumn* columns, CodUint16 colCount, CodUint64* bufSize);

/*
 * Bytes of the binding buffer the columns take for batch rows: each column's value area and then
 * its indicators, each on 8 bytes. Text and bytes take the declared size a row; any other value
 * takes its type's own width (a LOB's a locator pointer), whatever size the file declares.
 */
CodUint64 impBindAreasSize(const ImpBindingColumn* columns, CodUint16 colCount, CodUint32 batch);

COD_EXTERN_C_END

#endif /* IMP_ROWS_INTERNAL_H */
