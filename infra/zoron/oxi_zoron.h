/*
 * oxi_zoron.h
 *    zoron, the binary JSON format: type tags, limits, the records that view encoded bytes, the
 *    growable output buffer ZoronBuf and the routines shared by readers, builders and the text
 *    parser (varint, key order, UTF-8 check, type names).
 *
 * A document is one encoded value in one contiguous byte string, with no header of its own:
 *   value   = tag (1 byte) payload
 *   object  = 01 size(u32) count(u16) keyOffset[count](u32) records...
 *             record = keyLen(u16) key value; offsets count from the count field and are sorted
 *             by zoronCompareKey; the whole object is size + 5 bytes
 *   array   = 02 size(u32) count(u16) entry[count] values...
 *             entry = tag(1) word(u32): the value itself for bool, null, tinyint, smallint,
 *             integer and float, else the offset from the count field of the complete value
 *   string, binary = varint length, bytes;  number = n (0..20), stored number form (n bytes)
 * Multi-byte fields are little-endian and unaligned. Readers are in zoron/oxi_zoron_reader.h,
 * the deep check of untrusted documents in zoron/oxi_zoron_check.h.
 */
#ifndef OXI_ZORON_H
#define OXI_ZORON_H

#include "oxi_types.h"
#include "memory/oxi_allocator.h"
#include "number/oxi_number.h"
#include "utils/oxi_date.h"

COD_EXTERN_C_BEGIN

/* One unsigned byte when stored; valid tags are 1 to 16. */
typedef enum EnZoronType {
    ZORON_TYPE_INVALID = 0,
    ZORON_TYPE_OBJECT = 1,
    ZORON_TYPE_ARRAY = 2,
    ZORON_TYPE_STRING = 3,
    ZORON_TYPE_NUMBER = 4,
    ZORON_TYPE_BOOL = 5,
    ZORON_TYPE_NULL = 6,
    ZORON_TYPE_TINYINT = 7,
    ZORON_TYPE_SMALLINT = 8,
    ZORON_TYPE_INTEGER = 9,
    ZORON_TYPE_BIGINT = 10,
    ZORON_TYPE_FLOAT = 11,
    ZORON_TYPE_DOUBLE = 12,
    ZORON_TYPE_BINARY = 13,
    ZORON_TYPE_TIMESTAMP = 14,
    ZORON_TYPE_DATE = 15,
    ZORON_TYPE_TIME = 16,
    _ZORON_TYPE_COUNT_ = 17,
} ZoronType;

/* Most bytes one buffer may be asked to hold. */
#define ZORON_MAX_SIZE 33554432u
/* Longest string or binary payload: what a 4-byte varint can say. */
#define ZORON_MAX_VARINT_VALUE 268435455u
#define ZORON_MAX_VARINT_LEN 4
/* Longest number payload (the raw record form of a CodNumber). */
#define ZORON_MAX_NUMBER_LEN 20
#define ZORON_MAX_CHILDREN 65535u
#define ZORON_MAX_KEY_LEN 65535u
/* Levels of objects and arrays; the outermost container is level 1. */
#define ZORON_MAX_DEPTH 100
/* Tag, size and count in front of an object's offset table or an array's entries. */
#define ZORON_CONTAINER_HEADER_LEN 7
#define ZORON_ARRAY_ENTRY_LEN 5
/* The mark of a CodText whose bytes the text belongs to (jsonStringToOwned). */
#define ZORON_OWNED_TEXT_MARK 255

/* A bounded view of encoded bytes: a read never goes past ptr + len. */
typedef struct StZoronData {
    const CodUint8* ptr;
    CodUint32 len;
    /* Member count of an object or array view, buffer capacity of a built document. */
    CodUint32 aux;
} ZoronData;

/* A document: owner is null when the handle only borrows the bytes. */
typedef struct StZoron {
    CodMemAlloc* owner;
    ZoronData data;
} Zoron;

/* data runs from the object's tag over size + 5 bytes, aux = member count. */
typedef struct StZoronObject {
    ZoronData data;
    const CodUint8* keyOffsets;
} ZoronObject;

/* data runs from the array's tag over size + 5 bytes, aux = element count. */
typedef struct StZoronArray {
    ZoronData data;
    const CodUint8* valueEntry;
} ZoronArray;

/* A read value; strings and binaries view the document's bytes. */
typedef struct StZoronValue {
    ZoronType type;
    union {
        ZoronObject object;
        ZoronArray array;
        CodText string;
        CodBool boolean;
        CodBytes binary;
        CodNumber number;
        CodInt8 tinyint;
        CodInt16 smallint;
        CodInt32 integer;
        CodInt64 bigint;
        CodFloat floatVal;
        CodDouble doubleVal;
        CodDate timestamp;
        CodDate date;
        CodShortTime time;
    };
} ZoronValue;

/*
 * A value located but not read. Plain (isArrayMember false): data runs from the value's tag to
 * the end of the view it was found in. Array member: data is the whole array, type the entry's
 * tag and valuePos the entry's word (the value of an inline type, else the offset of the value
 * from the array's count field). A key not found gives ptr null, len 0, type 0.
 */
typedef struct StZoronLazyValue {
    ZoronData data;
    CodUint32 valuePos;
    ZoronType type;
    CodBool isArrayMember;
} ZoronLazyValue;

typedef struct StZoronObjectIter {
    ZoronObject object;
    CodUint16 index;
} ZoronObjectIter;

typedef struct StZoronArrayIter {
    ZoronArray array;
    CodUint16 index;
} ZoronArrayIter;

/* The output buffer of one document's builders; it owns ptr until zoronBufMoveToZoron. */
typedef struct StZoronBuf {
    CodMemAlloc* owner;
    CodUint8* ptr;
    CodUint32 capacity;
    CodUint32 len;
} ZoronBuf;

/* ---- type tags ---- */

/* True for the tags 1 to 16. */
OXI_EXPORT CodBool zoronTypeIsValid(ZoronType type);
/* The name of a tag 0 to 16 ("object", "array", ...); tag 0 has a null text of length 0. */
OXI_EXPORT const CodText* zoronTypeNameText(ZoronType type);
/* The same name as a NUL-terminated pointer; null for tag 0. */
OXI_EXPORT const CodChar* zoronTypeName(ZoronType type);

/* ---- encoding primitives ---- */

/* Writes value as a varint at buf (the caller's room, at most 5 bytes) and its byte count. */
OXI_EXPORT void zoronVarintEncode(CodUint32 value, CodUint8* buf, CodUint32* encodedLen);
/* Reads a varint from at most len bytes: 702 when cut off, 707 when longer than 4 bytes. */
OXI_EXPORT CodResult zoronVarintDecode(const CodUint8* buf, CodUint32 len, CodUint32* value, CodUint32* decodedLen);
/* Key order: shorter first, then memcmp; negative, zero or positive. */
OXI_EXPORT CodInt32 zoronCompareKey(const CodText* left, const CodText* right);
/* 718 unless the bytes are valid text (2-byte overlong forms pass, surrogates do not). */
OXI_EXPORT CodResult zoronCheckValidUTF8(const CodUint8* data, CodUint32 length);

/* ---- ZoronBuf ---- */

/* An empty buffer on owner. */
OXI_EXPORT ZoronBuf zoronBufNew(CodMemAlloc* owner);
/* A buffer over given bytes. */
OXI_EXPORT ZoronBuf zoronBufFromRaw(CodMemAlloc* owner, CodUint8* ptr, CodUint32 capacity, CodUint32 len);
/* A buffer of initialSize bytes (empty for 0); on failure buf is as it was and the allocator's error stands. */
OXI_EXPORT CodResult zoronBufWithCapacity(CodMemAlloc* owner, CodUint32 initialSize, ZoronBuf* buf);
/* Room for additionalSize more bytes; 704 past 32 MiB; the buffer is unchanged on failure. */
OXI_EXPORT CodResult zoronBufReserve(ZoronBuf* buf, CodUint32 additionalSize);
/* Appends varint length and bytes into room reserved by the caller; 705 past 268435455 bytes. */
OXI_EXPORT CodResult zoronBufPushString(ZoronBuf* buf, const CodText* text);
/* The same for bytes; 706 past 268435455 bytes. */
OXI_EXPORT CodResult zoronBufPushBinary(ZoronBuf* buf, const CodBytes* bytes);
/* Appends length byte and stored form (at most 21 bytes, reserved by the caller). */
OXI_EXPORT CodResult zoronBufPushNumber(ZoronBuf* buf, const CodNumber* number);
/* doc takes owner, bytes and length (aux = capacity); buf is reset to all zero. */
OXI_EXPORT void zoronBufMoveToZoron(ZoronBuf* buf, Zoron* doc);
/* Frees the bytes through the owner; ptr null, capacity and length 0, owner kept. */
OXI_EXPORT void zoronBufFree(ZoronBuf* buf);

/* ---- owned texts of the JSON text parser ---- */

/* Copies s into a block of its own (capacity max(*capacity, len) rounded to 8, stored back); aux 255. */
OXI_EXPORT CodResult jsonStringToOwned(CodText* s, const CodMemAlloc* owner, CodUint32* capacity);
/* Appends one 16-bit code point to an owned text as UTF-8, growing it; 720 for a surrogate. */
OXI_EXPORT CodResult jsonStringPushUnicode(CodText* dst, const CodMemAlloc* alloc, CodUint16 unicode, CodUint32* cap);

COD_EXTERN_C_END

#endif /* OXI_ZORON_H */
