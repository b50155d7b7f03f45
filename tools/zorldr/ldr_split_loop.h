/*
 * ldr_split_loop.h
 *    The readers' loop in split mode: each line is appended whole to its target's file through
 *    the shared 2 MiB buffers; the last reader flushes and closes the files.
 */
#ifndef LDR_SPLIT_LOOP_H
#define LDR_SPLIT_LOOP_H

#include "oxi_types.h"
#include "ldr_split.h"

COD_EXTERN_C_BEGIN

struct StZorLdrReader;

CodResult ldrSplitFileLoop(struct StZorLdrReader* reader);
/*
 * Appends bytes to the file; safe from any number of threads. A buffer found full is written at
 * the place reserved when it was detached; bytes larger than a buffer are written on their own,
 * after the buffer being filled. One thread's appends to a file keep their order.
 */
CodResult ldrWriteSplitLine(LdrSplitCtx* splitCtx, LoadTableFile* tableFile, const CodChar* bytes, CodUint32 size);
/* Writes the file's current buffer, if any, and returns it to the pool. */
CodResult ldrFlushOneFile(LdrSplitCtx* splitCtx, LoadTableFile* tableFile);
void ldrFreeFileBuffer(LdrSplitCtx* splitCtx, LoadFileBuffer* buffer);
/* Flushes every data and LOB path file until a write fails, and closes them all; the first failure is kept. */
CodResult ldrCloseSplitFiles(LdrSplitCtx* splitCtx);

COD_EXTERN_C_END

#endif /* LDR_SPLIT_LOOP_H */
