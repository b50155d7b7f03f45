/*
 * oxi_memory.h
 *    Chief memory header: the allocator records, the work stack, aligned and huge-page buffers,
 *    memory pools, memory contexts, block texts and the bitmap heap.
 *
 * A MemoryPool is a named set of equal-sized blocks carved from one or more buffers; a
 * MemoryContext takes whole blocks from one pool and hands out pieces of them in sequence, and goes
 * back to its pool as a whole. Nothing allocated from a context is freed piece by piece.
 */
#ifndef OXI_MEMORY_H
#define OXI_MEMORY_H

#include "oxi_types.h"
#include "collection/oxi_dlist.h"
#include "collection/oxi_stack.h"
#include "lock/oxi_spinlock.h"
#include "memory/oxi_allocator.h"
#include "memory/oxi_mem_rsrc.h"

COD_EXTERN_C_BEGIN

#define COD_LARGE_PAGE_SIZE ((size_t)2097152)
/* Room the huge-page routine reserves in front of the buffer it hands out. */
#define COD_LARGE_PAGE_HEAD 528
#define COD_LARGE_PAGE_ALIGN 512

/* Stored in the 16 bytes just before every huge-page buffer. */
typedef struct StLargePageCtrl {
    CodPointer realBuf;
    size_t realSize;
} LargePageCtrl;

/* aligned_alloc(alignSize, size); error 101 naming bufName (and an incident) on failure. */
OXI_EXPORT CodResult mallocAlign(CodChar** buf, size_t size, CodUint32 alignSize, const CodChar* bufName);
/* Frees a mallocAlign buffer; null ignored. */
OXI_EXPORT void freeAlign(CodPointer ptr);
/* Buffer on populated huge pages; error 101 and *buf null when they cannot be had. */
OXI_EXPORT CodResult allocLargePageMem(CodChar** buf, size_t size);
/* Unmaps a buffer of allocLargePageMem; null ignored. */
OXI_EXPORT void freeLargePageMem(CodChar* buf);

/* ---- memory pools ---- */

#define MPOOL_BLOCK_MAGIC 0xABABABABu
#define MPOOL_NAME_SIZE 68

typedef enum EnMpoolBlockType {
    MPOOL_BLOCK_ENTRY = 1,  /* first block of a context: it carries the context record */
    MPOOL_BLOCK_NORMAL = 2,
    MPOOL_BLOCK_WHOLE = 3,  /* a context's whole-block piece, taken while another block is carved */
} MpoolBlockType;

/* Head of every buffer that blocks are carved from; the pool keeps its buffers newest first. */
typedef struct StMpoolBuffer {
    struct StMpoolBuffer* next;
    CodUint64 startId : 8; /* the pool's block count, modulo 256, when the buffer was added */
    CodUint64 size : 56;   /* bytes of the whole buffer, head included */
} MpoolBuffer;

struct StMemoryPool;

/* Head of every block; the block's blockSize data bytes follow it. */
typedef struct StMpoolBlockCtrl {
    CodUint32 magicNum;      /* MPOOL_BLOCK_MAGIC */
    CodUint16 customCode;    /* check code of the context that holds the block */
    CodUint8 continuityCode; /* the block's number in the pool, modulo 256 */
    CodUint8 type;           /* MpoolBlockType */
    struct StMemoryPool* pool;
    struct StMpoolBlockCtrl* next;
} MpoolBlockCtrl;

/* Singly linked through next; the tail's next is null. */
typedef struct StMpoolBlockCtrlList {
    MpoolBlockCtrl* head;
    MpoolBlockCtrl* tail;
    CodUint32 count;
} MpoolBlockCtrlList;

typedef struct StMemPoolStats {
    CodUint64 ctxCreateTimes;  /* context creations tried */
    CodUint64 ctxDestroyTimes; /* lists of blocks given back */
    CodUint64 ctxAllocTimes;   /* successful takes */
    CodUint64 extendTimes;     /* buffers added */
    CodUint64 recycleTimes;    /* kept for the pool's users */
} MemPoolStats;

/* Asks the pool's user to give blocks back into *list when the pool is empty. Runs without the lock. */
typedef void (*MpoolRecycle)(struct StMemoryPool* pool, MpoolBlockCtrlList* list);
/* Supplies a further buffer. Runs under the pool's lock and must not use the pool. */
typedef CodResult (*MpoolExtend)(CodPointer owner, CodChar** buffer, CodUint64* size);

/*
 * Free list, counts, statistics and alert state change only under lock (row SPINLOCK_MPOOL),
 * unless isLockFree says one thread owns the pool.
 */
typedef struct StMemoryPool {
    SpinLock lock;
    CodBool isLockFree;
    CodBool alerted;          /* an exhaustion alert stands */
    CodBool checkThreadOwner; /* kept for the pool's users */
    CodUint8 rsvdBlocks;      /* the last free blocks, for requests that may use reserves */
    MpoolBuffer* buffer;
    MemRsrcType memType;      /* quota type charged for the blocks */
    CodChar name[MPOOL_NAME_SIZE];
    CodPointer owner;         /* extend's owner; for an owned pool also its MemAllocator */
    MpoolRecycle recycle;
    MpoolExtend extend;
    MpoolBlockCtrlList freeBlocks;
    CodUint32 blockCount;
    CodUint32 blockSize;
    MemPoolStats poolStats;
    CodPointer instance;      /* kept for the pool's users */
    CodDate alertTime;        /* when the last exhaustion alert was raised */
} MemoryPool;

/* A pool of blockCount blocks in one system buffer; -1 on allocation failure or a name of 68+ chars. */
OXI_EXPORT CodResult mpoolCreate(CodUint32 blockCount, CodUint32 blockSize, MemRsrcType memType, const CodChar* name,
                                 MemoryPool* pool);
/* A pool inside the caller's buffer; fields it does not set keep what the caller put there. */
OXI_EXPORT CodResult mpoolAttach(CodChar* buffer, CodUint64 size, CodUint32 blockSize, MemRsrcType memType,
                                 const CodChar* name, CodPointer poolOwner, MemoryPool* pool);
/* Frees the buffers unless the pool has an owner; the pool's contexts must be gone. */
OXI_EXPORT void mpoolDestroy(MemoryPool* pool);
OXI_EXPORT void mpoolRegisterRecycle(MemoryPool* pool, MpoolRecycle recycle);
OXI_EXPORT void mpoolRegisterExtend(MemoryPool* pool, MpoolExtend extend);
/* Gives every free block to the owner's MemAllocator; the pool must not be used afterwards. */
OXI_EXPORT void mpoolBackAllocator(MemoryPool* pool);
/* One block, by recycling or extending when none is free; error 103 when none can be had. */
OXI_EXPORT CodResult mpoolAllocBlock(MemoryPool* pool, MpoolBlockCtrl** block, CodBool canAllocRsvd,
                                     CodBool isCreate);
/* The same charging blockSize bytes of quota first (rsrc may be null). */
OXI_EXPORT CodResult mpoolAllocBlockWithRsrc(MemoryPool* pool, MemRsrc* rsrc, MpoolBlockCtrl** block,
                                             CodBool canAllocRsvd, CodBool isCreate);
/* A free block at once, or false; records no error. */
OXI_EXPORT CodBool mpoolTryAllocBlock(MemoryPool* pool, MpoolBlockCtrl** block, CodBool canAllocRsvd,
                                      CodBool isCreate);
OXI_EXPORT CodBool mpoolTryAllocBlockWithRsrc(MemoryPool* pool, MemRsrc* rsrc, MpoolBlockCtrl** block,
                                              CodBool canAllocRsvd, CodBool isCreate);
/* expect free blocks at once as one list, or false. */
OXI_EXPORT CodBool mpoolTryAllocBlocks(MemoryPool* pool, CodUint32 expect, MpoolBlockCtrlList* list,
                                       CodBool canAllocRsvd, CodBool isCreate);
/* Gives a list of blocks back; clears a standing alert once 30 per cent are free. */
OXI_EXPORT void mpoolFree(MemoryPool* pool, MpoolBlockCtrlList* list);
/* Gives one block back at the tail of the free list (no statistics, no alert check). */
OXI_EXPORT void mpoolFreeBlock(MemoryPool* pool, MpoolBlockCtrl* block);
OXI_EXPORT void mpoolListAddHead(MpoolBlockCtrlList* list, MpoolBlockCtrl* block);
OXI_EXPORT void mpoolListAddTail(MpoolBlockCtrlList* list, MpoolBlockCtrl* block);
/* The head, unlinked; null when the list is empty. */
OXI_EXPORT MpoolBlockCtrl* mpoolListRemoveHead(MpoolBlockCtrlList* list);
/* Appends src to dst, marks src's first block MPOOL_BLOCK_NORMAL and empties src. */
OXI_EXPORT void mpoolConcatBlockList(MpoolBlockCtrlList* dst, MpoolBlockCtrlList* src);
/* Builds as many whole blocks as fit in data..data+size into list (check codes left alone). */
OXI_EXPORT void mpoolInitBlocks(MemoryPool* pool, MpoolBlockCtrlList* list, CodUint8 startId, CodUint32 blockSize,
                                CodChar* data, CodUint64 size);

/* Data bytes of a block. */
static inline CodChar* mpoolBlockData(MpoolBlockCtrl* block)
{
    return (CodChar*)(block + 1);
}

/* ---- memory contexts ---- */

typedef union UnMemThreadOwner {
    CodUint64 value;
    struct {
        CodUint32 tid;
        CodUint16 hid;
        CodUint16 serial;
    };
} MemThreadOwner;

#define MCTX_RSVD_CAN_ALLOC 0x01
#define MCTX_RSVD_HAS 0x02

/*
 * Lives at the start of its first block's data (type MPOOL_BLOCK_ENTRY); the first piece starts
 * just behind it. blocks holds every block of the context, first block first; spare blocks
 * (freeCtrl) lie behind tail. currPos is a multiple of 8 except at the end of a block. One thread
 * at a time; no lock.
 */
typedef struct StMemoryContext {
    MemoryPool* pool;
    MemThreadOwner threadOwner; /* kept for users; not set here */
    MemRsrc* memRsrc;           /* charged for every block, may be null */
    MpoolBlockCtrlList blocks;
    MpoolBlockCtrl* freeCtrl;
    MpoolBlockCtrl* currCtrl;
    MpoolBlockCtrl* tail;
    CodUint32 currPos;
    CodUint16 customCode;
    CodUint8 rsvdBlockFlags;
    /* currPos when the first whole-block piece behind currCtrl was taken (MCTX_NO_WHOLE: none):
     * a truncation below it may give those pieces back, one above must keep them. */
    CodUint32 wholeFrom;
} MemoryContext;

#define MCTX_NO_WHOLE 0xFFFFFFFFu

OXI_EXPORT CodResult mctxCreate(MemoryPool* pool, MemoryContext** ctx);
OXI_EXPORT CodResult mctxCreateWithRsrc(MemoryPool* pool, MemRsrc* rsrc, MemoryContext** ctx);
/* The caller's check code and reserve right. */
OXI_EXPORT CodResult mctxCustomCreate(MemoryPool* pool, MemRsrc* rsrc, CodUint16 customCode, CodBool canAllocRsvd,
                                      MemoryContext** ctx);
/* The same without recycling, extending or recording an error. */
OXI_EXPORT CodBool mctxTryCreate(MemoryPool* pool, MemoryContext** ctx);
OXI_EXPORT CodBool mctxTryCreateWithRsrc(MemoryPool* pool, MemRsrc* rsrc, MemoryContext** ctx);
OXI_EXPORT CodBool mctxTryCustomCreate(MemoryPool* pool, MemRsrc* rsrc, CodUint16 customCode, CodBool canAllocRsvd,
                                       MemoryContext** ctx);
/* size rounded up to 8; a request of a whole block takes a block of its own; error 104 above it. */
OXI_EXPORT CodResult mctxAlloc(MemoryContext* ctx, CodUint32 size, CodChar** buf);
/* mctxAlloc in the AllocMem shape, the context as owner. */
OXI_EXPORT CodResult mctxAllocCb(CodPointer owner, CodUint32 size, CodPointer* out);
/* mctxAlloc without errors and without waiting for a block. */
OXI_EXPORT CodBool mctxTryAlloc(MemoryContext* ctx, CodUint32 size, CodChar** buf);
/* Up to expectedSize bytes, as much as the current block still holds; *size is what was given. */
OXI_EXPORT CodResult mctxAllocMax(MemoryContext* ctx, CodUint32 expectedSize, CodUint32* size, CodChar** buf);
/* Gives back everything allocated from buf on (buf lies in one of the context's blocks). */
OXI_EXPORT void mctxTruncate(MemoryContext* ctx, CodChar* buf);
/* Gives every block back to the pool; null ignored. */
OXI_EXPORT void mctxDestroy(MemoryContext* ctx);
/* Copies the bytes of src into the context; dst points at the copy. */
OXI_EXPORT CodResult mctxCopyText(MemoryContext* ctx, const CodText* src, CodText* dst);

/* ---- block texts ---- */

/*
 * A text that may be spread over several context blocks: with blocks null it is text; otherwise
 * blocks is a List of CodText pieces, text.len the total length and text.str the first piece.
 */
typedef struct StCodBlockText {
    CodText text;
    CodPointer blocks;
} CodBlockText;

/* Copies a text into the context: one piece when it fits a block, else as many as needed. */
OXI_EXPORT CodResult codBlockTextCopyFromText(MemoryContext* ctx, const CodText* src, CodBlockText* dst);
OXI_EXPORT CodResult codBlockTextCopy(MemoryContext* ctx, const CodBlockText* src, CodBlockText* dst);
/* size bytes of text from offset into buf (fewer when the text ends first). */
OXI_EXPORT void codBlockTextMemcpy(const CodBlockText* text, CodUint32 offset, CodUint32 size, CodChar* buf);

/* ---- bitmap heap ---- */

#define MHEAP_MAGIC 203
#define MHEAP_ITEMS 256
/* Item 0 of a block holds the control head, so an item is at least this large. */
#define MHEAP_MIN_ITEM_SIZE 48
#define MHEAP_PIECE_HEAD 4
/* The most a piece may take, head included. */
#define MHEAP_MAX_NEED 65604
/* Bytes of the list node in front of a custom unit. */
#define MHEAP_UNIT_HEAD 24

/*
 * Item 0 of every block. Bit k of bitmap (byte k / 8, least significant bit first) is set while
 * item k is in use; bit 0 always is. hwm is the first item above the highest allocation (1 when
 * the block is empty) and hwmFreeCount the free items from hwm on.
 */
typedef struct StMemHeapCtrlHead {
    CodUint8 magicNum;   /* MHEAP_MAGIC */
    CodUint8 customCode; /* check byte of this block */
    CodUint16 availCount;
    CodUint16 hwmFreeCount;
    CodUint16 hwm;
    CodUint16 allocTimes;
    CodUint16 freeTimes;
    CodUint16 id;
    CodUint8 bitmap[MHEAP_ITEMS / 8];
} MemHeapCtrlHead;

/* In front of every piece; the caller's pointer is the head + 4. */
typedef struct StMemHeapHead {
    CodUint8 customCode; /* the block's check byte */
    CodUint8 magicNum;   /* MHEAP_MAGIC */
    CodUint8 bmpId;      /* first item */
    CodUint8 bmpNo;      /* items used */
} MemHeapHead;

/*
 * Pieces of up to about 64 KiB in blocks of blockSize bytes (256 items) that the owner supplies
 * through allocMem and takes back through freeMem. One thread at a time; no lock.
 */
typedef struct StMemHeap {
    CodDList list; /* each node's data points at a block's control head */
    AllocMem allocMem;
    FreeMem freeMem;
    CodPointer owner;
    CodUint64 prime; /* mixed into the check bytes */
    CodUint16 id;
    CodUint32 blockSize;
} MemHeap;

/* An empty control head of heap. */
OXI_EXPORT void mheapInitCtrlHead(MemHeap* heap, MemHeapCtrlHead* ctrlHead);
/* A piece of size bytes; error 101 for 0 or a size the blocks cannot hold, or the owner's error. */
OXI_EXPORT CodResult mheapAlloc(MemHeap* heap, CodUint32 size, CodChar** buf);
/* Gives a piece back; a damaged head or a piece not in use ends the process. */
OXI_EXPORT void mheapFree(MemHeap* heap, CodChar* buf);
/* Gives every empty block and its node to freeMem; nothing without freeMem. */
OXI_EXPORT void mheapShrink(MemHeap* heap);
/* The same over units of blockSize + 24 bytes (node first); *isAllocMem tells whether a unit was taken. */
OXI_EXPORT CodResult mheapCustomAlloc(MemHeap* heap, CodUint32 blockSize, CodUint32 size, CodChar** buf,
                                      CodBool* isAllocMem);
OXI_EXPORT void mheapCustomFree(MemHeap* heap, CodUint32 blockSize, CodChar* buf);
/* Gives every empty unit to freeMem(owner, unit). */
OXI_EXPORT void mheapCustomShrink(MemHeap* heap, FreeMem freeMem);
OXI_EXPORT void mheapCustomRelease(MemHeap* heap, FreeMem freeMem);

COD_EXTERN_C_END

#endif /* OXI_MEMORY_H */
