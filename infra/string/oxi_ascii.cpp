/*
 * oxi_ascii.cpp
 *    The ASCII character set (its text part): one character per byte, so positions and lengths
 *    in characters are bytes.
 */
#include "string/oxi_ascii.h"

#include <algorithm>
#include <cstring>

#include "string/oxi_text_internal.h"
#include "string/oxi_utf8.h"
#include "utils/oxi_safec.h"

using namespace oxi::text;

namespace {

// Implements text operations for a character set in which a byte is a character. Forward and
// backward searches meet in singleByteSearch and backwardSearch, which take the wanted occurrence
// in nth and on a miss replace it with the number of matches seen. Comparisons come in an
// exact-length family and one that hands the unmatched tail to padSpaceTail; sort keys go through
// sortKeyCopy. Operations that depend on single bytes are shared with the UTF-8 code.
constexpr CodUint32 kKmpLimit = 255;

// Searches towards the front; a negative startPos counts from the end, -1 being the last byte. In
// "abcabc", "bc" from -1 is first found at 4 and, for nth 2, at 1. From -2 the match must end by
// byte 4, so the first hit is 1. The position returned is still counted from the front.
CodInt64 backwardSearch(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth, bool ci)
{
    CodUint64 want = *nth;
    CodInt64 len = text->len;
    // The text up to the end position is shorter than sub, so no match can fit. This also catches
    // a startPos that lies before the first byte.
    if (len + startPos + 1 < static_cast<CodInt64>(sub->len)) {
        *nth = 0;
        return -1;
    }
    CodInt64 endByte = std::min(len + startPos, len - 1);
    const CodUint8* p = bytes(text);
    const CodUint8* s = bytes(sub);
    CodUint64 count = 0;
    // Moves by one byte even after a match, so overlapping matches count: "aa" occurs twice in
    // "aaa".
    for (CodInt64 start = endByte - sub->len + 1; start >= 0; start--) {
        bool match = ci ? asciiFoldCmp(p + start, s, sub->len) == 0 : memcmp(p + start, s, sub->len) == 0;
        if (match && ++count == want) {
            return start;
        }
    }
    *nth = count;
    return -1;
}

// Flips bit 5, the one bit in which an ASCII letter's two cases differ, for bytes from lo to hi.
// With lo 'a', 'b' gives 1 <= 25 and becomes 'B'; '[' lies below 'a', wraps round to 250 and stays
// as it is.
void flipCase(CodText* text, CodUint8 lo, CodUint8 hi)
{
    CodUint8* p = reinterpret_cast<CodUint8*>(text->str);
    for (CodUint32 i = 0; i < text->len; i++) {
        // Branch-free so that the loop vectorises.
        p[i] ^= static_cast<CodUint8>((static_cast<CodUint8>(p[i] - lo) <= static_cast<CodUint8>(hi - lo)) << 5);
    }
}

}  // namespace

namespace oxi::text {

CodInt64 singleByteSearch(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth, bool ci)
{
    // Also turns away an empty sub, which would match at every position.
    if (sub->len == 0 || sub->len > text->len) {
        *nth = 0;
        return -1;
    }
    if (startPos < 0) {
        return backwardSearch(sub, text, startPos, nth, ci);
    }
    // Tested on the full 64-bit value, before startPos is narrowed to 32 bits below.
    if (static_cast<CodUint64>(startPos) >= text->len) {
        *nth = 0;
        return -1;
    }
    CodUint32 from = static_cast<CodUint32>(startPos);
    if (sub->len < kKmpLimit) {
        return ci ? codKmpGetSubPosCi(sub, text, from, nth) : codKmpGetSubPos(sub, text, from, nth);
    }
    // Too long for the 8-bit failure tables: compared at every byte.
    CodUint64 want = *nth;
    CodUint64 count = 0;
    const CodUint8* p = bytes(text);
    for (CodUint32 at = from; at + sub->len <= text->len; at++) {
        bool match = ci ? asciiFoldCmp(p + at, bytes(sub), sub->len) == 0 : memcmp(p + at, sub->str, sub->len) == 0;
        if (match && ++count == want) {
            return at;
        }
    }
    *nth = count;
    return -1;
}

CodResult sortKeyCopy(const CodText* src, CodText* key, CodUint32 bufLen, void (*caseFn)(CodText*))
{
    // The key holds what was copied: a source longer than the buffer is cut, never over-read.
    CodUint32 n = std::min(src->len, bufLen);
    // An empty source may have a null pointer, as asciiSubstr produces, so nothing is copied then.
    if (n > 0) {
        codSafeMemCpy(key->str, bufLen, src->str, n);
    }
    key->len = n;
    // Trailing spaces are dropped so that "ab" and "ab  " get the same key. The cut to bufLen
    // comes first: "Ab  " with room for 3 becomes "Ab ", then "Ab".
    while (key->len > 0 && key->str[key->len - 1] == ' ') {
        key->len--;
    }
    // Runs on the key, never on the source, and after the trimming, so there are fewer bytes to
    // convert.
    if (caseFn != nullptr) {
        caseFn(key);
    }
    return 0;
}

}  // namespace oxi::text

void asciiTrimLeft(CodText* text)
{
    utf8TrimLeft(text);
}

void asciiTrimRight(CodText* text)
{
    utf8TrimRight(text);
}

void asciiTrimCharLeft(CodText* text, CodChar c)
{
    utf8TrimCharLeft(text, c);
}

void asciiTrimCharRight(CodText* text, CodChar c)
{
    utf8TrimCharRight(text, c);
}

void asciiTrimChar(CodText* text, CodChar c)
{
    utf8TrimCharLeft(text, c);
    utf8TrimCharRight(text, c);
}

void asciiTextUpper(CodText* text)
{
    flipCase(text, 'a', 'z');
}

void asciiTextLower(CodText* text)
{
    flipCase(text, 'A', 'Z');
}

// Decides by the first byte alone; an empty text is not such a word.
CodBool asciiIsCaseFoldWord(const CodText* text)
{
    return text->len > 0 && gAlphabetChars[static_cast<CodUint8>(text->str[0])];
}

// Gives a view into the text without copying, so sub is valid only as long as the text's bytes
// are. The position counts from 0 and the size is cut at the end: "hello" from 3 for 10 gives
// "lo".
void asciiSubstr(const CodText* text, CodUint64 pos, CodUint64 size, CodText* sub)
{
    if (pos >= text->len) {
        sub->str = nullptr;
        sub->len = 0;
        return;
    }
    sub->str = text->str + pos;
    sub->len = static_cast<CodUint32>(std::min<CodUint64>(size, text->len - pos));
}

CodResult asciiSubstrb(const CodText* text, CodUint64 pos, CodUint64 size, CodText* dst)
{
    CodText sub;
    asciiSubstr(text, pos, size, &sub);
    // The size is capped before it is narrowed; otherwise 0x100000001 would turn into 1.
    if (codTextCopy(&sub, dst, static_cast<CodUint32>(std::min<CodUint64>(size, 0xFFFFFFFF))) != 0) {
        guardErrorCode();
        return -1;
    }
    return 0;
}

CodUint64 asciiLength(const CodText* text)
{
    return text->len;
}

CodInt32 asciiBinaryCsCmp(const CodText* text1, const CodText* text2)
{
    return codStringUnknownCmp(text1, text2);
}

CodInt32 asciiBinaryCiCmp(const CodText* text1, const CodText* text2)
{
    CodInt32 r = asciiFoldCmp(bytes(text1), bytes(text2), std::min(text1->len, text2->len));
    // When the common part is equal, the shorter text sorts first, so "ab" comes before "ab ",
    // unlike in asciiGeneralCiCmp.
    if (r != 0 || text1->len == text2->len) {
        return r;
    }
    return text1->len < text2->len ? -1 : 1;
}

CodInt32 asciiGeneralCiCmp(const CodText* text1, const CodText* text2)
{
    CodUint32 common = std::min(text1->len, text2->len);
    CodInt32 r = asciiFoldCmp(bytes(text1), bytes(text2), common);
    return r != 0 ? r : padSpaceTail(text1, text2, common);
}

CodInt32 asciiBinCmp(const CodText* text1, const CodText* text2)
{
    CodUint32 common = std::min(text1->len, text2->len);
    // With no common bytes memcmp is not called, as an empty text may carry a null pointer.
    int r = common == 0 ? 0 : memcmp(text1->str, text2->str, common);
    return r != 0 ? sign(r) : padSpaceTail(text1, text2, common);
}

CodBool asciiBinaryCsEqual(const CodText* text1, const CodText* text2)
{
    return utf8BinaryCsEqual(text1, text2);
}

CodBool asciiBinaryCiEqual(const CodText* text1, const CodText* text2)
{
    // Texts of different length cannot be equal here, so the length test spares the comparison and
    // keeps it within both texts.
    return text1->len == text2->len && asciiFoldCmp(bytes(text1), bytes(text2), text1->len) == 0;
}

CodBool asciiGeneralCiEqual(const CodText* text1, const CodText* text2)
{
    // Goes through the comparison instead of testing lengths first, because texts of different
    // length can still be equal once the tail is weighed.
    return asciiGeneralCiCmp(text1, text2) == 0;
}

CodBool asciiBinEqual(const CodText* text1, const CodText* text2)
{
    return asciiBinCmp(text1, text2) == 0;
}

CodInt64 asciiTextInText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64 nth,
                         CodBool useByte)
{
    (void)stack;
    (void)useByte;
    // nth is this function's own copy, so the match count written on a miss is lost;
    // asciiTextInLongText passes it on to the caller.
    return singleByteSearch(sub, text, startPos, &nth, false);
}

CodInt64 asciiTextInTextCi(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                           CodUint64 nth, CodBool useByte)
{
    (void)stack;
    (void)useByte;
    return singleByteSearch(sub, text, startPos, &nth, true);
}

CodInt64 asciiTextInLongText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                             CodUint64* nth, CodBool useByte)
{
    (void)stack;
    (void)useByte;
    return singleByteSearch(sub, text, startPos, nth, false);
}

CodInt64 asciiTextInLongTextCi(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                               CodUint64* nth, CodBool useByte)
{
    (void)stack;
    (void)useByte;
    return singleByteSearch(sub, text, startPos, nth, true);
}

CodInt64 asciiTextBackIn(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth)
{
    // The empty sub must be stopped here, since backwardSearch would match it everywhere. A sub
    // longer than the text needs no test: backwardSearch rejects it itself.
    if (sub->len == 0 || startPos >= 0) {
        *nth = 0;
        return -1;
    }
    return backwardSearch(sub, text, startPos, nth, false);
}

CodInt64 asciiTextBackInCi(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth)
{
    if (sub->len == 0 || startPos >= 0) {
        *nth = 0;
        return -1;
    }
    return backwardSearch(sub, text, startPos, nth, true);
}

// Keeps the first occurrence of each byte in its original order: "banana" gives "ban". The buffer
// is not checked, so it must hold text->len bytes or 256, whichever is less.
CodResult asciiDeduplicate(const CodText* text, CodChar* buf, CodUint32* len)
{
    bool seen[256] = {};
    CodUint32 o = 0;
    for (CodUint32 i = 0; i < text->len; i++) {
        CodUint8 b = bytes(text)[i];
        if (!seen[b]) {
            seen[b] = true;
            buf[o++] = static_cast<CodChar>(b);
        }
    }
    *len = o;
    return 0;
}

// Maps bytes by position in pattern and translation; with "ab" and "x", "abca" becomes "xcx",
// since b has no partner and is deleted. On entry out->len is the room in out->str, on success the
// length written.
CodResult asciiTranslate(const CodText* src, const CodText* pattern, const CodText* translation, CodText* out)
{
    // 0: unmapped; 1: deleted; 2: mapped to to[b].
    CodUint8 state[256] = {};
    CodUint8 to[256] = {};
    for (CodUint32 i = 0; i < pattern->len; i++) {
        CodUint8 b = bytes(pattern)[i];
        // The first mention of a byte in the pattern wins; later ones are ignored.
        if (state[b] != 0) {
            continue;
        }
        if (i < translation->len && bytes(translation)[i] != 0) {
            state[b] = 2;
            to[b] = bytes(translation)[i];
        } else {
            state[b] = 1;
        }
    }
    CodUint32 cap = out->len;
    CodUint32 o = 0;
    for (CodUint32 i = 0; i < src->len; i++) {
        CodUint8 b = bytes(src)[i];
        if (state[b] == 1) {
            continue;
        }
        // Tested only for a byte about to be written, so a source longer than the buffer still
        // succeeds when enough of it is deleted.
        if (o >= cap) {
            COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)", src->len,
                      cap);
            return -1;
        }
        out->str[o++] = static_cast<CodChar>(state[b] == 2 ? to[b] : b);
    }
    out->len = o;
    return 0;
}

// Takes up to n bytes off the front of the text and moves the position along. A newline starts the
// next line at column 1; the offset grows by one for each byte, newlines included.
void asciiPosMove(CodText* text, CodTextPos* pos, CodUint32 n)
{
    n = std::min(n, text->len);
    for (CodUint32 i = 0; i < n; i++) {
        if (text->str[i] == '\n') {
            pos->line++;
            pos->column = 1;
        } else {
            pos->column++;
        }
        pos->offset++;
    }
    text->str += n;
    text->len -= n;
}

CodResult asciiGeneralCsNlssort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    (void)src;
    (void)key;
    (void)bufLen;
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet",
              "using nlssort under ASCII charset");
    return -1;
}

CodResult asciiGeneralCiNlssort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    return asciiGeneralCsNlssort(src, key, bufLen);
}

CodBool asciiSplit(const CodText* text, CodChar c, CodText* sub1, CodText* sub2)
{
    return utf8Split(text, c, sub1, sub2);
}

// Returns the number of bytes read, 1, or -1 on failure. Then wc tells the cause: 0 for no input
// left, 1 for a byte outside ASCII.
CodInt32 asciiToUni(const CodChar* start, const CodChar* end, CodWChar* wc)
{
    if (start >= end) {
        *wc = 0;
        return -1;
    }
    CodUint8 b = static_cast<CodUint8>(*start);
    if (b >= 0x80) {
        *wc = 1;
        return -1;
    }
    *wc = b;
    return 1;
}

// Returns the bytes written; 0 means that the character has no ASCII form and out is untouched.
CodInt32 asciiFromUni(CodWChar wc, CodChar* out)
{
    if (wc > 0x7F) {
        return 0;
    }
    out[0] = static_cast<CodChar>(wc);
    return 1;
}

CodUint8 asciiCharBoundary(const CodChar* str, CodUint32 offset)
{
    (void)str;
    (void)offset;
    return 1;
}

// No character spans several bytes, so a cut at any size leaves no partial one to remove.
CodUint32 asciiTrimInvalidChar(const CodChar* str, CodUint32 size)
{
    (void)str;
    return size;
}

void asciiGetDisplayWidth(const CodText* text, CodUint32 pos, CodUint32* width)
{
    // A position past the end is treated like a zero byte and gets width 0. Control characters
    // such as a tab get 0xFFFFFFFF in place of a width, while bytes from 0x80 up count as 1.
    CodUint8 b = pos < text->len ? bytes(text)[pos] : 0;
    if (b == 0) {
        *width = 0;
    } else if (b < 0x20 || b == 0x7F) {
        *width = 0xFFFFFFFF;
    } else {
        *width = 1;
    }
}

CodResult asciiBinMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    return sortKeyCopy(src, key, bufLen, nullptr);
}

CodResult asciiGeneralCiMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    return sortKeyCopy(src, key, bufLen, asciiTextUpper);
}

CodResult asciiToLowerMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    return sortKeyCopy(src, key, bufLen, asciiTextLower);
}
