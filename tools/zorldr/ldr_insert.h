/*
 * ldr_insert.h
 *    Insertion of one partition slot: the statement text prepared once per connection, the slot's
 *    column buffers bound as parameter arrays, one execution, the refused rows copied to the bad
 *    file and the commit bookkeeping of the connection.
 */
#ifndef LDR_INSERT_H
#define LDR_INSERT_H

#include "oxi_types.h"
#include "qacli.h"
#include "ldr_conn.h"
#include "ldr_load.h"
#include "ldr_part.h"

COD_EXTERN_C_BEGIN

#define LDR_INSERT_SQL_SIZE 0x1FFFFFu /* the statement text with its NUL */

struct StZorLdrSender;
struct StLdrLobAssist;

/* Rows that a server of version 0x1000006 or older refused, gathered from its server output. */
typedef struct StLdrServerOutCtx {
    CodUint32 count;
    QacBatchError* errors;
    CodError failure;     /* a record that does not hold together (410) or no memory for it (101) */
    CodUint64 failedSize; /* the bytes that could not be allocated */
} LdrServerOutCtx;

/* The control text's definition of table column col, null when the column is not loaded. */
const LoadColumnDef* ldrLoadedColumnDef(const LdrTableInfo* info, CodUint32 col);
/* Appends the statement text of the mode to text (LDR_INSERT_SQL_SIZE bytes); 215 when it does not fit. */
CodResult ldrBuildPrepareSqlClause(const LdrExecCtx* execCtx, CodText* text);
/* Builds the text and prepares stmt with the mode's prepare. */
CodResult ldrExecutePrepare(const LdrExecCtx* execCtx, QacHandle stmt);
/* The mode's operations into execCtx (prepare, bindParameter, execute). */
void ldrSetInsertFuncs(LdrExecCtx* execCtx);

QacResult ldrBasicPrepare(QacHandle stmt, const CodChar* sql, QacInt32 length);
QacResult ldrBatchPrepare(QacHandle stmt, const CodChar* sql, QacInt32 length);
CodResult ldrBasicBindParameter(QacHandle stmt, const LdrTableInfo* tableInfo, const LdrLoadAttr* loadAttr,
                                LdrBindData* colData);
CodResult ldrBatchBindParameter(QacHandle stmt, const LdrTableInfo* tableInfo, const LdrLoadAttr* loadAttr,
                                LdrBindData* colData);
QacResult ldrBasicExecute(QacHandle stmt);
QacResult ldrBatchExecute(QacHandle stmt);

/* Array size and partition number, binding, execution, and the commit when it is due. */
CodResult ldrBindParamExec(ZorLdrHandle* handle, const LdrTableInfo* tableInfo, const LdrExecCtx* execCtx,
                           LdrPartData* partData);
/* Sends one slot over the sender's connection of its node and empties it; -1 ends the sender. */
CodResult ldrSendPartDataToRemote(ZorLdrPxInfo* pxInfo, struct StZorLdrSender* sender, const LdrExecCtx* execCtx,
                                  struct StLdrLobAssist* lobAssist, LdrPartData* partData);

/*
 * The line of each row the server refused (its position in the batch: the low 16 bits of rowNum)
 * to the bad file with the server's message, at most 255 bytes, or "unknown error" without one.
 */
CodResult ldrLogServerRefused(ZorLdr* loader, CodChar* msgBuf, const LdrPartData* partData,
                              const QacBatchError* errors, CodUint32 count);
/* Whether refusals arrive as server output: servers of version 0x1000006 and older. */
CodBool ldrIsOldServer(QacHandle conn);
/* Server-output callback of such connections (context: connection attribute SERVER_OUT_CTX). */
QacResult ldrCopyServerOutput(QacHandle conn, const QacChar* data);

COD_EXTERN_C_END

#endif /* LDR_INSERT_H */
