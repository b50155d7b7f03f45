/*
 * ldr_split.cpp
 *    Removal of the loaded input files.
 */
#include "ldr_split.h"

#include <stdio.h>

#include "collection/oxi_array.h"
#include "error/oxi_error_base.h"
#include "io/oxi_file.h"
#include "loader/oxi_loader.h"

void ldrDeleteCsvFiles(CodPointer context, CodResult result)
{
    if (result != 0) {
        return;
    }
    ObjectArray* dataDefs = static_cast<LoadContext*>(context)->dataDefs;
    for (CodUint32 i = 0; i < dataDefs->count; i++) {
        const CodChar* name = static_cast<LoadDataDef*>(objArrayGet(dataDefs, i))->inFile.value.str;
        if (removeFile(name) != 0) {
            // The load is done: a file left behind is reported, never turned into the load's error.
            codCleanError();
            printf("file %s delete failed\n", name);
        }
    }
}
