/*
 * oxi_disk.cpp
 *    Raw disks: a pool of descriptors on one device, taken and given back last in, first out.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "algorithm/oxi_algorithm.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "io/disk/oxi_disk.h"
#include "io/disk/oxi_disk_internal.h"
#include "memory/oxi_allocator.h"

namespace {

// Serves positioned direct reads and writes on a device from many threads by lending out
// descriptors opened in advance. diskOpen fills the set and chains its entries by index; a request
// takes one with takeHandle, does its I/O without the lock, and returns it with giveHandle on
// success and failure alike, since diskClose waits until the free count is back to parallels. The
// set's spin lock guards the free list and the change to closed. Reads go through readChecked,
// which plants markers from this replaceable source to notice bytes that were reported but not
// delivered.
DiskMarkerSource gMarkerSource = codRandomGetUint32;

CodResult raiseDiskOper(const CodChar* oper, const CodChar* reason)
{
    COD_RAISE(ERR_CMM_FILE_OPER, "file operation \"%s\" failed, %s", oper, reason);
    return -1;
}

// Takes a free handle; sleeps with the lock row's sleep while none is free. Error 5512 once the
// disk is not open.
CodResult takeHandle(CodDisk* disk, DiskHandle** handle)
{
    DiskHandleSet* set = &disk->handleSet;
    for (;;) {
        spinLock(&set->lock, SPINLOCK_DISK);
        // Tested again on every round, so a thread sleeping for a handle gets the error after
        // diskClose instead of waiting on.
        if (!disk->isOpen) {
            spinUnlock(&set->lock);
            COD_RAISE(ERR_QFS_DISK_CLOSED, "device %s is not open", disk->path);
            return -1;
        }
        CodUint32 id = set->freeItems.head;
        if (id != DISK_ID_NONE) {
            DiskHandle* h = &set->array[id];
            set->freeItems.head = h->next;
            // Taking the last free entry empties the list, so the tail must be cleared too;
            // giveHandle relies on that to set it again.
            if (set->freeItems.head == DISK_ID_NONE) {
                set->freeItems.tail = DISK_ID_NONE;
            }
            set->freeItems.count--;
            spinUnlock(&set->lock);
            h->next = DISK_ID_NONE;
            *handle = h;
            return 0;
        }
        spinUnlock(&set->lock);
        spinSleep(SPINLOCK_DISK);
    }
}

// Does not look at isOpen: handles must still come back while diskClose is draining the set.
void giveHandle(CodDisk* disk, DiskHandle* handle)
{
    DiskHandleSet* set = &disk->handleSet;
    spinLock(&set->lock, SPINLOCK_DISK);
    handle->next = set->freeItems.head;
    set->freeItems.head = handle->id;
    if (set->freeItems.tail == DISK_ID_NONE) {
        set->freeItems.tail = handle->id;
    }
    set->freeItems.count++;
    spinUnlock(&set->lock);
}

void assertAligned(const void* buffer)
{
    COD_FATAL_ASSERT(((CodUintPtr)buffer % DISK_IO_ALIGN) == 0, "dump info: disk buffer is not aligned to 512 bytes");
}

// One positioned read that is repeated while a marker written before it survives where data
// should be: a direct read may report bytes it did not deliver.
ssize_t readChecked(CodInt32 fd, CodChar* dst, CodUint32 size, CodInt64 offset, CodChar* rangeEnd)
{
    // Each pass draws a new marker, so data that happens to equal one marker is accepted on a
    // later pass with another. For 512 bytes the markers cover bytes 0-3 and 508-511; if either
    // place still matches after the read, the read is repeated. Ranges shorter than four bytes
    // carry no marker and are not checked.
    for (;;) {
        CodUint32 marker = gMarkerSource();
        if (size >= sizeof(marker)) {
            memcpy(dst, &marker, sizeof(marker));
            memcpy(rangeEnd - sizeof(marker), &marker, sizeof(marker));
        }
        ssize_t n = pread(fd, dst, size, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n >= (ssize_t)sizeof(marker) &&
            (memcmp(dst, &marker, sizeof(marker)) == 0 || memcmp(dst + n - sizeof(marker), &marker, sizeof(marker)) == 0)) {
            continue;
        }
        return n;
    }
}

}  // namespace

void diskSetMarkerSource(DiskMarkerSource source)
{
    // The source must vary between calls: a constant equal to the data at a marker's place would
    // keep readChecked looping. It is a plain write, so set it while no read is running.
    gMarkerSource = source != nullptr ? source : codRandomGetUint32;
}

CodResult diskOpen(CodDisk* disk, CodUint32 parallels)
{
    DiskHandleSet* set = &disk->handleSet;
    CodSize bytes = (CodSize)parallels * sizeof(DiskHandle);
    CodPointer mem = nullptr;
    // Zero parallels is refused here with the allocation error, as parallels - 1 below needs at
    // least one entry.
    if (parallels == 0 || codSysAlloc(bytes, &mem) != 0) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", (long)bytes, "creating disk handle set");
        return -1;
    }
    DiskHandle* array = static_cast<DiskHandle*>(mem);
    for (CodUint32 i = 0; i < parallels; i++) {
        CodInt32 fd = open(disk->path, O_RDWR | O_DIRECT | O_SYNC);
        if (fd < 0) {
            CodChar reason[256];
            const CodChar* text = strerror_r(errno, reason, sizeof(reason));
            COD_RAISE(ERR_QFS_OPEN_DISK, "failed to open device %s, error message %s", disk->path, text);
            // Entries 0 to i - 1 hold open descriptors at this point; entry i was not filled.
            for (CodUint32 j = 0; j < i; j++) {
                (void)close(array[j].h32);
            }
            codSysFree(array);
            return -1;
        }
        // With parallels 3 the next fields become 1, 2 and DISK_ID_NONE, matching head 0 and tail
        // 2 below.
        array[i] = DiskHandle{i, i + 1 < parallels ? i + 1 : DISK_ID_NONE, fd};
    }
    // The lock itself is reset here, so no other thread may be using the disk during the open.
    set->lock = 0;
    set->array = array;
    set->freeItems = IdList{0, parallels - 1, (CodUint32)sizeof(DiskHandle), parallels};
    disk->parallels = parallels;
    disk->type = 0;
    // Set last, so that a thread which sees the disk open also sees the finished handle set.
    __atomic_store_n(&disk->isOpen, COD_TRUE, __ATOMIC_RELEASE);
    return 0;
}

void diskClose(CodDisk* disk)
{
    DiskHandleSet* set = &disk->handleSet;
    // Clearing the flag under the lock means a taker either got its handle before this, and is
    // waited for below, or sees the disk closed.
    spinLock(&set->lock, SPINLOCK_DISK);
    // Read without the lock by those who only ask whether the disk is open.
    __atomic_store_n(&disk->isOpen, COD_FALSE, __ATOMIC_RELEASE);
    spinUnlock(&set->lock);
    for (;;) {
        spinLock(&set->lock, SPINLOCK_DISK);
        CodBool allBack = set->freeItems.count == disk->parallels;
        spinUnlock(&set->lock);
        if (allBack) {
            break;
        }
        spinSleep(SPINLOCK_DISK);
    }
    if (set->array != nullptr) {
        for (CodUint32 i = 0; i < disk->parallels; i++) {
            (void)close(set->array[i].h32);
        }
        codSysFree(set->array);
        set->array = nullptr;
    }
    // With count and parallels both 0 and the array null, a second close passes the wait and frees
    // nothing.
    set->freeItems = IdList{DISK_ID_NONE, DISK_ID_NONE, (CodUint32)sizeof(DiskHandle), 0};
    disk->parallels = 0;
}

CodResult diskWrite(CodDisk* disk, CodInt64 offset, const CodChar* buffer, CodUint32 size)
{
    assertAligned(buffer);
    DiskHandle* handle = nullptr;
    if (takeHandle(disk, &handle) != 0) {
        return -1;
    }
    CodResult result = 0;
    for (CodUint32 done = 0; done < size;) {
        ssize_t n = pwrite(handle->h32, buffer + done, size - done, offset + done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A result of 0 would make no progress, so it ends the loop and is reported as no space
        // left. Data from earlier rounds stays written.
        if (n <= 0) {
            result = raiseDiskOper("write", codSysErrDesc(n < 0 ? errno : ENOSPC));
            break;
        }
        done += (CodUint32)n;
    }
    giveHandle(disk, handle);
    return result;
}

CodResult diskRead(CodDisk* disk, CodInt64 offset, CodChar* buffer, CodUint32 size, CodUint32* readSize)
{
    assertAligned(buffer);
    DiskHandle* handle = nullptr;
    if (takeHandle(disk, &handle) != 0) {
        return -1;
    }
    CodResult result = 0;
    CodUint32 done = 0;
    while (done < size) {
        // After a short read the next round starts at the first missing byte, while the end of the
        // range stays at buffer + size.
        ssize_t n = readChecked(handle->h32, buffer + done, size - done, offset + done, buffer + size);
        if (n < 0) {
            result = raiseDiskOper("read", codSysErrDesc(errno));
            break;
        }
        if (n == 0) {
            break;
        }
        done += (CodUint32)n;
    }
    giveHandle(disk, handle);
    if (result != 0) {
        return -1;
    }
    // On a short read, bytes past the count may hold leftover markers, so the caller may use just
    // the first *readSize bytes.
    if (readSize != nullptr) {
        *readSize = done;
    } else if (done != size) {
        return raiseDiskOper("read", "the expected read size does not match the actual size");
    }
    return 0;
}

CodResult diskGetCapacity(CodDisk* disk, CodUint64* size)
{
    DiskHandle* handle = nullptr;
    if (takeHandle(disk, &handle) != 0) {
        return -1;
    }
    // Moving the descriptor's file position does no harm, because pread and pwrite are given their
    // own offsets.
    off_t end = lseek(handle->h32, 0, SEEK_END);
    // Saved before giveHandle, whose lock calls could change errno.
    CodInt32 err = errno;
    giveHandle(disk, handle);
    if (end < 0) {
        CodChar reason[256];
        COD_RAISE(ERR_QFS_DISK_GET_SIZE, "can't get %s size: %s", disk->path, strerror_r(err, reason, sizeof(reason)));
        return -1;
    }
    *size = (CodUint64)end;
    return 0;
}
