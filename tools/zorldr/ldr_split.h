/*
 * ldr_split.h
 *    What happens to the input files: removal of the CSV sources after a fully successful load
 *    when DELETE=TRUE.
 */
#ifndef LDR_SPLIT_H
#define LDR_SPLIT_H

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

/*
 * Exit procedure (argument: the LoadContext): only when result is 0, removes the INFILE of every
 * data definition in order; a file that cannot be removed is named on standard output and the
 * next one is tried.
 */
void ldrDeleteCsvFiles(CodPointer context, CodResult result);

COD_EXTERN_C_END

#endif /* LDR_SPLIT_H */
