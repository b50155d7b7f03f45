/*
 * qac_value.cpp
 *    Values in the server's forms for callers: growable string and raw objects, decimal numbers
 *    and row ids.
 */
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "number/oxi_number.h"
#include "number/oxi_number_text.h"
#include "qac_env_internal.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "variant/var_conv_string.h"
#include "variant/var_variant.h"

// Holds the values a caller keeps in opaque records: growable string and raw objects, decimal
// numbers and row ids. The string and raw entry points are thin wrappers over shared templates,
// which check the arguments, create the object on demand and send every buffer growth through one
// routine. Numbers and row ids are copied bytewise into the server's own type, worked on there and
// copied back once the work has succeeded. A failing call returns -1, and most outputs are then
// left as they were.
static_assert(sizeof(CodNumber) == sizeof(QacNumber), "a QacNumber holds a CodNumber");
static_assert(sizeof(VarRowId) == sizeof(QacRowId), "a QacRowId holds a stored row id");
static_assert(sizeof(QacString) == 24 && sizeof(QacRaw) == 24, "the object records are 24 bytes");

namespace {

// Smallest buffer accepted before any formatting. A shorter one is refused even when the text
// would fit: 1:2:3:4:5 needs only 10 bytes with its NUL.
constexpr CodInt32 kRowIdTextMin = 43;
// Length value that asks for the text to be measured up to its NUL; other negative lengths are
// errors.
constexpr CodInt32 kTextToNul = -2;

QacResult checkEnv(QacEnv* env)
{
    return checkHandleOfType(env, QAC_HANDLE_ENV, "QAC_HANDLE_ENV");
}

// Raises the error and returns -1 in one expression, so that the check functions below can use it
// as the failing arm of a conditional.
QacResult invalidParameter(const CodChar* reason)
{
    COD_RAISE(ERR_QAC_INVALID_PARAMETER, "invalid parameter, reason: %s", reason);
    return -1;
}

// Shared by the integer stores, when a value does not fit the caller's width, and by the real
// conversion, when the result is infinite.
QacResult overflow()
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", "overflow error");
    return -1;
}

// What tells the string object from the raw one: names in errors and the room for a terminator.
template <typename Obj>
struct ObjTraits;

// A string asks for one byte more than its text. A text of 5 bytes gets a capacity of 6 and a size
// of 5, and the zeroing in reCapacity makes the sixth byte the NUL.
template <>
struct ObjTraits<QacString> {
    using Byte = QacChar;
    static constexpr const CodChar* kObject = "dynamic string";
    static constexpr const CodChar* kBuffer = "dynamic string buf";
    static constexpr CodUint32 kTerminator = 1;
};

// Raw bytes carry no terminator, so the capacity asked for equals the length, and an empty value
// assigned to a new object allocates no buffer at all.
template <>
struct ObjTraits<QacRaw> {
    using Byte = CodUint8;
    static constexpr const CodChar* kObject = "dynamic raw";
    static constexpr const CodChar* kBuffer = "dynamic Raw buf";
    static constexpr CodUint32 kTerminator = 0;
};

// Creates the record only. Its buffer comes later from reCapacity, and *out is set only when the
// allocation succeeded.
template <typename Obj>
QacResult newObject(QacEnv* env, Obj** out)
{
    QacPointer mem = nullptr;
    if (qacAllocFor(env, sizeof(Obj), ObjTraits<Obj>::kObject, &mem) != 0) {
        return -1;
    }
    Obj* obj = static_cast<Obj*>(mem);
    // Null buf with zero capacity and size is the state that reCapacity and freeObject take as "no
    // buffer yet".
    memset(obj, 0, sizeof(Obj));
    // The object remembers its environment: later growth and freeing go through this one, not
    // through the env passed to a later call.
    obj->env = env;
    *out = obj;
    return 0;
}

// The buffer goes first, because both its address and the environment needed to free it are read
// from the record.
template <typename Obj>
void freeObject(Obj* obj)
{
    if (obj->buf != nullptr) {
        qacFree(obj->env, obj->buf);
    }
    qacFree(obj->env, obj);
}

/*
 * Grows the buffer to exactly capacity bytes, never shrinks it, and empties it: the whole buffer
 * is zeroed and size is 0. On failure the object is as it was.
 */
template <typename Obj>
QacResult reCapacity(Obj* obj, CodUint32 capacity)
{
    if (capacity > obj->capacity || (obj->buf == nullptr && capacity != 0)) {
        // Works on a local pointer, so obj keeps its old buffer and capacity until the allocation
        // has succeeded.
        QacPointer buf = obj->buf;
        QacResult rc = buf == nullptr ? qacAlloc(obj->env, capacity, &buf)
                                      : qacExtend(obj->env, &buf, obj->capacity, capacity);
        if (rc != 0) {
            // Only the system allocator records an error of its own; what the caller had stays beneath.
            if (obj->env->memCallbacks.malocFp == nullptr) {
                codCleanCurError();
            }
            COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s", static_cast<long>(capacity),
                      ObjTraits<Obj>::kBuffer);
            return -1;
        }
        obj->buf = static_cast<typename ObjTraits<Obj>::Byte*>(buf);
        obj->capacity = capacity;
    }
    if (obj->buf != nullptr) {
        // Clears the whole capacity, not just the part asked for. When "abc" replaces a ten-letter
        // text in an 11-byte buffer, bytes 3 to 10 are zero, so no tail of the old text remains
        // and the NUL is in place.
        memset(obj->buf, 0, obj->capacity);
    }
    obj->size = 0;
    return 0;
}

// The object to fill: *inout, or a new one under env (freed again when the fill fails).
template <typename Obj>
QacResult assignBytes(QacEnv* env, const void* data, CodUint32 length, Obj** inout)
{
    if (checkEnv(env) != 0 || checkValueNotNull(inout) != 0) {
        return -1;
    }
    // A null source is empty whatever length comes with it.
    if (data == nullptr) {
        length = 0;
    }
    constexpr CodUint32 kTerm = ObjTraits<Obj>::kTerminator;
    // Adding the terminator to 4294967295 would wrap to 0 and the copy would overrun the buffer.
    // For raw objects kTerm is 0 and this test cannot be true.
    if (length > std::numeric_limits<CodUint32>::max() - kTerm) {
        COD_RAISE(ERR_CMM_ALLOC_MEMORY, "cannot allocate %ld bytes for %s",
                  static_cast<long>(length) + static_cast<long>(kTerm), ObjTraits<Obj>::kBuffer);
        return -1;
    }
    // Remembers who owns the object: on failure a new one is freed here, while one passed in by
    // the caller stays with the caller.
    bool created = *inout == nullptr;
    Obj* obj = *inout;
    if (created && newObject(env, &obj) != 0) {
        return -1;
    }
    // A source inside the object's own buffer would be wiped by the resize: copy it out first.
    QacPointer copy = nullptr;
    const auto* src = static_cast<const CodUint8*>(data);
    const auto* own = reinterpret_cast<const CodUint8*>(obj->buf);
    // True when the source starts within the object's buffer, as when a string is assigned to
    // itself or to a part of its own text. A new object has no buffer yet and skips this.
    if (length != 0 && own != nullptr && src >= own && src < own + obj->capacity) {
        // Returning without freeing obj leaks nothing: this branch needs an existing buffer, so
        // the object was not created by this call.
        if (qacAllocFor(obj->env, length, ObjTraits<Obj>::kBuffer, &copy) != 0) {
            return -1;
        }
        memcpy(copy, src, length);
        src = static_cast<const CodUint8*>(copy);
    }
    // An empty string still asks for 1 byte, so after the assignment its pointer leads to a NUL
    // rather than being null.
    QacResult rc = reCapacity(obj, length + kTerm);
    if (rc == 0) {
        if (length != 0) {
            memcpy(obj->buf, src, length);
        }
        // The size leaves the terminator out; only the capacity counts it.
        obj->size = length;
    }
    // The temporary copy is released whether or not the resize succeeded.
    if (copy != nullptr) {
        qacFree(obj->env, copy);
    }
    if (rc != 0) {
        if (created) {
            freeObject(obj);
        }
        return -1;
    }
    *inout = obj;
    return 0;
}

// Sets the capacity without giving any content: an object that is kept comes back zeroed with size
// 0, even when newSize is below its present capacity. The size is taken as given, so a string
// caller must include room for the NUL.
template <typename Obj>
QacResult resize(QacEnv* env, CodUint32 newSize, Obj** inout)
{
    if (checkValueNotNull(inout) != 0) {
        return -1;
    }
    // Size 0 means destroy: the object and its buffer are freed and the caller's pointer becomes
    // null. This path does not look at env, since the object carries its own.
    if (newSize == 0) {
        if (*inout != nullptr) {
            freeObject(*inout);
            *inout = nullptr;
        }
        return 0;
    }
    if (checkEnv(env) != 0) {
        return -1;
    }
    bool created = *inout == nullptr;
    Obj* obj = *inout;
    if (created && newObject(env, &obj) != 0) {
        return -1;
    }
    if (reCapacity(obj, newSize) != 0) {
        if (created) {
            freeObject(obj);
        }
        return -1;
    }
    *inout = obj;
    return 0;
}

// Reports allocated bytes, not used ones. A new string assigned 5 characters gives 6 here and 5 as
// its size; a null object gives 0.
template <typename Obj>
QacResult capacityOf(const Obj* obj, QacUint32* out)
{
    if (checkValueNotNull(out) != 0) {
        return -1;
    }
    *out = obj == nullptr ? 0 : obj->capacity;
    return 0;
}

// Copies bytes instead of casting the pointer, so the alignment and declared type of the caller's
// record do not matter. The size assertion at the top keeps the copy within both types.
CodNumber toCod(const QacNumber* n)
{
    CodNumber c;
    memcpy(&c, n, sizeof(c));
    return c;
}

void fromCod(const CodNumber& c, QacNumber* n)
{
    memcpy(n, &c, sizeof(c));
}

// Builds a whole number from its absolute value and a separate sign: -5 is stored as magnitude 5
// with sign 1.
void setMagnitude(CodUint64 magnitude, bool negative, QacNumber* number)
{
    CodNumber c;
    // Clears every field not set below, and the padding too, because fromCod copies the full
    // record to the caller.
    memset(&c, 0, sizeof(c));
    c.value.item64[0] = magnitude;
    c.sign = negative ? 1 : 0;
    fromCod(c, number);
}

QacResult checkIntFlag(CodUint32 flag)
{
    return flag == QAC_NUMBER_SIGNED || flag == QAC_NUMBER_UNSIGNED ? 0 : invalidParameter("flag must be 0 or 2");
}

QacResult checkIntLength(CodUint32 length)
{
    return length == 1 || length == 2 || length == 4 || length == 8 ? 0
                                                                     : invalidParameter("length must be 1,2,4,8");
}

QacResult checkRealLength(CodUint32 length)
{
    return length == sizeof(CodFloat) || length == sizeof(CodDouble)
               ? 0
               : invalidParameter("length must be  sizeof({float | double})");
}

// Narrows a 64-bit value to T after a range check made in 64 bits. For one byte, -128 and 127 pass
// and 200 is an overflow; out is not written in that case.
template <typename T>
QacResult storeSigned(CodInt64 v, void* out)
{
    if (v < std::numeric_limits<T>::min() || v > std::numeric_limits<T>::max()) {
        return overflow();
    }
    T narrow = static_cast<T>(v);
    memcpy(out, &narrow, sizeof(T));
    return 0;
}

// Only the upper bound needs a test, since v cannot be negative: for one byte, 255 is stored and
// 256 is an overflow.
template <typename T>
QacResult storeUnsigned(CodUint64 v, void* out)
{
    if (v > std::numeric_limits<T>::max()) {
        return overflow();
    }
    T narrow = static_cast<T>(v);
    memcpy(out, &narrow, sizeof(T));
    return 0;
}

// Wraps the caller's bytes without copying them, so the result is usable only as long as str is.
// The length is explicit and no NUL is needed.
CodText textOf(const QacChar* str, CodUint32 len)
{
    CodText t = {const_cast<CodChar*>(str), len, 0};
    return t;
}

}  // namespace

/* ---- string and raw objects ---- */

QacResult qacStringAssignText(QacEnv* env, const QacChar* text, QacUint32 length, QacString** str)
{
    return assignBytes(env, text, length, str);
}

// A null source object is an error, but one without a buffer is assigned as empty. Source and
// destination may be the same object: the size is read before the call and assignBytes copies the
// overlapping bytes aside.
QacResult qacStringAssign(QacEnv* env, const QacString* src, QacString** dst)
{
    if (checkValueNotNull(src) != 0) {
        return -1;
    }
    return assignBytes(env, src->buf, src->size, dst);
}

QacResult qacStringResize(QacEnv* env, QacUint32 newSize, QacString** str)
{
    return resize(env, newSize, str);
}

// The pointer belongs to the object; growing, resizing to 0 or freeing the object can make it
// stale, so fetch it again after such a call.
QacChar* qacStringPtr(QacEnv* env, const QacString* str)
{
    (void)env;
    return str == nullptr ? nullptr : str->buf;
}

QacUint32 qacStringSize(QacEnv* env, const QacString* str)
{
    (void)env;
    return str == nullptr ? 0 : str->size;
}

QacResult qacStringAllocSize(QacEnv* env, const QacString* str, QacUint32* allocSize)
{
    (void)env;
    return capacityOf(str, allocSize);
}

QacResult qacRawAssignBytes(QacEnv* env, const CodUint8* bytes, QacUint32 length, QacRaw** raw)
{
    return assignBytes(env, bytes, length, raw);
}

// Follows the same rules as qacStringAssign, self-assignment included, but adds no terminator.
QacResult qacRawAssign(QacEnv* env, const QacRaw* src, QacRaw** dst)
{
    if (checkValueNotNull(src) != 0) {
        return -1;
    }
    return assignBytes(env, src->buf, src->size, dst);
}

QacResult qacRawResize(QacEnv* env, QacUint32 newSize, QacRaw** raw)
{
    return resize(env, newSize, raw);
}

CodUint8* qacRawPtr(QacEnv* env, const QacRaw* raw)
{
    (void)env;
    return raw == nullptr ? nullptr : raw->buf;
}

QacUint32 qacRawSize(QacEnv* env, const QacRaw* raw)
{
    (void)env;
    return raw == nullptr ? 0 : raw->size;
}

QacResult qacRawAllocSize(QacEnv* env, const QacRaw* raw, QacUint32* allocSize)
{
    (void)env;
    return capacityOf(raw, allocSize);
}

/* ---- numbers ---- */

void qacNumberFromInt32(QacNumber* number, QacInt32 value)
{
    // There is no result to report through, so a null target is ignored and no error is raised.
    if (number == nullptr) {
        return;
    }
    // Widened before the sign is removed: the magnitude of -2147483648 is 2147483648, which 32
    // bits signed cannot hold.
    CodInt64 wide = value;
    setMagnitude(static_cast<CodUint64>(wide < 0 ? -wide : wide), wide < 0, number);
}

// Reads 1, 2, 4 or 8 bytes in the machine's own byte order, from an address that need not be
// aligned, and lets the flag choose how they are understood.
QacResult qacNumberFromInt(const QacVoid* integer, QacUint32 length, QacUint32 flag, QacNumber* number)
{
    if (checkValueNotNull(integer) != 0 || checkValueNotNull(number) != 0 || checkIntFlag(flag) != 0 ||
        checkIntLength(length) != 0) {
        return -1;
    }
    bool isSigned = flag == QAC_NUMBER_SIGNED;
    CodInt64 s = 0;
    CodUint64 u = 0;
    // Each case fills both readings of the same bytes: a single byte 0xFF gives s = -1 and u =
    // 255. The flag picks one of them below.
    switch (length) {
        case 1: {
            CodUint8 v;
            memcpy(&v, integer, 1);
            s = static_cast<CodInt8>(v);
            u = v;
            break;
        }
        case 2: {
            CodUint16 v;
            memcpy(&v, integer, 2);
            s = static_cast<CodInt16>(v);
            u = v;
            break;
        }
        case 4: {
            CodUint32 v;
            memcpy(&v, integer, 4);
            s = static_cast<CodInt32>(v);
            u = v;
            break;
        }
        default: {
            memcpy(&u, integer, 8);
            s = static_cast<CodInt64>(u);
            break;
        }
    }
    if (isSigned && s < 0) {
        // Two's complement negation in unsigned arithmetic also covers the smallest value.
        setMagnitude(0 - static_cast<CodUint64>(s), true, number);
    } else {
        setMagnitude(isSigned ? static_cast<CodUint64>(s) : u, false, number);
    }
    return 0;
}

// Converts in two steps: the number library brings the value to 64 bits and reports what does not
// fit there, then the store functions check the caller's narrower width.
QacResult qacNumberToInt(const QacNumber* number, QacUint32 length, QacUint32 flag, QacVoid* integer)
{
    if (checkValueNotNull(number) != 0 || checkValueNotNull(integer) != 0 || checkIntFlag(flag) != 0 ||
        checkIntLength(length) != 0) {
        return -1;
    }
    CodNumber n = toCod(number);
    if (flag == QAC_NUMBER_SIGNED) {
        CodInt64 v = 0;
        if (codNumberToInt64(&n, &v) != 0) {
            return -1;
        }
        switch (length) {
            case 1:
                return storeSigned<CodInt8>(v, integer);
            case 2:
                return storeSigned<CodInt16>(v, integer);
            case 4:
                return storeSigned<CodInt32>(v, integer);
            default:
                return storeSigned<CodInt64>(v, integer);
        }
    }
    // Unsigned targets use their own conversion, because values above the signed 64-bit maximum
    // would be lost on the signed path.
    CodUint64 v = 0;
    if (codNumberToUint64(&n, &v) != 0) {
        return -1;
    }
    switch (length) {
        case 1:
            return storeUnsigned<CodUint8>(v, integer);
        case 2:
            return storeUnsigned<CodUint16>(v, integer);
        case 4:
            return storeUnsigned<CodUint32>(v, integer);
        default:
            return storeUnsigned<CodUint64>(v, integer);
    }
}

// The length alone tells float from double, so it must be the size of the object that real points
// to.
QacResult qacNumberFromReal(const QacVoid* real, QacUint32 length, QacNumber* number)
{
    if (checkValueNotNull(real) != 0 || checkValueNotNull(number) != 0 || checkRealLength(length) != 0) {
        return -1;
    }
    CodNumber n;
    if (length == sizeof(CodFloat)) {
        CodFloat v;
        memcpy(&v, real, sizeof(v));
        if (codNumberFromFloat(&n, v) != 0) {
            return -1;
        }
    } else {
        CodDouble v;
        memcpy(&v, real, sizeof(v));
        if (codNumberFromDouble(&n, v) != 0) {
            return -1;
        }
    }
    fromCod(n, number);
    return 0;
}

// The result is built in a local and copied out last, so the caller's variable keeps its value on
// any error.
QacResult qacNumberToReal(const QacNumber* number, QacUint32 length, QacVoid* real)
{
    if (checkValueNotNull(number) != 0 || checkValueNotNull(real) != 0 || checkRealLength(length) != 0) {
        return -1;
    }
    CodNumber n = toCod(number);
    if (length == sizeof(CodFloat)) {
        CodFloat v = 0;
        if (codNumberToFloat(&n, &v) != 0) {
            return -1;
        }
        // A number beyond the float range would become an infinity, which is no value of it.
        if (std::isinf(v)) {
            return overflow();
        }
        memcpy(real, &v, sizeof(v));
        return 0;
    }
    CodDouble v = 0;
    if (codNumberToDouble(&n, &v) != 0) {
        return -1;
    }
    if (std::isinf(v)) {
        return overflow();
    }
    memcpy(real, &v, sizeof(v));
    return 0;
}

// The format pointer must not be null even when there is no format; formatLength 0 says so, and
// the library then gets null. The nls text may be null or empty, with the same effect.
QacResult qacNumberFromText(const QacChar* text, QacUint32 textLength, const QacChar* format,
                            QacUint32 formatLength, const QacChar* nls, QacUint32 nlsLength, QacNumber* number)
{
    if (checkValueNotNull(text) != 0 || checkValueNotNull(format) != 0 || checkValueNotNull(number) != 0) {
        return -1;
    }
    CodText t = textOf(text, textLength);
    CodText f = textOf(format, formatLength);
    CodText p = textOf(nls, nlsLength);
    CodNumber n;
    if (codNumberFromText(&t, formatLength != 0 ? &f : nullptr, nls != nullptr && nlsLength != 0 ? &p : nullptr, &n,
                          UTF8) != 0) {
        return -1;
    }
    fromCod(n, number);
    return 0;
}

QacResult qacNumberToText(const QacNumber* number, const QacChar* format, QacUint32 formatLength,
                          const QacChar* nls, QacUint32 nlsLength, QacChar* buf, QacInt32 bufLength,
                          QacInt32* length)
{
    if (checkValueNotNull(number) != 0 || checkValueNotNull(format) != 0 || checkValueNotNull(buf) != 0) {
        return -1;
    }
    // Must come before the cast to unsigned below, where -1 would turn into a room of 4294967295
    // bytes.
    if (bufLength <= 0) {
        return qacBufferTooSmall("number text");
    }
    CodNumber n = toCod(number);
    CodText f = textOf(format, formatLength);
    CodText p = textOf(nls, nlsLength);
    if (codNumber2Str(&n, formatLength != 0 ? &f : nullptr, nls != nullptr && nlsLength != 0 ? &p : nullptr, buf,
                      static_cast<CodUint32>(bufLength)) != 0) {
        return -1;
    }
    // The length is optional and leaves out the NUL; the search for it is bounded by the buffer.
    if (length != nullptr) {
        *length = static_cast<QacInt32>(strnlen(buf, static_cast<size_t>(bufLength)));
    }
    return 0;
}

// Rounds a copy, so the caller's number changes only on success. The precision must not be
// negative, as it is passed on unsigned; the scale keeps its sign.
QacResult qacNumberRound(QacNumber* number, QacInt32 precision, QacInt32 scale)
{
    if (checkValueNotNull(number) != 0) {
        return -1;
    }
    if (precision < 0) {
        return invalidParameter("precision must not be negative");
    }
    CodNumber n = toCod(number);
    if (codNumberRound(&n, static_cast<CodUint32>(precision), scale) != 0) {
        return -1;
    }
    fromCod(n, number);
    return 0;
}

/* ---- row ids ---- */

QacResult qacRowIdToText(const QacRowId* rowId, QacChar* buf, QacInt32 bufLength, QacInt32* length)
{
    if (checkValueNotNull(rowId) != 0 || checkValueNotNull(buf) != 0) {
        return -1;
    }
    if (bufLength < kRowIdTextMin) {
        return qacBufferTooSmall("rowid buffer size");
    }
    VarRowId r;
    memcpy(&r, rowId, sizeof(r));
    // Writes the five parts in the order object id, space, file, block, dir, for example
    // 1024:3:7:42:5. qacTextToRowId expects the same order.
    int n = snprintf(buf, static_cast<size_t>(bufLength), "%lu:%d:%d:%d:%d", static_cast<unsigned long>(r.dataObjectId),
                     static_cast<int>(r.space), static_cast<int>(r.file), static_cast<int>(r.block),
                     static_cast<int>(r.dir));
    // The widest text needs 45 bytes: a cut one would name another row.
    if (n < 0 || n >= bufLength) {
        buf[0] = '\0';
        return qacBufferTooSmall("rowid buffer size");
    }
    if (length != nullptr) {
        *length = n;
    }
    return 0;
}

// The reverse of qacRowIdToText. Parsing fills a local, so *rowId is written only for a text that
// was accepted whole by the parser.
QacResult qacTextToRowId(const QacChar* text, QacInt32 length, QacRowId* rowId)
{
    if (checkValueNotNull(text) != 0 || checkValueNotNull(rowId) != 0) {
        return -1;
    }
    if (length == kTextToNul) {
        length = static_cast<QacInt32>(strlen(text));
    } else if (length < 0) {
        return invalidParameter("length must not be negative");
    }
    // The widths of the row id's own fields: every text qacRowIdToText writes reads back.
    static const CodUint32 kLimits[4] = {0xFFFF, 63, 67108863, 0xFFFF};  // space, file, block, dir
    CodText src = {const_cast<QacChar*>(text), static_cast<CodUint32>(length), 0};
    VarRowId parsed;
    if (parseRowIdWithin(&src, UTF8, kLimits, &parsed) != 0) {
        return -1;
    }
    memcpy(rowId, &parsed, sizeof(parsed));
    return 0;
}
