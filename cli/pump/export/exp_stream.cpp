/*
 * exp_stream.cpp
 *    The export stream: pieces go whole into a buffer of at least 1 MiB, which reaches the file
 *    only whole, so positions taken between pieces are exact file offsets.
 */
#include "exp_stream_internal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "error/oxi_cmm_errors.h"
#include "io/oxi_file.h"

// After a failed allocation the stream still holds a null buffer and no file, so expDestroyStream
// may be called on it.
CodResult expCreateStream(ExpStream* stream, CodUint32 bufSize)
{
    std::memset(stream, 0, sizeof(*stream));
    // -1 means no file is open; expDiscardStream and expDestroyStream test for it.
    stream->hFile = -1;
    // Smaller requests, 0 included, are raised to the minimum.
    stream->bufSize = bufSize < EXP_STREAM_MIN_BUF ? EXP_STREAM_MIN_BUF : bufSize;
    stream->buf = static_cast<CodChar*>(std::malloc(stream->bufSize));
    if (stream->buf == nullptr) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(stream->bufSize),
                  "creating export buffer");
        return -1;
    }
    return 0;
}

// Expects a stream from expCreateStream with no file open, since the descriptor is simply
// replaced.
CodResult expOpenStream(ExpStream* stream, const CodChar* fileName)
{
    // Dumps hold password verifiers: never readable by others, never written through a link.
    if (unlink(fileName) != 0 && errno != ENOENT) {
        COD_RAISE(ERR_CMM_REMOVE_FILE, "failed to remove file %s, %s", fileName, codSysErrDesc(errno));
        return -1;
    }
    // O_EXCL makes the call fail if the name reappears after the unlink, so the stream writes only
    // to a file it created itself.
    CodInt32 fd = open(fileName, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        COD_RAISE(ERR_CMM_CREATE_FILE, "failed to create file %s, %s", fileName, codSysErrDesc(errno));
        return -1;
    }
    stream->hFile = fd;
    stream->fileOffset = 0;
    return 0;
}

// Keeps the rule that fileOffset plus bufOffset is the stream position. On failure neither
// changes, so the waiting bytes are still counted.
CodResult expFlushStream(ExpStream* stream)
{
    if (stream->bufOffset == 0) {
        return 0;
    }
    if (writeFile(stream->hFile, stream->fileOffset, stream->buf, stream->bufOffset) != 0) {
        guardErrorCode();
        return -1;
    }
    stream->fileOffset += stream->bufOffset;
    stream->bufOffset = 0;
    return 0;
}

// The descriptor is closed even when the flush fails. The result has to be checked, because the
// last buffered bytes may reach the file only here.
CodResult expCloseStream(ExpStream* stream)
{
    CodResult rc = expFlushStream(stream);
    closeFile(stream->hFile);
    stream->hFile = -1;
    return rc;
}

// For a failed export: buffered bytes are dropped instead of written. A call with no file open
// does nothing.
void expDiscardStream(ExpStream* stream, const CodChar* fileName)
{
    if (stream->hFile == -1) {
        return;
    }
    // Only the file this stream made goes: a file put under the name since then stays.
    struct stat opened = {};
    struct stat named = {};
    // Device and inode together identify the file. This has to happen before the close, while the
    // descriptor can still be queried, and lstat looks at the name itself without following a
    // link.
    bool same = fstat(stream->hFile, &opened) == 0 && lstat(fileName, &named) == 0 && opened.st_dev == named.st_dev &&
                opened.st_ino == named.st_ino;
    closeFile(stream->hFile);
    stream->hFile = -1;
    stream->bufOffset = 0;
    if (same) {
        (void)unlink(fileName);
    }
}

// A failed flush goes unreported here, so a caller that needs to know closes the stream first.
void expDestroyStream(ExpStream* stream)
{
    if (stream->hFile != -1) {
        (void)expCloseStream(stream);
    }
    std::free(stream->buf);
    stream->buf = nullptr;
}

namespace {

// Writes the waiting bytes and then the piece at fileOffset, one gathered write where the system
// takes it whole; the rest goes through the file layer, which reports the failures.
CodResult writeWithBuffer(ExpStream* stream, const CodChar* piece, CodUint32 n)
{
    struct iovec parts[2] = {{stream->buf, stream->bufOffset}, {const_cast<CodChar*>(piece), n}};
    ssize_t done = 0;
    do {
        done = pwritev(stream->hFile, parts, 2, stream->fileOffset);
    } while (done < 0 && errno == EINTR);
    // A failed call counts as nothing written, so the file layer repeats the whole write and
    // raises the error if it fails again.
    CodUint64 written = done > 0 ? static_cast<CodUint64>(done) : 0;
    CodUint64 total = static_cast<CodUint64>(stream->bufOffset) + n;
    if (written < total) {
        // With 100 bytes buffered and a piece of 50, a write of 30 leaves buffer bytes 30 to 99
        // and then the whole piece. A write of 120 skips this block and leaves the last 30 bytes
        // of the piece.
        if (written < stream->bufOffset) {
            if (writeFile(stream->hFile, stream->fileOffset + static_cast<CodInt64>(written), stream->buf + written,
                          static_cast<CodUint32>(stream->bufOffset - written)) != 0) {
                guardErrorCode();
                return -1;
            }
            written = stream->bufOffset;
        }
        CodUint64 inPiece = written - stream->bufOffset;
        if (writeFile(stream->hFile, stream->fileOffset + static_cast<CodInt64>(written), piece + inPiece,
                      static_cast<CodUint32>(n - inPiece)) != 0) {
            guardErrorCode();
            return -1;
        }
    }
    // Both counters move only after everything is written, so a failure leaves the position
    // unchanged.
    stream->fileOffset += static_cast<CodInt64>(total);
    stream->bufOffset = 0;
    return 0;
}

}  // namespace

// Reserves n contiguous bytes and counts them as written at once, so the caller must fill them
// before the next call on the stream, which may flush them.
CodResult expPrepareBuffer(ExpStream* stream, CodUint32 n, CodChar** out)
{
    if (n > stream->bufSize) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(n), "export buffer piece");
        return -1;
    }
    // With 10 bytes free, a piece of 12 flushes first and then starts at the beginning of buf; no
    // piece is split across a flush. The sum is taken in 64 bits so it cannot wrap.
    if (stream->bufOffset + static_cast<CodUint64>(n) > stream->bufSize && stream->bufOffset != 0 &&
        expFlushStream(stream) != 0) {
        return -1;
    }
    *out = stream->buf + stream->bufOffset;
    stream->bufOffset += n;
    return 0;
}

CodResult expWriteBytes(ExpStream* stream, const void* bytes, CodUint64 n)
{
    if (n > stream->bufSize) {
        // Too large for the buffer: written through, the buffer empty before and after.
        if (expFlushStream(stream) != 0) {
            return -1;
        }
        const auto* p = static_cast<const CodChar*>(bytes);
        for (CodUint64 done = 0; done < n;) {
            // writeFile takes a 32-bit length, so at most 1 GiB goes at a time: 2.5 GiB takes
            // three writes.
            CodUint32 part = static_cast<CodUint32>(n - done > 0x40000000u ? 0x40000000u : n - done);
            if (writeFile(stream->hFile, stream->fileOffset, p + done, part) != 0) {
                guardErrorCode();
                return -1;
            }
            stream->fileOffset += part;
            done += part;
        }
        return 0;
    }
    if (n >= EXP_STREAM_GATHER_MIN && stream->bufOffset + n > stream->bufSize && stream->bufOffset != 0) {
        // The buffer goes out anyway: the piece follows it in the same write instead of being
        // copied into it first.
        return writeWithBuffer(stream, static_cast<const CodChar*>(bytes), static_cast<CodUint32>(n));
    }
    CodChar* dst = nullptr;
    if (expPrepareBuffer(stream, static_cast<CodUint32>(n), &dst) != 0) {
        return -1;
    }
    // An empty piece may come with a null pointer, which memcpy does not allow even for 0 bytes.
    if (n > 0) {
        std::memcpy(dst, bytes, n);
    }
    return 0;
}

// The terminator is not written; statements that need one add it as a separate byte.
CodResult expWriteString(ExpStream* stream, const CodChar* str)
{
    return expWriteBytes(stream, str, std::strlen(str));
}

CodResult expWriteFormat(ExpStream* stream, const CodChar* fmt, ...)
{
    CodChar local[1024];
    va_list args;
    va_start(args, fmt);
    int n = std::vsnprintf(local, sizeof(local), fmt, args);
    va_end(args);
    if (n < 0) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "formatting a dump piece");
        return -1;
    }
    // vsnprintf returns the length without the NUL, so 1023 characters fit the local buffer and
    // 1024 take the second pass.
    if (static_cast<size_t>(n) < sizeof(local)) {
        return expWriteBytes(stream, local, static_cast<CodUint64>(n));
    }
    // A piece with long dictionary values is written whole, never cut.
    std::vector<CodChar> big(static_cast<size_t>(n) + 1);
    // The first pass used up the argument list, so it must be started again.
    va_start(args, fmt);
    (void)std::vsnprintf(big.data(), big.size(), fmt, args);
    va_end(args);
    return expWriteBytes(stream, big.data(), static_cast<CodUint64>(n));
}

// Overwrites bytes already written without moving the stream position; the range should lie before
// that position, as anything beyond it is not stored.
CodResult expPatchStream(ExpStream* stream, CodInt64 offset, const void* bytes, CodUint32 n)
{
    const auto* src = static_cast<const CodChar*>(bytes);
    CodInt64 end = offset + n;
    // The part before the buffer is already in the file.
    if (offset < stream->fileOffset) {
        CodInt64 fileEnd = end < stream->fileOffset ? end : stream->fileOffset;
        if (writeFile(stream->hFile, offset, src, static_cast<CodUint32>(fileEnd - offset)) != 0) {
            guardErrorCode();
            return -1;
        }
    }
    // The rest is still in the buffer. With fileOffset 1000, a patch of 8 bytes at 996 puts 4
    // bytes in the file and copies the other 4 to the start of buf.
    CodInt64 from = offset > stream->fileOffset ? offset : stream->fileOffset;
    CodInt64 to = end < expStreamPosition(stream) ? end : expStreamPosition(stream);
    if (from < to) {
        std::memcpy(stream->buf + (from - stream->fileOffset), src + (from - offset), static_cast<size_t>(to - from));
    }
    return 0;
}

// Takes the first block right away, so expAllocMemory can count on currBlock. If that fails, the
// list is destroyed again and blocks is null.
CodResult expCreateMemory(ExpMemory* memory, CodUint32 blockSize)
{
    std::memset(memory, 0, sizeof(*memory));
    memory->blockSize = blockSize;
    if (listCreate(codSysAllocCb, nullptr, blockSize, &memory->blocks) != 0) {
        guardErrorCode();
        return -1;
    }
    CodPointer block = nullptr;
    if (listNew(memory->blocks, &block) != 0) {
        guardErrorCode();
        listDestroy(memory->blocks);
        memory->blocks = nullptr;
        return -1;
    }
    memory->currBlock = static_cast<CodChar*>(block);
    return 0;
}

// owner must point to an ExpMemory. Pieces are not freed one by one; they last until
// expDestroyMemory.
CodResult expAllocMemory(CodPointer owner, CodUint32 size, CodPointer* buf)
{
    auto* memory = static_cast<ExpMemory*>(owner);
    // Rounded in 64 bits, so a size near the 32-bit limit cannot wrap to a small one and pass the
    // check.
    CodUint64 rounded = (static_cast<CodUint64>(size) + 3u) & ~static_cast<CodUint64>(3u);
    if (rounded > memory->blockSize) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(rounded),
                  "exporting object");
        return -1;
    }
    // Pieces start on 8 bytes: list items hold pointers and 64-bit values.
    CodUint32 start = (memory->offset + 7u) & ~7u;
    // With blocks of 64 bytes and an offset of 12, a request for 50 becomes 52 bytes at 16, which
    // would end at 68, so it starts a new block. The tail of the old one stays unused.
    if (start + rounded > memory->blockSize) {
        CodPointer block = nullptr;
        if (listNew(memory->blocks, &block) != 0) {
            guardErrorCode();
            return -1;
        }
        memory->currBlock = static_cast<CodChar*>(block);
        start = 0;
    }
    *buf = memory->currBlock + start;
    memory->offset = start + static_cast<CodUint32>(rounded);
    return 0;
}

// Every pointer handed out by expAllocMemory becomes invalid. A second call finds blocks null and
// frees nothing.
void expDestroyMemory(ExpMemory* memory)
{
    if (memory->blocks != nullptr) {
        listDestroy(memory->blocks);
        memory->blocks = nullptr;
    }
    memory->currBlock = nullptr;
}
