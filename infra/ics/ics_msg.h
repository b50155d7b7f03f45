/*
 * ics_msg.h
 *    Inter-node messages: the 28-byte head, the message in memory, and the builders, readers,
 *    receivers and modifier that work on it, with the typed value writers and readers.
 *
 * A message lives in one contiguous buffer or in a chain of equal-size blocks (an iovec array);
 * the head's continuous bit tells the receiver which, so that it can mirror the sender's layout.
 * In a chain the block size B is the length of the first iovec, the byte at offset o lies in block
 * o / B at o mod B, and the head lies wholly in block 0. Offsets count from the head's first byte;
 * the body starts at 28. Every failure records its error and returns -1; a message keeps what was
 * written before the failure.
 */
#ifndef ICS_MSG_H
#define ICS_MSG_H

#include "oxi_types.h"
#include "cs/oxi_link.h"
#include "memory/oxi_allocator.h"
#include "memory/oxi_memory.h"

COD_EXTERN_C_BEGIN

#define ICS_MSG_HEAD_SIZE 28
/* Largest head size a receiver accepts. */
#define ICS_MAX_MSG_SIZE (64u * 1024u * 1024u)
/* Most blocks an auto-scaling chain grows to. */
#define ICS_MAX_IOV_COUNT 4096
/* Entries of a new auto-scaling chain's iovec array. */
#define ICS_INIT_IOV_COUNT 8

/* On the wire in the sender's byte order, copied as one block. */
typedef struct StIcsMsgHead {
    CodUint32 size;           /* whole message, head included */
    CodUint16 cmd;            /* 0..31 the service's own, 32 and up the host's */
    CodUint8 cmdVer;          /* the host's */
    CodUint8 continuous : 1;  /* built in one contiguous buffer */
    CodUint8 flag : 1;        /* the host's */
    CodUint8 reserved : 6;    /* always 0 */
    CodUint16 srcNode;
    CodUint16 dstNode;
    CodUint8 smartData[16];   /* the host's */
} IcsMsgHead;

typedef struct StIcsMsg {
    CodChar* buf;       /* first head byte */
    IcsMsgHead* head;   /* the first 28 bytes of buf */
    CodUint32 bufSize;  /* capacity; B times the block count for a chain */
    CodUint32 offset;   /* current position */
    CodUint32 iovNum;   /* blocks; 0 when contiguous */
    CsIov* iovs;        /* null when contiguous */
} IcsMsg;

/* ---- builders ---- */

/* The buffer operations of a builder; each takes the builder's buffer state. */
typedef struct StIcsBufferWriter {
    CodResult (*reserve)(CodPointer buffer, CodUint32 size);
    CodResult (*replaceData)(CodPointer buffer, CodUint32 offset, const void* data, CodUint32 size);
    CodResult (*writeData)(CodPointer buffer, const void* data, CodUint32 size);
    void (*release)(CodPointer buffer);
} IcsBufferWriter;

typedef struct StIcsFixBuffer {
    IcsMsg msg;
} IcsFixBuffer;

typedef struct StIcsIovBuffer {
    IcsMsg msg;
} IcsIovBuffer;

typedef struct StIcsAutoScaleBuffer {
    IcsMsg msg;
    CodPointer ctx;
    AllocMem alloc;
    FreeMem free;          /* may be null: nothing is freed */
    CodUint32 extendSize;  /* block size */
    CodUint32 iovsSize;    /* capacity of the iovec array in entries */
} IcsAutoScaleBuffer;

/* msg points at the message inside buffer, so a builder is used where it was initialised. */
typedef struct StIcsMsgBuilder {
    IcsMsg* msg;
    union {
        IcsFixBuffer fix;
        IcsIovBuffer iov;
        IcsAutoScaleBuffer autoScale;
    } buffer;
    const IcsBufferWriter* writer;
} IcsMsgBuilder;

/* Contiguous message in the caller's buffer of size bytes (at least 28); head cleared, continuous 1. */
OXI_EXPORT void icsMsgBuilderInitFix(IcsMsgBuilder* builder, CodChar* buf, CodUint32 size);
/*
 * Block chain over the caller's count blocks of one size; clears continuous and keeps the other
 * head bytes. Error 3 when the first block is shorter than 28 bytes or another differs from it.
 */
OXI_EXPORT CodResult icsMsgBuilderInitIov(IcsMsgBuilder* builder, CsIov* iovs, CodUint32 count);
/* Block chain of blockSize-byte blocks growing from alloc(ctx, ...); never frees. */
OXI_EXPORT CodResult icsMsgBuilderInitAutoScale(IcsMsgBuilder* builder, CodUint32 blockSize, CodPointer ctx,
                                                AllocMem alloc);
/* The same; the writer's release frees the blocks and the array through free. */
OXI_EXPORT CodResult icsMsgBuilderInitAutoScaleNeedFree(IcsMsgBuilder* builder, CodUint32 blockSize,
                                                        CodPointer ctx, AllocMem alloc, FreeMem free);
/* Room for size more bytes (the writer's reserve). */
OXI_EXPORT CodResult icsMsgBuilderAutoExtend(IcsMsgBuilder* builder, CodUint32 size);
/*
 * Sets head size to the offset; in a chain whose end lies in an existing block k, that block's
 * length becomes offset mod B. Returns the message.
 */
OXI_EXPORT IcsMsg* icsMsgBuilderFinish(IcsMsgBuilder* builder);

/* ---- readers ---- */

typedef struct StIcsMsgReader IcsMsgReader;

/* A private copy of the message with its own offset; reads stop at head size. */
struct StIcsMsgReader {
    IcsMsg msg;
    /* Copies n bytes (gathered across blocks) and advances. */
    CodResult (*readData)(IcsMsgReader* reader, void* data, CodUint32 size);
    /* The address of n bytes in place, in one block; the offset stays. */
    CodResult (*continuousPtr)(IcsMsgReader* reader, CodUint32 size, CodPointer* data);
};

/* Reader at offset 28 of message. */
OXI_EXPORT void icsMsgReaderInit(IcsMsgReader* reader, const IcsMsg* msg);

/* ---- receivers ---- */

struct StIcsLinkReader;

/*
 * Contiguous message in the caller's buffer with the head copied in, offset 28. Error 417 for a
 * head size below 28 or above ICS_MAX_MSG_SIZE, 416 when it exceeds bufSize.
 */
OXI_EXPORT CodResult icsMsgReceiveInitFix(IcsMsg* msg, const IcsMsgHead* head, CodChar* buf, CodUint32 bufSize);
/*
 * A message that can hold head size bytes, allocated through alloc(owner, ...): one buffer when
 * the head says continuous, else a chain of blockSize-byte blocks (at least 28). Head checks as
 * icsMsgReceiveInitFix, before anything is allocated.
 */
OXI_EXPORT CodResult icsMsgReceiveInit(IcsMsg* msg, CodPointer owner, const IcsMsgHead* head, AllocMem alloc,
                                       CodUint32 blockSize);
/* A chain of blocks of the context pool's block size, allocated from the context. */
OXI_EXPORT CodResult icsMsgReceiveInitMemCtxAutoScale(IcsMsg* msg, const IcsMsgHead* head, MemoryContext* mctx);
/* icsMsgReceiveInit allocating from the context, then icsMsgReceive. */
OXI_EXPORT CodResult icsMsgReceiveMemCtxWrapper(IcsMsg* msg, MemoryContext* mctx, const IcsMsgHead* head,
                                                struct StIcsLinkReader* linkReader);
/* Appends size bytes at the offset and advances; 416 beyond bufSize. */
OXI_EXPORT CodResult icsMsgReceiveAppend(IcsMsg* msg, const void* data, CodUint32 size);
/*
 * Reads the rest of the body from the link (offset + remain must equal head size, else 417 before
 * any read), then sets the offset back to 28.
 */
OXI_EXPORT CodResult icsMsgReceive(IcsMsg* msg, struct StIcsLinkReader* linkReader);

/* ---- modifier ---- */

/* A private copy of the message with its own offset. */
typedef struct StIcsMsgModifier {
    IcsMsg msg;
} IcsMsgModifier;

/* Modifier at offset 28. */
OXI_EXPORT void icsMsgModifierInit(IcsMsgModifier* modifier, const IcsMsg* msg);
/* Overwrites size bytes at the offset and advances, within head size (which stays). */
OXI_EXPORT CodResult icsMsgModify(IcsMsgModifier* modifier, const void* data, CodUint32 size);
/* Advances by size within head size. */
OXI_EXPORT CodResult icsMsgModifierSkip(IcsMsgModifier* modifier, CodUint32 size);

/* ---- typed values: reserve, then write; read through readData ---- */

OXI_EXPORT CodResult icsMsgWriteInt8(IcsMsgBuilder* builder, CodInt8 value);
OXI_EXPORT CodResult icsMsgWriteInt16(IcsMsgBuilder* builder, CodInt16 value);
OXI_EXPORT CodResult icsMsgWriteInt32(IcsMsgBuilder* builder, CodInt32 value);
OXI_EXPORT CodResult icsMsgWriteInt64(IcsMsgBuilder* builder, CodInt64 value);
OXI_EXPORT CodResult icsMsgWriteUint8(IcsMsgBuilder* builder, CodUint8 value);
OXI_EXPORT CodResult icsMsgWriteUint16(IcsMsgBuilder* builder, CodUint16 value);
OXI_EXPORT CodResult icsMsgWriteUint32(IcsMsgBuilder* builder, CodUint32 value);
OXI_EXPORT CodResult icsMsgWriteUint64(IcsMsgBuilder* builder, CodUint64 value);
OXI_EXPORT CodResult icsMsgWriteFloat(IcsMsgBuilder* builder, float value);
OXI_EXPORT CodResult icsMsgWriteDouble(IcsMsgBuilder* builder, double value);

OXI_EXPORT CodResult icsMsgReadInt8(IcsMsgReader* reader, CodInt8* value);
OXI_EXPORT CodResult icsMsgReadInt16(IcsMsgReader* reader, CodInt16* value);
OXI_EXPORT CodResult icsMsgReadInt32(IcsMsgReader* reader, CodInt32* value);
OXI_EXPORT CodResult icsMsgReadInt64(IcsMsgReader* reader, CodInt64* value);
OXI_EXPORT CodResult icsMsgReadUint8(IcsMsgReader* reader, CodUint8* value);
OXI_EXPORT CodResult icsMsgReadUint16(IcsMsgReader* reader, CodUint16* value);
OXI_EXPORT CodResult icsMsgReadUint32(IcsMsgReader* reader, CodUint32* value);
OXI_EXPORT CodResult icsMsgReadUint64(IcsMsgReader* reader, CodUint64* value);
OXI_EXPORT CodResult icsMsgReadFloat(IcsMsgReader* reader, float* value);
OXI_EXPORT CodResult icsMsgReadDouble(IcsMsgReader* reader, double* value);

COD_EXTERN_C_END

#endif /* ICS_MSG_H */
