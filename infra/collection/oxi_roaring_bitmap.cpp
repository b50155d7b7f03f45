/*
 * oxi_roaring_bitmap.cpp
 *    The row-id bitmap and its stored form.
 */
#include "collection/oxi_roaring_bitmap.h"

#include <stddef.h>
#include <string.h>

#include "algorithm/oxi_algorithm.h"
#include "error/oxi_cmm_errors.h"
#include "error/oxi_error_base.h"

namespace {

// Extra bytes in each allocation let a form that grows a little reuse its buffer.
const CodUint32 kBufferSlack = 4096;
// One bit for each row of the largest chunk, so the scratch holds whatever chunk checkForm or
// rbmLoad lets through.
const CodUint32 kScratchBytes = RBM_MAX_VALUE_PER_CHUNK / 8;
// Marks an array entry as the length of the run that starts at the entry before it; the low 15
// bits hold the length minus one. Rows 5 to 7 are stored as 5, 0x8002.
const CodUint16 kRunFlag = 0x8000;

CodUint32 load32(const CodUint8* p)
{
    CodUint32 v;
    memcpy(&v, p, sizeof(v));
    return v;
}

void store32(CodUint8* p, CodUint32 v)
{
    memcpy(p, &v, sizeof(v));
}

CodUint16 load16(const CodUint8* p)
{
    CodUint16 v;
    memcpy(&v, p, sizeof(v));
    return v;
}

const CodUint8* formBytes(const RoaringBitmap* rbm)
{
    return (const CodUint8*)rbm->head;
}

CodUint32 headField(const RoaringBitmap* rbm, CodUint32 offset)
{
    return load32(formBytes(rbm) + offset);
}

CodUint32 chunkNumOf(const RoaringBitmap* rbm)
{
    return headField(rbm, offsetof(RbmHead, chunkNum));
}

CodUint32 valuePerChunkOf(const RoaringBitmap* rbm)
{
    return headField(rbm, offsetof(RbmHead, valuePerChunk));
}

RbmChunkMeta chunkMeta(const CodUint8* form, CodUint32 c)
{
    RbmChunkMeta m;
    memcpy(&m, form + RBM_HEAD_SIZE + (CodUint64)c * RBM_CHUNK_META_SIZE, sizeof(m));
    return m;
}

const CodUint8* chunkData(const CodUint8* form, CodUint32 chunkNum, const RbmChunkMeta& m)
{
    return form + RBM_HEAD_SIZE + (CodUint64)chunkNum * RBM_CHUNK_META_SIZE + m.dataOffset;
}

CodResult corrupted(const CodChar* what)
{
    COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: data corrupted, row-id bitmap %s", what);
    return -1;
}

/* A buffer of at least size bytes; contents are not kept. */
CodResult bufferReserve(CodMemAllocator* allocator, RbmBuffer* buf, CodUint32 size)
{
    // hwm is the allocated size, not the used one, and a block that is large enough is kept. As
    // the contents need not survive, growing frees the old block first and never holds two at
    // once.
    if (buf->data != NULL && buf->hwm >= size) {
        return 0;
    }
    if (buf->data != NULL) {
        codFreeToMem(allocator, buf->data);
        buf->data = NULL;
        buf->hwm = 0;
    }
    CodUint64 want = (CodUint64)size + kBufferSlack;
    // Near the 32-bit limit the slack is dropped, so that the casts below do not wrap.
    if (want > 0xFFFFFFF0u) {
        want = size;
    }
    if (codAllocFromMem(allocator, (CodUint32)want, &buf->data) != 0) {
        buf->data = NULL;
        return -1;
    }
    buf->hwm = (CodUint32)want;
    return 0;
}

void bufferFree(CodMemAllocator* allocator, RbmBuffer* buf)
{
    if (buf->data != NULL) {
        codFreeToMem(allocator, buf->data);
    }
    buf->data = NULL;
    buf->size = 0;
    buf->hwm = 0;
}

/* Checks everything a read relies on; the form is used only when this passes. */
CodResult checkForm(const CodUint8* form, CodUint32 size)
{
    if (size < RBM_HEAD_SIZE) {
        return corrupted("shorter than its head");
    }
    CodUint32 version = load32(form);
    CodUint32 chunkNum = load32(form + 4);
    CodUint32 vpc = load32(form + 8);
    CodUint32 valueCount = load32(form + 12);
    if (version != 0) {
        return corrupted("version is not 0");
    }
    // The scratch is processed in 64-bit words, so a chunk must fill whole ones. The upper limit
    // keeps a chunk within kScratchBytes and within the stack arrays of rbmDecodeChunkRange.
    if (vpc < 64 || vpc > RBM_MAX_VALUE_PER_CHUNK || vpc % 64 != 0) {
        return corrupted("rows per chunk invalid");
    }
    // The chunk count is rounded up in 64 bits, so a large row count cannot wrap; zero rows need
    // zero chunks.
    if ((CodUint64)chunkNum != ((CodUint64)valueCount + vpc - 1) / vpc) {
        return corrupted("chunk count does not match its rows");
    }
    CodUint64 dataStart = RBM_HEAD_SIZE + (CodUint64)chunkNum * RBM_CHUNK_META_SIZE;
    if (dataStart > size) {
        return corrupted("directory outside the form");
    }
    CodUint64 dataArea = size - dataStart;
    /* Chunks sharing bytes would name more data than the form holds, and a save would overrun its bound. */
    CodUint64 running = 0;
    for (CodUint32 c = 0; c < chunkNum; c++) {
        RbmChunkMeta m = chunkMeta(form, c);
        // The sum is taken in 64 bits, so a large offset plus a size cannot wrap and appear to
        // fit.
        if ((CodUint64)m.dataOffset + m.dataSize > dataArea) {
            return corrupted("chunk data outside the form");
        }
        if (m.dataOffset != running) {
            return corrupted("chunk data not back to back");
        }
        running += m.dataSize;
        if (m.chunkType == RBM_BITMAP) {
            if (m.dataSize != vpc / 8) {
                return corrupted("bitmap chunk size invalid");
            }
            continue;
        }
        if (m.chunkType != RBM_ARRAY_RANGE) {
            return corrupted("chunk type invalid");
        }
        // An array may not be larger than the bitmap of the same chunk. rbmWriteSingleChunk keeps
        // the same limit, and rbmDecodeChunkRange sizes its entry array by it.
        if (m.dataSize % 2 != 0 || m.dataSize > vpc / 8) {
            return corrupted("array chunk size invalid");
        }
        const CodUint8* data = chunkData(form, chunkNum, m);
        CodUint32 n = m.dataSize / 2;
        CodInt64 lastEnd = -1;
        for (CodUint32 i = 0; i < n; i++) {
            CodUint16 e = load16(data + 2 * i);
            if ((e & kRunFlag) != 0) {
                return corrupted("array chunk run without a position");
            }
            CodInt64 end = e;
            // A flagged entry after a position belongs to that position and is consumed with it.
            // Entries 5, 0x8002 give end 7, so the next position must be 8 or higher.
            if (i + 1 < n && (load16(data + 2 * (i + 1)) & kRunFlag) != 0) {
                end += load16(data + 2 * (i + 1)) & 0x7FFF;
                i++;
            }
            if ((CodInt64)e <= lastEnd || end >= (CodInt64)vpc) {
                return corrupted("array chunk entries not ascending inside the chunk");
            }
            lastEnd = end;
        }
    }
    return 0;
}

/* count bits set (cleared) at dest, 32 at a time with the first and last words merged; dest advances. */
void rbmFastFillBitPtrTrue(BitPtr* dest, CodUint32 count)
{
    bitPtrFillWithTrue(*dest, count);
    bitPtrNext(dest, count);
}

void rbmFastFillBitPtrFalse(BitPtr* dest, CodUint32 count)
{
    bitPtrFillWithFalse(*dest, count);
    bitPtrNext(dest, count);
}

void fillBits(BitPtr* dest, CodUint32 count, CodBool value)
{
    if (count == 0) {
        return;
    }
    if (value) {
        rbmFastFillBitPtrTrue(dest, count);
    } else {
        rbmFastFillBitPtrFalse(dest, count);
    }
}

/* First position entry at or above offset (n when none); run entries are skipped to their position. */
CodUint32 rbmArrayChunkRBSearch(const CodUint8* data, CodUint32 n, CodUint32 offset)
{
    // lo always stands at a position entry or at n, never at a run entry. Take entries 3, 10,
    // 0x8004, 20 and offset 12: mid 2 is a run entry and is judged by its position 10, which is
    // below 12, so lo becomes 3; entry 20 is not below 12, and 3 is returned.
    CodUint32 lo = 0;
    CodUint32 hi = n;
    while (lo < hi) {
        CodUint32 mid = lo + (hi - lo) / 2;
        CodUint32 m = (load16(data + 2 * mid) & kRunFlag) != 0 ? mid - 1 : mid;
        if (load16(data + 2 * m) < offset) {
            lo = mid + 1;
            if (lo < n && (load16(data + 2 * lo) & kRunFlag) != 0) {
                lo++;
            }
        } else {
            hi = m;
        }
    }
    return lo;
}

/* count values of chunk positions offset.. at dest, dest advanced past them. */
void rbmDecodeChunkRange(const RoaringBitmap* rbm, CodUint32 c, BitPtr* dest, CodUint32 offset, CodUint32 count)
{
    const CodUint8* form = formBytes(rbm);
    CodUint32 chunkNum = chunkNumOf(rbm);
    CodBool base = (headField(rbm, offsetof(RbmHead, flag)) & 1u) != 0;
    RbmChunkMeta m = chunkMeta(form, c);
    const CodUint8* data = chunkData(form, chunkNum, m);
    if (m.chunkType == RBM_BITMAP) {
        /* Through aligned words of our own: the form's bytes need not be aligned or padded. */
        CodUint32 scratch[kScratchBytes / 4 + 1];
        // Only the bytes that hold the range are copied: offset 13 with count 10 touches bytes 1
        // and 2, and the source then starts at bit 5. count must be at least 1, because count - 1
        // is used.
        CodUint32 firstByte = offset / 8;
        CodUint32 lastByte = (offset + count - 1) / 8;
        memcpy(scratch, data + firstByte, lastByte - firstByte + 1);
        BitPtr src = {scratch, offset % 8};
        bitPtrFillFrom(*dest, src, count);
        bitPtrNext(dest, count);
        return;
    }
    CodUint32 n = m.dataSize / 2;
    if (n == 0) {
        fillBits(dest, count, base);
        return;
    }
    /* The default everywhere in one fill, then only the listed positions are written. */
    BitPtr start = *dest;
    fillBits(dest, count, base);
    CodUint32 i = rbmArrayChunkRBSearch(data, n, offset);
    if (i > 0) {
        /* A run that starts before offset may still cover it. */
        i--;
        if ((load16(data + 2 * i) & kRunFlag) != 0) {
            i--;
        }
    }
    /* The entries in aligned words of our own (at most 2048), so the loop reads them as numbers. */
    CodUint16 entries[RBM_MAX_VALUE_PER_CHUNK / 16 + 1];
    memcpy(entries, data + 2 * i, 2 * (n - i));
    // When a lone position ends the list, the loop still looks at e[1]. This zero carries no run
    // flag, so the position is taken as a single one.
    entries[n - i] = 0;
    const CodUint16* e = entries;
    const CodUint16* last = entries + (n - i);
    CodUint32* words = start.data;
    CodUint32 stop = offset + count;
    while (e < last) {
        CodUint32 p = e[0];
        if (p >= stop) {
            break;
        }
        if ((e[1] & kRunFlag) == 0) {
            e++;
            if (p >= offset) {
                /* Every listed position holds the default after the fill: flipping marks it. */
                CodUint32 bit = start.offset + (p - offset);
                words[bit / 32] ^= 1u << (bit % 32);
            }
            continue;
        }
        // end is exclusive: entries 10, 0x8004 cover rows 10 to 14 and give 15. With offset 12 and
        // count 2 the run is clipped to rows 12 and 13.
        CodUint32 end = p + (e[1] & 0x7FFF) + 1;
        e += 2;
        CodUint32 from = p > offset ? p : offset;
        CodUint32 to = end < stop ? end : stop;
        if (from < to) {
            BitPtr run = start;
            bitPtrNext(&run, from - offset);
            fillBits(&run, to - from, !base);
        }
    }
}

void dropPending(RoaringBitmap* rbm)
{
    RowIdBuffer* buf = rbm->rowIdBuffer;
    if (buf != NULL) {
        for (CodUint32 c = 0; c < buf->chunkNum; c++) {
            CodDListNode* node;
            while ((node = codDListLPop(&buf->rowIdChunks[c])) != NULL) {
                // Nodes go to the free list and not back to the allocator, so the next batch of
                // marks can use them without allocating.
                codDListRPush(&buf->freeNodes, node);
            }
            buf->chunkValueCount[c] = 0;
        }
        buf->chunkNum = 0;
    }
    rbm->dirty = COD_FALSE;
}

void freeNodeList(CodMemAllocator* allocator, CodDList* list)
{
    CodDListNode* node;
    while ((node = codDListLPop(list)) != NULL) {
        codFreeToMem(allocator, node);
    }
}

void freeRowIdBuffer(RoaringBitmap* rbm)
{
    RowIdBuffer* buf = rbm->rowIdBuffer;
    if (buf == NULL) {
        return;
    }
    for (CodUint32 c = 0; c < buf->chunkNum; c++) {
        freeNodeList(rbm->allocator, &buf->rowIdChunks[c]);
    }
    freeNodeList(rbm->allocator, &buf->freeNodes);
    codFreeToMem(rbm->allocator, buf);
    rbm->rowIdBuffer = NULL;
}

CodResult makeRowIdBuffer(RoaringBitmap* rbm, CodUint32 chunkHwm, CodDList* spare)
{
    /* The lists after the counters, on an 8-byte boundary. */
    CodUint64 listStart = (sizeof(RowIdBuffer) + (CodUint64)chunkHwm * sizeof(CodUint32) + 7) & ~(CodUint64)7;
    // One block holds the record, the counters and the lists, so one free releases all three; the
    // row-id nodes are separate allocations.
    CodUint64 bytes = listStart + (CodUint64)chunkHwm * sizeof(CodDList);
    CodUint8* mem = NULL;
    if (bytes > 0xFFFFFFF0u) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "row-id bitmap too many chunks");
        return -1;
    }
    if (codAllocFromMem(rbm->allocator, (CodUint32)bytes, &mem) != 0) {
        return -1;
    }
    memset(mem, 0, bytes);
    RowIdBuffer* buf = (RowIdBuffer*)mem;
    buf->allocator = rbm->allocator;
    buf->chunkValueCount = (CodUint32*)(mem + sizeof(RowIdBuffer));
    buf->rowIdChunks = (CodDList*)(mem + listStart);
    codDListInit(&buf->freeNodes);
    if (spare != NULL) {
        codDListConcat(&buf->freeNodes, spare);
    }
    buf->chunkHwm = chunkHwm;
    rbm->rowIdBuffer = buf;
    return 0;
}

CodResult rbmStartWrite(RoaringBitmap* rbm)
{
    CodUint32 chunkNum = chunkNumOf(rbm);
    RowIdBuffer* buf = rbm->rowIdBuffer;
    // A buffer made for fewer chunks is replaced, but its nodes are kept: dropPending gathers them
    // on freeNodes, and spare carries them past the free of the old block.
    if (buf == NULL || buf->chunkHwm < chunkNum) {
        CodDList spare;
        codDListInit(&spare);
        if (buf != NULL) {
            dropPending(rbm);
            codDListConcat(&spare, &buf->freeNodes);
            codFreeToMem(rbm->allocator, buf);
            rbm->rowIdBuffer = NULL;
        }
        // The 32 extra chunks let a somewhat larger form use the same buffer later. On failure the
        // old nodes are still on spare and have to be freed here.
        if (makeRowIdBuffer(rbm, chunkNum + 32, &spare) != 0) {
            freeNodeList(rbm->allocator, &spare);
            return -1;
        }
    } else {
        dropPending(rbm);
    }
    rbm->rowIdBuffer->chunkNum = chunkNum;
    for (CodUint32 c = 0; c < chunkNum; c++) {
        codDListInit(&rbm->rowIdBuffer->rowIdChunks[c]);
        rbm->rowIdBuffer->chunkValueCount[c] = 0;
    }
    if (rbm->chunkBuffer == NULL) {
        CodUint8* mem = NULL;
        if (codAllocFromMem(rbm->allocator, kScratchBytes, &mem) != 0) {
            return -1;
        }
        rbm->chunkBuffer = (CodUint64*)mem;
    }
    // dirty is set only once all the buffers exist, so after a failed allocation the next
    // rbmSetRows comes through here again.
    rbm->dirty = COD_TRUE;
    return 0;
}

/* Sets position j to the marked value. */
void markBit(CodUint64* bits, CodUint32 j, CodBool base)
{
    // A mark is the opposite of the default: with base true a marked row reads 0, otherwise it
    // reads 1.
    CodUint64 mask = (CodUint64)1 << (j % 64);
    if (base) {
        bits[j / 64] &= ~mask;
    } else {
        bits[j / 64] |= mask;
    }
}

/*
 * Applies the chunk's pending positions to its values and returns how many there were: a row
 * given twice, or marked already, counts each time, since the stored counts are the sum of the
 * batches saved.
 */
CodUint32 applyPending(RoaringBitmap* rbm, CodUint32 c, CodUint64* bits, CodBool base)
{
    RowIdBuffer* buf = rbm->rowIdBuffer;
    CodUint32 total = buf->chunkValueCount[c];
    CodUint32 seen = 0;
    for (CodDListNode* n = buf->rowIdChunks[c].head; n != NULL && seen < total; n = n->next) {
        RowIdNode* node = (RowIdNode*)n;
        // Nodes before the last one are full, because rbmSetRows appends a node only when the
        // count is a multiple of RBM_NODE_VALUES; the last holds whatever remains of total.
        CodUint32 inNode = total - seen < RBM_NODE_VALUES ? total - seen : RBM_NODE_VALUES;
        for (CodUint32 k = 0; k < inNode; k++) {
            markBit(bits, node->values[k], base);
        }
        seen += inNode;
    }
    return total;
}

/* Re-encodes the scratch bitmap at out: the array form while it is no larger than the bitmap. */
void rbmWriteSingleChunk(const CodUint64* bits, CodUint32 vpc, CodBool base, CodUint8* out, RbmChunkMeta* m)
{
    // An entry takes 2 bytes and the bitmap vpc / 8, so vpc / 16 entries is where both are equally
    // large. For 128 rows that is 8 entries, or 16 bytes.
    CodUint32 maxEntries = vpc / 16;
    CodUint32 entries = 0;
    CodUint32 begin = 0;
    CodUint32 words = vpc / 64;
    while (begin < vpc) {
        CodUint32 pos = 0;
        // Looks for the next run of marked values from begin on: zeros where the default is 1,
        // ones where it is 0. A length of 0 means that none is left.
        CodUint32 len = base ? codGetLeadingZero(bits, words, begin, &pos) : codGetLeadingOne(bits, words, begin, &pos);
        if (len == 0) {
            break;
        }
        CodUint32 need = len > 1 ? 2 : 1;
        // Entries written so far are simply overwritten by the bitmap, which starts at the same
        // out; a run needs room for both of its entries.
        if (entries + need > maxEntries) {
            m->chunkType = RBM_BITMAP;
            m->dataSize = vpc / 8;
            memcpy(out, bits, vpc / 8);
            return;
        }
        CodUint16 e = (CodUint16)pos;
        memcpy(out + 2 * entries++, &e, 2);
        if (len > 1) {
            e = (CodUint16)((len - 1) | kRunFlag);
            memcpy(out + 2 * entries++, &e, 2);
        }
        begin = pos + len;
    }
    m->chunkType = RBM_ARRAY_RANGE;
    m->dataSize = entries * 2;
}

/* The whole chunk as values in the scratch. */
void decodeWholeChunk(RoaringBitmap* rbm, CodUint32 c, CodUint64* bits, CodUint32 vpc)
{
    // The scratch is filled here as 32-bit words and changed in markBit as 64-bit words. Both
    // agree on where a row's bit lies only with little-endian byte order.
    BitPtr dest = {(CodUint32*)bits, 0};
    rbmDecodeChunkRange(rbm, c, &dest, 0, vpc);
}

}  // namespace

extern "C" {

CodResult rbmCreate(CodMemAllocator* allocator, CodBool base, RoaringBitmap** out)
{
    *out = NULL;
    CodUint8* mem = NULL;
    if (codAllocFromMem(allocator, sizeof(RoaringBitmap), &mem) != 0) {
        return -1;
    }
    // Zeroing leaves head null, so until a form is loaded reads return the default and rbmSetRows
    // and rbmSave refuse to work.
    memset(mem, 0, sizeof(RoaringBitmap));
    RoaringBitmap* rbm = (RoaringBitmap*)mem;
    // Only the allocator's address is kept, so the allocator must outlive the bitmap.
    rbm->allocator = allocator;
    rbm->base = base ? COD_TRUE : COD_FALSE;
    *out = rbm;
    return 0;
}

CodResult rbmLoad(RoaringBitmap* rbm, CodUint32 rowCount, CodUint32 valuePerChunk, CodBytes* data)
{
    // The old form and its pending marks are dropped before the new data is checked, so a failed
    // load leaves the bitmap unloaded and not on its old form.
    dropPending(rbm);
    rbm->head = NULL;
    rbm->rbmSize = 0;
    if (data != NULL && data->data != NULL) {
        if (checkForm(data->data, data->size) != 0) {
            return -1;
        }
        // The bytes are not copied: head points into the caller's data, which must stay in place
        // and unchanged as long as this form is loaded.
        rbm->head = (RbmHead*)data->data;
        rbm->rbmSize = data->size;
        return 0;
    }
    if (valuePerChunk == 0 || valuePerChunk > RBM_MAX_VALUE_PER_CHUNK) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: row-id bitmap rows per chunk %u invalid", valuePerChunk);
        return -1;
    }
    // Rounded up to whole 64-bit words: 100 rows per chunk become 128, and 300 rows then need (300
    // + 127) / 128 = 3 chunks.
    CodUint32 vpc = (valuePerChunk + 63) / 64 * 64;
    CodUint32 chunkNum = (CodUint32)(((CodUint64)rowCount + vpc - 1) / vpc);
    CodUint32 size = RBM_HEAD_SIZE + chunkNum * RBM_CHUNK_META_SIZE;
    if (bufferReserve(rbm->allocator, &rbm->dataBuffer, size) != 0) {
        return -1;
    }
    CodUint8* form = rbm->dataBuffer.data;
    memset(form, 0, size);
    store32(form + offsetof(RbmHead, chunkNum), chunkNum);
    store32(form + offsetof(RbmHead, valuePerChunk), vpc);
    store32(form + offsetof(RbmHead, valueCount), rowCount);
    store32(form + offsetof(RbmHead, flag), rbm->base ? 1u : 0u);
    rbm->dataBuffer.size = size;
    rbm->head = (RbmHead*)form;
    rbm->rbmSize = size;
    return 0;
}

CodResult rbmGetBuffer(RoaringBitmap* rbm, CodUint32 size, CodUint8** out)
{
    *out = NULL;
    if ((const CodUint8*)rbm->head == rbm->dataBuffer.data && rbm->head != NULL) {
        /* The form in use lives in this buffer, which the caller is about to overwrite: it is unloaded. */
        dropPending(rbm);
        rbm->head = NULL;
        rbm->rbmSize = 0;
    }
    if (bufferReserve(rbm->allocator, &rbm->dataBuffer, size) != 0) {
        return -1;
    }
    rbm->dataBuffer.size = size;
    *out = rbm->dataBuffer.data;
    return 0;
}

CodResult rbmSetRows(RoaringBitmap* rbm, CodUint32* rowIds, CodUint32 count)
{
    if (rbm->head == NULL) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "row-id bitmap marked before loading");
        return -1;
    }
    if (!rbm->dirty && rbmStartWrite(rbm) != 0) {
        return -1;
    }
    RowIdBuffer* buf = rbm->rowIdBuffer;
    CodUint32 vpc = valuePerChunkOf(rbm);
    for (CodUint32 i = 0; i < count; i++) {
        CodUint32 c = rowIds[i] / vpc;
        // Rows handled before the bad one stay pending, as nothing is rolled back; the same holds
        // when a node cannot be allocated below.
        if (c >= buf->chunkNum) {
            COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: row-id bitmap row %u out of range", rowIds[i]);
            return -1;
        }
        CodUint32 n = buf->chunkValueCount[c];
        // At a multiple of RBM_NODE_VALUES the list is empty or its tail node is full, so a node
        // is appended, from the free list if it has one.
        if (n % RBM_NODE_VALUES == 0) {
            CodDListNode* node = codDListLPop(&buf->freeNodes);
            if (node == NULL) {
                CodUint8* mem = NULL;
                if (codAllocFromMem(rbm->allocator, sizeof(RowIdNode), &mem) != 0) {
                    return -1;
                }
                node = (CodDListNode*)mem;
                node->prev = NULL;
                node->next = NULL;
            }
            codDListRPush(&buf->rowIdChunks[c], node);
        }
        RowIdNode* last = (RowIdNode*)buf->rowIdChunks[c].tail;
        // The position inside the chunk fits 16 bits where the row id might not: with 128 rows per
        // chunk, row 300 goes to chunk 2 as position 44.
        last->values[n % RBM_NODE_VALUES] = (CodUint16)(rowIds[i] % vpc);
        buf->chunkValueCount[c] = n + 1;
    }
    return 0;
}

CodResult rbmSave(RoaringBitmap* rbm, CodBytes* out)
{
    if (rbm->head == NULL) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "row-id bitmap saved before loading");
        return -1;
    }
    if (!rbm->dirty) {
        out->data = (CodUint8*)rbm->head;
        out->size = rbm->rbmSize;
        return 0;
    }
    if ((CodUint8*)rbm->head == rbm->storeBuffer.data) {
        /* The form in use is the last save's output: it moves aside before the new one is written. */
        RbmBuffer inUse = rbm->storeBuffer;
        rbm->storeBuffer = rbm->dataBuffer;
        rbm->dataBuffer = inUse;
    }
    const CodUint8* form = formBytes(rbm);
    CodUint32 chunkNum = chunkNumOf(rbm);
    CodUint32 vpc = valuePerChunkOf(rbm);
    CodBool base = (headField(rbm, offsetof(RbmHead, flag)) & 1u) != 0;
    RowIdBuffer* buf = rbm->rowIdBuffer;
    // An upper bound for the new form: the old size plus, for each chunk with new marks, what it
    // lacks to the size of a bitmap. With 128 rows per chunk, an array of 6 bytes adds 16 - 6 =
    // 10, and a bitmap adds 0.
    CodUint64 bound = rbm->rbmSize;
    for (CodUint32 c = 0; c < chunkNum; c++) {
        if (buf->chunkValueCount[c] > 0) {
            RbmChunkMeta m = chunkMeta(form, c);
            bound += vpc / 8 > m.dataSize ? vpc / 8 - m.dataSize : 0;
        }
    }
    if (bound > 0xFFFFFFF0u) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "row-id bitmap form too large");
        return -1;
    }
    if (bufferReserve(rbm->allocator, &rbm->storeBuffer, (CodUint32)bound) != 0) {
        return -1;
    }
    CodUint8* dst = rbm->storeBuffer.data;
    memcpy(dst, form, RBM_HEAD_SIZE);
    CodUint8* dstData = dst + RBM_HEAD_SIZE + (CodUint64)chunkNum * RBM_CHUNK_META_SIZE;
    CodUint32 running = 0;
    CodUint32 deleteCount = load32(form + offsetof(RbmHead, deleteCount));
    for (CodUint32 c = 0; c < chunkNum; c++) {
        RbmChunkMeta m = chunkMeta(form, c);
        const CodUint8* src = chunkData(form, chunkNum, m);
        CodUint8* out8 = dstData + running;
        if (buf->chunkValueCount[c] == 0) {
            memcpy(out8, src, m.dataSize);
        } else if (m.chunkType == RBM_BITMAP) {
            // The values pass through chunkBuffer because applyPending works on 64-bit words,
            // while the stored bytes need not be aligned. A bitmap chunk stays a bitmap and keeps
            // its size.
            memcpy(rbm->chunkBuffer, src, m.dataSize);
            CodUint32 marked = applyPending(rbm, c, rbm->chunkBuffer, base);
            memcpy(out8, rbm->chunkBuffer, m.dataSize);
            m.valueCount += marked;
            deleteCount += marked;
        } else {
            decodeWholeChunk(rbm, c, rbm->chunkBuffer, vpc);
            CodUint32 marked = applyPending(rbm, c, rbm->chunkBuffer, base);
            rbmWriteSingleChunk(rbm->chunkBuffer, vpc, base, out8, &m);
            m.valueCount += marked;
            deleteCount += marked;
        }
        // Offsets are assigned anew, since an earlier chunk may have changed its size. This also
        // keeps the data back to back, as checkForm demands.
        m.dataOffset = running;
        memcpy(dst + RBM_HEAD_SIZE + (CodUint64)c * RBM_CHUNK_META_SIZE, &m, sizeof(m));
        running += m.dataSize;
    }
    store32(dst + offsetof(RbmHead, deleteCount), deleteCount);
    rbm->storeBuffer.size = (CodUint32)(dstData - dst) + running;
    // The result lives in storeBuffer, so a later save or rbmDestroy can invalidate it. head and
    // the pending marks are left as they are: the bitmap stays dirty until, for instance, the
    // output is loaded.
    out->data = dst;
    out->size = rbm->storeBuffer.size;
    return 0;
}

void rbmGetRange(RoaringBitmap* rbm, CodUint32 offset, CodUint32 valueCount, BitPtr dest)
{
    if (valueCount == 0) {
        return;
    }
    if (rbm->head == NULL) {
        fillBits(&dest, valueCount, rbm->base);
        return;
    }
    // Only the loaded form is read. Marks still pending become visible after a save and a load of
    // its output.
    CodUint32 vpc = valuePerChunkOf(rbm);
    CodUint32 chunkNum = chunkNumOf(rbm);
    CodBool base = (headField(rbm, offsetof(RbmHead, flag)) & 1u) != 0;
    CodUint64 row = offset;
    CodUint64 end = (CodUint64)offset + valueCount;
    while (row < end) {
        CodUint32 c = (CodUint32)(row / vpc);
        // Rows beyond the last chunk read as the default, so a range may run past the stored rows.
        if (c >= chunkNum) {
            fillBits(&dest, (CodUint32)(end - row), base);
            return;
        }
        CodUint32 j = (CodUint32)(row % vpc);
        // Each step ends at a chunk boundary: with 128 rows per chunk, 200 rows from offset 100
        // are read as 28, 128 and 44.
        CodUint64 n = vpc - j < end - row ? vpc - j : end - row;
        rbmDecodeChunkRange(rbm, c, &dest, j, (CodUint32)n);
        row += n;
    }
}

CodBool rbmGetValue(RoaringBitmap* rbm, CodUint32 offset)
{
    CodUint32 word = 0;
    BitPtr dest = {&word, 0};
    rbmGetRange(rbm, offset, 1, dest);
    return (word & 1u) != 0;
}

CodBool rbmIsDirty(RoaringBitmap* rbm)
{
    return rbm->dirty;
}

void rbmGetRowCount(RoaringBitmap* rbm, CodUint32* totalRow, CodUint32* changedRow)
{
    CodUint32 total = rbm->head != NULL ? headField(rbm, offsetof(RbmHead, valueCount)) : 0;
    CodUint32 changed = rbm->head != NULL ? headField(rbm, offsetof(RbmHead, deleteCount)) : 0;
    if (totalRow != NULL) {
        *totalRow = total;
    }
    if (changedRow != NULL) {
        *changedRow = changed;
    }
}

void rbmClear(RoaringBitmap* rbm)
{
    // Without pending marks the loaded form stays usable. Otherwise the form and its marks go
    // together, while the buffers remain for reuse.
    if (!rbm->dirty) {
        return;
    }
    dropPending(rbm);
    rbm->head = NULL;
    rbm->rbmSize = 0;
}

void rbmDestroy(RoaringBitmap* rbm)
{
    if (rbm == NULL) {
        return;
    }
    // head is not freed by itself, because it points into one of the two buffers or into the
    // caller's data. The record goes last, since it holds the allocator pointer that the other
    // frees use.
    if (rbm->chunkBuffer != NULL) {
        codFreeToMem(rbm->allocator, rbm->chunkBuffer);
    }
    freeRowIdBuffer(rbm);
    bufferFree(rbm->allocator, &rbm->dataBuffer);
    bufferFree(rbm->allocator, &rbm->storeBuffer);
    codFreeToMem(rbm->allocator, rbm);
}

}  // extern "C"
