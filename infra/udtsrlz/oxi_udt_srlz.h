/*
 * oxi_udt_srlz.h
 *    The storage form of user-defined-type values (objects, collections, records): a compact
 *    byte image written into one caller buffer, and its reader.
 *
 * Layout, every multi-byte field in the writer's byte order: a 2-byte head (type byte 36, 37 or
 * 38, version 161), then either the null item 0xFF or the type id as an 8-byte item and the member
 * count as a 4-byte item, then the members. An item is 0xFF (null), a length byte 0..250, 0xFB
 * and a u16 length, or 0xFC and a u32 length, followed by that many bytes. Composite members
 * always take 0xFC and hold their own head and body. The callbacks describe the value when
 * writing and build it when reading; this code knows no dictionary and no LOB storage.
 */
#ifndef OXI_UDT_SRLZ_H
#define OXI_UDT_SRLZ_H

#include "oxi_types.h"
#include "variant/var_variant.h"

COD_EXTERN_C_BEGIN

#define UDT_SRLZ_VERSION 161
#define UDT_SRLZ_CONV_BUF_SIZE 128
/* Deepest nesting the reader follows; deeper input is refused rather than exhausting the stack. */
#define UDT_SRLZ_MAX_DEPTH 256

typedef struct StCsUdtSrlzHead {
    CodUint8 type;    /* 36 objects and records, 37 arrays, 38 tables */
    CodUint8 version; /* UDT_SRLZ_VERSION */
} CsUdtSrlzHead;

typedef struct StCsUdtSrlzrCtx CsUdtSrlzrCtx;
typedef struct StCsUdtDesrlzrCtx CsUdtDesrlzrCtx;

typedef struct StCsUdtSrlzrProc {
    /* The type id, member count and nullness of a composite value. */
    CodResult (*getProperty)(Variant* v, CodUint64* toid, CodUint32* memCount, CodBool* isNull);
    /* Member index of v and its data type (0 is refused). */
    CodResult (*getMemberType)(Variant* v, CodUint32 index, Variant** member, CodUint8* type);
    /* The stored bytes of a scalar member; for LOB and NUMBER members bytes->data arrives at convBuf. */
    CodResult (*getScalarMemBytes)(Variant* member, CodBytes* bytes);
} CsUdtSrlzrProc;

/* Fills a writer's callback table. */
typedef void (*CsUdtSrlzrProcInit)(CsUdtSrlzrProc* procs);
/* Fails with 2014 unless need more bytes fit behind offset. */
typedef CodResult (*OxiUdtSrlzPrepare)(CsUdtSrlzrCtx* srlzr, CodUint32 need);

struct StCsUdtSrlzrCtx {
    CsUdtSrlzrProc procs;
    OxiUdtSrlzPrepare prepareSrlz;
    CodUint8* buf;
    CodUint32 maxLen; /* room of buf */
    CodUint32 offset; /* write position */
    CodUint8 convBuf[UDT_SRLZ_CONV_BUF_SIZE];
};

typedef struct StCsUdtDesrlzrProc {
    /* Prepares v for a value of type id toid (all ones: a null value) and gives its handle. */
    CodResult (*udtInit)(CsUdtDesrlzrCtx* desrlzr, CodUint64 toid, CodUint8 type, Variant* v, CodPointer* udt);
    /* A new composite member value. */
    CodResult (*udtAlloc)(CsUdtDesrlzrCtx* desrlzr, Variant** member);
    /* A scalar member value of type from its bytes (size 0: null). */
    CodResult (*getScalarMemV)(CsUdtDesrlzrCtx* desrlzr, CodBytes* bytes, CodUint8 type, Variant** value);
    /* Appends member to the value whose handle udtInit gave. */
    CodResult (*addMember)(CsUdtDesrlzrCtx* desrlzr, CodPointer parent, Variant* member);
    /* The data type of member index of type toid. */
    CodResult (*getMemType)(CsUdtDesrlzrCtx* desrlzr, CodUint64 toid, CodUint32 index, CodUint8* type);
} CsUdtDesrlzrProc;

/* Fills a reader's callback table. */
typedef void (*CsUdtDesrlzrProcInit)(CsUdtDesrlzrProc* procs);

struct StCsUdtDesrlzrCtx {
    CsUdtDesrlzrProc procs;
    CodPointer memOwner;
    CodPointer superUdt; /* handle of the enclosing value; null at the top */
    const CodUint8* data;
    CodUint32 size;
    CodUint32 offset; /* read position */
};

/*
 * Writes the storage form of v of data type type (36, 37, 38 or 247) into buf; srlzLen gets its
 * length. 2014 when it does not fit (every write keeps a margin, see the layout's sizes), 4229
 * for another type or a member type 0, or the callbacks' errors.
 */
OXI_EXPORT CodResult oxiUdtSerialize(Variant* v, CodUint8* buf, CodUint32 maxSize, CsUdtSrlzrProcInit initProcs,
                                     CodUint8 type, CodUint32* srlzLen);
/*
 * Reads a storage form into v with owner as memory owner; empty bytes do nothing. 4229 for a
 * wrong version or type byte, a malformed item, an item or count running past the input, an empty
 * composite member or nesting beyond UDT_SRLZ_MAX_DEPTH; or the callbacks' errors.
 */
OXI_EXPORT CodResult oxiUdtDeserialize(const CodBytes* bytes, CodPointer owner, CsUdtDesrlzrProcInit initProcs,
                                       Variant* v);
OXI_EXPORT CodPointer oxiUdtDesrlzrGetOwner(const CsUdtDesrlzrCtx* desrlzr);
OXI_EXPORT CodPointer oxiUdtDesrlzrGetSuperUdt(const CsUdtDesrlzrCtx* desrlzr);

COD_EXTERN_C_END

#endif /* OXI_UDT_SRLZ_H */
