/*
 * oxi_gb18030.cpp
 *    The GB18030 character set: character rules and index formulas, the four-byte arithmetic of
 *    the supplementary planes, Unicode through the GB18030 code page, case-insensitive comparison,
 *    substrings with blanking, search, de-duplication, translation and sort keys.
 */
#include "string/oxi_gb18030.h"

#include <algorithm>
#include <cstring>

#include "codepage/oxi_codepage.h"
#include "error/oxi_oxs_errors.h"
#include "string/oxi_charset.h"
#include "string/oxi_cjk_internal.h"
#include "string/oxi_gbk.h"
#include "string/oxi_mb_text_internal.h"
#include "string/oxi_text_internal.h"
#include "string/oxi_utf16.h"
#include "string/oxi_utf8.h"

using namespace oxi::text;

namespace {

// Marks a character or code point that has no index; check for it before handing an index to a
// code-page lookup.
constexpr CodUint32 kNone = cjk::kNoIndex;
// Unique indexes run without gaps: one-byte characters keep their value below 128, the 126 leads
// times 190 trails of the two-byte form fill the next 23940, so four-byte characters start at 128
// + 23940 = 24068.
constexpr CodUint32 kUniqueFourByteBase = 24068;

using cjk::fourByteOffset;
using cjk::isDigit;
using cjk::isLead;
using cjk::isTrail;
using cjk::twoByteIndex;

inline CodInt32 charLen(const CodUint8* p, const CodUint8* end)
{
    return cjk::gb18030CharLen(p, end);
}

// The step policy for the shared mb:: templates. An ill-formed or truncated start counts as one
// byte, so a step is at least 1 and a walk over damaged text still ends.
struct Walk {
    static CodUint32 step(const CodUint8* p, const CodUint8* end)
    {
        CodInt32 n = charLen(p, end);
        return n > 0 ? static_cast<CodUint32>(n) : 1;
    }
};

// The policy for de-duplication and translation, which need an identity for each character and not
// just its length. On an ill-formed start it returns -1 and leaves code and small unset, so
// callers must test the result first.
struct Classify {
    static CodInt32 classify(const CodUint8* p, const CodUint8* end, CodUint32* code, bool* small)
    {
        CodInt32 n = charLen(p, end);
        if (n <= 0) {
            return -1;
        }
        *small = n == 1;
        *code = gb18030GetUniqueIndex(reinterpret_cast<const CodChar*>(p), static_cast<CodUint32>(n));
        return n;
    }
};

// A start that more bytes could complete: a lone byte from 0x80, a lead and a digit, a lead, a
// digit and a third byte.
inline bool cutAtEnd(const CodUint8* p, CodUint32 left)
{
    // The longest form has four bytes, so an ill-formed start with four or more bytes left is
    // damaged rather than cut. With 81 30 left the answer is true; with 81 30 61 it is false,
    // since 61 cannot be a third byte.
    switch (left) {
        case 1:
            return p[0] >= 0x80;
        case 2:
            return isLead(p[0]) && isDigit(p[1]);
        case 3:
            return isLead(p[0]) && isDigit(p[1]) && isLead(p[2]);
        default:
            return false;
    }
}

// Maps in place and keeps the length. The walk must go by character because a trail byte can have
// the value of an ASCII letter: in 81 41 the 41 belongs to the character and must not become 61.
void caseMap(CodText* text, bool upper)
{
    CodUint8* p = reinterpret_cast<CodUint8*>(text->str);
    const CodUint8* end = p + text->len;
    for (CodUint32 i = 0; i < text->len;) {
        CodUint32 n = Walk::step(p + i, end);
        if (n == 1) {
            p[i] = upper ? asciiToUpper(p[i]) : asciiToLower(p[i]);
        }
        i += n;
    }
}

// The lower-case entry at the character's code-page index, else its bytes big-endian.
CodUint32 lowerValue(const CodUint8* p, CodInt32 n)
{
    // One-byte characters get kNone here, so their value is the byte itself. Without a table entry
    // the bytes B0 A1 give 0xB0A1 and 81 30 81 30 give 0x81308130, which places two-byte
    // characters below four-byte ones.
    CodUint32 index = gb18030GetCodepageIndex(reinterpret_cast<const CodChar*>(p), static_cast<CodUint32>(n));
    if (index != kNone) {
        CodBool isNull = COD_TRUE;  // stays set when the code page is not loaded
        CodUint32 v = oxiCodepageGetElementToLower(CODEPAGE_GB18030, index, &isNull);
        if (!isNull) {
            return v;
        }
    }
    CodUint32 v = 0;
    for (CodInt32 k = 0; k < n; k++) {
        v = (v << 8) | p[k];
    }
    return v;
}

// The character walk of the case-insensitive comparisons; pad compares the longer text's excess
// under PAD SPACE, otherwise the text that ends first is the smaller. Both texts are walked whole:
// a byte limit would cut the characters of unequal lengths that fold together (Ā and ā).
CodInt32 ciCmp(const CodText* text1, const CodText* text2, bool pad)
{
    // Without the code page its case table is empty and only ASCII letters would fold.
    if (CodInt32 r = 0; !isCodepageInit(CODEPAGE_GB18030) && ciCmpWithoutCodePage(text1, text2, GB18030, pad, &r)) {
        return r;
    }
    const CodUint8* a = bytes(text1);
    const CodUint8* b = bytes(text2);
    const CodUint8* ea = a + text1->len;
    const CodUint8* eb = b + text2->len;
    while (a < ea && b < eb) {
        // Folding two ASCII bytes directly spares the code-page lookup. It is also where ASCII
        // letters get folded, since lowerValue returns a one-byte character unfolded.
        if (*a < 0x80 && *b < 0x80) {
            CodUint8 ca = asciiToLower(*a);
            CodUint8 cb = asciiToLower(*b);
            if (ca != cb) {
                return ca < cb ? -1 : 1;
            }
            a++;
            b++;
            continue;
        }
        CodInt32 na = charLen(a, ea);
        CodInt32 nb = charLen(b, eb);
        // Once either side is ill-formed there are no characters left to pair, so the rest is
        // compared as raw bytes over the shorter remainder. If those agree, at least one text has
        // ended and the length rules below decide.
        if (na <= 0 || nb <= 0) {
            CodUint32 m = static_cast<CodUint32>(std::min(ea - a, eb - b));
            int r = sign(memcmp(a, b, m));
            if (r != 0) {
                return r;
            }
            a += m;
            b += m;
            break;
        }
        CodUint32 va = lowerValue(a, na);
        CodUint32 vb = lowerValue(b, nb);
        if (va != vb) {
            return va < vb ? -1 : 1;
        }
        a += na;
        b += nb;
    }
    if (a >= ea && b >= eb) {
        return 0;
    }
    if (!pad) {
        return a >= ea ? -1 : 1;
    }
    // The excess is judged from the side of the longer text, so the sign is turned when that is
    // text2.
    return a >= ea ? -padSpaceExcess(b, static_cast<CodUint32>(eb - b))
                   : padSpaceExcess(a, static_cast<CodUint32>(ea - a));
}

bool headCi(const CodUint8* t, const CodUint8* s, CodUint32 len)
{
    return mb::sameBytesCi<Walk>(t, s, len);
}

// Binds the exact byte comparison to the backward scan, which makes kBack fit for case-sensitive
// searches only.
CodInt64 plainBackIn(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth)
{
    return mb::plainBackward<Walk>(sub, text, startPos, nth, mb::sameBytes);
}

// A length of 0 means start has reached end; before that the length is at least 1, even on an
// ill-formed byte.
void fastNextChar(const CodChar* start, const CodChar* end, CodUint32* length)
{
    const auto* p = reinterpret_cast<const CodUint8*>(start);
    const auto* e = reinterpret_cast<const CodUint8*>(end);
    *length = p < e ? Walk::step(p, e) : 0;
}

const TextBackInFastCBSet kBack = {plainBackIn, fastNextChar, gb18030Length, gb18030CharPos};

// Key characters: an ill-formed byte adds nothing and is skipped.
int keyChar(const CodUint8* p, const CodUint8* end, CodWChar* wc, CodUint32* n)
{
    CodInt32 r = gb18030ToUni(reinterpret_cast<const CodChar*>(p), reinterpret_cast<const CodChar*>(end), wc);
    if (r <= 0) {
        *n = 1;
        return 0;
    }
    *n = static_cast<CodUint32>(r);
    return 1;
}

CodResult notImplemented()
{
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet",
              "using nlssort under GB18030 charset");
    return -1;
}

}  // namespace

// A positive result is the character's length in bytes; zero or a negative value means there is no
// whole, well-formed character at start.
CodInt32 isGb18030Char(const CodChar* start, const CodChar* end)
{
    return charLen(reinterpret_cast<const CodUint8*>(start), reinterpret_cast<const CodUint8*>(end));
}

// Checks the bytes against the form that length names and gives kNone for one-byte characters,
// other lengths and ill-formed bytes. The length test comes first in each condition, so no byte
// beyond length is read.
CodUint32 gb18030GetCodepageIndex(const CodChar* str, CodUint32 length)
{
    const auto* p = reinterpret_cast<const CodUint8*>(str);
    bool two = length == 2 && isLead(p[0]) && isTrail(p[1]);
    bool four = length == 4 && isLead(p[0]) && isDigit(p[1]) && isLead(p[2]) && isDigit(p[3]);
    return two || four ? cjk::gb18030Index(p, static_cast<CodInt32>(length)) : kNone;
}

// Numbers the Basic Multilingual Plane without ASCII and the surrogates, leaving no hole: 0x80
// gives 0, 0xD7FF gives 55167 and 0xE000 gives 57344 - 2176 = 55168. The 2176 is the 128 ASCII
// values plus the 2048 surrogates. Supplementary code points get kNone because their bytes are
// computed, not looked up.
CodUint32 uniGetCpIndexInGb18030(CodWChar wc)
{
    if (wc < 0x80) {
        return kNone;
    }
    if (wc < 0xD800) {
        return wc - 128;
    }
    if (wc >= 0xE000 && wc <= 0xFFFF) {
        return wc - 2176;
    }
    return kNone;
}

// Unlike gb18030GetCodepageIndex this covers one-byte characters and does not check the bytes, so
// the caller must have validated them, as Classify does through charLen. The sequence 81 30 81 30
// is the first of its form and gives 24068.
CodUint32 gb18030GetUniqueIndex(const CodChar* str, CodUint32 length)
{
    const auto* p = reinterpret_cast<const CodUint8*>(str);
    switch (length) {
        case 1:
            return p[0];
        case 2:
            return twoByteIndex(p) + 128;
        case 4:
            return fourByteOffset(p, 0x81) + kUniqueFourByteBase;
        default:
            return kNone;
    }
}

// For a code point up to 0xFFFF without a mapping the answer is 1, the length of the question mark
// that gb18030FromUni writes in its place. Keep the two in step, or a buffer sized by one will not
// fit the other.
CodInt8 gb18030GetCharLen(CodWChar wc)
{
    if (wc < 0x80) {
        return 1;
    }
    if (wc > 0xFFFF) {
        return 4;
    }
    CodUint32 index = uniGetCpIndexInGb18030(wc);
    // Starts set so that a skipped lookup, as for a surrogate, counts as unmapped.
    CodBool isNull = COD_TRUE;
    CodUint32 v = index != kNone ? oxiCodepageGetElementFromUni(CODEPAGE_GB18030, index, &isNull) : 0;
    if (isNull || v < 0x100) {
        return 1;
    }
    // The entry holds the character's bytes as one big-endian number, so its size tells the
    // length: 0xB0A1 is two bytes, 0x81308130 is four.
    return v > 0xFFFF ? 4 : 2;
}

void gb18030TextUpper(CodText* text)
{
    caseMap(text, true);
}

void gb18030TextLower(CodText* text)
{
    caseMap(text, false);
}

// Looks at the first character only. The step must be 1 before the letter table is asked, so that
// the lead of a longer character is not taken for a letter.
CodBool gb18030IsCaseFoldWord(const CodText* text)
{
    if (text->len == 0) {
        return COD_FALSE;
    }
    const CodUint8* p = bytes(text);
    return Walk::step(p, p + text->len) == 1 && gAlphabetChars[p[0]];
}

void gb18030Substr(const CodText* text, CodUint64 pos, CodUint64 size, CodText* sub)
{
    mb::substr<Walk>(text, pos, size, sub, true);
}

// Cuts by bytes from a zero-based pos and keeps the byte count: halves of characters at either
// edge become spaces instead of being dropped. For 61 B0 A1 62 with pos 2 and size 2 the copy is
// A1 62 and the result is a space and 62. dst needs room for the smaller of size and the bytes
// after pos, and must not overlap src, which is read again after the copy.
CodResult gb18030Substrb(const CodText* src, CodUint64 pos, CodUint64 size, CodText* dst)
{
    if (pos >= src->len) {
        dst->len = 0;
        return 0;
    }
    CodUint32 start = static_cast<CodUint32>(pos);
    CodUint32 n = static_cast<CodUint32>(std::min<CodUint64>(src->len - pos, size));
    if (n == 0) {
        // An empty destination may have no buffer at all.
        dst->len = 0;
        return 0;
    }
    memcpy(dst->str, src->str + start, n);
    dst->len = n;
    // The character that pos cuts: its bytes inside the copy become spaces.
    CodUint32 whole = gb18030TrimInvalidChar(src->str, start);
    if (whole < start) {
        const CodUint8* p = bytes(src);
        // The length is taken from the full source, since the prefix holds only part of the
        // character. If the source shows the start to be ill-formed, the step is 1, charEnd does
        // not pass start and nothing is blanked.
        CodUint32 charEnd = whole + Walk::step(p + whole, p + src->len);
        // The second bound matters when the copy ends inside the same character: bytes 1 and 2 of
        // a four-byte character give two spaces.
        for (CodUint32 k = start; k < charEnd && k - start < n; k++) {
            dst->str[k - start] = ' ';
        }
    }
    // This must follow the blanking of the head. The walk starts at the first copied byte, and a
    // leftover A1 before 62 would be read as a two-byte character and put the rest out of step.
    for (CodUint32 k = gb18030TrimInvalidChar(dst->str, n); k < n; k++) {
        dst->str[k] = ' ';
    }
    return 0;
}

CodUint64 gb18030Length(const CodText* text)
{
    return mb::count<Walk>(bytes(text), text->len);
}

CodInt32 gb18030BinaryCsCmp(const CodText* text1, const CodText* text2)
{
    return utf8BinaryCsCmp(text1, text2);
}

// No padding: when one text is a prefix of the other, the shorter is the smaller, even if the
// excess is only spaces.
CodInt32 gb18030BinaryCiCmp(const CodText* text1, const CodText* text2)
{
    return ciCmp(text1, text2, false);
}

CodInt32 gb18030GeneralCiCmp(const CodText* text1, const CodText* text2)
{
    return ciCmp(text1, text2, true);
}

CodBool gb18030BinaryCsEqual(const CodText* text1, const CodText* text2)
{
    return utf8BinaryCsEqual(text1, text2);
}

CodBool gb18030BinaryCiEqual(const CodText* text1, const CodText* text2)
{
    return text1->len == text2->len && gb18030BinaryCiCmp(text1, text2) == 0;
}

// There can be no shortcut on unequal lengths here, because trailing spaces and case pairs of
// different byte lengths may still compare equal.
CodBool gb18030GeneralCiEqual(const CodText* text1, const CodText* text2)
{
    return gb18030GeneralCiCmp(text1, text2) == 0;
}

// nth is a copy, so whatever the search writes to it is lost to the caller; gb18030TextInLongText
// passes on the caller's own counter instead.
CodInt64 gb18030TextInText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64 nth,
                           CodBool useByte)
{
    return mb::search<Walk>(stack, sub, text, startPos, &nth, useByte, mb::sameBytes, &kBack);
}

CodInt64 gb18030TextInTextCi(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                             CodUint64 nth, CodBool useByte)
{
    // The table search folds every byte; the plain scan folds one-byte characters only.
    (void)stack;
    // kBack stays out as well: its scan compares exact bytes and would miss matches that differ in
    // case.
    return mb::search<Walk>(nullptr, sub, text, startPos, &nth, useByte, headCi, nullptr);
}

CodInt64 gb18030TextInTextKmp(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth,
                              CodBool useByte)
{
    return mb::kmpIn<Walk>(sub, text, startPos, nth, useByte);
}

CodUint32 gb18030KmpGetFirstSubPos(const CodText* text, const CodText* sub, const CodUint8* nextArr,
                                   const TextCharInfo* charInfo)
{
    return mb::kmpFirstSubPos<Walk>(text, sub, nextArr, charInfo);
}

CodInt64 gb18030TextInLongText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                               CodUint64* nth, CodBool useByte)
{
    return mb::search<Walk>(stack, sub, text, startPos, nth, useByte, mb::sameBytes, &kBack);
}

CodUint32 gb18030CharPos(const CodText* text, CodUint64 n)
{
    return mb::charPos<Walk>(text, n);
}

CodUint32 gb18030CharPos2(const CodText* text, CodUint64 n)
{
    return mb::charPos2<Walk>(text, n);
}

CodResult gb18030Deduplicate(const CodText* text, CodChar* buf, CodUint32* len)
{
    return mb::dedup<Classify>(text, buf, len, text->len >= kHashTreeSwitch, 12128, 24, text->len);
}

// Strict where Walk is lenient: an ill-formed or incomplete character raises an error instead of
// counting as one byte. length is written on failure too and then holds the negative or zero code,
// so test the result before using it.
CodResult gb18030NextCharLengthb(const CodText* text, CodUint32 pos, CodInt32* length)
{
    const CodUint8* p = bytes(text);
    // A pos beyond the text must not reach charLen, which would get a start behind its end. The
    // code given instead is not -1, so it is reported as a buffer that is too small.
    CodInt32 r = pos <= text->len ? charLen(p + pos, p + text->len) : -11;
    *length = r;
    if (r > 0) {
        return 0;
    }
    if (r == -1) {
        COD_RAISE(ERR_OXS_EXEC_GB18030_SEQUENCE_WRONG, "gb18030 sequence is wrong");
    } else {
        COD_RAISE(ERR_OXS_EXEC_GB18030_BUFFER_SMALL, "gb18030 character buffer is too small");
    }
    return -1;
}

// The width is 1 unless a well-formed character of two or four bytes converts to UTF-16, whose
// width rules then decide.
void gb18030GetDisplayWidth(const CodText* text, CodUint32 pos, CodUint32* width)
{
    *width = 1;
    const CodUint8* p = bytes(text);
    if (pos >= text->len || p[pos] < 0x80) {
        return;  // ASCII is one column, as its UTF-16 form would say
    }
    CodInt32 n = charLen(p + pos, p + text->len);
    if (n <= 0) {
        return;
    }
    CodText ch = {text->str + pos, static_cast<CodUint32>(n), 0};
    // One character takes at most four bytes in UTF-16, a surrogate pair, so this has room to
    // spare.
    CodChar wide[8];
    CodUint32 wideLen = 0;
    if (codTextConvert(&ch, UTF16, wide, sizeof(wide), &wideLen, GB18030) != 0) {
        // The function cannot report failure, so the error raised by the conversion is cleared;
        // otherwise it would stay pending after a call that did give a width.
        codCleanCurError();
        return;
    }
    CodText w = {wide, wideLen, 0};
    utf16GetDisplayWidth(&w, 0, width);
}

void gb18030PosMove(CodText* text, CodTextPos* pos, CodUint32 n)
{
    mb::posMove<Walk>(text, pos, n);
}

CodResult gb18030GeneralCsNlssort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    (void)src;
    (void)key;
    (void)bufLen;
    return notImplemented();
}

CodResult gb18030GeneralCiNlssort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    return gb18030GeneralCsNlssort(src, key, bufLen);
}

// keyChar hands the characters over as Unicode code points, so the key builder itself needs no
// knowledge of GB18030 byte forms.
CodResult gb18030PinyinCsNlssort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    return mb::pinyinCsKey(src, key, bufLen, keyChar);
}

CodResult gb18030PinyinCiNlssort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    return mb::pinyinCiKey(src, key, bufLen, keyChar);
}

CodResult gb18030Translate(const CodText* src, const CodText* pattern, const CodText* translation, CodText* out)
{
    // The table choice and its size follow the pattern, whose characters are the ones looked up,
    // and not the length of src.
    return mb::translate<Classify>(src, pattern, translation, out, pattern->len >= kHashTreeSwitch, 2048, 40,
                                   pattern->len);
}

CodUint8 gb18030CharBoundary(const CodChar* str, CodUint32 offset)
{
    (void)str;
    (void)offset;
    return 1;
}

// Returns the length of the prefix without a character cut off at its end: 61 B0 A1 81 30 gives 3,
// and a size of 0 gives 0. Only an incomplete end is left out; ill-formed bytes earlier in the
// text are stepped over one at a time and stay in the count.
CodUint32 gb18030TrimInvalidChar(const CodChar* str, CodUint32 size)
{
    // Two- and four-byte forms share their leads and a four-byte form holds digits: only a walk
    // from the start tells where the last character begins.
    const auto* p = reinterpret_cast<const CodUint8*>(str);
    const CodUint8* end = p + size;
    CodUint32 whole = 0;
    for (CodUint32 i = 0; i < size;) {
        CodInt32 n = charLen(p + i, end);
        if (n <= 0 && cutAtEnd(p + i, size - i)) {
            break;
        }
        i += n > 0 ? static_cast<CodUint32>(n) : 1;
        whole = i;
    }
    return whole;
}

// The pattern is measured with gb18030NextCharLengthb, which raises an error at an ill-formed byte
// where the Walk searches step over it.
void gb18030LikeSetSubInfo(const CodText* pattern, LikeKmpInfo* kmpInfo)
{
    kmpInfo->envCharset = GB18030;
    mb::likeSetSubInfo(pattern, kmpInfo, gb18030NextCharLengthb);
}

CodInt64 gb18030TextBackInFast(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth,
                               TextBackInFastAssist* assist, CodBool useByte)
{
    return mb::backInFast<Walk>(sub, text, startPos, nth, assist, useByte);
}

// The code-page slot is read at each call, so a page loaded later takes effect without further
// setup. A positive result is the number of bytes consumed, which keyChar relies on to advance.
CodInt32 gb18030ToUni(const CodChar* start, const CodChar* end, CodWChar* wc)
{
    return cjk::gb18030Decode(cjk::UniTable(gCodepageArray[CODEPAGE_GB18030]), reinterpret_cast<const CodUint8*>(start),
                              reinterpret_cast<const CodUint8*>(end), wc);
}

// out needs room for four bytes and gets no terminator. Surrogates, values above 0x10FFFF and code
// points without a mapping become a question mark, so the result is at least 1.
CodInt32 gb18030FromUni(CodWChar wc, CodChar* out)
{
    auto* o = reinterpret_cast<CodUint8*>(out);
    if (wc < 0x80) {
        o[0] = static_cast<CodUint8>(wc);
        return 1;
    }
    if (wc > 0xFFFF) {
        if (wc > 0x10FFFF) {
            o[0] = '?';
            return 1;
        }
        // The supplementary planes map in straight order from 90 30 81 30. The last three bytes
        // have 10, 126 and 10 values, hence the weights 12600, 1260 and 10. For 0x1F600, q is
        // 62976, which splits into 4, 9, 123 and 6 and gives 94 39 FC 36.
        CodUint32 q = wc - 0x10000;
        o[0] = static_cast<CodUint8>(q / 12600 + 0x90);
        o[1] = static_cast<CodUint8>(q % 12600 / 1260 + 0x30);
        o[2] = static_cast<CodUint8>(q % 1260 / 10 + 0x81);
        o[3] = static_cast<CodUint8>(q % 10 + 0x30);
        return 4;
    }
    CodUint32 index = uniGetCpIndexInGb18030(wc);
    CodBool isNull = COD_TRUE;
    CodUint32 v = index != kNone ? oxiCodepageGetElementFromUni(CODEPAGE_GB18030, index, &isNull) : 0;
    // A zero entry counts as unmapped too; the real NUL has already left through the ASCII branch.
    if (isNull || v == 0) {
        o[0] = '?';
        return 1;
    }
    CodInt32 n = v < 0x100 ? 1 : (v > 0xFFFF ? 4 : 2);
    // Writes the high byte first: 0xB0A1 becomes B0, then A1.
    for (CodInt32 k = 0; k < n; k++) {
        o[k] = static_cast<CodUint8>(v >> (8 * (n - 1 - k)));
    }
    return n;
}

CodResult gb18030BinMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    return sortKeyCopy(src, key, bufLen, nullptr);
}

CodResult gb18030GeneralCiMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    return sortKeyCopy(src, key, bufLen, gb18030TextUpper);
}

// Folding to lower instead of upper case changes the order around the signs between the two
// alphabets: the underscore, 5F, sorts before the letters here but after them in
// gb18030GeneralCiMySqlSort.
CodResult gb18030ToLowerCiMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    return sortKeyCopy(src, key, bufLen, gb18030TextLower);
}
