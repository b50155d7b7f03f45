/*
 * oxi_cs_udt_srlz.h
 *    The client-server form of user-defined-type values (objects, collections, PL records): one
 *    byte stream carried in a BLOB value, its writer and its two readers.
 *
 * Stream, every multi-byte field in the writer's byte order: a 2-byte row head (row type in bits
 * 0-3), 16 bytes of properties (member count u32, type version u32, type id u64), then the
 * members. A member is 0xFF (null); a nested value as a length (one byte below 251, 0xFB and u16,
 * 0xFC and u32) and its own stream; a LOB as the bytes the host prepared; any other value as
 * 0x00 (null) or a length (one byte up to 252, 0xFD and u16) and its stored bytes. Dictionaries,
 * memory, the work stack and LOB storage belong to the host and are reached through the callback
 * tables.
 */
#ifndef OXI_CS_UDT_SRLZ_H
#define OXI_CS_UDT_SRLZ_H

#include "oxi_types.h"
#include "lock/oxi_spinlock.h"
#include "variant/var_variant.h"

COD_EXTERN_C_BEGIN

#define CS_UDT_WORK_BUF_SIZE 8192
#define CS_UDT_PROPERTY_SIZE 16
#define CS_UDT_LOB_HEAD_SIZE 40
#define CS_UDT_NUMBER_BUF_SIZE 20
/* Deepest nesting the readers follow; deeper input is refused rather than exhausting the stack. */
#define CS_UDT_MAX_DEPTH 256

typedef enum EnCsUdtRowType {
    CS_UDT_ROW_OBJECT = 0, /* objects and records */
    CS_UDT_ROW_ARRAY = 1,
    CS_UDT_ROW_TABLE = 2,
} EnCsUdtRowType;

/* Bits 0-3 the row type, bit 4 isFinal (written 0), the rest 0. */
typedef struct StCsUdtRowHead {
    CodUint16 word;
} CsUdtRowHead;

typedef struct StCsUdtInfo {
    CodUint32 memCount;
    CodUint32 version;
    CodUint64 toid;
    CodBool isNull;
} CsUdtInfo;

/* The host's blocks holding one LOB value. */
typedef struct StVmCacheList {
    CodUint32 vmStart;
    CodUint32 vmEnd;
    CodUint32 count;
    SpinLock lock;
} VmCacheList;

/* The temporary coupon behind a LOB head: 20 + 20 bytes. */
typedef struct StTempLobCoupon {
    VarLobHead head;
    CodUint32 vmBlockCount;
    CodUint32 firstVmBlock;
    CodUint32 lastVmBlock;
    CodUint32 cacheId;
    CodUint32 remainingSize;
} TempLobCoupon;

typedef struct StOxiCsUdtSrlzrProc {
    CodResult (*getProperty)(CodPointer cb, Variant* value, CsUdtInfo* info);
    CodResult (*stackPush)(CodPointer cb, CodUint32 size, CodPointer* buf);
    void (*stackPop)(CodPointer cb);
    void (*freeCacheList)(CodPointer cb, VmCacheList* list);
    /* Appends bytes to lob, keeping its blocks in list and its coupon up to date. */
    CodResult (*appendBytes)(CodPointer cb, VmCacheList* list, const CodBytes* bytes, Variant* lob);
    CodResult (*append)(CodPointer cb, VmCacheList* list, Variant* srcLob, Variant* dstLob);
    CodResult (*varLobGetLengthb)(CodPointer cb, Variant* lob, CodUint64* length);
    CodUint16 (*getEndPoint)(void);
    CodResult (*moveVmList)(CodPointer cb, VmCacheList* list, CodUint32 vmStart, CodUint32 vmEnd,
                            CodUint32 vmBlockCount);
    /* A buffer for one LOB member, popped with stackPop. */
    CodResult (*pushLobBuf)(CodPointer cb, CodPointer* buf, CodUint32* size);
    /* Writes the member's form into buf; size in: room, out: bytes written. */
    CodResult (*prepareLobData)(CodPointer cb, Variant* lobValue, CodPointer buf, CodUint32* size);
} OxiCsUdtSrlzrProc;

typedef void (*OxiCsUdtSrlzrProcInit)(OxiCsUdtSrlzrProc* procs);

typedef struct StOxiCsUdtSrlzrCtx {
    CodPointer cb; /* the caller's statement, passed to every callback */
    OxiCsUdtSrlzrProc procs;
    CodUint8* buf;
    CodUint32 maxLen; /* CS_UDT_WORK_BUF_SIZE */
    CodUint32 offset; /* write position in buf */
    VmCacheList vmList;
    Variant varLob; /* BLOB whose value points at lobHead; the output on success */
    CodUint8 lobHead[CS_UDT_LOB_HEAD_SIZE];
    CodUint8 numberBuf[CS_UDT_NUMBER_BUF_SIZE];
} OxiCsUdtSrlzrCtx;

typedef struct StOxiCsUdtDesrlzrProc {
    CodResult (*openDictByFather)(CodPointer stmt, CodPointer fatherDict, CodUint64 toid, CodPointer* dict);
    void (*closeUdtDict)(CodPointer dict);
    /* Up to size bytes at offset of lob into buf; read gets the count. */
    CodResult (*readVarLob)(CodPointer stmt, Variant* lob, CodUint32 offset, CodUint32 size, CodPointer buf,
                            CodUint32* read);
    /* Member index's type; element 0 of a collection. */
    CodResult (*getMemType)(CodPointer dict, CodUint32 index, CodUint8* type);
    CodResult (*getVarEnv)(CodPointer stmt, VariantEnv** varEnv);
    CodResult (*getUdtDef)(CodPointer dict, CodPointer* udtDef);
    CodResult (*getArrayLimit)(CodPointer dict, CodUint32* limit);
    CodResult (*setVarLobByLocator)(CodPointer stmt, Variant* value, CodBytes* bytes);
    CodResult (*getSoUdtDef)(CodPointer dict, CodPointer* udtDef); /* not called here */
    CodResult (*getMemCount)(CodPointer dict, CodUint32* count);
    CodResult (*checkMemberCount)(CodUint32 count);
} OxiCsUdtDesrlzrProc;

typedef void (*OxiCsUdtDesrlzrProcInit)(OxiCsUdtDesrlzrProc* procs);

typedef struct StOxiCsUdtDesrlzrCtx {
    OxiCsUdtDesrlzrProc procs;
    VariantEnv* varEnv;
    CodPointer memOwner;
    AllocMem allocMem;
    CodPointer stmt;
    const CodUint8* row; /* the bytes when they are in memory */
    Variant* vLob;       /* the LOB when they are not */
    CodUint32 offset;    /* read position */
    CodUint32 size;      /* end of the bytes */
    CodPointer fatherUdtDict;
    CodPointer curUdtDict;
    CodBool asLob;
} OxiCsUdtDesrlzrCtx;

/*
 * Writes v (type 36, 37, 38 or 247) into a new BLOB, srlzr->varLob, whose blocks go to the
 * statement (moveVmList). 4229 for another type, or the callbacks' errors; every work buffer is
 * popped either way.
 */
OXI_EXPORT CodResult oxiCsUdtSerialize(OxiCsUdtSrlzrCtx* srlzr, CodPointer stmt, Variant* v,
                                       OxiCsUdtSrlzrProcInit initProcs);
/*
 * Reads an object from srcV (a LOB, from byte 4 with headInData else 2; or bytes in memory, from
 * byte 2) into the VarRecord of dstV. 4229 for a member count differing from the dictionary's or
 * input that runs short; 4 for a member type without an attach procedure; 2 for one above 40.
 */
OXI_EXPORT CodResult oxiCsUdtObjectDeserialize(CodPointer stmt, AllocMem allocMem, CodPointer memOwner,
                                               OxiCsUdtDesrlzrProcInit initProcs, Variant* srcV, Variant* dstV,
                                               CodBool headInData);
/* The same for a collection into the VarVarray of dstV. */
OXI_EXPORT CodResult oxiCsUdtArrayDeserialize(CodPointer stmt, AllocMem allocMem, CodPointer memOwner,
                                              OxiCsUdtDesrlzrProcInit initProcs, Variant* srcV, Variant* dstV,
                                              CodBool headInData);

COD_EXTERN_C_END

#endif /* OXI_CS_UDT_SRLZ_H */
