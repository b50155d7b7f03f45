/*
 * oxi_csv.cpp
 *    CSV sources: checking the separator and enclosure, cutting a file into chunks at line ends,
 *    and reading a chunk block by block, each block cut after its last complete line.
 */
#include <cstring>

#include "csv/oxi_csv.h"
#include "csv/oxi_csv_border_internal.h"
#include "csv/oxi_csv_index_internal.h"
#include "csv/oxi_csv_scan_internal.h"
#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "string/oxi_string.h"
#include "time/oxi_instant.h"

// Opens a CSV source, splits it into chunks that end on line ends, and fills blocks from one chunk
// at a time. csvOpen comes first, because it sets the file size and the chunk array that the read
// calls depend on. Each csvRead then takes a block from the host, fills it from the chunk's
// readOffset, drops the incomplete last line and hands the block back. readOffset advances only by
// the bytes kept, so the dropped tail is read again as the start of the next block. csvClose
// releases the handle and the chunks.
const CodBytes gCsvNullColBytes = {nullptr, 0, 0x0000FFFF};
static_assert(sizeof(CsvBlockHead) == CSV_BLOCK_HEAD_SIZE, "the data area starts at byte 512");

// The list stops at index 44, the comma; the language sets the remaining entries to zero.
const CodUint8 gRFC4180CsvColumnSplits[256] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, /* "," */
};
static_assert(sizeof(gRFC4180CsvColumnSplits) == 256, "one entry per byte value");

namespace {

constexpr CodInt64 kMiB = 1024 * 1024;
constexpr CodInt64 kGiB = 1024 * kMiB;
// The largest value that fits the 16-bit chunkCount of a source.
constexpr CodUint32 kMaxChunks = 65535;

CodResult raiseNoLineBreak()
{
    COD_RAISE(ERR_OXL_SQLLDR_CSV_LINE_TERM_EXPECTED, "no line break found in csv block buffer");
    return -1;
}

CodResult raiseEncloseIncomplete()
{
    COD_RAISE(ERR_OXL_SQLLDR_CSV_ENCLOSE_INCOMPLETE, "csv enclose incomplete");
    return -1;
}

// The chunk size chosen from the file size when the caller gives none.
CodInt64 autoChunkSize(CodInt64 fileSize)
{
    // The bounds are inclusive, and up to 32 GiB the steps keep a file within 64 chunks: 4 GiB in
    // 64 MiB chunks gives 64, and a little over 4 GiB in 128 MiB chunks gives 33. Above 32 GiB the
    // count grows with the file.
    if (fileSize <= 4 * kGiB) {
        return 64 * kMiB;
    }
    if (fileSize <= 8 * kGiB) {
        return 128 * kMiB;
    }
    if (fileSize <= 16 * kGiB) {
        return 256 * kMiB;
    }
    if (fileSize <= 32 * kGiB) {
        return 512 * kMiB;
    }
    return kGiB;
}

// Rounding up makes count times nominal size cover the whole file: 10 bytes in chunks of 4 give 2
// + 1 = 3 chunks. Expects a non-negative a and a positive b.
CodInt64 divRoundUp(CodInt64 a, CodInt64 b)
{
    return a / b + (a % b != 0 ? 1 : 0);
}

CodUint64 nowMicros()
{
    return codInstantNow().timestamp / 1000;
}

// The line end at or before a nominal border: the byte after the last line feed of the window
// of twice the longest line that ends at the border.
CodResult findPlainBorder(const CsvCtrl* ctrl, CsvBuffer* buffer, CodInt64 border, CodInt64* result)
{
    const CsvFileCtrl* fc = &ctrl->fileCtrl;
    // With a longest line of 129024 bytes the window is 258048 bytes, so a border at 67108864 is
    // searched from 66850816. The buffer must hold the whole window; openFileSource checks that
    // before more than one chunk is set up.
    CodInt64 window = 2 * (CodInt64)ctrl->maxLineSize;
    CodInt64 start = border > window ? border - window : 0;
    CodInt64 len = border - start;
    if (csvReadFile(fc->type, fc->handle, start, buffer->data, len) != 0) {
        return -1;
    }
    const void* lf = memrchr(buffer->data, '\n', (size_t)len);
    if (lf == nullptr) {
        return raiseNoLineBreak();
    }
    *result = start + (static_cast<const CodChar*>(lf) - buffer->data) + 1;
    return 0;
}

// The last line end before a nominal border that lies outside quoted fields, found by scanning the
// chunk from its start in pieces of the work buffer; a piece restarts after the line end found.
CodResult findEmbeddedBorder(const CsvCtrl* ctrl, CsvBuffer* buffer, const CsvChunk* chunk, CodInt64* result)
{
    const CsvFileCtrl* fc = &ctrl->fileCtrl;
    // Quotes can only be judged from a point known to lie outside them, so the scan starts at the
    // chunk's own start, which is the file start or the previous border.
    CodInt64 pos = chunk->readStart;
    CodInt64 consumed = 0;
    while (pos < chunk->readEnd) {
        CodInt64 len = chunk->readEnd - pos < buffer->size ? chunk->readEnd - pos : buffer->size;
        if (csvReadFile(fc->type, fc->handle, pos, buffer->data, len) != 0) {
            return -1;
        }
        CodUint32 lineEnd = 0;
        (void)csv::scanLineEndsLenient(buffer->data, 0, (CodUint32)len, ctrl->colSplitChar, ctrl->colEncloseChar,
                                       &lineEnd);
        // No further line end in this piece: what is left belongs to the line that crosses the
        // nominal border, and the last end found before it stands.
        if (lineEnd == 0) {
            break;
        }
        pos += lineEnd;
        consumed += lineEnd;
    }
    if (consumed == 0) {
        return raiseNoLineBreak();
    }
    *result = chunk->readStart + consumed;
    return 0;
}

// Sets up to count chunks of about nominal bytes, each ending on a line end.
CodResult setUpChunks(CsvCtrl* ctrl, CsvBuffer* buffer, CodUint32 count, CodInt64 nominal)
{
    CodInt64 fileSize = ctrl->fileCtrl.size;
    CodInt64 start = 0;
    CodUint32 n = 0;
    // With 100 bytes, count 3 and nominal 34, a first border at 30 makes the second chunk aim at
    // 64; if that moves back to 60, the third takes 60 to 100. Fewer than count chunks result when
    // the rest fits one chunk early.
    while (n < count) {
        CsvChunk* chunk = &ctrl->chunks[n++];
        chunk->readStart = start;
        chunk->readOffset = start;
        // The last chunk takes the rest: borders only move back, so nominal ends would fall short.
        chunk->readEnd = n == count || fileSize - start <= nominal ? fileSize : start + nominal;
        // Kept in step with the loop, since the break below may leave later array entries unused.
        ctrl->chunkCount = (CodUint16)n;
        if (chunk->readEnd == fileSize) {
            break;
        }
        CodInt64 border = 0;
        CodResult r = ctrl->withEmbedded ? findEmbeddedBorder(ctrl, buffer, chunk, &border)
                                         : findPlainBorder(ctrl, buffer, chunk->readEnd, &border);
        if (r != 0) {
            return -1;
        }
        // The next chunk starts exactly where this one ends, so no byte is skipped or read twice.
        chunk->readEnd = border;
        start = border;
    }
    return 0;
}

CodResult allocChunks(CsvCtrl* ctrl, CodUint32 count, MemAllocator* ma)
{
    CodPointer mem = nullptr;
    // At most 65535 chunks of 24 bytes, which stays well within 32 bits.
    CodUint32 bytes = count * (CodUint32)sizeof(CsvChunk);
    if (ma->alloc(ma->owner, bytes, &mem) != 0) {
        guardErrorCode();
        return -1;
    }
    // csvOpen relies on the zeroes: for a stream it sets only readEnd.
    memset(mem, 0, bytes);
    ctrl->chunks = static_cast<CsvChunk*>(mem);
    return 0;
}

void freeChunks(CsvCtrl* ctrl, MemAllocator* ma)
{
    // An allocator may have no free function; the array is then left to it. Clearing the pointer
    // makes a second call harmless.
    if (ctrl->chunks != nullptr && ma->free != nullptr) {
        ma->free(ma->owner, ctrl->chunks);
    }
    ctrl->chunks = nullptr;
    ctrl->chunkCount = 0;
}

CodResult openFileSource(CsvCtrl* ctrl, CodUint16 chunkCount, CsvBuffer* buffer, MemAllocator* ma)
{
    CsvFileCtrl* fc = &ctrl->fileCtrl;
    // Only border searches use the buffer, so a single chunk does not need it. The 64-bit factor
    // keeps the doubled line size from wrapping.
    if (chunkCount > 1 && buffer->size < 2 * (CodUint64)ctrl->maxLineSize) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s",
                  "the csv work buffer is smaller than twice the line size");
        return -1;
    }
    CodUint64 size = 0;
    if (openDevice(fc->type, fc->name, fc->mode, &fc->handle) != 0 || getDeviceSize(fc->type, fc->handle, &size) != 0) {
        return -1;
    }
    fc->size = (CodInt64)size;
    // An empty file opens successfully with no chunks at all.
    if (fc->size == 0) {
        return 0;
    }
    CodUint32 count = chunkCount == 0 ? 1 : chunkCount;
    // A chunkCount above 1 only asks for splitting; the number itself is not used. A 5 GiB file
    // without a chunk size gets 128 MiB chunks, hence 40 of them.
    if (chunkCount > 1) {
        if (fc->chunkSize <= 0) {
            fc->chunkSize = autoChunkSize(fc->size);
        }
        // A chunk size so small that the count would not fit chunkCount gives bigger chunks.
        CodInt64 wanted = divRoundUp(fc->size, fc->chunkSize);
        count = wanted > kMaxChunks ? kMaxChunks : (CodUint32)wanted;
    }
    if (allocChunks(ctrl, count, ma) != 0) {
        return -1;
    }
    // Computed again from the final count, because the limit may have lowered it: 1 GiB at 1024
    // bytes a chunk wants 1048576 chunks, gets 65535, and nominal becomes 16385.
    CodInt64 nominal = divRoundUp(fc->size, count);
    bool bySegments = count > 1 && ctrl->withEmbedded && csv::bordersBySegments(ctrl->colEncloseChar);
    if ((bySegments ? csv::setUpEmbeddedChunks(ctrl, buffer, count, nominal, ma)
                    : setUpChunks(ctrl, buffer, count, nominal)) != 0) {
        freeChunks(ctrl, ma);
        return -1;
    }
    return 0;
}

}  // namespace

CodResult csvCtrlCheck(const CsvCtrl* ctrl)
{
    // Compared as unsigned bytes, so values above 127 do not turn negative in the character tests.
    CodUint8 sep = (CodUint8)ctrl->colSplitChar;
    CodUint8 encl = (CodUint8)ctrl->colEncloseChar;
    if (oxiIsAlphabetChar(sep) || oxiIsNumChar(sep) || sep == '\n') {
        // A two-byte text, so that the message can print the single separator; a line feed is
        // shown as an escape instead.
        CodChar shown[2] = {(CodChar)sep, '\0'};
        COD_RAISE(ERR_OXL_SQLLDR_CSV_COL_SPLIT_INVALID, "csv column splits invalid %s", sep == '\n' ? "\\n" : shown);
        return -1;
    }
    if (encl == '\n' || encl == ' ') {
        COD_RAISE(ERR_OXL_SQLLDR2_CSV_COL_ENCLOSURE_INVALID, "csv column enclosure invalid %s",
                  encl == '\n' ? "\\n" : "space");
        return -1;
    }
    if (sep == encl) {
        COD_RAISE(ERR_OXL_SQLLDR_CSV_COL_ENCLOSURE_TERMINATOR_SAME, "csv column enclosure/terminator must be different");
        return -1;
    }
    return 0;
}

CodResult csvOpen(CsvCtrl* ctrl, CodUint16 chunkCount, CsvBuffer* buffer, MemAllocator* ma)
{
    if (csvCtrlCheck(ctrl) != 0) {
        return -1;
    }
    // Cleared before anything can fail, so that a later csvClose does not free a stale pointer.
    ctrl->chunks = nullptr;
    ctrl->chunkCount = 0;
    if (ctrl->type == CSV_STREAM) {
        if (allocChunks(ctrl, 1, ma) != 0) {
            return -1;
        }
        // A stream has no known length, so its end is the largest 64-bit offset. The buffer and
        // the requested count are ignored here.
        ctrl->chunks[0].readEnd = CSV_STREAM_CHUNK_END;
        ctrl->chunkCount = 1;
        return 0;
    }
    if (openFileSource(ctrl, chunkCount, buffer, ma) != 0) {
        closeDevice(ctrl->fileCtrl.type, ctrl->fileCtrl.handle);
        // Marks the file as closed, so csvClose does not close the handle a second time.
        ctrl->fileCtrl.handle = -1;
        return -1;
    }
    return 0;
}

void csvClose(CsvCtrl* ctrl, MemAllocator* ma)
{
    // The type is tested first because fileCtrl shares its storage with the stream context.
    if (ctrl->type == CSV_FILE && ctrl->fileCtrl.handle != -1) {
        closeDevice(ctrl->fileCtrl.type, ctrl->fileCtrl.handle);
        ctrl->fileCtrl.handle = -1;
    }
    freeChunks(ctrl, ma);
}

CodResult csvReadFile(DeviceType type, CodInt32 handle, CodInt64 offset, CodChar* buffer, CodInt64 size)
{
    // A request for 2.5 GiB becomes reads of 1, 1 and 0.5 GiB; a size of 0 succeeds without a
    // read. After a failure the buffer may be partly filled.
    while (size > 0) {
        CodUint32 piece = size > CSV_MAX_READ_PIECE ? CSV_MAX_READ_PIECE : (CodUint32)size;
        if (readDevice(type, handle, offset, buffer, piece) != 0) {
            return -1;
        }
        offset += piece;
        buffer += piece;
        size -= piece;
    }
    return 0;
}

namespace {

// The cut of csvFindLastLineTerm; with masks, the block's index is written in the same pass.
CodResult cutBlock(const CsvCtrl* ctrl, CsvBlockHead* block, CodUint64* masks)
{
    CodChar* data = csvBlockData(block);
    CodUint32 from = block->dataOffset;
    CodUint32 lineEnd = 0;
    if (!ctrl->withEmbedded) {
        if (masks != nullptr) {
            // The test of from against the size keeps the unsigned length from wrapping; 0 stands
            // for no line end found.
            lineEnd = from < block->size ? csv::gIndexPlain.load(std::memory_order_relaxed)(
                                               data, from, block->size, ctrl->colSplitChar, ctrl->colEncloseChar, masks)
                                         : 0;
        } else {
            const void* lf = from < block->size ? memrchr(data + from, '\n', block->size - from) : nullptr;
            // For "a,b", LF, "c,d", LF, "e" the last line feed is at 7, so the cut is at 8 and the
            // "e" waits for the next block.
            lineEnd = lf != nullptr ? (CodUint32)(static_cast<const CodChar*>(lf) - data) + 1 : 0;
        }
        if (lineEnd == 0) {
            return raiseNoLineBreak();
        }
    } else {
        csv::LineScanStop stop =
            masks != nullptr
                ? csv::indexBlockLineEnds(data, from, block->size, ctrl->colSplitChar, ctrl->colEncloseChar, masks,
                                          &lineEnd)
                : csv::scanBlockLineEnds(data, from, block->size, ctrl->colSplitChar, ctrl->colEncloseChar, &lineEnd);
        if (stop == csv::LineScanStop::BadEnclose) {
            return raiseEncloseIncomplete();
        }
        if (stop == csv::LineScanStop::LoneCR) {
            return raiseNoLineBreak();
        }
        if (lineEnd == 0) {
            // The file offset just past the block's last byte. A block without a line end is
            // accepted whole only when it reaches the end of the file, where the last line may
            // lack its line feed.
            CodUint64 end = block->offset + (block->size - block->dataOffset);
            if (stop == csv::LineScanStop::End && ctrl->type == CSV_FILE && end >= (CodUint64)ctrl->fileCtrl.size) {
                return 0;
            }
            return raiseNoLineBreak();
        }
    }
    // A cut at or before the first useful byte would leave an empty block, and the reader would
    // never advance.
    if (lineEnd <= block->dataOffset) {
        return raiseNoLineBreak();
    }
    block->size = lineEnd;
    return 0;
}

}  // namespace

CodResult csvFindLastLineTerm(CsvReader* reader, CsvBlockHead* block)
{
    // A refilled block: whatever index it carried is stale.
    csv::releaseBlockIndex(block);
    // Sized by the uncut block, as the scan covers all of it. Without a slot the cut still works,
    // just without an index.
    csv::IndexSlot* slot = csv::acquireBlockIndex(block->size);
    if (cutBlock(reader->ctrl, block, slot != nullptr ? csv::indexMasks(slot) : nullptr) != 0) {
        // A slot obtained here is either dropped after a failed cut or published with the block,
        // so it never stays behind.
        if (slot != nullptr) {
            csv::dropBlockIndex(slot);
        }
        return -1;
    }
    if (slot != nullptr) {
        csv::publishBlockIndex(slot, block);
    }
    return 0;
}

CodResult csvReadBlock(CsvReader* reader, CodUint32 expectedSize, CodUint32 readBufSize, CodBool* isAborted)
{
    *isAborted = COD_FALSE;
    if (reader->ctrl->type != CSV_FILE) {
        COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s",
                  "a csv stream source is not read from a file");
        return -1;
    }
    CsvBlockHead* block = nullptr;
    CodBool flag = COD_FALSE;
    if (reader->attachBlock(reader->ctx, &block, &flag) != 0) {
        guardErrorCode();
        return -1;
    }
    if (flag) {
        *isAborted = COD_TRUE;
        return 0;
    }
    // Taken after the block is attached, so waiting for the host does not count as reading time.
    CodUint64 start = reader->needStat ? nowMicros() : 0;
    CsvCtrl* ctrl = reader->ctrl;
    CsvChunk* chunk = reader->chunk;
    const CsvFileCtrl* fc = &ctrl->fileCtrl;
    block->ctrlId = ctrl->id;
    block->chunkId = 0;
    block->offset = (CodUint64)chunk->readOffset;
    block->sliceId = reader->sliceId;
    block->size = expectedSize;
    block->dataOffset = 0;
    CodChar* data = csvBlockData(block);
    if (fc->type == DEVICE_QFS) {
        // The distributed file system reads whole 512-byte units.
        CodInt64 aligned = chunk->readOffset & ~(CodInt64)511;
        // This branch sizes the read by readBufSize, not expectedSize, because the aligned start
        // adds bytes in front. A readOffset of 1300 is read from 1024 and gives dataOffset 276.
        CodInt64 amount = chunk->readEnd - aligned <= readBufSize ? chunk->readEnd - aligned : readBufSize;
        block->size = (CodUint32)amount;
        block->dataOffset = (CodUint32)(chunk->readOffset - aligned);
        if (csvReadFile(fc->type, fc->handle, aligned, data, amount) != 0) {
            return -1;
        }
    } else if (csvReadFile(fc->type, fc->handle, chunk->readOffset, data, expectedSize) != 0) {
        return -1;
    }
    // A block that ends at the file's end is kept whole, since its last line may have no line
    // feed. Other blocks must be cut. The index result is ignored because the block can be used
    // without one.
    if (block->offset + (block->size - block->dataOffset) == (CodUint64)fc->size) {
        (void)csv::indexWholeBlock(block, ctrl->colSplitChar, ctrl->colEncloseChar);
    } else if (csvFindLastLineTerm(reader, block) != 0) {
        return -1;
    }
    // Bytes before dataOffset were already consumed. With readOffset 1300, dataOffset 276 and a
    // cut size of 2000, 1724 bytes count and the next block starts at 3024. Worked out before
    // detachBlock, after which the block belongs to the host again.
    CodUint32 useful = block->size - block->dataOffset;
    chunk->readOffset += useful;
    if (reader->needStat) {
        oxiCommStatAdd(reader->timeStat, nowMicros() - start);
        oxiCommStatAdd(reader->blockStat, useful);
    }
    if (reader->detachBlock(reader->ctx, block) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodResult csvRead(CsvReader* reader, CodBool* isEnd, CodBool* isAborted)
{
    *isEnd = COD_FALSE;
    *isAborted = COD_FALSE;
    CsvChunk* chunk = reader->chunk;
    // A missing chunk counts as finished.
    if (chunk == nullptr || chunk->readOffset >= chunk->readEnd) {
        *isEnd = COD_TRUE;
        return 0;
    }
    CodInt64 left = chunk->readEnd - chunk->readOffset;
    // Compared in 64 bits before narrowing: a 64 MiB remainder gives 1966080 bytes, a remainder of
    // 500000 gives exactly that.
    CodUint32 size = left < (CodInt64)CSV_READ_BLOCK_SIZE ? (CodUint32)left : CSV_READ_BLOCK_SIZE;
    if (csvReadBlock(reader, size, CSV_READ_BLOCK_SIZE, isAborted) != 0) {
        const CsvCtrl* ctrl = reader->ctrl;
        // The name exists only for file sources; for a stream those bytes hold the context
        // pointer, so an empty text is used.
        const CodChar* name = ctrl->type == CSV_FILE && ctrl->fileCtrl.orgName != nullptr ? ctrl->fileCtrl.orgName : "";
        COD_RAISE(ERR_OXL_SQLLDR_CSV_ERROR_DATA_POS, "infile %s exists illegal data and offset is %lu", name,
                  (unsigned long)chunk->readOffset);
        return -1;
    }
    return 0;
}
