/*
 * exp_record.cpp
 *    Record framing of the dump: size index blocks, owner switches, tag bytes, strs, statements,
 *    column descriptors and row values, and the finishing of the file.
 */
#include "exp_context_internal.h"

#include <cstring>

#include "error/oxi_cmm_errors.h"

namespace {

template <typename T>
CodResult writeRaw(ExpStream* stream, T value)
{
    return expWriteBytes(stream, &value, sizeof(value));
}

CodResult writeSizeBlock(ExpContext* ctx)
{
    if (expFlushStream(&ctx->stream) != 0) {
        return -1;
    }
    return expPatchStream(&ctx->stream, ctx->sizeArrayOffset, ctx->sizeArray, DUMP_SIZE_INDEX_BYTES);
}

}  // namespace

CodResult expWriteStr(ExpStream* stream, const CodChar* str)
{
    return expWriteBytes(stream, str, std::strlen(str) + 1);
}

CodResult expWriteStatement(ExpStream* stream, const CodChar* sql)
{
    if (writeRaw<CodUint8>(stream, DUMP_TAG_STATEMENT) != 0) {
        return -1;
    }
    return expWriteStr(stream, sql);
}

CodResult exportObjectBegin(ExpContext* ctx, CodUint8 tag, const CodChar* owner)
{
    ExpStream* s = &ctx->stream;
    if (ctx->objectId % DUMP_SIZE_INDEX_ENTRIES == 0) {
        if (ctx->objectId != 0 && writeSizeBlock(ctx) != 0) {
            return -1;
        }
        if (writeRaw<CodUint8>(s, DUMP_TAG_SIZE_INDEX) != 0) {
            return -1;
        }
        ctx->sizeArrayOffset = expStreamPosition(s);
        std::memset(ctx->sizeArray, 0, sizeof(ctx->sizeArray));
        if (expWriteBytes(s, ctx->sizeArray, DUMP_SIZE_INDEX_BYTES) != 0) {
            return -1;
        }
    }
    if (std::strcmp(owner, ctx->currOwner) != 0) {
        size_t n = std::strlen(owner);
        if (n >= DUMP_NAME_SIZE) {
            COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)",
                      static_cast<CodUint32>(n), DUMP_NAME_SIZE);
            return -1;
        }
        std::memcpy(ctx->currOwner, owner, n + 1);
        if (writeRaw<CodUint8>(s, DUMP_TAG_OWNER) != 0 || expWriteStr(s, owner) != 0) {
            return -1;
        }
    }
    if (writeRaw<CodUint8>(s, tag) != 0) {
        return -1;
    }
    ctx->currObjectOffset = expStreamPosition(s);
    return 0;
}

void exportObjectEnd(ExpContext* ctx)
{
    ctx->sizeArray[ctx->objectId % DUMP_SIZE_INDEX_ENTRIES] = expStreamPosition(&ctx->stream) - ctx->currObjectOffset;
    ctx->objectId++;
}

CodResult expFinishFile(ExpContext* ctx)
{
    if (expFlushStream(&ctx->stream) != 0) {
        return -1;
    }
    if (ctx->objectId > 0 && writeSizeBlock(ctx) != 0) {
        return -1;
    }
    // The finished length lets the import refuse a copy cut on a record boundary, which would
    // otherwise read as a complete dump that merely ends early.
    ctx->summary.fileSize = static_cast<CodUint64>(expStreamPosition(&ctx->stream));
    ctx->summary.magicNumber = DUMP_MAGIC_NUMBER;
    CodUint64 tail = DUMP_MAGIC_NUMBER;
    std::memcpy(ctx->summary.block + DUMP_HEADER_SIZE - sizeof(tail), &tail, sizeof(tail));
    return expPatchStream(&ctx->stream, 0, ctx->summary.block, DUMP_HEADER_SIZE);
}

CodResult expWriteValue(ExpStream* stream, const void* data, CodUint32 len)
{
    if (data == nullptr) {
        return writeRaw<CodUint8>(stream, DUMP_VALUE_NULL);
    }
    // Most values are short and fit: marker and bytes go to the buffer in one step, once per value
    // of every row.
    if (len <= DUMP_VALUE_SHORT_MAX && stream->bufSize - stream->bufOffset > len) {
        CodChar* at = stream->buf + stream->bufOffset;
        at[0] = static_cast<CodChar>(len);
        // Hides the known bound: the compiler would otherwise copy with a string instruction, which
        // is slow for lengths this short, instead of calling the library's copy.
        size_t n = len;
        __asm__("" : "+r"(n));
        std::memcpy(at + 1, data, n);
        stream->bufOffset += len + 1;
        return 0;
    }
    if (len <= DUMP_VALUE_SHORT_MAX) {
        if (writeRaw<CodUint8>(stream, static_cast<CodUint8>(len)) != 0) {
            return -1;
        }
    } else if (len <= 0xFFFFu) {
        if (writeRaw<CodUint8>(stream, DUMP_VALUE_U16) != 0 || writeRaw<CodUint16>(stream, static_cast<CodUint16>(len)) != 0) {
            return -1;
        }
    } else {
        // Longer values are large objects; a plain value never has more than 65535 bytes.
        return expWriteLobValue(stream, data, len, COD_FALSE);
    }
    return expWriteBytes(stream, data, len);
}

CodResult expWriteLobHead(ExpStream* stream, CodUint64 len, CodBool forceU64)
{
    if (writeRaw<CodUint8>(stream, DUMP_VALUE_LOB) != 0) {
        return -1;
    }
    if (forceU64 || len >= DUMP_LOB_LEN_ESCAPE) {
        if (writeRaw<CodUint32>(stream, DUMP_LOB_LEN_ESCAPE) != 0 || writeRaw<CodUint64>(stream, len) != 0) {
            return -1;
        }
        return 0;
    }
    return writeRaw<CodUint32>(stream, static_cast<CodUint32>(len));
}

CodResult expWriteLobValue(ExpStream* stream, const void* data, CodUint64 len, CodBool forceU64)
{
    if (expWriteLobHead(stream, len, forceU64) != 0) {
        return -1;
    }
    return len == 0 ? 0 : expWriteBytes(stream, data, len);
}

CodResult expWriteColumnDesc(ExpStream* stream, CodUint8 type, CodUint32 size)
{
    if (writeRaw<CodUint8>(stream, type) != 0) {
        return -1;
    }
    if (size < DUMP_COLUMN_SIZE_ESCAPE) {
        return writeRaw<CodUint16>(stream, static_cast<CodUint16>(size));
    }
    if (writeRaw<CodUint16>(stream, DUMP_COLUMN_SIZE_ESCAPE) != 0) {
        return -1;
    }
    return writeRaw<CodUint32>(stream, size);
}

void expMarkUsedSpace(ExpContext* ctx, const CodChar* space)
{
    CodUint32 id = expGetSpaceId(&ctx->objMngr, space);
    if (id != EXP_SPACE_ID_INVALID && id < DUMP_USED_SPACES) {
        ctx->summary.usedSpaces[id] = 1;
    }
}
