/*
 * qep_buffer.cpp
 *    Argument and output buffers of user-written external procedures: indexing the input,
 *    converting one argument to the C type asked for, appending typed output entries.
 */
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_oxs_errors.h"
#include "error/oxi_qac_errors.h"
#include "number/oxi_number.h"
#include "number/oxi_number_text.h"
#include "qacli.h"
#include "string/oxi_bytes.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "utils/oxi_date_fmt.h"
#include "utils/oxi_date_read.h"
#include "utils/oxi_interval.h"
#include "variant/var_defs.h"

// Reads a procedure's arguments from one packed input buffer and appends its results to a packed
// output buffer, with a QepHandler holding the state for both. qepInitHandler must come first: it
// indexes the type, length and offset of each argument and writes an empty output header. Getters
// then find an argument by its zero-based id, deal with NULL, convert the bytes and store the
// result, without changing the handler. Output calls pass through one checked routine that writes
// an entry's control bytes, moves the write offset and raises the entry count, so output calls on
// one handler must not overlap. Functions that return a QacResult give 0 on success and -1 once an
// error has been recorded.
static_assert(sizeof(CodNumber) == sizeof(QacNumber), "a QacNumber holds a CodNumber");

namespace {

// A length field with this value means NULL, in input arguments and in output entries alike. It is
// followed by no data bytes, so a real value can never be 65535 bytes long.
constexpr CodUint16 kNullLen = 0xFFFF;
// Keeps the offset of any readable data within 16 bits, the width in which qepInitHandler stores
// it.
constexpr CodUint32 kArgsLimit = 65536;
// Counts the control bytes too, so the longest value one entry can carry is 65536 - 5 = 65531
// bytes.
constexpr CodUint32 kEntryLimit = 65536;
// Two bytes of id, one of type and two of data length, in the order qepOutputCtrl writes them.
constexpr CodUint32 kCtrlSize = 5;
// The argument count and the charset id, two bytes each; the first argument follows directly.
constexpr CodUint32 kInHeadSize = 4;
// The output starts with a 16-bit entry count and nothing else.
constexpr CodUint32 kOutHeadSize = 2;
// Length limit handed to codNumber2Text, well inside the 512-byte local buffer that qepGetString
// gives it.
constexpr CodUint32 kNumberTextMax = 64;

constexpr const CodChar* kNotBool = "not a valid bool value";
constexpr const CodChar* kNotNumber = "not a valid number";
constexpr const CodChar* kNotDate = "not a valid date value";
constexpr const CodChar* kNotTimestamp = "not a valid timestamp value";
constexpr const CodChar* kNotYM = "not a valid YMInterval value";
constexpr const CodChar* kNotDS = "not a valid DSInterval value";

// Like the four helpers after it, this records the error and returns -1, so a caller can report
// and leave in a single return statement.
QacResult nullPointer()
{
    COD_RAISE(ERR_QAC_INVALID_NULL_PTR, "invalid null pointer");
    return -1;
}

QacResult streamError(const CodChar* reason)
{
    COD_RAISE(ERR_QAC_EXTPROC_STREAM_ERROR, "extproc stream error, reason: %s", reason);
    return -1;
}

QacResult convError(const CodChar* reason)
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", reason);
    return -1;
}

QacResult badArgId(QacInt32 id)
{
    COD_RAISE(ERR_QXT_INVALID_ARG_ID, "invalid argument id: %d", id);
    return -1;
}

QacResult strTooSmall()
{
    COD_RAISE(ERR_QAC_BUFFER_SIZE_SMALL, "the buffer size of %s is too small", "str");
    return -1;
}

// Copies the bytes instead of casting the pointer, because entries have odd sizes and a length
// field can therefore sit at an odd address.
CodUint16 readU16(const QacChar* p)
{
    CodUint16 v;
    memcpy(&v, p, sizeof(v));
    return v;
}

// One argument found by id, with its data; the caller has checked the handle.
struct Arg {
    CodUint8 type;
    CodUint16 len;
    // Points into the caller's input buffer without a copy, and is nullptr for a NULL argument.
    // text() must not be used on a NULL, whose len would read as 65535 bytes.
    const QacChar* data;
    bool isNull() const { return len == kNullLen; }
    CodText text() const { return CodText{const_cast<CodChar*>(data), len, 0}; }
};

// Fills arg from the index built by qepInitHandler. After a failed initialisation argCount is 0,
// so every id is refused here.
QacResult findArg(const QepHandler* h, QacInt32 id, Arg* arg)
{
    // The sign is tested before the cast, so a negative id is refused by its own check and the
    // second comparison can be unsigned.
    if (id < 0 || static_cast<CodUint32>(id) >= h->argCount) {
        return badArgId(id);
    }
    arg->type = h->types[id];
    arg->len = h->lens[id];
    // The stored offset is used only for an argument that is not NULL; a NULL has no data to point
    // at.
    arg->data = arg->isNull() ? nullptr : h->input + h->offsets[id];
    return 0;
}

// A range test, so it relies on the type codes from DTYPE_BOOL to DTYPE_UBIGINT holding integer
// types only. BOOL counts as an integer here, and code that treats it differently has to test for
// it first.
bool isIntegerType(CodUint8 t)
{
    return t >= DTYPE_BOOL && t <= DTYPE_UBIGINT;
}

bool isCharType(CodUint8 t)
{
    return t == DTYPE_CHAR || t == DTYPE_VARCHAR;
}

bool isNCharType(CodUint8 t)
{
    return t == DTYPE_NCHAR || t == DTYPE_NVARCHAR;
}

bool isDateTimeType(CodUint8 t)
{
    return t == DTYPE_DATE || t == DTYPE_TIMESTAMP || t == DTYPE_TIMESTAMP_LTZ || t == DTYPE_TIMESTAMP_TZ;
}

// National texts are UTF-16 and the others ASCII, whatever the header names.
CodUint16 textCharset(CodUint8 t)
{
    return isNCharType(t) ? UTF16 : ASCII;
}

// Meant for types that passed isIntegerType: the default branch answers 8 for the 64-bit types,
// but would do so for any other type as well.
CodUint32 integerWidth(CodUint8 t)
{
    switch (t) {
        case DTYPE_BOOL:
        case DTYPE_TINYINT:
        case DTYPE_UTINYINT:
            return 1;
        case DTYPE_SMALLINT:
        case DTYPE_USMALLINT:
            return 2;
        case DTYPE_INTEGER:
        case DTYPE_UINTEGER:
            return 4;
        default:
            return 8;
    }
}

// An integer source as the signed integer of its own width. A short argument is a broken stream
// that would be read past its data, so it fails like an unreadable value.
bool readSigned(const Arg& a, CodInt64* v)
{
    CodUint32 w = integerWidth(a.type);
    if (a.len < w) {
        return false;
    }
    // Each width is copied into a variable of that exact size and then widened, which extends the
    // sign: a SMALLINT with the bytes of -2 arrives as the 64-bit value -2, not 65534.
    switch (w) {
        case 1: {
            CodInt8 x;
            memcpy(&x, a.data, 1);
            *v = x;
            break;
        }
        case 2: {
            CodInt16 x;
            memcpy(&x, a.data, 2);
            *v = x;
            break;
        }
        case 4: {
            CodInt32 x;
            memcpy(&x, a.data, 4);
            *v = x;
            break;
        }
        default:
            memcpy(v, a.data, 8);
            break;
    }
    return true;
}

// Copies a fixed-size value out of the argument, which also copes with data that is not aligned
// for T. Data shorter than T is refused before the copy; extra bytes after it are ignored.
template <typename T>
bool readFixed(const Arg& a, T* v)
{
    if (a.len < sizeof(T)) {
        return false;
    }
    memcpy(v, a.data, sizeof(T));
    return true;
}

// FLOAT, DOUBLE, NUMBER and text sources as a double; false with no error recorded for a source
// type the getter does not read, -1 through rc for a conversion that failed with its own error.
bool readReal(const Arg& a, CodDouble* v, QacResult* rc)
{
    *rc = 0;
    // Callers must look at the return value first and at rc second. False means that no error has
    // been recorded yet and the caller has to raise one; true with a nonzero rc means the
    // conversion has already raised its own.
    if (a.type == DTYPE_FLOAT) {
        CodFloat f;
        if (!readFixed(a, &f)) {
            return false;
        }
        *v = f;
        return true;
    }
    if (a.type == DTYPE_DOUBLE) {
        return readFixed(a, v);
    }
    if (a.type == DTYPE_NUMBER) {
        CodNumber n;
        if (!readFixed(a, &n)) {
            return false;
        }
        *rc = codNumberToDouble(&n, v);
        return true;
    }
    if (isCharType(a.type) || isNCharType(a.type)) {
        CodText t = a.text();
        *rc = codDoubleFromText(&t, v, textCharset(a.type));
        return true;
    }
    return false;
}

// Truncation toward zero; a value outside T (or NaN) has no defined result and is refused.
template <typename T>
bool truncToInt(CodDouble v, T* out)
{
    // The upper bound is the negated minimum, because the maximum of a 64-bit integer has no exact
    // double: it would round up to 2^63 and let that value through. The minimum is a power of two,
    // so both bounds are exact.
    constexpr CodDouble lo = static_cast<CodDouble>(std::numeric_limits<T>::min());
    constexpr CodDouble hiExcl = -lo;
    CodDouble t = std::trunc(v);
    // For an 8-bit T the accepted range is -128 up to but not including 128, so 127.9 gives 127,
    // -128.9 gives -128 and 128.0 is refused. Written as a negated test because comparisons with
    // NaN are false, which makes NaN fail too.
    if (!(t >= lo && t < hiExcl)) {
        return false;
    }
    *out = static_cast<T>(t);
    return true;
}

// The length or indicator pointer is optional in every getter, so a null one is skipped and not
// treated as an error.
void setLen(QacInt32* lenOrInd, QacInt32 len)
{
    if (lenOrInd != nullptr) {
        *lenOrInd = len;
    }
}

// The common head of every getter: handle, output pointer, argument, NULL.
template <typename T>
QacResult beginGet(QepHandler* h, QacInt32 id, T* value, QacInt32* lenOrInd, Arg* a, bool* done)
{
    *done = false;
    // Both pointers are checked before the argument is looked up, since findArg reads the handler
    // without testing it.
    if (h == nullptr || value == nullptr) {
        return nullPointer();
    }
    if (findArg(h, id, a) != 0) {
        return -1;
    }
    // Returns 0 with done set: a NULL is a success, reported as -1 through lenOrInd. The caller
    // must stop there, because a.data is nullptr.
    if (a->isNull()) {
        setLen(lenOrInd, -1);
        *done = true;
    }
    return 0;
}

// Integer sources keep their low-order bits; the others truncate toward zero within T.
template <typename T>
QacResult toInteger(const Arg& a, T* out)
{
    // The cast drops the high bits with no range check: an INTEGER of 300 (0x12C) read as CodInt8
    // gives 0x2C, which is 44. The same 300 held in a DOUBLE is refused by truncToInt.
    if (isIntegerType(a.type)) {
        CodInt64 v;
        if (!readSigned(a, &v)) {
            return convError(kNotNumber);
        }
        *out = static_cast<T>(v);
        return 0;
    }
    CodDouble d;
    QacResult rc;
    if (!readReal(a, &d, &rc)) {
        return convError(kNotNumber);
    }
    // The failed conversion has recorded its own error, so convError is not called on top of it.
    if (rc != 0) {
        return -1;
    }
    return truncToInt(d, out) ? 0 : convError(kNotNumber);
}

// Used for both the float and the double getter. Integers are exact up to 2^53; beyond that the
// cast to double may round the low digits.
QacResult getDoubleOf(const Arg& a, CodDouble* d)
{
    if (isIntegerType(a.type)) {
        CodInt64 v;
        if (!readSigned(a, &v)) {
            return convError(kNotNumber);
        }
        *d = static_cast<CodDouble>(v);
        return 0;
    }
    QacResult rc;
    if (!readReal(a, d, &rc)) {
        return convError(kNotNumber);
    }
    return rc;
}

// Gives each conversion its own zeroed member, so nothing carries over from one call to the next.
DateTimeElmtMember defaultMember()
{
    DateTimeElmtMember m;
    memset(&m, 0, sizeof(m));
    return m;
}

// DATE and the time-stamp types as their 8-byte value, texts in the default layout.
QacResult getDateValue(const Arg& a, bool stamp, CodDate* out)
{
    const CodChar* reason = stamp ? kNotTimestamp : kNotDate;
    // The 8 bytes are taken as they are for any of the four types, so a TIMESTAMP read through
    // qepGetDate is not cut down to a whole day.
    if (isDateTimeType(a.type)) {
        return readFixed(a, out) ? 0 : convError(reason);
    }
    DateTimeElmtMember m = defaultMember();
    CodText t = a.text();
    if (isCharType(a.type)) {
        return stamp ? codText2Timestamp(&t, &m, out) : codText2Date(&t, &m, out);
    }
    if (isNCharType(a.type)) {
        return stamp ? codNText2Timestamp(&t, UTF8, &m, out) : codNText2Date(&t, UTF8, &m, out);
    }
    return convError(reason);
}

// The frame of the fixed-size getters: a NULL gives 0 (or leaves the result when zeroOnNull is
// off), a value goes through conv and is stored only when it converted.
template <typename T, typename Conv>
QacResult getValue(QepHandler* h, QacInt32 id, T* value, QacInt32* lenOrInd, bool zeroOnNull, Conv conv)
{
    Arg a;
    bool done;
    if (beginGet(h, id, value, lenOrInd, &a, &done) != 0) {
        return -1;
    }
    if (done) {
        if (zeroOnNull) {
            *value = T{};
        }
        return 0;
    }
    // Conversion goes into a local, so when it fails the caller's value and lenOrInd stay as they
    // were, even if conv had written part of a result.
    T v;
    if (conv(a, &v) != 0) {
        return -1;
    }
    *value = v;
    setLen(lenOrInd, sizeof(T));
    return 0;
}
// Every output entry: the checks first, so a failing call writes nothing, then the control.
QacResult qepOutputCtrl(QepHandler* h, QacInt32 id, CodUint8 type, CodUint32 size)
{
    if (h == nullptr) {
        return nullPointer();
    }
    // The id is stored in 16 bits, so a larger one would be cut to a different id.
    if (id < 0 || id > 0xFFFF) {
        return badArgId(id);
    }
    CodUint32 entry = kCtrlSize;
    // A NULL takes the control bytes alone. For a value the whole entry is measured: 4 data bytes
    // need 9 bytes of free space, and all 9 are checked here before the first is written.
    if (size != kNullLen) {
        entry += size;
        if (entry > kEntryLimit) {
            return streamError("the size of output data is too large");
        }
    }
    // The count is 16 bits: one more entry would wrap it and lose every value written.
    if (entry > h->outBufSize - h->outOffset || readU16(h->output) == 0xFFFF) {
        return streamError("no free output buffer");
    }
    CodUint16 id16 = static_cast<CodUint16>(id);
    CodUint16 size16 = static_cast<CodUint16>(size);
    QacChar* p = h->output + h->outOffset;
    memcpy(p, &id16, 2);
    p[2] = static_cast<QacChar>(type);
    memcpy(p + 3, &size16, 2);
    h->outOffset += kCtrlSize;
    // The count is read and written by copying bytes, as the output buffer the caller supplies may
    // not be aligned for a 16-bit value.
    CodUint16 count = static_cast<CodUint16>(readU16(h->output) + 1);
    memcpy(h->outputCount, &count, sizeof(count));
    return 0;
}

// A value of 0xFFFF bytes or more comes as a size past the entry limit: 0xFFFF itself reads as NULL.
QacResult outputData(QepHandler* h, QacInt32 id, CodUint8 type, const void* data, CodUint32 size)
{
    if (qepOutputCtrl(h, id, type, size) != 0) {
        return -1;
    }
    // An empty value may come with a null data pointer, which qepOutputBytes permits, and memcpy
    // must not be given one.
    if (size != 0) {
        memcpy(h->output + h->outOffset, data, size);
    }
    h->outOffset += size;
    return 0;
}

// The type of v fixes how many bytes go into the entry, so each caller must pass a type whose size
// matches the type code beside it.
template <typename T>
QacResult outputValue(QepHandler* h, QacInt32 id, CodUint8 type, const T& v)
{
    return outputData(h, id, type, &v, sizeof(T));
}

// Copies the bytes without changing their charset and reports their number without the closing
// NUL.
QacResult putText(const CodChar* text, CodUint32 len, QacChar* str, QacUint32 bufSize, QacInt32* lenOrInd)
{
    // The equal case is refused to leave room for the NUL: a 5-byte text needs a buffer of 6. A
    // size of 0 fails even for an empty text.
    if (len >= bufSize) {
        return strTooSmall();
    }
    memcpy(str, text, len);
    str[len] = '\0';
    setLen(lenOrInd, static_cast<QacInt32>(len));
    return 0;
}

}  // namespace

// Checks the whole argument list once, so the getters can follow the stored offsets without
// testing them against the input size again. The handler keeps pointers to both buffers, which
// must outlive it.
QacResult qepInitHandler(QepHandler* handler, QacChar* in, QacUint32 inSize, QacChar* out, QacUint32 outBufSize)
{
    if (handler == nullptr || in == nullptr || out == nullptr) {
        return nullPointer();
    }
    if (outBufSize < kOutHeadSize) {
        return streamError("no free output buffer");
    }
    handler->input = in;
    handler->inSize = inSize;
    handler->output = out;
    handler->outBufSize = outBufSize;
    handler->outputCount = reinterpret_cast<QacUint16*>(out);
    memset(out, 0, kOutHeadSize);
    handler->outOffset = kOutHeadSize;
    // Stays 0 until the whole list has been checked, so a failure halfway leaves no argument
    // readable, even though some index slots are already filled.
    handler->argCount = 0;
    // The caller gives the input's size; nothing is read past it.
    if (inSize < kInHeadSize) {
        return streamError("the size of args is too large");
    }
    CodUint16 count = readU16(in);
    // The index arrays of the handler are filled by position, so the count is limited before the
    // loop writes to them.
    if (count > QEP_MAX_ARG_COUNT) {
        return streamError("the count of args is too large");
    }
    handler->charsetId = readU16(in + 2);
    // The smaller of the real input size and 65536 bounds each step of the loop.
    CodUint32 limit = inSize < kArgsLimit ? inSize : kArgsLimit;
    CodUint32 offset = kInHeadSize;
    for (CodUint32 i = 0; i < count; i++) {
        // The type byte and the two length bytes must lie inside the input before they are read.
        if (offset + 3 > limit) {
            return streamError("the size of args is too large");
        }
        CodUint16 len = readU16(in + offset + 1);
        CodUint32 dataOffset = offset + 3;
        // With one 4-byte argument the type is at offset 4, the length at 5 and the data at 7, so
        // the next argument starts at 11. A NULL adds no data, so its end is its own data offset.
        // The sum stays below 2^18 and cannot wrap in 32 bits.
        CodUint32 end = dataOffset + (len == kNullLen ? 0 : len);
        if (end > limit) {
            return streamError("the size of args is too large");
        }
        handler->types[i] = static_cast<CodUint8>(in[offset]);
        handler->lens[i] = len;
        // Only an empty argument can start at 65536; it is never read through its offset.
        handler->offsets[i] = static_cast<CodUint16>(dataOffset);
        offset = end;
    }
    handler->argCount = count;
    return 0;
}

QacResult qepGetCharsetId(QepHandler* hProc, QacUint16* charsetId)
{
    if (hProc == nullptr || charsetId == nullptr) {
        return nullPointer();
    }
    *charsetId = hProc->charsetId;
    return 0;
}

// Hands out the argument unconverted. The data pointer leads into the input buffer, so it is valid
// only as long as that buffer. For a NULL, data is nullptr and size is taken from the 0xFFFF
// length mark, so isNull has to be looked at first.
QacResult qepGetArg(QepHandler* hProc, QacInt32 id, QepValue* value)
{
    if (hProc == nullptr || value == nullptr) {
        return nullPointer();
    }
    Arg a;
    if (findArg(hProc, id, &a) != 0) {
        return -1;
    }
    value->type = a.type;
    value->size = a.len;
    value->isNull = a.isNull();
    value->data = a.data;
    return 0;
}

// Integers, NUMBER, texts and BIT are accepted; any other type, FLOAT and DOUBLE included, ends in
// the bool error.
QacResult qepGetBool(QepHandler* hProc, QacInt32 id, CodBool* value, QacInt32* lenOrInd)
{
    return getValue(hProc, id, value, lenOrInd, true, [](const Arg& a, CodBool* b) -> QacResult {
        if (isIntegerType(a.type)) {
            CodInt64 v;
            if (!readSigned(a, &v)) {
                return convError(kNotBool);
            }
            *b = v != 0;
            return 0;
        }
        if (a.type == DTYPE_NUMBER) {
            CodNumber n;
            if (!readFixed(a, &n)) {
                return convError(kNotBool);
            }
            *b = n.value.item64[0] != 0 || n.value.item64[1] != 0;
            return 0;
        }
        if (isCharType(a.type) || isNCharType(a.type)) {
            CodText t = a.text();
            return codBoolFromBoolText(&t, b, textCharset(a.type));
        }
        if (a.type == DTYPE_BIT) {
            // The whole value, not only the 64 bits an integer holds: a set bit past them is still set.
            *b = COD_FALSE;
            for (CodUint32 i = 0; i < a.len; i++) {
                if (a.data[i] != 0) {
                    *b = COD_TRUE;
                    break;
                }
            }
            return 0;
        }
        return convError(kNotBool);
    });
}

// The integer getters differ only in the target type, which sets the range for real and text
// sources and the number of low bits kept from integer ones.
QacResult qepGetInt8(QepHandler* hProc, QacInt32 id, CodInt8* value, QacInt32* lenOrInd)
{
    return getValue(hProc, id, value, lenOrInd, true, toInteger<CodInt8>);
}

QacResult qepGetInt16(QepHandler* hProc, QacInt32 id, CodInt16* value, QacInt32* lenOrInd)
{
    return getValue(hProc, id, value, lenOrInd, true, toInteger<CodInt16>);
}

QacResult qepGetInt32(QepHandler* hProc, QacInt32 id, CodInt32* value, QacInt32* lenOrInd)
{
    return getValue(hProc, id, value, lenOrInd, true, toInteger<CodInt32>);
}

QacResult qepGetInt64(QepHandler* hProc, QacInt32 id, CodInt64* value, QacInt32* lenOrInd)
{
    return getValue(hProc, id, value, lenOrInd, true, toInteger<CodInt64>);
}

// Goes through double for each source type, so 1e300 converts first and only then becomes a float
// infinity. NaN and infinities skip the range test and are cast directly.
QacResult qepGetFloat(QepHandler* hProc, QacInt32 id, CodFloat* value, QacInt32* lenOrInd)
{
    return getValue(hProc, id, value, lenOrInd, true, [](const Arg& a, CodFloat* f) -> QacResult {
        CodDouble d;
        if (getDoubleOf(a, &d) != 0) {
            return -1;
        }
        // Beyond the float range an infinity, as the number conversions give; never a wild cast.
        if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<CodFloat>::max()) {
            *f = d > 0 ? std::numeric_limits<CodFloat>::infinity() : -std::numeric_limits<CodFloat>::infinity();
        } else {
            *f = static_cast<CodFloat>(d);
        }
        return 0;
    });
}

QacResult qepGetDouble(QepHandler* hProc, QacInt32 id, CodDouble* value, QacInt32* lenOrInd)
{
    return getValue(hProc, id, value, lenOrInd, true, getDoubleOf);
}

// A NULL leaves the caller's number untouched, unlike in the other fixed-size getters, so the
// caller has to check lenOrInd to notice it.
QacResult qepGetNumber(QepHandler* hProc, QacInt32 id, QacNumber* value, QacInt32* lenOrInd)
{
    return getValue(hProc, id, value, lenOrInd, false, [](const Arg& a, QacNumber* out) -> QacResult {
        CodNumber n;
        if (isIntegerType(a.type)) {
            CodInt64 v;
            if (!readSigned(a, &v)) {
                return convError(kNotNumber);
            }
            // Writes straight to out and returns, skipping the copy at the end. That is the
            // temporary of getValue, so a failure here does not reach the caller's number.
            return qacNumberFromInt(&v, sizeof(v), QAC_NUMBER_SIGNED, out);
        }
        if (a.type == DTYPE_FLOAT) {
            CodFloat f;
            if (!readFixed(a, &f)) {
                return convError(kNotNumber);
            }
            if (codNumberFromFloat(&n, f) != 0) {
                return -1;
            }
        } else if (a.type == DTYPE_DOUBLE) {
            CodDouble d;
            if (!readFixed(a, &d)) {
                return convError(kNotNumber);
            }
            if (codNumberFromDouble(&n, d) != 0) {
                return -1;
            }
        } else if (a.type == DTYPE_NUMBER || a.type == DTYPE_NUMERIC_FLOAT) {
            if (!readFixed(a, &n)) {
                return convError(kNotNumber);
            }
        } else if (isCharType(a.type) || isNCharType(a.type)) {
            CodText t = a.text();
            if (codNumberFromText(&t, nullptr, nullptr, &n, textCharset(a.type)) != 0) {
                return -1;
            }
        } else {
            return convError(kNotNumber);
        }
        // A plain byte copy between the two number types, which the size assertion at the top of
        // the file makes possible.
        memcpy(out, &n, sizeof(n));
        return 0;
    });
}

QacResult qepGetDate(QepHandler* hProc, QacInt32 id, QacDate* value, QacInt32* lenOrInd)
{
    return getValue(hProc, id, value, lenOrInd, true,
                    [](const Arg& a, QacDate* d) { return getDateValue(a, false, d); });
}

// Does the steps of getValue by hand, because the 8-byte value goes into the timestampPart bytes
// of the result. d starts at 0, so a NULL stores zero bytes; a failed conversion returns before
// the result is touched.
QacResult qepGetTimestamp(QepHandler* hProc, QacInt32 id, QacTimestamp* value, QacInt32* lenOrInd)
{
    Arg a;
    bool done;
    CodDate d = 0;
    if (beginGet(hProc, id, value, lenOrInd, &a, &done) != 0) {
        return -1;
    }
    if (!done) {
        if (getDateValue(a, true, &d) != 0) {
            return -1;
        }
        setLen(lenOrInd, sizeof(QacTimestamp));
    }
    memcpy(value->timestampPart, &d, sizeof(d));
    return 0;
}

QacResult qepGetYMInterval(QepHandler* hProc, QacInt32 id, QacYMInterval* value, QacInt32* lenOrInd)
{
    return getValue(hProc, id, value, lenOrInd, true, [](const Arg& a, QacYMInterval* v) -> QacResult {
        if (a.type == DTYPE_YM_INTERVAL) {
            return readFixed(a, v) ? 0 : convError(kNotYM);
        }
        // Only an interval of the same kind or a text is accepted; a number is not taken as a
        // count of months.
        if (!isCharType(a.type) && !isNCharType(a.type)) {
            return convError(kNotYM);
        }
        CodIntervalAssist assist = {YMI_YEAR, YMI_MONTH, 9, 0};
        CodText t = a.text();
        return codText2YMInterval(&t, textCharset(a.type), &assist, v);
    });
}

QacResult qepGetDSInterval(QepHandler* hProc, QacInt32 id, QacDSInterval* value, QacInt32* lenOrInd)
{
    return getValue(hProc, id, value, lenOrInd, true, [](const Arg& a, QacDSInterval* v) -> QacResult {
        if (a.type == DTYPE_DS_INTERVAL) {
            return readFixed(a, v) ? 0 : convError(kNotDS);
        }
        if (!isCharType(a.type) && !isNCharType(a.type)) {
            return convError(kNotDS);
        }
        CodIntervalAssist assist = {DSI_DAY, DSI_SECOND, 9, 6};
        CodText t = a.text();
        return codText2DSInterval(&t, textCharset(a.type), &assist, v);
    });
}

// Writes the argument as NUL-terminated text, with a branch for each group of types. A NULL writes
// nothing to str, not even a NUL, so callers must check lenOrInd before using the buffer.
QacResult qepGetString(QepHandler* hProc, QacInt32 id, QacChar* str, QacUint32 bufSize, QacInt32* lenOrInd)
{
    Arg a;
    bool done;
    if (beginGet(hProc, id, str, lenOrInd, &a, &done) != 0) {
        return -1;
    }
    if (done) {
        return 0;
    }
    // Texts first: the common case of a procedure reading its arguments as strings.
    if (isCharType(a.type) || isNCharType(a.type)) {
        return putText(a.data, a.len, str, bufSize, lenOrInd);
    }
    // Wide enough for "%f" of the largest double.
    CodChar local[512];
    // Must come before the integer branch, since isIntegerType also accepts BOOL and would print
    // it as a number.
    if (a.type == DTYPE_BOOL) {
        CodInt64 v;
        if (!readSigned(a, &v)) {
            return convError("unsupported type for string conversion");
        }
        CodText t{local, 0, 0};
        codBoolToBoolText(v != 0, &t);
        return putText(t.str, t.len, str, bufSize, lenOrInd);
    }
    if (isIntegerType(a.type)) {
        CodInt64 v;
        if (!readSigned(a, &v)) {
            return convError("unsupported type for string conversion");
        }
        int n = integerWidth(a.type) == 8 ? snprintf(local, sizeof(local), "%ld", static_cast<long>(v))
                                          : snprintf(local, sizeof(local), "%d", static_cast<int>(v));
        return putText(local, static_cast<CodUint32>(n), str, bufSize, lenOrInd);
    }
    if (a.type == DTYPE_FLOAT || a.type == DTYPE_DOUBLE) {
        CodDouble d;
        QacResult rc;
        // rc needs no check: for FLOAT and DOUBLE readReal leaves it at 0.
        if (!readReal(a, &d, &rc)) {
            return convError("unsupported type for string conversion");
        }
        // What "%f" writes in the C locale: the host program's locale must not turn the point
        // into a comma.
        auto r = std::to_chars(local, local + sizeof(local), d, std::chars_format::fixed, 6);
        // std::to_chars adds no NUL, so the length comes from the end pointer. The longest result,
        // a sign, 309 digits, the point and 6 decimals, is 317 characters and fits the buffer.
        return putText(local, static_cast<CodUint32>(r.ptr - local), str, bufSize, lenOrInd);
    }
    if (a.type == DTYPE_NUMBER || a.type == DTYPE_NUMERIC_FLOAT) {
        CodNumber num;
        if (!readFixed(a, &num)) {
            return convError("unsupported type for string conversion");
        }
        CodText t{local, 0, 0};
        if (codNumber2Text(&num, nullptr, nullptr, &t, kNumberTextMax) != 0) {
            return -1;
        }
        return putText(t.str, t.len, str, bufSize, lenOrInd);
    }
    // These conversions write directly into the caller's buffer, so after a failure str may hold
    // part of a text.
    if (a.type == DTYPE_DATE || a.type == DTYPE_TIMESTAMP || a.type == DTYPE_YM_INTERVAL ||
        a.type == DTYPE_DS_INTERVAL) {
        // No room even for the NUL: the conversion still decides the error, writing into a scratch
        // byte with no room rather than into the caller's empty buffer.
        CodChar none[1];
        CodText t{bufSize == 0 ? none : str, 0, 0};
        // One byte is held back for the NUL. Testing for 0 first keeps bufSize - 1 from wrapping
        // to a huge limit.
        CodUint32 maxLen = bufSize == 0 ? 0 : bufSize - 1;
        QacResult rc;
        if (a.type == DTYPE_YM_INTERVAL) {
            CodYMInterval v;
            if (!readFixed(a, &v)) {
                return convError("unsupported type for string conversion");
            }
            rc = codYMInterval2Text(v, &t, maxLen);
        } else if (a.type == DTYPE_DS_INTERVAL) {
            CodDSInterval v;
            if (!readFixed(a, &v)) {
                return convError("unsupported type for string conversion");
            }
            rc = codDSInterval2Text(v, &t, maxLen);
        } else {
            CodDate v;
            if (!readFixed(a, &v)) {
                return convError("unsupported type for string conversion");
            }
            DateTimeElmtMember m = defaultMember();
            rc = a.type == DTYPE_DATE ? codDate2Text(v, &m, &t, maxLen) : codTimestamp2Text(v, &m, &t, maxLen);
        }
        if (rc != 0) {
            return -1;
        }
        if (bufSize == 0) {
            return strTooSmall();
        }
        str[t.len] = '\0';
        setLen(lenOrInd, static_cast<QacInt32>(t.len));
        return 0;
    }
    if (a.type == DTYPE_RAW) {
        // Each byte takes two digits, plus one NUL: a buffer of 7 holds (7 - 1) / 2 = 3 bytes. The
        // size is checked before the loop, so a short buffer is left unwritten.
        if (bufSize == 0 || a.len > (bufSize - 1) / 2) {
            return convError("conversion buffer too small");
        }
        static const CodChar kHex[] = "0123456789ABCDEF";
        for (CodUint32 i = 0; i < a.len; i++) {
            CodUint8 b = static_cast<CodUint8>(a.data[i]);
            // The high half of the byte comes first, so 0x3F is written as "3F".
            str[2 * i] = kHex[b >> 4];
            str[2 * i + 1] = kHex[b & 0x0F];
        }
        str[2 * a.len] = '\0';
        setLen(lenOrInd, static_cast<QacInt32>(2 * a.len));
        return 0;
    }
    return convError("unsupported type for string conversion");
}

// Copies the stored bytes of an argument of any type, with no conversion and no NUL at the end. A
// buffer that is too small fails without a partial copy.
QacResult qepGetBytes(QepHandler* hProc, QacInt32 id, CodUint8* bytes, QacUint32 bufSize, QacInt32* lenOrInd)
{
    Arg a;
    bool done;
    if (beginGet(hProc, id, bytes, lenOrInd, &a, &done) != 0) {
        return -1;
    }
    if (done) {
        return 0;
    }
    if (a.len > bufSize) {
        return convError("conversion buffer too small");
    }
    if (a.len != 0) {
        memcpy(bytes, a.data, a.len);
    }
    setLen(lenOrInd, a.len);
    return 0;
}

// An entry needs some type code, so INTEGER is written whatever the type of the parameter; the
// 0xFFFF length is what marks the NULL.
QacResult qepOutputNull(QepHandler* hProc, QacInt32 id)
{
    return qepOutputCtrl(hProc, id, DTYPE_INTEGER, kNullLen);
}

QacResult qepOutputBool(QepHandler* hProc, QacInt32 id, CodBool value)
{
    // Cast to one byte so that the entry has the width integerWidth gives for BOOL, whatever the
    // size of CodBool.
    return outputValue(hProc, id, DTYPE_BOOL, static_cast<CodUint8>(value));
}

QacResult qepOutputInt8(QepHandler* hProc, QacInt32 id, CodInt8 value)
{
    return outputValue(hProc, id, DTYPE_TINYINT, value);
}

QacResult qepOutputInt16(QepHandler* hProc, QacInt32 id, CodInt16 value)
{
    return outputValue(hProc, id, DTYPE_SMALLINT, value);
}

QacResult qepOutputInt32(QepHandler* hProc, QacInt32 id, CodInt32 value)
{
    return outputValue(hProc, id, DTYPE_INTEGER, value);
}

QacResult qepOutputInt64(QepHandler* hProc, QacInt32 id, CodInt64 value)
{
    return outputValue(hProc, id, DTYPE_BIGINT, value);
}

QacResult qepOutputFloat(QepHandler* hProc, QacInt32 id, CodFloat value)
{
    return outputValue(hProc, id, DTYPE_FLOAT, value);
}

QacResult qepOutputDouble(QepHandler* hProc, QacInt32 id, CodDouble value)
{
    return outputValue(hProc, id, DTYPE_DOUBLE, value);
}

QacResult qepOutputDate(QepHandler* hProc, QacInt32 id, QacDate value)
{
    return outputValue(hProc, id, DTYPE_DATE, value);
}

// Passed by pointer, so a null is refused here; the other checks are left to qepOutputCtrl. Only
// the bytes of timestampPart go into the entry.
QacResult qepOutputTimestamp(QepHandler* hProc, QacInt32 id, const QacTimestamp* value)
{
    if (value == nullptr) {
        return nullPointer();
    }
    return outputData(hProc, id, DTYPE_TIMESTAMP, value->timestampPart, sizeof(value->timestampPart));
}

QacResult qepOutputYMInterval(QepHandler* hProc, QacInt32 id, QacYMInterval value)
{
    return outputValue(hProc, id, DTYPE_YM_INTERVAL, value);
}

QacResult qepOutputDSInterval(QepHandler* hProc, QacInt32 id, QacDSInterval value)
{
    return outputValue(hProc, id, DTYPE_DS_INTERVAL, value);
}

QacResult qepOutputNumber(QepHandler* hProc, QacInt32 id, const QacNumber* value)
{
    if (value == nullptr) {
        return nullPointer();
    }
    return outputData(hProc, id, DTYPE_NUMBER, value->numberPart, sizeof(value->numberPart));
}

// The text is written without its NUL, as the entry carries the length. An empty string becomes an
// entry of length 0, which differs from a NULL.
QacResult qepOutputString(QepHandler* hProc, QacInt32 id, const QacChar* value)
{
    if (value == nullptr) {
        return nullPointer();
    }
    size_t len = strlen(value);
    // The length is tested before it is cut to 32 bits: a text of 2^32 + 5 bytes would otherwise
    // go out as 5 bytes. The replacement size of 65536 makes qepOutputCtrl refuse the entry.
    return outputData(hProc, id, DTYPE_VARCHAR, value, len >= kNullLen ? kEntryLimit : static_cast<CodUint32>(len));
}

QacResult qepOutputBytes(QepHandler* hProc, QacInt32 id, const CodUint8* bytes, QacUint32 size)
{
    // A null pointer is accepted together with size 0 and gives an empty RAW value, not a NULL.
    if (bytes == nullptr && size != 0) {
        return nullPointer();
    }
    return outputData(hProc, id, DTYPE_RAW, bytes, size >= kNullLen ? kEntryLimit : size);
}
