/*
 * oxi_codepoint_conv.cpp
 *    Conversions between character sets through code points, UNISTR, and the other operations
 *    that walk a text by its code points.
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

// ---- conversion helpers ----

CodResult convertOverflow(CodUint32 maxLen)
{
    // The message names the whole room the caller gave, not the bytes that were missing. The
    // function returns -1 in every case, so a caller can hand its result straight on.
    COD_RAISE(ERR_CMM_CHARSET_CONVERT, "character set conversion failed, exceeds the buffer size(%u)", maxLen);
    return -1;
}

// Width of a code point in a target set, by each set's own rule.
CodUint32 targetWidth(CodUint16 charset, CodWChar wc)
{
    // A set without a rule here counts four bytes a character. SlotEncoder then refuses a
    // character when fewer than four bytes are left, even if the set's slot would write less.
    switch (charset) {
        case ASCII:
        case ISO88591:
            return 1;
        case GBK:
            return static_cast<CodUint32>(gbkGetCharLen(wc));
        case UTF8:
            return static_cast<CodUint32>(utf8GetCharLen(wc));
        case UTF16:
            return static_cast<CodUint32>(utf16GetCharLen(wc));
        case GB18030:
            return static_cast<CodUint32>(gb18030GetCharLen(wc));
        default:
            return 4;
    }
}

// The low byte goes first: 0x0041 is stored as 41 00. Writing byte by byte also lets out sit at an
// odd address.
inline void putUnit16(CodChar* out, CodUint16 u)
{
    out[0] = static_cast<CodChar>(u & 0xFF);
    out[1] = static_cast<CodChar>(u >> 8);
}

// The sets whose code points below 0x80 are their own single bytes, both ways.
bool asciiCompatible(CodToUniFunc toUni)
{
    // The sets are told apart by their slot function, not by id. UTF16 is missing because a byte
    // below 0x80 is only half of a unit there; a set with any other slot takes the slower path
    // through code points.
    return toUni == asciiToUni || toUni == iso88591ToUni || toUni == utf8ToUni || toUni == gbkToUni ||
           toUni == gb18030ToUni;
}

bool asciiCompatible(CodFromUniFunc fromUni)
{
    return fromUni == asciiFromUni || fromUni == iso88591FromUni || fromUni == utf8FromUni || fromUni == gbkFromUni ||
           fromUni == gb18030FromUni;
}

// Target of a conversion through a slot: the set's width rule decides the room, the character
// goes through a scratch buffer.
struct SlotEncoder {
    CodFromUniFunc fromUni;
    CodUint16 charset;
    CodUint32 width(CodWChar wc) const { return targetWidth(charset, wc); }
    CodInt32 put(CodWChar wc, CodChar* out, CodUint32 room) const
    {
        // The slot is given no room to respect, so it writes to the scratch buffer and only a
        // result that fits is copied to out.
        CodChar tmp[8];
        CodInt32 w = fromUni(wc, tmp);
        if (w > 0) {
            if (static_cast<CodUint32>(w) > room) {
                return -1;
            }
            memcpy(out, tmp, static_cast<size_t>(w));
        }
        // A code point the slot refuses gives 0 and not an error: convertLoop then writes nothing
        // for it and goes on with the next character.
        return std::max(w, 0);
    }
};

// UTF-8 and UTF-16 targets write in place: their width is exactly what they write.
struct Utf8Encoder {
    CodUint32 width(CodWChar wc) const { return static_cast<CodUint32>(utf8GetCharLen(wc)); }
    // The room goes unchecked here; convertLoop has already compared width() with it, and calling
    // put() without that test could write past the buffer.
    CodInt32 put(CodWChar wc, CodChar* out, CodUint32) const
    {
        return utf8Encode(wc, reinterpret_cast<CodUint8*>(out));
    }
};

struct Utf16Encoder {
    CodUint32 width(CodWChar wc) const { return static_cast<CodUint32>(utf16GetCharLen(wc)); }
    CodInt32 put(CodWChar wc, CodChar* out, CodUint32) const { return utf16FromUni(wc, out); }
};

/*
 * Appends src to out through code points. Runs of ASCII bytes are copied whole when both sets
 * hold them as single bytes (asciiRuns); asciiUnits widens single bytes into UTF16 units.
 */
template <class Decode, class Encoder>
CodResult convertLoop(const CodText* src, CodText* out, CodUint32 maxLen, bool asciiUnits, bool asciiRuns,
                      Decode decode, const Encoder& enc)
{
    // The output goes through locals: writes through a character pointer could alias anything.
    const CodUint8* p = bytes(src);
    const CodUint8* end = p + src->len;
    CodChar* dst = out->str;
    // Bytes written so far. Each branch tests the room before it adds to o, so o stays at or below
    // maxLen and maxLen - o cannot wrap around.
    CodUint32 o = 0;
    CodResult r = 0;
    while (p < end) {
        // p stands at the start of a character on each pass, so a GBK trail byte such as 0x41 is
        // stepped over with its lead and not taken for a letter.
        if (*p < 0x80 && asciiRuns) {
            // The run is bounded by both the source and the room: with maxLen 10, o 7 and 20
            // source bytes left, it covers at most 3 bytes.
            const CodUint8* stop = p + std::min<ptrdiff_t>(end - p, maxLen - o);
            // Since p < end, an empty run can only mean that the room is used up while input
            // remains.
            if (stop == p) {
                r = -1;
                break;
            }
            // Eight bytes at a time while they are all ASCII, then byte by byte: runs between
            // multi-byte characters are mostly short words.
            CodUint64 v;
            // The mask picks the top bit of each of the eight bytes, so zero means that all are
            // below 0x80. Loading through memcpy allows p to have any alignment.
            while (stop - p >= 8 && (memcpy(&v, p, 8), (v & 0x8080808080808080ULL) == 0)) {
                memcpy(dst + o, &v, 8);
                o += 8;
                p += 8;
            }
            while (p < stop && *p < 0x80) {
                dst[o++] = static_cast<CodChar>(*p++);
            }
            // The next pass sorts out why the run ended: the source is finished, a byte from 0x80
            // up needs decoding, or the room is full and the run comes out empty.
            continue;
        }
        if (*p < 0x80 && asciiUnits) {
            if (maxLen - o < 2) {
                r = -1;
                break;
            }
            putUnit16(dst + o, *p);
            o += 2;
            p++;
            continue;
        }
        CodWChar wc;
        CodInt32 n = decode(p, end, &wc);
        // Ill-formed input ends the conversion, but out->len still covers the characters converted
        // before it.
        if (n <= 0) {
            out->len = o;
            return charsetMismatch();
        }
        CodUint32 room = maxLen - o;
        // The width is tested before put() because two of the encoders write directly into the
        // output. A three-byte character with 2 bytes of room fails here and leaves no partial
        // bytes behind.
        CodInt32 w = enc.width(wc) > room ? -1 : enc.put(wc, dst + o, room);
        if (w < 0) {
            r = -1;
            break;
        }
        o += static_cast<CodUint32>(w);
        p += n;
    }
    // The length is set on overflow too, and then covers only whole characters.
    out->len = o;
    return r == 0 ? 0 : convertOverflow(maxLen);
}

// Picks the decoder once per text, so the loop is instantiated for each pairing of decoder and
// encoder instead of calling through a pointer for each character.
template <class Encoder>
CodResult convertWith(const CodText* src, CodToUniFunc toUni, CodText* out, CodUint32 maxLen, bool asciiUnits,
                      bool asciiRuns, const Encoder& enc)
{
    // The sets' own decoders inline where the slot is theirs; any other slot through its pointer.
    if (toUni == gbkToUni) {
        // The table view is set up once per conversion. With the code page not loaded its size is
        // 0, and every two-byte character decodes to "?".
        cjk::UniTable table(gCodepageArray[CODEPAGE_GBK]);
        auto decode = [table](const CodUint8* p, const CodUint8* e, CodWChar* wc) {
            return cjk::gbkDecode(table, p, e, wc);
        };
        return convertLoop(src, out, maxLen, asciiUnits, asciiRuns, decode, enc);
    }
    if (toUni == gb18030ToUni) {
        cjk::UniTable table(gCodepageArray[CODEPAGE_GB18030]);
        auto decode = [table](const CodUint8* p, const CodUint8* e, CodWChar* wc) {
            return cjk::gb18030Decode(table, p, e, wc);
        };
        return convertLoop(src, out, maxLen, asciiUnits, asciiRuns, decode, enc);
    }
    if (toUni == utf8ToUni) {
        return convertLoop(src, out, maxLen, asciiUnits, asciiRuns, utf8Decode, enc);
    }
    auto viaSlot = [toUni](const CodUint8* p, const CodUint8* e, CodWChar* wc) {
        return toUni(reinterpret_cast<const CodChar*>(p), reinterpret_cast<const CodChar*>(e), wc);
    };
    return convertLoop(src, out, maxLen, asciiUnits, asciiRuns, viaSlot, enc);
}

// Appends src to out through code points; asciiUnits takes the single-byte fast path into UTF16.
CodResult convertByCodePoints(const CodText* src, CodUint16 srcCharset, CodText* out, CodUint16 dstCharset,
                              CodUint32 maxLen, bool asciiUnits)
{
    // Cleared before the slots are looked up, so a failure for a missing slot leaves an empty
    // text.
    out->len = 0;
    out->aux = 0;
    CodToUniFunc toUni = slotOf<&CodCollation::toUni>(srcCharset);
    CodFromUniFunc fromUni = slotOf<&CodCollation::fromUni>(dstCharset);
    if (toUni == nullptr) {
        return slotMissing("conversion to code points", srcCharset);
    }
    if (fromUni == nullptr) {
        return slotMissing("conversion from code points", dstCharset);
    }
    // Copying bytes unchanged is right only if both sets store ASCII as single bytes; with
    // asciiUnits the same bytes have to be widened instead.
    bool asciiRuns = !asciiUnits && asciiCompatible(toUni) && asciiCompatible(fromUni);
    if (fromUni == utf8FromUni) {
        return convertWith(src, toUni, out, maxLen, asciiUnits, asciiRuns, Utf8Encoder{});
    }
    if (fromUni == utf16FromUni) {
        return convertWith(src, toUni, out, maxLen, asciiUnits, asciiRuns, Utf16Encoder{});
    }
    return convertWith(src, toUni, out, maxLen, asciiUnits, asciiRuns, SlotEncoder{fromUni, dstCharset});
}

}  // namespace

// ---- conversions and other operations ----

void codCharacterStr2Text(const CodChar* str, CodText* text, CodUint16 charset)
{
    // The text borrows str without copying it, so str must outlive the text.
    text->str = const_cast<CodChar*>(str);
    if (charset != UTF16) {
        text->len = static_cast<CodUint32>(strlen(str));
        return;
    }
    CodUint32 n = 0;
    // The terminator is a zero unit at an even offset. "A" is 41 00 00 00: the pair at 0 is not
    // zero, the pair at 2 is, so the length is 2, where strlen would stop at 1.
    while (str[n] != 0 || str[n + 1] != 0) {
        n += 2;
    }
    text->len = n;
}

CodResult codNText2Text(const CodText* ntext, CodUint16 ncharset, CodText* text, CodUint16 charset, CodUint32 maxLen)
{
    // The way back from national text mirrors the way there: without the set's code page its
    // character table is empty and every character outside ASCII would come out as another one.
    if (ncharset == UTF16 && codTextWithoutCodePageNeedConvert(charset) &&
        !isCodepageInit(oxiGetCodepageIdByCharset(charset))) {
        CodText rest = *ntext;
        // The length is collected apart from text->len, which stays 0 if the conversion fails or
        // does not finish.
        CodUint32 len = 0;
        text->len = 0;
        text->aux = 0;
        if (codTextStreamConvert(&rest, charset, text->str, maxLen, &len, UTF16) != 0) {
            guardErrorCode();
            return -1;
        }
        // A successful call that leaves source bytes unread has not converted the whole text, so
        // it counts as an overflow.
        if (rest.len != 0) {
            return convertOverflow(maxLen);
        }
        text->len = len;
        return 0;
    }
    return passOn(convertByCodePoints(ntext, ncharset, text, charset, maxLen, false));
}

CodResult codText2DstCharsetText(const CodText* src, CodUint16 srcCharset, CodText* dst, CodUint16 dstCharset,
                                 CodUint32 maxLen)
{
    // Widening single bytes is ruled out for a UTF16 source: the two bytes 41 00 of one "A" would
    // each become a unit of their own.
    return passOn(
        convertByCodePoints(src, srcCharset, dst, dstCharset, maxLen, dstCharset == UTF16 && srcCharset != UTF16));
}

CodResult codText2NText(const CodText* text, CodUint16 charset, CodText* ntext, CodUint16 ncharset, CodUint32 maxLen)
{
    // Only a set that depends on its code page, and whose page is not loaded, leaves the code
    // point path.
    if (codTextWithoutCodePageNeedConvert(charset) && !isCodepageInit(oxiGetCodepageIdByCharset(charset))) {
        return passOn(codText2NTextWithoutCodepage(text, charset, ntext, maxLen));
    }
    // Bytes below 0x80 are widened into two-byte units here, so ncharset has to be a set that
    // stores them that way.
    return passOn(convertByCodePoints(text, charset, ntext, ncharset, maxLen, true));
}

CodResult codText2NTextWithoutCodepage(const CodText* text, CodUint16 charset, CodText* ntext, CodUint32 maxLen)
{
    // A national text is counted, not terminated: the whole of maxLen is room for characters, so a
    // buffer of exactly the converted size (two bytes a character for one-byte text) must do.
    CodText rest = *text;
    // ntext->len is written only after full success; on either failure it keeps the value the
    // caller had in it.
    CodUint32 len = 0;
    if (codTextStreamConvert(&rest, UTF16, ntext->str, maxLen, &len, charset) != 0) {
        guardErrorCode();
        return -1;
    }
    if (rest.len != 0) {
        COD_RAISE(ERR_CMM_CONVERT_STRING, "string conversion failed");
        return -1;
    }
    ntext->len = len;
    return 0;
}

CodBool codTextWithoutCodePageNeedConvert(CodUint16 charset)
{
    // For any other set the answer is false, and its conversions go through code points whatever
    // code pages are loaded.
    return charset == GBK || charset == ISO88591 || charset == GB18030;
}

CodResult codGetUnistr(const CodText* text, CodUint16 charset, CodText* ntext, CodUint16 ncharset, CodUint32 maxLen)
{
    ntext->len = 0;
    CodToUniFunc toUni = slotOf<&CodCollation::toUni>(charset);
    CodFromUniFunc fromUni = slotOf<&CodCollation::fromUni>(ncharset, CASE_INS);
    if (toUni == nullptr || fromUni == nullptr) {
        return slotMissing("UNISTR", toUni == nullptr ? charset : ncharset);
    }
    const CodUint8* p = bytes(text);
    const CodUint8* end = p + text->len;
    // Appends one code point. Unlike SlotEncoder, it treats a character the target set cannot
    // write (w <= 0) as an error, reported as an overflow.
    auto put = [&](CodWChar wc) -> CodResult {
        CodChar tmp[8];
        CodInt32 w = fromUni(wc, tmp);
        if (w <= 0 || static_cast<CodUint32>(w) > maxLen - ntext->len) {
            return convertOverflow(maxLen);
        }
        memcpy(ntext->str + ntext->len, tmp, static_cast<size_t>(w));
        ntext->len += static_cast<CodUint32>(w);
        return 0;
    };
    while (p < end) {
        CodWChar wc;
        // The test is made at character starts only, so a GBK trail byte 0x5C does not begin an
        // escape.
        if (*p == '\\') {
            if (end - p >= 2 && p[1] == '\\') {
                wc = '\\';
                p += 2;
            } else {
                // An escape takes five bytes, the backslash and four digits; the length is tested
                // first so that no digit is read past the end.
                if (end - p < 5 || !isxdigit(p[1]) || !isxdigit(p[2]) || !isxdigit(p[3]) || !isxdigit(p[4])) {
                    COD_RAISE(ERR_CMM_UNI_PARAM_INVALID,
                              "'\\' must be followed by four hexdecimal characters or another '\\'");
                    return -1;
                }
                // \4E2D gives 4 << 12 | 14 << 8 | 2 << 4 | 13 = 0x4E2D. Each escape is put on its
                // own, so the two halves of a surrogate pair reach fromUni as separate values.
                wc = static_cast<CodWChar>((oxiHexChar2Decimal(p[1]) << 12) | (oxiHexChar2Decimal(p[2]) << 8) |
                                           (oxiHexChar2Decimal(p[3]) << 4) | oxiHexChar2Decimal(p[4]));
                p += 5;
            }
        } else if (*p < 0x80) {
            // Taken as its own code point without asking toUni, so the text's set must hold ASCII
            // as single bytes.
            wc = *p++;
        } else {
            CodInt32 n = toUni(reinterpret_cast<const CodChar*>(p), reinterpret_cast<const CodChar*>(end), &wc);
            if (n <= 0) {
                if (end - p >= 2 && p[0] < 0x80 && p[1] < 0x80) {
                    return charsetMismatch();
                }
                // A byte that cannot be decoded becomes U+FFFD, and decoding resumes at the very
                // next byte.
                wc = 0xFFFD;
                n = 1;
            }
            p += n;
        }
        if (put(wc) != 0) {
            return -1;
        }
    }
    return 0;
}

CodResult codTextLengthUntil(const CodText* text, CodUint16 charset, CodUint64* length, CodUint32* pos)
{
    // *length is read as the number of characters wanted and later overwritten with the number
    // found; *pos receives the bytes they take up.
    CodUint64 want = *length;
    CodUint64 count = 0;
    CodUint32 at = 0;
    auto f = slotOf<&CodCollation::nextCharLengthB>(charset);
    if (text->len == 0 || want == 0 || f == nullptr) {
        *length = 0;
        *pos = 0;
        // A missing slot is an error only when there was something to count; an empty text or a
        // wanted count of 0 succeeds with zeros.
        return f == nullptr && text->len > 0 && want > 0 ? slotMissing("character length", charset) : 0;
    }
    while (at < text->len && count < want) {
        if (charset == UTF8) {
            // ASCII runs and well-formed stretches need no per-character call; the latter only when
            // they cannot hold more characters than are still wanted.
            const CodUint8* p = bytes(text);
            CodUint32 left = text->len - at;
            // An ASCII byte is one character, so capping the prefix at want - count keeps the
            // count from passing what was asked for.
            CodUint32 a = asciiPrefixLen(p + at, static_cast<CodUint32>(std::min<CodUint64>(left, want - count)));
            at += a;
            count += a;
            left -= a;
            // A character takes at least one byte, so left bytes hold at most left characters.
            // With 100 bytes left and 30 characters wanted, the run could overshoot and is
            // skipped.
            if (left >= 64 && want - count >= left) {
                CodUint64 c = 0;
                at += utf8ValidRun(p + at, left, &c);
                count += c;
            }
            // The fast paths may have finished the work; without this test the slot would be asked
            // about a position at the end of the text.
            if (at >= text->len || count >= want) {
                break;
            }
        }
        CodInt32 n = 0;
        if (f(text, at, &n) != 0) {
            // Only a failure with length -1 is passed to the caller. After any other failure the
            // error is cleared and the characters counted so far are the result.
            if (n == -1) {
                guardErrorCode();
                return -1;
            }
            codCleanError();
            break;
        }
        // A length of 0 would keep the loop at the same position forever.
        if (n <= 0) {
            break;
        }
        // A length reaching past the end ends the loop; the character is still counted, and *pos
        // is cut back to the text's length.
        at += static_cast<CodUint32>(n);
        count++;
    }
    *length = count;
    *pos = std::min(at, text->len);
    return 0;
}

CodResult codTextSubStrbRaw(CodUint32 pos, CodUint32 size, CodText* sub, CodUint32 strLen)
{
    // On entry sub->str points at the start of the source, whose length is strLen. A start past
    // the end gives an empty result.
    pos = std::min(pos, strLen);
    sub->str += pos;
    // Size 0 means the whole rest. The sum is taken in 64 bits, as 10 + 0xFFFFFFFF would wrap to 9
    // in 32. With strLen 10 and pos 4, size 3 gives 3 bytes and size 8 gives 6.
    if (size == 0 || static_cast<CodUint64>(pos) + size >= strLen) {
        sub->len = strLen - pos;
    } else {
        sub->len = size;
    }
    return 0;
}

void codNTextTrimCharRight(Utf16Text* text, CodChar16 unit)
{
    // Unit 0 stands for nothing to trim, so zero units at the end of a text are kept.
    if (unit == 0) {
        return;
    }
    // The length counts 16-bit units here, not bytes.
    while (text->len > 0 && text->str[text->len - 1] == unit) {
        text->len--;
    }
}

void codFetchCharInfo2(const CodText* pattern, TextCharInfo* info, CodNextCharLengthFunc nextCharLengthB)
{
    info->count = 0;
    info->isAllSingleByte = COD_TRUE;
    CodUint32 at = 0;
    // Offsets and lengths are stored in 8 bits, hence the limits of 255 beside the size of the
    // caller's array.
    while (at < pattern->len && at <= 255 && info->count < info->arrayBufSize && info->count < 255) {
        CodUint8 b = bytes(pattern)[at];
        // The scan covers the pattern up to its first wildcard. As it moves by whole characters, a
        // GBK trail byte 0x5F is not mistaken for "_".
        if (b == '%' || b == '_') {
            break;
        }
        CodInt32 n = 1;
        if (nextCharLengthB(pattern, at, &n) != 0 || n <= 0) {
            codCleanCurError();  // only the error of this character: the caller's own stay
            // A character that cannot be measured is recorded as a single byte, so the scan still
            // moves forward.
            n = 1;
        }
        // A character that would end beyond byte 255 is left out whole: at offset 254 a two-byte
        // one gives 256 and stops the scan.
        if (at + static_cast<CodUint32>(n) > 255) {
            break;
        }
        info->array[info->count].offset = static_cast<CodUint8>(at);
        info->array[info->count].len = static_cast<CodUint8>(n);
        info->isAllSingleByte = info->isAllSingleByte && n == 1;
        info->count++;
        at += static_cast<CodUint32>(n);
    }
}

CodInt32 codTextCompareByConvertUTF16(const CodText* text1, const CodText* text2, CodUint16 charset)
{
    CodInt32 r = 0;
    // The return value is the ordering, which leaves no way to report an error. If the conversion
    // fails, its error is cleared and the texts are compared by asciiBinaryCsCmp instead.
    if (codTextCompareWithIconv(text1, text2, charset, &r) != 0) {
        codCleanCurError();
        return asciiBinaryCsCmp(text1, text2);
    }
    return r;
}

CodUint32 codSimpleCharPos(const CodText* text, CodUint64 n)
{
    // With one byte per character the n-th position is byte n; a position past the end is cut back
    // to the text's length.
    return static_cast<CodUint32>(std::min<CodUint64>(n, text->len));
}

CodUint32 codSimpleCharPos2(const CodText* text, CodUint64 n)
{
    // Here a position past the end is marked instead of cut back. For a text of 5 bytes, n = 5
    // still gives 5 and n = 6 gives 0xFFFFFFFF.
    return n > text->len ? 0xFFFFFFFF : static_cast<CodUint32>(n);
}

// Reports one byte for any position without comparing it with the text's length, so the caller has
// to stop at the end itself.
CodResult codSimpleNextCharLengthb(const CodText* text, CodUint32 pos, CodInt32* length)
{
    (void)text;
    (void)pos;
    *length = 1;
    return 0;
}
