/*
 * oxi_codepage.cpp
 *    The code-page records, their loader and their lookups.
 *
 * A file is trusted for nothing: the table sizes are checked against the file's size before
 * anything is allocated, and every block offset and element position of an index is checked
 * against its tables at load, so that a lookup never reads outside a table. Keys are checked at
 * lookup: an element outside its map is "no entry".
 */
#include "codepage/oxi_codepage.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "error/oxi_error_base.h"
#include "io/oxi_file.h"
#include "memory/oxi_allocator.h"
#include "string/oxi_charset.h"
#include "string/oxi_string.h"
#include "utils/oxi_byte_table_internal.h"

namespace {

// The header block fills 128 bytes although parseHead uses only the first 92. Reading all of it
// leaves CodepageFile::offset at 128, where the first table begins.
constexpr CodUint32 kHeaderBlock = 128;
constexpr CodUint32 kVersion = 2;
constexpr CodUint32 kTopEntries = 256;      // high byte of a 16-bit key
constexpr CodUint32 kBlockBytes = 256 * 4;  // one 32-bit position per low byte
// One GB18030 block covers 9216 keys with 8 bytes each, so 73728 bytes of map. With 123 blocks, a
// key of 1133568 or more has no entry.
constexpr CodUint32 kGbBlockIndexes = 9216;
constexpr CodUint32 kGbBlocks = 123;
constexpr CodUint32 kGbPairBytes = 8;

// parseHead fills the structure field by field from fixed offsets ending at 92; a changed field
// size or added padding fails here instead of drifting from the file layout.
static_assert(sizeof(CodepageHead) == 92, "the head is the first 92 bytes of the header block");

// Any charset not listed falls back to ISO 8859-1, so every slot of gCharsetCodepageMap gets a
// usable id. UTF-8 and UTF-16 share one page.
constexpr CodepageId codepageOf(int charset)
{
    switch (charset) {
        case GBK:
            return CODEPAGE_GBK;
        case UTF8:
        case UTF16:
            return CODEPAGE_UCS;
        case GB18030:
            return CODEPAGE_GB18030;
        default:
            return CODEPAGE_ISO88591;
    }
}

// Built byte by byte, so it works on any host byte order and at any alignment: bytes 00 04 00 00
// give 1024. The caller must know that four bytes are there.
inline CodUint32 le32(const CodUint8* p)
{
    return static_cast<CodUint32>(p[0]) | (static_cast<CodUint32>(p[1]) << 8) | (static_cast<CodUint32>(p[2]) << 16) |
           (static_cast<CodUint32>(p[3]) << 24);
}

// An n-byte little-endian element (n 1, 2 or 4) at byte offset off, when it lies in the table.
inline bool readElement(const CodUint8* table, CodUint32 tableSize, CodUint64 off, CodUint32 n, CodUint32* value)
{
    // off is 64-bit, so the products the callers pass cannot wrap before this comparison. A table
    // of size 0 was never allocated and is caught as null; *value stays unwritten on failure.
    if (table == nullptr || off + n > tableSize) {
        return false;
    }
    const CodUint8* p = table + off;
    switch (n) {
        case 1:
            *value = p[0];
            return true;
        case 2:
            *value = static_cast<CodUint32>(p[0]) | (static_cast<CodUint32>(p[1]) << 8);
            return true;
        case 4:
            *value = le32(p);
            return true;
        default:
            return false;
    }
}

// The returned 0 may also be a real value, so only the flag tells the two apart. Callers that
// don't care may pass null.
inline CodUint32 noEntry(CodBool* isNull)
{
    if (isNull != nullptr) {
        *isNull = COD_TRUE;
    }
    return 0;
}

inline CodUint32 entry(CodUint32 value, CodBool* isNull)
{
    if (isNull != nullptr) {
        *isNull = COD_FALSE;
    }
    return value;
}

// Element number through a two-level index; false for a missing block. Offsets and positions
// were checked at load.
inline bool twoLevel(const CodUint8* index, CodUint32 indexSize, CodUint32 high, CodUint32 low, CodUint32* element)
{
    // The first test also keeps (high + 1) * 4 from overflowing; the second rejects an empty or
    // short index.
    if (high >= kTopEntries || (high + 1) * 4 > indexSize) {
        return false;
    }
    // For key 0x4E05 the top entry is at byte 0x4E * 4 = 312. If it holds 1024, the element number
    // is read at 1024 + 5 * 4 = 1044.
    CodUint32 block = le32(index + high * 4);
    // 0 can mark a missing block because real blocks start at 1024 or later, after the top
    // entries.
    if (block == 0) {
        return false;
    }
    *element = le32(index + block + (low & 0xFF) * 4);
    return true;
}

// Upper and lower select one half of a pair in the map; sort reads a map with a single value per
// element.
enum class CaseSide { upper, lower, sort };

// Turns the key into an element number, by its low byte, through the two-level index or directly,
// then turns that into a byte offset in casefoldMap. Each failed step ends in noEntry.
CodUint32 caseLookup(CodepageId id, CodUint32 key, CodBool* isNull, CaseSide side)
{
    // With the page not loaded the key comes back unchanged, and *isNull is not written on this
    // path.
    if (!isCodepageInit(id)) {
        return key;
    }
    const Codepage& cp = gCodepageArray[id];
    if (id == CODEPAGE_GB18030 && side != CaseSide::sort) {
        return side == CaseSide::upper ? gb18030CpGetElementUpper(&cp, key, isNull)
                                       : gb18030CpGetElementLower(&cp, key, isNull);
    }
    const CodepageHead& h = cp.head;
    CodUint32 n = h.wordWidth;
    // Four-byte elements are served for upper only; the other sides report no entry for that
    // width.
    if (n != 1 && n != 2 && !(n == 4 && side == CaseSide::upper)) {
        return noEntry(isNull);
    }
    CodUint32 element;
    if (h.dim == 1) {
        element = key & 0xFF;
    } else if (h.dim == 2) {
        if (h.casefoldIndexSize != 0) {
            // For upper the bits above the 16th are kept, so key 0x14E00 gives high 334, which
            // twoLevel refuses.
            CodUint32 high = (key >> 8) & (side == CaseSide::upper ? 0xFFFF : 0xFF);
            if (!twoLevel(cp.casefoldIndex, h.casefoldIndexSize, high, key, &element)) {
                return noEntry(isNull);
            }
        } else {
            // Without an index the key is the element number itself, and readElement does the
            // bounds check.
            element = key & (side == CaseSide::upper ? 0xFFFFFF : 0xFFFF);
        }
    } else {
        return noEntry(isNull);
    }
    // A pair is the upper value followed by the lower one, n bytes each. For n = 2 and element 97,
    // upper is at byte 388 and lower at 390; in a sort map the value is at 194.
    CodUint64 off = side == CaseSide::sort ? static_cast<CodUint64>(n) * element
                                           : 2ULL * n * element + (side == CaseSide::lower ? n : 0);
    CodUint32 value;
    if (!readElement(cp.casefoldMap, h.casefoldMapSize, off, n, &value)) {
        return noEntry(isNull);
    }
    return entry(value, isNull);
}

// ---- loading ----

// One code-page file: its name resolved against the home, read from the start in order.
struct CodepageFile {
    CodInt32 fd = -1;
    FileName path = {};
    CodInt64 offset = 0;

    CodepageFile() = default;
    // A copy would hold the same descriptor and close it a second time.
    CodepageFile(const CodepageFile&) = delete;
    CodepageFile& operator=(const CodepageFile&) = delete;
    // Covers every return of loadCodepage, so none of its error paths has to close the file.
    ~CodepageFile() { closeFile(fd); }

    CodResult open(const char* home, const char* name)
    {
        char relative[sizeof(FileName)];
        snprintf(relative, sizeof(relative), "?/admin/codepage/%s", name);
        CodText rel;
        codStr2Text(relative, &rel);
        if (getFileRealName(&rel, home, "/dbfiles/", path) != 0 || openFile(path, O_RDONLY | O_CLOEXEC, &fd) != 0) {
            guardErrorCode();
            return -1;
        }
        return 0;
    }

    // Reads up to size bytes; *got gets what was read before the end of the file.
    CodResult read(CodUint8* buf, CodUint32 size, CodUint32* got)
    {
        if (readFile(fd, offset, reinterpret_cast<CodChar*>(buf), size, got) != 0) {
            guardErrorCode();
            return -1;
        }
        // Advancing by what was really read lets successive calls walk the header and then the six
        // tables without seeking.
        offset += *got;
        return 0;
    }
};

// Returns -1 so that a caller can raise the error and leave in one statement.
CodResult invalidCodepage()
{
    COD_RAISE(ERR_CMM_INVALID_CODEPAGE, "Codepage is Invalid");
    return -1;
}

// The pointers are cleared after freeing, so a later pass over the same record cannot free a block
// twice.
void freeTables(Codepage* cp)
{
    CodUint8** tables[] = {&cp->casefoldIndex, &cp->casefoldMap, &cp->toUniIndex,
                           &cp->toUniMap,      &cp->fromUniIndex, &cp->fromUniMap};
    for (CodUint8** t : tables) {
        codSysFree(*t);
        *t = nullptr;
    }
}

// Drops what a failed load kept of a record.
void discard(Codepage* cp)
{
    // Must come before the memset, which would otherwise lose the only pointers to the tables.
    freeTables(cp);
    memset(cp, 0, sizeof(*cp));
}

void parseHead(const CodUint8* b, CodepageHead* h)
{
    h->type = b[0];
    h->version = b[1];
    h->isBigEnd = b[2];
    h->reserved1 = b[3];
    // Copied as raw bytes; no terminator is added.
    memcpy(h->name, b + 4, sizeof(h->name));
    h->id = static_cast<CodUint16>(b[64] | (b[65] << 8));
    h->dim = b[66];
    h->wordWidth = b[67];
    h->casefoldIndexSize = le32(b + 68);
    h->casefoldMapSize = le32(b + 72);
    h->toUnicodeIndexSize = le32(b + 76);
    h->toUnicodeMapSize = le32(b + 80);
    h->fromUnicodeIndexSize = le32(b + 84);
    h->fromUnicodeMapSize = le32(b + 88);
}

// A two-level index: 256 top entries, each 0 or the offset of a block of 256 positions inside
// the index, every position naming an element of elementBytes bytes inside the map.
bool validTwoLevel(const CodUint8* index, CodUint32 indexSize, CodUint32 mapSize, CodUint32 elementBytes)
{
    // The zero test protects the division below, and the minimum size guarantees that all 256 top
    // entries can be read.
    if (indexSize < kTopEntries * 4 || indexSize % 4 != 0 || elementBytes == 0) {
        return false;
    }
    // Rounds down, so a partial element at the end doesn't count: 1000 bytes of 4-byte elements
    // allow positions 0 to 249.
    CodUint64 elements = mapSize / elementBytes;
    for (CodUint32 high = 0; high < kTopEntries; high++) {
        CodUint32 block = le32(index + high * 4);
        if (block == 0) {
            continue;
        }
        // The sum is made in 64 bits because 0xFFFFFFFC + 1024 would wrap to 1020 and pass. The
        // lower bound keeps blocks off the top entries.
        if (block % 4 != 0 || block < kTopEntries * 4 || static_cast<CodUint64>(block) + kBlockBytes > indexSize) {
            return false;
        }
        for (CodUint32 low = 0; low < 256; low++) {
            if (le32(index + block + low * 4) >= elements) {
                return false;
            }
        }
    }
    return true;
}

bool validTables(CodepageId id, const Codepage& cp)
{
    const CodepageHead& h = cp.head;
    CodUint32 n = h.wordWidth;
    if (id == CODEPAGE_GB18030) {
        if (h.casefoldIndexSize % 4 != 0) {
            return false;
        }
        // Counts whole blocks only: a map of 200000 bytes holds 2 of 73728.
        CodUint64 blocks = h.casefoldMapSize / (static_cast<CodUint64>(kGbBlockIndexes) * kGbPairBytes);
        for (CodUint32 k = 0; k < h.casefoldIndexSize / 4; k++) {
            // Block numbers start at 1, with 0 meaning no block, so a number equal to the count is
            // still valid.
            if (le32(cp.casefoldIndex + k * 4) > blocks) {
                return false;
            }
        }
        return true;
    }
    bool widthKnown = n == 1 || n == 2 || n == 4;
    if (h.dim == 2 && h.casefoldIndexSize != 0) {
        // Must match the offsets caseLookup computes: one value per element in a sort page, an
        // upper and lower pair otherwise.
        CodUint32 elementBytes = h.type == CODEPAGE_TYPE_SORT ? n : 2 * n;
        if (!widthKnown || !validTwoLevel(cp.casefoldIndex, h.casefoldIndexSize, h.casefoldMapSize, elementBytes)) {
            return false;
        }
    }
    if (h.fromUnicodeIndexSize != 0) {
        if (!widthKnown || !validTwoLevel(cp.fromUniIndex, h.fromUnicodeIndexSize, h.fromUnicodeMapSize, n)) {
            return false;
        }
    }
    // The to-Unicode index needs no check, since oxiCodepageGetElementToUni goes straight to the
    // map with a bounded read.
    return true;
}

// Expects a record that holds no tables, because it overwrites the pointers. The record becomes
// visible to lookups only after all tables are read and validated.
CodResult loadCodepage(const char* home, CodepageId id)
{
    Codepage* cp = &gCodepageArray[id];
    CodepageFile file;
    if (file.open(home, gCodepageNameArray[id]) != 0) {
        return -1;
    }
    CodInt64 fileSize = getFileSize(file.fd);
    if (fileSize < 0) {
        COD_RAISE(ERR_CMM_FILE_OPER, "file operation \"%s\" failed, %s", "get file size", codSysErrDesc(errno));
        return -1;
    }
    CodUint8 header[kHeaderBlock];
    CodUint32 got = 0;
    if (file.read(header, kHeaderBlock, &got) != 0) {
        return -1;
    }
    if (got < kHeaderBlock) {
        return invalidCodepage();
    }
    CodepageHead head;
    parseHead(header, &head);
    // A wrong version is refused before anything is kept: such a file is never marked loaded.
    if (head.isBigEnd != 0 || head.version != kVersion) {
        return invalidCodepage();
    }
    // This order is the order of the tables in the file and must stay in step with the tables
    // array below.
    const CodUint32 sizes[6] = {head.casefoldIndexSize,  head.casefoldMapSize,      head.toUnicodeIndexSize,
                                head.toUnicodeMapSize,   head.fromUnicodeIndexSize, head.fromUnicodeMapSize};
    // 64-bit, since six 32-bit sizes can add up to more than 32 bits hold. Extra bytes at the end
    // of the file are accepted.
    CodUint64 total = kHeaderBlock;
    for (CodUint32 s : sizes) {
        total += s;
    }
    // Sizes are checked against the file before any allocation follows them.
    if (total > static_cast<CodUint64>(fileSize)) {
        return invalidCodepage();
    }
    // From here on the record is partly filled, so every failure must go through discard.
    cp->head = head;
    CodUint8** tables[6] = {&cp->casefoldIndex, &cp->casefoldMap,   &cp->toUniIndex,
                            &cp->toUniMap,      &cp->fromUniIndex, &cp->fromUniMap};
    for (int t = 0; t < 6; t++) {
        // The pointer stays null for an empty table, which readElement treats as no entry.
        if (sizes[t] == 0) {
            continue;
        }
        CodPointer mem = nullptr;
        if (codSysAlloc(sizes[t], &mem) != 0) {
            discard(cp);
            guardErrorCode();
            return -1;
        }
        *tables[t] = static_cast<CodUint8*>(mem);
        if (file.read(*tables[t], sizes[t], &got) != 0) {
            discard(cp);
            return -1;
        }
        // Still possible after the size check, for instance when the file shrinks while it is
        // being read.
        if (got < sizes[t]) {
            discard(cp);
            return invalidCodepage();
        }
    }
    if (!validTables(id, *cp)) {
        discard(cp);
        return invalidCodepage();
    }
    // Set last, because isCodepageInit opens the record to lookups by this flag alone.
    cp->isInitalized = COD_TRUE;
    return 0;
}

}  // namespace

extern "C" {
// Indexed by CodepageId, so the names must keep the order of that enumeration.
const CodChar gCodepageNameArray[__CODEPAGE_COUNT__][256] = {"iso88591", "gbk", "ucs", "pinyin.sort", "gb18030"};
Codepage gCodepageArray[__CODEPAGE_COUNT__] = {};
const CodepageId gCharsetCodepageMap[256] = {COD_BYTE_TABLE(codepageOf)};
}

// Stops at the first page that fails. Pages loaded before it stay usable, and a later call resumes
// with those still missing.
CodResult oxiCodepageInit(void)
{
    const char* home = getenv("ZORDB_HOME");
    if (home == nullptr) {
        COD_RAISE(ERR_CMM_ENV_ERROR, "failed to get current environment \"%s\", %s", "ZORDB_HOME",
                  codSysErrDesc(ENOENT));
        return -1;
    }
    for (int id = 0; id < __CODEPAGE_COUNT__; id++) {
        // Loading again would overwrite the table pointers and leak the memory behind them.
        if (gCodepageArray[id].isInitalized) {
            continue;
        }
        if (loadCodepage(home, static_cast<CodepageId>(id)) != 0) {
            return -1;
        }
    }
    return 0;
}

// Zeroing the records also clears their loaded flags, so oxiCodepageInit can load them afresh.
// Pointers into the tables are invalid afterwards.
void oxiCodepageClose(void)
{
    for (Codepage& cp : gCodepageArray) {
        freeTables(&cp);
        memset(&cp, 0, sizeof(cp));
    }
}

CodBool isCodepageInit(CodepageId id)
{
    // The cast turns a negative id into a large number, so one comparison covers both ends before
    // the array is touched.
    return static_cast<unsigned>(id) < __CODEPAGE_COUNT__ && gCodepageArray[id].isInitalized;
}

CodepageId oxiGetCodepageIdByCharset(CodUint16 charset)
{
    // Only the low byte selects the entry, which keeps the index inside the 256 slots.
    return gCharsetCodepageMap[charset & 0xFF];
}

CodUint32 oxiCodepageGetElementToUpper(CodepageId id, CodUint32 key, CodBool* isNull)
{
    return caseLookup(id, key, isNull, CaseSide::upper);
}

CodUint32 oxiCodepageGetElementToLower(CodepageId id, CodUint32 key, CodBool* isNull)
{
    return caseLookup(id, key, isNull, CaseSide::lower);
}

CodUint32 oxiCodepageGetElementSort(CodepageId id, CodUint32 key, CodBool* isNull)
{
    return caseLookup(id, key, isNull, CaseSide::sort);
}

CodUint32 oxiCodepageGetElementToUni(CodepageId id, CodUint32 key, CodBool* isNull)
{
    if (!isCodepageInit(id)) {
        return noEntry(isNull);
    }
    const Codepage& cp = gCodepageArray[id];
    CodUint32 value;
    // Elements are two bytes whatever wordWidth says, so key 0x80 is read at byte 256. A stored 0
    // means no mapping.
    if (!readElement(cp.toUniMap, cp.head.toUnicodeMapSize, 2ULL * key, 2, &value) || value == 0) {
        return noEntry(isNull);
    }
    return entry(value, isNull);
}

CodUint32 oxiCodepageGetElementFromUni(CodepageId id, CodUint32 key, CodBool* isNull)
{
    if (!isCodepageInit(id)) {
        return noEntry(isNull);
    }
    const Codepage& cp = gCodepageArray[id];
    // This page has a flat table of four-byte values, which the width test below would refuse.
    if (id == CODEPAGE_GB18030) {
        return gb18030GetCpElementFromUni(&cp, key, isNull);
    }
    const CodepageHead& h = cp.head;
    CodUint32 n = h.wordWidth;
    if (n != 1 && n != 2) {
        return noEntry(isNull);
    }
    // Kept when the page has no from-Unicode index; otherwise twoLevel replaces it.
    CodUint32 element = key;
    if (h.fromUnicodeIndexSize != 0 && !twoLevel(cp.fromUniIndex, h.fromUnicodeIndexSize, (key >> 8) & 0xFF, key,
                                                 &element)) {
        return noEntry(isNull);
    }
    CodUint32 value;
    // Element 0 is a mapping whatever it holds; any other element maps only to a value not 0.
    if (!readElement(cp.fromUniMap, h.fromUnicodeMapSize, static_cast<CodUint64>(element) * n, n, &value) ||
        (element != 0 && value == 0)) {
        return noEntry(isNull);
    }
    return entry(value, isNull);
}

static CodUint32 gb18030CaseLookup(const Codepage* cp, CodUint32 key, CodBool* isNull, bool upper)
{
    if (cp == nullptr || !cp->isInitalized) {
        return noEntry(isNull);
    }
    // Key 20000 falls in block 2 with remainder 1568. If the index gives number 1, the pair starts
    // at byte 1568 * 8 = 12544, with upper there and lower at 12548.
    CodUint32 block = key / kGbBlockIndexes;
    CodUint32 number = 0;
    // The test for 0 must precede the use of number - 1, which would wrap. The index lets several
    // blocks of keys share one block of the map.
    if (block >= kGbBlocks || !readElement(cp->casefoldIndex, cp->head.casefoldIndexSize, block * 4ULL, 4, &number) ||
        number == 0) {
        return noEntry(isNull);
    }
    CodUint64 pair = (key % kGbBlockIndexes) + static_cast<CodUint64>(number - 1) * kGbBlockIndexes;
    CodUint32 value;
    if (!readElement(cp->casefoldMap, cp->head.casefoldMapSize, pair * kGbPairBytes + (upper ? 0 : 4), 4, &value) ||
        value == 0) {
        return noEntry(isNull);
    }
    return entry(value, isNull);
}

CodUint32 gb18030CpGetElementUpper(const Codepage* codepage, CodUint32 key, CodBool* isNull)
{
    return gb18030CaseLookup(codepage, key, isNull, true);
}

CodUint32 gb18030CpGetElementLower(const Codepage* codepage, CodUint32 key, CodBool* isNull)
{
    return gb18030CaseLookup(codepage, key, isNull, false);
}

CodUint32 gb18030GetCpElementFromUni(const Codepage* codepage, CodUint32 key, CodBool* isNull)
{
    if (codepage == nullptr || !codepage->isInitalized) {
        return noEntry(isNull);
    }
    CodUint32 value;
    // The value is used as it is, 0 included: the caller reads 0 as "no mapping".
    if (!readElement(codepage->fromUniMap, codepage->head.fromUnicodeMapSize, 4ULL * key, 4, &value)) {
        return noEntry(isNull);
    }
    return entry(value, isNull);
}
