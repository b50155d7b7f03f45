// The block index as its kernels must write it, byte by byte: the marks (separators, line feeds,
// carriage returns, enclosures) of data[from, size), then the breaks (line feeds, carriage returns,
// enclosures, and after a separator a byte that cannot start a plain field), each array ending in
// a word of all ones. Shared by the CSV scan tests and the CSV fuzz target.
#ifndef TESTS_SUPPORT_CSV_INDEX_REF_H
#define TESTS_SUPPORT_CSV_INDEX_REF_H

#include <vector>

#include "csv/oxi_csv_index_internal.h"

inline std::vector<CodUint64> csvExpectedIndex(const CodChar* data, CodUint32 from, CodUint32 size, CodChar sep,
                                               CodChar encl)
{
    std::vector<CodUint64> index(csv::indexAllocWords(size), 0);
    CodUint64* masks = index.data();
    CodUint64* breaks = csv::indexBreaks(masks, size);
    for (CodUint32 i = from; i < size; i++) {
        CodChar c = data[i];
        CodUint64 bit = (CodUint64)1 << (i % 64);
        if (c == sep || c == '\n' || c == '\r' || c == encl) {
            masks[i / 64] |= bit;
        }
        bool badStart = i > from && data[i - 1] == sep && (c == sep || (CodUint8)c <= ' ');
        if (c == '\n' || c == '\r' || c == encl || badStart) {
            breaks[i / 64] |= bit;
        }
    }
    masks[csv::indexWords(size)] = ~(CodUint64)0;
    breaks[csv::indexWords(size)] = ~(CodUint64)0;
    return index;
}

#endif  // TESTS_SUPPORT_CSV_INDEX_REF_H
