/*
 * oxi_device.h
 *    The device layer: one set of file operations over the local file system and the
 *    distributed file system, chosen by device type, and Linux native asynchronous reads.
 *
 * A name that starts with "+" belongs to the distributed file system. Its operations go through
 * the client registered with deviceRegisterQfsOps; until a client registers, they fail with
 * error 5555 (the tests answer false). Every failure records its code and message and returns -1,
 * except closeDevice and cleanDevice, which log and drop, and the tests, which answer false.
 */
#ifndef OXI_DEVICE_H
#define OXI_DEVICE_H

#include <linux/aio_abi.h>
#include <sys/uio.h>

#include "oxi_types.h"

COD_EXTERN_C_BEGIN

typedef enum EnDeviceType {
    DEVICE_FS = 1,  /* local file system */
    DEVICE_QFS = 2, /* distributed file system */
    DEVICE_COUNT = 3,
} DeviceType;

/* Open flags of a local file; every mode but IOM_READONLY opens read-write. */
typedef enum EnDeviceIOMode {
    IOM_DEFAULT = 0,  /* read-write */
    IOM_SYNC = 1,     /* O_SYNC */
    IOM_DSYNC = 2,    /* O_DSYNC */
    IOM_DIRECT = 3,   /* O_SYNC | O_DIRECT */
    IOM_ASYNC = 4,    /* O_DIRECT */
    IOM_READONLY = 5, /* read-only */
    IOM_LOGFILE = 6,  /* O_SYNC | O_APPEND */
} DeviceIOMode;

typedef aio_context_t AioCtx;
typedef struct iocb AioCB;
typedef struct io_event AioEvent;

/*
 * The operations of the distributed file-system client as the device layer calls them. Its
 * client fills one record at start-up and registers it; the record must outlive every call.
 */
typedef struct StDeviceQfsOps {
    CodResult (*openFile)(const CodChar* path, CodInt32* handle);
    CodResult (*closeFile)(CodInt32 handle);
    CodResult (*createFile)(const CodChar* path, CodUint8 flags, CodInt32* handle);
    CodResult (*writeFile)(CodInt32 handle, CodInt64 offset, const CodChar* bytes, CodUint32 size);
    CodResult (*readFile)(CodInt32 handle, CodInt64 offset, CodChar* buffer, CodUint32 size, CodUint32* readSize);
    CodResult (*readvFile)(CodInt32 handle, CodInt64 offset, const struct iovec* vectors, CodInt32 count,
                           CodUint64 expectedSize);
    CodResult (*extendFile)(CodInt32 handle, CodUint64 size);
    CodResult (*truncateFile)(CodInt32 handle, CodUint64 size);
    CodResult (*getSize)(CodInt32 handle, CodUint64* size);
    CodResult (*remove)(const CodChar* path);
    CodResult (*rename)(const CodChar* oldPath, const CodChar* newPath);
    CodBool (*exists)(const CodChar* path);
    CodBool (*isDirectory)(const CodChar* path);
    CodResult (*makeDir)(const CodChar* path);
    CodResult (*removeDir)(const CodChar* path);
} DeviceQfsOps;

/* Registers the distributed file-system client (null: none). Called before other threads run. */
OXI_EXPORT void deviceRegisterQfsOps(const DeviceQfsOps* ops);

/* DEVICE_QFS for a name that starts with "+", else DEVICE_FS. */
OXI_EXPORT DeviceType getDeviceType(const CodChar* name);

/* ---- device operations (an unknown type is error 304) ---- */

/* Opens name with the mode's flags, only when *handle is -1 (local files). */
OXI_EXPORT CodResult openDevice(DeviceType type, const CodChar* name, DeviceIOMode mode, CodInt32* handle);
/* Creates a new file (local: exclusive, 0640; distributed: the low byte of flags). */
OXI_EXPORT CodResult createDevice(DeviceType type, const CodChar* name, CodUint32 flags, CodInt32* handle);
OXI_EXPORT CodResult writeDevice(DeviceType type, CodInt32 handle, CodInt64 offset, const CodChar* bytes,
                                 CodUint32 size);
/* fdatasync when dataOnly, else fsync; nothing for the distributed file system. */
OXI_EXPORT CodResult syncDevice(DeviceType type, CodInt32 handle, CodBool dataOnly);
OXI_EXPORT CodResult readvDevice(DeviceType type, CodInt32 handle, CodInt64 offset, const struct iovec* vectors,
                                 CodInt32 count, CodUint64 expectedSize);
/* Reads at most size bytes; the count into *readSize. */
OXI_EXPORT CodResult readDeviceWithSize(DeviceType type, CodInt32 handle, CodInt64 offset, CodChar* buffer,
                                        CodUint32 size, CodUint32* readSize);
/* Reads exactly size bytes; fewer is error 304 "read size is less than expected". */
OXI_EXPORT CodResult readDevice(DeviceType type, CodInt32 handle, CodInt64 offset, CodChar* buffer, CodUint32 size);
OXI_EXPORT CodResult truncateDevice(DeviceType type, CodInt32 handle, CodUint64 size);
OXI_EXPORT CodResult extendDevice(DeviceType type, CodInt32 handle, CodUint64 size);
OXI_EXPORT CodResult getDeviceSize(DeviceType type, CodInt32 handle, CodUint64* size);
/* Closes a handle other than 0 and -1; never fails. */
OXI_EXPORT void closeDevice(DeviceType type, CodInt32 handle);
OXI_EXPORT CodResult removeDevice(DeviceType type, const CodChar* name);
OXI_EXPORT CodResult renameDevice(DeviceType type, const CodChar* oldName, const CodChar* newName);
/* Local names resolve under home (default sub-path "/dbfiles/"); others are copied as they are. */
OXI_EXPORT CodResult getDeviceRealName(DeviceType type, const CodChar* name, const CodChar* home, CodChar* realName);
/* The resolved name exists (a file, for the distributed file system); false on any error. */
OXI_EXPORT CodBool deviceExists(DeviceType type, const CodChar* name, const CodChar* home);
OXI_EXPORT CodBool deviceIsDirectory(DeviceType type, const CodChar* name);
OXI_EXPORT CodResult createDeviceDir(DeviceType type, const CodChar* name);
OXI_EXPORT CodResult removeDeviceDir(DeviceType type, const CodChar* name);
/* Bytes allocated on disk; 0x7FFFFFFFFFFFFFFF when unknown or not local. */
OXI_EXPORT CodInt64 getDeviceDiskSize(DeviceType type, const CodChar* name);
/* removeDevice; a failure is logged at WARN and dropped. */
OXI_EXPORT void cleanDevice(DeviceType type, const CodChar* name);
/* Available bytes of the file system holding name (local only). */
OXI_EXPORT CodResult getDeviceAvlSpace(DeviceType type, const CodChar* name, CodUint64* bytes);
/* Deallocates a range keeping the file size; error 323 when the file system cannot. */
OXI_EXPORT CodResult devicePunchHole(DeviceType type, CodInt32 handle, CodInt64 offset, CodInt64 length);
/* Copies source to a new target through the caller's buffer; both handles are always closed. */
OXI_EXPORT CodResult copyDevice(DeviceType type, const CodChar* source, const CodChar* target, CodChar* buffer,
                                CodUint32 bufferSize);

/* ---- asynchronous I/O (local files) ---- */

/* io_setup; error 506. */
OXI_EXPORT CodResult aioSetup(AioCtx* ctx, CodUint32 maxEvents);
/* io_submit; fewer accepted than given is error 506. */
OXI_EXPORT CodResult aioSubmit(AioCtx ctx, CodInt64 count, AioCB** cbs);
/* io_getevents with the time-out in milliseconds; the kernel's count (-1 with errno on failure). */
OXI_EXPORT CodInt32 aioGetevents(AioCtx ctx, CodInt64 minNr, CodInt64 maxNr, AioEvent* events, CodUint32 timeoutMs);
/* io_destroy; error 506. */
OXI_EXPORT CodResult aioDestroy(AioCtx ctx);

OXI_EXPORT CodResult setupDeviceAio(AioCtx* ctx, CodUint32 maxEvents);
/* Fills a vector-read request; error 304 for a device that is not local. */
OXI_EXPORT CodResult prepDeviceAioReadv(DeviceType type, AioCB* cb, CodInt32 handle, const struct iovec* vectors,
                                        CodUint32 count, CodInt64 offset);
OXI_EXPORT CodResult submitDeviceAio(DeviceType type, AioCtx ctx, CodInt64 count, AioCB** cbs);
OXI_EXPORT CodInt32 getDeviceAioEvents(AioCtx ctx, CodInt64 minNr, CodInt64 maxNr, AioEvent* events,
                                       CodUint32 timeoutMs);
OXI_EXPORT CodResult destroyDeviceAio(AioCtx ctx);

COD_EXTERN_C_END

#endif /* OXI_DEVICE_H */
