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

// The file's buffer back to the pool without writing it: no copy into it is running any more.
void dropBuffer(LdrSplitCtx* ctx, LoadTableFile* file)
{
    spinLock(&file->lock, 0);
    LoadFileBuffer* b = file->fileBuffer;
    file->fileBuffer = nullptr;
    spinUnlock(&file->lock);
    if (b != nullptr) {
        waitCopies(b);
        ldrFreeFileBuffer(ctx, b);
    }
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
 * The resolved path of each outline LOB column of the line, followed by a line feed, written to
 * the target's LOB path file as soon as it is resolved: a line refused at a later column keeps the
 * paths of its earlier ones there. path has LDR_LOB_FILE_NAME_SIZE + 1 bytes. 1 for a column that
 * makes the line bad (its error set), -1 when a path cannot be written. The line itself is not
 * changed: doubled enclosure characters are collapsed in a copy, as the line goes out whole.
 */
CodResult writeLobPaths(ZorLdrReader* reader, CsvCursor* cursor, LoadTableFile* pathFile, CodChar* path)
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
            (void)ldrProcNullOutLineLob(codSimpleThreadId(), def, info);
            r = 1;
            break;
        }
        if ((field.reserved & kEmbeddedQuoteMask) != 0) {
            CodPointer copy = nullptr;
            if (codStackPush(stack, field.size, &copy) != 0) {
                r = 1;
                break;
            }
            memcpy(copy, field.data, field.size);
            field.data = static_cast<CodUint8*>(copy);
            csvRemoveEmbeddedQuote(&field, cursor->ctrl->colEncloseChar);
        }
        LoadLLS lls = {};
        r = def->lobFmt == LOAD_LOBFILE ? ldrProcLobFileName(&field, path, def, info, baseDir, allowAbsolute)
                                        : ldrGetLLSFieldInfo(&lls, &field, def, baseDir, path, allowAbsolute);
        if (r == 0 && reader->meta != nullptr && reader->meta->outLineLobFiles != nullptr) {
            r = ldrCacheOutlineLobFile(reader->meta->outLineLobFiles, path);
        }
        if (r != 0) {
            r = 1;
            break;
        }
        CodUint32 length = static_cast<CodUint32>(strnlen(path, LDR_LOB_FILE_NAME_SIZE));
        path[length++] = '\n';
        if (ldrWriteSplitLine(reader->loader->splitCtx, pathFile, path, length) != 0) {
            r = -1;
        }
    }
    codStackRestore(stack, saved);
    return r;
}

/*
 * One line into a target file. The last line of an input may end without its line feed, and in
 * the target file other lines follow it: it gets its line feed in the same write, so that it
 * stays whole among the lines of other readers.
 */
CodResult writeLine(LdrSplitCtx* split, LoadTableFile* file, const CodChar* line, CodUint32 size)
{
    if (size == 0) {
        return 0;
    }
    if (line[size - 1] == '\n') {
        return ldrWriteSplitLine(split, file, line, size);
    }
    CodPointer copy = nullptr;
    if (codSysAlloc(static_cast<CodSize>(size) + 1, &copy) != 0) {
        guardErrorCode();
        return -1;
    }
    auto* text = static_cast<CodChar*>(copy);
    memcpy(text, line, size);
    text[size] = '\n';
    CodResult r = ldrWriteSplitLine(split, file, text, size + 1);
    codSysFree(copy);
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
            // The first write that fails ends the flushing; the later files' buffers go back to
            // the pool unwritten, and every file is still closed.
            if (result == 0) {
                result = ldrFlushOneFile(splitCtx, f) != 0 ? -1 : 0;
            } else {
                dropBuffer(splitCtx, f);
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
    CodChar* lobPath = nullptr;
    if (lobCount > 0) {
        if (ldrMemAlloc(&reader->chunkMa, LDR_LOB_FILE_NAME_SIZE + 1, &p, "split lob path") != 0) {
            return -1;
        }
        lobPath = static_cast<CodChar*>(p);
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
        bool refused = bad || keyOf(reader, cursor, values, &key) != 0 || !keyInRange(split, key);
        if (!refused && lobCount > 0) {
            CodResult lobs = writeLobPaths(reader, cursor, &split->lobPartFiles[key], lobPath);
            if (lobs < 0) {
                return -1;
            }
            refused = lobs != 0;
        }
        if (refused) {
            // Bad lines go to the bad file only, never to a split file.
            if (ldrHandleLine(reader, cursor, LDR_LINE_BAD) != 0) {
                return -1;
            }
            continue;
        }
        const CodChar* line = cursor->buffer.data + cursor->curLineStart;
        if (writeLine(split, &split->partFiles[key], line, cursor->buffer.offset - cursor->curLineStart) != 0) {
            return -1;
        }
        ldrCounterAdd(&reader->rowCount.insert, 1);
    }
}
