/*
 * oxi_mb_text_internal.h
 *    The operations that the multi-byte sets GBK, GB18030 and UTF-16 share, written once over the
 *    set's character walk. Internal to the library.
 *
 * A walker W gives W::step(p, end): the bytes of the character at p (p < end) by the set's
 * walking rule, at least 1 and at most end - p, so that every walk ends exactly at the end (and
 * may give W::count(p, len), a faster count of the characters of a run).
 * A classifier C gives C::classify(p, end, &code, &small): the bytes of a well-formed character
 * and its de-duplication key (small: a code below 128, kept in the direct table), or the negated
 * bytes to skip over an ill-formed one.
 */
#ifndef OXI_MB_TEXT_INTERNAL_H
#define OXI_MB_TEXT_INTERNAL_H

#include <algorithm>
#include <cstring>

#include "memory/oxi_allocator.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "string/oxi_text_internal.h"
#include "string/oxi_ucs.h"

namespace oxi::text::mb {

constexpr CodUint32 kKmpChars = 255;

// ---- positions ----

// Advances over at most n characters from byte i; the new offset, *done the characters passed.
template <class W>
CodUint32 advance(const CodUint8* p, CodUint32 len, CodUint32 i, CodUint64 n, CodUint64* done)
{
    const CodUint8* end = p + len;
    CodUint64 k = 0;
    while (k < n && i < len) {
        i += W::step(p + i, end);
        k++;
    }
    *done = k;
    return i;
}

// Characters of a run; a walker may bring a faster count of its own.
template <class W>
CodUint64 count(const CodUint8* p, CodUint32 len)
{
    if constexpr (requires { W::count(p, len); }) {
        return W::count(p, len);
    } else {
        CodUint64 done;
        advance<W>(p, len, 0, ~0ULL, &done);
        return done;
    }
}

template <class W>
CodUint32 charPos(const CodText* t, CodUint64 n)
{
    CodUint64 done;
    return advance<W>(bytes(t), t->len, 0, n, &done);
}

template <class W>
CodUint32 charPos2(const CodText* t, CodUint64 n)
{
    CodUint64 done;
    CodUint32 pos = advance<W>(bytes(t), t->len, 0, n, &done);
    return done < n ? 0xFFFFFFFF : pos;
}

// At most size characters from character pos; empty without a pointer past the end (and, with
// zeroSizeEmpty, for size 0).
template <class W>
void substr(const CodText* t, CodUint64 pos, CodUint64 size, CodText* sub, bool zeroSizeEmpty)
{
    CodUint32 start = charPos<W>(t, pos);
    if (start >= t->len || (zeroSizeEmpty && size == 0)) {
        sub->str = nullptr;
        sub->len = 0;
        return;
    }
    CodUint64 done;
    CodUint32 stop = advance<W>(bytes(t), t->len, start, size, &done);
    sub->str = t->str + start;
    sub->len = stop - start;
}

// Moves text's start n characters on: a line feed starts a new line (offset 1), any other
// character adds its bytes to column and offset.
template <class W>
void posMove(CodText* text, CodTextPos* pos, CodUint32 n)
{
    const CodUint8* p = bytes(text);
    const CodUint8* end = p + text->len;
    CodUint32 i = 0;
    for (CodUint32 k = 0; k < n && i < text->len; k++) {
        CodUint32 s = W::step(p + i, end);
        if (p[i] == '\n') {
            pos->line++;
            pos->column = 1;
            pos->offset++;
        } else {
            pos->column += s;
            pos->offset += s;
        }
        i += s;
    }
    text->str += i;
    text->len -= i;
}

// ---- comparing a candidate ----

inline bool sameBytes(const CodUint8* a, const CodUint8* b, CodUint32 len)
{
    return memcmp(a, b, len) == 0;
}

// Case-insensitive candidate: ASCII letters fold only where the sub has a one-byte character, so
// that a trail byte that happens to be a letter never folds.
template <class W>
bool sameBytesCi(const CodUint8* t, const CodUint8* s, CodUint32 len)
{
    for (CodUint32 k = 0; k < len;) {
        CodUint32 n = W::step(s + k, s + len);
        if (n == 1) {
            if (asciiToLower(t[k]) != asciiToLower(s[k])) {
                return false;
            }
        } else if (memcmp(t + k, s + k, n) != 0) {
            return false;
        }
        k += n;
    }
    return true;
}

// ---- search ----

struct Found {
    CodInt64 result = -1;
    CodUint64 count = 0;
};

// Candidates are the character starts from byte q (character idx); in character mode only those
// at or below maxIdx, in byte mode while the sub fits.
template <class W, class Match>
Found forward(const CodText* sub, const CodText* text, CodUint32 q, CodUint64 idx, CodUint64 nth, bool useByte,
              CodUint64 maxIdx, Match match)
{
    Found f;
    const CodUint8* p = bytes(text);
    const CodUint8* end = p + text->len;
    while (q < text->len && (useByte || idx <= maxIdx)) {
        if (sub->len > text->len - q) {
            break;
        }
        if (match(p + q, bytes(sub), sub->len)) {
            f.count++;
            if (f.count == nth) {
                f.result = useByte ? static_cast<CodInt64>(q) : static_cast<CodInt64>(idx);
                return f;
            }
        }
        q += W::step(p + q, end);
        idx++;
    }
    return f;
}

// Backward without a table: the backward order is the forward order reversed, so the matches
// that end in range are counted first, then the one wanted is taken.
template <class W, class Match>
CodInt64 plainBackward(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth, Match match)
{
    CodUint64 want = *nth;
    if (sub->len == 0 || sub->len > text->len || startPos >= 0) {
        *nth = 0;
        return -1;
    }
    CodInt64 textChars = static_cast<CodInt64>(count<W>(bytes(text), text->len));
    CodInt64 subChars = static_cast<CodInt64>(count<W>(bytes(sub), sub->len));
    CodInt64 maxStart = textChars + startPos - subChars + 1;
    if (maxStart < 0) {
        *nth = 0;
        return -1;
    }
    Found all = forward<W>(sub, text, 0, 0, ~0ULL, false, static_cast<CodUint64>(maxStart), match);
    if (want == 0 || all.count < want) {
        *nth = all.count;
        return -1;
    }
    return forward<W>(sub, text, 0, 0, all.count - want + 1, false, static_cast<CodUint64>(maxStart), match).result;
}

/*
 * The set's in / inLong. Backward with a stack goes through the table search of the search module
 * (back, case-sensitive only); otherwise and without a stack the plain scan.
 */
template <class W, class Match>
CodInt64 search(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth,
                bool useByte, Match match, const TextBackInFastCBSet* back)
{
    if (sub->len == 0 || sub->len > text->len) {
        *nth = 0;
        return -1;
    }
    if (startPos < 0) {
        if (useByte) {
            *nth = 0;
            return -1;
        }
        if (stack != nullptr && back != nullptr) {
            return codTextBackInFast(stack, sub, text, startPos, nth, back);
        }
        return plainBackward<W>(sub, text, startPos, nth, match);
    }
    CodUint32 q;
    CodUint64 idx = 0;
    CodUint64 maxIdx = ~0ULL;
    if (useByte) {
        if (static_cast<CodUint64>(startPos) >= text->len) {
            *nth = 0;
            return -1;
        }
        q = static_cast<CodUint32>(startPos);
    } else {
        q = advance<W>(bytes(text), text->len, 0, static_cast<CodUint64>(startPos), &idx);
        if (idx < static_cast<CodUint64>(startPos)) {
            *nth = 0;
            return -1;
        }
        CodUint64 textChars = idx + count<W>(bytes(text) + q, text->len - q);
        CodUint64 subChars = count<W>(bytes(sub), sub->len);
        if (subChars > textChars) {
            *nth = 0;
            return -1;
        }
        maxIdx = textChars - subChars;
    }
    Found f = forward<W>(sub, text, q, idx, *nth, useByte, maxIdx, match);
    if (f.result < 0) {
        *nth = f.count;
    }
    return f.result;
}

// The characters of a sub (at most 255) and their failure table; false when it has more.
template <class W>
bool subChars(const CodText* sub, CharInfo* chars, TextCharInfo* info, CodUint8* next)
{
    const CodUint8* s = bytes(sub);
    info->array = chars;
    info->arrayBufSize = kKmpChars;
    info->preOffsetArray = nullptr;
    info->isAllSingleByte = COD_TRUE;
    info->count = 0;
    CodUint32 k = 0;
    CodUint32 n = 0;
    while (k < sub->len) {
        CodUint32 len = W::step(s + k, s + sub->len);
        if (n >= kKmpChars - 1 || k > 255) {
            return false;
        }
        chars[n].offset = static_cast<CodUint8>(k);
        chars[n].len = static_cast<CodUint8>(len);
        info->isAllSingleByte = info->isAllSingleByte && len == 1;
        n++;
        k += len;
    }
    info->count = static_cast<CodUint8>(n);
    codTextGetNextArray(info, next, nullptr, sub);
    return true;
}

inline bool sameChar(const CodUint8* t, CodUint32 tlen, const CodUint8* s, const CharInfo& c)
{
    return tlen == c.len && memcmp(t, s + c.offset, tlen) == 0;
}

/*
 * KMP over whole characters (equal length and bytes), from character startPos (byte startPos
 * with useByte); overlapping matches count. The start of match *nth, or -1 with *nth the count.
 */
template <class W>
CodInt64 kmpIn(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth, bool useByte)
{
    CodUint64 want = *nth;
    CharInfo chars[kKmpChars];
    TextCharInfo info;
    CodUint8 next[kKmpChars];
    if (sub->len == 0 || startPos < 0 || sub->len > text->len) {
        *nth = 0;
        return -1;
    }
    if (!subChars<W>(sub, chars, &info, next)) {
        // Beyond the 8-bit tables: the plain forward search finds the same matches.
        return search<W>(nullptr, sub, text, startPos, nth, useByte, sameBytes, nullptr);
    }
    const CodUint8* p = bytes(text);
    const CodUint8* end = p + text->len;
    const CodUint8* s = bytes(sub);
    CodUint32 m = info.count;
    CodUint32 q;
    CodUint64 idx = 0;
    if (useByte) {
        q = static_cast<CodUint32>(std::min<CodUint64>(static_cast<CodUint64>(startPos), text->len));
    } else {
        q = advance<W>(p, text->len, 0, static_cast<CodUint64>(startPos), &idx);
    }
    CodUint64 found = 0;
    CodUint32 k = 0;
    while (q < text->len) {
        CodUint32 n = W::step(p + q, end);
        while (k > 0 && !sameChar(p + q, n, s, chars[k])) {
            k = next[k - 1];
        }
        if (sameChar(p + q, n, s, chars[k])) {
            k++;
        }
        q += n;
        idx++;
        if (k == m) {
            if (++found == want) {
                return useByte ? static_cast<CodInt64>(q - sub->len) : static_cast<CodInt64>(idx - m);
            }
            k = next[k - 1];
        }
    }
    *nth = found;
    return -1;
}

/*
 * First KMP match of a LIKE segment: by bytes when the sub's characters are all single bytes,
 * else by characters; the byte just past the match, or 0xFFFFFFFF.
 */
template <class W>
CodUint32 kmpFirstSubPos(const CodText* text, const CodText* sub, const CodUint8* next, const TextCharInfo* info)
{
    if (text->len == 0 || sub->len == 0 || next == nullptr) {
        return 0xFFFFFFFF;
    }
    const CodUint8* p = bytes(text);
    const CodUint8* end = p + text->len;
    const CodUint8* s = bytes(sub);
    bool byBytes = info == nullptr || info->isAllSingleByte || info->count == 0;
    // A sub known to be single-byte characters still walks the text by characters: its bytes
    // equal the trail byte of many two-byte characters ("@" is the second byte of 0x81 0x40).
    bool singles = info != nullptr && info->isAllSingleByte && info->count > 0;
    CodUint32 m = byBytes ? std::min(sub->len, kKmpChars - 1) : info->count;
    CodUint32 k = 0;
    for (CodUint32 q = 0; q < text->len;) {
        CodUint32 n = byBytes && !singles ? 1 : W::step(p + q, end);
        auto same = [&](CodUint32 j) {
            return byBytes ? n == 1 && p[q] == s[j] : sameChar(p + q, n, s, info->array[j]);
        };
        // A table entry is never trusted to move forward: a bad one cannot loop.
        while (k > 0 && !same(k)) {
            k = std::min<CodUint32>(next[k - 1], k - 1);
        }
        if (same(k)) {
            k++;
        }
        q += n;
        if (k == m) {
            return q;
        }
    }
    return 0xFFFFFFFF;
}

/*
 * Backward search with the assist table (the last byte of each character holds its length):
 * candidates end at character (characters + startPos) and step back one character at a time.
 * The nth match's 0-based character start, or its byte start plus 1 with useByte.
 */
template <class W>
CodInt64 backInFast(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth,
                    const TextBackInFastAssist* assist, bool useByte)
{
    CodUint64 want = *nth;
    CodInt64 endChar = static_cast<CodInt64>(assist->charCount) + startPos;
    if (sub->len == 0 || text->len == 0 || startPos >= 0 || endChar < 0 || sub->len > text->len) {
        *nth = 0;
        return -1;
    }
    const CodUint8* p = bytes(text);
    const CodUint8* tab = assist->buf;
    CodUint32 endByte = text->len;
    for (CodInt64 k = static_cast<CodInt64>(assist->charCount) - 1; k > endChar && endByte > 0; k--) {
        endByte -= assist->isAllSingleByte ? 1 : std::max<CodUint32>(tab[endByte - 1], 1);
    }
    if (endByte < sub->len) {
        *nth = 0;
        return -1;
    }
    CodUint32 s = endByte - sub->len;
    while (s > 0 && !assist->isAllSingleByte && tab[s] != 1) {
        s--;
    }
    CodUint64 idx = assist->isAllSingleByte ? s : count<W>(p, s);
    CodUint64 found = 0;
    for (;;) {
        if (memcmp(p + s, sub->str, sub->len) == 0 && ++found == want) {
            return useByte ? static_cast<CodInt64>(s) + 1 : static_cast<CodInt64>(idx);
        }
        if (s == 0) {
            break;
        }
        s -= assist->isAllSingleByte ? 1 : std::min<CodUint32>(std::max<CodUint32>(tab[s - 1], 1), s);
        idx--;
    }
    *nth = found;
    return -1;
}

// ---- de-duplication and translation ----

inline CodResult allocFailed(const char* name, CodUint64 size)
{
    COD_RAISE(ERR_CMM_OUT_OF_MEMORY, "out of memory to allocate %s of size = %ld", name, static_cast<long>(size));
    return -1;
}

// Zeroed heap memory that frees itself; a failure names what it was for.
struct HeapBuf {
    CodPointer ptr = nullptr;
    HeapBuf() = default;
    HeapBuf(const HeapBuf&) = delete;
    HeapBuf& operator=(const HeapBuf&) = delete;
    ~HeapBuf() { codSysFree(ptr); }
    CodResult alloc(const char* name, CodUint64 size)
    {
        if (codSysAlloc(size, &ptr) != 0) {
            codCleanCurError();
            return allocFailed(name, size);
        }
        memset(ptr, 0, size);
        return 0;
    }
};

// The distinct characters in first-occurrence order; ill-formed ones are dropped.
template <class C>
CodResult dedup(const CodText* text, CodChar* buf, CodUint32* len, bool useTree, CodUint64 listBytes,
                CodUint64 perChar, CodUint64 maxChars)
{
    const CodUint8* p = bytes(text);
    const CodUint8* end = p + text->len;
    bool seenSmall[128] = {};
    CodInt32 hashTable[256] = {};
    HeapBuf list;
    HeapBuf array;
    if (useTree && (list.alloc("list", listBytes) != 0 || array.alloc("array", perChar * maxChars) != 0)) {
        return -1;
    }
    CodUint32 nodes = 0;
    CodUint32 o = 0;
    for (CodUint32 i = 0; i < text->len;) {
        CodUint32 code = 0;
        bool small = false;
        CodInt32 n = C::classify(p + i, end, &code, &small);
        if (n <= 0) {
            i += static_cast<CodUint32>(-n);
            continue;
        }
        bool fresh;
        if (small) {
            fresh = !seenSmall[code];
            seenSmall[code] = true;
        } else {
            fresh = useTree ? codTreeDeduplicate(static_cast<DedupTree*>(list.ptr), static_cast<DedupNode*>(array.ptr),
                                                 static_cast<CodUint8>(code), code, &nodes)
                            : codHashDeduplicate(hashTable, code);
        }
        if (fresh) {
            memcpy(buf + o, p + i, static_cast<size_t>(n));
            o += static_cast<CodUint32>(n);
        }
        i += static_cast<CodUint32>(n);
    }
    *len = o;
    return 0;
}

inline CodResult translateTooLong(CodUint32 needed, CodUint32 cap)
{
    COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)", needed, cap);
    return -1;
}

/*
 * TRANSLATE: pattern and translation walked in step (an ill-formed pattern character skips its
 * bytes on both), the first mapping of a character kept; then src rewritten into out (its len
 * on entry is the buffer size), ill-formed characters of src dropped.
 */
template <class C>
CodResult translate(const CodText* src, const CodText* pattern, const CodText* translation, CodText* out,
                    bool useTree, CodUint64 listBytes, CodUint64 perChar, CodUint64 maxChars)
{
    CodUint32 cap = out->len;
    TranslateNode direct[128] = {};
    TranslateNode hashTable[256] = {};
    HeapBuf list;
    HeapBuf array;
    if (useTree && (list.alloc("list", listBytes) != 0 || array.alloc("array", perChar * maxChars) != 0)) {
        return -1;
    }
    auto* trees = static_cast<TranslateTree*>(list.ptr);
    auto* nodes = static_cast<TranslateNode*>(array.ptr);
    CodUint32 count = 0;
    const CodUint8* pp = bytes(pattern);
    const CodUint8* pe = pp + pattern->len;
    const CodUint8* tp = bytes(translation);
    const CodUint8* te = tp + translation->len;
    CodUint32 j = 0;
    for (CodUint32 i = 0; i < pattern->len;) {
        CodUint32 code = 0;
        bool small = false;
        CodInt32 n = C::classify(pp + i, pe, &code, &small);
        if (n <= 0) {
            i += static_cast<CodUint32>(-n);
            j += static_cast<CodUint32>(-n);
            continue;
        }
        const CodChar* rep = nullptr;
        CodInt32 repLen = -1;
        if (j < translation->len) {
            CodUint32 tcode;
            bool tsmall;
            CodInt32 m = C::classify(tp + j, te, &tcode, &tsmall);
            if (m > 0) {
                rep = translation->str + j;
                repLen = m;
                j += static_cast<CodUint32>(m);
            } else {
                j += static_cast<CodUint32>(-m);
            }
        }
        if (small) {
            if (direct[code].mblen == 0) {
                codMapTranslatePrepare(&direct[code], code, rep, repLen);
            }
        } else if (useTree) {
            codTreeTranslatePrepare(trees, nodes, code, rep, repLen, &count);
        } else {
            codHashTranslatePrepare(hashTable, code, rep, repLen);
        }
        i += static_cast<CodUint32>(n);
    }
    const CodUint8* sp = bytes(src);
    const CodUint8* se = sp + src->len;
    CodUint32 o = 0;
    CodChar tmp[8];
    for (CodUint32 k = 0; k < src->len;) {
        CodUint32 code = 0;
        bool small = false;
        CodInt32 n = C::classify(sp + k, se, &code, &small);
        if (n <= 0) {
            k += static_cast<CodUint32>(-n);
            continue;
        }
        // Through a small scratch so that a longer replacement never runs past the buffer.
        CodUint32 w = 0;
        const CodChar* at = src->str + k;
        if (small) {
            codMapTranslate(&direct[code], at, n, tmp, &w);
        } else if (useTree) {
            codTreeTranslate(trees, at, code, n, tmp, &w);
        } else {
            codHashTranslate(hashTable, at, code, n, tmp, &w);
        }
        if (w > cap - o) {
            return translateTooLong(o + w, cap);
        }
        memcpy(out->str + o, tmp, w);
        o += w;
        k += static_cast<CodUint32>(n);
    }
    out->len = o;
    return 0;
}

// ---- pinyin ----

inline CodResult keyTooSmall(CodUint32 needed, CodUint32 bufLen)
{
    COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)", needed, bufLen);
    return -1;
}

/*
 * Next(p, end, &wc, &n): 1 for a character of n bytes, 0 for n bytes that add nothing, -1 when
 * the key cannot be built (the error recorded).
 */
template <class Next>
CodResult pinyinCiKey(const CodText* src, CodText* key, CodUint32 bufLen, Next next)
{
    const CodUint8* p = bytes(src);
    const CodUint8* end = p + src->len;
    CodUint32 o = 0;
    for (CodUint32 i = 0; i < src->len;) {
        CodWChar wc = 0;
        CodUint32 n = 1;
        int r = next(p + i, end, &wc, &n);
        if (r < 0) {
            return -1;
        }
        i += n;
        if (r == 0 || wc == ' ') {
            continue;
        }
        if (bufLen - o < 4) {
            return keyTooSmall(o + 4, bufLen);
        }
        codUniDec2Hex(codWCharSort(wc), key->str + o);
        o += 4;
    }
    if (o == 0) {
        if (bufLen < 4) {
            return keyTooSmall(4, bufLen);
        }
        memcpy(key->str, "0000", 4);
        o = 4;
    }
    key->len = o;
    return 0;
}

template <class Next>
CodResult pinyinCsKey(const CodText* src, CodText* key, CodUint32 bufLen, Next next)
{
    // Two passes: the primary part's size is known before anything is written, so the secondary
    // part goes straight to its place behind it; the key needs 4 per character, 4, 2 per character.
    const CodUint8* p = bytes(src);
    const CodUint8* end = p + src->len;
    CodUint32 chars = 0;
    CodUint32 solid = 0;
    for (CodUint32 i = 0; i < src->len;) {
        CodWChar wc = 0;
        CodUint32 n = 1;
        int r = next(p + i, end, &wc, &n);
        if (r < 0) {
            return -1;
        }
        i += n;
        if (r > 0) {
            chars++;
            solid += wc != ' ';
        }
    }
    if (solid == 0) {
        if (bufLen < 8) {
            return keyTooSmall(8, bufLen);
        }
        memcpy(key->str, "00000020", 8);
        key->len = 8;
        return 0;
    }
    CodUint64 needed = 4ULL * solid + 4 + 2ULL * chars;
    if (needed > bufLen) {
        return keyTooSmall(static_cast<CodUint32>(std::min<CodUint64>(needed, 0xFFFFFFFF)), bufLen);
    }
    CodChar* primary = key->str;
    CodChar* secondary = key->str + 4 * solid + 4;
    CodUint32 sec = 0;
    CodUint32 secEnd = 0;
    for (CodUint32 i = 0; i < src->len;) {
        CodWChar wc = 0;
        CodUint32 n = 1;
        int r = next(p + i, end, &wc, &n);
        i += n;
        if (r <= 0) {
            continue;
        }
        if (wc == ' ') {
            memcpy(secondary + sec, "20", 2);
            sec += 2;
            continue;
        }
        codUniDec2Hex(codWCharUpper(wc) != codWCharLower(wc) ? wc : codWCharSort(wc), primary);
        primary += 4;
        memcpy(secondary + sec, "01", 2);
        sec += 2;
        secEnd = sec;
    }
    memcpy(primary, "0000", 4);
    key->len = 4 * solid + 4 + secEnd;
    return 0;
}

/*
 * Pinyin comparison over copies of both texts. Decode(p, end, &wc) gives the bytes of the
 * character (<= 0 when it cannot be read); DropLeft drops leading blanks and gives how many bytes
 * it dropped; TrimRight drops trailing ones. cs keeps case order and counts the blanks.
 */
template <class Decode, class DropLeft, class TrimRight>
CodInt32 pinyinCmp(const CodText* text1, const CodText* text2, bool cs, Decode decode, DropLeft dropLeft,
                   TrimRight trimRight)
{
    CodText a = *text1;
    CodText b = *text2;
    if (!cs) {
        trimRight(&a);
        trimRight(&b);
    }
    for (;;) {
        CodUint32 da = dropLeft(&a);
        CodUint32 db = dropLeft(&b);
        CodWChar ca;
        CodWChar cb;
        CodInt32 na = decode(bytes(&a), bytes(&a) + a.len, &ca);
        CodInt32 nb = decode(bytes(&b), bytes(&b) + b.len, &cb);
        if (na <= 0 || nb <= 0) {
            return codStringUnknownCmp(&a, &b);
        }
        CodWChar wa = ca;
        CodWChar wb = cb;
        if (!cs || codWCharUpper(ca) != codWCharUpper(cb)) {
            wa = codWCharSort(ca);
            wb = codWCharSort(cb);
        }
        if (wa != wb) {
            return wa < wb ? -1 : 1;
        }
        if (cs && da != db) {
            return da > db ? 1 : -1;
        }
        a.str += na;
        a.len -= static_cast<CodUint32>(na);
        b.str += nb;
        b.len -= static_cast<CodUint32>(nb);
        if (a.len == 0 || b.len == 0) {
            return a.len == b.len ? 0 : (a.len == 0 ? -1 : 1);
        }
    }
}

// ---- LIKE segments (GBK and GB18030) ----

/*
 * Cuts a LIKE pattern into segments (start, byte length) walking literals by whole characters;
 * a pattern of 255 bytes or more gives no segment (subInfoCount 0): its positions do not fit the
 * 8-bit records, and the caller takes the general matcher as for an empty pattern.
 */
void likeSetSubInfo(const CodText* pattern, LikeKmpInfo* info, CodNextCharLengthFunc nextLen);

}  // namespace oxi::text::mb

#endif /* OXI_MB_TEXT_INTERNAL_H */
