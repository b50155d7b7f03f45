/*
 * var_conv_string.cpp
 *    Conversions from character types, and the hexadecimal, ROWID and fraction text helpers.
 *
 * Each fixed-size target has one reading core per family; the value and stored-bytes forms only
 * differ in where the result goes and in the few places the two are meant to differ (the DATE
 * model split in advance, the national DS_INTERVAL's leading precision, the dialect's '+' check).
 */
#include "variant/var_conv_string.h"

#include <cstring>
#include <type_traits>
#include <limits>

#include "error/oxi_error_base.h"
#include "error/oxi_oxs_errors.h"
#include "memory/oxi_allocator.h"
#include "memory/oxi_memory_ex.h"
#include "number/oxi_number_text.h"
#include "string/oxi_bytes.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "utils/oxi_date_my.h"
#include "utils/oxi_date_read.h"
#include "utils/oxi_safec.h"
#include "utils/oxi_zoron_decode.h"
#include "variant/var_conv_hot_internal.h"
#include "variant/var_conv_internal.h"
#include "variant/var_num_datetime.h"

namespace {

using varconv::bufferOverflow;
using varconv::notImplemented;
using varconv::passOn;
using varconv::pushBlock;
using varconv::typeConvError;

// Microseconds from the Julian day origin to 1970-01-01: 2440588 days times kUsPerDay. Adding it
// before an integer division and taking it off afterwards makes stamps before 1970 round down
// instead of towards zero. A stamp of -1 cut to whole seconds gives -1000000, the last second of
// 1969, where a plain division would give 0.
constexpr CodInt64 kJulianOffset = 210866803200000000LL;
constexpr CodInt64 kUsPerSecond = 1000000LL;
constexpr CodInt64 kUsPerDay = 86400000000LL;
// Largest JSON text handed to the parser, 33554432 bytes, counted on the UTF-8 form and not on the
// source text. A text of exactly this size still passes.
constexpr CodUint32 kJsonTextMax = 0x2000000;
// Limit on a converted character value in the value form. The stored forms are bounded by the
// caller's buffer instead.
constexpr CodUint32 kTextMax = 65534;

enum class Fam { kString, kNString };

CodText textOf(const Variant* v)
{
    CodText t;
    t.str = v->vText.str;
    t.len = v->vText.len;
    t.aux = 0;
    return t;
}

CodText textOf(const CodBytes* b)
{
    CodText t;
    t.str = reinterpret_cast<CodChar*>(b->data);
    t.len = b->size;
    t.aux = 0;
    return t;
}

// The only place that maps a family to a charset id. Reading cores that take a charset argument
// for their source text go through it, so both families can share one core.
CodUint16 charsetOf(const VariantEnv* env, Fam fam)
{
    return fam == Fam::kString ? env->charset : env->nCharset;
}

// The size is checked before the copy, so a buffer that is too small is left unwritten and
// dst->size keeps its old value.
CodResult putBytes(CodBytes* dst, CodUint32 bufSize, const void* value, CodUint32 size)
{
    if (size > bufSize) {
        return bufferOverflow();
    }
    memcpy(dst->data, value, size);
    dst->size = size;
    return 0;
}

// A system-allocated buffer given back on every path.
struct SysBuffer {
    CodPointer ptr = nullptr;
    ~SysBuffer()
    {
        if (ptr != nullptr) {
            codSysFree(ptr);
        }
    }
};

// The national text converted into the session charset: into a work-stack block for the value
// form, into a system-allocated buffer for the stored form. The result is not terminated.
CodResult nationalToBasic(const VariantEnv* env, const CodText* ntext, bool stored, SysBuffer* sys, CodText* out)
{
    CodUint16 nCs = env->nCharset;
    CodUint16 cs = env->charset;
    // A table entry of 0 counts as width 1, because the stored path divides by this width.
    CodUint8 nWidth = gMaxCharWidth[nCs] != 0 ? gMaxCharWidth[nCs] : 1;
    if (!stored) {
        // National width times the length: never taken modulo 65536, so a long text cannot get a
        // block smaller than the conversion's limit says.
        CodUint64 size = static_cast<CodUint64>(nWidth) * ntext->len;
        CodUint32 maxLen = size > kTextMax ? kTextMax : static_cast<CodUint32>(size);
        CodChar* block = nullptr;
        if (pushBlock(env, maxLen, &block) != 0) {
            return -1;
        }
        // The block stays on the work stack after return, because out points into it. A caller
        // that is finished with the text has to restore the stack offset itself, as readRowId
        // does.
        out->str = block;
        out->len = 0;
        out->aux = 0;
        if (codNText2Text(ntext, nCs, out, cs, maxLen) != 0) {
            return passOn();
        }
        return 0;
    }
    CodUint32 size = ntext->len / nWidth * gMaxCharWidth[cs] + 1;  // and the terminator
    // The buffer belongs to the caller's SysBuffer, so out is valid only while that object lives.
    // In the value form sys is not touched and may be null.
    if (codSysAlloc(size, &sys->ptr) != 0) {
        return passOn();
    }
    CodUint32 len = 0;
    if (codTextConvert(ntext, cs, static_cast<CodChar*>(sys->ptr), size, &len, nCs) != 0) {
        return passOn();
    }
    out->str = static_cast<CodChar*>(sys->ptr);
    out->len = len;
    out->aux = 0;
    return 0;
}

// ---- reading cores: text to one fixed-size value ----

struct DateOut {
    CodDate stamp;
};
// These small structs give each target its own C++ type, so that overload resolution on toVar
// picks the right result field even where two targets hold the same underlying type. Their layout
// is also the stored layout: the general toBytes copies sizeof(V) bytes, so a field added here
// changes what is stored.
struct TimeOut {
    CodShortTime time;
};
struct StampOut {
    CodDate stamp;
};
// Stamp and zone together. Its in-memory size may include padding, so this type has its own
// toBytes that writes exactly 12 bytes.
struct TzOut {
    CodDate stamp;
    CodInt16 bias;
};
// The dialect's TIME and TIMESTAMP texts, read by their own rules.
struct MyTimeOut {
    CodShortTime time;
};
struct MyStampOut {
    CodDate stamp;
};
struct YmOut {
    CodYMInterval interval;
};
struct DsOut {
    CodDSInterval interval;
};

// The toVar overloads write the value field of their target, with precision or zone where it has
// one. They do not touch type or isNull, so those stay as the result held them.
void toVar(Variant* d, CodBool v) { d->vBool = v; }
void toVar(Variant* d, CodInt8 v) { d->vInt8 = v; }
void toVar(Variant* d, CodInt16 v) { d->vInt16 = v; }
void toVar(Variant* d, CodInt32 v) { d->vInt32 = v; }
void toVar(Variant* d, CodInt64 v) { d->vInt64 = v; }
void toVar(Variant* d, CodUint16 v) { d->vUint16 = v; }
void toVar(Variant* d, CodUint32 v) { d->vUint32 = v; }
void toVar(Variant* d, CodUint64 v) { d->vUint64 = v; }
void toVar(Variant* d, CodFloat v) { d->vFloat = v; }
void toVar(Variant* d, CodDouble v) { d->vDouble = v; }
void toVar(Variant* d, const CodNumber& v) { d->vNumber = v; }
void toVar(Variant* d, DateOut v) { d->vDate = v.stamp; }
// A text may carry all six fraction digits, in either dialect: its value says so, as a number's
// does, rather than keep whatever precision the result held before.
void toVar(Variant* d, TimeOut v)
{
    d->vShortTime.stamp = v.time;
    d->vShortTime.precision = 6;
}
void toVar(Variant* d, StampOut v)
{
    d->vTimestamp.stamp = v.stamp;
    d->vTimestamp.precision = 6;
}
void toVar(Variant* d, MyTimeOut v) { toVar(d, TimeOut{v.time}); }
void toVar(Variant* d, MyStampOut v) { toVar(d, StampOut{v.stamp}); }
void toVar(Variant* d, TzOut v)
{
    d->vTimestampZone.stamp = v.stamp;
    d->vTimestampZone.bias = v.bias;
    // Cleared so that no leftover bytes of an earlier value remain in the result.
    d->vTimestampZone.unused = 0;
}
void toVar(Variant* d, YmOut v) { d->vYMInterval = v.interval; }
void toVar(Variant* d, DsOut v) { d->vDSInterval = v.interval; }
void toVar(Variant* d, const VarRowId& v) { d->vRowId = v; }

// General stored form: the value's bytes in memory order. The non-template overload for TzOut
// below wins over this one for that type.
template <typename V>
CodResult toBytes(CodBytes* dst, CodUint32 bufSize, const V& v)
{
    return putBytes(dst, bufSize, &v, sizeof(V));
}

CodResult toBytes(CodBytes* dst, CodUint32 bufSize, const TzOut& v)
{
    // The 8-byte stamp, then the zone's minutes at byte 8.
    CodUint8 out[12] = {};
    memcpy(out, &v.stamp, 8);
    memcpy(out + 8, &v.bias, 2);
    return putBytes(dst, bufSize, out, sizeof(out));
}

CodResult readNumber(const VariantEnv* env, const CodText* t, Fam fam, CodNumber* n)
{
    return varconv::hotTextNumber(t, charsetOf(env, fam), n);
}

// A plain decimal integer of the basic set ([+-] and at most 18 digits, nothing else) read without
// the number record; anything else, or a value outside T, goes the whole way so that its error is
// the number reader's own.
template <typename T>
bool plainInteger(const CodText* t, T* out)
{
    // On success out holds the value and no error has been raised. On false, out is untouched and
    // the caller must read the text again from its start through the number reader, so nothing
    // here may consume or report anything.
    const CodChar* p = t->str;
    CodUint32 n = t->len;
    bool negative = false;
    if (n != 0 && (p[0] == '-' || p[0] == '+')) {
        negative = p[0] == '-';
        p++;
        n--;
    }
    // An unsigned target's sign rule is the number reader's.
    if (n == 0 || n > 18 || (negative && std::numeric_limits<T>::min() == 0)) {
        return false;
    }
    // Eighteen digits reach at most 999999999999999999, which is below the 64-bit limit of about
    // 9.22e18, so the loop needs no overflow test. A nineteenth digit would break that, which is
    // why longer texts were turned away above.
    CodInt64 v = 0;
    for (CodUint32 i = 0; i < n; i++) {
        // The cast to unsigned lets one comparison reject both sides of the digit range. A blank
        // (32) minus '0' (48) is -16, which becomes 240 and fails the test, as does any character
        // above '9'.
        auto d = static_cast<CodUint8>(p[i] - '0');
        if (d > 9) {
            return false;
        }
        v = v * 10 + d;
    }
    if (negative) {
        v = -v;
    }
    // Checks the target's range. For CodInt8, "-128" passes and "200" does not, so "200" goes to
    // the number reader for its error. The upper bound is compared unsigned so that CodUint64's
    // maximum can be expressed, and the v > 0 test keeps a negative value from turning into a huge
    // one there.
    if (v < static_cast<CodInt64>(std::numeric_limits<T>::min()) ||
        (v > 0 && static_cast<CodUint64>(v) > static_cast<CodUint64>(std::numeric_limits<T>::max()))) {
        return false;
    }
    *out = static_cast<T>(v);
    return true;
}

// Narrow decides what happens to a fraction and to a value outside the target. It is a template
// parameter so that each cell gets its own rule: Int64 and its Floor form share this body and
// differ only in that function.
template <typename T, CodResult (*Narrow)(const CodNumber*, T*)>
CodResult readInteger(const VariantEnv* env, const CodText* t, Fam fam, bool, T* out)
{
    // The short path compares single bytes with '0' to '9', so it is open to the basic family
    // alone. National text may use several bytes for a digit and goes through the number reader.
    // So does "12.7", whose '.' is not a digit, and Narrow then treats the fraction.
    if (fam == Fam::kString && plainInteger(t, out)) {
        return 0;
    }
    CodNumber n;
    if (readNumber(env, t, fam, &n) != 0) {
        return -1;
    }
    if (Narrow(&n, out) != 0) {
        return passOn();
    }
    return 0;
}

CodResult readNumberCore(const VariantEnv* env, const CodText* t, Fam fam, bool, CodNumber* out)
{
    return readNumber(env, t, fam, out);
}

CodResult readBool(const VariantEnv* env, const CodText* t, Fam fam, bool, CodBool* out)
{
    if (codBoolFromBoolText(t, out, charsetOf(env, fam)) != 0) {
        return passOn();
    }
    return 0;
}

CodResult readFloat(const VariantEnv* env, const CodText* t, Fam fam, bool, CodFloat* out)
{
    if (codFloatFromText(t, out, charsetOf(env, fam)) != 0) {
        return passOn();
    }
    return 0;
}

CodResult readDouble(const VariantEnv* env, const CodText* t, Fam fam, bool, CodDouble* out)
{
    if (codDoubleFromText(t, out, charsetOf(env, fam)) != 0) {
        return passOn();
    }
    return 0;
}

// Builds the description the date-time readers take. The model text is referenced and not copied,
// so fmt must outlive the result. Everything else is zero, which leaves elmtCount at 0 until
// readDate or useSplitModel supplies a model that is already split.
DateTimeElmtMember member(const VariantEnv* env, const CodText* fmt)
{
    DateTimeElmtMember m;
    memset(&m, 0, sizeof(m));
    m.fmt = fmt;
    m.enableZeroDate = env->enableZeroDate;
    m.enableZeroInDate = env->enableZeroInDate;
    return m;
}

CodResult readDate(const VariantEnv* env, const CodText* t, Fam fam, bool stored, DateOut* out)
{
    DateTimeElmtMember m = member(env, &env->dateFormat);
    // An elmtCount of 0 means the session has no split model, and the reader then gets the model
    // text alone.
    if (!stored && env->dateElmtInfo.elmtCount != 0) {
        // The session model split once; the stored form splits it on each call.
        m.arrayElmtId = const_cast<CodUint8*>(env->dateElmtInfo.arrayElmtId);
        m.elmtCount = env->dateElmtInfo.elmtCount;
    }
    CodDate stamp = 0;
    // Read into a local first, so that a failed read leaves out untouched and the cut to whole
    // seconds works on the complete stamp.
    CodResult rc = fam == Fam::kString ? codText2Date(t, &m, &stamp) : codNText2Date(t, env->charset, &m, &stamp);
    if (rc != 0) {
        return passOn();
    }
    // Whole seconds counted from the Julian origin, so that dates before 1970 round down too.
    out->stamp = (stamp + kJulianOffset) / kUsPerSecond * kUsPerSecond - kJulianOffset;
    return 0;
}

CodResult readShortTime(const VariantEnv* env, const CodText* t, Fam fam, bool, TimeOut* out)
{
    DateTimeElmtMember m = member(env, &env->shortTimeFormat);
    CodResult rc = fam == Fam::kString ? codText2ShortTime(t, &m, &out->time)
                                       : codNText2ShortTime(t, env->charset, &m, &out->time);
    return rc != 0 ? passOn() : 0;
}

// The session's time stamp model split into elements once per thread and model text, so that
// the value form does not split it for every value (as it does not for DATE).
struct SplitModel {
    // Compared by length and bytes; no terminator is written, so it must not be used as a C
    // string.
    CodChar text[DATE_ELMT_INFO_MAX + 1];
    // This value marks an empty cache. It cannot equal a real model's length, because
    // useSplitModel turns away models longer than DATE_ELMT_INFO_MAX before comparing.
    CodUint32 len = 0xFFFFFFFFu;
    // Must hold DATE_ELMT_INFO_MAX rows, since that is the limit passed to the splitter.
    CodUint8 rows[DATE_ELMT_INFO_MAX];
    CodUint8 count = 0;
};

void useSplitModel(const CodText* fmt, DateTimeElmtMember* m)
{
    // One model is kept per thread, so no lock is needed. It is matched by content, so a session
    // that changes its model, or another session on the same thread, causes a new split. The rows
    // handed out through m point into this cache and are good until the next call on the thread
    // with a different model.
    thread_local SplitModel cache;
    // A model too long for the cache leaves m as it was, and the text reader works from the model
    // text.
    if (fmt->len > DATE_ELMT_INFO_MAX) {
        return;
    }
    // An empty session model may have no text at all: nothing to compare or copy then.
    if (cache.len != fmt->len || (fmt->len != 0 && memcmp(cache.text, fmt->str, fmt->len) != 0)) {
        CodUint8 count = 0;
        // A failed split is not reported here. The error is cleared and m stays without rows, so
        // the text reader meets the model itself and its result is the one the caller sees.
        if (codDateTimeConstFmtFetch(fmt, cache.rows, &count, DATE_ELMT_INFO_MAX) != 0) {
            codCleanCurError();
            // The splitter may already have overwritten some rows, so the old model's text must
            // not match them any longer. Without this reset the previous model could be found
            // again with the wrong rows.
            cache.len = 0xFFFFFFFFu;
            return;
        }
        if (fmt->len != 0) {
            memcpy(cache.text, fmt->str, fmt->len);
        }
        cache.len = fmt->len;
        cache.count = count;
    }
    // A model that gave no elements is cached as well, but m is then left unsplit.
    if (cache.count != 0) {
        m->arrayElmtId = cache.rows;
        m->elmtCount = cache.count;
    }
}

CodResult readTimestamp(const VariantEnv* env, const CodText* t, Fam fam, bool stored, StampOut* out)
{
    DateTimeElmtMember m = member(env, &env->timestampFormat);
    // The stored form passes the model text on each call and does not touch the thread's cache.
    if (!stored) {
        useSplitModel(&env->timestampFormat, &m);
    }
    CodResult rc = fam == Fam::kString ? codText2Timestamp(t, &m, &out->stamp)
                                       : codNText2Timestamp(t, env->charset, &m, &out->stamp);
    return rc != 0 ? passOn() : 0;
}

CodResult readTimestampTz(const VariantEnv* env, const CodText* t, Fam fam, bool, TzOut* out)
{
    DateTimeElmtMember m = member(env, &env->timestampTzFormat);
    m.bias = env->sessionTzBias;
    // The zone starts as the session's, so bias has a defined value even if the reader does not
    // set it for a text that names no zone.
    out->bias = env->sessionTzBias;
    CodResult rc = fam == Fam::kString ? codText2TimestampTz(t, &m, &out->stamp, &out->bias)
                                       : codNText2TimestampTz(t, env->charset, &m, &out->stamp, &out->bias);
    return rc != 0 ? passOn() : 0;
}

CodResult readYMInterval(const VariantEnv* env, const CodText* t, Fam fam, bool, YmOut* out)
{
    // Years to months, with a leading precision of 9 and no fraction of a second.
    CodIntervalAssist assist = {YMI_YEAR, YMI_MONTH, 9, 0};
    if (codText2YMInterval(t, charsetOf(env, fam), &assist, &out->interval) != 0) {
        return passOn();
    }
    return 0;
}

CodResult readDSInterval(const VariantEnv* env, const CodText* t, Fam fam, bool stored, DsOut* out)
{
    // The stored national form reads at most two digits of days.
    CodUint8 lead = stored && fam == Fam::kNString ? 2 : 9;
    // The last two entries are the leading precision and the fraction digits. Three of the four
    // combinations of family and form get 9; the stored national form alone gets 2.
    CodIntervalAssist assist = {DSI_DAY, DSI_SECOND, lead, 6};
    if (codText2DSInterval(t, charsetOf(env, fam), &assist, &out->interval) != 0) {
        return passOn();
    }
    return 0;
}

CodResult invalidRowId()
{
    // The text helpers may have raised an error of their own, while an empty field, a value over
    // its limit or trailing text raises none. Clearing whatever is there gives the caller the same
    // single message in each case.
    if (codGetErrorCode() != 0) {
        codCleanCurError();
    }
    return typeConvError("invalid ROWID string");
}

CodResult parseRowId(const CodText* src, CodUint16 charset, VarRowId* out)
{
    // The largest values allowed, all one less than a power of two: 11, 6, 26 and 12 bits. The
    // bounds are inclusive, so block 67108863 is accepted and 67108864 is refused.
    static const CodUint32 kLimits[4] = {2047, 63, 67108863, 4095};  // space, file, block, dir
    return parseRowIdWithin(src, charset, kLimits, out);
}

CodResult readRowId(const VariantEnv* env, const CodText* t, Fam fam, bool stored, VarRowId* out)
{
    if (fam == Fam::kString) {
        return parseRowId(t, env->charset, out);
    }
    SysBuffer sys;
    CodStack* stack = env->stack;
    // The converted text is needed only while it is parsed, and the row id keeps no pointer into
    // it. The stack can therefore go back to this offset on success and on failure alike. Without
    // that, each national value read would leave its block behind.
    CodUint32 saved = stack != nullptr ? stack->pushOffset : 0;
    CodText basic;
    CodResult rc = nationalToBasic(env, t, stored, &sys, &basic);
    if (rc == 0) {
        rc = parseRowId(&basic, env->charset, out);
    }
    if (stack != nullptr) {
        stack->pushOffset = saved;
    }
    return rc;
}

// ---- the dialect's date-time texts ----

bool parsesAsNumber(const VariantEnv* env, const CodText* t, CodNumber* n)
{
    // Used as a question and not as a conversion: a text that is no number is a normal answer, so
    // its error is cleared and the caller goes on to the date-time reading. The number in n may be
    // used only when this returns true.
    if (codNumberFromText(t, nullptr, nullptr, n, env->charset) == 0) {
        return true;
    }
    codCleanCurError();
    return false;
}

MyShortTimeElmt myElmt(const VariantEnv* env, bool zeroFlags)
{
    MyShortTimeElmt e;
    e.charset = env->charset;
    // With zeroFlags false, both settings are off whatever the session says.
    e.enableZeroDate = zeroFlags ? env->enableZeroDate : COD_FALSE;
    e.enableZeroInDate = zeroFlags ? env->enableZeroInDate : COD_FALSE;
    return e;
}

CodResult readMyTimestamp(const VariantEnv* env, const CodText* t, Fam, bool stored, MyStampOut* out)
{
    MyShortTimeElmt elmt = myElmt(env, true);
    CodNumber n;
    // The number test comes first and chooses the layout. "20240105" is read by the count of its
    // digits, while "2024-01-05" is no number and goes to the text reader.
    if (!parsesAsNumber(env, t, &n)) {
        if (codMyTextToTimestamp(t, &out->stamp, &elmt) != 0) {
            return passOn();
        }
        return 0;
    }
    // Only the value form refuses a '+' in front of the digits; the stored form accepts it.
    if (!stored && checkMyString2TimeInNumber(env->charset, t) != 0) {
        return -1;
    }
    CodInt64 stamp = 0;
    if (convMyNumberTextToTimestamp(&n, &stamp, &elmt) != 0) {
        return passOn();
    }
    out->stamp = stamp;
    // Eight and fourteen digits carry a four-digit year; a fraction's digits do not count.
    CodUint32 whole = 0;
    while (whole < t->len && t->str[whole] != '.') {
        whole++;
    }
    // In the value form "240105" has six characters before any '.', so its year is adjusted, while
    // "20240105" and "20240105103000.5" count 8 and 14 and keep theirs. The stored form adjusts in
    // every case.
    if (stored || (whole != 8 && whole != 14)) {
        adjustMyTimestampYear(&out->stamp);
    }
    return 0;
}

CodResult readMyShortTime(const VariantEnv* env, const CodText* t, Fam, bool stored, MyTimeOut* out)
{
    CodNumber n;
    if (!parsesAsNumber(env, t, &n)) {
        // The zero-date settings of the session apply to the value form only; the stored form
        // reads with both off.
        MyShortTimeElmt elmt = myElmt(env, !stored);
        if (codMyTextToShortTime(t, &out->time, &elmt) != 0) {
            return passOn();
        }
        return 0;
    }
    if (!stored && checkMyString2TimeInNumber(env->charset, t) != 0) {
        return -1;
    }
    if (convNumberToShortTime(&n, &out->time) != 0) {
        return passOn();
    }
    return 0;
}

CodResult readMyDate(const VariantEnv* env, const CodText* t, Fam, bool, DateOut* out)
{
    // This value only tells whether the text is an integer. The date is taken from the characters
    // themselves, because a number would lose leading zeros: "050102" would become 50102 and its
    // fields would shift.
    CodInt64 whole = 0;
    if (codText2Int64Strict(t, &whole, COD_FALSE, env->charset) == 0) {
        if (convMyStringToDate(env->enableZeroDate, env->enableZeroInDate, t->str, t->len, &out->stamp) != 0) {
            return passOn();
        }
        return 0;
    }
    // Digits that overflow 64 bits are still a number, so the text is refused here and not tried
    // again as a date with separators.
    if (codGetErrorCode() == ERR_CMM_NUMERIC_TOO_LARGE) {
        codCleanCurError();
        return typeConvError("incorrect date value");
    }
    codCleanCurError();
    // No model text is set: fmt stays null, unlike in readDate, which passes the session's date
    // model.
    DateTimeElmtMember m;
    memset(&m, 0, sizeof(m));
    m.enableZeroDate = env->enableZeroDate;
    m.enableZeroInDate = env->enableZeroInDate;
    CodDate stamp = 0;
    if (codText2Timestamp(t, &m, &stamp) != 0) {
        return passOn();
    }
    // Must follow the reading, since it works on the finished stamp: it widens a two-digit year
    // and drops the time of day, which a date does not keep.
    convMyProcStringDateYear(t, &stamp);
    out->stamp = stamp;
    return 0;
}

// ---- value and stored-bytes forms of the fixed-size targets ----

template <typename V>
using Core = CodResult (*)(const VariantEnv*, const CodText*, Fam, bool, V*);

// Read and F are template arguments, so each cell is a direct call with no dispatch at run time.
// The false passed to Read tells the core that this is the value form.
template <typename V, Core<V> Read, Fam F>
CodResult valueForm(const VariantEnv* env, const Variant* src, Variant* dst)
{
    CodText t = textOf(src);
    if constexpr (std::is_same_v<V, CodNumber>) {
        // Straight into the result: a record read aside and copied stalls on its load.
        return Read(env, &t, F, false, &dst->vNumber);
    }
    // Read aside, so a failed conversion leaves the result's fields untouched.
    V v;
    if (Read(env, &t, F, false, &v) != 0) {
        return -1;
    }
    toVar(dst, v);
    return 0;
}

template <typename V, Core<V> Read, Fam F>
CodResult storedForm(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize)
{
    CodText t = textOf(src);
    // The conversion is complete before the buffer size is checked. A bad text therefore reports
    // its own error even when the buffer is also too small, and dst is not written in either case.
    V v;
    if (Read(env, &t, F, true, &v) != 0) {
        return -1;
    }
    return toBytes(dst, bufSize, v);
}

// ---- variable-size targets ----

// Within one family: the value form shares the bytes; the stored form copies them whole.
CodResult shareText(const Variant* src, Variant* dst)
{
    // No copy is made: the result points at the source's bytes and is valid only as long as they
    // are. The precision, type and null flag are left alone.
    dst->vText.str = src->vText.str;
    dst->vText.len = src->vText.len;
    return 0;
}

CodResult copyText(CodBytes* src, CodBytes* dst, CodUint32 bufSize)
{
    // Refused rather than cut: a cut text would be stored as if it were the whole value.
    if (src->size > bufSize) {
        return bufferOverflow();
    }
    // An empty text may come with no data pointer, and memcpy must not be given one even for a
    // length of 0.
    if (src->size != 0) {
        memcpy(dst->data, src->data, src->size);
    }
    dst->size = src->size;
    return 0;
}

// Between the families through code points into a work-stack block.
CodResult crossFamily(const VariantEnv* env, const Variant* src, Variant* dst, Fam from)
{
    CodUint16 srcCs = charsetOf(env, from);
    CodUint16 dstCs = from == Fam::kString ? env->nCharset : env->charset;
    CodText in = textOf(src);
    // The estimate uses the national width in both directions. With a width of 2, 100 bytes ask
    // for a block of 200. The product is taken in 64 bits so that it cannot wrap before it is
    // capped.
    CodUint64 n = static_cast<CodUint64>(gMaxCharWidth[env->nCharset]) * in.len;
    CodUint64 cap = static_cast<CodUint64>(gMaxCharWidth[env->charset]) + kTextMax;
    if (n > cap) {
        n = cap;
    }
    // The conversion limit stops at 65534 while the block may be larger by one basic character.
    // With a national width of 2 and a basic width of 3, 40000 bytes ask for 80000, get a block of
    // 65537 and may fill 65534 of it.
    CodUint32 maxLen = n < kTextMax ? static_cast<CodUint32>(n) : kTextMax;
    CodChar* block = nullptr;
    if (pushBlock(env, static_cast<CodUint32>(n), &block) != 0) {
        return -1;
    }
    CodText out;
    out.str = block;
    out.len = 0;
    out.aux = 0;
    CodResult rc = from == Fam::kString ? codText2NText(&in, srcCs, &out, dstCs, maxLen)
                                        : codNText2Text(&in, srcCs, &out, dstCs, maxLen);
    if (rc != 0) {
        return passOn();
    }
    // The result points into the work-stack block, so the stack must not be rolled back below it
    // while dst is in use.
    dst->vText.str = out.str;
    dst->vText.len = out.len;
    return 0;
}

CodResult crossFamilyBytes(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize, Fam from)
{
    CodUint16 srcCs = charsetOf(env, from);
    CodUint16 dstCs = from == Fam::kString ? env->nCharset : env->charset;
    CodText in = textOf(src);
    CodUint32 len = 0;
    // The converter ends the text with a terminator that the stored form does not keep: a text
    // that may fill the buffer goes through one a terminator longer, so an exact fit converts.
    const CodUint32 term = dstCs == UTF16 ? 2 : 1;
    const CodUint8 minWidth = gMinCharWidth[srcCs] != 0 ? gMinCharWidth[srcCs] : 1;
    // An upper estimate of the converted length, counting the source as if each character had the
    // smallest width, plus one. Ten bytes at a minimum width of 1 and a target width of 4 give 44.
    // If that and the terminator fit, the text is converted straight into dst and no scratch
    // buffer is needed.
    const CodUint64 most = (static_cast<CodUint64>(in.len) / minWidth + 1) * gMaxCharWidth[dstCs];
    if (most + term <= bufSize) {
        if (codTextConvert(&in, dstCs, reinterpret_cast<CodChar*>(dst->data), bufSize, &len, srcCs) != 0) {
            return passOn();
        }
        dst->size = len;
        return 0;
    }
    // Adding the terminator must not wrap around 32 bits; a buffer that close to the limit is used
    // at its own size.
    const CodUint32 room = bufSize > 0xFFFFFFFFu - term ? bufSize : bufSize + term;
    SysBuffer sys;
    if (codSysAlloc(room, &sys.ptr) != 0) {
        return passOn();
    }
    if (codTextConvert(&in, dstCs, static_cast<CodChar*>(sys.ptr), room, &len, srcCs) != 0) {
        if (codGetErrorCode() == ERR_CMM_COPY_DATA) {
            // Named with the caller's buffer, not the scratch one.
            codCleanCurError();
            COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)", in.len,
                      bufSize);
            return -1;
        }
        return passOn();
    }
    // Only the text is copied out; its terminator stays in the scratch buffer, which sys frees on
    // return.
    if (len != 0) {
        memcpy(dst->data, sys.ptr, len);
    }
    dst->size = len;
    return 0;
}

// Rounds up without adding first, so the largest digit count cannot overflow. Five digits need 3
// bytes.
CodUint32 hexBytes(CodUint32 digits)
{
    return digits / 2 + digits % 2;
}

CodResult hexToRawValue(const VariantEnv* env, const CodText* text, Variant* dst)
{
    CodUint32 n = hexBytes(text->len);
    CodChar* block = nullptr;
    if (pushBlock(env, n, &block) != 0) {
        return -1;
    }
    memset(block, 0, n);
    Variant in;
    // The text may be a converted copy and not the caller's variant, so it is wrapped in one of
    // its own.
    in.vText.str = text->str;
    in.vText.len = text->len;
    // Must be set before the call, which writes through this pointer. The block has room for
    // exactly the bytes that varConvHexStr2Bytes works out from the same length.
    dst->vBytes.data = reinterpret_cast<CodUint8*>(block);
    return varConvHexStr2Bytes(&in, dst);
}

CodResult hexToRawBytes(const CodText* text, CodBytes* dst, CodUint32 bufSize)
{
    CodBytes in = {reinterpret_cast<CodUint8*>(text->str), text->len, 0};
    // The size field carries the capacity into the decoder, which does not replace it with the
    // length written. That is why dst->size is worked out separately below.
    CodBytes out = {dst->data, bufSize, 0};
    if (byteConvHexStr2Bytes(&in, &out) != 0) {
        return -1;
    }
    dst->size = hexBytes(text->len);
    return 0;
}

// Needs 8 bytes of room in out, the width of the integer. The number is cut to an integer first,
// so "12.9" gives the bits of 12.
CodResult bitValue(const VariantEnv* env, const CodText* t, Fam fam, CodUint8 out[8], CodUint32* size)
{
    CodNumber n;
    if (readNumber(env, t, fam, &n) != 0) {
        return -1;
    }
    CodInt64 v = 0;
    if (codNumberToInt64Truncate(&n, &v) != 0) {
        return passOn();
    }
    // A negative value keeps its two's complement pattern, so -1 becomes 64 one bits. The number
    // of bytes used comes back in bytes.size.
    CodBytes bytes = {out, 0, 0};
    codBytesFromInteger(&bytes, static_cast<CodUint64>(v));
    *size = bytes.size;
    return 0;
}

CodResult bitVar(const VariantEnv* env, const Variant* src, Variant* dst, Fam fam)
{
    CodText t = textOf(src);
    CodChar* block = nullptr;
    // Eight bytes cover the largest integer. The block is reserved before the text is read,
    // because bitValue writes its bytes straight into it.
    if (pushBlock(env, 8, &block) != 0) {
        return -1;
    }
    CodUint32 size = 0;
    if (bitValue(env, &t, fam, reinterpret_cast<CodUint8*>(block), &size) != 0) {
        return -1;
    }
    dst->vBits.data = reinterpret_cast<CodUint8*>(block);
    dst->vBits.size = size;
    return 0;
}

CodResult bitBytes(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize, Fam fam)
{
    CodText t = textOf(src);
    CodUint8 out[8];
    CodUint32 size = 0;
    if (bitValue(env, &t, fam, out, &size) != 0) {
        return -1;
    }
    return putBytes(dst, bufSize, out, size);
}

// The JSON text parsed by the host inside a fresh memory context, destroyed on every path.
CodResult convJson(const VariantEnv* env, const Variant* src, Variant* dst, Fam fam)
{
    const VarCallbackSet* cb = env->callbackSet;
    // Checked once here, before anything is allocated. parseJsonText uses callbackSet without
    // testing it again, so whoever calls doConvStringJson or doConvNStringJson directly must make
    // sure that the host parser is set.
    if (cb == nullptr || cb->createMexContext == nullptr || cb->parseJsonFromText == nullptr) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "no host to parse JSON text");
        return -1;
    }
    MexContext* ctx = nullptr;
    if (cb->createMexContext(env->oxlHandler, &ctx) != 0) {
        return passOn();
    }
    CodResult rc = fam == Fam::kString ? doConvStringJson(env, ctx, src, dst) : doConvNStringJson(env, ctx, src, dst);
    // Nothing in dst may point into this context once it is gone, so parseJsonText passes the
    // parsed value through moveBinJson2LobJson before it returns. The destroy comes before the
    // return code is looked at, which covers failures too.
    mexContextDestroy(ctx);
    return rc;
}

CodResult parseJsonText(const VariantEnv* env, MexContext* ctx, const CodText* utf8, Variant* dst)
{
    if (utf8->len > kJsonTextMax) {
        COD_RAISE(ERR_OXS_VARIANT_SIZE_TOO_LARGE, "%s size exceeding limit %u", "JSON TEXT", kJsonTextMax);
        return -1;
    }
    ZoronParseInputContext input;
    input.mexContext = ctx;
    input.extended = COD_FALSE;
    Variant binJson;
    // The host gets a zeroed value already typed as JSON, so any field it does not set has a known
    // content.
    memset(&binJson, 0, sizeof(binJson));
    binJson.type = DTYPE_JSON;
    if (env->callbackSet->parseJsonFromText(&input, utf8, &binJson) != 0) {
        return passOn();
    }
    if (moveBinJson2LobJson(env, &binJson, dst) != 0) {
        return passOn();
    }
    return 0;
}

// The return value is not the usual success code: 0 means the source was null and dst is finished,
// 1 means there is a text still to parse. No error is raised for either.
CodResult jsonNull(const Variant* src, Variant* dst)
{
    if (!src->isNull) {
        return 1;
    }
    dst->vInt64 = 0;
    dst->ctrl = 0;
    dst->type = DTYPE_JSON;
    dst->isNull = COD_TRUE;
    return 0;
}

}  // namespace

// ---- hexadecimal texts ----

CodResult varConvBytes2HexStr(const Variant* src, Variant* dst)
{
    // The caller provides two characters of room for each byte and sets the text length; neither
    // is checked or set here. No terminator is written.
    const CodUint8* in = src->vBytes.data;
    CodChar* out = dst->vText.str;
    for (CodUint32 i = 0; i < src->vBytes.size; i++) {
        out[2 * i] = oxiDecimal2HexChar(static_cast<CodUint8>(in[i] >> 4));
        // The whole byte is passed without a mask, so this relies on oxiDecimal2HexChar looking at
        // the low four bits alone. For 0x3F the line above yields the digit for 3 and this one the
        // digit for 15.
        out[2 * i + 1] = oxiDecimal2HexChar(in[i]);
    }
    return 0;
}

CodResult byteConvBytes2HexStr(const CodBytes* src, CodBytes* dst)
{
    CodChar* out = reinterpret_cast<CodChar*>(dst->data);
    for (CodUint32 i = 0; i < src->size; i++) {
        out[2 * i] = oxiDecimal2HexChar(static_cast<CodUint8>(src->data[i] >> 4));
        out[2 * i + 1] = oxiDecimal2HexChar(src->data[i]);
    }
    return 0;
}

CodResult varConvHexStr2Bytes(const Variant* src, Variant* dst)
{
    CodBytes in = {reinterpret_cast<CodUint8*>(src->vText.str), src->vText.len, 0};
    // The capacity is derived from the text itself and not from the result, so the size check in
    // the decoder cannot fail here. The caller must have provided that many bytes at vBytes.data.
    CodBytes out = {dst->vBytes.data, hexBytes(src->vText.len), 0};
    if (byteConvHexStr2Bytes(&in, &out) != 0) {
        return -1;
    }
    dst->vBytes.size = out.size;
    return 0;
}

CodResult byteConvHexStr2Bytes(const CodBytes* src, CodBytes* dst)
{
    CodUint32 digits = src->size;
    CodUint32 bytes = hexBytes(digits);
    // All characters are checked before the first byte is written, so an invalid text leaves the
    // target as it was.
    for (CodUint32 i = 0; i < digits; i++) {
        CodUint8 c = src->data[i];
        // The value table gives 0 both for '0' and for characters that are no hexadecimal digit.
        // The digit table settles which it is: only a character that is no decimal digit and has
        // the value 0 is refused.
        if (!gNumChars[c] && gHexCharDecimals[c] == 0) {
            COD_RAISE(ERR_CMM_INVALID_HEX_NUMBER, "invalid hex number");
            return -1;
        }
    }
    // On entry dst->size is the room available, and it is not changed. Callers set the resulting
    // length themselves.
    if (bytes > dst->size) {
        return bufferOverflow();
    }
    // An odd count reads as if a '0' stood in front.
    CodUint32 in = 0;
    CodUint32 out = 0;
    if (digits % 2 != 0) {
        // The lone first digit becomes a byte of its own, which leaves an even count for the loop.
        // "ABC" gives 0x0A and then 0xBC.
        dst->data[out++] = gHexCharDecimals[src->data[in++]];
    }
    for (; in < digits; in += 2) {
        dst->data[out++] = static_cast<CodUint8>((gHexCharDecimals[src->data[in]] << 4) | gHexCharDecimals[src->data[in + 1]]);
    }
    return 0;
}

// ---- helpers called directly ----

CodResult parseRowIdWithin(const CodText* src, CodUint16 charset, const CodUint32 limits[4], VarRowId* out)
{
    // Fields are taken off a copy, so the caller's text keeps its pointer and length.
    CodText rest = *src;
    CodText field;
    if (!codTextFetch(&rest, ':', &field, COD_TRUE, charset)) {
        return invalidRowId();
    }
    CodUint64 objectId = 0;
    if (field.len == 0 || codText2Uint64(&field, &objectId, COD_TRUE, charset) != 0) {
        return invalidRowId();
    }
    // The four small fields in the order space, file, block, dir, matching limits. "12:1:2:300:4"
    // gives object 12, space 1, file 2, block 300 and dir 4.
    CodUint32 v[4] = {};
    for (int i = 0; i < 4; i++) {
        if (!codTextFetch(&rest, ':', &field, i < 3 ? COD_TRUE : COD_FALSE, charset) || field.len == 0 ||
            codText2Uint32(&field, &v[i], COD_TRUE, charset) != 0 || v[i] > limits[i]) {
            return invalidRowId();
        }
    }
    // Anything left after the fifth field makes the text invalid, instead of being ignored.
    if (rest.len != 0) {
        return invalidRowId();
    }
    VarRowId id;
    // The record is stored byte for byte by storedForm, so padding and unset bits must be zero for
    // equal row ids to have equal bytes. It is copied to out only when complete, so a refused text
    // leaves out untouched.
    memset(&id, 0, sizeof(id));
    id.dataObjectId = objectId;
    // Space and dir are narrowed to 16 bits here. A caller that passes its own limits must keep
    // limits[0] and limits[3] at 65535 or below, or the value would be cut without an error.
    id.space = static_cast<CodUint16>(v[0]);
    id.file = v[1];
    id.block = v[2];
    id.dir = static_cast<CodUint16>(v[3]);
    *out = id;
    return 0;
}


CodResult byteConvStringRowId(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize)
{
    return storedForm<VarRowId, readRowId, Fam::kString>(env, src, dst, bufSize);
}

// Differs from varConvStringInt64 only in narrowing with codNumberToInt64Truncate. A plain integer
// text takes the same short path in both, having no fraction to treat.
CodResult varConvStringInt64Floor(const VariantEnv* env, const Variant* src, Variant* dst)
{
    return valueForm<CodInt64, readInteger<CodInt64, codNumberToInt64Truncate>, Fam::kString>(env, src, dst);
}

CodResult varConvNStringInt64Floor(const VariantEnv* env, const Variant* src, Variant* dst)
{
    return valueForm<CodInt64, readInteger<CodInt64, codNumberToInt64Truncate>, Fam::kNString>(env, src, dst);
}

// Appends '.' and the leading digits of a fraction given in microseconds. The digits are cut and
// not rounded: fraction 123456 with precision 3 appends ".123", and 5000 with precision 6 appends
// ".005000". Precision 0 appends nothing, not even the point.
CodResult adjustMyFractionText(CodUint8 precision, CodUint32 fraction, CodText* text)
{
    // The text's buffer must have at least this many bytes, since the length is checked against
    // this constant and not against a size from the caller.
    constexpr CodUint32 kRoom = 64;
    if (precision == 0) {
        return 0;
    }
    CodUint32 digits = precision >= 6 ? 6 : precision;
    char piece[7];
    piece[0] = '.';
    CodUint32 scale = 100000;
    // All six digits are produced, leading zeros included; the precision only decides how many of
    // them are copied.
    for (CodUint32 i = 0; i < 6; i++) {
        piece[1 + i] = static_cast<char>('0' + fraction / scale % 10);
        scale /= 10;
    }
    // The whole piece is tried character by character so that what fits is kept.
    bool full = false;
    // The bound is inclusive because piece[0] is the point: precision 3 copies four characters.
    // With 62 characters already in the text, ".1" is added to reach 64 and then the error is
    // raised.
    for (CodUint32 i = 0; i <= digits; i++) {
        if (text->len + 1 > kRoom) {
            full = true;
            continue;
        }
        text->str[text->len++] = piece[i];
    }
    if (full) {
        COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
        return -1;
    }
    return 0;
}

CodResult checkMyString2TimeInNumber(CodUint16 charset, const CodText* text)
{
    (void)charset;  // the blanks and '+' are one byte in every basic set
    CodUint32 i = 0;
    // Only the first character after the blanks matters. " +101112" is refused, while "-101112"
    // and a '+' further on pass this check.
    while (i < text->len && (text->str[i] == ' ' || text->str[i] == '\t')) {
        i++;
    }
    if (i < text->len && text->str[i] == '+') {
        return typeConvError("incorrect time value");
    }
    return 0;
}

CodResult convMyNumberTextToTimestamp(CodNumber* srcNum, CodInt64* timestamp, CodPointer elmt)
{
    // The floor is taken on a copy: the caller's number keeps its fraction of a second.
    CodNumber floored = *srcNum;
    CodInt64 x = 0;
    if (codNumberToInt64FloorOrCeil(&floored, &x, COD_FALSE) != 0) {
        return passOn();
    }
    bool negative = x < 0;
    // The magnitude is formed in unsigned arithmetic, because negating the smallest 64-bit value
    // as a signed number would overflow.
    CodUint64 m = negative ? 0 - static_cast<CodUint64>(x) : static_cast<CodUint64>(x);
    // The layout is told by the integer part alone: a fraction's digits are no date fields.
    CodNumber whole;
    codNumberFromUint64(&whole, m);
    whole.sign = negative ? 1 : 0;
    CodChar buf[40];
    CodText digits = {buf, 0, 0};
    if (codNumber2Text(&whole, nullptr, nullptr, &digits, sizeof(buf)) != 0) {
        return passOn();
    }
    CodUint32 len = digits.len;
    // Four digits or fewer cannot hold a year, a month and a day.
    if (len <= 4) {
        return typeConvError("incorrect datetime value");
    }
    // Lengths in which the last field is a single digit, or the seconds are absent, are widened to
    // twelve digits: two each for year, month, day, hour, minute and second. The arithmetic
    // inserts the zeros that the short form left out.
    switch (len) {
        // One digit of day: 24015 becomes 240105000000, the 5th of January at midnight.
        case 5:
            m = m % 10 * 1000000 + m / 10 * 100000000;
            break;
        // One digit of hour: 2401051 becomes 240105010000, one o'clock.
        case 7:
            m = m % 10 * 10000 + m / 10 * 1000000;
            break;
        // One digit of minute: 240105103 becomes 240105100300, three minutes past ten.
        case 9:
            m = m / 10 * 10000 + m % 10 * 100;
            break;
        // Seconds are absent: 2401051030 becomes 240105103000.
        case 10:
            m = m * 100;
            break;
        // One digit of second: 24010510304 becomes 240105103004.
        case 11:
            m = m % 10 + m / 10 * 100;
            break;
        default:
            // Of the lengths that arrive here, 6, 8, 12 and 14 among them, the even ones are
            // passed on unchanged. An odd one such as 13 cannot be divided into fields and is
            // refused.
            if (len % 2 != 0) {
                return typeConvError("incorrect datetime value");
            }
            // Whole fields already: the number goes on with its fraction of a second.
            if (convMyNumberTimestamp(srcNum, timestamp, elmt) != 0) {
                return passOn();
            }
            return 0;
    }
    // The widened number is an integer built from m, so a fraction in the source is dropped for
    // these layouts. The sign is carried over, leaving its treatment to convMyNumberTimestamp.
    CodNumber padded;
    memset(&padded, 0, sizeof(padded));
    padded.value.item64[0] = m;
    padded.sign = negative ? 1 : 0;
    padded.exp = 0;
    if (convMyNumberTimestamp(&padded, timestamp, elmt) != 0) {
        return passOn();
    }
    return 0;
}

CodResult convMyStringToDate(CodBool enableZeroDate, CodBool enableZeroInDate, const CodChar* text, CodUint32 length,
                             CodDate* date)
{
    // Blanks around the digits are not counted.
    while (length > 0 && text[0] == ' ') {
        text++;
        length--;
    }
    while (length > 0 && text[length - 1] == ' ') {
        length--;
    }
    // Five digits are the least that hold a two-digit year, a month and a day; eight are a
    // four-digit year with both.
    if (length < 5 || length > 8) {
        return typeConvError("incorrect date value");
    }
    for (CodUint32 i = 0; i < length; i++) {
        if (text[i] < '0' || text[i] > '9') {
            return typeConvError("incorrect date value");
        }
    }
    auto field = [text](CodUint32 at, CodUint32 n) {
        CodUint32 v = 0;
        for (CodUint32 i = 0; i < n; i++) {
            v = v * 10 + static_cast<CodUint32>(text[at + i] - '0');
        }
        return v;
    };
    // Only eight digits carry a four-digit year. The shorter lengths, seven included, start with
    // two digits of year.
    CodUint32 yearDigits = length == 8 ? 4 : 2;
    CodUint32 year = field(0, yearDigits);
    CodUint32 month = field(yearDigits, 2);
    // One digit of day is left when the length is 5, so "24015" is the 5th of January 2024. With
    // seven digits three are left and two are used: "2401051" is the same day, its last digit
    // checked above but not read.
    CodUint32 dayDigits = length - yearDigits - 2 < 2 ? length - yearDigits - 2 : 2;
    CodUint32 day = field(yearDigits + 2, dayDigits);
    // 69 becomes 2069 and 70 becomes 1970.
    if (yearDigits == 2) {
        year += year < 70 ? 2000 : 1900;
    }
    CodDateStruct ds;
    memset(&ds, 0, sizeof(ds));
    ds.year = static_cast<CodUint16>(year);
    ds.month = static_cast<CodUint8>(month);
    ds.day = static_cast<CodUint8>(day);
    // Month and day have not been checked against the calendar so far. This call does that under
    // the two zero-date settings, and it is also what fills in date.
    if (checkMydateValid(enableZeroDate, enableZeroInDate, date, &ds) != 0) {
        return passOn();
    }
    return 0;
}

void convMyProcStringDateYear(const CodText* text, CodDate* date)
{
    // Four characters are enough to tell the year's width: a four-digit year has its first
    // separator at index 4, outside this range.
    CodUint32 limit = text->len < 4 ? text->len : 4;
    for (CodUint32 i = 0; i < limit; i++) {
        if (isDateSplitChar(text->str[i])) {
            // A separator at index 2 means a two-digit year, as in "24-01-05". The scan stops at
            // the first separator wherever it stands, so a later one is not mistaken for the
            // year's end.
            if (i == 2) {
                CodDateStruct ds;
                codGetDateStruct(*date, &ds);
                // A year the reader has already widened is left alone, which keeps the century
                // from being added twice.
                if (ds.year < 100) {
                    ds.year = static_cast<CodUint16>(ds.year + (ds.year < 70 ? 2000 : 1900));
                    codGetDate(date, &ds);
                }
            }
            break;
        }
    }
    // The time of day is cut for every text, whether or not the year changed. The offset makes
    // days before 1970 round down: a stamp of -1 becomes -86400000000, the start of 1969-12-31.
    CodInt64 julian = *date + kJulianOffset;
    *date = julian / kUsPerDay * kUsPerDay - kJulianOffset;
}

CodResult doConvStringJson(const VariantEnv* env, MexContext* mexCtx, const Variant* src, Variant* dst)
{
    if (jsonNull(src, dst) == 0) {
        return 0;
    }
    CodText text = textOf(src);
    // UTF-8 text needs no copy and is parsed where it lies. An empty text must take this way as
    // well, because the size computation below subtracts 1 from the length and would wrap at 0.
    if (env->charset == UTF8 || text.len == 0) {
        return parseJsonText(env, mexCtx, &text, dst);
    }
    // No allocator of the memory context is in this library: the UTF-8 copy lives only through
    // the parse and goes back to the system.
    CodUint8 minWidth = gMinCharWidth[env->charset] != 0 ? gMinCharWidth[env->charset] : 1;
    // The character count is the length divided by the smallest width, rounded up, then multiplied
    // by the widest UTF-8 character, with one byte for the terminator. Five bytes at a minimum
    // width of 2 count as 3 characters.
    CodUint64 size = (static_cast<CodUint64>(text.len - 1) / minWidth + 1) * gMaxCharWidth[UTF8] + 1;
    // The converter takes its buffer size in 32 bits, so a larger size is refused before the cast
    // could cut it.
    if (size > 0xFFFFFFFFu) {
        COD_RAISE(ERR_OXS_VARIANT_SIZE_TOO_LARGE, "%s size exceeding limit %u", "JSON TEXT", kJsonTextMax);
        return -1;
    }
    SysBuffer sys;
    if (codSysAlloc(size, &sys.ptr) != 0) {
        return passOn();
    }
    CodText utf8 = {static_cast<CodChar*>(sys.ptr), 0, 0};
    if (codTextConvert(&text, UTF8, utf8.str, static_cast<CodUint32>(size), &utf8.len, env->charset) != 0) {
        return passOn();
    }
    // The buffer is freed when this function returns, so the parse has to finish here and the
    // result must keep no pointer into the UTF-8 text.
    return parseJsonText(env, mexCtx, &utf8, dst);
}

CodResult doConvNStringJson(const VariantEnv* env, MexContext* mexCtx, const Variant* src, Variant* dst)
{
    if (jsonNull(src, dst) == 0) {
        return 0;
    }
    CodText text = textOf(src);
    CodUint8 nWidth = gMaxCharWidth[env->nCharset] != 0 ? gMaxCharWidth[env->nCharset] : 1;
    CodUint64 size = (static_cast<CodUint64>(text.len) + nWidth - 1) / nWidth * gMaxCharWidth[UTF8];
    SysBuffer sys;
    if (codSysAlloc(size + 1, &sys.ptr) != 0) {
        return passOn();
    }
    CodText utf8 = {static_cast<CodChar*>(sys.ptr), 0, 0};
    // Clamped instead of cast, so a large size cannot turn into a small limit. The result does not
    // exceed the size allocated above, which has one byte more.
    CodUint32 maxLen = size > 0xFFFFFFFEu ? 0xFFFFFFFEu : static_cast<CodUint32>(size);
    if (codNText2Text(&text, env->nCharset, &utf8, UTF8, maxLen) != 0) {
        return passOn();
    }
    return parseJsonText(env, mexCtx, &utf8, dst);
}

// ---- the cells ----

#define FIXED_CELL(var, bytes, cell, V, read, fam, castDef)                                  \
    CodResult var(const VariantEnv* env, const Variant* src, Variant* dst)                   \
    {                                                                                        \
        return valueForm<V, read, fam>(env, src, dst);                                       \
    }                                                                                        \
    CodResult bytes(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize)  \
    {                                                                                        \
        return storedForm<V, read, fam>(env, src, dst, bufSize);                             \
    }                                                                                        \
    const TypeConverter cell = {var, bytes, castDef};

// Fam_ is pasted into the names and F is the family passed to the core. The reader is put in
// parentheses because the comma in its template arguments would otherwise split it into two macro
// arguments.
#define INT_CELLS(Fam_, F)                                                                                           \
    FIXED_CELL(varConv##Fam_##Int8, byteConv##Fam_##Int8, gConverter##Fam_##Int8, CodInt8,                           \
               (readInteger<CodInt8, codNumberToInt8>), F, COD_TRUE)                                                 \
    FIXED_CELL(varConv##Fam_##Int16, byteConv##Fam_##Int16, gConverter##Fam_##Int16, CodInt16,                       \
               (readInteger<CodInt16, codNumberToInt16>), F, COD_TRUE)                                               \
    FIXED_CELL(varConv##Fam_##Int32, byteConv##Fam_##Int32, gConverter##Fam_##Int32, CodInt32,                       \
               (readInteger<CodInt32, codNumberToInt32>), F, COD_TRUE)                                               \
    FIXED_CELL(varConv##Fam_##Int64, byteConv##Fam_##Int64, gConverter##Fam_##Int64, CodInt64,                       \
               (readInteger<CodInt64, codNumberToInt64>), F, COD_TRUE)

// The type given as V decides the rest of a cell: the core's output type must match it, and toVar
// and toBytes are chosen by it. A new fixed-size target needs a reading core, a toVar overload and
// a line here, which then serves both families.
#define COMMON_CELLS(Fam_, F)                                                                                        \
    INT_CELLS(Fam_, F)                                                                                               \
    FIXED_CELL(varConv##Fam_##Bool, byteConv##Fam_##Bool, gConverter##Fam_##Bool, CodBool, readBool, F, COD_TRUE)    \
    FIXED_CELL(varConv##Fam_##Float, byteConv##Fam_##Float, gConverter##Fam_##Float, CodFloat, readFloat, F,         \
               COD_TRUE)                                                                                             \
    FIXED_CELL(varConv##Fam_##Double, byteConv##Fam_##Double, gConverter##Fam_##Double, CodDouble, readDouble, F,    \
               COD_TRUE)                                                                                             \
    FIXED_CELL(varConv##Fam_##Number, byteConv##Fam_##Number, gConverter##Fam_##Number, CodNumber, readNumberCore,   \
               F, COD_TRUE)                                                                                          \
    FIXED_CELL(varConv##Fam_##Date, byteConv##Fam_##Date, gConverter##Fam_##Date, DateOut, readDate, F, COD_TRUE)    \
    FIXED_CELL(varConv##Fam_##ShortTime, byteConv##Fam_##ShortTime, gConverter##Fam_##ShortTime, TimeOut,            \
               readShortTime, F, COD_TRUE)                                                                           \
    FIXED_CELL(varConv##Fam_##Timestamp, byteConv##Fam_##Timestamp, gConverter##Fam_##Timestamp, StampOut,           \
               readTimestamp, F, COD_TRUE)                                                                           \
    FIXED_CELL(varConv##Fam_##TimestampTz, byteConv##Fam_##TimestampTz, gConverter##Fam_##TimestampTz, TzOut,        \
               readTimestampTz, F, COD_TRUE)                                                                         \
    FIXED_CELL(varConv##Fam_##YMInterval, byteConv##Fam_##YMInterval, gConverter##Fam_##YMInterval, YmOut,           \
               readYMInterval, F, COD_TRUE)                                                                          \
    FIXED_CELL(varConv##Fam_##DSInterval, byteConv##Fam_##DSInterval, gConverter##Fam_##DSInterval, DsOut,           \
               readDSInterval, F, COD_TRUE)

// Each expansion defines the value form, the stored form and the converter entry for every target
// in the list. RowId, text, BIT, JSON and RAW are defined separately below, since their forms do
// not follow one pattern in both families.
COMMON_CELLS(String, Fam::kString)
COMMON_CELLS(NString, Fam::kNString)

#undef COMMON_CELLS
#undef INT_CELLS

// The unsigned targets: value forms only; their stored forms refuse.
#define UINT_CELL(Bits, T, narrow, what)                                                                  \
    CodResult varConvStringUint##Bits(const VariantEnv* env, const Variant* src, Variant* dst)            \
    {                                                                                                     \
        return valueForm<T, readInteger<T, narrow>, Fam::kString>(env, src, dst);                         \
    }                                                                                                     \
    CodResult byteConvStringUint##Bits(const VariantEnv*, CodBytes*, CodBytes*, CodUint32)                \
    {                                                                                                     \
        return notImplemented("byte convert string to unsigned " what);                                   \
    }                                                                                                     \
    const TypeConverter gConverterStringUint##Bits = {varConvStringUint##Bits, byteConvStringUint##Bits, COD_TRUE};

UINT_CELL(8, CodUint8, codNumberToUint8, "tinyint")
UINT_CELL(16, CodUint16, codNumberToUint16, "smallint")
UINT_CELL(32, CodUint32, codNumberToUint32, "integer")
UINT_CELL(64, CodUint64, codNumberToUint64, "bigint")
#undef UINT_CELL

FIXED_CELL(varMyConvStringDate, byteMyConvStringDate, gMyConverterStringDate, DateOut, readMyDate, Fam::kString,
           COD_TRUE)
FIXED_CELL(varConvNStringRowId, byteConvNStringRowId, gConverterNStringRowId, VarRowId, readRowId, Fam::kNString,
           COD_FALSE)
FIXED_CELL(varMyConvStringShortTime, byteMyConvStringShortTime, gMyConverterStringShortTime, MyTimeOut,
           readMyShortTime, Fam::kString, COD_TRUE)
FIXED_CELL(varMyConvStringTimestamp, byteMyConvStringTimestamp, gMyConverterStringTimestamp, MyStampOut,
           readMyTimestamp, Fam::kString, COD_TRUE)
#undef FIXED_CELL

// The value form is the stored form's parser into the value's 16 bytes.
CodResult varConvStringRowId(const VariantEnv* env, const Variant* src, Variant* dst)
{
    return valueForm<VarRowId, readRowId, Fam::kString>(env, src, dst);
}

// Written out by hand, since byteConvStringRowId is already defined above and FIXED_CELL would
// define it a second time.
const TypeConverter gConverterStringRowId = {varConvStringRowId, byteConvStringRowId, COD_FALSE};

// Cells whose two forms each hand over to one routine.
#define ROUTED_CELL(var, bytes, cell, varCall, bytesCall, castDef)                             \
    CodResult var(const VariantEnv* env, const Variant* src, Variant* dst)                     \
    {                                                                                          \
        (void)env;                                                                             \
        return varCall;                                                                        \
    }                                                                                          \
    CodResult bytes(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize)    \
    {                                                                                          \
        (void)env;                                                                             \
        (void)src;                                                                             \
        (void)dst;                                                                             \
        (void)bufSize;                                                                         \
        return bytesCall;                                                                      \
    }                                                                                          \
    const TypeConverter cell = {var, bytes, castDef};

// Text to text.
ROUTED_CELL(varConvStringString, byteConvStringString, gConverterStringString, shareText(src, dst),
            copyText(src, dst, bufSize), COD_FALSE)
ROUTED_CELL(varConvNStringNString, byteConvNStringNString, gConverterNStringNString, shareText(src, dst),
            copyText(src, dst, bufSize), COD_FALSE)
ROUTED_CELL(varConvStringNString, byteConvStringNString, gConverterStringNString,
            crossFamily(env, src, dst, Fam::kString), crossFamilyBytes(env, src, dst, bufSize, Fam::kString),
            COD_FALSE)
ROUTED_CELL(varConvNStringString, byteConvNStringString, gConverterNStringString,
            crossFamily(env, src, dst, Fam::kNString), crossFamilyBytes(env, src, dst, bufSize, Fam::kNString),
            COD_FALSE)

// BIT: the text's integer, fraction dropped.
ROUTED_CELL(varConvStringBit, byteConvStringBit, gConverterStringBit, bitVar(env, src, dst, Fam::kString),
            bitBytes(env, src, dst, bufSize, Fam::kString), COD_FALSE)
ROUTED_CELL(varConvNStringBit, byteConvNStringBit, gConverterNStringBit, bitVar(env, src, dst, Fam::kNString),
            bitBytes(env, src, dst, bufSize, Fam::kNString), COD_FALSE)

// JSON: parsed by the host; the stored forms refuse.
ROUTED_CELL(varConvStringJson, byteConvStringJson, gConverterStringJson, convJson(env, src, dst, Fam::kString),
            notImplemented("converting string bytes to json"), COD_TRUE)
ROUTED_CELL(varConvNStringJson, byteConvNStringJson, gConverterNStringJson, convJson(env, src, dst, Fam::kNString),
            notImplemented("convert string bytes to json"), COD_TRUE)
#undef ROUTED_CELL

// RAW: hexadecimal digits in the native dialect, the bytes as they are in the other.
CodResult varConvStringRaw(const VariantEnv* env, const Variant* src, Variant* dst)
{
    CodText t = textOf(src);
    return hexToRawValue(env, &t, dst);
}

CodResult byteConvStringRaw(const VariantEnv*, CodBytes* src, CodBytes* dst, CodUint32 bufSize)
{
    CodText t = textOf(src);
    return hexToRawBytes(&t, dst, bufSize);
}

const TypeConverter gConverterStringRaw = {varConvStringRaw, byteConvStringRaw, COD_FALSE};

CodResult varConvNStringRaw(const VariantEnv* env, const Variant* src, Variant* dst)
{
    CodText t = textOf(src);
    CodText basic;
    // The value form does not use a system buffer, so null is passed for it. The converted text
    // and the decoded bytes each take a work-stack block, and neither is given back here, because
    // the result points into the second.
    if (nationalToBasic(env, &t, false, nullptr, &basic) != 0) {
        return -1;
    }
    return hexToRawValue(env, &basic, dst);
}

CodResult byteConvNStringRaw(const VariantEnv* env, CodBytes* src, CodBytes* dst, CodUint32 bufSize)
{
    CodText t = textOf(src);
    // Has to live until the decoding below is done, because basic points into its memory.
    SysBuffer sys;
    CodText basic;
    if (nationalToBasic(env, &t, true, &sys, &basic) != 0) {
        return -1;
    }
    return hexToRawBytes(&basic, dst, bufSize);
}

const TypeConverter gConverterNStringRaw = {varConvNStringRaw, byteConvNStringRaw, COD_FALSE};

// The bytes are copied to a block of their own, not shared as shareText does, so the result does
// not depend on the source text staying in place.
CodResult varMyConvStringRaw(const VariantEnv* env, const Variant* src, Variant* dst)
{
    CodUint32 n = src->vText.len;
    CodChar* block = nullptr;
    if (pushBlock(env, n, &block) != 0) {
        return -1;
    }
    if (n != 0) {
        memcpy(block, src->vText.str, n);
    }
    dst->vBytes.data = reinterpret_cast<CodUint8*>(block);
    dst->vBytes.size = n;
    return 0;
}

CodResult byteMyConvStringRaw(const VariantEnv*, CodBytes* src, CodBytes* dst, CodUint32 bufSize)
{
    // A negative result is taken as a target too small for the source and is reported as an
    // overflow; dst->size is then left unchanged.
    if (codSafeMemCpy(dst->data, bufSize, src->data, src->size) < 0) {
        return bufferOverflow();
    }
    dst->size = src->size;
    return 0;
}

const TypeConverter gMyConverterStringRaw = {varMyConvStringRaw, byteMyConvStringRaw, COD_TRUE};
