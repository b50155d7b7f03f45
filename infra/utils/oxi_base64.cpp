/*
 * oxi_base64.cpp
 *    Base64 encoding and decoding into caller buffers.
 */
#include "utils/oxi_base64.h"

#include <algorithm>
#include <cstring>

#include "error/oxi_error_base.h"
#include "security/oxi_engine.h"
#include "utils/oxi_byte_table_internal.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
static_assert(sizeof(kAlphabet) - 1 == 64);
constexpr CodUint8 kNotBase64 = 255;
constexpr char kPad = '=';

constexpr CodUint8 decodeValue(int c)
{
    for (CodUint8 v = 0; v < 64; v++) {
        if (kAlphabet[v] == c) {
            return v;
        }
    }
    return kNotBase64;  // "=" included
}

constexpr CodUint8 kDecode[256] = {COD_BYTE_TABLE(decodeValue)};

CodResult concatOverflow()
{
    COD_RAISE(ERR_CMM_MEMORY_OVERFLOW, "length of concat texts exceeds the buffer limit");
    return -1;
}

CodResult badBase64(const char* reason)
{
    COD_RAISE(ERR_CMM_INVALID_NUMBER, "invalid string '%s', reason: %s", "", reason);
    return -1;
}

CodResult encodeInto(const CodUint8* in, CodUint32 size, CodText* out, CodUint32 cap)
{
    // Nothing to append cannot overflow, whatever the text already holds.
    if (size == 0) {
        return 0;
    }
    CodUint64 need = codBase64EncodeExpectSize(size);
    if (out->len > cap || need > cap - out->len) {
        return concatOverflow();
    }
    CodChar* o = out->str + out->len;
    CodUint32 i = 0;
    for (; i + 3 <= size; i += 3) {
        CodUint32 v = (static_cast<CodUint32>(in[i]) << 16) | (in[i + 1] << 8) | in[i + 2];
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    if (i < size) {
        CodUint32 v = static_cast<CodUint32>(in[i]) << 16;
        if (i + 1 < size) {
            v |= static_cast<CodUint32>(in[i + 1]) << 8;
        }
        *o++ = kAlphabet[v >> 18];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = i + 1 < size ? kAlphabet[(v >> 6) & 63] : kPad;
        *o++ = kPad;
    }
    out->len += static_cast<CodUint32>(need);
    return 0;
}

bool isIgnored(const Base64IgnoredChar* ignored, CodChar c)
{
    if (ignored == nullptr) {
        return false;
    }
    for (CodUint32 i = 0; i < ignored->count; i++) {
        if (ignored->ignoredChar[i] == c) {
            return true;
        }
    }
    return false;
}

// Decodes src and appends the bytes at out[*len] while they stay within cap. On failure *len is
// not moved: what the caller sees of its buffer is unchanged.
CodResult decodeInto(const CodText* src, CodUint8* out, CodUint32* len, CodUint32 cap,
                     const Base64IgnoredChar* ignored, CodBool strict)
{
    if (strict && src->len % 4 == 1) {
        return badBase64("Cannot decode base64 in strict mode when the last block has only 1 character.");
    }
    CodUint32 pos = 0;
    CodUint32 outLen = *len;
    bool ended = false;
    while (!ended) {
        // Gather one chunk; an "=" or the end of the input ends it, the missing places count as "=".
        CodUint8 values[4] = {0, 0, 0, 0};
        int present = 0;
        while (present < 4 && pos < src->len) {
            CodChar c = src->str[pos++];
            if (isIgnored(ignored, c)) {
                continue;
            }
            if (c == kPad) {
                ended = true;
                break;
            }
            CodUint8 v = kDecode[static_cast<CodUint8>(c)];
            if (v == kNotBase64) {
                return badBase64("base64 should only contain printable ASCII characters.");
            }
            values[present++] = v;
        }
        if (pos >= src->len) {
            ended = true;
        }
        if (present == 0) {
            break;
        }
        // Three bytes less one per "=" among the last three places: a lone character gives none.
        int bytes = present - 1;
        CodUint8 decoded[3] = {
            static_cast<CodUint8>((values[0] << 2) | (values[1] >> 4)),
            static_cast<CodUint8>((values[1] << 4) | (values[2] >> 2)),
            static_cast<CodUint8>((values[2] << 6) | values[3]),
        };
        if (outLen > cap || static_cast<CodUint32>(bytes) > cap - outLen) {
            return concatOverflow();
        }
        for (int b = 0; b < bytes; b++) {
            out[outLen++] = decoded[b];
        }
    }
    *len = outLen;
    return 0;
}

}  // namespace

CodUint64 codBase64EncodeExpectSize(CodUint64 binSize)
{
    return 4 * (binSize / 3 + (binSize % 3 != 0 ? 1 : 0));
}

CodResult codBase64EncodeFromBytes(const CodBytes* bin, CodText* base64, CodUint32 base64Cap)
{
    return encodeInto(bin->data, bin->size, base64, base64Cap);
}

CodResult codBase64EncodeFromText(const CodText* text, CodText* base64, CodUint32 base64Cap)
{
    return encodeInto(reinterpret_cast<const CodUint8*>(text->str), text->len, base64, base64Cap);
}

CodUint64 codBase64DecodeExpectSize(const CodText* base64)
{
    CodUint64 n = base64->len;
    while (n > 0 && base64->str[n - 1] == kPad) {
        n--;
    }
    CodUint64 rest = n % 4;
    return 3 * (n / 4) + (rest == 3 ? 2 : (rest == 2 ? 1 : 0));
}

CodResult codBase64DecodeToTextStrict(const CodText* base64, CodText* text, CodUint32 cap,
                                      const Base64IgnoredChar* ignoredChar, CodBool strict)
{
    return decodeInto(base64, reinterpret_cast<CodUint8*>(text->str), &text->len, cap, ignoredChar, strict);
}

CodResult codBase64DecodeToBytesStrict(const CodText* base64, CodBytes* bin, CodBool strict)
{
    return decodeInto(base64, bin->data, &bin->size, bin->reserved, nullptr, strict);
}

CodResult codEncodeBase64FromText(const CodText* src, CodText* dst)
{
    // The block encoder counts in 32-bit signed lengths, its output included.
    if (codBase64EncodeExpectSize(src->len) > 0x7FFFFFFF) {
        return concatOverflow();
    }
    CodInt32 len = oxiEvpEncodeBlock(reinterpret_cast<CodUint8*>(dst->str), reinterpret_cast<const CodUint8*>(src->str),
                                     static_cast<CodInt32>(src->len));
    if (len < 0) {
        guardErrorCode();
        return -1;
    }
    dst->len = static_cast<CodUint32>(len);
    return 0;
}

CodResult codDecodeBase64FromText(const CodText* src, CodText* dst, CodUint32 dstCap)
{
    if (src->len < 4) {
        return badBase64("Cannot decode base64 of less than 4 characters.");
    }
    // The decoder writes 3 bytes for every group of 4, padding positions included.
    CodUint64 need = 3 * ((static_cast<CodUint64>(src->len) + 3) / 4);
    if (need > dstCap || src->len > 0x7FFFFFFF) {
        return concatOverflow();
    }
    // The block decoder passes over blanks and line ends behind the text, so the padding is
    // counted in front of them: counted among the very last characters, a text that ends with a
    // line break would come back with stray zero bytes.
    CodUint32 end = src->len;
    while (end > 0 && src->str[end - 1] != kPad && kDecode[static_cast<CodUint8>(src->str[end - 1])] == kNotBase64) {
        end--;
    }
    // The block decoder takes an "=" anywhere as six zero bits: after the first one only padding may follow.
    const CodChar* textEnd = src->str + end;
    const auto* firstPad = static_cast<const CodChar*>(memchr(src->str, kPad, end));
    if (firstPad != nullptr && std::any_of(firstPad, textEnd, [](CodChar c) { return c != kPad; })) {
        return badBase64("base64 should only contain printable ASCII characters.");
    }
    CodUint32 pad = static_cast<CodUint32>(std::count(textEnd - std::min<CodUint32>(end, 3), textEnd, kPad));
    CodUint32 depth = codGetErrorStackDepth();
    CodInt32 len = oxiEvpDecodeBlock(reinterpret_cast<CodUint8*>(dst->str), reinterpret_cast<const CodUint8*>(src->str),
                                     static_cast<CodInt32>(src->len));
    if (len < 0) {
        if (codGetErrorStackDepth() > depth) {
            guardErrorCode();  // the engine said why
            return -1;
        }
        return badBase64("base64 should only contain printable ASCII characters.");
    }
    dst->len = static_cast<CodUint32>(len > static_cast<CodInt32>(pad) ? len - static_cast<CodInt32>(pad) : 0);
    return 0;
}
