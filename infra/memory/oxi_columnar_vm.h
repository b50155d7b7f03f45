/*
 * oxi_columnar_vm.h
 *    Columnar virtual memory: slices of a memory budget that move to a disk source when another
 *    allocation needs the room and come back on demand, and the temporary-file disk source.
 *
 * A CVMPtr names a slice record, or, for a chain segment that could get no record, its disk handle
 * with bit 0 set. Records, memory addresses and disk handles are even, so bit 0 tells them apart.
 * With multiThreadAlloc the lists and the budget are guarded by allocLock and every record by its
 * size word (all ones while held); order: allocLock, then a record. Reads and writes take no lock:
 * the caller pins a slice that another thread's allocation could evict.
 */
#ifndef OXI_COLUMNAR_VM_H
#define OXI_COLUMNAR_VM_H

#include "oxi_types.h"
#include "memory/oxi_allocator.h"
#include "collection/oxi_stack.h"
#include "collection/oxi_slist.h"
#include "bitops/oxi_bitpointer.h"
#include "io/oxi_file.h"
#include "utils/oxi_timer.h"

COD_EXTERN_C_BEGIN

typedef enum EnCVMPriority {
    CVM_PROIRITY_LOW = 0,
    CVM_PROIRITY_MEDIUM = 1,
    CVM_PROIRITY_HIGH = 2,
    CVM_PROIRITY_COUNT = 3,
} CVMPriority;

typedef enum EnCVMListId {
    CVM_LIST_PRIORITY_LOW = 0,
    CVM_LIST_PRIORITY_MEDIUM = 1,
    CVM_LIST_PRIORITY_HIGH = 2,
    CVM_LIST_SWAPOUT = 3,
    CVM_LIST_FREE = 4,
    CVM_LIST_COUNT = 5,
} CVMListId;

#define CVM_LIST_NONE 7u
#define CVM_HANDLE_NONE (~(CodUint64)0)
#define CVM_AUTO_EXTENT_HEAD_SIZE 32u
#define CVM_MAX_SEGMENT_CAPACITY 0x7FFFFFFFu

/* flag bits of a slice record */
#define CVM_FLAG_CAN_SWAP 0x1u
#define CVM_FLAG_LEVEL_SHIFT 1
#define CVM_FLAG_LEVEL_MASK 0xFFFEu
#define CVM_FLAG_LIST_SHIFT 16
#define CVM_FLAG_LIST_MASK 0x70000u
#define CVM_FLAG_IN_MEMORY 0x80000u
#define CVM_FLAG_AUTO_EXTEND 0x100000u
#define CVM_FLAG_NEED_LOCK 0x200000u
#define CVM_FLAG_DIRTY 0x400000u

typedef struct StCosVmNode {
    struct StCosVmNode* prev;
    struct StCosVmNode* next;
    CodUint64 handle;
    CodUint8* ptr;
    volatile CodUint32 size;
    CodUint32 hwm;
    volatile CodUint32 flag;
} CosVmNode;

typedef CosVmNode* CVMPtr;

typedef struct StCVMList {
    CosVmNode* head;
    CosVmNode* tail;
    CodUint32 nodeCnt;
    CodUint32 listId;
} CVMList;

typedef struct StVmDiskSource {
    CodPointer ctx;
    CodResult (*read)(CodPointer ctx, CodUint64 handle, CodUint32 offset, CodUint32 size, CodUint8* buffer);
    CodResult (*write)(CodPointer ctx, CodUint64 handle, CodUint32 offset, CodUint32 size, CodUint8* buffer);
    CodResult (*alloc)(CodPointer ctx, CodUint32 size, CodUint32 lifeTime, CodUint64* handle);
    void (*free)(CodPointer ctx, CodUint64 handle);
} VmDiskSource;

typedef struct StCVMAllocatorConfig {
    const CodChar* name;
    CodUint32 maxMemorySlice;
    CodUint32 tempStackSize;
    CodBool autoExtend;
    CodBool multiThreadAlloc;
} CVMAllocatorConfig;

#define CVM_NAME_SIZE 64

typedef struct StCVMAllocator {
    CodMemAllocator allocator;
    CodQuotator* quotator;
    CodChar name[CVM_NAME_SIZE];
    CVMList lists[CVM_LIST_COUNT];
    VmDiskSource vmDiskSource;
    CodStack tempStack;
    CodUint32 maxNodeCnt;
    CodUint64 setupCharge;
    CodSList nodeBuffers;
    volatile CodUint32 allocLock;
    CodBool multiThreadAlloc;
} CVMAllocator;

/* Stored in the first 32 bytes of every chain segment, little-endian. */
typedef struct StAutoExtentVMHead {
    CodUint64 next;
    CodUint32 usedSize;
    CodUint32 capacity;
    CodUint32 priority;
    CodUint32 level;
    CodUint32 curOffset;
    CodUint32 reserved;
} AutoExtentVMHead;

static inline CodBool cvmIsHandle(CVMPtr ptr)
{
    return ((CodUintPtr)ptr & 1u) != 0;
}

/* The disk handle of a tagged CVMPtr. */
static inline CodUint64 cvmGetHandle(CVMPtr ptr)
{
    return (CodUint64)(CodUintPtr)ptr & ~(CodUint64)1;
}

/*
 * An internal error already recorded goes through the black box with size bytes of the object
 * at fault: a core dump when the black box is set to, else a dump and the run goes on.
 */
OXI_EXPORT void cvmReportInternalError(const void* object, CodUint32 size);

/* The record of an untagged CVMPtr. */
static inline CosVmNode* cvmGetPointer(CVMPtr ptr)
{
    return ptr;
}

/* Set-up memory of an allocator with vmSliceNum records, without its work stack. */
OXI_EXPORT CodUint32 cvmMemoryUsage(CodUint32 vmSliceNum);
/* Bytes the budget counts for a request of size bytes. */
OXI_EXPORT CodUint64 cvmGetAlignedAllocSize(CodUint64 size);

/* An allocator charged to the budget at set-up; 2199 when the budget refuses. */
OXI_EXPORT CodResult cvmInitAllocator(CodMemAllocator* memAllocator, CodQuotator* quotator, VmDiskSource diskSource,
                                      CVMAllocatorConfig* config, CVMAllocator** out);
/* Frees every slice, its disk space, the records and the allocator; the set-up charge goes back. */
OXI_EXPORT void cvmReleaseAllocator(CVMAllocator* allocator);

/*
 * A slice of size bytes (or the first segment of a chain with room for them): in memory when the
 * budget allows after evicting lower priorities, else on disk. 2199 without a slice record or for
 * more than 4294967280 bytes (all ones is a record's lock word).
 */
OXI_EXPORT CodResult cvmAllocVM(CVMAllocator* allocator, CodUint32 size, CVMPriority priority, CodUint32 level,
                                CodBool autoExtend, CVMPtr* out);
/* Frees a slice or a whole chain. */
OXI_EXPORT void cvmFreeVM(CVMAllocator* allocator, CVMPtr ptr);

/* Bytes at a raw offset (a segment's head is at 0), in memory or through the disk source. */
OXI_EXPORT CodResult cvmWrite(CVMAllocator* allocator, CVMPtr ptr, CodUint32 offset, const void* buffer,
                              CodUint32 size);
OXI_EXPORT CodResult cvmRead(CVMAllocator* allocator, CVMPtr ptr, CodUint32 offset, void* buffer, CodUint32 size);
/* bitsNum bits from src to bit byteOffset x 8 + bitsOffset; the other bits of the bytes stay. */
OXI_EXPORT CodResult cvmWriteBits(CVMAllocator* allocator, CVMPtr ptr, CodUint32 byteOffset, CodUint32 bitsOffset,
                                  BitPtr src, CodUint32 bitsNum);
/* Fills bytes; on disk through the work stack (error 2 when it has no room). */
OXI_EXPORT CodResult cvmMemset(CVMAllocator* allocator, CVMPtr dest, CodUint32 offset, CodUint8 value,
                               CodUint32 size);

/* Appends to a chain; *out is its newest segment, a new one of twice the capacity when full. */
OXI_EXPORT CodResult cvmAppend(CVMAllocator* allocator, CVMPtr dest, CodPointer src, CodUint32 size, CVMPtr* out);
/* Shortens a chain to a logical length, freeing the segments past it; *ptr is the newest left. */
OXI_EXPORT CodResult cvmTruncate(CVMAllocator* allocator, CVMPtr* ptr, CodUint32 size);
/* The logical length of a chain. */
OXI_EXPORT CodResult cvmAutoExtendPtrGetCurrOffset(CVMAllocator* allocator, CVMPtr ptr, CodUint32* offset);
/* Logical bytes [begin, end) of a chain (raw bytes of a fixed slice) into buffer. */
OXI_EXPORT CodResult cvmCopyMemSlice(CVMAllocator* allocator, CVMPtr ptr, CodUint32 begin, CodUint32 end,
                                     CodUint8* buffer);

/* The whole slice or chain contiguous: in place when resident, else on stack (109 when full). */
OXI_EXPORT CodResult cvmGetMemoryPtr(CVMAllocator* allocator, CodStack* stack, CVMPtr ptr, CodPointer* out,
                                     CodUint32* size);
/* Bytes [offset, offset + size): in place when resident, else on stack (109 when full). */
OXI_EXPORT CodResult cvmGetMemorySlicePtr(CVMAllocator* allocator, CodStack* stack, CVMPtr ptr, CodPointer* out,
                                          CodUint32 offset, CodUint32 size);
/* The allocator's work stack into *stack and its mark; cvmRestoreStack drops what came after. */
OXI_EXPORT CodUint32 cvmSaveStack(CVMAllocator* allocator, CodStack** stack);
OXI_EXPORT void cvmRestoreStack(CodStack* stack, CodUint32 offset);

/*
 * Grows a fixed slice keeping its bytes, onto disk when memory is refused; nothing for a chain.
 * 2199 past 4294967280 bytes.
 */
OXI_EXPORT CodResult cvmRealloc(CVMAllocator* allocator, CVMPtr ptr, CodUint32 newSize);
/* Moves a resident slice to the priority's list; a slice on disk stays. */
OXI_EXPORT void cvmSetPriority(CVMAllocator* allocator, CVMPtr ptr, CVMPriority priority);
/* Pinned slices are never evicted; unpinning makes one evictable again. */
OXI_EXPORT void cvmPinMemory(CVMPtr ptr);
OXI_EXPORT void cvmUnpinMemory(CVMPtr ptr);
/* Moves a resident unpinned slice to disk (leaving it pinned) and adds its size. */
OXI_EXPORT CodResult cvmTrySwapOut(CVMAllocator* allocator, CVMPtr ptr, CodUint64* swappedSize);
/* Brings a slice back when the budget allows, evicting others; success may leave it on disk. */
OXI_EXPORT CodResult cvmTrySwapIn(CVMAllocator* allocator, CVMPtr ptr, CVMPriority newPriority);
/* Makes room for quotaSize bytes and gives it back to the budget; *evicted when room was made. */
OXI_EXPORT CodResult cvmEvictQuota(CVMAllocator* allocator, CodUint32 quotaSize, CodBool* evicted);

/* Resident (false for a tagged handle); its memory or null; its capacity. */
OXI_EXPORT CodBool cvmInMemory(CVMPtr ptr);
OXI_EXPORT CodPointer cvmTryGetMemPtr(CVMPtr ptr);
OXI_EXPORT CodUint32 cvmGetPtrSize(CVMPtr ptr);
/* The list a record is on, CVM_LIST_NONE when none. */
OXI_EXPORT CodUint32 cvmGetListId(CVMPtr ptr);

/* The lists of slice records: appended at the tail, taken from the head. */
OXI_EXPORT void cvmListInit(CVMList* list, CodUint32 listId);
OXI_EXPORT void cvmListPushBack(CVMList* list, CosVmNode* node);
OXI_EXPORT CosVmNode* cvmListPopFront(CVMList* list);
OXI_EXPORT void cvmListRemove(CVMList* list, CosVmNode* node);
OXI_EXPORT CosVmNode* cvmListHead(CVMList* list);

/* ---- temporary-file disk source: one file per lifetime level, bump allocation ---- */

typedef struct StCVMFileStat {
    CodUint64 fileBytes;
    CodUint64 fileNum;
    CodUint64 writeTimeUs;
    CodUint64 readTimeUs;
    CodUint64 writeCnt;
    CodUint64 writeBytes;
    CodUint64 readCnt;
    CodUint64 readBytes;
} CVMFileStat;

/* No swap quota when swapCtx is null. */
typedef struct StCVMSwapQuotator {
    CodPointer swapCtx;
    CodResult (*allocSwapSizeQuota)(CodPointer swapCtx, CodUint64 size);
    void (*freeSwapSizeQuota)(CodPointer swapCtx, CodUint64 size);
} CVMSwapQuotator;

typedef struct StCVMStatTracker {
    CodTimer* timer;
    CVMFileStat* stat;
    CVMSwapQuotator swapQuotator;
    CodPointer objCtx;
    void (*updateObjStat)(CodPointer objCtx, CodUint64 elapsedUs, CodUint64 writtenBytes, CodUint64 readBytes);
} CVMStatTracker;

typedef struct StCVMFileWriter {
    CodInt32 fd;
    CodUint32 refCount;
    CodInt64 offset;
} CVMFileWriter;

/* The caller allocates room for maxLevel writers (CVM_FILE_SOURCE_SIZE). */
typedef struct StCVMFileSource {
    FileName tempPath;
    CVMStatTracker tracker;
    CodUint32 maxLevel;
    CVMFileWriter writers[];
} CVMFileSource;

#define CVM_FILE_SOURCE_SIZE(maxLevel) (sizeof(CVMFileSource) + (maxLevel) * sizeof(CVMFileWriter))
/* Levels live in bits 1 to 15 of a handle. */
#define CVM_FILE_MAX_LEVEL 32768u

static inline CodUint64 getCVMHandleOffset(CodUint64 handle)
{
    return handle >> 16;
}

/* A source on base path file; error 2 "internal error: cvm file path too long". */
OXI_EXPORT CodResult cvmFileInit(CVMFileSource* source, CVMStatTracker* tracker, CodUint32 maxLevel, FileName* file);
/* size bytes at the end of the level's file, created (exclusively) on first use. */
OXI_EXPORT CodResult cvmFileAlloc(CVMFileSource* ctx, CodUint32 size, CodUint32 lifeTime, CodUint64* handle);
/* One allocation back; the level's file is cut to 0 when it held the last. */
OXI_EXPORT void cvmFileFree(CVMFileSource* ctx, CodUint64 handle);
/* Positioned reads and writes inside an allocation, counted in the statistics. */
OXI_EXPORT CodResult cvmFileRead(CVMFileSource* ctx, CodUint64 handle, CodUint32 offset, CodUint32 size,
                                 CodUint8* buffer);
OXI_EXPORT CodResult cvmFileWrite(CVMFileSource* ctx, CodUint64 handle, CodUint32 offset, CodUint32 size,
                                  CodUint8* buffer);
/* Closes and removes the level files; a failed removal is logged at WARN. */
OXI_EXPORT void cvmFileRelease(CVMFileSource* source);
/* A disk source over the file source. */
OXI_EXPORT VmDiskSource cvmFileDiskSource(CVMFileSource* source);

COD_EXTERN_C_END

#endif /* OXI_COLUMNAR_VM_H */
