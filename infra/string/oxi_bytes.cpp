/*
 * oxi_bytes.cpp
 *    Byte strings: integers, binary and hexadecimal texts, comparisons and bytewise operators.
 */
#include "string/oxi_bytes.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "error/oxi_error_base.h"
#include "variant/var_conv_string.h"
#include "variant/var_defs.h"

namespace {

// Applies op over the common bytes into out; the longer operand's extra bytes are copied.
template <typename Op>
void alignBytes(const CodBytes* b1, const CodBytes* b2, CodBytes* out, Op op)
{
    // out may be one of the operands: each position is read before it is written, and out->size is
    // set only at the end. out->data needs room for the longer operand.
    CodUint32 common = std::min(b1->size, b2->size);
    for (CodUint32 i = 0; i < common; i++) {
        out->data[i] = op(b1->data[i], b2->data[i]);
    }
    const CodBytes* longer = b1->size >= b2->size ? b1 : b2;
    // The tail is already in place when out shares its data with the longer operand; otherwise
    // memmove copes with any overlap.
    if (longer->size > common && out->data + common != longer->data + common) {
        memmove(out->data + common, longer->data + common, longer->size - common);
    }
    out->size = longer->size;
}

}  // namespace

// The lowest byte goes first and high zero bytes are dropped: 0x1234 becomes 34 12 with size 2.
// The do loop makes 0 a single zero byte. The data needs room for up to 8 bytes.
void codBytesFromInteger(CodBytes* bytes, CodUint64 integer)
{
    CodUint32 size = 0;
    do {
        bytes->data[size++] = static_cast<CodUint8>(integer & 0xFF);
        integer >>= 8;
    } while (integer != 0);
    bytes->size = size;
}

void codBytesToInteger(const CodBytes* bytes, CodUint64* integer)
{
    CodUint64 value = 0;
    // Bytes past the eighth are ignored, and an empty string gives 0.
    CodUint32 n = std::min<CodUint32>(bytes->size, 8);
    for (CodUint32 i = 0; i < n; i++) {
        // Widening comes before the shift, because shifts of up to 56 bits do not fit an int.
        value |= static_cast<CodUint64>(bytes->data[i]) << (8 * i);
    }
    *integer = value;
}

// The last character is bit 0 of byte 0, so "100000001" gives the two bytes 01 01. An empty text
// gives size 0 without an error.
CodResult codBytesFromBinText(CodBytes* bytes, const CodText* text)
{
    bytes->size = text->len / 8 + (text->len % 8 != 0 ? 1 : 0);
    if (bytes->size > 0) {
        // The loop only sets bits for '1', so the bytes must start as zero.
        memset(bytes->data, 0, bytes->size);
    }
    for (CodUint32 bit = 0; bit < text->len; bit++) {
        CodChar c = text->str[text->len - 1 - bit];
        if (c == '1') {
            bytes->data[bit / 8] |= static_cast<CodUint8>(1u << (bit % 8));
        } else if (c != '0') {
            COD_RAISE(ERR_CMM_INVALID_NUMBER, "invalid string '%s', reason: %s", codErrT2S(text),
                      "binary string should only contain '0' or '1'");
            return -1;
        }
    }
    return 0;
}

// High zero bytes and leading zero bits are left out, so 05 01 becomes "100000101", and an empty
// or all-zero string becomes "0". No NUL is added; the text buffer needs up to 8 characters per
// byte and at least one.
void codBytesToBinText(const CodBytes* bytes, CodText* text)
{
    CodUint32 top = bytes->size;
    while (top > 0 && bytes->data[top - 1] == 0) {
        top--;
    }
    if (top == 0) {
        text->str[0] = '0';
        text->len = 1;
        return;
    }
    CodUint32 len = 0;
    // The top byte is not zero here, so firstBit lies between 0 and 7 and the first character
    // written is '1'.
    int firstBit = 7 - std::countl_zero(bytes->data[top - 1]);
    for (CodUint32 i = top; i-- > 0;) {
        for (int bit = (i == top - 1 ? firstBit : 7); bit >= 0; bit--) {
            text->str[len++] = ((bytes->data[i] >> bit) & 1) != 0 ? '1' : '0';
        }
    }
    text->len = len;
}

// Writes up to 5 characters without a NUL.
void codBoolToBoolText(const CodBool src, CodText* text)
{
    const char* word = src ? "true" : "false";
    text->len = src ? 4 : 5;
    memcpy(text->str, word, text->len);
}

// Size decides before content, so 01 00 is greater than FF. For equal sizes the scan runs from the
// last byte down, as that is the most significant one.
void codBytesCompare(const CodBytes* b1, const CodBytes* b2, CodInt32* result)
{
    if (b1->size != b2->size) {
        *result = b1->size > b2->size ? 1 : -1;
        return;
    }
    for (CodUint32 i = b1->size; i-- > 0;) {
        if (b1->data[i] != b2->data[i]) {
            *result = b1->data[i] > b2->data[i] ? 1 : -1;
            return;
        }
    }
    *result = 0;
}

// Compares as signed 64-bit integers, unlike codBytesCompare: 01 00 equals 01, and eight FF bytes
// count as -1, below 0.
void codBitCompare(const CodBytes* b1, const CodBytes* b2, CodInt32* result)
{
    CodUint64 u1;
    CodUint64 u2;
    codBytesToInteger(b1, &u1);
    codBytesToInteger(b2, &u2);
    auto v1 = static_cast<CodInt64>(u1);
    auto v2 = static_cast<CodInt64>(u2);
    *result = v1 == v2 ? 0 : (v1 > v2 ? 1 : -1);
}

// The result shrinks to the shorter size, whereas codBytesAndAlign keeps the longer operand's
// extra bytes unchanged: 0F and FF 12 give 0F here but 0F 12 there.
void codBytesAnd(CodBytes* b1, CodBytes* b2)
{
    CodUint32 common = std::min(b1->size, b2->size);
    for (CodUint32 i = 0; i < common; i++) {
        b1->data[i] &= b2->data[i];
    }
    b1->size = common;
}

// The result replaces b1, which grows to the size of b2 when that is longer, so its data must have
// room for it.
void codBytesOr(CodBytes* b1, CodBytes* b2)
{
    alignBytes(b1, b2, b1, [](CodUint8 x, CodUint8 y) { return static_cast<CodUint8>(x | y); });
}

void codBytesXor(CodBytes* b1, CodBytes* b2)
{
    alignBytes(b1, b2, b1, [](CodUint8 x, CodUint8 y) { return static_cast<CodUint8>(x ^ y); });
}

void codBytesAndAlign(CodBytes* b1, CodBytes* b2, CodBytes* b3)
{
    alignBytes(b1, b2, b3, [](CodUint8 x, CodUint8 y) { return static_cast<CodUint8>(x & y); });
}

void codBytesOrAlign(CodBytes* b1, CodBytes* b2, CodBytes* b3)
{
    alignBytes(b1, b2, b3, [](CodUint8 x, CodUint8 y) { return static_cast<CodUint8>(x | y); });
}

void codBytesXorAlign(CodBytes* b1, CodBytes* b2, CodBytes* b3)
{
    alignBytes(b1, b2, b3, [](CodUint8 x, CodUint8 y) { return static_cast<CodUint8>(x ^ y); });
}

void codBytesComplement(CodBytes* b1, CodBytes* b2)
{
    for (CodUint32 i = 0; i < b1->size; i++) {
        b2->data[i] = static_cast<CodUint8>(~b1->data[i]);
    }
    b2->size = b1->size;
}

// b1->data must have room for both sizes. The size is added after the move because it marks where
// b2's bytes go.
void codBytesConcat(CodBytes* b1, CodBytes* b2)
{
    if (b2->size > 0) {
        memmove(b1->data + b1->size, b2->data, b2->size);
    }
    b1->size += b2->size;
}

// pos counts from 0. The caller must keep pos + len within b1, as neither is compared with
// b1->size.
void codBytesSubStr(CodBytes* b1, CodUint32 pos, CodUint32 len, CodBytes* b2)
{
    if (len > 0) {
        memmove(b2->data, b1->data + pos, len);
    }
    b2->size = len;
}

void codBytesReverse(CodBytes* b1, CodBytes* b2)
{
    CodUint32 n = b1->size;
    // std::reverse_copy requires ranges that do not overlap, so reversing in place takes its own
    // branch.
    if (b1->data == b2->data) {
        std::reverse(b2->data, b2->data + n);
    } else {
        std::reverse_copy(b1->data, b1->data + n, b2->data);
    }
    b2->size = n;
}

// The result is the 1-based position of the first difference, or 0 for none. The shorter string is
// treated as if filled up with the first pad byte: 01 02 against 01 02 00 05 with pad 00 gives 4,
// and 3 with an empty pad.
void codBytesComparePosition(CodBytes* b1, CodBytes* b2, CodBytes* pad, CodUint32* result)
{
    const CodBytes* shorter = b1->size < b2->size ? b1 : b2;
    const CodBytes* longer = b1->size < b2->size ? b2 : b1;
    CodUint32 m = shorter->size;
    CodUint32 n = longer->size;
    for (CodUint32 i = 0; i < m; i++) {
        if (shorter->data[i] != longer->data[i]) {
            *result = i + 1;
            return;
        }
    }
    if (n == m) {
        *result = 0;
        return;
    }
    // Without a pad byte the shorter string cannot be extended: it differs right after its end.
    if (pad->size == 0) {
        *result = m + 1;
        return;
    }
    for (CodUint32 k = m; k < n; k++) {
        if (longer->data[k] != pad->data[0]) {
            *result = k + 1;
            return;
        }
    }
    *result = 0;
}

// hexStr is the caller's buffer and its size is not passed on, so it must be large enough for the
// text of len bytes. The same pointer comes back.
CodChar* codBytesGetHexStr(CodUint8* data, CodUint32 len, CodChar* hexStr)
{
    Variant src{};
    Variant dst{};
    src.type = DTYPE_RAW;
    src.vBytes.data = data;
    src.vBytes.size = len;
    dst.type = DTYPE_VARCHAR;
    dst.vText.str = hexStr;
    (void)varConvBytes2HexStr(&src, &dst);
    return hexStr;
}

CodResult codHex2Bytes(CodText* hexStr, CodUint8* buffer, CodUint32 bufferSize)
{
    // The product is taken in 64 bits; in 32 bits a bufferSize of 0x80000000 would wrap to 0 and
    // match an empty text.
    if (hexStr->len != 2 * static_cast<CodUint64>(bufferSize)) {
        COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "hex size not match");
        return -1;
    }
    CodBytes src = {reinterpret_cast<CodUint8*>(hexStr->str), hexStr->len, 0};
    CodBytes dst = {buffer, bufferSize, 0};
    if (byteConvHexStr2Bytes(&src, &dst) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}
