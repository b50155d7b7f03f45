// Values written as short literals and results read back as text, for the table-driven tests of
// the number and date-time converters: a source is made from "type + literal", converted through
// the value form and through the stored-bytes form, and each result rendered the same way, so that
// a case states one expected text (or "E<code> <message>") per form.
#ifndef TESTS_INFRA_VARIANT_CONV_CELLS_H
#define TESTS_INFRA_VARIANT_CONV_CELLS_H

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "error/oxi_error_base.h"
#include "infra/variant/civil_time.h"
#include "number/oxi_number.h"
#include "number/oxi_number_text.h"
#include "string/oxi_collation.h"
#include "variant/var_attach.h"
#include "variant/var_convert.h"

namespace convcells {

// mode, source type, source literal, target type, value form's result, stored-bytes form's
// result (null: the same), the stored form's buffer size (0: 256).
struct Case {
    int mode;
    int src;
    const char* literal;
    int dst;
    const char* value;
    const char* stored = nullptr;
    CodUint32 bufSize = 0;
};

// The two compatibility modes, as short names for the mode column of the case tables.
constexpr int N = COMPAT_MODE_ZORVEL;
constexpr int M = COMPAT_MODE_MYSQL;

// Expected error texts in the form errorText() produces, "E", the code, a space and the message.
// The argument must be a string literal, since the pieces are joined as adjacent literals:
// E13("INT") becomes "E13 value is larger than INT allowed".
#define E4(what) "E4 feature \"" what "\" has not been implemented yet"
#define E13(what) "E13 value is larger than " what " allowed"
#define E24(what) "E24 value is less than " what " allowed"
#define E12 "E12 numeric overflow"

// A source value; text payloads live in the holder.
struct Source {
    Variant v{};
    std::string payload;
};

// Civil date and time of a stamp: "2024-03-05 10:20:30.123456".
inline std::string civilText(CodInt64 us)
{
    // The bounds are 0001-01-01 00:00:00 and 9999-12-31 23:59:59.999999, in microseconds from
    // 1970. Stamps outside are shown as a raw number, and stopping here also keeps the negation
    // below from overflowing on the lowest 64-bit value.
    if (us < -62135596800000000LL || us > 253402300799999999LL) {
        return "stamp " + std::to_string(us);  // beyond years 1 to 9999
    }
    // Rounds down, not toward zero, so that the rest of the day is never negative. A stamp of -1
    // gives day -1 and a rest of 86399999999, that is 1969-12-31 23:59:59.999999.
    CodInt64 days = us >= 0 ? us / civil::kUsPerDay : -((-us + civil::kUsPerDay - 1) / civil::kUsPerDay);
    CodInt64 rest = us - days * civil::kUsPerDay;
    // Inverse of civil::daysFromCivil.
    CodInt64 z = days + 719468;
    // Days are counted from 0000-03-01 and split into eras of 400 years, which are 146097 days
    // each. Starting the year in March puts the leap day at its end, so month lengths follow one
    // formula.
    CodInt64 era = (z >= 0 ? z : z - 146096) / 146097;
    CodInt64 doe = z - era * 146097;
    // The year within the era, 0 to 399. The added and subtracted terms cancel the leap days, so
    // that plain division by 365 gives the right year.
    CodInt64 yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    CodInt64 y = yoe + era * 400;
    CodInt64 doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Months counted from March as 0, using the fact that five months from March on have 153 days.
    // For 5 March doy is 4, so mp is 22 / 153 = 0, the day is 4 - 0 + 1 = 5 and the month is 3.
    CodInt64 mp = (5 * doy + 2) / 153;
    CodInt64 d = doy - (153 * mp + 2) / 5 + 1;
    CodInt64 m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year, so they belong to the next civil year.
    y += m <= 2;
    CodInt64 sec = rest / civil::kUsPerSec;
    char buf[64];
    snprintf(buf, sizeof(buf), "%04lld-%02lld-%02lld %02lld:%02lld:%02lld.%06lld", static_cast<long long>(y),
             static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(sec / 3600),
             static_cast<long long>(sec / 60 % 60), static_cast<long long>(sec % 60),
             static_cast<long long>(rest % civil::kUsPerSec));
    return buf;
}

// "2024-03-05 10:20:30.123456" (time and fraction optional) as a stamp.
inline CodInt64 parseStamp(const char* s)
{
    // The defaults stand for fields the literal leaves out, because sscanf stops at the first one
    // it cannot match: "2024-03-05" is midnight of that day.
    int y = 0, mo = 1, d = 1, h = 0, mi = 0, sec = 0;
    char frac[8] = {};
    sscanf(s, "%d-%d-%d %d:%d:%d.%6[0-9]", &y, &mo, &d, &h, &mi, &sec, frac);
    std::string f(frac);
    // Pads on the right, as the digits are a decimal fraction: ".5" becomes "500000" microseconds,
    // not 5.
    f.resize(6, '0');
    return civil::stamp(y, static_cast<unsigned>(mo), static_cast<unsigned>(d), h, mi, sec, atoll(f.c_str()));
}

// "[-]hh:mm:ss[.ffffff]" as microseconds.
inline CodInt64 parseTime(const char* s)
{
    // The sign is taken off first because "-00:00:01" would lose it if the hours were read as a
    // number, -0 being 0. "-01:02:03.5" gives -3723500000.
    bool negative = *s == '-';
    if (negative) {
        s++;
    }
    long long h = 0, mi = 0, sec = 0;
    char frac[8] = {};
    sscanf(s, "%lld:%lld:%lld.%6[0-9]", &h, &mi, &sec, frac);
    std::string f(frac);
    f.resize(6, '0');
    CodInt64 us = ((h * 60 + mi) * 60 + sec) * civil::kUsPerSec + atoll(f.c_str());
    return negative ? -us : us;
}

// Hours are not wrapped at 24, so 90000000000 microseconds show as "25:00:00.000000".
inline std::string timeText(CodInt64 us)
{
    // Negating as unsigned gives the right magnitude even for the lowest 64-bit value, which has
    // no positive signed counterpart.
    CodUint64 a = us < 0 ? 0 - static_cast<CodUint64>(us) : static_cast<CodUint64>(us);
    CodUint64 sec = a / 1000000;
    char buf[48];
    snprintf(buf, sizeof(buf), "%s%02llu:%02llu:%02llu.%06llu", us < 0 ? "-" : "",
             static_cast<unsigned long long>(sec / 3600), static_cast<unsigned long long>(sec / 60 % 60),
             static_cast<unsigned long long>(sec % 60), static_cast<unsigned long long>(a % 1000000));
    return buf;
}

inline CodNumber numberOf(const char* s)
{
    CodNumber n{};
    CodText t = {const_cast<char*>(s), static_cast<CodUint32>(strlen(s)), 0};
    // The error is cleared here so that it cannot turn up later in the errorText() of a
    // conversion.
    if (codNumberFromText(&t, nullptr, nullptr, &n, 2 /* UTF8 */) != 0) {
        codCleanError();
    }
    return n;
}

// The literal's precision: 6 when it has a fraction, else 0 ("|p3" sets it).
inline CodUint8 precisionOf(const std::string& lit)
{
    // The suffix does not disturb the value, as the sscanf calls in parseStamp and parseTime stop
    // at the bar: "10:20:30.5|p3" keeps its half second and gets precision 3.
    size_t p = lit.find("|p");
    if (p != std::string::npos) {
        return static_cast<CodUint8>(atoi(lit.c_str() + p + 2));
    }
    return lit.find('.') != std::string::npos ? 6 : 0;
}

// Turns a literal into the value member that belongs to the type. Numbers are cast to the type's
// width without a range check, so literals have to fit their type.
inline Source make(int type, const char* literal)
{
    Source s;
    Variant& v = s.v;
    v.type = static_cast<CodUint8>(type);
    std::string lit(literal);
    switch (type) {
        case DTYPE_BOOL:
            v.vBool = lit == "1" ? COD_TRUE : COD_FALSE;
            break;
        case DTYPE_TINYINT:
            v.vInt8 = static_cast<CodInt8>(atoll(literal));
            break;
        case DTYPE_SMALLINT:
            v.vInt16 = static_cast<CodInt16>(atoll(literal));
            break;
        case DTYPE_INTEGER:
            v.vInt32 = static_cast<CodInt32>(atoll(literal));
            break;
        case DTYPE_BIGINT:
        case DTYPE_YM_INTERVAL:
        case DTYPE_DS_INTERVAL:
            // Both interval types are read as 64-bit integers. The day-second one is left in
            // vInt64, so it relies on vDSInterval sharing that storage, while the year-month one
            // is stored again through its own member.
            v.vInt64 = strtoll(literal, nullptr, 10);
            if (type == DTYPE_YM_INTERVAL) {
                v.vYMInterval = static_cast<CodYMInterval>(v.vInt64);
            }
            break;
        case DTYPE_UTINYINT:
            v.vUint8 = static_cast<CodUint8>(strtoull(literal, nullptr, 10));
            break;
        case DTYPE_USMALLINT:
            v.vUint16 = static_cast<CodUint16>(strtoull(literal, nullptr, 10));
            break;
        case DTYPE_UINTEGER:
            v.vUint32 = static_cast<CodUint32>(strtoull(literal, nullptr, 10));
            break;
        case DTYPE_UBIGINT:
            v.vUint64 = strtoull(literal, nullptr, 10);
            break;
        case DTYPE_FLOAT:
            v.vFloat = strtof(literal, nullptr);
            break;
        case DTYPE_DOUBLE:
            v.vDouble = strtod(literal, nullptr);
            break;
        case DTYPE_NUMBER:
        case DTYPE_NUMERIC_FLOAT:
            v.vNumber = numberOf(literal);
            break;
        case DTYPE_BIT: {
            // Hexadecimal byte pairs, the first byte first (least significant).
            for (size_t i = 0; i + 1 < lit.size(); i += 2) {
                // "0102" gives the bytes 01 and 02 in that order; a single digit left at the end
                // is ignored.
                s.payload.push_back(static_cast<char>(strtoul(lit.substr(i, 2).c_str(), nullptr, 16)));
            }
            // Taken after the last push_back, since growing the payload may move its buffer.
            v.vBits.data = reinterpret_cast<CodUint8*>(s.payload.data());
            v.vBits.size = static_cast<CodUint32>(s.payload.size());
            break;
        }
        case DTYPE_DATE:
            v.vDate = parseStamp(literal);
            break;
        case DTYPE_TIMESTAMP:
        case DTYPE_TIMESTAMP_LTZ:
            v.vTimestamp.stamp = parseStamp(literal);
            v.vTimestamp.precision = precisionOf(lit);
            break;
        case DTYPE_TIMESTAMP_TZ: {
            v.vTimestampZone.stamp = parseStamp(literal);
            // The literal must end in a space and the bias, as in "2024-03-05 10:20:30 480".
            // parseStamp has stopped before that number, and the last space finds it.
            const char* bias = strrchr(literal, ' ');
            v.vTimestampZone.bias = static_cast<CodInt16>(atoi(bias + 1));
            break;
        }
        case DTYPE_SHORTTIME:
            v.vShortTime.stamp = parseTime(literal);
            v.vShortTime.precision = precisionOf(lit);
            break;
        // Types without a case, the text types among them, get just the type tag and a zeroed
        // value.
        default:
            break;
    }
    return s;
}

// National texts are UTF-16 here; their ASCII characters, marked "N:".
inline std::string national(const CodChar* p, CodUint32 len)
{
    // The mark keeps a national result from matching the same text in the session set. A unit with
    // a nonzero high byte shows as "?", and an odd last byte is dropped.
    std::string out = "N:";
    for (CodUint32 i = 0; i + 1 < len; i += 2) {
        out.push_back(p[i + 1] == 0 ? p[i] : '?');
    }
    return out;
}

inline std::string hexOf(const CodUint8* p, CodUint32 n)
{
    std::string out;
    char b[4];
    for (CodUint32 i = 0; i < n; i++) {
        snprintf(b, sizeof(b), "%02x", p[i]);
        out += b;
    }
    return out;
}

// The member to read is chosen by the type argument, not by the tag in v, so the caller must pass
// the type the value was really built as.
inline std::string render(int type, const Variant& v)
{
    char buf[64];
    switch (type) {
        case DTYPE_BOOL:
            return v.vBool ? "true" : "false";
        case DTYPE_TINYINT:
            return std::to_string(v.vInt8);
        case DTYPE_SMALLINT:
            return std::to_string(v.vInt16);
        case DTYPE_INTEGER:
            return std::to_string(v.vInt32);
        case DTYPE_BIGINT:
            return std::to_string(v.vInt64);
        case DTYPE_UTINYINT:
            return std::to_string(v.vUint8);
        case DTYPE_USMALLINT:
            return std::to_string(v.vUint16);
        case DTYPE_UINTEGER:
            return std::to_string(v.vUint32);
        case DTYPE_UBIGINT:
            return std::to_string(v.vUint64);
        case DTYPE_FLOAT:
            // Nine significant digits tell apart any two floats, and the seventeen below do the
            // same for doubles, so a result off by one bit does not pass as equal.
            snprintf(buf, sizeof(buf), "%.9g", static_cast<double>(v.vFloat));
            return buf;
        case DTYPE_DOUBLE:
            snprintf(buf, sizeof(buf), "%.17g", v.vDouble);
            return buf;
        case DTYPE_NUMBER:
        case DTYPE_NUMERIC_FLOAT: {
            CodText t = {buf, 0, 0};
            if (codNumber2Text(&v.vNumber, nullptr, nullptr, &t, 60) != 0) {
                codCleanError();
                return "?";
            }
            return std::string(t.str, t.len);
        }
        case DTYPE_DATE:
            return civilText(v.vDate);
        case DTYPE_TIMESTAMP:
        case DTYPE_TIMESTAMP_LTZ:
            return civilText(v.vTimestamp.stamp);
        case DTYPE_TIMESTAMP_TZ:
            // The same shape as the literal that make() takes for this type, except that the
            // fraction is always written out.
            return civilText(v.vTimestampZone.stamp) + " " + std::to_string(v.vTimestampZone.bias);
        case DTYPE_SHORTTIME:
            return timeText(v.vShortTime.stamp);
        case DTYPE_YM_INTERVAL:
            return std::to_string(v.vYMInterval);
        case DTYPE_DS_INTERVAL:
            return std::to_string(v.vDSInterval);
        case DTYPE_NCHAR:
        case DTYPE_NVARCHAR:
            return national(v.vText.str, v.vText.len);
        case DTYPE_BIT:
            return "x" + hexOf(v.vBits.data, v.vBits.size);
        case DTYPE_CLOB:
        case DTYPE_BLOB:
        case DTYPE_NCLOB: {
            // The content follows the record head, and the size covers both, so the head's size is
            // taken off to get the content length.
            const CodChar* p = reinterpret_cast<const CodChar*>(v.vLob.data) + VAR_LOB_HEAD_SIZE;
            CodUint32 n = v.vLob.size - VAR_LOB_HEAD_SIZE;
            return "lob:" + (type == DTYPE_NCLOB ? national(p, n) : std::string(p, n));
        }
        default:
            // Whatever has no case above is read as text, CHAR and VARCHAR included.
            return std::string(v.vText.str, v.vText.len);
    }
}

inline std::string errorText()
{
    // The text is built before the error is cleared; clearing it keeps one case's failure out of
    // the next.
    std::string e = "E" + std::to_string(codGetErrorCode()) + " " + codGetLastErrorMsg();
    codCleanError();
    return e;
}

// The value form's result or error; a same-type pair, which varConvert copies, runs its cell.
inline std::string viaValue(const VariantEnv* env, const Variant& src, int dst)
{
    Variant out{};
    CodResult rc;
    if (src.type == dst) {
        // The cell is called directly, without varConvert around it, so the stack offset is saved
        // and put back here. The result may lie above the restored offset and is rendered before
        // anything else is pushed.
        CodUint32 saved = env->stack->pushOffset;
        out.type = static_cast<CodUint8>(dst);
        rc = gTypeConvs[env->compatMode][dst][dst]->varConv(env, &src, &out);
        env->stack->pushOffset = saved;
    } else {
        rc = varConvert(env, &src, &out, static_cast<DataType>(dst));
    }
    if (rc != 0) {
        return errorText();
    }
    return render(dst, out);
}

// The stored-bytes form's result or error, read back with the target's attach.
inline std::string viaStored(const VariantEnv* env, const Variant& src, int dst, CodUint32 bufSize = 256)
{
    // varDetach gets a copy through a non-const pointer, so the caller's value stays as it was and
    // can be used for both forms.
    Variant copy = src;
    CodBytes in;
    varDetach(&copy, &in);
    CodUint8 buf[512];
    // The filler makes bytes that the converter counts in its size but does not write show up in
    // the result, where zeros could pass unnoticed.
    memset(buf, 0xAB, sizeof(buf));
    CodBytes out = {buf, 0, 0};
    // The converter is told bufSize, not the real 512 bytes, so a case can pass a small size to
    // see how a short buffer is handled. A bufSize above 512 would claim more room than there is.
    if (varConvertBytes(env, &in, static_cast<DataType>(src.type), &out, static_cast<DataType>(dst), bufSize) != 0) {
        return errorText();
    }
    if (out.size > bufSize) {
        return "overrun";
    }
    // Relies on the numeric order of the type codes: from DTYPE_CHAR on, the stored form is the
    // plain bytes and needs no attach. BIT and NUMERIC_FLOAT are exceptions in that range, and BIT
    // is written in hexadecimal just below.
    if (dst >= DTYPE_CHAR && dst != DTYPE_BIT && dst != DTYPE_NUMERIC_FLOAT) {
        if (dst == DTYPE_NCHAR || dst == DTYPE_NVARCHAR) {
            return national(reinterpret_cast<CodChar*>(buf), out.size);
        }
        return std::string(reinterpret_cast<char*>(buf), out.size);
    }
    if (dst == DTYPE_BIT) {
        return "x" + hexOf(buf, out.size);
    }
    Variant back{};
    back.type = static_cast<CodUint8>(dst);
    auto attach = reinterpret_cast<VarAttach>(gAttachArray.procs[dst]);
    // Rebuilds a Variant from the stored bytes so that render() gives the same text as for the
    // value form. It may refer to buf, so it is rendered before this function returns.
    if (attach(&out, &back) != 0) {
        return errorText();
    }
    return render(dst, back);
}

}  // namespace convcells

#endif  // TESTS_INFRA_VARIANT_CONV_CELLS_H
