/*
 * oxi_device.cpp
 *    The device layer: each operation dispatches by device type to the local file functions or to
 *    the registered distributed file-system client; and the kernel's asynchronous I/O calls.
 */
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "adr/oxi_log_base.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "io/oxi_device.h"
#include "io/oxi_file.h"

namespace {

// Written once at start-up by the client, read without a lock afterwards.
const DeviceQfsOps* gQfsOps = nullptr;

// Indexed by the DeviceIOMode value in openDevice, so the rows must keep the order of that enum.
constexpr CodInt32 kModeFlags[] = {
    O_RDWR,                      // IOM_DEFAULT
    O_RDWR | O_SYNC,             // IOM_SYNC
    O_RDWR | O_DSYNC,            // IOM_DSYNC
    O_RDWR | O_SYNC | O_DIRECT,  // IOM_DIRECT
    O_RDWR | O_DIRECT,           // IOM_ASYNC
    O_RDONLY,                    // IOM_READONLY
    O_RDWR | O_SYNC | O_APPEND,  // IOM_LOGFILE
};
// Catches a mode added without a row, but not two rows in the wrong order.
static_assert(sizeof(kModeFlags) / sizeof(kModeFlags[0]) == IOM_LOGFILE + 1, "one row per I/O mode");

// Callers that have only a handle pass "It" as who, which makes the message read "It is an invalid
// disk device/file".
CodResult raiseBadDevice(const CodChar* who, const CodChar* reason)
{
    COD_RAISE(ERR_CMM_DEVICE_ERROR, "%s is an invalid disk device/file, reason: %s", who, reason);
    return -1;
}

// The acquire load pairs with the release store in deviceRegisterQfsOps: whoever sees the pointer
// also sees the table as it was filled in before registration.
const DeviceQfsOps* qfsOps()
{
    return __atomic_load_n(&gQfsOps, __ATOMIC_ACQUIRE);
}

// Runs one operation of the distributed file-system client; without a client, error 5555.
template <typename Call>
CodResult withQfs(Call call)
{
    // Loaded once, so the null check and the call use the same table even if another is registered
    // meanwhile.
    const DeviceQfsOps* ops = qfsOps();
    if (ops == nullptr) {
        COD_RAISE(ERR_QFS_NOT_INIT, "QFS is not initialized by current instance");
        return -1;
    }
    // Whatever nonzero value the client returns, callers get -1.
    if (call(*ops) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// Does for a local result what withQfs does for a client call: guards the error code and turns a
// nonzero result into -1.
CodResult passOn(CodResult result)
{
    if (result != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult raiseSystemCall(const CodChar* name, CodInt32 err)
{
    COD_RAISE(ERR_CMM_SYSTEM_CALL, "system call %s error, errno = %d", name, err);
    return -1;
}

// Pieces of 0 bytes would never reach the end of a non-empty source.
CodResult checkCopyBuffer(CodUint64 size, CodUint32 bufferSize)
{
    // An empty source needs no buffer, so a size of 0 passes even with bufferSize 0.
    if (size > 0 && bufferSize == 0) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "copy buffer size is 0");
        return -1;
    }
    return 0;
}

}  // namespace

// Keeps the pointer, not a copy, so the table must stay valid while it is registered. Null takes
// the client away, and operations run through withQfs then fail with ERR_QFS_NOT_INIT.
void deviceRegisterQfsOps(const DeviceQfsOps* ops)
{
    __atomic_store_n(&gQfsOps, ops, __ATOMIC_RELEASE);
}

// Only the first character counts: "+data/f1" belongs to the distributed file system, "/data/f1"
// and an empty name to the local one. The name must not be null.
DeviceType getDeviceType(const CodChar* name)
{
    return name[0] == '+' ? DEVICE_QFS : DEVICE_FS;
}

CodResult openDevice(DeviceType type, const CodChar* name, DeviceIOMode mode, CodInt32* handle)
{
    switch (type) {
        case DEVICE_FS:
            // A local handle other than -1 counts as already open and is kept, so callers must set
            // it to -1 before the first open. The distributed branch has no such check.
            if (*handle != -1) {
                return 0;
            }
            // The unsigned cast turns a negative mode into a huge value, so this one comparison
            // keeps both ends of the kModeFlags index in range.
            if ((CodUint32)mode > IOM_LOGFILE) {
                COD_RAISE(ERR_CMM_UNKNOWN_TYPE, "invalid %s type: %u", "device io mode", (CodUint32)mode);
                return -1;
            }
            return openFile(name, kModeFlags[mode], handle);
        case DEVICE_QFS:
            // The client gets no mode: the flags in kModeFlags apply to local files only.
            return withQfs([&](const DeviceQfsOps& ops) { return ops.openFile(name, handle); });
        default:
            return raiseBadDevice(name, "opening device");
    }
}

CodResult createDevice(DeviceType type, const CodChar* name, CodUint32 flags, CodInt32* handle)
{
    switch (type) {
        case DEVICE_FS:
            return createFile(name, handle);
        case DEVICE_QFS:
            // Only the low 8 bits of flags reach the client; local files ignore flags altogether.
            return withQfs([&](const DeviceQfsOps& ops) { return ops.createFile(name, (CodUint8)flags, handle); });
        default:
            return raiseBadDevice(name, "creating");
    }
}

CodResult writeDevice(DeviceType type, CodInt32 handle, CodInt64 offset, const CodChar* bytes, CodUint32 size)
{
    switch (type) {
        case DEVICE_FS:
            return writeFile(handle, offset, bytes, size);
        case DEVICE_QFS:
            return withQfs([&](const DeviceQfsOps& ops) { return ops.writeFile(handle, offset, bytes, size); });
        default:
            return raiseBadDevice("It", "writing");
    }
}

// For local files dataOnly chooses syncFileData over syncFile. For the distributed type this is a
// successful no-op that does not even need a client.
CodResult syncDevice(DeviceType type, CodInt32 handle, CodBool dataOnly)
{
    switch (type) {
        case DEVICE_FS:
            return dataOnly ? syncFileData(handle) : syncFile(handle);
        case DEVICE_QFS:
            return 0;
        default:
            return raiseBadDevice("It", "synchronizing");
    }
}

CodResult readvDevice(DeviceType type, CodInt32 handle, CodInt64 offset, const struct iovec* vectors, CodInt32 count,
                      CodUint64 expectedSize)
{
    switch (type) {
        case DEVICE_FS:
            return readvFile(handle, offset, vectors, count, expectedSize);
        case DEVICE_QFS:
            return withQfs(
                [&](const DeviceQfsOps& ops) { return ops.readvFile(handle, offset, vectors, count, expectedSize); });
        default:
            return raiseBadDevice("It", "read vector");
    }
}

// A short read is not an error here: the caller must compare *readSize with size, or use
// readDevice, which does so.
CodResult readDeviceWithSize(DeviceType type, CodInt32 handle, CodInt64 offset, CodChar* buffer, CodUint32 size,
                             CodUint32* readSize)
{
    switch (type) {
        case DEVICE_FS:
            return readFile(handle, offset, buffer, size, readSize);
        case DEVICE_QFS:
            return withQfs(
                [&](const DeviceQfsOps& ops) { return ops.readFile(handle, offset, buffer, size, readSize); });
        default:
            return raiseBadDevice("It", "reading");
    }
}

CodResult readDevice(DeviceType type, CodInt32 handle, CodInt64 offset, CodChar* buffer, CodUint32 size)
{
    CodUint32 readSize = 0;
    if (readDeviceWithSize(type, handle, offset, buffer, size, &readSize) != 0) {
        return -1;
    }
    // Asking for 8192 bytes where only 4096 are left fails here, although the read itself
    // succeeded.
    if (readSize < size) {
        return raiseBadDevice("It", "read size is less than expected");
    }
    return 0;
}

CodResult truncateDevice(DeviceType type, CodInt32 handle, CodUint64 size)
{
    switch (type) {
        case DEVICE_FS:
            return truncFile(handle, (CodInt64)size);
        case DEVICE_QFS:
            return withQfs([&](const DeviceQfsOps& ops) { return ops.truncateFile(handle, size); });
        default:
            return raiseBadDevice("It", "truncate");
    }
}

// A local file takes the same truncFile call as in truncateDevice; only the distributed client has
// a separate operation for growing.
CodResult extendDevice(DeviceType type, CodInt32 handle, CodUint64 size)
{
    switch (type) {
        case DEVICE_FS:
            return truncFile(handle, (CodInt64)size);
        case DEVICE_QFS:
            return withQfs([&](const DeviceQfsOps& ops) { return ops.extendFile(handle, size); });
        default:
            return raiseBadDevice("It", "extend");
    }
}

CodResult getDeviceSize(DeviceType type, CodInt32 handle, CodUint64* size)
{
    switch (type) {
        case DEVICE_FS: {
            CodInt64 end = 0;
            // A local file's size is the position that seeking to its end reports. *size stays
            // untouched if that fails.
            if (seekFile2(handle, 0, SEEK_END, &end) != 0) {
                return -1;
            }
            *size = (CodUint64)end;
            return 0;
        }
        case DEVICE_QFS:
            return withQfs([&](const DeviceQfsOps& ops) { return ops.getSize(handle, size); });
        default:
            return raiseBadDevice("It", "getDeviceSize");
    }
}

// Returns nothing, so cleanup paths can call it without checks of their own. For the distributed
// type, handles 0 and -1 count as not open and are skipped, as is a missing client.
void closeDevice(DeviceType type, CodInt32 handle)
{
    if (type == DEVICE_FS) {
        closeFile(handle);
        return;
    }
    const DeviceQfsOps* ops = qfsOps();
    if (type == DEVICE_QFS && ops != nullptr && handle != 0 && handle != -1) {
        CodUint32 depth = codGetErrorStackDepth();
        // A failed close is dropped: its error is popped only if one was really pushed, so an
        // earlier error of the caller survives.
        if (ops->closeFile(handle) != 0 && codGetErrorStackDepth() > depth) {
            codCleanCurError();
        }
    }
}

CodResult removeDevice(DeviceType type, const CodChar* name)
{
    switch (type) {
        case DEVICE_FS:
            // remove also deletes an empty directory, not just a file.
            if (remove(name) != 0) {
                return raiseBadDevice(name, "removing file");
            }
            return 0;
        case DEVICE_QFS:
            return withQfs([&](const DeviceQfsOps& ops) { return ops.remove(name); });
        default:
            return raiseBadDevice(name, "removing file");
    }
}

CodResult renameDevice(DeviceType type, const CodChar* oldName, const CodChar* newName)
{
    switch (type) {
        case DEVICE_FS:
            return renameFile(oldName, newName);
        case DEVICE_QFS:
            return withQfs([&](const DeviceQfsOps& ops) { return ops.rename(oldName, newName); });
        default:
            return raiseBadDevice(oldName, "renaming");
    }
}

// home matters only for local names; a distributed name is copied as it stands. realName must have
// room for COD_FILE_NAME_SIZE characters.
CodResult getDeviceRealName(DeviceType type, const CodChar* name, const CodChar* home, CodChar* realName)
{
    switch (type) {
        case DEVICE_FS:
            return passOn(getFileRealName2(name, home, realName));
        case DEVICE_QFS: {
            // A name cut to fit would name another file: refuse it instead.
            size_t len = strlen(name);
            // The longest name let through takes COD_FILE_NAME_SIZE - 1 bytes with its terminator,
            // so the copy below stays inside the buffer.
            if (len > COD_FILE_NAME_SIZE - 2) {
                COD_RAISE(ERR_CMM_INVALID_FILENAME, "file %s is invalid because %s", name, "filename is too long");
                return -1;
            }
            memcpy(realName, name, len + 1);
            return 0;
        }
        default:
            return raiseBadDevice(name, "getting device real name");
    }
}

// A name that cannot be resolved counts as not existing, and its error is popped so that a plain
// question leaves none behind.
CodBool deviceExists(DeviceType type, const CodChar* name, const CodChar* home)
{
    FileName realName;
    if (getDeviceRealName(type, name, home, realName) != 0) {
        codCleanCurError();
        return COD_FALSE;
    }
    if (type == DEVICE_FS) {
        return fileExists(realName);
    }
    // Only the distributed type gets this far, as getDeviceRealName has refused unknown ones.
    // Without a client the answer is false and no error is raised.
    const DeviceQfsOps* ops = qfsOps();
    return ops != nullptr && ops->exists(realName);
}

CodBool deviceIsDirectory(DeviceType type, const CodChar* name)
{
    if (type == DEVICE_FS) {
        return isDirectory(name);
    }
    const DeviceQfsOps* ops = qfsOps();
    // No earlier call filters the type here, so it is tested along with the client.
    return type == DEVICE_QFS && ops != nullptr && ops->isDirectory(name);
}

CodResult createDeviceDir(DeviceType type, const CodChar* name)
{
    switch (type) {
        case DEVICE_FS:
            return createDir(name);
        case DEVICE_QFS:
            return withQfs([&](const DeviceQfsOps& ops) { return ops.makeDir(name); });
        default:
            return raiseBadDevice(name, "make dir");
    }
}

CodResult removeDeviceDir(DeviceType type, const CodChar* name)
{
    switch (type) {
        case DEVICE_FS:
            return removeDir(name);
        case DEVICE_QFS:
            return withQfs([&](const DeviceQfsOps& ops) { return ops.removeDir(name); });
        default:
            return raiseBadDevice(name, "removedir");
    }
}

// Types other than local files have no size to ask for and report INT64_MAX.
CodInt64 getDeviceDiskSize(DeviceType type, const CodChar* name)
{
    return type == DEVICE_FS ? getFileDiskSize(name) : INT64_MAX;
}

// Removal for cleanup paths: a failure is logged as a warning and goes no further. The log line
// must come before codCleanCurError, because it reads the code and message from that error.
void cleanDevice(DeviceType type, const CodChar* name)
{
    if (removeDevice(type, name) != 0) {
        COD_LOG(COD_LOG_LEVEL_WARN, (CodInt32)codGetErrorCode(), "failed to clean file %s, errmsg %s", name,
                codGetLastErrorMsg());
        codCleanCurError();
    }
}

// Reports the space open to unprivileged users (f_bavail), without the blocks reserved for root.
// The widening casts matter: 2,000,000 blocks of 4096 bytes are 8,192,000,000, more than 32 bits
// hold.
CodResult getDeviceAvlSpace(DeviceType type, const CodChar* name, CodUint64* bytes)
{
    if (type != DEVICE_FS) {
        COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet",
                  "getting device avl space except fs device type");
        return -1;
    }
    struct statfs st;
    if (statfs(name, &st) != 0) {
        return raiseBadDevice(name, "getting device avl space");
    }
    *bytes = (CodUint64)st.f_bavail * (CodUint64)st.f_bsize;
    return 0;
}

CodResult devicePunchHole(DeviceType type, CodInt32 handle, CodInt64 offset, CodInt64 length)
{
    switch (type) {
        case DEVICE_FS:
            // Linux accepts FALLOC_FL_PUNCH_HOLE only together with FALLOC_FL_KEEP_SIZE, so the
            // range is freed while the file keeps its length.
            if (fallocateFile(handle, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length) == 0) {
                return 0;
            }
            // The detailed error is replaced by ERR_CMM_NO_PUNCH_HOLE through the fall-through, so
            // callers have one code to test for both types.
            codCleanError();
            [[fallthrough]];
        case DEVICE_QFS:
            COD_RAISE(ERR_CMM_NO_PUNCH_HOLE, "the file system does not support punch hole");
            return -1;
        default:
            return raiseBadDevice("It", "punch hole");
    }
}

// Copies within one device type, through the caller's buffer. The target is brought to full size
// before the first write, and if a later step fails it is left behind for the caller to remove.
CodResult copyDevice(DeviceType type, const CodChar* source, const CodChar* target, CodChar* buffer,
                     CodUint32 bufferSize)
{
    CodInt32 src = -1;
    CodInt32 dst = -1;
    CodUint64 size = 0;
    CodResult result = -1;
    // The order matters: the buffer is checked before createDevice, so a bad call leaves no target
    // behind, and && stops at the first step that fails.
    if (openDevice(type, source, IOM_DEFAULT, &src) == 0 && getDeviceSize(type, src, &size) == 0 &&
        checkCopyBuffer(size, bufferSize) == 0 && createDevice(type, target, 0, &dst) == 0 &&
        extendDevice(type, dst, size) == 0) {
        result = 0;
        for (CodUint64 offset = 0; offset < size && result == 0;) {
            // A source of 10 bytes with a buffer of 4 is copied in pieces of 4, 4 and 2.
            CodUint32 piece = (CodUint32)(size - offset < bufferSize ? size - offset : bufferSize);
            if (readDevice(type, src, (CodInt64)offset, buffer, piece) != 0 ||
                writeDevice(type, dst, (CodInt64)offset, buffer, piece) != 0) {
                result = -1;
            }
            offset += piece;
        }
    }
    // Reached on success and failure alike; a handle that was never opened is still -1.
    closeDevice(type, src);
    closeDevice(type, dst);
    return result;
}

// The kernel refuses io_setup unless the context variable is 0 beforehand, which is why it is
// cleared first.
CodResult aioSetup(AioCtx* ctx, CodUint32 maxEvents)
{
    *ctx = 0;
    if (syscall(SYS_io_setup, maxEvents, ctx) != 0) {
        return raiseSystemCall("io_setup", errno);
    }
    return 0;
}

CodResult aioSubmit(AioCtx ctx, CodInt64 count, AioCB** cbs)
{
    long accepted = syscall(SYS_io_submit, ctx, count, cbs);
    // The kernel may take only the first few requests. That is raised as EAGAIN, yet those taken
    // are in flight, so their buffers must stay valid until they complete.
    if (accepted != count) {
        return raiseSystemCall("io_submit", accepted < 0 ? errno : EAGAIN);
    }
    return 0;
}

// Returns the number of events, which may be below minNr when the time runs out, or -1 with errno
// set. No error is raised here.
CodInt32 aioGetevents(AioCtx ctx, CodInt64 minNr, CodInt64 maxNr, AioEvent* events, CodUint32 timeoutMs)
{
    // 2500 ms becomes 2 s and 500 * 1,000,000 = 500,000,000 ns; 0 polls without waiting.
    struct timespec timeout = {(time_t)(timeoutMs / 1000), (long)(timeoutMs % 1000) * 1000000L};
    return (CodInt32)syscall(SYS_io_getevents, ctx, minNr, maxNr, events, &timeout);
}

CodResult aioDestroy(AioCtx ctx)
{
    if (syscall(SYS_io_destroy, ctx) != 0) {
        return raiseSystemCall("io_destroy", errno);
    }
    return 0;
}

CodResult setupDeviceAio(AioCtx* ctx, CodUint32 maxEvents)
{
    return aioSetup(ctx, maxEvents);
}

// Only fills in the request; submitDeviceAio starts it. The memset wipes the whole block, so
// fields of the caller's own must be set after this call.
CodResult prepDeviceAioReadv(DeviceType type, AioCB* cb, CodInt32 handle, const struct iovec* vectors,
                             CodUint32 count, CodInt64 offset)
{
    if (type != DEVICE_FS) {
        return raiseBadDevice("It", "AIO request");
    }
    memset(cb, 0, sizeof(*cb));
    cb->aio_fildes = (CodUint32)handle;
    cb->aio_lio_opcode = IOCB_CMD_PREADV;
    // Stores the address of the vector array, not a copy, so the array must still exist at
    // submission and its buffers until completion.
    cb->aio_buf = (CodUint64)(CodUintPtr)vectors;
    // For a vectored read this field counts the vectors, not the bytes.
    cb->aio_nbytes = count;
    cb->aio_offset = offset;
    return 0;
}

CodResult submitDeviceAio(DeviceType type, AioCtx ctx, CodInt64 count, AioCB** cbs)
{
    // Kernel requests work on local file descriptors, so the type is refused here as it is in
    // prepDeviceAioReadv.
    if (type != DEVICE_FS) {
        return raiseBadDevice("It", "AIO request");
    }
    return aioSubmit(ctx, count, cbs);
}

CodInt32 getDeviceAioEvents(AioCtx ctx, CodInt64 minNr, CodInt64 maxNr, AioEvent* events, CodUint32 timeoutMs)
{
    return aioGetevents(ctx, minNr, maxNr, events, timeoutMs);
}

CodResult destroyDeviceAio(AioCtx ctx)
{
    return aioDestroy(ctx);
}
