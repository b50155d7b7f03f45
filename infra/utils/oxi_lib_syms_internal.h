/*
 * oxi_lib_syms_internal.h
 *    Filling a library's function table by name: one row per slot, resolved in row order.
 *
 * Internal to the library: the symbol loaders of the run-time library table share it.
 */
#ifndef OXI_LIB_SYMS_INTERNAL_H
#define OXI_LIB_SYMS_INTERNAL_H

#include <cstddef>

#include "oxi_types.h"

// One slot of a table: where it lies in the record and the name it is filled from.
struct OxiSymRow {
    size_t offset;
    const char* name;
};

/*
 * Resolves the rows in order into the record at table; the first missing name stops with error
 * 511 (recorded by the loader) and -1.
 */
CodResult oxiResolveSyms(CodPointer handle, void* table, const OxiSymRow* rows, size_t count);
// The same for a whole table of rows.
template <size_t N>
CodResult oxiResolveSyms(CodPointer handle, void* table, const OxiSymRow (&rows)[N])
{
    return oxiResolveSyms(handle, table, rows, N);
}
// One optional name: the slot is set, or left null with nothing recorded; true when found.
bool oxiTryResolveSym(CodPointer handle, void* table, const OxiSymRow& row);
// The slot a row names.
CodPointer* oxiSymSlot(void* table, const OxiSymRow& row);

#endif /* OXI_LIB_SYMS_INTERNAL_H */
