/*
 * oxi_gbk.cpp
 *    The GBK character set: character rules, case and Unicode through the GBK code page,
 *    comparison, search, substrings with blanking, de-duplication, translation and LIKE segments.
 *    Also the LIKE segment cutting shared with GB18030.
 */
#include "string/oxi_gbk.h"

#include <algorithm>
#include <cstring>

#include "codepage/oxi_codepage.h"
#include "string/oxi_charset.h"
#include "string/oxi_cjk_internal.h"
#include "string/oxi_mb_text_internal.h"
#include "string/oxi_text_internal.h"
#include "string/oxi_utf8.h"

using namespace oxi::text;

namespace {

using cjk::isLead;
using cjk::twoByteAt;

// The stepping rule passed as a type parameter to the mb:: templates: two bytes where twoByteAt
// accepts a pair, one byte otherwise. It returns at least 1, so an ill-formed byte still moves a
// walk forward and no loop built on it can stall. Counting, positions, substrings and searches
// share it, which keeps their character numbers in agreement.
struct Walk {
    static CodUint32 step(const CodUint8* p, const CodUint8* end) { return twoByteAt(p, end) ? 2 : 1; }
};

inline CodUint32 uniIndex(const CodUint8* p)
{
    return cjk::twoByteIndex(p);
}

// Packs the pair with the lead byte high, so 0xB0 0xA1 gives 0xB0A1, the key of the case tables.
// It reads two bytes, so the caller must have accepted the pair with twoByteAt first.
inline CodUint32 codeOf(const CodUint8* p)
{
    return (static_cast<CodUint32>(p[0]) << 8) | p[1];
}

// Turns a character into the number that de-duplication and translation work with. Bytes below
// 0x80 keep their value and are marked small; pairs start at 256, so the two ranges cannot
// collide. Unlike Walk, it gives -1 for an ill-formed byte and then leaves code and small unset.
struct Classify {
    static CodInt32 classify(const CodUint8* p, const CodUint8* end, CodUint32* code, bool* small)
    {
        if (p[0] < 0x80) {
            *code = p[0];
            *small = true;
            return 1;
        }
        if (!twoByteAt(p, end)) {
            return -1;
        }
        *code = 256 + uniIndex(p);
        *small = false;
        return 2;
    }
};

// Lower-case code of a two-byte character, the code itself without an entry.
inline CodUint32 lowerCode(const CodUint8* p)
{
    CodUint32 code = codeOf(p);
    CodBool isNull = COD_FALSE;
    CodUint32 v = oxiCodepageGetElementToLower(CODEPAGE_GBK, code, &isNull);
    return isNull ? code : (v & 0xFFFF);
}

// Maps case in place. One byte is replaced by one byte and a pair by a pair, so the length of the
// text does not change.
void caseMap(CodText* text, bool upper)
{
    CodUint8* p = reinterpret_cast<CodUint8*>(text->str);
    const CodUint8* end = p + text->len;
    for (CodUint32 i = 0; i < text->len;) {
        if (!twoByteAt(p + i, end)) {
            p[i] = upper ? asciiToUpper(p[i]) : asciiToLower(p[i]);
            i++;
            continue;
        }
        CodBool isNull = COD_FALSE;
        CodUint32 code = codeOf(p + i);
        CodUint32 v = upper ? oxiCodepageGetElementToUpper(CODEPAGE_GBK, code, &isNull)
                            : oxiCodepageGetElementToLower(CODEPAGE_GBK, code, &isNull);
        // A pair without an entry in the table keeps its bytes.
        if (!isNull) {
            p[i] = static_cast<CodUint8>(v >> 8);
            p[i + 1] = static_cast<CodUint8>(v);
        }
        // Both bytes are passed over even when nothing was mapped. A trail byte may be 0x61, and
        // stepping by one would make the next round take it for the letter "a".
        i += 2;
    }
}

// The character walk of the case-insensitive comparisons; pad compares the longer text's excess
// under PAD SPACE, otherwise the text that ends first is the smaller.
CodInt32 ciCmp(const CodText* text1, const CodText* text2, bool pad)
{
    // Without the code page its case table is empty and only ASCII letters would fold.
    if (CodInt32 r = 0; !isCodepageInit(CODEPAGE_GBK) && ciCmpWithoutCodePage(text1, text2, GBK, pad, &r)) {
        return r;
    }
    const CodUint8* a = bytes(text1);
    const CodUint8* b = bytes(text2);
    const CodUint8* ea = a + text1->len;
    const CodUint8* eb = b + text2->len;
    while (a < ea && b < eb) {
        bool wa = twoByteAt(a, ea);
        bool wb = twoByteAt(b, eb);
        if (wa && wb) {
            // Pairs are ordered by their folded code with the lead byte high, so the lead byte
            // decides before the trail byte.
            CodUint32 la = lowerCode(a);
            CodUint32 lb = lowerCode(b);
            if (la != lb) {
                return la < lb ? -1 : 1;
            }
            a += 2;
            b += 2;
        } else if (!wa && !wb) {
            CodUint8 la = asciiToLower(*a);
            CodUint8 lb = asciiToLower(*b);
            if (la != lb) {
                return la < lb ? -1 : 1;
            }
            a++;
            b++;
        } else {
            // One side has a pair and the other a single byte, so the characters no longer line
            // up. Raw bytes decide from here over the shorter remainder, with no folding: 0x41
            // against 0xB0 0xA1 gives -1.
            CodUint32 m = static_cast<CodUint32>(std::min(ea - a, eb - b));
            int r = sign(memcmp(a, b, m));
            if (r != 0) {
                return r;
            }
            a += m;
            b += m;
            // Both pointers moved by the shorter remainder, so at least one text is used up and
            // the end rules below apply.
            break;
        }
    }
    if (a >= ea && b >= eb) {
        return 0;
    }
    if (!pad) {
        return a >= ea ? -1 : 1;
    }
    // The helper's result is seen from the longer text. When that is text2 the sign is turned, to
    // keep the answer relative to text1.
    return a >= ea ? -padSpaceExcess(b, static_cast<CodUint32>(eb - b))
                   : padSpaceExcess(a, static_cast<CodUint32>(ea - a));
}

// Fixes the walking rule of the case-insensitive comparison, so that it fits where mb::sameBytes
// is passed in the searches.
bool headCi(const CodUint8* t, const CodUint8* s, CodUint32 len)
{
    return mb::sameBytesCi<Walk>(t, s, len);
}

// The backward helpers that the case-sensitive searches hand to mb::search. They compare exact
// bytes, so the case-insensitive search passes none of them.
const TextBackInFastCBSet kBack = {gbkTextBackIn, gbkFastNextChar, gbkLength, gbkCharPos};

CodResult notImplemented()
{
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet", "using nlssort under GBK charset");
    return -1;
}

}  // namespace

// ---- LIKE segments, shared with GB18030 ----

void oxi::text::mb::likeSetSubInfo(const CodText* pattern, LikeKmpInfo* info, CodNextCharLengthFunc nextLen)
{
    // Cleared before the length test, so a pattern that is empty or too long leaves no segments
    // from an earlier use of info.
    info->subInfoCount = 0;
    CodUint32 len = pattern->len;
    if (len == 0 || len >= kKmpChars) {
        return;
    }
    const CodUint8* p = bytes(pattern);
    auto charLen = [&](CodUint32 pos) {
        CodInt32 n = 1;
        // An ill-formed character in a pattern is not a failure here: the error raised by nextLen
        // is cleared and the byte counts as one character. The cap against len - pos keeps a walk
        // from running past the end of the pattern.
        if (nextLen(pattern, pos, &n) != 0 || n <= 0) {
            codCleanCurError();
            n = 1;
        }
        return std::min(static_cast<CodUint32>(n), len - pos);
    };
    // A literal ends before a one-byte "%" or "_": whole characters are walked, so a trail byte
    // equal to "_" stays inside its character.
    auto literalEnd = [&](CodUint32 pos) {
        while (pos < len && p[pos] != '%' && p[pos] != '_') {
            pos += charLen(pos);
        }
        return pos;
    };
    CodUint32 count = 0;
    CodUint32 pos = 0;
    // Each round cuts one segment of at least one byte, so the loop ends and count cannot exceed
    // the pattern length. For "ab__c" the segments are start 0, length 2 ("ab") and start 2,
    // length 3 ("__c").
    while (pos < len) {
        CodUint32 start = pos;
        if (p[pos] == '%') {
            // A run of "%" matches the same as a single one, so only the last is kept: in "%%%a"
            // the segment starts at 2, and the first two bytes belong to no segment.
            while (pos + 1 < len && p[pos + 1] == '%') {
                pos++;
            }
            start = pos;
            // The segment covers the "%" and as many bytes after it as codKmpWildcardSetNextArr
            // returns; that call also receives info.
            pos += 1 + codKmpWildcardSetNextArr(info, pattern, pos + 1);
        } else if (p[pos] == '_') {
            // A run of "_" and the literal behind it form one segment, so a segment of this kind
            // can be wildcards only, as in "a__".
            while (pos < len && p[pos] == '_') {
                pos++;
            }
            pos = literalEnd(pos);
        } else {
            pos = literalEnd(pos);
        }
        // Start and length fit in one byte because patterns of kKmpChars bytes or more were turned
        // away above.
        info->subInfoArr[count].startPos = static_cast<CodUint8>(start);
        info->subInfoArr[count].len = static_cast<CodUint8>(pos - start);
        count++;
    }
    info->subInfoCount = static_cast<CodUint8>(count);
}

// ---- exported ----

CodInt32 isGbkChar(const CodChar* start, const CodChar* end)
{
    const auto* p = reinterpret_cast<const CodUint8*>(start);
    return p < reinterpret_cast<const CodUint8*>(end) && twoByteAt(p, reinterpret_cast<const CodUint8*>(end)) ? 2 : 0;
}

CodInt8 gbkGetCharLen(CodWChar wc)
{
    return wc < 0x80 ? 1 : 2;
}

CodUint32 gbkGetEncodeIndex(const CodChar* str)
{
    return 256 + uniIndex(reinterpret_cast<const CodUint8*>(str));
}

void gbkFastNextChar(const CodChar* start, const CodChar* end, CodUint32* length)
{
    const auto* p = reinterpret_cast<const CodUint8*>(start);
    const auto* e = reinterpret_cast<const CodUint8*>(end);
    *length = p < e ? Walk::step(p, e) : 0;
}

CodBool gbkTextHeadMatched(const CodChar* text, const CodChar* sub, CodUint32 len)
{
    // An empty sub matches any text, and neither pointer is read for it.
    return len == 0 || memcmp(text, sub, len) == 0;
}

CodBool gbkTextHeadMatchedCi(const CodChar* text, const CodChar* sub, CodUint32 len)
{
    return headCi(reinterpret_cast<const CodUint8*>(text), reinterpret_cast<const CodUint8*>(sub), len);
}

CodInt64 gbkTextBackIn(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth)
{
    return mb::plainBackward<Walk>(sub, text, startPos, nth, mb::sameBytes);
}

CodInt64 gbkTextBackInCi(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth)
{
    return mb::plainBackward<Walk>(sub, text, startPos, nth, headCi);
}

void gbkTrimLeft(CodText* text)
{
    // The UTF-8 routine can serve for spaces: 0x20 lies below the lowest trail byte, 0x40, so in
    // GBK too such a byte is a whole character.
    utf8TrimLeft(text);
}

void gbkTrimRight(CodText* text)
{
    utf8TrimRight(text);
}

void gbkTrimCharLeft(CodText* text, CodChar c)
{
    utf8TrimCharLeft(text, c);
}

void gbkTrimCharRight(CodText* text, CodChar c)
{
    utf8TrimCharRight(text, c);
}

void gbkTextUpper(CodText* text)
{
    caseMap(text, true);
}

void gbkTextLower(CodText* text)
{
    caseMap(text, false);
}

// Only the first character is looked at. A pair counts as a letter when the code page has both an
// upper and a lower entry for it and the two differ.
CodBool gbkIsCaseFoldWord(const CodText* text)
{
    if (text->len == 0) {
        return COD_FALSE;
    }
    const CodUint8* p = bytes(text);
    if (!twoByteAt(p, p + text->len)) {
        return gAlphabetChars[p[0]];
    }
    CodBool upperNull = COD_FALSE;
    CodBool lowerNull = COD_FALSE;
    CodUint32 up = oxiCodepageGetElementToUpper(CODEPAGE_GBK, codeOf(p), &upperNull);
    CodUint32 low = oxiCodepageGetElementToLower(CODEPAGE_GBK, codeOf(p), &lowerNull);
    return !upperNull && !lowerNull && up != low;
}

void gbkSubstr(const CodText* text, CodUint64 pos, CodUint64 size, CodText* sub)
{
    mb::substr<Walk>(text, pos, size, sub, false);
}

CodResult gbkSubstrb(const CodText* src, CodUint64 pos, CodUint64 size, CodText* dst)
{
    // A start at or past the end is an empty result, not an error. The test also keeps the
    // subtraction below from wrapping around.
    if (pos >= src->len) {
        dst->len = 0;
        return 0;
    }
    CodUint32 n = static_cast<CodUint32>(std::min<CodUint64>(src->len - pos, size));
    if (n == 0) {
        dst->len = 0;
        return 0;
    }
    // The caller provides room for n bytes in dst; no capacity is checked here.
    memcpy(dst->str, src->str + pos, n);
    dst->len = n;
    // Which two-byte characters straddle the edges of the copy, by a walk from the start.
    const CodUint8* p = bytes(src);
    const CodUint8* end = p + src->len;
    CodUint64 last = pos + n - 1;
    // The walk must begin at byte 0, since a byte such as 0xB0 can be lead or trail and only its
    // position tells which. Take 0xB0 0xA1 0xB0 0xA2 with pos 1 and size 2: the pair at 0 ends on
    // pos and blanks the first byte, the pair at 2 starts on last and blanks the second, so the
    // result is two spaces.
    for (CodUint64 i = 0; i <= last;) {
        CodUint32 s = Walk::step(p + i, end);
        if (s == 2 && i + 1 == pos) {
            dst->str[0] = ' ';
        }
        if (s == 2 && i == last) {
            dst->str[n - 1] = ' ';
        }
        i += s;
    }
    return 0;
}

CodUint64 gbkLength(const CodText* text)
{
    return mb::count<Walk>(bytes(text), text->len);
}

CodInt32 gbkBinaryCsCmp(const CodText* text1, const CodText* text2)
{
    return utf8BinaryCsCmp(text1, text2);
}

CodInt32 gbkBinaryCiCmp(const CodText* text1, const CodText* text2)
{
    return ciCmp(text1, text2, false);
}

CodInt32 gbkGeneralCiCmp(const CodText* text1, const CodText* text2)
{
    return ciCmp(text1, text2, true);
}

CodBool gbkBinaryCsEqual(const CodText* text1, const CodText* text2)
{
    return utf8BinaryCsEqual(text1, text2);
}

CodBool gbkBinaryCiEqual(const CodText* text1, const CodText* text2)
{
    // Lengths are tested first, so "a" and "a " differ here while gbkGeneralCiEqual takes them as
    // equal. With equal lengths the walk uses up both texts together and no excess is left to pad.
    return text1->len == text2->len && gbkGeneralCiCmp(text1, text2) == 0;
}

CodBool gbkGeneralCiEqual(const CodText* text1, const CodText* text2)
{
    return gbkGeneralCiCmp(text1, text2) == 0;
}

CodInt64 gbkTextInText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64 nth,
                       CodBool useByte)
{
    // nth is this function's own copy, so what the search writes through the pointer is not seen
    // by the caller. gbkTextInLongText passes the caller's pointer on instead.
    return mb::search<Walk>(stack, sub, text, startPos, &nth, useByte, mb::sameBytes, &kBack);
}

CodInt64 gbkTextInTextCi(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64 nth,
                         CodBool useByte)
{
    // The table search folds every byte; the plain scan folds one-byte characters only.
    (void)stack;
    return mb::search<Walk>(nullptr, sub, text, startPos, &nth, useByte, headCi, nullptr);
}

CodInt64 gbkTextInTextKmp(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth, CodBool useByte)
{
    return mb::kmpIn<Walk>(sub, text, startPos, nth, useByte);
}

CodUint32 gbkKmpGetFirstSubPos(const CodText* text, const CodText* sub, const CodUint8* nextArr,
                               const TextCharInfo* charInfo)
{
    return mb::kmpFirstSubPos<Walk>(text, sub, nextArr, charInfo);
}

CodInt64 gbkTextInLongText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                           CodUint64* nth, CodBool useByte)
{
    return mb::search<Walk>(stack, sub, text, startPos, nth, useByte, mb::sameBytes, &kBack);
}

CodUint32 gbkCharPos(const CodText* text, CodUint64 n)
{
    return mb::charPos<Walk>(text, n);
}

CodUint32 gbkCharPos2(const CodText* text, CodUint64 n)
{
    return mb::charPos2<Walk>(text, n);
}

CodResult gbkDeduplicate(const CodText* text, CodChar* buf, CodUint32* len)
{
    // The byte length is an upper bound for the number of distinct characters, as each takes at
    // least one byte.
    return mb::dedup<Classify>(text, buf, len, text->len >= kHashTreeSwitch, 2048, 24, text->len);
}

// Stricter than Walk: an ill-formed byte is an error, not a character of one byte.
CodResult gbkNextCharLengthb(const CodText* text, CodUint32 pos, CodInt32* length)
{
    const CodUint8* p = bytes(text);
    const CodUint8* end = p + text->len;
    if (pos < text->len && p[pos] < 0x80) {
        *length = 1;
        return 0;
    }
    if (pos < text->len && twoByteAt(p + pos, end)) {
        *length = 2;
        return 0;
    }
    // A lead byte in the last place could still be completed by more input, so it gets its own
    // code. In three bytes ending in 0xB0, pos 2 gives -11; the same byte followed by a space
    // gives -1. A pos equal to the length also gives -1.
    if (pos + 1 == text->len && isLead(p[pos])) {
        *length = -11;
        COD_RAISE(ERR_CMM_GBK_BUFFER_SMALL, "gbk character buffer is too small");
        return -1;
    }
    *length = -1;
    COD_RAISE(ERR_CMM_GBK_SEQUENCE_WRONG, "gbk sequence is wrong");
    return -1;
}

// Judged by the single byte at pos, so pos must be the start of a character: a trail byte such as
// 0x41 would measure as 1. A pos past the end gives 1.
void gbkGetDisplayWidth(const CodText* text, CodUint32 pos, CodUint32* width)
{
    *width = pos < text->len && bytes(text)[pos] >= 0x80 ? 2 : 1;
}

void gbkPosMove(CodText* text, CodTextPos* pos, CodUint32 n)
{
    mb::posMove<Walk>(text, pos, n);
}

// Fails on each call and leaves key untouched, so the caller must look at the result before using
// the key.
CodResult gbkGeneralCsNlssort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    (void)src;
    (void)key;
    (void)bufLen;
    return notImplemented();
}

CodResult gbkGeneralCiNlssort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    return gbkGeneralCsNlssort(src, key, bufLen);
}

CodResult gbkTranslate(const CodText* src, const CodText* pattern, const CodText* translation, CodText* out)
{
    // The pattern's length, not the source's, sets both the switch and the final size argument.
    return mb::translate<Classify>(src, pattern, translation, out, pattern->len >= kHashTreeSwitch, 2048, 40,
                                   pattern->len);
}

CodBool gbkSplit(const CodText* text, CodChar c, CodText* sub1, CodText* sub2)
{
    return utf8Split(text, c, sub1, sub2);
}

CodUint8 gbkCharBoundary(const CodChar* str, CodUint32 offset)
{
    (void)str;
    (void)offset;
    return 1;
}

CodUint32 gbkTrimInvalidChar(const CodChar* str, CodUint32 size)
{
    const auto* p = reinterpret_cast<const CodUint8*>(str);
    // The byte in front of the run is below 0x81 and so is no lead byte, which means the run opens
    // on a character boundary. For 0x61 0xB0 0xA1 0xB0 the run is 3, and the size drops from 4 to
    // 3.
    CodUint32 run = 0;
    while (run < size && p[size - 1 - run] >= 0x81) {
        run++;
    }
    // Lead and trail bytes above 0x80 pair up from the end of the run: an odd run ends in half
    // a character.
    return size - (run & 1);
}

void gbkLikeSetSubInfo(const CodText* pattern, LikeKmpInfo* kmpInfo)
{
    // Stored before the cutting, so it is in place when the same info reaches
    // codKmpWildcardSetNextArr.
    kmpInfo->envCharset = GBK;
    mb::likeSetSubInfo(pattern, kmpInfo, gbkNextCharLengthb);
}

CodInt64 gbkTextBackInFast(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth,
                           TextBackInFastAssist* assist, CodBool useByte)
{
    return mb::backInFast<Walk>(sub, text, startPos, nth, assist, useByte);
}

CodInt32 gbkToUni(const CodChar* start, const CodChar* end, CodWChar* wc)
{
    return cjk::gbkDecode(cjk::UniTable(gCodepageArray[CODEPAGE_GBK]), reinterpret_cast<const CodUint8*>(start),
                          reinterpret_cast<const CodUint8*>(end), wc);
}

// The caller provides room for two bytes in out; the return value says how many were written.
CodInt32 gbkFromUni(CodWChar wc, CodChar* out)
{
    if (wc < 0x80) {
        out[0] = static_cast<CodChar>(wc);
        return 1;
    }
    // Starts as true because the lookup is skipped above 0xFFFF: U+1F600 must come out as unmapped
    // and become "?".
    CodBool isNull = COD_TRUE;
    CodUint32 v = wc <= 0xFFFF ? oxiCodepageGetElementFromUni(CODEPAGE_GBK, wc, &isNull) : 0;
    if (isNull) {
        out[0] = '?';
        return 1;
    }
    out[0] = static_cast<CodChar>(v >> 8);
    out[1] = static_cast<CodChar>(v & 0xFF);
    return 2;
}

CodResult gbkBinMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    // No mapping function is given, so the key keeps the case of the source.
    return sortKeyCopy(src, key, bufLen, nullptr);
}

CodResult gbkGeneralCiMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    // Letters are folded to upper case here and to lower case in gbkToLowerCiMySqlSort. "a" yields
    // 0x41 in one and 0x61 in the other, so keys of the two kinds must not be compared with each
    // other.
    return sortKeyCopy(src, key, bufLen, gbkTextUpper);
}

CodResult gbkToLowerCiMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    return sortKeyCopy(src, key, bufLen, gbkTextLower);
}
