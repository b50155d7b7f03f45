/*
 * oxi_iso88591.cpp
 *    The ISO-8859-1 character set. Byte rules, positions, search, de-duplication and translation
 *    are those of ASCII; case and code points go through the ISO-8859-1 code page.
 */
#include "string/oxi_iso88591.h"

#include <algorithm>

#include "codepage/oxi_codepage.h"
#include "string/oxi_ascii.h"
#include "string/oxi_text_internal.h"

using namespace oxi::text;

namespace {

// Case element of a byte; the byte itself when the code page is missing or has no entry.
inline CodUint8 caseOf(CodUint8 b, bool upper)
{
    CodBool isNull = COD_FALSE;
    CodUint32 v = upper ? oxiCodepageGetElementToUpper(CODEPAGE_ISO88591, b, &isNull)
                        : oxiCodepageGetElementToLower(CODEPAGE_ISO88591, b, &isNull);
    return isNull ? b : static_cast<CodUint8>(v);
}

void mapCase(CodText* text, bool upper)
{
    // Without the code page caseOf would give back each byte unchanged, so the loop is skipped.
    // ASCII letters are not mapped either in that case, unlike in the GBK functions, which fold
    // them without a table.
    if (!isCodepageInit(CODEPAGE_ISO88591)) {
        return;
    }
    for (CodUint32 i = 0; i < text->len; i++) {
        // Works in place, one byte for one byte, so the length stays the same.
        text->str[i] = static_cast<CodChar>(caseOf(static_cast<CodUint8>(text->str[i]), upper));
    }
}

// Lower-case folded comparison over the common length, then the lengths (binary) or PAD SPACE.
CodInt32 foldCmp(const CodText* text1, const CodText* text2, bool padSpace)
{
    CodUint32 common = std::min(text1->len, text2->len);
    for (CodUint32 i = 0; i < common; i++) {
        // Both sides are folded to lower case, which also settles the order against signs: "_"
        // (0x5F) sorts before "A", as "A" is compared as 0x61.
        CodUint8 a = caseOf(bytes(text1)[i], false);
        CodUint8 b = caseOf(bytes(text2)[i], false);
        if (a != b) {
            return a < b ? -1 : 1;
        }
    }
    // Equal lengths with no difference found mean equal texts, whichever rule applies to the tail.
    if (text1->len == text2->len) {
        return 0;
    }
    if (!padSpace) {
        // Without padding the shorter text is the smaller, so "ab" comes before "ab ".
        return text1->len < text2->len ? -1 : 1;
    }
    // The common part is already known to be equal, so the helper is told where the tail begins.
    return padSpaceTail(text1, text2, common);
}

}  // namespace

void iso88591TrimLeft(CodText* text)
{
    asciiTrimLeft(text);
}

void iso88591TrimRight(CodText* text)
{
    asciiTrimRight(text);
}

void iso88591TrimCharLeft(CodText* text, CodChar c)
{
    asciiTrimCharLeft(text, c);
}

void iso88591TrimCharRight(CodText* text, CodChar c)
{
    asciiTrimCharRight(text, c);
}

void iso88591TextUpper(CodText* text)
{
    mapCase(text, true);
}

void iso88591TextLower(CodText* text)
{
    mapCase(text, false);
}

CodBool iso88591IsCaseFoldWord(const CodText* text)
{
    if (text->len == 0) {
        return COD_FALSE;
    }
    CodUint8 b = bytes(text)[0];
    // The first byte alone decides: it is a letter when its two cases differ. Without the code
    // page both calls return the byte itself, so the answer is false even for "a".
    return caseOf(b, true) != caseOf(b, false);
}

CodUint64 iso88591Length(const CodText* text)
{
    // Each character is one byte, so the byte length is the character count.
    return text->len;
}

void iso88591Substr(const CodText* text, CodUint64 pos, CodUint64 size, CodText* sub)
{
    asciiSubstr(text, pos, size, sub);
}

CodResult iso88591Substrb(const CodText* text, CodUint64 pos, CodUint64 size, CodText* dst)
{
    return asciiSubstrb(text, pos, size, dst);
}

CodInt32 iso88591BinaryCsCmp(const CodText* text1, const CodText* text2)
{
    return asciiBinaryCsCmp(text1, text2);
}

CodInt32 iso88591BinaryCiCmp(const CodText* text1, const CodText* text2)
{
    return foldCmp(text1, text2, false);
}

CodInt32 iso88591GeneralCiCmp(const CodText* text1, const CodText* text2)
{
    return foldCmp(text1, text2, true);
}

CodBool iso88591BinaryCsEqual(const CodText* text1, const CodText* text2)
{
    return asciiBinaryCsEqual(text1, text2);
}

CodBool iso88591BinaryCiEqual(const CodText* text1, const CodText* text2)
{
    // The length test makes "a" and "a " unequal and spares the folding. With equal lengths
    // foldCmp returns before its padding flag is looked at.
    return text1->len == text2->len && foldCmp(text1, text2, false) == 0;
}

CodBool iso88591GeneralCiEqual(const CodText* text1, const CodText* text2)
{
    // No length test here: under PAD SPACE texts of different lengths can be equal, such as "a"
    // and "a ".
    return foldCmp(text1, text2, true) == 0;
}

CodInt64 iso88591TextInText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                            CodUint64 nth, CodBool useByte)
{
    // nth is passed by value, so the caller's count is unaffected; the long-text form hands on the
    // caller's pointer.
    return asciiTextInText(stack, sub, text, startPos, nth, useByte);
}

CodInt64 iso88591TextInLongText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                                CodUint64* nth, CodBool useByte)
{
    return asciiTextInLongText(stack, sub, text, startPos, nth, useByte);
}

CodInt64 iso88591TextBackIn(const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth)
{
    return asciiTextBackIn(sub, text, startPos, nth);
}

CodResult iso88591Deduplicate(const CodText* text, CodChar* buf, CodUint32* len)
{
    return asciiDeduplicate(text, buf, len);
}

CodResult iso88591Translate(const CodText* src, const CodText* pattern, const CodText* translation, CodText* out)
{
    return asciiTranslate(src, pattern, translation, out);
}

CodBool ios88591Split(const CodText* text, CodChar c, CodText* sub1, CodText* sub2)
{
    return asciiSplit(text, c, sub1, sub2);
}

CodResult iso88591GeneralCsNlssort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    (void)src;
    (void)key;
    (void)bufLen;
    // Nothing is written to key before the failure, and the case-insensitive form ends here as
    // well.
    COD_RAISE(ERR_CMM_NOT_IMPLEMENTED, "feature \"%s\" has not been implemented yet",
              "using nlssort under ISO88591 charset");
    return -1;
}

CodResult iso88591GeneralCiNlssort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    return iso88591GeneralCsNlssort(src, key, bufLen);
}

CodInt32 iso88591ToUni(const CodChar* start, const CodChar* end, CodWChar* wc)
{
    // With no input left the code point is set to 0 and -1 is returned, so a caller can tell this
    // from a real zero byte, which returns 1.
    if (start >= end) {
        *wc = 0;
        return -1;
    }
    CodUint8 b = static_cast<CodUint8>(*start);
    // ASCII needs no table, so these bytes convert even when the code page is not loaded.
    if (b < 0x80) {
        *wc = b;
        return 1;
    }
    // A byte from 0x80 without an entry becomes "?" and still counts as one byte read, so a
    // conversion loop goes on past it.
    CodBool isNull = COD_FALSE;
    CodUint32 cp = oxiCodepageGetElementToUni(CODEPAGE_ISO88591, b, &isNull);
    *wc = isNull ? '?' : cp;
    return 1;
}

CodInt32 iso88591FromUni(CodWChar wc, CodChar* out)
{
    if (wc < 0x80) {
        out[0] = static_cast<CodChar>(wc);
        return 1;
    }
    // True from the start, since code points above 0xFFFF are not looked up and must be seen as
    // unmapped.
    CodBool isNull = COD_TRUE;
    CodUint32 b = wc <= 0xFFFF ? oxiCodepageGetElementFromUni(CODEPAGE_ISO88591, wc, &isNull) : 0;
    // A code point without a mapping also takes one byte, so out needs room for just one byte in
    // each case.
    out[0] = isNull ? '?' : static_cast<CodChar>(b);
    return 1;
}

CodResult iso88591GeneralCiMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    // The key is made from upper-case text, whereas iso88591ToLowerMySqlSort uses lower case. The
    // two order "_" (0x5F) differently against letters: after "A" (0x41) here, before "a" (0x61)
    // there.
    return sortKeyCopy(src, key, bufLen, iso88591TextUpper);
}

CodResult iso88591ToLowerMySqlSort(const CodText* src, CodText* key, CodUint32 bufLen)
{
    return sortKeyCopy(src, key, bufLen, iso88591TextLower);
}
