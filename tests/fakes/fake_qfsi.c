/*
 * A stand-in for the distributed file system's interface library, built as libqfsi.so by the
 * tests (qfs_s3.cmake): its 32 entry points work on a local directory, the "fs" folder of the
 * home named in the socket address, where "+" is that folder. It counts connections, can be told
 * to refuse connections with a given code, and reports failures through a hook that the tests
 * set to record them in the caller's error record, as the real library does.
 */
#define _GNU_SOURCE
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "io/qfs/oxi_qfs_client.h"

/* One connection, zeroed by qfsiAllocConn(). root is set by qfsiConnect() and means something
   while connected is 1; calls that take a path or a handle check that flag before they touch the
   file system. */
struct StQfsiConn {
    char root[512];
    int connected;
    CodBool verifyOff;
};

typedef void (*FakeQfsiErrorHook)(int code, const char* message);

static FakeQfsiErrorHook gHook;
static int gFailConnect;
static int gFailFstat;
static CodUint32 gExtraEntries;
static int gOpenConns;
static int gConnects;
/* Slots 0 to 2 hold the arguments of qfsiInitWriteCb(), 3 to 5 those of qfsiInitVerifyCbs(). They
   are stored for the tests to compare and are not called here. */
static CodPointer gCbs[6];

void fakeQfsiSetErrorHook(FakeQfsiErrorHook hook)
{
    gHook = hook;
}

/* A code other than 0 makes each later qfsiConnect() fail with it, until 0 is set again. */
void fakeQfsiFailConnect(int code)
{
    __atomic_store_n(&gFailConnect, code, __ATOMIC_SEQ_CST);
}

void fakeQfsiFailFstat(int code)
{
    __atomic_store_n(&gFailFstat, code, __ATOMIC_SEQ_CST);
}

/* Listings report this many entries more than they filled, as when files arrive between the count
 * and the listing. */
void fakeQfsiExtraEntries(CodUint32 extra)
{
    __atomic_store_n(&gExtraEntries, extra, __ATOMIC_SEQ_CST);
}

int fakeQfsiOpenConnections(void)
{
    return __atomic_load_n(&gOpenConns, __ATOMIC_SEQ_CST);
}

int fakeQfsiConnectCount(void)
{
    return __atomic_load_n(&gConnects, __ATOMIC_SEQ_CST);
}

/* The index must be 0 to 5; it is not checked. */
CodPointer fakeQfsiCallback(int index)
{
    return gCbs[index];
}

/* Callers return this result directly. errno must still hold the cause on entry, because its text
   goes into the message; checks that fail without a system call therefore set errno themselves.
   The code reaches the caller through the hook alone, as the return value is -1 for every code. */
static CodResult fail(int code, const char* what, const char* path)
{
    char message[700];
    snprintf(message, sizeof(message), "fake qfsi: %s %s: %s", what, path != NULL ? path : "", strerror(errno));
    if (gHook != NULL) {
        gHook(code, message);
    }
    return -1;
}

/* The local path of a "+" name. */
static int localPath(QfsiConn* conn, const char* path, char* out, size_t size)
{
    if (conn == NULL || !conn->connected || path == NULL || path[0] != '+') {
        errno = EINVAL;
        return -1;
    }
    /* With root "/tmp/h/fs", the name "+/a" becomes "/tmp/h/fs//a"; POSIX reads the double slash
       as one. "+" alone gives the folder itself. */
    int n = snprintf(out, size, "%s/%s", conn->root, path + 1);
    /* snprintf returns the length it wanted, so a cut path is refused here instead of naming some
       other file. */
    if (n < 0 || (size_t)n >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

void qfsiInitWriteCb(CodPointer a, CodPointer b, CodPointer c)
{
    gCbs[0] = a;
    gCbs[1] = b;
    gCbs[2] = c;
}

void qfsiInitVerifyCbs(CodPointer a, CodUint32 b, CodPointer c)
{
    gCbs[3] = a;
    /* The number is kept in a pointer slot; fakeQfsiCallback(4) gives it back as a pointer. */
    gCbs[4] = (CodPointer)(uintptr_t)b;
    gCbs[5] = c;
}

CodResult qfsiAllocConn(QfsiConn** conn)
{
    *conn = calloc(1, sizeof(QfsiConn));
    return *conn != NULL ? 0 : fail(101, "alloc", "");
}

void qfsiFreeConn(QfsiConn* conn)
{
    free(conn);
}

/* Takes "UDS/", the home, then the suffix. The address "UDS//tmp/h/instance/zorfs.ipc" has 29
   characters, less 4 and 19 leaves a homeLen of 6, so root becomes "/tmp/h/fs". The folder is not
   looked up here; a missing one shows up in the first call that uses it. */
CodResult qfsiConnect(QfsiConn* conn, const CodChar* addr)
{
    static const char prefix[] = "UDS/";
    static const char suffix[] = "/instance/zorfs.ipc";
    int code = __atomic_load_n(&gFailConnect, __ATOMIC_SEQ_CST);
    if (code != 0) {
        errno = ECONNREFUSED;
        return fail(code, "connect", addr);
    }
    size_t len = strlen(addr);
    /* The length test comes before the suffix comparison, which would otherwise start ahead of the
       string for a short address. The last test bounds the home so that it fits root together with
       "/fs". */
    if (strncmp(addr, prefix, 4) != 0 || len < 4 + sizeof(suffix) - 1 ||
        strcmp(addr + len - (sizeof(suffix) - 1), suffix) != 0 || len - 4 >= sizeof(conn->root) - 4) {
        errno = EINVAL;
        return fail(406, "connect", addr);
    }
    size_t homeLen = len - 4 - (sizeof(suffix) - 1);
    memcpy(conn->root, addr + 4, homeLen);
    /* The 4 bytes include the terminator. */
    memcpy(conn->root + homeLen, "/fs", 4);
    conn->connected = 1;
    __atomic_add_fetch(&gOpenConns, 1, __ATOMIC_SEQ_CST);
    __atomic_add_fetch(&gConnects, 1, __ATOMIC_SEQ_CST);
    return 0;
}

void qfsiDisconnect(QfsiConn* conn)
{
    /* The flag keeps the count right when a connection is closed twice or was never opened.
       qfsiFreeConn() does not count down, so disconnect before freeing. */
    if (conn->connected) {
        conn->connected = 0;
        __atomic_sub_fetch(&gOpenConns, 1, __ATOMIC_SEQ_CST);
    }
}

/* Declares the buffer in the calling function and returns from that function when the name is
   refused. It is not wrapped in a block because the buffer must stay in scope for the lines after
   it. */
#define LOCAL(conn, path, out, what)                        \
    char out[1024];                                         \
    if (localPath((conn), (path), out, sizeof(out)) != 0) { \
        return fail(304, (what), (path));                   \
    }

CodResult qfsiMakeDir(QfsiConn* conn, const CodChar* path)
{
    LOCAL(conn, path, local, "mkdir");
    return mkdir(local, 0700) == 0 ? 0 : fail(318, "mkdir", path);
}

CodResult qfsiRemoveDir(QfsiConn* conn, const CodChar* path)
{
    LOCAL(conn, path, local, "rmdir");
    return rmdir(local) == 0 ? 0 : fail(321, "rmdir", path);
}

/* Returns the number of entries in the directory, which may exceed max; at most max are filled.
   NULL entries means count only. A directory that cannot be opened counts as empty, so
   qfsiOpenDir() checks it with stat() first. */
static CodUint32 listDir(const char* local, QfsiDirEntry* entries, CodUint32 max)
{
    DIR* d = opendir(local);
    if (d == NULL) {
        return 0;
    }
    CodUint32 n = 0;
    struct dirent* e;
    while ((e = readdir(d)) != NULL) {
        if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0) {
            continue;
        }
        if (entries != NULL && n < max) {
            char child[1100];
            struct stat st;
            snprintf(child, sizeof(child), "%s/%s", local, e->d_name);
            memset(&entries[n], 0, sizeof(entries[n]));
            /* lstat() describes a symbolic link itself, so a link to a directory is listed as a
               file. If the entry vanished after readdir(), it keeps its name with mode and size 0. */
            if (lstat(child, &st) == 0) {
                entries[n].qfsMode = S_ISDIR(st.st_mode) ? E_QFS_DIR_OBJ : E_QFS_FILE_OBJ;
                entries[n].fileSize = (CodUint64)st.st_size;
            }
            memcpy(entries[n].name, e->d_name, strnlen(e->d_name, sizeof(entries[n].name)));
        }
        ++n;
    }
    closedir(d);
    return n;
}

/* No system handle stays open: dir holds the path and the count as of now, and qfsiGetDirEntries()
   reads the folder again by that path. */
CodResult qfsiOpenDir(QfsiConn* conn, const CodChar* path, QfsiDir* dir)
{
    LOCAL(conn, path, local, "opendir");
    struct stat st;
    if (stat(local, &st) != 0 || !S_ISDIR(st.st_mode)) {
        return fail(319, "opendir", path);
    }
    memset(dir, 0, sizeof(*dir));
    strncpy(dir->path, path, sizeof(dir->path) - 1);
    dir->count = listDir(local, NULL, 0);
    return 0;
}

CodResult qfsiReopenDir(QfsiConn* conn, QfsiDir* dir)
{
    char path[QFSI_DIR_PATH_SIZE];
    /* qfsiOpenDir() zeroes dir before it copies the path, so passing dir->path itself would open
       the right folder but store an empty name. */
    memcpy(path, dir->path, sizeof(path));
    return qfsiOpenDir(conn, path, dir);
}

void qfsiCloseDir(QfsiConn* conn, QfsiDir* dir)
{
    (void)conn;
    memset(dir, 0, sizeof(*dir));
}

CodUint32 qfsiGetDirEntryCount(QfsiConn* conn, QfsiDir* dir)
{
    (void)conn;
    return dir->count;
}

/* On entry *count is the room in entries, on return the number reported. With room for 5, 3 files
   and 2 extra entries set, 3 are filled and *count becomes 5. If more files exist than there is
   room for, *count starts from the room. */
CodResult qfsiGetDirEntries(QfsiConn* conn, QfsiDir* dir, QfsiDirEntry* entries, CodUint32* count)
{
    LOCAL(conn, dir->path, local, "readdir");
    CodUint32 n = listDir(local, entries, *count);
    if (n < *count) {
        *count = n;
    }
    *count += __atomic_load_n(&gExtraEntries, __ATOMIC_SEQ_CST);
    return 0;
}

CodResult qfsiCreateFile(QfsiConn* conn, const CodChar* path, CodUint8 flags, CodInt32* handle)
{
    (void)flags;
    LOCAL(conn, path, local, "create");
    /* O_EXCL makes creation fail if the name exists. The descriptor itself is the handle, so the
       other calls can use it without a table. */
    int fd = open(local, O_RDWR | O_CREAT | O_EXCL, 0640);
    if (fd < 0) {
        return fail(311, "create", path);
    }
    *handle = fd;
    return 0;
}

CodResult qfsiRemoveFile(QfsiConn* conn, const CodChar* path)
{
    LOCAL(conn, path, local, "remove");
    return unlink(local) == 0 ? 0 : fail(314, "remove", path);
}

static int connected(QfsiConn* conn)
{
    if (conn == NULL || !conn->connected) {
        errno = ENOTCONN;
        return 0;
    }
    return 1;
}

/* Does not shrink: a file of 4096 bytes asked to extend to 1024 is left alone and the call
   succeeds. Added bytes read as zeros. */
CodResult qfsiExtendFile(QfsiConn* conn, CodInt32 handle, CodUint64 size)
{
    struct stat st;
    if (!connected(conn) || fstat(handle, &st) != 0) {
        return fail(301, "extend", "");
    }
    if ((CodUint64)st.st_size >= size) {
        return 0;
    }
    return ftruncate(handle, (off_t)size) == 0 ? 0 : fail(301, "extend", "");
}

/* Sets the exact size, so unlike qfsiExtendFile() it can cut a file, and it also lengthens a
   shorter one. */
CodResult qfsiTruncFile(QfsiConn* conn, CodInt32 handle, CodUint64 size)
{
    if (!connected(conn) || ftruncate(handle, (off_t)size) != 0) {
        return fail(301, "truncate", "");
    }
    return 0;
}

static void fillStat(const struct stat* st, QfsStat* out)
{
    memset(out, 0, sizeof(*out));
    out->qfsMode = S_ISDIR(st->st_mode) ? E_QFS_DIR_OBJ : E_QFS_FILE_OBJ;
    out->fileSize = (CodUint64)st->st_size;
    /* Whole seconds scaled to microseconds: 2 becomes 2000000. The source is st_ctime, which moves
       when the inode changes, for instance on a write or chmod. */
    out->createTime = (CodDate)st->st_ctime * 1000000;
}

CodResult qfsiStat(QfsiConn* conn, const CodChar* path, QfsStat* out)
{
    LOCAL(conn, path, local, "stat");
    struct stat st;
    if (stat(local, &st) != 0) {
        return fail(313, "stat", path);
    }
    fillStat(&st, out);
    return 0;
}

CodResult qfsiFstat(QfsiConn* conn, CodInt32 handle, QfsStat* out)
{
    struct stat st;
    int code = __atomic_load_n(&gFailFstat, __ATOMIC_SEQ_CST);
    /* Tested before the handle, so a set code fails the call even on a good file. ECONNRESET makes
       the message read like a lost connection. */
    if (code != 0) {
        errno = ECONNRESET;
        return fail(code, "fstat", "");
    }
    if (!connected(conn) || fstat(handle, &st) != 0) {
        return fail(301, "fstat", "");
    }
    fillStat(&st, out);
    return 0;
}

CodResult qfsiRename(QfsiConn* conn, const CodChar* oldPath, const CodChar* newPath)
{
    LOCAL(conn, oldPath, from, "rename");
    LOCAL(conn, newPath, to, "rename");
    /* An existing target file is replaced, as rename() does. A failure reports the old name. */
    return rename(from, to) == 0 ? 0 : fail(315, "rename", oldPath);
}

CodResult qfsiOpenFile(QfsiConn* conn, const CodChar* path, CodUint32* handle)
{
    LOCAL(conn, path, local, "open");
    int fd = open(local, O_RDWR);
    if (fd < 0) {
        return fail(313, "open", path);
    }
    *handle = (CodUint32)fd;
    return 0;
}

/* Close files before qfsiDisconnect(): afterwards the check fails first and the descriptor stays
   open. */
CodResult qfsiCloseFile(QfsiConn* conn, CodInt32 handle)
{
    if (!connected(conn) || close(handle) != 0) {
        return fail(301, "close", "");
    }
    return 0;
}

/* A write of fewer bytes than asked counts as a failure. pwrite() takes its own offset, so calls
   sharing a handle do not move each other's position. */
CodResult qfsiWriteFile(QfsiConn* conn, CodInt32 handle, const CodChar* bytes, CodInt64 offset, CodInt32 size)
{
    if (!connected(conn) || pwrite(handle, bytes, (size_t)size, offset) != (ssize_t)size) {
        return fail(301, "write", "");
    }
    return 0;
}

/* A short read is a success: 100 bytes asked at offset 90 of a 100-byte file give *count 10, and
   at the end of the file 0. On failure *count is not written. */
CodResult qfsiReadFile(QfsiConn* conn, CodInt32 handle, CodChar* buffer, CodInt64 offset, CodInt32 size,
                       CodInt32* count)
{
    ssize_t n = connected(conn) ? pread(handle, buffer, (size_t)size, offset) : -1;
    if (n < 0) {
        return fail(301, "read", "");
    }
    *count = (CodInt32)n;
    return 0;
}

/* Unlike qfsiReadFile(), this fails unless exactly the expected number of bytes arrives, and there
   is no count to return. */
CodResult qfsiReadVFile(QfsiConn* conn, CodInt32 handle, CodInt64 offset, const struct iovec* vectors,
                        CodInt32 count, CodUint64 expected)
{
    ssize_t n = connected(conn) ? preadv(handle, vectors, count, offset) : -1;
    if (n < 0 || (CodUint64)n != expected) {
        return fail(304, "readv", "");
    }
    return 0;
}

/* All copy numbers lead to the same local file, so a write to one copy is seen through the others. */
CodResult qfsiWriteFileCopy(QfsiConn* conn, CodInt32 handle, CodUint32 copyNo, const CodChar* bytes,
                            CodInt64 offset, CodInt32 size)
{
    (void)copyNo;
    return qfsiWriteFile(conn, handle, bytes, offset, size);
}

/* The byte count is dropped, so a short read also returns 0. */
CodResult qfsiReadFileCopy(QfsiConn* conn, CodInt32 handle, CodUint32 copyNo, CodChar* buffer, CodInt64 offset,
                           CodInt32 size)
{
    CodInt32 count = 0;
    (void)copyNo;
    return qfsiReadFile(conn, handle, buffer, offset, size, &count);
}

CodResult qfsiWriteSysFile(QfsiConn* conn, CodInt32 handle, const CodChar* bytes, CodInt64 offset, CodInt32 size)
{
    return qfsiWriteFile(conn, handle, bytes, offset, size);
}

/* *value receives the number of bytes read, not anything taken from the data. */
CodResult qfsiReadSysFile(QfsiConn* conn, CodInt32 handle, CodChar* buffer, CodInt64 offset, CodInt32 size,
                          CodUint64* value)
{
    CodInt32 count = 0;
    if (qfsiReadFile(conn, handle, buffer, offset, size, &count) != 0) {
        return -1;
    }
    *value = (CodUint64)count;
    return 0;
}

/* Writes the request it got: the type and the id. */
CodResult qfsiFetchInfo(QfsiConn* conn, QfsFetchInfoType type, CodUint32 id, CodPointer record)
{
    if (!connected(conn)) {
        return fail(406, "fetch", "");
    }
    /* The record must have room for two CodUint32 values. */
    CodUint32* out = (CodUint32*)record;
    out[0] = (CodUint32)type;
    out[1] = id;
    return 0;
}

/* Hands back the old setting so that the caller can restore it; on a fresh connection that is 0. */
void qfsiDisableVerify(QfsiConn* conn, CodBool disable, CodBool* previous)
{
    *previous = conn->verifyOff;
    conn->verifyOff = disable;
}

CodResult qfsiFetchSysDiskInfo(QfsiConn* conn, CodUint32 id, CodPointer record)
{
    if (!connected(conn)) {
        return fail(406, "fetch", "");
    }
    CodUint32* out = (CodUint32*)record;
    /* A fixed 1000 stands where qfsiFetchInfo() puts the type, followed by the id in the same
       place. */
    out[0] = 1000;
    out[1] = id;
    return 0;
}
