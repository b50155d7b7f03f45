/*
 * var_conv_internal.h
 *    Error and work-stack helpers shared by the converter files.
 */
#ifndef VAR_CONV_INTERNAL_H
#define VAR_CONV_INTERNAL_H

#include <cstring>

#include "collection/oxi_stack.h"
#include "error/oxi_error_base.h"
#include "string/oxi_bytes.h"
#include "string/oxi_charset.h"
#include "variant/var_attach.h"
#include "variant/var_variant.h"

namespace varconv {

// An error of a called procedure, already recorded, passed on.
inline CodResult passOn()
{
    guardErrorCode();
    return -1;
}

inline CodResult typeConvError(const char* reason)
{
    COD_RAISE(ERR_CMM_TYPECONV_ERROR, "type convert error : %s", reason);
    return -1;
}

inline CodResult bufferOverflow()
{
    return typeConvError("conversion buffer overflow");
}

inline CodResult notImplemented(const char* feature)
{
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", feature);
    return -1;
}

inline CodResult pushBlock(const VariantEnv* env, CodUint32 size, CodChar** out)
{
    if (env->stack == nullptr) {
        COD_RAISE(ERR_CMM_INTERNAL_ERROR, "internal error: %s", "no work stack for a conversion");
        return -1;
    }
    CodPointer block = nullptr;
    if (codStackPush(env->stack, size, &block) != 0) {
        return -1;
    }
    *out = static_cast<CodChar*>(block);
    return 0;
}

// A temporary LOB value held in row: its 12-byte head, then the payload, in one pushed block.
inline CodResult inRowLob(const VariantEnv* env, const CodChar* payload, CodUint32 n, bool calcTemp,
                          CodUint8 charLen, Variant* dst)
{
    CodChar* rec = nullptr;
    if (pushBlock(env, n + VAR_LOB_HEAD_SIZE, &rec) != 0) {
        return -1;
    }
    VarLobHead head{};
    head.couponSize = static_cast<CodUint16>(n + VAR_LOB_HEAD_SIZE);
    head.isValidTempLob = 1;
    head.charLen = charLen;
    head.isInRow = 1;
    head.varLobType = LOB_TEMP_COUPON;
    head.isCalcTemp = calcTemp ? 1 : 0;
    memcpy(rec, &head, VAR_LOB_HEAD_SIZE);
    if (n != 0) {
        memcpy(rec + VAR_LOB_HEAD_SIZE, payload, n);
    }
    dst->vLob.data = reinterpret_cast<CodUint8*>(rec);
    dst->vLob.size = n + VAR_LOB_HEAD_SIZE;
    dst->vLob.cursor = nullptr;
    return 0;
}

// ---- results of the number and date-time converters ----

// Where a converter's result goes: the value (out null) or the caller's buffer. The size is 64
// bits wide so that the record, passed in memory, is written and read back in whole words.
struct Out {
    Variant* v;
    CodBytes* out;
    CodUint64 bufSize;
    bool stored() const { return out != nullptr; }
    CodUint32 cap() const { return static_cast<CodUint32>(bufSize); }
};

__attribute__((noinline, cold)) inline CodResult tooLarge(const char* what)
{
    COD_RAISE(ERR_CMM_NUMERIC_TOO_LARGE, "value is larger than %s allowed", what);
    return -1;
}

__attribute__((noinline, cold)) inline CodResult tooSmall(const char* what)
{
    COD_RAISE(ERR_CMM_NUMERIC_TOO_SMALL, "value is less than %s allowed", what);
    return -1;
}

__attribute__((noinline, cold)) inline CodResult numericOverflow()
{
    COD_RAISE(ERR_CMM_NUMERIC_OVERFLOW, "numeric overflow");
    return -1;
}

inline CodUint8 charWidth(CodUint16 charset)
{
    CodUint8 w = gMaxCharWidth[charset];
    return w != 0 ? w : 1;
}

// A stored value of type as a Variant (texts and bits alias the bytes).
inline CodResult attachStored(unsigned type, CodBytes* src, Variant* v)
{
    *v = Variant{};
    v->type = static_cast<CodUint8>(type);
    auto attach = reinterpret_cast<CodResult (*)(CodBytes*, Variant*)>(gAttachArray.procs[type]);
    return attach(src, v) != 0 ? passOn() : 0;
}

// A fixed-size result: the union's first bytes, or n bytes of the caller's buffer.
inline CodResult put(Out o, const void* p, CodUint32 n)
{
    if (!o.stored()) {
        memcpy(o.v->vArea, p, n);
        return 0;
    }
    if (n > o.bufSize) {
        return bufferOverflow();
    }
    memcpy(o.out->data, p, n);
    o.out->size = n;
    return 0;
}

// Room for a variable-size result: a work-stack block of area bytes, or the caller's buffer.
inline CodResult room(const VariantEnv* env, Out o, CodUint32 area, CodChar** buf, CodUint32* cap)
{
    if (o.stored()) {
        *buf = reinterpret_cast<CodChar*>(o.out->data);
        *cap = o.cap();
        return 0;
    }
    *cap = area;
    return pushBlock(env, area, buf);
}

// A text, RAW or BIT result already written at str.
inline CodResult done(Out o, CodChar* str, CodUint32 len)
{
    if (!o.stored()) {
        o.v->vText.str = str;
        o.v->vText.len = len;
        return 0;
    }
    if (len > o.bufSize) {
        return bufferOverflow();
    }
    if (str != reinterpret_cast<CodChar*>(o.out->data)) {
        memmove(o.out->data, str, len);
    }
    o.out->size = len;
    return 0;
}

// A text made elsewhere, copied into the result's room.
inline CodResult copyText(const VariantEnv* env, Out o, const CodChar* str, CodUint32 len)
{
    CodChar* buf;
    CodUint32 cap;
    if (room(env, o, len + 1, &buf, &cap) != 0) {
        return -1;
    }
    if (len > cap) {
        return bufferOverflow();
    }
    if (len != 0) {
        memcpy(buf, str, len);
    }
    return done(o, buf, len);
}

inline CodResult putBits(const VariantEnv* env, Out o, CodUint64 value)
{
    CodUint8 bytes[8];
    CodBytes b = {bytes, 0, 0};
    codBytesFromInteger(&b, value);
    if (o.stored()) {
        return put(o, bytes, b.size);
    }
    CodChar* block;
    if (pushBlock(env, 8, &block) != 0) {
        return -1;
    }
    memcpy(block, bytes, b.size);
    o.v->vBits.data = reinterpret_cast<CodUint8*>(block);
    o.v->vBits.size = b.size;
    return 0;
}

}  // namespace varconv

#endif /* VAR_CONV_INTERNAL_H */
