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
#include "queue/oxi_table_queue.h"
#include "ldr_dstb.h"
#include "ldr_lob.h"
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

const CodUint32 kEmbeddedQuoteMask = 0xFF000000u;

/*
 * The resolved path of every outline LOB column of the line, each followed by a line feed, into
 * paths (LDR_LOB_FILE_NAME_SIZE + 1 bytes each) with their lengths. All are resolved before any is
 * written, so that a line that fails leaves no path behind; the line itself is not changed.
 */
CodResult resolveLobPaths(ZorLdrReader* reader, CsvCursor* cursor, CodChar* paths, CodUint32* lengths)
{
    ZorLdr* loader = reader->loader;
    const LdrTableInfo* info = &loader->execCtx.tableInfo;
    const LoadTableDef* table = info->loadTable;
    const CodChar* baseDir = cursor->ctrl != nullptr && cursor->ctrl->fileCtrl.fileDir != nullptr
                                 ? cursor->ctrl->fileCtrl.fileDir
                                 : "";
    CodBool allowAbsolute = loader->execCtx.attr.isPathRelative ? COD_FALSE : COD_TRUE;
    CodStack* stack = reader->varEnv.stack;
    CodUint32 saved = codStackSave(stack);
    CodResult r = 0;
    for (CodUint32 i = 0; r == 0 && i < table->outLineLobCnt; i++) {
        const auto* def = static_cast<const LoadColumnDef*>(
            objArrayGet(table->columnDefs, table->tabCol2LoadColMap[info->knlLobIds[i]]));
        CodUint32 fieldNo = def->csvOffset;
        CodBytes field{};
        if (fieldNo > 0 && fieldNo <= cursor->status.curColId) {
            field = *matLocatorColumn(cursor->locator, fieldNo - 1);
        }
        if (field.data == nullptr || field.size == 0) {
            r = ldrProcNullOutLineLob(reader->id, def, info);
            break;
        }
        if ((field.reserved & kEmbeddedQuoteMask) != 0) {
            CodPointer copy = nullptr;
            if (codStackPush(stack, field.size, &copy) != 0) {
                r = -1;
                break;
            }
            memcpy(copy, field.data, field.size);
            field.data = static_cast<CodUint8*>(copy);
            csvRemoveEmbeddedQuote(&field, cursor->ctrl->colEncloseChar);
        }
        CodChar* path = paths + static_cast<CodUint64>(i) * (LDR_LOB_FILE_NAME_SIZE + 1);
        LoadLLS lls = {};
        r = def->lobFmt == LOAD_LOBFILE ? ldrProcLobFileName(&field, path, def, info, baseDir, allowAbsolute)
                                        : ldrGetLLSFieldInfo(&lls, &field, def, baseDir, path, allowAbsolute);
        if (r == 0 && reader->meta != nullptr && reader->meta->outLineLobFiles != nullptr) {
            r = ldrCacheOutlineLobFile(reader->meta->outLineLobFiles, path);
        }
        if (r == 0) {
            lengths[i] = static_cast<CodUint32>(strnlen(path, LDR_LOB_FILE_NAME_SIZE));
            path[lengths[i]++] = '\n';
        }
    }
    codStackRestore(stack, saved);
    return r;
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
        // It never fits a buffer: written on its own at a place reserved after what the file holds
        // so far. The buffer being filled is detached first, as when full, so that the lines put
        // in it before keep their place ahead of this one.
        spinLock(&tableFile->lock, 0);
        LoadFileBuffer* b = tableFile->fileBuffer;
        tableFile->fileBuffer = nullptr;
        CodUint64 bufferAt = tableFile->fileOffset;
        if (b != nullptr) {
            tableFile->fileOffset += b->offset;
        }
        CodUint64 at = tableFile->fileOffset;
        tableFile->fileOffset += size;
        spinUnlock(&tableFile->lock);
        CodResult r = b != nullptr ? writeDetached(splitCtx, tableFile, b, bufferAt) : 0;
        if (writeFile(tableFile->fileHandle, static_cast<CodInt64>(at), bytes, size) != 0) {
            guardErrorCode();
            return -1;
        }
        return r;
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
    CodUint32 lobCount = split->lobPartFiles != nullptr ? info->loadTable->outLineLobCnt : 0;
    CodChar* lobPaths = nullptr;
    CodUint32* lobLengths = nullptr;
    if (lobCount > 0) {
        if (ldrMemAlloc(&reader->chunkMa, lobCount * (LDR_LOB_FILE_NAME_SIZE + 1), &p, "split lob paths") != 0) {
            return -1;
        }
        lobPaths = static_cast<CodChar*>(p);
        if (ldrMemAlloc(&reader->chunkMa, lobCount * static_cast<CodUint32>(sizeof(CodUint32)), &p,
                        "split lob paths") != 0) {
            return -1;
        }
        lobLengths = static_cast<CodUint32*>(p);
    }
    LdrSplitKeyFunc keyOf = gZorLdrBindKeys[split->splitType];
    for (;;) {
        CodBool bad = COD_FALSE;
        CodResult next = ldrNextLine(reader, cursor, &bad);
        if (next != 0) {
            return next > 0 ? 0 : -1;
        }
        ldrCounterAdd(&reader->rowCount.read, 1);
        CodUint32 key = 0;
        if (bad || keyOf(reader, cursor, values, &key) != 0 || !keyInRange(split, key) ||
            (lobCount > 0 && resolveLobPaths(reader, cursor, lobPaths, lobLengths) != 0)) {
            // Bad lines go to the bad file only, never to a split file.
            if (ldrHandleLine(reader, cursor, LDR_LINE_BAD) != 0) {
                return -1;
            }
            continue;
        }
        for (CodUint32 i = 0; i < lobCount; i++) {
            if (ldrWriteSplitLine(split, &split->lobPartFiles[key],
                                  lobPaths + static_cast<CodUint64>(i) * (LDR_LOB_FILE_NAME_SIZE + 1),
                                  lobLengths[i]) != 0) {
                return -1;
            }
        }
        const CodChar* line = cursor->buffer.data + cursor->curLineStart;
        if (ldrWriteSplitLine(split, &split->partFiles[key], line, cursor->buffer.offset - cursor->curLineStart) != 0) {
            return -1;
        }
        ldrCounterAdd(&reader->rowCount.insert, 1);
    }
}
