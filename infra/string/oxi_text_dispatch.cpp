/*
 * oxi_text_dispatch.cpp
 *    The dispatching wrappers: every text operation of the library by character set through the
 *    collation registry, with the rules common to all sets (argument checks, the choice of KMP,
 *    the fallbacks and the case mapping without a code page).
 */
#include "string/oxi_collation.h"
#include "string/oxi_collation_internal.h"

#include <wctype.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "codepage/oxi_codepage.h"
#include "lock/oxi_spinlock.h"
#include "memory/oxi_allocator.h"
#include "string/oxi_ascii.h"
#include "string/oxi_charset.h"
#include "string/oxi_cjk_internal.h"
#include "string/oxi_gb18030.h"
#include "string/oxi_gbk.h"
#include "string/oxi_iso88591.h"
#include "string/oxi_text_internal.h"
#include "string/oxi_utf16.h"
#include "string/oxi_utf8.h"

using namespace oxi::text;
namespace cjk = oxi::text::cjk;

namespace {

// ---- the C library's locale for case mapping without a code page ----

SpinLock gLocaleLock = 0;
// Set only after gCaseLocale has been written, so a reader that loads true with acquire order also
// sees the finished pointer without taking gLocaleLock.
std::atomic<CodBool> gIsLocaleSet{COD_FALSE};
// Written once, under gLocaleLock, and kept from then on; nothing here frees it. It stays null
// when no locale object could be made, so users test it before calling towupper_l or towlower_l.
locale_t gCaseLocale = nullptr;

// Case mapping of UTF-16 text; the C library maps code points below 0x10000.
void walkCaseMap(CodText* text, bool upper)
{
    // Fetched once, before the loop, so that the one-time setup check is not repeated for each
    // character.
    locale_t loc = caseLocale();
    // The text is rewritten in place with two byte offsets: i reads and o writes. No step writes
    // more bytes than it reads, so o never passes i and unread input is never overwritten.
    CodChar* p = text->str;
    const CodChar* end = text->str + text->len;
    CodUint32 i = 0;
    CodUint32 o = 0;
    while (i < text->len) {
        CodWChar wc;
        CodInt32 n = utf16ToUni(p + i, end, &wc);
        if (n <= 0) {
            // An ill-formed unit is kept whole: stepping one byte would read the units that
            // follow across their boundaries and case-map halves of two characters.
            CodUint32 keep = std::min<CodUint32>(2, text->len - i);
            // The kept part is 2 bytes, or 1 when a single odd byte is left at the end. memmove is
            // needed because source and target overlap once o has fallen behind i by less than the
            // copied length.
            memmove(p + o, p + i, keep);
            o += keep;
            i += keep;
            continue;
        }
        CodWChar mapped = wc;
        // With no locale, or from 0x10000 up, mapped stays equal to wc and the character is copied
        // as it stands.
        if (wc < 0x10000 && loc != nullptr) {
            mapped = upper ? towupper_l(static_cast<wint_t>(wc), loc) : towlower_l(static_cast<wint_t>(wc), loc);
        }
        CodChar tmp[8];
        // A width of 0 stands for "nothing to encode": an unchanged character takes the copying
        // branch below, which keeps its original bytes.
        CodInt32 w = mapped == wc ? 0 : utf16FromUni(mapped, tmp);
        // A mapped form is used only if it fits in the bytes just read. If a 2-byte character
        // mapped to one that needs 4 bytes, the original would be kept, since writing 4 would
        // overwrite the next character before it is read.
        if (w > 0 && w <= n) {
            memcpy(p + o, tmp, static_cast<size_t>(w));
            o += static_cast<CodUint32>(w);
        } else {
            memmove(p + o, p + i, static_cast<size_t>(n));
            o += static_cast<CodUint32>(n);
        }
        i += static_cast<CodUint32>(n);
    }
    // The length can shrink, when a 4-byte character maps to a 2-byte one, but it cannot grow, so
    // the caller's buffer is always large enough.
    text->len = o;
}

// Common path of the four forward searches. nth is always a pointer here, but only the long forms
// pass the caller's own variable; the others pass the address of their by-value parameter, so
// whatever is written there is lost on return.
CodInt64 searchDispatch(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64* nth,
                        CodUint16 charset, bool useByte, bool isLong)
{
    // An empty or too long sub cannot match, and the long form reports zero occurrences seen. The
    // test also has to come before the division by sub->len below.
    if (sub->len == 0 || sub->len > text->len) {
        if (isLong) {
            *nth = 0;
        }
        return -1;
    }
    const CodCollation* c = cellOf(charset);
    if (c == nullptr) {
        return -1;
    }
    // KMP is chosen for a forward search with a short sub and a text of at least six times its
    // length, by integer division: 60 / 10 is 6 and qualifies, 59 / 10 is 5 and does not. ASCII
    // and ISO88591 always go on to their own search slots, as does a set that has no KMP slot.
    bool kmp = startPos >= 0 && text->len / sub->len > 5 && sub->len < 255 && charset != ASCII &&
               charset != ISO88591 && c->kmpIn != nullptr;
    if (kmp) {
        return c->kmpIn(sub, text, startPos, nth, useByte);
    }
    // The long slot takes nth as a pointer and can hand a count back, while the plain slot below
    // takes the occurrence by value.
    if (isLong) {
        return c->inLong != nullptr ? c->inLong(stack, sub, text, startPos, nth, useByte) : -1;
    }
    return c->in != nullptr ? c->in(stack, sub, text, startPos, *nth, useByte) : -1;
}

// Common path of the two backward searches. The fast search needs both the caller's assist
// structure and a slot in the collation; if either is missing, the ordinary long search is called
// with the same arguments.
CodInt64 backwardDispatch(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                          CodUint64* nth, TextBackInFastAssist* assist, CodUint16 charset, bool useByte)
{
    const CodCollation* c = cellOf(charset);
    if (c == nullptr) {
        return -1;
    }
    if (assist == nullptr || c->backwardInLongFast == nullptr) {
        return c->inLong != nullptr ? c->inLong(stack, sub, text, startPos, nth, useByte) : -1;
    }
    if (sub->len == 0 || sub->len > text->len) {
        *nth = 0;
        return -1;
    }
    if (text->len == 0) {
        if (assist->bufSize > 0) {
            assist->buf[0] = 0;
        }
    } else {
        // The assist is filled from this text, with the set's own character-length function,
        // before the fast search is given both. Since it belongs to one text, it is filled again
        // on each call.
        codFetchTextBackwardInfo(text, c->nextCharLengthB, assist);
    }
    return c->backwardInLongFast(sub, text, startPos, nth, assist, useByte);
}

}  // namespace

namespace oxi::text {

// Double-checked creation: after the first call, only one atomic load is paid. The result is
// shared by all threads and callers must not free it.
locale_t caseLocale()
{
    // The acquire load pairs with the release store below; with a relaxed load a thread could see
    // the flag set and still read an old gCaseLocale.
    if (!gIsLocaleSet.load(std::memory_order_acquire)) {
        spinLock(&gLocaleLock, SPINLOCK_OTHERS);
        // Checked again under the lock, because another thread may have finished the setup while
        // this one was waiting; without it a second locale would be made and the first one leaked.
        // Relaxed order is enough, as the lock already orders the accesses.
        if (!gIsLocaleSet.load(std::memory_order_relaxed)) {
            // A locale object of our own: the process-wide locale is the application's.
            locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
            // If the first locale cannot be made, the "C" locale is tried. Should that fail too,
            // null is stored and the flag is still set, so later calls do not try again.
            if (loc == static_cast<locale_t>(nullptr)) {
                loc = newlocale(LC_CTYPE_MASK, "C", static_cast<locale_t>(nullptr));
            }
            // The pointer must be stored before the flag, as the unlocked path above trusts the
            // flag alone.
            gCaseLocale = loc;
            gIsLocaleSet.store(COD_TRUE, std::memory_order_release);
        }
        spinUnlock(&gLocaleLock);
    }
    return gCaseLocale;
}

}  // namespace oxi::text

// ---- wrappers ----

void codTextTrimLeft(CodText* text, CodUint16 charset)
{
    // A set that has no slot for an operation leaves the text untouched, and the caller is not
    // told; the other trims follow the same rule.
    if (auto f = slotOf<&CodCollation::trimLeft>(charset)) {
        f(text);
    }
}

void codTextTrimRight(CodText* text, CodUint16 charset)
{
    if (auto f = slotOf<&CodCollation::trimRight>(charset)) {
        f(text);
    }
}

void codTextTrim(CodText* text, CodUint16 charset)
{
    codTextTrimLeft(text, charset);
    // The right trim works on the text as the left trim has left it, through the same CodText.
    codTextTrimRight(text, charset);
}

void codTextTrimCharLeft(CodText* text, CodChar c, CodUint16 charset)
{
    if (auto f = slotOf<&CodCollation::trimCharLeft>(charset)) {
        f(text, c);
    }
}

void codTextTrimCharRight(CodText* text, CodChar c, CodUint16 charset)
{
    if (auto f = slotOf<&CodCollation::trimCharRight>(charset)) {
        f(text, c);
    }
}

void codTextTrimChar(CodText* text, CodChar c, CodUint16 charset)
{
    codTextTrimCharLeft(text, c, charset);
    codTextTrimCharRight(text, c, charset);
}

// Picks the case-mapping route by whether the code page of the set is loaded: the collation's slot
// if it is, the C library if not.
static void upperLower(CodText* text, CodUint16 charset, bool upper)
{
    if (isCodepageInit(oxiGetCodepageIdByCharset(charset))) {
        auto f = upper ? slotOf<&CodCollation::upper>(charset) : slotOf<&CodCollation::lower>(charset);
        if (f != nullptr) {
            f(text);
        }
        // A loaded code page ends the matter even when the slot is missing: the text then stays as
        // it was and the C library route is not tried.
        return;
    }
    codTextUpperLowerWithoutCodePage(text, charset, upper);
}

void codTextUpper(CodText* text, CodUint16 charset)
{
    upperLower(text, charset, true);
}

void codTextLower(CodText* text, CodUint16 charset)
{
    upperLower(text, charset, false);
}

// ASCII, UTF8 and UTF16 are mapped directly in place. Other sets go through UTF16 and back if they
// are marked as needing conversion, and are left unchanged otherwise.
void codTextUpperLowerWithoutCodePage(CodText* text, CodUint16 charset, CodBool isUpper)
{
    if (text->len == 0) {
        return;
    }
    switch (charset) {
        case ASCII:
            isUpper ? asciiTextUpper(text) : asciiTextLower(text);
            return;
        case UTF8:
            utf8CaseMapWithLocale(text, isUpper);
            return;
        case UTF16:
            walkCaseMap(text, isUpper);
            return;
        default:
            break;
    }
    if (!codTextWithoutCodePageNeedConvert(charset)) {
        return;
    }
    // Through UTF16 in a scratch buffer; any failure leaves the text as it was.
    CodUint8 minWidth = std::max<CodUint8>(gMinCharWidth[charset & 0xFF], 1);
    // Each character takes at least minWidth bytes, so the estimate allows one 2-byte unit for
    // every minWidth bytes, plus 2 spare: 10 bytes give 22 at width 1 and 12 at width 2. Raising
    // the width to at least 1 keeps a zero table entry from dividing by zero.
    CodUint64 scratchSize = static_cast<CodUint64>(text->len) * 2 / minWidth + 2;
    CodPointer scratch = nullptr;
    if (codSysAlloc(scratchSize, &scratch) != 0) {
        // The function returns nothing, so the pending error is cleared here instead of being left
        // for some later call to find.
        codCleanCurError();
        return;
    }
    CodUint32 wideLen = 0;
    if (codTextConvert(text, UTF16, static_cast<CodChar*>(scratch), static_cast<CodUint32>(scratchSize), &wideLen,
                       charset) != 0) {
        codCleanCurError();
        codSysFree(scratch);
        return;
    }
    // A CodText over the scratch buffer, so that the UTF16 walk can be reused; it updates
    // wide.len, which the conversion back then reads.
    CodText wide = {static_cast<CodChar*>(scratch), wideLen, 0};
    walkCaseMap(&wide, isUpper);
    CodPointer back = nullptr;
    // The conversion back gets a buffer of its own because a failure halfway, when written
    // straight into text->str, would leave a mix of mapped and unmapped characters.
    if (codSysAlloc(static_cast<CodUint64>(text->len) + 1, &back) != 0) {
        codCleanCurError();
        codSysFree(scratch);
        return;
    }
    CodUint32 backLen = 0;
    if (codTextConvert(&wide, charset, static_cast<CodChar*>(back), text->len + 1, &backLen, UTF16) == 0) {
        memcpy(text->str, back, backLen);
        text->len = backLen;
    } else {
        codCleanCurError();
    }
    codSysFree(back);
    codSysFree(scratch);
}

// False also when the set has no such slot, so a caller cannot tell the two cases apart.
CodBool codIsCaseFoldWord(const CodText* text, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::isCaseFoldWord>(charset);
    return f != nullptr && f(text);
}

// When the set has no slot, sub becomes null with length 0, so the caller never reads a stale
// result.
void codTextSubstr(const CodText* text, CodUint64 pos, CodUint64 size, CodText* sub, CodUint16 charset)
{
    if (auto f = slotOf<&CodCollation::substr>(charset)) {
        f(text, pos, size, sub);
        return;
    }
    sub->str = nullptr;
    sub->len = 0;
}

CodResult codTextSubstrB(const CodText* text, CodUint64 pos, CodUint64 size, CodText* dst, CodUint16 charset)
{
    // pos is a zero-based byte offset, and a start at or past the end is an empty result, not an
    // error: for 5 bytes, pos 5 succeeds with length 0. This is settled before the slot lookup, so
    // it holds for sets without the slot too.
    if (pos >= text->len) {
        dst->str = nullptr;
        dst->len = 0;
        return 0;
    }
    auto f = slotOf<&CodCollation::substrb>(charset);
    if (f == nullptr) {
        return slotMissing("byte substring", charset);
    }
    return passOn(f(text, pos, size, dst));
}

// Counts by the set's own rule, or returns 0 when it has none; codTextNlssort sizes its key from
// this value.
CodUint64 codTextLength(const CodText* text, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::length>(charset);
    return f != nullptr ? f(text) : 0;
}

// True when a case-insensitive comparison cannot use the collation's slot because the code page is
// not loaded. ASCII and UTF16 are exempt and use their slots in either state.
static bool ciWithoutCodePage(CodCaseMode caseMode, CodUint16 charset)
{
    return caseMode == CASE_INS && charset != ASCII && charset != UTF16 &&
           !isCodepageInit(oxiGetCodepageIdByCharset(charset));
}

// UTF8 has a comparison of its own for this case; the other sets are compared after conversion to
// UTF16.
static CodInt32 ciCompareWithoutCodePage(const CodText* text1, const CodText* text2, CodUint16 charset)
{
    return charset == UTF8 ? utf8CaseInsCmpWithoutCodePage(text1, text2)
                           : codTextCompareByConvertUTF16(text1, text2, charset);
}

// The case mode is part of the slot lookup, so each mode can have its own function. A set with no
// slot still gets an ordering, from codStringUnknownCmp.
CodInt32 codTextCompare(const CodText* text1, const CodText* text2, CodCaseMode caseMode, CodUint16 charset)
{
    if (ciWithoutCodePage(caseMode, charset)) {
        return ciCompareWithoutCodePage(text1, text2, charset);
    }
    auto f = slotOf<&CodCollation::compare>(charset, caseMode);
    return f != nullptr ? f(text1, text2) : codStringUnknownCmp(text1, text2);
}

CodBool codTextEqual(const CodText* text1, const CodText* text2, CodCaseMode caseMode, CodUint16 charset)
{
    if (ciWithoutCodePage(caseMode, charset)) {
        // Different byte lengths settle the answer as unequal, without running the costlier
        // comparison.
        return text1->len == text2->len && ciCompareWithoutCodePage(text1, text2, charset) == 0;
    }
    auto f = slotOf<&CodCollation::equal>(charset, caseMode);
    return f != nullptr ? f(text1, text2) : codStringUnknownCmp(text1, text2) == 0;
}

CodInt64 codTextInText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos, CodUint64 nth,
                       CodUint16 charset)
{
    // nth is this function's own copy, so the caller learns only the position, not how many
    // occurrences were seen. Callers that need the count use the long form.
    return searchDispatch(stack, sub, text, startPos, &nth, charset, false, false);
}

CodInt64 codTextInTextUseByte(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                              CodUint64 nth, CodUint16 charset)
{
    return searchDispatch(stack, sub, text, startPos, &nth, charset, true, false);
}

CodInt64 codTextInLongText(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                           CodUint64* nth, CodUint16 charset)
{
    // The caller's nth goes straight through, so it is both input and output and has to be set
    // again before each search.
    return searchDispatch(stack, sub, text, startPos, nth, charset, false, true);
}

CodInt64 codTextInLongTextUseByte(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                                  CodUint64* nth, CodUint16 charset)
{
    return searchDispatch(stack, sub, text, startPos, nth, charset, true, true);
}

CodInt64 codTextBackwardInLongTextFast(CodStack* stack, const CodText* sub, const CodText* text, CodInt64 startPos,
                                       CodUint64* nth, TextBackInFastAssist* assist, CodUint16 charset)
{
    return backwardDispatch(stack, sub, text, startPos, nth, assist, charset, false);
}

CodInt64 codTextBackwardInLongTextFastUseByte(CodStack* stack, const CodText* sub, const CodText* text,
                                              CodInt64 startPos, CodUint64* nth, TextBackInFastAssist* assist,
                                              CodUint16 charset)
{
    return backwardDispatch(stack, sub, text, startPos, nth, assist, charset, true);
}

// Without a slot each byte counts as one character, and the result is held to the text's length: n
// of 10 in a 4-byte text gives 4.
CodUint32 codCharPos(const CodText* text, CodUint64 n, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::charPos>(charset);
    return f != nullptr ? f(text, n) : static_cast<CodUint32>(std::min<CodUint64>(n, text->len));
}

CodResult codTextDeduplicate(const CodText* text, CodChar* buf, CodUint32* buflen, CodUint16 charset)
{
    // On entry *buflen is the capacity of buf. A text of exactly that length is accepted: 8 bytes
    // fit a buffer of 8, while 9 raise the error before the slot is looked up.
    if (text->len > *buflen) {
        COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)", text->len,
                  *buflen);
        return -1;
    }
    auto f = slotOf<&CodCollation::deDuplicate>(charset);
    if (f == nullptr) {
        return slotMissing("de-duplication", charset);
    }
    return passOn(f(text, buf, buflen));
}

CodResult codNextCharLengthB(const CodText* text, CodUint32 pos, CodInt32* length, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::nextCharLengthB>(charset);
    if (f == nullptr) {
        return slotMissing("character length", charset);
    }
    return passOn(f(text, pos, length));
}

// Always returns 0: a set without the slot reports a width of one column instead of an error.
CodResult codGetDisplayWidth(const CodText* text, CodUint32 pos, CodUint32* width, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::getDisplayWidth>(charset);
    if (f != nullptr) {
        f(text, pos, width);
    } else {
        *width = 1;
    }
    return 0;
}

void codTextPosMove(CodText* text, CodTextPos* pos, CodUint32 n, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::posMove>(charset);
    // A set without its own walk still advances, byte by byte, so that no parser stalls.
    (f != nullptr ? f : asciiPosMove)(text, pos, n);
}

// Builds a sort key in key. The code page must be loaded and bufLen must cover the worst case
// computed below; both are checked before anything is written.
CodResult codTextNlssort(const CodText* src, CodUint32 bufLen, CodUint16 charset, CodNlssortId nlssortId,
                         CodText* key)
{
    if (!isCodepageInit(oxiGetCodepageIdByCharset(charset))) {
        return -1;
    }
    // Room for 6 bytes per character plus 4: 10 characters need 64. The sum is kept in 64 bits so
    // that a long text cannot wrap round and pass the check.
    CodUint64 needed = codTextLength(src, charset) * 6 + 4;
    if (needed > bufLen) {
        // The message prints 32-bit numbers, so a larger need is shown as 0xFFFFFFFF.
        COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)",
                  static_cast<CodUint32>(std::min<CodUint64>(needed, 0xFFFFFFFF)), bufLen);
        return -1;
    }
    const CodCollation* c;
    // Each id stands for a sort order and a case mode together, and both are needed to find the
    // collation. An unlisted id falls back to the binary, case-sensitive one.
    switch (nlssortId) {
        case GENERAL_CI:
            c = codGetCollation(charset, BINARY, CASE_INS);
            break;
        case CHINESE_PINYIN_CS:
            c = codGetCollation(charset, CHINESE_PINYIN, CASE_SENS);
            break;
        case CHINESE_PINYIN_CI:
            c = codGetCollation(charset, CHINESE_PINYIN, CASE_INS);
            break;
        default:
            c = codGetCollation(charset, BINARY, CASE_SENS);
            break;
    }
    // The collation for this order and case mode may be missing altogether, or be present without
    // a key function; both are reported alike.
    if (c == nullptr || c->nlsSort == nullptr) {
        return slotMissing("nlssort", charset);
    }
    return passOn(c->nlsSort(src, key, bufLen));
}

CodResult codTextTranslate(const CodText* src, const CodText* pattern, const CodText* translation, CodText* out,
                           CodUint16 charset)
{
    // On entry out->len must hold the capacity of the output buffer, not the length of a text; a
    // source that exactly fills it is accepted.
    if (src->len > out->len) {
        COD_RAISE(ERR_CMM_COPY_DATA, "source string's length(%u) must less than the buffer size(%u)", src->len,
                  out->len);
        return -1;
    }
    auto f = slotOf<&CodCollation::translate>(charset);
    if (f == nullptr) {
        return slotMissing("translate", charset);
    }
    return passOn(f(src, pattern, translation, out));
}

CodResult codTextFromInt(CodInt64 value, CodText* text, CodChar* buf, CodUint32 bufLen, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::fromInt>(charset);
    return f != nullptr ? passOn(f(value, text, buf, bufLen)) : slotMissing("integer to text", charset);
}

CodResult codTextFromUint(CodUint64 value, CodText* text, CodChar* buf, CodUint32 bufLen, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::fromUint>(charset);
    return f != nullptr ? passOn(f(value, text, buf, bufLen)) : slotMissing("integer to text", charset);
}

// False means either that the slot function said so or that the set has no slot; in the second
// case sub1 and sub2 are not written.
CodBool codTextSplit(const CodText* text, CodChar c, CodText* sub1, CodText* sub2, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::split>(charset);
    return f != nullptr && f(text, c, sub1, sub2);
}

// Returns the number of leading bytes to keep. Without a slot that is the whole size, so nothing
// is cut.
CodUint32 codTextTrimInvalidChar(const CodChar* str, CodUint16 charset, CodUint32 size)
{
    auto f = slotOf<&CodCollation::trimInvalidChar>(charset);
    return f != nullptr ? f(str, size) : size;
}

CodResult codNumberFromText(const CodText* text, const CodText* format, const CodText* nlsParam, CodNumber* number,
                            CodUint16 charset)
{
    auto f = slotOf<&CodCollation::toNumberByForm>(charset);
    return f != nullptr ? passOn(f(text, format, nlsParam, number)) : slotMissing("text to number", charset);
}

CodResult codUseNumFromTextMethod(const CodText* text, CodNumber* number, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::toNumber>(charset);
    return f != nullptr ? passOn(f(text, number)) : slotMissing("text to number", charset);
}

CodResult numberFromTruncText(const CodText* text, CodNumber* number, CodUint16 charset, CodBool allowScientific)
{
    auto f = slotOf<&CodCollation::toTruncNumber>(charset);
    return f != nullptr ? passOn(f(text, number, allowScientific)) : slotMissing("text to number", charset);
}

CodResult codFloatFromText(const CodText* text, CodFloat* value, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::toFloat>(charset);
    return f != nullptr ? passOn(f(text, value)) : slotMissing("text to float", charset);
}

CodResult codDoubleFromText(const CodText* text, CodDouble* value, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::toDouble>(charset);
    return f != nullptr ? passOn(f(text, value)) : slotMissing("text to double", charset);
}

CodResult codText2Uint64(const CodText* text, CodUint64* value, CodBool isStrict, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::toUint64>(charset);
    return f != nullptr ? passOn(f(text, value, isStrict)) : slotMissing("text to integer", charset);
}

CodResult codText2Uint32(const CodText* text, CodUint32* value, CodBool isStrict, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::toUint32>(charset);
    return f != nullptr ? passOn(f(text, value, isStrict)) : slotMissing("text to integer", charset);
}

CodResult codText2Uint16(const CodText* text, CodUint16* value, CodBool isStrict, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::toUint16>(charset);
    return f != nullptr ? passOn(f(text, value, isStrict)) : slotMissing("text to integer", charset);
}

CodResult codText2Uint8(const CodText* text, CodUint8* value, CodBool isStrict, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::toUint8>(charset);
    return f != nullptr ? passOn(f(text, value, isStrict)) : slotMissing("text to integer", charset);
}

// Looked up in the case-insensitive collation, unlike the number conversions above, which name no
// case mode.
CodResult codBoolFromBoolText(const CodText* text, CodBool* value, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::toBool>(charset, CASE_INS);
    return f != nullptr ? passOn(f(text, value)) : slotMissing("text to boolean", charset);
}

// Also looked up in the case-insensitive collation. A return of 0 for a missing slot means that
// nothing was written to out.
CodInt32 codCharfromUni(CodWChar wc, CodChar* out, CodUint16 charset)
{
    auto f = slotOf<&CodCollation::fromUni>(charset, CASE_INS);
    return f != nullptr ? f(wc, out) : 0;
}

// Finds how much of the text ends on a whole character. Sets other than UTF16 use their trimming
// slot, and a set without one keeps its full length.
CodResult codAdjustCharBoundary(const CodText* text, CodUint16 charset, CodUint32* size)
{
    if (charset != UTF16) {
        *size = codTextTrimInvalidChar(text->str, charset, text->len);
        return 0;
    }
    auto boundary = slotOf<&CodCollation::charBoundary>(charset);
    // Looks at the last 2 bytes, then at the last 4, and compares the length that boundary gives
    // for the character there with the bytes left. In a 10-byte text, a 2 at offset 8 keeps all
    // 10, while a 4 there means a cut character and gives 8. A smaller answer moves on to offset
    // 6, where a 4 keeps all 10.
    for (CodUint32 w = 2; w <= 4 && w <= text->len && boundary != nullptr; w += 2) {
        CodUint8 b = boundary(text->str, text->len - w);
        if (b == w) {
            *size = text->len;
            return 0;
        }
        if (b > w) {
            *size = text->len - w;
            return 0;
        }
    }
    // Reached when neither position settles the end, when the slot is missing, or when the text
    // has fewer than 2 bytes; *size is not written in these cases.
    return charsetMismatch();
}

// Takes no character set: the text is read as UTF16 directly, without the collation registry.
CodUint64 codNTextRealLength(const CodText* text)
{
    return utf16RealLength(text);
}
