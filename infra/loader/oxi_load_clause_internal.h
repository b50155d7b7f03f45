/*
 * oxi_load_clause_internal.h
 *    What the table, column and condition clauses of the control-text parser share inside the
 *    library: allocation from the parser's context and the copy of a column name.
 */
#ifndef OXI_LOAD_CLAUSE_INTERNAL_H
#define OXI_LOAD_CLAUSE_INTERNAL_H

#include "loader/oxi_loader.h"

/* A zeroed record of size bytes from the parser's memory context. */
CodResult loadAllocZero(LoadParser* parser, CodUint32 size, CodPointer* out);

/* mctxAlloc in the AllocMem shape (owner is the MemoryContext), for object arrays. */
CodResult loadMctxAllocMem(CodPointer owner, CodUint32 size, CodPointer* out);

/*
 * Copies a column or field name into the parser's memory, NUL-terminated: a name longer than one
 * byte with a double quote at both ends loses the quotes and keeps its case; any other name is
 * upper-cased in the parser's charset.
 */
CodResult loadCopyColumnName(LoadParser* parser, const CodText* src, CodText* dst);

#endif /* OXI_LOAD_CLAUSE_INTERNAL_H */
