/*
 * oxi_lib_syms.cpp
 *    Filling function tables from libraries opened at run time.
 */
#include "utils/oxi_lib_syms_internal.h"

#include "utils/oxi_dl.h"

// Fills a record of function pointers by name: a row's byte offset from the start of the table
// picks the slot that receives the looked-up address.
CodPointer* oxiSymSlot(void* table, const OxiSymRow& row)
{
    return reinterpret_cast<CodPointer*>(static_cast<char*>(table) + row.offset);
}

CodResult oxiResolveSyms(CodPointer handle, void* table, const OxiSymRow* rows, size_t count)
{
    for (size_t i = 0; i < count; i++) {
        if (codDynamicLibGetSym(handle, rows[i].name, oxiSymSlot(table, rows[i])) != 0) {
            // Rows before the failing one stay filled.
            return -1;
        }
    }
    return 0;
}

bool oxiTryResolveSym(CodPointer handle, void* table, const OxiSymRow& row)
{
    // A miss overwrites the slot with null.
    CodPointer sym = codDynamicLibTryGetSym(handle, row.name);
    *oxiSymSlot(table, row) = sym;
    return sym != nullptr;
}
