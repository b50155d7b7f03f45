/*
 * oxi_zoron_reader.h
 *    Readers of zoron documents in place: the document handle, bounded views of one value, objects
 *    by key, arrays by index, lazy values and iterators.
 *
 * Every read is bounded by the view it starts from: damaged bytes give 702 (out of bounds), 701
 * (invalid tag), 703 (another type than asked), 707 (varint) or 717 (number longer than 20
 * bytes), never a read outside the view. Readers trust key order: in an object whose offset table
 * is not sorted, keys may be missed (zoronCheckData refuses such documents). Strings and binaries
 * come back as views into the document; nothing is allocated. Outputs are meaningful only on
 * success. Views stay valid as long as the document's bytes.
 */
#ifndef OXI_ZORON_READER_H
#define OXI_ZORON_READER_H

#include "zoron/oxi_zoron.h"

COD_EXTERN_C_BEGIN

/* ---- document handle ---- */

/* No owner, no bytes. */
OXI_EXPORT void zoronInit(Zoron* doc);
/* A handle over data; owner (may be null) frees the bytes in zoronFree. */
OXI_EXPORT Zoron zoronNew(CodMemAlloc* owner, ZoronData data);
/* Frees owned bytes through the owner and clears the handle; a borrowing handle is left alone. */
OXI_EXPORT void zoronFree(Zoron* doc);
OXI_EXPORT const CodUint8* zoronGetDataPtr(const Zoron* doc);
OXI_EXPORT CodUint32 zoronGetDataLength(const Zoron* doc);
/* The root's tag; 702 on an empty document, 701 for an invalid tag. */
OXI_EXPORT CodResult zoronGetType(const Zoron* doc, ZoronType* type);
/* Whether the root's tag is type (not validated); 702 on an empty document. */
OXI_EXPORT CodResult zoronCheckType(const Zoron* doc, ZoronType type, CodBool* isType);
OXI_EXPORT CodResult zoronIsNull(const Zoron* doc, CodBool* isNull);
/* The root value. */
OXI_EXPORT CodResult zoronGetValue(const Zoron* doc, ZoronValue* value);

/*
 * Typed getters of the root. The checked ones fail with 702 on an empty document, 701 for an
 * invalid tag and 703 for another type; the Unchecked ones read the payload at position 1 as
 * their type requires, whatever the tag.
 */
OXI_EXPORT CodResult zoronGetObject(const Zoron* doc, ZoronObject* out);
OXI_EXPORT CodResult zoronGetArray(const Zoron* doc, ZoronArray* out);
OXI_EXPORT CodResult zoronGetString(const Zoron* doc, CodText* out);
OXI_EXPORT CodResult zoronGetBool(const Zoron* doc, CodBool* out);
OXI_EXPORT CodResult zoronGetTinyint(const Zoron* doc, CodInt8* out);
OXI_EXPORT CodResult zoronGetSmallint(const Zoron* doc, CodInt16* out);
OXI_EXPORT CodResult zoronGetInteger(const Zoron* doc, CodInt32* out);
OXI_EXPORT CodResult zoronGetBigint(const Zoron* doc, CodInt64* out);
OXI_EXPORT CodResult zoronGetFloat(const Zoron* doc, CodFloat* out);
OXI_EXPORT CodResult zoronGetDouble(const Zoron* doc, CodDouble* out);
OXI_EXPORT CodResult zoronGetTimestamp(const Zoron* doc, CodDate* out);
OXI_EXPORT CodResult zoronGetDate(const Zoron* doc, CodDate* out);
OXI_EXPORT CodResult zoronGetTime(const Zoron* doc, CodShortTime* out);
OXI_EXPORT CodResult zoronGetBinary(const Zoron* doc, CodBytes* out);
OXI_EXPORT CodResult zoronGetNumber(const Zoron* doc, CodNumber* out);
OXI_EXPORT CodResult zoronGetObjectUnchecked(const Zoron* doc, ZoronObject* out);
OXI_EXPORT CodResult zoronGetArrayUnchecked(const Zoron* doc, ZoronArray* out);
OXI_EXPORT CodResult zoronGetStringUnchecked(const Zoron* doc, CodText* out);
OXI_EXPORT CodResult zoronGetBoolUnchecked(const Zoron* doc, CodBool* out);
OXI_EXPORT CodResult zoronGetTinyintUnchecked(const Zoron* doc, CodInt8* out);
OXI_EXPORT CodResult zoronGetSmallintUnchecked(const Zoron* doc, CodInt16* out);
OXI_EXPORT CodResult zoronGetIntegerUnchecked(const Zoron* doc, CodInt32* out);
OXI_EXPORT CodResult zoronGetBigintUnchecked(const Zoron* doc, CodInt64* out);
OXI_EXPORT CodResult zoronGetFloatUnchecked(const Zoron* doc, CodFloat* out);
OXI_EXPORT CodResult zoronGetDoubleUnchecked(const Zoron* doc, CodDouble* out);
OXI_EXPORT CodResult zoronGetTimestampUnchecked(const Zoron* doc, CodDate* out);
OXI_EXPORT CodResult zoronGetDateUnchecked(const Zoron* doc, CodDate* out);
OXI_EXPORT CodResult zoronGetTimeUnchecked(const Zoron* doc, CodShortTime* out);
OXI_EXPORT CodResult zoronGetBinaryUnchecked(const Zoron* doc, CodBytes* out);
OXI_EXPORT CodResult zoronGetNumberUnchecked(const Zoron* doc, CodNumber* out);

/* ---- bounded views of one value (index is a byte position inside data) ---- */

OXI_EXPORT ZoronData zoronDataNew(const CodUint8* ptr, CodUint32 len, CodUint32 aux);
/* The object or array whose size field is at index (just after the tag). */
OXI_EXPORT CodResult zoronDataReadObject(const ZoronData* data, CodUint32 index, ZoronObject* object);
OXI_EXPORT CodResult zoronDataReadArray(const ZoronData* data, CodUint32 index, ZoronArray* array);
/* The string or binary whose varint is at index; dataLengthLen (may be null) gets the varint's bytes. */
OXI_EXPORT CodResult zoronDataReadString(const ZoronData* data, CodUint32 index, CodText* string,
                                         CodUint32* dataLengthLen);
OXI_EXPORT CodResult zoronDataReadBinary(const ZoronData* data, CodUint32 index, CodBytes* binary,
                                         CodUint32* dataLengthLen);
/* The value whose tag is at index. */
OXI_EXPORT CodResult zoronDataReadValue(const ZoronData* data, CodUint32 index, ZoronValue* value);
/* A plain lazy value from the tag at index to the end of data. */
OXI_EXPORT CodResult zoronDataReadLazyValue(const ZoronData* data, CodUint32 index, ZoronLazyValue* lazyValue);

/* ---- objects: a missing key is no error (found false, nothing written) ---- */

OXI_EXPORT CodUint32 zoronObjectGetDataLength(const ZoronObject* object);
OXI_EXPORT CodUint16 zoronObjectGetElementCount(const ZoronObject* object);
/*
 * Binary search of the offset table; the member's tag is at *valueTypeIndex. A key longer than
 * 65535 bytes cannot be stored: it is never found (and never cut to 16 bits).
 */
OXI_EXPORT CodResult zoronObjectFindKey(const ZoronObject* object, const CodText* key, CodBool* found,
                                        CodUint32* valueTypeIndex);
/* The key record at keyOffset (a value of the offset table) and the position of its member's tag. */
OXI_EXPORT CodResult zoronObjectReadKey(const ZoronObject* object, CodUint32 keyOffset, CodText* key,
                                        CodUint32* valueTypeIndex);
/* Finds key, checks its tag (703, 701) and gives the position of its payload. */
OXI_EXPORT CodResult zoronObjectCheckTypeAndGetValueIndex(const ZoronObject* object, const CodText* key,
                                                          ZoronType type, CodBool* found, CodUint32* valueIndex);
OXI_EXPORT CodResult zoronObjectContainsKey(const ZoronObject* object, const CodText* key, CodBool* found);
OXI_EXPORT CodResult zoronObjectGetValue(const ZoronObject* object, const CodText* key, CodBool* found,
                                         ZoronValue* value);
/* A plain lazy value of the member; an empty one (type 0) when the key is missing. */
OXI_EXPORT CodResult zoronObjectGetLazyValue(const ZoronObject* object, const CodText* key, CodBool* found,
                                             ZoronLazyValue* lazyChild);
/* The member at index in key order; 702 at or past the count. */
OXI_EXPORT CodResult zoronObjectGetNthLazyValue(const ZoronObject* object, CodUint16 index,
                                                ZoronLazyValue* lazyChild);
OXI_EXPORT CodResult zoronObjectGetType(const ZoronObject* object, const CodText* key, CodBool* found,
                                        ZoronType* type);
OXI_EXPORT CodResult zoronObjectCheckType(const ZoronObject* object, const CodText* key, ZoronType type,
                                          CodBool* found, CodBool* isType);
OXI_EXPORT CodResult zoronObjectIsNull(const ZoronObject* object, const CodText* key, CodBool* found,
                                       CodBool* isNull);
/* Typed member getters: 703 for a member of another type. */
OXI_EXPORT CodResult zoronObjectGetObject(const ZoronObject* object, const CodText* key, CodBool* found,
                                          ZoronObject* out);
OXI_EXPORT CodResult zoronObjectGetArray(const ZoronObject* object, const CodText* key, CodBool* found,
                                         ZoronArray* out);
OXI_EXPORT CodResult zoronObjectGetString(const ZoronObject* object, const CodText* key, CodBool* found,
                                          CodText* out);
OXI_EXPORT CodResult zoronObjectGetBool(const ZoronObject* object, const CodText* key, CodBool* found,
                                        CodBool* out);
OXI_EXPORT CodResult zoronObjectGetTinyint(const ZoronObject* object, const CodText* key, CodBool* found,
                                           CodInt8* out);
OXI_EXPORT CodResult zoronObjectGetSmallint(const ZoronObject* object, const CodText* key, CodBool* found,
                                            CodInt16* out);
OXI_EXPORT CodResult zoronObjectGetInteger(const ZoronObject* object, const CodText* key, CodBool* found,
                                           CodInt32* out);
OXI_EXPORT CodResult zoronObjectGetBigint(const ZoronObject* object, const CodText* key, CodBool* found,
                                          CodInt64* out);
OXI_EXPORT CodResult zoronObjectGetFloat(const ZoronObject* object, const CodText* key, CodBool* found,
                                         CodFloat* out);
OXI_EXPORT CodResult zoronObjectGetDouble(const ZoronObject* object, const CodText* key, CodBool* found,
                                          CodDouble* out);
OXI_EXPORT CodResult zoronObjectGetTimestamp(const ZoronObject* object, const CodText* key, CodBool* found,
                                             CodDate* out);
OXI_EXPORT CodResult zoronObjectGetDate(const ZoronObject* object, const CodText* key, CodBool* found,
                                        CodDate* out);
OXI_EXPORT CodResult zoronObjectGetTime(const ZoronObject* object, const CodText* key, CodBool* found,
                                        CodShortTime* out);
OXI_EXPORT CodResult zoronObjectGetBinary(const ZoronObject* object, const CodText* key, CodBool* found,
                                          CodBytes* out);
OXI_EXPORT CodResult zoronObjectGetNumber(const ZoronObject* object, const CodText* key, CodBool* found,
                                          CodNumber* out);

/* Iteration in key order; a Next call reports false (and succeeds) once the members are used up. */
OXI_EXPORT ZoronObjectIter zoronObjectIterNew(const ZoronObject* object);
OXI_EXPORT CodBool zoronObjectIterHasNext(const ZoronObjectIter* iter);
OXI_EXPORT CodResult zoronObjectIterNextEntry(ZoronObjectIter* iter, CodBool* hasEntry, CodText* key,
                                              ZoronValue* value);
OXI_EXPORT CodResult zoronObjectIterNextKey(ZoronObjectIter* iter, CodBool* hasKey, CodText* key);
OXI_EXPORT CodResult zoronObjectIterNextValue(ZoronObjectIter* iter, CodBool* hasValue, ZoronValue* value);
OXI_EXPORT CodResult zoronObjectIterNextKeyAndLazyValue(ZoronObjectIter* iter, CodBool* hasValue, CodText* key,
                                                        ZoronLazyValue* lazyValue);

/* ---- arrays: an index outside 0 to count - 1 fails with 702 before anything is read ---- */

OXI_EXPORT CodUint32 zoronArrayGetDataLength(const ZoronArray* array);
OXI_EXPORT CodUint16 zoronArrayGetElementCount(const ZoronArray* array);
/* The entry's tag (701 when invalid) and word. */
OXI_EXPORT CodResult zoronArrayGetValueEntry(const ZoronArray* array, CodInt32 index, ZoronType* type,
                                             CodUint32* word);
OXI_EXPORT CodResult zoronArrayGetType(const ZoronArray* array, CodInt32 index, ZoronType* type);
OXI_EXPORT CodResult zoronArrayCheckType(const ZoronArray* array, CodInt32 index, ZoronType type, CodBool* isType);
OXI_EXPORT CodResult zoronArrayIsNull(const ZoronArray* array, CodInt32 index, CodBool* isNull);
OXI_EXPORT CodResult zoronArrayGetValue(const ZoronArray* array, CodInt32 index, ZoronValue* value);
/* An array-member lazy value made from the entry alone. */
OXI_EXPORT CodResult zoronArrayGetLazyValue(const ZoronArray* array, CodUint32 index, ZoronLazyValue* lazyChild);
/* Typed element getters: 703 for an element of another type. */
OXI_EXPORT CodResult zoronArrayGetObject(const ZoronArray* array, CodInt32 index, ZoronObject* out);
OXI_EXPORT CodResult zoronArrayGetArray(const ZoronArray* array, CodInt32 index, ZoronArray* out);
OXI_EXPORT CodResult zoronArrayGetString(const ZoronArray* array, CodInt32 index, CodText* out);
OXI_EXPORT CodResult zoronArrayGetBool(const ZoronArray* array, CodInt32 index, CodBool* out);
OXI_EXPORT CodResult zoronArrayGetTinyint(const ZoronArray* array, CodInt32 index, CodInt8* out);
OXI_EXPORT CodResult zoronArrayGetSmallint(const ZoronArray* array, CodInt32 index, CodInt16* out);
OXI_EXPORT CodResult zoronArrayGetInteger(const ZoronArray* array, CodInt32 index, CodInt32* out);
OXI_EXPORT CodResult zoronArrayGetBigint(const ZoronArray* array, CodInt32 index, CodInt64* out);
OXI_EXPORT CodResult zoronArrayGetFloat(const ZoronArray* array, CodInt32 index, CodFloat* out);
OXI_EXPORT CodResult zoronArrayGetDouble(const ZoronArray* array, CodInt32 index, CodDouble* out);
OXI_EXPORT CodResult zoronArrayGetTimestamp(const ZoronArray* array, CodInt32 index, CodDate* out);
OXI_EXPORT CodResult zoronArrayGetDate(const ZoronArray* array, CodInt32 index, CodDate* out);
OXI_EXPORT CodResult zoronArrayGetTime(const ZoronArray* array, CodInt32 index, CodShortTime* out);
OXI_EXPORT CodResult zoronArrayGetBinary(const ZoronArray* array, CodInt32 index, CodBytes* out);
OXI_EXPORT CodResult zoronArrayGetNumber(const ZoronArray* array, CodInt32 index, CodNumber* out);

OXI_EXPORT ZoronArrayIter zoronArrayIterNew(const ZoronArray* array);
OXI_EXPORT CodBool zoronArrayIterHasNext(const ZoronArrayIter* iter);
OXI_EXPORT CodResult zoronArrayIterNextValue(ZoronArrayIter* iter, CodBool* hasEntry, ZoronValue* value);
OXI_EXPORT CodResult zoronArrayIterNextLazyValue(ZoronArrayIter* iter, CodBool* hasEntry, ZoronLazyValue* lazyValue);

/*
 * ---- lazy values: callers pick the getter from the lazy value's type ----
 * An array member of an inline type gives the value from its word; any other lazy value is read
 * from its tag on, within its view (703 for another type).
 */
OXI_EXPORT CodResult zoronLazyGetObject(const ZoronLazyValue* lazyValue, ZoronObject* out);
OXI_EXPORT CodResult zoronLazyGetArray(const ZoronLazyValue* lazyValue, ZoronArray* out);
OXI_EXPORT CodResult zoronLazyGetString(const ZoronLazyValue* lazyValue, CodText* out);
OXI_EXPORT CodResult zoronLazyGetNumber(const ZoronLazyValue* lazyValue, CodNumber* out);
OXI_EXPORT CodResult zoronLazyGetBool(const ZoronLazyValue* lazyValue, CodBool* out);
OXI_EXPORT CodResult zoronLazyGetTinyint(const ZoronLazyValue* lazyValue, CodInt8* out);
OXI_EXPORT CodResult zoronLazyGetSmallint(const ZoronLazyValue* lazyValue, CodInt16* out);
OXI_EXPORT CodResult zoronLazyGetInteger(const ZoronLazyValue* lazyValue, CodInt32* out);
OXI_EXPORT CodResult zoronLazyGetBigint(const ZoronLazyValue* lazyValue, CodInt64* out);
OXI_EXPORT CodResult zoronLazyGetFloat(const ZoronLazyValue* lazyValue, CodFloat* out);
OXI_EXPORT CodResult zoronLazyGetDouble(const ZoronLazyValue* lazyValue, CodDouble* out);
OXI_EXPORT CodResult zoronLazyGetBinary(const ZoronLazyValue* lazyValue, CodBytes* out);
OXI_EXPORT CodResult zoronLazyGetTimestamp(const ZoronLazyValue* lazyValue, CodDate* out);
OXI_EXPORT CodResult zoronLazyGetDate(const ZoronLazyValue* lazyValue, CodDate* out);
OXI_EXPORT CodResult zoronLazyGetTime(const ZoronLazyValue* lazyValue, CodShortTime* out);

COD_EXTERN_C_END

#endif /* OXI_ZORON_READER_H */
