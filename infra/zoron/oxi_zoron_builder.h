/*
 * oxi_zoron_builder.h
 *    Builders of zoron documents in one forward pass: scalar documents in one call, objects and
 *    arrays whose member count is declared up front, nested builders writing into the outermost
 *    builder's buffer, and size fields patched when a builder finishes.
 *
 * Calling order for one container: create (or open through the parent's PushObject/PushArray),
 * exactly elementCount pushes, finish. Only the innermost open builder of a family may push or
 * finish (711 otherwise). After any failed push the family may only be freed: the caller frees
 * the outermost builder on every path. Keys longer than 65535 bytes are refused (3), never cut.
 */
#ifndef OXI_ZORON_BUILDER_H
#define OXI_ZORON_BUILDER_H

#include "zoron/oxi_zoron.h"

COD_EXTERN_C_BEGIN

/* Nesting record: current 1 for the outermost builder (0 in a blank record); total counts the
 * open builders of the family in the outermost one (value) and refers to that count in every
 * nested one (ptr). */
typedef struct StZoronDepth {
    CodUint32 current;
    union {
        CodUint32 value;
        CodUint32* ptr;
    } total;
} ZoronDepth;

typedef struct StZoronObjectBuilder {
    ZoronBuf bufOwned;
    ZoronBuf* buf;
    CodUint16 elementCount;
    CodUint16 kvCount;
    CodBool keySorted;
    CodUint32 startPos;
    CodUint32 keyOffsetPos;
    ZoronDepth depth;
} ZoronObjectBuilder;

typedef struct StZoronArrayBuilder {
    ZoronBuf bufOwned;
    ZoronBuf* buf;
    CodUint16 elementCount;
    CodUint16 valueCount;
    CodUint32 startPos;
    CodUint32 valueEntryPos;
    ZoronDepth depth;
} ZoronArrayBuilder;

/* ---- scalar documents: a buffer of the exact size moved into doc ---- */

OXI_EXPORT CodResult zoronBuildScalarString(CodMemAlloc* owner, const CodText* value, Zoron* doc);
OXI_EXPORT CodResult zoronBuildScalarBinary(CodMemAlloc* owner, const CodBytes* value, Zoron* doc);
OXI_EXPORT CodResult zoronBuildScalarNumber(CodMemAlloc* owner, const CodNumber* value, Zoron* doc);
OXI_EXPORT CodResult zoronBuildScalarBool(CodMemAlloc* owner, CodBool value, Zoron* doc);
OXI_EXPORT CodResult zoronBuildScalarTinyint(CodMemAlloc* owner, CodInt8 value, Zoron* doc);
OXI_EXPORT CodResult zoronBuildScalarSmallint(CodMemAlloc* owner, CodInt16 value, Zoron* doc);
OXI_EXPORT CodResult zoronBuildScalarInteger(CodMemAlloc* owner, CodInt32 value, Zoron* doc);
OXI_EXPORT CodResult zoronBuildScalarFloat(CodMemAlloc* owner, CodFloat value, Zoron* doc);
OXI_EXPORT CodResult zoronBuildScalarBigint(CodMemAlloc* owner, CodInt64 value, Zoron* doc);
OXI_EXPORT CodResult zoronBuildScalarDouble(CodMemAlloc* owner, CodDouble value, Zoron* doc);
OXI_EXPORT CodResult zoronBuildScalarTimestamp(CodMemAlloc* owner, CodDate value, Zoron* doc);
OXI_EXPORT CodResult zoronBuildScalarDate(CodMemAlloc* owner, CodDate value, Zoron* doc);
OXI_EXPORT CodResult zoronBuildScalarTime(CodMemAlloc* owner, CodShortTime value, Zoron* doc);
OXI_EXPORT CodResult zoronBuildScalarNull(CodMemAlloc* owner, Zoron* doc);

/* ---- objects ---- */

/* An outermost builder on a new buffer of owner; initialSize 0 means 128. */
OXI_EXPORT CodResult zoronObjectBuilderCreate(CodMemAlloc* owner, CodUint16 elementCount, CodBool keySorted,
                                              CodUint32 initialSize, ZoronObjectBuilder* objBuilder);
/* Writes the header at the end of buf: a blank depth makes an outermost builder that takes buf
 * over, a parent's depth a nested builder on the parent's buffer. */
OXI_EXPORT CodResult zoronObjectBuilderNew(ZoronBuf* buf, CodUint16 elementCount, CodBool keySorted,
                                           CodUint32 initialSize, ZoronDepth* depth, ZoronObjectBuilder* objBuilder);
OXI_EXPORT CodResult zoronObjectBuilderPushString(ZoronObjectBuilder* b, const CodText* key, const CodText* value);
OXI_EXPORT CodResult zoronObjectBuilderPushBinary(ZoronObjectBuilder* b, const CodText* key, const CodBytes* value);
OXI_EXPORT CodResult zoronObjectBuilderPushNumber(ZoronObjectBuilder* b, const CodText* key, const CodNumber* value);
OXI_EXPORT CodResult zoronObjectBuilderPushBool(ZoronObjectBuilder* b, const CodText* key, CodBool value);
OXI_EXPORT CodResult zoronObjectBuilderPushTinyint(ZoronObjectBuilder* b, const CodText* key, CodInt8 value);
OXI_EXPORT CodResult zoronObjectBuilderPushSmallint(ZoronObjectBuilder* b, const CodText* key, CodInt16 value);
OXI_EXPORT CodResult zoronObjectBuilderPushInteger(ZoronObjectBuilder* b, const CodText* key, CodInt32 value);
OXI_EXPORT CodResult zoronObjectBuilderPushBigint(ZoronObjectBuilder* b, const CodText* key, CodInt64 value);
OXI_EXPORT CodResult zoronObjectBuilderPushFloat(ZoronObjectBuilder* b, const CodText* key, CodFloat value);
OXI_EXPORT CodResult zoronObjectBuilderPushDouble(ZoronObjectBuilder* b, const CodText* key, CodDouble value);
OXI_EXPORT CodResult zoronObjectBuilderPushTimestamp(ZoronObjectBuilder* b, const CodText* key, CodDate value);
OXI_EXPORT CodResult zoronObjectBuilderPushDate(ZoronObjectBuilder* b, const CodText* key, CodDate value);
OXI_EXPORT CodResult zoronObjectBuilderPushTime(ZoronObjectBuilder* b, const CodText* key, CodShortTime value);
OXI_EXPORT CodResult zoronObjectBuilderPushNull(ZoronObjectBuilder* b, const CodText* key);
/* A member whose value is written next through the nested builder. */
OXI_EXPORT CodResult zoronObjectBuilderPushObject(ZoronObjectBuilder* b, const CodText* key, CodUint16 elementCount,
                                                  CodBool keySorted, ZoronObjectBuilder* nestedObjBuilder);
OXI_EXPORT CodResult zoronObjectBuilderPushArray(ZoronObjectBuilder* b, const CodText* key, CodUint16 elementCount,
                                                 ZoronArrayBuilder* nestedArrBuilder);
/* A member copied byte for byte from a finished container. */
OXI_EXPORT CodResult zoronObjectBuilderPushFullObject(ZoronObjectBuilder* b, const CodText* key,
                                                      const ZoronObject* inner);
OXI_EXPORT CodResult zoronObjectBuilderPushFullArray(ZoronObjectBuilder* b, const CodText* key,
                                                     const ZoronArray* inner);
OXI_EXPORT CodResult zoronObjectBuilderPushLazyValue(ZoronObjectBuilder* b, const CodText* key,
                                                     const ZoronLazyValue* lazy);
/* The outermost builder moves its buffer into doc; a nested one gives doc a view (no owner)
 * that lasts until the family's buffer next grows. */
OXI_EXPORT CodResult zoronObjectBuilderFinish(ZoronObjectBuilder* b, Zoron* doc);
/* Frees the buffer of an outermost builder; nothing for a nested or finished one. */
OXI_EXPORT void zoronObjectBuilderFree(ZoronObjectBuilder* b);

/* ---- arrays ---- */

OXI_EXPORT CodResult zoronArrayBuilderCreate(CodMemAlloc* owner, CodUint16 elementCount, CodUint32 initialSize,
                                             ZoronArrayBuilder* arrBuilder);
OXI_EXPORT CodResult zoronArrayBuilderNew(ZoronBuf* buf, CodUint16 elementCount, CodUint32 initialSize,
                                          ZoronDepth* depth, ZoronArrayBuilder* arrBuilder);
OXI_EXPORT CodResult zoronArrayBuilderPushString(ZoronArrayBuilder* b, const CodText* value);
OXI_EXPORT CodResult zoronArrayBuilderPushBinary(ZoronArrayBuilder* b, const CodBytes* value);
OXI_EXPORT CodResult zoronArrayBuilderPushNumber(ZoronArrayBuilder* b, const CodNumber* value);
OXI_EXPORT CodResult zoronArrayBuilderPushBool(ZoronArrayBuilder* b, CodBool value);
OXI_EXPORT CodResult zoronArrayBuilderPushTinyint(ZoronArrayBuilder* b, CodInt8 value);
OXI_EXPORT CodResult zoronArrayBuilderPushSmallint(ZoronArrayBuilder* b, CodInt16 value);
OXI_EXPORT CodResult zoronArrayBuilderPushInteger(ZoronArrayBuilder* b, CodInt32 value);
OXI_EXPORT CodResult zoronArrayBuilderPushBigint(ZoronArrayBuilder* b, CodInt64 value);
OXI_EXPORT CodResult zoronArrayBuilderPushFloat(ZoronArrayBuilder* b, CodFloat value);
OXI_EXPORT CodResult zoronArrayBuilderPushDouble(ZoronArrayBuilder* b, CodDouble value);
OXI_EXPORT CodResult zoronArrayBuilderPushTimestamp(ZoronArrayBuilder* b, CodDate value);
OXI_EXPORT CodResult zoronArrayBuilderPushDate(ZoronArrayBuilder* b, CodDate value);
OXI_EXPORT CodResult zoronArrayBuilderPushTime(ZoronArrayBuilder* b, CodShortTime value);
OXI_EXPORT CodResult zoronArrayBuilderPushNull(ZoronArrayBuilder* b);
OXI_EXPORT CodResult zoronArrayBuilderPushArray(ZoronArrayBuilder* b, CodUint16 elementCount,
                                                ZoronArrayBuilder* nestedArrBuilder);
OXI_EXPORT CodResult zoronArrayBuilderPushObject(ZoronArrayBuilder* b, CodUint16 elementCount, CodBool keySorted,
                                                 ZoronObjectBuilder* nestedObjBuilder);
OXI_EXPORT CodResult zoronArrayBuilderPushFullArray(ZoronArrayBuilder* b, const ZoronArray* innerArray);
OXI_EXPORT CodResult zoronArrayBuilderPushFullObject(ZoronArrayBuilder* b, const ZoronObject* innerObj);
OXI_EXPORT CodResult zoronArrayBuilderPushLazyValue(ZoronArrayBuilder* b, const ZoronLazyValue* lazy);
OXI_EXPORT CodResult zoronArrayBuilderFinish(ZoronArrayBuilder* b, Zoron* doc);
OXI_EXPORT void zoronArrayBuilderFree(ZoronArrayBuilder* b);

COD_EXTERN_C_END

#endif /* OXI_ZORON_BUILDER_H */
