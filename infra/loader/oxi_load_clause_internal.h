/*
 * oxi_load_clause_internal.h
 *    What the table, column and condition clauses of the control-text parser share inside the
 *    library beyond oxi_load_internal.h: the copy of a column name.
 */
#ifndef OXI_LOAD_CLAUSE_INTERNAL_H
#define OXI_LOAD_CLAUSE_INTERNAL_H

#include "loader/oxi_load_internal.h"

/*
 * Copies a column or field name into the parser's memory, NUL-terminated: a name longer than one
 * byte with a double quote at both ends loses the quotes and keeps its case; any other name is
 * upper-cased in the parser's charset.
 */
CodResult loadCopyColumnName(LoadParser* parser, const CodText* src, CodText* dst);

#endif /* OXI_LOAD_CLAUSE_INTERNAL_H */
