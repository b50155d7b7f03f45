/*
 * oxi_text_internal.h
 *    Helpers shared by the character-set modules, the collations and the search code. Internal to
 *    the library: nothing here is exported.
 */
#ifndef OXI_TEXT_INTERNAL_H
#define OXI_TEXT_INTERNAL_H

#include <locale.h>
#include <string.h>

#include <cstdint>

#include "oxi_types.h"
#include "string/oxi_string.h"
#include "utils/oxi_simd.h"

namespace oxi::text {

constexpr CodUint8 kSpace = 0x20;

inline CodUint8 asciiToUpper(CodUint8 c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<CodUint8>(c - 32) : c;
}

inline CodUint8 asciiToLower(CodUint8 c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<CodUint8>(c + 32) : c;
}

inline const CodUint8* bytes(const CodText* t)
{
    return reinterpret_cast<const CodUint8*>(t->str);
}

inline int sign(int v)
{
    return (v > 0) - (v < 0);
}

/*
 * Strict decoder shared by every UTF-8 walk: the byte count, or -1 ill-formed, -12/-13/-14 cut
 * (a lead byte for 2/3/4 bytes with fewer left), -11 nothing left. *wc is 0 on failure.
 */
inline CodInt32 utf8Decode(const CodUint8* p, const CodUint8* end, CodWChar* wc)
{
    if (p >= end) {
        *wc = 0;
        return -11;
    }
    CodUint8 b0 = p[0];
    if (b0 < 0x80) {
        *wc = b0;
        return 1;
    }
    *wc = 0;
    if (b0 < 0xC2 || b0 > 0xF4) {
        return -1;
    }
    ptrdiff_t left = end - p;
    if (b0 < 0xE0) {
        if (left < 2) {
            return -12;
        }
        if ((p[1] & 0xC0) != 0x80) {
            return -1;
        }
        *wc = (static_cast<CodWChar>(b0 & 0x1F) << 6) | (p[1] & 0x3F);
        return 2;
    }
    if (b0 < 0xF0) {
        if (left < 3) {
            return -13;
        }
        CodUint8 lo = b0 == 0xE0 ? 0xA0 : 0x80;
        CodUint8 hi = b0 == 0xED ? 0x9F : 0xBF;
        if (p[1] < lo || p[1] > hi || (p[2] & 0xC0) != 0x80) {
            return -1;
        }
        *wc = (static_cast<CodWChar>(b0 & 0x0F) << 12) | (static_cast<CodWChar>(p[1] & 0x3F) << 6) | (p[2] & 0x3F);
        return 3;
    }
    if (left < 4) {
        return -14;
    }
    CodUint8 lo = b0 == 0xF0 ? 0x90 : 0x80;
    CodUint8 hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (p[1] < lo || p[1] > hi || (p[2] & 0xC0) != 0x80 || (p[3] & 0xC0) != 0x80) {
        return -1;
    }
    *wc = (static_cast<CodWChar>(b0 & 0x07) << 18) | (static_cast<CodWChar>(p[1] & 0x3F) << 12) |
          (static_cast<CodWChar>(p[2] & 0x3F) << 6) | (p[3] & 0x3F);
    return 4;
}

/* Writes a code point as 1 to 4 bytes (up to 0x1FFFFF); 0 and nothing above. */
inline CodInt32 utf8Encode(CodWChar wc, CodUint8* o)
{
    if (wc < 0x80) {
        o[0] = static_cast<CodUint8>(wc);
        return 1;
    }
    if (wc < 0x800) {
        o[0] = static_cast<CodUint8>(0xC0 | (wc >> 6));
        o[1] = static_cast<CodUint8>(0x80 | (wc & 0x3F));
        return 2;
    }
    if (wc < 0x10000) {
        o[0] = static_cast<CodUint8>(0xE0 | (wc >> 12));
        o[1] = static_cast<CodUint8>(0x80 | ((wc >> 6) & 0x3F));
        o[2] = static_cast<CodUint8>(0x80 | (wc & 0x3F));
        return 3;
    }
    if (wc <= 0x1FFFFF) {
        o[0] = static_cast<CodUint8>(0xF0 | (wc >> 18));
        o[1] = static_cast<CodUint8>(0x80 | ((wc >> 12) & 0x3F));
        o[2] = static_cast<CodUint8>(0x80 | ((wc >> 6) & 0x3F));
        o[3] = static_cast<CodUint8>(0x80 | (wc & 0x3F));
        return 4;
    }
    return 0;
}

/* Length of the character at p by the walking rule: ill-formed or cut counts as 1 byte. */
inline CodUint32 utf8StepLen(const CodUint8* p, const CodUint8* end)
{
    if (*p < 0x80) {
        return 1;
    }
    CodWChar wc;
    CodInt32 n = utf8Decode(p, end, &wc);
    return n > 0 ? static_cast<CodUint32>(n) : 1;
}

/* A byte that can only start a step of the walk (no valid sequence has it after its first byte). */
inline bool utf8IsStepStart(CodUint8 b)
{
    return (b & 0xC0) != 0x80;
}

/* Offset just past the leading run of ASCII bytes of [p, end). */
CodUint32 asciiPrefixLen(const CodUint8* p, CodUint32 len);
/*
 * Length of a well-formed UTF-8 prefix of [p, p + len) that ends on a character boundary, found
 * 32 bytes at a time (so it may stop short of the first ill-formed byte, and 0 on processors
 * without the block kernel); *chars gets its characters.
 */
CodUint32 utf8ValidRun(const CodUint8* p, CodUint32 len, CodUint64* chars);
/*
 * Length of a prefix of [a, a + len) and [b, b + len), ending on a character boundary, where a is
 * well-formed UTF-8 and b holds the same bytes up to the case of ASCII letters; found 32 bytes at
 * a time (so it may stop short, and 0 on processors without the block kernel).
 */
CodUint32 utf8FoldSameRun(const CodUint8* a, const CodUint8* b, CodUint32 len);
/*
 * Pins the four block kernels above to a level the processor runs (COD_AVX_NONE: SSE2 and no
 * block kernel), so that tests reach every form; until then they follow the detected processor.
 */
void setTextKernelLevel(X86AVXType level);
/* Characters of a UTF-8 run by the walking rule. */
CodUint64 utf8CountChars(const CodUint8* p, CodUint32 len);
/* memmem over bytes; null for an empty haystack shorter than the needle. */
const CodUint8* findBytes(const CodUint8* hay, CodUint32 hayLen, const CodUint8* needle, CodUint32 needleLen);
/*
 * The first occurrence of a needle of at least 2 bytes, found by its first and last bytes at
 * their fixed distance, 16 or 32 bytes of positions a step, each pair of hits then compared
 * whole; null when there is none.
 */
const CodUint8* findBytesByEnds(const CodUint8* hay, CodUint32 hayLen, const CodUint8* needle, CodUint32 needleLen);
/*
 * First index where the bytes differ with A-Z folded to a-z (or, with stopAtNonAscii, where
 * either byte is 0x80 or above); len when there is none.
 */
CodUint32 asciiFoldMismatch(const CodUint8* a, const CodUint8* b, CodUint32 len, bool stopAtNonAscii);
/* Byte comparison with A-Z folded to a-z over len bytes: -1, 0 or 1. */
int asciiFoldCmp(const CodUint8* a, const CodUint8* b, CodUint32 len);
/* The LC_CTYPE locale of the environment for wide case mapping, made once per process. */
locale_t caseLocale();

/* Excess of the longer text under PAD SPACE: 0 all spaces, 1 greater, -1 smaller (for the longer). */
inline int padSpaceExcess(const CodUint8* p, CodUint32 len)
{
    for (CodUint32 i = 0; i < len; i++) {
        if (p[i] != kSpace) {
            return p[i] > kSpace ? 1 : -1;
        }
    }
    return 0;
}

/*
 * Search of the single-byte sets: forward by the KMP searches (a sub of 255 bytes or more is
 * compared at every byte), backward byte by byte. *nth in: the occurrence; out when not found:
 * the occurrences seen.
 */
CodInt64 singleByteSearch(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth, bool ci);
/* MySQL-dialect key: a bounded copy without trailing spaces, then caseFn (may be null). */
CodResult sortKeyCopy(const CodText* src, CodText* key, CodUint32 bufLen, void (*caseFn)(CodText*));

/*
 * UTF-8 case mapping in place through the C library (no code page): ASCII letters directly,
 * code points from 0x10000 unchanged, others by towupper_l / towlower_l of caseLocale().
 */
void utf8CaseMapWithLocale(CodText* text, bool upper);

/*
 * The case-insensitive comparison of a multi-byte set whose code page is not loaded: characters
 * through iconv and the C library's case folding, as UTF-8 does without its code page; with pad
 * the longer text's excess is compared under PAD SPACE, else the text that ends first is the
 * smaller. False, with nothing recorded, when iconv cannot take the set or a character.
 */
bool ciCmpWithoutCodePage(const CodText* text1, const CodText* text2, CodUint16 charset, bool pad, CodInt32* cmpRes);

/* After equal common bytes: the longer text's excess under PAD SPACE decides (-1, 0, 1). */
inline int padSpaceTail(const CodText* text1, const CodText* text2, CodUint32 common)
{
    if (text1->len > text2->len) {
        return padSpaceExcess(bytes(text1) + common, text1->len - common);
    }
    if (text2->len > text1->len) {
        return -padSpaceExcess(bytes(text2) + common, text2->len - common);
    }
    return 0;
}

/* Decodes one character on each side; false when either is ill-formed or cut. */
inline bool utf8DecodeBoth(const CodUint8* a, const CodUint8* ea, const CodUint8* b, const CodUint8* eb,
                           CodWChar* ca, CodWChar* cb, CodInt32* na, CodInt32* nb)
{
    *na = utf8Decode(a, ea, ca);
    *nb = utf8Decode(b, eb, cb);
    return *na > 0 && *nb > 0;
}

/* Whether a code point takes two terminal columns (East Asian wide and full-width ranges). */
constexpr bool isWideCodePoint(CodWChar wc)
{
    if (wc == 0x300A || wc == 0x300B || wc == 0x301A || wc == 0x301B || wc == 0x303F) {
        return false;
    }
    return (wc >= 0x1100 && wc <= 0x115F) || (wc >= 0x2E80 && wc <= 0xA4CF) || (wc >= 0xAC00 && wc <= 0xD7A3) ||
           (wc >= 0xF900 && wc <= 0xFAFF) || (wc >= 0xFE30 && wc <= 0xFE6F) || (wc >= 0xFF00 && wc <= 0xFF5F) ||
           (wc >= 0xFFE0 && wc <= 0xFFE6) || (wc >= 0x1F000 && wc <= 0x1FAFF) || (wc >= 0x20000 && wc <= 0x2FFFF);
}

/* Shared tails of the de-duplication and translation of the multi-byte sets. */
constexpr CodUint32 kHashTreeSwitch = 509;

}  // namespace oxi::text

#endif /* OXI_TEXT_INTERNAL_H */
