// The callbacks that join a CSV reader and a cursor over one block, as the loader joins them: the
// cursor's attach has the reader fill the block with the next piece of the chunk. Shared by the
// CSV tests, the CSV benchmark and the CSV fuzz target.
#ifndef TESTS_SUPPORT_CSV_PIPE_H
#define TESTS_SUPPORT_CSV_PIPE_H

#include <cstdlib>
#include <cstring>

#include "csv/oxi_csv.h"

class CsvBlockPipe {
public:
    // blockSize 0: the reader's own blocks (csvRead); otherwise pieces of at most blockSize bytes.
    explicit CsvBlockPipe(CodUint32 blockSize = 0) : blockSize_(blockSize)
    {
        CodUint32 cap = blockSize != 0 ? blockSize : CSV_READ_BLOCK_SIZE;
        size_t bytes = (CSV_BLOCK_HEAD_SIZE + cap + CSV_BLOCK_HEAD_SIZE - 1) / CSV_BLOCK_HEAD_SIZE * CSV_BLOCK_HEAD_SIZE;
        block_ = static_cast<CodChar*>(aligned_alloc(CSV_BLOCK_HEAD_SIZE, bytes));
        memset(&reader, 0, sizeof(reader));
        memset(&cursor, 0, sizeof(cursor));
    }
    ~CsvBlockPipe() { free(block_); }
    CsvBlockPipe(const CsvBlockPipe&) = delete;
    CsvBlockPipe& operator=(const CsvBlockPipe&) = delete;

    // Points the reader and the cursor at the source and at each other.
    void connect(CsvCtrl* ctrl, MatColumnLocator* locator, CodUint8 trimType)
    {
        reader.ctrl = ctrl;
        reader.attachBlock = readerAttach;
        reader.detachBlock = readerDetach;
        reader.ctx = this;
        cursor.ctrls = ctrl;
        cursor.trimType = trimType;
        cursor.attachBlock = cursorAttach;
        cursor.detachBlock = cursorDetach;
        cursor.locator = locator;
        cursor.ctx = this;
    }

    // Starts a chunk; the cursor's last block of the previous chunk is dropped.
    void startChunk(CsvChunk* chunk)
    {
        reader.chunk = chunk;
        cursor.buffer = CsvBuffer{};
        cursor.curBlock = nullptr;
    }

    CsvReader reader;
    CsvCursor cursor;
    CodUint32 blocksRead = 0;
    // Pieces larger than asked for or without data after their head; the reader never makes one.
    CodUint32 malformedBlocks = 0;

private:
    static CodResult readerAttach(CodPointer ctx, CsvBlockHead** block, CodBool* flag)
    {
        *block = reinterpret_cast<CsvBlockHead*>(static_cast<CsvBlockPipe*>(ctx)->block_);
        *flag = COD_FALSE;
        return 0;
    }
    static CodResult readerDetach(CodPointer ctx, CsvBlockHead* block)
    {
        static_cast<CsvBlockPipe*>(ctx)->ready_ = block;
        return 0;
    }
    static CodResult cursorAttach(CodPointer ctx, CsvBlockHead** block, CodBool* end)
    {
        CsvBlockPipe* pipe = static_cast<CsvBlockPipe*>(ctx);
        CodBool aborted = COD_FALSE;
        pipe->ready_ = nullptr;
        CodUint32 blockSize = pipe->blockSize_;
        if (blockSize == 0) {
            if (csvRead(&pipe->reader, end, &aborted) != 0) {
                return -1;
            }
        } else {
            CsvChunk* chunk = pipe->reader.chunk;
            CodInt64 left = chunk->readEnd - chunk->readOffset;
            *end = left <= 0;
            if (!*end &&
                csvReadBlock(&pipe->reader, left < blockSize ? (CodUint32)left : blockSize, blockSize, &aborted) != 0) {
                return -1;
            }
        }
        if (!*end) {
            CsvBlockHead* b = pipe->ready_;
            if (blockSize != 0 && (b->size > blockSize || b->size <= b->dataOffset)) {
                pipe->malformedBlocks++;
            }
            pipe->blocksRead++;
            *block = b;
        }
        return 0;
    }
    static CodResult cursorDetach(CodPointer, CsvBlockHead*) { return 0; }

    CodUint32 blockSize_;
    CodChar* block_;
    CsvBlockHead* ready_ = nullptr;
};

#endif  // TESTS_SUPPORT_CSV_PIPE_H
