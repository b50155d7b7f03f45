/*
 * oxi_utf16.cpp
 *    The UTF-16LE national character set: decoding, trimming, case, positions, comparison in
 *    code-point order, search, de-duplication, translation and sort keys.
 *
 * Units may sit at any byte address, so they are always assembled from their two bytes.
 */
#include "string/oxi_utf16.h"

#include <algorithm>
#include <cstring>

#include "string/oxi_mb_text_internal.h"
#include "string/oxi_text_internal.h"
#include "string/oxi_ucs.h"

using namespace oxi::text;

namespace {

// Low byte first, as UTF-16LE stores it: bytes 0x41 0x00 give 0x0041. Reading byte by byte puts no
// alignment demand on p, but two bytes must be readable there.
inline CodUint16 unitAt(const CodUint8* p)
{
    return static_cast<CodUint16>(p[0] | (p[1] << 8));
}

// The cast to unsigned bytes matters where CodChar is signed: a low byte of 0x80 or more would
// otherwise widen to a negative int and set the whole upper half of the unit.
inline CodUint16 unitAt(const CodChar* p)
{
    return unitAt(reinterpret_cast<const CodUint8*>(p));
}

inline void putUnit(CodChar* p, CodUint16 u)
{
    p[0] = static_cast<CodChar>(u & 0xFF);
    p[1] = static_cast<CodChar>(u >> 8);
}

inline bool isHigh(CodUint16 u)
{
    return u >= 0xD800 && u <= 0xDBFF;
}

inline bool isLow(CodUint16 u)
{
    return u >= 0xDC00 && u <= 0xDFFF;
}

inline CodInt32 decode(const CodUint8* p, const CodUint8* end, CodWChar* wc)
{
    return utf16ToUni(reinterpret_cast<const CodChar*>(p), reinterpret_cast<const CodChar*>(end), wc);
}

// Step policy handed to the mb templates. It gives the width of the character at p without
// reporting errors: 4 for a full surrogate pair, 2 for any other unit including a lone surrogate,
// 1 when less than a unit is left. The width is never 0, so loops that add it make progress even
// on ill-formed text.
struct Walk {
    static CodUint32 step(const CodUint8* p, const CodUint8* end)
    {
        ptrdiff_t left = end - p;
        if (left < 2) {
            return 1;
        }
        return isHigh(unitAt(p)) && left >= 4 && isLow(unitAt(p + 2)) ? 4 : 2;
    }
};

// Character policy for the de-duplication and translation templates. A well-formed character
// returns its byte length and fills code and small; small is set just for single units below 0x80.
// An ill-formed one returns the negated number of bytes it covers, -2 or -1 for a lone last byte,
// and leaves code and small unset.
struct Classify {
    static CodInt32 classify(const CodUint8* p, const CodUint8* end, CodUint32* code, bool* small)
    {
        CodWChar wc;
        CodInt32 n = decode(p, end, &wc);
        if (n <= 0) {
            return -static_cast<CodInt32>(std::min<ptrdiff_t>(end - p, 2));
        }
        *small = n == 2 && wc < 0x80;
        *code = utf16GetEncodeIndex(wc, n);
        return n;
    }
};

// A unit below 256 in the blank set.
inline bool blankUnit(const CodUint8* p)
{
    return p[1] == 0 && gTrimChars[p[0]];
}

// Widens a one-byte character to the unit it is compared with. Going through signed char makes the
// result the same whether plain char is signed or not: 0x20 gives 0x0020, while 0x80 gives 0xFF80.
inline CodUint16 signExtended(CodChar c)
{
    return static_cast<CodUint16>(static_cast<CodInt16>(static_cast<signed char>(c)));
}

// Walks both texts one character at a time and returns -1, 0 or 1 at the first difference. With Ci
// both code points are lower-cased before they are compared. A text that is a proper prefix of the
// other sorts first.
template <bool Ci>
CodInt32 codePointCmp(const CodText* text1, const CodText* text2)
{
    const CodUint8* a = bytes(text1);
    const CodUint8* b = bytes(text2);
    const CodUint8* ea = a + text1->len;
    const CodUint8* eb = b + text2->len;
    while (a < ea && b < eb) {
        CodWChar ca;
        CodWChar cb;
        CodInt32 na = decode(a, ea, &ca);
        CodInt32 nb = decode(b, eb, &cb);
        // Once either side fails to decode, the code-point order no longer applies: the rests of
        // both texts, from the current character on, go to codStringUnknownCmp, which decides the
        // result.
        if (na <= 0 || nb <= 0) {
            CodText ra = {const_cast<CodChar*>(reinterpret_cast<const CodChar*>(a)), static_cast<CodUint32>(ea - a), 0};
            CodText rb = {const_cast<CodChar*>(reinterpret_cast<const CodChar*>(b)), static_cast<CodUint32>(eb - b), 0};
            return codStringUnknownCmp(&ra, &rb);
        }
        // Comparing raw units would misplace pairs: U+FF21 is the unit 0xFF21 and U+10000 starts
        // with 0xD800, yet the pair is the larger code point. The lengths 2 and 4 settle it with
        // -1.
        if (na != nb) {
            return na < nb ? -1 : 1;  // a pair lies above every single unit
        }
        if (Ci) {
            ca = codWCharLower(ca);
            cb = codWCharLower(cb);
        }
        if (ca != cb) {
            return ca < cb ? -1 : 1;
        }
        a += na;
        b += nb;
    }
    if (a >= ea && b >= eb) {
        return 0;
    }
    return a >= ea ? -1 : 1;
}

CodInt32 pinyinCompare(const CodText* text1, const CodText* text2, bool cs)
{
    // Adapts utf16TrimLeft to a callback that reports how many bytes were removed.
    auto dropLeft = [](CodText* t) {
        CodUint32 before = t->len;
        utf16TrimLeft(t);
        return before - t->len;
    };
    return mb::pinyinCmp(text1, text2, cs, decode, dropLeft, utf16TrimRight);
}

CodInt64 plainBackIn(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth)
{
    return mb::plainBackward<Walk>(sub, text, startPos, nth, mb::sameBytes);
}

// Callbacks for backward searches, passed to mb::search by utf16TextInText and
// utf16TextInLongText.
const TextBackInFastCBSet kBack = {plainBackIn, utf16FastNextChar, utf16RealLength, utf16CharPos};

// Turns a failure code of utf16ToUni into a raised error. Only -1, a misplaced surrogate, counts
// as a wrong sequence; -2, -3 and -4 mean that too few bytes were there. The return value is -1 in
// both cases, so callers can return it directly.
CodResult sequenceError(CodInt32 r)
{
    if (r == -1) {
        COD_RAISE(ERR_CMM_UTF16_SEQUENCE_WRONG, "utf16 sequence is wrong");
    } else {
        COD_RAISE(ERR_CMM_UTF16_BUFFER_SMALL, "utf16 character buffer is too small");
    }
    return -1;
}

// Key characters: an ill-formed unit ends the key with its error.
int keyChar(const CodUint8* p, const CodUint8* end, CodWChar* wc, CodUint32* n)
{
    CodInt32 r = decode(p, end, wc);
    if (r <= 0) {
        sequenceError(r);
        return -1;
    }
    *n = static_cast<CodUint32>(r);
    return 1;
}

/*
 * Searches with unit (or byte) positions: candidates are the character starts; backward, the
 * matches that end at or before the end position, the last one first.
 */
CodInt64 unitSearch(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth, bool inBytes,
                    bool forwardToo)
{
    CodUint32 scale = inBytes ? 1 : 2;
    // A non-negative start searches forward, which the BackIn entry points refuse with a count of
    // 0.
    if (startPos >= 0) {
        if (!forwardToo) {
            *nth = 0;
            return -1;
        }
        // Positions become bytes here. The cap of 2^40 lies beyond any 32-bit text length, so a
        // huge start stays past the end and the cast back to signed cannot turn negative.
        CodUint64 from = static_cast<CodUint64>(startPos) * scale;
        CodInt64 r = mb::search<Walk>(nullptr, sub, text, static_cast<CodInt64>(std::min<CodUint64>(from, 1ULL << 40)),
                                      nth, true, mb::sameBytes, nullptr);
        return r < 0 ? -1 : r / scale;
    }
    CodUint64 want = *nth;
    // A start of -1 means the end of the text. With five units and a start of -2 the limit is 5 -
    // 2 + 1 = 4 units, so a match must end within the first 8 bytes.
    CodInt64 limit = (inBytes ? static_cast<CodInt64>(text->len) : static_cast<CodInt64>(utf16Length(text))) + startPos +
                     1;
    // The minimum is needed for odd lengths: utf16Length rounds up, so 5 bytes count as 3 units
    // and would give 6 bytes.
    CodInt64 endByte = std::min<CodInt64>(limit * scale, text->len);
    if (sub->len == 0 || endByte < static_cast<CodInt64>(sub->len)) {
        *nth = 0;
        return -1;
    }
    CodText head = {text->str, static_cast<CodUint32>(endByte), 0};
    // The first pass only counts the matches inside the shortened text, with an occurrence number
    // too large to be reached.
    mb::Found all = mb::forward<Walk>(sub, &head, 0, 0, ~0ULL, true, 0, mb::sameBytes);
    if (want == 0 || all.count < want) {
        *nth = all.count;
        return -1;
    }
    // The second pass turns an occurrence counted from the end into one counted from the front:
    // with 3 matches, the 1st from the end is number 3 - 1 + 1 = 3.
    CodInt64 r = mb::forward<Walk>(sub, &head, 0, 0, all.count - want + 1, true, 0, mb::sameBytes).result;
    return r / scale;
}

}  // namespace

// Decodes one character and returns its byte length, 2 or 4, or a negative code: -1 for a
// misplaced surrogate, -2 for start beyond end, -3 for less than one unit, -4 for a high surrogate
// with fewer than four bytes left. On failure wc is 0. The units D83D DE00 give 0x10000 + (0x3D <<
// 10) + 0x200 = 0x1F600.
CodInt32 utf16ToUni(const CodChar* start, const CodChar* end, CodWChar* wc)
{
    *wc = 0;
    if (start > end) {
        return -2;
    }
    if (end - start < 2) {
        return -3;
    }
    CodUint16 u = unitAt(start);
    if (u < 0xD800 || u > 0xDFFF) {
        *wc = u;
        return 2;
    }
    // A low surrogate never starts a character, however many bytes follow it.
    if (!isHigh(u)) {
        return -1;
    }
    if (end - start < 4) {
        return -4;
    }
    CodUint16 low = unitAt(start + 2);
    if (!isLow(low)) {
        return -1;
    }
    *wc = 0x10000 + ((static_cast<CodWChar>(u & 0x3FF)) << 10) + (low & 0x3FF);
    return 4;
}

// Inverse of utf16ToUni; out needs room for four bytes. Above 0x10FFFF it returns 0 and writes
// nothing, which caseMap tests for. For 0x1F600, v is 0xF600, its upper bits 0x3D and lower bits
// 0x200, giving D83D DE00. Values in the surrogate range are written as a single unit without a
// check.
CodInt32 utf16FromUni(CodWChar wc, CodChar* out)
{
    if (wc < 0x10000) {
        putUnit(out, static_cast<CodUint16>(wc));
        return 2;
    }
    if (wc > 0x10FFFF) {
        return 0;
    }
    CodWChar v = wc - 0x10000;
    putUnit(out, static_cast<CodUint16>(0xD800 | (v >> 10)));
    putUnit(out + 2, static_cast<CodUint16>(0xDC00 | (v & 0x3FF)));
    return 4;
}

CodInt8 utf16GetCharLen(CodWChar wc)
{
    return wc < 0x10000 ? 2 : 4;
}

// Takes its widths from Walk, where a surrogate pair is one step; utf16Length counts the same pair
// as two units.
CodUint64 utf16RealLength(const CodText* text)
{
    return mb::count<Walk>(bytes(text), text->len);
}

void utf16FastNextChar(const CodChar* start, const CodChar* end, CodUint32* length)
{
    const auto* p = reinterpret_cast<const CodUint8*>(start);
    const auto* e = reinterpret_cast<const CodUint8*>(end);
    *length = p < e ? Walk::step(p, e) : 0;
}

// Maps a decoded character to the number that Classify reports as its code. byteLen must be the
// length utf16ToUni returned; other lengths give 0xFFFFFFFF. The four-byte case puts bits 0 to 19
// of wc back together, so U+1F600 gives 0x1F600.
CodUint32 utf16GetEncodeIndex(CodWChar wc, CodInt32 byteLen)
{
    switch (byteLen) {
        case 2:
            return wc < 0x80 ? (wc & 0x7F) : wc;
        case 4:
            return (((wc >> 8) & 3) + ((wc >> 10) & 0x3FF) * 4) * 256 + (wc & 0xFF);
        default:
            return 0xFFFFFFFF;
    }
}

CodResult utf16ConvertToBigEndian(const CodText* text, CodChar* buf)
{
    // The whole text is checked first: buf is often the text itself, and a failure must not
    // leave it half swapped.
    const CodChar* end = text->str + text->len;
    for (CodUint32 i = 0; i < text->len;) {
        CodWChar wc;
        CodInt32 n = utf16ToUni(text->str + i, end, &wc);
        if (n <= 0) {
            return sequenceError(n);
        }
        i += static_cast<CodUint32>(n);
    }
    // The check above has also rejected odd lengths, so i + 1 stays inside the text.
    for (CodUint32 i = 0; i < text->len; i += 2) {
        // Both bytes are read before either is written: buf may be the text itself.
        CodChar lo = text->str[i];
        CodChar hi = text->str[i + 1];
        buf[i] = hi;
        buf[i + 1] = lo;
    }
    return 0;
}

CodInt64 utf16TextInLongText2(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth)
{
    return unitSearch(sub, text, startPos, nth, false, true);
}

CodInt64 utf16TextInLongText2UseByte(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth)
{
    return unitSearch(sub, text, startPos, nth, true, true);
}

CodInt64 utf16TextBackIn2(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth)
{
    return unitSearch(sub, text, startPos, nth, false, false);
}

CodInt64 utf16TextBackIn2UseByte(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth)
{
    return unitSearch(sub, text, startPos, nth, true, false);
}

// Stops while one unit is still left, so a text made up of blanks keeps its last one instead of
// becoming empty. Only the view moves; the bytes are not changed.
void utf16TrimLeft(CodText* text)
{
    while (text->len > 2 && blankUnit(bytes(text))) {
        text->str += 2;
        text->len -= 2;
    }
}

void utf16TrimRight(CodText* text)
{
    // A lone last byte is no unit, so nothing ends in a blank unit.
    if (text->len % 2 != 0) {
        return;
    }
    while (text->len >= 4 && blankUnit(bytes(text) + text->len - 2)) {
        text->len -= 2;
    }
}

// Unlike utf16TrimLeft this can empty the text, since the last unit is removed too if it matches.
void utf16TrimCharLeft(CodText* text, CodChar c)
{
    CodUint16 u = signExtended(c);
    while (text->len >= 2 && unitAt(text->str) == u) {
        text->str += 2;
        text->len -= 2;
    }
}

void utf16TrimCharRight(CodText* text, CodChar c)
{
    if (text->len % 2 != 0) {
        return;
    }
    CodUint16 u = signExtended(c);
    while (text->len >= 2 && unitAt(text->str + text->len - 2) == u) {
        text->len -= 2;
    }
}

// Maps the text in place, reading at i and writing at o. No character is written longer than it
// was read, so o never passes i and unread input stays intact. At the first character that cannot
// be decoded or encoded the loop ends, and the text then ends there.
static void caseMap(CodText* text, bool upper)
{
    const CodChar* end = text->str + text->len;
    CodUint32 i = 0;
    CodUint32 o = 0;
    while (i < text->len) {
        CodWChar wc;
        CodInt32 n = utf16ToUni(text->str + i, end, &wc);
        if (n <= 0) {
            break;
        }
        CodChar tmp[4];
        CodInt32 w = utf16FromUni(upper ? codWCharUpper(wc) : codWCharLower(wc), tmp);
        if (w <= 0) {
            break;
        }
        if (w > n) {
            // A longer form would overrun what is still unread: the character stays.
            memmove(text->str + o, text->str + i, static_cast<size_t>(n));
            w = n;
        } else {
            memcpy(text->str + o, tmp, static_cast<size_t>(w));
        }
        o += static_cast<CodUint32>(w);
        i += static_cast<CodUint32>(n);
    }
    text->len = o;
}

void utf16TextUpper(CodText* text)
{
    caseMap(text, true);
}

void utf16TextLower(CodText* text)
{
    caseMap(text, false);
}

// Looks at the first character only; an empty or ill-formed start counts as having no case.
CodBool utf16IsCaseFoldWord(const CodText* text)
{
    CodWChar wc;
    if (utf16ToUni(text->str, text->str + text->len, &wc) <= 0) {
        return COD_FALSE;
    }
    return codWCharLower(wc) != codWCharUpper(wc);
}

void utf16Substr(const CodText* text, CodUint64 pos, CodUint64 size, CodText* sub)
{
    mb::substr<Walk>(text, pos, size, sub, false);
}

// Cuts by byte position and size but copies whole units only. dst->str must already point to a
// buffer that can take the result and does not overlap the source. An empty result just sets
// dst->len to 0; the return value is 0 either way.
CodResult utf16Substrb(const CodText* src, CodUint64 pos, CodUint64 size, CodText* dst)
{
    CodUint64 len = src->len;
    CodUint64 n = pos + size > len ? (pos < len ? len - pos : 0) : size;
    // At least one whole unit must remain after pos and fit into the size.
    if (pos + 1 >= len || n < 2) {
        dst->len = 0;
        return 0;
    }
    // The character that pos falls into.
    const CodUint8* p = bytes(src);
    const CodUint8* end = p + len;
    CodUint64 c = 0;
    CodUint32 s = 0;
    while (c < len) {
        s = Walk::step(p + c, end);
        if (c + s > pos) {
            break;
        }
        c += s;
    }
    CodUint64 start = pos;
    // Inside a character the start moves on to the next one, except at the middle of a pair, where
    // it stays and the copy begins with the low surrogate. With a single unit followed by a pair,
    // pos 1 moves to 2, pos 3 moves to 6 and pos 4 stays.
    if (c != pos) {
        start = (s == 4 && pos == c + 2) ? pos : c + s;
    }
    // The skipped bytes count against the size: pos 1 and size 4 in a six-byte text of single
    // units start at 2 with 3 bytes left, rounded down to 2.
    CodUint64 skipped = start - pos;
    n = n > skipped ? n - skipped : 0;
    n = std::min<CodUint64>(n, len - std::min(start, len)) & ~1ULL;
    if (n < 2) {
        dst->len = 0;
        return 0;
    }
    memcpy(dst->str, src->str + start, n);
    dst->len = static_cast<CodUint32>(n);
    return 0;
}

// Counts units, not characters, and a lone last byte counts as one: 5 bytes give 3.
CodUint64 utf16Length(const CodText* text)
{
    return (static_cast<CodUint64>(text->len) + 1) / 2;
}

CodInt32 utf16GeneralCsCmp(const CodText* text1, const CodText* text2)
{
    return codePointCmp<false>(text1, text2);
}

CodInt32 utf16GeneralCiCmp(const CodText* text1, const CodText* text2)
{
    return codePointCmp<true>(text1, text2);
}

CodInt32 utf16PinyinCsCmp(const CodText* text1, const CodText* text2)
{
    return pinyinCompare(text1, text2, true);
}

CodInt32 utf16PinyinCiCmp(const CodText* text1, const CodText* text2)
{
    return pinyinCompare(text1, text2, false);
}

CodBool utf16GeneralCsEqual(const CodText* text1, const CodText* text2)
{
    return text1->len == text2->len && utf16GeneralCsCmp(text1, text2) == 0;
}

CodBool utf16GeneralCiEqual(const CodText* text1, const CodText* text2)
{
    return text1->len == text2->len && utf16GeneralCiCmp(text1, text2) == 0;
}

// The length test comes first, so texts of different byte length are unequal whatever the pinyin
// comparison would say of them.
CodBool utf16PinyinCsEqual(const CodText* text1, const CodText* text2)
{
    return text1->len == text2->len && utf16PinyinCsCmp(text1, text2) == 0;
}

CodBool utf16PinyinCiEqual(const CodText* text1, const CodText* text2)
{
    return text1->len == text2->len && utf16PinyinCiCmp(text1, text2) == 0;
}

// Candidates compare as equal texts of the sub's byte length: with equal lengths the code-point
// comparison is 0 exactly when the bytes are equal, so the bytes are compared.
CodInt64 utf16TextInText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64 nth,
                         CodBool useByte)
{
    return mb::search<Walk>(stack, sub, text, startPos, &nth, useByte, mb::sameBytes, &kBack);
}

CodInt64 utf16TextInTextKmp(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth,
                            CodBool useByte)
{
    return mb::kmpIn<Walk>(sub, text, startPos, nth, useByte);
}

CodInt64 utf16TextInLongText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                             CodUint64* nth, CodBool useByte)
{
    return mb::search<Walk>(stack, sub, text, startPos, nth, useByte, mb::sameBytes, &kBack);
}

CodUint32 utf16CharPos(const CodText* text, CodUint64 n)
{
    return mb::charPos<Walk>(text, n);
}

CodUint32 utf16CharPos2(const CodText* text, CodUint64 n)
{
    return mb::charPos2<Walk>(text, n);
}

CodResult utf16Deduplicate(const CodText* text, CodChar* buf, CodUint32* len)
{
    // The hash table has 256 slots: the tree takes over before a text could hold 256 codes.
    bool useTree = text->len / 2 > 255;
    // The last argument is the unit count rounded up. Pairs take two units, so it is an upper
    // bound for the number of characters.
    return mb::dedup<Classify>(text, buf, len, useTree, 8192, 24, (static_cast<CodUint64>(text->len) + 1) / 2);
}

// Stores the raw result of utf16ToUni in length, so on failure the caller finds the negative code
// there besides the raised error. A pos at the very end gives -3, one beyond it -2.
CodResult utf16NextCharLengthb(const CodText* text, CodUint32 pos, CodInt32* length)
{
    CodWChar wc;
    CodInt32 r = pos <= text->len ? utf16ToUni(text->str + pos, text->str + text->len, &wc) : -2;
    *length = r;
    return r > 0 ? 0 : sequenceError(r);
}

void utf16GetDisplayWidth(const CodText* text, CodUint32 pos, CodUint32* width)
{
    // Past the end, or on an ill-formed sequence, wc stays 0 and the width is the one for code
    // point 0.
    CodWChar wc = 0;
    if (pos < text->len) {
        utf16ToUni(text->str + pos, text->str + text->len, &wc);
    }
    *width = isWideCodePoint(wc) ? 2 : 1;
}

// Advances text by up to n characters, stopping early at its end, and keeps the line and column in
// step. A line feed starts a new line at column 1; other characters add their byte length to the
// column.
void utf16PosMove(CodText* text, CodTextPos* pos, CodUint32 n)
{
    const CodUint8* p = bytes(text);
    const CodUint8* end = p + text->len;
    CodUint32 i = 0;
    for (CodUint32 k = 0; k < n && i < text->len; k++) {
        CodWChar wc;
        CodInt32 r = decode(p + i, end, &wc);
        if (r == 2 && wc == '\n') {
            pos->line++;
            pos->column = 1;
            pos->offset++;
        } else {
            // The negative code must not reach i, so an ill-formed sequence is passed over with
            // the width Walk gives it.
            if (r <= 0) {
                r = static_cast<CodInt32>(Walk::step(p + i, end));
            }
            pos->column += static_cast<CodUint32>(r);
            pos->offset += static_cast<CodUint32>(r);
        }
        i += static_cast<CodUint32>(r);
    }
    text->str += i;
    text->len -= i;
}

CodResult utf16GeneralCsNlssort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    (void)src;
    (void)key;
    (void)bufLen;
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "utf16");
    return -1;
}

CodResult utf16GeneralCiNlssort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    return utf16GeneralCsNlssort(src, key, bufLen);
}

CodResult utf16PinyinCsNlssort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    return mb::pinyinCsKey(src, key, bufLen, keyChar);
}

CodResult utf16PinyinCiNlssort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    return mb::pinyinCiKey(src, key, bufLen, keyChar);
}

CodResult utf16Translate(const CodText* src, const CodText* pattern, const CodText* translation, CodText* out)
{
    // The tree or hash choice and the capacity depend on the pattern alone, not on the length of
    // src.
    return mb::translate<Classify>(src, pattern, translation, out, pattern->len >= kHashTreeSwitch, 10240, 40,
                                   (static_cast<CodUint64>(pattern->len) + 1) / 2);
}

// Splits at the first unit equal to c and trims both halves, which remain views into the text's
// own bytes. For five units with c at index 2, each half has 4 bytes before trimming. Without a
// match sub1 and sub2 are left untouched. sub1 must not be the same object as text, because its
// length is set before text->len is read for sub2.
CodBool utf16Split(const CodText* text, CodChar c, CodText* sub1, CodText* sub2)
{
    CodUint16 u = signExtended(c);
    CodUint32 units = text->len / 2;
    for (CodUint32 k = 0; k < units; k++) {
        if (unitAt(text->str + 2 * k) != u) {
            continue;
        }
        sub1->str = text->str;
        sub1->len = 2 * k;
        sub2->str = text->str + 2 * k + 2;
        sub2->len = text->len - 2 * k - 2;
        utf16TrimLeft(sub1);
        utf16TrimRight(sub1);
        utf16TrimLeft(sub2);
        utf16TrimRight(sub2);
        return COD_TRUE;
    }
    return COD_FALSE;
}

// Judges by the unit at offset alone: a high surrogate gives 4 without a look at what follows. Two
// bytes must be readable there.
CodUint8 utf16CharBoundary(const CodChar* str, CodUint32 offset)
{
    return isHigh(unitAt(str + offset)) ? 4 : 2;
}

// Only a lone last byte is cut off, so 7 becomes 6; surrogates are not examined.
CodUint32 utf16TrimInvalidChar(const CodChar* str, CodUint32 size)
{
    (void)str;
    return size & ~1U;
}
