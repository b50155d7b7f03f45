/*
 * oxi_csv_border_internal.h
 *    Chunk borders of sources whose quoted fields may hold line ends. Internal to infra/csv.
 */
#ifndef OXI_CSV_BORDER_INTERNAL_H
#define OXI_CSV_BORDER_INTERNAL_H

#include "csv/oxi_csv.h"

namespace csv {

// Whether the enclosure lets the borders be found segment by segment (not a line feed, a carriage
// return or a blank, which the lenient state machine does not follow).
bool bordersBySegments(CodChar encl);
/*
 * Sets up the chunks of an opened file source whose chunk array holds count chunks: each border
 * is the last line end outside quoted fields at or before a multiple of nominalSize. Segments are
 * scanned on worker threads (each with a work buffer of buffer->size from ma) for local files;
 * error 4891 when a segment holds no such line end.
 */
CodResult setUpEmbeddedChunks(CsvCtrl* ctrl, CsvBuffer* buffer, CodUint32 count, CodInt64 nominalSize,
                              MemAllocator* ma);
// The number of border workers; 0 chooses by the processor count. For tests and benchmarks.
void useBorderWorkers(CodUint32 workers);

}  // namespace csv

#endif /* OXI_CSV_BORDER_INTERNAL_H */
