/*
 * oxi_bstring.cpp
 *    Bounded strings: building, appending, copying, comparing and case-blind search.
 */
#include "string/oxi_bstring.h"

#include <cctype>
#include <cstddef>
#include <cstring>

// A string lives in the caller's buffer behind one of four header layouts, and the buffer size
// picks the layout when codBstringBuild runs. That call has to come first, because the other
// header-aware functions find the layout again from the first byte through headOf. Appending and
// copying check the free room, move the bytes and then finish in setLen, which keeps the stored
// length and the closing NUL in step. Functions that only read a bounded string's text go through
// textOf. The buffer itself holds all the state.
static_assert(sizeof(CodBString8) == 4 && offsetof(CodBString8, len) == 2, "8-bit header");
static_assert(sizeof(CodBString16) == 8 && offsetof(CodBString16, alloc) == 2 && offsetof(CodBString16, len) == 4,
              "16-bit header");
static_assert(sizeof(CodBString32) == 16 && offsetof(CodBString32, alloc) == 4 && offsetof(CodBString32, len) == 8,
              "32-bit header");
static_assert(sizeof(CodBString64) == 32 && offsetof(CodBString64, alloc) == 8 && offsetof(CodBString64, len) == 16,
              "64-bit header");

namespace {

// Upper buffer sizes of the types 0, 1 and 2.
constexpr CodUint64 kMax8 = 260;
// Each limit is the largest capacity the field can hold plus header and NUL: 255 + 4 + 1 = 260,
// 65535 + 8 + 1 = 65544, 4294967295 + 16 + 1 = 4294967312.
constexpr CodUint64 kMax16 = 65544;
constexpr CodUint64 kMax32 = 4294967312ull;

// One header's layout: where its fields and text are and how wide the fields are.
struct Layout {
    CodSize allocAt;
    CodSize lenAt;
    CodSize width;
    CodSize textAt;
};

// Indexed by the type byte, so the order of the rows must match the type numbers.
constexpr Layout kLayouts[4] = {
    {offsetof(CodBString8, alloc), offsetof(CodBString8, len), 1, sizeof(CodBString8)},
    {offsetof(CodBString16, alloc), offsetof(CodBString16, len), 2, sizeof(CodBString16)},
    {offsetof(CodBString32, alloc), offsetof(CodBString32, len), 4, sizeof(CodBString32)},
    {offsetof(CodBString64, alloc), offsetof(CodBString64, len), 8, sizeof(CodBString64)},
};

// The caller's buffer may be unaligned, so fields are read and written byte-wise.
CodUint64 readField(const CodChar* at, CodSize width)
{
    switch (width) {
        case 1:
            return static_cast<CodUint8>(*at);
        case 2: {
            CodUint16 v;
            memcpy(&v, at, 2);
            return v;
        }
        case 4: {
            CodUint32 v;
            memcpy(&v, at, 4);
            return v;
        }
        default: {
            CodUint64 v;
            memcpy(&v, at, 8);
            return v;
        }
    }
}

void writeField(CodChar* at, CodSize width, CodUint64 value)
{
    switch (width) {
        case 1:
            *at = static_cast<CodChar>(static_cast<CodUint8>(value));
            break;
        case 2: {
            CodUint16 v = static_cast<CodUint16>(value);
            memcpy(at, &v, 2);
            break;
        }
        case 4: {
            CodUint32 v = static_cast<CodUint32>(value);
            memcpy(at, &v, 4);
            break;
        }
        default:
            memcpy(at, &value, 8);
            break;
    }
}

struct Head {
    const Layout* layout; /* null when the type is not 0 to 3 */
    CodUint64 alloc;
    CodUint64 len;
};

// Every use of the table index passes this range check first; callers must test layout for null
// before using it.
Head headOf(const CodChar* s)
{
    CodUint8 type = static_cast<CodUint8>(s[0]);
    if (type > 3) {
        return Head{nullptr, 0, 0};
    }
    const Layout* l = &kLayouts[type];
    return Head{l, readField(s + l->allocAt, l->width), readField(s + l->lenAt, l->width)};
}

// The caller guarantees len <= alloc. At len == alloc the NUL lands on the last byte of the
// buffer, since alloc was computed as size - textAt - 1.
void setLen(CodChar* s, const Layout* l, CodUint64 len)
{
    writeField(s + l->lenAt, l->width, len);
    s[l->textAt + len] = '\0';
}

// The text and length of a bounded string; a null one or a bad type is empty.
const CodChar* textOf(const CodChar* s, CodUint64* len)
{
    *len = 0;
    if (s == nullptr) {
        return nullptr;
    }
    Head h = headOf(s);
    if (h.layout == nullptr) {
        return nullptr;
    }
    *len = h.len;
    return s + h.layout->textAt;
}

}  // namespace

CodBString codBstringBuild(const void* ptr, CodSize len)
{
    // Five bytes is the smallest usable buffer: a 4-byte header and the NUL, with capacity 0.
    if (ptr == nullptr || len <= 4) {
        return nullptr;
    }
    auto* s = static_cast<CodChar*>(const_cast<void*>(ptr));
    CodUint8 type = len <= kMax8 ? 0 : (len <= kMax16 ? 1 : (len <= kMax32 ? 2 : 3));
    const Layout* l = &kLayouts[type];
    s[0] = static_cast<CodChar>(type);
    writeField(s + l->allocAt, l->width, len - l->textAt - 1);
    setLen(s, l, 0);
    return s;
}

// The room test subtracts instead of adding, so a huge len cannot wrap around; the subtraction
// itself holds because len never exceeds alloc.
int codBstringCatLen(CodBString s, const CodChar* t, CodSize len)
{
    if (s == nullptr || t == nullptr || len == 0) {
        return 0;
    }
    Head h = headOf(s);
    if (h.layout == nullptr || len > h.alloc - h.len) {
        return -1;
    }
    // memmove allows t to lie inside s. Appending "abc" to itself through codBstringCat2 gives
    // "abcabc", as the length was taken before the old NUL is overwritten.
    memmove(s + h.layout->textAt + h.len, t, len);
    setLen(s, h.layout, h.len + len);
    return 0;
}

// strlen must not see a null pointer, so length 0 is passed instead and codBstringCatLen returns
// 0.
int codBstringCat(CodBString s, const CodChar* t)
{
    return codBstringCatLen(s, t, s == nullptr || t == nullptr ? 0 : strlen(t));
}

// The limit is the whole capacity, not the free room, because the old text is overwritten from its
// start. To empty a string use codBstringClear, as a copy of length 0 changes nothing.
int codBstringCpyLen(CodBString s, const CodChar* t, CodSize len)
{
    if (s == nullptr || t == nullptr || len == 0) {
        return 0;
    }
    Head h = headOf(s);
    if (h.layout == nullptr || len > h.alloc) {
        return -1;
    }
    memmove(s + h.layout->textAt, t, len);
    setLen(s, h.layout, len);
    return 0;
}

int codBstringCpy(CodBString s, const CodChar* t)
{
    return codBstringCpyLen(s, t, s == nullptr || t == nullptr ? 0 : strlen(t));
}

int codBstringCat2(CodBString s, const CodBString t)
{
    CodUint64 len = 0;
    const CodChar* text = textOf(t, &len);
    return codBstringCatLen(s, text, len);
}

int codBstringCpy2(CodBString s, const CodBString t)
{
    CodUint64 len = 0;
    const CodChar* text = textOf(t, &len);
    return codBstringCpyLen(s, text, len);
}

// Only the length and the first text byte change; the later bytes of the old text stay in the
// buffer.
void codBstringClear(CodBString s)
{
    if (s == nullptr) {
        return;
    }
    Head h = headOf(s);
    if (h.layout != nullptr) {
        setLen(s, h.layout, 0);
    }
}

// The result points into the buffer and is not a copy, so later changes to s show through it.
const CodChar* codBstringToString(CodBString s)
{
    if (s == nullptr) {
        return nullptr;
    }
    Head h = headOf(s);
    return h.layout == nullptr ? s : s + h.layout->textAt;
}

int codBstringCmp(const CodBString s1, const CodBString s2)
{
    CodUint64 len1 = 0;
    CodUint64 len2 = 0;
    const CodChar* t1 = textOf(s1, &len1);
    const CodChar* t2 = textOf(s2, &len2);
    CodUint64 common = len1 < len2 ? len1 : len2;
    // An empty operand may have a null text pointer, which must not reach memcmp.
    if (common > 0) {
        int c = memcmp(t1, t2, common);
        if (c != 0) {
            return c;
        }
    }
    // With an equal common part the shorter string sorts first: "ab" against "abc" gives -1.
    return len1 > len2 ? 1 : (len1 < len2 ? -1 : 0);
}

const CodChar* codFindCaseInsensibleSubstring(const CodBString s, const CodBString t)
{
    if (s == nullptr || t == nullptr) {
        return nullptr;
    }
    if (*t == '\0') {
        return s;
    }
    for (const CodChar* start = s; *start != '\0'; start++) {
        const CodChar* a = start;
        const CodChar* b = t;
        // tolower is undefined for negative values other than EOF, hence the casts to unsigned
        // char.
        while (*a != '\0' && *b != '\0' &&
               tolower(static_cast<unsigned char>(*a)) == tolower(static_cast<unsigned char>(*b))) {
            a++;
            b++;
        }
        // The end of t is tested before the end of s, so a match that finishes exactly at the end
        // of s is still found, as with "xAB" and "ab".
        if (*b == '\0') {
            return start;
        }
        if (*a == '\0') {
            return nullptr;  // the rest of s is shorter than t
        }
    }
    return nullptr;
}
