/*
 * qac_exec_fallback.cpp
 *    Weak stand-ins for the value conversions, the parameter encoders and the freeing of implicit
 *    LOBs, which their own areas define. Any strong definition linked beside them wins; this file
 *    goes once those areas are part of the library.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "error/oxi_cmm_errors.h"
#include "error/oxi_qac_errors.h"
#include "number/oxi_number_data.h"
#include "number/oxi_number_text.h"
#include "qac_exec_internal.h"
#include "qac_handle_internal.h"
#include "utils/oxi_date.h"
#include "variant/var_convert.h"
#include "variant/var_defs.h"

namespace {

// Bytes of a value of a fixed-size server type; 0 for the others.
CodUint32 fixedSizeOf(CodUint8 type)
{
    // Zero doubles as the mark for a variable-length type, so qacSetColumnBinding skips its size
    // check for such a type, while the nonzero sizes must agree with the widths that signedOf,
    // fallbackText and the timestamp branch copy.
    switch (type) {
        case DTYPE_BOOL:
        case DTYPE_TINYINT:
        case DTYPE_UTINYINT:
            return 1;
        case DTYPE_SMALLINT:
        case DTYPE_USMALLINT:
            return 2;
        case DTYPE_INTEGER:
        case DTYPE_UINTEGER:
        case DTYPE_FLOAT:
        case DTYPE_YM_INTERVAL:
            return 4;
        case DTYPE_BIGINT:
        case DTYPE_UBIGINT:
        case DTYPE_DOUBLE:
        case DTYPE_DATE:
        case DTYPE_SHORTTIME:
        case DTYPE_TIMESTAMP:
        case DTYPE_TIMESTAMP_LTZ:
        case DTYPE_DS_INTERVAL:
            return 8;
        // Ten bytes are 8 of timestamp followed by 2 of time zone bias, the layout that
        // qacSetColumnBinding splits into its timestamp and tzBias fields.
        case DTYPE_TIMESTAMP_TZ:
            return 10;
        case DTYPE_ROWID:
            return 16;
        default:
            return 0;
    }
}

// Only the four bind codes listed here differ from the server type they stand for. Every other
// bind type passes through with its number unchanged and is then compared directly with the DTYPE
// values.
CodUint8 dataTypeOfBind(CodUint8 bindType)
{
    switch (bindType) {
        case QAC_SQLT_CHAR2:
            return DTYPE_CHAR;
        case QAC_SQLT_VARCHAR2:
            return DTYPE_VARCHAR;
        case QAC_SQLT_BINARY2:
            return DTYPE_RAW;
        case QAC_SQLT_NVARCHAR2:
            return DTYPE_NVARCHAR;
        default:
            return bindType;
    }
}

// NVARCHAR is not counted as text here, so a column or target of that type misses the plain text
// branches of qacSetColumnBinding and ends in varConvertBytes, unless the other side selects an
// earlier branch.
CodBool isText(CodUint8 type)
{
    return type == DTYPE_CHAR || type == DTYPE_VARCHAR;
}

// The test is about storage, not meaning: a boolean and both interval types are held as plain
// signed integers, so signedOf can read them. They serve as sources only; qacSetColumnBinding
// keeps them out of the numeric targets because putNumber has no case for them.
CodBool isSignedInt(CodUint8 type)
{
    return type == DTYPE_BOOL || type == DTYPE_TINYINT || type == DTYPE_SMALLINT || type == DTYPE_INTEGER ||
           type == DTYPE_BIGINT || type == DTYPE_YM_INTERVAL || type == DTYPE_DS_INTERVAL;
}

CodBool isUnsignedInt(CodUint8 type)
{
    return type == DTYPE_UTINYINT || type == DTYPE_USMALLINT || type == DTYPE_UINTEGER || type == DTYPE_UBIGINT;
}

// Picks the integer width from the stored size and widens with the sign kept, so the single byte
// 0xFF gives -1. Any size other than 1, 2 or 4 is read as 8 bytes, which relies on the caller
// having matched the size to the type first. The memcpy calls avoid assuming that the row data is
// aligned.
CodInt64 signedOf(const CodBytes* v)
{
    switch (v->size) {
        case 1:
            return static_cast<CodInt8>(v->data[0]);
        case 2: {
            CodInt16 x;
            memcpy(&x, v->data, 2);
            return x;
        }
        case 4: {
            CodInt32 x;
            memcpy(&x, v->data, 4);
            return x;
        }
        default: {
            CodInt64 x;
            memcpy(&x, v->data, 8);
            return x;
        }
    }
}

CodUint64 unsignedOf(const CodBytes* v)
{
    // Starting from zero leaves the high bytes clear when fewer than 8 are copied: the two bytes
    // 2C 01 become 0x012C, which is 300. The size must not exceed 8, which holds for the unsigned
    // types once their size has been checked.
    CodUint64 x = 0;
    memcpy(&x, v->data, v->size);  // little-endian host: the low bytes
    return x;
}

// Raises the error with both type codes as decimal numbers and returns -1, so a caller can hand
// the result straight back.
QacResult illegal(CodUint8 from, CodUint8 to)
{
    COD_RAISE(ERR_CMM_ILLEGAL_TYPECONV, "illegal conversion from %s to %s", std::to_string(from).c_str(),
              std::to_string(to).c_str());
    return -1;
}

// The stand-in's own text of a value, for the pairs the typed-value conversions lack here.
QacResult fallbackText(CodUint8 from, const CodBytes* v, std::string* out)
{
    char buf[160];
    // Each branch up to the dates formats into buf, which is copied to the output at the end. The
    // numeric and date branches depend on the size check made in qacSetColumnBinding, since they
    // copy a fixed number of bytes without looking at the size again.
    if (isSignedInt(from)) {
        snprintf(buf, sizeof buf, "%lld", static_cast<long long>(signedOf(v)));
    } else if (isUnsignedInt(from)) {
        snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(unsignedOf(v)));
    } else if (from == DTYPE_DOUBLE) {
        CodDouble d;
        memcpy(&d, v->data, 8);
        // Fifteen significant digits for a double, and seven for a float below, are what these
        // types carry reliably in decimal, so a stored 0.1 prints as 0.1 and not with a tail of
        // binary rounding digits.
        snprintf(buf, sizeof buf, "%.15g", d);
    } else if (from == DTYPE_FLOAT) {
        CodFloat f;
        memcpy(&f, v->data, 4);
        snprintf(buf, sizeof buf, "%.7g", static_cast<double>(f));
    } else if (from == DTYPE_NUMBER) {
        CodNumber n;
        // Copies the descriptor, not the bytes it points to, because v is const and the decoder is
        // given a pointer to a descriptor of its own.
        CodBytes stored = *v;
        if (codDecodeNumber(&stored, &n) != 0 || codNumber2Str(&n, nullptr, nullptr, buf, sizeof buf) != 0) {
            return -1;
        }
    } else if (from == DTYPE_DATE || from == DTYPE_TIMESTAMP || from == DTYPE_TIMESTAMP_LTZ ||
               from == DTYPE_TIMESTAMP_TZ) {
        CodDate date;
        // The first 8 bytes hold the date value in all four types, so one decoding path serves
        // them.
        memcpy(&date, v->data, 8);
        CodDateStruct ds;
        memset(&ds, 0, sizeof ds);
        codGetDateStruct(date, &ds);
        int n = snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u", ds.year, ds.month, ds.day, ds.hour,
                         ds.minute, ds.second);
        // The fraction is added only for timestamps and only when it is not zero. It is padded to
        // six digits because it counts millionths: a fraction of 5 must read .000005, not .5.
        if (from != DTYPE_DATE && ds.fraction != 0 && n > 0) {
            snprintf(buf + n, sizeof buf - size_t(n), ".%06u", ds.fraction);
        }
    } else if (from == DTYPE_RAW || from == DTYPE_BIT || from == DTYPE_ROWID) {
        // Two hex digits per byte, high half first, so the byte 0xAF becomes AF. This branch
        // writes to the string directly and returns early because the length of the value is not
        // bounded by buf.
        static const char digits[] = "0123456789ABCDEF";
        out->clear();
        for (CodUint32 i = 0; i < v->size; i++) {
            out->push_back(digits[v->data[i] >> 4]);
            out->push_back(digits[v->data[i] & 15]);
        }
        return 0;
    } else {
        return illegal(from, DTYPE_VARCHAR);
    }
    *out = buf;
    return 0;
}

// A number from any numeric source, for integer and floating targets.
QacResult fallbackNumber(CodUint8 from, const CodBytes* v, long double* out)
{
    if (isSignedInt(from)) {
        *out = static_cast<long double>(signedOf(v));
    } else if (isUnsignedInt(from)) {
        *out = static_cast<long double>(unsignedOf(v));
    } else if (from == DTYPE_NUMBER || from == DTYPE_DOUBLE || from == DTYPE_FLOAT) {
        // These three types go through their decimal text and back. For a float this means the
        // value is taken at seven digits: a stored 0.1 reaches a double target as 0.1 and not as
        // 0.100000001490116.
        std::string text;
        if (fallbackText(from, v, &text) != 0) {
            return -1;
        }
        *out = strtold(text.c_str(), nullptr);
    } else {
        // The error names BIGINT as the target whatever the real one is, since this function is
        // not told the target type.
        return illegal(from, DTYPE_BIGINT);
    }
    return 0;
}

QacResult putNumber(long double value, CodUint8 to, CodUint8* dst, CodUint32* produced)
{
    // The switch sets the range and byte width of an integer target. A lower bound left at zero
    // also marks the target as unsigned, which selects the cast further down, so a new signed type
    // must set lo below zero.
    long double lo = 0;
    long double hi = 0;
    CodUint32 width = 8;
    switch (to) {
        case DTYPE_TINYINT:
            lo = INT8_MIN, hi = INT8_MAX, width = 1;
            break;
        case DTYPE_SMALLINT:
            lo = INT16_MIN, hi = INT16_MAX, width = 2;
            break;
        case DTYPE_INTEGER:
            lo = INT32_MIN, hi = INT32_MAX, width = 4;
            break;
        case DTYPE_BIGINT:
            lo = static_cast<long double>(INT64_MIN), hi = static_cast<long double>(INT64_MAX);
            break;
        case DTYPE_UTINYINT:
            hi = UINT8_MAX, width = 1;
            break;
        case DTYPE_USMALLINT:
            hi = UINT16_MAX, width = 2;
            break;
        case DTYPE_UINTEGER:
            hi = UINT32_MAX, width = 4;
            break;
        case DTYPE_UBIGINT:
            hi = static_cast<long double>(UINT64_MAX);
            break;
        // Floating targets return from inside the switch because the rounding and range check
        // below apply to integers only.
        case DTYPE_DOUBLE: {
            CodDouble d = static_cast<CodDouble>(value);
            memcpy(dst, &d, 8);
            *produced = 8;
            return 0;
        }
        case DTYPE_FLOAT: {
            CodFloat f = static_cast<CodFloat>(value);
            memcpy(dst, &f, 4);
            *produced = 4;
            return 0;
        }
        default:
            return illegal(DTYPE_NUMBER, to);
    }
    // Rounds halves away from zero by working on the magnitude: 2.5 gives 3 and -2.5 gives -3. The
    // range is tested after rounding, so for TINYINT 127.4 is stored as 127 while 127.5 becomes
    // 128 and is refused. A small negative such as -0.4 rounds to zero and is accepted by an
    // unsigned target.
    value = value < 0 ? -floorl(-value + 0.5L) : floorl(value + 0.5L);
    if (value < lo || value > hi) {
        COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", "value out of range");
        return -1;
    }
    if (lo < 0) {
        CodInt64 x = static_cast<CodInt64>(value);
        // On a little-endian host the low bytes come first, so copying only width bytes of the
        // 64-bit value stores it correctly in the narrower type, as the range check has shown that
        // it fits.
        memcpy(dst, &x, width);
    } else {
        CodUint64 x = static_cast<CodUint64>(value);
        memcpy(dst, &x, width);
    }
    *produced = width;
    return 0;
}

QacResult tooLong(CodUint32 size, CodUint32 room)
{
    COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)", size, room);
    return -1;
}

}  // namespace

// Writes one fetched value into the cell of the given row in the bound array. The branches are
// tried in order: null, text to text, same type copied as is, timestamps, anything to text, number
// to number, and last the general converter. The order matters because later branches assume that
// earlier ones took their cases. On success the indicator receives the byte count, or -1 for null.
__attribute__((weak)) QacResult qacSetColumnBinding(QacStatement* stmt, QacColumn* column, CodUint32 row)
{
    (void)stmt;
    // The bound area is an array of cells of bindSize bytes, so row 3 with a bindSize of 20 starts
    // at byte 60. The widening to CodSize keeps the product from being computed in 32 bits. The
    // indicators form a parallel array with one entry per row.
    CodUint8* dst = static_cast<CodUint8*>(column->bindPtr) + static_cast<CodSize>(column->bindSize) * row;
    CodInt32* ind = column->indicator != nullptr ? column->indicator + row : nullptr;
    CodUint32 room = column->bindSize;
    if (column->isNullValue) {
        if (ind != nullptr) {
            *ind = -1;
        }
        // Clearing the first byte makes a null read as an empty string for a character target,
        // even when no indicator is bound.
        if (room > 0) {
            dst[0] = 0;
        }
        return 0;
    }
    CodUint8 from = column->attr.type;
    CodUint8 to = dataTypeOfBind(column->bindType);
    const CodBytes* value = &column->value;
    CodUint32 fixed = fixedSizeOf(from);
    if (fixed != 0 && value->size != fixed) {
        // A short or long value would make the converter read past it.
        return qacProtocolError("invalid resultset packet");
    }
    CodUint32 produced = 0;
    if (isText(from) && isText(to)) {
        // Equality is refused too, because the terminator needs one byte more: a 10-byte value
        // needs a cell of at least 11.
        if (value->size >= room) {
            return tooLong(value->size, room);
        }
        memcpy(dst, value->data, value->size);
        dst[value->size] = '\0';
        produced = value->size;
    } else if ((from == DTYPE_RAW && to == DTYPE_RAW) || (from == to && fixed != 0 && to != DTYPE_TIMESTAMP &&
                                                          to != DTYPE_TIMESTAMP_LTZ && to != DTYPE_TIMESTAMP_TZ)) {
        // No terminator is written here, so a value that fills the cell exactly is accepted.
        // Same-type timestamps are kept out of this branch because the bound cell holds a
        // QacTimestampInside and not the server's bytes.
        if (value->size > room) {
            return tooLong(value->size, room);
        }
        memcpy(dst, value->data, value->size);
        produced = value->size;
    } else if (from == to && (to == DTYPE_TIMESTAMP || to == DTYPE_TIMESTAMP_LTZ || to == DTYPE_TIMESTAMP_TZ)) {
        if (room < sizeof(QacTimestampInside)) {
            return tooLong(sizeof(QacTimestampInside), room);
        }
        // Zeroing the structure first leaves the bias at zero for the two types that carry none;
        // only TIMESTAMP_TZ has the 2 extra bytes to read.
        QacTimestampInside stamp = {0, 0, 0};
        memcpy(&stamp.timestamp, value->data, 8);
        if (to == DTYPE_TIMESTAMP_TZ) {
            memcpy(&stamp.tzBias, value->data + 8, 2);
        }
        memcpy(dst, &stamp, sizeof stamp);
        produced = sizeof stamp;
    } else if (isText(to)) {
        std::string text;
        if (isText(from)) {
            text.assign(reinterpret_cast<const char*>(value->data), value->size);
        } else if (fallbackText(from, value, &text) != 0) {
            return -1;
        }
        if (text.size() >= room) {
            return tooLong(static_cast<CodUint32>(text.size()), room);
        }
        memcpy(dst, text.data(), text.size());
        dst[text.size()] = '\0';
        // The count leaves out the terminator, so the integer 42 fetched as text reports 2
        // although 3 bytes were written.
        produced = static_cast<CodUint32>(text.size());
    } else if ((isSignedInt(to) || isUnsignedInt(to) || to == DTYPE_DOUBLE || to == DTYPE_FLOAT) &&
               to != DTYPE_BOOL && to != DTYPE_YM_INTERVAL && to != DTYPE_DS_INTERVAL &&
               (isSignedInt(from) || isUnsignedInt(from) || from == DTYPE_NUMBER || from == DTYPE_DOUBLE ||
                from == DTYPE_FLOAT)) {
        long double number = 0;
        // The room has to be tested here because putNumber is not given the size of the cell and
        // writes the full width of the target. An INTEGER bound with a bindSize of 2 therefore
        // fails before anything is written.
        if (room < fixedSizeOf(to)) {
            return tooLong(fixedSizeOf(to), room);
        }
        if (fallbackNumber(from, value, &number) != 0 || putNumber(number, to, dst, &produced) != 0) {
            return -1;
        }
    } else {
        // Pairs that no branch above handles come here, for example text to INTEGER or DOUBLE to
        // NUMBER. The converter writes straight into the cell, with the room passed as its limit.
        CodBytes src = *value;
        CodBytes out = {dst, 0, 0};
        CodUint32 limit = isText(to) ? (room > 0 ? room - 1 : 0) : room;
        if (varConvertBytes(nullptr, &src, static_cast<DataType>(from), &out, static_cast<DataType>(to), limit) !=
            0) {
            return -1;
        }
        // This length is a marker for null and not a byte count, so it must be caught before it
        // can be stored as the indicator.
        if (out.size == CS_ROW_MAX_LONG_LEN) {
            if (ind != nullptr) {
                *ind = -1;
            }
            return 0;
        }
        produced = out.size;
        if (isText(to) && room > 0) {
            dst[produced < room - 1 ? produced : room - 1] = '\0';
        }
    }
    if (ind != nullptr) {
        *ind = static_cast<CodInt32>(produced);
    }
    if (column->dataNoTotal != nullptr) {
        column->dataNoTotal[row] = COD_FALSE;
    }
    return 0;
}

__attribute__((weak)) QacResult qacPutParamRow(QacStatement* stmt, CsPacket* req, CodUint32 offset, CodUint16* id,
                                               CodBool* isFull)
{
    *isFull = COD_FALSE;
    // Starts at the parameter left in id, which lets a row that did not fit in one packet continue
    // in the next. When a value does not fit, id keeps its index and isFull is set, still with a
    // result of 0; another call with the same offset then begins with that value. After the last
    // parameter id returns to 0, ready for the next row.
    for (CodUint16 i = *id; i < stmt->attr.paramCount; i++) {
        QacParam* param = static_cast<QacParam*>(listGet(stmt->params, i));
        // Parameters that are output only have no value to send, so nothing is written for them,
        // not even a null.
        if (param->direction == QAC_PARAM_OUTPUT) {
            continue;
        }
        // Without an indicator array the value counts as 0, meaning not null and with no explicit
        // length.
        CodInt32 ind = param->indicator != nullptr ? param->indicator[offset] : 0;
        CodBool fits;
        // Null is tested before the bind pointer, so a parameter marked null may have no buffer at
        // all.
        if (ind == -1) {
            fits = csRowPutNull(req);
        } else if (param->bindPtr == nullptr) {
            COD_RAISE(ERR_QAC_NOT_ALL_BIND, "not all variables bounded");
            return -1;
        } else {
            const CodUint8* data =
                static_cast<const CodUint8*>(param->bindPtr) + static_cast<CodSize>(param->bindSize) * offset;
            // The encoding follows the server type derived from the bind type, so several bind
            // types can share one case below.
            CodUint8 type = qacServerTypeOfBindType(param->bindType, COD_FALSE);
            switch (type) {
                case DTYPE_CHAR:
                case DTYPE_VARCHAR: {
                    // A positive indicator gives the length. Otherwise the text ends at its first
                    // zero byte or at bindSize, whichever comes first: a 20-byte cell holding abc
                    // and a terminator sends 3 bytes.
                    CodUint32 len = ind > 0 ? static_cast<CodUint32>(ind)
                                            : static_cast<CodUint32>(strnlen(reinterpret_cast<const char*>(data),
                                                                             param->bindSize));
                    fits = csRowPutData(req, data, len);
                    break;
                }
                case DTYPE_RAW:
                    // Binary data may contain zero bytes, so no terminator is searched for;
                    // without a positive indicator the whole cell is sent.
                    fits = csRowPutData(req, data, ind > 0 ? static_cast<CodUint32>(ind) : param->bindSize);
                    break;
                case DTYPE_BOOL:
                case DTYPE_TINYINT:
                case DTYPE_UTINYINT:
                    fits = csRowPutInt8(req, static_cast<CodInt8>(data[0]));
                    break;
                case DTYPE_SMALLINT:
                case DTYPE_USMALLINT: {
                    // Signed and unsigned types share the signed writer because only the bit
                    // pattern is passed on. The copy into a local, here and in the cases below,
                    // avoids assuming that the bound address is aligned.
                    CodInt16 v;
                    memcpy(&v, data, 2);
                    fits = csRowPutInt16(req, v);
                    break;
                }
                case DTYPE_INTEGER:
                case DTYPE_UINTEGER:
                case DTYPE_YM_INTERVAL: {
                    CodInt32 v;
                    memcpy(&v, data, 4);
                    fits = csRowPutInt32(req, v);
                    break;
                }
                case DTYPE_BIGINT:
                case DTYPE_UBIGINT:
                case DTYPE_DATE:
                case DTYPE_SHORTTIME:
                case DTYPE_DS_INTERVAL: {
                    CodInt64 v;
                    memcpy(&v, data, 8);
                    fits = csRowPutInt64(req, v);
                    break;
                }
                case DTYPE_DOUBLE: {
                    CodDouble v;
                    memcpy(&v, data, 8);
                    fits = csRowPutDouble(req, v);
                    break;
                }
                case DTYPE_FLOAT: {
                    CodFloat v;
                    memcpy(&v, data, 4);
                    fits = csRowPutFloat(req, v);
                    break;
                }
                case DTYPE_NUMBER: {
                    // The bound cell holds the CodNumber structure, while the packet takes its
                    // encoded form, so the value is encoded into a local buffer before it is
                    // written.
                    CodNumber n;
                    memcpy(&n, data, sizeof n);
                    CodUint8 stored[24] = {0};
                    CodBytes bytes = {stored, 0, 0};
                    codNumberEncode(&n, &bytes);
                    fits = csRowPutBytes(req, &bytes);
                    break;
                }
                case DTYPE_TIMESTAMP:
                case DTYPE_TIMESTAMP_LTZ: {
                    QacTimestampInside stamp;
                    memcpy(&stamp, data, sizeof stamp);
                    // Only the timestamp field is sent, since neither of these two types carries a
                    // time zone bias.
                    fits = csRowPutTimestamp(req, stamp.timestamp);
                    break;
                }
                default:
                    return qacNotAvailable("parameter type without its encoder");
            }
        }
        if (!fits) {
            *isFull = COD_TRUE;
            *id = i;
            return 0;
        }
    }
    *id = 0;
    return 0;
}

__attribute__((weak)) QacResult qacPutParamStreams(QacStatement* stmt, CsPacket* reqPacket, CsPacket* ackPacket,
                                                   CodUint32 offset, CodBool isDirectexecute)
{
    (void)stmt;
    (void)reqPacket;
    (void)ackPacket;
    (void)offset;
    (void)isDirectexecute;
    return 0;  // the stand-in encoder never streams
}

__attribute__((weak)) QacResult qacExecFreeImplicitLob(QacStatement* stmt, QacParam* param)
{
    (void)stmt;
    (void)param;
    // Reports failure rather than success, so that a caller does not take the temporary LOB for
    // freed.
    return qacNotAvailable("temporary LOB of an implicit LOB parameter");
}
