/*
 * oxi_string_search.cpp
 *    LIKE with an escape character, the Knuth-Morris-Pratt searches and their failure tables, and
 *    the backward fast search of the multi-byte sets.
 *
 * Failure tables hold 8-bit entries, so a pattern or a LIKE run of 255 bytes or more never gets
 * one: those take the plain paths instead of wrapping positions.
 */
#include <algorithm>
#include <cstring>

#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "string/oxi_text_internal.h"
#include "string/oxi_utf8.h"

using namespace oxi::text;

namespace {

// Matches LIKE patterns without backtracking, finds the nth occurrence of a text forwards or
// backwards, and builds failure tables. LIKE cuts the pattern at unescaped "%" into pieces: a
// leading piece is anchored at the start, middle ones take their leftmost match and the last is
// anchored at the end, with LikeCtx carrying the texts and the character stepping through the
// helpers. The nth-occurrence searches use one in/out counter, which brings in the wanted number
// and, on failure, takes out the number found. A table must be built before codKmpGetFirstSubPos
// reads it.
constexpr CodUint32 kKmpMax = 255;

// ---- LIKE ----

enum class CharKind { single, utf8, other };

// Borrows its three texts, so they must outlive the match. Pattern and value are stepped by the
// same charLen, which is what makes their character lengths comparable in matchAt.
struct LikeCtx {
    const CodText* value;
    const CodText* pattern;
    const CodText* escape;  // null or a text of one character
    CharKind kind;
    CodNextCharLengthFunc nextLen;
    bool wide;  // UTF-16: "%" and "_" are 16-bit units like every other character

    // The wildcard w as a whole character at pos (len its byte length).
    bool isWildAt(const CodText* t, CodUint32 pos, CodUint32 len, CodChar w) const
    {
        if (t->str[pos] != w) {
            return false;
        }
        // In UTF-16 the low byte comes first, so "%" is 0x25 0x00. Testing the length as well
        // keeps a byte inside a longer character from being taken for a wildcard.
        return wide ? len == 2 && t->str[pos + 1] == '\0' : len == 1;
    }

    CodUint32 charLen(const CodText* t, CodUint32 pos) const
    {
        if (kind == CharKind::single || pos >= t->len) {
            return 1;
        }
        if (kind == CharKind::utf8) {
            return utf8StepLen(bytes(t) + pos, bytes(t) + t->len);
        }
        CodInt32 n = 1;
        // A character that cannot be read is not an error for LIKE: the raised error is cleared
        // and the walk goes on with a default step.
        if (nextLen == nullptr || nextLen(t, pos, &n) != 0 || n <= 0) {
            if (nextLen != nullptr) {
                codCleanCurError();
            }
            // An ill-formed UTF-16 unit is still one character of two bytes: a one-byte step
            // would read every later unit across its neighbour.
            n = wide ? 2 : 1;
        }
        // A character cut off by the end of the text is shortened to the bytes that are left, so
        // the step does not pass the end.
        return std::min(static_cast<CodUint32>(n), t->len - pos);
    }

    bool isEscapeAt(CodUint32 pos, CodUint32 len) const
    {
        // One whole pattern character is compared, so an escape text of two or more characters
        // never equals it and has no effect.
        return escape != nullptr && len == escape->len && memcmp(pattern->str + pos, escape->str, len) == 0;
    }
};

// A stretch of pattern between unescaped "%" signs, as byte offsets. Since it has no "%", it
// matches a fixed number of characters, and likeMatch relies on that count to place the last
// piece.
struct Piece {
    CodUint32 start;
    CodUint32 end;
    CodUint64 chars;
    bool plain;  // no "_" and no escape: its bytes are its characters
};

// The piece that starts at pos (not at an unescaped "%"); ends before the next unescaped "%".
Piece scanPiece(const LikeCtx& c, CodUint32 pos)
{
    // With "\" as the escape, the pattern a\_b%c gives the piece a\_b: it ends at the "%", has
    // chars = 3 and is not plain.
    Piece p{pos, pos, 0, true};
    const CodText* pat = c.pattern;
    while (pos < pat->len) {
        CodUint32 n = c.charLen(pat, pos);
        if (c.isEscapeAt(pos, n)) {
            // The escape is tested before the wildcards, so an escape that is itself "%" or "_"
            // keeps its escaping role. The escape and the character after it count as one, because
            // they match one value character.
            p.plain = false;
            pos += n;
            if (pos < pat->len) {
                pos += c.charLen(pat, pos);
            }
        } else if (c.isWildAt(pat, pos, n, '%')) {
            break;
        } else {
            if (c.isWildAt(pat, pos, n, '_')) {
                p.plain = false;
            }
            pos += n;
        }
        p.chars++;
    }
    p.end = pos;
    return p;
}

// Matches the piece at value byte v; *vend receives the end of the matched characters.
bool matchAt(const LikeCtx& c, const Piece& piece, CodUint32 v, CodUint32* vend)
{
    // Pattern and value advance together one character at a time. *vend is written on success
    // alone, so callers must not read it after a false result.
    const CodText* pat = c.pattern;
    const CodText* val = c.value;
    CodUint32 pp = piece.start;
    while (pp < piece.end) {
        if (v >= val->len) {
            return false;
        }
        CodUint32 n = c.charLen(pat, pp);
        CodUint32 vn = c.charLen(val, v);
        if (c.isEscapeAt(pp, n)) {
            pp += n;
            if (pp >= piece.end) {
                return false;  // an escape with nothing after it matches nothing
            }
            // The character after an escape is compared as a literal, even when it is "%", "_" or
            // the escape itself.
            n = c.charLen(pat, pp);
        } else if (c.isWildAt(pat, pp, n, '_')) {
            pp += n;
            v += vn;
            continue;
        }
        // Lengths are compared first: characters of different byte lengths differ, and memcmp over
        // n bytes could otherwise read past the value's character.
        if (n != vn || memcmp(pat->str + pp, val->str + v, n) != 0) {
            return false;
        }
        pp += n;
        v += vn;
    }
    *vend = v;
    return true;
}

constexpr CodUint32 kNoMatch = UINT32_MAX;

// The longest run of literal characters in a piece ("_" and escapes end a run); lead counts the
// characters of the piece before it.
struct LiteralRun {
    CodUint32 start;
    CodUint32 end;
    CodUint32 lead;
};

LiteralRun longestRun(const LikeCtx& c, const Piece& piece)
{
    // For the piece a_bcd the run "a" is replaced by "bcd", giving start = 2, end = 5 and lead =
    // 2. The comparison is strict, so of equally long runs the first one stays.
    LiteralRun best{piece.start, piece.start, 0};
    const CodText* pat = c.pattern;
    CodUint32 runStart = piece.start;
    CodUint32 runLead = 0;
    CodUint32 chars = 0;
    for (CodUint32 pos = piece.start; pos < piece.end;) {
        CodUint32 n = c.charLen(pat, pos);
        bool escape = c.isEscapeAt(pos, n);
        if (escape || c.isWildAt(pat, pos, n, '_')) {
            pos += n;
            // The escaped character is left out of the run too, since the escape before it is in
            // the pattern but not in the value. Together they add one to lead.
            if (escape && pos < piece.end) {
                pos += c.charLen(pat, pos);
            }
            chars++;
            runStart = pos;
            runLead = chars;
            continue;
        }
        pos += n;
        chars++;
        if (pos - runStart > best.end - best.start) {
            best = {runStart, pos, runLead};
        }
    }
    return best;
}

/*
 * Searches the piece's longest literal run with the byte search, then checks the piece around
 * each hit. False when the value's characters cannot be counted back from a hit (multi-byte sets;
 * non-ASCII bytes before a UTF-8 hit), where the caller walks instead; otherwise *at is the
 * leftmost match or kNoMatch.
 */
bool findByLongestRun(const LikeCtx& c, const Piece& piece, CodUint32 v, CodUint32* at, CodUint32* vend)
{
    // False from here or from the next test means that nothing was searched, and *at must not be
    // read.
    if (c.kind == CharKind::other || piece.end - piece.start < 2) {
        return false;
    }
    LiteralRun run = longestRun(c, piece);
    CodUint32 rlen = run.end - run.start;
    const CodUint8* rb = bytes(c.pattern) + run.start;
    // A UTF-8 run that opens with a continuation byte could hit inside a character of the value,
    // so it is left to the walk.
    if (rlen < 2 || (c.kind == CharKind::utf8 && !utf8IsStepStart(rb[0]))) {
        return false;
    }
    const CodText* val = c.value;
    // Every character before the run takes at least one byte, and exactly one in a single-byte set.
    for (CodUint64 h0 = (CodUint64)v + run.lead; h0 < val->len;) {
        const CodUint8* hit = findBytesByEnds(bytes(val) + h0, val->len - static_cast<CodUint32>(h0), rb, rlen);
        if (hit == nullptr) {
            *at = kNoMatch;
            return true;
        }
        CodUint32 h = static_cast<CodUint32>(hit - bytes(val));
        CodUint32 s = h - run.lead;
        if (c.kind == CharKind::utf8) {
            // ASCII bytes are characters of their own in any walk, so the start is certain.
            for (CodUint32 i = s; i < h; i++) {
                if (val->str[i] & 0x80) {
                    return false;
                }
            }
        }
        if (matchAt(c, piece, s, vend)) {
            *at = s;
            return true;
        }
        // Moving on by one byte, not by the run's length, keeps overlapping hits: "aa" in "aaa"
        // hits at 0 and at 1.
        h0 = (CodUint64)h + 1;
    }
    *at = kNoMatch;
    return true;
}

// Leftmost character start at or after v where the piece matches.
bool findPiece(const LikeCtx& c, const Piece& piece, CodUint32 v, CodUint32* at, CodUint32* vend)
{
    // Tries the fastest applicable method first: byte search for a plain piece, then the longest
    // literal run, then jumps to the first byte, and last a walk by characters. Each one must
    // yield the leftmost match, because likeMatch does not come back to try a later one.
    const CodText* val = c.value;
    const CodUint8* pb = bytes(c.pattern) + piece.start;
    CodUint32 plen = piece.end - piece.start;
    // A plain piece is found by memmem: in a single-byte set every byte starts a character, in
    // UTF-8 every byte that is not a continuation byte does.
    bool byBytes = piece.plain && plen > 0 &&
                   (c.kind == CharKind::single || (c.kind == CharKind::utf8 && utf8IsStepStart(pb[0])));
    if (byBytes) {
        while (v < val->len) {
            const CodUint8* hit = findBytes(bytes(val) + v, val->len - v, pb, plen);
            if (hit == nullptr) {
                return false;
            }
            CodUint32 h = static_cast<CodUint32>(hit - bytes(val));
            // The hit is checked again by characters, because ill-formed UTF-8 in the value may
            // step differently from the same bytes in the pattern. matchAt also supplies *vend.
            if (matchAt(c, piece, h, vend)) {
                *at = h;
                return true;
            }
            v = h + 1;
        }
        return false;
    }
    // True means the question is settled either way, so kNoMatch ends the search instead of
    // falling through to the slower walk.
    if (findByLongestRun(c, piece, v, at, vend)) {
        return *at != kNoMatch;
    }
    // A piece that opens with a literal byte: jump between occurrences of that byte.
    CodUint32 firstLen = plen > 0 ? c.charLen(c.pattern, piece.start) : 0;
    // A piece that opens with "_" or an escape has no fixed first byte to look for, and in the
    // other multi-byte sets that byte could be the second half of a character.
    bool byFirstByte = plen > 0 && !c.isEscapeAt(piece.start, firstLen) &&
                       !c.isWildAt(c.pattern, piece.start, firstLen, '_') &&
                       (c.kind == CharKind::single || (c.kind == CharKind::utf8 && utf8IsStepStart(pb[0])));
    while (v < val->len) {
        if (byFirstByte) {
            const void* hit = memchr(val->str + v, pb[0], val->len - v);
            if (hit == nullptr) {
                return false;
            }
            v = static_cast<CodUint32>(static_cast<const CodChar*>(hit) - val->str);
            if (matchAt(c, piece, v, vend)) {
                *at = v;
                return true;
            }
            v++;
            continue;
        }
        if (matchAt(c, piece, v, vend)) {
            *at = v;
            return true;
        }
        // Whole characters are stepped here so that a match cannot start in the middle of one.
        v += c.charLen(val, v);
    }
    return false;
}

CodUint64 countChars(const LikeCtx& c, CodUint32 from)
{
    const CodText* val = c.value;
    if (c.kind == CharKind::single) {
        // from must not exceed the value's length, or the subtraction wraps. likeMatch passes the
        // end of an earlier match, which stays within it.
        return val->len - from;
    }
    if (c.kind == CharKind::utf8) {
        return utf8CountChars(bytes(val) + from, val->len - from);
    }
    CodUint64 k = 0;
    for (CodUint32 v = from; v < val->len; v += c.charLen(val, v)) {
        k++;
    }
    return k;
}

CodUint32 skipChars(const LikeCtx& c, CodUint32 from, CodUint64 n)
{
    const CodText* val = c.value;
    if (c.kind == CharKind::single) {
        // There is no bound check in the single-byte case: n must not exceed the characters left,
        // which likeMatch ensures by comparing rest with piece.chars first.
        return from + static_cast<CodUint32>(n);
    }
    CodUint32 v = from;
    for (CodUint64 k = 0; k < n && v < val->len; k++) {
        v += c.charLen(val, v);
    }
    return v;
}

bool likeMatch(const LikeCtx& c)
{
    // No backtracking is needed: each piece matches a fixed number of characters, so the leftmost
    // match of a middle piece leaves the most value for the pieces after it.
    const CodText* pat = c.pattern;
    // An empty pattern matches nothing, not even an empty value, while "%" alone matches an empty
    // value.
    if (pat->len == 0) {
        return false;
    }
    CodUint32 pos = 0;
    CodUint32 v = 0;
    bool afterPercent = false;
    for (;;) {
        bool sawPercent = false;
        while (pos < pat->len) {
            CodUint32 n = c.charLen(pat, pos);
            // An escaped "%" belongs to the next piece, so the escape test has to stop this skip
            // before the wildcard is considered.
            if (c.isEscapeAt(pos, n) || !c.isWildAt(pat, pos, n, '%')) {
                break;
            }
            pos += n;
            sawPercent = true;
        }
        afterPercent = afterPercent || sawPercent;
        if (pos >= pat->len) {
            return true;  // only "%" is left
        }
        Piece piece = scanPiece(c, pos);
        pos = piece.end;
        bool last = pos >= pat->len;
        CodUint32 vend = 0;
        // Before any "%" the piece must match right where the value starts; with no "%" after it
        // either, it must also use up the whole value.
        if (!afterPercent) {
            if (!matchAt(c, piece, v, &vend)) {
                return false;
            }
            if (last) {
                return vend == c.value->len;
            }
            v = vend;
            continue;
        }
        if (last) {
            // The last piece takes the last characters of what is left after the previous match.
            CodUint64 rest = countChars(c, v);
            // This keeps pieces from sharing characters: for a%a against "a", the first piece
            // takes the one character, rest is 0 and the match fails.
            if (rest < piece.chars) {
                return false;
            }
            // For %ab against abcab, rest is 5 and the piece has 2 characters, so s skips 3 and
            // "ab" is compared at byte 3. The earlier "ab" at 0 is never tried, since it could not
            // reach the end.
            CodUint32 s = skipChars(c, v, rest - piece.chars);
            return matchAt(c, piece, s, &vend) && vend == c.value->len;
        }
        CodUint32 at;
        if (!findPiece(c, piece, v, &at, &vend)) {
            return false;
        }
        v = vend;
    }
}

LikeCtx makeCtx(const CodText* value, const CodText* pattern, const CodText* escape, CodUint16 charset)
{
    // UTF-16 stays in the kind "other" with wide set. Without a collation nextLen remains null,
    // and charLen then steps two bytes in UTF-16 and one byte elsewhere.
    LikeCtx c{value, pattern, escape, CharKind::other, nullptr, charset == UTF16};
    if (charset == ASCII || charset == ISO88591 || charset == BINARY_CS) {
        c.kind = CharKind::single;
    } else if (charset == UTF8) {
        c.kind = CharKind::utf8;
    } else {
        const CodCollation* cell = codGetCollation(charset, BINARY, CASE_SENS);
        c.nextLen = cell != nullptr ? cell->nextCharLengthB : nullptr;
    }
    return c;
}

// ---- KMP ----

// 0-based prefix function of bytes: t[i] = longest proper border of p[0..i].
void prefixTable(const CodUint8* p, CodUint32 len, CodUint8* t)
{
    // For "abab" the table is 0, 0, 1, 2. Callers cap len at 255 or less, since a longer border
    // would not fit the 8-bit entries.
    if (len == 0) {
        return;
    }
    t[0] = 0;
    CodUint32 k = 0;
    for (CodUint32 i = 1; i < len; i++) {
        while (k > 0 && p[i] != p[k]) {
            // On a mismatch the next shorter border is tried, so earlier bytes need not be
            // compared again.
            k = t[k - 1];
        }
        if (p[i] == p[k]) {
            k++;
        }
        t[i] = static_cast<CodUint8>(k);
    }
}

// Returns the byte offset of the wanted occurrence, or -1 with the count in *nthRet; a wanted
// number of 0 is never reached and so counts them all. slen must be at least 1, which the caller
// checks. eq has to be a true equivalence, because the table built from s against s is reused for
// t against s.
template <typename Eq>
CodInt64 kmpSearch(const CodUint8* s, CodUint32 slen, const CodUint8* t, CodUint32 tlen, CodUint32 from,
                   CodUint64* nthRet, Eq eq)
{
    CodUint64 want = *nthRet;
    CodUint64 count = 0;
    if (slen < kKmpMax) {
        CodUint8 fail[kKmpMax];
        fail[0] = 0;
        CodUint32 k = 0;
        for (CodUint32 i = 1; i < slen; i++) {
            while (k > 0 && !eq(s[i], s[k])) {
                k = fail[k - 1];
            }
            if (eq(s[i], s[k])) {
                k++;
            }
            fail[i] = static_cast<CodUint8>(k);
        }
        k = 0;
        for (CodUint32 i = from; i < tlen; i++) {
            while (k > 0 && !eq(t[i], s[k])) {
                k = fail[k - 1];
            }
            if (eq(t[i], s[k])) {
                k++;
            }
            if (k == slen) {
                if (++count == want) {
                    return static_cast<CodInt64>(i + 1 - slen);
                }
                // Falling back to the border instead of 0 finds overlapping occurrences. For "aa"
                // in "aaa" the first ends at i = 1 and leaves k = 1, so the second ends at i = 2
                // and starts at 2 + 1 - 2 = 1.
                k = fail[k - 1];
            }
        }
    } else {
        for (CodUint32 i = from; i + slen <= tlen; i++) {
            // Without a table each start is compared from its first byte, so a long text costs
            // more time but gives the same overlapping occurrences.
            CodUint32 j = 0;
            while (j < slen && eq(t[i + j], s[j])) {
                j++;
            }
            if (j == slen && ++count == want) {
                return i;
            }
        }
    }
    *nthRet = count;
    return -1;
}

// ---- backward fast search ----

CodInt64 backInFast(CodStack* stack, const CodText* subText, const CodText* text, CodInt64 startPos,
                    CodUint64* nthRet, const TextBackInFastCBSet* cb, bool ci)
{
    // Searches from the end towards the start and returns a character index, not a byte offset.
    // The scratch table holds one byte for each text byte; without a stack or without room on it,
    // the set's plain backward search takes over.
    CodPointer tablePtr = nullptr;
    CodUint32 saved = stack != nullptr ? codStackSave(stack) : 0;
    if (stack == nullptr || codStackPush(stack, text->len, &tablePtr) != 0) {
        if (stack != nullptr) {
            // The failed push is not the caller's error, since the search still goes on by another
            // way.
            codCleanCurError();
        }
        if (cb->textBackIn == nullptr) {
            *nthRet = 0;
            return -1;
        }
        return cb->textBackIn(subText, text, startPos, nthRet);
    }
    auto* tab = static_cast<CodUint8*>(tablePtr);
    const CodChar* p = text->str;
    const CodChar* end = p + text->len;
    CodUint64 textChars = 0;
    for (CodUint32 i = 0; i < text->len;) {
        CodUint32 n = 1;
        cb->fastNextChar(p + i, end, &n);
        // A step of 0 would loop forever and one past the end would write outside the table, so
        // the length is held between 1 and the bytes left.
        n = std::clamp<CodUint32>(n, 1, text->len - i);
        for (CodUint32 k = 0; k < n; k++) {
            // Each byte stores its 1-based place in its character, so the last byte holds the
            // character's length. Lengths 1, 2, 1 give 1, 1, 2, 1, and reading the byte just
            // before a boundary tells how far to step back.
            tab[i + k] = static_cast<CodUint8>(k + 1);
        }
        i += n;
        textChars++;
    }
    CodUint64 want = *nthRet;
    CodUint64 subChars = cb->textLength(subText);
    // startPos counts from the end, with -1 as the last character, and names where the first
    // candidate ends. With 10 characters and -3, endChar is 7; a subText of 2 characters is then
    // first compared at index 6.
    CodInt64 endChar = static_cast<CodInt64>(textChars) + startPos;
    CodInt64 result = -1;
    CodUint64 count = 0;
    // The last condition ensures that enough characters lie at or before endChar, so the backward
    // steps below cannot pass the start of the text. A startPos of 0 or more finds nothing.
    if (subChars > 0 && textChars >= subChars && startPos < 0 && endChar + 1 >= static_cast<CodInt64>(subChars)) {
        CodUint32 endByte = text->len;
        for (CodInt64 k = static_cast<CodInt64>(textChars) - 1; k > endChar; k--) {
            endByte -= tab[endByte - 1];
        }
        CodUint32 s = endByte;
        for (CodUint64 k = 0; k < subChars; k++) {
            s -= tab[s - 1];
        }
        CodInt64 idx = endChar - static_cast<CodInt64>(subChars) + 1;
        // The window from s to endByte keeps subChars characters: both ends move back by one
        // character, and idx follows the start.
        for (;;) {
            // The byte lengths may differ although the character counts are equal, so they are
            // compared before the bytes.
            bool match = endByte - s == subText->len &&
                         (ci ? asciiFoldCmp(bytes(text) + s, bytes(subText), subText->len) == 0
                             : memcmp(p + s, subText->str, subText->len) == 0);
            if (match && ++count == want) {
                result = idx;
                break;
            }
            // This has to come before the step, because tab[s - 1] has no entry when s is 0.
            if (s == 0) {
                break;
            }
            s -= tab[s - 1];
            endByte -= tab[endByte - 1];
            idx--;
        }
    }
    codStackRestore(stack, saved);
    // On success *nthRet keeps the wanted number it came in with.
    if (result < 0) {
        *nthRet = count;
    }
    return result;
}

}  // namespace

// ---- LIKE ----

CodBool codTextLikeEscape(CodStack* stack, const CodText* text1, const CodText* text2, const CodText* escapeText,
                          CodUint16 charset)
{
    (void)stack;
    // An empty escape text means no escape at all, the same as null.
    const CodText* esc = escapeText != nullptr && escapeText->len > 0 ? escapeText : nullptr;
    return likeMatch(makeCtx(text1, text2, esc, charset));
}

CodBool codTextLike(CodStack* stack, const CodText* text1, const CodText* text2, CodUint16 charset)
{
    return codTextLikeEscape(stack, text1, text2, nullptr, charset);
}

CodBool codStrLike(const CodChar* str1, const CodChar* str2)
{
    CodText t1;
    CodText t2;
    codStr2Text(str1, &t1);
    codStr2Text(str2, &t2);
    // Both sides are trimmed on the right first, so trailing blanks do not decide the match; a
    // pattern that trims to nothing matches nothing.
    codTextTrimRight(&t1, ASCII);
    codTextTrimRight(&t2, ASCII);
    return codTextLike(nullptr, &t1, &t2, ASCII);
}

CodBool codTextFetchForEscape(CodStack* stack, CodText* text, CodText* subText, const CodText* escapeText,
                              CodUint32* escapeCount, CodUint16 charset)
{
    // Takes one token off the front of text per call: a single "%", or everything up to the next
    // unescaped "%". For ab%cd the calls yield "ab", "%" and "cd", then false. The token points
    // into the caller's text, nothing is copied, and escapeText must not be null.
    subText->str = text->str;
    subText->len = 0;
    if (text->len == 0) {
        return COD_FALSE;
    }
    LikeCtx c = makeCtx(text, text, escapeText, charset);
    // "%" as a character of the set: one byte, or one 16-bit unit in UTF-16.
    const CodText percent = {const_cast<CodChar*>("%\0"), c.wide ? 2u : 1u, 0};
    // When "%" is itself the escape it no longer acts as a wildcard, so neither the head test nor
    // the search below looks for it.
    bool escIsPercent = escapeText->len == percent.len && memcmp(escapeText->str, percent.str, percent.len) == 0;
    CodUint32 head = c.charLen(text, 0);
    if (c.isWildAt(text, 0, head, '%') && !escIsPercent) {
        subText->len = head;
        text->str += head;
        text->len -= head;
        return COD_TRUE;
    }
    CodUint32 pos = 0;
    for (;;) {
        CodInt64 e = pos < text->len ? codTextInTextUseByte(stack, escapeText, text, pos, 1, charset) : -1;
        CodInt64 pc = pos < text->len && !escIsPercent ? codTextInTextUseByte(stack, &percent, text, pos, 1, charset)
                                                       : -1;
        // An escape before the next "%" hides the character after it, so the search resumes behind
        // that one. With "\" in a\%b%c the escape is at 1, pos becomes 3, and the next "%" at 4
        // ends the token a\%b.
        if (e >= 0 && (pc < 0 || e < pc)) {
            CodUint32 after = static_cast<CodUint32>(e) + escapeText->len;
            pos = after < text->len ? after + c.charLen(text, after) : text->len;
            (*escapeCount)++;
            continue;
        }
        CodUint32 cut = pc >= 0 ? static_cast<CodUint32>(pc) : text->len;
        subText->len = cut;
        text->str += cut;
        text->len -= cut;
        return COD_TRUE;
    }
}

// ---- KMP ----

void codKmpSetNextArr(CodUint8* nextArr, CodUint32 nextSize, const CodText* pattern)
{
    CodUint32 n = std::min({nextSize, pattern->len, kKmpMax});
    if (n == 0) {
        return;
    }
    CodUint8 t[kKmpMax];
    prefixTable(bytes(pattern), n, t);
    nextArr[0] = 0;
    for (CodUint32 i = 1; i < n; i++) {
        // Shifted by one against the prefix table: entry i is one more than the border of the i
        // bytes before it, so "abab" gives 0, 1, 1, 2. nextArr[0] stays 0.
        nextArr[i] = static_cast<CodUint8>(t[i - 1] + 1);
    }
}

CodInt64 codKmpGetSubPos(const CodText* subText, const CodText* text, CodUint32 startPos, CodUint64* nthRet)
{
    // A wanted number of 0 is never reached, so the call then counts all occurrences from startPos
    // on and returns -1 with the total.
    CodUint64 want = *nthRet;
    CodUint64 count = 0;
    if (subText->len == 0 || startPos >= text->len) {
        *nthRet = 0;
        return -1;
    }
    const CodUint8* t = bytes(text);
    CodUint32 at = startPos;
    while (at < text->len) {
        const CodUint8* hit = findBytes(t + at, text->len - at, bytes(subText), subText->len);
        if (hit == nullptr) {
            break;
        }
        CodUint32 h = static_cast<CodUint32>(hit - t);
        if (++count == want) {
            // The result is a byte offset from the start of text, not from startPos.
            return h;
        }
        at = h + 1;  // occurrences may overlap
    }
    *nthRet = count;
    return -1;
}

CodInt64 codKmpGetSubPosCi(const CodText* subText, const CodText* text, CodUint32 startPos, CodUint64* nthRet)
{
    if (subText->len == 0 || startPos >= text->len) {
        *nthRet = 0;
        return -1;
    }
    return kmpSearch(bytes(subText), subText->len, bytes(text), text->len, startPos, nthRet,
                     [](CodUint8 a, CodUint8 b) { return asciiToLower(a) == asciiToLower(b); });
}

CodUint32 codKmpGetFirstSubPos(const CodText* text, const CodText* subText, const TextCharInfo* charInfo,
                               const CodUint8* nextArr, CodUint16 charset)
{
    if (charset != ASCII && charset != UTF8 && charset != ISO88591) {
        const CodCollation* c = codGetCollation(charset, BINARY, CASE_SENS);
        if (c == nullptr || c->kmpGetFirstSubPos == nullptr) {
            return 0xFFFFFFFF;
        }
        // The other sets hand over to the search of their own collation, with the character list
        // passed along.
        return c->kmpGetFirstSubPos(text, subText, nextArr, charInfo);
    }
    CodUint32 m = subText->len;
    // No table exists for 255 bytes or more, so such a pattern is reported as not found.
    if (m == 0 || text->len == 0 || m >= kKmpMax) {
        return 0xFFFFFFFF;
    }
    const CodUint8* s = bytes(subText);
    const CodUint8* t = bytes(text);
    CodUint32 k = 0;
    for (CodUint32 i = 0; i < text->len; i++) {
        while (k > 0 && t[i] != s[k]) {
            // nextArr[k - 1] has to be the border length of the first k bytes, as prefixTable
            // fills it. The cap at k - 1 makes k shrink on each turn, so the loop ends whatever
            // the table holds.
            k = std::min<CodUint32>(nextArr[k - 1], k - 1);
        }
        if (t[i] == s[k]) {
            k++;
        }
        if (k == m) {
            // This is the end of the match, not its start: "ab" in "xxab" gives 4.
            return i + 1;
        }
    }
    return 0xFFFFFFFF;
}

namespace {

// Prefix function over whole characters (equal length and bytes); t[k] in characters.
void charPrefixTable(const TextCharInfo* info, const CodText* pattern, CodUint8* t)
{
    CodUint32 count = info->count;
    if (count == 0) {
        return;
    }
    // a and b are character indexes into info, whose offsets count from the start of pattern, so
    // the list must have been made from this same text.
    auto same = [&](CodUint32 a, CodUint32 b) {
        const CharInfo& x = info->array[a];
        const CharInfo& y = info->array[b];
        return x.len == y.len && memcmp(pattern->str + x.offset, pattern->str + y.offset, x.len) == 0;
    };
    // Works like prefixTable with characters in place of bytes: four characters in the order X Y X
    // Y give 0, 0, 1, 2, however many bytes each one takes.
    t[0] = 0;
    CodUint32 k = 0;
    for (CodUint32 i = 1; i < count; i++) {
        while (k > 0 && !same(i, k)) {
            k = t[k - 1];
        }
        if (same(i, k)) {
            k++;
        }
        t[i] = static_cast<CodUint8>(k);
    }
}

}  // namespace

void codTextGetNextArray(const TextCharInfo* assist, CodUint8* nextArr, CodNextCharLengthFunc nextCharLengthb,
                         const CodText* pattern)
{
    (void)nextCharLengthb;
    if (assist->isAllSingleByte) {
        // With one byte to each character, byte and character borders are the same and the list is
        // not needed. Entries beyond the first 254 bytes are not written.
        prefixTable(bytes(pattern), std::min(pattern->len, kKmpMax - 1), nextArr);
        return;
    }
    charPrefixTable(assist, pattern, nextArr);
}

void codTextGetNextArrayUseByte(const TextCharInfo* assist, CodUint8* nextArr, CodNextCharLengthFunc nextCharLengthb,
                                const CodText* pattern)
{
    (void)nextCharLengthb;
    if (assist->isAllSingleByte) {
        prefixTable(bytes(pattern), std::min(pattern->len, kKmpMax - 1), nextArr);
        return;
    }
    // Entries in bytes, so that a search advancing in bytes can use them; preOffsetArray maps the
    // end offset of each character back to its index.
    CodUint8 chars[kKmpMax];
    // The caller's list must hold at most 255 characters, the size of this buffer.
    charPrefixTable(assist, pattern, chars);
    for (CodUint32 k = 0; k < assist->count; k++) {
        CodUint32 border = chars[k];
        // The border's character count becomes the byte offset where its last character ends. For
        // X Y X with two bytes each, the borders 0, 0, 1 become 0, 0, 2, and preOffsetArray gets
        // 0, 1 and 2 at bytes 1, 3 and 5.
        nextArr[k] = border == 0 ? 0 : static_cast<CodUint8>(assist->array[border - 1].offset + assist->array[border - 1].len);
        if (assist->preOffsetArray != nullptr) {
            assist->preOffsetArray[assist->array[k].offset + assist->array[k].len - 1] = static_cast<CodUint8>(k);
        }
    }
}

CodUint32 codKmpWildcardSetNextArr(LikeKmpInfo* kmpInfo, const CodText* pattern, CodUint32 startPos)
{
    // Returns the length in bytes of the literal run at startPos, or 0 when there is no table for
    // it. The table goes into nextArr at the same offset as the run has in the pattern, so
    // separate runs do not overwrite each other.
    if (startPos >= pattern->len || startPos >= kKmpMax) {
        return 0;
    }
    CodUint8 first = bytes(pattern)[startPos];
    if (first == '%' || first == '_') {
        return 0;
    }
    CodUint16 cs = kmpInfo->envCharset;
    CodUint32 end = startPos;
    if (cs == ASCII || cs == UTF8 || cs == ISO88591) {
        // Bytes can be tested one by one here because in UTF-8 each byte of a multi-byte character
        // is 0x80 or more and cannot equal "%" or "_".
        while (end < pattern->len && pattern->str[end] != '%' && pattern->str[end] != '_') {
            end++;
        }
    } else {
        // List the run's characters; only a single-byte "%" or "_" ends it.
        const CodCollation* coll =
            kmpInfo->collation != nullptr ? kmpInfo->collation : codGetCollation(cs, BINARY, CASE_SENS);
        CodNextCharLengthFunc nextLen = coll != nullptr ? coll->nextCharLengthB : nullptr;
        TextCharInfo& info = kmpInfo->charInfoArr[startPos];
        info.array = kmpInfo->charInfoBuf + startPos;
        info.arrayBufSize = kKmpMax - startPos;
        info.preOffsetArray = nullptr;
        info.isAllSingleByte = COD_TRUE;
        info.count = 0;
        while (end < pattern->len) {
            CodInt32 n = 1;
            // A character that cannot be read is taken as one byte and its error cleared, so the
            // run is still listed.
            if (nextLen != nullptr && (nextLen(pattern, end, &n) != 0 || n <= 0)) {
                codCleanCurError();
                n = 1;
            }
            CodUint8 b = bytes(pattern)[end];
            if (n == 1 && (b == '%' || b == '_')) {
                break;
            }
            // This is checked before the entry is stored, because offset and len are 8-bit and
            // larger values would wrap.
            if (end + static_cast<CodUint32>(n) - startPos >= kKmpMax) {
                return 0;  // a run of 255 bytes or more: no 8-bit table for it
            }
            info.array[info.count].offset = static_cast<CodUint8>(end - startPos);
            info.array[info.count].len = static_cast<CodUint8>(n);
            info.isAllSingleByte = info.isAllSingleByte && n == 1;
            info.count++;
            end += static_cast<CodUint32>(n);
        }
        // A run with a multi-byte character gets its table in characters, although the returned
        // length is still in bytes. If all are single bytes, the byte table below serves.
        if (!info.isAllSingleByte) {
            CodText run = {pattern->str + startPos, end - startPos, 0};
            charPrefixTable(&info, &run, kmpInfo->nextArr + startPos);
            return end - startPos;
        }
    }
    CodUint32 len = end - startPos;
    // The run's table lives in nextArr from startPos on: it must end inside the 255 entries.
    if (startPos + len >= kKmpMax) {
        return 0;
    }
    prefixTable(bytes(pattern) + startPos, len, kmpInfo->nextArr + startPos);
    return len;
}

// ---- backward fast search ----

void codFetchTextBackwardInfo(const CodText* text, CodNextCharLengthFunc nextCharLengthb, TextBackInFastAssist* assist)
{
    // Fills assist->buf in the form backInFast uses for its own table, so buf needs at least
    // text->len bytes.
    CodUint32 count = 0;
    // Comparing the function pointer recognises UTF-8, where the step is called directly and
    // raises no error that would need clearing.
    bool fastUtf8 = nextCharLengthb == utf8NextCharLengthb;
    for (CodUint32 i = 0; i < text->len;) {
        CodInt32 n = 1;
        if (fastUtf8) {
            n = static_cast<CodInt32>(utf8StepLen(bytes(text) + i, bytes(text) + text->len));
        } else if (nextCharLengthb(text, i, &n) != 0 || n <= 0) {
            codCleanCurError();
            n = 1;
        }
        // A last character cut off by the end of the text is shortened, so buf is not written past
        // text->len.
        CodUint32 len = std::min(static_cast<CodUint32>(n), text->len - i);
        for (CodUint32 k = 0; k < len; k++) {
            assist->buf[i + k] = static_cast<CodUint8>(k + 1);
        }
        i += len;
        count++;
    }
    assist->charCount = count;
    // The two counts are equal just when each character took one byte, which also holds for an
    // empty text.
    assist->isAllSingleByte = count == text->len;
}

CodInt64 codTextBackInFast(CodStack* stack, const CodText* subText, const CodText* text, CodInt64 startPos,
                           CodUint64* nthRet, const TextBackInFastCBSet* fastCbSet)
{
    // Compares bytes exactly; codTextBackInFastCi differs in folding ASCII letters, and both
    // return a character index.
    return backInFast(stack, subText, text, startPos, nthRet, fastCbSet, false);
}

CodInt64 codTextBackInFastCi(CodStack* stack, const CodText* subText, const CodText* text, CodInt64 startPos,
                             CodUint64* nthRet, const TextBackInFastCBSet* fastCbSet)
{
    // The folding applies to the table-driven search; the fallback uses the callback in fastCbSet,
    // so the caller has to pass a set whose textBackIn also ignores case.
    return backInFast(stack, subText, text, startPos, nthRet, fastCbSet, true);
}
