/*
 * oxi_serde.h
 *    Serialisation files: a body of any length, then the caller's metadata block, its unsigned
 *    64-bit size and an unsigned 64-bit item count (host byte order). The writer streams the body
 *    and appends the rest when it closes; the reader finds the 16-byte tail and loads the
 *    metadata, then reads the body sequentially.
 *
 * Metadata memory comes from the caller's allocator. A file shorter than 16 bytes, or whose tail
 * names more metadata than the file holds, is refused with error 304 before anything is taken.
 */
#ifndef OXI_SERDE_H
#define OXI_SERDE_H

#include "io/oxi_file.h"
#include "memory/oxi_allocator.h"
#include "oxi_types.h"

COD_EXTERN_C_BEGIN

#define COD_SERDE_TAIL_SIZE 16
#define COD_SERDE_TAIL_READ_SIZE 65536

typedef struct StCodSerdeMeta {
    CodUint64 itemCount;
    CodUint64 size;
    CodUint8* buff;
} CodSerdeMeta;

typedef struct StCodSerializer {
    CodMemAllocator* allocator;
    CodStreamWriter streamWriter;
    FileWriter fileWriter;
    CodSerdeMeta meta;
} CodSerializer;

typedef struct StCodDeserializer {
    CodMemAllocator* allocator;
    CodStreamReader streamReader;
    FileReader fileReader;
    CodSerdeMeta metadata;
    CodUint8* metaBuffer;     /* holds the metadata; given back on close */
    CodUint64 metaBufferSize; /* file size below 64 KiB, else the 64 KiB tail window */
    CodUint64 offset;         /* next body read position */
    CodUint64 totalSize;      /* file size */
} CodDeserializer;

typedef struct StCodSerializerCloseFlag {
    CodUint32 flag;
    CodUint32 ignoreData : 1; /* close without metadata and tail */
    CodUint32 reserved : 31;
} CodSerializerCloseFlag;

/*
 * Creates or truncates the file (0640) and takes a zeroed metadata block of metaSize bytes (none
 * for 0) that the caller fills, with meta.itemCount, before closing. A size of 4294967295 or
 * more is an internal error.
 */
OXI_EXPORT CodResult codOpenSerializer(CodSerializer* serializer, CodMemAllocator* allocator, const CodChar* fileName,
                                       CodUint64 metaSize, CodUint8** metaBuffer);
OXI_EXPORT CodResult codSerializerWriteFile(CodSerializer* serializer, const CodUint8* bytes, CodUint64 size);
/*
 * Appends metadata and tail, synchronises and closes, with the bytes written in *written; with
 * ignoreData the file is closed as it is and *written is 0. The record is cleared either way;
 * the metadata block stays with the allocator's owner.
 */
OXI_EXPORT CodResult codCloseSerializer(CodSerializer* serializer, CodSerializerCloseFlag flag, CodUint64* written);
/* Opens the file read-only and loads its metadata (*meta may be null); errors 313, 301, 304, 101. */
OXI_EXPORT CodResult codOpenDeserializer(CodDeserializer* deserializer, CodMemAllocator* allocator,
                                         const CodChar* fileName, CodSerdeMeta** meta);
/* Reads up to length bytes at the read position and advances it; the caller stops at the body's end. */
OXI_EXPORT CodResult codDeserializerReadFile(CodDeserializer* deserializer, CodUint8* buffer, CodUint64 length,
                                             CodUint64* readSize);
/* Closes the file and gives the metadata memory back. */
OXI_EXPORT void codCloseDeserializer(CodDeserializer* deserializer);

COD_EXTERN_C_END

#endif /* OXI_SERDE_H */
