/*
 * rowdump.h
 *    librowdump: exports tables or the result of one query to CSV files over the client library.
 */
#ifndef ROWDUMP_H
#define ROWDUMP_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/*
 * Runs one export from a program-style argument vector (argv[0] is ignored). Returns 0 when the
 * export ran and every table was written, -1 otherwise; every failure is one line on standard
 * output.
 */
OXI_EXPORT CodInt32 rowDumpMain(CodInt32 argc, CodChar** argv);

COD_EXTERN_C_END

#endif /* ROWDUMP_H */
