// The character-set registry: names, lookups, widths and iconv names.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "infra/error_fixture.h"
#include "string/oxi_charset.h"
#include "infra/text_util.h"
#include "string/oxi_string.h"

namespace {

using CharsetTest = CleanErrorTest;

TEST_F(CharsetTest, LookupsByName)
{
    struct Case {
        const char* name;
        CodUint32 any;       // codGetCharsetId
        CodInt32 withError;  // codGetCharsetIdWithError: id or -1
        CodInt32 valid;      // codGetValidCharsetId: id or -1
        CodInt32 national;   // codGetValidNationalCharsetId: id or -1
    };
    // Case is ignored, but punctuation and trailing blanks are not. "UTF-8" is unknown, yet
    // codGetCharsetId answers 2 as it does for "utf8", so only the other lookups can tell a bad
    // name. "utf16" passes as a national set and fails as an ordinary one.
    const Case cases[] = {
        {"utf8", 2, 2, 2, -1},     {"Utf8", 2, 2, 2, -1},       {"UTF8", 2, 2, 2, -1},
        {"UTF-8", 2, -1, -1, -1},  {"utf16", 4, 4, -1, 4},      {"binary", 255, 255, 255, -1},
        {"", 2, -1, -1, -1},       {"gb18030", 5, 5, 5, -1},    {"ascii", 0, 0, 0, -1},
        {"iso88591", 3, 3, 3, -1}, {"GBK ", 2, -1, -1, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CodText name = textOf(c.name);
        EXPECT_EQ(codGetCharsetId(&name), c.any);

        using Lookup = CodResult (*)(const CodText*, CodUint16*);
        // The three lookups share one signature, so the same checks can run over pointers to them.
        const std::pair<Lookup, CodInt32> lookups[] = {
            {codGetCharsetIdWithError, c.withError},
            {codGetValidCharsetId, c.valid},
            {codGetValidNationalCharsetId, c.national},
        };
        for (auto [lookup, expected] : lookups) {
            // No charset in the table has the id 777, so an untouched output can be told from a
            // written one.
            CodUint16 id = 777;
            // A failed lookup leaves its error behind, so the state is cleared before the next
            // one.
            codCleanError();
            CodResult ret = lookup(&name, &id);
            if (expected >= 0) {
                EXPECT_EQ(ret, 0);
                EXPECT_EQ(id, expected);
            } else {
                EXPECT_EQ(ret, -1);
                EXPECT_EQ(id, 777) << "the output stays untouched on failure";
            }
        }
    }
}

TEST_F(CharsetTest, UnknownNameMessages)
{
    CodText name = textOf("UTF-8");
    // Left unset: the lookups below fail without writing it, and it is not read.
    CodUint16 id;
    EXPECT_EQ(codGetValidCharsetId(&name, &id), -1);
    EXPECT_EQ(codGetErrorCode(), 216u);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid charset name \"UTF-8\"");

    // A known name of the wrong kind gives the same message as an unknown one.
    name = textOf("utf16");
    EXPECT_EQ(codGetValidCharsetId(&name, &id), -1);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid charset name \"utf16\"");

    // The national lookup reports under its own error code, 227 instead of 216.
    name = textOf("utf8");
    EXPECT_EQ(codGetValidNationalCharsetId(&name, &id), -1);
    EXPECT_EQ(codGetErrorCode(), 227u);
    EXPECT_STREQ(codGetLastErrorMsg(), "invalid national charset name \"utf8\"");
}

TEST_F(CharsetTest, WidthsFixedLengthAndNames)
{
    struct Row {
        CodUint32 id;
        const char* name;
        CodUint8 minWidth;
        CodUint8 maxWidth;
        bool fixed;
        const char* src;
        const char* dst;
    };
    // BINARY alone has no source name. "//TRANSLIT" is the iconv suffix that allows approximations
    // for characters the target lacks, so it stands on the destination names. The "LE" in
    // "UTF-16LE" fixes the byte order.
    const Row rows[] = {
        {ASCII, "ASCII", 1, 1, true, "ASCII", "ASCII//TRANSLIT"},
        {GBK, "GBK", 1, 2, false, "GBK", "GBK//TRANSLIT"},
        {UTF8, "UTF8", 1, 4, false, "UTF-8", "UTF-8//TRANSLIT"},
        {ISO88591, "ISO88591", 1, 1, true, "ISO-8859-1", "ISO-8859-1//TRANSLIT"},
        {UTF16, "UTF16", 2, 2, true, "UTF-16LE", "UTF-16LE//TRANSLIT"},
        {GB18030, "GB18030", 1, 4, false, "GB18030", "GB18030//TRANSLIT"},
        {BINARY_CS, "BINARY", 1, 1, true, nullptr, "BINARY//TRANSLIT"},
    };
    int named = 0;
    // Walks the whole byte range, so that the ids between the rows are checked to be empty as
    // well.
    for (CodUint32 id = 0; id < 256; id++) {
        const Row* row = nullptr;
        for (const Row& r : rows) {
            // Keeps a match found earlier; row stays null when no id fits.
            row = r.id == id ? &r : row;
        }
        SCOPED_TRACE(id);
        const CodText* name = codGetCharsetName(id);
        if (row == nullptr) {
            EXPECT_EQ(gMinCharWidth[id], 0);
            EXPECT_EQ(gMaxCharWidth[id], 0);
            // An unnamed id yields an empty text and not a null pointer, so the length can be read
            // directly.
            EXPECT_EQ(name->len, 0u);
            EXPECT_EQ(codGetCharsetSrcName(id), nullptr);
            EXPECT_EQ(codGetCharsetDstName(id), nullptr);
            // An unnamed id also counts as fixed length, so this answer does not show that a set
            // exists.
            EXPECT_TRUE(isCharsetFixedLen(id));
            continue;
        }
        named++;
        EXPECT_EQ(gMinCharWidth[id], row->minWidth);
        EXPECT_EQ(gMaxCharWidth[id], row->maxWidth);
        EXPECT_EQ(std::string(name->str, name->len), row->name);
        EXPECT_EQ(isCharsetFixedLen(id), row->fixed);
        if (row->src == nullptr) {
            EXPECT_EQ(codGetCharsetSrcName(id), nullptr);
        } else {
            EXPECT_STREQ(codGetCharsetSrcName(id), row->src);
        }
        EXPECT_STREQ(codGetCharsetDstName(id), row->dst);
    }
    // Two rows with the same id, or one above 255, would bring this count below seven.
    EXPECT_EQ(named, 7);
    // Only the low 16 bits of an id count.
    EXPECT_FALSE(isCharsetFixedLen(0x10000 + UTF8));
    EXPECT_EQ(std::string(codGetCharsetName(0x10000 + UTF8)->str, codGetCharsetName(0x10000 + UTF8)->len), "UTF8");
    // An id past the 256 rows is unnamed: it never takes the row of the set it equals modulo 256.
    for (CodUint32 id : {0x100u + ASCII, 0x100u + UTF8, 0x100u + UTF16, 0xFFFFu}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(codGetCharsetName(id)->len, 0u);
        EXPECT_EQ(codGetCharsetSrcName(id), nullptr);
        EXPECT_EQ(codGetCharsetDstName(id), nullptr);
    }
    EXPECT_EQ(codGetLocalCharset(), static_cast<CodUint32>(UTF8));
}

}  // namespace
