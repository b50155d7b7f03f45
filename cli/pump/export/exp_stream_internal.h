/*
 * exp_stream_internal.h
 *    The export stream, a buffered writer of the dump file that never splits a piece, and the
 *    block memory from which the export takes its small long-lived pieces.
 */
#ifndef EXP_STREAM_INTERNAL_H
#define EXP_STREAM_INTERNAL_H

#include "collection/oxi_list.h"
#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#define EXP_STREAM_MIN_BUF 1048576u
#define EXP_MEMORY_BLOCK_SIZE 65536u
/* A piece of at least this many bytes that does not fit goes out with the buffer, uncopied. */
#define EXP_STREAM_GATHER_MIN 4096u

/*
 * The bytes of buf[0, bufOffset) belong at file offset fileOffset; the writer's position is
 * fileOffset + bufOffset. hFile is -1 while no file is open.
 */
typedef struct StExpStream {
    CodChar* buf;
    CodUint32 bufSize;
    CodUint32 bufOffset;
    CodInt32 hFile;
    CodInt64 fileOffset;
} ExpStream;

typedef struct StExpMemory {
    List* blocks;
    CodUint32 offset;
    CodUint32 blockSize;
    CodChar* currBlock;
} ExpMemory;

/* Buffer of bufSize bytes, at least 1048576; 101 when it cannot be allocated. */
CodResult expCreateStream(ExpStream* stream, CodUint32 bufSize);
/*
 * Creates the file (mode 0600, an old file or link of that name unlinked first, a link never
 * followed). Bytes already buffered are written from offset 0.
 */
CodResult expOpenStream(ExpStream* stream, const CodChar* fileName);
/* Writes the waiting bytes and closes the file. */
CodResult expCloseStream(ExpStream* stream);
/* Closes the file without writing what waits and removes it, when it is still the one opened. */
void expDiscardStream(ExpStream* stream, const CodChar* fileName);
/* Closes the file when open and frees the buffer. */
void expDestroyStream(ExpStream* stream);
/* Writes the waiting bytes at fileOffset and empties the buffer. */
CodResult expFlushStream(ExpStream* stream);
/* Room for n bytes in the buffer, flushing first when they do not fit; 101 above bufSize. */
CodResult expPrepareBuffer(ExpStream* stream, CodUint32 n, CodChar** out);
/*
 * Appends n bytes; a piece larger than the buffer is written through after a flush, and one of
 * EXP_STREAM_GATHER_MIN bytes or more that does not fit is written right after the waiting bytes,
 * leaving the buffer empty.
 */
CodResult expWriteBytes(ExpStream* stream, const void* bytes, CodUint64 n);
/* Appends a string's bytes without its terminator. */
CodResult expWriteString(ExpStream* stream, const CodChar* str);
/* Appends a formatted piece, whatever its length, without terminator. */
CodResult expWriteFormat(ExpStream* stream, const CodChar* fmt, ...) __attribute__((format(printf, 2, 3)));
/* Writes bytes at an absolute file offset, in the buffer when they are still waiting there. */
CodResult expPatchStream(ExpStream* stream, CodInt64 offset, const void* bytes, CodUint32 n);

static inline CodInt64 expStreamPosition(const ExpStream* stream)
{
    return stream->fileOffset + (CodInt64)stream->bufOffset;
}

CodResult expCreateMemory(ExpMemory* memory, CodUint32 blockSize);
/* size rounded up to 4, the piece starting on 8 bytes; more than a block fails with 101. owner is the ExpMemory. */
CodResult expAllocMemory(CodPointer owner, CodUint32 size, CodPointer* buf);
void expDestroyMemory(ExpMemory* memory);

COD_EXTERN_C_END

#endif /* EXP_STREAM_INTERNAL_H */
