/*
 * oxi_zoron_parse.cpp
 *    JSON text to zoron: a recursive-descent parser builds a flat tree of nodes, then the tree is
 *    written through the builders with the exact child counts and the keys already in order.
 *
 * Nodes of open containers wait on a stack; when a container closes, its children move as one
 * slice into the arena and the container points at it. An object's members are
 * sorted once when it closes (equal keys: the last one wins), never per member. A number is read
 * into its node while it is checked; those the full decimal reader must read (which may fail, and
 * must fail only when written, in the writer's order) and those an extended object reads as text
 * stay views of the input, as do strings without escapes. An array inside the document whose
 * elements are all such read numbers (or arrays of them) is written in its binary form as it
 * closes, and the writer copies it whole. Decoded strings live in blocks that never move.
 * Everything comes from the parse owner and goes back before zoronParse returns.
 */
#include "zoron/oxi_zoron_parse.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "charset/oxi_strtod.h"
#include "error/oxi_error_base.h"
#include "number/oxi_number_data.h"
#include "string/oxi_charset.h"
#include "string/oxi_collation.h"
#include "string/oxi_string.h"
#include "utils/oxi_base64.h"
#include "utils/oxi_date_read.h"
#include "zoron/oxi_zoron_builder.h"
#include "zoron/oxi_zoron_internal.h"

namespace {

enum JsonType : CodUint8 {
    JSON_TYPE_INVALID = 0,
    JSON_TYPE_OBJECT = 1,
    JSON_TYPE_ARRAY = 2,
    JSON_TYPE_STRING = 3,
    JSON_TYPE_NUMBER = 4,
    JSON_TYPE_BOOL = 5,
    JSON_TYPE_NULL = 6,
    JSON_TYPE_READ_NUMBER = 7, /* a number already read into the value it is written as */
    JSON_TYPE_ENCODED_ARRAY = 8, /* an array already in its binary form */
};

enum JsonTokenType : CodUint8 {
    JSON_TOKEN_TYPE_INVALID = 0,
    JSON_TOKEN_TYPE_OPEN_OBJECT = 1,
    JSON_TOKEN_TYPE_CLOSE_OBJECT = 2,
    JSON_TOKEN_TYPE_OPEN_ARRAY = 3,
    JSON_TOKEN_TYPE_CLOSE_ARRAY = 4,
    JSON_TOKEN_TYPE_STRING = 5,
    JSON_TOKEN_TYPE_NUMBER = 6,
    JSON_TOKEN_TYPE_BOOL = 7,
    JSON_TOKEN_TYPE_NULL = 8,
    JSON_TOKEN_TYPE_COMMA = 9,
    JSON_TOKEN_TYPE_COLON = 10,
};

enum JsonSyntaxError {
    JSE_EOF_WHILE_PARSING_STRING,
    JSE_EOF_WHILE_PARSING_VALUE,
    JSE_COLON_EXPECTED,
    JSE_IDENT_EXPECTED,
    JSE_CTRL_CHAR_WHILE_PARSING_STRING,
    JSE_INVALID_CHAR,
    JSE_TRAILING_CHARS,
    JSE_KEY_MUST_BE_STRING,
    JSE_COMMA_OR_OBJECT_END_EXPECTED,
    JSE_COMMA_OR_ARRAY_END_EXPECTED,
    JSE_INVALID_ESCAPE_CHAR,
    JSE_INVALID_NUMBER,
};

constexpr const char* kSyntaxTexts[] = {
    "EOF while parsing a string",
    "EOF while parsing a value",
    "`:` expected",
    "ident expected",
    "control character (\\\\u0000-\\\\u001F) found while parsing a string",
    "invalid character",
    "trailing characters",
    "key must be a string",
    "`,` or `}` expected",
    "`,` or `]` expected",
    "invalid escape char found",
    "invalid number",
};

/* Bytes a string takes over without a second look: printable ASCII but the quote and backslash. */
constexpr auto kPlain = [] {
    std::array<bool, 256> t{};
    for (int c = 0x20; c < 0x80; c++) {
        t[c] = c != '"' && c != '\\';
    }
    return t;
}();

/* The first byte at or after i that kPlain refuses, or len. Sixteen bytes a step where they are
 * there to read (SSE2 is part of every x86-64 processor: no probe needed). */
inline CodUint32 skipPlain(const CodUint8* src, CodUint32 i, CodUint32 len)
{
#if defined(__SSE2__)
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    const __m128i space = _mm_set1_epi8(0x20);
    while (len - i >= 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        /* signed: the bytes from 0x80 up count as below the space, with the control characters */
        __m128i stop = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)),
                                    _mm_cmplt_epi8(v, space));
        unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
        if (mask != 0) {
            return i + static_cast<CodUint32>(__builtin_ctz(mask));
        }
        i += 16;
    }
#endif
    while (i < len && kPlain[src[i]]) {
        i++;
    }
    return i;
}

/* The tokens of one character. */
constexpr auto kStructural = [] {
    std::array<JsonTokenType, 256> t{};
    t['{'] = JSON_TOKEN_TYPE_OPEN_OBJECT;
    t['}'] = JSON_TOKEN_TYPE_CLOSE_OBJECT;
    t['['] = JSON_TOKEN_TYPE_OPEN_ARRAY;
    t[']'] = JSON_TOKEN_TYPE_CLOSE_ARRAY;
    t[','] = JSON_TOKEN_TYPE_COMMA;
    t[':'] = JSON_TOKEN_TYPE_COLON;
    return t;
}();

/* POSIX white space but the line feed, which the callers count. */
inline bool isBlank(CodUint8 c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

inline bool isDigit(CodUint8 c)
{
    return static_cast<CodUint8>(c - '0') < 10;
}

constexpr auto kPow10 = [] {
    std::array<unsigned __int128, 39> t{};
    t[0] = 1;
    for (size_t i = 1; i < t.size(); i++) {
        t[i] = t[i - 1] * 10;
    }
    return t;
}();

/* The value of eight digits, one a byte, the first in the lowest byte, in a few multiplies rather
 * than eight dependent steps. */
inline CodUint32 digitsValue(CodUint64 v)
{
    v = v * 10 + (v >> 8); /* digit pairs, little-endian */
    v = ((v & 0x000000FF000000FFULL) * 0x000F424000000064ULL + ((v >> 16) & 0x000000FF000000FFULL) * 0x0000271000000001ULL) >> 32;
    return static_cast<CodUint32>(v);
}

/*
 * The first byte at or after p, before end, that is no digit; eight bytes a step where there are
 * eight to read. Of the eight, the lowest byte that is no digit comes out exactly: the borrows
 * and carries of the other bytes only run upwards, past it, and the bytes below it are the digits'
 * values. *value is the run's value while it has at most 19 digits (past that it wraps).
 */
inline const CodUint8* scanDigits(const CodUint8* p, const CodUint8* end, CodUint64* value)
{
    CodUint64 w = 0;
    while (end - p >= 8) {
        CodUint64 v;
        std::memcpy(&v, p, sizeof(v));
        CodUint64 t = v - 0x3030303030303030ULL;
        CodUint64 stop = (t | (t + 0x7676767676767676ULL)) & 0x8080808080808080ULL;
        if (stop != 0) {
            CodInt32 k = __builtin_ctzll(stop) >> 3;
            if (k > 0) {
                /* the bytes past the run shifted out, zeros (leading digits of no value) in */
                w = w * static_cast<CodUint64>(kPow10[k]) + digitsValue(t << (8 * (8 - k)));
            }
            *value = w;
            return p + k;
        }
        w = w * 100000000 + digitsValue(t);
        p += 8;
    }
    while (p < end && isDigit(*p)) {
        w = w * 10 + static_cast<CodUint32>(*p - '0');
        p++;
    }
    *value = w;
    return p;
}

inline const CodUint8* skipDigits(const CodUint8* p, const CodUint8* end)
{
    CodUint64 unused;
    return scanDigits(p, end, &unused);
}

inline int hexValue(CodUint8 c)
{
    if (isDigit(c)) {
        return c - '0';
    }
    CodUint8 l = c | 0x20;
    return l >= 'a' && l <= 'f' ? l - 'a' + 10 : -1;
}

/*
 * Length of the valid UTF-8 sequence at p (at most n bytes), or 0; *bad is the offset of the
 * first byte that makes it invalid, n when the sequence is cut by the end of the bytes. Overlong
 * forms, surrogates and values past U+10FFFF fail.
 */
CodUint32 utf8Sequence(const CodUint8* p, CodUint32 n, CodUint32* bad)
{
    CodUint8 c = p[0];
    CodUint32 need;
    CodUint8 lo = 0x80;
    CodUint8 hi = 0xBF;
    if (c < 0xC2) {
        *bad = 0;
        return 0;
    }
    if (c < 0xE0) {
        need = 1;
    } else if (c < 0xF0) {
        need = 2;
        lo = c == 0xE0 ? 0xA0 : 0x80;
        hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c < 0xF5) {
        need = 3;
        lo = c == 0xF0 ? 0x90 : 0x80;
        hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        *bad = 0;
        return 0;
    }
    for (CodUint32 k = 1; k <= need; k++) {
        if (k >= n) {
            *bad = n;
            return 0;
        }
        CodUint8 b = p[k];
        CodUint8 low = k == 1 ? lo : 0x80;
        CodUint8 high = k == 1 ? hi : 0xBF;
        if (b < low || b > high) {
            *bad = k;
            return 0;
        }
    }
    return need + 1;
}

struct Node {
    const CodChar* key;
    union {
        const CodChar* str;   /* string bytes or number text */
        const Node* children; /* a container's children, in the arena */
        CodUint64 word;       /* a read number: coefficient, integer or the bits of a double */
    };
    CodUint32 keyLen;
    CodUint32 len; /* bytes of a string or number, children of a container; a read NUMBER's exponent
                    * (low 16 bits) and sign (bit 16) */
    CodUint32 seq; /* a member's place in its object's text */
    CodUint8 type;
    CodUint8 boolean; /* a read number: the ZoronType it is written as */
};
static_assert(sizeof(Node) == 32, "nodes are small: every value of the text has one");

/* The NUMBER a read number's node holds. */
inline CodNumber numberOfNode(const Node& n)
{
    CodNumber num{};
    num.value.item64[0] = n.word;
    num.exp = static_cast<CodInt16>(n.len & 0xFFFF);
    num.sign = static_cast<CodInt8>(n.len >> 16);
    return num;
}

/* A growable array on the parse owner; byte sizes stay within 32 bits. */
template <typename T>
struct Vec {
    CodMemAlloc* owner = nullptr;
    T* data = nullptr;
    CodUint32 size = 0;
    CodUint32 cap = 0;

    CodResult reserve(CodUint64 want)
    {
        if (want <= cap) {
            return 0;
        }
        CodUint64 newCap = std::max<CodUint64>({want, static_cast<CodUint64>(cap) * 2, 64});
        if (newCap * sizeof(T) > UINT32_MAX) {
            COD_RAISE(ERR_CMM_ZORON_EXCEEDS_MAX_SIZE, "zoron exceeds max size(%d)",
                      static_cast<CodInt32>(ZORON_MAX_SIZE));
            return -1;
        }
        CodPointer p = data;
        CodResult rc = data == nullptr
                           ? codMemAlloc(owner, static_cast<CodUint32>(newCap * sizeof(T)), &p)
                           : codMemExtend(owner, &p, static_cast<CodUint32>(cap * sizeof(T)),
                                          static_cast<CodUint32>(newCap * sizeof(T)), COD_TRUE);
        if (rc != 0) {
            guardErrorCode();
            return -1;
        }
        data = static_cast<T*>(p);
        cap = static_cast<CodUint32>(newCap);
        return 0;
    }

    CodResult push(const T& v)
    {
        if (size == cap && reserve(static_cast<CodUint64>(size) + 1) != 0) {
            return -1;
        }
        data[size++] = v;
        return 0;
    }

    void release()
    {
        if (data != nullptr) {
            codMemFree(owner, data);
            data = nullptr;
        }
        size = cap = 0;
    }
};

/*
 * Blocks that never move, freed together: decoded strings, and the children slices of closed
 * containers (so a growing tree is never copied). Blocks double from a first size, so a parse
 * takes few of them: the allocator keeps reusing a few large blocks where many small ones would
 * be handed back and faulted in again on the next parse.
 */
struct Chunks {
    struct Head {
        Head* next;
        CodUint64 pad; /* what follows is 16-byte aligned */
    };
    CodMemAlloc* owner = nullptr;
    Head* head = nullptr;
    CodUint8* at = nullptr;
    CodUint64 room = 0;
    CodUint64 nextSize = 65536;

    CodResult take(CodUint64 n, void** out)
    {
        if (n > room) {
            CodUint64 size = std::max(n, nextSize);
            nextSize = std::min<CodUint64>(nextSize * 2, 1u << 27);
            if (size + sizeof(Head) > UINT32_MAX) {
                COD_RAISE(ERR_CMM_ZORON_EXCEEDS_MAX_SIZE, "zoron exceeds max size(%d)",
                          static_cast<CodInt32>(ZORON_MAX_SIZE));
                return -1;
            }
            CodPointer p = nullptr;
            if (codMemAlloc(owner, static_cast<CodUint32>(size + sizeof(Head)), &p) != 0) {
                guardErrorCode();
                return -1;
            }
            Head* h = static_cast<Head*>(p);
            h->next = head;
            head = h;
            at = reinterpret_cast<CodUint8*>(h + 1);
            room = size;
        }
        *out = at;
        at += n;
        room -= n;
        return 0;
    }

    /* Hands back the end of the last take: n bytes of it, a multiple of 16. */
    void giveBack(CodUint64 n)
    {
        at -= n;
        room += n;
    }

    void release()
    {
        while (head != nullptr) {
            Head* next = head->next;
            codMemFree(owner, head);
            head = next;
        }
    }
};

struct Token {
    JsonTokenType type;
    CodUint8 boolean;
    const CodChar* str;
    CodUint32 len;
    /* A number's parts, found while checking it: the integer digits end at intEnd, the fraction's
     * (after the point) at fracEnd, equal when there is none; the exponent runs to the end. */
    CodUint32 intEnd;
    CodUint32 fracEnd;
    /* the values of the two digit runs, where each has at most 19 digits */
    CodUint64 intValue;
    CodUint64 fracValue;
};

/* Reads a checked number token into the value it is written as, where that needs no step that
 * can fail; false leaves the node as text, for the writer's full reading. */
bool readExactNumber(const Token& t, bool extended, const CodUint8* bufEnd, Node* d);

/* The error state before a tentative step, put back when the step fails. */
struct SavedError {
    CodError code = codGetErrorCode();
    CodUint32 depth = codGetErrorStackDepth();
    CodTextPos pos = codGetErrorPos();
    void restore() const { codRestoreError(code, depth, pos); }
};

struct Parser {
    const CodUint8* src;
    CodUint32 len;
    CodUint32 index = 0;
    CodUint32 line = 1;
    CodUint32 lineStart = 0;
    CodUint32 depth = 0;
    bool extended;
    /* The most bytes the values read so far can take as binary JSON, summed as they are read so
     * that no walk of the tree is needed: the document is built in one buffer of that size, never
     * grown (and copied) on the way. Values of dropped duplicate keys stay counted. */
    CodUint64 bound = 0;
    CodMemAlloc* owner;
    Vec<Node> stack;
    Chunks arena; /* children slices */
    CodText scratch{nullptr, 0, 0};
    CodUint32 scratchCap = 0;
    Chunks pool; /* decoded strings */

    Parser(const CodText* json, bool extendedMode, CodMemAlloc* parseOwner)
        : src(reinterpret_cast<const CodUint8*>(json->str)), len(json->len), extended(extendedMode), owner(parseOwner)
    {
        stack.owner = parseOwner;
        arena.owner = parseOwner;
        pool.owner = parseOwner;
    }

    ~Parser()
    {
        stack.release();
        arena.release();
        pool.release();
        if (scratch.str != nullptr) {
            codMemFree(owner, scratch.str);
        }
    }

    CodResult syntaxError(JsonSyntaxError kind) const
    {
        COD_RAISE(ERR_CMM_ZORON_JSON_SYNTAX_ERROR, "JSON syntax error at line %d column %d: %s",
                  static_cast<CodInt32>(line), static_cast<CodInt32>(index - lineStart), kSyntaxTexts[kind]);
        return -1;
    }

    /* An error found at the byte at position at: that byte counts as read. */
    CodResult syntaxErrorAt(JsonSyntaxError kind, CodUint32 at)
    {
        index = at + 1 < len ? at + 1 : len;
        return syntaxError(kind);
    }

    CodResult eof(JsonSyntaxError kind)
    {
        index = len;
        return syntaxError(kind);
    }

    /* Compact text has a structural character after most values: that is taken inline. */
    CodResult next(Token* t)
    {
        if (index < len) {
            JsonTokenType k = kStructural[src[index]];
            if (k != JSON_TOKEN_TYPE_INVALID) {
                index++;
                t->type = k;
                return 0;
            }
        }
        return nextToken(t);
    }
    CodResult nextToken(Token* t);
    Node* pushNode(CodUint8 type, CodUint32 n);
    CodResult readString(Token* t);
    CodResult readNumber(Token* t);
    CodResult readIdent(const char* tail, CodUint32 tailLen);
    CodResult appendScratch(const CodUint8* bytes, CodUint32 n);
    CodResult parseValue(const Token& t, bool keepText = false);
    CodResult pushNumber(const Token& t, bool keepText);
    CodResult element(Token* t);
    bool startsNumber() const { return index < len && (isDigit(src[index]) || src[index] == '-'); }
    CodResult parseArray();
    CodResult parseObject();
    CodResult member(const Token& key, CodUint32 seq);
    CodResult closeObject(CodUint32 base);
    CodResult moveChildren(CodUint32 base, JsonType type);
    CodResult encodeArray(CodUint32 base);
};

CodResult Parser::nextToken(Token* t)
{
    while (index < len) {
        CodUint8 c = src[index++];
        switch (c) {
            case '\n':
                line++;
                lineStart = index;
                continue;
            case '{':
                t->type = JSON_TOKEN_TYPE_OPEN_OBJECT;
                return 0;
            case '}':
                t->type = JSON_TOKEN_TYPE_CLOSE_OBJECT;
                return 0;
            case '[':
                t->type = JSON_TOKEN_TYPE_OPEN_ARRAY;
                return 0;
            case ']':
                t->type = JSON_TOKEN_TYPE_CLOSE_ARRAY;
                return 0;
            case ',':
                t->type = JSON_TOKEN_TYPE_COMMA;
                return 0;
            case ':':
                t->type = JSON_TOKEN_TYPE_COLON;
                return 0;
            case '"':
                return readString(t);
            case 'f':
                t->type = JSON_TOKEN_TYPE_BOOL;
                t->boolean = COD_FALSE;
                return readIdent("alse", 4);
            case 't':
                t->type = JSON_TOKEN_TYPE_BOOL;
                t->boolean = COD_TRUE;
                return readIdent("rue", 3);
            case 'n':
                t->type = JSON_TOKEN_TYPE_NULL;
                return readIdent("ull", 3);
            default:
                if (c == '-' || isDigit(c)) {
                    return readNumber(t);
                }
                if (isBlank(c)) {
                    continue;
                }
                return syntaxError(JSE_INVALID_CHAR);
        }
    }
    return syntaxError(JSE_EOF_WHILE_PARSING_VALUE);
}

CodResult Parser::readIdent(const char* tail, CodUint32 tailLen)
{
    if (len - index < tailLen) {
        return eof(JSE_EOF_WHILE_PARSING_VALUE);
    }
    for (CodUint32 i = 0; i < tailLen; i++) {
        // Every tail byte is a lower-case letter: setting bit 5 folds only its upper-case twin onto it.
        if ((src[index + i] | 0x20) != static_cast<CodUint8>(tail[i])) {
            return syntaxError(JSE_IDENT_EXPECTED);
        }
    }
    index += tailLen;
    return 0;
}

CodResult Parser::readNumber(Token* t)
{
    CodUint32 start = index - 1;
    CodUint32 i = index;
    CodUint8 c = src[start];
    if (c == '-') {
        if (i >= len) {
            return eof(JSE_EOF_WHILE_PARSING_VALUE);
        }
        c = src[i++];
    }
    t->intValue = 0;
    t->fracValue = 0;
    if (c == '0') {
        if (i < len && isDigit(src[i])) {
            return syntaxErrorAt(JSE_INVALID_NUMBER, i);
        }
    } else if (isDigit(c)) {
        i = static_cast<CodUint32>(scanDigits(src + i - 1, src + len, &t->intValue) - src);
    } else {
        return syntaxErrorAt(JSE_INVALID_NUMBER, i - 1);
    }
    CodUint32 intEnd = i;
    if (i < len && src[i] == '.') {
        i++;
        if (i >= len) {
            return eof(JSE_EOF_WHILE_PARSING_VALUE);
        }
        if (!isDigit(src[i])) {
            return syntaxErrorAt(JSE_INVALID_NUMBER, i);
        }
        i = static_cast<CodUint32>(scanDigits(src + i, src + len, &t->fracValue) - src);
    }
    CodUint32 fracEnd = i;
    if (i < len && (src[i] == 'e' || src[i] == 'E')) {
        i++;
        if (i < len && (src[i] == '+' || src[i] == '-')) {
            i++;
        }
        if (i >= len) {
            return eof(JSE_EOF_WHILE_PARSING_VALUE);
        }
        if (!isDigit(src[i])) {
            return syntaxErrorAt(JSE_INVALID_NUMBER, i);
        }
        i = static_cast<CodUint32>(skipDigits(src + i, src + len) - src);
    }
    index = i;
    t->type = JSON_TOKEN_TYPE_NUMBER;
    t->str = reinterpret_cast<const CodChar*>(src + start);
    t->len = i - start;
    t->intEnd = intEnd - start;
    t->fracEnd = fracEnd - start;
    return 0;
}

CodResult Parser::appendScratch(const CodUint8* bytes, CodUint32 n)
{
    CodUint64 need = static_cast<CodUint64>(scratch.len) + n;
    if (need > scratchCap) {
        CodUint64 newCap = std::max<CodUint64>({need, static_cast<CodUint64>(scratchCap) * 2, 64});
        if (newCap > UINT32_MAX) {
            COD_RAISE(ERR_CMM_ZORON_STRING_TOO_LONG, "zoron string is too long, length: %d", static_cast<CodInt32>(need));
            return -1;
        }
        CodPointer p = scratch.str;
        CodResult rc = p == nullptr ? codMemAlloc(owner, static_cast<CodUint32>(newCap), &p)
                                    : codMemExtend(owner, &p, scratchCap, static_cast<CodUint32>(newCap), COD_TRUE);
        if (rc != 0) {
            guardErrorCode();
            return -1;
        }
        scratch.str = static_cast<CodChar*>(p);
        scratchCap = static_cast<CodUint32>(newCap);
    }
    if (bytes != nullptr && n > 0) {
        std::memcpy(scratch.str + scratch.len, bytes, n);
    }
    scratch.len += n;
    return 0;
}

CodResult Parser::readString(Token* t)
{
    CodUint32 start = index;
    CodUint32 seg = index;
    CodUint32 i = index;
    bool owned = false;
    for (;;) {
        i = skipPlain(src, i, len);
        if (i >= len) {
            return eof(JSE_EOF_WHILE_PARSING_STRING);
        }
        CodUint8 c = src[i];
        if (c == '"') {
            break;
        }
        if (c == '\\') {
            if (!owned) {
                owned = true;
                scratch.len = 0;
            }
            if (appendScratch(src + seg, i - seg) != 0) {
                return -1;
            }
            if (i + 1 >= len) {
                return eof(JSE_EOF_WHILE_PARSING_STRING);
            }
            CodUint8 e = src[i + 1];
            if (zoron::kSingleEscape[e] != 0) {
                if (appendScratch(&zoron::kSingleEscape[e], 1) != 0) {
                    return -1;
                }
                i += 2;
            } else if (e == 'u') {
                if (len - i < 6) {
                    return eof(JSE_EOF_WHILE_PARSING_STRING);
                }
                CodUint32 unit = 0;
                for (CodUint32 k = 2; k < 6; k++) {
                    int h = hexValue(src[i + k]);
                    if (h < 0) {
                        return syntaxErrorAt(JSE_INVALID_ESCAPE_CHAR, i + k);
                    }
                    unit = unit << 4 | static_cast<CodUint32>(h);
                }
                // Room for the longest form first: the appender then never reallocates.
                if (appendScratch(nullptr, 3) != 0) {
                    return -1;
                }
                scratch.len -= 3;
                if (jsonStringPushUnicode(&scratch, owner, static_cast<CodUint16>(unit), &scratchCap) != 0) {
                    if (codGetErrorCode() != ERR_CMM_ZORON_INVALID_UNICODE_ESCAPE) {
                        return -1;
                    }
                    codCleanCurError();
                    return syntaxErrorAt(JSE_INVALID_ESCAPE_CHAR, i + 5);
                }
                i += 6;
            } else {
                return syntaxErrorAt(JSE_INVALID_ESCAPE_CHAR, i + 1);
            }
            seg = i;
            continue;
        }
        if (c < 0x20) {
            if (c == '\n') {
                line++;
                lineStart = i + 1;
            }
            return syntaxErrorAt(JSE_CTRL_CHAR_WHILE_PARSING_STRING, i);
        }
        CodUint32 bad = 0;
        CodUint32 n = utf8Sequence(src + i, len - i, &bad);
        if (n == 0) {
            // A character cut by the end of the input is a string that never ends.
            return i + bad >= len ? eof(JSE_EOF_WHILE_PARSING_STRING) : syntaxErrorAt(JSE_INVALID_CHAR, i + bad);
        }
        i += n;
    }
    index = i + 1;
    t->type = JSON_TOKEN_TYPE_STRING;
    if (!owned) {
        t->str = reinterpret_cast<const CodChar*>(src + start);
        t->len = i - start;
        return 0;
    }
    void* copy = nullptr;
    if (appendScratch(src + seg, i - seg) != 0 || pool.take(scratch.len, &copy) != 0) {
        return -1;
    }
    if (scratch.len > 0) {
        std::memcpy(copy, scratch.str, scratch.len);
    }
    t->str = static_cast<const CodChar*>(copy);
    t->len = scratch.len;
    return 0;
}

/* A node written field by field in its place on the stack: a node built aside and copied in
 * would be read back whole right after its fields were stored one by one. */
inline Node* Parser::pushNode(CodUint8 type, CodUint32 n)
{
    if (stack.size == stack.cap && stack.reserve(static_cast<CodUint64>(stack.size) + 1) != 0) {
        return nullptr;
    }
    Node* d = stack.data + stack.size++;
    d->key = nullptr;
    d->keyLen = 0;
    d->seq = 0;
    d->len = n;
    d->type = type;
    d->boolean = 0;
    return d;
}

inline CodResult Parser::pushNumber(const Token& t, bool keepText)
{
    Node* d = pushNode(JSON_TYPE_NUMBER, t.len);
    if (d == nullptr) {
        return -1;
    }
    d->str = t.str;
    bound += 2 + ZORON_MAX_NUMBER_LEN;
    // Read now, while its digits are at hand, so the writer does not read them again.
    if (!keepText) {
        readExactNumber(t, extended, src + len, d);
    }
    return 0;
}

/* An array element: numbers, the common element of large arrays, straight to their node. */
inline CodResult Parser::element(Token* t)
{
    if (startsNumber()) {
        index++;
        return readNumber(t) != 0 ? -1 : pushNumber(*t, false);
    }
    return next(t) != 0 ? -1 : parseValue(*t);
}

CodResult Parser::parseValue(const Token& t, bool keepText)
{
    Node* d;
    switch (t.type) {
        case JSON_TOKEN_TYPE_STRING:
            d = pushNode(JSON_TYPE_STRING, t.len);
            if (d == nullptr) {
                return -1;
            }
            d->str = t.str;
            bound += 1 + ZORON_MAX_VARINT_LEN + static_cast<CodUint64>(t.len);
            return 0;
        case JSON_TOKEN_TYPE_NUMBER:
            return pushNumber(t, keepText);
        case JSON_TOKEN_TYPE_BOOL:
        case JSON_TOKEN_TYPE_NULL:
            d = pushNode(t.type == JSON_TOKEN_TYPE_BOOL ? JSON_TYPE_BOOL : JSON_TYPE_NULL, 0);
            if (d == nullptr) {
                return -1;
            }
            d->str = nullptr;
            d->boolean = t.type == JSON_TOKEN_TYPE_BOOL ? t.boolean : 0;
            bound += 2;
            return 0;
        case JSON_TOKEN_TYPE_OPEN_ARRAY:
            return parseArray();
        case JSON_TOKEN_TYPE_OPEN_OBJECT:
            return parseObject();
        default:
            return syntaxError(JSE_INVALID_CHAR);
    }
}

CodResult tooManyChildren()
{
    COD_RAISE(ERR_CMM_ZORON_TOO_MANY_CHILDREN, "too many children in the current object or array");
    return -1;
}

CodResult nestingTooDeep()
{
    COD_RAISE(ERR_CMM_ZORON_NESTING_TOO_DEEPLY, "nesting too deeply");
    return -1;
}

CodResult Parser::moveChildren(CodUint32 base, JsonType type)
{
    CodUint32 count = stack.size - base;
    Node* children = nullptr;
    if (count > 0) {
        void* slice = nullptr;
        if (arena.take(static_cast<CodUint64>(count) * sizeof(Node), &slice) != 0) {
            return -1;
        }
        children = static_cast<Node*>(slice);
        if (count <= 2) {
            // Pairs are common (coordinates): a call of the library copy costs more than they do.
            children[0] = stack.data[base];
            if (count == 2) {
                children[1] = stack.data[base + 1];
            }
        } else {
            std::memcpy(children, stack.data + base, count * sizeof(Node));
        }
    }
    /* the keys are counted as they are read */
    bound += ZORON_CONTAINER_HEADER_LEN +
             (type == JSON_TYPE_OBJECT ? 6ULL : ZORON_ARRAY_ENTRY_LEN) * static_cast<CodUint64>(count);
    stack.size = base;
    depth--;
    Node* d = pushNode(type, count);
    if (d == nullptr) {
        return -1;
    }
    d->children = children;
    return 0;
}

/* Arrays of numbers read into their values, and arrays of those (coordinates, pairs of them),
 * are written in their binary form when they close: no node per element, no builder call per
 * element. Only what the writer could not fail on is: its errors come after every syntax error. */
constexpr CodUint8 kEncodeLevels = 2;

inline bool isEncodable(const Node& n)
{
    return n.type == JSON_TYPE_READ_NUMBER || (n.type == JSON_TYPE_ENCODED_ARRAY && n.boolean < kEncodeLevels);
}

inline void store16(CodUint8* p, CodUint16 v)
{
    std::memcpy(p, &v, sizeof(v));
}

inline void store32(CodUint8* p, CodUint32 v)
{
    std::memcpy(p, &v, sizeof(v));
}

/* The bytes the array builder writes for the elements on the stack from base, every one a read
 * number or an encoded array. */
CodResult Parser::encodeArray(CodUint32 base)
{
    CodUint32 count = stack.size - base;
    const Node* el = stack.data + base;
    CodUint64 most = ZORON_CONTAINER_HEADER_LEN + static_cast<CodUint64>(count) * ZORON_ARRAY_ENTRY_LEN;
    CodUint8 level = 1;
    for (CodUint32 i = 0; i < count; i++) {
        if (el[i].type == JSON_TYPE_READ_NUMBER) {
            most += 2 + ZORON_MAX_NUMBER_LEN;
        } else {
            most += el[i].len;
            level = 2;
        }
    }
    if (most > ZORON_MAX_SIZE) {
        /* no document holds it: the writer's size error, after every syntax error */
        return moveChildren(base, JSON_TYPE_ARRAY);
    }
    most = (most + 15) & ~static_cast<CodUint64>(15);
    void* slice = nullptr;
    if (arena.take(most, &slice) != 0) {
        return -1;
    }
    CodUint8* at = static_cast<CodUint8*>(slice);
    CodUint8* countAt = at + 5; /* offsets and the size count from the count field */
    CodUint8* entry = at + ZORON_CONTAINER_HEADER_LEN;
    CodUint8* out = entry + static_cast<CodUint64>(count) * ZORON_ARRAY_ENTRY_LEN;
    at[0] = ZORON_TYPE_ARRAY;
    store16(countAt, static_cast<CodUint16>(count));
    for (CodUint32 i = 0; i < count; i++, entry += ZORON_ARRAY_ENTRY_LEN) {
        const Node& n = el[i];
        CodUint32 offset = static_cast<CodUint32>(out - countAt);
        if (n.type == JSON_TYPE_ENCODED_ARRAY) {
            entry[0] = ZORON_TYPE_ARRAY;
            store32(entry + 1, offset);
            std::memcpy(out, n.str, n.len);
            out += n.len;
            continue;
        }
        entry[0] = n.boolean;
        switch (n.boolean) {
            case ZORON_TYPE_NUMBER: {
                CodNumber num = numberOfNode(n);
                CodBytes bytes{out + 2, 0, 0};
                codEncodeNumber(&num, &bytes);
                out[0] = ZORON_TYPE_NUMBER;
                out[1] = static_cast<CodUint8>(bytes.size);
                store32(entry + 1, offset);
                out += 2 + bytes.size;
                break;
            }
            case ZORON_TYPE_DOUBLE:
            case ZORON_TYPE_BIGINT:
                out[0] = n.boolean;
                std::memcpy(out + 1, &n.word, sizeof(n.word));
                store32(entry + 1, offset);
                out += 1 + sizeof(n.word);
                break;
            default:
                /* the small integers sit in the entry, sign-extended */
                store32(entry + 1, static_cast<CodUint32>(static_cast<CodInt32>(static_cast<CodInt64>(n.word))));
                break;
        }
    }
    CodUint32 size = static_cast<CodUint32>(out - at);
    store32(at + 1, static_cast<CodUint32>(out - countAt));
    arena.giveBack(most - ((size + 15) & ~15u));
    bound += ZORON_CONTAINER_HEADER_LEN + ZORON_ARRAY_ENTRY_LEN * static_cast<CodUint64>(count);
    stack.size = base;
    depth--;
    Node* d = pushNode(JSON_TYPE_ENCODED_ARRAY, size);
    if (d == nullptr) {
        return -1;
    }
    d->str = reinterpret_cast<const CodChar*>(at);
    d->boolean = level;
    return 0;
}

CodResult Parser::parseArray()
{
    if (++depth > ZORON_MAX_DEPTH) {
        return nestingTooDeep();
    }
    CodUint32 base = stack.size;
    Token t;
    bool number = startsNumber();
    if (!number && next(&t) != 0) {
        return -1;
    }
    /* The document itself is left to the builders. */
    bool encodable = depth > 1;
    if (number || t.type != JSON_TOKEN_TYPE_CLOSE_ARRAY) {
        if (number ? element(&t) != 0 : parseValue(t) != 0) {
            return -1;
        }
        encodable = encodable && isEncodable(stack.data[stack.size - 1]);
        for (;;) {
            if (next(&t) != 0) {
                return -1;
            }
            if (t.type == JSON_TOKEN_TYPE_CLOSE_ARRAY) {
                break;
            }
            if (t.type != JSON_TOKEN_TYPE_COMMA) {
                return syntaxError(JSE_COMMA_OR_ARRAY_END_EXPECTED);
            }
            if (element(&t) != 0) {
                return -1;
            }
            encodable = encodable && isEncodable(stack.data[stack.size - 1]);
            if (stack.size - base > ZORON_MAX_CHILDREN) {
                return tooManyChildren();
            }
        }
    } else {
        encodable = false;
    }
    return encodable ? encodeArray(base) : moveChildren(base, JSON_TYPE_ARRAY);
}

/* Members whose number an extended object reads as text: "$..." and the subType of "$binary". */
inline bool mayBeTyped(const Token& key)
{
    return key.len > 0 && (key.str[0] == '$' || (key.len == 7 && std::memcmp(key.str, "subType", 7) == 0));
}

CodResult Parser::member(const Token& key, CodUint32 seq)
{
    Token t;
    if (next(&t) != 0) {
        return -1;
    }
    if (t.type != JSON_TOKEN_TYPE_COLON) {
        return syntaxError(JSE_COLON_EXPECTED);
    }
    if (next(&t) != 0 || parseValue(t, extended && mayBeTyped(key)) != 0) {
        return -1;
    }
    Node& n = stack.data[stack.size - 1];
    n.key = key.str;
    n.keyLen = key.len;
    n.seq = seq;
    bound += key.len;
    return 0;
}

inline CodInt32 compareNodeKeys(const Node& a, const Node& b)
{
    return zoron::compareKeys(reinterpret_cast<const CodUint8*>(a.key), a.keyLen,
                              reinterpret_cast<const CodUint8*>(b.key), b.keyLen);
}

/* Key order once for the whole object; of equal keys the last one written stays. */
CodResult Parser::closeObject(CodUint32 base)
{
    if (stack.size - base < 2) {
        return moveChildren(base, JSON_TYPE_OBJECT);
    }
    Node* first = stack.data + base;
    Node* last = stack.data + stack.size;
    bool ordered = true;
    for (Node* p = first; p + 1 < last; p++) {
        if (compareNodeKeys(p[0], p[1]) >= 0) {
            ordered = false;
            break;
        }
    }
    if (!ordered) {
        std::sort(first, last, [](const Node& a, const Node& b) {
            CodInt32 c = compareNodeKeys(a, b);
            return c != 0 ? c < 0 : a.seq < b.seq;
        });
        Node* out = first;
        for (Node* p = first; p < last; p++) {
            if (p + 1 < last && compareNodeKeys(p[0], p[1]) == 0) {
                continue;
            }
            *out++ = *p;
        }
        stack.size = static_cast<CodUint32>(out - stack.data);
    }
    if (stack.size - base > ZORON_MAX_CHILDREN) {
        return tooManyChildren();
    }
    return moveChildren(base, JSON_TYPE_OBJECT);
}

CodResult Parser::parseObject()
{
    if (++depth > ZORON_MAX_DEPTH) {
        return nestingTooDeep();
    }
    CodUint32 base = stack.size;
    CodUint32 seq = 0;
    Token t;
    if (next(&t) != 0) {
        return -1;
    }
    if (t.type != JSON_TOKEN_TYPE_CLOSE_OBJECT) {
        if (t.type != JSON_TOKEN_TYPE_STRING) {
            return syntaxError(JSE_KEY_MUST_BE_STRING);
        }
        if (member(t, seq++) != 0) {
            return -1;
        }
        for (;;) {
            if (next(&t) != 0) {
                return -1;
            }
            if (t.type == JSON_TOKEN_TYPE_CLOSE_OBJECT) {
                break;
            }
            if (t.type != JSON_TOKEN_TYPE_COMMA) {
                return syntaxError(JSE_COMMA_OR_OBJECT_END_EXPECTED);
            }
            if (next(&t) != 0) {
                return -1;
            }
            if (t.type != JSON_TOKEN_TYPE_STRING) {
                return syntaxError(JSE_KEY_MUST_BE_STRING);
            }
            if (member(t, seq++) != 0) {
                return -1;
            }
        }
    }
    return closeObject(base);
}

/* ---- numbers and extended objects ---- */

struct Scalar {
    ZoronType type = ZORON_TYPE_INVALID;
    union {
        CodInt64 i64;
        CodDouble f64;
        CodFloat f32;
        CodNumber num;
        CodBool boolean;
    };
    CodText text{nullptr, 0, 0};
    CodBytes bytes{nullptr, 0, 0};
    Scalar() : num{} {}
};

inline CodText textOf(const Node& n)
{
    return CodText{const_cast<CodChar*>(n.str), n.len, 0};
}

/*
 * A number token of at most 38 significant digits whose value lies well inside the NUMBER range,
 * read without the decimal reader: coefficient, sign and exponent are exact, so the normal form
 * is the one the reader's result normalises to, and the nearest double is the one the decimal
 * conversion gives. Other tokens take the reader.
 */
struct Decimal {
    unsigned __int128 coef = 0;
    bool negative = false;
    CodInt32 exp = 0;
    CodInt32 zeros = 0; /* trailing zero digits of coef */
};

inline CodUint32 eightDigits(const CodUint8* p)
{
    CodUint64 v;
    std::memcpy(&v, p, sizeof(v));
    return digitsValue(v - 0x3030303030303030ULL);
}

/* The value of the run [q, stop) of at most 19 digits; the text may be read up to bufEnd. */
[[gnu::always_inline]] inline CodUint64 runValue(const CodUint8* q, const CodUint8* stop, const CodUint8* bufEnd)
{
    CodUint64 w = 0;
    for (; stop - q >= 8; q += 8) {
        w = w * 100000000 + eightDigits(q);
    }
    CodInt32 r = static_cast<CodInt32>(stop - q);
    if (r > 0 && bufEnd - q >= 8) {
        // The last few digits in one load: the bytes after them are shifted out and zeros,
        // leading digits of no value, shifted in. A borrow of the subtraction runs only
        // upwards, into the bytes shifted out.
        CodUint64 v;
        std::memcpy(&v, q, sizeof(v));
        v = (v - 0x3030303030303030ULL) << (8 * (8 - r));
        return w * static_cast<CodUint64>(kPow10[r]) + digitsValue(v);
    }
    for (; q < stop; q++) {
        w = w * 10 + static_cast<CodUint32>(*q - '0');
    }
    return w;
}

/* Adds the digit run [first, p) to the coefficient; false past 38 significant digits. A coefficient
 * of up to 19 digits is built in one machine word: most numbers never touch the 128-bit multiply.
 * The text may be read up to bufEnd, past the run. */
[[gnu::always_inline]] inline bool addDigits(const CodUint8* first, const CodUint8* p, const CodUint8* bufEnd,
                                             bool fraction, CodInt32* sig, Decimal* d)
{
    if (fraction) {
        d->exp -= static_cast<CodInt32>(p - first);
    }
    const CodUint8* q = first;
    if (d->coef == 0) {
        while (q < p && *q == '0') {
            q++; /* leading zeros */
        }
    }
    CodInt32 n = static_cast<CodInt32>(p - q);
    if (n == 0) {
        return true;
    }
    if (*sig + n > 38) {
        return false;
    }
    const CodUint8* t = p;
    while (t > q && t[-1] == '0') {
        t--;
    }
    d->zeros = t == q ? d->zeros + n : static_cast<CodInt32>(p - t);
    if (*sig < 19) {
        const CodUint8* stop = q + std::min(n, 19 - *sig);
        d->coef = static_cast<CodUint64>(d->coef) * static_cast<CodUint64>(kPow10[stop - q]) +
                  runValue(q, stop, bufEnd);
        q = stop;
    }
    for (; q < p; q++) {
        d->coef = d->coef * 10 + static_cast<CodUint32>(*q - '0');
    }
    *sig += n;
    return true;
}

/* A checked number whose integer digits end at intEnd and fraction digits at fracEnd; its text
 * may be read up to bufEnd. */
[[gnu::always_inline]] inline bool readDecimal(const CodUint8* p, const CodUint8* intEnd, const CodUint8* fracEnd,
                                               const CodUint8* end, const CodUint8* bufEnd, Decimal* d)
{
    CodInt32 sig = 0;
    d->negative = *p == '-';
    p += d->negative ? 1 : 0;
    if (!addDigits(p, intEnd, bufEnd, false, &sig, d)) {
        return false;
    }
    if (fracEnd != intEnd && !addDigits(intEnd + 1, fracEnd, bufEnd, true, &sig, d)) {
        return false;
    }
    p = fracEnd;
    if (p < end) {
        p++;
        bool negExp = *p == '-';
        p += (*p == '-' || *p == '+') ? 1 : 0;
        CodInt32 e = 0;
        for (; p < end; p++) {
            if (e > 1000) {
                return false;
            }
            e = e * 10 + (*p - '0');
        }
        d->exp += negExp ? -e : e;
    }
    return d->coef == 0 || (sig + d->exp <= 100 && sig + d->exp >= -100);
}

bool scanDecimal(const Node& n, Decimal* d)
{
    const CodUint8* p = reinterpret_cast<const CodUint8*>(n.str);
    const CodUint8* end = p + n.len;
    const CodUint8* intEnd = skipDigits(p + (*p == '-' ? 1 : 0), end);
    const CodUint8* fracEnd = intEnd < end && *intEnd == '.' ? skipDigits(intEnd + 1, end) : intEnd;
    return readDecimal(p, intEnd, fracEnd, end, end, d);
}

/* The normal form codNumberNormalize gives (no trailing zeros of a fraction, the coefficient
 * widened while a positive exponent lasts), from the zeros counted while scanning: no division
 * by ten per digit. */
[[gnu::always_inline]] inline void numberOf(const Decimal& d, CodNumber* num)
{
    *num = CodNumber{};
    if (d.coef == 0) {
        return;
    }
    unsigned __int128 c = d.coef;
    CodInt32 e = d.exp;
    if (e < 0 && d.zeros > 0) {
        CodInt32 k = std::min(d.zeros, -e);
        c = (c >> 64) == 0 ? static_cast<CodUint64>(c) / static_cast<CodUint64>(kPow10[k]) : c / kPow10[k];
        e += k;
    }
    while (e > 0 && c < kPow10[37]) {
        c *= 10;
        e--;
    }
    num->value.item64[0] = static_cast<CodUint64>(c);
    num->value.item64[1] = static_cast<CodUint64>(c >> 64);
    num->sign = d.negative ? 1 : 0;
    num->exp = static_cast<CodInt16>(e);
}

void squeezeInt(CodInt64 v, Scalar* s)
{
    s->i64 = v;
    if (v >= -128 && v <= 127) {
        s->type = ZORON_TYPE_TINYINT;
    } else if (v >= -32768 && v <= 32767) {
        s->type = ZORON_TYPE_SMALLINT;
    } else if (v >= INT32_MIN && v <= INT32_MAX) {
        s->type = ZORON_TYPE_INTEGER;
    } else {
        s->type = ZORON_TYPE_BIGINT;
    }
}

/* An integral NUMBER in the smallest integer type that holds it; past BIGINT it stays a NUMBER. */
void squeezeInteger(Scalar* s)
{
    CodInt64 v = 0;
    if (s->num.exp == 0 && s->num.value.item64[1] == 0 && s->num.value.item64[0] <= INT64_MAX) {
        v = static_cast<CodInt64>(s->num.value.item64[0]);
        squeezeInt(s->num.sign != 0 ? -v : v, s);
        return;
    }
    SavedError saved;
    if (codNumberToInt64(&s->num, &v) != 0) {
        saved.restore();
        return;
    }
    squeezeInt(v, s);
}

/* The nearest double of an exactly read decimal (text is its token); false where only the
 * decimal reader gives it. */
inline bool exactDouble(const Decimal& d, const CodChar* text, CodUint32 len, CodDouble* v)
{
    constexpr double kExact10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                   1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (d.coef < (static_cast<CodUint64>(1) << 53) && d.exp >= -22 && d.exp <= 22) {
        // Coefficient and power of ten are both exact doubles: one correctly rounded division
        // or product is the nearest double, as the full reader would give.
        double c = static_cast<double>(static_cast<CodUint64>(d.coef));
        *v = d.exp < 0 ? c / kExact10[-d.exp] : c * kExact10[d.exp];
        *v = d.negative ? -*v : *v;
        return true;
    }
    // Correctly rounded from the same exact decimal: the double codNumberToDouble gives.
    strtodResult r = codStrtoDouble(text, text + len, v, FORMAT_GENERAL);
    return r.ec == 0;
}

/*
 * The value of an exactly read decimal (text is its token), without the decimal reader; false
 * where only that reader gives the double (s->num is then the NUMBER it converts).
 */
bool squeezeExact(const Decimal& d, const CodChar* text, CodUint32 len, bool extended, Scalar* s)
{
    CodDouble v = 0;
    if (extended && d.coef != 0 && d.exp < 0 && d.zeros < -d.exp) {
        // Digits are left after the point once its trailing zeros go: no integer, so the double
        // straight away, without the NUMBER.
        if (exactDouble(d, text, len, &v)) {
            s->type = ZORON_TYPE_DOUBLE;
            s->f64 = v;
            return true;
        }
        numberOf(d, &s->num);
        s->type = ZORON_TYPE_NUMBER;
        return false;
    }
    numberOf(d, &s->num);
    s->type = ZORON_TYPE_NUMBER;
    if (!extended) {
        return true;
    }
    if (codNumberIsInteger(&s->num)) {
        squeezeInteger(s);
        return true;
    }
    if (!exactDouble(d, text, len, &v)) {
        return false;
    }
    s->type = ZORON_TYPE_DOUBLE;
    s->f64 = v;
    return true;
}

CodResult jsonValueSqueezeNumber(const Node& n, bool extended, Scalar* s)
{
    Decimal d;
    bool fast = scanDecimal(n, &d);
    if (fast && squeezeExact(d, n.str, n.len, extended, s)) {
        return 0;
    }
    if (!fast) {
        CodText t = textOf(n);
        if (codNumberFromText(&t, nullptr, nullptr, &s->num, UTF8) != 0) {
            guardErrorCode();
            return -1;
        }
        // The reader keeps some exponents as written (-3e4 as 3 x 10^4): one value, one stored form.
        codNumberNormalize(&s->num);
    }
    s->type = ZORON_TYPE_NUMBER;
    if (!extended) {
        return 0;
    }
    if (!codNumberIsInteger(&s->num)) {
        CodDouble v = 0;
        if (codNumberToDouble(&s->num, &v) != 0) {
            guardErrorCode();
            return -1;
        }
        s->type = ZORON_TYPE_DOUBLE;
        s->f64 = v;
        return 0;
    }
    squeezeInteger(s);
    return 0;
}

/* A node holds 64 bits of coefficient. */
inline bool holdNumber(const CodNumber& num, Node* n)
{
    if (num.value.item64[1] != 0) {
        return false;
    }
    n->word = num.value.item64[0];
    n->len = static_cast<CodUint16>(num.exp) | (num.sign != 0 ? 1u << 16 : 0u);
    n->type = JSON_TYPE_READ_NUMBER;
    n->boolean = ZORON_TYPE_NUMBER;
    return true;
}

bool readExactNumber(const Token& t, bool extended, const CodUint8* bufEnd, Node* n)
{
    const CodUint8* p = reinterpret_cast<const CodUint8*>(t.str);
    Decimal d;
    CodUint32 digits = t.fracEnd - (t.fracEnd != t.intEnd ? 1 : 0) - (*p == '-' ? 1 : 0);
    if (t.fracEnd == t.len && digits <= 19) {
        // The common shape, no exponent and a coefficient of one machine word, from the values
        // of its digit runs taken while checking it: what readDecimal gives.
        const CodUint8* intEnd = p + t.intEnd;
        const CodUint8* fracEnd = p + t.fracEnd;
        CodUint64 w = t.intValue;
        if (fracEnd != intEnd) {
            w = w * static_cast<CodUint64>(kPow10[fracEnd - intEnd - 1]) + t.fracValue;
            const CodUint8* z = fracEnd;
            while (z > intEnd + 1 && z[-1] == '0') {
                z--;
            }
            d.zeros = static_cast<CodInt32>(fracEnd - z);
            d.exp = -static_cast<CodInt32>(fracEnd - intEnd - 1);
        }
        d.coef = w;
        d.negative = *p == '-';
    } else if (!readDecimal(p, p + t.intEnd, p + t.fracEnd, p + t.len, bufEnd, &d)) {
        return false;
    }
    if (!extended) {
        CodNumber num;
        numberOf(d, &num);
        return holdNumber(num, n);
    }
    Scalar s;
    if (!squeezeExact(d, t.str, t.len, extended, &s)) {
        return false;
    }
    switch (s.type) {
        case ZORON_TYPE_NUMBER:
            return holdNumber(s.num, n);
        case ZORON_TYPE_DOUBLE:
            std::memcpy(&n->word, &s.f64, sizeof(n->word));
            break;
        default:
            n->word = static_cast<CodUint64>(s.i64);
            break;
    }
    n->type = JSON_TYPE_READ_NUMBER;
    n->boolean = static_cast<CodUint8>(s.type);
    return true;
}

struct ExtName {
    const char* text;
    CodUint32 len;
    ZoronType type;
};

/* Sorted by length, then bytes: the key order. */
constexpr ExtName EXTENDED_MAP[] = {
    {"$binary", 7, ZORON_TYPE_BINARY},
    {"$numberInt", 10, ZORON_TYPE_INTEGER},
    {"$numberByte", 11, ZORON_TYPE_TINYINT},
    {"$numberLong", 11, ZORON_TYPE_BIGINT},
    {"$oracleDate", 11, ZORON_TYPE_DATE},
    {"$zorvelDate", 11, ZORON_TYPE_DATE},
    {"$zorvelTime", 11, ZORON_TYPE_TIME},
    {"$numberFloat", 12, ZORON_TYPE_FLOAT},
    {"$numberShort", 12, ZORON_TYPE_SMALLINT},
    {"$numberDouble", 13, ZORON_TYPE_DOUBLE},
    {"$numberDecimal", 14, ZORON_TYPE_NUMBER},
    {"$oracleTimestamp", 16, ZORON_TYPE_TIMESTAMP},
    {"$zorvelTimestamp", 16, ZORON_TYPE_TIMESTAMP},
};

ZoronType zoronGetExtendedObjectType(const CodChar* key, CodUint32 keyLen)
{
    const ExtName* lo = std::begin(EXTENDED_MAP);
    const ExtName* hi = std::end(EXTENDED_MAP);
    while (lo < hi) {
        const ExtName* mid = lo + (hi - lo) / 2;
        CodInt32 c = zoron::compareKeys(reinterpret_cast<const CodUint8*>(key), keyLen,
                                        reinterpret_cast<const CodUint8*>(mid->text), mid->len);
        if (c == 0) {
            return mid->type;
        }
        if (c < 0) {
            hi = mid;
        } else {
            lo = mid + 1;
        }
    }
    return ZORON_TYPE_INVALID;
}

const CodText kIsoTimestamp = {const_cast<CodChar*>("yyyy-mm-ddThh24:mi:ss.ff"), 24, 0};
const CodText kIsoTime = {const_cast<CodChar*>("Thh24:mi:ss.ff"), 14, 0};

/* The first time stamp past the range: 10000-01-01 00:00:00. */
constexpr CodDate kTimestampEnd = 253402300800000000LL;

/* Reads a typed value; false (and no error left) when the member is not of the expected form. */
bool readTyped(ZoronType type, const Node& v, Scalar* s)
{
    bool numeric = v.type == JSON_TYPE_STRING || v.type == JSON_TYPE_NUMBER;
    CodText t = textOf(v);
    SavedError saved;
    CodResult rc = -1;
    s->type = type;
    switch (type) {
        case ZORON_TYPE_NUMBER:
            if (!numeric) {
                return false;
            }
            rc = codNumberFromText(&t, nullptr, nullptr, &s->num, UTF8);
            codNumberNormalize(&s->num);
            break;
        case ZORON_TYPE_TINYINT: {
            CodInt8 x = 0;
            rc = numeric ? codText2Int8Strict(&t, &x, COD_TRUE, UTF8) : -1;
            s->i64 = x;
            break;
        }
        case ZORON_TYPE_SMALLINT: {
            CodInt16 x = 0;
            rc = numeric ? codText2Int16Strict(&t, &x, COD_TRUE, UTF8) : -1;
            s->i64 = x;
            break;
        }
        case ZORON_TYPE_INTEGER: {
            CodInt32 x = 0;
            rc = numeric ? codText2Int32Strict(&t, &x, COD_TRUE, UTF8) : -1;
            s->i64 = x;
            break;
        }
        case ZORON_TYPE_BIGINT:
            rc = numeric ? codText2Int64Strict(&t, &s->i64, COD_TRUE, UTF8) : -1;
            break;
        case ZORON_TYPE_FLOAT:
        case ZORON_TYPE_DOUBLE: {
            if (!numeric || t.len == 0) {
                return false;
            }
            CodDouble d = 0;
            // A number must end at the end of the text to succeed; the special values (NaN and
            // the infinities the writer puts here) succeed with ptr at the start.
            strtodResult r = codStrtoDouble(t.str, t.str + t.len, &d, FORMAT_GENERAL);
            if (r.ec != 0) {
                saved.restore();
                return false;
            }
            if (type == ZORON_TYPE_FLOAT) {
                s->f32 = static_cast<CodFloat>(d);
            } else {
                s->f64 = d;
            }
            return true;
        }
        case ZORON_TYPE_TIMESTAMP:
        case ZORON_TYPE_DATE:
        case ZORON_TYPE_TIME: {
            if (v.type != JSON_TYPE_STRING) {
                return false;
            }
            DateTimeElmtMember m{};
            m.isAllowFmtT = COD_TRUE;
            m.fmt = type == ZORON_TYPE_TIME ? &kIsoTime : &kIsoTimestamp;
            if (type == ZORON_TYPE_TIMESTAMP) {
                rc = codText2Timestamp(&t, &m, &s->i64);
                if (rc == 0 && s->i64 >= kTimestampEnd) {
                    return false;
                }
            } else if (type == ZORON_TYPE_DATE) {
                rc = codText2Date(&t, &m, &s->i64);
            } else {
                rc = codText2ShortTime(&t, &m, &s->i64);
            }
            break;
        }
        case ZORON_TYPE_BINARY: {
            const Node* b64 = nullptr;
            if (v.type == JSON_TYPE_STRING) {
                b64 = &v;
            } else if (v.type == JSON_TYPE_OBJECT && v.len == 2) {
                const Node& a = v.children[0];
                const Node& st = v.children[1];
                CodUint8 sub = 0;
                CodText subText = textOf(st);
                if (a.keyLen != 6 || std::memcmp(a.key, "base64", 6) != 0 || a.type != JSON_TYPE_STRING ||
                    st.keyLen != 7 || std::memcmp(st.key, "subType", 7) != 0 || st.type != JSON_TYPE_NUMBER) {
                    return false;
                }
                if (codText2Uint8(&subText, &sub, COD_TRUE, UTF8) != 0) {
                    saved.restore();
                    return false;
                }
                b64 = &a;
            }
            if (b64 == nullptr) {
                return false;
            }
            s->text = textOf(*b64);
            return true;
        }
        default:
            return false;
    }
    if (rc != 0) {
        saved.restore();
        return false;
    }
    return true;
}

/* ---- writing the tree ---- */

struct Writer {
    bool extended;
    CodMemAlloc* parseOwner;

    /* The typed scalar of an extended object; false when the object stays an object. */
    CodResult extendedValue(const Node& obj, Scalar* s, bool* isExtended);
    CodResult decodeBinary(Scalar* s, bool* ok);

    template <typename Sink>
    CodResult value(Sink& sink, const Node& n);
    template <typename Sink>
    CodResult scalar(Sink& sink, const Scalar& s);
    CodResult objectMembers(ZoronObjectBuilder* b, const Node& obj);
    CodResult arrayElements(ZoronArrayBuilder* b, const Node& arr);
    template <typename Sink>
    CodResult replayArray(Sink& sink, const CodUint8* bytes);
};

CodResult Writer::decodeBinary(Scalar* s, bool* ok)
{
    CodUint64 size = codBase64DecodeExpectSize(&s->text);
    s->bytes = CodBytes{nullptr, 0, 0};
    if (size > 0) {
        if (size > UINT32_MAX) {
            *ok = false;
            return 0;
        }
        CodPointer p = nullptr;
        if (codMemAlloc(parseOwner, static_cast<CodUint32>(size), &p) != 0) {
            guardErrorCode();
            return -1;
        }
        s->bytes = CodBytes{static_cast<CodUint8*>(p), 0, static_cast<CodUint32>(size)};
    }
    SavedError saved;
    if (codBase64DecodeToBytesStrict(&s->text, &s->bytes, COD_FALSE) != 0) {
        saved.restore();
        if (s->bytes.data != nullptr) {
            codMemFree(parseOwner, s->bytes.data);
            s->bytes.data = nullptr;
        }
        *ok = false;
    }
    return 0;
}

CodResult Writer::extendedValue(const Node& obj, Scalar* s, bool* isExtended)
{
    *isExtended = false;
    if (!extended || obj.len != 1) {
        return 0;
    }
    const Node& m = obj.children[0];
    if (m.keyLen == 0 || m.key[0] != '$') {
        return 0;
    }
    ZoronType type = zoronGetExtendedObjectType(m.key, m.keyLen);
    if (type == ZORON_TYPE_INVALID || !readTyped(type, m, s)) {
        return 0;
    }
    bool ok = true;
    if (type == ZORON_TYPE_BINARY && decodeBinary(s, &ok) != 0) {
        return -1;
    }
    *isExtended = ok;
    return 0;
}

/* The most the builders' reserves run past the bytes of an encoded array they write. */
constexpr CodUint64 kMostOverreach = 32;

/* Where values go: the members of an object builder, the elements of an array builder, or a
 * scalar document. */
struct ObjectSink {
    ZoronObjectBuilder* b;
    CodText key;
    CodResult string(const CodText& v) { return zoronObjectBuilderPushString(b, &key, &v); }
    CodResult binary(const CodBytes& v) { return zoronObjectBuilderPushBinary(b, &key, &v); }
    CodResult number(const CodNumber& v) { return zoronObjectBuilderPushNumber(b, &key, &v); }
    CodResult boolean(CodBool v) { return zoronObjectBuilderPushBool(b, &key, v); }
    CodResult null() { return zoronObjectBuilderPushNull(b, &key); }
    CodResult tinyint(CodInt8 v) { return zoronObjectBuilderPushTinyint(b, &key, v); }
    CodResult smallint(CodInt16 v) { return zoronObjectBuilderPushSmallint(b, &key, v); }
    CodResult integer(CodInt32 v) { return zoronObjectBuilderPushInteger(b, &key, v); }
    CodResult bigint(CodInt64 v) { return zoronObjectBuilderPushBigint(b, &key, v); }
    CodResult flt(CodFloat v) { return zoronObjectBuilderPushFloat(b, &key, v); }
    CodResult dbl(CodDouble v) { return zoronObjectBuilderPushDouble(b, &key, v); }
    CodResult timestamp(CodDate v) { return zoronObjectBuilderPushTimestamp(b, &key, v); }
    CodResult date(CodDate v) { return zoronObjectBuilderPushDate(b, &key, v); }
    CodResult time(CodShortTime v) { return zoronObjectBuilderPushTime(b, &key, v); }
    CodResult object(CodUint16 n, ZoronObjectBuilder* o) { return zoronObjectBuilderPushObject(b, &key, n, COD_TRUE, o); }
    CodResult array(CodUint16 n, ZoronArrayBuilder* a) { return zoronObjectBuilderPushArray(b, &key, n, a); }
    CodResult fullArray(const ZoronArray& a) { return zoronObjectBuilderPushFullArray(b, &key, &a); }
    bool fits(CodUint64 n) const { return b->buf->len + 2ULL + key.len + n <= b->buf->capacity; }
};

struct ArraySink {
    ZoronArrayBuilder* b;
    CodResult string(const CodText& v) { return zoronArrayBuilderPushString(b, &v); }
    CodResult binary(const CodBytes& v) { return zoronArrayBuilderPushBinary(b, &v); }
    CodResult number(const CodNumber& v) { return zoronArrayBuilderPushNumber(b, &v); }
    CodResult boolean(CodBool v) { return zoronArrayBuilderPushBool(b, v); }
    CodResult null() { return zoronArrayBuilderPushNull(b); }
    CodResult tinyint(CodInt8 v) { return zoronArrayBuilderPushTinyint(b, v); }
    CodResult smallint(CodInt16 v) { return zoronArrayBuilderPushSmallint(b, v); }
    CodResult integer(CodInt32 v) { return zoronArrayBuilderPushInteger(b, v); }
    CodResult bigint(CodInt64 v) { return zoronArrayBuilderPushBigint(b, v); }
    CodResult flt(CodFloat v) { return zoronArrayBuilderPushFloat(b, v); }
    CodResult dbl(CodDouble v) { return zoronArrayBuilderPushDouble(b, v); }
    CodResult timestamp(CodDate v) { return zoronArrayBuilderPushTimestamp(b, v); }
    CodResult date(CodDate v) { return zoronArrayBuilderPushDate(b, v); }
    CodResult time(CodShortTime v) { return zoronArrayBuilderPushTime(b, v); }
    CodResult object(CodUint16 n, ZoronObjectBuilder* o) { return zoronArrayBuilderPushObject(b, n, COD_TRUE, o); }
    CodResult array(CodUint16 n, ZoronArrayBuilder* a) { return zoronArrayBuilderPushArray(b, n, a); }
    CodResult fullArray(const ZoronArray& a) { return zoronArrayBuilderPushFullArray(b, &a); }
    bool fits(CodUint64 n) const { return b->buf->len + n <= b->buf->capacity; }
};

struct DocSink {
    CodMemAlloc* owner;
    Zoron* doc;
    CodUint32 initialSize;
    CodResult string(const CodText& v) { return zoronBuildScalarString(owner, &v, doc); }
    CodResult binary(const CodBytes& v) { return zoronBuildScalarBinary(owner, &v, doc); }
    CodResult number(const CodNumber& v) { return zoronBuildScalarNumber(owner, &v, doc); }
    CodResult boolean(CodBool v) { return zoronBuildScalarBool(owner, v, doc); }
    CodResult null() { return zoronBuildScalarNull(owner, doc); }
    CodResult tinyint(CodInt8 v) { return zoronBuildScalarTinyint(owner, v, doc); }
    CodResult smallint(CodInt16 v) { return zoronBuildScalarSmallint(owner, v, doc); }
    CodResult integer(CodInt32 v) { return zoronBuildScalarInteger(owner, v, doc); }
    CodResult bigint(CodInt64 v) { return zoronBuildScalarBigint(owner, v, doc); }
    CodResult flt(CodFloat v) { return zoronBuildScalarFloat(owner, v, doc); }
    CodResult dbl(CodDouble v) { return zoronBuildScalarDouble(owner, v, doc); }
    CodResult timestamp(CodDate v) { return zoronBuildScalarTimestamp(owner, v, doc); }
    CodResult date(CodDate v) { return zoronBuildScalarDate(owner, v, doc); }
    CodResult time(CodShortTime v) { return zoronBuildScalarTime(owner, v, doc); }
    CodResult object(CodUint16 n, ZoronObjectBuilder* o)
    {
        return zoronObjectBuilderCreate(owner, n, COD_TRUE, initialSize, o);
    }
    CodResult array(CodUint16 n, ZoronArrayBuilder* a) { return zoronArrayBuilderCreate(owner, n, initialSize, a); }
};

inline CodResult finishBuilder(ZoronArrayBuilder* b, Zoron* done) { return zoronArrayBuilderFinish(b, done); }
inline CodResult finishBuilder(ZoronObjectBuilder* b, Zoron* done) { return zoronObjectBuilderFinish(b, done); }
inline void freeBuilder(ZoronArrayBuilder* b) { zoronArrayBuilderFree(b); }
inline void freeBuilder(ZoronObjectBuilder* b) { zoronObjectBuilderFree(b); }

/* Finishes a container whose children all went in (rc 0), else frees it; the document keeps the result. */
template <typename Sink, typename Builder>
CodResult closeContainer(Sink& sink, Builder* b, CodResult rc)
{
    if (rc == 0) {
        Zoron done{};
        rc = finishBuilder(b, &done);
        if constexpr (std::is_same_v<Sink, DocSink>) {
            if (rc == 0) {
                *sink.doc = done;
            }
        }
    }
    if (rc != 0) {
        freeBuilder(b);
    }
    return rc;
}

/* An integer of the type squeezeInt chose. */
template <typename Sink>
CodResult integerValue(Sink& sink, CodUint32 type, CodInt64 v)
{
    switch (type) {
        case ZORON_TYPE_TINYINT:
            return sink.tinyint(static_cast<CodInt8>(v));
        case ZORON_TYPE_SMALLINT:
            return sink.smallint(static_cast<CodInt16>(v));
        case ZORON_TYPE_INTEGER:
            return sink.integer(static_cast<CodInt32>(v));
        default:
            return sink.bigint(v);
    }
}

template <typename Sink>
CodResult Writer::scalar(Sink& sink, const Scalar& s)
{
    switch (s.type) {
        case ZORON_TYPE_NUMBER:
            return sink.number(s.num);
        case ZORON_TYPE_TINYINT:
        case ZORON_TYPE_SMALLINT:
        case ZORON_TYPE_INTEGER:
        case ZORON_TYPE_BIGINT:
            return integerValue(sink, s.type, s.i64);
        case ZORON_TYPE_FLOAT:
            return sink.flt(s.f32);
        case ZORON_TYPE_DOUBLE:
            return sink.dbl(s.f64);
        case ZORON_TYPE_BINARY:
            return sink.binary(s.bytes);
        case ZORON_TYPE_TIMESTAMP:
            return sink.timestamp(s.i64);
        case ZORON_TYPE_DATE:
            return sink.date(s.i64);
        default:
            return sink.time(s.i64);
    }
}

template <typename Sink>
CodResult readNumberValue(Sink& sink, const Node& n)
{
    switch (n.boolean) {
        case ZORON_TYPE_NUMBER:
            return sink.number(numberOfNode(n));
        case ZORON_TYPE_DOUBLE: {
            CodDouble v;
            std::memcpy(&v, &n.word, sizeof(v));
            return sink.dbl(v);
        }
        default:
            return integerValue(sink, n.boolean, static_cast<CodInt64>(n.word));
    }
}

template <typename Sink>
CodResult Writer::value(Sink& sink, const Node& n)
{
    switch (n.type) {
        case JSON_TYPE_OBJECT: {
            Scalar s;
            bool isExtended = false;
            if (extendedValue(n, &s, &isExtended) != 0) {
                return -1;
            }
            if (isExtended) {
                CodResult rc = scalar(sink, s);
                if (s.bytes.data != nullptr) {
                    codMemFree(parseOwner, s.bytes.data);
                }
                return rc;
            }
            ZoronObjectBuilder b{};
            if (sink.object(static_cast<CodUint16>(n.len), &b) != 0) {
                return -1;
            }
            return closeContainer(sink, &b, objectMembers(&b, n));
        }
        case JSON_TYPE_ARRAY: {
            ZoronArrayBuilder b{};
            if (sink.array(static_cast<CodUint16>(n.len), &b) != 0) {
                return -1;
            }
            return closeContainer(sink, &b, arrayElements(&b, n));
        }
        case JSON_TYPE_STRING:
            return sink.string(textOf(n));
        case JSON_TYPE_NUMBER: {
            Scalar s;
            if (jsonValueSqueezeNumber(n, extended, &s) != 0) {
                return -1;
            }
            return scalar(sink, s);
        }
        case JSON_TYPE_READ_NUMBER:
            return readNumberValue(sink, n);
        case JSON_TYPE_ENCODED_ARRAY: {
            const CodUint8* bytes = reinterpret_cast<const CodUint8*>(n.str);
            if constexpr (!std::is_same_v<Sink, DocSink>) {
                if (sink.fits(n.len + kMostOverreach)) {
                    ZoronArray a{ZoronData{bytes, n.len, zoron::load16(bytes + 5)},
                                 bytes + ZORON_CONTAINER_HEADER_LEN};
                    return sink.fullArray(a);
                }
            }
            // The parser never encodes the document itself; should it, the builders still give it.
            return replayArray(sink, bytes);
        }
        case JSON_TYPE_BOOL:
            return sink.boolean(n.boolean);
        default:
            return sink.null();
    }
}

/*
 * An encoded array element by element through the builders. The builders reserve up to 20
 * bytes more than a value takes (and round headers up to 8): where the buffer lacks that room,
 * the growth (or the size error) must be the one those pushes give.
 */
template <typename Sink>
CodResult Writer::replayArray(Sink& sink, const CodUint8* bytes)
{
    CodUint16 count = zoron::load16(bytes + 5);
    const CodUint8* countAt = bytes + 5;
    ZoronArrayBuilder b{};
    if (sink.array(count, &b) != 0) {
        return -1;
    }
    ArraySink inner{&b};
    CodResult rc = 0;
    for (CodUint32 i = 0; i < count && rc == 0; i++) {
        const CodUint8* entry = bytes + ZORON_CONTAINER_HEADER_LEN + i * ZORON_ARRAY_ENTRY_LEN;
        CodUint32 word = zoron::load32(entry + 1);
        const CodUint8* v = countAt + word;
        switch (entry[0]) {
            case ZORON_TYPE_ARRAY:
                rc = replayArray(inner, v);
                break;
            case ZORON_TYPE_NUMBER: {
                CodBytes data{const_cast<CodUint8*>(v + 2), v[1], v[1]};
                CodNumber num{};
                rc = codDecodeNumber(&data, &num) != 0 ? -1 : inner.number(num);
                break;
            }
            case ZORON_TYPE_DOUBLE: {
                CodDouble d;
                std::memcpy(&d, v + 1, sizeof(d));
                rc = inner.dbl(d);
                break;
            }
            case ZORON_TYPE_BIGINT:
                rc = inner.bigint(static_cast<CodInt64>(zoron::load64(v + 1)));
                break;
            default:
                rc = integerValue(inner, entry[0], static_cast<CodInt32>(word));
                break;
        }
    }
    return closeContainer(sink, &b, rc);
}

CodResult Writer::objectMembers(ZoronObjectBuilder* b, const Node& obj)
{
    for (CodUint32 i = 0; i < obj.len; i++) {
        const Node& m = obj.children[i];
        ObjectSink sink{b, CodText{const_cast<CodChar*>(m.key), m.keyLen, 0}};
        if (value(sink, m) != 0) {
            return -1;
        }
    }
    return 0;
}

CodResult Writer::arrayElements(ZoronArrayBuilder* b, const Node& arr)
{
    for (CodUint32 i = 0; i < arr.len; i++) {
        ArraySink sink{b};
        if (i + 8 < arr.len) {
            // The children of an element a few ahead, read from memory while these are written
            // (for a scalar the address is some other word: a prefetch never faults).
            __builtin_prefetch(arr.children[i + 8].children);
        }
        if (value(sink, arr.children[i]) != 0) {
            return -1;
        }
    }
    return 0;
}

}  // namespace

CodResult zoronParse(const CodText* json, CodBool extended, CodMemAlloc* parseOwner, CodMemAlloc* zoronOwner,
                     Zoron* zoron)
{
    Parser p(json, extended != 0, parseOwner);
    // A value takes a few bytes of text at least: room for the common case up front, so that
    // the node arrays rarely grow (and copy) while parsing.
    CodUint64 guess = json->len / 12 + 16;
    p.arena.nextSize = std::max<CodUint64>(guess * sizeof(Node), p.arena.nextSize);
    if (p.stack.reserve(std::min<CodUint64>(guess, 2048)) != 0) {
        return -1;
    }
    Token t;
    if (p.next(&t) != 0 || p.parseValue(t) != 0) {
        return -1;
    }
    while (p.index < p.len) {
        CodUint8 c = p.src[p.index];
        if (c == '\n') {
            p.line++;
            p.lineStart = p.index + 1;
        } else if (!isBlank(c)) {
            p.index++;
            return p.syntaxError(JSE_TRAILING_CHARS);
        }
        p.index++;
    }
    Writer w{extended != 0, parseOwner};
    Zoron doc{};
    CodUint32 initialSize = static_cast<CodUint32>(std::min<CodUint64>(p.bound, ZORON_MAX_SIZE));
    DocSink sink{zoronOwner, &doc, initialSize};
    if (w.value(sink, p.stack.data[0]) != 0) {
        return -1;
    }
    *zoron = doc;
    return 0;
}
