/*
 * ldr_lob.h
 *    Outline LOB columns, reader side: a LOB-file or location-specifier field resolved into a file
 *    name and a byte range (the value a slot carries for the column), and the names of the LOB
 *    files read, kept once each.
 */
#ifndef LDR_LOB_H
#define LDR_LOB_H

#include "oxi_types.h"
#include "collection/oxi_list.h"
#include "csv/oxi_csv.h"
#include "loader/oxi_loader.h"
#include "ldr_load.h"
#include "ldr_part.h"
#include "ldr_row.h"

COD_EXTERN_C_BEGIN

#define LDR_LOB_FILE_NAME_SIZE LOAD_FILE_NAME_BUF_SIZE
/* The length of a location specifier that means a null value with NULL_LOB_FORMAT_SIZE=1. */
#define LDR_LLS_NULL_SIZE_32 0xFFFFFFFFull

/* One resolved value: the bytes from offset up to (excluding) size; empty when size <= offset. */
typedef struct StLdrLobMeta {
    CodChar fileName[LDR_LOB_FILE_NAME_SIZE];
    CodInt64 offset;
    CodInt64 size;
} LdrLobMeta;

struct StLdrReaderCtx;

/* A LOB-file field to the file's path (baseDir ends with "/"). */
CodResult ldrProcLobFileName(const CodBytes* field, CodChar* outFileName, const LoadColumnDef* columnDef,
                             const LdrTableInfo* tableDef, const CodChar* baseDir, CodBool allowAbsolute);
/* A location specifier to the file's path, its offset (from 0) and its length (all bits set: null). */
CodResult ldrGetLLSFieldInfo(LoadLLS* outRange, const CodBytes* field, const LoadColumnDef* columnDef,
                             const CodChar* baseDir, CodChar* outFileName, CodBool allowAbsolute);
/* Adds fileName to list (items of LDR_LOB_FILE_NAME_SIZE bytes) unless it is there already. */
CodResult ldrCacheOutlineLobFile(List* list, const CodChar* fileName);
/* Merges the lists of all readers into readerCtx->outLineLobFiles (created by the caller), once each. */
CodResult ldrCollectLobFiles(struct StLdrReaderCtx* readerCtx);
/* Resolves every outline LOB column of the cursor's line into meta; -1 = bad line. */
CodResult ldrSetMultiLobValue(LdrTableInfo* tableInfo, ZorLdrMeta* meta, CsvCursor* cursor);

COD_EXTERN_C_END

#endif /* LDR_LOB_H */
