/*
 * oxi_qfs_client.cpp
 *    The distributed file-system client: the library's entry points, the socket address and each
 *    thread's connection.
 */
#include "io/qfs/oxi_qfs_client.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "io/oxi_device.h"
#include "memory/oxi_allocator.h"
#include "utils/oxi_dl.h"

namespace {

// Holds one function pointer per entry of QFSI_FUNCS, declared from the same list that loadFuncs
// resolves, so that a slot and its symbol stay paired. The openFile entry expands to
// CodResult(*openFile)(QfsiConn*, const CodChar*, CodUint32*). A symbol address carries no type,
// so the argument list written in the table must match the library's own.
struct QfsiFuncSet {
#define QFSI_SLOT(slot, sym, ret, args) ret(*slot) args;
    QFSI_FUNCS(QFSI_SLOT)
#undef QFSI_SLOT
};

// Longest child path that removeChildren builds, without the terminator: its buffer has 512 bytes,
// so 511 characters fit and 512 are refused.
constexpr CodUint32 kChildPathMax = 511;

// Set once by qfscInit before other threads use the client; read without a lock afterwards.
CodPointer gLibHandle = nullptr;
// Its slots stay null until qfscInit has resolved the full list, so code checks loaded() or holds
// a connection, which implies it, before calling through a slot.
QfsiFuncSet gFuncs = {};
CodBool gLoaded = COD_FALSE;
// Kept after qfscInit because each thread's first connect reads it.
CodChar* gSocketAddr = nullptr;

// One connection per thread means the calls need no lock here, but also that a thread can release
// its own connection and no other.
thread_local QfsiConn* gQfsiConn = nullptr;

CodBool loaded()
{
    // The acquire load pairs with the release store in qfscInit: a thread that sees COD_TRUE also
    // sees the filled gFuncs and gSocketAddr.
    return __atomic_load_n(&gLoaded, __ATOMIC_ACQUIRE);
}

CodResult loadFuncs(CodPointer lib, QfsiFuncSet* funcs)
{
// The lookup name is "qfsi" joined to the second column, so openFile is found as "qfsiOpenFile".
// The return inside the macro leaves loadFuncs at the first missing symbol, with funcs partly
// filled; the caller therefore passes a local set.
#define QFSI_RESOLVE(slot, sym, ret, args)                                       \
    {                                                                            \
        CodPointer addr = nullptr;                                               \
        if (codDynamicLibGetSym(lib, "qfsi" #sym, &addr) != 0) {                 \
            guardErrorCode();                                                    \
            return -1;                                                           \
        }                                                                        \
        funcs->slot = reinterpret_cast<ret(*) args>(addr);                      \
    }
    QFSI_FUNCS(QFSI_RESOLVE)
#undef QFSI_RESOLVE
    return 0;
}

CodResult raiseHome(const CodChar* reason)
{
    COD_RAISE(ERR_QFS_INVALID_HOME, "invalid QFS home: %s", reason);
    return -1;
}

// Passes on the library's failure, with a closed connection told as a closed service.
CodResult passOnClosed()
{
    if (codGetErrorCode() == ERR_CMM_CONNECT_CLOSED) {
        // The library's record is cleared first so that the client's own code takes its place.
        codCleanCurError();
        COD_RAISE(ERR_QFS_IS_CLOSED, "QFS is already closed");
        return -1;
    }
    guardErrorCode();
    return -1;
}

// The calling thread's connection, made on first use.
CodResult getConn(QfsiConn** conn)
{
    // A stored connection proves that the client was loaded and connected, so later calls on the
    // thread skip both checks.
    if (gQfsiConn != nullptr) {
        *conn = gQfsiConn;
        return 0;
    }
    if (!loaded()) {
        COD_RAISE(ERR_QFS_NOT_INIT, "QFS is not initialized by current instance");
        return -1;
    }
    QfsiConn* made = nullptr;
    if (gFuncs.allocConn(&made) != 0) {
        guardErrorCode();
        return -1;
    }
    if (gFuncs.connect(made, gSocketAddr) != 0) {
        // The new connection is stored only after connect succeeds, so a failed attempt is freed
        // here and the thread's next operation starts afresh.
        gFuncs.freeConn(made);
        return passOnClosed();
    }
    gQfsiConn = made;
    *conn = made;
    return 0;
}

// Folds every non-zero library result into -1, the one failure value the client's callers see.
CodResult passOn(CodResult result)
{
    if (result != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// Runs one library call on the thread's connection and passes its result on.
template <typename Call>
CodResult onConn(Call call)
{
    QfsiConn* conn = nullptr;
    // When there is no connection the error is already raised and the call does not run, so the
    // wrappers' output parameters keep their old values.
    if (getConn(&conn) != 0) {
        return -1;
    }
    return passOn(call(conn));
}

// stat with every failure dropped; E_QFS_NO_OBJ when it fails.
CodUint32 quietMode(const CodChar* path)
{
    QfsStat st = {};
    if (qfscStat(path, &st) != 0) {
        // Clearing the record keeps a mere probe from leaving an error behind. The price is that a
        // missing path and a lost connection look the same to the caller.
        codCleanCurError();
        return E_QFS_NO_OBJ;
    }
    return st.qfsMode;
}

// Declared ahead because removeTree and removeChildren call each other.
CodResult removeTree(QfsiConn* conn, const CodChar* path, CodUint32 mode);

// Asks for the entry count, fetches the entries into an array of that size and removes them one by
// one. The first failure stops the loop, and what was removed before it stays removed. Each level
// keeps a QfsiDir and a path buffer on the stack; the path limit bounds the depth, since each
// level lengthens the path.
CodResult removeChildren(QfsiConn* conn, const CodChar* path)
{
    QfsiDir dir = {};
    if (gFuncs.openDir(conn, path, &dir) != 0) {
        guardErrorCode();
        return -1;
    }
    CodUint32 count = gFuncs.getDirEntryCount(conn, &dir);
    if (count == 0) {
        return 0;
    }
    QfsiDirEntry* entries = nullptr;
    if (codSysAlloc((CodSize)count * sizeof(QfsiDirEntry), reinterpret_cast<CodPointer*>(&entries)) != 0) {
        guardErrorCode();
        return -1;
    }
    CodResult result = 0;
    // getDirEntries may overwrite count, so the allocated number is kept apart. With room for 3
    // entries and a returned count of 5, the loop visits 3.
    CodUint32 capacity = count;
    if (gFuncs.getDirEntries(conn, &dir, entries, &count) != 0) {
        guardErrorCode();
        result = -1;
    }
    // Entries that arrived after the count may be counted but never fit the array; the directory
    // they keep from being empty fails its own removal below.
    if (count > capacity) {
        count = capacity;
    }
    CodChar child[kChildPathMax + 1];
    for (CodUint32 i = 0; result == 0 && i < count; ++i) {
        CodChar name[QFSI_DIR_ENTRY_NAME_SIZE + 1];
        // A name may fill its 32 bytes without a terminator, so it is copied into 33 bytes and
        // terminated before it is used as a string.
        memcpy(name, entries[i].name, QFSI_DIR_ENTRY_NAME_SIZE);
        name[QFSI_DIR_ENTRY_NAME_SIZE] = '\0';
        int len = snprintf(child, sizeof(child), "%s/%s", path, name);
        // snprintf returns the length the full text would need, so a value above 511 means the
        // path was cut. Removing a cut path could hit a different object, hence the error.
        if (len < 0 || (CodUint32)len > kChildPathMax) {
            COD_RAISE(ERR_CMM_REMOVE_DIRECTORY, "failed to remove directory %s, %s", path, "path is too long");
            result = -1;
            break;
        }
        // The mode from the listing is handed down, which spares a stat for each child.
        result = removeTree(conn, child, entries[i].qfsMode);
    }
    // Reached after success and failure alike, so the array is released on both paths.
    codSysFree(entries);
    return result;
}

// A file is removed directly; every other mode counts as a directory, which must be emptied before
// removeDir.
CodResult removeTree(QfsiConn* conn, const CodChar* path, CodUint32 mode)
{
    if (mode == E_QFS_FILE_OBJ) {
        return passOn(gFuncs.removeFile(conn, path));
    }
    if (removeChildren(conn, path) != 0) {
        return -1;
    }
    return passOn(gFuncs.removeDir(conn, path));
}

// The initialiser is positional and must follow the field order of DeviceQfsOps. Some neighbours
// share a signature, such as qfscExtendFile and qfscTruncateFile, so swapping them would still
// compile.
const DeviceQfsOps kDeviceOps = {
    qfscOpenFile,   qfscCloseFile,  qfscCreateFile, qfscWriteFile, qfscReadFile,
    qfscReadvFile,  qfscExtendFile, qfscTruncateFile, qfscGetSize, qfscRemove,
    qfscRename,     qfscExists,     qfscIsDirectory, qfscMakeDir,  qfscRemoveDir,
};

}  // namespace

// Every step that can fail comes before gFuncs and gLoaded are set, so after a failed first call
// the other entry points still see an unloaded client.
CodResult qfscInit(void)
{
    if (codDynamicLibOpen(QFS_LIB_NAME, &gLibHandle) != 0) {
        guardErrorCode();
        return -1;
    }
    QfsiFuncSet funcs = {};
    if (loadFuncs(gLibHandle, &funcs) != 0) {
        return -1;
    }
    const CodChar* home = getenv(QFS_HOME_ENV);
    if (home == nullptr) {
        COD_RAISE(ERR_CMM_ENV_ERROR, "failed to get current environment \"%s\", %s", QFS_HOME_ENV,
                  "environment not found");
        return -1;
    }
    if (home[0] == '\0') {
        return raiseHome("too short");
    }
    // A home may start with '/' or '+'; a relative one such as "cluster/home" is refused.
    if (home[0] != '/' && home[0] != '+') {
        return raiseHome("not an absolute path");
    }
    if (!deviceExists(DEVICE_FS, "?/instance/zorfs.ipc", home)) {
        return raiseHome("cannot access 'zorfs.ipc' in QFS home");
    }
    if (gSocketAddr == nullptr) {
        // The 24 covers "UDS/" (4), "/instance/zorfs.ipc" (19) and the terminator (1). A home of 7
        // characters needs 31 bytes.
        CodSize size = strlen(home) + 24;
        if (codSysAlloc(size, reinterpret_cast<CodPointer*>(&gSocketAddr)) != 0) {
            codCleanCurError();
            COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", (long)size,
                      "qfs socket path length");
            return -1;
        }
        (void)snprintf(gSocketAddr, size, "UDS/%s/instance/zorfs.ipc", home);
    }
    gFuncs = funcs;
    // Must follow the writes to gSocketAddr and gFuncs, because other threads take this flag as
    // proof that both are ready.
    __atomic_store_n(&gLoaded, COD_TRUE, __ATOMIC_RELEASE);
    deviceRegisterQfsOps(&kDeviceOps);
    return 0;
}

void qfscClean(void)
{
    if (gQfsiConn == nullptr) {
        return;
    }
    gFuncs.disconnect(gQfsiConn);
    gFuncs.freeConn(gQfsiConn);
    // Resetting the pointer lets a later operation on this thread connect again instead of using
    // the freed connection.
    gQfsiConn = nullptr;
}

CodResult qfscOpenFile(const CodChar* path, CodInt32* handle)
{
    // The library writes an unsigned handle while the rest of the client uses a signed one of the
    // same width, so the cast lets it fill the caller's variable directly.
    return onConn([&](QfsiConn* c) { return gFuncs.openFile(c, path, reinterpret_cast<CodUint32*>(handle)); });
}

CodResult qfscCloseFile(CodInt32 handle)
{
    if (onConn([&](QfsiConn* c) { return gFuncs.closeFile(c, handle); }) != 0) {
        codCleanCurError();
    }
    return 0;
}

CodResult qfscCreateFile(const CodChar* path, CodUint8 flags, CodInt32* handle)
{
    return onConn([&](QfsiConn* c) { return gFuncs.createFile(c, path, flags, handle); });
}

CodResult qfscWriteFile(CodInt32 handle, CodInt64 offset, const CodChar* bytes, CodUint32 size)
{
    // The library takes the bytes before the offset, the reverse of this function's order, and the
    // size as a signed 32-bit number.
    return onConn([&](QfsiConn* c) { return gFuncs.writeFile(c, handle, bytes, offset, (CodInt32)size); });
}

CodResult qfscReadFile(CodInt32 handle, CodInt64 offset, CodChar* buffer, CodUint32 size, CodUint32* readSize)
{
    return onConn([&](QfsiConn* c) {
        CodInt32 count = 0;
        CodResult r = gFuncs.readFile(c, handle, buffer, offset, (CodInt32)size, &count);
        // The count is stored only after a successful read, and a caller that does not need it may
        // pass null.
        if (r == 0 && readSize != nullptr) {
            *readSize = (CodUint32)count;
        }
        return r;
    });
}

CodResult qfscReadvFile(CodInt32 handle, CodInt64 offset, const struct iovec* vectors, CodInt32 count,
                        CodUint64 expectedSize)
{
    return onConn([&](QfsiConn* c) { return gFuncs.readVFile(c, handle, offset, vectors, count, expectedSize); });
}

CodResult qfscReadFileCopy(CodInt32 handle, CodInt64 offset, CodChar* buffer, CodUint32 size, CodUint32 copyNo)
{
    // copyNo comes last here but goes straight after the handle in the library's order.
    return onConn([&](QfsiConn* c) { return gFuncs.readFileCopy(c, handle, copyNo, buffer, offset, (CodInt32)size); });
}

CodResult qfscWriteFileCopy(CodInt32 handle, CodInt64 offset, const CodChar* bytes, CodUint32 size, CodUint32 copyNo)
{
    return onConn(
        [&](QfsiConn* c) { return gFuncs.writeFileCopy(c, handle, copyNo, bytes, offset, (CodInt32)size); });
}

CodResult qfscReadSysFile(CodInt32 handle, CodInt64 offset, CodChar* buffer, CodUint32 size, CodUint64* value)
{
    return onConn([&](QfsiConn* c) { return gFuncs.readSysFile(c, handle, buffer, offset, (CodInt32)size, value); });
}

CodResult qfscWriteSysFile(CodInt32 handle, CodInt64 offset, const CodChar* bytes, CodUint32 size)
{
    return onConn([&](QfsiConn* c) { return gFuncs.writeSysFile(c, handle, bytes, offset, (CodInt32)size); });
}

CodResult qfscExtendFile(CodInt32 handle, CodUint64 size)
{
    return onConn([&](QfsiConn* c) { return gFuncs.extendFile(c, handle, size); });
}

CodResult qfscTruncateFile(CodInt32 handle, CodUint64 size)
{
    return onConn([&](QfsiConn* c) { return gFuncs.truncFile(c, handle, size); });
}

CodResult qfscRename(const CodChar* oldPath, const CodChar* newPath)
{
    return onConn([&](QfsiConn* c) { return gFuncs.rename(c, oldPath, newPath); });
}

CodResult qfscMakeDir(const CodChar* path)
{
    return onConn([&](QfsiConn* c) { return gFuncs.makeDir(c, path); });
}

CodResult qfscStat(const CodChar* path, QfsStat* stat)
{
    return onConn([&](QfsiConn* c) { return gFuncs.stat(c, path, stat); });
}

CodResult qfscGetSize(CodInt32 handle, CodUint64* size)
{
    QfsiConn* conn = nullptr;
    if (getConn(&conn) != 0) {
        return -1;
    }
    QfsStat st = {};
    if (gFuncs.fstat(conn, handle, &st) != 0) {
        // onConn is not used here because it would pass a closed connection on under the library's
        // code instead of the client's.
        return passOnClosed();
    }
    *size = st.fileSize;
    return 0;
}

CodBool qfscExists(const CodChar* path)
{
    return quietMode(path) == E_QFS_FILE_OBJ ? COD_TRUE : COD_FALSE;
}

CodBool qfscIsDirectory(const CodChar* path)
{
    return quietMode(path) == E_QFS_DIR_OBJ ? COD_TRUE : COD_FALSE;
}

CodResult qfscRemove(const CodChar* path)
{
    QfsStat st = {};
    // Unlike quietMode, this stat keeps its error, so the caller learns why the path could not be
    // examined.
    if (qfscStat(path, &st) != 0) {
        return -1;
    }
    if (st.qfsMode == E_QFS_FILE_OBJ) {
        return onConn([&](QfsiConn* c) { return gFuncs.removeFile(c, path); });
    }
    return onConn([&](QfsiConn* c) { return gFuncs.removeDir(c, path); });
}

CodResult qfscRemoveDir(const CodChar* path)
{
    // The whole file system is never emptied by one call, however its root is spelled.
    if (path[0] == '+' && path[1 + strspn(path + 1, "/")] == '\0') {
        return 0;
    }
    QfsiConn* conn = nullptr;
    // Connecting first reports a connection failure as itself; quietMode would drop it and the
    // path would be called missing.
    if (getConn(&conn) != 0) {
        return -1;
    }
    CodUint32 mode = quietMode(path);
    if (mode == E_QFS_NO_OBJ) {
        COD_RAISE(ERR_CMM_REMOVE_DIRECTORY, "failed to remove directory %s, %s", path, "directory does not exist");
        return -1;
    }
    // A path that names a file is accepted too: removeTree then simply removes that file.
    return removeTree(conn, path, mode);
}

CodResult qfscGetDgStats(CodUint32 id, CodPointer record)
{
    // The statistics calls differ in their fetch code alone. The record is untyped, so the caller
    // must supply the layout that belongs to the code.
    return onConn([&](QfsiConn* c) { return gFuncs.fetchInfo(c, QFS_FETCH_DG_INFO, id, record); });
}

CodResult qfscGetFgStats(CodUint32 id, CodPointer record)
{
    return onConn([&](QfsiConn* c) { return gFuncs.fetchInfo(c, QFS_FETCH_FG_INFO, id, record); });
}

CodResult qfscGetDiskStats(CodUint32 id, CodPointer record)
{
    return onConn([&](QfsiConn* c) { return gFuncs.fetchInfo(c, QFS_FETCH_DISK_INFO, id, record); });
}

CodResult qfscGetFileStats(CodUint32 id, CodPointer record)
{
    return onConn([&](QfsiConn* c) { return gFuncs.fetchInfo(c, QFS_FETCH_FILE_INFO, id, record); });
}

CodResult qfscFetchDataDiskInfo(CodUint32 id, CodPointer record)
{
    return onConn([&](QfsiConn* c) { return gFuncs.fetchInfo(c, QFS_FETCH_DATA_DISK, id, record); });
}

CodResult qfscGetMemoryPoolStats(CodUint32 type, CodPointer record, CodBool* unsupported)
{
    // Maps the pool type to a fetch code: 0 becomes QFS_FETCH_MEM_INFO (11) and 1 becomes
    // QFS_FETCH_SHM_INFO (10). For other values the record is left untouched, so *unsupported must
    // be checked before it is read.
    QfsFetchInfoType info;
    switch (type) {
        case QFS_SYSTEM_AREA:
            info = QFS_FETCH_MEM_INFO;
            break;
        case QFS_SHARED_POOL:
            info = QFS_FETCH_SHM_INFO;
            break;
        default:
            *unsupported = COD_TRUE;
            return 0;
    }
    *unsupported = COD_FALSE;
    return onConn([&](QfsiConn* c) { return gFuncs.fetchInfo(c, info, 0, record); });
}

CodResult qfscFetchSysDiskInfo(CodUint32 id, CodPointer record)
{
    return onConn([&](QfsiConn* c) { return gFuncs.fetchSysDiskInfo(c, id, record); });
}

CodResult qfscDisableVerify(CodBool disable, CodBool* previous)
{
    return onConn([&](QfsiConn* c) {
        // The library call returns nothing, so 0 is supplied and a failure here can come only from
        // getting the connection.
        gFuncs.disableVerify(c, disable, previous);
        return 0;
    });
}

void qfscInitWriteCb(CodPointer first, CodPointer second, CodPointer third)
{
    // Before qfscInit the slot is still null, so the request is dropped without an error.
    if (!loaded()) {
        return;
    }
    gFuncs.initWriteCb(first, second, third);
}

void qfscInitIVerifyCbs(CodPointer first, CodUint32 value, CodPointer third)
{
    if (!loaded()) {
        return;
    }
    gFuncs.initVerifyCbs(first, value, third);
}
