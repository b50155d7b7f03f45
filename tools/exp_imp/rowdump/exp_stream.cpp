/*
 * exp_stream.cpp
 *    The export's output stream: two parts filled by the exporting thread and written in order by
 *    its "EXPWR" writer thread, and the files the stream writes into.
 *
 * One producer and one writer share a stream. The producer fills only the current part and only
 * marks it FULL; the writer empties only FULL parts that are not current (everything on flushAll)
 * and only moves currId when the current part is FULL. Status words carry release/acquire order,
 * so the bytes of a part are visible to whoever sees its new status. Neither side spins: each
 * sleeps on its condition until the other signals a change, at most 1 ms.
 */
#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"
#include "rowdump_internal.h"

namespace {

constexpr CodUint32 kThreadStack = 262144;
constexpr std::chrono::milliseconds kPoll(1);

// Taking the lock between the change and the signal closes the gap in which a waiter has seen
// the old state but not yet slept.
void wake(ExpStream* stream, std::condition_variable& cv)
{
    {
        std::lock_guard<std::mutex> guard(stream->wakeLock);
    }
    cv.notify_one();
}

template <typename Pred>
void sleepUntil(ExpStream* stream, std::condition_variable& cv, Pred pred)
{
    std::unique_lock<std::mutex> lock(stream->wakeLock);
    cv.wait_for(lock, kPoll, pred);
}

void sleepMs()
{
    struct timespec ts = {0, 1000000};
    nanosleep(&ts, nullptr);
}

CodResult createFile(ExpFile* file, const CodChar* fileName, CodBool replace)
{
    size_t n = strlen(fileName);
    if (n >= sizeof(file->fileName)) {
        rowDumpError(EXP_INVALID_FILENAME, "file %s is invalid because %s", fileName, "filename is too long");
        return -1;
    }
    if (replace && rowDumpRemoveFile(fileName) != 0) {
        return -1;
    }
    // Never through a link, never over a file this run did not make.
    CodInt32 fd = open(fileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        COD_RAISE(ERR_CMM_OPEN_FILE, "failed to open file %s, %s", fileName, strerror(errno));
        rowDumpError(EXP_FROM_LOCAL_ERROR_INFO, nullptr);
        return -1;
    }
    if (fchmod(fd, 0640) != 0) {
        int err = errno;
        close(fd);
        unlink(fileName);
        rowDumpError(EXP_INVALID_FILEMOD, "failed to change permission of file %s, errno %d\n", fileName, err);
        return -1;
    }
    memcpy(file->fileName, fileName, n + 1);
    file->hFile = fd;
    file->fileOffset = 0;
    return 0;
}

}  // namespace

CodResult rowDumpCreateStream(ExpStream* stream, CodUint32 size)
{
    CodUint32 partSize = size > EXP_STREAM_PART_SIZE ? size : EXP_STREAM_PART_SIZE;
    ExpMemContext* mem = stream->mem;
    stream->cache.bufSize = partSize;
    stream->cache.currId.store(0);
    for (ExpCachePart& part : stream->cache.parts) {
        CodPointer p = nullptr;
        if (rowDumpAllocMem(mem, partSize, &p) != 0) {
            return -1;
        }
        part.buf = static_cast<CodChar*>(p);
        part.bufOffset = 0;
        part.status.store(EXP_CACHE_AVAILABLE);
    }
    stream->status.store(0);
    stream->flushAll.store(COD_FALSE);
    stream->file.hFile = -1;
    stream->file.fileOffset = 0;
    stream->file.fileName[0] = '\0';
    codInitThread(nullptr, &stream->thread, expWriterProc, kThreadStack, stream, "EXPWR");
    return 0;
}

CodResult rowDumpOpenStream(ExpStream* stream, const CodChar* fileName)
{
    if (stream->status.load(std::memory_order_acquire) == EXP_ERROR) {
        // What a failed write left behind belongs to no file; the writer is idle in ERROR. That
        // includes a flush asked for while the writer was failing on the other part: left set,
        // it would end the next file's first WORKING turn at once, and that file's bytes would
        // then never reach it.
        stream->flushAll.store(COD_FALSE, std::memory_order_relaxed);
        for (ExpCachePart& part : stream->cache.parts) {
            part.bufOffset = 0;
            part.status.store(EXP_CACHE_AVAILABLE, std::memory_order_relaxed);
        }
        stream->cache.currId.store(0, std::memory_order_release);
    }
    return createFile(&stream->file, fileName, COD_TRUE);
}

CodResult rowDumpOpenLobFile(ExpFile* file, const CodChar* fileName)
{
    return createFile(file, fileName, COD_FALSE);
}

void rowDumpCloseFile(ExpFile* file)
{
    if (file->hFile >= 0) {
        close(file->hFile);
        file->hFile = -1;
    }
}

void rowDumpCloseStream(ExpStream* stream)
{
    rowDumpCloseFile(&stream->file);
}

CodResult rowDumpRemoveFile(const CodChar* fileName)
{
    struct stat st;
    if (lstat(fileName, &st) != 0) {
        return 0;
    }
    if (unlink(fileName) != 0) {
        COD_RAISE(ERR_CMM_REMOVE_FILE, "failed to remove file %s, %s", fileName, strerror(errno));
        rowDumpError(EXP_FROM_LOCAL_ERROR_INFO, nullptr);
        return -1;
    }
    return 0;
}

CodResult rowDumpStreamFlushStart(CodThreadManager* threadManager, ExpStream* stream)
{
    codInitThread(threadManager, &stream->thread, expWriterProc, kThreadStack, stream, "EXPWR");
    if (codStartThread(&stream->thread) != 0) {
        rowDumpError(EXP_FROM_LOCAL_ERROR_INFO, nullptr);
        return -1;
    }
    while (stream->status.load(std::memory_order_acquire) != EXP_STARTED) {
        sleepMs();
    }
    stream->status.store(EXP_WORKING, std::memory_order_release);
    return 0;
}

void rowDumpStreamFlushStop(ExpStream* stream)
{
    codStopThread(&stream->thread);
}

CodResult rowDumpFlushStream(ExpStream* stream)
{
    auto done = [stream] {
        CodInt32 s = stream->status.load(std::memory_order_acquire);
        return s == EXP_FINISHED || s == EXP_ERROR;
    };
    if (!done()) {
        stream->flushAll.store(COD_TRUE, std::memory_order_release);
        wake(stream, stream->writerWake);
        while (!done()) {
            sleepUntil(stream, stream->producerWake, done);
        }
    }
    return stream->status.load(std::memory_order_acquire) == EXP_FINISHED ? 0 : -1;
}

CodResult rowDumpSetStream(ExpStream* stream, const ExpFile* file)
{
    if (stream->status.load(std::memory_order_acquire) != EXP_FINISHED) {
        rowDumpError(EXP_INVALID_FILEMOD, "the file status is abnormal.");
        return -1;
    }
    stream->file = *file;
    stream->status.store(EXP_WORKING, std::memory_order_release);
    return 0;
}

CodResult rowDumpFlushCache(ExpStream* stream, CodUint32 partId)
{
    ExpCachePart* part = &stream->cache.parts[partId];
    if (stream->file.hFile < 0) {
        COD_RAISE(ERR_CMM_WRITE_FILE, "write file failed");
        rowDumpError(EXP_FROM_LOCAL_ERROR_INFO, nullptr);
        return -1;
    }
    if (part->bufOffset == 0) {
        return 0;
    }
    CodUint32 done = 0;
    while (done < part->bufOffset) {
        ssize_t n = pwrite(stream->file.hFile, part->buf + done, part->bufOffset - done,
                           static_cast<off_t>(stream->file.fileOffset + done));
        if (n <= 0) {
            COD_RAISE(ERR_CMM_WRITE_FILE, "write file failed");
            rowDumpError(EXP_FROM_LOCAL_ERROR_INFO, nullptr);
            rowDumpCloseFile(&stream->file);
            return -1;
        }
        done += static_cast<CodUint32>(n);
    }
    stream->file.fileOffset += part->bufOffset;
    part->bufOffset = 0;
    part->status.store(EXP_CACHE_AVAILABLE, std::memory_order_release);
    return 0;
}

CodResult rowDumpStreamAppend(ExpStream* stream, const CodChar* bytes, CodUint32 size)
{
    ExpCache* cache = &stream->cache;
    ExpCachePart* part = &cache->parts[cache->currId.load(std::memory_order_acquire)];
    if (part->bufOffset + size > cache->bufSize) {
        part->status.store(EXP_CACHE_FULL, std::memory_order_release);
        wake(stream, stream->writerWake);
        auto ready = [stream, cache] {
            ExpCachePart* p = &cache->parts[cache->currId.load(std::memory_order_acquire)];
            return p->status.load(std::memory_order_acquire) != EXP_CACHE_FULL ||
                   stream->status.load(std::memory_order_acquire) == EXP_ERROR;
        };
        while (!ready()) {
            sleepUntil(stream, stream->producerWake, ready);
        }
        part = &cache->parts[cache->currId.load(std::memory_order_acquire)];
    }
    if (stream->status.load(std::memory_order_acquire) == EXP_ERROR) {
        return -1;
    }
    memcpy(part->buf + part->bufOffset, bytes, size);
    part->bufOffset += size;
    return 0;
}

void expWriterProc(CodThread* thread)
{
    auto* stream = static_cast<ExpStream*>(thread->arg);
    ExpCache* cache = &stream->cache;
    stream->status.store(EXP_STARTED, std::memory_order_release);
    auto working = [stream, thread] {
        return stream->status.load(std::memory_order_acquire) == EXP_WORKING && !codIsThreadStopped(thread);
    };
    auto pending = [stream, cache, thread] {
        return stream->flushAll.load(std::memory_order_acquire) ||
               cache->parts[0].status.load(std::memory_order_acquire) == EXP_CACHE_FULL ||
               cache->parts[1].status.load(std::memory_order_acquire) == EXP_CACHE_FULL ||
               codIsThreadStopped(thread);
    };
    while (!codIsThreadStopped(thread)) {
        if (stream->status.load(std::memory_order_acquire) != EXP_WORKING) {
            sleepMs();
            continue;
        }
        while (working()) {
            CodUint32 curr = cache->currId.load(std::memory_order_acquire);
            CodUint32 other = 1 - curr;
            if (stream->flushAll.load(std::memory_order_acquire)) {
                stream->flushAll.store(COD_FALSE, std::memory_order_relaxed);
                CodResult r = 0;
                if (cache->parts[other].status.load(std::memory_order_acquire) == EXP_CACHE_FULL) {
                    r = rowDumpFlushCache(stream, other);
                }
                if (r == 0) {
                    r = rowDumpFlushCache(stream, curr);
                }
                stream->status.store(r == 0 ? EXP_FINISHED : EXP_ERROR, std::memory_order_release);
                wake(stream, stream->producerWake);
                break;
            }
            if (cache->parts[other].status.load(std::memory_order_acquire) == EXP_CACHE_FULL &&
                rowDumpFlushCache(stream, other) != 0) {
                stream->status.store(EXP_ERROR, std::memory_order_release);
                wake(stream, stream->producerWake);
                break;
            }
            if (cache->parts[curr].status.load(std::memory_order_acquire) == EXP_CACHE_FULL) {
                cache->currId.store(other, std::memory_order_release);
                wake(stream, stream->producerWake);
                continue;
            }
            sleepUntil(stream, stream->writerWake, pending);
        }
    }
}
