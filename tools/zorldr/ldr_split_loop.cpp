/*
 * ldr_split_loop.cpp
 *    Splitting the input lines over the target files.
 */
#include "ldr_split_loop.h"

#include <sched.h>
#include <string.h>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "io/oxi_file.h"
#include "ldr_dstb.h"
#include "ldr_logger.h"
#include "ldr_reader.h"

namespace {

LoadFileBuffer* takeBuffer(LdrSplitCtx* ctx)
{
    for (;;) {
        spinLock(&ctx->fbLock, 0);
        if (ctx->fbCount.load(std::memory_order_relaxed) != 0) {
            LoadFileBuffer* b = ctx->fbHead;
            ctx->fbHead = b->next;
            ctx->fbCount.fetch_sub(1, std::memory_order_relaxed);
            spinUnlock(&ctx->fbLock);
            b->next = nullptr;
            return b;
        }
        spinUnlock(&ctx->fbLock);
        // Every buffer out of the pool is either attached or being written by a thread that
        // needs no other: one comes back.
        while (ctx->fbCount.load(std::memory_order_acquire) == 0) {
            sched_yield();
        }
    }
}

void waitCopies(LoadFileBuffer* b)
{
    while (b->writingCount.load(std::memory_order_acquire) != 0) {
        sched_yield();
    }
}

CodResult writeDetached(LdrSplitCtx* ctx, LoadTableFile* file, LoadFileBuffer* b, CodUint64 at)
{
    waitCopies(b);
    CodResult r = b->offset > 0 ? writeFile(file->fileHandle, static_cast<CodInt64>(at), b->data, b->offset) : 0;
    ldrFreeFileBuffer(ctx, b);
    if (r != 0) {
        guardErrorCode();
    }
    return r;
}

bool keyInRange(const LdrSplitCtx* ctx, CodUint32 key)
{
    if (key < ctx->partFileCnt) {
        return true;
    }
    COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "split target out of range");
    return false;
}

}  // namespace

void ldrFreeFileBuffer(LdrSplitCtx* splitCtx, LoadFileBuffer* buffer)
{
    spinLock(&splitCtx->fbLock, 0);
    buffer->next = splitCtx->fbHead;
    splitCtx->fbHead = buffer;
    splitCtx->fbCount.fetch_add(1, std::memory_order_release);
    spinUnlock(&splitCtx->fbLock);
}

CodResult ldrWriteSplitLine(LdrSplitCtx* splitCtx, LoadTableFile* tableFile, const CodChar* bytes, CodUint32 size)
{
    if (size > LDR_SPLIT_BUFFER_SIZE) {
        // It never fits a buffer: its place is reserved like a detached buffer's and written at once.
        spinLock(&tableFile->lock, 0);
        CodUint64 at = tableFile->fileOffset;
        tableFile->fileOffset += size;
        spinUnlock(&tableFile->lock);
        if (writeFile(tableFile->fileHandle, static_cast<CodInt64>(at), bytes, size) != 0) {
            guardErrorCode();
            return -1;
        }
        return 0;
    }
    for (;;) {
        spinLock(&tableFile->lock, 0);
        LoadFileBuffer* b = tableFile->fileBuffer;
        if (b == nullptr) {
            b = takeBuffer(splitCtx);
            b->offset = 0;
            b->writingCount.store(0, std::memory_order_relaxed);
            tableFile->fileBuffer = b;
        }
        if (b->size - b->offset >= size) {
            CodUint32 at = b->offset;
            b->offset += size;
            b->writingCount.fetch_add(1, std::memory_order_relaxed);
            spinUnlock(&tableFile->lock);
            memcpy(b->data + at, bytes, size);
            b->writingCount.fetch_sub(1, std::memory_order_release);
            return 0;
        }
        // Full: its place in the file is fixed now, so buffers of one file may be written in any order.
        tableFile->fileBuffer = nullptr;
        CodUint64 at = tableFile->fileOffset;
        tableFile->fileOffset += b->offset;
        spinUnlock(&tableFile->lock);
        if (writeDetached(splitCtx, tableFile, b, at) != 0) {
            return -1;
        }
    }
}

CodResult ldrFlushOneFile(LdrSplitCtx* splitCtx, LoadTableFile* tableFile)
{
    spinLock(&tableFile->lock, 0);
    LoadFileBuffer* b = tableFile->fileBuffer;
    tableFile->fileBuffer = nullptr;
    CodUint64 at = tableFile->fileOffset;
    if (b != nullptr) {
        tableFile->fileOffset += b->offset;
    }
    spinUnlock(&tableFile->lock);
    return b == nullptr ? 0 : writeDetached(splitCtx, tableFile, b, at);
}

CodResult ldrCloseSplitFiles(LdrSplitCtx* splitCtx)
{
    CodResult result = 0;
    for (LoadTableFile* files : {splitCtx->partFiles, splitCtx->lobPartFiles}) {
        for (CodUint32 i = 0; files != nullptr && i < splitCtx->partFileCnt; i++) {
            LoadTableFile* f = &files[i];
            if (f->fileHandle == -1) {
                continue;
            }
            if (ldrFlushOneFile(splitCtx, f) != 0 && result == 0) {
                result = -1;
            }
            if (closeFile2(f->fileHandle) != 0 && result == 0) {
                guardErrorCode();
                result = -1;
            }
            f->fileHandle = -1;
        }
    }
    return result;
}

CodResult ldrSplitFileLoop(ZorLdrReader* reader)
{
    ZorLdr* loader = reader->loader;
    LdrSplitCtx* split = loader->splitCtx;
    CsvCursor* cursor = reader->csvCtx.csvCursor;
    LdrTableInfo* info = &loader->execCtx.tableInfo;
    CodPointer p = nullptr;
    if (ldrMemAlloc0(&reader->chunkMa, info->colCnt * static_cast<CodUint32>(sizeof(Variant)), &p,
                     "table col values") != 0) {
        return -1;
    }
    auto* values = static_cast<Variant*>(p);
    LdrSplitKeyFunc keyOf = gZorLdrBindKeys[split->splitType];
    for (;;) {
        CodBool bad = COD_FALSE;
        CodResult next = ldrNextLine(reader, cursor, &bad);
        if (next != 0) {
            return next > 0 ? 0 : -1;
        }
        ldrCounterAdd(&reader->rowCount.read, 1);
        CodUint32 key = 0;
        if (bad || keyOf(reader, cursor, values, &key) != 0 || !keyInRange(split, key)) {
            // Bad lines go to the bad file only, never to a split file.
            if (ldrHandleLine(reader, cursor, LDR_LINE_BAD) != 0) {
                return -1;
            }
            continue;
        }
        const CodChar* line = cursor->buffer.data + cursor->curLineStart;
        if (ldrWriteSplitLine(split, &split->partFiles[key], line, cursor->buffer.offset - cursor->curLineStart) != 0) {
            return -1;
        }
        ldrCounterAdd(&reader->rowCount.insert, 1);
    }
}
