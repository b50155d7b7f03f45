/*
 * oxi_utf8.cpp
 *    The UTF-8 character set: decoding, case, positions, substrings, comparison, search,
 *    de-duplication, translation, display width and sort keys.
 *
 * Runs of ASCII bytes take block paths (16 bytes at a time); everything else walks characters by
 * the strict decoder of oxi_text_internal.h, counting an ill-formed byte as one character.
 */
#include "string/oxi_utf8.h"

#include <emmintrin.h>
#include <immintrin.h>
#include <wctype.h>

#include <algorithm>
#include <cstring>

#include "codepage/oxi_codepage.h"
#include "memory/oxi_allocator.h"
#include "string/oxi_mb_text_internal.h"
#include "string/oxi_text_internal.h"
#include "string/oxi_ucs.h"

using namespace oxi::text;

namespace {

// Turns character positions into byte offsets and back by walking the bytes, taking ASCII runs in
// blocks and stepping over the rest with utf8StepLen or utf8Decode. Positions, substrings and
// searches rest on advanceChars and utf8CountChars. Most searches enter through utf8Search, which
// resolves the start position and then runs forwardSearch or a backward search. Case-insensitive
// comparison folds through the UCS code page when it is loaded and through the C locale otherwise,
// so results depend on that shared state. Pinyin order, de-duplication and translation are handed
// to the mb templates with small adapters defined here.
constexpr CodUint64 kHigh8 = 0x8080808080808080ULL;
// Multiplying a value below 0x100 by this repeats it in all eight bytes of the word.
constexpr CodUint64 kOnes8 = 0x0101010101010101ULL;

inline CodUint64 load8(const CodUint8* p)
{
    CodUint64 v;
    memcpy(&v, p, 8);
    return v;
}

// Case of eight ASCII bytes at once: the bytes in [lo, hi] get bit 0x20 flipped.
inline CodUint64 swarFlipRange(CodUint64 v, CodUint8 lo, CodUint8 hi)
{
    // The high bit of each sum tells whether that byte is at least lo, and in the next line
    // whether it is above hi. The input must be pure ASCII: then no byte sum exceeds 0xFF and
    // nothing carries into its neighbour.
    CodUint64 geLo = v + kOnes8 * (0x80 - lo);
    CodUint64 gtHi = v + kOnes8 * (0x7F - hi);
    // Shifting the 0x80 flag right by two gives 0x20, the ASCII case bit. With lo 'a' and hi 'z',
    // the byte 0x61 gives 0x61 + 0x1F = 0x80 (in range) and 0x61 + 0x05 = 0x66 (not above), so it
    // flips to 0x41.
    return v ^ (((geLo & ~gtHi) & kHigh8) >> 2);
}

inline bool ucsLoaded()
{
    return isCodepageInit(CODEPAGE_UCS);
}

// Advances over at most n characters from byte i; returns the new byte offset, *done the count.
CodUint32 advanceChars(const CodUint8* p, CodUint32 len, CodUint32 i, CodUint64 n, CodUint64* done)
{
    const CodUint8* end = p + len;
    CodUint64 k = 0;
    while (k < n && i < len) {
        if (p[i] < 0x80) {
            // The run is capped at the characters still wanted as well as at the bytes left, since
            // an ASCII byte is exactly one character; without the cap the walk would overshoot n.
            CodUint32 run = asciiPrefixLen(p + i, static_cast<CodUint32>(std::min<CodUint64>(len - i, n - k)));
            i += run;
            k += run;
            continue;
        }
        i += utf8StepLen(p + i, end);
        k++;
    }
    *done = k;
    // When the text ends first, the result is len and *done is below n. Callers compare the two to
    // tell a position at the end from one past it.
    return i;
}

// Whether at least n characters start at byte q or after it.
bool hasChars(const CodUint8* p, CodUint32 len, CodUint32 q, CodUint64 n)
{
    CodUint64 done;
    // The walk stops after n characters, so the cost depends on n and not on the rest of the text.
    // With n of 0 the answer is true.
    advanceChars(p, len, q, n, &done);
    return done == n;
}

// Case mapping in place; map(wc) gives the other case of a multi-byte character.
template <typename Map>
void caseMap(CodText* text, bool upper, Map map)
{
    CodUint8* p = reinterpret_cast<CodUint8*>(text->str);
    // The end is that of the original text. Output goes to offset o, which never passes the read
    // offset i because no replacement is longer than what it replaces.
    const CodUint8* end = p + text->len;
    CodUint32 len = text->len;
    CodUint32 i = 0;
    CodUint32 o = 0;
    while (i < len) {
        // Eight bytes are read before any are written, so the store is right even when o lags i by
        // less than eight and the two ranges overlap.
        if (len - i >= 8) {
            CodUint64 v = load8(p + i);
            if ((v & kHigh8) == 0) {
                v = upper ? swarFlipRange(v, 'a', 'z') : swarFlipRange(v, 'A', 'Z');
                memcpy(p + o, &v, 8);
                i += 8;
                o += 8;
                continue;
            }
        }
        CodUint8 b = p[i];
        if (b < 0x80) {
            p[o++] = upper ? asciiToUpper(b) : asciiToLower(b);
            i++;
            continue;
        }
        CodWChar wc;
        CodInt32 n = utf8Decode(p + i, end, &wc);
        if (n <= 0) {
            // An ill-formed byte is kept as it is: the text is never cut here.
            p[o++] = b;
            i++;
            continue;
        }
        CodWChar mapped = map(wc);
        CodChar tmp[4];
        // A length of 0 for an unchanged character sends it to the copy branch below, together
        // with characters that cannot be encoded.
        CodInt32 m = mapped == wc ? 0 : utf8FromUni(mapped, tmp);
        if (m > 0 && m <= n) {
            memcpy(p + o, tmp, static_cast<size_t>(m));
            o += static_cast<CodUint32>(m);
        } else {
            // Unchanged, unwritable, or longer than the original (would overrun unread input).
            memmove(p + o, p + i, static_cast<size_t>(n));
            // The original length is kept here, so source and target can overlap once earlier
            // characters have shrunk; that is why the copy above is a memmove.
            o += static_cast<CodUint32>(n);
        }
        i += static_cast<CodUint32>(n);
    }
    // The text may end up shorter: a 3-byte character mapped to a 2-byte one takes one byte off
    // the length. It never grows.
    text->len = o;
}

// Key characters: an ill-formed byte is taken as its own value.
int keyChar(const CodUint8* p, const CodUint8* end, CodWChar* wc, CodUint32* n)
{
    CodInt32 r = utf8Decode(p, end, wc);
    if (r <= 0) {
        *n = 1;
        *wc = *p;
    } else {
        *n = static_cast<CodUint32>(r);
    }
    // The result is 1 for well-formed and ill-formed input alike, and *n is at least 1, so a key
    // builder can keep advancing. p must point at a readable byte.
    return 1;
}

inline int cmpWChar(CodWChar a, CodWChar b)
{
    return (a > b) - (a < b);
}

// Does the same as utf8TrimLeft but also returns the number of bytes dropped, the form in which
// mb::pinyinCmp takes it.
inline CodUint32 dropBlanks(CodText* t)
{
    CodUint32 k = 0;
    while (k < t->len && gTrimChars[static_cast<CodUint8>(t->str[k])]) {
        k++;
    }
    t->str += k;
    t->len -= k;
    return k;
}

CodInt32 pinyinCmp(const CodText* text1, const CodText* text2, bool cs)
{
    return mb::pinyinCmp(text1, text2, cs, utf8Decode, dropBlanks, utf8TrimRight);
}

// The walk of the shared multi-byte operations, counting by blocks.
struct Walk {
    static CodUint32 step(const CodUint8* p, const CodUint8* end) { return utf8StepLen(p, end); }
    static CodUint64 count(const CodUint8* p, CodUint32 len) { return utf8CountChars(p, len); }
};

// Adapter for mb::dedup and mb::translate: gives the length of a character, its index from
// utf8GetEncodeIndex and whether it is a single byte. For an ill-formed byte it returns -1 and
// leaves both outputs unset, so they must not be read then.
struct Classify {
    static CodInt32 classify(const CodUint8* p, const CodUint8* end, CodUint32* code, bool* small)
    {
        CodWChar wc;
        CodInt32 n = utf8Decode(p, end, &wc);
        if (n <= 0) {
            return -1;
        }
        *small = n == 1;
        *code = utf8GetEncodeIndex(wc, n);
        return n;
    }
};

// ---- search ----

struct SearchState {
    // Stays -1 unless the wanted occurrence is reached; count then holds the occurrences seen.
    CodInt64 result = -1;
    CodUint64 count = 0;
};

// Forward search from byte q (character index idx). Candidates are character starts; in char
// mode a candidate also needs subChars characters left from its start (a sub that ends in a cut
// character can match bytes that the text reads as fewer characters).
SearchState forwardSearch(const CodText* sub, const CodText* text, CodUint32 q, CodUint64 idx, CodUint64 nth,
                          bool useByte, bool ci, CodUint64 subChars, CodUint64 maxIdx)
{
    SearchState st;
    const CodUint8* p = bytes(text);
    const CodUint8* end = p + text->len;
    const CodUint8* s = bytes(sub);
    CodUint32 subLen = sub->len;
    // A sub whose first byte passes utf8IsStepStart can be looked up as plain bytes. Otherwise, or
    // when case is folded, each character start has to be tested in turn. This reads s[0], so the
    // sub must not be empty.
    bool fast = !ci && utf8IsStepStart(s[0]);
    while (q < text->len) {
        if (fast) {
            const CodUint8* hit = findBytes(p + q, text->len - q, s, subLen);
            if (hit == nullptr) {
                break;
            }
            CodUint32 h = static_cast<CodUint32>(hit - p);
            if (!useByte) {
                // The skipped bytes are counted only in character mode; in byte mode idx is not
                // kept exact and must not be used.
                idx += utf8CountChars(p + q, h - q);
            }
            q = h;
        } else {
            bool match = subLen <= text->len - q &&
                         (ci ? asciiFoldCmp(p + q, s, subLen) == 0 : memcmp(p + q, s, subLen) == 0);
            if (!match) {
                q += utf8StepLen(p + q, end);
                idx++;
                continue;
            }
        }
        // Both conditions stay true once they are: idx only grows and the characters left only
        // shrink. The search can therefore stop here instead of trying later candidates.
        if (!useByte && (idx > maxIdx || !hasChars(p, text->len, q, subChars))) {
            break;
        }
        st.count++;
        // The count is already at least 1 here, so an nth of 0 never matches and the whole range
        // is counted. The caller's ~0ULL has the same effect.
        if (st.count == nth) {
            st.result = useByte ? static_cast<CodInt64>(q) : static_cast<CodInt64>(idx);
            return st;
        }
        // Moves on by one character, not by the length of the sub, so overlapping matches count:
        // "aa" occurs twice in "aaa".
        q += utf8StepLen(p + q, end);
        idx++;
    }
    return st;
}

// Backward without a table: the backward order is the forward order reversed, so count the
// matches that end in range, then take the one wanted.
CodInt64 plainBackward(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth, bool ci)
{
    CodUint64 want = *nth;
    if (sub->len == 0 || sub->len > text->len || startPos >= 0) {
        *nth = 0;
        return -1;
    }
    CodUint64 textChars = utf8Length(text);
    CodUint64 subChars = utf8Length(sub);
    // The last character index at which a match may start, where -1 lets it end on the last
    // character. For "bc" in "abcabc" with startPos -1 this is 6 - 1 - 2 + 1 = 4, so the match at
    // 4 is in range; with -2 it is 3 and only the match at 1 remains.
    CodInt64 maxStart = static_cast<CodInt64>(textChars) + startPos - static_cast<CodInt64>(subChars) + 1;
    if (maxStart < 0) {
        *nth = 0;
        return -1;
    }
    // First pass: counts every match in range without stopping at one.
    SearchState total = forwardSearch(sub, text, 0, 0, ~0ULL, false, ci, subChars, static_cast<CodUint64>(maxStart));
    if (want == 0 || total.count < want) {
        *nth = total.count;
        return -1;
    }
    // The k-th match from the back is number count - k + 1 from the front: of 2 matches, the first
    // backward is the second forward. Both passes need the same bounds, or the numbering would not
    // agree. The result is still an index from the start of the text.
    return forwardSearch(sub, text, 0, 0, total.count - want + 1, false, ci, subChars, static_cast<CodUint64>(maxStart))
        .result;
}

CodInt64 plainBackIn(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth)
{
    return plainBackward(sub, text, startPos, nth, false);
}

CodInt64 plainBackInCi(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth)
{
    return plainBackward(sub, text, startPos, nth, true);
}

// The two tables differ only in their search function; the second one carries the ASCII case
// folding.
const TextBackInFastCBSet kUtf8Back = {plainBackIn, utf8FastNextChar, utf8Length, utf8CharPos};
const TextBackInFastCBSet kUtf8BackCi = {plainBackInCi, utf8FastNextChar, utf8Length, utf8CharPos};

// Common entry of the searches with and without case. *nth is the occurrence wanted on entry; when
// this function or the plain searches find nothing, it becomes the number seen, and on success
// they leave it alone. The plain searches serve when there is no stack to give to the table-based
// ones.
CodInt64 utf8Search(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth,
                    bool useByte, bool ci)
{
    CodUint64 want = *nth;
    if (sub->len == 0 || sub->len > text->len) {
        *nth = 0;
        return -1;
    }
    if (startPos < 0) {
        // Backward search works in characters only: a negative byte position finds nothing and
        // reports 0 occurrences.
        if (useByte) {
            *nth = 0;
            return -1;
        }
        if (stack != nullptr) {
            return ci ? codTextBackInFastCi(stack, sub, text, startPos, nth, &kUtf8BackCi)
                      : codTextBackInFast(stack, sub, text, startPos, nth, &kUtf8Back);
        }
        return ci ? plainBackInCi(sub, text, startPos, nth) : plainBackIn(sub, text, startPos, nth);
    }
    CodUint32 q;
    CodUint64 idx;
    CodUint64 subChars = 0;
    if (useByte) {
        // Testing before the narrowing below matters, as a 64-bit position beyond the text could
        // otherwise wrap to a valid offset.
        if (static_cast<CodUint64>(startPos) >= text->len) {
            *nth = 0;
            return -1;
        }
        q = static_cast<CodUint32>(startPos);
        idx = 0;
    } else {
        CodUint64 done;
        q = advanceChars(bytes(text), text->len, 0, static_cast<CodUint64>(startPos), &done);
        // A start exactly at the end is let through and finds nothing in the search; only one past
        // the end stops here.
        if (done < static_cast<CodUint64>(startPos)) {
            *nth = 0;
            return -1;
        }
        idx = done;
        subChars = utf8Length(sub);
    }
    SearchState st = forwardSearch(sub, text, q, idx, want, useByte, ci, subChars, ~0ULL);
    if (st.result < 0) {
        *nth = st.count;
    }
    return st.result;
}

// Whether the sub's characters, walked with the sub's own end, have the same lengths as the
// text's characters at q (bytes already known equal): the character-exact match of KMP.
bool charsAlign(const CodUint8* s, CodUint32 subLen, const CodUint8* p, const CodUint8* end)
{
    CodUint32 k = 0;
    while (k < subLen) {
        // A sub that ends inside a character fails here: for the bytes E4 B8 the sub steps 1,
        // while a text reading E4 B8 AD steps 3. Each walk needs its own end for this difference
        // to show.
        CodUint32 a = utf8StepLen(s + k, s + subLen);
        CodUint32 b = utf8StepLen(p + k, end);
        if (a != b) {
            return false;
        }
        k += a;
    }
    return true;
}

CodResult notImplemented(const char* what)
{
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", what);
    return -1;
}

}  // namespace

// ---- shared helpers (oxi_text_internal.h) ----

namespace oxi::text {

CodUint64 utf8CountChars(const CodUint8* p, CodUint32 len)
{
    const CodUint8* end = p + len;
    CodUint64 count = 0;
    CodUint32 i = 0;
    while (i < len) {
        // After this prefix the next byte, if there is one, is not ASCII, so the steps below
        // always move forward.
        CodUint32 a = asciiPrefixLen(p + i, len - i);
        count += a;
        i += a;
        // Well-formed stretches are counted by blocks; what stops them is walked one character.
        if (i < len && len - i >= 64) {
            CodUint64 c = 0;
            CodUint32 run = utf8ValidRun(p + i, len - i, &c);
            count += c;
            i += run;
        }
        // At most 16 characters are walked singly before the block paths are tried again, so one
        // ill-formed byte does not leave the rest of a long text on the slow path.
        for (CodUint32 k = 0; k < 16 && i < len && p[i] >= 0x80; k++) {
            i += utf8StepLen(p + i, end);
            count++;
        }
    }
    return count;
}

const CodUint8* findBytes(const CodUint8* hay, CodUint32 hayLen, const CodUint8* needle, CodUint32 needleLen)
{
    if (needleLen > hayLen) {
        return nullptr;
    }
    if (needleLen == 1) {
        // A single byte needs no pattern search.
        return static_cast<const CodUint8*>(memchr(hay, needle[0], hayLen));
    }
    return static_cast<const CodUint8*>(memmem(hay, hayLen, needle, needleLen));
}

namespace {

// Positions i in [0, 16) of p where p[i] is first and p[i + dist] is last.
inline CodUint32 endsMatch16(const CodUint8* p, CodUint32 dist, __m128i first, __m128i last)
{
    __m128i a = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), first);
    __m128i b = _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + dist)), last);
    // Bit k of the result stands for position k. The caller must make sure that dist + 16 bytes
    // are readable from p, since the second load begins at p + dist.
    return (CodUint32)_mm_movemask_epi8(_mm_and_si128(a, b));
}

// The 32-position form of endsMatch16. It must run only after haveAvx2 has returned true, as other
// processors lack these instructions.
__attribute__((target("avx2"))) CodUint32 endsMatch32Avx2(const CodUint8* p, CodUint32 dist, CodUint8 f, CodUint8 l)
{
    __m256i a = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), _mm256_set1_epi8((char)f));
    __m256i b =
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + dist)), _mm256_set1_epi8((char)l));
    return (CodUint32)_mm256_movemask_epi8(_mm256_and_si256(a, b));
}

// Candidates of 32 positions at hay + i, for every i + 32 + dist <= len, by AVX2; the first hit.
__attribute__((target("avx2"))) const CodUint8* endsSearchAvx2(const CodUint8* hay, CodUint32 len,
                                                                const CodUint8* needle, CodUint32 n, CodUint32* done)
{
    CodUint32 dist = n - 1;
    CodUint32 i = 0;
    // The sum is taken in 64 bits so that it cannot wrap near the 32-bit limit. With n = 5 and len
    // = 40, dist is 4: block 0 needs 36 bytes and runs, block 32 would need 68 and does not, so
    // *done becomes 32.
    for (; (CodUint64)i + 32 + dist <= len; i += 32) {
        // Clearing the lowest set bit each time visits candidates in rising order, which makes the
        // first full match the leftmost one.
        for (CodUint32 m = endsMatch32Avx2(hay + i, dist, needle[0], needle[dist]); m != 0; m &= m - 1) {
            CodUint32 at = i + (CodUint32)__builtin_ctz(m);
            // Both ends are already known equal, so only the n - 2 bytes between them are
            // compared. n must be at least 2; at exactly 2 nothing is left to compare.
            if (memcmp(hay + at + 1, needle + 1, n - 2) == 0) {
                return hay + at;
            }
        }
    }
    *done = i;
    return nullptr;
}

bool haveAvx2()
{
    // The processor is asked once, on the first call, and the answer is kept for the life of the
    // process.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    return avx2;
}

}  // namespace

const CodUint8* findBytesByEnds(const CodUint8* hay, CodUint32 hayLen, const CodUint8* needle, CodUint32 needleLen)
{
    // Short needles have no separate first and last byte, and the length n - 2 used below would
    // wrap for them.
    if (needleLen < 2 || needleLen > hayLen) {
        return needleLen > hayLen ? nullptr : findBytes(hay, hayLen, needle, needleLen);
    }
    CodUint32 dist = needleLen - 1;
    CodUint32 i = 0;
    if (haveAvx2()) {
        const CodUint8* hit = endsSearchAvx2(hay, hayLen, needle, needleLen, &i);
        if (hit != nullptr) {
            return hit;
        }
    }
    __m128i first = _mm_set1_epi8((char)needle[0]);
    __m128i last = _mm_set1_epi8((char)needle[dist]);
    // Continues where the AVX2 loop stopped, or from 0 without it. Each stage covers the starts
    // directly after the previous one, so the leftmost match is still found first.
    for (; (CodUint64)i + 16 + dist <= hayLen; i += 16) {
        for (CodUint32 m = endsMatch16(hay + i, dist, first, last); m != 0; m &= m - 1) {
            CodUint32 at = i + (CodUint32)__builtin_ctz(m);
            if (memcmp(hay + at + 1, needle + 1, needleLen - 2) == 0) {
                return hay + at;
            }
        }
    }
    // Only starts from i on are still untested. When fewer bytes than the needle remain, findBytes
    // returns null.
    return findBytes(hay + i, hayLen - i, needle, needleLen);
}

}  // namespace oxi::text

// ---- exported ----

extern "C" {
// Indexed by the top five bits of a byte: 0xE4 >> 3 is 28, and that entry is 3. Entries of -1 are
// for bytes that begin no character.
const CodInt8 gUtf8ByteMblen[32] = {1,  1,  1,  1,  1,  1,  1,  1,  1, 1, 1, 1, 1, 1, 1, 1,
                                    -1, -1, -1, -1, -1, -1, -1, -1, 2, 2, 2, 2, 3, 3, 4, -1};
}

CodInt8 utf8GetCharLen(CodWChar wc)
{
    return wc < 0x80 ? 1 : wc < 0x800 ? 2 : wc < 0x10000 ? 3 : 4;
}

void utf8FastNextChar(const CodChar* start, const CodChar* end, CodUint32* length)
{
    const CodUint8* p = reinterpret_cast<const CodUint8*>(start);
    const CodUint8* e = reinterpret_cast<const CodUint8*>(end);
    *length = p < e ? utf8StepLen(p, e) : 0;
}

CodUint32 utf8GetEncodeIndex(CodWChar cp, CodInt32 byteLen)
{
    switch (byteLen) {
        case 1:
            return cp & 0x7F;
        case 2:
            return cp & 0xFFF;
        case 3:
            // The two masks select neighbouring bits, so the sum is the code point itself. For
            // 0x4E2D the shift gives 0x138, split into 0x38 and 0x100; joined and multiplied by 64
            // that is 0x4E00, and the low 0x2D completes it.
            return (((cp >> 6) & 63) + ((cp >> 6) & 0xFC0)) * 64 + (cp & 63);
        case 4:
            // Puts the code point together again from bits 12 to 20, 6 to 11 and 0 to 5: 0x1F600
            // gives (0x18 + 0x1F * 64) * 64 = 0x1F600.
            return (((cp >> 6) & 63) + ((cp >> 12) & 0x1FF) * 64) * 64 + (cp & 63);
        default:
            return 0xFFFFFFFF;
    }
}

CodInt32 bytesCaseSensCmp(const CodChar* str1, const CodChar* str2, CodUint32 len)
{
    // Empty ranges are answered without memcmp, whose pointers must be valid even for a length of
    // 0.
    return sign(len == 0 ? 0 : memcmp(str1, str2, len));
}

CodInt32 bytesCaseInsCmp(const CodChar* str1, const CodChar* str2, CodUint32 len)
{
    return asciiFoldCmp(reinterpret_cast<const CodUint8*>(str1), reinterpret_cast<const CodUint8*>(str2), len);
}

CodInt32 utf8CaseInsCmp(const CodChar* str1, const CodChar* str2, CodUint32 cmpLen)
{
    if (!ucsLoaded()) {
        // Without the code page the case tables are empty and the walk below would compare bytes:
        // the C library folds the case instead, as the text services do without a code page.
        const CodText t1 = {const_cast<CodChar*>(str1), cmpLen, 0};
        const CodText t2 = {const_cast<CodChar*>(str2), cmpLen, 0};
        return utf8CaseInsCmpWithoutCodePage(&t1, &t2);
    }
    const CodUint8* a = reinterpret_cast<const CodUint8*>(str1);
    const CodUint8* b = reinterpret_cast<const CodUint8*>(str2);
    const CodUint8* ea = a + cmpLen;
    const CodUint8* eb = b + cmpLen;
    while (a < ea && b < eb) {
        if (*a < 0x80 && *b < 0x80) {
            int r = cmpWChar(codWCharUpper(*a), codWCharUpper(*b));
            if (r != 0) {
                return r;
            }
            a++;
            b++;
            continue;
        }
        CodWChar ca;
        CodWChar cb;
        CodInt32 na;
        CodInt32 nb;
        if (!utf8DecodeBoth(a, ea, b, eb, &ca, &cb, &na, &nb)) {
            // From the first pair that does not decode on both sides, the rest is compared as
            // bytes, over the shorter remainder.
            return bytesCaseSensCmp(reinterpret_cast<const CodChar*>(a), reinterpret_cast<const CodChar*>(b),
                                    static_cast<CodUint32>(std::min(ea - a, eb - b)));
        }
        int r = cmpWChar(codWCharUpper(ca), codWCharUpper(cb));
        if (r != 0) {
            return r;
        }
        // The two sides move by their own lengths, as characters that fold to the same one may be
        // encoded in different numbers of bytes.
        a += na;
        b += nb;
    }
    // Reaching the end of either side gives 0, even if the other has bytes left. Ordering by what
    // remains is up to the caller: utf8BinaryCiCmp looks at the lengths, utf8GeneralCiCmp at the
    // tail.
    return 0;
}

CodInt32 utf8CaseInsCmpWithoutCodePage(const CodText* text1, const CodText* text2)
{
    const CodUint8* a = bytes(text1);
    const CodUint8* b = bytes(text2);
    const CodUint8* ea = a + text1->len;
    const CodUint8* eb = b + text2->len;
    locale_t loc = nullptr;
    while (a < ea && b < eb) {
        // Block path: equal folded ASCII runs are skipped many bytes at a time; from a byte of
        // another character on, runs of the same bytes up to the case of ASCII letters, as far
        // as they are well-formed whole characters (the walk below compares what follows an
        // ill-formed byte as bytes).
        CodUint32 left = static_cast<CodUint32>(std::min(ea - a, eb - b));
        CodUint32 same = asciiFoldMismatch(a, b, left, true);
        if (same < left && (a[same] >= 0x80 || b[same] >= 0x80)) {
            same += utf8FoldSameRun(a + same, b + same, left - same);
        }
        a += same;
        b += same;
        if (a >= ea || b >= eb) {
            break;
        }
        if (*a < 0x80 && *b < 0x80) {
            // The fold is to lower case, which affects order and not only equality: '_' (0x5F)
            // sorts before 'A' folded to 0x61, but would sort after it if folded to 0x41.
            CodUint8 ca = asciiToLower(*a);
            CodUint8 cb = asciiToLower(*b);
            if (ca != cb) {
                return ca < cb ? -1 : 1;
            }
            a++;
            b++;
            continue;
        }
        CodWChar ca;
        CodWChar cb;
        CodInt32 na;
        CodInt32 nb;
        if (!utf8DecodeBoth(a, ea, b, eb, &ca, &cb, &na, &nb)) {
            CodUint32 m = static_cast<CodUint32>(std::min(ea - a, eb - b));
            int r = sign(memcmp(a, b, m));
            if (r != 0) {
                return r;
            }
            // When the common remainder is the same, the byte lengths of the whole texts decide.
            return text1->len == text2->len ? 0 : (text1->len > text2->len ? 1 : -1);
        }
        if (ca == cb) {
            a += na;
            b += nb;
            continue;
        }
        // The locale is fetched only when two different characters meet, so equal or pure ASCII
        // texts never need it. If there is none, the code points themselves are compared.
        if (loc == nullptr) {
            loc = caseLocale();
        }
        wint_t la = loc != nullptr ? towlower_l(ca, loc) : ca;
        wint_t lb = loc != nullptr ? towlower_l(cb, loc) : cb;
        if (la != lb) {
            return la < lb ? -1 : 1;
        }
        a += na;
        b += nb;
    }
    // Everything compared so far is equal, so the side with bytes left is the greater one.
    if (a < ea) {
        return 1;
    }
    if (b < eb) {
        return -1;
    }
    return 0;
}

CodUint32 utf8ByteOrderMarkLength(const CodChar* text, CodUint64 len)
{
    const auto* bytes = reinterpret_cast<const CodUint8*>(text);
    // The length is tested first, so shorter input is never read.
    return len >= 3 && bytes[0] == 0xEF && bytes[1] == 0xBB && bytes[2] == 0xBF ? 3 : 0;
}

// Only the view moves; no bytes are written. A text made up of blanks ends with length 0, unlike
// the UTF-16 trim, which keeps its last unit.
void utf8TrimLeft(CodText* text)
{
    CodUint32 k = 0;
    while (k < text->len && gTrimChars[static_cast<CodUint8>(text->str[k])]) {
        k++;
    }
    text->str += k;
    text->len -= k;
}

void utf8TrimRight(CodText* text)
{
    while (text->len > 0 && gTrimChars[static_cast<CodUint8>(text->str[text->len - 1])]) {
        text->len--;
    }
}

void utf8TrimCharLeft(CodText* text, CodChar c)
{
    CodUint32 k = 0;
    while (k < text->len && text->str[k] == c) {
        k++;
    }
    text->str += k;
    text->len -= k;
}

void utf8TrimCharRight(CodText* text, CodChar c)
{
    while (text->len > 0 && text->str[text->len - 1] == c) {
        text->len--;
    }
}

void utf8TextUpper(CodText* text)
{
    caseMap(text, true, codWCharUpper);
}

void utf8TextLower(CodText* text)
{
    caseMap(text, false, codWCharLower);
}

void oxi::text::utf8CaseMapWithLocale(CodText* text, bool upper)
{
    locale_t loc = caseLocale();
    caseMap(text, upper, [loc, upper](CodWChar wc) -> CodWChar {
        // Characters from 0x10000 up are left as they are, and without a locale only the ASCII
        // letters change, which caseMap handles before it calls this.
        if (wc >= 0x10000 || loc == nullptr) {
            return wc;
        }
        return static_cast<CodWChar>(upper ? towupper_l(static_cast<wint_t>(wc), loc)
                                           : towlower_l(static_cast<wint_t>(wc), loc));
    });
}

// Looks at the first character only. A multi-byte one qualifies when its lower and upper forms
// differ.
CodBool utf8IsCaseFoldWord(const CodText* text)
{
    if (text->len == 0) {
        return COD_FALSE;
    }
    CodUint8 b = bytes(text)[0];
    if (b < 0x80) {
        return gAlphabetChars[b];
    }
    CodWChar wc;
    if (utf8Decode(bytes(text), bytes(text) + text->len, &wc) <= 0) {
        return COD_FALSE;
    }
    return codWCharLower(wc) != codWCharUpper(wc);
}

CodUint32 utf8CharPos(const CodText* text, CodUint64 n)
{
    CodUint64 done;
    // Positions past the end are clamped to the byte length; utf8CharPos2 reports them as
    // 0xFFFFFFFF instead. For "ab", n = 2 gives 2 in both, while n = 3 gives 2 here and 0xFFFFFFFF
    // there.
    return advanceChars(bytes(text), text->len, 0, n, &done);
}

CodUint32 utf8CharPos2(const CodText* text, CodUint64 n)
{
    CodUint64 done;
    CodUint32 pos = advanceChars(bytes(text), text->len, 0, n, &done);
    return done < n ? 0xFFFFFFFF : pos;
}

CodUint64 utf8Length(const CodText* text)
{
    return utf8CountChars(bytes(text), text->len);
}

void utf8Substr(const CodText* text, CodUint64 pos, CodUint64 size, CodText* sub)
{
    CodUint32 start = utf8CharPos(text, pos);
    if (start >= text->len) {
        sub->str = nullptr;
        sub->len = 0;
        return;
    }
    CodUint64 done;
    CodUint32 stop = advanceChars(bytes(text), text->len, start, size, &done);
    // The result points into the text and owns nothing, so it is valid only as long as the text's
    // buffer.
    sub->str = text->str + start;
    sub->len = stop - start;
}

CodResult utf8Substrb(const CodText* src, CodUint64 pos, CodUint64 size, CodText* dst)
{
    if (pos >= src->len) {
        dst->len = 0;
        return 0;
    }
    CodUint32 n = static_cast<CodUint32>(std::min<CodUint64>(src->len - pos, size));
    if (n > 0) {
        // dst->str must have room for n bytes. The length stays n whatever is blanked below, so
        // cut characters become spaces and the result is not shortened.
        memcpy(dst->str, src->str + pos, n);
    }
    dst->len = n;
    CodUint8* p = reinterpret_cast<CodUint8*>(dst->str);
    const CodUint8* end = p + n;
    CodWChar wc;
    CodUint32 i = 0;
    // Blanks the remains of a character cut at the front: from E4 B8 AD 41, position 1 and size 3
    // copy B8 AD 41, which becomes two spaces and 'A'.
    while (i < n && utf8Decode(p + i, end, &wc) <= 0) {
        p[i++] = ' ';
    }
    // The last position that begins a complete character; everything after it is blanked.
    for (CodUint32 j = n; j > i; j--) {
        // Trying starts from the back finds a character cut at the end: in 41 E4 B8 neither B8 nor
        // E4 decodes, 41 does, and the two bytes after it are blanked. Ill-formed bytes before
        // that last character are kept.
        CodInt32 r = utf8Decode(p + j - 1, end, &wc);
        if (r > 0) {
            for (CodUint32 k = j - 1 + static_cast<CodUint32>(r); k < n; k++) {
                p[k] = ' ';
            }
            break;
        }
    }
    return 0;
}

CodInt32 utf8BinaryCsCmp(const CodText* text1, const CodText* text2)
{
    return codStringUnknownCmp(text1, text2);
}

CodInt32 utf8BinaryCiCmp(const CodText* text1, const CodText* text2)
{
    CodInt32 r = utf8CaseInsCmp(text1->str, text2->str, std::min(text1->len, text2->len));
    if (r != 0 || text1->len == text2->len) {
        return r;
    }
    return text1->len < text2->len ? -1 : 1;
}

CodInt32 utf8GeneralCiCmp(const CodText* text1, const CodText* text2)
{
    CodUint32 common = std::min(text1->len, text2->len);
    CodInt32 r = utf8CaseInsCmp(text1->str, text2->str, common);
    // A tie over the common bytes is passed to padSpaceTail with the offset where the tail begins,
    // rather than settled by length as in utf8BinaryCiCmp.
    return r != 0 ? r : padSpaceTail(text1, text2, common);
}

CodInt32 utf8PinyinCsCmp(const CodText* text1, const CodText* text2)
{
    return pinyinCmp(text1, text2, true);
}

CodInt32 utf8PinyinCiCmp(const CodText* text1, const CodText* text2)
{
    return pinyinCmp(text1, text2, false);
}

CodBool utf8BinaryCsEqual(const CodText* text1, const CodText* text2)
{
    return text1->len == text2->len && (text1->len == 0 || memcmp(text1->str, text2->str, text1->len) == 0);
}

CodBool utf8BinaryCiEqual(const CodText* text1, const CodText* text2)
{
    return text1->len == text2->len && utf8CaseInsCmp(text1->str, text2->str, text1->len) == 0;
}

CodBool utf8GeneralCiEqual(const CodText* text1, const CodText* text2)
{
    return utf8GeneralCiCmp(text1, text2) == 0;
}

CodBool utf8PinyinCsEqual(const CodText* text1, const CodText* text2)
{
    // Texts of different byte lengths are unequal here whatever utf8PinyinCsCmp would return for
    // them, so a comparison result of 0 does not imply equality.
    return text1->len == text2->len && utf8PinyinCsCmp(text1, text2) == 0;
}

CodBool utf8PinyinCiEqual(const CodText* text1, const CodText* text2)
{
    return text1->len == text2->len && utf8PinyinCiCmp(text1, text2) == 0;
}

CodInt64 utf8TextInText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64 nth,
                        CodBool useByte)
{
    // nth is a local copy, so the number of occurrences seen is lost; utf8TextInLongText passes it
    // back.
    return utf8Search(stack, sub, text, startPos, &nth, useByte, false);
}

CodInt64 utf8TextInTextCi(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                          CodUint64 nth, CodBool useByte)
{
    return utf8Search(stack, sub, text, startPos, &nth, useByte, true);
}

CodInt64 utf8TextInLongText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                            CodUint64* nth, CodBool useByte)
{
    return utf8Search(stack, sub, text, startPos, nth, useByte, false);
}

CodInt64 utf8TextInTextKmp(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth,
                           CodBool useByte)
{
    // Matches are those of KMP over whole characters: a byte match that starts a character and
    // whose characters have the sub's lengths. The candidates come from memmem.
    CodUint64 want = *nth;
    CodUint64 count = 0;
    if (sub->len == 0 || startPos < 0) {
        *nth = 0;
        return -1;
    }
    const CodUint8* p = bytes(text);
    const CodUint8* end = p + text->len;
    const CodUint8* s = bytes(sub);
    CodUint32 q;
    CodUint64 idx = 0;
    if (useByte) {
        // A start past the end is clamped to the end, so the loop does not run and 0 occurrences
        // are reported.
        q = static_cast<CodUint64>(startPos) < text->len ? static_cast<CodUint32>(startPos) : text->len;
    } else {
        CodUint64 done;
        q = advanceChars(p, text->len, 0, static_cast<CodUint64>(startPos), &done);
        idx = done;
    }
    bool fast = utf8IsStepStart(s[0]);
    while (q < text->len) {
        if (fast) {
            const CodUint8* hit = findBytes(p + q, text->len - q, s, sub->len);
            if (hit == nullptr) {
                break;
            }
            CodUint32 h = static_cast<CodUint32>(hit - p);
            if (!useByte) {
                idx += utf8CountChars(p + q, h - q);
            }
            q = h;
        } else if (sub->len > text->len - q || memcmp(p + q, s, sub->len) != 0) {
            q += utf8StepLen(p + q, end);
            idx++;
            continue;
        }
        // This is stricter than forwardSearch, which asks only for enough characters after the
        // start. A rejected candidate is not counted, and the walk goes on from the next
        // character.
        if (charsAlign(s, sub->len, p + q, end)) {
            count++;
            if (count == want) {
                return useByte ? static_cast<CodInt64>(q) : static_cast<CodInt64>(idx);
            }
        }
        q += utf8StepLen(p + q, end);
        idx++;
    }
    *nth = count;
    return -1;
}

CodInt64 utf8TextBackInFast(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth,
                            TextBackInFastAssist* assist, CodBool useByte)
{
    return mb::backInFast<Walk>(sub, text, startPos, nth, assist, useByte);
}

CodResult utf8Deduplicate(const CodText* text, CodChar* buf, CodUint32* len)
{
    return mb::dedup<Classify>(text, buf, len, text->len >= kHashTreeSwitch, 4096, 24, text->len);
}

CodResult utf8NextCharLengthb(const CodText* text, CodUint32 pos, CodInt32* length)
{
    CodWChar wc;
    const CodUint8* p = bytes(text);
    // *length is set on failure too, to the negative code. A position past the end gets -11, which
    // raises the buffer error below, while one exactly at the end goes to the decoder with an
    // empty range.
    CodInt32 r = pos <= text->len ? utf8Decode(p + pos, p + text->len, &wc) : -11;
    *length = r;
    if (r > 0) {
        return 0;
    }
    if (r == -1) {
        COD_RAISE(ERR_CMM_UTF8_SEQUENCE_WRONG, "utf8 sequence is wrong");
    } else {
        COD_RAISE(ERR_CMM_UTF8_BUFFER_SMALL, "utf8 character buffer is too small");
    }
    return -1;
}

void utf8GetDisplayWidth(const CodText* text, CodUint32 pos, CodUint32* width)
{
    // At or past the end the value stays 0 and is tested like any other code point.
    CodWChar wc = 0;
    if (pos < text->len) {
        utf8Decode(bytes(text) + pos, bytes(text) + text->len, &wc);
    }
    *width = isWideCodePoint(wc) ? 2 : 1;
}

void utf8PosMove(CodText* text, CodTextPos* pos, CodUint32 n)
{
    const CodUint8* p = bytes(text);
    const CodUint8* end = p + text->len;
    CodUint32 i = 0;
    for (CodUint32 k = 0; k < n && i < text->len; k++) {
        CodWChar wc;
        CodInt32 r = utf8Decode(p + i, end, &wc);
        if (r == 1 && wc == '\n') {
            pos->line++;
            pos->column = 1;
            pos->offset++;
        } else if (r <= 0) {
            pos->column++;
            pos->offset++;
            // An ill-formed byte counts as one character of one byte; without this the loop would
            // not advance.
            r = 1;
        } else {
            pos->column += static_cast<CodUint32>(r);
            pos->offset += static_cast<CodUint32>(r);
        }
        i += static_cast<CodUint32>(r);
    }
    text->str += i;
    text->len -= i;
}

CodResult utf8GeneralCsNlssort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    (void)src;
    (void)key;
    (void)bufLen;
    return notImplemented("using BINARY nlssort rule under UTF8 charset");
}

CodResult utf8GeneralCiNlssort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    (void)src;
    (void)key;
    (void)bufLen;
    return notImplemented("using BINARY_CI nlssort rule under UTF8 charset");
}

CodResult utf8PinyinCiNlssort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    return mb::pinyinCiKey(src, key, bufLen, keyChar);
}

CodResult utf8PinyinCsNlssort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    return mb::pinyinCsKey(src, key, bufLen, keyChar);
}

CodResult utf8Translate(const CodText* src, const CodText* pattern, const CodText* translation, CodText* out)
{
    // The length test is on the pattern, not on the source, using the same threshold that
    // utf8Deduplicate applies to its text.
    return mb::translate<Classify>(src, pattern, translation, out, pattern->len >= kHashTreeSwitch, 2048, 40,
                                   pattern->len);
}

CodBool utf8Split(const CodText* text, CodChar c, CodText* sub1, CodText* sub2)
{
    // Trimming happens only after a successful split, so a failed one returns before either half
    // is touched.
    if (!codTextSplitNoTrim(text, c, sub1, sub2)) {
        return COD_FALSE;
    }
    utf8TrimLeft(sub1);
    utf8TrimRight(sub1);
    utf8TrimLeft(sub2);
    utf8TrimRight(sub2);
    return COD_TRUE;
}

// Reads the length from the one byte at offset, without looking at those that follow, so the full
// character may run past the end. Bytes 0x80 to 0xBF give 0. offset must lie within the string.
CodUint8 utf8CharBoundary(const CodChar* str, CodUint32 offset)
{
    CodUint8 b = static_cast<CodUint8>(str[offset]);
    if (b < 0x80) {
        return 1;
    }
    if (b >= 0xF0) {
        return 4;
    }
    if (b >= 0xE0) {
        return 3;
    }
    if (b >= 0xC0) {
        return 2;
    }
    return 0;
}

CodUint32 utf8TrimInvalidChar(const CodChar* str, CodUint32 size)
{
    for (CodUint32 i = size; i > 0; i--) {
        CodInt8 m = utf8GetByteMblen(static_cast<CodUint8>(str[i - 1]) >> 3);
        if (m > 0) {
            CodUint32 at = i - 1;
            // The nearest lead byte from the back decides. In 41 E4 B8 it is E4 at 1, which needs
            // 3 bytes and would end at 4, so the size is cut to 1. If its character fits, the cut
            // comes right after it and drops stray bytes behind.
            return at + static_cast<CodUint32>(m) > size ? at : at + static_cast<CodUint32>(m);
        }
    }
    return 0;
}

CodInt32 utf8ToUni(const CodChar* start, const CodChar* end, CodWChar* wc)
{
    return utf8Decode(reinterpret_cast<const CodUint8*>(start), reinterpret_cast<const CodUint8*>(end), wc);
}

CodInt32 utf8FromUni(CodWChar wc, CodChar* out)
{
    return utf8Encode(wc, reinterpret_cast<CodUint8*>(out));
}

CodResult utf8BinMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    return sortKeyCopy(src, key, bufLen, nullptr);
}

// The three sort keys differ only in the case function given to sortKeyCopy: none, upper or lower.
// Keys built with different ones must not be compared with each other.
CodResult utf8GeneralCiMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    return sortKeyCopy(src, key, bufLen, utf8TextUpper);
}

CodResult utf8ToLowerCiMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    return sortKeyCopy(src, key, bufLen, utf8TextLower);
}
