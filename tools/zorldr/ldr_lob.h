/*
 * ldr_lob.h
 *    Outline LOB columns. Reader side: a LOB-file or location-specifier field resolved into a file
 *    name and a byte range (the value a slot carries for the column), and the names of the LOB
 *    files read, kept once each. Sender side: each range streamed into a temporary LOB whose
 *    locator the statement binds.
 */
#ifndef LDR_LOB_H
#define LDR_LOB_H

#include "oxi_types.h"
#include "collection/oxi_link_list.h"
#include "collection/oxi_list.h"
#include "csv/oxi_csv.h"
#include "loader/oxi_loader.h"
#include "qacli.h"
#include "ldr_load.h"
#include "ldr_part.h"
#include "ldr_row.h"

COD_EXTERN_C_BEGIN

#define LDR_LOB_FILE_NAME_SIZE LOAD_FILE_NAME_BUF_SIZE
/* The length of a location specifier that means a null value with NULL_LOB_FORMAT_SIZE=1. */
#define LDR_LLS_NULL_SIZE_32 0xFFFFFFFFull
#define LDR_LOB_PIECE_SIZE 2097152u /* bytes of one write into a temporary LOB */
#define LDR_LOB_ERR_MSG_SIZE 256u

/* One resolved value: the bytes from offset up to (excluding) size; empty when size <= offset. */
typedef struct StLdrLobMeta {
    CodChar fileName[LDR_LOB_FILE_NAME_SIZE];
    CodInt64 offset;
    CodInt64 size;
} LdrLobMeta;

/* A row whose LOB data was refused; lineItem.rowId is its position in the slot. */
typedef struct StLdrLobError {
    LinkListNode node;
    LdrLineItem lineItem;
    CodChar errorMsg[LDR_LOB_ERR_MSG_SIZE];
} LdrLobError;

/* A sender's LOB state: one read buffer, a locator per outline LOB column and row, the refused rows. */
typedef struct StLdrLobAssist {
    OxiCommStat setTime; /* binding and executing slots with LOBs, only with statistics on */
    CodChar* cache;      /* LDR_LOB_PIECE_SIZE bytes */
    QacLobLocator*** lobLocators;
    LinkList errorList; /* of LdrLobError */
} LdrLobAssist;

struct StLdrReaderCtx;

/* A LOB-file field to the file's path (baseDir ends with "/"). */
CodResult ldrProcLobFileName(const CodBytes* field, CodChar* outFileName, const LoadColumnDef* columnDef,
                             const LdrTableInfo* tableDef, const CodChar* baseDir, CodBool allowAbsolute);
/* A location specifier to the file's path, its offset (from 0) and its length (all bits set: null). */
CodResult ldrGetLLSFieldInfo(LoadLLS* outRange, const CodBytes* field, const LoadColumnDef* columnDef,
                             const CodChar* baseDir, CodChar* outFileName, CodBool allowAbsolute);
/* An outline LOB field of a split line that is missing or empty: logged, its error raised; always -1. */
CodResult ldrProcNullOutLineLob(CodUint32 threadId, const LoadColumnDef* columnDef, const LdrTableInfo* tableInfo);
/* Adds fileName to list (items of LDR_LOB_FILE_NAME_SIZE bytes) unless it is there already. */
CodResult ldrCacheOutlineLobFile(List* list, const CodChar* fileName);
/* Merges the lists of all readers into readerCtx->outLineLobFiles (created by the caller), once each. */
CodResult ldrCollectLobFiles(struct StLdrReaderCtx* readerCtx);
/* Resolves every outline LOB column of the cursor's line into meta; -1 = bad line. */
CodResult ldrSetMultiLobValue(LdrTableInfo* tableInfo, ZorLdrMeta* meta, CsvCursor* cursor);

/* The sender's LOB state from ma, everything zeroed. */
CodResult ldrInitLobAssist(MemAllocator* ma, const LdrExecCtx* execCtx, LdrLobAssist** outAssist);
/* Clears the first rowCount locator pointers of each column. */
void ldrResetLobLocators(LdrLobAssist* assist, CodUint32 lobColumnCount, CodUint32 rowCount);
/*
 * Streams every non-null LOB value of the slot into a temporary LOB and leaves each LOB column's
 * buffer holding one locator pointer per row. Rows with invalid character data get an error
 * record and stay in the slot; -1 for any other failure.
 */
CodResult ldrSendMultiLobValues(QacHandle conn, LdrLobAssist* assist, LdrPartData* partData,
                                const LdrTableInfo* tableInfo, CodUint16 charset);
CodBool ldrIsLobRowError(CodUint32 rowId, const LinkList* errorList);
/* Frees the temporary LOB and the locator of each of the first rowCount rows that has one. */
CodResult ldrFreeLobLocators(QacHandle conn, CodUint32 rowCount, const LdrTableInfo* tableInfo,
                             QacLobLocator*** locators);
/*
 * Removes the rows that have error records from the slot, keeping the order of the others;
 * each record takes its row's line item. LOB columns must hold locators already.
 */
void ldrCompactLobErrorRows(LdrPartData* partData, const LdrTableInfo* tableInfo, const LdrLoadAttr* loadAttr,
                            LinkList* errorList);

COD_EXTERN_C_END

#endif /* LDR_LOB_H */
