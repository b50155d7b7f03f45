/*
 * oxi_serde.cpp
 *    Serialisation files: the writer and the reader of the body, metadata and tail container.
 */
#include "io/oxi_serde.h"

#include <fcntl.h>

#include <cstring>

#include "error/oxi_error_base.h"

namespace {

// Larger reads are internal errors in the file reader; bigger pieces go in several reads.
constexpr CodUint64 kReadPiece = 1U << 30;
// Largest value a CodUint32 holds; takeBuffer narrows its size to that type.
constexpr CodUint64 kMaxMetaSize = 4294967295ULL;

CodResult raiseBadFile(const CodChar* fileName, const CodChar* reason)
{
    COD_RAISE(ERR_CMM_DEVICE_ERROR, "%s is an invalid disk device/file, reason: %s", fileName, reason);
    return -1;
}

// memcpy allows any alignment of at. The bytes are taken in the machine's own order, just as
// codCloseSerializer stores them.
CodUint64 loadU64(const CodUint8* at)
{
    CodUint64 value;
    memcpy(&value, at, sizeof(value));
    return value;
}

// Reads exactly size bytes at offset; a short read means the file changed under the reader.
CodResult readExact(CodDeserializer* d, const CodChar* fileName, CodUint64 offset, CodUint64 size, CodUint8* buffer)
{
    CodUint64 done = 0;
    while (done < size) {
        // A read of 2.5 GiB goes out as pieces of 1 GiB, 1 GiB and 0.5 GiB.
        CodUint64 piece = size - done < kReadPiece ? size - done : kReadPiece;
        CodUint64 count = 0;
        if (d->streamReader.pfnReadStream(d->streamReader.ctx, offset + done, piece, buffer + done, &count) != 0) {
            guardErrorCode();
            return -1;
        }
        if (count != piece) {
            return raiseBadFile(fileName, "read size is less than expected");
        }
        done += piece;
    }
    return 0;
}

CodResult takeBuffer(CodMemAllocator* allocator, CodUint64 size, CodUint8** out)
{
    // The cast drops the upper bits, so callers must keep size at or below kMaxMetaSize.
    if (codAllocFromMem(allocator, (CodUint32)size, out) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

// Loads the metadata of an open file of size total (at least 16 bytes).
CodResult loadMeta(CodDeserializer* d, const CodChar* fileName, CodUint64 total)
{
    // Reads the end of the file in one go, so that small metadata arrives together with the tail.
    CodUint64 first = total < COD_SERDE_TAIL_READ_SIZE ? total : COD_SERDE_TAIL_READ_SIZE;
    CodUint8* buffer = nullptr;
    if (takeBuffer(d->allocator, first, &buffer) != 0) {
        return -1;
    }
    if (readExact(d, fileName, total - first, first, buffer) != 0) {
        codFreeToMem(d->allocator, buffer);
        return -1;
    }
    // The tail is the last 16 bytes: the metadata size in the first 8, the item count in the next
    // 8.
    CodUint64 size = loadU64(buffer + first - COD_SERDE_TAIL_SIZE);
    CodUint64 itemCount = loadU64(buffer + first - COD_SERDE_TAIL_SIZE + 8);
    // The size comes from the file, so it is checked before any offset is computed from it. Later
    // subtractions from total, here and in codDeserializerReadFile, rely on this to stay above
    // zero.
    if (size > total - COD_SERDE_TAIL_SIZE) {
        codFreeToMem(d->allocator, buffer);
        return raiseBadFile(fileName, "metadata size exceeds the file size");
    }
    d->metadata.size = size;
    d->metadata.itemCount = itemCount;
    // The metadata lies wholly in the window, so the window is kept and buff points into it. With
    // a size of 100 it begins 116 bytes before the end. Only metaBuffer may be freed, never buff.
    if (size + COD_SERDE_TAIL_SIZE <= first) {
        d->metaBuffer = buffer;
        d->metaBufferSize = first;
        d->metadata.buff = size == 0 ? nullptr : buffer + first - COD_SERDE_TAIL_SIZE - size;
        return 0;
    }
    codFreeToMem(d->allocator, buffer);
    CodUint64 need = size + COD_SERDE_TAIL_SIZE;
    // Must precede takeBuffer, whose narrowing cast would otherwise ask for too small a block.
    if (need > kMaxMetaSize) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", (long)need, "deserializer");
        return -1;
    }
    if (takeBuffer(d->allocator, need, &buffer) != 0) {
        return -1;
    }
    if (readExact(d, fileName, total - need, need, buffer) != 0) {
        codFreeToMem(d->allocator, buffer);
        return -1;
    }
    d->metaBuffer = buffer;
    // The size of the tail window is kept even when the metadata needed a buffer of its own.
    d->metaBufferSize = COD_SERDE_TAIL_READ_SIZE;
    // The second read began at the metadata itself, so here buff and metaBuffer are the same
    // address.
    d->metadata.buff = buffer;
    return 0;
}

}  // namespace

// Prepares a file laid out as body, metadata, tail. The caller writes the body with
// codSerializerWriteFile and fills the block returned through metaBuffer; codCloseSerializer then
// appends it.
CodResult codOpenSerializer(CodSerializer* serializer, CodMemAllocator* allocator, const CodChar* fileName,
                            CodUint64 metaSize, CodUint8** metaBuffer)
{
    if (metaSize >= kMaxMetaSize) {
        codReportInternalError(__FILE__, __LINE__, "dump info: meta size too large");
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: meta size too large %lu", (unsigned long)metaSize);
        return -1;
    }
    // The block is taken first: opening truncates the file, which a refused block must leave as it was.
    CodUint8* block = nullptr;
    if (metaSize != 0) {
        if (takeBuffer(allocator, metaSize, &block) != 0) {
            return -1;
        }
        // Bytes the caller never fills reach the file as zeros.
        memset(block, 0, metaSize);
    }
    CodInt32 handle = -1;
    if (openFile(fileName, O_RDWR | O_CREAT | O_TRUNC, &handle) != 0) {
        guardErrorCode();
        if (block != nullptr) {
            codFreeToMem(allocator, block);
        }
        return -1;
    }
    memset(serializer, 0, sizeof(*serializer));
    serializer->allocator = allocator;
    serializer->fileWriter.handle = handle;
    serializer->fileWriter.offset = 0;
    serializer->meta.itemCount = 0;
    serializer->meta.size = metaSize;
    serializer->meta.buff = block;
    // The stream keeps a pointer to the fileWriter inside this same struct, so an open serializer
    // must not be copied or moved to another address.
    codBindLocalStreamWriter(&serializer->streamWriter, &serializer->fileWriter);
    if (metaBuffer != nullptr) {
        *metaBuffer = block;
    }
    return 0;
}

// Appends to the body: each call continues at the offset the previous one left. The local writer
// refuses more than 2147483647 bytes in one call.
CodResult codSerializerWriteFile(CodSerializer* serializer, const CodUint8* bytes, CodUint64 size)
{
    CodStreamWriter* w = &serializer->streamWriter;
    if (w->pfnWriteStream(w->ctx, bytes, size) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult codCloseSerializer(CodSerializer* serializer, CodSerializerCloseFlag flag, CodUint64* written)
{
    CodInt32 handle = serializer->fileWriter.handle;
    CodResult result = 0;
    CodUint64 total = 0;
    // With ignoreData set, neither metadata nor tail is written, and the reported total is 0.
    if (!flag.ignoreData) {
        CodStreamWriter* w = &serializer->streamWriter;
        CodUint8 tail[COD_SERDE_TAIL_SIZE];
        // Size first, then item count: the order in which loadMeta reads them back.
        memcpy(tail, &serializer->meta.size, 8);
        memcpy(tail + 8, &serializer->meta.itemCount, 8);
        // The order fixes the file layout, and the chain stops at the first failure. Empty
        // metadata is skipped, leaving only the tail.
        if ((serializer->meta.size != 0 &&
             w->pfnWriteStream(w->ctx, serializer->meta.buff, serializer->meta.size) != 0) ||
            w->pfnWriteStream(w->ctx, tail, sizeof(tail)) != 0 || w->pfnFlushStream(w->ctx) != 0) {
            guardErrorCode();
            result = -1;
        } else {
            // The offset began at 0 and advanced with each write, so it equals the file length: a
            // body of 1000 and metadata of 100 give 1116.
            total = serializer->fileWriter.offset;
        }
    }
    closeFile(handle);
    memset(serializer, 0, sizeof(*serializer));
    // Clearing left the handle at 0, which is a real descriptor number, so -1 marks it as closed.
    // The stream pointers are now null, so the serializer must be opened again before further
    // writes.
    serializer->fileWriter.handle = -1;
    if (result == 0 && written != nullptr) {
        *written = total;
    }
    return result;
}

CodResult codOpenDeserializer(CodDeserializer* deserializer, CodMemAllocator* allocator, const CodChar* fileName,
                              CodSerdeMeta** meta)
{
    CodInt32 handle = -1;
    if (openFile(fileName, O_RDONLY, &handle) != 0) {
        guardErrorCode();
        return -1;
    }
    memset(deserializer, 0, sizeof(*deserializer));
    deserializer->allocator = allocator;
    deserializer->fileReader.handle = handle;
    // The context points at the fileReader inside this struct, so an open deserializer must stay
    // at its address.
    codBindLocalStreamReader(&deserializer->streamReader, &deserializer->fileReader);
    CodUint64 total = 0;
    CodStreamReader* r = &deserializer->streamReader;
    if (r->pfnGetSteamSize(r->ctx, &total) != 0) {
        guardErrorCode();
    } else if (total < COD_SERDE_TAIL_SIZE) {
        (void)raiseBadFile(fileName, "file is shorter than its 16-byte tail");
    } else if (loadMeta(deserializer, fileName, total) == 0) {
        deserializer->offset = 0;
        deserializer->totalSize = total;
        // The caller gets a pointer into the deserializer, not a copy. Its buff is no longer valid
        // once codCloseDeserializer has freed metaBuffer.
        if (meta != nullptr) {
            *meta = &deserializer->metadata;
        }
        return 0;
    }
    // Every failure after opening ends here. loadMeta has already freed its own buffer when it
    // fails, so only the handle remains to be released.
    closeFile(handle);
    memset(deserializer, 0, sizeof(*deserializer));
    deserializer->fileReader.handle = -1;
    return -1;
}

CodResult codDeserializerReadFile(CodDeserializer* deserializer, CodUint8* buffer, CodUint64 length,
                                  CodUint64* readSize)
{
    CodStreamReader* r = &deserializer->streamReader;
    // The metadata and the tail follow the body in the file: a read never goes past the body.
    CodUint64 bodyEnd = deserializer->totalSize - COD_SERDE_TAIL_SIZE - deserializer->metadata.size;
    // In a file of 1116 bytes with 100 of metadata the body ends at 1000. At offset 990, a request
    // for 50 is cut to 10, and the next one returns 0.
    CodUint64 left = deserializer->offset < bodyEnd ? bodyEnd - deserializer->offset : 0;
    // One call delivers at most 1 GiB, so a caller wanting more repeats it until readSize is 0.
    CodUint64 piece = length < kReadPiece ? length : kReadPiece;
    piece = piece < left ? piece : left;
    CodUint64 count = 0;
    if (piece == 0) {
        *readSize = 0;
        return 0;
    }
    if (r->pfnReadStream(r->ctx, deserializer->offset, piece, buffer, &count) != 0) {
        guardErrorCode();
        return -1;
    }
    // Advances by what was actually read, which may be less than piece. After a failed read the
    // offset is unchanged and the same range can be requested again.
    deserializer->offset += count;
    *readSize = count;
    return 0;
}

void codCloseDeserializer(CodDeserializer* deserializer)
{
    closeFile(deserializer->fileReader.handle);
    // Resetting the handle here and metaBuffer below makes a second close do nothing.
    deserializer->fileReader.handle = -1;
    if (deserializer->metaBuffer != nullptr) {
        codFreeToMem(deserializer->allocator, deserializer->metaBuffer);
        deserializer->metaBuffer = nullptr;
    }
}
