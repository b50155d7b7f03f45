/*
 * oxi_disk.h
 *    Raw disks: one device opened several times for parallel direct I/O, one descriptor per
 *    concurrent request.
 *
 * Buffers must be aligned to 512 bytes (a misaligned buffer stops the process); offsets and
 * sizes must suit direct I/O on the device. Many threads share one CodDisk: the free list of
 * handles is guarded by the SPINLOCK_DISK lock, and each thread owns a handle between taking and
 * giving it back.
 */
#ifndef OXI_DISK_H
#define OXI_DISK_H

#include "oxi_types.h"
#include "io/oxi_file.h"
#include "lock/oxi_spinlock.h"

COD_EXTERN_C_BEGIN

#define DISK_IO_ALIGN 512
#define DISK_ID_NONE 0xFFFFFFFFu

typedef struct StDiskHandle {
    CodUint32 id;   /* its index in the set */
    CodUint32 next; /* the next free id, DISK_ID_NONE at the end */
    CodInt32 h32;   /* the descriptor */
} DiskHandle;

/* Free ids chained through DiskHandle.next; DISK_ID_NONE marks no entry. */
typedef struct StIdList {
    CodUint32 head;
    CodUint32 tail;
    CodUint32 itemSize;
    CodUint32 count;
} IdList;

typedef struct StDiskHandleSet {
    SpinLock lock;    /* SPINLOCK_DISK */
    DiskHandle* array; /* parallels entries from the system allocator */
    IdList freeItems;
} DiskHandleSet;

typedef struct StCodDisk {
    FileName path; /* the device's full path */
    CodUint32 parallels;
    CodUint8 type; /* 0 on open */
    CodBool isOpen;
    CodUint8 unused[2];
    DiskHandleSet handleSet;
} CodDisk;

/* Opens disk->path parallels times (read-write, O_DIRECT, O_SYNC); errors 101, 5513. */
OXI_EXPORT CodResult diskOpen(CodDisk* disk, CodUint32 parallels);
/* Marks the disk closed, waits until every handle is back, then closes and frees them. */
OXI_EXPORT void diskClose(CodDisk* disk);
/* Writes all of size bytes at offset; error 301, 5512. */
OXI_EXPORT CodResult diskWrite(CodDisk* disk, CodInt64 offset, const CodChar* buffer, CodUint32 size);
/*
 * Reads up to size bytes at offset; the count into *readSize. Without readSize a short read is
 * error 301. Errors 301, 5512.
 */
OXI_EXPORT CodResult diskRead(CodDisk* disk, CodInt64 offset, CodChar* buffer, CodUint32 size, CodUint32* readSize);
/* The device's size; error 5559. */
OXI_EXPORT CodResult diskGetCapacity(CodDisk* disk, CodUint64* size);

COD_EXTERN_C_END

#endif /* OXI_DISK_H */
