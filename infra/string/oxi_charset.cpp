/*
 * oxi_charset.cpp
 *    The character-set registry: names, iconv names, widths and the lookups by name.
 */
#include "string/oxi_charset.h"

#include <algorithm>
#include <array>

#include "error/oxi_error_base.h"
#include "utils/oxi_byte_table_internal.h"

namespace {

constexpr size_t kCount = __CHARSET_COUNT__;
// A row that no set names: its text is empty.
constexpr size_t kUnnamedRow = 6;

struct NamedSet {
    CodUint8 id;
    const char* name;
    bool isNational;
    const char* srcName;
    const char* dstName;
    CodUint8 minWidth;
    CodUint8 maxWidth;
};

// The seven named sets; every other id is an empty row.
constexpr NamedSet kNamedSets[] = {
    {ASCII, "ASCII", false, "ASCII", "ASCII//TRANSLIT", 1, 1},
    {GBK, "GBK", false, "GBK", "GBK//TRANSLIT", 1, 2},
    {UTF8, "UTF8", false, "UTF-8", "UTF-8//TRANSLIT", 1, 4},
    {ISO88591, "ISO88591", false, "ISO-8859-1", "ISO-8859-1//TRANSLIT", 1, 1},
    // The widest UTF-16 character counts as one unit although a surrogate pair takes four bytes.
    {UTF16, "UTF16", true, "UTF-16LE", "UTF-16LE//TRANSLIT", 2, 2},
    {GB18030, "GB18030", false, "GB18030", "GB18030//TRANSLIT", 1, 4},
    {BINARY_CS, "BINARY", false, nullptr, "BINARY//TRANSLIT", 1, 1},
};
static_assert(std::size(kNamedSets) == 7);
static_assert(std::none_of(std::begin(kNamedSets), std::end(kNamedSets),
                           [](const NamedSet& s) { return s.id == kUnnamedRow; }));

template <typename T, typename F>
constexpr std::array<T, kCount> buildRows(F field)
{
    std::array<T, kCount> rows{};
    for (const NamedSet& set : kNamedSets) {
        rows[set.id] = field(set);
    }
    return rows;
}

constexpr auto kSrcNames = buildRows<const char*>([](const NamedSet& s) { return s.srcName; });
constexpr auto kDstNames = buildRows<const char*>([](const NamedSet& s) { return s.dstName; });
constexpr auto kMinWidths = buildRows<CodUint8>([](const NamedSet& s) { return s.minWidth; });
constexpr auto kMaxWidths = buildRows<CodUint8>([](const NamedSet& s) { return s.maxWidth; });

constexpr CodUint8 minWidth(size_t id)
{
    return kMinWidths[id];
}
constexpr CodUint8 maxWidth(size_t id)
{
    return kMaxWidths[id];
}

// CodText points at non-const characters; the names are never written through it.
constexpr std::array<CharsetAttr, kCount> buildNames()
{
    std::array<CharsetAttr, kCount> rows{};
    for (const NamedSet& set : kNamedSets) {
        rows[set.id].name.str = const_cast<CodChar*>(set.name);
        rows[set.id].name.len = static_cast<CodUint32>(__builtin_strlen(set.name));
        rows[set.id].isNational = set.isNational ? COD_TRUE : COD_FALSE;
    }
    return rows;
}

// Constant-initialised so that lookups from other static initialisers see it filled.
constinit std::array<CharsetAttr, kCount> gCharsetNames = buildNames();

inline CodUint8 asciiLower(CodUint8 c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<CodUint8>(c + ('a' - 'A')) : c;
}

bool nameEquals(const CodText& rowName, const CodText* name)
{
    if (rowName.len == 0 || rowName.len != name->len) {
        return false;
    }
    for (CodUint32 i = 0; i < name->len; i++) {
        if (asciiLower(static_cast<CodUint8>(rowName.str[i])) != asciiLower(static_cast<CodUint8>(name->str[i]))) {
            return false;
        }
    }
    return true;
}

enum class Filter { Any, NotNational, NationalOnly };

// Rows are tried in id order and the first match wins.
bool findCharset(const CodText* name, Filter filter, CodUint16* id)
{
    for (size_t i = 0; i < kCount; i++) {
        const CharsetAttr& row = gCharsetNames[i];
        if ((filter == Filter::NotNational && row.isNational) || (filter == Filter::NationalOnly && !row.isNational)) {
            continue;
        }
        if (nameEquals(row.name, name)) {
            *id = static_cast<CodUint16>(i);
            return true;
        }
    }
    return false;
}

}  // namespace

extern "C" {

const CodUint8 gMaxCharWidth[__CHARSET_COUNT__] = {COD_BYTE_TABLE(maxWidth)};
const CodUint8 gMinCharWidth[__CHARSET_COUNT__] = {COD_BYTE_TABLE(minWidth)};

}  // extern "C"

CodUint32 codGetCharsetId(const CodText* name)
{
    CodUint16 id;
    return findCharset(name, Filter::Any, &id) ? id : static_cast<CodUint32>(UTF8);
}

CodResult codGetCharsetIdWithError(const CodText* name, CodUint16* id)
{
    if (!findCharset(name, Filter::Any, id)) {
        COD_RAISE(ERR_CMM_INVALID_CHARSET_NAME, "invalid charset name \"%s\"", codErrT2S(name));
        return -1;
    }
    return 0;
}

CodResult codGetValidCharsetId(const CodText* name, CodUint16* id)
{
    if (!findCharset(name, Filter::NotNational, id)) {
        COD_RAISE(ERR_CMM_INVALID_CHARSET_NAME, "invalid charset name \"%s\"", codErrT2S(name));
        return -1;
    }
    return 0;
}

CodResult codGetValidNationalCharsetId(const CodText* name, CodUint16* id)
{
    if (!findCharset(name, Filter::NationalOnly, id)) {
        COD_RAISE(ERR_CMM_INVALID_NCHARSET_NAME, "invalid national charset name \"%s\"", codErrT2S(name));
        return -1;
    }
    return 0;
}

CodUint32 codGetLocalCharset(void)
{
    return UTF8;
}

CodBool isCharsetFixedLen(CodUint32 charset)
{
    CodUint16 id = static_cast<CodUint16>(charset);
    return (id == GBK || id == UTF8 || id == GB18030) ? COD_FALSE : COD_TRUE;
}

CodText* codGetCharsetName(CodUint32 charset)
{
    // An id past the table is unnamed, as its empty rows are: it must not alias a named set.
    CodUint16 id = static_cast<CodUint16>(charset);
    return &gCharsetNames[id < kCount ? id : kUnnamedRow].name;
}

const CodChar* codGetCharsetSrcName(CodUint32 charset)
{
    CodUint16 id = static_cast<CodUint16>(charset);
    return id < kCount ? kSrcNames[id] : nullptr;
}

const CodChar* codGetCharsetDstName(CodUint32 charset)
{
    CodUint16 id = static_cast<CodUint16>(charset);
    return id < kCount ? kDstNames[id] : nullptr;
}
