/*
 * oxi_zoron_builder.cpp
 *    The zoron builders: scalar documents, object and array builders on one shared buffer.
 */
#include "zoron/oxi_zoron_builder.h"

#include <algorithm>
#include <cstring>

#include "error/oxi_error_base.h"
#include "number/oxi_number_data.h"
#include "zoron/oxi_zoron_internal.h"
#include "zoron/oxi_zoron_reader.h"

namespace {

using zoron::load16;
using zoron::load32;

// The fields of a document stand at unaligned offsets, so they are copied with memcpy and not
// written through a CodUint16 pointer. The bytes keep the machine's own order, so the
// little-endian format needs a little-endian host.
inline void store16(CodUint8* p, CodUint16 v)
{
    std::memcpy(p, &v, sizeof(v));
}

// As store16, for the size field, the key offsets and the words of array entries.
inline void store32(CodUint8* p, CodUint32 v)
{
    std::memcpy(p, &v, sizeof(v));
}

/*
 * Room for n more bytes; where it is there already (the common case), without the call. The
 * capacity may pass the size limit, which the call then enforces.
 */
inline CodResult reserve(ZoronBuf* buf, CodUint32 n)
{
    // The sum is taken in 64 bits because len + n could wrap in 32 bits and then pass for a small
    // need.
    CodUint64 need = static_cast<CodUint64>(buf->len) + n;
    return need <= buf->capacity && need <= ZORON_MAX_SIZE ? 0 : zoronBufReserve(buf, n);
}

/*
 * Room for n more bytes for a push whose key or value may be read from the buffer itself (the
 * view a finished nested builder gives): a growth moves the bytes, so each pointer inside them is
 * found again at its offset. p1 and p2 may be null.
 */
inline CodResult reserveMoving(ZoronBuf* buf, CodUint32 n, const void** p1, const void** p2 = nullptr)
{
    CodUint64 need = static_cast<CodUint64>(buf->len) + n;
    if (need <= buf->capacity && need <= ZORON_MAX_SIZE) {
        return 0;  // the room is there already: nothing moves
    }
    // The old base and length are kept before the reserve, as afterwards buf->ptr may name another
    // block and the offsets could no longer be worked out.
    const CodUint8* old = buf->ptr;
    const CodUint32 len = buf->len;
    // Gives the offset plus one, so that 0 can mean "not in the buffer, leave the pointer alone".
    // A pointer 40 bytes into the buffer gives 41 and is later set to the new base + 40. Only the
    // written bytes count as inside, not the spare capacity behind them.
    auto offsetOf = [&](const void** p) -> size_t {
        const CodUint8* at = p == nullptr ? nullptr : static_cast<const CodUint8*>(*p);
        return old != nullptr && at != nullptr && at >= old && at < old + len ? static_cast<size_t>(at - old) + 1 : 0;
    };
    const size_t off1 = offsetOf(p1);
    const size_t off2 = offsetOf(p2);
    // On failure the buffer and the caller's pointers are all as they were, so the builder still
    // matches its bytes.
    if (zoronBufReserve(buf, n) != 0) {
        return -1;
    }
    if (off1 != 0) {
        *p1 = buf->ptr + off1 - 1;
    }
    if (off2 != 0) {
        *p2 = buf->ptr + off2 - 1;
    }
    return 0;
}

/* The open-builder count of a family, read through a nesting record (a blank one reads 0). */
inline CodUint32* familyCounter(ZoronDepth* depth)
{
    // The outermost builder has current 1 and holds the count itself in total.value; builders at
    // level 2 and deeper hold a pointer to that same field. A blank record has current 0 and
    // total.value 0. The union member to read is therefore chosen by current alone.
    return depth->current < 2 ? &depth->total.value : depth->total.ptr;
}

// A builder may write only while its own level equals the family's count of open builders. With an
// object at level 1 and a nested array at level 2 the count is 2, so the object is refused until
// the array is finished and the count is 1 again.
inline bool isInnermost(ZoronDepth* depth)
{
    return depth->current == *familyCounter(depth);
}

// Also what a push on a finished outermost builder gets: its level stays 1 while the count has
// gone back to 0.
CodResult innerUncompleted()
{
    COD_RAISE(ERR_CMM_ZORON_INNER_UNCOMPLETED, "inner builder is not finished");
    return -1;
}

// Refuses a push beyond the declared count. The offset or entry table was sized for that count
// when the container was opened, so one more slot would run into the records behind it.
CodResult reachesCount(CodUint16 elementCount)
{
    COD_RAISE(ERR_CMM_ZORON_REACHES_ELEMENT_COUNT, "the number of elements reaches the element count(%d)",
              static_cast<CodInt32>(elementCount));
    return -1;
}

// The record stores the key length in 16 bits, so a longer key could not be written without
// cutting its length.
CodResult keyTooLong()
{
    COD_RAISE(ERR_CMM_INVALID_PARAMETER, "invalid parameter, reason: %s", "zoron object key longer than 65535 bytes");
    return -1;
}

/*
 * Writes a container header at the end of buf and links the new builder into the family of
 * depth. Gives the count field's position and the position of the table.
 */
CodResult openContainer(ZoronBuf* buf, ZoronType tag, CodUint16 elementCount, CodUint32 entryWidth,
                        CodUint32 initialSize, ZoronDepth* parent, ZoronDepth* own, CodUint32* startPos)
{
    CodUint32* counter = familyCounter(parent);
    // The count is that of the containers already open, so the one with level 100 is still
    // accepted and level 101 is refused before anything is reserved or written.
    if (*counter >= ZORON_MAX_DEPTH) {
        COD_RAISE(ERR_CMM_ZORON_NESTING_TOO_DEEPLY, "nesting too deeply");
        return -1;
    }
    // At most 7 + 5 * 65535 = 327682, so the product cannot overflow. An object of 3 members takes
    // 7 + 4 * 3 = 19 bytes before its first record.
    CodUint32 header = ZORON_CONTAINER_HEADER_LEN + entryWidth * elementCount;
    // Exactly the room asked for: the buffer rounds its capacity itself, and a rounded request
    // would refuse a container that ends the document at its size limit.
    if (reserve(buf, std::max(header, initialSize)) != 0) {
        return -1;
    }
    // This address is taken after the reserve, which may have moved the buffer.
    CodUint8* at = buf->ptr + buf->len;
    at[0] = static_cast<CodUint8>(tag);
    // Bytes 1 to 4, the size field, stay unwritten until finishContainer knows the length. The
    // position given back is that of the count field, because offsets in the format are counted
    // from there.
    store16(at + 5, elementCount);
    *startPos = buf->len + 5;
    // The whole table is skipped at once, so records and values start behind it while its slots
    // are filled one by one. Finishing demands that the declared count was reached, so no slot is
    // left unwritten.
    buf->len += header;
    // A blank parent starts a new family, whose count lives in the new builder's own record.
    // Otherwise the shared count is raised and the new builder keeps a pointer to it. That pointer
    // leads into the outermost builder, which must therefore stay at its address while nested
    // builders are in use.
    if (parent->current == 0) {
        own->current = 1;
        own->total.value = 1;
    } else {
        (*counter)++;
        own->current = *counter;
        own->total.ptr = counter;
    }
    return 0;
}

/* Lowers the family count so that the parent is the innermost builder again. */
inline void closeContainer(ZoronDepth* depth)
{
    (*familyCounter(depth))--;
}

/*
 * Patches the size field; the outermost builder moves its buffer into doc, a nested one gives
 * doc a view of its bytes.
 */
CodResult finishContainer(ZoronBuf* buf, bool outermost, CodUint32 startPos, CodUint16 declared, CodUint16 pushed,
                          ZoronDepth* depth, Zoron* doc)
{
    // Both checks come before the first write, so a refused finish leaves the builder as it was,
    // and it can still take the elements that are lacking.
    if (!isInnermost(depth)) {
        return innerUncompleted();
    }
    if (pushed != declared) {
        COD_RAISE(ERR_CMM_ZORON_INCONSISTENT_ELEMENT_COUNT, "inconsistent element count, expected %d, actual %d",
                  static_cast<CodInt32>(declared), static_cast<CodInt32>(pushed));
        return -1;
    }
    // The size field lies 4 bytes before the count field and counts from the count field to the
    // end. An empty object at the start of a buffer has startPos 5 and len 7, so size is 2 and the
    // whole object is 2 + 5 = 7 bytes.
    store32(buf->ptr + startPos - 4, buf->len - startPos);
    closeContainer(depth);
    if (outermost) {
        // Ownership of the bytes goes to doc here, and the builder is left with an empty buffer.
        zoronBufMoveToZoron(buf, doc);
    } else {
        // The null owner marks borrowed bytes. The view points into the shared buffer, so it holds
        // only until the next growth moves that buffer; pushing it into a builder of the same
        // family is provided for by reserveMoving.
        doc->owner = nullptr;
        doc->data = ZoronData{buf->ptr + startPos - 5, buf->len - startPos + 5, declared};
    }
    return 0;
}

/*
 * Bytes of a payload pushed by value: its varint and its bytes, exactly, so that a document may
 * fill the size limit to the byte. One too long for a varint reserves the varint's limit and is
 * then refused by the push.
 */
inline CodUint32 countedSize(CodUint32 len)
{
    // Adding a varint to an unchecked length could wrap around 32 bits, while the limit leaves
    // ample space for the tag and key that callers add. The limit is also above ZORON_MAX_SIZE, so
    // a member or element this long already fails in the reserve, before its key or entry is
    // written.
    if (len > ZORON_MAX_VARINT_VALUE) {
        return ZORON_MAX_VARINT_VALUE;
    }
    // Each varint byte carries 7 bits of the length: 127 bytes of text need 1 + 127 = 128 bytes,
    // and 128 bytes of text need 2 + 128 = 130.
    CodUint32 varint = len < (1u << 7) ? 1 : len < (1u << 14) ? 2 : len < (1u << 21) ? 3 : 4;
    return varint + len;
}

/* A number's stored form, encoded before room is taken for it: the room is then exact. */
struct StoredNumber {
    CodUint8 bytes[ZORON_MAX_NUMBER_LEN];
    CodUint32 size;

    // The encoder writes straight into the bytes array of this record and reports the length
    // through out.size.
    explicit StoredNumber(const CodNumber* v)
    {
        CodBytes out{bytes, 0, 0};
        codEncodeNumber(v, &out);
        size = out.size;
    }
    /* tag, length byte and bytes */
    CodUint32 span() const { return 2 + size; }
};

/* ---- values appended at the end of the buffer (room reserved) ---- */

template <typename T>
inline void putFixed(ZoronBuf* buf, ZoronType tag, T v)
{
    // The value is copied behind the one-byte tag, where it is usually unaligned, hence memcpy.
    // The bytes written are sizeof(T), so T must be the exact stored type of the tag; callers with
    // a wider or narrower variable have to convert first.
    buf->ptr[buf->len] = static_cast<CodUint8>(tag);
    std::memcpy(buf->ptr + buf->len + 1, &v, sizeof(T));
    buf->len += 1 + sizeof(T);
}

// Writes the tag, then varint and bytes through the shared push.
inline CodResult putString(ZoronBuf* buf, const CodText* v)
{
    buf->ptr[buf->len++] = ZORON_TYPE_STRING;
    if (zoronBufPushString(buf, v) != 0) {
        // The tag is taken back, so a failed push does not leave a lone tag at the end of the
        // document.
        buf->len--;
        return -1;
    }
    return 0;
}

// The counterpart of putString for bytes, with the same withdrawal of the tag on failure.
inline CodResult putBinary(ZoronBuf* buf, const CodBytes* v)
{
    buf->ptr[buf->len++] = ZORON_TYPE_BINARY;
    if (zoronBufPushBinary(buf, v) != 0) {
        buf->len--;
        return -1;
    }
    return 0;
}

/* The bytes of a string or binary pushed into a container; the tag says which. */
struct Counted {
    ZoronType tag;
    // Untyped, so that its address can be handed to reserveMoving, which rewrites it when the
    // bytes lie in the buffer that grows.
    const void* data;
    CodUint32 len;
};

// Must run after the reserve, when c.data has been brought up to date. The casts only fit the
// pointer types of the two view records; the pushes take those views as const.
inline CodResult putCounted(ZoronBuf* buf, const Counted& c)
{
    if (c.tag == ZORON_TYPE_STRING) {
        CodText t{static_cast<CodChar*>(const_cast<void*>(c.data)), c.len, 0};
        return putString(buf, &t);
    }
    CodBytes v{static_cast<CodUint8*>(const_cast<void*>(c.data)), c.len, 0};
    return putBinary(buf, &v);
}

inline void putNumber(ZoronBuf* buf, const StoredNumber& n)
{
    CodUint8* at = buf->ptr + buf->len;
    at[0] = ZORON_TYPE_NUMBER;
    // One byte is enough for the length, since a stored number has at most ZORON_MAX_NUMBER_LEN,
    // 20, bytes.
    at[1] = static_cast<CodUint8>(n.size);
    std::memcpy(at + 2, n.bytes, n.size);
    buf->len += n.span();
}

/*
 * Copies a finished container. Its view may lie in this very buffer (a nested builder's
 * result), which a reserve can move: the source, and a key that goes before it, are found again
 * after the reserve.
 */
CodResult reserveAndCopy(ZoronBuf* buf, CodUint32 extra, const ZoronData& src, CodUint8** at,
                         const void** key = nullptr)
{
    const void* from = src.ptr;
    if (reserveMoving(buf, extra + src.len, &from, key) != 0) {
        return -1;
    }
    *at = buf->ptr + buf->len + extra;
    // The copy goes extra bytes behind the end, leaving a gap for a key record. buf->len is not
    // raised here: the caller fills the gap first and then takes in the copy.
    std::memmove(*at, from, src.len);
    return 0;
}

/* ---- scalar documents ---- */

template <typename Write>
CodResult buildScalar(CodMemAlloc* owner, CodUint32 size, Zoron* doc, Write write)
{
    // The buffer is local until the last step: a failure frees it and leaves doc untouched, a
    // success hands it to doc.
    ZoronBuf buf = zoronBufNew(owner);
    if (zoronBufWithCapacity(owner, size, &buf) != 0) {
        return -1;
    }
    if (write(&buf) != 0) {
        zoronBufFree(&buf);
        return -1;
    }
    zoronBufMoveToZoron(&buf, doc);
    return 0;
}

// The room asked for is exactly the tag and the value, and putFixed cannot fail in it, so the
// writer returns 0 in every case.
template <typename T>
CodResult buildFixed(CodMemAlloc* owner, ZoronType tag, T v, Zoron* doc)
{
    return buildScalar(owner, 1 + sizeof(T), doc, [&](ZoronBuf* b) {
        putFixed(b, tag, v);
        return 0;
    });
}

/* ---- object members ---- */

/*
 * Whether the builder may take one more member. Asked before any room is taken: a finished
 * outermost builder no longer has a buffer or an allocator to take it from.
 */
CodResult checkObjectPush(ZoronObjectBuilder* b, const CodText* key)
{
    // Tested first, since later steps add key->len to the room asked for and store it in 16 bits.
    if (key->len > ZORON_MAX_KEY_LEN) {
        return keyTooLong();
    }
    if (!isInnermost(&b->depth)) {
        return innerUncompleted();
    }
    if (b->kvCount >= b->elementCount) {
        return reachesCount(b->elementCount);
    }
    return 0;
}

/* The key step, on a checked builder: the key's place in the offset table and the key record. */
void pushKey(ZoronObjectBuilder* b, const CodText* key)
{
    ZoronBuf* buf = b->buf;
    // The record will start at the present end of the buffer; its offset is measured from the
    // count field, as readers expect.
    CodUint32 offset = buf->len - b->startPos;
    CodUint8* base = buf->ptr + b->startPos;
    // With keySorted the order is the caller's promise: slots are filled in push order and no key
    // is compared.
    if (b->keySorted) {
        store32(buf->ptr + b->keyOffsetPos, offset);
        b->keyOffsetPos += 4;
    } else {
        // Binary search among the kvCount offsets already in order. Shorter keys come first, so
        // with "b", "aa" in the table, pushing "c" goes below "aa" (mid 1), then above "b" (mid
        // 0), and ends with low = 1.
        const CodUint8* table = base + 2;
        CodUint32 low = 0;
        CodUint32 high = b->kvCount;
        while (low < high) {
            CodUint32 mid = low + (high - low) / 2;
            const CodUint8* rec = base + load32(table + 4 * mid);
            // A record begins with its 16-bit key length, so the key's bytes start at rec + 2.
            CodInt32 c = zoron::compareKeys(reinterpret_cast<const CodUint8*>(key->str), key->len, rec + 2, load16(rec));
            if (c > 0) {
                low = mid + 1;
            } else if (c < 0) {
                high = mid;
            } else {
                // An equal key is not refused: the new offset goes in front of the one found, and
                // both members stay in the object.
                low = mid;
                break;
            }
        }
        CodUint8* slot = base + 2 + 4 * low;
        // Opens a slot by moving the later offsets up by one; only offsets move, the records stay
        // in push order. For "c" above, the offset of "aa" moves from slot 1 to slot 2. The table
        // has room for it because checkObjectPush made sure that kvCount is below elementCount.
        std::memmove(slot + 4, slot, 4 * static_cast<size_t>(b->kvCount - low));
        store32(slot, offset);
    }
    store16(buf->ptr + buf->len, static_cast<CodUint16>(key->len));
    // An empty key may come with a null pointer, which memcpy must not be given even for 0 bytes.
    if (key->len > 0) {
        std::memcpy(buf->ptr + buf->len + 2, key->str, key->len);
    }
    // The end now stands right behind the key, where the value has to follow. kvCount is raised by
    // the caller.
    buf->len += 2 + key->len;
}

/*
 * Checks, reserves key record and value, then the key step; valueMax is the most the value takes.
 * The key is taken by value, as the reserve may move it; so is the value's data when given.
 */
inline CodResult beginMember(ZoronObjectBuilder* b, CodText key, CodUint32 valueMax, const void** value = nullptr)
{
    const void* k = key.str;
    // The check must run first: it bounds key.len before it enters the sum, and it stops a
    // finished builder before the reserve.
    if (checkObjectPush(b, &key) != 0 || reserveMoving(b->buf, 2 + key.len + valueMax, &k, value) != 0) {
        return -1;
    }
    // The key may have moved together with the buffer, so the local copy gets the new address; the
    // caller's CodText is left as it is.
    key.str = static_cast<CodChar*>(const_cast<void*>(k));
    pushKey(b, &key);
    return 0;
}

// The common path of the members with a fixed width. The member is counted last, after its key and
// value are both written.
template <typename T>
CodResult objectPushFixed(ZoronObjectBuilder* b, const CodText* key, ZoronType tag, T v)
{
    if (beginMember(b, *key, 1 + sizeof(T)) != 0) {
        return -1;
    }
    putFixed(b->buf, tag, v);
    b->kvCount++;
    return 0;
}

/* A string or binary member; the reserve finds its bytes again when they lie in the buffer. */
CodResult objectPushCounted(ZoronObjectBuilder* b, const CodText* key, Counted c)
{
    // c is a copy, so the reserve can correct c.data without touching the caller's record.
    // putCounted then reads the bytes at their new address.
    if (beginMember(b, *key, 1 + countedSize(c.len), &c.data) != 0 || putCounted(b->buf, c) != 0) {
        return -1;
    }
    b->kvCount++;
    return 0;
}

// Adds a complete object or array as a member, by copying its bytes from the tag on. Offsets
// inside it count from its own count field, so they stay right at the new place.
CodResult objectPushFull(ZoronObjectBuilder* b, CodText key, const ZoronData& src)
{
    if (checkObjectPush(b, &key) != 0) {
        return -1;
    }
    CodUint8* at = nullptr;
    const void* k = key.str;
    // The key goes in front of the copy: reserve both, copy to the value's place, then the key.
    if (reserveAndCopy(b->buf, 2 + key.len, src, &at, &k) != 0) {
        return -1;
    }
    key.str = static_cast<CodChar*>(const_cast<void*>(k));
    pushKey(b, &key);
    // pushKey has moved the end to exactly where the copy begins, so adding src.len takes the
    // copied value into the document.
    b->buf->len += src.len;
    b->kvCount++;
    return 0;
}

/* ---- array elements ---- */

inline CodResult checkArrayPush(ZoronArrayBuilder* b)
{
    // Innermost is asked first, so a push into a container with an open child reports the child
    // even when the container is also full.
    if (!isInnermost(&b->depth)) {
        return innerUncompleted();
    }
    if (b->valueCount >= b->elementCount) {
        return reachesCount(b->elementCount);
    }
    return 0;
}

// Fills the next slot of the entry table, which lies in the room openContainer reserved, so no
// reserve is needed here. Callers must have passed checkArrayPush, or the slot could lie beyond
// the table.
inline void putEntry(ZoronArrayBuilder* b, ZoronType tag, CodUint32 word)
{
    CodUint8* at = b->buf->ptr + b->valueEntryPos;
    at[0] = static_cast<CodUint8>(tag);
    store32(at + 1, word);
    b->valueEntryPos += ZORON_ARRAY_ENTRY_LEN;
}

// For types whose whole value fits the entry's 32-bit word: nothing is appended to the buffer,
// only the table changes.
CodResult arrayPushInline(ZoronArrayBuilder* b, ZoronType tag, CodUint32 word)
{
    if (checkArrayPush(b) != 0) {
        return -1;
    }
    putEntry(b, tag, word);
    b->valueCount++;
    return 0;
}

/* Checks and reserves an out-of-line element, and writes its entry; value as for beginMember. */
CodResult beginOutOfLine(ZoronArrayBuilder* b, ZoronType tag, CodUint32 valueMax, const void** value = nullptr)
{
    if (checkArrayPush(b) != 0 || reserveMoving(b->buf, valueMax, value) != 0) {
        return -1;
    }
    // The entry is written after the reserve, as the buffer may have moved. The offset names the
    // present end, where the caller must put the complete value next: in an array of 2 the first
    // such value gets 2 + 2 * 5 = 12.
    putEntry(b, tag, b->buf->len - b->startPos);
    return 0;
}

// For fixed-width values that do not fit the entry's word: the entry holds the offset, and the tag
// is stored again in front of the value itself.
template <typename T>
CodResult arrayPushFixed(ZoronArrayBuilder* b, ZoronType tag, T v)
{
    if (beginOutOfLine(b, tag, 1 + sizeof(T)) != 0) {
        return -1;
    }
    putFixed(b->buf, tag, v);
    b->valueCount++;
    return 0;
}

/* A string or binary element, as objectPushCounted. */
CodResult arrayPushCounted(ZoronArrayBuilder* b, Counted c)
{
    // The tag is used twice, in the entry and by putCounted in front of the bytes.
    if (beginOutOfLine(b, c.tag, 1 + countedSize(c.len), &c.data) != 0 || putCounted(b->buf, c) != 0) {
        return -1;
    }
    b->valueCount++;
    return 0;
}

CodResult arrayPushFull(ZoronArrayBuilder* b, ZoronType tag, const ZoronData& src)
{
    if (checkArrayPush(b) != 0) {
        return -1;
    }
    CodUint8* at = nullptr;
    if (reserveAndCopy(b->buf, 0, src, &at) != 0) {
        return -1;
    }
    // buf->len still stands at the start of the copy, since reserveAndCopy does not raise it; the
    // offset must be taken before the next step does.
    putEntry(b, tag, b->buf->len - b->startPos);
    b->buf->len += src.len;
    b->valueCount++;
    return 0;
}

// Narrow integers are widened with their sign before the conversion, so the upper bytes of the
// word are defined: a tinyint of -2 is stored as 0xFFFFFFFE.
inline CodUint32 signExtend(CodInt32 v)
{
    return static_cast<CodUint32>(v);
}

// Keeps the bit pattern instead of converting the number: 1.0 becomes 0x3F800000, not 1.
inline CodUint32 floatBits(CodFloat v)
{
    CodUint32 w;
    std::memcpy(&w, &v, sizeof(w));
    return w;
}

/*
 * A lazy value pushed through the push of its type; push is given the reader's result. One
 * template serves objects and arrays.
 */
template <typename Pusher>
CodResult pushLazy(const ZoronLazyValue* lazy, Pusher&& p)
{
    // The value is read first and pushed only when the read succeeded, so an unreadable value
    // leaves the builder unchanged. Strings, binaries and containers are read as views, and the
    // push makes the copy.
    switch (lazy->type) {
        case ZORON_TYPE_OBJECT: {
            ZoronObject o;
            return zoronLazyGetObject(lazy, &o) != 0 ? -1 : p.fullObject(o);
        }
        case ZORON_TYPE_ARRAY: {
            ZoronArray a;
            return zoronLazyGetArray(lazy, &a) != 0 ? -1 : p.fullArray(a);
        }
        case ZORON_TYPE_STRING: {
            CodText t;
            return zoronLazyGetString(lazy, &t) != 0 ? -1 : p.string(t);
        }
        case ZORON_TYPE_NUMBER: {
            CodNumber n;
            return zoronLazyGetNumber(lazy, &n) != 0 ? -1 : p.number(n);
        }
        case ZORON_TYPE_BOOL: {
            CodBool v;
            return zoronLazyGetBool(lazy, &v) != 0 ? -1 : p.boolean(v);
        }
        case ZORON_TYPE_NULL:
            // Null has no payload, so there is nothing to read.
            return p.null();
        case ZORON_TYPE_TINYINT: {
            CodInt8 v;
            return zoronLazyGetTinyint(lazy, &v) != 0 ? -1 : p.fixed(ZORON_TYPE_TINYINT, v);
        }
        case ZORON_TYPE_SMALLINT: {
            CodInt16 v;
            return zoronLazyGetSmallint(lazy, &v) != 0 ? -1 : p.fixed(ZORON_TYPE_SMALLINT, v);
        }
        case ZORON_TYPE_INTEGER: {
            CodInt32 v;
            return zoronLazyGetInteger(lazy, &v) != 0 ? -1 : p.fixed(ZORON_TYPE_INTEGER, v);
        }
        case ZORON_TYPE_BIGINT: {
            CodInt64 v;
            return zoronLazyGetBigint(lazy, &v) != 0 ? -1 : p.fixed(ZORON_TYPE_BIGINT, v);
        }
        case ZORON_TYPE_FLOAT: {
            CodFloat v;
            return zoronLazyGetFloat(lazy, &v) != 0 ? -1 : p.fixed(ZORON_TYPE_FLOAT, v);
        }
        case ZORON_TYPE_DOUBLE: {
            CodDouble v;
            return zoronLazyGetDouble(lazy, &v) != 0 ? -1 : p.fixed(ZORON_TYPE_DOUBLE, v);
        }
        case ZORON_TYPE_BINARY: {
            CodBytes v;
            return zoronLazyGetBinary(lazy, &v) != 0 ? -1 : p.binary(v);
        }
        case ZORON_TYPE_TIMESTAMP: {
            CodDate v;
            return zoronLazyGetTimestamp(lazy, &v) != 0 ? -1 : p.fixed(ZORON_TYPE_TIMESTAMP, v);
        }
        case ZORON_TYPE_DATE: {
            CodDate v;
            return zoronLazyGetDate(lazy, &v) != 0 ? -1 : p.fixed(ZORON_TYPE_DATE, v);
        }
        case ZORON_TYPE_TIME: {
            CodShortTime v;
            return zoronLazyGetTime(lazy, &v) != 0 ? -1 : p.fixed(ZORON_TYPE_TIME, v);
        }
        default:
            // A lazy value of a key that was not found has type 0 and ends here, so it is reported
            // as an error and not stored as null.
            return zoron::raiseInvalidType(lazy->type);
    }
}

// Binds builder and key so that pushLazy can hand over the value alone. In an object every
// fixed-width type is stored the same way, so one template covers them.
struct ObjectPusher {
    ZoronObjectBuilder* b;
    const CodText* key;
    CodResult fullObject(const ZoronObject& o) { return zoronObjectBuilderPushFullObject(b, key, &o); }
    CodResult fullArray(const ZoronArray& a) { return zoronObjectBuilderPushFullArray(b, key, &a); }
    CodResult string(const CodText& t) { return zoronObjectBuilderPushString(b, key, &t); }
    CodResult number(const CodNumber& n) { return zoronObjectBuilderPushNumber(b, key, &n); }
    CodResult binary(const CodBytes& v) { return zoronObjectBuilderPushBinary(b, key, &v); }
    CodResult boolean(CodBool v) { return zoronObjectBuilderPushBool(b, key, v); }
    CodResult null() { return zoronObjectBuilderPushNull(b, key); }
    template <typename T>
    CodResult fixed(ZoronType tag, T v)
    {
        return objectPushFixed(b, key, tag, v);
    }
};

// The array side of pushLazy. Here the overload, chosen by the C++ type of the value, decides the
// storage: 8, 16 and 32-bit integers and float go into the entry's word, 64-bit integers and
// double get a value of their own behind the table.
struct ArrayPusher {
    ZoronArrayBuilder* b;
    CodResult fullObject(const ZoronObject& o) { return zoronArrayBuilderPushFullObject(b, &o); }
    CodResult fullArray(const ZoronArray& a) { return zoronArrayBuilderPushFullArray(b, &a); }
    CodResult string(const CodText& t) { return zoronArrayBuilderPushString(b, &t); }
    CodResult number(const CodNumber& n) { return zoronArrayBuilderPushNumber(b, &n); }
    CodResult binary(const CodBytes& v) { return zoronArrayBuilderPushBinary(b, &v); }
    CodResult boolean(CodBool v) { return zoronArrayBuilderPushBool(b, v); }
    CodResult null() { return zoronArrayBuilderPushNull(b); }
    CodResult fixed(ZoronType tag, CodInt8 v) { return arrayPushInline(b, tag, signExtend(v)); }
    CodResult fixed(ZoronType tag, CodInt16 v) { return arrayPushInline(b, tag, signExtend(v)); }
    CodResult fixed(ZoronType tag, CodInt32 v) { return arrayPushInline(b, tag, signExtend(v)); }
    CodResult fixed(ZoronType tag, CodFloat v) { return arrayPushInline(b, tag, floatBits(v)); }
    CodResult fixed(ZoronType tag, CodInt64 v) { return arrayPushFixed(b, tag, v); }
    CodResult fixed(ZoronType tag, CodDouble v) { return arrayPushFixed(b, tag, v); }
};

}  // namespace

/* ---- scalar documents ---- */

CodResult zoronBuildScalarString(CodMemAlloc* owner, const CodText* value, Zoron* doc)
{
    // The room is counted for the exact length, so the finished document carries no estimate for
    // the varint.
    return buildScalar(owner, 1 + countedSize(value->len), doc, [&](ZoronBuf* b) { return putString(b, value); });
}

CodResult zoronBuildScalarBinary(CodMemAlloc* owner, const CodBytes* value, Zoron* doc)
{
    return buildScalar(owner, 1 + countedSize(value->size), doc, [&](ZoronBuf* b) { return putBinary(b, value); });
}

CodResult zoronBuildScalarNumber(CodMemAlloc* owner, const CodNumber* value, Zoron* doc)
{
    // Encoded first, because the size of the buffer depends on the length of the stored form.
    const StoredNumber n(value);
    return buildScalar(owner, n.span(), doc, [&](ZoronBuf* b) {
        putNumber(b, n);
        return 0;
    });
}

CodResult zoronBuildScalarBool(CodMemAlloc* owner, CodBool value, Zoron* doc)
{
    // Any nonzero value is stored as 1; the type is named so that exactly one byte is written.
    return buildFixed<CodUint8>(owner, ZORON_TYPE_BOOL, value != 0 ? 1 : 0, doc);
}

CodResult zoronBuildScalarTinyint(CodMemAlloc* owner, CodInt8 value, Zoron* doc)
{
    return buildFixed(owner, ZORON_TYPE_TINYINT, value, doc);
}

CodResult zoronBuildScalarSmallint(CodMemAlloc* owner, CodInt16 value, Zoron* doc)
{
    return buildFixed(owner, ZORON_TYPE_SMALLINT, value, doc);
}

CodResult zoronBuildScalarInteger(CodMemAlloc* owner, CodInt32 value, Zoron* doc)
{
    return buildFixed(owner, ZORON_TYPE_INTEGER, value, doc);
}

CodResult zoronBuildScalarFloat(CodMemAlloc* owner, CodFloat value, Zoron* doc)
{
    return buildFixed(owner, ZORON_TYPE_FLOAT, value, doc);
}

CodResult zoronBuildScalarBigint(CodMemAlloc* owner, CodInt64 value, Zoron* doc)
{
    return buildFixed(owner, ZORON_TYPE_BIGINT, value, doc);
}

CodResult zoronBuildScalarDouble(CodMemAlloc* owner, CodDouble value, Zoron* doc)
{
    return buildFixed(owner, ZORON_TYPE_DOUBLE, value, doc);
}

CodResult zoronBuildScalarTimestamp(CodMemAlloc* owner, CodDate value, Zoron* doc)
{
    return buildFixed(owner, ZORON_TYPE_TIMESTAMP, value, doc);
}

CodResult zoronBuildScalarDate(CodMemAlloc* owner, CodDate value, Zoron* doc)
{
    return buildFixed(owner, ZORON_TYPE_DATE, value, doc);
}

CodResult zoronBuildScalarTime(CodMemAlloc* owner, CodShortTime value, Zoron* doc)
{
    return buildFixed(owner, ZORON_TYPE_TIME, value, doc);
}

CodResult zoronBuildScalarNull(CodMemAlloc* owner, Zoron* doc)
{
    // The tag alone is the whole document.
    return buildScalar(owner, 1, doc, [](ZoronBuf* b) {
        b->ptr[b->len++] = ZORON_TYPE_NULL;
        return 0;
    });
}

/* ---- objects ---- */

CodResult zoronObjectBuilderCreate(CodMemAlloc* owner, CodUint16 elementCount, CodBool keySorted,
                                   CodUint32 initialSize, ZoronObjectBuilder* objBuilder)
{
    ZoronBuf buf = zoronBufNew(owner);
    // A blank nesting record makes the new builder the outermost one of a new family.
    ZoronDepth blank{};
    // An initial size of 0 means 128 bytes here; a larger header still gets its full room, as
    // openContainer takes the greater of the two.
    if (zoronObjectBuilderNew(&buf, elementCount, keySorted, initialSize == 0 ? 128 : initialSize, &blank,
                              objBuilder) != 0) {
        // On success nothing is freed, because the builder has taken over the bytes from the local
        // buffer.
        zoronBufFree(&buf);
        return -1;
    }
    return 0;
}

// Opens an object in buf, as the outermost one when depth is blank, else nested in the builder
// that depth belongs to. The builder's fields are set only after the header is in place, so a
// failure leaves objBuilder untouched.
CodResult zoronObjectBuilderNew(ZoronBuf* buf, CodUint16 elementCount, CodBool keySorted, CodUint32 initialSize,
                                ZoronDepth* depth, ZoronObjectBuilder* objBuilder)
{
    ZoronDepth own{};
    CodUint32 startPos = 0;
    if (openContainer(buf, ZORON_TYPE_OBJECT, elementCount, 4, initialSize, depth, &own, &startPos) != 0) {
        return -1;
    }
    ZoronObjectBuilder* b = objBuilder;
    b->elementCount = elementCount;
    b->kvCount = 0;
    b->keySorted = keySorted;
    b->startPos = startPos;
    // The offset table starts right behind the 2-byte count.
    b->keyOffsetPos = startPos + 2;
    b->depth = own;
    // The outermost builder copies the buffer record and works on its own copy, so the caller's
    // record must not be used for these bytes any more. b->buf then points into the builder
    // itself, which therefore must not be copied or moved to another address.
    if (own.current == 1) {
        b->bufOwned = *buf;
        b->buf = &b->bufOwned;
    } else {
        // A nested builder shares the outermost one's buffer through the pointer, so growth by
        // either is seen by both. Its own record stays zero.
        b->bufOwned = ZoronBuf{};
        b->buf = buf;
    }
    return 0;
}

CodResult zoronObjectBuilderPushString(ZoronObjectBuilder* b, const CodText* key, const CodText* value)
{
    return objectPushCounted(b, key, Counted{ZORON_TYPE_STRING, value->str, value->len});
}

CodResult zoronObjectBuilderPushBinary(ZoronObjectBuilder* b, const CodText* key, const CodBytes* value)
{
    return objectPushCounted(b, key, Counted{ZORON_TYPE_BINARY, value->data, value->size});
}

CodResult zoronObjectBuilderPushNumber(ZoronObjectBuilder* b, const CodText* key, const CodNumber* value)
{
    // Encoding before beginMember gives the exact room and also reads the number before the buffer
    // can move.
    const StoredNumber n(value);
    if (beginMember(b, *key, n.span()) != 0) {
        return -1;
    }
    putNumber(b->buf, n);
    b->kvCount++;
    return 0;
}

CodResult zoronObjectBuilderPushBool(ZoronObjectBuilder* b, const CodText* key, CodBool value)
{
    return objectPushFixed<CodUint8>(b, key, ZORON_TYPE_BOOL, value);
}

CodResult zoronObjectBuilderPushTinyint(ZoronObjectBuilder* b, const CodText* key, CodInt8 value)
{
    return objectPushFixed(b, key, ZORON_TYPE_TINYINT, value);
}

CodResult zoronObjectBuilderPushSmallint(ZoronObjectBuilder* b, const CodText* key, CodInt16 value)
{
    return objectPushFixed(b, key, ZORON_TYPE_SMALLINT, value);
}

CodResult zoronObjectBuilderPushInteger(ZoronObjectBuilder* b, const CodText* key, CodInt32 value)
{
    return objectPushFixed(b, key, ZORON_TYPE_INTEGER, value);
}

CodResult zoronObjectBuilderPushBigint(ZoronObjectBuilder* b, const CodText* key, CodInt64 value)
{
    return objectPushFixed(b, key, ZORON_TYPE_BIGINT, value);
}

CodResult zoronObjectBuilderPushFloat(ZoronObjectBuilder* b, const CodText* key, CodFloat value)
{
    return objectPushFixed(b, key, ZORON_TYPE_FLOAT, value);
}

CodResult zoronObjectBuilderPushDouble(ZoronObjectBuilder* b, const CodText* key, CodDouble value)
{
    return objectPushFixed(b, key, ZORON_TYPE_DOUBLE, value);
}

CodResult zoronObjectBuilderPushTimestamp(ZoronObjectBuilder* b, const CodText* key, CodDate value)
{
    return objectPushFixed(b, key, ZORON_TYPE_TIMESTAMP, value);
}

CodResult zoronObjectBuilderPushDate(ZoronObjectBuilder* b, const CodText* key, CodDate value)
{
    return objectPushFixed(b, key, ZORON_TYPE_DATE, value);
}

CodResult zoronObjectBuilderPushTime(ZoronObjectBuilder* b, const CodText* key, CodShortTime value)
{
    return objectPushFixed(b, key, ZORON_TYPE_TIME, value);
}

CodResult zoronObjectBuilderPushNull(ZoronObjectBuilder* b, const CodText* key)
{
    if (beginMember(b, *key, 1) != 0) {
        return -1;
    }
    // The one byte written here is the room of 1 asked for above.
    b->buf->ptr[b->buf->len++] = ZORON_TYPE_NULL;
    b->kvCount++;
    return 0;
}

// Writes the key and opens the nested object directly behind it as the value. Until the nested
// builder is finished, pushes and Finish on b are refused.
CodResult zoronObjectBuilderPushObject(ZoronObjectBuilder* b, const CodText* key, CodUint16 elementCount,
                                       CodBool keySorted, ZoronObjectBuilder* nestedObjBuilder)
{
    // Only the key record is reserved; the nested header takes its own room when it is opened.
    if (beginMember(b, *key, 0) != 0) {
        return -1;
    }
    // The member is counted here, because the nested builder's Finish only lowers the family count
    // and never touches kvCount.
    b->kvCount++;
    return zoronObjectBuilderNew(b->buf, elementCount, keySorted, 0, &b->depth, nestedObjBuilder);
}

// As zoronObjectBuilderPushObject, with an array as the value.
CodResult zoronObjectBuilderPushArray(ZoronObjectBuilder* b, const CodText* key, CodUint16 elementCount,
                                      ZoronArrayBuilder* nestedArrBuilder)
{
    if (beginMember(b, *key, 0) != 0) {
        return -1;
    }
    b->kvCount++;
    return zoronArrayBuilderNew(b->buf, elementCount, 0, &b->depth, nestedArrBuilder);
}

CodResult zoronObjectBuilderPushFullObject(ZoronObjectBuilder* b, const CodText* key, const ZoronObject* inner)
{
    return objectPushFull(b, *key, inner->data);
}

CodResult zoronObjectBuilderPushFullArray(ZoronObjectBuilder* b, const CodText* key, const ZoronArray* inner)
{
    return objectPushFull(b, *key, inner->data);
}

CodResult zoronObjectBuilderPushLazyValue(ZoronObjectBuilder* b, const CodText* key, const ZoronLazyValue* lazy)
{
    // The key goes with the pusher, since pushLazy knows only the value.
    return pushLazy(lazy, ObjectPusher{b, key});
}

CodResult zoronObjectBuilderFinish(ZoronObjectBuilder* b, Zoron* doc)
{
    // A builder whose buf points to its own record is the outermost one; only then does doc
    // receive the ownership of the bytes.
    return finishContainer(b->buf, b->buf == &b->bufOwned, b->startPos, b->elementCount, b->kvCount, &b->depth, doc);
}

// Gives up an unfinished document. Only the outermost builder frees, which releases the bytes of
// the nested ones with it; on a nested builder the call does nothing, as the buffer is not its
// own.
void zoronObjectBuilderFree(ZoronObjectBuilder* b)
{
    if (b->buf == &b->bufOwned) {
        zoronBufFree(&b->bufOwned);
    }
}

/* ---- arrays ---- */

CodResult zoronArrayBuilderCreate(CodMemAlloc* owner, CodUint16 elementCount, CodUint32 initialSize,
                                  ZoronArrayBuilder* arrBuilder)
{
    ZoronBuf buf = zoronBufNew(owner);
    ZoronDepth blank{};
    // The same default of 128 bytes and the same handover of the buffer as for objects.
    if (zoronArrayBuilderNew(&buf, elementCount, initialSize == 0 ? 128 : initialSize, &blank, arrBuilder) != 0) {
        zoronBufFree(&buf);
        return -1;
    }
    return 0;
}

// The array form of zoronObjectBuilderNew, with the same rules for the buffer and for the
// builder's address; the table has 5 bytes for each element instead of 4.
CodResult zoronArrayBuilderNew(ZoronBuf* buf, CodUint16 elementCount, CodUint32 initialSize, ZoronDepth* depth,
                               ZoronArrayBuilder* arrBuilder)
{
    ZoronDepth own{};
    CodUint32 startPos = 0;
    if (openContainer(buf, ZORON_TYPE_ARRAY, elementCount, ZORON_ARRAY_ENTRY_LEN, initialSize, depth, &own,
                      &startPos) != 0) {
        return -1;
    }
    ZoronArrayBuilder* b = arrBuilder;
    b->elementCount = elementCount;
    b->valueCount = 0;
    b->startPos = startPos;
    // The first entry lies behind the 2-byte count; from here putEntry advances by one entry for
    // each element.
    b->valueEntryPos = startPos + 2;
    b->depth = own;
    if (own.current == 1) {
        b->bufOwned = *buf;
        b->buf = &b->bufOwned;
    } else {
        b->bufOwned = ZoronBuf{};
        b->buf = buf;
    }
    return 0;
}

CodResult zoronArrayBuilderPushString(ZoronArrayBuilder* b, const CodText* value)
{
    return arrayPushCounted(b, Counted{ZORON_TYPE_STRING, value->str, value->len});
}

CodResult zoronArrayBuilderPushBinary(ZoronArrayBuilder* b, const CodBytes* value)
{
    return arrayPushCounted(b, Counted{ZORON_TYPE_BINARY, value->data, value->size});
}

CodResult zoronArrayBuilderPushNumber(ZoronArrayBuilder* b, const CodNumber* value)
{
    const StoredNumber n(value);
    // Unlike the integers up to 32 bits, a number has a variable length and is stored behind the
    // table.
    if (beginOutOfLine(b, ZORON_TYPE_NUMBER, n.span()) != 0) {
        return -1;
    }
    putNumber(b->buf, n);
    b->valueCount++;
    return 0;
}

CodResult zoronArrayBuilderPushBool(ZoronArrayBuilder* b, CodBool value)
{
    // Made 0 or 1 before it fills the 32-bit word.
    return arrayPushInline(b, ZORON_TYPE_BOOL, value != 0 ? 1 : 0);
}

CodResult zoronArrayBuilderPushTinyint(ZoronArrayBuilder* b, CodInt8 value)
{
    return arrayPushInline(b, ZORON_TYPE_TINYINT, signExtend(value));
}

CodResult zoronArrayBuilderPushSmallint(ZoronArrayBuilder* b, CodInt16 value)
{
    return arrayPushInline(b, ZORON_TYPE_SMALLINT, signExtend(value));
}

CodResult zoronArrayBuilderPushInteger(ZoronArrayBuilder* b, CodInt32 value)
{
    return arrayPushInline(b, ZORON_TYPE_INTEGER, signExtend(value));
}

CodResult zoronArrayBuilderPushBigint(ZoronArrayBuilder* b, CodInt64 value)
{
    return arrayPushFixed(b, ZORON_TYPE_BIGINT, value);
}

CodResult zoronArrayBuilderPushFloat(ZoronArrayBuilder* b, CodFloat value)
{
    return arrayPushInline(b, ZORON_TYPE_FLOAT, floatBits(value));
}

CodResult zoronArrayBuilderPushDouble(ZoronArrayBuilder* b, CodDouble value)
{
    return arrayPushFixed(b, ZORON_TYPE_DOUBLE, value);
}

CodResult zoronArrayBuilderPushTimestamp(ZoronArrayBuilder* b, CodDate value)
{
    return arrayPushFixed(b, ZORON_TYPE_TIMESTAMP, value);
}

CodResult zoronArrayBuilderPushDate(ZoronArrayBuilder* b, CodDate value)
{
    return arrayPushFixed(b, ZORON_TYPE_DATE, value);
}

CodResult zoronArrayBuilderPushTime(ZoronArrayBuilder* b, CodShortTime value)
{
    return arrayPushFixed(b, ZORON_TYPE_TIME, value);
}

CodResult zoronArrayBuilderPushNull(ZoronArrayBuilder* b)
{
    // The tag in the entry says everything; the word is set to 0 so that the document has no
    // undefined bytes there.
    return arrayPushInline(b, ZORON_TYPE_NULL, 0);
}

CodResult zoronArrayBuilderPushArray(ZoronArrayBuilder* b, CodUint16 elementCount, ZoronArrayBuilder* nestedArrBuilder)
{
    // Writes the entry with the present end as offset and reserves nothing; zoronArrayBuilderNew
    // then puts the nested header at exactly that position, so nothing may be appended in between.
    if (beginOutOfLine(b, ZORON_TYPE_ARRAY, 0) != 0) {
        return -1;
    }
    b->valueCount++;
    return zoronArrayBuilderNew(b->buf, elementCount, 0, &b->depth, nestedArrBuilder);
}

// As zoronArrayBuilderPushArray, with an object as the element; keySorted applies to the nested
// object's keys only.
CodResult zoronArrayBuilderPushObject(ZoronArrayBuilder* b, CodUint16 elementCount, CodBool keySorted,
                                      ZoronObjectBuilder* nestedObjBuilder)
{
    if (beginOutOfLine(b, ZORON_TYPE_OBJECT, 0) != 0) {
        return -1;
    }
    b->valueCount++;
    return zoronObjectBuilderNew(b->buf, elementCount, keySorted, 0, &b->depth, nestedObjBuilder);
}

CodResult zoronArrayBuilderPushFullArray(ZoronArrayBuilder* b, const ZoronArray* innerArray)
{
    return arrayPushFull(b, ZORON_TYPE_ARRAY, innerArray->data);
}

CodResult zoronArrayBuilderPushFullObject(ZoronArrayBuilder* b, const ZoronObject* innerObj)
{
    return arrayPushFull(b, ZORON_TYPE_OBJECT, innerObj->data);
}

CodResult zoronArrayBuilderPushLazyValue(ZoronArrayBuilder* b, const ZoronLazyValue* lazy)
{
    return pushLazy(lazy, ArrayPusher{b});
}

CodResult zoronArrayBuilderFinish(ZoronArrayBuilder* b, Zoron* doc)
{
    // valueCount has to equal the declared count, which also guarantees that every entry of the
    // table has been written.
    return finishContainer(b->buf, b->buf == &b->bufOwned, b->startPos, b->elementCount, b->valueCount, &b->depth,
                           doc);
}

// As zoronObjectBuilderFree: only the outermost builder of a family has bytes to release.
void zoronArrayBuilderFree(ZoronArrayBuilder* b)
{
    if (b->buf == &b->bufOwned) {
        zoronBufFree(&b->bufOwned);
    }
}
