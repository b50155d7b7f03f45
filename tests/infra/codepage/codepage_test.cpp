// Code-page files: the format rules on tiny hand-made files, the loader's checks and errors, the
// lookups, the code-point operations, and the files generated at build time.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "codepage/oxi_codepage.h"
#include "infra/codepage_fixture.h"
#include "infra/error_fixture.h"
#include "string/oxi_ucs.h"

namespace {

// Writes the low byte first whatever the host's byte order, and drops bits above the sixteenth.
void le16(std::string& s, CodUint32 v)
{
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}

// The low half goes first: 0x81308B38 becomes the bytes 38 8B 30 81.
void le32(std::string& s, CodUint32 v)
{
    le16(s, v & 0xFFFF);
    le16(s, v >> 16);
}

// A code-page file: header fields, the six tables in file order, and ways to make it lie.
struct PageSpec {
    CodUint8 type = CODEPAGE_TYPE_CHARSET;
    // The loader takes version 2; BadFilesAreRefused shows that 1 is turned down.
    CodUint8 version = 2;
    CodUint8 isBigEnd = 0;
    CodUint8 dim = 1;
    CodUint8 wordWidth = 1;
    // As the tests use them: 0 is the index of the case table, 1 the case pairs (upper, then
    // lower) or the sort weights, 3 the to-Unicode elements, 4 the from-Unicode index and 5 the
    // from-Unicode elements. Table 2 stays empty here.
    std::string tables[6];
    CodUint32 sizes[6] = {};  // 0: the table's real size
    // The length at which the finished file is cut off, header included; npos keeps it whole.
    size_t cutAt = std::string::npos;

    // Builds the file image: a header of 128 bytes, then the tables one after another without
    // gaps. Only the size fields tell where a table ends, so a false entry in sizes also misplaces
    // the tables after it.
    std::string bytes() const
    {
        std::string s;
        s.push_back(static_cast<char>(type));
        s.push_back(static_cast<char>(version));
        s.push_back(static_cast<char>(isBigEnd));
        s.push_back(0);
        s.append(60, 'N');
        le16(s, 7);
        s.push_back(static_cast<char>(dim));
        s.push_back(static_cast<char>(wordWidth));
        for (int t = 0; t < 6; t++) {
            le32(s, sizes[t] != 0 ? sizes[t] : static_cast<CodUint32>(tables[t].size()));
        }
        // 4 + 60 + 2 + 2 bytes and six sizes of 4 make 92; these 36 bring the header to 128, which
        // the cut at 128 + 30 in BadFilesAreRefused counts on.
        s.append(36, '\0');
        for (const std::string& t : tables) {
            s += t;
        }
        // npos is never below the size, so the default returns the whole image.
        return cutAt < s.size() ? s.substr(0, cutAt) : s;
    }
};

// A two-level index: the top array, then one block per entry of blocks (high byte, positions).
std::string twoLevel(const std::vector<std::pair<CodUint32, std::vector<CodUint32>>>& blocks)
{
    std::string top;
    std::string body;
    // Offset 0 can stand for "no block", because the top array itself lies there.
    std::vector<CodUint32> offsets(256, 0);
    // Offsets count bytes from the start of the index: the top array takes 256 * 4 = 1024, so the
    // first block starts at 1024 and the second at 2048.
    CodUint32 at = 1024;
    for (const auto& [high, positions] : blocks) {
        offsets[high] = at;
        for (CodUint32 low = 0; low < 256; low++) {
            // Low bytes without a position get 0, which is a real position, the first entry of the
            // map, and not a sign for "none".
            le32(body, low < positions.size() ? positions[low] : 0);
        }
        at += 1024;
    }
    for (CodUint32 o : offsets) {
        le32(top, o);
    }
    return top + body;
}

// Each test gets a home of its own with five valid, empty code pages it may replace.
class CodepageFileTest : public CleanErrorTest {
protected:
    void SetUp() override
    {
        CleanErrorTest::SetUp();
        // An array and not a pointer to a literal, because mkdtemp writes the chosen name over the
        // X's.
        char tmpl[] = "/tmp/zor_cp_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        home_ = tmpl;
        ASSERT_EQ(mkdir((home_ + "/admin").c_str(), 0700), 0);
        ASSERT_EQ(mkdir((home_ + "/admin/codepage").c_str(), 0700), 0);
        for (const auto& name : gCodepageNameArray) {
            // A default PageSpec has a good header and six empty tables, which is enough to load;
            // a test then overwrites just the page it is about.
            write(name, PageSpec{});
        }
        setenv("ZORDB_HOME", home_.c_str(), 1);
    }
    void TearDown() override
    {
        // The loaded pages are global, and a page already loaded is not read again, so without
        // this the next test would see the tables of this one.
        oxiCodepageClose();
        for (const auto& name : gCodepageNameArray) {
            unlink(path(name).c_str());
        }
        // rmdir removes only empty directories: the files go first, then the directories from the
        // inside out.
        rmdir((home_ + "/admin/codepage").c_str());
        rmdir((home_ + "/admin").c_str());
        rmdir(home_.c_str());
        CleanErrorTest::TearDown();
    }
    std::string path(const char* name) const { return home_ + "/admin/codepage/" + name; }
    void write(const char* name, const PageSpec& spec) const
    {
        // Replaces the old content. The stream closes when the function returns, so the loader
        // finds a complete file.
        std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
        std::string b = spec.bytes();
        out.write(b.data(), static_cast<std::streamsize>(b.size()));
    }
    static int loadedCount()
    {
        int n = 0;
        for (int id = 0; id < __CODEPAGE_COUNT__; id++) {
            n += isCodepageInit(static_cast<CodepageId>(id)) ? 1 : 0;
        }
        return n;
    }

    std::string home_;
};

TEST_F(CodepageFileTest, WithoutHomeNothingLoads)
{
    // SetUp sets the variable again for the next test, so nothing has to be restored here.
    unsetenv("ZORDB_HOME");
    EXPECT_EQ(oxiCodepageInit(), -1);
    expectError(ERR_CMM_ENV_ERROR, "failed to get current environment \"ZORDB_HOME\", errno 2, error message "
                                   "\"No such file or directory\"");
    EXPECT_EQ(loadedCount(), 0);
}

TEST_F(CodepageFileTest, NamesAndCharsetMap)
{
    EXPECT_STREQ(gCodepageNameArray[CODEPAGE_PINYIN_SORT], "pinyin.sort");
    EXPECT_STREQ(gCodepageNameArray[CODEPAGE_GB18030], "gb18030");
    // Several charset ids share a page: 2 and 4 both give UCS, and ids without a page of their
    // own, such as 0 and 255, fall back to ISO 8859-1.
    EXPECT_EQ(oxiGetCodepageIdByCharset(1), CODEPAGE_GBK);
    EXPECT_EQ(oxiGetCodepageIdByCharset(4), CODEPAGE_UCS);
    EXPECT_EQ(oxiGetCodepageIdByCharset(5), CODEPAGE_GB18030);
    EXPECT_EQ(oxiGetCodepageIdByCharset(0), CODEPAGE_ISO88591);
    EXPECT_EQ(oxiGetCodepageIdByCharset(255), CODEPAGE_ISO88591);
    // Other deliverables read the exported map directly, one CodepageId per charset id.
    static_assert(sizeof(gCharsetCodepageMap) == 256 * sizeof(CodepageId));
    const std::pair<int, CodepageId> rows[] = {{0, CODEPAGE_ISO88591}, {1, CODEPAGE_GBK},   {2, CODEPAGE_UCS},
                                               {3, CODEPAGE_ISO88591}, {4, CODEPAGE_UCS},   {5, CODEPAGE_GB18030},
                                               {6, CODEPAGE_ISO88591}, {255, CODEPAGE_ISO88591}};
    for (auto [charset, id] : rows) {
        EXPECT_EQ(gCharsetCodepageMap[charset], id) << charset;
    }
}

TEST_F(CodepageFileTest, LookupsWithoutLoadedPages)
{
    // Without a page the lookups part ways: case and sort hand the key back and leave isNull
    // alone, while the conversions to and from Unicode give 0 and set it.
    CodBool isNull = COD_FALSE;
    EXPECT_EQ(oxiCodepageGetElementToUpper(CODEPAGE_UCS, 'a', &isNull), static_cast<CodUint32>('a'));
    EXPECT_FALSE(isNull);  // left as it was
    // Passing no isNull is allowed here.
    EXPECT_EQ(oxiCodepageGetElementSort(CODEPAGE_PINYIN_SORT, 0x4E2D, nullptr), 0x4E2Du);
    EXPECT_EQ(oxiCodepageGetElementToUni(CODEPAGE_GBK, 5, &isNull), 0u);
    EXPECT_TRUE(isNull);
    // Reset so that the check after the next lookup proves that the call itself set it.
    isNull = COD_FALSE;
    EXPECT_EQ(oxiCodepageGetElementFromUni(CODEPAGE_GB18030, 5, &isNull), 0u);
    EXPECT_TRUE(isNull);
    EXPECT_EQ(codWCharUpper('a'), static_cast<CodWChar>('a'));
    EXPECT_EQ(codWCharSort(0x4E2D), 0x4E2Du);
}

TEST_F(CodepageFileTest, CodePointOperations)
{
    // 0xFF15 is the full-width digit five; 255 is the answer for a character that is not a digit.
    EXPECT_EQ(codWCharMatchInteger(0xFF15), 5);
    EXPECT_EQ(codWCharMatchInteger('7'), 7);
    EXPECT_EQ(codWCharMatchInteger('a'), 255);
    char hex[5] = {};
    // Only the low 16 bits are written: 0x1F600 gives "F600". The buffer holds four digits and a
    // terminator.
    EXPECT_EQ(codUniDec2Hex(0x1F600, hex), 0);
    EXPECT_STREQ(hex, "F600");
}

TEST_F(CodepageFileTest, OneDimensionalCaseAndDirectUnicodeTables)
{
    PageSpec iso;
    for (int b = 0; b < 256; b++) {
        bool lower = b >= 'a' && b <= 'z';
        bool upper = b >= 'A' && b <= 'Z';
        // Pairs are stored as upper, then lower, one byte each at this word width, so the pair of
        // b starts at byte 2 * b.
        iso.tables[1].push_back(static_cast<char>(lower ? b - 32 : b));
        iso.tables[1].push_back(static_cast<char>(upper ? b + 32 : b));
    }
    for (int b = 0; b < 4; b++) {
        // To-Unicode elements take two bytes even in a page whose own characters take one.
        le16(iso.tables[3], b == 2 ? 0x263A : 0);  // only key 2 has a code point
    }
    // The length is given because the literal contains zero bytes, which would otherwise end the
    // string at once.
    iso.tables[5] = std::string("\x00\x00\x07", 3);  // element 0 (a mapping), 1 (none), 2 -> 7
    write("iso88591", iso);
    ASSERT_EQ(oxiCodepageInit(), 0);
    EXPECT_EQ(loadedCount(), 5);
    CodBool isNull = COD_TRUE;
    EXPECT_EQ(oxiCodepageGetElementToUpper(CODEPAGE_ISO88591, 'q', &isNull), static_cast<CodUint32>('Q'));
    EXPECT_FALSE(isNull);
    // Dimension 1 takes the key's low byte: 0x14D reads the pair of "M".
    EXPECT_EQ(oxiCodepageGetElementToLower(CODEPAGE_ISO88591, 0x14D, &isNull), static_cast<CodUint32>('m'));
    struct Case {
        CodUint32 key;
        CodUint32 value;
        bool isNull;
    };
    // Key 1 reads a stored 0, which means no code point; key 4 is the first past the four
    // elements. The largest key makes sure that scaling it to a byte offset does not wrap round
    // into the table.
    const Case toUni[] = {{2, 0x263A, false}, {1, 0, true}, {4, 0, true}, {0xFFFFFFFF, 0, true}};
    for (const Case& c : toUni) {
        EXPECT_EQ(oxiCodepageGetElementToUni(CODEPAGE_ISO88591, c.key, &isNull), c.value) << c.key;
        EXPECT_EQ(isNull, c.isNull) << c.key;
    }
    // A stored 0 is a mapping for element 0 only: key 0 gives 0 without isNull, key 1 gives 0 with
    // it. Key 3 lies past the table.
    const Case fromUni[] = {{0, 0, false}, {1, 0, true}, {2, 7, false}, {3, 0, true}};
    for (const Case& c : fromUni) {
        EXPECT_EQ(oxiCodepageGetElementFromUni(CODEPAGE_ISO88591, c.key, &isNull), c.value) << c.key;
        EXPECT_EQ(isNull, c.isNull) << c.key;
    }
}

TEST_F(CodepageFileTest, TwoLevelIndexesOfCaseAndFromUnicode)
{
    PageSpec gbk;
    gbk.dim = 2;
    gbk.wordWidth = 2;
    // Block 0xA3: low byte 0xC1 names pair 1, every other low byte pair 0.
    std::vector<CodUint32> positions(256, 0);
    // Key 0xA3C1 splits into block 0xA3 and low byte 0xC1, reads position 1 there and lands on the
    // second pair, 4 bytes into the case table.
    positions[0xC1] = 1;
    gbk.tables[0] = twoLevel({{0xA3, positions}});
    // Pair 0 is zero on both sides, so the other keys of block 0xA3 have no case form.
    le16(gbk.tables[1], 0);
    le16(gbk.tables[1], 0);
    le16(gbk.tables[1], 0xA3C1);
    le16(gbk.tables[1], 0xA3E1);
    // From Unicode: block 0xFF; 0xFF21 names element 2 (0xA3C1), 0xFF22 element 1 (no mapping).
    std::vector<CodUint32> from(256, 1);
    from[0x21] = 2;
    from[0x00] = 0;
    gbk.tables[4] = twoLevel({{0xFF, from}});
    // Elements 0 and 1 hold the same 0 but differ in meaning: position 0 is a mapping to 0,
    // position 1 is none.
    le16(gbk.tables[5], 0);
    le16(gbk.tables[5], 0);
    le16(gbk.tables[5], 0xA3C1);
    write("gbk", gbk);
    ASSERT_EQ(oxiCodepageInit(), 0);
    CodBool isNull = COD_FALSE;
    EXPECT_EQ(oxiCodepageGetElementToLower(CODEPAGE_GBK, 0xA3C1, &isNull), 0xA3E1u);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(oxiCodepageGetElementToUpper(CODEPAGE_GBK, 0xA3C1, &isNull), 0xA3C1u);
    EXPECT_EQ(oxiCodepageGetElementToUpper(CODEPAGE_GBK, 0xB0A1, &isNull), 0u);  // no block
    EXPECT_TRUE(isNull);
    // Keys above 0xFFFF: the upper lookup would take bits 8-23, beyond the 256 top entries.
    EXPECT_EQ(oxiCodepageGetElementToUpper(CODEPAGE_GBK, 0x1A3C1, &isNull), 0u);
    EXPECT_TRUE(isNull);
    EXPECT_EQ(oxiCodepageGetElementFromUni(CODEPAGE_GBK, 0xFF21, &isNull), 0xA3C1u);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(oxiCodepageGetElementFromUni(CODEPAGE_GBK, 0xFF22, &isNull), 0u);
    EXPECT_TRUE(isNull);
    // Set to true so that the check below shows the lookup clearing it for element 0.
    isNull = COD_TRUE;
    EXPECT_EQ(oxiCodepageGetElementFromUni(CODEPAGE_GBK, 0xFF00, &isNull), 0u);  // element 0 is a mapping
    EXPECT_FALSE(isNull);
    EXPECT_EQ(oxiCodepageGetElementFromUni(CODEPAGE_GBK, 0x4E2D, &isNull), 0u);
    EXPECT_TRUE(isNull);
}

TEST_F(CodepageFileTest, DirectTwoByteKeysWiderElementsAndSortWeights)
{
    PageSpec ucs;
    // Two-byte keys, but no index in table 0: the key then picks its pair directly.
    ucs.dim = 2;
    ucs.wordWidth = 2;
    for (CodUint32 cp = 0; cp < 0x100; cp++) {
        le16(ucs.tables[1], cp == 0xE9 ? 0xC9 : cp);
        le16(ucs.tables[1], cp == 0xC9 ? 0xE9 : cp);
    }
    write("ucs", ucs);
    PageSpec sort;
    sort.type = CODEPAGE_TYPE_SORT;
    sort.dim = 2;
    sort.wordWidth = 2;
    for (CodUint32 cp = 0; cp < 0x100; cp++) {
        // Weights run from 0x100 down to 1, so none is 0 and the order is reversed; 0x10 gets
        // 0xF0. A sort page has one weight per code point, not a pair.
        le16(sort.tables[1], 0x100 - cp);
    }
    write("pinyin.sort", sort);
    ASSERT_EQ(oxiCodepageInit(), 0);
    EXPECT_EQ(codWCharUpper(0xE9), 0xC9u);
    EXPECT_EQ(codWCharLower(0xC9), 0xE9u);
    EXPECT_EQ(codWCharUpper(0x1F600), 0x1F600u);  // above 0xFFFF: unchanged
    EXPECT_EQ(codWCharUpper(0x4E2D), 0u);         // loaded but without an entry
    EXPECT_EQ(codWCharSort(0x10), 0xF0u);
    EXPECT_EQ(codWCharSort(0x20000), 0x20000u);
    CodBool isNull = COD_FALSE;
    // 0x100 is the first code point past the 256 weights.
    EXPECT_EQ(oxiCodepageGetElementSort(CODEPAGE_PINYIN_SORT, 0x100, &isNull), 0u);
    EXPECT_TRUE(isNull);
}

TEST_F(CodepageFileTest, UpperLookupReadsFourByteElements)
{
    PageSpec p;
    p.dim = 1;
    p.wordWidth = 4;
    // Two pairs of four-byte elements. Key 0x301 keeps the low byte 1 and so reads the upper half
    // of the second pair.
    le32(p.tables[1], 0x11111111);
    le32(p.tables[1], 0x22222222);
    le32(p.tables[1], 0x81308B38);
    le32(p.tables[1], 0xA8A1);
    write("iso88591", p);
    ASSERT_EQ(oxiCodepageInit(), 0);
    CodBool isNull = COD_TRUE;
    EXPECT_EQ(oxiCodepageGetElementToUpper(CODEPAGE_ISO88591, 0x301, &isNull), 0x81308B38u);
    EXPECT_FALSE(isNull);
    // The lower lookup reads one- and two-byte elements only.
    EXPECT_EQ(oxiCodepageGetElementToLower(CODEPAGE_ISO88591, 1, &isNull), 0u);
    EXPECT_TRUE(isNull);
}

TEST_F(CodepageFileTest, Gb18030Layout)
{
    PageSpec gb;
    gb.dim = 2;
    gb.wordWidth = 4;
    for (int b = 0; b < 123; b++) {
        // Block numbers count from 1, with 0 for a block without pairs, so this 1 names the first
        // and only block in the map.
        le32(gb.tables[0], b == 2 ? 1 : 0);  // only block 2 (indexes 18432 to 27647) has pairs
    }
    // One block: 9216 pairs of two four-byte elements.
    gb.tables[1].assign(8 * 9216, '\0');
    std::string pair;
    le32(pair, 0x81308B38);  // upper
    le32(pair, 0);           // no lower
    // Pair 5 of the block starts at byte 40. Its index over the page is 2 * 9216 + 5 = 18437, the
    // key used below.
    gb.tables[1].replace(8 * 5, 8, pair);
    le32(gb.tables[5], 0x81308130);
    le32(gb.tables[5], 0);
    write("gb18030", gb);
    ASSERT_EQ(oxiCodepageInit(), 0);
    const Codepage* cp = &gCodepageArray[CODEPAGE_GB18030];
    CodBool isNull = COD_TRUE;
    EXPECT_EQ(gb18030CpGetElementUpper(cp, 2 * 9216 + 5, &isNull), 0x81308B38u);
    EXPECT_FALSE(isNull);
    // The general lookup has to reach the same element as the GB18030 one called directly above.
    EXPECT_EQ(oxiCodepageGetElementToUpper(CODEPAGE_GB18030, 2 * 9216 + 5, &isNull), 0x81308B38u);
    EXPECT_EQ(gb18030CpGetElementLower(cp, 2 * 9216 + 5, &isNull), 0u);
    EXPECT_TRUE(isNull);
    isNull = COD_FALSE;
    EXPECT_EQ(gb18030CpGetElementUpper(cp, 5, &isNull), 0u);  // block 0 has none
    EXPECT_TRUE(isNull);
    isNull = COD_FALSE;
    EXPECT_EQ(gb18030CpGetElementUpper(cp, 123 * 9216, &isNull), 0u);  // past the 123 blocks
    EXPECT_TRUE(isNull);
    // From Unicode: the 32-bit entry is used as it is, 0 included.
    EXPECT_EQ(gb18030GetCpElementFromUni(cp, 0, &isNull), 0x81308130u);
    EXPECT_FALSE(isNull);
    isNull = COD_TRUE;
    EXPECT_EQ(oxiCodepageGetElementFromUni(CODEPAGE_GB18030, 1, &isNull), 0u);
    EXPECT_FALSE(isNull);
    // Index 2 is the first past the two elements, so here the 0 does mean nothing found.
    EXPECT_EQ(oxiCodepageGetElementFromUni(CODEPAGE_GB18030, 2, &isNull), 0u);
    EXPECT_TRUE(isNull);
}

TEST_F(CodepageFileTest, BadFilesAreRefused)
{
    struct Case {
        const char* what;
        const char* file;
        PageSpec spec;
        // The id that belongs to file. The checks below count on it to know which pages come
        // before the bad one.
        CodepageId id;
    };
    std::vector<Case> cases;
    // Each case starts from a valid page and changes it through a callback, so the refusal can be
    // traced to that change. The parameter is auto because each lambda has a type of its own.
    auto add = [&cases](const char* what, const char* file, CodepageId id, auto change) {
        PageSpec s;
        change(s);
        cases.push_back({what, file, s, id});
    };
    add("big-endian", "iso88591", CODEPAGE_ISO88591, [](PageSpec& s) { s.isBigEnd = 1; });
    add("version 1", "gbk", CODEPAGE_GBK, [](PageSpec& s) { s.version = 1; });
    add("short header", "ucs", CODEPAGE_UCS, [](PageSpec& s) { s.cutAt = 100; });
    add("ends inside its from-Unicode map", "gb18030", CODEPAGE_GB18030, [](PageSpec& s) {
        // The table claims 40 bytes and the file stops after 30 of them.
        s.tables[5].assign(40, 'x');
        s.cutAt = 128 + 30;
    });
    add("a size past the end of the file", "pinyin.sort", CODEPAGE_PINYIN_SORT,
        [](PageSpec& s) { s.sizes[1] = 0xFFFFFF00; });
    add("a block offset outside the index", "gbk", CODEPAGE_GBK, [](PageSpec& s) {
        s.dim = 2;
        s.wordWidth = 2;
        // With no blocks the index is just the top array, 1024 bytes long.
        s.tables[0] = twoLevel({});
        s.tables[0].replace(4 * 0xA3, 4, std::string("\x00\x10\x00\x00", 4));  // 4096 > 1024
        s.tables[1].assign(4, '\0');
    });
    add("a position past the map", "gbk", CODEPAGE_GBK, [](PageSpec& s) {
        s.dim = 2;
        s.wordWidth = 2;
        s.tables[0] = twoLevel({{0xA3, std::vector<CodUint32>(256, 1)}});
        s.tables[1].assign(4, '\0');  // one pair: position 1 is outside
    });
    add("a from-Unicode position past the map", "iso88591", CODEPAGE_ISO88591, [](PageSpec& s) {
        // Position 9 points past the four one-byte elements. The from-Unicode index is checked
        // although dim is still 1.
        s.tables[4] = twoLevel({{0x00, std::vector<CodUint32>(256, 9)}});
        s.tables[5].assign(4, '\0');
    });
    add("a GB18030 block past the map", "gb18030", CODEPAGE_GB18030, [](PageSpec& s) {
        s.wordWidth = 4;
        s.tables[0].assign(4 * 123, '\0');
        // Sets the lowest byte of the first little-endian entry, which makes that entry 2.
        s.tables[0][0] = 2;  // block number 2 with one block in the map
        s.tables[1].assign(8 * 9216, '\0');
    });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        write(c.file, c.spec);
        EXPECT_EQ(oxiCodepageInit(), -1);
        expectError(ERR_CMM_INVALID_CODEPAGE, "Codepage is Invalid");
        EXPECT_FALSE(isCodepageInit(c.id));
        // The pages before the bad one stayed loaded.
        for (int id = 0; id < c.id; id++) {
            // Pages load in the order of their ids, and the first bad one ends the run without
            // undoing the earlier ones.
            EXPECT_TRUE(isCodepageInit(static_cast<CodepageId>(id)));
        }
        // Close and restore before the next case: a page still loaded would not be read again, and
        // a broken file left behind would fail the wrong case.
        oxiCodepageClose();
        write(c.file, PageSpec{});
    }
}

TEST_F(CodepageFileTest, MissingFileAndReloading)
{
    unlink(path("ucs").c_str());
    EXPECT_EQ(oxiCodepageInit(), -1);
    std::string expected = "failed to open file " + path("ucs") +
                           ", errno 2, error message \"No such file or directory\"";
    expectError(ERR_CMM_OPEN_FILE, expected.c_str());
    // The two pages before ucs were loaded; the run stopped at the missing file.
    EXPECT_EQ(loadedCount(), 2);
    // A page already loaded is not read again: a broken iso88591 file now goes unnoticed.
    PageSpec broken;
    broken.isBigEnd = 1;
    write("iso88591", broken);
    write("ucs", PageSpec{});
    EXPECT_EQ(oxiCodepageInit(), 0);
    EXPECT_EQ(loadedCount(), 5);
    oxiCodepageClose();
    EXPECT_EQ(loadedCount(), 0);
    // Closing also resets the table pointers, so a closed page does not keep one to its old data.
    EXPECT_EQ(gCodepageArray[CODEPAGE_GBK].casefoldMap, nullptr);
}

// ---- the generated files ----

class GeneratedFilesTest : public GeneratedCodepageTest {};

TEST_F(GeneratedFilesTest, UcsCoversEveryCodePoint)
{
    EXPECT_EQ(codWCharUpper('a'), static_cast<CodWChar>('A'));
    EXPECT_EQ(codWCharUpper(0xE9), 0xC9u);        // é
    EXPECT_EQ(codWCharLower(0x3A9), 0x3C9u);      // Ω
    EXPECT_EQ(codWCharUpper(0xFF41), 0xFF21u);    // full-width a
    EXPECT_EQ(codWCharUpper(0x4E2D), 0x4E2Du);    // no case
    EXPECT_EQ(codWCharUpper(0xD800), 0xD800u);    // a surrogate maps to itself
    // Starts at 1 because 0 is the answer for a code point without an entry and could not be told
    // from U+0000 mapping to itself. CodWChar holds more than 16 bits, so the counter can pass
    // 0xFFFF and end the loop.
    for (CodWChar cp = 1; cp <= 0xFFFF; cp++) {
        ASSERT_NE(codWCharUpper(cp), 0u) << cp;
        ASSERT_NE(codWCharLower(cp), 0u) << cp;
        ASSERT_NE(codWCharSort(cp), 0u) << cp;
    }
}

TEST_F(GeneratedFilesTest, PinyinWeightsOrderByReading)
{
    // ASCII keeps its own weights, upper case that of lower case; Han characters follow their
    // pinyin: a, ai, ba, guo, zhong.
    EXPECT_EQ(codWCharSort('a'), static_cast<CodWChar>('a'));
    EXPECT_EQ(codWCharSort('A'), static_cast<CodWChar>('a'));
    EXPECT_EQ(codWCharSort('1'), static_cast<CodWChar>('1'));
    // An accented letter likewise shares one weight between its two cases.
    EXPECT_EQ(codWCharSort(0xC9), codWCharSort(0xE9));
    const CodWChar order[] = {0x963F /* a */, 0x7231 /* ai */, 0x516B /* ba */, 0x56FD /* guo */,
                              0x4E2D /* zhong */};
    for (size_t i = 1; i < sizeof(order) / sizeof(order[0]); i++) {
        EXPECT_LT(codWCharSort(order[i - 1]), codWCharSort(order[i])) << i;
    }
    // The Han character with the lowest weight of the list above still sorts after the last ASCII
    // letter.
    EXPECT_LT(codWCharSort('z'), codWCharSort(0x963F));
}

TEST_F(GeneratedFilesTest, GbkAndIsoTables)
{
    CodBool isNull = COD_TRUE;
    // To-Unicode index of B0A1: (0xB0 - 0x81) x 190 + (0xA1 - 0x40) - 1.
    EXPECT_EQ(oxiCodepageGetElementToUni(CODEPAGE_GBK, 47 * 190 + 0x60, &isNull), 0x554Au);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(oxiCodepageGetElementFromUni(CODEPAGE_GBK, 0x4E2D, &isNull), 0xD6D0u);
    EXPECT_EQ(oxiCodepageGetElementToUpper(CODEPAGE_GBK, 0xA3E1, &isNull), 0xA3C1u);
    EXPECT_EQ(oxiCodepageGetElementToLower(CODEPAGE_GBK, 0xA6B8, &isNull), 0xA6D8u);  // Ω ω
    // The mask leaves 0xF600, a private-use code point for which the page has no character.
    EXPECT_EQ(oxiCodepageGetElementFromUni(CODEPAGE_GBK, 0x1F600 & 0xFFFF, &isNull), 0u);
    EXPECT_TRUE(isNull);
    EXPECT_EQ(oxiCodepageGetElementToUpper(CODEPAGE_ISO88591, 0xE9, &isNull), 0xC9u);
    EXPECT_EQ(oxiCodepageGetElementToUpper(CODEPAGE_ISO88591, 0xFF, &isNull), 0xFFu);  // Ÿ is not Latin-1
    EXPECT_EQ(oxiCodepageGetElementToUni(CODEPAGE_ISO88591, 0xE9, &isNull), 0xE9u);
    EXPECT_EQ(oxiCodepageGetElementFromUni(CODEPAGE_ISO88591, 0xE9, &isNull), 0xE9u);
    EXPECT_EQ(oxiCodepageGetElementFromUni(CODEPAGE_ISO88591, 0x100, &isNull), 0u);
    EXPECT_TRUE(isNull);
}

TEST_F(GeneratedFilesTest, Gb18030Tables)
{
    CodBool isNull = COD_TRUE;
    // From Unicode by index: U+4E2D is 0x4E2D - 128; U+E5E5 is 0xE5E5 - 2176.
    EXPECT_EQ(oxiCodepageGetElementFromUni(CODEPAGE_GB18030, 0x4E2D - 128, &isNull), 0xD6D0u);
    // U+0100 has index 128: the 128 ASCII code points are left out of the table, so indexes start
    // at U+0080.
    EXPECT_EQ(oxiCodepageGetElementFromUni(CODEPAGE_GB18030, 0x100 - 128, &isNull), 0x81308B38u);
    // Case by code-page index: Ā (81308B38, index 23940 + 10 x 10 + 8) lowers to ā (A8A1) and
    // has no upper form.
    const Codepage* cp = &gCodepageArray[CODEPAGE_GB18030];
    // The 126 * 190 = 23940 two-byte codes come first in the index. Among the four-byte codes the
    // last byte has ten values, so 0x8B, ten above 0x81, adds 10 * 10 and 0x38 adds 8.
    EXPECT_EQ(gb18030CpGetElementLower(cp, 23940 + 108, &isNull), 0xA8A1u);
    EXPECT_FALSE(isNull);
    EXPECT_EQ(gb18030CpGetElementUpper(cp, 23940 + 108, &isNull), 0u);
    EXPECT_TRUE(isNull);
    // The same code-page index serves the to-Unicode table, so this ties the case entry above to
    // U+0100.
    EXPECT_EQ(oxiCodepageGetElementToUni(CODEPAGE_GB18030, 23940 + 108, &isNull), 0x100u);
}

}  // namespace
