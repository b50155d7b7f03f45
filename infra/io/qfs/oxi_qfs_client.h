/*
 * oxi_qfs_client.h
 *    The distributed file-system client: loads the file system's interface library "libqfsi.so"
 *    at run time and forwards each operation over the calling thread's own connection to the
 *    local service, whose socket lies under the cluster-service home (ZORCS_HOME).
 *
 * qfscInit runs once before other threads use the client and registers it with the device layer.
 * A thread connects on its first operation and disconnects in qfscClean when it ends. The
 * library records its own failures in the calling thread's error record; the client passes its
 * results on and adds only its own codes (5555 before qfscInit, 5564 for a closed service).
 */
#ifndef OXI_QFS_CLIENT_H
#define OXI_QFS_CLIENT_H

#include <sys/uio.h>

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#define QFS_LIB_NAME "libqfsi.so"
#define QFS_HOME_ENV "ZORCS_HOME"
#define QFSI_DIR_CACHE_COUNT 16
#define QFSI_DIR_ENTRY_NAME_SIZE 32
#define QFSI_DIR_PATH_SIZE 256

typedef enum EnQfsMode {
    E_QFS_NO_OBJ = 0,
    E_QFS_FILE_OBJ = 1,
    E_QFS_DIR_OBJ = 2,
} QfsMode;

typedef enum EnQfsFetchInfoType {
    QFS_FETCH_DG_COUNT = 0,
    QFS_FETCH_FG_COUNT = 1,
    QFS_FETCH_DISK_COUNT = 2,
    QFS_FETCH_FILE_COUNT = 3,
    QFS_FETCH_PARAM_COUNT = 4,
    QFS_FETCH_DG_INFO = 5,
    QFS_FETCH_FG_INFO = 6,
    QFS_FETCH_DISK_INFO = 7,
    QFS_FETCH_FILE_INFO = 8,
    QFS_FETCH_PARAM_INFO = 9,
    QFS_FETCH_SHM_INFO = 10,
    QFS_FETCH_MEM_INFO = 11,
    QFS_FETCH_TOPO_INFO = 12,
    QFS_FETCH_INST_STATUS = 13,
    QFS_FETCH_DATA_DISK = 14,
} QfsFetchInfoType;

typedef enum EnQfsPoolType {
    QFS_SYSTEM_AREA = 0,
    QFS_SHARED_POOL = 1,
} QfsPoolType;

typedef struct stQfsStat {
    CodUint32 qfsMode; /* QfsMode */
    CodDate createTime;
    CodUint8 redundancy;
    CodUint32 metaCpyCnt;
    CodUint32 dataCpyCnt;
    CodUint32 auCount;
    CodUint32 auSize;
    CodUint64 fileSize;
} QfsStat;

typedef struct stQfsiDirEntry {
    CodUint32 qfsMode;
    CodUint32 auSize;
    CodUint32 auCount;
    CodUint64 fileSize;
    CodDate createTime;
    CodUint8 redundancy;
    CodUint32 metaCpyCnt;
    CodUint32 dataCpyCnt;
    CodChar name[QFSI_DIR_ENTRY_NAME_SIZE];
} QfsiDirEntry;

typedef struct StQfsiDir {
    CodUint32 count;
    CodUint32 current;
    CodUint32 cacheStart;
    CodUint32 cacheCount;
    CodChar path[QFSI_DIR_PATH_SIZE];
    QfsiDirEntry cache[QFSI_DIR_CACHE_COUNT];
} QfsiDir;

/* The library's connection; only the library knows what is inside. */
typedef struct StQfsiConn QfsiConn;

/*
 * The library's entry points: X(slot, Symbol, result, arguments), in the order they are
 * resolved (fetchInfo to fetchSysDiskInfo come before writeFileCopy to readSysFile).
 */
#define QFSI_FUNCS(X)                                                                                          \
    X(initWriteCb, InitWriteCb, void, (CodPointer, CodPointer, CodPointer))                                    \
    X(allocConn, AllocConn, CodResult, (QfsiConn**))                                                          \
    X(freeConn, FreeConn, void, (QfsiConn*))                                                                  \
    X(connect, Connect, CodResult, (QfsiConn*, const CodChar*))                                               \
    X(disconnect, Disconnect, void, (QfsiConn*))                                                              \
    X(makeDir, MakeDir, CodResult, (QfsiConn*, const CodChar*))                                               \
    X(removeDir, RemoveDir, CodResult, (QfsiConn*, const CodChar*))                                           \
    X(openDir, OpenDir, CodResult, (QfsiConn*, const CodChar*, QfsiDir*))                                     \
    X(reopenDir, ReopenDir, CodResult, (QfsiConn*, QfsiDir*))                                                 \
    X(closeDir, CloseDir, void, (QfsiConn*, QfsiDir*))                                                        \
    X(getDirEntryCount, GetDirEntryCount, CodUint32, (QfsiConn*, QfsiDir*))                                   \
    X(getDirEntries, GetDirEntries, CodResult, (QfsiConn*, QfsiDir*, QfsiDirEntry*, CodUint32*))              \
    X(createFile, CreateFile, CodResult, (QfsiConn*, const CodChar*, CodUint8, CodInt32*))                    \
    X(removeFile, RemoveFile, CodResult, (QfsiConn*, const CodChar*))                                         \
    X(extendFile, ExtendFile, CodResult, (QfsiConn*, CodInt32, CodUint64))                                    \
    X(truncFile, TruncFile, CodResult, (QfsiConn*, CodInt32, CodUint64))                                      \
    X(stat, Stat, CodResult, (QfsiConn*, const CodChar*, QfsStat*))                                           \
    X(fstat, Fstat, CodResult, (QfsiConn*, CodInt32, QfsStat*))                                               \
    X(rename, Rename, CodResult, (QfsiConn*, const CodChar*, const CodChar*))                                 \
    X(openFile, OpenFile, CodResult, (QfsiConn*, const CodChar*, CodUint32*))                                 \
    X(closeFile, CloseFile, CodResult, (QfsiConn*, CodInt32))                                                 \
    X(writeFile, WriteFile, CodResult, (QfsiConn*, CodInt32, const CodChar*, CodInt64, CodInt32))             \
    X(readFile, ReadFile, CodResult, (QfsiConn*, CodInt32, CodChar*, CodInt64, CodInt32, CodInt32*))          \
    X(readVFile, ReadVFile, CodResult, (QfsiConn*, CodInt32, CodInt64, const struct iovec*, CodInt32,         \
                                        CodUint64))                                                            \
    X(fetchInfo, FetchInfo, CodResult, (QfsiConn*, QfsFetchInfoType, CodUint32, CodPointer))                  \
    X(initVerifyCbs, InitVerifyCbs, void, (CodPointer, CodUint32, CodPointer))                                \
    X(disableVerify, DisableVerify, void, (QfsiConn*, CodBool, CodBool*))                                     \
    X(fetchSysDiskInfo, FetchSysDiskInfo, CodResult, (QfsiConn*, CodUint32, CodPointer))                      \
    X(writeFileCopy, WriteFileCopy, CodResult, (QfsiConn*, CodInt32, CodUint32, const CodChar*, CodInt64,     \
                                                CodInt32))                                                     \
    X(readFileCopy, ReadFileCopy, CodResult, (QfsiConn*, CodInt32, CodUint32, CodChar*, CodInt64, CodInt32))  \
    X(writeSysFile, WriteSysFile, CodResult, (QfsiConn*, CodInt32, const CodChar*, CodInt64, CodInt32))       \
    X(readSysFile, ReadSysFile, CodResult, (QfsiConn*, CodInt32, CodChar*, CodInt64, CodInt32, CodUint64*))

/* Loads the library and the socket address and registers the client; errors 509, 511, 505, 5526, 101. */
OXI_EXPORT CodResult qfscInit(void);
/* Disconnects and frees the calling thread's connection, if any. */
OXI_EXPORT void qfscClean(void);

OXI_EXPORT CodResult qfscOpenFile(const CodChar* path, CodInt32* handle);
/* Never fails: a failure of the library is dropped. */
OXI_EXPORT CodResult qfscCloseFile(CodInt32 handle);
OXI_EXPORT CodResult qfscCreateFile(const CodChar* path, CodUint8 flags, CodInt32* handle);
OXI_EXPORT CodResult qfscWriteFile(CodInt32 handle, CodInt64 offset, const CodChar* bytes, CodUint32 size);
OXI_EXPORT CodResult qfscReadFile(CodInt32 handle, CodInt64 offset, CodChar* buffer, CodUint32 size,
                                  CodUint32* readSize);
OXI_EXPORT CodResult qfscReadvFile(CodInt32 handle, CodInt64 offset, const struct iovec* vectors, CodInt32 count,
                                   CodUint64 expectedSize);
OXI_EXPORT CodResult qfscReadFileCopy(CodInt32 handle, CodInt64 offset, CodChar* buffer, CodUint32 size,
                                      CodUint32 copyNo);
OXI_EXPORT CodResult qfscWriteFileCopy(CodInt32 handle, CodInt64 offset, const CodChar* bytes, CodUint32 size,
                                       CodUint32 copyNo);
OXI_EXPORT CodResult qfscReadSysFile(CodInt32 handle, CodInt64 offset, CodChar* buffer, CodUint32 size,
                                     CodUint64* value);
OXI_EXPORT CodResult qfscWriteSysFile(CodInt32 handle, CodInt64 offset, const CodChar* bytes, CodUint32 size);
OXI_EXPORT CodResult qfscExtendFile(CodInt32 handle, CodUint64 size);
OXI_EXPORT CodResult qfscTruncateFile(CodInt32 handle, CodUint64 size);
OXI_EXPORT CodResult qfscRename(const CodChar* oldPath, const CodChar* newPath);
OXI_EXPORT CodResult qfscMakeDir(const CodChar* path);
OXI_EXPORT CodResult qfscStat(const CodChar* path, QfsStat* stat);
/* The file size by fstat; a closed service is 5564. */
OXI_EXPORT CodResult qfscGetSize(CodInt32 handle, CodUint64* size);
/* True only for an existing file (a directory is not); never fails. */
OXI_EXPORT CodBool qfscExists(const CodChar* path);
/* True for an existing directory; never fails. */
OXI_EXPORT CodBool qfscIsDirectory(const CodChar* path);
/* A file with removeFile, anything else with removeDir (empty directories only). */
OXI_EXPORT CodResult qfscRemove(const CodChar* path);
/* Removes a tree, children first; "+" is left as it is (success); 321 for a missing path. */
OXI_EXPORT CodResult qfscRemoveDir(const CodChar* path);

OXI_EXPORT CodResult qfscGetDgStats(CodUint32 id, CodPointer record);
OXI_EXPORT CodResult qfscGetFgStats(CodUint32 id, CodPointer record);
OXI_EXPORT CodResult qfscGetDiskStats(CodUint32 id, CodPointer record);
OXI_EXPORT CodResult qfscGetFileStats(CodUint32 id, CodPointer record);
OXI_EXPORT CodResult qfscFetchDataDiskInfo(CodUint32 id, CodPointer record);
/* type is a QfsPoolType; any other value only sets *unsupported and succeeds. */
OXI_EXPORT CodResult qfscGetMemoryPoolStats(CodUint32 type, CodPointer record, CodBool* unsupported);
OXI_EXPORT CodResult qfscFetchSysDiskInfo(CodUint32 id, CodPointer record);
OXI_EXPORT CodResult qfscDisableVerify(CodBool disable, CodBool* previous);
/* Straight to the library, without a connection (after qfscInit). */
OXI_EXPORT void qfscInitWriteCb(CodPointer first, CodPointer second, CodPointer third);
OXI_EXPORT void qfscInitIVerifyCbs(CodPointer first, CodUint32 value, CodPointer third);

COD_EXTERN_C_END

#endif /* OXI_QFS_CLIENT_H */
