/*
 * oxi_columnar_vm_file.cpp
 *    The temporary-file disk source of columnar memory.
 */
#include <string.h>

#include "adr/oxi_log_base.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "memory/oxi_columnar_vm.h"
#include "string/oxi_string.h"

namespace {

/* Room left in a FileName for "_%u" of a level. */
const CodUint32 kMaxBasePath = 253;

// Gives a time that only serves as one end of an interval: cvmFileRead and cvmFileWrite call it
// before and after the I/O and count the difference. The system clock steps in when there is no
// timer or it is not running.
CodUint64 nowUs(const CVMStatTracker* tracker)
{
    if (tracker->timer != NULL && codTimerActive(tracker->timer)) {
        return codTimerMonoTime(tracker->timer);
    }
    return codGetMonotonicTime();
}

void statAdd(CodUint64* counter, CodUint64 value)
{
    // Relaxed order is enough because each counter stands alone; no reader infers from one counter
    // that other data is already visible.
    __atomic_fetch_add(counter, value, __ATOMIC_RELAXED);
}

void statSub(CodUint64* counter, CodUint64 value)
{
    __atomic_fetch_sub(counter, value, __ATOMIC_RELAXED);
}

/* One read or write in the statistics and to the object's counter. */
void countIo(const CVMStatTracker* t, CodBool isWrite, CodUint64 elapsed, CodUint64 bytes)
{
    if (t->stat != NULL) {
        CVMFileStat* st = t->stat;
        statAdd(isWrite ? &st->writeTimeUs : &st->readTimeUs, elapsed);
        statAdd(isWrite ? &st->writeBytes : &st->readBytes, bytes);
        statAdd(isWrite ? &st->writeCnt : &st->readCnt, 1);
    }
    // Independent of the block above: an object's callback is served even when no shared
    // statistics are attached.
    if (t->updateObjStat != NULL) {
        t->updateObjStat(t->objCtx, elapsed, isWrite ? bytes : 0, isWrite ? 0 : bytes);
    }
}

// cvmFileAlloc creates the file under this name and cvmFileRelease builds it again to remove the
// file, so the format and tempPath must not change in between.
CodResult levelFileName(const CVMFileSource* source, CodUint32 level, FileName* name)
{
    if (codStrFormat(*name, sizeof(FileName), "%s_%u", source->tempPath, level) != 0) {
        // Drops the formatter's own error first, so that the caller finds the internal error
        // raised next.
        codCleanError();
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "cvm file path too long");
        cvmReportInternalError(source, sizeof(*source));
        return -1;
    }
    return 0;
}

CodResult checkLevel(const CVMFileSource* source, CodUint32 level)
{
    if (level >= source->maxLevel) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: cvm file level %u out of range", level);
        return -1;
    }
    return 0;
}

// Undoes the packing in cvmFileAlloc. Level 3 at file offset 4096 gives the handle 4096 x 65536 +
// 6 = 268435462; shifting right by 1 and masking 15 bits returns 3, and getCVMHandleOffset returns
// 4096.
CodUint32 handleLevel(CodUint64 handle)
{
    return (CodUint32)((handle >> 1) & 0x7FFFu);
}

// This and the next three functions fit the file source to the VmDiskSource signatures; ctx is the
// CVMFileSource that cvmFileDiskSource stored.
CodResult readCb(CodPointer ctx, CodUint64 h, CodUint32 off, CodUint32 size, CodUint8* buf)
{
    return cvmFileRead((CVMFileSource*)ctx, h, off, size, buf);
}

CodResult writeCb(CodPointer ctx, CodUint64 h, CodUint32 off, CodUint32 size, CodUint8* buf)
{
    return cvmFileWrite((CVMFileSource*)ctx, h, off, size, buf);
}

CodResult allocCb(CodPointer ctx, CodUint32 size, CodUint32 level, CodUint64* h)
{
    return cvmFileAlloc((CVMFileSource*)ctx, size, level, h);
}

void freeCb(CodPointer ctx, CodUint64 h)
{
    cvmFileFree((CVMFileSource*)ctx, h);
}

}  // namespace

extern "C" {

CodResult cvmFileInit(CVMFileSource* source, CVMStatTracker* tracker, CodUint32 maxLevel, FileName* file)
{
    /* The source's address tells the sources of one process apart; the files are created exclusively. */
    if (strnlen(*file, sizeof(FileName)) > kMaxBasePath ||
        codStrFormat(source->tempPath, sizeof(source->tempPath), "%s_%lu", *file,
                     (unsigned long)(CodUintPtr)source) != 0) {
        codCleanError();
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "cvm file path too long");
        cvmReportInternalError(file, (CodUint32)sizeof(*file));
        return -1;
    }
    // Level numbers up to 32767 fit the 15 bits a handle has for them, so 32768 writers is the
    // largest count.
    if (maxLevel > CVM_FILE_MAX_LEVEL) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: cvm file level %u out of range", maxLevel);
        return -1;
    }
    for (CodUint32 i = 0; i < maxLevel; i++) {
        // No file exists yet: -1 makes the first cvmFileAlloc of the level create it and makes
        // cvmFileRelease pass over it.
        source->writers[i].fd = -1;
        source->writers[i].refCount = 0;
        source->writers[i].offset = 0;
    }
    // The tracker is copied, but the timer, statistics and contexts it points to are not, so they
    // must outlive the source.
    source->tracker = *tracker;
    source->maxLevel = maxLevel;
    return 0;
}

// Takes space in the order file, swap quota, file length, and publishes the handle only when all
// three succeeded. The writer's offset and refCount change without a lock here, so calls for one
// level must not overlap.
CodResult cvmFileAlloc(CVMFileSource* ctx, CodUint32 size, CodUint32 lifeTime, CodUint64* handle)
{
    if (checkLevel(ctx, lifeTime) != 0) {
        return -1;
    }
    CVMFileWriter* w = &ctx->writers[lifeTime];
    CVMStatTracker* t = &ctx->tracker;
    if (w->fd == -1) {
        FileName name;
        if (levelFileName(ctx, lifeTime, &name) != 0 || createFile(name, &w->fd) != 0) {
            // Whatever a failed creation left in fd is overwritten, so the next allocation of the
            // level tries again.
            w->fd = -1;
            return -1;
        }
        w->offset = 0;
        if (t->stat != NULL) {
            statAdd(&t->stat->fileNum, 1);
        }
    }
    if (t->swapQuotator.swapCtx != NULL && t->swapQuotator.allocSwapSizeQuota(t->swapQuotator.swapCtx, size) != 0) {
        return -1;
    }
    // The file is lengthened before the space is handed out, which is why cvmFileRead can treat a
    // short read as damage. On failure the quota goes back and offset stays as it was.
    if (truncFile(w->fd, w->offset + size) != 0) {
        if (t->swapQuotator.swapCtx != NULL) {
            t->swapQuotator.freeSwapSizeQuota(t->swapQuotator.swapCtx, size);
        }
        return -1;
    }
    *handle = ((CodUint64)w->offset << 16) | ((CodUint64)lifeTime << 1);
    // Allocations lie back to back: sizes 8192 and 4096 start at 0 and 8192, and the next one
    // starts at 12288.
    w->offset += size;
    w->refCount++;
    if (t->stat != NULL) {
        statAdd(&t->stat->fileBytes, size);
    }
    return 0;
}

void cvmFileFree(CVMFileSource* ctx, CodUint64 handle)
{
    CodUint32 level = handleLevel(handle);
    if (level >= ctx->maxLevel) {
        return;
    }
    CVMFileWriter* w = &ctx->writers[level];
    // Space freed before the last allocation of the level is not reused; the count alone decides
    // when the file can be emptied.
    if (w->refCount == 0 || --w->refCount > 0) {
        return;
    }
    /* The last allocation of the level: the whole file is space again. */
    if (w->fd != -1 && truncFile(w->fd, 0) != 0) {
        // There is no result to report a failed cut through, and the next allocation sets the file
        // length anew from offset 0.
        codCleanError();
    }
    CVMStatTracker* t = &ctx->tracker;
    // offset is the sum of the sizes handed out since the file was last empty, so statistics and
    // quota get everything back in one step. It must be read before it is reset below.
    if (t->stat != NULL) {
        statSub(&t->stat->fileBytes, (CodUint64)w->offset);
    }
    if (t->swapQuotator.swapCtx != NULL) {
        t->swapQuotator.freeSwapSizeQuota(t->swapQuotator.swapCtx, (CodUint64)w->offset);
    }
    w->offset = 0;
}

CodResult cvmFileRead(CVMFileSource* ctx, CodUint64 handle, CodUint32 offset, CodUint32 size, CodUint8* buffer)
{
    CodUint32 level = handleLevel(handle);
    if (checkLevel(ctx, level) != 0) {
        return -1;
    }
    CVMStatTracker* t = &ctx->tracker;
    CodUint64 begin = nowUs(t);
    CodUint32 got = 0;
    CodResult rc = readFile(ctx->writers[level].fd, (CodInt64)(getCVMHandleOffset(handle) + offset), (CodChar*)buffer,
                            size, &got);
    if (rc == 0 && got != size) {
        /* Space handed out is never shorter than asked: a short read is a cut file. */
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "data corrupted, cvm file shorter than its space");
        rc = -1;
    }
    // A failed or short read is counted too, with the time it took and the bytes that did arrive.
    countIo(t, COD_FALSE, nowUs(t) - begin, got);
    return rc;
}

CodResult cvmFileWrite(CVMFileSource* ctx, CodUint64 handle, CodUint32 offset, CodUint32 size, CodUint8* buffer)
{
    CodUint32 level = handleLevel(handle);
    if (checkLevel(ctx, level) != 0) {
        return -1;
    }
    CVMStatTracker* t = &ctx->tracker;
    CodUint64 begin = nowUs(t);
    CodResult rc = writeFile(ctx->writers[level].fd, (CodInt64)(getCVMHandleOffset(handle) + offset),
                             (const CodChar*)buffer, size);
    // A failed write counts as one operation with its time but with 0 bytes.
    countIo(t, COD_TRUE, nowUs(t) - begin, rc == 0 ? size : 0);
    return rc;
}

// Slices are to be freed before this: only cvmFileFree gives their bytes back to fileBytes and the
// swap quota.
void cvmFileRelease(CVMFileSource* source)
{
    for (CodUint32 level = 0; level < source->maxLevel; level++) {
        CVMFileWriter* w = &source->writers[level];
        if (w->fd == -1) {
            continue;
        }
        closeFile(w->fd);
        // Marks the level as having no file, so a second release skips it.
        w->fd = -1;
        // Starts zeroed because the warning below prints it even when formatting failed.
        FileName name = {0};
        if (levelFileName(source, level, &name) != 0 || removeFile(name) != 0) {
            COD_LOG(COD_LOG_LEVEL_WARN, 0, "Failed to remove temp file %s", name);
            codCleanError();
        }
        if (source->tracker.stat != NULL) {
            statSub(&source->tracker.stat->fileNum, 1);
        }
    }
}

VmDiskSource cvmFileDiskSource(CVMFileSource* source)
{
    // Holds the bare address of source, which must stay valid and in place as long as the disk
    // source is used.
    VmDiskSource ds = {source, readCb, writeCb, allocCb, freeCb};
    return ds;
}

}  // extern "C"
