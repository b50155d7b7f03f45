/*
 * imp_stream_internal.h
 *    The import's input stream: the dump read front to back through one 4 MiB buffer. Values and
 *    strings are handed out as pointers into the buffer, valid until the next read that refills.
 *    Integers are taken in this machine's byte order, never swapped.
 */
#ifndef IMP_STREAM_INTERNAL_H
#define IMP_STREAM_INTERNAL_H

#include "oxi_types.h"
#include "pump/pump_dump_internal.h"

COD_EXTERN_C_BEGIN

#define IMP_STREAM_BUF_SIZE 4194304u

/*
 * buf[bufOffset, dataSize) is unread; fileOffset is the file position just behind buf[dataSize),
 * so the next unread byte is at fileOffset - (dataSize - bufOffset). fileSize is taken at open:
 * no position beyond it is ever sought.
 */
typedef struct StImpStream {
    CodUint8* buf;
    CodUint32 bufSize;
    CodUint32 dataSize;
    CodUint32 bufOffset;
    CodInt32 hFile;
    CodInt64 fileOffset;
    CodInt64 fileSize;
} ImpStream;

/* The 4 MiB buffer; 101 when it cannot be allocated. */
CodResult impCreateStream(ImpStream* stream);
/* Opens the file read-only; the file layer's error when it cannot. */
CodResult impOpenStream(ImpStream* stream, const CodChar* fileName);
void impCloseStream(ImpStream* stream);
/* Closes the file when open and frees the buffer. */
void impDestroyStream(ImpStream* stream);

/* Loads the next bytes, the unread tail read again at the buffer's start. */
CodResult impLoadFileData(ImpStream* stream, CodBool* isEof);

/* The try reads report the end of the file in isEof; the strict ones fail there with 8023. */
CodResult impTryReadData(ImpStream* stream, CodUint32 n, CodUint8** ptr, CodBool* isEof);
CodResult impReadData(ImpStream* stream, CodUint32 n, CodUint8** ptr);
CodResult impTryReadUint8(ImpStream* stream, CodUint8* v, CodBool* isEof);
CodResult impTryReadUint16(ImpStream* stream, CodUint16* v, CodBool* isEof);
CodResult impTryReadUint32(ImpStream* stream, CodUint32* v, CodBool* isEof);
CodResult impTryReadUint64(ImpStream* stream, CodUint64* v, CodBool* isEof);
CodResult impReadUint8(ImpStream* stream, CodUint8* v);
CodResult impReadUint16(ImpStream* stream, CodUint16* v);
CodResult impReadUint32(ImpStream* stream, CodUint32* v);
CodResult impReadUint64(ImpStream* stream, CodUint64* v);

/* Length of the NUL-terminated string at the read position, refilling once when needed. */
CodResult impGetStringLen(ImpStream* stream, CodUint32* len, CodBool* isEof);
CodResult impTryReadString(ImpStream* stream, CodChar** ptr, CodBool* isEof);
CodResult impReadString(ImpStream* stream, CodChar** ptr);
CodResult impTryReadString2(ImpStream* stream, CodText* text, CodBool* isEof);
CodResult impReadString2(ImpStream* stream, CodText* text);

/* A name of the file into a 68-byte field; 213 when it does not fit. */
CodResult impReadName(ImpStream* stream, CodChar out[DUMP_NAME_SIZE]);

/* Consumes the next byte when it equals v; any other byte stays unread. */
CodResult impTryReadUint8Specified(ImpStream* stream, CodUint8 v, CodBool* isFound);
CodResult impReadUint8Specified(ImpStream* stream, CodUint8 v);

/*
 * One value of a row: isEnd at the row list's end marker; a NULL as size 65535 with a null data
 * pointer; a large value as its 32-bit length alone, its bytes left for the caller to read.
 * reserved holds DUMP_VALUE_LOB for a large value and 0 otherwise: a large value of 65535 bytes
 * is not a NULL.
 */
CodResult impReadColumn(ImpStream* stream, CodBytes* bytes, CodBool* isEnd);

/* Reads and checks the header: 8023 for a short file or a magic number missing at either end. */
CodResult impReadSummary(ImpStream* stream, ExpSummary* summary);

static inline CodInt64 impStreamPosition(const ImpStream* stream)
{
    return stream->fileOffset - (CodInt64)(stream->dataSize - stream->bufOffset);
}

/* Moves the read position forward to pos; 8023 "invalid size index entry" for a position behind
 * the read position or beyond the end of the file. */
CodResult impSkipTo(ImpStream* stream, CodInt64 pos);

/*
 * Continues at objectOffset plus the size entry of objectId. An id outside the block, a negative
 * entry or one pointing beyond the file fails with 8023 "invalid size index entry".
 */
CodResult impSkipObject(ImpStream* stream, const CodInt64* sizeArray, CodUint32 objectId, CodInt64 objectOffset);

COD_EXTERN_C_END

#endif /* IMP_STREAM_INTERNAL_H */
