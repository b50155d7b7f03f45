/*
 * oxi_file.h
 *    Files and paths: resolving configured file names, normalising paths, file and directory
 *    operations with the system's error codes, advisory lock files, directory walks, a directory
 *    kept under a size cap, and the local file writer and reader behind the stream records.
 *
 * Paths are NUL-terminated and at most 255 characters (FileName). Handles are the operating
 * system's descriptors. Every failure records its code and message and returns -1; the "%s" that
 * describes a system error is filled by codSysErrDesc(errno).
 */
#ifndef OXI_FILE_H
#define OXI_FILE_H

#include <sys/types.h>
#include <sys/uio.h>
#include <time.h>

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#define COD_FILE_NAME_SIZE 256
/* The walk buffer of removeDirRecursive and procDirRecursive: 257 characters and the NUL. */
#define COD_DIR_PATH_BUF_SIZE 258

#define COD_FILE_MODE 0640
#define COD_DIR_MODE 0700
#define COD_LOCK_FILE_MODE 0700

#define COD_DEFAULT_FILE_SUBPATH "/dbfiles/"
#define COD_SHARE_FILE_PREFIX "+DG0/dbfiles/"

typedef CodChar FileName[COD_FILE_NAME_SIZE];

typedef struct StFileLock {
    CodInt32 lockFd; /* the descriptor that holds the lock; -1 when none */
} FileLock;

typedef struct StFileWriter {
    CodInt32 handle;
    CodUint64 offset; /* where the next write goes */
} FileWriter;

typedef struct StFileReader {
    CodInt32 handle;
} FileReader;

typedef struct StCodStreamWriter {
    CodPointer ctx;
    CodResult (*pfnWriteStream)(CodPointer ctx, const CodUint8* bytes, CodUint64 size);
    CodResult (*pfnFlushStream)(CodPointer ctx);
} CodStreamWriter;

typedef struct StCodStreamReader {
    CodPointer ctx;
    CodResult (*pfnGetSteamSize)(CodPointer ctx, CodUint64* size);
    CodResult (*pfnReadStream)(CodPointer ctx, CodUint64 offset, CodUint64 size, CodUint8* buffer,
                               CodUint64* readSize);
} CodStreamReader;

/* The candidate of the size-cap search. */
typedef struct StFileAttribute {
    FileName name;
    time_t ctime;
    CodInt64 diskSize;
} FileAttribute;

/* Called for each file of a walk with its path; a failure ends the walk. */
typedef CodResult (*ProcessFileFunc)(CodChar* fileName, CodPointer ctx);
/* Called for each entry of a walk before it is visited; a set *skip passes it over. */
typedef CodResult (*ProcessFilterFunc)(CodPointer ctx, CodChar* path, CodBool* skip);

/* ---- path resolution ---- */

/*
 * Resolves a configured name: "/" or "+" first (or no home): as it is; "?" or "." followed by "/"
 * (or alone): under home; any other relative name under home followed by defaultPath; then
 * normalised. A leading ".." is error 340; a result that does not fit capacity is error 302.
 */
OXI_EXPORT CodResult getFileRealNameWithCapacity(const CodText* name, const CodChar* home, const CodChar* defaultPath,
                                                 CodChar* realName, CodUint32 capacity);
/* The same with capacity 256. */
OXI_EXPORT CodResult getFileRealName(const CodText* name, const CodChar* home, const CodChar* defaultPath,
                                     CodChar* realName);
/* The same for a C string, with the default sub-path "/dbfiles/". */
OXI_EXPORT CodResult getFileRealName2(const CodChar* name, const CodChar* home, CodChar* realName);
/* Normalises a path in place (see stdPath); error 213 for a path of 255 characters or more. */
OXI_EXPORT CodResult standardizeFilePath(CodChar* path, CodUint32 size);
/* The same, and trailing slashes are removed ("/" stays "/"). */
OXI_EXPORT CodResult standardizeFilePathStrip(CodChar* path, CodUint32 size);
/*
 * Drops "./" and "/" after a "/"; a ".." segment between slashes is error 310, a last segment
 * starting with ".." error 340.
 */
OXI_EXPORT CodResult stdPath(CodChar* path, CodUint32 size, CodBool strip);
/* The name of a data file on shared storage from its configured and resolved names; error 302. */
OXI_EXPORT CodResult getFileShareName(const CodChar* configName, CodChar* name);
/* "?" followed by what follows home in name; error 302 when name is not under home. */
OXI_EXPORT CodResult getFileRelativeName(const CodText* name, const CodChar* home, CodUint32 homeSize,
                                         CodChar* relName);
/* dir and name joined with exactly one "/"; error 215 when the result does not fit capacity. */
OXI_EXPORT CodResult concatFilePath(const CodChar* dir, const CodChar* name, CodChar* out, CodUint32 capacity);

/* ---- path pieces (scanned from the end; the first character is never a separator) ---- */

/* The part after the last "/" (empty when the path ends with one) into a FileName. */
OXI_EXPORT void getFileLeafName(const CodChar* path, CodChar* leafName);
/* The part before the last "/"; nothing is written without one; error 106 when it does not fit. */
OXI_EXPORT CodResult getFileLocateDir(const CodChar* path, CodUint32 length, CodChar* dir, CodUint32 capacity);
/* Length of the directory part with its last "/" (the whole path when it ends with "/"), else 0. */
OXI_EXPORT CodUint32 getFilePathLen(const CodChar* path, CodUint32 length);
/* Length up to and including the level-th "/" from the end; 65535 when there is none. */
OXI_EXPORT CodUint16 getFileRootLen(const CodChar* path, CodUint32 length, CodUint32 level);
/*
 * The enclosing directories of path, nearest first, at most depth of them; entries without a
 * directory are left empty. Error 106 when one does not fit a FileName.
 */
OXI_EXPORT CodResult fileGetUpperDirs(const CodChar* path, CodUint32 length, CodUint32 depth, FileName* dirs);
/* True when path is a proper prefix of fileName that ends with "/" or is followed by one. */
OXI_EXPORT CodBool isParentPath(const CodChar* fileName, const CodChar* path);

/* ---- file operations ---- */

/* Creates a new file (read-write, exclusive, 0640); error 311. */
OXI_EXPORT CodResult createFile(const CodChar* path, CodInt32* handle);
OXI_EXPORT CodResult createTextFile(const CodChar* path, CodInt32* handle);
/* Opens with the given flags (mode 0640); error 313. */
OXI_EXPORT CodResult openFile(const CodChar* path, CodInt32 flags, CodInt32* handle);
/* Closes a handle other than 0 and -1. */
OXI_EXPORT void closeFile(CodInt32 handle);
/* Closes; error 301. */
OXI_EXPORT CodResult closeFile2(CodInt32 handle);
/* Size by seeking to the end; negative on failure. */
OXI_EXPORT CodInt64 getFileSize(CodInt32 handle);
/* lseek; negative on failure. */
OXI_EXPORT CodInt64 seekFile(CodInt32 handle, CodInt64 offset, CodInt32 whence);
/* lseek with the new position into *position; error 329. */
OXI_EXPORT CodResult seekFile2(CodInt32 handle, CodInt64 offset, CodInt32 whence, CodInt64* position);
/* fsync; error 301. */
OXI_EXPORT CodResult syncFile(CodInt32 handle);
/* fdatasync; error 301. */
OXI_EXPORT CodResult syncFileData(CodInt32 handle);
/* Positioned writes until all of size is written; error 301. */
OXI_EXPORT CodResult writeFile(CodInt32 handle, CodInt64 offset, const CodChar* bytes, CodUint32 size);
/* Positioned reads until size bytes or the end of the file; the count into *readSize (may be null). */
OXI_EXPORT CodResult readFile(CodInt32 handle, CodInt64 offset, CodChar* buffer, CodUint32 size, CodUint32* readSize);
/* One positioned vector read of exactly expectedSize bytes; error 304 otherwise. */
OXI_EXPORT CodResult readvFile(CodInt32 handle, CodInt64 offset, const struct iovec* vectors, CodInt32 count,
                               CodUint64 expectedSize);
/* ftruncate; error 301. */
OXI_EXPORT CodResult truncFile(CodInt32 handle, CodInt64 length);
/* fallocate; error 301. */
OXI_EXPORT CodResult fallocateFile(CodInt32 handle, CodInt32 mode, CodInt64 offset, CodInt64 length);
/* rename; error 315. */
OXI_EXPORT CodResult renameFile(const CodChar* oldPath, const CodChar* newPath);
/* remove; error 314. */
OXI_EXPORT CodResult removeFile(const CodChar* path);
/* mkdir with mode 0700; error 318. */
OXI_EXPORT CodResult createDir(const CodChar* path);
/* getcwd; error 506. */
OXI_EXPORT CodResult getCwd(CodChar* buffer, CodUint32 size);

/* ---- tests that never fail ---- */

OXI_EXPORT CodBool fileExists(const CodChar* path);
/* The path, following links, is a directory. */
OXI_EXPORT CodBool isDirectory(const CodChar* path);
/* The path itself is a symbolic link. */
OXI_EXPORT CodBool isLink(const CodChar* path);
/* Read, write and execute access. */
OXI_EXPORT CodBool checkDirAuthority(const CodChar* path);
/* Read and write access. */
OXI_EXPORT CodBool verifyDevicePermission(const CodChar* path);
OXI_EXPORT CodBool verifyDeviceReadable(const CodChar* path);
OXI_EXPORT CodBool verifyDeviceExecutable(const CodChar* path);
/* A distributed file-system path always passes; otherwise the owner may read and write. */
OXI_EXPORT CodBool checkDirReadWrite(const CodChar* path);
/* Bytes allocated on disk (the path's own 512-byte blocks); 0x7FFFFFFFFFFFFFFF when unknown. */
OXI_EXPORT CodInt64 getFileDiskSize(const CodChar* path);
/* The file system's preferred block size for the path; 4096 when unknown. */
OXI_EXPORT CodUint32 getFilePageSize(const CodChar* path);

/* ---- lock files ---- */

/*
 * Opens or creates the lock file (0700) and tries an exclusive advisory lock without waiting.
 * Taken: *locked is true and the process id is written as 4 bytes at offset 0. Held by another
 * process: success with *locked false (the descriptor stays open). Error 312.
 */
OXI_EXPORT CodResult lockFile(const CodChar* path, CodBool* locked, FileLock* lock);
/* Releases the lock and closes its descriptor (unless 0 or -1). */
OXI_EXPORT void unlockFile(FileLock* lock);

/* ---- directories (walks never follow symbolic links) ---- */

/* Makes every directory of the path up to its last "/" that is not one yet. */
OXI_EXPORT CodResult createDirRecursive(const CodChar* path, CodUint32 length);
/* Removes a directory with everything in it, or a file; errors 319, 320, 321, 314. */
OXI_EXPORT CodResult removeDir(const CodChar* path);
/* removeDir in the caller's buffer of COD_DIR_PATH_BUF_SIZE bytes holding length characters. */
OXI_EXPORT CodResult removeDirRecursive(CodChar* path, CodUint32 length);
/* Calls proc for every file under path, depth first (or for path itself when it is a file). */
OXI_EXPORT CodResult processDir(const CodChar* path, ProcessFileFunc proc, CodPointer ctx, ProcessFilterFunc filter,
                                CodPointer filterCtx);
/* The walk of processDir in the caller's buffer of COD_DIR_PATH_BUF_SIZE bytes. */
OXI_EXPORT CodResult procDirRecursive(CodChar* path, CodUint32 length, ProcessFileFunc proc, CodPointer ctx,
                                      ProcessFilterFunc filter, CodPointer filterCtx);
/* Calls proc with the name of every subdirectory directly in path; error 319 for a non-directory. */
OXI_EXPORT CodResult processCurrentDir(const CodChar* path, ProcessFileFunc proc, CodPointer ctx);
/* *isEmpty when the directory holds nothing but "." and ".."; error 319. */
OXI_EXPORT CodResult isDirectoryEmpty(const CodChar* path, CodBool* isEmpty);
/* Sum of getFileDiskSize over all files under path. */
OXI_EXPORT CodResult getDirTotalSize(const CodChar* path, CodInt64* size);
/* The walk procedure of getDirTotalSize: adds the file's disk size to *(CodInt64*)ctx. */
OXI_EXPORT CodResult accumulateFileSize(CodChar* fileName, CodPointer ctx);
/* Removes the oldest (then biggest) files until the tree is at most sizeLimit; negative: nothing. */
OXI_EXPORT CodResult ensureDirSizeLimit(const CodChar* path, CodInt64 sizeLimit);
/* The walk procedure of ensureDirSizeLimit: keeps the better candidate in *(FileAttribute*)ctx. */
OXI_EXPORT CodResult getOlderBiggerFile(CodChar* fileName, CodPointer ctx);

/* ---- file writer and reader ---- */

/* Writes at the writer's offset and advances it; error 301 for a size over 2147483647. */
OXI_EXPORT CodResult writerWriteFile(FileWriter* writer, const CodUint8* bytes, CodUint64 size);
OXI_EXPORT CodResult writerSyncFile(FileWriter* writer);
/* readFile; a size over 2147483647 is an internal error. */
OXI_EXPORT CodResult readerReadFile(FileReader* reader, CodUint64 offset, CodUint64 size, CodUint8* buffer,
                                    CodUint64* readSize);
/* The file's size; error 301 when it cannot be taken. */
OXI_EXPORT CodResult readerGetFileSize(FileReader* reader, CodUint64* size);
/* Binds a stream writer to a local file writer (the writer is the stream's context). */
OXI_EXPORT void codBindLocalStreamWriter(CodStreamWriter* stream, FileWriter* writer);
/* Binds a stream reader to a local file reader (the reader is the stream's context). */
OXI_EXPORT void codBindLocalStreamReader(CodStreamReader* stream, FileReader* reader);

COD_EXTERN_C_END

#endif /* OXI_FILE_H */
