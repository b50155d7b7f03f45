/*
 * oxi_csv.h
 *    The CSV reader: a source (one input file) is cut into chunks whose borders fall on line
 *    ends; each chunk is read block by block by a reader; a cursor walks a block line by line and
 *    splits each line into column views without copying.
 *
 * The host supplies the block memory through two callbacks (attach and detach). A block is a
 * 512-byte head followed by its data. The separator and the enclosure are single bytes; a line
 * ends with LF or CR LF. Column views point into the block: the caller collapses doubled
 * enclosures (csvRemoveEmbeddedQuote) only for the fields whose embedded flag is set. Readers and
 * cursors belong to one thread each; sources are shared read-only after csvOpen, except
 * isAborted and each chunk's readOffset (written only by the reader that owns the chunk).
 */
#ifndef OXI_CSV_H
#define OXI_CSV_H

#include "oxi_types.h"
#include "io/oxi_device.h"
#include "lock/oxi_spinlock.h"
#include "memory/oxi_allocator.h"
#include "queue/oxi_table_queue.h"

COD_EXTERN_C_BEGIN

#define CSV_BLOCK_HEAD_SIZE 512
/* The block size of csvRead. */
#define CSV_READ_BLOCK_SIZE 0x1E0000u
/* The largest piece of one device read of csvReadFile. */
#define CSV_MAX_READ_PIECE 1073741824
#define CSV_MAX_COLUMN_COUNT 4096
/* Default longest line of the loader ("CSV_LINE_SIZE"). */
#define CSV_DEFAULT_LINE_SIZE 129024
/* readEnd of the one chunk of a stream source. */
#define CSV_STREAM_CHUNK_END 0x7FFFFFFFFFFFFFFFLL

/* Trim types of the cursor, also the loader's TRIM option. */
typedef enum EnLoadOpTrim {
    LDRTRIM = 0, /* leading blanks of a field are dropped */
    NOTRIM = 1,  /* blanks are kept (except before an enclosure) */
} LoadOpTrim;

typedef enum EnCsvType {
    CSV_FILE = 0,   /* a file read through the device layer */
    CSV_STREAM = 1, /* blocks delivered by the host; one open-ended chunk */
} CsvType;

typedef struct StCsvFileCtrl {
    CodChar* name;    /* resolved path used for opening */
    CodChar* orgName; /* the name as the user wrote it (used in messages) */
    CodChar* fileDir;
    CodInt64 size;      /* set by csvOpen */
    CodInt64 chunkSize; /* wanted chunk size; 0 chooses one from the file size */
    DeviceType type;
    DeviceIOMode mode;
    CodInt32 handle; /* -1 when closed */
    CodUint32 reserved;
} CsvFileCtrl;

/* [readStart, readEnd) of the file; readOffset is where the next block starts. */
typedef struct StCsvChunk {
    CodInt64 readStart;
    CodInt64 readOffset;
    CodInt64 readEnd;
} CsvChunk;

/* A bad-record or discard file of the loader; the reader only carries it. */
typedef struct StLoadFile {
    CodUint64 offset;
    CodInt32 handle;
    SpinLock lock;
    CodUint32 bufOffset;
    volatile CodUint32 writingCount;
    CodChar* buffer;
} LoadFile;

/* One source. */
typedef struct StCsvCtrl {
    union {
        CsvFileCtrl fileCtrl; /* CSV_FILE */
        CodPointer streamCtx; /* CSV_STREAM */
    };
    CsvType type;
    CodUint32 maxLineSize; /* longest line in bytes */
    CodUint16 id;          /* index of this source in the caller's array of sources */
    CodUint16 chunkCount;  /* chunks set up by csvOpen */
    CodBool withEmbedded;  /* quoted fields may hold line ends */
    CodChar colSplitChar;
    CodChar colEncloseChar;
    /* Set by the caller, read by every cursor: cursors skip the source's remaining blocks.
     * Shared between threads: only __atomic loads (acquire) and stores (release). */
    CodBool isAborted;
    TabQueue* queue;  /* the host's; not used by the reader */
    CsvChunk* chunks; /* chunkCount chunks from the caller's allocator */
    LoadFile* badFile; /* the caller's; not used by the reader */
    LoadFile* dscFile;
} CsvCtrl;

/* The head of a block; the data area follows at byte 512. */
typedef struct StCsvBlockHead {
    CodUint64 offset;    /* file offset of the block's first useful byte */
    CodUint16 ctrlId;    /* source id */
    CodUint16 chunkId;   /* written as 0 */
    CodUint32 sliceId;   /* the reader's slice number */
    CodUint32 size;      /* bytes held in the data area, counting from its start */
    CodUint32 dataOffset; /* where the useful bytes start; non-zero only for aligned reads */
    CodUint8 unused[CSV_BLOCK_HEAD_SIZE - 24];
} CsvBlockHead;

static inline CodChar* csvBlockData(CsvBlockHead* block)
{
    return (CodChar*)block + CSV_BLOCK_HEAD_SIZE;
}

typedef struct StCsvBuffer {
    CodUint32 size;
    CodUint32 offset;
    CodChar* currStr; /* data + offset */
    CodChar* data;
} CsvBuffer;

/* Gives the next filled block, or sets *flag (end of input for a cursor, abort for a reader). */
typedef CodResult (*CsvAttachBlock)(CodPointer ctx, CsvBlockHead** block, CodBool* flag);
/* Hands a block back. */
typedef CodResult (*CsvDetachBlock)(CodPointer ctx, CsvBlockHead* block);

/* A statistic; min starts at UINT64_MAX, the others at 0. */
typedef struct StOxiCommStat {
    CodUint64 max;
    CodUint64 min;
    CodUint64 count;
    CodUint64 total;
} OxiCommStat;

static inline void oxiCommStatAdd(OxiCommStat* stat, CodUint64 sample)
{
    if (sample > stat->max) {
        stat->max = sample;
    }
    if (sample < stat->min) {
        stat->min = sample;
    }
    stat->count++;
    stat->total += sample;
}

/* One thread's block reader. */
typedef struct StCsvReader {
    CsvCtrl* ctrl;
    CsvChunk* chunk; /* the slice being read */
    CodUint32 sliceId;
    CodBool needStat;
    CsvBuffer buffer;
    CsvAttachBlock attachBlock;
    CsvDetachBlock detachBlock;
    CodPointer ctx;        /* passed to both callbacks */
    OxiCommStat* timeStat; /* microseconds per block */
    OxiCommStat* blockStat; /* useful bytes per block */
} CsvReader;

/* The state of the line being split; reserved of every column view carries it. */
typedef union UnCsvLineStatus {
    CodUint32 value;
    struct {
        CodUint16 curColId;        /* index of the column being read */
        CodBool hasQuote;          /* not set by the reader */
        CodBool hasEmbeddedQuote;  /* the field held a doubled enclosure */
    };
    struct {
        CodUint16 padding;
        CodUint16 quoteStatus;
    };
} CsvLineStatus;

/* One thread's line cursor. */
typedef struct StCsvCursor {
    CsvCtrl* ctrls;          /* all sources, indexed by a block's ctrlId */
    CsvCtrl* ctrl;           /* source of the current block */
    CsvBlockHead* curBlock;
    CsvBuffer buffer;        /* the current block's data, size and read position */
    CodUint32 curLineStart;
    CodUint32 curColStart;
    CodUint32 discardCount;  /* bytes dropped at the end of the field (closing enclosure, blanks) */
    CodBool isFieldBegin;    /* only blanks seen so far in the field */
    CodBool needStat;
    CodUint8 trimType;       /* LDRTRIM or NOTRIM */
    CodUint8 reversed;
    CsvLineStatus status;
    CsvAttachBlock attachBlock;
    CsvDetachBlock detachBlock;
    TabQueueReader* reader;    /* the host's; not used by the cursor */
    MatColumnLocator* locator; /* where the column views go; its groupCount bounds the columns */
    CodPointer ctx;            /* passed to the callbacks */
    OxiCommStat* timeStat;     /* microseconds per line */
    OxiCommStat* fetchStat;    /* bytes per line */
} CsvCursor;

/* The view of a field with no bytes at all: null data, size 0, reserved 0x0000FFFF. */
OXI_EXPORT extern const CodBytes gCsvNullColBytes;
/* Separators that RFC 4180 allows: 1 at "," (44), 0 elsewhere. */
OXI_EXPORT extern const CodUint8 gRFC4180CsvColumnSplits[256];

/* Checks the separator and the enclosure; errors 4894, 4966, 4899. */
OXI_EXPORT CodResult csvCtrlCheck(const CsvCtrl* ctrl);
/*
 * Checks the source and sets up its chunks (a file source: opened and cut at line ends through
 * buffer, whose size must be at least twice maxLineSize; a stream source: one open-ended chunk).
 * The chunk array comes from ma. On failure the file is closed.
 */
OXI_EXPORT CodResult csvOpen(CsvCtrl* ctrl, CodUint16 chunkCount, CsvBuffer* buffer, MemAllocator* ma);
/* Closes a file source's handle and frees the chunk array. */
OXI_EXPORT void csvClose(CsvCtrl* ctrl, MemAllocator* ma);
/* Reads exactly size bytes at offset through the device layer, in pieces of at most 1 GiB. */
OXI_EXPORT CodResult csvReadFile(DeviceType type, CodInt32 handle, CodInt64 offset, CodChar* buffer, CodInt64 size);
/* Fills one block of at most expectedSize bytes and cuts it after its last complete line. */
OXI_EXPORT CodResult csvReadBlock(CsvReader* reader, CodUint32 expectedSize, CodUint32 readBufSize,
                                  CodBool* isAborted);
/* Reads the next block of the reader's chunk (at most 1966080 bytes); *isEnd when nothing is left. */
OXI_EXPORT CodResult csvRead(CsvReader* reader, CodBool* isEnd, CodBool* isAborted);
/* Cuts a block after its last complete line; error 4891 (or 4890) when it holds none. */
OXI_EXPORT CodResult csvFindLastLineTerm(CsvReader* reader, CsvBlockHead* block);
/*
 * Makes the column views of the next line. *isEnd when the input is exhausted; a line that cannot
 * be split sets *isBadData and fails, the cursor then stands at the next line and the bad line is
 * the bytes from curLineStart to the buffer's offset.
 */
OXI_EXPORT CodResult csvFetch(CsvCursor* cursor, CodBool* isEnd, CodBool* isBadData);
/* Splits one line from the buffer's offset. */
OXI_EXPORT CodResult csvFetchLine(CsvCursor* cursor);
/* Ends the current field: stores its view and moves to the next column. */
OXI_EXPORT CodResult csvMoveColumn(CsvCursor* cursor);
/*
 * Reads a quoted field whose opening enclosure is at the buffer's offset; the offset ends after
 * the closing enclosure and the blanks behind it. *discardCount 0 means the field is not closed
 * within the buffer.
 */
OXI_EXPORT CodResult csvFindEnclose(CsvBuffer* buffer, CodChar enclosure, CodChar separator, CodBool allowLineEnd,
                                    CodUint32* discardCount, CodBool* hasEmbeddedQuote);
/* File offset of the current line. */
OXI_EXPORT CodUint64 csvGetCurLineOffset(const CsvCursor* cursor);
/* Collapses each doubled enclosure of a field in place and shortens its size. */
OXI_EXPORT void csvRemoveEmbeddedQuote(CodBytes* column, CodChar enclosure);

COD_EXTERN_C_END

#endif /* OXI_CSV_H */
