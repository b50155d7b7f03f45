/*
 * oxi_table_queue.h
 *    The data-exchange queue of parallel execution: what the rest of the library sees of it.
 *
 * The CSV reader only carries a queue and a queue reader for its host, so both stay opaque here.
 * The column locator is shared: a queue reader fills it from received rows and a CSV cursor fills
 * it with the fields of the current line.
 */
#ifndef OXI_TABLE_QUEUE_H
#define OXI_TABLE_QUEUE_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef struct StTabQueue TabQueue;
typedef struct StTabQueueReader TabQueueReader;

#define MAT_COLUMN_GROUP_SIZE 64
#define MAT_MAX_COLUMN_COUNT 4096
#define MAT_MAX_COLUMN_GROUPS (MAT_MAX_COLUMN_COUNT / MAT_COLUMN_GROUP_SIZE)

/*
 * Column views of one row. colGroups holds groupCount pointers, each to 64 views: column k is
 * entry k % 64 of group k / 64. The owner allocates the groups; writers never touch a column at or
 * past groupCount * 64.
 */
typedef struct StMatColumnLocator {
    CodBytes** colGroups;
    CodUint16 colCount;
    CodUint16 keyCount;
    CodUint8 groupCount; /* ceil(colCount / 64), at most 64 */
    CodUint8 reserved[3];
} MatColumnLocator;

/* The view of column k; the caller keeps k below groupCount * 64. */
static inline CodBytes* matLocatorColumn(const MatColumnLocator* locator, CodUint32 k)
{
    return &locator->colGroups[k / MAT_COLUMN_GROUP_SIZE][k % MAT_COLUMN_GROUP_SIZE];
}

COD_EXTERN_C_END

#endif /* OXI_TABLE_QUEUE_H */
