/*
 * oxi_dir.cpp
 *    Directories: recursive creation and removal, walks over the files of a tree, and keeping a
 *    tree under a size cap.
 *
 * Walks look at entries with lstat and never follow a symbolic link: a link is handed on (or
 * removed) as a file, so neither a walk nor a removal ever leaves the tree it was given.
 */
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "error/oxi_error_base.h"
#include "io/oxi_device.h"
#include "io/oxi_file.h"
#include "utils/oxi_safec.h"

namespace {

constexpr CodUint32 kMaxWalkPathLen = COD_DIR_PATH_BUF_SIZE - 1;

CodResult raiseOpenDir(const CodChar* path, const CodChar* reason)
{
    COD_RAISE(ERR_CMM_OPEN_DIRECTORY, "failed to open directory %s, %s", path, reason);
    return -1;
}

CodResult closeDirChecked(DIR* dir, const CodChar* path)
{
    if (closedir(dir) != 0) {
        COD_RAISE(ERR_CMM_CLOSE_DIRECTORY, "failed to close directory %s, %s", path, codSysErrDesc(errno));
        return -1;
    }
    return 0;
}

CodBool isDotEntry(const CodChar* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

CodBool isRealDirectory(const CodChar* path)
{
    struct stat st;
    return lstat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Appends "/" and name to the walk buffer holding length characters; the new length, or 0 when
// the joined path would not fit the buffer.
CodUint32 appendEntry(CodChar* path, CodUint32 length, const CodChar* name)
{
    size_t nameLen = strlen(name);
    if (length + 1 + nameLen > kMaxWalkPathLen) {
        path[length] = '\0';
        COD_RAISE(ERR_CMM_INVALID_FILENAME, "file %s/%s is invalid because %s", path, name, "filename is too long");
        return 0;
    }
    path[length] = '/';
    memcpy(path + length + 1, name, nameLen + 1);
    return length + 1 + (CodUint32)nameLen;
}

// Copies a caller's path into a walk buffer; error 213 when it does not fit.
CodResult loadWalkBuffer(const CodChar* path, CodChar* buf, CodUint32* length)
{
    if (codStrCopy(path, buf, COD_DIR_PATH_BUF_SIZE) != 0) {
        return -1;
    }
    *length = (CodUint32)strlen(buf);
    return 0;
}

// Visits the entries of an open directory held in the walk buffer; visit(childLength) is called
// with the child's path in the buffer. The buffer is restored after each child.
template <typename Visit>
CodResult forEachEntry(CodChar* path, CodUint32 length, Visit visit)
{
    DIR* dir = opendir(path);
    if (dir == nullptr) {
        return raiseOpenDir(path, codSysErrDesc(errno));
    }
    CodResult result = 0;
    while (struct dirent* entry = readdir(dir)) {
        if (isDotEntry(entry->d_name)) {
            continue;
        }
        CodUint32 childLen = appendEntry(path, length, entry->d_name);
        result = childLen == 0 ? -1 : visit(childLen);
        path[length] = '\0';
        if (result != 0) {
            break;
        }
    }
    if (closeDirChecked(dir, path) != 0) {
        return -1;
    }
    return result;
}

}  // namespace

CodResult createDirRecursive(const CodChar* path, CodUint32 length)
{
    DeviceType type = getDeviceType(path);
    FileName dir;
    for (CodUint32 i = 1; i < length && path[i] != '\0'; i++) {
        if (path[i] != '/') {
            continue;
        }
        if (i >= COD_FILE_NAME_SIZE) {
            COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)", i,
                      (CodUint32)COD_FILE_NAME_SIZE);
            return -1;
        }
        memcpy(dir, path, i);
        dir[i] = '\0';
        if (!deviceIsDirectory(type, dir) && createDeviceDir(type, dir) != 0) {
            guardErrorCode();
            return -1;
        }
    }
    return 0;
}

CodResult removeDirRecursive(CodChar* path, CodUint32 length)
{
    if (!isRealDirectory(path)) {
        return removeFile(path);
    }
    CodResult result =
        forEachEntry(path, length, [path](CodUint32 childLen) { return removeDirRecursive(path, childLen); });
    if (result != 0) {
        return -1;
    }
    if (rmdir(path) != 0) {
        COD_RAISE(ERR_CMM_REMOVE_DIRECTORY, "failed to remove directory %s, %s", path, codSysErrDesc(errno));
        return -1;
    }
    return 0;
}

CodResult removeDir(const CodChar* path)
{
    CodChar buf[COD_DIR_PATH_BUF_SIZE];
    CodUint32 length;
    if (loadWalkBuffer(path, buf, &length) != 0) {
        return -1;
    }
    // "link/" would make lstat follow the link and the walk empty the link's target.
    while (length > 1 && buf[length - 1] == '/') {
        buf[--length] = '\0';
    }
    return removeDirRecursive(buf, length);
}

CodResult procDirRecursive(CodChar* path, CodUint32 length, ProcessFileFunc proc, CodPointer ctx,
                           ProcessFilterFunc filter, CodPointer filterCtx)
{
    return forEachEntry(path, length, [&](CodUint32 childLen) -> CodResult {
        if (filter != nullptr) {
            CodBool skip = COD_FALSE;
            if (filter(filterCtx, path, &skip) != 0) {
                guardErrorCode();
                return -1;
            }
            if (skip) {
                return 0;
            }
        }
        if (isRealDirectory(path)) {
            return procDirRecursive(path, childLen, proc, ctx, filter, filterCtx);
        }
        if (proc(path, ctx) != 0) {
            guardErrorCode();
            return -1;
        }
        return 0;
    });
}

CodResult processDir(const CodChar* path, ProcessFileFunc proc, CodPointer ctx, ProcessFilterFunc filter,
                     CodPointer filterCtx)
{
    CodChar buf[COD_DIR_PATH_BUF_SIZE];
    CodUint32 length;
    if (loadWalkBuffer(path, buf, &length) != 0) {
        return -1;
    }
    // The root is the caller's own choice and may be a link; what lies under it is not followed.
    struct stat st;
    if (stat(buf, &st) == 0 && !S_ISDIR(st.st_mode)) {
        if (proc(buf, ctx) != 0) {
            guardErrorCode();
            return -1;
        }
        return 0;
    }
    return procDirRecursive(buf, length, proc, ctx, filter, filterCtx);
}

CodResult processCurrentDir(const CodChar* path, ProcessFileFunc proc, CodPointer ctx)
{
    if (!isDirectory(path)) {
        return raiseOpenDir(path, "the specified path is not a directory");
    }
    CodChar buf[COD_DIR_PATH_BUF_SIZE];
    CodUint32 length;
    if (loadWalkBuffer(path, buf, &length) != 0) {
        return -1;
    }
    return forEachEntry(buf, length, [&](CodUint32 childLen) -> CodResult {
        if (!isRealDirectory(buf)) {
            return 0;
        }
        if (proc(buf + length + 1, ctx) != 0) {
            guardErrorCode();
            return -1;
        }
        (void)childLen;
        return 0;
    });
}

CodResult isDirectoryEmpty(const CodChar* path, CodBool* isEmpty)
{
    DIR* dir = opendir(path);
    if (dir == nullptr) {
        return raiseOpenDir(path, codSysErrDesc(errno));
    }
    CodUint32 count = 0;
    while (count < 3 && readdir(dir) != nullptr) {
        count++;
    }
    *isEmpty = count < 3;
    return closeDirChecked(dir, path);
}

CodResult accumulateFileSize(CodChar* fileName, CodPointer ctx)
{
    CodInt64* total = static_cast<CodInt64*>(ctx);
    CodInt64 size = getFileDiskSize(fileName);
    // An unknown size counts as the largest one; the sum saturates instead of wrapping.
    *total = size > INT64_MAX - *total ? INT64_MAX : *total + size;
    return 0;
}

CodResult getDirTotalSize(const CodChar* path, CodInt64* size)
{
    *size = 0;
    return processDir(path, accumulateFileSize, size, nullptr, nullptr);
}

CodResult getOlderBiggerFile(CodChar* fileName, CodPointer ctx)
{
    FileAttribute* best = static_cast<FileAttribute*>(ctx);
    struct stat st;
    time_t ctime = lstat(fileName, &st) == 0 ? st.st_ctim.tv_sec : 0;
    CodInt64 diskSize = getFileDiskSize(fileName);
    if (best->name[0] == '\0' || ctime < best->ctime || (ctime == best->ctime && diskSize > best->diskSize)) {
        if (codStrCopy(fileName, best->name, sizeof(best->name)) != 0) {
            return -1;
        }
        best->ctime = ctime;
        best->diskSize = diskSize;
    }
    return 0;
}

CodResult ensureDirSizeLimit(const CodChar* path, CodInt64 sizeLimit)
{
    if (sizeLimit < 0) {
        return 0;
    }
    for (;;) {
        CodInt64 total = 0;
        if (getDirTotalSize(path, &total) != 0) {
            return -1;
        }
        if (total <= sizeLimit) {
            return 0;
        }
        FileAttribute candidate = {};
        if (processDir(path, getOlderBiggerFile, &candidate, nullptr, nullptr) != 0) {
            return -1;
        }
        if (candidate.name[0] == '\0') {
            return 0;
        }
        if (removeFile(candidate.name) != 0) {
            return -1;
        }
    }
}
