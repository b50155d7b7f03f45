/*
 * imp_stream.cpp
 *    The import's input stream. The dump is outside input: every length it carries is checked
 *    against what the buffer holds before a byte is handed out, so a cut or forged file fails with
 *    8023 and never makes the import read outside the buffer or the file.
 */
#include "imp_stream_internal.h"

#include <fcntl.h>

#include <cstdlib>
#include <cstring>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "io/oxi_file.h"

namespace {

// Returns -1 so that a caller can raise the error and fail in one statement.
CodResult raiseFormat(const CodChar* reason)
{
    COD_RAISE(ERR_QAC_INVALID_PUMP_FILE_FORMAT, "invalid file format, %s", reason);
    return -1;
}

CodResult raiseEof()
{
    return raiseFormat("unexpected EOF found");
}

// Unread bytes, or a failure: ptr points at buf[bufOffset] before the read.
CodResult strictData(ImpStream* stream, CodUint32 n, CodUint8** ptr)
{
    // isEof is set only when no unread byte was left; a read that finds some bytes but too few has
    // already failed with "no more data".
    CodBool isEof = COD_FALSE;
    if (impTryReadData(stream, n, ptr, &isEof) != 0) {
        return -1;
    }
    return isEof ? raiseEof() : 0;
}

// At the end of the file *v keeps its old value, so callers must look at *isEof before using it.
template <typename T>
CodResult tryReadInt(ImpStream* stream, T* v, CodBool* isEof)
{
    CodUint8* p = nullptr;
    if (impTryReadData(stream, sizeof(T), &p, isEof) != 0) {
        return -1;
    }
    if (!*isEof) {
        // Copied rather than read through a cast pointer, because a value may start at any byte of
        // the buffer. The bytes are taken in the machine's own order.
        std::memcpy(v, p, sizeof(T));
    }
    return 0;
}

template <typename T>
CodResult readInt(ImpStream* stream, T* v)
{
    CodBool isEof = COD_FALSE;
    if (tryReadInt(stream, v, &isEof) != 0) {
        return -1;
    }
    return isEof ? raiseEof() : 0;
}

// The rest of a row value whose marker was read: the file ending anywhere in it cuts the value
// after its first byte, which is no more data rather than the end of the file.
CodResult valueData(ImpStream* stream, CodUint32 n, CodUint8** ptr)
{
    CodBool isEof = COD_FALSE;
    if (impTryReadData(stream, n, ptr, &isEof) != 0) {
        return -1;
    }
    return isEof ? raiseFormat("no more data") : 0;
}

// Differs from readInt only in the error: a length cut off after its marker is "no more data", not
// the end of the file.
template <typename T>
CodResult valueInt(ImpStream* stream, T* v)
{
    CodUint8* p = nullptr;
    if (valueData(stream, sizeof(T), &p) != 0) {
        return -1;
    }
    std::memcpy(v, p, sizeof(T));
    return 0;
}

// Looks only at the unread bytes, so a terminator of an earlier string is not found again.
const CodUint8* findNul(const ImpStream* stream)
{
    return static_cast<const CodUint8*>(
        std::memchr(stream->buf + stream->bufOffset, 0, stream->dataSize - stream->bufOffset));
}

}  // namespace

CodResult impCreateStream(ImpStream* stream)
{
    std::memset(stream, 0, sizeof(*stream));
    // Marks the stream as not open: 0 would be a valid descriptor, and impCloseStream would close
    // it.
    stream->hFile = -1;
    stream->buf = static_cast<CodUint8*>(std::malloc(IMP_STREAM_BUF_SIZE));
    if (stream->buf == nullptr) {
        codCleanError();
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(IMP_STREAM_BUF_SIZE),
                  "create importing buffer");
        return -1;
    }
    stream->bufSize = IMP_STREAM_BUF_SIZE;
    return 0;
}

// Uses the buffer made by impCreateStream and resets the position, so one stream can serve several
// files in turn. It does not close a file still open; impCloseStream must come first.
CodResult impOpenStream(ImpStream* stream, const CodChar* fileName)
{
    CodInt32 fd = -1;
    if (openFile(fileName, O_RDONLY | O_CLOEXEC, &fd) != 0) {
        guardErrorCode();
        return -1;
    }
    CodInt64 size = getFileSize(fd);
    if (size < 0) {
        // The stream does not own the descriptor yet, so it has to be closed here.
        closeFile(fd);
        COD_RAISE(ERR_CMM_FILE_OPER, "file operation \"%s\" failed, %s", "get file size", fileName);
        return -1;
    }
    stream->hFile = fd;
    stream->fileSize = size;
    stream->fileOffset = 0;
    stream->dataSize = 0;
    stream->bufOffset = 0;
    return 0;
}

// Keeps the buffer for another impOpenStream; calling it again does nothing.
void impCloseStream(ImpStream* stream)
{
    if (stream->hFile != -1) {
        closeFile(stream->hFile);
    }
    stream->hFile = -1;
}

void impDestroyStream(ImpStream* stream)
{
    impCloseStream(stream);
    std::free(stream->buf);
    stream->buf = nullptr;
}

// Refills the buffer from the next unread byte. Pointers handed out earlier still point into the
// buffer, but their bytes are replaced.
CodResult impLoadFileData(ImpStream* stream, CodBool* isEof)
{
    // fileOffset is the file position just behind the buffered bytes, so unread ones are stepped
    // back over and read again. With fileOffset 1000, dataSize 1000 and bufOffset 990 the read
    // starts at 990, and the last 10 bytes move to the buffer's front.
    stream->fileOffset -= stream->dataSize - stream->bufOffset;
    CodUint32 count = 0;
    if (readFile(stream->hFile, stream->fileOffset, reinterpret_cast<CodChar*>(stream->buf), stream->bufSize, &count) !=
        0) {
        guardErrorCode();
        // Nothing counts as loaded: the position stays that of the next unread byte.
        stream->dataSize = 0;
        stream->bufOffset = 0;
        return -1;
    }
    stream->dataSize = count;
    stream->bufOffset = 0;
    stream->fileOffset += count;
    *isEof = count == 0 ? COD_TRUE : COD_FALSE;
    return 0;
}

// Hands out n bytes in one piece inside the buffer, valid until the next load. A request larger
// than the buffer can never be met and fails, even if the file holds that much.
CodResult impTryReadData(ImpStream* stream, CodUint32 n, CodUint8** ptr, CodBool* isEof)
{
    *isEof = COD_FALSE;
    // Added in 64 bits, because n comes from the dump: in 32 bits, offset 16 plus 0xFFFFFFF8 would
    // wrap to 8 and pass. A request for 0 bytes never loads.
    if (static_cast<CodUint64>(stream->bufOffset) + n > stream->dataSize) {
        if (impLoadFileData(stream, isEof) != 0) {
            return -1;
        }
        // Unread bytes are loaded again, so an empty load means that the file ended exactly before
        // this value.
        if (*isEof) {
            *ptr = stream->buf;
            return 0;
        }
        // The load has put bufOffset at 0, so n compares with dataSize directly. With 3 bytes
        // left, a 4-byte read fails here instead of reporting the end of the file.
        if (n > stream->dataSize) {
            return raiseFormat("no more data");
        }
    }
    *ptr = stream->buf + stream->bufOffset;
    stream->bufOffset += n;
    return 0;
}

CodResult impReadData(ImpStream* stream, CodUint32 n, CodUint8** ptr)
{
    return strictData(stream, n, ptr);
}

CodResult impTryReadUint8(ImpStream* stream, CodUint8* v, CodBool* isEof)
{
    return tryReadInt(stream, v, isEof);
}

CodResult impTryReadUint16(ImpStream* stream, CodUint16* v, CodBool* isEof)
{
    return tryReadInt(stream, v, isEof);
}

CodResult impTryReadUint32(ImpStream* stream, CodUint32* v, CodBool* isEof)
{
    return tryReadInt(stream, v, isEof);
}

CodResult impTryReadUint64(ImpStream* stream, CodUint64* v, CodBool* isEof)
{
    return tryReadInt(stream, v, isEof);
}

CodResult impReadUint8(ImpStream* stream, CodUint8* v)
{
    return readInt(stream, v);
}

CodResult impReadUint16(ImpStream* stream, CodUint16* v)
{
    return readInt(stream, v);
}

CodResult impReadUint32(ImpStream* stream, CodUint32* v)
{
    return readInt(stream, v);
}

CodResult impReadUint64(ImpStream* stream, CodUint64* v)
{
    return readInt(stream, v);
}

// Measures the string at the current position without consuming it, terminator not counted. It may
// reload the buffer, so a pointer to the string must be taken after the call.
CodResult impGetStringLen(ImpStream* stream, CodUint32* len, CodBool* isEof)
{
    *isEof = COD_FALSE;
    const CodUint8* nul = stream->bufOffset < stream->dataSize ? findNul(stream) : nullptr;
    if (nul == nullptr) {
        if (impLoadFileData(stream, isEof) != 0) {
            return -1;
        }
        if (*isEof) {
            return 0;
        }
        // The string now starts at the buffer's front, so this second search covers the longest
        // string the buffer can hold.
        nul = findNul(stream);
        // The string and its terminator must fit in the buffer, and the file must hold the terminator.
        if (nul == nullptr) {
            return raiseFormat("illegal string");
        }
    }
    *len = static_cast<CodUint32>(nul - (stream->buf + stream->bufOffset));
    return 0;
}

// The text is not copied: it points into the buffer and lasts until the next load. Its terminator
// stays behind it, so it also serves as a C string. An empty string gives length 0 with a non-null
// pointer, the end of the file a null one.
CodResult impTryReadString2(ImpStream* stream, CodText* text, CodBool* isEof)
{
    CodUint32 len = 0;
    if (impGetStringLen(stream, &len, isEof) != 0) {
        return -1;
    }
    if (*isEof) {
        text->str = nullptr;
        text->len = 0;
        return 0;
    }
    text->str = reinterpret_cast<CodChar*>(stream->buf + stream->bufOffset);
    text->len = len;
    // Steps over the terminator as well, which len leaves out.
    stream->bufOffset += len + 1;
    return 0;
}

CodResult impReadString2(ImpStream* stream, CodText* text)
{
    CodBool isEof = COD_FALSE;
    if (impTryReadString2(stream, text, &isEof) != 0) {
        return -1;
    }
    return isEof ? raiseEof() : 0;
}

CodResult impTryReadString(ImpStream* stream, CodChar** ptr, CodBool* isEof)
{
    CodText text = {};
    if (impTryReadString2(stream, &text, isEof) != 0) {
        return -1;
    }
    *ptr = text.str;
    return 0;
}

CodResult impReadString(ImpStream* stream, CodChar** ptr)
{
    CodText text = {};
    if (impReadString2(stream, &text) != 0) {
        return -1;
    }
    *ptr = text.str;
    return 0;
}

// Copies the name out of the buffer, so unlike the strings above it outlives later reads.
CodResult impReadName(ImpStream* stream, CodChar out[DUMP_NAME_SIZE])
{
    CodText t = {};
    if (impReadString2(stream, &t) != 0) {
        return -1;
    }
    // A length equal to DUMP_NAME_SIZE is refused too, as the terminator needs the last byte.
    if (t.len >= DUMP_NAME_SIZE) {
        COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)", t.len,
                  DUMP_NAME_SIZE);
        return -1;
    }
    std::memcpy(out, t.str, t.len);
    out[t.len] = '\0';
    return 0;
}

// Consumes the next byte only if it is v. The end of the file counts as not found and is no error.
CodResult impTryReadUint8Specified(ImpStream* stream, CodUint8 v, CodBool* isFound)
{
    CodUint8 byte = 0;
    CodBool isEof = COD_FALSE;
    *isFound = COD_FALSE;
    if (impTryReadUint8(stream, &byte, &isEof) != 0) {
        return -1;
    }
    if (isEof) {
        return 0;
    }
    if (byte == v) {
        *isFound = COD_TRUE;
    } else {
        // The byte was just taken from the buffer, so bufOffset is at least 1 even if the read had
        // to load.
        stream->bufOffset--;
    }
    return 0;
}

// Reports the end of the file as "unexpected byte found" too, since the optional read does not
// tell the two apart.
CodResult impReadUint8Specified(ImpStream* stream, CodUint8 v)
{
    CodBool isFound = COD_FALSE;
    if (impTryReadUint8Specified(stream, v, &isFound) != 0) {
        return -1;
    }
    return isFound ? 0 : raiseFormat("unexpected byte found");
}

// Reads one value of a row by its marker byte. The data points into the buffer and must be used or
// copied before the next load; at the end of the rows only *isEnd and reserved are set.
CodResult impReadColumn(ImpStream* stream, CodBytes* bytes, CodBool* isEnd)
{
    CodUint8 marker = 0;
    *isEnd = COD_FALSE;
    bytes->reserved = 0;
    // A file that ends before the marker gives "unexpected EOF found"; one that ends after it
    // gives "no more data".
    if (impReadUint8(stream, &marker) != 0) {
        return -1;
    }
    switch (marker) {
        case DUMP_ROWS_END:
            *isEnd = COD_TRUE;
            return 0;
        case DUMP_VALUE_NULL:
            bytes->data = nullptr;
            // This size, not the null pointer, tells a NULL from a LOB, whose data is null as
            // well.
            bytes->size = DUMP_COLUMN_SIZE_ESCAPE;
            return 0;
        case DUMP_VALUE_LOB:
            // Only the size is read here; the LOB's content is not consumed, and reserved tells
            // the caller which kind of value this is.
            bytes->data = nullptr;
            bytes->reserved = DUMP_VALUE_LOB;
            return valueInt(stream, &bytes->size);
        // For lengths a single byte cannot hold: a 300-byte value is the marker, two bytes with
        // 300, then the data.
        case DUMP_VALUE_U16: {
            CodUint16 len = 0;
            if (valueInt(stream, &len) != 0) {
                return -1;
            }
            bytes->size = len;
            return valueData(stream, len, &bytes->data);
        }
        // A marker that is none of the above is itself the length of the data behind it.
        default:
            bytes->size = marker;
            return valueData(stream, marker, &bytes->data);
    }
}

// Has to be the first read after opening, as the header stands at the start. The summary's named
// fields are read out of the block copied here.
CodResult impReadSummary(ImpStream* stream, ExpSummary* summary)
{
    // A file shorter than the header block, empty or cut inside it, ends before the records could
    // start: the end of the file, not a value cut short.
    if (stream->fileSize - impStreamPosition(stream) < static_cast<CodInt64>(DUMP_HEADER_SIZE)) {
        return raiseEof();
    }
    CodUint8* p = nullptr;
    if (strictData(stream, DUMP_HEADER_SIZE, &p) != 0) {
        return -1;
    }
    std::memcpy(summary->block, p, DUMP_HEADER_SIZE);
    CodUint64 tail = 0;
    // The closing magic number is the last 8 bytes of the block.
    std::memcpy(&tail, summary->block + DUMP_HEADER_SIZE - sizeof(tail), sizeof(tail));
    // An export stopped before its end leaves the closing magic number unwritten: such a file is
    // never imported.
    if (summary->magicNumber != DUMP_MAGIC_NUMBER || tail != DUMP_MAGIC_NUMBER) {
        return raiseFormat("magic number error");
    }
    // A dump that names its length and is shorter lost its end after it was finished: refused
    // before any of it runs. A length of 0 is a writer's that does not name it.
    if (summary->fileSize != 0 && summary->fileSize > static_cast<CodUint64>(stream->fileSize)) {
        return raiseEof();
    }
    return 0;
}

// Moves forward only; going back is refused, so a bad index entry cannot make the import read the
// same records again. The end of the file itself is a valid target.
CodResult impSkipTo(ImpStream* stream, CodInt64 pos)
{
    if (pos < impStreamPosition(stream) || pos > stream->fileSize) {
        return raiseFormat("invalid size index entry");
    }
    // The target is already buffered, so no read is needed. With fileOffset 1000 and dataSize 400
    // the buffer starts at 600, and position 700 becomes bufOffset 400 - 300 = 100.
    if (pos < stream->fileOffset) {
        stream->bufOffset = stream->dataSize - static_cast<CodUint32>(stream->fileOffset - pos);
    } else {
        // Nothing is read yet: the buffer is emptied and the next read loads from pos.
        stream->dataSize = 0;
        stream->bufOffset = 0;
        stream->fileOffset = pos;
    }
    return 0;
}

// An entry of sizeArray counts from objectOffset, where the object starts, not from the current
// position.
CodResult impSkipObject(ImpStream* stream, const CodInt64* sizeArray, CodUint32 objectId, CodInt64 objectOffset)
{
    // The id is checked first, as it indexes the array. The size is compared with what the file
    // has left, since adding it to the offset first could overflow: with 1000 bytes and an object
    // at 600, a size of 500 exceeds 400 and fails.
    if (objectId >= DUMP_SIZE_INDEX_ENTRIES || sizeArray[objectId] < 0 ||
        sizeArray[objectId] > stream->fileSize - objectOffset) {
        return raiseFormat("invalid size index entry");
    }
    return impSkipTo(stream, objectOffset + sizeArray[objectId]);
}
