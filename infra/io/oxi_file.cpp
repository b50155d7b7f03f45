/*
 * oxi_file.cpp
 *    File operations over the operating system's descriptors, the tests on paths, advisory lock
 *    files, and the local file writer and reader that back the stream records.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error/oxi_error_base.h"
#include "io/oxi_file.h"

namespace {

// Records the error and always returns -1, so a failing caller can report and return in one
// statement. The error number is a parameter because writeFile also reports a case in which the
// system call sets no errno.
CodResult raiseFileOper(const CodChar* oper, CodInt32 err)
{
    COD_RAISE(ERR_CMM_FILE_OPER, "file operation \"%s\" failed, %s", oper, codSysErrDesc(err));
    return -1;
}

// Leaves errno as open set it, so createFile and openFile can still build their messages from it
// after the return. On failure *handle becomes -1, a value closeFile ignores.
CodResult openWithMode(const CodChar* path, CodInt32 flags, CodInt32* handle)
{
    CodInt32 fd;
    do {
        // The mode argument takes effect only when flags make open create a file, and the process
        // umask still masks it.
        fd = open(path, flags, COD_FILE_MODE);
    } while (fd < 0 && errno == EINTR);
    *handle = fd;
    return fd < 0 ? -1 : 0;
}

}  // namespace

CodResult createFile(const CodChar* path, CodInt32* handle)
{
    // O_EXCL makes an existing path, even a dangling symbolic link, fail with EEXIST instead of
    // being opened and overwritten.
    if (openWithMode(path, O_RDWR | O_CREAT | O_EXCL, handle) != 0) {
        COD_RAISE(ERR_CMM_CREATE_FILE, "failed to create file %s, %s", path, codSysErrDesc(errno));
        return -1;
    }
    return 0;
}

CodResult createTextFile(const CodChar* path, CodInt32* handle)
{
    return createFile(path, handle);
}

CodResult openFile(const CodChar* path, CodInt32 flags, CodInt32* handle)
{
    if (openWithMode(path, flags, handle) != 0) {
        COD_RAISE(ERR_CMM_OPEN_FILE, "failed to open file %s, %s", path, codSysErrDesc(errno));
        return -1;
    }
    return 0;
}

void closeFile(CodInt32 handle)
{
    // Besides -1, a handle of 0 is skipped, so closing a zero-filled record does not close
    // standard input.
    if (handle != 0 && handle != -1) {
        (void)close(handle);
    }
}

CodResult closeFile2(CodInt32 handle)
{
    // There is no retry on EINTR: Linux has already released the descriptor by then, and a second
    // close could hit one that another thread has just opened.
    if (close(handle) != 0) {
        return raiseFileOper("close file ", errno);
    }
    return 0;
}

CodInt64 getFileSize(CodInt32 handle)
{
    // Moves the descriptor's file position to the end. readFile and writeFile are unaffected
    // because they pass explicit offsets.
    return lseek(handle, 0, SEEK_END);
}

CodInt64 seekFile(CodInt32 handle, CodInt64 offset, CodInt32 whence)
{
    return lseek(handle, offset, whence);
}

CodResult seekFile2(CodInt32 handle, CodInt64 offset, CodInt32 whence, CodInt64* position)
{
    CodInt64 pos = lseek(handle, offset, whence);
    // On failure *position keeps its old value.
    if (pos < 0) {
        COD_RAISE(ERR_CMM_INVALID_OFFSET, "the specified search offset is invalid, %s", codSysErrDesc(errno));
        return -1;
    }
    *position = pos;
    return 0;
}

CodResult syncFile(CodInt32 handle)
{
    if (fsync(handle) != 0) {
        return raiseFileOper("synchronize file", errno);
    }
    return 0;
}

CodResult syncFileData(CodInt32 handle)
{
    // fdatasync skips metadata that is not needed to read the data back, such as the modification
    // time, but still flushes a changed file size.
    if (fdatasync(handle) != 0) {
        return raiseFileOper("synchronize file", errno);
    }
    return 0;
}

// Loops until all the bytes are written, since pwrite may accept only part of them. With size 10
// and a first call that writes 4, the next call writes 6 bytes at offset + 4. On failure, part of
// the range may already have been written.
CodResult writeFile(CodInt32 handle, CodInt64 offset, const CodChar* bytes, CodUint32 size)
{
    CodUint32 done = 0;
    while (done < size) {
        ssize_t n = pwrite(handle, bytes + done, size - done, offset + done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return raiseFileOper("write file", errno);
        }
        // A zero return sets no errno and makes no progress, so it is reported as a full disk
        // rather than retried forever.
        if (n == 0) {
            return raiseFileOper("write file", ENOSPC);
        }
        done += (CodUint32)n;
    }
    return 0;
}

// Reads until size bytes have arrived or the file ends. Reaching the end is not an error: asking
// for 100 bytes where 30 remain returns 0 with *readSize 30, so callers that need the full amount
// must compare the count. readSize may be null.
CodResult readFile(CodInt32 handle, CodInt64 offset, CodChar* buffer, CodUint32 size, CodUint32* readSize)
{
    CodUint32 done = 0;
    while (done < size) {
        ssize_t n = pread(handle, buffer + done, size - done, offset + done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return raiseFileOper("read file", errno);
        }
        if (n == 0) {
            break;
        }
        done += (CodUint32)n;
    }
    if (readSize != nullptr) {
        *readSize = done;
    }
    return 0;
}

CodResult readvFile(CodInt32 handle, CodInt64 offset, const struct iovec* vectors, CodInt32 count,
                    CodUint64 expectedSize)
{
    ssize_t n;
    do {
        n = preadv(handle, vectors, count, offset);
    } while (n < 0 && errno == EINTR);
    // Unlike readFile, a short read is not resumed: anything but exactly expectedSize fails, so
    // expectedSize should equal the sum of the vector lengths.
    if (n < 0 || (CodUint64)n != expectedSize) {
        COD_RAISE(ERR_CMM_DEVICE_ERROR, "%s is an invalid disk device/file, reason: %s", "It",
                  "reading size is less than expected");
        return -1;
    }
    return 0;
}

CodResult truncFile(CodInt32 handle, CodInt64 length)
{
    // A length beyond the current end grows the file, and the added range reads as zeros.
    if (ftruncate(handle, length) != 0) {
        return raiseFileOper("truncate file", errno);
    }
    return 0;
}

CodResult fallocateFile(CodInt32 handle, CodInt32 mode, CodInt64 offset, CodInt64 length)
{
    if (fallocate(handle, mode, offset, length) != 0) {
        return raiseFileOper("fallocate file", errno);
    }
    return 0;
}

CodResult renameFile(const CodChar* oldPath, const CodChar* newPath)
{
    // An existing file at newPath is replaced atomically. Both paths must be on the same file
    // system, or rename fails with EXDEV.
    if (rename(oldPath, newPath) != 0) {
        COD_RAISE(ERR_CMM_RENAME_FILE, "failed to rename file %s to %s, %s", oldPath, newPath, codSysErrDesc(errno));
        return -1;
    }
    return 0;
}

CodResult removeFile(const CodChar* path)
{
    // remove also deletes an empty directory, and for a symbolic link it deletes the link, not its
    // target.
    if (remove(path) != 0) {
        COD_RAISE(ERR_CMM_REMOVE_FILE, "failed to remove file %s, %s", path, codSysErrDesc(errno));
        return -1;
    }
    return 0;
}

CodResult createDir(const CodChar* path)
{
    if (mkdir(path, COD_DIR_MODE) != 0) {
        COD_RAISE(ERR_CMM_CREATE_DIRECTORY, "failed to create directory %s, %s", path, codSysErrDesc(errno));
        return -1;
    }
    return 0;
}

CodResult getCwd(CodChar* buffer, CodUint32 size)
{
    if (getcwd(buffer, size) == nullptr) {
        COD_RAISE(ERR_CMM_SYSTEM_CALL, "system call %s error, errno = %d", "getcwd", errno);
        return -1;
    }
    return 0;
}

CodBool fileExists(const CodChar* path)
{
    // access follows symbolic links, so a dangling link counts as absent.
    return access(path, F_OK) == 0;
}

CodBool isDirectory(const CodChar* path)
{
    struct stat st;
    return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

CodBool isLink(const CodChar* path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISLNK(st.st_mode);
}

CodBool checkDirAuthority(const CodChar* path)
{
    return access(path, R_OK | W_OK | X_OK) == 0;
}

CodBool verifyDevicePermission(const CodChar* path)
{
    return access(path, R_OK | W_OK) == 0;
}

CodBool verifyDeviceReadable(const CodChar* path)
{
    return access(path, R_OK) == 0;
}

CodBool verifyDeviceExecutable(const CodChar* path)
{
    return access(path, X_OK) == 0;
}

// Names starting with "+" pass without a check. For others this tests the owner's bits in the file
// mode, not what the calling process may do: mode 0600 passes whoever asks.
CodBool checkDirReadWrite(const CodChar* path)
{
    if (path[0] == '+') {
        return COD_TRUE;
    }
    struct stat st;
    return stat(path, &st) == 0 && (st.st_mode & S_IRUSR) != 0 && (st.st_mode & S_IWUSR) != 0;
}

CodInt64 getFileDiskSize(const CodChar* path)
{
    struct stat st;
    if (lstat(path, &st) != 0) {
        return INT64_MAX;
    }
    // st_blocks counts 512-byte units whatever the file system's block size, so 8 blocks are 4096
    // bytes. A sparse file can therefore report less than its length.
    return (CodInt64)st.st_blocks * 512;
}

CodUint32 getFilePageSize(const CodChar* path)
{
    struct stat st;
    if (stat(path, &st) != 0 || st.st_blksize <= 0) {
        return 4096;
    }
    return (CodUint32)st.st_blksize;
}

// Tries once, without waiting, to take an exclusive lock. A return of 0 does not mean the lock is
// held: when another holder has it, the result is 0 with *locked false, so callers must check
// both. The descriptor stays in lock->lockFd for unlockFile to close.
CodResult lockFile(const CodChar* path, CodBool* locked, FileLock* lock)
{
    *locked = COD_FALSE;
    // The lock belongs to the open file, so O_CLOEXEC keeps a program started by exec from
    // inheriting the descriptor and prolonging the lock.
    lock->lockFd = open(path, O_RDWR | O_CREAT | O_CLOEXEC, COD_LOCK_FILE_MODE);
    if (lock->lockFd < 0) {
        COD_RAISE(ERR_CMM_LOCK_FILE, "failed to lock file %s, %s", path, codSysErrDesc(errno));
        return -1;
    }
    if (flock(lock->lockFd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) {
            return 0;
        }
        COD_RAISE(ERR_CMM_LOCK_FILE, "failed to lock file %s, %s", path, codSysErrDesc(errno));
        return -1;
    }
    *locked = COD_TRUE;
    CodInt32 pid = (CodInt32)getpid();
    // The process id is stored as raw integer bytes, not as text.
    if (pwrite(lock->lockFd, &pid, sizeof(pid), 0) != (ssize_t)sizeof(pid)) {
        COD_RAISE(ERR_CMM_LOCK_FILE, "failed to lock file %s, %s", path, codSysErrDesc(errno));
        return -1;
    }
    return 0;
}

void unlockFile(FileLock* lock)
{
    if (lock->lockFd != 0 && lock->lockFd != -1) {
        (void)flock(lock->lockFd, LOCK_UN);
        (void)close(lock->lockFd);
        // Makes a second unlockFile on the same record do nothing, instead of closing a descriptor
        // number that may have been reused.
        lock->lockFd = -1;
    }
}

CodResult writerWriteFile(FileWriter* writer, const CodUint8* bytes, CodUint64 size)
{
    // The cap keeps the narrowing cast to CodUint32 below from losing bits.
    if (size > INT32_MAX) {
        COD_RAISE(ERR_CMM_FILE_OPER, "file operation \"%s\" failed, %s", "write file", "exceed 2147483647 size");
        return -1;
    }
    if (writeFile(writer->handle, (CodInt64)writer->offset, (const CodChar*)bytes, (CodUint32)size) != 0) {
        guardErrorCode();
        return -1;
    }
    // The offset advances only after a complete write, so successive calls append, and a call
    // after a failure starts again at the same place.
    writer->offset += size;
    return 0;
}

CodResult writerSyncFile(FileWriter* writer)
{
    return syncFile(writer->handle);
}

// Takes its offset from the caller and keeps no position in the reader. *readSize falls below size
// when the file ends first, and is left unset on failure.
CodResult readerReadFile(FileReader* reader, CodUint64 offset, CodUint64 size, CodUint8* buffer, CodUint64* readSize)
{
    if (size > INT32_MAX) {
        codReportInternalError(__FILE__, __LINE__, "dump info: read file size over max size");
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: read file size length %lu over max size",
                  (unsigned long)size);
        return -1;
    }
    CodUint32 count = 0;
    if (readFile(reader->handle, (CodInt64)offset, (CodChar*)buffer, (CodUint32)size, &count) != 0) {
        guardErrorCode();
        return -1;
    }
    *readSize = count;
    return 0;
}

CodResult readerGetFileSize(FileReader* reader, CodUint64* size)
{
    CodInt64 fileSize = getFileSize(reader->handle);
    if (fileSize < 0) {
        COD_RAISE(ERR_CMM_FILE_OPER, "file operation \"%s\" failed, %s", "get file size",
                  "invalid temporary swap file size");
        return -1;
    }
    *size = (CodUint64)fileSize;
    return 0;
}

namespace {

// The four stream functions adapt the untyped ctx to the writer or reader. The casts are
// unchecked, so ctx must be the object that the matching bind function stored.
CodResult streamWrite(CodPointer ctx, const CodUint8* bytes, CodUint64 size)
{
    return writerWriteFile(static_cast<FileWriter*>(ctx), bytes, size);
}

CodResult streamFlush(CodPointer ctx)
{
    return writerSyncFile(static_cast<FileWriter*>(ctx));
}

CodResult streamSize(CodPointer ctx, CodUint64* size)
{
    return readerGetFileSize(static_cast<FileReader*>(ctx), size);
}

CodResult streamRead(CodPointer ctx, CodUint64 offset, CodUint64 size, CodUint8* buffer, CodUint64* readSize)
{
    return readerReadFile(static_cast<FileReader*>(ctx), offset, size, buffer, readSize);
}

}  // namespace

// Stores only the pointer, so the writer must outlive its use through the stream. Each flush
// becomes an fsync of the writer's handle.
void codBindLocalStreamWriter(CodStreamWriter* stream, FileWriter* writer)
{
    stream->ctx = writer;
    stream->pfnWriteStream = streamWrite;
    stream->pfnFlushStream = streamFlush;
}

void codBindLocalStreamReader(CodStreamReader* stream, FileReader* reader)
{
    stream->ctx = reader;
    stream->pfnGetSteamSize = streamSize;
    stream->pfnReadStream = streamRead;
}
